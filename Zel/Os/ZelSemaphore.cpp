/*
 * Two blocking primitives over the platform layer: a one-slot signal built from a mutex, a
 * condition and a flag, and a counted semaphore that wraps the platform's own. Both timed waits on
 * the signal are reduced to a relative length in whole milliseconds and meet in one wait loop. The
 * flag is read and written only under the lock once construction is done.
 */
#include "Zel/Os/ZelSemaphore.h"

#include "Zel/Os/ZelAssert.h"

/* Longest finite wait the millisecond timeout can express. */
static const ZelTime kMaxFiniteWait_ = INT64_C(4294967295000000);

ZelBinarySemaphore* ZelBinarySemaphoreConstruct(ZelBinarySemaphore* semaphore)
{
    if (!ZelPlatformMutexInit(&semaphore->lock, ZEL_FALSE))
        return NULL;
    if (!ZelPlatformCondInit(&semaphore->cond))
    {
        // Undo the mutex so that a NULL return leaves nothing to destruct.
        ZelPlatformMutexDestroy(&semaphore->lock);
        return NULL;
    }
    semaphore->pending = 0;
    return semaphore;
}

void ZelBinarySemaphoreDestruct(ZelBinarySemaphore* semaphore)
{
    ZelPlatformCondDestroy(&semaphore->cond);
    ZelPlatformMutexDestroy(&semaphore->lock);
}

ZelBool ZelBinarySemaphorePost(ZelBinarySemaphore* semaphore)
{
    ZelPlatformMutexLock(&semaphore->lock);
    // Set, not incremented, which is why repeated posts merge into one.
    semaphore->pending = 1;
    ZelPlatformCondSignal(&semaphore->cond);
    ZelPlatformMutexUnlock(&semaphore->lock);
    return ZEL_TRUE;
}

/* waitNs: ZEL_TIME_INFINITE or a whole number of milliseconds in ns. */
static ZelBool Wait_(ZelBinarySemaphore* semaphore, ZelTime waitNs)
{
    // Fixing an absolute end time once keeps repeated wake-ups from extending the wait.
    ZelTime deadline = waitNs == ZEL_TIME_INFINITE ? ZEL_TIME_INFINITE : ZelPlatformGetMonotonicTime() + waitNs;
    ZelPlatformMutexLock(&semaphore->lock);
    // The flag is tested again after each wake-up, since a condition can wake without a post or
    // another waiter may have taken it.
    while (!semaphore->pending)
    {
        if (deadline == ZEL_TIME_INFINITE)
            ZelPlatformCondWait(&semaphore->cond, &semaphore->lock);
        else if (!ZelPlatformCondWaitUntil(&semaphore->cond, &semaphore->lock, deadline))
            break;
    }
    // Read after a timeout too, so a post that arrived just at the end still counts; clearing it
    // consumes the post.
    ZelBool signalled = semaphore->pending;
    semaphore->pending = 0;
    ZelPlatformMutexUnlock(&semaphore->lock);
    return signalled;
}

static ZelTime RoundUpToMilliseconds_(ZelTime ns)
{
    if (ns == ZEL_TIME_INFINITE || ns > kMaxFiniteWait_)
        return ZEL_TIME_INFINITE;
    if (ns <= 0)
        return 0;
    // 1500000 ns becomes 2000000. Rounding up keeps a short positive wait from turning into a
    // poll.
    return (ns + 999999) / 1000000 * 1000000;
}

ZelBool ZelBinarySemaphoreWait(ZelBinarySemaphore* semaphore, ZelTime timeout)
{
    return Wait_(semaphore, RoundUpToMilliseconds_(timeout));
}

ZelBool ZelBinarySemaphoreWaitUntil(ZelBinarySemaphore* semaphore, ZelTime deadline)
{
    // Infinite is handled before the subtraction below, which would turn it into an ordinary
    // length.
    if (deadline == ZEL_TIME_INFINITE)
        return Wait_(semaphore, ZEL_TIME_INFINITE);
    if (deadline == 0)
        return Wait_(semaphore, 0);
    ZelTime now = ZelPlatformGetMonotonicTime();
    return Wait_(semaphore, deadline <= now ? 0 : RoundUpToMilliseconds_(deadline - now));
}

ZelSemaphore* ZelSemaphoreConstruct(ZelSemaphore* semaphore, uint32_t initialCount)
{
    // The range is checked before the platform call; 0 and the maximum itself are accepted.
    if (initialCount > ZEL_SEMAPHORE_MAX_COUNT || !ZelPlatformSemaphoreInit(&semaphore->handle, initialCount))
        return NULL;
    return semaphore;
}

void ZelSemaphoreDestruct(ZelSemaphore* semaphore)
{
    ZelPlatformSemaphoreDestroy(&semaphore->handle);
}

void ZelSemaphoreRelease_(ZelSemaphore* semaphore)
{
    // At the maximum the post is skipped, and a failed post reaches the same assertion.
    ZelBool ret = ZelPlatformSemaphoreGetValue(&semaphore->handle) < ZEL_SEMAPHORE_MAX_COUNT &&
                  ZelPlatformSemaphorePost(&semaphore->handle);
    if (!ret)
        ZelAssertFail("ret", "ZelSemaphoreRelease_", "ZelSemaphoreInline", 86);
}

void ZelSemaphoreWait(ZelSemaphore* semaphore)
{
    ZelPlatformSemaphoreWait(&semaphore->handle);
}
