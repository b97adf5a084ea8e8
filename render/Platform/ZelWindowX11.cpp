/*
 * Implements the library's windows on X11. One message-loop thread reads the X connection, turns
 * events into calls of the window's callback and runs the work that other threads queue for it,
 * waking up through a pipe. ZelWindowInitialize must come first, as it builds the lock under which
 * the first window or monitor query starts that thread. Sizes and positions are physical pixels in
 * the native state and logical units in ZelWindow and in the events, with one scale factor between
 * them. ZelWindow's rectangles are shared between threads and are changed under its queueLock.
 */
#include "render/ZelWindow.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUnicode.h"
#include "devices/Platform/ZelX11.h"
#include "devices/ZelScreenManager.h"
#include "render/ZelDirectXRenderer.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

namespace
{
/* Per-window state that only the message-loop thread touches. */
struct NativeWindow_
{
    // 0 once the window is destroyed. Work that reaches the loop late tests this before it talks
    // to X.
    Window xid;
    bool child;
    // As last accepted from a ConfigureNotify, so that Configure_ can tell a move from a resize.
    int32_t physicalX, physicalY;
    uint32_t physicalWidth, physicalHeight;
    bool ownSizePending; /* our own resize, not the user's */
    // The size last asked for by Resize_, against which the next ConfigureNotify is matched.
    uint32_t ownWidth, ownHeight;
    uint32_t timerInterval; /* ms; 0 off */
    // Monotonic time in nanoseconds of the next tick.
    ZelTime timerNext;
    // 0 when there is no earlier press that could make a double click.
    unsigned int lastPressButton;
    Time lastPressTime;
    XIC xic;
    // The cursor kind plus one, so that zeroed memory means no cursor has been set.
    uint32_t definedCursor;
};

// One piece of queued work. done points into the waiting caller's stack frame and is NULL when
// nobody waits.
struct Request_
{
    std::function<void()> work;
    ZelBinarySemaphore* done;
};

struct Creator_
{
    // Guards starting and stopping the loop, and is separate from requestLock so that queuing work
    // does not contend with a start.
    ZelMutex lock;
    bool lockBuilt = false;
    ZelThread thread;
    std::atomic<bool> started{false}; /* read without the lock by threads asking for the scale */
    Display* display = NULL;
    Window creatorWindow = 0;
    // A pipe: the loop polls the first end, Wake_ writes to the second.
    int wake[2] = {-1, -1};
    std::mutex requestLock;
    std::deque<Request_> requests;
    std::atomic<ZelThreadId> loopThreadId{0};
    std::atomic<bool> quit{false};
    // Live windows, not owned. The loop thread changes the list; ZelWindowCreatorStop_ clears it
    // after joining that thread.
    std::vector<ZelWindow*> windows;
    XIM im = NULL;
    // Indexed by cursor kind, created at first use and shared by all windows.
    Cursor cursors[4] = {0, 0, 0, 0};
    float scale = 1.0f;
    /* The visual every renderer window gets, so that the scene's GLX context takes it whatever
       visual its parent has (a toolkit may give its windows one of its own); 0 takes the parent's. */
    Visual* visual = NULL;
    int depth = 0;
    Colormap colormap = 0;
    Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8String = 0, netWmState = 0, netWmStateFullScreen = 0,
         netWmStateAbove = 0, netWmStateAttention = 0;
};
Creator_ gCreator_;
}

// Keys are kept apart because embedded windows ask for them only while they have the focus.
static const long kEventMask_ = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | FocusChangeMask;
static const long kKeyMask_ = KeyPressMask | KeyReleaseMask;

static NativeWindow_* Native_(ZelWindow* window)
{
    return static_cast<NativeWindow_*>(window->native);
}

static bool OnLoop_()
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelThreadId loop = gCreator_.loopThreadId.load();
    return ZelThreadIdEqual(&self, &loop);
}

// The pipe does not block. If it is full the write fails without harm, because the bytes already
// in it wake the loop just as well.
static void Wake_()
{
    char c = 1;
    ssize_t written = write(gCreator_.wake[1], &c, 1);
    (void)written;
}

/* Runs work on the message-loop thread; synchronous calls wait for it. */
static void Send_(std::function<void()> work, bool wait = true)
{
    // The loop thread runs its own work at once; queuing it and waiting would block the one thread
    // that could carry it out.
    if (OnLoop_())
    {
        work();
        return;
    }
    ZelBinarySemaphore done;
    // The semaphore is built only for a caller that waits. Without waiting this frame is gone when
    // the work runs, so such work must capture by value.
    if (wait)
        ZelBinarySemaphoreConstruct(&done);
    {
        std::lock_guard<std::mutex> hold(gCreator_.requestLock);
        gCreator_.requests.push_back({std::move(work), wait ? &done : NULL});
    }
    // Comes after the push, so that the loop finds the request when it wakes.
    Wake_();
    if (wait)
    {
        ZelBinarySemaphoreWait(&done, ZEL_TIME_INFINITE);
        ZelBinarySemaphoreDestruct(&done);
    }
}

// NULL for a window that has been destroyed, which is how events still queued for it get dropped.
static ZelWindow* Find_(Window xid)
{
    for (ZelWindow* window : gCreator_.windows)
        if (Native_(window)->xid == xid)
            return window;
    return NULL;
}

// Runs the callback on the loop thread. The pointer is loaded once, so that another thread
// clearing it between the test and the call has no effect.
static void SendEvent_(ZelWindow* window, uint32_t event, void* payload)
{
    ZelWindowEventCallback callback = window->eventCallback.load();
    if (callback != NULL)
        callback(window, event, payload, window->callbackData);
}

// Adds half a unit before the cast cuts off the fraction: 100 pixels at scale 1.5 give 66.67 +
// 0.5, hence 67.
static int32_t ToLogical_(int32_t physical, float scale)
{
    return (int32_t)(physical / scale + 0.5f);
}

// Rounds too, so a round trip need not return the same number: 100 pixels at scale 1.5 become 67
// units, and those become 100.5, hence 101 pixels.
static int32_t ToPhysical_(int32_t logical, float scale)
{
    return (int32_t)lroundf((float)logical * scale);
}

/* Key mapping. */

static uint32_t VirtualKey_(KeySym sym)
{
    // Both cases of a letter give the upper-case code; Shift is reported as a key of its own.
    if (sym >= XK_a && sym <= XK_z)
        return (uint32_t)(sym - XK_a + 'A');
    if (sym >= XK_A && sym <= XK_Z)
        return (uint32_t)sym;
    if (sym >= XK_0 && sym <= XK_9)
        return (uint32_t)sym;
    if (sym >= XK_F1 && sym <= XK_F24)
        return (uint32_t)(0x70 + sym - XK_F1);
    // Keypad digits have codes apart from the main row: keypad 5 gives 0x65, the 5 above the
    // letters 0x35.
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return (uint32_t)(0x60 + sym - XK_KP_0);
    switch (sym)
    {
    case XK_BackSpace: return 0x08;
    case XK_Tab:
    case XK_ISO_Left_Tab: return 0x09;
    case XK_Return:
    case XK_KP_Enter: return 0x0D;
    case XK_Shift_L:
    case XK_Shift_R: return 0x10;
    case XK_Control_L:
    case XK_Control_R: return 0x11;
    case XK_Alt_L:
    case XK_Alt_R: return 0x12;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    case XK_Print: return 0x2C;
    case XK_Insert: return 0x2D;
    case XK_Delete: return 0x2E;
    case XK_Super_L: return 0x5B;
    case XK_Super_R: return 0x5C;
    case XK_Menu: return 0x5D;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_Num_Lock: return 0x90;
    case XK_Scroll_Lock: return 0x91;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    // Any other symbol is cut to its low byte, so the result stays within 0 to 255.
    default: return (uint32_t)(sym & 0xFF);
    }
}

static uint32_t EditingKey_(KeySym sym)
{
    // These codes go out with a Character event when the key is released. They share one numbering
    // with ControlCharacter_, and no value occurs in both; 0 means not an editing key.
    switch (sym)
    {
    case XK_End: return 11;
    case XK_Home: return 10;
    case XK_Left: return 8;
    case XK_Right: return 9;
    case XK_Insert: return 5;
    case XK_Delete: return 7;
    default: return 0;
    }
}

static uint32_t ControlCharacter_(KeySym sym)
{
    // These codes go out when the key is pressed, in place of typed text; 0 lets the press go on
    // to TypedText_.
    switch (sym)
    {
    case XK_Return:
    case XK_KP_Enter: return 1;
    case XK_Escape: return 2;
    case XK_Tab:
    case XK_ISO_Left_Tab: return 3;
    case XK_BackSpace: return 6;
    default: return 0;
    }
}

// Writes one code point as UTF-8 and returns its length; out needs room for 4 bytes and gets no
// terminator. U+20AC becomes E2 82 AC. Values from 0x110000 up are not Unicode and give 0.
static size_t Utf8_(uint32_t c, char* out)
{
    if (c < 0x80)
    {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x110000)
    {
        out[0] = (char)(0xF0 | (c >> 18));
        out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[3] = (char)(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

/* The typed text of a key press: Latin-1 and Unicode key symbols map directly, whatever the locale;
   anything else goes through the input method. */
static size_t TypedText_(NativeWindow_* native, XKeyEvent* event, char* text, size_t room)
{
    KeySym sym = 0;
    char latin[8];
    // Applies the modifiers, so sym is the shifted symbol, unlike the one the key event carries.
    int n = XLookupString(event, latin, sizeof(latin), &sym, NULL);
    uint32_t c = 0;
    // In these ranges the symbol's value is the code point itself. Other Unicode symbols carry it
    // above 0x01000000, so 0x010020AC stands for U+20AC.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
        c = (uint32_t)sym;
    else if (sym >= 0x01000100 && sym <= 0x0110FFFF)
        c = (uint32_t)(sym - 0x01000000);
    if (c != 0)
        return Utf8_(c, text);
    if (native->xic != NULL)
    {
        Status status = 0;
        int length = Xutf8LookupString(native->xic, event, text, (int)room, &sym, &status);
        // Text that does not fit is dropped whole, as are results that begin with a control
        // character.
        if ((status == XLookupChars || status == XLookupBoth) && length > 0 && (size_t)length <= room &&
            (unsigned char)text[0] >= 0x20 && text[0] != 0x7F)
            return (size_t)length;
        return 0;
    }
    // Without an input context a single printable byte is the most that can be delivered.
    if (n == 1 && (unsigned char)latin[0] >= 0x20 && latin[0] != 0x7F)
    {
        text[0] = latin[0];
        return 1;
    }
    return 0;
}

/* Events. */

static ZelWindowMouseEvent Mouse_(int32_t action, uint32_t button, uint32_t count, int x, int y, unsigned int state)
{
    ZelWindowMouseEvent e;
    // Leaves wheelSteps at 0 for everything but the wheel, whose case fills it in afterwards. The
    // action is 0 for a press, 1 for a release, 2 for a move and 3 for the wheel.
    memset(&e, 0, sizeof(e));
    e.action = action;
    e.button = button;
    e.clickCount = count;
    e.x = ToLogical_(x, gCreator_.scale);
    e.y = ToLogical_(y, gCreator_.scale);
    e.shift = (state & ShiftMask) != 0;
    e.control = (state & ControlMask) != 0;
    e.alt = (state & Mod1Mask) != 0;
    return e;
}

static void SetCursor_(ZelWindow* window, NativeWindow_* native)
{
    uint32_t kind;
    {
        ZelMutexHold hold(&window->queueLock);
        // While panning is enabled it overrides the window's own cursor: the hand when the video
        // is larger than the client area, else the arrow.
        kind = window->panningEnabled ? (window->videoExceedsClient ? 1u : 0u) : window->cursorKind;
    }
    // Runs on every pointer move, so an unchanged cursor must cost no X request. An unknown kind
    // leaves the cursor as it is.
    if (kind > 3 || native->definedCursor == kind + 1)
        return;
    static const unsigned int kShapes[4] = {XC_left_ptr, XC_hand2, XC_crosshair, XC_watch};
    if (gCreator_.cursors[kind] == 0)
        gCreator_.cursors[kind] = XCreateFontCursor(gCreator_.display, kShapes[kind]);
    XDefineCursor(gCreator_.display, native->xid, gCreator_.cursors[kind]);
    native->definedCursor = kind + 1;
}

/* The native window is gone: the window stops rendering and tells its owner. */
static void Destroyed_(ZelWindow* window)
{
    NativeWindow_* native = Native_(window);
    /* Nothing presents into the window once it is gone. */
    ZelWindowStopRenderThread_(window);
    // Taken off the list before the owner is told, so no further event or timer finds the window.
    for (size_t i = 0; i < gCreator_.windows.size(); ++i)
        if (gCreator_.windows[i] == window)
        {
            gCreator_.windows.erase(gCreator_.windows.begin() + (ptrdiff_t)i);
            break;
        }
    if (native->xic != NULL)
        XDestroyIC(native->xic);
    native->xic = NULL;
    // The zeros here and in windowHandle turn later calls on this window into no-ops. The native
    // block itself stays allocated until ZelWindowClose_ frees it.
    native->xid = 0;
    window->windowHandle = 0;
    SendEvent_(window, ZEL_WINDOWEVENT_Destroyed, NULL);
}

/* Aspect-locked sizing: the dragged edge decides which side follows the video's aspect (X11 does not
   say which edge moved, so a resize counts as a corner). */
static void ZelWindowConstrainSizingRect_(const ZelRectangle* current, const ZelRectangle* client, uint32_t edge,
                                          uint32_t videoWidth, uint32_t videoHeight, ZelRectangle* rect)
{
    // What the frame adds around the client area. It is taken off before the aspect is compared
    // and put back into the result.
    int32_t nonClientWidth = (current->right - current->left) - (client->right - client->left);
    int32_t nonClientHeight = (current->bottom - current->top) - (client->bottom - client->top);
    int64_t w = (rect->right - rect->left) - nonClientWidth;
    int64_t h = (rect->bottom - rect->top) - nonClientHeight;
    // For a corner the side that would be too short grows. With a 1920x1080 video and no frame,
    // 1000x600 becomes 1066x600, while 1000x500 becomes 1000x562. The products are 64-bit so that
    // large sizes do not overflow, and the caller makes sure that neither video side is 0.
    bool widthFollows = edge == 1 || (edge == 2 && w * videoHeight < (int64_t)videoWidth * h);
    if (widthFollows)
        rect->right = rect->left + nonClientWidth + (int32_t)((int64_t)videoWidth * h / videoHeight);
    else
        rect->bottom = rect->top + nonClientHeight + (int32_t)(w * videoHeight / videoWidth);
}

static void Configure_(ZelWindow* window, const XConfigureEvent* e)
{
    NativeWindow_* native = Native_(window);
    float scale = gCreator_.scale;
    bool sized = (uint32_t)e->width != native->physicalWidth || (uint32_t)e->height != native->physicalHeight;
    bool moved = e->x != native->physicalX || e->y != native->physicalY;
    // The answer to our own request is recognised by its size, so a different size arriving in
    // between still counts as the user's.
    bool own = native->ownSizePending && (uint32_t)e->width == native->ownWidth &&
               (uint32_t)e->height == native->ownHeight;
    if (own)
        native->ownSizePending = false;
    int32_t mode;
    uint32_t videoWidth, videoHeight;
    ZelRectangle current, client;
    {
        ZelMutexHold hold(&window->queueLock);
        mode = window->windowMode;
        videoWidth = window->videoWidth;
        videoHeight = window->videoHeight;
        current = window->windowRect;
        client = window->clientRect;
    }
    if (sized && !own && !native->child)
    {
        /* A size the user chose: the window mode decides whether it stands. */
        ZelRectangle proposal = {ToLogical_(e->x, scale), ToLogical_(e->y, scale),
                                 ToLogical_(e->x + e->width, scale), ToLogical_(e->y + e->height, scale)};
        ZelRectangle wanted = proposal;
        bool apply = false;
        // In these modes the user may not resize: the rectangle from before is asked for again.
        if (mode == 1 || mode == 2)
        {
            wanted = current;
            apply = true;
        }
        else if (mode == 3 && videoWidth != 0 && videoHeight != 0)
        {
            ZelWindowConstrainSizingRect_(&current, &client, 2, videoWidth, videoHeight, &wanted);
            apply = memcmp(&wanted, &proposal, sizeof(wanted)) != 0;
        }
        else if (mode == 5 && window->eventCallback.load() != NULL)
        {
            // The callback may change the rectangle in place; whatever it leaves there is what the
            // window gets.
            ZelWindowSizingEvent sizing = {proposal, 2, 1, 1, 32767, 32767};
            SendEvent_(window, ZEL_WINDOWEVENT_Sizing, &sizing);
            wanted = sizing.rectangle;
            apply = memcmp(&wanted, &proposal, sizeof(wanted)) != 0;
        }
        if (apply)
        {
            // This runs on the loop thread, so the request goes out at once. Returning here keeps
            // the stored sizes as they were; the ConfigureNotify that answers the request comes
            // through as our own and updates them.
            ZelWindowSetRect(window, &wanted);
            return;
        }
    }
    native->physicalX = e->x;
    native->physicalY = e->y;
    native->physicalWidth = (uint32_t)e->width;
    native->physicalHeight = (uint32_t)e->height;
    int32_t width = ToLogical_(e->width, scale);
    int32_t height = ToLogical_(e->height, scale);
    int32_t oldWidth, oldHeight;
    {
        ZelMutexHold hold(&window->queueLock);
        // The old size has to be read before it is overwritten, since the children are moved by
        // the difference.
        oldWidth = window->clientRect.right - window->clientRect.left;
        oldHeight = window->clientRect.bottom - window->clientRect.top;
        window->clientRect = {0, 0, width, height};
        window->windowRect = {ToLogical_(e->x, scale), ToLogical_(e->y, scale), ToLogical_(e->x, scale) + width,
                              ToLogical_(e->y, scale) + height};
        // Cleared in the same hold of the lock, so a reader never sees the new rectangles with the
        // flag still set.
        window->videoGeometryValid = 0;
    }
    // Compared in logical units: at scale 2, going from 201 to 202 pixels stays at 101 units,
    // moves no children and sends no event.
    bool sizeChanged = width != oldWidth || height != oldHeight;
    if (sizeChanged)
        ZelWindowMoveChildren_(window, width - oldWidth, height - oldHeight);
    if (sizeChanged && !native->child)
    {
        ZelWindowResizedEvent resized = {1, 0};
        SendEvent_(window, ZEL_WINDOWEVENT_Resized, &resized);
    }
    // A change of both size and position is reported as a resize alone.
    if (moved && !sized)
    {
        ZelWindowMovedEvent movedEvent = {1};
        SendEvent_(window, ZEL_WINDOWEVENT_Moved, &movedEvent);
    }
}

/* A child takes keys while it, not one of its ancestors, has the focus. */
static void FocusChanged_(NativeWindow_* native, const XFocusChangeEvent* e)
{
    // These details mean that the focus merely follows the pointer or is at the root, not that the
    // window itself gained or lost it.
    if (!native->child || e->detail == NotifyPointer || e->detail == NotifyPointerRoot || e->detail == NotifyDetailNone)
        return;
    // XSelectInput replaces the whole mask, so the other events have to be named in both cases.
    XSelectInput(gCreator_.display, native->xid, e->type == FocusIn ? kEventMask_ | kKeyMask_ : kEventMask_);
}

/* A click's focus. A child selects its keys in the same stream of requests, before the focus: were
   it to wait for its FocusIn, a key typed meanwhile would reach the host instead. */
static void TakeFocus_(NativeWindow_* native, Time time)
{
    Display* display = gCreator_.display;
    // A top-level window has selected its keys since its creation and needs just the focus.
    if (!native->child)
    {
        XSetInputFocus(display, native->xid, RevertToParent, time);
        return;
    }
    XSelectInput(display, native->xid, kEventMask_ | kKeyMask_);
    XSetInputFocus(display, native->xid, RevertToParent, time);
    /* A refused request (a later focus change won) brings no FocusIn to undo the keys with. */
    Window focus = None;
    int revert = 0;
    // The answer needs a round trip, so by then the server has dealt with the focus request before
    // it.
    XGetInputFocus(display, &focus, &revert);
    if (focus != native->xid)
        XSelectInput(display, native->xid, kEventMask_);
}

static void ZelWindowProc_(XEvent* event)
{
    // Xlib caches the keyboard layout; without the refresh, keys would be looked up in the old
    // one. This event is handled before the window lookup as it concerns no particular window.
    if (event->type == MappingNotify)
    {
        XRefreshKeyboardMapping(&event->xmapping);
        return;
    }
    if (event->type == DestroyNotify)
    {
        ZelWindow* window = Find_(event->xdestroywindow.window);
        // Reacts to the window's own notice, not to one about a child. After a close started here
        // the window is already off the list, so Destroyed is sent once.
        if (window != NULL && event->xdestroywindow.event == event->xdestroywindow.window)
            Destroyed_(window);
        return;
    }
    ZelWindow* window = Find_(event->xany.window);
    if (window == NULL)
        return;
    NativeWindow_* native = Native_(window);
    switch (event->type)
    {
    case ConfigureNotify:
        if (event->xconfigure.window == native->xid)
            Configure_(window, &event->xconfigure);
        break;
    case ClientMessage:
        if (event->xclient.message_type == gCreator_.wmProtocols &&
            (Atom)event->xclient.data.l[0] == gCreator_.wmDelete)
        {
            // Copied first because Destroyed_ sets the field to 0.
            Window xid = native->xid;
            Destroyed_(window);
            XDestroyWindow(gCreator_.display, xid);
        }
        break;
    case FocusIn:
    case FocusOut:
        FocusChanged_(native, &event->xfocus);
        break;
    case Expose:
        // count is the number of Expose events still to follow, so a batch of uncovered areas
        // leads to one Paint.
        if (event->xexpose.count == 0)
            SendEvent_(window, ZEL_WINDOWEVENT_Paint, NULL);
        break;
    case KeyPress:
    {
        // Index 0 is the symbol without modifiers, so Shift+1 still reports the key 1; the typed
        // character is worked out separately below.
        KeySym sym = XLookupKeysym(&event->xkey, 0);
        ZelWindowKeyEvent key = {0, VirtualKey_(sym), 1};
        SendEvent_(window, ZEL_WINDOWEVENT_KeyDown, &key);
        uint32_t control = ControlCharacter_(sym);
        // Enter, Escape, Tab and Backspace send their code and no text.
        if (control != 0)
        {
            ZelWindowCharEvent c = {control, NULL};
            SendEvent_(window, ZEL_WINDOWEVENT_Character, &c);
            break;
        }
        // Room for 8 bytes of text and the terminator.
        char text[9] = {0};
        size_t length = TypedText_(native, &event->xkey, text, 8);
        if (length > 0)
        {
            text[length] = 0;
            ZelWindowCharEvent c = {0, text};
            SendEvent_(window, ZEL_WINDOWEVENT_Character, &c);
        }
        break;
    }
    case KeyRelease:
    {
        KeySym sym = XLookupKeysym(&event->xkey, 0);
        ZelWindowKeyEvent key = {1, VirtualKey_(sym), 1};
        SendEvent_(window, ZEL_WINDOWEVENT_KeyUp, &key);
        uint32_t editing = EditingKey_(sym);
        if (editing != 0)
        {
            ZelWindowCharEvent c = {editing, NULL};
            SendEvent_(window, ZEL_WINDOWEVENT_Character, &c);
        }
        break;
    }
    case ButtonPress:
    {
        XButtonEvent* b = &event->xbutton;
        // X reports the wheel as presses of buttons 4 and 5. Their releases are dropped by the
        // range check under ButtonRelease.
        if (b->button == Button4 || b->button == Button5)
        {
            ZelWindowMouseEvent wheel = Mouse_(3, 0, 0, b->x, b->y, b->state);
            wheel.wheelSteps = b->button == Button4 ? 1 : -1;
            SendEvent_(window, ZEL_WINDOWEVENT_Wheel, &wheel);
            break;
        }
        if (b->button < Button1 || b->button > Button3)
            break;
        // X counts left, middle, right as 1, 2, 3; the library counts left, right, middle. So X
        // button 3 becomes 2, and button 2 becomes 3.
        uint32_t button = b->button == Button1 ? 1u : b->button == Button3 ? 2u : 3u;
        if (button == 1)
        {
            // The starting point from which MotionNotify measures the drag.
            window->lastPointerX = ToLogical_(b->x, gCreator_.scale);
            window->lastPointerY = ToLogical_(b->y, gCreator_.scale);
            TakeFocus_(native, b->time);
        }
        /* A second press of the same button within the double-click time is a double click. */
        uint32_t count = 1;
        if (native->lastPressButton == b->button && b->time - native->lastPressTime <= 500)
        {
            count = 2;
            // Forgetting the press makes the next one start afresh: three presses 200 ms apart
            // count 1, 2, 1.
            native->lastPressButton = 0;
        }
        else
        {
            native->lastPressButton = b->button;
            native->lastPressTime = b->time;
        }
        ZelWindowMouseEvent press = Mouse_(0, button, count, b->x, b->y, b->state);
        SendEvent_(window, ZEL_WINDOWEVENT_ButtonDown, &press);
        break;
    }
    case ButtonRelease:
    {
        XButtonEvent* b = &event->xbutton;
        if (b->button < Button1 || b->button > Button3)
            break;
        uint32_t button = b->button == Button1 ? 1u : b->button == Button3 ? 2u : 3u;
        ZelWindowMouseEvent release = Mouse_(1, button, 0, b->x, b->y, b->state);
        SendEvent_(window, ZEL_WINDOWEVENT_ButtonUp, &release);
        break;
    }
    case MotionNotify:
    {
        XMotionEvent* m = &event->xmotion;
        if (m->state & Button1Mask)
        {
            int32_t x = ToLogical_(m->x, gCreator_.scale);
            int32_t y = ToLogical_(m->y, gCreator_.scale);
            ZelMutexHold hold(&window->queueLock);
            // Adds the way since the last event and then moves the reference point, so the offsets
            // sum up the whole drag. The block ends before SetCursor_, which takes the same lock.
            window->panOffsetX += x - window->lastPointerX;
            window->panOffsetY += y - window->lastPointerY;
            window->lastPointerX = x;
            window->lastPointerY = y;
        }
        SetCursor_(window, native);
        ZelWindowMouseEvent move = Mouse_(2, 0, 0, m->x, m->y, m->state);
        SendEvent_(window, ZEL_WINDOWEVENT_PointerMove, &move);
        break;
    }
    default:
        break;
    }
}

/* Message loop. */

static int NextTimeout_()
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelTime next = INT64_MAX;
    for (ZelWindow* window : gCreator_.windows)
    {
        NativeWindow_* native = Native_(window);
        if (native->timerInterval != 0 && native->timerNext < next)
            next = native->timerNext;
    }
    // With no timer running, poll waits without limit, until X or the pipe has something.
    if (next == INT64_MAX)
        return -1;
    // Rounds up to whole milliseconds: 1.5 ms left becomes 2. Rounding down would wake the loop
    // early and have it spin at timeout 0 until the time came.
    return next <= now ? 0 : (int)((next - now + 999999) / 1000000);
}

static void FireTimers_()
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Gathered before any callback runs, because a callback can remove windows from the list being
    // walked.
    std::vector<ZelWindow*> due;
    for (ZelWindow* window : gCreator_.windows)
    {
        NativeWindow_* native = Native_(window);
        if (native->timerInterval != 0 && native->timerNext <= now)
        {
            // Counted from now and not from the missed time, so a loop that was held up sends one
            // Paint and not a burst.
            native->timerNext = now + (ZelTime)native->timerInterval * 1000000;
            due.push_back(window);
        }
    }
    for (ZelWindow* window : due)
        if (Find_(Native_(window)->xid) == window)
            SendEvent_(window, ZEL_WINDOWEVENT_Paint, NULL);
}

static void RunRequests_()
{
    char drain[64];
    // The pipe is emptied before the queue. A request that arrives afterwards leaves its byte for
    // the next poll; in the other order that byte could be eaten while the request stayed behind.
    while (read(gCreator_.wake[0], drain, sizeof(drain)) > 0)
    {
    }
    for (;;)
    {
        Request_ request;
        {
            std::lock_guard<std::mutex> hold(gCreator_.requestLock);
            if (gCreator_.requests.empty())
                return;
            request = std::move(gCreator_.requests.front());
            gCreator_.requests.pop_front();
        }
        // Runs with the lock released, so other threads can queue meanwhile and the work may
        // itself queue more.
        request.work();
        // Sends the X requests off before the waiting caller goes on.
        XFlush(gCreator_.display);
        if (request.done != NULL)
            ZelBinarySemaphorePost(request.done);
    }
}

static uint32_t MessageLoop_(ZelThread*, void* data)
{
    ZelSemaphore* started = static_cast<ZelSemaphore*>(data);
    // Set before the starter is released, so that OnLoop_ answers correctly from the first request
    // on.
    gCreator_.loopThreadId.store(ZelThreadGetCurrentId());
    Display* display = gCreator_.display;
    gCreator_.creatorWindow =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, NULL);
    XStoreName(display, gCreator_.creatorWindow, "Creator");
    // The semaphore lives on the starter's stack and may be gone after this; it must not be
    // touched again.
    ZelSemaphoreRelease_(started);
    while (!gCreator_.quit.load())
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            // The input method sees each event first and swallows those that belong to a
            // composition.
            if (XFilterEvent(&event, None))
                continue;
            ZelWindowProc_(&event);
        }
        RunRequests_();
        FireTimers_();
        XFlush(display);
        // Requests and callbacks may have made round trips, during which Xlib moved events from
        // the socket into its own queue. poll cannot see those, so they are checked for here
        // before sleeping.
        if (gCreator_.quit.load() || XPending(display) > 0)
            continue;
        // Wakes for X traffic, for queued work or when the nearest timer is due.
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {gCreator_.wake[0], POLLIN, 0}};
        poll(fds, 2, NextTimeout_());
    }
    XDestroyWindow(display, gCreator_.creatorWindow);
    XSync(display, False);
    return 0;
}

/* Closes the loop's display; one through which the GL driver was loaded stays open, unused, for the
   life of the process: the driver is unloaded with the last display that loaded it, and what it
   keeps is then lost (a leak in every program that draws with it). */
static void CloseDisplay_(Display* display)
{
    // Held through a reference to a heap object, so no destructor empties the list when the
    // process ends.
    static std::vector<Display*>& kept = *new std::vector<Display*>;
    // The visual tells whether a GLX configuration was picked on this display, so callers must
    // clear it after this call and not before.
    if (gCreator_.visual == NULL)
    {
        ZelX11Close(display);
        return;
    }
    XSync(display, False);
    kept.push_back(display);
}

/* A true-colour visual of the screen's depth (the frame presenter's images have that depth) whose
   configuration has what the scene asks for: double buffering, depth and stencil. */
static void ChooseVisual_(Display* display)
{
    int screen = DefaultScreen(display);
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase))
    {
        LOG_(WARNING, "No GLX on the display: renderer windows take their parent's visual");
        return;
    }
    // The sizes are minimums: at least 24 bits of depth and 1 of stencil.
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_RENDERABLE, True,
                          GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 24,
                          GLX_STENCIL_SIZE, 1, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    XVisualInfo* chosen = NULL;
    // GLX returns the configurations best first, so the first that fits is taken. A slow one or
    // one of another depth is passed over and its info freed.
    for (int i = 0; i < count && chosen == NULL; ++i)
    {
        int caveat = GLX_NONE;
        glXGetFBConfigAttrib(display, configs[i], GLX_CONFIG_CAVEAT, &caveat);
        XVisualInfo* info = glXGetVisualFromFBConfig(display, configs[i]);
        if (info != NULL && caveat != GLX_SLOW_CONFIG && info->depth == DefaultDepth(display, screen))
            chosen = info;
        else if (info != NULL)
            XFree(info);
    }
    if (configs != NULL)
        XFree(configs);
    if (chosen == NULL)
    {
        LOG_(WARNING, "No GLX visual of depth %d: renderer windows take their parent's visual",
             DefaultDepth(display, screen));
        return;
    }
    // The Visual belongs to the display, so the pointer stays valid after XFree(chosen).
    gCreator_.visual = chosen->visual;
    gCreator_.depth = chosen->depth;
    // X refuses a window whose visual differs from its parent's unless it brings a colormap made
    // for that visual.
    gCreator_.colormap = XCreateColormap(display, RootWindow(display, screen), chosen->visual, AllocNone);
    LOG_(DEBUG, "Renderer windows take visual 0x%lx of depth %d", (unsigned long)chosen->visualid, chosen->depth);
    XFree(chosen);
}

/* The first window starts the loop; the whole start runs under the creator lock so that windows made
   on several threads at once start one loop. */
static ZelBool ZelWindowCreatorStart_(void)
{
    ZelMutexHold hold(&gCreator_.lock);
    if (gCreator_.started)
        return ZEL_TRUE;
    gCreator_.display = ZelX11Open();
    if (gCreator_.display == NULL)
        return ZEL_FALSE;
    Display* display = gCreator_.display;
    // The pipe must not block: RunRequests_ reads until it is empty and would otherwise hang
    // there.
    if (pipe2(gCreator_.wake, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        LOG_(ERROR, "Unable to create the message loop's wake-up pipe: %s", strerror(errno));
        ZelX11Close(display);
        gCreator_.display = NULL;
        return ZEL_FALSE;
    }
    gCreator_.wmProtocols = ZelX11Atom(display, "WM_PROTOCOLS");
    gCreator_.wmDelete = ZelX11Atom(display, "WM_DELETE_WINDOW");
    gCreator_.netWmName = ZelX11Atom(display, "_NET_WM_NAME");
    gCreator_.utf8String = ZelX11Atom(display, "UTF8_STRING");
    gCreator_.netWmState = ZelX11Atom(display, "_NET_WM_STATE");
    gCreator_.netWmStateFullScreen = ZelX11Atom(display, "_NET_WM_STATE_FULLSCREEN");
    gCreator_.netWmStateAbove = ZelX11Atom(display, "_NET_WM_STATE_ABOVE");
    gCreator_.netWmStateAttention = ZelX11Atom(display, "_NET_WM_STATE_DEMANDS_ATTENTION");
    // 96 DPI is scale 1, so 144 DPI gives 1.5. It is read once per start of the loop.
    gCreator_.scale = (float)ZelX11ReadDpi(display) / 96.0f;
    ChooseVisual_(display);
    // May be NULL. Windows then get no input context, and TypedText_ falls back to plain symbols.
    gCreator_.im = XOpenIM(display, NULL, NULL, NULL);
    gCreator_.quit.store(false);
    ZelSemaphore startSignal;
    ZelSemaphoreConstruct(&startSignal, 0);
    if (ZelThreadConstruct(&gCreator_.thread, "ZelWindow Message Loop", ZelThreadGetNormalPriority(), 0,
                           MessageLoop_, &startSignal) == NULL ||
        !ZelThreadStart(&gCreator_.thread))
    {
        LOG_(ERROR, "Unable to start the window message loop");
        ZelThreadDestruct(&gCreator_.thread);
        ZelSemaphoreDestruct(&startSignal);
        // Everything made above is given up again, so that a later call can try the start afresh.
        if (gCreator_.im != NULL)
            XCloseIM(gCreator_.im);
        gCreator_.im = NULL;
        if (gCreator_.colormap != 0)
            XFreeColormap(display, gCreator_.colormap);
        gCreator_.colormap = 0;
        close(gCreator_.wake[0]);
        close(gCreator_.wake[1]);
        CloseDisplay_(display);
        gCreator_.visual = NULL;
        gCreator_.display = NULL;
        return ZEL_FALSE;
    }
    // Waits until the loop has stored its thread id and created its own window.
    ZelSemaphoreWait(&startSignal);
    ZelSemaphoreDestruct(&startSignal);
    // Set last, because ZelWindowGetScaleFactorOfHandle reads it without the lock and then trusts
    // that scale is filled in.
    gCreator_.started = true;
    return ZEL_TRUE;
}

static void ZelWindowCreatorStop_(void)
{
    ZelMutexHold hold(&gCreator_.lock);
    if (!gCreator_.started)
        return;
    // The flag comes before the wake-up; otherwise the loop could wake, see no reason to leave and
    // go back to sleep.
    gCreator_.quit.store(true);
    Wake_();
    // From here on no other thread uses the display, so the clean-up can run on this one.
    ZelThreadJoin(&gCreator_.thread);
    ZelThreadDestruct(&gCreator_.thread);
    gCreator_.loopThreadId.store(0);
    // Cursors, input method and colormap belong to the display and have to go before it.
    for (Cursor& cursor : gCreator_.cursors)
        if (cursor != 0)
        {
            XFreeCursor(gCreator_.display, cursor);
            cursor = 0;
        }
    if (gCreator_.im != NULL)
        XCloseIM(gCreator_.im);
    gCreator_.im = NULL;
    if (gCreator_.colormap != 0)
        XFreeColormap(gCreator_.display, gCreator_.colormap);
    gCreator_.colormap = 0;
    CloseDisplay_(gCreator_.display);
    gCreator_.visual = NULL;
    gCreator_.display = NULL;
    close(gCreator_.wake[0]);
    close(gCreator_.wake[1]);
    // Windows still listed are just forgotten; they get no Destroyed event from here.
    gCreator_.windows.clear();
    gCreator_.started = false;
}

ZelBool ZelWindowInitialize(void)
{
    if (!ZelX11Initialize())
        return ZEL_FALSE;
    // Calling this again changes nothing. The flag has no lock of its own, so the first call must
    // be over before other threads use windows.
    if (!gCreator_.lockBuilt)
    {
        ZelMutexConstruct(&gCreator_.lock);
        gCreator_.lockBuilt = true;
    }
    return ZEL_TRUE;
}

void ZelWindowUninitialize(void)
{
    if (!gCreator_.lockBuilt)
        return;
    // Stopping takes the lock, so the lock is destroyed after it.
    ZelWindowCreatorStop_();
    ZelMutexDestruct(&gCreator_.lock);
    gCreator_.lockBuilt = false;
}

/* Creation. */

/* A title is one the system could also hold as UTF-16 text of at most 256 characters. */
static bool TitleConverts_(const char* title)
{
    // With no output buffer the conversion just checks the text and counts its units. A character
    // above U+FFFF takes two, so 128 of them reach the limit. A NULL title counts as empty.
    uint32_t units = 0;
    return ZelUtf8ToUtf16(title != NULL ? title : "", NULL, 0, &units) && units <= 256;
}

static void SetTitle_(Window xid, const char* title)
{
    Display* display = gCreator_.display;
    const char* text = title != NULL ? title : "";
    // Set in both forms: the UTF-8 property for current window managers and the older WM_NAME for
    // the rest.
    XChangeProperty(display, xid, gCreator_.netWmName, gCreator_.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), (int)strlen(text));
    XStoreName(display, xid, text);
}

// Ties the X window to the library's. On failure it destroys the X window, so callers have nothing
// to undo.
static bool Register_(ZelWindow* window, Window xid, bool child, int x, int y, uint32_t width, uint32_t height)
{
    NativeWindow_* native = static_cast<NativeWindow_*>(ZelAllocatorAllocate(window->allocator, sizeof(NativeWindow_)));
    if (native == NULL)
    {
        XDestroyWindow(gCreator_.display, xid);
        return false;
    }
    // Zeros mean timer off, no cursor set, no earlier press and no size of our own pending.
    memset(native, 0, sizeof(*native));
    native->xid = xid;
    native->child = child;
    native->physicalX = x;
    native->physicalY = y;
    native->physicalWidth = width;
    native->physicalHeight = height;
    if (gCreator_.im != NULL)
        native->xic = XCreateIC(gCreator_.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid,
                                XNFocusWindow, xid, NULL);
    window->native = native;
    window->windowHandle = xid;
    gCreator_.windows.push_back(window);
    float scale = gCreator_.scale;
    {
        ZelMutexHold hold(&window->queueLock);
        window->clientRect = {0, 0, ToLogical_((int32_t)width, scale), ToLogical_((int32_t)height, scale)};
        window->windowRect = {ToLogical_(x, scale), ToLogical_(y, scale),
                              ToLogical_(x + (int32_t)width, scale), ToLogical_(y + (int32_t)height, scale)};
    }
    // Sent once handle and rectangles are in place, but before the renderer exists: Created_
    // attaches that after this work has returned.
    SendEvent_(window, ZEL_WINDOWEVENT_Created, NULL);
    return true;
}

static Window CreateNative_(Window parent, int x, int y, uint32_t width, uint32_t height, unsigned int border)
{
    Display* display = gCreator_.display;
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.border_pixel = BlackPixel(display, DefaultScreen(display));
    /* A window inside another program's keeps its hands off the keyboard until it has the focus: X
       gives keys to the window under the pointer, and the host's own keys (its menus) would die there. */
    attributes.event_mask = parent == DefaultRootWindow(display) ? kEventMask_ | kKeyMask_ : kEventMask_;
    unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    if (gCreator_.visual != NULL)
    {
        /* Black is 0 in any true-colour visual; the screen's black pixel belongs to the default one. */
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.colormap = gCreator_.colormap;
        mask |= CWColormap;
        depth = gCreator_.depth;
        visual = gCreator_.visual;
    }
    // X reports a failed request later through its error handler, not through the return value, so
    // errors are counted from this mark.
    uint64_t mark = ZelX11ErrorMark(display);
    XWindowAttributes parentAttributes;
    if (!XGetWindowAttributes(display, parent, &parentAttributes) || ZelX11ErrorsSince(display, mark))
    {
        LOG_(ERROR, "Unable to create a renderer window: its parent 0x%lx does not exist", (unsigned long)parent);
        return 0;
    }
    // X rejects a width or height of 0, so each is raised to 1.
    Window xid = XCreateWindow(display, parent, x, y, width > 0 ? width : 1, height > 0 ? height : 1, border, depth,
                               InputOutput, visual, mask, &attributes);
    if (ZelX11ErrorsSince(display, mark))
    {
        LOG_(ERROR, "Unable to create a renderer window in 0x%lx (visual 0x%lx, depth %d)", (unsigned long)parent,
             (unsigned long)XVisualIDFromVisual(visual != CopyFromParent ? visual : parentAttributes.visual),
             depth != CopyFromParent ? depth : parentAttributes.depth);
        return 0;
    }
    // With this the window manager's close button arrives as a ClientMessage; without it the
    // manager may cut the whole connection.
    XSetWMProtocols(display, xid, &gCreator_.wmDelete, 1);
    return xid;
}

// The window owns the renderer, and ZelWindowClose_ destroys and frees it.
static ZelBool ZelWindowAttachRenderer_(ZelWindow* window)
{
    ZelDirectXRenderer* renderer =
        static_cast<ZelDirectXRenderer*>(ZelAllocatorAllocate(window->allocator, sizeof(ZelDirectXRenderer)));
    if (renderer == NULL)
        return ZEL_FALSE;
    if (ZelDirectXRendererConstruct(renderer, window, window->allocator) == NULL)
    {
        ZelAllocatorDeallocate(window->allocator, renderer, sizeof(ZelDirectXRenderer));
        return ZEL_FALSE;
    }
    window->renderer = renderer;
    return ZEL_TRUE;
}

static ZelBool Created_(ZelWindow* window, bool created)
{
    // Runs on the calling thread after the loop has done its part. The handle is tested again
    // because the window may have been destroyed in between.
    return created && window->windowHandle != 0 && ZelWindowAttachRenderer_(window);
}

ZelBool ZelWindowCreateTopLevel_(ZelWindow* window, const char* title, const ZelScreen* screen)
{
    if (!ZelWindowCreatorStart_())
        return ZEL_FALSE;
    bool created = false;
    // Capturing by reference works because Send_ waits for the work to finish.
    Send_(
        [&]
        {
            float scale = screen != NULL ? screen->scaleFactor : gCreator_.scale;
            uint32_t width = (uint32_t)ToPhysical_(window->clientRect.right - window->clientRect.left, scale);
            uint32_t height = (uint32_t)ToPhysical_(window->clientRect.bottom - window->clientRect.top, scale);
            // An unusable title fails the call before any window exists.
            if (!TitleConverts_(title))
                return;
            Window xid = CreateNative_(DefaultRootWindow(gCreator_.display), 0, 0, width, height, 0);
            if (xid == 0)
                return;
            SetTitle_(xid, title);
            created = Register_(window, xid, false, 0, 0, width, height);
        });
    return Created_(window, created);
}

ZelBool ZelWindowCreateChild_(ZelWindow* window, ZelBool border)
{
    if (!ZelWindowCreatorStart_() || window->parentHandle == 0)
        return ZEL_FALSE;
    bool created = false;
    Send_(
        [&]
        {
            float scale = gCreator_.scale;
            ZelRectangle r = window->windowRect;
            // The rectangle is relative to the parent window, as X expects for a child.
            int x = ToPhysical_(r.left, scale), y = ToPhysical_(r.top, scale);
            uint32_t width = (uint32_t)ToPhysical_(r.right - r.left, scale);
            uint32_t height = (uint32_t)ToPhysical_(r.bottom - r.top, scale);
            Window xid = CreateNative_(window->parentHandle, x, y, width, height, border ? 1 : 0);
            if (xid == 0)
                return;
            created = Register_(window, xid, true, x, y, width, height);
        });
    return Created_(window, created);
}

// Gives physical pixels in root coordinates; rect stays untouched when the index is out of range.
static bool MonitorRect_(uint32_t index, ZelRectangle* rect)
{
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(gCreator_.display, DefaultRootWindow(gCreator_.display), True, &count);
    bool found = monitors != NULL && index < (uint32_t)count;
    if (found)
        *rect = {monitors[index].x, monitors[index].y, monitors[index].x + monitors[index].width,
                 monitors[index].y + monitors[index].height};
    if (monitors != NULL)
        XRRFreeMonitors(monitors);
    return found;
}

/* Full screen, and with topMost above other windows too. */
static void SetFullScreenState_(Window xid, bool on, bool topMost = false)
{
    Display* display = gCreator_.display;
    const Atom states[2] = {gCreator_.netWmStateFullScreen, gCreator_.netWmStateAbove};
    // The property serves a window not yet mapped: the manager reads it when the window appears.
    // For one already on screen the message below does the work.
    if (on)
        XChangeProperty(display, xid, gCreator_.netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states), topMost ? 2 : 1);
    else
        XDeleteProperty(display, xid, gCreator_.netWmState);
    /* A window manager, when there is one, takes the change through a message to the root. */
    XEvent e;
    memset(&e, 0, sizeof(e));
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = gCreator_.netWmState;
    e.xclient.format = 32;
    // In this message 1 adds the states and 0 removes them.
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = (long)gCreator_.netWmStateFullScreen;
    // Leaving full screen drops the above state in any case, so the caller need not say whether it
    // was set.
    e.xclient.data.l[2] = topMost || !on ? (long)gCreator_.netWmStateAbove : 0;
    e.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

static ZelBool CreatePopup_(ZelWindow* window, const char* title, const ZelScreen* screen, bool haveMonitor,
                            uint32_t monitor)
{
    if (!ZelWindowCreatorStart_())
        return ZEL_FALSE;
    bool created = false;
    Send_(
        [&]
        {
            ZelRectangle r;
            if (!TitleConverts_(title))
                return;
            if (screen != NULL)
            {
                // The screen's position is logical and is scaled up to pixels; a rectangle from
                // MonitorRect_ is in pixels already.
                r = screen->position;
                ZelRectangleScale(&r, screen->scaleFactor);
            }
            else if (!haveMonitor || !MonitorRect_(monitor, &r))
                return;
            uint32_t width = (uint32_t)(r.right - r.left), height = (uint32_t)(r.bottom - r.top);
            Window xid = CreateNative_(DefaultRootWindow(gCreator_.display), r.left, r.top, width, height, 0);
            if (xid == 0)
                return;
            SetTitle_(xid, title);
            // Set before the window is mapped, so that it can appear full screen at once.
            SetFullScreenState_(xid, true);
            /* Without a window manager the position is ours to keep. */
            XSizeHints hints;
            memset(&hints, 0, sizeof(hints));
            hints.flags = USPosition | USSize;
            hints.x = r.left;
            hints.y = r.top;
            hints.width = (int)width;
            hints.height = (int)height;
            XSetWMNormalHints(gCreator_.display, xid, &hints);
            created = Register_(window, xid, false, r.left, r.top, width, height);
        });
    return Created_(window, created);
}

ZelBool ZelWindowCreateFullScreenOnMonitorIndex_(ZelWindow* window, uint32_t index, const char* title)
{
    return CreatePopup_(window, title, NULL, true, index);
}

ZelBool ZelWindowCreateFullScreen_(ZelWindow* window, const char* title, const ZelScreen* screen)
{
    // A NULL screen fails here, because no monitor index is given to fall back on.
    return CreatePopup_(window, title, screen, false, 0);
}

/* Placement. */

float ZelWindowGetScaleFactor(ZelWindow* window)
{
    return ZelWindowGetScaleFactorOfHandle(window->windowHandle);
}

float ZelWindowGetScaleFactorOfHandle(ZelNativeWindow)
{
    /* One DPI for the whole desktop under X11. */
    return gCreator_.started ? gCreator_.scale : 1.0f;
}

static void Resize_(ZelWindow* window, const ZelRectangle* rect)
{
    NativeWindow_* native = Native_(window);
    if (native == NULL || native->xid == 0)
        return;
    float scale = gCreator_.scale;
    int x = ToPhysical_(rect->left, scale), y = ToPhysical_(rect->top, scale);
    // The size is scaled by itself and not as the difference of two rounded edges, so moving a
    // window cannot change its size by a pixel.
    int width = ToPhysical_(rect->right - rect->left, scale), height = ToPhysical_(rect->bottom - rect->top, scale);
    // X refuses empty windows, so such a request is ignored.
    if (width < 1 || height < 1)
        return;
    // Noted before the request goes out, so that Configure_ does not take the answer for a resize
    // by the user.
    native->ownSizePending = true;
    native->ownWidth = (uint32_t)width;
    native->ownHeight = (uint32_t)height;
    XMoveResizeWindow(gCreator_.display, native->xid, x, y, (unsigned)width, (unsigned)height);
}

void ZelWindowSetRect(ZelWindow* window, const ZelRectangle* rect)
{
    if (window->windowHandle == 0)
        return;
    // Callable from any thread. From Configure_ or a callback it runs at once, elsewhere it waits
    // for the loop.
    ZelRectangle copy = *rect;
    Send_([&] { Resize_(window, &copy); });
}

ZelBool ZelWindowGetClientScreenRect(ZelWindow* window, ZelRectangle* rect)
{
    if (window->windowHandle == 0)
        return ZEL_FALSE;
    bool ok = false;
    Send_(
        [&]
        {
            NativeWindow_* native = Native_(window);
            if (native == NULL || native->xid == 0)
                return;
            Window childReturn;
            int x = 0, y = 0;
            // The server is asked, since a child's stored position counts from its parent and not
            // from the screen.
            if (!XTranslateCoordinates(gCreator_.display, native->xid, DefaultRootWindow(gCreator_.display), 0, 0, &x,
                                       &y, &childReturn))
                return;
            float scale = gCreator_.scale;
            *rect = {ToLogical_(x, scale), ToLogical_(y, scale), ToLogical_(x + (int)native->physicalWidth, scale),
                     ToLogical_(y + (int)native->physicalHeight, scale)};
            ok = true;
        });
    return ok;
}

static void OnNative_(ZelWindow* window, std::function<void(Display*, Window)> work, bool wait = true)
{
    if (window->windowHandle == 0)
        return;
    // The lambda copies work because without waiting it outlives this call. The handle test above
    // saves a trip to the loop; the one inside covers a window destroyed in the meantime.
    Send_(
        [window, work]
        {
            NativeWindow_* native = Native_(window);
            if (native != NULL && native->xid != 0)
                work(gCreator_.display, native->xid);
        },
        wait);
}

void ZelWindowShow(ZelWindow* window)
{
    if (window->windowHandle == 0)
        return;
    // The renderer is switched on before the window is mapped; ZelWindowHide goes the opposite way
    // and unmaps first.
    if (window->renderer != NULL)
        ZelDirectXRendererSetVisible(window->renderer, ZEL_TRUE);
    OnNative_(window, [](Display* display, Window xid) { XMapWindow(display, xid); });
}

void ZelWindowHide(ZelWindow* window)
{
    if (window->windowHandle == 0)
        return;
    OnNative_(window, [](Display* display, Window xid) { XUnmapWindow(display, xid); });
    if (window->renderer != NULL)
        ZelDirectXRendererSetVisible(window->renderer, ZEL_FALSE);
}

void ZelWindowBringToTop(ZelWindow* window)
{
    OnNative_(window, [](Display* display, Window xid) { XRaiseWindow(display, xid); });
}

void ZelWindowSetTitle(ZelWindow* window, const char* title)
{
    // A title that cannot be used is ignored and the old one stays.
    if (!TitleConverts_(title))
        return;
    std::string text = title != NULL ? title : "";
    OnNative_(window, [text](Display*, Window xid) { SetTitle_(xid, text.c_str()); });
}

void ZelWindowSetBorder(ZelWindow* window, ZelBool on)
{
    OnNative_(window, [on](Display* display, Window xid) { XSetWindowBorderWidth(display, xid, on ? 1 : 0); },
              false);
}

void ZelWindowStartTimer(ZelWindow* window, uint32_t milliseconds)
{
    Send_(
        [window, milliseconds]
        {
            NativeWindow_* native = Native_(window);
            if (native == NULL)
                return;
            // An interval of 0 would mean off, so it becomes 1 ms.
            native->timerInterval = milliseconds > 0 ? milliseconds : 1;
            // Starting again moves the next tick. Queuing this work also wakes the loop, which
            // then works out its timeout anew.
            native->timerNext = ZelTimeGetCurrentMonotonicTime() + (ZelTime)native->timerInterval * 1000000;
        });
}

void ZelWindowStopTimer(ZelWindow* window)
{
    Send_(
        [window]
        {
            NativeWindow_* native = Native_(window);
            if (native != NULL)
                native->timerInterval = 0;
        });
}

void ZelWindowPostEvent(ZelWindow* window, void* pointer, ZelBool synchronous)
{
    if (window->windowHandle == 0)
        return;
    Send_(
        [window, pointer]
        {
            // An event not waited for may run after the window was destroyed; it is dropped then.
            // The pointer is passed on as it is and must stay valid until the callback has had it.
            if (Find_(window->windowHandle) == window)
                SendEvent_(window, ZEL_WINDOWEVENT_Posted, pointer);
        },
        synchronous != 0);
}

ZelBool ZelWindowSetVsync(ZelWindow* window, ZelBool on)
{
    // The renderer keeps the setting. Without one the call does nothing and still returns true.
    if (window->renderer != NULL)
        ZelDirectXRendererSetVsync(window->renderer, on);
    return ZEL_TRUE;
}

ZelBool ZelWindowSetCpuColorConversion(ZelWindow* window, ZelBool on)
{
    if (window->renderer != NULL)
        ZelDirectXRendererSetCpuColorConversion(window->renderer, on);
    return ZEL_TRUE;
}

void ZelWindowFlash(ZelWindow* window)
{
    OnNative_(window,
              [](Display* display, Window xid)
              {
                  // The present hints are read and written back with the flag added, so that the
                  // others are kept. A window without hints gets a zeroed set.
                  XWMHints* hints = XGetWMHints(display, xid);
                  XWMHints fresh;
                  memset(&fresh, 0, sizeof(fresh));
                  XWMHints* h = hints != NULL ? hints : &fresh;
                  h->flags |= XUrgencyHint;
                  XSetWMHints(display, xid, h);
                  if (hints != NULL)
                      XFree(hints);
              });
}

uint32_t ZelWindowGetMonitorCount(void)
{
    // Starts the loop if need be, so monitors can be queried before any window exists.
    if (!ZelWindowCreatorStart_())
        return 0;
    uint32_t count = 0;
    Send_(
        [&]
        {
            int n = 0;
            XRRMonitorInfo* monitors =
                XRRGetMonitors(gCreator_.display, DefaultRootWindow(gCreator_.display), True, &n);
            if (monitors != NULL)
            {
                count = (uint32_t)n;
                XRRFreeMonitors(monitors);
            }
        });
    return count;
}

ZelBool ZelWindowGetMonitor(uint32_t index, ZelRectangle* rect)
{
    if (!ZelWindowCreatorStart_())
        return ZEL_FALSE;
    bool found = false;
    Send_([&] { found = MonitorRect_(index, rect); });
    return found;
}

void ZelWindowMoveToMonitor(ZelWindow* window, uint32_t index)
{
    OnNative_(window,
              [window, index](Display* display, Window xid)
              {
                  ZelRectangle r;
                  if (!MonitorRect_(index, &r))
                      return;
                  ZelRectangle logical = r;
                  // Resize_ takes logical units and scales them up again, so the monitor's pixels
                  // are scaled down first.
                  ZelRectangleScale(&logical, 1.0f / gCreator_.scale);
                  Resize_(window, &logical);
                  XMapWindow(display, xid);
              });
}

static uint32_t NearestMonitor_(NativeWindow_* native)
{
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(gCreator_.display, DefaultRootWindow(gCreator_.display), True, &count);
    uint32_t best = 0;
    // Starting at -1 lets the first monitor win even without overlap, and the strict comparison
    // keeps the lower index on a tie. A window 400 pixels wide at x = 1800, on two monitors 1920
    // wide side by side, overlaps them by 120 and 280 pixels, so the second is chosen.
    int64_t bestArea = -1;
    for (int i = 0; i < count; ++i)
    {
        int64_t w = std::min<int64_t>(native->physicalX + native->physicalWidth, monitors[i].x + monitors[i].width) -
                    std::max<int64_t>(native->physicalX, monitors[i].x);
        int64_t h = std::min<int64_t>(native->physicalY + native->physicalHeight, monitors[i].y + monitors[i].height) -
                    std::max<int64_t>(native->physicalY, monitors[i].y);
        int64_t area = w > 0 && h > 0 ? w * h : 0;
        if (area > bestArea)
        {
            bestArea = area;
            best = (uint32_t)i;
        }
    }
    if (monitors != NULL)
        XRRFreeMonitors(monitors);
    return best;
}

void ZelWindowSetFullScreen_(ZelWindow* window, ZelBool on)
{
    OnNative_(window,
              [window, on](Display* display, Window xid)
              {
                  // Going full screen also puts the window above the others; going back removes
                  // both states but sets no size here.
                  SetFullScreenState_(xid, on != 0, on != 0);
                  if (on)
                  {
                      ZelRectangle r;
                      // Sized explicitly as well, which covers a desktop without a window manager.
                      if (MonitorRect_(NearestMonitor_(Native_(window)), &r))
                      {
                          ZelRectangleScale(&r, 1.0f / gCreator_.scale);
                          Resize_(window, &r);
                      }
                      XRaiseWindow(display, xid);
                  }
                  XMapWindow(display, xid);
              });
}

void ZelWindowReparent_(ZelWindow* window, ZelNativeWindow parent)
{
    OnNative_(window,
              [window, parent](Display* display, Window xid)
              {
                  NativeWindow_* native = Native_(window);
                  // Focus and resize handling go by this flag, so it has to follow the new parent.
                  // A parent of 0 makes the window top-level again.
                  native->child = parent != 0;
                  XReparentWindow(display, xid, parent != 0 ? parent : DefaultRootWindow(display),
                                  native->physicalX, native->physicalY);
              });
}

void ZelWindowClose_(ZelWindow* window)
{
    // Once the loop has stopped nobody would answer Send_, so then just the memory is freed.
    if (window->native != NULL && gCreator_.started)
        Send_(
            [window]
            {
                NativeWindow_* native = Native_(window);
                if (native->xid != 0)
                {
                    Window xid = native->xid;
                    // Stops the render thread and tells the owner while the X window still exists;
                    // the window itself goes afterwards.
                    Destroyed_(window);
                    XDestroyWindow(gCreator_.display, xid);
                    // Waits until the server has carried out the destruction.
                    XSync(gCreator_.display, False);
                }
            });
    if (window->native != NULL)
    {
        // Freed after Send_ has returned, when the loop no longer has the window on its list.
        ZelAllocatorDeallocate(window->allocator, window->native, sizeof(NativeWindow_));
        window->native = NULL;
    }
    if (window->renderer != NULL)
    {
        ZelDirectXRendererDestruct(window->renderer);
        ZelAllocatorDeallocate(window->allocator, window->renderer, sizeof(ZelDirectXRenderer));
        window->renderer = NULL;
    }
}
