/*
 * Builds the local candidates of an ICE instance and moves them from pending to valid, duplicate
 * or invalid. Starting a gathering binds sockets per interface and component, records their hosts
 * and derived candidates in the instance's net, and then begins waiting candidates one step at a
 * time. Answers, failures and timers return through callbacks that enter a frame, change state
 * under the session lock and leave the frame after unlocking. Requests are queued in an outbox and
 * sent outside the lock, so a send failure arrives later as a separate event. CheckGatherProgress
 * closes the phase and tells the owner.
 */
#include "Zel/Ice/ZelIceMediaStreamNetwork_.h"

#include "Zel/Ice/ZelIcePriority.h"
#include "Zel/Os/ZelTestHook.h"

#include <stdio.h>
#include <string.h>

/* Gathering: host candidates on every interface, server-reflexive ones through the STUN server,
   relayed hosts, and the NAT64 prefixes of IPv6 hosts. */

static void StartNat64Lookup_(ZelIceInstanceState* instance, ZelIceHost_* host);

/* ---- server-reflexive candidates ---- */

ZelIceReflexive_* ReflexiveOf_(ZelIceInstanceState* instance, const void* record)
{
    // Finds the candidate record whose embedded request sits at the given address. The pointer is
    // compared and not read, so a record of some other kind may be passed and simply yields NULL,
    // as does an instance that has no net yet.
    if (instance->net == NULL || record == NULL)
        return NULL;
    ZelVector<ZelIceReflexive_*>* list = &instance->net->reflexives;
    for (ZelIceReflexive_** r = list->begin; r != list->end; ++r)
        if (&(*r)->request == record)
            return *r;
    return NULL;
}

/* The exchange with the STUN server is over; the candidate keeps the state it was given. */
static void EndBinding_(const char* function, ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                        ZelIceReflexive_* reflexive, const char* outcome)
{
    // Both kinds act as gates for later events. CLOSED stops StartNextWaitingCandidate and the
    // keepalive timer from using the record, and NONE makes ServerResponseReceived_ and
    // ServerRequestFailed_ drop whatever still arrives for the old request. The caller sets the
    // candidate's state first, because nothing here touches it.
    reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    ICE_LOG_AS_(function, ZEL_LOGLEVEL_DEBUG,
                "ICE binding request for candidate %s of component %lu of stream %p, instance %zu %s",
                ZelIceAddressFoundation(&reflexive->candidate->address),
                (unsigned long)reflexive->candidate->componentId, (void*)stream, instance->number, outcome);
}

// For changes that leave the candidate idle: the last argument, the in-progress mark, is 0. The
// two places that begin work on a candidate call ChangeLocalCandidateState themselves with the
// pending state and 1.
static void SetCandidateState_(ZelIceInstanceState* instance, ZelIceLocalCandidate* candidate, int32_t state)
{
    ZelSharedPtr named = InstanceHandle_(instance);
    ChangeLocalCandidateState(candidate, &named, state, 0);
}

/* Whether the record is still one of the instance's (its address is only compared). Under the lock. */
static ZelBool OwnsReflexive_(ZelIceInstanceState* instance, const ZelIceReflexive_* reflexive)
{
    if (instance->net == NULL)
        return ZEL_FALSE;
    ZelVector<ZelIceReflexive_*>* list = &instance->net->reflexives;
    for (ZelIceReflexive_** r = list->begin; r != list->end; ++r)
        if (*r == reflexive)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* A keepalive that could not be sent has its send line only: the candidate is invalid, its connection
   closed, and no request is outstanding. */
static void KeepaliveNotSent_(ZelIceInstanceState* instance, ZelIceReflexive_* reflexive)
{
    // Reached from the timer when the request could not be queued, and from
    // FailReflexiveAfterSend_ when the flush could not send it. The keepalive timer is not started
    // again, since that happens only on a good answer, so the binding gets no further refresh.
    SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
}

// Runs after the flush, outside the lock that covered the queueing, so the world may have moved
// on. `outstanding` is the kind the request had when it was queued: if an answer has meanwhile set
// the kind to NONE, the comparison fails and the candidate keeps the result of that answer. The
// ownership test must come first in the condition, because the second operand reads the record.
void FailReflexiveAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                             ZelIceReflexive_* reflexive, uint32_t outstanding)
{
    ZEL_TEST_HOOK("FailReflexiveAfterSend_");
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    /* A close may have taken the record since it was queued, to free it after this flush: one that is
       gone has ended. */
    if (OwnsReflexive_(instance, reflexive) && reflexive->request.kind == outstanding)
    {
        if (outstanding == ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE)
        {
            // A first request that fails also gives up inUse, which StartServerReflexiveCandidate
            // had set just before queueing it.
            SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
            reflexive->context.inUse = ZEL_FALSE;
            EndBinding_(__func__, stream, instance, reflexive, "failed");
        }
        else
            KeepaliveNotSent_(instance, reflexive); /* the flush logged its send line */
    }
    ZelMutexUnlock(&session->lock);
}

/* A bare Binding request to the STUN server on the candidate's connection. Its send's status is told
   to the candidate's failure path at the flush. */
static ZelBool QueueServerRequest_(ZelIceInstanceState* instance, ZelIceReflexive_* reflexive, uint32_t kind,
                                   Outbox_* outbox, int32_t* status)
{
    /* Stands for a request that cannot be built or queued (no memory). */
    if (ZEL_TEST_HOOK_FAILS("QueueServerRequest_"))
    {
        *status = ZEL_STUN_SEND_STATUS_REFUSED;
        return ZEL_FALSE;
    }
    // The request leaves through the base host's own endpoint, so the address the server reports
    // is the mapping of that same socket. `kind` is what the response and failure handlers later
    // dispatch on, so it must tell a first request from a keepalive. A TRUE result means queued in
    // the outbox, not sent.
    ZelSharedPtr named = InstanceHandle_(instance);
    return SendBindingRequest(instance->stream, &named, &reflexive->base->endpoint, reflexive->connection,
                              &reflexive->request, kind, reflexive, NULL, NULL, 0, ZEL_FALSE, ZEL_FALSE,
                              ZEL_FALSE, status, instance, outbox);
}

// Takes a waiting candidate to the point where its request is queued: choose the server by the
// base's address family, open a connection from the base's endpoint, queue the request, mark the
// candidate in progress. Each way out before that leaves it invalid and closed, so it neither
// holds gathering open nor is picked again. For instance, an IPv6 host whose instance has just an
// IPv4 STUN server finds no server and its candidate ends here.
static void StartServerReflexiveCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                          ZelIceLocalCandidate* candidate)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceReflexive_* reflexive = candidate->part.reflexive;
    const ZelTransportAddress* base = &reflexive->base->candidate->address;
    const ZelSocketAddress* server = NULL;
    if (base->socketAddress.family == ZEL_AF_INET && instance->hasStunServerIpv4)
        server = &instance->stunServerIpv4;
    else if (base->socketAddress.family == ZEL_AF_INET6 && instance->hasStunServerIpv6)
        server = &instance->stunServerIpv6;
    if (server == NULL)
    {
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
        return;
    }
    ZelTransportAddress destination;
    if (ZelTransportAddressConstructFromSocketAddress(&destination, base->transport, server) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct transport address for STUN server");
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
        return;
    }
    int32_t state = 0;
    ZelStatusCode status = 0;
    // The kind is set before the open because the context travels with the connection from that
    // call on, and a callback that looks at it must find what the connection is for. The failure
    // path below turns it to CLOSED.
    reflexive->context.kind = ZEL_ICECONNECTION_SERVERREFLEXIVE;
    reflexive->connection = ZelStunEndpointOpenConnection(&reflexive->base->endpoint, &destination, NULL,
                                                          &reflexive->context, &state, &status);
    ZelTransportAddressDestruct(&destination);
    if (reflexive->connection == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not open connection to STUN server: status code %d", (int)status);
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
        return;
    }
    // Component ids count from 1 while the vector counts from 0, so component 1 has its settings
    // at index 0. A DSCP value given to the component has to be applied to this connection too,
    // where a transport connection exists beneath it.
    const ZelIceComponent* component = &instance->components.begin[reflexive->candidate->componentId - 1];
    if (component->dscpSet && reflexive->connection->transportConnection != NULL)
        ZelTransportConnectionSetDscp(reflexive->connection->transportConnection, component->dscp);
    reflexive->context.inUse = ZEL_TRUE;
    int32_t queued = 0;
    // The outbox pointer in the net is set only while StartNextWaitingCandidateWith_ runs, so this
    // code must be reached through it and under the session lock.
    if (!QueueServerRequest_(instance, reflexive, ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE,
                             instance->net->outbox, &queued))
    {
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->context.inUse = ZEL_FALSE;
        EndBinding_(__func__, stream, instance, reflexive, "failed");
        return;
    }
    // The in-progress mark has two readers: FindWaitingLocalCandidate skips the candidate from now
    // on, and BindingRequestResponseReceived accepts an answer only while it is set. It is made
    // after the request is queued, and since the lock is held throughout, no answer can be handled
    // in between.
    ZelSharedPtr named = InstanceHandle_(instance);
    ChangeLocalCandidateState(reflexive->candidate, &named, ZEL_TRANSPORT_ADDRESS_STATE_PENDING, 1);
}

static void StartRelayedHostCandidate(ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle);

/* The first candidate whose request or start has not begun: components in order, each component's
   candidates in the order they were made. */
static ZelIceLocalCandidate* FindWaitingLocalCandidate(const ZelSharedPtr* handle)
{
    // The scan begins anew at each step and needs no saved position: a candidate that was started
    // is in progress, and one that ended is no longer pending, so both drop out by themselves.
    // Candidates added later by ZelIceMediaStreamSetInterfaces are found in the same way.
    ZelIceInstanceState* instance = Instance_(handle);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
    {
        ZelList<ZelIceLocalCandidate>* list = &instance->components.begin[c].localCandidates;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
            if (n->element.state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING && !n->element.inProgress)
                return &n->element;
    }
    return NULL;
}

/* One waiting candidate a step: relay allocations and requests to the STUN server are paced like
   checks. */
static void StartNextWaitingCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    // Picks one waiting candidate and starts it according to its record: a relayed host begins its
    // allocation, a server-reflexive candidate sends its first request. A missing net or an empty
    // queue makes the step a no-op, so an extra tick does no harm.
    ZelIceInstanceState* instance = Target_(stream, handle);
    if (instance->net == NULL)
        return;
    ZelSharedPtr named = InstanceHandle_(instance);
    ZelIceLocalCandidate* candidate = FindWaitingLocalCandidate(&named);
    if (candidate == NULL)
        return;
    ZelIceHost_* host = HostOf_(instance, candidate);
    // A record here means the candidate is itself a host. Ordinary hosts are added as valid and
    // are not waiting, so what arrives is a relayed one, and `started` keeps its endpoint from
    // being started twice.
    if (host != NULL)
    {
        if (host->relayed && !host->started)
            StartRelayedHostCandidate(candidate, &named);
        return;
    }
    ZelIceReflexive_* reflexive = candidate->part.reflexive;
    // A closed record has finished with its server, and starting it again would open a second
    // connection for a candidate that is already settled.
    if (reflexive != NULL && reflexive->context.kind != ZEL_ICECONNECTION_CLOSED)
        StartServerReflexiveCandidate(stream, &named, candidate);
}

/* Under the lock, around a step that may send: its sends go into the outbox of the call. */
static void StartNextWaitingCandidateWith_(Frame_* frame)
{
    ZelIceInstanceNet* net = frame->instance->net;
    if (net == NULL)
        return;
    net->outbox = &frame->outbox;
    StartNextWaitingCandidate(frame->stream, &frame->handle);
    // The outbox belongs to the frame, which ends with the caller's step, so the pointer must not
    // outlive this call. Code that queues through the net outside such a step would find NULL
    // here.
    net->outbox = NULL;
}

// Settles a server-reflexive candidate from the answer to its first request. The mapped address
// becomes the candidate's own, is compared with the base and with the component's other
// candidates, and the candidate ends valid, duplicate or invalid. Runs under the session lock,
// like the other handlers that change candidate states.
static void BindingRequestResponseReceived(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                           ZelIceLocalCandidate* candidate, const ZelStunMessage* message)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceReflexive_* reflexive = candidate->part.reflexive;
    // A stopped or failed candidate has left the pending state, so an answer that was already on
    // its way cannot revive it.
    if (candidate->state != ZEL_TRANSPORT_ADDRESS_STATE_PENDING || !candidate->inProgress)
        return;
    // The request is answered whatever the answer says. The kind must be NONE on the successful
    // path as well, since the keepalive timer sends only when no request is outstanding.
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    ZelSocketAddress mapped;
    if (!ParseBindingResponse(stream, handle, message, &mapped))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(__func__, stream, instance, reflexive, "failed");
        return;
    }
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN binding request successful");
    ZelIceLocalCandidate* base = reflexive->base->candidate;
    // The address is stored before the comparisons, so a candidate found to be a duplicate still
    // shows what the server reported. It also means the search below can return this very
    // candidate, hence the test for `holder != candidate`.
    ZelTransportAddressSetSocketAddress(&candidate->address, &mapped);
    // The server saw the host's own address, so there is no translation in between and the
    // candidate would add nothing to its base.
    if (ZelSocketAddressEqual(&mapped, &base->address.socketAddress))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
        EndBinding_(__func__, stream, instance, reflexive, "failed");
        return;
    }
    ZelIceLocalCandidate* holder =
        FindLocalCandidateByAddress(stream, handle, base->address.transport, &mapped, candidate->componentId);
    if (holder != NULL && holder != candidate)
    {
        // On equal priority the earlier holder stays. With a holder at 100, a candidate at 100 or
        // 90 becomes the duplicate, while one at 110 retires the holder and goes on.
        if (holder->address.priority >= candidate->address.priority)
        {
            SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
            EndBinding_(__func__, stream, instance, reflexive, "failed");
            return;
        }
        /* This one replaces the weaker holder and, like any other, must leave the pending state. */
        SetCandidateState_(instance, holder, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
    }
    // A mapping that cannot be refreshed may be dropped by the NAT, so the timer has to run before
    // the candidate is called valid. If it cannot be started, the candidate is given up now and
    // not offered with a binding that would lapse.
    if (!ZelTimerStart(&reflexive->keepalive, SessionOf_(stream)->keepaliveInterval))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(__func__, stream, instance, reflexive, "failed");
        return;
    }
    // EndBinding_ is not called on success: the connection keeps its kind, because the keepalives
    // go out on it and check that it is not closed.
    SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE binding request for candidate %s of component %lu of stream %p, instance %zu successful",
             ZelIceAddressFoundation(&candidate->address), (unsigned long)candidate->componentId,
             (void*)stream, instance->number);
}

/* `what` failed: "STUN keepalive" when its answer was wrong, "ICE binding keepalive" when none came. */
static void KeepaliveFailed_(const char* function, ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                             ZelIceReflexive_* reflexive, const char* what)
{
    // Ends a candidate that was valid until now, in the same final state as KeepaliveNotSent_ but
    // with a log line under the caller's name.
    SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    ICE_LOG_AS_(function, ZEL_LOGLEVEL_DEBUG,
                "%s for candidate %s of component %lu of stream %p, instance %zu failed", what,
                ZelIceAddressFoundation(&reflexive->candidate->address),
                (unsigned long)reflexive->candidate->componentId, (void*)stream, instance->number);
}

// Three things lose the candidate here: an answer that does not parse, a mapped address that
// differs from the candidate's, and a timer that will not restart. They all fall through to the
// failure at the end. If the server first saw port 6000 and now sees 6001, the NAT has made a new
// mapping and the address held by the candidate no longer matches it. A matching answer starts the
// timer for the next round and returns.
static void BindingKeepaliveResponseReceived(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                             ZelIceLocalCandidate* candidate, const ZelStunMessage* message)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceReflexive_* reflexive = candidate->part.reflexive;
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    ZelSocketAddress mapped;
    if (ParseBindingResponse(stream, handle, message, &mapped))
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN binding keepalive successful");
        if (!ZelSocketAddressEqual(&mapped, &reflexive->candidate->address.socketAddress))
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN binding keepalive indicated changed address");
        else if (ZelTimerStart(&reflexive->keepalive, SessionOf_(stream)->keepaliveInterval))
            return;
    }
    KeepaliveFailed_(__func__, stream, instance, reflexive, "STUN keepalive");
}

void ServerResponseReceived_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                             ZelIceReflexive_* reflexive, const ZelStunMessage* message)
{
    // The request kind alone decides who handles the answer. With NONE neither branch is taken,
    // which is how answers to finished requests are dropped.
    if (reflexive->request.kind == ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE)
        BindingRequestResponseReceived(stream, handle, reflexive->candidate, message);
    else if (reflexive->request.kind == ZEL_ICESTUNTRANSACTION_KEEPALIVE)
        BindingKeepaliveResponseReceived(stream, handle, reflexive->candidate, message);
}

/* Stopped or failed, the candidate has no binding: it is invalid either way. */
void BindingRequestFailed(ZelIceMediaStream* stream, ZelIceInstanceState* instance, int32_t status,
                          ZelIceReflexive_* reflexive)
{
    // The status changes only the word in the log; a stopped first request costs the candidate as
    // much as a failed one, unlike a stopped keepalive.
    ZelBool stopped = status == ZEL_STUN_REQUEST_STOPPED;
    SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    reflexive->context.inUse = ZEL_FALSE;
    EndBinding_(__func__, stream, instance, reflexive, stopped ? "stopped" : "failed");
}

static void BindingKeepaliveFailed(ZelIceMediaStream* stream, const ZelSharedPtr* handle, int32_t status,
                                   ZelIceLocalCandidate* candidate)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceReflexive_* reflexive = candidate->part.reflexive;
    // A stop says nothing about the NAT mapping, so the candidate stays valid and its connection
    // keeps its kind. Only a real failure, such as no answer, takes the candidate down.
    if (status != ZEL_STUN_REQUEST_STOPPED)
    {
        KeepaliveFailed_(__func__, stream, instance, reflexive, "ICE binding keepalive");
        return;
    }
    reflexive->request.kind = ZEL_ICESTUNTRANSACTION_NONE;
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE binding keepalive for candidate %s of component %lu of stream %p, instance %zu stopped",
             ZelIceAddressFoundation(&reflexive->candidate->address),
             (unsigned long)reflexive->candidate->componentId, (void*)stream, instance->number);
}

void ServerRequestFailed_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceReflexive_* reflexive,
                          int32_t status)
{
    // ZelIceMediaStreamStopAddressGathering also calls this for candidates whose request was not
    // begun. No request kind matches for them and nothing happens, so that caller has to retire
    // the candidate itself afterwards.
    if (reflexive->request.kind == ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE)
        BindingRequestFailed(stream, Instance_(handle), status, reflexive);
    else if (reflexive->request.kind == ZEL_ICESTUNTRANSACTION_KEEPALIVE)
        BindingKeepaliveFailed(stream, handle, status, reflexive->candidate);
}

/* ---- relayed host candidates ---- */

static void FinishRelayedHostCandidate(ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle,
                                       ZelBool success, ZelStatusCode status)
{
    // Completes a relayed host, either straight from StartRelayedHostCandidate or from the
    // endpoint's start callback. The placeholders given by AddRelayedLocalHostCandidate
    // (foundation "-pending-", priority 0, index -1) are replaced by the relay's values, and the
    // candidate turns valid as the last step before pairing. Any step that fails leaves it
    // invalid, so gathering does not wait for it. The caller holds the session lock and has a
    // candidate that is still pending.
    ZelIceInstanceState* instance = InstanceOfCandidate_(candidate, handle);
    ZelIceMediaStream* stream = instance->stream;
    ZelIceHost_* host = HostOf_(instance, candidate);
    if (!success)
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "ICE stream %p instance %zu: relayed %s host candidate failed: status %d",
                 (void*)stream, instance->number, ZelTransportGetPlugInName(host->transport), (int)status);
        // The foundation is kept twice, in the candidate's address and in the host record, and
        // both must change or they would name the candidate differently.
        ZelTransportAddressSetFoundation(&candidate->address, "-failed-", instance->allocator);
        snprintf(host->foundation, sizeof(host->foundation), "-failed-");
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    ZelTransportAddress relayed;
    if (!ZelTransportSocketGetLocalAddress(host->socket, &relayed))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not get local address for relayed ICE host candidate");
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    // Without a socket address there is nothing to signal or to compute an address index from, so
    // such a relay counts as failed. From here on, each exit also has to destruct the local
    // address.
    if (!(relayed.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not get local socket address for relayed ICE host candidate");
        ZelTransportAddressDestruct(&relayed);
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    /* The relay's address keeps the candidate's TCP mode; an active one is signalled with the
       discard port, as a host's is. */
    relayed.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    relayed.flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    // The mode must be read before the assignment below, which replaces the whole candidate
    // address. It was stored there when the candidate was made, and is carried over into the new
    // address with its flag.
    int32_t mode = ConnectionModeOf_(&candidate->address);
    if (mode == ZEL_TRANSPORT_CONNECTION_MODE_ACT)
        relayed.socketAddress.port = 9;
    if (mode != ZEL_ICE_TCP_MODE_NONE)
    {
        relayed.connectionMode = mode;
        relayed.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    ZelBool replaced = ZelTransportAddressAssign(&candidate->address, &relayed) != NULL;
    ZelTransportAddressDestruct(&relayed);
    if (!replaced)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not update local candidate address for ICE local candidate");
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    uint32_t index = 0;
    // The index replaces the -1 of the pending candidate and names the foundation: index 2 gives
    // "H2". It is taken from the address after the port was changed, so an active TCP candidate is
    // looked up with port 9.
    ZelIceMultimediaSessionGetAddressIndex_(&stream->session, &candidate->address, &index);
    candidate->addressIndex = (int32_t)index;
    char foundation[32];
    snprintf(foundation, sizeof(foundation), "H%lu", (unsigned long)index);
    if (!ZelTransportAddressSetFoundation(&candidate->address, foundation, instance->allocator))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    /* A host on a relaying transport: priced as a relay, but its own base. The getters report it relayed. */
    candidate->address.priority =
        ComputeCandidatePriority(stream, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY, index, 0, candidate->componentId,
                                 ZelTransportIsDatagram(host->transport), ZEL_ICE_TCP_MODE_NONE, 0);
    candidate->address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    snprintf(host->foundation, sizeof(host->foundation), "%s", foundation);
    SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    /* A pair that cannot be added has said so itself. */
    if (instance->checking == ZEL_ICEPHASE_RUNNING)
    {
        // Checking may have started before the relay answered, and then this candidate was not yet
        // valid, so its pairs are made now. ZEL_FALSE asks for the ordinary pairs; PairNat64_
        // passes ZEL_TRUE for the synthesized ones alone.
        ZelSharedPtr named = InstanceHandle_(instance);
        PairLocalCandidate(stream, &named, candidate, ZEL_FALSE);
    }
}

// Starts a relayed host's endpoint when its turn comes. There are three outcomes: the start fails
// and the candidate is invalid, it completes at once and is finished here, or it is under way and
// ZelIceMediaStreamOnEndpointStartComplete_ finishes it later.
static void StartRelayedHostCandidate(ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = InstanceOfCandidate_(candidate, handle);
    ZelIceHost_* host = HostOf_(instance, candidate);
    // Both marks are made before the endpoint is started. `started` prevents a second start, and
    // the completion callback acts only on a candidate that is pending and in progress, so an
    // early completion would otherwise be thrown away.
    host->started = ZEL_TRUE;
    ZelSharedPtr named = InstanceHandle_(instance);
    ChangeLocalCandidateState(host->candidate, &named, ZEL_TRANSPORT_ADDRESS_STATE_PENDING, 1);
    ZelBool completed = ZEL_FALSE;
    ZelStatusCode status = 0;
    if (!ZelStunEndpointStart(&host->endpoint, &completed, &status))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not start STUN endpoint for ICE relayed host candidate: status code %d",
                 (int)status);
        SetCandidateState_(instance, host->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    }
    else if (completed)
        FinishRelayedHostCandidate(candidate, handle, ZEL_TRUE, status);
}

static void ZelIceMediaStreamOnEndpointStartComplete_(ZelStunEndpoint* endpoint, ZelBool success,
                                                      ZelStatusCode status)
{
    // The endpoint leads to the host and the host to its instance through a weak pointer. If the
    // instance is gone or closing, the frame cannot be entered and the completion is ignored.
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    // The phases are read before the candidate changes and under the lock, because they tell
    // FrameLeave_ which progress evaluations to make once the lock is free. Finishing the
    // candidate may be exactly what completes the phase.
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (host->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING && host->candidate->inProgress)
        FinishRelayedHostCandidate(host->candidate, &frame.handle, success, status);
    /* Pairs of a relayed host that arrives while checking runs are paced before the owner hears
       that gathering is complete. */
    if (HasFrozenOrWaitingChecks(frame.stream, &frame.handle))
        ZelIceMultimediaSessionSetCheckingPacing_(&frame.stream->session, frame.stream, ZEL_TRUE);
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

/* A closed socket ends whatever its candidate had under way: the evaluations see where that leaves
   the phases. */
static void ZelIceMediaStreamOnEndpointSocketClosed_(ZelStunEndpoint* endpoint, ZelStatusCode)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    // Nothing is changed under this lock; it only gives a consistent reading of the two phases for
    // the evaluations that follow.
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = frame.instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = frame.instance->checking == ZEL_ICEPHASE_RUNNING;
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

// One tick of the pacing timer: at most one waiting candidate is started. When the phase has ended
// since the tick was scheduled, the stream's pacing is switched off here, so that it does not go
// on ticking for nothing. That call is made after the unlock, as in CheckGatherProgress.
static void RezeGatheringStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    if (gathering)
        StartNextWaitingCandidateWith_(frame);
    ZelMutexUnlock(&frame->session->lock);
    if (!gathering)
        ZelIceMultimediaSessionSetGatheringPacing_(&frame->stream->session, frame->stream, ZEL_FALSE);
    /* The progress evaluation keeps the flag while candidates still wait. */
    FrameLeave_(frame, gathering, ZEL_FALSE);
}

void ZelIceMediaStreamRezeGathering_(const ZelWeakPtr* instance)
{
    // The weak pointer lets a tick outlive its instance: if the frame cannot be entered, the tick
    // is dropped.
    Frame_ frame;
    if (FrameEnter_(&frame, instance))
        RezeGatheringStep_(&frame);
}

static void ZelIceMediaStreamDoStunKeepalive(ZelTimer*, void* data)
{
    // Refreshes the NAT binding of a valid candidate. The frame is entered first because it keeps
    // the instance, and with it the record's surroundings, in place; the callback guard then keeps
    // the record from being torn down during the send. A refused guard means a teardown has begun,
    // and the frame still has to be left.
    ZelIceReflexive_* reflexive = static_cast<ZelIceReflexive_*>(data);
    Frame_ frame;
    if (!FrameEnter_(&frame, &reflexive->net->instance))
        return;
    if (!ZelCallbackGuardEnter(&reflexive->context.guard))
    {
        FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
        return;
    }
    ZelMutexLock(&frame.session->lock);
    int32_t status = 0;
    // The order of these operands matters, since the last one does the sending. It is reached only
    // for an open connection with no request outstanding and a valid candidate, so the body below
    // runs only for a send that was tried and refused. A candidate that was stopped or lost is
    // passed over in silence, and its timer is not restarted.
    if (reflexive->context.kind != ZEL_ICECONNECTION_CLOSED &&
        reflexive->request.kind == ZEL_ICESTUNTRANSACTION_NONE &&
        reflexive->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
        !QueueServerRequest_(frame.instance, reflexive, ZEL_ICESTUNTRANSACTION_KEEPALIVE, &frame.outbox,
                             &status))
    {
        if (status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED)
            ICE_LOG_(ZEL_LOGLEVEL_INFO, "Could not send binding keepalive to STUN server: network error");
        else
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not send binding keepalive to STUN server: status %d",
                     (int)status);
        // Covers a failure to queue. One that shows up at the flush comes through
        // FailReflexiveAfterSend_ and ends in the same state.
        KeepaliveNotSent_(frame.instance, reflexive);
    }
    ZelMutexUnlock(&frame.session->lock);
    // Unlock, guard, frame, in this order: teardown may proceed as soon as the guard is free,
    // which is why the path for a failed send asks whether the record still exists.
    ZelCallbackGuardLeave(&reflexive->context.guard);
    FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
}

// Evaluates the phase and, if it is complete, ends it. Several threads may ask at the same time;
// the one that finds it complete sets DONE under the lock, and the others then return FALSE at the
// first test. The owner's callback is also called for incomplete progress, with `complete` false.
// With `suppress` set it is not called, and the caller must report the returned value itself.
ZelBool CheckGatherProgress(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool suppress)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexHold hold(&session->lock);
    if (instance->gathering != ZEL_ICEPHASE_RUNNING)
        return ZEL_FALSE;
    ZelBool complete = ZEL_FALSE, success = ZEL_FALSE, waiting = ZEL_FALSE;
    ZelIceMediaStreamGetGatherProgress_(instance, &complete, &success, &waiting);
    // The callback and its data are copied out under the lock because they are cleared on
    // completion and called after the release. The owner may then call back into the stream
    // without meeting a held lock.
    ZelIceMediaStreamGatheringCallback callback = instance->gatheringCallback;
    void* userData = instance->gatheringUserData;
    if (complete)
    {
        instance->gatheringCallback = NULL;
        instance->gatheringUserData = NULL;
        instance->gathering = ZEL_ICEPHASE_DONE;
    }
    // These sums serve the log line alone; the decision came from
    // ZelIceMediaStreamGetGatherProgress_.
    size_t waitingCount = 0, inProgress = 0, resolving = 0, valid = 0, total = 0;
    for (uint32_t c = 0; c < instance->componentCountInUse; ++c)
    {
        const ZelIceComponent* component = &instance->components.begin[c];
        waitingCount += component->waiting;
        inProgress += component->inProgress;
        resolving += component->resolving;
        valid += component->valid;
        total += component->total;
    }
    ICE_LOG_(
        ZEL_LOGLEVEL_DEBUG,
        "Address gathering for ICE stream %p instance %zu %s%s: %zu candidates waiting, %zu in progress, %zu "
        "resolving, %zu valid, %zu total",
        (void*)stream, instance->number, complete ? "complete" : "incomplete", success ? " (success)" : "",
        waitingCount, inProgress, resolving, valid, total);
    // Pacing is a property of the stream and follows its current instance. After a restart an
    // older instance may still be evaluated, and it must not switch off the ticks that the new one
    // needs. The comparison is made while the lock still protects `current`.
    ZelBool pacing = stream->current.object == instance;
    hold.Release();
    if (pacing)
        ZelIceMultimediaSessionSetGatheringPacing_(&stream->session, stream, waiting && !complete);
    if (!suppress && callback != NULL)
        callback(stream, complete, success, handle, userData);
    return complete;
}

/* ---- gathering ---- */

int32_t ConnectionModeOf_(const ZelTransportAddress* address)
{
    // The mode field has meaning only with its flag set; code that reads it directly could take a
    // leftover value for a TCP type.
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? address->connectionMode
                                                                       : ZEL_ICE_TCP_MODE_NONE;
}

void FormatAddress_(const ZelTransportAddress* address, char* text, uint32_t size)
{
    // The buffer starts as an empty string, so a conversion that writes nothing still leaves
    // printable text. `size` must be at least 1, since the last byte is written unconditionally.
    text[0] = '\0';
    ZelTransportAddressGetAddressAsStr(address, text, size);
    /* A plug-in's text may fill the buffer without its end. */
    text[size - 1] = '\0';
}

static ZelBool HasStunServerFor_(const ZelIceInstanceState* instance, const ZelTransportAddress* host)
{
    // Any family other than IPv4 is answered with the IPv6 setting. The answer decides whether a
    // candidate is made at all; StartServerReflexiveCandidate looks at the settings again when its
    // turn comes.
    return host->socketAddress.family == ZEL_AF_INET ? instance->hasStunServerIpv4
                                                     : instance->hasStunServerIpv6;
}

/* The record a server-reflexive or static-mapping candidate keeps beside its base, listed in the
   instance's network so that every teardown finds it; false with the candidate retired when it
   cannot be made. A static mapping's connection kind starts closed: it has no server to talk to. */
static ZelBool AttachReflexive_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                ZelIceLocalCandidate* candidate, ZelIceHost_* base, uint32_t connectionKind)
{
    // On failure the candidate is already removed when this returns, so callers only pass the
    // result on and must not touch the candidate again. The record becomes reachable through both
    // the net's list and the candidate, and is linked to the candidate last, when nothing more can
    // fail.
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceReflexive_* reflexive =
        static_cast<ZelIceReflexive_*>(ZelAllocatorAllocate(instance->allocator, sizeof(ZelIceReflexive_)));
    if (reflexive == NULL)
    {
        RemoveLocalCandidate(stream, handle, candidate);
        return ZEL_FALSE;
    }
    // Zeroing leaves the connection NULL and inUse false, which
    // ZelIceMediaStreamStopAddressGathering relies on for a candidate whose request was not begun:
    // it has no connection to close.
    memset((void*)reflexive, 0, sizeof(*reflexive));
    if (ZelCallbackGuardConstruct(&reflexive->context.guard, instance->allocator) == NULL)
    {
        ZelAllocatorDeallocate(instance->allocator, reflexive, sizeof(*reflexive));
        RemoveLocalCandidate(stream, handle, candidate);
        return ZEL_FALSE;
    }
    // The connection kind decides the record's future. ZEL_ICECONNECTION_NONE lets a pending
    // candidate be started by StartNextWaitingCandidate, while ZEL_ICECONNECTION_CLOSED keeps a
    // static mapping from sending requests or keepalives.
    reflexive->context.kind = connectionKind;
    reflexive->context.owner = reflexive;
    reflexive->candidate = candidate;
    reflexive->base = base;
    reflexive->net = instance->net;
    reflexive->keepaliveMade = ZelTimerConstruct(&reflexive->keepalive, ZelIceMediaStreamDoStunKeepalive,
                                                 reflexive, SessionOf_(stream)->timerManager) != NULL;
    if (!ZelVectorPushBack(&instance->net->reflexives, &reflexive))
    {
        /* Under the lock, but never started: no expiry to wait for, and no callback holds the guard. */
        ZelTimerDestruct(&reflexive->keepalive);
        ZelCallbackGuardDestruct(&reflexive->context.guard);
        ZelAllocatorDeallocate(instance->allocator, reflexive, sizeof(*reflexive));
        RemoveLocalCandidate(stream, handle, candidate);
        return ZEL_FALSE;
    }
    // The temporary mark is taken off only once the record is listed and linked; the failing paths
    // above have removed the candidate instead.
    candidate->part.reflexive = reflexive;
    candidate->temporary = 0;
    return ZEL_TRUE;
}

/* A pending server-reflexive candidate of a host; its address comes with the server's answer. */
static ZelBool AddLocalServerReflexiveCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                uint32_t componentId, ZelIceLocalCandidate* base)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceHost_* host = HostOf_(instance, base);
    ZelTransport* transport = base->address.transport;
    ZelTransportAddress address;
    if (ZelTransportAddressConstruct(&address, transport) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE address for ICE server-reflexive candidate");
        return ZEL_FALSE;
    }
    // A negative index means the base has none yet, and it is read as 0 here. A base with index 3
    // gives the foundation "S3" beside the host's "H3", so candidates of different types on one
    // address do not share a foundation.
    uint32_t index = base->addressIndex < 0 ? 0 : (uint32_t)base->addressIndex;
    char foundation[32];
    snprintf(foundation, sizeof(foundation), "S%lu", (unsigned long)index);
    ZelIceLocalCandidate* candidate = NULL;
    if (!ZelTransportAddressSetFoundation(&address, foundation, instance->allocator))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE server-reflexive candidate");
    else if (!ZelTransportAddressSetRelatedAddress(&address, &base->address.socketAddress))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set related address for ICE server-reflexive candidate");
    else
    {
        // No TCP mode enters the priority, because SetUpCandidatesForBoundSocket asks for these
        // candidates only when its socket was given none, which is the datagram case.
        address.priority =
            ComputeCandidatePriority(stream, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, index, 0, componentId,
                                     ZelTransportIsDatagram(transport), ZEL_ICE_TCP_MODE_NONE, 0);
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        candidate = AddLocalCandidate(stream, handle, &address, componentId, base->defaultInterface,
                                      ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
        if (candidate == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Could not insert ICE server-reflexive candidate into candidate list");
    }
    ZelTransportAddressDestruct(&address);
    if (candidate == NULL)
        return ZEL_FALSE;
    // The index is copied as it stands, even if negative; the 0 used above was for the foundation
    // and the priority.
    candidate->addressIndex = base->addressIndex;
    return AttachReflexive_(stream, handle, candidate, host, ZEL_ICECONNECTION_NONE);
}

/* An address a 1:1 NAT is known to map the host to: valid at once, checked through its base. */
static ZelBool AddLocalStaticMappingCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              uint32_t componentId, ZelIceLocalCandidate* base,
                                              const ZelTransportAddress* mapped, uint32_t mappingIndex)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    uint32_t index = base->addressIndex < 0 ? 0 : (uint32_t)base->addressIndex;
    char foundation[48];
    // The first mapping has no suffix and the later ones count from 2. For a host with index 2,
    // mapping 0 gives "St2", mapping 1 gives "St2-2" and mapping 2 gives "St2-3".
    int length = snprintf(foundation, sizeof(foundation), "St%lu", (unsigned long)index);
    if (mappingIndex != 0)
        snprintf(foundation + length, sizeof(foundation) - (size_t)length, "-%lu",
                 (unsigned long)mappingIndex + 1);
    ZelTransportAddress address;
    if (ZelTransportAddressConstructCopy(&address, mapped) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE address for ICE static mapping candidate");
        return ZEL_FALSE;
    }
    ZelIceLocalCandidate* candidate = NULL;
    if (!ZelTransportAddressSetFoundation(&address, foundation, instance->allocator))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE static mapping candidate");
    else if (!ZelTransportAddressSetRelatedAddress(&address, &base->address.socketAddress))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set related address for ICE static mapping candidate");
    else
    {
        // The base's TCP mode goes into the priority here, unlike for a server-reflexive
        // candidate, since static mappings are also made for active and passive TCP hosts. The
        // mapping index is passed too, so that several mappings of one host can be told apart.
        address.priority = ComputeCandidatePriority(
            stream, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, index, mappingIndex, componentId,
            ZelTransportIsDatagram(base->address.transport), ConnectionModeOf_(&base->address), -10);
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        // The address began as a copy of the mapping and may carry its flag. Whether the candidate
        // is a preferred one is decided by the base's defaultInterface, passed below.
        address.flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
        candidate = AddLocalCandidate(stream, handle, &address, componentId, base->defaultInterface,
                                      ZEL_TRANSPORT_ADDRESS_STATE_VALID);
        if (candidate == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not insert ICE static mapping candidate into candidate list");
    }
    ZelTransportAddressDestruct(&address);
    if (candidate == NULL)
        return ZEL_FALSE;
    candidate->addressIndex = base->addressIndex;
    return AttachReflexive_(stream, handle, candidate, HostOf_(instance, base), ZEL_ICECONNECTION_CLOSED);
}

/* The application's mappings of the host, then the session's table entries for its IP address;
   the table's candidates all take the index after the application's. */
static ZelBool AddLocalStaticMappingCandidates_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                uint32_t componentId, ZelIceLocalCandidate* host)
{
    // Adds candidates from both sources and stops at the first failure. What was added before it
    // is left in place, and SetUpCandidatesForBoundSocket then removes the host together with
    // everything derived from it. Having neither a callback nor a matching entry is a success.
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceMultimediaSessionConfig* config = &SessionOf_(stream)->config;
    const ZelTransportAddress* local = &host->address;
    uint32_t mappingIndex = 0;
    if (config->staticMappingCallback != NULL)
    {
        ZelVector<ZelTransportAddress> mapped;
        ZelVectorConstructDefault(&mapped, instance->allocator);
        ZelBool ok = config->staticMappingCallback(local, &mapped, config->staticMappingUserData);
        if (!ok)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Application callback for static mapping addresses returned failure.");
        // If the callback returns two mappings for a host with index 1, they become "St1" and
        // "St1-2", and mappingIndex ends at 2, so matching table entries are "St1-3". A callback
        // that reports failure has its list ignored, since `ok` is part of the loop's condition.
        for (const ZelTransportAddress* a = mapped.begin; ok && a != mapped.end; ++a, ++mappingIndex)
            if (!AddLocalStaticMappingCandidate(stream, handle, componentId, host, a, mappingIndex))
            {
                ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local static mapping candidate");
                ok = ZEL_FALSE;
            }
        ZelVectorDestruct(&mapped);
        if (!ok)
            return ZEL_FALSE;
    }
    for (const ZelIceStaticMapping* m = config->staticMappings.begin; m != config->staticMappings.end; ++m)
    {
        // An entry applies when the transports match and the IP addresses are equal; ports are not
        // compared, because a host's port is usually known only once its socket is bound. Entries
        // or hosts without a socket address are skipped, as there is nothing to compare.
        if (!TransportsMatch(m->local.transport, local->transport) || !HasSocketAddress_(&m->local) ||
            !HasSocketAddress_(local) || !HasSocketAddress_(&m->mapped) ||
            !ZelSocketAddressIpEqual(&m->local.socketAddress, &local->socketAddress))
            continue;
        // The mapping supplies the IP address and the host supplies the port: a host on port 5000
        // is mapped to port 5000, whatever port the entry names. An active TCP host is recorded
        // with port 9, and so is its mapping.
        ZelSocketAddress withPort = {};
        ZelSocketAddressConstructWithPort(&withPort, &m->mapped.socketAddress, local->socketAddress.port);
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, m->mapped.transport, &withPort) == NULL)
            return ZEL_FALSE;
        ZelBool added =
            AddLocalStaticMappingCandidate(stream, handle, componentId, host, &address, mappingIndex);
        ZelTransportAddressDestruct(&address);
        if (!added)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local static mapping candidate");
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

/* The record of a host's socket and the STUN endpoint that takes it over (*taken); NULL on failure,
   with the candidate retired and *noEndpoint set when the endpoint could not be made (the caller
   says so under its own name). A relayed host's endpoint waits for its turn to start. */
static ZelIceHost_* AttachHost_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                ZelIceLocalCandidate* candidate, ZelTransport* transport,
                                ZelTransportSocket* socket, ZelBool relayed, ZelBool* taken,
                                ZelBool* noEndpoint)
{
    *noEndpoint = ZEL_FALSE;
    // Two results matter besides the record. `*taken` tells the callers who owns the socket,
    // because ConstructLocalCandidatesForInterface destroys each one that was not taken.
    // `*noEndpoint` separates a refused endpoint from lack of memory, so that the caller can log
    // it. On a NULL return the candidate has been removed and must not be used.
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelSharedPtr named = InstanceHandle_(instance);
    ZelIceHost_* host =
        static_cast<ZelIceHost_*>(ZelAllocatorAllocate(instance->allocator, sizeof(ZelIceHost_)));
    if (host == NULL)
    {
        RemoveLocalCandidate(stream, &named, candidate);
        return NULL;
    }
    // The zeroed record has no prefixes, no lookup and `started` false, which is the state
    // StartNextWaitingCandidate expects of a relayed host that waits.
    memset((void*)host, 0, sizeof(*host));
    ZelVectorConstructDefault(&host->accepted, instance->allocator);
    host->relayed = relayed;
    host->candidate = candidate;
    snprintf(host->foundation, sizeof(host->foundation), "%s", ZelIceAddressFoundation(&candidate->address));
    host->transport = transport;
    host->socket = socket;
    host->allocator = instance->allocator;
    // The pointer is weak because the instance holds the host through its net; a strong one would
    // close a circle and keep both alive. It is built before the endpoint, whose callbacks go
    // through it to enter their frame.
    ZelWeakPtrConstructCopy(&host->instance, &instance->self);
    // The callbacks depend on the socket. Only a relayed host hears about the end of its start,
    // since an ordinary one is started synchronously, and only stream transports report new and
    // closed connections. The host itself is the user data, so its address must stay the same as
    // long as the endpoint lives.
    ZelBool made =
        NULL != ZelStunEndpointConstruct(
                    &host->endpoint, transport, socket, ZEL_TRUE, ZelStringCStr(&instance->localPassword),
                    ZelStringLength(&instance->localPassword), ZelIceMediaStreamOnStunMessage_,
                    ZelIceMediaStreamNonStunPacketReceived, ZelIceMediaStreamOnRequestFailed_,
                    relayed ? ZelIceMediaStreamOnEndpointStartComplete_ : NULL,
                    ZelIceMediaStreamOnEndpointSocketClosed_,
                    ZelTransportIsDatagram(transport) ? NULL : ZelIceMediaStreamOnNewConnection_,
                    ZelIceMediaStreamOnConnectComplete_,
                    ZelTransportIsDatagram(transport) ? NULL : ZelIceMediaStreamOnConnectionClosed_,
                    session->timerManager, host, instance->allocator);
    if (made)
    {
        *taken = ZEL_TRUE;
        if (ZelVectorPushBack(&instance->net->hosts, &host))
        {
            candidate->part.host = host;
            candidate->temporary = 0;
            return host;
        }
        /* Under the lock, but never started: no callback to wait for. */
        ZelStunEndpointStop(&host->endpoint);
        ZelStunEndpointDestruct(&host->endpoint);
        *taken = ZEL_FALSE;
    }
    else
        *noEndpoint = ZEL_TRUE;
    // Undoes the construction for both failures, a refused endpoint and a full list. The candidate
    // is removed while its part.host is still unset, so nothing in the list refers to the memory
    // freed below.
    ZelWeakPtrDestruct(&host->instance);
    RemoveLocalCandidate(stream, &named, candidate);
    ZelVectorDestruct(&host->accepted);
    ZelAllocatorDeallocate(instance->allocator, host, sizeof(*host));
    return NULL;
}

/* The host candidate of a bound socket with its STUN endpoint; the endpoint takes the socket over
   (*taken). */
static ZelIceLocalCandidate* AddLocalHostCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                   uint32_t componentId, ZelTransport* transport,
                                                   ZelTransportSocket* socket, ZelBool* taken,
                                                   uint8_t preferred, int32_t mode)
{
    // Turns a bound socket into a valid host: read its address, give it index, foundation and
    // priority, add the candidate, attach and start its endpoint. Until AttachHost_ sets `*taken`,
    // the socket still belongs to the caller, so the early returns need not care for it.
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Target_(stream, handle);
    *taken = ZEL_FALSE;
    ZelTransportAddress local;
    if (!ZelTransportSocketGetLocalAddress(socket, &local))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not get local address for ICE local candidate");
        return NULL;
    }
    if (!(local.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not get local socket address for ICE local candidate");
        ZelTransportAddressDestruct(&local);
        return NULL;
    }
    // The index is looked up for the socket's real address, before an active TCP candidate's port
    // is replaced by 9. It is used for the foundation, where index 0 gives "H0", and for the
    // priority, and is kept in the candidate for the ones derived from it.
    uint32_t index = 0;
    ZelIceMultimediaSessionGetAddressIndex_(&stream->session, &local, &index);
    char foundation[32];
    snprintf(foundation, sizeof(foundation), "H%lu", (unsigned long)index);
    uint32_t priority =
        ComputeCandidatePriority(stream, ZEL_TRANSPORT_ADDRESS_TYPE_HOST, index, 0, componentId,
                                 ZelTransportIsDatagram(transport), (uint32_t)mode, 0);
    if (!ZelTransportAddressSetFoundation(&local, foundation, instance->allocator))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE host candidate");
        ZelTransportAddressDestruct(&local);
        return NULL;
    }
    local.priority = priority;
    local.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    // A host has no related address, and its preference is passed to AddLocalCandidate as an
    // argument. Whatever the socket reported under these flags is therefore dropped.
    local.flags &= ~(ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS | ZEL_TRANSPORT_ADDRESS_SCEL_FLAG);
    if (mode != ZEL_ICE_TCP_MODE_NONE)
    {
        /* An active TCP candidate only connects out: it is signalled with the discard port. */
        if (mode == ZEL_TRANSPORT_CONNECTION_MODE_ACT)
            local.socketAddress.port = 9;
        local.connectionMode = mode;
        local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    ZelIceLocalCandidate* candidate =
        AddLocalCandidate(stream, handle, &local, componentId, preferred, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelTransportAddressDestruct(&local);
    if (candidate == NULL)
        return NULL;
    candidate->addressIndex = (int32_t)index;
    ZelBool noEndpoint = ZEL_FALSE;
    ZelIceHost_* host =
        AttachHost_(stream, instance, candidate, transport, socket, ZEL_FALSE, taken, &noEndpoint);
    if (host == NULL)
    {
        if (noEndpoint)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN endpoint for ICE host candidate");
        return NULL;
    }
    // With NULL for the completion result, this start is expected to finish at once, and the
    // candidate is valid already. If it fails, the candidate is removed but `*taken` stays true:
    // the socket has gone to the endpoint, and the caller must not destroy it as well.
    ZelStatusCode status = 0;
    if (!ZelStunEndpointStart(&host->endpoint, NULL, &status))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not start STUN endpoint for ICE host candidate: status code %d",
                 (int)status);
        RemoveLocalCandidate(stream, handle, candidate);
        return NULL;
    }
    /* Loopback and link-local hosts never reach an IPv4-only peer through a NAT64. */
    if (session->config.nat64Discovery && candidate->address.socketAddress.family == ZEL_AF_INET6 &&
        !ZelSocketAddressIsLoopback(&candidate->address.socketAddress) &&
        !ZelSocketAddressIsIpv6LinkLocal(&candidate->address.socketAddress))
        StartNat64Lookup_(instance, host);
    return candidate;
}

/* Its address and priority come when the relay allocation completes; until then it waits. */
static ZelIceLocalCandidate* AddRelayedLocalHostCandidate(ZelIceMediaStream* stream,
                                                          const ZelSharedPtr* handle, uint32_t componentId,
                                                          ZelTransport* transport, ZelTransportSocket* socket,
                                                          ZelBool* taken, uint8_t preferred, int32_t mode)
{
    // Adds a relayed host as a placeholder, since its address is not known before the relay
    // answers. It is pending and not in progress, so FindWaitingLocalCandidate will offer it for a
    // later step.
    ZelIceInstanceState* instance = Target_(stream, handle);
    *taken = ZEL_FALSE;
    ZelTransportAddress local;
    if (ZelTransportAddressConstruct(&local, transport) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct transport address for pending ICE host candidate");
        return NULL;
    }
    if (!ZelTransportAddressSetFoundation(&local, "-pending-", instance->allocator))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE host candidate");
        ZelTransportAddressDestruct(&local);
        return NULL;
    }
    local.priority = 0;
    local.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    if (mode != ZEL_ICE_TCP_MODE_NONE)
    {
        // The TCP mode has to be recorded now: FinishRelayedHostCandidate reads it back from this
        // address to complete the relay's.
        local.connectionMode = mode;
        local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    ZelIceLocalCandidate* candidate = AddLocalCandidate(stream, handle, &local, componentId, preferred,
                                                        ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
    ZelTransportAddressDestruct(&local);
    if (candidate == NULL)
        return NULL;
    // -1 marks an address that has no index yet; FinishRelayedHostCandidate puts the real one in
    // its place.
    candidate->addressIndex = -1;
    ZelBool noEndpoint = ZEL_FALSE;
    // The endpoint is attached but not started here. That is left to StartRelayedHostCandidate, so
    // allocations go out at the gathering pace.
    if (AttachHost_(stream, instance, candidate, transport, socket, ZEL_TRUE, taken, &noEndpoint) != NULL)
        return candidate;
    if (noEndpoint)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN endpoint for ICE host candidate");
    return NULL;
}

/* The candidates of one bound socket: its host, then the server-reflexive and static-mapping
   candidates derived from it. */
static ZelBool SetUpCandidatesForBoundSocket(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                             uint32_t componentId, ZelTransport* transport,
                                             ZelTransportSocket* socket, uint8_t preferred, int32_t mode,
                                             ZelBool modeGiven, ZelBool* taken)
{
    // The host has to come first, because the other candidates take their foundation index,
    // related address and base from it. `*taken` may be true even when the result is FALSE: the
    // endpoint then has the socket although its candidates were removed.
    ZelIceInstanceState* instance = Target_(stream, handle);
    *taken = ZEL_FALSE;
    /* A value set before the socket existed, or inherited by a new instance, applies now. */
    const ZelIceComponent* settings = &instance->components.begin[componentId - 1];
    if (settings->dscpSet && socket->plugIn->SetDscp != NULL)
        ZelTransportSocketSetDscp(socket, settings->dscp);
    int32_t tcpMode = modeGiven ? mode : ZEL_ICE_TCP_MODE_NONE;
    /* A relayed host is all such a socket gets: its reflexive address is the relay's business. */
    if (ZelTransportIsRelayed(transport))
    {
        if (AddRelayedLocalHostCandidate(stream, handle, componentId, transport, socket, taken, preferred,
                                         tcpMode) != NULL)
            return ZEL_TRUE;
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE relayed local host candidate");
        return ZEL_FALSE;
    }
    ZelIceLocalCandidate* candidate =
        AddLocalHostCandidate(stream, handle, componentId, transport, socket, taken, preferred, tcpMode);
    if (candidate == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local host candidate");
        return ZEL_FALSE;
    }
    // A mode is given for every stream transport, so only datagram hosts get a server-reflexive
    // candidate. Having no server for the host's family is not an error and merely skips the step.
    // A candidate that cannot be added takes the host down with it, so a component does not end up
    // half equipped.
    if (!modeGiven && HasStunServerFor_(instance, &candidate->address) &&
        !AddLocalServerReflexiveCandidate(stream, handle, componentId, candidate))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local server reflexive candidate");
        RemoveLocalCandidate(stream, handle, candidate);
        return ZEL_FALSE;
    }
    if (!AddLocalStaticMappingCandidates_(stream, handle, componentId, candidate))
    {
        /* The host and everything added for it go; its endpoint keeps the socket. */
        RemoveLocalCandidateRange(stream, handle, candidate, NULL);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The sockets of every component on one address, in pairs where the transport allows, each set up
   with its candidates. A given TCP mode is bound with: the transport listens or not by it. */
static ZelBool ConstructLocalCandidatesForInterface(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                    const ZelTransportAddress* address, size_t interfaceIndex,
                                                    uint8_t preferred, int32_t mode, ZelBool modeGiven)
{
    // Binds and equips the components in order and gives up at the first failure. Candidates
    // already made for earlier components stay in place, so a FALSE result does not mean that
    // nothing was added.
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelTransport* transport = address->transport;
    char text[256];
    FormatAddress_(address, text, sizeof(text));
    for (uint32_t c = 1; c <= ZelIceInstanceStateComponentCount(instance);)
    {
        ZelTransportSocket* sockets[2] = {NULL, NULL};
        ZelStatusCode status[2] = {0, 0};
        // Two components are bound together while at least two remain. With five components the
        // rounds are 1 and 2, 3 and 4, then 5 alone; with one component no pair is asked for.
        uint32_t n = ZelIceInstanceStateComponentCount(instance) - c + 1 >= 2 ? 2 : 1;
        ZelBool bound = n == 2
                            ? ZelTransportCreateSocketPair(transport, address, NULL, &sockets[0], &sockets[1],
                                                           &status[0], &status[1])
                            : (sockets[0] = ZelTransportCreateSocket(transport, address, &status[0])) != NULL;
        if (!bound)
        {
            if (n == 2)
                ICE_LOG_(
                    ZEL_LOGLEVEL_ERROR,
                    "ICE media stream %p, instance %zu: could not bind sockets for interface %zu (%s/%s) ICE "
                    "components %zu and %zu: status codes %d / %d",
                    (void*)stream, instance->number, interfaceIndex, ZelTransportGetPlugInName(transport),
                    text, (size_t)c, (size_t)(c + 1), (int)status[0], (int)status[1]);
            else
                ICE_LOG_(
                    ZEL_LOGLEVEL_ERROR,
                    "ICE media stream %p, instance %zu: could not bind socket for interface %zu (%s/%s) ICE "
                    "component %zu: status code %d",
                    (void*)stream, instance->number, interfaceIndex, ZelTransportGetPlugInName(transport),
                    text, (size_t)c, (int)status[0]);
            return ZEL_FALSE;
        }
        ZelBool ok = ZEL_TRUE;
        // The loop runs over both sockets even after the first one failed. The second is then not
        // set up, `taken` stays false, and it is destroyed here; leaving the loop early would leak
        // it.
        for (uint32_t i = 0; i < n; ++i)
        {
            ZelBool taken = ZEL_FALSE;
            if (ok)
                ok = SetUpCandidatesForBoundSocket(stream, handle, c + i, transport, sockets[i], preferred,
                                                   mode, modeGiven, &taken);
            if (!taken)
                ZelTransportDestroySocket(transport, sockets[i]);
        }
        if (!ok)
            return ZEL_FALSE;
        c += n;
    }
    return ZEL_TRUE;
}

static ZelBool ConstructLocalCandidatesForAddress(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                  const ZelTransportAddress* address, size_t interfaceIndex,
                                                  uint8_t preferred)
{
    // Chooses how often an address is bound. A datagram address is bound once without a mode, a
    // stream address with a mode once with that mode, and a stream address without one twice, as
    // active and as passive.
    if (ZelTransportIsDatagram(address->transport))
        return ConstructLocalCandidatesForInterface(stream, handle, address, interfaceIndex, preferred,
                                                    ZEL_ICE_TCP_MODE_NONE, ZEL_FALSE);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)
        return ConstructLocalCandidatesForInterface(stream, handle, address, interfaceIndex, preferred,
                                                    address->connectionMode, ZEL_TRUE);
    /* RFC 6544: an active candidate that connects out and a passive one that listens. The address
       needs both, so a failed active one ends it; what was made stays. */
    for (int32_t mode : {ZEL_TRANSPORT_CONNECTION_MODE_ACT, ZEL_TRANSPORT_CONNECTION_MODE_PASS})
    {
        ZelTransportAddress withMode;
        if (ZelTransportAddressConstructCopy(&withMode, address) == NULL)
            return ZEL_FALSE;
        withMode.connectionMode = mode;
        withMode.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        // An active candidate is not marked as preferred; the interface's preference goes to the
        // passive one, which others can connect to.
        ZelBool made = ConstructLocalCandidatesForInterface(
            stream, handle, &withMode, interfaceIndex,
            mode == ZEL_TRANSPORT_CONNECTION_MODE_ACT ? 0 : preferred, mode, ZEL_TRUE);
        ZelTransportAddressDestruct(&withMode);
        if (!made)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool ConstructLocalCandidates(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    // One usable interface is enough for success, so an address that cannot be bound does not
    // spoil the rest. An empty list gives FALSE, and gathering does not start. Of several
    // interfaces with the flag only the first is preferred, and it uses up the preference even if
    // its own sockets then fail.
    ZelBool any = ZEL_FALSE, preferredSeen = ZEL_FALSE;
    size_t count = ZelVectorSize(&stream->interfaces);
    for (size_t i = 0; i < count; ++i)
    {
        const ZelTransportAddress* address = &stream->interfaces.begin[i];
        uint8_t preferred = 0;
        if (!preferredSeen && (address->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG))
        {
            preferred = 1;
            preferredSeen = ZEL_TRUE;
        }
        if (ConstructLocalCandidatesForAddress(stream, handle, address, i, preferred))
            any = ZEL_TRUE;
    }
    return any;
}

/* The first request to a STUN server goes at once, the others at the pace. */
static void StartGatheringSteps_(const ZelSharedPtr* handle)
{
    // Makes the first step without waiting for a tick. The caller must not hold the session lock,
    // which is taken here, and its handle must keep the instance alive, because the allocator is
    // still needed at the end. If memory is short the step is skipped, and the candidate goes on
    // waiting for the pacing.
    ZelIceInstanceState* instance = Instance_(handle);
    Frame_* frame = static_cast<Frame_*>(ZelAllocatorAllocate(instance->allocator, sizeof(Frame_)));
    if (frame == NULL)
        return;
    if (FrameEnter_(frame, &instance->self))
    {
        ZelMutexLock(&frame->session->lock);
        StartNextWaitingCandidateWith_(frame);
        ZelMutexUnlock(&frame->session->lock);
        // The frame is taken apart by hand and not through FrameLeave_, so no progress is
        // evaluated and no callback runs from here; ZelIceMediaStreamStartAddressGathering
        // evaluates it afterwards itself. The flush comes after the unlock and before the guard is
        // left, so the instance cannot be torn down during the sends.
        OutboxFlush_(&frame->outbox, frame->stream, instance);
        ZelCallbackGuardLeave(&instance->guard);
        ZelSharedPtrDestruct(&frame->handle);
    }
    ZelAllocatorDeallocate(instance->allocator, frame, sizeof(Frame_));
}

/* Another stream's restart may have renewed the session's credentials since the instance was made:
   it gathers with what the session offers now. Under the session lock. */
static ZelBool TakeSessionCredentials_(ZelIceInstanceState* instance, const ZelIceMultimediaSession* session)
{
    // Must run before any host is made, because AttachHost_ gives the local password to every
    // endpoint it constructs. Endpoints made earlier would go on with the old one.
    if (ZelStringAssign(&instance->localUfrag, &session->ufrag) == NULL ||
        ZelStringAssign(&instance->localPassword, &session->password) == NULL)
        return ZEL_FALSE;
    instance->tieBreaker = session->tieBreaker;
    return ZEL_TRUE;
}

// Chooses the instance, builds its candidates under the lock and then takes the first step outside
// it. The handle has three meanings: NULL takes the active instance or else the current one, a
// filled handle names its instance, and an empty one asks for a fresh instance, which is written
// back into it. The owner hears of an immediate completion through `*complete` and of a later one
// through the callback.
ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream* stream, ZelSharedPtr* handle,
                                               ZelIceMediaStreamGatheringCallback callback, void* userData,
                                               uint8_t* complete)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    if (complete != NULL)
        *complete = 0;
    /* A session may be made without a timer manager, and gathering's timers would crash without one. */
    if (session->timerManager == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start address gathering called on a session without a timer manager");
        return ZEL_FALSE;
    }
    ZelMutexLock(&session->lock);
    ZelSharedPtr target;
    ZelSharedPtrConstructDefault(&target);
    ZelIceTerminated terminated;
    // Collects what a restart displaces. It is finished after the unlock on the paths that may
    // have filled it, since ending old work can involve callbacks that need the session lock.
    ZelIceTerminatedConstruct(&terminated);
    if (handle != NULL && handle->object == NULL)
    {
        /* An empty handle asks for a fresh instance once the current one has been used: a restart
           whose new checks run while media stays on the active instance. */
        ZelSharedPtr old;
        ZelBool renewed = ZEL_TRUE;
        // If the active instance is also the current one, a new current is made beside it and
        // media stays on the old. If the current one is a different instance that has already left
        // the startup state, it is restarted. On a new stream, with nothing active and the current
        // instance still in startup, neither happens and that instance is used as it is.
        if (stream->active.object != NULL && stream->active.object == stream->current.object)
        {
            renewed = ZelIceMediaStreamRenewInstance_(stream, &old);
            if (renewed)
                ZelSharedPtrDestruct(&old); /* still held as the active instance */
        }
        if (renewed && Instance_(&stream->current)->gathering != ZEL_ICEPHASE_STARTUP)
            renewed = ZelIceMediaStreamRestartCurrent_(stream, &terminated);
        if (!renewed)
        {
            ZelMutexUnlock(&session->lock);
            ZelIceTerminatedFinish(&terminated, stream);
            ZelSharedPtrDestruct(&target);
            return ZEL_FALSE;
        }
        ZelSharedPtrAssign(&target, &stream->current);
        ZelSharedPtrAssign(handle, &stream->current);
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Local initiated an ICE-restart on stream %p; new instance: %zu, new local ufrag: %s.",
                 (void*)stream, Instance_(&target)->number, ZelStringCStr(&session->ufrag));
    }
    else
    {
        ZelIceInstanceState* chosen = Target_(stream, handle);
        if (chosen == NULL)
        {
            ZelMutexUnlock(&session->lock);
            ZelSharedPtrDestruct(&target);
            return ZEL_FALSE;
        }
        ZelSharedPtrAssign(
            &target,
            handle != NULL ? handle : (stream->active.object != NULL ? &stream->active : &stream->current));
    }
    ZelIceInstanceState* instance = Instance_(&target);
    ZelBool ok = ZEL_FALSE;
    // An instance gathers once in its life: the phase leaves STARTUP here and does not come back,
    // so gathering again takes an empty handle.
    if (instance->gathering != ZEL_ICEPHASE_STARTUP)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start address gathering called when instance not in startup state");
    else if (NetCreate_(instance) != NULL)
    {
        // Until the peer's description has been set, the side that gathers first takes the
        // controlling role. Once it is set, the role is already decided and must not be
        // overwritten.
        if (!instance->remoteStateSet)
            instance->controlling = 1;
        if (TakeSessionCredentials_(instance, session))
        {
            instance->gatheringCallback = callback;
            instance->gatheringUserData = userData;
            ok = ConstructLocalCandidates(stream, &target);
        }
        if (ok)
            instance->gathering = ZEL_ICEPHASE_RUNNING;
        else
        {
            // A failed start leaves the phase in STARTUP. The callback is dropped so that the
            // owner is not called for a gathering that was refused by the return value.
            instance->gatheringCallback = NULL;
            instance->gatheringUserData = NULL;
        }
    }
    ZelMutexUnlock(&session->lock);
    if (ok)
        StartGatheringSteps_(&target);
    if (ok)
    {
        // The evaluation is suppressed so that the owner's callback does not run inside its own
        // call. If all candidates are settled by now, the phase ends here and `*complete` is the
        // one notice of it, so a caller that may pass NULL has to learn it otherwise.
        ZelBool done = CheckGatherProgress(stream, &target, ZEL_TRUE);
        if (complete != NULL)
            *complete = done ? 1 : 0;
    }
    ZelIceTerminatedFinish(&terminated, stream);
    ZelSharedPtrDestruct(&target);
    return ok;
}

/* One interface: the same transport, socket address and TCP type. */
static ZelBool ZelTransportAddressEqualSocketAndMode(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    // -1 stands for a missing mode. Two addresses without the flag are therefore equal whatever
    // their mode fields hold, and an address without a mode differs from the same one with a mode.
    int32_t modeA = (a->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? a->connectionMode : -1;
    int32_t modeB = (b->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? b->connectionMode : -1;
    return a->transport == b->transport && modeA == modeB &&
           ZelSocketAddressEqual(&a->socketAddress, &b->socketAddress);
}

static ZelBool IsInterface_(const ZelVector<ZelTransportAddress>* interfaces, const ZelTransportAddress* address)
{
    for (const ZelTransportAddress* i = interfaces->begin; i != interfaces->end; ++i)
        if (ZelTransportAddressEqualSocketAndMode(i, address))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream* stream, const ZelVector<ZelTransportAddress>* interfaces,
                                       uint8_t* added)
{
    // Stores the list for the next gathering and, if one is running, also gathers on the addresses
    // it did not have. Candidates of interfaces that are missing from the new list are not removed
    // here.
    ZelIceMultimediaSession* session = SessionOf_(stream);
    if (added != NULL)
        *added = 0;
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Instance_(&stream->current);
    ZelSharedPtr held;
    ZelSharedPtrConstructDefault(&held);
    /* A running gathering takes the list as it is, new addresses or not: nothing to restart. */
    ZelBool running = instance->gathering == ZEL_ICEPHASE_RUNNING;
    if (running)
    {
        /* New addresses gather at once; indexes continue after the old interfaces. */
        size_t index = ZelVectorSize(&stream->interfaces);
        // Known addresses are skipped and use no index. With two old interfaces and a list of
        // those two plus a new one, the new one gets index 2. The index appears in log lines only.
        // If an address fails, the function returns before the assignment below, so the stored
        // list is still the old one.
        for (const ZelTransportAddress* a = interfaces->begin; a != interfaces->end; ++a)
        {
            if (IsInterface_(&stream->interfaces, a))
                continue;
            if (!ConstructLocalCandidatesForAddress(stream, &stream->current, a, index++, 0))
            {
                ZelMutexUnlock(&session->lock);
                ZelSharedPtrDestruct(&held);
                return ZEL_FALSE;
            }
            // Set once, when something new was made, and read after the unlock: it decides whether
            // a first step is needed and keeps the instance alive during it. The step cannot run
            // here, because it takes the session lock itself.
            if (held.object == NULL)
                ZelSharedPtrAssign(&held, &stream->current);
        }
    }
    ZelBool ok = ZelVectorAssign(&stream->interfaces, interfaces) != NULL;
    ZelMutexUnlock(&session->lock);
    if (running && added != NULL)
        *added = 1;
    if (held.object != NULL)
        StartGatheringSteps_(&held);
    ZelSharedPtrDestruct(&held);
    return ok;
}

/* ---- NAT64 ---- */

ZelBool ZelIceMediaStreamAddNat64Checks_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                         ZelIceLocalCandidate* local, ZelIceRemoteCandidate* remote)
{
    // Adds one pair for each NAT64 prefix of the host that the check list does not have yet. A
    // pair is known when local candidate, remote candidate and prefix all agree, so the function
    // may be called again after new prefixes or candidates: with two prefixes of which one is
    // paired, one pair is added. A local candidate that is no host has no prefixes of its own, and
    // that counts as success.
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceHost_* host = instance->net != NULL ? HostOf_(instance, local) : NULL;
    if (host == NULL)
        return ZEL_TRUE;
    ZelList<ZelIceCandidatePair>* pairs =
        &instance->components.begin[local->componentId - 1].checks.checkList;
    for (uint32_t i = 0; i < host->prefixCount; ++i)
    {
        ZelBool known = ZEL_FALSE;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs) && !known;
             p = p->next)
            known = p->element.localCandidate == local && p->element.remoteCandidate == remote &&
                    memcmp(&p->element.nat64, &host->prefixes[i], sizeof(ZelIpPrefix)) == 0;
        if (!known && AddCheck(stream, handle, local, remote, ZEL_FALSE, &host->prefixes[i]) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Prefixes that came while checking runs add only the synthesized pairs. */
static ZelBool PairNat64_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceHost_* host)
{
    ZelSharedPtr named = InstanceHandle_(instance);
    return PairLocalCandidate(stream, &named, host->candidate, ZEL_TRUE);
}

/* The host keeps the prefixes; while checking runs it is paired again through them, and the new
   pairs need the pacing timer, which may have stopped when the earlier checks ran out. Under the lock. */
static ZelBool TakeNat64Prefixes_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceHost_* host,
                                  const ZelIpPrefix* prefixes, size_t count)
{
    // The new prefixes replace the old ones and are not added to them; a count of 0 empties the
    // list. Anything beyond ZEL_ICE_MAX_NAT64_PREFIXES is cut off, because the array in the host
    // has that size.
    host->prefixCount = count < ZEL_ICE_MAX_NAT64_PREFIXES ? (uint32_t)count : ZEL_ICE_MAX_NAT64_PREFIXES;
    memcpy(host->prefixes, prefixes, host->prefixCount * sizeof(ZelIpPrefix));
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "NAT64 prefixes computed, %zu prefixes", (size_t)host->prefixCount);
    // While checking is not running, storing is all there is to do, and the result is TRUE.
    // ZelIceMediaStreamAddNat64Checks_ reads the prefixes from the host when pairs are made.
    return instance->checking != ZEL_ICEPHASE_RUNNING || PairNat64_(stream, instance, host);
}

static void PaceNat64Checks_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    // The pacing flag belongs to the stream, so an instance that is no longer the current one must
    // not switch it on. It is also left alone when no check is frozen or waiting.
    if (instance->checking == ZEL_ICEPHASE_RUNNING && stream->current.object == instance &&
        HasFrozenOrWaitingChecks(stream, &stream->current))
        ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_TRUE);
}

// Gives a component's hosts their prefixes directly, without a DNS lookup. Relayed and IPv4 hosts
// are passed over, and a component without a suitable host still gives TRUE. The loop stops at the
// first host whose pairs cannot be added, and the pacing is then left as it was.
ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                           uint32_t component, const ZelIpPrefix* prefixes, uint32_t count)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && instance->net != NULL;
    // With no instance or no net, `h` starts as NULL and `ok` is false, so the loop ends before
    // its second operand could read the net.
    for (ZelIceHost_** h = ok ? instance->net->hosts.begin : NULL; ok && h != instance->net->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        if (host->candidate->componentId != component || host->relayed ||
            host->candidate->address.socketAddress.family == ZEL_AF_INET)
            continue;
        ok = TakeNat64Prefixes_(stream, instance, host, prefixes, count);
    }
    if (ok)
        PaceNat64Checks_(stream, instance);
    ZelMutexUnlock(&session->lock);
    return ok;
}

// Takes the DNS answer for a host. The phases are noted first, because this lookup may be the last
// thing gathering waits for, and FrameLeave_ evaluates them after the unlock.
static void ZelIceMediaStreamNat64ResolutionCompleted(ZelHostRequest*, void* userData, ZelHostStatus status,
                                                      const ZelHost* result)
{
    ZEL_TEST_HOOK("ZelIceMediaStreamNat64ResolutionCompleted");
    ZelIceHost_* host = static_cast<ZelIceHost_*>(userData);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    /* The request is not released here: the host keeps it for its stop's cancel, which must wait for
       this callback (see ZelIceLocalCandidateStopHost_). */
    if (ForgetHostLookup_(instance, host))
    {
        ZelVector<ZelIpPrefix> prefixes;
        ZelVectorConstructDefault(&prefixes, instance->allocator);
        // A failed lookup, or one without prefixes to extract, is no error for the host: it stays
        // valid and simply gets no synthesized pairs. The lookup was already ended above, so
        // gathering can complete either way.
        if (status == ZEL_HOSTSTATUS_OK && result != NULL && ZelHostGetNat64Prefixes(result, &prefixes))
            TakeNat64Prefixes_(frame.stream, instance, host, prefixes.begin, ZelVectorSize(&prefixes));
        ZelVectorDestruct(&prefixes);
        PaceNat64Checks_(frame.stream, instance);
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

/* An IPv6 host asks for the network's NAT64 prefixes (RFC 7050); gathering waits for the answer. */
static void StartNat64Lookup_(ZelIceInstanceState* instance, ZelIceHost_* host)
{
    // The count is raised before the request is made and keeps gathering open while it stands.
    // Only the path that leaves a lookup in flight returns with it raised; an immediate answer, a
    // refused request and a failed start all reach the decrement at the end. A failure therefore
    // costs the prefixes and not the host.
    uint32_t* resolving = &instance->components.begin[host->candidate->componentId - 1].resolving;
    ++*resolving;
    const ZelHost* immediate = NULL;
    ZelHostRequest* request =
        ZelHostServiceCreateRequest(ZelHostServiceGetDefault(), "ipv4only.arpa.", 0, ZEL_AF_INET6,
                                    ZelIceMediaStreamNat64ResolutionCompleted, host, &immediate);
    if (request != NULL && immediate != NULL)
    {
        ZelVector<ZelIpPrefix> prefixes;
        ZelVectorConstructDefault(&prefixes, instance->allocator);
        if (ZelHostGetNat64Prefixes(immediate, &prefixes))
            TakeNat64Prefixes_(instance->stream, instance, host, prefixes.begin, ZelVectorSize(&prefixes));
        ZelVectorDestruct(&prefixes);
        // A request answered at once has no callback to come and is released here. One in flight
        // is kept in the host instead, because stopping it later needs the request.
        ZelHostRequestRelease(request);
    }
    else if (request != NULL)
    {
        if (ZelHostRequestInitiate(request))
        {
            // The caller holds the session lock, so a completion on another thread waits for it
            // and finds both fields set.
            host->nat64Request = request;
            host->resolving = ZEL_TRUE;
            return;
        }
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to initiate DNS lookup for %s", "ipv4only.arpa.");
        ZelHostRequestRelease(request);
    }
    --*resolving;
}

// Ends a running gathering in two stages. Under the lock the pending candidates are retired and
// their resources collected; after the unlock the connections, lookups, endpoints and timers are
// stopped. The result is FALSE if nothing was running, so a second call is harmless.
ZelBool ZelIceMediaStreamStopAddressGathering(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexHold hold(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    if (instance == NULL || instance->gathering != ZEL_ICEPHASE_RUNNING || instance->net == NULL)
        return ZEL_FALSE;
    // Keeps the instance, and with it the net and the records in the lists below, alive while the
    // lock is released and the stops wait.
    ZelSharedPtr held;
    ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
    ZelIceInstanceNet* net = instance->net;
    ZelVector<ZelIceHost_*> endpoints, lookups;
    ZelVector<ZelIceReflexive_*> bindings;
    ZelVector<ZelIceClosingConnection_> connections;
    ZelVectorConstructDefault(&endpoints, instance->allocator);
    ZelVectorConstructDefault(&lookups, instance->allocator);
    ZelVectorConstructDefault(&bindings, instance->allocator);
    ZelVectorConstructDefault(&connections, instance->allocator);
    /* Only what is still pending stops: valid candidates keep their sockets for the checks. Late
       answers find their candidates no longer pending and do nothing. */
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        // A lookup is given up even if its host is valid, since an IPv6 host can be usable while
        // its prefixes are still being asked for. The test below concerns the candidate itself,
        // and in practice meets relayed hosts, as ordinary ones are added valid.
        if (ForgetHostLookup_(instance, host))
            ZelVectorPushBack(&lookups, &host);
        if (host->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
        {
            SetCandidateState_(instance, host->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
            ZelVectorPushBack(&endpoints, &host);
        }
    }
    for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end; ++r)
    {
        ZelIceReflexive_* reflexive = *r;
        if (reflexive->candidate->state != ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
            continue;
        // This call must come first, as it dispatches on the request kind, which it then clears.
        // For a candidate still waiting for its turn it does nothing, and the lines below retire
        // it. For one with a request under way they repeat the closing and add the connection,
        // which the failure path does not handle.
        ServerRequestFailed_(stream, &held, reflexive, ZEL_STUN_REQUEST_STOPPED);
        reflexive->context.kind = ZEL_ICECONNECTION_CLOSED;
        if (reflexive->connection != NULL)
            CloseLater_(&connections, &reflexive->base->endpoint, reflexive->connection);
        // The pointer is cleared after the connection has been handed to the closing list, so that
        // no later teardown closes it a second time.
        reflexive->connection = NULL;
        reflexive->context.inUse = ZEL_FALSE;
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        ZelVectorPushBack(&bindings, &reflexive);
    }
    // The lock has to go before anything is stopped: the stops wait for running callbacks, those
    // callbacks wait for the lock, and holding it here would leave both waiting forever.
    hold.Release();
    /* Each of these waits for its own callbacks, which take the lock. */
    ZelMutexAssertNotHeld(&session->lock);
    CloseConnections_(&connections);
    for (ZelIceHost_** h = lookups.begin; h != lookups.end; ++h)
        StopHostLookup_(*h);
    for (ZelIceHost_** h = endpoints.begin; h != endpoints.end; ++h)
        ZelStunEndpointStop(&(*h)->endpoint);
    for (ZelIceReflexive_** r = bindings.begin; r != bindings.end; ++r)
        if ((*r)->keepaliveMade)
            ZelTimerStop(&(*r)->keepalive);
    ZelVectorDestruct(&connections);
    ZelVectorDestruct(&bindings);
    ZelVectorDestruct(&lookups);
    ZelVectorDestruct(&endpoints);
    // Evaluated last, when nothing pending is left to keep the phase open. The callback is not
    // suppressed here, so the owner hears of the end during this call, with the lock released.
    CheckGatherProgress(stream, &held, ZEL_FALSE);
    ZelSharedPtrDestruct(&held);
    return ZEL_TRUE;
}
