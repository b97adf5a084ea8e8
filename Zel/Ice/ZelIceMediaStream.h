#ifndef ZEL_ICE_ZELICEMEDIASTREAM_H
#define ZEL_ICE_ZELICEMEDIASTREAM_H

#include "Zel/Ice/ZelIceCheckList.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelDataBuffer.h"

typedef enum ZelIcePhase
{
    ZEL_ICEPHASE_STARTUP = 0,
    ZEL_ICEPHASE_RUNNING = 1,
    ZEL_ICEPHASE_DONE = 2,
    ZEL_ICEPHASE_NONE = 3 /* answered for a missing instance or one of another stream */
} ZelIcePhase;

typedef struct ZelIceMediaStream ZelIceMediaStream;
struct ZelIceCheckRequest;
struct ZelIceHost_;
struct ZelIceReflexive_;

typedef struct ZelIceLocalCandidate
{
    uint32_t componentId;
    ZelTransportAddress address; /* foundation, priority, kind, related address, TCP mode, default mark */
    ZelWeakPtr instance;
    /* Its kind-specific part, at most one of the two: a host's socket and endpoint, or a
       server-reflexive candidate's exchange with the STUN server. Set with the record's place in the
       instance's network and cleared when it leaves it, before it is freed; the record stays the
       network's, since the endpoint's callbacks hold its address while candidates are copied. */
    struct
    {
        struct ZelIceHost_* host;
        struct ZelIceReflexive_* reflexive;
    } part;
    uint8_t temporary; /* owns no socket, endpoint, request or timer yet */
    uint8_t inProgress;
    uint8_t defaultInterface;
    int32_t state; /* ZEL_TRANSPORT_ADDRESS_STATE_ value */
    int32_t addressIndex; /* a host's number in its "H" foundation, shared by equal addresses; -1 unset */
    /* A local peer-reflexive candidate's base host and the pair whose check response found it
       (cleared when that pair is retired); NULL for the other kinds. */
    struct ZelIceLocalCandidate* base;
    struct ZelIceCandidatePair* pair;
} ZelIceLocalCandidate;

ZelIceLocalCandidate* ZelIceLocalCandidateConstruct(ZelIceLocalCandidate* candidate, const ZelSharedPtr* instance,
                                                    const ZelTransportAddress* address, uint32_t componentId,
                                                    uint8_t defaultInterface);
ZelIceLocalCandidate* ZelIceLocalCandidateConstructCopy(ZelIceLocalCandidate* candidate,
                                                        const ZelIceLocalCandidate* other);
ZelIceLocalCandidate* ZelIceLocalCandidateAssign(ZelIceLocalCandidate* candidate, const ZelIceLocalCandidate* other);
void ZelIceLocalCandidateDestruct(ZelIceLocalCandidate* candidate);

template <>
struct ZelElementTraits<ZelIceLocalCandidate>
    : ZelRecordElementTraits<ZelIceLocalCandidate, ZelIceLocalCandidateConstructCopy, ZelIceLocalCandidateAssign,
                             ZelIceLocalCandidateDestruct>
{
};

typedef struct ZelIceRemoteCandidate
{
    uint32_t componentId;
    ZelTransportAddress address;
    ZelWeakPtr instance;
    uint32_t learnedFromRequest; /* a peer-reflexive candidate seen as the source of a request */
    /* ZEL_TRANSPORT_ADDRESS_STATE_: valid once signalled or seen in a request; pending while only a
       connection it opened is known, so that the pair made for that connection waits for the request. */
    int32_t state;
} ZelIceRemoteCandidate;

ZelIceRemoteCandidate* ZelIceRemoteCandidateConstruct(ZelIceRemoteCandidate* candidate,
                                                      const ZelTransportAddress* address, const ZelSharedPtr* instance,
                                                      uint32_t componentId);
ZelIceRemoteCandidate* ZelIceRemoteCandidateConstructCopy(ZelIceRemoteCandidate* candidate,
                                                          const ZelIceRemoteCandidate* other);
ZelIceRemoteCandidate* ZelIceRemoteCandidateAssign(ZelIceRemoteCandidate* candidate,
                                                   const ZelIceRemoteCandidate* other);
void ZelIceRemoteCandidateDestruct(ZelIceRemoteCandidate* candidate);

template <>
struct ZelElementTraits<ZelIceRemoteCandidate>
    : ZelRecordElementTraits<ZelIceRemoteCandidate, ZelIceRemoteCandidateConstructCopy, ZelIceRemoteCandidateAssign,
                             ZelIceRemoteCandidateDestruct>
{
};

/* A peer's check request accepted before checking started, replayed when it starts. */
typedef struct ZelIcePendingPair
{
    ZelIceLocalCandidate* local;
    ZelTransportAddress source;
    ZelDataBuffer remoteUfrag; /* shares the request's USERNAME */
    uint32_t priority;
    ZelBool useCandidate;
} ZelIcePendingPair;

/* Shares the request's USERNAME buffer. */
ZelIcePendingPair* ZelIcePendingPairConstruct(ZelIcePendingPair* pending, ZelIceLocalCandidate* local,
                                              const ZelTransportAddress* source, const ZelDataBuffer* remoteUfrag,
                                              uint32_t priority, ZelBool useCandidate);
ZelIcePendingPair* ZelIcePendingPairConstructCopy(ZelIcePendingPair* pending, const ZelIcePendingPair* other);
ZelIcePendingPair* ZelIcePendingPairAssign(ZelIcePendingPair* pending, const ZelIcePendingPair* other);
void ZelIcePendingPairDestruct(ZelIcePendingPair* pending);

template <>
struct ZelElementTraits<ZelIcePendingPair>
    : ZelRecordElementTraits<ZelIcePendingPair, ZelIcePendingPairConstructCopy, ZelIcePendingPairAssign,
                             ZelIcePendingPairDestruct>
{
};

/* Components live in place for the instance's life: their lists must not move. */
typedef struct ZelIceComponent
{
    ZelList<ZelIceLocalCandidate> localCandidates;
    /* Removed candidates, kept while the records of their sockets and requests may still point at
       them; closing the instance destroys them. */
    ZelList<ZelIceLocalCandidate> retiredLocalCandidates;
    uint32_t total, waiting, inProgress, valid, resolving;
    ZelIceLocalCandidate* defaultLocal;
    ZelList<ZelIceRemoteCandidate> remoteCandidates;
    ZelList<ZelIceRemoteCandidate> retiredRemoteCandidates; /* no pair names them; destroyed outside the lock */
    ZelIceRemoteCandidate* defaultRemote;
    ZelIceComponentChecks checks;
    ZelList<ZelIcePendingPair> pending;
    uint32_t pendingCount;
    int32_t dscp;
    uint8_t dscpSet;
    uint8_t unselectedClosed;
    ZelIceLocalCandidate* awaitedDefault; /* a passive default candidate the peer without ICE must reach */
} ZelIceComponent;

ZelIceComponent* ZelIceComponentConstruct(ZelIceComponent* component, ZelAllocator* allocator);
/* Lists and the pointers into them cannot be copied: both refuse (NULL). A component is never
   copied, since the instance's vector never grows after it is built. */
ZelIceComponent* ZelIceComponentConstructCopy(ZelIceComponent* component, const ZelIceComponent* other);
ZelIceComponent* ZelIceComponentAssign(ZelIceComponent* component, const ZelIceComponent* other);
void ZelIceComponentDestruct(ZelIceComponent* component);

template <>
struct ZelElementTraits<ZelIceComponent>
    : ZelRecordElementTraits<ZelIceComponent, ZelIceComponentConstructCopy, ZelIceComponentAssign,
                             ZelIceComponentDestruct>
{
};

typedef ZelVector<ZelIceComponent> ZelVector_ZelIceComponent;

typedef void (*ZelIceMediaStreamGatheringCallback)(ZelIceMediaStream* stream, ZelBool complete, ZelBool success,
                                                   const ZelSharedPtr* instance, void* userData);
typedef void (*ZelIceMediaStreamCheckingCallback)(ZelIceMediaStream* stream, ZelBool success,
                                                  const ZelSharedPtr* instance, void* userData);
typedef ZelBool (*ZelIceMediaStreamPacketCallback)(ZelIceMediaStream* stream, uint32_t component, const void* data,
                                                   uint32_t length, const ZelSocketAddress* source,
                                                   const void* packetInfo);
typedef void (*ZelIceMediaStreamComponentClosedCallback)(ZelIceMediaStream* stream, uint32_t component);
typedef void (*ZelIceMediaStreamReceiveActivityCallback)(ZelIceMediaStream* stream, uint32_t component,
                                                         const void* packetInfo);

typedef struct ZelIceInstanceState
{
    /* Built with the stream's count and never grown: the components' lists never move. */
    ZelVector_ZelIceComponent components;
    uint32_t componentCountInUse;
    ZelString localUfrag;
    ZelString localPassword;
    ZelString remoteUfrag;
    ZelString remotePassword;
    uint64_t tieBreaker;
    ZelIcePhase gathering;
    ZelIcePhase checking;
    /* On the session's timer manager, with &self as their data; none are made without one. */
    ZelTimer checkWait;
    ZelTimer nomination;
    ZelTimer closeUnselected; /* the linger after checking ends */
    ZelTimer closeInstance;   /* the linger after another instance took over */
    ZelIceMediaStreamGatheringCallback gatheringCallback;
    void* gatheringUserData;
    ZelIceMediaStreamCheckingCallback checkingCallback;
    void* checkingUserData;
    ZelWeakPtr self;
    ZelListNode<ZelSharedPtr>* previousNode; /* in the stream's previous list; NULL when not there */
    size_t number;
    ZelIceMediaStream* stream;
    ZelCallbackGuard guard;
    ZelSocketAddress stunServerIpv4;
    ZelSocketAddress stunServerIpv6;
    uint8_t hasStunServerIpv4;
    uint8_t hasStunServerIpv6;
    uint8_t checkWaitArmed;
    uint8_t controlling;
    uint8_t remoteStateSet;
    uint8_t remoteHasCredentials;
    uint8_t remoteIsLite;
    struct ZelIceInstanceNet* net; /* sockets and timers; NULL before gathering */
    void (*netDestroy)(ZelIceInstanceState* instance);
    ZelAllocator* allocator;
} ZelIceInstanceState;

/* The number of components of the instance; component N is element N - 1. */
static inline uint32_t ZelIceInstanceStateComponentCount(const ZelIceInstanceState* instance)
{
    return (uint32_t)ZelVectorSize(&instance->components);
}

/* A new instance of the stream in a shared pointer; NULL on failure. Takes the session lock. */
ZelSharedPtr* ZelIceInstanceStateCreate(ZelSharedPtr* out, ZelIceMediaStream* stream, uint32_t componentCount,
                                        ZelAllocator* allocator);

struct ZelIceMediaStream
{
    ZelVector<ZelTransportAddress> interfaces;
    ZelSharedPtr current;
    ZelSharedPtr active;
    ZelList<ZelSharedPtr> previous;
    uint32_t nextInstanceNumber;
    ZelSharedPtr session;
    int32_t index;
    ZelIceMediaStreamReceiveActivityCallback receiveActivityCallback;
    ZelIceMediaStreamPacketCallback packetCallback;
    ZelIceMediaStreamComponentClosedCallback componentClosedCallback;
    void* userData;
    uint8_t gatheringPacing;
    uint8_t checkingPacing;
    uint8_t checking;
    uint32_t pins; /* under the session's lock: its blocking calls' walks calling into the stream */
    ZelAllocator* allocator;
};

ZelIceMediaStream* ZelIceMediaStreamConstruct(ZelIceMediaStream* stream, uint32_t componentCount,
                                              const ZelSharedPtr* session,
                                              const ZelVector<ZelTransportAddress>* interfaces,
                                              ZelIceMediaStreamReceiveActivityCallback receiveActivityCallback,
                                              ZelIceMediaStreamPacketCallback packetCallback,
                                              ZelIceMediaStreamComponentClosedCallback componentClosedCallback,
                                              void* userData, ZelAllocator* allocator);
void ZelIceMediaStreamDestruct(ZelIceMediaStream* stream);

uint32_t ZelIceMediaStreamGetNumComponents(ZelIceMediaStream* stream);
uint32_t ZelIceMediaStreamGetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
ZelBool ZelIceMediaStreamSetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t count);
ZelIcePhase ZelIceMediaStreamGetGatheringState(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
ZelIcePhase ZelIceMediaStreamGetCheckingState(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
ZelBool ZelIceMediaStreamHasRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
ZelBool ZelIceMediaStreamIsControlling(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* The local agent is always a full agent: *lite is 0. */
ZelBool ZelIceMediaStreamGetLocalIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                          ZelString* password, uint8_t* lite);
ZelBool ZelIceMediaStreamGetRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                           ZelString* password, uint8_t* lite);
ZelBool ZelIceMediaStreamGetRemoteCandidates(ZelIceMediaStream* stream, uint32_t component,
                                             const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out);
/* Stores the remote side's credentials on the instance the handle names. An empty handle detects
   a remote restart: a new description for an instance at work makes a new current instance with
   renewed credentials, and the local agent becomes the answerer; the handle receives the instance
   used. Local is controlling when it offered or the remote is lite. */
ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream* stream, const ZelString* remoteUfrag,
                                           const ZelString* remotePassword, ZelBool remoteIsLite,
                                           ZelBool localIsOfferer, ZelSharedPtr* handle);
/* Adds the signalled candidates of a component before checking; with credentials each needs a
   foundation and a priority (false at the first without, those before it stay). */
ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream* stream, uint32_t component, const ZelSharedPtr* handle,
                                            const ZelVector<ZelTransportAddress>* candidates);

/* Services of the check lists, under the session lock. Each works on the instance its (non-empty)
   handle names; a pair's component is its local candidate's. */
/* Moves the pair between its component's counts. */
void ChangeCheckState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceCandidatePair* pair,
                      ZelIceCheckState state);
/* Appends a valid pair of the two candidates to the local candidate's component, with the pair
   priority of the two; NULL when it could not be added. */
ZelIceValidPair* AddValid(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                          ZelIceRemoteCandidate* remote, ZelIceCandidatePair* pair);
/* The pair, or the valid pair, of these two candidates in the local candidate's component; NULL
   for none. */
ZelIceCandidatePair* FindPair(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                              const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote);
ZelIceValidPair* FindValidPair(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                               const ZelIceLocalCandidate* local, const ZelIceRemoteCandidate* remote);
/* The first pair of that local candidate waiting, passive, for the peer's request; NULL for none. */
ZelIceCandidatePair* FindPassivePair(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                     ZelIceLocalCandidate* local);
/* The pair the paced step checks next over the components in use, or NULL. */
ZelIceCandidatePair* FindNextCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* Whether no component numbered below this one has a pair of these foundations ("!" remote
   foundations never match). */
ZelBool IsLowestComponentWithFoundations(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                         uint32_t component, const char* localFoundation,
                                         const char* remoteFoundation);
/* Where a check goes: the remote address itself (*built false), or a copy synthesized into the NAT64
   prefix or given the local link-local scope (*built true; the caller destructs it). NULL when the
   copy cannot be made. */
const ZelTransportAddress* GetCheckDestinationAddress(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                      const ZelTransportAddress* local,
                                                      const ZelTransportAddress* remote,
                                                      const ZelIpPrefix* prefix, ZelTransportAddress* out,
                                                      ZelBool* built);
/* The valid pair to nominate in the component: that of a pair already nominating or selected; else
   that of the best pair not failed (only of succeeded pairs with succeededOnly), NULL while it has
   not succeeded. */
ZelIceValidPair* FindPairToNominate(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t component,
                                    ZelBool succeededOnly);
/* Pairs every valid local candidate of the components in use with the remote candidates; the count
   in use becomes the last component that has remote candidates. *noPair stays set when no
   component got a pair. */
ZelBool FormInitialCheckLists(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool* noPair);
/* A pair of the two candidates with its initial state: for a triggered one (a request or a
   connection of the peer's) failed once checking is done or a pair is selected, else passive while
   the remote candidate is pending, else waiting; an ordinary one waiting or frozen by its
   foundations. A synthesized pair carries its NAT64 prefix. NULL when it could not be added. */
ZelIceCandidatePair* AddCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                              ZelIceLocalCandidate* local, ZelIceRemoteCandidate* remote, ZelBool triggered,
                              const ZelIpPrefix* prefix);
/* The synthesized pairs of an IPv6 host and an IPv4 remote candidate, one per NAT64 prefix the
   host has learnt, in prefix order; a pair already there is not added again. */
ZelBool ZelIceMediaStreamAddNat64Checks_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                         ZelIceLocalCandidate* local, ZelIceRemoteCandidate* remote);
/* Pairs a local candidate with the component's remote candidates, each in its turn directly or
   through the NAT64 prefixes; with nat64Only only the synthesized pairs (the prefixes came later). */
ZelBool PairLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                           ZelBool nat64Only);
/* Whether a pair of these foundations may wait here: no stream before this one that is checking
   has one. */
ZelBool ZelIceMediaStreamHasFoundationPair_(ZelIceMediaStream* stream, const char* localFoundation,
                                            const char* remoteFoundation);
/* A pair of these foundations succeeded in another stream: frozen pairs of them may start here. */
void ZelIceMediaStreamUnfreezeFoundation_(ZelIceMediaStream* stream, const char* localFoundation,
                                          const char* remoteFoundation);
/* The candidates of the valid pair behind the current instance's selected pair of a component. */
ZelBool ZelIceMediaStreamGetCurrentSelectedLocalAddress_(ZelIceMediaStream* stream, uint32_t component,
                                                         const ZelTransportAddress** address);
ZelBool ZelIceMediaStreamGetCurrentSelectedRemoteAddress_(ZelIceMediaStream* stream, uint32_t component,
                                                          const ZelTransportAddress** address);
ZelBool HasFrozenOrWaitingChecks(ZelIceMediaStream* stream, const ZelSharedPtr* handle);

/* Gathering's candidate bookkeeping, under the session lock. A candidate of state valid counts as
   valid, one of state pending as waiting or, with inProgress, as in progress; other states are not
   counted. Valid candidates compete to be the component's default. The state is the one the
   candidate's kind starts in, never guessed from its address: a static mapping may name a host
   that has no socket address and is valid all the same. */
ZelIceLocalCandidate* AddLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                        const ZelTransportAddress* address, uint32_t componentId,
                                        uint8_t preferred, int32_t state);
void ChangeLocalCandidateState(ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle, int32_t state,
                               uint8_t inProgress);
/* Moves the candidate to its component's retired list, out of the counters (state 0); a default
   candidate stops being one and the valid candidates left compete again. */
void RemoveLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                          ZelIceLocalCandidate* candidate);
/* From first up to end, which NULL makes the list's end. */
void RemoveLocalCandidateRange(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                               ZelIceLocalCandidate* first, const ZelIceLocalCandidate* end);
/* The instance a handle names; an empty one names the stream's own (active, else current). NULL for
   an instance of another stream. Under the session lock. */
ZelIceInstanceState* Target_(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* The check lists of the instance's first count components, at most 64 (the caller's array). */
uint32_t ComponentChecksOf_(ZelIceInstanceState* instance, uint32_t count,
                            ZelIceComponentChecks** components);

/* The instance a candidate belongs to: the handle's, or for an empty handle its own. */
ZelIceInstanceState* InstanceOfCandidate_(const ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle);

/* The handle of an instance its caller already holds, for the calls that name an instance by its
   handle: a view that owns nothing, so it is never copied nor released. */
static inline ZelSharedPtr InstanceHandle_(ZelIceInstanceState* instance)
{
    ZelSharedPtr handle = {NULL, instance, NULL, NULL};
    return handle;
}
/* Complete when no component in use waits for, runs or resolves a candidate; successful when every
   component in use has a valid one. */
void ZelIceMediaStreamGetGatherProgress_(const ZelIceInstanceState* instance, ZelBool* complete, ZelBool* success,
                                         ZelBool* waiting);

typedef enum ZelIcePacketVerdict
{
    ZEL_ICEPACKET_DROP = 0,   /* silently: no callback at all */
    ZEL_ICEPACKET_IGNORE = 1, /* the owner hears only of the receive activity */
    ZEL_ICEPACKET_ACCEPT = 2  /* the owner gets the packet */
} ZelIcePacketVerdict;

/* Whether a non-STUN packet that arrived on a host candidate reaches the owner. source and
   expected (the selected pair's connection's remote address) are NULL when they could not be
   read. Before a pair is selected only a remote candidate of the component may send media.
   Under the session lock. */
ZelIcePacketVerdict ZelIceMediaStreamFilterNonStunPacket_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                                          const ZelIceLocalCandidate* host,
                                                          const ZelTransportAddress* source,
                                                          const ZelTransportAddress* expected);

/* Peer-reflexive candidates learnt from requests that a component keeps; requests from further
   addresses are still answered but start no checks. */
#define ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES 16u

/* The remote candidate a check request came from: the one with the source's address, else a new
   peer-reflexive one ("*P" foundation, the request's priority). *changed tells whether the request
   set its priority. NULL at the limit of learnt candidates or when it cannot be made. Under the
   session lock. */
ZelIceRemoteCandidate*
ZelIceMediaStreamLearnRemoteCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       uint32_t component, const ZelTransportAddress* source,
                                       uint32_t priority, ZelBool* changed, const char* function);

/* Distinct (local candidate, source) requests a component keeps before checking starts; more are
   answered but not replayed. */
#define ZEL_ICE_MAX_PENDING_REQUESTS 64u

/* Keeps an accepted request until checking starts. A repeat of a kept one (same local candidate
   and source, as retransmissions are) updates it: its latest priority and ufrag, USE-CANDIDATE
   when either carried it. False when not kept. Under the session lock. */
ZelBool QueuePendingRequestActions(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                   ZelIceLocalCandidate* local, const ZelTransportAddress* source,
                                   const ZelDataBuffer* remoteUfrag, uint32_t priority, ZelBool useCandidate);
/* Empties a component's kept requests: those whose ufrag is the signalled remote ufrag move to
   out in arrival order, the others are dropped with a line. Under the session lock. */
void ZelIceMediaStreamTakePendingRequests_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                           uint32_t component, ZelList<ZelIcePendingPair>* out);

/* Makes a nominated pair that has succeeded the component's selected pair unless one of higher
   priority is selected (false): its candidates become the defaults and the checks still to run stop.
   Under the session lock. */
ZelBool SelectNominatedPair(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceCandidatePair* pair);
/* For a remote that does no ICE: the component's default remote candidate (the first one when none
   is marked) and the local candidate its packets leave from (a server-reflexive default's base);
   false, with a line, when either is missing or not valid. Under the session lock. */
ZelBool ZelIceMediaStreamGetDefaultCandidates_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                              uint32_t component, ZelIceLocalCandidate** local,
                                              ZelIceRemoteCandidate** remote);
/* For a remote that does no ICE: the connected pair of the component's default candidates becomes
   its selected pair without a check (false: it failed). Under the session lock. */
ZelBool CompleteDefaultCandidatesForComponent(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceCandidatePair* pair);
/* Ends the pair's request under way as stopped and closes its connection context: it is never
   started again. Under the session lock. */
void ZelIceCandidatePairStop_(ZelIceCandidatePair* pair);
/* Fails the component's frozen, waiting, passive and in-progress pairs. Under the session lock. */
void StopComponentChecks(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t component);
/* Ends the instance's checking once every component in use has a selected pair or can get none, and
   tells the owner. Takes the session lock itself. */
void CheckConnectivityProgress(ZelIceMediaStream* stream, const ZelSharedPtr* handle);

/* When every component in use has a valid pair and some still lack a nomination: how long the
   controlling agent waits for better pairs before nominating the best succeeded one (false: no
   wait to start). Under the session lock. */
ZelBool ZelIceMediaStreamGetNominationWait_(ZelIceMediaStream* stream, const ZelIceInstanceState* instance,
                                            ZelTime* value);

/* Settles a role conflict that an accepted request shows: false when the request must be answered
   487 and dropped; otherwise the instance may have switched role (pair priorities stay as they
   are). Under the session lock. */
ZelBool ZelIceMediaStreamApplyRequestRole_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                           const struct ZelIceCheckRequest* check);

/* A new current instance with fresh session credentials (unless another stream of the session
   renewed them already); the old one is handed back. Under the session lock. */
ZelBool ZelIceMediaStreamRenewInstance_(ZelIceMediaStream* stream, ZelSharedPtr* old);

/* Puts a replaced instance on the stream's previous list, where it remembers its node; true when it
   is there (it may have been already). Under the lock. */
ZelBool ZelIceMediaStreamAddPrevious_(ZelIceMediaStream* stream, const ZelSharedPtr* instance);
/* Unlinks the instance from the previous list by its node, when it is there; the caller holds
   another reference, since the list's goes. Under the lock. */
void ZelIceMediaStreamRemovePrevious_(ZelIceMediaStream* stream, ZelIceInstanceState* instance);

/* An instance a restart replaced while it was at work, and the callbacks it still owes. */
typedef struct ZelIceTerminated
{
    ZelSharedPtr instance;
    ZelIceMediaStreamGatheringCallback gathering;
    void* gatheringData;
    ZelIceMediaStreamCheckingCallback checking;
    void* checkingData;
    ZelBool retired; /* it went to the previous instances and lingers there */
} ZelIceTerminated;

ZelIceTerminated* ZelIceTerminatedConstruct(ZelIceTerminated* terminated);
/* Outside the lock: tells the owner that the replaced instance's gathering (complete, no success)
   and checking (no success) ended, starts the linger of a retired one, then releases it. */
void ZelIceTerminatedFinish(ZelIceTerminated* terminated, ZelIceMediaStream* stream);
/* A restart of a current instance that is at work: its running gathering and checking end, it
   moves to the previous instances and a new current instance takes its place. Under the lock. */
ZelBool ZelIceMediaStreamRestartCurrent_(ZelIceMediaStream* stream, ZelIceTerminated* terminated);

/* The handle must be given and empty; it receives the current instance. */
ZelBool ZelIceMediaStreamGetCurrentInstance(ZelIceMediaStream* stream, ZelSharedPtr* handle);
/* -1 for an empty handle. */
int64_t ZelIceMediaStreamGetInstanceNumber(const ZelSharedPtr* handle);

#endif
