/*
 * Fires timer callbacks at monotonic deadlines, spreading the timers over execution units that
 * each own a lock, a condition and a heap of blocks with the earliest expiry on top. Starting a
 * timer queues a block in its unit and may call the wake callback so that the driving thread looks
 * again. That thread calls ZelTimerManagerExecute, which runs the due callbacks and returns the
 * time of the next expiry. Callbacks run with the unit unlocked, so a firing block belongs to the
 * unit until they return, and other threads that reset, stop or destroy the timer wait on the
 * condition for that.
 */
#include "Zel/Os/ZelTimer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <atomic>

// Stays -1 until ZelTimerInitialize stores a registered category; atomic because threads driving
// different units log through it without a common lock.
static std::atomic<int> gZelTimerCategory_{-1};

// In nanoseconds, so 50 ms. A callback that takes longer is logged as a warning, one that takes
// exactly this long only at debug level.
#define ZEL_TIMER_SLOW_CALLBACK_ 50000000

#define ZEL_TIMER_LOG_(level, function, ...) \
    ZelLogPrintf(level, gZelTimerCategory_, "ZelTimer", __LINE__, function, __VA_ARGS__)

// The pair splits a nanosecond time for a "%lld.%09ld" format: 1500000000 gives 1 and 500000000,
// printed as 1.500000000.
#define ZEL_TIMER_SEC_(t) (long long)((t) / 1000000000)
#define ZEL_TIMER_NSEC_(t) (long)((t) % 1000000000)

ZelBool ZelTimerInitialize(void)
{
    gZelTimerCategory_ = ZelLogRegisterCategory("ZelTimer", "Timer management");
    return gZelTimerCategory_ != -1;
}

// Strict comparison on expiry alone, so two blocks with the same expiry have no promised firing
// order.
static bool ZelTimerBlockPtrLess_(ZelTimerBlock* const* a, ZelTimerBlock* const* b)
{
    return (*a)->expiry < (*b)->expiry;
}

// Exchanges the two slots and then the stored indices, so that heapIndex keeps naming the slot a
// block sits in. With X in slot 0 and Y in slot 2, Y ends in slot 0 with index 0 and X in slot 2
// with index 2. Erasing a block on stop or restart relies on this; a stale index would remove some
// other timer's block.
static void ZelTimerBlockPtrSwap_(ZelTimerBlock** a, ZelTimerBlock** b)
{
    ZelTimerBlock* t = *a;
    *a = *b;
    *b = t;
    uint32_t i = (*a)->heapIndex;
    (*a)->heapIndex = (*b)->heapIndex;
    (*b)->heapIndex = i;
}

bool ZelHeapTraits<ZelTimerBlock*>::Less(ZelTimerBlock* const* a, ZelTimerBlock* const* b)
{
    return ZelTimerBlockPtrLess_(a, b);
}

void ZelHeapTraits<ZelTimerBlock*>::Swap(ZelTimerBlock** a, ZelTimerBlock** b)
{
    ZelTimerBlockPtrSwap_(a, b);
}

// Prints a block as expiry[index], for example 5000[2].
void ZelHeapTraits<ZelTimerBlock*>::Dump(ZelTimerBlock* const* a)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, gZelTimerCategory_, "ZelTimer", __LINE__, "ZelTimerBlockPtrDump", "%lld[%zu]",
                 (long long)(*a)->expiry, (size_t)(*a)->heapIndex);
}

// Tells whether the caller is the thread that last entered ZelTimerManagerExecute for this unit.
// The id is not cleared when that call returns, so code that needs to know whether a pass is still
// running must also look at executing or at a firing block.
static ZelBool ZelTimerIsDriverThread_(ZelTimerExecutionUnit* unit)
{
    return ZelThreadIdIsCurrent(&unit->executingThread);
}

// On failure it undoes the parts already built, so the caller must not destruct a unit for which
// this returned false.
static ZelBool ZelTimerExecutionUnitConstruct_(ZelTimerExecutionUnit* unit, ZelTimerManager* manager, uint32_t index,
                                               size_t reserve, ZelAllocator* allocator)
{
    unit->manager = manager;
    unit->index = index;
    unit->wakeData = NULL;
    unit->wakeCallback = NULL;
    unit->executingThread = 0;
    unit->requestedWake = ZEL_TIME_INFINITE;
    unit->executing = ZEL_FALSE;
    if (!ZelMutexConstruct(&unit->lock))
        return ZEL_FALSE;
    if (!ZelConditionConstruct(&unit->condition, &unit->lock))
    {
        ZelMutexDestruct(&unit->lock);
        return ZEL_FALSE;
    }
    if (!ZelHeapConstruct(&unit->heap, reserve, allocator))
    {
        ZelConditionDestruct(&unit->condition);
        ZelMutexDestruct(&unit->lock);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void ZelTimerExecutionUnitDestruct_(ZelTimerExecutionUnit* unit)
{
    // The condition was built on the lock, so it goes before the lock does.
    ZelConditionDestruct(&unit->condition);
    ZelHeapDestruct(&unit->heap);
    ZelMutexDestruct(&unit->lock);
}

// Each unit keeps a pointer to the manager, so the manager must stay at its address from here on.
// Returns NULL with everything released again if any step fails.
ZelTimerManager* ZelTimerManagerConstruct(ZelTimerManager* manager, uint32_t expectedTimers, uint32_t unitCount,
                                          ZelAllocator* allocator)
{
    // ZelTimerManagerNextUnit_ takes a remainder by unitCount, so zero units cannot be allowed.
    if (unitCount == 0)
        return NULL;
    if (!ZelMutexConstruct(&manager->lock))
        return NULL;
    manager->units = static_cast<ZelTimerExecutionUnit*>(
        ZelAllocatorAllocate(allocator, unitCount * sizeof(ZelTimerExecutionUnit)));
    if (!manager->units)
    {
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    // Rounds up so the units together have room for all expected timers: 10 timers on 4 units give
    // (10 + 3) / 4 = 3 each.
    size_t reserve = ((size_t)expectedTimers + unitCount - 1) / unitCount;
    for (uint32_t i = 0; i < unitCount; ++i)
    {
        if (!ZelTimerExecutionUnitConstruct_(&manager->units[i], manager, i, reserve, allocator))
        {
            // Unit i has cleaned up after itself, so only the ones before it are destructed: a
            // failure at 2 destructs 1, then 0.
            while (i-- > 0)
                ZelTimerExecutionUnitDestruct_(&manager->units[i]);
            ZelAllocatorDeallocate(allocator, manager->units, unitCount * sizeof(ZelTimerExecutionUnit));
            ZelMutexDestruct(&manager->lock);
            return NULL;
        }
    }
    manager->unitCount = unitCount;
    manager->allocator = allocator;
    manager->nextUnit = 0;
    return manager;
}

// Timers hold a pointer into the units array and lock their unit when destroyed, so they must be
// destructed before the manager.
void ZelTimerManagerDestruct(ZelTimerManager* manager)
{
    for (uint32_t i = 0; i < manager->unitCount; ++i)
        ZelTimerExecutionUnitDestruct_(&manager->units[i]);
    ZelAllocatorDeallocate(manager->allocator, manager->units, manager->unitCount * sizeof(ZelTimerExecutionUnit));
    manager->units = NULL;
    manager->unitCount = 0;
    ZelMutexDestruct(&manager->lock);
}

// Takes no lock although timerReset reads both fields under the unit's lock, so set the callback
// before timers are started on the unit. unitIndex must be below unitCount.
void ZelTimerManagerSetWakeCallback(ZelTimerManager* manager, uint32_t unitIndex, ZelTimerManagerWakeCallback callback,
                                    void* data)
{
    ZelTimerExecutionUnit* unit = &manager->units[unitIndex];
    unit->wakeCallback = callback;
    unit->wakeData = data;
}

ZelAllocator* ZelTimerManagerGetAllocator(ZelTimerManager* manager)
{
    return manager->allocator;
}

// Counts queued blocks only. A timer whose callback is running has already left the heap and is
// not included unless it was restarted.
size_t ZelTimerManagerGetTimerCount(ZelTimerManager* manager, uint32_t unitIndex)
{
    ZelTimerExecutionUnit* unit = &manager->units[unitIndex];
    ZelMutexLock(&unit->lock);
    size_t count = ZelHeapSize(&unit->heap);
    ZelMutexUnlock(&unit->lock);
    return count;
}

// Hands out units in turn, so with 3 units the timers get 0, 1, 2, 0 and so on. The manager's lock
// guards this counter; the heaps have their units' own locks.
ZelTimerExecutionUnit* ZelTimerManagerNextUnit_(ZelTimerManager* manager)
{
    ZelMutexLock(&manager->lock);
    ZelTimerExecutionUnit* unit = &manager->units[manager->nextUnit];
    manager->nextUnit = (manager->nextUnit + 1) % manager->unitCount;
    ZelMutexUnlock(&manager->lock);
    return unit;
}

static void ZelTimerBlockFree_(ZelTimerManager* manager, ZelTimerBlock* block)
{
    ZelAllocatorDeallocate(manager->allocator, block, sizeof(ZelTimerBlock));
}

// Runs every block due at entry and returns the next expiry, or ZEL_TIME_INFINITE when the heap
// runs empty. The driver should call again at that time or when the wake callback asks for it.
ZelTime ZelTimerManagerExecute(ZelTimerManager* manager, uint32_t unitIndex)
{
    ZelTimerExecutionUnit* unit = &manager->units[unitIndex];
    ZelMutexLock(&unit->lock);
    unit->executing = ZEL_TRUE;
    unit->executingThread = ZelThreadGetCurrentId();
    // Read once for the whole pass. A callback that restarts its timer with a positive delay gets
    // an expiry after this value, so the loop ends instead of firing it over and over; the
    // returned time may therefore already have passed.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();

    if (unit->requestedWake != ZEL_TIME_INFINITE)
    {
        ZelTime requested = unit->requestedWake;
        // A timer started since the last pass may have asked for an earlier wake. If 500 was
        // requested and a block for 300 was then added, lateness is measured from 300.
        if (!ZelHeapEmpty(&unit->heap) && (*ZelHeapAt(&unit->heap, 0))->expiry < requested)
            requested = (*ZelHeapAt(&unit->heap, 0))->expiry;
        ZelTime late = now - requested;
        ZelTime diff = late < 0 ? -late : late;
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerManagerExecute",
                       late >= 0 ? "Timer manager was woken %lld.%03ld ms later than requested (requested "
                                   "%lld.%09ld, woken at %lld.%09ld)"
                                 : "Timer manager was woken %lld.%03ld ms earlier than requested (requested "
                                   "%lld.%09ld, woken at %lld.%09ld)",
                       (long long)(diff / 1000000), (long)(diff % 1000000 / 1000), ZEL_TIMER_SEC_(requested),
                       ZEL_TIMER_NSEC_(requested), ZEL_TIMER_SEC_(now), ZEL_TIMER_NSEC_(now));
    }

    while (!ZelHeapEmpty(&unit->heap))
    {
        ZelTimerBlock* block = *ZelHeapAt(&unit->heap, 0);
        if (block->expiry > now)
        {
            ZelTime next = block->expiry; /* the block is not ours once unlocked */
            // Recorded in the same locked stretch that clears executing, so a concurrent start
            // sees either a running pass or the wake time that pass settled on.
            unit->requestedWake = next;
            unit->executing = ZEL_FALSE;
            ZelMutexUnlock(&unit->lock);
            return next;
        }
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerManagerExecute",
                       "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld", (void*)block,
                       ZEL_TIMER_SEC_(block->expiry), ZEL_TIMER_NSEC_(block->expiry), ZEL_TIMER_SEC_(now),
                       ZEL_TIMER_NSEC_(now));
        block->state = ZEL_TIMER_BLOCK_FIRING;
        ZelHeapPop(&unit->heap);
        ZelTimer* timer = block->timer;
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerManagerExecute", "Timer block popped: ptb=%p, ptb->timer=%p",
                       (void*)block, (void*)timer);
        if (!timer)
        {
            ZelTimerBlockFree_(manager, block);
            continue;
        }
        // Copied while locked, because the callback may change or destroy the timer before the log
        // line after it needs these values.
        ZelTimerCallback callback = timer->callback;
        void* data = timer->data;
        // Keeps the running block reachable even if the callback restarts the timer and
        // timer->block moves to a new block; ZelTimerDestruct waits on this field.
        timer->firingBlock = block;
        ZelMutexUnlock(&unit->lock);

        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerManagerExecute",
                       "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p", (void*)block,
                       (void*)timer, (void*)callback, data);
        ZelTime started = ZelTimeGetCurrentMonotonicTime();
        if (callback)
            callback(timer, data);
        ZelTime took = ZelTimeGetCurrentMonotonicTime() - started;
        /* The callback may have destroyed the timer: only the pointer value is logged. */
        ZEL_TIMER_LOG_(took > ZEL_TIMER_SLOW_CALLBACK_ ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG,
                       "ZelTimerManagerExecute",
                       "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p",
                       (long long)(took / 1000000), (long)(took % 1000000), (void*)block, (void*)timer,
                       (void*)callback, data);

        ZelMutexLock(&unit->lock);
        // A cleared block->timer means the callback destroyed the timer, whose memory must not be
        // touched any more. Otherwise timer->block still equals this block unless the callback
        // restarted or stopped a restarted timer, and only in the equal case is the timer marked
        // stopped.
        if (block->timer)
        {
            timer->firingBlock = NULL;
            if (timer->block == block)
            {
                timer->state = ZEL_TIMER_STATE_STOPPED;
                timer->block = NULL;
                block->timer = NULL;
            }
        }
        // Waiters cannot proceed until the lock is released, and they reread timer->block rather
        // than keep a block pointer, so the block can be freed right after this.
        ZelConditionNotifyAll(&unit->condition);
        ZelTimerBlockFree_(manager, block);
    }

    unit->requestedWake = ZEL_TIME_INFINITE;
    unit->executing = ZEL_FALSE;
    ZelMutexUnlock(&unit->lock);
    return ZEL_TIME_INFINITE;
}

// Binds the timer to one unit until it is destructed. Blocks are allocated by the start calls, not
// here.
ZelTimer* ZelTimerConstruct(ZelTimer* timer, ZelTimerCallback callback, void* data, ZelTimerManager* manager)
{
    timer->callback = callback;
    timer->data = data;
    timer->unit = ZelTimerManagerNextUnit_(manager);
    timer->stopCount = 0;
    timer->state = ZEL_TIMER_STATE_CONSTRUCTED;
    timer->block = NULL;
    timer->firingBlock = NULL;
    return timer;
}

/* Called with the unit locked. */
static ZelBool AllocateTimerBlock(ZelTimer* timer, ZelTime time, ZelBool relative)
{
    ZelMutexAssertHeld(&timer->unit->lock);
    ZelTimerExecutionUnit* unit = timer->unit;
    if (timer->stopCount != 0)
        return ZEL_FALSE;
    ZelTimerBlock* block =
        static_cast<ZelTimerBlock*>(ZelAllocatorAllocate(unit->manager->allocator, sizeof(ZelTimerBlock)));
    if (!block)
        return ZEL_FALSE;
    // The block will enter at the end of the heap, so its index is the present size; swaps during
    // the push correct it from there.
    block->heapIndex = (uint32_t)ZelHeapSize(&unit->heap);
    block->expiry = relative ? ZelTimeGetCurrentMonotonicTime() + time : time;
    block->state = ZEL_TIMER_BLOCK_QUEUED;
    block->timer = timer;
    timer->block = block;
    ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "AllocateTimerBlock", "Added timer block, expiry time=%lld.%09ld",
                   ZEL_TIMER_SEC_(block->expiry), ZEL_TIMER_NSEC_(block->expiry));
    return ZEL_TRUE;
}

/* Takes a queued block out of the heap so that it can be pushed again with a new expiry. */
static void ZelTimerBlockRequeue_(ZelTimerExecutionUnit* unit, ZelTimerBlock* block, ZelTime time, ZelBool relative)
{
    // Must come first: it needs the old heapIndex, and changing the expiry of a block still in the
    // heap would break the heap's order. In a heap of 3 the erase leaves 2, so the block re-enters
    // with index 2.
    ZelHeapErase(&unit->heap, block->heapIndex);
    block->expiry = relative ? ZelTimeGetCurrentMonotonicTime() + time : time;
    block->heapIndex = (uint32_t)ZelHeapSize(&unit->heap);
}

static ZelBool timerReset(ZelTimer* timer, ZelTime time, ZelTimerCallback callback, ZelBool relative)
{
    ZelTimerExecutionUnit* unit = timer->unit;
    ZelMutexLock(&unit->lock);
    // A start is refused while a stop is in progress, and a time of 0 is refused for delays and
    // absolute times alike.
    if (timer->stopCount != 0 || time == 0)
    {
        ZelMutexUnlock(&unit->lock);
        return ZEL_FALSE;
    }

    ZelBool reuse = ZEL_FALSE;
    if (timer->block)
    {
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "timerReset", "Reset Lock: %p", (void*)timer->block);
        // Another thread waits here until the running callback returns. The driver thread must
        // not, since it would be waiting for itself.
        if (timer->block->state == ZEL_TIMER_BLOCK_FIRING && !ZelTimerIsDriverThread_(unit))
        {
            ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "timerReset", "Reset Wait: %p", (void*)timer->block);
            while (timer->block && timer->block->state == ZEL_TIMER_BLOCK_FIRING)
                ZelConditionWait(&unit->condition);
            /* A stop may have begun while we waited; it wins. */
            if (timer->stopCount != 0)
            {
                ZelMutexUnlock(&unit->lock);
                return ZEL_FALSE;
            }
        }
        if (timer->block && timer->block->state == ZEL_TIMER_BLOCK_QUEUED)
        {
            ZelTimerBlockRequeue_(unit, timer->block, time, relative);
            reuse = ZEL_TRUE;
        }
        /* A firing block seen from the driver thread is the callback restarting its own timer: the
         * unit still owns that block, so the timer gets a new one. */
    }
    // When a callback restarts its own timer this is the firing block. Putting it back after a
    // failed push lets ZelTimerManagerExecute still recognise it and mark the timer stopped.
    ZelTimerBlock* previous = timer->block;
    if (!reuse && !AllocateTimerBlock(timer, time, relative))
    {
        ZelMutexUnlock(&unit->lock);
        return ZEL_FALSE;
    }

    ZelTimerBlock* block = timer->block;
    if (!ZelHeapPush(&unit->heap, &block))
    {
        /* Only a new block can meet a full heap; a timer outside the heap would never fire. */
        timer->block = previous;
        ZelTimerBlockFree_(unit->manager, block);
        ZelMutexUnlock(&unit->lock);
        return ZEL_FALSE;
    }
    // Replaced only once the block is queued, so a failed start keeps the old callback, as does
    // passing NULL.
    if (callback)
        timer->callback = callback;
    timer->state = ZEL_TIMER_STATE_STARTED;
    ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "timerReset", "Reset Lock pushed: %p", (void*)block);

    // A start from a callback inside the pass needs no wake, because the loop looks at the heap
    // again before it returns. The wake callback runs with the unit's lock held.
    if (unit->wakeCallback && (!unit->executing || !ZelTimerIsDriverThread_(unit)))
    {
        ZelTimerBlock* first = *ZelHeapAt(&unit->heap, 0);
        // Only a new earliest expiry changes when the driver must wake. With 500 on top, adding
        // 300 wakes it for 300, while adding 700 does nothing unless the last pass asked for an
        // infinite sleep.
        if (block->heapIndex == 0)
            unit->wakeCallback(unit->manager, unit->wakeData, block->expiry);
        else if (unit->requestedWake == ZEL_TIME_INFINITE)
        {
            ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "timerReset",
                           "Sending extra timer wakeup because last sleep for timer thread %zu was infinite.  "
                           "Inserting heap index %zu, with time %lld.%09ld; first expiry is %lld.%09ld",
                           (size_t)unit->index, (size_t)block->heapIndex, ZEL_TIMER_SEC_(block->expiry),
                           ZEL_TIMER_NSEC_(block->expiry), ZEL_TIMER_SEC_(first->expiry),
                           ZEL_TIMER_NSEC_(first->expiry));
            unit->wakeCallback(unit->manager, unit->wakeData, first->expiry);
        }
    }
    ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "timerReset", "Reset Unlock: %p", (void*)timer->block);
    ZelMutexUnlock(&unit->lock);
    return ZEL_TRUE;
}

// A negative delay gives an expiry already in the past, so the timer fires on the next pass.
ZelBool ZelTimerStart(ZelTimer* timer, ZelTime delay)
{
    return timerReset(timer, delay, NULL, ZEL_TRUE);
}

ZelBool ZelTimerStartWithCallback(ZelTimer* timer, ZelTime delay, ZelTimerCallback callback)
{
    return timerReset(timer, delay, callback, ZEL_TRUE);
}

// The time is compared with the monotonic clock, so a wall-clock value does not fit here.
ZelBool ZelTimerStartAt(ZelTimer* timer, ZelTime time)
{
    return timerReset(timer, time, NULL, ZEL_FALSE);
}

ZelBool ZelTimerStartAbsolute(ZelTimer* timer, ZelTime time, ZelTimerCallback callback)
{
    return timerReset(timer, time, callback, ZEL_FALSE);
}

/* Called with the unit locked. */
static void ZelTimerDropQueuedBlock_(ZelTimer* timer)
{
    ZelMutexAssertHeld(&timer->unit->lock);
    ZelTimerBlock* block = timer->block;
    // A firing block has already left the heap and is freed by ZelTimerManagerExecute, so it is
    // left alone.
    if (!block || block->state != ZEL_TIMER_BLOCK_QUEUED)
        return;
    ZelHeapErase(&timer->unit->heap, block->heapIndex);
    block->timer = NULL;
    timer->block = NULL;
    ZelTimerBlockFree_(timer->unit->manager, block);
}

// Returns false only when the driver thread stops a timer whose current block is firing, as its
// own callback does; the callback is then still running. From other threads it waits for such a
// block to finish.
ZelBool ZelTimerStop(ZelTimer* timer)
{
    ZelTimerExecutionUnit* unit = timer->unit;
    ZelBool result = ZEL_TRUE;
    ZelMutexLock(&unit->lock);
    /* A callback that stopped or restarted its timer is no longer waited for: an owner that must
     * know it has returned destroys the timer. */
    if (timer->state == ZEL_TIMER_STATE_STARTED)
    {
        // Waiting releases the lock, and this keeps the callback or another thread from restarting
        // the timer meanwhile. It is a count because several threads can be stopping the same
        // timer at once.
        ++timer->stopCount;
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerStop", "Stop Lock: %p", (void*)timer->block);
        ZelTimerDropQueuedBlock_(timer);
        if (timer->block && timer->block->state == ZEL_TIMER_BLOCK_FIRING)
        {
            if (!ZelTimerIsDriverThread_(unit))
            {
                ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerStop", "Stop Wait: %p", (void*)timer->block);
                while (timer->block && timer->block->state == ZEL_TIMER_BLOCK_FIRING)
                    ZelConditionWait(&unit->condition);
                ZelTimerDropQueuedBlock_(timer);
            }
            else
                result = ZEL_FALSE; /* our own callback: the unit finishes the block after it returns */
        }
        timer->state = ZEL_TIMER_STATE_STOPPED;
        ZEL_TIMER_LOG_(ZEL_LOGLEVEL_DEBUG, "ZelTimerStop", "Stop Unlock: %p", (void*)timer->block);
        --timer->stopCount;
    }
    ZelMutexUnlock(&unit->lock);
    return result;
}

void ZelTimerDestruct(ZelTimer* timer)
{
    /* The state belongs to the unit's lock; a destroyed timer is known by having no unit. */
    ZelTimerExecutionUnit* unit = timer->unit;
    if (!unit)
        return;
    // This alone does not wait for a callback that has stopped or restarted its timer, hence the
    // separate wait on firingBlock below.
    ZelTimerStop(timer);
    ZelMutexLock(&unit->lock);
    if (!ZelTimerIsDriverThread_(unit))
    {
        while (timer->firingBlock)
            ZelConditionWait(&unit->condition);
    }
    ZelTimerDropQueuedBlock_(timer);
    /* From the timer's own callback: the unit frees its block without touching the timer. */
    if (timer->block)
        timer->block->timer = NULL;
    if (timer->firingBlock)
        timer->firingBlock->timer = NULL;
    timer->state = ZEL_TIMER_STATE_DESTROYED;
    ZelMutexUnlock(&unit->lock);
    timer->callback = NULL;
    timer->data = NULL;
    timer->unit = NULL;
    timer->stopCount = 0;
    timer->block = NULL;
    timer->firingBlock = NULL;
}

// True while a block is queued or firing, so it stays true inside a callback that has just stopped
// its own timer, until that callback returns.
ZelBool ZelTimerIsActive(ZelTimer* timer)
{
    ZelTimerExecutionUnit* unit = timer->unit;
    if (!unit) /* destroyed */
        return ZEL_FALSE;
    ZelMutexLock(&unit->lock);
    ZelBool active = timer->block != NULL;
    ZelMutexUnlock(&unit->lock);
    return active;
}

ZelBool ZelTimerIsFiringOnCurrentThread(ZelTimer* timer)
{
    ZelTimerExecutionUnit* unit = timer->unit;
    if (!unit) /* destroyed */
        return ZEL_FALSE;
    ZelMutexLock(&unit->lock);
    // Turns false once the callback restarts the timer, since timer->block is then a queued block
    // even though the callback is still running.
    ZelBool firing = timer->firingBlock && timer->block && timer->block->state == ZEL_TIMER_BLOCK_FIRING &&
                     ZelTimerIsDriverThread_(unit);
    ZelMutexUnlock(&unit->lock);
    return firing;
}
