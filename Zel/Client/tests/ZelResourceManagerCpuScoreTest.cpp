/*
 * Checks the CPU score, which multiplies a generation factor by the number of cores and the speed.
 * A table runs hand-built processors through the calculation, with the Windows version passed in
 * as an argument; two more tests cover a product too large for 32 bits and the default that
 * replaces a score of zero.
 */
#include "Zel/Client/ZelResourceManagerCpuScore.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kX86 = ZEL_PROCESSOR_ARCHITECTURE_X86_64;
const uint32_t kArm = ZEL_PROCESSOR_ARCHITECTURE_ARM;
const uint32_t kIntel = ZEL_PROCESSOR_VENDOR_INTEL;
const uint32_t kAmd = ZEL_PROCESSOR_VENDOR_AMD;
const uint32_t kWindows60 = 6;

TEST(CpuScore, WeighsSpeedAndCoresByProcessorGeneration)
{
    // The expected values can be traced by hand. Haswell with hyper-threading has the factor 270 /
    // 20, so 8 cores at 3000 give 270 x 8 x 3000 / 20 = 324000.
    struct Case
    {
        const char* name;
        ZelProcessor processor;
        uint32_t windowsVersion;
        uint32_t expected;
    } cases[] = {
        {"Haswell 8 HT 3000", TestProcessor(kX86, kIntel, 23, 8, 3000, true), 0, 324000},
        {"Skylake 4 2500", TestProcessor(kX86, kIntel, 25, 4, 2500), 0, 87500},
        {"Core2 2 2400", TestProcessor(kX86, kIntel, 16, 2, 2400), 0, 4800},
        {"AMD 4 3000", TestProcessor(kX86, kAmd, 0, 4, 3000), 0, 9720},
        {"unknown x86 2 2000", TestProcessor(kX86, 0, 0, 2, 2000), 0, 2400},
        // 1080 / 200 on Windows 6.0, only where a test injects that version.
        {"Westmere HT on 6.0", TestProcessor(kX86, kIntel, 20, 4, 2000, true), kWindows60, 1080 * 4 * 2000 / 200},
        {"Westmere HT on 6.1", TestProcessor(kX86, kIntel, 20, 4, 2000, true), 6 | (1 << 8), 270 * 4 * 2000 / 40},
        // Arm with Neon and model 0: 4 / 1.
        {"Arm Neon", TestProcessor(kArm, ZEL_PROCESSOR_VENDOR_ARM, 0, 4, 1000, false, true), 0, 16000},
        {"Apple A8", TestProcessor(ZEL_PROCESSOR_ARCHITECTURE_ARM64, ZEL_PROCESSOR_VENDOR_APPLE, 58, 2, 1000, false, true), 0,
         12 * 2 * 1000 / 5},
        // The generation factor applies whatever the vendor.
        {"AMD with a Haswell model", TestProcessor(kX86, kAmd, 23, 4, 3000), 0, 81 * 6 * 4 * 3000 / 100},
    };
    // The table owns its processors, so each one is destructed once its score has been checked.
    for (Case& c : cases)
    {
        EXPECT_EQ(ZelResourceManagerComputeCpuScore(&c.processor, c.windowsVersion), c.expected) << c.name;
        ZelProcessorDestruct(&c.processor);
    }
}

TEST(CpuScore, SaturatesInsteadOfWrappingOnAVeryLargeMachine)
{
    ZelProcessor big = TestProcessor(kX86, kIntel, 23, 4096, 5000, true);
    // 270 x 4096 x 5000 wraps 32 bits; saturated, the score stays the largest one.
    EXPECT_EQ(ZelResourceManagerComputeCpuScore(&big, 0), 0xFFFFFFFFu / 20);
    ZelProcessorDestruct(&big);
}

TEST(CpuScore, ReplacesAZeroScoreAndWarnsOnce)
{
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_WARNING});
    // A speed of 0 makes the whole product 0. The default is a fixed 1500 x 4 = 6000, even though
    // this processor has 8 cores.
    ZelProcessor silent = TestProcessor(kX86, kIntel, 23, 8, 0, true);
    EXPECT_EQ(ZelResourceManagerGetCpuScore(&silent), 6000u);
    EXPECT_EQ(ZelResourceManagerGetCpuScore(&silent), 6000u);
    std::vector<std::string> lines = log.Messages();
    // Two calls, but only two lines: one warning is written as two messages, and the second call
    // adds none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Cpu Score is 0, using default value of (speed * num cores) -> 1500 * 4, rateFactor "
                        "numerator: 270, rateFactor Denominator: 20,");
    EXPECT_EQ(lines[1], "processor speed: 0, num cores: 8, isArm: 0, isAmd: 0, hasNeon: 0, isCore2: 0, isCoreIx: 1, "
                        "isCoreIxHT: 1");
    ZelProcessorDestruct(&silent);
}

} // namespace QUILO_UNITY_ID
} // namespace
