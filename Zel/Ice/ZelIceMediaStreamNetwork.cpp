#include "Zel/Ice/ZelIceMediaStreamNetwork_.h"

#include "Zel/Os/ZelTestHook.h"
#include "transport/ZelSocketEngine.h"

#include <atomic>
#include <new>
#include <string.h>

/* What gathering and checking share: the instance's sockets and timers, the outbox, the callback
   frame, closing and stopping, and the data path of the selected pairs. */

static std::atomic<uint32_t> liveFramers_{0};

uint32_t ZelIceMediaStreamNetworkGetLiveFramerCount(void)
{
    return liveFramers_.load();
}

/* A framer for one stream connection; NULL on failure. */
ZelRtpStreamFramer* NewFramer_(ZelAllocator* allocator)
{
    ZelRtpStreamFramer* framer =
        static_cast<ZelRtpStreamFramer*>(ZelAllocatorAllocate(allocator, sizeof(ZelRtpStreamFramer)));
    if (framer == NULL)
        return NULL;
    if (!ZelRtpStreamFramerConstruct(framer, ZEL_TRUE, allocator))
    {
        ZelAllocatorDeallocate(allocator, framer, sizeof(*framer));
        return NULL;
    }
    ++liveFramers_;
    return framer;
}

void FreeFramer_(ZelAllocator* allocator, ZelRtpStreamFramer* framer)
{
    ZelRtpStreamFramerDestruct(framer);
    ZelAllocatorDeallocate(allocator, framer, sizeof(*framer));
    --liveFramers_;
}

/* Not under the lock: the close waits for the connection's callbacks, which take it. Its framer is
   read by those callbacks only, so it goes after them. */
void CloseAcceptedConnection_(ZelIceHost_* host, ZelIceAccepted_* accepted)
{
    ZelStunEndpointCloseConnection(&host->endpoint, accepted->connection);
    FreeFramer_(host->allocator, accepted->framer);
    accepted->connection = NULL;
    accepted->framer = NULL;
}

/* Under the lock. Should the list not grow, the connection closes at once, as a last resort. */
void CloseLater_(ZelVector<ZelIceClosingConnection_>* later, ZelStunEndpoint* endpoint,
                 ZelStunEndpointConnection* connection)
{
    ZelIceClosingConnection_ closing = {endpoint, connection};
    if (!ZelVectorPushBack(later, &closing))
        ZelStunEndpointCloseConnection(endpoint, connection);
}

void CloseConnections_(ZelVector<ZelIceClosingConnection_>* later)
{
    for (ZelIceClosingConnection_* c = later->begin; c != later->end; ++c)
        ZelStunEndpointCloseConnection(c->endpoint, c->connection);
    ZelVectorClear(later);
}

/* A pair's connection that a peer opened stays the host's to close. */
ZelBool IsAccepted_(ZelIceHost_* host, ZelStunEndpointConnection* connection)
{
    for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
        if (a->connection == connection)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

static void CloseAccepted_(ZelIceHost_* host)
{
    for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
        CloseAcceptedConnection_(host, a);
    ZelVectorClear(&host->accepted);
}

/* A host whose endpoint has stopped, with its socket and the connections peers opened. */
static void DestroyHost_(ZelIceHost_* host)
{
    CloseAccepted_(host);
    ZelStunEndpointDestruct(&host->endpoint);
    ZelVectorDestruct(&host->accepted);
    char address[256] = "";
    ZelTransportAddress local;
    if (ZelTransportSocketGetLocalAddress(host->socket, &local))
    {
        FormatAddress_(&local, address, sizeof(address));
        ZelTransportAddressDestruct(&local);
    }
    /* A socket that is slow to go holds up whoever stops the stream: worth an error. */
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelTransportDestroySocket(host->transport, host->socket);
    ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
    ICE_LOG_(took > 10LL * 1000 * 1000 ? ZEL_LOGLEVEL_ERROR : ZEL_LOGLEVEL_DEBUG,
             "Destruct of %s ICE host socket %s on %s took %f ms", ZelTransportGetPlugInName(host->transport),
             host->foundation[0] != '\0' ? host->foundation : "[no foundation]", address, (double)took / 1e6);
    if (host->nat64Request != NULL)
        ZelHostRequestRelease(host->nat64Request);
    ZelWeakPtrDestruct(&host->instance);
    ZelAllocatorDeallocate(host->allocator, host, sizeof(*host));
}

OutItem_* OutboxSlot_(Outbox_* outbox, const char* function)
{
    if (outbox->count == OUTBOX_CAPACITY_)
    {
        ICE_LOG_AS_(function, ZEL_LOGLEVEL_ERROR, "Too many ICE messages queued in one step");
        return NULL;
    }
    OutItem_* item = &outbox->items[outbox->count];
    memset((void*)item, 0, sizeof(*item));
    return item;
}

/* The outboxes this thread has pinned: a close it runs itself does not wait for them. */
static thread_local Outbox_* pinnedHere_ = NULL;

void OutboxCommit_(Outbox_* outbox, OutItem_* item, int32_t kind, ZelStunEndpoint* endpoint,
                   ZelStunEndpointConnection* connection, const ZelString* key, ZelIceInstanceState* instance)
{
    item->kind = kind;
    item->endpoint = endpoint;
    item->connection = connection;
    if (key != NULL)
        ZelStringConstructCopy(&item->key, key);
    else
        ZelStringConstructDefault(&item->key, instance->allocator);
    ++outbox->count;
    if (outbox->pinned == NULL && instance->net != NULL)
    {
        outbox->pinned = instance->net;
        ++outbox->pinned->flushes;
        outbox->nextPinned = pinnedHere_;
        pinnedHere_ = outbox;
    }
}

static void OutboxUnpin_(Outbox_* outbox, ZelIceMediaStream* stream)
{
    if (outbox->pinned == NULL)
        return;
    for (Outbox_** at = &pinnedHere_; *at != NULL; at = &(*at)->nextPinned)
        if (*at == outbox)
        {
            *at = outbox->nextPinned;
            break;
        }
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    if (--outbox->pinned->flushes == 0)
        ZelConditionNotifyAll(&session->unpinned);
    ZelMutexUnlock(&session->lock);
    outbox->pinned = NULL;
    outbox->nextPinned = NULL;
}

void AwaitFlushes_(ZelIceMediaStream* stream, ZelIceInstanceNet* net)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexAssertHeld(&session->lock);
    if (net == NULL)
        return;
    for (;;)
    {
        uint32_t own = 0;
        for (const Outbox_* o = pinnedHere_; o != NULL; o = o->nextPinned)
            own += o->pinned == net;
        if (net->flushes <= own)
            return;
        ZEL_TEST_HOOK("AwaitFlushes_");
        ZelConditionWait(&session->unpinned);
    }
}

static ZelBool IsServerRequest_(const ZelIceStunTransaction* request)
{
    return request->kind == ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE ||
           request->kind == ZEL_ICESTUNTRANSACTION_KEEPALIVE;
}

/* A failed send's line names the sender that queued the message. */
#define SENDER_LOG_(item, level, ...)                                                                        \
    ZelLogPrintf((level), ZelIceGetLogCategory(), (item)->site.file, (item)->site.line,                      \
                 (item)->site.function, __VA_ARGS__)

/* Sends everything queued; requests that could not leave fail their owners under the lock again. */
ZelBool OutboxFlush_(Outbox_* outbox, ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    ZelBool allSent = ZEL_TRUE;
    for (uint32_t i = 0; i < outbox->count; ++i)
    {
        OutItem_* item = &outbox->items[i];
        ZelBool sent = ZEL_FALSE;
        int32_t status = 0;
        if (item->kind != OUT_RETRANSMIT_ && item->kind != OUT_CLOSE_)
            ZEL_TEST_HOOK("OutboxFlush_.sending");
        switch (item->kind)
        {
        case OUT_REQUEST_:
            sent = ZelStunEndpointSendRequest(item->endpoint, &item->message, item->connection,
                                              ZelStringCStr(&item->key), ZelStringLength(&item->key),
                                              ZEL_FALSE, item->record, &status);
            break;
        case OUT_RETRANSMIT_:
        {
            ZelDataBuffer id;
            uint32_t size = sizeof(item->request.transactionId);
            sent = ZelDataBufferConstruct(&id, size, instance->allocator) != NULL;
            if (sent)
            {
                memcpy(id.data, item->request.transactionId, size);
                ZelDataBufferSetSize(&id, size);
                /* A request that ended meanwhile has nothing to retransmit, which is no failure. */
                ZelStunEndpointRetransmitRequest(item->endpoint, &id);
                ZelDataBufferDestruct(&id);
            }
            ZelStringDestruct(&item->key);
            continue;
        }
        case OUT_CLOSE_:
            ZEL_TEST_HOOK("OutboxFlush_");
            ZelStunEndpointCloseConnection(item->endpoint, item->connection);
            if (item->pair != NULL)
                ZelCallbackGuardLeave(&item->pair->context.guard);
            ZelStringDestruct(&item->key);
            continue;
        case OUT_RESPONSE_:
            sent = ZelStunEndpointSendResponse(item->endpoint, &item->message, item->connection);
            if (!sent)
                SENDER_LOG_(item, ZEL_LOGLEVEL_ERROR,
                            (item->message.type & ZEL_STUN_CLASS_MASK) == ZEL_STUN_CLASS_ERROR_RESPONSE
                                ? "Error sending STUN error response"
                                : "Error sending STUN binding response");
            break;
        default:
            sent = ZelStunEndpointSendIndication(item->endpoint, &item->message, item->connection);
            if (!sent)
                SENDER_LOG_(item, ZEL_LOGLEVEL_ERROR, "Error sending STUN binding indication");
            break;
        }
        if (!sent)
            allSent = ZEL_FALSE;
        if (!sent && item->kind == OUT_REQUEST_ && IsServerRequest_(&item->request))
        {
            /* The lines of the operation that asked for the request: the endpoint logs the send itself. */
            ZelBool keepalive = item->request.kind == ZEL_ICESTUNTRANSACTION_KEEPALIVE;
            const char* what = keepalive ? "keepalive" : "request";
            const char* asker =
                keepalive ? "ZelIceMediaStreamDoStunKeepalive" : "StartServerReflexiveCandidate";
            if (status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED)
                ICE_LOG_AS_(asker, ZEL_LOGLEVEL_INFO,
                            "Could not send binding %s to STUN server: network error", what);
            else
                ICE_LOG_AS_(asker, ZEL_LOGLEVEL_ERROR, "Could not send binding %s to STUN server: status %d",
                            what, (int)status);
            FailReflexiveAfterSend_(stream, instance, static_cast<ZelIceReflexive_*>(item->request.owner),
                                    item->request.kind);
        }
        else if (!sent && item->kind == OUT_REQUEST_)
            FailPairAfterSend_(stream, instance, static_cast<ZelIceCandidatePair*>(item->request.owner),
                               item->request.kind, status);
        ZelStunMessageDestruct(&item->message);
        ZelStringDestruct(&item->key);
    }
    outbox->count = 0;
    OutboxUnpin_(outbox, stream);
    RunPairStops_(stream, instance);
    return allSent;
}

void ForgetPairStops_(ZelIceInstanceState* instance, const ZelIceCandidatePair* pair)
{
    if (instance->net == NULL)
        return;
    ZelVector<ZelIcePairStop_>* stops = &instance->net->stops;
    for (ZelIcePairStop_* s = stops->begin; s != stops->end;)
        s = s->pair == pair ? ZelVectorErase(stops, s) : s + 1;
}

void RunPairStops_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    ZelMutex* lock = &SessionOf_(stream)->lock;
    ZelMutexAssertNotHeld(lock);
    for (;;)
    {
        ZelMutexLock(lock);
        ZelVector<ZelIcePairStop_>* stops = instance->net != NULL ? &instance->net->stops : NULL;
        if (stops == NULL || stops->begin == stops->end)
        {
            ZelMutexUnlock(lock);
            return;
        }
        ZelIcePairStop_ stop = stops->end[-1];
        ZelVectorErase(stops, stops->end - 1);
        /* Still in a check list, so alive: its destruct, after a retire, waits for this guard. */
        ZelBool entered = ZelCallbackGuardEnter(&stop.pair->context.guard);
        ZelMutexUnlock(lock);
        if (!entered)
            continue;
        ZEL_TEST_HOOK("RunPairStops_");
        if (stop.pair->keepalive.unit != NULL)
            ZelTimerStop(&stop.pair->keepalive);
        if (stop.endpoint != NULL && stop.request.kind != ZEL_ICESTUNTRANSACTION_NONE)
        {
            ZelDataBuffer id;
            uint32_t size = sizeof(stop.request.transactionId);
            if (ZelDataBufferConstruct(&id, size, instance->allocator) != NULL)
            {
                memcpy(id.data, stop.request.transactionId, size);
                ZelDataBufferSetSize(&id, size);
                /* One that ended meanwhile is not found, which is no failure. */
                ZelStunEndpointStopRequest(stop.endpoint, &id);
                ZelDataBufferDestruct(&id);
            }
        }
        ZelCallbackGuardLeave(&stop.pair->context.guard);
    }
}

ZelBool SendBindingRequest(ZelIceMediaStream*, const ZelSharedPtr*, ZelStunEndpoint* endpoint,
                           ZelStunEndpointConnection* connection, ZelIceStunTransaction* transaction,
                           uint32_t kind, void* owner, const ZelString* userName, const ZelString* password,
                           uint32_t priority, ZelBool withPriority, ZelBool useCandidate, ZelBool withRole,
                           int32_t* status, ZelIceInstanceState* instance, Outbox_* outbox)
{
    /* What a request that never reaches the endpoint ends with, as the endpoint's own refusal would. */
    *status = ZEL_STUN_SEND_STATUS_REFUSED;
    memset((void*)transaction, 0, sizeof(*transaction));
    OutItem_* item = OutboxSlot_(outbox, __func__);
    const ZelIceLogSite site = ZEL_ICE_LOG_SITE_HERE;
    if (item == NULL ||
        ZelIceBuildBindingRequestAt(&site, &item->message, userName, password, priority, withPriority,
                                    useCandidate, withRole, instance->controlling, instance->tieBreaker,
                                    instance->allocator) == NULL)
        return ZEL_FALSE;
    if (item->message.transactionId.size != sizeof(transaction->transactionId))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set STUN transaction ID");
        ZelStunMessageDestruct(&item->message);
        return ZEL_FALSE;
    }
    memcpy(transaction->transactionId, item->message.transactionId.data, sizeof(transaction->transactionId));
    transaction->kind = kind;
    transaction->owner = owner;
    item->request = *transaction;
    item->record = transaction;
    OutboxCommit_(outbox, item, OUT_REQUEST_, endpoint, connection, password, instance);
    return ZEL_TRUE;
}

void SendErrorResponse(ZelIceMediaStream* stream, const ZelSharedPtr*, ZelIceLocalCandidate* local,
                       const ZelStunMessage* request, ZelStunEndpointConnection* destination,
                       const char* sourceText, const char* idText, uint16_t code, const char* reason,
                       const ZelStunAttribute* extra, const ZelString* password,
                       ZelIceInstanceState* instance, Outbox_* outbox)
{
    OutItem_* item = OutboxSlot_(outbox, __func__);
    const ZelIceLogSite site = ZEL_ICE_LOG_SITE_HERE;
    const ZelIceMessageLogContext context = {stream, instance->number, local, sourceText, idText, __func__};
    if (item == NULL || ZelIceBuildErrorResponseAt(&site, &item->message, request, code, reason, extra,
                                                   password, &context, instance->allocator) == NULL)
        return;
    ZelIceHost_* host = HostOf_(instance, local);
    if (host == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error sending STUN error response");
        ZelStunMessageDestruct(&item->message);
        return;
    }
    item->site = site;
    OutboxCommit_(outbox, item, OUT_RESPONSE_, &host->endpoint, destination, NULL, instance);
}

ZelBool SendBindingResponse(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                            ZelIceLocalCandidate* local, const ZelStunMessage* request,
                            ZelStunEndpointConnection* destination, const char* sourceText,
                            const char* idText, const ZelSocketAddress* mapped, const ZelString* password,
                            ZelIceInstanceState* instance, Outbox_* outbox)
{
    OutItem_* item = OutboxSlot_(outbox, __func__);
    if (item == NULL)
        return ZEL_FALSE;
    ZelIceHost_* host = HostOf_(instance, local);
    if (host == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error sending STUN binding response");
        return ZEL_FALSE;
    }
    if (ZelIceBuildBindingResponse(&item->message, request, mapped, password, instance->allocator) == NULL)
    {
        SendErrorResponse(stream, handle, local, request, destination, sourceText, idText, 500, NULL, NULL,
                          password, instance, outbox);
        return ZEL_FALSE;
    }
    const ZelIceLogSite site = ZEL_ICE_LOG_SITE_HERE;
    item->site = site;
    OutboxCommit_(outbox, item, OUT_RESPONSE_, &host->endpoint, destination, NULL, instance);
    return ZEL_TRUE;
}

ZelBool SendBindingIndication(ZelIceMediaStream*, const ZelSharedPtr*, ZelStunEndpoint* endpoint,
                              ZelStunEndpointConnection* connection, const ZelSocketAddress* mapped,
                              ZelIceInstanceState* instance, Outbox_* outbox)
{
    OutItem_* item = OutboxSlot_(outbox, __func__);
    const ZelIceLogSite site = ZEL_ICE_LOG_SITE_HERE;
    if (item == NULL ||
        ZelIceBuildBindingIndicationAt(&site, &item->message, mapped, instance->allocator) == NULL)
        return ZEL_FALSE;
    item->site = site;
    OutboxCommit_(outbox, item, OUT_INDICATION_, endpoint, connection, NULL, instance);
    return ZEL_TRUE;
}

ZelIceHost_* HostOf_(ZelIceInstanceState* instance, const ZelIceLocalCandidate* candidate)
{
    return instance->net != NULL && candidate != NULL ? candidate->part.host : NULL;
}

ZelBool HasSocketAddress_(const ZelTransportAddress* address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0;
}

ZelIceLocalCandidate* FindLocalCandidateByAddress(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                  ZelTransport* transport, const ZelSocketAddress* address,
                                                  uint32_t componentId)
{
    ZelList<ZelIceLocalCandidate>* list =
        &Target_(stream, handle)->components.begin[componentId - 1].localCandidates;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
    {
        ZelIceLocalCandidate* c = &n->element;
        if (c->state == ZEL_TRANSPORT_ADDRESS_STATE_VALID && HasSocketAddress_(&c->address) &&
            TransportsMatch(c->address.transport, transport) &&
            ZelSocketAddressEqual(&c->address.socketAddress, address))
            return c;
    }
    return NULL;
}

ZelBool FrameEnter_(Frame_* frame, const ZelWeakPtr* weak)
{
    frame->outbox.count = 0;
    frame->outbox.pinned = NULL;
    frame->outbox.nextPinned = NULL;
    frame->context = NULL;
    ZelSharedPtrConstructFromWeakPtr(&frame->handle, weak);
    frame->instance = Instance_(&frame->handle);
    if (frame->instance == NULL)
    {
        ZelSharedPtrDestruct(&frame->handle);
        return ZEL_FALSE;
    }
    if (!ZelCallbackGuardEnter(&frame->instance->guard))
    {
        ZelSharedPtrDestruct(&frame->handle);
        return ZEL_FALSE;
    }
    frame->stream = frame->instance->stream;
    frame->session = SessionOf_(frame->stream);
    return ZEL_TRUE;
}

/* Sends what the step queued, runs the progress evaluations of the phases that were running, and
   leaves. */
/* Only for the phases that were running when the callback read them. */
static void RunProgressEvaluations(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool gathering,
                                   ZelBool checking)
{
    if (gathering)
        CheckGatherProgress(stream, handle, ZEL_FALSE);
    ZEL_TEST_HOOK("RunProgressEvaluations");
    if (checking)
        CheckConnectivityProgress(stream, handle);
}

/* The guard keeps the pair or server-reflexive candidate whose context the connection carries: its
   destruct disables the guard before it closes the connection, and the close waits for this event.
   A connection a peer opened that no pair took carries its host instead. */
ZelBool FrameEnterContext_(Frame_* frame, const ZelIceHost_* host, void* connectionUser)
{
    if (connectionUser == NULL || connectionUser == host)
        return ZEL_TRUE;
    ZelIceConnectionContext* context = static_cast<ZelIceConnectionContext*>(connectionUser);
    if (!ZelCallbackGuardEnter(&context->guard))
        return ZEL_FALSE;
    frame->context = context;
    return ZEL_TRUE;
}

static void DestroyRetiredRecords(ZelIceMediaStream* stream, const ZelSharedPtr* handle);

static void FrameLeaveDestroying_(Frame_* frame, ZelBool gathering, ZelBool checking, ZelBool destroy)
{
    OutboxFlush_(&frame->outbox, frame->stream, frame->instance);
    RunProgressEvaluations(frame->stream, &frame->handle, gathering, checking);
    if (destroy)
        DestroyRetiredRecords(frame->stream, &frame->handle);
    if (frame->context != NULL)
        ZelCallbackGuardLeave(&frame->context->guard);
    frame->context = NULL;
    ZelCallbackGuardLeave(&frame->instance->guard);
    ZelSharedPtrDestruct(&frame->handle);
}

void FrameLeave_(Frame_* frame, ZelBool gathering, ZelBool checking)
{
    FrameLeaveDestroying_(frame, gathering, checking, ZEL_FALSE);
}

void FrameLeaveInstanceTimer_(Frame_* frame, ZelBool gathering, ZelBool checking)
{
    FrameLeaveDestroying_(frame, gathering, checking, ZEL_TRUE);
}

static void CloseUnselectedStep_(Frame_* frame);

void CloseUnselectedTimerExpired_(ZelTimer* timer, void* weak)
{
    InstanceTimerFired_<CloseUnselectedStep_>(timer, weak);
}

void ZelIceMediaStreamFireCloseUnselectedTimer_(const ZelSharedPtr* handle)
{
    RunStep_<CloseUnselectedStep_>(handle);
}

/* The sockets and requests a close takes from the instance's network, taken apart outside the lock:
   endpoints stop and wait for their callbacks. */
typedef struct Closing_
{
    ZelVector<ZelIceHost_*> hosts;
    ZelVector<ZelIceReflexive_*> reflexives;
    ZelVector<ZelIceClosingConnection_> connections; /* closed before the endpoints stop */
} Closing_;

/* A retired candidate goes once no socket or request record of the instance still names it. */
static ZelBool IsRecorded_(ZelIceInstanceNet* net, const ZelIceLocalCandidate* candidate)
{
    return net != NULL && (candidate->part.host != NULL || candidate->part.reflexive != NULL);
}

/* Empties one retired list outside the lock: what may go moves out under it and is destroyed once it
   is left, until nothing that may go is left; destroying can retire more meanwhile. */
template <typename T, typename MayGo>
static void DestroyInTurns_(ZelIceMediaStream* stream, ZelIceInstanceNet* net, ZelList<T>* retired,
                            MayGo mayGo)
{
    ZelMutex* lock = &SessionOf_(stream)->lock;
    ZelList<T> taken;
    ZelListConstructDefault(&taken, retired->allocator);
    for (;;)
    {
        ZelMutexLock(lock);
        for (ZelListNode<T>* n = ZelListBegin(retired); n != ZelListEnd(retired);)
        {
            ZelListNode<T>* next = n->next;
            if (mayGo(&n->element))
                ZelListMoveToBack(&taken, n);
            n = next;
        }
        /* A message queued before the record retired may still name it or its connection. */
        if (!ZelListEmpty(&taken))
            AwaitFlushes_(stream, net);
        ZelMutexUnlock(lock);
        if (ZelListEmpty(&taken))
            return;
        ZelListClear(&taken);
    }
}

/* Destroying a pair waits for its callbacks and timer, and closes its connection through its host's
   endpoint: pairs go before the candidates they name, and a candidate only once no host or
   server-reflexive record names it. */
static void DestroyRetiredRecords(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexAssertNotHeld(&SessionOf_(stream)->lock);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelIceComponent* component = &instance->components.begin[c];
        DestroyInTurns_(stream, instance->net, &component->checks.retiredPairs,
                        [](const ZelIceCandidatePair*) { return true; });
        DestroyInTurns_(stream, instance->net, &component->retiredLocalCandidates,
                        [instance](const ZelIceLocalCandidate* candidate)
                        { return !IsRecorded_(instance->net, candidate); });
        DestroyInTurns_(stream, instance->net, &component->retiredRemoteCandidates,
                        [](const ZelIceRemoteCandidate*) { return true; });
    }
}

static ZelBool IsKeptHost_(ZelIceHost_* host, const ZelIceCandidatePair* keep)
{
    if (keep == NULL)
        return ZEL_FALSE;
    const ZelIceLocalCandidate* base = static_cast<const ZelIceLocalCandidate*>(keep->localCandidate);
    return host->candidate == base;
}

/* Under the lock, the part of a server-reflexive candidate's stop that changes its records: the
   request under way is reported stopped now, in the step that takes the candidate out of its
   counters, and is ended at the endpoint by ZelIceLocalCandidateStopServerReflexive_ once the lock is
   left (that stop waits for the request's timer, whose expiry takes the lock). Its connection to the
   STUN server goes to later for the same reason. */
static void RetireServerReflexive_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                   ZelIceReflexive_* reflexive, ZelVector<ZelIceClosingConnection_>* later)
{
    if (reflexive->request.kind != ZEL_ICESTUNTRANSACTION_NONE)
    {
        reflexive->stopped = reflexive->request;
        BindingRequestFailed(stream, Instance_(handle), ZEL_STUN_REQUEST_STOPPED, reflexive);
    }
    reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
    if (reflexive->connection != NULL)
        CloseLater_(later, &reflexive->base->endpoint, reflexive->connection);
    reflexive->connection = NULL;
    reflexive->context.inUse = ZEL_FALSE;
    /* Through the counters: the in-progress byte is counted. */
    if (reflexive->candidate->inProgress)
        ChangeLocalCandidateState(reflexive->candidate, handle, reflexive->candidate->state, 0);
}

/* Outside the lock, after RetireServerReflexive_: the request's stop and the timer's destruct wait
   for callbacks that take it. The stopped request's own report finds nothing outstanding. */
static void ZelIceLocalCandidateStopServerReflexive_(ZelIceReflexive_* reflexive)
{
    if (reflexive->stopped.kind != ZEL_ICESTUNTRANSACTION_NONE)
    {
        ZelDataBuffer id;
        uint32_t size = sizeof(reflexive->stopped.transactionId);
        if (ZelDataBufferConstruct(&id, size, reflexive->base->allocator) != NULL)
        {
            memcpy(id.data, reflexive->stopped.transactionId, size);
            ZelDataBufferSetSize(&id, size);
            /* One that ended meanwhile is not found, which is no failure. */
            ZelStunEndpointStopRequest(&reflexive->base->endpoint, &id);
            ZelDataBufferDestruct(&id);
        }
        reflexive->stopped.kind = ZEL_ICESTUNTRANSACTION_NONE;
    }
    if (reflexive->keepaliveMade)
    {
        ZelTimerDestruct(&reflexive->keepalive);
        reflexive->keepaliveMade = 0;
    }
}

/* Retires what no selected pair of the component uses (everything with all), pairs before the
   candidates they name: pairs leave the check lists' counts, candidates their counters, and what must
   be taken apart outside the lock moves to closing. Under the lock. */
static void CloseUnselectedCandidates(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                      uint32_t componentId, ZelBool all, Closing_* closing)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceInstanceNet* net = instance->net;
    const uint32_t c = componentId - 1;
    ZelIceComponent* component = &instance->components.begin[c];
    ZelIceComponentChecks* checks = &component->checks;
    ZelIceCandidatePair* keep = all ? NULL : checks->selected;
    component->unselectedClosed = 1;
    ZelList<ZelIceCandidatePair>* pairs = &checks->checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs);)
    {
        ZelListNode<ZelIceCandidatePair>* next = p->next;
        ZelIceCandidatePair* pair = &p->element;
        if (pair != keep)
        {
            ZelIceComponentChecksSetState(checks, pair, ZEL_ICECHECKSTATE_NONE);
            ForgetPairStops_(instance, pair);
            pair->context.kind = ZEL_ICECONNECTION_CLOSED;
            pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
            /* A connection the peer opened is its host's to close. */
            ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
            if (pair->connection != NULL && (host == NULL || IsAccepted_(host, pair->connection)))
                pair->connection = NULL;
            ZelListMoveToBack(&checks->retiredPairs, p);
        }
        p = next;
    }
    /* Valid pairs name the retired pairs and candidates: only the kept one stays. */
    ZelList<ZelIceValidPair>* valids = &checks->validList;
    for (ZelListNode<ZelIceValidPair>* v = ZelListBegin(valids); v != ZelListEnd(valids);)
    {
        if (keep != NULL && &v->element == keep->valid)
        {
            v->element.pair = keep;
            v = v->next;
            continue;
        }
        v = ZelListErase(valids, v);
        --checks->validCount;
    }
    /* Queued early requests name local candidates that go now. */
    ZelListClear(&component->pending);
    component->pendingCount = 0;
    if (net != NULL && net->workPins == 0)
        for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end;)
        {
            ZelIceReflexive_* reflexive = *r;
            if (reflexive->candidate->componentId != c + 1)
            {
                ++r;
                continue;
            }
            RetireServerReflexive_(stream, handle, reflexive, &closing->connections);
            if (ZelVectorPushBack(&closing->reflexives, &reflexive))
            {
                reflexive->candidate->part.reflexive = NULL; /* freed after the lock */
                ZelVectorErase(&net->reflexives, r);
                continue;
            }
            ++r;
        }
    ZelList<ZelIceLocalCandidate>* locals = &component->localCandidates;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(locals); n != ZelListEnd(locals);)
    {
        ZelListNode<ZelIceLocalCandidate>* next = n->next;
        ZelIceLocalCandidate* local = &n->element;
        if (keep == NULL || (local != keep->localCandidate && &local->address != keep->valid->local))
            RemoveLocalCandidate(stream, handle, local);
        else if (local->pair != keep)
            local->pair = NULL; /* the pair that found it is retired */
        n = next;
    }
    ZelList<ZelIceRemoteCandidate>* remotes = &component->remoteCandidates;
    for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(remotes); n != ZelListEnd(remotes);)
    {
        ZelListNode<ZelIceRemoteCandidate>* next = n->next;
        if (keep == NULL || &n->element != keep->remoteCandidate)
        {
            if (component->defaultRemote == &n->element)
                component->defaultRemote = NULL;
            n->element.state = 0;
            ZelListMoveToBack(&component->retiredRemoteCandidates, n);
        }
        n = next;
    }
}

/* Every component's unselected records, then the hosts no selected pair keeps. Under the lock. */
static void CloseUnselected_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool all,
                             Closing_* closing)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceInstanceNet* net = instance->net;
    for (uint32_t c = 1; c <= ZelIceInstanceStateComponentCount(instance); ++c)
        CloseUnselectedCandidates(stream, handle, c, all, closing);
    /* While an instance close stops them outside the lock, hosts and server-reflexive records stay
       listed: that close, or the network's end, takes them afterwards. */
    if (net != NULL && net->workPins == 0)
        for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end;)
        {
            ZelIceHost_* host = *h;
            ZelIceCandidatePair* keep =
                all ? NULL : instance->components.begin[host->candidate->componentId - 1].checks.selected;
            if (!IsKeptHost_(host, keep) && ZelVectorPushBack(&closing->hosts, &host))
            {
                ForgetHostLookup_(instance, host);
                host->candidate->part.host = NULL; /* destroyed after the lock */
                ZelVectorErase(&net->hosts, h);
                continue;
            }
            ++h;
        }
}

/* Outside the lock: the endpoint's stop and the lookup's cancel wait for callbacks that take it. The
   endpoint's stop is its socket's one stop. The request stays with the host until the host goes, so
   that this cancel always waits for a running result callback: that callback's frame may hold the
   instance's last reference, and a stop that did not wait let the instance be destroyed on the
   lookup's thread after the owner had torn its transport down. A close that retires the host forgets its
   lookup under the lock first, in the step that takes it from the lists; here the count falls only for a
   lookup still counted. */
static void ZelIceLocalCandidateStopHost_(ZelIceHost_* host)
{
    ZelStunEndpointStop(&host->endpoint);
    if (host->nat64Request == NULL)
        return;
    ZelBool completed = ZEL_FALSE;
    if (!ZelHostRequestCancel(host->nat64Request, &completed) || completed)
        return; /* its callback ran and did the count itself; the request goes with the host */
    ZelSharedPtr handle;
    ZelSharedPtrConstructFromWeakPtr(&handle, &host->instance);
    ZelIceInstanceState* instance = Instance_(&handle);
    if (instance != NULL)
    {
        ZelMutexHold hold(&SessionOf_(instance->stream)->lock);
        ZelHostRequestRelease(host->nat64Request);
        host->nat64Request = NULL;
        ForgetHostLookup_(instance, host);
    }
    ZelSharedPtrDestruct(&handle);
}

/* A candidate's stop by its kind: a temporary one, whose part is empty, has nothing to stop. A part
   is taken from its candidate under the lock, and stopped once it is left. */
static void ZelIceLocalCandidateStop_(ZelIceHost_* host, ZelIceReflexive_* reflexive)
{
    if (host != NULL)
        ZelIceLocalCandidateStopHost_(host);
    else if (reflexive != NULL)
        ZelIceLocalCandidateStopServerReflexive_(reflexive);
}

/* Outside the lock, after the candidate's stop destroyed the timer: a keepalive tick holds the guard.
   One whose context was never used has had no callback inside it. */
static void FreeReflexive_(ZelIceReflexive_* reflexive, ZelAllocator* allocator)
{
    if (reflexive->context.kind != ZEL_ICECONNECTION_NONE)
        ZelCallbackGuardDisable(&reflexive->context.guard);
    ZelCallbackGuardDestruct(&reflexive->context.guard);
    ZelAllocatorDeallocate(allocator, reflexive, sizeof(*reflexive));
}

/* Outside the lock: stopping an endpoint waits for its callbacks, which take the lock. The hosts stop
   before the retired records go, whose candidates their callbacks read, and are destroyed after the
   retired pairs, which close their connections through their endpoints. */
static void CloseStep_(Frame_* frame, ZelBool all)
{
    Closing_ closing;
    ZelVectorConstructDefault(&closing.hosts, frame->instance->allocator);
    ZelVectorConstructDefault(&closing.reflexives, frame->instance->allocator);
    ZelVectorConstructDefault(&closing.connections, frame->instance->allocator);
    ZelMutexLock(&frame->session->lock);
    CloseUnselected_(frame->stream, &frame->handle, all, &closing);
    AwaitFlushes_(frame->stream, frame->instance->net);
    ZelMutexUnlock(&frame->session->lock);
    ZelMutexAssertNotHeld(&frame->session->lock);
    CloseConnections_(&closing.connections);
    for (ZelIceReflexive_** r = closing.reflexives.begin; r != closing.reflexives.end; ++r)
    {
        ZelIceLocalCandidateStop_(NULL, *r);
        FreeReflexive_(*r, (*r)->base->allocator);
    }
    for (ZelIceHost_** h = closing.hosts.begin; h != closing.hosts.end; ++h)
        ZelIceLocalCandidateStop_(*h, NULL);
    DestroyRetiredRecords(frame->stream, &frame->handle);
    for (ZelIceHost_** h = closing.hosts.begin; h != closing.hosts.end; ++h)
        DestroyHost_(*h);
    ZelVectorDestruct(&closing.connections);
    ZelVectorDestruct(&closing.reflexives);
    ZelVectorDestruct(&closing.hosts);
    FrameLeave_(frame, ZEL_FALSE, ZEL_FALSE);
}

static void CloseUnselectedStep_(Frame_* frame)
{
    CloseStep_(frame, ZEL_FALSE);
}

static void CloseOutstandingInstanceState(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                          const ZelSharedPtr* held);

/* The frame holds the instance while the previous list lets go of it; its record goes with the last
   holder, this callback's frame included. */
static void CloseInstanceStep_(Frame_* frame)
{
    CloseOutstandingInstanceState(frame->stream, frame->instance, &frame->handle);
    CloseStep_(frame, ZEL_TRUE);
}

void CloseInstanceTimerExpired_(ZelTimer* timer, void* weak)
{
    InstanceTimerFired_<CloseInstanceStep_>(timer, weak);
}

void ZelIceMediaStreamStartCloseInstanceTimer_(const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceMultimediaSession* session = SessionOf_(instance->stream);
    /* An instance that never gathered closes too: it leaves the previous list. */
    if (session->timerManager != NULL)
        ZelTimerStart(&instance->closeInstance, session->lingerTime);
}

ZelBool ForgetHostLookup_(ZelIceInstanceState* instance, ZelIceHost_* host)
{
    if (!host->resolving)
        return ZEL_FALSE;
    host->resolving = ZEL_FALSE;
    --instance->components.begin[host->candidate->componentId - 1].resolving;
    return ZEL_TRUE;
}

/* Not from the lookup's own callback: the cancel waits for it. */
void StopHostLookup_(ZelIceHost_* host)
{
    if (host->nat64Request == NULL)
        return;
    ZelBool completed = ZEL_FALSE;
    ZelHostRequestCancel(host->nat64Request, &completed);
    ZelHostRequestRelease(host->nat64Request);
    host->nat64Request = NULL;
}

/* Outside the lock: a stop waits for a running callback, which takes it. */
static void StopInstanceTimers_(ZelIceInstanceState* instance)
{
    if (SessionOf_(instance->stream)->timerManager == NULL)
        return;
    ZelTimerStop(&instance->nomination);
    ZelTimerStop(&instance->checkWait);
    ZelTimerStop(&instance->closeUnselected);
    ZelTimerStop(&instance->closeInstance);
}

static void NetShutDown_(ZelIceInstanceState* instance, ZelIceInstanceNet* net)
{
    if (net->shutDown)
        return;
    net->shutDown = ZEL_TRUE;
    StopInstanceTimers_(instance);
    for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end; ++r)
        ZelIceLocalCandidateStop_(NULL, *r);
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
        ZelIceLocalCandidateStop_(*h, NULL);
}

static void NetDestroy_(ZelIceInstanceState* instance)
{
    ZelIceInstanceNet* net = instance->net;
    if (net == NULL)
        return;
    NetShutDown_(instance, net);
    /* The pairs' destructs below end their timers; a request ends with its endpoint. */
    ZelVectorDestruct(&net->stops);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
        for (ZelList<ZelIceCandidatePair>* pairs : {&instance->components.begin[c].checks.checkList,
                                                    &instance->components.begin[c].checks.retiredPairs})
            for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
                ZelTimerDestruct(&p->element.keepalive);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components.begin[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        {
            ZelIceCandidatePair* pair = &p->element;
            ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
            ZelStunEndpointConnection* connection = pair->connection;
            pair->connection = NULL;
            if (connection != NULL && host != NULL && !IsAccepted_(host, connection))
                ZelStunEndpointCloseConnection(&host->endpoint, connection);
        }
    }
    for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end; ++r)
    {
        ZelIceReflexive_* reflexive = *r;
        if (reflexive->connection != NULL)
            ZelStunEndpointCloseConnection(&reflexive->base->endpoint, reflexive->connection);
        reflexive->candidate->part.reflexive = NULL;
        FreeReflexive_(reflexive, net->allocator);
    }
    ZelVectorDestruct(&net->reflexives);
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
    {
        (*h)->candidate->part.host = NULL;
        DestroyHost_(*h);
    }
    ZelVectorDestruct(&net->hosts);
    ZelWeakPtrDestruct(&net->instance);
    ZelAllocatorDeallocate(net->allocator, net, sizeof(*net));
    instance->net = NULL;
}

void ZelIceInstanceTimersConstruct_(ZelIceInstanceState* instance, ZelTimerManager* timers)
{
    if (timers == NULL)
        return;
    ZelTimerConstruct(&instance->checkWait, CheckWaitTimerExpired_, &instance->self, timers);
    ZelTimerConstruct(&instance->nomination, NominationTimerExpired_, &instance->self, timers);
    ZelTimerConstruct(&instance->closeUnselected, CloseUnselectedTimerExpired_, &instance->self, timers);
    ZelTimerConstruct(&instance->closeInstance, CloseInstanceTimerExpired_, &instance->self, timers);
}

/* Outside the lock, after the network's shutdown stopped them; a timer never made is passed over. */
void ZelIceInstanceTimersDestruct_(ZelIceInstanceState* instance)
{
    ZelTimerDestruct(&instance->closeInstance);
    ZelTimerDestruct(&instance->closeUnselected);
    ZelTimerDestruct(&instance->nomination);
    ZelTimerDestruct(&instance->checkWait);
}

ZelIceInstanceNet* NetCreate_(ZelIceInstanceState* instance)
{
    if (instance->net != NULL)
        return instance->net;
    void* storage = ZelAllocatorAllocate(instance->allocator, sizeof(ZelIceInstanceNet));
    if (storage == NULL)
        return NULL;
    ZelIceInstanceNet* net = static_cast<ZelIceInstanceNet*>(storage);
    memset(storage, 0, sizeof(*net));
    net->allocator = instance->allocator;
    ZelVectorConstructDefault(&net->hosts, instance->allocator);
    ZelVectorConstructDefault(&net->stops, instance->allocator);
    ZelVectorConstructDefault(&net->reflexives, instance->allocator);
    ZelWeakPtrConstructCopy(&net->instance, &instance->self);
    instance->net = net;
    instance->netDestroy = NetDestroy_;
    return net;
}

static void CollectInstances_(ZelIceMediaStream* stream, ZelList<ZelSharedPtr>* instances);
static void CloseAllInstances_(ZelIceMediaStream* stream, ZelList<ZelSharedPtr>* instances);

/* The instances given, or when none are the stream's previous, current and active ones (each once).
   A stop gives those it closed: the previous ones have left the list by then. Outside the lock. */
static void DestroyRetiredRecordsOfAllInstances(ZelIceMediaStream* stream,
                                                ZelList<ZelSharedPtr>* given = NULL)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelList<ZelSharedPtr> collected;
    ZelListConstructDefault(&collected, stream->allocator);
    if (given == NULL)
    {
        ZelMutexLock(&session->lock);
        CollectInstances_(stream, &collected);
        ZelMutexUnlock(&session->lock);
        given = &collected;
    }
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(given); n != ZelListEnd(given); n = n->next)
        DestroyRetiredRecords(stream, &n->element);
    /* An instance let go here is destroyed outside the lock too. */
    ZelListClear(&collected);
}
/* Disables the guards of the instances not yet disabled (waiting for their callbacks); false when
   every one was disabled already. */
static ZelBool DisableGuards_(ZelList<ZelSharedPtr>* instances)
{
    ZelBool fresh = ZEL_FALSE;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(instances); n != ZelListEnd(instances); n = n->next)
    {
        ZelCallbackGuard* guard = &Instance_(&n->element)->guard;
        if (ZelCallbackGuardIsDisabled(guard))
            continue;
        ZelCallbackGuardDisable(guard);
        fresh = ZEL_TRUE;
    }
    return fresh;
}

void ZelIceMediaStreamStop(ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelList<ZelSharedPtr> instances;
    ZelListConstructDefault(&instances, stream->allocator);
    ZelMutexLock(&session->lock);
    CollectInstances_(stream, &instances);
    ZelMutexUnlock(&session->lock);
    /* Disabling waits for callbacks inside: never under the lock they take. */
    ZelMutexAssertNotHeld(&session->lock);
    ZelBool fresh = DisableGuards_(&instances);
    ZEL_TEST_HOOK("ZelIceMediaStreamStop");
    /* The owner may have restarted the stream while the guards were waited for: an instance made
       meanwhile is disabled too before it closes, or its callbacks would outlive the stop. */
    while (fresh)
    {
        ZelListClear(&instances);
        ZelMutexLock(&session->lock);
        CollectInstances_(stream, &instances);
        ZelMutexUnlock(&session->lock);
        fresh = DisableGuards_(&instances);
    }
    ZelIceMultimediaSessionSetGatheringPacing_(&stream->session, stream, ZEL_FALSE);
    ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_FALSE);
    ZelIceMultimediaSessionSetStreamChecking_(&stream->session, stream, ZEL_FALSE);
    CloseAllInstances_(stream, &instances);
    DestroyRetiredRecordsOfAllInstances(stream, &instances);
    /* The previous instances were let go by their close: their records go here, outside the lock. */
    ZelListClear(&instances);
}

/* Previous instances, then the current one, then the active one when it is another. Under the lock. */
static void CollectInstances_(ZelIceMediaStream* stream, ZelList<ZelSharedPtr>* instances)
{
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&stream->previous); n != ZelListEnd(&stream->previous);
         n = n->next)
        ZelListPushBack(instances, &n->element);
    if (stream->current.object != NULL)
        ZelListPushBack(instances, &stream->current);
    if (stream->active.object != NULL && stream->active.object != stream->current.object)
        ZelListPushBack(instances, &stream->active);
}

/* Each instance ends as a close ends it, its owner told that running phases failed, and its
   network shuts down. Called without the lock. */
static void CloseAllInstances_(ZelIceMediaStream* stream, ZelList<ZelSharedPtr>* instances)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(instances); n != ZelListEnd(instances); n = n->next)
    {
        ZelIceInstanceState* instance = Instance_(&n->element);
        CloseOutstandingInstanceState(stream, instance, &n->element);
        ZelMutexLock(&session->lock);
        ZelIceInstanceNet* net = instance->net;
        ZelMutexUnlock(&session->lock);
        ZelMutexAssertNotHeld(&session->lock);
        if (net != NULL)
            NetShutDown_(instance, net);
        else
            StopInstanceTimers_(instance);
    }
}

ZelBool ZelIceMediaStreamReset(ZelIceMediaStream* stream, const ZelSharedPtr*)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* current = Instance_(&stream->current);
    ZelSharedPtr made, oldCurrent, oldActive;
    ZelBool ok = ZelIceInstanceStateCreate(&made, stream, ZelIceInstanceStateComponentCount(current),
                                           current->allocator) != NULL;
    ZelSharedPtrConstructDefault(&oldCurrent);
    ZelSharedPtrConstructDefault(&oldActive);
    if (ok)
    {
        oldCurrent = stream->current;
        oldActive = stream->active;
        stream->current = made;
        ZelSharedPtrConstructDefault(&stream->active);
    }
    ZelMutexUnlock(&session->lock);
    /* Instances may wait for their own callbacks: they go outside the lock. */
    ZelMutexAssertNotHeld(&session->lock);
    ZelSharedPtrDestruct(&oldActive);
    ZelSharedPtrDestruct(&oldCurrent);
    DestroyRetiredRecordsOfAllInstances(stream);
    return ok;
}

/* Every pair stops (a check or nomination under way is reported stopped) and loses its state, so the
   selection goes; every candidate that owns a socket or a request stops. The records change under
   the lock; the stops of timers, requests, endpoints, lookups and connections wait for callbacks that
   take it, so they come after it. */
static void StopInstanceWork_(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelVector<ZelIceHost_*> hosts;
    ZelVector<ZelIceReflexive_*> reflexives;
    ZelVector<ZelIceClosingConnection_> connections;
    ZelVectorConstructDefault(&hosts, instance->allocator);
    ZelVectorConstructDefault(&reflexives, instance->allocator);
    ZelVectorConstructDefault(&connections, instance->allocator);
    ZelMutexLock(&session->lock);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelIceComponentChecks* checks = &instance->components.begin[c].checks;
        ZelList<ZelIceCandidatePair>* pairs = &checks->checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        {
            ZelIceCandidatePairStop_(&p->element);
            ZelIceComponentChecksSetState(checks, &p->element, ZEL_ICECHECKSTATE_NONE);
        }
        checks->selected = NULL;
    }
    /* A record the lists could not take stops with the network's shutdown, or when a close takes it. */
    ZelIceInstanceNet* net = instance->net;
    if (net != NULL)
    {
        ++net->workPins;
        for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
            (void)ZelVectorPushBack(&hosts, h);
        for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end; ++r)
        {
            RetireServerReflexive_(stream, handle, *r, &connections);
            (void)ZelVectorPushBack(&reflexives, r);
        }
    }
    AwaitFlushes_(stream, net);
    ZelMutexUnlock(&session->lock);
    ZelMutexAssertNotHeld(&session->lock);
    ZEL_TEST_HOOK("StopInstanceWork_");
    RunPairStops_(stream, instance);
    CloseConnections_(&connections);
    for (ZelIceReflexive_** r = reflexives.begin; r != reflexives.end; ++r)
        ZelIceLocalCandidateStop_(NULL, *r);
    for (ZelIceHost_** h = hosts.begin; h != hosts.end; ++h)
        ZelIceLocalCandidateStop_(*h, NULL);
    if (net != NULL)
    {
        ZelMutexLock(&session->lock);
        --net->workPins;
        ZelMutexUnlock(&session->lock);
    }
    ZelVectorDestruct(&connections);
    ZelVectorDestruct(&reflexives);
    ZelVectorDestruct(&hosts);
}

/* Ends the instance's work: its timers, pairs and candidates stop, its running phases end, telling
   their callbacks, and it leaves the previous instances. Called without the lock. */
static void CloseOutstandingInstanceState(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                          const ZelSharedPtr* held)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    /* Outside the lock: a stop waits for a callback that may be taking it. From the close-instance
       timer's own callback, its stop does not wait. */
    ZelMutexAssertNotHeld(&session->lock);
    StopInstanceTimers_(instance);
    StopInstanceWork_(stream, held);
    ZelIceTerminated terminated;
    ZelIceTerminatedConstruct(&terminated);
    ZelMutexLock(&session->lock);
    ZelIceMediaStreamRemovePrevious_(stream, instance);
    if (instance->gathering == ZEL_ICEPHASE_RUNNING)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Closing outstanding instance state for ICE stream %p instance %zu: terminating address "
                 "gathering",
                 (void*)stream, instance->number);
        terminated.gathering = instance->gatheringCallback;
        terminated.gatheringData = instance->gatheringUserData;
        instance->gatheringCallback = NULL;
        instance->gathering = ZEL_ICEPHASE_DONE;
    }
    if (instance->checking == ZEL_ICEPHASE_RUNNING)
    {
        terminated.checking = instance->checkingCallback;
        terminated.checkingData = instance->checkingUserData;
        instance->checkingCallback = NULL;
        instance->checking = ZEL_ICEPHASE_DONE;
    }
    ZelSharedPtrAssign(&terminated.instance, held);
    ZelMutexUnlock(&session->lock);
    ZelIceTerminatedFinish(&terminated, stream);
}

/* An empty handle or none names the active instance, else the current one; the instance itself stays a record of the
   stream until it stops, but its timers, sockets, candidates and pairs all go. */
ZelBool ZelIceMediaStreamCloseInstance(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelSharedPtr held;
    ZelSharedPtrConstructDefault(&held);
    if (instance != NULL)
        ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
    ZelMutexUnlock(&session->lock);
    if (instance == NULL)
        return ZEL_FALSE;
    Frame_ frame;
    if (!FrameEnter_(&frame, &instance->self))
    {
        /* Stopped already: nothing of it runs any more. */
        ZelSharedPtrDestruct(&held);
        return ZEL_TRUE;
    }
    CloseOutstandingInstanceState(stream, instance, &held);
    CloseStep_(&frame, ZEL_TRUE);
    ZelSharedPtrDestruct(&held);
    DestroyRetiredRecordsOfAllInstances(stream);
    return ZEL_TRUE;
}

/* A local candidate on a relaying transport is a host to the stream and a relayed candidate to everyone
   else. */
static void ReportRelayed_(ZelTransportAddress* local)
{
    if (local != NULL && ZelTransportIsRelayed(local->transport))
    {
        local->addressType = ZEL_TRANSPORT_ADDRESS_TYPE_RELAY;
        local->flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    }
}

/* Which address of a component's selected pair a getter copies: the valid pair's (what the checks
   found) or the pair's own (what the checks were sent from and to). */
enum SelectedEnd_
{
    SELECTED_LOCAL_,
    SELECTED_BASE_,
    SELECTED_REMOTE_,
    SELECTED_PAIR_REMOTE_
};

static ZelBool GetSelected_(ZelIceMediaStream* stream, uint32_t component, const ZelSharedPtr* handle,
                            ZelTransportAddress* out, SelectedEnd_ end)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceCandidatePair* selected =
        instance != NULL && component >= 1 && component <= ZelIceInstanceStateComponentCount(instance)
            ? instance->components.begin[component - 1].checks.selected
            : NULL;
    const ZelTransportAddress* address = NULL;
    if (selected != NULL && selected->valid != NULL)
        address = end == SELECTED_LOCAL_    ? selected->valid->local
                  : end == SELECTED_BASE_   ? selected->local
                  : end == SELECTED_REMOTE_ ? selected->valid->remote
                                            : selected->remote;
    ZelBool ok = address != NULL && ZelTransportAddressConstructCopy(out, address) != NULL;
    if (ok && (end == SELECTED_LOCAL_ || end == SELECTED_BASE_))
        ReportRelayed_(out);
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream* stream, uint32_t component,
                                                 const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, SELECTED_LOCAL_);
}

ZelBool ZelIceMediaStreamGetSelectedBaseAddress(ZelIceMediaStream* stream, uint32_t component,
                                                const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, SELECTED_BASE_);
}

ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream* stream, uint32_t component,
                                                  const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, SELECTED_REMOTE_);
}

ZelBool ZelIceMediaStreamGetSelectedPairRemoteAddress(ZelIceMediaStream* stream, uint32_t component,
                                                      const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, SELECTED_PAIR_REMOTE_);
}

/* ---- getters and data path ---- */

ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream* stream, uint32_t component,
                                            const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out,
                                            ZelBool validOnly)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok =
        instance != NULL && component >= 1 && component <= ZelIceInstanceStateComponentCount(instance);
    if (ok)
    {
        ZelVectorClear(out);
        ZelList<ZelIceLocalCandidate>* list = &instance->components.begin[component - 1].localCandidates;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list) && ok;
             n = n->next)
            if (!validOnly || n->element.state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
            {
                ok = ZelVector_ZelTransportAddressPushBack(out, &n->element.address);
                ReportRelayed_(ok ? out->end - 1 : NULL);
            }
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

/* What carries a component's media in the active instance; all NULL without a selected pair. */
typedef struct SelectedPath_
{
    ZelTransport* transport;
    ZelTransportSocket* socket;
    ZelTransportConnection* connection;
} SelectedPath_;

static SelectedPath_ GetSelectedPath_(ZelIceMediaStream* stream, uint32_t component)
{
    SelectedPath_ path = {NULL, NULL, NULL};
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Instance_(&stream->active);
    ZelIceCandidatePair* selected =
        instance != NULL && component >= 1 && component <= ZelIceInstanceStateComponentCount(instance)
            ? instance->components.begin[component - 1].checks.selected
            : NULL;
    ZelIceHost_* host =
        selected != NULL ? HostOf_(instance, static_cast<ZelIceLocalCandidate*>(selected->localCandidate)) : NULL;
    if (host != NULL)
    {
        path.transport = host->transport;
        path.socket = host->socket;
        path.connection = selected->connection != NULL ? selected->connection->transportConnection : NULL;
    }
    ZelMutexUnlock(&session->lock);
    return path;
}

ZelTransport* ZelIceMediaStreamGetSelectedTransport(ZelIceMediaStream* stream, uint32_t component)
{
    return GetSelectedPath_(stream, component).transport;
}

ZelTransportSocket* ZelIceMediaStreamGetSelectedSocket(ZelIceMediaStream* stream, uint32_t component)
{
    return GetSelectedPath_(stream, component).socket;
}

ZelTransportConnection* ZelIceMediaStreamGetSelectedConnection(ZelIceMediaStream* stream, uint32_t component)
{
    return GetSelectedPath_(stream, component).connection;
}

/* True when the socket or connection that carries the component's media took the value; without
   a selected pair, when any candidate socket or pair connection took it, or there was none. */
static ZelBool ZelIceComponentSetDscp_(ZelIceInstanceState* instance, uint32_t component, int32_t value)
{
    ZelIceComponent* record = &instance->components.begin[component - 1];
    record->dscp = value;
    record->dscpSet = 1;
    ZelIceCandidatePair* selected = record->checks.selected;
    if (selected != NULL)
    {
        ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(selected->localCandidate));
        ZelBool bySocket = host != NULL && ZelTransportSocketSetDscp(host->socket, value);
        ZelBool byConnection = selected->connection != NULL && selected->connection->transportConnection != NULL &&
                               ZelTransportConnectionSetDscp(selected->connection->transportConnection, value);
        return bySocket || byConnection;
    }
    ZelBool tried = ZEL_FALSE, any = ZEL_FALSE;
    if (instance->net != NULL)
        for (ZelIceHost_** h = instance->net->hosts.begin; h != instance->net->hosts.end; ++h)
            if ((*h)->candidate->componentId == component && (*h)->socket != NULL)
            {
                tried = ZEL_TRUE;
                any = ZelTransportSocketSetDscp((*h)->socket, value) || any;
            }
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(&record->checks.checkList);
         p != ZelListEnd(&record->checks.checkList); p = p->next)
        if (p->element.connection != NULL && p->element.connection->transportConnection != NULL)
        {
            tried = ZEL_TRUE;
            any = ZelTransportConnectionSetDscp(p->element.connection->transportConnection, value) || any;
        }
    return any || !tried;
}

ZelBool ZelIceMediaStreamSetComponentDscp(ZelIceMediaStream* stream, uint32_t component, int32_t value)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* current = Instance_(&stream->current);
    ZelIceInstanceState* active = Instance_(&stream->active);
    ZelBool ok = ZEL_FALSE;
    /* Other numbers name no component: refused rather than stored out of range. */
    if (component >= 1 && component <= ZelIceInstanceStateComponentCount(current))
    {
        ok = ZelIceComponentSetDscp_(current, component, value);
        if (active != NULL && active != current && component <= ZelIceInstanceStateComponentCount(active))
            ok = ZelIceComponentSetDscp_(active, component, value) || ok;
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamSetDscp(ZelIceMediaStream* stream, int32_t value)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    uint32_t count = ZelIceInstanceStateComponentCount(Instance_(&stream->current));
    ZelBool ok = ZEL_TRUE;
    for (uint32_t c = 1; c <= count; ++c)
        ok = ZelIceMediaStreamSetComponentDscp(stream, c, value) && ok;
    ZelMutexUnlock(&session->lock);
    return ok;
}

/* The endpoint and connection of a component's selected pair in the active instance, with the
   instance held and its guard entered so that neither goes away during the send. */
static ZelBool TakeSendPath_(ZelIceMediaStream* stream, uint32_t component, const char* what,
                             ZelSharedPtr* held, ZelStunEndpoint** endpoint,
                             ZelStunEndpointConnection** connection, ZelIceCandidatePair** selected)
{
    ZelMutexHold hold(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(&stream->active);
    if (instance == NULL)
        return ZEL_FALSE;
    ZelIceCandidatePair* pair = component >= 1 && component <= ZelIceInstanceStateComponentCount(instance)
                                    ? instance->components.begin[component - 1].checks.selected
                                    : NULL;
    ZelIceHost_* host =
        pair != NULL ? HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate)) : NULL;
    if (host == NULL || pair->connection == NULL || !ZelCallbackGuardEnter(&instance->guard))
    {
        if (pair == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Ice media stream %p, instance %zu component %lu: %s invoked when no selected pair",
                     (void*)stream, instance->number, (unsigned long)component, what);
        return ZEL_FALSE;
    }
    ZelSharedPtrConstructCopy(held, &stream->active);
    *selected = pair;
    *endpoint = &host->endpoint;
    *connection = pair->connection;
    return ZEL_TRUE;
}

/* Only media that left counts as traffic: after a failed send the pair's keepalive is still due. The
   held instance keeps its pairs. */
static void ReleaseSendPath_(ZelIceMediaStream* stream, ZelSharedPtr* held, ZelIceCandidatePair* pair, ZelBool sent)
{
    if (sent)
    {
        ZelMutexHold hold(&SessionOf_(stream)->lock);
        pair->sentSinceKeepalive = ZEL_TRUE;
    }
    ZelCallbackGuardLeave(&Instance_(held)->guard);
    ZelSharedPtrDestruct(held);
}

ZelBool ZelIceMediaStreamSend(ZelIceMediaStream* stream, uint32_t component, const void* data,
                              uint32_t length)
{
    ZelSharedPtr held;
    ZelStunEndpoint* endpoint = NULL;
    ZelStunEndpointConnection* connection = NULL;
    ZelIceCandidatePair* pair = NULL;
    if (!TakeSendPath_(stream, component, "send", &held, &endpoint, &connection, &pair))
        return ZEL_FALSE;
    ZelBool sent = ZelStunEndpointSend(endpoint, data, length, connection);
    ReleaseSendPath_(stream, &held, pair, sent);
    return sent;
}

ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream* stream, uint32_t component,
                                 const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelSharedPtr held;
    ZelStunEndpoint* endpoint = NULL;
    ZelStunEndpointConnection* connection = NULL;
    ZelIceCandidatePair* pair = NULL;
    if (!TakeSendPath_(stream, component, "sendmsg", &held, &endpoint, &connection, &pair))
        return ZEL_FALSE;
    ZelBool sent = ZelStunEndpointSendMsg(endpoint, buffers, count, connection);
    ReleaseSendPath_(stream, &held, pair, sent);
    return sent;
}

ZelBool ZelIceMediaStreamDeliverDatagram_(ZelIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                          size_t length, const ZelTransportAddress* source)
{
    ZelMutexHold hold(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(&stream->current);
    ZelIceHost_* host = NULL;
    if (instance != NULL && instance->net != NULL)
        for (ZelIceHost_** h = instance->net->hosts.begin; h != instance->net->hosts.end && host == NULL; ++h)
            if ((*h)->candidate->componentId == component)
                host = *h;
    if (host == NULL || !ZelCallbackGuardEnter(&instance->guard))
        return ZEL_FALSE;
    /* Entered while the host is still listed: closing it stops its endpoint before freeing it, and the
       stop waits for this delivery as it waits for its socket's. */
    if (!ZelCallbackGuardEnter(&host->endpoint.guard))
    {
        ZelCallbackGuardLeave(&instance->guard);
        return ZEL_FALSE;
    }
    ZelSharedPtr held;
    ZelSharedPtrConstructCopy(&held, &stream->current);
    hold.Release();
    ZelSocketPacketInfo info;
    memset(&info, 0, sizeof(info));
    ZelTransportReceiver* receiver = &host->endpoint.receiver.base;
    receiver->plugIn->ProcessPacket(receiver, host->socket, data, length, host->transport, source, &info);
    ZelCallbackGuardLeave(&host->endpoint.guard);
    ZelCallbackGuardLeave(&instance->guard);
    ZelSharedPtrDestruct(&held);
    return ZEL_TRUE;
}
