#ifndef API_QUILOASYNCWORKER_H
#define API_QUILOASYNCWORKER_H

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelThreadPool.h"

/* The "Execute Async" worker: work that must not run on the caller's thread, one task at a time in
   queue order. Held through a ZelSharedPtr whose release stops the pool after the queued work. */
typedef struct QuiloAsyncWorker
{
    ZelAllocator* allocator;
    ZelThreadPool pool;
    uint32_t reserved;
} QuiloAsyncWorker;

typedef void (*QuiloAsyncFunction)(ZelProperties* arguments);

typedef struct QuiloAsyncTask
{
    ZelAllocator* allocator;
    QuiloAsyncFunction function;
    ZelProperties arguments; /* the task's own copy; "pointer" keeps the object alive */
} QuiloAsyncTask;

ZelSharedPtr* QuiloAsyncWorkerConstruct(ZelSharedPtr* worker, uint32_t numThreads, uint32_t queueSize,
                                        ZelAllocator* allocator);
/* True when the task is queued; blocks while the queue is full. The store is copied. */
ZelBool QuiloAsyncWorkerExecute(ZelSharedPtr* worker, QuiloAsyncFunction function, const ZelProperties* arguments);

QuiloAsyncWorker* QuiloAsyncWorkerImplConstruct(QuiloAsyncWorker* impl, uint32_t numThreads, uint32_t queueSize,
                                                ZelAllocator* allocator);
void QuiloAsyncWorkerImplDestruct(QuiloAsyncWorker* impl);

QuiloAsyncTask* QuiloAsyncTaskConstruct(QuiloAsyncTask* task, QuiloAsyncFunction function,
                                        const ZelProperties* arguments, ZelAllocator* allocator);
QuiloAsyncTask* QuiloAsyncTaskConstructCopy(QuiloAsyncTask* task, const QuiloAsyncTask* other);
QuiloAsyncTask* QuiloAsyncTaskAssign(QuiloAsyncTask* task, const QuiloAsyncTask* other);
void QuiloAsyncTaskDestruct(QuiloAsyncTask* task);

#endif
