#ifndef QUILO_QUILODEVICE_H
#define QUILO_QUILODEVICE_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Local and remote devices, renderers and the objects that own remote devices: handles, compared by
       the object they hold. */
    typedef ZelSharedPtr QuiloLocalCamera;
    typedef ZelSharedPtr QuiloLocalMicrophone;
    typedef ZelSharedPtr QuiloLocalSpeaker;
    typedef ZelSharedPtr QuiloLocalMonitor;
    typedef ZelSharedPtr QuiloLocalWindowShare;
    typedef ZelSharedPtr QuiloLocalRenderer;
    typedef ZelSharedPtr QuiloRemoteCamera;
    typedef ZelSharedPtr QuiloRemoteMicrophone;
    typedef ZelSharedPtr QuiloRemoteWindowShare;
    typedef ZelSharedPtr QuiloRemoteSpeaker;
    typedef ZelSharedPtr QuiloRemoteRenderer;
    typedef ZelSharedPtr QuiloVirtualDeviceManager;
    typedef ZelSharedPtr QuiloVirtualShareManager;
    typedef ZelSharedPtr QuiloUser;
    typedef struct QuiloRoom QuiloRoom; /* tracked: see QuiloRoom.h */
    typedef ZelSharedPtr QuiloCall;
    typedef ZelSharedPtr QuiloParticipant;

    /* A participant's window shares as handed to callers: element copies share the share. */
    typedef struct ZelVector_QuiloRemoteWindowShare
    {
        ZelAllocator* allocator;
        QuiloRemoteWindowShare* begin;
        QuiloRemoteWindowShare* end;
        QuiloRemoteWindowShare* capacityEnd;
    } ZelVector_QuiloRemoteWindowShare;

    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructN(ZelVector_QuiloRemoteWindowShare* vector, size_t count, const QuiloRemoteWindowShare* value, ZelAllocator* allocator);
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructRange(ZelVector_QuiloRemoteWindowShare* vector, const QuiloRemoteWindowShare* first, const QuiloRemoteWindowShare* last, ZelAllocator* allocator);
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructCopy(ZelVector_QuiloRemoteWindowShare* vector, const ZelVector_QuiloRemoteWindowShare* source);
    void ZelVector_QuiloRemoteWindowShareDestruct(ZelVector_QuiloRemoteWindowShare* vector);
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareAssign(ZelVector_QuiloRemoteWindowShare* vector, const ZelVector_QuiloRemoteWindowShare* source);
    ZelBool ZelVector_QuiloRemoteWindowShareSwap(ZelVector_QuiloRemoteWindowShare* a, ZelVector_QuiloRemoteWindowShare* b);
    ZelBool ZelVector_QuiloRemoteWindowShareReserve(ZelVector_QuiloRemoteWindowShare* vector, size_t count);
    ZelBool ZelVector_QuiloRemoteWindowSharePushBack(ZelVector_QuiloRemoteWindowShare* vector, const QuiloRemoteWindowShare* value);
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareInsert(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, const QuiloRemoteWindowShare* value);
    ZelBool ZelVector_QuiloRemoteWindowShareInsertN(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, size_t count, const QuiloRemoteWindowShare* value);
    ZelBool ZelVector_QuiloRemoteWindowShareInsertRange(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, const QuiloRemoteWindowShare* first, const QuiloRemoteWindowShare* last);
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareErase(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position);
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareEraseRange(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* first, QuiloRemoteWindowShare* last);
    void ZelVector_QuiloRemoteWindowShareClear(ZelVector_QuiloRemoteWindowShare* vector);
    ZelBool ZelVector_QuiloRemoteWindowShareResize(ZelVector_QuiloRemoteWindowShare* vector, size_t count, const QuiloRemoteWindowShare* value);

    typedef enum QuiloDeviceState
    {
        QUILO_DEVICESTATE_Added = 0,
        QUILO_DEVICESTATE_Removed = 1,
        QUILO_DEVICESTATE_Started = 2,
        QUILO_DEVICESTATE_Stopped = 3,
        QUILO_DEVICESTATE_Suspended = 4,
        QUILO_DEVICESTATE_Unsuspended = 5,
        QUILO_DEVICESTATE_InUse = 6,
        QUILO_DEVICESTATE_Available = 7,
        QUILO_DEVICESTATE_Paused = 8,
        QUILO_DEVICESTATE_Resumed = 9,
        QUILO_DEVICESTATE_Controllable = 10,
        QUILO_DEVICESTATE_NotControllable = 11,
        QUILO_DEVICESTATE_DefaultChanged = 12,
        QUILO_DEVICESTATE_ConfigureSuccess = 13,
        QUILO_DEVICESTATE_ConfigureError = 14,
        QUILO_DEVICESTATE_Error = 15
    } QuiloDeviceState;

#ifdef __cplusplus
}
#endif

#endif
