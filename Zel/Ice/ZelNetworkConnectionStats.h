#ifndef ZEL_ICE_ZELNETWORKCONNECTIONSTATS_H
#define ZEL_ICE_ZELNETWORKCONNECTIONSTATS_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "transport/ZelSocketAddress.h"

/* For statistics: the network path of one component of a media connection. */

typedef struct ZelTransportAddress ZelTransportAddress;

typedef struct ZelNetworkConnectionStats
{
    uint32_t connectionId;
    uint32_t component; /* 0 RTP, 1 RTCP */
    uint32_t mediaType;
    uint8_t addressesKnown; /* 0: a record without addresses, skipped by the room statistics */
    uint8_t active;
    uint8_t hasBase;
    uint8_t hasPairRemote;
    uint8_t hasLocalCandidate;
    uint8_t hasRemote;
    ZelSocketAddress base;           /* the local socket the component sends from */
    ZelSocketAddress pairRemote;     /* the remote candidate of the selected pair */
    ZelSocketAddress localCandidate; /* our candidate as the peer sees it */
    ZelSocketAddress remote;         /* where media goes */
    ZelString baseText;
    ZelString pairRemoteText;
    ZelString localCandidateText;
    ZelString remoteText;
    uint32_t interfaceType; /* of the interface carrying the base address; 6 when none does */
    ZelString interfaceName;
    ZelString transportType; /* "UDP", "TCP" ... */
    ZelString transportName;
} ZelNetworkConnectionStats;

/* No addresses: addresses known 0, interface type 6, every text empty. */
ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstruct(ZelNetworkConnectionStats* record, uint32_t connectionId,
                                                              uint32_t component, uint32_t mediaType, ZelBool active,
                                                              ZelAllocator* allocator);
/* NULL when either address has no text form (neither a transport text nor a socket address). */
ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstructFromAddresses(
    ZelNetworkConnectionStats* record, uint32_t connectionId, uint32_t component, uint32_t mediaType,
    const ZelTransportAddress* base, const ZelTransportAddress* remote, ZelBool active, ZelAllocator* allocator);
/* May leave a text already replaced when it fails. */
ZelBool ZelNetworkConnectionStatsSetCandidateAddresses(ZelNetworkConnectionStats* record,
                                                       const ZelTransportAddress* localCandidate,
                                                       const ZelTransportAddress* pairRemote);
ZelNetworkConnectionStats* ZelNetworkConnectionStatsConstructCopy(ZelNetworkConnectionStats* record,
                                                                  const ZelNetworkConnectionStats* source);
ZelNetworkConnectionStats* ZelNetworkConnectionStatsAssign(ZelNetworkConnectionStats* record,
                                                           const ZelNetworkConnectionStats* source);
void ZelNetworkConnectionStatsDestruct(ZelNetworkConnectionStats* record);

template <>
struct ZelElementTraits<ZelNetworkConnectionStats>
    : ZelRecordElementTraits<ZelNetworkConnectionStats, ZelNetworkConnectionStatsConstructCopy,
                             ZelNetworkConnectionStatsAssign, ZelNetworkConnectionStatsDestruct>
{
};

#endif
