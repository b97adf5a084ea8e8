#include "transport/ZelNetworkInterfaceManager.h"

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSemaphore.h"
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
    uint32_t references; /* handles, and a stop that holds it; guarded by the global lock */
    uint8_t retired;     /* its module went down: no thread is started for it again */
    uint8_t reaperJoins; /* told to end from its own thread: the orphan's reaper joins it */
    ZelNetworkInterfaceManagerImpl* nextOrphan;
    /* Change flags of the last update and the carries between passes. */
    ZelBool changed, activeChanged, nonLinkLocalChanged, activeNonLinkLocalChanged;
    ZelBool carryA, carryB;
};

/* The process-wide implementation; when its last handle went away on its own thread it stays
 * parked here until someone else can destroy it. The global lock outlives the module's stops: a
 * handle may be destroyed after them, and an orphaned thread (below) waits across them. */
static std::once_flag gGlobalLockOnce_;
static ZelMutex gGlobalLock_;
static ZelBool gGlobalLockMade_ = ZEL_FALSE;
static ZelBool gModuleUp_ = ZEL_FALSE;
static ZelNetworkInterfaceManagerImpl* gImpl_ = NULL;
/* Implementations whose module went down on their own thread, inside a client callback: that thread
 * returns into its notification pass, so it is only told to end there. Each is held by a reference;
 * the next module call from a thread that is no manager thread, or the process's exit, joins it. */
static ZelNetworkInterfaceManagerImpl* gOrphan_ = NULL;
static ZelBool gOrphanReaperAtExit_ = ZEL_FALSE;
/* A manager thread never joins another: the other may be waiting for its callback to return. */
static thread_local uint8_t tManagerThread_ = 0;

static ZelBool GlobalLockMade_(void)
{
    std::call_once(gGlobalLockOnce_, [] { gGlobalLockMade_ = ZelMutexConstruct(&gGlobalLock_) != NULL; });
    return gGlobalLockMade_;
}

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelNetworkInterface", "Local network addresses and interfaces");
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
    impl->references = 0;
    impl->retired = 0;
    impl->reaperJoins = 0;
    impl->nextOrphan = NULL;
    impl->changed = impl->activeChanged = impl->nonLinkLocalChanged = impl->activeNonLinkLocalChanged = ZEL_FALSE;
    impl->carryA = impl->carryB = ZEL_FALSE;
    return impl;
}

/* Drops one reference; the last destroys the implementation, unless it goes on the implementation's
 * own thread in a notification pass, which cannot join itself: then it stays parked. */
static void Unreference_(ZelNetworkInterfaceManagerImpl* impl)
{
    ZelNetworkInterfaceManagerImpl* doomed = NULL;
    ZelMutexLock(&gGlobalLock_);
    if (--impl->references == 0 && !OnManagerThreadNotifying_(impl))
    {
        doomed = impl;
        if (gImpl_ == impl)
            gImpl_ = NULL;
    }
    ZelMutexUnlock(&gGlobalLock_);
    if (doomed != NULL)
        ImplDestroy_(doomed);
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
    Unreference_(impl);
}

static void ReapOrphan_(void)
{
    if (tManagerThread_ || !GlobalLockMade_())
        return;
    ZelMutexLock(&gGlobalLock_);
    ZelNetworkInterfaceManagerImpl* orphans = gOrphan_;
    gOrphan_ = NULL;
    ZelMutexUnlock(&gGlobalLock_);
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

/* Destroys a parked implementation unless the caller is its own thread in a notification pass. */
static void ReleaseParked_(void)
{
    ReapOrphan_();
    ZelNetworkInterfaceManagerImpl* doomed = NULL;
    ZelMutexLock(&gGlobalLock_);
    if (gImpl_ != NULL && gImpl_->references == 0 && !OnManagerThreadNotifying_(gImpl_))
    {
        doomed = gImpl_;
        gImpl_ = NULL;
    }
    ZelMutexUnlock(&gGlobalLock_);
    if (doomed != NULL)
        ImplDestroy_(doomed);
}

ZelBool ZelNetworkInterfaceManagerModuleInitialize(void)
{
    if (!GlobalLockMade_())
        return ZEL_FALSE;
    ReapOrphan_();
    ZelMutexLock(&gGlobalLock_);
    gImpl_ = NULL;
    gModuleUp_ = ZEL_TRUE;
    ZelMutexUnlock(&gGlobalLock_);
    return ZEL_TRUE;
}

void ZelNetworkInterfaceManagerModuleUninitialize(void)
{
    if (!GlobalLockMade_())
        return;
    ReapOrphan_();
    ZelMutexLock(&gGlobalLock_);
    ZelNetworkInterfaceManagerImpl* impl = gImpl_;
    gImpl_ = NULL;
    gModuleUp_ = ZEL_FALSE;
    if (impl != NULL)
        ++impl->references; /* while this stop deals with it */
    ZelMutexUnlock(&gGlobalLock_);
    if (impl == NULL)
        return;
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
        ZelMutexLock(&gGlobalLock_);
        impl->nextOrphan = gOrphan_;
        gOrphan_ = impl;
        if (!gOrphanReaperAtExit_)
            gOrphanReaperAtExit_ = atexit(ReapOrphanAtExit_) == 0;
        ZelMutexUnlock(&gGlobalLock_);
        return;
    }
    /* Handles that outlive the module keep the implementation, not its thread. */
    StopThread_(impl, ZEL_TRUE);
    Unreference_(impl);
}

ZelNetworkInterfaceManager* ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager* manager,
                                                                ZelAllocator* allocator)
{
    if (!GlobalLockMade_())
        return NULL;
    ReapOrphan_();
    ZelMutexLock(&gGlobalLock_);
    if (gModuleUp_ && gImpl_ == NULL)
        gImpl_ = ImplCreate_(allocator);
    ZelNetworkInterfaceManagerImpl* impl = gModuleUp_ ? gImpl_ : NULL;
    if (impl != NULL)
        ++impl->references;
    ZelMutexUnlock(&gGlobalLock_);
    if (impl == NULL)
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
    Unreference_(manager->impl);
    manager->impl = NULL;
}

ZelBool ZelNetworkInterfaceManagerStart(ZelNetworkInterfaceManager* manager,
                                        ZelNetworkInterfaceManagerCallback callback, void* userData)
{
    ReleaseParked_();
    ZelNetworkInterfaceManagerImpl* impl = manager->impl;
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
    ZelNetworkInterfaceManagerImpl* impl = manager->impl;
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
    ZelNetworkInterfaceManagerImpl* impl = manager->impl;
    ZelMutexLock(&impl->lock);
    ZelBool ok = manager->node != NULL && ZelVectorAssign(interfaces, &impl->interfaces) != NULL;
    ZelMutexUnlock(&impl->lock);
    return ok;
}

ZelBool ZelNetworkInterfaceManagerIsStarted(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&manager->impl->lock);
    ZelBool started = manager->node != NULL;
    ZelMutexUnlock(&manager->impl->lock);
    return started;
}

ZelBool ZelNetworkInterfaceManagerPoll(ZelNetworkInterfaceManager* manager)
{
    if (!ZelNetworkInterfaceManagerIsStarted(manager))
        return ZEL_FALSE;
    ZelBinarySemaphorePost(&manager->impl->wake);
    return ZEL_TRUE;
}

uint8_t ZelNetworkInterfaceManagerGetOnlyActiveChanges(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&manager->impl->lock);
    uint8_t value = manager->onlyActiveChanges;
    ZelMutexUnlock(&manager->impl->lock);
    return value;
}

ZelBool ZelNetworkInterfaceManagerSetOnlyActiveChanges(ZelNetworkInterfaceManager* manager, uint8_t value)
{
    ZelMutexLock(&manager->impl->lock);
    manager->onlyActiveChanges = value;
    ZelMutexUnlock(&manager->impl->lock);
    return ZEL_TRUE;
}

uint8_t ZelNetworkInterfaceManagerGetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager)
{
    ZelMutexLock(&manager->impl->lock);
    uint8_t value = manager->delayLinkLocalChanges;
    ZelMutexUnlock(&manager->impl->lock);
    return value;
}

ZelBool ZelNetworkInterfaceManagerSetDelayLinkLocalChanges(ZelNetworkInterfaceManager* manager, uint8_t value)
{
    ZelMutexLock(&manager->impl->lock);
    manager->delayLinkLocalChanges = value;
    ZelMutexUnlock(&manager->impl->lock);
    return ZEL_TRUE;
}

ZelBool ZelNetworkInterfaceManagerIsInCallback(ZelNetworkInterfaceManager* manager)
{
    ZelNetworkInterfaceManagerImpl* impl = manager->impl;
    ZelMutexLock(&impl->lock);
    ZelBool result = impl->notifying && ZelThreadIdIsCurrent(&impl->threadId) && manager->node != NULL &&
                     impl->currentNode == manager->node;
    ZelMutexUnlock(&impl->lock);
    return result;
}
