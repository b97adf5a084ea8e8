/*
 * Runs threads that are created at once but held at a gate until they are started, and keeps a
 * process-wide list of callbacks for threads that finish. Construction creates the system thread
 * and waits until it has published its id; starting opens the gate, and joining or destructing
 * waits for the end and releases the semaphores. The state field decides which of these steps
 * still applies. The callback list and its lock exist only between ZelThreadInitialize and
 * ZelThreadUninitialize, guarded by an atomic flag. The rest covers ids, sleeping, priorities and
 * processor masks.
 */
#include "Zel/Os/ZelThread.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelCom.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"


// Set by ZelThreadEntry_, so it stays NULL on threads not created here, such as the main thread.
static thread_local ZelThread* tCurrent;

// A registration is identified by both fields, so one callback may be registered several times
// with different data.
typedef struct ExitPair_
{
    ZelThreadExitCallback callback;
    void* data;
} ExitPair_;

static ZelMutex gExitLock;
static ZelList<ExitPair_> gExitCallbacks;
// Stored with release after the lock and the list are built, and read with acquire before they are
// used.
static std::atomic<int> gInitialized;

static const int32_t kOsIdle_ = -15;
static const int32_t kOsTimeCritical_ = 15;

// Only the two ends of the process's range are mapped. In a process that is not realtime, -3
// becomes -15 and 3 becomes 15, while 2 stays 2.
static int32_t MapPriority_(int32_t priority)
{
    if (priority == ZelThreadGetMinPriority())
        return kOsIdle_;
    if (priority == ZelThreadGetMaxPriority())
        return kOsTimeCritical_;
    return priority;
}

// Only fills in the fields: no semaphore and no system thread is created. A NULL name becomes an
// empty one.
ZelThread* ZelThreadConstructDescriptor(ZelThread* thread, const char* name, int32_t priority,
                                        uint32_t parameter, ZelThreadEntry entry, void* data)
{
    ZelCStrCopy(thread->name, name ? name : "", ZEL_THREAD_NAME_SIZE);
    thread->priority = priority;
    thread->parameter = parameter;
    thread->entry = entry;
    thread->data = data;
    thread->result = 0;
    thread->state = ZEL_THREAD_STATE_CONSTRUCTED;
    thread->handle.handle = 0;
    thread->threadId = 0;
    thread->cancelled.store(0, std::memory_order_relaxed);
    return thread;
}

const char* ZelThreadDescriptorGetName(const ZelThread* thread)
{
    return ZelThreadGetName(thread);
}

static void ZelThreadRunExitCallbacks_(ZelThread* thread)
{
    if (!gInitialized.load(std::memory_order_acquire))
        return;
    /* Callbacks run from a copy, outside the lock, so that they may register or remove callbacks. */
    ZelList<ExitPair_> copy;
    ZelMutexLock(&gExitLock);
    // The copy keeps the order of registration. If it cannot be made, no callback runs.
    ZelBool copied = ZelListConstructCopy(&copy, &gExitCallbacks) != NULL;
    ZelMutexUnlock(&gExitLock);
    if (!copied)
        return;
    for (const ZelListNode<ExitPair_>* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
        n->element.callback(thread, n->element.data);
    ZelListClear(&copy);
}

static void ZelThreadEntry_(void* argument)
{
    ZelThread* thread = static_cast<ZelThread*>(argument);
    tCurrent = thread;
    thread->threadId = ZelThreadGetCurrentId();
    ZelPlatformThreadSetCurrentName(thread->name);
    /* An unprivileged process may not raise priorities; the thread then runs at the one it inherited. */
    ZelPlatformThreadSetCurrentPriority(MapPriority_(thread->priority));
    // Lets ZelThreadConstruct return; from here the thread sleeps until ZelThreadStart or
    // ZelThreadDestruct posts the gate.
    ZelBinarySemaphorePost(&thread->ready);
    ZelBinarySemaphoreWait(&thread->gate, ZEL_TIME_INFINITE);
    if (thread->cancelled.load(std::memory_order_acquire))
        return;
    // If this fails, neither the entry nor the exit callbacks run, and the result stays 0.
    if (!ZelComEnter(ZEL_COM_MODE_MULTI))
        return;
    thread->result = thread->entry(thread, thread->data);
    // Runs on the ending thread with the result already stored and before ZelComLeave, so
    // callbacks still have COM available.
    ZelThreadRunExitCallbacks_(thread);
    ZelComLeave();
}

ZelThread* ZelThreadConstruct(ZelThread* thread, const char* name, int32_t priority, uint32_t parameter,
                              ZelThreadEntry entry, void* data)
{
    // Has to come first, because the new thread reads these fields as soon as it exists. It keeps
    // the pointer, so the struct must not move until the thread is joined.
    ZelThreadConstructDescriptor(thread, name, priority, parameter, entry, data);
    if (!ZelBinarySemaphoreConstruct(&thread->ready))
        return NULL;
    if (!ZelBinarySemaphoreConstruct(&thread->gate))
    {
        ZelBinarySemaphoreDestruct(&thread->ready);
        return NULL;
    }
    if (ZEL_TEST_HOOK_FAILS("ZelThreadConstruct_Create") ||
        !ZelPlatformThreadCreate(&thread->handle, ZelThreadEntry_, thread))
    {
        // The semaphores are gone after a failure while the state still says constructed, so
        // ZelThreadDestruct must not follow a NULL return.
        ZelBinarySemaphoreDestruct(&thread->gate);
        ZelBinarySemaphoreDestruct(&thread->ready);
        return NULL;
    }
    /* The thread id is known only once the new thread has run up to its gate. */
    ZelBinarySemaphoreWait(&thread->ready, ZEL_TIME_INFINITE);
    return thread;
}

// Works once per thread; later calls return ZEL_FALSE. The state is not atomic, so start, join and
// destruct of one thread must not overlap.
ZelBool ZelThreadStart(ZelThread* thread)
{
    if (thread->state != ZEL_THREAD_STATE_CONSTRUCTED)
        return ZEL_FALSE;
    thread->state = ZEL_THREAD_STATE_STARTED;
    ZelBinarySemaphorePost(&thread->gate);
    return ZEL_TRUE;
}

static void Reap_(ZelThread* thread)
{
    // The join comes first, because the thread may still be using the semaphores destructed next.
    ZelPlatformThreadJoin(&thread->handle);
    ZelBinarySemaphoreDestruct(&thread->gate);
    ZelBinarySemaphoreDestruct(&thread->ready);
    thread->state = ZEL_THREAD_STATE_JOINED;
}

// A thread that was never started is not waited for and yields 0. Joining again returns the stored
// result.
uint32_t ZelThreadJoin(ZelThread* thread)
{
    if (thread->state == ZEL_THREAD_STATE_STARTED)
        Reap_(thread);
    return thread->result;
}

// Blocks until the entry has returned if the thread was started, and does nothing once it was
// joined.
void ZelThreadDestruct(ZelThread* thread)
{
    if (thread->state == ZEL_THREAD_STATE_STARTED)
    {
        Reap_(thread);
    }
    else if (thread->state == ZEL_THREAD_STATE_CONSTRUCTED)
    {
        /* Never started: release the waiting thread without running its entry. */
        thread->cancelled.store(1, std::memory_order_release);
        ZelBinarySemaphorePost(&thread->gate);
        Reap_(thread);
    }
}

ZelThread* ZelThreadGetCurrent(void)
{
    return tCurrent;
}

// Accepts NULL, so the result of ZelThreadGetCurrent can be passed on any thread.
const char* ZelThreadGetName(const ZelThread* thread)
{
    return thread ? thread->name : "unknown";
}

ZelThreadId ZelThreadGetCurrentId(void)
{
    return ZelPlatformThreadGetCurrentId();
}

ZelBool ZelThreadIdEqual(const ZelThreadId* a, const ZelThreadId* b)
{
    return *a == *b;
}

// The id serves as its own hash, so equal ids hash equally.
uint32_t ZelThreadIdHash(const ZelThreadId* id)
{
    return *id;
}

ZelThreadId* ZelThreadIdConstructCopy(ZelThreadId* id, const ZelThreadId* other)
{
    *id = *other;
    return id;
}

ZelThreadId* ZelThreadIdAssign(ZelThreadId* id, const ZelThreadId* other)
{
    *id = *other;
    return id;
}

void ZelThreadIdDestruct(ZelThreadId* id)
{
    (void)id;
}

/* Ids have no order of their own: hashed containers key them by equality. */
ZelBool ZelThreadIdLess(const ZelThreadId* a, const ZelThreadId* b)
{
    (void)a;
    (void)b;
    return ZEL_FALSE;
}

ZelBool ZelThreadIdIsCurrent(const ZelThreadId* id)
{
    return *id == ZelThreadGetCurrentId();
}

void ZelThreadSleep(ZelTime nanoseconds)
{
    // Cut to whole milliseconds: 2500000 nanoseconds ask for 2.
    ZelPlatformSleepMilliseconds(nanoseconds / 1000000);
}

void ZelThreadSleepUntil(ZelTime time)
{
    // The time is on the monotonic clock. A time already past only yields, which also keeps the
    // difference from going below zero.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (now <= time)
        ZelPlatformSleepMilliseconds((time - now) / 1000000);
    else
        ZelPlatformYield();
}

int32_t ZelThreadGetMinPriority(void)
{
    return ZelPlatformProcessIsRealtime() ? -8 : -3;
}

int32_t ZelThreadGetMaxPriority(void)
{
    return ZelPlatformProcessIsRealtime() ? 7 : 3;
}

int32_t ZelThreadGetNormalPriority(void)
{
    // Gives 0 in both cases: (-3 + 3) / 2, and (-8 + 7) / 2, which rounds toward zero.
    return (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
}

static const int kMaskProcessors_ = 4;

ZelBool ZelThreadSetProcessorMask(ZelThread* thread, const ZelBitVector* mask)
{
    // Bit i stands for processor i, so processors 0 and 2 give 1 + 4 = 5. Entries from
    // kMaskProcessors_ on are not read.
    uint64_t word = 0;
    for (int i = 0; i < kMaskProcessors_; ++i)
        if (ZelBitVectorIsSet(mask, static_cast<size_t>(i)))
            word |= UINT64_C(1) << i;
    return ZelPlatformThreadSetAffinity(&thread->handle, word);
}

// Only sets bits; those already set in mask remain. The word is returned whole, including bits not
// carried over.
uint64_t ZelProcessorMaskFromOs_(uint64_t word, ZelBitVector* mask)
{
    for (int i = 0; i < kMaskProcessors_; ++i)
        if (word & (UINT64_C(1) << i))
            ZelBitVectorSet(mask, static_cast<size_t>(i));
    return word;
}

ZelBool ZelThreadGetProcessorMask(ZelThread* thread, ZelBitVector* mask)
{
    uint64_t word;
    if (!ZelPlatformThreadGetAffinity(&thread->handle, &word))
        return ZEL_FALSE;
    ZelProcessorMaskFromOs_(word, mask);
    return ZEL_TRUE;
}

ZelBool ZelThreadAddExitCallback(ZelThreadExitCallback callback, void* data)
{
    if (!gInitialized.load(std::memory_order_acquire))
        return ZEL_FALSE;
    const ExitPair_ pair = {callback, data};
    ZelMutexLock(&gExitLock);
    ZelBool present = ZEL_FALSE;
    for (const ZelListNode<ExitPair_>* n = ZelListBegin(&gExitCallbacks); n != ZelListEnd(&gExitCallbacks) && !present;
         n = n->next)
        present = n->element.callback == callback && n->element.data == data;
    // A pair already registered counts as success and is not added twice.
    ZelBool ok = present || ZelListPushBack(&gExitCallbacks, &pair);
    ZelMutexUnlock(&gExitLock);
    return ok;
}

// A thread that is just ending may have copied the list already and still call the callback after
// this returns, so data has to stay valid that long.
ZelBool ZelThreadRemoveExitCallback(ZelThreadExitCallback callback, void* data)
{
    if (!gInitialized.load(std::memory_order_acquire))
        return ZEL_FALSE;
    ZelBool removed = ZEL_FALSE;
    ZelMutexLock(&gExitLock);
    for (ZelListNode<ExitPair_>* n = ZelListBegin(&gExitCallbacks); n != ZelListEnd(&gExitCallbacks);)
    {
        if (n->element.callback == callback && n->element.data == data)
        {
            // The erase returns the following node; the erased one must not be used to step on.
            n = ZelListErase(&gExitCallbacks, n);
            removed = ZEL_TRUE;
        }
        else
        {
            n = n->next;
        }
    }
    ZelMutexUnlock(&gExitLock);
    return removed;
}

ZelBool ZelThreadInitialize(void)
{
    if (!ZelMutexConstruct(&gExitLock))
        return ZEL_FALSE;
    ZelListConstructDefault(&gExitCallbacks, ZelAllocatorGetDefault());
    gInitialized.store(1, std::memory_order_release);
    return ZEL_TRUE;
}

void ZelThreadUninitialize(void)
{
    // Cleared first, so that later calls turn back. The list is then emptied without the lock, so
    // no other thread may still be using it.
    gInitialized.store(0, std::memory_order_release);
    ZelListClear(&gExitCallbacks);
    ZelMutexDestruct(&gExitLock);
}
