/*
 * Binds single devices to application windows and to frame callbacks, and manages the composite
 * view that excludes both. Typed device handles are first turned into a generic QuiloDevice, so
 * that one routine serves all kinds, steered by small constant tables. Views live in viewRenderers
 * under rendererLock; frame listeners are virtual renderers or speakers in two further lists, each
 * with its own lock. The layout state is constructed first, ended while its locks still exist, and
 * destructed last.
 */
#include "api/QuiloEndpoint.h"

#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloClientLog.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/include/quilo/QuiloRemoteCamera.h"
#include "api/include/quilo/QuiloRemoteWindowShare.h"
#include "api/renderers/QuiloLocalRenderer.h"

/* Views of single devices in the application's own windows, and frame listeners that hand one
   device's frames to the application. Neither exists beside a composite view. */

#define QUILO_VIEWS_LOG_AS_(level, function, ...)                                                              \
    ZelLogPrintf((level), QuiloClientGetLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace
{

QuiloEndpointImpl* Impl_(const QuiloEndpoint* endpoint)
{
    return endpoint ? static_cast<QuiloEndpointImpl*>(endpoint->object) : NULL;
}

// Gives the log calls a string in every case, since passing a null pointer for %s is undefined.
const char* Text_(const ZelString* text)
{
    return text != NULL && text->data != NULL ? text->data : "";
}

/* A view's log lines name a remote device with its participant ("participant (device)"). */
const char* DeviceFullName_(const QuiloDevice* device)
{
    return device != NULL && device->object != NULL ? Text_(QuiloDeviceGetFullName(device)) : "";
}

/* A frame listener's log lines name the device alone. */
const char* DeviceName_(const QuiloDevice* device)
{
    return device != NULL && device->object != NULL ? Text_(QuiloDeviceGetName(device)) : "";
}

// The shared signature of the functions that turn a typed device handle into a generic one. The
// kind tables below store such a pointer, which spares the common routines a switch over device
// types.
typedef QuiloDevice* (*MakeDevice_)(QuiloDevice* device, const ZelSharedPtr* derived, ZelAllocator* allocator);

/* ---- views ---- */

struct ViewKind_
{
    // The public function's name, used both as the log record's function and within the message,
    // so the log shows the entry point and not the shared helper.
    const char* function;
    MakeDevice_ makeDevice;
    // Decides whether a newly created view receives the placeholder frame; local cameras do not.
    bool remote;
};

const ViewKind_ kLocalCameraView_ = {"QuiloEndpointAssignViewToLocalCamera",
                                     QuiloDeviceConstructFromLocalCamera, false};
const ViewKind_ kRemoteCameraView_ = {"QuiloEndpointAssignViewToRemoteCamera",
                                      QuiloDeviceConstructFromRemoteCamera, true};
const ViewKind_ kRemoteWindowShareView_ = {"QuiloEndpointAssignViewToRemoteWindowShare",
                                           QuiloDeviceConstructFromRemoteWindowShare, true};

/* The view renderer of viewId, or NULL; under rendererLock. */
QuiloLocalRenderer* FindView_(QuiloEndpointImpl* impl, const void* viewId)
{
    // A null id matches no view. ViewOperation_ relies on this, because there a null id addresses
    // the composite renderer alone.
    if (viewId == NULL)
        return NULL;
    for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
        if (QuiloLocalRendererCheckIfViewId(r, viewId))
            return r;
    return NULL;
}

// Reuses the renderer already bound to viewId or creates one, then gives it the device as its
// content. The result is true when the device could be set. A view stays listed until
// QuiloEndpointHideView or the end of the layout, and while one is listed
// QuiloEndpointSetCompositeRenderer_ refuses to create a composite.
ZelBool AssignView_(QuiloEndpoint* endpoint, const ViewKind_& kind, const void* viewId, const ZelSharedPtr* source,
                    ZelBool displayCropped)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl || source == NULL || source->object == NULL)
        return ZEL_FALSE;
    QuiloDevice device;
    // From here on device is a constructed handle, which each later return has to destruct.
    if (kind.makeDevice(&device, source, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool result = ZEL_FALSE;
    {
        // One hold spans the composite check, the search and the insertion. Without it two calls
        // could each miss the other's view and create two renderers for the same window.
        ZelMutexHold hold(&impl->rendererLock);
        if (impl->compositeRendererSet)
        {
            QUILO_VIEWS_LOG_AS_(
                ZEL_LOGLEVEL_WARNING, kind.function,
                "%s %s Composite renderer is already set by QuiloEndpointConstruct, can not render "
                "individual streams",
                kind.function, DeviceFullName_(&device));
            // The handle has no destructor call of its own on this path, whereas the lock is
            // released by the hold when the block is left.
            ZelSharedPtrDestruct(&device);
            return ZEL_FALSE;
        }
        QUILO_VIEWS_LOG_AS_(ZEL_LOGLEVEL_INFO, kind.function, "%s %s", kind.function,
                            DeviceFullName_(&device));
        QuiloLocalRenderer renderer;
        bool have = false;
        if (QuiloLocalRenderer* found = FindView_(impl, viewId))
        {
            // The former device goes first, since a view shows one device at a time. A second
            // assignment to the same window therefore replaces the picture and creates no second
            // renderer.
            QuiloEndpointCustomLayoutRemoveDevice_(found, NULL);
            // Takes a second handle to the found renderer, so that both branches leave an owned
            // renderer to be destructed in the same place below.
            have = ZelSharedPtrConstructCopy(&renderer, found) != NULL;
        }
        else if (QuiloLocalRendererConstructFromViewId(&renderer, viewId, 0, 0, 0, 0, displayCropped ? 100 : 40,
                                                       displayCropped ? 100 : 25, impl->allocator) != NULL)
        {
            have = true;
            // A new view is limited to one stream, in contrast to the composite renderer, which
            // gets one more than its number of participants.
            QuiloLocalRendererSetMaxStreams(&renderer, 1);
            ZelVectorPushBack(&impl->viewRenderers, &renderer);
            if (impl->debugEnabled)
                QuiloLocalRendererSetDebug(&renderer, ZEL_TRUE);
            // A width of zero means that no placeholder has been set, as the frame starts out
            // default-constructed. The placeholder is handed over at creation, so a view that
            // already exists is not given a newer one here.
            if (kind.remote && ZelVideoFrameGetWidth(&impl->placeholderFrame) != 0)
                QuiloLocalRendererSetLayoutFrame(&renderer, &impl->placeholderFrame);
        }
        if (have)
        {
            // These settings are applied to reused views too. The display flag follows the current
            // call, and the animation speed goes back to 0, so a speed set through
            // QuiloEndpointSetViewAnimationSpeed has to be set again after a reassignment.
            QuiloLocalRendererSetAnimationSpeed(&renderer, 0);
            QuiloLocalRendererSetDisplayFlag(&renderer, displayCropped);
            result = QuiloEndpointCustomLayoutSetDevice_(&renderer, &device, 1);
            // Gives up the local handle; the one in viewRenderers remains for later calls.
            ZelSharedPtrDestruct(&renderer);
        }
    }
    ZelSharedPtrDestruct(&device);
    return result;
}

/* Applies the operation to the view of viewId and then, when viewId is NULL or the composite
   view's, to the composite renderer. Under rendererLock. */
template <typename OnView, typename OnComposite>
ZelBool ViewOperation_(QuiloEndpoint* endpoint, const void* viewId, OnView onView, OnComposite onComposite)
{
    // The result tells whether there was an endpoint to work on, not whether a view matched: an
    // unknown viewId changes nothing and still returns true.
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->rendererLock);
    // view points into viewRenderers. The callback may erase it, as QuiloEndpointHideView does,
    // because the pointer is not used again after the callback returns.
    if (QuiloLocalRenderer* view = FindView_(impl, viewId))
        onView(impl, view);
    if (impl->compositeRendererSet &&
        (viewId == NULL || QuiloLocalRendererCheckIfViewId(&impl->compositeRenderer, viewId)))
        onComposite(&impl->compositeRenderer);
    return ZEL_TRUE;
}

/* Takes its device out of a renderer that leaves, and lets it go. */
void EndRenderer_(QuiloLocalRenderer* renderer)
{
    // The order reverses the setup: the device goes first, and the endpoint and callback that its
    // frames depend on are cleared afterwards. The renderer is disabled last. Callers hold the
    // lock of the list that contains it and drop the list entry after this returns.
    QuiloEndpointCustomLayoutRemoveDevice_(renderer, NULL);
    QuiloEndpointCustomLayoutClearEndpoint_(renderer);
    QuiloEndpointCustomLayoutClearCallback_(renderer);
    QuiloLocalRendererDisable(renderer);
}

// The audio counterpart of EndRenderer_, with the same order: device, endpoint, callback, then
// disabling.
void EndSpeaker_(QuiloLocalSpeaker* speaker)
{
    QuiloEndpointCustomLayoutSpeakerRemoveDevice_(speaker, NULL);
    QuiloEndpointCustomLayoutSpeakerClearEndpoint_(speaker);
    QuiloEndpointCustomLayoutSpeakerClearCallback_(speaker);
    QuiloLocalSpeakerDisable(speaker);
}

/* ---- frame listeners ---- */

struct ListenerKind_
{
    const char* registerFunction;
    const char* unregisterFunction;
    // Forms the listener's id from the device's id: with the local camera format, "cam1" becomes
    // "localCameraFrameListener_cam1". The prefix keeps kinds apart that share one list, so a
    // local and a remote camera with equal ids still get separate listeners.
    const char* idFormat;
    MakeDevice_ makeDevice;
};

const ListenerKind_ kLocalCameraListener_ = {"QuiloEndpointRegisterLocalCameraFrameListener",
                                             "QuiloEndpointUnregisterLocalCameraFrameListener",
                                             "localCameraFrameListener_%s", QuiloDeviceConstructFromLocalCamera};
const ListenerKind_ kLocalMonitorListener_ = {"QuiloEndpointRegisterLocalMonitorFrameListener",
                                              "QuiloEndpointUnregisterLocalMonitorFrameListener",
                                              "localMonitorFrameListener_%s", QuiloDeviceConstructFromLocalMonitor};
const ListenerKind_ kLocalWindowShareListener_ = {"QuiloEndpointRegisterLocalWindowShareFrameListener",
                                                  "QuiloEndpointUnregisterLocalWindowShareFrameListener",
                                                  "localWindowShareFrameListener_%s",
                                                  QuiloDeviceConstructFromLocalWindowShare};
const ListenerKind_ kRemoteCameraListener_ = {"QuiloEndpointRegisterRemoteCameraFrameListener",
                                              "QuiloEndpointUnregisterRemoteCameraFrameListener",
                                              "remoteCameraFrameListener_%s", QuiloDeviceConstructFromRemoteCamera};
const ListenerKind_ kRemoteWindowShareListener_ = {"QuiloEndpointRegisterRemoteWindowShareFrameListener",
                                                   "QuiloEndpointUnregisterRemoteWindowShareFrameListener",
                                                   "remoteWindowShareFrameListener_%s",
                                                   QuiloDeviceConstructFromRemoteWindowShare};
const ListenerKind_ kLocalMicrophoneListener_ = {"QuiloEndpointRegisterLocalMicrophoneFrameListener",
                                                 "QuiloEndpointUnregisterLocalMicrophoneFrameListener",
                                                 "localMicrophoneFrameListener_%s",
                                                 QuiloDeviceConstructFromLocalMicrophone};
const ListenerKind_ kRemoteMicrophoneListener_ = {"QuiloEndpointRegisterRemoteMicrophoneFrameListener",
                                                  "QuiloEndpointUnregisterRemoteMicrophoneFrameListener",
                                                  "remoteMicrophoneFrameListener_%s",
                                                  QuiloDeviceConstructFromRemoteMicrophone};

/* The generic handle and the listener's id of one device. */
struct ListenerDevice_
{
    // Braced initialisers zero both members, so they hold a defined value even when the
    // constructor gives up early.
    QuiloDevice device{};
    ZelString id{};
    // True once both members are constructed. Callers test it before using the object, and the
    // destructor uses it to decide whether there is anything to release.
    bool built = false;
    // Reports failure through built. The steps run in order, and a failure in the second undoes
    // the first, so the object ends up holding either both parts or neither.
    ListenerDevice_(const ListenerKind_& kind, const ZelSharedPtr* source, ZelAllocator* allocator)
    {
        if (source == NULL || source->object == NULL || kind.makeDevice(&device, source, allocator) == NULL)
            return;
        if (ZelStringConstructFormatted(&id, allocator, kind.idFormat, Text_(QuiloDeviceGetId(&device))) == NULL)
        {
            // The destructor skips an object that is not built, so the device handle has to be
            // released here.
            ZelSharedPtrDestruct(&device);
            return;
        }
        built = true;
    }
    ~ListenerDevice_()
    {
        if (!built)
            return;
        ZelStringDestruct(&id);
        ZelSharedPtrDestruct(&device);
    }
    // A copy would hold the same raw members, and both destructors would then release them.
    ListenerDevice_(const ListenerDevice_&) = delete;
    ListenerDevice_& operator=(const ListenerDevice_&) = delete;
};

// The functions from here to NoLabel_ fill the callback slots of a virtual renderer that a frame
// listener has no use for. They do nothing, so that each slot points to a callable function.
void NoPosition_(const QuiloLocalRenderer*, int32_t, int32_t, uint32_t, uint32_t, void*) {}
void NoLoudest_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloRemoteCamera*, void*) {}
void NoSelection_(const QuiloLocalRenderer*, const ZelVector_QuiloParticipant*, const ZelVector_QuiloRemoteCamera*,
                  void*)
{
}
uint32_t NoStream_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*)
{
    return 0;
}
void NoStreamRemoved_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*, uint32_t) {}
void NoLabel_(const QuiloLocalRenderer*, const QuiloParticipant*, const QuiloDevice*, void*, uint32_t,
              const ZelString*)
{
}

// The slots are matched by position, so the order must follow the struct's declaration. Of the
// functions listed, QuiloEndpointOnCustomLayoutVideoFrame_ is the one that does work: it is the
// common entry for the frames of all video listeners.
const QuiloLocalRendererHostCallbacks kListenerRendererCallbacks_ = {
    {NULL, NULL}, NoPosition_,      NoLoudest_, NoSelection_, NoStream_, NoStreamRemoved_,
    QuiloEndpointOnCustomLayoutVideoFrame_,     NoLabel_};

ZelBool NoStart_(const QuiloLocalSpeaker*, uint32_t, uint32_t, uint32_t, int64_t, void*)
{
    return ZEL_TRUE;
}
void NoStop_(const QuiloLocalSpeaker*, void*) {}
void* NoSpeakerStream_(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void*)
{
    return NULL;
}
void NoSpeakerStreamRemoved_(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void*, void*) {}

// Logs the refusal for a listener. It differs from the warning in AssignView_ by naming the device
// without its participant.
void RefuseBesideComposite_(const char* function, const QuiloDevice* device)
{
    QUILO_VIEWS_LOG_AS_(ZEL_LOGLEVEL_WARNING, function,
                        "%s %s Composite renderer is already set by QuiloEndpointConstruct, can not render "
                        "individual streams",
                        function, DeviceName_(device));
}

/* The two kinds of listener: window-less renderers for video, device-less speakers for audio. */
struct VideoListeners_
{
    // The members down to End form the interface that RegisterListener_, UnregisterListener_ and
    // FindListener_ expect of their type argument. AudioListeners_ has to offer the same names,
    // since the templates call them without knowing which kind they serve.
    static ZelMutex* Lock(QuiloEndpointImpl* impl) { return &impl->videoFrameListenerLock; }
    static ZelVector<ZelSharedPtr>* List(QuiloEndpointImpl* impl) { return &impl->videoFrameListeners; }
    static bool Is(const ZelSharedPtr* renderer, const ZelString* id)
    {
        // The listener's id takes the place of a view id here, matching what Construct passes when
        // it creates the renderer.
        return QuiloLocalRendererCheckIfViewId(renderer, id->data) != ZEL_FALSE;
    }
    static ZelSharedPtr* Construct(ZelSharedPtr* renderer, QuiloEndpoint*, const ZelString* id, ZelAllocator* a)
    {
        // The application's function is not given at construction. The renderer gets the common
        // frame handler, and the function follows through SetCallback, which lets a later
        // registration replace it on the same renderer.
        return QuiloLocalRendererConstructVirtual(renderer, id->data, id->data, &kListenerRendererCallbacks_, NULL, a);
    }
    static ZelBool SetEndpoint(ZelSharedPtr* r, QuiloEndpoint* e) { return QuiloEndpointCustomLayoutSetEndpoint_(r, e); }
    static ZelBool SetCallback(ZelSharedPtr* r, void* c) { return QuiloEndpointCustomLayoutSetCallback_(r, c); }
    static ZelBool SetDevice(ZelSharedPtr* r, const QuiloDevice* d) { return QuiloEndpointCustomLayoutSetDevice_(r, d, 1); }
    static void RemoveDevice(ZelSharedPtr* r) { QuiloEndpointCustomLayoutRemoveDevice_(r, NULL); }
    static void Disable(ZelSharedPtr* r) { QuiloLocalRendererDisable(r); }
    static void End(ZelSharedPtr* r) { EndRenderer_(r); }
};

struct AudioListeners_
{
    // Audio has its own lock and list, so registering a microphone listener does not wait for work
    // on the video listeners.
    static ZelMutex* Lock(QuiloEndpointImpl* impl) { return &impl->audioFrameListenerLock; }
    static ZelVector<ZelSharedPtr>* List(QuiloEndpointImpl* impl) { return &impl->audioFrameListeners; }
    static bool Is(const ZelSharedPtr* speaker, const ZelString* id)
    {
        // Speakers are found by comparing the text of their ids, with 0 meaning equal.
        return ZelStringCompare(QuiloLocalSpeakerGetId(speaker), id) == 0;
    }
    static ZelSharedPtr* Construct(ZelSharedPtr* speaker, QuiloEndpoint* endpoint, const ZelString* id,
                                   ZelAllocator* a)
    {
        // The endpoint is passed at construction and once more through SetEndpoint, which
        // RegisterListener_ calls for both kinds. As with video, the frame handler is the common
        // one and the application's function comes later.
        return QuiloLocalSpeakerConstructVirtual(speaker, endpoint, id->data, id->data, NoStart_, NoStop_,
                                                 NoSpeakerStream_, NoSpeakerStreamRemoved_,
                                                 QuiloEndpointOnCustomLayoutAudioFrame_, NULL, a);
    }
    static ZelBool SetEndpoint(ZelSharedPtr* s, QuiloEndpoint* e)
    {
        return QuiloEndpointCustomLayoutSpeakerSetEndpoint_(s, e);
    }
    static ZelBool SetCallback(ZelSharedPtr* s, void* c) { return QuiloEndpointCustomLayoutSpeakerSetCallback_(s, c); }
    static ZelBool SetDevice(ZelSharedPtr* s, const QuiloDevice* d)
    {
        return QuiloEndpointCustomLayoutSpeakerSetDevice_(s, d, 1);
    }
    static void RemoveDevice(ZelSharedPtr* s) { QuiloEndpointCustomLayoutSpeakerRemoveDevice_(s, NULL); }
    static void Disable(ZelSharedPtr* s) { QuiloLocalSpeakerDisable(s); }
    static void End(ZelSharedPtr* s) { EndSpeaker_(s); }
};

/* The kind's listener of that id, or NULL; under the kind's lock. */
template <typename T>
ZelSharedPtr* FindListener_(QuiloEndpointImpl* impl, const ZelString* id)
{
    // The pointer returned refers to an element of the list. It must not be used after the lock is
    // released or the list has changed.
    ZelVector<ZelSharedPtr>* list = T::List(impl);
    for (ZelSharedPtr* l = list->begin; l != list->end; ++l)
        if (T::Is(l, id))
            return l;
    return NULL;
}

/* place: puts the device where the listener receives it at the caller's size (video only). */
template <typename T, typename Place>
ZelBool RegisterListener_(QuiloEndpoint* endpoint, const ListenerKind_& kind, const ZelSharedPtr* source,
                          void* onFrame, Place place)
{
    // Keeps one listener per device and kind. The first registration creates it, and a further one
    // reuses it with the new callback and, for video, the new size, so the latest registration
    // counts. The return value is true when callback, device and placement have all succeeded.
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    // Declared ahead of the lock, so on return the lock is released first and the device handle
    // and id are destructed after it.
    ListenerDevice_ d(kind, source, impl->allocator);
    if (!d.built)
        return ZEL_FALSE;
    /* Every return below lets the lock go. */
    ZelMutexHold hold(T::Lock(impl));
    if (impl->compositeRendererSet)
    {
        RefuseBesideComposite_(kind.registerFunction, &d.device);
        return ZEL_FALSE;
    }
    QUILO_VIEWS_LOG_AS_(ZEL_LOGLEVEL_INFO, kind.registerFunction, "%s %s", kind.registerFunction,
                        DeviceName_(&d.device));
    // Left unconstructed until one of the two branches fills it. The early returns among them
    // leave before there is a handle to release, or release it themselves.
    ZelSharedPtr listener;
    if (ZelSharedPtr* found = FindListener_<T>(impl, &d.id))
    {
        // The old device is taken out before the callback is exchanged, so the listener is not fed
        // while it changes hands.
        T::RemoveDevice(found);
        if (ZelSharedPtrConstructCopy(&listener, found) == NULL)
            return ZEL_FALSE;
    }
    else
    {
        if (T::Construct(&listener, endpoint, &d.id, impl->allocator) == NULL)
            return ZEL_FALSE;
        // The endpoint is set before the listener enters the list, so a listener found there has
        // one. If either step fails, the new listener is disabled and released and the
        // registration fails.
        if (!T::SetEndpoint(&listener, endpoint) || !ZelVectorPushBack(T::List(impl), &listener))
        {
            T::Disable(&listener);
            ZelSharedPtrDestruct(&listener);
            return ZEL_FALSE;
        }
    }
    /* The callback first: the device may deliver as soon as it is added. */
    const ZelBool ok = T::SetCallback(&listener, onFrame) && T::SetDevice(&listener, &d.device) &&
                       place(&d.device, &listener);
    // Undoes the device after a partial setup, for instance when the callback and device were
    // accepted but the placement failed. The listener itself stays in the list, and the next
    // registration of the same device finds and reuses it.
    if (!ok)
        T::RemoveDevice(&listener);
    // Releases the local handle; the listener lives on through its entry in the list.
    ZelSharedPtrDestruct(&listener);
    return ok;
}

template <typename T>
ZelBool UnregisterListener_(QuiloEndpoint* endpoint, const ListenerKind_& kind, const ZelSharedPtr* source)
{
    // Succeeds whenever there is an endpoint, even if the device has no listener, so it may be
    // called twice for one device. The composite renderer is not consulted, and listeners can be
    // removed whether or not one is set.
    QuiloEndpointImpl* impl = Impl_(endpoint);
    if (!impl)
        return ZEL_FALSE;
    ListenerDevice_ d(kind, source, impl->allocator);
    // Without a usable device there is no id to search for, and so nothing to remove; this counts
    // as success, unlike in RegisterListener_.
    if (!d.built)
        return ZEL_TRUE;
    QUILO_VIEWS_LOG_AS_(ZEL_LOGLEVEL_INFO, kind.unregisterFunction, "%s %s", kind.unregisterFunction,
                        DeviceName_(&d.device));
    ZelMutexHold hold(T::Lock(impl));
    if (ZelSharedPtr* found = FindListener_<T>(impl, &d.id))
    {
        // The listener must be ended before the erase, because found points at the very element
        // that the erase removes.
        T::End(found);
        ZelVectorErase(T::List(impl), found);
    }
    return ZEL_TRUE;
}

ZelBool RegisterVideoListener_(QuiloEndpoint* endpoint, const ListenerKind_& kind, const ZelSharedPtr* source,
                               void* onFrame, uint32_t width, uint32_t height, int64_t frameInterval)
{
    // Supplies the placing step for video: the device is put at the origin with the caller's
    // width, height and frame interval. Capturing by reference is sound because the lambda runs
    // before RegisterListener_ returns.
    return RegisterListener_<VideoListeners_>(endpoint, kind, source, onFrame,
                                              [&](const QuiloDevice* device, QuiloLocalRenderer* renderer)
                                              {
                                                  return QuiloDeviceSetPositionInLocalRenderer(
                                                      device, renderer, 0, 0, width, height, frameInterval);
                                              });
}

ZelBool RegisterAudioListener_(QuiloEndpoint* endpoint, const ListenerKind_& kind, const ZelSharedPtr* source,
                               void* onFrame)
{
    // Audio has no size or position, so its placing step does nothing and reports success.
    return RegisterListener_<AudioListeners_>(endpoint, kind, source, onFrame,
                                              [](const QuiloDevice*, QuiloLocalSpeaker*) { return ZEL_TRUE; });
}

} // namespace

/* ---- life ---- */

ZelBool QuiloEndpointImplConstructCustomLayout_(QuiloEndpointImpl* impl)
{
    // Carries on after a failure, so that each vector and lock has been through its constructor by
    // the end. The result is true when the frame and all three locks succeeded.
    ZelBool ok = ZelVideoFrameConstructDefault(&impl->placeholderFrame, impl->allocator) != NULL;
    // Puts an empty handle in place of the failed frame, so QuiloEndpointImplDestructCustomLayout_
    // has a defined value to destruct.
    if (!ok)
        ZelSharedPtrConstructDefault(&impl->placeholderFrame);
    // The constructor call stands to the left of &&. With ok first, an earlier failure would
    // short-circuit and leave this lock unconstructed.
    ok = (ZelMutexConstruct(&impl->rendererLock) != NULL) && ok;
    ZelVectorConstructDefault(&impl->viewRenderers, impl->allocator);
    ok = (ZelMutexConstruct(&impl->videoFrameListenerLock) != NULL) && ok;
    ZelVectorConstructDefault(&impl->videoFrameListeners, impl->allocator);
    ok = (ZelMutexConstruct(&impl->audioFrameListenerLock) != NULL) && ok;
    ZelVectorConstructDefault(&impl->audioFrameListeners, impl->allocator);
    return ok;
}

// Takes all devices out of the views and listeners and empties the lists, but leaves the vectors
// and locks usable. It has to run before QuiloEndpointImplDestructCustomLayout_, which destroys
// the locks taken here. The locks are held one after another and not nested.
void QuiloEndpointImplEndCustomLayout_(QuiloEndpointImpl* impl)
{
    {
        ZelMutexHold hold(&impl->rendererLock);
        for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
            EndRenderer_(r);
        ZelVectorClear(&impl->viewRenderers);
    }
    {
        ZelMutexHold hold(&impl->videoFrameListenerLock);
        for (ZelSharedPtr* r = impl->videoFrameListeners.begin; r != impl->videoFrameListeners.end; ++r)
            EndRenderer_(r);
        ZelVectorClear(&impl->videoFrameListeners);
    }
    {
        ZelMutexHold hold(&impl->audioFrameListenerLock);
        for (ZelSharedPtr* s = impl->audioFrameListeners.begin; s != impl->audioFrameListeners.end; ++s)
            EndSpeaker_(s);
        ZelVectorClear(&impl->audioFrameListeners);
    }
}

// Frees the containers without detaching devices or disabling renderers, and without taking a
// lock, so no other thread may still use this state. Each vector goes before the lock that guards
// it.
void QuiloEndpointImplDestructCustomLayout_(QuiloEndpointImpl* impl)
{
    ZelVectorDestruct(&impl->viewRenderers);
    ZelMutexDestruct(&impl->rendererLock);
    QuiloEndpointDestructStep_("rendererLock");
    ZelVectorDestruct(&impl->audioFrameListeners);
    ZelMutexDestruct(&impl->audioFrameListenerLock);
    QuiloEndpointDestructStep_("audioFrameListenerLock");
    ZelVectorDestruct(&impl->videoFrameListeners);
    ZelMutexDestruct(&impl->videoFrameListenerLock);
    QuiloEndpointDestructStep_("videoFrameListenerLock");
    ZelSharedPtrDestruct(&impl->placeholderFrame);
    QuiloEndpointDestructStep_("placeholderFrame");
}

// Takes one device out of every view and listener that could hold it, without removing the views
// and listeners themselves; they stay listed and can receive another device. The type picks the
// conversion to a generic handle, and types not named in the switch are ignored.
void QuiloEndpointCustomLayoutRemoveFromAll_(QuiloEndpoint* endpoint, const ZelSharedPtr* source, uint32_t type)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    MakeDevice_ make = NULL;
    switch (type)
    {
    case QUILO_DEVICETYPE_LocalCamera: make = QuiloDeviceConstructFromLocalCamera; break;
    case QUILO_DEVICETYPE_LocalMicrophone: make = QuiloDeviceConstructFromLocalMicrophone; break;
    case QUILO_DEVICETYPE_LocalMonitor: make = QuiloDeviceConstructFromLocalMonitor; break;
    case QUILO_DEVICETYPE_LocalWindowShare: make = QuiloDeviceConstructFromLocalWindowShare; break;
    case QUILO_DEVICETYPE_RemoteCamera: make = QuiloDeviceConstructFromRemoteCamera; break;
    case QUILO_DEVICETYPE_RemoteMicrophone: make = QuiloDeviceConstructFromRemoteMicrophone; break;
    case QUILO_DEVICETYPE_RemoteWindowShare: make = QuiloDeviceConstructFromRemoteWindowShare; break;
    default: return;
    }
    QuiloDevice device;
    if (source == NULL || source->object == NULL || make(&device, source, impl->allocator) == NULL)
        return;
    // Microphones can be held by audio listeners alone, whereas cameras, monitors and window
    // shares may be in both a view and a video listener.
    if (type == QUILO_DEVICETYPE_LocalMicrophone || type == QUILO_DEVICETYPE_RemoteMicrophone)
    {
        ZelMutexHold hold(&impl->audioFrameListenerLock);
        // The device is named in the call because the loop also passes speakers that serve other
        // devices. EndSpeaker_ passes NULL instead, since there the speaker itself is leaving.
        for (ZelSharedPtr* s = impl->audioFrameListeners.begin; s != impl->audioFrameListeners.end; ++s)
            QuiloEndpointCustomLayoutSpeakerRemoveDevice_(s, &device);
    }
    else
    {
        {
            // The inner block releases rendererLock before the listener lock is taken, so the two
            // are not held together here.
            ZelMutexHold hold(&impl->rendererLock);
            for (ZelSharedPtr* r = impl->viewRenderers.begin; r != impl->viewRenderers.end; ++r)
                QuiloEndpointCustomLayoutRemoveDevice_(r, &device);
        }
        ZelMutexHold hold(&impl->videoFrameListenerLock);
        for (ZelSharedPtr* r = impl->videoFrameListeners.begin; r != impl->videoFrameListeners.end; ++r)
            QuiloEndpointCustomLayoutRemoveDevice_(r, &device);
    }
    ZelSharedPtrDestruct(&device);
}

ZelBool QuiloEndpointSetPlaceholderFrame(QuiloEndpoint* endpoint, const ZelVideoFrame* frame)
{
    QuiloEndpointImpl* impl = Impl_(endpoint);
    // An empty frame is refused, so a placeholder can be replaced through this function but not
    // taken away.
    if (frame == NULL || frame->object == NULL)
        return ZEL_FALSE;
    // AssignView_ reads the frame under the same lock. Views that exist already are not touched;
    // those created for remote devices afterwards pick up the new frame.
    ZelMutexHold hold(&impl->rendererLock);
    return ZelVideoFrameAssign(&impl->placeholderFrame, frame) != NULL;
}

// The calls in QuiloEndpointSetCompositeRenderer_ are made under rendererLock, with a composite
// renderer in place. For example, 4 participants give 5 streams and 4 dynamic sources.
void QuiloEndpointSetCompositeRendererParticipants_(QuiloEndpointImpl* impl, uint32_t remoteParticipants)
{
    impl->compositeRendererParticipants = remoteParticipants;
    /* One tile more than the participants, for the local preview. */
    QuiloLocalRendererSetMaxStreams(&impl->compositeRenderer, remoteParticipants + 1);
    QuiloLocalRendererSetMaxDynamicSources(&impl->compositeRenderer, remoteParticipants);
}

// Sets, moves, resizes or removes the composite view. It works in three stages: detach the old
// renderer under the lock, say goodbye to it without the lock, then create the new one under the
// lock again. A "none" view id stops after the second stage and so serves to remove the composite.
ZelBool QuiloEndpointSetCompositeRenderer_(QuiloEndpointImpl* impl, QuiloEndpoint* endpoint,
                                           const void* viewId, QuiloLocalRendererViewStyle,
                                           uint32_t remoteParticipants)
{
    if (!impl)
        return ZEL_FALSE;
    QuiloLocalRenderer released;
    ZelSharedPtrConstructDefault(&released);
    {
        ZelMutexHold hold(&impl->rendererLock);
        if (impl->compositeRendererSet)
        {
            if (QuiloLocalRendererCheckIfViewId(&impl->compositeRenderer, viewId))
            {
                // The same window again changes the number of participants alone and keeps the
                // renderer, so there is no removal and no second announcement.
                QuiloEndpointSetCompositeRendererParticipants_(impl, remoteParticipants);
                return ZEL_TRUE;
            }
            // released is still empty, so the swap moves the renderer out and leaves an empty
            // handle behind. With the flag cleared as well, other threads see no composite from
            // here on.
            ZelSharedPtrSwap(&released, &impl->compositeRenderer);
            impl->compositeRendererSet = 0;
        }
        else if (impl->viewRenderers.begin != impl->viewRenderers.end)
            return ZEL_FALSE;
    }
    if (released.object != NULL)
    {
        // Runs without rendererLock, on a handle that this call alone took out of the endpoint.
        // The selection is undone before the removal is reported, the reverse of the order used
        // for a new renderer below, and the renderer is disabled last.
        QuiloEndpointLocalRendererUnselectAdvanced(endpoint, &released);
        QuiloEndpointOnLocalRendererRemoved_(endpoint, &released);
        QuiloLocalRendererDisable(&released);
        ZelSharedPtrDestruct(&released);
    }
    // Tested after the release, so that a "none" id first takes down an existing composite. With
    // none present it changes nothing and succeeds.
    if (QuiloLocalRendererViewIdIsNone(viewId))
        return ZEL_TRUE;
    QuiloLocalRenderer renderer;
    {
        ZelMutexHold hold(&impl->rendererLock);
        /* A view assigned meanwhile wins: the two cannot coexist. */
        if (impl->compositeRendererSet || impl->viewRenderers.begin != impl->viewRenderers.end)
            return ZEL_FALSE;
        // The member holds a constructed handle at all times, empty or not, so it is destructed
        // before a new one is built in its place. The failure path puts an empty handle back to
        // keep that rule.
        ZelSharedPtrDestruct(&impl->compositeRenderer);
        if (QuiloLocalRendererConstructFromViewId(&impl->compositeRenderer, viewId, 0, 0, 0, 0, 40, 25,
                                                  impl->allocator) == NULL)
        {
            ZelSharedPtrConstructDefault(&impl->compositeRenderer);
            return ZEL_FALSE;
        }
        QuiloEndpointSetCompositeRendererParticipants_(impl, remoteParticipants);
        // The flag is set once the renderer is complete, within the same hold, so code that finds
        // it set under the lock can use compositeRenderer.
        impl->compositeRendererSet = 1;
        // A handle of its own keeps the renderer valid for the two calls after the lock is
        // released, even if another thread replaces the composite in the meantime.
        ZelSharedPtrConstructCopy(&renderer, &impl->compositeRenderer);
    }
    QuiloEndpointOnLocalRendererAdded_(endpoint, &renderer);
    QuiloEndpointLocalRendererSelectAdvanced(endpoint, &renderer);
    ZelSharedPtrDestruct(&renderer);
    return ZEL_TRUE;
}

/* ---- public: views ---- */

ZelBool QuiloEndpointAssignViewToLocalCamera(QuiloEndpoint* endpoint, const void* viewId,
                                             const QuiloLocalCamera* localCamera, ZelBool displayCropped, ZelBool)
{
    return AssignView_(endpoint, kLocalCameraView_, viewId, localCamera, displayCropped);
}

ZelBool QuiloEndpointAssignViewToRemoteCamera(QuiloEndpoint* endpoint, const void* viewId,
                                              const QuiloRemoteCamera* remoteCamera, ZelBool displayCropped, ZelBool)
{
    return AssignView_(endpoint, kRemoteCameraView_, viewId, remoteCamera, displayCropped);
}

ZelBool QuiloEndpointAssignViewToRemoteWindowShare(QuiloEndpoint* endpoint, const void* viewId,
                                                   const QuiloRemoteWindowShare* remoteWindowShare,
                                                   ZelBool displayCropped, ZelBool)
{
    return AssignView_(endpoint, kRemoteWindowShareView_, viewId, remoteWindowShare, displayCropped);
}

ZelBool QuiloEndpointAssignViewToCompositeRenderer(QuiloEndpoint* endpoint, const void* viewId,
                                                   QuiloLocalRendererViewStyle viewStyle,
                                                   uint32_t remoteParticipants)
{
    return QuiloEndpointSetCompositeRenderer_(Impl_(endpoint), endpoint, viewId, viewStyle, remoteParticipants);
}

ZelBool QuiloEndpointHideView(QuiloEndpoint* endpoint, const void* viewId)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointHideView %p", viewId);
    return ViewOperation_(
        endpoint, viewId,
        [](QuiloEndpointImpl* impl, QuiloLocalRenderer* view)
        {
            // The view is ended while it is still listed and then erased, which drops the list's
            // handle. Once the last view is gone a composite renderer can be set again.
            EndRenderer_(view);
            ZelVectorErase(&impl->viewRenderers, view);
        },
        [](QuiloLocalRenderer* composite)
        {
            // The composite is disabled and hidden but stays set, so views and listeners are still
            // refused. To give it up, QuiloEndpointAssignViewToCompositeRenderer is called with a
            // "none" view id.
            QuiloLocalRendererDisable(composite);
            QuiloLocalRendererHide(composite);
        });
}

ZelBool QuiloEndpointShowViewAt(QuiloEndpoint* endpoint, const void* viewId, int32_t x, int32_t y, uint32_t width,
                                uint32_t height)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointShowViewAt %p x:%d y:%d width:%u height:%u", viewId, x, y,
                     width, height);
    // A single view is given its position, while the composite goes through the call that also
    // shows it, the counterpart of the hiding in QuiloEndpointHideView. Capturing by reference
    // works because both lambdas run before ViewOperation_ returns.
    return ViewOperation_(
        endpoint, viewId, [&](QuiloEndpointImpl*, QuiloLocalRenderer* view)
        { QuiloLocalRendererSetPosition(view, x, y, width, height); },
        [&](QuiloLocalRenderer* composite) { QuiloLocalRendererShowAt(composite, x, y, width, height); });
}

ZelBool QuiloEndpointShowViewLabel(QuiloEndpoint* endpoint, const void* viewId, ZelBool showLabel)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointShowViewLabel %p", viewId);
    // The setting is the same for a view and the composite, so one lambda serves both. The wrapper
    // around it drops the endpoint argument that the view callback receives in addition.
    auto apply = [&](QuiloLocalRenderer* r) { QuiloLocalRendererShowLabel(r, showLabel); };
    return ViewOperation_(endpoint, viewId, [&](QuiloEndpointImpl*, QuiloLocalRenderer* view) { apply(view); },
                          apply);
}

ZelBool QuiloEndpointShowAudioMeters(QuiloEndpoint* endpoint, const void* viewId, ZelBool showMeters)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointShowAudioMeters %p", viewId);
    auto apply = [&](QuiloLocalRenderer* r) { QuiloLocalRendererShowAudioMeters(r, showMeters); };
    return ViewOperation_(endpoint, viewId, [&](QuiloEndpointImpl*, QuiloLocalRenderer* view) { apply(view); },
                          apply);
}

ZelBool QuiloEndpointSetViewBackgroundColor(QuiloEndpoint* endpoint, const void* viewId, uint8_t red, uint8_t green,
                                            uint8_t blue)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetViewBackgroundColor %p", viewId);
    auto apply = [&](QuiloLocalRenderer* r) { QuiloLocalRendererSetBackgroundColor(r, red, green, blue); };
    return ViewOperation_(endpoint, viewId, [&](QuiloEndpointImpl*, QuiloLocalRenderer* view) { apply(view); },
                          apply);
}

ZelBool QuiloEndpointSetViewAnimationSpeed(QuiloEndpoint* endpoint, const void* viewId, uint32_t speedPercentage)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloEndpointSetViewAnimationSpeed %p", viewId);
    // Applies to the renderer as it is now. The next AssignView_ for this window sets a view's
    // speed back to 0.
    auto apply = [&](QuiloLocalRenderer* r) { QuiloLocalRendererSetAnimationSpeed(r, speedPercentage); };
    return ViewOperation_(endpoint, viewId, [&](QuiloEndpointImpl*, QuiloLocalRenderer* view) { apply(view); },
                          apply);
}

/* ---- public: frame listeners ---- */

#define QUILO_VIDEO_LISTENER_(Kind, Type, kind)                                                                  \
    ZelBool QuiloEndpointRegister##Kind##FrameListener(QuiloEndpoint* endpoint, const Type* device,              \
                                                       QuiloEndpointOn##Kind##Frame onFrame, uint32_t width,      \
                                                       uint32_t height, int64_t frameInterval)                    \
    {                                                                                                            \
        return RegisterVideoListener_(endpoint, kind, device, reinterpret_cast<void*>(onFrame), width, height,    \
                                      frameInterval);                                                            \
    }                                                                                                            \
    ZelBool QuiloEndpointUnregister##Kind##FrameListener(QuiloEndpoint* endpoint, const Type* device)            \
    {                                                                                                            \
        return UnregisterListener_<VideoListeners_>(endpoint, kind, device);                                                 \
    }
// Each use defines a register and unregister pair. Both must get the same kind table, because its
// id format is what lets the unregister function find the listener that was registered. The typed
// onFrame parameter has the compiler check the application's function before the cast to void*
// drops its type.
QUILO_VIDEO_LISTENER_(LocalCamera, QuiloLocalCamera, kLocalCameraListener_)
QUILO_VIDEO_LISTENER_(LocalMonitor, QuiloLocalMonitor, kLocalMonitorListener_)
QUILO_VIDEO_LISTENER_(LocalWindowShare, QuiloLocalWindowShare, kLocalWindowShareListener_)
QUILO_VIDEO_LISTENER_(RemoteCamera, QuiloRemoteCamera, kRemoteCameraListener_)
QUILO_VIDEO_LISTENER_(RemoteWindowShare, QuiloRemoteWindowShare, kRemoteWindowShareListener_)
#undef QUILO_VIDEO_LISTENER_

#define QUILO_AUDIO_LISTENER_(Kind, Type, kind)                                                                  \
    ZelBool QuiloEndpointRegister##Kind##FrameListener(QuiloEndpoint* endpoint, const Type* device,              \
                                                       QuiloEndpointOn##Kind##Frame onFrame)                      \
    {                                                                                                            \
        return RegisterAudioListener_(endpoint, kind, device, reinterpret_cast<void*>(onFrame));                 \
    }                                                                                                            \
    ZelBool QuiloEndpointUnregister##Kind##FrameListener(QuiloEndpoint* endpoint, const Type* device)            \
    {                                                                                                            \
        return UnregisterListener_<AudioListeners_>(endpoint, kind, device);                                                 \
    }
QUILO_AUDIO_LISTENER_(LocalMicrophone, QuiloLocalMicrophone, kLocalMicrophoneListener_)
QUILO_AUDIO_LISTENER_(RemoteMicrophone, QuiloRemoteMicrophone, kRemoteMicrophoneListener_)
#undef QUILO_AUDIO_LISTENER_
