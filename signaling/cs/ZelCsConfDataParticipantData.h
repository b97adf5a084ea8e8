/*
 * Declares a table of participant records that are filed in four indexes: by altId, endpoint,
 * participant and focus. A record carries a membership holding its table and one node pointer per
 * index, which ties it back to the places where it is filed. Changes come in as a received message
 * or through the Add, Change, Remove and Clear calls, which take an item list for their results.
 * The table takes an allocator when it is constructed.
 */
#ifndef SIGNALING_CS_ZELCSCONFDATAPARTICIPANTDATA_H
#define SIGNALING_CS_ZELCSCONFDATAPARTICIPANTDATA_H

#include "signaling/cs/ZelCsConfDataTable.h"

/* The participants of a conference, one per altId; endpoint ids are unique across the table. */

typedef struct ZelCsConfDataParticipantMembership
{
    void* table; /* NULL: in no table */
    /* The four node pointers match the four indexes of the table one for one; an index added there
       needs its pointer here. */
    ZelCsConfDataIndexNode* byAltId;
    ZelCsConfDataIndexNode* byEndpoint;
    ZelCsConfDataIndexNode* byParticipant;
    ZelCsConfDataIndexNode* byFocus;
} ZelCsConfDataParticipantMembership;

typedef struct ZelCsConfDataParticipant
{
    ZelString altId;
    ZelString endpointId;
    ZelString participantUri;
    ZelString userId;
    ZelCsConfDataClientType clientType;
    ZelString focusId;
    ZelString originId;
    /* Held by the record as well as by the table, so code that has only the record still knows its
       allocator. */
    ZelAllocator* allocator;
    ZelCsConfDataClearance clearance;
    ZelCsConfDataJob job;
    uint8_t videoBlocked;
    uint8_t audioBlocked;
    uint8_t shareBlocked;
    /* Embedded by value, so it ends with the record. */
    ZelCsConfDataParticipantMembership membership;
} ZelCsConfDataParticipant;

typedef struct ZelCsConfDataParticipantTable
{
    ZelCsConfDataIndex byAltId;
    ZelCsConfDataIndex byEndpoint;
    ZelCsConfDataIndex byParticipant; /* direct entries */
    ZelCsConfDataIndex byFocus;       /* indirect entries */
    ZelAllocator* allocator;
} ZelCsConfDataParticipantTable;

ZelCsConfDataParticipantTable* ZelCsConfDataParticipantTableConstruct(ZelCsConfDataParticipantTable* table,
                                                                      ZelAllocator* allocator);
void ZelCsConfDataParticipantTableDestruct(ZelCsConfDataParticipantTable* table);
void ZelCsConfDataParticipantTableClearAll(ZelCsConfDataParticipantTable* table);

ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantTable* table,
                                                const ZelCsConfDataMessage* message, const ZelString* focusId,
                                                const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                                ZelBool* updated);
ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    ZelCsConfDataParticipantTable* table, const ZelString* altId, const ZelString* participantUri,
    const ZelString* focusId, const ZelString* originId, const ZelString* endpointId, const ZelString* userId,
    const ZelCsConfDataClientType* clientType, const ZelCsConfDataClearance* clearance, const ZelCsConfDataJob* job,
    const ZelBool* videoBlocked, const ZelBool* audioBlocked, const ZelBool* shareBlocked,
    ZelCsConfDataItemList* resultList);
/* Has no parameter for endpointId, participantUri, userId, clientType or originId, so a change
   cannot supply new values for them. */
ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    ZelCsConfDataParticipantTable* table, const ZelString* altId, const ZelCsConfDataClearance* clearance,
    const ZelCsConfDataJob* job, const ZelBool* videoBlocked, const ZelBool* audioBlocked,
    const ZelBool* shareBlocked, const ZelString* participantId, const ZelString* focusId, ZelBool directOnly,
    ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(ZelCsConfDataParticipantTable* table, const ZelString* altId,
                                                         const ZelString* focusId, ZelBool directOnly,
                                                         ZelCsConfDataItemList* resultList);
/* Takes no altId: the selection is made by participantId and focusId. */
ZelBool ZelCsConfDataParticipantDataClearWithResultList(ZelCsConfDataParticipantTable* table,
                                                        const ZelString* participantId, const ZelString* focusId,
                                                        ZelCsConfDataItemList* resultList);

#endif
