#include "api/devices/QuiloLocalWindowShare.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/devices/QuiloVideoFrameImage.h"
#include "api/records/QuiloVideoFrameResize.h"

#include <atomic>
#include <stdio.h>

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const int64_t kDefaultFrameInterval_ = 333333333;
static const int64_t kMaxFrameInterval_ = 5000000000;
/* A capturer that never delivers must not hold the caller for ever. */
static const ZelTime kPreviewWait_ = 5000000000;

struct QuiloLocalWindowShareImpl
{
    /* The head's name and id are both the share's id: the streams and the pattern's log lines carry
       it, while the window's title below changes under the state lock. */
    QuiloDeviceObject device;
    /* Under the state lock. */
    ZelString name;
    ZelBool nameSet;
    ZelBool started;
    ZelBool enabled;
    ZelBool showCursor;
    ZelBool redactOccludedAreas;
    ZelBool restartNeeded;
    int64_t startedInterval;
    ZelWindowCapturer* capturer;
    /* Fixed at construction. */
    ZelString applicationName;
    ZelBool applicationNameSet;
    uint32_t windowHandle;
    uint32_t processId;
    ZelBool isVirtual;
    QuiloLocalWindowShareVirtualCallbacks virtualCallbacks;
    /* Read by the capture thread, which must never wait for the state lock: a stop under that lock
       waits for the thread. */
    std::atomic<int64_t> frameInterval;
    std::atomic<float> scaleFactor;
    std::atomic<QuiloLocalWindowShareFrameCallback> frameCallback;
    std::atomic<bool> selectedAdvanced;
    std::atomic<uint32_t> frameCount;
    /* Written by the capture thread; a preview during the capture reads it. */
    std::atomic<QuiloLocalWindowShareState> lastState;
    /* Under the frame lock. */
    ZelMutex frameLock;
    ZelCondition previewDone;
    ZelVideoFrame lastFrame;
    ZelString dataUri;
    ZelBool previewCaptured;
    ZelWindowCapturerWindowState previewWindowState;
    /* Under the stream lock, beside the streams the constraints go to. */
    ZelBool defaultConstraints;
    uint32_t lastWidth;
    uint32_t lastHeight;
};

static QuiloLocalWindowShareImpl* Constructed_(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl =
        share != NULL ? static_cast<QuiloLocalWindowShareImpl*>(share->object) : NULL;
    return impl != NULL && impl->device.constructed ? impl : NULL;
}

static const char* AppName_(const QuiloLocalWindowShareImpl* impl)
{
    return ZelStringCStr(&impl->applicationName);
}

static int FrameRate_(int64_t interval)
{
    return interval > 0 ? (int)(1000000000 / interval) : 0;
}

static uint32_t CaptureOptions_(const QuiloLocalWindowShareImpl* impl)
{
    return (impl->showCursor ? (uint32_t)ZEL_WINDOWCAPTUREOPTION_CompositeCursor : 0u) |
           (impl->redactOccludedAreas ? (uint32_t)ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas : 0u);
}

static ZelBool HasPicture_(const ZelVideoFrame* frame)
{
    return frame->object != NULL && ZelVideoFrameGetWidth(frame) != 0 && ZelVideoFrameGetHeight(frame) != 0;
}

/* ---- construction ---- */

static void QuiloLocalWindowShareImplDestruct(QuiloLocalWindowShareImpl* impl)
{
    if (!impl->device.constructed)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalWindowShareDestruct %s", QuiloDeviceObjectName(&impl->device));
    /* The capture thread holds a pointer to our weak self reference: it must end before the record. */
    ZelMutexLock(&impl->device.stateLock);
    if (impl->started && impl->enabled && !impl->isVirtual)
        ZelWindowCapturerStop(impl->capturer);
    impl->started = ZEL_FALSE;
    impl->enabled = ZEL_FALSE;
    impl->isVirtual = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    QuiloDeviceObjectDestruct(&impl->device);
    ZelConditionDestruct(&impl->previewDone);
    ZelMutexDestruct(&impl->frameLock);
    ZelStringDestruct(&impl->dataUri);
    ZelVideoFrameDestruct(&impl->lastFrame);
    ZelStringDestruct(&impl->applicationName);
    ZelStringDestruct(&impl->name);
    impl->device.constructed = 0;
}

/* What both constructions share once the head is built. */
static void ConstructCommon_(QuiloLocalWindowShareImpl* impl, ZelAllocator* allocator)
{
    impl->started = ZEL_FALSE;
    impl->enabled = ZEL_TRUE;
    impl->selectedAdvanced = false;
    impl->restartNeeded = ZEL_FALSE;
    impl->frameCallback = NULL;
    impl->frameInterval = kDefaultFrameInterval_;
    impl->startedInterval = kDefaultFrameInterval_;
    impl->showCursor = ZEL_TRUE;
    impl->redactOccludedAreas = ZEL_TRUE;
    impl->scaleFactor = 1.0f;
    ZelMutexConstruct(&impl->frameLock);
    ZelConditionConstruct(&impl->previewDone, &impl->frameLock);
    ZelVideoFrameConstructDefault(&impl->lastFrame, allocator);
    ZelStringConstructDefault(&impl->dataUri, allocator);
    impl->previewCaptured = ZEL_FALSE;
    impl->previewWindowState = ZEL_WINDOWCAPTURERWINDOWSTATE_Closed;
    impl->lastState = QUILO_LOCALWINDOWSHARESTATE_Ok;
    impl->defaultConstraints = ZEL_TRUE;
    impl->lastWidth = 0;
    impl->lastHeight = 0;
    impl->frameCount = 0;
    impl->device.constructed = 1;
    LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalWindowShareConstruct %s", QuiloDeviceObjectName(&impl->device));
}

/* The strings and the head, which both constructions build alike; nothing is left on failure. */
static ZelBool ConstructHead_(QuiloLocalWindowShareImpl* impl, const QuiloLocalWindowShare* share,
                              const QuiloEndpoint* endpoint, const char* id, const char* name,
                              const char* applicationName, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&impl->name, name != NULL ? name : "", allocator) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&impl->applicationName, applicationName != NULL ? applicationName : "", allocator) ==
        NULL)
    {
        ZelStringDestruct(&impl->name);
        return ZEL_FALSE;
    }
    if (!QuiloDeviceObjectConstruct(&impl->device, share, endpoint, "QuiloLocalWindowShare",
                                    QUILO_DEVICEKIND_LocalWindowShare, QuiloLocalWindowShareReconfigure, id, id,
                                    allocator))
    {
        ZelStringDestruct(&impl->applicationName);
        ZelStringDestruct(&impl->name);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool QuiloLocalWindowShareImplConstructAfterSharedPtr(QuiloLocalWindowShareImpl* impl,
                                                                const QuiloLocalWindowShare* share,
                                                                const QuiloEndpoint* endpoint,
                                                                ZelWindowCapturer* capturer, ZelAllocator* allocator)
{
    const uint32_t windowHandle = *ZelWindowCapturerGetWindowId(capturer);
    char id[16];
    snprintf(id, sizeof id, "%d", (int)windowHandle);
    if (!ConstructHead_(impl, share, endpoint, id, NULL, ZelStringCStr(ZelWindowCapturerGetApplicationName(capturer)),
                        allocator))
        return ZEL_FALSE;
    ZelWindowCapturerGetTitle(capturer, &impl->name);
    impl->nameSet = ZelStringLength(&impl->name) != 0;
    impl->applicationNameSet = ZelStringLength(&impl->applicationName) != 0;
    impl->windowHandle = windowHandle;
    impl->processId = ZelWindowCapturerGetProcessId(capturer);
    impl->capturer = capturer;
    impl->isVirtual = ZEL_FALSE;
    impl->virtualCallbacks = QuiloLocalWindowShareVirtualCallbacks{};
    ConstructCommon_(impl, allocator);
    return ZEL_TRUE;
}

static ZelBool QuiloLocalWindowShareImplConstructVirtualAfterSharedPtr(
    QuiloLocalWindowShareImpl* impl, const QuiloLocalWindowShare* share, const QuiloEndpoint* endpoint,
    const char* id, const char* name, const char* applicationName, uint32_t processId,
    const QuiloLocalWindowShareVirtualCallbacks* callbacks, ZelAllocator* allocator)
{
    if (!ConstructHead_(impl, share, endpoint, id, name, applicationName, allocator))
        return ZEL_FALSE;
    impl->nameSet = name != NULL;
    impl->applicationNameSet = applicationName != NULL;
    impl->windowHandle = 0;
    impl->processId = processId;
    impl->capturer = NULL;
    impl->isVirtual = ZEL_TRUE;
    impl->virtualCallbacks = *callbacks;
    ConstructCommon_(impl, allocator);
    return ZEL_TRUE;
}

QuiloLocalWindowShare* QuiloLocalWindowShareConstruct(QuiloLocalWindowShare* share, const QuiloEndpoint* endpoint,
                                                      ZelWindowCapturer* capturer, ZelAllocator* allocator)
{
    if (capturer == NULL)
        return NULL;
    QuiloLocalWindowShareImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalWindowShareImpl, QuiloLocalWindowShareImplDestruct>(share, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalWindowShareImplConstructAfterSharedPtr(impl, share, endpoint, capturer, allocator))
    {
        ZelSharedPtrDestruct(share);
        return NULL;
    }
    return share;
}

QuiloLocalWindowShare* QuiloLocalWindowShareConstructVirtual(QuiloLocalWindowShare* share,
                                                             const QuiloEndpoint* endpoint, const char* id,
                                                             const char* name, const char* applicationName,
                                                             uint32_t processId,
                                                             const QuiloLocalWindowShareVirtualCallbacks* callbacks,
                                                             ZelAllocator* allocator)
{
    if (id == NULL || callbacks == NULL || callbacks->start == NULL || callbacks->stop == NULL)
        return NULL;
    QuiloLocalWindowShareImpl* impl =
        QuiloDeviceObjectNew<QuiloLocalWindowShareImpl, QuiloLocalWindowShareImplDestruct>(share, allocator);
    if (impl == NULL)
        return NULL;
    if (!QuiloLocalWindowShareImplConstructVirtualAfterSharedPtr(impl, share, endpoint, id, name, applicationName,
                                                                 processId, callbacks, allocator))
    {
        ZelSharedPtrDestruct(share);
        return NULL;
    }
    return share;
}

void QuiloLocalWindowShareDestruct(QuiloLocalWindowShare* share)
{
    if (share != NULL)
        ZelSharedPtrDestruct(share);
}

/* ---- accessors ---- */

const ZelString* QuiloLocalWindowShareGetName(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return NULL;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->isVirtual || impl->enabled)
    {
        ZelString fresh;
        ZelStringConstructDefault(&fresh, impl->device.allocator);
        ZelBool got;
        if (impl->isVirtual)
            got = impl->virtualCallbacks.getName != NULL && impl->virtualCallbacks.getName(share, &fresh);
        else
        {
            ZelWindowCapturerGetTitle(impl->capturer, &fresh);
            got = ZelStringLength(&fresh) != 0;
        }
        /* The text a caller may still read is only replaced when the title changed. */
        if (got && !ZelStringEqual(&fresh, &impl->name))
            ZelStringAssign(&impl->name, &fresh);
        impl->nameSet = got;
        ZelStringDestruct(&fresh);
    }
    else
        impl->nameSet = ZEL_FALSE;
    ZelMutexUnlock(&impl->device.stateLock);
    return &impl->name;
}

ZelBool QuiloLocalWindowShareIsNameSet(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool set = impl->nameSet;
    ZelMutexUnlock(&impl->device.stateLock);
    return set;
}

const ZelString* QuiloLocalWindowShareGetId(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? &impl->device.id : NULL;
}

const ZelString* QuiloLocalWindowShareGetApplicationName(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? &impl->applicationName : NULL;
}

ZelBool QuiloLocalWindowShareIsApplicationNameSet(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && impl->applicationNameSet;
}

uint32_t QuiloLocalWindowShareGetProcessId(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? impl->processId : 0;
}

uint32_t QuiloLocalWindowShareGetWindowHandle(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? impl->windowHandle : 0;
}

void* QuiloLocalWindowShareGetUserData(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? impl->device.userData : NULL;
}

void QuiloLocalWindowShareSetUserData(QuiloLocalWindowShare* share, void* userData)
{
    if (QuiloLocalWindowShareImpl* impl = Constructed_(share))
        impl->device.userData = userData;
}

void QuiloLocalWindowShareSetFrameCallback(QuiloLocalWindowShare* share, QuiloLocalWindowShareFrameCallback callback)
{
    if (QuiloLocalWindowShareImpl* impl = Constructed_(share))
        impl->frameCallback = callback;
}

void QuiloLocalWindowShareSetSelectedAdvanced(QuiloLocalWindowShare* share, ZelBool selected)
{
    if (QuiloLocalWindowShareImpl* impl = Constructed_(share))
        impl->selectedAdvanced = selected != ZEL_FALSE;
}

void QuiloLocalWindowShareSetAdvancedSelected(QuiloLocalWindowShare* share, ZelBool selected)
{
    QuiloLocalWindowShareSetSelectedAdvanced(share, selected);
}

ZelBool QuiloLocalWindowShareReconfigureAsync(QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
}

ZelBool QuiloLocalWindowShareGetSelectedAdvanced(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && impl->selectedAdvanced;
}

ZelBool QuiloLocalWindowShareIsWindowCapturer(const QuiloLocalWindowShare* share, const ZelWindowCapturer* capturer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || capturer == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool is = impl->enabled && impl->capturer == capturer;
    ZelMutexUnlock(&impl->device.stateLock);
    return is;
}

ZelBool QuiloLocalWindowShareUsesWindowCapturer(const QuiloLocalWindowShare* share, const ZelWindowCapturer* capturer)
{
    return QuiloLocalWindowShareIsWindowCapturer(share, capturer);
}

QuiloLocalWindowShare* QuiloLocalWindowShareFromDevice(QuiloLocalWindowShare* share, const ZelSharedPtr* device)
{
    if (device == NULL || QuiloDeviceGetType(device) != QUILO_DEVICEKIND_LocalWindowShare)
        return NULL;
    const ZelSharedPtr* derived = QuiloDeviceGetDerived(device);
    return derived != NULL ? ZelSharedPtrConstructCopy(share, derived) : NULL;
}

const ZelWeakPtr* QuiloLocalWindowShareGetSelfWeak_(const QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL ? &impl->device.self : NULL;
}

ZelBool QuiloLocalWindowShareGetStats(const QuiloLocalWindowShare* share, QuiloLocalVideoSourceStats* stats)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    if (!impl->enabled || !impl->started)
    {
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_FALSE;
    }
    ZelStringAssign(&stats->name, &impl->name);
    ZelStringAssign(&stats->id, &impl->device.id);
    stats->frameIntervalSet = (uint64_t)impl->startedInterval;
    stats->totalFrames = impl->frameCount;
    ZelMutexUnlock(&impl->device.stateLock);
    ZelMutexLock(&impl->device.streamLock);
    stats->width = impl->lastWidth;
    stats->height = impl->lastHeight;
    ZelMutexUnlock(&impl->device.streamLock);
    QuiloDeviceObjectAppendStreamStats(&impl->device, &stats->localRendererStreams, &stats->remoteRendererStreams);
    return ZEL_TRUE;
}

/* ---- disabling ---- */

static ZelBool DisableIfWindowCapturer_(QuiloLocalWindowShareImpl* impl, const ZelWindowCapturer* capturer)
{
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool match = impl->enabled && !impl->isVirtual && impl->capturer == capturer;
    if (match)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareDisableIfWindowCapturer %s", ZelStringCStr(&impl->name));
        /* The capturer is destroyed once its window is gone: its thread must not outlive it. */
        if (impl->started)
            ZelWindowCapturerStop(impl->capturer);
        impl->started = ZEL_FALSE;
        impl->enabled = ZEL_FALSE;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    return match;
}

ZelBool QuiloLocalWindowShareDisableIfWindowCapturer(QuiloLocalWindowShare* share,
                                                     const ZelWindowCapturer* capturer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && capturer != NULL && DisableIfWindowCapturer_(impl, capturer);
}

/* True only for a virtual share: a capturer-based one is disabled through its capturer and answers false. */
ZelBool QuiloLocalWindowShareDisable(QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    if (impl->isVirtual)
    {
        ZelMutexLock(&impl->device.stateLock);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareDisable VIRTUAL %s", ZelStringCStr(&impl->name));
        impl->enabled = ZEL_FALSE;
        ZelMutexUnlock(&impl->device.stateLock);
        return ZEL_TRUE;
    }
    DisableIfWindowCapturer_(impl, impl->capturer);
    return ZEL_FALSE;
}

/* ---- constraints ---- */

static void QuiloLocalWindowShareScheduleReconfigure_(QuiloLocalWindowShareImpl* impl)
{
    QuiloDeviceObjectScheduleReconfigure(&impl->device, 1);
}

static void QuiloLocalWindowShareApplyConstraints_(QuiloLocalWindowShareImpl* impl,
                                                   const ZelVideoSourceConstraints* constraints, ZelBool isDefault)
{
    QuiloDeviceObjectApplyContentConstraints(&impl->device, constraints, &impl->defaultConstraints, isDefault);
}

/* Builds discrete constraints and applies them; false, with nothing changed, when they cannot be built. */
static ZelBool ApplyDiscrete_(QuiloLocalWindowShareImpl* impl, int64_t maxFrameInterval, int64_t minFrameInterval,
                              uint32_t width, uint32_t height, float scaleFactor, ZelBool isDefault)
{
    ZelVideoSourceConstraints constraints;
    if (!QuiloVideoSourceConstraintsBuildDiscrete_(&constraints, maxFrameInterval, minFrameInterval, width, height,
                                                   scaleFactor, 9, impl->device.allocator))
        return ZEL_FALSE;
    QuiloLocalWindowShareApplyConstraints_(impl, &constraints, isDefault);
    ZelVideoSourceConstraintsDestruct(&constraints);
    return ZEL_TRUE;
}

static void LastSize_(QuiloLocalWindowShareImpl* impl, uint32_t* width, uint32_t* height)
{
    ZelMutexLock(&impl->device.streamLock);
    *width = impl->lastWidth;
    *height = impl->lastHeight;
    ZelMutexUnlock(&impl->device.streamLock);
}

ZelBool QuiloLocalWindowShareSetCapability(QuiloLocalWindowShare* share, int64_t frameInterval, ZelBool showCursor,
                                           ZelBool redactOccludedAreas)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || frameInterval <= 0)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareSetCapability %s", QuiloDeviceObjectName(&impl->device));
    ZelMutexLock(&impl->device.stateLock);
    impl->frameInterval = frameInterval;
    impl->showCursor = showCursor;
    impl->redactOccludedAreas = redactOccludedAreas;
    ZelMutexUnlock(&impl->device.stateLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalWindowShareSetBoundsConstraints(QuiloLocalWindowShare* share, int64_t maxFrameInterval,
                                                  int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                                  uint32_t maxHeight, uint32_t minHeight)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || maxFrameInterval <= 0 || minFrameInterval <= 0)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareSetConstraints %s : %u-%u X %u-%u : %lld-%lld", AppName_(impl),
         maxWidth, minWidth, maxHeight, minHeight, (long long)FrameRate_(maxFrameInterval),
         (long long)FrameRate_(minFrameInterval));
    ZelVideoSourceConstraints constraints;
    if (!QuiloVideoSourceConstraintsBuildBounds_(&constraints, maxFrameInterval, minFrameInterval, maxWidth, minWidth,
                                                 maxHeight, minHeight, 9, impl->device.allocator))
        return ZEL_FALSE;
    QuiloLocalWindowShareApplyConstraints_(impl, &constraints, ZEL_FALSE);
    ZelVideoSourceConstraintsDestruct(&constraints);
    return ZEL_TRUE;
}

ZelBool QuiloLocalWindowShareSetDiscrerteConstraints(QuiloLocalWindowShare* share, int64_t maxFrameInterval,
                                                     int64_t minFrameInterval, uint32_t width, uint32_t height,
                                                     float scaleFactor)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || maxFrameInterval <= 0 || minFrameInterval <= 0 || !(scaleFactor >= 0.0f))
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareSetDiscrerteConstraints %s : %u X %u : %lld-%lld scaleFactor: %f",
         AppName_(impl), width, height, (long long)FrameRate_(maxFrameInterval),
         (long long)FrameRate_(minFrameInterval), (double)scaleFactor);
    if (!ApplyDiscrete_(impl, maxFrameInterval, minFrameInterval, width, height, scaleFactor, ZEL_FALSE))
        return ZEL_FALSE;
    impl->frameInterval = minFrameInterval;
    impl->scaleFactor = scaleFactor;
    return ZEL_TRUE;
}

ZelBool QuiloLocalWindowShareSetFrameInterval(QuiloLocalWindowShare* share, int64_t frameInterval)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || frameInterval <= 0)
        return ZEL_FALSE;
    uint32_t width, height;
    LastSize_(impl, &width, &height);
    const float scale = impl->scaleFactor;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareSetFrameInterval %s : %lu X %lu : %lld-%lld scaleFactor: %f",
         AppName_(impl), (unsigned long)width, (unsigned long)height, 0LL, (long long)FrameRate_(frameInterval),
         (double)scale);
    if (!ApplyDiscrete_(impl, kMaxFrameInterval_, frameInterval, width, height, scale, ZEL_FALSE))
        return ZEL_FALSE;
    impl->frameInterval = frameInterval;
    return ZEL_TRUE;
}

ZelBool QuiloLocalWindowShareSetScaleFactor(QuiloLocalWindowShare* share, float scaleFactor)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || !(scaleFactor > 0.0f))
        return ZEL_FALSE;
    uint32_t width, height;
    LastSize_(impl, &width, &height);
    const int64_t interval = impl->frameInterval;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareSetScaleFactor %s : %lu X %lu : %lld-%lld scaleFactor: %f",
         AppName_(impl), (unsigned long)width, (unsigned long)height, 0LL, (long long)FrameRate_(interval),
         (double)scaleFactor);
    /* The record carries the factor in force so far; the new one takes effect with the restart. */
    if (!ApplyDiscrete_(impl, kMaxFrameInterval_, interval, width, height, impl->scaleFactor, ZEL_FALSE))
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    impl->scaleFactor = scaleFactor;
    impl->restartNeeded = ZEL_TRUE;
    ZelMutexUnlock(&impl->device.stateLock);
    QuiloLocalWindowShareScheduleReconfigure_(impl);
    return ZEL_TRUE;
}

void QuiloLocalWindowShareClearConstraints(QuiloLocalWindowShare* share)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return;
    impl->frameInterval = kDefaultFrameInterval_;
    impl->scaleFactor = 1.0f;
    uint32_t width, height;
    LastSize_(impl, &width, &height);
    ApplyDiscrete_(impl, kMaxFrameInterval_, kDefaultFrameInterval_, width, height, 1.0f, ZEL_FALSE);
}

/* The cursor and redaction setters force a restart, so that the capture takes the new options. */
static ZelBool SetCaptureOption_(const QuiloLocalWindowShare* share, const char* operation,
                                 ZelBool QuiloLocalWindowShareImpl::*option, ZelBool value)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "%s %s %s", operation, AppName_(impl), value ? "true" : "false");
    ZelMutexLock(&impl->device.stateLock);
    impl->*option = value;
    impl->restartNeeded = ZEL_TRUE;
    ZelMutexUnlock(&impl->device.stateLock);
    QuiloLocalWindowShareScheduleReconfigure_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloLocalWindowShareSetCursorVisibility(QuiloLocalWindowShare* share, ZelBool showCursor)
{
    return SetCaptureOption_(share, "QuiloLocalWindowShareSetCursorVisibility", &QuiloLocalWindowShareImpl::showCursor,
                             showCursor);
}

ZelBool QuiloLocalWindowShareSetRedactOccludedAreas(QuiloLocalWindowShare* share, ZelBool redactOccludedAreas)
{
    return SetCaptureOption_(share, "QuiloLocalWindowShareSetRedactOccludedAreas",
                             &QuiloLocalWindowShareImpl::redactOccludedAreas, redactOccludedAreas);
}

/* ---- renderers ---- */

/* The default constraints of a new outgoing stream: the window's size read before the stream lock,
   or the last one known while the share is disabled. */
struct DefaultConstraints_
{
    QuiloLocalWindowShareImpl* impl;
    ZelBool sized;
    uint32_t width, height;
};

static ZelBool BuildDefaultConstraints_(void* context, ZelVideoSourceConstraints* constraints)
{
    DefaultConstraints_* d = static_cast<DefaultConstraints_*>(context);
    QuiloLocalWindowShareImpl* impl = d->impl;
    if (d->sized)
    {
        impl->lastWidth = d->width;
        impl->lastHeight = d->height;
    }
    else
    {
        d->width = impl->lastWidth;
        d->height = impl->lastHeight;
    }
    const int64_t interval = impl->frameInterval;
    const float scale = impl->scaleFactor;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "QuiloLocalWindowShareAddToRemoteRenderer %s default constraints: %u X %u : %lld-%lld scaleFactor: "
         "%f",
         AppName_(impl), d->width, d->height, (long long)kMaxFrameInterval_, (long long)interval,
         (double)scale);
    return QuiloVideoSourceConstraintsBuildDiscrete_(constraints, kMaxFrameInterval_, interval, d->width,
                                                     d->height, scale, 9, impl->device.allocator);
}

ZelBool QuiloLocalWindowShareAddToRemoteRenderer(QuiloLocalWindowShare* share, QuiloRemoteRenderer* renderer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || renderer == NULL)
        return ZEL_FALSE;
    DefaultConstraints_ defaults = {impl, ZEL_FALSE, 0, 0};
    ZelMutexLock(&impl->device.stateLock);
    defaults.sized = impl->enabled;
    if (impl->enabled && !impl->isVirtual)
    {
        ZelRectangle rectangle = {0, 0, 0, 0};
        ZelWindowCapturerGetWindowRectangle(impl->capturer, &rectangle);
        defaults.width = rectangle.right > rectangle.left ? (uint32_t)(rectangle.right - rectangle.left) : 0;
        defaults.height = rectangle.bottom > rectangle.top ? (uint32_t)(rectangle.bottom - rectangle.top) : 0;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    /* The size is stored, and the constraints made, only for a renderer that has no stream of it yet. */
    return QuiloDeviceObjectAddToRemoteRendererBuilt(&impl->device, renderer, QUILO_STREAMSOURCE_WindowShare,
                                                     BuildDefaultConstraints_, &defaults, NULL);
}

ZelBool QuiloLocalWindowShareRemoveFromRemoteRenderer(QuiloLocalWindowShare* share,
                                                      QuiloRemoteRenderer* renderer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && QuiloDeviceObjectRemoveFromRemoteRenderer(&impl->device, renderer);
}

uint64_t QuiloLocalWindowShareAddToLocalRenderer(QuiloLocalWindowShare* share, QuiloLocalRenderer* renderer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return 0;
    QuiloDevice device;
    if (QuiloDeviceConstructFromLocalWindowShare(&device, share, impl->device.allocator) == NULL)
        return 0;
    const uint64_t shown = QuiloDeviceObjectAddToLocalRenderer(&impl->device, renderer, &device, NULL, ZEL_TRUE);
    ZelSharedPtrDestruct(&device);
    return shown;
}

ZelBool QuiloLocalWindowShareRemoveFromLocalRenderer(QuiloLocalWindowShare* share, QuiloLocalRenderer* renderer)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && QuiloDeviceObjectRemoveFromLocalRenderer(&impl->device, renderer);
}

ZelBool QuiloLocalWindowShareSetPositionInLocalRenderer(QuiloLocalWindowShare* share, QuiloLocalRenderer* renderer,
                                                        int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                        int64_t frameInterval)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return ZEL_FALSE;
    /* These lines name the window; the title changes under the state lock, so a copy is logged. */
    ZelString windowName;
    ZelStringConstructDefault(&windowName, impl->device.allocator);
    ZelMutexLock(&impl->device.stateLock);
    ZelStringAssign(&windowName, &impl->name);
    ZelMutexUnlock(&impl->device.stateLock);
    const ZelBool placed = QuiloDeviceObjectSetPositionInLocalRenderer(
        &impl->device, renderer, x, y, width, height, frameInterval, ZelStringCStr(&windowName));
    ZelStringDestruct(&windowName);
    return placed;
}

/* ---- capture ---- */

/* Starts the capture (or the application's) with the interval; call under the state lock. */
static ZelBool Start_(QuiloLocalWindowShareImpl* impl, const QuiloLocalWindowShare* share, int64_t interval,
                      ZelBool restart)
{
    if (impl->isVirtual)
    {
        QuiloLocalWindowShareVirtualStart start =
            restart && impl->virtualCallbacks.reconfigure != NULL ? impl->virtualCallbacks.reconfigure
                                                                  : impl->virtualCallbacks.start;
        return start(share, impl->showCursor, impl->redactOccludedAreas, interval, 0, impl->virtualCallbacks.userData);
    }
    return ZelWindowCapturerStart(impl->capturer, CaptureOptions_(impl), interval,
                                  QuiloLocalWindowShareOnCapturerFrame_, &impl->device.self);
}

static void Stop_(QuiloLocalWindowShareImpl* impl, const QuiloLocalWindowShare* share)
{
    if (impl->isVirtual)
        impl->virtualCallbacks.stop(share, impl->virtualCallbacks.userData);
    else
        ZelWindowCapturerStop(impl->capturer);
}

void QuiloLocalWindowShareReconfigure(ZelProperties* arguments)
{
    QuiloLocalWindowShare share;
    if (!QuiloDeviceObjectFromArguments(arguments, &share) || Constructed_(&share) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalWindowShareReconfigure QuiloLocalWindowShare is invalid");
        ZelSharedPtrDestruct(&share);
        return;
    }
    QuiloLocalWindowShareImpl* impl = Constructed_(&share);
    const char* id = QuiloDeviceObjectName(&impl->device);
    ZelBool needed;
    const int64_t interval = QuiloDeviceObjectWantedInterval(&impl->device, impl->frameInterval, &needed);
    ZelBool event = ZEL_FALSE;
    QuiloDeviceState state = QUILO_DEVICESTATE_Started;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->enabled && needed)
    {
        ZelBool ok = ZEL_TRUE;
        if (!impl->started)
        {
            ok = Start_(impl, &share, interval, ZEL_FALSE);
            if (ok)
            {
                LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShare %s Started with framerate: %d", id, FrameRate_(interval));
                impl->started = ZEL_TRUE;
                event = ZEL_TRUE;
                state = QUILO_DEVICESTATE_Started;
            }
        }
        else if (interval != impl->startedInterval || impl->restartNeeded)
        {
            if (!impl->isVirtual)
            {
                ZelWindowCapturerStop(impl->capturer);
                impl->started = ZEL_FALSE;
                LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShare %s Reconfigure From framerate: %d", id,
                     FrameRate_(impl->startedInterval));
            }
            ok = Start_(impl, &share, interval, ZEL_TRUE);
            if (ok)
            {
                LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShare %s Reconfigured To framerate: %d", id,
                     FrameRate_(interval));
                impl->restartNeeded = ZEL_FALSE;
                impl->started = ZEL_TRUE;
                event = ZEL_TRUE;
                state = QUILO_DEVICESTATE_ConfigureSuccess;
            }
        }
        if (!ok)
        {
            impl->started = ZEL_FALSE;
            ZelMutexUnlock(&impl->device.stateLock);
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalWindowShare %s failed to start with framerate: %d", id,
                 FrameRate_(interval));
            QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
            ZelSharedPtrDestruct(&share);
            return;
        }
        impl->startedInterval = interval;
    }
    else if (impl->enabled && impl->started)
    {
        Stop_(impl, &share);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShare %s Stopped", id);
        impl->started = ZEL_FALSE;
        event = ZEL_TRUE;
        state = QUILO_DEVICESTATE_Stopped;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    if (event)
        QuiloDeviceObjectRaiseEvent(&impl->device, state);
    ZelSharedPtrDestruct(&share);
}

void QuiloLocalWindowShareStateUpdate(ZelProperties* arguments)
{
    QuiloLocalWindowShare share;
    const int32_t* state = arguments != NULL ? ZelPropertiesGetIntCStr(arguments, "deviceState") : NULL;
    if (!QuiloDeviceObjectFromArguments(arguments, &share) || Constructed_(&share) == NULL || state == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalWindowShareReconfigure QuiloLocalWindowShare is invalid");
        ZelSharedPtrDestruct(&share);
        return;
    }
    QuiloDeviceObjectRaiseEvent(&Constructed_(&share)->device, (QuiloDeviceState)*state);
    ZelSharedPtrDestruct(&share);
}

/* The frame's size in logical units: a scaled screen reports its factors on the frame. */
static void LogicalSize_(const ZelVideoFrame* frame, uint32_t* width, uint32_t* height)
{
    *width = ZelVideoFrameGetWidth(frame);
    *height = ZelVideoFrameGetHeight(frame);
    ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
    const double* x = ZelPropertiesGetFloat64CStr(properties, "screenScaleFactorX");
    const double* y = ZelPropertiesGetFloat64CStr(properties, "screenScaleFactorY");
    if (x != NULL && *x > 0.0)
        *width = (uint32_t)((double)*width / *x);
    if (y != NULL && *y > 0.0)
        *height = (uint32_t)((double)*height / *y);
}

void QuiloLocalWindowShareCallbackFrame(QuiloLocalWindowShare* share, QuiloLocalWindowShareState state,
                                        const ZelVideoFrame* frame)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL)
        return;
    const ZelBool picture = frame != NULL && HasPicture_(frame);
    /* A hidden or minimised window repeats what it showed last: only real pictures replace it. */
    ZelVideoFrame last;
    ZelMutexLock(&impl->frameLock);
    if (picture && (state == QUILO_LOCALWINDOWSHARESTATE_Ok || state == QUILO_LOCALWINDOWSHARESTATE_NotVisible))
        ZelVideoFrameAssign(&impl->lastFrame, frame);
    ZelVideoFrameConstructCopy(&last, &impl->lastFrame);
    ZelMutexUnlock(&impl->frameLock);
    if (picture)
    {
        uint32_t width, height;
        LogicalSize_(frame, &width, &height);
        ZelMutexLock(&impl->device.streamLock);
        const ZelBool republish =
            impl->defaultConstraints && (width != impl->lastWidth || height != impl->lastHeight);
        impl->lastWidth = width;
        impl->lastHeight = height;
        ZelMutexUnlock(&impl->device.streamLock);
        if (republish)
        {
            const int64_t interval = impl->frameInterval;
            const float scale = impl->scaleFactor;
            LOG_(ZEL_LOGLEVEL_DEBUG,
                 "QuiloLocalWindowShareCallbackFrame %s changing default constraints: %zu X %zu : %lld-%lld "
                 "scaleFactor: %f",
                 AppName_(impl), (size_t)width, (size_t)height, (long long)kMaxFrameInterval_, (long long)interval,
                 (double)scale);
            ApplyDiscrete_(impl, kMaxFrameInterval_, interval, width, height, scale, ZEL_TRUE);
        }
    }
    ++impl->frameCount;
    /* Kept before anyone hears of it, so a preview asked for on hearing it reads the same state. */
    const QuiloLocalWindowShareState lastState = impl->lastState.exchange(state);
    if (QuiloLocalWindowShareFrameCallback callback = impl->frameCallback)
        callback(share, &last, state);
    if (state != lastState)
    {
        const ZelBool leavingOk = lastState == QUILO_LOCALWINDOWSHARESTATE_Ok;
        const ZelBool returningOk = state == QUILO_LOCALWINDOWSHARESTATE_Ok;
        if (leavingOk || returningOk)
        {
            /* The application's listeners must not run on the capture thread. */
            ZelProperties arguments;
            if (ZelPropertiesConstruct(&arguments, impl->device.allocator) != NULL)
            {
                if (ZelPropertiesAddIntCStr(&arguments, "deviceState",
                                            leavingOk ? QUILO_DEVICESTATE_Suspended : QUILO_DEVICESTATE_Unsuspended,
                                            ZEL_FALSE))
                    QuiloDeviceObjectQueueJob(&impl->device, QuiloLocalWindowShareStateUpdate, &arguments, 0);
                ZelPropertiesDestruct(&arguments);
            }
        }
    }
    if (HasPicture_(&last))
        QuiloDeviceObjectDeliverFrame(&impl->device, &last);
    ZelVideoFrameDestruct(&last);
}

static QuiloLocalWindowShareState StreamedState_(ZelWindowCapturerWindowState windowState)
{
    switch (windowState)
    {
    case ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible: return QUILO_LOCALWINDOWSHARESTATE_NotVisible;
    case ZEL_WINDOWCAPTURERWINDOWSTATE_Visible: return QUILO_LOCALWINDOWSHARESTATE_Ok;
    case ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized: return QUILO_LOCALWINDOWSHARESTATE_Minimized;
    case ZEL_WINDOWCAPTURERWINDOWSTATE_Closed: return QUILO_LOCALWINDOWSHARESTATE_Closed;
    }
    return QUILO_LOCALWINDOWSHARESTATE_MiscError;
}

void QuiloLocalWindowShareOnCapturerFrame_(ZelWindowCapturer*, ZelWindowCapturerWindowState windowState,
                                           const ZelRectangle*, ZelVideoFrame* frame, void* self)
{
    QuiloLocalWindowShare share;
    if (self == NULL || ZelSharedPtrConstructFromWeakPtr(&share, static_cast<const ZelWeakPtr*>(self)) == NULL)
        return;
    QuiloLocalWindowShareCallbackFrame(&share, StreamedState_(windowState), frame);
    ZelSharedPtrDestruct(&share);
}

/* ---- previews ---- */

static void PreviewCallback_(ZelWindowCapturer*, ZelWindowCapturerWindowState windowState, const ZelRectangle*,
                             ZelVideoFrame* frame, void* self)
{
    QuiloLocalWindowShare share;
    if (self == NULL || ZelSharedPtrConstructFromWeakPtr(&share, static_cast<const ZelWeakPtr*>(self)) == NULL)
        return;
    if (QuiloLocalWindowShareImpl* impl = Constructed_(&share))
    {
        ZelMutexLock(&impl->frameLock);
        if (!impl->previewCaptured)
        {
            impl->previewWindowState = windowState;
            if (frame != NULL && HasPicture_(frame) && windowState <= ZEL_WINDOWCAPTURERWINDOWSTATE_Visible)
                ZelVideoFrameAssign(&impl->lastFrame, frame);
            impl->previewCaptured = ZEL_TRUE;
            ZelConditionNotifyAll(&impl->previewDone);
        }
        ZelMutexUnlock(&impl->frameLock);
    }
    ZelSharedPtrDestruct(&share);
}

/* One snapshot of the window; call under the state lock. The capturer reads the window only on a
   capture thread of its own: while the share captures, its newest frame and state are the snapshot,
   otherwise a capture runs for a single frame. */
static ZelBool Snapshot_(QuiloLocalWindowShareImpl* impl, ZelWindowCapturerWindowState* windowState)
{
    if (impl->started)
    {
        switch (impl->lastState.load())
        {
        case QUILO_LOCALWINDOWSHARESTATE_Ok: *windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_Visible; break;
        case QUILO_LOCALWINDOWSHARESTATE_NotVisible: *windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible; break;
        case QUILO_LOCALWINDOWSHARESTATE_Minimized: *windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized; break;
        default: *windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_Closed; break;
        }
        return ZEL_TRUE;
    }
    ZelMutexLock(&impl->frameLock);
    impl->previewCaptured = ZEL_FALSE;
    ZelMutexUnlock(&impl->frameLock);
    if (!ZelWindowCapturerStart(impl->capturer, CaptureOptions_(impl), impl->frameInterval, PreviewCallback_,
                                &impl->device.self))
        return ZEL_FALSE;
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + kPreviewWait_;
    ZelMutexLock(&impl->frameLock);
    while (!impl->previewCaptured && ZelConditionWaitUntil(&impl->previewDone, deadline))
    {
    }
    const ZelBool captured = impl->previewCaptured;
    *windowState = impl->previewWindowState;
    ZelMutexUnlock(&impl->frameLock);
    ZelWindowCapturerStop(impl->capturer);
    if (!captured)
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalWindowShareGetPreviewFrame %s no frame within 5 s",
             QuiloDeviceObjectName(&impl->device));
    return captured;
}

QuiloLocalWindowShareState QuiloLocalWindowShareGetPreviewFrame(QuiloLocalWindowShare* share, uint32_t maxWidth,
                                                                uint32_t maxHeight, ZelVideoFrame* out)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || out == NULL)
        return QUILO_LOCALWINDOWSHARESTATE_MiscError;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareGetPreviewFrame %s", QuiloDeviceObjectName(&impl->device));
    QuiloLocalWindowShareState state = QUILO_LOCALWINDOWSHARESTATE_MiscError;
    ZelMutexLock(&impl->device.stateLock);
    if (impl->enabled && impl->isVirtual)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, impl->device.allocator);
        QuiloLocalWindowShareState given = QUILO_LOCALWINDOWSHARESTATE_MiscError;
        if (impl->virtualCallbacks.getPreviewFrame == NULL ||
            !impl->virtualCallbacks.getPreviewFrame(share, &given, &frame))
            state = QUILO_LOCALWINDOWSHARESTATE_Minimized;
        else
        {
            state = given;
            if (state == QUILO_LOCALWINDOWSHARESTATE_Ok && HasPicture_(&frame))
            {
                ZelMutexLock(&impl->frameLock);
                ZelVideoFrameAssign(&impl->lastFrame, &frame);
                ZelMutexUnlock(&impl->frameLock);
            }
        }
        ZelVideoFrameDestruct(&frame);
    }
    else if (impl->enabled)
    {
        ZelWindowCapturerWindowState windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_Closed;
        if (!Snapshot_(impl, &windowState))
            state = QUILO_LOCALWINDOWSHARESTATE_Minimized;
        else
            state = windowState <= ZEL_WINDOWCAPTURERWINDOWSTATE_Visible ? QUILO_LOCALWINDOWSHARESTATE_Ok
                    : windowState == ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized ? QUILO_LOCALWINDOWSHARESTATE_Minimized
                                                                             : QUILO_LOCALWINDOWSHARESTATE_Closed;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    ZelMutexLock(&impl->frameLock);
    ZelVideoFrame source;
    ZelVideoFrameConstructCopy(&source, &impl->lastFrame);
    ZelMutexUnlock(&impl->frameLock);
    if (HasPicture_(&source))
    {
        ZelVideoFrame converted;
        if (maxWidth >= 2 && maxHeight >= 2 &&
            QuiloVideoFrameResizeFrame(&source, &converted, maxWidth, maxHeight, ZelVideoFormatCode("BGRA"), ZEL_TRUE,
                                       impl->device.allocator))
        {
            if (ZelVideoFrameAssign(out, &converted) == NULL)
                state = QUILO_LOCALWINDOWSHARESTATE_MiscError;
            ZelVideoFrameDestruct(&converted);
        }
        else
            state = QUILO_LOCALWINDOWSHARESTATE_MiscError;
    }
    else if (state == QUILO_LOCALWINDOWSHARESTATE_Ok)
        /* Nothing to show is no picture of a window that is there. */
        state = QUILO_LOCALWINDOWSHARESTATE_MiscError;
    ZelVideoFrameDestruct(&source);
    return state;
}

/* The preview as a data URI into out; its state. */
static QuiloLocalWindowShareState QuiloLocalWindowShareGetPreviewFrameDataUri_(QuiloLocalWindowShare* share,
                                                                              uint32_t maxWidth, uint32_t maxHeight,
                                                                              ZelString* out)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, impl->device.allocator);
    QuiloLocalWindowShareState state = QuiloLocalWindowShareGetPreviewFrame(share, maxWidth, maxHeight, &frame);
    if (state == QUILO_LOCALWINDOWSHARESTATE_Ok)
    {
        ZelMutexLock(&impl->frameLock);
        if (!QuiloVideoFrameToDataUri_(&frame, &impl->dataUri, impl->device.allocator) ||
            ZelStringAssign(out, &impl->dataUri) == NULL)
            state = QUILO_LOCALWINDOWSHARESTATE_MiscError;
        ZelMutexUnlock(&impl->frameLock);
    }
    if (state != QUILO_LOCALWINDOWSHARESTATE_Ok)
        ZelStringAssignCStr(out, "");
    ZelVideoFrameDestruct(&frame);
    return state;
}

ZelBool QuiloLocalWindowShareGetApplicationIcons(QuiloLocalWindowShare* share, ZelVector_ZelVideoFrame* icons)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    if (impl == NULL || icons == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalWindowShareGetApplicationIcons %s", QuiloDeviceObjectName(&impl->device));
    ZelVectorClear(icons);
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool ok =
        impl->enabled && !impl->isVirtual && ZelWindowCapturerGetApplicationIcons(impl->capturer, icons);
    ZelMutexUnlock(&impl->device.stateLock);
    return ok;
}

static void QuiloLocalWindowShareGetApplicationIconDataUri_(QuiloLocalWindowShare* share, uint32_t maxWidth,
                                                            uint32_t maxHeight, ZelString* out)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    ZelVector_ZelVideoFrame icons;
    ZelVectorConstructDefault(&icons, impl->device.allocator);
    QuiloLocalWindowShareGetApplicationIcons(share, &icons);
    const ZelVideoFrame* kept = NULL;
    for (const ZelVideoFrame* icon = icons.begin; icon != icons.end; ++icon)
        if (ZelVideoFrameGetWidth(icon) < maxWidth && ZelVideoFrameGetHeight(icon) < maxHeight)
            kept = icon;
    ZelStringAssignCStr(out, "");
    if (kept != NULL && HasPicture_(kept) && !QuiloVideoFrameToDataUri_(kept, out, impl->device.allocator))
        ZelStringAssignCStr(out, "");
    ZelVectorDestruct(&icons);
}

void QuiloLocalWindowSharePreviewDataUriCallback(ZelProperties* arguments)
{
    QuiloLocalWindowShare share;
    uint32_t maxWidth, maxHeight;
    void* onComplete;
    if (!QuiloDeviceObjectTakeDataUriJob(arguments, "QuiloLocalWindowShareOnPreviewDataUriComplete",
                                         "QuiloLocalWindowShare", &share, &maxWidth, &maxHeight, &onComplete))
        return;
    ZelString uri;
    ZelStringConstructDefault(&uri, Constructed_(&share)->device.allocator);
    const QuiloLocalWindowShareState state =
        QuiloLocalWindowShareGetPreviewFrameDataUri_(&share, maxWidth, maxHeight, &uri);
    reinterpret_cast<QuiloLocalWindowSharePreviewDataUriComplete>(onComplete)(&share, &uri, state);
    ZelStringDestruct(&uri);
    ZelSharedPtrDestruct(&share);
}

void QuiloLocalWindowShareApplicationIconDataUriCallback(ZelProperties* arguments)
{
    QuiloLocalWindowShare share;
    uint32_t maxWidth, maxHeight;
    void* onComplete;
    if (!QuiloDeviceObjectTakeDataUriJob(arguments, "QuiloLocalWindowShareOnApplicationIconDataUriComplete",
                                         "QuiloLocalWindowShare", &share, &maxWidth, &maxHeight, &onComplete))
        return;
    ZelString uri;
    ZelStringConstructDefault(&uri, Constructed_(&share)->device.allocator);
    QuiloLocalWindowShareGetApplicationIconDataUri_(&share, maxWidth, maxHeight, &uri);
    reinterpret_cast<QuiloLocalWindowShareApplicationIconDataUriComplete>(onComplete)(&share, &uri);
    ZelStringDestruct(&uri);
    ZelSharedPtrDestruct(&share);
}

ZelBool QuiloLocalWindowShareGetPreviewFrameDataUriAsync(QuiloLocalWindowShare* share, uint32_t maxWidth,
                                                         uint32_t maxHeight,
                                                         QuiloLocalWindowSharePreviewDataUriComplete onComplete)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && onComplete != NULL &&
           QuiloDeviceObjectQueueDataUriJob(&impl->device, QuiloLocalWindowSharePreviewDataUriCallback, maxWidth,
                                            maxHeight, reinterpret_cast<void*>(onComplete));
}

ZelBool QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync(
    QuiloLocalWindowShare* share, uint32_t maxWidth, uint32_t maxHeight,
    QuiloLocalWindowShareApplicationIconDataUriComplete onComplete)
{
    QuiloLocalWindowShareImpl* impl = Constructed_(share);
    return impl != NULL && onComplete != NULL &&
           QuiloDeviceObjectQueueDataUriJob(&impl->device, QuiloLocalWindowShareApplicationIconDataUriCallback,
                                            maxWidth, maxHeight, reinterpret_cast<void*>(onComplete));
}
