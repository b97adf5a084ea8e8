#include "Zel/Os/ZelLog.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "schemas/Props/ZelSchemaProps.h"
#include "api/QuiloNetworkInterface.h"
#include "api/renderers/QuiloLocalRenderer.h"

#include <math.h>

static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

/* ---- detection ---- */

ZelBool QuiloEndpointStartLocalCameraDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    /* While the first enumeration fills the list, cameras are not switched to one by one: the default
       is chosen once, at the end. */
    ZelBool suspended = ZEL_FALSE;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        if (impl->camera.autoDefault && !impl->cameraDetectionStarted)
        {
            impl->camera.autoDefault = 0;
            suspended = ZEL_TRUE;
        }
    }
    ZelBool virtualStarted = ZEL_FALSE;
    if (QuiloEndpointHasVirtualDeviceManager_())
        virtualStarted = QuiloEndpointImplStartVirtualDeviceDetection(impl);
    else
        QuiloEndpointImplStartLocalCameraDetection(impl);
    if (suspended)
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        impl->camera.autoDefault = 1;
        QuiloEndpointSelectDefaultCamera_(endpoint, NULL);
    }
    return impl->cameraDetectionStarted || virtualStarted;
}

ZelBool QuiloEndpointStartLocalMicrophoneDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    if (QuiloEndpointHasVirtualDeviceManager_())
        return QuiloEndpointImplStartVirtualDeviceDetection(impl);
    if (QuiloEndpointImplStartLocalSpeakerDetection(impl))
        QuiloEndpointImplStartLocalMicrophoneDetection(impl);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointStartLocalSpeakerDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    if (QuiloEndpointHasVirtualDeviceManager_())
        return QuiloEndpointImplStartVirtualDeviceDetection(impl);
    return QuiloEndpointImplStartLocalSpeakerDetection(impl) &&
           QuiloEndpointImplStartLocalMicrophoneDetection(impl);
}

ZelBool QuiloEndpointStartLocalWindowShareDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return QuiloEndpointHasVirtualShareManager_() ? QuiloEndpointImplStartVirtualShareDetection(impl)
                                                  : QuiloEndpointImplStartLocalWindowShareDetection(impl);
}

ZelBool QuiloEndpointStartLocalMonitorDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return QuiloEndpointHasVirtualShareManager_() ? QuiloEndpointImplStartVirtualShareDetection(impl)
                                                  : QuiloEndpointImplStartLocalMonitorDetection(impl);
}

/* Both audio managers stop together, microphones first, whichever was asked. */
static void QuiloEndpointStopAudioDetection_(QuiloEndpointImpl* impl)
{
    if (QuiloEndpointHasVirtualDeviceManager_())
        QuiloEndpointImplStopVirtualDeviceDetection(impl);
    else
    {
        QuiloEndpointImplStopLocalMicrophoneDetection(impl);
        QuiloEndpointImplStopLocalSpeakerDetection(impl);
    }
}

void QuiloEndpointStopLocalCameraDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        impl->camera.autoDefault = 0;
        QuiloEndpointSwitchCameraSimple_(endpoint, NULL, impl->camera.privacy);
    }
    if (QuiloEndpointHasVirtualDeviceManager_())
        QuiloEndpointImplStopVirtualDeviceDetection(impl);
    else
        QuiloEndpointImplStopLocalCameraDetection(impl);
}

void QuiloEndpointStopLocalMicrophoneDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->microphoneLock);
        impl->microphone.autoDefault = 0;
        QuiloEndpointSwitchMicrophoneSimple_(endpoint, NULL, impl->microphone.privacy);
    }
    QuiloEndpointStopAudioDetection_(impl);
}

void QuiloEndpointStopLocalSpeakerDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        impl->speaker.autoDefault = 0;
        QuiloEndpointSwitchSpeakerSimple_(endpoint, NULL, impl->speaker.privacy);
    }
    QuiloEndpointStopAudioDetection_(impl);
}

void QuiloEndpointStopLocalWindowShareDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    if (QuiloEndpointHasVirtualShareManager_())
        QuiloEndpointImplStopVirtualShareDetection(impl);
    else
        QuiloEndpointImplStopLocalWindowShareDetection(impl);
}

void QuiloEndpointStopLocalMonitorDetection(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return;
    if (QuiloEndpointHasVirtualShareManager_())
        QuiloEndpointImplStopVirtualShareDetection(impl);
    else
        QuiloEndpointImplStopLocalMonitorDetection(impl);
}

/* ---- local listeners ---- */

/* The writes wait for deliveries on other threads; made before taking deviceLock, which such a
   delivery may be waiting for inside the guard. A registration leaves the guard disabled for its
   replay to enable. */
template <typename Listener, typename Added, typename Removed, typename Selected, typename StateUpdated>
static void StoreLocalListener_(Listener* listener, Added onAdded, Removed onRemoved, Selected onSelected,
                                StateUpdated onStateUpdated, ZelBool enable)
{
    ZelCallbackGuardDisable(&listener->guard);
    listener->onAdded = onAdded;
    listener->onRemoved = onRemoved;
    listener->onStateUpdated = onStateUpdated;
    listener->onSelected = onSelected;
    if (enable)
        ZelCallbackGuardEnable(&listener->guard);
}

/* What the listener would have heard had it been there from the start, on this thread. The events
   report an addition outside deviceLock: one listed before this point, whose report finds the guard
   disabled or the replay's mark above it, is told here; one listed after it, by its event. */
template <typename Listener>
static void ReplayLocal_(QuiloEndpoint* endpoint, Listener* listener, ZelMutex* selectionLock,
                         ZelVector<ZelSharedPtr>* list, const QuiloEndpointSelection* selection)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold selectionHold(impl, selectionLock == &impl->deviceLock ? NULL : selectionLock);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    listener->replayedThrough.store(listener->added);
    ZelCallbackGuardEnable(&listener->guard);
    if (!ZelCallbackGuardEnter(&listener->guard))
        return;
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
    {
        if (listener->onAdded)
            listener->onAdded(endpoint, it);
        if (listener->onSelected && selection->selectedValid && selection->selected.object == it->object)
            listener->onSelected(endpoint, it);
    }
    ZelCallbackGuardLeave(&listener->guard);
}

#define QUILO_ENDPOINT_LOCAL_REGISTRATION_(Kind, list, selection, selectionLock, start)                      \
    ZelBool QuiloEndpointRegisterLocal##Kind##EventListener(                                                 \
        QuiloEndpoint* endpoint, QuiloEndpointOnLocal##Kind##Added onAdded,                                  \
        QuiloEndpointOnLocal##Kind##Removed onRemoved, QuiloEndpointOnLocal##Kind##Selected onSelected,      \
        QuiloEndpointOnLocal##Kind##StateUpdated onStateUpdated)                                             \
    {                                                                                                        \
        QuiloEndpointImpl* impl = Impl_(endpoint);                                                           \
        if (!impl)                                                                                           \
            return ZEL_FALSE;                                                                                \
        if (!(start))                                                                                        \
        {                                                                                                    \
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,                                                           \
                             "QuiloEndpointRegisterLocal" #Kind "EventListener failed");                     \
            return ZEL_FALSE;                                                                                \
        }                                                                                                    \
        StoreLocalListener_(&impl->local##Kind##Listener, onAdded, onRemoved, onSelected, onStateUpdated,    \
                            ZEL_FALSE);                                                                      \
        ReplayLocal_(endpoint, &impl->local##Kind##Listener, selectionLock, &impl->list, &impl->selection);  \
        return ZEL_TRUE;                                                                                     \
    }                                                                                                        \
    ZelBool QuiloEndpointUnregisterLocal##Kind##EventListener(QuiloEndpoint* endpoint)                       \
    {                                                                                                        \
        if (!Impl_(endpoint))                                                                                \
            return ZEL_FALSE;                                                                                \
        QuiloEndpointStopLocal##Kind##Detection(endpoint);                                                   \
        StoreLocalListener_(                                                                                 \
            &Impl_(endpoint)->local##Kind##Listener, (QuiloEndpointOnLocal##Kind##Added)NULL,                \
            (QuiloEndpointOnLocal##Kind##Removed)NULL, (QuiloEndpointOnLocal##Kind##Selected)NULL,           \
            (QuiloEndpointOnLocal##Kind##StateUpdated)NULL, ZEL_TRUE);                                       \
        return ZEL_TRUE;                                                                                     \
    }

/* Microphones on platform devices register even when detection fails. */
static ZelBool QuiloEndpointStartForMicrophoneListener_(QuiloEndpoint* endpoint)
{
    if (QuiloEndpointHasVirtualDeviceManager_())
        return QuiloEndpointImplStartVirtualDeviceDetection(Impl_(endpoint));
    QuiloEndpointStartLocalMicrophoneDetection(endpoint);
    return ZEL_TRUE;
}

QUILO_ENDPOINT_LOCAL_REGISTRATION_(Camera, localCameras, camera, &impl->deviceLock,
                                   QuiloEndpointStartLocalCameraDetection(endpoint))
QUILO_ENDPOINT_LOCAL_REGISTRATION_(Microphone, localMicrophones, microphone, &impl->microphoneLock,
                                   QuiloEndpointStartForMicrophoneListener_(endpoint))
QUILO_ENDPOINT_LOCAL_REGISTRATION_(Speaker, localSpeakers, speaker, &impl->deviceLock,
                                   QuiloEndpointStartLocalSpeakerDetection(endpoint))
QUILO_ENDPOINT_LOCAL_REGISTRATION_(Monitor, localMonitors, monitor, &impl->deviceLock,
                                   QuiloEndpointStartLocalMonitorDetection(endpoint))
QUILO_ENDPOINT_LOCAL_REGISTRATION_(WindowShare, localWindowShares, windowShare, &impl->deviceLock,
                                   QuiloEndpointStartLocalWindowShareDetection(endpoint))
#undef QUILO_ENDPOINT_LOCAL_REGISTRATION_

/* ---- simple selection ---- */

ZelBool QuiloEndpointSelectLocalCamera(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    impl->camera.autoDefault = 0;
    return QuiloEndpointSwitchCameraSimple_(endpoint, localCamera, impl->camera.privacy);
}

ZelBool QuiloEndpointSelectLocalMicrophone(QuiloEndpoint* endpoint,
                                           const QuiloLocalMicrophone* localMicrophone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->microphoneLock);
    impl->microphone.autoDefault = 0;
    return QuiloEndpointSwitchMicrophoneSimple_(endpoint, localMicrophone, impl->microphone.privacy);
}

ZelBool QuiloEndpointSelectLocalSpeaker(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    impl->speaker.autoDefault = 0;
    return QuiloEndpointSwitchSpeakerSimple_(endpoint, localSpeaker, impl->speaker.privacy);
}

ZelBool QuiloEndpointSelectLocalMonitor(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointSwitchMonitorSimple_(endpoint, localMonitor);
}

ZelBool QuiloEndpointSelectLocalWindowShare(QuiloEndpoint* endpoint,
                                            const QuiloLocalWindowShare* localWindowShare)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointSwitchWindowSimple_(endpoint, localWindowShare);
}

/* Switches to the known default (a copy: the switch may replace it); false when none is known. */
template <typename Switch>
static ZelBool SelectDefault_(QuiloEndpoint* endpoint, ZelMutex* lock, QuiloEndpointSelection* selection,
                              Switch switchTo)
{
    QuiloEndpointDeviceHold hold(Impl_(endpoint), lock);
    selection->autoDefault = 1;
    if (!selection->defaultKnown)
        return ZEL_FALSE;
    ZelSharedPtr device;
    ZelSharedPtrConstructCopy(&device, &selection->defaultDevice);
    ZelBool ok = switchTo(endpoint, &device, selection->privacy);
    ZelSharedPtrDestruct(&device);
    return ok;
}

ZelBool QuiloEndpointSelectDefaultCamera(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SelectDefault_(endpoint, &impl->deviceLock, &impl->camera, QuiloEndpointSwitchCameraSimple_);
}

ZelBool QuiloEndpointSelectDefaultMicrophone(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SelectDefault_(endpoint, &impl->microphoneLock, &impl->microphone,
                          QuiloEndpointSwitchMicrophoneSimple_);
}

ZelBool QuiloEndpointSelectDefaultSpeaker(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SelectDefault_(endpoint, &impl->deviceLock, &impl->speaker, QuiloEndpointSwitchSpeakerSimple_);
}

ZelBool QuiloEndpointCycleCamera(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    impl->camera.autoDefault = 0;
    return QuiloEndpointCycleCamera_(endpoint);
}

ZelBool QuiloEndpointCycleMicrophone(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->microphoneLock);
    impl->microphone.autoDefault = 0;
    return QuiloEndpointCycleMicrophone_(endpoint);
}

ZelBool QuiloEndpointCycleSpeaker(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    impl->speaker.autoDefault = 0;
    return QuiloEndpointCycleSpeaker_(endpoint);
}

/* The new privacy is kept for later selections even when nothing is selected now. */
template <typename Switch>
static ZelBool SetPrivacy_(QuiloEndpoint* endpoint, ZelMutex* lock, QuiloEndpointSelection* selection,
                           ZelBool privacy, Switch switchTo)
{
    QuiloEndpointDeviceHold hold(Impl_(endpoint), lock);
    ZelBool ok = ZEL_FALSE;
    if (selection->selectedValid)
    {
        ZelSharedPtr device;
        ZelSharedPtrConstructCopy(&device, &selection->selected);
        ok = switchTo(endpoint, &device, privacy);
        ZelSharedPtrDestruct(&device);
    }
    selection->privacy = privacy ? 1 : 0;
    return ok;
}

ZelBool QuiloEndpointSetCameraPrivacy(QuiloEndpoint* endpoint, ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SetPrivacy_(endpoint, &impl->deviceLock, &impl->camera, privacy, QuiloEndpointSwitchCameraSimple_);
}

ZelBool QuiloEndpointSetMicrophonePrivacy(QuiloEndpoint* endpoint, ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SetPrivacy_(endpoint, &impl->microphoneLock, &impl->microphone, privacy,
                       QuiloEndpointSwitchMicrophoneSimple_);
}

ZelBool QuiloEndpointSetSpeakerPrivacy(QuiloEndpoint* endpoint, ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    return SetPrivacy_(endpoint, &impl->deviceLock, &impl->speaker, privacy,
                       QuiloEndpointSwitchSpeakerSimple_);
}

/* ---- preview and mode ---- */

ZelBool QuiloEndpointSetPreview(QuiloEndpoint* endpoint, ZelBool preview)
{
    (void)endpoint;
    (void)preview;
    return ZEL_FALSE;
}

ZelBool QuiloEndpointShowPreview(QuiloEndpoint* endpoint, ZelBool preview)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    for (ZelSharedPtr* r = impl->advancedRenderers.begin; r != impl->advancedRenderers.end; ++r)
        for (ZelSharedPtr* c = impl->advancedCameras.begin; c != impl->advancedCameras.end; ++c)
        {
            preview ? QuiloLocalCameraAddToLocalRenderer(c, r)
                    : QuiloLocalCameraRemoveFromLocalRenderer(c, r);
            impl->cameraPreviewGreenRoom = preview ? 1 : 0;
            impl->cameraPreviewLive = preview ? 1 : 0;
        }
    return ZEL_TRUE;
}

/* Rendering pauses in the background; the camera keeps capturing. */
ZelBool QuiloEndpointSetMode(QuiloEndpoint* endpoint, QuiloEndpointMode mode)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    if (mode != QUILO_ENDPOINTMODE_Default && mode != QUILO_ENDPOINTMODE_Foreground &&
        mode != QUILO_ENDPOINTMODE_Background)
        return ZEL_FALSE;
    if (mode == QUILO_ENDPOINTMODE_Background)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMode QUILO_ENDPOINTMODE_Background");
        ZelMutexHold hold(&impl->rendererLock);
        impl->mode = QUILO_ENDPOINTMODE_Background;
        if (impl->compositeRendererSet)
            QuiloLocalRendererPause(&impl->compositeRenderer);
        else
            for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
                QuiloLocalRendererPause(r);
        return ZEL_TRUE;
    }
    if (mode == QUILO_ENDPOINTMODE_Default)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMode QUILO_ENDPOINTMODE_Default");
        ZelMutexHold hold(&impl->rendererLock);
        impl->mode = QUILO_ENDPOINTMODE_Default;
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMode QUILO_ENDPOINTMODE_Foreground");
    {
        ZelMutexHold hold(&impl->rendererLock);
        if (impl->compositeRendererSet)
            QuiloLocalRendererResume(&impl->compositeRenderer);
        else
            for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
                QuiloLocalRendererResume(r);
        impl->mode = QUILO_ENDPOINTMODE_Foreground;
    }
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    if (impl->camera.selectedValid)
        QuiloLocalCameraReconfigureAsync(&impl->camera.selected);
    return ZEL_TRUE;
}

/* ---- network interfaces ---- */

static ZelBool SetChoice_(QuiloEndpointImpl* impl, QuiloNetworkInterface* choice,
                          const QuiloNetworkInterface* networkInterface)
{
    QuiloNetworkInterface chosen;
    if (networkInterface ? !ZelSharedPtrConstructCopy(&chosen, networkInterface)
                         : !QuiloNetworkInterfaceConstructAny(&chosen, impl->allocator))
        return ZEL_FALSE;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        ZelSharedPtrSwap(choice, &chosen);
    }
    ZelSharedPtrDestruct(&chosen);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSelectDefaultNetworkInterfaceForSignaling(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return SetChoice_(Impl_(endpoint), &Impl_(endpoint)->signalingNetworkInterface, NULL);
}

ZelBool QuiloEndpointSelectDefaultNetworkInterfaceForMedia(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return SetChoice_(Impl_(endpoint), &Impl_(endpoint)->mediaNetworkInterface, NULL);
}

ZelBool QuiloEndpointSelectNetworkInterfaceForSignaling(QuiloEndpoint* endpoint,
                                                        const QuiloNetworkInterface* networkInterface)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return networkInterface &&
           SetChoice_(Impl_(endpoint), &Impl_(endpoint)->signalingNetworkInterface, networkInterface);
}

ZelBool QuiloEndpointSelectNetworkInterfaceForMedia(QuiloEndpoint* endpoint,
                                                    const QuiloNetworkInterface* networkInterface)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return networkInterface &&
           SetChoice_(Impl_(endpoint), &Impl_(endpoint)->mediaNetworkInterface, networkInterface);
}

QuiloNetworkInterface* QuiloEndpointGetSignalingNetworkInterface(QuiloEndpoint* endpoint,
                                                                 QuiloNetworkInterface* networkInterface)
{
    if (!Impl_(endpoint) || !networkInterface)
        return NULL;
    QuiloEndpointDeviceHold hold(Impl_(endpoint), &Impl_(endpoint)->deviceLock);
    return ZelSharedPtrConstructCopy(networkInterface, &Impl_(endpoint)->signalingNetworkInterface);
}

QuiloNetworkInterface* QuiloEndpointGetMediaNetworkInterface(QuiloEndpoint* endpoint,
                                                             QuiloNetworkInterface* networkInterface)
{
    if (!Impl_(endpoint) || !networkInterface)
        return NULL;
    QuiloEndpointDeviceHold hold(Impl_(endpoint), &Impl_(endpoint)->deviceLock);
    return ZelSharedPtrConstructCopy(networkInterface, &Impl_(endpoint)->mediaNetworkInterface);
}

ZelBool QuiloEndpointGetMediaNetworkInterfaces(QuiloEndpoint* endpoint,
                                               ZelVector_QuiloNetworkInterface* networkInterfaces)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !networkInterfaces)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr>* out = reinterpret_cast<ZelVector<ZelSharedPtr>*>(networkInterfaces);
    ZelVector<ZelNetworkInterface> current;
    ZelVectorConstructDefault(&current, impl->allocator);
    if (!ZelNetworkInterfaceManagerGetInterfaces(&impl->networkInterfaceManager, &current))
    {
        ZelVectorDestruct(&current);
        return ZEL_FALSE;
    }
    QuiloNetworkInterface choice;
    QuiloEndpointGetMediaNetworkInterface(endpoint, &choice);
    ZelBool any = QuiloNetworkInterfaceIsAny(&choice);
    ZelBool found = any;
    for (size_t i = 0; i < ZelVectorSize(&current) && !(found && !any); ++i)
    {
        QuiloNetworkInterface built;
        if (!QuiloNetworkInterfaceConstructFromZelNetworkInterface(&built, &current.begin[i],
                                                                   impl->allocator))
            continue;
        if (any || QuiloNetworkInterfaceEqual(&built, &choice))
        {
            ZelVectorPushBack(out, &built);
            found = ZEL_TRUE;
        }
        ZelSharedPtrDestruct(&built);
    }
    ZelSharedPtrDestruct(&choice);
    ZelVectorDestruct(&current);
    return found;
}

/* ---- location and pool ---- */

ZelBool QuiloEndpointStartLocationDetection(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointImplStartLocationDetection(Impl_(endpoint));
}

void QuiloEndpointStopLocationDetection(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return;
    QuiloEndpointImplStopLocationDetection(Impl_(endpoint));
}

ZelBool QuiloEndpointIsLocationSet_(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    return impl->locationSet;
}

ZelBool QuiloEndpointSetLocation_(QuiloEndpoint* endpoint, double latitude, double longitude)
{
    /* Minutes are whole 32-bit numbers: a value that names no place (NaN, infinite, past the poles or
       the date line) has none, and converting it is undefined. */
    if (!(fabs(latitude) <= 90.0 && fabs(longitude) <= 180.0))
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelVector<ZelWeakPtr> users;
    ZelVectorConstructDefault(&users, impl->allocator);
    ZelSharedPtr location; /* ZelGeoCoords */
    bool built;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        impl->latitudeMinutes = (int32_t)trunc(latitude * 60.0);
        impl->longitudeMinutes = (int32_t)trunc(longitude * 60.0);
        impl->locationSet = 1;
        built = ZelGeoCoordsConstruct(&location, impl->latitudeMinutes, impl->longitudeMinutes, impl->allocator) !=
                NULL;
        if (built)
            ZelVectorAssign(&users, &impl->users);
    }
    /* The line belongs to the location manager's category; the endpoint reaches that module only
       through its device seam, so the number is looked up. */
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, ZelLogFindCategory("ZelLocationManager"), __FILE__, __LINE__, __func__,
                 "QuiloEndpointSetLocation latitude %+.6f, longitude %+.6f", latitude, longitude);
    /* Each live user announces the new location through its service. */
    if (built)
    {
        for (ZelWeakPtr* weak = users.begin; weak != users.end; ++weak)
        {
            QuiloUserLocked_ user(weak);
            if (user.impl != NULL)
                QuiloUserSetLocation_(&user.handle, &location);
        }
        ZelSharedPtrDestruct(&location);
    }
    ZelVectorDestruct(&users);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSetLocation(QuiloEndpoint* endpoint, double latitude, double longitude)
{
    if (!Impl_(endpoint))
        return ZEL_FALSE;
    return QuiloEndpointSetLocation_(endpoint, latitude, longitude);
}

void QuiloEndpointOnLocationChanged_(ZelLocationManager* manager, const ZelLocation* location, void* context)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(context)))
        return;
    /* The detector reports degrees and the setter makes the minutes: converting here as well would
       store sixty times the real position. */
    QuiloEndpointSetLocation_(&endpoint, location->latitude, location->longitude);
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

ZelBool QuiloEndpointSetPoolId(QuiloEndpoint* endpoint, const char* poolId)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        if (!ZelStringAssignCStr(&impl->poolId, poolId ? poolId : ""))
            return ZEL_FALSE;
        impl->poolIdSet = 1;
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetPoolId %s", poolId ? poolId : "");
    return ZEL_TRUE;
}
