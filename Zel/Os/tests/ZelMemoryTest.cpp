#include "Zel/Os/ZelMemory.h"

#include <gtest/gtest.h>

TEST(ZelMemoryTest, TheStackTracePrinterAsksForATracingBuild)
{
    EXPECT_TRUE(ZelMemoryTraceInitialize());
    testing::internal::CaptureStdout();
    ZelMemoryTracePrintStacks();
    fflush(stdout);
    EXPECT_EQ("Please rebuild with ZEL_MEMORY_TraceStack flag turned on.\n", testing::internal::GetCapturedStdout());
    ZelMemoryTraceUninitialize();
}
