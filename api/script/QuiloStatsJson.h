#ifndef API_SCRIPT_QUILOSTATSJSON_H
#define API_SCRIPT_QUILOSTATSJSON_H

#include "api/include/quilo/QuiloStats.h"
#include "web/ZelJson.h"

/* The one JSON form of each statistics record: a member per field, named after it. Writers fill an
   existing object and return it; a member the JSON library cannot store is left out. Readers fill
   caller storage that the caller later destroys with the record's Destruct: texts and vectors are
   constructed, numbers, booleans and formats keep what the storage held when their member is
   absent. A member of the wrong JSON kind, and a value that is no object, read as absent. */

typedef QuiloTransportInformationStats QuiloConnectionStats;

/* Records that hold objects or arrays take the allocator for the nested JSON values. */
#define QUILO_STATS_JSON_NESTED_(R)                                                                    \
    ZelJson* R##ToJson(const R* record, ZelJson* object, ZelAllocator* allocator);                    \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator);
#define QUILO_STATS_JSON_FLAT_(R)                                                                      \
    ZelJson* R##ToJson(const R* record, ZelJson* object);                                             \
    R* R##ConstructFromJson(R* record, const ZelJson* object, ZelAllocator* allocator);
#define QUILO_STATS_JSON_NUMBERS_(R)                                                                   \
    ZelJson* R##ToJson(const R* record, ZelJson* object);                                             \
    R* R##ConstructFromJson(R* record, const ZelJson* object);

#define QUILO_STATS_JSON_LIST_(NESTED, FLAT, NUMBERS)                                                  \
    NESTED(QuiloEndpointStats)                                                                        \
    FLAT(QuiloNetworkInterfaceStats)                                                                  \
    NESTED(QuiloUserStats)                                                                            \
    NESTED(QuiloRoomStats)                                                                            \
    NUMBERS(QuiloBandwidthStats)                                                                      \
    NUMBERS(QuiloRateShaperStats)                                                                     \
    NESTED(QuiloParticipantStats)                                                                     \
    FLAT(QuiloParticipantGenerationStats)                                                             \
    FLAT(QuiloConnectionStats)                                                                        \
    NESTED(QuiloLocalVideoSourceStats)                                                                \
    FLAT(QuiloLocalRendererStreamStats)                                                               \
    FLAT(QuiloRemoteRendererStreamStats)                                                              \
    NESTED(QuiloLocalMicrophoneStats)                                                                 \
    FLAT(QuiloLocalSpeakerStreamStats)                                                                \
    FLAT(QuiloRemoteSpeakerStreamStats)                                                               \
    FLAT(QuiloLocalSpeakerStats)                                                                      \
    FLAT(QuiloLocalRendererStats)                                                                     \
    NESTED(QuiloRemoteVideoSourceStats)                                                               \
    NESTED(QuiloRemoteMicrophoneStats)

QUILO_STATS_JSON_LIST_(QUILO_STATS_JSON_NESTED_, QUILO_STATS_JSON_FLAT_, QUILO_STATS_JSON_NUMBERS_)

typedef struct QuiloStatsType QuiloStatsType;
/* The same for a record of any table. */
ZelJson* QuiloStatsWriteJson(const QuiloStatsType* type, const void* record, ZelJson* object, ZelAllocator* allocator);
void* QuiloStatsReadJson(const QuiloStatsType* type, void* record, const ZelJson* object, ZelAllocator* allocator);

#endif
