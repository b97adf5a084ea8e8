/*
 * Checks stack traces and the crash handler against functions whose names are known. A caller that
 * is not inlined copies a trace out of a stack buffer, and the trace tests split or search that
 * text. Names appear in it just between initialize and uninitialize, so the order of those calls
 * matters. The crashing tests run in a death-test child process, whose exit code or stderr carries
 * the result, since its counters never reach the parent.
 */
#include "Zel/Os/ZelAssert.h"
#include "Zel/Os/ZelCrashHandler.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStackTrace.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

/* External and not inlined, so that the trace has a frame of its own with an exported name. */
__attribute__((noinline)) std::string ZelStackTraceTestCaller(ZelBool symbolize)
{
    char buffer[4096];
    std::string text = ZelStackTraceGet(buffer, sizeof(buffer), 8, symbolize, "; ");
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
    return text;
}

namespace
{
namespace QUILO_UNITY_ID
{

// The separator must not be empty, or find would match at the same start forever. Text without a
// separator, even empty text, gives one part.
std::vector<std::string> Split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t start = 0, at;
    while ((at = text.find(separator, start)) != std::string::npos)
    {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

TEST(ZelStackTrace, AddressesJoinedBySeparator)
{
    std::string text = ZelStackTraceTestCaller(ZEL_FALSE);
    auto parts = Split(text, "; ");
    ASSERT_GE(parts.size(), 2u);
    EXPECT_LE(parts.size(), 8u);
    for (const auto& p : parts)
        EXPECT_EQ(p.rfind("0x", 0), 0u) << p;
}

TEST(ZelStackTrace, SymbolsNameTheCallerOnceStarted)
{
    // Before start only addresses are given.
    EXPECT_EQ(ZelStackTraceTestCaller(ZEL_TRUE).find("ZelStackTraceTestCaller"), std::string::npos);
    ASSERT_TRUE(ZelStackTraceInitialize());
    std::string text = ZelStackTraceTestCaller(ZEL_TRUE);
    // Restores the state that the first check of this test relies on, should the tests be repeated
    // in one process.
    ZelStackTraceUninitialize();
    EXPECT_NE(text.find("ZelStackTraceTestCaller"), std::string::npos) << text;
    // The trace function leaves itself out.
    EXPECT_EQ(text.find("ZelStackTraceGet"), std::string::npos) << text;
}

TEST(ZelStackTrace, BufferBounds)
{
    char small[16];
    // The fill holds no zero byte, so a length of 15 proves that the cut trace was terminated in
    // the last of the 16 bytes.
    memset(small, 'x', sizeof(small));
    ASSERT_EQ(ZelStackTraceGet(small, sizeof(small), 32, ZEL_FALSE, "; "), small);
    EXPECT_EQ(strlen(small), 15u);

    char untouched[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ZelStackTraceGet(untouched, 0, 32, ZEL_FALSE, "; "), nullptr);
    EXPECT_EQ(untouched[0], 'a');

    char one[1] = {'z'};
    EXPECT_EQ(ZelStackTraceGet(one, 1, 32, ZEL_TRUE, "; "), one);
    EXPECT_EQ(one[0], '\0');
}

int gPreviousCalls;
int gCallbackCalls;

void CountingPrevious(int)
{
    ++gPreviousCalls;
}

void CountingCallback(const char*)
{
    ++gCallbackCalls;
}

TEST(ZelCrashHandlerDeathTest, ReportsFirstCrashOnlyAndChainsEveryTime)
{
    // The counting handler goes in first, so that the crash handler finds it as the one to chain
    // to. Two raises must then give one callback and two chained calls. A raised SIGFPE lets the
    // code go on once the handlers return.
    EXPECT_EXIT(
        {
            signal(SIGFPE, CountingPrevious);
            ZelCrashHandlerInstall(CountingCallback);
            raise(SIGFPE);
            raise(SIGFPE);
            _exit(gCallbackCalls == 1 && gPreviousCalls == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void PrintTrace(const char* trace)
{
    // The death test matches its pattern against the child's stderr, so the trace has to go there.
    fprintf(stderr, "CrashHandler: \n%s\n", trace);
}

} // namespace QUILO_UNITY_ID
} // namespace

/* Global, so that the trace can name it. */
__attribute__((noinline)) void ZelCrashHandlerTestCrash()
{
    // Ends the process even if a SIGABRT handler returns.
    abort();
}

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelCrashHandlerDeathTest, CrashTraceNamesTheCrashingFunction)
{
    EXPECT_DEATH(
        {
            ZelStackTraceInitialize();
            ZelCrashHandlerInstall(PrintTrace);
            ZelCrashHandlerTestCrash();
        },
        "CrashHandler: \n(.|\n)*ZelCrashHandlerTestCrash");
}

#if ZEL_ASSERTS_ENABLED
TEST(ZelSharedPtrDeathTest, CountBelowZeroFailsAssertion)
{
    // Both counts start at 0, so a decrement gives -1. Each one happens in its own child, and the
    // parent's counts stay at 0.
    ZelSharedPtrRefCount count;
    count.useCount.store(0);
    count.weakCount.store(0);
    EXPECT_DEATH(ZelSharedPtrRefCountDecUseCount(&count), "newVal >= 0");
    EXPECT_DEATH(ZelSharedPtrRefCountDecWeakCount(&count), "newVal >= 0");
}
#endif

} // namespace QUILO_UNITY_ID
} // namespace
