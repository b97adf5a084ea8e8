#ifndef ZEL_OS_ZELSTOPGUARD_H
#define ZEL_OS_ZELSTOPGUARD_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"

typedef ZelHashMap<ZelThreadId, int32_t> ZelHashMap_ZelThreadIdInt;

enum
{
    ZEL_STOP_GUARD_OPEN = 0,
    ZEL_STOP_GUARD_STOPPING = 1,
    ZEL_STOP_GUARD_STOPPED = 2,
};

/* Like a callback guard, but a stop is final: once stopped, nobody is admitted again. */
typedef struct ZelStopGuard
{
    ZelMutex lock;
    ZelSemaphore semaphore; /* the stopper waits here */
    ZelHashMap_ZelThreadIdInt holders;
    uint32_t state;
    int32_t holds;        /* all threads together */
    int32_t stopperHolds; /* the stopping thread's own holds when the stop began */
    ZelBool eraseAtZero;  /* drop a thread's entry when its count returns to 0 */
} ZelStopGuard;

ZelStopGuard* ZelStopGuardConstruct(ZelStopGuard* guard, ZelBool eraseAtZero, ZelAllocator* allocator);
void ZelStopGuardDestruct(ZelStopGuard* guard);
ZelBool ZelStopGuardEnter(ZelStopGuard* guard);
void ZelStopGuardLeave(ZelStopGuard* guard);
/* Waits until every other thread's holds have been left; false when already stopping or stopped. */
ZelBool ZelStopGuardStop(ZelStopGuard* guard);

#endif
