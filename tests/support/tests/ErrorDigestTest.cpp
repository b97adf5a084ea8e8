/* A child's standard error in a failure message keeps a sanitizer's report whole however long the
   log around it is. */
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Lines_(const std::string& prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

TEST(ErrorDigest, KeepsEveryReportWholeAndOnlyTheLastLines)
{
    const std::string lockReport =
        "==================\n"
        "WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=7)\n"
        "  Cycle in lock order graph: M0 => M1 => M0\n"
        "    #0 pthread_mutex_lock <null>\n"
        "SUMMARY: ThreadSanitizer: lock-order-inversion (potential deadlock) in lock\n";
    const std::string leakReport = "==9==ERROR: LeakSanitizer: detected memory leaks\n"
                                   "    #0 malloc <null>\n"
                                   "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n";
    const std::string text = Lines_("log ", 200) + lockReport + Lines_("after ", 100) + leakReport +
                             "WARNING: ZelXsdParser: Sockets-0: not a report\n" + Lines_("end ", 3);
    const std::string digest = e2e::ErrorDigest(text, 5);
    EXPECT_EQ(digest, lockReport.substr(lockReport.find("WARNING")) + leakReport + "[...]\n" +
                          "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n" +
                          "WARNING: ZelXsdParser: Sockets-0: not a report\nend 0\nend 1\nend 2\n");

    /* Short text comes back as it was, a last line without its newline given one. */
    EXPECT_EQ(e2e::ErrorDigest("one\ntwo", 5), "one\ntwo\n");
    EXPECT_EQ(e2e::ErrorDigest("", 5), "");
}

} // namespace QUILO_UNITY_ID
} // namespace
