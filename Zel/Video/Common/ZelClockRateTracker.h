#ifndef ZEL_VIDEO_COMMON_ZELCLOCKRATETRACKER_H
#define ZEL_VIDEO_COMMON_ZELCLOCKRATETRACKER_H

#include "Zel/Os/ZelDeque.h"

/* Rate of a media clock against the monotonic clock, from the last few (timestamp, time) pairs.
   Not locked: the owner guards it. */
typedef struct ZelClockRateSample
{
    ZelTime time;
    uint32_t timestamp;
} ZelClockRateSample;

typedef struct ZelClockRateTracker
{
    ZelDeque<ZelClockRateSample> samples; /* the first sample takes 32 slots */
    uint32_t maxSamples;
} ZelClockRateTracker;

ZelClockRateTracker* ZelClockRateTrackerConstruct(ZelClockRateTracker* tracker, uint32_t maxSamples,
                                                  ZelAllocator* allocator);
void ZelClockRateTrackerDestruct(ZelClockRateTracker* tracker);
/* Drops the oldest sample when full; false, with the sample not stored, when the ring cannot grow. */
ZelBool ZelClockRateTrackerAddSample(ZelClockRateTracker* tracker, uint32_t timestamp, ZelTime time);
/* Ticks per second of the given pair against every stored sample, averaged; 0 when none counts.
   The pair is not stored. */
uint32_t ZelClockRateTrackerGetRate(const ZelClockRateTracker* tracker, uint32_t timestamp, ZelTime time);
/* Drops every sample and keeps the ring's storage. */
void ZelClockRateTrackerClear(ZelClockRateTracker* tracker);

#endif
