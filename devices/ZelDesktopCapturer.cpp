#include "devices/ZelDesktopCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

static std::atomic<int> gZelDesktopCapturerLogCategory_{-1};

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, gZelDesktopCapturerLogCategory_, __VA_ARGS__)

ZelBool ZelDesktopCapturerInitialize(void)
{
    gZelDesktopCapturerLogCategory_ = ZelLogRegisterCategory("ZelDesktopCapturer", "Desktop Capturer Logging");
    return gZelDesktopCapturerLogCategory_ >= 0;
}

void ZelDesktopCapturerUninitialize(void)
{
    gZelDesktopCapturerLogCategory_ = -1;
}

int ZelDesktopCapturerGetLogCategory(void)
{
    return gZelDesktopCapturerLogCategory_;
}

ZelDesktopCapturer* ZelDesktopCapturerConstruct(ZelDesktopCapturer* capturer, ZelScreen* screen,
                                                ZelAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->options = 0;
    capturer->frameInterval = 333333333;
    capturer->screen = screen;
    capturer->callback = NULL;
    capturer->callbackData = NULL;
    capturer->impl = NULL;
    capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopped;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    ZelTreeConstruct(&capturer->precludedWindows, allocator);
    ZelTreeConstruct(&capturer->precludedNames, allocator);
    if (ZelDesktopCapturerConstruct_(capturer) == NULL)
    {
        LOG_(DEBUG, "ZelDesktopCapturerConstruct_ failed");
        ZelTreeDestruct(&capturer->precludedNames);
        ZelTreeDestruct(&capturer->precludedWindows);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    ZelDesktopCapturerSetState(capturer, ZEL_WINDOWCAPTURERSTATE_Stopped);
    capturer->frameCount = 0;
    return capturer;
}

void ZelDesktopCapturerDestruct(ZelDesktopCapturer* capturer)
{
    ZelDesktopCapturerStop(capturer);
    ZelDesktopCapturerDestruct_(capturer);
    ZelTreeDestruct(&capturer->precludedNames);
    ZelTreeDestruct(&capturer->precludedWindows);
    ZelMutexDestruct(&capturer->lock);
}

static const char* ScreenName_(const ZelDesktopCapturer* capturer)
{
    return capturer->screen != NULL ? ZelStringCStr(&capturer->screen->name) : "";
}

static const char* ScreenId_(const ZelDesktopCapturer* capturer)
{
    return capturer->screen != NULL ? ZelStringCStr(&capturer->screen->id) : "";
}

ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer* capturer, uint32_t options, ZelTime frameInterval,
                                ZelDesktopCapturerCallback callback, void* callbackData)
{
    /* Stopping ends as the capture thread ends: its own callback, starting again after a stop there,
       cannot wait for that and keeps the thread running instead. */
    const ZelBool own = ZelDesktopCapturerOnCaptureThread_(capturer);
    ZelWindowCapturerState state = ZelDesktopCapturerGetState(capturer);
    while (state == ZEL_WINDOWCAPTURERSTATE_Stopping && !own)
    {
        state = ZelDesktopCapturerGetState(capturer);
        ZelThreadSleep(100 * 1000 * 1000);
    }
    ZelMutexHold hold(&capturer->lock);
    if (capturer->state != ZEL_WINDOWCAPTURERSTATE_Stopped &&
        !(own && capturer->state == ZEL_WINDOWCAPTURERSTATE_Stopping))
        return ZEL_FALSE;
    /* After another thread's stop, that thread is waiting for this one to end: the stop wins. */
    if (capturer->state == ZEL_WINDOWCAPTURERSTATE_Stopping && !ZelDesktopCapturerStoppedOnCaptureThread_(capturer))
    {
        LOG_(DEBUG, "Start refused on the capture thread: another thread is stopping the capturer");
        return ZEL_FALSE;
    }
    capturer->options = options;
    capturer->frameInterval = frameInterval;
    capturer->callback = callback;
    capturer->state = ZEL_WINDOWCAPTURERSTATE_Started;
    capturer->callbackData = callbackData;
    if (!ZelDesktopCapturerStart_(capturer))
    {
        capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopped;
        return ZEL_FALSE;
    }
    LOG_(INFO, "Desktop capturer started for screen %s (%s)", ScreenName_(capturer), ScreenId_(capturer));
    return ZEL_TRUE;
}

void ZelDesktopCapturerStop(ZelDesktopCapturer* capturer)
{
    {
        ZelMutexHold hold(&capturer->lock);
        if (capturer->state != ZEL_WINDOWCAPTURERSTATE_Started)
            return;
        if (capturer->screen != NULL)
        {
            capturer->screen->callback = NULL;
            capturer->screen->callbackData = NULL;
        }
        capturer->state = ZEL_WINDOWCAPTURERSTATE_Stopping;
    }
    /* The capture thread makes the state Stopped as it ends: a stop from its own callback cannot wait
       for it, and the next start waits while the state is Stopping instead, then joins a thread that
       no longer needs the lock. */
    ZelDesktopCapturerStop_(capturer);
    LOG_(INFO, "Desktop capturer stopped for screen %s (%s)", ScreenName_(capturer), ScreenId_(capturer));
}

ZelBool ZelDesktopCapturerIsStarted(ZelDesktopCapturer* capturer)
{
    return ZelDesktopCapturerGetState(capturer) == ZEL_WINDOWCAPTURERSTATE_Started;
}

ZelDesktopCapturer* ZelDesktopCapturerSetCallbackData(ZelDesktopCapturer* capturer, void* data)
{
    capturer->callbackData = data;
    return capturer;
}

void* ZelDesktopCapturerGetCallbackData(const ZelDesktopCapturer* capturer)
{
    return capturer->callbackData;
}

ZelScreen* ZelDesktopCapturerGetScreen(const ZelDesktopCapturer* capturer)
{
    return capturer->screen;
}

uint32_t ZelDesktopCapturerGetFrameCount(const ZelDesktopCapturer* capturer)
{
    return __atomic_load_n(&capturer->frameCount, __ATOMIC_RELAXED);
}

ZelBool ZelDesktopCapturerPrecludeWindow(ZelDesktopCapturer* capturer, uint32_t windowId)
{
    return ZelTreeInsert(&capturer->precludedWindows, &windowId).second;
}

uint32_t ZelDesktopCapturerUnprecludeWindow(ZelDesktopCapturer* capturer, uint32_t windowId)
{
    return ZelTreeEraseKey(&capturer->precludedWindows, &windowId);
}

void ZelDesktopCapturerClearPrecludedWindows(ZelDesktopCapturer* capturer)
{
    ZelTreeClear(&capturer->precludedWindows);
}

ZelBool ZelDesktopCapturerPrecludeName(ZelDesktopCapturer* capturer, const ZelString* name)
{
    return ZelTreeInsert(&capturer->precludedNames, name).second;
}

uint32_t ZelDesktopCapturerUnprecludeName(ZelDesktopCapturer* capturer, const ZelString* name)
{
    return ZelTreeEraseKey(&capturer->precludedNames, name);
}

void ZelDesktopCapturerClearPrecludedNames(ZelDesktopCapturer* capturer)
{
    ZelTreeClear(&capturer->precludedNames);
}

ZelWindowCapturerState ZelDesktopCapturerGetState(ZelDesktopCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->state;
}

void ZelDesktopCapturerSetState(ZelDesktopCapturer* capturer, ZelWindowCapturerState state)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->state = state;
}

ZelBool ZelDesktopCapturerCapture(ZelDesktopCapturer* capturer, uint32_t options, ZelVideoFrame* frame)
{
    ZelMutexHold hold(&capturer->lock);
    return ZelDesktopCapturerCapture_(capturer, options, frame);
}

void ZelDesktopCapturerExecuteCallback(ZelDesktopCapturer* capturer, ZelVideoFrame* frame, void* callbackData)
{
    // The stop keeps the callback so that a capture finishing during the join is still delivered.
    ZelDesktopCapturerCallback callback = __atomic_load_n(&capturer->callback, __ATOMIC_ACQUIRE);
    if (callback != NULL)
        callback(capturer, frame, callbackData);
    __atomic_add_fetch(&capturer->frameCount, 1, __ATOMIC_RELAXED);
}
