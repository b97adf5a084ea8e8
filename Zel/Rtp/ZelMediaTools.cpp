/*
 * Measures frame rates and remembers recently seen frames. The frame-rate tracker stores frame ids
 * with their times in a fixed ring, and its rate is the number of entries left once those older
 * than a second are dropped. The history tracker keeps frames with a small block of caller data in
 * a hash map fed from its own pool, and sweeps out old ones during lookups. Each tracker has its
 * own mutex, and a module-wide mutex, present between initialize and uninitialize, also covers
 * creating, copying and freeing rings. Where both are needed, the module mutex is taken first.
 */
#include "Zel/Rtp/ZelMediaTools.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelPoolAllocator.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <atomic>
#include <string.h>

// The two getters below refer to these by position, so the order matters.
static ZelLogCategoryCache gMediaToolsCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelFrameRateTracker", "Frame rate tracker and calculator"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelFrameTracker", "Tracker of relayed/dropped frames"),
};

int ZelFrameRateTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gMediaToolsCategories_[0]);
}

int ZelFrameTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gMediaToolsCategories_[1]);
}

#define ZEL_FRAME_RATE_LOG_(level, ...)                                                                      \
    ZelLogPrintf((level), ZelFrameRateTrackerGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ZEL_FRAME_LOG_(level, ...)                                                                           \
    ZelLogPrintf((level), ZelFrameTrackerGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Serialises building, copying and dropping frame-rate rings while the module runs. */
static ZelMutex gModuleLock_;
// Tells whether the module mutex is constructed. Atomic because it is read before any lock is
// held.
static std::atomic<bool> gModuleLockReady_{false};

// Fails if a log category can't be obtained or the mutex can't be built. The ready flag is raised
// last, so no thread is given a mutex that is still under construction.
ZelBool ZelMediaToolsInitialize(void)
{
    for (ZelLogCategoryCache& category : gMediaToolsCategories_)
        if (ZelLogCategoryCacheGet(&category) < 0)
            return ZEL_FALSE;
    if (ZelMutexConstruct(&gModuleLock_) == NULL)
        return ZEL_FALSE;
    gModuleLockReady_.store(true);
    return ZEL_TRUE;
}

void ZelMediaToolsUninitialize(void)
{
    // The exchange lowers the flag before the mutex goes away and lets one caller alone destruct
    // it, so a repeated call skips this step. Ring operations still holding the mutex must have
    // ended by now.
    if (gModuleLockReady_.exchange(false))
        ZelMutexDestruct(&gModuleLock_);
    for (ZelLogCategoryCache& category : gMediaToolsCategories_)
        category.number.store(-1);
}

namespace
{
// Scoped hold on the module mutex. Outside initialize and uninitialize it passes NULL rather than
// an unconstructed mutex, so trackers then have just their own locks.
struct ModuleLock_ : ZelMutexHold
{
    ModuleLock_() : ZelMutexHold(gModuleLockReady_.load() ? &gModuleLock_ : NULL) {}
};
} // namespace

static const ZelTime kSecond_ = 1000000000;
// Size of a whole ring. Allocation, copying, clearing and deallocation all use it, so they have to
// change together.
static const size_t kRingBytes_ = sizeof(ZelFrameRateTrackerEntry) * ZEL_FRAME_RATE_TRACKER_SIZE;

static ZelFrameRateTrackerEntry* AllocateRing_(ZelAllocator* allocator)
{
    ZelFrameRateTrackerEntry* ring = (ZelFrameRateTrackerEntry*)ZelAllocatorAllocate(allocator, kRingBytes_);
    if (ring != NULL)
        memset(ring, 0, kRingBytes_);
    return ring;
}

// The tracker keeps the allocator pointer for freeing and reallocating the ring, so the allocator
// must outlive it. If the ring can't be allocated, the mutex is taken down again and NULL is
// returned.
ZelFrameRateTracker* ZelFrameRateTrackerConstruct(ZelFrameRateTracker* tracker, ZelAllocator* allocator)
{
    ModuleLock_ module;
    if (ZelMutexConstruct(&tracker->lock) == NULL)
        return NULL;
    tracker->allocator = allocator;
    tracker->oldestIndex = 0;
    tracker->newestIndex = 0;
    tracker->count = 0;
    tracker->ring = AllocateRing_(allocator);
    if (tracker->ring == NULL)
    {
        ZelMutexDestruct(&tracker->lock);
        return NULL;
    }
    return tracker;
}

ZelFrameRateTracker* ZelFrameRateTrackerConstructCopy(ZelFrameRateTracker* tracker,
                                                      ZelFrameRateTracker* other)
{
    ModuleLock_ module;
    if (ZelMutexConstruct(&tracker->lock) == NULL)
        return NULL;
    // Held across the indices, the count and the ring, so the copy can't mix states from before
    // and after a concurrent update.
    ZelMutexLock(&other->lock);
    tracker->allocator = other->allocator;
    tracker->oldestIndex = other->oldestIndex;
    tracker->newestIndex = other->newestIndex;
    tracker->count = other->count;
    // A source whose ring was freed is copied as a tracker without a ring, and that counts as
    // success. Just a failed allocation for an existing ring makes the copy fail.
    tracker->ring = NULL;
    if (other->ring != NULL)
    {
        tracker->ring = AllocateRing_(tracker->allocator);
        if (tracker->ring != NULL)
            memcpy(tracker->ring, other->ring, kRingBytes_);
    }
    ZelBool failed = other->ring != NULL && tracker->ring == NULL;
    ZelMutexUnlock(&other->lock);
    if (failed)
    {
        ZelMutexDestruct(&tracker->lock);
        return NULL;
    }
    return tracker;
}

// Doesn't take the tracker's own lock, so no other thread may still be using the tracker.
void ZelFrameRateTrackerDestruct(ZelFrameRateTracker* tracker)
{
    ModuleLock_ module;
    if (tracker->ring != NULL)
        ZelAllocatorDeallocate(tracker->allocator, tracker->ring, kRingBytes_);
    tracker->ring = NULL;
    ZelMutexDestruct(&tracker->lock);
}

// Appends a frame, overwriting the oldest one when the ring is full. The caller holds the lock and
// has checked that the ring exists and the id isn't in it.
static ZelBool ZelFrameRateTrackerAdd_(ZelFrameRateTracker* tracker, uint32_t frameId, ZelTime time)
{
    // An empty ring writes to the current slot without advancing, so that oldest and newest both
    // name the first entry.
    if (tracker->count > 0)
    {
        tracker->newestIndex = (tracker->newestIndex + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
        // Advancing onto the oldest slot means the ring is full, so that entry is given up first.
        // In a ring of N, the count goes from N to N-1 here and back to N below, so a rate can't
        // exceed the ring size.
        if (tracker->count > 1 && tracker->newestIndex == tracker->oldestIndex)
        {
            tracker->count--;
            tracker->oldestIndex = (tracker->oldestIndex + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
        }
    }
    tracker->ring[tracker->newestIndex].frameId = frameId;
    tracker->ring[tracker->newestIndex].time = time;
    if (tracker->count > ZEL_FRAME_RATE_TRACKER_SIZE - 1)
    {
        ZEL_FRAME_RATE_LOG_(1, "Frame Rate Buffer overflow [count:%lu tailIdx:%lu headIdx:%lu]",
                            (unsigned long)tracker->count, (unsigned long)tracker->oldestIndex,
                            (unsigned long)tracker->newestIndex);
        return ZEL_FALSE;
    }
    tracker->count++;
    return ZEL_TRUE;
}

// Drops entries more than a second older than the given time; one exactly a second old stays. With
// frames at 0.2 s and 0.9 s, a query at 1.5 s drops the first, aged 1.3 s, and keeps the second,
// aged 0.6 s, for a rate of 1.
static void ZelFrameRateTrackerCleanUp_(ZelFrameRateTracker* tracker, ZelTime time)
{
    if (tracker->count == 0)
        return;
    // If even the newest entry has expired, the rest are taken as expired too and the ring is
    // reset at once. This also means the loop below stops at the newest entry at the latest.
    if (time - tracker->ring[tracker->newestIndex].time > kSecond_)
    {
        memset(tracker->ring, 0, kRingBytes_);
        tracker->oldestIndex = 0;
        tracker->newestIndex = 0;
        tracker->count = 0;
        return;
    }
    while (time - tracker->ring[tracker->oldestIndex].time > kSecond_)
    {
        tracker->ring[tracker->oldestIndex] = ZelFrameRateTrackerEntry{0, 0};
        tracker->oldestIndex = (tracker->oldestIndex + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
        // The newest entry is still fresh at this point, so reaching 0 would mean that count and
        // indices disagree; the break keeps the count from wrapping below 0.
        if (--tracker->count == 0)
        {
            ZEL_FRAME_RATE_LOG_(1, "Invalid FrameRate Buffer count");
            break;
        }
    }
}

// Adds a frame unless its id is already in the ring. A repeat counts as success but keeps the
// first time, so a frame arriving in several packets is counted once. Expired entries aren't
// removed here and still take part in the duplicate check until a rate query or an overwrite
// removes them.
ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker* tracker, uint32_t frameId, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelBool result = ZEL_FALSE;
    if (tracker->ring != NULL)
    {
        result = ZEL_TRUE;
        ZelBool found = ZEL_FALSE;
        for (uint32_t i = 0, index = tracker->oldestIndex; i < tracker->count && !found;
             ++i, index = (index + 1) % ZEL_FRAME_RATE_TRACKER_SIZE)
            found = tracker->ring[index].frameId == frameId;
        if (found)
            ZEL_FRAME_RATE_LOG_(4, "FrameRate Buffer update: frame [%u] was found in the buffer, not added",
                                frameId);
        else if (!ZelFrameRateTrackerAdd_(tracker, frameId, time))
        {
            ZEL_FRAME_RATE_LOG_(1, "Frame insertion failed");
            result = ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&tracker->lock);
    return result;
}

// Uses the monotonic clock. Times passed explicitly to the same tracker must come from that clock
// as well, or the age comparisons lose their meaning.
ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker* tracker, uint32_t frameId)
{
    return ZelFrameRateTrackerUpdateWithTime(tracker, frameId, ZelTimeGetCurrentMonotonicTime());
}

// Not a pure read: expired entries are removed for good, so asking with a later time affects
// subsequent queries with an earlier one. Without a ring the rate is 0.
uint32_t ZelFrameRateTrackerGetRateWithTime(ZelFrameRateTracker* tracker, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    uint32_t rate = 0;
    if (tracker->ring != NULL)
    {
        ZelFrameRateTrackerCleanUp_(tracker, time);
        rate = tracker->count;
    }
    ZelMutexUnlock(&tracker->lock);
    return rate;
}

uint32_t ZelFrameRateTrackerGetRate(ZelFrameRateTracker* tracker)
{
    return ZelFrameRateTrackerGetRateWithTime(tracker, ZelTimeGetCurrentMonotonicTime());
}

// Releases the ring's memory but leaves the tracker and its lock usable. Until a ring is allocated
// again, updates return false and rates are 0.
void ZelFrameRateTrackerFree(ZelFrameRateTracker* tracker)
{
    ModuleLock_ module;
    ZelMutexLock(&tracker->lock);
    if (tracker->ring != NULL)
        ZelAllocatorDeallocate(tracker->allocator, tracker->ring, kRingBytes_);
    tracker->ring = NULL;
    tracker->oldestIndex = 0;
    tracker->newestIndex = 0;
    tracker->count = 0;
    ZelMutexUnlock(&tracker->lock);
}

// Gives a freed tracker a new, empty ring. False means either that memory ran out or that a ring
// was already there, which is then left untouched.
ZelBool ZelFrameRateTrackerAllocate(ZelFrameRateTracker* tracker)
{
    ModuleLock_ module;
    ZelMutexLock(&tracker->lock);
    ZelBool result = ZEL_FALSE;
    if (tracker->ring == NULL)
    {
        tracker->ring = AllocateRing_(tracker->allocator);
        result = tracker->ring != NULL;
    }
    ZelMutexUnlock(&tracker->lock);
    return result;
}

// Frames are kept for 2.5 seconds, in nanoseconds.
static const ZelTime kHistoryKeep_ = 2500000000LL;

// Builds pool, map and mutex in that order, since the map takes its nodes from the pool. A failure
// destructs what was built so far and returns NULL.
ZelFrameHistoryTracker* ZelFrameHistoryTrackerConstruct(ZelFrameHistoryTracker* tracker,
                                                        ZelAllocator* allocator)
{
    tracker->allocator = allocator;
    tracker->lastCleanUpTime = 0;
    tracker->oldestKeptTime = 0;
    // The block size is that of exactly one map node, so it must follow the map's key and value
    // types if those change.
    if (ZelPoolAllocatorConstruct(&tracker->pool, allocator, allocator,
                                  sizeof(ZelHashMapNode<uint32_t, ZelFrameHistoryValue>), 200) == NULL)
    {
        ZEL_FRAME_LOG_(1, "Pool Allocator construction failed for Frame Track buffer");
        return NULL;
    }
    if (ZelHashMapConstruct(&tracker->map, ZelHashMapHashUint, 0, allocator, &tracker->pool) == NULL)
    {
        ZEL_FRAME_LOG_(1, "Map construction failed for Frame Track buffer ");
        ZelPoolAllocatorDestruct(&tracker->pool);
        return NULL;
    }
    if (ZelMutexConstruct(&tracker->lock) == NULL)
    {
        ZEL_FRAME_LOG_(1, "Mutex construction failed for Frame Track buffer ");
        ZelHashMapDestruct(&tracker->map);
        ZelPoolAllocatorDestruct(&tracker->pool);
        return NULL;
    }
    return tracker;
}

// Starts from a fresh tracker with the same allocator and inserts the other's frames with their
// original times, so they expire as they would have there. Just the source is locked, as the new
// tracker isn't shared yet.
ZelFrameHistoryTracker* ZelFrameHistoryTrackerConstructCopy(ZelFrameHistoryTracker* tracker,
                                                            ZelFrameHistoryTracker* other)
{
    if (ZelFrameHistoryTrackerConstruct(tracker, other->allocator) == NULL)
        return NULL;
    ZelMutexLock(&other->lock);
    ZelBool copied = ZelFrameHistoryTrackerMapAssign(tracker, other);
    ZelMutexUnlock(&other->lock);
    if (!copied)
    {
        ZEL_FRAME_LOG_(1, "Map copy failed for Frame Track buffer ");
        ZelFrameHistoryTrackerDestruct(tracker);
        return NULL;
    }
    return tracker;
}

// Replaces the tracker by destructing and rebuilding it, mutex included, so no other thread may be
// using it. If the copy fails, NULL is returned and the tracker is left destructed: it must not be
// used or destructed again.
ZelFrameHistoryTracker* ZelFrameHistoryTrackerAssign(ZelFrameHistoryTracker* tracker,
                                                     ZelFrameHistoryTracker* other)
{
    // Without this check, self-assignment would destroy the source before copying it.
    if (tracker == other)
        return tracker;
    ZelFrameHistoryTrackerDestruct(tracker);
    return ZelFrameHistoryTrackerConstructCopy(tracker, other);
}

void ZelFrameHistoryTrackerDestruct(ZelFrameHistoryTracker* tracker)
{
    // The map goes before the pool because its nodes live in the pool's memory.
    ZelHashMapDestruct(&tracker->map);
    ZelPoolAllocatorDestruct(&tracker->pool);
    ZelMutexDestruct(&tracker->lock);
}

// Sweeps the whole map at most once a second, so lookups in between stay cheap. A frame can thus
// outlive the 2.5 seconds: stored at 1.0 s, it survives a sweep at 3.4 s and can still be found at
// 4.3 s, until the next sweep.
static void ZelFrameHistoryTrackerCleanUp_(ZelFrameHistoryTracker* tracker, ZelTime now)
{
    if (now - tracker->lastCleanUpTime < 1000000000LL)
        return;
    // Starts at the present and is lowered by each surviving frame, so an empty map leaves it at
    // now.
    tracker->oldestKeptTime = now;
    ZelHashMapNode<uint32_t, ZelFrameHistoryValue>* node = ZelHashMapBegin(&tracker->map);
    while (node != ZelHashMapEnd(&tracker->map))
    {
        const ZelFrameHistoryValue* value = &node->element.value;
        if (now - value->time > kHistoryKeep_)
        {
            ZEL_FRAME_LOG_(4, "Removing outdated frame %lu:%lu from Frame tracker", (unsigned long)value->key,
                           (unsigned long)value->frameNumber);
            // Erasing yields the node to go on with, as the erased node's own link must not be
            // read any more. The log line comes first because it reads from that node.
            node = ZelHashMapErase(&tracker->map, node);
            continue;
        }
        if (value->time < tracker->oldestKeptTime)
            tracker->oldestKeptTime = value->time;
        node = node->next;
    }
    tracker->lastCleanUpTime = now;
}

// Several frames can share a key, so the key's whole range is searched for the frame number. The
// caller holds the lock, and the pointer returned refers to a map element, so it must be used or
// copied before unlocking.
static const ZelFrameHistoryValue* ZelFrameHistoryTrackerFind_(ZelFrameHistoryTracker* tracker, uint32_t key,
                                                               uint32_t frameNumber, ZelTime now)
{
    ZelFrameHistoryTrackerCleanUp_(tracker, now);
    auto range = ZelHashMapEqualRange(&tracker->map, &key);
    for (auto* node = range.first; node != range.second; node = node->next)
        if (node->element.value.frameNumber == frameNumber)
            return &node->element.value;
    return NULL;
}

// On a hit, copies the stored block to the caller's buffer, which must hold
// ZEL_FRAME_HISTORY_DATA_SIZE bytes; on a miss the buffer is left alone. The lookup may also sweep
// out old frames, so it changes the tracker.
ZelBool ZelFrameHistoryTrackerHasFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                       void* data, ZelTime now)
{
    ZelMutexLock(&tracker->lock);
    const ZelFrameHistoryValue* value = ZelFrameHistoryTrackerFind_(tracker, key, frameNumber, now);
    if (value != NULL)
    {
        memcpy(data, value->data, ZEL_FRAME_HISTORY_DATA_SIZE);
        ZEL_FRAME_LOG_(4, "frame %lu:%lu found if the Frame history tracker", (unsigned long)key,
                       (unsigned long)frameNumber);
    }
    else
        ZEL_FRAME_LOG_(4, "frame %lu:%lu NOT found if the Frame history tracker", (unsigned long)key,
                       (unsigned long)frameNumber);
    ZelMutexUnlock(&tracker->lock);
    return value != NULL;
}

// A frame already present counts as success, but its first data and time stay, so adding it again
// doesn't extend its life. The caller holds the lock, which makes lookup and insertion one step.
static ZelBool ZelFrameHistoryTrackerAdd_(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                          const void* data, ZelTime now)
{
    if (ZelFrameHistoryTrackerFind_(tracker, key, frameNumber, now) != NULL)
    {
        ZEL_FRAME_LOG_(4, "frame %lu:%lu already in Frame tracker, not added", (unsigned long)key,
                       (unsigned long)frameNumber);
        return ZEL_TRUE;
    }
    ZelHashMapEntry<uint32_t, ZelFrameHistoryValue> entry;
    entry.key = key;
    // The key is repeated inside the value so that code handed just the value, such as the sweep's
    // log line, can still name the frame.
    entry.value.key = key;
    entry.value.time = now;
    entry.value.frameNumber = frameNumber;
    memcpy(entry.value.data, data, ZEL_FRAME_HISTORY_DATA_SIZE);
    if (ZelHashMapInsertMulti(&tracker->map, &entry) == NULL)
    {
        ZEL_FRAME_LOG_(1, "Media Frame Track buffer entry insertion failed");
        return ZEL_FALSE;
    }
    ZEL_FRAME_LOG_(4, "frame %lu:%lu added to Frame tracker", (unsigned long)key, (unsigned long)frameNumber);
    return ZEL_TRUE;
}

ZelBool ZelFrameHistoryTrackerAddFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                       const void* data, ZelTime now)
{
    ZelMutexLock(&tracker->lock);
    ZelBool added = ZelFrameHistoryTrackerAdd_(tracker, key, frameNumber, data, now);
    ZelMutexUnlock(&tracker->lock);
    if (!added)
        ZEL_FRAME_LOG_(1, "Failed to add frame to Frame Track buffer");
    return added;
}

// Like the lookup above, but copies the complete value, including the time it was stored. The copy
// is made under the lock, so it stays valid after later sweeps.
ZelBool ZelFrameHistoryTrackerFindFrame(ZelFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                        ZelFrameHistoryValue* value, ZelTime now)
{
    ZelMutexLock(&tracker->lock);
    const ZelFrameHistoryValue* found = ZelFrameHistoryTrackerFind_(tracker, key, frameNumber, now);
    if (found != NULL)
        *value = *found;
    ZelMutexUnlock(&tracker->lock);
    return found != NULL;
}

// Takes no lock itself; the caller must keep both maps from changing, as the copy constructor does
// for the source. A target that already has frames is refused, so two histories aren't merged. If
// an insertion fails, the frames copied so far remain in the target, and the caller has to discard
// them.
ZelBool ZelFrameHistoryTrackerMapAssign(ZelFrameHistoryTracker* tracker, const ZelFrameHistoryTracker* other)
{
    if (!ZelHashMapEmpty(&tracker->map))
    {
        ZEL_FRAME_LOG_(1, "Frame Track map is not empty");
        return ZEL_FALSE;
    }
    for (auto* node = ZelHashMapBegin(&other->map); node != ZelHashMapEnd(&other->map); node = node->next)
        if (ZelHashMapInsertMulti(&tracker->map, &node->element) == NULL)
        {
            ZEL_FRAME_LOG_(1, "Media Frame Track buffer entry insertion failed");
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}
