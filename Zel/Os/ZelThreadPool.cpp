/*
 * Runs submitted jobs on a changeable number of named threads that share one bounded queue. A job
 * travels as an allocated work item: the submitting call creates it, and the worker that pops it
 * frees it. Stop items use the same queue, so a shrink lets workers go after the jobs ahead are
 * taken. The pool lock guards slots, counts and parameters and is not held across a push, because
 * a full queue drains through workers that may need that lock. Destruction stops the queue, joins
 * the workers and then frees what the queue still holds.
 */
#include "Zel/Os/ZelThreadPool.h"

#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelString.h"

#include <string.h>

// Hands a new worker its pool and slot number. The worker frees it once it runs; the starter frees
// it when the thread could not be constructed or started.
typedef struct ZelThreadPoolStart_
{
    ZelThreadPool* pool;
    size_t index;
} ZelThreadPoolStart_;

/* Lives on the shrinking caller's stack until the last surplus worker has released it. */
typedef struct ZelThreadPoolShrink_
{
    // Surplus workers still to be accounted for, counted down under the pool lock so that exactly
    // one party sees it reach 0.
    int32_t remaining;
    // Starts at 0 and is posted at most once, by the worker that brings the count to 0.
    ZelSemaphore semaphore;
} ZelThreadPoolShrink_;

static void ZelThreadPoolFreeItem_(ZelThreadPool* pool, ZelThreadPoolWorkItem* item)
{
    ZelAllocatorDeallocate(pool->allocator, item, sizeof(ZelThreadPoolWorkItem));
}

// Pops until the queue is stopped and empty, or until a stop item arrives. Jobs left after a stop
// are still popped one by one, but freed without being called.
static uint32_t ZelThreadPoolWorker_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelThreadPoolStart_* start = static_cast<ZelThreadPoolStart_*>(data);
    ZelThreadPool* pool = start->pool;
    size_t index = start->index;
    // Pool and index are copied out above because the hand-over record ends here.
    ZelAllocatorDeallocate(pool->allocator, start, sizeof(ZelThreadPoolStart_));

    for (;;)
    {
        void* popped = NULL;
        ZelQueueStatus status = ZelQueuePop(&pool->workQueue, &popped);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            return 0;
        ZelThreadPoolWorkItem* item = static_cast<ZelThreadPoolWorkItem*>(popped);
        if (item->function)
        {
            // A stopped queue still delivers its items, so the job is skipped while the item is
            // freed as usual.
            if (status != ZEL_QUEUE_STATUS_STOPPED)
                item->function(item->data);
            ZelThreadPoolFreeItem_(pool, item);
            continue;
        }
        // Fetch the request before the item goes; the request itself belongs to the shrinking
        // caller and is not freed here.
        ZelThreadPoolShrink_* request = static_cast<ZelThreadPoolShrink_*>(item->data);
        ZelThreadPoolFreeItem_(pool, item);
        ZelMutexLock(&pool->lock);
        // Marked before the count can reach 0: once woken, the shrinker joins just the slots that
        // carry this mark.
        pool->threads.begin[index]->exited = ZEL_TRUE;
        // Decided under the lock and kept in a local. After the unlock another worker may bring
        // the count to 0 and the request may vanish, so a worker that was not last must not read
        // it again.
        ZelBool last = --request->remaining == 0;
        ZelMutexUnlock(&pool->lock);
        if (last)
            ZelSemaphoreRelease_(&request->semaphore); /* the request's last use: the shrinker owns it again */
        return 0;
    }
}

/* Called with the lock held, for a free slot. */
static ZelBool ZelThreadPoolStartThread_(ZelThreadPool* pool, size_t index)
{
    ZelMutexAssertHeld(&pool->lock);
    // The slot record, the hand-over record and the thread must succeed in turn. Each failure
    // frees what came before and leaves the slot NULL, so it still counts as free.
    ZelThreadPoolThread* record =
        static_cast<ZelThreadPoolThread*>(ZelAllocatorAllocate(pool->allocator, sizeof(ZelThreadPoolThread)));
    if (!record)
        return ZEL_FALSE;
    record->exited = ZEL_FALSE;
    ZelThreadPoolStart_* start =
        static_cast<ZelThreadPoolStart_*>(ZelAllocatorAllocate(pool->allocator, sizeof(ZelThreadPoolStart_)));
    if (!start)
    {
        ZelAllocatorDeallocate(pool->allocator, record, sizeof(ZelThreadPoolThread));
        return ZEL_FALSE;
    }
    start->pool = pool;
    start->index = index;

    ZelString name;
    ZelThread* constructed = NULL;
    // A pool named "io" and slot 2 give "io-2". The string can be destroyed right after
    // construction, as the thread keeps its name in an array of its own.
    if (ZelStringConstructFormatted(&name, pool->allocator, "%s-%lu", pool->name, (unsigned long)index))
    {
        constructed = ZelThreadConstruct(&record->thread, ZelStringCStr(&name), pool->priority,
                                         pool->threadParameter, ZelThreadPoolWorker_, start);
        ZelStringDestruct(&name);
    }
    if (!constructed)
    {
        ZelAllocatorDeallocate(pool->allocator, start, sizeof(ZelThreadPoolStart_));
        ZelAllocatorDeallocate(pool->allocator, record, sizeof(ZelThreadPoolThread));
        return ZEL_FALSE;
    }
    // Filled before the start and emptied again if the start fails; the held lock hides the state
    // in between.
    pool->threads.begin[index] = record;
    // Applied while the new thread still waits at its gate, so before the worker pops its first
    // job.
    if (ZelVectorSize(&pool->processorMask))
        ZelThreadSetProcessorMask(&record->thread, &pool->processorMask);
    if (!ZelThreadStart(&record->thread))
    {
        pool->threads.begin[index] = NULL;
        ZelThreadDestruct(&record->thread); /* never started: the worker never ran and start is ours */
        ZelAllocatorDeallocate(pool->allocator, start, sizeof(ZelThreadPoolStart_));
        ZelAllocatorDeallocate(pool->allocator, record, sizeof(ZelThreadPoolThread));
        return ZEL_FALSE;
    }
    // From here on the worker owns the hand-over record, and the slot record stays until a join.
    ++pool->runningThreads;
    return ZEL_TRUE;
}

/* Called with the lock held. */
static void ZelThreadPoolJoinThread_(ZelThreadPool* pool, size_t index)
{
    // The order is join, destruct, free: the thread uses the record until it has ended, so the
    // memory must outlive it.
    ZelThreadPoolThread* record = pool->threads.begin[index];
    ZelMutexAssertHeld(&pool->lock);
    /* Joined under the lock: the thread has left its loop (queue stopped, or stop item taken) and
     * takes the lock no more. */
    ZelThreadJoin(&record->thread);
    ZelThreadDestruct(&record->thread);
    ZelAllocatorDeallocate(pool->allocator, record, sizeof(ZelThreadPoolThread));
    pool->threads.begin[index] = NULL;
    --pool->runningThreads;
}

// Needs every thread joined already. The name's size is measured again, since strlen plus the
// terminator equals what was allocated. The pool record itself is left to the caller.
static void ZelThreadPoolRelease_(ZelThreadPool* pool)
{
    ZelBitVectorDestruct(&pool->processorMask);
    ZelVectorDestruct(&pool->threads);
    ZelQueueDestruct(&pool->workQueue);
    ZelMutexDestruct(&pool->lock);
    ZelAllocatorDeallocate(pool->allocator, pool->name, strlen(pool->name) + 1);
}

// Builds the members in a fixed order, and each failure undoes the earlier steps before returning
// NULL. With numThreads 0 the pool is built without workers and refuses jobs until it is grown.
static ZelThreadPool* ZelThreadPoolConstruct_(ZelThreadPool* pool, const char* name, int32_t priority,
                                              const ZelBitVector* processorMask, uint32_t threadParameter,
                                              uint32_t numThreads, uint32_t queueSize, ZelAllocator* allocator)
{
    size_t nameSize = strlen(name) + 1;
    pool->allocator = allocator;
    pool->name = static_cast<char*>(ZelAllocatorAllocate(allocator, nameSize));
    if (!pool->name)
        return NULL;
    memcpy(pool->name, name, nameSize);
    if (!ZelMutexConstruct(&pool->lock))
    {
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return NULL;
    }
    if (!ZelQueueConstruct(&pool->workQueue, queueSize, allocator))
    {
        ZelMutexDestruct(&pool->lock);
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return NULL;
    }
    // All slots begin as NULL, the mark of a free slot.
    ZelThreadPoolThread* none = NULL;
    ZelBitVectorConstructDefault(&pool->processorMask, allocator);
    // Remembered separately because two failures share the cleanup below, and just one of them
    // leaves a vector to destroy.
    ZelBool built = ZelVectorConstructN(&pool->threads, numThreads, &none, allocator) != NULL;
    if (!built || (processorMask && !ZelBitVectorAssign(&pool->processorMask, processorMask)))
    {
        if (built)
            ZelVectorDestruct(&pool->threads);
        ZelBitVectorDestruct(&pool->processorMask);
        ZelQueueDestruct(&pool->workQueue);
        ZelMutexDestruct(&pool->lock);
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return NULL;
    }
    pool->priority = priority;
    pool->threadParameter = threadParameter;
    pool->runningThreads = 0;
    pool->configuredThreads = numThreads;

    // Held over the whole loop because starting and joining both assert it. Workers already
    // started wait on the empty queue and do not need the lock meanwhile.
    ZelMutexLock(&pool->lock);
    for (uint32_t i = 0; i < numThreads; ++i)
    {
        if (!ZelThreadPoolStartThread_(pool, i))
        {
            // If slot 2 fails, slots 0 and 1 are already running. The stop must come before the
            // joins, or those workers would keep waiting for jobs and the joins would not return.
            ZelQueueStop(&pool->workQueue);
            for (uint32_t j = 0; j < i; ++j)
                ZelThreadPoolJoinThread_(pool, j);
            ZelMutexUnlock(&pool->lock);
            ZelThreadPoolRelease_(pool);
            return NULL;
        }
    }
    ZelMutexUnlock(&pool->lock);
    return pool;
}

ZelThreadPool* ZelThreadPoolConstruct(ZelThreadPool* pool, const char* name, int32_t priority,
                                      uint32_t threadParameter, uint32_t numThreads, uint32_t queueSize,
                                      ZelAllocator* allocator)
{
    return ZelThreadPoolConstruct_(pool, name, priority, NULL, threadParameter, numThreads, queueSize, allocator);
}

ZelThreadPool* ZelThreadPoolConstructWithProcessorMask(ZelThreadPool* pool, const char* name, int32_t priority,
                                                       const ZelBitVector* processorMask, uint32_t threadParameter,
                                                       uint32_t numThreads, uint32_t queueSize,
                                                       ZelAllocator* allocator)
{
    return ZelThreadPoolConstruct_(pool, name, priority, processorMask, threadParameter, numThreads, queueSize,
                                   allocator);
}

// A job still running may call the pool until its worker is joined, so the lock and the queue have
// to outlive the join loop.
void ZelThreadPoolDestruct(ZelThreadPool* pool)
{
    ZelQueueStop(&pool->workQueue);
    /* Joined without the lock: a job still running may submit to this pool, which takes it. */
    for (size_t i = 0;; ++i)
    {
        // Size and slot are read afresh in each round, since a running job may have changed them.
        ZelMutexLock(&pool->lock);
        ZelBool more = i < ZelVectorSize(&pool->threads);
        ZelThreadPoolThread* record = more ? pool->threads.begin[i] : NULL;
        ZelMutexUnlock(&pool->lock);
        if (!more)
            break;
        if (!record)
            continue;
        ZelMutexAssertNotHeld(&pool->lock);
        ZelThreadJoin(&record->thread);
        ZelMutexLock(&pool->lock);
        pool->threads.begin[i] = NULL;
        --pool->runningThreads;
        ZelMutexUnlock(&pool->lock);
        ZelThreadDestruct(&record->thread);
        ZelAllocatorDeallocate(pool->allocator, record, sizeof(ZelThreadPoolThread));
    }
    void* item;
    // With the workers gone, this frees items nobody popped, for example when the pool had been
    // shrunk to no threads.
    while (ZelQueueTryPop(&pool->workQueue, &item) == ZEL_QUEUE_STATUS_STOPPED)
        ZelThreadPoolFreeItem_(pool, static_cast<ZelThreadPoolWorkItem*>(item));
    ZelThreadPoolRelease_(pool);
}

// Common path of both Execute forms; wait chooses between the push that blocks on a full queue and
// the one that fails. After a successful push the item belongs to the worker that pops it,
// otherwise it is freed here.
static ZelBool ZelThreadPoolSubmit_(ZelThreadPool* pool, ZelThreadPoolFunction function, void* data,
                                    ZelBool wait)
{
    // NULL is reserved: a worker would take such an item for a stop item and read data as a shrink
    // request.
    if (!function)
        return ZEL_FALSE;
    // The lock covers just this read. Holding it over a blocking push could leave a worker stuck
    // on the lock while the push waits for that worker to make room.
    ZelMutexLock(&pool->lock);
    uint32_t configured = pool->configuredThreads;
    ZelMutexUnlock(&pool->lock);
    if (configured == 0)
        return ZEL_FALSE;
    ZelThreadPoolWorkItem* item =
        static_cast<ZelThreadPoolWorkItem*>(ZelAllocatorAllocate(pool->allocator, sizeof(ZelThreadPoolWorkItem)));
    if (!item)
        return ZEL_FALSE;
    item->data = data;
    item->function = function;
    if (!(wait ? ZelQueuePush(&pool->workQueue, item) : ZelQueueTryPush(&pool->workQueue, item)))
    {
        ZelThreadPoolFreeItem_(pool, item);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelThreadPoolExecute(ZelThreadPool* pool, ZelThreadPoolFunction function, void* data)
{
    return ZelThreadPoolSubmit_(pool, function, data, ZEL_FALSE);
}

ZelBool ZelThreadPoolExecuteBlocking(ZelThreadPool* pool, ZelThreadPoolFunction function, void* data)
{
    return ZelThreadPoolSubmit_(pool, function, data, ZEL_TRUE);
}

// Returns the requested count, which can be lower than the number of live threads while a shrink
// is waiting.
uint32_t ZelThreadPoolGetNumThreads(ZelThreadPool* pool)
{
    ZelMutexLock(&pool->lock);
    uint32_t n = pool->configuredThreads;
    ZelMutexUnlock(&pool->lock);
    return n;
}

// Called with the lock held and n above the configured count. Free slots are filled from the
// lowest index, so numbers given up by a shrink are used again: with slots 0 and 2 taken and n =
// 3, the new worker gets slot 1.
static ZelBool ZelThreadPoolGrow_(ZelThreadPool* pool, uint32_t n)
{
    uint32_t toStart = n - pool->configuredThreads;
    pool->configuredThreads = n;
    ZelThreadPoolThread* none = NULL;
    if (ZelVectorSize(&pool->threads) < n && !ZelVectorResize(&pool->threads, n, &none))
        return ZEL_FALSE;
    for (size_t i = 0; toStart > 0 && i < ZelVectorSize(&pool->threads); ++i)
    {
        if (pool->threads.begin[i])
            continue;
        if (!ZelThreadPoolStartThread_(pool, i))
            return ZEL_FALSE;
        --toStart;
    }
    return ZEL_TRUE;
}

// Growing happens wholly under the lock. Shrinking queues one stop item per surplus worker, waits,
// then joins. Whichever workers pop the items leave, so the freed slots can lie anywhere in the
// vector.
ZelBool ZelThreadPoolSetNumThreads(ZelThreadPool* pool, uint32_t n)
{
    ZelMutexLock(&pool->lock);
    if (n == pool->configuredThreads)
    {
        ZelMutexUnlock(&pool->lock);
        return ZEL_TRUE;
    }
    if (n > pool->configuredThreads)
    {
        ZelBool grown = ZelThreadPoolGrow_(pool, n);
        ZelMutexUnlock(&pool->lock);
        return grown;
    }

    ZelThreadPoolShrink_ request;
    if (!ZelSemaphoreConstruct(&request.semaphore, 0))
    {
        ZelMutexUnlock(&pool->lock);
        return ZEL_FALSE;
    }
    // Going from 5 threads to 2 gives a surplus of 3. The new count is stored before the lock is
    // dropped, so a second caller works out its difference from it.
    int32_t surplus = (int32_t)(pool->configuredThreads - n);
    pool->configuredThreads = n;
    request.remaining = surplus;
    ZelMutexUnlock(&pool->lock);

    /* Pushed without the lock: a full queue drains only while running jobs can take it. */
    ZelBool result = ZEL_TRUE;
    int32_t queued = 0;
    for (; queued < surplus; ++queued)
    {
        ZelThreadPoolWorkItem* item = static_cast<ZelThreadPoolWorkItem*>(
            ZelAllocatorAllocate(pool->allocator, sizeof(ZelThreadPoolWorkItem)));
        if (!item)
        {
            result = ZEL_FALSE;
            break;
        }
        // This points into the current stack frame, so the function must not return while a queued
        // stop item is untaken.
        item->data = &request;
        item->function = NULL;
        if (!ZelQueuePush(&pool->workQueue, item))
        {
            ZelThreadPoolFreeItem_(pool, item);
            result = ZEL_FALSE;
            break;
        }
    }
    /* Wait only for the stop items that are queued. Whoever brings the count to 0 owns the
     * release: a worker posts the semaphore, so then we must take that post before it goes. */
    ZelMutexLock(&pool->lock);
    int32_t unqueued = surplus - queued;
    // With a surplus of 3 and 1 item queued, this subtracts 2. If the worker has not come yet, 3
    // becomes 1, and the worker later makes it 0 and posts, so we wait. If it has, 2 becomes 0
    // here, nobody posts, and a wait would never end.
    request.remaining -= unqueued;
    ZelBool wait = !(unqueued > 0 && request.remaining == 0);
    ZelMutexUnlock(&pool->lock);
    if (wait)
        ZelSemaphoreWait(&request.semaphore);
    ZelSemaphoreDestruct(&request.semaphore);

    ZelMutexLock(&pool->lock);
    // This may also join workers that left for another shrink. Emptying the slot under the same
    // lock keeps a thread from being joined twice.
    for (size_t i = 0; i < ZelVectorSize(&pool->threads); ++i)
        if (pool->threads.begin[i] && pool->threads.begin[i]->exited)
            ZelThreadPoolJoinThread_(pool, i);
    ZelMutexUnlock(&pool->lock);
    return result;
}

// Affects workers started later; running threads keep the values they were constructed with.
ZelBool ZelThreadPoolSetThreadParameters(ZelThreadPool* pool, int32_t priority, uint32_t threadParameter)
{
    ZelMutexLock(&pool->lock);
    pool->priority = priority;
    pool->threadParameter = threadParameter;
    ZelMutexUnlock(&pool->lock);
    return ZEL_TRUE;
}

ZelBool ZelThreadPoolSetProcessorMask(ZelThreadPool* pool, const ZelBitVector* processorMask)
{
    // Copied before locking, so a failed copy leaves the old mask in place. After the swap this
    // local holds the old mask, which is destroyed outside the lock.
    ZelBitVector copy;
    if (!ZelBitVectorConstructCopy(&copy, processorMask))
        return ZEL_FALSE;
    ZelMutexLock(&pool->lock);
    ZelBitVectorSwap(&pool->processorMask, &copy);
    if (ZelVectorSize(&pool->processorMask))
    {
        for (size_t i = 0; i < ZelVectorSize(&pool->threads); ++i)
            if (pool->threads.begin[i])
                ZelThreadSetProcessorMask(&pool->threads.begin[i]->thread, &pool->processorMask);
    }
    ZelMutexUnlock(&pool->lock);
    ZelBitVectorDestruct(&copy);
    return ZEL_TRUE;
}

ZelBool ZelThreadPoolGetProcessorMask(ZelThreadPool* pool, ZelBitVector* processorMask)
{
    ZelMutexLock(&pool->lock);
    // Assigned under the lock, so a mask change on another thread is seen either whole or not at
    // all.
    ZelBool copied = ZelBitVectorAssign(processorMask, &pool->processorMask) != NULL;
    ZelMutexUnlock(&pool->lock);
    return copied;
}

ZelAllocator* ZelThreadPoolGetAllocator(ZelThreadPool* pool)
{
    return pool->allocator;
}
