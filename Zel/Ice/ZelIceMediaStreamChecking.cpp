#include "Zel/Ice/ZelIceMediaStreamNetwork_.h"

#include "Zel/Ice/ZelIcePriority.h"

#include <stdio.h>
#include <string.h>

/* Connectivity checks: pairs, their requests and answers, nomination, the endpoint callbacks and
   the paced and timed steps of checking. */

static ZelBool DefaultConnectionNewConnection(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceLocalCandidate* local,
                                              ZelStunEndpointConnection* connection);
static ZelBool OwnsPair_(ZelIceInstanceState* instance, const void* candidate);
static ZelIceCandidatePair* PairOfRequest_(ZelIceInstanceState* instance, const void* record);

/* A default pair selected without a check is kept alive as a checked one is. */
static ZelBool CompleteDefault_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                ZelIceCandidatePair* pair)
{
    if (!CompleteDefaultCandidatesForComponent(stream, handle, pair))
        return ZEL_FALSE;
    StartPairKeepalive_(stream, pair);
    return ZEL_TRUE;
}

/* The pair's framer serves a stream connection of its own; a datagram one takes none. */
static ZelStreamFramer* FramerOf_(ZelIceHost_* host, ZelIceCandidatePair* pair)
{
    return ZelTransportIsDatagram(host->transport) ? NULL : &pair->framer.header;
}

ZelIceCandidatePair* FindPair(ZelIceMediaStream*, const ZelSharedPtr* handle,
                              const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote)
{
    ZelList<ZelIceCandidatePair>* pairs =
        &Instance_(handle)->components.begin[local->componentId - 1].checks.checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (p->element.localCandidate == local && p->element.remoteCandidate == remote)
            return &p->element;
    return NULL;
}

ZelIceValidPair* FindValidPair(ZelIceMediaStream*, const ZelSharedPtr* handle,
                               const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote)
{
    ZelList<ZelIceValidPair>* list =
        &Instance_(handle)->components.begin[local->componentId - 1].checks.validList;
    for (ZelListNode<ZelIceValidPair>* v = ZelListBegin(list); v != ZelListEnd(list); v = v->next)
        if (v->element.local == &local->address && v->element.remote == &remote->address)
            return &v->element;
    return NULL;
}

static uint32_t ComponentOf_(const ZelIceCandidatePair* pair)
{
    return static_cast<const ZelIceLocalCandidate*>(pair->localCandidate)->componentId;
}

/* "L/R (local address/remote address, priority 0xL/0xR)": how the debug lines name a pair. */
typedef struct PairText_
{
    char text[640];
} PairText_;

static PairText_ DescribePair_(const ZelIceCandidatePair* pair)
{
    PairText_ out;
    char localText[256], remoteText[256];
    FormatAddress_(pair->local, localText, sizeof(localText));
    FormatAddress_(pair->remote, remoteText, sizeof(remoteText));
    snprintf(out.text, sizeof(out.text), "%s/%s (%s/%s, priority 0x%x/0x%x)",
             ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote), localText,
             remoteText, (unsigned)pair->local->priority, (unsigned)pair->remote->priority);
    return out;
}

/* The end of a pair's request: a nomination names the valid pair and, as its base, the pair whose
   check found it; a check that was stopped says so. */
static void LogRequestEnded_(const char* function, ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                             const ZelIceCandidatePair* pair, ZelBool nomination, ZelBool stopped)
{
    if (nomination && pair->valid != NULL)
        ICE_LOG_AS_(
            function, ZEL_LOGLEVEL_DEBUG,
            "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p, instance %zu failed",
            ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
            ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
            (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
    else
        ICE_LOG_AS_(function, ZEL_LOGLEVEL_DEBUG,
                    "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu %s",
                    ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                    (unsigned long)ComponentOf_(pair), (void*)stream, instance->number,
                    stopped ? "stopped" : "failed");
}

static void ClosePair_(ZelIceInstanceState* instance, ZelIceCandidatePair* pair)
{
    ZelIceComponentChecksSetState(&instance->components.begin[ComponentOf_(pair) - 1].checks, pair,
                                  ZEL_ICECHECKSTATE_FAILED);
    pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    pair->context.kind = ZEL_ICECONNECTION_CLOSED;
    pair->context.inUse = ZEL_FALSE;
}

/* A check that failed before its request went out: the connection stays the pair's, so a triggered
   check can start it again. */
static void FailPair_(ZelIceInstanceState* instance, ZelIceCandidatePair* pair)
{
    ZelIceComponentChecksSetState(&instance->components.begin[ComponentOf_(pair) - 1].checks, pair,
                                  ZEL_ICECHECKSTATE_FAILED);
    pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    pair->context.inUse = ZEL_FALSE;
}

/* A component's DSCP value goes on every connection its checks open or adopt. */
static void ApplyDscp_(ZelIceInstanceState* instance, ZelIceCandidatePair* pair)
{
    ZelIceComponent* component = &instance->components.begin[ComponentOf_(pair) - 1];
    if (component->dscpSet && pair->connection != NULL && pair->connection->transportConnection != NULL)
        ZelTransportConnectionSetDscp(pair->connection->transportConnection, component->dscp);
}

/* The pair's connection serves a check (or a default pair) from now on. */
static void SetConnectionContext_(ZelIceCandidatePair* pair, uint32_t kind, ZelBool inUse)
{
    pair->context.kind = kind;
    pair->context.owner = pair;
    pair->context.inUse = inUse;
}

/* A request of the pair failed at the endpoint or was stopped: neither is tried again. */
static void ConnectivityCheckFailed(const ZelSharedPtr* handle, int32_t status, ZelIceCandidatePair* pair)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ClosePair_(instance, pair);
    LogRequestEnded_("ConnectivityCheckFailed", instance->stream, instance, pair, ZEL_FALSE,
                     status == ZEL_STUN_REQUEST_STOPPED);
}

static void NominationFailed(const ZelSharedPtr* handle, int32_t status, ZelIceCandidatePair* pair)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ClosePair_(instance, pair);
    LogRequestEnded_("NominationFailed", instance->stream, instance, pair, ZEL_TRUE,
                     status == ZEL_STUN_REQUEST_STOPPED);
}

/* The keepalive timer and the request at the endpoint are stopped once the session lock is left
   (RunPairStops_): either stop waits for a callback that takes it. Reported as stopped here, the
   request's own end then finds nothing to report. Under the lock. */
void ZelIceCandidatePairStop_(ZelIceCandidatePair* pair)
{
    /* A pair is only in its own instance's lists, so the instance outlives it. */
    ZelIceInstanceState* instance = pair->instance;
    ZelSharedPtr named = InstanceHandle_(instance);
    ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
    ZelBool outstanding = pair->request.kind == ZEL_ICESTUNTRANSACTION_CHECK ||
                          pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION;
    if (instance->net != NULL && (ZelTimerIsActive(&pair->keepalive) || (outstanding && host != NULL)))
    {
        ZelIcePairStop_ stop;
        memset((void*)&stop, 0, sizeof(stop));
        stop.pair = pair;
        if (outstanding && host != NULL)
        {
            stop.endpoint = &host->endpoint;
            stop.request = pair->request;
        }
        ForgetPairStops_(instance, pair);
        (void)ZelVectorPushBack(&instance->net->stops, &stop);
    }
    if (pair->request.kind == ZEL_ICESTUNTRANSACTION_CHECK)
        ConnectivityCheckFailed(&named, ZEL_STUN_REQUEST_STOPPED, pair);
    else if (pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION)
        NominationFailed(&named, ZEL_STUN_REQUEST_STOPPED, pair);
    pair->context.kind = ZEL_ICECONNECTION_CLOSED;
    pair->context.inUse = ZEL_FALSE;
}

/* A pair that will never be checked again: it fails for good, and a connection of its own closes
   after the lock (one a peer opened stays the host's). Should no slot be left, the connection stays
   with the pair until the instance closes. */
static void StopPair_(ZelIceInstanceState* instance, ZelIceCandidatePair* pair, Outbox_* outbox)
{
    ZelIceCandidatePairStop_(pair);
    ClosePair_(instance, pair);
    ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
    if (pair->connection == NULL || host == NULL || IsAccepted_(host, pair->connection))
        return;
    OutItem_* item = OutboxSlot_(outbox, __func__);
    if (item == NULL)
        return;
    /* The connection reads with the pair's framer: a close that retires the pair meanwhile waits. */
    if (ZelCallbackGuardEnter(&pair->context.guard))
        item->pair = pair;
    OutboxCommit_(outbox, item, OUT_CLOSE_, &host->endpoint, pair->connection, NULL, instance);
    pair->connection = NULL;
}

void FailPairAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceCandidatePair* pair,
                        uint32_t outstanding, int32_t status)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    /* Retired pairs are destroyed once the close step leaves the lock. */
    if (OwnsPair_(instance, pair) && pair->request.kind == outstanding &&
        (pair->state == ZEL_ICECHECKSTATE_INPROGRESS || pair->state == ZEL_ICECHECKSTATE_NOMINATING))
    {
        ZelBool network = status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED;
        if (outstanding == ZEL_ICESTUNTRANSACTION_CHECK && network)
            ICE_LOG_AS_(
                "CompleteConnectivityCheck", ZEL_LOGLEVEL_INFO,
                "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of "
                "stream %p instance %zu: network error",
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
        else if (outstanding == ZEL_ICESTUNTRANSACTION_CHECK)
            ICE_LOG_AS_(
                "CompleteConnectivityCheck", ZEL_LOGLEVEL_ERROR,
                "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of "
                "stream %p instance %zu: status %d",
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)ComponentOf_(pair), (void*)stream, instance->number, (int)status);
        else
        {
            /* The valid pair is the one nominated; the pair whose check found it is the base. */
            const char* validLocal = ZelIceAddressFoundation(pair->valid->local);
            const char* validRemote = ZelIceAddressFoundation(pair->valid->remote);
            if (network)
                ICE_LOG_AS_(
                    "StartNomination", ZEL_LOGLEVEL_INFO,
                    "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of "
                    "component %lu of stream %p instance %zu: network error",
                    validLocal, validRemote, ZelIceAddressFoundation(pair->local),
                    ZelIceAddressFoundation(pair->remote), (unsigned long)ComponentOf_(pair), (void*)stream,
                    instance->number);
            else
                ICE_LOG_AS_(
                    "StartNomination", ZEL_LOGLEVEL_ERROR,
                    "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of "
                    "component %lu of stream %p instance %zu: status %d",
                    validLocal, validRemote, ZelIceAddressFoundation(pair->local),
                    ZelIceAddressFoundation(pair->remote), (unsigned long)ComponentOf_(pair), (void*)stream,
                    instance->number, (int)status);
        }
        ClosePair_(instance, pair);
    }
    ZelMutexUnlock(&session->lock);
}

/* ---- messages ---- */

/* A connection kept from an earlier check, or one the peer opened, answers for itself; one that
   cannot say is taken as open. */
static int32_t ExistingConnectionState_(ZelStunEndpointConnection* connection)
{
    ZelTransportConnection* transport = connection->transportConnection;
    if (transport == NULL || transport->plugIn->GetState == NULL)
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    return ZelTransportConnectionGetState(transport);
}

/* Opens the pair's connection when it has none; a check that starts asks a connection it already has
   whether it is open. False, logged, when no connection could be had. */
static ZelBool OpenPairConnection_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                   ZelIceCandidatePair* pair, ZelIceHost_* host, ZelBool starting,
                                   int32_t* state)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    if (pair->connection == NULL)
    {
        ZelStatusCode status = 0;
        ZelTransportAddress built;
        ZelBool isBuilt = ZEL_FALSE;
        const ZelTransportAddress* destination =
            GetCheckDestinationAddress(stream, handle, pair->local, pair->remote,
                                       pair->nat64.prefixLength != 0 ? &pair->nat64 : NULL, &built, &isBuilt);
        if (destination == NULL)
        {
            ICE_LOG_AS_("StartConnectivityCheck", ZEL_LOGLEVEL_ERROR,
                        "Could not get destination transport address (to set scope ID) for connectivity "
                        "check %s/%s of "
                        "component %lu of stream %p instance %zu",
                        ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                        (unsigned long)local->componentId, (void*)stream, instance->number);
            return ZEL_FALSE;
        }
        SetConnectionContext_(pair, ZEL_ICECONNECTION_CHECK, ZEL_FALSE);
        pair->endpoint = &host->endpoint;
        pair->connection = ZelStunEndpointOpenConnection(&host->endpoint, destination, FramerOf_(host, pair),
                                                         &pair->context, state, &status);
        if (isBuilt)
            ZelTransportAddressDestruct(&built);
        if (pair->connection == NULL)
        {
            ICE_LOG_AS_("StartConnectivityCheck", ZEL_LOGLEVEL_ERROR,
                        "Could not open connection to ICE Peer for connectivity check %s/%s of component %zu "
                        "of stream "
                        "%p instance %zu: status code %d",
                        ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                        (size_t)local->componentId, (void*)stream, instance->number, (int)status);
            return ZEL_FALSE;
        }
        ApplyDscp_(instance, pair);
    }
    else if (starting)
        *state = ExistingConnectionState_(pair->connection);
    return ZEL_TRUE;
}

/* The STUN request of a check or a nomination on a connection in the given state, queued; the pair
   keeps which one is under way. On failure the pair is failed here, and false. */
static ZelBool SendPairRequest_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                ZelIceCandidatePair* pair, ZelIceHost_* host, int32_t state,
                                ZelBool useCandidate, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    if (state == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
    {
        ICE_LOG_AS_(
            "StartConnectivityCheck", ZEL_LOGLEVEL_INFO,
            "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p "
            "instance %zu",
            ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
            (unsigned long)local->componentId, (void*)stream, instance->number);
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    if (state != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
    {
        /* A relay asks its server for a permission first: the request follows the connect. */
        ICE_LOG_AS_(
            "StartConnectivityCheck", ZEL_LOGLEVEL_DEBUG,
            "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu of stream %p "
            "instance %zu",
            ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
            (unsigned long)local->componentId, (void*)stream, instance->number);
        pair->request.kind = ZEL_ICESTUNTRANSACTION_CONNECTING;
        return ZEL_TRUE;
    }
    pair->context.inUse = ZEL_TRUE;
    ZelString userName;
    /* Only an allocation fails here, one among many: the point lets a test fail just this one. */
    if (ZEL_TEST_HOOK_FAILS("SendPairRequest_.userName") ||
        !ZelStringConstructFormatted(&userName, instance->allocator, "%s:%s",
                                     ZelStringCStr(&instance->remoteUfrag),
                                     ZelStringCStr(&instance->localUfrag)))
    {
        if (useCandidate)
        {
            ICE_LOG_AS_(
                "StartNomination", ZEL_LOGLEVEL_ERROR,
                "Could not construct ICE username for nomination of %s/%s (base %s/%s) of component %lu of "
                "stream %p instance %zu",
                ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)local->componentId, (void*)stream, instance->number);
            ClosePair_(instance, pair);
        }
        else
        {
            ICE_LOG_AS_(
                "CompleteConnectivityCheck", ZEL_LOGLEVEL_ERROR,
                "Could not construct ICE username for connectivity check %s/%s of component %lu of stream %p "
                "instance %zu",
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)local->componentId, (void*)stream, instance->number);
            FailPair_(instance, pair);
        }
        return ZEL_FALSE;
    }
    uint32_t index = local->addressIndex < 0 ? 0 : (uint32_t)local->addressIndex;
    uint32_t priority = ComputeCandidatePriority(
        stream, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, index, 0, local->componentId,
        ZelTransportIsDatagram(local->address.transport), ConnectionModeOf_(&local->address), 0);
    /* A send that fails at the flush reaches the pair's failure path there, with the endpoint's status. */
    int32_t status = 0;
    ZelBool sent = SendBindingRequest(
        stream, handle, &host->endpoint, pair->connection, &pair->request,
        useCandidate ? ZEL_ICESTUNTRANSACTION_NOMINATION : ZEL_ICESTUNTRANSACTION_CHECK, pair, &userName,
        &instance->remotePassword, priority, ZEL_TRUE, useCandidate, ZEL_TRUE, &status, instance, outbox);
    ZelStringDestruct(&userName);
    if (sent)
        pair->requestControlling = instance->controlling;
    /* Named once the request is on its way: a check whose connection was still opening logs here when
       the connect completes. */
    if (sent && !useCandidate && ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
        ICE_LOG_AS_("CompleteConnectivityCheck", ZEL_LOGLEVEL_DEBUG,
                    "Started ICE connectivity check %s of component %lu of stream %p instance %zu [%s]",
                    DescribePair_(pair).text, (unsigned long)local->componentId, (void*)stream,
                    instance->number, instance->controlling ? "controlling" : "controlled");
    if (!sent)
        ClosePair_(instance, pair);
    return sent;
}

/* A check's or a nomination's request on the pair's connection, opened first when it has none. On
   failure the pair is failed here, and false. */
static ZelBool QueuePairRequest_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                 ZelIceCandidatePair* pair, ZelBool useCandidate, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
    int32_t state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    if (host == NULL || !OpenPairConnection_(stream, handle, pair, host, ZEL_FALSE, &state))
    {
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    return SendPairRequest_(stream, handle, pair, host, state, useCandidate, outbox);
}

/* True when the check is under way (its connection may still be opening). */
static ZelBool StartConnectivityCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                      ZelIceCandidatePair* pair, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (pair->context.kind == ZEL_ICECONNECTION_CLOSED)
    {
        ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_FAILED);
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not starting connectivity check %s/%s of component %lu of stream %p instance %zu: connection "
                 "already closed",
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
        return ZEL_FALSE;
    }
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
    int32_t state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    if (host == NULL || !OpenPairConnection_(stream, handle, pair, host, ZEL_TRUE, &state))
    {
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    /* In progress only once the connection is there: its callbacks take the session lock held here,
       so none of them sees the pair before that. */
    ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_INPROGRESS);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime();
    return SendPairRequest_(stream, handle, pair, host, state, ZEL_FALSE, outbox);
}

/* Starts the pair the paced step would pick, if any. */
static void StartNextCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle, Outbox_* outbox)
{
    ZelIceCandidatePair* pair = FindNextCheck(stream, handle);
    if (pair != NULL)
        StartConnectivityCheck(stream, handle, pair, outbox);
}

static ZelBool StartNomination(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                               ZelIceCandidatePair* pair, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (!QueuePairRequest_(stream, handle, pair, ZEL_TRUE, outbox))
        return ZEL_FALSE;
    ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_NOMINATING);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
    {
        char validLocal[256], validRemote[256], baseLocal[256], baseRemote[256];
        FormatAddress_(pair->valid->local, validLocal, sizeof(validLocal));
        FormatAddress_(pair->valid->remote, validRemote, sizeof(validRemote));
        FormatAddress_(pair->local, baseLocal, sizeof(baseLocal));
        FormatAddress_(pair->remote, baseRemote, sizeof(baseRemote));
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Started ICE nomination of %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu "
                 "of stream %p instance %zu",
                 ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
                 validLocal, validRemote, (unsigned)pair->valid->local->priority,
                 (unsigned)pair->valid->remote->priority, ZelIceAddressFoundation(pair->local),
                 ZelIceAddressFoundation(pair->remote), baseLocal, baseRemote, (unsigned long)ComponentOf_(pair),
                 (void*)stream, instance->number);
    }
    return ZEL_TRUE;
}

/* ---- nomination ---- */

/* True when the timer was started. */
static ZelBool MaybeStartNominationTimer(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (instance->net == NULL || ZelTimerIsActive(&instance->nomination))
        return ZEL_FALSE;
    ZelTime value = 0;
    if (!ZelIceMediaStreamGetNominationWait_(stream, instance, &value))
        return ZEL_FALSE;
    return ZelTimerStart(&instance->nomination, value);
}

static ZelBool MaybeStartNomination(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t component,
                                    ZelBool succeededOnly, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (!instance->controlling || instance->checking != ZEL_ICEPHASE_RUNNING)
        return ZEL_FALSE;
    ZelIceValidPair* valid = FindPairToNominate(stream, handle, component, succeededOnly);
    if (valid == NULL || valid->pair == NULL)
    {
        MaybeStartNominationTimer(stream, handle);
        return ZEL_FALSE;
    }
    if (valid->pair->state == ZEL_ICECHECKSTATE_NOMINATING ||
        valid->pair->state == ZEL_ICECHECKSTATE_SELECTED)
        return ZEL_TRUE;
    return StartNomination(stream, handle, valid->pair, outbox);
}

/* The best succeeded pair of every component that has none nominated. */
static void NominateNow_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    for (uint32_t c = 1; c <= instance->componentCountInUse; ++c)
    {
        ZelIceValidPair* valid = FindPairToNominate(stream, handle, c, ZEL_TRUE);
        if (valid == NULL || valid->pair == NULL)
        {
            MaybeStartNominationTimer(stream, handle);
            continue;
        }
        if (valid->pair->state != ZEL_ICECHECKSTATE_NOMINATING &&
            valid->pair->state != ZEL_ICECHECKSTATE_SELECTED)
            StartNomination(stream, handle, valid->pair, outbox);
    }
}

/* ---- responses ---- */

/* The remote address of a connection, or false after the line that names which one was missing. */
static ZelBool ResponseAddress_(ZelStunEndpointConnection* connection, ZelTransportAddress* out,
                                const char* noAddress, const char* noSocketAddress)
{
    if (connection == NULL || connection->transportConnection == NULL ||
        !ZelTransportConnectionGetRemoteAddress(connection->transportConnection, out))
    {
        ICE_LOG_AS_("ConnectivityCheckResponseReceived", ZEL_LOGLEVEL_ERROR, "%s", noAddress);
        return ZEL_FALSE;
    }
    if (!HasSocketAddress_(out))
    {
        ICE_LOG_AS_("ConnectivityCheckResponseReceived", ZEL_LOGLEVEL_ERROR, "%s", noSocketAddress);
        ZelTransportAddressDestruct(out);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A response must come from where its request went, on whichever connection it arrived. */
static ZelBool SameRemote_(ZelStunEndpointConnection* arrived, ZelStunEndpointConnection* sent)
{
    ZelTransportAddress source, destination;
    if (!ResponseAddress_(arrived, &source, "Could not get remote address for ICE connectivity check response",
                          "Could not get remote socket address for ICE connectivity check response"))
        return ZEL_FALSE;
    if (!ResponseAddress_(sent, &destination, "Could not get dest address for ICE connectivity check response",
                          "Could not get dest socket address for ICE connectivity check response"))
    {
        ZelTransportAddressDestruct(&source);
        return ZEL_FALSE;
    }
    ZelBool same = ZelSocketAddressEqual(&source.socketAddress, &destination.socketAddress);
    if (!same)
    {
        char sourceText[256], destinationText[256];
        ZelSocketAddressFormatCStr(&source.socketAddress, sourceText, sizeof(sourceText));
        ZelSocketAddressFormatCStr(&destination.socketAddress, destinationText, sizeof(destinationText));
        ICE_LOG_AS_("ConnectivityCheckResponseReceived", ZEL_LOGLEVEL_ERROR,
                    "Source of connectivity check response %s does not match destination of request %s",
                    sourceText, destinationText);
    }
    ZelTransportAddressDestruct(&destination);
    ZelTransportAddressDestruct(&source);
    return same;
}

static ZelIceLocalCandidate* AddLocalPeerReflexiveCandidate(ZelIceMediaStream* stream,
                                                            const ZelSharedPtr* handle,
                                                            ZelIceCandidatePair* pair,
                                                            const ZelSocketAddress* mapped)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceLocalCandidate* base = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    uint32_t index = base->addressIndex < 0 ? 0 : (uint32_t)base->addressIndex;
    char foundation[256];
    snprintf(foundation, sizeof(foundation), "P%lu-%s", (unsigned long)index,
             ZelIceAddressFoundation(pair->remote));
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromSocketAddress(&address, base->address.transport, mapped) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE address for ICE peer-reflexive candidate");
        return NULL;
    }
    ZelIceLocalCandidate* added = NULL;
    if (!ZelTransportAddressSetFoundation(&address, foundation, instance->allocator))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE peer-reflexive candidate");
    else if (!ZelTransportAddressSetRelatedAddress(&address, &base->address.socketAddress))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set related address for ICE peer-reflexive candidate");
    else
    {
        address.priority = ComputeCandidatePriority(
            stream, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, index, 0, base->componentId,
            ZelTransportIsDatagram(base->address.transport), ConnectionModeOf_(&base->address), 0);
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        if (base->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)
        {
            address.connectionMode = base->address.connectionMode;
            address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        }
        added = AddLocalCandidate(stream, handle, &address, base->componentId, base->defaultInterface,
                                  ZEL_TRANSPORT_ADDRESS_STATE_VALID);
        if (added != NULL)
        {
            added->addressIndex = base->addressIndex;
            added->base = base;
            added->pair = pair;
            added->temporary = 0;
        }
        else
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not insert ICE peer-reflexive candidate into candidate list");
    }
    ZelTransportAddressDestruct(&address);
    return added;
}

static uint16_t ErrorCodeOf_(const ZelStunMessage* message)
{
    if ((message->type & ZEL_STUN_CLASS_MASK) != ZEL_STUN_CLASS_ERROR_RESPONSE)
        return 0;
    const ZelVector<ZelStunAttribute>* attributes = &message->attributes;
    for (const ZelStunAttribute* a = attributes->begin; a != attributes->end; ++a)
    {
        const ZelStunErrorCode* error = ZelStunAttributeGetErrorCode(a);
        if (error != NULL)
            return error->code;
    }
    return 0;
}

/* The raw message is not read: the parsed one carries all the response says. */
static void ConnectivityCheckResponseReceived(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceCandidatePair* pair, const ZelStunMessage* message,
                                              const ZelDataBuffer*, ZelStunEndpointConnection* connection)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (pair->state != ZEL_ICECHECKSTATE_INPROGRESS)
        return;
    pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    if (ErrorCodeOf_(message) == 487)
    {
        /* The peer kept the role we claimed: take the other one and check this pair again, or
           both agents claiming one role would fail every pair the loser checked first. */
        if (instance->controlling == pair->requestControlling)
        {
            instance->controlling = pair->requestControlling ? 0 : 1;
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Role conflict reported by ICE peer: switching to %s role",
                     instance->controlling ? "controlling" : "controlled");
        }
        ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_WAITING);
        return;
    }
    uint32_t componentId = ComponentOf_(pair);
    ZelIceRemoteCandidate* remote = static_cast<ZelIceRemoteCandidate*>(pair->remoteCandidate);
    ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    ZelSocketAddress mapped;
    ZelIceLocalCandidate* seen = NULL;
    ZelIceValidPair* valid = NULL;
    if (local->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not processing ICE connectivity check response %s/%s of component %lu of stream %p, instance "
                 "%zu: local candidate is in state %s",
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)componentId, (void*)stream, instance->number,
                 ZelTransportAddressStateName(local->state));
        goto failed;
    }
    if (!SameRemote_(connection, pair->connection))
        goto failed;
    if (!ParseBindingResponse(stream, handle, message, &mapped))
        goto failed;
    if (ZelSocketAddressEqual(&mapped, &local->address.socketAddress))
        seen = local;
    else
    {
        seen = FindLocalCandidateByAddress(stream, handle, local->address.transport, &mapped, componentId);
        if (seen == NULL)
            seen = AddLocalPeerReflexiveCandidate(stream, handle, pair, &mapped);
        if (seen == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add new peer-reflexive candidate");
            goto failed;
        }
    }
    valid = FindValidPair(stream, handle, seen, remote);
    if (valid == NULL)
        valid = AddValid(stream, handle, seen, remote, pair);
    if (valid == NULL)
        goto failed;
    pair->valid = valid;
    ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_SUCCEEDED);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime() - pair->checkTime;
    StartPairKeepalive_(stream, pair);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
        ICE_LOG_(
            ZEL_LOGLEVEL_DEBUG,
            "ICE connectivity check %s of component %lu of stream %p, instance %zu successful (check took "
            "%lld.%03ld s)",
            DescribePair_(pair).text, (unsigned long)componentId, (void*)stream, instance->number,
            (long long)(pair->checkTime / 1000000000), (long)(pair->checkTime % 1000000000 / 1000000));
    if (pair->nominatedByPeer)
        SelectNominatedPair(stream, handle, pair);
    return;

failed:
    ClosePair_(instance, pair);
    LogRequestEnded_("ConnectivityCheckResponseReceived", stream, instance, pair, ZEL_FALSE, ZEL_FALSE);
}

static void NominationResponseReceived(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                       ZelIceCandidatePair* pair, const ZelStunMessage* message)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (pair->state != ZEL_ICECHECKSTATE_NOMINATING)
        return;
    pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    uint32_t componentId = ComponentOf_(pair);
    ZelSocketAddress mapped;
    ZelBool parsed = ParseBindingResponse(stream, handle, message, &mapped);
    if (!parsed || !ZelSocketAddressEqual(&mapped, &pair->valid->local->socketAddress))
    {
        if (parsed)
        {
            char seen[256], previous[256];
            ZelSocketAddressFormatCStr(&mapped, seen, sizeof(seen));
            ZelSocketAddressFormatCStr(&pair->valid->local->socketAddress, previous, sizeof(previous));
            ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                     "Mapped address %s in nomination response does not match previous mapped address %s for "
                     "connectivity check %s/%s of component %lu of stream %p, instance %zu",
                     seen, previous, ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                     (unsigned long)componentId, (void*)stream, instance->number);
        }
        ClosePair_(instance, pair);
        LogRequestEnded_("NominationResponseReceived", stream, instance, pair, ZEL_TRUE, ZEL_FALSE);
        return;
    }
    SelectNominatedPair(stream, handle, pair);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p, instance %zu successful",
             ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
             ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
             (unsigned long)componentId, (void*)stream, instance->number);
    ZelIceMediaStreamUnfreezeFoundation_(stream, ZelIceAddressFoundation(pair->local),
                                         ZelIceAddressFoundation(pair->remote));
    /* Other streams follow a foundation only once this stream's lower components all work. */
    ZelIceComponentChecks* components[64];
    uint32_t count = ComponentChecksOf_(instance, ZelIceInstanceStateComponentCount(instance), components);
    if (LowerComponentsHaveValidPairs(components, count))
        ZelIceMultimediaSessionUnfreezeFoundation_(&stream->session, stream,
                                                   ZelIceAddressFoundation(pair->local),
                                                   ZelIceAddressFoundation(pair->remote));
}

/* ---- requests ---- */

/* A connection a peer opened to a passive candidate gets its pair only here, at the first request on
   it that passed the integrity check: were it paired at the connect, anyone reaching the port would
   make remote candidates and pairs. Until then the host only holds it (ZelIceMediaStreamOnNewConnection_).
   Its remote candidate, known so far only by this connection, is pending, so the new pair (the caller
   found none of the two) waits passive for the request, whose actions then start its check. NULL when
   no pair could be added. Under the lock. */
static ZelIceCandidatePair*
ConnectivityCheckNewConnection(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                               ZelIceLocalCandidate* local, ZelStunEndpointConnection* connection,
                               ZelIceRemoteCandidate* remote, const ZelTransportAddress* source)
{
    ZelIceInstanceState* instance = Instance_(handle);
    remote->state = ZEL_TRANSPORT_ADDRESS_STATE_PENDING;
    ZelIceCandidatePair* pair = AddCheck(stream, handle, local, remote, ZEL_TRUE, NULL);
    if (pair == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
        return NULL;
    }
    pair->connection = connection;
    pair->endpoint = NULL; /* the host closes what a peer opened */
    SetConnectionContext_(pair, ZEL_ICECONNECTION_CHECK, ZEL_TRUE);
    ApplyDscp_(instance, pair);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
    {
        char text[256];
        FormatAddress_(source, text, sizeof(text));
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "New connection from %s for check %s/%s of component %lu of stream %p, instance %zu",
                 text, ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)local->componentId, (void*)stream, instance->number);
    }
    return pair;
}

/* What an accepted request sets off: the triggered check on the pair of its local candidate and its
   source, and the peer's nomination. */
static void DoRequestActions(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                             ZelIceLocalCandidate* local, const ZelTransportAddress* source,
                             uint32_t priority, ZelBool useCandidate, ZelStunEndpointConnection* adopt,
                             Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponent* component = &instance->components.begin[local->componentId - 1];
    ZelIceComponentChecks* checks = &component->checks;
    if (component->unselectedClosed)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not performing request actions for connectivity check received on local candidate %s of "
                 "component %lu of stream %p, instance %zu: unselected candidates already closed",
                 ZelIceAddressFoundation(&local->address), (unsigned long)local->componentId, (void*)stream,
                 instance->number);
        return;
    }
    if (local->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not performing request actions for connectivity check received on local candidate %s of "
                 "component %lu of stream %p, instance %zu: local candidate is in state %s",
                 ZelIceAddressFoundation(&local->address), (unsigned long)local->componentId, (void*)stream,
                 instance->number, ZelTransportAddressStateName(local->state));
        return;
    }
    ZelBool changed = ZEL_FALSE;
    ZelIceRemoteCandidate* remote = ZelIceMediaStreamLearnRemoteCandidate_(
        stream, instance, local->componentId, source, priority, &changed, "DoRequestActions");
    if (remote == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add remote peer-reflexive candidate");
        return;
    }
    ZelIceCandidatePair* pair = FindPair(stream, handle, local, remote);
    ZelIceHost_* host = adopt != NULL ? HostOf_(instance, local) : NULL;
    /* The peer opened the connection before it sent this on it: the connection's pair comes first. */
    if (pair == NULL && host != NULL && IsAccepted_(host, adopt))
    {
        pair = ConnectivityCheckNewConnection(stream, handle, local, adopt, remote, source);
        if (pair == NULL)
            return;
    }
    remote->state = ZEL_TRANSPORT_ADDRESS_STATE_VALID;
    if (pair != NULL && changed)
        pair->priority = ComputePairPriority(stream, handle, local, remote);
    else if (pair == NULL)
    {
        pair = AddCheck(stream, handle, local, remote, ZEL_TRUE, NULL);
        if (pair == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
            return;
        }
    }
    if (pair->context.kind == ZEL_ICECONNECTION_CLOSED)
    {
        /* A connection the failed check left open goes with it. */
        StopPair_(instance, pair, outbox);
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Not starting connectivity check %s/%s of component %lu of stream %p, instance %zu: connection "
                 "already closed",
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)local->componentId, (void*)stream, instance->number);
        return;
    }
    /* A passive candidate's checks run on the connection the peer opened. */
    if (pair->connection == NULL && adopt != NULL)
    {
        pair->connection = adopt;
        pair->endpoint = NULL; /* the host closes what a peer opened */
        SetConnectionContext_(pair, ZEL_ICECONNECTION_CHECK, ZEL_TRUE);
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
        {
            char text[256];
            FormatAddress_(source, text, sizeof(text));
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                     "New connection from %s for check %s/%s of component %lu of stream %p, instance %zu", text,
                     ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                     (unsigned long)local->componentId, (void*)stream, instance->number);
        }
    }
    switch (pair->state)
    {
    case ZEL_ICECHECKSTATE_FROZEN:
    case ZEL_ICECHECKSTATE_WAITING:
    case ZEL_ICECHECKSTATE_PASSIVE:
    case ZEL_ICECHECKSTATE_FAILED:
        if (checks->selected != NULL)
        {
            StopPair_(instance, pair, outbox);
            ICE_LOG_(
                ZEL_LOGLEVEL_DEBUG,
                "Not starting connectivity check %s/%s of component %lu of stream %p, instance %zu: already "
                "have a selected pair",
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)local->componentId, (void*)stream, instance->number);
            return;
        }
        /* Also once checking has ended without a selection: a late peer may still get through. */
        ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_WAITING);
        StartConnectivityCheck(stream, handle, pair, outbox);
        break;
    case ZEL_ICECHECKSTATE_INPROGRESS:
        /* The peer reached us, so our request may now get through: send it again at once. */
        if (pair->request.kind == ZEL_ICESTUNTRANSACTION_CHECK)
        {
            ZelIceHost_* host = HostOf_(instance, local);
            OutItem_* item = host != NULL ? OutboxSlot_(outbox, __func__) : NULL;
            if (item != NULL)
            {
                item->request = pair->request;
                OutboxCommit_(outbox, item, OUT_RETRANSMIT_, &host->endpoint, NULL, NULL, instance);
            }
        }
        else
            ICE_LOG_(
                ZEL_LOGLEVEL_WARNING,
                "Connectivity check %s/%s of component %lu of stream %p, instance %zu: state is in progress, "
                "but no outstanding request.",
                ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                (unsigned long)local->componentId, (void*)stream, instance->number);
        break;
    default:
        break;
    }
    if (!useCandidate)
        return;
    /* Only the controlled agent takes the peer's nomination: a controlling one that did would let
       the peer pick the pair. */
    if (instance->controlling)
    {
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        return;
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Received USE-CANDIDATE nomination for connectivity check %s of component %lu of stream %p, "
                 "instance %zu",
                 DescribePair_(pair).text, (unsigned long)local->componentId, (void*)stream, instance->number);
    pair->nominatedByPeer = ZEL_TRUE;
    /* One still checking is selected when its own check succeeds. */
    if (pair->state == ZEL_ICECHECKSTATE_SUCCEEDED)
        SelectNominatedPair(stream, handle, pair);
}

/* The answer a refused check asks for, through the sender of every error response. */
static void SendRefusal_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                         const ZelStunMessage* message, ZelStunEndpointConnection* connection,
                         const char* sourceText, const char* idText, const ZelIceCheckRequest* check,
                         Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    uint16_t code;
    const char* reason;
    ZelStunAttribute unknown;
    ZelBool hasExtra = ZelIceCheckRequestRefusalAnswer(check, &code, &reason, &unknown, instance->allocator);
    SendErrorResponse(stream, handle, local, message, connection, sourceText, idText, code, reason,
                      hasExtra ? &unknown : NULL, &instance->localPassword, instance, outbox);
    if (hasExtra)
        ZelStunAttributeDestruct(&unknown);
}

/* True when the request is acceptable, with the outs filled (remoteUfrag shares the request's
   USERNAME); a refusal's answer is already queued in the outbox. */
static ZelBool ParseConnectivityCheckRequest(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                             ZelIceLocalCandidate* local, const ZelStunMessage* message,
                                             const ZelDataBuffer* packet,
                                             ZelStunEndpointConnection* connection, const char* sourceText,
                                             const char* idText, ZelDataBuffer* remoteUfragOut,
                                             uint32_t* priority, ZelBool* useCandidate, ZelBool* hasRole,
                                             ZelBool* controlling, uint64_t* tieBreaker, Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceMessageLogContext context = {stream, instance->number, local, sourceText, idText, __func__};
    const ZelString* remoteUfrag = instance->remoteStateSet ? &instance->remoteUfrag : NULL;
    ZelIceCheckRequest check;
    ZelIceCheckRequestConstruct(&check, instance->allocator);
    ZelBool accepted = ZelIceCheckRequestParse(&check, message, packet, &instance->localUfrag,
                                               &instance->localPassword, remoteUfrag, &context);
    if (accepted && !ZelDataBufferAssign(remoteUfragOut, &check.remoteUfrag))
    {
        check.errorCode = 500;
        check.reason = NULL;
        accepted = ZEL_FALSE;
    }
    if (accepted)
    {
        *priority = check.priority;
        *useCandidate = check.useCandidate;
        *hasRole = check.hasRole;
        *controlling = check.controlling;
        *tieBreaker = check.tieBreaker;
    }
    else if (check.errorCode != 0)
        SendRefusal_(stream, handle, local, message, connection, sourceText, idText, &check, outbox);
    ZelIceCheckRequestDestruct(&check);
    return accepted;
}

/* An accepted request: what the answer's sending leaves for the request to set off. */
typedef struct AcceptedRequest_
{
    ZelStunEndpointConnection* connection;
    ZelTransportAddress source;
    ZelIceCheckRequest check;
} AcceptedRequest_;

static void AcceptedRequestDestruct_(AcceptedRequest_* accepted)
{
    ZelIceCheckRequestDestruct(&accepted->check);
    ZelTransportAddressDestruct(&accepted->source);
}

/* The answer is queued in the outbox, a refusal or, when the request is accepted, its success
   answer: then the result is true and *accepted is the caller's to destruct. Under the lock. */
static ZelBool ConnectivityCheckMessageReceived(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                ZelIceLocalCandidate* local, const ZelStunMessage* message,
                                                const ZelDataBuffer* packet,
                                                ZelStunEndpointConnection* connection, Outbox_* outbox,
                                                AcceptedRequest_* accepted)
{
    ZelIceInstanceState* instance = Instance_(handle);
    char sourceText[256] = "";
    char idText[36] = "";
    ZelTransportAddress* source = &accepted->source;
    ZelIceCheckRequest* check = &accepted->check;
    if (connection == NULL || connection->transportConnection == NULL)
    {
        /* Nothing to answer on. */
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "No remote IP address associated with transport");
        return ZEL_FALSE;
    }
    /* An unreadable address is answered once the request itself has been judged. */
    const ZelBool haveSource =
        ZelTransportConnectionGetRemoteAddress(connection->transportConnection, source);
    /* Only the INFO and DEBUG lines name the source and the transaction. */
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelIceGetLogCategory()) ||
        ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelIceGetLogCategory()))
    {
        if (haveSource && HasSocketAddress_(source))
            ZelSocketAddressFormatCStr(&source->socketAddress, sourceText, sizeof(sourceText));
        else
            ZelTransportConnectionGetRemoteAddressStr(connection->transportConnection, sourceText,
                                                      sizeof(sourceText));
        ZelStunTransactionIdFormat(&message->transactionId, idText, sizeof(idText));
    }
    /* A peer that reached a TCP candidate connected actively, or as simultaneous open to one. */
    if (haveSource && (local->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
        !(source->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE))
    {
        source->connectionMode = local->address.connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_SO
                                     ? ZEL_TRANSPORT_CONNECTION_MODE_SO
                                     : ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        source->flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    ZelIceCheckRequestConstruct(check, instance->allocator);
    /* With no room for its answer, whichever it is, the request is not looked at. */
    if (OutboxSlot_(outbox, __func__) == NULL ||
        !ParseConnectivityCheckRequest(stream, handle, local, message, packet, connection, sourceText, idText,
                                       &check->remoteUfrag, &check->priority, &check->useCandidate,
                                       &check->hasRole, &check->controlling, &check->tieBreaker, outbox))
        goto refused;
    if (!haveSource || !HasSocketAddress_(source))
    {
        SendErrorResponse(stream, handle, local, message, connection, sourceText, idText, 400,
                          "No remote IP address associated with transport", NULL, &instance->localPassword,
                          instance, outbox);
        goto refused;
    }
    if (!ZelIceMediaStreamApplyRequestRole_(stream, instance, check))
    {
        SendErrorResponse(stream, handle, local, message, connection, sourceText, idText, 487, NULL, NULL,
                          &instance->localPassword, instance, outbox);
        goto refused;
    }
    if (!SendBindingResponse(stream, handle, local, message, connection, sourceText, idText,
                             &source->socketAddress, &instance->localPassword, instance, outbox))
        goto refused;
    accepted->connection = connection;
    return ZEL_TRUE;

refused:
    ZelIceCheckRequestDestruct(check);
    if (haveSource)
        ZelTransportAddressDestruct(source);
    return ZEL_FALSE;
}

/* What a request sets off once its answer has left, by the phase checking is in now. Under the lock. */
static void RequestAnswered_(ZelIceHost_* host, const ZelSharedPtr* handle, AcceptedRequest_* accepted,
                             Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceMediaStream* stream = instance->stream;
    ZelIceLocalCandidate* local = host->candidate;
    ZelIceCheckRequest* check = &accepted->check;
    /* The peer may check before its description reaches us: replayed when checking starts. */
    if (instance->checking == ZEL_ICEPHASE_STARTUP)
        QueuePendingRequestActions(stream, handle, local, &accepted->source, &check->remoteUfrag,
                                   check->priority, check->useCandidate);
    else
        DoRequestActions(stream, handle, local, &accepted->source, check->priority, check->useCandidate,
                         ZelTransportIsDatagram(host->transport) ? NULL : accepted->connection, outbox);
}

/* ---- endpoint callbacks ---- */

ZelIceHost_* HostOfEndpoint_(ZelStunEndpoint* endpoint)
{
    return static_cast<ZelIceHost_*>(endpoint->userData);
}

/* Once a connection's context is closed the connection only waits to be closed after the lock, and
   nothing that still arrives on it counts; a retired pair's context is closed too. Under the lock. */
static ZelBool ConnectionContextClosed_(const Frame_* frame)
{
    return frame->context != NULL && frame->context->kind == ZEL_ICECONNECTION_CLOSED;
}

void ZelIceMediaStreamOnStunMessage_(ZelStunEndpoint* endpoint, ZelStunMessage* message,
                                     const ZelDataBuffer* packet, ZelStunEndpointConnection* connection,
                                     void* connectionUser, void* requestUserData,
                                     const ZelSocketPacketInfo* info)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    if (!FrameEnterContext_(&frame, host, connectionUser))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelIceInstanceState* instance = frame.instance;
    uint32_t component = host->candidate->componentId;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (ConnectionContextClosed_(&frame))
    {
        ZelMutexUnlock(&frame.session->lock);
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelIceReflexive_* reflexive = ReflexiveOf_(instance, requestUserData);
    ZelIceCandidatePair* pair = reflexive == NULL ? PairOfRequest_(instance, requestUserData) : NULL;
    AcceptedRequest_ accepted;
    ZelBool answer = ZEL_FALSE;
    /* Only a check's answer and the peer's own messages can bring a pair to nominate. */
    ZelBool nominate = ZEL_FALSE;
    if (reflexive != NULL)
        ServerResponseReceived_(frame.stream, &frame.handle, reflexive, message);
    else if (requestUserData != NULL)
    {
        if (pair == NULL)
            ; /* the answer to a retired pair's request */
        else if (pair->request.kind == ZEL_ICESTUNTRANSACTION_CHECK)
        {
            ConnectivityCheckResponseReceived(frame.stream, &frame.handle, pair, message, packet, connection);
            nominate = ZEL_TRUE;
        }
        else if (pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION)
            NominationResponseReceived(frame.stream, &frame.handle, pair, message);
    }
    else
    {
        nominate = ZEL_TRUE;
        if ((message->type & ZEL_STUN_CLASS_MASK) == ZEL_STUN_CLASS_REQUEST)
            answer = ConnectivityCheckMessageReceived(frame.stream, &frame.handle, host->candidate, message,
                                                      packet, connection, &frame.outbox, &accepted);
    }
    if (!answer && nominate && instance->checking == ZEL_ICEPHASE_RUNNING)
        MaybeStartNomination(frame.stream, &frame.handle, component, ZEL_FALSE, &frame.outbox);
    ZelMutexUnlock(&frame.session->lock);
    if (answer)
    {
        /* The answer leaves before anything the request sets off, and one that cannot leave sets off
           nothing: it is all the outbox holds yet. */
        ZelBool sent = OutboxFlush_(&frame.outbox, frame.stream, instance);
        ZelMutexLock(&frame.session->lock);
        if (sent)
            RequestAnswered_(host, &frame.handle, &accepted, &frame.outbox);
        if (instance->checking == ZEL_ICEPHASE_RUNNING)
            MaybeStartNomination(frame.stream, &frame.handle, component, ZEL_FALSE, &frame.outbox);
        ZelMutexUnlock(&frame.session->lock);
        AcceptedRequestDestruct_(&accepted);
    }
    frame.stream->receiveActivityCallback(frame.stream, component, info);
    FrameLeave_(&frame, gathering, checking);
}

static void LeaveGuards_(Frame_* frame)
{
    if (frame->context != NULL)
        ZelCallbackGuardLeave(&frame->context->guard);
    frame->context = NULL;
    ZelCallbackGuardLeave(&frame->instance->guard);
}

void ZelIceMediaStreamNonStunPacketReceived(ZelStunEndpoint* endpoint, const uint8_t* data, uint32_t length,
                                            ZelStunEndpointConnection* connection, void* connectionUser,
                                            const ZelSocketPacketInfo* info)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    if (!FrameEnterContext_(&frame, host, connectionUser))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelIceInstanceState* instance = frame.instance;
    uint32_t component = host->candidate->componentId;
    ZelIcePacketVerdict verdict = ZEL_ICEPACKET_DROP;
    ZelTransportAddress source, expected;
    ZelBool haveSource = ZEL_FALSE, haveExpected = ZEL_FALSE;
    ZelMutexLock(&frame.session->lock);
    if (instance->gathering != ZEL_ICEPHASE_STARTUP && !ConnectionContextClosed_(&frame))
    {
        haveSource = connection != NULL && connection->transportConnection != NULL &&
                     ZelTransportConnectionGetRemoteAddress(connection->transportConnection, &source);
        ZelIceCandidatePair* selected = instance->components.begin[component - 1].checks.selected;
        if (selected != NULL && selected->connection != NULL &&
            selected->connection->transportConnection != NULL)
            haveExpected =
                ZelTransportConnectionGetRemoteAddress(selected->connection->transportConnection, &expected);
        verdict = ZelIceMediaStreamFilterNonStunPacket_(frame.stream, instance, host->candidate,
                                                        haveSource ? &source : NULL,
                                                        haveExpected ? &expected : NULL);
        /* A peer without ICE may send from elsewhere over UDP; over TCP its media comes on the
           selected connection, and any other one is someone else's. */
        if (verdict == ZEL_ICEPACKET_ACCEPT && selected != NULL && !ZelTransportIsDatagram(host->transport) &&
            connection != selected->connection)
        {
            ICE_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring non-STUN packet: arrived on a connection other than the selected one");
            verdict = ZEL_ICEPACKET_IGNORE;
        }
    }
    ZelMutexUnlock(&frame.session->lock);
    /* Media goes up outside the guards: a stop need not wait for the owner's packet handling, and the
       endpoint's own guard keeps the stream until this callback returns. */
    if (verdict == ZEL_ICEPACKET_ACCEPT)
        LeaveGuards_(&frame);
    if (verdict != ZEL_ICEPACKET_DROP)
        frame.stream->receiveActivityCallback(frame.stream, component, info);
    if (verdict == ZEL_ICEPACKET_ACCEPT && frame.stream->packetCallback != NULL)
        frame.stream->packetCallback(frame.stream, component, data, length, &source.socketAddress, info);
    if (haveSource)
        ZelTransportAddressDestruct(&source);
    if (haveExpected)
        ZelTransportAddressDestruct(&expected);
    if (verdict != ZEL_ICEPACKET_ACCEPT)
        LeaveGuards_(&frame);
    ZelSharedPtrDestruct(&frame.handle);
}

static ZelBool OwnsPair_(ZelIceInstanceState* instance, const void* candidate);

/* A stop comes from our own teardown, inside the stopping call, whose guard may be disabled by then:
   the request's end is only named, and nothing that follows a failure runs. */
static void RequestStopped_(ZelIceHost_* host, void* requestUserData)
{
    ZelSharedPtr handle;
    ZelSharedPtrConstructFromWeakPtr(&handle, &host->instance);
    ZelIceInstanceState* instance = Instance_(&handle);
    if (instance != NULL)
    {
        ZelIceMediaStream* stream = instance->stream;
        ZelMutexHold hold(&SessionOf_(stream)->lock);
        ZelIceReflexive_* reflexive = ReflexiveOf_(instance, requestUserData);
        ZelIceCandidatePair* pair = PairOfRequest_(instance, requestUserData);
        if (reflexive != NULL)
            ServerRequestFailed_(stream, &handle, reflexive, ZEL_STUN_REQUEST_STOPPED);
        else if (pair != NULL && (pair->request.kind == ZEL_ICESTUNTRANSACTION_CHECK ||
                                  pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION))
        {
            if (pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION)
                NominationFailed(&handle, ZEL_STUN_REQUEST_STOPPED, pair);
            else
                ConnectivityCheckFailed(&handle, ZEL_STUN_REQUEST_STOPPED, pair);
        }
    }
    ZelSharedPtrDestruct(&handle);
}

void ZelIceMediaStreamOnRequestFailed_(ZelStunEndpoint* endpoint, int32_t status, void* requestUserData)
{
    if (requestUserData == NULL)
        return;
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    if (status == ZEL_STUN_REQUEST_STOPPED)
    {
        RequestStopped_(host, requestUserData);
        return;
    }
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    ZelIceReflexive_* reflexive = ReflexiveOf_(instance, requestUserData);
    ZelIceCandidatePair* pair = reflexive == NULL ? PairOfRequest_(instance, requestUserData) : NULL;
    if (reflexive != NULL)
        ServerRequestFailed_(frame.stream, &frame.handle, reflexive, status);
    else if (pair != NULL && pair->request.kind != ZEL_ICESTUNTRANSACTION_NONE)
    {
        ZelBool nomination = pair->request.kind == ZEL_ICESTUNTRANSACTION_NOMINATION;
        if (nomination)
            NominationFailed(&frame.handle, status, pair);
        else
            ConnectivityCheckFailed(&frame.handle, status, pair);
        if (!nomination && checking)
            MaybeStartNomination(frame.stream, &frame.handle, ComponentOf_(pair), ZEL_FALSE, &frame.outbox);
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

static ZelBool OwnsPair_(ZelIceInstanceState* instance, const void* candidate)
{
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components.begin[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (&p->element == candidate)
                return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

/* A request's context is its owner's transaction record: the pair whose record it is, or NULL once
   that pair has left the check lists (its address is only compared). */
static ZelIceCandidatePair* PairOfRequest_(ZelIceInstanceState* instance, const void* record)
{
    for (uint32_t c = 0; record != NULL && c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components.begin[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (&p->element.request == record)
                return &p->element;
    }
    return NULL;
}

/* The peer closed the pair's connection: the pair fails; *selectedLost tells whether it was the
   selected one. */
static void ConnectivityCheckConnectionClosed(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceCandidatePair* pair, ZelBool* selectedLost)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "Connection closed from ICE Peer for candidate pair %s/%s of component %lu of stream %p, instance %zu",
             ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
             (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
    *selectedLost = pair->state == ZEL_ICECHECKSTATE_SELECTED;
    ClosePair_(instance, pair);
}

/* The pairs on a connection that goes fail and forget it; true when there were any. *closedSelected
   names the component whose selected pair it carried, else 0; *checkClosed (when given) tells whether
   one of them carried a check. Under the lock. A connection we close ourselves says so where we close
   it. A default pair the peer closes was never checked and does not fail: it keeps its state with its
   context closed, and without the connection a send on it is refused. */
static ZelBool ForgetConnection_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                 ZelStunEndpointConnection* connection, ZelBool closedByPeer,
                                 uint32_t* closedSelected, ZelBool* checkClosed = NULL)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelBool held = ZEL_FALSE;
    *closedSelected = 0;
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components.begin[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (p->element.connection == connection)
            {
                if (checkClosed != NULL && p->element.context.kind == ZEL_ICECONNECTION_CHECK)
                    *checkClosed = ZEL_TRUE;
                ZelBool selectedLost = p->element.state == ZEL_ICECHECKSTATE_SELECTED;
                if (closedByPeer && p->element.context.kind == ZEL_ICECONNECTION_DEFAULT)
                {
                    p->element.context.kind = ZEL_ICECONNECTION_CLOSED;
                    p->element.context.inUse = ZEL_FALSE;
                }
                else if (closedByPeer)
                    ConnectivityCheckConnectionClosed(stream, handle, &p->element, &selectedLost);
                else
                    ClosePair_(instance, &p->element);
                if (selectedLost)
                    *closedSelected = c + 1;
                p->element.connection = NULL;
                held = ZEL_TRUE;
            }
    }
    return held;
}

/* A stream connection ended: its checked pairs fail, a default one is closed; an accepted one is the
   host's no more. */
void ZelIceMediaStreamOnConnectionClosed_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                          void* connectionUser, ZelStatusCode)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    if (!FrameEnterContext_(&frame, host, connectionUser))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    uint32_t closedSelected = 0;
    ZelBool checkClosed = ZEL_FALSE;
    /* Whoever closed the context closes the connection too: its pair has failed already. */
    ZelBool ours =
        !ConnectionContextClosed_(&frame) &&
        ForgetConnection_(frame.stream, &frame.handle, connection, ZEL_TRUE, &closedSelected, &checkClosed);
    /* A failed check may leave a succeeded pair the best one left. */
    if (checkClosed && instance->checking == ZEL_ICEPHASE_RUNNING)
        MaybeStartNomination(frame.stream, &frame.handle, host->candidate->componentId, ZEL_FALSE,
                             &frame.outbox);
    ZelIceAccepted_ accepted = {NULL, NULL};
    for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
        if (a->connection == connection)
        {
            accepted = *a;
            ZelVectorErase(&host->accepted, a);
            break;
        }
    ZelMutexUnlock(&frame.session->lock);
    /* Nothing else refers to it now: its records go with this callback. One that is no pair's and no
       longer accepted is being closed by whoever took it away. */
    ZelMutexAssertNotHeld(&frame.session->lock);
    if (accepted.connection != NULL)
        CloseAcceptedConnection_(host, &accepted);
    else if (ours)
        ZelStunEndpointCloseConnection(endpoint, connection);
    FrameLeave_(&frame, gathering, checking);
    if (closedSelected != 0 && frame.stream->componentClosedCallback != NULL)
        frame.stream->componentClosedCallback(frame.stream, closedSelected);
}

/* A connection carries a check once a pair on it succeeded or was selected: the peer is known there. */
static ZelBool CarriesCheck_(ZelIceInstanceState* instance, ZelIceHost_* host, ZelStunEndpointConnection* connection)
{
    ZelList<ZelIceCandidatePair>* pairs =
        &instance->components.begin[host->candidate->componentId - 1].checks.checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (p->element.connection == connection &&
            (p->element.valid != NULL || p->element.state == ZEL_ICECHECKSTATE_SELECTED))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* Anyone may connect to a passive candidate: with the cap of unchecked connections reached, the
   oldest of them leaves the host (and its pairs) to make room. Under the lock; the caller closes it. */
static ZelBool TakeOldestUnchecked_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceHost_* host,
                                    ZelIceAccepted_* taken)
{
    ZelIceInstanceState* instance = Instance_(handle);
    uint32_t unchecked = 0;
    ZelIceAccepted_* oldest = NULL;
    for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
        if (!CarriesCheck_(instance, host, a->connection))
        {
            ++unchecked;
            if (oldest == NULL)
                oldest = a;
        }
    if (unchecked < ZEL_ICE_MAX_UNCHECKED_CONNECTIONS)
        return ZEL_FALSE;
    *taken = *oldest;
    ZelVectorErase(&host->accepted, oldest);
    uint32_t closedSelected = 0;
    ForgetConnection_(stream, handle, taken->connection, ZEL_FALSE, &closedSelected);
    ICE_LOG_(ZEL_LOGLEVEL_WARNING,
             "ICE media stream %p, instance %zu: %lu unchecked connections to passive candidate %s of component "
             "%lu: closing the oldest",
             (void*)stream, instance->number, (unsigned long)unchecked,
             ZelIceAddressFoundation(&host->candidate->address), (unsigned long)host->candidate->componentId);
    return ZEL_TRUE;
}

/* A peer connected to a passive candidate: STUN and media on it go in RFC 4571 frames. */
void* ZelIceMediaStreamOnNewConnection_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return NULL;
    ZelIceAccepted_ dropped = {NULL, NULL};
    ZelMutexLock(&frame.session->lock);
    ZelBool accepting = frame.instance->checking != ZEL_ICEPHASE_DONE;
    ZelBool drop = accepting && TakeOldestUnchecked_(frame.stream, &frame.handle, host, &dropped);
    ZelMutexUnlock(&frame.session->lock);
    /* Before the new framer: the count of framers never passes the cap. */
    ZelMutexAssertNotHeld(&frame.session->lock);
    if (drop)
        CloseAcceptedConnection_(host, &dropped);
    ZelIceAccepted_ accepted = {connection, accepting ? NewFramer_(host->allocator) : NULL};
    ZelMutexLock(&frame.session->lock);
    ZelBool pushed = accepted.framer != NULL && ZelVectorPushBack(&host->accepted, &accepted);
    ZelMutexUnlock(&frame.session->lock);
    ZelBool adopted =
        pushed && ZelStunEndpointConnectionSetFramer(endpoint, connection, &accepted.framer->header);
    if (!adopted)
        ICE_LOG_AS_("ConnectivityCheckNewConnection", ZEL_LOGLEVEL_ERROR, "Unable to set connection framer");
    ZelMutexLock(&frame.session->lock);
    if (pushed && !adopted)
        for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
            if (a->connection == connection)
            {
                ZelVectorErase(&host->accepted, a);
                break;
            }
    ZelBool gathering = frame.instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = frame.instance->checking == ZEL_ICEPHASE_RUNNING;
    if (adopted && frame.instance->remoteStateSet && !frame.instance->remoteHasCredentials)
        DefaultConnectionNewConnection(frame.stream, &frame.handle, host->candidate, connection);
    ZelMutexUnlock(&frame.session->lock);
    /* A refused connection is the endpoint's to free; its framer never read anything. */
    if (!adopted && accepted.framer != NULL)
        FreeFramer_(host->allocator, accepted.framer);
    FrameLeave_(&frame, gathering, checking);
    return adopted ? host : NULL;
}

/* The request of a pair whose connection is open; a nominating pair's carries USE-CANDIDATE. */
static ZelBool CompleteConnectivityCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                         ZelIceCandidatePair* pair, Outbox_* outbox)
{
    return QueuePairRequest_(stream, handle, pair, pair->state == ZEL_ICECHECKSTATE_NOMINATING, outbox);
}

static void ConnectivityCheckConnectComplete(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                             ZelBool success, ZelStatusCode status, ZelIceCandidatePair* pair,
                                             Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (!success)
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p, "
                 "instance %zu: status %d",
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)ComponentOf_(pair), (void*)stream, instance->number, (int)status);
    if (!success)
        ClosePair_(instance, pair);
    else
        CompleteConnectivityCheck(stream, handle, pair, outbox);
}

static void DefaultConnectionConnectComplete(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                             ZelBool success, ZelStatusCode status, ZelIceCandidatePair* pair)
{
    ZelIceInstanceState* instance = Instance_(handle);
    if (success)
    {
        CompleteDefault_(stream, handle, pair);
        return;
    }
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "Connection failed to ICE Peer for default connection of component %lu of stream %p, instance %zu: "
             "status %d",
             (unsigned long)ComponentOf_(pair), (void*)stream, instance->number, (int)status);
    ClosePair_(instance, pair);
}

void ZelIceMediaStreamOnConnectComplete_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection*,
                                         void* connectionUser, ZelBool success, ZelStatusCode status)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    if (!FrameEnterContext_(&frame, host, connectionUser))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    /* Only a pair's contexts are of these kinds; a server-reflexive candidate's connection needs no
       completion. */
    ZelIceConnectionContext* context = frame.context;
    ZelIceCandidatePair* pair = context != NULL && (context->kind == ZEL_ICECONNECTION_CHECK ||
                                                    context->kind == ZEL_ICECONNECTION_DEFAULT)
                                    ? static_cast<ZelIceCandidatePair*>(context->owner)
                                    : NULL;
    if (pair != NULL && !context->inUse && pair->request.kind == ZEL_ICESTUNTRANSACTION_CONNECTING)
    {
        pair->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
        if (pair->context.kind == ZEL_ICECONNECTION_DEFAULT)
            DefaultConnectionConnectComplete(frame.stream, &frame.handle, success, status, pair);
        else
        {
            ConnectivityCheckConnectComplete(frame.stream, &frame.handle, success, status, pair,
                                             &frame.outbox);
            if (checking)
                MaybeStartNomination(frame.stream, &frame.handle, ComponentOf_(pair), ZEL_FALSE,
                                     &frame.outbox);
        }
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

static void RezeCheckingStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking)
    {
        StartNextCheck(frame->stream, &frame->handle, &frame->outbox);
    }
    else
        ZelIceMultimediaSessionSetCheckingPacing_(&frame->stream->session, frame->stream, ZEL_FALSE);
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, checking);
}

void ZelIceMediaStreamRezeChecking_(const ZelWeakPtr* instance)
{
    Frame_ frame;
    if (FrameEnter_(&frame, instance))
        RezeCheckingStep_(&frame);
}

/* Whether checking was running. */
static ZelBool NominationPass_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking && instance->controlling)
        NominateNow_(frame->stream, &frame->handle, &frame->outbox);
    ZelMutexUnlock(&frame->session->lock);
    return checking;
}

void NominationStep_(Frame_* frame)
{
    FrameLeaveInstanceTimer_(frame, ZEL_FALSE, NominationPass_(frame));
}

void NominationTimerExpired_(ZelTimer* timer, void* weak)
{
    InstanceTimerFired_<NominationStep_>(timer, weak);
}

void ZelIceMediaStreamFireNominationTimer_(const ZelSharedPtr* handle)
{
    RunStep_<NominationStep_>(handle);
}

void CheckWaitStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking && instance->checkWaitArmed)
        instance->checkWaitArmed = 0;
    ZelMutexUnlock(&frame->session->lock);
    FrameLeaveInstanceTimer_(frame, ZEL_FALSE, checking);
}

void CheckWaitTimerExpired_(ZelTimer* timer, void* weak)
{
    InstanceTimerFired_<CheckWaitStep_>(timer, weak);
}

void ZelIceMediaStreamFireCheckWaitTimer_(const ZelSharedPtr* handle)
{
    RunStep_<CheckWaitStep_>(handle);
}

/* One pair's keepalive: it keeps the pair's NAT bindings open unless media did since its last tick.
   A pair that stopped sends nothing more and its timer lapses. Under the lock. */
static void KeepalivePair_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceCandidatePair* pair,
                           Outbox_* outbox)
{
    if (pair->state == ZEL_ICECHECKSTATE_NONE || pair->context.kind == ZEL_ICECONNECTION_CLOSED)
        return;
    if (!pair->sentSinceKeepalive && pair->connection != NULL && HasSocketAddress_(pair->remote))
    {
        ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
        if (host != NULL)
        {
            ZelSharedPtr named = InstanceHandle_(instance);
            SendBindingIndication(stream, &named, &host->endpoint, pair->connection,
                                  &pair->remote->socketAddress, instance, outbox);
        }
    }
    pair->sentSinceKeepalive = ZEL_FALSE;
    ZelTimerStart(&pair->keepalive, SessionOf_(stream)->keepaliveInterval);
}

void PairKeepaliveTimerExpired_(ZelTimer*, void* data)
{
    ZelIceCandidatePair* pair = static_cast<ZelIceCandidatePair*>(data);
    Frame_ frame;
    if (!FrameEnter_(&frame, &static_cast<ZelIceLocalCandidate*>(pair->localCandidate)->instance))
        return;
    /* A disabled guard: the pair is being destroyed. */
    if (!ZelCallbackGuardEnter(&pair->context.guard))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelMutexLock(&frame.session->lock);
    /* A retired pair is out of the check lists, and its destruct waits for this tick. */
    if (OwnsPair_(frame.instance, pair))
        KeepalivePair_(frame.stream, frame.instance, pair, &frame.outbox);
    ZelMutexUnlock(&frame.session->lock);
    ZelCallbackGuardLeave(&pair->context.guard);
    FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
}

/* From the pair's first success on, each pair keeps its own period. Under the lock. */
void StartPairKeepalive_(ZelIceMediaStream* stream, ZelIceCandidatePair* pair)
{
    if (pair->keepalive.unit != NULL)
        ZelTimerStart(&pair->keepalive, SessionOf_(stream)->keepaliveInterval);
}

/* Every pair's keepalive timer expiring at once. */
void KeepaliveStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components.begin[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (ZelTimerIsActive(&p->element.keepalive))
                KeepalivePair_(frame->stream, instance, &p->element, &frame->outbox);
    }
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, ZEL_FALSE);
}

void ZelIceMediaStreamKeepaliveTick_(const ZelSharedPtr* handle)
{
    RunStep_<KeepaliveStep_>(handle);
}

/* ---- progress ---- */

void CheckConnectivityProgress(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexHold hold(&session->lock);
    if (instance->checking != ZEL_ICEPHASE_RUNNING)
        return;
    ZelBool over = ZEL_TRUE, success = ZEL_TRUE;
    for (uint32_t c = 0; c < instance->componentCountInUse && over; ++c)
    {
        const ZelIceComponentChecks* checks = &instance->components.begin[c].checks;
        if (checks->frozen != 0 || checks->waiting != 0 || checks->inProgress != 0)
            over = ZEL_FALSE;
        else if (checks->selected == NULL)
        {
            if (checks->succeeded != 0 || checks->nominating != 0 ||
                instance->gathering == ZEL_ICEPHASE_RUNNING ||
                instance->components.begin[c].awaitedDefault != NULL)
                over = ZEL_FALSE;
            else
                success = ZEL_FALSE;
        }
    }
    if (instance->componentCountInUse == 0)
        success = ZEL_FALSE;
    ZelBool stopCheckWait = ZEL_FALSE;
    if (instance->checkWaitArmed)
    {
        over = over && success;
        if (over)
        {
            instance->checkWaitArmed = 0;
            stopCheckWait = ZEL_TRUE;
        }
    }
    ZelIceMediaStreamCheckingCallback callback = NULL;
    void* userData = NULL;
    /* Held past the lock: the previous list lets go of it when its linger closes it, or a stop does. */
    ZelSharedPtr replaced;
    ZelSharedPtrConstructDefault(&replaced);
    if (over)
    {
        callback = instance->checkingCallback;
        userData = instance->checkingUserData;
        instance->checkingCallback = NULL;
        instance->checkingUserData = NULL;
        instance->checking = ZEL_ICEPHASE_DONE;
        if (stream->current.object == instance)
        {
            if (stream->active.object != NULL && stream->active.object != instance &&
                ZelIceMediaStreamAddPrevious_(stream, &stream->active))
                ZelSharedPtrAssign(&replaced, &stream->active);
            ZelSharedPtrAssign(&stream->active, &stream->current);
        }
    }
    if (stream->current.object == instance)
        ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream,
                                                  !over && HasFrozenOrWaitingChecks(stream, handle));
    ZelIceInstanceNet* net = instance->net;
    hold.Release();
    if (over)
        ZelIceMultimediaSessionCompareSelectedFoundations(&stream->session, stream);
    ZelMutexAssertNotHeld(&session->lock);
    if (stopCheckWait && net != NULL)
        ZelTimerStop(&instance->checkWait);
    if (over && net != NULL)
        ZelTimerStart(&instance->closeUnselected, session->lingerTime);
    if (callback != NULL)
        callback(stream, success, handle, userData);
    if (replaced.object != NULL)
        ZelIceMediaStreamStartCloseInstanceTimer_(&replaced);
    ZelSharedPtrDestruct(&replaced);
}

/* ---- checking ---- */

/* The connection a peer opened to a passive host from this source, for requests kept before
   checking began. */
static ZelStunEndpointConnection* AcceptedFrom_(ZelIceHost_* host, const ZelTransportAddress* source)
{
    if (host == NULL || !HasSocketAddress_(source))
        return NULL;
    for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
    {
        ZelStunEndpointConnection* c = a->connection;
        ZelTransportAddress remote;
        if (c->transportConnection == NULL || !ZelTransportConnectionGetRemoteAddress(c->transportConnection, &remote))
            continue;
        ZelBool same = HasSocketAddress_(&remote) &&
                       ZelSocketAddressEqual(&remote.socketAddress, &source->socketAddress);
        ZelTransportAddressDestruct(&remote);
        if (same)
            return c;
    }
    return NULL;
}

static void ProcessPendingTriggeredChecks(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                          Outbox_* outbox)
{
    ZelIceInstanceState* instance = Instance_(handle);
    for (uint32_t c = 1; c <= ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIcePendingPair> pending;
        ZelListConstructDefault(&pending, instance->allocator);
        ZelIceMediaStreamTakePendingRequests_(stream, instance, c, &pending);
        for (ZelListNode<ZelIcePendingPair>* n = ZelListBegin(&pending); n != ZelListEnd(&pending);
             n = n->next)
            DoRequestActions(stream, handle, n->element.local, &n->element.source, n->element.priority,
                             n->element.useCandidate,
                             AcceptedFrom_(HostOf_(instance, n->element.local), &n->element.source), outbox);
        ZelListClear(&pending);
    }
}

/* A connection to the passive default candidate that a peer without ICE is awaited on: from the
   default remote's IP (its port is the peer's own choice), it becomes the selected pair. Nothing
   authenticates such a peer, so a connection from any other host is left alone. */
static ZelBool DefaultConnectionNewConnection(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceLocalCandidate* local,
                                              ZelStunEndpointConnection* connection)
{
    ZelIceInstanceState* instance = Instance_(handle);
    uint32_t c = local->componentId;
    ZelIceComponent* component = &instance->components.begin[c - 1];
    if (instance->checking != ZEL_ICEPHASE_RUNNING || component->awaitedDefault != local ||
        component->defaultRemote == NULL || connection->transportConnection == NULL)
        return ZEL_FALSE;
    ZelTransportAddress source;
    if (!ZelTransportConnectionGetRemoteAddress(connection->transportConnection, &source))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "No remote IP address associated with transport");
        return ZEL_FALSE;
    }
    ZelIceRemoteCandidate* remote = NULL;
    char sourceText[256];
    FormatAddress_(&source, sourceText, sizeof(sourceText));
    const ZelSocketAddress* expected = &component->defaultRemote->address.socketAddress;
    ZelBool fromPeer = HasSocketAddress_(&source) && ZelSocketAddressEqualIp(&source.socketAddress, expected);
    if (!fromPeer)
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring connection from %s to default candidate of component %lu of stream %p, instance %zu: "
                 "not from the default remote address",
                 sourceText, (unsigned long)c, (void*)stream, instance->number);
    }
    else
    {
        source.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        source.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        ZelBool changed = ZEL_FALSE;
        remote = ZelIceMediaStreamLearnRemoteCandidate_(stream, instance, c, &source, 0, &changed,
                                                        "DefaultConnectionNewConnection");
        if (remote == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add remote peer-reflexive candidate");
    }
    ZelTransportAddressDestruct(&source);
    if (remote == NULL)
        return ZEL_FALSE;
    /* In progress, not passive: the peer does no ICE, so no request will move it on. */
    ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(&component->checks, instance, local, remote,
                                                             ZEL_ICECHECKSTATE_INPROGRESS, NULL, "AddCheck");
    if (pair == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
        return ZEL_FALSE;
    }
    pair->connection = connection;
    SetConnectionContext_(pair, ZEL_ICECONNECTION_DEFAULT, ZEL_TRUE);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "New connection from %s for default connection of component %lu of stream %p, instance %zu",
             sourceText, (unsigned long)c, (void*)stream, instance->number);
    component->awaitedDefault = NULL;
    return CompleteDefault_(stream, handle, pair);
}

/* Whether an earlier start that failed at a later component left this one's default pair selected
   or still connecting: a retry goes on from there rather than open it a second time. */
static ZelBool HasDefaultPair_(const ZelIceComponent* component)
{
    const ZelList<ZelIceCandidatePair>* pairs = &component->checks.checkList;
    for (const ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (p->element.context.kind == ZEL_ICECONNECTION_DEFAULT &&
            p->element.state != ZEL_ICECHECKSTATE_FAILED)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* One component's default pair, connected and selected, pending, or awaited from the peer. */
static ZelBool ConnectDefaultComponent_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t c)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponent* component = &instance->components.begin[c - 1];
    if (HasDefaultPair_(component))
        return ZEL_TRUE;
    ZelIceLocalCandidate* local = NULL;
    ZelIceRemoteCandidate* remote = NULL;
    if (!ZelIceMediaStreamGetDefaultCandidates_(stream, instance, c, &local, &remote))
        return ZEL_FALSE;
    ZelIceHost_* host = HostOf_(instance, local);
    const ZelIpPrefix* prefix = NULL;
    if (!TransportsMatch(local->address.transport, remote->address.transport) || host == NULL)
        return ZEL_FALSE;
    if (local->address.socketAddress.family != remote->address.socketAddress.family)
    {
        if (host->prefixCount == 0 || remote->address.socketAddress.family != ZEL_AF_INET)
            return ZEL_FALSE;
        prefix = &host->prefixes[0];
    }
    if ((local->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
        local->address.connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_PASS)
    {
        /* A connection that already has its pair, passive for the peer's request, carries the
           default pair as it is; the peer opened it, so it is open unless it says it failed. */
        ZelIceCandidatePair* passive = FindPassivePair(stream, handle, local);
        if (passive != NULL && passive->connection != NULL)
        {
            SetConnectionContext_(passive, ZEL_ICECONNECTION_DEFAULT, ZEL_TRUE);
            if (ExistingConnectionState_(passive->connection) == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
            {
                ClosePair_(instance, passive);
                return ZEL_FALSE;
            }
            return CompleteDefault_(stream, handle, passive);
        }
        /* The peer connects to us: its connection completes the component. */
        component->awaitedDefault = local;
        for (ZelIceAccepted_* a = host->accepted.begin; a != host->accepted.end; ++a)
            if (DefaultConnectionNewConnection(stream, handle, local, a->connection))
                break;
        return ZEL_TRUE;
    }
    /* Not AddCheck's frozen or waiting: the paced checking step would pick the pair and check a
       peer that does no ICE. */
    ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(
        &component->checks, instance, local, remote, ZEL_ICECHECKSTATE_INPROGRESS, prefix, "AddCheck");
    if (pair == NULL)
        return ZEL_FALSE;
    ZelTransportAddress built;
    ZelBool isBuilt = ZEL_FALSE;
    const ZelTransportAddress* destination =
        GetCheckDestinationAddress(stream, handle, pair->local, pair->remote, prefix, &built, &isBuilt);
    if (destination == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Could not get destination transport address for default-candidate pair of component %lu of "
                 "stream %p instance %zu",
                 (unsigned long)c, (void*)stream, instance->number);
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    SetConnectionContext_(pair, ZEL_ICECONNECTION_DEFAULT, ZEL_FALSE);
    int32_t state = 0;
    ZelStatusCode status = 0;
    pair->endpoint = &host->endpoint;
    pair->connection = ZelStunEndpointOpenConnection(&host->endpoint, destination, FramerOf_(host, pair),
                                                     &pair->context, &state, &status);
    if (isBuilt)
        ZelTransportAddressDestruct(&built);
    if (pair->connection == NULL)
        ICE_LOG_(
            ZEL_LOGLEVEL_ERROR,
            "Could not open connection to ICE Peer for default-candidate pair of component %zu of stream "
            "%p instance %zu: status code %d",
            (size_t)c, (void*)stream, instance->number, (int)status);
    if (pair->connection == NULL || state == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
    {
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    ApplyDscp_(instance, pair);
    if (state != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        pair->request.kind = ZEL_ICESTUNTRANSACTION_CONNECTING;
    else if (!CompleteDefault_(stream, handle, pair))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

/* A remote that does no ICE sends and expects media on its default candidates: each component's
   default pair is connected and selected without checks. False at the first component that cannot
   be. */
static ZelBool ConnectDefaultCandidatesForComponent(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    /* Running already while the components are connected, since DefaultConnectionNewConnection takes
       the peer's accepted connections only then; a start that fails goes back to startup, so that it
       reports its failure by its result alone and can be tried again. */
    instance->checking = ZEL_ICEPHASE_RUNNING;
    for (uint32_t c = 1; c <= instance->componentCountInUse; ++c)
        if (!ConnectDefaultComponent_(stream, handle, c))
        {
            instance->checking = ZEL_ICEPHASE_STARTUP;
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                   ZelIceMediaStreamCheckingCallback callback, void* userData)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    Frame_* frame = static_cast<Frame_*>(ZelAllocatorAllocate(stream->allocator, sizeof(Frame_)));
    if (frame == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = ZEL_FALSE;
    ZelBool entered = ZEL_FALSE;
    if (instance == NULL)
        ;
    else if (instance->checking != ZEL_ICEPHASE_STARTUP)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start connectivity checking called when not in startup state.");
    else if (instance->gathering == ZEL_ICEPHASE_STARTUP || instance->net == NULL)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Start connectivity checking called before address gathering was started.");
    else if (!instance->remoteStateSet)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start connectivity checking called when no remote ICE state");
    else
    {
        ZelWeakPtr weak;
        ZelWeakPtrConstructCopy(&weak, &instance->self);
        entered = FrameEnter_(frame, &weak);
        ZelWeakPtrDestruct(&weak);
    }
    if (entered)
    {
        instance->checkingCallback = callback;
        instance->checkingUserData = userData;
    }
    if (entered && !instance->remoteHasCredentials)
        ok = ConnectDefaultCandidatesForComponent(stream, &frame->handle);
    else if (entered)
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ice media stream %p, instance %zu: starting connectivity checking, local ufrag %s, remote "
                 "ufrag %s",
                 (void*)stream, instance->number, ZelStringCStr(&instance->localUfrag),
                 ZelStringCStr(&instance->remoteUfrag));
        instance->checking = ZEL_ICEPHASE_RUNNING;
        ZelIceMultimediaSessionSetStreamChecking_(&stream->session, stream, ZEL_TRUE);
        ZelBool noPair = ZEL_TRUE;
        ok = FormInitialCheckLists(stream, &frame->handle, &noPair);
        if (ok)
        {
            instance->checkWaitArmed = noPair ? 1 : 0;
            ProcessPendingTriggeredChecks(stream, &frame->handle, &frame->outbox);
            /* The first check starts at once, the others at the pace. */
            StartNextCheck(stream, &frame->handle, &frame->outbox);
            if (instance->checkWaitArmed)
                ZelTimerStart(&instance->checkWait, session->checkWaitTime);
        }
    }
    ZelMutexUnlock(&session->lock);
    if (entered)
        FrameLeave_(frame, ZEL_FALSE, ZEL_TRUE);
    ZelAllocatorDeallocate(stream->allocator, frame, sizeof(Frame_));
    return ok;
}

ZelBool ZelIceMediaStreamNominate(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelWeakPtr weak;
    ZelWeakPtrConstructDefault(&weak);
    if (instance != NULL && instance->checking == ZEL_ICEPHASE_RUNNING)
        ZelWeakPtrAssign(&weak, &instance->self);
    ZelMutexUnlock(&session->lock);
    Frame_ frame;
    ZelBool entered = FrameEnter_(&frame, &weak);
    ZelWeakPtrDestruct(&weak);
    if (!entered)
        return ZEL_FALSE;
    FrameLeave_(&frame, ZEL_FALSE, NominationPass_(&frame));
    return ZEL_TRUE;
}

/* The component's succeeded and nominating pairs are never selected now. */
static void StopComponentNominations(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                     uint32_t component)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponentChecks* checks = &instance->components.begin[component - 1].checks;
    if (checks->succeeded == 0 && checks->nominating == 0)
        return;
    for (ZelListNode<ZelIceValidPair>* v = ZelListBegin(&checks->validList);
         v != ZelListEnd(&checks->validList); v = v->next)
    {
        ZelIceCandidatePair* pair = v->element.pair;
        if (pair == NULL ||
            (pair->state != ZEL_ICECHECKSTATE_SUCCEEDED && pair->state != ZEL_ICECHECKSTATE_NOMINATING))
            continue;
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Stopping unselected ICE valid connectivity check %s/%s (base %s/%s) of component %lu of "
                 "stream %p, "
                 "instance %zu",
                 ZelIceAddressFoundation(v->element.local), ZelIceAddressFoundation(v->element.remote),
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)component, (void*)stream, instance->number);
        ZelIceCandidatePairStop_(pair);
        ClosePair_(instance, pair);
    }
}

ZelBool ZelIceMediaStreamStopConnectivityChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelSharedPtr held;
    ZelSharedPtrConstructDefault(&held);
    ZelBool ok = instance != NULL && instance->checking == ZEL_ICEPHASE_RUNNING;
    if (ok)
    {
        ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
        for (uint32_t c = 1; c <= ZelIceInstanceStateComponentCount(instance); ++c)
        {
            instance->components.begin[c - 1].awaitedDefault = NULL;
            StopComponentChecks(stream, &held, c);
            StopComponentNominations(stream, &held, c);
        }
        /* An armed check-wait stays armed: remote candidates may still come, and its timer ends
           checking as a failure. */
    }
    ZelMutexUnlock(&session->lock);
    if (ok)
    {
        RunPairStops_(stream, instance);
        CheckConnectivityProgress(stream, &held);
    }
    ZelSharedPtrDestruct(&held);
    return ok;
}
