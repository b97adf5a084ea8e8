#include "Zel/Os/ZelMutex.h"

static int gZelMutexCategory = -1;

ZelMutex* ZelMutexConstruct(ZelMutex* mutex)
{
    if (!ZelPlatformMutexInit(&mutex->handle, ZEL_TRUE))
        return NULL;
    mutex->owner.store(0, std::memory_order_relaxed);
    mutex->count = 0;
    return mutex;
}

void ZelMutexDestruct(ZelMutex* mutex)
{
    ZelPlatformMutexDestroy(&mutex->handle);
}

void ZelMutexLock(ZelMutex* mutex)
{
    ZelPlatformMutexLock(&mutex->handle);
    mutex->owner.store(ZelPlatformThreadGetCurrentId(), std::memory_order_relaxed);
    ++mutex->count;
}

void ZelMutexUnlock(ZelMutex* mutex)
{
    if (--mutex->count == 0)
        mutex->owner.store(0, std::memory_order_relaxed);
    ZelPlatformMutexUnlock(&mutex->handle);
}

void ZelMutexLockDebug_(ZelMutex* mutex, uint32_t stackDepth)
{
    (void)stackDepth;
    ZelMutexLock(mutex);
}

void ZelMutexUnlockDebug_(ZelMutex* mutex, uint32_t stackDepth)
{
    (void)stackDepth;
    ZelMutexUnlock(mutex);
}

ZelBool ZelMutexInitialize(void)
{
    return ZEL_TRUE;
}

int ZelMutexGetLogCategory(void)
{
    return gZelMutexCategory;
}
