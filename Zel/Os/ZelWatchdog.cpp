#include "Zel/Os/ZelWatchdog.h"

#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"

#include <stdint.h>

/* The watchdog's lock is never held while the timer is started or stopped: both may wait for
 * the timer's callback, which takes that lock. */

ZelBool ZelWatchdogBeginExpiry_(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelBool deliver = ZEL_TRUE;
    if (watchdog->enabled && watchdog->running)
    {
        /* The arming's timer may fire before the arming is through: an expiry past the new period's
         * end is that period's own and must not be lost. */
        if (watchdog->restarting && ZelTimeGetCurrentMonotonicTime() < watchdog->deadline)
            deliver = ZEL_FALSE;
        else
            watchdog->delivering = ZEL_TRUE;
    }
    ZelMutexUnlock(&watchdog->lock);
    return deliver;
}

static void ZelWatchdogOnTimer_(ZelTimer* timer, void* data)
{
    (void)timer;
    ZelWatchdog* watchdog = static_cast<ZelWatchdog*>(data);
    if (!ZelWatchdogBeginExpiry_(watchdog))
        return;
    ZelMutexLock(&watchdog->lock);
    watchdog->delivering = ZEL_FALSE;
    if (!watchdog->enabled || !watchdog->running)
    {
        ZelMutexUnlock(&watchdog->lock);
        return;
    }
    watchdog->running = ZEL_FALSE;
    ZelWatchdogCallback callback = watchdog->expiryCallback;
    void* callbackData = watchdog->data;
    ZelMutexUnlock(&watchdog->lock);
    /* The callback may destroy the watchdog: nothing of it is touched afterwards. */
    if (callback)
        callback(watchdog, callbackData);
}

ZelWatchdog* ZelWatchdogConstruct(ZelWatchdog* watchdog, ZelTime timeout, ZelWatchdogCallback expiryCallback,
                                  void* data, ZelTimerManager* manager)
{
    if (!ZelMutexConstruct(&watchdog->lock))
        return NULL;
    if (!ZelTimerConstruct(&watchdog->timer, ZelWatchdogOnTimer_, watchdog, manager))
    {
        ZelMutexDestruct(&watchdog->lock);
        return NULL;
    }
    watchdog->timeout = timeout;
    watchdog->running = ZEL_FALSE;
    watchdog->enabled = ZEL_TRUE;
    watchdog->expiryCallback = expiryCallback;
    watchdog->data = data;
    watchdog->delivering = ZEL_FALSE;
    watchdog->restarting = 0;
    watchdog->deadline = 0;
    return watchdog;
}

void ZelWatchdogDestruct(ZelWatchdog* watchdog)
{
    /* The timer first: its callback, still possibly running elsewhere, uses the lock. */
    ZelMutexAssertNotHeld(&watchdog->lock);
    ZelTimerDestruct(&watchdog->timer);
    ZelMutexDestruct(&watchdog->lock);
}

/* Under the lock, before an arming: the timer it arms cannot expire before the deadline noted here. */
static void ZelWatchdogBeginArm_(ZelWatchdog* watchdog, ZelTime timeout)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    watchdog->deadline = timeout > INT64_MAX - now ? INT64_MAX : now + timeout;
    ++watchdog->restarting;
}

/* Starts or re-arms the timer with the lock released; an expiry that arrives meanwhile before the
 * new period's end is dropped, since it belongs to the period being replaced. */
static ZelBool ZelWatchdogArm_(ZelWatchdog* watchdog, ZelTime timeout, ZelTimerCallback callback)
{
    ZEL_TEST_HOOK("ZelWatchdogArm_.starting");
    ZelBool started = ZelTimerStartWithCallback(&watchdog->timer, timeout, callback);
    ZEL_TEST_HOOK("ZelWatchdogArm_.started");
    ZelMutexLock(&watchdog->lock);
    --watchdog->restarting;
    if (!started)
        watchdog->running = ZEL_FALSE;
    ZelMutexUnlock(&watchdog->lock);
    return started;
}

static ZelBool ZelWatchdogStart_(ZelWatchdog* watchdog, const ZelTime* timeout)
{
    ZelMutexLock(&watchdog->lock);
    if (!watchdog->enabled || watchdog->running)
    {
        ZelMutexUnlock(&watchdog->lock);
        return ZEL_TRUE;
    }
    if (timeout)
        watchdog->timeout = *timeout;
    ZelTime armFor = watchdog->timeout;
    watchdog->running = ZEL_TRUE;
    ZelWatchdogBeginArm_(watchdog, armFor);
    ZelMutexUnlock(&watchdog->lock);
    return ZelWatchdogArm_(watchdog, armFor, NULL);
}

ZelBool ZelWatchdogStart(ZelWatchdog* watchdog)
{
    return ZelWatchdogStart_(watchdog, NULL);
}

ZelBool ZelWatchdogStartWithTimeout(ZelWatchdog* watchdog, ZelTime timeout)
{
    return ZelWatchdogStart_(watchdog, &timeout);
}

ZelBool ZelWatchdogStop(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelBool stop = watchdog->enabled && watchdog->running;
    watchdog->running = stop ? ZEL_FALSE : watchdog->running;
    ZelMutexUnlock(&watchdog->lock);
    ZelMutexAssertNotHeld(&watchdog->lock);
    if (stop)
        ZelTimerStop(&watchdog->timer);
    return ZEL_TRUE;
}

static ZelBool ZelWatchdogRestart_(ZelWatchdog* watchdog, ZelTime timeout, ZelWatchdogCallback expiryCallback,
                                   void* data, ZelTimerCallback timerCallback)
{
    ZelMutexLock(&watchdog->lock);
    if (timeout)
        watchdog->timeout = timeout;
    if (expiryCallback)
        watchdog->expiryCallback = expiryCallback;
    if (data)
        watchdog->data = data;
    if (!watchdog->enabled || !watchdog->running)
    {
        ZelMutexUnlock(&watchdog->lock);
        return ZEL_TRUE;
    }
    if (watchdog->delivering)
    {
        ZelMutexUnlock(&watchdog->lock);
        return ZEL_FALSE;
    }
    ZelTime armFor = watchdog->timeout;
    ZelWatchdogBeginArm_(watchdog, armFor);
    ZelMutexUnlock(&watchdog->lock);
    return ZelWatchdogArm_(watchdog, armFor, timerCallback);
}

ZelBool ZelWatchdogRestart(ZelWatchdog* watchdog)
{
    return ZelWatchdogRestart_(watchdog, 0, NULL, NULL, NULL);
}

ZelBool ZelWatchdogRestartWithCallback(ZelWatchdog* watchdog, ZelTime timeout, ZelWatchdogCallback expiryCallback,
                                       void* data)
{
    return ZelWatchdogRestart_(watchdog, timeout, expiryCallback, data, ZelWatchdogOnTimer_);
}

ZelBool ZelWatchdogDisable(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelBool stop = watchdog->enabled && watchdog->running;
    if (watchdog->enabled)
    {
        watchdog->running = ZEL_FALSE;
        watchdog->enabled = ZEL_FALSE;
    }
    ZelMutexUnlock(&watchdog->lock);
    ZelMutexAssertNotHeld(&watchdog->lock);
    if (stop)
        ZelTimerStop(&watchdog->timer);
    return ZEL_TRUE;
}

ZelBool ZelWatchdogEnable(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    watchdog->enabled = ZEL_TRUE;
    ZelMutexUnlock(&watchdog->lock);
    return ZEL_TRUE;
}

/* Snapshots for the owner; read under the lock so that they are whole values. */
ZelBool ZelWatchdogIsEnabled(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelBool enabled = watchdog->enabled;
    ZelMutexUnlock(&watchdog->lock);
    return enabled;
}

ZelBool ZelWatchdogIsRunning(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelBool running = watchdog->running;
    ZelMutexUnlock(&watchdog->lock);
    return running;
}

ZelTime ZelWatchdogGetTimeout(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    ZelTime timeout = watchdog->timeout;
    ZelMutexUnlock(&watchdog->lock);
    return timeout;
}

void* ZelWatchdogGetData(ZelWatchdog* watchdog)
{
    ZelMutexLock(&watchdog->lock);
    void* data = watchdog->data;
    ZelMutexUnlock(&watchdog->lock);
    return data;
}
