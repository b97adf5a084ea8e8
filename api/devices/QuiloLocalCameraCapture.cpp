#include "Zel/Client/ZelResourceManagerConfig.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/devices/ZelResourceManagerProbe.h"
#include "api/QuiloVideoSourceInfo.h"

#include <limits.h>
#include <math.h>

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const int64_t kFrameRateCheckInterval_ = 5000000000LL;
static const int64_t kDefaultFrameInterval_ = 33333333;

static double Rate_(int64_t interval)
{
    return interval > 0 && interval != INT64_MAX ? 1e9 / (double)interval : 0.0;
}

static const char* Letters_(const ZelMediaFormat* format, char buffer[5])
{
    return ZelMediaFormatGetCStr(format, buffer);
}

int64_t QuiloLocalCameraClampFrameInterval_(const ZelVideoCapturerCapability* capability, int64_t frameInterval)
{
    const ZelVideoCapturerFrameIntervalRange* range = ZelVideoCapturerCapabilityFindClosestRange(capability, frameInterval, NULL);
    if (range == NULL)
        return ZelVideoCapturerCapabilityGetMinimumInterval(capability);
    if (frameInterval < range->minimumInterval)
        return range->minimumInterval;
    if (frameInterval > range->maximumInterval)
        return range->maximumInterval;
    return frameInterval;
}

ZelBool QuiloLocalCameraFindClosestCapability_(QuiloLocalCameraImpl* impl, ZelVideoCapturerCapability* out,
                                               uint32_t width, uint32_t height, int64_t frameInterval,
                                               ZelBool acceptSmaller)
{
    const ZelVideoCapturerCapability* fallback = NULL;
    const ZelVideoCapturerCapability* preferred = NULL;
    float fallbackScore = 0, preferredScore = 0;
    for (const ZelVideoCapturerCapability* k = impl->capturerCapabilities.begin; k != impl->capturerCapabilities.end;
         ++k)
    {
        const int64_t clamped = QuiloLocalCameraClampFrameInterval_(k, frameInterval);
        const float score = fabsf((float)k->width / (float)width - 1.0f) +
                            fabsf((float)k->height / (float)height - 1.0f) +
                            fabsf((float)frameInterval / (float)clamped - 1.0f);
        if (!(acceptSmaller || k->width <= width || k->height <= height))
            continue;
        if (fallback == NULL || score < fallbackScore)
        {
            fallback = k;
            fallbackScore = score;
        }
        if ((k->width >= width || k->height >= height) && (preferred == NULL || score < preferredScore))
        {
            preferred = k;
            preferredScore = score;
        }
    }
    const ZelVideoCapturerCapability* chosen = preferred != NULL ? preferred : fallback;
    return chosen != NULL && ZelVideoCapturerCapabilityConstructCopy(out, chosen) != NULL;
}

/* Sizes the capture bands map to, by the height that selects them. */
static void Band_(uint32_t height, ZelBool withHighBands, uint32_t* width, uint32_t* bandHeight)
{
    static const struct
    {
        uint32_t below, width, height;
    } kBands[] = {{270, 320, 180}, {360, 480, 270}, {720, 640, 360}, {1080, 1280, 720}, {2160, 1920, 1080}};
    for (const auto& band : kBands)
        if (height < band.below && (withHighBands || band.below <= 720))
        {
            *width = band.width;
            *bandHeight = band.height;
            return;
        }
    *width = withHighBands ? 3840 : 1280;
    *bandHeight = withHighBands ? 2160 : 720;
}

ZelBool SetCameraCapability(QuiloLocalCameraImpl* impl, QuiloEndpoint* endpoint, ZelAllocator* allocator)
{
    ZelResourceManagerConfig config;
    switch (endpoint != NULL ? QuiloEndpointGetCpuTradeOffProfile(endpoint) : -1)
    {
    case 0:
        ZelResourceManagerConfigConstructHighCpu(&config);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraConstruct use High CPU Profile");
        break;
    case 2:
        ZelResourceManagerConfigConstructLowCpu(&config);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraConstruct use Low CPU Profile");
        break;
    default:
        ZelResourceManagerConfigConstructDefault(&config);
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraConstruct use default CPU Profile");
        break;
    }
    ZelVideoSourceConstraints constraints;
    if (QuiloVideoSourceInfoConstructDefault(&constraints, allocator) == NULL)
        return ZEL_FALSE;
    ZelVideoSourceConfiguration point;
    ZelBool granted = ZEL_FALSE;
    uint32_t grantedHeight = 0;
    if (ZelResourceManagerOperatingPointConstruct_(&point, allocator) != NULL)
    {
        if (ZelResourceManagerProbe(&point, &constraints, &config, 100, &granted, allocator) && granted)
            grantedHeight = point.height;
        ZelVideoSourceConfigurationDestruct(&point);
    }
    ZelVideoSourceConstraintsDestruct(&constraints);
    uint32_t width, height;
    Band_(grantedHeight, ZEL_FALSE, &width, &height);
    ZelVideoCapturerCapability chosen;
    if (!QuiloLocalCameraFindClosestCapability_(impl, &chosen, width, height, kDefaultFrameInterval_, ZEL_TRUE))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "SetVideoCapturerCapability failed to find closest capability");
        return ZEL_FALSE;
    }
    impl->captureWidth = chosen.width;
    impl->captureHeight = chosen.height;
    impl->captureFrameInterval = QuiloLocalCameraClampFrameInterval_(&chosen, kDefaultFrameInterval_);
    ZelVideoCapturerCapabilityDestruct(&chosen);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraApplyCpuProfile_(QuiloLocalCamera* camera, QuiloEndpoint* endpoint)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool ok = SetCameraCapability(impl, endpoint, impl->device.allocator) && QuiloLocalCameraPublishCaptureLadder_(impl);
    if (ok)
        impl->restartPending = true;
    ZelMutexUnlock(&impl->device.stateLock);
    return ok;
}

ZelBool QuiloLocalCameraSetMaxConstraint(QuiloLocalCamera* camera, uint32_t width, uint32_t height,
                                         int64_t frameInterval)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed)
        return ZEL_FALSE;
    const char* name = QuiloDeviceObjectName(&impl->device);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraSetMaxConstraint %s %dx%d", name, (int)width, (int)height);
    uint32_t bandWidth, bandHeight;
    Band_(height, ZEL_TRUE, &bandWidth, &bandHeight);
    ZelVideoCapturerCapability chosen;
    /* The watchdog's timer thread and the reconfiguration job both reach the capture fields. */
    ZelMutexLock(&impl->device.stateLock);
    if (!QuiloLocalCameraFindClosestCapability_(impl, &chosen, bandWidth, bandHeight, frameInterval, ZEL_FALSE))
    {
        ZelMutexUnlock(&impl->device.stateLock);
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCameraSetMaxCapabilityConstraint %s failed to find closest capability",
             name);
        return ZEL_FALSE;
    }
    impl->captureWidth = chosen.width;
    impl->captureHeight = chosen.height;
    impl->captureFrameInterval = QuiloLocalCameraClampFrameInterval_(&chosen, frameInterval);
    ZelMediaFormatConstructCStr(&impl->captureFormat, "NULL");
    if (bandHeight < 720)
    {
        /* Below 720 lines the capture avoids MJPG when it can. */
        const ZelVideoCapturerFrameIntervalRange* range =
            ZelVideoCapturerCapabilityFindRange(&chosen, impl->captureFrameInterval, NULL);
        ZelMediaFormat mjpg;
        ZelMediaFormatConstructCStr(&mjpg, "MJPG");
        if (range != NULL && ZelVectorSize(&range->formats) >= 2 && ZelMediaFormatEqual(&range->formats.begin[0], &mjpg))
            impl->captureFormat = range->formats.begin[1];
    }
    ZelVideoCapturerCapabilityDestruct(&chosen);
    QuiloLocalCameraPublishCaptureLadder_(impl);
    impl->restartPending = true;
    ZelMutexUnlock(&impl->device.stateLock);
    QuiloLocalCameraScheduleReconfigure_(camera);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraGetMaximumCapability(QuiloLocalCameraImpl* impl, uint32_t* width, uint32_t* height,
                                            int64_t* frameInterval)
{
    uint32_t w = 0, h = 0;
    int64_t interval = INT64_MAX;
    ZelMutexLock(&impl->device.streamLock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.remoteRendererStreams);
         n != ZelListEnd(&impl->device.remoteRendererStreams); n = n->next)
    {
        w = w > QuiloRemoteRendererStreamGetWidth(&n->element) ? w : QuiloRemoteRendererStreamGetWidth(&n->element);
        h = h > QuiloRemoteRendererStreamGetHeight(&n->element) ? h : QuiloRemoteRendererStreamGetHeight(&n->element);
        const int64_t i = QuiloRemoteRendererStreamGetEncodeFrameInterval(&n->element);
        interval = i < interval ? i : interval;
    }
    if (w == 0 || h == 0)
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->device.localRendererStreams);
             n != ZelListEnd(&impl->device.localRendererStreams); n = n->next)
        {
            w = w > QuiloLocalRendererStreamGetWidth(&n->element) ? w : QuiloLocalRendererStreamGetWidth(&n->element);
            h = h > QuiloLocalRendererStreamGetHeight(&n->element) ? h
                                                                   : QuiloLocalRendererStreamGetHeight(&n->element);
            int64_t i = QuiloLocalRendererStreamGetFrameInterval(&n->element);
            i = i == 0 ? INT64_MAX : i;
            interval = i < interval ? i : interval;
        }
    ZelMutexUnlock(&impl->device.streamLock);
    const char* name = QuiloDeviceObjectName(&impl->device);
    if (w == 0 || h == 0)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalCameraReconfigure %s none of the streams have valid width or height", name);
        return ZEL_FALSE;
    }
    ZelVideoCapturerCapability chosen;
    if (!QuiloLocalCameraFindClosestCapability_(impl, &chosen, w, h, interval, ZEL_TRUE))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCameraReconfigure %s failed to find closest capability", name);
        return ZEL_FALSE;
    }
    *width = chosen.width;
    *height = chosen.height;
    *frameInterval = QuiloLocalCameraClampFrameInterval_(&chosen, interval);
    ZelVideoCapturerCapabilityDestruct(&chosen);
    return ZEL_TRUE;
}

static void ReadCurrent_(QuiloLocalCameraImpl* impl)
{
    const ZelVideoCapturerConfiguration* current = ZelVideoCapturerGetConfiguration(impl->capturer);
    impl->currentWidth = current->width;
    impl->currentHeight = current->height;
    impl->currentFrameInterval = current->frameInterval;
    impl->captureFormat = current->format;
}

ZelBool startCamera(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    const char* name = QuiloDeviceObjectName(&impl->device);
    char letters[5];
    if (!QuiloLocalCameraStartWorkers_(camera, QuiloLocalCameraWorkerCountForHeight_(impl->captureHeight)))
        return ZEL_FALSE;
    if (impl->isVirtual)
    {
        uint32_t width, height;
        int64_t interval;
        if (!QuiloLocalCameraGetMaximumCapability(impl, &width, &height, &interval))
        {
            QuiloLocalCameraClearWorkers_(camera);
            return ZEL_FALSE;
        }
        if (impl->virtualStart != NULL)
            impl->virtualStart(camera, width, height, interval, 0, impl->virtualUserData);
        impl->currentWidth = width;
        impl->currentHeight = height;
        impl->currentFrameInterval = interval;
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure %s Starting with %zux%zu@%.2f(%s)", name,
             (size_t)impl->captureWidth, (size_t)impl->captureHeight, Rate_(impl->captureFrameInterval),
             Letters_(&impl->captureFormat, letters));
        if (!ZelVideoCapturerStart(impl->capturer, impl->captureWidth, impl->captureHeight,
                                   impl->captureFrameInterval, NULL, QuiloLocalCameraCallbackFromZelVideoCapturer,
                                   &impl->device.self))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCamera %s failed to start with %zux%zu@%.2f(%s)", name,
                 (size_t)impl->captureWidth, (size_t)impl->captureHeight, Rate_(impl->captureFrameInterval),
                 Letters_(&impl->captureFormat, letters));
            QuiloLocalCameraClearWorkers_(camera);
            return ZEL_FALSE;
        }
        ReadCurrent_(impl);
        ZelTimerStart(&impl->frameRateTimer, kFrameRateCheckInterval_);
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure %s Started with %zux%zu@%.2f(%s)", name,
         (size_t)impl->currentWidth, (size_t)impl->currentHeight, Rate_(impl->currentFrameInterval),
         Letters_(&impl->captureFormat, letters));
    impl->started = ZEL_TRUE;
    impl->framesSinceStart = 0;
    impl->startTime = ZelTimeGetCurrentMonotonicTime();
    return ZEL_TRUE;
}

ZelBool reconfigureCamera(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    const char* name = QuiloDeviceObjectName(&impl->device);
    char letters[5];
    if (impl->isVirtual)
    {
        uint32_t width, height;
        int64_t interval;
        if (!QuiloLocalCameraGetMaximumCapability(impl, &width, &height, &interval))
            return ZEL_FALSE;
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure %s From %zux%zu@%.2f(%s)", name,
             (size_t)impl->currentWidth, (size_t)impl->currentHeight, Rate_(impl->currentFrameInterval),
             Letters_(&impl->captureFormat, letters));
        if (impl->virtualReconfigure != NULL)
            impl->virtualReconfigure(camera, width, height, interval, 0, impl->virtualUserData);
        impl->currentWidth = width;
        impl->currentHeight = height;
        impl->currentFrameInterval = interval;
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure %s To %zux%zu@%.2f(%s)", name, (size_t)width,
             (size_t)height, Rate_(interval), Letters_(&impl->captureFormat, letters));
        impl->started = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (!impl->restartPending)
        return ZEL_TRUE;
    ZelVideoCapturerStop(impl->capturer);
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure Force %s Starting with %zux%zu@%.2f(%s)", name,
         (size_t)impl->captureWidth, (size_t)impl->captureHeight, Rate_(impl->captureFrameInterval),
         Letters_(&impl->captureFormat, letters));
    if (!ZelVideoCapturerStart(impl->capturer, impl->captureWidth, impl->captureHeight, impl->captureFrameInterval,
                               &impl->captureFormat, QuiloLocalCameraCallbackFromZelVideoCapturer, &impl->device.self))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCamera forced %s failed to start with %zux%zu@%.2f(%s)", name,
             (size_t)impl->captureWidth, (size_t)impl->captureHeight, Rate_(impl->captureFrameInterval),
             Letters_(&impl->captureFormat, letters));
        return ZEL_FALSE;
    }
    ReadCurrent_(impl);
    LOG_(ZEL_LOGLEVEL_INFO,
         "QuiloLocalCameraReconfigure %s Lowering resolution due to low framerate new configuration is "
         "%zux%zu@%.2f(%s)",
         name, (size_t)impl->currentWidth, (size_t)impl->currentHeight, Rate_(impl->currentFrameInterval),
         Letters_(&impl->captureFormat, letters));
    impl->framesSinceStart = 0;
    impl->startTime = ZelTimeGetCurrentMonotonicTime();
    impl->restartPending = false;
    return ZEL_TRUE;
}

void stopCamera(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl->isVirtual)
    {
        if (impl->virtualStop != NULL)
            impl->virtualStop(camera, impl->virtualUserData);
    }
    else
    {
        /* The timer is stopped once the state lock is released: stopping waits for a running
           watchdog, which may be waiting for that lock. */
        ZelVideoCapturerStop(impl->capturer);
    }
    LOG_(ZEL_LOGLEVEL_INFO, "QuiloLocalCameraReconfigure %s Stopped", QuiloDeviceObjectName(&impl->device));
    impl->started = ZEL_FALSE;
    impl->framesSinceStart = 0;
    impl->startTime = INT64_MAX;
}

void QuiloLocalCameraReconfigure(ZelProperties* arguments)
{
    QuiloLocalCamera camera;
    if (!QuiloDeviceObjectFromArguments(arguments, &camera))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalCameraReconfigure QuiloLocalCamera is invalid");
        ZelSharedPtrDestruct(&camera);
        return;
    }
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(&camera);
    ZelMutexLock(&impl->device.stateLock);
    const ZelBool suspended = impl->suspended;
    ZelMutexUnlock(&impl->device.stateLock);
    const ZelBool wanted = !suspended && QuiloDeviceObjectHasStreams(&impl->device);
    ZelBool event = ZEL_FALSE, failed = ZEL_FALSE, stopped = ZEL_FALSE;
    QuiloDeviceState state = QUILO_DEVICESTATE_Started;
    ZelMutexLock(&impl->device.stateLock);
    if (!impl->enabled && !impl->isVirtual)
        LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalCameraReconfigure %s is not initialized",
             QuiloDeviceObjectName(&impl->device));
    else if (wanted && !impl->started)
    {
        failed = !startCamera(&camera);
        event = !failed;
    }
    else if (wanted)
        failed = !reconfigureCamera(&camera);
    else if (impl->started)
    {
        stopCamera(&camera);
        event = stopped = ZEL_TRUE;
        state = QUILO_DEVICESTATE_Stopped;
    }
    if (failed)
    {
        impl->started = ZEL_FALSE;
        impl->framesSinceStart = 0;
        impl->startTime = INT64_MAX;
    }
    ZelMutexUnlock(&impl->device.stateLock);
    if (stopped || failed)
        QuiloLocalCameraStopTimer_(impl);
    /* A forced restart that failed leaves its ring too. */
    if (stopped || failed)
        QuiloLocalCameraClearWorkers_(&camera);
    if (failed)
    {
        char letters[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloLocalCamera %s failed to start %zux%zu@%.2f(%s)",
             QuiloDeviceObjectName(&impl->device), (size_t)impl->captureWidth, (size_t)impl->captureHeight,
             Rate_(impl->captureFrameInterval), Letters_(&impl->captureFormat, letters));
        QuiloDeviceObjectRaiseEvent(&impl->device, QUILO_DEVICESTATE_ConfigureError);
    }
    else if (event)
        QuiloDeviceObjectRaiseEvent(&impl->device, state);
    ZelSharedPtrDestruct(&camera);
}

void QuiloLocalCameraStopTimer_(QuiloLocalCameraImpl* impl)
{
    if (impl->timerConstructed)
        ZelTimerStop(&impl->frameRateTimer);
}

void QuiloLocalCameraFrameRateTimerCallback(ZelTimer* timer, void* data)
{
    QuiloLocalCameraImpl* impl = static_cast<QuiloLocalCameraImpl*>(data);
    const int64_t now = ZelTimeGetCurrentMonotonicTime();
    QuiloLocalCamera camera;
    if (ZelSharedPtrConstructFromWeakPtr(&camera, &impl->device.self) == NULL)
        return;
    const int64_t startTime = impl->startTime;
    if (startTime != INT64_MAX && now - startTime >= kFrameRateCheckInterval_ && !impl->restartPending)
    {
        const int64_t seconds = (now - startTime) / 1000000000LL;
        const int64_t rate = (int64_t)impl->framesSinceStart / seconds;
        if (rate < 5)
        {
            ZelMutexLock(&impl->device.stateLock);
            const uint32_t width = impl->currentWidth, height = impl->currentHeight;
            const int64_t interval = impl->currentFrameInterval;
            ZelMutexUnlock(&impl->device.stateLock);
            LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalCameraFrameRateTimerCallback %s Failed keep framerate above %d at %zux%zu",
                 QuiloDeviceObjectName(&impl->device), 5, (size_t)width, (size_t)height);
            QuiloLocalCameraSetMaxConstraint(&camera, width - 1, height - 1, interval);
        }
    }
    ZelTimerStart(timer, kFrameRateCheckInterval_);
    ZelSharedPtrDestruct(&camera);
}
