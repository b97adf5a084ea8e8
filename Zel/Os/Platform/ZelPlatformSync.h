#ifndef ZEL_OS_PLATFORM_ZELPLATFORMSYNC_H
#define ZEL_OS_PLATFORM_ZELPLATFORMSYNC_H

#include "Zel/Os/ZelTypes.h"

/* Opaque storage for the system's lock objects, so that engine headers stay free of system
 * headers; the sizes are checked against the real types where they are used. */
typedef struct ZelPlatformMutex
{
    alignas(8) unsigned char storage[40];
} ZelPlatformMutex;

typedef struct ZelPlatformCond
{
    alignas(8) unsigned char storage[48];
} ZelPlatformCond;

typedef struct ZelPlatformSemaphore
{
    alignas(8) unsigned char storage[32];
} ZelPlatformSemaphore;

ZelBool ZelPlatformMutexInit(ZelPlatformMutex* mutex, ZelBool recursive);
void ZelPlatformMutexDestroy(ZelPlatformMutex* mutex);
void ZelPlatformMutexLock(ZelPlatformMutex* mutex);
ZelBool ZelPlatformMutexTryLock(ZelPlatformMutex* mutex);
void ZelPlatformMutexUnlock(ZelPlatformMutex* mutex);

/* Conditions wait on the monotonic clock, so wall-clock steps never stretch or cut a wait. */
ZelBool ZelPlatformCondInit(ZelPlatformCond* cond);
void ZelPlatformCondDestroy(ZelPlatformCond* cond);
void ZelPlatformCondWait(ZelPlatformCond* cond, ZelPlatformMutex* mutex);
/* Deadline in monotonic nanoseconds; false once it has passed. */
ZelBool ZelPlatformCondWaitUntil(ZelPlatformCond* cond, ZelPlatformMutex* mutex, ZelTime deadline);
void ZelPlatformCondSignal(ZelPlatformCond* cond);
void ZelPlatformCondBroadcast(ZelPlatformCond* cond);

ZelBool ZelPlatformSemaphoreInit(ZelPlatformSemaphore* sem, uint32_t initialCount);
void ZelPlatformSemaphoreDestroy(ZelPlatformSemaphore* sem);
ZelBool ZelPlatformSemaphorePost(ZelPlatformSemaphore* sem);
void ZelPlatformSemaphoreWait(ZelPlatformSemaphore* sem);
ZelBool ZelPlatformSemaphoreWaitUntil(ZelPlatformSemaphore* sem, ZelTime deadline);
int32_t ZelPlatformSemaphoreGetValue(ZelPlatformSemaphore* sem);

/* Monotonic clock in nanoseconds. */
ZelTime ZelPlatformGetMonotonicTime(void);
/* Kernel id of the calling thread (never 0). */
uint32_t ZelPlatformThreadGetCurrentId(void);

#endif
