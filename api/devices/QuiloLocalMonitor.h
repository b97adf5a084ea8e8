#ifndef API_DEVICES_QUILOLOCALMONITOR_H
#define API_DEVICES_QUILOLOCALMONITOR_H

/* A screen of this machine shared as a content source: captured at a low, adjustable rate while a
   renderer takes it, with default constraints from the screen's size and single preview frames. */

#include "Zel/Os/ZelRectangle.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloStats.h"

typedef void (*QuiloLocalMonitorVideoFrameCallback)(const QuiloLocalMonitor* monitor, const ZelVideoFrame* frame);
/* The string is the monitor's until the callback returns; result 0 success, 2 failure. */
typedef void (*QuiloLocalMonitorPreviewDataUriComplete)(const QuiloLocalMonitor* monitor, const ZelString* dataUri,
                                                        uint32_t result);

void QuiloLocalMonitorDestruct(QuiloLocalMonitor* monitor);
const ZelString* QuiloLocalMonitorGetId(const QuiloLocalMonitor* monitor);
const ZelWeakPtr* QuiloLocalMonitorGetSelfWeak_(const QuiloLocalMonitor* monitor);
const ZelRectangle* QuiloLocalMonitorGetScreenRect_(const QuiloLocalMonitor* monitor);
const ZelRectangle* QuiloLocalMonitorGetWorkRect_(const QuiloLocalMonitor* monitor);
const ZelScreen* QuiloLocalMonitorGetScreen(const QuiloLocalMonitor* monitor);
void* QuiloLocalMonitorGetUserData(const QuiloLocalMonitor* monitor);
void QuiloLocalMonitorSetUserData(QuiloLocalMonitor* monitor, void* userData);
void QuiloLocalMonitorSetFrameCallback(QuiloLocalMonitor* monitor, QuiloLocalMonitorVideoFrameCallback callback);
ZelBool QuiloLocalMonitorGetSelectedAdvanced(const QuiloLocalMonitor* monitor);
/* A counted monitor handle from a generic device handle of kind 2; NULL for any other kind. */
QuiloLocalMonitor* QuiloLocalMonitorFromDevice(QuiloLocalMonitor* monitor, const ZelSharedPtr* device);

ZelBool QuiloLocalMonitorSetCaptureInterval(QuiloLocalMonitor* monitor, int64_t frameInterval);
ZelBool QuiloLocalMonitorSetFrameInterval(QuiloLocalMonitor* monitor, int64_t frameInterval);
ZelBool QuiloLocalMonitorSetFrameIntervalConstraints(QuiloLocalMonitor* monitor, int32_t maxFrameInterval,
                                                     int32_t minFrameInterval, float scaleFactor);
ZelBool QuiloLocalMonitorSetBoundsConstraints(QuiloLocalMonitor* monitor, int64_t maxFrameInterval,
                                              int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                              uint32_t maxHeight, uint32_t minHeight);
ZelBool QuiloLocalMonitorSetDiscrerteConstraints(QuiloLocalMonitor* monitor, int64_t maxFrameInterval,
                                                 int64_t minFrameInterval, uint32_t width, uint32_t height,
                                                 float scaleFactor);
ZelBool QuiloLocalMonitorClearConstraints(QuiloLocalMonitor* monitor);
/* Leaves the share's window out of the captured image; false for a share without a window. */
ZelBool QuiloLocalMonitorPrecludeWindow(QuiloLocalMonitor* monitor, const QuiloLocalWindowShare* windowShare);

ZelBool QuiloLocalMonitorAddToRemoteRenderer(QuiloLocalMonitor* monitor, QuiloRemoteRenderer* renderer);
ZelBool QuiloLocalMonitorSetPositionInLocalRenderer(QuiloLocalMonitor* monitor, QuiloLocalRenderer* renderer,
                                                    int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval);

/* out is a constructed frame; it becomes a "BGRA" frame of the screen's shape within maxWidth x
   maxHeight. 0 on success, 2 on failure (also when no frame comes within 5 s). */
uint32_t QuiloLocalMonitorGetPreviewFrame(QuiloLocalMonitor* monitor, uint32_t maxWidth, uint32_t maxHeight,
                                          ZelVideoFrame* out);
/* out is a constructed string; it becomes a BMP data URI of the preview. 0 or 2 as above. */
uint32_t QuiloLocalMonitorGetPreviewFrameDataUri(QuiloLocalMonitor* monitor, uint32_t maxWidth, uint32_t maxHeight,
                                                 ZelString* out);
ZelBool QuiloLocalMonitorGetPreviewFrameDataUriAsync(QuiloLocalMonitor* monitor, uint32_t maxWidth,
                                                     uint32_t maxHeight, QuiloLocalMonitorPreviewDataUriComplete onComplete);

/* The monitor share's source record: false, nothing filled, unless it is constructed and started. */
ZelBool QuiloLocalMonitorCollectStats(const QuiloLocalMonitor* monitor, QuiloLocalVideoSourceStats* out);
ZelBool QuiloLocalMonitorGetStats(const QuiloLocalMonitor* monitor, QuiloLocalVideoSourceStats* stats);

/* The jobs and the capturer's callback. */
void QuiloLocalMonitorReconfigure(ZelProperties* arguments);
void QuiloLocalMonitorStateUpdate(ZelProperties* arguments);
void QuiloLocalMonitorPreviewDataUriCallback(ZelProperties* arguments);
struct ZelDesktopCapturer;
void QuiloLocalMonitorCallbackFromZelDesktopCapturer(struct ZelDesktopCapturer* capturer, ZelVideoFrame* frame,
                                                     void* self);

#endif
