/*
 * Gives each unit of a timer manager its own thread, which alternates between firing due timers
 * and sleeping on a binary semaphore until the next expiry. A timer start on another thread
 * reaches the sleeper through the registered wake callback, which already holds the unit's lock
 * when it takes the driver's, so the order is unit lock first, driver lock second. Stopping writes
 * a request into the driver's state, posts the semaphore and joins the thread. Teardown ends the
 * threads before the driver array and the manager go away.
 */
#include "Zel/Os/ZelTimerLoop.h"

#include "Zel/Os/ZelCStr.h"

static uint32_t ZelTimerLoopThread_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelTimerLoopDriver* driver = static_cast<ZelTimerLoopDriver*>(data);
    ZelMutexLock(&driver->lock);
    // A stop can be requested before this thread first runs. Writing RUNNING over that request
    // would lose it, and the stopper would wait in its join for good.
    if (driver->state == ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED)
    {
        driver->state = ZEL_TIMER_LOOP_DRIVER_ENDED;
        ZelMutexUnlock(&driver->lock);
        return 0;
    }
    driver->state = ZEL_TIMER_LOOP_DRIVER_RUNNING;
    ZelMutexUnlock(&driver->lock);

    for (;;)
    {
        // Runs without the driver's lock, because a timer callback may start timers and so reach
        // ZelTimerLoopWake_, which takes that lock.
        ZelTime next = ZelTimerManagerExecute(driver->manager, driver->unitIndex);
        ZelMutexLock(&driver->lock);
        if (driver->state == ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED)
            break;
        ++driver->sleepCount;
        ZelMutexUnlock(&driver->lock);

        // A post that arrives after the execute call but before this wait is kept by the
        // semaphore, so the wait returns at once and an earlier expiry is not slept through.
        ZelBinarySemaphoreWaitUntil(&driver->wake, next);

        ZelMutexLock(&driver->lock);
        // Checked again after waking so that a stop does not set off another round of callbacks.
        if (driver->state == ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED)
            break;
        ZelMutexUnlock(&driver->lock);
    }
    // Both breaks arrive here with the driver's lock still held.
    driver->state = ZEL_TIMER_LOOP_DRIVER_ENDED;
    ZelMutexUnlock(&driver->lock);
    return 0;
}

/* Runs under the unit's lock on the starting thread: only posts. */
static void ZelTimerLoopWake_(ZelTimerManager* manager, void* data, ZelTime expiry)
{
    (void)expiry; /* the woken thread recomputes its next expiry */
    ZelTimerLoopDriver* driver = static_cast<ZelTimerLoopDriver*>(data);
    ZelMutexAssertHeld(&manager->units[driver->unitIndex].lock);
    ZelMutexLock(&driver->lock);
    ZelBinarySemaphorePost(&driver->wake);
    ZelMutexUnlock(&driver->lock);
}

static void ZelTimerLoopDriverStop_(ZelTimerLoopDriver* driver)
{
    // The request is written before the post, so the woken thread finds it. The join happens
    // outside the lock because the thread needs the lock to record ENDED on its way out.
    ZelMutexLock(&driver->lock);
    driver->state = ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED;
    ZelBinarySemaphorePost(&driver->wake);
    ZelMutexUnlock(&driver->lock);
    ZelMutexAssertNotHeld(&driver->lock);
    ZelThreadJoin(&driver->thread);
}

static ZelBool ZelTimerLoopDriverConstruct_(ZelTimerLoopDriver* driver, ZelTimerManager* manager, const char* name,
                                            int32_t priority, uint32_t unitIndex)
{
    driver->state = ZEL_TIMER_LOOP_DRIVER_CREATED;
    driver->manager = manager;
    driver->unitIndex = unitIndex;
    driver->sleepCount = 0;
    if (!ZelMutexConstruct(&driver->lock))
        return ZEL_FALSE;
    if (!ZelBinarySemaphoreConstruct(&driver->wake))
    {
        ZelMutexDestruct(&driver->lock);
        return ZEL_FALSE;
    }
    if (!ZelThreadConstruct(&driver->thread, name, priority, 0, ZelTimerLoopThread_, driver))
    {
        ZelBinarySemaphoreDestruct(&driver->wake);
        ZelMutexDestruct(&driver->lock);
        return ZEL_FALSE;
    }
    // Registered before the thread starts, so a timer start finds a semaphore to post to from the
    // first sleep on.
    ZelTimerManagerSetWakeCallback(manager, unitIndex, ZelTimerLoopWake_, driver);
    if (!ZelThreadStart(&driver->thread))
    {
        // Unhooked before the semaphore and lock are destroyed, since the callback uses both.
        ZelTimerManagerSetWakeCallback(manager, unitIndex, NULL, NULL);
        ZelThreadDestruct(&driver->thread);
        ZelBinarySemaphoreDestruct(&driver->wake);
        ZelMutexDestruct(&driver->lock);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void ZelTimerLoopDriverDestruct_(ZelTimerLoopDriver* driver)
{
    // ENDED means the thread has already been joined by ZelTimerLoopStop, so it is not stopped a
    // second time.
    ZelMutexLock(&driver->lock);
    uint32_t state = driver->state;
    ZelMutexUnlock(&driver->lock);
    if (state != ZEL_TIMER_LOOP_DRIVER_ENDED)
        ZelTimerLoopDriverStop_(driver);
    ZelThreadDestruct(&driver->thread);
    ZelBinarySemaphoreDestruct(&driver->wake);
    ZelMutexDestruct(&driver->lock);
}

ZelTimerLoop* ZelTimerLoopConstruct(ZelTimerLoop* loop, const char* name, int32_t priority, uint32_t unitCount,
                                    ZelAllocator* allocator)
{
    if (!ZelTimerManagerConstruct(&loop->manager, 16, unitCount, allocator))
        return NULL;
    loop->drivers =
        static_cast<ZelTimerLoopDriver*>(ZelAllocatorAllocate(allocator, unitCount * sizeof(ZelTimerLoopDriver)));
    if (!loop->drivers)
    {
        ZelTimerManagerDestruct(&loop->manager);
        return NULL;
    }
    loop->driverCount = unitCount;
    for (uint32_t i = 0; i < unitCount; ++i)
    {
        char threadName[32];
        ZelCStrPrintf(threadName, sizeof(threadName), "%s-%u", name, i);
        if (!ZelTimerLoopDriverConstruct_(&loop->drivers[i], &loop->manager, threadName, priority, i))
        {
            // The failing driver has undone itself, so only the earlier ones are torn down: a
            // failure at i = 2 destructs 1, then 0.
            while (i-- > 0)
                ZelTimerLoopDriverDestruct_(&loop->drivers[i]);
            ZelAllocatorDeallocate(allocator, loop->drivers, unitCount * sizeof(ZelTimerLoopDriver));
            ZelTimerManagerDestruct(&loop->manager);
            return NULL;
        }
    }
    return loop;
}

ZelTimerLoop* ZelTimerLoopStop(ZelTimerLoop* loop)
{
    // The driver array and the manager survive a stop, so the loop still has to be destructed
    // afterwards.
    for (uint32_t i = 0; i < loop->driverCount; ++i)
        ZelTimerLoopDriverStop_(&loop->drivers[i]);
    return loop;
}

void ZelTimerLoopDestruct(ZelTimerLoop* loop)
{
    for (uint32_t i = 0; i < loop->driverCount; ++i)
        ZelTimerLoopDriverDestruct_(&loop->drivers[i]);
    ZelAllocatorDeallocate(loop->manager.allocator, loop->drivers, loop->driverCount * sizeof(ZelTimerLoopDriver));
    loop->drivers = NULL;
    loop->driverCount = 0;
    ZelTimerManagerDestruct(&loop->manager);
}

ZelTimerManager* ZelTimerLoopGetTimerManager(ZelTimerLoop* loop)
{
    return &loop->manager;
}

// Locks one driver at a time, so the sum is not a snapshot of a single moment while the threads
// run.
uint64_t ZelTimerLoopGetSleepCount(ZelTimerLoop* loop)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < loop->driverCount; ++i)
    {
        ZelMutexLock(&loop->drivers[i].lock);
        total += loop->drivers[i].sleepCount;
        ZelMutexUnlock(&loop->drivers[i].lock);
    }
    return total;
}
