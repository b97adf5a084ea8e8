/*
 * Holds the platform-independent half of a window capturer: state, settings, callback and lock,
 * with the window work passed to platform functions such as ZelWindowCapturerCapture_. Start
 * records the settings and starts the platform's capture thread, which delivers frames through
 * ZelWindowCapturerExecuteCallback. Stop moves the state to Stopping and asks the platform to end
 * the capture; Stopped follows as the capture thread ends. The lock guards state and callback but
 * is not held while the callback runs, so a callback may itself call Stop and Start.
 */
#include "devices/ZelWindowCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

static std::atomic<int> gZelWindowCapturerLogCategory_{-1};

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, gZelWindowCapturerLogCategory_, __VA_ARGS__)

// In nanoseconds, so 100 ms between two looks at the state.
static const ZelTime kStoppingStep_ = 100 * 1000 * 1000;

ZelBool ZelWindowCapturerInitialize(void)
{
    gZelWindowCapturerLogCategory_ = ZelLogRegisterCategory("ZelWindowCapturer", "Window Capturer Logging");
    return ZelWindowCapturerPlatformInitialize_();
}

void ZelWindowCapturerUninitialize(void)
{
    gZelWindowCapturerLogCategory_ = -1;
    ZelWindowCapturerPlatformUninitialize_();
}

int ZelWindowCapturerGetLogCategory(void)
{
    return gZelWindowCapturerLogCategory_;
}

ZelWindowCapturer* ZelWindowCapturerConstruct(ZelWindowCapturer* capturer, const uint32_t* windowId,
                                              ZelAllocator* allocator)
{
    capturer->impl = NULL;
    capturer->allocator = allocator;
    capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopped;
    capturer->frameInterval = 0;
    capturer->options = 0;
    capturer->callback = NULL;
    capturer->callbackData = NULL;
    capturer->processId = 0;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    // The identifier is copied, so the caller's variable need not outlive this call.
    capturer->windowId = *windowId;
    capturer->peerWindow = 0;
    if (ZelStringConstructDefault(&capturer->applicationName, allocator) == NULL)
    {
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    if (ZelStringConstructDefault(&capturer->executableName, allocator) == NULL)
    {
        ZelStringDestruct(&capturer->applicationName);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    // The platform part is constructed after the lock, the strings and the settings, so it can
    // rely on them. Each failure undoes the earlier steps in reverse order.
    if (ZelWindowCapturerConstruct_(capturer) == NULL)
    {
        LOG_(ERROR, "ZelWindowCapturerConstruct_ failed");
        ZelStringDestruct(&capturer->executableName);
        ZelStringDestruct(&capturer->applicationName);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    capturer->frameCount = 0;
    return capturer;
}

void ZelWindowCapturerDestruct(ZelWindowCapturer* capturer)
{
    // Capture has to end before the platform part goes, and the strings and the lock go last
    // because both calls still receive the whole capturer.
    ZelWindowCapturerStop(capturer);
    ZelWindowCapturerDestruct_(capturer);
    ZelStringDestruct(&capturer->executableName);
    ZelStringDestruct(&capturer->applicationName);
    ZelMutexDestruct(&capturer->lock);
}

ZelBool ZelWindowCapturerStart(ZelWindowCapturer* capturer, uint32_t options, ZelTime frameInterval,
                               ZelWindowCapturerCallback callback, void* callbackData)
{
    /* Stopping ends as the capture thread ends: its own callback, starting again after a stop there,
       cannot wait for that and keeps the thread running instead. */
    const ZelBool own = ZelWindowCapturerOnCaptureThread_(capturer);
    // Waits out a stop that is still in progress instead of refusing the start. The lock is taken
    // anew for each look, which lets the capture thread take it to finish.
    ZelWindowCapturerState state = ZelWindowCapturerGetState(capturer);
    while (state == ZEL_WINDOWCAPTURERSTATE_Stopping && !own)
    {
        state = ZelWindowCapturerGetState(capturer);
        ZelThreadSleep(kStoppingStep_);
        LOG_(DEBUG, "Waiting for state to transition from stopping to stopped.");
    }
    // The state is tested again under the lock, because another thread may have started the
    // capturer since the loop last read it.
    ZelMutexHold hold(&capturer->lock);
    if (capturer->state != ZEL_WINDOWCAPTURERSTATE_Stopped &&
        !(own && capturer->state == ZEL_WINDOWCAPTURERSTATE_Stopping))
        return ZEL_FALSE;
    /* After another thread's stop, that thread is waiting for this one to end: the stop wins. */
    if (capturer->state == ZEL_WINDOWCAPTURERSTATE_Stopping && !ZelWindowCapturerStoppedOnCaptureThread_(capturer))
    {
        LOG_(DEBUG, "Start refused on the capture thread: another thread is stopping the capturer");
        return ZEL_FALSE;
    }
    capturer->options = options;
    capturer->frameInterval = frameInterval;
    capturer->callback = callback;
    // Started is set before the platform start and the lock is kept throughout, so a new capture
    // thread asking for the state waits for this function to finish and then sees the final
    // settings.
    capturer->state = ZEL_WINDOWCAPTURERSTATE_Started;
    capturer->callbackData = callbackData;
    if (!ZelWindowCapturerStart_(capturer))
    {
        capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopped;
        return ZEL_FALSE;
    }
    LOG_(INFO, "Window capturer started for window %u", capturer->windowId);
    return ZEL_TRUE;
}

// Has an effect only in the Started state, so a second Stop, or one before any Start, returns at
// once.
void ZelWindowCapturerStop(ZelWindowCapturer* capturer)
{
    {
        ZelMutexHold hold(&capturer->lock);
        if (capturer->state != ZEL_WINDOWCAPTURERSTATE_Started)
            return;
        // Clearing the callback and leaving Started in one hold means that ExecuteCallback sees
        // both changes or neither. A call that copied the callback earlier can still be running.
        capturer->callback = NULL;
        capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopping;
    }
    // Called after the lock is released: the capture thread needs the lock to read the state, so
    // waiting here for its end while holding it would block both.
    ZelWindowCapturerStop_(capturer);
    LOG_(INFO, "Window capturer stopped for window %u", capturer->windowId);
}

ZelBool ZelWindowCapturerIsStarted(ZelWindowCapturer* capturer)
{
    return ZelWindowCapturerGetState(capturer) == ZEL_WINDOWCAPTURERSTATE_Started;
}

ZelWindowCapturer* ZelWindowCapturerSetCallbackData(ZelWindowCapturer* capturer, void* data)
{
    capturer->callbackData = data;
    return capturer;
}

void* ZelWindowCapturerGetCallbackData(const ZelWindowCapturer* capturer)
{
    return capturer->callbackData;
}

ZelBool ZelWindowCapturerSetFrameInterval(ZelWindowCapturer* capturer, ZelTime frameInterval)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->frameInterval = frameInterval;
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerSetPeerWindow(ZelWindowCapturer* capturer, uint32_t peerWindow)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->peerWindow = peerWindow;
    return ZEL_TRUE;
}

const ZelString* ZelWindowCapturerGetApplicationName(const ZelWindowCapturer* capturer)
{
    // Points into the capturer, so it is valid only while the capturer exists and is not the
    // caller's to destruct.
    return &capturer->applicationName;
}

const ZelString* ZelWindowCapturerGetExecutableName(const ZelWindowCapturer* capturer)
{
    return &capturer->executableName;
}

uint32_t ZelWindowCapturerGetProcessId(const ZelWindowCapturer* capturer)
{
    return capturer->processId;
}

const uint32_t* ZelWindowCapturerGetWindowId(const ZelWindowCapturer* capturer)
{
    return &capturer->windowId;
}

uint32_t ZelWindowCapturerGetFrameCount(const ZelWindowCapturer* capturer)
{
    // Relaxed order is enough for a bare counter; reading it says nothing about whether other data
    // of that frame is visible yet.
    return __atomic_load_n(&capturer->frameCount, __ATOMIC_RELAXED);
}

ZelBool ZelWindowCapturerIsOwnProcess(ZelWindowCapturer* capturer)
{
    return ZelWindowCapturerIsOwnProcess_(capturer);
}

ZelString* ZelWindowCapturerGetTitle(ZelWindowCapturer* capturer, ZelString* title)
{
    ZelWindowCapturerGetTitle_(capturer, title);
    return title;
}

ZelBool ZelWindowCapturerGetWindowRectangle(ZelWindowCapturer* capturer, ZelRectangle* rectangle)
{
    return ZelWindowCapturerGetWindowRectangle_(capturer, rectangle);
}

// Orders by width, then height, then format. Because the format counts, two 32x32 icons in
// different formats are not equal and both stay in the list.
static bool IconLess_(const ZelVideoFrame* a, const ZelVideoFrame* b)
{
    uint32_t aw = ZelVideoFrameGetWidth(a), bw = ZelVideoFrameGetWidth(b);
    if (aw != bw)
        return aw < bw;
    uint32_t ah = ZelVideoFrameGetHeight(a), bh = ZelVideoFrameGetHeight(b);
    if (ah != bh)
        return ah < bh;
    ZelMediaFormat af, bf;
    ZelMediaFormatConstruct(&af, ZelVideoFrameGetFormat(a));
    ZelMediaFormatConstruct(&bf, ZelVideoFrameGetFormat(b));
    return ZelMediaFormatLess(&af, &bf);
}

// Quicksort in place: the left part is sorted by recursion, the right part by the next turn of the
// loop. Frames are moved by swapping handles, not pixels.
static void IconSort_(ZelVideoFrame* first, size_t count)
{
    while (count > 1)
    {
        // Taking the middle element as pivot keeps an already sorted list from splitting into the
        // most uneven parts.
        if (count > 2)
            ZelSharedPtrSwap(&first[count / 2], &first[count - 1]);
        ZelVideoFrame* pivot = &first[count - 1];
        size_t store = 0;
        // Everything before store is less than the pivot. For widths 48, 16, 32 the first swap
        // makes 48, 32, 16 with pivot 16; nothing is less, store stays 0, and the pivot moves to
        // the front.
        for (size_t i = 0; i + 1 < count; ++i)
            if (IconLess_(&first[i], pivot))
                ZelSharedPtrSwap(&first[i], &first[store++]);
        ZelSharedPtrSwap(&first[store], pivot);
        IconSort_(first, store);
        first += store + 1;
        count -= store + 1;
    }
}

void ZelWindowCapturerSortUniqueIcons_(ZelVector_ZelVideoFrame* icons)
{
    size_t count = ZelVectorSize(icons);
    IconSort_(icons->begin, count);
    // The first test covers an empty list, the second a last element without a neighbour. The end
    // is read anew each turn because erasing moves it.
    for (ZelVideoFrame* it = icons->begin; it != icons->end && it + 1 != icons->end;)
    {
        // Neither being less means equal. The later one goes and the position stays, so widths 16,
        // 16, 16 of equal height and format shrink to one icon in two turns.
        if (!IconLess_(it, it + 1) && !IconLess_(it + 1, it))
            ZelVectorErase(icons, it + 1);
        else
            ++it;
    }
}

ZelBool ZelWindowCapturerGetApplicationIcons(ZelWindowCapturer* capturer, ZelVector_ZelVideoFrame* icons)
{
    // Sorting also runs after a failure, and it covers whatever the vector holds, including frames
    // that were in it before the call.
    ZelBool ok = ZelWindowCapturerGetApplicationIcons_(capturer, icons);
    ZelWindowCapturerSortUniqueIcons_(icons);
    return ok;
}

ZelWindowCapturerState ZelWindowCapturerGetState(ZelWindowCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->state;
}

void ZelWindowCapturerSetState(ZelWindowCapturer* capturer, ZelWindowCapturerState state)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->state = state;
}

ZelBool ZelWindowCapturerCapture(ZelWindowCapturer* capturer, uint32_t options,
                                 ZelWindowCapturerWindowState* windowState, ZelRectangle* rectangle,
                                 ZelVideoFrame* frame)
{
    // The lock is held for the whole platform capture, so calls such as Stop or SetFrameInterval
    // wait until it is done.
    ZelMutexHold hold(&capturer->lock);
    return ZelWindowCapturerCapture_(capturer, options, windowState, rectangle, frame);
}

void ZelWindowCapturerExecuteCallback(ZelWindowCapturer* capturer, ZelWindowCapturerWindowState windowState,
                                      const ZelRectangle* rectangle, ZelVideoFrame* frame, void* callbackData)
{
    ZelWindowCapturerCallback callback;
    ZelWindowCapturerState state;
    {
        // Both are copied under the lock and used outside it; a callback run with the lock held
        // would block as soon as it asked for the state or called Stop.
        ZelMutexHold hold(&capturer->lock);
        callback = capturer->callback;
        state = capturer->state;
    }
    if (callback != NULL && state == ZEL_WINDOWCAPTURERSTATE_Started)
    {
        LOG_(DEBUG, "Window capturer callback called");
        callback(capturer, windowState, rectangle, frame, callbackData);
    }
    // Counts each call, even when no callback was run, and wraps to 0 after 4294967295.
    __atomic_add_fetch(&capturer->frameCount, 1, __ATOMIC_RELAXED);
}
