#ifndef ZEL_OS_PLATFORM_ZELPLATFORMTHREAD_H
#define ZEL_OS_PLATFORM_ZELPLATFORMTHREAD_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelPlatformThread
{
    unsigned long handle; /* the system's thread handle */
} ZelPlatformThread;

typedef void (*ZelPlatformThreadRoutine)(void* argument);

/* Starts routine(argument) on a new thread with the default stack size. */
ZelBool ZelPlatformThreadCreate(ZelPlatformThread* thread, ZelPlatformThreadRoutine routine, void* argument);
void ZelPlatformThreadJoin(ZelPlatformThread* thread);

/* The kernel shows only the first 15 bytes of the name; longer names are cut for it. */
void ZelPlatformThreadSetCurrentName(const char* name);

/* True when the process runs under a real-time scheduling policy. */
ZelBool ZelPlatformProcessIsRealtime(void);
/* Sets the calling thread's priority on a scale from -15 (idle) to 15 (time critical). */
ZelBool ZelPlatformThreadSetCurrentPriority(int osPriority);

/* Affinity words: bit i stands for processor i. */
ZelBool ZelPlatformThreadSetAffinity(ZelPlatformThread* thread, uint64_t word);
ZelBool ZelPlatformThreadGetAffinity(ZelPlatformThread* thread, uint64_t* word);

void ZelPlatformSleepMilliseconds(int64_t milliseconds);
void ZelPlatformYield(void);

#endif
