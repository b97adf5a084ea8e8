#ifndef ZEL_OS_ZELWATCHDOG_H
#define ZEL_OS_ZELWATCHDOG_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTimer.h"

typedef struct ZelWatchdog ZelWatchdog;
typedef void (*ZelWatchdogCallback)(ZelWatchdog* watchdog, void* data);

/* A restartable one-shot timeout: its expiry is delivered at most once per start and never
 * races with a restart (whichever comes first wins). */
struct ZelWatchdog
{
    ZelTimer timer;
    ZelTime timeout;
    ZelBool running; /* the timer is scheduled */
    ZelBool enabled;
    ZelWatchdogCallback expiryCallback;
    void* data;
    ZelMutex lock;
    ZelBool delivering;  /* an expiry is being delivered */
    int32_t restarting;  /* starts in progress; an expiry meanwhile is dropped unless it ends the new period */
    ZelTime deadline;    /* the latest arming's period ends no earlier than this */
};

ZelWatchdog* ZelWatchdogConstruct(ZelWatchdog* watchdog, ZelTime timeout, ZelWatchdogCallback expiryCallback,
                                  void* data, ZelTimerManager* manager);
void ZelWatchdogDestruct(ZelWatchdog* watchdog);
ZelBool ZelWatchdogStart(ZelWatchdog* watchdog);
ZelBool ZelWatchdogStartWithTimeout(ZelWatchdog* watchdog, ZelTime timeout);
ZelBool ZelWatchdogStop(ZelWatchdog* watchdog);
/* Re-arms a running watchdog for a full timeout from now; false when its expiry is being delivered. */
ZelBool ZelWatchdogRestart(ZelWatchdog* watchdog);
/* As Restart; a non-zero timeout and non-NULL callback and data replace the stored ones. */
ZelBool ZelWatchdogRestartWithCallback(ZelWatchdog* watchdog, ZelTime timeout, ZelWatchdogCallback expiryCallback,
                                       void* data);
ZelBool ZelWatchdogDisable(ZelWatchdog* watchdog);
ZelBool ZelWatchdogEnable(ZelWatchdog* watchdog);
ZelBool ZelWatchdogIsEnabled(ZelWatchdog* watchdog);
ZelBool ZelWatchdogIsRunning(ZelWatchdog* watchdog);
ZelTime ZelWatchdogGetTimeout(ZelWatchdog* watchdog);
void* ZelWatchdogGetData(ZelWatchdog* watchdog);

ZelBool ZelWatchdogBeginExpiry_(ZelWatchdog* watchdog);

#endif
