/*
 * Builds, serves and tears down a local camera, an implementation object held by a counted handle.
 * One construction path wraps a platform capturer and the other a set of caller-supplied
 * callbacks; both settle the capture size first and end in a common part that marks the object
 * constructed. After that, the public calls reach the object through a lookup that refuses an
 * empty or unfinished handle, so they return a neutral result instead of failing. Changes to the
 * running state are made under stateLock, while the preview label and the stream lists are walked
 * under streamLock. Renderer work goes to the shared device object, which calls back here to
 * prepare new streams. Disabling stops the capture but leaves the object readable until its last
 * handle goes.
 */
#include "api/devices/QuiloLocalCameraImpl.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTestHook.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/include/quilo/QuiloTransport.h"
#include "api/records/QuiloVideoCapabilityConvert.h"

#include <limits.h>

// This has to be a macro, since the file, line and function it logs are those of the place where
// it expands.
#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Returns the object without looking at its constructed flag, so the result may still be half
// built. NULL comes back for a null handle as well as for one that holds no object.
QuiloLocalCameraImpl* QuiloLocalCameraImpl_(const QuiloLocalCamera* camera)
{
    return camera != NULL ? static_cast<QuiloLocalCameraImpl*>(camera->object) : NULL;
}

// The gate for the public calls below: a null handle, a cleared handle and an object whose
// construction has not finished all give NULL, and each caller turns that into its own neutral
// value such as ZEL_FALSE, 0 or NULL.
static QuiloLocalCameraImpl* Constructed_(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

/* The name, id and preview label, and the fields both construction paths set before the common part. */
static ZelBool SetDefaults_(QuiloLocalCameraImpl* impl, const char* name, const char* id,
                            ZelAllocator* allocator)
{
    // A failure here leaves none of the three strings behind, which is why the callers then
    // release their parts with defaults set to ZEL_FALSE.
    if (!QuiloDeviceObjectConstructNames(&impl->device, name, id, allocator))
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&impl->previewLabel, "Preview", allocator) == NULL)
    {
        QuiloDeviceObjectDestructNames(&impl->device);
        return ZEL_FALSE;
    }
    impl->currentWidth = 0;
    impl->currentHeight = 0;
    impl->currentFrameInterval = INT64_MAX;
    impl->aspectWidth = 16;
    impl->aspectHeight = 9;
    ZelMediaFormatConstructCStr(&impl->captureFormat, "NULL");
    // Reads captureFrameInterval, so both construction paths must have chosen the capture before
    // they call SetDefaults_. Until frames are measured, the statistics therefore report the
    // chosen interval.
    impl->measuredFrameInterval = impl->captureFrameInterval;
    impl->frameCount = 0;
    impl->framesSinceStart = 0;
    impl->startTime = INT64_MAX;
    impl->restartPending = false;
    impl->lastFrameTime = 0;
    // -1 stands for no cap: PrepareRemoteStream_ passes a bit rate on to a new stream only when
    // this holds another value.
    impl->maxBitRate = -1;
    return ZEL_TRUE;
}

static void ReleaseDefaults_(QuiloLocalCameraImpl* impl)
{
    ZelStringDestruct(&impl->previewLabel);
    QuiloDeviceObjectDestructNames(&impl->device);
}

// The timer runs on the timer manager of the endpoint's transport, so a camera cannot be built on
// an endpoint that has no transport or no manager. The callback gets the bare object pointer, not
// a counted handle, so the timer must be destructed before the object's memory goes.
static ZelBool ConstructTimer_(QuiloLocalCameraImpl* impl, const QuiloEndpoint* endpoint)
{
    QuiloTransport* transport = QuiloEndpointGetTransport(const_cast<QuiloEndpoint*>(endpoint));
    ZelTimerManager* manager = transport != NULL ? QuiloTransportGetTimerManager(transport) : NULL;
    if (manager == NULL ||
        ZelTimerConstruct(&impl->frameRateTimer, QuiloLocalCameraFrameRateTimerCallback, impl, manager) == NULL)
        return ZEL_FALSE;
    impl->timerConstructed = ZEL_TRUE;
    return ZEL_TRUE;
}

// May be called whether or not the timer was built, and more than once, because the flag decides
// and is cleared afterwards. Failures that come before ConstructTimer_ also pass through here, so
// the flag has to be false from the start.
static void ReleaseTimer_(QuiloLocalCameraImpl* impl)
{
    if (impl->timerConstructed)
        ZelTimerDestruct(&impl->frameRateTimer);
    impl->timerConstructed = ZEL_FALSE;
}

static void ReleaseCapabilities_(QuiloLocalCameraImpl* impl)
{
    ZelVector_QuiloVideoCapabilityDestruct(&impl->capabilities);
    ZelVectorDestruct(&impl->capturerCapabilities);
}

/* What a construction path built before a later step failed. */
static void ReleaseParts_(QuiloLocalCameraImpl* impl, ZelBool defaults)
{
    ReleaseTimer_(impl);
    ReleaseCapabilities_(impl);
    // Pass ZEL_TRUE only once SetDefaults_ has succeeded; otherwise this would destruct strings
    // that were never constructed. The timer needs no such argument because it carries its own
    // flag.
    if (defaults)
        ReleaseDefaults_(impl);
}

/* The common part of both constructions; on failure the caller's parts are released too. */
static ZelBool QuiloLocalCameraImplConstructAfterSharedPtr(QuiloLocalCameraImpl* impl,
                                                           const QuiloLocalCamera* camera,
                                                           const QuiloEndpoint* endpoint,
                                                           ZelAllocator* allocator)
{
    // Both paths must have set the names before this point, since the log line at the end prints
    // one. The head also receives QuiloLocalCameraReconfigure, the function by which the shared
    // device code reconfigures a camera.
    QuiloDeviceObjectConstructHead(&impl->device, camera, endpoint, "QuiloLocalCamera",
                                   QUILO_DEVICEKIND_LocalCamera, QuiloLocalCameraReconfigure, allocator);
    impl->selectedAdvanced = ZEL_FALSE;
    impl->started = ZEL_FALSE;
    impl->paused = false;
    impl->videoFrameCallback = NULL;
    impl->showCameraControl = ZEL_FALSE;
    impl->controlDigital = ZEL_FALSE;
    impl->allowRemoteControl = ZEL_FALSE;
    ZelDigitalPtzConstruct(&impl->ptz);
    // The nine random bytes are 72 bits, which Base64 writes as exactly 12 characters with nothing
    // left to pad. The text is made once per camera and is what remote streams are given when
    // far-end control is offered, so each of them carries the same identifier.
    uint8_t random[9] = {0};
    ZelRandomGetBytes(random, sizeof random);
    ZelStringConstructDefault(&impl->remoteControlId, allocator);
    ZelBase64EncodeAppend(random, sizeof random, &impl->remoteControlId, ZEL_FALSE);
    ZelMutexConstruct(&impl->normalizeLock);
    ZelMutexConstruct(&impl->ringLock);
    impl->workersStarted = ZEL_FALSE;
    ZelVectorConstructDefault(&impl->workers, allocator);
    impl->workerCount = 0;
    impl->nextWorker = 0;
    // The last step that can fail. What this function built is undone here by hand; the
    // capabilities, timer and names belong to the caller, which releases them with ReleaseParts_
    // when it sees ZEL_FALSE.
    if (ZelVideoSourceConstraintsConstructDefault(&impl->constraints, allocator) == NULL)
    {
        ZelVectorDestruct(&impl->workers);
        ZelMutexDestruct(&impl->ringLock);
        ZelMutexDestruct(&impl->normalizeLock);
        ZelStringDestruct(&impl->remoteControlId);
        QuiloDeviceObjectStopStreams(&impl->device, ZEL_FALSE);
        QuiloDeviceObjectDestructLocks(&impl->device);
        QuiloDeviceObjectDestructSelf(&impl->device);
        return ZEL_FALSE;
    }
    QuiloLocalCameraPublishCaptureLadder_(impl);
    // Set only after everything else is in place. Until then Constructed_ hides the object from
    // the public calls, and the destructor returns at once, so an early failure must have released
    // its own parts.
    impl->device.constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraConstruct %s", QuiloDeviceObjectName(&impl->device));
    return ZEL_TRUE;
}

static ZelBool QuiloLocalCameraImplConstructPlatformAfterSharedPtr(QuiloLocalCameraImpl* impl,
                                                                   const QuiloLocalCamera* camera,
                                                                   const QuiloEndpoint* endpoint,
                                                                   ZelVideoCapturer* capturer, ZelAllocator* allocator)
{
    // Both vectors are constructed before anything can fail, so every later failure in this
    // function may hand them to ReleaseParts_.
    ZelVectorConstructDefault(&impl->capturerCapabilities, allocator);
    ZelVector_QuiloVideoCapabilityConstructN(&impl->capabilities, 0, NULL, allocator);
    impl->device.allocator = allocator;
    // The three steps depend on each other in this order: read what the capturer offers, convert
    // it to the public form, then let SetCameraCapability choose the capture. If one fails, the
    // later ones are not tried.
    if (!ZelVideoCapturerGetCapabilities(capturer, &impl->capturerCapabilities) ||
        !ZelVector_QuiloVideoCapabilityFromCapturer_(&impl->capabilities, &impl->capturerCapabilities, allocator) ||
        !SetCameraCapability(impl, const_cast<QuiloEndpoint*>(endpoint), allocator))
    {
        ReleaseParts_(impl, ZEL_FALSE);
        return ZEL_FALSE;
    }
    if (!SetDefaults_(impl, ZelStringCStr(ZelVideoCapturerGetName(capturer)),
                      ZelStringCStr(ZelVideoCapturerGetId(capturer)), allocator))
    {
        ReleaseParts_(impl, ZEL_FALSE);
        return ZEL_FALSE;
    }
    char letters[5];
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraConstruct %s Initial Camera capability: %zux%zu (%s)",
         QuiloDeviceObjectName(&impl->device), (size_t)impl->captureWidth, (size_t)impl->captureHeight,
         ZelMediaFormatGetCStr(&impl->captureFormat, letters));
    if (!ConstructTimer_(impl, endpoint))
    {
        ReleaseParts_(impl, ZEL_TRUE);
        return ZEL_FALSE;
    }
    // Only 0 and 1 have a meaning here, front and back. Any other value the capturer reports
    // becomes Unknown.
    const int32_t position = ZelVideoCapturerGetPosition(capturer);
    impl->position = position == 0 ? QUILO_LOCALCAMERAPOSITION_Front
                     : position == 1 ? QUILO_LOCALCAMERAPOSITION_Back
                                     : QUILO_LOCALCAMERAPOSITION_Unknown;
    // The pointer is kept without ownership: the camera's destructor only sets it to NULL, so
    // whoever supplied the capturer remains responsible for it.
    impl->capturer = capturer;
    impl->enabled = ZEL_TRUE;
    impl->suspended = ZelVideoCapturerIsPrivacyModeOn(capturer);
    // Needs movement on at least one axis and also zoom, each either absolute or relative. A
    // capturer with tilt and relative zoom qualifies; one with pan and tilt but no zoom does not.
    impl->physicalControl =
        (ZelVideoCapturerHasPan(capturer) || ZelVideoCapturerHasPanRelative(capturer) ||
         ZelVideoCapturerHasTilt(capturer) || ZelVideoCapturerHasTiltRelative(capturer)) &&
        (ZelVideoCapturerHasZoom(capturer) || ZelVideoCapturerHasZoomRelative(capturer));
    impl->isVirtual = ZEL_FALSE;
    if (!QuiloLocalCameraImplConstructAfterSharedPtr(impl, camera, endpoint, allocator))
    {
        ReleaseParts_(impl, ZEL_TRUE);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool QuiloLocalCameraImplConstructVirtualAfterSharedPtr(
    QuiloLocalCameraImpl* impl, const QuiloLocalCamera* camera, const QuiloEndpoint* endpoint, const char* id,
    const char* name, QuiloLocalCameraPosition position, ZelBool suspended,
    const ZelVector_QuiloVideoCapability* capabilities, QuiloLocalCameraVirtualStart virtualStart,
    QuiloLocalCameraVirtualStart virtualReconfigure, QuiloLocalCameraVirtualStop virtualStop, void* virtualUserData,
    ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&impl->capturerCapabilities, allocator);
    // If the copy fails, capabilities was never constructed, so only the first vector is
    // destructed. ReleaseParts_ would destruct both and can be used only from the next step on.
    if (ZelVector_QuiloVideoCapabilityConstructCopy(&impl->capabilities, capabilities) == NULL)
    {
        ZelVectorDestruct(&impl->capturerCapabilities);
        return ZEL_FALSE;
    }
    impl->device.allocator = allocator;
    ZelVideoCapturerCapability chosen;
    // The public list is first converted to the capturer's form, because the search works on that
    // form for both kinds of camera. The request is 1280 by 720 at an interval of 33333333, and
    // the closest entry wins, so a list without that exact size can still produce a camera.
    if (!ZelVector_ZelVideoCapturerCapabilityFromPublic_(&impl->capturerCapabilities, capabilities, allocator) ||
        !QuiloLocalCameraFindClosestCapability_(impl, &chosen, 1280, 720, 33333333, ZEL_TRUE))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCameraConstruct %s failed to find closest capability", name ? name : "");
        ReleaseParts_(impl, ZEL_FALSE);
        return ZEL_FALSE;
    }
    impl->captureWidth = chosen.width;
    impl->captureHeight = chosen.height;
    // Takes the shortest interval the chosen capability supports, not the one asked for: if the
    // entry allows 16666667, that is used although the search asked for 33333333. The values are
    // copied out before chosen is destructed.
    impl->captureFrameInterval = ZelVideoCapturerCapabilityGetMinimumInterval(&chosen);
    ZelVideoCapturerCapabilityDestruct(&chosen);
    if (!SetDefaults_(impl, name, id, allocator))
    {
        ReleaseParts_(impl, ZEL_FALSE);
        return ZEL_FALSE;
    }
    if (!ConstructTimer_(impl, endpoint))
    {
        ReleaseParts_(impl, ZEL_TRUE);
        return ZEL_FALSE;
    }
    impl->position = position;
    impl->suspended = suspended;
    // The callbacks and their user data are stored before the common part publishes the object, so
    // they are already in place when it becomes visible.
    impl->virtualStart = virtualStart;
    impl->virtualReconfigure = virtualReconfigure;
    impl->virtualStop = virtualStop;
    impl->virtualUserData = virtualUserData;
    impl->capturer = NULL;
    impl->enabled = ZEL_TRUE;
    impl->physicalControl = ZEL_FALSE;
    // This flag, not the NULL capturer, marks the kind of camera. Comparisons against a capturer
    // test it first, so a NULL argument cannot match a virtual camera.
    impl->isVirtual = ZEL_TRUE;
    if (!QuiloLocalCameraImplConstructAfterSharedPtr(impl, camera, endpoint, allocator))
    {
        ReleaseParts_(impl, ZEL_TRUE);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void QuiloLocalCameraImplDestruct(QuiloLocalCameraImpl* impl)
{
    // Runs when the last handle goes, and also after a failed construction. In that case the flag
    // is still 0 and the parts have already been released, so going on would destruct them a
    // second time.
    if (!impl->device.constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraDestruct %s", QuiloDeviceObjectName(&impl->device));
    // The timer goes first because its callback works on this object through a bare pointer and
    // must not fire while the members below are being taken apart.
    ReleaseTimer_(impl);
    /* The workers hold the camera, so none can remain once its last handle is gone. */
    ZelVectorDestruct(&impl->workers);
    QuiloDeviceObjectStopStreams(&impl->device, ZEL_FALSE);
    impl->enabled = ZEL_FALSE;
    impl->isVirtual = ZEL_FALSE;
    ReleaseCapabilities_(impl);
    ZelVideoSourceConstraintsDestruct(&impl->constraints);
    ZEL_TEST_HOOK("QuiloLocalCameraImplDestruct_Capabilities");
    impl->capturer = NULL;
    ZelMutexDestruct(&impl->ringLock);
    ZelMutexDestruct(&impl->normalizeLock);
    QuiloDeviceObjectDestructLocks(&impl->device);
    impl->videoFrameCallback = NULL;
    ZelStringDestruct(&impl->remoteControlId);
    ZelStringDestruct(&impl->previewLabel);
    QuiloDeviceObjectDestructNames(&impl->device);
    QuiloDeviceObjectDestructSelf(&impl->device);
    // Cleared last, so that a repeated call returns at the top instead of releasing the members
    // again.
    impl->device.constructed = 0;
}

QuiloLocalCamera* QuiloLocalCameraConstruct(QuiloLocalCamera* camera, const QuiloEndpoint* endpoint,
                                            ZelVideoCapturer* capturer, ZelAllocator* allocator)
{
    if (capturer == NULL)
        return NULL;
    QuiloLocalCameraImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalCameraImpl, QuiloLocalCameraImplDestruct>(camera, allocator);
    if (impl == NULL)
        return NULL;
    // The handle already owns the new object at this point, so on failure it is destructed here.
    // The caller gets NULL and has nothing of its own to release.
    if (!QuiloLocalCameraImplConstructPlatformAfterSharedPtr(impl, camera, endpoint, capturer, allocator))
    {
        ZelSharedPtrDestruct(camera);
        return NULL;
    }
    return camera;
}

QuiloLocalCamera* QuiloLocalCameraConstructVirtual(QuiloLocalCamera* camera, const QuiloEndpoint* endpoint,
                                                   const char* id, const char* name,
                                                   QuiloLocalCameraPosition position, ZelBool suspended,
                                                   const ZelVector_QuiloVideoCapability* capabilities,
                                                   QuiloLocalCameraVirtualStart virtualStart,
                                                   QuiloLocalCameraVirtualStart virtualReconfigure,
                                                   QuiloLocalCameraVirtualStop virtualStop, void* virtualUserData,
                                                   ZelAllocator* allocator)
{
    // Checked before the object is created because the list is copied at once. An empty list
    // passes this test and is left to the capability search to accept or refuse.
    if (capabilities == NULL)
        return NULL;
    QuiloLocalCameraImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalCameraImpl, QuiloLocalCameraImplDestruct>(camera, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalCameraImplConstructVirtualAfterSharedPtr(impl, camera, endpoint, id, name, position, suspended,
                                                            capabilities, virtualStart, virtualReconfigure,
                                                            virtualStop, virtualUserData, allocator))
    {
        ZelSharedPtrDestruct(camera);
        return NULL;
    }
    return camera;
}

// Gives up this handle's share only. Other counted handles keep the camera alive and usable, and
// the object is destructed when the last of them goes.
void QuiloLocalCameraDestruct(QuiloLocalCamera* camera)
{
    if (camera != NULL)
        ZelSharedPtrClear(camera); /* a later call on the handle finds no object */
}

const ZelString* QuiloLocalCameraGetName(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    // Points into the camera itself rather than to a copy, so it may be used only while a handle
    // keeps the camera alive. The id and the preview label are returned in the same way.
    return impl != NULL ? &impl->device.name : NULL;
}

const ZelString* QuiloLocalCameraGetId(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL ? &impl->device.id : NULL;
}

const ZelString* QuiloLocalCameraGetPreviewLabel(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL ? &impl->previewLabel : NULL;
}

ZelBool QuiloLocalCameraSetPreviewLabel(QuiloLocalCamera* camera, const char* label)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL || label == NULL)
        return ZEL_FALSE;
    // Held over both the assignment and the walk, so two concurrent calls cannot leave some
    // previews showing one label and the rest the other.
    ZelMutexLock(&impl->device.streamLock);
    ZelStringAssignCStr(&impl->previewLabel, label);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.localRendererStreams);
         n != ZelListEnd(&impl->device.localRendererStreams); n = n->next)
        QuiloLocalRendererStreamSetLabel(&n->element, &impl->previewLabel);
    ZelMutexUnlock(&impl->device.streamLock);
    return ZEL_TRUE;
}

QuiloLocalCameraPosition QuiloLocalCameraGetPosition(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL ? (QuiloLocalCameraPosition)impl->position : QUILO_LOCALCAMERAPOSITION_Unknown;
}

ZelBool QuiloLocalCameraIsSuspended(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool suspended = impl->suspended;
    ZelMutexUnlock(&impl->device.stateLock);
    return suspended;
}

// Only records the state for later readers. It neither stops a running capture nor reports an
// event; a caller that needs either must do so itself.
void QuiloLocalCameraSetSuspended(QuiloLocalCamera* camera, ZelBool suspended)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return;
    ZelMutexLock(&impl->device.stateLock);
    impl->suspended = suspended;
    ZelMutexUnlock(&impl->device.stateLock);
}

// Sets a flag and nothing more: the capturer, timer and streams are not touched here, and started
// keeps its value, so a paused camera still delivers statistics.
void QuiloLocalCameraPause(QuiloLocalCamera* camera)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
        impl->paused = true;
}

void QuiloLocalCameraResume(QuiloLocalCamera* camera)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
        impl->paused = false;
}

ZelBool QuiloLocalCameraIsPaused(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && impl->paused;
}

// Hands out the public list, not the capturer's own form. For a virtual camera it is the list
// given at construction.
ZelBool QuiloLocalCameraGetVideoCapabilities(const QuiloLocalCamera* camera,
                                             ZelVector_QuiloVideoCapability* capabilities)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && capabilities != NULL &&
           ZelVector_QuiloVideoCapabilityAssign(capabilities, &impl->capabilities) != NULL;
}

void* QuiloLocalCameraGetUserData(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL ? impl->device.userData : NULL;
}

void QuiloLocalCameraSetUserData(QuiloLocalCamera* camera, void* userData)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
        impl->device.userData = userData;
}

void QuiloLocalCameraSetVideoFrameCallback(QuiloLocalCamera* camera, QuiloLocalCameraVideoFrameCallback callback)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return;
    impl->videoFrameCallback = callback;
}

void QuiloLocalCameraSetSelectedAdvanced(QuiloLocalCamera* camera, ZelBool selected)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
        impl->selectedAdvanced = selected;
}

ZelBool QuiloLocalCameraGetSelectedAdvanced(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && impl->selectedAdvanced;
}

ZelBool QuiloLocalCameraGetPhysicalControl(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && impl->physicalControl;
}

// Replaces the answer worked out from the capturer's pan, tilt and zoom at construction. It is
// also the way to give a virtual camera physical control, since that starts without it.
void QuiloLocalCameraSetPhysicalControl(QuiloLocalCamera* camera, ZelBool physicalControl)
{
    if (QuiloLocalCameraImpl* impl = Constructed_(camera))
        impl->physicalControl = physicalControl;
}

const ZelWeakPtr* QuiloLocalCameraGetSelfWeak_(const QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL ? &impl->device.self : NULL;
}

ZelBool QuiloLocalCameraIsVideoCapturer(const QuiloLocalCamera* camera, const ZelVideoCapturer* capturer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // The three conditions are read under one lock so that they belong together. A disabled camera
    // matches nothing, even though it still holds its old capturer pointer.
    const ZelBool is = !impl->isVirtual && impl->enabled && impl->capturer == capturer;
    ZelMutexUnlock(&impl->device.stateLock);
    return is;
}

ZelBool QuiloLocalCameraScheduleReconfigure_(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
}

ZelBool QuiloLocalCameraReconfigureAsync(QuiloLocalCamera* camera)
{
    return QuiloLocalCameraScheduleReconfigure_(camera);
}

/* Streams built later carry the far-end control offer and the bit-rate cap. */
static ZelBool PrepareRemoteStream_(QuiloDeviceObject* device, ZelSharedPtr* stream)
{
    // The cast holds only while device sits at the very start of QuiloLocalCameraImpl; a member
    // placed before it would make every field read here wrong.
    QuiloLocalCameraImpl* impl = reinterpret_cast<QuiloLocalCameraImpl*>(device);
    if (impl->maxBitRate != -1)
        QuiloRemoteRendererStreamSetMaxBitRate(stream, impl->maxBitRate);
    if (impl->allowRemoteControl)
        QuiloRemoteRendererStreamSetRemoteControl(stream, &impl->remoteControlId);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraAddToRemoteRenderer(QuiloLocalCamera* camera, QuiloRemoteRenderer* renderer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    // Passes the camera's constraints by address, so they must outlive the streams that refer to
    // them. PrepareRemoteStream_ goes along to apply the cap and the control offer.
    return impl != NULL && QuiloDeviceObjectAddToRemoteRenderer(&impl->device, renderer, QUILO_STREAMSOURCE_Camera,
                                                                &impl->constraints, PrepareRemoteStream_);
}

ZelBool QuiloLocalCameraRemoveFromRemoteRenderer(QuiloLocalCamera* camera, QuiloRemoteRenderer* renderer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && QuiloDeviceObjectRemoveFromRemoteRenderer(&impl->device, renderer);
}

uint64_t QuiloLocalCameraAddToLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return 0;
    // The shared code wants a generic device handle, so one is made for this call and destructed
    // on the way out. Failure to make it returns 0, the same value as a failure to show the
    // camera.
    QuiloDevice device;
    if (QuiloDeviceConstructFromLocalCamera(&device, camera, impl->device.allocator) == NULL)
        return 0;
    const uint64_t shown = QuiloDeviceObjectAddToLocalRenderer(&impl->device, renderer, &device, QuiloLocalCameraPrepareLocalStream_,
                                                                ZEL_TRUE);
    ZelSharedPtrDestruct(&device);
    return shown;
}

ZelBool QuiloLocalCameraRemoveFromLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && QuiloDeviceObjectRemoveFromLocalRenderer(&impl->device, renderer);
}

ZelBool QuiloLocalCameraSetPositionInLocalRenderer(QuiloLocalCamera* camera, QuiloLocalRenderer* renderer,
                                                   int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                   int64_t frameInterval)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    return impl != NULL && QuiloDeviceObjectSetPositionInLocalRenderer(&impl->device, renderer, x, y, width, height,
                                                                       frameInterval);
}

ZelBool QuiloLocalCameraDisableIfVideoCapturer(QuiloLocalCamera* camera, const ZelVideoCapturer* capturer)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // Tested under the lock together with the stop that follows, so of two racing calls only one
    // stops the camera. The other finds enabled cleared and returns ZEL_FALSE.
    if (!impl->enabled || impl->isVirtual || impl->capturer != capturer)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraDisableIfVideoCapturer %s", QuiloDeviceObjectName(&impl->device));
    // Kept in a local because it decides the cleanup after the lock is released, when started may
    // no longer tell whether the camera had been running. stopCamera itself is called with
    // stateLock held.
    const ZelBool wasStarted = impl->started;
    if (wasStarted)
        stopCamera(camera);
    impl->enabled = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    // The timer and workers are dealt with outside stateLock, and only for a camera that had been
    // running. By now enabled is already false for anyone who takes the lock.
    if (wasStarted)
    {
        QuiloLocalCameraStopTimer_(impl);
        QuiloLocalCameraClearWorkers_(camera);
    }
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraDisable(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    // A platform camera offers its own capturer, so the identity test in the shared routine
    // matches and that routine does all the locking and stopping.
    if (!impl->isVirtual)
    {
        QuiloLocalCameraDisableIfVideoCapturer(camera, impl->capturer);
        return ZEL_FALSE;
    }
    ZelMutexLock(&impl->device.stateLock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraDisable VIRTUAL %s", QuiloDeviceObjectName(&impl->device));
    const ZelBool wasStarted = impl->started;
    if (wasStarted)
        stopCamera(camera);
    // Cleared along with enabled, so a second call takes the platform branch, where the enabled
    // test ends it without stopping anything twice.
    impl->isVirtual = ZEL_FALSE;
    impl->enabled = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    if (wasStarted)
    {
        QuiloLocalCameraStopTimer_(impl);
        QuiloLocalCameraClearWorkers_(camera);
    }
    return ZEL_TRUE;
}

// The kind is tested first because the derived handle is then treated as a camera without further
// checks. On success the caller holds one more reference and must destruct it.
QuiloLocalCamera* QuiloLocalCameraFromDevice(QuiloLocalCamera* camera, const ZelSharedPtr* device)
{
    if (device == NULL || QuiloDeviceGetType(device) != QUILO_DEVICEKIND_LocalCamera)
        return NULL;
    const ZelSharedPtr* derived = QuiloDeviceGetDerived(device);
    return derived != NULL ? ZelSharedPtrConstructCopy(camera, derived) : NULL;
}

ZelBool QuiloLocalCameraAllowRemoteCameraControl(QuiloLocalCamera* camera, ZelBool allow)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL)
        return ZEL_FALSE;
    // Setting the value it already has succeeds without sending the offer to the streams again.
    if (impl->allowRemoteControl == allow)
        return ZEL_TRUE;
    ZelMutexLock(&impl->device.streamLock);
    impl->allowRemoteControl = allow;
    /* Every change is advertised, a disallow too: an offer made is never withdrawn, and streams
       built later carry it only while allowed. */
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.remoteRendererStreams);
         n != ZelListEnd(&impl->device.remoteRendererStreams); n = n->next)
        QuiloRemoteRendererStreamSetRemoteControl(&n->element, &impl->remoteControlId);
    ZelMutexUnlock(&impl->device.streamLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraCollectStats(const QuiloLocalCamera* camera, QuiloLocalVideoSourceStats* out)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    if (impl == NULL || out == NULL)
        return ZEL_FALSE;
    // The lock makes the camera's own figures one consistent snapshot. The enabled and started
    // test comes before the first write, so a camera that is not running leaves out as it was.
    ZelMutexLock(&impl->device.stateLock);
    if (!impl->enabled || !impl->started)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    ZelStringAssign(&out->name, &impl->device.name);
    ZelStringAssign(&out->id, &impl->device.id);
    out->width = impl->currentWidth;
    out->height = impl->currentHeight;
    out->frameIntervalSet = (uint64_t)impl->currentFrameInterval;
    out->frameIntervalMeasured = (uint64_t)impl->measuredFrameInterval.load();
    out->totalFrames = impl->frameCount;
    out->format = QuiloMediaFormatFromZelMediaFormatCode(ZelMediaFormatGetCode(&impl->captureFormat));
    ZelMutexUnlock(&impl->device.stateLock);
    // Appended after stateLock is released, so the streams' figures may be slightly newer than the
    // camera's.
    QuiloDeviceObjectAppendStreamStats(&impl->device, &out->localRendererStreams, &out->remoteRendererStreams);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraGetStats(const QuiloLocalCamera* camera, QuiloLocalVideoSourceStats* stats)
{
    return QuiloLocalCameraCollectStats(camera, stats);
}

ZelBool QuiloLocalCameraSetAudioEnergy_(QuiloLocalCamera* camera, uint32_t energy)
{
    QuiloLocalCameraImpl* impl = Constructed_(camera);
    ZelList<ZelSharedPtr> streams;
    // Works on a copy of the list, whose counted handles keep each stream alive during the walk
    // even if it is removed from the camera meanwhile. Unlike the label change, this function does
    // not hold streamLock while it updates the streams.
    if (impl == NULL || !QuiloDeviceObjectCopyLocalStreams(&impl->device, &streams))
        return ZEL_FALSE;
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&streams); n != ZelListEnd(&streams); n = n->next)
        QuiloLocalRendererStreamSetAudioEnergy(&n->element, energy);
    ZelListClear(&streams);
    return ZEL_TRUE;
}
