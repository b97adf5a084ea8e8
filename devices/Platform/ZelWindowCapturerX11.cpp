/*
 * Captures one X11 window into BGRA video frames and reads its title, icons, rectangle and the
 * names of its application. On each turn the capture thread reads the window's state, grabs its
 * pixels, copies them into the frame, applies redaction and the cursor as the options ask, and
 * passes the frame to the callback. The pixels come from the window's own pixmap where the
 * Composite extension exists, and otherwise from the screen. The display connection, grab buffer
 * and last reported state belong to that thread, while options and frame interval are read under
 * the capturer's lock. Title, rectangle and icon queries open short-lived connections of their own
 * and so stay clear of the thread's.
 */
#include "devices/Platform/ZelCaptureThread.h"
#include "devices/Platform/ZelX11.h"
#include "devices/ZelWindowCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelTime.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <errno.h>
#include <stdint.h>
#include <string>
#include <unistd.h>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelWindowCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
struct ZelWindowCapturerX11
{
    ZelCaptureThread capture;
    // The options last written to the log, so that a line appears only when they change.
    uint32_t lastOptions;
    // The window's place on the root window at the latest grab; without Composite it tells Grab_
    // which part of the screen to read.
    ZelRectangle windowRect;
    /* Owned by the capture thread: its connection and the grab buffer. */
    Display* display;
    ZelX11Image image;
    // Whether the current connection has redirected the window: it is asked for once and undone
    // when the loop ends.
    bool redirected;
    /* What the last capture reported, given again while the window cannot be read. */
    ZelWindowCapturerWindowState windowState;
    ZelRectangle rectangle;
    /* The title as last read by the change check. */
    std::string lastTitle;
};
}

/* The covered parts are painted in one fixed colour (BGRA). */
static const uint8_t kRedactColour_[4] = {0x40, 0x40, 0x40, 0xFF};

static ZelWindowCapturerX11* Impl_(ZelWindowCapturer* capturer)
{
    return static_cast<ZelWindowCapturerX11*>(capturer->impl);
}

ZelBool ZelWindowCapturerPlatformInitialize_(void)
{
    return ZelX11Initialize();
}

void ZelWindowCapturerPlatformUninitialize_(void)
{
}

/* The process that owns the window; 0 when the window does not name one. */
static uint32_t ReadProcessId_(ZelWindowCapturer* capturer, Display* display)
{
    std::vector<unsigned long> pid;
    if (ZelX11GetCardinals(display, capturer->windowId, ZelX11Atom(display, "_NET_WM_PID"), XA_CARDINAL, &pid, 1) &&
        pid.size() == 1)
        return (uint32_t)pid[0];
    return 0;
}

/* The full path of the executable of the window's process; false when the window names no process
   or the path cannot be read. */
static ZelBool GetWindowExecutablePath(ZelWindowCapturer* capturer, std::string* path)
{
    // The id is read once, at construction; 0 means that the window named no process.
    if (capturer->processId == 0)
        return ZEL_FALSE;
    if (ZelX11GetExecutablePath(capturer->processId, path))
        return ZEL_TRUE;
    LOG_(WARNING, "Unable to retrieve executable path for window %p (error=%u)",
         reinterpret_cast<void*>(static_cast<uintptr_t>(capturer->windowId)), static_cast<unsigned>(errno));
    return ZEL_FALSE;
}

/* The executable's base name, without directory and extension; false when its path cannot be read. */
static ZelBool ZelWindowCapturerReadExecutableName_(ZelWindowCapturer* capturer, ZelString* name)
{
    std::string executable;
    if (!GetWindowExecutablePath(capturer, &executable))
        return ZEL_FALSE;
    ZelStringAssignCStr(name, ZelX11BaseName(executable).c_str());
    return ZEL_TRUE;
}

/* The window's class names the application; without one the executable's base name does. */
static ZelBool ZelWindowCapturerReadApplicationName_(ZelWindowCapturer* capturer, Display* display, ZelString* name)
{
    std::string application;
    XClassHint hint = {NULL, NULL};
    uint64_t mark = ZelX11ErrorMark(display);
    // The class is preferred to the instance name: a window with the pair "xterm" and "XTerm" is
    // called "XTerm". When both are missing or empty, the executable's name is used below.
    if (XGetClassHint(display, capturer->windowId, &hint) && !ZelX11ErrorsSince(display, mark))
        application = hint.res_class != NULL && hint.res_class[0] != 0 ? hint.res_class
                      : hint.res_name != NULL                          ? hint.res_name
                                                                       : "";
    // Xlib allocates the two strings separately, and the chosen one has been copied by now.
    if (hint.res_class != NULL)
        XFree(hint.res_class);
    if (hint.res_name != NULL)
        XFree(hint.res_name);
    if (!application.empty())
    {
        ZelStringAssignCStr(name, application.c_str());
        return ZEL_TRUE;
    }
    return ZelWindowCapturerReadExecutableName_(capturer, name);
}

ZelWindowCapturer* ZelWindowCapturerConstruct_(ZelWindowCapturer* capturer)
{
    ZelWindowCapturerX11* impl =
        static_cast<ZelWindowCapturerX11*>(ZelAllocatorAllocate(capturer->allocator, sizeof(ZelWindowCapturerX11)));
    if (impl == NULL)
    {
        LOG_(ERROR, "Failed to allocate implementation");
        return NULL;
    }
    // The allocator returns raw memory, and the struct has members such as std::string that need
    // their constructors. The destruction calls the destructor by hand to match.
    new (impl) ZelWindowCapturerX11();
    // All bits set differs from any mix of the two options logged here, so the first capture
    // writes its options to the log.
    impl->lastOptions = ~0u;
    impl->windowRect = {0, 0, 0, 0};
    impl->display = NULL;
    impl->redirected = false;
    ZelX11ImageConstruct(&impl->image);
    if (ZelCaptureThreadConstruct(&impl->capture) == NULL)
    {
        LOG_(ERROR, "Failed to construct interruptable sleeper");
        ZelAllocatorDeallocate(capturer->allocator, impl, sizeof(*impl));
        return NULL;
    }
    capturer->impl = impl;
    // This connection serves only to read the process and names. If it cannot be opened the
    // construction still succeeds and these fields stay as they were.
    Display* display = ZelX11Open();
    if (display != NULL)
    {
        // Must come first: the executable's path is looked up through this id, and the application
        // name may fall back on it.
        capturer->processId = ReadProcessId_(capturer, display);
        (void)ZelWindowCapturerReadExecutableName_(capturer, &capturer->executableName);
        (void)ZelWindowCapturerReadApplicationName_(capturer, display, &capturer->applicationName);
        ZelX11Close(display);
    }
    return capturer;
}

void ZelWindowCapturerDestruct_(ZelWindowCapturer* capturer)
{
    ZelWindowCapturerX11* impl = Impl_(capturer);
    // The capture thread's object goes before the data its loop works on, and the memory goes
    // last.
    ZelCaptureThreadDestruct(&impl->capture);
    impl->~ZelWindowCapturerX11();
    ZelAllocatorDeallocate(capturer->allocator, impl, sizeof(*impl));
    capturer->impl = NULL;
}

static ZelWindowCapturerState GetState_(void* owner)
{
    return ZelWindowCapturerGetState(static_cast<ZelWindowCapturer*>(owner));
}

// One turn of the loop: capture, stamp, deliver. A capture that fails is not delivered, but the
// turn still returns the interval and the loop carries on.
static ZelTime Turn_(void* owner, ZelVideoFrame* frame)
{
    ZelWindowCapturer* capturer = static_cast<ZelWindowCapturer*>(owner);
    ZelWindowCapturerX11* impl = Impl_(capturer);
    uint32_t options;
    {
        // Held just long enough to copy the options. This function does not hold the lock during
        // the capture or the callback, so a callback may take it itself.
        ZelMutexHold hold(&capturer->lock);
        options = capturer->options;
    }
    if (ZelWindowCapturerCapture(capturer, options, &impl->windowState, &impl->rectangle, frame))
    {
        // Stamped on every delivery, so a frame repeated for a minimised window still carries a
        // fresh time.
        ZelMediaFrameSetElapsedTimeAndTimestamp(frame, ZelTimeGetCurrentMonotonicTime(), ZelTimeGetCurrentWallTime());
        ZelWindowCapturerExecuteCallback(capturer, impl->windowState, &impl->rectangle, frame,
                                         ZelWindowCapturerGetCallbackData(capturer));
    }
    // Read again on every turn, so a changed interval counts from the next one.
    ZelMutexHold hold(&capturer->lock);
    return capturer->frameInterval;
}

static uint32_t CaptureLoop_(ZelThread*, void* data)
{
    ZelWindowCapturer* capturer = static_cast<ZelWindowCapturer*>(data);
    ZelWindowCapturerX11* impl = Impl_(capturer);
    // Opened on the thread that uses it. If this fails the loop runs all the same, and its
    // captures report the window as closed.
    impl->display = ZelX11Open();
    // Starting values for this run, so that it does not begin with what an earlier run reported
    // last.
    impl->windowState = ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible;
    impl->rectangle = {0, 0, 0, 0};
    ZelCaptureThreadRun(&impl->capture, capturer, GetState_, Turn_, capturer->allocator);
    if (impl->display != NULL)
    {
        // The redirection and the image both need the connection, so they are released before it
        // is closed.
        if (impl->redirected)
            XCompositeUnredirectWindow(impl->display, capturer->windowId, CompositeRedirectAutomatic);
        ZelX11ImageDestruct(&impl->image, impl->display);
        ZelX11Close(impl->display);
    }
    // A later start opens a new connection, which has to redirect the window again.
    impl->redirected = false;
    impl->display = NULL;
    // Set last, so whoever sees the stopped state finds the connection and image already released.
    ZelWindowCapturerSetState(capturer, ZEL_WINDOWCAPTURERSTATE_Stopped);
    return 0;
}

ZelBool ZelWindowCapturerStart_(ZelWindowCapturer* capturer)
{
    return ZelCaptureThreadStart(&Impl_(capturer)->capture, "Quilo Window Capturer", CaptureLoop_, capturer,
                                 ZelWindowCapturerGetLogCategory());
}

ZelBool ZelWindowCapturerStop_(ZelWindowCapturer* capturer)
{
    ZelCaptureThreadStop(&Impl_(capturer)->capture);
    // Makes the next run log its options again, even if they are the same.
    Impl_(capturer)->lastOptions = ~0u;
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerOnCaptureThread_(ZelWindowCapturer* capturer)
{
    return ZelCaptureThreadIsCurrent(&Impl_(capturer)->capture);
}

ZelBool ZelWindowCapturerStoppedOnCaptureThread_(ZelWindowCapturer* capturer)
{
    return ZelCaptureThreadIsStoppedHere(&Impl_(capturer)->capture);
}

// The tests run from strongest to weakest: an unreadable window is closed, then either sign of an
// iconic window makes it minimised, and only then does the map state decide. Attributes and
// rectangle may be relied on only when the result is not Closed.
static ZelWindowCapturerWindowState WindowState_(Display* display, Window window, XWindowAttributes* attributes,
                                                 ZelRectangle* rect)
{
    if (!ZelX11GetWindowRect(display, window, rect, attributes))
        return ZEL_WINDOWCAPTURERWINDOWSTATE_Closed;
    std::vector<unsigned long> wmState;
    Atom wmStateAtom = ZelX11Atom(display, "WM_STATE");
    // Tested before the map state, since an iconic window is usually unmapped too and would
    // otherwise pass for one that is merely not visible.
    if (ZelX11GetCardinals(display, window, wmStateAtom, wmStateAtom, &wmState, 2) && !wmState.empty() &&
        wmState[0] == IconicState)
        return ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized;
    std::vector<unsigned long> netState;
    // Some window managers keep a minimised window mapped and only mark it hidden, so the map
    // state alone would call it visible.
    Atom hidden = ZelX11Atom(display, "_NET_WM_STATE_HIDDEN");
    if (ZelX11GetCardinals(display, window, ZelX11Atom(display, "_NET_WM_STATE"), XA_ATOM, &netState, 64))
        for (unsigned long atom : netState)
            if (atom == hidden)
                return ZEL_WINDOWCAPTURERWINDOWSTATE_Minimized;
    return attributes->map_state == IsViewable ? ZEL_WINDOWCAPTURERWINDOWSTATE_Visible
                                               : ZEL_WINDOWCAPTURERWINDOWSTATE_NotVisible;
}

/* The child of the root that holds the window (its frame under a window manager). */
static Window TopLevel_(Display* display, Window window)
{
    // Climbs one parent at a time. For a client inside a frame, the first query returns the frame
    // as parent, the second finds the root above the frame, and the frame is the result.
    for (;;)
    {
        Window root = 0, parent = 0, *children = NULL;
        unsigned int count = 0;
        uint64_t mark = ZelX11ErrorMark(display);
        // The window may vanish during the climb; the last one reached is then returned.
        if (!XQueryTree(display, window, &root, &parent, &children, &count) || ZelX11ErrorsSince(display, mark))
            return window;
        // Xlib allocates the list of children on every query, even though only the parent is
        // wanted here.
        if (children != NULL)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

/* The viewable top-level windows above the target (or above its peer), clipped to its rectangle. */
static void Occlusion_(Display* display, Window target, Window peer, const ZelRectangle* windowRect,
                       std::vector<ZelRectangle>* covered)
{
    covered->clear();
    Window top = TopLevel_(display, target);
    Window peerTop = peer != 0 ? TopLevel_(display, peer) : 0;
    Window root = 0, parent = 0, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return;
    // XQueryTree lists children bottom first.
    for (unsigned int i = count; i-- > 0;)
    {
        // What follows in the walk lies lower and is not counted. With the children T, A, P, B
        // from bottom to top, target T and peer P, only B is examined: the walk stops at P, and A
        // does not count although it is above T.
        if (children[i] == top || (peerTop != 0 && children[i] == peerTop))
            break;
        XWindowAttributes a;
        ZelRectangle r;
        // An unmapped or InputOnly window paints nothing, and one that has just gone away cannot
        // be read; none of them covers the target.
        if (!ZelX11GetWindowRect(display, children[i], &r, &a) || a.map_state != IsViewable || a.c_class == InputOnly)
            continue;
        ZelRectangle clipped;
        // With a target from x = 100 to 500, a window from 400 to 900 is kept as 400 to 500.
        // Redact_ relies on this clipping, because it writes wherever a rectangle points. Windows
        // that merely touch the edge give an empty area and are dropped.
        if (ZelRectangleIntersects(&r, windowRect) && ZelRectangleIntersect(&r, windowRect, &clipped) != NULL &&
            clipped.right > clipped.left && clipped.bottom > clipped.top)
            covered->push_back(clipped);
    }
    if (children != NULL)
        XFree(children);
}

static void Redact_(uint8_t* pixels, uint32_t pitch, const ZelRectangle* windowRect,
                    const std::vector<ZelRectangle>& covered)
{
    for (const ZelRectangle& r : covered)
        for (int32_t y = r.top; y < r.bottom; ++y)
        {
            // Rectangles are in root coordinates and pixels count from the window's corner. With
            // the window at left 100 and top 200, the point (400, 250) lies in row 50 at byte 300
            // * 4 = 1200.
            uint8_t* row = pixels + (size_t)(y - windowRect->top) * pitch;
            for (int32_t x = r.left; x < r.right; ++x)
                memcpy(row + (size_t)(x - windowRect->left) * 4, kRedactColour_, 4);
        }
}

static ZelBool Grab_(ZelWindowCapturer* capturer, ZelWindowCapturerX11* impl, const XWindowAttributes* a)
{
    Display* display = impl->display;
    int eventBase = 0, errorBase = 0;
    // The size without the border, which X keeps apart from width and height.
    uint32_t width = (uint32_t)a->width, height = (uint32_t)a->height;
    if (XCompositeQueryExtension(display, &eventBase, &errorBase))
    {
        if (!impl->redirected)
        {
            // Redirection gives the window a pixmap of its own, so parts under other windows can
            // be read as well. In automatic mode the server goes on painting the window to the
            // screen.
            XCompositeRedirectWindow(display, capturer->windowId, CompositeRedirectAutomatic);
            impl->redirected = true;
        }
        // Naming the pixmap fails with an X error when the window has been unmapped or destroyed
        // since its state was read. No pixmap exists then, and none is freed.
        uint64_t mark = ZelX11ErrorMark(display);
        Pixmap pixmap = XCompositeNameWindowPixmap(display, capturer->windowId);
        if (ZelX11ErrorsSince(display, mark))
            return ZEL_FALSE;
        // The named pixmap holds the border too.
        ZelBool ok = ZelX11ImageGet(&impl->image, display, pixmap, a->border_width, a->border_width, width, height);
        // A resized or remapped window gets a new pixmap, so it is named anew for every grab and
        // the name given up right after reading.
        XFreePixmap(display, pixmap);
        return ok;
    }
    // Without Composite the pixels are those on the screen, so windows lying over the target show
    // up in the image.
    return ZelX11ImageGet(&impl->image, display, DefaultRootWindow(display), impl->windowRect.left,
                          impl->windowRect.top, width, height);
}

ZelBool ZelWindowCapturerCapture_(ZelWindowCapturer* capturer, uint32_t options,
                                  ZelWindowCapturerWindowState* windowState, ZelRectangle* rectangle,
                                  ZelVideoFrame* frame)
{
    ZelWindowCapturerX11* impl = Impl_(capturer);
    Display* display = impl->display;
    XWindowAttributes attributes;
    ZelRectangle rect = {0, 0, 0, 0};
    *windowState = display != NULL ? WindowState_(display, capturer->windowId, &attributes, &rect)
                                   : ZEL_WINDOWCAPTURERWINDOWSTATE_Closed;
    if (options != impl->lastOptions)
    {
        LOG_(INFO, "Capture options: %s%s", (options & ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas) ? "RedactOccludedAreas " : "",
             (options & ZEL_WINDOWCAPTUREOPTION_CompositeCursor) ? "CompositeCursor " : "");
        impl->lastOptions = options;
    }
    // An iconic window has no contents to read: like a hidden one it repeats the last frame.
    if (*windowState != ZEL_WINDOWCAPTURERWINDOWSTATE_Visible)
        return ZEL_TRUE;
    // Has to be stored before the grab, which takes the screen position from it when Composite is
    // missing.
    impl->windowRect = rect;
    if (!Grab_(capturer, impl, &attributes))
    {
        LOG_(DEBUG, "Failed to capture the window content from the window.");
        return ZEL_FALSE;
    }
    // The size of the image actually fetched, which the frame and its row length of 4 * width must
    // match.
    uint32_t width = impl->image.width, height = impl->image.height;
    if (!ZelCaptureFramePrepare(frame, width, height, capturer->allocator, ZelWindowCapturerGetLogCategory()))
        return ZEL_FALSE;
    // Worked out from the unscaled rectangle; it goes into the frame's properties and is used
    // again at the end to convert the rectangle.
    const float scale = ZelScreenManagerX11GetWindowScaleFactor_(display, &rect);
    ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
    ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorX", scale, ZEL_FALSE);
    ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorY", scale, ZEL_FALSE);
    uint8_t* pixels = ZelVideoFrameGetPlaneData(frame, 0);
    ZelX11ImageCopyToBgra(&impl->image, pixels, 4 * width);
    std::vector<ZelRectangle> covered;
    // Both options need the covered areas: redaction paints them, and the cursor drawing is given
    // them too. With neither option set, the queries to the X server are spared.
    if (options & (ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas | ZEL_WINDOWCAPTUREOPTION_CompositeCursor))
        Occlusion_(display, capturer->windowId, capturer->peerWindow, &rect, &covered);
    // Comes before the cursor, which would otherwise be painted over where it lies on a covered
    // part.
    if (options & ZEL_WINDOWCAPTUREOPTION_RedactOccludedAreas)
        Redact_(pixels, 4 * width, &rect, covered);
    if ((options & ZEL_WINDOWCAPTUREOPTION_CompositeCursor) &&
        !ZelX11CompositeCursor(display, pixels, 4 * width, width, height, rect.left, rect.top, &covered))
    {
        LOG_(ERROR, "Failed to composite cursor into window content.");
        return ZEL_FALSE;
    }
    // In the units of the screen manager's screens, as the monitors are listed.
    *rectangle = rect;
    // Done last, since the steps above need root pixels: at a scale of 2, a window 1600 pixels
    // wide is reported as 800.
    ZelRectangleScale(rectangle, 1.0f / scale);
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerIsOwnProcess_(ZelWindowCapturer* capturer)
{
    return capturer->processId == (uint32_t)getpid();
}

/* The window's title on a connection of the caller's own; false when it cannot be read. */
static bool ReadTitle_(ZelWindowCapturer* capturer, std::string* text)
{
    Display* display = ZelX11Open();
    if (display == NULL)
        return false;
    // The first property holds the title in UTF-8; the second is the older one, read for windows
    // that do not set the first.
    const bool read = ZelX11GetText(display, capturer->windowId, ZelX11Atom(display, "_NET_WM_NAME"), text) ||
                      ZelX11GetText(display, capturer->windowId, XA_WM_NAME, text);
    ZelX11Close(display);
    return read;
}

// An unreadable title gives an empty string and still returns true, so callers cannot tell it from
// a window without a title.
ZelBool ZelWindowCapturerGetTitle_(ZelWindowCapturer* capturer, ZelString* title)
{
    ZelStringAssignCStr(title, "");
    std::string text;
    if (ReadTitle_(capturer, &text))
        ZelStringAssignCStrLen(title, text.data(), (uint32_t)text.size());
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerTitleChanged_(ZelWindowCapturer* capturer)
{
    // Windows of this very process are never reported as changed, and their title is not even
    // read.
    if (ZelWindowCapturerIsOwnProcess_(capturer))
        return ZEL_FALSE;
    std::string text;
    ZelWindowCapturerX11* impl = Impl_(capturer);
    // A title that cannot be read counts as unchanged, and the remembered one is kept. That one
    // starts out empty, so the first title that is not empty counts as a change.
    if (!ReadTitle_(capturer, &text) || text == impl->lastTitle)
        return ZEL_FALSE;
    impl->lastTitle.swap(text);
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerGetWindowRectangle_(ZelWindowCapturer* capturer, ZelRectangle* rectangle)
{
    *rectangle = {0, 0, 0, 0};
    Display* display = ZelX11Open();
    if (display == NULL)
        return ZEL_TRUE;
    // In root window pixels, not scaled as the rectangle of a capture is. The result of the call
    // is not passed on: the function returns true in any case.
    ZelX11GetWindowRect(display, capturer->windowId, rectangle, NULL);
    ZelX11Close(display);
    return ZEL_TRUE;
}

// The length of the array of spans, and so the limit passed on to the parser.
static const size_t kMaxIcons_ = 4;

/* Up to maxIcons of the icons the window publishes, as spans of words; always true. */
static ZelBool ZelWindowCapturerExtractIcons_(Display* display, Window window, std::vector<unsigned long>* words,
                                              ZelX11IconSpan* spans, size_t maxIcons, size_t* count)
{
    *count = 0;
    // Room for maxIcons of the largest icons accepted.
    const long maxWords = (long)maxIcons * (2 + 1024 * 1024);
    // The property holds one icon after another, each as width, height and then width * height
    // ARGB words. For 4 icons the limit comes to 4 * 1048578 = 4194312 words. A window without the
    // property leaves the count at 0.
    if (ZelX11GetCardinals(display, window, ZelX11Atom(display, "_NET_WM_ICON"), XA_CARDINAL, words, maxWords))
        *count = ZelX11ParseIconData(words->data(), words->size(), maxIcons, spans);
    return ZEL_TRUE;
}

ZelBool ZelWindowCapturerGetApplicationIcons_(ZelWindowCapturer* capturer, ZelVector_ZelVideoFrame* icons)
{
    // Emptied first, so a caller that passes a used vector gets no icons from an earlier call,
    // even when no display opens.
    ZelVectorClear(icons);
    Display* display = ZelX11Open();
    if (display == NULL)
        return ZEL_TRUE;
    // The spans refer to this buffer by offset, so it has to live until the last icon has been
    // copied.
    std::vector<unsigned long> words;
    ZelX11IconSpan spans[kMaxIcons_];
    size_t count = 0;
    (void)ZelWindowCapturerExtractIcons_(display, capturer->windowId, &words, spans, kMaxIcons_, &count);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t w = spans[i].width, h = spans[i].height;
        // An icon of 48 x 48 takes 192 bytes a row and 9216 in all. The product is formed in
        // size_t, as the cast stands on its first factor.
        ZelVideoPlane plane = {NULL, (size_t)4 * w * h, w, h, 4 * w, 1, 0};
        ZelVideoFrame icon;
        if (ZelVideoFrameConstructWithPlanes(&icon, ZEL_MEDIAFORMAT_BGRA, w, h, &plane, 1, NULL,
                                             capturer->allocator) == NULL)
        {
            LOG_(ERROR, "Failed construct video frame.");
            // Only this icon is lost; the others are still returned.
            continue;
        }
        uint8_t* out = ZelVideoFrameGetPlaneData(&icon, 0);
        for (size_t p = 0; p < (size_t)w * h; ++p)
        {
            // Xlib delivers 32-bit items in longs, which have 64 bits on most 64-bit systems; the
            // cast keeps the low half. The word 0xFF112233 is stored as the bytes 33 22 11 FF,
            // which is blue, green, red, alpha, whatever the byte order of the machine.
            uint32_t argb = (uint32_t)words[spans[i].offset + p];
            out[p * 4 + 0] = (uint8_t)argb;
            out[p * 4 + 1] = (uint8_t)(argb >> 8);
            out[p * 4 + 2] = (uint8_t)(argb >> 16);
            out[p * 4 + 3] = (uint8_t)(argb >> 24);
        }
        ZelVectorPushBack(icons, &icon);
        ZelVideoFrameDestruct(&icon);
    }
    ZelX11Close(display);
    return ZEL_TRUE;
}
