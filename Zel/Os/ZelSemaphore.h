#ifndef ZEL_OS_ZELSEMAPHORE_H
#define ZEL_OS_ZELSEMAPHORE_H

#include "Zel/Os/Platform/ZelPlatformSync.h"

/* A wake-up signal holding at most one pending post: any number of posts before a wait
 * release exactly one wait. */
typedef struct ZelBinarySemaphore
{
    ZelPlatformMutex lock;
    ZelPlatformCond cond;
    int pending;
} ZelBinarySemaphore;

ZelBinarySemaphore* ZelBinarySemaphoreConstruct(ZelBinarySemaphore* semaphore);
void ZelBinarySemaphoreDestruct(ZelBinarySemaphore* semaphore);
ZelBool ZelBinarySemaphorePost(ZelBinarySemaphore* semaphore);
/* Timeout in ns, rounded up to whole milliseconds; ZEL_TIME_INFINITE (or above (2^32-1) ms)
 * waits without limit, 0 polls. True when signalled. */
ZelBool ZelBinarySemaphoreWait(ZelBinarySemaphore* semaphore, ZelTime timeout);
/* Deadline in monotonic ns; a past deadline (or 0) polls. */
ZelBool ZelBinarySemaphoreWaitUntil(ZelBinarySemaphore* semaphore, ZelTime deadline);

#define ZEL_SEMAPHORE_MAX_COUNT 0x8000

typedef struct ZelSemaphore
{
    ZelPlatformSemaphore handle;
} ZelSemaphore;

ZelSemaphore* ZelSemaphoreConstruct(ZelSemaphore* semaphore, uint32_t initialCount);
void ZelSemaphoreDestruct(ZelSemaphore* semaphore);
/* Releasing beyond the maximum count is a caller error and fails an assertion. */
void ZelSemaphoreRelease_(ZelSemaphore* semaphore);
void ZelSemaphoreWait(ZelSemaphore* semaphore);

#endif
