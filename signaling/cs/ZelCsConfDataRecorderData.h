/*
 * Gives recorders their own names over the camera table and adds a bit mask for their status. Both
 * record and table are aliases of the camera types, so the difference lies in the values that the
 * recorder Construct stores in the table. The other table calls expect a table made that way, and
 * the status function builds its result from the enum below.
 */
#ifndef SIGNALING_CS_ZELCSCONFDATARECORDERDATA_H
#define SIGNALING_CS_ZELCSCONFDATARECORDERDATA_H

#include "signaling/cs/ZelCsConfDataCameraData.h"

/* The recorders of a conference: the camera table's record with statusFlags and two counters. */

typedef ZelCsConfDataCamera ZelCsConfDataRecorder;
/* An alias is no separate type: the compiler accepts a camera table wherever a recorder table is
   asked for, so the caller must keep them apart. */
typedef ZelCsConfDataCameraTable ZelCsConfDataRecorderTable;

/* The four single bits follow the keyword order in ZelCsConfDataRecorderStatusFlags and can be
   combined. */
enum
{
    ZEL_CS_CONF_DATA_RECORDER_ERROR = 0x1,
    ZEL_CS_CONF_DATA_RECORDER_RECORDING = 0x2,
    ZEL_CS_CONF_DATA_RECORDER_WEBCASTING = 0x4,
    ZEL_CS_CONF_DATA_RECORDER_PAUSED = 0x8,
    /* Covers the 28 bits above the four named ones, so it never overlaps them: an unknown word
       next to "Recording" gives 0xFFFFFFF2. The value exceeds a signed 32-bit int, so keep flags
       in a uint32_t. */
    ZEL_CS_CONF_DATA_RECORDER_OTHER = 0xFFFFFFF0u
};

ZelCsConfDataRecorderTable* ZelCsConfDataRecorderTableConstruct(ZelCsConfDataRecorderTable* table,
                                                                ZelAllocator* allocator);
uint32_t ZelCsConfDataRecorderStatusFlags(const ZelString* status);

ZelBool ZelCsConfDataRecorderDataRecvdNotify(ZelCsConfDataRecorderTable* table, const ZelCsConfDataMessage* message,
                                             const ZelString* focusId, const ZelString* originId,
                                             ZelCsConfDataMessage* resultMessage, ZelBool* updated);
ZelBool ZelCsConfDataRecorderDataAddWithResultList(ZelCsConfDataRecorderTable* table, const ZelString* altId,
                                                   const ZelString* participantId, const ZelString* focusId,
                                                   const ZelString* originId, const ZelString* recorderId,
                                                   const ZelString* name, const ZelString* type,
                                                   const ZelString* control, const ZelString* source,
                                                   const ZelString* status, ZelCsConfDataItemList* resultList);
/* Unlike the add call, this one takes no originId. */
ZelBool ZelCsConfDataRecorderDataChangeWithResultList(ZelCsConfDataRecorderTable* table, const ZelString* altId,
                                                      const ZelString* recorderId, const ZelString* name,
                                                      const ZelString* type, const ZelString* control,
                                                      const ZelString* source, const ZelString* status,
                                                      const ZelString* participantId, const ZelString* focusId,
                                                      ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataRecorderDataRemoveWithResultList(ZelCsConfDataRecorderTable* table, const ZelString* altId,
                                                      const ZelString* recorderId, const ZelString* participantId,
                                                      const ZelString* focusId, ZelCsConfDataItemList* resultList);
/* Names no single recorder; participantId and focusId make the selection. */
ZelBool ZelCsConfDataRecorderDataClearWithResultList(ZelCsConfDataRecorderTable* table,
                                                     const ZelString* participantId, const ZelString* focusId,
                                                     ZelCsConfDataItemList* resultList);

#endif
