#ifndef API_STATISTICS_QUILOSTATSTYPES_H
#define API_STATISTICS_QUILOSTATSTYPES_H

#include "api/include/quilo/QuiloStats.h"
#include "Zel/Os/ZelVector.h"

/* Every statistics record is described by one table of its fields in declaration order; the four
   record operations and every writer or reader of the records walk these tables. */

typedef enum QuiloStatsFieldKind
{
    QUILO_STATS_FIELD_STRING,
    QUILO_STATS_FIELD_UINT32,
    QUILO_STATS_FIELD_UINT64,
    QUILO_STATS_FIELD_INT32,
    QUILO_STATS_FIELD_BOOL,
    QUILO_STATS_FIELD_MEDIA_FORMAT,
    QUILO_STATS_FIELD_RECORD, /* another record, embedded */
    QUILO_STATS_FIELD_VECTOR  /* a ZelVector of another record */
} QuiloStatsFieldKind;

/* A vector field's element operations, so that records can be walked without knowing their types. */
typedef struct QuiloStatsVectorOps
{
    void (*constructDefault)(void* vector, ZelAllocator* allocator);
    void* (*constructCopy)(void* vector, const void* source);
    void* (*assign)(void* vector, const void* source);
    void (*destruct)(void* vector);
    ZelBool (*pushBack)(void* vector, const void* element);
} QuiloStatsVectorOps;

/* A vector field as seen by a walker: elements of field->type->size bytes in [begin, end). */
typedef struct QuiloStatsVectorView
{
    ZelAllocator* allocator;
    char* begin;
    char* end;
    char* capacityEnd;
} QuiloStatsVectorView;

typedef struct QuiloStatsType QuiloStatsType;

typedef struct QuiloStatsField
{
    const char* name; /* also the member name of the JSON form */
    QuiloStatsFieldKind kind;
    size_t offset;
    uint64_t defaultValue;           /* numbers, booleans and formats */
    const QuiloStatsType* type;      /* the embedded record or the vector's element */
    const QuiloStatsVectorOps* vector;
} QuiloStatsField;

struct QuiloStatsType
{
    const char* name;
    size_t size;
    const QuiloStatsField* fields;
    size_t count;
};

/* The field visitor gets each field of one record, in declaration order, with its address. */
typedef void (*QuiloStatsFieldVisitor)(const QuiloStatsField* field, const void* value, void* context);
void QuiloStatsVisit(const QuiloStatsType* type, const void* record, QuiloStatsFieldVisitor visitor, void* context);

void QuiloStatsRecordConstruct(const QuiloStatsType* type, void* record, ZelAllocator* allocator);
void QuiloStatsRecordConstructCopy(const QuiloStatsType* type, void* record, const void* source);
void QuiloStatsRecordAssign(const QuiloStatsType* type, void* record, const void* source);
void QuiloStatsRecordDestruct(const QuiloStatsType* type, void* record);

#define QUILO_STATS_RECORD_LIST_(X) \
    X(QuiloLocalRendererStats) \
    X(QuiloLocalRendererStreamStats) \
    X(QuiloRemoteRendererStreamStats) \
    X(QuiloLocalVideoSourceStats) \
    X(QuiloRemoteVideoSourceStats) \
    X(QuiloLocalSpeakerStats) \
    X(QuiloLocalSpeakerStreamStats) \
    X(QuiloRemoteSpeakerStreamStats) \
    X(QuiloLocalMicrophoneStats) \
    X(QuiloRemoteMicrophoneStats) \
    X(QuiloParticipantStats) \
    X(QuiloParticipantGenerationStats) \
    X(QuiloBandwidthStats) \
    X(QuiloRateShaperStats) \
    X(QuiloTransportInformationStats) \
    X(QuiloRoomStats) \
    X(QuiloUserStats) \
    X(QuiloNetworkInterfaceStats) \
    X(QuiloEndpointStats)

#define QUILO_STATS_ELEMENT_LIST_(X) \
    X(QuiloLocalRendererStats) \
    X(QuiloLocalRendererStreamStats) \
    X(QuiloRemoteRendererStreamStats) \
    X(QuiloLocalVideoSourceStats) \
    X(QuiloRemoteVideoSourceStats) \
    X(QuiloLocalSpeakerStats) \
    X(QuiloLocalSpeakerStreamStats) \
    X(QuiloRemoteSpeakerStreamStats) \
    X(QuiloLocalMicrophoneStats) \
    X(QuiloRemoteMicrophoneStats) \
    X(QuiloParticipantStats) \
    X(QuiloParticipantGenerationStats) \
    X(QuiloTransportInformationStats) \
    X(QuiloRoomStats) \
    X(QuiloUserStats) \
    X(QuiloNetworkInterfaceStats)

#define QUILO_STATS_DECLARE_TYPE_(R) extern const QuiloStatsType kQuiloStatsType_##R;
QUILO_STATS_RECORD_LIST_(QUILO_STATS_DECLARE_TYPE_)
#undef QUILO_STATS_DECLARE_TYPE_

/* Records kept in vectors copy, assign and destroy through their own operations. */
#define QUILO_STATS_ELEMENT_TRAITS_(R)                                                                    \
    template <>                                                                                          \
    struct ZelElementTraits<R> : ZelRecordElementTraits<R, R##ConstructCopy, R##Assign, R##Destruct>     \
    {                                                                                                    \
    };
QUILO_STATS_ELEMENT_LIST_(QUILO_STATS_ELEMENT_TRAITS_)
#undef QUILO_STATS_ELEMENT_TRAITS_

#endif
