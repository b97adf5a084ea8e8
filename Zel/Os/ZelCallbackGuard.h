#ifndef ZEL_OS_ZELCALLBACKGUARD_H
#define ZEL_OS_ZELCALLBACKGUARD_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"

/* Callbacks enter and leave; the owner disables the guard and waits until the callbacks inside
 * have left. Re-entrant per thread, and a holder can disable it without waiting for itself. */
typedef struct ZelCallbackGuard
{
    ZelMutex lock;
    ZelCondition condition; /* a disabler waits here */
    int32_t holds;          /* all threads together */
    ZelBool disabled;
    ZelThreadId firstHolder; /* the thread that entered while holds was 0, counted apart */
    int32_t firstHolderCount;
    ZelHashMap<ZelThreadId, int32_t> holders; /* every other thread; erased at 0 */
} ZelCallbackGuard;

ZelCallbackGuard* ZelCallbackGuardConstruct(ZelCallbackGuard* guard, ZelAllocator* allocator);
void ZelCallbackGuardDestruct(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardEnter(ZelCallbackGuard* guard);
/* True when this leave released a waiting disabler. */
ZelBool ZelCallbackGuardLeave(ZelCallbackGuard* guard);
void ZelCallbackGuardDisable(ZelCallbackGuard* guard);
void ZelCallbackGuardEnable(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardIsEnteredByCurrentThread(ZelCallbackGuard* guard);
ZelBool ZelCallbackGuardIsDisabled(ZelCallbackGuard* guard);

#endif
