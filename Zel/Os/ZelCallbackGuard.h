#ifndef ZEL_OS_ZELCALLBACKGUARD_H
#define ZEL_OS_ZELCALLBACKGUARD_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"

/* Holds per thread; the stop guard keeps the same map. */
typedef ZelHashMap<ZelThreadId, int32_t> ZelHashMap_ZelThreadIdInt;

/* Callbacks enter and leave; the owner disables the guard and waits until the callbacks inside
 * have left. Re-entrant per thread, and a holder can disable it without waiting for itself.
 * An object that may be destroyed from inside its own callbacks retires its guard instead: from
 * another thread the retire waits for the callbacks and the caller finishes the destroy; from inside
 * a callback it only marks the guard, and the last leave (ZelCallbackGuardExit) finishes it.
 * An ordered guard also lets one thread at a time inside: another thread's enter waits until the
 * holder has left, and is refused when the guard is disabled meanwhile. */
typedef struct ZelCallbackGuard
{
    ZelMutex lock;
    ZelCondition condition; /* a disabler waits here */
    int32_t holds;          /* all threads together */
    ZelBool disabled;
    ZelBool retired;
    ZelBool finishAtLastExit; /* retired from inside a callback */
    ZelBool ordered;
    int32_t entering; /* threads waiting in an ordered enter */
    int32_t awaiting; /* threads in ZelCallbackGuardAwaitRunning */
    ZelThreadId firstHolder; /* the thread that entered while holds was 0, counted apart */
    int32_t firstHolderCount;
    ZelHashMap_ZelThreadIdInt holders; /* every other thread; erased at 0 */
} ZelCallbackGuard;

ZelCallbackGuard* ZelCallbackGuardConstruct(ZelCallbackGuard* guard, ZelAllocator* allocator);
ZelCallbackGuard* ZelCallbackGuardConstructOrdered(ZelCallbackGuard* guard, ZelAllocator* allocator);
void ZelCallbackGuardDestruct(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardEnter(ZelCallbackGuard* guard);
/* True when this leave released a waiting disabler. */
ZelBool ZelCallbackGuardLeave(ZelCallbackGuard* guard);
void ZelCallbackGuardDisable(ZelCallbackGuard* guard);
/* True when the caller finishes the destroy now; false when it was retired before, or when a callback
 * of this thread is running: then the last ZelCallbackGuardExit answers true. */
ZelBool ZelCallbackGuardRetire(ZelCallbackGuard* guard);
/* After a retire or a disable from inside a callback: waits until the callbacks of other threads
 * have left, for an owner that destroys what they use although its own callback goes on. */
void ZelCallbackGuardAwaitOthers(ZelCallbackGuard* guard);
/* Leave for a guard that may be retired: true when the caller must finish the destroy. */
ZelBool ZelCallbackGuardExit(ZelCallbackGuard* guard);
void ZelCallbackGuardEnable(ZelCallbackGuard* guard);
/* For an owner that has already changed what its callbacks read: waits until the callbacks of other
 * threads have left, while new ones still enter (they read the new value). A caller inside a callback
 * waits for the others only. The wait ends at a moment when no other thread is inside, so it suits
 * callbacks that come and go, not one that never leaves. */
void ZelCallbackGuardAwaitRunning(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardIsEnteredByCurrentThread(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardIsDisabled(ZelCallbackGuard* guard);
/* Threads waiting for the callbacks inside to leave, or to enter an ordered guard. */
int32_t ZelCallbackGuardGetWaiterCount(ZelCallbackGuard* guard);

/* A listener that other threads call while its owner may replace it. A call reads the slot under the
 * lock and runs outside it, inside the guard, so the listener may call back in; setting another
 * listener (NULL above all) returns once the calls that may still use the old one have left. Setting
 * the same one again does not wait, so a listener may wait for a thread of its own that does so. */
template <typename Listener, typename Call>
inline void ZelCallbackGuardCallListener(ZelCallbackGuard* guard, ZelMutex* lock, Listener* const* slot, Call call)
{
    if (!ZelCallbackGuardEnter(guard))
        return;
    ZelMutexLock(lock);
    Listener* listener = *slot;
    ZelMutexUnlock(lock);
    if (listener != NULL)
        call(listener);
    ZelCallbackGuardLeave(guard);
}

template <typename Listener>
inline void ZelCallbackGuardSetListener(ZelCallbackGuard* guard, ZelMutex* lock, Listener** slot, Listener* listener)
{
    ZelMutexLock(lock);
    const bool changed = *slot != listener;
    *slot = listener;
    ZelMutexUnlock(lock);
    if (changed)
        ZelCallbackGuardAwaitRunning(guard);
}

#endif
