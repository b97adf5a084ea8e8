#ifndef API_DEVICES_QUILOLOCALWINDOWSHARE_H
#define API_DEVICES_QUILOLOCALWINDOWSHARE_H

/* One application window shared as a content source: captured while a renderer takes it, restarted
   when the renderers ask for another rate, its size followed by default constraints, its state
   (visible, hidden, minimised, closed) reported as device events, with previews and the
   application's icon as data URIs. A virtual share is fed by the application's callbacks instead. */

#include "Zel/Os/ZelProperties.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/include/quilo/QuiloStats.h"
#include "devices/ZelWindowCapturer.h"

typedef enum QuiloLocalWindowShareState
{
    QUILO_LOCALWINDOWSHARESTATE_Ok = 0,
    QUILO_LOCALWINDOWSHARESTATE_NotVisible = 1,
    QUILO_LOCALWINDOWSHARESTATE_Minimized = 2,
    QUILO_LOCALWINDOWSHARESTATE_Closed = 3,
    QUILO_LOCALWINDOWSHARESTATE_MiscError = 4
} QuiloLocalWindowShareState;

typedef void (*QuiloLocalWindowShareFrameCallback)(const QuiloLocalWindowShare* share, const ZelVideoFrame* frame,
                                                   QuiloLocalWindowShareState state);
/* The string is the share's until the callback returns; it is empty unless the state is Ok. */
typedef void (*QuiloLocalWindowSharePreviewDataUriComplete)(const QuiloLocalWindowShare* share,
                                                            const ZelString* dataUri, QuiloLocalWindowShareState state);
/* Empty when the application has no icon below the maxima. */
typedef void (*QuiloLocalWindowShareApplicationIconDataUriComplete)(const QuiloLocalWindowShare* share,
                                                                    const ZelString* dataUri);

/* The application's side of a virtual share. */
typedef ZelBool (*QuiloLocalWindowShareVirtualStart)(const QuiloLocalWindowShare* share, ZelBool showCursor,
                                                     ZelBool redactOccludedAreas, int64_t frameInterval,
                                                     uint32_t unused, void* userData);
typedef void (*QuiloLocalWindowShareVirtualStop)(const QuiloLocalWindowShare* share, void* userData);
/* frame is a constructed frame to fill; false when there is nothing to show. */
typedef ZelBool (*QuiloLocalWindowShareVirtualGetPreviewFrame)(const QuiloLocalWindowShare* share,
                                                               QuiloLocalWindowShareState* state, ZelVideoFrame* frame);
/* name is a constructed string to fill; false when the window has none. */
typedef ZelBool (*QuiloLocalWindowShareVirtualGetName)(const QuiloLocalWindowShare* share, ZelString* name);

typedef struct QuiloLocalWindowShareVirtualCallbacks
{
    QuiloLocalWindowShareVirtualStart start;
    QuiloLocalWindowShareVirtualStart reconfigure;
    QuiloLocalWindowShareVirtualStop stop;
    QuiloLocalWindowShareVirtualGetPreviewFrame getPreviewFrame;
    QuiloLocalWindowShareVirtualGetName getName;
    void* userData;
} QuiloLocalWindowShareVirtualCallbacks;

/* name and applicationName may be NULL (their flags stay clear). */
QuiloLocalWindowShare* QuiloLocalWindowShareConstructVirtual(QuiloLocalWindowShare* share,
                                                             const QuiloEndpoint* endpoint, const char* id,
                                                             const char* name, const char* applicationName,
                                                             uint32_t processId,
                                                             const QuiloLocalWindowShareVirtualCallbacks* callbacks,
                                                             ZelAllocator* allocator);
void QuiloLocalWindowShareDestruct(QuiloLocalWindowShare* share);

ZelBool QuiloLocalWindowShareIsNameSet(const QuiloLocalWindowShare* share);
const ZelString* QuiloLocalWindowShareGetId(const QuiloLocalWindowShare* share);
ZelBool QuiloLocalWindowShareIsApplicationNameSet(const QuiloLocalWindowShare* share);
uint32_t QuiloLocalWindowShareGetProcessId(const QuiloLocalWindowShare* share);
uint32_t QuiloLocalWindowShareGetWindowHandle(const QuiloLocalWindowShare* share);
void* QuiloLocalWindowShareGetUserData(const QuiloLocalWindowShare* share);
void QuiloLocalWindowShareSetUserData(QuiloLocalWindowShare* share, void* userData);
void QuiloLocalWindowShareSetFrameCallback(QuiloLocalWindowShare* share, QuiloLocalWindowShareFrameCallback callback);
void QuiloLocalWindowShareSetSelectedAdvanced(QuiloLocalWindowShare* share, ZelBool selected);
ZelBool QuiloLocalWindowShareGetSelectedAdvanced(const QuiloLocalWindowShare* share);
ZelBool QuiloLocalWindowShareIsWindowCapturer(const QuiloLocalWindowShare* share, const ZelWindowCapturer* capturer);
/* A counted share handle from a generic device handle of kind 3; NULL for any other kind. */
QuiloLocalWindowShare* QuiloLocalWindowShareFromDevice(QuiloLocalWindowShare* share, const ZelSharedPtr* device);
const ZelWeakPtr* QuiloLocalWindowShareGetSelfWeak_(const QuiloLocalWindowShare* share);
/* false unless the share is enabled and capturing; stats is a constructed record. */
ZelBool QuiloLocalWindowShareGetStats(const QuiloLocalWindowShare* share, QuiloLocalVideoSourceStats* stats);

ZelBool QuiloLocalWindowShareSetCapability(QuiloLocalWindowShare* share, int64_t frameInterval, ZelBool showCursor,
                                           ZelBool redactOccludedAreas);
ZelBool QuiloLocalWindowShareSetBoundsConstraints(QuiloLocalWindowShare* share, int64_t maxFrameInterval,
                                                  int64_t minFrameInterval, uint32_t maxWidth, uint32_t minWidth,
                                                  uint32_t maxHeight, uint32_t minHeight);
ZelBool QuiloLocalWindowShareSetDiscrerteConstraints(QuiloLocalWindowShare* share, int64_t maxFrameInterval,
                                                     int64_t minFrameInterval, uint32_t width, uint32_t height,
                                                     float scaleFactor);
ZelBool QuiloLocalWindowShareSetFrameInterval(QuiloLocalWindowShare* share, int64_t frameInterval);
ZelBool QuiloLocalWindowShareSetScaleFactor(QuiloLocalWindowShare* share, float scaleFactor);
void QuiloLocalWindowShareClearConstraints(QuiloLocalWindowShare* share);
ZelBool QuiloLocalWindowShareSetCursorVisibility(QuiloLocalWindowShare* share, ZelBool showCursor);
ZelBool QuiloLocalWindowShareSetRedactOccludedAreas(QuiloLocalWindowShare* share, ZelBool redactOccludedAreas);

ZelBool QuiloLocalWindowShareAddToRemoteRenderer(QuiloLocalWindowShare* share, QuiloRemoteRenderer* renderer);
ZelBool QuiloLocalWindowShareSetPositionInLocalRenderer(QuiloLocalWindowShare* share, QuiloLocalRenderer* renderer,
                                                        int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                        int64_t frameInterval);

/* out is a constructed frame; it becomes a "BGRA" frame of the window's shape within maxWidth x
   maxHeight (the last good frame when the window shows nothing now). */
QuiloLocalWindowShareState QuiloLocalWindowShareGetPreviewFrame(QuiloLocalWindowShare* share, uint32_t maxWidth,
                                                                uint32_t maxHeight, ZelVideoFrame* out);
ZelBool QuiloLocalWindowShareGetPreviewFrameDataUriAsync(QuiloLocalWindowShare* share, uint32_t maxWidth,
                                                         uint32_t maxHeight,
                                                         QuiloLocalWindowSharePreviewDataUriComplete onComplete);
ZelBool QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync(
    QuiloLocalWindowShare* share, uint32_t maxWidth, uint32_t maxHeight,
    QuiloLocalWindowShareApplicationIconDataUriComplete onComplete);
/* icons is a constructed vector; it becomes the capturer's icons, smallest first. */
ZelBool QuiloLocalWindowShareGetApplicationIcons(QuiloLocalWindowShare* share, ZelVector_ZelVideoFrame* icons);

/* The frame path, the executor's jobs and the capturer's callback. */
void QuiloLocalWindowShareCallbackFrame(QuiloLocalWindowShare* share, QuiloLocalWindowShareState state,
                                        const ZelVideoFrame* frame);
void QuiloLocalWindowShareReconfigure(ZelProperties* arguments);
void QuiloLocalWindowShareStateUpdate(ZelProperties* arguments);
void QuiloLocalWindowSharePreviewDataUriCallback(ZelProperties* arguments);
void QuiloLocalWindowShareApplicationIconDataUriCallback(ZelProperties* arguments);
void QuiloLocalWindowShareOnCapturerFrame_(ZelWindowCapturer* capturer, ZelWindowCapturerWindowState windowState,
                                           const ZelRectangle* rectangle, ZelVideoFrame* frame, void* self);

#endif
