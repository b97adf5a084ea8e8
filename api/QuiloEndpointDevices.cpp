#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "api/QuiloCall.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloVirtualDeviceManager.h"
#include "api/renderers/QuiloLocalRenderer.h"
#include "api/script/QuiloEnumNames.h"
#include "devices/ZelScreenManager.h"

#include <mutex>

static QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

#define QUILO_ENDPOINT_LOG_AS_(level, function, ...)                                                         \
    ZelLogPrintf((level), QuiloClientGetLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)

static const char* NameOrNone_(const ZelString* name)
{
    return name && name->data ? name->data : "NONE";
}

static ZelBool SameObject_(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    return a && b && a->object == b->object;
}

static ZelSharedPtr* FindObject_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
        if (SameObject_(it, device))
            return it;
    return NULL;
}

static ZelBool RemoveObject_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    ZelSharedPtr* found = FindObject_(list, device);
    if (found)
        ZelVectorErase(list, found);
    return found != NULL;
}

/* One select must be undone by one unselect, so a device is listed once. */
static void AppendOnce_(ZelVector<ZelSharedPtr>* list, const ZelSharedPtr* device)
{
    if (!FindObject_(list, device))
        ZelVectorPushBack(list, device);
}

static void SelectionConstruct_(QuiloEndpointSelection* selection)
{
    ZelSharedPtrConstructDefault(&selection->selected);
    selection->selectedValid = 0;
    ZelSharedPtrConstructDefault(&selection->defaultDevice);
    selection->defaultKnown = 0;
    selection->autoDefault = 1;
    selection->privacy = 0;
}

static void SelectionDestruct_(QuiloEndpointSelection* selection)
{
    ZelSharedPtrDestruct(&selection->selected);
    ZelSharedPtrDestruct(&selection->defaultDevice);
}

static void SelectionSetSelected_(QuiloEndpointSelection* selection, const ZelSharedPtr* device)
{
    ZelSharedPtrDestruct(&selection->selected);
    ZelSharedPtrConstructDefault(&selection->selected);
    selection->selectedValid = 0;
    if (device && ZelSharedPtrConstructCopy(&selection->selected, device))
        selection->selectedValid = 1;
}

static void SelectionSetDefault_(QuiloEndpointSelection* selection, const ZelSharedPtr* device)
{
    ZelSharedPtrDestruct(&selection->defaultDevice);
    ZelSharedPtrConstructDefault(&selection->defaultDevice);
    selection->defaultKnown = 0;
    if (device && ZelSharedPtrConstructCopy(&selection->defaultDevice, device))
        selection->defaultKnown = 1;
}

static ZelBool IsSelected_(const QuiloEndpointSelection* selection, const ZelSharedPtr* device)
{
    return selection->selectedValid && SameObject_(&selection->selected, device);
}

static ZelBool IsDefault_(const QuiloEndpointSelection* selection, const ZelSharedPtr* device)
{
    return selection->defaultKnown && SameObject_(&selection->defaultDevice, device);
}

template <typename Listener>
static void ListenerConstruct_(Listener* listener, ZelAllocator* allocator, ZelBool* ok)
{
    /* Built whatever failed before: the destruct that follows a failure frees every one. */
    *ok = (ZelCallbackGuardConstruct(&listener->guard, allocator) != NULL) && *ok;
    listener->onAdded = NULL;
    listener->onRemoved = NULL;
    listener->onStateUpdated = NULL;
}

/* ---- process-wide application-fed managers ---- */

static std::mutex gVirtualLock_;
static ZelSharedPtr gVirtualDeviceManager_;
static ZelSharedPtr gVirtualShareManager_;
static std::atomic<uint8_t> gVirtualDeviceManagerInstalled_{0};
static std::atomic<uint8_t> gVirtualShareManagerInstalled_{0};
static std::atomic<uint8_t> gVirtualDeviceDetectionStarted_{0};
static std::atomic<uint8_t> gVirtualShareDetectionStarted_{0};

/* A counted copy to call outside the lock, or false when none is installed. */
static ZelBool VirtualManagerCopy_(ZelSharedPtr* slot, const std::atomic<uint8_t>* installed,
                                   ZelSharedPtr* copy)
{
    std::lock_guard<std::mutex> hold(gVirtualLock_);
    return installed->load() && ZelSharedPtrConstructCopy(copy, slot) != NULL;
}

static ZelBool VirtualManagerInstall_(ZelSharedPtr* slot, std::atomic<uint8_t>* installed,
                                      const ZelSharedPtr* manager)
{
    ZelSharedPtr previous;
    ZelSharedPtrConstructDefault(&previous);
    {
        std::lock_guard<std::mutex> hold(gVirtualLock_);
        if (installed->load())
            ZelSharedPtrSwap(&previous, slot);
        if (!ZelSharedPtrConstructCopy(slot, manager))
        {
            installed->store(0);
            return ZEL_FALSE;
        }
        installed->store(1);
    }
    /* The previous manager's last release may run its own teardown: outside the lock. */
    ZelSharedPtrDestruct(&previous);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointHasVirtualDeviceManager_(void)
{
    return gVirtualDeviceManagerInstalled_.load();
}

ZelBool QuiloEndpointHasVirtualShareManager_(void)
{
    return gVirtualShareManagerInstalled_.load();
}

ZelBool QuiloEndpointIsVirtualDeviceDetectionStarted_(void)
{
    return gVirtualDeviceDetectionStarted_.load();
}

ZelBool QuiloEndpointIsVirtualShareDetectionStarted_(void)
{
    return gVirtualShareDetectionStarted_.load();
}

void QuiloEndpointReleaseVirtualManagers_(void)
{
    ZelSharedPtr device, share;
    ZelSharedPtrConstructDefault(&device);
    ZelSharedPtrConstructDefault(&share);
    {
        std::lock_guard<std::mutex> hold(gVirtualLock_);
        if (gVirtualDeviceManagerInstalled_.exchange(0))
            ZelSharedPtrSwap(&device, &gVirtualDeviceManager_);
        if (gVirtualShareManagerInstalled_.exchange(0))
            ZelSharedPtrSwap(&share, &gVirtualShareManager_);
        gVirtualDeviceDetectionStarted_.store(0);
        gVirtualShareDetectionStarted_.store(0);
    }
    ZelSharedPtrDestruct(&device);
    ZelSharedPtrDestruct(&share);
}

ZelBool QuiloEndpointSetVirtualDeviceManager(const QuiloVirtualDeviceManager* manager)
{
    if (!manager || !manager->object)
        return ZEL_FALSE;
    return VirtualManagerInstall_(&gVirtualDeviceManager_, &gVirtualDeviceManagerInstalled_, manager);
}

ZelBool QuiloEndpointSetVirtualShareManager(const QuiloVirtualShareManager* manager)
{
    if (!manager || !manager->object)
        return ZEL_FALSE;
    return VirtualManagerInstall_(&gVirtualShareManager_, &gVirtualShareManagerInstalled_, manager);
}

static void VirtualManagersSetMediaState_(const QuiloEndpoint* endpoint, uint32_t state)
{
    ZelSharedPtr manager;
    if (VirtualManagerCopy_(&gVirtualDeviceManager_, &gVirtualDeviceManagerInstalled_, &manager))
    {
        QuiloVirtualDeviceManagerSetMediaState_(&manager, endpoint, state);
        ZelSharedPtrDestruct(&manager);
    }
    if (VirtualManagerCopy_(&gVirtualShareManager_, &gVirtualShareManagerInstalled_, &manager))
    {
        QuiloVirtualShareManagerSetMediaState_(&manager, endpoint, state);
        ZelSharedPtrDestruct(&manager);
    }
}

/* ---- life ---- */

ZelBool QuiloEndpointImplConstructDevices_(QuiloEndpointImpl* impl)
{
    ZelAllocator* a = impl->allocator;
    ZelBool ok = ZEL_TRUE;
    ListenerConstruct_(&impl->localCameraListener, a, &ok);
    ListenerConstruct_(&impl->localMicrophoneListener, a, &ok);
    ListenerConstruct_(&impl->localSpeakerListener, a, &ok);
    ListenerConstruct_(&impl->localWindowShareListener, a, &ok);
    ListenerConstruct_(&impl->localMonitorListener, a, &ok);
    ListenerConstruct_(&impl->localRendererListener, a, &ok);
    impl->localCameraListener.onSelected = NULL;
    impl->localMicrophoneListener.onSelected = NULL;
    impl->localSpeakerListener.onSelected = NULL;
    impl->localMonitorListener.onSelected = NULL;
    impl->localWindowShareListener.onSelected = NULL;
    impl->localRendererListener.onSelected = NULL;
    ListenerConstruct_(&impl->remoteCameraListener, a, &ok);
    ListenerConstruct_(&impl->remoteMicrophoneListener, a, &ok);
    ListenerConstruct_(&impl->remoteSpeakerListener, a, &ok);
    ListenerConstruct_(&impl->remoteWindowShareListener, a, &ok);
    ListenerConstruct_(&impl->remoteRendererListener, a, &ok);
    ListenerConstruct_(&impl->networkInterfaceListener, a, &ok);
    impl->networkInterfaceListener.onSelected = NULL;
    for (ZelVector<ZelSharedPtr>* list :
         {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
          &impl->localWindowShares, &impl->localMonitors, &impl->advancedCameras, &impl->advancedMicrophones,
          &impl->advancedSpeakers, &impl->advancedRenderers, &impl->advancedWindowShares,
          &impl->advancedMonitors, &impl->remoteCameras, &impl->remoteMicrophones, &impl->remoteSpeakers,
          &impl->remoteRenderers, &impl->remoteWindowShares})
        ZelVectorConstructDefault(list, a);
    ZelVectorConstructDefault(&impl->networkInterfaces, a);
    for (QuiloNetworkInterface* any : {&impl->signalingNetworkInterface, &impl->mediaNetworkInterface})
        if (QuiloNetworkInterfaceConstructAny(any, a) == NULL)
        {
            /* Left empty, so that the destruct that follows the failure can release it. */
            ZelSharedPtrConstructDefault(any);
            ok = ZEL_FALSE;
        }
    for (QuiloEndpointSelection* selection :
         {&impl->camera, &impl->microphone, &impl->speaker, &impl->monitor, &impl->windowShare})
        SelectionConstruct_(selection);
    impl->cameraPreviewGreenRoom = 1;
    impl->cameraPreviewLive = 1;
    impl->monitorPreviewLive = 0;
    impl->windowSharePreviewLive = 0;
    ok = (ZelMutexConstruct(&impl->microphoneLock) != NULL) && ok;
    ok = QuiloEndpointImplConstructCustomLayout_(impl) && ok;
    ok = (ZelMutexConstruct(&impl->deviceLock) != NULL) && ok;
    ZelVectorConstructDefault(&impl->users, a);
    impl->compositeRendererSet = 0;
    ZelSharedPtrConstructDefault(&impl->compositeRenderer);
    impl->compositeRendererParticipants = 0;
    ok = (ZelMutexConstruct(&impl->detectionLock) != NULL) && ok;
    impl->cameraDetectionStarted = 0;
    impl->microphoneDetectionStarted = 0;
    impl->speakerDetectionStarted = 0;
    impl->monitorDetectionStarted = 0;
    impl->windowShareDetectionStarted = 0;
    impl->locationDetectionStarted = 0;
    impl->mediaState = 0;
    impl->mode = QUILO_ENDPOINTMODE_Default;
    impl->latitudeMinutes = 0;
    impl->longitudeMinutes = 0;
    impl->locationSet = 0;
    ok = (ZelStringConstructDefault(&impl->poolId, a) != NULL) && ok;
    impl->poolIdSet = 0;
    /* Built after the endpoint id; the destruct frees whichever exist. */
    impl->videoCapturerManager = NULL;
    impl->audioCapturerManager = NULL;
    impl->audioPlaybackManager = NULL;
    impl->windowCapturerManager = NULL;
    impl->screenManager = NULL;
    impl->locationManager = NULL;
    return ok;
}

ZelBool QuiloEndpointImplConstructManagers_(QuiloEndpointImpl* impl)
{
    ZelAllocator* a = impl->allocator;
    impl->videoCapturerManager = QuiloVideoCapturerManagerConstruct(a);
    impl->audioCapturerManager = QuiloAudioCapturerManagerConstruct(a);
    impl->audioPlaybackManager = QuiloAudioPlaybackManagerConstruct(a);
    impl->screenManager = QuiloScreenManagerConstruct(QuiloEndpointOnScreenAdded_,
                                                    QuiloEndpointOnScreenRemoved_, &impl->weakSelf, a);
    impl->windowCapturerManager = QuiloWindowCapturerManagerConstruct(a);
    impl->locationManager = QuiloLocationManagerConstruct(a);
    return impl->videoCapturerManager && impl->audioCapturerManager && impl->audioPlaybackManager &&
           impl->screenManager && impl->windowCapturerManager && impl->locationManager;
}

/* The destruct stops detection early only when nothing else holds the endpoint; when a report or job
   held it then, the teardown stops detection after the last reference has gone, when no report can lock
   it: the removals then still take each wrapper off its platform object, which the manager frees next. */
static thread_local QuiloEndpointImpl* tTearingDown_ = NULL;

void QuiloEndpointImplStopDetection_(QuiloEndpointImpl* impl)
{
    QuiloEndpointImplStopLocalCameraDetection(impl);
    QuiloEndpointImplStopLocalMicrophoneDetection(impl);
    QuiloEndpointImplStopLocalSpeakerDetection(impl);
    QuiloEndpointImplStopLocalWindowShareDetection(impl);
    QuiloEndpointImplStopLocalMonitorDetection(impl);
    QuiloEndpointImplStopLocationDetection(impl);
}

void QuiloEndpointImplStopDevices_(QuiloEndpointImpl* impl)
{
    ZelSharedPtrClear(&impl->compositeRenderer);
    impl->compositeRendererSet = 0;
    /* Each stop waits for a report in flight; none comes afterwards. */
    tTearingDown_ = impl;
    QuiloEndpointImplStopDetection_(impl);
    tTearingDown_ = NULL;
}

static void DropDeviceWalks_(QuiloEndpointImpl* impl);

void QuiloEndpointImplEndRenderers_(QuiloEndpointImpl* impl)
{
    DropDeviceWalks_(impl);
    QuiloEndpointImplEndCustomLayout_(impl);
    QuiloEndpointDestructStep_("frameListeners");
}

template <typename Manager>
static void DestructManager_(Manager** manager, void (*destruct)(Manager*), const char* step)
{
    if (*manager == NULL)
        return;
    destruct(*manager);
    *manager = NULL;
    QuiloEndpointDestructStep_(step);
}

static void DestructInterfaceManager_(ZelNetworkInterfaceManager* interfaceManager)
{
    if (interfaceManager == NULL)
        return;
    ZelNetworkInterfaceManagerDestruct(interfaceManager);
    QuiloEndpointDestructStep_("networkInterfaceManager");
}

void QuiloEndpointImplDestructManagers_(QuiloEndpointImpl* impl, ZelNetworkInterfaceManager* interfaceManager,
                                        ZelBool reverseOfConstruction)
{
    if (reverseOfConstruction)
    {
        DestructInterfaceManager_(interfaceManager);
        DestructManager_(&impl->locationManager, QuiloLocationManagerDestruct, "locationManager");
        DestructManager_(&impl->windowCapturerManager, QuiloWindowCapturerManagerDestruct,
                         "windowCapturerManager");
    }
    else
    {
        DestructManager_(&impl->windowCapturerManager, QuiloWindowCapturerManagerDestruct,
                         "windowCapturerManager");
        DestructInterfaceManager_(interfaceManager);
        DestructManager_(&impl->locationManager, QuiloLocationManagerDestruct, "locationManager");
    }
    DestructManager_(&impl->screenManager, QuiloScreenManagerDestruct, "screenManager");
    DestructManager_(&impl->audioPlaybackManager, QuiloAudioPlaybackManagerDestruct, "audioPlaybackManager");
    DestructManager_(&impl->audioCapturerManager, QuiloAudioCapturerManagerDestruct, "audioCapturerManager");
    DestructManager_(&impl->videoCapturerManager, QuiloVideoCapturerManagerDestruct, "videoCapturerManager");
}

void QuiloEndpointImplDestructListeners_(QuiloEndpointImpl* impl)
{
    ZelVectorDestruct(&impl->users);
    const struct
    {
        ZelCallbackGuard* guard;
        const char* step;
    } guards[] = {
        {&impl->localCameraListener.guard, "localCameraListener"},
        {&impl->localMicrophoneListener.guard, "localMicrophoneListener"},
        {&impl->localSpeakerListener.guard, "localSpeakerListener"},
        {&impl->localWindowShareListener.guard, "localWindowShareListener"},
        {&impl->localMonitorListener.guard, "localMonitorListener"},
        {&impl->localRendererListener.guard, "localRendererListener"},
        {&impl->remoteCameraListener.guard, "remoteCameraListener"},
        {&impl->remoteMicrophoneListener.guard, "remoteMicrophoneListener"},
        {&impl->remoteSpeakerListener.guard, "remoteSpeakerListener"},
        {&impl->remoteWindowShareListener.guard, "remoteWindowShareListener"},
        {&impl->remoteRendererListener.guard, "remoteRendererListener"},
    };
    for (const auto& g : guards)
    {
        ZelCallbackGuardDestruct(g.guard);
        QuiloEndpointDestructStep_(g.step);
    }
}

void QuiloEndpointImplDestructLists_(QuiloEndpointImpl* impl)
{
    ZelSharedPtrDestruct(&impl->compositeRenderer);
    for (ZelVector<ZelSharedPtr>* list :
         {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
          &impl->localWindowShares, &impl->localMonitors, &impl->advancedCameras, &impl->advancedMicrophones,
          &impl->advancedSpeakers, &impl->advancedRenderers, &impl->advancedWindowShares,
          &impl->advancedMonitors, &impl->remoteCameras, &impl->remoteMicrophones, &impl->remoteSpeakers,
          &impl->remoteRenderers, &impl->remoteWindowShares})
        ZelVectorDestruct(list);
    QuiloEndpointDestructStep_("deviceLists");
    for (QuiloEndpointSelection* selection :
         {&impl->camera, &impl->microphone, &impl->speaker, &impl->monitor, &impl->windowShare})
        SelectionDestruct_(selection);
    ZelMutexDestruct(&impl->detectionLock);
    ZelMutexDestruct(&impl->microphoneLock);
}

void QuiloEndpointImplDestructDevices_(QuiloEndpointImpl* impl)
{
    QuiloEndpointImplStopDevices_(impl);
    QuiloEndpointImplEndRenderers_(impl);
    QuiloEndpointImplDestructManagers_(impl, NULL, ZEL_TRUE);
    ZelStringDestruct(&impl->poolId);
    QuiloEndpointImplDestructListeners_(impl);
    ZelCallbackGuardDestruct(&impl->networkInterfaceListener.guard);
    ZelMutexDestruct(&impl->deviceLock);
    QuiloEndpointImplDestructCustomLayout_(impl);
    QuiloNetworkInterfaceDestruct(&impl->signalingNetworkInterface);
    QuiloNetworkInterfaceDestruct(&impl->mediaNetworkInterface);
    ZelVectorDestruct(&impl->networkInterfaces);
    QuiloEndpointImplDestructLists_(impl);
}

/* ---- detection ---- */

template <typename Start>
static ZelBool StartDetection_(QuiloEndpointImpl* impl, std::atomic<uint8_t>* started, const char* function,
                               const char* message, Start start)
{
    if (started->load())
        return ZEL_TRUE;
    ZelMutexHold hold(&impl->detectionLock);
    if (!started->load())
    {
        if (start())
        {
            started->store(1);
            QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, function, "%s", message);
        }
        else
            QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_WARNING, function, "%s failed", message);
    }
    return started->load();
}

/* announceFirst: the line comes before the stop, as the location detection's start is before its start. */
template <typename Stop>
static void StopDetection_(QuiloEndpointImpl* impl, std::atomic<uint8_t>* started, const char* function,
                           const char* message, Stop stop, bool announceFirst = false)
{
    /* The stop waits for a report, which may be waiting for these locks. */
    ZelMutexAssertNotHeld(&impl->deviceLock);
    ZelMutexAssertNotHeld(&impl->microphoneLock);
    ZelMutexHold hold(&impl->detectionLock);
    if (!started->load())
        return;
    if (announceFirst)
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, function, "%s", message);
    stop();
    if (!announceFirst)
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, function, "%s", message);
    started->store(0);
}

/* A platform manager's start with the endpoint's callback and weak self. */
template <typename Manager, typename Callback>
static ZelBool StartManager_(QuiloEndpointImpl* impl, std::atomic<uint8_t>* started, const char* function,
                             const char* message, ZelBool (*start)(Manager*, Callback, void*),
                             Manager* manager, Callback callback)
{
    return StartDetection_(impl, started, function, message,
                           [=] { return start(manager, callback, &impl->weakSelf); });
}

ZelBool QuiloEndpointImplStartLocalCameraDetection(QuiloEndpointImpl* impl)
{
    return StartManager_(impl, &impl->cameraDetectionStarted, __func__,
                         "QuiloEndpointStartStartLocalCameraDetection", QuiloVideoCapturerManagerStart,
                         impl->videoCapturerManager, QuiloEndpointOnVideoCapturerEvent_);
}

ZelBool QuiloEndpointImplStartLocalMicrophoneDetection(QuiloEndpointImpl* impl)
{
    return StartManager_(impl, &impl->microphoneDetectionStarted, __func__,
                         "QuiloEndpointStartStartLocalMicrophoneDetection", QuiloAudioCapturerManagerStart,
                         impl->audioCapturerManager, QuiloEndpointOnAudioCapturerEvent_);
}

ZelBool QuiloEndpointImplStartLocalSpeakerDetection(QuiloEndpointImpl* impl)
{
    return StartManager_(impl, &impl->speakerDetectionStarted, __func__,
                         "QuiloEndpointStartStartLocalSpeakerDetection", QuiloAudioPlaybackManagerStart,
                         impl->audioPlaybackManager, QuiloEndpointOnAudioPlaybackEvent_);
}

ZelBool QuiloEndpointImplStartLocalWindowShareDetection(QuiloEndpointImpl* impl)
{
    return StartManager_(impl, &impl->windowShareDetectionStarted, __func__,
                         "QuiloEndpointStartLocalWindowShareDetection", QuiloWindowCapturerManagerStart,
                         impl->windowCapturerManager, QuiloEndpointOnWindowCapturerEvent_);
}

ZelBool QuiloEndpointImplStartLocalMonitorDetection(QuiloEndpointImpl* impl)
{
    return StartDetection_(impl, &impl->monitorDetectionStarted, __func__,
                           "QuiloEndpointStartLocalMonitorDetection",
                           [impl] { return QuiloScreenManagerStart(impl->screenManager); });
}

/* Announced before the start, whatever the detector answers. */
ZelBool QuiloEndpointImplStartLocationDetection(QuiloEndpointImpl* impl)
{
    if (impl->locationDetectionStarted.load())
        return ZEL_TRUE;
    ZelMutexHold hold(&impl->detectionLock);
    if (!impl->locationDetectionStarted.load())
    {
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, __func__, "QuiloEndpointStartLocationDetection");
        if (impl->locationManager &&
            QuiloLocationManagerStart(impl->locationManager, QuiloEndpointOnLocationChanged_,
                                      &impl->weakSelf))
            impl->locationDetectionStarted.store(1);
    }
    return impl->locationDetectionStarted.load();
}

static QuiloEndpoint* EndpointOf_(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint)
{
    return ZelSharedPtrConstructFromWeakPtr(endpoint, &impl->weakSelf);
}

ZelBool QuiloEndpointImplStartVirtualDeviceDetection(QuiloEndpointImpl* impl)
{
    if (gVirtualDeviceDetectionStarted_.load())
        return ZEL_TRUE;
    ZelSharedPtr manager;
    QuiloEndpoint endpoint;
    ZelBool ok = ZEL_FALSE;
    if (VirtualManagerCopy_(&gVirtualDeviceManager_, &gVirtualDeviceManagerInstalled_, &manager))
    {
        if (EndpointOf_(impl, &endpoint))
        {
            ok = QuiloVirtualDeviceManagerStartDetection_(&manager, &endpoint);
            ZelSharedPtrDestruct(&endpoint);
        }
        ZelSharedPtrDestruct(&manager);
    }
    if (ok)
    {
        gVirtualDeviceDetectionStarted_.store(1);
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, __func__, "QuiloEndpointStartVirtualDeviceDetection");
    }
    else
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_WARNING, __func__,
                               "QuiloEndpointStartVirtualDeviceDetection Failed");
    return ok;
}

ZelBool QuiloEndpointImplStartVirtualShareDetection(QuiloEndpointImpl* impl)
{
    ZelSharedPtr manager;
    QuiloEndpoint endpoint;
    ZelBool ok = ZEL_FALSE;
    if (VirtualManagerCopy_(&gVirtualShareManager_, &gVirtualShareManagerInstalled_, &manager))
    {
        if (EndpointOf_(impl, &endpoint))
        {
            ok = QuiloVirtualShareManagerStartDetection_(&manager, &endpoint);
            ZelSharedPtrDestruct(&endpoint);
        }
        ZelSharedPtrDestruct(&manager);
    }
    /* The manager is asked on every start; once one succeeded, stops reach it. */
    if (ok)
        gVirtualShareDetectionStarted_.store(1);
    QUILO_ENDPOINT_LOG_AS_(ok ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_WARNING, __func__, "%s",
                           ok ? "QuiloEndpointStartVirtualShareDetection"
                              : "QuiloEndpointStartVirtualShareDetection Failed");
    return ok;
}

void QuiloEndpointImplStopLocalCameraDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(impl, &impl->cameraDetectionStarted, __func__, "QuiloEndpointStopLocalCameraDetection",
                   [impl] { QuiloVideoCapturerManagerStop(impl->videoCapturerManager); });
}

void QuiloEndpointImplStopLocalMicrophoneDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(impl, &impl->microphoneDetectionStarted, __func__,
                   "QuiloEndpointStopLocalMicrophoneDetection",
                   [impl] { QuiloAudioCapturerManagerStop(impl->audioCapturerManager); });
}

void QuiloEndpointImplStopLocalSpeakerDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(impl, &impl->speakerDetectionStarted, __func__, "QuiloEndpointStopLocalSpeakerDetection",
                   [impl] { QuiloAudioPlaybackManagerStop(impl->audioPlaybackManager); });
}

void QuiloEndpointImplStopLocalWindowShareDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(impl, &impl->windowShareDetectionStarted, __func__,
                   "QuiloEndpointStopLocalWindowShareDetection",
                   [impl] { QuiloWindowCapturerManagerStop(impl->windowCapturerManager); });
}

void QuiloEndpointImplStopLocalMonitorDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(impl, &impl->monitorDetectionStarted, __func__, "QuiloEndpointStopLocalMonitorDetection",
                   [impl] { QuiloScreenManagerStop(impl->screenManager); });
}

void QuiloEndpointImplStopLocationDetection(QuiloEndpointImpl* impl)
{
    StopDetection_(
        impl, &impl->locationDetectionStarted, __func__, "QuiloEndpointStopLocationDetection",
        [impl] { QuiloLocationManagerStop(impl->locationManager); }, true);
}

/* The process-wide started bytes stay set: a later device start does nothing. */
void QuiloEndpointImplStopVirtualDeviceDetection(QuiloEndpointImpl* impl)
{
    ZelSharedPtr manager;
    QuiloEndpoint endpoint;
    if (!gVirtualDeviceDetectionStarted_.load() ||
        !VirtualManagerCopy_(&gVirtualDeviceManager_, &gVirtualDeviceManagerInstalled_, &manager))
        return;
    if (EndpointOf_(impl, &endpoint))
    {
        QuiloVirtualDeviceManagerStopDetection_(&manager, &endpoint);
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, __func__, "QuiloEndpointStopVirtualDeviceDetection");
        ZelSharedPtrDestruct(&endpoint);
    }
    ZelSharedPtrDestruct(&manager);
}

void QuiloEndpointImplStopVirtualShareDetection(QuiloEndpointImpl* impl)
{
    ZelSharedPtr manager;
    QuiloEndpoint endpoint;
    if (!gVirtualShareDetectionStarted_.load() ||
        !VirtualManagerCopy_(&gVirtualShareManager_, &gVirtualShareManagerInstalled_, &manager))
        return;
    if (EndpointOf_(impl, &endpoint))
    {
        QuiloVirtualShareManagerStopDetection_(&manager, &endpoint);
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, __func__, "QuiloEndpointStopVirtualShareDetection");
        ZelSharedPtrDestruct(&endpoint);
    }
    ZelSharedPtrDestruct(&manager);
}

/* ---- reports to the local listeners ---- */

/* listed: the kind's addition count when an Added device was listed; a registration whose replay
   already covered it has told its listener. */
template <typename Listener>
static void ReportLocal_(QuiloEndpoint* endpoint, Listener* listener, const ZelSharedPtr* device,
                         QuiloDeviceState state, uint64_t listed = 0)
{
    if (!ZelCallbackGuardEnter(&listener->guard))
        return;
    if (state == QUILO_DEVICESTATE_Added)
    {
        if (listener->onAdded && listed > listener->replayedThrough.load())
            listener->onAdded(endpoint, device);
    }
    else if (state == QUILO_DEVICESTATE_Removed)
    {
        if (listener->onRemoved)
            listener->onRemoved(endpoint, device);
    }
    else if (listener->onStateUpdated)
        listener->onStateUpdated(endpoint, device, state);
    ZelCallbackGuardLeave(&listener->guard);
}

template <typename Listener>
static void ReportSelected_(QuiloEndpoint* endpoint, Listener* listener, const ZelSharedPtr* device)
{
    if (!ZelCallbackGuardEnter(&listener->guard))
        return;
    if (listener->onSelected)
        listener->onSelected(endpoint, device);
    ZelCallbackGuardLeave(&listener->guard);
}

static const char* StateName_(QuiloDeviceState state)
{
    return QuiloEnumNamesGetName(QUILO_ENUM_NAMES_DEVICESTATE, state);
}

/* Steps 1 to 3 of every kind's event; false when the state is not one of the sixteen (nothing done). */
template <typename Listener>
static ZelBool LocalEvent_(QuiloEndpoint* endpoint, const char* function, const ZelString* name,
                           ZelVector<ZelSharedPtr>* list, Listener* listener, ZelSharedPtr* device,
                           QuiloDeviceState state, void (*disable)(ZelSharedPtr*))
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if ((uint32_t)state > QUILO_DEVICESTATE_Error)
        return ZEL_FALSE;
    QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, function, "%s: %s %s", function, NameOrNone_(name),
                           StateName_(state));
    uint64_t listed = 0;
    if (state == QUILO_DEVICESTATE_Added)
    {
        ZelMutexHold hold(&impl->deviceLock);
        ZelVectorPushBack(list, device);
        listed = ++listener->added;
    }
    else if (state == QUILO_DEVICESTATE_Removed)
    {
        ZelMutexHold hold(&impl->deviceLock);
        RemoveObject_(list, device);
        if (disable)
            disable(device);
    }
    ZEL_TEST_HOOK("QuiloEndpointLocalEvent_Listed");
    ReportLocal_(endpoint, listener, device, state, listed);
    return ZEL_TRUE;
}

/* ---- automatic choice ---- */

void QuiloEndpointSelectDefaultCamera_(QuiloEndpoint* endpoint, const QuiloLocalCamera* candidate)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    if (!candidate)
        for (ZelSharedPtr* it = impl->localCameras.end; it != impl->localCameras.begin;)
            if (!QuiloLocalCameraIsSuspended(--it))
            {
                candidate = it;
                break;
            }
    QuiloLocalCamera chosen;
    ZelSharedPtrConstructDefault(&chosen);
    if (candidate)
        ZelSharedPtrAssign(&chosen, candidate);
    SelectionSetDefault_(&impl->camera, candidate ? &chosen : NULL);
    QuiloEndpointSwitchCameraSimple_(endpoint, candidate ? &chosen : NULL, impl->camera.privacy);
    ZelSharedPtrDestruct(&chosen);
}

static void CameraAddedRule_(QuiloEndpoint* endpoint, QuiloLocalCamera* camera)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        if (!QuiloLocalCameraIsSuspended(camera) && impl->camera.autoDefault)
            QuiloEndpointSelectDefaultCamera_(endpoint, camera);
    }
    ZelBool isBool, value;
    if (QuiloClientFindAdvancedOption("PTZ", &isBool, &value) && isBool)
    {
        QuiloLocalCameraShowCameraControl(camera, value);
        QuiloLocalCameraAllowRemoteCameraControl(camera, ZEL_TRUE);
    }
    if (QuiloClientFindAdvancedOption("ForceDigitalPTZ", &isBool, &value) && isBool)
        QuiloLocalCameraSetControlDigital(camera, value);
}

static void CameraRemovedRule_(QuiloEndpoint* endpoint, QuiloLocalCamera* camera)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QuiloEndpointSelection* selection = &impl->camera;
    if (IsDefault_(selection, camera))
    {
        SelectionSetDefault_(selection, NULL);
        if (selection->autoDefault)
            QuiloEndpointSelectDefaultCamera_(endpoint, NULL);
    }
    if (IsSelected_(selection, camera))
    {
        selection->autoDefault = 1;
        if (selection->defaultKnown)
        {
            QuiloLocalCamera fallback;
            ZelSharedPtrConstructCopy(&fallback, &selection->defaultDevice);
            QuiloEndpointSwitchCameraSimple_(endpoint, &fallback, selection->privacy);
            ZelSharedPtrDestruct(&fallback);
        }
        else
            QuiloEndpointSelectDefaultCamera_(endpoint, NULL);
    }
}

static void CameraStateRule_(QuiloEndpoint* endpoint, QuiloLocalCamera* camera, QuiloDeviceState state)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (state != QUILO_DEVICESTATE_Suspended && state != QUILO_DEVICESTATE_Unsuspended &&
        state != QUILO_DEVICESTATE_InUse && state != QUILO_DEVICESTATE_Available)
        return;
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        if (state == QUILO_DEVICESTATE_Suspended && impl->camera.autoDefault &&
            IsDefault_(&impl->camera, camera))
            QuiloEndpointSelectDefaultCamera_(endpoint, NULL);
        else if (state == QUILO_DEVICESTATE_Unsuspended && impl->camera.autoDefault)
            QuiloEndpointSelectDefaultCamera_(endpoint, camera);
    }
    QuiloLocalCameraReconfigureAsync(camera);
}

/* The microphone's and the speaker's rules, each under its own selection lock. */
template <typename Switch>
static void AudioRemovedRule_(QuiloEndpoint* endpoint, ZelMutex* lock, QuiloEndpointSelection* selection,
                              const ZelSharedPtr* device, Switch switchTo)
{
    QuiloEndpointDeviceHold hold(Impl_(endpoint), lock);
    /* Only a device that is itself selected takes the selection with it: switching to none for the
       loss of the default would silence a microphone or speaker the user chose on purpose. */
    if (IsDefault_(selection, device))
        SelectionSetDefault_(selection, NULL);
    if (IsSelected_(selection, device))
    {
        selection->autoDefault = 1;
        ZelSharedPtr fallback;
        ZelSharedPtrConstructDefault(&fallback);
        if (selection->defaultKnown)
            ZelSharedPtrAssign(&fallback, &selection->defaultDevice);
        switchTo(endpoint, selection->defaultKnown ? &fallback : NULL, selection->privacy);
        ZelSharedPtrDestruct(&fallback);
    }
}

template <typename Switch>
static void AudioDefaultRule_(QuiloEndpoint* endpoint, ZelMutex* lock, QuiloEndpointSelection* selection,
                              const ZelSharedPtr* device, QuiloDeviceState state, Switch switchTo)
{
    if (state != QUILO_DEVICESTATE_DefaultChanged)
        return;
    QuiloEndpointDeviceHold hold(Impl_(endpoint), lock);
    if (!selection->autoDefault)
        return;
    SelectionSetDefault_(selection, device);
    switchTo(endpoint, device, selection->privacy);
}

/* ---- the five device events ---- */

static void DisableCamera_(ZelSharedPtr* device)
{
    QuiloLocalCameraDisable(device);
}
static void DisableMicrophone_(ZelSharedPtr* device)
{
    QuiloLocalMicrophoneDisable(device);
}
static void DisableSpeaker_(ZelSharedPtr* device)
{
    QuiloLocalSpeakerDisable(device);
}
static void DisableWindowShare_(ZelSharedPtr* device)
{
    QuiloLocalWindowShareDisable(device);
}

ZelBool QuiloEndpointDeviceManagerLocalCameraEvent(QuiloEndpoint* endpoint, QuiloLocalCamera* camera,
                                                   QuiloDeviceState state)
{
    if (!Impl_(endpoint) || !camera)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (state == QUILO_DEVICESTATE_Suspended || state == QUILO_DEVICESTATE_InUse)
        QuiloLocalCameraSetSuspended(camera, ZEL_TRUE);
    else if (state == QUILO_DEVICESTATE_Unsuspended || state == QUILO_DEVICESTATE_Available)
        QuiloLocalCameraSetSuspended(camera, ZEL_FALSE);
    if (!LocalEvent_(endpoint, __func__, QuiloLocalCameraGetName(camera), &impl->localCameras,
                     &impl->localCameraListener, camera, state, DisableCamera_))
        return ZEL_TRUE;
    if (state == QUILO_DEVICESTATE_Added)
        CameraAddedRule_(endpoint, camera);
    else if (state == QUILO_DEVICESTATE_Removed)
    {
        CameraRemovedRule_(endpoint, camera);
        QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, camera, QUILO_DEVICETYPE_LocalCamera);
    }
    else
        CameraStateRule_(endpoint, camera, state);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointDeviceManagerLocalMicrophoneEvent(QuiloEndpoint* endpoint,
                                                       QuiloLocalMicrophone* microphone,
                                                       QuiloDeviceState state)
{
    if (!Impl_(endpoint) || !microphone)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!LocalEvent_(endpoint, __func__, QuiloLocalMicrophoneGetName(microphone), &impl->localMicrophones,
                     &impl->localMicrophoneListener, microphone, state, DisableMicrophone_))
        return ZEL_TRUE;
    if (state == QUILO_DEVICESTATE_Removed)
    {
        AudioRemovedRule_(endpoint, &impl->microphoneLock, &impl->microphone, microphone,
                          QuiloEndpointSwitchMicrophoneSimple_);
        QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, microphone, QUILO_DEVICETYPE_LocalMicrophone);
    }
    else if (state != QUILO_DEVICESTATE_Added)
        AudioDefaultRule_(endpoint, &impl->microphoneLock, &impl->microphone, microphone, state,
                          QuiloEndpointSwitchMicrophoneSimple_);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointDeviceManagerLocalSpeakerEvent(QuiloEndpoint* endpoint, QuiloLocalSpeaker* speaker,
                                                    QuiloDeviceState state)
{
    if (!Impl_(endpoint) || !speaker)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!LocalEvent_(endpoint, __func__, QuiloLocalSpeakerGetName(speaker), &impl->localSpeakers,
                     &impl->localSpeakerListener, speaker, state, DisableSpeaker_))
        return ZEL_TRUE;
    if (state == QUILO_DEVICESTATE_Removed)
        AudioRemovedRule_(endpoint, &impl->deviceLock, &impl->speaker, speaker,
                          QuiloEndpointSwitchSpeakerSimple_);
    else if (state != QUILO_DEVICESTATE_Added)
        AudioDefaultRule_(endpoint, &impl->deviceLock, &impl->speaker, speaker, state,
                          QuiloEndpointSwitchSpeakerSimple_);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointDeviceManagerLocalWindowShareEvent(QuiloEndpoint* endpoint, QuiloLocalWindowShare* share,
                                                        QuiloDeviceState state)
{
    if (!Impl_(endpoint) || !share)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!LocalEvent_(endpoint, __func__, QuiloLocalWindowShareGetName(share), &impl->localWindowShares,
                     &impl->localWindowShareListener, share, state, DisableWindowShare_))
        return ZEL_TRUE;
    if (state == QUILO_DEVICESTATE_Removed)
    {
        {
            QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
            if (IsSelected_(&impl->windowShare, share))
                QuiloEndpointSwitchWindowSimple_(endpoint, NULL);
        }
        QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, share, QUILO_DEVICETYPE_LocalWindowShare);
    }
    return ZEL_TRUE;
}

/* A removed monitor is not disabled here: the screen manager's removal does it. */
ZelBool QuiloEndpointDeviceManagerLocalMonitorEvent(QuiloEndpoint* endpoint, QuiloLocalMonitor* monitor,
                                                    QuiloDeviceState state)
{
    if (!Impl_(endpoint) || !monitor)
        return ZEL_FALSE;
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!LocalEvent_(endpoint, __func__, QuiloLocalMonitorGetName(monitor), &impl->localMonitors,
                     &impl->localMonitorListener, monitor, state, NULL))
        return ZEL_TRUE;
    if (state == QUILO_DEVICESTATE_Removed)
    {
        {
            QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
            if (IsSelected_(&impl->monitor, monitor))
                QuiloEndpointSwitchMonitorSimple_(endpoint, NULL);
        }
        QuiloEndpointCustomLayoutRemoveFromAll_(endpoint, monitor, QUILO_DEVICETYPE_LocalMonitor);
    }
    return ZEL_TRUE;
}

ZelBool QuiloEndpointRaiseLocalDeviceEvent(QuiloEndpoint* endpoint, const ZelWeakPtr* device, uint32_t kind,
                                           QuiloDeviceState state)
{
    ZelSharedPtr handle;
    if (ZelSharedPtrConstructFromWeakPtr(&handle, device) == NULL)
        return ZEL_FALSE;
    ZelBool result = ZEL_FALSE;
    switch (kind)
    {
    case 0:
        result = QuiloEndpointDeviceManagerLocalCameraEvent(endpoint, &handle, state);
        break;
    case 1:
        result = QuiloEndpointDeviceManagerLocalMicrophoneEvent(endpoint, &handle, state);
        break;
    case 2:
        result = QuiloEndpointDeviceManagerLocalMonitorEvent(endpoint, &handle, state);
        break;
    case 3:
        result = QuiloEndpointDeviceManagerLocalWindowShareEvent(endpoint, &handle, state);
        break;
    case 4:
        result = QuiloEndpointDeviceManagerLocalSpeakerEvent(endpoint, &handle, state);
        break;
    default:
        break;
    }
    ZelSharedPtrDestruct(&handle);
    return result;
}

/* Every live user of the endpoint, locked, each in turn; the device lock is held only to copy the list. */
template <typename Visit>
static void EachUser_(QuiloEndpointImpl* impl, Visit visit)
{
    ZelVector<ZelWeakPtr> users;
    {
        ZelMutexHold hold(&impl->deviceLock);
        if (ZelVectorConstructCopy(&users, &impl->users) == NULL)
            return;
    }
    for (ZelWeakPtr* weak = users.begin; weak != users.end; ++weak)
    {
        QuiloUserLocked_ user(weak);
        if (user.impl != NULL)
            visit(&user.handle);
    }
    ZelVectorDestruct(&users);
}

template <typename Visit>
static void EachCall_(QuiloEndpointImpl* impl, Visit visit)
{
    EachUser_(impl,
              [&](QuiloUser* user)
              {
                  ZelVector<ZelSharedPtr> calls;
                  ZelVectorConstructDefault(&calls, impl->allocator);
                  QuiloUserGetCalls_(user, &calls);
                  for (ZelSharedPtr* call = calls.begin; call != calls.end; ++call)
                      visit(call);
                  ZelVectorDestruct(&calls);
              });
}

ZelBool QuiloEndpointDeviceManagerMediaFailedEvent(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    EachUser_(impl,
              [&](QuiloUser* user)
              {
                  ZelVector_QuiloRoom rooms;
                  ZelVectorConstructDefault(&rooms, impl->allocator);
                  QuiloUserGetRooms_(user, &rooms);
                  for (QuiloRoom* room = rooms.begin; room != rooms.end; ++room)
                  {
                      QuiloRoomMediaFailed_(room, QUILO_ROOMMEDIAFAILREASON_MediaConnectionLost);
                      QuiloRoomDisableMedia(room);
                  }
                  ZelVectorDestruct(&rooms);
              });
    /* Every call learns its end before any is hung up: a hang-up reaches a peer call of this same endpoint
       on the session's thread, which would end it first with the peer's reason. */
    EachCall_(impl, [](QuiloCall* call) { QuiloCallEnded_(call, QUILO_CALLENDREASON_ConnectionFailed); });
    EachCall_(impl, [](QuiloCall* call) { QuiloCallHangUp(call); });
    return ZEL_TRUE;
}

ZelBool QuiloEndpointProcessRemoteFecc_(QuiloEndpoint* endpoint, const ZelFeccCommand* command)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    ZelBool accepted = ZEL_FALSE;
    for (ZelSharedPtr* it = impl->localCameras.begin; it != impl->localCameras.end; ++it)
        accepted = QuiloLocalCameraControlProcessRemoteFecc_(it, command) || accepted;
    if (!accepted)
        QUILO_CLIENT_LOG(
            ZEL_LOGLEVEL_WARNING,
            "QuiloEndpointProcessRemoteFecc_ received remote control command for unknown camera %s.",
            ZelFeccCommandGetCameraId(command));
    return ZEL_TRUE;
}

/* ---- platform reports ---- */

/* The first device of the list that wraps the platform object, as a counted copy. */
template <typename Uses>
static ZelBool FindWrapping_(QuiloEndpointImpl* impl, ZelVector<ZelSharedPtr>* list, Uses uses,
                             ZelSharedPtr* found)
{
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
        if (uses(it))
            return ZelSharedPtrConstructCopy(found, it) != NULL;
    return ZEL_FALSE;
}

template <typename Uses, typename Disable>
static void DisableWhileTearingDown_(const void* userData, ZelVector<ZelSharedPtr> QuiloEndpointImpl::*list,
                                     Uses uses, Disable disable)
{
    QuiloEndpointImpl* impl = tTearingDown_;
    ZelSharedPtr device;
    if (impl == NULL || userData != &impl->weakSelf || !FindWrapping_(impl, &(impl->*list), uses, &device))
        return;
    disable(&device);
    ZelSharedPtrDestruct(&device);
}

void QuiloEndpointOnVideoCapturerEvent_(ZelVideoCapturerManager* manager, uint32_t code,
                                        ZelVideoCapturer* capturer, void* userData)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
    {
        if (code == 1)
            DisableWhileTearingDown_(
                userData, &QuiloEndpointImpl::localCameras,
                [capturer](const ZelSharedPtr* it) { return QuiloLocalCameraIsVideoCapturer(it, capturer); },
                [capturer](ZelSharedPtr* it) { QuiloLocalCameraDisableIfVideoCapturer(it, capturer); });
        return;
    }
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    QuiloLocalCamera camera;
    static const QuiloDeviceState kStates[] = {
        QUILO_DEVICESTATE_Added,     QUILO_DEVICESTATE_Removed,     QUILO_DEVICESTATE_Added,
        QUILO_DEVICESTATE_Suspended, QUILO_DEVICESTATE_Unsuspended, QUILO_DEVICESTATE_Started,
        QUILO_DEVICESTATE_Stopped,   QUILO_DEVICESTATE_InUse,       QUILO_DEVICESTATE_Available};
    if (code == 0)
    {
        if (QuiloLocalCameraConstruct(&camera, &endpoint, capturer, impl->allocator))
        {
            QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Added);
            if (QuiloLocalCameraGetPhysicalControl(&camera))
            {
                QUILO_ENDPOINT_LOG_AS_(
                    ZEL_LOGLEVEL_INFO, "QuiloEndpointDeviceManagerLocalCameraEvent",
                    "QuiloEndpointDeviceManagerLocalCameraEvent: %s QUILO_DEVICESTATE_Controllable",
                    NameOrNone_(QuiloLocalCameraGetName(&camera)));
                ReportLocal_(&endpoint, &impl->localCameraListener, &camera, QUILO_DEVICESTATE_Controllable);
            }
            ZelSharedPtrDestruct(&camera);
        }
    }
    else if (code != 2 && code < ZEL_ARRAY_SIZE(kStates) &&
             FindWrapping_(
                 impl, &impl->localCameras,
                 [capturer](const ZelSharedPtr* it)
                 { return QuiloLocalCameraIsVideoCapturer(it, capturer); },
                 &camera))
    {
        if (code == 1)
            QuiloLocalCameraDisableIfVideoCapturer(&camera, capturer);
        QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, kStates[code]);
        ZelSharedPtrDestruct(&camera);
    }
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

/* Microphones and speakers: 0 appeared, 1 removed, 2 became the system's default. */
template <typename Platform, typename Construct, typename Uses, typename DisableIf>
static void AudioPlatformEvent_(void* userData, uint32_t code, Platform* platform, Construct construct,
                                ZelVector<ZelSharedPtr> QuiloEndpointImpl::*list, Uses uses,
                                DisableIf disableIf,
                                ZelBool (*event)(QuiloEndpoint*, ZelSharedPtr*, QuiloDeviceState))
{
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
    {
        if (code == 1)
            DisableWhileTearingDown_(
                userData, list, [=](const ZelSharedPtr* it) { return uses(it, platform); },
                [=](ZelSharedPtr* it) { disableIf(it, platform); });
        return;
    }
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    ZelSharedPtr device;
    if (code == 0)
    {
        if (construct(&device, &endpoint, platform, impl->allocator))
        {
            event(&endpoint, &device, QUILO_DEVICESTATE_Added);
            ZelSharedPtrDestruct(&device);
        }
    }
    else if ((code == 1 || code == 2) &&
             FindWrapping_(
                 impl, &(impl->*list), [=](const ZelSharedPtr* it) { return uses(it, platform); }, &device))
    {
        if (code == 1)
            disableIf(&device, platform);
        event(&endpoint, &device, code == 1 ? QUILO_DEVICESTATE_Removed : QUILO_DEVICESTATE_DefaultChanged);
        ZelSharedPtrDestruct(&device);
    }
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

void QuiloEndpointOnAudioCapturerEvent_(ZelAudioCapturerManager* manager, uint32_t code,
                                        ZelAudioCapturer* capturer, void* userData)
{
    (void)manager;
    AudioPlatformEvent_(userData, code, capturer, QuiloLocalMicrophoneConstruct,
                        &QuiloEndpointImpl::localMicrophones, QuiloLocalMicrophoneUsesAudioCapturer,
                        QuiloLocalMicrophoneDisableIfAudioCapturer,
                        QuiloEndpointDeviceManagerLocalMicrophoneEvent);
}

void QuiloEndpointOnAudioPlaybackEvent_(ZelAudioPlaybackManager* manager, uint32_t code,
                                        ZelAudioPlaybackDevice* device, void* userData)
{
    (void)manager;
    AudioPlatformEvent_(userData, code, device, QuiloLocalSpeakerConstruct, &QuiloEndpointImpl::localSpeakers,
                        QuiloLocalSpeakerUsesDevice, QuiloLocalSpeakerDisableIfAudioPlaybackDevice,
                        QuiloEndpointDeviceManagerLocalSpeakerEvent);
}

void QuiloEndpointOnWindowCapturerEvent_(ZelWindowCapturerManager* manager, uint32_t code,
                                         ZelWindowCapturer* capturer, void* userData)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
    {
        if (code == 1)
            DisableWhileTearingDown_(
                userData, &QuiloEndpointImpl::localWindowShares,
                [capturer](const ZelSharedPtr* it) { return QuiloLocalWindowShareUsesWindowCapturer(it, capturer); },
                [capturer](ZelSharedPtr* it) { QuiloLocalWindowShareDisableIfWindowCapturer(it, capturer); });
        return;
    }
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    QuiloLocalWindowShare share;
    if (code == 0)
    {
        if (QuiloLocalWindowShareConstruct(&share, &endpoint, capturer, impl->allocator))
        {
            QuiloEndpointDeviceManagerLocalWindowShareEvent(&endpoint, &share, QUILO_DEVICESTATE_Added);
            ZelSharedPtrDestruct(&share);
        }
    }
    else if (code == 1 && FindWrapping_(
                              impl, &impl->localWindowShares,
                              [capturer](const ZelSharedPtr* it)
                              { return QuiloLocalWindowShareUsesWindowCapturer(it, capturer); },
                              &share))
    {
        QuiloLocalWindowShareDisableIfWindowCapturer(&share, capturer);
        QuiloEndpointDeviceManagerLocalWindowShareEvent(&endpoint, &share, QUILO_DEVICESTATE_Removed);
        ZelSharedPtrDestruct(&share);
    }
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

void QuiloEndpointOnScreenAdded_(ZelScreenManager* manager, ZelScreen* screen, void* userData)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
        return;
    QuiloLocalMonitor monitor;
    if (QuiloLocalMonitorConstruct(&monitor, &endpoint, screen, Impl_(&endpoint)->allocator))
    {
        QuiloEndpointDeviceManagerLocalMonitorEvent(&endpoint, &monitor, QUILO_DEVICESTATE_Added);
        ZelSharedPtrDestruct(&monitor);
    }
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

void QuiloEndpointOnScreenRemoved_(ZelScreenManager* manager, ZelScreen* screen, void* userData)
{
    (void)manager;
    QuiloEndpoint endpoint;
    if (!QuiloEndpointLockForCallback_(&endpoint, static_cast<const ZelWeakPtr*>(userData)))
    {
        DisableWhileTearingDown_(
            userData, &QuiloEndpointImpl::localMonitors,
            [screen](const ZelSharedPtr* it) { return QuiloLocalMonitorIsScreen(it, &screen->id); },
            [screen](ZelSharedPtr* it) { QuiloLocalMonitorDisableIfScreen(it, &screen->id); });
        return;
    }
    QuiloEndpointImpl* impl = Impl_(&endpoint);
    QuiloLocalMonitor monitor;
    if (FindWrapping_(
            impl, &impl->localMonitors,
            [screen](const ZelSharedPtr* it) { return QuiloLocalMonitorIsScreen(it, &screen->id); }, &monitor))
    {
        QuiloLocalMonitorDisableIfScreen(&monitor, &screen->id);
        QuiloEndpointDeviceManagerLocalMonitorEvent(&endpoint, &monitor, QUILO_DEVICESTATE_Removed);
        ZelSharedPtrDestruct(&monitor);
    }
    QuiloEndpointReleaseFromCallback_(&endpoint);
}

/* ---- advanced selection ---- */

struct QuiloEndpointDeviceWalk
{
    QuiloEndpointDeviceWalk* next;
    ZelSharedPtr device;
    void (*room)(QuiloRoom* room, ZelSharedPtr* device);
    void (*call)(QuiloCall* call, ZelSharedPtr* device);
};

/* Hands the device to every room and then every call of every user. */
static void RunDeviceWalk_(QuiloEndpointImpl* impl, QuiloEndpointDeviceWalk* walk)
{
    ZEL_TEST_HOOK("QuiloEndpointRunDeviceWalk_");
    EachUser_(impl,
              [impl, walk](QuiloUser* user)
              {
                  ZelVector_QuiloRoom rooms;
                  ZelVectorConstructDefault(&rooms, impl->allocator);
                  QuiloUserGetRooms_(user, &rooms);
                  for (QuiloRoom* r = rooms.begin; r != rooms.end; ++r)
                      walk->room(r, &walk->device);
                  ZelVectorDestruct(&rooms);
                  ZelVector<ZelSharedPtr> calls;
                  ZelVectorConstructDefault(&calls, impl->allocator);
                  QuiloUserGetCalls_(user, &calls);
                  for (ZelSharedPtr* c = calls.begin; c != calls.end; ++c)
                      walk->call(c, &walk->device);
                  ZelVectorDestruct(&calls);
              });
}

static void FreeDeviceWalk_(QuiloEndpointImpl* impl, QuiloEndpointDeviceWalk* walk)
{
    ZelSharedPtrDestruct(&walk->device);
    ZelAllocatorDeallocate(impl->allocator, walk, sizeof(*walk));
}

/* A simple selection calls the advanced one inside its own hold of deviceLock (or of microphoneLock),
   so the walk cannot run where the advanced selection lets go of the lock: it is queued there, in the
   order of the selections, and run by the outermost hold once it is released. A thread that finds
   another running the queue leaves its walks to it, so that no thread waits on another's rooms. */
void QuiloEndpointRunDeviceWalks_(QuiloEndpointImpl* impl)
{
    if (impl->walksQueued.load() == 0 || ZelMutexIsHeldByCurrentThread(&impl->deviceLock) ||
        ZelMutexIsHeldByCurrentThread(&impl->microphoneLock))
        return;
    {
        ZelMutexHold hold(&impl->deviceLock);
        if (impl->walksRunning)
            return;
        impl->walksRunning = 1;
    }
    for (;;)
    {
        QuiloEndpointDeviceWalk* walk;
        {
            ZelMutexHold hold(&impl->deviceLock);
            walk = impl->walksHead;
            if (walk == NULL)
            {
                impl->walksRunning = 0;
                return;
            }
            impl->walksHead = walk->next;
            if (impl->walksHead == NULL)
                impl->walksTail = NULL;
            impl->walksQueued.fetch_sub(1);
        }
        RunDeviceWalk_(impl, walk);
        FreeDeviceWalk_(impl, walk);
    }
}

/* Whatever is still queued when the endpoint goes: its rooms and calls are gone with its users. */
static void DropDeviceWalks_(QuiloEndpointImpl* impl)
{
    while (QuiloEndpointDeviceWalk* walk = impl->walksHead)
    {
        impl->walksHead = walk->next;
        FreeDeviceWalk_(impl, walk);
    }
    impl->walksTail = NULL;
    impl->walksQueued.store(0);
}

/* Declared after the selecting function's hold of deviceLock, it queues the walk while that hold still
   orders it among the other selections; the hold runs it once released. */
struct RoomsAndCallsAfterUnlock_
{
    QuiloEndpointImpl* impl;
    const ZelSharedPtr* device;
    void (*room)(QuiloRoom* room, ZelSharedPtr* device);
    void (*call)(QuiloCall* call, ZelSharedPtr* device);
    ~RoomsAndCallsAfterUnlock_()
    {
        ZelMutexAssertHeld(&impl->deviceLock);
        void* block = ZelAllocatorAllocate(impl->allocator, sizeof(QuiloEndpointDeviceWalk));
        if (block == NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Out of memory queuing a device for the rooms and calls");
            return;
        }
        QuiloEndpointDeviceWalk* walk = static_cast<QuiloEndpointDeviceWalk*>(block);
        walk->next = NULL;
        ZelSharedPtrConstructCopy(&walk->device, device);
        walk->room = room;
        walk->call = call;
        if (impl->walksTail != NULL)
            impl->walksTail->next = walk;
        else
            impl->walksHead = walk;
        impl->walksTail = walk;
        impl->walksQueued.fetch_add(1);
    }
};

/* The walk of a select or of an unselect: a device that is gone leaves rooms and calls plainly, one
   only unselected leaves them through their endpoint-side entries. */
#define QUILO_SELECT_WALK_(Kind, device)                                                                     \
    RoomsAndCallsAfterUnlock_ walk                                                                           \
    {                                                                                                        \
        impl, device, QuiloRoomEndpointAddLocal##Kind##_, QuiloCallLocal##Kind##SelectAdvanced               \
    }
#define QUILO_UNSELECT_WALK_(Kind, device)                                                                   \
    RoomsAndCallsAfterUnlock_ walk                                                                           \
    {                                                                                                        \
        impl, device, gone ? QuiloRoomRemoveLocal##Kind : QuiloRoomEndpointRemoveLocal##Kind##_,             \
            gone ? QuiloCallRemoveLocal##Kind : QuiloCallLocal##Kind##UnselectAdvanced                       \
    }

static ZelBool CameraPreviewed_(const QuiloEndpointImpl* impl)
{
    return (impl->mediaState == 1 && impl->cameraPreviewGreenRoom) ||
           (impl->mediaState == 2 && impl->cameraPreviewLive);
}

void QuiloEndpointLocalCameraSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localCamera)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_SELECT_WALK_(Camera, localCamera);
    QuiloLocalCamera* camera = const_cast<QuiloLocalCamera*>(localCamera);
    QuiloLocalCameraSetSelectedAdvanced(camera, ZEL_TRUE);
    if (CameraPreviewed_(impl))
        for (ZelSharedPtr* r = impl->advancedRenderers.begin; r != impl->advancedRenderers.end; ++r)
            QuiloLocalCameraAddToLocalRenderer(camera, r);
    AppendOnce_(&impl->advancedCameras, camera);
}

void QuiloEndpointLocalMicrophoneSelectAdvanced(QuiloEndpoint* endpoint,
                                                const QuiloLocalMicrophone* localMicrophone,
                                                ZelBool previewedPreCall)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localMicrophone)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_SELECT_WALK_(Microphone, localMicrophone);
    QuiloLocalMicrophone* microphone = const_cast<QuiloLocalMicrophone*>(localMicrophone);
    QuiloLocalMicrophoneSetAdvancedSelected(microphone, ZEL_TRUE);
    QuiloLocalMicrophoneSetPreviewedPreCall(microphone, previewedPreCall);
    if (previewedPreCall && impl->mediaState == 1)
        for (ZelSharedPtr* s = impl->advancedSpeakers.begin; s != impl->advancedSpeakers.end; ++s)
            QuiloLocalMicrophoneAddToLocalSpeaker(microphone, s);
    else
        QuiloLocalMicrophoneReconfigureAsync(microphone);
    AppendOnce_(&impl->advancedMicrophones, microphone);
}

void QuiloEndpointLocalSpeakerSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localSpeaker)
        return;
    QuiloLocalSpeaker* speaker = const_cast<QuiloLocalSpeaker*>(localSpeaker);
    {
        QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
        QUILO_SELECT_WALK_(Speaker, localSpeaker);
        QuiloLocalSpeakerSetAdvancedSelected(speaker, ZEL_TRUE);
        if (impl->mediaState == 1)
            for (ZelSharedPtr* m = impl->advancedMicrophones.begin; m != impl->advancedMicrophones.end; ++m)
                if (QuiloLocalMicrophoneIsPreviewedPreCall(m))
                    QuiloLocalMicrophoneAddToLocalSpeaker(m, speaker);
        AppendOnce_(&impl->advancedSpeakers, speaker);
    }
    QuiloLocalSpeakerReconfigureAsync(speaker);
}

/* Monitors and window shares are previewed only live, and only when their live preview is on. */
static void SelectSharedScreenAdvanced_(QuiloEndpoint* endpoint, ZelSharedPtr* device,
                                        void (*setSelected)(ZelSharedPtr*, ZelBool),
                                        uint64_t (*addToRenderer)(ZelSharedPtr*, QuiloLocalRenderer*),
                                        uint8_t QuiloEndpointImpl::*previewLive,
                                        ZelVector<ZelSharedPtr> QuiloEndpointImpl::*advanced,
                                        void (*room)(QuiloRoom*, ZelSharedPtr*),
                                        void (*call)(QuiloCall*, ZelSharedPtr*))
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !device)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    RoomsAndCallsAfterUnlock_ walk{impl, device, room, call};
    setSelected(device, ZEL_TRUE);
    if (impl->mediaState == 2 && impl->*previewLive)
        for (ZelSharedPtr* r = impl->advancedRenderers.begin; r != impl->advancedRenderers.end; ++r)
            addToRenderer(device, r);
    AppendOnce_(&(impl->*advanced), device);
}

void QuiloEndpointLocalWindowShareSelectAdvanced(QuiloEndpoint* endpoint,
                                                 const QuiloLocalWindowShare* localWindowShare)
{
    SelectSharedScreenAdvanced_(
        endpoint, const_cast<QuiloLocalWindowShare*>(localWindowShare),
        QuiloLocalWindowShareSetAdvancedSelected, QuiloLocalWindowShareAddToLocalRenderer,
        &QuiloEndpointImpl::windowSharePreviewLive, &QuiloEndpointImpl::advancedWindowShares,
        QuiloRoomEndpointAddLocalWindowShare_, QuiloCallLocalWindowShareSelectAdvanced);
}

void QuiloEndpointLocalMonitorSelectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor)
{
    SelectSharedScreenAdvanced_(endpoint, const_cast<QuiloLocalMonitor*>(localMonitor),
                                QuiloLocalMonitorSetSelectedAdvanced, QuiloLocalMonitorAddToLocalRenderer,
                                &QuiloEndpointImpl::monitorPreviewLive, &QuiloEndpointImpl::advancedMonitors,
                                QuiloRoomEndpointAddLocalMonitor_, QuiloCallLocalMonitorSelectAdvanced);
}

void QuiloEndpointLocalRendererSelectAdvanced(QuiloEndpoint* endpoint,
                                              const QuiloLocalRenderer* localRenderer)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localRenderer)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_SELECT_WALK_(Renderer, localRenderer);
    QuiloLocalRenderer* renderer = const_cast<QuiloLocalRenderer*>(localRenderer);
    QuiloLocalRendererSetAdvancedSelected(renderer, ZEL_TRUE);
    if (CameraPreviewed_(impl))
        for (ZelSharedPtr* c = impl->advancedCameras.begin; c != impl->advancedCameras.end; ++c)
            QuiloLocalCameraAddToLocalRenderer(c, renderer);
    if (impl->mediaState == 2 && impl->windowSharePreviewLive)
        for (ZelSharedPtr* w = impl->advancedWindowShares.begin; w != impl->advancedWindowShares.end; ++w)
            QuiloLocalWindowShareAddToLocalRenderer(w, renderer);
    if (impl->mediaState == 2 && impl->monitorPreviewLive)
        for (ZelSharedPtr* m = impl->advancedMonitors.begin; m != impl->advancedMonitors.end; ++m)
            QuiloLocalMonitorAddToLocalRenderer(m, renderer);
    AppendOnce_(&impl->advancedRenderers, renderer);
}

/* Step 1 of every unselect; the rooms and calls lose the device once the lock is gone. */
static void UnselectFinish_(QuiloEndpointImpl* impl, ZelVector<ZelSharedPtr>* list,
                            const ZelSharedPtr* device, const char* function, const ZelString* name)
{
    ZelMutexAssertHeld(&impl->deviceLock);
    if (RemoveObject_(list, device))
        QUILO_ENDPOINT_LOG_AS_(ZEL_LOGLEVEL_INFO, function, "%s: %s", function, NameOrNone_(name));
}

void QuiloEndpointLocalCameraUnselectAdvanced_(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera,
                                               ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localCamera)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(Camera, localCamera);
    QuiloLocalCamera* camera = const_cast<QuiloLocalCamera*>(localCamera);
    for (ZelSharedPtr* r = impl->localRenderers.begin; r != impl->localRenderers.end; ++r)
        QuiloLocalCameraRemoveFromLocalRenderer(camera, r);
    QuiloLocalCameraSetSelectedAdvanced(camera, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedCameras, camera, "QuiloEndpointLocalCameraUnselectAdvanced",
                    QuiloLocalCameraGetName(camera));
}

void QuiloEndpointLocalMicrophoneUnselectAdvanced_(QuiloEndpoint* endpoint,
                                                   const QuiloLocalMicrophone* localMicrophone, ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localMicrophone)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(Microphone, localMicrophone);
    QuiloLocalMicrophone* microphone = const_cast<QuiloLocalMicrophone*>(localMicrophone);
    for (ZelSharedPtr* s = impl->localSpeakers.begin; s != impl->localSpeakers.end; ++s)
        QuiloLocalMicrophoneRemoveFromLocalSpeaker(microphone, s);
    QuiloLocalMicrophoneSetAdvancedSelected(microphone, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedMicrophones, microphone,
                    "QuiloEndpointLocalMicrophoneUnselectAdvanced", QuiloLocalMicrophoneGetName(microphone));
}

void QuiloEndpointLocalSpeakerUnselectAdvanced_(QuiloEndpoint* endpoint,
                                                const QuiloLocalSpeaker* localSpeaker, ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localSpeaker)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(Speaker, localSpeaker);
    QuiloLocalSpeaker* speaker = const_cast<QuiloLocalSpeaker*>(localSpeaker);
    for (ZelSharedPtr* m = impl->localMicrophones.begin; m != impl->localMicrophones.end; ++m)
        QuiloLocalMicrophoneRemoveFromLocalSpeaker(m, speaker);
    QuiloLocalSpeakerSetAdvancedSelected(speaker, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedSpeakers, speaker, "QuiloEndpointLocalSpeakerUnselectAdvanced",
                    QuiloLocalSpeakerGetName(speaker));
}

void QuiloEndpointLocalWindowShareUnselectAdvanced_(QuiloEndpoint* endpoint,
                                                    const QuiloLocalWindowShare* localWindowShare,
                                                    ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localWindowShare)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(WindowShare, localWindowShare);
    QuiloLocalWindowShare* share = const_cast<QuiloLocalWindowShare*>(localWindowShare);
    for (ZelSharedPtr* r = impl->localRenderers.begin; r != impl->localRenderers.end; ++r)
        QuiloLocalWindowShareRemoveFromLocalRenderer(share, r);
    QuiloLocalWindowShareSetAdvancedSelected(share, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedWindowShares, share, "QuiloEndpointLocalWindowShareUnselectAdvanced",
                    QuiloLocalWindowShareGetName(share));
}

void QuiloEndpointLocalMonitorUnselectAdvanced_(QuiloEndpoint* endpoint,
                                                const QuiloLocalMonitor* localMonitor, ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localMonitor)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(Monitor, localMonitor);
    QuiloLocalMonitor* monitor = const_cast<QuiloLocalMonitor*>(localMonitor);
    for (ZelSharedPtr* r = impl->localRenderers.begin; r != impl->localRenderers.end; ++r)
        QuiloLocalMonitorRemoveFromLocalRenderer(monitor, r);
    QuiloLocalMonitorSetSelectedAdvanced(monitor, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedMonitors, monitor, "QuiloEndpointLocalMonitorUnselectAdvanced",
                    QuiloLocalMonitorGetName(monitor));
}

void QuiloEndpointLocalRendererUnselectAdvanced_(QuiloEndpoint* endpoint,
                                                 const QuiloLocalRenderer* localRenderer, ZelBool gone)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || !localRenderer)
        return;
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QUILO_UNSELECT_WALK_(Renderer, localRenderer);
    QuiloLocalRenderer* renderer = const_cast<QuiloLocalRenderer*>(localRenderer);
    for (ZelSharedPtr* c = impl->localCameras.begin; c != impl->localCameras.end; ++c)
        QuiloLocalCameraRemoveFromLocalRenderer(c, renderer);
    for (ZelSharedPtr* m = impl->localMonitors.begin; m != impl->localMonitors.end; ++m)
        QuiloLocalMonitorRemoveFromLocalRenderer(m, renderer);
    for (ZelSharedPtr* w = impl->localWindowShares.begin; w != impl->localWindowShares.end; ++w)
        QuiloLocalWindowShareRemoveFromLocalRenderer(w, renderer);
    QuiloLocalRendererSetAdvancedSelected(renderer, ZEL_FALSE);
    UnselectFinish_(impl, &impl->advancedRenderers, renderer, "QuiloEndpointLocalRendererUnselectAdvanced",
                    QuiloLocalRendererGetName(renderer));
}

void QuiloEndpointLocalCameraUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalCamera* localCamera)
{
    QuiloEndpointLocalCameraUnselectAdvanced_(endpoint, localCamera, ZEL_FALSE);
}
void QuiloEndpointLocalMicrophoneUnselectAdvanced(QuiloEndpoint* endpoint,
                                                  const QuiloLocalMicrophone* localMicrophone)
{
    QuiloEndpointLocalMicrophoneUnselectAdvanced_(endpoint, localMicrophone, ZEL_FALSE);
}
void QuiloEndpointLocalSpeakerUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* localSpeaker)
{
    QuiloEndpointLocalSpeakerUnselectAdvanced_(endpoint, localSpeaker, ZEL_FALSE);
}
void QuiloEndpointLocalWindowShareUnselectAdvanced(QuiloEndpoint* endpoint,
                                                   const QuiloLocalWindowShare* localWindowShare)
{
    QuiloEndpointLocalWindowShareUnselectAdvanced_(endpoint, localWindowShare, ZEL_FALSE);
}
void QuiloEndpointLocalMonitorUnselectAdvanced(QuiloEndpoint* endpoint, const QuiloLocalMonitor* localMonitor)
{
    QuiloEndpointLocalMonitorUnselectAdvanced_(endpoint, localMonitor, ZEL_FALSE);
}
void QuiloEndpointLocalRendererUnselectAdvanced(QuiloEndpoint* endpoint,
                                                const QuiloLocalRenderer* localRenderer)
{
    QuiloEndpointLocalRendererUnselectAdvanced_(endpoint, localRenderer, ZEL_FALSE);
}

/* ---- simple switching ---- */

ZelBool QuiloEndpointSwitchCameraSimple_(QuiloEndpoint* endpoint, const QuiloLocalCamera* camera,
                                         ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QuiloEndpointSelection* selection = &impl->camera;
    privacy = privacy ? 1 : 0;
    QUILO_CLIENT_LOG(
        ZEL_LOGLEVEL_INFO, "QuiloEndpointSwitchCameraSimple from %s to %s",
        NameOrNone_(selection->selectedValid ? QuiloLocalCameraGetName(&selection->selected) : NULL),
        NameOrNone_(camera ? QuiloLocalCameraGetName(camera) : NULL));
    if (camera && IsSelected_(selection, camera))
    {
        if (privacy && !selection->privacy)
            QuiloEndpointLocalCameraUnselectAdvanced_(endpoint, &selection->selected, ZEL_FALSE);
        else if (!privacy && selection->privacy)
            QuiloEndpointLocalCameraSelectAdvanced(endpoint, &selection->selected);
        selection->privacy = (uint8_t)privacy;
        return ZEL_TRUE;
    }
    if (selection->selectedValid)
        QuiloEndpointLocalCameraUnselectAdvanced_(endpoint, &selection->selected, ZEL_FALSE);
    selection->privacy = (uint8_t)privacy;
    SelectionSetSelected_(selection, camera);
    if (camera && !privacy)
        QuiloEndpointLocalCameraSelectAdvanced(endpoint, camera);
    ReportSelected_(endpoint, &impl->localCameraListener, camera);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSwitchMicrophoneSimple_(QuiloEndpoint* endpoint, const QuiloLocalMicrophone* microphone,
                                             ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    ZelMutexAssertHeld(&impl->microphoneLock);
    QuiloEndpointSelection* selection = &impl->microphone;
    privacy = privacy ? 1 : 0;
    QUILO_CLIENT_LOG(
        ZEL_LOGLEVEL_INFO, "QuiloEndpointSwitchMicrophoneSimple from %s to %s",
        NameOrNone_(selection->selectedValid ? QuiloLocalMicrophoneGetName(&selection->selected) : NULL),
        NameOrNone_(microphone ? QuiloLocalMicrophoneGetName(microphone) : NULL));
    if (microphone && IsSelected_(selection, microphone))
    {
        if (privacy && !selection->privacy)
            QuiloLocalMicrophonePause(&selection->selected);
        else if (!privacy && selection->privacy)
            QuiloLocalMicrophoneResume(&selection->selected);
        selection->privacy = (uint8_t)privacy;
        return ZEL_TRUE;
    }
    if (selection->selectedValid)
        QuiloEndpointLocalMicrophoneUnselectAdvanced_(endpoint, &selection->selected, ZEL_FALSE);
    selection->privacy = (uint8_t)privacy;
    SelectionSetSelected_(selection, microphone);
    if (microphone)
    {
        QuiloLocalMicrophone* selected = &selection->selected;
        QuiloEndpointLocalMicrophoneSelectAdvanced(endpoint, selected, ZEL_FALSE);
        if (privacy)
            QuiloLocalMicrophonePause(selected);
        else
            QuiloLocalMicrophoneResume(selected);
    }
    ReportSelected_(endpoint, &impl->localMicrophoneListener, microphone);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSwitchSpeakerSimple_(QuiloEndpoint* endpoint, const QuiloLocalSpeaker* speaker,
                                          ZelBool privacy)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QuiloEndpointSelection* selection = &impl->speaker;
    privacy = privacy ? 1 : 0;
    QUILO_CLIENT_LOG(
        ZEL_LOGLEVEL_INFO, "QuiloEndpointSwitchSpeakerSimple from %s to %s",
        NameOrNone_(selection->selectedValid ? QuiloLocalSpeakerGetName(&selection->selected) : NULL),
        NameOrNone_(speaker ? QuiloLocalSpeakerGetName(speaker) : NULL));
    if (speaker && IsSelected_(selection, speaker))
    {
        if (privacy && !selection->privacy)
            QuiloEndpointLocalSpeakerUnselectAdvanced_(endpoint, &selection->selected, ZEL_FALSE);
        else if (!privacy && selection->privacy)
            QuiloEndpointLocalSpeakerSelectAdvanced(endpoint, &selection->selected);
        selection->privacy = (uint8_t)privacy;
        return ZEL_TRUE;
    }
    if (selection->selectedValid && !selection->privacy)
        QuiloEndpointLocalSpeakerUnselectAdvanced_(endpoint, &selection->selected, ZEL_FALSE);
    selection->privacy = (uint8_t)privacy;
    SelectionSetSelected_(selection, speaker);
    if (speaker && !privacy)
        QuiloEndpointLocalSpeakerSelectAdvanced(endpoint, speaker);
    ReportSelected_(endpoint, &impl->localSpeakerListener, speaker);
    return ZEL_TRUE;
}

/* Monitors and window shares have no privacy: the same device changes nothing. */
template <typename Listener>
static ZelBool SwitchSharedScreen_(QuiloEndpoint* endpoint, const char* name,
                                   QuiloEndpointSelection* selection, Listener* listener,
                                   const ZelSharedPtr* device,
                                   const ZelString* (*getName)(const ZelSharedPtr*),
                                   void (*unselect)(QuiloEndpoint*, const ZelSharedPtr*, ZelBool),
                                   void (*select)(QuiloEndpoint*, const ZelSharedPtr*))
{
    QuiloEndpointDeviceHold hold(Impl_(endpoint), &Impl_(endpoint)->deviceLock);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s from %s to %s", name,
                     NameOrNone_(selection->selectedValid ? getName(&selection->selected) : NULL),
                     NameOrNone_(device ? getName(device) : NULL));
    if (device && IsSelected_(selection, device))
        return ZEL_TRUE;
    if (selection->selectedValid)
        unselect(endpoint, &selection->selected, ZEL_FALSE);
    SelectionSetSelected_(selection, device);
    if (device)
        select(endpoint, device);
    ReportSelected_(endpoint, listener, device);
    return ZEL_TRUE;
}

ZelBool QuiloEndpointSwitchMonitorSimple_(QuiloEndpoint* endpoint, const QuiloLocalMonitor* monitor)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    return SwitchSharedScreen_(endpoint, "QuiloEndpointSwitchMonitorSimple", &impl->monitor,
                               &impl->localMonitorListener, monitor, QuiloLocalMonitorGetName,
                               QuiloEndpointLocalMonitorUnselectAdvanced_,
                               QuiloEndpointLocalMonitorSelectAdvanced);
}

ZelBool QuiloEndpointSwitchWindowSimple_(QuiloEndpoint* endpoint, const QuiloLocalWindowShare* share)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    return SwitchSharedScreen_(endpoint, "QuiloEndpointSwitchWindowSimple", &impl->windowShare,
                               &impl->localWindowShareListener, share, QuiloLocalWindowShareGetName,
                               QuiloEndpointLocalWindowShareUnselectAdvanced_,
                               QuiloEndpointLocalWindowShareSelectAdvanced);
}

/* ---- cycling ---- */

/* The device after the selected one that is not skipped, else the first (or, with none selected,
   the default when listed); false for an empty list. */
template <typename Skip>
static ZelBool CycleTarget_(QuiloEndpointImpl* impl, ZelVector<ZelSharedPtr>* list,
                            const QuiloEndpointSelection* selection, Skip skip, ZelSharedPtr* target)
{
    ZelMutexAssertHeld(&impl->deviceLock);
    ZelBool passed = ZEL_FALSE;
    for (ZelSharedPtr* it = list->begin; it != list->end; ++it)
    {
        if (passed && !skip(it))
            return ZelSharedPtrConstructCopy(target, it) != NULL;
        if (IsSelected_(selection, it))
            passed = ZEL_TRUE;
    }
    if (list->begin == list->end)
        return ZEL_FALSE;
    if (!selection->selectedValid && selection->defaultKnown && FindObject_(list, &selection->defaultDevice))
        return ZelSharedPtrConstructCopy(target, &selection->defaultDevice) != NULL;
    return ZelSharedPtrConstructCopy(target, list->begin) != NULL;
}

ZelBool QuiloEndpointCycleCamera_(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QuiloLocalCamera target;
    if (CycleTarget_(
            impl, &impl->localCameras, &impl->camera,
            [](const ZelSharedPtr* it) { return QuiloLocalCameraIsSuspended(it); }, &target))
    {
        QuiloEndpointSwitchCameraSimple_(endpoint, &target, impl->camera.privacy);
        ZelSharedPtrDestruct(&target);
    }
    return impl->camera.selectedValid;
}

ZelBool QuiloEndpointCycleSpeaker_(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    QuiloLocalSpeaker target;
    if (CycleTarget_(
            impl, &impl->localSpeakers, &impl->speaker, [](const ZelSharedPtr*) { return ZEL_FALSE; },
            &target))
    {
        QuiloEndpointSwitchSpeakerSimple_(endpoint, &target, impl->speaker.privacy);
        ZelSharedPtrDestruct(&target);
    }
    return impl->speaker.selectedValid;
}

ZelBool QuiloEndpointCycleMicrophone_(QuiloEndpoint* endpoint)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    /* The microphone selection is read under its own lock, so the target is found under both. */
    QuiloEndpointDeviceHold hold(impl, &impl->microphoneLock);
    QuiloLocalMicrophone target;
    ZelBool found;
    {
        QuiloEndpointDeviceHold devices(impl, &impl->deviceLock);
        found = CycleTarget_(
            impl, &impl->localMicrophones, &impl->microphone, [](const ZelSharedPtr*) { return ZEL_FALSE; },
            &target);
    }
    if (found)
    {
        QuiloEndpointSwitchMicrophoneSimple_(endpoint, &target, impl->microphone.privacy);
        ZelSharedPtrDestruct(&target);
    }
    return impl->microphone.selectedValid;
}

/* ---- media states ---- */

void QuiloEndpointApplyMediaState_(QuiloEndpointImpl* impl, int32_t mediaState)
{
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    impl->mediaState = mediaState;
    ZelBool cameras = CameraPreviewed_(impl);
    ZelBool monitors = mediaState == 2 && impl->monitorPreviewLive;
    ZelBool shares = mediaState == 2 && impl->windowSharePreviewLive;
    for (ZelSharedPtr* r = impl->advancedRenderers.begin; r != impl->advancedRenderers.end; ++r)
    {
        for (ZelSharedPtr* c = impl->advancedCameras.begin; c != impl->advancedCameras.end; ++c)
            cameras ? QuiloLocalCameraAddToLocalRenderer(c, r)
                    : QuiloLocalCameraRemoveFromLocalRenderer(c, r);
        for (ZelSharedPtr* m = impl->advancedMonitors.begin; m != impl->advancedMonitors.end; ++m)
            monitors ? QuiloLocalMonitorAddToLocalRenderer(m, r)
                     : QuiloLocalMonitorRemoveFromLocalRenderer(m, r);
        for (ZelSharedPtr* w = impl->advancedWindowShares.begin; w != impl->advancedWindowShares.end; ++w)
            shares ? QuiloLocalWindowShareAddToLocalRenderer(w, r)
                   : QuiloLocalWindowShareRemoveFromLocalRenderer(w, r);
    }
    for (ZelSharedPtr* s = impl->advancedSpeakers.begin; s != impl->advancedSpeakers.end; ++s)
        for (ZelSharedPtr* m = impl->localMicrophones.begin; m != impl->localMicrophones.end; ++m)
            mediaState == 1 && QuiloLocalMicrophoneIsPreviewedPreCall(m)
                ? QuiloLocalMicrophoneAddToLocalSpeaker(m, s)
                : QuiloLocalMicrophoneRemoveFromLocalSpeaker(m, s);
}

void QuiloEndpointSetMediaIdle(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMediaIdle");
    VirtualManagersSetMediaState_(endpoint, 0);
    QuiloEndpointApplyMediaState_(Impl_(endpoint), 0);
}

void QuiloEndpointSetMediaGreenRoom(QuiloEndpoint* endpoint)
{
    if (!Impl_(endpoint))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMediaGreenRoom");
    VirtualManagersSetMediaState_(endpoint, 1);
    QuiloEndpointApplyMediaState_(Impl_(endpoint), 1);
}

void QuiloEndpointSetMediaLive(QuiloEndpoint* endpoint, QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetMediaLive");
    QuiloEndpointApplyMediaState_(impl, 2);
    VirtualManagersSetMediaState_(endpoint, 2);
    QuiloRoomSetMaxAudioSources(room, 3);
    ZelMutexHold hold(&impl->rendererLock);
    if (impl->compositeRendererSet)
        QuiloRoomSetDynamicLocalRenderer(room, &impl->compositeRenderer);
}

ZelBool QuiloEndpointAddAdvancedDevicesToRoom_(QuiloEndpoint* endpoint, QuiloRoom* room)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    QuiloEndpointDeviceHold hold(impl, &impl->deviceLock);
    for (ZelSharedPtr* it = impl->advancedCameras.begin; it != impl->advancedCameras.end; ++it)
        QuiloRoomEndpointAddLocalCamera_(room, it);
    for (ZelSharedPtr* it = impl->advancedMonitors.begin; it != impl->advancedMonitors.end; ++it)
        QuiloRoomEndpointAddLocalMonitor_(room, it);
    for (ZelSharedPtr* it = impl->advancedWindowShares.begin; it != impl->advancedWindowShares.end; ++it)
        QuiloRoomEndpointAddLocalWindowShare_(room, it);
    for (ZelSharedPtr* it = impl->advancedMicrophones.begin; it != impl->advancedMicrophones.end; ++it)
        QuiloRoomEndpointAddLocalMicrophone_(room, it);
    for (ZelSharedPtr* it = impl->advancedRenderers.begin; it != impl->advancedRenderers.end; ++it)
        QuiloRoomEndpointAddLocalRenderer_(room, it);
    for (ZelSharedPtr* it = impl->advancedSpeakers.begin; it != impl->advancedSpeakers.end; ++it)
        QuiloRoomEndpointAddLocalSpeaker_(room, it);
    return ZEL_TRUE;
}
