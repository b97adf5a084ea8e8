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
