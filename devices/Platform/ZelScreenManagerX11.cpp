/*
 * Describes the X server's monitors as screens and watches for changes to them. Thread_ holds its
 * own connection, selects RandR and root property events and calls ZelScreenManagerRefresh once at
 * its start and after each batch of relevant events. Enumeration opens a separate connection for
 * each call and turns pixel rectangles into logical ones with the server's DPI. A pipe connects
 * stop and thread: a stop writes one byte and joins, and the next start empties the pipe.
 * ZelScreenManagerStop_ must come before the destruct, which closes the pipe that the thread
 * polls.
 */
#include "devices/Platform/ZelX11.h"
#include "devices/ZelScreenManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogFindCategory("ZelScreenManager"), __VA_ARGS__)

namespace
{
struct ZelScreenManagerX11
{
    ZelThread thread;
    // True only between a successful start and the next stop; it tells the stop whether there is a
    // thread to join.
    bool threadExists;
    int wake[2]; /* a stop writes to wake[1] to end the thread's poll */
};
}

static ZelScreenManagerX11* Impl_(ZelScreenManager* manager)
{
    return static_cast<ZelScreenManagerX11*>(manager->impl);
}

ZelBool ZelScreenManagerPlatformInitialize_(void)
{
    return ZelX11Initialize();
}

void ZelScreenManagerPlatformUninitialize_(void)
{
}

ZelScreenManager* ZelScreenManagerConstruct_(ZelScreenManager* manager)
{
    ZelScreenManagerX11* impl =
        static_cast<ZelScreenManagerX11*>(ZelAllocatorAllocate(manager->allocator, sizeof(ZelScreenManagerX11)));
    if (impl == NULL)
        return NULL;
    new (impl) ZelScreenManagerX11();
    impl->threadExists = false;
    // O_NONBLOCK lets the draining loop in ZelScreenManagerStart_ end on an empty pipe, where a
    // blocking read would hang. O_CLOEXEC keeps both ends out of programs the process executes.
    if (pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        impl->~ZelScreenManagerX11();
        ZelAllocatorDeallocate(manager->allocator, impl, sizeof(*impl));
        return NULL;
    }
    manager->impl = impl;
    return manager;
}

void ZelScreenManagerDestruct_(ZelScreenManager* manager)
{
    ZelScreenManagerX11* impl = Impl_(manager);
    // Nothing here ends the thread, which reads impl and polls this descriptor for as long as it
    // runs.
    close(impl->wake[0]);
    close(impl->wake[1]);
    impl->~ZelScreenManagerX11();
    ZelAllocatorDeallocate(manager->allocator, impl, sizeof(*impl));
    manager->impl = NULL;
}

/* Xft.dpi of the resource database on the root window, 96 without. */
static ZelScreenOrientation Orientation_(Display* display, XRRScreenResources* resources, const XRRMonitorInfo* m)
{
    // Only the first output of a monitor is asked for its rotation; with none, or without
    // resources, the monitor counts as upright.
    if (resources == NULL || m->noutput < 1)
        return ZEL_SCREENORIENTATION_Normal;
    ZelScreenOrientation orientation = ZEL_SCREENORIENTATION_Normal;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, m->outputs[0]);
    // An output without a CRTC shows no picture and has no rotation to read, but its info is still
    // freed below.
    if (output != NULL && output->crtc != None)
    {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
        if (crtc != NULL)
        {
            // The low four bits are the rotation, the bits above them the reflection. A picture
            // turned by 90 degrees and mirrored in x has 2 | 16 = 18, and 18 & 0xF leaves 2,
            // RR_Rotate_90.
            switch (crtc->rotation & 0xF)
            {
            case RR_Rotate_90:
                orientation = ZEL_SCREENORIENTATION_Right;
                break;
            case RR_Rotate_180:
                orientation = ZEL_SCREENORIENTATION_UpsideDown;
                break;
            case RR_Rotate_270:
                orientation = ZEL_SCREENORIENTATION_Left;
                break;
            default:
                break;
            }
            XRRFreeCrtcInfo(crtc);
        }
    }
    if (output != NULL)
        XRRFreeOutputInfo(output);
    return orientation;
}

/* The server has one DPI for every monitor. */
float ZelScreenManagerX11GetScaleFactor_(Display* display, const ZelRectangle* monitor)
{
    // Only whether there is a monitor counts, its rectangle is not read.
    // ZelScreenManagerX11GetWindowScaleFactor_ passes NULL for a window that lies on no monitor.
    if (monitor == NULL)
        return 1.0f;
    const uint32_t dpi = ZelX11ReadDpi(display);
    // A scale of 0 must not get out, as Enumerate_ divides by it.
    if (dpi == 0)
    {
        LOG_(WARNING, "Screen DPI reported a value of 0, ignoring");
        return 1.0f;
    }
    // 96 DPI is a scale of 1, so 144 gives 1.5.
    return (float)dpi / 96.0f;
}

float ZelScreenManagerX11GetWindowScaleFactor_(Display* display, const ZelRectangle* window)
{
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    ZelRectangle holder = {0, 0, 0, 0};
    int64_t best = 0;
    for (int i = 0; i < count; ++i)
    {
        const ZelRectangle bounds = {monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                                     monitors[i].y + monitors[i].height};
        ZelRectangle common;
        if (!ZelRectangleIntersects(&bounds, window) ||
            ZelRectangleIntersect(&bounds, window, &common) == NULL)
            continue;
        // Widened to 64 bits before the product. For a window spanning x 1800 to 2200 and 100
        // high, over two monitors 1920 wide side by side, the areas are 12000 and 28000, and the
        // second monitor holds it.
        const int64_t area = (int64_t)(common.right - common.left) * (common.bottom - common.top);
        // An empty overlap never wins, and of equal areas the first monitor stays.
        if (area > best)
        {
            best = area;
            holder = bounds;
        }
    }
    if (monitors != NULL)
        XRRFreeMonitors(monitors);
    return ZelScreenManagerX11GetScaleFactor_(display, best > 0 ? &holder : NULL);
}

static ZelBool Enumerate_(ZelScreenManager* manager, Display* display, ZelVector_ZelScreen* screens)
{
    // Cleared before anything can fail, so a failed call leaves no old screens in the list.
    ZelVectorClear(screens);
    Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (monitors == NULL)
        return ZEL_FALSE;
    uint32_t dpi = ZelX11ReadDpi(display);
    std::vector<unsigned long> workArea;
    // The four values are x, y, width and height. Unless exactly four are read, each monitor's
    // work area is its full rectangle.
    bool haveWorkArea = ZelX11GetCardinals(display, root, ZelX11Atom(display, "_NET_WORKAREA"), XA_CARDINAL,
                                           &workArea, 4) &&
                        workArea.size() == 4;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int i = 0; i < count; ++i)
    {
        const XRRMonitorInfo* m = &monitors[i];
        ZelRectangle position = {m->x, m->y, m->x + m->width, m->y + m->height};
        ZelRectangle work = position;
        const float scale = ZelScreenManagerX11GetScaleFactor_(display, &position);
        if (haveWorkArea)
        {
            // The work area spans the whole desktop and is cut to each monitor. With 0, 30, 3840,
            // 1050 over two 1920×1080 monitors, the second gets x 1920 to 3840 and y 30 to 1080. A
            // monitor outside it keeps its full rectangle.
            ZelRectangle desktop = {(int32_t)workArea[0], (int32_t)workArea[1], (int32_t)(workArea[0] + workArea[2]),
                                    (int32_t)(workArea[1] + workArea[3])};
            if (ZelRectangleIntersects(&desktop, &position))
                ZelRectangleIntersect(&desktop, &position, &work);
        }
        // Scaled only now, as the intersection above needs both rectangles in pixels. At a scale
        // of 1.5 a width of 3840 becomes 2560.
        ZelRectangleScale(&position, 1.0f / scale);
        ZelRectangleScale(&work, 1.0f / scale);
        char* atomName = XGetAtomName(display, m->name);
        ZelString id;
        ZelStringConstructCStr(&id, atomName != NULL ? atomName : "", manager->allocator);
        if (atomName != NULL)
            XFree(atomName);
        ZelScreen screen;
        // A screen that cannot be constructed is left out, and the enumeration goes on with the
        // next monitor.
        if (ZelScreenConstruct(&screen, &id, &id, &id, &position, &work, dpi, dpi, scale, m->primary ? 1 : 0,
                               Orientation_(display, resources, m), manager->allocator) != NULL)
        {
            ZelVectorPushBack(screens, &screen);
            ZelScreenDestruct(&screen);
        }
        ZelStringDestruct(&id);
    }
    if (resources != NULL)
        XRRFreeScreenResources(resources);
    XRRFreeMonitors(monitors);
    return ZEL_TRUE;
}

ZelBool ZelScreenManagerEnumerateScreens_(ZelScreenManager* manager, ZelVector_ZelScreen* screens)
{
    // A connection of its own, so that a caller on another thread never shares the Display that
    // Thread_ waits on.
    Display* display = ZelX11Open();
    if (display == NULL)
    {
        ZelVectorClear(screens);
        return ZEL_FALSE;
    }
    ZelBool ok = Enumerate_(manager, display, screens);
    ZelX11Close(display);
    return ok;
}

static uint32_t Thread_(ZelThread*, void* data)
{
    ZelScreenManager* manager = static_cast<ZelScreenManager*>(data);
    ZelScreenManagerX11* impl = Impl_(manager);
    Display* display = ZelX11Open();
    if (display == NULL)
        return 1;
    Window root = DefaultRootWindow(display);
    int eventBase = 0, errorBase = 0;
    bool randr = XRRQueryExtension(display, &eventBase, &errorBase);
    // Without RandR only the property events below are left to report a change.
    if (randr)
        XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Selects changes of root properties, of which the loop uses two: the work area and the
    // resource database, where the DPI is kept.
    XSelectInput(display, root, PropertyChangeMask);
    Atom workArea = ZelX11Atom(display, "_NET_WORKAREA");
    XFlush(display);
    // The first refresh follows the selections, so that a change made while it runs still arrives
    // as an event.
    ZelScreenManagerRefresh(manager);
    for (;;)
    {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
        // Xlib may already have read events from the socket into its queue, where poll cannot see
        // them, so the queue is asked first. When it holds some, poll is skipped, revents stay 0
        // and the events are handled at once.
        if (XPending(display) == 0 && poll(fds, 2, -1) < 0)
            continue;
        // The byte is left in the pipe; the next start removes it.
        if (fds[1].revents != 0)
            break;
        bool changed = false;
        // The queue is emptied before the refresh, so that a burst of events from one change of
        // mode costs a single refresh.
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            // RandR events are numbered from eventBase. Changes of a CRTC or an output arrive as
            // RRNotify, the last number taken here.
            if (randr && event.type >= eventBase && event.type <= eventBase + RRNotify)
            {
                // Brings the screen size that Xlib caches for this connection up to date.
                XRRUpdateConfiguration(&event);
                changed = true;
            }
            else if (event.type == PropertyNotify &&
                     (event.xproperty.atom == workArea || event.xproperty.atom == XA_RESOURCE_MANAGER))
                changed = true;
        }
        if (changed)
            ZelScreenManagerRefresh(manager);
    }
    ZelX11Close(display);
    return 0;
}

ZelBool ZelScreenManagerStart_(ZelScreenManager* manager)
{
    ZelScreenManagerX11* impl = Impl_(manager);
    char drained;
    // A byte left by the last stop would end the new thread at its first poll.
    while (read(impl->wake[0], &drained, 1) == 1)
    {
    }
    if (ZelThreadConstruct(&impl->thread, "Screen Manager", ZelThreadGetMaxPriority(), 0, Thread_, manager) == NULL)
    {
        LOG_(ERROR, "Unable to construct screen manager thread");
        return ZEL_FALSE;
    }
    LOG_(INFO, "Starting screen manager");
    if (!ZelThreadStart(&impl->thread))
    {
        LOG_(ERROR, "Unable to start screen manager thread");
        // threadExists is still false here, so a later stop does not destruct the thread a second
        // time.
        ZelThreadDestruct(&impl->thread);
        return ZEL_FALSE;
    }
    impl->threadExists = true;
    return ZEL_TRUE;
}

void ZelScreenManagerStop_(ZelScreenManager* manager)
{
    ZelScreenManagerX11* impl = Impl_(manager);
    LOG_(INFO, "Stopping screen manager");
    if (!impl->threadExists)
        return;
    // The thread may have ended already when it could not reach the server; the join then returns at once.
    char one = 1;
    // Written before the destruct, which waits for the thread: poll has no timeout, and only this
    // byte makes the loop end. A call from Thread_ itself would wait for its own end.
    ssize_t written = write(impl->wake[1], &one, 1);
    (void)written;
    ZelThreadDestruct(&impl->thread);
    impl->threadExists = false;
}
