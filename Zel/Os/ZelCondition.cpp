#include "Zel/Os/ZelCondition.h"

#include "Zel/Os/ZelLog.h"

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

/* A listener that notifies a condition would otherwise log about itself without end. */
static thread_local int tLogging;

/* Every condition record names the same source, wherever the condition is used. */
static void LogOperation_(ZelCondition* condition, const char* function, int line)
{
    if (tLogging)
        return;
    tLogging = 1;
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelMutexGetLogCategory(), "ZelConditionInline", line, function,
                 "x=%p, waiterCount=%d",
                 (void*)condition, condition->waiterCount);
    tLogging = 0;
}

/* The system lock is released while waiting, so the bookkeeping that says who holds it is too. */
static ZelBool Wait_(ZelCondition* condition, ZelTime deadline)
{
    ZelMutex* mutex = condition->mutex;
    ZelMutexAssertHeld(mutex);
    LogOperation_(condition, "ZelConditionWait", 194);
    ++condition->waiterCount;
    uint32_t count = mutex->count.load(std::memory_order_relaxed);
    uint32_t owner = mutex->owner.load(std::memory_order_relaxed);
    mutex->count.store(0, std::memory_order_relaxed);
    mutex->owner.store(0, std::memory_order_relaxed);
    ZelBool woken = ZEL_TRUE;
    if (deadline == ZEL_TIME_INFINITE)
        ZelPlatformCondWait(&condition->handle, &mutex->handle);
    else
        woken = ZelPlatformCondWaitUntil(&condition->handle, &mutex->handle, deadline);
    mutex->owner.store(owner, std::memory_order_relaxed);
    mutex->count.store(count, std::memory_order_relaxed);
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
    LogOperation_(condition, "ZelConditionNotify", 204);
    ZelPlatformCondSignal(&condition->handle);
}

void ZelConditionNotifyAll(ZelCondition* condition)
{
    LogOperation_(condition, "ZelConditionNotifyAll", 224);
    ZelPlatformCondBroadcast(&condition->handle);
}
