/*
 * Drives a socket engine and a timer unit from one thread by passing the next timer expiry to the
 * engine as its wait deadline. Each turn makes one engine pass without the lock, then runs the due
 * timers if the pass timed out, was woken or outlasted the deadline. Other threads reach the loop
 * through deadline and state, written under the lock and followed by a user wakeup so that a
 * waiting pass notices. Construction starts the thread; destruction stops and joins it before
 * taking the parts down.
 */
#include "transport/ZelSocketTimerLoop.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelSocketEngine", "The loop that listens for network events");
}

/* Called by the timer unit, from whichever thread moved its earliest expiry. */
static void OnTimersChanged_(ZelTimerManager* manager, void* data, ZelTime expiry)
{
    (void)manager;
    ZelSocketTimerLoop* loop = (ZelSocketTimerLoop*)data;
    ZelMutexLock(&loop->lock);
    // Stored before the wakeup and under the lock, so that the woken loop reads the new expiry and
    // not the one it began to wait with.
    loop->deadline = expiry;
    ZelSocketEngineUserWakeup(&loop->engine);
    ZelMutexUnlock(&loop->lock);
}

static uint32_t LoopBody_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelSocketTimerLoop* loop = (ZelSocketTimerLoop*)data;
    ZelMutexLock(&loop->lock);
    // A stop may come before the thread gets here; the body then makes no pass and just reports
    // NotRunning.
    if (loop->state != ZEL_SOCKETTIMERLOOP_STATE_StopRequested)
    {
        loop->state = ZEL_SOCKETTIMERLOOP_STATE_Running;
        ZelMutexUnlock(&loop->lock);
        // Run without the lock: a timer callback that moves the earliest expiry leads to
        // OnTimersChanged_, which takes it.
        ZelTime deadline = ZelTimerManagerExecute(&loop->timerManager, 0);
        ZelMutexLock(&loop->lock);
        while (loop->state != ZEL_SOCKETTIMERLOOP_STATE_StopRequested)
        {
            loop->deadline = deadline;
            ZelMutexUnlock(&loop->lock);
            ZelSocketEngineExecuteStatus status = ZelSocketEngineExecute(&loop->engine, deadline);
            ZelMutexLock(&loop->lock);
            if (status == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelSocketEngine destructed out from underneath ZelSocketTimerLoop");
                break;
            }
            if (loop->state == ZEL_SOCKETTIMERLOOP_STATE_StopRequested)
                break;
            // Read again because OnTimersChanged_ may have changed it during the pass: one entered
            // with deadline 500 ends with 200 here if a timer was set for 200 meanwhile.
            deadline = loop->deadline;
            ZelMutexUnlock(&loop->lock);
            // Socket traffic alone does not run the timers: with a deadline of 500, a Normal pass
            // ending at 400 goes straight back to waiting, one ending at 510 runs them and takes
            // their next expiry.
            if (status == ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout ||
                status == ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup ||
                ZelTimeGetCurrentMonotonicTime() >= deadline)
                deadline = ZelTimerManagerExecute(&loop->timerManager, 0);
            ZelMutexLock(&loop->lock);
        }
    }
    loop->state = ZEL_SOCKETTIMERLOOP_STATE_NotRunning;
    ZelMutexUnlock(&loop->lock);
    return 0;
}

ZelSocketTimerLoop* ZelSocketTimerLoopConstruct(ZelSocketTimerLoop* loop, const char* threadName, int32_t priority,
                                                ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&loop->lock) == NULL)
        return NULL;
    if (ZelSocketEngineConstruct(&loop->engine, allocator) == NULL)
    {
        ZelMutexDestruct(&loop->lock);
        return NULL;
    }
    if (ZelTimerManagerConstruct(&loop->timerManager, 16, 1, allocator) == NULL)
    {
        ZelSocketEngineDestruct(&loop->engine);
        ZelMutexDestruct(&loop->lock);
        return NULL;
    }
    if (ZelThreadConstruct(&loop->thread, threadName, priority, 0, LoopBody_, loop) == NULL)
    {
        ZelTimerManagerDestruct(&loop->timerManager);
        ZelSocketEngineDestruct(&loop->engine);
        ZelMutexDestruct(&loop->lock);
        return NULL;
    }
    loop->deadline = ZEL_TIME_INFINITE;
    // Start refuses other states, and puts this one back when it fails, so the Destruct below does
    // not join a thread that never ran.
    loop->state = ZEL_SOCKETTIMERLOOP_STATE_NotRunning;
    ZelTimerManagerSetWakeCallback(&loop->timerManager, 0, OnTimersChanged_, loop);
    if (!ZelSocketTimerLoopStart(loop))
    {
        ZelSocketTimerLoopDestruct(loop);
        return NULL;
    }
    return loop;
}

ZelBool ZelSocketTimerLoopStart(ZelSocketTimerLoop* loop)
{
    ZelMutexLock(&loop->lock);
    ZelBool started = ZEL_FALSE;
    if (loop->state == ZEL_SOCKETTIMERLOOP_STATE_NotRunning)
    {
        loop->state = ZEL_SOCKETTIMERLOOP_STATE_Started;
        // Started under the lock, so the new thread blocks at its first lock until the state here
        // is settled.
        started = ZelThreadStart(&loop->thread);
        if (!started)
            loop->state = ZEL_SOCKETTIMERLOOP_STATE_NotRunning;
    }
    ZelMutexUnlock(&loop->lock);
    return started;
}

void ZelSocketTimerLoopStop(ZelSocketTimerLoop* loop)
{
    ZelMutexLock(&loop->lock);
    loop->state = ZEL_SOCKETTIMERLOOP_STATE_StopRequested;
    ZelSocketEngineUserWakeup(&loop->engine);
    ZelMutexUnlock(&loop->lock);
    ZelMutexAssertNotHeld(&loop->lock);
    // Joined with the lock released, since the loop needs it to see the stop and finish.
    ZelThreadJoin(&loop->thread);
}

void ZelSocketTimerLoopDestruct(ZelSocketTimerLoop* loop)
{
    ZelMutexLock(&loop->lock);
    uint32_t state = loop->state;
    ZelMutexUnlock(&loop->lock);
    if (state != ZEL_SOCKETTIMERLOOP_STATE_NotRunning)
        ZelSocketTimerLoopStop(loop);
    ZelThreadDestruct(&loop->thread);
    ZelMutexAssertNotHeld(&loop->lock);
    ZelTimerManagerDestruct(&loop->timerManager);
    ZelSocketEngineDestruct(&loop->engine);
    ZelMutexDestruct(&loop->lock);
}

ZelSocketEngine* ZelSocketTimerLoopGetSocketEngine(ZelSocketTimerLoop* loop)
{
    return &loop->engine;
}

ZelTimerManager* ZelSocketTimerLoopGetTimerManager(ZelSocketTimerLoop* loop)
{
    return &loop->timerManager;
}

uint64_t ZelSocketTimerLoopGetExecutionCount(ZelSocketTimerLoop* loop)
{
    return ZelSocketEngineGetExecutionNumber(&loop->engine);
}

uint64_t ZelSocketTimerLoopGetTimedWaitCount(ZelSocketTimerLoop* loop)
{
    return ZelSocketEngineGetTimedWaitCount(&loop->engine);
}
