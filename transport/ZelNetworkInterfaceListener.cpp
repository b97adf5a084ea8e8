/*
 * Watches local IP addresses and calls a listener back once no up interface carries its address.
 * Start files a weak reference to the listener under its address in the manager's map, and one
 * shared client reports the interface list on its own thread. That report marks the vanished
 * addresses, runs their callbacks with the lock released, then erases the entries. The manager's
 * lock guards the map, the client pointer and the listeners' registration fields; the client is
 * created with the first address and freed after the map empties.
 */
#include "transport/ZelNetworkInterfaceListener.h"

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"

typedef ZelHashMapNode<ZelIpAddress, ZelNetworkInterfaceListenerWatchers> EntryNode_;
typedef ZelListNode<ZelWeakPtr> ListenerNode_;

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelTransport", "Networking and transport of data");
}

static void FormatAddress_(const ZelIpAddress* ip, char* text, uint32_t size)
{
    ZelSocketAddress address;
    memset(&address, 0, sizeof(address));
    address.family = ip->family;
    memcpy(address.address, ip->address, sizeof(address.address));
    ZelSocketAddressFormatIpCStr(&address, text, size);
}

static ZelNetworkInterfaceListenerImpl* Impl_(const ZelNetworkInterfaceListener* listener)
{
    return (ZelNetworkInterfaceListenerImpl*)listener->object;
}

// Steps back from the entry embedded in a map node to the node itself, which ZelHashMapErase
// takes. If element sat 16 bytes into the node, an entry at 0x1010 would give 0x1000. The entry
// must live in the map, unlike the local key in Start.
static EntryNode_* EntryNodeOf_(ZelNetworkInterfaceListenerEntry* entry)
{
    return (EntryNode_*)((char*)entry - offsetof(EntryNode_, element));
}

ZelNetworkInterfaceListenerWatchers*
ZelNetworkInterfaceListenerWatchersConstructCopy(ZelNetworkInterfaceListenerWatchers* watchers,
                                                 const ZelNetworkInterfaceListenerWatchers* source)
{
    if (ZelListConstructCopy(&watchers->listeners, &source->listeners) == NULL)
        return NULL;
    watchers->removing = source->removing;
    return watchers;
}

ZelNetworkInterfaceListenerWatchers*
ZelNetworkInterfaceListenerWatchersAssign(ZelNetworkInterfaceListenerWatchers* watchers,
                                          const ZelNetworkInterfaceListenerWatchers* source)
{
    if (ZelListAssign(&watchers->listeners, &source->listeners) == NULL)
        return NULL;
    watchers->removing = source->removing;
    return watchers;
}

void ZelNetworkInterfaceListenerWatchersDestruct(ZelNetworkInterfaceListenerWatchers* watchers)
{
    ZelListClear(&watchers->listeners);
}

// Call without the manager's lock: stopping the client waits for its callback running on another
// thread, and that callback needs the lock. NULL is accepted, so callers pass whatever they took.
static void FreeClient_(ZelNetworkInterfaceManager* client, ZelAllocator* allocator)
{
    if (client == NULL)
        return;
    ZelNetworkInterfaceManagerStop(client);
    ZelNetworkInterfaceManagerDestruct(client);
    ZelAllocatorDeallocate(allocator, client, sizeof(*client));
}

/* Lock held. The listener no longer belongs to its entry; a later Stop has nothing to undo. */
static void Detach_(ZelNetworkInterfaceListenerImpl* impl)
{
    ZelMutexAssertHeld(&impl->manager->lock);
    impl->started = 0;
    impl->node = NULL;
    impl->entry = NULL;
}

/* Lock held; released around each callback. */
static void ProcessRemovedAddress(ZelNetworkInterfaceListenerManager* manager,
                                  ZelNetworkInterfaceListenerEntry* entry)
{
    ZelMutexAssertHeld(&manager->lock);
    char text[256];
    FormatAddress_(&entry->key, text, sizeof(text));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            "Monitored address %s not in interface list; calling removal callbacks", text);
    entry->value.removing = 1;
    ZelList<ZelWeakPtr>* list = &entry->value.listeners;
    // Following node->next after the lock was released works because removing is set: Start
    // refuses this address, and Stop blanks the weak pointer instead of erasing the node.
    for (ListenerNode_* node = ZelListBegin(list); node != ZelListEnd(list); node = node->next)
    {
        ZelSharedPtr locked;
        if (ZelSharedPtrConstructFromWeakPtr(&locked, &node->element) == NULL)
        {
            /* Its last handle is gone and its destruction waits for the lock to stop it; the entry
             * is erased before that, so it must not find itself still registered. */
            if (node->element.object != NULL)
                Detach_((ZelNetworkInterfaceListenerImpl*)node->element.object);
            continue;
        }
        ZelNetworkInterfaceListenerImpl* impl = Impl_(&locked);
        // Detached before the callback, so that a Stop inside it finds started at 0 and returns
        // early, and a Start for another address can register anew.
        Detach_(impl);
        // Refused while a Stop on another thread has the guard disabled; the listener being
        // stopped then gets no callback.
        if (!ZelCallbackGuardEnter(&impl->guard))
        {
            ZelSharedPtrDestruct(&locked);
            continue;
        }
        // The callback may stop listeners, and the public Stop asserts that this lock is not held.
        // The handle in locked keeps impl alive meanwhile, and the key stays valid because entries
        // are erased only after the last callback.
        ZelMutexUnlock(&manager->lock);
        impl->callback(&locked, &entry->key, impl->userData);
        ZelMutexLock(&manager->lock);
        ZelCallbackGuardLeave(&impl->guard);
        ZelSharedPtrDestruct(&locked);
    }
}

static ZelBool IsLoopbackV4_(int32_t family, const uint8_t* address)
{
    return family == ZEL_AF_INET && address[0] == 127;
}

/* All of 127.0.0.0/8 is this host's while an up interface holds one of it, though only that one
   is listed: a socket bound to 127.0.0.2 has lost nothing. */
static ZelBool IsPresent_(const ZelVector<ZelNetworkInterface>* interfaces, const ZelIpAddress* ip)
{
    for (const ZelNetworkInterface* r = interfaces->begin; r != interfaces->end; ++r)
        if (r->up && (ZelIpAddressEqual(ZelSocketAddressGetIp(&r->address), ip) ||
                      (IsLoopbackV4_(ip->family, ip->address) &&
                       IsLoopbackV4_(r->address.family, r->address.address))))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Collects, calls back and erases in separate steps, because callbacks run unlocked and may start
// or stop listeners, which could change the map under a walk over it.
static void ZelNetworkInterfaceListenerManagerOnInterfacesChanged_(ZelNetworkInterfaceManager* client,
                                 const ZelVector<ZelNetworkInterface>* interfaces, void* userData)
{
    (void)client;
    ZelNetworkInterfaceListenerManager* manager = (ZelNetworkInterfaceListenerManager*)userData;
    ZelMutexLock(&manager->lock);
    ZelAllocator* allocator = manager->addresses.nodes.allocator;
    uint32_t capacity = ZelHashMapSize(&manager->addresses);
    // An empty map still asks for one pointer, so the request is not zero bytes; three addresses
    // with 8-byte pointers ask for 24. The map is empty when the last listener stopped just before
    // this call got the lock.
    size_t bytes = sizeof(EntryNode_*) * (capacity ? capacity : 1);
    EntryNode_** removed = (EntryNode_**)ZelAllocatorAllocate(allocator, bytes);
    if (removed == NULL)
    {
        ZelMutexUnlock(&manager->lock);
        return;
    }
    uint32_t count = 0;
    for (EntryNode_* n = ZelHashMapBegin(&manager->addresses); n != ZelHashMapEnd(&manager->addresses);
         n = n->next)
    {
        if (!IsPresent_(interfaces, &n->element.key))
        {
            // The whole batch is marked before the first callback runs: a callback for one address
            // may stop the only listener of another, and without the mark that Stop would erase a
            // node that removed still points to.
            n->element.value.removing = 1;
            removed[count++] = n;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        ProcessRemovedAddress(manager, &removed[i]->element);
    // Erased only now, when no callback needs the keys or nodes any more; the leftover weak
    // pointers go with their lists.
    for (uint32_t i = 0; i < count; ++i)
        ZelHashMapErase(&manager->addresses, removed[i]);
    ZelNetworkInterfaceManager* taken = NULL;
    // A callback may have started a watch on a new address; the map is then not empty and the
    // client stays.
    if (ZelHashMapEmpty(&manager->addresses))
    {
        taken = manager->client;
        manager->client = NULL;
    }
    ZelMutexUnlock(&manager->lock);
    // This runs inside the client's callback on its own thread; the client's stop and destruct
    // detect that and neither wait for the callback nor join the thread.
    FreeClient_(taken, allocator);
    ZelAllocatorDeallocate(allocator, removed, bytes);
}

ZelNetworkInterfaceListenerManager*
ZelNetworkInterfaceListenerManagerConstruct(ZelNetworkInterfaceListenerManager* manager,
                                            ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&manager->lock) == NULL)
        return NULL;
    if (ZelHashMapConstruct(&manager->addresses, ZelIpAddressHash, 16, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    manager->client = NULL;
    manager->stopped = 0;
    return manager;
}

// Takes the client out under the lock, so a second call finds NULL and changes nothing. Entries
// stay in the map until their listeners stop. A manager without a client keeps its stopped flag as
// it was.
void ZelNetworkInterfaceListenerManagerStop(ZelNetworkInterfaceListenerManager* manager)
{
    ZelMutexLock(&manager->lock);
    ZelAllocator* allocator = manager->addresses.nodes.allocator;
    ZelNetworkInterfaceManager* taken = manager->client;
    if (taken != NULL)
    {
        manager->client = NULL;
        manager->stopped = 1;
    }
    ZelMutexUnlock(&manager->lock);
    FreeClient_(taken, allocator);
}

void ZelNetworkInterfaceListenerManagerDestruct(ZelNetworkInterfaceListenerManager* manager)
{
    // The client has this manager as its userData, so its callbacks must have ended before the map
    // and the lock go.
    ZelNetworkInterfaceListenerManagerStop(manager);
    ZelHashMapDestruct(&manager->addresses);
    ZelMutexDestruct(&manager->lock);
}

// Deleter of the shared pointer; Construct also calls it directly when the shared pointer could
// not be made.
static void ImplDelete_(void* object, ZelAllocator* allocator)
{
    ZelNetworkInterfaceListenerImpl* impl = (ZelNetworkInterfaceListenerImpl*)object;
    /* Stop looks at started under the manager's lock, which a removal pass may hold right now. */
    ZelNetworkInterfaceListenerImplStop(impl);
    ZelCallbackGuardDestruct(&impl->guard);
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

ZelNetworkInterfaceListener* ZelNetworkInterfaceListenerConstruct(
    ZelNetworkInterfaceListener* listener, ZelNetworkInterfaceListenerManager* manager,
    ZelNetworkInterfaceListenerCallback callback, void* userData, ZelAllocator* allocator)
{
    ZelMutexLock(&manager->lock);
    ZelBool stopped = manager->stopped;
    ZelMutexUnlock(&manager->lock);
    if (stopped)
        return NULL;
    ZelNetworkInterfaceListenerImpl* impl = (ZelNetworkInterfaceListenerImpl*)ZelAllocatorAllocate(
        allocator, sizeof(ZelNetworkInterfaceListenerImpl));
    if (impl == NULL)
        return NULL;
    if (ZelCallbackGuardConstruct(&impl->guard, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
        return NULL;
    }
    // Set before the shared pointer is made: if that fails, ImplDelete_ runs and its stop reads
    // manager and started. The manager must outlive the listener.
    impl->callback = callback;
    impl->entry = NULL;
    impl->manager = manager;
    impl->node = NULL;
    impl->userData = userData;
    impl->started = 0;
    impl->allocator = allocator;
    if (ZelSharedPtrConstruct(listener, impl, ImplDelete_, allocator) == NULL)
    {
        ImplDelete_(impl, allocator);
        return NULL;
    }
    return listener;
}

ZelNetworkInterfaceListener*
ZelNetworkInterfaceListenerConstructCopy(ZelNetworkInterfaceListener* listener,
                                         const ZelNetworkInterfaceListener* source)
{
    return ZelSharedPtrConstructCopy(listener, source);
}

ZelNetworkInterfaceListener* ZelNetworkInterfaceListenerAssign(ZelNetworkInterfaceListener* listener,
                                                               const ZelNetworkInterfaceListener* source)
{
    return ZelSharedPtrAssign(listener, source);
}

void ZelNetworkInterfaceListenerDestruct(ZelNetworkInterfaceListener* listener)
{
    ZelSharedPtrDestruct(listener);
}

/* Lock held. Undoes a Start that got as far as the list node. */
static void Unregister_(ZelNetworkInterfaceListenerManager* manager, ZelNetworkInterfaceListenerImpl* impl)
{
    ZelMutexAssertHeld(&manager->lock);
    ZelNetworkInterfaceListenerEntry* entry = impl->entry;
    if (impl->node != NULL)
        ZelListErase(&entry->value.listeners, impl->node);
    // With two listeners on one address, the first stop leaves the entry and the second erases it;
    // entry must not be used after that.
    if (ZelListEmpty(&entry->value.listeners))
        ZelHashMapErase(&manager->addresses, EntryNodeOf_(entry));
    impl->node = NULL;
    impl->entry = NULL;
}

ZelBool ZelNetworkInterfaceListenerStart(ZelNetworkInterfaceListener* listener,
                                         const ZelSocketAddress* address)
{
    ZelNetworkInterfaceListenerImpl* impl = Impl_(listener);
    ZelNetworkInterfaceListenerManager* manager = impl->manager;
    ZelNetworkInterfaceListenerEntry key;
    memset(&key.key, 0, sizeof(key.key));
    key.key.family = address->family;
    memcpy(key.key.address, address->address, address->family == ZEL_AF_INET6 ? 16 : 4);
    key.value.removing = 0;

    ZelMutexLock(&manager->lock);
    ZelAllocator* allocator = manager->addresses.nodes.allocator;
    ZelListConstructDefault(&key.value.listeners, allocator);
    if (impl->started || manager->stopped)
    {
        ZelMutexUnlock(&manager->lock);
        return ZEL_FALSE;
    }
    EntryNode_* found = ZelHashMapFind(&manager->addresses, &key.key);
    if (found == ZelHashMapEnd(&manager->addresses))
    {
        found = ZelHashMapInsert(&manager->addresses, &key).first;
        if (found == NULL || found == ZelHashMapEnd(&manager->addresses))
        {
            ZelMutexUnlock(&manager->lock);
            return ZEL_FALSE;
        }
    }
    else if (found->element.value.removing)
    {
        // A node added now would join a list the removal pass is walking and be destroyed when the
        // pass erases the entry.
        ZelMutexUnlock(&manager->lock);
        return ZEL_FALSE;
    }
    impl->entry = &found->element;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_()))
    {
        char text[256];
        FormatAddress_(&key.key, text, sizeof(text));
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Inserting listener %p into manager %p's list for address %s", (void*)impl, (void*)manager,
                text);
    }
    ZelList<ZelWeakPtr>* list = &found->element.value.listeners;
    // The list holds a weak pointer, so a registration does not keep the listener alive. Appending
    // at the end gives callbacks in start order.
    impl->node = ZelListInsert(list, ZelListEnd(list), listener);
    if (impl->node == NULL)
    {
        Unregister_(manager, impl);
        ZelMutexUnlock(&manager->lock);
        return ZEL_FALSE;
    }
    if (manager->client != NULL)
    {
        impl->started = 1;
        ZelMutexUnlock(&manager->lock);
        return ZEL_TRUE;
    }
    ZelNetworkInterfaceManager* client =
        (ZelNetworkInterfaceManager*)ZelAllocatorAllocate(allocator, sizeof(ZelNetworkInterfaceManager));
    if (client != NULL && ZelNetworkInterfaceManagerConstruct(client, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, client, sizeof(*client));
        client = NULL;
    }
    // A newly started client calls back once even without a change, so a first watch on an address
    // that no up interface carries is soon reported. That call may come before Start returns, but
    // it waits for the lock until client and started are set.
    if (client != NULL && !ZelNetworkInterfaceManagerStart(client, ZelNetworkInterfaceListenerManagerOnInterfacesChanged_, manager))
    {
        ZelNetworkInterfaceManagerDestruct(client);
        ZelAllocatorDeallocate(allocator, client, sizeof(*client));
        client = NULL;
    }
    if (client == NULL)
    {
        Unregister_(manager, impl);
        ZelMutexUnlock(&manager->lock);
        return ZEL_FALSE;
    }
    manager->client = client;
    impl->started = 1;
    ZelMutexUnlock(&manager->lock);
    return ZEL_TRUE;
}

ZelBool ZelNetworkInterfaceListenerImplStop(ZelNetworkInterfaceListenerImpl* impl)
{
    ZelNetworkInterfaceListenerManager* manager = impl->manager;
    /* A removal pass that drops the last handle gets here with the lock held; nobody is inside the
     * guard then (a caller inside holds a handle), so the disable does not wait. */
    ZelCallbackGuardDisable(&impl->guard);
    // Taken after the disable: the removal pass relocks before it leaves the guard, so waiting for
    // the guard with this lock held would block both threads.
    ZelMutexLock(&manager->lock);
    if (!impl->started)
    {
        // Reached when the listener was not started, or a removal pass has detached it. The guard
        // is opened again so that a later Start can get its callback.
        ZelCallbackGuardEnable(&impl->guard);
        ZelMutexUnlock(&manager->lock);
        return ZEL_TRUE;
    }
    impl->started = 0;
    ZelNetworkInterfaceListenerEntry* entry = impl->entry;
    ZelAllocator* allocator = manager->addresses.nodes.allocator;
    ZelNetworkInterfaceManager* taken = NULL;
    char text[256];
    ZelBool debug = ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, Category_());
    if (debug)
        FormatAddress_(&entry->key, text, sizeof(text));
    if (entry->value.removing)
    {
        if (debug)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                    "Resetting entry for listener %p from list for address %s: address being removed",
                    (void*)impl, text);
        /* The removal pass is walking this list with the lock released: the node must stay. */
        ZelWeakPtrDestruct(&impl->node->element);
        // The empty pointer makes the pass skip this node and can still be destructed when the
        // entry is erased.
        ZelWeakPtrConstructDefault(&impl->node->element);
        impl->node = NULL;
        impl->entry = NULL;
    }
    else
    {
        if (debug)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Removing listener %p from list for address %s",
                    (void*)impl, text);
        Unregister_(manager, impl);
        if (ZelHashMapEmpty(&manager->addresses))
        {
            // Cleared under the lock, so that a Start coming next creates its own client instead
            // of relying on this one.
            taken = manager->client;
            manager->client = NULL;
        }
    }
    ZelCallbackGuardEnable(&impl->guard);
    ZelMutexUnlock(&manager->lock);
    FreeClient_(taken, allocator);
    return ZEL_TRUE;
}

ZelBool ZelNetworkInterfaceListenerStop(ZelNetworkInterfaceListener* listener)
{
    // Checked only for the public call; the deleter goes straight to ImplStop, where a removal
    // pass may hold the lock.
    ZelMutexAssertNotHeld(&Impl_(listener)->manager->lock);
    return ZelNetworkInterfaceListenerImplStop(Impl_(listener));
}
