#include "transport/ZelNetworkInterfaceManager.h"

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelThread.h"

#include <stdlib.h>

#include <mutex>

typedef ZelListNode<ZelNetworkInterfaceManager*> ClientNode_;

enum
{
    THREAD_RUNNING_ = 0,
    THREAD_STOP_REQUESTED_ = 1,
    THREAD_STOPPED_ = 2
};

struct ZelNetworkInterfaceManagerImpl
{
    ZelThread thread;
    ZelBinarySemaphore wake;
    int32_t threadState;
    ZelList<ZelNetworkInterfaceManager*> clients;
    ZelAllocator* allocator;
    ZelVector<ZelNetworkInterface> interfaces;
    ZelMutex lock;
    ZelCondition condition;
    uint8_t notifying;
    ClientNode_* currentNode;
    ClientNode_* nextNode;
    ZelThreadId threadId;
    uint8_t retired;     /* its module went down: no thread is started for it again */
    uint8_t reaperJoins; /* told to end from its own thread: the orphan's reaper joins it */
    ZelSharedPtr orphanRef; /* while orphaned (below), under the module lock */
    ZelNetworkInterfaceManagerImpl* nextOrphan;
    /* Change flags of the last update and the carries between passes. */
    ZelBool changed, activeChanged, nonLinkLocalChanged, activeNonLinkLocalChanged;
    ZelBool carryA, carryB;
};

/* The process-wide implementation, and the slot that keeps it when its last handle went away on its
 * own thread, until someone else can destroy it. The global lock guards just these two and is never
 * held while an implementation's lock is taken or an implementation is destroyed: a snapshot holds
 * that lock, and a destroy joins a thread whose callbacks may make handles. The module lock, taken
 * before the global one where both are, keeps a handle from being made while the module goes down.
 * Both locks outlive the module's stops: a handle may be destroyed after them, and an orphaned
 * thread (below) waits across them. */
static std::once_flag gGlobalLockOnce_;
static ZelMutex gGlobalLock_;
static ZelMutex gModuleLock_;
static ZelBool gGlobalLockMade_ = ZEL_FALSE;
static ZelWeakPtr gImpl_;
static ZelSharedPtr gParked_;
static ZelBool gModuleUp_ = ZEL_FALSE;
/* Implementations whose module went down on their own thread, inside a client callback: that thread
 * returns into its notification pass, so it is only told to end there. Each holds itself through
 * orphanRef; the next module call from a thread that is no manager thread, or the process's exit,
 * joins it. Under the module lock. */
static ZelNetworkInterfaceManagerImpl* gOrphan_ = NULL;
static ZelBool gOrphanReaperAtExit_ = ZEL_FALSE;
/* A manager thread never joins another: the other may be waiting for its callback to return. */
static thread_local uint8_t tManagerThread_ = 0;

static ZelBool GlobalLockMade_(void)
{
    std::call_once(gGlobalLockOnce_,
                   [] {
                       gGlobalLockMade_ = ZelMutexConstruct(&gGlobalLock_) != NULL &&
                                          ZelMutexConstruct(&gModuleLock_) != NULL;
                   });
    return gGlobalLockMade_;
}

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
}

static ZelNetworkInterfaceManagerImpl* Impl_(const ZelSharedPtr* ptr)
{
    return (ZelNetworkInterfaceManagerImpl*)ptr->object;
}

static ZelBool OnManagerThreadNotifying_(ZelNetworkInterfaceManagerImpl* impl)
{
    ZelMutexLock(&impl->lock);
    ZelBool result = impl->notifying && ZelThreadIdIsCurrent(&impl->threadId);
    ZelMutexUnlock(&impl->lock);
    return result;
}

/* Walks both vectors over the records that pass the filter; true when they differ. */
template <typename Keep, typename Same>
static ZelBool Differ_(const ZelVector<ZelNetworkInterface>* a, const ZelVector<ZelNetworkInterface>* b, Keep keep,
                       Same same)
{
    const ZelNetworkInterface* p = a->begin;
    const ZelNetworkInterface* q = b->begin;
    for (;;)
    {
        while (p != a->end && !keep(p))
            ++p;
        while (q != b->end && !keep(q))
            ++q;
        if (p == a->end || q == b->end)
            return p != a->end || q != b->end;
        if (!same(p, q))
            return ZEL_TRUE;
        ++p;
        ++q;
    }
}

static ZelBool SameAddress_(const ZelNetworkInterface* a, const ZelNetworkInterface* b)
{
    return a->address.port == b->address.port && ZelSocketAddressIpEqual(&a->address, &b->address);
}

/* Lock held. */
static void ZelNetworkInterfaceManagerInternalUpdateInterfaces(ZelNetworkInterfaceManagerImpl* impl)
{
    ZelMutexAssertHeld(&impl->lock);
    ZelVector<ZelNetworkInterface> fresh;
    ZelVectorConstructDefault(&fresh, impl->allocator);
    if (!ZelNetworkInterfaceGetInterfaces(&fresh, impl->allocator))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error checking for new network interface vector.");
        impl->changed = impl->activeChanged = impl->nonLinkLocalChanged = impl->activeNonLinkLocalChanged = ZEL_FALSE;
        impl->carryA = impl->carryB = ZEL_FALSE;
        ZelVectorDestruct(&fresh);
        return;
    }
    const ZelVector<ZelNetworkInterface>* old = &impl->interfaces;
    impl->changed = !ZelVectorEqual(&fresh, old);
    impl->activeChanged = Differ_(&fresh, old, ZelNetworkInterfaceIsActive, SameAddress_);
    impl->nonLinkLocalChanged = Differ_(
        &fresh, old, [](const ZelNetworkInterface* r) { return r->up && !ZelNetworkInterfaceIsLinkLocal(r); },
        ZelNetworkInterfaceEqual);
    impl->activeNonLinkLocalChanged =
        impl->activeChanged && impl->nonLinkLocalChanged &&
        Differ_(
            &fresh, old,
            [](const ZelNetworkInterface* r) { return ZelNetworkInterfaceIsActive(r) && !ZelNetworkInterfaceIsLinkLocal(r); },
            SameAddress_);
    if (impl->changed)
    {
        if (impl->activeChanged && ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Category_()))
        {
            ZelString list;
            ZelStringConstructDefault(&list, impl->allocator);
            ZelNetworkInterfaceAppendList(&fresh, ZEL_TRUE, &list);
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Active network interface addresses changed%s: %s",
                    impl->nonLinkLocalChanged ? "" : " (link-local change only)", ZelStringCStr(&list));
            ZelStringDestruct(&list);
        }
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
        {
            ZelString list;
            ZelStringConstructDefault(&list, impl->allocator);
            ZelNetworkInterfaceAppendList(&fresh, ZEL_FALSE, &list);
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Network interfaces changed%s%s: %s",
                    impl->activeChanged ? "" : " (trivial change only)",
                    impl->nonLinkLocalChanged ? "" : " (link-local change only)", ZelStringCStr(&list));
            ZelStringDestruct(&list);
        }
        ZelVectorSwap(&impl->interfaces, &fresh);
    }
    ZelVectorDestruct(&fresh);
}

/* Lock held; answers the shortest poll interval of the clients. */
static ZelTime Notify_(ZelNetworkInterfaceManagerImpl* impl)
{
    ZelMutexAssertHeld(&impl->lock);
    impl->notifying = 1;
    impl->threadId = ZelThreadGetCurrentId();
    ZelTime interval = ZEL_TIME_INFINITE;
    for (ClientNode_* node = ZelListBegin(&impl->clients); node != ZelListEnd(&impl->clients); node = impl->nextNode)
    {
        impl->currentNode = node;
        impl->nextNode = node->next;
        ZelNetworkInterfaceManager* client = node->element;
        if (client->pollInterval < interval)
            interval = client->pollInterval;
        ZelBool call;
        if (client->pending)
            call = ZEL_TRUE;
        else if (client->onlyActiveChanges)
            call = client->delayLinkLocalChanges ? (impl->activeNonLinkLocalChanged || impl->carryB)
                                                 : impl->activeChanged;
        else
            call = client->delayLinkLocalChanges ? (impl->nonLinkLocalChanged || impl->carryA) : impl->changed;
        if (!call)
            continue;
        client->pending = 0;
        ZelNetworkInterfaceManagerCallback callback = client->callback;
        void* userData = client->userData;
        ZelMutexUnlock(&impl->lock);
        callback(client, &impl->interfaces, userData);
        ZelMutexLock(&impl->lock);
        ZelConditionNotifyAll(&impl->condition);
    }
    impl->currentNode = NULL;
    impl->nextNode = NULL;
    impl->carryA = impl->changed && !impl->nonLinkLocalChanged;
    impl->carryB = impl->activeChanged && !impl->activeNonLinkLocalChanged;
    impl->notifying = 0;
    return interval;
}

static uint32_t ManagerThread_(ZelThread* thread, void* data)
{
    (void)thread;
    ZelNetworkInterfaceManagerImpl* impl = (ZelNetworkInterfaceManagerImpl*)data;
    tManagerThread_ = 1;
    for (;;)
    {
        ZelMutexLock(&impl->lock);
        if (impl->threadState != THREAD_RUNNING_)
            break;
        ZelNetworkInterfaceManagerInternalUpdateInterfaces(impl);
        ZelTime interval = Notify_(impl);
        ZelMutexUnlock(&impl->lock);
        ZelBinarySemaphoreWait(&impl->wake, interval);
    }
    /* The state stays "stop requested" until the stopper has reaped the thread record: a Start
     * that saw "stopped" earlier would build its new thread into the record being reaped. */
    ZelMutexUnlock(&impl->lock);
    return 0;
}

/* The thread was told to end; whoever waits for that hears of it once it is gone. */
static void JoinThread_(ZelNetworkInterfaceManagerImpl* impl)
{
    ZelThreadJoin(&impl->thread);
    ZelThreadDestruct(&impl->thread);
    ZelMutexLock(&impl->lock);
    impl->threadState = THREAD_STOPPED_;
    ZelConditionNotifyAll(&impl->condition);
    ZelMutexUnlock(&impl->lock);
}

/* Called without the lock. A client that started since the caller saw the list empty keeps the
 * thread running, unless the module is going down: that stop returns only once the thread is gone,
 * also when another stop is joining it. */
static void StopThread_(ZelNetworkInterfaceManagerImpl* impl, ZelBool evenWithClients)
{
    ZelMutexLock(&impl->lock);
    while (evenWithClients && impl->threadState == THREAD_STOP_REQUESTED_)
        ZelConditionWait(&impl->condition);
    ZelBool running =
        impl->threadState == THREAD_RUNNING_ && (evenWithClients || ZelListEmpty(&impl->clients));
    if (running)
        impl->threadState = THREAD_STOP_REQUESTED_;
    ZelMutexUnlock(&impl->lock);
    if (!running)
        return;
    ZelBinarySemaphorePost(&impl->wake);
    ZelMutexAssertNotHeld(&impl->lock);
    JoinThread_(impl);
}

/* Runs where the last reference went: never on the implementation's own thread nor under a global lock. */
static void ImplDestroy_(ZelNetworkInterfaceManagerImpl* impl)
{
    StopThread_(impl, ZEL_FALSE);
    ZelConditionDestruct(&impl->condition);
    ZelMutexDestruct(&impl->lock);
    ZelVectorDestruct(&impl->interfaces);
    ZelListClear(&impl->clients);
    ZelBinarySemaphoreDestruct(&impl->wake);
    ZelAllocatorDeallocate(impl->allocator, impl, sizeof(*impl));
}

static ZelNetworkInterfaceManagerImpl* ImplCreate_(ZelAllocator* allocator)
{
    ZelNetworkInterfaceManagerImpl* impl =
        (ZelNetworkInterfaceManagerImpl*)ZelAllocatorAllocate(allocator, sizeof(ZelNetworkInterfaceManagerImpl));
    if (impl == NULL)
        return NULL;
    if (ZelBinarySemaphoreConstruct(&impl->wake) == NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    if (ZelMutexConstruct(&impl->lock) == NULL)
    {
        ZelBinarySemaphoreDestruct(&impl->wake);
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    ZelConditionConstruct(&impl->condition, &impl->lock);
    impl->threadState = THREAD_STOPPED_;
    ZelListConstructDefault(&impl->clients, allocator);
    impl->allocator = allocator;
    ZelVectorConstructDefault(&impl->interfaces, allocator);
    impl->notifying = 0;
    impl->currentNode = NULL;
    impl->nextNode = NULL;
    impl->threadId = 0;
    impl->retired = 0;
    impl->reaperJoins = 0;
    ZelSharedPtrConstructDefault(&impl->orphanRef);
    impl->nextOrphan = NULL;
    impl->changed = impl->activeChanged = impl->nonLinkLocalChanged = impl->activeNonLinkLocalChanged = ZEL_FALSE;
    impl->carryA = impl->carryB = ZEL_FALSE;
    return impl;
}

static void ImplDelete_(void* object, ZelAllocator* allocator)
{
    (void)allocator;
    ImplDestroy_((ZelNetworkInterfaceManagerImpl*)object);
}

static void JoinOrphan_(ZelNetworkInterfaceManagerImpl* impl)
{
    if (impl->reaperJoins)
        JoinThread_(impl);
    else
    {
        /* A stop on another thread asked first and joins it. */
        ZelMutexLock(&impl->lock);
        while (impl->threadState == THREAD_STOP_REQUESTED_)
            ZelConditionWait(&impl->condition);
        ZelMutexUnlock(&impl->lock);
    }
    /* Out of the record first: the last release frees it. */
    ZelSharedPtr self = impl->orphanRef;
    ZelSharedPtrConstructDefault(&impl->orphanRef);
    ZelSharedPtrDestruct(&self);
}

static void ReapOrphan_(void)
{
    if (tManagerThread_ || !GlobalLockMade_())
        return;
    ZelMutexLock(&gModuleLock_);
    ZelNetworkInterfaceManagerImpl* orphans = gOrphan_;
    gOrphan_ = NULL;
    ZelMutexUnlock(&gModuleLock_);
    while (orphans != NULL)
    {
        ZelNetworkInterfaceManagerImpl* impl = orphans;
        orphans = impl->nextOrphan;
        JoinOrphan_(impl);
    }
}

static void ReapOrphanAtExit_(void)
{
    ReapOrphan_();
}

/* Empties the parking slot when it holds the implementation's only reference, unless the caller is
 * its own thread in a notification pass; the release then destroys it. */
static void ReleaseParked_(void)
{
    ReapOrphan_();
    ZelSharedPtr parked;
    ZelSharedPtrConstructDefault(&parked);
    ZelMutexLock(&gGlobalLock_);
    if (gParked_.refCount != NULL)
        ZelSharedPtrConstructCopy(&parked, &gParked_);
    ZelMutexUnlock(&gGlobalLock_);
    if (parked.refCount == NULL)
        return;
    ZelSharedPtr doomed;
    ZelSharedPtrConstructDefault(&doomed);
    if (!OnManagerThreadNotifying_(Impl_(&parked)))
    {
        ZelMutexLock(&gGlobalLock_);
        /* The slot and this copy. A handle made from the weak pointer meanwhile keeps it alive. */
        if (gParked_.refCount == parked.refCount && parked.refCount->useCount.load() == 2)
            ZelSharedPtrSwap(&doomed, &gParked_);
        ZelMutexUnlock(&gGlobalLock_);
    }
    ZelSharedPtrDestruct(&doomed);
    ZelSharedPtrDestruct(&parked);
}

/* Takes over the reference: stops the implementation's thread for good and releases it, or, on its
 * own thread inside a callback, leaves it to the orphans' reaper. */
static void Retire_(ZelSharedPtr* ref)
{
    ZelNetworkInterfaceManagerImpl* impl = Impl_(ref);
    ZelMutexLock(&impl->lock);
    impl->retired = 1;
    const ZelBool fromItsThread = impl->notifying && ZelThreadIdIsCurrent(&impl->threadId);
    if (fromItsThread && impl->threadState == THREAD_RUNNING_)
    {
        impl->threadState = THREAD_STOP_REQUESTED_;
        impl->reaperJoins = 1;
    }
    ZelMutexUnlock(&impl->lock);
    if (fromItsThread)
    {
        ZelBinarySemaphorePost(&impl->wake);
        ZelMutexLock(&gModuleLock_);
        impl->orphanRef = *ref;
        impl->nextOrphan = gOrphan_;
        gOrphan_ = impl;
        if (!gOrphanReaperAtExit_)
            gOrphanReaperAtExit_ = atexit(ReapOrphanAtExit_) == 0;
        ZelMutexUnlock(&gModuleLock_);
        ZelSharedPtrConstructDefault(ref);
        return;
    }
    /* Handles that outlive the module keep the implementation, not its thread: a thread left running
       would go on calling clients after the module stopped, and nobody would join it. */
    StopThread_(impl, ZEL_TRUE);
    ZelSharedPtrDestruct(ref);
    ZelSharedPtrConstructDefault(ref);
}

ZelBool ZelNetworkInterfaceManagerModuleInitialize(void)
{
    if (!GlobalLockMade_())
        return ZEL_FALSE;
    ReapOrphan_();
    ZelSharedPtr parked;
    ZelSharedPtrConstructDefault(&parked);
    ZelMutexLock(&gModuleLock_);
    gModuleUp_ = ZEL_TRUE;
    ZelMutexLock(&gGlobalLock_);
    ZelWeakPtrDestruct(&gImpl_);
    ZelWeakPtrConstructDefault(&gImpl_);
    /* Parked by a last handle that went on its own thread while the module was going down. */
    ZelSharedPtrSwap(&parked, &gParked_);
    ZelMutexUnlock(&gGlobalLock_);
    ZelMutexUnlock(&gModuleLock_);
    if (parked.refCount != NULL)
        Retire_(&parked);
    return ZEL_TRUE;
}

void ZelNetworkInterfaceManagerModuleUninitialize(void)
{
    if (!GlobalLockMade_())
        return;
    ReapOrphan_();
    ZelSharedPtr impl;
    ZelSharedPtr parked;
    ZelSharedPtrConstructDefault(&impl);
    ZelSharedPtrConstructDefault(&parked);
    ZelMutexLock(&gModuleLock_);
    gModuleUp_ = ZEL_FALSE;
    ZelMutexLock(&gGlobalLock_);
    ZelSharedPtrConstructFromWeakPtr(&impl, &gImpl_);
    ZelWeakPtrDestruct(&gImpl_);
    ZelWeakPtrConstructDefault(&gImpl_);
    ZelSharedPtrSwap(&parked, &gParked_);
    ZelMutexUnlock(&gGlobalLock_);
    ZelMutexUnlock(&gModuleLock_);
    if (impl.refCount != NULL && impl.refCount == parked.refCount)
    {
        ZelSharedPtrDestruct(&parked);
        ZelSharedPtrConstructDefault(&parked);
    }
    if (impl.refCount != NULL)
        Retire_(&impl);
    if (parked.refCount != NULL)
        Retire_(&parked);
}

ZelNetworkInterfaceManager* ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager* manager,
                                                                ZelAllocator* allocator)
{
    if (!GlobalLockMade_())
        return NULL;
    ReapOrphan_();
    ZelSharedPtr impl;
    ZelSharedPtrConstructDefault(&impl);
    ZelNetworkInterfaceManagerImpl* unwrapped = NULL;
    ZelMutexLock(&gModuleLock_);
    if (gModuleUp_)
    {
        ZelMutexLock(&gGlobalLock_);
        if (ZelSharedPtrConstructFromWeakPtr(&impl, &gImpl_) == NULL)
        {
            if (gParked_.refCount != NULL)
                ZelSharedPtrSwap(&impl, &gParked_);
            else
            {
                ZelNetworkInterfaceManagerImpl* fresh = ImplCreate_(allocator);
                if (fresh != NULL && ZelSharedPtrConstruct(&impl, fresh, ImplDelete_, allocator) == NULL)
                {
                    ZelSharedPtrConstructDefault(&impl);
                    unwrapped = fresh;
                }
            }
            if (impl.refCount != NULL)
            {
                ZelWeakPtrDestruct(&gImpl_);
                ZelWeakPtrConstructFromSharedPtr(&gImpl_, &impl);
            }
        }
        ZelMutexUnlock(&gGlobalLock_);
    }
    ZelMutexUnlock(&gModuleLock_);
    if (unwrapped != NULL)
        ImplDestroy_(unwrapped);
    if (impl.refCount == NULL)
        return NULL;
    manager->callback = NULL;
    manager->userData = NULL;
    manager->impl = impl;
    manager->node = NULL;
    manager->pollInterval = 1000000000;
    manager->pending = 0;
    manager->onlyActiveChanges = 1;
    manager->delayLinkLocalChanges = 1;
    return manager;
}

void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager* manager)
{
    ZelNetworkInterfaceManagerStop(manager);
    ZelNetworkInterfaceManagerImpl* impl = Impl_(&manager->impl);
    if (OnManagerThreadNotifying_(impl))
    {
        /* The implementation cannot be destroyed from its own thread: the slot keeps it when this
         * is its last reference. */
        if (!ZelSharedPtrReleaseUnlessLast(&manager->impl))
        {
            ZelSharedPtr displaced;
            ZelSharedPtrConstructDefault(&displaced);
            ZelMutexLock(&gGlobalLock_);
            if (gParked_.refCount != manager->impl.refCount)
            {
                ZelSharedPtrSwap(&displaced, &gParked_);
                ZelSharedPtrConstructCopy(&gParked_, &manager->impl);
            }
            ZelMutexUnlock(&gGlobalLock_);
            ZelSharedPtrDestruct(&displaced);
            ZelSharedPtrDestruct(&manager->impl);
        }
    }
    else
        ZelSharedPtrDestruct(&manager->impl);
    ZelSharedPtrConstructDefault(&manager->impl);
}

ZelBool ZelNetworkInterfaceManagerStart(ZelNetworkInterfaceManager* manager,
                                        ZelNetworkInterfaceManagerCallback callback, void* userData)
{
    ReleaseParked_();
    ZelNetworkInterfaceManagerImpl* impl = Impl_(&manager->impl);
    ZelMutexLock(&impl->lock);
    if (impl->retired)
    {
        ZelMutexUnlock(&impl->lock);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Network interface manager not started: its module has stopped");
        return ZEL_FALSE;
    }
    manager->callback = callback;
    manager->userData = userData;
    manager->pending = 1;
    ZelNetworkInterfaceManager* self = manager;
    manager->node = ZelListInsert(&impl->clients, ZelListEnd(&impl->clients), &self);
    if (manager->node == NULL)
    {
        manager->callback = NULL;
        manager->userData = NULL;
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    if (ZelListBegin(&impl->clients) != manager->node)
    {
        ZelMutexUnlock(&impl->lock);
        ZelBinarySemaphorePost(&impl->wake);
        return ZEL_TRUE;
    }
    /* The first client's baseline; its change flags are not reported. */
    ZelNetworkInterfaceManagerInternalUpdateInterfaces(impl);
    while (impl->threadState == THREAD_STOP_REQUESTED_)
        ZelConditionWait(&impl->condition);
    if (impl->threadState == THREAD_RUNNING_)
    {
        /* A thread whose last client stopped from its callback waits without limit: wake it, or this
         * client never gets its first call. */
        ZelMutexUnlock(&impl->lock);
        ZelBinarySemaphorePost(&impl->wake);
        return ZEL_TRUE;
    }
    impl->threadState = THREAD_RUNNING_;
    if (ZelThreadConstruct(&impl->thread, "Network Interface Manager", ZelThreadGetNormalPriority(), 0, ManagerThread_,
                           impl) == NULL ||
        (!ZelThreadStart(&impl->thread) && (ZelThreadDestruct(&impl->thread), true)))
    {
        impl->threadState = THREAD_STOPPED_;
        ZelListErase(&impl->clients, manager->node);
        manager->node = NULL;
        manager->callback = NULL;
        manager->userData = NULL;
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&impl->lock);
    return ZEL_TRUE;
}

void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager* manager)
{
    ReleaseParked_();
    ZelNetworkInterfaceManagerImpl* impl = Impl_(&manager->impl);
    ZelMutexLock(&impl->lock);
    if (manager->callback == NULL || manager->node == NULL)
    {
        ZelMutexUnlock(&impl->lock);
        return;
    }
    ZelBool onManagerThread = impl->notifying && ZelThreadIdIsCurrent(&impl->threadId);
    if (impl->notifying)
    {
        if (!onManagerThread)
            while (impl->notifying && impl->currentNode == manager->node)
                ZelConditionWait(&impl->condition);
        if (impl->nextNode == manager->node)
            impl->nextNode = manager->node->next;
    }
    ZelListErase(&impl->clients, manager->node);
    manager->node = NULL;
    manager->callback = NULL;
    manager->userData = NULL;
    ZelBool lastOne = ZelListEmpty(&impl->clients) && !onManagerThread;
    ZelMutexUnlock(&impl->lock);
    if (lastOne)
        StopThread_(impl, ZEL_FALSE);
}

ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager* manager,
                                                ZelVector<ZelNetworkInterface>* interfaces)
{
    ZelNetworkInterfaceManagerImpl* impl = Impl_(&manager->impl);
    ZelMutexLock(&impl->lock);
    ZelBool ok = manager->node != NULL && ZelVectorAssign(interfaces, &impl->interfaces) != NULL;
    ZelMutexUnlock(&impl->lock);
    return ok;
}

ZelBool ZelNetworkInterfaceManagerIsStarted(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&Impl_(&manager->impl)->lock);
    ZelBool started = manager->node != NULL;
    ZelMutexUnlock(&Impl_(&manager->impl)->lock);
    return started;
}

ZelBool ZelNetworkInterfaceManagerPoll(ZelNetworkInterfaceManager* manager)
{
    if (!ZelNetworkInterfaceManagerIsStarted(manager))
        return ZEL_FALSE;
    ZelBinarySemaphorePost(&Impl_(&manager->impl)->wake);
    return ZEL_TRUE;
}

uint8_t ZelNetworkInterfaceManagerGetOnlyActiveChanges(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&Impl_(&manager->impl)->lock);
    uint8_t value = manager->onlyActiveChanges;
    ZelMutexUnlock(&Impl_(&manager->impl)->lock);
    return value;
}

ZelBool ZelNetworkInterfaceManagerSetOnlyActiveChanges(ZelNetworkInterfaceManager* manager, uint8_t value)
{
    ZelMutexLock(&Impl_(&manager->impl)->lock);
    manager->onlyActiveChanges = value;
    ZelMutexUnlock(&Impl_(&manager->impl)->lock);
    return ZEL_TRUE;
}

uint8_t ZelNetworkInterfaceManagerGetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&Impl_(&manager->impl)->lock);
    uint8_t value = manager->delayLinkLocalChanges;
    ZelMutexUnlock(&Impl_(&manager->impl)->lock);
    return value;
}

ZelBool ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager, uint8_t value)
{
    ZelMutexLock(&Impl_(&manager->impl)->lock);
    manager->delayLinkLocalChanges = value;
    ZelMutexUnlock(&Impl_(&manager->impl)->lock);
    return ZEL_TRUE;
}

ZelBool ZelNetworkInterfaceManagerIsInCallback(ZelNetworkInterfaceManager* manager)
{
    ZelNetworkInterfaceManagerImpl* impl = Impl_(&manager->impl);
    ZelMutexLock(&impl->lock);
    ZelBool result = impl->notifying && ZelThreadIdIsCurrent(&impl->threadId) && manager->node != NULL &&
                     impl->currentNode == manager->node;
    ZelMutexUnlock(&impl->lock);
    return result;
}
