#include "Zel/Os/ZelStopGuard.h"

typedef ZelHashMapNode<ZelThreadId, int32_t> ZelStopGuardNode_;

ZelStopGuard* ZelStopGuardConstruct(ZelStopGuard* guard, ZelBool eraseAtZero, ZelAllocator* allocator)
{
    if (!guard || !allocator)
        return NULL;
    if (!ZelMutexConstruct(&guard->lock))
        return NULL;
    if (!ZelSemaphoreConstruct(&guard->semaphore, 0))
    {
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    if (!ZelHashMapConstruct(&guard->holders, ZelThreadIdHash, 0, allocator, allocator))
    {
        ZelSemaphoreDestruct(&guard->semaphore);
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    guard->state = ZEL_STOP_GUARD_OPEN;
    guard->holds = 0;
    guard->stopperHolds = 0;
    guard->eraseAtZero = eraseAtZero;
    return guard;
}

void ZelStopGuardDestruct(ZelStopGuard* guard)
{
    ZelHashMapDestruct(&guard->holders);
    ZelSemaphoreDestruct(&guard->semaphore);
    ZelMutexDestruct(&guard->lock);
}

/* Called with the lock held; NULL when the entry cannot be made. */
static ZelStopGuardNode_* ZelStopGuardEntry_(ZelStopGuard* guard)
{
    ZelMutexAssertHeld(&guard->lock);
    ZelHashMapEntry<ZelThreadId, int32_t> entry = {ZelThreadGetCurrentId(), 0};
    ZelStopGuardNode_* node = ZelHashMapInsert(&guard->holders, &entry).first;
    return node == ZelHashMapEnd(&guard->holders) ? NULL : node;
}

ZelBool ZelStopGuardEnter(ZelStopGuard* guard)
{
    ZelMutexLock(&guard->lock);
    ZelStopGuardNode_* node = guard->state == ZEL_STOP_GUARD_OPEN ? ZelStopGuardEntry_(guard) : NULL;
    if (node)
    {
        ++node->element.value;
        ++guard->holds;
    }
    ZelMutexUnlock(&guard->lock);
    return node != NULL;
}

void ZelStopGuardLeave(ZelStopGuard* guard)
{
    ZelMutexLock(&guard->lock);
    ZelStopGuardNode_* node = ZelStopGuardEntry_(guard);
    if (node && --node->element.value == 0 && guard->eraseAtZero)
        ZelHashMapErase(&guard->holders, node);
    --guard->holds;
    ZelBool release = guard->state == ZEL_STOP_GUARD_STOPPING && guard->holds == guard->stopperHolds;
    ZelMutexUnlock(&guard->lock);
    if (release)
        ZelSemaphoreRelease_(&guard->semaphore);
}

ZelBool ZelStopGuardStop(ZelStopGuard* guard)
{
    ZelMutexLock(&guard->lock);
    if (guard->state != ZEL_STOP_GUARD_OPEN)
    {
        ZelMutexUnlock(&guard->lock);
        return ZEL_FALSE;
    }
    ZelStopGuardNode_* node = ZelStopGuardEntry_(guard);
    guard->stopperHolds = node ? node->element.value : 0;
    if (guard->holds > guard->stopperHolds)
    {
        guard->state = ZEL_STOP_GUARD_STOPPING;
        ZelMutexUnlock(&guard->lock);
        ZelSemaphoreWait(&guard->semaphore);
        ZelMutexLock(&guard->lock);
    }
    guard->state = ZEL_STOP_GUARD_STOPPED;
    ZelMutexUnlock(&guard->lock);
    return ZEL_TRUE;
}
