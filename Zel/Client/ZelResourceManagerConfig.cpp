/*
 * Fills the resource manager's tuning structures with fixed numbers and checks a finished
 * configuration for values that cannot be used. A whole configuration is built from one video
 * part, one CPU part and two bandwidth parts, and the three profiles differ just in which builder
 * they pick for the CPU and send parts. The part builders write plain numbers into memory the
 * caller provides and hand the same pointer back, so calls can be nested. Validation is a separate
 * step that no builder runs, so a caller that changes fields after building has to call it
 * afterwards.
 */
#include "Zel/Client/ZelResourceManagerConfig.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"

// Writes every field of the video part, so the memory passed in may be uninitialised. All three
// profiles use these same values.
ZelResourceManagerVideoConfig* ZelResourceManagerVideoConfigConstructDefault(ZelResourceManagerVideoConfig* config)
{
    config->bitratePixelRateFactor = 17;
    config->cpuEncodeRateFactor = 2970;
    config->cpuDecodeRateFactor = 8910;
    config->audioBitrateRateFactor = 1000;
    config->audioEncodeRateFactor = 150000;
    config->audioDecodeRateFactor = 150000;
    config->sinkPixelRate = 1944000; /* 480 x 270 at 15 fps */
    config->startupSettleTime = 10000;
    config->videoParam9 = 180000;
    config->videoParam10 = 30000;
    // These three values span the ladder of standard heights: 180, 270, 360 and so on up to 2160,
    // which is (2160 - 180) / 90 + 1 = 23 heights.
    config->minHeight = 180;
    config->heightStep = 90;
    config->maxHeight = 2160;
    // The whole quotient maxFrameRate / minFrameRate sets how many rates each height gets: 30 / 7
    // = 4. With divisors counted up from frameRateDivisorStart that gives 30, 15, 10 and 7 frames
    // per second.
    config->minFrameRate = 7;
    config->frameRateDivisorStart = 1;
    config->maxFrameRate = 30;
    config->aspectWidth = 16;
    config->aspectHeight = 9;
    config->frameRateStepNumerator = 1;
    config->frameRateStepDenominator = 1;
    return config;
}

// Holds the values the CPU profiles have in common and takes as parameters the four that differ. A
// number changed in the body therefore changes in every profile, while one that should vary by
// profile has to become a parameter.
static ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigFill_(ZelResourceManagerCpuConfig* config,
                                                                     uint32_t highThreshold, uint32_t lowThreshold,
                                                                     uint32_t capacityNumerator,
                                                                     uint32_t capacityDenominator)
{
    config->samplePeriod = 1000;
    config->sampleCount = 50;
    config->cpuParam2 = 20;
    config->silenceDuration = 10000;
    config->highThreshold = highThreshold;
    config->lowThreshold = lowThreshold;
    config->cpuParam6 = 80;
    config->cpuParam7 = 10;
    config->distributionIncreaseStep = 5;
    config->minDistribution = 1.0f;
    config->distributionDecreaseFactor = 0.8f;
    config->cpuParam11 = 1.1f;
    // The capacity is a fraction of two integers, so a quarter is kept exactly as 1 and 4.
    // Validation refuses a zero denominator.
    config->capacityNumerator = capacityNumerator;
    config->capacityDenominator = capacityDenominator;
    return config;
}

// Thresholds of 90 and 70 with a capacity fraction of 1/1, which leaves a scaled value as it was.
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructDefault(ZelResourceManagerCpuConfig* config)
{
    return ZelResourceManagerCpuConfigFill_(config, 90, 70, 1, 1);
}

// Both thresholds lie above the default ones, 99 against 90 and 85 against 70, and the capacity
// fraction is 8/1.
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructHighCpuProfile(ZelResourceManagerCpuConfig* config)
{
    return ZelResourceManagerCpuConfigFill_(config, 99, 85, 8, 1);
}

// Lowers just the high threshold, from 90 to 75, which narrows the gap to the low one from 20 to
// 5. The capacity fraction is 1/4.
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructLowCpuProfile(ZelResourceManagerCpuConfig* config)
{
    return ZelResourceManagerCpuConfigFill_(config, 75, 70, 1, 4);
}

ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigConstructDefault(
    ZelResourceManagerBandwidthConfig* config)
{
    config->changePeriod = 250;
    config->steadyPeriod = 250;
    config->changeWindow = 500;
    config->steadyIncreaseWindow = 5000;
    config->steadyDecreaseWindow = 5000;
    config->changeHoldTime = 500;
    config->steadyHoldTime = 2000;
    config->changeDuration = 10000;
    config->rateScaleNumerator = 1;
    config->rateScaleDenominator = 1;
    config->defaultMaxBitrate = 90000000;
    return config;
}

ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigConstructHighCpuProfile(
    ZelResourceManagerBandwidthConfig* config)
{
    // Has to come before the override below, because it writes every field and would set the
    // denominator back to 1.
    ZelResourceManagerBandwidthConfigConstructDefault(config);
    // With the numerator still 1 the scale becomes 1/2, so a rate of 1000000 scaled by it gives
    // 500000.
    config->rateScaleDenominator = 2;
    return config;
}

ZelResourceManagerVideoConfig* ZelResourceManagerVideoConfigCopy(ZelResourceManagerVideoConfig* config,
                                                                 const ZelResourceManagerVideoConfig* other)
{
    *config = *other;
    // The structure holds numbers and no pointers, so the assignment leaves two independent copies
    // with nothing to release.
    return config;
}

ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigCopy(ZelResourceManagerCpuConfig* config,
                                                             const ZelResourceManagerCpuConfig* other)
{
    *config = *other;
    return config;
}

ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigCopy(ZelResourceManagerBandwidthConfig* config,
                                                                         const ZelResourceManagerBandwidthConfig* other)
{
    *config = *other;
    return config;
}

ZelResourceManagerConfig* ZelResourceManagerConfigConstructDefault(ZelResourceManagerConfig* config)
{
    ZelResourceManagerVideoConfigConstructDefault(&config->video);
    ZelResourceManagerCpuConfigConstructDefault(&config->cpu);
    ZelResourceManagerBandwidthConfigConstructDefault(&config->sendBandwidth);
    ZelResourceManagerBandwidthConfigConstructDefault(&config->receiveBandwidth);
    return config;
}

// Differs from the default configuration in the CPU part and in the send bandwidth. The receive
// bandwidth keeps the default scale of 1/1, so the halving applies to one direction.
ZelResourceManagerConfig* ZelResourceManagerConfigConstructHighCpuProfile(ZelResourceManagerConfig* config)
{
    ZelResourceManagerVideoConfigConstructDefault(&config->video);
    ZelResourceManagerCpuConfigConstructHighCpuProfile(&config->cpu);
    ZelResourceManagerBandwidthConfigConstructHighCpuProfile(&config->sendBandwidth);
    ZelResourceManagerBandwidthConfigConstructDefault(&config->receiveBandwidth);
    return config;
}

// Differs from the default configuration in the CPU part alone.
ZelResourceManagerConfig* ZelResourceManagerConfigConstructLowCpuProfile(ZelResourceManagerConfig* config)
{
    ZelResourceManagerVideoConfigConstructDefault(&config->video);
    ZelResourceManagerCpuConfigConstructLowCpuProfile(&config->cpu);
    ZelResourceManagerBandwidthConfigConstructDefault(&config->sendBandwidth);
    ZelResourceManagerBandwidthConfigConstructDefault(&config->receiveBandwidth);
    return config;
}

ZelResourceManagerConfig* ZelResourceManagerConfigConstructCopy(ZelResourceManagerConfig* config,
                                                                const ZelResourceManagerConfig* other)
{
    *config = *other;
    return config;
}

// Does the same as the copy constructor, since the old contents own nothing that would have to be
// released first.
ZelResourceManagerConfig* ZelResourceManagerConfigAssign(ZelResourceManagerConfig* config,
                                                         const ZelResourceManagerConfig* other)
{
    *config = *other;
    return config;
}

// One row of the validation table: the name to log and the value to test. The value is 64 bits
// wide because sinkPixelRate is, and the 32-bit fields widen without loss.
typedef struct ZelResourceManagerConfigField_
{
    const char* name;
    uint64_t value;
} ZelResourceManagerConfigField_;

// Collects the fields that must not be zero in one table and tests them in a single loop. A new
// field that serves as a divisor or a period needs its own row here, or a zero in it goes
// unnoticed. The relation between minHeight and maxHeight is not tested here; the code that builds
// the standard formats handles that pair itself.
ZelBool ZelResourceManagerConfigValidate(const ZelResourceManagerConfig* config)
{
    const ZelResourceManagerVideoConfig* v = &config->video;
    /* Every field that some operation divides by or ticks with. */
    const ZelResourceManagerConfigField_ fields[] = {
        {"video.bitratePixelRateFactor", v->bitratePixelRateFactor},
        {"video.sinkPixelRate", v->sinkPixelRate},
        {"video.heightStep", v->heightStep},
        {"video.minFrameRate", v->minFrameRate},
        {"video.maxFrameRate", v->maxFrameRate},
        {"video.frameRateDivisorStart", v->frameRateDivisorStart},
        {"video.aspectHeight", v->aspectHeight},
        {"video.frameRateStepNumerator", v->frameRateStepNumerator},
        {"video.frameRateStepDenominator", v->frameRateStepDenominator},
        {"cpu.samplePeriod", config->cpu.samplePeriod},
        {"cpu.sampleCount", config->cpu.sampleCount},
        {"cpu.capacityDenominator", config->cpu.capacityDenominator},
        {"sendBandwidth.changePeriod", config->sendBandwidth.changePeriod},
        {"sendBandwidth.steadyPeriod", config->sendBandwidth.steadyPeriod},
        {"sendBandwidth.rateScaleDenominator", config->sendBandwidth.rateScaleDenominator},
        {"receiveBandwidth.changePeriod", config->receiveBandwidth.changePeriod},
        {"receiveBandwidth.steadyPeriod", config->receiveBandwidth.steadyPeriod},
    };
    // The first zero ends the check, so a configuration with several zeros reports the one listed
    // first.
    for (const ZelResourceManagerConfigField_& f : fields)
    {
        if (f.value == 0)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                    "Configuration refused: %s is 0", f.name);
            return ZEL_FALSE;
        }
    }
    // The limit itself is allowed: with 100 slots a count of 100 passes and 101 is refused. Zero
    // was already refused by the table.
    if (config->cpu.sampleCount > ZEL_RESOURCE_MANAGER_CPU_SAMPLE_SLOTS)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                "Configuration refused: cpu.sampleCount %u is above %u", config->cpu.sampleCount,
                ZEL_RESOURCE_MANAGER_CPU_SAMPLE_SLOTS);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
