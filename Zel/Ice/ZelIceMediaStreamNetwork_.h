#ifndef ZEL_ICE_ZELICEMEDIASTREAMNETWORK__H
#define ZEL_ICE_ZELICEMEDIASTREAMNETWORK__H

/* Shared by the ICE network sources only: the sockets and timers of an instance, the outbox that
   sends after the lock, the callback frame, and the few functions gathering and checking both call. */

#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelHostService.h"
#include "transport/ZelRtpStreamFramer.h"
#include "transport/ZelStunEndpoint.h"

#define ICE_LOG_(level, ...)                                                                                 \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
/* A line of a step that a helper does for one of the stream's operations carries that operation's name. */
#define ICE_LOG_AS_(function, level, ...)                                                                    \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)

/* A connection a peer opened to a passive host, and the framer that reads it: they go together. */
typedef struct ZelIceAccepted_
{
    ZelStunEndpointConnection* connection;
    ZelRtpStreamFramer* framer;
} ZelIceAccepted_;

/* A connection taken from its pair or candidate under the lock, to close after it: the close waits
   for the connection's callbacks, which take the lock. */
typedef struct ZelIceClosingConnection_
{
    ZelStunEndpoint* endpoint;
    ZelStunEndpointConnection* connection;
} ZelIceClosingConnection_;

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
    ZelVector<ZelIceAccepted_> accepted; /* connections peers opened, oldest first; closed with the host */
    ZelHostRequest* nat64Request;                   /* the lookup of "ipv4only.arpa." */
    ZelBool resolving;                              /* counted in its component's resolving count */
    char foundation[32]; /* the candidate's, for the socket's last line: the candidate may be gone by then */
    ZelAllocator* allocator;
} ZelIceHost_;

/* A server-reflexive candidate's exchange with the STUN server through its base's endpoint. */
typedef struct ZelIceReflexive_
{
    ZelIceLocalCandidate* candidate;
    ZelIceHost_* base;
    ZelStunEndpointConnection* connection;
    ZelIceStunTransaction request; /* SERVERREFLEXIVE or KEEPALIVE while one is under way */
    /* What its connection to the STUN server carries; its guard is held by the keepalive tick. */
    ZelIceConnectionContext context;
    ZelTimer keepalive;
    uint8_t keepaliveMade; /* the timer exists: the candidate's stop destroys it */
    /* The request its stop reported under the lock, ended at the base's endpoint once it is left. */
    ZelIceStunTransaction stopped;
    struct ZelIceInstanceNet* net;
} ZelIceReflexive_;

/* A stopped pair's keepalive timer and outstanding request: stopping either waits for a callback
   that takes the session lock, so they end once it is left. */
typedef struct ZelIcePairStop_
{
    ZelIceCandidatePair* pair;
    ZelStunEndpoint* endpoint;     /* the local candidate's; NULL without a request */
    ZelIceStunTransaction request; /* as it was recorded when the pair stopped */
} ZelIcePairStop_;

struct ZelIceInstanceNet
{
    ZelVector<ZelIceHost_*> hosts;
    ZelVector<ZelIcePairStop_>
        stops; /* pairs still in the check lists; a retired pair's entry goes with it */
    ZelVector<ZelIceReflexive_*> reflexives;
    ZelWeakPtr instance;
    ZelBool shutDown;
    /* Under the session lock: instance closes stopping the hosts and server-reflexive records they
       listed, outside the lock; no other close takes those records from the lists meanwhile. */
    uint32_t workPins;
    /* Under the session lock: the outbox of the call that holds it, for the sends of the steps it
       runs; NULL between calls. */
    struct Outbox_* outbox;
    /* Under the session lock: outboxes holding messages not yet flushed. Their items name hosts,
       connections and records, so a close that frees those waits for none to be left. */
    uint32_t flushes;
    ZelAllocator* allocator;
};

static inline ZelIceMultimediaSession* SessionOf_(const ZelIceMediaStream* stream)
{
    return static_cast<ZelIceMultimediaSession*>(stream->session.object);
}

static inline ZelIceInstanceState* Instance_(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceInstanceState*>(handle->object);
}

enum
{
    OUT_REQUEST_ = 1,
    OUT_RESPONSE_ = 2,
    OUT_INDICATION_ = 3,
    OUT_RETRANSMIT_ = 4, /* one more transmission of the pair's outstanding request; no message */
    OUT_CLOSE_ = 5       /* a stopped pair's own connection, closed once the lock is left; no message */
};

typedef struct OutItem_
{
    int32_t kind;
    ZelStunEndpoint* endpoint;
    ZelStunEndpointConnection* connection;
    ZelStunMessage message;
    ZelString key;
    /* OUT_REQUEST_ and OUT_RETRANSMIT_: the request as its owner recorded it when it was queued; a
       kind of SERVERREFLEXIVE or KEEPALIVE means the owner is a ZelIceReflexive_, else a pair. */
    ZelIceStunTransaction request;
    /* OUT_REQUEST_: the owner's record itself, the request's context at the endpoint. */
    ZelIceStunTransaction* record;
    /* OUT_CLOSE_ of a pair's own connection: the pair, whose guard this thread holds until the close. */
    ZelIceCandidatePair* pair;
    /* OUT_RESPONSE_ and OUT_INDICATION_: the sender that queued it, whose name a failed send is logged under.
     */
    ZelIceLogSite site;
} OutItem_;

#define OUTBOX_CAPACITY_ 32u

typedef struct Outbox_
{
    OutItem_ items[OUTBOX_CAPACITY_];
    uint32_t count;
    /* Counted in this net's flushes from the first message to the end of the flush; NULL when empty. */
    struct ZelIceInstanceNet* pinned;
    struct Outbox_* nextPinned; /* the pinned outboxes of this thread */
} Outbox_;

/* What a callback holds while it works: the instance, alive and inside its guard. */
typedef struct Frame_
{
    ZelSharedPtr handle;
    ZelIceInstanceState* instance;
    ZelIceMediaStream* stream;
    ZelIceMultimediaSession* session;
    /* The context of the connection the event came on, inside its guard; NULL for none. */
    ZelIceConnectionContext* context;
    Outbox_ outbox;
} Frame_;

/* ---- the instance's network core (ZelIceMediaStreamNetwork.cpp) ---- */

/* A slot for a message that function queues; NULL when full, which is logged under function's name
   (the caller fails what it was about to send). */
OutItem_* OutboxSlot_(Outbox_* outbox, const char* function);
void OutboxCommit_(Outbox_* outbox, OutItem_* item, int32_t kind, ZelStunEndpoint* endpoint,
                   ZelStunEndpointConnection* connection, const ZelString* key,
                   ZelIceInstanceState* instance);
/* Outside the lock. True when every message queued left. */
ZelBool OutboxFlush_(Outbox_* outbox, ZelIceMediaStream* stream, ZelIceInstanceState* instance);
/* Under the session lock, before a close frees what queued messages name: waits until every outbox
   of other threads holding messages for the net has been flushed. */
void AwaitFlushes_(ZelIceMediaStream* stream, ZelIceInstanceNet* net);
/* Ends what stopped pairs left running; outside the session lock. */
void RunPairStops_(ZelIceMediaStream* stream, ZelIceInstanceState* instance);
/* Under the lock, before the pair is retired or destroyed. */
void ForgetPairStops_(ZelIceInstanceState* instance, const ZelIceCandidatePair* pair);

/* The four STUN messages of a stream, built under the lock and queued: they leave when the outbox
   is flushed after the lock. Each takes its operation's arguments, then the instance its caller
   resolved and the outbox. A message that cannot leave is logged at the flush under the name of the
   function that queued it. */

/* Records the request in *transaction (kind, id, owner), the request's context at the endpoint by
   which its answer finds the owner; on failure the record is left empty. *status is 4 unless the
   endpoint says otherwise, which it does at the flush: the send's own status reaches the owner's
   failure path there. */
ZelBool SendBindingRequest(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelStunEndpoint* endpoint,
                           ZelStunEndpointConnection* connection, ZelIceStunTransaction* transaction,
                           uint32_t kind, void* owner, const ZelString* userName, const ZelString* password,
                           uint32_t priority, ZelBool withPriority, ZelBool useCandidate, ZelBool withRole,
                           int32_t* status,
                           /* as the caller resolved it: an empty handle names whichever instance is active */
                           ZelIceInstanceState* instance,
                           /* sends leave after the session lock, so that a send's callback can take it */
                           Outbox_* outbox);
/* The answer leaves through the local candidate's endpoint; the source and transaction id texts
   serve the rejection line only. */
void SendErrorResponse(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                       const ZelStunMessage* request, ZelStunEndpointConnection* destination,
                       const char* sourceText, const char* idText, uint16_t code, const char* reason,
                       const ZelStunAttribute* extra, const ZelString* password,
                       /* as the caller resolved it: an empty handle names whichever instance is active */
                       ZelIceInstanceState* instance,
                       /* sends leave after the session lock, so that a send's callback can take it */
                       Outbox_* outbox);
/* Queues the answer to an accepted request. Its caller flushes it as soon as the lock is left,
   before anything the request sets off, and learns from that flush whether it left. False when it
   could not be built: a 500 error response is queued instead. */
ZelBool
SendBindingResponse(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                    const ZelStunMessage* request, ZelStunEndpointConnection* destination,
                    const char* sourceText, const char* idText, const ZelSocketAddress* mapped,
                    const ZelString* password,
                    /* as the caller resolved it: an empty handle names whichever instance is active */
                    ZelIceInstanceState* instance,
                    /* sends leave after the session lock, so that a send's callback can take it */
                    Outbox_* outbox);
ZelBool
SendBindingIndication(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelStunEndpoint* endpoint,
                      ZelStunEndpointConnection* connection, const ZelSocketAddress* mapped,
                      /* as the caller resolved it: an empty handle names whichever instance is active */
                      ZelIceInstanceState* instance,
                      /* sends leave after the session lock, so that a send's callback can take it */
                      Outbox_* outbox);
ZelIceHost_* HostOf_(ZelIceInstanceState* instance, const ZelIceLocalCandidate* candidate);
ZelBool HasSocketAddress_(const ZelTransportAddress* address);
ZelIceLocalCandidate* FindLocalCandidateByAddress(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                  ZelTransport* transport, const ZelSocketAddress* address,
                                                  uint32_t componentId);
ZelBool FrameEnter_(Frame_* frame, const ZelWeakPtr* weak);
/* After FrameEnter_; false when the context's guard refuses, and the event is then dropped. */
ZelBool FrameEnterContext_(Frame_* frame, const ZelIceHost_* host, void* connectionUser);
void FrameLeave_(Frame_* frame, ZelBool gathering, ZelBool checking);
/* FrameLeave_ at the end of an instance timer's callback: the instance's retired records are
   destroyed before the guard is left. */
void FrameLeaveInstanceTimer_(Frame_* frame, ZelBool gathering, ZelBool checking);
void StopHostLookup_(ZelIceHost_* host);
/* Under the lock: a lookup about to be cancelled no longer counts as resolving, since a cancelled
   lookup never runs its callback. True when it was counted. */
ZelBool ForgetHostLookup_(ZelIceInstanceState* instance, ZelIceHost_* host);
ZelIceInstanceNet* NetCreate_(ZelIceInstanceState* instance);
ZelRtpStreamFramer* NewFramer_(ZelAllocator* allocator);
void FreeFramer_(ZelAllocator* allocator, ZelRtpStreamFramer* framer);
void CloseAcceptedConnection_(ZelIceHost_* host, ZelIceAccepted_* accepted);
ZelBool IsAccepted_(ZelIceHost_* host, ZelStunEndpointConnection* connection);
void CloseLater_(ZelVector<ZelIceClosingConnection_>* later, ZelStunEndpoint* endpoint,
                 ZelStunEndpointConnection* connection);
void CloseConnections_(ZelVector<ZelIceClosingConnection_>* later);

/* ---- gathering (ZelIceMediaStreamGathering.cpp) ---- */

ZelBool CheckGatherProgress(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool suppress);
void FailReflexiveAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                             ZelIceReflexive_* reflexive, uint32_t outstanding);
/* The server-reflexive candidate whose transaction record is a request's context; NULL for none of
   the instance's (the record's address is only compared). */
ZelIceReflexive_* ReflexiveOf_(ZelIceInstanceState* instance, const void* record);
void ServerResponseReceived_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                             ZelIceReflexive_* reflexive, const ZelStunMessage* message);
/* Stopped (ZEL_STUN_REQUEST_STOPPED) or failed, the candidate has no binding and is invalid. */
void BindingRequestFailed(ZelIceMediaStream* stream, ZelIceInstanceState* instance, int32_t status,
                          ZelIceReflexive_* reflexive);
/* With ZEL_STUN_REQUEST_STOPPED our side ended the request under way: a line says so, and the
   candidate's fate is the stopper's. */
void ServerRequestFailed_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceReflexive_* reflexive,
                          int32_t status);
/* A candidate's address as the lines name it: its plug-in's text, else its socket address, else "". */
void FormatAddress_(const ZelTransportAddress* address, char* text, uint32_t size);
/* The TCP mode a candidate's priority is computed with: none for an address without one. */
int32_t ConnectionModeOf_(const ZelTransportAddress* address);

/* ---- connectivity checks (ZelIceMediaStreamChecking.cpp) ---- */

ZelIceHost_* HostOfEndpoint_(ZelStunEndpoint* endpoint);
void FailPairAfterSend_(ZelIceMediaStream* stream, ZelIceInstanceState* instance, ZelIceCandidatePair* pair,
                        uint32_t outstanding, int32_t status);
void ZelIceMediaStreamOnStunMessage_(ZelStunEndpoint* endpoint, ZelStunMessage* message,
                                     const ZelDataBuffer* packet, ZelStunEndpointConnection* connection,
                                     void*, void* requestUserData, const ZelSocketPacketInfo* info);
void ZelIceMediaStreamNonStunPacketReceived(ZelStunEndpoint* endpoint, const uint8_t* data, uint32_t length,
                                            ZelStunEndpointConnection* connection, void*,
                                            const ZelSocketPacketInfo* info);
void ZelIceMediaStreamOnRequestFailed_(ZelStunEndpoint* endpoint, int32_t status, void* requestUserData);
void* ZelIceMediaStreamOnNewConnection_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection);
void ZelIceMediaStreamOnConnectComplete_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection*,
                                         void* connectionUser, ZelBool success, ZelStatusCode status);
void ZelIceMediaStreamOnConnectionClosed_(ZelStunEndpoint* endpoint, ZelStunEndpointConnection* connection,
                                          void*, ZelStatusCode);
void NominationStep_(Frame_* frame);
void CheckWaitStep_(Frame_* frame);
/* The instance's timers: data is the instance's weak handle. */
void NominationTimerExpired_(ZelTimer* timer, void* weak);
void CheckWaitTimerExpired_(ZelTimer* timer, void* weak);
void CloseUnselectedTimerExpired_(ZelTimer* timer, void* weak);
void CloseInstanceTimerExpired_(ZelTimer* timer, void* weak);
void KeepaliveStep_(Frame_* frame);
void StartPairKeepalive_(ZelIceMediaStream* stream, ZelIceCandidatePair* pair);
void PairKeepaliveTimerExpired_(ZelTimer*, void* data);

/* ---- timer steps, after the frame functions they use ---- */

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

/* A timer of the instance itself: its data is the instance's weak self pointer. */
template <void (*Step)(Frame_*)>
static void InstanceTimerFired_(ZelTimer*, void* data)
{
    Frame_ frame;
    if (FrameEnter_(&frame, static_cast<const ZelWeakPtr*>(data)))
        Step(&frame);
}

#endif
