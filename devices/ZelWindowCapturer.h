#ifndef DEVICES_ZELWINDOWCAPTURER_H
#define DEVICES_ZELWINDOWCAPTURER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

/* One top-level window turned into "BGRA" frames at a fixed rate by a capture thread of its own. */

typedef enum ZelWindowCapturerState
{
    ZEL_WINDOWCAPTURERSTATE_Started = 0,
    ZEL_WINDOWCAPTURERSTATE_Stopping = 1,
    ZEL_WINDOWCAPTURERSTATE_Stopped = 2
} ZelWindowCapturerState;

typedef enum ZelWindowCaptureOption
{
    ZEL_WINDOWCAPTUREOPTION_CompositeCursor = 1,
    ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas = 2
} ZelWindowCaptureOption;

typedef enum ZelWindowCapturerWindowState
{
    ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible = 0,
    ZEL_WINDOWCAPTURERWINDOWSTATE_Visible = 1,
    ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized = 2,
    ZEL_WINDOWCAPTURERWINDOWSTATE_Closed = 3
} ZelWindowCapturerWindowState;

typedef struct ZelWindowCapturer ZelWindowCapturer;
typedef ZelVector<ZelVideoFrame> ZelVector_ZelVideoFrame;

/* The frame belongs to the capture thread and is reused: a callee keeps a copy of the handle. */
typedef void (*ZelWindowCapturerCallback)(ZelWindowCapturer* capturer, ZelWindowCapturerWindowState windowState,
                                          const ZelRectangle* rectangle, ZelVideoFrame* frame, void* callbackData);

struct ZelWindowCapturer
{
    void* impl;
    ZelMutex lock;
    ZelString applicationName;
    ZelString executableName;
    uint32_t processId;
    uint32_t windowId;
    uint32_t peerWindow;
    ZelAllocator* allocator;
    ZelWindowCapturerState state;
    ZelTime frameInterval;
    uint32_t options;
    ZelWindowCapturerCallback callback;
    void* callbackData;
    uint32_t frameCount;
};

ZelBool ZelWindowCapturerInitialize(void);
void ZelWindowCapturerUninitialize(void);
int ZelWindowCapturerGetLogCategory(void);

ZelWindowCapturer* ZelWindowCapturerConstruct(ZelWindowCapturer* capturer, const uint32_t* windowId,
                                              ZelAllocator* allocator);
void ZelWindowCapturerDestruct(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerStart(ZelWindowCapturer* capturer, uint32_t options, ZelTime frameInterval,
                               ZelWindowCapturerCallback callback, void* callbackData);
void ZelWindowCapturerStop(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerIsStarted(ZelWindowCapturer* capturer);
ZelWindowCapturer* ZelWindowCapturerSetCallbackData(ZelWindowCapturer* capturer, void* data);
void* ZelWindowCapturerGetCallbackData(const ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerSetFrameInterval(ZelWindowCapturer* capturer, ZelTime frameInterval);
ZelBool ZelWindowCapturerSetPeerWindow(ZelWindowCapturer* capturer, uint32_t peerWindow);
const ZelString* ZelWindowCapturerGetApplicationName(const ZelWindowCapturer* capturer);
const ZelString* ZelWindowCapturerGetExecutableName(const ZelWindowCapturer* capturer);
uint32_t ZelWindowCapturerGetProcessId(const ZelWindowCapturer* capturer);
const uint32_t* ZelWindowCapturerGetWindowId(const ZelWindowCapturer* capturer);
uint32_t ZelWindowCapturerGetFrameCount(const ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerIsOwnProcess(ZelWindowCapturer* capturer);
ZelString* ZelWindowCapturerGetTitle(ZelWindowCapturer* capturer, ZelString* title);
ZelBool ZelWindowCapturerGetWindowRectangle(ZelWindowCapturer* capturer, ZelRectangle* rectangle);
/* Sorted by width, then height, one frame per size. */
ZelBool ZelWindowCapturerGetApplicationIcons(ZelWindowCapturer* capturer, ZelVector_ZelVideoFrame* icons);
/* The sort and de-duplication of the icon list on its own. */
void ZelWindowCapturerSortUniqueIcons_(ZelVector_ZelVideoFrame* icons);

/* For the capture thread. */
ZelWindowCapturerState ZelWindowCapturerGetState(ZelWindowCapturer* capturer);
void ZelWindowCapturerSetState(ZelWindowCapturer* capturer, ZelWindowCapturerState state);
ZelBool ZelWindowCapturerCapture(ZelWindowCapturer* capturer, uint32_t options,
                                 ZelWindowCapturerWindowState* windowState, ZelRectangle* rectangle,
                                 ZelVideoFrame* frame);
void ZelWindowCapturerExecuteCallback(ZelWindowCapturer* capturer, ZelWindowCapturerWindowState windowState,
                                      const ZelRectangle* rectangle, ZelVideoFrame* frame, void* callbackData);

/* Platform operations. */
ZelBool ZelWindowCapturerPlatformInitialize_(void);
void ZelWindowCapturerPlatformUninitialize_(void);
ZelWindowCapturer* ZelWindowCapturerConstruct_(ZelWindowCapturer* capturer);
void ZelWindowCapturerDestruct_(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerStart_(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerStop_(ZelWindowCapturer* capturer);
/* Whether the caller is the capture thread: its frame callback. */
ZelBool ZelWindowCapturerOnCaptureThread_(ZelWindowCapturer* capturer);
/* Whether the caller is the capture thread and the capturer is Stopping by a stop made there. */
ZelBool ZelWindowCapturerStoppedOnCaptureThread_(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerCapture_(ZelWindowCapturer* capturer, uint32_t options,
                                  ZelWindowCapturerWindowState* windowState, ZelRectangle* rectangle,
                                  ZelVideoFrame* frame);
ZelBool ZelWindowCapturerIsOwnProcess_(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerGetTitle_(ZelWindowCapturer* capturer, ZelString* title);
/* True when the title differs from the one this check read last, which it then keeps; always false
   for a window of the calling process. */
ZelBool ZelWindowCapturerTitleChanged_(ZelWindowCapturer* capturer);
ZelBool ZelWindowCapturerGetWindowRectangle_(ZelWindowCapturer* capturer, ZelRectangle* rectangle);
ZelBool ZelWindowCapturerGetApplicationIcons_(ZelWindowCapturer* capturer, ZelVector_ZelVideoFrame* icons);

#endif
