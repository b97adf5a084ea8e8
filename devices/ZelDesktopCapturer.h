#ifndef DEVICES_ZELDESKTOPCAPTURER_H
#define DEVICES_ZELDESKTOPCAPTURER_H

#include "Zel/Os/ZelTreeMap.h"
#include "devices/ZelScreenManager.h"
#include "devices/ZelWindowCapturer.h"

/* One screen turned into "BGRA" frames at a fixed rate, with the screen saver noticed. */

typedef struct ZelDesktopCapturer ZelDesktopCapturer;
typedef void (*ZelDesktopCapturerCallback)(ZelDesktopCapturer* capturer, ZelVideoFrame* frame, void* callbackData);

typedef ZelSet<uint32_t> ZelSet_ZelUint;
typedef ZelSet<ZelString> ZelSet_ZelString;

struct ZelDesktopCapturer
{
    ZelAllocator* allocator;
    ZelSet_ZelUint precludedWindows;
    ZelSet_ZelString precludedNames;
    ZelTime frameInterval;
    ZelDesktopCapturerCallback callback;
    uint32_t options;
    ZelScreen* screen; /* the caller's; outlives the capturer */
    ZelMutex lock;
    ZelWindowCapturerState state;
    void* callbackData;
    void* impl;
    uint32_t frameCount;
};

ZelBool ZelDesktopCapturerInitialize(void);
void ZelDesktopCapturerUninitialize(void);
int ZelDesktopCapturerGetLogCategory(void);

ZelDesktopCapturer* ZelDesktopCapturerConstruct(ZelDesktopCapturer* capturer, ZelScreen* screen,
                                                ZelAllocator* allocator);
void ZelDesktopCapturerDestruct(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer* capturer, uint32_t options, ZelTime frameInterval,
                                ZelDesktopCapturerCallback callback, void* callbackData);
void ZelDesktopCapturerStop(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerIsStarted(ZelDesktopCapturer* capturer);
ZelDesktopCapturer* ZelDesktopCapturerSetCallbackData(ZelDesktopCapturer* capturer, void* data);
void* ZelDesktopCapturerGetCallbackData(const ZelDesktopCapturer* capturer);
ZelScreen* ZelDesktopCapturerGetScreen(const ZelDesktopCapturer* capturer);
uint32_t ZelDesktopCapturerGetFrameCount(const ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerPrecludeWindow(ZelDesktopCapturer* capturer, uint32_t windowId);
uint32_t ZelDesktopCapturerUnprecludeWindow(ZelDesktopCapturer* capturer, uint32_t windowId);
void ZelDesktopCapturerClearPrecludedWindows(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerPrecludeName(ZelDesktopCapturer* capturer, const ZelString* name);
uint32_t ZelDesktopCapturerUnprecludeName(ZelDesktopCapturer* capturer, const ZelString* name);
void ZelDesktopCapturerClearPrecludedNames(ZelDesktopCapturer* capturer);

/* For the capture thread. */
ZelWindowCapturerState ZelDesktopCapturerGetState(ZelDesktopCapturer* capturer);
void ZelDesktopCapturerSetState(ZelDesktopCapturer* capturer, ZelWindowCapturerState state);
ZelBool ZelDesktopCapturerCapture(ZelDesktopCapturer* capturer, uint32_t options, ZelVideoFrame* frame);
void ZelDesktopCapturerExecuteCallback(ZelDesktopCapturer* capturer, ZelVideoFrame* frame, void* callbackData);

/* Platform operations. */
ZelDesktopCapturer* ZelDesktopCapturerConstruct_(ZelDesktopCapturer* capturer);
void ZelDesktopCapturerDestruct_(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerStart_(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerStop_(ZelDesktopCapturer* capturer);
/* Whether the caller is the capture thread: its frame callback. */
ZelBool ZelDesktopCapturerOnCaptureThread_(ZelDesktopCapturer* capturer);
/* Whether the caller is the capture thread and the capturer is Stopping by a stop made there. */
ZelBool ZelDesktopCapturerStoppedOnCaptureThread_(ZelDesktopCapturer* capturer);
ZelBool ZelDesktopCapturerCapture_(ZelDesktopCapturer* capturer, uint32_t options, ZelVideoFrame* frame);

#endif
