#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/records/QuiloVideoFrameResize.h"

#define LOG_(level, ...) \
    ZelLogPrintf((level), QuiloDeviceObjectLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* One normalization worker of the ring. */
struct QuiloVideoFrameNormalizationData
{
    ZelBool constructed;
    ZelWeakPtr self;
    ZelWeakPtr next;
    ZelAllocator* allocator;
    QuiloLocalCamera camera;
    ZelVideoFrame input;
    std::atomic<bool> inputPending;
    ZelVideoFrame output;
    std::atomic<bool> normalized;
    std::atomic<bool> ready;
    uint32_t index;
    std::atomic<bool> running;
    ZelBool joined; /* the thread ended and was joined, by the ring's teardown or the destruct */
    ZelThread thread;
    ZelSemaphore frameAvailable;
    ZelSemaphore turn;
};

static void QuiloVideoFrameNormalizationDataDestruct_(QuiloVideoFrameNormalizationData* worker);
static uint32_t QuiloVideoFrameNormalizationRun(ZelThread* thread, void* data);

uint32_t QuiloLocalCameraWorkerCountForHeight_(uint32_t height)
{
    return height < 721 ? 0 : height < 1080 ? 1 : height < 2160 ? 3 : 6;
}

ZelBool QuiloLocalCameraNormalizeFrame_(QuiloLocalCameraImpl* impl, const ZelVideoFrame* in, ZelVideoFrame* out)
{
    ZelVideoFrame copy;
    if (ZelVideoFrameConstructCopy(&copy, in) == NULL)
        return ZEL_FALSE;
    /* Aspect and pan-tilt-zoom as one snapshot: a frame never mixes two settings. */
    ZelMutexLock(&impl->normalizeLock);
    const int32_t aspectWidth = impl->aspectWidth, aspectHeight = impl->aspectHeight;
    const ZelDigitalPtz ptz = impl->ptz;
    ZelMutexUnlock(&impl->normalizeLock);
    ZelRectangle rectangle = {0, 0, (int32_t)ZelVideoFrameGetWidth(&copy), (int32_t)ZelVideoFrameGetHeight(&copy)};
    if (aspectWidth > 0 && aspectHeight > 0)
        ZelRectangleFitAspectRatio(&rectangle, (uint32_t)aspectWidth, (uint32_t)aspectHeight, ZEL_TRUE);
    const uint32_t width = (uint32_t)(rectangle.right - rectangle.left) & ~1u;
    const uint32_t height = (uint32_t)(rectangle.bottom - rectangle.top) & ~1u;
    ZelRectangle crop;
    ZelBool ok;
    if (width != 0 && height != 0 && ZelDigitalPtzGetCrop(&ptz, width, height, &crop))
    {
        /* Cropped by the conversion: the frame's record is shared with the capturer and the raw
           callback, so it is never cropped in place. The crop lies within the aspect's cut. */
        ZelVideoFrameConvertOptions options;
        ZelVideoFrameConvertOptionsConstructDefault(&options);
        options.cropX = (uint32_t)(rectangle.left + crop.left);
        options.cropY = (uint32_t)(rectangle.top + crop.top);
        options.cropWidth = (uint32_t)(crop.right - crop.left);
        options.cropHeight = (uint32_t)(crop.bottom - crop.top);
        ok = ZelVideoFrameConvertOptionsSetOrientationCorrection(&copy, &options) &&
             ZelVideoFrameConstructConverted(out, ZelVideoFormatCode("I420"), &options, &copy,
                                             impl->device.allocator) != NULL;
        ZelVideoFrameConvertOptionsDestruct(&options);
    }
    else
        ok = width != 0 && height != 0 &&
             QuiloVideoFrameResizeFrame(&copy, out, width, height, ZelVideoFormatCode("I420"), ZEL_FALSE,
                                        impl->device.allocator);
    ZelVideoFrameDestruct(&copy);
    return ok;
}

ZelBool QuiloLocalCameraDeliverFrame_(QuiloLocalCameraImpl* impl, const ZelVideoFrame* frame)
{
    const int64_t elapsed = ZelMediaFrameGetElapsedTime(frame);
    impl->measuredFrameInterval = elapsed - impl->lastFrameTime;
    impl->lastFrameTime = elapsed;
    ++impl->frameCount;
    ++impl->framesSinceStart;
    QuiloDeviceObjectDeliverFrame(&impl->device, frame);
    return ZEL_TRUE;
}

static QuiloVideoFrameNormalizationData* Worker_(const ZelSharedPtr* handle)
{
    return static_cast<QuiloVideoFrameNormalizationData*>(handle->object);
}

static ZelBool QuiloVideoFrameNormalizationDataAddFrame(QuiloVideoFrameNormalizationData* worker,
                                                        const ZelVideoFrame* frame)
{
    if (!worker->ready)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloVideoFrameNormalizationDataAddFrame Nomalization thread is not ready. Falling behind.");
        return ZEL_FALSE;
    }
    ZelVideoFrameAssign(&worker->input, frame);
    worker->inputPending = true;
    worker->normalized = false;
    worker->ready = false;
    ZelSemaphoreRelease_(&worker->frameAvailable);
    return ZEL_TRUE;
}

ZelBool QuiloLocalCameraAddVideoFrame(QuiloLocalCamera* camera, const ZelSharedPtr* frame)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    if (impl == NULL || !impl->device.constructed || impl->paused || frame == NULL)
        return ZEL_FALSE;
    if (QuiloLocalCameraVideoFrameCallback callback = impl->videoFrameCallback)
        callback(camera, frame);
    ZelMutexLock(&impl->ringLock);
    if (impl->workersStarted)
    {
        if (impl->workerCount != 0 &&
            QuiloVideoFrameNormalizationDataAddFrame(Worker_(&impl->workers.begin[impl->nextWorker]), frame))
            impl->nextWorker = (impl->nextWorker + 1) % impl->workerCount;
        ZelMutexUnlock(&impl->ringLock);
        return ZEL_TRUE;
    }
    ZelMutexUnlock(&impl->ringLock);
    ZelVideoFrame normalized;
    if (QuiloLocalCameraNormalizeFrame_(impl, frame, &normalized))
    {
        QuiloLocalCameraDeliverFrame_(impl, &normalized);
        ZelVideoFrameDestruct(&normalized);
    }
    else
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloLocalCameraAddVideoFrame %s Failed to normalized video frame.",
             QuiloDeviceObjectName(&impl->device));
    return ZEL_TRUE;
}

void QuiloLocalCameraCallbackFromZelVideoCapturer(ZelVideoCapturer*, ZelVideoFrame* frame, void* userData)
{
    QuiloLocalCamera camera;
    if (ZelSharedPtrConstructFromWeakPtr(&camera, static_cast<const ZelWeakPtr*>(userData)) == NULL)
        return;
    QuiloLocalCameraAddVideoFrame(&camera, frame);
    ZelSharedPtrDestruct(&camera);
}

static ZelSharedPtr* QuiloVideoFrameNormalizationDataConstruct(ZelSharedPtr* handle, const QuiloLocalCamera* camera,
                                                               uint32_t index, ZelAllocator* allocator)
{
    QuiloVideoFrameNormalizationData* worker =
        ZelSharedPtrInstance<QuiloVideoFrameNormalizationData, QuiloVideoFrameNormalizationDataDestruct_>::New(
            handle, allocator);
    if (worker == NULL)
        return NULL;
    ZelWeakPtrConstructFromSharedPtr(&worker->self, handle);
    ZelWeakPtrConstructDefault(&worker->next);
    worker->allocator = allocator;
    ZelSharedPtrConstructCopy(&worker->camera, camera);
    ZelVideoFrameConstructDefault(&worker->input, allocator);
    ZelVideoFrameConstructDefault(&worker->output, allocator);
    worker->inputPending = false;
    worker->normalized = false;
    worker->ready = true;
    worker->index = index;
    worker->running = true;
    worker->joined = ZEL_FALSE;
    ZelSemaphoreConstruct(&worker->frameAvailable, 0);
    ZelSemaphoreConstruct(&worker->turn, 0);
    const ZelBool constructed = ZelThreadConstruct(&worker->thread, "Video Frame Normalization Thread",
                                                   ZelThreadGetNormalPriority(), 0, QuiloVideoFrameNormalizationRun,
                                                   worker) != NULL;
    if (!constructed || !ZelThreadStart(&worker->thread))
    {
        if (constructed)
            ZelThreadDestruct(&worker->thread);
        ZelSemaphoreDestruct(&worker->turn);
        ZelSemaphoreDestruct(&worker->frameAvailable);
        ZelVideoFrameDestruct(&worker->output);
        ZelVideoFrameDestruct(&worker->input);
        ZelSharedPtrDestruct(&worker->camera);
        ZelWeakPtrDestruct(&worker->next);
        ZelWeakPtrDestruct(&worker->self);
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    worker->constructed = ZEL_TRUE;
    return handle;
}

static void QuiloVideoFrameNormalizationDataSetNext(QuiloVideoFrameNormalizationData* worker, const ZelSharedPtr* next)
{
    ZelWeakPtrDestruct(&worker->next);
    ZelWeakPtrConstructFromSharedPtr(&worker->next, next);
}

static ZelBool QuiloVideoFrameNormalizationDataSendVideoFrame_(QuiloVideoFrameNormalizationData* worker)
{
    if (!worker->ready)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloVideoFrameNormalizationDataSendVideoFrame_ Nomalization thread is not ready. Falling behind.");
        return ZEL_FALSE;
    }
    if (!worker->normalized)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "QuiloVideoFrameNormalizationDataSendVideoFrame_ Nomalization failed, not sending.");
        return ZEL_FALSE;
    }
    return QuiloLocalCameraDeliverFrame_(QuiloLocalCameraImpl_(&worker->camera), &worker->output);
}

static uint32_t QuiloVideoFrameNormalizationRun(ZelThread*, void* data)
{
    QuiloVideoFrameNormalizationData* worker = static_cast<QuiloVideoFrameNormalizationData*>(data);
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(&worker->camera);
    ZelBool first = ZEL_TRUE;
    while (worker->running)
    {
        ZelSemaphoreWait(&worker->frameAvailable);
        if (!worker->running)
            break;
        /* Only this thread writes the output; the input is the capture thread's again once ready
           is raised. */
        ZelVideoFrameDestruct(&worker->output);
        const ZelBool normalized = QuiloLocalCameraNormalizeFrame_(impl, &worker->input, &worker->output);
        if (!normalized)
            ZelVideoFrameConstructDefault(&worker->output, worker->allocator);
        worker->normalized = normalized;
        worker->ready = true;
        worker->inputPending = false;
        if (first && worker->index == 0)
            LOG_(ZEL_LOGLEVEL_DEBUG, "QuiloLocalCameraCallbackFromZelVideoCapturer Starting");
        else
            ZelSemaphoreWait(&worker->turn);
        first = ZEL_FALSE;
        if (!worker->running)
            break;
        if (!QuiloVideoFrameNormalizationDataSendVideoFrame_(worker))
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "QuiloLocalCameraCallbackFromZelVideoCapturer Failed to send video frame in external thread.");
        ZelSharedPtr next;
        if (ZelSharedPtrConstructFromWeakPtr(&next, &worker->next) != NULL)
        {
            ZEL_TEST_HOOK("QuiloVideoFrameNormalizationRun");
            ZelSemaphoreRelease_(&Worker_(&next)->turn);
            ZelSharedPtrDestruct(&next);
        }
    }
    return 0;
}

/* Ends the worker's thread and joins it. */
static void QuiloVideoFrameNormalizationDataStop_(QuiloVideoFrameNormalizationData* worker)
{
    if (!worker->constructed || worker->joined)
        return;
    worker->running = false;
    ZelSemaphoreRelease_(&worker->turn);
    ZelSemaphoreRelease_(&worker->frameAvailable);
    ZEL_TEST_HOOK("QuiloVideoFrameNormalizationDataStop_");
    ZelThreadJoin(&worker->thread);
    ZelThreadDestruct(&worker->thread);
    worker->joined = ZEL_TRUE;
}

static void QuiloVideoFrameNormalizationDataDestruct_(QuiloVideoFrameNormalizationData* worker)
{
    if (!worker->constructed)
        return;
    QuiloVideoFrameNormalizationDataStop_(worker);
    ZelSemaphoreDestruct(&worker->turn);
    ZelSemaphoreDestruct(&worker->frameAvailable);
    ZelVideoFrameDestruct(&worker->input);
    ZelVideoFrameDestruct(&worker->output);
    ZelSharedPtrDestruct(&worker->camera);
    ZelWeakPtrDestruct(&worker->next);
    ZelWeakPtrDestruct(&worker->self);
    worker->constructed = ZEL_FALSE;
}

ZelBool QuiloLocalCameraStartWorkers_(QuiloLocalCamera* camera, uint32_t count)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    /* A ring left by a start that failed on the way goes first: frames would reach its workers. */
    QuiloLocalCameraClearWorkers_(camera);
    ZelMutexLock(&impl->ringLock);
    impl->workerCount = 0;
    impl->nextWorker = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelSharedPtr worker;
        if (QuiloVideoFrameNormalizationDataConstruct(&worker, camera, i, impl->device.allocator) == NULL)
            continue;
        if (ZelVectorPushBack(&impl->workers, &worker))
            ++impl->workerCount;
        ZelSharedPtrDestruct(&worker);
    }
    for (uint32_t i = 0; i < impl->workerCount; ++i)
        QuiloVideoFrameNormalizationDataSetNext(Worker_(&impl->workers.begin[i]),
                                                &impl->workers.begin[(i + 1) % impl->workerCount]);
    impl->workersStarted = count != 0;
    ZelMutexUnlock(&impl->ringLock);
    return ZEL_TRUE;
}

void QuiloLocalCameraClearWorkers_(QuiloLocalCamera* camera)
{
    QuiloLocalCameraImpl* impl = QuiloLocalCameraImpl_(camera);
    /* Released outside the ring lock and the vector: joining waits for a worker that may be
       delivering, and the last worker may hold the camera's last reference. The threads end before
       the vector's references go: a worker holds its next (itself in a ring of one) while it passes
       the turn, and the last reference must not go on a worker's own thread, which would join
       itself and free the record it runs on. */
    ZelVector<ZelSharedPtr> workers;
    ZelVectorConstructDefault(&workers, impl->device.allocator);
    ZelMutexLock(&impl->ringLock);
    impl->workersStarted = ZEL_FALSE;
    ZelVectorSwap(&workers, &impl->workers);
    impl->workerCount = 0;
    impl->nextWorker = 0;
    ZelMutexUnlock(&impl->ringLock);
    for (ZelSharedPtr* worker = workers.begin; worker != workers.end; ++worker)
        QuiloVideoFrameNormalizationDataStop_(Worker_(worker));
    ZelVectorDestruct(&workers);
}
