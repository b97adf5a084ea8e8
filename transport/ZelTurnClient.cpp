#include "transport/ZelTurnClient.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelVersion.h"
#include "transport/ZelLogCategoryCache.h"

#include <stdio.h>
#include <string.h>

static ZelLogCategoryCache gTurnClientCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelTurn", "Traversal Using Relays around NAT (TURN)");

#define ZEL_TURN_LOG_(level, ...) \
    ZelLogPrintf((level), ZelLogCategoryCacheGet(&gTurnClientCategory_), __FILE__, __LINE__, __func__, __VA_ARGS__)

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

static ZelTurnAllocation* ZelTurnAllocationOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnAllocation*>(p->object);
}

static ZelTurnClient* ZelTurnClientOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnClient*>(p->object);
}

static void ZelTurnRequestInfoConstruct_(ZelTurnRequestInfo* r, void* owner)
{
    r->method = ZEL_TURN_METHOD_NONE;
    ZelDataBufferConstruct(&r->transactionId, 0, NULL);
    r->generation = 0;
    r->expiring = ZEL_FALSE;
    r->owner = owner;
}

/* Leaves the record's id empty so that a late answer no longer matches. */
static void ZelTurnRequestInfoTakeId_(ZelTurnRequestInfo* r, ZelDataBuffer* out)
{
    ZelDataBufferConstruct(out, 0, NULL);
    if (r->method == ZEL_TURN_METHOD_NONE || r->transactionId.size == 0)
        return;
    *out = r->transactionId;
    ZelDataBufferConstruct(&r->transactionId, 0, NULL);
}

/* The endpoint hands this back with the answer; the owner is locked before the record is read, so an
   answer after the owner's end touches nothing. */
typedef struct ZelTurnRequestToken_
{
    ZelWeakPtr owner;
    ZelTurnRequestInfo* reqInfo;
    ZelDataBuffer transactionId;
    ZelAllocator* allocator;
} ZelTurnRequestToken_;

static void ZelTurnTokenFree_(ZelTurnRequestToken_* token)
{
    ZelWeakPtrDestruct(&token->owner);
    ZelDataBufferDestruct(&token->transactionId);
    ZelAllocatorDeallocate(token->allocator, token, sizeof(*token));
}

/* True when the answer belongs to the request the record has in flight now. */
static ZelBool ZelTurnTokenCurrent_(const ZelTurnRequestToken_* token)
{
    const ZelTurnRequestInfo* r = token->reqInfo;
    if (r->method == ZEL_TURN_METHOD_NONE)
        return ZEL_FALSE;
    return r->transactionId.size == 0 || ZelDataBufferEqual(&r->transactionId, &token->transactionId);
}

static const char* ZelTurnProtocolName_(uint8_t protocol)
{
    return protocol == ZEL_TURN_PROTOCOL_UDP ? "UDP" : protocol == ZEL_TURN_PROTOCOL_TCP ? "TCP" : "Unknown";
}

static ZelBool ZelTurnAddAttribute_(ZelStunMessage* message, ZelStunAttribute* attribute, ZelBool built,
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

/* Listener calls gathered under the lock and made after it. */
typedef struct ZelTurnReport_
{
    ZelBool complete;
    ZelBool closed;
    ZelBool credentials;
    ZelBool success;
    int32_t reason;
    ZelBool realmKnown;
    ZelString realm;
} ZelTurnReport_;

static void ZelTurnReportConstruct_(ZelTurnReport_* r)
{
    memset(static_cast<void*>(r), 0, sizeof(*r));
    ZelStringConstructDefault(&r->realm, ZelAllocatorGetDefault());
}

static void ZelTurnHandleOtherAllocationStart_(const ZelSharedPtr* first, ZelBool success, int32_t reason);
static void ReleaseAllocationResources(const ZelSharedPtr* allocation);

/* Makes the listener calls; runs without any lock. */
static void ZelTurnReportDeliver_(const ZelSharedPtr* ref, ZelTurnReport_* r)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelTurnListener* listener = a->listener;
    if (r->complete)
    {
        if (listener && listener->table->AllocationComplete)
            listener->table->AllocationComplete(listener, ref, r->success, r->reason);
        if (a->portPair && a->evenPort)
            ZelTurnHandleOtherAllocationStart_(ref, r->success, r->reason);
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
    *retry = ZEL_FALSE;
    *credentialsNeeded = ZEL_FALSE;
    *realmKnown = ZEL_FALSE;
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
    if (!d)
        return;
    int32_t result = ZelTurnDestinationHandleGenericResponseErrors(d, &a->nonce, &a->noncePresent, reqInfo->generation,
                                                                   errorCode, realm, nonce, realmText);
    *retry = result == ZEL_TURN_RESPONSE_RETRY;
    *credentialsNeeded = result == ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED;
    if (*credentialsNeeded)
    {
        ZelMutexLock(&d->lock);
        *realmKnown = d->realmSet;
        ZelMutexUnlock(&d->lock);
    }
}

/* ---- requests ---- */

/* Allocation lock held. Credentials, SOFTWARE, then the endpoint; the message is destroyed. */
static ZelBool ZelTurnSendRequest_(ZelTurnAllocation* a, ZelStunMessage* message, ZelTurnRequestInfo* r,
                                   const ZelWeakPtr* owner, ZelStunEndpointConnection* connection,
                                   const char* sentLine, const char* failLine)
{
    ZelDataBuffer key;
    ZelDataBufferConstruct(&key, 0, NULL);
    ZelBool useIntegrity = ZEL_FALSE;
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZelBool ok = client && AddCredentialsAndSoftware(a, message, r, &key, &useIntegrity);
    ZelTurnRequestToken_* token = NULL;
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
        token = static_cast<ZelTurnRequestToken_*>(ZelAllocatorAllocate(a->allocator, sizeof(*token)));
        ok = ok && token;
    }
    if (ok)
    {
        ZelWeakPtrConstructCopy(&token->owner, owner);
        ZelDataBufferConstructCopy(&token->transactionId, &message->transactionId);
        token->reqInfo = r;
        token->allocator = a->allocator;
        int32_t status = 0;
        ok = ZelStunEndpointSendRequest(&client->endpoint, message, connection, useIntegrity ? key.data : NULL,
                                        useIntegrity ? key.size : 0, ZEL_TRUE, token, &status);
        if (ok)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_SENT, sentLine, (void*)a);
        else
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, failLine, status);
            ZelTurnTokenFree_(token);
        }
    }
    if (!ok)
        r->method = ZEL_TURN_METHOD_NONE;
    ZelDataBufferDestruct(&key);
    ZelStunMessageDestruct(message);
    return ok;
}

/* Allocation lock held. */
static ZelBool SendAllocateRequest(ZelTurnAllocation* a)
{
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

/* Error responses: the attributes that matter, with the kind's warnings. False is a failure. */
static ZelBool ZelTurnReadErrorResponse_(const ZelStunMessage* m, const char* unsupportedLine,
                                         const char* noCodeLine, const char* errorLine, const ZelStunErrorCode** code,
                                         const ZelDataBuffer** realm, const ZelDataBuffer** nonce)
{
    *code = NULL;
    *realm = NULL;
    *nonce = NULL;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY)
            continue;
        if (at->type == ZEL_STUN_ATTRIBUTE_ERROR_CODE)
            *code = ZelStunAttributeGetErrorCode(at);
        else if (at->type == ZEL_STUN_ATTRIBUTE_REALM)
            *realm = &at->value;
        else if (at->type == ZEL_STUN_ATTRIBUTE_NONCE)
            *nonce = &at->value;
        else if (at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, unsupportedLine, at->type);
            return ZEL_FALSE;
        }
    }
    if (!*code)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "%s", noCodeLine);
        return ZEL_FALSE;
    }
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, errorLine, (int)(*code)->code, (int)(*code)->reason.size,
                  (*code)->reason.size ? (const char*)(*code)->reason.data : "");
    return ZEL_TRUE;
}

/* Common checks of a response: method and class. */
static ZelBool ZelTurnCheckResponse_(const ZelStunMessage* m, uint16_t method, const char* methodLine)
{
    if (ZelStunMessageGetMethod(m) != method)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, methodLine, ZelStunMessageGetMethod(m));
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

/* ---- allocation start ---- */

static ZelBool StartTurnAllocation(ZelTurnAllocation* a, int32_t* reason);

/* Allocation lock held. */
static ZelBool StartTurnAllocation(ZelTurnAllocation* a, int32_t* reason)
{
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

static void ZelTurnHandleOtherAllocationStart_(const ZelSharedPtr* first, ZelBool success, int32_t reason)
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
        if (o->listener && o->listener->table->AllocationComplete)
            o->listener->table->AllocationComplete(o->listener, &other, ZEL_FALSE, reason);
    }
    ZelSharedPtrDestruct(&other);
}

/* ---- responses ---- */

/* Allocation lock held; fills the report. */
static void HandleAllocationSuccess(ZelTurnAllocation* a, const ZelStunMessage* m, ZelTurnReport_* report)
{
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
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                              "Received allocation response included unsupported non-optional attribute 0x%04x",
                              at->type);
                a->state = ZEL_TURN_ALLOCATION_Ended;
                report->complete = ZEL_TRUE;
                report->success = ZEL_FALSE;
                report->reason = 0;
                return;
            }
        }
    }
    ZelTime delay;
    if (lifetime < 0)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                      "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes.");
        lifetime = 600 * kSecond_;
        delay = 540 * kSecond_;
    }
    else
        delay = ZelTurnRefreshDelay_(lifetime);
    a->lifetime = lifetime;
    if (delay > 0)
        ZelTimerStart(&a->refreshTimer, delay);
    char relayed[64] = "missing", mapped[64] = "missing";
    if (a->relayedPresent)
        ZelSocketAddressFormatCStr(&a->relayedAddress, relayed, sizeof(relayed));
    if (a->mappedPresent)
        ZelSocketAddressFormatCStr(&a->mappedAddress, mapped, sizeof(mapped));
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO,
                  "Successful TURN Allocation for %s socket, connected over %s: relayed address %s, mapped address %s, "
                  "lifetime %lld s",
                  ZelTurnProtocolName_(a->transportProtocol), ZelTransportGetPlugInName(client->transport), relayed,
                  mapped, (long long)(lifetime / kSecond_));
    a->state = ZEL_TURN_ALLOCATION_Allocated;
    report->complete = ZEL_TRUE;
    report->success = ZEL_TRUE;
    report->reason = 0;
}

static void AllocateResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                     const ZelTurnRequestToken_* token)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    if (!ZelCallbackGuardEnter(&a->guard))
        return;
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    ZelTurnRequestInfo* r = &a->allocateRequest;
    if (a->state != ZEL_TURN_ALLOCATION_Allocating || token->reqInfo != r || !ZelTurnTokenCurrent_(token))
    {
        ZelMutexUnlock(&a->lock);
        ZelTurnReportDeliver_(ref, &report);
        ZelCallbackGuardLeave(&a->guard);
        return;
    }
    r->method = ZEL_TURN_METHOD_NONE;
    report.complete = ZEL_TRUE;
    report.success = ZEL_FALSE;
    report.reason = 0;
    if (!ZelTurnCheckResponse_(m, ZEL_STUN_METHOD_ALLOCATE, "Received response's method 0x%04x not an allocate response"))
        a->state = ZEL_TURN_ALLOCATION_Ended;
    else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
    {
        report.complete = ZEL_FALSE;
        HandleAllocationSuccess(a, m, &report);
    }
    else
    {
        const ZelStunErrorCode* code;
        const ZelDataBuffer *realm, *nonce;
        a->state = ZEL_TURN_ALLOCATION_Ended;
        if (ZelTurnReadErrorResponse_(m, "Received allocation response included unsupported non-optional attribute 0x%04x",
                                      "Received STUN ALLOCATE error response with no error code attribute",
                                      "Received error response to ALLOCATE: %d %.*s", &code, &realm, &nonce))
        {
            report.reason = code->code;
            ZelBool retry, needed;
            HandleGenericResponseErrors(a, r, code->code, realm, nonce, &retry, &needed, &report.realm,
                                        &report.realmKnown);
            if (retry)
            {
                a->state = ZEL_TURN_ALLOCATION_Allocating;
                if (SendAllocateRequest(a))
                    report.complete = ZEL_FALSE;
                else
                    a->state = ZEL_TURN_ALLOCATION_Ended;
            }
            else if (needed)
            {
                a->state = ZEL_TURN_ALLOCATION_WaitingForCredentials;
                report.complete = ZEL_FALSE;
                report.credentials = ZEL_TRUE;
            }
        }
    }
    ZelBool ended = a->state == ZEL_TURN_ALLOCATION_Ended;
    ZelMutexUnlock(&a->lock);
    if (ended)
        ReleaseAllocationResources(ref);
    ZelTurnReportDeliver_(ref, &report);
    ZelCallbackGuardLeave(&a->guard);
}

static void AllocateResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    if (!ZelCallbackGuardEnter(&a->guard))
        return;
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    if (a->state == ZEL_TURN_ALLOCATION_Allocating && token->reqInfo == &a->allocateRequest &&
        ZelTurnTokenCurrent_(token))
    {
        a->allocateRequest.method = ZEL_TURN_METHOD_NONE;
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Allocation request failed");
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report.complete = ZEL_TRUE;
        report.reason = ZEL_TURN_REASON_TIMED_OUT;
    }
    ZelMutexUnlock(&a->lock);
    if (report.complete)
        ReleaseAllocationResources(ref);
    ZelTurnReportDeliver_(ref, &report);
    ZelCallbackGuardLeave(&a->guard);
}

/* Allocation lock held. */
static void HandleRefreshSuccess(ZelTurnAllocation* a, const ZelStunMessage* m, ZelBool expiring,
                                 ZelTurnReport_* report)
{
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
    ZelTime delay;
    if (lifetime < 0)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                      "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 minutes.");
        lifetime = 600 * kSecond_;
        delay = 540 * kSecond_;
    }
    else
        delay = ZelTurnRefreshDelay_(lifetime);
    a->lifetime = lifetime;
    ZelTimerStart(&a->refreshTimer, delay);
    ZelTurnClient* client = static_cast<ZelTurnClient*>(a->client.object);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Successful TURN Refresh for %s socket, connected over %s: lifetime %lld s",
                  ZelTurnProtocolName_(a->transportProtocol), ZelTransportGetPlugInName(client->transport),
                  (long long)(lifetime / kSecond_));
}

static void RefreshResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m, const ZelTurnRequestToken_* token)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    if (!ZelCallbackGuardEnter(&a->guard))
        return;
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    ZelTurnRequestInfo* r = token->reqInfo;
    ZelBool expected = (a->state == ZEL_TURN_ALLOCATION_Allocated || a->state == ZEL_TURN_ALLOCATION_Deallocating) &&
                       (r == &a->refreshRequest || r == &a->deallocateRequest) && ZelTurnTokenCurrent_(token);
    if (expected)
    {
        r->method = ZEL_TURN_METHOD_NONE;
        ZelBool expiring = r->expiring;
        if (!ZelTurnCheckResponse_(m, ZEL_STUN_METHOD_REFRESH, "Received response's method 0x%04x not a refresh response"))
        {
            a->state = ZEL_TURN_ALLOCATION_Ended;
            report.closed = ZEL_TRUE;
        }
        else if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_SUCCESS_RESPONSE)
            HandleRefreshSuccess(a, m, expiring, &report);
        else
        {
            const ZelStunErrorCode* code;
            const ZelDataBuffer *realm, *nonce;
            report.closed = ZEL_TRUE;
            if (ZelTurnReadErrorResponse_(m, "Received REFRESH response included unsupported non-optional attribute 0x%04x",
                                          "Received STUN refresh error response with no error code attribute",
                                          "Received error response to REFRESH: %d %.*s", &code, &realm, &nonce))
            {
                report.reason = code->code;
                ZelBool retry, needed;
                HandleGenericResponseErrors(a, r, code->code, realm, nonce, &retry, &needed, &report.realm,
                                            &report.realmKnown);
                if (retry && SendRefreshRequest(a, a->state == ZEL_TURN_ALLOCATION_Deallocating))
                    report.closed = ZEL_FALSE;
                else if (needed)
                {
                    report.closed = ZEL_FALSE;
                    report.credentials = ZEL_TRUE;
                }
            }
            if (report.closed)
                a->state = ZEL_TURN_ALLOCATION_Ended;
        }
    }
    ZelBool ended = expected && a->state == ZEL_TURN_ALLOCATION_Ended;
    ZelMutexUnlock(&a->lock);
    if (ended)
        ReleaseAllocationResources(ref);
    ZelTurnReportDeliver_(ref, &report);
    ZelCallbackGuardLeave(&a->guard);
}

static void RefreshResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    if (!ZelCallbackGuardEnter(&a->guard))
        return;
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    if ((a->state == ZEL_TURN_ALLOCATION_Allocated || a->state == ZEL_TURN_ALLOCATION_Deallocating) &&
        (token->reqInfo == &a->refreshRequest || token->reqInfo == &a->deallocateRequest) &&
        ZelTurnTokenCurrent_(token))
    {
        token->reqInfo->method = ZEL_TURN_METHOD_NONE;
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Refresh request failed");
        a->state = ZEL_TURN_ALLOCATION_Ended;
        report.closed = ZEL_TRUE;
        report.reason = ZEL_TURN_REASON_TIMED_OUT;
    }
    ZelMutexUnlock(&a->lock);
    if (report.closed)
        ReleaseAllocationResources(ref);
    ZelTurnReportDeliver_(ref, &report);
    ZelCallbackGuardLeave(&a->guard);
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

/* ---- end of an allocation ---- */

static void ReleaseAllocationResources(const ZelSharedPtr* ref)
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
    ZelTimerStop(&a->refreshTimer);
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
    ZelTimerStop(&a->refreshTimer);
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
    ZelTimerDestruct(&a->refreshTimer);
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
    ZelTurnStreamFramerDestruct(&a->streamFramer);
    ZelCallbackGuardDestruct(&a->guard);
    ZelMutexDestruct(&a->lock);
    ZelAllocatorDeallocate(allocator, a, sizeof(*a));
}

ZelSharedPtr* ZelTurnAllocationConstruct(ZelSharedPtr* out, const ZelSharedPtr* clientRef, uint8_t addressFamily,
                                         uint8_t transportProtocol, ZelBool portPair,
                                         const ZelSharedPtr* otherAllocation, const ZelSharedPtr* destination,
                                         ZelTurnListener* listener)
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
    ZelTurnAllocation* other = otherAllocation ? ZelTurnAllocationOf_(otherAllocation) : NULL;
    if (other)
    {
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
            return NULL;
        }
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
    a->allocator = allocator;
    a->state = ZEL_TURN_ALLOCATION_Idle;
    a->addressFamily = addressFamily;
    a->transportProtocol = transportProtocol;
    a->listener = listener;
    a->lifetime = ZEL_TIME_INFINITE;
    ZelDataBufferConstruct(&a->nonce, 0, NULL);
    ZelTurnRequestInfoConstruct_(&a->allocateRequest, a);
    ZelTurnRequestInfoConstruct_(&a->refreshRequest, a);
    ZelTurnRequestInfoConstruct_(&a->deallocateRequest, a);
    ZelTurnRequestInfoConstruct_(&a->createPermissionRequest, a);
    a->connectionContext.tag = ZEL_TURN_CONNECTION_TAG_CONTROL;
    a->connectionContext.owner = a;
    ZelWeakPtrConstructDefault(&a->selfRef);
    ZelWeakPtrConstructDefault(&a->otherAllocation);
    ZelSharedPtrConstructCopy(&a->client, clientRef);
    ZelSharedPtrConstructCopy(&a->destination, destination);
    ZelTurnStreamFramerConstruct(&a->streamFramer, allocator);
    ZelTimerConstruct(&a->refreshTimer, RefreshTimerFired, a, client->timerManager);
    a->portPair = portPair;
    a->evenPort = portPair && !other;
    if (!ZelSharedPtrConstruct(out, a, ZelTurnAllocationDelete_, allocator))
    {
        ZelTurnAllocationDelete_(a, allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&a->selfRef, out);
    if (other)
    {
        ZelWeakPtrConstructFromSharedPtr(&a->otherAllocation, otherAllocation);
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
    if (a->state != ZEL_TURN_ALLOCATION_Idle)
    {
        ZelMutexUnlock(&a->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Not starting TURN allocation %p: already in state %u", (void*)a,
                      (unsigned)a->state);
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
        ZelMutexUnlock(&a->lock);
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

static ZelBool ZelTurnAllocationGetAddress_(const ZelSharedPtr* ref, ZelBool relayed, ZelSocketAddress* out)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(ref);
    ZelMutexLock(&a->lock);
    ZelBool present = relayed ? a->relayedPresent : a->mappedPresent;
    if (present)
        ZelSocketAddressConstructCopy(out, relayed ? &a->relayedAddress : &a->mappedAddress);
    ZelMutexUnlock(&a->lock);
    return present;
}

ZelBool ZelTurnAllocationGetRelayedAddress(const ZelSharedPtr* ref, ZelSocketAddress* address)
{
    return ZelTurnAllocationGetAddress_(ref, ZEL_TRUE, address);
}

ZelBool ZelTurnAllocationGetMappedAddress(const ZelSharedPtr* ref, ZelSocketAddress* address)
{
    return ZelTurnAllocationGetAddress_(ref, ZEL_FALSE, address);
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
    ZelBool result = ZEL_TRUE;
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
                result = ZEL_FALSE;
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
    return result;
}

static ZelBool ZelTurnClientImplStop_(ZelTurnClient* c)
{
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_TURN_CLIENT_Started)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    c->state = ZEL_TURN_CLIENT_Stopped;
    ZelMutexUnlock(&c->lock);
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
    ZelList<ZelWeakPtr> copy;
    if (!ZelTurnCopyAllocations_(c, &copy))
        return ZEL_FALSE;
    ZelBool found = ZEL_FALSE;
    for (auto* n = ZelListBegin(&copy); n != ZelListEnd(&copy) && !found; n = n->next)
    {
        ZelSharedPtr ref;
        if (!ZelSharedPtrConstructFromWeakPtr(&ref, &n->element))
            continue;
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        ZelMutexLock(&a->lock);
        ZelTurnDestination* d = static_cast<ZelTurnDestination*>(a->destination.object);
        found = d && (d->server.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) &&
                ZelSocketAddressEqual(&d->server.socketAddress, &connection->remote);
        ZelMutexUnlock(&a->lock);
        if (found)
            *out = ref;
        else
            ZelSharedPtrDestruct(&ref);
    }
    ZelListClear(&copy);
    return found;
}

static void ZelTurnClientStunMessageReceived(ZelStunEndpoint* ep, ZelStunMessage* message, const ZelDataBuffer*,
                                             ZelStunEndpointConnection* connection, void* context, void* requestUserData,
                                             const ZelSocketPacketInfo*)
{
    ZelTurnRequestToken_* token = static_cast<ZelTurnRequestToken_*>(requestUserData);
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (token)
    {
        ZelSharedPtr owner;
        if (c && ZelSharedPtrConstructFromWeakPtr(&owner, &token->owner))
        {
            ZelTurnAllocation* a = ZelTurnAllocationOf_(&owner);
            ZelMutexLock(&a->lock);
            uint16_t method = token->reqInfo->method;
            ZelMutexUnlock(&a->lock);
            if (method != ZelStunMessageGetMethod(message) && method != ZEL_TURN_METHOD_NONE)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                              "TURN client received response with STUN method 0x%04x, but reqInfo has method 0x%04x",
                              ZelStunMessageGetMethod(message), method);
            /* A consumed record still names its kind by where it sits. */
            if (token->reqInfo == &a->allocateRequest)
                AllocateResponseReceived(&owner, message, token);
            else if (token->reqInfo == &a->refreshRequest || token->reqInfo == &a->deallocateRequest)
                RefreshResponseReceived(&owner, message, token);
            else
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                              "TURN client received response with unexpected reqInfo method value 0x%04x", method);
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
            ZelSharedPtr ref;
            if (ctx && ctx->tag == ZEL_TURN_CONNECTION_TAG_DATA)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring unexpected indication on TURN data connection.");
            else if (ConstructTurnAllocationForConnection(c, connection, context, &ref))
            {
                ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
                if (ZelCallbackGuardEnter(&a->guard))
                {
                    uint16_t method = ZelStunMessageGetMethod(message);
                    if (method != ZEL_STUN_METHOD_DATA && method != ZEL_STUN_METHOD_CONNECTION_ATTEMPT)
                        ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, "TURN client received indication with unexpected method 0x%04x",
                                      method);
                    ZelCallbackGuardLeave(&a->guard);
                }
                ZelSharedPtrDestruct(&ref);
            }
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

static void ZelTurnClientStunRequestFailed(ZelStunEndpoint* ep, int32_t, void* requestUserData)
{
    ZelTurnRequestToken_* token = static_cast<ZelTurnRequestToken_*>(requestUserData);
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    ZelSharedPtr owner;
    if (c && token && ZelSharedPtrConstructFromWeakPtr(&owner, &token->owner))
    {
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&owner);
        if (token->reqInfo == &a->allocateRequest)
            AllocateResponseFailed(&owner, token);
        else if (token->reqInfo == &a->refreshRequest || token->reqInfo == &a->deallocateRequest)
            RefreshResponseFailed(&owner, token);
        else
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING,
                          "TURN client received responseFailed callback with unexpected reqInfo method value 0x%04x",
                          token->reqInfo->method);
        ZelSharedPtrDestruct(&owner);
    }
    if (token)
        ZelTurnTokenFree_(token);
    if (c)
        ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientNonStunPacketReceived(ZelStunEndpoint*, const uint8_t*, uint32_t, ZelStunEndpointConnection*,
                                               void*, const ZelSocketPacketInfo*)
{
    /* Relayed data arrives here once channels and data connections exist. */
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
    ZelTurnClientImplStop_(c);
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
    if (!ctx || ctx->tag != ZEL_TURN_CONNECTION_TAG_CONTROL)
        return;
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    ZelSharedPtr ref;
    if (ConstructTurnAllocationForConnection(c, connection, context, &ref))
    {
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        if (ZelCallbackGuardEnter(&a->guard))
        {
            ZelTurnReport_ report;
            ZelTurnReportConstruct_(&report);
            ZelMutexLock(&a->lock);
            ZelBool wasAllocating = a->state == ZEL_TURN_ALLOCATION_Allocating;
            if (!success || (wasAllocating && !SendAllocateRequest(a)))
            {
                report.complete = wasAllocating;
                report.reason = success ? ZEL_TURN_REASON_FAILED : (status ? status : ZEL_TURN_REASON_FAILED);
                a->state = ZEL_TURN_ALLOCATION_Ended;
            }
            ZelMutexUnlock(&a->lock);
            ReleaseAllocationResources(&ref);
            ZelTurnReportDeliver_(&ref, &report);
            ZelCallbackGuardLeave(&a->guard);
        }
        ZelSharedPtrDestruct(&ref);
    }
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientConnectionClosed(ZelStunEndpoint* ep, ZelStunEndpointConnection* connection, void* context,
                                          ZelStatusCode status)
{
    ZelTurnConnectionContext* ctx = static_cast<ZelTurnConnectionContext*>(context);
    if (!ctx || ctx->tag != ZEL_TURN_CONNECTION_TAG_CONTROL)
        return;
    ZelSharedPtr clientRef;
    ZelTurnClient* c = ZelTurnClientFromEndpoint_(ep, &clientRef);
    if (!c)
        return;
    ZelSharedPtr ref;
    if (ConstructTurnAllocationForConnection(c, connection, context, &ref))
    {
        ZelTurnAllocation* a = ZelTurnAllocationOf_(&ref);
        if (ZelCallbackGuardEnter(&a->guard))
        {
            ZelTurnReport_ report;
            ZelTurnReportConstruct_(&report);
            report.reason = status;
            ZelMutexLock(&a->lock);
            int32_t s = a->state;
            report.complete = s == ZEL_TURN_ALLOCATION_Allocating || s == ZEL_TURN_ALLOCATION_WaitingForCredentials;
            report.closed = s == ZEL_TURN_ALLOCATION_Allocated;
            a->state = ZEL_TURN_ALLOCATION_Ended;
            ZelMutexUnlock(&a->lock);
            ReleaseAllocationResources(&ref);
            ZelTurnReportDeliver_(&ref, &report);
            ZelCallbackGuardLeave(&a->guard);
        }
        ZelSharedPtrDestruct(&ref);
    }
    ZelSharedPtrDestruct(&clientRef);
}

static void ZelTurnClientDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnClient* c = static_cast<ZelTurnClient*>(object);
    ZelTurnClientImplStop_(c);
    /* Answers still owed hand their request tokens back before the endpoint goes. */
    ZelStunEndpointStopAllRequests(&c->endpoint);
    ZelStunEndpointDestruct(&c->endpoint);
    ZelWeakPtrDestruct(&c->selfRef);
    ZelListClear(&c->allocations);
    ZelMutexDestruct(&c->lock);
    ZelAllocatorDeallocate(allocator, c, sizeof(*c));
}

ZelSharedPtr* ZelTurnClientConstruct(ZelSharedPtr* out, ZelTransport* transport, ZelTransportSocket* socket,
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
    return ZelTurnClientImplStop_(ZelTurnClientOf_(ref));
}
