#include "Zel/Os/ZelMutex.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelStackTrace.h"

#include <atomic>

/* Registered again at each start, while threads of a stack that outlived the last one may log. */
static std::atomic<int> gZelMutexCategory{-1};

ZelMutex* ZelMutexConstruct(ZelMutex* mutex)
{
    if (!ZelPlatformMutexInit(&mutex->handle, ZEL_TRUE))
        return NULL;
    mutex->owner.store(0, std::memory_order_relaxed);
    mutex->count.store(0, std::memory_order_relaxed);
    return mutex;
}

void ZelMutexDestruct(ZelMutex* mutex)
{
    ZelPlatformMutexDestroy(&mutex->handle);
}

/* Only the holder writes owner and count; relaxed accesses let the debug forms read them from
 * other threads without a data race. */
void ZelMutexLock(ZelMutex* mutex)
{
    ZelPlatformMutexLock(&mutex->handle);
    mutex->owner.store(ZelPlatformThreadGetCurrentId(), std::memory_order_relaxed);
    mutex->count.store(mutex->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ZelMutexUnlock(ZelMutex* mutex)
{
    uint32_t count = mutex->count.load(std::memory_order_relaxed) - 1;
    mutex->count.store(count, std::memory_order_relaxed);
    if (count == 0)
        mutex->owner.store(0, std::memory_order_relaxed);
    ZelPlatformMutexUnlock(&mutex->handle);
}

/* Only this thread can have stored its own id, so a relaxed read answers for it. */
ZelBool ZelMutexIsHeldByCurrentThread(const ZelMutex* mutex)
{
    return mutex->owner.load(std::memory_order_relaxed) == ZelPlatformThreadGetCurrentId() ? ZEL_TRUE : ZEL_FALSE;
}

static const char* StackText_(char* buffer, size_t size, uint32_t stackDepth)
{
    buffer[0] = '\0';
    if (stackDepth != 0 && ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelMutexGetLogCategory()) &&
        !ZelStackTraceGet(buffer, size, stackDepth, ZEL_TRUE, "; "))
        buffer[0] = '\0';
    return buffer;
}

/* A fixed source, so that a trace reads the same whatever is edited in this file. */
#define ZEL_MUTEX_DEBUG_LOG_(line, ...)                                                                      \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelMutexGetLogCategory(), "ZelMutex", line, __func__, __VA_ARGS__)

void ZelMutexLockDebug_(ZelMutex* mutex, uint32_t stackDepth)
{
    ZelTime start = ZelPlatformGetMonotonicTime();
    char stack[2048];
    StackText_(stack, sizeof(stack), stackDepth);
    ZEL_MUTEX_DEBUG_LOG_(95, "Locking mutex %p: owner: %u count: %lu stack: %s", (void*)mutex,
            mutex->owner.load(std::memory_order_relaxed), (unsigned long)mutex->count.load(std::memory_order_relaxed),
            stack);
    ZelMutexLock(mutex);
    ZelTime waited = ZelPlatformGetMonotonicTime() - start;
    ZEL_MUTEX_DEBUG_LOG_(108,
            "Locked mutex %p: time: %lld.%06ld ms owner: %u count: %lu stack: %s", (void*)mutex,
            (long long)(waited / 1000000), (long)(waited % 1000000), mutex->owner.load(std::memory_order_relaxed),
            (unsigned long)mutex->count.load(std::memory_order_relaxed), stack);
}

void ZelMutexUnlockDebug_(ZelMutex* mutex, uint32_t stackDepth)
{
    char stack[2048];
    StackText_(stack, sizeof(stack), stackDepth);
    ZEL_MUTEX_DEBUG_LOG_(122, "Unlocking mutex %p: owner: %u count: %lu stack: %s",
            (void*)mutex, mutex->owner.load(std::memory_order_relaxed),
            (unsigned long)mutex->count.load(std::memory_order_relaxed), stack);
    ZelMutexUnlock(mutex);
}

ZelBool ZelMutexInitialize(void)
{
    const int category = ZelLogRegisterCategory("ZelMutex", "Mutexes, semaphores, and condition variables");
    gZelMutexCategory.store(category, std::memory_order_relaxed);
    return category != -1;
}

int ZelMutexGetLogCategory(void)
{
    return gZelMutexCategory.load(std::memory_order_relaxed);
}
