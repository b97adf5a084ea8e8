#ifndef ZEL_RTP_ZELRATETRACKER_H
#define ZEL_RTP_ZELRATETRACKER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTime.h"

#include <atomic>

#define ZEL_RATE_TRACKER_SLOTS 50

typedef struct ZelRateTrackerSlot
{
    ZelTime firstTime;
    ZelTime lastTime;
    uint32_t amountSum;
    uint32_t largestAmount;
    uint32_t smallestAmount; /* 0 while empty */
    uint32_t sampleCount;    /* 0 marks an empty slot */
} ZelRateTrackerSlot;

/* Amount per second over a sliding window of 50 slots. The history is built on the first update;
   queries read the two atomics without a lock as a fast path and check again under it. */
typedef struct ZelRateTracker
{
    ZelMutex constructionLock;
    ZelRateTrackerSlot* history;
    std::atomic<bool> constructed;
    std::atomic<bool> destructing;
    uint32_t currentIndex;
    uint32_t oldestIndex;
    uint32_t totalAmount;
    uint32_t totalSamples;
    std::atomic<uint32_t> liveSlots;
    ZelMutex dataLock;
    ZelTime window;
    ZelAllocator* allocator;
} ZelRateTracker;

ZelRateTracker* ZelRateTrackerConstruct(ZelRateTracker* tracker, ZelTime window, ZelAllocator* allocator);
ZelRateTracker* ZelRateTrackerConstructCopy(ZelRateTracker* tracker, ZelRateTracker* other);
void ZelRateTrackerDestruct(ZelRateTracker* tracker);

uint32_t ZelRateTrackerUpdate(ZelRateTracker* tracker, uint32_t amount);
uint32_t ZelRateTrackerUpdateWithTime(ZelRateTracker* tracker, uint32_t amount, ZelTime time);
uint32_t ZelRateTrackerUpdateWithTimeAndGetRate(ZelRateTracker* tracker, uint32_t amount, ZelTime time);
uint32_t ZelRateTrackerGetRate(ZelRateTracker* tracker);
uint32_t ZelRateTrackerGetRateWithTime(ZelRateTracker* tracker, ZelTime time);
uint32_t ZelRateTrackerGetSpanRate(ZelRateTracker* tracker);
uint32_t ZelRateTrackerGetAverageSampleWithTime(ZelRateTracker* tracker, ZelTime time);
/* The current slot is left out of both. */
uint32_t ZelRateTrackerGetMaxSampleWithTime(ZelRateTracker* tracker, ZelTime time);
uint32_t ZelRateTrackerGetMinSampleWithTime(ZelRateTracker* tracker, ZelTime time);
ZelTime ZelRateTrackerGetWindow(const ZelRateTracker* tracker);
uint32_t ZelRateTrackerGetTotal(const ZelRateTracker* tracker);
void ZelRateTrackerReset(ZelRateTracker* tracker);
/* Take the history away from a built tracker and give it back. */
void ZelRateTrackerFree(ZelRateTracker* tracker, ZelBool locksHeld);
ZelBool ZelRateTrackerAllocate(ZelRateTracker* tracker);

/* Also registers the bandwidth manager's category. */
ZelBool ZelRateTrackerInitialize(void);
void ZelRateTrackerUninitialize(void);
int ZelRateTrackerGetLogCategory(void);
int ZelBandwidthManagerGetLogCategory(void);

#endif
