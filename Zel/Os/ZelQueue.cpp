/*
 * Passes caller pointers between threads, first in, first out, through a fixed ring of slots. One
 * lock guards both positions and the stopped flag; pushers wait on one condition for room, poppers
 * on the other for items. Each logged operation calls its underscore-named core for the locked
 * work and logs after the lock is released, so message order between threads can differ from queue
 * order. ZelQueueInitialize registers the log categories and so belongs before the first logged
 * call.
 */
#include "Zel/Os/ZelQueue.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>

// Both ids stay -1 until ZelQueueInitialize stores the registered ones; they are atomic because
// any thread that logs reads them without a lock.
static std::atomic<int> gZelQueueCategory_{-1};
static std::atomic<int> gZelFifoCategory_{-1};

#define ZEL_QUEUE_LOG_(line, function, ...) \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, gZelQueueCategory_, "ZelQueue", line, function, __VA_ARGS__)

ZelBool ZelQueueInitialize(void)
{
    gZelQueueCategory_ = ZelLogRegisterCategory("ZelQueue", "Queue management");
    gZelFifoCategory_ = ZelLogRegisterCategory("ZelFifo", "FIFO management");
    // The second registration is tried even if the first failed; a -1 from either makes the whole
    // start fail.
    return gZelQueueCategory_ != -1 && gZelFifoCategory_ != -1;
}

int ZelFifoGetLogCategory_(void)
{
    return gZelFifoCategory_;
}

const char* ZelQueueStatusToString(ZelQueueStatus status)
{
    switch (status)
    {
    case ZEL_QUEUE_STATUS_OK:
        return "OK";
    case ZEL_QUEUE_STATUS_STOPPED:
        return "Stopped";
    case ZEL_QUEUE_STATUS_EMPTY:
        return "Empty";
    case ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY:
        return "Stopped and empty";
    }
    return "Invalid queue status";
}

static size_t ZelQueueSlotCount_(const ZelQueue* queue)
{
    return (size_t)(queue->slotsEnd - queue->slotsBegin);
}

// Wraps from the last slot to the first: with slots 0 to 3, the position after 3 is 0. slotsEnd is
// one past the ring and must not be stored as a position.
static void** ZelQueueNext_(const ZelQueue* queue, void** position)
{
    return position + 1 == queue->slotsEnd ? queue->slotsBegin : position + 1;
}

static ZelBool ZelQueueIsEmpty_(const ZelQueue* queue)
{
    return queue->readPosition == queue->writePosition;
}

// Full means that one more append would make the positions equal, which reads as empty. With
// capacity 3 and reading at slot 0, the ring is full once writing reaches slot 3. With capacity 0
// it is empty and full at once, so no push can succeed.
static ZelBool ZelQueueIsFull_(const ZelQueue* queue)
{
    return ZelQueueNext_(queue, queue->writePosition) == queue->readPosition;
}

ZelQueue* ZelQueueConstruct(ZelQueue* queue, uint32_t capacity, ZelAllocator* allocator)
{
    // Widened before the addition, so that with a 64-bit size_t the largest capacity does not wrap
    // to zero slots.
    size_t slots = (size_t)capacity + 1;
    if (!ZelMutexConstruct(&queue->lock))
        return NULL;
    // Both conditions are tied to the lock, so it is built first; each failure below undoes the
    // finished steps in reverse order.
    if (!ZelConditionConstruct(&queue->notEmpty, &queue->lock))
    {
        ZelMutexDestruct(&queue->lock);
        return NULL;
    }
    if (!ZelConditionConstruct(&queue->notFull, &queue->lock))
    {
        ZelConditionDestruct(&queue->notEmpty);
        ZelMutexDestruct(&queue->lock);
        return NULL;
    }
    queue->slotsBegin = static_cast<void**>(ZelAllocatorAllocate(allocator, slots * sizeof(void*)));
    if (!queue->slotsBegin)
    {
        ZelConditionDestruct(&queue->notFull);
        ZelConditionDestruct(&queue->notEmpty);
        ZelMutexDestruct(&queue->lock);
        return NULL;
    }
    queue->slotsEnd = queue->slotsBegin + slots;
    queue->readPosition = queue->writePosition = queue->slotsBegin;
    queue->stopped = ZEL_FALSE;
    queue->allocator = allocator;
    return queue;
}

void ZelQueueDestruct(ZelQueue* queue)
{
    // Must come before the pointers are cleared, since the size handed back is computed from them.
    ZelAllocatorDeallocate(queue->allocator, queue->slotsBegin, ZelQueueSlotCount_(queue) * sizeof(void*));
    queue->slotsBegin = queue->slotsEnd = queue->readPosition = queue->writePosition = NULL;
    ZelConditionDestruct(&queue->notFull);
    ZelConditionDestruct(&queue->notEmpty);
    ZelMutexDestruct(&queue->lock);
}

/* Called with the lock held and room in the ring. */
static void ZelQueueAppend_(ZelQueue* queue, void* item)
{
    ZelMutexAssertHeld(&queue->lock);
    *queue->writePosition = item;
    queue->writePosition = ZelQueueNext_(queue, queue->writePosition);
    // One new item can satisfy only one popper, so a single wake is enough.
    ZelConditionNotify(&queue->notEmpty);
}

/* Called with the lock held and an item in the ring. */
static ZelQueueStatus ZelQueueTake_(ZelQueue* queue, void** item)
{
    ZelMutexAssertHeld(&queue->lock);
    *item = *queue->readPosition;
    queue->readPosition = ZelQueueNext_(queue, queue->readPosition);
    // The stop has already woken the waiting pushers and none waits afterwards, so the freed slot
    // needs no wake. The item is still handed over, so callers must treat this status as a
    // successful take.
    if (queue->stopped)
        return ZEL_QUEUE_STATUS_STOPPED;
    ZelConditionNotify(&queue->notFull);
    return ZEL_QUEUE_STATUS_OK;
}

ZelBool ZelQueuePush_(ZelQueue* queue, void* item)
{
    ZelMutexLock(&queue->lock);
    // Tested in a loop because another pusher may fill the freed slot before this thread regains
    // the lock. A stop also ends the wait; the item is then not queued and stays with the caller.
    while (!queue->stopped && ZelQueueIsFull_(queue))
        ZelConditionWait(&queue->notFull);
    ZelBool pushed = !queue->stopped;
    if (pushed)
        ZelQueueAppend_(queue, item);
    ZelMutexUnlock(&queue->lock);
    return pushed;
}

ZelBool ZelQueueTryPush_(ZelQueue* queue, void* item)
{
    ZelMutexLock(&queue->lock);
    ZelBool pushed = !queue->stopped && !ZelQueueIsFull_(queue);
    if (pushed)
        ZelQueueAppend_(queue, item);
    ZelMutexUnlock(&queue->lock);
    return pushed;
}

ZelQueueStatus ZelQueuePop_(ZelQueue* queue, void** item)
{
    ZelMutexLock(&queue->lock);
    while (!queue->stopped && ZelQueueIsEmpty_(queue))
        ZelConditionWait(&queue->notEmpty);
    // The wait ends on an item or a stop, so an empty ring here means stopped, and *item is left
    // unwritten.
    ZelQueueStatus status =
        ZelQueueIsEmpty_(queue) ? ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY : ZelQueueTake_(queue, item);
    ZelMutexUnlock(&queue->lock);
    return status;
}

ZelQueueStatus ZelQueueTryPop_(ZelQueue* queue, void** item)
{
    ZelMutexLock(&queue->lock);
    ZelQueueStatus status;
    if (ZelQueueIsEmpty_(queue))
        status = queue->stopped ? ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY : ZEL_QUEUE_STATUS_EMPTY;
    else
        status = ZelQueueTake_(queue, item);
    ZelMutexUnlock(&queue->lock);
    return status;
}

// Copies the oldest pointer without removing it, stopped or not; another thread may pop the same
// item as soon as the lock is released.
ZelBool ZelQueuePeek_(ZelQueue* queue, void** item)
{
    ZelMutexLock(&queue->lock);
    ZelBool found = !ZelQueueIsEmpty_(queue);
    if (found)
        *item = *queue->readPosition;
    ZelMutexUnlock(&queue->lock);
    return found;
}

void ZelQueueStop_(ZelQueue* queue)
{
    ZelMutexLock(&queue->lock);
    // Set under the lock, so a thread that has just tested the flag cannot start waiting after the
    // wakes below and miss them.
    queue->stopped = ZEL_TRUE;
    ZelConditionNotifyAll(&queue->notFull);
    ZelConditionNotifyAll(&queue->notEmpty);
    ZelMutexUnlock(&queue->lock);
}

ZelBool ZelQueuePush(ZelQueue* queue, void* item)
{
    ZelBool pushed = ZelQueuePush_(queue, item);
    ZEL_QUEUE_LOG_(130, "ZelQueuePush", "Pushing item %p onto queue %p: %s", item, (void*)queue,
                   pushed ? "success" : "error");
    return pushed;
}

ZelBool ZelQueueTryPush(ZelQueue* queue, void* item)
{
    ZelBool pushed = ZelQueueTryPush_(queue, item);
    ZEL_QUEUE_LOG_(162, "ZelQueueTryPush", "Trying to push item %p onto queue %p: %s", item, (void*)queue,
                   pushed ? "success" : "error");
    return pushed;
}

ZelQueueStatus ZelQueuePop(ZelQueue* queue, void** item)
{
    ZelQueueStatus status = ZelQueuePop_(queue, item);
    ZEL_QUEUE_LOG_(209, "ZelQueuePop", "Popping item from queue %p: %s; *item=%p", (void*)queue,
                   ZelQueueStatusToString(status), status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY ? NULL : *item);
    return status;
}

ZelQueueStatus ZelQueueTryPop(ZelQueue* queue, void** item)
{
    ZelQueueStatus status = ZelQueueTryPop_(queue, item);
    // Only these two results mean *item was written; otherwise NULL is logged instead of reading
    // the caller's variable.
    ZelBool taken = status == ZEL_QUEUE_STATUS_OK || status == ZEL_QUEUE_STATUS_STOPPED;
    ZEL_QUEUE_LOG_(266, "ZelQueueTryPop", "Trying to pop item from queue %p: %s; *item=%p", (void*)queue,
                   ZelQueueStatusToString(status), taken ? *item : NULL);
    return status;
}

ZelBool ZelQueuePeek(ZelQueue* queue, void** item)
{
    ZelBool found = ZelQueuePeek_(queue, item);
    ZEL_QUEUE_LOG_(234, "ZelQueuePeek", "Peeking at item from queue %p: %s; *item=%p", (void*)queue,
                   found ? "ok" : "no item", found ? *item : NULL);
    return found;
}

void ZelQueueStop(ZelQueue* queue)
{
    ZelQueueStop_(queue);
    ZEL_QUEUE_LOG_(283, "ZelQueueStop", "Stopping queue %p", (void*)queue);
}

uint32_t ZelQueueGetSize(ZelQueue* queue)
{
    ZelMutexLock(&queue->lock);
    ptrdiff_t count = queue->writePosition - queue->readPosition;
    // The distance is negative once writing has wrapped. With 4 slots, reading at 3 and writing at
    // 1 gives -2, and adding 4 gives 2 items.
    if (count < 0)
        count += (ptrdiff_t)ZelQueueSlotCount_(queue);
    ZelMutexUnlock(&queue->lock);
    return (uint32_t)count;
}

uint32_t ZelQueueGetCapacity(ZelQueue* queue)
{
    // Needs no lock, because the slot bounds do not change between construct and destruct.
    return (uint32_t)(ZelQueueSlotCount_(queue) - 1);
}

ZelBool ZelQueueIsFull(ZelQueue* queue)
{
    // The answer can be outdated once the lock is released, so ZelQueueTryPush is the way to push
    // only if there is room.
    ZelMutexLock(&queue->lock);
    ZelBool full = ZelQueueIsFull_(queue);
    ZelMutexUnlock(&queue->lock);
    return full;
}

ZelBool ZelQueueIsStopped(ZelQueue* queue)
{
    ZelMutexLock(&queue->lock);
    ZelBool stopped = queue->stopped;
    ZelMutexUnlock(&queue->lock);
    return stopped;
}
