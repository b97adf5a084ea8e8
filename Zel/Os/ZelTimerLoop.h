#ifndef ZEL_OS_ZELTIMERLOOP_H
#define ZEL_OS_ZELTIMERLOOP_H

#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimer.h"

enum
{
    ZEL_TIMER_LOOP_DRIVER_CREATED = 0,
    ZEL_TIMER_LOOP_DRIVER_RUNNING = 1,
    ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED = 2,
    ZEL_TIMER_LOOP_DRIVER_ENDED = 3,
};

/* The thread that drives one unit: it runs the unit, then sleeps on its semaphore until the
 * next expiry or until a start needs it earlier. */
typedef struct ZelTimerLoopDriver
{
    ZelMutex lock; /* guards state and sleepCount */
    ZelTimerManager* manager;
    ZelBinarySemaphore wake;
    ZelThread thread;
    uint32_t state;
    uint32_t unitIndex;
    uint64_t sleepCount;
} ZelTimerLoopDriver;

/* A timer manager with a thread per unit. The manager comes first, so a loop is a manager.
 * Its timers must be destroyed before the loop. */
typedef struct ZelTimerLoop
{
    ZelTimerManager manager;
    ZelTimerLoopDriver* drivers;
    uint32_t driverCount;
} ZelTimerLoop;

ZelTimerLoop* ZelTimerLoopConstruct(ZelTimerLoop* loop, const char* name, int32_t priority, uint32_t unitCount,
                                    ZelAllocator* allocator);
void ZelTimerLoopDestruct(ZelTimerLoop* loop);
ZelTimerLoop* ZelTimerLoopStop(ZelTimerLoop* loop);
ZelTimerManager* ZelTimerLoopGetTimerManager(ZelTimerLoop* loop);
uint64_t ZelTimerLoopGetSleepCount(ZelTimerLoop* loop);

#endif
