#ifndef SIGNALING_CS_ZELCSCALLBACKGUARD_H
#define SIGNALING_CS_ZELCSCALLBACKGUARD_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"

/* Lets an object be deleted only after every other thread has left the callbacks it runs on it.
   Unlike ZelCallbackGuard, a close from inside a callback still waits for the other threads, and
   closing is one-way: a second close is refused. */
enum
{
    ZEL_CS_CALLBACK_GUARD_OPEN = 0,
    ZEL_CS_CALLBACK_GUARD_CLOSING = 1,
    ZEL_CS_CALLBACK_GUARD_CLOSED = 2
};

typedef struct ZelCsCallbackGuard
{
    ZelMutex lock;
    ZelSemaphore semaphore; /* wakes a waiting closer */
    ZelHashMap<ZelThreadId, int32_t> counts;
    uint32_t state;
    uint32_t total;
    uint32_t closerCount; /* the closer's own entries when it began to close */
    ZelBool eraseOnZero;
} ZelCsCallbackGuard;

ZelCsCallbackGuard* ZelCsCallbackGuardConstruct(ZelCsCallbackGuard* guard, ZelBool eraseOnZero,
                                                ZelAllocator* allocator);
void ZelCsCallbackGuardDestruct(ZelCsCallbackGuard* guard);
/* False once closing has begun. */
ZelBool ZelCsCallbackGuardEnter(ZelCsCallbackGuard* guard);
void ZelCsCallbackGuardLeave(ZelCsCallbackGuard* guard);
/* Waits until only the caller's own entries remain; false when already closing or closed. */
ZelBool ZelCsCallbackGuardClose(ZelCsCallbackGuard* guard);
/* Threads with an entry in the map (all that ever entered, without erase on zero). */
uint32_t ZelCsCallbackGuardGetThreadCount(ZelCsCallbackGuard* guard);

#endif
