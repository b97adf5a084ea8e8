#ifndef ZEL_ICE_ZELICECHECKLIST_H
#define ZEL_ICE_ZELICECHECKLIST_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelRtpStreamFramer.h"
#include "transport/ZelStunMessage.h"

struct ZelTransport;
struct ZelTransportAddress;
struct ZelIpPrefix;
struct ZelIceInstanceState;
struct ZelIceLocalCandidate;
struct ZelIceRemoteCandidate;

typedef enum ZelIceCheckState
{
    ZEL_ICECHECKSTATE_NONE = 0,
    ZEL_ICECHECKSTATE_FROZEN = 1,
    ZEL_ICECHECKSTATE_WAITING = 2,
    ZEL_ICECHECKSTATE_PASSIVE = 3,
    ZEL_ICECHECKSTATE_INPROGRESS = 4,
    ZEL_ICECHECKSTATE_SUCCEEDED = 5,
    ZEL_ICECHECKSTATE_FAILED = 6,
    ZEL_ICECHECKSTATE_NOMINATING = 7,
    ZEL_ICECHECKSTATE_SELECTED = 8
} ZelIceCheckState;

typedef struct ZelIceValidPair ZelIceValidPair;

/* The one outstanding STUN request of a server-reflexive candidate or a pair. The id is held by
   value: pairs are copied as plain records, and the 16 bytes are all the endpoint matches on. */
typedef struct ZelIceStunTransaction
{
    uint32_t kind; /* ZEL_ICESTUNTRANSACTION_; NONE when nothing is outstanding */
    uint8_t transactionId[ZEL_STUN_TRANSACTION_ID_SIZE];
    void* owner; /* the pair or the server-reflexive candidate's record that sent it */
} ZelIceStunTransaction;

/* What the pair's connection is for, as the endpoint's connection callbacks see it. */
enum
{
    ZEL_ICECONNECTION_NONE = 0,
    ZEL_ICECONNECTION_SERVERREFLEXIVE = 1,
    ZEL_ICECONNECTION_CHECK = 2,
    ZEL_ICECONNECTION_DEFAULT = 3,
    ZEL_ICECONNECTION_CLOSED = 4 /* never started again */
};

/* What a connection a pair opened carries as its user data. The guard is the pair's: the keepalive
   tick and a stop finishing outside the lock hold it, and the pair's destruct waits for them. It is
   bound to the record, never copied. */
typedef struct ZelIceConnectionContext
{
    uint32_t kind;
    ZelBool inUse; /* a request phase runs on the connection, or the peer opened it */
    ZelCallbackGuard guard;
    void* owner; /* the pair */
} ZelIceConnectionContext;

/* The checking part of a candidate pair. local and remote are the candidates' addresses, which
   carry their foundations and priorities. */
typedef struct ZelIceCandidatePair
{
    uint64_t priority;
    ZelIceCheckState state;
    const ZelTransportAddress* local;
    const ZelTransportAddress* remote;
    ZelIceValidPair* valid;
    ZelTime checkTime; /* start time while in progress, round-trip time after success */
    ZelBool nominatedByPeer;
    /* The network side, filled once the pair's candidates own sockets. */
    struct ZelStunEndpointConnection* connection;
    struct ZelIceLocalCandidate* localCandidate;   /* whose address is local */
    struct ZelIceRemoteCandidate* remoteCandidate; /* whose address is remote */
    ZelIceStunTransaction request; /* the check or nomination under way */
    ZelIceConnectionContext context;
    ZelBool sentSinceKeepalive;
    ZelBool requestControlling; /* the role the outstanding request claimed */
    ZelIpPrefix nat64;          /* checks go to the remote IPv4 address in this prefix; length 0: none */
    ZelRtpStreamFramer framer;  /* frames STUN and media on a stream connection; bound to this record */
    struct ZelStunEndpoint* endpoint; /* the local candidate's, which closes a connection of the pair's own */
    ZelTimer keepalive; /* bound to this record: never copied; started when the pair first succeeds */
    ZelBool guarded;    /* the context's guard was constructed */
    struct ZelIceInstanceState* instance; /* whose allocator and timer manager the copies use */
} ZelIceCandidatePair;

/* Copies every field but the keepalive timer, the framer and the context's guard, which stay the
   destination's. */
ZelIceCandidatePair* ZelIceCandidatePairAssign(ZelIceCandidatePair* pair, const ZelIceCandidatePair* other);
/* Outside the session's lock: the timer's end waits for a tick, and the close for the connection's
   callbacks, both of which take it. */
void ZelIceCandidatePairDestruct(ZelIceCandidatePair* pair);

template <>
struct ZelElementTraits<ZelIceCandidatePair>
{
    static ZelIceCandidatePair* ConstructCopy(ZelIceCandidatePair* slot, const ZelIceCandidatePair* value);
    static ZelIceCandidatePair* Assign(ZelIceCandidatePair* element, const ZelIceCandidatePair* value)
    {
        return ZelIceCandidatePairAssign(element, value);
    }
    static void Destruct(ZelIceCandidatePair* element) { ZelIceCandidatePairDestruct(element); }
};

/* What a server-reflexive candidate's or a pair's outstanding request is. */
enum
{
    ZEL_ICESTUNTRANSACTION_NONE = 0,
    ZEL_ICESTUNTRANSACTION_SERVERREFLEXIVE = 1,
    ZEL_ICESTUNTRANSACTION_KEEPALIVE = 2,
    ZEL_ICESTUNTRANSACTION_CHECK = 3,
    ZEL_ICESTUNTRANSACTION_NOMINATION = 4,
    ZEL_ICESTUNTRANSACTION_CONNECTING = 5 /* the request waits for its connection to open */
};

struct ZelIceValidPair
{
    uint64_t priority;
    ZelIceCandidatePair* pair;
    const ZelTransportAddress* local;
    const ZelTransportAddress* remote;
};

/* A component's check list, valid list and the exact per-state counts that completion reads. */
typedef struct ZelIceComponentChecks
{
    ZelList<ZelIceCandidatePair> checkList;
    ZelList<ZelIceCandidatePair> retiredPairs; /* out of every count; destroyed outside the lock */
    uint32_t added, frozen, waiting, inProgress, succeededAny;
    ZelList<ZelIceValidPair> validList;
    uint32_t validCount;
    uint32_t succeeded, nominating, selectedCount;
    ZelIceCandidatePair* selected;
    /* How the selected pair's change names its component. */
    const void* stream;
    size_t instanceNumber;
    uint32_t componentId;
} ZelIceComponentChecks;

ZelIceComponentChecks* ZelIceComponentChecksConstruct(ZelIceComponentChecks* checks, ZelAllocator* allocator);
void ZelIceComponentChecksDestruct(ZelIceComponentChecks* checks);

/* The pair of the two candidates. No connection, no request, check time the largest value; the NAT64
   prefix copied, or none. The guard and framer take the instance's allocator and the keepalive timer
   the session's timer manager (none when the session has none). NULL, with nothing left behind, on
   failure. */
ZelIceCandidatePair* ZelIceCandidatePairConstruct(ZelIceCandidatePair* pair,
                                                  struct ZelIceLocalCandidate* local,
                                                  struct ZelIceRemoteCandidate* remote,
                                                  struct ZelIceInstanceState* instance, uint64_t priority,
                                                  ZelIceCheckState state, const ZelIpPrefix* prefix);

/* Appends a pair in state NONE with the pair priority for the instance's role, then moves it to the
   state. Its failures are logged under function, the operation that adds the pair. */
ZelIceCandidatePair*
ZelIceComponentChecksAddPair(ZelIceComponentChecks* checks, struct ZelIceInstanceState* instance,
                             struct ZelIceLocalCandidate* local, struct ZelIceRemoteCandidate* remote,
                             ZelIceCheckState state, const ZelIpPrefix* prefix, const char* function);
/* Appends a valid pair of that priority. */
ZelIceValidPair* ZelIceComponentChecksAddValid(ZelIceComponentChecks* checks,
                                               const ZelTransportAddress* local,
                                               const ZelTransportAddress* remote, ZelIceCandidatePair* pair,
                                               uint64_t priority);

/* Moves the pair between the counts; entering SELECTED makes it the component's selected pair. */
void ZelIceComponentChecksSetState(ZelIceComponentChecks* checks, ZelIceCandidatePair* pair,
                                   ZelIceCheckState state);

/* The pair to check next over components 1..count: waiting before frozen, then the higher priority,
   the first found on a tie. *component receives its index into the array. */
ZelIceCandidatePair* ZelIceComponentChecksFindNext(ZelIceComponentChecks* const* components, uint32_t count,
                                                   uint32_t* component);

/* The first pair of that local candidate (by its address) waiting, passive, for the peer's request on
   a connection the peer opened; NULL when there is none. */
ZelIceCandidatePair* ZelIceComponentChecksFindPassive(ZelIceComponentChecks* checks,
                                                      const ZelTransportAddress* local);

/* The valid pair to nominate: that of a pair already nominating or selected; else that of the best
   pair not failed (only of succeeded pairs with succeededOnly), NULL while it has not succeeded. */
ZelIceValidPair* ZelIceComponentChecksFindToNominate(ZelIceComponentChecks* checks, ZelBool succeededOnly);

/* A candidate address's foundation, "" when it has none. */
const char* ZelIceAddressFoundation(const ZelTransportAddress* address);

/* Same family and the same 4 or 16 address bytes; the port is not compared. */
ZelBool ZelSocketAddressEqualIp(const ZelSocketAddress* a, const ZelSocketAddress* b);
/* An IPv6 address in fe80::/10. */
ZelBool ZelSocketAddressIsIpv6LinkLocal(const ZelSocketAddress* address);
/* Whether a check list holds a pair of these foundations. */
ZelBool ZelIceCheckListHasFoundations(const ZelList<ZelIceCandidatePair>* list, const char* localFoundation,
                                      const char* remoteFoundation);

/* Whether a new pair of these foundations may start waiting as far as its own instance goes: no
   lower component (0-based index) has a pair of the same foundations. "!" remote foundations never
   match. */
ZelBool ZelIceComponentChecksFoundationsFirst(ZelIceComponentChecks* const* components, uint32_t component,
                                              const char* localFoundation, const char* remoteFoundation);

/* Every component but the highest of count has a valid pair; a single component always passes. */
ZelBool LowerComponentsHaveValidPairs(ZelIceComponentChecks* const* components, uint32_t count);

/* The same plug-in, or plug-ins of the same address type ("UDP", "TCP", ...). */
ZelBool TransportsMatch(ZelTransport* a, ZelTransport* b);

typedef enum ZelIcePairing
{
    ZEL_ICEPAIRING_NONE = 0,
    ZEL_ICEPAIRING_DIRECT = 1, /* same address family */
    ZEL_ICEPAIRING_NAT64 = 2   /* an IPv6 host with an IPv4 remote: one pair per NAT64 prefix */
} ZelIcePairing;

/* How a valid local candidate (neither reflexive kind, not passive) pairs with a remote one at the
   start of checking: matching transports, both or neither on loopback, compatible TCP modes;
   remotes learnt from requests are not paired. */
ZelIcePairing ZelIceGetPairing(const ZelTransportAddress* local, const ZelTransportAddress* remote,
                               ZelBool remoteLearned);

/* Where a check goes: the remote address itself (*built false), or a copy synthesized into the
   NAT64 prefix or given the local link-local scope (*built true; the caller destructs it). NULL
   when the copy cannot be made. */
const ZelTransportAddress* ZelIceCheckDestinationAddress(const ZelTransportAddress* local,
                                                         const ZelTransportAddress* remote,
                                                         const ZelIpPrefix* prefix, ZelTransportAddress* out,
                                                         ZelBool* built);

/* How long the controlling agent waits for better pairs once every component has a valid pair. */
ZelTime ZelIceNominationTimerValue(ZelTime largestRoundTrip, ZelTime pacingInterval);

#endif
