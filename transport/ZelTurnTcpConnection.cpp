#include "transport/ZelTurnClient.h"
#include "transport/ZelTurnClient_.h"

#include <string.h>

/* TCP relay connections of a TCP allocation: Connect for outgoing ones, CONNECTION-ATTEMPT for incoming
   ones, then a data connection of their own bound with ConnectionBind. */

static const ZelTurnKind_ kConnect_ = {
    ZEL_STUN_METHOD_CONNECT, "Received response's method 0x%04x not a Connect response",
    "Received CONNECT response included unsupported non-optional attribute 0x%04x",
    "Received STUN CONNECT error response with no error code attribute", "Received error response to CONNECT: %d %.*s"};
static const ZelTurnKind_ kConnectionBind_ = {
    ZEL_STUN_METHOD_CONNECTION_BIND, "Received response's method 0x%04x not a ConnectionBind response",
    "Received CONNECTION-BIND response included unsupported non-optional attribute 0x%04x",
    "Received STUN CONNECTION-BIND error response with no error code attribute",
    "Received error response to CONNECTION-BIND: %d %.*s"};

static ZelTurnConnection* ZelTurnConnectionOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnConnection*>(p->object);
}

/* Connection reports gathered under the lock and made after it. */
typedef struct ZelTurnConnectionReport_
{
    ZelBool complete;
    ZelBool closed;
    ZelBool success;
    int32_t reason;
} ZelTurnConnectionReport_;

static void ZelTurnConnectionReportDeliver_(const ZelSharedPtr* aref, const ZelSharedPtr* connection,
                                            const ZelTurnConnectionReport_* r)
{
    ZelTurnListener* l = ZelTurnAllocationOf_(aref)->listener;
    if (!l)
        return;
    if (r->complete && l->table->ConnectionComplete)
        l->table->ConnectionComplete(l, aref, connection, r->success, r->reason);
    if (r->closed && l->table->ConnectionClosed)
        l->table->ConnectionClosed(l, aref, connection, r->reason);
}

/* Allocation lock held. */
static ZelBool SendConnectRequest(ZelTurnAllocation* a, ZelTurnConnection* c)
{
    ZelMutexAssertHeld(&a->lock);
    if (c->state == ZEL_TURN_RELAY_CONNECTION_Closed)
        return ZEL_FALSE;
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_CONNECT, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN Connect request");
        return ZEL_FALSE;
    }
    ZelStunAttribute attribute;
    if (!ZelTurnAddAttribute_(&message, &attribute,
                              ZelStunAttributeConstructXorAddress(&attribute, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &c->peer,
                                                                  &message.transactionId, a->allocator) != NULL,
                              "Could not construct TURN XOR-PEER-ADDRESS attribute",
                              "Could not add TURN XOR-PEER-ADDRESS attribute to CONNECT request"))
    {
        ZelStunMessageDestruct(&message);
        return ZEL_FALSE;
    }
    if (!ZelTurnSendRequest_(a, &message, &c->connectRequest, &c->selfRef, a->controlConnection, NULL,
                             "Could not send TURN CONNECT request: error #%d"))
        return ZEL_FALSE;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelTurnGetLogCategory()))
    {
        char peer[48] = "";
        ZelSocketAddressFormatCStr(&c->peer, peer, sizeof(peer));
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_SENT, "Sent TURN CONNECT request connecting to %s for connection %p, allocation %p",
                      peer, (void*)c, (void*)a);
    }
    return ZEL_TRUE;
}

/* Allocation lock held. */
static ZelBool SendConnectionBindRequest(ZelTurnAllocation* a, ZelTurnConnection* c)
{
    ZelMutexAssertHeld(&a->lock);
    c->state = ZEL_TURN_RELAY_CONNECTION_Binding;
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_CONNECTION_BIND, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN ConnectionBind request");
        return ZEL_FALSE;
    }
    ZelStunAttribute attribute;
    if (!ZelTurnAddAttribute_(&message, &attribute,
                              ZelStunAttributeConstructConnectionId(&attribute, c->connectionId, a->allocator) != NULL,
                              "Could not construct TURN CONNECTION-ID attribute",
                              "Could not add TURN CONNECTION-ID attribute to CONNECTION-BIND request"))
    {
        ZelStunMessageDestruct(&message);
        return ZEL_FALSE;
    }
    return ZelTurnSendRequest_(a, &message, &c->bindRequest, &c->selfRef, c->dataConnection, NULL,
                               "Could not send TURN CONNECTION-BIND request: error #%d");
}

/* Allocation lock held. False with *status when the data connection cannot be opened or bound. */
static ZelBool OpenTurnDataConnection(ZelTurnAllocation* a, ZelTurnConnection* c, int32_t* status)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    *status = ZEL_TURN_REASON_FAILED;
    int32_t connectionState = 0;
    ZelStatusCode openStatus = 0;
    if (client && d)
        c->dataConnection = ZelStunEndpointOpenConnection(&client->endpoint, &d->server, &c->streamFramer.header,
                                                          &c->connectionContext, &connectionState, &openStatus);
    if (!c->dataConnection)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Error opening transport connection for TURN data connection %p", (void*)c);
        if (openStatus)
            *status = openStatus;
        return ZEL_FALSE;
    }
    if (connectionState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
        return ZEL_TRUE;
    return SendConnectionBindRequest(a, c);
}

/* Allocation lock held: takes what must be stopped and closed after the lock. */
static void ZelTurnConnectionTake_(ZelTurnConnection* c, ZelDataBuffer ids[2], ZelStunEndpointConnection** data,
                                   ZelSharedPtr* pending, ZelTurnAllocation* a)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTurnRequestInfoTakeId_(&c->connectRequest, &ids[0]);
    ZelTurnRequestInfoTakeId_(&c->bindRequest, &ids[1]);
    c->connectRequest.method = ZEL_TURN_METHOD_NONE;
    c->bindRequest.method = ZEL_TURN_METHOD_NONE;
    *data = c->dataConnection;
    c->dataConnection = NULL;
    ZelSharedPtrConstructDefault(pending);
    if (c->pendingEntry)
    {
        *pending = c->pendingEntry->element;
        ZelSharedPtrConstructDefault(&c->pendingEntry->element);
        ZelListErase(&a->pendingConnections, c->pendingEntry);
        c->pendingEntry = NULL;
    }
}

static void ZelTurnConnectionRelease_(ZelTurnClient* client, ZelDataBuffer ids[2], ZelStunEndpointConnection* data,
                                      ZelSharedPtr* pending)
{
    for (int i = 0; i < 2; ++i)
    {
        if (client && ids[i].size)
            ZelStunEndpointStopRequest(&client->endpoint, &ids[i]);
        ZelDataBufferDestruct(&ids[i]);
    }
    if (client && data)
        ZelStunEndpointCloseConnection(&client->endpoint, data);
    if (pending->object)
        ZelSharedPtrDestruct(pending);
}

static void EndTurnConnection(const ZelSharedPtr* ref, int32_t reason)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelDataBuffer ids[2];
    ZelStunEndpointConnection* data;
    ZelSharedPtr pending;
    ZelMutexLock(&a->lock);
    int32_t state = c->state;
    c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
    /* Before the take: its wait lets the lock go, and the allocation may end meanwhile. */
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelTurnConnectionTake_(c, ids, &data, &pending, a);
    ZelMutexUnlock(&a->lock);
    ZelTurnConnectionRelease_(static_cast<ZelTurnClient*>(client.object), ids, data, &pending);
    ZelSharedPtrDestruct(&client);
    ZelTurnConnectionReport_ report = {};
    report.reason = reason;
    if (state == ZEL_TURN_RELAY_CONNECTION_Open)
        report.closed = ZEL_TRUE;
    else if (state != ZEL_TURN_RELAY_CONNECTION_Closed && !c->accepted)
        report.complete = ZEL_TRUE;
    ZelTurnConnectionReportDeliver_(&c->allocation, ref, &report);
}

ZelBool ZelTurnConnectionStop(const ZelSharedPtr* ref)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelDataBuffer ids[2];
    ZelStunEndpointConnection* data;
    ZelSharedPtr pending;
    ZelMutexLock(&a->lock);
    c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
    /* Before the take: its wait lets the lock go, and the allocation may end meanwhile. */
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelTurnConnectionTake_(c, ids, &data, &pending, a);
    ZelMutexUnlock(&a->lock);
    ZelTurnConnectionRelease_(static_cast<ZelTurnClient*>(client.object), ids, data, &pending);
    ZelSharedPtrDestruct(&client);
    return ZEL_TRUE;
}

static void ZelTurnConnectionDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnConnection* c = static_cast<ZelTurnConnection*>(object);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelDataBuffer ids[2];
    ZelStunEndpointConnection* data;
    ZelSharedPtr pending;
    ZelMutexLock(&a->lock);
    /* Before the take: its wait lets the lock go, and the allocation may end meanwhile. */
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelTurnConnectionTake_(c, ids, &data, &pending, a);
    if (c->listEntry)
        ZelListErase(&a->connections, c->listEntry);
    ZelMutexUnlock(&a->lock);
    ZelTurnConnectionRelease_(static_cast<ZelTurnClient*>(client.object), ids, data, &pending);
    ZelSharedPtrDestruct(&client);
    ZelDataBufferDestruct(&c->connectRequest.transactionId);
    ZelDataBufferDestruct(&c->bindRequest.transactionId);
    ZelTurnStreamFramerDestruct(&c->streamFramer);
    ZelWeakPtrDestruct(&c->selfRef);
    ZelSharedPtrDestruct(&c->allocation);
    ZelAllocatorDeallocate(allocator, c, sizeof(*c));
}

/* Allocation lock held. */
static ZelSharedPtr* ZelTurnConnectionConstruct_(ZelSharedPtr* out, const ZelSharedPtr* aref, const ZelSocketAddress* peer)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelMutexAssertHeld(&a->lock);
    if (a->transportProtocol != ZEL_TURN_PROTOCOL_TCP)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "TURN/UDP must use channels, not connections");
        return NULL;
    }
    if (a->state == ZEL_TURN_ALLOCATION_Deallocating || a->state == ZEL_TURN_ALLOCATION_Ended || !a->client.object)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot create TURN connection when allocation is stopping/stopped");
        return NULL;
    }
    ZelTurnConnection* c = static_cast<ZelTurnConnection*>(ZelAllocatorAllocate(a->allocator, sizeof(*c)));
    if (!c)
        return NULL;
    memset(static_cast<void*>(c), 0, sizeof(*c));
    c->state = a->state == ZEL_TURN_ALLOCATION_Allocated ? ZEL_TURN_RELAY_CONNECTION_Connecting
                                                         : ZEL_TURN_RELAY_CONNECTION_Pending;
    c->connectionId = 0xFFFFFFFFu;
    c->allocator = a->allocator;
    ZelSocketAddressConstructCopy(&c->peer, peer);
    c->connectionContext.tag = ZEL_TURN_CONNECTION_TAG_DATA;
    c->connectionContext.owner = c;
    ZelTurnRequestInfoConstruct_(&c->connectRequest);
    ZelTurnRequestInfoConstruct_(&c->bindRequest);
    ZelWeakPtrConstructDefault(&c->selfRef);
    ZelSharedPtrConstructCopy(&c->allocation, aref);
    if (!ZelTurnStreamFramerConstruct(&c->streamFramer, a->allocator))
    {
        ZelSharedPtrDestruct(&c->allocation);
        ZelAllocatorDeallocate(a->allocator, c, sizeof(*c));
        return NULL;
    }
    if (!ZelSharedPtrConstruct(out, c, ZelTurnConnectionDelete_, a->allocator))
    {
        ZelTurnConnectionDelete_(c, a->allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&c->selfRef, out);
    c->listEntry = ZelListInsert(&a->connections, ZelListEnd(&a->connections), out);
    if (!c->listEntry)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Error inserting TURN connection into connections list");
        ZelSharedPtrDestruct(out);
        return NULL;
    }
    return out;
}

ZelSharedPtr* ZelTurnConnectionConstruct(ZelSharedPtr* out, const ZelSharedPtr* aref, const ZelSocketAddress* peer,
                                         void* ownerHandle)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelMutexLock(&a->lock);
    if (!ZelTurnConnectionConstruct_(out, aref, peer))
    {
        ZelMutexUnlock(&a->lock);
        return NULL;
    }
    ZelTurnConnection* c = ZelTurnConnectionOf_(out);
    c->ownerHandle = ownerHandle;
    ZelBool ok = a->state != ZEL_TURN_ALLOCATION_Allocated || SendConnectRequest(a, c);
    ZelMutexUnlock(&a->lock);
    if (!ok)
    {
        ZelSharedPtrDestruct(out);
        return NULL;
    }
    return out;
}

/* Allocation lock held. False when the answer cannot be taken. */
static ZelBool HandleConnectSuccess(ZelTurnAllocation* a, ZelTurnConnection* c, const ZelStunMessage* m)
{
    ZelMutexAssertHeld(&a->lock);
    const uint32_t* id = NULL;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY)
            continue;
        if (at->type == ZEL_STUN_ATTRIBUTE_CONNECTION_ID)
        {
            if (id)
            {
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received CONNECT response included duplicate CONNECTION-ID attribute");
                return ZEL_FALSE;
            }
            id = ZelStunAttributeGetUint32(at);
        }
        else if (at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, kConnect_.unsupportedLine, at->type);
            return ZEL_FALSE;
        }
    }
    if (!id)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received CONNECT response did not include CONNECTION-ID attribute");
        return ZEL_FALSE;
    }
    c->connectionId = *id;
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Successful TURN Connect for %s connection 0x%08x, connected over %s",
                  ZelTurnProtocolName_(a->transportProtocol), c->connectionId, ZelTurnOverName_(a));
    c->state = ZEL_TURN_RELAY_CONNECTION_Connected;
    return ZEL_TRUE;
}

/* Allocation lock held. True when the connect has failed, its cause in *reason. */
static ZelBool HandleConnectFailure(ZelTurnAllocation* a, ZelTurnConnection* c, const ZelStunMessage* m,
                                    int32_t* reason, ZelTurnReport_* credentials)
{
    ZelMutexAssertHeld(&a->lock);
    return !ZelTurnHandleErrorResponse_(a, &c->connectRequest, m, &kConnect_, reason, credentials,
                                        [a, c] { return SendConnectRequest(a, c); });
}

/* Allocation lock held. */
static ZelBool HandleConnectionBindSuccess(ZelTurnAllocation* a, ZelTurnConnection* c,
                                           const ZelStunMessage* m)
{
    ZelMutexAssertHeld(&a->lock);
    if (!ZelTurnCheckNoAttributes_(m, &kConnectionBind_))
        return ZEL_FALSE;
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Successful TURN ConnectionBind for %s connection 0x%08x, connected over %s",
                  ZelTurnProtocolName_(a->transportProtocol), c->connectionId, ZelTurnOverName_(a));
    c->state = ZEL_TURN_RELAY_CONNECTION_Open;
    return ZEL_TRUE;
}

/* Allocation lock held. False while a resent bind, or one waiting for credentials, is no outcome yet. */
static ZelBool HandleConnectionBindFailure(ZelTurnAllocation* a, ZelTurnConnection* c,
                                           const ZelStunMessage* m, int32_t* reason,
                                           ZelTurnReport_* credentials)
{
    ZelMutexAssertHeld(&a->lock);
    return !ZelTurnHandleErrorResponse_(a, &c->bindRequest, m, &kConnectionBind_, reason, credentials,
                                        [a, c] { return SendConnectionBindRequest(a, c); });
}

void ConnectResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                             const ZelTurnRequestToken_* token)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnConnectionReport_ report = {};
    ZelTurnHandleAnswer_(
        &c->allocation,
        [&](ZelTurnAllocation* a, ZelTurnReport_* credentials) -> ZelBool {
            ZelTurnRequestInfo* r = &c->connectRequest;
            if (c->state == ZEL_TURN_RELAY_CONNECTION_Connecting && token->reqInfo == r &&
                ZelTurnTokenCurrent_(token, ZEL_TRUE))
            {
                r->method = ZEL_TURN_METHOD_NONE;
                ZelBool fail = ZEL_TRUE;
                int32_t reason = 0;
                if (!ZelTurnCheckResponse_(m, &kConnect_))
                    ;
                else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
                    fail = !HandleConnectSuccess(a, c, m);
                else
                    fail = HandleConnectFailure(a, c, m, &reason, credentials);
                if (fail)
                {
                    c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
                    report.complete = ZEL_TRUE;
                    report.reason = reason;
                }
                else if (c->state == ZEL_TURN_RELAY_CONNECTION_Connected)
                {
                    int32_t status;
                    if (!OpenTurnDataConnection(a, c, &status))
                    {
                        report.complete = ZEL_TRUE;
                        report.reason = status;
                    }
                }
            }
            return ZEL_FALSE;
        },
        [&] { ZelTurnConnectionReportDeliver_(&c->allocation, ref, &report); });
}

void ConnectResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnConnectionReport_ report = {};
    ZelTurnHandleAnswer_(
        &c->allocation,
        [&](ZelTurnAllocation*, ZelTurnReport_*) -> ZelBool
        {
            if (c->state == ZEL_TURN_RELAY_CONNECTION_Connecting && token->reqInfo == &c->connectRequest &&
                ZelTurnTokenCurrent_(token, ZEL_FALSE))
            {
                c->connectRequest.method = ZEL_TURN_METHOD_NONE;
                c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
                report.complete = ZEL_TRUE;
                report.reason = ZEL_TURN_REASON_TIMED_OUT;
            }
            return ZEL_FALSE;
        },
        [&] { ZelTurnConnectionReportDeliver_(&c->allocation, ref, &report); });
}

/* After the lock: the outcome of a ConnectionBind. */
static void ZelTurnConnectionBindOutcome_(const ZelSharedPtr* ref, ZelBool accepted, ZelBool success, int32_t reason)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    const ZelSharedPtr* aref = &c->allocation;
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelTurnListener* l = a->listener;
    if (!accepted)
    {
        ZelTurnConnectionReport_ report = {ZEL_TRUE, ZEL_FALSE, success, reason};
        ZelTurnConnectionReportDeliver_(aref, ref, &report);
        return;
    }
    if (!success)
        return;
    void* handle = l && l->table->NewConnection ? l->table->NewConnection(l, aref, ref) : NULL;
    int32_t uses = ref->refCount->useCount.load();
    if (handle)
    {
        ZelMutexLock(&a->lock);
        c->ownerHandle = handle;
        ZelMutexUnlock(&a->lock);
        if (uses <= 1)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Turn newConnection callback did not save reference to accepted connection");
    }
    else
    {
        if (uses > 1)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Turn newConnection callback saved reference to rejected connection");
        ZelTurnConnectionStop(ref);
    }
}

void ConnectionBindResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                    const ZelTurnRequestToken_* token)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelBool accepted = ZEL_FALSE, outcome = ZEL_FALSE, success = ZEL_FALSE;
    int32_t reason = 0;
    ZelSharedPtr pending;
    ZelSharedPtrConstructDefault(&pending);
    ZelTurnHandleAnswer_(
        &c->allocation,
        [&](ZelTurnAllocation* a, ZelTurnReport_* credentials) -> ZelBool {
            ZelTurnRequestInfo* r = &c->bindRequest;
            accepted = c->accepted;
            if (c->state == ZEL_TURN_RELAY_CONNECTION_Binding && token->reqInfo == r &&
                ZelTurnTokenCurrent_(token, ZEL_TRUE))
            {
                r->method = ZEL_TURN_METHOD_NONE;
                outcome = ZEL_TRUE;
                if (!ZelTurnCheckResponse_(m, &kConnectionBind_))
                    ;
                else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
                    success = HandleConnectionBindSuccess(a, c, m);
                else
                    outcome = HandleConnectionBindFailure(a, c, m, &reason, credentials);
                if (outcome)
                {
                    if (!success)
                        c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
                    if (c->pendingEntry)
                    {
                        pending = c->pendingEntry->element;
                        ZelSharedPtrConstructDefault(&c->pendingEntry->element);
                        ZelListErase(&a->pendingConnections, c->pendingEntry);
                        c->pendingEntry = NULL;
                    }
                    /* From now on the data connection carries the peer's bytes, never STUN. */
                    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
                    if (client && c->dataConnection)
                        ZelStunEndpointConnectionSetPassthrough(&client->endpoint, c->dataConnection, ZEL_TRUE);
                    c->streamFramer.passthrough = ZEL_TRUE;
                }
            }
            return ZEL_FALSE;
        },
        [&] {
            if (pending.object)
                ZelSharedPtrDestruct(&pending);
            if (outcome)
                ZelTurnConnectionBindOutcome_(ref, accepted, success, reason);
        });
}

void ConnectionBindResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelBool report = ZEL_FALSE;
    ZelSharedPtr pending;
    ZelSharedPtrConstructDefault(&pending);
    ZelTurnHandleAnswer_(
        &c->allocation,
        [&](ZelTurnAllocation* a, ZelTurnReport_*) -> ZelBool {
            ZelBool accepted = c->accepted;
            if (c->state == ZEL_TURN_RELAY_CONNECTION_Binding && token->reqInfo == &c->bindRequest &&
                ZelTurnTokenCurrent_(token, ZEL_FALSE))
            {
                c->bindRequest.method = ZEL_TURN_METHOD_NONE;
                c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
                report = !accepted;
                if (c->pendingEntry)
                {
                    pending = c->pendingEntry->element;
                    ZelSharedPtrConstructDefault(&c->pendingEntry->element);
                    ZelListErase(&a->pendingConnections, c->pendingEntry);
                    c->pendingEntry = NULL;
                }
            }
            return ZEL_FALSE;
        },
        [&] {
            if (pending.object)
                ZelSharedPtrDestruct(&pending);
            if (report)
            {
                ZelTurnConnectionReport_ r = {ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, 0};
                ZelTurnConnectionReportDeliver_(&c->allocation, ref, &r);
            }
        });
}

/* Callback guard held. */
void ConnectionAttemptIndicationReceived(const ZelSharedPtr* aref, const ZelStunMessage* m)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    const ZelSocketAddress* peer = NULL;
    const uint32_t* id = NULL;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS)
            peer = ZelStunAttributeGetAddress(at);
        else if (at->type == ZEL_STUN_ATTRIBUTE_CONNECTION_ID)
            id = ZelStunAttributeGetUint32(at);
        else if (at->type != ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                          "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x%04x",
                          at->type);
            return;
        }
    }
    if (!peer)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute.");
        return;
    }
    if (!id)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute.");
        return;
    }
    char text[48] = "";
    ZelSocketAddressFormatCStr(peer, text, sizeof(text));
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Received CONNECTION-ATTEMPT indication from %s, creating data channel", text);
    ZelSharedPtr ref;
    ZelSharedPtr dropped;
    ZelSharedPtrConstructDefault(&dropped);
    ZelMutexLock(&a->lock);
    if (ZelTurnConnectionConstruct_(&ref, aref, peer))
    {
        ZelTurnConnection* c = ZelTurnConnectionOf_(&ref);
        c->accepted = ZEL_TRUE;
        c->connectionId = *id;
        c->pendingEntry = ZelListInsert(&a->pendingConnections, ZelListEnd(&a->pendingConnections), &ref);
        if (!c->pendingEntry)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Error inserting TURN connection into pending connections list");
        else if (a->state == ZEL_TURN_ALLOCATION_Allocated)
        {
            c->state = ZEL_TURN_RELAY_CONNECTION_Connected;
            int32_t status;
            if (!OpenTurnDataConnection(a, c, &status))
            {
                dropped = c->pendingEntry->element;
                ZelSharedPtrConstructDefault(&c->pendingEntry->element);
                ZelListErase(&a->pendingConnections, c->pendingEntry);
                c->pendingEntry = NULL;
            }
        }
    }
    else
        ZelSharedPtrConstructDefault(&ref);
    ZelMutexUnlock(&a->lock);
    if (dropped.object)
    {
        ZelTurnConnectionStop(&dropped);
        ZelSharedPtrDestruct(&dropped);
    }
    if (ref.object)
        ZelSharedPtrDestruct(&ref);
}

/* The connection a data connection's callbacks concern, locked from its selfRef. */
static ZelBool ZelTurnConnectionFromContext_(void* context, ZelSharedPtr* out, const char* goneLine)
{
    ZelTurnConnection* c = static_cast<ZelTurnConnection*>(static_cast<ZelTurnConnectionContext*>(context)->owner);
    if (ZelSharedPtrConstructFromWeakPtr(out, &c->selfRef))
        return ZEL_TRUE;
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "%s", goneLine);
    return ZEL_FALSE;
}

void DataConnectionConnectComplete(void* context, ZelBool success, int32_t status)
{
    ZelSharedPtr ref;
    if (!ZelTurnConnectionFromContext_(context, &ref, "Error constructing TURN allocation from selfRef"))
        return;
    ZelTurnConnection* c = ZelTurnConnectionOf_(&ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    if (ZelCallbackGuardEnter(&a->guard))
    {
        ZelTurnConnectionReport_ report = {};
        ZelSharedPtr pending;
        ZelSharedPtrConstructDefault(&pending);
        ZelMutexLock(&a->lock);
        ZelBool failed = !success;
        if (success && !SendConnectionBindRequest(a, c))
            failed = ZEL_TRUE;
        if (failed && c->accepted && c->pendingEntry)
        {
            pending = c->pendingEntry->element;
            ZelSharedPtrConstructDefault(&c->pendingEntry->element);
            ZelListErase(&a->pendingConnections, c->pendingEntry);
            c->pendingEntry = NULL;
        }
        else if (failed && !c->accepted)
        {
            report.complete = ZEL_TRUE;
            report.reason = status;
        }
        ZelMutexUnlock(&a->lock);
        if (pending.object)
            ZelSharedPtrDestruct(&pending);
        ZelTurnConnectionReportDeliver_(&c->allocation, &ref, &report);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

void DataConnectionClosed(void* context, int32_t status)
{
    ZelSharedPtr ref;
    if (!ZelTurnConnectionFromContext_(context, &ref, "Error constructing TURN allocation from selfRef"))
        return;
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ZelTurnConnectionOf_(&ref)->allocation);
    if (ZelCallbackGuardEnter(&a->guard))
    {
        EndTurnConnection(&ref, status);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

void DataConnectionNonStunPacketReceived(void* context, const uint8_t* data, uint32_t length)
{
    ZelSharedPtr ref;
    if (!ZelTurnConnectionFromContext_(context, &ref, "Error constructing TURN connection from selfRef"))
        return;
    ZelTurnConnection* c = ZelTurnConnectionOf_(&ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    if (ZelCallbackGuardEnter(&a->guard))
    {
        if (a->listener && a->listener->table->ConnectionDataReceived)
            a->listener->table->ConnectionDataReceived(a->listener, &c->allocation, data, length, &ref);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

ZelBool ZelTurnConnectionSendMsg(const ZelSharedPtr* ref, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelMutexLock(&a->lock);
    int32_t state = c->state;
    ZelBool ok = ZEL_FALSE;
    if (state == ZEL_TURN_RELAY_CONNECTION_Open)
        ok = ZelTurnSendMsg_(a, buffers, count, c->dataConnection);
    ZelMutexUnlock(&a->lock);
    if (state != ZEL_TURN_RELAY_CONNECTION_Open)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not sending data on TURN connection in state %d", state);
    return ok;
}

int32_t ZelTurnConnectionGetState(const ZelSharedPtr* ref)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelMutexLock(&a->lock);
    int32_t state = c->state;
    ZelMutexUnlock(&a->lock);
    return state;
}

ZelTransportConnection* ZelTurnConnectionGetTransportConnection(const ZelSharedPtr* ref)
{
    ZelTurnConnection* c = ZelTurnConnectionOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&c->allocation);
    ZelMutexLock(&a->lock);
    ZelTransportConnection* tc = c->dataConnection ? c->dataConnection->transportConnection : NULL;
    ZelMutexUnlock(&a->lock);
    return tc;
}

/* The connections list, copied under the lock. */
static void ZelTurnCopyConnections_(ZelTurnAllocation* a, ZelList<ZelWeakPtr>* copy)
{
    ZelMutexLock(&a->lock);
    if (!ZelListConstructCopy(copy, &a->connections))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Failure copying TURN allocation %p's connections", (void*)a);
        ZelListConstructDefault(copy, a->allocator);
    }
    ZelMutexUnlock(&a->lock);
}

void ConnectPendingConnections(const ZelSharedPtr* aref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelList<ZelWeakPtr> copy;
    ZelTurnCopyConnections_(a, &copy);
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnConnection* c = ZelTurnConnectionOf_(&ref);
        ZelTurnConnectionReport_ report = {};
        ZelMutexLock(&a->lock);
        if (c->state == ZEL_TURN_RELAY_CONNECTION_Pending)
        {
            ZelBool allocated = a->state == ZEL_TURN_ALLOCATION_Allocated;
            if (allocated)
                c->state = ZEL_TURN_RELAY_CONNECTION_Connecting;
            if (!allocated || !SendConnectRequest(a, c))
            {
                c->state = ZEL_TURN_RELAY_CONNECTION_Closed;
                report.complete = ZEL_TRUE;
                report.reason = allocated ? 400 : 437;
            }
        }
        ZelMutexUnlock(&a->lock);
        ZelTurnConnectionReportDeliver_(aref, &ref, &report);
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
}

/* Pending connections are left to ConnectPendingConnections, which reports them with the Allocate outcome. */
void StopAllocationConnections(const ZelSharedPtr* aref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelList<ZelWeakPtr> copy;
    ZelTurnCopyConnections_(a, &copy);
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        if (ZelTurnConnectionGetState(&ref) != ZEL_TURN_RELAY_CONNECTION_Pending)
            EndTurnConnection(&ref, ZEL_TURN_REASON_FAILED);
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
}
