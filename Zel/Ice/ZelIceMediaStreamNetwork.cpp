#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIcePriority.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelHostService.h"
#include "transport/ZelRtpStreamFramer.h"
#include "transport/ZelSocketEngine.h"
#include "transport/ZelStunEndpoint.h"

#include <new>
#include <stdio.h>
#include <string.h>

#define ICE_LOG_(level, ...)                                                                                 \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- records ---- */

/* A host candidate's socket and the STUN endpoint that owns it. */
typedef struct ZelIceHost_
{
    ZelStunEndpoint endpoint;
    ZelWeakPtr instance;
    ZelIceLocalCandidate* candidate;
    ZelTransport* transport;
    ZelTransportSocket* socket; /* the endpoint reads it; the candidate destroys it */
    ZelBool relayed;            /* its address comes from a relay once the endpoint has started */
    ZelBool started;
    ZelIpPrefix prefixes[ZEL_ICE_MAX_NAT64_PREFIXES]; /* NAT64 prefixes of an IPv6 host */
    uint32_t prefixCount;
    ZelVector<ZelStunEndpointConnection*> accepted; /* connections peers opened; closed with the host */
    ZelHostRequest* nat64Request;                   /* the lookup of "ipv4only.arpa." */
    ZelBool resolving;                              /* counted in its component's resolving count */
    ZelAllocator* allocator;
} ZelIceHost_;

/* A server-reflexive candidate's exchange with the STUN server through its base's endpoint. */
typedef struct ZelIceReflexive_
{
    ZelIceLocalCandidate* candidate;
    ZelIceHost_* base;
    ZelStunEndpointConnection* connection;
    int32_t outstanding; /* REFLEXIVE_BINDING_ or REFLEXIVE_KEEPALIVE_ while a request is under way */
    ZelBool closed;
    ZelTimer keepalive;
    struct ZelIceInstanceNet* net;
} ZelIceReflexive_;

enum
{
    REFLEXIVE_NONE_ = 0,
    REFLEXIVE_BINDING_ = 1,
    REFLEXIVE_KEEPALIVE_ = 2
};

struct ZelIceInstanceNet
{
    ZelVector<ZelIceHost_*> hosts;
    ZelVector<ZelRtpStreamFramer*> framers; /* of stream connections, freed after the endpoints */
    ZelVector<ZelIceReflexive_*> reflexives;
    ZelWeakPtr instance;
    ZelTimer nomination;
    ZelTimer checkWait;
    ZelTimer keepalive;
    ZelTimer closeUnselected; /* the linger after checking ends */
    ZelTimer closeInstance;   /* the linger after another instance took over */
    ZelBool shutDown;
    ZelAllocator* allocator;
};

static void StopHostLookup_(ZelIceHost_* host);
static void FormatAddress_(const ZelTransportAddress* address, char* text, uint32_t size);
static ZelBool AcceptDefaultConnection_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceHost_* host,
                                        ZelStunEndpointConnection* connection);

/* A pair's connection that a peer opened stays the host's to close. */
static ZelBool IsAccepted_(ZelIceHost_* host, ZelStunEndpointConnection* connection)
{
    for (ZelStunEndpointConnection** c = host->accepted.begin; c != host->accepted.end; ++c)
        if (*c == connection)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

static void CloseAccepted_(ZelIceHost_* host)
{
    for (ZelStunEndpointConnection** c = host->accepted.begin; c != host->accepted.end; ++c)
        ZelStunEndpointCloseConnection(&host->endpoint, *c);
    ZelVectorClear(&host->accepted);
}
static void StartNat64Lookup_(ZelIceInstanceState* instance, ZelIceHost_* host);

static ZelIceMultimediaSession* SessionOf_(const ZelIceMediaStream* stream)
{
    return static_cast<ZelIceMultimediaSession*>(stream->session.object);
}

static ZelIceInstanceState* Instance_(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceInstanceState*>(handle->object);
}

/* ---- outgoing messages: built under the lock, sent after it ---- */

enum
{
    OUT_REQUEST_ = 1,
    OUT_RESPONSE_ = 2,
    OUT_INDICATION_ = 3
};

typedef struct OutItem_
{
    int32_t kind;
    ZelStunEndpoint* endpoint;
    ZelStunEndpointConnection* connection;
    ZelStunMessage message;
    ZelString key;
    ZelIceCandidatePair* pair;
    ZelIceReflexive_* reflexive; /* instead of a pair, for requests to the STUN server */
    int32_t outstanding;
} OutItem_;

#define OUTBOX_CAPACITY_ 32u

typedef struct Outbox_
{
    OutItem_ items[OUTBOX_CAPACITY_];
    uint32_t count;
} Outbox_;

/* A slot for one message; NULL when full (the caller fails what it was about to send). */
static OutItem_* OutboxSlot_(Outbox_* outbox)
{
    if (outbox->count == OUTBOX_CAPACITY_)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Too many ICE messages queued in one step");
        return NULL;
    }
    OutItem_* item = &outbox->items[outbox->count];
    memset((void*)item, 0, sizeof(*item));
    return item;
}

static void OutboxCommit_(Outbox_* outbox, OutItem_* item, int32_t kind, ZelStunEndpoint* endpoint,
                          ZelStunEndpointConnection* connection, const ZelString* key,
                          ZelAllocator* allocator)
{
    item->kind = kind;
    item->endpoint = endpoint;
    item->connection = connection;
    if (key != NULL)
        ZelStringConstructCopy(&item->key, key);
    else
        ZelStringConstructDefault(&item->key, allocator);
    ++outbox->count;
}

static void FailPairAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                               ZelIceCandidatePair* pair, int32_t outstanding);
static void FailReflexiveAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                    ZelIceReflexive_* reflexive, int32_t outstanding);

/* Sends everything queued; requests that could not leave fail their pairs under the lock again. */
static void OutboxFlush_(Outbox_* outbox, ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    for (uint32_t i = 0; i < outbox->count; ++i)
    {
        OutItem_* item = &outbox->items[i];
        ZelBool sent = ZEL_FALSE;
        int32_t status = 0;
        switch (item->kind)
        {
        case OUT_REQUEST_:
            sent = ZelStunEndpointSendRequest(
                item->endpoint, &item->message, item->connection, ZelStringCStr(&item->key),
                ZelStringLength(&item->key), ZEL_FALSE,
                item->reflexive != NULL ? (void*)item->reflexive : (void*)item->pair, &status);
            break;
        case OUT_RESPONSE_:
            sent = ZelStunEndpointSendResponse(item->endpoint, &item->message, item->connection);
            break;
        default:
            sent = ZelStunEndpointSendIndication(item->endpoint, &item->message, item->connection);
            break;
        }
        if (!sent && item->kind == OUT_REQUEST_ && item->reflexive != NULL)
        {
            ICE_LOG_(status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR,
                     "Could not send binding %s to STUN server: %s%d",
                     item->outstanding == REFLEXIVE_KEEPALIVE_ ? "keepalive" : "request",
                     status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED ? "network error, status " : "status ",
                     (int)status);
            FailReflexiveAfterSend_(stream, instance, item->reflexive, item->outstanding);
        }
        else if (!sent && item->kind == OUT_REQUEST_)
        {
            ICE_LOG_(status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR,
                     "Could not send binding request to ICE peer: %s%d",
                     status == ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED ? "network error, status " : "status ",
                     (int)status);
            FailPairAfterSend_(stream, instance, item->pair, item->outstanding);
        }
        ZelStunMessageDestruct(&item->message);
        ZelStringDestruct(&item->key);
    }
    outbox->count = 0;
}

/* A framer for one stream connection, kept until the instance goes; NULL on failure. */
static ZelStreamFramer* MakeFramer_(ZelIceInstanceState* instance)
{
    ZelRtpStreamFramer* framer = static_cast<ZelRtpStreamFramer*>(
        ZelAllocatorAllocate(instance->allocator, sizeof(ZelRtpStreamFramer)));
    if (framer == NULL)
        return NULL;
    if (!ZelRtpStreamFramerConstruct(framer, ZEL_TRUE, instance->allocator))
    {
        ZelAllocatorDeallocate(instance->allocator, framer, sizeof(*framer));
        return NULL;
    }
    if (!ZelVectorPushBack(&instance->net->framers, &framer))
    {
        ZelRtpStreamFramerDestruct(framer);
        ZelAllocatorDeallocate(instance->allocator, framer, sizeof(*framer));
        return NULL;
    }
    return &framer->header;
}

/* ---- lookups ---- */

static ZelIceHost_* HostOf_(ZelIceInstanceState* instance, const ZelIceLocalCandidate* candidate)
{
    if (instance->net == NULL)
        return NULL;
    ZelVector<ZelIceHost_*>* hosts = &instance->net->hosts;
    for (ZelIceHost_** h = hosts->begin; h != hosts->end; ++h)
        if ((*h)->candidate == candidate)
            return *h;
    return NULL;
}

static ZelBool HasSocketAddress_(const ZelTransportAddress* address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0;
}

static ZelIceLocalCandidate* LocalBySocketAddress_(ZelIceComponent* component, ZelTransport* transport,
                                                   const ZelSocketAddress* address)
{
    ZelList<ZelIceLocalCandidate>* list = &component->localCandidates;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
    {
        ZelIceLocalCandidate* c = &n->element;
        if (c->state == ZEL_TRANSPORT_ADDRESS_STATE_VALID && HasSocketAddress_(&c->address) &&
            ZelIceTransportsMatch(c->address.transport, transport) &&
            ZelSocketAddressEqual(&c->address.socketAddress, address))
            return c;
    }
    return NULL;
}

static ZelIceCandidatePair* FindPair_(ZelIceComponent* component, const ZelIceLocalCandidate* local,
                                      const ZelIceRemoteCandidate* remote)
{
    ZelList<ZelIceCandidatePair>* pairs = &component->checks.checkList;
    for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        if (p->element.localCandidate == local && p->element.remoteCandidate == remote)
            return &p->element;
    return NULL;
}

static ZelIceValidPair* FindValid_(ZelIceComponent* component, const ZelTransportAddress* local,
                                   const ZelTransportAddress* remote)
{
    ZelList<ZelIceValidPair>* list = &component->checks.validList;
    for (ZelListNode<ZelIceValidPair>* v = ZelListBegin(list); v != ZelListEnd(list); v = v->next)
        if (v->element.local == local && v->element.remote == remote)
            return &v->element;
    return NULL;
}

static uint32_t ComponentOf_(const ZelIceCandidatePair* pair)
{
    return static_cast<const ZelIceLocalCandidate*>(pair->localCandidate)->componentId;
}

static void ClosePair_(ZelIceInstanceState* instance, ZelIceCandidatePair* pair)
{
    ZelIceChangeCheckState(&instance->components[ComponentOf_(pair) - 1].checks, pair,
                           ZEL_ICECHECKSTATE_FAILED);
    pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
    pair->contextClosed = ZEL_TRUE;
}

static void FailPairAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                               ZelIceCandidatePair* pair, int32_t outstanding)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    if (pair->outstanding == outstanding &&
        (pair->state == ZEL_ICECHECKSTATE_INPROGRESS || pair->state == ZEL_ICECHECKSTATE_NOMINATING))
        ClosePair_(instance, pair);
    ZelMutexUnlock(&session->lock);
}

/* ---- server-reflexive candidates ---- */

static ZelIceReflexive_* ReflexiveOf_(ZelIceInstanceState* instance, const void* userData)
{
    if (instance->net == NULL || userData == NULL)
        return NULL;
    ZelVector<ZelIceReflexive_*>* list = &instance->net->reflexives;
    for (ZelIceReflexive_** r = list->begin; r != list->end; ++r)
        if (*r == userData)
            return *r;
    return NULL;
}

/* The exchange with the STUN server is over; the candidate keeps the state it was given. */
static void EndBinding_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceReflexive_* reflexive,
                        const char* outcome)
{
    reflexive->closed = ZEL_TRUE;
    reflexive->outstanding = REFLEXIVE_NONE_;
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE binding request for candidate %s of component %lu of stream %p, instance %zu %s",
             ZelIceAddressFoundation(&reflexive->candidate->address),
             (unsigned long)reflexive->candidate->componentId, (void*)stream, instance->number, outcome);
}

static void SetCandidateState_(ZelIceInstanceState* instance, ZelIceLocalCandidate* candidate, int32_t state)
{
    ZelIceMediaStreamChangeLocalCandidateState_(instance, candidate, state, 0);
}

static void FailReflexiveAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                    ZelIceReflexive_* reflexive, int32_t outstanding)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    if (reflexive->outstanding == outstanding)
    {
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(stream, instance, reflexive, "failed");
    }
    ZelMutexUnlock(&session->lock);
}

/* A bare Binding request to the STUN server on the candidate's connection. */
static ZelBool QueueServerRequest_(ZelIceInstanceState* instance, ZelIceReflexive_* reflexive, int32_t kind,
                                   Outbox_* outbox)
{
    OutItem_* item = OutboxSlot_(outbox);
    if (item == NULL || ZelStunMessageConstruct(&item->message, ZEL_STUN_METHOD_BINDING,
                                                ZEL_STUN_CLASS_REQUEST, instance->allocator) == NULL)
        return ZEL_FALSE;
    item->reflexive = reflexive;
    item->outstanding = kind;
    reflexive->outstanding = kind;
    OutboxCommit_(outbox, item, OUT_REQUEST_, &reflexive->base->endpoint, reflexive->connection, NULL,
                  instance->allocator);
    return ZEL_TRUE;
}

static void StartServerReflexiveCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                           ZelIceReflexive_* reflexive, Outbox_* outbox)
{
    const ZelTransportAddress* base = &reflexive->base->candidate->address;
    const ZelSocketAddress* server = NULL;
    if (base->socketAddress.family == ZEL_AF_INET && instance->hasStunServerIpv4)
        server = &instance->stunServerIpv4;
    else if (base->socketAddress.family != ZEL_AF_INET && instance->hasStunServerIpv6)
        server = &instance->stunServerIpv6;
    ZelTransportAddress destination;
    if (server == NULL ||
        ZelTransportAddressConstructFromSocketAddress(&destination, base->transport, server) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct transport address for STUN server");
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->closed = ZEL_TRUE;
        return;
    }
    int32_t state = 0;
    ZelStatusCode status = 0;
    reflexive->connection =
        ZelStunEndpointOpenConnection(&reflexive->base->endpoint, &destination, NULL, NULL, &state, &status);
    ZelTransportAddressDestruct(&destination);
    if (reflexive->connection == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not open connection to STUN server: status code %d", (int)status);
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        reflexive->closed = ZEL_TRUE;
        return;
    }
    if (!QueueServerRequest_(instance, reflexive, REFLEXIVE_BINDING_, outbox))
    {
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(stream, instance, reflexive, "failed");
        return;
    }
    ZelIceMediaStreamChangeLocalCandidateState_(instance, reflexive->candidate,
                                                ZEL_TRANSPORT_ADDRESS_STATE_PENDING, 1);
}

static void StartRelayedHostCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       ZelIceHost_* host);

/* One waiting candidate a step: relay allocations and requests to the STUN server are paced like
   checks. */
static void StartNextWaitingCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       Outbox_* outbox)
{
    if (instance->net == NULL)
        return;
    ZelVector<ZelIceHost_*>* hosts = &instance->net->hosts;
    for (ZelIceHost_** h = hosts->begin; h != hosts->end; ++h)
        if ((*h)->relayed && !(*h)->started && (*h)->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
        {
            StartRelayedHostCandidate_(stream, instance, *h);
            return;
        }
    ZelVector<ZelIceReflexive_*>* list = &instance->net->reflexives;
    for (ZelIceReflexive_** r = list->begin; r != list->end; ++r)
    {
        ZelIceLocalCandidate* candidate = (*r)->candidate;
        if (candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING && !candidate->inProgress &&
            !(*r)->closed)
        {
            StartServerReflexiveCandidate_(stream, instance, *r, outbox);
            return;
        }
    }
}

static void BindingResponseReceived_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                     ZelIceReflexive_* reflexive, const ZelStunMessage* message)
{
    ZelIceLocalCandidate* candidate = reflexive->candidate;
    if (candidate->state != ZEL_TRANSPORT_ADDRESS_STATE_PENDING || !candidate->inProgress)
        return;
    reflexive->outstanding = REFLEXIVE_NONE_;
    ZelSocketAddress mapped;
    if (!ZelIceParseBindingResponse(message, &mapped))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(stream, instance, reflexive, "failed");
        return;
    }
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN binding request successful");
    ZelIceLocalCandidate* base = reflexive->base->candidate;
    ZelTransportAddressSetSocketAddress(&candidate->address, &mapped);
    if (ZelSocketAddressEqual(&mapped, &base->address.socketAddress))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
        EndBinding_(stream, instance, reflexive, "failed");
        return;
    }
    ZelIceLocalCandidate* holder = LocalBySocketAddress_(&instance->components[candidate->componentId - 1],
                                                         base->address.transport, &mapped);
    if (holder != NULL && holder != candidate)
    {
        if (holder->address.priority >= candidate->address.priority)
        {
            SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
            EndBinding_(stream, instance, reflexive, "failed");
            return;
        }
        /* This one replaces the weaker holder and, like any other, must leave the pending state. */
        SetCandidateState_(instance, holder, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
    }
    if (!ZelTimerStart(&reflexive->keepalive, SessionOf_(stream)->keepaliveInterval))
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(stream, instance, reflexive, "failed");
        return;
    }
    SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE binding request for candidate %s of component %lu of stream %p, instance %zu successful",
             ZelIceAddressFoundation(&candidate->address), (unsigned long)candidate->componentId,
             (void*)stream, instance->number);
}

static void KeepaliveFailed_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                             ZelIceReflexive_* reflexive)
{
    SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
    reflexive->closed = ZEL_TRUE;
    reflexive->outstanding = REFLEXIVE_NONE_;
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "STUN keepalive for candidate %s of component %lu of stream %p, instance %zu failed",
             ZelIceAddressFoundation(&reflexive->candidate->address),
             (unsigned long)reflexive->candidate->componentId, (void*)stream, instance->number);
}

static void KeepaliveResponseReceived_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       ZelIceReflexive_* reflexive, const ZelStunMessage* message)
{
    reflexive->outstanding = REFLEXIVE_NONE_;
    ZelSocketAddress mapped;
    if (ZelIceParseBindingResponse(message, &mapped))
    {
        if (ZelSocketAddressEqual(&mapped, &reflexive->candidate->address.socketAddress) &&
            ZelTimerStart(&reflexive->keepalive, SessionOf_(stream)->keepaliveInterval))
            return;
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN binding keepalive indicated changed address");
    }
    KeepaliveFailed_(stream, instance, reflexive);
}

static void ServerResponseReceived_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                    ZelIceReflexive_* reflexive, const ZelStunMessage* message)
{
    if (reflexive->outstanding == REFLEXIVE_BINDING_)
        BindingResponseReceived_(stream, instance, reflexive, message);
    else if (reflexive->outstanding == REFLEXIVE_KEEPALIVE_)
        KeepaliveResponseReceived_(stream, instance, reflexive, message);
}

static void ServerRequestFailed_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                 ZelIceReflexive_* reflexive)
{
    if (reflexive->outstanding == REFLEXIVE_BINDING_)
    {
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        EndBinding_(stream, instance, reflexive, "failed");
    }
    else if (reflexive->outstanding == REFLEXIVE_KEEPALIVE_)
        KeepaliveFailed_(stream, instance, reflexive);
}

/* ---- relayed host candidates ---- */

static void FinishRelayedHostCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                        ZelIceHost_* host, ZelBool success, ZelStatusCode status)
{
    ZelIceLocalCandidate* candidate = host->candidate;
    if (!success)
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "ICE media stream %p instance %zu: relayed %s host candidate failed: status %d",
                 (void*)stream, instance->number, ZelTransportGetPlugInName(host->transport), (int)status);
        ZelTransportAddressSetFoundation(&candidate->address, "-failed-", instance->allocator);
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
    uint32_t index = 0;
    ZelIceMultimediaSessionGetAddressIndex_(&stream->session, &relayed, &index);
    char foundation[32];
    snprintf(foundation, sizeof(foundation), "H%lu", (unsigned long)index);
    relayed.priority =
        ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_RELAY, index, 0, candidate->componentId,
                                       ZelTransportIsDatagram(host->transport), ZEL_ICE_TCP_MODE_NONE, 0,
                                       SessionOf_(stream)->config.interfaceFirst);
    relayed.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_RELAY;
    relayed.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    relayed.flags |= candidate->address.flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    if (!ZelTransportAddressSetFoundation(&relayed, foundation, instance->allocator) ||
        !ZelTransportAddressAssign(&candidate->address, &relayed))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not update local candidate address for ICE local candidate");
        ZelTransportAddressDestruct(&relayed);
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return;
    }
    ZelTransportAddressDestruct(&relayed);
    candidate->addressIndex = (int32_t)index;
    SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    if (instance->checking == ZEL_ICEPHASE_RUNNING)
    {
        if (!ZelIceMediaStreamPairLocalCandidate_(stream, instance, candidate))
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
    }
}

static void StartRelayedHostCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       ZelIceHost_* host)
{
    host->started = ZEL_TRUE;
    ZelIceMediaStreamChangeLocalCandidateState_(instance, host->candidate,
                                                ZEL_TRANSPORT_ADDRESS_STATE_PENDING, 1);
    ZelBool completed = ZEL_FALSE;
    ZelStatusCode status = 0;
    if (!ZelStunEndpointStart(&host->endpoint, &completed, &status))
        FinishRelayedHostCandidate_(stream, instance, host, ZEL_FALSE, status);
    else if (completed)
        FinishRelayedHostCandidate_(stream, instance, host, ZEL_TRUE, status);
}

/* ---- callback frame ---- */

/* What a callback holds while it works: the instance, alive and inside its guard. */
typedef struct Frame_
{
    ZelSharedPtr handle;
    ZelIceInstanceState* instance;
    ZelIceMediaStream* stream;
    ZelIceMultimediaSession* session;
    Outbox_ outbox;
} Frame_;

static ZelBool FrameEnter_(Frame_* frame, const ZelWeakPtr* weak)
{
    frame->outbox.count = 0;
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

static void CheckConnectivityProgress_(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
static ZelBool CheckGatherProgress_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool suppress);

/* Sends what the step queued, runs the progress evaluations of the phases that were running, and
   leaves. */
static void FrameLeave_(Frame_* frame, ZelBool gathering, ZelBool checking)
{
    OutboxFlush_(&frame->outbox, frame->stream, frame->instance);
    if (gathering)
        CheckGatherProgress_(frame->stream, &frame->handle, ZEL_FALSE);
    if (checking)
        CheckConnectivityProgress_(frame->stream, &frame->handle);
    ZelCallbackGuardLeave(&frame->instance->guard);
    ZelSharedPtrDestruct(&frame->handle);
}

/* ---- messages ---- */

/* The STUN request of a check or a nomination, queued; the pair keeps which one is under way. */
static ZelBool QueuePairRequest_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                 ZelIceCandidatePair* pair, ZelBool useCandidate, Outbox_* outbox)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexAssertHeld(&session->lock);
    ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    ZelIceHost_* host = HostOf_(instance, local);
    if (host == NULL)
        return ZEL_FALSE;
    if (pair->connection == NULL)
    {
        int32_t state = 0;
        ZelStatusCode status = 0;
        ZelTransportAddress built;
        ZelBool isBuilt = ZEL_FALSE;
        const ZelTransportAddress* destination = ZelIceGetCheckDestinationAddress(
            pair->local, pair->remote, pair->nat64.prefixLength != 0 ? &pair->nat64 : NULL, &built, &isBuilt);
        if (destination == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Could not get destination transport address for connectivity check");
            return ZEL_FALSE;
        }
        if (!ZelTransportIsDatagram(host->transport) && pair->framer == NULL)
            pair->framer = MakeFramer_(instance);
        pair->connection =
            ZelStunEndpointOpenConnection(&host->endpoint, destination, pair->framer, pair, &state, &status);
        if (isBuilt)
            ZelTransportAddressDestruct(&built);
        if (pair->connection == NULL && status == ZEL_SOCKET_STATUS_ADDRESS_NOT_AVAILABLE &&
            (local->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
            local->address.connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_SO)
        {
            /* The peer's simultaneous-open connect reached us first, from the port we connect to:
               its check comes on that connection, and ours follows it there. */
            pair->outstanding = ZEL_ICESTUNTRANSACTION_CONNECTING;
            return ZEL_TRUE;
        }
        if (pair->connection == NULL || state == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
        {
            ICE_LOG_(ZEL_LOGLEVEL_INFO, "Could not open connection to ICE Peer: status code %d", (int)status);
            return ZEL_FALSE;
        }
        if (state != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        {
            /* A relay asks its server for a permission first: the request follows the connect. */
            pair->outstanding = ZEL_ICESTUNTRANSACTION_CONNECTING;
            return ZEL_TRUE;
        }
    }
    OutItem_* item = OutboxSlot_(outbox);
    if (item == NULL)
        return ZEL_FALSE;
    ZelString userName;
    if (!ZelStringConstructFormatted(&userName, instance->allocator, "%s:%s",
                                     ZelStringCStr(&instance->remoteUfrag),
                                     ZelStringCStr(&instance->localUfrag)))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE username for connectivity check");
        return ZEL_FALSE;
    }
    uint32_t index = local->addressIndex < 0 ? 0 : (uint32_t)local->addressIndex;
    uint32_t priority =
        ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, index, 0, local->componentId,
                                       ZelTransportIsDatagram(local->address.transport),
                                       ZEL_ICE_TCP_MODE_NONE, 0, session->config.interfaceFirst);
    ZelStunMessage* built = ZelIceBuildBindingRequest(
        &item->message, &userName, &instance->remotePassword, priority, ZEL_TRUE, useCandidate, ZEL_TRUE,
        instance->controlling, instance->tieBreaker, instance->allocator);
    ZelStringDestruct(&userName);
    if (built == NULL)
        return ZEL_FALSE;
    item->pair = pair;
    item->outstanding = useCandidate ? ZEL_ICESTUNTRANSACTION_NOMINATION : ZEL_ICESTUNTRANSACTION_CHECK;
    pair->outstanding = item->outstanding;
    pair->requestControlling = instance->controlling;
    OutboxCommit_(outbox, item, OUT_REQUEST_, &host->endpoint, pair->connection, &instance->remotePassword,
                  instance->allocator);
    return ZEL_TRUE;
}

static void StartConnectivityCheck_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                    ZelIceCandidatePair* pair, Outbox_* outbox)
{
    ZelIceComponentChecks* checks = &instance->components[ComponentOf_(pair) - 1].checks;
    if (pair->contextClosed)
    {
        ZelIceChangeCheckState(checks, pair, ZEL_ICECHECKSTATE_FAILED);
        return;
    }
    ZelIceChangeCheckState(checks, pair, ZEL_ICECHECKSTATE_INPROGRESS);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime();
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "Starting ICE connectivity check %s/%s of component %lu of stream %p, instance %zu",
             ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
             (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
    if (!QueuePairRequest_(stream, instance, pair, ZEL_FALSE, outbox))
        ClosePair_(instance, pair);
}

static ZelBool StartNomination_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                ZelIceCandidatePair* pair, Outbox_* outbox)
{
    if (!QueuePairRequest_(stream, instance, pair, ZEL_TRUE, outbox))
    {
        ClosePair_(instance, pair);
        return ZEL_FALSE;
    }
    ZelIceChangeCheckState(&instance->components[ComponentOf_(pair) - 1].checks, pair,
                           ZEL_ICECHECKSTATE_NOMINATING);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Started ICE nomination of %s/%s of component %lu of stream %p instance %zu",
             ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
             (unsigned long)ComponentOf_(pair), (void*)stream, instance->number);
    return ZEL_TRUE;
}

/* ---- nomination ---- */

static void MaybeStartNominationTimer_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    if (instance->net == NULL || ZelTimerIsActive(&instance->net->nomination))
        return;
    ZelTime value = 0;
    if (ZelIceMediaStreamGetNominationWait_(stream, instance, &value))
        ZelTimerStart(&instance->net->nomination, value);
}

static ZelBool MaybeStartNomination_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                     uint32_t component, Outbox_* outbox)
{
    if (!instance->controlling || instance->checking != ZEL_ICEPHASE_RUNNING)
        return ZEL_FALSE;
    ZelIceValidPair* valid = ZelIceFindPairToNominate(&instance->components[component - 1].checks, ZEL_FALSE);
    if (valid == NULL || valid->pair == NULL)
    {
        MaybeStartNominationTimer_(stream, instance);
        return ZEL_FALSE;
    }
    if (valid->pair->state == ZEL_ICECHECKSTATE_NOMINATING ||
        valid->pair->state == ZEL_ICECHECKSTATE_SELECTED)
        return ZEL_TRUE;
    return StartNomination_(stream, instance, valid->pair, outbox);
}

/* The best succeeded pair of every component that has none nominated. */
static void NominateNow_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, Outbox_* outbox)
{
    for (uint32_t c = 1; c <= instance->componentCountInUse; ++c)
    {
        ZelIceValidPair* valid = ZelIceFindPairToNominate(&instance->components[c - 1].checks, ZEL_TRUE);
        if (valid == NULL || valid->pair == NULL)
        {
            MaybeStartNominationTimer_(stream, instance);
            continue;
        }
        if (valid->pair->state != ZEL_ICECHECKSTATE_NOMINATING &&
            valid->pair->state != ZEL_ICECHECKSTATE_SELECTED)
            StartNomination_(stream, instance, valid->pair, outbox);
    }
}

/* ---- responses ---- */

static ZelBool SameRemote_(ZelStunEndpointConnection* a, ZelStunEndpointConnection* b)
{
    if (a == b)
        return ZEL_TRUE;
    ZelTransportAddress ra, rb;
    if (a == NULL || b == NULL || a->transportConnection == NULL || b->transportConnection == NULL)
        return ZEL_FALSE;
    if (!ZelTransportConnectionGetRemoteAddress(a->transportConnection, &ra))
        return ZEL_FALSE;
    ZelBool same = ZEL_FALSE;
    if (ZelTransportConnectionGetRemoteAddress(b->transportConnection, &rb))
    {
        same = HasSocketAddress_(&ra) && HasSocketAddress_(&rb) &&
               ZelSocketAddressEqual(&ra.socketAddress, &rb.socketAddress);
        ZelTransportAddressDestruct(&rb);
    }
    ZelTransportAddressDestruct(&ra);
    return same;
}

static ZelIceLocalCandidate* AddLocalPeerReflexive_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                                    ZelIceCandidatePair* pair, const ZelSocketAddress* mapped)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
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
    if (ZelTransportAddressSetFoundation(&address, foundation, instance->allocator) &&
        ZelTransportAddressSetRelatedAddress(&address, &base->address.socketAddress))
    {
        address.priority =
            ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, index, 0, base->componentId,
                                           ZelTransportIsDatagram(base->address.transport),
                                           ZEL_ICE_TCP_MODE_NONE, 0, session->config.interfaceFirst);
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        added =
            ZelIceMediaStreamAddLocalCandidate_(stream, instance, base->componentId, &address,
                                                ZEL_TRANSPORT_ADDRESS_STATE_VALID, base->defaultInterface);
        if (added != NULL)
            added->addressIndex = base->addressIndex;
    }
    else
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE peer-reflexive candidate");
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

static void CheckResponseReceived_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                   ZelIceCandidatePair* pair, const ZelStunMessage* message,
                                   ZelStunEndpointConnection* connection)
{
    if (pair->state != ZEL_ICECHECKSTATE_INPROGRESS)
        return;
    pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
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
        ZelIceChangeCheckState(&instance->components[ComponentOf_(pair) - 1].checks, pair,
                               ZEL_ICECHECKSTATE_WAITING);
        return;
    }
    uint32_t componentId = ComponentOf_(pair);
    ZelIceComponent* component = &instance->components[componentId - 1];
    ZelIceLocalCandidate* local = static_cast<ZelIceLocalCandidate*>(pair->localCandidate);
    ZelSocketAddress mapped;
    ZelIceLocalCandidate* seen = NULL;
    ZelIceValidPair* valid = NULL;
    if (local->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        goto failed;
    if (!SameRemote_(connection, pair->connection))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                 "Source of connectivity check response does not match destination of request");
        goto failed;
    }
    if (!ZelIceParseBindingResponse(message, &mapped))
        goto failed;
    if (ZelSocketAddressEqual(&mapped, &local->address.socketAddress))
        seen = local;
    else
    {
        seen = LocalBySocketAddress_(component, local->address.transport, &mapped);
        if (seen == NULL)
            seen = AddLocalPeerReflexive_(stream, instance, pair, &mapped);
        if (seen == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add new peer-reflexive candidate");
            goto failed;
        }
    }
    valid = FindValid_(component, &seen->address, pair->remote);
    if (valid == NULL)
        valid = ZelIceComponentChecksAddValid(&component->checks, &seen->address, pair->remote, pair,
                                              instance->controlling);
    if (valid == NULL)
        goto failed;
    pair->valid = valid;
    ZelIceChangeCheckState(&component->checks, pair, ZEL_ICECHECKSTATE_SUCCEEDED);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime() - pair->checkTime;
    ICE_LOG_(
        ZEL_LOGLEVEL_DEBUG,
        "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu successful (check took "
        "%lld.%03ld s)",
        ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
        (unsigned long)componentId, (void*)stream, instance->number,
        (long long)(pair->checkTime / 1000000000), (long)(pair->checkTime % 1000000000 / 1000000));
    if (pair->nominatedByPeer)
        ZelIceMediaStreamSelectNominatedPair_(stream, instance, componentId, pair);
    return;

failed:
    ClosePair_(instance, pair);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu failed",
             ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
             (unsigned long)componentId, (void*)stream, instance->number);
}

static void NominationResponseReceived_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                        ZelIceCandidatePair* pair, const ZelStunMessage* message)
{
    if (pair->state != ZEL_ICECHECKSTATE_NOMINATING)
        return;
    pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
    uint32_t componentId = ComponentOf_(pair);
    ZelSocketAddress mapped;
    if (!ZelIceParseBindingResponse(message, &mapped) ||
        !ZelSocketAddressEqual(&mapped, &pair->valid->local->socketAddress))
    {
        ICE_LOG_(
            ZEL_LOGLEVEL_WARNING,
            "Mapped address in nomination response does not match previous mapped address for connectivity "
            "check %s/%s of component %lu of stream %p, instance %zu",
            ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
            (unsigned long)componentId, (void*)stream, instance->number);
        ClosePair_(instance, pair);
        return;
    }
    ZelIceMediaStreamSelectNominatedPair_(stream, instance, componentId, pair);
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
             "ICE nomination for %s/%s of component %lu of stream %p, instance %zu successful",
             ZelIceAddressFoundation(pair->valid->local), ZelIceAddressFoundation(pair->valid->remote),
             (unsigned long)componentId, (void*)stream, instance->number);
    ZelIceMediaStreamUnfreezeFoundation_(stream, ZelIceAddressFoundation(pair->local),
                                         ZelIceAddressFoundation(pair->remote));
    ZelIceMultimediaSessionUnfreezeFoundation_(&stream->session, stream, ZelIceAddressFoundation(pair->local),
                                               ZelIceAddressFoundation(pair->remote));
}

/* ---- requests ---- */

static ZelBool QueueMessage_(Outbox_* outbox, OutItem_* item, ZelStunMessage* built, int32_t kind,
                             ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                             ZelAllocator* allocator)
{
    if (built == NULL)
        return ZEL_FALSE;
    OutboxCommit_(outbox, item, kind, endpoint, connection, NULL, allocator);
    return ZEL_TRUE;
}

/* A triggered check on the pair of the request's local and remote candidates. */
static void TriggerCheck_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                          ZelIceLocalCandidate* local, ZelIceRemoteCandidate* remote, ZelBool useCandidate,
                          ZelStunEndpointConnection* adopt, Outbox_* outbox)
{
    ZelIceComponent* component = &instance->components[local->componentId - 1];
    ZelIceComponentChecks* checks = &component->checks;
    ZelIceCandidatePair* pair = FindPair_(component, local, remote);
    if (pair == NULL)
    {
        ZelIceCheckState state = instance->checking == ZEL_ICEPHASE_DONE || checks->selected != NULL
                                     ? ZEL_ICECHECKSTATE_FAILED
                                     : ZEL_ICECHECKSTATE_WAITING;
        pair = ZelIceComponentChecksAddPair(checks, &local->address, &remote->address, instance->controlling,
                                            state);
        if (pair == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
            return;
        }
        pair->localCandidate = local;
        pair->remoteCandidate = remote;
    }
    if (useCandidate)
        pair->nominatedByPeer = ZEL_TRUE;
    /* A passive candidate's checks run on the connection the peer opened; so do those of a
       simultaneous-open pair whose own connect found that connection already there. */
    if (pair->connection == NULL && adopt != NULL)
    {
        pair->connection = adopt;
        if (pair->outstanding == ZEL_ICESTUNTRANSACTION_CONNECTING)
        {
            pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
            if (!QueuePairRequest_(stream, instance, pair, pair->state == ZEL_ICECHECKSTATE_NOMINATING, outbox))
                ClosePair_(instance, pair);
        }
    }
    switch (pair->state)
    {
    case ZEL_ICECHECKSTATE_FROZEN:
    case ZEL_ICECHECKSTATE_WAITING:
    case ZEL_ICECHECKSTATE_PASSIVE:
    case ZEL_ICECHECKSTATE_FAILED:
        if (checks->selected == NULL && instance->checking == ZEL_ICEPHASE_RUNNING)
            StartConnectivityCheck_(stream, instance, pair, outbox);
        break;
    case ZEL_ICECHECKSTATE_SUCCEEDED:
    case ZEL_ICECHECKSTATE_NOMINATING:
        if (useCandidate && !instance->controlling)
            ZelIceMediaStreamSelectNominatedPair_(stream, instance, local->componentId, pair);
        break;
    default:
        break;
    }
}

static void RequestReceived_(ZelIceHost_* host, ZelIceInstanceState* instance, const ZelStunMessage* message,
                             const ZelDataBuffer* packet, ZelStunEndpointConnection* connection,
                             Outbox_* outbox)
{
    ZelIceMediaStream* stream = instance->stream;
    ZelIceLocalCandidate* local = host->candidate;
    char sourceText[256] = "";
    char idText[64] = "";
    ZelIceMessageLogContext context = {stream, instance->number, local, sourceText, idText};
    ZelTransportAddress source;
    if (connection == NULL || connection->transportConnection == NULL ||
        !ZelTransportConnectionGetRemoteAddress(connection->transportConnection, &source))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "No remote IP address associated with transport");
        return;
    }
    if (HasSocketAddress_(&source))
        ZelSocketAddressFormatCStr(&source.socketAddress, sourceText, sizeof(sourceText));
    /* A peer that reached a TCP candidate connected actively, or as simultaneous open to one. */
    if ((local->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
        !(source.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE))
    {
        source.connectionMode = local->address.connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_SO
                                    ? ZEL_TRANSPORT_CONNECTION_MODE_SO
                                    : ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        source.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    ZelIceCheckRequest check;
    ZelIceCheckRequestConstruct(&check, instance->allocator);
    OutItem_* item = OutboxSlot_(outbox);
    const ZelString* remoteUfrag = instance->remoteStateSet ? &instance->remoteUfrag : NULL;
    if (item == NULL)
        goto done;
    if (!ZelIceCheckRequestParse(&check, message, packet, &instance->localUfrag, &instance->localPassword,
                                 remoteUfrag, &context))
    {
        if (check.errorCode != 0)
            QueueMessage_(outbox, item,
                          ZelIceCheckRequestBuildRefusal(&item->message, &check, message,
                                                         &instance->localPassword, &context,
                                                         instance->allocator),
                          OUT_RESPONSE_, &host->endpoint, connection, instance->allocator);
        goto done;
    }
    if (!ZelIceMediaStreamApplyRequestRole_(stream, instance, &check))
    {
        QueueMessage_(outbox, item,
                      ZelIceBuildErrorResponse(&item->message, message, 487, NULL, NULL,
                                               &instance->localPassword, &context, instance->allocator),
                      OUT_RESPONSE_, &host->endpoint, connection, instance->allocator);
        goto done;
    }
    if (!HasSocketAddress_(&source) ||
        !QueueMessage_(outbox, item,
                       ZelIceBuildBindingResponse(&item->message, message, &source.socketAddress,
                                                  &instance->localPassword, instance->allocator),
                       OUT_RESPONSE_, &host->endpoint, connection, instance->allocator))
        goto done;
    if (instance->checking != ZEL_ICEPHASE_RUNNING)
    {
        /* The peer may check before its description reaches us: replayed when checking starts. */
        if (instance->checking == ZEL_ICEPHASE_STARTUP)
            ZelIceMediaStreamQueuePendingRequest_(stream, instance, local, &source, &check.remoteUfrag,
                                                  check.priority, check.useCandidate);
        goto done;
    }
    {
        ZelBool changed = ZEL_FALSE;
        ZelIceRemoteCandidate* remote = ZelIceMediaStreamLearnRemoteCandidate_(
            stream, instance, local->componentId, &source, check.priority, &changed);
        if (remote != NULL && !instance->components[local->componentId - 1].unselectedClosed)
            TriggerCheck_(stream, instance, local, remote, check.useCandidate,
                          ZelTransportIsDatagram(host->transport) ? NULL : connection, outbox);
    }
done:
    ZelIceCheckRequestDestruct(&check);
    ZelTransportAddressDestruct(&source);
}

/* ---- endpoint callbacks ---- */

static ZelIceHost_* HostOfEndpoint_(ZelStunEndpoint* endpoint)
{
    return static_cast<ZelIceHost_*>(endpoint->userData);
}

static void OnStunMessage_(ZelStunEndpoint* endpoint, ZelStunMessage* message, const ZelDataBuffer* packet,
                           ZelStunEndpointConnection* connection, void*, void* requestUserData,
                           const ZelSocketPacketInfo* info)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    uint32_t component = host->candidate->componentId;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    ZelIceReflexive_* reflexive = ReflexiveOf_(instance, requestUserData);
    ZelIceCandidatePair* pair = static_cast<ZelIceCandidatePair*>(requestUserData);
    if (reflexive != NULL)
        ServerResponseReceived_(frame.stream, instance, reflexive, message);
    else if (pair != NULL)
    {
        if (pair->outstanding == ZEL_ICESTUNTRANSACTION_CHECK)
            CheckResponseReceived_(frame.stream, instance, pair, message, connection);
        else if (pair->outstanding == ZEL_ICESTUNTRANSACTION_NOMINATION)
            NominationResponseReceived_(frame.stream, instance, pair, message);
    }
    else if ((message->type & ZEL_STUN_CLASS_MASK) == ZEL_STUN_CLASS_REQUEST)
        RequestReceived_(host, instance, message, packet, connection, &frame.outbox);
    if (instance->checking == ZEL_ICEPHASE_RUNNING)
        MaybeStartNomination_(frame.stream, instance, component, &frame.outbox);
    ZelMutexUnlock(&frame.session->lock);
    frame.stream->receiveActivityCallback(frame.stream, component, info);
    FrameLeave_(&frame, gathering, checking);
}

static void OnNonStunPacket_(ZelStunEndpoint* endpoint, const uint8_t* data, uint32_t length,
                             ZelStunEndpointConnection* connection, void*, const ZelSocketPacketInfo* info)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    uint32_t component = host->candidate->componentId;
    ZelIcePacketVerdict verdict = ZEL_ICEPACKET_DROP;
    ZelTransportAddress source, expected;
    ZelBool haveSource = ZEL_FALSE, haveExpected = ZEL_FALSE;
    ZelMutexLock(&frame.session->lock);
    if (instance->gathering != ZEL_ICEPHASE_STARTUP)
    {
        haveSource = connection != NULL && connection->transportConnection != NULL &&
                     ZelTransportConnectionGetRemoteAddress(connection->transportConnection, &source);
        ZelIceCandidatePair* selected = instance->components[component - 1].checks.selected;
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
    if (verdict != ZEL_ICEPACKET_DROP)
        frame.stream->receiveActivityCallback(frame.stream, component, info);
    if (verdict == ZEL_ICEPACKET_ACCEPT && frame.stream->packetCallback != NULL)
        frame.stream->packetCallback(frame.stream, component, data, length, &source.socketAddress, info);
    if (haveSource)
        ZelTransportAddressDestruct(&source);
    if (haveExpected)
        ZelTransportAddressDestruct(&expected);
    ZelCallbackGuardLeave(&instance->guard);
    ZelSharedPtrDestruct(&frame.handle);
}

static void OnRequestFailed_(ZelStunEndpoint* endpoint, int32_t status, void* requestUserData)
{
    /* Stops come from our own teardown, inside the stopping call: nothing to report. */
    if (status == ZEL_STUN_REQUEST_STOPPED || requestUserData == NULL)
        return;
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelIceCandidatePair* pair = static_cast<ZelIceCandidatePair*>(requestUserData);
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    ZelIceReflexive_* reflexive = ReflexiveOf_(instance, requestUserData);
    if (reflexive != NULL)
        ServerRequestFailed_(frame.stream, instance, reflexive);
    else if (pair->outstanding != ZEL_ICESTUNTRANSACTION_NONE)
    {
        ZelBool nomination = pair->outstanding == ZEL_ICESTUNTRANSACTION_NOMINATION;
        ClosePair_(instance, pair);
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "ICE %s %s/%s of component %lu of stream %p, instance %zu failed",
                 nomination ? "nomination for" : "connectivity check", ZelIceAddressFoundation(pair->local),
                 ZelIceAddressFoundation(pair->remote), (unsigned long)ComponentOf_(pair),
                 (void*)frame.stream, instance->number);
        if (!nomination && checking)
            MaybeStartNomination_(frame.stream, instance, ComponentOf_(pair), &frame.outbox);
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

static ZelBool OwnsPair_(ZelIceInstanceState* instance, const void* candidate)
{
    for (uint32_t c = 0; c < instance->componentCount; ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (&p->element == candidate)
                return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

/* A stream connection ended: its pairs fail; an accepted one is the host's no more. */
static void OnConnectionClosed_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection, void*,
                                ZelStatusCode)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    uint32_t closedSelected = 0;
    for (uint32_t c = 0; c < instance->componentCount; ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
            if (p->element.connection == connection)
            {
                if (p->element.state == ZEL_ICECHECKSTATE_SELECTED)
                    closedSelected = c + 1;
                ClosePair_(instance, &p->element);
                p->element.connection = NULL;
            }
    }
    for (ZelStunEndpointConnection** a = host->accepted.begin; a != host->accepted.end; ++a)
        if (*a == connection)
        {
            ZelVectorErase(&host->accepted, a);
            break;
        }
    ZelMutexUnlock(&frame.session->lock);
    /* Nothing else refers to it now: its records go with this callback. */
    ZelStunEndpointCloseConnection(endpoint, connection);
    FrameLeave_(&frame, ZEL_FALSE, checking);
    if (closedSelected != 0 && frame.stream->componentClosedCallback != NULL)
        frame.stream->componentClosedCallback(frame.stream, closedSelected);
}

/* A peer connected to a passive candidate: STUN and media on it go in RFC 4571 frames. */
static void* OnNewConnection_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return NULL;
    ZelMutexLock(&frame.session->lock);
    ZelStreamFramer* framer =
        frame.instance->checking != ZEL_ICEPHASE_DONE ? MakeFramer_(frame.instance) : NULL;
    if (framer != NULL && !ZelVectorPushBack(&host->accepted, &connection))
        framer = NULL;
    ZelMutexUnlock(&frame.session->lock);
    ZelBool adopted = framer != NULL && ZelStunEndpointConnectionSetFramer(endpoint, connection, framer);
    if (!adopted)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set connection framer");
    ZelMutexLock(&frame.session->lock);
    ZelBool checking = frame.instance->checking == ZEL_ICEPHASE_RUNNING;
    if (adopted && frame.instance->remoteStateSet && !frame.instance->remoteHasCredentials)
        AcceptDefaultConnection_(frame.stream, frame.instance, host, connection);
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, ZEL_FALSE, checking);
    return adopted ? host : NULL;
}

static void OnConnectComplete_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection*, void* connectionUser,
                               ZelBool success, ZelStatusCode status)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    ZelIceCandidatePair* pair = static_cast<ZelIceCandidatePair*>(connectionUser);
    if (pair != NULL && OwnsPair_(instance, pair) && pair->outstanding == ZEL_ICESTUNTRANSACTION_CONNECTING)
    {
        pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
        ZelBool nominating = pair->state == ZEL_ICECHECKSTATE_NOMINATING;
        ZelBool defaultPair = !instance->remoteHasCredentials;
        if (!success)
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                     defaultPair ? "Connection failed to ICE Peer for default connection%s%s of component %lu of "
                                   "stream %p, instance %zu: status %d"
                                 : "Connection failed to ICE Peer for connectivity check %s/%s of component %lu "
                                   "of stream %p, instance %zu: status %d",
                     defaultPair ? "" : ZelIceAddressFoundation(pair->local),
                     defaultPair ? "" : ZelIceAddressFoundation(pair->remote), (unsigned long)ComponentOf_(pair),
                     (void*)frame.stream, instance->number, (int)status);
        if (!success)
            ClosePair_(instance, pair);
        else if (defaultPair)
            ZelIceMediaStreamCompleteDefaultPair_(frame.stream, instance, ComponentOf_(pair), pair);
        else if (!QueuePairRequest_(frame.stream, instance, pair, nominating, &frame.outbox))
            ClosePair_(instance, pair);
        if (checking)
            MaybeStartNomination_(frame.stream, instance, ComponentOf_(pair), &frame.outbox);
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

static void FinishRelayedHostCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                        ZelIceHost_* host, ZelBool success, ZelStatusCode status);

static void OnEndpointStartComplete_(ZelStunEndpoint* endpoint, ZelBool success, ZelStatusCode status)
{
    ZelIceHost_* host = HostOfEndpoint_(endpoint);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (host->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING && host->candidate->inProgress)
        FinishRelayedHostCandidate_(frame.stream, instance, host, success, status);
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

/* ---- timers ---- */

/* A timer's step run by hand: nothing once the instance is gone or stopped. */
template <void (*Step)(Frame_*)>
static void RunStep_(const ZelSharedPtr* handle)
{
    Frame_ frame;
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, handle);
    ZelBool entered = FrameEnter_(&frame, &weak);
    ZelWeakPtrDestruct(&weak);
    if (entered)
        Step(&frame);
}

static void RezeGatheringStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    if (gathering)
        StartNextWaitingCandidate_(frame->stream, instance, &frame->outbox);
    else
        ZelIceMultimediaSessionSetGatheringPacing_(&frame->stream->session, frame->stream, ZEL_FALSE);
    ZelMutexUnlock(&frame->session->lock);
    /* The progress evaluation keeps the flag while candidates still wait. */
    FrameLeave_(frame, gathering, ZEL_FALSE);
}

static void RezeCheckingStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking)
    {
        ZelIceComponentChecks* components[64];
        uint32_t count = instance->componentCountInUse < 64 ? instance->componentCountInUse : 64;
        for (uint32_t c = 0; c < count; ++c)
            components[c] = &instance->components[c].checks;
        uint32_t index = 0;
        ZelIceCandidatePair* pair = ZelIceFindNextCheck(components, count, &index);
        if (pair != NULL)
            StartConnectivityCheck_(frame->stream, instance, pair, &frame->outbox);
    }
    else
        ZelIceMultimediaSessionSetCheckingPacing_(&frame->stream->session, frame->stream, ZEL_FALSE);
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, checking);
}

void ZelIceMediaStreamRezeGathering_(const ZelWeakPtr* instance)
{
    Frame_ frame;
    if (FrameEnter_(&frame, instance))
        RezeGatheringStep_(&frame);
}

void ZelIceMediaStreamRezeChecking_(const ZelWeakPtr* instance)
{
    Frame_ frame;
    if (FrameEnter_(&frame, instance))
        RezeCheckingStep_(&frame);
}

static void NominationStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking && instance->controlling)
        NominateNow_(frame->stream, instance, &frame->outbox);
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, checking);
}

void ZelIceMediaStreamNominationTimerExpired_(const ZelSharedPtr* handle)
{
    RunStep_<NominationStep_>(handle);
}

static void CheckWaitStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (checking && instance->checkWaitArmed)
        instance->checkWaitArmed = 0;
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, checking);
}

void ZelIceMediaStreamCheckWaitTimerExpired_(const ZelSharedPtr* handle)
{
    RunStep_<CheckWaitStep_>(handle);
}

/* Keeps every working pair's NAT bindings open, unless media did since the last tick. */
static void KeepaliveStep_(Frame_* frame)
{
    ZelIceInstanceState* instance = frame->instance;
    ZelMutexLock(&frame->session->lock);
    for (uint32_t c = 0; c < instance->componentCount; ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components[c].checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        {
            ZelIceCandidatePair* pair = &p->element;
            if ((pair->state != ZEL_ICECHECKSTATE_SUCCEEDED && pair->state != ZEL_ICECHECKSTATE_NOMINATING &&
                 pair->state != ZEL_ICECHECKSTATE_SELECTED) ||
                pair->contextClosed || pair->connection == NULL)
                continue;
            if (!pair->sentSinceKeepalive && HasSocketAddress_(pair->remote))
            {
                ZelIceHost_* host =
                    HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
                OutItem_* item = host != NULL ? OutboxSlot_(&frame->outbox) : NULL;
                if (item != NULL)
                    QueueMessage_(&frame->outbox, item,
                                  ZelIceBuildBindingIndication(&item->message, &pair->remote->socketAddress,
                                                               instance->allocator),
                                  OUT_INDICATION_, &host->endpoint, pair->connection, instance->allocator);
            }
            pair->sentSinceKeepalive = ZEL_FALSE;
        }
    }
    if (instance->net != NULL)
        ZelTimerStart(&instance->net->keepalive, frame->session->keepaliveInterval);
    ZelMutexUnlock(&frame->session->lock);
    FrameLeave_(frame, ZEL_FALSE, ZEL_FALSE);
}

static void CloseUnselectedStep_(Frame_* frame);

void ZelIceMediaStreamCloseUnselectedTimerExpired_(const ZelSharedPtr* handle)
{
    RunStep_<CloseUnselectedStep_>(handle);
}

void ZelIceMediaStreamKeepaliveTick_(const ZelSharedPtr* handle)
{
    RunStep_<KeepaliveStep_>(handle);
}

/* What closing takes apart outside the lock: endpoints stop and wait for their callbacks. */
typedef struct Closing_
{
    ZelVector<ZelIceHost_*> hosts;
    ZelVector<ZelIceReflexive_*> reflexives;
} Closing_;

static ZelBool IsKeptHost_(ZelIceHost_* host, const ZelIceCandidatePair* keep)
{
    if (keep == NULL)
        return ZEL_FALSE;
    const ZelIceLocalCandidate* base = static_cast<const ZelIceLocalCandidate*>(keep->localCandidate);
    return host->candidate == base;
}

/* Retires what no selected pair uses (everything with all): pairs leave the check lists' counts,
   candidates their counters, and their endpoints move to closing. Under the lock. */
static void CloseUnselectedCandidates_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelBool all,
                                       Closing_* closing)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceNet* net = instance->net;
    for (uint32_t c = 0; c < instance->componentCount; ++c)
    {
        ZelIceComponent* component = &instance->components[c];
        ZelIceCandidatePair* keep = all ? NULL : component->checks.selected;
        component->unselectedClosed = 1;
        ZelList<ZelIceCandidatePair>* pairs = &component->checks.checkList;
        for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs); p = p->next)
        {
            ZelIceCandidatePair* pair = &p->element;
            if (pair == keep)
                continue;
            ZelIceChangeCheckState(&component->checks, pair, ZEL_ICECHECKSTATE_NONE);
            pair->contextClosed = ZEL_TRUE;
            pair->outstanding = ZEL_ICESTUNTRANSACTION_NONE;
            ZelIceHost_* host = HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate));
            ZelStunEndpointConnection* connection = pair->connection;
            pair->connection = NULL;
            if (connection != NULL && host != NULL && !IsAccepted_(host, connection))
                ZelStunEndpointCloseConnection(&host->endpoint, connection);
        }
        ZelList<ZelIceLocalCandidate>* locals = &component->localCandidates;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(locals); n != ZelListEnd(locals);
             n = n->next)
        {
            ZelIceLocalCandidate* local = &n->element;
            if (keep != NULL && (local == keep->localCandidate || &local->address == keep->valid->local))
                continue;
            ZelIceMediaStreamChangeLocalCandidateState_(instance, local, 0, 0);
        }
    }
    if (net == NULL)
        return;
    for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end;)
    {
        ZelIceReflexive_* reflexive = *r;
        reflexive->closed = ZEL_TRUE;
        reflexive->outstanding = REFLEXIVE_NONE_;
        if (reflexive->connection != NULL)
            ZelStunEndpointCloseConnection(&reflexive->base->endpoint, reflexive->connection);
        reflexive->connection = NULL;
        if (ZelVectorPushBack(&closing->reflexives, &reflexive))
        {
            ZelVectorErase(&net->reflexives, r);
            continue;
        }
        ++r;
    }
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end;)
    {
        ZelIceHost_* host = *h;
        ZelIceCandidatePair* keep =
            all ? NULL : instance->components[host->candidate->componentId - 1].checks.selected;
        if (!IsKeptHost_(host, keep) && ZelVectorPushBack(&closing->hosts, &host))
        {
            ZelVectorErase(&net->hosts, h);
            continue;
        }
        ++h;
    }
}

/* Outside the lock: stopping an endpoint waits for its callbacks, which take the lock. */
static void FinishClosing_(Closing_* closing)
{
    for (ZelIceReflexive_** r = closing->reflexives.begin; r != closing->reflexives.end; ++r)
    {
        ZelTimerStop(&(*r)->keepalive);
        ZelTimerDestruct(&(*r)->keepalive);
        ZelAllocatorDeallocate((*r)->base->allocator, *r, sizeof(**r));
    }
    for (ZelIceHost_** h = closing->hosts.begin; h != closing->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        StopHostLookup_(host);
        ZelStunEndpointStop(&host->endpoint);
        CloseAccepted_(host);
        ZelStunEndpointDestruct(&host->endpoint);
        ZelVectorDestruct(&host->accepted);
        ZelTransportDestroySocket(host->transport, host->socket);
        ZelWeakPtrDestruct(&host->instance);
        ZelAllocatorDeallocate(host->allocator, host, sizeof(*host));
    }
    ZelVectorDestruct(&closing->reflexives);
    ZelVectorDestruct(&closing->hosts);
}

static void CloseStep_(Frame_* frame, ZelBool all)
{
    Closing_ closing;
    ZelVectorConstructDefault(&closing.hosts, frame->instance->allocator);
    ZelVectorConstructDefault(&closing.reflexives, frame->instance->allocator);
    ZelMutexLock(&frame->session->lock);
    CloseUnselectedCandidates_(frame->stream, frame->instance, all, &closing);
    ZelMutexUnlock(&frame->session->lock);
    FinishClosing_(&closing);
    FrameLeave_(frame, ZEL_FALSE, ZEL_FALSE);
}

static void CloseUnselectedStep_(Frame_* frame)
{
    CloseStep_(frame, ZEL_FALSE);
}

/* A replaced instance keeps its record until the stream stops, but none of its sockets. */
static void CloseInstanceStep_(Frame_* frame)
{
    ZelMutexLock(&frame->session->lock);
    if (frame->instance->gathering == ZEL_ICEPHASE_RUNNING)
        frame->instance->gathering = ZEL_ICEPHASE_DONE;
    if (frame->instance->checking == ZEL_ICEPHASE_RUNNING)
        frame->instance->checking = ZEL_ICEPHASE_DONE;
    ZelMutexUnlock(&frame->session->lock);
    CloseStep_(frame, ZEL_TRUE);
}

static void ReflexiveKeepaliveFired_(ZelTimer*, void* data)
{
    ZelIceReflexive_* reflexive = static_cast<ZelIceReflexive_*>(data);
    Frame_ frame;
    if (!FrameEnter_(&frame, &reflexive->net->instance))
        return;
    ZelMutexLock(&frame.session->lock);
    if (!reflexive->closed && reflexive->outstanding == REFLEXIVE_NONE_ &&
        reflexive->candidate->state == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
        !QueueServerRequest_(frame.instance, reflexive, REFLEXIVE_KEEPALIVE_, &frame.outbox))
        KeepaliveFailed_(frame.stream, frame.instance, reflexive);
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, ZEL_FALSE, ZEL_FALSE);
}

template <void (*Step)(Frame_*)>
static void TimerFired_(ZelTimer*, void* data)
{
    ZelIceInstanceNet* net = static_cast<ZelIceInstanceNet*>(data);
    Frame_ frame;
    if (FrameEnter_(&frame, &net->instance))
        Step(&frame);
}

/* ---- progress ---- */

static ZelBool CheckGatherProgress_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool suppress)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexLock(&session->lock);
    if (instance->gathering != ZEL_ICEPHASE_RUNNING)
    {
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    ZelBool complete = ZEL_FALSE, success = ZEL_FALSE, waiting = ZEL_FALSE;
    ZelIceMediaStreamGetGatherProgress_(instance, &complete, &success, &waiting);
    ZelIceMediaStreamGatheringCallback callback = instance->gatheringCallback;
    void* userData = instance->gatheringUserData;
    if (complete)
    {
        instance->gatheringCallback = NULL;
        instance->gatheringUserData = NULL;
        instance->gathering = ZEL_ICEPHASE_DONE;
    }
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Address gathering for ICE stream %p instance %zu %s%s", (void*)stream,
             instance->number, complete ? "complete" : "incomplete", success ? " (success)" : "");
    if (stream->current.object == instance)
        ZelIceMultimediaSessionSetGatheringPacing_(&stream->session, stream, waiting && !complete);
    ZelMutexUnlock(&session->lock);
    if (!suppress && callback != NULL)
        callback(stream, complete, success, handle, userData);
    return complete;
}

static void CheckConnectivityProgress_(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelMutexLock(&session->lock);
    if (instance->checking != ZEL_ICEPHASE_RUNNING)
    {
        ZelMutexUnlock(&session->lock);
        return;
    }
    ZelBool over = ZEL_TRUE, success = ZEL_TRUE;
    for (uint32_t c = 0; c < instance->componentCountInUse && over; ++c)
    {
        const ZelIceComponentChecks* checks = &instance->components[c].checks;
        if (checks->frozen != 0 || checks->waiting != 0 || checks->inProgress != 0)
            over = ZEL_FALSE;
        else if (checks->selected == NULL)
        {
            if (checks->succeeded != 0 || checks->nominating != 0 ||
                instance->gathering == ZEL_ICEPHASE_RUNNING || instance->components[c].awaitedDefault != NULL)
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
    ZelIceInstanceNet* replaced = NULL;
    if (over)
    {
        callback = instance->checkingCallback;
        userData = instance->checkingUserData;
        instance->checkingCallback = NULL;
        instance->checkingUserData = NULL;
        instance->checking = ZEL_ICEPHASE_DONE;
        ICE_LOG_(ZEL_LOGLEVEL_INFO, "Ice media stream %p, instance %zu: connectivity checking ended %s",
                 (void*)stream, instance->number, success ? "successfully" : "in failure");
        if (stream->current.object == instance)
        {
            if (stream->active.object != NULL && stream->active.object != instance &&
                ZelListPushBack(&stream->previous, &stream->active))
                replaced = Instance_(&stream->active)->net;
            ZelSharedPtrAssign(&stream->active, &stream->current);
        }
    }
    if (stream->current.object == instance)
        ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream,
                                                  !over && ZelIceMediaStreamHasFrozenOrWaitingChecks_(instance));
    ZelIceInstanceNet* net = instance->net;
    ZelMutexUnlock(&session->lock);
    if (over)
        ZelIceMultimediaSessionCompareSelectedFoundations(&stream->session, stream);
    if (stopCheckWait && net != NULL)
        ZelTimerStop(&net->checkWait);
    if (over && net != NULL)
        ZelTimerStart(&net->closeUnselected, session->lingerTime);
    if (callback != NULL)
        callback(stream, success, handle, userData);
    /* The replaced instance is held by the previous list until the stream stops. */
    if (replaced != NULL)
        ZelTimerStart(&replaced->closeInstance, session->lingerTime);
}

/* ---- instance network records ---- */

/* Not from the lookup's own callback: the cancel waits for it. */
static void StopHostLookup_(ZelIceHost_* host)
{
    if (host->nat64Request == NULL)
        return;
    ZelBool completed = ZEL_FALSE;
    ZelHostRequestCancel(host->nat64Request, &completed);
    ZelHostRequestRelease(host->nat64Request);
    host->nat64Request = NULL;
}

static void NetShutDown_(ZelIceInstanceNet* net)
{
    if (net->shutDown)
        return;
    net->shutDown = ZEL_TRUE;
    ZelTimerStop(&net->nomination);
    ZelTimerStop(&net->checkWait);
    ZelTimerStop(&net->keepalive);
    ZelTimerStop(&net->closeUnselected);
    ZelTimerStop(&net->closeInstance);
    for (ZelIceReflexive_** r = net->reflexives.begin; r != net->reflexives.end; ++r)
        ZelTimerStop(&(*r)->keepalive);
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
    {
        StopHostLookup_(*h);
        ZelStunEndpointStop(&(*h)->endpoint);
    }
}

static void NetDestroy_(ZelIceInstanceState* instance)
{
    ZelIceInstanceNet* net = instance->net;
    if (net == NULL)
        return;
    NetShutDown_(net);
    for (uint32_t c = 0; c < instance->componentCount; ++c)
    {
        ZelList<ZelIceCandidatePair>* pairs = &instance->components[c].checks.checkList;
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
        ZelTimerDestruct(&reflexive->keepalive);
        ZelAllocatorDeallocate(net->allocator, reflexive, sizeof(*reflexive));
    }
    ZelVectorDestruct(&net->reflexives);
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        CloseAccepted_(host);
        ZelStunEndpointDestruct(&host->endpoint);
        ZelVectorDestruct(&host->accepted);
        ZelTransportDestroySocket(host->transport, host->socket);
        ZelWeakPtrDestruct(&host->instance);
        ZelAllocatorDeallocate(host->allocator, host, sizeof(*host));
    }
    ZelVectorDestruct(&net->hosts);
    for (ZelRtpStreamFramer** f = net->framers.begin; f != net->framers.end; ++f)
    {
        ZelRtpStreamFramerDestruct(*f);
        ZelAllocatorDeallocate(net->allocator, *f, sizeof(**f));
    }
    ZelVectorDestruct(&net->framers);
    ZelTimerDestruct(&net->closeInstance);
    ZelTimerDestruct(&net->closeUnselected);
    ZelTimerDestruct(&net->keepalive);
    ZelTimerDestruct(&net->checkWait);
    ZelTimerDestruct(&net->nomination);
    ZelWeakPtrDestruct(&net->instance);
    ZelAllocatorDeallocate(net->allocator, net, sizeof(*net));
    instance->net = NULL;
}

static ZelIceInstanceNet* NetCreate_(ZelIceInstanceState* instance, ZelTimerManager* timers)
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
    ZelVectorConstructDefault(&net->reflexives, instance->allocator);
    ZelVectorConstructDefault(&net->framers, instance->allocator);
    ZelWeakPtrConstructCopy(&net->instance, &instance->self);
    ZelTimerConstruct(&net->nomination, TimerFired_<NominationStep_>, net, timers);
    ZelTimerConstruct(&net->checkWait, TimerFired_<CheckWaitStep_>, net, timers);
    ZelTimerConstruct(&net->keepalive, TimerFired_<KeepaliveStep_>, net, timers);
    ZelTimerConstruct(&net->closeUnselected, TimerFired_<CloseUnselectedStep_>, net, timers);
    ZelTimerConstruct(&net->closeInstance, TimerFired_<CloseInstanceStep_>, net, timers);
    instance->net = net;
    instance->netDestroy = NetDestroy_;
    return net;
}

/* ---- gathering ---- */

static void FormatAddress_(const ZelTransportAddress* address, char* text, uint32_t size)
{
    text[0] = '\0';
    if (HasSocketAddress_(address))
        ZelSocketAddressFormatCStr(&address->socketAddress, text, size);
}

static ZelBool HasStunServerFor_(const ZelIceInstanceState* instance, const ZelTransportAddress* host)
{
    return host->socketAddress.family == ZEL_AF_INET ? instance->hasStunServerIpv4
                                                     : instance->hasStunServerIpv6;
}

/* A pending server-reflexive candidate of a host; its address comes with the server's answer. */
static ZelBool AddLocalServerReflexiveCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                                 ZelIceHost_* host)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceLocalCandidate* base = host->candidate;
    ZelTransportAddress address;
    if (ZelTransportAddressConstruct(&address, host->transport) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE address for ICE server-reflexive candidate");
        return ZEL_FALSE;
    }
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
        address.priority =
            ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, index, 0, base->componentId,
                                           ZelTransportIsDatagram(host->transport), ZEL_ICE_TCP_MODE_NONE, 0,
                                           session->config.interfaceFirst);
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        candidate =
            ZelIceMediaStreamAddLocalCandidate_(stream, instance, base->componentId, &address,
                                                ZEL_TRANSPORT_ADDRESS_STATE_PENDING, base->defaultInterface);
        if (candidate == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Could not insert ICE server-reflexive candidate into candidate list");
    }
    ZelTransportAddressDestruct(&address);
    if (candidate == NULL)
        return ZEL_FALSE;
    candidate->addressIndex = base->addressIndex;
    ZelIceReflexive_* reflexive =
        static_cast<ZelIceReflexive_*>(ZelAllocatorAllocate(instance->allocator, sizeof(ZelIceReflexive_)));
    if (reflexive == NULL)
    {
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return ZEL_FALSE;
    }
    memset((void*)reflexive, 0, sizeof(*reflexive));
    reflexive->candidate = candidate;
    reflexive->base = host;
    reflexive->net = instance->net;
    ZelTimerConstruct(&reflexive->keepalive, ReflexiveKeepaliveFired_, reflexive, session->timerManager);
    if (!ZelVectorPushBack(&instance->net->reflexives, &reflexive))
    {
        ZelTimerDestruct(&reflexive->keepalive);
        ZelAllocatorDeallocate(instance->allocator, reflexive, sizeof(*reflexive));
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A host candidate over a bound socket; the endpoint takes the socket over (*taken). */
/* A host candidate over a bound socket; the endpoint takes the socket over (*taken). On a relaying
   transport the candidate waits, without an address, for its turn to start the endpoint. */
static ZelBool AddLocalHostCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                      uint32_t component, const ZelTransportAddress* interface,
                                      ZelTransportSocket* socket, uint8_t preferred, ZelBool* taken)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelTransport* transport = interface->transport;
    ZelBool relayed = ZelTransportIsRelayed(transport);
    int32_t mode = (interface->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? interface->connectionMode
                                                                                  : ZEL_ICE_TCP_MODE_NONE;
    /* An active TCP candidate only connects out: it is signalled with the discard port. */
    ZelBool active = mode == ZEL_TRANSPORT_CONNECTION_MODE_ACT;
    *taken = ZEL_FALSE;
    ZelTransportAddress local;
    if (relayed || active ? ZelTransportAddressConstructCopy(&local, interface) == NULL
                          : !ZelTransportSocketGetLocalAddress(socket, &local))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not get local address for ICE host candidate");
        return ZEL_FALSE;
    }
    if (active)
        local.socketAddress.port = 9;
    if (mode != ZEL_ICE_TCP_MODE_NONE)
    {
        local.connectionMode = mode;
        local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    uint32_t index = 0;
    if (!relayed)
        ZelIceMultimediaSessionGetAddressIndex_(&stream->session, &local, &index);
    char foundation[32];
    snprintf(foundation, sizeof(foundation), relayed ? "-pending-" : "H%lu", (unsigned long)index);
    ZelIceLocalCandidate* candidate = NULL;
    ZelIceHost_* host = NULL;
    if (!ZelTransportAddressSetFoundation(&local, foundation, instance->allocator))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE host candidate");
        goto failed;
    }
    local.priority = ZelIceComputeCandidatePriority(
        relayed ? ZEL_TRANSPORT_ADDRESS_TYPE_RELAY : ZEL_TRANSPORT_ADDRESS_TYPE_HOST, index, 0, component,
        ZelTransportIsDatagram(transport), (uint32_t)mode, 0, session->config.interfaceFirst);
    local.addressType = relayed ? ZEL_TRANSPORT_ADDRESS_TYPE_RELAY : ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    local.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    local.flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    host = static_cast<ZelIceHost_*>(ZelAllocatorAllocate(instance->allocator, sizeof(ZelIceHost_)));
    if (host == NULL)
        goto failed;
    memset((void*)host, 0, sizeof(*host));
    ZelVectorConstructDefault(&host->accepted, instance->allocator);
    host->relayed = relayed;
    candidate = ZelIceMediaStreamAddLocalCandidate_(
        stream, instance, component, &local,
        relayed ? ZEL_TRANSPORT_ADDRESS_STATE_PENDING : ZEL_TRANSPORT_ADDRESS_STATE_VALID, preferred);
    if (candidate == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local host candidate");
        goto failed;
    }
    candidate->addressIndex = relayed ? -1 : (int32_t)index;
    host->candidate = candidate;
    host->transport = transport;
    host->socket = socket;
    host->allocator = instance->allocator;
    /* A value set before the socket existed, or inherited by a new instance, applies now. */
    if (instance->components[component - 1].dscpSet &&
        !ZelTransportSocketSetDscp(socket, instance->components[component - 1].dscp))
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Could not set DSCP on ICE host candidate socket");
    ZelWeakPtrConstructCopy(&host->instance, &instance->self);
    if (!ZelStunEndpointConstruct(
            &host->endpoint, transport, socket, ZEL_TRUE, ZelStringCStr(&instance->localPassword),
            ZelStringLength(&instance->localPassword), OnStunMessage_, OnNonStunPacket_, OnRequestFailed_,
            relayed ? OnEndpointStartComplete_ : NULL, NULL,
            ZelTransportIsDatagram(transport) ? NULL : OnNewConnection_, OnConnectComplete_,
            ZelTransportIsDatagram(transport) ? NULL : OnConnectionClosed_, session->timerManager, host,
            instance->allocator))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN endpoint for ICE host candidate");
        ZelWeakPtrDestruct(&host->instance);
        ZelIceMediaStreamChangeLocalCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID,
                                                    0);
        goto failed;
    }
    *taken = ZEL_TRUE;
    if (!ZelVectorPushBack(&instance->net->hosts, &host))
    {
        ZelStunEndpointStop(&host->endpoint);
        ZelStunEndpointDestruct(&host->endpoint);
        ZelWeakPtrDestruct(&host->instance);
        ZelIceMediaStreamChangeLocalCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID,
                                                    0);
        *taken = ZEL_FALSE;
        goto failed;
    }
    if (relayed)
    {
        ZelTransportAddressDestruct(&local);
        return ZEL_TRUE;
    }
    {
        ZelStatusCode status = 0;
        if (!ZelStunEndpointStart(&host->endpoint, NULL, &status))
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not start STUN endpoint for ICE host candidate: status %d",
                     (int)status);
            ZelIceMediaStreamChangeLocalCandidateState_(instance, candidate,
                                                        ZEL_TRANSPORT_ADDRESS_STATE_INVALID, 0);
            ZelTransportAddressDestruct(&local);
            return ZEL_FALSE;
        }
    }
    candidate->temporary = 0;
    ZelTransportAddressDestruct(&local);
    if (session->config.nat64Discovery && candidate->address.socketAddress.family != ZEL_AF_INET)
        StartNat64Lookup_(instance, host);
    if (ZelTransportIsDatagram(transport) && HasStunServerFor_(instance, &candidate->address) &&
        !AddLocalServerReflexiveCandidate_(stream, instance, host))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add ICE local server reflexive candidate");
        SetCandidateState_(instance, candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;

failed:
    if (host != NULL)
    {
        ZelVectorDestruct(&host->accepted);
        ZelAllocatorDeallocate(instance->allocator, host, sizeof(*host));
    }
    ZelTransportAddressDestruct(&local);
    return ZEL_FALSE;
}

static ZelBool ConstructLocalCandidatesForAddress_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                                   const ZelTransportAddress* address, size_t interfaceIndex,
                                                   uint8_t preferred)
{
    ZelTransport* transport = address->transport;
    char text[256];
    FormatAddress_(address, text, sizeof(text));
    if (!ZelTransportIsDatagram(transport) && !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE))
    {
        /* RFC 6544: an active candidate that connects out and a passive one that listens. */
        ZelBool any = ZEL_FALSE;
        for (int32_t mode : {ZEL_TRANSPORT_CONNECTION_MODE_ACT, ZEL_TRANSPORT_CONNECTION_MODE_PASS})
        {
            ZelTransportAddress withMode;
            if (ZelTransportAddressConstructCopy(&withMode, address) == NULL)
                return any;
            withMode.connectionMode = mode;
            withMode.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
            if (ConstructLocalCandidatesForAddress_(stream, instance, &withMode, interfaceIndex,
                                                    mode == ZEL_TRANSPORT_CONNECTION_MODE_ACT ? 0
                                                                                              : preferred))
                any = ZEL_TRUE;
            ZelTransportAddressDestruct(&withMode);
        }
        return any;
    }
    for (uint32_t c = 1; c <= instance->componentCount;)
    {
        ZelTransportSocket* sockets[2] = {NULL, NULL};
        ZelStatusCode status[2] = {0, 0};
        /* A relay allocates per socket: no pairs of neighbouring ports to ask for. */
        uint32_t n = instance->componentCount - c + 1 >= 2 && ZelTransportIsDatagram(transport) &&
                             !ZelTransportIsRelayed(transport)
                         ? 2
                         : 1;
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
        for (uint32_t i = 0; i < n; ++i)
        {
            ZelBool taken = ZEL_FALSE;
            if (ok)
                ok = AddLocalHostCandidate_(stream, instance, c + i, address, sockets[i], preferred, &taken);
            if (!taken)
                ZelTransportDestroySocket(transport, sockets[i]);
        }
        if (!ok)
            return ZEL_FALSE;
        c += n;
    }
    return ZEL_TRUE;
}

static ZelBool ConstructLocalCandidates_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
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
        if (ConstructLocalCandidatesForAddress_(stream, instance, address, i, preferred))
            any = ZEL_TRUE;
    }
    return any;
}

/* The instance a handle names: an empty handle or none means the current one. Under the lock. */
static ZelIceInstanceState* Target_(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL)
        return Instance_(stream->active.object != NULL ? &stream->active : &stream->current);
    ZelIceInstanceState* instance = Instance_(handle);
    return instance->stream == stream ? instance : NULL;
}

/* The first request to a STUN server goes at once, the others at the pace. */
static void StartGatheringSteps_(const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    Frame_* frame = static_cast<Frame_*>(ZelAllocatorAllocate(instance->allocator, sizeof(Frame_)));
    if (frame == NULL)
        return;
    if (FrameEnter_(frame, &instance->self))
    {
        ZelMutexLock(&frame->session->lock);
        StartNextWaitingCandidate_(frame->stream, instance, &frame->outbox);
        ZelMutexUnlock(&frame->session->lock);
        OutboxFlush_(&frame->outbox, frame->stream, instance);
        ZelCallbackGuardLeave(&instance->guard);
        ZelSharedPtrDestruct(&frame->handle);
    }
    ZelAllocatorDeallocate(instance->allocator, frame, sizeof(Frame_));
}

ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream* stream, ZelSharedPtr* handle,
                                               ZelIceMediaStreamGatheringCallback callback, void* userData,
                                               uint8_t* complete)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    if (complete != NULL)
        *complete = 0;
    if (session->timerManager == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start address gathering called on a session without a timer manager");
        return ZEL_FALSE;
    }
    ZelMutexLock(&session->lock);
    ZelSharedPtr target;
    ZelSharedPtrConstructDefault(&target);
    ZelIceTerminated terminated;
    ZelIceTerminatedConstruct(&terminated);
    if (handle != NULL && handle->object == NULL)
    {
        /* An empty handle asks for a fresh instance once the current one has been used: a restart
           whose new checks run while media stays on the active instance. */
        ZelSharedPtr old;
        ZelBool renewed = ZEL_TRUE;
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
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not make a new ICE instance for stream %p", (void*)stream);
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
    if (instance->gathering != ZEL_ICEPHASE_STARTUP)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Start address gathering called when instance not in startup state");
    else if (NetCreate_(instance, session->timerManager) == NULL)
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE instance sockets record");
    else
    {
        if (!instance->remoteStateSet)
            instance->controlling = 1;
        instance->gatheringCallback = callback;
        instance->gatheringUserData = userData;
        ok = ConstructLocalCandidates_(stream, instance);
        if (ok)
            instance->gathering = ZEL_ICEPHASE_RUNNING;
        else
        {
            instance->gatheringCallback = NULL;
            instance->gatheringUserData = NULL;
        }
    }
    ZelMutexUnlock(&session->lock);
    if (ok)
        StartGatheringSteps_(&target);
    if (ok)
    {
        ZelBool done = CheckGatherProgress_(stream, &target, ZEL_TRUE);
        if (complete != NULL)
            *complete = done ? 1 : 0;
    }
    ZelIceTerminatedFinish(&terminated, stream);
    ZelSharedPtrDestruct(&target);
    return ok;
}

/* One interface: the same transport, socket address and TCP type. */
static ZelBool SameInterface_(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    int32_t modeA = (a->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? a->connectionMode : -1;
    int32_t modeB = (b->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? b->connectionMode : -1;
    return a->transport == b->transport && modeA == modeB &&
           ZelSocketAddressEqual(&a->socketAddress, &b->socketAddress);
}

static ZelBool IsInterface_(const ZelVector<ZelTransportAddress>* interfaces, const ZelTransportAddress* address)
{
    for (const ZelTransportAddress* i = interfaces->begin; i != interfaces->end; ++i)
        if (SameInterface_(i, address))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream* stream, const ZelVector<ZelTransportAddress>* interfaces,
                                       uint8_t* added)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    if (added != NULL)
        *added = 0;
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Instance_(&stream->current);
    ZelSharedPtr held;
    ZelSharedPtrConstructDefault(&held);
    if (instance->gathering == ZEL_ICEPHASE_RUNNING)
    {
        /* New addresses gather at once; indexes continue after the old interfaces. */
        size_t index = ZelVectorSize(&stream->interfaces);
        for (const ZelTransportAddress* a = interfaces->begin; a != interfaces->end; ++a)
        {
            if (IsInterface_(&stream->interfaces, a))
                continue;
            if (!ConstructLocalCandidatesForAddress_(stream, instance, a, index++, 0))
            {
                ZelMutexUnlock(&session->lock);
                ZelSharedPtrDestruct(&held);
                return ZEL_FALSE;
            }
            if (held.object == NULL)
                ZelSharedPtrAssign(&held, &stream->current);
        }
    }
    ZelBool ok = ZelVectorAssign(&stream->interfaces, interfaces) != NULL;
    ZelMutexUnlock(&session->lock);
    if (held.object != NULL)
    {
        if (added != NULL)
            *added = 1;
        StartGatheringSteps_(&held);
    }
    ZelSharedPtrDestruct(&held);
    return ok;
}

/* ---- NAT64 ---- */

/* Pairs an IPv6 host with the component's IPv4 remote candidates once per NAT64 prefix. */
static ZelBool PairNat64_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceHost_* host)
{
    ZelIceLocalCandidate* local = host->candidate;
    ZelIceComponent* component = &instance->components[local->componentId - 1];
    ZelList<ZelIceRemoteCandidate>* remotes = &component->remoteCandidates;
    for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(remotes); n != ZelListEnd(remotes); n = n->next)
    {
        ZelIceRemoteCandidate* remote = &n->element;
        if (ZelIceGetPairing(&local->address, &remote->address, remote->learnedFromRequest) !=
            ZEL_ICEPAIRING_NAT64)
            continue;
        for (uint32_t i = 0; i < host->prefixCount; ++i)
        {
            ZelBool known = ZEL_FALSE;
            ZelList<ZelIceCandidatePair>* pairs = &component->checks.checkList;
            for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(pairs); p != ZelListEnd(pairs);
                 p = p->next)
                known =
                    known || (p->element.localCandidate == local && p->element.remoteCandidate == remote &&
                              memcmp(&p->element.nat64, &host->prefixes[i], sizeof(ZelIpPrefix)) == 0);
            if (known)
                continue;
            ZelIceCandidatePair* pair =
                ZelIceComponentChecksAddPair(&component->checks, &local->address, &remote->address,
                                             instance->controlling, ZEL_ICECHECKSTATE_WAITING);
            if (pair == NULL)
                return ZEL_FALSE;
            pair->localCandidate = local;
            pair->remoteCandidate = remote;
            pair->nat64 = host->prefixes[i];
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                     "ICE media stream %p, instance %zu: NAT64 pair %s/%s of component %lu", (void*)stream,
                     instance->number, ZelIceAddressFoundation(&local->address),
                     ZelIceAddressFoundation(&remote->address), (unsigned long)local->componentId);
        }
    }
    return ZEL_TRUE;
}

static ZelBool PairAllNat64_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    if (instance->net == NULL)
        return ZEL_TRUE;
    for (ZelIceHost_** h = instance->net->hosts.begin; h != instance->net->hosts.end; ++h)
        if ((*h)->prefixCount != 0 && (*h)->candidate->componentId <= instance->componentCountInUse &&
            !PairNat64_(stream, instance, *h))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                           uint32_t component, const ZelIpPrefix* prefixes, uint32_t count)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && instance->net != NULL;
    for (ZelIceHost_** h = ok ? instance->net->hosts.begin : NULL; ok && h != instance->net->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        if (host->candidate->componentId != component || host->relayed ||
            host->candidate->address.socketAddress.family == ZEL_AF_INET)
            continue;
        host->prefixCount = count < ZEL_ICE_MAX_NAT64_PREFIXES ? count : ZEL_ICE_MAX_NAT64_PREFIXES;
        memcpy(host->prefixes, prefixes, host->prefixCount * sizeof(ZelIpPrefix));
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "NAT64 prefixes computed, %zu prefixes", (size_t)host->prefixCount);
        if (instance->checking == ZEL_ICEPHASE_RUNNING)
            ok = PairNat64_(stream, instance, host);
    }
    if (ok && instance->checking == ZEL_ICEPHASE_RUNNING && stream->current.object == instance &&
        ZelIceMediaStreamHasFrozenOrWaitingChecks_(instance))
        ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_TRUE);
    ZelMutexUnlock(&session->lock);
    return ok;
}

static void Nat64LookupCompleted_(ZelHostRequest*, void* userData, ZelHostStatus status,
                                  const ZelHost* result)
{
    ZelIceHost_* host = static_cast<ZelIceHost_*>(userData);
    Frame_ frame;
    if (!FrameEnter_(&frame, &host->instance))
        return;
    ZelIceInstanceState* instance = frame.instance;
    ZelMutexLock(&frame.session->lock);
    ZelBool gathering = instance->gathering == ZEL_ICEPHASE_RUNNING;
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    if (host->resolving)
    {
        host->resolving = ZEL_FALSE;
        --instance->components[host->candidate->componentId - 1].resolving;
        ZelVector<ZelIpPrefix> prefixes;
        ZelVectorConstructDefault(&prefixes, instance->allocator);
        if (status == ZEL_HOSTSTATUS_OK && result != NULL && ZelHostGetNat64Prefixes(result, &prefixes))
        {
            size_t count = ZelVectorSize(&prefixes);
            host->prefixCount =
                count < ZEL_ICE_MAX_NAT64_PREFIXES ? (uint32_t)count : ZEL_ICE_MAX_NAT64_PREFIXES;
            memcpy(host->prefixes, prefixes.begin, host->prefixCount * sizeof(ZelIpPrefix));
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "NAT64 prefixes computed, %zu prefixes", (size_t)host->prefixCount);
            if (checking)
                PairNat64_(frame.stream, instance, host);
        }
        else
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "No NAT64 prefixes for ICE host candidate %s: %s",
                     ZelIceAddressFoundation(&host->candidate->address), ZelHostStatusGetName(status));
        ZelVectorDestruct(&prefixes);
    }
    ZelMutexUnlock(&frame.session->lock);
    FrameLeave_(&frame, gathering, checking);
}

/* An IPv6 host asks for the network's NAT64 prefixes (RFC 7050); gathering waits for the answer. */
static void StartNat64Lookup_(ZelIceInstanceState* instance, ZelIceHost_* host)
{
    const ZelHost* immediate = NULL;
    host->nat64Request = ZelHostServiceCreateRequest(ZelHostServiceGetDefault(), "ipv4only.arpa.", 0,
                                                     ZEL_AF_INET6, Nat64LookupCompleted_, host, &immediate);
    if (host->nat64Request == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not create NAT64 prefix lookup");
        return;
    }
    host->resolving = ZEL_TRUE;
    ++instance->components[host->candidate->componentId - 1].resolving;
    if (!ZelHostRequestInitiate(host->nat64Request))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not start NAT64 prefix lookup");
        host->resolving = ZEL_FALSE;
        --instance->components[host->candidate->componentId - 1].resolving;
    }
}

/* ---- checking ---- */

/* The connection a peer opened to a passive host from this source, for requests kept before
   checking began. */
static ZelStunEndpointConnection* AcceptedFrom_(ZelIceHost_* host, const ZelTransportAddress* source)
{
    if (host == NULL || !HasSocketAddress_(source))
        return NULL;
    for (ZelStunEndpointConnection** c = host->accepted.begin; c != host->accepted.end; ++c)
    {
        ZelTransportAddress remote;
        if ((*c)->transportConnection == NULL ||
            !ZelTransportConnectionGetRemoteAddress((*c)->transportConnection, &remote))
            continue;
        ZelBool same = HasSocketAddress_(&remote) &&
                       ZelSocketAddressEqual(&remote.socketAddress, &source->socketAddress);
        ZelTransportAddressDestruct(&remote);
        if (same)
            return *c;
    }
    return NULL;
}

static void ProcessPendingRequests_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, Outbox_* outbox)
{
    for (uint32_t c = 1; c <= instance->componentCount; ++c)
    {
        ZelList<ZelIcePendingPair> pending;
        ZelListConstructDefault(&pending, instance->allocator);
        ZelIceMediaStreamTakePendingRequests_(stream, instance, c, &pending);
        for (ZelListNode<ZelIcePendingPair>* n = ZelListBegin(&pending); n != ZelListEnd(&pending);
             n = n->next)
        {
            ZelBool changed = ZEL_FALSE;
            ZelIceRemoteCandidate* remote = ZelIceMediaStreamLearnRemoteCandidate_(
                stream, instance, c, &n->element.source, n->element.priority, &changed);
            if (remote != NULL)
                TriggerCheck_(stream, instance, n->element.local, remote, n->element.useCandidate,
                              AcceptedFrom_(HostOf_(instance, n->element.local), &n->element.source), outbox);
        }
        ZelListClear(&pending);
    }
}

/* A connection to the passive default candidate that a peer without ICE is awaited on: from the
   default remote's IP (its port is the peer's own choice), it becomes the selected pair. Nothing
   authenticates such a peer, so a connection from any other host is left alone. */
static ZelBool AcceptDefaultConnection_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceHost_* host,
                                        ZelStunEndpointConnection* connection)
{
    uint32_t c = host->candidate->componentId;
    ZelIceComponent* component = &instance->components[c - 1];
    if (instance->checking != ZEL_ICEPHASE_RUNNING || component->awaitedDefault != host->candidate ||
        component->defaultRemote == NULL || connection->transportConnection == NULL)
        return ZEL_FALSE;
    ZelTransportAddress source;
    if (!ZelTransportConnectionGetRemoteAddress(connection->transportConnection, &source))
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "No remote IP address associated with transport");
        return ZEL_FALSE;
    }
    ZelIceRemoteCandidate* remote = NULL;
    const ZelSocketAddress* expected = &component->defaultRemote->address.socketAddress;
    ZelBool fromPeer = HasSocketAddress_(&source) && source.socketAddress.family == expected->family &&
                       memcmp(source.socketAddress.address, expected->address,
                              expected->family == ZEL_AF_INET ? 4 : 16) == 0;
    if (!fromPeer)
    {
        char text[256];
        FormatAddress_(&source, text, sizeof(text));
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring connection from %s to default candidate of component %lu of stream %p, instance %zu: "
                 "not from the default remote address",
                 text, (unsigned long)c, (void*)stream, instance->number);
    }
    else
    {
        source.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        source.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        ZelBool changed = ZEL_FALSE;
        remote = ZelIceMediaStreamLearnRemoteCandidate_(stream, instance, c, &source, 0, &changed);
        if (remote == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add remote peer-reflexive candidate");
    }
    ZelTransportAddressDestruct(&source);
    if (remote == NULL)
        return ZEL_FALSE;
    ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(&component->checks, &host->candidate->address,
                                                             &remote->address, instance->controlling,
                                                             ZEL_ICECHECKSTATE_INPROGRESS);
    if (pair == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
        return ZEL_FALSE;
    }
    pair->localCandidate = host->candidate;
    pair->remoteCandidate = remote;
    pair->connection = connection;
    ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "New connection for default connection of component %lu of stream %p, instance %zu",
             (unsigned long)c, (void*)stream, instance->number);
    component->awaitedDefault = NULL;
    return ZelIceMediaStreamCompleteDefaultPair_(stream, instance, c, pair);
}

/* A remote that does no ICE sends and expects media on its default candidates: each component's
   default pair is connected and selected without checks. False at the first component that cannot
   be. */
static ZelBool ConnectDefaultCandidates_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    instance->checking = ZEL_ICEPHASE_RUNNING;
    for (uint32_t c = 1; c <= instance->componentCountInUse; ++c)
    {
        ZelIceComponent* component = &instance->components[c - 1];
        ZelIceLocalCandidate* local = NULL;
        ZelIceRemoteCandidate* remote = NULL;
        if (!ZelIceMediaStreamGetDefaultCandidates_(stream, instance, c, &local, &remote))
            return ZEL_FALSE;
        ZelIceHost_* host = HostOf_(instance, local);
        const ZelIpPrefix* prefix = NULL;
        if (!ZelIceTransportsMatch(local->address.transport, remote->address.transport) || host == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Transports of the default candidates of component %lu of stream %p instance %zu do not match",
                     (unsigned long)c, (void*)stream, instance->number);
            return ZEL_FALSE;
        }
        if (local->address.socketAddress.family != remote->address.socketAddress.family)
        {
            if (host->prefixCount != 0 && remote->address.socketAddress.family == ZEL_AF_INET)
                prefix = &host->prefixes[0];
            else
            {
                ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                         "Address families of the default candidates of component %lu of stream %p instance %zu "
                         "do not match",
                         (unsigned long)c, (void*)stream, instance->number);
                return ZEL_FALSE;
            }
        }
        if ((local->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
            local->address.connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_PASS)
        {
            /* The peer connects to us: its connection completes the component. */
            component->awaitedDefault = local;
            for (ZelStunEndpointConnection** a = host->accepted.begin; a != host->accepted.end; ++a)
                if (AcceptDefaultConnection_(stream, instance, host, *a))
                    break;
            continue;
        }
        ZelIceCandidatePair* pair = ZelIceComponentChecksAddPair(&component->checks, &local->address,
                                                                 &remote->address, instance->controlling,
                                                                 ZEL_ICECHECKSTATE_INPROGRESS);
        if (pair == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add candidate check");
            return ZEL_FALSE;
        }
        pair->localCandidate = local;
        pair->remoteCandidate = remote;
        if (prefix != NULL)
            pair->nat64 = *prefix;
        ZelTransportAddress built;
        ZelBool isBuilt = ZEL_FALSE;
        const ZelTransportAddress* destination =
            ZelIceGetCheckDestinationAddress(pair->local, pair->remote, prefix, &built, &isBuilt);
        if (destination == NULL)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Could not get destination transport address for default-candidate pair of component %lu of "
                     "stream %p instance %zu",
                     (unsigned long)c, (void*)stream, instance->number);
            ClosePair_(instance, pair);
            return ZEL_FALSE;
        }
        if (!ZelTransportIsDatagram(host->transport))
            pair->framer = MakeFramer_(instance);
        int32_t state = 0;
        ZelStatusCode status = 0;
        pair->connection =
            ZelStunEndpointOpenConnection(&host->endpoint, destination, pair->framer, pair, &state, &status);
        if (isBuilt)
            ZelTransportAddressDestruct(&built);
        if (pair->connection == NULL || state == ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Could not open connection to ICE Peer for default-candidate pair of component %zu of stream "
                     "%p instance %zu: status code %d",
                     (size_t)c, (void*)stream, instance->number, (int)status);
            ClosePair_(instance, pair);
            return ZEL_FALSE;
        }
        if (state != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
            pair->outstanding = ZEL_ICESTUNTRANSACTION_CONNECTING;
        else if (!ZelIceMediaStreamCompleteDefaultPair_(stream, instance, c, pair))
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
    {
        ZelIceMultimediaSessionSetStreamChecking_(&stream->session, stream, ZEL_TRUE);
        ok = ConnectDefaultCandidates_(stream, instance);
        if (ok)
            ZelTimerStart(&instance->net->keepalive, session->keepaliveInterval);
    }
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
        ok = ZelIceMediaStreamFormInitialCheckLists_(stream, instance, &noPair);
        ok = ok && PairAllNat64_(stream, instance);
        if (ok)
        {
            instance->checkWaitArmed = noPair ? 1 : 0;
            ProcessPendingRequests_(stream, instance, &frame->outbox);
            /* The first check starts at once, the others at the pace. */
            ZelIceComponentChecks* components[64];
            uint32_t count = instance->componentCountInUse < 64 ? instance->componentCountInUse : 64;
            for (uint32_t c = 0; c < count; ++c)
                components[c] = &instance->components[c].checks;
            uint32_t index = 0;
            ZelIceCandidatePair* pair = ZelIceFindNextCheck(components, count, &index);
            if (pair != NULL)
                StartConnectivityCheck_(stream, instance, pair, &frame->outbox);
            ZelTimerStart(&instance->net->keepalive, session->keepaliveInterval);
            if (instance->checkWaitArmed)
                ZelTimerStart(&instance->net->checkWait, session->checkWaitTime);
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
    NominationStep_(&frame);
    return ZEL_TRUE;
}

/* ---- stop ---- */

void ZelIceMediaStreamStop(ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelList<ZelSharedPtr> instances;
    ZelListConstructDefault(&instances, stream->allocator);
    ZelMutexLock(&session->lock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&stream->previous); n != ZelListEnd(&stream->previous);
         n = n->next)
        ZelListPushBack(&instances, &n->element);
    if (stream->current.object != NULL)
        ZelListPushBack(&instances, &stream->current);
    if (stream->active.object != NULL && stream->active.object != stream->current.object)
        ZelListPushBack(&instances, &stream->active);
    ZelMutexUnlock(&session->lock);
    /* Disabling waits for callbacks inside: never under the lock they take. */
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&instances); n != ZelListEnd(&instances); n = n->next)
        ZelCallbackGuardDisable(&Instance_(&n->element)->guard);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&instances); n != ZelListEnd(&instances); n = n->next)
    {
        ZelIceInstanceState* instance = Instance_(&n->element);
        ZelMutexLock(&session->lock);
        if (instance->gathering == ZEL_ICEPHASE_RUNNING)
            instance->gathering = ZEL_ICEPHASE_DONE;
        if (instance->checking == ZEL_ICEPHASE_RUNNING)
            instance->checking = ZEL_ICEPHASE_DONE;
        instance->gatheringCallback = NULL;
        instance->checkingCallback = NULL;
        ZelIceInstanceNet* net = instance->net;
        ZelMutexUnlock(&session->lock);
        if (net != NULL)
            NetShutDown_(net);
    }
    ZelIceMultimediaSessionSetGatheringPacing_(&stream->session, stream, ZEL_FALSE);
    ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_FALSE);
    ZelIceMultimediaSessionSetStreamChecking_(&stream->session, stream, ZEL_FALSE);
    ZelListClear(&instances);
}

ZelBool ZelIceMediaStreamReset(ZelIceMediaStream* stream, const ZelSharedPtr*)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* current = Instance_(&stream->current);
    ZelSharedPtr made, oldCurrent, oldActive;
    ZelBool ok =
        ZelIceInstanceStateCreate(&made, stream, current->componentCount, current->allocator) != NULL;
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
    ZelSharedPtrDestruct(&oldActive);
    ZelSharedPtrDestruct(&oldCurrent);
    return ok;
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
    ZelIceInstanceNet* net = instance->net;
    if (net != NULL)
    {
        /* Outside the lock: a stop waits for a callback that may be taking it. */
        ZelTimerStop(&net->nomination);
        ZelTimerStop(&net->checkWait);
        ZelTimerStop(&net->keepalive);
    }
    ZelIceTerminated terminated;
    ZelIceTerminatedConstruct(&terminated);
    ZelMutexLock(&session->lock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&stream->previous); n != ZelListEnd(&stream->previous);
         n = n->next)
        if (n->element.object == held.object)
        {
            ZelListErase(&stream->previous, n);
            break;
        }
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
    for (uint32_t c = 0; c < instance->componentCount; ++c)
        instance->components[c].checks.selected = NULL;
    ZelSharedPtrAssign(&terminated.instance, &held);
    ZelMutexUnlock(&session->lock);
    ZelIceTerminatedFinish(&terminated, stream);
    CloseStep_(&frame, ZEL_TRUE);
    ZelSharedPtrDestruct(&held);
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamStopAddressGathering(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    if (instance == NULL || instance->gathering != ZEL_ICEPHASE_RUNNING || instance->net == NULL)
    {
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    ZelSharedPtr held;
    ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
    ZelIceInstanceNet* net = instance->net;
    ZelVector<ZelIceHost_*> endpoints, lookups;
    ZelVector<ZelIceReflexive_*> bindings;
    ZelVectorConstructDefault(&endpoints, instance->allocator);
    ZelVectorConstructDefault(&lookups, instance->allocator);
    ZelVectorConstructDefault(&bindings, instance->allocator);
    /* Only what is still pending stops: valid candidates keep their sockets for the checks. Late
       answers find their candidates no longer pending and do nothing. */
    for (ZelIceHost_** h = net->hosts.begin; h != net->hosts.end; ++h)
    {
        ZelIceHost_* host = *h;
        if (host->resolving)
        {
            host->resolving = ZEL_FALSE;
            --instance->components[host->candidate->componentId - 1].resolving;
            ZelVectorPushBack(&lookups, &host);
        }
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
        reflexive->closed = ZEL_TRUE;
        reflexive->outstanding = REFLEXIVE_NONE_;
        if (reflexive->connection != NULL)
            ZelStunEndpointCloseConnection(&reflexive->base->endpoint, reflexive->connection);
        reflexive->connection = NULL;
        SetCandidateState_(instance, reflexive->candidate, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
        ZelVectorPushBack(&bindings, &reflexive);
    }
    ZelMutexUnlock(&session->lock);
    /* Each of these waits for its own callbacks, which take the lock. */
    for (ZelIceHost_** h = lookups.begin; h != lookups.end; ++h)
        StopHostLookup_(*h);
    for (ZelIceHost_** h = endpoints.begin; h != endpoints.end; ++h)
        ZelStunEndpointStop(&(*h)->endpoint);
    for (ZelIceReflexive_** r = bindings.begin; r != bindings.end; ++r)
        ZelTimerStop(&(*r)->keepalive);
    ZelVectorDestruct(&bindings);
    ZelVectorDestruct(&lookups);
    ZelVectorDestruct(&endpoints);
    CheckGatherProgress_(stream, &held, ZEL_FALSE);
    ZelSharedPtrDestruct(&held);
    return ZEL_TRUE;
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
        for (uint32_t c = 1; c <= instance->componentCount; ++c)
        {
            instance->components[c - 1].awaitedDefault = NULL;
            ZelIceMediaStreamStopComponentChecks_(stream, instance, c);
            ZelIceComponentChecks* checks = &instance->components[c - 1].checks;
            for (ZelListNode<ZelIceCandidatePair>* p = ZelListBegin(&checks->checkList);
                 p != ZelListEnd(&checks->checkList); p = p->next)
                if (p->element.state == ZEL_ICECHECKSTATE_SUCCEEDED ||
                    p->element.state == ZEL_ICECHECKSTATE_NOMINATING)
                    ClosePair_(instance, &p->element);
        }
        /* Nothing is pending any more: the end of checking may not wait for the check-wait. */
        instance->checkWaitArmed = 0;
        ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
    }
    ZelMutexUnlock(&session->lock);
    if (ok)
        CheckConnectivityProgress_(stream, &held);
    ZelSharedPtrDestruct(&held);
    return ok;
}

static ZelBool GetSelected_(ZelIceMediaStream* stream, uint32_t component, const ZelSharedPtr* handle,
                            ZelTransportAddress* out, ZelBool local)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceCandidatePair* selected =
        instance != NULL && component >= 1 && component <= instance->componentCount
            ? instance->components[component - 1].checks.selected
            : NULL;
    ZelBool ok = selected != NULL && selected->valid != NULL &&
                 ZelTransportAddressConstructCopy(out, local ? selected->valid->local
                                                             : selected->valid->remote) != NULL;
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream* stream, uint32_t component,
                                                 const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, ZEL_TRUE);
}

ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream* stream, uint32_t component,
                                                  const ZelSharedPtr* handle, ZelTransportAddress* out)
{
    return GetSelected_(stream, component, handle, out, ZEL_FALSE);
}

/* ---- getters and data path ---- */

ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream* stream, uint32_t component,
                                            const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out,
                                            ZelBool validOnly)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && component >= 1 && component <= instance->componentCount;
    if (ok)
    {
        ZelVectorClear(out);
        ZelList<ZelIceLocalCandidate>* list = &instance->components[component - 1].localCandidates;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list) && ok;
             n = n->next)
            if (!validOnly || n->element.state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
                ok = ZelVector_ZelTransportAddressPushBack(out, &n->element.address);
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
    ZelIceCandidatePair* selected = instance != NULL && component >= 1 && component <= instance->componentCount
                                        ? instance->components[component - 1].checks.selected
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
static ZelBool ComponentSetDscp_(ZelIceInstanceState* instance, uint32_t component, int32_t value)
{
    ZelIceComponent* record = &instance->components[component - 1];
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
    if (component >= 1 && component <= current->componentCount)
    {
        ok = ComponentSetDscp_(current, component, value);
        if (active != NULL && active != current && component <= active->componentCount)
            ok = ComponentSetDscp_(active, component, value) || ok;
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamSetDscp(ZelIceMediaStream* stream, int32_t value)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    uint32_t count = Instance_(&stream->current)->componentCount;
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
                             ZelStunEndpointConnection** connection)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Instance_(&stream->active);
    if (instance == NULL)
    {
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    ZelIceCandidatePair* pair = component >= 1 && component <= instance->componentCount
                                    ? instance->components[component - 1].checks.selected
                                    : NULL;
    ZelIceHost_* host =
        pair != NULL ? HostOf_(instance, static_cast<ZelIceLocalCandidate*>(pair->localCandidate)) : NULL;
    if (host == NULL || pair->connection == NULL || !ZelCallbackGuardEnter(&instance->guard))
    {
        if (pair == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR,
                     "Ice media stream %p, instance %zu component %lu: %s invoked when no selected pair",
                     (void*)stream, instance->number, (unsigned long)component, what);
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    pair->sentSinceKeepalive = ZEL_TRUE;
    ZelSharedPtrConstructCopy(held, &stream->active);
    *endpoint = &host->endpoint;
    *connection = pair->connection;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

static void ReleaseSendPath_(ZelSharedPtr* held)
{
    ZelCallbackGuardLeave(&Instance_(held)->guard);
    ZelSharedPtrDestruct(held);
}

ZelBool ZelIceMediaStreamSend(ZelIceMediaStream* stream, uint32_t component, const void* data,
                              uint32_t length)
{
    ZelSharedPtr held;
    ZelStunEndpoint* endpoint = NULL;
    ZelStunEndpointConnection* connection = NULL;
    if (!TakeSendPath_(stream, component, "send", &held, &endpoint, &connection))
        return ZEL_FALSE;
    ZelBool sent = ZelStunEndpointSend(endpoint, data, length, connection);
    ReleaseSendPath_(&held);
    return sent;
}

ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream* stream, uint32_t component,
                                 const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelSharedPtr held;
    ZelStunEndpoint* endpoint = NULL;
    ZelStunEndpointConnection* connection = NULL;
    if (!TakeSendPath_(stream, component, "sendmsg", &held, &endpoint, &connection))
        return ZEL_FALSE;
    ZelBool sent = ZelStunEndpointSendMsg(endpoint, buffers, count, connection);
    ReleaseSendPath_(&held);
    return sent;
}

ZelBool ZelIceMediaStreamDeliverDatagram_(ZelIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                          size_t length, const ZelTransportAddress* source)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Instance_(&stream->current);
    ZelIceHost_* host = NULL;
    if (instance != NULL && instance->net != NULL)
        for (ZelIceHost_** h = instance->net->hosts.begin; h != instance->net->hosts.end && host == NULL; ++h)
            if ((*h)->candidate->componentId == component)
                host = *h;
    if (host == NULL || !ZelCallbackGuardEnter(&instance->guard))
    {
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    ZelSharedPtr held;
    ZelSharedPtrConstructCopy(&held, &stream->current);
    ZelMutexUnlock(&session->lock);
    ZelSocketPacketInfo info;
    memset(&info, 0, sizeof(info));
    ZelTransportReceiver* receiver = &host->endpoint.receiver.base;
    receiver->plugIn->ProcessPacket(receiver, host->socket, data, length, host->transport, source, &info);
    ZelCallbackGuardLeave(&instance->guard);
    ZelSharedPtrDestruct(&held);
    return ZEL_TRUE;
}
