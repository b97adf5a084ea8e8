/*
 * Shows video frames in a window through a queue that one render thread empties. A render call
 * checks the queue limits, converts the frame to I420, pushes a copy and raises frameSignal; the
 * Render loop then pops the entry, paces it and passes it to the renderer. queueLock guards the
 * queue, the last frame and the video geometry, while labels and children have locks of their own.
 * Synchronous calls hold syncCallLock and wait on renderDoneSignal for the result of their entry.
 * Construction prepares the shared state and the thread before the native window, and destruction
 * stops the thread first.
 */
#include "render/ZelWindow.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "render/ZelDirectXRenderer.h"

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

// Caps the queue while a render delay holds frames back; without a delay the smaller queueLimit of
// 3 is reached first. The entry queued by a clear is not checked against either limit.
static const size_t kHardQueueLimit_ = 16;

/* Frame entries. */

ZelWindowFrameEntry* ZelWindowFrameEntryConstruct(ZelWindowFrameEntry* entry, const ZelVideoFrame* frame,
                                                  ZelTime elapsedTime, uint32_t pixelWidth, uint32_t pixelHeight,
                                                  ZelBool synchronous)
{
    // Copying the frame is the only step that can fail, and it comes first: after NULL the entry
    // holds nothing to destruct.
    if (ZelVideoFrameConstructCopy(&entry->frame, frame) == NULL)
        return NULL;
    entry->elapsedTime = elapsedTime;
    entry->pixelWidth = pixelWidth;
    entry->pixelHeight = pixelHeight;
    entry->synchronous = synchronous ? 1 : 0;
    entry->dropped = 0;
    return entry;
}

// The synchronous mark travels with the copy, so the render thread can answer the waiting caller
// after the original has left the queue.
ZelWindowFrameEntry* ZelWindowFrameEntryConstructCopy(ZelWindowFrameEntry* entry, const ZelWindowFrameEntry* other)
{
    if (ZelVideoFrameConstructCopy(&entry->frame, &other->frame) == NULL)
        return NULL;
    entry->elapsedTime = other->elapsedTime;
    entry->pixelWidth = other->pixelWidth;
    entry->pixelHeight = other->pixelHeight;
    entry->synchronous = other->synchronous;
    entry->dropped = other->dropped;
    return entry;
}

void ZelWindowFrameEntryDestruct(ZelWindowFrameEntry* entry)
{
    ZelVideoFrameDestruct(&entry->frame);
}

const ZelVideoFrame* ZelWindowFrameEntryGetFrame(const ZelWindowFrameEntry* entry)
{
    return &entry->frame;
}

ZelTime ZelWindowFrameEntryGetElapsedTime(const ZelWindowFrameEntry* entry)
{
    return entry->elapsedTime;
}

ZelBool ZelWindowFrameEntryGetDropped(const ZelWindowFrameEntry* entry)
{
    return entry->dropped;
}

void ZelWindowFrameEntrySetDropped(ZelWindowFrameEntry* entry, ZelBool dropped)
{
    entry->dropped = dropped ? 1 : 0;
}

void ZelWindowFrameEntryGetAspect(const ZelWindowFrameEntry* entry, uint32_t* pixelWidth, uint32_t* pixelHeight)
{
    *pixelWidth = entry->pixelWidth;
    *pixelHeight = entry->pixelHeight;
}

/* Frame queue. */

ZelWindowFrameQueue* ZelWindowFrameQueueConstruct(ZelWindowFrameQueue* queue, ZelAllocator* allocator)
{
    // Storage is allocated by the first push; until then size and capacity are both 0.
    queue->begin = queue->end = queue->head = queue->tail = NULL;
    queue->allocator = allocator;
    return queue;
}

size_t ZelWindowFrameQueueCapacity(const ZelWindowFrameQueue* queue)
{
    return (size_t)(queue->end - queue->begin);
}

size_t ZelWindowFrameQueueSize(const ZelWindowFrameQueue* queue)
{
    // The tail may have wrapped to before the head: with 32 slots, head at 30 and tail at 2, the
    // difference is -28 and the size is 4.
    ptrdiff_t size = queue->tail - queue->head;
    if (size < 0)
        size += (ptrdiff_t)ZelWindowFrameQueueCapacity(queue);
    return (size_t)size;
}

static ZelWindowFrameEntry* Next_(const ZelWindowFrameQueue* queue, ZelWindowFrameEntry* p)
{
    return p + 1 == queue->end ? queue->begin : p + 1;
}

// Index 0 is the oldest entry, and index must be below the size. With 32 slots and the head at 30,
// index 3 gives offset 33 and so slot 1. The pointer is good only until the next push, which may
// move the storage.
ZelWindowFrameEntry* ZelWindowFrameQueueAt(ZelWindowFrameQueue* queue, size_t index)
{
    size_t capacity = ZelWindowFrameQueueCapacity(queue);
    size_t offset = (size_t)(queue->head - queue->begin) + index;
    return queue->begin + (offset >= capacity ? offset - capacity : offset);
}

// Moves the entries to storage of twice the size, 32 slots at first. All copies are made before an
// original is destructed, so a failed allocation or copy leaves the queue unchanged.
static ZelBool Regrow_(ZelWindowFrameQueue* queue)
{
    size_t capacity = ZelWindowFrameQueueCapacity(queue);
    size_t grown = capacity == 0 ? 32 : capacity * 2;
    ZelWindowFrameEntry* storage = static_cast<ZelWindowFrameEntry*>(
        ZelAllocatorAllocate(queue->allocator, grown * sizeof(ZelWindowFrameEntry)));
    if (storage == NULL)
        return ZEL_FALSE;
    size_t size = ZelWindowFrameQueueSize(queue);
    for (size_t i = 0; i < size; ++i)
        if (ZelWindowFrameEntryConstructCopy(&storage[i], ZelWindowFrameQueueAt(queue, i)) == NULL)
        {
            while (i-- > 0)
                ZelWindowFrameEntryDestruct(&storage[i]);
            ZelAllocatorDeallocate(queue->allocator, storage, grown * sizeof(ZelWindowFrameEntry));
            return ZEL_FALSE;
        }
    for (size_t i = 0; i < size; ++i)
        ZelWindowFrameEntryDestruct(ZelWindowFrameQueueAt(queue, i));
    if (queue->begin != NULL)
        ZelAllocatorDeallocate(queue->allocator, queue->begin, capacity * sizeof(ZelWindowFrameEntry));
    // The entries now lie in order from slot 0, whatever wrap the old storage had.
    queue->begin = queue->head = storage;
    queue->end = storage + grown;
    queue->tail = storage + size;
    return ZEL_TRUE;
}

ZelBool ZelWindowFrameQueuePush(ZelWindowFrameQueue* queue, const ZelWindowFrameEntry* entry)
{
    // One slot is kept free so that head equal to tail can only mean empty. Storage of 32 slots
    // thus holds 31 entries, and the next push grows it to 64.
    if (queue->begin == NULL || Next_(queue, queue->tail) == queue->head)
        if (!Regrow_(queue))
            return ZEL_FALSE;
    // The tail advances only after the copy succeeded, so a failed push adds no entry.
    if (ZelWindowFrameEntryConstructCopy(queue->tail, entry) == NULL)
        return ZEL_FALSE;
    queue->tail = Next_(queue, queue->tail);
    return ZEL_TRUE;
}

void ZelWindowFrameQueuePop(ZelWindowFrameQueue* queue)
{
    // Popping an empty queue does nothing.
    if (queue->head == queue->tail)
        return;
    ZelWindowFrameEntryDestruct(queue->head);
    queue->head = Next_(queue, queue->head);
}

void ZelWindowFrameQueueDestruct(ZelWindowFrameQueue* queue)
{
    // Entries own frames, so they are destructed one by one before the storage is returned.
    while (queue->head != queue->tail)
        ZelWindowFrameQueuePop(queue);
    if (queue->begin != NULL)
        ZelAllocatorDeallocate(queue->allocator, queue->begin,
                               ZelWindowFrameQueueCapacity(queue) * sizeof(ZelWindowFrameEntry));
    queue->begin = queue->end = queue->head = queue->tail = NULL;
}

/* Clock. */

static ZelTime MonotonicNow_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

static void MonotonicSleep_(void*, ZelTime nanoseconds)
{
    ZelThreadSleep(nanoseconds);
}

// Holds the clock for windows constructed later, or NULL for the monotonic system clock. Each
// window copies the record during construction, so a change here does not reach existing windows.
static std::atomic<const ZelWindowClock*> gClock_{NULL};

void ZelWindowSetClock(const ZelWindowClock* clock)
{
    gClock_.store(clock);
}

/* Render thread. */

static const char* Name_(const ZelWindow* window)
{
    return ZelStringCStr(&window->name);
}

static int32_t Width_(const ZelRectangle* r)
{
    return r->right - r->left;
}

static int32_t Height_(const ZelRectangle* r)
{
    return r->bottom - r->top;
}

/* A synchronous caller waits for its entry; one that is discarded answers 0. */
static void AnswerDiscarded_(ZelWindow* window, const ZelWindowFrameEntry* entry)
{
    if (!entry->synchronous)
        return;
    // The result is stored before the signal, so that the woken caller reads this answer and not
    // an earlier one.
    window->syncResult.store(0);
    ZelSemaphoreRelease_(&window->renderDoneSignal);
}

// Needs queueLock held and a queue that is not empty. It does not touch frameSignal, so the caller
// has to account for the entry's count.
static void PopDiscarded_(ZelWindow* window)
{
    AnswerDiscarded_(window, window->frameQueue.head);
    ZelWindowFrameQueuePop(&window->frameQueue);
}

/* The width the picture is shown at: the frame's with its pixel aspect applied. */
static uint32_t PictureWidth_(uint32_t frameWidth, uint32_t pixelWidth, uint32_t pixelHeight)
{
    // The product is formed in 64 bits before dividing: 720 columns with 16:11 pixels give 11520 /
    // 11 = 1047. A pixel height of 0 gives width 0, which the geometry update treats as no
    // picture.
    return pixelHeight != 0 ? (uint32_t)((uint64_t)frameWidth * pixelWidth / pixelHeight) : 0;
}

// Body of the render thread. Each turn of the loop has taken one count of frameSignal and deals
// with at most one entry beyond those it trims, so counts and entries stay in step. The queue is
// examined under queueLock, while sleeping, drawing and the callback run without it, so that
// callers can go on queueing frames.
static uint32_t Render(ZelThread*, void* data)
{
    ZelWindow* window = static_cast<ZelWindow*>(data);
    const ZelWindowClock* clock = &window->clock;
    ZelTime statisticsStart = clock->now(clock->context);
    ZelTime previousFrameTime = 0;
    ZelTime previousWallTime = 0;
    uint32_t rendered = 0;
    ZelSemaphoreWait(&window->frameSignal);
    while (!window->stopping.load())
    {
        ZelMutexHold hold(&window->queueLock);
        // A count without an entry is possible, since a push that failed raises the signal too.
        if (ZelWindowFrameQueueSize(&window->frameQueue) == 0)
        {
            hold.Release();
            ZelSemaphoreWait(&window->frameSignal);
            continue;
        }
        // Entries marked by a clear or a shortened delay are removed here without drawing, one for
        // each count.
        if (window->frameQueue.head->dropped)
        {
            PopDiscarded_(window);
            hold.Release();
            ZelSemaphoreWait(&window->frameSignal);
            continue;
        }
        size_t size = ZelWindowFrameQueueSize(&window->frameQueue);
        // Without a delay the queue is only trimmed. With one, the head is held back until the
        // queue spans the delay or more than 16 - 3 = 13 entries wait, which lets rendering resume
        // before the hard limit refuses new frames.
        uint32_t delay = window->renderDelay.load();
        if (delay == 0)
        {
            // Matters mostly after a delay was set back to 0, when the queue can be longer than
            // new frames would be allowed to make it. The oldest entries go first.
            while (ZelWindowFrameQueueSize(&window->frameQueue) > window->queueLimit)
            {
                PopDiscarded_(window);
                /* Every queued entry released one count, so this wait returns at once. */
                ZelSemaphoreWait(&window->frameSignal);
                LOG_(DEBUG, "Removing frame for (%s) due to queue limit. queue size is %d ", Name_(window), (int)size);
            }
        }
        else if (size > kHardQueueLimit_ - window->queueLimit)
            LOG_(DEBUG, "Queue for (%s) is %d approaching the limit of %d with delay of %dms. Rendering now.",
                 Name_(window), (int)size, (int)kHardQueueLimit_, (int)delay);
        else
        {
            // The media time between the oldest and the newest entry. With a delay of 100 ms, a
            // span of 60 ms waits and a span of 100 ms renders. A span of 0 or less renders at
            // once: a single entry, or a newest entry with an earlier time, such as a clear queued
            // with time 0.
            ZelTime span = ZelTimeSubtractClamped(ZelWindowFrameQueueAt(&window->frameQueue, size - 1)->elapsedTime,
                                                  window->frameQueue.head->elapsedTime);
            if (span <= 0 || span >= (ZelTime)delay * 1000000)
                LOG_(DEBUG, "Adding Lip Sync delay for (%s) of %dms. queue size is %d", Name_(window), (int)delay,
                     (int)size);
            else
            {
                // The entry stays queued, so the count taken for it is put back before the sleep
                // and taken again afterwards. The lock is released first to let more frames in,
                // and the loop then checks stopping and the whole queue afresh every 5 ms.
                hold.Release();
                ZelSemaphoreRelease_(&window->frameSignal);
                clock->sleep(clock->context, 5000000);
                ZelSemaphoreWait(&window->frameSignal);
                continue;
            }
        }
        ZelWindowFrameEntry entry;
        // Drawing uses a private copy, because once the lock is released a push may move the
        // queue's storage. If the copy fails the entry is given up and a synchronous caller gets
        // 0.
        if (ZelWindowFrameEntryConstructCopy(&entry, window->frameQueue.head) == NULL)
        {
            PopDiscarded_(window);
            hold.Release();
            ZelSemaphoreWait(&window->frameSignal);
            continue;
        }
        ZelWindowFrameQueuePop(&window->frameQueue);
        // Read at the moment of the pop, so the picture is placed by the newest geometry and not
        // by that of the time it was queued.
        ZelRectangle rect = window->videoRect;
        hold.Release();

        ZelTime now = clock->now(clock->context);
        // Compares the media time since the previous frame with the clock time since it was taken
        // up, to even out frames that arrive in bursts.
        ZelTime frameDelta = ZelTimeSubtractClamped(entry.elapsedTime, previousFrameTime);
        ZelTime wallDelta = ZelTimeSubtractClamped(now, previousWallTime);
        // Recorded before the smoothing sleep, so that the sleep counts as elapsed clock time for
        // the next frame.
        previousWallTime = now;
        previousFrameTime = entry.elapsedTime;
        ZelTime ahead = ZelTimeSubtractClamped(frameDelta, wallDelta);
        // Frames 40 ms apart in media time but only 20 ms apart on the clock are 20 ms ahead, and
        // the thread sleeps 20 - 5 = 15 ms. A lead of up to 10 ms is ignored, and a gap of a
        // second or more on either side is treated as a break and not as a pace to keep.
        if (ahead > 10000000 && wallDelta < 1000000000 && frameDelta < 1000000000)
        {
            ZelTime sleep = ahead - 5000000;
            LOG_(DEBUG, "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)", Name_(window),
                 (int)(sleep / 1000000), (int)size, (int)delay);
            clock->sleep(clock->context, sleep);
        }
        uint32_t frameWidth = ZelVideoFrameGetWidth(&entry.frame);
        uint32_t frameHeight = ZelVideoFrameGetHeight(&entry.frame);
        LOG_(DEBUG, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", Name_(window), (void*)window,
             PictureWidth_(frameWidth, entry.pixelWidth, entry.pixelHeight), frameHeight, rect.left, rect.top,
             (unsigned)Width_(&rect), (unsigned)Height_(&rect));
        // The thread starts before the native window is created, so there may be no renderer; the
        // frame is then reported as DeviceLost.
        uint32_t result = window->renderer != NULL
                              ? ZelDirectXRendererRenderImage(window->renderer, window, &rect, &entry.frame)
                              : (uint32_t)ZEL_RENDERRESULT_DeviceLost;
        window->lastRenderResult.store(result);
        // Each 120 frames the rate is taken over the time since the last report: 4000 ms gives
        // 120000 / 4000 = 30 frames per second.
        if (++rendered % 120 == 0)
        {
            ZelTime elapsed = now - statisticsStart;
            ZelTime milliseconds = elapsed > 0 ? elapsed / 1000000 : 0;
            /* Never divide by less than a millisecond. */
            LOG_(INFO, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", Name_(window),
                 (int)(120000 / (milliseconds > 0 ? milliseconds : 1)), (int)rendered, frameWidth, frameHeight);
            statisticsStart = now;
        }
        if (entry.synchronous)
        {
            // Stored before the release, because the caller reads it as soon as it wakes.
            window->syncResult.store(result);
            ZelSemaphoreRelease_(&window->renderDoneSignal);
        }
        // Loaded once, so that the check and the call use the same pointer even if another thread
        // replaces it meanwhile. The callback runs on this thread and must not destroy the window,
        // as that would wait for this very thread to end.
        ZelWindowRenderResultCallback callback = window->renderResultCallback.load();
        if (result != ZEL_RENDERRESULT_Presented && callback != NULL)
            callback(window, result);
        ZelWindowFrameEntryDestruct(&entry);
        ZelSemaphoreWait(&window->frameSignal);
    }
    /* A synchronous caller still waiting on a queued entry is answered before the window goes. */
    ZelMutexHold hold(&window->queueLock);
    for (size_t i = 0; i < ZelWindowFrameQueueSize(&window->frameQueue); ++i)
        AnswerDiscarded_(window, ZelWindowFrameQueueAt(&window->frameQueue, i));
    return 0;
}

/* Construction and destruction. */

static ZelWindow* ZelWindowConstructCommon_(ZelWindow* window, uint32_t width, uint32_t height,
                                            ZelWindowEventCallback callback, void* callbackData,
                                            ZelAllocator* allocator)
{
    // The locks, queue and vectors are prepared before the thread is created, since the thread
    // uses the queue state and Finish_ destructs a window whose setup failed.
    window->allocator = allocator;
    window->windowHandle = 0;
    window->parentHandle = 0;
    window->clientRect = {0, 0, (int32_t)width, (int32_t)height};
    window->windowRect = window->clientRect;
    window->scalingMode = 1;
    ZelMutexConstruct(&window->queueLock);
    ZelMutexConstruct(&window->syncCallLock);
    // Both counts start at 0, so the render thread sleeps until the first entry or the stop
    // request.
    ZelSemaphoreConstruct(&window->frameSignal, 0);
    ZelSemaphoreConstruct(&window->renderDoneSignal, 0);
    window->stopping.store(0);
    window->backgroundColor[0] = window->backgroundColor[1] = window->backgroundColor[2] = 0;
    ZelWindowFrameQueueConstruct(&window->frameQueue, allocator);
    // An empty frame gives lastFrame a constructed value from the start, which the first real
    // frame can then destruct and replace.
    ZelVideoFrame empty;
    ZelVideoFrameConstructDefault(&empty, allocator);
    ZelWindowFrameEntryConstruct(&window->lastFrame, &empty, INT64_MAX, 1, 1, ZEL_FALSE);
    ZelVideoFrameDestruct(&empty);
    window->videoRect = window->clientRect;
    // Forces the first frame to compute its placement even if its size equals the window size
    // stored below.
    window->videoGeometryValid = 0;
    window->videoWidth = width;
    window->videoHeight = height;
    window->windowMode = 0;
    window->inSizeMove = window->sizeChangedDuringMove = window->movedDuringMove = 0;
    window->panningEnabled = 1;
    window->videoExceedsClient = 0;
    window->panOffsetX = window->panOffsetY = 0;
    window->lastPointerX = window->lastPointerY = 0;
    window->horizontalAlignment = window->verticalAlignment = 1;
    window->anchorFlags = 0;
    ZelVectorConstructDefault(&window->children, allocator);
    ZelMutexConstruct(&window->childrenLock);
    window->parentWindow = NULL;
    window->cursorKind = 0;
    ZelMutexConstruct(&window->labelLock);
    ZelVectorConstructDefault(&window->labels, allocator);
    window->eventCallback.store(callback);
    window->callbackData = callbackData;
    window->lastRenderResult.store(0);
    window->renderer = NULL;
    window->queueLimit = 3;
    window->renderResultCallback.store(NULL);
    window->renderDelay.store(0);
    ZelStringConstructDefault(&window->name, allocator);
    const ZelWindowClock* clock = gClock_.load();
    // Copied by value, so the window keeps its clock whatever is set later.
    window->clock = clock != NULL ? *clock : ZelWindowClock{MonotonicNow_, MonotonicSleep_, NULL};
    window->syncResult.store(0);
    window->native = NULL;
    window->renderThreadStarted.store(0);
    if (ZelThreadConstruct(&window->renderThread, "ZelWindow Renderer", ZelThreadGetNormalPriority(), 0, Render,
                           window) == NULL)
    {
        LOG_(ERROR, "Unable to construct the render thread");
        return NULL;
    }
    window->renderThreadStarted.store(1);
    if (!ZelThreadStart(&window->renderThread))
    {
        LOG_(ERROR, "Unable to start the render thread");
        return NULL;
    }
    return window;
}

static void RegisterWithParent_(ZelWindow* window, ZelWindow* parent)
{
    // A child without anchor flags would not move with its parent, so it is not listed.
    if (parent == NULL || window->anchorFlags == 0)
        return;
    ZelMutexHold hold(&parent->childrenLock);
    // parentWindow is set only when the push succeeded, so a pointer that is not NULL means the
    // window is in that parent's list.
    if (ZelVectorPushBack(&parent->children, &window))
        window->parentWindow = parent;
}

// Takes the window off its parent's list under the parent's childrenLock, the lock
// ZelWindowMoveChildren_ holds while it walks that list. It does nothing for a window that was
// never listed.
static void UnregisterFromParent_(ZelWindow* window)
{
    ZelWindow* parent = window->parentWindow;
    if (parent == NULL)
        return;
    ZEL_TEST_HOOK("UnregisterFromParent_");
    ZelMutexHold hold(&parent->childrenLock);
    for (ZelWindow** it = parent->children.begin; it != parent->children.end; ++it)
        if (*it == window)
        {
            ZelVectorErase(&parent->children, it);
            break;
        }
    window->parentWindow = NULL;
}

// Common end of the constructors. A failed window is destructed here, so a caller that receives
// NULL must not destruct it again.
static ZelWindow* Finish_(ZelWindow* window, ZelBool created)
{
    if (created)
        return window;
    ZelWindowDestruct(window);
    return NULL;
}

ZelWindow* ZelWindowConstruct(ZelWindow* window, const char* title, uint32_t width, uint32_t height,
                              ZelWindowEventCallback callback, void* callbackData, ZelAllocator* allocator)
{
    return ZelWindowConstructOnMonitor(window, title, NULL, width, height, callback, callbackData, allocator);
}

ZelWindow* ZelWindowConstructOnMonitor(ZelWindow* window, const char* title, const ZelScreen* screen, uint32_t width,
                                       uint32_t height, ZelWindowEventCallback callback, void* callbackData,
                                       ZelAllocator* allocator)
{
    if (ZelWindowConstructCommon_(window, width, height, callback, callbackData, allocator) == NULL)
        return Finish_(window, ZEL_FALSE);
    return Finish_(window, ZelWindowCreateTopLevel_(window, title, screen));
}

ZelWindow* ZelWindowConstructChild(ZelWindow* window, ZelWindow* parent, const ZelRectangle* rect,
                                   uint32_t anchorFlags, ZelBool border, ZelWindowEventCallback callback,
                                   void* callbackData, ZelAllocator* allocator)
{
    if (ZelWindowConstructCommon_(window, (uint32_t)Width_(rect), (uint32_t)Height_(rect), callback, callbackData,
                                  allocator) == NULL)
        return Finish_(window, ZEL_FALSE);
    // ZelWindowCreateChild_ receives just the window and the border flag, so the parent handle and
    // the rectangle have to be in the record before that call.
    window->parentHandle = parent->windowHandle;
    window->windowRect = *rect;
    window->anchorFlags = anchorFlags;
    RegisterWithParent_(window, parent);
    return Finish_(window, ZelWindowCreateChild_(window, border));
}

ZelWindow* ZelWindowConstructInNativeWindow(ZelWindow* window, ZelNativeWindow parent, const ZelRectangle* rect,
                                            ZelBool border, ZelWindowEventCallback callback, void* callbackData,
                                            ZelAllocator* allocator)
{
    if (ZelWindowConstructCommon_(window, (uint32_t)Width_(rect), (uint32_t)Height_(rect), callback, callbackData,
                                  allocator) == NULL)
        return Finish_(window, ZEL_FALSE);
    // A native parent has no child list to join, so the child is not moved by
    // ZelWindowMoveChildren_.
    window->parentHandle = parent;
    window->windowRect = *rect;
    return Finish_(window, ZelWindowCreateChild_(window, border));
}

ZelWindow* ZelWindowConstructFullScreenOnMonitorIndex(ZelWindow* window, uint32_t monitor, const char* title,
                                                      ZelWindowEventCallback callback, void* callbackData,
                                                      ZelAllocator* allocator)
{
    // The size is a nominal 1 by 1 at this stage; the monitor is first passed on in the create
    // call below.
    if (ZelWindowConstructCommon_(window, 1, 1, callback, callbackData, allocator) == NULL)
        return Finish_(window, ZEL_FALSE);
    return Finish_(window, ZelWindowCreateFullScreenOnMonitorIndex_(window, monitor, title));
}

ZelWindow* ZelWindowConstructFullScreen(ZelWindow* window, const char* title, const ZelScreen* screen,
                                        ZelWindowEventCallback callback, void* callbackData,
                                        ZelAllocator* allocator)
{
    if (ZelWindowConstructCommon_(window, 1, 1, callback, callbackData, allocator) == NULL)
        return Finish_(window, ZEL_FALSE);
    return Finish_(window, ZelWindowCreateFullScreen_(window, title, screen));
}

void ZelWindowStopRenderThread_(ZelWindow* window)
{
    // The flag is set before the signal, so a thread woken from its wait sees it and leaves the
    // loop.
    window->stopping.store(1);
    ZelSemaphoreRelease_(&window->frameSignal);
    /* The native window may go on the message loop while the owner destroys the record. */
    if (window->renderThreadStarted.exchange(0) != 0)
    {
        ZelThreadJoin(&window->renderThread);
        ZelThreadDestruct(&window->renderThread);
    }
}

// The render thread ends first, because it uses the renderer, the queue and the locks destructed
// below. The event callback is cleared before the native window closes, so closing no longer finds
// it. The locks go after the data they guard.
void ZelWindowDestruct(ZelWindow* window)
{
    ZelWindowStopRenderThread_(window);
    window->eventCallback.store(NULL);
    UnregisterFromParent_(window);
    ZelMutexLock(&window->childrenLock);
    // Children may outlive this window; clearing their pointer keeps their own destruction from
    // reaching into this list.
    for (ZelWindow** it = window->children.begin; it != window->children.end; ++it)
        (*it)->parentWindow = NULL;
    ZelMutexUnlock(&window->childrenLock);
    ZelWindowClose_(window);
    ZelVectorDestruct(&window->labels);
    ZelMutexDestruct(&window->labelLock);
    ZelVectorDestruct(&window->children);
    ZelMutexDestruct(&window->childrenLock);
    ZelWindowFrameEntryDestruct(&window->lastFrame);
    ZelWindowFrameQueueDestruct(&window->frameQueue);
    ZelSemaphoreDestruct(&window->frameSignal);
    ZelSemaphoreDestruct(&window->renderDoneSignal);
    ZelMutexDestruct(&window->queueLock);
    ZelMutexDestruct(&window->syncCallLock);
    ZelStringDestruct(&window->name);
}

/* Admission and geometry. */

static int32_t PanOffset_(int32_t current, int32_t excess, ZelBool panning, ZelBool sizeChanged, uint32_t alignment)
{
    // A picture that fits, or any picture while panning is off, is centred: 200 spare pixels give
    // offset 100, and -200 gives -100, which cuts both sides equally.
    if (!panning || excess >= 0)
        return excess / 2;
    // A new placement starts at the edge the alignment names. With an excess of -200 the offset is
    // 0 for alignment 0, -100 for 1 and -200 for other values.
    if (sizeChanged)
        return alignment == 0 ? 0 : alignment == 1 ? excess / 2 : excess;
    // Otherwise the user's position is kept but limited to the range from excess to 0, so that no
    // gap opens beside an oversized picture.
    if (current < excess)
        return excess;
    if (current > 0)
        return 0;
    return current;
}

void ZelWindowUpdateVideoGeometry_(ZelWindow* window, uint32_t frameWidth, uint32_t frameHeight,
                                   uint32_t pixelWidth, uint32_t pixelHeight, ZelBool* fit)
{
    *fit = ZEL_FALSE;
    uint32_t pictureWidth = PictureWidth_(frameWidth, pixelWidth, pixelHeight);
    uint32_t pictureHeight = frameHeight;
    // An empty frame, such as one without dimensions, leaves the placement as it was.
    if (pictureWidth == 0 || pictureHeight == 0)
        return;
    int32_t clientWidth = Width_(&window->clientRect);
    int32_t clientHeight = Height_(&window->clientRect);
    ZelBool sizeChanged = ZEL_FALSE;
    // The size is computed again only for a new picture size or after a setter marked it invalid;
    // other frames just have their offsets brought up to date. In this branch window modes 2 and 3
    // also ask the caller, through fit, to resize the window.
    if (!window->videoGeometryValid || pictureWidth != window->videoWidth || pictureHeight != window->videoHeight)
    {
        window->videoWidth = pictureWidth;
        window->videoHeight = pictureHeight;
        *fit = window->windowMode == 2 || window->windowMode == 3;
        sizeChanged = ZEL_TRUE;
        switch (window->scalingMode)
        {
        case 0:
            window->videoRect = {0, 0, (int32_t)pictureWidth, (int32_t)pictureHeight};
            break;
        case 3:
        {
            // Mode 3 uses the largest whole multiple that fits both ways. A 640 by 480 picture in
            // 1920 by 1080 allows 3 and 2, so it is shown at 1280 by 960. If not even one fits,
            // the multiple is 1 and the picture exceeds the client area.
            uint32_t kx = clientWidth > 0 ? (uint32_t)clientWidth / pictureWidth : 0;
            uint32_t ky = clientHeight > 0 ? (uint32_t)clientHeight / pictureHeight : 0;
            uint32_t k = kx < ky ? kx : ky;
            if (k == 0)
                k = 1;
            window->videoRect = {0, 0, (int32_t)(k * pictureWidth), (int32_t)(k * pictureHeight)};
            break;
        }
        default:
            window->videoRect = window->clientRect;
            ZelRectangleFitAspectRatio(&window->videoRect, pictureWidth, pictureHeight,
                                       window->scalingMode == 2 ? ZEL_TRUE : ZEL_FALSE);
            break;
        }
        window->videoGeometryValid = 1;
    }
    // Only the size of the rectangle computed above is used; its position is replaced by the
    // offsets below. In the 1280 by 960 example the excess is 640 and 120, so the offsets become
    // 320 and 60.
    int32_t videoWidth = Width_(&window->videoRect);
    int32_t videoHeight = Height_(&window->videoRect);
    int32_t excessX = clientWidth - videoWidth;
    int32_t excessY = clientHeight - videoHeight;
    window->videoExceedsClient = excessX < 0 || excessY < 0;
    window->panOffsetX =
        PanOffset_(window->panOffsetX, excessX, window->panningEnabled, sizeChanged, window->horizontalAlignment);
    window->panOffsetY =
        PanOffset_(window->panOffsetY, excessY, window->panningEnabled, sizeChanged, window->verticalAlignment);
    window->videoRect = {window->panOffsetX, window->panOffsetY, window->panOffsetX + videoWidth,
                         window->panOffsetY + videoHeight};
}

void ZelWindowFitToVideo_(ZelWindow* window)
{
    // Sizes the window to the video: mode 2 takes the picture's size, while mode 3 keeps the
    // client width and derives the height. A client of 800 by 600 showing 1280 by 720 needs 800 *
    // 720 / 1280 = 450 rows, so the bottom edge moves up by 150. Other modes return without
    // change.
    ZelMutexHold hold(&window->queueLock);
    ZelRectangle rect = window->windowRect;
    int32_t clientWidth = Width_(&window->clientRect);
    int32_t clientHeight = Height_(&window->clientRect);
    if (window->windowMode == 2)
    {
        // Adding just the difference preserves whatever the window rectangle has beyond the client
        // area.
        rect.right += (int32_t)window->videoWidth - clientWidth;
        rect.bottom += (int32_t)window->videoHeight - clientHeight;
    }
    else if (window->windowMode == 3 && window->videoWidth != 0)
        rect.bottom += (int32_t)((int64_t)clientWidth * window->videoHeight / window->videoWidth) - clientHeight;
    else
        return;
    /* Placing waits for the message-loop thread, which takes this lock itself. */
    hold.Release();
    ZelWindowSetRect(window, &rect);
}

/* A null rectangle is the frame variant: the frame becomes the last frame and sets the geometry. */
static ZelBool ZelWindowRenderVideoFrameToRect_(ZelWindow* window, const ZelVideoFrame* frame, const ZelRectangle* rect,
                                                ZelBool synchronous)
{
    if (window->stopping.load())
        return ZEL_FALSE;
    uint32_t delay = window->renderDelay.load();
    {
        ZelMutexHold hold(&window->queueLock);
        size_t size = ZelWindowFrameQueueSize(&window->frameQueue);
        // Checked before the conversion, so that a frame that will be refused costs little. Here
        // the arriving frame is the one lost, not a queued one. The lock is released afterwards so
        // that the render thread is not held up by the conversion.
        if (delay == 0 && size >= window->queueLimit)
        {
            LOG_(DEBUG, "Dropping frame for (%s) due to queue limit of %lu. Delay is %dms.", Name_(window),
                 (unsigned long)window->queueLimit, 0);
            return ZEL_FALSE;
        }
        if (size >= kHardQueueLimit_)
        {
            LOG_(DEBUG, "Dropping frame for (%s) due to queue limit of %d. Delay is %dms.", Name_(window),
                 (int)kHardQueueLimit_, (int)delay);
            return ZEL_FALSE;
        }
    }
    ZelWindowFrameEntry entry;
    if (frame != NULL)
    {
        // A missing or zero pixel aspect ratio is taken as square pixels.
        size_t pixelWidth = 1, pixelHeight = 1;
        if (!ZelVideoFrameGetPixelAspectRatio(frame, &pixelWidth, &pixelHeight) || pixelWidth == 0 ||
            pixelHeight == 0)
            pixelWidth = pixelHeight = 1;
        ZelVideoFrame converted;
        // The queue receives I420: such a frame is copied, any other is converted. The time is
        // later read from the original frame.
        if (ZelVideoFrameGetFormat(frame) == ZEL_MEDIAFORMAT_I420)
        {
            if (ZelVideoFrameConstructCopy(&converted, frame) == NULL)
                return ZEL_FALSE;
        }
        else if (ZelVideoFrameConstructWithFormat(&converted, ZEL_MEDIAFORMAT_I420, frame, window->allocator) == NULL)
            return ZEL_FALSE;
        ZelWindowFrameEntry* built = ZelWindowFrameEntryConstruct(
            &entry, &converted, ZelMediaFrameGetElapsedTime(frame), (uint32_t)pixelWidth, (uint32_t)pixelHeight,
            synchronous);
        ZelVideoFrameDestruct(&converted);
        if (built == NULL)
            return ZEL_FALSE;
    }
    else
    {
        ZelMutexHold hold(&window->queueLock);
        // Without a frame the last one is queued again, for instance to redraw it. Its marks are
        // replaced by those of this call.
        if (ZelWindowFrameEntryConstructCopy(&entry, &window->lastFrame) == NULL)
            return ZEL_FALSE;
        entry.synchronous = synchronous ? 1 : 0;
        entry.dropped = 0;
    }
    ZelBool fit = ZEL_FALSE;
    ZelBool pushed;
    {
        ZelMutexHold hold(&window->queueLock);
        // The push and the geometry update share one hold, so the render thread cannot pop the
        // frame with the placement of the one before.
        if (rect == NULL)
        {
            ZelWindowFrameEntryDestruct(&window->lastFrame);
            ZelWindowFrameEntryConstructCopy(&window->lastFrame, &entry);
            // Nobody waits on the stored frame; a later redraw sets its own mark.
            window->lastFrame.synchronous = 0;
            pushed = ZelWindowFrameQueuePush(&window->frameQueue, &entry);
            ZelWindowUpdateVideoGeometry_(window, ZelVideoFrameGetWidth(&entry.frame),
                                          ZelVideoFrameGetHeight(&entry.frame), entry.pixelWidth, entry.pixelHeight,
                                          &fit);
        }
        else
        {
            pushed = ZelWindowFrameQueuePush(&window->frameQueue, &entry);
            // The caller's rectangle replaces the computed one, also for entries that are still
            // queued, as the thread reads it when popping. Marking the geometry invalid makes the
            // next frame without a rectangle compute its own.
            window->videoRect = *rect;
            window->videoGeometryValid = 0;
        }
    }
    ZelWindowFrameEntryDestruct(&entry);
    // Done after queueLock is released, because ZelWindowFitToVideo_ takes it itself.
    if (fit)
        ZelWindowFitToVideo_(window);
    /* Released even when the push failed: the render thread then finds the queue as it was. */
    ZelSemaphoreRelease_(&window->frameSignal);
    return pushed;
}

static ZelBool ZelWindowRenderVideoFrame_(ZelWindow* window, const ZelVideoFrame* frame, ZelBool synchronous)
{
    return ZelWindowRenderVideoFrameToRect_(window, frame, NULL, synchronous);
}

static uint32_t AdmitAndWait_(ZelWindow* window, const ZelVideoFrame* frame, const ZelRectangle* rect)
{
    // Held until the answer arrives, because the window has one result field and one done signal:
    // two waiting callers could otherwise take each other's answer.
    ZelMutexHold hold(&window->syncCallLock);
    if (!(rect != NULL ? ZelWindowRenderVideoFrameToRect_(window, frame, rect, ZEL_TRUE)
                       : ZelWindowRenderVideoFrame_(window, frame, ZEL_TRUE)))
        return 0;
    // Reached only if the entry was queued. The wait ends when the entry is drawn, discarded or
    // found in the queue as the render thread ends; in the last two cases the result is 0.
    ZelSemaphoreWait(&window->renderDoneSignal);
    return window->syncResult.load();
}

ZelBool ZelWindowRenderVideoFrame(ZelWindow* window, const ZelVideoFrame* frame)
{
    return ZelWindowRenderVideoFrame_(window, frame, ZEL_FALSE);
}

uint32_t ZelWindowRenderVideoFrameSync(ZelWindow* window, const ZelVideoFrame* frame)
{
    return AdmitAndWait_(window, frame, NULL);
}

ZelBool ZelWindowRenderVideoFrameToRect(ZelWindow* window, const ZelVideoFrame* frame, const ZelRectangle* rect)
{
    return ZelWindowRenderVideoFrameToRect_(window, frame, rect, ZEL_FALSE);
}

uint32_t ZelWindowRenderVideoFrameToRectSync(ZelWindow* window, const ZelVideoFrame* frame,
                                             const ZelRectangle* rect)
{
    return AdmitAndWait_(window, frame, rect);
}

static ZelBool ZelWindowClear_(ZelWindow* window, ZelBool synchronous)
{
    if (window->stopping.load())
        return ZEL_FALSE;
    ZelVideoFrame empty;
    if (ZelVideoFrameConstructDefault(&empty, window->allocator) == NULL)
        return ZEL_FALSE;
    ZelWindowFrameEntry entry;
    // A clear travels through the queue as an empty frame with time 0. It is not subject to the
    // queue limits, so it is taken even when frames are being refused.
    ZelWindowFrameEntry* built = ZelWindowFrameEntryConstruct(&entry, &empty, 0, 1, 1, synchronous);
    ZelVideoFrameDestruct(&empty);
    if (built == NULL)
        return ZEL_FALSE;
    ZelBool pushed;
    {
        ZelMutexHold hold(&window->queueLock);
        // Earlier entries are marked and not popped: each has a count in frameSignal, and the
        // render thread removes one for each count and answers any synchronous caller.
        for (size_t i = 0; i < ZelWindowFrameQueueSize(&window->frameQueue); ++i)
            ZelWindowFrameQueueAt(&window->frameQueue, i)->dropped = 1;
        pushed = ZelWindowFrameQueuePush(&window->frameQueue, &entry);
    }
    ZelWindowFrameEntryDestruct(&entry);
    ZelSemaphoreRelease_(&window->frameSignal);
    return pushed;
}

void ZelWindowClear(ZelWindow* window)
{
    ZelWindowClear_(window, ZEL_FALSE);
}

uint32_t ZelWindowClearSync(ZelWindow* window)
{
    ZelMutexHold hold(&window->syncCallLock);
    if (!ZelWindowClear_(window, ZEL_TRUE))
        return 0;
    ZelSemaphoreWait(&window->renderDoneSignal);
    return window->syncResult.load();
}

/* Setters. */

ZelBool ZelWindowSetRenderDelay(ZelWindow* window, uint32_t milliseconds)
{
    ZelMutexHold hold(&window->queueLock);
    window->renderDelay.store(milliseconds);
    size_t size = ZelWindowFrameQueueSize(&window->frameQueue);
    if (size == 0)
        return ZEL_TRUE;
    // Measured from the newest queued entry and not from the clock.
    ZelTime newest = ZelWindowFrameQueueAt(&window->frameQueue, size - 1)->elapsedTime;
    for (size_t i = 0; i < size; ++i)
    {
        ZelWindowFrameEntry* entry = ZelWindowFrameQueueAt(&window->frameQueue, i);
        // Walks from the oldest entry and stops at the first that lies within the new delay. With
        // 100 ms and entries at 0, 50, 120 and 200 ms, the ages are 200, 150 and 80, so the first
        // two are marked.
        if (ZelTimeSubtractClamped(newest, entry->elapsedTime) <= (ZelTime)milliseconds * 1000000)
            break;
        LOG_(DEBUG, "Dropping frame for (%s) due to decreased delay of %dms.", Name_(window), (int)milliseconds);
        // Marked only, for the same count-keeping reason as in a clear.
        entry->dropped = 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelWindowSetRenderResultCallback(ZelWindow* window, ZelWindowRenderResultCallback callback)
{
    window->renderResultCallback.store(callback);
    return ZEL_TRUE;
}

void ZelWindowSetName(ZelWindow* window, const char* name)
{
    ZelMutexHold hold(&window->queueLock);
    ZelStringAssignCStr(&window->name, name != NULL ? name : "");
}

void ZelWindowSetScalingMode(ZelWindow* window, uint32_t mode)
{
    ZelMutexHold hold(&window->queueLock);
    // Setting the same mode again keeps the placement and the user's panning; a real change makes
    // the next frame compute both anew.
    if (window->scalingMode != mode)
    {
        window->scalingMode = mode;
        window->videoGeometryValid = 0;
    }
}

void ZelWindowSetWindowMode(ZelWindow* window, int32_t mode)
{
    int32_t previous;
    ZelBool known;
    {
        ZelMutexHold hold(&window->queueLock);
        previous = window->windowMode;
        window->windowMode = mode;
        /* The video's size, not its placement, which every new window size clears. */
        known = window->videoWidth != 0 && window->videoHeight != 0;
    }
    if (previous == mode)
        return;
    // Full screen is left before any fit, because the fit works from the current window and client
    // rectangles. These calls run without queueLock, which ZelWindowFitToVideo_ takes for itself.
    if (previous == 4)
        ZelWindowSetFullScreen_(window, ZEL_FALSE);
    if (mode == 4)
        ZelWindowSetFullScreen_(window, ZEL_TRUE);
    else if (known)
        ZelWindowFitToVideo_(window);
}

void ZelWindowSetBackgroundColor(ZelWindow* window, const uint8_t color[3])
{
    ZelMutexHold hold(&window->queueLock);
    for (int i = 0; i < 3; ++i)
        window->backgroundColor[i] = color[i];
}

void ZelWindowSetClientSize(ZelWindow* window, uint32_t width, uint32_t height)
{
    ZelRectangle rect;
    {
        ZelMutexHold hold(&window->queueLock);
        rect = window->windowRect;
        // Grows or shrinks the outer rectangle by the client difference: going from 800 to 1000
        // columns moves the right edge by 200, and the top left corner stays.
        rect.right += (int32_t)width - Width_(&window->clientRect);
        rect.bottom += (int32_t)height - Height_(&window->clientRect);
    }
    ZelWindowSetRect(window, &rect);
}

void ZelWindowAddLabel(ZelWindow* window, const ZelRendererLabel* label)
{
    ZelMutexHold hold(&window->labelLock);
    ZelVectorPushBack(&window->labels, label);
}

void ZelWindowClearLabels(ZelWindow* window)
{
    ZelMutexHold hold(&window->labelLock);
    ZelVectorClear(&window->labels);
}

void ZelWindowSetLabels(ZelWindow* window, const ZelRendererLabel* labels, size_t count)
{
    // Clearing and filling under one hold keeps other holders of the lock from seeing the list
    // half changed. The given labels must not lie in the window's own list, which is cleared
    // before they are copied.
    ZelMutexHold hold(&window->labelLock);
    ZelVectorClear(&window->labels);
    if (count != 0)
        ZelVectorInsertRange(&window->labels, window->labels.end, labels, labels + count);
}

ZelBool ZelWindowGetPreferredFormats(ZelWindow*, ZelVector<ZelMediaFormat>* formats)
{
    ZelMediaFormat i420;
    // I420 is the format the queue stores, so such frames need no conversion on their way in.
    ZelMediaFormatConstruct(&i420, ZEL_MEDIAFORMAT_I420);
    return ZelVectorPushBack(formats, &i420);
}

ZelBool ZelWindowGetSupportedFormats(ZelWindow* window, ZelVector<ZelMediaFormat>* formats)
{
    // The lookup gets the list that already holds the preferred format and is skipped if adding
    // that failed.
    return ZelWindowGetPreferredFormats(window, formats) && ZelVideoFrameGetConvertibleFormats(formats);
}

ZelBool ZelWindowUsesScene(ZelWindow*)
{
    return ZEL_TRUE;
}

void ZelWindowSetParentWindow(ZelWindow* window, ZelWindow* parent)
{
    // The window leaves the old parent's list before it is moved, so the old parent no longer
    // shifts it. It joins the new list last, and only if it has anchor flags.
    UnregisterFromParent_(window);
    ZelWindowReparent_(window, parent != NULL ? parent->windowHandle : 0);
    window->parentHandle = parent != NULL ? parent->windowHandle : 0;
    RegisterWithParent_(window, parent);
}

void ZelWindowSetParentNative(ZelWindow* window, ZelNativeWindow parent)
{
    // A native parent keeps no list, so parentWindow stays NULL from here on.
    UnregisterFromParent_(window);
    ZelWindowReparent_(window, parent);
    window->parentHandle = parent;
}

void ZelWindowMoveChildren_(ZelWindow* window, int32_t dx, int32_t dy)
{
    /* Held while the children move: a child that leaves or is destroyed on another thread waits. */
    ZelMutexHold hold(&window->childrenLock);
    if (ZelVectorSize(&window->children) == 0)
        return;
    ZEL_TEST_HOOK("ZelWindowMoveChildren_");
    for (ZelWindow** it = window->children.begin; it != window->children.end; ++it)
    {
        ZelWindow* child = *it;
        ZelRectangle rect = child->windowRect;
        // Flag 4 ties the right edge to the parent's, and flag 8 also holds the left edge. With dx
        // 20, a child from 10 to 110 moves to 30 to 130 with flag 4 alone and stretches to 10 to
        // 130 with both.
        if (child->anchorFlags & 4)
        {
            if (!(child->anchorFlags & 8))
                rect.left += dx;
            rect.right += dx;
        }
        // The same for the height: flag 2 moves the bottom edge, and flag 1 holds the top, so both
        // together stretch the child.
        if (child->anchorFlags & 2)
        {
            if (!(child->anchorFlags & 1))
                rect.top += dy;
            rect.bottom += dy;
        }
        ZelWindowSetRect(child, &rect);
    }
}
