/*
 * Presents one desktop screen as a video source, starting a desktop capturer while frames are
 * wanted and handing its frames to streams, an application callback and the preview. The setters
 * publish constraints and remember an interval and scale. QuiloLocalMonitorReconfigure later
 * compares what is wanted with what is running, then starts, restarts or stops the capturer. The
 * state lock covers the capturer's running state, the stream lock the last frame size, and the
 * preview lock the preview frame and its URI. Frames arrive on the capture thread, whose path here
 * stays off the state lock because a stop waits for that thread while holding it.
 */
#include "api/devices/QuiloLocalMonitor.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/devices/QuiloVideoFrameImage.h"
#include "api/records/QuiloVideoFrameResize.h"
#include "devices/ZelDesktopCapturer.h"

#include <atomic>

// A macro rather than a function, so that __FILE__, __LINE__ and __func__ name the place that
// logs.
#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Intervals are in nanoseconds: 1000000000 / 333333333 gives 3, so a monitor with no other wish
// captures three frames a second.
static const int64_t kDefaultFrameInterval_ = 333333333;
// The slowest rate offered in the constraints built here: 5000000000 ns is one frame every five
// seconds.
static const int64_t kMaxFrameInterval_ = 5000000000;
/* A capturer that never delivers must not hold the caller for ever. */
static const ZelTime kPreviewWait_ = 5000000000;

// One record per monitor, reached through the shared pointer's object. Fields fall under three
// locks (state, stream, preview). The atomics are the values the capture thread touches without
// the state lock.
struct QuiloLocalMonitorImpl
{
    // Carries the name, id, self weak pointer, allocator, the state and stream locks, and the
    // constructed flag that Constructed_ tests.
    QuiloDeviceObject device;
    // True only while the capturer runs for the streams. A one-frame preview capture leaves it
    // false.
    ZelBool started;
    // True from construction until the screen is disabled or the record is destroyed. Nothing here
    // sets it again, so a disabled monitor stays disabled.
    ZelBool enabled;
    // Only stored and returned here; capturing does not depend on it.
    ZelBool selectedAdvanced;
    std::atomic<QuiloLocalMonitorVideoFrameCallback> videoFrameCallback;
    // Both rectangles are copied from the screen at construction and not changed afterwards, so
    // the getters read them without a lock.
    ZelRectangle screenRect;
    ZelRectangle workRect;
    // The interval the capturer was last started with, whereas frameInterval is the one asked for.
    // Reconfigure restarts a running capturer when the interval it works out differs from this
    // one.
    int64_t currentFrameInterval;
    /* The capture thread reads them: it must never wait for the state lock, under which a stop waits
       for that thread. */
    std::atomic<int64_t> frameInterval;
    // Written by SetDiscrete_ and read on the capture thread when the default constraints are
    // rebuilt for a new frame size.
    std::atomic<float> scaleFactor;
    // Holds a pointer to the screen field below, so it must be destroyed before that field.
    ZelDesktopCapturer capturer;
    ZelScreen screen;
    // Guards the preview fields, apart from the state lock, so that the capture thread can deliver
    // a frame while CapturePreview_ waits with the state lock held.
    ZelMutex previewLock;
    // Signalled when a one-frame preview capture has its frame; bound to previewLock.
    ZelCondition previewDone;
    // The latest frame of a running capture, or the single frame of a preview capture. It has no
    // object until a first frame arrives.
    ZelVideoFrame previewFrame;
    // Scratch space for the encoded preview, reused between calls and therefore filled and copied
    // out under previewLock.
    ZelString previewDataUri;
    // Set by the first frame of a preview capture and cleared before the next one starts. It is
    // the condition the waiting caller checks.
    ZelBool previewCaptured;
    /* Under the stream lock: the frame path reads them beside the streams. */
    ZelBool defaultConstraints;
    // The last frame's size in screen units, not pixels; 0 x 0 until the first frame has arrived.
    uint32_t currentWidth;
    uint32_t currentHeight;
    // Counts frames of normal captures since construction. It is not reset by a restart, and
    // preview captures do not add to it.
    std::atomic<uint32_t> frameCount;
};

// The common entry check: NULL for a null handle, a handle without a record, or a record that is
// not fully built or already torn down. It takes no reference, so the caller's handle must keep
// the record alive while the result is used.
static QuiloLocalMonitorImpl* Constructed_(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = monitor != NULL ? static_cast<QuiloLocalMonitorImpl*>(monitor->object) : NULL;
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

/* The screen's size while it is present, 0 x 0 otherwise; call under the state lock. */
static void ScreenSize_(const QuiloLocalMonitorImpl* impl, uint32_t* width, uint32_t* height)
{
    *width = impl->enabled ? (uint32_t)(impl->screenRect.right - impl->screenRect.left) : 0;
    *height = impl->enabled ? (uint32_t)(impl->screenRect.bottom - impl->screenRect.top) : 0;
}

static ZelBool QuiloLocalMonitorSetResourceConstraints_(QuiloLocalMonitorImpl* impl,
                                                        const ZelVideoSourceConstraints* constraints, ZelBool isDefault)
{
    // isDefault travels with the address of the flag the frame path tests, so explicit constraints
    // and the defaults go through the same call.
    QuiloDeviceObjectApplyContentConstraints(&impl->device, constraints, &impl->defaultConstraints, isDefault);
    return ZEL_TRUE;
}

/* ---- construction ---- */

static void QuiloLocalMonitorImplDestruct(QuiloLocalMonitorImpl* impl)
{
    // The flag is set as the last step of construction. A record that failed part way has already
    // released its pieces and must not release them again here.
    if (!impl->device.constructed)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorDestruct %s", QuiloDeviceObjectName(&impl->device));
    // Stopping under the state lock keeps the stop from interleaving with a reconfigure or a
    // preview capture, which start the capturer under the same lock.
    ZelMutexLock(&impl->device.stateLock);
    if (impl->started)
        ZelDesktopCapturerStop(&impl->capturer);
    impl->started = ZEL_FALSE;
    impl->enabled = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    QuiloDeviceObjectDestruct(&impl->device);
    // The capturer goes before the screen because it points at impl->screen.
    ZelDesktopCapturerDestruct(&impl->capturer);
    ZelScreenDestruct(&impl->screen);
    ZelConditionDestruct(&impl->previewDone);
    ZelMutexDestruct(&impl->previewLock);
    ZelStringDestruct(&impl->previewDataUri);
    ZelVideoFrameDestruct(&impl->previewFrame);
    impl->device.constructed = 0;
}

static ZelBool QuiloLocalMonitorImplConstructAfterSharedPtr(QuiloLocalMonitorImpl* impl, const QuiloLocalMonitor* monitor,
                                                            const QuiloEndpoint* endpoint, ZelScreen* screen,
                                                            ZelAllocator* allocator)
{
    // Builds screen, capturer and device in that order. Each failure releases what was already
    // built, in reverse order, and leaves the constructed flag unset.
    if (ZelScreenConstructCopy(&impl->screen, screen) == NULL)
        return ZEL_FALSE;
    /* The capturer keeps a pointer to the screen: it gets the monitor's own copy. */
    if (ZelDesktopCapturerConstruct(&impl->capturer, &impl->screen, allocator) == NULL)
    {
        ZelScreenDestruct(&impl->screen);
        return ZEL_FALSE;
    }
    // The screen's name and id become the device's, and QuiloLocalMonitorReconfigure is registered
    // as the function that scheduled reconfigures run.
    if (!QuiloDeviceObjectConstruct(&impl->device, monitor, endpoint, "QuiloLocalMonitor", QUILO_DEVICEKIND_LocalMonitor,
                                    QuiloLocalMonitorReconfigure, ZelStringCStr(&screen->name),
                                    ZelStringCStr(&screen->id), allocator))
    {
        ZelDesktopCapturerDestruct(&impl->capturer);
        ZelScreenDestruct(&impl->screen);
        return ZEL_FALSE;
    }
    impl->started = ZEL_FALSE;
    impl->selectedAdvanced = ZEL_FALSE;
    impl->videoFrameCallback = NULL;
    impl->screenRect = screen->position;
    impl->workRect = screen->workArea;
    // Only a starting value, since nothing is running yet: the first start happens because started
    // is false, whatever this holds.
    impl->currentFrameInterval = kDefaultFrameInterval_;
    impl->frameInterval = kDefaultFrameInterval_;
    impl->scaleFactor = 1.0f;
    impl->enabled = ZEL_TRUE;
    ZelMutexConstruct(&impl->previewLock);
    ZelConditionConstruct(&impl->previewDone, &impl->previewLock);
    ZelVideoFrameConstructDefault(&impl->previewFrame, allocator);
    ZelStringConstructDefault(&impl->previewDataUri, allocator);
    impl->previewCaptured = ZEL_FALSE;
    // With the defaults in force and a size of 0 x 0, the first ordinary frame makes the callback
    // publish constraints for the real screen size.
    impl->defaultConstraints = ZEL_TRUE;
    impl->currentWidth = 0;
    impl->currentHeight = 0;
    impl->frameCount = 0;
    // Last on purpose: from here on Constructed_ accepts the record and the destructor releases
    // its fields.
    impl->device.constructed = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorConstruct %s", QuiloDeviceObjectName(&impl->device));
    return ZEL_TRUE;
}

// Fills the caller's handle and returns it. On NULL the handle holds nothing to release: a record
// that could not be completed is dropped here.
QuiloLocalMonitor* QuiloLocalMonitorConstruct(QuiloLocalMonitor* monitor, const QuiloEndpoint* endpoint,
                                              ZelScreen* screen, ZelAllocator* allocator)
{
    if (screen == NULL)
        return NULL;
    QuiloLocalMonitorImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalMonitorImpl, QuiloLocalMonitorImplDestruct>(monitor, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalMonitorImplConstructAfterSharedPtr(impl, monitor, endpoint, screen, allocator))
    {
        ZelSharedPtrDestruct(monitor);
        return NULL;
    }
    return monitor;
}

void QuiloLocalMonitorDestruct(QuiloLocalMonitor* monitor)
{
    if (monitor != NULL)
        ZelSharedPtrDestruct(monitor);
}

/* ---- accessors ---- */

const ZelString* QuiloLocalMonitorGetName(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->device.name : NULL;
}

const ZelString* QuiloLocalMonitorGetId(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->device.id : NULL;
}

// The pointer returned leads into the record, as with the other getters that return an address, so
// it is valid only while the caller holds the monitor.
const ZelWeakPtr* QuiloLocalMonitorGetSelfWeak_(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->device.self : NULL;
}

const ZelRectangle* QuiloLocalMonitorGetScreenRect_(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->screenRect : NULL;
}

const ZelRectangle* QuiloLocalMonitorGetWorkRect_(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->workRect : NULL;
}

const ZelScreen* QuiloLocalMonitorGetScreen(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? &impl->screen : NULL;
}

void* QuiloLocalMonitorGetUserData(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL ? impl->device.userData : NULL;
}

void QuiloLocalMonitorSetUserData(QuiloLocalMonitor* monitor, void* userData)
{
    if (QuiloLocalMonitorImpl* impl = Constructed_(monitor))
        impl->device.userData = userData;
}

// The callback runs on the capture thread. NULL turns it off, though a call already under way may
// still finish after this returns.
void QuiloLocalMonitorSetFrameCallback(QuiloLocalMonitor* monitor, QuiloLocalMonitorVideoFrameCallback callback)
{
    if (QuiloLocalMonitorImpl* impl = Constructed_(monitor))
        impl->videoFrameCallback = callback;
}

ZelBool QuiloLocalMonitorGetSelectedAdvanced(const QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && impl->selectedAdvanced;
}

void QuiloLocalMonitorSetSelectedAdvanced(QuiloLocalMonitor* monitor, ZelBool selected)
{
    if (QuiloLocalMonitorImpl* impl = Constructed_(monitor))
        impl->selectedAdvanced = selected;
}

// Only queues the work, with no delay; the capturer itself changes when
// QuiloLocalMonitorReconfigure runs.
ZelBool QuiloLocalMonitorReconfigureAsync(QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && QuiloDeviceObjectScheduleReconfigure(&impl->device, 0);
}

ZelBool QuiloLocalMonitorIsScreen(const QuiloLocalMonitor* monitor, const ZelString* screenId)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || screenId == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // A disabled monitor no longer matches even its own id, so a screen that comes back under the
    // same id is not taken for this record.
    const ZelBool is = impl->enabled && ZelStringEqual(&impl->screen.id, screenId);
    ZelMutexUnlock(&impl->device.stateLock);
    return is;
}

// Marks the monitor as gone when its screen is. True means that this very call disabled it: a
// second call with the same id finds enabled false and returns false. No device event is raised
// here.
ZelBool QuiloLocalMonitorDisableIfScreen(QuiloLocalMonitor* monitor, const ZelString* screenId)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || screenId == NULL)
        return ZEL_FALSE;
    ZelBool disabled = ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->enabled && ZelStringEqual(&impl->screen.id, screenId))
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorDisableIfScreen %s", QuiloDeviceObjectName(&impl->device));
        // The capturer must be stopped here, because Reconfigure does nothing for a disabled
        // monitor and so would not stop it later.
        if (impl->started)
            ZelDesktopCapturerStop(&impl->capturer);
        impl->started = ZEL_FALSE;
        impl->enabled = ZEL_FALSE;
        disabled = ZEL_TRUE;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    return disabled;
}

// On success the caller's handle is a new counted reference, which the caller must destruct. A
// device of another kind gives NULL and leaves the handle untouched.
QuiloLocalMonitor* QuiloLocalMonitorFromDevice(QuiloLocalMonitor* monitor, const ZelSharedPtr* device)
{
    if (device == NULL || QuiloDeviceGetType(device) != QUILO_DEVICEKIND_LocalMonitor)
        return NULL;
    const ZelSharedPtr* derived = QuiloDeviceGetDerived(device);
    return derived != NULL ? ZelSharedPtrConstructCopy(monitor, derived) : NULL;
}

ZelBool QuiloLocalMonitorPrecludeWindow(QuiloLocalMonitor* monitor, const QuiloLocalWindowShare* windowShare)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    /* A share fed by the application has no window of this machine to leave out. */
    const uint32_t windowId = QuiloLocalWindowShareGetWindowHandle(windowShare);
    return impl != NULL && windowId != 0 && ZelDesktopCapturerPrecludeWindow(&impl->capturer, windowId);
}

ZelBool QuiloLocalMonitorCollectStats(const QuiloLocalMonitor* monitor, QuiloLocalVideoSourceStats* stats)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    // Statistics exist only for a running capture. Otherwise the result is false and the caller's
    // record is left as it was.
    if (!impl->enabled || !impl->started)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    ZelStringAssign(&stats->name, &impl->device.name);
    ZelStringAssign(&stats->id, &impl->device.id);
    // The interval in use, which can differ from the last one requested until a reconfigure has
    // run.
    stats->frameIntervalSet = (uint64_t)impl->currentFrameInterval;
    stats->totalFrames = impl->frameCount;
    ZelMutexUnlock(&impl->device.stateLock);
    /* The last captured frame's size is kept beside the streams. */
    ZelMutexLock(&impl->device.streamLock);
    // The two locks are taken one after the other, never nested, so the size may belong to a
    // slightly later frame than the count above.
    stats->width = impl->currentWidth;
    stats->height = impl->currentHeight;
    ZelMutexUnlock(&impl->device.streamLock);
    QuiloDeviceObjectAppendStreamStats(&impl->device, &stats->localRendererStreams, &stats->remoteRendererStreams);
    return ZEL_TRUE;
}

ZelBool QuiloLocalMonitorGetStats(const QuiloLocalMonitor* monitor, QuiloLocalVideoSourceStats* stats)
{
    return QuiloLocalMonitorCollectStats(monitor, stats);
}

/* ---- constraints ---- */

ZelBool QuiloLocalMonitorSetCaptureInterval(QuiloLocalMonitor* monitor, int64_t frameInterval)
{
    // Changes only the monitor's own interval: no constraints are published and a running capturer
    // is not restarted. The next reconfigure picks the value up.
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || frameInterval <= 0)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    impl->frameInterval = frameInterval;
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

/* Builds, publishes and releases a record; the previous constraints stay when it cannot be built. */
static ZelBool Publish_(QuiloLocalMonitorImpl* impl, ZelBool built, ZelVideoSourceConstraints* constraints,
                        ZelBool isDefault)
{
    // A record that could not be built is not destructed either; the builders are relied on to
    // leave nothing behind when they fail.
    if (!built)
        return ZEL_FALSE;
    const ZelBool ok = QuiloLocalMonitorSetResourceConstraints_(impl, constraints, isDefault);
    ZelVideoSourceConstraintsDestruct(constraints);
    return ok;
}

// Changes the rate and keeps the size of the last captured frame, which is 0 x 0 if none has come
// yet. QuiloLocalMonitorSetFrameIntervalConstraints differs in taking the size from the screen
// rectangle.
ZelBool QuiloLocalMonitorSetFrameInterval(QuiloLocalMonitor* monitor, int64_t frameInterval)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || frameInterval <= 0)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.streamLock);
    const uint32_t width = impl->currentWidth, height = impl->currentHeight;
    ZelMutexUnlock(&impl->device.streamLock);
    ZelMutexLock(&impl->device.stateLock);
    const float scale = impl->scaleFactor;
    ZelMutexUnlock(&impl->device.stateLock);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorSetFrameInterval %s : %lu X %lu : %lld-%lld scaleFactor: %f",
         QuiloDeviceObjectName(&impl->device), (unsigned long)width, (unsigned long)height, 0LL,
         (long long)(1000000000 / frameInterval), (double)scale);
    ZelVideoSourceConstraints constraints;
    if (!Publish_(impl,
                  QuiloVideoSourceConstraintsBuildDiscrete_(&constraints, kMaxFrameInterval_, frameInterval, width,
                                                            height, scale, 9, impl->device.allocator),
                  &constraints, ZEL_FALSE))
        return ZEL_FALSE;
    // Stored only after publishing succeeded, so a failure leaves both the old constraints and the
    // old interval in place.
    ZelMutexLock(&impl->device.stateLock);
    impl->frameInterval = frameInterval;
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

/* operation names the setter in the log line; the return to the defaults has none. */
static ZelBool SetDiscrete_(QuiloLocalMonitorImpl* impl, const char* operation, int64_t maxFrameInterval,
                            int64_t minFrameInterval, uint32_t width, uint32_t height, float scaleFactor,
                            ZelBool isDefault)
{
    if (operation != NULL)
        LOG_(ZEL_LOGLEVEL_INFO, "%s %s : %u X %u : %lld-%lld scaleFactor: %f", operation,
             QuiloDeviceObjectName(&impl->device), width, height, (long long)maxFrameInterval,
             (long long)minFrameInterval, (double)scaleFactor);
    ZelVideoSourceConstraints constraints;
    if (!Publish_(impl,
                  QuiloVideoSourceConstraintsBuildDiscrete_(&constraints, maxFrameInterval, minFrameInterval, width,
                                                            height, scaleFactor, 9, impl->device.allocator),
                  &constraints, isDefault))
        return ZEL_FALSE;
    // Publishing comes first here too. The minimum interval, being the fastest rate allowed,
    // becomes the monitor's own capture interval: a range of 5000000000 to 200000000 makes it ask
    // for 200000000, five frames a second.
    ZelMutexLock(&impl->device.stateLock);
    impl->frameInterval = minFrameInterval;
    impl->scaleFactor = scaleFactor;
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

// The intervals are 32-bit nanoseconds, so the longest that can be passed is 2147483647, a little
// over two seconds. The 64-bit setters reach further.
ZelBool QuiloLocalMonitorSetFrameIntervalConstraints(QuiloLocalMonitor* monitor, int32_t maxFrameInterval,
                                                     int32_t minFrameInterval, float scaleFactor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || minFrameInterval <= 0)
        return ZEL_FALSE;
    uint32_t width, height;
    // The size is copied out and the lock released before SetDiscrete_, which takes the state lock
    // itself.
    ZelMutexLock(&impl->device.stateLock);
    ScreenSize_(impl, &width, &height);
    ZelMutexUnlock(&impl->device.stateLock);
    return SetDiscrete_(impl, "QuiloLocalMonitorSetFrameIntervalConstraints", maxFrameInterval, minFrameInterval,
                        width, height, scaleFactor, ZEL_FALSE);
}

ZelBool QuiloLocalMonitorSetDiscrerteConstraints(QuiloLocalMonitor* monitor, int64_t maxFrameInterval,
                                                 int64_t minFrameInterval, uint32_t width, uint32_t height,
                                                 float scaleFactor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && minFrameInterval > 0 &&
           SetDiscrete_(impl, "QuiloLocalMonitorSetDiscrerteConstraints", maxFrameInterval, minFrameInterval, width,
                        height, scaleFactor, ZEL_FALSE);
}

// Publishes a range of sizes and rates but leaves frameInterval and scaleFactor alone, so the
// monitor's own capture interval stays what an earlier setter made it.
ZelBool QuiloLocalMonitorSetBoundsConstraints(QuiloLocalMonitor* monitor, int64_t maxFrameInterval,
                                              int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                              uint32_t maxHeight, uint32_t minHeight)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorSetConstraints %s : %u-%u X %u-%u : %lld-%lld",
         QuiloDeviceObjectName(&impl->device), minWidth, maxWidth, minHeight, maxHeight, (long long)maxFrameInterval,
         (long long)minFrameInterval);
    ZelVideoSourceConstraints constraints;
    return Publish_(impl,
                    QuiloVideoSourceConstraintsBuildBounds_(&constraints, maxFrameInterval, minFrameInterval, maxWidth,
                                                            minWidth, maxHeight, minHeight, 9, impl->device.allocator),
                    &constraints, ZEL_FALSE);
}

ZelBool QuiloLocalMonitorClearConstraints(QuiloLocalMonitor* monitor)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL)
        return ZEL_FALSE;
    uint32_t width, height;
    ZelMutexLock(&impl->device.stateLock);
    ScreenSize_(impl, &width, &height);
    ZelMutexUnlock(&impl->device.stateLock);
    // Back to three frames a second at scale 1.0 and the screen's size. ZEL_TRUE marks the
    // constraints as defaults again, which lets the frame callback adapt them when the captured
    // size changes.
    return SetDiscrete_(impl, NULL, kMaxFrameInterval_, kDefaultFrameInterval_, width, height, 1.0f, ZEL_TRUE);
}

/* ---- renderers ---- */

/* The default constraints of a new outgoing stream, from values read before the stream lock. */
struct DefaultConstraints_
{
    QuiloLocalMonitorImpl* impl;
    uint32_t width, height;
    int64_t interval;
    float scale;
};

// The builder passed to the device when a remote renderer is added. It takes no lock and works
// only from the snapshot in its context.
static ZelBool BuildDefaultConstraints_(void* context, ZelVideoSourceConstraints* constraints)
{
    const DefaultConstraints_* d = static_cast<const DefaultConstraints_*>(context);
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "QuiloLocalMonitorAddToRemoteRenderer %s default constraints: %u X %u : %lld-%lld scaleFactor: %f",
         QuiloDeviceObjectName(&d->impl->device), d->width, d->height, (long long)kMaxFrameInterval_,
         (long long)d->interval, (double)d->scale);
    return QuiloVideoSourceConstraintsBuildDiscrete_(constraints, kMaxFrameInterval_, d->interval, d->width,
                                                     d->height, d->scale, 9, d->impl->device.allocator);
}

ZelBool QuiloLocalMonitorAddToRemoteRenderer(QuiloLocalMonitor* monitor, QuiloRemoteRenderer* renderer)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || renderer == NULL)
        return ZEL_FALSE;
    // Lives on this stack, so the builder may use it only during the call below.
    DefaultConstraints_ defaults = {impl, 0, 0, 0, 0.0f};
    ZelMutexLock(&impl->device.stateLock);
    ScreenSize_(impl, &defaults.width, &defaults.height);
    defaults.interval = impl->frameInterval;
    defaults.scale = impl->scaleFactor;
    ZelMutexUnlock(&impl->device.stateLock);
    return QuiloDeviceObjectAddToRemoteRendererBuilt(&impl->device, renderer, QUILO_STREAMSOURCE_Monitor,
                                                     BuildDefaultConstraints_, &defaults, NULL);
}

ZelBool QuiloLocalMonitorRemoveFromRemoteRenderer(QuiloLocalMonitor* monitor, QuiloRemoteRenderer* renderer)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && QuiloDeviceObjectRemoveFromRemoteRenderer(&impl->device, renderer);
}

uint64_t QuiloLocalMonitorAddToLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL)
        return 0;
    QuiloDevice device;
    // The renderer is given a generic device handle for the monitor. The local handle is released
    // once the add returns, and 0 reports failure.
    if (QuiloDeviceConstructFromLocalMonitor(&device, monitor, impl->device.allocator) == NULL)
        return 0;
    const uint64_t shown = QuiloDeviceObjectAddToLocalRenderer(&impl->device, renderer, &device, NULL, ZEL_FALSE);
    ZelSharedPtrDestruct(&device);
    return shown;
}

ZelBool QuiloLocalMonitorRemoveFromLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && QuiloDeviceObjectRemoveFromLocalRenderer(&impl->device, renderer);
}

ZelBool QuiloLocalMonitorSetPositionInLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && QuiloDeviceObjectSetPositionInLocalRenderer(&impl->device, renderer, x, y, width, height,
                                                                       frameInterval);
}

/* ---- capture ---- */

void QuiloLocalMonitorReconfigure(ZelProperties* arguments)
{
    QuiloLocalMonitor monitor;
    // The job may run after the monitor has gone, in which case there is nothing to configure and
    // it ends with a warning.
    if (!QuiloDeviceObjectFromArguments(arguments, &monitor) || Constructed_(&monitor) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMonitorReconfigure QuiloLocalMonitor is invalid");
        ZelSharedPtrDestruct(&monitor);
        return;
    }
    QuiloLocalMonitorImpl* impl = Constructed_(&monitor);
    const char* name = QuiloDeviceObjectName(&impl->device);
    ZelMutexLock(&impl->device.stateLock);
    // The monitor's own wish is read first, then combined with what the device wants. The state
    // lock is not held during that call, so enabled and started are judged afresh when it is taken
    // again.
    const int64_t own = impl->frameInterval;
    ZelMutexUnlock(&impl->device.stateLock);
    ZelBool wanted;
    const int64_t interval = QuiloDeviceObjectWantedInterval(&impl->device, own, &wanted);
    ZelBool event = ZEL_FALSE;
    QuiloDeviceState state = QUILO_DEVICESTATE_Started;
    ZelMutexLock(&impl->device.stateLock);
    // Starts an idle capturer that is wanted, or restarts one whose interval has changed. If it
    // already runs at the right interval neither branch applies and no event is raised, so
    // repeated reconfigures do no harm.
    if (impl->enabled && wanted && (!impl->started || interval != impl->currentFrameInterval))
    {
        const ZelBool restart = impl->started;
        // The interval is given only at start, so a change needs a stop and a new start. Going
        // from 333333333 to 200000000 logs 3, then 5, and ends in ConfigureSuccess rather than
        // Started.
        if (restart)
        {
            ZelDesktopCapturerStop(&impl->capturer);
            impl->started = ZEL_FALSE;
            LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitor %s Reconfigure From framerate: %d", name,
                 (int)(1000000000 / impl->currentFrameInterval));
        }
        // The callback's data is the address of the record's own weak pointer, not a counted
        // reference, so a running capture does not keep the monitor alive.
        if (!ZelDesktopCapturerStart(&impl->capturer, 1, interval, QuiloLocalMonitorCallbackFromZelDesktopCapturer,
                                     &impl->device.self))
        {
            // After a failed restart started is already false, so the next reconfigure tries a
            // plain start. The event is raised only once the state lock is released.
            ZelMutexUnlock(&impl->device.stateLock);
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalMonitor %s failed to start with framerate: %d", name,
                 (int)(1000000000 / interval));
            QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
            ZelSharedPtrDestruct(&monitor);
            return;
        }
        LOG_(ZEL_LOGLEVEL_INFO, restart ? "QuiloLocalMonitor %s Reconfigured To framerate: %d"
                                        : "QuiloLocalMonitor %s Started with framerate: %d",
             name, (int)(1000000000 / interval));
        impl->started = ZEL_TRUE;
        impl->currentFrameInterval = interval;
        event = ZEL_TRUE;
        state = restart ? QUILO_DEVICESTATE_ConfigureSuccess : QUILO_DEVICESTATE_Started;
    }
    else if (impl->enabled && !wanted && impl->started)
    {
        ZelDesktopCapturerStop(&impl->capturer);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitor %s Stopped", name);
        impl->started = ZEL_FALSE;
        event = ZEL_TRUE;
        state = QUILO_DEVICESTATE_Stopped;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    // Raised outside the state lock, so a listener that calls back into the monitor does not meet
    // a lock held by this thread.
    if (event)
        QuiloDeviceObjectRaiseEvent(&impl->device, state);
    ZelSharedPtrDestruct(&monitor);
}

void QuiloLocalMonitorStateUpdate(ZelProperties* arguments)
{
    QuiloLocalMonitor monitor;
    // A missing deviceState is treated like an invalid monitor: a warning, and no event.
    const int32_t* state = arguments != NULL ? ZelPropertiesGetIntCStr(arguments, "deviceState") : NULL;
    if (!QuiloDeviceObjectFromArguments(arguments, &monitor) || Constructed_(&monitor) == NULL || state == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMonitorReconfigure QuiloLocalMonitor is invalid");
        ZelSharedPtrDestruct(&monitor);
        return;
    }
    QuiloDeviceObjectRaiseEvent(&Constructed_(&monitor)->device, (QuiloDeviceState)*state);
    ZelSharedPtrDestruct(&monitor);
}

/* The frame's size in screen units: a scaled desktop reports its factors on the frame. */
static void ScreenUnits_(const ZelVideoFrame* frame, uint32_t* width, uint32_t* height)
{
    *width = ZelVideoFrameGetWidth(frame);
    *height = ZelVideoFrameGetHeight(frame);
    // A frame 3840 pixels wide with a factor of 2.0 counts as 1920; 2560 with 1.5 gives 1706, as
    // the fraction is cut off. Unless both factors are present and positive, the pixel size
    // stands, which also rules out a division by zero.
    ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
    const double* x = ZelPropertiesGetFloat64CStr(properties, "screenScaleFactorX");
    const double* y = ZelPropertiesGetFloat64CStr(properties, "screenScaleFactorY");
    if (x != NULL && y != NULL && *x > 0.0 && *y > 0.0)
    {
        *width = (uint32_t)((double)*width / *x);
        *height = (uint32_t)((double)*height / *y);
    }
}

// Runs on the capture thread for each frame of a normal capture. It records the size, refreshes
// default constraints, counts, calls the application, keeps the frame for previews and then
// delivers it to the streams.
void QuiloLocalMonitorCallbackFromZelDesktopCapturer(ZelDesktopCapturer*, ZelVideoFrame* frame, void* self)
{
    QuiloLocalMonitor monitor;
    // The weak pointer becomes a counted handle for the length of the call. Once the last handle
    // is gone this fails and the frame is dropped.
    if (frame == NULL || frame->object == NULL ||
        ZelSharedPtrConstructFromWeakPtr(&monitor, static_cast<const ZelWeakPtr*>(self)) == NULL)
        return;
    QuiloLocalMonitorImpl* impl = Constructed_(&monitor);
    if (impl == NULL)
    {
        ZelSharedPtrDestruct(&monitor);
        return;
    }
    uint32_t width, height;
    ScreenUnits_(frame, &width, &height);
    ZelMutexLock(&impl->device.streamLock);
    // Compared before the stored size is overwritten. Explicit constraints are never replaced
    // here, because defaultConstraints must be set.
    const ZelBool republish = impl->defaultConstraints && width != impl->currentWidth && height != impl->currentHeight;
    impl->currentWidth = width;
    impl->currentHeight = height;
    ZelMutexUnlock(&impl->device.streamLock);
    if (republish)
    {
        // Atomic reads, because waiting for the state lock here could deadlock with a stop that
        // holds it and waits for this thread.
        const int64_t interval = impl->frameInterval;
        const float scale = impl->scaleFactor;
        LOG_(ZEL_LOGLEVEL_DEBUG,
             "QuiloLocalMonitorCallbackFrame %s changing default constraints: %zu X %zu : %lld-%lld scaleFactor: %f",
             QuiloDeviceObjectName(&impl->device), (size_t)width, (size_t)height, (long long)kMaxFrameInterval_,
             (long long)interval, (double)scale);
        ZelVideoSourceConstraints constraints;
        if (QuiloVideoSourceConstraintsBuildDiscrete_(&constraints, kMaxFrameInterval_, interval, width, height, scale,
                                                      9, impl->device.allocator))
        {
            QuiloLocalMonitorSetResourceConstraints_(impl, &constraints, ZEL_TRUE);
            ZelVideoSourceConstraintsDestruct(&constraints);
        }
    }
    ++impl->frameCount;
    // The pointer is loaded once into a local, so clearing the callback at the same moment cannot
    // put a NULL between the test and the call.
    if (QuiloLocalMonitorVideoFrameCallback callback = impl->videoFrameCallback)
        callback(&monitor, frame);
    // Keeping the newest frame lets a preview of a running monitor be served without touching the
    // capturer.
    ZelMutexLock(&impl->previewLock);
    ZelVideoFrameAssign(&impl->previewFrame, frame);
    ZelMutexUnlock(&impl->previewLock);
    QuiloDeviceObjectDeliverFrame(&impl->device, frame);
    ZelSharedPtrDestruct(&monitor);
}

/* ---- previews ---- */

static void QuiloLocalMonitorPreviewCallback_(ZelDesktopCapturer*, ZelVideoFrame* frame, void* self)
{
    // Stands in for the normal callback during a preview capture: the frame is neither counted nor
    // delivered to streams.
    QuiloLocalMonitor monitor;
    if (frame == NULL || frame->object == NULL ||
        ZelSharedPtrConstructFromWeakPtr(&monitor, static_cast<const ZelWeakPtr*>(self)) == NULL)
        return;
    if (QuiloLocalMonitorImpl* impl = Constructed_(&monitor))
    {
        ZelMutexLock(&impl->previewLock);
        // Only the first frame is kept. More may arrive before the capturer is stopped, and they
        // are ignored.
        if (!impl->previewCaptured)
        {
            ZelVideoFrameAssign(&impl->previewFrame, frame);
            impl->previewCaptured = ZEL_TRUE;
            ZelConditionNotifyAll(&impl->previewDone);
        }
        ZelMutexUnlock(&impl->previewLock);
    }
    ZelSharedPtrDestruct(&monitor);
}

/* Captures one frame when the monitor is not capturing; false when none came. */
static ZelBool CapturePreview_(QuiloLocalMonitorImpl* impl)
{
    ZelMutexLock(&impl->device.stateLock);
    if (!impl->enabled)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    // A running capture already refreshes previewFrame, so nothing is started. True does not
    // promise a frame: if none has arrived yet, the caller finds an empty copy.
    if (impl->started)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_TRUE;
    }
    ZelMutexLock(&impl->previewLock);
    // Cleared before the start, or the flag of an earlier preview would end the wait at once with
    // the old frame.
    impl->previewCaptured = ZEL_FALSE;
    ZelMutexUnlock(&impl->previewLock);
    // The state lock stays held from here until the stop, so no reconfigure can start the same
    // capturer meanwhile. Other calls that need that lock may therefore wait up to five seconds.
    if (!ZelDesktopCapturerStart(&impl->capturer, 1, impl->frameInterval, QuiloLocalMonitorPreviewCallback_,
                                 &impl->device.self))
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    // A fixed point on the monotonic clock: waking without a frame does not lengthen the wait, and
    // changes to the wall clock do not affect it.
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + kPreviewWait_;
    ZelMutexLock(&impl->previewLock);
    while (!impl->previewCaptured && ZelConditionWaitUntil(&impl->previewDone, deadline))
    {
    }
    // Read after the loop, still under the lock, so a frame that arrives just as the wait times
    // out still counts.
    const ZelBool captured = impl->previewCaptured;
    ZelMutexUnlock(&impl->previewLock);
    // The preview lock is released first: the stop waits for the capture thread, which may itself
    // be waiting for that lock in the preview callback.
    ZelDesktopCapturerStop(&impl->capturer);
    ZelMutexUnlock(&impl->device.stateLock);
    if (!captured)
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalMonitorGetPreviewFrame %s no frame within 5 s",
             QuiloDeviceObjectName(&impl->device));
    return captured;
}

// Returns 0 with the converted frame in out, or 2 for any failure, in which case no converted
// frame has been stored in out. An idle monitor is started for one frame, so the call can block.
uint32_t QuiloLocalMonitorGetPreviewFrame(QuiloLocalMonitor* monitor, uint32_t maxWidth, uint32_t maxHeight,
                                          ZelVideoFrame* out)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    // Limits below 2 are refused because sizes are rounded down to even numbers, which would turn
    // 1 into 0.
    if (impl == NULL || out == NULL || maxWidth < 2 || maxHeight < 2)
        return 2;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalMonitorGetPreviewFrame %s", QuiloDeviceObjectName(&impl->device));
    if (!CapturePreview_(impl))
        return 2;
    ZelMutexLock(&impl->previewLock);
    ZelVideoFrame source;
    // Working on a copy frees the preview lock before the resize, so the capture thread is not
    // held up by it.
    ZelVideoFrameConstructCopy(&source, &impl->previewFrame);
    ZelMutexUnlock(&impl->previewLock);
    uint32_t result = 2;
    // Clearing the lowest bit makes the size even: 1367 becomes 1366. A missing frame gives 0 and
    // falls through to the failure result.
    const uint32_t width = source.object != NULL ? ZelVideoFrameGetWidth(&source) & ~1u : 0;
    const uint32_t height = source.object != NULL ? ZelVideoFrameGetHeight(&source) & ~1u : 0;
    if (width != 0 && height != 0)
    {
        ZelRectangle target = {0, 0, (int32_t)maxWidth, (int32_t)maxHeight};
        ZelRectangleFitAspectRatio(&target, width, height, ZEL_TRUE);
        // The fitted size is evened out as well, 135 becoming 134. A very narrow source can end at
        // 0 in one direction, which is why both are checked before resizing.
        const uint32_t targetWidth = (uint32_t)(target.right - target.left) & ~1u;
        const uint32_t targetHeight = (uint32_t)(target.bottom - target.top) & ~1u;
        ZelVideoFrame converted;
        if (targetWidth != 0 && targetHeight != 0 &&
            QuiloVideoFrameResizeFrame(&source, &converted, targetWidth, targetHeight, ZelVideoFormatCode("BGRA"),
                                       ZEL_FALSE, impl->device.allocator))
        {
            if (ZelVideoFrameAssign(out, &converted) != NULL)
                result = 0;
            ZelVideoFrameDestruct(&converted);
        }
    }
    ZelVideoFrameDestruct(&source);
    return result;
}

uint32_t QuiloLocalMonitorGetPreviewFrameDataUri(QuiloLocalMonitor* monitor, uint32_t maxWidth, uint32_t maxHeight,
                                                 ZelString* out)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    if (impl == NULL || out == NULL)
        return 2;
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, impl->device.allocator);
    // Takes and releases the preview lock itself, so it must run before that lock is taken below
    // for the encoding.
    uint32_t result = QuiloLocalMonitorGetPreviewFrame(monitor, maxWidth, maxHeight, &frame);
    if (result == 0)
    {
        ZelMutexLock(&impl->previewLock);
        // Both the encoding and the copy to the caller must succeed; either failure turns the
        // result back to 2.
        result = QuiloVideoFrameToDataUri_(&frame, &impl->previewDataUri, impl->device.allocator) &&
                         ZelStringAssign(out, &impl->previewDataUri) != NULL
                     ? 0
                     : 2;
        ZelMutexUnlock(&impl->previewLock);
    }
    ZelVideoFrameDestruct(&frame);
    return result;
}

void QuiloLocalMonitorPreviewDataUriCallback(ZelProperties* arguments)
{
    QuiloLocalMonitor monitor;
    uint32_t maxWidth, maxHeight;
    void* onComplete;
    // Unpacks the queued job into a monitor handle, the limits and the completion function. When
    // that fails the function returns without calling the completion.
    if (!QuiloDeviceObjectTakeDataUriJob(arguments, "QuiloLocalMonitorOnPreviewDataUriComplete", "QuiloLocalMonitor",
                                         &monitor, &maxWidth, &maxHeight, &onComplete))
        return;
    ZelString uri;
    ZelStringConstructDefault(&uri, Constructed_(&monitor)->device.allocator);
    const uint32_t result = QuiloLocalMonitorGetPreviewFrameDataUri(&monitor, maxWidth, maxHeight, &uri);
    // Called on failure too, with result 2, so the receiver must check the result before using the
    // URI. The URI and this monitor handle are released right after the call, so whatever is
    // needed later must be copied.
    reinterpret_cast<QuiloLocalMonitorPreviewDataUriComplete>(onComplete)(&monitor, &uri, result);
    ZelStringDestruct(&uri);
    ZelSharedPtrDestruct(&monitor);
}

// True means only that the job was queued; the outcome reaches onComplete. Without a completion
// function the request is refused, as the result would have nowhere to go.
ZelBool QuiloLocalMonitorGetPreviewFrameDataUriAsync(QuiloLocalMonitor* monitor, uint32_t maxWidth,
                                                     uint32_t maxHeight, QuiloLocalMonitorPreviewDataUriComplete onComplete)
{
    QuiloLocalMonitorImpl* impl = Constructed_(monitor);
    return impl != NULL && onComplete != NULL &&
           QuiloDeviceObjectQueueDataUriJob(&impl->device, QuiloLocalMonitorPreviewDataUriCallback, maxWidth, maxHeight,
                                            reinterpret_cast<void*>(onComplete));
}
