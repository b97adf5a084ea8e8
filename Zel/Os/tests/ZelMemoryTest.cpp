#include "Zel/Os/ZelMemory.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelMemoryTest, TheStackTracePrinterAsksForATracingBuild)
{
    EXPECT_TRUE(ZelMemoryTraceInitialize());
    testing::internal::CaptureStdout();
    ZelMemoryTracePrintStacks();
    fflush(stdout);
    EXPECT_EQ("Please rebuild with ZEL_MEMORY_TraceStack flag turned on.\n", testing::internal::GetCapturedStdout());
    ZelMemoryTraceUninitialize();
}

/* No heap meets this; a sanitizer's heap answers NULL for it only when told so at start. */
const size_t kImpossible = (size_t)1 << 62;

int gHandlerCalls;

ZelBool RetriesOnce(size_t bytes)
{
    return bytes == kImpossible && ++gHandlerCalls == 1;
}

ZelBool RemovesItself(size_t)
{
    ++gHandlerCalls;
    ZelMemorySetOutOfMemoryHandler(NULL);
    return ZEL_TRUE;
}

/* 0 when every refusal went as it should; otherwise the number of the first that did not. */
int RefusalsGoAsTheyShould()
{
    if (!ZelMemoryInitialize())
        return 1;
    int failed = 0;
    {
        ZelLogCapture capture(ZelLogRegisterCategory("ZelMemory", "Memory allocation and deallocation"),
                              {ZEL_LOGLEVEL_WARNING});
        const std::string line = "Allocation of " + std::to_string(kImpossible) + " bytes failed";
        struct Case
        {
            ZelMemoryOutOfMemoryHandler handler;
            int calls;
        };
        const Case cases[] = {{NULL, 0}, {RetriesOnce, 2}, {RemovesItself, 1}};
        for (size_t i = 0; i < sizeof cases / sizeof cases[0] && failed == 0; ++i)
        {
            gHandlerCalls = 0;
            ZelMemorySetOutOfMemoryHandler(cases[i].handler);
            if (ZelMemoryAllocate(kImpossible) != NULL || gHandlerCalls != cases[i].calls ||
                capture.Messages().size() != i + 1 || capture.Messages().back() != line ||
                capture.Functions().back() != "ZelMemoryAllocate")
                failed = (int)i + 2;
        }
        ZelMemorySetOutOfMemoryHandler(NULL);
    }
    ZelMemoryUninitialize();
    return failed;
}

std::string WithNullOnRefusal(const char* name)
{
    const char* kept = getenv(name);
    return std::string(kept ? kept : "") + (kept && *kept ? ":" : "") + "allocator_may_return_null=1";
}

/* A refused request asks the handler as long as it says to try again, then logs once and answers NULL. */
TEST(ZelMemoryTest, RefusedRequestsAskTheHandlerThenWarnOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* asan = getenv("ASAN_OPTIONS");
    const char* tsan = getenv("TSAN_OPTIONS");
    const std::string keptAsan = asan ? asan : "", keptTsan = tsan ? tsan : "";
    setenv("ASAN_OPTIONS", WithNullOnRefusal("ASAN_OPTIONS").c_str(), 1);
    setenv("TSAN_OPTIONS", WithNullOnRefusal("TSAN_OPTIONS").c_str(), 1);
    EXPECT_EXIT(exit(RefusalsGoAsTheyShould()), testing::ExitedWithCode(0), "");
    if (asan)
        setenv("ASAN_OPTIONS", keptAsan.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    if (tsan)
        setenv("TSAN_OPTIONS", keptTsan.c_str(), 1);
    else
        unsetenv("TSAN_OPTIONS");
}

} // namespace QUILO_UNITY_ID
} // namespace
