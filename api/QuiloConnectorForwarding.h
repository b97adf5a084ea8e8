#ifndef API_QUILOCONNECTORFORWARDING_H
#define API_QUILOCONNECTORFORWARDING_H

/* What the connector forwards to its endpoint, and the two room calls of its conference functions.
   The engine's functions unless a test installs a table of its own, so that every forward can be
   seen with its arguments. */

#include "api/QuiloConnector.h"
#include "api/QuiloEndpoint.h"

#define QUILO_CONNECTOR_ENDPOINT_CALLS_(X)                                                                       \
    X(SetLocation)                                                                                               \
    X(EnableDebug)                                                                                               \
    X(DisableDebug)                                                                                              \
    X(SelectLocalCamera)                                                                                         \
    X(SelectLocalMicrophone)                                                                                     \
    X(SelectLocalSpeaker)                                                                                        \
    X(SelectLocalMonitor)                                                                                        \
    X(SelectLocalWindowShare)                                                                                    \
    X(ShowPreview)                                                                                               \
    X(SetCameraPrivacy)                                                                                          \
    X(SelectDefaultCamera)                                                                                       \
    X(CycleCamera)                                                                                               \
    X(SetMicrophonePrivacy)                                                                                      \
    X(SelectDefaultMicrophone)                                                                                   \
    X(CycleMicrophone)                                                                                           \
    X(SetSpeakerPrivacy)                                                                                         \
    X(SelectDefaultSpeaker)                                                                                      \
    X(CycleSpeaker)                                                                                              \
    X(AssignViewToCompositeRenderer)                                                                             \
    X(AssignViewToLocalCamera)                                                                                   \
    X(AssignViewToRemoteCamera)                                                                                  \
    X(AssignViewToRemoteWindowShare)                                                                             \
    X(HideView)                                                                                                  \
    X(ShowViewAt)                                                                                                \
    X(ShowViewLabel)                                                                                             \
    X(ShowAudioMeters)                                                                                           \
    X(SetViewBackgroundColor)                                                                                    \
    X(SetViewAnimationSpeed)                                                                                     \
    X(SelectNetworkInterfaceForSignaling)                                                                        \
    X(SelectDefaultNetworkInterfaceForSignaling)                                                                 \
    X(SelectNetworkInterfaceForMedia)                                                                            \
    X(SelectDefaultNetworkInterfaceForMedia)                                                                     \
    X(SetAdvancedOptions)                                                                                        \
    X(GetStatsJson)                                                                                              \
    X(GetCpuTradeOffProfile)                                                                                     \
    X(SetCpuTradeOffProfile)                                                                                     \
    X(SetMode)                                                                                                   \
    X(RegisterLogEventListener)                                                                                  \
    X(UnregisterLogEventListener)                                                                                \
    X(RegisterLocalCameraEventListener)                                                                          \
    X(UnregisterLocalCameraEventListener)                                                                        \
    X(RegisterLocalMicrophoneEventListener)                                                                      \
    X(UnregisterLocalMicrophoneEventListener)                                                                    \
    X(RegisterLocalSpeakerEventListener)                                                                         \
    X(UnregisterLocalSpeakerEventListener)                                                                       \
    X(RegisterLocalMonitorEventListener)                                                                         \
    X(UnregisterLocalMonitorEventListener)                                                                       \
    X(RegisterLocalWindowShareEventListener)                                                                     \
    X(UnregisterLocalWindowShareEventListener)                                                                   \
    X(RegisterRemoteCameraEventListener)                                                                         \
    X(UnregisterRemoteCameraEventListener)                                                                       \
    X(RegisterRemoteMicrophoneEventListener)                                                                     \
    X(UnregisterRemoteMicrophoneEventListener)                                                                   \
    X(RegisterRemoteWindowShareEventListener)                                                                    \
    X(UnregisterRemoteWindowShareEventListener)                                                                  \
    X(RegisterNetworkInterfaceEventListener)                                                                     \
    X(UnregisterNetworkInterfaceEventListener)                                                                   \
    X(RegisterLocalCameraFrameListener)                                                                          \
    X(UnregisterLocalCameraFrameListener)                                                                        \
    X(RegisterLocalMonitorFrameListener)                                                                         \
    X(UnregisterLocalMonitorFrameListener)                                                                       \
    X(RegisterLocalWindowShareFrameListener)                                                                     \
    X(UnregisterLocalWindowShareFrameListener)                                                                   \
    X(RegisterRemoteCameraFrameListener)                                                                         \
    X(UnregisterRemoteCameraFrameListener)                                                                       \
    X(RegisterRemoteWindowShareFrameListener)                                                                    \
    X(UnregisterRemoteWindowShareFrameListener)                                                                  \
    X(RegisterLocalMicrophoneFrameListener)                                                                      \
    X(UnregisterLocalMicrophoneFrameListener)                                                                    \
    X(RegisterRemoteMicrophoneFrameListener)                                                                     \
    X(UnregisterRemoteMicrophoneFrameListener)

typedef struct QuiloConnectorEndpointOperations_
{
#define QUILO_CONNECTOR_ENDPOINT_MEMBER_(Name) decltype(&QuiloEndpoint##Name) Name;
    QUILO_CONNECTOR_ENDPOINT_CALLS_(QUILO_CONNECTOR_ENDPOINT_MEMBER_)
#undef QUILO_CONNECTOR_ENDPOINT_MEMBER_
    decltype(&QuiloRoomRegisterResourceManagerEventListener) RoomRegisterResourceManagerEventListener;
    decltype(&QuiloRoomSendMessage) RoomSendMessage;
} QuiloConnectorEndpointOperations_;

/* Process-wide; NULL puts back the engine's own. */
void QuiloConnectorSetEndpointOperations_(const QuiloConnectorEndpointOperations_* operations);
const QuiloConnectorEndpointOperations_* QuiloConnectorGetEngineEndpointOperations_(void);

#endif
