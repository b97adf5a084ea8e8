#ifndef ZEL_CLIENT_ZELCLIENTCONTAINERS_H
#define ZEL_CLIENT_ZELCLIENTCONTAINERS_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* The core's handle types and the containers over them. A handle is a ZelSharedPtr over its
   implementation record: copying an element takes a reference, removing one releases it. */

typedef ZelSharedPtr ZelRemoteSource;
typedef ZelSharedPtr ZelRemoteParticipant;
typedef ZelSharedPtr ZelLocalSource;

typedef ZelVector<ZelRemoteSource> ZelVector_ZelRemoteSource;
typedef ZelVector<ZelRemoteParticipant> ZelVector_ZelRemoteParticipant;
typedef ZelVector<ZelLocalSource> ZelVector_ZelLocalSource;

/* Participant id to participant; keys compare with ZelStringEqual and hash with ZelStringHash. */
typedef ZelHashMap<ZelString, ZelRemoteParticipant> ZelHashMap_ZelStringRemoteParticipant;

inline ZelHashMap_ZelStringRemoteParticipant* ZelHashMap_ZelStringRemoteParticipantConstruct(
    ZelHashMap_ZelStringRemoteParticipant* map, uint32_t hint, ZelAllocator* bucketAllocator,
    ZelAllocator* nodeAllocator)
{
    return ZelHashMapConstruct(map, ZelStringHash, hint, bucketAllocator, nodeAllocator);
}

typedef struct ZelClientUint32Triple
{
    uint32_t first;
    uint32_t second;
    uint32_t third;
} ZelClientUint32Triple;

inline bool operator==(const ZelClientUint32Triple& a, const ZelClientUint32Triple& b)
{
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

typedef ZelVector<ZelClientUint32Triple> ZelVector_ZelClientUint32Triple;

#endif
