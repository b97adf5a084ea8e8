#ifndef TRANSPORT_ZELTURNCLIENT__H
#define TRANSPORT_ZELTURNCLIENT__H

/* Inside the TURN client: the records and functions that the allocation code and the TCP relay
   connection code share. Nothing outside the two sources includes it. */
#include "Zel/Os/ZelLog.h"
#include "transport/ZelTurnClient.h"

#include <string.h>

#define ZEL_TURN_LOG_(level, ...) \
    ZelLogPrintf((level), ZelTurnGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

inline ZelTurnAllocation* ZelTurnAllocationOf_(const ZelSharedPtr* p)
{
    return static_cast<ZelTurnAllocation*>(p->object);
}

/* The endpoint hands this back with the answer; the owner is locked before the record is read, so an
   answer after the owner's end touches nothing. */
typedef struct ZelTurnRequestToken_
{
    ZelWeakPtr owner; /* the allocation, channel or connection the record belongs to */
    uint16_t kind;    /* the request's method: which kind of owner */
    ZelTurnRequestInfo* reqInfo;
    ZelDataBuffer transactionId;
    int32_t failure; /* how the endpoint ended the request unanswered (ZEL_STUN_REQUEST_...) */
    ZelAllocator* allocator;
} ZelTurnRequestToken_;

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
    ZelTime refreshDelay; /* 0: the refresh timer stays as it is */
} ZelTurnReport_;

/* What a request kind checks its answers against, and the texts it logs them with. */
typedef struct ZelTurnKind_
{
    uint16_t method;
    const char* methodLine;
    const char* unsupportedLine;
    const char* noCodeLine;
    const char* errorLine;
} ZelTurnKind_;

/* ---- shared by the client and its TCP relay connections ---- */

void ZelTurnRequestInfoConstruct_(ZelTurnRequestInfo* r);
/* Leaves the record's id empty so that a late answer no longer matches. */
void ZelTurnRequestInfoTakeId_(ZelTurnRequestInfo* r, ZelDataBuffer* out);
/* True when the answer (answered) or the end without one belongs to the request in flight now. */
ZelBool ZelTurnTokenCurrent_(const ZelTurnRequestToken_* token, ZelBool answered);
const char* ZelTurnProtocolName_(uint8_t protocol);
ZelBool ZelTurnAddAttribute_(ZelStunMessage* message, ZelStunAttribute* attribute, ZelBool built,
                             const char* constructLine, const char* addLine);
void ZelTurnReportConstruct_(ZelTurnReport_* r);
/* Makes the listener calls; runs without any lock. */
void ZelTurnReportDeliver_(const ZelSharedPtr* ref, ZelTurnReport_* r);
/* Allocation lock held: sends data on one of its connections. */
ZelBool ZelTurnSendMsg_(ZelTurnAllocation* a, const ZelTransportBuffer* buffers, uint32_t count,
                        ZelStunEndpointConnection* connection);
/* Allocation lock held. Credentials, SOFTWARE, then sent by the endpoint; the message is taken; false,
   with the record idle, when it could not be built or sent. */
ZelBool ZelTurnSendRequest_(ZelTurnAllocation* a, ZelStunMessage* message, ZelTurnRequestInfo* r,
                            const ZelWeakPtr* owner, ZelStunEndpointConnection* connection, const char* sentLine,
                            const char* failLine);
/* Common checks of a response: method and class. */
ZelBool ZelTurnCheckResponse_(const ZelStunMessage* m, const ZelTurnKind_* kind);
/* A success answer that carries nothing to read: any non-optional attribute fails it. */
ZelBool ZelTurnCheckNoAttributes_(const ZelStunMessage* m, const ZelTurnKind_* kind);
/* The transport the allocation talks over, for the success lines. */
const char* ZelTurnOverName_(const ZelTurnAllocation* a);
void ReleaseAllocationResources(const ZelSharedPtr* allocation);

/* ---- TCP relay connections, for the allocation and the endpoint callbacks ---- */

void ConnectPendingConnections(const ZelSharedPtr* allocation);
/* Pending connections are left to ConnectPendingConnections, which reports them with the Allocate outcome. */
void StopAllocationConnections(const ZelSharedPtr* allocation);
void ConnectResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                             const ZelTurnRequestToken_* token);
void ConnectResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token);
void ConnectionBindResponseReceived(const ZelSharedPtr* ref, const ZelStunMessage* m,
                                    const ZelTurnRequestToken_* token);
void ConnectionBindResponseFailed(const ZelSharedPtr* ref, const ZelTurnRequestToken_* token);
/* Callback guard held. */
void ConnectionAttemptIndicationReceived(const ZelSharedPtr* allocation, const ZelStunMessage* m);
void DataConnectionConnectComplete(void* context, ZelBool success, int32_t status);
void DataConnectionClosed(void* context, int32_t status);
void DataConnectionNonStunPacketReceived(void* context, const uint8_t* data, uint32_t length);

/* Allocation lock held. An error answer: true while the request lives on, resent or waiting for credentials
   (marked in the report); false is a failure, with the error code in the reason when there was one. */
template <typename Resend>
ZelBool ZelTurnHandleErrorResponse_(ZelTurnAllocation* a, const ZelTurnRequestInfo* r, const ZelStunMessage* m,
                                           const ZelTurnKind_* kind, int32_t* reason, ZelTurnReport_* credentials,
                                           Resend resend)
{
    ZelMutexAssertHeld(&a->lock);
    const ZelStunErrorCode* code = NULL;
    const ZelDataBuffer* realm = NULL;
    const ZelDataBuffer* nonce = NULL;
    for (const ZelStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at)
    {
        if (at->type == ZEL_STUN_ATTRIBUTE_MESSAGE_INTEGRITY)
            continue;
        if (at->type == ZEL_STUN_ATTRIBUTE_ERROR_CODE)
            code = ZelStunAttributeGetErrorCode(at);
        else if (at->type == ZEL_STUN_ATTRIBUTE_REALM)
            realm = &at->value;
        else if (at->type == ZEL_STUN_ATTRIBUTE_NONCE)
            nonce = &at->value;
        else if (at->type < 0x8000)
        {
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, kind->unsupportedLine, at->type);
            return ZEL_FALSE;
        }
    }
    if (!code)
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "%s", kind->noCodeLine);
        return ZEL_FALSE;
    }
    /* The server's reason phrase is outside text. */
    ZelLogEscaped phrase(code->reason.data, code->reason.size);
    ZEL_TURN_LOG_(ZEL_LOGLEVEL_INFO, kind->errorLine, (int)code->code, (int)strlen(phrase.text), phrase.text);
    *reason = code->code;
    ZelBool retry, needed;
    HandleGenericResponseErrors(a, r, code->code, realm, nonce, &retry, &needed, &credentials->realm,
                                &credentials->realmKnown);
    if (retry && resend())
        return ZEL_TRUE;
    if (!needed)
        return ZEL_FALSE;
    credentials->credentials = ZEL_TRUE;
    return ZEL_TRUE;
}

inline void ZelTurnNothing_(void)
{
}

/* The frame of every answer and failure handler. The allocation's guard is held throughout; weigh runs under
   the allocation's lock and says whether the allocation ended; then, without the lock, an ended allocation
   lets its resources go, deliver makes the owner's listener calls, the allocation's own report follows,
   and after runs last. */
template <typename Weigh, typename Deliver, typename After>
void ZelTurnHandleAnswer_(const ZelSharedPtr* aref, Weigh weigh, Deliver deliver, After after)
{
    ZelTurnAllocation* a = ZelTurnAllocationOf_(aref);
    if (!ZelCallbackGuardEnter(&a->guard))
        return;
    ZelTurnReport_ report;
    ZelTurnReportConstruct_(&report);
    ZelMutexLock(&a->lock);
    ZelBool ended = weigh(a, &report);
    ZelMutexUnlock(&a->lock);
    /* Without the lock: a start waits for a firing of the timer, whose callback takes the lock. */
    if (!ended && report.refreshDelay > 0)
        ZelTimerStart(&a->refreshTimer, report.refreshDelay);
    if (ended)
        ReleaseAllocationResources(aref);
    deliver();
    ZelTurnReportDeliver_(aref, &report);
    after();
    ZelCallbackGuardLeave(&a->guard);
}

template <typename Weigh, typename Deliver>
void ZelTurnHandleAnswer_(const ZelSharedPtr* aref, Weigh weigh, Deliver deliver)
{
    ZelTurnHandleAnswer_(aref, weigh, deliver, ZelTurnNothing_);
}

template <typename Weigh>
void ZelTurnHandleAnswer_(const ZelSharedPtr* aref, Weigh weigh)
{
    ZelTurnHandleAnswer_(aref, weigh, ZelTurnNothing_, ZelTurnNothing_);
}

#endif
