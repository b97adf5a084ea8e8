#ifndef ZEL_ICE_ZELDELAYDIFFTRACKER_H
#define ZEL_ICE_ZELDELAYDIFFTRACKER_H

#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelTypes.h"

/* How much the one-way delay of received media grows or shrinks: packet spacing at arrival against
   spacing at send time, with refusals for packets that would distort it. No lock: the owner's. */

typedef struct ZelRtpHeader ZelRtpHeader;

#define ZEL_DELAY_DIFF_SOURCE_TYPES 3
#define ZEL_DELAY_DIFF_BUCKETS 64
/* About five seconds of samples at the minimum spacing. */
#define ZEL_DELAY_DIFF_MAX_SAMPLES 512

typedef struct ZelDelayDiffSample
{
    ZelTime arrival;
    uint32_t sendTime; /* microseconds */
} ZelDelayDiffSample;

typedef struct ZelDelayDiffActivity
{
    uint32_t counts[ZEL_DELAY_DIFF_BUCKETS];
    int64_t lastBucket;
    uint32_t total;
    uint8_t started;
} ZelDelayDiffActivity;

typedef struct ZelDelayDiffTracker
{
    ZelTime firstArrival;
    uint32_t referenceWindow;
    ZelTime minSpacing;
    ZelTime avgDelayDifference;
    uint8_t useCapped;
    ZelTime avgCappedDelayDifference;
    ZelTime capHigh;
    ZelTime capLow;
    ZelTime congestionStart;
    ZelTime congestionPersistence;
    ZelTime congestionThreshold; /* T1 */
    ZelTime clearThreshold;      /* T2 */
    ZelTime drainThreshold;      /* T3 */
    uint32_t sampleCount;
    ZelDeque<ZelDelayDiffSample> samples;
    ZelDelayDiffSample reference;
    ZelDelayDiffSample last;
    ZelTime avgArrivalDifference;
    uint32_t lastSend[ZEL_DELAY_DIFF_SOURCE_TYPES];
    ZelTime lastArrival[ZEL_DELAY_DIFF_SOURCE_TYPES];
    uint32_t discarded[ZEL_DELAY_DIFF_SOURCE_TYPES];
    uint32_t delayedAfterBlocking[ZEL_DELAY_DIFF_SOURCE_TYPES];
    uint32_t recovery[ZEL_DELAY_DIFF_SOURCE_TYPES];
    uint32_t holbStartSend[ZEL_DELAY_DIFF_SOURCE_TYPES];
    ZelTime holbStartArrival[ZEL_DELAY_DIFF_SOURCE_TYPES];
    ZelTime holbTrigger;
    ZelTime holbDelayed;
    ZelTime holbBurst;
    uint32_t maxDelayedAfterBlocking;
    ZelDelayDiffActivity activity[ZEL_DELAY_DIFF_SOURCE_TYPES];
    ZelTime avgTypeSendDifference;
} ZelDelayDiffTracker;

/* Process-wide; trackers copy them when constructed or reset. */
void ZelDelayDiffTrackerSetHolbThreshold(ZelTime trigger, ZelTime recovery);

ZelDelayDiffTracker* ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker* tracker, ZelAllocator* allocator);
void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker* tracker);
void ZelDelayDiffTrackerReset(ZelDelayDiffTracker* tracker);
/* The (T1, T2, T3) delay thresholds of a level, shared with the rate algorithm: level 0
   (20, 10, 10 ms), 2 (80, 40, 80 ms), any other (50, 25, 50 ms). */
void ZelDelayThresholdsForLevel(uint32_t level, ZelTime* congestion, ZelTime* clear, ZelTime* drain);
/* Level 0, 1 or 2 from the media session. */
void ZelDelayDiffTrackerSetThresholds(ZelDelayDiffTracker* tracker, uint32_t level);

/* True when the packet went into the averages. packet may be NULL; rtt in ns. */
ZelBool ZelDelayDiffTrackerCalculateDelayDiff(ZelDelayDiffTracker* tracker, uint32_t sendTime, const char* name,
                                              ZelTime arrival, const ZelRtpHeader* packet, uint32_t sourceType,
                                              ZelTime rtt);

ZelTime ZelDelayDiffTrackerGetAvgDelayDifference(const ZelDelayDiffTracker* tracker);
ZelTime ZelDelayDiffTrackerGetAvgCappedDelayDifference(const ZelDelayDiffTracker* tracker);
ZelBool ZelDelayDiffTrackerGetUseCapped(const ZelDelayDiffTracker* tracker);
ZelTime ZelDelayDiffTrackerGetAvgArrivalDifference(const ZelDelayDiffTracker* tracker);
uint32_t ZelDelayDiffTrackerGetDominantType(const ZelDelayDiffTracker* tracker);

#endif
