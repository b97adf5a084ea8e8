/*
 * Counts, per thread, how many callbacks are running on an object, so that a closer can wait until
 * the other threads are out. Enter and leave adjust the thread's count and the total under one
 * lock; close notes the caller's own share and sleeps on the semaphore until the total has fallen
 * to it. The state only moves forward from open, through closing if there is somebody to wait for,
 * to closed. Destruct does not wait, so close has to come first.
 */
#include "signaling/cs/ZelCsCallbackGuard.h"

typedef ZelHashMapNode<ZelThreadId, int32_t> ZelCsCallbackGuardNode_;

ZelCsCallbackGuard* ZelCsCallbackGuardConstruct(ZelCsCallbackGuard* guard, ZelBool eraseOnZero,
                                                ZelAllocator* allocator)
{
    if (guard == NULL || allocator == NULL)
        return NULL;
    if (ZelMutexConstruct(&guard->lock) == NULL)
        return NULL;
    // Starts at zero, so a closer blocks until a leave releases it.
    if (ZelSemaphoreConstruct(&guard->semaphore, 0) == NULL)
    {
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    if (ZelHashMapConstruct(&guard->counts, ZelThreadIdHash, 4, allocator, allocator) == NULL)
    {
        ZelSemaphoreDestruct(&guard->semaphore);
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    guard->state = ZEL_CS_CALLBACK_GUARD_OPEN;
    guard->total = 0;
    guard->closerCount = 0;
    guard->eraseOnZero = eraseOnZero;
    return guard;
}

void ZelCsCallbackGuardDestruct(ZelCsCallbackGuard* guard)
{
    if (guard == NULL)
        return;
    ZelHashMapDestruct(&guard->counts);
    ZelSemaphoreDestruct(&guard->semaphore);
    ZelMutexDestruct(&guard->lock);
}

/* Lock held. NULL only when no node can be had. */
static ZelCsCallbackGuardNode_* ZelCsCallbackGuardGetEntry_(ZelCsCallbackGuard* guard)
{
    // The zero is meant for a thread's first entry; nested enters have to get their existing node
    // back, or their counts would be lost.
    ZelHashMapEntry<ZelThreadId, int32_t> entry = {ZelThreadGetCurrentId(), 0};
    ZelCsCallbackGuardNode_* node = ZelHashMapInsert(&guard->counts, &entry).first;
    return node == ZelHashMapEnd(&guard->counts) ? NULL : node;
}

ZelBool ZelCsCallbackGuardEnter(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    // Once closing has begun even a thread already inside is refused, so the total can only fall
    // while the closer waits.
    ZelCsCallbackGuardNode_* node =
        guard->state == ZEL_CS_CALLBACK_GUARD_OPEN ? ZelCsCallbackGuardGetEntry_(guard) : NULL;
    if (node == NULL)
    {
        ZelMutexUnlock(&guard->lock);
        return ZEL_FALSE;
    }
    ++node->element.value;
    ++guard->total;
    ZelMutexUnlock(&guard->lock);
    return ZEL_TRUE;
}

void ZelCsCallbackGuardLeave(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelCsCallbackGuardNode_* node = ZelHashMapFind(&guard->counts, &self);
    // Without eraseOnZero a node stays behind at zero, so finding a node does not prove that the
    // thread is inside.
    if (node == ZelHashMapEnd(&guard->counts) || node->element.value <= 0)
    {
        /* A leave without its enter would release another thread's hold. */
        ZelMutexUnlock(&guard->lock);
        return;
    }
    if (--node->element.value == 0 && guard->eraseOnZero)
        ZelHashMapErase(&guard->counts, node);
    --guard->total;
    // With one entry of the closer and two of others, the total goes from 3 to 2 to 1, and only
    // the step to 1 wakes the closer. The closer is blocked meanwhile, so its own share cannot
    // change.
    ZelBool wake = guard->state == ZEL_CS_CALLBACK_GUARD_CLOSING && guard->total == guard->closerCount;
    ZelMutexUnlock(&guard->lock);
    if (wake)
        ZelSemaphoreRelease_(&guard->semaphore);
}

ZelBool ZelCsCallbackGuardClose(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    if (guard->state != ZEL_CS_CALLBACK_GUARD_OPEN)
    {
        ZelMutexUnlock(&guard->lock);
        return ZEL_FALSE;
    }
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelCsCallbackGuardNode_* node = ZelHashMapFind(&guard->counts, &self);
    // The closer's own entries cannot end while it waits here, so waiting for a total of zero from
    // inside a callback would never finish.
    guard->closerCount = node != ZelHashMapEnd(&guard->counts) ? (uint32_t)node->element.value : 0;
    if (guard->total > guard->closerCount)
    {
        guard->state = ZEL_CS_CALLBACK_GUARD_CLOSING;
        // The lock must be dropped or no thread could leave. A leave that comes before the wait is
        // not lost, because the semaphore keeps its release.
        ZelMutexUnlock(&guard->lock);
        ZelSemaphoreWait(&guard->semaphore);
        ZelMutexLock(&guard->lock);
    }
    guard->state = ZEL_CS_CALLBACK_GUARD_CLOSED;
    ZelMutexUnlock(&guard->lock);
    return ZEL_TRUE;
}

uint32_t ZelCsCallbackGuardGetThreadCount(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    uint32_t n = ZelHashMapSize(&guard->counts);
    ZelMutexUnlock(&guard->lock);
    return n;
}
