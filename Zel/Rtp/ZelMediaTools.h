/*
 * Declares two trackers of media frames: one reports a rate from recently recorded frame ids, the
 * other remembers frames by key and frame number together with a few bytes of the caller's data.
 * Each record holds its own mutex and a pointer to its allocator, and is set up by a Construct
 * call and taken down by the matching Destruct. Several calls take the time as an argument, so all
 * calls on one tracker need times from the same clock.
 */
#ifndef ZEL_RTP_ZELMEDIATOOLS_H
#define ZEL_RTP_ZELMEDIATOOLS_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTime.h"

#define ZEL_FRAME_RATE_TRACKER_SIZE 120

typedef struct ZelFrameRateTrackerEntry
{
    uint32_t frameId;
    ZelTime time;
} ZelFrameRateTrackerEntry;

/* Distinct frames recorded within the last second. */
typedef struct ZelFrameRateTracker
{
    ZelFrameRateTrackerEntry* ring; /* NULL until allocated */
    uint32_t oldestIndex;
    uint32_t newestIndex;
    uint32_t count;
    ZelMutex lock;
    ZelAllocator* allocator;
} ZelFrameRateTracker;

ZelFrameRateTracker* ZelFrameRateTrackerConstruct(ZelFrameRateTracker* tracker, ZelAllocator* allocator);
ZelFrameRateTracker* ZelFrameRateTrackerConstructCopy(ZelFrameRateTracker* tracker,
                                                      ZelFrameRateTracker* other);
void ZelFrameRateTrackerDestruct(ZelFrameRateTracker* tracker);
ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker* tracker, uint32_t frameId);
ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker* tracker, uint32_t frameId, ZelTime time);
uint32_t ZelFrameRateTrackerGetRate(ZelFrameRateTracker* tracker);
uint32_t ZelFrameRateTrackerGetRateWithTime(ZelFrameRateTracker* tracker, ZelTime time);
void ZelFrameRateTrackerFree(ZelFrameRateTracker* tracker);
ZelBool ZelFrameRateTrackerAllocate(ZelFrameRateTracker* tracker);

#define ZEL_FRAME_HISTORY_DATA_SIZE 12

typedef struct ZelFrameHistoryValue
{
    uint32_t key;
    ZelTime time;
    uint32_t frameNumber;
    /* Fixed at 12 bytes. The calls below pass it as a bare pointer without a size, so the caller's
       buffer has to be at least that long. */
    uint8_t data[ZEL_FRAME_HISTORY_DATA_SIZE]; /* the caller's */
} ZelFrameHistoryValue;

/* Several frame numbers may share a key. */
typedef ZelHashMap<uint32_t, ZelFrameHistoryValue> ZelFrameHistoryMap;

/* Which frames were seen in the last 2.5 s or so. */
typedef struct ZelFrameHistoryTracker
{
    ZelFrameHistoryMap map;
    ZelTime lastCleanUpTime;
    ZelTime oldestKeptTime;
    /* Embedded by value, whereas `allocator` is only a pointer. A plain struct copy would
       duplicate the state of the pool, the map and the mutex, so copies go through ConstructCopy
       or Assign. */
    ZelAllocator pool; /* the map's nodes */
    ZelAllocator* allocator;
    ZelMutex lock;
} ZelFrameHistoryTracker;

ZelFrameHistoryTracker* ZelFrameHistoryTrackerConstruct(ZelFrameHistoryTracker* tracker,
                                                        ZelAllocator* allocator);
ZelFrameHistoryTracker* ZelFrameHistoryTrackerConstructCopy(ZelFrameHistoryTracker* tracker,
                                                            ZelFrameHistoryTracker* other);
ZelFrameHistoryTracker* ZelFrameHistoryTrackerAssign(ZelFrameHistoryTracker* tracker,
                                                     ZelFrameHistoryTracker* other);
void ZelFrameHistoryTrackerDestruct(ZelFrameHistoryTracker* tracker);
/* `data` receives ZEL_FRAME_HISTORY_DATA_SIZE bytes when found. */
ZelBool ZelFrameHistoryTrackerHasFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                       void* data, ZelTime now);
ZelBool ZelFrameHistoryTrackerAddFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                       const void* data, ZelTime now);
ZelBool ZelFrameHistoryTrackerFindFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                        ZelFrameHistoryValue* value, ZelTime now);
/* Into an empty tracker only. */
ZelBool ZelFrameHistoryTrackerMapAssign(ZelFrameHistoryTracker* tracker, const ZelFrameHistoryTracker* other);

/* The rate shaper's start-up runs this from its module table, listed after the base and OS modules
   and before the rate tracker. */
ZelBool ZelMediaToolsInitialize(void);
void ZelMediaToolsUninitialize(void);
int ZelFrameRateTrackerGetLogCategory(void);
int ZelFrameTrackerGetLogCategory(void);

#endif
