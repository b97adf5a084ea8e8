/*
 * Grabs one screen's rectangle from the X root window at a fixed rate and hands it to the
 * capturer's callback as a BGRA frame. ZelDesktopCapturerStart_ launches CaptureLoop_, which opens
 * the display and lets ZelCaptureThreadRun call Turn_ until the state is no longer Started. The
 * display, the image and its grabbed flag last for one run of that loop, while the logged options,
 * the rectangle and the screen saver flag live in the implementation across runs. A stop has to
 * come before the destruct.
 */
#include "devices/Platform/ZelCaptureThread.h"
#include "devices/Platform/ZelX11.h"
#include "devices/ZelDesktopCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelTime.h"

#include <X11/extensions/scrnsaver.h>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelDesktopCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
struct ZelDesktopCapturerX11
{
    ZelCaptureThread capture;
    uint32_t lastOptions;
    ZelRectangle screenRect;
    bool inScreenSaver;
    /* Owned by the capture thread. */
    Display* display;
    ZelX11Image image;
    bool grabbed; /* the image holds a grab of screenRect's size */
};
}

static ZelDesktopCapturerX11* Impl_(ZelDesktopCapturer* capturer)
{
    return static_cast<ZelDesktopCapturerX11*>(capturer->impl);
}

ZelDesktopCapturer* ZelDesktopCapturerConstruct_(ZelDesktopCapturer* capturer)
{
    ZelDesktopCapturerX11* impl =
        static_cast<ZelDesktopCapturerX11*>(ZelAllocatorAllocate(capturer->allocator, sizeof(ZelDesktopCapturerX11)));
    if (impl == NULL)
    {
        LOG_(ERROR, "Failed to allocate implementation");
        return NULL;
    }
    new (impl) ZelDesktopCapturerX11();
    // All bits set stands for no options logged yet, so that the first capture logs them.
    impl->lastOptions = ~0u;
    // A rectangle of one pixel keeps width and height above zero until a screen is known.
    impl->screenRect = {0, 0, 1, 1};
    impl->inScreenSaver = false;
    impl->display = NULL;
    impl->grabbed = false;
    ZelX11ImageConstruct(&impl->image);
    if (ZelCaptureThreadConstruct(&impl->capture) == NULL)
    {
        LOG_(ERROR, "Failed to construct interruptable sleeper");
        ZelAllocatorDeallocate(capturer->allocator, impl, sizeof(*impl));
        return NULL;
    }
    // Attached only once everything is constructed; the failure paths above free impl themselves.
    capturer->impl = impl;
    return capturer;
}

void ZelDesktopCapturerDestruct_(ZelDesktopCapturer* capturer)
{
    ZelDesktopCapturerX11* impl = Impl_(capturer);
    // Comes first, as a thread that stopped itself may still be on its way out of CaptureLoop_ and
    // uses impl until it ends.
    ZelCaptureThreadDestruct(&impl->capture);
    impl->~ZelDesktopCapturerX11();
    ZelAllocatorDeallocate(capturer->allocator, impl, sizeof(*impl));
    capturer->impl = NULL;
}

static ZelWindowCapturerState GetState_(void* owner)
{
    return ZelDesktopCapturerGetState(static_cast<ZelDesktopCapturer*>(owner));
}

static ZelTime Turn_(void* owner, ZelVideoFrame* frame)
{
    ZelDesktopCapturer* capturer = static_cast<ZelDesktopCapturer*>(owner);
    uint32_t options;
    ZelTime interval;
    {
        // Both values are copied under the lock, which is released before the capture and the
        // callback. The callback may thus take the lock itself, and a change made meanwhile counts
        // from the next turn.
        ZelMutexHold hold(&capturer->lock);
        options = capturer->options;
        interval = capturer->frameInterval;
    }
    // A failed capture only skips the callback; the interval is returned all the same, so the next
    // turn tries again on schedule.
    if (ZelDesktopCapturerCapture(capturer, options, frame))
        ZelDesktopCapturerExecuteCallback(capturer, frame, ZelDesktopCapturerGetCallbackData(capturer));
    return interval;
}

static uint32_t CaptureLoop_(ZelThread*, void* data)
{
    ZelDesktopCapturer* capturer = static_cast<ZelDesktopCapturer*>(data);
    ZelDesktopCapturerX11* impl = Impl_(capturer);
    // Without a display the loop still runs: each capture then fails at the grab, as grabbed is
    // false at the start of a run.
    impl->display = ZelX11Open();
    ZelCaptureThreadRun(&impl->capture, capturer, GetState_, Turn_, capturer->allocator);
    // The image is released through the display it was grabbed on, so it goes before the
    // connection does.
    if (impl->display != NULL)
    {
        ZelX11ImageDestruct(&impl->image, impl->display);
        ZelX11Close(impl->display);
    }
    impl->display = NULL;
    impl->grabbed = false;
    // Set last, when the display is closed and grabbed is reset, so that whoever sees Stopped set
    // here finds nothing of this run in use.
    ZelDesktopCapturerSetState(capturer, ZEL_WINDOWCAPTURERSTATE_Stopped);
    return 0;
}

ZelBool ZelDesktopCapturerStart_(ZelDesktopCapturer* capturer)
{
    return ZelCaptureThreadStart(&Impl_(capturer)->capture, "Quilo Desktop Capturer", CaptureLoop_, capturer,
                                 ZelDesktopCapturerGetLogCategory());
}

ZelBool ZelDesktopCapturerStop_(ZelDesktopCapturer* capturer)
{
    ZelCaptureThreadStop(&Impl_(capturer)->capture);
    // The next run logs its options again, even when they are the same. After a stop from another
    // thread the join is done by now, so no turn touches the field at the same time.
    Impl_(capturer)->lastOptions = ~0u;
    return ZEL_TRUE;
}

ZelBool ZelDesktopCapturerOnCaptureThread_(ZelDesktopCapturer* capturer)
{
    return ZelCaptureThreadIsCurrent(&Impl_(capturer)->capture);
}

ZelBool ZelDesktopCapturerStoppedOnCaptureThread_(ZelDesktopCapturer* capturer)
{
    return ZelCaptureThreadIsStoppedHere(&Impl_(capturer)->capture);
}

static bool ScreenSaverOn_(Display* display)
{
    int eventBase = 0, errorBase = 0;
    // A server without the extension counts as having no saver on, and live grabs go on.
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == NULL)
        return false;
    bool on = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
}

ZelBool ZelDesktopCapturerCapture_(ZelDesktopCapturer* capturer, uint32_t options, ZelVideoFrame* frame)
{
    ZelDesktopCapturerX11* impl = Impl_(capturer);
    Display* display = impl->display;
    if (options != impl->lastOptions)
    {
        LOG_(INFO, "Capture options: %s", (options & ZEL_WINDOWCAPTUREOPTION_CompositeCursor) ? "CompositeCursor " : "");
        impl->lastOptions = options;
    }
    ZelScreen* screen = capturer->screen;
    // Without a screen the single pixel at the root's origin is captured, and the scale properties
    // are left out of the frame.
    if (screen == NULL)
    {
        LOG_(DEBUG, "Failed to get screen's bounds");
        impl->screenRect = {0, 0, 1, 1};
    }
    else
    {
        ZelRectangle physical;
        // The screen's position is in logical units, the root window in pixels: 2560×1440 at a
        // scale factor of 1.5 is grabbed as 3840×2160.
        ZelRectangleScaleTo(&screen->position, &physical, screen->scaleFactor);
        // The copy below takes its size from the new rectangle, so a grab of another size must not
        // be delivered again. A screen that only moved keeps its grab.
        if (physical.right - physical.left != impl->screenRect.right - impl->screenRect.left ||
            physical.bottom - physical.top != impl->screenRect.bottom - impl->screenRect.top)
            impl->grabbed = false;
        impl->screenRect = physical;
    }
    uint32_t width = (uint32_t)(impl->screenRect.right - impl->screenRect.left);
    uint32_t height = (uint32_t)(impl->screenRect.bottom - impl->screenRect.top);
    // A missing display counts as saver on, which also keeps the cursor code below from being
    // called with a null display.
    bool saver = display == NULL || ScreenSaverOn_(display);
    if (impl->inScreenSaver && !saver)
    {
        impl->inScreenSaver = false;
        LOG_(INFO, "Screen \"%s\" returned from screen saver mode", screen != NULL ? ZelStringCStr(&screen->name) : "");
    }
    else if (!impl->inScreenSaver && saver)
    {
        impl->inScreenSaver = true;
        LOG_(INFO, "Screen \"%s\" entered screen saver mode", screen != NULL ? ZelStringCStr(&screen->name) : "");
    }
    // While the saver holds the screen the last grab is delivered again.
    if (!saver || !impl->grabbed)
    {
        // A failure clears grabbed, so the next turn grabs anew even while the saver is on.
        if (display == NULL || !ZelX11ImageGet(&impl->image, display, DefaultRootWindow(display),
                                               impl->screenRect.left, impl->screenRect.top, width, height))
        {
            LOG_(DEBUG, "Failed to capture the content from the desktop.");
            impl->grabbed = false;
            return ZEL_FALSE;
        }
        impl->grabbed = true;
    }
    // A receiver may still hold the frame of the last turn, so the frame is made exclusive before
    // its pixels are written.
    if (!ZelCaptureFramePrepare(frame, width, height, capturer->allocator, ZelDesktopCapturerGetLogCategory()))
        return ZEL_FALSE;
    uint8_t* pixels = ZelVideoFrameGetPlaneData(frame, 0);
    // The stride of 4 * width is the one ZelCaptureFramePrepare gives the plane it builds.
    ZelX11ImageCopyToBgra(&impl->image, pixels, 4 * width);
    // The cursor is drawn into the frame and not into the image, so a grab delivered again carries
    // no stale cursor. When it cannot be read, the whole frame is dropped.
    if ((options & ZEL_WINDOWCAPTUREOPTION_CompositeCursor) && !saver &&
        !ZelX11CompositeCursor(display, pixels, 4 * width, width, height, impl->screenRect.left,
                               impl->screenRect.top, NULL))
    {
        LOG_(DEBUG, "Could not get cursor info (error=%u)", 0u);
        return ZEL_FALSE;
    }
    if (screen != NULL)
    {
        ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
        uint32_t logicalWidth = (uint32_t)(screen->position.right - screen->position.left);
        uint32_t logicalHeight = (uint32_t)(screen->position.bottom - screen->position.top);
        // Guards the divisions: 3840 pixels over 2560 logical units give a factor of 1.5.
        if (logicalWidth != 0 && logicalHeight != 0)
        {
            ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorX", (double)width / logicalWidth, ZEL_FALSE);
            ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorY", (double)height / logicalHeight, ZEL_FALSE);
        }
    }
    // Stamped on each delivery, so a repeated grab still carries a new time.
    ZelMediaFrameSetElapsedTimeAndTimestamp(frame, ZelTimeGetCurrentMonotonicTime(), ZelTimeGetCurrentWallTime());
    return ZEL_TRUE;
}
