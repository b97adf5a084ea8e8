#ifndef ZEL_OS_ZELTHREAD_H
#define ZEL_OS_ZELTHREAD_H

#include "Zel/Os/Platform/ZelPlatformThread.h"
#include "Zel/Os/ZelSemaphore.h"

#include <atomic>

template <typename T>
struct ZelVector;
typedef ZelVector<uint64_t> ZelBitVector;

#define ZEL_THREAD_NAME_SIZE 32

typedef uint32_t ZelThreadId;

typedef struct ZelThread ZelThread;
typedef uint32_t (*ZelThreadEntry)(ZelThread* thread, void* data);
typedef void (*ZelThreadExitCallback)(ZelThread* thread, void* data);

/* A named thread, created suspended behind a start gate, joined by its owner. The owner keeps
 * the record alive until the thread has been joined. */
struct ZelThread
{
    char name[ZEL_THREAD_NAME_SIZE]; /* cut to 31 characters */
    int32_t priority;
    uint32_t parameter; /* kept for the owner; the thread does not use it */
    ZelThreadEntry entry;
    void* data;
    uint32_t result;
    uint32_t state; /* 0 constructed, 1 started, 2 joined */
    ZelPlatformThread handle;
    ZelThreadId threadId;
    ZelBinarySemaphore ready; /* the new thread is set up and waits at the gate */
    ZelBinarySemaphore gate;  /* opened by start, or by destruct of an unstarted thread */
    std::atomic<int> cancelled;
};

#define ZEL_THREAD_STATE_CONSTRUCTED 0
#define ZEL_THREAD_STATE_STARTED 1
#define ZEL_THREAD_STATE_JOINED 2

ZelThread* ZelThreadConstruct(ZelThread* thread, const char* name, int32_t priority, uint32_t parameter,
                              ZelThreadEntry entry, void* data);
ZelBool ZelThreadStart(ZelThread* thread);
uint32_t ZelThreadJoin(ZelThread* thread);
void ZelThreadDestruct(ZelThread* thread);

/* Fills the record like ZelThreadConstruct without creating a thread. */
ZelThread* ZelThreadConstructDescriptor(ZelThread* thread, const char* name, int32_t priority,
                                        uint32_t parameter, ZelThreadEntry entry, void* data);
const char* ZelThreadDescriptorGetName(const ZelThread* thread);

/* The engine thread running the caller, NULL on threads the engine did not create. */
ZelThread* ZelThreadGetCurrent(void);
/* "unknown" for NULL. */
const char* ZelThreadGetName(const ZelThread* thread);
ZelThreadId ZelThreadGetCurrentId(void);

ZelBool ZelThreadIdEqual(const ZelThreadId* a, const ZelThreadId* b);
uint32_t ZelThreadIdHash(const ZelThreadId* id);
ZelThreadId* ZelThreadIdConstructCopy(ZelThreadId* id, const ZelThreadId* other);
ZelThreadId* ZelThreadIdAssign(ZelThreadId* id, const ZelThreadId* other);
void ZelThreadIdDestruct(ZelThreadId* id);
ZelBool ZelThreadIdLess(const ZelThreadId* a, const ZelThreadId* b);
ZelBool ZelThreadIdIsCurrent(const ZelThreadId* id);

/* Whole milliseconds, truncated; below 1 ms yields. */
void ZelThreadSleep(ZelTime nanoseconds);
/* Until an absolute monotonic time; a past time yields. */
void ZelThreadSleepUntil(ZelTime time);

int32_t ZelThreadGetMinPriority(void);
int32_t ZelThreadGetMaxPriority(void);
int32_t ZelThreadGetNormalPriority(void);

/* Processor masks: bit i for processor i, of which only processors 0 to 3 are looked at. */
ZelBool ZelThreadSetProcessorMask(ZelThread* thread, const ZelBitVector* mask);
/* Adds the thread's allowed processors to the mask; bits already set stay set. */
ZelBool ZelThreadGetProcessorMask(ZelThread* thread, ZelBitVector* mask);
/* Sets in the mask the processors of an affinity word; returns the word. */
uint64_t ZelProcessorMaskFromOs_(uint64_t word, ZelBitVector* mask);

/* Called as callback(thread, data) on every engine thread whose entry has returned. */
ZelBool ZelThreadAddExitCallback(ZelThreadExitCallback callback, void* data);
ZelBool ZelThreadRemoveExitCallback(ZelThreadExitCallback callback, void* data);

ZelBool ZelThreadInitialize(void);
void ZelThreadUninitialize(void);

#endif
