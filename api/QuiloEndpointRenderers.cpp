#include "Zel/Os/ZelLog.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "api/renderers/QuiloLocalRenderer.h"

static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

static const char* NameOf_(const ZelString* name)
{
    return name && name->data ? name->data : "";
}

static ZelBool RemoveObject_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
        if (it->object == device->object)
        {
            ZelVectorErase(list, it);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

/* ---- identity ---- */

const ZelString* QuiloEndpointGetApplicationTag(const QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return NULL;
    return &Impl_(endpoint)->applicationTag;
}

ZelBool QuiloEndpointSetApplicationTag(QuiloEndpoint* endpoint, const char* tag)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    if (!ZelStringAssignCStr(&Impl_(endpoint)->applicationTag, tag ? tag : ""))
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetApplicationTag %s", tag ? tag : "");
    return ZEL_TRUE;
}

void QuiloEndpointSetUserData(QuiloEndpoint* endpoint, void* userData)
{
    if (!Impl_(endpoint))
        return;
    Impl_(endpoint)->userData = userData;
}

void* QuiloEndpointGetUserData(const QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return NULL;
    return Impl_(endpoint)->userData;
}

/* ---- local renderers ---- */

void QuiloEndpointOnLocalRendererAdded_(QuiloEndpoint* endpoint, QuiloLocalRenderer* renderer)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (impl->debugEnabled)
        QuiloLocalRendererSetDebug(renderer, ZEL_TRUE);
    {
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorPushBack(&impl->localRenderers, renderer);
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointLocalRendererAdded: %s",
                         NameOf_(QuiloLocalRendererGetName(renderer)));
    }
    /* The application may set the placeholder meanwhile: a reference taken under its lock. */
    ZelVideoFrame placeholder;
    {
        ZelMutexHold hold(&impl->rendererLock);
        ZelVideoFrameConstructCopy(&placeholder, &impl->placeholderFrame);
    }
    if (ZelVideoFrameGetWidth(&placeholder) != 0)
        QuiloLocalRendererSetLayoutFrame(renderer, &placeholder);
    ZelVideoFrameDestruct(&placeholder);
    QuiloEndpointLocalRendererListener* listener = &impl->localRendererListener;
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onAdded)
            listener->onAdded(endpoint, renderer);
        ZelCallbackGuardLeave(&listener->guard);
    }
}

void QuiloEndpointOnLocalRendererRemoved_(QuiloEndpoint* endpoint, const QuiloLocalRenderer* renderer)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloLocalRenderer removed;
    ZelSharedPtrConstructDefault(&removed);
    {
        ZelMutexHold hold(&impl->deviceLock);
        for (ZelSharedPtr* it = impl->localRenderers.begin; it != impl->localRenderers.end; ++it)
            if (it->object == renderer->object)
            {
                ZelSharedPtrSwap(&removed, it);
                ZelVectorErase(&impl->localRenderers, it);
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointLocalRendererRemoved: %s",
                                 NameOf_(QuiloLocalRendererGetName(&removed)));
                break;
            }
    }
    if (!removed.object)
        return;
    QuiloEndpointLocalRendererListener* listener = &impl->localRendererListener;
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onRemoved)
            listener->onRemoved(endpoint, &removed);
        ZelCallbackGuardLeave(&listener->guard);
    }
    QuiloEndpointLocalRendererUnselectAdvanced_(endpoint, &removed, ZEL_TRUE);
    ZelSharedPtrDestruct(&removed);
}

static ZelBool RecordRenderer_(QuiloEndpoint* endpoint, QuiloLocalRenderer* renderer)
{
    if (!renderer)
        return ZEL_FALSE;
    QuiloEndpointOnLocalRendererAdded_(endpoint, renderer);
    ZelSharedPtrDestruct(renderer);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointCreateRenderer(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor, uint32_t width,
                                    uint32_t height)
{
    if (!Impl_(endpoint) || !monitor)
        return ZEL_FALSE;
    QuiloLocalRenderer renderer;
    return RecordRenderer_(endpoint, QuiloLocalRendererConstruct(&renderer, monitor, "Quilo", width, height,
                                                                 40, 25, Impl_(endpoint)->allocator));
}

ZelBool QuiloEndpointCreateRendererOnMonitor(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor)
{
    if (!Impl_(endpoint) || !monitor)
        return ZEL_FALSE;
    QuiloLocalRenderer renderer;
    return RecordRenderer_(endpoint, QuiloLocalRendererConstruct(&renderer, monitor, "Quilo", 0, 0, 40, 25,
                                                                 Impl_(endpoint)->allocator));
}

ZelBool QuiloEndpointCreateRendererFromViewId(QuiloEndpoint* endpoint, const void* viewId, int32_t x,
                                              int32_t y, uint32_t width, uint32_t height)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloLocalRenderer renderer;
    return RecordRenderer_(endpoint,
                           QuiloLocalRendererConstructFromViewId(&renderer, viewId, x, y, width, height, 40,
                                                                 25, Impl_(endpoint)->allocator));
}

ZelBool QuiloEndpointCreateRendererWithoutWindow(QuiloEndpoint* endpoint, uint32_t value)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    QuiloLocalRenderer renderer;
    return RecordRenderer_(
        endpoint, QuiloLocalRendererConstructWithoutWindow(&renderer, value, Impl_(endpoint)->allocator));
}

void QuiloEndpointRemoveRenderer(QuiloEndpoint* endpoint, const QuiloLocalRenderer* localRenderer)
{
    if (!Impl_(endpoint) || !localRenderer)
        return;
    QuiloEndpointOnLocalRendererRemoved_(endpoint, localRenderer);
}

ZelBool QuiloEndpointRegisterLocalRendererEventListener(
    QuiloEndpoint* endpoint, QuiloEndpointOnLocalRendererAdded onAdded,
    QuiloEndpointOnLocalRendererRemoved onRemoved, QuiloEndpointOnLocalRendererSelected onSelected,
    QuiloEndpointOnLocalRendererStateUpdated onStateUpdated)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointLocalRendererListener* listener = &impl->localRendererListener;
    ZelCallbackGuardDisable(&listener->guard);
    listener->onAdded = onAdded;
    listener->onRemoved = onRemoved;
    listener->onStateUpdated = onStateUpdated;
    listener->onSelected = onSelected;
    ZelCallbackGuardEnable(&listener->guard);
    ZelMutexHold hold(&impl->deviceLock);
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onAdded)
            for (ZelSharedPtr* it = impl->localRenderers.begin; it != impl->localRenderers.end; ++it)
                listener->onAdded(endpoint, it);
        ZelCallbackGuardLeave(&listener->guard);
    }
    return ZEL_TRUE;
}

ZelBool QuiloEndpointUnregisterLocalRendererEventListener(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointRegisterLocalRendererEventListener(endpoint, NULL, NULL, NULL, NULL);
}

/* ---- remote listeners ---- */

template <typename Listener, typename Added, typename Removed, typename StateUpdated>
static void StoreRemoteListener_(Listener* listener, Added onAdded, Removed onRemoved,
                                 StateUpdated onStateUpdated)
{
    ZelCallbackGuardDisable(&listener->guard);
    listener->onAdded = onAdded;
    listener->onRemoved = onRemoved;
    listener->onStateUpdated = onStateUpdated;
    ZelCallbackGuardEnable(&listener->guard);
}

/* The owners of a remote source: the participant's room when it still exists, else its call. */
template <typename Listener, typename GetParticipant>
static void ReplayRemoteSources_(QuiloEndpoint* endpoint, Listener* listener, ZelVector<ZelSharedPtr>* list,
                                 GetParticipant getParticipant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelMutexHold hold(&impl->deviceLock);
    if (!ZelCallbackGuardEnter(&listener->guard))
        return;
    for (ZelSharedPtr* it = list->begin; it != list->end && listener->onAdded; ++it)
    {
        const QuiloParticipant* participant = getParticipant(it);
        const QuiloUser* user = NULL;
        const ZelWeakPtr* callWeak = participant ? QuiloParticipantGetCall(participant) : NULL;
        QuiloCall locked;
        if (callWeak == NULL || ZelSharedPtrConstructFromWeakPtr(&locked, callWeak) == NULL)
            ZelSharedPtrConstructDefault(&locked);
        const QuiloCall* call = locked.object != NULL ? &locked : NULL;
        QuiloRoom room;
        ZelBool roomLocked =
            participant && QuiloRoomConstructFromWeakPtr_(&room, QuiloParticipantGetRoom(participant));
        if (roomLocked)
            user = QuiloRoomGetUser(&room);
        else if (call)
            user = QuiloCallGetUser(call);
        listener->onAdded(endpoint, it, user, call, roomLocked ? &room : NULL, participant);
        if (roomLocked)
            QuiloRoomDestruct(&room);
        ZelSharedPtrDestruct(&locked);
    }
    ZelCallbackGuardLeave(&listener->guard);
}

#define QUILO_ENDPOINT_REMOTE_SOURCE_REGISTRATION_(Kind, list)                                               \
    ZelBool QuiloEndpointRegisterRemote##Kind##EventListener(                                                \
        QuiloEndpoint* endpoint, QuiloEndpointOnRemote##Kind##Added onAdded,                                 \
        QuiloEndpointOnRemote##Kind##Removed onRemoved,                                                      \
        QuiloEndpointOnRemote##Kind##StateUpdated onStateUpdated)                                            \
    {                                                                                                        \
        QuiloEndpointImpl* impl = Impl_(endpoint);                                                           \
        if (!impl)                                                                                           \
            return ZEL_FALSE;                                                                                \
        StoreRemoteListener_(&impl->remote##Kind##Listener, onAdded, onRemoved, onStateUpdated);             \
        ReplayRemoteSources_(endpoint, &impl->remote##Kind##Listener, &impl->list,                           \
                             [](const ZelSharedPtr* it) { return QuiloRemote##Kind##GetParticipant_(it); }); \
        return ZEL_TRUE;                                                                                     \
    }                                                                                                        \
    ZelBool QuiloEndpointUnregisterRemote##Kind##EventListener(QuiloEndpoint* endpoint)                      \
    {                                                                                                        \
        if (!Impl_(endpoint))                                                                                \
            return ZEL_FALSE;                                                                                \
        StoreRemoteListener_(                                                                                \
            &Impl_(endpoint)->remote##Kind##Listener, (QuiloEndpointOnRemote##Kind##Added)NULL,              \
            (QuiloEndpointOnRemote##Kind##Removed)NULL, (QuiloEndpointOnRemote##Kind##StateUpdated)NULL);    \
        return ZEL_TRUE;                                                                                     \
    }
QUILO_ENDPOINT_REMOTE_SOURCE_REGISTRATION_(Camera, remoteCameras)
QUILO_ENDPOINT_REMOTE_SOURCE_REGISTRATION_(Microphone, remoteMicrophones)
QUILO_ENDPOINT_REMOTE_SOURCE_REGISTRATION_(WindowShare, remoteWindowShares)
#undef QUILO_ENDPOINT_REMOTE_SOURCE_REGISTRATION_

/* Renderers and speakers of remote participants: their room when it still exists, else their call;
   neither: not reported. */
template <typename Listener, typename GetRoom, typename GetCall>
static void ReplayRemoteSinks_(QuiloEndpoint* endpoint, Listener* listener, ZelVector<ZelSharedPtr>* list,
                               const char* function, const char* message, GetRoom getRoom, GetCall getCall)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelMutexHold hold(&impl->deviceLock);
    if (!ZelCallbackGuardEnter(&listener->guard))
        return;
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
    {
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, function, "%s",
                     message);
        if (!listener->onAdded)
            continue;
        ZelSharedPtr owner;
        QuiloRoom room;
        if (QuiloRoomConstructFromWeakPtr_(&room, getRoom(it)))
        {
            listener->onAdded(endpoint, it, QuiloRoomGetUser(&room), NULL, &room);
            QuiloRoomDestruct(&room);
        }
        else if (ZelSharedPtrConstructFromWeakPtr(&owner, getCall(it)))
        {
            listener->onAdded(endpoint, it, QuiloCallGetUser(&owner), &owner, NULL);
            ZelSharedPtrDestruct(&owner);
        }
    }
    ZelCallbackGuardLeave(&listener->guard);
}

ZelBool QuiloEndpointRegisterRemoteRendererEventListener(QuiloEndpoint* endpoint,
                                                         QuiloEndpointOnRemoteRendererAdded onAdded,
                                                         QuiloEndpointOnRemoteRendererRemoved onRemoved)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    StoreRemoteListener_(&impl->remoteRendererListener, onAdded, onRemoved, (void*)NULL);
    ReplayRemoteSinks_(endpoint, &impl->remoteRendererListener, &impl->remoteRenderers, __func__,
                       "QuiloEndpointOnRemoteRendererAdded", QuiloRemoteRendererGetRoom_,
                       QuiloRemoteRendererGetCall_);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointUnregisterRemoteRendererEventListener(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    StoreRemoteListener_(&Impl_(endpoint)->remoteRendererListener, (QuiloEndpointOnRemoteRendererAdded)NULL,
                         (QuiloEndpointOnRemoteRendererRemoved)NULL, (void*)NULL);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointRegisterRemoteSpeakerEventListener(QuiloEndpoint* endpoint,
                                                        QuiloEndpointOnRemoteSpeakerAdded onAdded,
                                                        QuiloEndpointOnRemoteSpeakerRemoved onRemoved)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    StoreRemoteListener_(&impl->remoteSpeakerListener, onAdded, onRemoved, (void*)NULL);
    ReplayRemoteSinks_(endpoint, &impl->remoteSpeakerListener, &impl->remoteSpeakers, __func__,
                       "QuiloEndpointOnRemoteSpeakerAdded", QuiloRemoteSpeakerGetRoom_,
                       QuiloRemoteSpeakerGetCall_);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointUnregisterRemoteSpeakerEventListener(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    StoreRemoteListener_(&Impl_(endpoint)->remoteSpeakerListener, (QuiloEndpointOnRemoteSpeakerAdded)NULL,
                         (QuiloEndpointOnRemoteSpeakerRemoved)NULL, (void*)NULL);
    return ZEL_TRUE;
}

/* ---- users and rooms ---- */

void QuiloEndpointOnUserAdded(QuiloEndpoint* endpoint, const ZelWeakPtr* user)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointOnUserAdded");
    ZelSharedPtr location; /* ZelGeoCoords */
    ZelString poolId;
    bool haveLocation = false, havePool = false;
    {
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorPushBack(&impl->users, user);
        haveLocation = impl->locationSet &&
                       ZelGeoCoordsConstruct(&location, impl->latitudeMinutes, impl->longitudeMinutes,
                                             impl->allocator) != NULL;
        havePool = impl->poolIdSet && ZelStringConstructCopy(&poolId, &impl->poolId) != NULL;
    }
    /* The new user announces the endpoint's location and pool id through its services. */
    if (haveLocation || havePool)
    {
        QuiloUserLocked_ handle(user);
        if (handle.impl != NULL)
        {
            if (haveLocation)
                QuiloUserSetLocation_(&handle.handle, &location);
            if (havePool)
                QuiloUserSetPoolId_(&handle.handle, &poolId);
        }
    }
    if (haveLocation)
        ZelSharedPtrDestruct(&location);
    if (havePool)
        ZelStringDestruct(&poolId);
}

void QuiloEndpointOnUserRemoved(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointOnUserRemoved");
    ZelMutexHold hold(&impl->deviceLock);
    for (ZelWeakPtr* it = impl->users.begin; it != impl->users.end;)
        if (!it->refCount || it->refCount->useCount.load() == 0)
            it = ZelVectorErase(&impl->users, it);
        else
            ++it;
}

void QuiloEndpointOnRoomAdded(QuiloEndpoint* endpoint, const ZelWeakPtr* room)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointOnRoomAdded");
    QuiloRoom handle;
    if (!QuiloRoomConstructFromWeakPtr_(&handle, room))
        return;
    QuiloEndpointAddAdvancedDevicesToRoom_(endpoint, &handle);
    QuiloRoomDestruct(&handle);
}

/* ---- remote devices ---- */

template <typename Listener, typename... Args>
static void RemoteAdded_(QuiloEndpoint* endpoint, const char* function, const char* message,
                         ZelVector<ZelSharedPtr>* list, Listener* listener, const ZelSharedPtr* device,
                         Args... args)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, function, "%s", message);
    {
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorPushBack(list, device);
    }
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onAdded)
            listener->onAdded(endpoint, device, args...);
        ZelCallbackGuardLeave(&listener->guard);
    }
}

/* undo runs under deviceLock, before the device leaves its list. */
template <typename Listener, typename Undo, typename... Args>
static void RemoteRemoved_(QuiloEndpoint* endpoint, const char* function, const char* message,
                           ZelVector<ZelSharedPtr>* list, Listener* listener, const ZelSharedPtr* device,
                           Undo undo, Args... args)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, function, "%s", message);
    {
        ZelMutexHold hold(&impl->deviceLock);
        undo(impl);
        RemoveObject_(list, device);
    }
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onRemoved)
            listener->onRemoved(endpoint, device, args...);
        ZelCallbackGuardLeave(&listener->guard);
    }
}

void QuiloEndpointOnRemoteRendererAdded_(QuiloEndpoint* endpoint, const QuiloRemoteRenderer* renderer,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    RemoteAdded_(endpoint, __func__, "QuiloEndpointRemoteRendererAdded", &impl->remoteRenderers,
                 &impl->remoteRendererListener, renderer, user, call, room);
}

void QuiloEndpointOnRemoteRendererRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteRenderer* renderer,
                                           const QuiloUser* user, const QuiloCall* call,
                                           const QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloRemoteRenderer* target = const_cast<QuiloRemoteRenderer*>(renderer);
    RemoteRemoved_(
        endpoint, __func__, "QuiloEndpointRemoteRendererRemoved", &impl->remoteRenderers,
        &impl->remoteRendererListener, renderer,
        [target](QuiloEndpointImpl* i)
        {
            for (ZelSharedPtr* c = i->localCameras.begin; c != i->localCameras.end; ++c)
                QuiloLocalCameraRemoveFromRemoteRenderer(c, target);
            for (ZelSharedPtr* m = i->localMonitors.begin; m != i->localMonitors.end; ++m)
                QuiloLocalMonitorRemoveFromRemoteRenderer(m, target);
            for (ZelSharedPtr* w = i->localWindowShares.begin; w != i->localWindowShares.end; ++w)
                QuiloLocalWindowShareRemoveFromRemoteRenderer(w, target);
        },
        user, call, room);
}

void QuiloEndpointOnRemoteSpeakerAdded_(QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* speaker,
                                        const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    RemoteAdded_(endpoint, __func__, "QuiloEndpointRemoteSpeakerAdded", &impl->remoteSpeakers,
                 &impl->remoteSpeakerListener, speaker, user, call, room);
}

void QuiloEndpointOnRemoteSpeakerRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteSpeaker* speaker,
                                          const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloRemoteSpeaker* target = const_cast<QuiloRemoteSpeaker*>(speaker);
    RemoteRemoved_(
        endpoint, __func__, "QuiloEndpointRemoteSpeakerRemoved", &impl->remoteSpeakers,
        &impl->remoteSpeakerListener, speaker,
        [target](QuiloEndpointImpl* i)
        {
            for (ZelSharedPtr* m = i->localMicrophones.begin; m != i->localMicrophones.end; ++m)
                QuiloLocalMicrophoneRemoveFromRemoteSpeaker(m, target);
        },
        user, call, room);
}

template <typename Listener>
static void RemoteUpdated_(QuiloEndpoint* endpoint, const char* function, const char* message,
                           Listener* listener, const ZelSharedPtr* device, const QuiloUser* user,
                           const QuiloCall* call, const QuiloRoom* room, const QuiloParticipant* participant,
                           QuiloDeviceState state)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__, function, "%s", message);
    if (ZelCallbackGuardEnter(&listener->guard))
    {
        if (listener->onStateUpdated)
            listener->onStateUpdated(endpoint, device, user, call, room, participant, state);
        ZelCallbackGuardLeave(&listener->guard);
    }
}

void QuiloEndpointOnRemoteCameraAdded_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device,
                                       const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                       const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    RemoteAdded_(endpoint, __func__, "QuiloEndpointRemoteCameraAdded", &impl->remoteCameras,
                 &impl->remoteCameraListener, device, user, call, room, participant);
}

void QuiloEndpointOnRemoteCameraRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                         const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloRemoteCamera* target = const_cast<QuiloRemoteCamera*>(device);
    RemoteRemoved_(
        endpoint, __func__, "QuiloEndpointRemoteCameraRemoved", &impl->remoteCameras,
        &impl->remoteCameraListener, device,
        [target](QuiloEndpointImpl* i)
        {
            for (ZelSharedPtr* r = i->localRenderers.begin; r != i->localRenderers.end; ++r)
                QuiloRemoteCameraRemoveFromLocalRenderer(target, r);
        },
        user, call, room, participant);
    QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, device, QUILO_DEVICETYPE_RemoteCamera);
}

void QuiloEndpointOnRemoteCameraUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteCamera* device,
                                         const QuiloUser* user, const QuiloCall* call, const QuiloRoom* room,
                                         const QuiloParticipant* participant, QuiloDeviceState state)
{
    RemoteUpdated_(endpoint, __func__, "QuiloEndpointOnRemoteCameraStateUpdated",
                   &Impl_(endpoint)->remoteCameraListener, device, user, call, room, participant, state);
    if (state != QUILO_DEVICESTATE_Controllable && state != QUILO_DEVICESTATE_NotControllable)
        return;
    /* A "PTZ" option of any value lets the overlay follow the far end's control. */
    ZelBool isBool, on;
    if (QuiloClientFindAdvancedOption("PTZ", &isBool, &on))
        QuiloRemoteCameraShowCameraControl(const_cast<QuiloRemoteCamera*>(device),
                                           state == QUILO_DEVICESTATE_Controllable);
}

void QuiloEndpointOnRemoteMicrophoneAdded_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                           const QuiloUser* user, const QuiloCall* call,
                                           const QuiloRoom* room, const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    RemoteAdded_(endpoint, __func__, "QuiloEndpointRemoteMicrophoneAdded", &impl->remoteMicrophones,
                 &impl->remoteMicrophoneListener, device, user, call, room, participant);
}

void QuiloEndpointOnRemoteMicrophoneRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                             const QuiloUser* user, const QuiloCall* call,
                                             const QuiloRoom* room, const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloRemoteMicrophone* target = const_cast<QuiloRemoteMicrophone*>(device);
    RemoteRemoved_(
        endpoint, __func__, "QuiloEndpointRemoteMicrophoneRemoved", &impl->remoteMicrophones,
        &impl->remoteMicrophoneListener, device,
        [target](QuiloEndpointImpl* i)
        {
            for (ZelSharedPtr* s = i->localSpeakers.begin; s != i->localSpeakers.end; ++s)
                QuiloRemoteMicrophoneRemoveFromLocalSpeaker(target, s);
        },
        user, call, room, participant);
    QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, device, QUILO_DEVICETYPE_RemoteMicrophone);
}

void QuiloEndpointOnRemoteMicrophoneUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteMicrophone* device,
                                             const QuiloUser* user, const QuiloCall* call,
                                             const QuiloRoom* room, const QuiloParticipant* participant,
                                             QuiloDeviceState state)
{
    RemoteUpdated_(endpoint, __func__, "QuiloEndpointOnRemoteMicrophoneStateUpdated",
                   &Impl_(endpoint)->remoteMicrophoneListener, device, user, call, room, participant, state);
}

void QuiloEndpointOnRemoteWindowShareAdded_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                            const QuiloUser* user, const QuiloCall* call,
                                            const QuiloRoom* room, const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    RemoteAdded_(endpoint, __func__, "QuiloEndpointRemoteWindowShareAdded", &impl->remoteWindowShares,
                 &impl->remoteWindowShareListener, device, user, call, room, participant);
}

void QuiloEndpointOnRemoteWindowShareRemoved_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                              const QuiloUser* user, const QuiloCall* call,
                                              const QuiloRoom* room, const QuiloParticipant* participant)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloRemoteWindowShare* target = const_cast<QuiloRemoteWindowShare*>(device);
    RemoteRemoved_(
        endpoint, __func__, "QuiloEndpointRemoteWindowShareRemoved", &impl->remoteWindowShares,
        &impl->remoteWindowShareListener, device,
        [target](QuiloEndpointImpl* i)
        {
            for (ZelSharedPtr* r = i->localRenderers.begin; r != i->localRenderers.end; ++r)
                QuiloRemoteWindowShareRemoveFromLocalRenderer(target, r);
        },
        user, call, room, participant);
    QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, device, QUILO_DEVICETYPE_RemoteWindowShare);
}

void QuiloEndpointOnRemoteWindowShareUpdated_(QuiloEndpoint* endpoint, const QuiloRemoteWindowShare* device,
                                              const QuiloUser* user, const QuiloCall* call,
                                              const QuiloRoom* room, const QuiloParticipant* participant,
                                              QuiloDeviceState state)
{
    RemoteUpdated_(endpoint, __func__, "QuiloEndpointOnRemoteWindowShareStateUpdated",
                   &Impl_(endpoint)->remoteWindowShareListener, device, user, call, room, participant, state);
}
