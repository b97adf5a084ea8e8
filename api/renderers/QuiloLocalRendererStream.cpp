/*
 * Feeds the video frames, name, audio level and layout of one local renderer stream either to
 * callbacks of the host application (virtual mode) or to a stream in the conference scene.
 * Construct builds a reference-counted impl, AddStream connects it to one of the two sinks, and
 * RemoveStream disconnects it again. Between those calls frames flow down through PutFrame, while
 * size and mode changes come back up from the scene or the host and are passed on through the
 * change callback. The lock guards isVirtual, sceneStream and sceneParticipant once the stream is
 * built. Width, height, interval and mode are stored and loaded one at a time without it. While a
 * stream is in the scene, the scene owns an extra reference to it, so RemoveStream must run before
 * the stream can be freed.
 */
#include "api/renderers/QuiloLocalRendererStream.h"

#include "Zel/Os/ZelLog.h"
#include "api/QuiloClientLog.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/include/quilo/QuiloParticipant.h"

#include <new>

// Frame intervals are in nanoseconds. The maximum value stands for a stream with no size to show,
// and the log reports it as 0 fps.
static const int64_t kUnlimitedInterval_ = INT64_MAX;
// 1000000000 / 33333333 gives 30 fps. It also replaces an interval of 0 passed by a caller, so the
// stored interval does not become a zero divisor.
static const int64_t kDefaultInterval_ = 33333333;

// Entry check for the functions below. It yields NULL for a NULL or empty handle and also while
// constructed is 0, which covers an impl whose setup has not finished or whose members are already
// released.
QuiloLocalRendererStreamImpl* QuiloLocalRendererStreamGetImpl_(const QuiloLocalRendererStream* stream)
{
    if (stream == NULL || stream->object == NULL)
        return NULL;
    QuiloLocalRendererStreamImpl* impl = static_cast<QuiloLocalRendererStreamImpl*>(stream->object);
    return impl->constructed ? impl : NULL;
}

// Turns a missing string into an empty one, so that name getters returning NULL can go straight
// into a %s format or a scene call.
static const char* CStr_(const ZelString* s)
{
    return s != NULL ? ZelStringCStr(s) : "";
}

// The scene's operation tables take the Tiles types, while this code keeps the Scene types. The
// cast changes the view only, and both pointers name the same object.
static ZelConferenceTilesParticipant* Tiles_(ZelConferenceSceneParticipant* p)
{
    return reinterpret_cast<ZelConferenceTilesParticipant*>(p);
}

static ZelConferenceTilesStream* Tiles_(ZelConferenceSceneStream* s)
{
    return reinterpret_cast<ZelConferenceTilesStream*>(s);
}

// Releases the members in an order that keeps the label alive until the log line has printed it.
// With constructed at 0 it does nothing, because a failed setup has already released whatever it
// had built.
static void QuiloLocalRendererStreamImplDestruct(QuiloLocalRendererStreamImpl* impl)
{
    if (!impl->constructed)
        return;
    ZelSharedPtrDestruct(&impl->renderer);
    ZelStringDestruct(&impl->key);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamDestruct %s", ZelStringCStr(&impl->label));
    ZelStringDestruct(&impl->label);
    ZelWeakPtrDestruct(&impl->self);
    ZelSharedPtrDestruct(&impl->device);
    if (impl->hasParticipant)
        ZelSharedPtrDestruct(&impl->participant);
    ZelMutexDestruct(&impl->lock);
    ZelMutexDestruct(&impl->controlLock);
    impl->constructed = 0;
}

// Deleter given to the shared pointer. The members go first, then the C++ destructor runs
// explicitly because the impl was made with placement new, and last the memory goes back with the
// same size it was allocated with.
static void QuiloLocalRendererStreamDelete_(void* object, ZelAllocator* allocator)
{
    QuiloLocalRendererStreamImpl* impl = static_cast<QuiloLocalRendererStreamImpl*>(object);
    QuiloLocalRendererStreamImplDestruct(impl);
    impl->~QuiloLocalRendererStreamImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloLocalRendererStreamImpl));
}

// Second half of construction. It needs the shared pointer to exist already, since the weak self
// reference is made from it. On failure it releases what it built and returns NULL with
// constructed still 0, leaving the memory itself to the caller.
static QuiloLocalRendererStreamImpl* QuiloLocalRendererStreamImplConstructAfterSharedPtr(
    QuiloLocalRendererStreamImpl* impl, QuiloLocalRendererStream* stream, QuiloLocalRendererImpl* renderer,
    const QuiloLocalRenderer* rendererHandle, const QuiloParticipant* participant, const QuiloDevice* device,
    uint32_t mode, QuiloLocalRendererStreamChangeCallback onChange, void* data, ZelAllocator* allocator)
{
    impl->allocator = allocator;
    impl->changeCallback = onChange;
    impl->changeContext = data;
    impl->mode.store(mode);
    impl->userValue.store(0);
    impl->cameraControlCallback = NULL;
    impl->cameraControlContext = NULL;
    if (renderer->isVirtual)
    {
        // A virtual stream has no scene layout to report a size, so it starts with a usable
        // format: 640 x 360 at 1000000000 / 30303030 = 33 fps.
        impl->isVirtual = 1;
        impl->width.store(640);
        impl->height.store(360);
        impl->frameInterval.store(30303030);
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Virtual mode Initializing resoultion and fps");
    }
    else
    {
        impl->isVirtual = 0;
        // A scene stream starts as not shown, with size 0 x 0 and the unlimited interval, until
        // the layout reports a size.
        impl->width.store(0);
        impl->height.store(0);
        impl->frameInterval.store(kUnlimitedInterval_);
    }
    // An empty participant handle counts as no participant. This flag, not the handle, decides
    // later whether the stream is treated as a participant's or as a local one.
    impl->hasParticipant = participant != NULL && participant->object != NULL;
    if (impl->hasParticipant)
        ZelSharedPtrConstructCopy(&impl->participant, participant);
    else
        ZelSharedPtrConstructDefault(&impl->participant);
    ZelSharedPtrConstructCopy(&impl->device, device);
    ZelWeakPtrConstructFromSharedPtr(&impl->self, stream);

    const char* deviceName = CStr_(QuiloDeviceGetName(device));
    // A participant "Ann" with a device "Cam" gives "Ann - Cam", and the same device without a
    // participant gives "LOCAL - Cam".
    ZelString* label =
        impl->hasParticipant
            ? ZelStringConstructFormatted(&impl->label, allocator, "%s - %s",
                                          CStr_(QuiloParticipantGetName(&impl->participant)), deviceName)
            : ZelStringConstructFormatted(&impl->label, allocator, "LOCAL - %s", deviceName);
    ZelString* key = NULL;
    // The key names the scene participant the stream belongs to. With a participant it is the
    // participant's id, so streams of the same participant share it. Otherwise it is a copy of the
    // label, which is why the label must have succeeded first.
    if (label != NULL)
        key = impl->hasParticipant ? ZelStringConstructCopy(&impl->key, QuiloParticipantGetId(&impl->participant))
                                   : ZelStringConstructCopy(&impl->key, &impl->label);
    // Undoes just the steps taken so far. The renderer reference and the two mutexes are
    // constructed after this point and need no release here.
    if (label == NULL || key == NULL)
    {
        if (label != NULL)
            ZelStringDestruct(&impl->label);
        ZelWeakPtrDestruct(&impl->self);
        ZelSharedPtrDestruct(&impl->device);
        ZelSharedPtrDestruct(&impl->participant);
        return NULL;
    }
    // This reference keeps the renderer alive as long as the stream, so later functions can use
    // impl->renderer without checking it for NULL.
    ZelSharedPtrConstructCopy(&impl->renderer, rendererHandle);
    ZelMutexConstruct(&impl->lock);
    ZelMutexConstruct(&impl->controlLock);
    impl->sceneParticipant = NULL;
    impl->sceneStream = NULL;
    impl->virtualStreamId = 0;
    // Set last, because from here on GetImpl_ hands the impl out and Destruct releases every
    // member set up above.
    impl->constructed = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamConstruct %s", ZelStringCStr(&impl->label));
    return impl;
}

// Returns stream on success and NULL on failure, with the impl memory released. Renderer and
// device are required, the participant may be NULL or empty, and a NULL allocator selects the
// default one.
QuiloLocalRendererStream* QuiloLocalRendererStreamConstruct(QuiloLocalRendererStream* stream,
                                                            QuiloLocalRenderer* renderer,
                                                            const QuiloParticipant* participant,
                                                            const QuiloDevice* device, uint32_t mode,
                                                            QuiloLocalRendererStreamChangeCallback onChange,
                                                            void* data, ZelAllocator* allocator)
{
    QuiloLocalRendererImpl* rendererImpl = QuiloLocalRendererGetImpl_(renderer);
    if (stream == NULL || rendererImpl == NULL || device == NULL || device->object == NULL)
        return NULL;
    if (allocator == NULL)
        allocator = ZelAllocatorGetDefault();
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloLocalRendererStreamImpl));
    if (memory == NULL)
        return NULL;
    QuiloLocalRendererStreamImpl* impl = new (memory) QuiloLocalRendererStreamImpl();
    // Must be cleared before the shared pointer takes over, since the deleter reads it to decide
    // whether there are members to release.
    impl->constructed = 0;
    // Without a shared pointer nothing owns the impl yet, so it is destroyed and deallocated by
    // hand.
    if (ZelSharedPtrConstruct(stream, impl, QuiloLocalRendererStreamDelete_, allocator) == NULL)
    {
        impl->~QuiloLocalRendererStreamImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloLocalRendererStreamImpl));
        return NULL;
    }
    if (QuiloLocalRendererStreamImplConstructAfterSharedPtr(impl, stream, rendererImpl, renderer, participant, device,
                                                            mode, onChange, data, allocator) == NULL)
    {
        // The shared pointer owns the impl now. Dropping the reference leads to the deleter, which
        // skips the members because constructed is 0 and just frees the memory.
        ZelSharedPtrClear(stream);
        return NULL;
    }
    return stream;
}

// Lets host callbacks see NULL for a local stream instead of a pointer to an empty participant.
static const QuiloParticipant* ParticipantOrNull_(const QuiloLocalRendererStreamImpl* impl)
{
    return impl->hasParticipant ? &impl->participant : NULL;
}

static QuiloLocalCamera* QuiloLocalCameraFromDevice_(QuiloLocalCamera* camera, const QuiloDevice* device)
{
    return QuiloLocalCameraFromDevice(camera, device);
}

// Connects the stream to its sink. The renderer, participant and device arguments are ignored in
// favour of those stored at construction. The stream's lock is held throughout, including during
// the host's addStream callback, and a failure leaves neither a scene stream nor a scene
// participant behind.
ZelBool QuiloLocalRendererAddStream(QuiloLocalRenderer*, QuiloLocalRendererStream* stream, const QuiloParticipant*,
                                    const QuiloDevice*)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QuiloLocalRendererImpl* renderer = QuiloLocalRendererGetImpl_(&impl->renderer);
    const char* rendererName = CStr_(&renderer->name);
    ZelMutexHold hold(&impl->lock);
    if (renderer->isVirtual)
    {
        // The id returned by the host is handed back with each later frame, label and removal.
        // Without an addStream callback the id stays as it was and the add still succeeds.
        if (renderer->hostCallbacks.addStream != NULL)
            impl->virtualStreamId = renderer->hostCallbacks.addStream(&impl->renderer, ParticipantOrNull_(impl),
                                                                      &impl->device, renderer->hostContext);
        // Has to be set again here because RemoveStream clears it, and a stream may be added again
        // after removal.
        impl->isVirtual = 1;
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRenderer %s, Adding stream %s ", rendererName,
                         ZelStringCStr(&impl->label));
        return ZEL_TRUE;
    }
    /* Added already: a second add would leave the first scene stream behind. */
    if (impl->sceneStream != NULL)
        return ZEL_TRUE;
    ZelConferenceScene* scene = renderer->conferenceScene;
    if (scene != NULL)
    {
        const uint32_t type = QuiloDeviceGetType(&impl->device);
        // These defaults hold for a local device that is not a camera, such as a shared screen:
        // empty name, not recording, not mirrored.
        const char* sceneName = "";
        ZelBool recording = ZEL_FALSE;
        ZelBool front = ZEL_FALSE;
        if (impl->hasParticipant)
        {
            sceneName = CStr_(QuiloParticipantGetName(&impl->participant));
            recording = QuiloParticipantIsRecording(&impl->participant);
        }
        else if (type == QUILO_DEVICETYPE_LocalCamera)
        {
            QuiloLocalCamera camera;
            if (QuiloLocalCameraFromDevice_(&camera, &impl->device) != NULL)
            {
                /* The label outlives this reference: the device still holds the camera. */
                sceneName = CStr_(QuiloLocalCameraGetPreviewLabel(&camera));
                front = QuiloLocalCameraGetPosition(&camera) == QUILO_LOCALCAMERAPOSITION_Front;
                ZelSharedPtrDestruct(&camera);
            }
        }
        // Local and remote cameras become camera tiles, and every other device type is shown as a
        // share.
        const uint32_t kind = type == QUILO_DEVICETYPE_LocalCamera || type == QUILO_DEVICETYPE_RemoteCamera
                                  ? ZEL_CONFERENCETILES_KIND_CAMERA
                                  : ZEL_CONFERENCETILES_KIND_SHARE;
        // Registers the stream under its key with a weak self reference. RemoveParticipant later
        // needs the same key and self pair to undo this.
        ZelConferenceSceneParticipant* participant = QuiloLocalRendererAddParticipant(
            &impl->renderer, &impl->key, sceneName, recording, &impl->self, impl->hasParticipant);
        if (participant != NULL)
        {
            impl->sceneParticipant = participant;
            // A heap-allocated reference becomes the scene stream's handle. Scene callbacks find
            // their way back to this stream through it, and it keeps the stream alive until
            // RemoveStream or the failure path below releases it.
            ZelSharedPtr* copy = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelSharedPtr)));
            ZelConferenceSceneStream* sceneStream = NULL;
            if (copy != NULL)
            {
                ZelSharedPtrConstructCopy(copy, stream);
                sceneStream = reinterpret_cast<ZelConferenceSceneStream*>(
                    participant->ops->createStream(Tiles_(participant), sceneName, kind, copy));
            }
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamCreateConferenceSceneStream %s Handle - %p, css - %p",
                             sceneName, static_cast<void*>(&impl->self), static_cast<void*>(sceneStream));
            if (sceneStream != NULL)
            {
                impl->sceneStream = sceneStream;
                sceneStream->ops->setButtonsAllowed(Tiles_(sceneStream), ZEL_FALSE);
                // Mode 1 on a participant's stream means a fixed place in the layout, so its tile
                // is pinned. A local preview is not pinned, whatever its mode.
                if (impl->hasParticipant && impl->mode.load() == 1)
                    sceneStream->ops->setPinned(Tiles_(sceneStream), ZEL_TRUE);
                // True for a front-facing local camera without a participant, so that users see
                // themselves as in a mirror. It is set to false explicitly in the other cases.
                sceneStream->ops->setMirror(Tiles_(sceneStream), front);
                impl->isVirtual = 0;
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRenderer %s, Adding stream %s ", rendererName,
                                 ZelStringCStr(&impl->label));
                return ZEL_TRUE;
            }
            // No scene stream took over the reference, so it is released here. Then the
            // participant registration is undone and the pointer cleared, which keeps a later
            // RemoveStream from removing it a second time.
            if (copy != NULL)
            {
                ZelSharedPtrDestruct(copy);
                ZelAllocatorDeallocate(impl->allocator, copy, sizeof(ZelSharedPtr));
            }
            QuiloLocalRendererRemoveParticipant(&impl->renderer, &impl->key, &impl->self);
            impl->sceneParticipant = NULL;
        }
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloLocalRenderer %s, Failed to add stream %s ", rendererName,
                     ZelStringCStr(&impl->label));
    return ZEL_FALSE;
}

// Works in two steps: the scene pointers are taken out under the lock, then the scene objects are
// destroyed without it. Whoever takes the lock afterwards finds NULL and leaves the scene alone.
// An empty stream, or one already removed, also returns ZEL_TRUE.
ZelBool QuiloLocalRendererRemoveStream(QuiloLocalRenderer*, QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_TRUE;
    QuiloLocalRendererImpl* renderer = QuiloLocalRendererGetImpl_(&impl->renderer);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererRemoveStream %s (%s) ", CStr_(&renderer->name),
                     ZelStringCStr(&impl->label));
    ZelConferenceSceneStream* sceneStream = NULL;
    ZelConferenceSceneParticipant* sceneParticipant = NULL;
    {
        ZelMutexHold hold(&impl->lock);
        if (renderer->isVirtual)
        {
            if (renderer->hostCallbacks.removeStream != NULL)
                renderer->hostCallbacks.removeStream(&impl->renderer, ParticipantOrNull_(impl), &impl->device,
                                                     renderer->hostContext, impl->virtualStreamId);
            // With this cleared and no scene stream, later frames and labels are dropped instead
            // of reaching the host under an id it has already removed.
            impl->isVirtual = 0;
        }
        if (renderer->conferenceScene != NULL)
        {
            sceneStream = impl->sceneStream;
            impl->sceneStream = NULL;
        }
        sceneParticipant = impl->sceneParticipant;
        impl->sceneParticipant = NULL;
    }
    if (sceneStream != NULL)
    {
        // Read before destroy, because the scene stream and its handle field cannot be used
        // afterwards.
        ZelSharedPtr* copy = sceneStream->handle;
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamDestroyConferenceSceneStream Handle - %p, css - %p",
                         static_cast<void*>(&impl->self), static_cast<void*>(sceneStream));
        /* No layout feedback reaches the copy once Destroy has returned. The copy may hold the last
           reference to the stream, so nothing of impl is touched after it goes. */
        sceneStream->ops->destroy(Tiles_(sceneStream));
        if (sceneParticipant != NULL)
            QuiloLocalRendererRemoveParticipant(&impl->renderer, &impl->key, &impl->self);
        // Fetched while impl is certain to exist, as the deallocation below comes after the
        // reference has gone.
        ZelAllocator* allocator = impl->allocator;
        ZelSharedPtrDestruct(copy);
        ZelAllocatorDeallocate(allocator, copy, sizeof(ZelSharedPtr));
        return ZEL_TRUE;
    }
    // Reached when there was no scene stream to destroy, for instance because conferenceScene was
    // NULL, while the participant registration still has to be withdrawn.
    if (sceneParticipant != NULL)
        QuiloLocalRendererRemoveParticipant(&impl->renderer, &impl->key, &impl->self);
    return ZEL_TRUE;
}

// RemoveStream may drop the last reference, so nothing here may use impl after the call.
ZelBool QuiloLocalRendererStreamStop(QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamStop %s", ZelStringCStr(&impl->label));
    return QuiloLocalRendererRemoveStream(&impl->renderer, stream);
}

// Delays are in nanoseconds. The log shows milliseconds with negative values as 0, so 250000000
// prints as 250ms, but the scene stream receives the values unchanged. A virtual or unconnected
// stream ignores the call and still returns ZEL_TRUE.
ZelBool QuiloLocalRendererStreamSetDelay(QuiloLocalRendererStream* stream, int64_t minimum, int64_t maximum)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLocalRendererStreamSetDelay %s min:%dms max:%dms",
                     ZelStringCStr(&impl->label), (int)((minimum < 0 ? 0 : minimum) / 1000000),
                     (int)((maximum < 0 ? 0 : maximum) / 1000000));
    ZelMutexHold hold(&impl->lock);
    if (!impl->isVirtual && impl->sceneStream != NULL)
        impl->sceneStream->ops->setDelay(Tiles_(impl->sceneStream), minimum, maximum);
    return ZEL_TRUE;
}

// Lets the host of a virtual renderer state the size it displays. It applies to mode 1 streams
// that are virtual at the time of the call. The two position arguments are ignored, and just the
// size and interval have an effect.
ZelBool QuiloLocalRendererSetStreamPosition(QuiloLocalRenderer*, QuiloLocalRendererStream* stream, int32_t, int32_t,
                                            uint32_t width, uint32_t height, int64_t frameInterval)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    if (impl->mode.load() != 1)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                         "QuiloLocalRendererStreamSetPosition %s unable to set position on a non-static stream",
                         ZelStringCStr(&impl->label));
        return ZEL_FALSE;
    }
    {
        ZelMutexHold hold(&impl->lock);
        if (!impl->isVirtual)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING,
                             "QuiloLocalRendererStreamSetPosition %s unable to set position on a non-virtual stream",
                             ZelStringCStr(&impl->label));
            return ZEL_FALSE;
        }
    }
    impl->width.store(width);
    impl->height.store(height);
    impl->frameInterval.store(frameInterval != 0 ? frameInterval : kDefaultInterval_);
    impl->mode.store(1);
    // Called after all values are stored, so the callback can read the complete new format through
    // the getters.
    if (impl->changeCallback != NULL)
        impl->changeCallback(stream, impl->changeContext);
    return ZEL_TRUE;
}

// Receives layout feedback from the scene and finds the stream through the scene stream's handle.
// It takes no lock, neither for the stored values nor around the change callback.
void QuiloLocalRendererImplProcessStreamChange(QuiloLocalRendererImpl*, ZelConferenceSceneStream* sceneStream,
                                               uint32_t mode, ZelBool hasSize, uint32_t width, uint32_t height)
{
    if (sceneStream == NULL || sceneStream->handle == NULL)
        return;
    QuiloLocalRendererStream* stream = sceneStream->handle;
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return;
    int64_t interval = kDefaultInterval_;
    // A tile without a size is recorded as 0 x 0 with the unlimited interval, whatever width and
    // height were passed.
    if (!hasSize)
    {
        width = 0;
        height = 0;
        interval = kUnlimitedInterval_;
    }
    // Size alone decides whether there is a change. A call that differs just in mode ends here,
    // with the old mode kept and no callback. So does a first report without a size, because a
    // scene stream already starts at 0 x 0.
    if (width == impl->width.load() && height == impl->height.load())
        return;
    static const char* const kModes[3] = {"OFF", "ON", "AUTO"};
    // An interval of 33333333 logs as 30 fps. The bounds check on mode keeps the name table from
    // being read past its three entries.
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererStreamProcessStreamChange %s %s width:%zu height: %zu fps: %lld",
                     ZelStringCStr(&impl->label), mode < 3 ? kModes[mode] : "?", (size_t)width, (size_t)height,
                     (long long)(interval == kUnlimitedInterval_ ? 0 : 1000000000LL / interval));
    impl->width.store(width);
    impl->height.store(height);
    impl->frameInterval.store(interval);
    impl->mode.store(mode);
    if (impl->changeCallback != NULL)
        impl->changeCallback(stream, impl->changeContext);
}

// Holds the lock while the frame is handed over. RemoveStream needs the same lock to take
// sceneStream out, so the scene stream cannot be destroyed in the middle of addFrame. A stream
// that is not connected drops the frame silently.
void QuiloLocalRendererStreamPutFrame(QuiloLocalRendererStream* stream, const ZelVideoFrame* frame)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL || frame == NULL)
        return;
    ZelMutexHold hold(&impl->lock);
    if (impl->isVirtual)
    {
        QuiloLocalRendererImpl* renderer = QuiloLocalRendererGetImpl_(&impl->renderer);
        if (renderer->hostCallbacks.frame != NULL)
            renderer->hostCallbacks.frame(&impl->renderer, ParticipantOrNull_(impl), &impl->device,
                                          renderer->hostContext, impl->virtualStreamId, frame);
    }
    else if (impl->sceneStream != NULL)
        impl->sceneStream->ops->addFrame(Tiles_(impl->sceneStream), frame);
}

// Changes the displayed name only. The stored label and key stay as constructed, so logging and
// the participant registration are unaffected. A NULL label clears the name in the scene, while
// the host callback receives the NULL itself.
ZelBool QuiloLocalRendererStreamSetLabel(QuiloLocalRendererStream* stream, const ZelString* label)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    if (impl->isVirtual)
    {
        QuiloLocalRendererImpl* renderer = QuiloLocalRendererGetImpl_(&impl->renderer);
        if (renderer->hostCallbacks.label != NULL)
            renderer->hostCallbacks.label(&impl->renderer, ParticipantOrNull_(impl), &impl->device,
                                          renderer->hostContext, impl->virtualStreamId, label);
    }
    else if (impl->sceneStream != NULL && impl->sceneParticipant != NULL)
        impl->sceneParticipant->ops->setName(Tiles_(impl->sceneParticipant), CStr_(label));
    return ZEL_TRUE;
}

// The level belongs to the scene participant, not to the tile. Virtual streams have no route for
// it, so the call does nothing there and still returns ZEL_TRUE.
ZelBool QuiloLocalRendererStreamSetAudioLevel(QuiloLocalRendererStream* stream, uint32_t level)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    if (!impl->isVirtual && impl->sceneStream != NULL && impl->sceneParticipant != NULL)
        impl->sceneParticipant->ops->audioEnergy(Tiles_(impl->sceneParticipant), 0, (int32_t)level);
    return ZEL_TRUE;
}

// Sets the format directly, without the mode and virtual checks of SetStreamPosition, and notifies
// the change callback on every call, even if the values are the same.
void QuiloLocalRendererStreamSetFormat(QuiloLocalRendererStream* stream, uint32_t width, uint32_t height,
                                       int64_t frameInterval, uint32_t mode)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return;
    impl->width.store(width);
    impl->height.store(height);
    impl->frameInterval.store(frameInterval != 0 ? frameInterval : kDefaultInterval_);
    impl->mode.store(mode);
    if (impl->changeCallback != NULL)
        impl->changeCallback(stream, impl->changeContext);
}

ZelBool QuiloLocalRendererStreamShowCameraControl(QuiloLocalRendererStream* stream, ZelBool show,
                                                  QuiloLocalRendererStreamControlCallback callback, void* data)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    // Without a scene stream there is nothing to control. The callback is not stored in that case
    // although ZEL_TRUE is returned, so this has to be called after the stream was added.
    if (impl->isVirtual || impl->sceneStream == NULL)
        return ZEL_TRUE;
    impl->sceneStream->ops->setControlCapabilities(Tiles_(impl->sceneStream), show ? 1 : 0, show ? 1 : 0);
    // Taken while lock is already held. Code that needs both must keep this order, or two threads
    // could block each other.
    ZelMutexHold controlHold(&impl->controlLock);
    // Stored whatever show says, so a caller that hides the controls passes a NULL callback to
    // unregister as well.
    impl->cameraControlCallback = callback;
    impl->cameraControlContext = data;
    return ZEL_TRUE;
}

// Passes camera commands from the scene to the registered callback. Callback and context are
// copied together under controlLock and called after its release, so the callback may itself call
// ShowCameraControl. A callback being replaced can still run once more, so its context must
// outlive such a call.
void QuiloLocalRendererStreamControl_(ZelConferenceSceneStream* sceneStream, const ZelVector_ZelFeccCommand* commands)
{
    if (sceneStream == NULL || sceneStream->handle == NULL)
        return;
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(sceneStream->handle);
    if (impl == NULL)
        return;
    QuiloLocalRendererStreamControlCallback callback;
    void* context;
    {
        ZelMutexHold hold(&impl->controlLock);
        callback = impl->cameraControlCallback;
        context = impl->cameraControlContext;
    }
    if (callback != NULL)
        callback(sceneStream->handle, context, commands);
}

// Compares the shared object behind the handles, so different handles to the same renderer match.
ZelBool QuiloLocalRendererStreamIsOfRenderer(const QuiloLocalRendererStream* stream,
                                             const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL && renderer != NULL && impl->renderer.object == renderer->object ? ZEL_TRUE : ZEL_FALSE;
}

// The lock covers just the read of the pointer. The caller must make sure that RemoveStream does
// not destroy the scene stream while it is being used.
ZelConferenceSceneStream* QuiloLocalRendererStreamGetSceneStream(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL)
        return NULL;
    ZelMutexHold hold(&impl->lock);
    return impl->sceneStream;
}

// The string lives inside the impl and is valid only while the stream is. Nothing changes it after
// construction, so it is read without the lock.
const ZelString* QuiloLocalRendererStreamGetLabel(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? &impl->label : NULL;
}

const ZelString* QuiloLocalRendererStreamGetKey(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? &impl->key : NULL;
}

uint32_t QuiloLocalRendererStreamGetMode(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->mode.load() : 0;
}

uint32_t QuiloLocalRendererStreamGetWidth(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->width.load() : 0;
}

uint32_t QuiloLocalRendererStreamGetHeight(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->height.load() : 0;
}

// A missing stream reports the unlimited interval, the same as one that is not shown.
int64_t QuiloLocalRendererStreamGetFrameInterval(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->frameInterval.load() : kUnlimitedInterval_;
}

// A number kept for the caller. It starts at 0 and nothing in the stream's own logic depends on
// it.
void QuiloLocalRendererStreamSetUserValue(QuiloLocalRendererStream* stream, uint32_t value)
{
    if (QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream))
        impl->userValue.store(value);
}

uint32_t QuiloLocalRendererStreamGetUserValue(const QuiloLocalRendererStream* stream)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    return impl != NULL ? impl->userValue.load() : 0;
}

/* The devices' names for the operations above. */
ZelBool QuiloLocalRendererStreamDeliverFrame(QuiloLocalRendererStream* stream, const ZelVideoFrame* frame)
{
    // PutFrame returns nothing, so the stream is checked here to give the caller a result.
    // ZEL_TRUE means that the stream exists, not that the frame was shown: a NULL frame or an
    // unconnected stream also yields it.
    if (QuiloLocalRendererStreamGetImpl_(stream) == NULL)
        return ZEL_FALSE;
    QuiloLocalRendererStreamPutFrame(stream, frame);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererStreamSetAudioEnergy(QuiloLocalRendererStream* stream, uint32_t energy)
{
    return QuiloLocalRendererStreamSetAudioLevel(stream, energy);
}

// Uses the address of the scene stream as the id. It is 0 for a virtual or unconnected stream and
// may differ after the stream is removed and added again.
uint64_t QuiloLocalRendererStreamGetRenderingId(const QuiloLocalRendererStream* stream)
{
    return (uint64_t)(uintptr_t)QuiloLocalRendererStreamGetSceneStream(stream);
}

// Returns the label made at construction, not a name set later through SetLabel.
const ZelString* QuiloLocalRendererStreamGetName(const QuiloLocalRendererStream* stream)
{
    return QuiloLocalRendererStreamGetLabel(stream);
}

// Gives up the caller's reference only. A stream still in the scene lives on through the reference
// held there until RemoveStream is called.
void QuiloLocalRendererStreamDestruct(QuiloLocalRendererStream* stream)
{
    if (stream != NULL)
        ZelSharedPtrDestruct(stream);
}

// Fills in a caller-supplied structure whose strings are assigned to, so they must already be
// constructed. The name goes through the log's obscuring function. Width and height are the
// currently requested size, not that of the last frame.
ZelBool QuiloLocalRendererStreamGetStats(const QuiloLocalRendererStream* stream, QuiloLocalRendererStreamStats* stats)
{
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(stream);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelLogObscureString(&impl->label, &stats->name);
    ZelStringAssign(&stats->id, &impl->key);
    stats->width = impl->width.load();
    stats->height = impl->height.load();
    // No count of dropped frames is kept here, so this is always reported as 0.
    stats->bufferDropped = 0;
    return ZEL_TRUE;
}
