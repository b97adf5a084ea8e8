#include "api/QuiloConnectorForwarding.h"

#include "api/QuiloClient.h"
#include "api/QuiloUser.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteMicrophone.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

#define QUILO_CONNECTOR_LOG(level, ...) ZEL_LOG((level), QuiloConnectorGetLogCategory(), __VA_ARGS__)

/* The connector's device, view, logging and network functions forward to its endpoint; its listener
   registrations keep the application's callbacks and register relays that find the connector again
   and call them with it. */

namespace
{

const QuiloConnectorEndpointOperations_ kEngineEndpointOperations_ = {
#define QUILO_CONNECTOR_ENDPOINT_ENTRY_(Name) QuiloEndpoint##Name,
    QUILO_CONNECTOR_ENDPOINT_CALLS_(QUILO_CONNECTOR_ENDPOINT_ENTRY_)
#undef QUILO_CONNECTOR_ENDPOINT_ENTRY_
        QuiloRoomRegisterResourceManagerEventListener,
    QuiloRoomSendMessage,
};

std::atomic<const QuiloConnectorEndpointOperations_*> gEndpointOperations_{&kEngineEndpointOperations_};

const QuiloConnectorEndpointOperations_* Ops_()
{
    return gEndpointOperations_.load();
}

QuiloConnectorImpl* Impl_(const QuiloConnector* connector)
{
    return connector ? static_cast<QuiloConnectorImpl*>(connector->object) : NULL;
}

/* NULL without a connector: the endpoint's calls then report the failure. */
QuiloEndpoint* Endpoint_(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    return impl ? &impl->endpoint : NULL;
}

typedef QuiloConnectorLocked_ Locked_;

const char* Text_(const ZelString* text)
{
    return text != NULL && text->data != NULL ? text->data : "";
}

const char* ParticipantName_(const QuiloParticipant* participant)
{
    return participant != NULL && participant->object != NULL ? Text_(QuiloParticipantGetName(participant)) : "";
}

template <typename Callback>
Callback Slot_(const std::atomic<void*>& slot)
{
    return reinterpret_cast<Callback>(slot.load());
}

void Store_(std::atomic<void*>& slot, void* callback)
{
    slot.store(callback);
}

template <typename F>
void* Pointer_(F callback)
{
    return reinterpret_cast<void*>(callback);
}

/* ---- relays of the endpoint's device listeners ---- */

enum
{
    kAdded_ = 0,
    kRemoved_ = 1,
    kSelected_ = 2,
    kStateUpdated_ = 3
};

/* Local kinds in slot order: camera, microphone, speaker, monitor, window share. */
#define QUILO_CONNECTOR_LOCAL_RELAYS_(Kind, index, stateText)                                                         \
    void FromEndpointOnLocal##Kind##AddedCallback_(const QuiloEndpoint* endpoint, const QuiloLocal##Kind* device) \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnLocal" #Kind "Added %s",                          \
                            Text_(QuiloLocal##Kind##GetName(device)));                                           \
        if (auto cb = Slot_<QuiloConnectorOnLocal##Kind##Added>(c.impl->localDeviceCallbacks[(index)*4 + kAdded_])) \
            cb(&c.handle, const_cast<QuiloLocal##Kind*>(device));                                                \
    }                                                                                                            \
    void FromEndpointOnLocal##Kind##RemovedCallback_(const QuiloEndpoint* endpoint,                              \
                                                      const QuiloLocal##Kind* device)                            \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnLocal" #Kind "Removed %s",                        \
                            Text_(QuiloLocal##Kind##GetName(device)));                                           \
        if (auto cb =                                                                                            \
                Slot_<QuiloConnectorOnLocal##Kind##Removed>(c.impl->localDeviceCallbacks[(index)*4 + kRemoved_])) \
            cb(&c.handle, const_cast<QuiloLocal##Kind*>(device));                                                \
    }                                                                                                            \
    void FromEndpointOnLocal##Kind##SelectedCallback_(const QuiloEndpoint* endpoint,                             \
                                                       const QuiloLocal##Kind* device)                           \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnLocal" #Kind "Selected %s",                       \
                            device != NULL && device->object != NULL ? Text_(QuiloLocal##Kind##GetName(device))  \
                                                                     : "NULL");                                  \
        if (auto cb = Slot_<QuiloConnectorOnLocal##Kind##Selected>(                                              \
                c.impl->localDeviceCallbacks[(index)*4 + kSelected_]))                                           \
            cb(&c.handle, const_cast<QuiloLocal##Kind*>(device));                                                \
    }                                                                                                            \
    void FromEndpointOnLocal##Kind##StateUpdatedCallback_(const QuiloEndpoint* endpoint,                         \
                                                           const QuiloLocal##Kind* device, QuiloDeviceState state) \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, stateText,                                                        \
                            Text_(QuiloLocal##Kind##GetName(device)));                                           \
        if (auto cb = Slot_<QuiloConnectorOnLocal##Kind##StateUpdated>(                                          \
                c.impl->localDeviceCallbacks[(index)*4 + kStateUpdated_]))                                       \
            cb(&c.handle, const_cast<QuiloLocal##Kind*>(device), state);                                         \
    }
/* The camera's state line alone reads "StateUpdate". */
QUILO_CONNECTOR_LOCAL_RELAYS_(Camera, 0, "QuiloConnectorOnLocalCameraStateUpdate %s")
QUILO_CONNECTOR_LOCAL_RELAYS_(Microphone, 1, "QuiloConnectorOnLocalMicrophoneStateUpdated %s")
QUILO_CONNECTOR_LOCAL_RELAYS_(Speaker, 2, "QuiloConnectorOnLocalSpeakerStateUpdated %s")
QUILO_CONNECTOR_LOCAL_RELAYS_(Monitor, 3, "QuiloConnectorOnLocalMonitorStateUpdated %s")
QUILO_CONNECTOR_LOCAL_RELAYS_(WindowShare, 4, "QuiloConnectorOnLocalWindowShareStateUpdated %s")
#undef QUILO_CONNECTOR_LOCAL_RELAYS_

/* Remote kinds in slot order: camera, microphone, window share; each added, removed, state-updated.
   The connector is the room's: an event without a room is not this connector's. */
#define QUILO_CONNECTOR_REMOTE_RELAYS_(Kind, index)                                                              \
    void FromEndpointOnRemote##Kind##AddedCallback_(const QuiloEndpoint*, const QuiloRemote##Kind* device,        \
                                                     const QuiloUser*, const QuiloCall*, const QuiloRoom* room,  \
                                                     const QuiloParticipant* participant)                        \
    {                                                                                                            \
        Locked_ c(room != NULL ? QuiloConnectorGetOperations_()->RoomGetUserData(room) : NULL);                  \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnRemote" #Kind "Added %s@%s",                      \
                            Text_(QuiloRemote##Kind##GetName(device)), ParticipantName_(participant));           \
        if (auto cb = Slot_<QuiloConnectorOnRemote##Kind##Added>(c.impl->remoteDeviceCallbacks[(index)*3 + 0]))   \
            cb(&c.handle, const_cast<QuiloRemote##Kind*>(device), const_cast<QuiloParticipant*>(participant));   \
    }                                                                                                            \
    void FromEndpointOnRemote##Kind##RemovedCallback_(const QuiloEndpoint*, const QuiloRemote##Kind* device,      \
                                                       const QuiloUser*, const QuiloCall*, const QuiloRoom* room, \
                                                       const QuiloParticipant* participant)                      \
    {                                                                                                            \
        Locked_ c(room != NULL ? QuiloConnectorGetOperations_()->RoomGetUserData(room) : NULL);                  \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnRemote" #Kind "Removed %s@%s",                    \
                            Text_(QuiloRemote##Kind##GetName(device)), ParticipantName_(participant));           \
        if (auto cb = Slot_<QuiloConnectorOnRemote##Kind##Removed>(c.impl->remoteDeviceCallbacks[(index)*3 + 1])) \
            cb(&c.handle, const_cast<QuiloRemote##Kind*>(device), const_cast<QuiloParticipant*>(participant));   \
    }                                                                                                            \
    void FromEndpointOnRemote##Kind##StateUpdatedCallback_(                                                      \
        const QuiloEndpoint*, const QuiloRemote##Kind* device, const QuiloUser*, const QuiloCall*,               \
        const QuiloRoom* room, const QuiloParticipant* participant, QuiloDeviceState state)                      \
    {                                                                                                            \
        Locked_ c(room != NULL ? QuiloConnectorGetOperations_()->RoomGetUserData(room) : NULL);                  \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnRemote" #Kind "StateUpdated %s@%s",               \
                            Text_(QuiloRemote##Kind##GetName(device)), ParticipantName_(participant));           \
        if (auto cb =                                                                                            \
                Slot_<QuiloConnectorOnRemote##Kind##StateUpdated>(c.impl->remoteDeviceCallbacks[(index)*3 + 2])) \
            cb(&c.handle, const_cast<QuiloRemote##Kind*>(device), const_cast<QuiloParticipant*>(participant),    \
               state);                                                                                           \
    }
QUILO_CONNECTOR_REMOTE_RELAYS_(Camera, 0)
QUILO_CONNECTOR_REMOTE_RELAYS_(Microphone, 1)
QUILO_CONNECTOR_REMOTE_RELAYS_(WindowShare, 2)
#undef QUILO_CONNECTOR_REMOTE_RELAYS_

const char* InterfaceName_(const QuiloNetworkInterface* networkInterface)
{
    return networkInterface != NULL && networkInterface->object != NULL
               ? Text_(QuiloNetworkInterfaceGetName(networkInterface))
               : "NULL";
}

void FromEndpointOnNetworkInterfaceAddedCallback_(const QuiloEndpoint* endpoint,
                                                  const QuiloNetworkInterface* networkInterface)
{
    Locked_ c(QuiloEndpointGetUserData(endpoint));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnNetworkInterfaceAdded %s", InterfaceName_(networkInterface));
    if (auto cb = Slot_<QuiloConnectorOnNetworkInterfaceAdded>(c.impl->networkInterfaceCallbacks[kAdded_]))
        cb(&c.handle, const_cast<QuiloNetworkInterface*>(networkInterface));
}

void FromEndpointOnNetworkInterfaceRemovedCallback_(const QuiloEndpoint* endpoint,
                                                    const QuiloNetworkInterface* networkInterface)
{
    Locked_ c(QuiloEndpointGetUserData(endpoint));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnNetworkInterfaceRemoved %s",
                        InterfaceName_(networkInterface));
    if (auto cb = Slot_<QuiloConnectorOnNetworkInterfaceRemoved>(c.impl->networkInterfaceCallbacks[kRemoved_]))
        cb(&c.handle, const_cast<QuiloNetworkInterface*>(networkInterface));
}

void FromEndpointOnNetworkInterfaceSelectedCallback_(const QuiloEndpoint* endpoint,
                                                     const QuiloNetworkInterface* networkInterface,
                                                     QuiloNetworkInterfaceTransportType transportType)
{
    Locked_ c(QuiloEndpointGetUserData(endpoint));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnNetworkInterfaceSelected %s",
                        InterfaceName_(networkInterface));
    if (auto cb = Slot_<QuiloConnectorOnNetworkInterfaceSelected>(c.impl->networkInterfaceCallbacks[kSelected_]))
        cb(&c.handle, const_cast<QuiloNetworkInterface*>(networkInterface), transportType);
}

void FromEndpointOnNetworkInterfaceStateUpdatedCallback_(const QuiloEndpoint* endpoint,
                                                         const QuiloNetworkInterface* networkInterface,
                                                         QuiloNetworkInterfaceState state)
{
    Locked_ c(QuiloEndpointGetUserData(endpoint));
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnNetworkInterfaceStateUpdated %s",
                        InterfaceName_(networkInterface));
    if (auto cb =
            Slot_<QuiloConnectorOnNetworkInterfaceStateUpdated>(c.impl->networkInterfaceCallbacks[kStateUpdated_]))
        cb(&c.handle, const_cast<QuiloNetworkInterface*>(networkInterface), state);
}

/* Runs on the thread that logged: no log line of its own. */
void FromEndpointOnLogCallback_(const QuiloEndpoint* endpoint, const QuiloLogRecord* logRecord)
{
    Locked_ c(QuiloEndpointGetUserData(endpoint));
    if (c.impl == NULL)
        return;
    if (auto cb = Slot_<QuiloConnectorOnLog>(c.impl->onLog))
        cb(&c.handle, logRecord);
}

/* ---- frame relays: on the media path, so they log nothing ---- */

enum
{
    kLocalCameraFrame_ = 0,
    kLocalMicrophoneFrame_ = 1,
    kLocalMonitorFrame_ = 2,
    kLocalWindowShareFrame_ = 3,
    kRemoteCameraFrame_ = 4,
    kRemoteMicrophoneFrame_ = 5,
    kRemoteWindowShareFrame_ = 6
};

#define QUILO_CONNECTOR_LOCAL_FRAME_RELAY_(Kind, FrameType, slot)                                                    \
    void FromEndpointOnLocal##Kind##FrameCallback_(const QuiloEndpoint* endpoint, const QuiloLocal##Kind* device, \
                                                    const FrameType* frame)                                          \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        if (auto cb = Slot_<QuiloConnectorOnLocal##Kind##Frame>(c.impl->frameCallbacks[(slot)]))                  \
            cb(&c.handle, const_cast<QuiloLocal##Kind*>(device), const_cast<FrameType*>(frame));                     \
    }
QUILO_CONNECTOR_LOCAL_FRAME_RELAY_(Camera, QuiloVideoFrame, kLocalCameraFrame_)
QUILO_CONNECTOR_LOCAL_FRAME_RELAY_(Monitor, QuiloVideoFrame, kLocalMonitorFrame_)
QUILO_CONNECTOR_LOCAL_FRAME_RELAY_(WindowShare, QuiloVideoFrame, kLocalWindowShareFrame_)
QUILO_CONNECTOR_LOCAL_FRAME_RELAY_(Microphone, QuiloAudioFrame, kLocalMicrophoneFrame_)
#undef QUILO_CONNECTOR_LOCAL_FRAME_RELAY_

#define QUILO_CONNECTOR_REMOTE_FRAME_RELAY_(Kind, FrameType, slot)                                                   \
    void FromEndpointOnRemote##Kind##FrameCallback_(const QuiloEndpoint* endpoint,                               \
                                                     const QuiloRemote##Kind* device,                            \
                                                     const QuiloParticipant* participant, const FrameType* frame)    \
    {                                                                                                            \
        Locked_ c(QuiloEndpointGetUserData(endpoint));                                                           \
        if (c.impl == NULL)                                                                                      \
            return;                                                                                              \
        if (auto cb = Slot_<QuiloConnectorOnRemote##Kind##Frame>(c.impl->frameCallbacks[(slot)]))                 \
            cb(&c.handle, const_cast<QuiloRemote##Kind*>(device), const_cast<QuiloParticipant*>(participant),    \
               const_cast<FrameType*>(frame));                                                                       \
    }
QUILO_CONNECTOR_REMOTE_FRAME_RELAY_(Camera, QuiloVideoFrame, kRemoteCameraFrame_)
QUILO_CONNECTOR_REMOTE_FRAME_RELAY_(WindowShare, QuiloVideoFrame, kRemoteWindowShareFrame_)
QUILO_CONNECTOR_REMOTE_FRAME_RELAY_(Microphone, QuiloAudioFrame, kRemoteMicrophoneFrame_)
#undef QUILO_CONNECTOR_REMOTE_FRAME_RELAY_

/* ---- relays of the room's resource manager ---- */

void FromRoomOnAvailableResourcesChangedCallback_(QuiloRoom* room, uint32_t cpuEncode, uint32_t cpuDecode,
                                                  uint32_t bandwidthSend, uint32_t bandwidthReceive)
{
    Locked_ c(room != NULL ? QuiloConnectorGetOperations_()->RoomGetUserData(room) : NULL);
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnAvailableResourcesChanged CPU: %d/%d BW: %d/%d",
                        (int)cpuEncode, (int)cpuDecode, (int)bandwidthSend, (int)bandwidthReceive);
    if (auto cb = Slot_<QuiloConnectorOnAvailableResourcesChanged>(c.impl->onAvailableResourcesChanged))
        cb(&c.handle, cpuEncode, cpuDecode, bandwidthSend, bandwidthReceive);
}

void FromRoomOnMaxRemoteSourcesChangedCallback_(QuiloRoom* room, uint32_t maxRemoteSources)
{
    Locked_ c(room != NULL ? QuiloConnectorGetOperations_()->RoomGetUserData(room) : NULL);
    if (c.impl == NULL)
        return;
    QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorOnMaxRemoteSourcesChanged %d", (int)maxRemoteSources);
    if (auto cb = Slot_<QuiloConnectorOnMaxRemoteSourcesChanged>(c.impl->onMaxRemoteSourcesChanged))
        cb(&c.handle, maxRemoteSources);
}

bool Connected_(QuiloConnectorImpl* impl)
{
    return impl->state.load() == QUILO_CONNECTORSTATE_Connected;
}

} // namespace

void QuiloConnectorSetEndpointOperations_(const QuiloConnectorEndpointOperations_* operations)
{
    gEndpointOperations_ = operations != NULL ? operations : &kEngineEndpointOperations_;
}

const QuiloConnectorEndpointOperations_* QuiloConnectorGetEngineEndpointOperations_(void)
{
    return &kEngineEndpointOperations_;
}

/* ---- plain forwards ---- */

/* The forwards of one or no argument, each to the endpoint call of the same name. */
#define QUILO_CONNECTOR_FORWARD_0_(Name)                                                                         \
    ZelBool QuiloConnector##Name(QuiloConnector* connector) { return Ops_()->Name(Endpoint_(connector)); }
#define QUILO_CONNECTOR_FORWARD_1_(Name, Type)                                                                   \
    ZelBool QuiloConnector##Name(QuiloConnector* connector, Type value)                                          \
    {                                                                                                            \
        return Ops_()->Name(Endpoint_(connector), value);                                                        \
    }
QUILO_CONNECTOR_FORWARD_0_(SelectDefaultCamera)
QUILO_CONNECTOR_FORWARD_0_(CycleCamera)
QUILO_CONNECTOR_FORWARD_0_(SelectDefaultMicrophone)
QUILO_CONNECTOR_FORWARD_0_(CycleMicrophone)
QUILO_CONNECTOR_FORWARD_0_(SelectDefaultSpeaker)
QUILO_CONNECTOR_FORWARD_0_(CycleSpeaker)
QUILO_CONNECTOR_FORWARD_0_(SelectDefaultNetworkInterfaceForSignaling)
QUILO_CONNECTOR_FORWARD_0_(SelectDefaultNetworkInterfaceForMedia)
QUILO_CONNECTOR_FORWARD_1_(SelectLocalCamera, const QuiloLocalCamera*)
QUILO_CONNECTOR_FORWARD_1_(SelectLocalMicrophone, const QuiloLocalMicrophone*)
QUILO_CONNECTOR_FORWARD_1_(SelectLocalSpeaker, const QuiloLocalSpeaker*)
QUILO_CONNECTOR_FORWARD_1_(SelectLocalMonitor, const QuiloLocalMonitor*)
QUILO_CONNECTOR_FORWARD_1_(SelectLocalWindowShare, const QuiloLocalWindowShare*)
QUILO_CONNECTOR_FORWARD_1_(ShowPreview, ZelBool)
QUILO_CONNECTOR_FORWARD_1_(SetCameraPrivacy, ZelBool)
QUILO_CONNECTOR_FORWARD_1_(SetMicrophonePrivacy, ZelBool)
QUILO_CONNECTOR_FORWARD_1_(SetSpeakerPrivacy, ZelBool)
QUILO_CONNECTOR_FORWARD_1_(HideView, const void*)
QUILO_CONNECTOR_FORWARD_1_(SelectNetworkInterfaceForSignaling, const QuiloNetworkInterface*)
QUILO_CONNECTOR_FORWARD_1_(SelectNetworkInterfaceForMedia, const QuiloNetworkInterface*)
QUILO_CONNECTOR_FORWARD_1_(SetAdvancedOptions, const char*)
#undef QUILO_CONNECTOR_FORWARD_0_
#undef QUILO_CONNECTOR_FORWARD_1_

ZelBool QuiloConnectorSetLocation(QuiloConnector* connector, double latitude, double longitude)
{
    return Ops_()->SetLocation(Endpoint_(connector), latitude, longitude);
}
ZelBool QuiloConnectorEnableDebug(QuiloConnector* connector, uint32_t port, const char* logFilter)
{
    return Ops_()->EnableDebug(Endpoint_(connector), port, logFilter);
}
void QuiloConnectorDisableDebug(QuiloConnector* connector)
{
    Ops_()->DisableDebug(Endpoint_(connector));
}
ZelBool QuiloConnectorAssignViewToCompositeRenderer(QuiloConnector* connector, const void* viewId,
                                                    QuiloConnectorViewStyle viewStyle, uint32_t remoteParticipants)
{
    /* A C caller may pass any number, which reads as the default. */
    int32_t style;
    memcpy(&style, &viewStyle, sizeof(style));
    return Ops_()->AssignViewToCompositeRenderer(Endpoint_(connector), viewId,
                                                 style == QUILO_CONNECTORVIEWSTYLE_Tiles
                                                     ? QUILO_LOCALRENDERERVIEWSTYLE_Tiles
                                                     : QUILO_LOCALRENDERERVIEWSTYLE_Default,
                                                 remoteParticipants);
}
ZelBool QuiloConnectorAssignViewToLocalCamera(QuiloConnector* connector, const void* viewId,
                                              const QuiloLocalCamera* localCamera, ZelBool displayCropped,
                                              ZelBool allowZoom)
{
    return Ops_()->AssignViewToLocalCamera(Endpoint_(connector), viewId, localCamera, displayCropped, allowZoom);
}
ZelBool QuiloConnectorAssignViewToRemoteCamera(QuiloConnector* connector, const void* viewId,
                                               const QuiloRemoteCamera* remoteCamera, ZelBool displayCropped,
                                               ZelBool allowZoom)
{
    return Ops_()->AssignViewToRemoteCamera(Endpoint_(connector), viewId, remoteCamera, displayCropped, allowZoom);
}
ZelBool QuiloConnectorAssignViewToRemoteWindowShare(QuiloConnector* connector, const void* viewId,
                                                    const QuiloRemoteWindowShare* remoteWindowShare,
                                                    ZelBool displayCropped, ZelBool allowZoom)
{
    return Ops_()->AssignViewToRemoteWindowShare(Endpoint_(connector), viewId, remoteWindowShare, displayCropped,
                                                  allowZoom);
}
ZelBool QuiloConnectorShowViewAt(QuiloConnector* connector, const void* viewId, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height)
{
    return Ops_()->ShowViewAt(Endpoint_(connector), viewId, x, y, width, height);
}
ZelBool QuiloConnectorShowViewLabel(QuiloConnector* connector, const void* viewId, ZelBool showLabel)
{
    return Ops_()->ShowViewLabel(Endpoint_(connector), viewId, showLabel);
}
ZelBool QuiloConnectorShowAudioMeters(QuiloConnector* connector, const void* viewId, ZelBool showMeters)
{
    return Ops_()->ShowAudioMeters(Endpoint_(connector), viewId, showMeters);
}
ZelBool QuiloConnectorSetViewBackgroundColor(QuiloConnector* connector, const void* viewId, uint8_t red,
                                             uint8_t green, uint8_t blue)
{
    return Ops_()->SetViewBackgroundColor(Endpoint_(connector), viewId, red, green, blue);
}
ZelBool QuiloConnectorSetViewAnimationSpeed(QuiloConnector* connector, const void* viewId, uint32_t speedPercentage)
{
    return Ops_()->SetViewAnimationSpeed(Endpoint_(connector), viewId, speedPercentage);
}
const ZelString* QuiloConnectorGetStatsJson(QuiloConnector* connector)
{
    return Ops_()->GetStatsJson(Endpoint_(connector));
}
const ZelString* QuiloConnectorGetVersion(QuiloConnector*)
{
    return GetVersion();
}

/* ---- forwards with a mapping ---- */

ZelBool QuiloConnectorSetMode(QuiloConnector* connector, QuiloConnectorMode mode)
{
    /* A C caller may pass any number: read it as one, not as the enumeration. */
    int32_t value;
    memcpy(&value, &mode, sizeof(value));
    QuiloEndpointMode mapped;
    switch (value)
    {
    case QUILO_CONNECTORMODE_Default:
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorSetMode QUILO_CONNECTORMODE_Default");
        mapped = QUILO_ENDPOINTMODE_Default;
        break;
    case QUILO_CONNECTORMODE_Foreground:
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorSetMode QUILO_ENDPOINTMODE_Foreground");
        mapped = QUILO_ENDPOINTMODE_Foreground;
        break;
    case QUILO_CONNECTORMODE_Background:
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_INFO, "QuiloConnectorSetMode QUILO_ENDPOINTMODE_Background");
        mapped = QUILO_ENDPOINTMODE_Background;
        break;
    default: return ZEL_FALSE;
    }
    return Ops_()->SetMode(Endpoint_(connector), mapped);
}

ZelBool QuiloConnectorSetCpuTradeOffProfile(QuiloConnector* connector, QuiloConnectorTradeOffProfile profile)
{
    int32_t value;
    memcpy(&value, &profile, sizeof(value));
    QuiloEndpointTradeOffProfile mapped;
    switch (value)
    {
    case QUILO_CONNECTORTRADEOFFPROFILE_High: mapped = QUILO_ENDPOINTTRADEOFFPROFILE_High; break;
    case QUILO_CONNECTORTRADEOFFPROFILE_Medium: mapped = QUILO_ENDPOINTTRADEOFFPROFILE_Medium; break;
    case QUILO_CONNECTORTRADEOFFPROFILE_Low: mapped = QUILO_ENDPOINTTRADEOFFPROFILE_Low; break;
    default:
        QUILO_CONNECTOR_LOG(ZEL_LOGLEVEL_WARNING, "QuiloConnectorSetCpuTradeOffProfile unknown profile %d", value);
        return ZEL_FALSE;
    }
    return Ops_()->SetCpuTradeOffProfile(Endpoint_(connector), mapped);
}

QuiloConnectorTradeOffProfile QuiloConnectorGetCpuTradeOffProfile(QuiloConnector* connector)
{
    const QuiloEndpointTradeOffProfile profile = Ops_()->GetCpuTradeOffProfile(Endpoint_(connector));
    int32_t value;
    memcpy(&value, &profile, sizeof(value));
    switch (value)
    {
    case QUILO_ENDPOINTTRADEOFFPROFILE_High: return QUILO_CONNECTORTRADEOFFPROFILE_High;
    case QUILO_ENDPOINTTRADEOFFPROFILE_Low: return QUILO_CONNECTORTRADEOFFPROFILE_Low;
    default: return QUILO_CONNECTORTRADEOFFPROFILE_Medium;
    }
}

/* ---- registrations through the endpoint ---- */

ZelBool QuiloConnectorRegisterLogEventListener(QuiloConnector* connector, QuiloConnectorOnLog onLog,
                                               const char* filter)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    Store_(Impl_(connector)->onLog, Pointer_(onLog));
    return Ops_()->RegisterLogEventListener(Endpoint_(connector), FromEndpointOnLogCallback_, filter);
}

ZelBool QuiloConnectorUnregisterLogEventListener(QuiloConnector* connector)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    Store_(Impl_(connector)->onLog, NULL);
    return Ops_()->UnregisterLogEventListener(Endpoint_(connector));
}

#define QUILO_CONNECTOR_LOCAL_REGISTRATION_(Kind, index)                                                     \
    ZelBool QuiloConnectorRegisterLocal##Kind##EventListener(                                                \
        QuiloConnector* connector, QuiloConnectorOnLocal##Kind##Added onAdded,                               \
        QuiloConnectorOnLocal##Kind##Removed onRemoved, QuiloConnectorOnLocal##Kind##Selected onSelected,    \
        QuiloConnectorOnLocal##Kind##StateUpdated onStateUpdated)                                            \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        std::atomic<void*>* slots = &Impl_(connector)->localDeviceCallbacks[(index)*4];                      \
        Store_(slots[kAdded_], Pointer_(onAdded));                                                           \
        Store_(slots[kRemoved_], Pointer_(onRemoved));                                                       \
        Store_(slots[kSelected_], Pointer_(onSelected));                                                     \
        Store_(slots[kStateUpdated_], Pointer_(onStateUpdated));                                             \
        return Ops_()->RegisterLocal##Kind##EventListener(                                                   \
            Endpoint_(connector), FromEndpointOnLocal##Kind##AddedCallback_,                                 \
            FromEndpointOnLocal##Kind##RemovedCallback_, FromEndpointOnLocal##Kind##SelectedCallback_,       \
            FromEndpointOnLocal##Kind##StateUpdatedCallback_);                                               \
    }                                                                                                        \
    ZelBool QuiloConnectorUnregisterLocal##Kind##EventListener(QuiloConnector* connector)                    \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        const ZelBool result = Ops_()->UnregisterLocal##Kind##EventListener(Endpoint_(connector));           \
        std::atomic<void*>* slots = &Impl_(connector)->localDeviceCallbacks[(index)*4];                      \
        for (int i = 0; i < 4; ++i)                                                                          \
            Store_(slots[i], NULL);                                                                          \
        return result;                                                                                       \
    }
QUILO_CONNECTOR_LOCAL_REGISTRATION_(Camera, 0)
QUILO_CONNECTOR_LOCAL_REGISTRATION_(Microphone, 1)
QUILO_CONNECTOR_LOCAL_REGISTRATION_(Speaker, 2)
QUILO_CONNECTOR_LOCAL_REGISTRATION_(Monitor, 3)
QUILO_CONNECTOR_LOCAL_REGISTRATION_(WindowShare, 4)
#undef QUILO_CONNECTOR_LOCAL_REGISTRATION_

#define QUILO_CONNECTOR_REMOTE_REGISTRATION_(Kind, index)                                                    \
    ZelBool QuiloConnectorRegisterRemote##Kind##EventListener(                                               \
        QuiloConnector* connector, QuiloConnectorOnRemote##Kind##Added onAdded,                              \
        QuiloConnectorOnRemote##Kind##Removed onRemoved,                                                     \
        QuiloConnectorOnRemote##Kind##StateUpdated onStateUpdated)                                           \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        std::atomic<void*>* slots = &Impl_(connector)->remoteDeviceCallbacks[(index)*3];                     \
        Store_(slots[0], Pointer_(onAdded));                                                                 \
        Store_(slots[1], Pointer_(onRemoved));                                                               \
        Store_(slots[2], Pointer_(onStateUpdated));                                                          \
        return Ops_()->RegisterRemote##Kind##EventListener(                                                  \
            Endpoint_(connector), FromEndpointOnRemote##Kind##AddedCallback_,                                \
            FromEndpointOnRemote##Kind##RemovedCallback_,                                                    \
            FromEndpointOnRemote##Kind##StateUpdatedCallback_);                                              \
    }                                                                                                        \
    ZelBool QuiloConnectorUnregisterRemote##Kind##EventListener(QuiloConnector* connector)                   \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        const ZelBool result = Ops_()->UnregisterRemote##Kind##EventListener(Endpoint_(connector));          \
        std::atomic<void*>* slots = &Impl_(connector)->remoteDeviceCallbacks[(index)*3];                     \
        for (int i = 0; i < 3; ++i)                                                                          \
            Store_(slots[i], NULL);                                                                          \
        return result;                                                                                       \
    }
QUILO_CONNECTOR_REMOTE_REGISTRATION_(Camera, 0)
QUILO_CONNECTOR_REMOTE_REGISTRATION_(Microphone, 1)
QUILO_CONNECTOR_REMOTE_REGISTRATION_(WindowShare, 2)
#undef QUILO_CONNECTOR_REMOTE_REGISTRATION_

ZelBool QuiloConnectorRegisterNetworkInterfaceEventListener(QuiloConnector* connector,
                                                            QuiloConnectorOnNetworkInterfaceAdded onAdded,
                                                            QuiloConnectorOnNetworkInterfaceRemoved onRemoved,
                                                            QuiloConnectorOnNetworkInterfaceSelected onSelected,
                                                            QuiloConnectorOnNetworkInterfaceStateUpdated onStateUpdated)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    std::atomic<void*>* slots = Impl_(connector)->networkInterfaceCallbacks;
    Store_(slots[kAdded_], Pointer_(onAdded));
    Store_(slots[kRemoved_], Pointer_(onRemoved));
    Store_(slots[kSelected_], Pointer_(onSelected));
    Store_(slots[kStateUpdated_], Pointer_(onStateUpdated));
    return Ops_()->RegisterNetworkInterfaceEventListener(
        Endpoint_(connector), FromEndpointOnNetworkInterfaceAddedCallback_,
        FromEndpointOnNetworkInterfaceRemovedCallback_, FromEndpointOnNetworkInterfaceSelectedCallback_,
        FromEndpointOnNetworkInterfaceStateUpdatedCallback_);
}

ZelBool QuiloConnectorUnregisterNetworkInterfaceEventListener(QuiloConnector* connector)
{
    if (!Impl_(connector))
        return ZEL_FALSE;
    const ZelBool result = Ops_()->UnregisterNetworkInterfaceEventListener(Endpoint_(connector));
    for (std::atomic<void*>& slot : Impl_(connector)->networkInterfaceCallbacks)
        Store_(slot, NULL);
    return result;
}

#define QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(Kind, Type, slot)                                          \
    ZelBool QuiloConnectorRegister##Kind##FrameListener(                                                     \
        QuiloConnector* connector, QuiloConnectorOn##Kind##Frame onFrame, const Type* device,                \
        uint32_t width, uint32_t height, int64_t frameInterval)                                              \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        Store_(Impl_(connector)->frameCallbacks[(slot)], Pointer_(onFrame));                                 \
        return Ops_()->Register##Kind##FrameListener(Endpoint_(connector), device,                           \
                                                     FromEndpointOn##Kind##FrameCallback_, width, height,    \
                                                     frameInterval);                                         \
    }                                                                                                        \
    ZelBool QuiloConnectorUnregister##Kind##FrameListener(QuiloConnector* connector, const Type* device)     \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        Store_(Impl_(connector)->frameCallbacks[(slot)], NULL);                                              \
        return Ops_()->Unregister##Kind##FrameListener(Endpoint_(connector), device);                        \
    }
QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(LocalCamera, QuiloLocalCamera, kLocalCameraFrame_)
QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(LocalMonitor, QuiloLocalMonitor, kLocalMonitorFrame_)
QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(LocalWindowShare, QuiloLocalWindowShare, kLocalWindowShareFrame_)
QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(RemoteCamera, QuiloRemoteCamera, kRemoteCameraFrame_)
QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_(RemoteWindowShare, QuiloRemoteWindowShare, kRemoteWindowShareFrame_)
#undef QUILO_CONNECTOR_VIDEO_FRAME_REGISTRATION_

#define QUILO_CONNECTOR_AUDIO_FRAME_REGISTRATION_(Kind, Type, slot)                                          \
    ZelBool QuiloConnectorRegister##Kind##FrameListener(                                                     \
        QuiloConnector* connector, QuiloConnectorOn##Kind##Frame onFrame, const Type* device)                \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        Store_(Impl_(connector)->frameCallbacks[(slot)], Pointer_(onFrame));                                 \
        return Ops_()->Register##Kind##FrameListener(Endpoint_(connector), device,                           \
                                                     FromEndpointOn##Kind##FrameCallback_);                  \
    }                                                                                                        \
    ZelBool QuiloConnectorUnregister##Kind##FrameListener(QuiloConnector* connector, const Type* device)     \
    {                                                                                                        \
        if (!Impl_(connector))                                                                               \
            return ZEL_FALSE;                                                                                \
        Store_(Impl_(connector)->frameCallbacks[(slot)], NULL);                                              \
        return Ops_()->Unregister##Kind##FrameListener(Endpoint_(connector), device);                        \
    }
QUILO_CONNECTOR_AUDIO_FRAME_REGISTRATION_(LocalMicrophone, QuiloLocalMicrophone, kLocalMicrophoneFrame_)
QUILO_CONNECTOR_AUDIO_FRAME_REGISTRATION_(RemoteMicrophone, QuiloRemoteMicrophone, kRemoteMicrophoneFrame_)
#undef QUILO_CONNECTOR_AUDIO_FRAME_REGISTRATION_

/* ---- the room's resource manager and chat ---- */

ZelBool QuiloConnectorRegisterResourceManagerEventListener(
    QuiloConnector* connector, QuiloConnectorOnAvailableResourcesChanged onAvailableResourcesChanged,
    QuiloConnectorOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    Store_(impl->onAvailableResourcesChanged, Pointer_(onAvailableResourcesChanged));
    Store_(impl->onMaxRemoteSourcesChanged, Pointer_(onMaxRemoteSourcesChanged));
    if (!Connected_(impl))
        return ZEL_FALSE;
    return Ops_()->RoomRegisterResourceManagerEventListener(&impl->room, FromRoomOnAvailableResourcesChangedCallback_,
                                                            FromRoomOnMaxRemoteSourcesChangedCallback_);
}

ZelBool QuiloConnectorUnregisterResourceManagerEventListener(QuiloConnector* connector)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    Store_(impl->onAvailableResourcesChanged, NULL);
    Store_(impl->onMaxRemoteSourcesChanged, NULL);
    if (!Connected_(impl))
        return ZEL_FALSE;
    return QuiloConnectorGetOperations_()->RoomUnregisterResourceManagerEventListener(&impl->room);
}

ZelBool QuiloConnectorSendChatMessage(QuiloConnector* connector, const char* message)
{
    QuiloConnectorImpl* impl = Impl_(connector);
    if (!impl)
        return ZEL_FALSE;
    const QuiloConnectorOperations_* road = QuiloConnectorGetOperations_();
    QuiloRoom room{};
    {
        ZelMutexHold hold(&impl->lock);
        if (!Connected_(impl) || impl->room.implementation == NULL || road->RoomConstructCopy(&room, &impl->room) == NULL)
            return ZEL_FALSE;
    }
    const ZelBool sent = Ops_()->RoomSendMessage(&room, message != NULL ? message : "");
    road->RoomDestruct(&room);
    return sent;
}
