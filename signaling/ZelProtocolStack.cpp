#include "signaling/ZelProtocolStack.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelPoolAllocator.h"
#include "Zel/Os/ZelTime.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"
#include "signaling/ZelStackConnection.h"
#include "transport/ZelTransportAddress.h"

#include <stddef.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)
#define OBJ_LOG_(level, ...) ZEL_LOG((level), ZelProtocolStackGetObjectsLogCategory(), __VA_ARGS__)

typedef ZelHashMapNode<ZelString, ZelRemoteEntity*> ZelRemoteNode_;

static ZelProtocolStack* FromReceiver_(ZelTransportReceiver* receiver)
{
    return reinterpret_cast<ZelProtocolStack*>(reinterpret_cast<char*>(receiver) -
                                               offsetof(ZelProtocolStack, receiver));
}

/* A key for lookups that borrows the caller's text; never destructed. */
static ZelString UriView_(const char* uri)
{
    ZelString view;
    view.allocator = NULL;
    view.data = const_cast<char*>(uri);
    view.size = (uint32_t)strlen(uri);
    view.capacity = view.size;
    return view;
}

/* ---- New-connection list (stack lock held) ---- */

static void Unlink_(ZelProtocolStack* stack, ZelStackConnection* c)
{
    ZelMutexAssertHeld(&stack->lock);
    ZelProtocolStackConnectionNode* node = c->node;
    if (node == NULL)
        return;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    c->node = NULL;
    --stack->newConnectionCount;
    ZelAllocatorDeallocate(stack->allocator, node, sizeof(*node));
}

/* Takes the first unbound connection when the test agrees; NULL when the list is empty or it does not. */
template <typename Test>
static ZelStackConnection* TakeFirst_(ZelProtocolStack* stack, Test test)
{
    ZelStackConnection* c = NULL;
    ZelMutexLock(&stack->lock);
    ZelProtocolStackConnectionNode* first = stack->newConnections.next;
    if (first != &stack->newConnections && test(first->connection))
    {
        c = first->connection;
        c->state = ZEL_STACK_CONNECTION_CLOSED;
        Unlink_(stack, c);
    }
    ZelMutexUnlock(&stack->lock);
    return c;
}

static void ZelProtocolStackCloseNewConnections_(ZelProtocolStack* stack)
{
    ZelStackConnection* c;
    while ((c = TakeFirst_(stack, [](ZelStackConnection*) { return true; })) != NULL)
        ZelStackConnectionDelete(c);
}

void ZelProtocolStackExpireNewConnections(ZelProtocolStack* stack)
{
    ZelTime cutOff = stack->clock() - ZEL_PROTOCOL_STACK_NEW_CONNECTION_TIMEOUT;
    ZelStackConnection* c;
    while ((c = TakeFirst_(stack, [&](ZelStackConnection* first) { return first->created < cutOff; })) != NULL)
    {
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory()))
        {
            char address[80] = "";
            ZelTransportConnectionGetRemoteAddressStr(c->connection, address, sizeof address);
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "No data received on connection from %s. Closing.", address);
        }
        ZelStackConnectionDelete(c);
    }
}

/* ---- Remote references ---- */

void ZelProtocolStackAddRemoteReference_(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelMutexLock(&stack->lock);
    int32_t refs = ++remote->refs;
    ZelMutexUnlock(&stack->lock);
    OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Remote <%s>: refs = %d. (+)", ZelRemoteEntityGetUri(remote), refs);
}

static void MarkStopping_(ZelRemoteEntity* remote)
{
    ZelMutexLock(&remote->lock);
    ZelStackConnection* connections[] = {remote->outbound, remote->inbound};
    for (ZelStackConnection* c : connections)
        if (c != NULL && c->state == ZEL_STACK_CONNECTION_BOUND)
            c->state = ZEL_STACK_CONNECTION_STOPPING;
    ZelMutexUnlock(&remote->lock);
}

static void DeleteRemote_(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelRemoteEntityStop_(remote);
    ZelRemoteEntityDestruct(remote);
    ZelAllocatorDeallocate(stack->allocator, remote, sizeof(ZelRemoteEntity));
}

/* A remote still held when the stack goes: what it holds of the stack goes now, the record itself at
   its holders' last release (a session of the client layer may delete its remote later). */
static void OrphanRemote_(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelRemoteEntityStop_(remote);
    ZelRemoteEntityDestruct(remote);
    remote->orphanAllocator = stack->allocator;
    remote->stack = NULL;
}

void ZelProtocolStackReleaseRemote_(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelBool last = ZEL_FALSE;
    int32_t refs = 0;
    ZelMutexLock(&stack->lock);
    ZelRemoteNode_* node = ZelHashMapFind(&stack->remotes, &remote->remoteUri);
    /* Only the remote itself: once it left the table, a newer remote may carry its URI. */
    if (node != ZelHashMapEnd(&stack->remotes) && node->element.value == remote)
    {
        refs = --remote->refs;
        if (refs == 0)
        {
            ZelHashMapErase(&stack->remotes, node);
            MarkStopping_(remote);
            last = ZEL_TRUE;
        }
        OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Remote <%s>: refs = %d. (-)", ZelRemoteEntityGetUri(remote), refs);
    }
    else
    {
        for (size_t i = 0; i < ZelVectorSize(&stack->retired); ++i)
            if (stack->retired.begin[i] == remote)
            {
                refs = --remote->refs;
                if (refs == 0)
                {
                    ZelVectorErase(&stack->retired, stack->retired.begin + i);
                    last = ZEL_TRUE;
                }
                OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Retired remote <%s>: refs = %d. (-)", ZelRemoteEntityGetUri(remote),
                         refs);
                break;
            }
    }
    ZelMutexUnlock(&stack->lock);
    if (last && !ZelQueuePush(&stack->deletionQueue, remote))
        DeleteRemote_(stack, remote);
}

static uint32_t ZelProtocolStackDeleteRemotesThread_(ZelThread*, void* data)
{
    ZelProtocolStack* stack = static_cast<ZelProtocolStack*>(data);
    for (;;)
    {
        void* item = NULL;
        ZelQueueStatus status = ZelQueuePop(&stack->deletionQueue, &item);
        if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        if (item != NULL && (status == ZEL_QUEUE_STATUS_OK || status == ZEL_QUEUE_STATUS_STOPPED))
            DeleteRemote_(stack, static_cast<ZelRemoteEntity*>(item));
    }
    return 0;
}

/* ---- Receiver ---- */

static void* OnNewConnectionEntered_(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                              ZelTransportConnection* transportConnection, ZelTransport* transport)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    ZelProtocolStackExpireNewConnections(stack);
    ZelMutexLock(&stack->lock);
    uint32_t unbound = stack->newConnectionCount;
    ZelMutexUnlock(&stack->lock);
    if (unbound >= ZEL_PROTOCOL_STACK_MAX_NEW_CONNECTIONS)
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "%u connections have sent nothing yet. Refusing another.", unbound);
        return NULL;
    }
    ZelStackConnection* c =
        static_cast<ZelStackConnection*>(ZelAllocatorAllocate(stack->allocator, sizeof(ZelStackConnection)));
    ZelProtocolStackConnectionNode* node = static_cast<ZelProtocolStackConnectionNode*>(
        ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackConnectionNode)));
    if (c == NULL || node == NULL ||
        ZelStackConnectionConstructInbound(c, stack, transport, socket, transportConnection) == NULL)
    {
        /* Without a place on the list it could never expire: refuse it. */
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not accept connection");
        if (c != NULL)
            ZelAllocatorDeallocate(stack->allocator, c, sizeof(ZelStackConnection));
        if (node != NULL)
            ZelAllocatorDeallocate(stack->allocator, node, sizeof(ZelProtocolStackConnectionNode));
        return NULL;
    }
    ZelMutexLock(&stack->lock);
    node->connection = c;
    node->next = &stack->newConnections;
    node->previous = stack->newConnections.previous;
    node->previous->next = node;
    stack->newConnections.previous = node;
    c->node = node;
    ++stack->newConnectionCount;
    ZelMutexUnlock(&stack->lock);
    return c;
}

static void* OnNewConnection_(ZelTransportReceiver* receiver, ZelTransportSocket* socket, ZelTransportConnection* transportConnection,
                              ZelTransport* transport)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    if (!ZelCallbackGuardEnter(&stack->receiverGuard))
        return NULL;
    void* result = OnNewConnectionEntered_(receiver, socket, transportConnection, transport);
    ZelCallbackGuardLeave(&stack->receiverGuard);
    return result;
}

static void OnStartComplete_(ZelTransportReceiver*, ZelTransportSocket*, uint8_t, ZelStatusCode)
{
}

static void OnSocketClosed_(ZelTransportReceiver*, ZelTransportSocket*, ZelStatusCode)
{
}

static void OnConnectCompleteEntered_(ZelTransportReceiver* receiver, ZelTransportConnection*, void* userData,
                                      uint8_t success, ZelStatusCode)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    ZelStackConnection* c = static_cast<ZelStackConnection*>(userData);
    ZelRemoteEntity* remote = NULL;
    ZelMutexLock(&stack->lock);
    if (c->state == ZEL_STACK_CONNECTION_BOUND)
    {
        remote = c->remote;
        ++remote->refs;
    }
    ZelMutexUnlock(&stack->lock);
    if (remote == NULL)
        return;
    if (success)
        c->opened.store(1, std::memory_order_release);
    ZelRemoteEntityOnConnectComplete_(remote, success);
    ZelTransactionManagerCountConnection(&remote->manager, success);
    if (!success && ZelRemoteEntityClearConnection_(remote, c))
        ZelStackConnectionDelete(c);
    ZelProtocolStackReleaseRemote_(stack, remote);
}

static void OnConnectComplete_(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void* userData,
                               uint8_t success, ZelStatusCode status)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    if (!ZelCallbackGuardEnter(&stack->receiverGuard))
        return;
    OnConnectCompleteEntered_(receiver, connection, userData, success, status);
    ZelCallbackGuardLeave(&stack->receiverGuard);
}

static void OnConnectionClosedEntered_(ZelTransportReceiver* receiver, ZelTransportConnection*, void* userData,
                                ZelStatusCode)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    ZelStackConnection* c = static_cast<ZelStackConnection*>(userData);
    ZelRemoteEntity* remote = NULL;
    ZelBool destroy = ZEL_FALSE;
    ZelMutexLock(&stack->lock);
    if (c->state == ZEL_STACK_CONNECTION_NEW)
    {
        Unlink_(stack, c);
        c->state = ZEL_STACK_CONNECTION_CLOSED;
        destroy = ZEL_TRUE;
    }
    else if (c->state == ZEL_STACK_CONNECTION_BOUND)
    {
        remote = c->remote;
        ++remote->refs;
    }
    ZelMutexUnlock(&stack->lock);
    if (remote != NULL)
    {
        destroy = ZelRemoteEntityClearConnection_(remote, c);
        if (destroy && c->inbound)
            ZelProtocolStackReleaseRemote_(stack, remote);
        ZelProtocolStackReleaseRemote_(stack, remote);
    }
    if (destroy)
        ZelStackConnectionDelete(c);
}

static void OnConnectionClosed_(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void* userData,
                                ZelStatusCode status)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    if (!ZelCallbackGuardEnter(&stack->receiverGuard))
        return;
    OnConnectionClosedEntered_(receiver, connection, userData, status);
    ZelCallbackGuardLeave(&stack->receiverGuard);
}

static void OnProcessDataEntered_(ZelTransportReceiver*, ZelTransportConnection*, void* userData, const uint8_t* data,
                           size_t length, uint8_t, const ZelSocketPacketInfo*)
{
    ZelStackConnectionProcessData(static_cast<ZelStackConnection*>(userData), data, length);
}

static void OnProcessData_(ZelTransportReceiver* receiver, ZelTransportConnection* connection, void* userData, const uint8_t* data,
                           size_t length, uint8_t complete, const ZelSocketPacketInfo* info)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    if (!ZelCallbackGuardEnter(&stack->receiverGuard))
        return;
    OnProcessDataEntered_(receiver, connection, userData, data, length, complete, info);
    ZelCallbackGuardLeave(&stack->receiverGuard);
}

static void OnProcessPacketEntered_(ZelTransportReceiver* receiver, ZelTransportSocket*, const uint8_t* data, size_t length,
                             ZelTransport* transport, const ZelTransportAddress* source, const ZelSocketPacketInfo*)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    ZelProtocolStackLogPacket(stack, ZEL_LOGLEVEL_RECEIVED, reinterpret_cast<const char*>(data), length);
    stack->protocol->plugIn->ProcessPacket(stack->protocol, reinterpret_cast<const char*>(data), length, stack,
                                           transport, source, NULL);
}

static void OnProcessPacket_(ZelTransportReceiver* receiver, ZelTransportSocket* socket, const uint8_t* data, size_t length,
                             ZelTransport* transport, const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
{
    ZelProtocolStack* stack = FromReceiver_(receiver);
    if (!ZelCallbackGuardEnter(&stack->receiverGuard))
        return;
    OnProcessPacketEntered_(receiver, socket, data, length, transport, source, info);
    ZelCallbackGuardLeave(&stack->receiverGuard);
}

static const ZelTransportReceiverPlugIn kReceiverTable_ = {
    OnNewConnection_,    OnStartComplete_, OnSocketClosed_, OnConnectComplete_,
    OnConnectionClosed_, OnProcessData_,   OnProcessPacket_,
};

/* ---- Life ---- */

ZelProtocolStack* ZelProtocolStackConstruct(ZelProtocolStack* stack, ZelProtocol* protocol,
                                            ZelTimerManager* timerManager, void* userData, ZelAllocator* allocator)
{
    int step = 0;
    if (ZelMutexConstruct(&stack->lock) == NULL)
        return NULL;
    if (ZelCallbackGuardConstruct(&stack->receiverGuard, allocator) == NULL)
    {
        ZelMutexDestruct(&stack->lock);
        return NULL;
    }
    stack->state = ZEL_PROTOCOL_STACK_STOPPED;
    ZelVectorConstructDefault(&stack->registrations, allocator);
    ZelVectorConstructDefault(&stack->listeners, allocator);
    ZelVectorConstructDefault(&stack->tunnels, allocator);
    ZelVectorConstructDefault(&stack->retired, allocator);
    ++step;
    if (ZelHashMapConstruct(&stack->remotes, ZelStringHash, 0, allocator, allocator) == NULL)
        goto fail;
    ++step;
    stack->newConnections.previous = &stack->newConnections;
    stack->newConnections.next = &stack->newConnections;
    stack->newConnections.connection = NULL;
    stack->newConnectionCount = 0;
    stack->receiver.plugIn = &kReceiverTable_;
    if (ZelQueueConstruct(&stack->deletionQueue, 16, allocator) == NULL)
        goto fail;
    ++step;
    if (ZelThreadConstruct(&stack->deletionThread, "DeleteRemotes", ZelThreadGetNormalPriority(), 0,
                           ZelProtocolStackDeleteRemotesThread_, stack) == NULL)
        goto fail;
    ++step;
    stack->transactionPool = ZelPoolAllocatorConstruct(&stack->transactionPoolRecord, allocator, allocator,
                                                       sizeof(ZelTransaction), 42);
    if (stack->transactionPool == NULL)
        goto fail;
    ++step;
    stack->nodePool = ZelPoolAllocatorConstruct(&stack->nodePoolRecord, allocator, allocator,
                                                (uint32_t)ZelTransactionManagerGetNodeSize(), 256);
    if (stack->nodePool == NULL)
        goto fail;
    ++step;
    stack->timerPool =
        ZelPoolAllocatorConstruct(&stack->timerPoolRecord, allocator, allocator, sizeof(ZelTimer), 146);
    if (stack->timerPool == NULL)
        goto fail;
    ++step;
    stack->protocol = protocol;
    stack->timerManager = timerManager;
    stack->allocator = allocator;
    stack->requestCallback = NULL;
    stack->userData = userData;
    stack->clock = ZelTimeGetCurrentMonotonicTime;
    if (!ZelThreadStart(&stack->deletionThread))
        goto fail;
    return stack;

fail:
    if (step >= 7)
        ZelPoolAllocatorDestruct(stack->timerPool);
    if (step >= 6)
        ZelPoolAllocatorDestruct(stack->nodePool);
    if (step >= 5)
        ZelPoolAllocatorDestruct(stack->transactionPool);
    if (step >= 4)
        ZelThreadDestruct(&stack->deletionThread);
    if (step >= 3)
        ZelQueueDestruct(&stack->deletionQueue);
    if (step >= 2)
        ZelHashMapDestruct(&stack->remotes);
    ZelVectorDestruct(&stack->retired);
    ZelVectorDestruct(&stack->tunnels);
    ZelVectorDestruct(&stack->listeners);
    ZelVectorDestruct(&stack->registrations);
    ZelCallbackGuardDestruct(&stack->receiverGuard);
    ZelMutexDestruct(&stack->lock);
    return NULL;
}

void ZelProtocolStackDestruct(ZelProtocolStack* stack)
{
    ZelProtocolStackStop(stack);
    ZelQueueStop(&stack->deletionQueue);
    ZelMutexAssertNotHeld(&stack->lock);
    ZelThreadJoin(&stack->deletionThread);
    /* A connection closed by its peer may still be reporting on the socket thread. */
    ZelCallbackGuardDisable(&stack->receiverGuard);
    uint32_t left = ZelHashMapSize(&stack->remotes);
    if (left > 0)
    {
        OBJ_LOG_(ZEL_LOGLEVEL_WARNING, "Remotes not deleted: %u", left);
        /* Their holders cannot use them without the stack, but may still release them. */
        ZelVector<ZelRemoteEntity*> remotes;
        ZelVectorConstructDefault(&remotes, stack->allocator);
        for (ZelRemoteNode_* n = ZelHashMapBegin(&stack->remotes); n != ZelHashMapEnd(&stack->remotes); n = n->next)
            ZelVectorPushBack(&remotes, &n->element.value);
        ZelHashMapClear(&stack->remotes);
        for (size_t i = 0; i < ZelVectorSize(&remotes); ++i)
            OrphanRemote_(stack, remotes.begin[i]);
        ZelVectorDestruct(&remotes);
    }
    if (ZelVectorSize(&stack->retired) > 0)
    {
        OBJ_LOG_(ZEL_LOGLEVEL_WARNING, "Retired remotes not deleted: %u", (unsigned)ZelVectorSize(&stack->retired));
        for (size_t i = 0; i < ZelVectorSize(&stack->retired); ++i)
            OrphanRemote_(stack, stack->retired.begin[i]);
        ZelVectorClear(&stack->retired);
    }
    ZelAllocator* allocator = stack->allocator;
    for (size_t i = 0; i < ZelVectorSize(&stack->tunnels); ++i)
    {
        ZelStringDestruct(&stack->tunnels.begin[i]->name);
        ZelAllocatorDeallocate(allocator, stack->tunnels.begin[i], sizeof(ZelProtocolStackTunnelRecord));
    }
    for (size_t i = 0; i < ZelVectorSize(&stack->listeners); ++i)
    {
        ZelProtocolStackListener* listener = stack->listeners.begin[i];
        ZelTransportDestroySocket(listener->registration->transport, listener->socket);
        ZelStringDestruct(&listener->name);
        ZelAllocatorDeallocate(allocator, listener, sizeof(ZelProtocolStackListener));
    }
    for (size_t i = 0; i < ZelVectorSize(&stack->registrations); ++i)
        ZelAllocatorDeallocate(allocator, stack->registrations.begin[i], sizeof(ZelProtocolStackRegistration));
    ZelPoolAllocatorDestruct(stack->timerPool);
    ZelPoolAllocatorDestruct(stack->nodePool);
    ZelPoolAllocatorDestruct(stack->transactionPool);
    ZelThreadDestruct(&stack->deletionThread);
    ZelQueueDestruct(&stack->deletionQueue);
    ZelHashMapDestruct(&stack->remotes);
    ZelVectorDestruct(&stack->retired);
    ZelVectorDestruct(&stack->tunnels);
    ZelVectorDestruct(&stack->listeners);
    ZelVectorDestruct(&stack->registrations);
    ZelCallbackGuardDestruct(&stack->receiverGuard);
    ZelMutexDestruct(&stack->lock);
}

void ZelProtocolStackSetClock(ZelProtocolStack* stack, ZelTransactionClock clock)
{
    stack->clock = clock;
}

void ZelProtocolStackAddTransport(ZelProtocolStack* stack, ZelTransport* transport,
                                  const ZelProtocolStackConfig* config)
{
    if (stack->state != ZEL_PROTOCOL_STACK_STOPPED)
        return;
    ZelProtocolStackRegistration* registration = static_cast<ZelProtocolStackRegistration*>(
        ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackRegistration)));
    if (registration == NULL)
        return;
    registration->transport = transport;
    registration->config = *config;
    if (!ZelVectorPushBack(&stack->registrations, &registration))
        ZelAllocatorDeallocate(stack->allocator, registration, sizeof(*registration));
}

ZelTransportSocket* ZelProtocolStackAddListener(ZelProtocolStack* stack, const char* name, ZelTransport* transport,
                                                const ZelTransportAddress* local)
{
    if (stack->state != ZEL_PROTOCOL_STACK_STOPPED)
        return NULL;
    ZelProtocolStackRegistration* registration = NULL;
    for (size_t i = 0; i < ZelVectorSize(&stack->registrations) && registration == NULL; ++i)
        if (stack->registrations.begin[i]->transport == transport)
            registration = stack->registrations.begin[i];
    if (registration == NULL)
        return NULL;
    ZelStatusCode status = 0;
    ZelTransportSocket* socket = ZelTransportCreateSocket(transport, local, &status);
    if (socket == NULL)
        return NULL;
    ZelProtocolStackListener* listener = static_cast<ZelProtocolStackListener*>(
        ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackListener)));
    if (listener == NULL || ZelStringConstructCStr(&listener->name, name, stack->allocator) == NULL)
    {
        if (listener != NULL)
            ZelAllocatorDeallocate(stack->allocator, listener, sizeof(*listener));
        ZelTransportDestroySocket(transport, socket);
        return NULL;
    }
    listener->registration = registration;
    listener->socket = socket;
    if (!ZelVectorPushBack(&stack->listeners, &listener))
    {
        ZelStringDestruct(&listener->name);
        ZelAllocatorDeallocate(stack->allocator, listener, sizeof(*listener));
        ZelTransportDestroySocket(transport, socket);
        return NULL;
    }
    return socket;
}

ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack* stack, const char* name, const ZelProtocolStackConfig* config,
                                  ZelProtocolTunnelFactory factory)
{
    ZelProtocolStackTunnelRecord* tunnel = static_cast<ZelProtocolStackTunnelRecord*>(
        ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackTunnelRecord)));
    if (tunnel == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&tunnel->name, name, stack->allocator) == NULL)
    {
        ZelAllocatorDeallocate(stack->allocator, tunnel, sizeof(*tunnel));
        return ZEL_FALSE;
    }
    tunnel->config = *config;
    tunnel->factory = factory;
    ZelMutexLock(&stack->lock);
    ZelBool added = ZelVectorPushBack(&stack->tunnels, &tunnel);
    ZelMutexUnlock(&stack->lock);
    if (!added)
    {
        ZelStringDestruct(&tunnel->name);
        ZelAllocatorDeallocate(stack->allocator, tunnel, sizeof(*tunnel));
    }
    return added;
}

ZelBool ZelProtocolStackStart(ZelProtocolStack* stack)
{
    if (stack->state != ZEL_PROTOCOL_STACK_STOPPED)
        return ZEL_FALSE;
    /* Under the lock: lookups on the transports' threads read it. */
    ZelMutexLock(&stack->lock);
    stack->state = ZEL_PROTOCOL_STACK_STARTED;
    ZelMutexUnlock(&stack->lock);
    for (size_t i = 0; i < ZelVectorSize(&stack->listeners); ++i)
    {
        ZelStatusCode status = 0;
        ZelTransportSocketStart(stack->listeners.begin[i]->socket, &stack->receiver, &status);
    }
    return ZEL_TRUE;
}

void ZelProtocolStackStop(ZelProtocolStack* stack)
{
    if (stack->state == ZEL_PROTOCOL_STACK_STOPPED)
        return;
    /* First, so that no lookup replaces a remote this is stopping. */
    ZelMutexLock(&stack->lock);
    stack->state = ZEL_PROTOCOL_STACK_STOPPED;
    ZelMutexUnlock(&stack->lock);
    for (size_t i = 0; i < ZelVectorSize(&stack->listeners); ++i)
        ZelTransportSocketStop(stack->listeners.begin[i]->socket);
    ZelProtocolStackCloseNewConnections_(stack);
    ZelVector<ZelRemoteEntity*> remotes;
    ZelVectorConstructDefault(&remotes, stack->allocator);
    ZelMutexLock(&stack->lock);
    for (ZelRemoteNode_* n = ZelHashMapBegin(&stack->remotes); n != ZelHashMapEnd(&stack->remotes); n = n->next)
    {
        ZelRemoteEntity* remote = n->element.value;
        if (!ZelVectorPushBack(&remotes, &remote))
            continue;
        ++remote->refs;
        MarkStopping_(remote);
    }
    ZelMutexUnlock(&stack->lock);
    for (size_t i = 0; i < ZelVectorSize(&remotes); ++i)
    {
        ZelRemoteEntityStop_(remotes.begin[i]);
        ZelProtocolStackReleaseRemote_(stack, remotes.begin[i]);
    }
    ZelVectorDestruct(&remotes);
}

/* ---- Remotes ---- */

static ZelBool Insert_(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelHashMapEntry<ZelString, ZelRemoteEntity*> entry;
    entry.key = remote->remoteUri;
    entry.value = remote;
    auto inserted = ZelHashMapInsert(&stack->remotes, &entry);
    return inserted.first != NULL && inserted.second;
}

/* A remote stopped with the stack and still held past a restart can never send again: while the
   stack runs its entry goes to a successor, and the old one lives on until its last release.
   True when the entry was freed. Lock held. */
static ZelBool Retire_(ZelProtocolStack* stack, ZelRemoteNode_* node)
{
    ZelMutexAssertHeld(&stack->lock);
    if (stack->state != ZEL_PROTOCOL_STACK_STARTED)
        return ZEL_FALSE;
    ZelRemoteEntity* remote = node->element.value;
    ZelMutexLock(&remote->lock);
    const ZelBool stopped = remote->stopped != 0;
    ZelMutexUnlock(&remote->lock);
    if (!stopped || !ZelVectorPushBack(&stack->retired, &remote))
        return ZEL_FALSE;
    ZelHashMapErase(&stack->remotes, node);
    OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Remote <%s> stopped: replacing it.", ZelRemoteEntityGetUri(remote));
    return ZEL_TRUE;
}

/* Construction and insertion of a new remote, reached through a tunnel record when one is given;
   NULL on failure. Lock held. */
static ZelRemoteEntity* NewRemote_(ZelProtocolStack* stack, const char* uri, const char* localName,
                                   const ZelProtocolStackConfig* config, ZelTransport* transport,
                                   ZelTransportSocket* socket, const ZelTransportAddress* address,
                                   const ZelProtocolStackTunnelRecord* tunnel, void* tunnelArgument)
{
    ZelMutexAssertHeld(&stack->lock);
    ZelRemoteEntity* remote =
        static_cast<ZelRemoteEntity*>(ZelAllocatorAllocate(stack->allocator, sizeof(ZelRemoteEntity)));
    if (remote == NULL)
        return NULL;
    if (ZelRemoteEntityConstruct(remote, uri, localName, config, transport, socket, address, stack) == NULL)
    {
        ZelAllocatorDeallocate(stack->allocator, remote, sizeof(ZelRemoteEntity));
        return NULL;
    }
    if (tunnel != NULL)
        ZelRemoteEntitySetTunnel_(remote, tunnel->factory(remote, tunnelArgument, stack->allocator));
    if (!Insert_(stack, remote))
    {
        ZelRemoteEntityDestruct(remote);
        ZelAllocatorDeallocate(stack->allocator, remote, sizeof(ZelRemoteEntity));
        return NULL;
    }
    return remote;
}

ZelRemoteEntity* ZelProtocolStackCreateRemote(ZelProtocolStack* stack, const char* uri, ZelTransport* transport,
                                              const ZelTransportAddress* address)
{
    ZelTransportAddress temporary;
    const ZelTransportAddress* target = address;
    if (target == NULL)
    {
        if (ZelTransportAddressConstructFromString(&temporary, transport, uri, strlen(uri)) == NULL)
        {
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not create address: %s", uri);
            return NULL;
        }
        target = &temporary;
    }
    ZelProtocolStackListener* listener = NULL;
    for (size_t i = 0; i < ZelVectorSize(&stack->listeners) && listener == NULL; ++i)
    {
        ZelProtocolStackListener* candidate = stack->listeners.begin[i];
        if (candidate->registration->transport == transport &&
            ZelTransportSocketAcceptsAddress(candidate->socket, target))
            listener = candidate;
    }
    ZelRemoteEntity* remote = NULL;
    if (listener == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Could not initiate connection. Transport %s (%s) not registered with signaling stack.",
                 ZelTransportGetPlugInName(transport), ZelTransportGetAddressType(transport));
    else
        remote = NewRemote_(stack, uri, ZelStringCStr(&listener->name), &listener->registration->config, transport,
                            listener->socket, target, NULL, NULL);
    if (target == &temporary)
        ZelTransportAddressDestruct(&temporary);
    return remote;
}

ZelRemoteEntity* ZelProtocolStackCreateRemoteByTunnel(ZelProtocolStack* stack, const char* uri,
                                                      void* tunnelArgument)
{
    if (ZelVectorSize(&stack->tunnels) == 0)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not initiate connection. Tunnel mode not configured.");
        return NULL;
    }
    ZelProtocolStackTunnelRecord* record = stack->tunnels.begin[0];
    return NewRemote_(stack, uri, ZelStringCStr(&record->name), &record->config, NULL, NULL, NULL, record,
                      tunnelArgument);
}

ZelRemoteEntity* ZelProtocolStackLookupRemote(ZelProtocolStack* stack, const char* uri, ZelBool create,
                                              ZelTransport* transport, const ZelTransportAddress* address,
                                              void* tunnelArgument)
{
    ZelString key = UriView_(uri);
    ZelRemoteEntity* remote = NULL;
    ZelBool found = ZEL_FALSE;
    int32_t refs = 0;
    ZelMutexLock(&stack->lock);
    ZelRemoteNode_* node = ZelHashMapFind(&stack->remotes, &key);
    if (node != ZelHashMapEnd(&stack->remotes) && !(create && Retire_(stack, node)))
    {
        remote = node->element.value;
        found = ZEL_TRUE;
        refs = ++remote->refs;
    }
    else if (create)
        remote = transport != NULL ? ZelProtocolStackCreateRemote(stack, uri, transport, address)
                                   : ZelProtocolStackCreateRemoteByTunnel(stack, uri, tunnelArgument);
    ZelMutexUnlock(&stack->lock);
    if (found)
        OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Remote <%s>: refs = %d. (+)", uri, refs);
    if (found && transport != NULL && address != NULL)
        ZelRemoteEntitySetAddress_(remote, address);
    return remote;
}

ZelRemoteEntity* ZelProtocolStackGetRemote(ZelProtocolStack* stack, const char* uri, ZelTransport* transport,
                                           const ZelTransportAddress* address)
{
    return ZelProtocolStackLookupRemote(stack, uri, ZEL_TRUE, transport, address, NULL);
}

ZelRemoteEntity* ZelProtocolStackGetRemoteByTunnel(ZelProtocolStack* stack, const char* uri, void* tunnelArgument)
{
    return ZelProtocolStackLookupRemote(stack, uri, ZEL_TRUE, NULL, NULL, tunnelArgument);
}

ZelRemoteEntity* ZelProtocolStackRenewRemote(ZelProtocolStack* stack, ZelRemoteEntity* remote)
{
    ZelTransportAddress address;
    ZelBool hasAddress = ZEL_FALSE;
    ZelMutexLock(&remote->lock);
    const ZelBool stopped = remote->stopped != 0;
    ZelTransport* transport = remote->transport;
    if (stopped && transport != NULL && remote->hasAddress)
        hasAddress = ZelTransportAddressConstructCopy(&address, &remote->address) != NULL;
    ZelMutexUnlock(&remote->lock);
    if (!stopped || transport == NULL)
    {
        ZelProtocolStackAddRemoteReference_(stack, remote);
        return remote;
    }
    ZelRemoteEntity* renewed = ZelProtocolStackLookupRemote(stack, ZelRemoteEntityGetUri(remote), ZEL_TRUE, transport,
                                                            hasAddress ? &address : NULL, NULL);
    if (hasAddress)
        ZelTransportAddressDestruct(&address);
    return renewed;
}

ZelRemoteEntity* ZelProtocolStackGetRemoteForConnection(ZelProtocolStack* stack, const char* uri,
                                                         ZelStackConnection* c)
{
    ZelRemoteEntity* remote = NULL;
    ZelStackConnection* replaced = NULL;
    ZelBool refused = ZEL_FALSE;
    ZelMutexLock(&stack->lock);
    if (c->state == ZEL_STACK_CONNECTION_BOUND)
    {
        remote = c->remote;
        ++remote->refs;
        ZelMutexUnlock(&stack->lock);
        return remote;
    }
    if (c->state != ZEL_STACK_CONNECTION_NEW)
    {
        ZelMutexUnlock(&stack->lock);
        return NULL;
    }
    ZelString key = UriView_(uri);
    ZelRemoteNode_* node = ZelHashMapFind(&stack->remotes, &key);
    if (node != ZelHashMapEnd(&stack->remotes) && !Retire_(stack, node))
    {
        remote = node->element.value;
        ++remote->refs;
        /* A connection speaks for a known remote only from the host that remote is known at. */
        refused = !ZelRemoteEntityAcceptsConnection_(remote, c);
    }
    else
    {
        for (size_t i = 0; i < ZelVectorSize(&stack->listeners) && remote == NULL; ++i)
        {
            ZelProtocolStackListener* listener = stack->listeners.begin[i];
            if (listener->socket == c->socket)
                remote = NewRemote_(stack, uri, ZelStringCStr(&listener->name), &listener->registration->config,
                                    c->transport, c->socket, NULL, NULL, NULL);
        }
    }
    if (remote != NULL && !refused)
    {
        Unlink_(stack, c);
        c->state = ZEL_STACK_CONNECTION_BOUND;
        c->remote = remote;
        replaced = ZelRemoteEntitySetInboundConnection_(remote, c);
        /* While the peer keeps its connection the remote stays, so the peer's next packets on it
           are not lost; a replaced connection hands its hold to its successor. */
        if (replaced != NULL)
            replaced->state = ZEL_STACK_CONNECTION_STOPPING;
        else
            ++remote->refs;
        ZelTransactionManagerCountConnection(&remote->manager, ZEL_TRUE);
    }
    ZelMutexUnlock(&stack->lock);
    if (refused)
    {
        char address[80] = "";
        ZelTransportConnectionGetRemoteAddressStr(c->connection, address, sizeof address);
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Connection from %s may not speak for %s. Dropping its message.", address, uri);
        ZelProtocolStackReleaseRemote_(stack, remote);
        return NULL;
    }
    if (replaced != NULL)
        ZelStackConnectionDelete(replaced);
    return remote;
}

void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack* stack, const char* packet, void* tunnel)
{
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Message received over tunnel");
    stack->protocol->plugIn->ProcessPacket(stack->protocol, packet, strlen(packet), stack, NULL, NULL, tunnel);
}

void ZelProtocolStackLogStatistics(ZelProtocolStack* stack)
{
    ZelMutexLock(&stack->lock);
    for (ZelRemoteNode_* n = ZelHashMapBegin(&stack->remotes); n != ZelHashMapEnd(&stack->remotes); n = n->next)
        ZelRemoteEntityLogStatistics(n->element.value);
    ZelMutexUnlock(&stack->lock);
}

uint32_t ZelProtocolStackGetRemoteCount(ZelProtocolStack* stack)
{
    ZelMutexLock(&stack->lock);
    uint32_t count = ZelHashMapSize(&stack->remotes);
    ZelMutexUnlock(&stack->lock);
    return count;
}

void ZelProtocolStackLogPacket(ZelProtocolStack* stack, int32_t level, const char* text, size_t length)
{
    int category = ZelSignalingGetLogCategory();
    if (!ZelLogIsEnabled(level, category))
        return;
    ZelProtocol* protocol = stack->protocol;
    if (protocol->plugIn->Redact == NULL)
    {
        ZEL_LOG(level, category, "%.*s", (int)length, text);
        return;
    }
    ZelString masked;
    ZelStringConstructDefault(&masked, stack->allocator);
    if (protocol->plugIn->Redact(protocol, text, length, &masked))
        ZEL_LOG(level, category, "%s", ZelStringCStr(&masked));
    else
        ZEL_LOG(level, category, "(%u bytes, not shown)", (unsigned)length);
    ZelStringDestruct(&masked);
}
