#ifndef ZEL_OS_ZELCONDITION_H
#define ZEL_OS_ZELCONDITION_H

#include "Zel/Os/ZelMutex.h"

/* A condition bound to one mutex; waiters re-test their predicate after every wake. */
typedef struct ZelCondition
{
    ZelMutex* mutex;
    ZelPlatformCond handle;
    int32_t waiterCount; /* threads inside a wait; changed only under the mutex */
} ZelCondition;

ZelCondition* ZelConditionConstruct(ZelCondition* condition, ZelMutex* mutex);
void ZelConditionDestruct(ZelCondition* condition);
/* The caller holds the mutex exactly once. */
void ZelConditionWait(ZelCondition* condition);
/* As ZelConditionWait, up to an absolute monotonic deadline (ns); false when it passed unwoken. */
ZelBool ZelConditionWaitUntil(ZelCondition* condition, ZelTime deadline);
void ZelConditionNotify(ZelCondition* condition);
void ZelConditionNotifyAll(ZelCondition* condition);

#endif
