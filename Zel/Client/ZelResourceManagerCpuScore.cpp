#include "Zel/Client/ZelResourceManagerCpuScore.h"

#include "Zel/Client/Platform/ZelPlatformWindowsVersion.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"

#include <atomic>

static std::atomic<bool> warnZeroScore_{true};

/* Products saturate: a wrapped product would rate a large machine as a tiny one. */
static uint32_t ZelCpuScoreMultiply_(uint32_t a, uint32_t b)
{
    uint64_t product = (uint64_t)a * b;
    return product > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)product;
}

uint32_t ZelResourceManagerComputeCpuScore(const ZelProcessor* processor, uint32_t windowsVersion)
{
    uint32_t kind = processor->architecture;
    int32_t model = processor->model;
    ZelBool isArm = kind == ZEL_PROCESSOR_ARCHITECTURE_ARM;
    ZelBool hasNeon = (kind == ZEL_PROCESSOR_ARCHITECTURE_ARM || kind == ZEL_PROCESSOR_ARCHITECTURE_ARM64) &&
                      processor->arch.arm.neon != 0;
    ZelBool isAmd = processor->vendor == ZEL_PROCESSOR_VENDOR_AMD;
    ZelBool isCore2 = processor->vendor == ZEL_PROCESSOR_VENDOR_INTEL && model == 16;
    ZelBool isCoreIx = processor->vendor == ZEL_PROCESSOR_VENDOR_INTEL && model >= 19;
    ZelBool isCoreIxHT = isCoreIx &&
                         (kind == ZEL_PROCESSOR_ARCHITECTURE_X86 || kind == ZEL_PROCESSOR_ARCHITECTURE_X86_64) &&
                         processor->arch.x86.htt != 0;

    uint32_t n = 3, d = 5;
    if (isArm && hasNeon)
        n = 1, d = 1;
    else if (isCoreIx)
        n = 5, d = 4;
    else if (isCore2)
        n = 1, d = 1;
    else if (isAmd)
        n = 81, d = 100;
    if (isCoreIxHT)
        n *= 9, d *= 5;
    if ((windowsVersion & 0xFFu) == 6 && ((windowsVersion >> 8) & 0xFFu) == 0)
        n *= 4, d *= 5;
    if (model == 58 || model == 59)
        n *= 4;
    if (model == 56 || model == 57)
        n *= 2;
    if (model == 0 && isArm)
        n *= 4;
    switch (model)
    {
    case 19: n *= 2; break;
    case 20: n *= 6, d *= 2; break;
    case 21:
    case 22: n *= 4; break;
    case 23: n *= 6; break;
    case 24: n *= 32, d *= 5; break;
    case 25: n *= 35, d *= 5; break;
    case 26: n *= 18, d *= 2; break;
    default: break;
    }

    uint32_t score = ZelCpuScoreMultiply_(ZelCpuScoreMultiply_(n, processor->numLogicalCores), processor->speed) / d;
    if (score != 0)
        return score;
    if (warnZeroScore_.exchange(false))
    {
        int category = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category,
                "Cpu Score is 0, using default value of (speed * num cores) -> %d * %d, rateFactor numerator: %d, "
                "rateFactor Denominator: %d,",
                1500, 4, (int)n, (int)d);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category,
                "processor speed: %d, num cores: %d, isArm: %d, isAmd: %d, hasNeon: %d, isCore2: %d, isCoreIx: %d, "
                "isCoreIxHT: %d",
                (int)processor->speed, (int)processor->numLogicalCores, isArm, isAmd, hasNeon, isCore2, isCoreIx,
                isCoreIxHT);
    }
    return 6000;
}

uint32_t ZelResourceManagerGetCpuScore(const ZelProcessor* processor)
{
    return ZelResourceManagerComputeCpuScore(processor, ZelPlatformGetWindowsVersion());
}
