/*
 * Holds the camera, recorder, router and participant tables of a conference together, and passes
 * one incoming message to each of them in turn. Construction is all or nothing, and a table that
 * fails to take its update does not stop the others. The caller's result message and updated flag
 * are shared by the four calls.
 */
#include "signaling/cs/ZelCsConfData.h"

#include "Zel/Os/ZelLog.h"

ZelCsConfData* ZelCsConfDataConstruct(ZelCsConfData* confData)
{
    if (confData == NULL)
        return NULL;
    // The four tables share the default allocator.
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    if (ZelCsConfDataCameraTableConstruct(&confData->camera, allocator) == NULL)
        return NULL;
    // From here on a failure destroys the tables already built, newest first. A caller that gets
    // NULL therefore has nothing to destruct.
    if (ZelCsConfDataRecorderTableConstruct(&confData->recorder, allocator) == NULL)
    {
        ZelCsConfDataCameraTableDestruct(&confData->camera);
        return NULL;
    }
    if (ZelCsConfDataRouterTableConstruct(&confData->router, allocator) == NULL)
    {
        // Recorder tables run on the camera table's code, so the camera destruct is the one that
        // releases them.
        ZelCsConfDataCameraTableDestruct(&confData->recorder);
        ZelCsConfDataCameraTableDestruct(&confData->camera);
        return NULL;
    }
    if (ZelCsConfDataParticipantTableConstruct(&confData->participant, allocator) == NULL)
    {
        ZelCsConfDataRouterTableDestruct(&confData->router);
        ZelCsConfDataCameraTableDestruct(&confData->recorder);
        ZelCsConfDataCameraTableDestruct(&confData->camera);
        return NULL;
    }
    return confData;
}

// Takes a fully constructed object; the memory of confData itself stays with the caller.
void ZelCsConfDataDestruct(ZelCsConfData* confData)
{
    if (confData == NULL)
        return;
    ZelCsConfDataCameraTableDestruct(&confData->camera);
    ZelCsConfDataCameraTableDestruct(&confData->recorder);
    ZelCsConfDataRouterTableDestruct(&confData->router);
    ZelCsConfDataParticipantTableDestruct(&confData->participant);
}

ZelBool ZelCsConfDataRecvdNotify(ZelCsConfData* confData, const ZelCsConfDataMessage* message,
                                 const ZelString* focusId, const ZelString* originId,
                                 ZelCsConfDataMessage* resultMessage, ZelBool* updated)
{
    // On a missing argument *updated is left as it was. focusId and originId are not checked here
    // and go on as given.
    if (confData == NULL || message == NULL || resultMessage == NULL || updated == NULL)
        return ZEL_FALSE;
    *updated = ZEL_FALSE;
    const int category = ZelCsConfDataGetLogCategory();
    // The flag was cleared once, before the first table, and must not be cleared between the
    // calls, or a change in an earlier table would be forgotten.
    if (!ZelCsConfDataCameraDataRecvdNotify(&confData->camera, message, focusId, originId, resultMessage, updated))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "ConfDataRecvdNotify: CameraDataRecvdNotify failed.");
    if (!ZelCsConfDataRecorderDataRecvdNotify(&confData->recorder, message, focusId, originId, resultMessage, updated))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "ConfDataRecvdNotify: RecorderDataRecvdNotify failed.");
    if (!ZelCsConfDataRouterDataRecvdNotify(&confData->router, message, focusId, originId, resultMessage, updated))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "ConfDataRecvdNotify: RouterDataRecvdNotify failed.");
    if (!ZelCsConfDataParticipantDataRecvdNotify(&confData->participant, message, focusId, originId, resultMessage,
                                                 updated))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "ConfDataRecvdNotify: ParticipantDataRecvdNotify failed.");
    // A failed table shows up only in the log: what the other tables applied stays applied, and
    // the result is still true.
    return ZEL_TRUE;
}
