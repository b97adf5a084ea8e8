#include "api/QuiloAsyncWorker.h"

#include "Zel/Os/ZelThread.h"

static const char* const kPoolName_ = "Execute Async";

QuiloAsyncWorker* QuiloAsyncWorkerImplConstruct(QuiloAsyncWorker* impl, uint32_t numThreads, uint32_t queueSize,
                                                ZelAllocator* allocator)
{
    impl->allocator = allocator;
    impl->reserved = 0;
    if (!ZelThreadPoolConstruct(&impl->pool, kPoolName_, ZelThreadGetNormalPriority(), 0, numThreads, queueSize,
                                allocator))
        return NULL;
    return impl;
}

void QuiloAsyncWorkerImplDestruct(QuiloAsyncWorker* impl)
{
    /* One stop item per thread goes behind the queued work, so everything queued still runs. */
    ZelThreadPoolSetNumThreads(&impl->pool, 0);
    ZelThreadPoolDestruct(&impl->pool);
}

static void QuiloAsyncWorkerDelete_(void* object, ZelAllocator* allocator)
{
    QuiloAsyncWorker* impl = static_cast<QuiloAsyncWorker*>(object);
    QuiloAsyncWorkerImplDestruct(impl);
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

static ZelSharedPtr* QuiloAsyncWorkerConstructHandleWithDeleter_(ZelSharedPtr* worker, QuiloAsyncWorker* impl,
                                                                ZelSharedPtrDeleter deleter, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(worker, impl, deleter, allocator);
}

ZelSharedPtr* QuiloAsyncWorkerConstruct(ZelSharedPtr* worker, uint32_t numThreads, uint32_t queueSize,
                                        ZelAllocator* allocator)
{
    QuiloAsyncWorker* impl = ZelAllocatorNew_<QuiloAsyncWorker>(allocator);
    if (!impl)
        return NULL;
    if (!QuiloAsyncWorkerConstructHandleWithDeleter_(worker, impl, QuiloAsyncWorkerDelete_, allocator))
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    if (!QuiloAsyncWorkerImplConstruct(impl, numThreads, queueSize, allocator))
    {
        /* The pool never started: give back the count block and the record without the deleter. */
        ZelAllocatorDeallocate(allocator, worker->refCount, sizeof(ZelSharedPtrRefCount));
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        ZelSharedPtrConstructDefault(worker);
        return NULL;
    }
    return worker;
}

static void QuiloAsyncWorkerRunTask_(void* data)
{
    QuiloAsyncTask* task = static_cast<QuiloAsyncTask*>(data);
    task->function(&task->arguments);
    ZelAllocator* allocator = task->allocator;
    QuiloAsyncTaskDestruct(task);
    ZelAllocatorDeallocate(allocator, task, sizeof(*task));
}

ZelBool QuiloAsyncWorkerExecute(ZelSharedPtr* worker, QuiloAsyncFunction function, const ZelProperties* arguments)
{
    QuiloAsyncWorker* impl = static_cast<QuiloAsyncWorker*>(worker->object);
    if (!impl || !function)
        return 0;
    QuiloAsyncTask* task = ZelAllocatorNew_<QuiloAsyncTask>(impl->allocator);
    if (!task)
        return 0;
    if (!QuiloAsyncTaskConstruct(task, function, arguments, impl->allocator))
    {
        ZelAllocatorDeallocate(impl->allocator, task, sizeof(*task));
        return 0;
    }
    if (ZelThreadPoolGetNumThreads(&impl->pool) == 0 ||
        !ZelThreadPoolExecuteBlocking(&impl->pool, QuiloAsyncWorkerRunTask_, task))
    {
        QuiloAsyncTaskDestruct(task);
        ZelAllocatorDeallocate(impl->allocator, task, sizeof(*task));
        return 0;
    }
    return 1;
}

QuiloAsyncTask* QuiloAsyncTaskConstruct(QuiloAsyncTask* task, QuiloAsyncFunction function,
                                        const ZelProperties* arguments, ZelAllocator* allocator)
{
    if (!ZelPropertiesConstructCopy(&task->arguments, arguments))
        return NULL;
    task->allocator = allocator;
    task->function = function;
    return task;
}

QuiloAsyncTask* QuiloAsyncTaskConstructCopy(QuiloAsyncTask* task, const QuiloAsyncTask* other)
{
    return QuiloAsyncTaskConstruct(task, other->function, &other->arguments, other->allocator);
}

QuiloAsyncTask* QuiloAsyncTaskAssign(QuiloAsyncTask* task, const QuiloAsyncTask* other)
{
    if (task != other && !ZelPropertiesAssign(&task->arguments, &other->arguments))
        return NULL;
    task->allocator = other->allocator;
    task->function = other->function;
    return task;
}

void QuiloAsyncTaskDestruct(QuiloAsyncTask* task)
{
    ZelPropertiesDestruct(&task->arguments);
}
