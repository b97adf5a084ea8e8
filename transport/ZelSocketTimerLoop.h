#ifndef TRANSPORT_ZELSOCKETTIMERLOOP_H
#define TRANSPORT_ZELSOCKETTIMERLOOP_H

#include "Zel/Os/ZelTimer.h"
#include "transport/ZelSocketEngine.h"

enum
{
    ZEL_SOCKETTIMERLOOP_STATE_Started = 0,
    ZEL_SOCKETTIMERLOOP_STATE_Running = 1,
    ZEL_SOCKETTIMERLOOP_STATE_StopRequested = 2,
    ZEL_SOCKETTIMERLOOP_STATE_NotRunning = 3
};

/* One thread for a socket engine and the timers of the transports on it, so that their
 * callbacks never run at the same time. The next timer expiry is the engine's wait deadline. */
typedef struct ZelSocketTimerLoop
{
    ZelMutex lock; /* guards state and deadline */
    ZelSocketEngine engine;
    ZelTimerManager timerManager; /* one unit, driven by this loop */
    ZelThread thread;
    ZelTime deadline;
    uint32_t state;
} ZelSocketTimerLoop;

/* Builds and starts the loop; NULL when a part cannot be built or the thread cannot start. */
ZelSocketTimerLoop* ZelSocketTimerLoopConstruct(ZelSocketTimerLoop* loop, const char* threadName, int32_t priority,
                                                ZelAllocator* allocator);
/* Not from the loop's own thread: it joins it. */
void ZelSocketTimerLoopDestruct(ZelSocketTimerLoop* loop);
ZelBool ZelSocketTimerLoopStart(ZelSocketTimerLoop* loop);
/* Not from the loop's own thread: it joins it. */
void ZelSocketTimerLoopStop(ZelSocketTimerLoop* loop);
ZelSocketEngine* ZelSocketTimerLoopGetSocketEngine(ZelSocketTimerLoop* loop);
ZelTimerManager* ZelSocketTimerLoopGetTimerManager(ZelSocketTimerLoop* loop);
uint64_t ZelSocketTimerLoopGetExecutionCount(ZelSocketTimerLoop* loop);
uint64_t ZelSocketTimerLoopGetTimedWaitCount(ZelSocketTimerLoop* loop);

#endif
