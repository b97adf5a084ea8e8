#ifndef ZEL_OS_ZELMUTEX_H
#define ZEL_OS_ZELMUTEX_H

#include "Zel/Os/Platform/ZelPlatformSync.h"
#include "Zel/Os/ZelAssert.h"

#include <atomic>

/* A recursive lock: the owner may lock again and the lock is free after as many unlocks.
 * Owner and depth are kept beside the system lock for the debug forms and for conditions. */
typedef struct ZelMutex
{
    ZelPlatformMutex handle;
    std::atomic<uint32_t> owner; /* OS id of the holding thread, 0 when free */
    std::atomic<uint32_t> count; /* recursion depth; written only by the holder */
} ZelMutex;

/* Callers test the result and log their own failure line. */
ZelMutex* ZelMutexConstruct(ZelMutex* mutex);
void ZelMutexDestruct(ZelMutex* mutex);
void ZelMutexLock(ZelMutex* mutex);
void ZelMutexUnlock(ZelMutex* mutex);
/* Forms that log owner, depth, wait time and (depth above 0) the caller's stack. */
void ZelMutexLockDebug_(ZelMutex* mutex, uint32_t stackDepth);
void ZelMutexUnlockDebug_(ZelMutex* mutex, uint32_t stackDepth);

/* True when the calling thread holds the lock. */
ZelBool ZelMutexIsHeldByCurrentThread(const ZelMutex* mutex);

/* For functions that require their caller to hold the lock: checked builds abort when it does not. */
#if ZEL_ASSERTS_ENABLED
#define ZelMutexAssertHeld(mutex) ZEL_ASSERT(ZelMutexIsHeldByCurrentThread(mutex))
#else
#define ZelMutexAssertHeld(mutex) ((void)(mutex))
#endif

/* Before a call that waits for another thread (a timer stop or destruct, a guard disable or retire,
 * a thread join): a recursive lock held there, even once more than released, deadlocks. The failure
 * names the lock expression. */
#if ZEL_ASSERTS_ENABLED
#define ZelMutexAssertNotHeld(mutex) \
    (ZelMutexIsHeldByCurrentThread(mutex) ? ZelAssertFail("lock not held: " #mutex, __func__, __FILE__, __LINE__) \
                                          : (void)0)
#else
#define ZelMutexAssertNotHeld(mutex) ((void)(mutex))
#endif

/* Holds a lock for a scope. A null lock holds nothing (a module lock not yet built); Release ends
 * the hold early, before a call that must run unlocked. */
class ZelMutexHold
{
public:
    explicit ZelMutexHold(ZelMutex* mutex) : mutex_(mutex)
    {
        if (mutex_ != NULL)
            ZelMutexLock(mutex_);
    }
    explicit ZelMutexHold(const ZelMutex* mutex) : ZelMutexHold(const_cast<ZelMutex*>(mutex)) {}
    ~ZelMutexHold()
    {
        if (mutex_ != NULL)
            ZelMutexUnlock(mutex_);
    }
    void Release()
    {
        if (mutex_ != NULL)
            ZelMutexUnlock(mutex_);
        mutex_ = NULL;
    }
    ZelMutexHold(const ZelMutexHold&) = delete;
    ZelMutexHold& operator=(const ZelMutexHold&) = delete;

private:
    ZelMutex* mutex_;
};

/* Registers the "ZelMutex" log category; part of the OS layer's start. */
ZelBool ZelMutexInitialize(void);
/* The category under which locks and conditions log; -1 before start. */
int ZelMutexGetLogCategory(void);

#endif
