#ifndef SIGNALING_CS_ZELCSCONFDATACAMERADATA_H
#define SIGNALING_CS_ZELCSCONFDATACAMERADATA_H

#include "signaling/cs/ZelCsConfDataTable.h"

/* The cameras of a conference, keyed by (altId, cameraId). Recorders share the record and the code
   (ZelCsConfDataRecorderData.h): statusFlags and the counters serve only them. The operations below
   act on either kind of table, as it was constructed. */

typedef struct ZelCsConfDataCameraMembership
{
    void* table; /* NULL: in no table */
    ZelCsConfDataIndexNode* primary;
    ZelCsConfDataIndexNode* byParticipant;
    ZelCsConfDataIndexNode* byFocus;
} ZelCsConfDataCameraMembership;

typedef struct ZelCsConfDataCamera
{
    ZelString altId;
    ZelString participantId;
    ZelString focusId;
    ZelString originId;
    union /* a recorder's entry names its recorder where a camera's names its camera */
    {
        ZelString cameraId;
        ZelString recorderId;
    };
    ZelAllocator* allocator;
    ZelString name;
    ZelString type;
    ZelString control;
    ZelString source;
    ZelString status;
    uint32_t statusFlags;
    ZelCsConfDataCameraMembership membership;
} ZelCsConfDataCamera;

typedef struct ZelCsConfDataCameraTable
{
    ZelCsConfDataIndex primary;
    ZelCsConfDataIndex byParticipant; /* direct entries (empty focusId) */
    ZelCsConfDataIndex byFocus;       /* indirect entries */
    ZelAllocator* allocator;
    int32_t recordingCount;
    int32_t webcastingCount;
    ZelBool recorder;
    const char* logFile; /* the source file that the table's lines name */
} ZelCsConfDataCameraTable;

ZelCsConfDataCameraTable* ZelCsConfDataCameraTableConstruct(ZelCsConfDataCameraTable* table, ZelAllocator* allocator);
void ZelCsConfDataCameraTableDestruct(ZelCsConfDataCameraTable* table);
/* The entry of (altId, id), or NULL. */
ZelCsConfDataCamera* ZelCsConfDataCameraTableFind(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                  const ZelString* id);

ZelBool ZelCsConfDataCameraDataRecvdNotify(ZelCsConfDataCameraTable* table, const ZelCsConfDataMessage* message,
                                           const ZelString* focusId, const ZelString* originId,
                                           ZelCsConfDataMessage* resultMessage, ZelBool* updated);
ZelBool ZelCsConfDataCameraDataAddWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                 const ZelString* participantId, const ZelString* focusId,
                                                 const ZelString* originId, const ZelString* cameraId,
                                                 const ZelString* name, const ZelString* type,
                                                 const ZelString* control, const ZelString* source,
                                                 const ZelString* status, ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataCameraDataChangeWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                    const ZelString* cameraId, const ZelString* name,
                                                    const ZelString* type, const ZelString* control,
                                                    const ZelString* source, const ZelString* status,
                                                    const ZelString* participantId, const ZelString* focusId,
                                                    ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataCameraDataRemoveWithResultList(ZelCsConfDataCameraTable* table, const ZelString* altId,
                                                    const ZelString* cameraId, const ZelString* participantId,
                                                    const ZelString* focusId, ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataCameraDataClearWithResultList(ZelCsConfDataCameraTable* table, const ZelString* participantId,
                                                   const ZelString* focusId, ZelCsConfDataItemList* resultList);
/* Destroys every entry; a recorder table's counters return to 0. */
void ZelCsConfDataCameraTableClearAll(ZelCsConfDataCameraTable* table);

#endif
