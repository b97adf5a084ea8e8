/*
 * Tracks which X11 windows a user could share and reports changes through the added and removed
 * handlers. A thread makes one pass straight away and another after each wait: a pass lists the
 * shareable windows, compares them with the stored list, and calls the handlers for the
 * differences. The stored list holds what has been reported and not yet withdrawn, so a window
 * that stays is announced once. No lock guards the platform data; the stop therefore ends the
 * thread before it clears the list, and the thread must be stopped before the destruction.
 */
#include "devices/Platform/ZelX11.h"
#include "devices/ZelWindowCapturerManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSemaphore.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

// Takes the last part of the level's name: LOG_(ERROR, ...) uses ZEL_LOGLEVEL_ERROR.
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogFindCategory("ZelWindowCapturerManager"), __VA_ARGS__)

namespace
{
struct ZelWindowCapturerManagerX11
{
    // Windows known from earlier passes; each pass is compared with it.
    ZelVector<uint32_t> windowList;
    // Posted by the stop to cut short the wait between two passes.
    ZelBinarySemaphore wakeUp;
    Display* display; /* opened by the first pass */
};
}

// The longest wait between passes, and so roughly the longest time a new or closed window goes
// unnoticed.
static const ZelTime kEnumerationInterval_ = 5000000000LL;

static ZelWindowCapturerManagerX11* Platform_(ZelWindowCapturerManagerInternal* internal)
{
    return static_cast<ZelWindowCapturerManagerX11*>(internal->platform);
}

ZelBool ZelWindowCapturerManagerInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelWindowCapturerManagerUninitialize_(void)
{
}

ZelBool ZelWindowCapturerManagerPlatformInitialize_(void)
{
    return ZelX11Initialize() && ZelWindowCapturerManagerInitialize_();
}

void ZelWindowCapturerManagerPlatformUninitialize_(void)
{
    ZelWindowCapturerManagerUninitialize_();
}

// Sets internal->platform only once everything has been constructed; on failure the memory is
// given back and null returned. No display is opened here, so an unreachable X server does not
// make the construction fail.
ZelWindowCapturerManagerInternal* ZelWindowCapturerManagerConstruct_(ZelWindowCapturerManagerInternal* internal)
{
    ZelWindowCapturerManagerX11* platform = static_cast<ZelWindowCapturerManagerX11*>(
        ZelAllocatorAllocate(internal->allocator, sizeof(ZelWindowCapturerManagerX11)));
    if (platform == NULL)
        return NULL;
    if (ZelBinarySemaphoreConstruct(&platform->wakeUp) == NULL)
    {
        LOG_(ERROR, "Failed to construct interruptable sleeper");
        LOG_(ERROR, "Failed to allocate implementation");
        ZelAllocatorDeallocate(internal->allocator, platform, sizeof(*platform));
        return NULL;
    }
    ZelVectorConstructDefault(&platform->windowList, internal->allocator);
    platform->display = NULL;
    internal->platform = platform;
    return internal;
}

void ZelWindowCapturerManagerDestruct_(ZelWindowCapturerManagerInternal* internal)
{
    // Null when construction failed or the platform part is already gone; there is nothing to
    // release then.
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    if (platform == NULL)
        return;
    ZelVectorDestruct(&platform->windowList);
    ZelBinarySemaphoreDestruct(&platform->wakeUp);
    ZelX11Close(platform->display);
    ZelAllocatorDeallocate(internal->allocator, platform, sizeof(*platform));
    internal->platform = NULL;
}

static bool HasAtom_(const std::vector<unsigned long>& atoms, Atom atom)
{
    for (unsigned long a : atoms)
        if (a == atom)
            return true;
    return false;
}

/* A window that a user would share: a viewable or iconic application window with a readable
   executable, not a panel, menu, splash, notification or tool window. */
static bool Shareable_(Display* display, Window window)
{
    XWindowAttributes a;
    // A window may be destroyed between being listed and being asked about. The X error this
    // raises is noticed by comparing with the mark, and the window is passed over.
    uint64_t mark = ZelX11ErrorMark(display);
    if (!XGetWindowAttributes(display, window, &a) || ZelX11ErrorsSince(display, mark))
        return false;
    // Override-redirect windows bypass the window manager, as menus and tooltips do, and InputOnly
    // windows have no pixels.
    if (a.override_redirect || a.c_class == InputOnly)
        return false;
    // A minimised window is usually unmapped, but its WM_STATE still says iconic. An unmapped
    // window without that state is withdrawn and not offered.
    if (a.map_state != IsViewable)
    {
        std::vector<unsigned long> wmState;
        Atom wmStateAtom = ZelX11Atom(display, "WM_STATE");
        if (!ZelX11GetCardinals(display, window, wmStateAtom, wmStateAtom, &wmState, 2) || wmState.empty() ||
            wmState[0] != IconicState)
            return false;
    }
    std::vector<unsigned long> types;
    // A window may name several types, and one excluded type is enough to refuse it. A window that
    // names none goes on to the next check.
    if (ZelX11GetCardinals(display, window, ZelX11Atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, &types, 32))
    {
        static const char* const kExcluded[] = {
            "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_TOOLBAR",    "_NET_WM_WINDOW_TYPE_DOCK",
            "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
            "_NET_WM_WINDOW_TYPE_SPLASH",       "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
            "_NET_WM_WINDOW_TYPE_DESKTOP"};
        for (const char* name : kExcluded)
            if (HasAtom_(types, ZelX11Atom(display, name)))
                return false;
    }
    std::vector<unsigned long> pid;
    std::string path;
    // Refuses a window that does not name its process, or whose process has no readable executable
    // path.
    if (!ZelX11GetCardinals(display, window, ZelX11Atom(display, "_NET_WM_PID"), XA_CARDINAL, &pid, 1) ||
        pid.size() != 1 || !ZelX11GetExecutablePath((uint32_t)pid[0], &path))
        return false;
    return !ZelX11BaseName(path).empty();
}

/* Shareable top-level windows, top of the stacking order first. */
static void ListWindows_(Display* display, std::vector<uint32_t>* windows)
{
    windows->clear();
    Window root = DefaultRootWindow(display);
    std::vector<unsigned long> stacking;
    std::vector<Window> candidates;
    // The window manager publishes this list bottom to top. Where there is none, the children of
    // the root serve instead, and XQueryTree gives them in the same order.
    if (ZelX11GetCardinals(display, root, ZelX11Atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW, &stacking,
                           1 << 16))
        candidates.assign(stacking.begin(), stacking.end());
    else
    {
        Window rootReturn = 0, parent = 0, *children = NULL;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children != NULL)
            candidates.assign(children, children + count);
        if (children != NULL)
            XFree(children);
    }
    // Walks backwards to put the topmost first: candidates A, B, C come out as C, B, A. The test
    // comes before the decrement takes effect in the body, so the unsigned index ends at zero and
    // an empty list makes no turn.
    for (size_t i = candidates.size(); i-- > 0;)
        if (Shareable_(display, candidates[i]))
            windows->push_back((uint32_t)candidates[i]);
}

// The result points into the list and is good only until the list changes.
static const uint32_t* Find_(const ZelVector<uint32_t>* list, uint32_t window)
{
    for (const uint32_t* it = list->begin; it != list->end; ++it)
        if (*it == window)
            return it;
    return NULL;
}

ZelBool ZelWindowCapturerManagerGetWindowList_(ZelWindowCapturerManagerInternal* internal)
{
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    // Tried again on each pass until a display opens, then kept until the destruction. Without one
    // the pass finds no windows.
    if (platform->display == NULL)
        platform->display = ZelX11Open();
    ZelVector<uint32_t> foundWindows, removedWindows;
    ZelVectorConstructDefault(&foundWindows, internal->allocator);
    ZelVectorConstructDefault(&removedWindows, internal->allocator);
    if (platform->display != NULL)
    {
        std::vector<uint32_t> listed;
        ListWindows_(platform->display, &listed);
        for (uint32_t window : listed)
            ZelVectorPushBack(&foundWindows, &window);
    }
    ZelVector<uint32_t>* windowList = &platform->windowList;
    /* Additions first, in enumeration order; a window the list cannot take is offered again next pass. */
    for (const uint32_t* w = foundWindows.begin; w != foundWindows.end; ++w)
    {
        if (Find_(windowList, *w) != NULL)
            continue;
        ZelVectorPushBack(windowList, w);
        // The pointer goes to this pass's own list, so it stays good even when the push above has
        // moved the stored list.
        if (internal->onWindowAdded != NULL)
            internal->onWindowAdded(internal, w);
    }
    /* Then removals, in list order; the window stays listed during its handler. */
    for (size_t i = 0; i < ZelVectorSize(windowList); ++i)
    {
        const uint32_t* v = windowList->begin + i;
        if (Find_(&foundWindows, *v) != NULL)
            continue;
        // Only noted here and erased after the loop: erasing now would shift the next entry onto
        // index i, and the loop would skip it.
        ZelVectorPushBack(&removedWindows, v);
        if (internal->onWindowRemoved != NULL)
            internal->onWindowRemoved(internal, windowList->begin + i);
    }
    for (const uint32_t* r = removedWindows.begin; r != removedWindows.end; ++r)
    {
        // Looked up afresh for each window, since every erase moves the entries behind it.
        const uint32_t* at = Find_(windowList, *r);
        if (at != NULL)
            ZelVectorErase(windowList, const_cast<uint32_t*>(at));
    }
    ZelVectorDestruct(&foundWindows);
    ZelVectorDestruct(&removedWindows);
    return ZEL_TRUE;
}

static uint32_t Thread_(ZelThread*, void* data)
{
    ZelWindowCapturerManagerInternal* internal = static_cast<ZelWindowCapturerManagerInternal*>(data);
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    while (internal->threadRunning.load())
    {
        // The pass comes before the wait, so windows open at the start are reported without a
        // delay.
        ZelWindowCapturerManagerGetWindowList_(internal);
        ZelBinarySemaphoreWait(&platform->wakeUp, kEnumerationInterval_);
    }
    return 0;
}

ZelBool ZelWindowCapturerManagerStart_(ZelWindowCapturerManagerInternal* internal)
{
    if (ZelThreadConstruct(&internal->thread, "Quilo window capturer manager", ZelThreadGetNormalPriority(), 0,
                           Thread_, internal) == NULL)
    {
        LOG_(WARNING, "Failed to construct thread of internal window capturer manager device detector");
        return ZEL_FALSE;
    }
    // Must be set before the thread starts: Thread_ reads the flag first and would leave at once
    // on false.
    internal->threadRunning.store(true);
    if (!ZelThreadStart(&internal->thread))
    {
        LOG_(ERROR, "Failed to start the OS specific window capturer manager thread");
        internal->threadRunning.store(false);
        // The thread object was constructed though it never ran, so it still has to be destructed.
        ZelThreadDestruct(&internal->thread);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelWindowCapturerManagerStop_(ZelWindowCapturerManagerInternal* internal)
{
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    // The flag is cleared before the post. The other way round, the thread could wake, still read
    // true, and begin another full wait.
    internal->threadRunning.store(false);
    ZelBinarySemaphorePost(&platform->wakeUp);
    ZelThreadDestruct(&internal->thread);
    // The stop destroys every capturer, so windows still open must be offered again after a restart.
    ZelVectorClear(&platform->windowList);
}
