#include "transport/ZelTurnClient.h"
#include "transport/ZelTurnClient_.h"

#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelVersion.h"

#include <stdio.h>
#include <string.h>

static ZelLogCategoryCache gTurnClientCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelTurn", "Traversal Using Relays around NAT (TURN)");

static const ZelTime kSecond_ = 1000LL * 1000 * 1000;

int ZelTurnGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gTurnClientCategory_);
}

/* ---- SOFTWARE text ---- */

static char gTurnSoftware_[64];

static void ZelTurnFormatSoftware_(char* buffer, size_t size)
{
    ZelVersion v = ZelVersionGetNumber();
    snprintf(buffer, size, "Quilo SDK TURN Client %u.%u.%u.%u", (unsigned)(v >> 24) & 0xFF, (unsigned)(v >> 16) & 0xFF,
             (unsigned)(v >> 8) & 0xFF, (unsigned)v & 0xFF);
}

ZelBool ZelTurnClientSoftwareInitialize(void)
{
    ZelTurnFormatSoftware_(gTurnSoftware_, sizeof(gTurnSoftware_));
    return ZEL_TRUE;
}

void ZelTurnClientSoftwareUninitialize(void)
{
    gTurnSoftware_[0] = '\0';
}

const char* ZelTurnClientGetSoftware(void)
{
    if (gTurnSoftware_[0])
        return gTurnSoftware_;
    /* Outside a started TURN module (tools, tests) each thread builds its own copy. */
    static thread_local char local[64];
    ZelTurnFormatSoftware_(local, sizeof(local));
    return local;
}

ZelTurnAllocationListener* ZelTurnAllocationListenerConstruct(
    ZelTurnAllocationListener* table, ZelTurnAllocationCompleteFunc allocationComplete,
    ZelTurnCredentialsRequiredFunc credentialsRequired, ZelTurnAllocationClosedFunc allocationClosed,
    ZelTurnPermissionCreatedFunc permissionCreated, ZelTurnChannelCompleteFunc channelComplete,
    ZelTurnChannelClosedFunc channelClosed, ZelTurnDataReceivedFunc dataReceived,
    ZelTurnNewConnectionFunc newConnection, ZelTurnConnectionCompleteFunc connectionComplete,
    ZelTurnConnectionClosedFunc connectionClosed, ZelTurnConnectionDataReceivedFunc connectionDataReceived)
{
    table->AllocationComplete = allocationComplete;
    table->CredentialsRequired = credentialsRequired;
    table->AllocationClosed = allocationClosed;
    table->PermissionCreated = permissionCreated;
    table->ChannelComplete = channelComplete;
    table->ChannelClosed = channelClosed;
    table->DataReceived = dataReceived;
    table->NewConnection = newConnection;
    table->ConnectionComplete = connectionComplete;
    table->ConnectionClosed = connectionClosed;
    table->ConnectionDataReceived = connectionDataReceived;
    return table;
}

/* ---- small helpers ---- */

static ZelTurnClient* ZelTurnClientOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnClient*>(p->object);
}

void ZelTurnRequestInfoConstruct_(ZelTurnRequestInfo* r)
{
    r->method = ZEL_TURN_METHOD_NONE;
    ZelDataBufferConstruct(&r->transactionId, 0, NULL);
    r->generation = 0;
    r->expiring = ZEL_FALSE;
}

/* Leaves the record's id empty so that a late answer no longer matches. */
void ZelTurnRequestInfoTakeId_(ZelTurnRequestInfo* r, ZelDataBuffer* out)
{
    ZelDataBufferConstruct(out, 0, NULL);
    if (r->method == ZEL_TURN_METHOD_NONE || r->transactionId.size == 0)
        return;
    *out = r->transactionId;
    ZelDataBufferConstruct(&r->transactionId, 0, NULL);
}

static void ZelTurnTokenFree_(ZelTurnRequestToken_* token)
{
    ZelWeakPtrDestruct(&token->owner);
    ZelDataBufferDestruct(&token->transactionId);
    ZelAllocatorDeallocate(token->allocator, token, sizeof(*token));
}

/* True when the answer, or the end without one, belongs to the request the record has in flight now.
   A stop takes the id out of the record before it stops the transaction: the end the stop brings still
   counts, an answer that slipped in meanwhile no longer does. */
ZelBool ZelTurnTokenCurrent_(const ZelTurnRequestToken_* token, ZelBool answered)
{
    const ZelTurnRequestInfo* r = token->reqInfo;
    if (r->method == ZEL_TURN_METHOD_NONE)
        return ZEL_FALSE;
    if (r->transactionId.size == 0)
        return !answered;
    return ZelDataBufferEqual(&r->transactionId, &token->transactionId);
}

const char* ZelTurnProtocolName_(uint8_t protocol)
{
    return protocol == ZEL_TURN_PROTOCOL_UDP ? "UDP" : protocol == ZEL_TURN_PROTOCOL_TCP ? "TCP" : "Unknown";
}

ZelBool ZelTurnAddAttribute_(ZelStunMessage* message, ZelStunAttribute* attribute, ZelBool built,
                             const char* constructLine, const char* addLine)
{
    if (!built)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "%s", constructLine);
        return ZEL_FALSE;
    }
    ZelBool added = ZelVector_ZelStunAttributePushBack(&message->attributes, attribute);
    ZelStunAttributeDestruct(attribute);
    if (!added)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "%s", addLine);
    return added;
}

void ZelTurnReportConstruct_(ZelTurnReport_* r)
{
    memset(static_cast<void*>(r), 0, sizeof(*r));
    ZelStringConstructDefault(&r->realm, ZelAllocatorGetDefault());
}

static void HandleOtherAllocationStart(const ZelSharedPtr* first, ZelBool success, int32_t reason);
static void SendPendingPermissions(const ZelSharedPtr* allocation);
static void BindPendingChannels(const ZelSharedPtr* allocation);
static void StopAllocationChannels(const ZelSharedPtr* allocation, int32_t reason);
static void PermissionTimerFired(ZelTimer* timer, void* data);

/* Makes the listener calls; runs without any lock. */
void ZelTurnReportDeliver_(const ZelSharedPtr* ref, ZelTurnReport_* r)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelTurnListener* listener = a->listener;
    if (r->complete)
    {
        if (listener && listener->table->AllocationComplete)
            listener->table->AllocationComplete(listener, ref, r->success, r->reason);
        /* Whatever waited for the outcome goes out now, or fails with it. */
        SendPendingPermissions(ref);
        BindPendingChannels(ref);
        ConnectPendingConnections(ref);
        if (a->portPair && a->evenPort)
            HandleOtherAllocationStart(ref, r->success, r->reason);
    }
    if (r->closed && listener && listener->table->AllocationClosed)
        listener->table->AllocationClosed(listener, ref, r->reason);
    if (r->credentials && listener && listener->table->CredentialsRequired)
    {
        ZelSharedPtr destination;
        ZelMutexLock(&a->lock);
        ZelSharedPtrConstructCopy(&destination, &a->destination);
        ZelMutexUnlock(&a->lock);
        listener->table->CredentialsRequired(listener, ref, &destination, r->realmKnown ? ZelStringCStr(&r->realm) : NULL);
        ZelSharedPtrDestruct(&destination);
    }
    ZelStringDestruct(&r->realm);
}

/* ---- credentials ---- */

ZelBool AddCredentialsAndSoftware(ZelTurnAllocation* a, ZelStunMessage* message, ZelTurnRequestInfo* reqInfo,
                                  ZelDataBuffer* key, ZelBool* useIntegrity)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    if (!d)
        return ZEL_FALSE;
    return ZelTurnDestinationAddCredentialsAndSoftware(d, a->noncePresent ? &a->nonce : NULL,
                                                       ZelTurnClientGetSoftware(), message, &reqInfo->generation, key,
                                                       useIntegrity);
}

void HandleGenericResponseErrors(ZelTurnAllocation* a, const ZelTurnRequestInfo* reqInfo, uint16_t errorCode,
                                 const ZelDataBuffer* realm, const ZelDataBuffer* nonce, ZelBool* retry,
                                 ZelBool* credentialsNeeded, ZelString* realmText, ZelBool* realmKnown)
{
    ZelMutexAssertHeld(&a->lock);
    *retry = ZEL_FALSE;
    *credentialsNeeded = ZEL_FALSE;
    *realmKnown = ZEL_FALSE;
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    if (!d)
        return;
    /* The realm's presence comes from the decision's own hold of the destination lock: another
       allocation's 401 may change it as soon as that lock is let go. */
    int32_t result = ZelTurnDestinationHandleGenericResponseErrors(
        d, &a->nonce, &a->noncePresent, reqInfo->generation, errorCode, realm, nonce, realmText, realmKnown);
    ZEL_TEST_HOOK("HandleGenericResponseErrors");
    *retry = result == ZEL_TURN_RESPONSE_RETRY;
    *credentialsNeeded = result == ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED;
}

/* ---- requests ---- */

/* Allocation lock held: the bytes of one allocation's connections leave in call order. */
ZelBool ZelTurnSendMsg_(ZelTurnAllocation* a, const ZelTransportBuffer* buffers, uint32_t count,
                        ZelStunEndpointConnection* connection)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    return client && connection && ZelStunEndpointSendMsg(&client->endpoint, buffers, count, connection);
}

/* Allocation lock held. Credentials, SOFTWARE, then the endpoint; the message is taken. A refused send
   leaves the record idle and fails the caller, which runs its own failure path. */
ZelBool ZelTurnSendRequest_(ZelTurnAllocation* a, ZelStunMessage* message, ZelTurnRequestInfo* r,
                            const ZelWeakPtr* owner, ZelStunEndpointConnection* connection,
                            const char* sentLine, const char* failLine)
{
    ZelMutexAssertHeld(&a->lock);
    ZelDataBuffer key;
    ZelDataBufferConstruct(&key, 0, NULL);
    ZelBool useIntegrity = ZEL_FALSE;
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZelBool ok = client && AddCredentialsAndSoftware(a, message, r, &key, &useIntegrity);
    if (ok)
    {
        ZelDataBufferDestruct(&r->transactionId);
        if (!ZelDataBufferConstructCopy(&r->transactionId, &message->transactionId))
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set STUN transaction ID");
            ZelDataBufferConstruct(&r->transactionId, 0, NULL);
            ok = ZEL_FALSE;
        }
        r->method = ZelStunMessageGetMethod(message);
    }
    ZelTurnRequestToken_* token = NULL;
    if (ok)
    {
        token = static_cast<ZelTurnRequestToken_*>(ZelAllocatorAllocate(a->allocator, sizeof(*token)));
        ok = token != NULL;
    }
    if (ok)
    {
        ZelWeakPtrConstructCopy(&token->owner, owner);
        token->kind = ZelStunMessageGetMethod(message);
        ZelDataBufferConstructCopy(&token->transactionId, &message->transactionId);
        token->reqInfo = r;
        token->failure = ZEL_STUN_REQUEST_TIMED_OUT;
        token->allocator = a->allocator;
        int32_t status = 0;
        if (ZelStunEndpointSendRequest(&client->endpoint, message, connection, useIntegrity ? key.data : NULL,
                                       useIntegrity ? key.size : 0, ZEL_TRUE, token, &status))
        {
            if (sentLine)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_SENT, sentLine, (void*)a);
            token = NULL; /* the endpoint's now */
        }
        else
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, failLine, status);
            ok = ZEL_FALSE;
        }
    }
    if (!ok)
        r->method = ZEL_TURN_METHOD_NONE;
    if (token)
        ZelTurnTokenFree_(token);
    ZelDataBufferDestruct(&key);
    ZelStunMessageDestruct(message);
    return ok;
}

/* Allocation lock held. */
static ZelBool SendAllocateRequest(ZelTurnAllocation* a)
{
    ZelMutexAssertHeld(&a->lock);
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_ALLOCATE, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN allocate request");
        return ZEL_FALSE;
    }
    ZelStunAttribute attribute;
    ZelBool ok = ZelTurnAddAttribute_(
        &message, &attribute,
        ZelStunAttributeConstructRequestedTransport(&attribute, a->transportProtocol, a->allocator) != NULL,
        "Could not construct TURN REQUESTED-TRANSPORT attribute",
        "Could not add TURN REQUESTED-TRANSPORT attribute to ALLOCATE request");
    if (ok && a->portPair && a->evenPort)
        ok = ZelTurnAddAttribute_(&message, &attribute,
                                  ZelStunAttributeConstructEvenPort(&attribute, ZEL_TRUE, a->allocator) != NULL,
                                  "Could not construct TURN EVEN-PORT attribute",
                                  "Could not add TURN EVEN-PORT attribute to ALLOCATE request");
    else if (ok && a->portPair)
    {
        ZelSharedPtr other;
        if (!ZelSharedPtrConstructFromWeakPtr(&other, &a->otherAllocation))
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR,
                          "Could not get handle to other allocation for reservation token for ALLOCATE request");
            ok = ZEL_FALSE;
        }
        else
        {
            ZelTurnAllocation* o = ZelTurnAllocationOf_(&other);
            uint64_t token = 0;
            ZelMutexLock(&o->lock);
            for (int i = 0; i < 8; ++i)
                token = token << 8 | o->reservationToken[i];
            ZelMutexUnlock(&o->lock);
            ZelSharedPtrDestruct(&other);
            ok = ZelTurnAddAttribute_(&message, &attribute,
                                      ZelStunAttributeConstructReservationToken(&attribute, token, a->allocator) != NULL,
                                      "Could not construct TURN RESERVATION-TOKEN attribute",
                                      "Could not add TURN RESERVATION-TOKEN attribute to ALLOCATE request");
        }
    }
    if (!ok)
    {
        ZelStunMessageDestruct(&message);
        return ZEL_FALSE;
    }
    return ZelTurnSendRequest_(a, &message, &a->allocateRequest, &a->selfRef, a->controlConnection,
                               "Sent TURN ALLOCATE request for allocation %p",
                               "Could not send TURN ALLOCATE request: error #%d");
}

/* Allocation lock held. */
static ZelBool SendRefreshRequest(ZelTurnAllocation* a, ZelBool expiring)
{
    ZelMutexAssertHeld(&a->lock);
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_REFRESH, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN refresh ALLOCATE request");
        return ZEL_FALSE;
    }
    ZelTurnRequestInfo* r = expiring ? &a->deallocateRequest : &a->refreshRequest;
    r->expiring = expiring;
    if (expiring)
    {
        ZelStunAttribute attribute;
        if (!ZelTurnAddAttribute_(&message, &attribute,
                                  ZelStunAttributeConstructLifetime(&attribute, 0, a->allocator) != NULL,
                                  "Could not construct TURN LIFETIME attribute",
                                  "Could not add TURN LIFETIME attribute to refresh ALLOCATE request"))
        {
            ZelStunMessageDestruct(&message);
            return ZEL_FALSE;
        }
    }
    return ZelTurnSendRequest_(a, &message, r, &a->selfRef, a->controlConnection,
                               "Sent TURN refresh ALLOCATE request for allocation %p",
                               "Could not send TURN ALLOCATE request: error #%d");
}

static ZelTime ZelTurnRefreshDelay_(ZelTime lifetime)
{
    return lifetime <= 120 * kSecond_ ? lifetime / 2 : lifetime - 60 * kSecond_;
}

/* Allocation lock held. The granted lifetime, ten minutes when the server left it out; the next refresh's
   delay goes in the report, whose handler starts the timer once the lock is released. */
static ZelTime ZelTurnKeepLifetime_(ZelTurnAllocation* a, ZelTime lifetime, const char* missingLine,
                                    ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTime delay;
    if (lifetime < 0)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "%s", missingLine);
        lifetime = 600 * kSecond_;
        delay = 540 * kSecond_;
    }
    else
        delay = ZelTurnRefreshDelay_(lifetime);
    a->lifetime = lifetime;
    if (delay > 0)
        report->refreshDelay = delay;
    return lifetime;
}

static const ZelTurnKind_ kAllocate_ = {
    ZEL_STUN_METHOD_ALLOCATE, "Received response's method 0x%04x not an allocate response",
    "Received allocation response included unsupported non-optional attribute 0x%04x",
    "Received STUN ALLOCATE error response with no error code attribute", "Received error response to ALLOCATE: %d %.*s"};
static const ZelTurnKind_ kRefresh_ = {
    ZEL_STUN_METHOD_REFRESH, "Received response's method 0x%04x not a refresh response",
    "Received REFRESH response included unsupported non-optional attribute 0x%04x",
    "Received STUN refresh error response with no error code attribute", "Received error response to REFRESH: %d %.*s"};
static const ZelTurnKind_ kCreatePermission_ = {
    ZEL_STUN_METHOD_CREATE_PERMISSION, "Received response's method 0x%04x not a create permission response",
    "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
    "Received STUN CREATE-PERMISSION error response with no error code attribute",
    "Received error response to CREATE-PERMISSION: %d %.*s"};
static const ZelTurnKind_ kChannelBind_ = {
    ZEL_STUN_METHOD_CHANNEL_BIND, "Received response's method 0x%04x not a ChannelBind response",
    "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
    "Received STUN CHANNEL-BIND error response with no error code attribute",
    "Received error response to CHANNEL-BIND: %d %.*s"};

/* Common checks of a response: method and class. */
ZelBool ZelTurnCheckResponse_(const ZelStunMessage* m, const ZelTurnKind_* kind)
{
    if (ZelStunMessageGetMethod(m) != kind->method)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, kind->methodLine, ZelStunMessageGetMethod(m));
        return ZEL_FALSE;
    }
    uint16_t cls = ZelStunMessageGetClass(m);
    if (cls != ZEL_STUN_CLASS_SUCCESS_RESPONSE && cls != ZEL_STUN_CLASS_ERROR_RESPONSE)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                      "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse", cls);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A success answer that carries nothing to read: any non-optional attribute fails it. */
ZelBool ZelTurnCheckNoAttributes_(const ZelStunMessage* m, const ZelTurnKind_* kind)
{
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
        if (at->type != ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, kind->unsupportedLine, at->type);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

/* The transport the allocation talks over, for the success lines. */
const char* ZelTurnOverName_(const ZelTurnAllocation* a)
{
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    return client ? ZelTransportGetPlugInName(client->transport) : "";
}

/* ---- allocation start ---- */

static ZelBool StartTurnAllocation(ZelTurnAllocation* a, int32_t* reason);

/* Allocation lock held. */
static ZelBool StartTurnAllocation(ZelTurnAllocation* a, int32_t* reason)
{
    ZelMutexAssertHeld(&a->lock);
    if (a->state != ZEL_TURN_ALLOCATION_Idle && a->state != ZEL_TURN_ALLOCATION_WaitingForClient &&
        a->state != ZEL_TURN_ALLOCATION_WaitingForPair)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Not starting TURN allocation %p: already in state %u", (void*)a,
                      (unsigned)a->state);
        return ZEL_FALSE;
    }
    if (a->portPair && !a->evenPort)
    {
        ZelSharedPtr other;
        if (!ZelSharedPtrConstructFromWeakPtr(&other, &a->otherAllocation))
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                          "Not starting TURN allocation %p: handle to other allocation in pair has expired", (void*)a);
            return ZEL_FALSE;
        }
        ZelTurnAllocation* o = ZelTurnAllocationOf_(&other);
        ZelMutexLock(&o->lock);
        int32_t otherState = o->state;
        ZelMutexUnlock(&o->lock);
        ZelSharedPtrDestruct(&other);
        if (otherState == ZEL_TURN_ALLOCATION_WaitingForPair || otherState == ZEL_TURN_ALLOCATION_Deallocating ||
            otherState == ZEL_TURN_ALLOCATION_Ended)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not starting TURN allocation %p: other allocation %p is in state %d",
                          (void*)a, (void*)o, otherState);
            return ZEL_FALSE;
        }
        if (otherState != ZEL_TURN_ALLOCATION_Allocated)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                          "TURN allocation %p: other allocation %p is not yet established; queueing allocation start",
                          (void*)a, (void*)o);
            a->state = ZEL_TURN_ALLOCATION_WaitingForPair;
            return ZEL_TRUE;
        }
    }
    if (a->controlConnection)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Not starting TURN allocation %p: already have transport connection %p",
                      (void*)a, (void*)a->controlConnection);
        return ZEL_FALSE;
    }
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    int32_t connectionState = 0;
    ZelStatusCode status = 0;
    a->controlConnection = ZelStunEndpointOpenConnection(&client->endpoint, &d->server, &a->streamFramer.header,
                                                         &a->connectionContext, &connectionState, &status);
    if (!a->controlConnection)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Error opening transport connection for TURN allocation %p", (void*)a);
        *reason = status ? status : ZEL_TURN_REASON_FAILED;
        return ZEL_FALSE;
    }
    a->state = ZEL_TURN_ALLOCATION_Allocating;
    if (connectionState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Transport connection %p in progress for TURN allocation %p",
                      (void*)a->controlConnection, (void*)a);
        return ZEL_TRUE;
    }
    if (SendAllocateRequest(a))
        return ZEL_TRUE;
    ZelStunEndpointCloseConnection(&client->endpoint, a->controlConnection);
    a->controlConnection = NULL;
    a->state = ZEL_TURN_ALLOCATION_Ended;
    return ZEL_FALSE;
}

static void HandleOtherAllocationStart(const ZelSharedPtr* first, ZelBool success, int32_t reason)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(first);
    ZelSharedPtr other;
    if (!ZelSharedPtrConstructFromWeakPtr(&other, &a->otherAllocation))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Not starting other allocation in pair: expired");
        return;
    }
    ZelTurnAllocation* o = ZelTurnAllocationOf_(&other);
    ZelMutexLock(&o->lock);
    ZelBool failed = ZEL_FALSE;
    if (o->state == ZEL_TURN_ALLOCATION_WaitingForPair)
    {
        int32_t startReason = ZEL_TURN_REASON_FAILED;
        if (!success || !StartTurnAllocation(o, &startReason))
        {
            o->state = ZEL_TURN_ALLOCATION_Ended;
            failed = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&o->lock);
    if (failed)
    {
        ReleaseAllocationResources(&other);
        ZelTurnReport_ report;
        ZelTurnReportConstruct_(&report);
        report.complete = ZEL_TRUE;
        report.reason = reason;
        ZelTurnReportDeliver_(&other, &report);
    }
    ZelSharedPtrDestruct(&other);
}

/* ---- responses ---- */

/* Allocation lock held; fills the report. */
static void HandleAllocationSuccess(ZelTurnAllocation* a, const ZelStunMessage* m, ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTime lifetime = -1;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        switch (at->type)
        {
        case ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY:
            break;
        case ZEL_STUN_ATTRIBUTE_LIFETIME:
            if (ZelStunAttributeGetUint32(at))
                lifetime = (ZelTime)*ZelStunAttributeGetUint32(at) * kSecond_;
            break;
        case ZEL_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS:
            if (ZelStunAttributeGetAddress(at))
                a->relayedPresent =
                    ZelSocketAddressConstructCopy(&a->relayedAddress, ZelStunAttributeGetAddress(at)) != NULL;
            break;
        case ZEL_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS:
            if (ZelStunAttributeGetAddress(at))
                a->mappedPresent =
                    ZelSocketAddressConstructCopy(&a->mappedAddress, ZelStunAttributeGetAddress(at)) != NULL;
            break;
        case ZEL_STUN_ATTRIBUTE_RESERVATION_TOKEN:
            if (at->value.size == 8)
                memcpy(a->reservationToken, at->value.data, 8);
            break;
        default:
            if (at->type < 0x8000)
            {
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, kAllocate_.unsupportedLine, at->type);
                a->state = ZEL_TURN_ALLOCATION_Ended;
                report->complete = ZEL_TRUE;
                report->success = ZEL_FALSE;
                report->reason = 0;
                return;
            }
        }
    }
    /* Without a relayed address the allocation relays nothing: a refusal, not a success. */
    if (!a->relayedPresent)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Allocation refused: the server's success names no relayed address");
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report->complete = ZEL_TRUE;
        report->success = ZEL_FALSE;
        report->reason = ZEL_TURN_REASON_MALFORMED_ANSWERS;
        return;
    }
    /* The allocation would be gone as it is granted, and a refresh with no delay would only spin. */
    if (lifetime == 0)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Allocation refused: the server's success grants a lifetime of 0 s");
        a->relayedPresent = ZEL_FALSE;
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report->complete = ZEL_TRUE;
        report->success = ZEL_FALSE;
        report->reason = ZEL_TURN_REASON_MALFORMED_ANSWERS;
        return;
    }
    lifetime = ZelTurnKeepLifetime_(
        a, lifetime, "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes.",
        report);
    char relayed[64] = "missing", mapped[64] = "missing";
    if (a->relayedPresent)
        ZelSocketAddressFormatCStr(&a->relayedAddress, relayed, sizeof(relayed));
    if (a->mappedPresent)
        ZelSocketAddressFormatCStr(&a->mappedAddress, mapped, sizeof(mapped));
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                  "Successful TURN Allocation for %s socket, connected over %s: relayed address %s, mapped address %s, "
                  "lifetime %lld s",
                  ZelTurnProtocolName_(a->transportProtocol), ZelTurnOverName_(a), relayed, mapped,
                  (long long)(lifetime / kSecond_));
    a->state = ZEL_TURN_ALLOCATION_Allocated;
    report->complete = ZEL_TRUE;
    report->success = ZEL_TRUE;
    report->reason = 0;
}

/* Allocation lock held. Allocating while the answer is weighed: a resend keeps it so. */
static void HandleAllocationFailure(ZelTurnAllocation* a, const ZelStunMessage* m, ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    report->complete = !ZelTurnHandleErrorResponse_(a, &a->allocateRequest, m, &kAllocate_, &report->reason, report,
                                                    [a] { return SendAllocateRequest(a); });
    if (report->credentials)
        a->state = ZEL_TURN_ALLOCATION_WaitingForCredentials;
    else if (report->complete)
        a->state = ZEL_TURN_ALLOCATION_Ended;
}

static void AllocateResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                     const ZelTurnRequestToken_* token)
{
    ZelTurnHandleAnswer_(ref, [m, token](ZelTurnAllocation* a, ZelTurnReport_* report) -> ZelBool {
        ZelTurnRequestInfo* r = &a->allocateRequest;
        if (a->state != ZEL_TURN_ALLOCATION_Allocating || token->reqInfo != r ||
            !ZelTurnTokenCurrent_(token, ZEL_TRUE))
            return ZEL_FALSE;
        r->method = ZEL_TURN_METHOD_NONE;
        report->complete = ZEL_TRUE;
        report->success = ZEL_FALSE;
        report->reason = 0;
        if (!ZelTurnCheckResponse_(m, &kAllocate_))
            a->state = ZEL_TURN_ALLOCATION_Ended;
        else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
        {
            report->complete = ZEL_FALSE;
            HandleAllocationSuccess(a, m, report);
        }
        else
            HandleAllocationFailure(a, m, report);
        return a->state == ZEL_TURN_ALLOCATION_Ended;
    });
}

static void AllocateResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnHandleAnswer_(
        ref,
        [token](ZelTurnAllocation* a, ZelTurnReport_* report) -> ZelBool
        {
            if (a->state != ZEL_TURN_ALLOCATION_Allocating || token->reqInfo != &a->allocateRequest ||
                !ZelTurnTokenCurrent_(token, ZEL_FALSE))
                return ZEL_FALSE;
            a->allocateRequest.method = ZEL_TURN_METHOD_NONE;
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report->complete = ZEL_TRUE;
            if (token->failure == ZEL_STUN_REQUEST_MALFORMED_ANSWERS)
            {
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Allocation refused: the server's answers are malformed");
                report->reason = ZEL_TURN_REASON_MALFORMED_ANSWERS;
            }
            else
            {
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Allocation request failed");
                report->reason = ZEL_TURN_REASON_TIMED_OUT;
            }
            return ZEL_TRUE;
        });
}

/* Allocation lock held. */
static void HandleRefreshSuccess(ZelTurnAllocation* a, const ZelStunMessage* m, ZelBool expiring,
                                 ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTime lifetime = -1;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_LIFETIME)
        {
            if (ZelStunAttributeGetUint32(at))
                lifetime = (ZelTime)*ZelStunAttributeGetUint32(at) * kSecond_;
        }
        else if (at->type != ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                          "Received refresh response included unsupported non-optional attribute 0x%04x", at->type);
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report->closed = ZEL_TRUE;
            report->reason = 0;
            return;
        }
    }
    if (expiring)
    {
        if (lifetime > 0)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                          "REFRESH Success response had non-zero LIFETIME value %lu for expiring REFRESH",
                          (unsigned long)(lifetime / kSecond_));
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report->closed = ZEL_TRUE;
        report->reason = 0;
        return;
    }
    if (lifetime == 0)
    {
        /* The server has let the allocation go: a refresh with no delay would only spin. */
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received REFRESH Success response had LIFETIME=0 for non-expiring REFRESH.");
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report->closed = ZEL_TRUE;
        report->reason = 0;
        return;
    }
    lifetime = ZelTurnKeepLifetime_(
        a, lifetime, "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 minutes.",
        report);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Successful TURN Refresh for %s socket, connected over %s: lifetime %lld s",
                  ZelTurnProtocolName_(a->transportProtocol), ZelTurnOverName_(a), (long long)(lifetime / kSecond_));
}

/* Allocation lock held. A retry of a deallocation deallocates again. */
static void HandleRefreshFailure(ZelTurnAllocation* a, const ZelTurnRequestInfo* r, const ZelStunMessage* m,
                                  ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    report->closed = !ZelTurnHandleErrorResponse_(a, r, m, &kRefresh_, &report->reason, report, [a] {
        return SendRefreshRequest(a, a->state == ZEL_TURN_ALLOCATION_Deallocating);
    });
    if (report->closed)
        a->state = ZEL_TURN_ALLOCATION_Ended;
}

static void RefreshResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m, const ZelTurnRequestToken_* token)
{
    ZelTurnHandleAnswer_(ref, [m, token](ZelTurnAllocation* a, ZelTurnReport_* report) -> ZelBool {
        ZelTurnRequestInfo* r = token->reqInfo;
        if ((a->state != ZEL_TURN_ALLOCATION_Allocated && a->state != ZEL_TURN_ALLOCATION_Deallocating) ||
            (r != &a->refreshRequest && r != &a->deallocateRequest) || !ZelTurnTokenCurrent_(token, ZEL_TRUE))
            return ZEL_FALSE;
        r->method = ZEL_TURN_METHOD_NONE;
        ZelBool expiring = r->expiring;
        if (!ZelTurnCheckResponse_(m, &kRefresh_))
        {
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report->closed = ZEL_TRUE;
        }
        else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
            HandleRefreshSuccess(a, m, expiring, report);
        else
            HandleRefreshFailure(a, r, m, report);
        return a->state == ZEL_TURN_ALLOCATION_Ended;
    });
}

static void RefreshResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnHandleAnswer_(
        ref,
        [token](ZelTurnAllocation* a, ZelTurnReport_* report) -> ZelBool
        {
            if ((a->state != ZEL_TURN_ALLOCATION_Allocated && a->state != ZEL_TURN_ALLOCATION_Deallocating) ||
                (token->reqInfo != &a->refreshRequest && token->reqInfo != &a->deallocateRequest) ||
                !ZelTurnTokenCurrent_(token, ZEL_FALSE))
                return ZEL_FALSE;
            token->reqInfo->method = ZEL_TURN_METHOD_NONE;
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Refresh request failed");
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report->closed = ZEL_TRUE;
            report->reason = ZEL_TURN_REASON_TIMED_OUT;
            return ZEL_TRUE;
        });
}

static void RefreshTimerFired(ZelTimer*, void* data)
{
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(data);
    ZelSharedPtr ref;
    if (!ZelSharedPtrConstructFromWeakPtr(&ref, &a->selfRef))
        return;
    if (ZelCallbackGuardEnter(&a->guard))
    {
        ZelTurnReport_ report;
        ZelTurnReportConstruct_(&report);
        ZelMutexLock(&a->lock);
        if (a->state == ZEL_TURN_ALLOCATION_Allocated && !SendRefreshRequest(a, ZEL_FALSE))
        {
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report.closed = ZEL_TRUE;
            report.reason = ZEL_TURN_REASON_FAILED;
        }
        ZelMutexUnlock(&a->lock);
        if (report.closed)
            ReleaseAllocationResources(&ref);
        ZelTurnReportDeliver_(&ref, &report);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

/* ---- permissions ---- */

static uint32_t ZelTurnPeerKeyHash_(const ZelTurnPeerKey* key)
{
    return ZelIpAddressHash(ZelSocketAddressGetIp(&key->address)) | key->address.port;
}

/* Only family and the bytes the family uses: the rest of the key is zero. */
static ZelIpAddress ZelTurnIpKey_(const ZelIpAddress* address)
{
    ZelIpAddress key;
    memset(&key, 0, sizeof(key));
    key.family = address->family;
    memcpy(key.address, address->address, address->family == ZEL_AF_INET6 ? 16 : 4);
    return key;
}

static void ZelTurnPermissionCount_(ZelTurnAllocation* a, int32_t state, int32_t delta)
{
    if (state == ZEL_TURN_PERMISSION_Pending)
        a->pendingPermissions += delta;
    else if (state == ZEL_TURN_PERMISSION_Requested)
        a->requestedPermissions += delta;
    else if (state == ZEL_TURN_PERMISSION_Installed)
        a->installedPermissions += delta;
}

static void ZelTurnPermissionSetState_(ZelTurnAllocation* a, ZelTurnPermission* p, int32_t state)
{
    ZelTurnPermissionCount_(a, p->state, -1);
    p->state = state;
    ZelTurnPermissionCount_(a, state, 1);
}

/* Allocation lock held. */
static void ZelTurnPermissionRemove_(ZelTurnAllocation* a, ZelHashMapNode<ZelIpAddress, ZelTurnPermission>* node)
{
    ZelMutexAssertHeld(&a->lock);
    ZelTurnPermissionCount_(a, node->element.value.state, -1);
    ZelHashMapErase(&a->permissions, node);
}

/* Allocation lock held. Drops one reference of the kind; the permission goes with its last one. */
static void ReleasePermissionRef(ZelTurnAllocation* a, const ZelIpAddress* peer, ZelBool channel)
{
    ZelMutexAssertHeld(&a->lock);
    ZelIpAddress key = ZelTurnIpKey_(peer);
    auto* node = ZelHashMapFind(&a->permissions, &key);
    if (node == ZelHashMapEnd(&a->permissions))
        return;
    ZelTurnPermission* p = &node->element.value;
    uint32_t* count = channel ? &p->channelReferences : &p->explicitReferences;
    if (*count)
        --*count;
    if (p->channelReferences == 0 && p->explicitReferences == 0)
        ZelTurnPermissionRemove_(a, node);
}

/* Allocation lock held. Every Requested permission leaves the map, whatever its references; their
   addresses are appended to failed for the PermissionCreated (false) report. */
static void FailRequestedPermissions(ZelTurnAllocation* a, ZelVector<ZelIpAddress>* failed)
{
    ZelMutexAssertHeld(&a->lock);
    auto* n = ZelHashMapBegin(&a->permissions);
    while (n != ZelHashMapEnd(&a->permissions))
    {
        int32_t state = n->element.value.state;
        if (state == ZEL_TURN_PERMISSION_Requested)
        {
            ZelVectorPushBack(failed, &n->element.key);
            ZelTurnPermissionCount_(a, state, -1);
            n = ZelHashMapErase(&a->permissions, n);
        }
        else
            n = n->next;
    }
}

static void ZelTurnReportPermissions_(const ZelSharedPtr* ref, ZelVector<ZelIpAddress>* peers, ZelBool success)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    if (ZelVectorSize(peers) && a->listener && a->listener->table->PermissionCreated)
        a->listener->table->PermissionCreated(a->listener, ref, peers, success);
    ZelVectorClear(peers);
}

/* Allocation lock held. */
static ZelBool SendCreatePermissionRequest(ZelTurnAllocation* a)
{
    ZelMutexAssertHeld(&a->lock);
    if (a->state == ZEL_TURN_ALLOCATION_Deallocating || a->state == ZEL_TURN_ALLOCATION_Ended)
        return ZEL_FALSE;
    if (a->pendingPermissions + a->requestedPermissions + a->installedPermissions == 0)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "SendCreatePermissions called when no permissions to send");
        return ZEL_FALSE;
    }
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_CREATE_PERMISSION, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN CreatePermission request");
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    for (auto* n = ZelHashMapBegin(&a->permissions); ok && n != ZelHashMapEnd(&a->permissions); n = n->next)
    {
        ZelTurnPermission* p = &n->element.value;
        if (p->state == ZEL_TURN_PERMISSION_Pending)
            ZelTurnPermissionSetState_(a, p, ZEL_TURN_PERMISSION_Requested);
        if (p->state != ZEL_TURN_PERMISSION_Requested && p->state != ZEL_TURN_PERMISSION_Installed)
            continue;
        ZelSocketAddress peer;
        memset(&peer, 0, sizeof(peer));
        peer.family = p->peer.family;
        memcpy(peer.address, p->peer.address, sizeof(peer.address));
        ZelStunAttribute attribute;
        ok = ZelTurnAddAttribute_(&message, &attribute,
                                  ZelStunAttributeConstructXorAddress(&attribute, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS,
                                                                      &peer, &message.transactionId,
                                                                      a->allocator) != NULL,
                                  "Could not construct TURN XOR-PEER-ADDRESS attribute",
                                  "Could not add TURN XOR-PEER-ADDRESS attribute to CREATE-PERMISSION request");
    }
    if (!ok)
    {
        ZelStunMessageDestruct(&message);
        return ZEL_FALSE;
    }
    return ZelTurnSendRequest_(a, &message, &a->createPermissionRequest, &a->selfRef, a->controlConnection,
                               "Sent TURN CREATE-PERMISSION request for allocation %p",
                               "Could not send TURN CREATE-PERMISSION request: error #%d");
}

ZelBool ZelTurnAllocationAddPermissions(const ZelSharedPtr* ref, const ZelVector<ZelIpAddress>* peers)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    if (a->state == ZEL_TURN_ALLOCATION_Deallocating || a->state == ZEL_TURN_ALLOCATION_Ended)
    {
        int32_t state = a->state;
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR,
                      "Not installing permissions for allocation %p: already stopping/stopped (state %d)", (void*)a,
                      state);
        return ZEL_FALSE;
    }
    size_t handled = 0;
    ZelBool ok = ZEL_TRUE;
    for (const ZelIpAddress* peer = peers->begin; peer != peers->end; ++peer)
    {
        ZelIpAddress key = ZelTurnIpKey_(peer);
        auto* node = ZelHashMapFind(&a->permissions, &key);
        if (node == ZelHashMapEnd(&a->permissions))
        {
            ZelHashMapEntry<ZelIpAddress, ZelTurnPermission> entry = {key, {key, ZEL_TURN_PERMISSION_Pending, 0, 0}};
            auto inserted = ZelHashMapInsert(&a->permissions, &entry);
            if (!inserted.second)
            {
                ok = ZEL_FALSE;
                break;
            }
            node = inserted.first;
            ++a->pendingPermissions;
        }
        else if (node->element.value.state == ZEL_TURN_PERMISSION_ChannelRequested ||
                 node->element.value.state == ZEL_TURN_PERMISSION_ChannelInstalled)
            ZelTurnPermissionSetState_(a, &node->element.value, ZEL_TURN_PERMISSION_Pending);
        ++node->element.value.explicitReferences;
        ++handled;
    }
    if (ok && (a->state != ZEL_TURN_ALLOCATION_Allocated || a->pendingPermissions == 0 ||
               a->createPermissionRequest.method != ZEL_TURN_METHOD_NONE))
    {
        ZelMutexUnlock(&a->lock);
        return ZEL_TRUE;
    }
    if (ok && SendCreatePermissionRequest(a))
    {
        ZelMutexUnlock(&a->lock);
        return ZEL_TRUE;
    }
    for (size_t i = 0; i < handled; ++i)
        ReleasePermissionRef(a, &peers->begin[i], ZEL_FALSE);
    ZelMutexUnlock(&a->lock);
    return ZEL_FALSE;
}

/* After the lock: what is still pending goes out; a send that fails fails the requested ones. */
static void ZelTurnSendPendingAfterAnswer_(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelVector<ZelIpAddress> failed;
    ZelVectorConstructEmpty(&failed, a->allocator);
    ZelMutexLock(&a->lock);
    if (a->pendingPermissions && a->createPermissionRequest.method == ZEL_TURN_METHOD_NONE &&
        !SendCreatePermissionRequest(a))
        FailRequestedPermissions(a, &failed);
    ZelMutexUnlock(&a->lock);
    ZelTurnReportPermissions_(ref, &failed, ZEL_FALSE);
    ZelVectorDestruct(&failed);
}

/* Allocation lock held. Marks the requested permissions installed, their peers in *peers; false
   when the answer cannot be taken. */
static ZelBool HandleCreatePermissionSuccess(ZelTurnAllocation* a, const ZelStunMessage* m,
                                             ZelVector<ZelIpAddress>* peers)
{
    ZelMutexAssertHeld(&a->lock);
    if (!ZelTurnCheckNoAttributes_(m, &kCreatePermission_))
        return ZEL_FALSE;
    uint32_t before = a->installedPermissions;
    ZelBool collected = ZEL_TRUE;
    for (auto* n = ZelHashMapBegin(&a->permissions); n != ZelHashMapEnd(&a->permissions); n = n->next)
        if (n->element.value.state == ZEL_TURN_PERMISSION_Requested)
            collected = ZelVectorPushBack(peers, &n->element.key) && collected;
    if (!collected)
    {
        ZelVectorClear(peers);
        return ZEL_FALSE;
    }
    for (auto* n = ZelHashMapBegin(&a->permissions); n != ZelHashMapEnd(&a->permissions); n = n->next)
        if (n->element.value.state == ZEL_TURN_PERMISSION_Requested)
            ZelTurnPermissionSetState_(a, &n->element.value, ZEL_TURN_PERMISSION_Installed);
    ZelTimerStart(&a->permissionTimer, 240 * kSecond_);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                  "Successful TURN CreatePermission for %zu new permissions, %zu existing permissions on %s "
                  "allocation, connected over %s",
                  ZelVectorSize(peers), (size_t)before, ZelTurnProtocolName_(a->transportProtocol),
                  ZelTurnOverName_(a));
    return ZEL_TRUE;
}

/* Allocation lock held. True when the request has failed; permission failures carry no reason. */
static ZelBool HandleCreatePermissionFailure(ZelTurnAllocation* a, const ZelStunMessage* m,
                                             ZelTurnReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    int32_t reason = 0;
    return !ZelTurnHandleErrorResponse_(a, &a->createPermissionRequest, m, &kCreatePermission_, &reason,
                                        report, [a] { return SendCreatePermissionRequest(a); });
}

static void CreatePermissionResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                             const ZelTurnRequestToken_*)
{
    ZelVector<ZelIpAddress> peers;
    ZelVectorConstructEmpty(&peers, ZelTurnAllocationOf_(ref)->allocator);
    ZelBool success = ZEL_FALSE;
    ZelBool answered = ZEL_FALSE;
    ZelTurnHandleAnswer_(
        ref,
        [&](ZelTurnAllocation* a, ZelTurnReport_* report) -> ZelBool {
            a->createPermissionRequest.method = ZEL_TURN_METHOD_NONE;
            /* An ended allocation has let its destination go: nothing in the answer may be used. */
            if (a->state == ZEL_TURN_ALLOCATION_Ended || !a->destination.object)
                return ZEL_FALSE;
            answered = ZEL_TRUE;
            ZelBool fail = ZEL_TRUE;
            if (!ZelTurnCheckResponse_(m, &kCreatePermission_))
                ;
            else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
            {
                success = HandleCreatePermissionSuccess(a, m, &peers);
                fail = !success;
            }
            else
                fail = HandleCreatePermissionFailure(a, m, report);
            if (fail)
                FailRequestedPermissions(a, &peers);
            return ZEL_FALSE;
        },
        [&] { ZelTurnReportPermissions_(ref, &peers, success); },
        [&] {
            if (answered)
                ZelTurnSendPendingAfterAnswer_(ref);
        });
    ZelVectorDestruct(&peers);
}

static void CreatePermissionResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_*)
{
    ZelVector<ZelIpAddress> failed;
    ZelVectorConstructEmpty(&failed, ZelTurnAllocationOf_(ref)->allocator);
    ZelTurnHandleAnswer_(
        ref,
        [&](ZelTurnAllocation* a, ZelTurnReport_*) -> ZelBool {
            a->createPermissionRequest.method = ZEL_TURN_METHOD_NONE;
            FailRequestedPermissions(a, &failed);
            return ZEL_FALSE;
        },
        [&] { ZelTurnReportPermissions_(ref, &failed, ZEL_FALSE); }, [&] { ZelTurnSendPendingAfterAnswer_(ref); });
    ZelVectorDestruct(&failed);
}

static void PermissionTimerFired(ZelTimer*, void* data)
{
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(data);
    ZelSharedPtr ref;
    if (!ZelSharedPtrConstructFromWeakPtr(&ref, &a->selfRef))
        return;
    if (ZelCallbackGuardEnter(&a->guard))
    {
        ZelVector<ZelIpAddress> failed;
        ZelVectorConstructEmpty(&failed, a->allocator);
        ZelMutexLock(&a->lock);
        if (!SendCreatePermissionRequest(a))
            FailRequestedPermissions(a, &failed);
        ZelMutexUnlock(&a->lock);
        ZelTurnReportPermissions_(&ref, &failed, ZEL_FALSE);
        ZelVectorDestruct(&failed);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

/* After an Allocate outcome and when the allocation stops. */
static void SendPendingPermissions(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelVector<ZelIpAddress> failed;
    ZelVectorConstructEmpty(&failed, a->allocator);
    ZelMutexLock(&a->lock);
    if (a->pendingPermissions)
    {
        ZelBool allocated = a->state == ZEL_TURN_ALLOCATION_Allocated;
        if (!allocated ||
            (a->createPermissionRequest.method == ZEL_TURN_METHOD_NONE && !SendCreatePermissionRequest(a)))
            FailRequestedPermissions(a, &failed);
    }
    ZelMutexUnlock(&a->lock);
    ZelTurnReportPermissions_(ref, &failed, ZEL_FALSE);
    ZelVectorDestruct(&failed);
}

/* Allocation lock held. Whether the indication's data may go to the listener, and its data and peer. */
static ZelBool DataIndicationCheck_(ZelTurnAllocation* a, const ZelStunMessage* m, const ZelDataBuffer** data,
                                       const ZelSocketAddress** peer)
{
    ZelMutexAssertHeld(&a->lock);
    *data = NULL;
    *peer = NULL;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS)
            *peer = ZelStunAttributeGetAddress(at);
        else if (at->type == ZEL_STUN_ATTRIBUTE_DATA)
            *data = &at->value;
        else if (at->type != ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received DATA indication included unsupported non-optional attribute 0x%04x",
                          at->type);
            return ZEL_FALSE;
        }
    }
    if (!*data)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received DATA indication did not include DATA attribute.");
        return ZEL_FALSE;
    }
    if (!*peer)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Received DATA indication did not include XOR-PEER-ADDRESS attribute.");
        return ZEL_FALSE;
    }
    ZelIpAddress key = ZelTurnIpKey_(ZelSocketAddressGetIp(*peer));
    if (ZelHashMapFind(&a->permissions, &key) == ZelHashMapEnd(&a->permissions))
    {
        char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE] = "";
        ZelSocketAddressFormatCStr(*peer, text, sizeof(text));
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS %s",
                      text);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Callback guard held. */
static void DataIndicationReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                   const ZelSocketPacketInfo* info)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    const ZelDataBuffer* data;
    const ZelSocketAddress* peer;
    ZelMutexLock(&a->lock);
    ZelBool deliver = DataIndicationCheck_(a, m, &data, &peer);
    ZelMutexUnlock(&a->lock);
    if (deliver && a->listener && a->listener->table->DataReceived)
        a->listener->table->DataReceived(a->listener, ref, data->data, data->size, NULL, peer, info);
}

/* ---- channels ---- */

static ZelTurnChannel* ZelTurnChannelOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnChannel*>(p->object);
}

static const ZelTime kPermissionRefresh_ = 240LL * 1000 * 1000 * 1000;

/* Allocation lock held. */
static void SetChannelState(ZelTurnAllocation* a, ZelTurnChannel* ch, int32_t state)
{
    ZelMutexAssertHeld(&a->lock);
    int32_t old = ch->state;
    if (old == state)
        return;
    ch->state = state;
    ZelIpAddress key = ZelTurnIpKey_(ZelSocketAddressGetIp(&ch->peer));
    if (state == ZEL_TURN_CHANNEL_Binding)
    {
        auto* node = ZelHashMapFind(&a->permissions, &key);
        if (node == ZelHashMapEnd(&a->permissions))
        {
            ZelHashMapEntry<ZelIpAddress, ZelTurnPermission> entry = {
                key, {key, ZEL_TURN_PERMISSION_ChannelRequested, 0, 0}};
            auto inserted = ZelHashMapInsert(&a->permissions, &entry);
            node = inserted.second ? inserted.first : NULL;
        }
        if (node)
            ++node->element.value.channelReferences;
    }
    else if (state == ZEL_TURN_CHANNEL_Bound)
    {
        auto* node = ZelHashMapFind(&a->permissions, &key);
        if (node != ZelHashMapEnd(&a->permissions) &&
            node->element.value.state == ZEL_TURN_PERMISSION_ChannelRequested)
            node->element.value.state = ZEL_TURN_PERMISSION_ChannelInstalled;
    }
    else if (state == ZEL_TURN_CHANNEL_Stopped && (old == ZEL_TURN_CHANNEL_Binding || old == ZEL_TURN_CHANNEL_Bound))
        ReleasePermissionRef(a, &key, ZEL_TRUE);
}

/* Allocation lock held. */
static ZelBool SendChannelBindRequest(ZelTurnAllocation* a, ZelTurnChannel* ch)
{
    ZelMutexAssertHeld(&a->lock);
    if (ch->state == ZEL_TURN_CHANNEL_Stopped)
        return ZEL_FALSE;
    ZelStunMessage message;
    if (!ZelStunMessageConstruct(&message, ZEL_STUN_METHOD_CHANNEL_BIND, ZEL_STUN_CLASS_REQUEST, a->allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct TURN ChannelBind request");
        return ZEL_FALSE;
    }
    ZelStunAttribute attribute;
    ZelBool ok =
        ZelTurnAddAttribute_(&message, &attribute,
                             ZelStunAttributeConstructChannelNumber(&attribute, ch->channelNumber, a->allocator) != NULL,
                             "Could not construct TURN CHANNEL-NUMBER attribute",
                             "Could not add TURN CHANNEL-NUMBER attribute to CHANNEL-BIND request") &&
        ZelTurnAddAttribute_(&message, &attribute,
                             ZelStunAttributeConstructXorAddress(&attribute, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS,
                                                                 &ch->peer, &message.transactionId,
                                                                 a->allocator) != NULL,
                             "Could not construct TURN XOR-PEER-ADDRESS attribute",
                             "Could not add TURN XOR-PEER-ADDRESS attribute to CHANNEL-BIND request");
    if (!ok)
    {
        ZelStunMessageDestruct(&message);
        return ZEL_FALSE;
    }
    if (!ZelTurnSendRequest_(a, &message, &ch->bindRequest, &ch->selfRef, a->controlConnection, NULL,
                             "Could not send TURN CHANNEL-BIND request: error #%d"))
        return ZEL_FALSE;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, ZelTurnGetLogCategory()))
    {
        char peer[48] = "";
        ZelSocketAddressFormatCStr(&ch->peer, peer, sizeof(peer));
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_SENT, "Sent TURN CHANNEL-BIND request binding %s to channel %#x for channel %p, allocation %p",
                      peer, (unsigned)ch->channelNumber, (void*)ch, (void*)a);
    }
    return ZEL_TRUE;
}

/* Channel reports gathered under the lock and made after it: ChannelComplete, ChannelClosed, then the
   credentials request. */
typedef struct ZelTurnChannelReport_
{
    ZelBool complete;
    ZelBool closed;
    ZelBool success;
    int32_t reason;
} ZelTurnChannelReport_;

static void ZelTurnChannelReportDeliver_(const ZelSharedPtr* allocation, const ZelSharedPtr* channel,
                                         const ZelTurnChannelReport_* r)
{
    ZelTurnListener* l = ZelTurnAllocationOf_(allocation)->listener;
    if (!l)
        return;
    if (r->complete && l->table->ChannelComplete)
        l->table->ChannelComplete(l, allocation, channel, r->success, r->reason);
    if (r->closed && l->table->ChannelClosed)
        l->table->ChannelClosed(l, allocation, channel, r->reason);
}

/* Allocation lock held: a failed bind or refresh ends the channel. */
static void ZelTurnChannelFail_(ZelTurnAllocation* a, ZelTurnChannel* ch, int32_t reason, ZelTurnChannelReport_* r)
{
    ZelMutexAssertHeld(&a->lock);
    if (ch->state == ZEL_TURN_CHANNEL_Binding)
        r->complete = ZEL_TRUE;
    else if (ch->state == ZEL_TURN_CHANNEL_Bound)
        r->closed = ZEL_TRUE;
    r->success = ZEL_FALSE;
    r->reason = reason;
    SetChannelState(a, ch, ZEL_TURN_CHANNEL_Stopped);
}

/* Allocation lock held. False when the answer cannot be taken. */
static ZelBool HandleChannelBindSuccess(ZelTurnAllocation* a, ZelTurnChannel* ch, const ZelStunMessage* m,
                                        ZelTurnChannelReport_* report)
{
    ZelMutexAssertHeld(&a->lock);
    if (!ZelTurnCheckNoAttributes_(m, &kChannelBind_))
        return ZEL_FALSE;
    ZelTimerStart(&ch->refreshTimer, kPermissionRefresh_);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Successful TURN ChannelBind for %s channel 0x%04x, connected over %s",
                  ZelTurnProtocolName_(a->transportProtocol), (unsigned)ch->channelNumber, ZelTurnOverName_(a));
    if (ch->state == ZEL_TURN_CHANNEL_Binding)
    {
        SetChannelState(a, ch, ZEL_TURN_CHANNEL_Bound);
        report->complete = ZEL_TRUE;
        report->success = ZEL_TRUE;
    }
    return ZEL_TRUE;
}

/* Allocation lock held. True when the binding has failed, its cause in *reason. */
static ZelBool HandleChannelBindFailure(ZelTurnAllocation* a, ZelTurnChannel* ch, const ZelStunMessage* m,
                                        int32_t* reason, ZelTurnReport_* credentials)
{
    ZelMutexAssertHeld(&a->lock);
    return !ZelTurnHandleErrorResponse_(a, &ch->bindRequest, m, &kChannelBind_, reason, credentials,
                                        [a, ch] { return SendChannelBindRequest(a, ch); });
}

static void ChannelBindResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                        const ZelTurnRequestToken_* token)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelSharedPtr aref;
    ZelSharedPtrConstructCopy(&aref, &ch->allocation);
    ZelTurnChannelReport_ report = {};
    ZelTurnHandleAnswer_(
        &aref,
        [&](ZelTurnAllocation* a, ZelTurnReport_* credentials) -> ZelBool {
            ZelTurnRequestInfo* r = &ch->bindRequest;
            if ((ch->state == ZEL_TURN_CHANNEL_Binding || ch->state == ZEL_TURN_CHANNEL_Bound) &&
                token->reqInfo == r && ZelTurnTokenCurrent_(token, ZEL_TRUE))
            {
                r->method = ZEL_TURN_METHOD_NONE;
                ZelBool fail = ZEL_TRUE;
                int32_t reason = 0;
                if (!ZelTurnCheckResponse_(m, &kChannelBind_))
                    ;
                else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
                    fail = !HandleChannelBindSuccess(a, ch, m, &report);
                else
                    fail = HandleChannelBindFailure(a, ch, m, &reason, credentials);
                if (fail)
                    ZelTurnChannelFail_(a, ch, reason, &report);
            }
            return ZEL_FALSE;
        },
        [&] { ZelTurnChannelReportDeliver_(&aref, ref, &report); });
    ZelSharedPtrDestruct(&aref);
}

static void ChannelBindResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelSharedPtr aref;
    ZelSharedPtrConstructCopy(&aref, &ch->allocation);
    ZelTurnChannelReport_ report = {};
    ZelTurnHandleAnswer_(
        &aref,
        [&](ZelTurnAllocation* a, ZelTurnReport_*) -> ZelBool
        {
            if ((ch->state == ZEL_TURN_CHANNEL_Binding || ch->state == ZEL_TURN_CHANNEL_Bound) &&
                token->reqInfo == &ch->bindRequest && ZelTurnTokenCurrent_(token, ZEL_FALSE))
            {
                ch->bindRequest.method = ZEL_TURN_METHOD_NONE;
                const ZelBool malformed = token->failure == ZEL_STUN_REQUEST_MALFORMED_ANSWERS;
                ZelTurnChannelFail_(a, ch, malformed ? ZEL_TURN_REASON_MALFORMED_ANSWERS : ZEL_TURN_REASON_TIMED_OUT,
                                    &report);
            }
            return ZEL_FALSE;
        },
        [&] { ZelTurnChannelReportDeliver_(&aref, ref, &report); });
    ZelSharedPtrDestruct(&aref);
}

static void ChannelRefreshTimerFired(ZelTimer*, void* data)
{
    ZelTurnChannel* ch = static_cast<ZelTurnChannel*>(data);
    ZelSharedPtr ref;
    if (!ZelSharedPtrConstructFromWeakPtr(&ref, &ch->selfRef))
        return;
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    if (ZelCallbackGuardEnter(&a->guard))
    {
        ZelTurnChannelReport_ report = {};
        ZelMutexLock(&a->lock);
        if (ch->state == ZEL_TURN_CHANNEL_Bound && !SendChannelBindRequest(a, ch))
            ZelTurnChannelFail_(a, ch, ZEL_TURN_REASON_FAILED, &report);
        ZelMutexUnlock(&a->lock);
        ZelTurnChannelReportDeliver_(&ch->allocation, &ref, &report);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

/* The channel map's live channels, copied under the lock. */
static void ZelTurnCopyChannels_(ZelTurnAllocation* a, ZelList<ZelWeakPtr>* copy)
{
    ZelListConstructDefault(copy, a->allocator);
    ZelMutexLock(&a->lock);
    for (auto* n = ZelHashMapBegin(&a->channels); n != ZelHashMapEnd(&a->channels); n = n->next)
        if (!ZelListPushBack(copy, &n->element.value))
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Failure copying TURN allocation %p's channels", (void*)a);
    ZelMutexUnlock(&a->lock);
}

static void BindPendingChannels(const ZelSharedPtr* aref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelList<ZelWeakPtr> copy;
    ZelTurnCopyChannels_(a, &copy);
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnChannel* ch = ZelTurnChannelOf_(&ref);
        ZelTurnChannelReport_ report = {};
        ZelMutexLock(&a->lock);
        if (ch->state == ZEL_TURN_CHANNEL_Pending)
        {
            if (a->state == ZEL_TURN_ALLOCATION_Allocated)
                SetChannelState(a, ch, ZEL_TURN_CHANNEL_Binding);
            if (a->state != ZEL_TURN_ALLOCATION_Allocated || !SendChannelBindRequest(a, ch))
            {
                SetChannelState(a, ch, ZEL_TURN_CHANNEL_Stopped);
                report.complete = ZEL_TRUE;
                report.reason = ZEL_TURN_REASON_FAILED;
            }
        }
        ZelMutexUnlock(&a->lock);
        ZelTurnChannelReportDeliver_(aref, &ref, &report);
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
}

/* Pending channels are left to BindPendingChannels, which reports them with the Allocate outcome. */
static void StopAllocationChannels(const ZelSharedPtr* aref, int32_t reason)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelList<ZelWeakPtr> copy;
    ZelTurnCopyChannels_(a, &copy);
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnChannel* ch = ZelTurnChannelOf_(&ref);
        ZelMutexAssertNotHeld(&a->lock);
        ZelTimerStop(&ch->refreshTimer);
        ZelTurnChannelReport_ report = {};
        ZelMutexLock(&a->lock);
        if (ch->state != ZEL_TURN_CHANNEL_Pending)
            ZelTurnChannelFail_(a, ch, reason, &report);
        ZelMutexUnlock(&a->lock);
        ZelTurnChannelReportDeliver_(aref, &ref, &report);
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
}

static void ZelTurnChannelDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnChannel* ch = static_cast<ZelTurnChannel*>(object);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    ZelMutexAssertNotHeld(&a->lock);
    ZelTimerDestruct(&ch->refreshTimer);
    ZelDataBuffer id;
    ZelMutexLock(&a->lock);
    ZelTurnRequestInfoTakeId_(&ch->bindRequest, &id);
    if (ch->channelNumber)
    {
        /* The number may already serve a new channel to the same peer. */
        uint32_t number = ch->channelNumber;
        auto* entry = ZelHashMapFind(&a->channels, &number);
        if (entry != ZelHashMapEnd(&a->channels) && entry->element.value.refCount == ch->selfRef.refCount)
            ZelHashMapErase(&a->channels, entry);
    }
    SetChannelState(a, ch, ZEL_TURN_CHANNEL_Stopped);
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->lock);
    if (client.object && id.size)
        ZelStunEndpointStopRequest(&ZelTurnClientOf_(&client)->endpoint, &id);
    ZelDataBufferDestruct(&id);
    ZelSharedPtrDestruct(&client);
    ZelDataBufferDestruct(&ch->bindRequest.transactionId);
    ZelWeakPtrDestruct(&ch->selfRef);
    ZelSharedPtrDestruct(&ch->allocation);
    ZelAllocatorDeallocate(allocator, ch, sizeof(*ch));
}

/* Allocation lock held. */
static void ZelTurnChannelUnlist_(ZelTurnAllocation* a, ZelTurnChannel* ch, ZelBool byPeer)
{
    ZelMutexAssertHeld(&a->lock);
    uint32_t number = ch->channelNumber;
    ZelHashMapEraseKey(&a->channels, &number);
    if (byPeer)
    {
        ZelTurnPeerKey key = {ch->peer};
        ZelHashMapEraseKey(&a->channelsByPeer, &key);
    }
}

static void ZelTurnPeerKeyOf_(ZelTurnPeerKey* key, const ZelSocketAddress* peer)
{
    memset(key, 0, sizeof(*key));
    ZelSocketAddressConstructCopy(&key->address, peer);
    key->address.scopeId = 0;
}

/* Allocation lock held: the peer's live channel into out, a stale entry dropped. */
static ZelBool ZelTurnChannelOfPeer_(ZelTurnAllocation* a, const ZelTurnPeerKey* key, ZelSharedPtr* out)
{
    ZelMutexAssertHeld(&a->lock);
    auto* existing = ZelHashMapFind(&a->channelsByPeer, key);
    if (existing == ZelHashMapEnd(&a->channelsByPeer))
        return ZEL_FALSE;
    if (ZelSharedPtrConstructFromWeakPtr(out, &existing->element.value))
        return ZEL_TRUE;
    ZelHashMapErase(&a->channelsByPeer, existing);
    return ZEL_FALSE;
}

ZelSharedPtr* ZelTurnChannelFind(ZelSharedPtr* out, const ZelSharedPtr* aref, const ZelSocketAddress* peer)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelTurnPeerKey key;
    ZelTurnPeerKeyOf_(&key, peer);
    ZelMutexLock(&a->lock);
    ZelBool found = ZelTurnChannelOfPeer_(a, &key, out);
    ZelMutexUnlock(&a->lock);
    return found ? out : NULL;
}

ZelSharedPtr* ZelTurnChannelConstruct(ZelSharedPtr* out, const ZelSharedPtr* aref, const ZelSocketAddress* peer,
                                      void* userPointer)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    ZelTurnPeerKey key;
    ZelTurnPeerKeyOf_(&key, peer);
    ZelMutexLock(&a->lock);
    if (ZelTurnChannelOfPeer_(a, &key, out))
    {
        ZelMutexUnlock(&a->lock);
        return out;
    }
    /* The protocol rules out a channel whatever the allocation's state, a dropped client's included. */
    if (a->transportProtocol != ZEL_TURN_PROTOCOL_UDP)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "TURN/TCP must use connections, not channels");
        return NULL;
    }
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    if (!client)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot create TURN channel when allocation is stopping/stopped");
        return NULL;
    }
    auto* earlier = ZelHashMapFind(&a->numbersByPeer, &key);
    ZelTurnChannel* ch = static_cast<ZelTurnChannel*>(ZelAllocatorAllocate(a->allocator, sizeof(*ch)));
    if (!ch)
    {
        ZelMutexUnlock(&a->lock);
        return NULL;
    }
    memset(static_cast<void*>(ch), 0, sizeof(*ch));
    ch->state = ZEL_TURN_CHANNEL_Pending;
    ch->allocator = a->allocator;
    ch->peer = key.address;
    ch->userPointer = userPointer;
    ZelSharedPtrConstructCopy(&ch->allocation, aref);
    ZelTimerConstruct(&ch->refreshTimer, ChannelRefreshTimerFired, ch, client->timerManager);
    ZelTurnRequestInfoConstruct_(&ch->bindRequest);
    ZelWeakPtrConstructDefault(&ch->selfRef);
    if (!ZelSharedPtrConstruct(out, ch, ZelTurnChannelDelete_, a->allocator))
    {
        ZelMutexUnlock(&a->lock);
        ZelTurnChannelDelete_(ch, a->allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&ch->selfRef, out);
    ZelBool ok = ZEL_FALSE;
    if (a->state == ZEL_TURN_ALLOCATION_Deallocating || a->state == ZEL_TURN_ALLOCATION_Ended)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Cannot create TURN channel when allocation is stopping/stopped");
    else if (earlier == ZelHashMapEnd(&a->numbersByPeer) && a->nextChannelNumber >= ZEL_TURN_CHANNEL_LIMIT)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Cannot create TURN channel: next channel ID is 0x%04x, out of valid range",
                      a->nextChannelNumber);
    else
    {
        if (earlier != ZelHashMapEnd(&a->numbersByPeer))
        {
            ch->channelNumber = (uint16_t)earlier->element.value;
            /* Left by the peer's previous channel, which is gone. */
            uint32_t number = ch->channelNumber;
            ZelHashMapEraseKey(&a->channels, &number);
        }
        else
        {
            ch->channelNumber = (uint16_t)a->nextChannelNumber++;
            ZelHashMapEntry<ZelTurnPeerKey, uint32_t> number = {key, ch->channelNumber};
            if (!ZelHashMapInsert(&a->numbersByPeer, &number).second)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Unable to remember TURN channel 0x%04x of its peer",
                              (unsigned)ch->channelNumber);
        }
        ZelHashMapEntry<uint32_t, ZelWeakPtr> byNumber = {ch->channelNumber, ch->selfRef};
        auto inserted = ZelHashMapInsert(&a->channels, &byNumber);
        if (!inserted.second)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, inserted.first ? "Error inserting TURN channel ref into channel map: channel %d already present"
                                                             : "Error inserting TURN channel ref into channel map: insert failure",
                          (int)ch->channelNumber);
        else
        {
            ZelHashMapEntry<ZelTurnPeerKey, ZelWeakPtr> byPeer = {key, ch->selfRef};
            auto placed = ZelHashMapInsert(&a->channelsByPeer, &byPeer);
            if (!placed.second)
            {
                char text[48] = "";
                ZelSocketAddressFormatCStr(&ch->peer, text, sizeof(text));
                if (placed.first)
                    ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR,
                                  "Error inserting TURN channel ref into channels-by-dest map: dest %s already present",
                                  text);
                else
                    ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR,
                                  "Error inserting TURN channel ref into channels-by-dest map: insert failure");
                ZelTurnChannelUnlist_(a, ch, ZEL_FALSE);
            }
            else
            {
                ok = ZEL_TRUE;
                if (a->state == ZEL_TURN_ALLOCATION_Allocated)
                {
                    SetChannelState(a, ch, ZEL_TURN_CHANNEL_Binding);
                    if (!SendChannelBindRequest(a, ch))
                    {
                        ZelTurnChannelUnlist_(a, ch, ZEL_TRUE);
                        ok = ZEL_FALSE;
                    }
                }
            }
        }
    }
    ZelMutexUnlock(&a->lock);
    if (!ok)
    {
        ZelSharedPtrDestruct(out);
        return NULL;
    }
    return out;
}

ZelBool ZelTurnChannelSendMsg(const ZelSharedPtr* ref, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    ZelMutexLock(&a->lock);
    if (ch->state == ZEL_TURN_CHANNEL_Stopped)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not sending data on stopped TURN channel");
        return ZEL_FALSE;
    }
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > ZEL_TURN_CHANNEL_DATA_MAX)
    {
        uint16_t number = ch->channelNumber;
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR,
                      "Unable to send message on turn channel 0x%04x: length %zu is greater than maximum TURN channel "
                      "length %u",
                      (unsigned)number, total, ZEL_TURN_CHANNEL_DATA_MAX);
        return ZEL_FALSE;
    }
    uint8_t header[4] = {(uint8_t)(ch->channelNumber >> 8), (uint8_t)ch->channelNumber, (uint8_t)(total >> 8),
                         (uint8_t)total};
    ZelTransportBuffer local[15];
    ZelTransportBuffer* list = local;
    size_t bytes = sizeof(ZelTransportBuffer) * ((size_t)count + 1);
    if (count + 1 > 15)
        list = static_cast<ZelTransportBuffer*>(ZelAllocatorAllocate(a->allocator, bytes));
    ZelBool ok = ZEL_FALSE;
    if (list)
    {
        list[0].data = header;
        list[0].length = sizeof(header);
        for (uint32_t i = 0; i < count; ++i)
            list[i + 1] = buffers[i];
        ok = ZelTurnSendMsg_(a, list, count + 1, a->controlConnection);
    }
    ZelMutexUnlock(&a->lock);
    if (list && list != local)
        ZelAllocatorDeallocate(a->allocator, list, bytes);
    return ok;
}

ZelBool ZelTurnChannelStop(const ZelSharedPtr* ref)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    ZelDataBuffer id;
    ZelMutexLock(&a->lock);
    SetChannelState(a, ch, ZEL_TURN_CHANNEL_Stopped);
    ZelTurnRequestInfoTakeId_(&ch->bindRequest, &id);
    ch->bindRequest.method = ZEL_TURN_METHOD_NONE;
    if (ch->channelNumber)
        ZelTurnChannelUnlist_(a, ch, ZEL_FALSE);
    ch->channelNumber = 0;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->lock);
    ZelMutexAssertNotHeld(&a->lock);
    ZelTimerStop(&ch->refreshTimer);
    if (client.object && id.size)
        ZelStunEndpointStopRequest(&ZelTurnClientOf_(&client)->endpoint, &id);
    ZelDataBufferDestruct(&id);
    ZelSharedPtrDestruct(&client);
    return ZEL_TRUE;
}

int32_t ZelTurnChannelGetState(const ZelSharedPtr* ref)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    ZelMutexLock(&a->lock);
    int32_t state = ch->state;
    ZelMutexUnlock(&a->lock);
    return state;
}

uint16_t ZelTurnChannelGetNumber(const ZelSharedPtr* ref)
{
    ZelTurnChannel* ch = ZelTurnChannelOf_(ref);
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ch->allocation);
    ZelMutexLock(&a->lock);
    uint16_t number = ch->channelNumber;
    ZelMutexUnlock(&a->lock);
    return number;
}

/* Callback guard held. */
/* Allocation lock held: the peer a channel number was bound to, into out. A number is never given to
   a second peer, so the peers' numbers answer it after the channel itself has gone. */
static ZelBool ZelTurnPeerOfNumber_(ZelTurnAllocation* a, uint32_t number, ZelSocketAddress* out)
{
    ZelMutexAssertHeld(&a->lock);
    for (auto* n = ZelHashMapBegin(&a->numbersByPeer); n != ZelHashMapEnd(&a->numbersByPeer); n = n->next)
        if (n->element.value == number)
        {
            ZelSocketAddressConstructCopy(out, &n->element.key.address);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

static void ChannelDataReceived(const ZelSharedPtr* aref, const uint8_t* data, uint32_t length,
                                const ZelSocketPacketInfo* info)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    if (length < 4)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Received non-stun packet has length %zu, too short to be ChannelData message.",
                      (size_t)length);
        return;
    }
    uint32_t number = (uint32_t)(data[0] << 8 | data[1]);
    uint32_t field = (uint32_t)(data[2] << 8 | data[3]);
    if (4 + field > length)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Received ChannelData message has length %zu, but internal length field specifies %u.",
                      (size_t)length, field);
        return;
    }
    ZelSharedPtr ref;
    ZelSharedPtrConstructDefault(&ref);
    ZelSocketAddress peer;
    ZelBool known = ZEL_FALSE;
    ZelMutexLock(&a->lock);
    auto* node = ZelHashMapFind(&a->channels, &number);
    if (node != ZelHashMapEnd(&a->channels) && ZelSharedPtrConstructFromWeakPtr(&ref, &node->element.value))
    {
        ZelTurnChannel* ch = ZelTurnChannelOf_(&ref);
        ZelSocketAddressConstructCopy(&peer, &ch->peer);
        known = ZEL_TRUE;
        if (ch->state != ZEL_TURN_CHANNEL_Binding && ch->state != ZEL_TURN_CHANNEL_Bound)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Received ChannelData for channel 0x%04x in state %d", number, ch->state);
            known = ZEL_FALSE;
        }
    }
    else if (ZelTurnPeerOfNumber_(a, number, &peer))
        /* The server keeps a binding for minutes after the channel went here (its connection closed):
           what it relays on the number still comes from the peer the number was bound to. */
        known = ZEL_TRUE;
    else
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                      node == ZelHashMapEnd(&a->channels) ? "Received ChannelData for unknown channel 0x%04x"
                                                          : "Received ChannelData for expired channel 0x%04x",
                      number);
    ZelMutexUnlock(&a->lock);
    if (known && a->listener && a->listener->table->DataReceived)
        a->listener->table->DataReceived(a->listener, aref, data + 4, field, ref.object ? &ref : NULL, &peer, info);
    if (ref.object)
        ZelSharedPtrDestruct(&ref);
}

/* ---- end of an allocation ---- */

void ReleaseAllocationResources(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    if (a->state != ZEL_TURN_ALLOCATION_Ended)
    {
        ZelMutexUnlock(&a->lock);
        return;
    }
    ZelSharedPtr destination = a->destination;
    ZelSharedPtrConstructDefault(&a->destination);
    ZelListNode<ZelWeakPtr>* destinationEntry = a->destinationEntry;
    a->destinationEntry = NULL;
    ZelDataBuffer ids[4];
    ZelTurnRequestInfoTakeId_(&a->allocateRequest, &ids[0]);
    ZelTurnRequestInfoTakeId_(&a->refreshRequest, &ids[1]);
    ZelTurnRequestInfoTakeId_(&a->deallocateRequest, &ids[2]);
    ZelTurnRequestInfoTakeId_(&a->createPermissionRequest, &ids[3]);
    ZelStunEndpointConnection* control = a->controlConnection;
    a->controlConnection = NULL;
    ZelSharedPtr client = a->client;
    ZelSharedPtrConstructDefault(&a->client);
    ZelListNode<ZelWeakPtr>* clientEntry = a->clientEntry;
    a->clientEntry = NULL;
    ZelMutexUnlock(&a->lock);

    StopAllocationChannels(ref, ZEL_TURN_REASON_SHUT_DOWN);
    StopAllocationConnections(ref);
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(destination.object);
    if (d && destinationEntry)
    {
        ZelMutexLock(&d->lock);
        ZelListErase(&d->allocations, destinationEntry);
        ZelMutexUnlock(&d->lock);
    }
    ZelSharedPtrDestruct(&destination);
    ZelTurnClient* c = static_cast<ZelTurnClient*>(client.object);
    for (ZelDataBuffer& id : ids)
    {
        if (c && id.size)
            ZelStunEndpointStopRequest(&c->endpoint, &id);
        ZelDataBufferDestruct(&id);
    }
    if (c && control)
        ZelStunEndpointCloseConnection(&c->endpoint, control);
    if (c && clientEntry)
    {
        ZelMutexLock(&c->lock);
        ZelListErase(&c->allocations, clientEntry);
        ZelMutexUnlock(&c->lock);
    }
    ZelSharedPtrDestruct(&client);
}

void ZelTurnAllocationStop(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexAssertNotHeld(&a->lock);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelMutexLock(&a->lock);
    int32_t earlier = a->state;
    if (earlier == ZEL_TURN_ALLOCATION_Deallocating || earlier == ZEL_TURN_ALLOCATION_Ended)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not stopping TURN allocation %p: already in state %u", (void*)a,
                      (unsigned)earlier);
        return;
    }
    ZelDataBuffer ids[4];
    ZelTurnRequestInfoTakeId_(&a->allocateRequest, &ids[0]);
    ZelTurnRequestInfoTakeId_(&a->refreshRequest, &ids[1]);
    ZelTurnRequestInfoTakeId_(&a->deallocateRequest, &ids[2]);
    ZelTurnRequestInfoTakeId_(&a->createPermissionRequest, &ids[3]);
    a->state = ZEL_TURN_ALLOCATION_Deallocating;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->lock);
    /* An answer to a taken request may still arrive until its transaction is stopped. */
    ZEL_TEST_HOOK("ZelTurnAllocationStopIdsTaken");
    ZelTurnClient* c = static_cast<ZelTurnClient*>(client.object);
    for (ZelDataBuffer& id : ids)
    {
        if (c && id.size)
            ZelStunEndpointStopRequest(&c->endpoint, &id);
        ZelDataBufferDestruct(&id);
    }
    ZelSharedPtrDestruct(&client);

    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    if (a->state == ZEL_TURN_ALLOCATION_Deallocating &&
        (earlier == ZEL_TURN_ALLOCATION_Allocating || earlier == ZEL_TURN_ALLOCATION_Allocated) &&
        !SendRefreshRequest(a, ZEL_TRUE))
    {
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report.closed = earlier == ZEL_TURN_ALLOCATION_Allocated;
        report.reason = ZEL_TURN_REASON_FAILED;
    }
    ZelMutexUnlock(&a->lock);
    SendPendingPermissions(ref);
    StopAllocationChannels(ref, ZEL_TURN_REASON_SHUT_DOWN);
    ReleaseAllocationResources(ref);
    if (earlier <= ZEL_TURN_ALLOCATION_WaitingForCredentials)
    {
        report.complete = ZEL_TRUE;
        report.success = ZEL_FALSE;
        report.reason = ZEL_TURN_REASON_SHUT_DOWN;
    }
    ZelTurnReportDeliver_(ref, &report);
}

void ZelTurnAllocationStopNow(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexAssertNotHeld(&a->lock);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelCallbackGuardDisable(&a->guard);
    ZelMutexLock(&a->lock);
    int32_t earlier = a->state;
    if (earlier == ZEL_TURN_ALLOCATION_Ended)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not stopping TURN allocation %p: already in state %u", (void*)a,
                      (unsigned)earlier);
        return;
    }
    a->state = ZEL_TURN_ALLOCATION_Ended;
    ZelMutexUnlock(&a->lock);
    SendPendingPermissions(ref);
    ReleaseAllocationResources(ref);
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    if (earlier <= ZEL_TURN_ALLOCATION_WaitingForCredentials)
    {
        report.complete = ZEL_TRUE;
        report.reason = ZEL_TURN_REASON_SHUT_DOWN;
    }
    ZelTurnReportDeliver_(ref, &report);
}

void RestartAllocationWithCredentials(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    if (a->state == ZEL_TURN_ALLOCATION_WaitingForCredentials)
    {
        a->state = ZEL_TURN_ALLOCATION_Allocating;
        if (!SendAllocateRequest(a))
        {
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report.complete = ZEL_TRUE;
            report.reason = ZEL_TURN_REASON_FAILED;
        }
    }
    ZelMutexUnlock(&a->lock);
    if (report.complete)
        ReleaseAllocationResources(ref);
    ZelTurnReportDeliver_(ref, &report);
}

/* ---- allocation life ---- */

static void ZelTurnAllocationDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(object);
    ZelMutexAssertNotHeld(&a->lock);
    ZelTimerDestruct(&a->refreshTimer);
    ZelTimerDestruct(&a->permissionTimer);
    ZelDataBuffer ids[4];
    ZelTurnRequestInfoTakeId_(&a->allocateRequest, &ids[0]);
    ZelTurnRequestInfoTakeId_(&a->refreshRequest, &ids[1]);
    ZelTurnRequestInfoTakeId_(&a->deallocateRequest, &ids[2]);
    ZelTurnRequestInfoTakeId_(&a->createPermissionRequest, &ids[3]);
    ZelTurnClient* c = static_cast<ZelTurnClient*>(a->client.object);
    for (ZelDataBuffer& id : ids)
    {
        if (c && id.size)
            ZelStunEndpointStopRequest(&c->endpoint, &id);
        ZelDataBufferDestruct(&id);
    }
    if (c && a->controlConnection)
        ZelStunEndpointCloseConnection(&c->endpoint, a->controlConnection);
    if (c && a->clientEntry)
    {
        ZelMutexLock(&c->lock);
        ZelListErase(&c->allocations, a->clientEntry);
        ZelMutexUnlock(&c->lock);
    }
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    if (d && a->destinationEntry)
    {
        ZelMutexLock(&d->lock);
        ZelListErase(&d->allocations, a->destinationEntry);
        ZelMutexUnlock(&d->lock);
    }
    ZelSharedPtrDestruct(&a->client);
    ZelSharedPtrDestruct(&a->destination);
    ZelWeakPtrDestruct(&a->selfRef);
    ZelWeakPtrDestruct(&a->otherAllocation);
    ZelDataBufferDestruct(&a->nonce);
    ZelDataBufferDestruct(&a->allocateRequest.transactionId);
    ZelDataBufferDestruct(&a->refreshRequest.transactionId);
    ZelDataBufferDestruct(&a->deallocateRequest.transactionId);
    ZelDataBufferDestruct(&a->createPermissionRequest.transactionId);
    ZelHashMapDestruct(&a->permissions);
    ZelHashMapDestruct(&a->channels);
    ZelHashMapDestruct(&a->channelsByPeer);
    ZelHashMapDestruct(&a->numbersByPeer);
    ZelListClear(&a->pendingConnections);
    ZelListClear(&a->connections);
    ZelTurnStreamFramerDestruct(&a->streamFramer);
    ZelCallbackGuardDestruct(&a->guard);
    ZelMutexDestruct(&a->lock);
    ZelAllocatorDeallocate(allocator, a, sizeof(*a));
}

static ZelTurnAllocation* ZelTurnAllocationImplConstruct(const ZelSharedPtr* clientRef, uint8_t addressFamily,
                                                         uint8_t transportProtocol, ZelBool portPair,
                                                         const ZelSharedPtr* otherAllocation,
                                                         const ZelSharedPtr* destination, ZelTurnListener* listener)
{
    const ZelTurnAllocationListener* t = listener ? listener->table : NULL;
    if (transportProtocol == ZEL_TURN_PROTOCOL_TCP)
    {
        if (!t || !t->NewConnection || !t->ConnectionComplete || !t->ConnectionClosed || !t->ConnectionDataReceived)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Missing necessary listener plug-in callbacks for TURN/TCP allocation");
            return NULL;
        }
    }
    else if (transportProtocol == ZEL_TURN_PROTOCOL_UDP)
    {
        if (!t || !t->ChannelComplete || !t->ChannelClosed || !t->DataReceived)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Missing necessary listener plug-in callbacks for TURN/UCP allocation");
            return NULL;
        }
    }
    else
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported transport type %d for TURN", transportProtocol);
        return NULL;
    }
    if (otherAllocation && !portPair)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE");
        return NULL;
    }
    if (portPair && transportProtocol == ZEL_TURN_PROTOCOL_TCP)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Ignoring port pair request for TURN/TCP allocation");
        portPair = ZEL_FALSE;
        otherAllocation = NULL;
    }
    ZelTurnClient* client = ZelTurnClientOf_(clientRef);
    ZelAllocator* allocator = client->allocator;
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(ZelAllocatorAllocate(allocator, sizeof(*a)));
    if (!a)
        return NULL;
    memset(static_cast<void*>(a), 0, sizeof(*a));
    if (!ZelMutexConstruct(&a->lock))
    {
        ZelAllocatorDeallocate(allocator, a, sizeof(*a));
        return NULL;
    }
    if (!ZelCallbackGuardConstruct(&a->guard, allocator))
    {
        ZelMutexDestruct(&a->lock);
        ZelAllocatorDeallocate(allocator, a, sizeof(*a));
        return NULL;
    }
    if (!ZelTurnStreamFramerConstruct(&a->streamFramer, allocator))
    {
        ZelCallbackGuardDestruct(&a->guard);
        ZelMutexDestruct(&a->lock);
        ZelAllocatorDeallocate(allocator, a, sizeof(*a));
        return NULL;
    }
    a->allocator = allocator;
    a->state = ZEL_TURN_ALLOCATION_Idle; /* the first state, before any change */
    a->addressFamily = addressFamily;
    a->transportProtocol = transportProtocol;
    a->listener = listener;
    a->lifetime = ZEL_TIME_INFINITE;
    ZelDataBufferConstruct(&a->nonce, 0, NULL);
    ZelTurnRequestInfoConstruct_(&a->allocateRequest);
    ZelTurnRequestInfoConstruct_(&a->refreshRequest);
    ZelTurnRequestInfoConstruct_(&a->deallocateRequest);
    ZelTurnRequestInfoConstruct_(&a->createPermissionRequest);
    a->connectionContext.tag = ZEL_TURN_CONNECTION_TAG_CONTROL;
    a->connectionContext.owner = a;
    ZelWeakPtrConstructDefault(&a->selfRef);
    ZelWeakPtrConstructDefault(&a->otherAllocation);
    ZelSharedPtrConstructCopy(&a->client, clientRef);
    ZelSharedPtrConstructCopy(&a->destination, destination);
    ZelTimerConstruct(&a->refreshTimer, RefreshTimerFired, a, client->timerManager);
    ZelTimerConstruct(&a->permissionTimer, PermissionTimerFired, a, client->timerManager);
    a->nextChannelNumber = ZEL_TURN_CHANNEL_FIRST;
    ZelListConstructDefault(&a->connections, allocator);
    ZelListConstructDefault(&a->pendingConnections, allocator);
    /* All four are built whatever fails, so that the delete can destroy them. */
    ZelBool permissionsBuilt = ZelHashMapConstruct(&a->permissions, ZelIpAddressHash, 4, allocator, allocator) != NULL;
    ZelBool channelsBuilt = ZelHashMapConstruct(&a->channels, ZelHashMapHashUint, 4, allocator, allocator) != NULL;
    ZelBool byPeerBuilt =
        ZelHashMapConstruct(&a->channelsByPeer, ZelTurnPeerKeyHash_, 4, allocator, allocator) != NULL;
    ZelBool numbersBuilt =
        ZelHashMapConstruct(&a->numbersByPeer, ZelTurnPeerKeyHash_, 4, allocator, allocator) != NULL;
    if (!(permissionsBuilt && channelsBuilt && byPeerBuilt && numbersBuilt))
    {
        ZelTurnAllocationDelete_(a, allocator);
        return NULL;
    }
    if (!otherAllocation)
    {
        /* A first pair member asks for an even port. */
        a->portPair = portPair;
        a->evenPort = portPair;
        return a;
    }
    ZelTurnAllocation* other = ZelTurnAllocationOf_(otherAllocation);
    ZelMutexLock(&other->lock);
    const char* refusal = !other->portPair ? "Requested otherAllocation for port pair was not configured as a port pair"
                          : !other->evenPort ? "Requested otherAllocation for port pair was not an even port"
                          : other->otherAllocation.refCount
                              ? "Requested otherAllocation for port pair is already a member of another port pair"
                              : NULL;
    ZelMutexUnlock(&other->lock);
    if (refusal)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "%s", refusal);
        ZelTurnAllocationDelete_(a, allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&a->otherAllocation, otherAllocation);
    a->portPair = ZEL_TRUE;
    a->evenPort = ZEL_FALSE;
    return a;
}

ZelSharedPtr* ZelTurnAllocationConstruct(ZelSharedPtr* out, const ZelSharedPtr* clientRef, uint8_t addressFamily,
                                         uint8_t transportProtocol, ZelBool portPair,
                                         const ZelSharedPtr* otherAllocation, const ZelSharedPtr* destination,
                                         ZelTurnListener* listener)
{
    ZelTurnAllocation* a = ZelTurnAllocationImplConstruct(clientRef, addressFamily, transportProtocol, portPair,
                                                          otherAllocation, destination, listener);
    if (!a)
        return NULL;
    ZelTurnClient* client = ZelTurnClientOf_(clientRef);
    if (!ZelSharedPtrConstruct(out, a, ZelTurnAllocationDelete_, a->allocator))
    {
        ZelTurnAllocationDelete_(a, a->allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&a->selfRef, out);
    if (a->otherAllocation.refCount)
    {
        ZelTurnAllocation* other = ZelTurnAllocationOf_(otherAllocation);
        ZelMutexLock(&other->lock);
        ZelWeakPtrAssign(&other->otherAllocation, &a->selfRef);
        ZelMutexUnlock(&other->lock);
    }
    ZelMutexLock(&client->lock);
    a->clientEntry = ZelListInsert(&client->allocations, ZelListEnd(&client->allocations), out);
    ZelMutexUnlock(&client->lock);
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(destination->object);
    ZelMutexLock(&d->lock);
    a->destinationEntry = ZelListInsert(&d->allocations, ZelListEnd(&d->allocations), out);
    ZelMutexUnlock(&d->lock);
    if (!a->clientEntry || !a->destinationEntry)
    {
        ZelSharedPtrDestruct(out);
        return NULL;
    }
    return out;
}

ZelBool ZelTurnAllocationStart(const ZelSharedPtr* ref, int32_t* reason)
{
    int32_t scratch;
    if (!reason)
        reason = &scratch;
    *reason = ZEL_TURN_REASON_FAILED;
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    int32_t state = a->state;
    if (state != ZEL_TURN_ALLOCATION_Idle)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not starting TURN allocation %p: already in state %u", (void*)a,
                      (unsigned)state);
        return ZEL_FALSE;
    }
    ZelSharedPtr clientRef;
    ZelSharedPtrConstructCopy(&clientRef, &a->client);
    ZelMutexUnlock(&a->lock);
    ZelTurnClient* c = ZelTurnClientOf_(&clientRef);
    ZelMutexLock(&c->lock);
    int32_t clientState = c->state;
    ZelBool result = ZEL_FALSE;
    if (clientState == ZEL_TURN_CLIENT_Idle || clientState == ZEL_TURN_CLIENT_Starting)
    {
        /* Marked while the client lock is held, so that the client's start completion sees it. */
        ZelMutexLock(&a->lock);
        a->state = ZEL_TURN_ALLOCATION_WaitingForClient;
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "TURN allocation %p: client %p has not yet started; queueing allocation start",
                      (void*)a, (void*)c);
        *reason = 0;
        result = ZEL_TRUE;
    }
    ZelMutexUnlock(&c->lock);
    if (clientState == ZEL_TURN_CLIENT_Stopped)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not starting TURN allocation %p: client %p has already stopped", (void*)a,
                      (void*)c);
    else if (clientState == ZEL_TURN_CLIENT_Started)
    {
        ZelMutexLock(&a->lock);
        result = StartTurnAllocation(a, reason);
        if (result)
            *reason = 0;
        ZelBool ended = a->state == ZEL_TURN_ALLOCATION_Ended;
        ZelMutexUnlock(&a->lock);
        if (ended)
            ReleaseAllocationResources(ref);
    }
    ZelSharedPtrDestruct(&clientRef);
    return result;
}

int32_t ZelTurnAllocationGetState(const ZelSharedPtr* ref)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    int32_t state = a->state;
    ZelMutexUnlock(&a->lock);
    return state;
}

ZelBool ZelTurnAllocationGetAddresses(const ZelSharedPtr* ref, ZelSocketAddress* relayed,
                                      ZelSocketAddress* mapped, ZelBool* hasMapped)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    const ZelBool hasRelayed = a->relayedPresent;
    if (hasRelayed && relayed != NULL)
        ZelSocketAddressConstructCopy(relayed, &a->relayedAddress);
    if (hasMapped != NULL)
        *hasMapped = a->mappedPresent;
    if (a->mappedPresent && mapped != NULL)
        ZelSocketAddressConstructCopy(mapped, &a->mappedAddress);
    ZelMutexUnlock(&a->lock);
    return hasRelayed;
}

ZelBool ZelTurnAllocationGetRelayedAddress(const ZelSharedPtr* ref, ZelSocketAddress* address)
{
    return ZelTurnAllocationGetAddresses(ref, address, NULL, NULL);
}

ZelBool ZelTurnAllocationWithControlConnection(const ZelSharedPtr* ref,
                                               ZelBool (*op)(ZelTransportConnection* connection, void* arg), void* arg)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    ZelTransportConnection* tc = a->controlConnection ? a->controlConnection->transportConnection : NULL;
    ZelBool ok = tc != NULL && op(tc, arg);
    ZelMutexUnlock(&a->lock);
    return ok;
}

ZelBool ZelTurnAllocationGetMappedAddress(const ZelSharedPtr* ref, ZelSocketAddress* address)
{
    ZelBool hasMapped = ZEL_FALSE;
    ZelTurnAllocationGetAddresses(ref, NULL, address, &hasMapped);
    return hasMapped;
}

/* ---- client ---- */

static ZelBool ZelTurnCopyAllocations_(ZelTurnClient* c, ZelList<ZelWeakPtr>* copy)
{
    ZelMutexLock(&c->lock);
    ZelBool ok = ZelListConstructCopy(copy, &c->allocations) != NULL;
    ZelMutexUnlock(&c->lock);
    if (!ok)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Failure duplicating TURN client %p's allocations list", (void*)c);
    return ok;
}

static ZelBool HandlePendingAllocations(ZelTurnClient* c, ZelBool success, int32_t reason)
{
    ZelList<ZelWeakPtr> copy;
    if (!ZelTurnCopyAllocations_(c, &copy))
        return ZEL_FALSE;
    /* An allocation that cannot start is told through its own listener; the client has started. */
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        ZelBool failed = ZEL_FALSE;
        int32_t failReason = reason;
        ZelMutexLock(&a->lock);
        if (a->state == ZEL_TURN_ALLOCATION_WaitingForClient)
        {
            if (!success || !StartTurnAllocation(a, &failReason))
            {
                a->state = ZEL_TURN_ALLOCATION_Ended;
                failed = ZEL_TRUE;
            }
        }
        ZelMutexUnlock(&a->lock);
        if (failed)
        {
            ReleaseAllocationResources(&ref);
            ZelTurnReport_ report;
            ZelTurnReportConstruct_(&report);
            report.complete = ZEL_TRUE;
            report.reason = success ? failReason : reason;
            ZelTurnReportDeliver_(&ref, &report);
        }
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
    return ZEL_TRUE;
}

static ZelBool ZelTurnClientImplStop(ZelTurnClient* c)
{
    {
        ZelMutexHold hold(&c->lock);
        if (c->state != ZEL_TURN_CLIENT_Started)
            return ZEL_TRUE;
        c->state = ZEL_TURN_CLIENT_Stopped;
    }
    ZelList<ZelWeakPtr> copy;
    if (!ZelTurnCopyAllocations_(c, &copy))
        return ZEL_FALSE;
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        ZelTurnReport_ report;
        ZelTurnReportConstruct_(&report);
        report.reason = ZEL_TURN_REASON_SHUT_DOWN;
        ZelMutexLock(&a->lock);
        int32_t s = a->state;
        report.complete = s == ZEL_TURN_ALLOCATION_WaitingForClient || s == ZEL_TURN_ALLOCATION_Allocating ||
                          s == ZEL_TURN_ALLOCATION_WaitingForCredentials;
        report.closed = s == ZEL_TURN_ALLOCATION_Allocated;
        a->state = ZEL_TURN_ALLOCATION_Ended;
        ZelMutexUnlock(&a->lock);
        ReleaseAllocationResources(&ref);
        ZelTurnReportDeliver_(&ref, &report);
        ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
    ZelStunEndpointStop(&c->endpoint);
    return ZEL_TRUE;
}

static ZelTurnClient* ZelTurnClientFromEndpoint_(ZelStunEndpoint* ep, ZelSharedPtr* ref)
{
    const ZelWeakPtr* self = static_cast<const ZelWeakPtr*>(ep->userData);
    if (!ZelSharedPtrConstructFromWeakPtr(ref, self))
        return NULL;
    return ZelTurnClientOf_(ref);
}

/* The allocation a connection's callbacks concern; datagrams are matched by their source. */
/* Transport addresses carry no host name, so two with socket addresses compare by those. */
static ZelBool TransportAddressesEqual(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    if (strcmp(ZelTransportGetAddressType(a->transport), ZelTransportGetAddressType(b->transport)) != 0)
        return ZEL_FALSE;
    if ((a->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) && (b->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
        return ZelSocketAddressEqual(&a->socketAddress, &b->socketAddress);
    char textA[1024], textB[1024];
    ZelTransportAddressGetAddressAsStr(a, textA, sizeof textA);
    ZelTransportAddressGetAddressAsStr(b, textB, sizeof textB);
    return strcmp(textA, textB) == 0;
}

static ZelBool ConstructTurnAllocationForConnection(ZelTurnClient* c, ZelStunEndpointConnection* connection,
                                                    void* context, ZelSharedPtr* out)
{
    if (context)
    {
        ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(static_cast<ZelTurnConnectionContext*>(context)->owner);
        if (ZelSharedPtrConstructFromWeakPtr(out, &a->selfRef))
            return ZEL_TRUE;
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing TURN allocation from selfRef");
        return ZEL_FALSE;
    }
    if (!connection->remoteKnown)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get source address for connectionless packet received");
        return ZEL_FALSE;
    }
    ZelTransportAddress source;
    if (!ZelTransportAddressConstructFromSocketAddress(&source, c->transport, &connection->remote))
        return ZEL_FALSE;
    ZelList<ZelWeakPtr> copy;
    if (!ZelTurnCopyAllocations_(c, &copy))
    {
        ZelTransportAddressDestruct(&source);
        return ZEL_FALSE;
    }
    ZelBool found = ZEL_FALSE;
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy) && !found; n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        ZelMutexLock(&a->lock);
        ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
        found = d && TransportAddressesEqual(&d->server, &source);
        ZelMutexUnlock(&a->lock);
        if (found)
            *out = ref;
        else
            ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
    ZelTransportAddressDestruct(&source);
    return found;
}

/* What a connection's event does to its allocation runs inside the allocation's callback guard. */
template <class F>
static void WithConnectionAllocation_(ZelTurnClient* c, ZelStunEndpointConnection* connection, void* context,
                                      F run)
{
    ZelSharedPtr ref;
    if (!ConstructTurnAllocationForConnection(c, connection, context, &ref))
        return;
    ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
    if (ZelCallbackGuardEnter(&a->guard))
    {
        run(&ref, a);
        ZelCallbackGuardLeave(&a->guard);
    }
    ZelSharedPtrDestruct(&ref);
}

/* What answers and failures of each request kind go to. */
typedef struct ZelTurnDispatch_
{
    uint16_t method;
    void (*answered)(const ZelSharedPtr* owner, const ZelStunMessage* message, const ZelTurnRequestToken_* token);
    void (*failed)(const ZelSharedPtr* owner, const ZelTurnRequestToken_* token);
} ZelTurnDispatch_;

static const ZelTurnDispatch_ kTurnDispatch_[] = {
    {ZEL_STUN_METHOD_ALLOCATE, AllocateResponseReceived, AllocateResponseFailed},
    {ZEL_STUN_METHOD_REFRESH, RefreshResponseReceived, RefreshResponseFailed},
    {ZEL_STUN_METHOD_CREATE_PERMISSION, CreatePermissionResponseReceived, CreatePermissionResponseFailed},
    {ZEL_STUN_METHOD_CHANNEL_BIND, ChannelBindResponseReceived, ChannelBindResponseFailed},
    {ZEL_STUN_METHOD_CONNECT, ConnectResponseReceived, ConnectResponseFailed},
    {ZEL_STUN_METHOD_CONNECTION_BIND, ConnectionBindResponseReceived, ConnectionBindResponseFailed},
};

static const ZelTurnDispatch_* ZelTurnDispatchFind_(uint16_t method)
{
    for (const ZelTurnDispatch_& d : kTurnDispatch_)
        if (d.method == method)
            return &d;
    return NULL;
}

static void ZelTurnDispatchFailed_(const ZelTurnDispatch_* dispatch, const ZelSharedPtr* owner,
                                   const ZelTurnRequestToken_* token)
{
    if (dispatch)
        dispatch->failed(owner, token);
    else
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                      "TURN client received responseFailed callback with unexpected reqInfo method value 0x%04x",
                      token->kind);
}

static void ZelTurnClientStunMessageReceived(ZelStunEndpoint* ep, ZelStunMessage* message, const ZelDataBuffer*,
                                             ZelStunEndpointConnection* connection, void* context, void* requestUserData,
                                             const ZelSocketPacketInfo* info)
{
    ZelTurnRequestToken_* token = static_cast<ZelTurnRequestToken_*>(requestUserData);
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (token)
    {
        ZelSharedPtr owner;
        if (c && ZelSharedPtrConstructFromWeakPtr(&owner, &token->owner))
        {
            if (token->kind != ZelStunMessageGetMethod(message))
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                              "TURN client received response with STUN method 0x%04x, but reqInfo has method 0x%04x",
                              ZelStunMessageGetMethod(message), token->kind);
            const ZelTurnDispatch_* dispatch = ZelTurnDispatchFind_(token->kind);
            if (dispatch)
                dispatch->answered(&owner, message, token);
            else
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                              "TURN client received response with unexpected reqInfo method value 0x%04x", token->kind);
            ZelSharedPtrDestruct(&owner);
        }
        ZelTurnTokenFree_(token);
    }
    else if (c)
    {
        uint16_t cls = ZelStunMessageGetClass(message);
        if (cls == ZEL_STUN_CLASS_INDICATION)
        {
            ZelTurnConnectionContext* ctx = static_cast<ZelTurnConnectionContext*>(context);
            if (ctx && ctx->tag == ZEL_TURN_CONNECTION_TAG_DATA)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring unexpected indication on TURN data connection.");
            else
                WithConnectionAllocation_(
                    c, connection, context,
                    [&](ZelSharedPtr* ref, ZelTurnAllocation*)
                    {
                        uint16_t method = ZelStunMessageGetMethod(message);
                        if (method == ZEL_STUN_METHOD_DATA)
                            DataIndicationReceived(ref, message, info);
                        else if (method == ZEL_STUN_METHOD_CONNECTION_ATTEMPT)
                            ConnectionAttemptIndicationReceived(ref, message);
                        else
                            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                                          "TURN client received indication with unexpected method 0x%04x",
                                          method);
                    });
        }
        else if (cls == ZEL_STUN_CLASS_REQUEST)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring unexpected inbound request on TURN client.");
        else
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring unexpected inbound STUN messsage with class 0x%04x on TURN client.",
                          cls);
    }
    if (c)
        ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientStunRequestFailed(ZelStunEndpoint* ep, int32_t status, void* requestUserData)
{
    ZelTurnRequestToken_* token = static_cast<ZelTurnRequestToken_*>(requestUserData);
    if (token)
        token->failure = status;
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    ZelSharedPtr owner;
    if (c && token && ZelSharedPtrConstructFromWeakPtr(&owner, &token->owner))
    {
        ZelTurnDispatchFailed_(ZelTurnDispatchFind_(token->kind), &owner, token);
        ZelSharedPtrDestruct(&owner);
    }
    if (token)
        ZelTurnTokenFree_(token);
    if (c)
        ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientNonStunPacketReceived(ZelStunEndpoint* ep, const uint8_t* data, uint32_t length,
                                               ZelStunEndpointConnection* connection, void* context,
                                               const ZelSocketPacketInfo* info)
{
    ZelTurnConnectionContext* ctx = static_cast<ZelTurnConnectionContext*>(context);
    if (ctx && ctx->tag == ZEL_TURN_CONNECTION_TAG_DATA)
    {
        DataConnectionNonStunPacketReceived(context, data, length);
        return;
    }
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    WithConnectionAllocation_(c, connection, context,
                              [&](ZelSharedPtr* ref, ZelTurnAllocation*)
                              { ChannelDataReceived(ref, data, length, info); });
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientStartComplete(ZelStunEndpoint* ep, ZelBool success, ZelStatusCode status)
{
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    if (success)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Turn client %p: STUN endpoint succesfully started", (void*)c);
    else
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Turn client %p: STUN endpoint failed to start", (void*)c);
    ZelMutexLock(&c->lock);
    c->state = ZEL_TURN_CLIENT_Started;
    ZelMutexUnlock(&c->lock);
    /* A failure without a status gets the reason of a failure: 0 is the reason of a success. */
    HandlePendingAllocations(c, success, status ? status : (success ? 0 : ZEL_TURN_REASON_FAILED));
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientSocketClosed(ZelStunEndpoint* ep, ZelStatusCode)
{
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Turn client %p: Underlying STUN socket closed", (void*)c);
    ZelTurnClientImplStop(c);
    ZelSharedPtrDestruct(&clientRef);
}

static void* ZelTurnClientNewConnection(ZelStunEndpoint* ep, ZelStunEndpointConnection* connection)
{
    char remote[1024] = "";
    if (connection->transportConnection)
        ZelTransportConnectionGetRemoteAddressStr(connection->transportConnection, remote, sizeof(remote));
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "Unexpected incoming connection to TURN client endpoint %p from %s", (void*)ep,
                  remote);
    return NULL;
}

static void ZelTurnClientConnectComplete(ZelStunEndpoint* ep, ZelStunEndpointConnection* connection, void* context,
                                         ZelBool success, ZelStatusCode status)
{
    ZelTurnConnectionContext* ctx = static_cast<ZelTurnConnectionContext*>(context);
    if (ctx && ctx->tag == ZEL_TURN_CONNECTION_TAG_DATA)
    {
        DataConnectionConnectComplete(context, success, status);
        return;
    }
    if (!ctx)
        return;
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    WithConnectionAllocation_(c, connection, context,
                              [&](ZelSharedPtr* ref, ZelTurnAllocation* a)
                              {
                                  ZelTurnReport_ report;
                                  ZelTurnReportConstruct_(&report);
                                  ZelMutexLock(&a->lock);
                                  ZelBool wasAllocating = a->state == ZEL_TURN_ALLOCATION_Allocating;
                                  if (!success || (wasAllocating && !SendAllocateRequest(a)))
                                  {
                                      report.complete = wasAllocating;
                                      /* A failed connect without a status, and an Allocate that could not
                                         be sent after a connect, fail as any failure: 0 would read as
                                         success. */
                                      report.reason = success ? ZEL_TURN_REASON_FAILED
                                                              : (status ? status : ZEL_TURN_REASON_FAILED);
                                      a->state = ZEL_TURN_ALLOCATION_Ended;
                                  }
                                  ZelMutexUnlock(&a->lock);
                                  ReleaseAllocationResources(ref);
                                  ZelTurnReportDeliver_(ref, &report);
                              });
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientConnectionClosed(ZelStunEndpoint* ep, ZelStunEndpointConnection* connection, void* context,
                                          ZelStatusCode status)
{
    ZelTurnConnectionContext* ctx = static_cast<ZelTurnConnectionContext*>(context);
    if (ctx && ctx->tag == ZEL_TURN_CONNECTION_TAG_DATA)
    {
        DataConnectionClosed(context, status);
        return;
    }
    if (!ctx)
        return;
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    WithConnectionAllocation_(c, connection, context,
                              [&](ZelSharedPtr* ref, ZelTurnAllocation* a)
                              {
                                  ZelTurnReport_ report;
                                  ZelTurnReportConstruct_(&report);
                                  report.reason = status;
                                  ZelMutexLock(&a->lock);
                                  int32_t s = a->state;
                                  report.complete = s == ZEL_TURN_ALLOCATION_Allocating ||
                                                    s == ZEL_TURN_ALLOCATION_WaitingForCredentials;
                                  report.closed = s == ZEL_TURN_ALLOCATION_Allocated;
                                  a->state = ZEL_TURN_ALLOCATION_Ended;
                                  ZelMutexUnlock(&a->lock);
                                  ReleaseAllocationResources(ref);
                                  ZelTurnReportDeliver_(ref, &report);
                              });
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnClient* c = static_cast<ZelTurnClient*>(object);
    ZelTurnClientImplStop(c);
    /* Answers still owed hand their request tokens back before the endpoint goes. */
    ZelStunEndpointStopAllRequests(&c->endpoint);
    ZelStunEndpointDestruct(&c->endpoint);
    ZelWeakPtrDestruct(&c->selfRef);
    ZelListClear(&c->allocations);
    ZelMutexDestruct(&c->lock);
    ZelAllocatorDeallocate(allocator, c, sizeof(*c));
}

static ZelTurnClient* ZelTurnClientImplConstruct(ZelTransport* transport, ZelTransportSocket* socket,
                                                 ZelTimerManager* timerManager, void* userData, ZelAllocator* allocator)
{
    ZelTurnClient* c = static_cast<ZelTurnClient*>(ZelAllocatorAllocate(allocator, sizeof(*c)));
    if (!c)
        return NULL;
    memset(static_cast<void*>(c), 0, sizeof(*c));
    if (!ZelMutexConstruct(&c->lock))
    {
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    ZelListConstructDefault(&c->allocations, allocator);
    ZelWeakPtrConstructDefault(&c->selfRef);
    c->transport = transport;
    c->timerManager = timerManager;
    c->userData = userData;
    c->allocator = allocator;
    c->state = ZEL_TURN_CLIENT_Idle;
    if (!ZelStunEndpointConstruct(&c->endpoint, transport, socket, ZEL_TRUE, NULL, 0, ZelTurnClientStunMessageReceived,
                                  ZelTurnClientNonStunPacketReceived, ZelTurnClientStunRequestFailed,
                                  ZelTurnClientStartComplete, ZelTurnClientSocketClosed, ZelTurnClientNewConnection,
                                  ZelTurnClientConnectComplete, ZelTurnClientConnectionClosed, timerManager,
                                  &c->selfRef, allocator))
    {
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    return c;
}

ZelSharedPtr* ZelTurnClientConstruct(ZelSharedPtr* out, ZelTransport* transport, ZelTransportSocket* socket,
                                     ZelTimerManager* timerManager, void* userData, ZelAllocator* allocator)
{
    ZelTurnClient* c = ZelTurnClientImplConstruct(transport, socket, timerManager, userData, allocator);
    if (!c)
        return NULL;
    if (!ZelSharedPtrConstruct(out, c, ZelTurnClientDelete_, allocator))
    {
        ZelTurnClientDelete_(c, allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&c->selfRef, out);
    return out;
}

ZelBool ZelTurnClientStart(const ZelSharedPtr* ref, int32_t* reason)
{
    int32_t scratch;
    if (!reason)
        reason = &scratch;
    *reason = ZEL_TURN_REASON_FAILED;
    ZelTurnClient* c = ZelTurnClientOf_(ref);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_TURN_CLIENT_Idle)
    {
        int32_t state = c->state;
        ZelMutexUnlock(&c->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "ZelTurnClientState called for client in state %d", state);
        return ZEL_FALSE;
    }
    /* Starting before the endpoint runs: its completion may arrive on another thread at once. */
    c->state = ZEL_TURN_CLIENT_Starting;
    ZelMutexUnlock(&c->lock);
    ZelBool completed = ZEL_FALSE;
    ZelStatusCode status = 0;
    if (!ZelStunEndpointStart(&c->endpoint, &completed, &status))
    {
        ZelMutexLock(&c->lock);
        c->state = ZEL_TURN_CLIENT_Idle;
        ZelMutexUnlock(&c->lock);
        *reason = status;
        return ZEL_FALSE;
    }
    if (!completed)
    {
        *reason = 0;
        return ZEL_TRUE;
    }
    ZelMutexLock(&c->lock);
    c->state = ZEL_TURN_CLIENT_Started;
    ZelMutexUnlock(&c->lock);
    ZelBool ok = HandlePendingAllocations(c, ZEL_TRUE, 0);
    if (ok)
        *reason = 0;
    return ok;
}

ZelBool ZelTurnClientStop(const ZelSharedPtr* ref)
{
    return ZelTurnClientImplStop(ZelTurnClientOf_(ref));
}
