#include "signaling/ZelRemoteEntity.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/ZelSignaling.h"
#include "signaling/ZelStackConnection.h"
#include "xml/ZelXsdSimpleType.h"

#include <stdio.h>
#include <string.h>

#define ZEL_MS_ (1000LL * 1000)
#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)
#define OBJ_LOG_(level, ...) ZEL_LOG((level), ZelProtocolStackGetObjectsLogCategory(), __VA_ARGS__)

typedef ZelVector<ZelTransaction*> ZelTransactionVector_;

/* A remote its stack's destruct left to its holders: its lock, strings, transactions and the stack
   itself are gone, so anything but a reference or a delete is refused here. */
static bool Orphaned_(const ZelRemoteEntity* r, const char* operation)
{
    if (r->stack != NULL)
        return false;
    OBJ_LOG_(ZEL_LOGLEVEL_WARNING, "%s on remote = %p after its stack was destroyed", operation, (const void*)r);
    return true;
}

/* ---- Life ---- */

ZelRemoteEntity* ZelRemoteEntityConstruct(ZelRemoteEntity* r, const char* remoteUri, const char* localName,
                                          const ZelProtocolStackConfig* config, ZelTransport* transport,
                                          ZelTransportSocket* socket, const ZelTransportAddress* address,
                                          ZelProtocolStack* stack)
{
    OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Constructing remote = %p", (void*)r);
    ZelAllocator* allocator = stack->allocator;
    int step = 0;
    ZelTransactionVector_* vectors[] = {&r->waiting, &r->pending, &r->sent, &r->failed, &r->tunnelSent,
                                        &r->tunnelFailed};
    if (ZelMutexConstruct(&r->lock) == NULL)
        return NULL;
    ++step;
    if (ZelStringConstructCStr(&r->remoteUri, remoteUri, allocator) == NULL)
        goto fail;
    ++step;
    if (ZelStringConstructCStr(&r->localUri, localName, allocator) == NULL)
        goto fail;
    ++step;
    for (ZelTransactionVector_* v : vectors)
        ZelVectorConstructDefault(v, allocator);
    ZelVectorConstructDefault(&r->threadStates, allocator);
    ZelStringConstructDefault(&r->packet, allocator);
    ZelStringConstructDefault(&r->suffix, allocator);
    ZelStringConstructDefault(&r->ackText, allocator);
    ++step;
    if (!stack->protocol->plugIn->BuildEnvelope(stack->protocol, &r->localUri, &r->remoteUri, &r->packet,
                                                &r->suffix))
        goto fail;
    r->prefixLength = r->packet.size;
    if (ZelTransactionManagerConstruct(&r->manager, config, stack->timerManager, allocator,
                                       stack->transactionPool, stack->nodePool, stack->timerPool,
                                       ZelRemoteEntityResendTransaction_, r) == NULL)
        goto fail;
    ++step;
    r->hasAddress = 0;
    if (address != NULL)
    {
        if (ZelTransportAddressConstructCopy(&r->address, address) == NULL)
            goto fail;
        r->hasAddress = 1;
    }
    r->config = config;
    r->refs = 1;
    r->waitingText = 0;
    r->stopped = 0;
    r->packetTimer = NULL;
    r->nextRequestNumber = 1;
    r->transport = transport;
    r->socket = socket;
    r->outbound = NULL;
    r->inbound = NULL;
    r->tunnel = NULL;
    r->localName = localName;
    r->stack = stack;
    r->orphanAllocator = NULL;
    return r;

fail:
    if (step >= 5)
        ZelTransactionManagerDestruct(&r->manager);
    if (step >= 4)
    {
        ZelStringDestruct(&r->ackText);
        ZelStringDestruct(&r->suffix);
        ZelStringDestruct(&r->packet);
        ZelVectorDestruct(&r->threadStates);
        for (ZelTransactionVector_* v : vectors)
            ZelVectorDestruct(v);
    }
    if (step >= 3)
        ZelStringDestruct(&r->localUri);
    if (step >= 2)
        ZelStringDestruct(&r->remoteUri);
    ZelMutexDestruct(&r->lock);
    return NULL;
}

void ZelRemoteEntityDestruct(ZelRemoteEntity* r)
{
    OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Destructing remote = %p", (void*)r);
    ZelRemoteEntityLogStatistics(r);
    if (r->tunnel != NULL)
        r->tunnel->plugIn->Delete(r->tunnel);
    if (r->hasAddress)
        ZelTransportAddressDestruct(&r->address);
    ZelTransactionManagerDestruct(&r->manager);
    ZelStringDestruct(&r->ackText);
    ZelStringDestruct(&r->suffix);
    ZelStringDestruct(&r->packet);
    for (size_t i = 0; i < ZelVectorSize(&r->threadStates); ++i)
    {
        ZelRemoteEntityThreadState* state = r->threadStates.begin[i];
        ZelVectorDestruct(&state->deferred);
        ZelAllocatorDeallocate(r->stack->allocator, state, sizeof(*state));
    }
    ZelVectorDestruct(&r->threadStates);
    ZelTransactionVector_* vectors[] = {&r->waiting, &r->pending, &r->sent, &r->failed, &r->tunnelSent,
                                        &r->tunnelFailed};
    for (ZelTransactionVector_* v : vectors)
        ZelVectorDestruct(v);
    ZelStringDestruct(&r->localUri);
    ZelStringDestruct(&r->remoteUri);
    ZelMutexDestruct(&r->lock);
}

void ZelRemoteEntityAddReference(ZelRemoteEntity* r)
{
    if (r->stack == NULL)
        __atomic_add_fetch(&r->refs, 1, __ATOMIC_RELAXED);
    else
        ZelProtocolStackAddRemoteReference_(r->stack, r);
}

void ZelRemoteEntityDelete(ZelRemoteEntity* r)
{
    if (r->stack != NULL)
        ZelProtocolStackReleaseRemote_(r->stack, r);
    else if (__atomic_sub_fetch(&r->refs, 1, __ATOMIC_ACQ_REL) == 0)
        ZelAllocatorDeallocate(r->orphanAllocator, r, sizeof *r);
}

const char* ZelRemoteEntityGetUri(const ZelRemoteEntity* r)
{
    if (Orphaned_(r, "ZelRemoteEntityGetUri"))
        return "";
    return ZelStringCStr(&r->remoteUri);
}

ZelBool ZelRemoteEntityGetLocalUri(ZelRemoteEntity* r, ZelString* output)
{
    if (Orphaned_(r, "ZelRemoteEntityGetLocalUri"))
        return ZEL_FALSE;
    ZelMutexLock(&r->lock);
    ZelBool ok = ZelStringAssign(output, &r->localUri) != NULL;
    ZelMutexUnlock(&r->lock);
    return ok;
}

/* ---- Thread states ---- */

/* The calling thread's record, made when missing; NULL only when none can be had. Lock held. */
static ZelRemoteEntityThreadState* ZelRemoteEntityGetThreadState_(ZelRemoteEntity* r)
{
    ZelMutexAssertHeld(&r->lock);
    uint32_t id = ZelThreadGetCurrentId();
    ZelRemoteEntityThreadState* idle = NULL;
    for (size_t i = 0; i < ZelVectorSize(&r->threadStates); ++i)
    {
        ZelRemoteEntityThreadState* state = r->threadStates.begin[i];
        if (state->threadId == id)
            return state;
        if (idle == NULL && state->depth == 0 && ZelVectorSize(&state->deferred) == 0)
            idle = state;
    }
    /* A record that holds nothing can serve another thread, so their number stays bounded. */
    if (ZelVectorSize(&r->threadStates) >= ZEL_REMOTE_ENTITY_MAX_THREAD_STATES)
    {
        if (idle != NULL)
            idle->threadId = id;
        return idle;
    }
    ZelRemoteEntityThreadState* state = static_cast<ZelRemoteEntityThreadState*>(
        ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelRemoteEntityThreadState)));
    if (state == NULL)
        return NULL;
    state->threadId = id;
    state->depth = 0;
    ZelVectorConstructDefault(&state->deferred, r->stack->allocator);
    if (!ZelVectorPushBack(&r->threadStates, &state))
    {
        ZelVectorDestruct(&state->deferred);
        ZelAllocatorDeallocate(r->stack->allocator, state, sizeof(*state));
        return NULL;
    }
    return state;
}

static ZelBool ZelRemoteEntityDeferIfInCallback_(ZelRemoteEntity* r, ZelTransaction* t)
{
    ZelBool deferred = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    ZelRemoteEntityThreadState* state = ZelRemoteEntityGetThreadState_(r);
    if (state != NULL && state->depth >= 1 && ZelVectorPushBack(&state->deferred, &t))
    {
        ZelTransactionAddReference(t);
        deferred = ZEL_TRUE;
    }
    ZelMutexUnlock(&r->lock);
    return deferred;
}

static void ZelRemoteEntityDispatchRequest_(ZelRemoteEntity* r, ZelTransaction* t,
                                            ZelTransactionMessage* message)
{
    ZelProtocolStack* stack = r->stack;
    ZelMutexLock(&r->lock);
    ZelRemoteEntityThreadState* state = ZelRemoteEntityGetThreadState_(r);
    if (state != NULL)
        ++state->depth;
    ZelMutexUnlock(&r->lock);

    if (stack->requestCallback != NULL)
        stack->requestCallback(stack, r, t, message, stack->userData);
    else
        ZelRemoteEntitySendResponse(r, NULL, t); /* nobody to answer: the reference must come back */

    if (state == NULL)
        return;
    ZelTransactionVector_ deferred;
    ZelVectorConstructDefault(&deferred, stack->allocator);
    ZelMutexLock(&r->lock);
    if (--state->depth == 0)
        ZelVectorSwap(&deferred, &state->deferred);
    ZelMutexUnlock(&r->lock);
    for (size_t i = 0; i < ZelVectorSize(&deferred); ++i)
    {
        ZelTransaction* d = deferred.begin[i];
        ZelRemoteEntitySendTransaction(r, d);
        ZelTransactionRemoveReference(d);
    }
    /* The emptied list goes back, so the thread keeps its storage. */
    ZelVectorClear(&deferred);
    ZelMutexLock(&r->lock);
    if (ZelVectorSize(&state->deferred) == 0)
        ZelVectorSwap(&deferred, &state->deferred);
    ZelMutexUnlock(&r->lock);
    ZelVectorDestruct(&deferred);
}

/* ---- Requests and responses ---- */

static ZelBool WriteMessage_(ZelTransaction* t, ZelTransactionMessage* message)
{
    message->plugIn->SetTransactionId(message, t->number);
    ZelStringClear(&t->text);
    return message->plugIn->Write(message, &t->text);
}

ZelTransaction* ZelRemoteEntitySendRequest(ZelRemoteEntity* r, ZelTransactionMessage* message,
                                           ZelTransactionCallback callback, void* userData)
{
    if (Orphaned_(r, "ZelRemoteEntitySendRequest"))
        return NULL;
    ZelMutexLock(&r->lock);
    uint32_t number = r->nextRequestNumber++;
    ZelMutexUnlock(&r->lock);
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&r->manager, number, ZEL_TRUE, ZEL_TRUE);
    if (t == NULL)
        return NULL;
    ZelTransactionSetCallback(t, callback, userData);
    if (!WriteMessage_(t, message))
    {
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return NULL;
    }
    if (ZelRemoteEntityDeferIfInCallback_(r, t))
    {
        ZelTransactionDefer(t);
        return t;
    }
    return ZelRemoteEntitySendTransaction(r, t) ? t : NULL;
}

ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity* r, ZelTransactionMessage* message, ZelTransaction* t)
{
    /* The transaction went with the stack's pools: there is no reference left to give back. */
    if (Orphaned_(r, "ZelRemoteEntitySendResponse"))
        return ZEL_FALSE;
    if (message == NULL)
    {
        ZelTransactionIgnore(t);
        ZelTransactionRemoveReference(t);
        return ZEL_TRUE;
    }
    if (!WriteMessage_(t, message))
    {
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return ZEL_FALSE;
    }
    return ZelRemoteEntitySendTransaction(r, t);
}

void ZelRemoteEntityProcessRequest(ZelRemoteEntity* r, ZelTransactionMessage* message)
{
    if (Orphaned_(r, "ZelRemoteEntityProcessRequest"))
        return;
    uint32_t number = message->plugIn->GetTransactionId(message);
    const char* uri = ZelStringCStr(&r->remoteUri);
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Received request #%u from %s", number, uri);
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&r->manager, number, ZEL_FALSE, ZEL_TRUE);
    if (t == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring duplicate request #%u from %s. Response already acked.", number, uri);
        return;
    }
    if (ZelTransactionOnRcvdRequest(t))
        ZelRemoteEntityDispatchRequest_(r, t, message);
    else
        ZelTransactionRemoveReference(t);
}

static void ZelRemoteEntitySendResponseAck_(ZelRemoteEntity* r, uint32_t number);

void ZelRemoteEntityProcessResponse(ZelRemoteEntity* r, ZelTransactionMessage* message)
{
    if (Orphaned_(r, "ZelRemoteEntityProcessResponse"))
        return;
    uint32_t number = message->plugIn->GetTransactionId(message);
    const char* uri = ZelStringCStr(&r->remoteUri);
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&r->manager, number, ZEL_TRUE, ZEL_FALSE);
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Received response #%u from %s", number, uri);
    if (t == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Received response to unknown request #%u from %s", number, uri);
        return;
    }
    if (ZelTransactionOnRcvdResponse(t, message))
        ZelRemoteEntitySendResponseAck_(r, number);
    ZelTransactionRemoveReference(t);
}

void ZelRemoteEntityProcessResponseAck(ZelRemoteEntity* r, uint32_t number)
{
    if (Orphaned_(r, "ZelRemoteEntityProcessResponseAck"))
        return;
    const char* uri = ZelStringCStr(&r->remoteUri);
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&r->manager, number, ZEL_FALSE, ZEL_FALSE);
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Received response ack #%u from %s", number, uri);
    if (t == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Received response ack for unknown response #%u from %s", number, uri);
        return;
    }
    ZelTransactionOnRcvdResponseAck(t);
    ZelTransactionRemoveReference(t);
}

/* ---- Source URI ---- */

/* Where the local URI stands inside the envelope prefix, as the envelope wrote it (escaped, and
   preferably as a whole quoted value); all ones when it is not there. */
static uint32_t FindLocalUri_(ZelRemoteEntity* r, const ZelString* escaped)
{
    if (escaped->size == 0)
        return 0xFFFFFFFFu;
    ZelString prefix = r->packet;
    prefix.size = r->prefixLength; /* a view of the prefix; never destructed */
    char quotes[] = "\"'";
    for (char quote : {quotes[0], quotes[1]})
    {
        for (uint32_t from = 0; from < prefix.size;)
        {
            uint32_t at = ZelStringFindFirstOfChar(&prefix, from, quote);
            if (at == 0xFFFFFFFFu || at + 1 + escaped->size >= prefix.size)
                break;
            if (memcmp(prefix.data + at + 1, escaped->data, escaped->size) == 0 &&
                prefix.data[at + 1 + escaped->size] == quote)
                return at + 1;
            from = at + 1;
        }
    }
    for (uint32_t at = 0; at + escaped->size <= prefix.size; ++at)
        if (memcmp(prefix.data + at, escaped->data, escaped->size) == 0)
            return at;
    return 0xFFFFFFFFu;
}

static ZelBool Escape_(ZelString* output, const char* text, ZelAllocator* allocator)
{
    ZelString raw;
    if (ZelStringConstructCStr(&raw, text, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXsdEscapeAttributeValue(output, &raw);
    ZelStringDestruct(&raw);
    return ok;
}

void ZelRemoteEntityUpdateSourceUri(ZelRemoteEntity* r, const char* uri)
{
    if (Orphaned_(r, "ZelRemoteEntityUpdateSourceUri"))
        return;
    ZelAllocator* allocator = r->stack->allocator;
    ZelString oldEscaped, newEscaped;
    ZelStringConstructDefault(&oldEscaped, allocator);
    ZelStringConstructDefault(&newEscaped, allocator);
    ZelMutexLock(&r->lock);
    if (!ZelStringEqualCStr(&r->localUri, uri))
    {
        uint32_t at = 0xFFFFFFFFu;
        if (Escape_(&oldEscaped, ZelStringCStr(&r->localUri), allocator) && Escape_(&newEscaped, uri, allocator))
            at = FindLocalUri_(r, &oldEscaped);
        if (at == 0xFFFFFFFFu)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot place %s in the envelope for %s", uri, ZelStringCStr(&r->remoteUri));
        else if (ZelStringReplace(&r->packet, at, oldEscaped.size, &newEscaped) != NULL &&
                 ZelStringAssignCStr(&r->localUri, uri) != NULL)
        {
            r->prefixLength = r->prefixLength - oldEscaped.size + newEscaped.size;
            SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "%s thinks my uri is %s", ZelStringCStr(&r->remoteUri), uri);
        }
    }
    ZelMutexUnlock(&r->lock);
    ZelStringDestruct(&newEscaped);
    ZelStringDestruct(&oldEscaped);
}

void ZelRemoteEntityAppendSourceUri(ZelRemoteEntity* r, const char* text)
{
    if (Orphaned_(r, "ZelRemoteEntityAppendSourceUri"))
        return;
    ZelAllocator* allocator = r->stack->allocator;
    ZelString oldEscaped, added;
    ZelStringConstructDefault(&oldEscaped, allocator);
    ZelStringConstructDefault(&added, allocator);
    ZelMutexLock(&r->lock);
    uint32_t at = 0xFFFFFFFFu;
    if (Escape_(&oldEscaped, ZelStringCStr(&r->localUri), allocator) && Escape_(&added, text, allocator))
        at = FindLocalUri_(r, &oldEscaped);
    if (at != 0xFFFFFFFFu && ZelStringInsert(&r->packet, at + oldEscaped.size, &added) != NULL)
    {
        ZelStringAppendCStr(&r->localUri, text);
        r->prefixLength += added.size;
    }
    ZelMutexUnlock(&r->lock);
    ZelStringDestruct(&added);
    ZelStringDestruct(&oldEscaped);
}

/* ---- Connections ---- */

static ZelStackConnection* Current_(ZelRemoteEntity* r)
{
    return r->hasAddress ? r->outbound : r->inbound;
}

ZelBool ZelRemoteEntityIsSecure(ZelRemoteEntity* r)
{
    if (Orphaned_(r, "ZelRemoteEntityIsSecure"))
        return ZEL_FALSE;
    ZelBool secure = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    ZelStackConnection* c = Current_(r);
    if (r->tunnel == NULL && c != NULL && c->connection->plugIn->GetSecure != NULL)
    {
        uint8_t flag = 0;
        secure = c->connection->plugIn->GetSecure(c->connection, &flag) && flag;
    }
    ZelMutexUnlock(&r->lock);
    return secure;
}

void ZelRemoteEntitySetAddress_(ZelRemoteEntity* r, const ZelTransportAddress* address)
{
    ZelMutexLock(&r->lock);
    if (!r->hasAddress && ZelTransportAddressConstructCopy(&r->address, address) != NULL)
        r->hasAddress = 1;
    ZelMutexUnlock(&r->lock);
}

ZelBool ZelRemoteEntityAcceptsSource_(ZelRemoteEntity* r, const ZelTransportAddress* source)
{
    ZelMutexLock(&r->lock);
    ZelBool accepted = !r->hasAddress || ZelSocketAddressEqual(&r->address.socketAddress, &source->socketAddress);
    ZelMutexUnlock(&r->lock);
    return accepted;
}

ZelStackConnection* ZelRemoteEntitySetInboundConnection_(ZelRemoteEntity* r, ZelStackConnection* c)
{
    ZelMutexLock(&r->lock);
    ZelStackConnection* previous = r->inbound;
    r->inbound = c;
    ZelMutexUnlock(&r->lock);
    return previous;
}

ZelBool ZelRemoteEntityClearConnection_(ZelRemoteEntity* r, ZelStackConnection* c)
{
    ZelBool cleared = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    if (r->outbound == c)
    {
        r->outbound = NULL;
        cleared = ZEL_TRUE;
    }
    if (r->inbound == c)
    {
        r->inbound = NULL;
        cleared = ZEL_TRUE;
    }
    ZelMutexUnlock(&r->lock);
    return cleared;
}

void ZelRemoteEntitySetTunnel_(ZelRemoteEntity* r, ZelProtocolTunnel* tunnel)
{
    ZelMutexLock(&r->lock);
    r->tunnel = tunnel;
    ZelMutexUnlock(&r->lock);
}

/* The host a connection speaks from; false when the transport cannot tell. */
static ZelBool ConnectionHost_(ZelStackConnection* c, ZelSocketAddress* host)
{
    ZelTransportAddress address;
    if (c->connection->plugIn->GetRemoteAddress == NULL ||
        !c->connection->plugIn->GetRemoteAddress(c->connection, &address))
        return ZEL_FALSE;
    *host = address.socketAddress;
    ZelTransportAddressDestruct(&address);
    return ZEL_TRUE;
}

ZelBool ZelRemoteEntityAcceptsConnection_(ZelRemoteEntity* r, ZelStackConnection* c)
{
    ZelSocketAddress incoming, known;
    if (!ConnectionHost_(c, &incoming))
        return ZEL_TRUE;
    ZelBool haveKnown = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    if (r->inbound != NULL)
        haveKnown = ConnectionHost_(r->inbound, &known);
    else if (r->hasAddress)
    {
        known = r->address.socketAddress;
        haveKnown = ZEL_TRUE;
    }
    ZelMutexUnlock(&r->lock);
    return !haveKnown || ZelSocketAddressIpEqual(&incoming, &known);
}

/* ---- Packet assembly ---- */

static void FreePacketTimer_(ZelRemoteEntity* r, ZelTimer* timer)
{
    ZelMutexAssertNotHeld(&r->lock);
    ZelTimerStop(timer);
    ZelTimerDestruct(timer);
    ZelAllocatorDeallocate(r->stack->timerPool, timer, sizeof(ZelTimer));
}

static void ZelRemoteEntityOnPacketTimer_(ZelTimer* timer, void* data);

/* 1 connected (or a tunnel), 2 connecting, 0 nothing to send on. Lock held. */
static int32_t LinkState_(ZelRemoteEntity* r)
{
    ZelMutexAssertHeld(&r->lock);
    if (r->tunnel != NULL)
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    if (r->hasAddress && r->outbound == NULL)
    {
        ZelStackConnection* c =
            static_cast<ZelStackConnection*>(ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelStackConnection)));
        int32_t state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        if (c == NULL)
            return state;
        if (ZelStackConnectionConstructOutbound(c, r->stack, r->transport, r->socket, r, &r->address, &state) == NULL)
        {
            ZelAllocatorDeallocate(r->stack->allocator, c, sizeof(ZelStackConnection));
            return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        }
        r->outbound = c;
        return state;
    }
    ZelStackConnection* c = Current_(r);
    if (c == NULL)
        return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (c->connection->plugIn->GetState == NULL)
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    return c->connection->plugIn->GetState(c->connection);
}

static ZelBool AppendAll_(ZelTransactionVector_* to, ZelTransactionVector_* from)
{
    ZelBool ok = ZelVectorInsertRange(to, to->end, from->begin, from->end);
    ZelVectorClear(from);
    return ok;
}

static void TakeTimer_(ZelRemoteEntity* r, ZelTimer** timer)
{
    if (r->packetTimer != NULL)
    {
        *timer = r->packetTimer;
        r->packetTimer = NULL;
    }
}

uint32_t ZelRemoteEntityAddTransaction(ZelRemoteEntity* r, ZelTransaction* t, const ZelString* text, ZelTimer** timer,
                                       ZelBool immediate)
{
    if (Orphaned_(r, "ZelRemoteEntityAddTransaction"))
        return ZEL_REMOTE_ENTITY_ADD_FAILED;
    ZelMutexAssertHeld(&r->lock);
    if (r->stopped)
        return ZEL_REMOTE_ENTITY_ADD_FAILED;
    int32_t link = LinkState_(r);
    if (immediate)
    {
        if (link == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED || ZelStringAppend(&r->packet, text) == NULL)
            return ZEL_REMOTE_ENTITY_ADD_FAILED;
        if (link == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        {
            /* The packet leaves now, with whatever was pending: its timer has nothing left to do. */
            TakeTimer_(r, timer);
            return ZelRemoteEntitySendPacket(r) ? ZEL_REMOTE_ENTITY_ADD_SENT : ZEL_REMOTE_ENTITY_ADD_FAILED;
        }
        r->waitingText = 1;
        return ZEL_REMOTE_ENTITY_ADD_WAITING;
    }
    if (link == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        if (t != NULL)
        {
            if (!ZelVectorPushBack(&r->waiting, &t))
                return ZEL_REMOTE_ENTITY_ADD_FAILED;
            ZelTransactionAddReference(t);
        }
        return ZEL_REMOTE_ENTITY_ADD_WAITING;
    }
    if (link != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        return ZEL_REMOTE_ENTITY_ADD_FAILED;

    const ZelProtocolStackConfig* config = r->config;
    uint64_t frame = (uint64_t)r->suffix.size + text->size;
    if ((uint64_t)r->prefixLength + frame > config->maxPacketSize)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Message exceeds maximum packet size");
        return ZEL_REMOTE_ENTITY_ADD_FAILED;
    }
    ZelBool sendFirst = (uint64_t)r->packet.size + frame > config->maxPacketSize;
    ZelBool sendAfter = !sendFirst && t != NULL && ZelVectorSize(&r->pending) + 1 >= config->maxTransactionsPerPacket;
    if (sendFirst || sendAfter)
        TakeTimer_(r, timer);
    if (sendFirst)
        ZelRemoteEntitySendPacket(r);
    if (ZelStringAppend(&r->packet, text) == NULL)
        return ZEL_REMOTE_ENTITY_ADD_FAILED;
    uint32_t queued = sendFirst ? ZEL_REMOTE_ENTITY_ADD_QUEUED_AFTER_SEND : ZEL_REMOTE_ENTITY_ADD_QUEUED;
    if (t == NULL)
        return queued;
    if (r->tunnel != NULL)
    {
        if (!ZelVectorPushBack(&r->tunnelSent, &t))
        {
            ZelStringErase(&r->packet, r->packet.size - text->size, text->size);
            return ZEL_REMOTE_ENTITY_ADD_FAILED;
        }
        ZelTransactionAddReference(t);
    }
    ZelTimer* packetTimer = NULL;
    if (config->packetDelay != 0 && !sendAfter && ZelVectorSize(&r->pending) == 0 && r->packetTimer == NULL)
        packetTimer = static_cast<ZelTimer*>(ZelAllocatorAllocate(r->stack->timerPool, sizeof(ZelTimer)));
    /* Without a timer nothing would send the packet later, so it leaves now. */
    if (config->packetDelay == 0 || sendAfter || (ZelVectorSize(&r->pending) == 0 && r->packetTimer == NULL &&
                                                  packetTimer == NULL) ||
        !ZelVectorPushBack(&r->pending, &t))
    {
        if (packetTimer != NULL)
            ZelAllocatorDeallocate(r->stack->timerPool, packetTimer, sizeof(ZelTimer));
        return ZelRemoteEntitySendPacket(r) ? ZEL_REMOTE_ENTITY_ADD_SENT : ZEL_REMOTE_ENTITY_ADD_FAILED;
    }
    ZelTransactionAddReference(t);
    if (packetTimer != NULL)
    {
        ZelTimerConstruct(packetTimer, ZelRemoteEntityOnPacketTimer_, r, r->stack->timerManager);
        ZelTimerStartAt(packetTimer, r->stack->clock() + config->packetDelay);
        r->packetTimer = packetTimer;
    }
    return queued;
}

ZelBool ZelRemoteEntitySendPacket(ZelRemoteEntity* r)
{
    if (Orphaned_(r, "ZelRemoteEntitySendPacket"))
        return ZEL_FALSE;
    ZelMutexAssertHeld(&r->lock);
    ZelBool ok = ZelStringAppend(&r->packet, &r->suffix) != NULL;
    if (ok && r->tunnel != NULL)
    {
        ZelTransactionVector_* handed =
            static_cast<ZelTransactionVector_*>(ZelAllocatorAllocate(r->stack->allocator, sizeof(ZelTransactionVector_)));
        ok = handed != NULL;
        if (ok)
        {
            ZelVectorConstructDefault(handed, r->stack->allocator);
            ZelVectorSwap(handed, &r->tunnelSent);
            if (!r->tunnel->plugIn->Send(r->tunnel, r->packet.data, r->packet.size, handed))
            {
                AppendAll_(&r->tunnelFailed, handed);
                ZelVectorDestruct(handed);
                ZelAllocatorDeallocate(r->stack->allocator, handed, sizeof(ZelTransactionVector_));
                ok = ZEL_FALSE;
            }
        }
    }
    else if (ok)
    {
        ZelStackConnection* c = Current_(r);
        ok = c != NULL && ZelStackConnectionSend(c, r->packet.data, r->packet.size);
    }
    if (ok)
    {
        SIG_LOG_(ZEL_LOGLEVEL_SENT, "%s->%s:", r->localName, ZelStringCStr(&r->remoteUri));
        if (r->tunnel != NULL)
            SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Message sent over tunnel");
        else
            ZelProtocolStackLogPacket(r->stack, ZEL_LOGLEVEL_SENT, r->packet.data, r->packet.size);
        ok = AppendAll_(&r->sent, &r->pending);
    }
    else
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Send to %s failed", ZelStringCStr(&r->remoteUri));
        AppendAll_(&r->failed, &r->pending);
    }
    ZelStringErase(&r->packet, r->prefixLength, r->packet.size - r->prefixLength);
    return ok;
}

static void ZelRemoteEntityProcessSendResults_(ZelRemoteEntity* r)
{
    for (;;)
    {
        ZelTransaction* t = NULL;
        ZelBool sent = ZEL_FALSE;
        ZelMutexLock(&r->lock);
        if (ZelVectorSize(&r->sent) > 0)
        {
            t = *ZelVectorBack(&r->sent);
            ZelVectorPopBack(&r->sent);
            sent = ZEL_TRUE;
        }
        else if (ZelVectorSize(&r->failed) > 0)
        {
            t = *ZelVectorBack(&r->failed);
            ZelVectorPopBack(&r->failed);
        }
        ZelMutexUnlock(&r->lock);
        if (t == NULL)
            break;
        if (sent)
            ZelTransactionSent(t);
        else
            ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
    }
    if (r->tunnel == NULL)
        return;
    for (;;)
    {
        ZelTransaction* t = NULL;
        ZelMutexLock(&r->lock);
        if (ZelVectorSize(&r->tunnelFailed) > 0)
        {
            t = *ZelVectorBack(&r->tunnelFailed);
            ZelVectorPopBack(&r->tunnelFailed);
        }
        ZelMutexUnlock(&r->lock);
        if (t == NULL)
            break;
        ZelTransactionRemoveReference(t);
    }
}

ZelBool ZelRemoteEntitySendTransaction(ZelRemoteEntity* r, ZelTransaction* t)
{
    if (Orphaned_(r, "ZelRemoteEntitySendTransaction"))
        return ZEL_FALSE;
    ZelTimer* timer = NULL;
    ZelMutexLock(&r->lock);
    uint32_t outcome = ZelRemoteEntityAddTransaction(r, t, &t->text, &timer, ZEL_FALSE);
    ZelMutexUnlock(&r->lock);
    const char* kind = t->isRequest ? "request" : "response";
    switch (outcome)
    {
    case ZEL_REMOTE_ENTITY_ADD_FAILED:
        ZelTransactionSendFailed(t);
        ZelRemoteEntityProcessSendResults_(r);
        break;
    case ZEL_REMOTE_ENTITY_ADD_SENT:
        ZelTransactionSent(t);
        ZelRemoteEntityProcessSendResults_(r);
        break;
    case ZEL_REMOTE_ENTITY_ADD_QUEUED_AFTER_SEND:
        ZelRemoteEntityProcessSendResults_(r);
        /* fall through */
    case ZEL_REMOTE_ENTITY_ADD_QUEUED:
        ZelTransactionQueued(t);
        SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Queued %s #%u", kind, t->number);
        break;
    default:
        ZelTransactionWaitConnected(t);
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "%s #%u waiting for connection", t->isRequest ? "Request" : "Response",
                 t->number);
        break;
    }
    ZelTransactionRemoveReference(t);
    if (timer != NULL)
        FreePacketTimer_(r, timer);
    return outcome != ZEL_REMOTE_ENTITY_ADD_FAILED;
}

ZelBool ZelRemoteEntitySendMessage(ZelRemoteEntity* r, const char* text)
{
    if (Orphaned_(r, "ZelRemoteEntitySendMessage"))
        return ZEL_FALSE;
    ZelString s;
    if (ZelStringConstructCStr(&s, text, r->stack->allocator) == NULL)
        return ZEL_FALSE;
    ZelTimer* timer = NULL;
    ZelMutexLock(&r->lock);
    uint32_t outcome = ZelRemoteEntityAddTransaction(r, NULL, &s, &timer, ZEL_TRUE);
    ZelMutexUnlock(&r->lock);
    ZelStringDestruct(&s);
    /* A packet that left took the pending transactions with it. */
    ZelRemoteEntityProcessSendResults_(r);
    if (timer != NULL)
        FreePacketTimer_(r, timer);
    return outcome != ZEL_REMOTE_ENTITY_ADD_FAILED;
}

static void ZelRemoteEntitySendResponseAck_(ZelRemoteEntity* r, uint32_t number)
{
    ZelTimer* timer = NULL;
    uint32_t outcome = ZEL_REMOTE_ENTITY_ADD_FAILED;
    ZelMutexLock(&r->lock);
    ZelStringClear(&r->ackText);
    if (ZelUintConvC2Xml(&number, "ack", "", "", "", r->config->compactNames, &r->ackText))
        outcome = ZelRemoteEntityAddTransaction(r, NULL, &r->ackText, &timer, ZEL_FALSE);
    ZelStringClear(&r->ackText);
    ZelMutexUnlock(&r->lock);
    if (outcome == ZEL_REMOTE_ENTITY_ADD_QUEUED_AFTER_SEND)
        ZelRemoteEntityProcessSendResults_(r);
    if (timer != NULL)
        FreePacketTimer_(r, timer);
}

static void ZelRemoteEntityOnPacketTimer_(ZelTimer* timer, void* data)
{
    ZelRemoteEntity* r = static_cast<ZelRemoteEntity*>(data);
    ZelMutexLock(&r->lock);
    if (r->packetTimer == timer)
    {
        r->packetTimer = NULL;
        if (r->packet.size > r->prefixLength)
            ZelRemoteEntitySendPacket(r);
        /* Under the lock on purpose: from its own callback the destruct does not wait. */
        ZelTimerDestruct(timer);
        ZelAllocatorDeallocate(r->stack->timerPool, timer, sizeof(ZelTimer));
    }
    ZelMutexUnlock(&r->lock);
    ZelRemoteEntityProcessSendResults_(r);
}

void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity* r, ZelBool success, ZelTransactionVector_* transactions)
{
    if (Orphaned_(r, "ZelRemoteEntityTunnelSendComplete"))
        return;
    for (size_t i = 0; i < ZelVectorSize(transactions); ++i)
    {
        ZelTransactionSendAcked(transactions->begin[i], success);
        ZelTransactionRemoveReference(transactions->begin[i]);
    }
    ZelVectorDestruct(transactions);
    ZelAllocatorDeallocate(r->stack->allocator, transactions, sizeof(ZelTransactionVector_));
}

void ZelRemoteEntityOnConnectComplete_(ZelRemoteEntity* r, ZelBool success)
{
    ZelTransactionVector_ moved;
    ZelVectorConstructDefault(&moved, r->stack->allocator);
    ZelMutexLock(&r->lock);
    ZelBool due = r->waitingText && ZelVectorSize(&r->waiting) == 0;
    r->waitingText = 0;
    ZelVectorSwap(&moved, &r->waiting);
    if (due)
        ZelRemoteEntitySendPacket(r);
    ZelMutexUnlock(&r->lock);
    if (due)
        ZelRemoteEntityProcessSendResults_(r);
    for (size_t i = 0; i < ZelVectorSize(&moved); ++i)
    {
        ZelTransactionOnConnectComplete(moved.begin[i], success);
        ZelTransactionRemoveReference(moved.begin[i]);
    }
    ZelVectorDestruct(&moved);
}

void ZelRemoteEntityResendTransaction_(ZelTransaction* t, void* remote)
{
    ZelTransactionAddReference(t);
    ZelRemoteEntitySendTransaction(static_cast<ZelRemoteEntity*>(remote), t);
}

void ZelRemoteEntityStop_(ZelRemoteEntity* r)
{
    OBJ_LOG_(ZEL_LOGLEVEL_DEBUG, "Stopping remote = %p", (void*)r);
    ZelTransactionVector_ moved;
    ZelVectorConstructDefault(&moved, r->stack->allocator);
    ZelTimer* timer = NULL;
    ZelMutexLock(&r->lock);
    TakeTimer_(r, &timer);
    if (timer != NULL)
        ZelRemoteEntitySendPacket(r);
    ZelStackConnection* outbound = r->outbound;
    ZelStackConnection* inbound = r->inbound;
    r->outbound = NULL;
    r->inbound = NULL;
    r->stopped = 1;
    AppendAll_(&moved, &r->pending);
    AppendAll_(&moved, &r->waiting);
    ZelMutexUnlock(&r->lock);
    if (timer != NULL)
    {
        ZelRemoteEntityProcessSendResults_(r);
        FreePacketTimer_(r, timer);
    }
    if (outbound != NULL)
        ZelStackConnectionDelete(outbound);
    if (inbound != NULL)
    {
        ZelStackConnectionDelete(inbound);
        ZelRemoteEntityDelete(r); /* the hold of its inbound connection */
    }
    for (size_t i = 0; i < ZelVectorSize(&moved); ++i)
        ZelTransactionRemoveReference(moved.begin[i]);
    ZelVectorDestruct(&moved);
    ZelTransactionManagerStop(&r->manager);
}

/* ---- Statistics ---- */

void ZelRemoteEntityLogStatistics(ZelRemoteEntity* r)
{
    if (Orphaned_(r, "ZelRemoteEntityLogStatistics"))
        return;
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->manager, &s);
    char text[700];
    snprintf(text, sizeof text,
             "\nEntity: %s\n"
             "Connections/Failures        %10u %10u\n"
             "Requests Sent               %10u\n"
             "    Resent/Total Resends    %10u %10u\n"
             "    Send Failures           %10u\n"
             "    Got Response/Timed Out  %10u %10u\n"
             "    Response Time Avg/Dev   %10d %10d ms\n"
             "Requests Received           %10u\n"
             "    Ignored/No App Response %10u %10u\n"
             "Responses Sent              %10u\n"
             "    Resent/Total Resends    %10u %10u\n"
             "    Send Failures           %10u\n"
             "    Acked/Timed Out         %10u %10u\n",
             ZelStringCStr(&r->remoteUri), s.connections, s.connectionFailures, s.requestsSent, s.requestsResent,
             s.requestResends, s.requestSendFailures, s.responsesReceived, s.requestsTimedOut,
             (int)(s.rttAverage / ZEL_MS_), (int)(s.rttDeviation / ZEL_MS_), s.requestsReceived, s.requestsIgnored,
             s.requestsNotAnswered, s.responsesSent, s.responsesResent, s.responseResends, s.responseSendFailures,
             s.responsesAcked, s.responsesTimedOut);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelProtocolStackGetStatsLogCategory(), "%s", text);
}
