#include "devices/Platform/ZelX11.h"
#include "devices/ZelWindowCapturerManager.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSemaphore.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogFindCategory("ZelWindowCapturerManager"), __VA_ARGS__)

namespace
{
struct ZelWindowCapturerManagerX11
{
    ZelVector<uint32_t> knownWindows;
    ZelBinarySemaphore wakeUp;
};
}

static const ZelTime kEnumerationInterval_ = 5000000000LL;

static ZelWindowCapturerManagerX11* Platform_(ZelWindowCapturerManagerInternal* internal)
{
    return static_cast<ZelWindowCapturerManagerX11*>(internal->platform);
}

ZelBool ZelWindowCapturerManagerPlatformInitialize_(void)
{
    return ZelX11Initialize();
}

void ZelWindowCapturerManagerPlatformUninitialize_(void)
{
}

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
    ZelVectorConstructDefault(&platform->knownWindows, internal->allocator);
    internal->platform = platform;
    return internal;
}

void ZelWindowCapturerManagerDestruct_(ZelWindowCapturerManagerInternal* internal)
{
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    if (platform == NULL)
        return;
    ZelVectorDestruct(&platform->knownWindows);
    ZelBinarySemaphoreDestruct(&platform->wakeUp);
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
    uint64_t mark = ZelX11ErrorMark(display);
    if (!XGetWindowAttributes(display, window, &a) || ZelX11ErrorsSince(display, mark))
        return false;
    if (a.override_redirect || a.c_class == InputOnly)
        return false;
    if (a.map_state != IsViewable)
    {
        std::vector<unsigned long> wmState;
        Atom wmStateAtom = ZelX11Atom(display, "WM_STATE");
        if (!ZelX11GetCardinals(display, window, wmStateAtom, wmStateAtom, &wmState, 2) || wmState.empty() ||
            wmState[0] != IconicState)
            return false;
    }
    std::vector<unsigned long> types;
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
    for (size_t i = candidates.size(); i-- > 0;)
        if (Shareable_(display, candidates[i]))
            windows->push_back((uint32_t)candidates[i]);
}

static bool Contains_(const ZelVector<uint32_t>* list, uint32_t window)
{
    for (const uint32_t* it = list->begin; it != list->end; ++it)
        if (*it == window)
            return true;
    return false;
}

static uint32_t Thread_(ZelThread*, void* data)
{
    ZelWindowCapturerManagerInternal* internal = static_cast<ZelWindowCapturerManagerInternal*>(data);
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    Display* display = ZelX11Open();
    std::vector<uint32_t> current;
    while (internal->threadRunning.load())
    {
        if (display != NULL)
        {
            ListWindows_(display, &current);
            for (uint32_t window : current)
                if (!Contains_(&platform->knownWindows, window))
                {
                    ZelVectorPushBack(&platform->knownWindows, &window);
                    internal->onWindowAdded(internal, &window);
                }
            for (uint32_t* it = platform->knownWindows.begin; it != platform->knownWindows.end;)
            {
                bool present = false;
                for (uint32_t window : current)
                    present = present || window == *it;
                if (present)
                {
                    ++it;
                    continue;
                }
                uint32_t gone = *it;
                it = ZelVectorErase(&platform->knownWindows, it);
                internal->onWindowRemoved(internal, &gone);
            }
        }
        ZelBinarySemaphoreWait(&platform->wakeUp, kEnumerationInterval_);
    }
    ZelX11Close(display);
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
    internal->threadRunning.store(true);
    if (!ZelThreadStart(&internal->thread))
    {
        LOG_(ERROR, "Failed to start the OS specific window capturer manager thread");
        internal->threadRunning.store(false);
        ZelThreadDestruct(&internal->thread);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelWindowCapturerManagerStop_(ZelWindowCapturerManagerInternal* internal)
{
    ZelWindowCapturerManagerX11* platform = Platform_(internal);
    internal->threadRunning.store(false);
    ZelBinarySemaphorePost(&platform->wakeUp);
    ZelThreadDestruct(&internal->thread);
    // The stop destroys every capturer, so windows still open must be offered again after a restart.
    ZelVectorClear(&platform->knownWindows);
}
