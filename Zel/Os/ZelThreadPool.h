#ifndef ZEL_OS_ZELTHREADPOOL_H
#define ZEL_OS_ZELTHREADPOOL_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelVector.h"

typedef void (*ZelThreadPoolFunction)(void* data);

/* A submitted job; a NULL function marks a request for one worker to end. */
typedef struct ZelThreadPoolWorkItem
{
    void* data;
    ZelThreadPoolFunction function;
} ZelThreadPoolWorkItem;

typedef struct ZelThreadPoolThread
{
    ZelThread thread;
    ZelBool exited; /* took a stop item; joined by the shrink that queued it */
} ZelThreadPoolThread;

/* Named workers ("<name>-<slot>") fed by one bounded queue; the thread count can change while
 * jobs run. */
typedef struct ZelThreadPool
{
    char* name;
    ZelMutex lock; /* guards the counts, the slots and the parameters */
    int32_t runningThreads;
    uint32_t configuredThreads;
    ZelQueue workQueue;
    ZelVector<ZelThreadPoolThread*> threads; /* one slot per thread index, NULL when free */
    int32_t priority;
    uint32_t threadParameter;
    ZelBitVector processorMask; /* empty: threads are not bound */
    ZelAllocator* allocator;
} ZelThreadPool;

ZelThreadPool* ZelThreadPoolConstruct(ZelThreadPool* pool, const char* name, int32_t priority,
                                      uint32_t threadParameter, uint32_t numThreads, uint32_t queueSize,
                                      ZelAllocator* allocator);
ZelThreadPool* ZelThreadPoolConstructWithProcessorMask(ZelThreadPool* pool, const char* name, int32_t priority,
                                                       const ZelBitVector* processorMask, uint32_t threadParameter,
                                                       uint32_t numThreads, uint32_t queueSize,
                                                       ZelAllocator* allocator);
/* Jobs still queued are dropped without running. */
void ZelThreadPoolDestruct(ZelThreadPool* pool);
/* False when the queue is full, the pool has no thread, or function is NULL. */
ZelBool ZelThreadPoolExecute(ZelThreadPool* pool, ZelThreadPoolFunction function, void* data);
/* As Execute, but waits for room in the queue. */
ZelBool ZelThreadPoolExecuteBlocking(ZelThreadPool* pool, ZelThreadPoolFunction function, void* data);
uint32_t ZelThreadPoolGetNumThreads(ZelThreadPool* pool);
/* Shrinking waits until the surplus workers have taken the jobs queued before them and ended. */
ZelBool ZelThreadPoolSetNumThreads(ZelThreadPool* pool, uint32_t numThreads);
ZelBool ZelThreadPoolSetThreadParameters(ZelThreadPool* pool, int32_t priority, uint32_t threadParameter);
ZelBool ZelThreadPoolSetProcessorMask(ZelThreadPool* pool, const ZelBitVector* processorMask);
ZelBool ZelThreadPoolGetProcessorMask(ZelThreadPool* pool, ZelBitVector* processorMask);
ZelAllocator* ZelThreadPoolGetAllocator(ZelThreadPool* pool);

#endif
