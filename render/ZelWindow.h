#ifndef RENDER_ZELWINDOW_H
#define RENDER_ZELWINDOW_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "render/ZelRendererLabel.h"

/* A renderer window: a native window, a queue of frames and a render thread that paces them into
   the window's presenter. Geometry is in logical units (physical pixels ÷ the monitor's scale). */

typedef struct ZelScreen ZelScreen;
typedef struct ZelDirectXRenderer ZelDirectXRenderer;
typedef struct ZelWindow ZelWindow;

/* An X window id; 0 for none. */
typedef unsigned long ZelNativeWindow;

enum
{
    ZEL_WINDOWEVENT_Resized = 0,
    ZEL_WINDOWEVENT_Sizing = 1,
    ZEL_WINDOWEVENT_Moved = 2,
    ZEL_WINDOWEVENT_Destroyed = 3,
    ZEL_WINDOWEVENT_KeyDown = 4,
    ZEL_WINDOWEVENT_KeyUp = 5,
    ZEL_WINDOWEVENT_Character = 6,
    ZEL_WINDOWEVENT_ButtonDown = 7,
    ZEL_WINDOWEVENT_ButtonUp = 8,
    ZEL_WINDOWEVENT_PointerMove = 9,
    ZEL_WINDOWEVENT_Wheel = 10,
    ZEL_WINDOWEVENT_Touch = 11, /* core X11 events carry no touches: raised by nothing here yet */
    ZEL_WINDOWEVENT_Paint = 12,
    ZEL_WINDOWEVENT_Created = 14,
    ZEL_WINDOWEVENT_ScaleChanged = 16,
    ZEL_WINDOWEVENT_Posted = 17
};

typedef void (*ZelWindowEventCallback)(ZelWindow* window, uint32_t event, void* payload, void* callbackData);
typedef void (*ZelWindowRenderResultCallback)(ZelWindow* window, uint32_t result);

typedef struct ZelWindowResizedEvent
{
    uint8_t final;
    uint8_t maximised;
} ZelWindowResizedEvent;

typedef struct ZelWindowMovedEvent
{
    uint8_t final;
} ZelWindowMovedEvent;

typedef struct ZelWindowSizingEvent
{
    ZelRectangle rectangle; /* proposed outer rectangle; the owner may change it */
    uint32_t edge;          /* 0 left or right, 1 top or bottom, 2 corner */
    int32_t minimumWidth;
    int32_t minimumHeight;
    int32_t maximumTrackingWidth;
    int32_t maximumTrackingHeight;
} ZelWindowSizingEvent;

typedef struct ZelWindowKeyEvent
{
    uint32_t action; /* 0 down, 1 up */
    uint32_t virtualKey;
    uint32_t repeatCount;
} ZelWindowKeyEvent;

typedef struct ZelWindowCharEvent
{
    uint32_t key; /* 0 with text; 1 Enter, 2 Escape, 3 Tab, 5 Insert, 6 Backspace, 7 Delete, 8 Left, 9 Right,
                     10 Home, 11 End */
    const char* text;
} ZelWindowCharEvent;

typedef struct ZelWindowMouseEvent
{
    int32_t action;  /* 0 press, 1 release, 2 move, 3 wheel */
    uint32_t button; /* 0 none, 1 left, 2 right, 3 middle */
    uint32_t clickCount;
    int32_t x;
    int32_t y;
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
    uint8_t reserved;
    uint32_t zero1;
    int32_t wheelSteps;
    uint32_t zero2;
} ZelWindowMouseEvent;

typedef struct ZelWindowTouchEvent
{
    uint32_t type; /* as the tiles' touch handler takes it */
    int32_t id;
    int32_t x;
    int32_t y;
} ZelWindowTouchEvent;

typedef struct ZelWindowScaleEvent
{
    float scale;
} ZelWindowScaleEvent;

/* One queued command: a frame, or an empty "NULL" frame for a clear. */
typedef struct ZelWindowFrameEntry
{
    ZelVideoFrame frame;
    ZelTime elapsedTime; /* INT64_MAX when the frame has none */
    uint32_t pixelWidth;
    uint32_t pixelHeight;
    uint8_t synchronous;
    uint8_t dropped;
} ZelWindowFrameEntry;

ZelWindowFrameEntry* ZelWindowFrameEntryConstruct(ZelWindowFrameEntry* entry, const ZelVideoFrame* frame,
                                                  ZelTime elapsedTime, uint32_t pixelWidth, uint32_t pixelHeight,
                                                  ZelBool synchronous);
ZelWindowFrameEntry* ZelWindowFrameEntryConstructCopy(ZelWindowFrameEntry* entry, const ZelWindowFrameEntry* other);
void ZelWindowFrameEntryDestruct(ZelWindowFrameEntry* entry);
const ZelVideoFrame* ZelWindowFrameEntryGetFrame(const ZelWindowFrameEntry* entry);
ZelTime ZelWindowFrameEntryGetElapsedTime(const ZelWindowFrameEntry* entry);
ZelBool ZelWindowFrameEntryGetDropped(const ZelWindowFrameEntry* entry);
void ZelWindowFrameEntrySetDropped(ZelWindowFrameEntry* entry, ZelBool dropped);
void ZelWindowFrameEntryGetAspect(const ZelWindowFrameEntry* entry, uint32_t* pixelWidth, uint32_t* pixelHeight);

/* A ring with one slot always free; it grows to 32 entries, then doubles. */
typedef struct ZelWindowFrameQueue
{
    ZelWindowFrameEntry* begin;
    ZelWindowFrameEntry* end;
    ZelWindowFrameEntry* head;
    ZelWindowFrameEntry* tail;
    ZelAllocator* allocator;
} ZelWindowFrameQueue;

ZelWindowFrameQueue* ZelWindowFrameQueueConstruct(ZelWindowFrameQueue* queue, ZelAllocator* allocator);
void ZelWindowFrameQueueDestruct(ZelWindowFrameQueue* queue);
size_t ZelWindowFrameQueueSize(const ZelWindowFrameQueue* queue);
size_t ZelWindowFrameQueueCapacity(const ZelWindowFrameQueue* queue);
ZelBool ZelWindowFrameQueuePush(ZelWindowFrameQueue* queue, const ZelWindowFrameEntry* entry);
void ZelWindowFrameQueuePop(ZelWindowFrameQueue* queue);
/* index 0 is the oldest entry. */
ZelWindowFrameEntry* ZelWindowFrameQueueAt(ZelWindowFrameQueue* queue, size_t index);

/* The render thread's clock, replaceable so that pacing can be tested against a scripted time. */
typedef struct ZelWindowClock
{
    ZelTime (*now)(void* context);
    void (*sleep)(void* context, ZelTime nanoseconds);
    void* context;
} ZelWindowClock;

/* NULL restores the monotonic clock; affects windows constructed afterwards. */
void ZelWindowSetClock(const ZelWindowClock* clock);

struct ZelWindow
{
    ZelAllocator* allocator;
    ZelNativeWindow windowHandle;
    ZelNativeWindow parentHandle;
    ZelRectangle clientRect;
    ZelRectangle windowRect;
    uint32_t scalingMode;
    ZelMutex queueLock;
    ZelMutex syncCallLock;
    ZelSemaphore frameSignal;
    ZelSemaphore renderDoneSignal;
    ZelThread renderThread;
    std::atomic<uint8_t> stopping;
    uint8_t backgroundColor[3];
    ZelWindowFrameQueue frameQueue;
    ZelWindowFrameEntry lastFrame;
    ZelRectangle videoRect;
    uint8_t videoGeometryValid;
    uint32_t videoWidth;
    uint32_t videoHeight;
    int32_t windowMode;
    uint8_t inSizeMove;
    uint8_t sizeChangedDuringMove;
    uint8_t movedDuringMove;
    uint8_t panningEnabled;
    uint8_t videoExceedsClient;
    int32_t panOffsetX;
    int32_t panOffsetY;
    int32_t lastPointerX;
    int32_t lastPointerY;
    uint32_t horizontalAlignment;
    uint32_t verticalAlignment;
    uint32_t anchorFlags;
    ZelVector<ZelWindow*> children;
    ZelMutex childrenLock; /* children: changed on callers' threads, walked on the message loop's */
    ZelWindow* parentWindow;
    uint32_t cursorKind;
    ZelMutex labelLock;
    ZelVector<ZelRendererLabel> labels;
    std::atomic<ZelWindowEventCallback> eventCallback;
    void* callbackData;
    std::atomic<uint32_t> lastRenderResult;
    ZelDirectXRenderer* renderer;
    uint32_t queueLimit;
    std::atomic<ZelWindowRenderResultCallback> renderResultCallback;
    std::atomic<uint32_t> renderDelay;
    ZelString name;
    /* Beyond the record as specified: the pacing clock, the render thread's state, the synchronous
       entries not yet answered and the native side's private state. */
    ZelWindowClock clock;
    std::atomic<uint8_t>
        renderThreadStarted;          /* joined by whichever of the native destroy and Destruct comes first */
    std::atomic<uint32_t> syncResult; /* answer to the one synchronous entry in flight */
    void* native;
};

/* Constructors: each returns the window or NULL (the window is then destroyed again). */
ZelWindow* ZelWindowConstruct(ZelWindow* window, const char* title, uint32_t width, uint32_t height,
                              ZelWindowEventCallback callback, void* callbackData, ZelAllocator* allocator);
ZelWindow* ZelWindowConstructOnMonitor(ZelWindow* window, const char* title, const ZelScreen* screen, uint32_t width,
                                       uint32_t height, ZelWindowEventCallback callback, void* callbackData,
                                       ZelAllocator* allocator);
ZelWindow* ZelWindowConstructChild(ZelWindow* window, ZelWindow* parent, const ZelRectangle* rect,
                                   uint32_t anchorFlags, ZelBool border, ZelWindowEventCallback callback,
                                   void* callbackData, ZelAllocator* allocator);
ZelWindow* ZelWindowConstructInNativeWindow(ZelWindow* window, ZelNativeWindow parent, const ZelRectangle* rect,
                                            ZelBool border, ZelWindowEventCallback callback, void* callbackData,
                                            ZelAllocator* allocator);
ZelWindow* ZelWindowConstructFullScreenOnMonitorIndex(ZelWindow* window, uint32_t monitor, const char* title,
                                                      ZelWindowEventCallback callback, void* callbackData,
                                                      ZelAllocator* allocator);
ZelWindow* ZelWindowConstructFullScreen(ZelWindow* window, const char* title, const ZelScreen* screen,
                                        ZelWindowEventCallback callback, void* callbackData,
                                        ZelAllocator* allocator);
void ZelWindowDestruct(ZelWindow* window);

/* Rendering; a NULL frame queues the last frame again. A synchronous call that is refused or whose entry
   is dropped answers 0. */
ZelBool ZelWindowRenderVideoFrame(ZelWindow* window, const ZelVideoFrame* frame);
uint32_t ZelWindowRenderVideoFrameSync(ZelWindow* window, const ZelVideoFrame* frame);
ZelBool ZelWindowRenderVideoFrameToRect(ZelWindow* window, const ZelVideoFrame* frame, const ZelRectangle* rect);
uint32_t ZelWindowRenderVideoFrameToRectSync(ZelWindow* window, const ZelVideoFrame* frame,
                                             const ZelRectangle* rect);
void ZelWindowClear(ZelWindow* window);
uint32_t ZelWindowClearSync(ZelWindow* window);

ZelBool ZelWindowSetRenderDelay(ZelWindow* window, uint32_t milliseconds);
ZelBool ZelWindowSetRenderResultCallback(ZelWindow* window, ZelWindowRenderResultCallback callback);
void ZelWindowSetName(ZelWindow* window, const char* name);
void ZelWindowSetScalingMode(ZelWindow* window, uint32_t mode);
void ZelWindowSetWindowMode(ZelWindow* window, int32_t mode);
void ZelWindowSetBackgroundColor(ZelWindow* window, const uint8_t color[3]);
void ZelWindowSetClientSize(ZelWindow* window, uint32_t width, uint32_t height);
void ZelWindowAddLabel(ZelWindow* window, const ZelRendererLabel* label);
void ZelWindowClearLabels(ZelWindow* window);
void ZelWindowSetLabels(ZelWindow* window, const ZelRendererLabel* labels, size_t count);
ZelBool ZelWindowGetPreferredFormats(ZelWindow* window, ZelVector<ZelMediaFormat>* formats);
ZelBool ZelWindowGetSupportedFormats(ZelWindow* window, ZelVector<ZelMediaFormat>* formats);
ZelBool ZelWindowUsesScene(ZelWindow* window);
void ZelWindowSetParentWindow(ZelWindow* window, ZelWindow* parent);
void ZelWindowSetParentNative(ZelWindow* window, ZelNativeWindow parent);

/* Recomputes the video rectangle for a picture; the caller holds the queue lock. fit tells whether the
   window must follow the new video size. */
void ZelWindowUpdateVideoGeometry_(ZelWindow* window, uint32_t frameWidth, uint32_t frameHeight,
                                   uint32_t pixelWidth, uint32_t pixelHeight, ZelBool* fit);

/* Native side. */
ZelBool ZelWindowInitialize(void);
void ZelWindowUninitialize(void);
float ZelWindowGetScaleFactor(ZelWindow* window);
float ZelWindowGetScaleFactorOfHandle(ZelNativeWindow handle);
void ZelWindowSetRect(ZelWindow* window, const ZelRectangle* rect);
ZelBool ZelWindowGetClientScreenRect(ZelWindow* window, ZelRectangle* rect);
void ZelWindowShow(ZelWindow* window);
void ZelWindowHide(ZelWindow* window);
void ZelWindowBringToTop(ZelWindow* window);
void ZelWindowSetTitle(ZelWindow* window, const char* title);
void ZelWindowSetBorder(ZelWindow* window, ZelBool on);
void ZelWindowStartTimer(ZelWindow* window, uint32_t milliseconds);
void ZelWindowStopTimer(ZelWindow* window);
void ZelWindowPostEvent(ZelWindow* window, void* pointer, ZelBool synchronous);
ZelBool ZelWindowSetVsync(ZelWindow* window, ZelBool on);
ZelBool ZelWindowSetCpuColorConversion(ZelWindow* window, ZelBool on);
void ZelWindowFlash(ZelWindow* window);
uint32_t ZelWindowGetMonitorCount(void);
/* The index-th monitor's rectangle in physical pixels; false when there is none. */
ZelBool ZelWindowGetMonitor(uint32_t index, ZelRectangle* rect);
void ZelWindowMoveToMonitor(ZelWindow* window, uint32_t index);

ZelBool ZelWindowCreateTopLevel_(ZelWindow* window, const char* title, const ZelScreen* screen);
ZelBool ZelWindowCreateChild_(ZelWindow* window, ZelBool border);
ZelBool ZelWindowCreateFullScreenOnMonitorIndex_(ZelWindow* window, uint32_t index, const char* title);
ZelBool ZelWindowCreateFullScreen_(ZelWindow* window, const char* title, const ZelScreen* screen);
void ZelWindowSetFullScreen_(ZelWindow* window, ZelBool on);
void ZelWindowClose_(ZelWindow* window);
void ZelWindowReparent_(ZelWindow* window, ZelNativeWindow parent);
/* Places each registered child after the parent's client size changed by (dx, dy). */
void ZelWindowMoveChildren_(ZelWindow* window, int32_t dx, int32_t dy);
void ZelWindowFitToVideo_(ZelWindow* window);
/* Stops the render thread and waits for it; later calls find it stopped. */
void ZelWindowStopRenderThread_(ZelWindow* window);

#endif
