#ifndef SIGNALING_CS_ZELCSCONFDATA_H
#define SIGNALING_CS_ZELCSCONFDATA_H

#include "signaling/cs/ZelCsConfDataCameraData.h"
#include "signaling/cs/ZelCsConfDataParticipantData.h"
#include "signaling/cs/ZelCsConfDataRecorderData.h"
#include "signaling/cs/ZelCsConfDataRouterData.h"

/* The endpoint's copy of a conference's state. One thread at a time. */
typedef struct ZelCsConfData
{
    ZelCsConfDataCameraTable camera;
    ZelCsConfDataRecorderTable recorder;
    ZelCsConfDataRouterTable router;
    ZelCsConfDataParticipantTable participant;
} ZelCsConfData;

ZelCsConfData* ZelCsConfDataConstruct(ZelCsConfData* confData);
void ZelCsConfDataDestruct(ZelCsConfData* confData);
/* Applies the update table by table; resultMessage receives one table per kind that changed, and
   *updated says whether any did. False only for a missing argument. */
ZelBool ZelCsConfDataRecvdNotify(ZelCsConfData* confData, const ZelCsConfDataMessage* message,
                                 const ZelString* focusId, const ZelString* originId,
                                 ZelCsConfDataMessage* resultMessage, ZelBool* updated);

#endif
