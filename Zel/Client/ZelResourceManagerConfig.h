/*
 * Declares the tuning values of the resource manager and the functions that build, copy and check
 * them. One configuration holds a video part, a CPU part and two bandwidth parts of the same type,
 * one for sending and one for receiving. A caller provides the memory, fills it with one of the
 * profile constructors or from another configuration, may adjust single fields, and then validates
 * the result. The parts also have constructors and copy functions of their own, so one can be
 * replaced without touching the rest.
 */
#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERCONFIG_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERCONFIG_H

#include "Zel/Os/ZelTypes.h"

/* The resource manager's tuning values. Durations in ms, pixel rates in pixels per second, bit
   rates in bits per second. Plain data, copied by value. */
typedef struct ZelResourceManagerVideoConfig
{
    uint32_t bitratePixelRateFactor;
    uint32_t cpuEncodeRateFactor;
    uint32_t cpuDecodeRateFactor;
    uint32_t audioBitrateRateFactor;
    /* Counted in hundredths, the default of 150000 stands for 1500. */
    uint32_t audioEncodeRateFactor; /* hundredths */
    uint32_t audioDecodeRateFactor; /* hundredths */
    /* The one 64-bit field of the configuration; arithmetic with it should stay in 64 bits. */
    uint64_t sinkPixelRate;
    uint32_t startupSettleTime;
    uint32_t videoParam9;
    uint32_t videoParam10;
    /* Must not exceed maxHeight. If it does, the constraints store builds no standard formats at
       all, and still reports success. */
    uint32_t minHeight;
    /* Distance between neighbouring standard heights. Where the range is not a multiple of it, the
       ladder ends below maxHeight: 180 to 400 in steps of 90 stops at 360. */
    uint32_t heightStep;
    uint32_t maxHeight;
    uint32_t minFrameRate;
    /* First divisor applied to maxFrameRate. With a maximum of 30, a start of 1 begins at 30
       frames per second and a start of 2 at 15. */
    uint32_t frameRateDivisorStart;
    uint32_t maxFrameRate;
    uint32_t aspectWidth;
    uint32_t aspectHeight;
    uint32_t frameRateStepNumerator;
    uint32_t frameRateStepDenominator;
} ZelResourceManagerVideoConfig;

typedef struct ZelResourceManagerCpuConfig
{
    uint32_t samplePeriod;
    /* Has to lie between 1 and ZEL_RESOURCE_MANAGER_CPU_SAMPLE_SLOTS, both included. */
    uint32_t sampleCount;
    uint32_t cpuParam2;
    uint32_t silenceDuration;
    uint32_t highThreshold;
    uint32_t lowThreshold;
    uint32_t cpuParam6;
    uint32_t cpuParam7;
    uint32_t distributionIncreaseStep;
    float minDistribution;
    float distributionDecreaseFactor;
    float cpuParam11;
    /* Numerator and denominator form one fraction and should be changed together; the profiles use
       1/1, 8/1 and 1/4. */
    uint32_t capacityNumerator;
    uint32_t capacityDenominator;
} ZelResourceManagerCpuConfig;

typedef struct ZelResourceManagerBandwidthConfig
{
    uint32_t changePeriod;
    uint32_t steadyPeriod;
    uint32_t changeWindow;
    uint32_t steadyIncreaseWindow;
    uint32_t steadyDecreaseWindow;
    uint32_t changeHoldTime;
    uint32_t steadyHoldTime;
    uint32_t changeDuration;
    /* Forms a fraction with the denominator below: 1/1 by default and 1/2 for sending in the high
       CPU profile. */
    uint32_t rateScaleNumerator;
    uint32_t rateScaleDenominator;
    /* The default equals ZEL_RM_DEFAULT_MAX_BITRATE of the constraints store, but the two are
       separate constants, and changing one leaves the other as it was. */
    uint32_t defaultMaxBitrate;
} ZelResourceManagerBandwidthConfig;

typedef struct ZelResourceManagerConfig
{
    ZelResourceManagerVideoConfig video;
    ZelResourceManagerCpuConfig cpu;
    ZelResourceManagerBandwidthConfig sendBandwidth;
    ZelResourceManagerBandwidthConfig receiveBandwidth;
} ZelResourceManagerConfig;

/* The CPU samples the manager keeps; sampleCount may not exceed it. */
#define ZEL_RESOURCE_MANAGER_CPU_SAMPLE_SLOTS 100u

/* The profile constructors write every field and never read the old contents. They do not test the
   pointer, which must not be null. */
ZelResourceManagerConfig* ZelResourceManagerConfigConstructDefault(ZelResourceManagerConfig* config);
ZelResourceManagerConfig* ZelResourceManagerConfigConstructHighCpuProfile(ZelResourceManagerConfig* config);
ZelResourceManagerConfig* ZelResourceManagerConfigConstructLowCpuProfile(ZelResourceManagerConfig* config);
/* The device layer's names of the same two profiles, with which the camera probes its formats. */
inline ZelResourceManagerConfig* ZelResourceManagerConfigConstructHighCpu(ZelResourceManagerConfig* config)
{
    /* A plain forward, so both names give identical values and a change to the profile reaches
       users of either. */
    return ZelResourceManagerConfigConstructHighCpuProfile(config);
}
inline ZelResourceManagerConfig* ZelResourceManagerConfigConstructLowCpu(ZelResourceManagerConfig* config)
{
    return ZelResourceManagerConfigConstructLowCpuProfile(config);
}
ZelResourceManagerConfig* ZelResourceManagerConfigConstructCopy(ZelResourceManagerConfig* config,
                                                                const ZelResourceManagerConfig* other);
ZelResourceManagerConfig* ZelResourceManagerConfigAssign(ZelResourceManagerConfig* config,
                                                         const ZelResourceManagerConfig* other);

ZelResourceManagerVideoConfig* ZelResourceManagerVideoConfigConstructDefault(ZelResourceManagerVideoConfig* config);
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructDefault(ZelResourceManagerCpuConfig* config);
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructHighCpuProfile(ZelResourceManagerCpuConfig* config);
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigConstructLowCpuProfile(ZelResourceManagerCpuConfig* config);
ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigConstructDefault(
    ZelResourceManagerBandwidthConfig* config);
ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigConstructHighCpuProfile(
    ZelResourceManagerBandwidthConfig* config);
ZelResourceManagerVideoConfig* ZelResourceManagerVideoConfigCopy(ZelResourceManagerVideoConfig* config,
                                                                 const ZelResourceManagerVideoConfig* other);
ZelResourceManagerCpuConfig* ZelResourceManagerCpuConfigCopy(ZelResourceManagerCpuConfig* config,
                                                             const ZelResourceManagerCpuConfig* other);
ZelResourceManagerBandwidthConfig* ZelResourceManagerBandwidthConfigCopy(ZelResourceManagerBandwidthConfig* config,
                                                                         const ZelResourceManagerBandwidthConfig* other);

/* False, with one log line naming the field, for a configuration that would divide by zero or
   tick never: a zero period, divisor, factor or step, or more CPU samples than the manager keeps. */
ZelBool ZelResourceManagerConfigValidate(const ZelResourceManagerConfig* config);

#endif
