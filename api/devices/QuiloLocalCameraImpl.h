#ifndef API_DEVICES_QUILOLOCALCAMERAIMPL_H
#define API_DEVICES_QUILOLOCALCAMERAIMPL_H

/* The local camera's record, shared by its construction, frame path and capture control. */

#include "Zel/Client/ZelVideoSourceConstraints.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelVector.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/ZelDigitalPtz.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "devices/ZelVideoCapturer.h"

#include <atomic>

struct QuiloLocalCameraImpl
{
    QuiloDeviceObject device;
    ZelString previewLabel;
    int32_t position;
    ZelBool started;
    ZelBool enabled;
    ZelBool selectedAdvanced;
    std::atomic<bool> paused;
    ZelBool suspended;
    std::atomic<QuiloLocalCameraVideoFrameCallback> videoFrameCallback;
    ZelVideoSourceConstraints constraints;
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector<ZelVideoCapturerCapability> capturerCapabilities;
    uint32_t captureWidth;
    uint32_t captureHeight;
    int64_t captureFrameInterval;
    uint32_t currentWidth;
    uint32_t currentHeight;
    int64_t currentFrameInterval;
    /* Aspect and digital crop are read by normalization under their own small lock, never the
       state lock, which is held while the capturer stops and waits for the capture thread. */
    ZelMutex normalizeLock;
    int32_t aspectWidth;
    int32_t aspectHeight;
    ZelDigitalPtz ptz;
    /* Written by the frame path, read by the statistics. */
    std::atomic<int64_t> measuredFrameInterval;
    int64_t lastFrameTime;
    ZelMediaFormat captureFormat;
    std::atomic<uint32_t> frameCount;
    std::atomic<uint32_t> framesSinceStart;
    std::atomic<int64_t> startTime;
    std::atomic<bool> restartPending;
    ZelTimer frameRateTimer;
    ZelBool timerConstructed;
    int32_t maxBitRate;
    ZelBool physicalControl;
    ZelBool showCameraControl;
    ZelBool controlDigital;
    ZelBool allowRemoteControl;
    ZelString remoteControlId;
    ZelVideoCapturer* capturer;
    ZelBool isVirtual;
    void* virtualUserData;
    QuiloLocalCameraVirtualStart virtualStart;
    QuiloLocalCameraVirtualStart virtualReconfigure;
    QuiloLocalCameraVirtualStop virtualStop;
    /* The ring: frames may come from the application's thread while the job builds or clears it. */
    ZelMutex ringLock;
    ZelBool workersStarted;
    ZelVector<ZelSharedPtr> workers;
    uint32_t workerCount;
    uint32_t nextWorker;
};

void QuiloLocalCameraImplDestruct(QuiloLocalCameraImpl* impl);
QuiloLocalCameraImpl* QuiloLocalCameraImpl_(const QuiloLocalCamera* camera);

/* Pan, tilt and zoom: commands from the application, the preview overlay or the far end. */
ZelBool QuiloLocalCameraControlPTZ(QuiloLocalCamera* camera, int32_t pan, int32_t tilt, int32_t zoom);
ZelBool QuiloLocalCameraSetNudgeTimes(QuiloLocalCamera* camera, int64_t panTime, int64_t tiltTime, int64_t zoomTime);
ZelBool QuiloLocalCameraIsControlDigital(const QuiloLocalCamera* camera);
ZelBool QuiloLocalCameraControlProcessPTZ_(QuiloLocalCamera* camera, const ZelVector_ZelFeccCommand* commands);
ZelBool QuiloLocalCameraControlProcessDigitalPTZCommands_(QuiloLocalCamera* camera,
                                                          const ZelVector_ZelFeccCommand* commands);
/* Shows the overlay on a new preview stream while the camera shows it. */
ZelBool QuiloLocalCameraPrepareLocalStream_(QuiloDeviceObject* device, ZelSharedPtr* stream);

/* Frame path. */
void QuiloLocalCameraCallbackFromZelVideoCapturer(ZelVideoCapturer* capturer, ZelVideoFrame* frame, void* userData);
ZelBool QuiloLocalCameraNormalizeFrame_(QuiloLocalCameraImpl* impl, const ZelVideoFrame* in, ZelVideoFrame* out);
ZelBool QuiloLocalCameraDeliverFrame_(QuiloLocalCameraImpl* impl, const ZelVideoFrame* frame);
ZelBool QuiloLocalCameraStartWorkers_(QuiloLocalCamera* camera, uint32_t count);
void QuiloLocalCameraClearWorkers_(QuiloLocalCamera* camera);
/* 0, 1, 3 or 6 by capture height. */
uint32_t QuiloLocalCameraWorkerCountForHeight_(uint32_t height);

/* Capture control. */
void QuiloLocalCameraReconfigure(ZelProperties* arguments);
ZelBool QuiloLocalCameraFindClosestCapability_(QuiloLocalCameraImpl* impl, ZelVideoCapturerCapability* out,
                                               uint32_t width, uint32_t height, int64_t frameInterval,
                                               ZelBool acceptSmaller);
int64_t QuiloLocalCameraClampFrameInterval_(const ZelVideoCapturerCapability* capability, int64_t frameInterval);
ZelBool SetCameraCapability(QuiloLocalCameraImpl* impl, QuiloEndpoint* endpoint, ZelAllocator* allocator);
void QuiloLocalCameraFrameRateTimerCallback(ZelTimer* timer, void* impl);
/* With the state lock held. */
ZelBool startCamera(QuiloLocalCamera* camera);
ZelBool reconfigureCamera(QuiloLocalCamera* camera);
void stopCamera(QuiloLocalCamera* camera);
/* Outside the state lock, after a stop. */
void QuiloLocalCameraStopTimer_(QuiloLocalCameraImpl* impl);
ZelBool QuiloLocalCameraGetMaximumCapability(QuiloLocalCameraImpl* impl, uint32_t* width, uint32_t* height,
                                            int64_t* frameInterval);
ZelBool QuiloLocalCameraScheduleReconfigure_(QuiloLocalCamera* camera);

/* Constraints. */
/* The ladder for a picture of width x height (the capture, or a digital crop) at interval. */
ZelBool QuiloLocalCameraPublishLadder_(QuiloLocalCameraImpl* impl, uint32_t width, uint32_t height,
                                       int32_t aspectWidth, int32_t aspectHeight, int64_t interval,
                                       ZelAllocator* allocator);
/* The ladder of the capture format chosen for the next start, at the camera's aspect ratio. */
ZelBool QuiloLocalCameraPublishCaptureLadder_(QuiloLocalCameraImpl* impl);
/* Fills the ladder members of constraints for a capture of width x height cut to the aspect. */
ZelBool QuiloLocalCameraBuildLadder_(ZelVideoSourceConstraints* constraints, uint32_t width, uint32_t height,
                                     int32_t aspectWidth, int32_t aspectHeight, int64_t interval,
                                     ZelAllocator* allocator);
ZelBool QuiloLocalCameraSetResourceConstraints(QuiloLocalCameraImpl* impl, const ZelVideoSourceConstraints* constraints);
ZelBool QuiloLocalCameraApplyCpuProfile_(QuiloLocalCamera* camera, QuiloEndpoint* endpoint);

#endif
