/* The end of a program a test started tells its faults: an exit status other than 0, a signal, a
   program that outlives its SIGTERM, and a sanitizer's report in its error output, each with what
   shows why; a clean end tells nothing. */
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const char kLeak[] = "==9==ERROR: LeakSanitizer: detected memory leaks\n"
                     "    #0 malloc <null>\n"
                     "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n";
const char kUseAfterFree[] =
    "==17==ERROR: AddressSanitizer: heap-use-after-free on address 0x6030000998b8\n"
    "    #0 ZelSharedPtrRefCountDecUseCount <null>\n"
    "SUMMARY: AddressSanitizer: heap-use-after-free in ZelSharedPtrRefCountDecUseCount\n";
const char kRace[] = "WARNING: ThreadSanitizer: data race (pid=99)\n"
                     "SUMMARY: ThreadSanitizer: data race in Run\n";
const char kUndefined[] =
    "Zel/Os/ZelString.cpp:12:5: runtime error: signed integer overflow\n"
    "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior Zel/Os/ZelString.cpp:12:5\n";

bool SaidReady_(const std::string& file)
{
    return e2e::ReadFile(file).find("ready") != std::string::npos;
}

struct Ending
{
    const char* what;
    std::string script;            /* run by sh; $1 is the file it may print to its error output */
    std::string report;            /* printed to its error output through $1 */
    std::vector<std::string> told; /* each in the faults, in this order */
};

TEST(ProcessEnd, TellsEveryFaultOfAProgramsEndWithWhatShowsWhy)
{
    const std::string dir = e2e::MakeTempDir("process-end-");
    ASSERT_FALSE(dir.empty());
    /* A program of ours leaves on SIGTERM once it is ready for it. */
    const std::string leavesOnTerm = "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done";
    const Ending endings[] = {
        {"a clean exit", "echo working >&2; exit 0", "", {}},
        {"a clean leave on SIGTERM", leavesOnTerm, "", {}},
        {"a failing exit",
         "echo 'could not enter the room' >&2; exit 3",
         "",
         {"the bot exited with status 3", "could not enter the room"}},
        {"a leak found at the exit",
         "cat \"$1\" >&2; exit 23",
         kLeak,
         {"the bot exited with status 23", "reported in", "detected memory leaks", "8 byte(s) leaked"}},
        {"a report behind a clean exit",
         "echo before >&2; cat \"$1\" >&2; echo after >&2",
         kUseAfterFree,
         {"the bot reported in", "heap-use-after-free on address", "SUMMARY: AddressSanitizer"}},
        {"a race report", "cat \"$1\" >&2", kRace, {"the bot reported in", "data race (pid=99)"}},
        {"an undefined behaviour",
         "cat \"$1\" >&2",
         kUndefined,
         {"the bot reported in", "signed integer overflow"}},
        {"a program that SIGTERM ends", "echo ready; exec sleep 60", "", {"the bot was ended by signal 15"}},
    };
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(ending.what);
        const std::string report = dir + "/report.txt", out = dir + "/bot.out", err = dir + "/bot.err";
        ASSERT_TRUE(e2e::WriteFile(report, ending.report));
        e2e::Process bot;
        ASSERT_TRUE(bot.Start({"sh", "-c", ending.script, "sh", report}, "/dev/null", out, err));
        /* Ready for its SIGTERM, or gone by itself. */
        ASSERT_TRUE(e2e::PollUntil([&] { return bot.Exited() || SaidReady_(out); }));
        const std::string faults = bot.End("the bot");
        if (ending.told.empty())
            EXPECT_EQ(faults, "");
        size_t at = 0;
        for (const std::string& told : ending.told)
        {
            const size_t found = faults.find(told, at);
            EXPECT_NE(found, std::string::npos) << "\"" << told << "\" after " << at << " in:\n" << faults;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_EQ(bot.pid, -1);
    }

    /* One that outlives its SIGTERM is killed, and said to be. */
    e2e::Process stubborn;
    ASSERT_TRUE(stubborn.Start({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"},
                               "/dev/null", dir + "/stubborn.out", dir + "/stubborn.err"));
    ASSERT_TRUE(e2e::PollUntil([&] { return SaidReady_(dir + "/stubborn.out"); }));
    EXPECT_EQ(stubborn.End("the service", 1).rfind("the service did not end within 1 s of SIGTERM", 0), 0u);
    EXPECT_EQ(stubborn.pid, -1);

    /* A program never started tells nothing. */
    e2e::Process never;
    EXPECT_EQ(never.End("the bot"), "");
    e2e::RemoveTempDir(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
