/*
 * Checks that status and termination reason names, looked up by the same signed code, end at
 * different codes and give "?" outside their ranges.
 */
#include "schemas/Protocol/ZelSignalingSession.h"

#include <gtest/gtest.h>

TEST(ZelSignalingSession, NamesAtTheTableEdges)
{
    const struct
    {
        int32_t code;
        const char* status;
        const char* reason;
    } cases[] = {
        {0, "OK", "Connection failure"},
        {1, "Unauthorized", "No response"},
        {3, "Glare", "Unauthorized"},
        {6, "Miscellaneous error", "Remote reject"},
        {7, "?", "Remote terminated"},
        {11, "?", "Terminate completed"},
        {12, "?", "?"},
        {-1, "?", "?"},
        {INT32_MIN, "?", "?"},
    };
    // Codes 6 and 7 straddle the end of the status names, 11 and 12 that of the reasons.
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.status, ZelSignalingSessionStatusGetName(c.code)) << c.code;
        EXPECT_STREQ(c.reason, ZelSignalingSessionTerminationReasonGetName(c.code)) << c.code;
    }
}
