#include "Zel/Os/ZelCondition.h"

ZelCondition* ZelConditionConstruct(ZelCondition* condition, ZelMutex* mutex)
{
    if (!ZelPlatformCondInit(&condition->handle))
        return NULL;
    condition->mutex = mutex;
    condition->waiterCount = 0;
    return condition;
}

void ZelConditionDestruct(ZelCondition* condition)
{
    ZelPlatformCondDestroy(&condition->handle);
}

static void LogOperation_(ZelCondition* condition)
{
    (void)condition;
}

/* The system lock is released while waiting, so the bookkeeping that says who holds it is too. */
static ZelBool Wait_(ZelCondition* condition, ZelTime deadline)
{
    ZelMutex* mutex = condition->mutex;
    LogOperation_(condition);
    ++condition->waiterCount;
    uint32_t count = mutex->count;
    uint32_t owner = mutex->owner.load(std::memory_order_relaxed);
    mutex->count = 0;
    mutex->owner.store(0, std::memory_order_relaxed);
    ZelBool woken = ZEL_TRUE;
    if (deadline == ZEL_TIME_INFINITE)
        ZelPlatformCondWait(&condition->handle, &mutex->handle);
    else
        woken = ZelPlatformCondWaitUntil(&condition->handle, &mutex->handle, deadline);
    mutex->owner.store(owner, std::memory_order_relaxed);
    mutex->count = count;
    --condition->waiterCount;
    return woken;
}

void ZelConditionWait(ZelCondition* condition)
{
    Wait_(condition, ZEL_TIME_INFINITE);
}

ZelBool ZelConditionWaitUntil(ZelCondition* condition, ZelTime deadline)
{
    return Wait_(condition, deadline);
}

void ZelConditionNotify(ZelCondition* condition)
{
    LogOperation_(condition);
    ZelPlatformCondSignal(&condition->handle);
}

void ZelConditionNotifyAll(ZelCondition* condition)
{
    LogOperation_(condition);
    ZelPlatformCondBroadcast(&condition->handle);
}
