#include "Zel/Rtp/ZelRateTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <string.h>

static ZelLogCategoryCache gRateTrackerCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRateTracker", "Rate tracker and calculator"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelBandwidthManager", "Bandwidth Manager"),
};

int ZelRateTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRateTrackerCategories_[0]);
}

int ZelBandwidthManagerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRateTrackerCategories_[1]);
}

ZelBool ZelRateTrackerInitialize(void)
{
    for (ZelLogCategoryCache& category : gRateTrackerCategories_)
        if (ZelLogCategoryCacheGet(&category) < 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelRateTrackerUninitialize(void)
{
    for (ZelLogCategoryCache& category : gRateTrackerCategories_)
        category.number.store(-1);
}

#define ZEL_RATE_LOG_(level, ...)                                                                            \
    ZelLogPrintf((level), ZelRateTrackerGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static uint32_t ZelRateTrackerNextIndex_(uint32_t index)
{
    return index + 1 == ZEL_RATE_TRACKER_SLOTS ? 0 : index + 1;
}

static void ZelRateTrackerClear_(ZelRateTracker* tracker)
{
    tracker->currentIndex = 0;
    tracker->oldestIndex = 0;
    tracker->totalAmount = 0;
    tracker->totalSamples = 0;
    tracker->liveSlots.store(0, std::memory_order_relaxed);
    if (tracker->history != NULL)
        memset(tracker->history, 0, sizeof(ZelRateTrackerSlot) * ZEL_RATE_TRACKER_SLOTS);
}

static ZelTime SlotWidth_(const ZelRateTracker* tracker)
{
    return tracker->window / ZEL_RATE_TRACKER_SLOTS;
}

static void ZelRateTrackerFreeInternal_(ZelRateTracker* tracker)
{
    ZelMutexAssertHeld(&tracker->dataLock);
    if (tracker->history != NULL)
        ZelAllocatorDeallocate(tracker->allocator, tracker->history,
                               sizeof(ZelRateTrackerSlot) * ZEL_RATE_TRACKER_SLOTS);
    tracker->history = NULL;
    ZelRateTrackerClear_(tracker);
}

static ZelBool ZelRateTrackerAllocateInternal_(ZelRateTracker* tracker)
{
    ZelMutexAssertHeld(&tracker->dataLock);
    if (tracker->history != NULL)
    {
        ZelMutexUnlock(&tracker->dataLock);
        ZEL_RATE_LOG_(2, "Double memory allocation attempt");
        ZelMutexLock(&tracker->dataLock);
        return ZEL_FALSE;
    }
    tracker->history = (ZelRateTrackerSlot*)ZelAllocatorAllocate(
        tracker->allocator, sizeof(ZelRateTrackerSlot) * ZEL_RATE_TRACKER_SLOTS);
    if (tracker->history == NULL)
        return ZEL_FALSE;
    ZelRateTrackerClear_(tracker);
    return ZEL_TRUE;
}

static ZelBool DoConstructInternal_(ZelRateTracker* tracker)
{
    ZelMutexAssertHeld(&tracker->constructionLock);
    if (tracker->constructed.load())
    {
        ZEL_RATE_LOG_(2, "Double construction for Rate Tracker");
        return ZEL_FALSE;
    }
    if (tracker->destructing.load())
    {
        ZEL_RATE_LOG_(2, "Rate Tracker internal construction failed: the object is being destructed");
        return ZEL_FALSE;
    }
    if (ZelMutexConstruct(&tracker->dataLock) == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&tracker->dataLock);
    ZelBool allocated = ZelRateTrackerAllocateInternal_(tracker);
    ZelMutexUnlock(&tracker->dataLock);
    if (!allocated)
    {
        ZelMutexDestruct(&tracker->dataLock);
        return ZEL_FALSE;
    }
    tracker->constructed.store(true);
    return ZEL_TRUE;
}

ZelRateTracker* ZelRateTrackerConstruct(ZelRateTracker* tracker, ZelTime window, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&tracker->constructionLock) == NULL)
        return NULL;
    tracker->history = NULL;
    tracker->constructed.store(false);
    tracker->destructing.store(false);
    tracker->currentIndex = 0;
    tracker->oldestIndex = 0;
    tracker->totalAmount = 0;
    tracker->totalSamples = 0;
    tracker->liveSlots.store(0);
    tracker->window = window;
    tracker->allocator = allocator;
    return tracker;
}

ZelRateTracker* ZelRateTrackerConstructCopy(ZelRateTracker* tracker, ZelRateTracker* other)
{
    if (ZelRateTrackerConstruct(tracker, other->window, other->allocator) == NULL)
        return NULL;
    if (!other->constructed.load())
        return tracker;
    /* The other's construction lock keeps it from being destructed while we copy. */
    ZelMutexLock(&other->constructionLock);
    ZelBool hasHistory = ZEL_FALSE;
    if (other->constructed.load())
    {
        ZelMutexLock(&other->dataLock);
        hasHistory = other->history != NULL;
        ZelMutexUnlock(&other->dataLock);
    }
    if (hasHistory)
    {
        ZelMutexLock(&tracker->constructionLock);
        ZelBool built = DoConstructInternal_(tracker);
        ZelMutexUnlock(&tracker->constructionLock);
        if (!built)
        {
            ZelMutexUnlock(&other->constructionLock);
            ZelMutexDestruct(&tracker->constructionLock);
            return NULL;
        }
        ZelMutexLock(&other->dataLock);
        if (other->history != NULL)
        {
            memcpy(tracker->history, other->history, sizeof(ZelRateTrackerSlot) * ZEL_RATE_TRACKER_SLOTS);
            tracker->currentIndex = other->currentIndex;
            tracker->oldestIndex = other->oldestIndex;
            tracker->totalAmount = other->totalAmount;
            tracker->totalSamples = other->totalSamples;
            tracker->liveSlots.store(other->liveSlots.load());
        }
        ZelMutexUnlock(&other->dataLock);
    }
    ZelMutexUnlock(&other->constructionLock);
    return tracker;
}

void ZelRateTrackerDestruct(ZelRateTracker* tracker)
{
    ZelMutexLock(&tracker->constructionLock);
    tracker->destructing.store(true);
    if (tracker->constructed.load())
    {
        ZelMutexLock(&tracker->dataLock);
        ZelRateTrackerFreeInternal_(tracker);
        tracker->constructed.store(false);
        ZelMutexUnlock(&tracker->dataLock);
        ZelMutexDestruct(&tracker->dataLock);
    }
    ZelMutexUnlock(&tracker->constructionLock);
    ZelMutexDestruct(&tracker->constructionLock);
}

static void ZelRateTrackerExpire_(ZelRateTracker* tracker, ZelTime time)
{
    ZelMutexAssertHeld(&tracker->dataLock);
    if (tracker->liveSlots.load(std::memory_order_relaxed) == 0 || tracker->history == NULL)
        return;
    ZelRateTrackerSlot* current = &tracker->history[tracker->currentIndex];
    ZelTime t = time > current->lastTime ? time : current->lastTime;
    if (t - current->lastTime > tracker->window)
    {
        ZelRateTrackerClear_(tracker);
        return;
    }
    for (;;)
    {
        ZelRateTrackerSlot* oldest = &tracker->history[tracker->oldestIndex];
        if (ZelTimeSubtractClamped(t, oldest->firstTime) <= tracker->window)
            return;
        tracker->totalAmount -= oldest->amountSum;
        tracker->totalSamples -= oldest->sampleCount;
        memset(oldest, 0, sizeof(*oldest));
        if (tracker->liveSlots.fetch_sub(1, std::memory_order_relaxed) == 1)
            return;
        tracker->oldestIndex = ZelRateTrackerNextIndex_(tracker->oldestIndex);
    }
}

static uint32_t ZelRateTrackerCalculate_(ZelRateTracker* tracker, ZelTime time)
{
    ZelRateTrackerExpire_(tracker, time);
    if (tracker->liveSlots.load(std::memory_order_relaxed) == 0 || tracker->window <= 0)
        return 0;
    return (uint32_t)((uint64_t)tracker->totalAmount * 1000000000ull / (uint64_t)tracker->window);
}

static ZelTime ZelRateTrackerGetSpan_(const ZelRateTracker* tracker)
{
    return tracker->history[tracker->currentIndex].lastTime -
           tracker->history[tracker->oldestIndex].firstTime;
}

static void LogBackwards_(ZelTime back, ZelTime width)
{
    if (back <= width)
        return;
    int32_t ms = (int32_t)(back / 1000000);
    ZEL_RATE_LOG_(3, "Time has gone backwards by %d.%03d ms", ms,
                  (int32_t)((back - (ZelTime)ms * 1000000) / 1000));
}

static uint32_t DoUpdate_(ZelRateTracker* tracker, uint32_t amount, ZelTime time, ZelBool wantRate)
{
    if (!tracker->constructed.load())
    {
        if (tracker->destructing.load())
            return 0;
        /* Checked again under the lock: two first updates at once both count. */
        ZelMutexLock(&tracker->constructionLock);
        ZelBool built = tracker->constructed.load() || DoConstructInternal_(tracker);
        ZelMutexUnlock(&tracker->constructionLock);
        if (!built)
            return 0;
    }
    ZelMutexLock(&tracker->dataLock);
    if (!tracker->constructed.load())
    {
        ZelMutexUnlock(&tracker->dataLock);
        return 0;
    }
    if (tracker->history == NULL)
    {
        ZelMutexUnlock(&tracker->dataLock);
        ZEL_RATE_LOG_(2, "Failed to update Rate Tracker: buffer is not allocated");
        return 0;
    }
    ZelTime width = SlotWidth_(tracker);
    ZelRateTrackerSlot* current = &tracker->history[tracker->currentIndex];
    /* Logged after the lock is released: the log takes locks of its own. */
    ZelTime back = tracker->liveSlots.load(std::memory_order_relaxed) > 0 ? current->lastTime - time : 0;
    uint32_t rate = 0;
    if (amount == 0)
    {
        rate = wantRate ? ZelRateTrackerCalculate_(tracker, time) : 0;
        ZelMutexUnlock(&tracker->dataLock);
        LogBackwards_(back, width);
        return rate;
    }
    if (tracker->liveSlots.load(std::memory_order_relaxed) > 0 &&
        ZelTimeSubtractClamped(time, current->firstTime) > width)
    {
        tracker->currentIndex = ZelRateTrackerNextIndex_(tracker->currentIndex);
        if (tracker->currentIndex == tracker->oldestIndex)
        {
            ZelRateTrackerSlot* oldest = &tracker->history[tracker->oldestIndex];
            tracker->liveSlots.fetch_sub(1, std::memory_order_relaxed);
            tracker->totalAmount -= oldest->amountSum;
            tracker->totalSamples -= oldest->sampleCount;
            tracker->oldestIndex = ZelRateTrackerNextIndex_(tracker->oldestIndex);
            memset(oldest, 0, sizeof(*oldest));
        }
        current = &tracker->history[tracker->currentIndex];
    }
    current->lastTime = time;
    if (current->sampleCount == 0)
    {
        current->firstTime = time;
        tracker->liveSlots.fetch_add(1, std::memory_order_relaxed);
    }
    current->sampleCount++;
    current->amountSum += amount;
    if (amount > current->largestAmount)
        current->largestAmount = amount;
    if (current->smallestAmount == 0 || amount < current->smallestAmount)
        current->smallestAmount = amount;
    tracker->totalSamples++;
    tracker->totalAmount += amount;
    rate = wantRate ? ZelRateTrackerCalculate_(tracker, time) : 0;
    ZelMutexUnlock(&tracker->dataLock);
    LogBackwards_(back, width);
    return rate;
}

uint32_t ZelRateTrackerUpdate(ZelRateTracker* tracker, uint32_t amount)
{
    return DoUpdate_(tracker, amount, ZelTimeGetCurrentMonotonicTime(), ZEL_FALSE);
}

uint32_t ZelRateTrackerUpdateWithTime(ZelRateTracker* tracker, uint32_t amount, ZelTime time)
{
    return DoUpdate_(tracker, amount, time, ZEL_FALSE);
}

uint32_t ZelRateTrackerUpdateWithTimeAndGetRate(ZelRateTracker* tracker, uint32_t amount, ZelTime time)
{
    return DoUpdate_(tracker, amount, time, ZEL_TRUE);
}

enum Query_
{
    QUERY_RATE_,
    QUERY_SPAN_RATE_,
    QUERY_AVERAGE_,
    QUERY_MAX_,
    QUERY_MIN_,
};

static uint32_t Query_(ZelRateTracker* tracker, ZelTime time, Query_ query)
{
    if (!tracker->constructed.load() || tracker->liveSlots.load(std::memory_order_relaxed) == 0)
        return 0;
    ZelMutexLock(&tracker->dataLock);
    uint32_t result = 0;
    if (tracker->constructed.load())
    {
        if (query == QUERY_RATE_)
            result = ZelRateTrackerCalculate_(tracker, time);
        else
        {
            ZelRateTrackerExpire_(tracker, time);
            uint32_t live = tracker->liveSlots.load(std::memory_order_relaxed);
            if (query == QUERY_SPAN_RATE_)
            {
                ZelTime span = live > 0 ? ZelRateTrackerGetSpan_(tracker) : 0;
                result = span > 0
                             ? (uint32_t)((uint64_t)tracker->totalAmount * 1000000000ull / (uint64_t)span)
                             : 0;
            }
            else if (query == QUERY_AVERAGE_)
                result = tracker->totalSamples > 0 ? tracker->totalAmount / tracker->totalSamples : 0;
            else
            {
                result = query == QUERY_MAX_ ? 0 : 0xFFFFFFFFu;
                for (uint32_t i = tracker->oldestIndex; live > 0 && i != tracker->currentIndex;
                     i = ZelRateTrackerNextIndex_(i))
                {
                    const ZelRateTrackerSlot* slot = &tracker->history[i];
                    if (query == QUERY_MAX_ ? slot->largestAmount > result : slot->smallestAmount < result)
                        result = query == QUERY_MAX_ ? slot->largestAmount : slot->smallestAmount;
                }
            }
        }
    }
    ZelMutexUnlock(&tracker->dataLock);
    return result;
}

uint32_t ZelRateTrackerGetRate(ZelRateTracker* tracker)
{
    return Query_(tracker, ZelTimeGetCurrentMonotonicTime(), QUERY_RATE_);
}

uint32_t ZelRateTrackerGetRateWithTime(ZelRateTracker* tracker, ZelTime time)
{
    return Query_(tracker, time, QUERY_RATE_);
}

uint32_t ZelRateTrackerGetSpanRate(ZelRateTracker* tracker)
{
    return Query_(tracker, ZelTimeGetCurrentMonotonicTime(), QUERY_SPAN_RATE_);
}

uint32_t ZelRateTrackerGetAverageSampleWithTime(ZelRateTracker* tracker, ZelTime time)
{
    return Query_(tracker, time, QUERY_AVERAGE_);
}

uint32_t ZelRateTrackerGetMaxSampleWithTime(ZelRateTracker* tracker, ZelTime time)
{
    return Query_(tracker, time, QUERY_MAX_);
}

uint32_t ZelRateTrackerGetMinSampleWithTime(ZelRateTracker* tracker, ZelTime time)
{
    return Query_(tracker, time, QUERY_MIN_);
}

ZelTime ZelRateTrackerGetWindow(const ZelRateTracker* tracker)
{
    return tracker->window;
}

uint32_t ZelRateTrackerGetTotal(const ZelRateTracker* tracker)
{
    return tracker->totalAmount;
}

void ZelRateTrackerReset(ZelRateTracker* tracker)
{
    if (!tracker->constructed.load() || tracker->liveSlots.load(std::memory_order_relaxed) == 0)
        return;
    ZelMutexLock(&tracker->dataLock);
    ZelRateTrackerClear_(tracker);
    ZelMutexUnlock(&tracker->dataLock);
}

void ZelRateTrackerFree(ZelRateTracker* tracker, ZelBool locksHeld)
{
    if (locksHeld)
        ZelMutexAssertHeld(&tracker->constructionLock);
    if (!locksHeld)
        ZelMutexLock(&tracker->constructionLock);
    if (tracker->constructed.load())
    {
        if (!locksHeld)
            ZelMutexLock(&tracker->dataLock);
        ZelRateTrackerFreeInternal_(tracker);
        if (!locksHeld)
            ZelMutexUnlock(&tracker->dataLock);
    }
    if (!locksHeld)
        ZelMutexUnlock(&tracker->constructionLock);
}

ZelBool ZelRateTrackerAllocate(ZelRateTracker* tracker)
{
    ZelBool result = ZEL_FALSE;
    ZelMutexLock(&tracker->constructionLock);
    if (tracker->constructed.load())
    {
        ZelMutexLock(&tracker->dataLock);
        result = ZelRateTrackerAllocateInternal_(tracker);
        ZelMutexUnlock(&tracker->dataLock);
    }
    ZelMutexUnlock(&tracker->constructionLock);
    return result;
}
