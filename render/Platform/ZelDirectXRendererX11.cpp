/*
 * Shows a window's video through Xlib: a frame is converted and scaled into a client-side 32-bit
 * image, which is then put on the window. Two paths share renderer->device. The surface path gets
 * devices from a factory thread and swaps them in, so a resize keeps showing the old buffer until
 * the new one is ready; the back buffer path builds and destroys devices on the calling thread.
 * The request's atomic state and two semaphores pass a device between threads.
 * ZelDirectXRendererInitialize comes before the first renderer is constructed, and renderers are
 * destructed before ZelDirectXRendererUninitialize.
 */
#include "render/ZelDirectXRenderer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "devices/Platform/ZelX11.h"
#include "render/Platform/ZelLabelRaster.h"
#include "render/ZelWindow.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <deque>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, gRendererCategory_, __VA_ARGS__)

// Holds -1 until ZelDirectXRendererInitialize has found or registered the category. It is atomic
// because the factory thread and the rendering threads log through it.
static std::atomic<int> gRendererCategory_{-1};

// One worker thread and its queue. Requests are served one after another in the order they were
// pushed, so two devices are not built by the factory at the same time.
struct ZelDirectXDeviceFactory
{
    ZelAllocator* allocator;
    // Read between requests only, so whoever clears it must also release signal, or the thread
    // stays asleep in its wait.
    std::atomic<uint8_t> running;
    ZelThread thread;
    // Released once for each pushed request and once more at shutdown.
    ZelSemaphore signal;
    ZelMutex lock;
    // Borrowed pointers: a request lives inside its renderer, so the renderer must not go away
    // while its request is queued or being worked on.
    std::deque<ZelDirectXDeviceRequest*> ring;
};

namespace
{
/* The back buffer: the device's own server connection, a graphics context and a BGRA image, in shared
   memory where the server offers it. */
struct X11Device_
{
    // Owned by the device: opened in ZelDirectXRendererDeviceConstruct and closed in
    // DeviceDestruct_.
    Display* display;
    GC gc;
    XImage* image;
    XShmSegmentInfo shm;
    // Records where the image memory came from, and so which put call Present_ uses and how
    // DeviceDestruct_ frees it.
    bool useShm;
    // Taken when the device is complete; DeviceLost_ asks whether errors have arrived since.
    uint64_t errorMark;
};
// Held by Present_ for whichever renderer is presenting, so puts from different windows run one at
// a time.
ZelMutex gPresentLock_;
// NULL before initialization and after uninitialization; ZelDirectXRendererConstruct refuses to
// work then.
ZelDirectXDeviceFactory* gFactory_ = NULL;
}

// Limits each side of the converted surface. A larger frame is cropped to it, not scaled down: a
// width of 10000 becomes 8192.
static const uint32_t kMaxSurfaceSide_ = 8192;

static const char* Name_(const ZelWindow* window)
{
    return window != NULL ? ZelStringCStr(&window->name) : "";
}

static X11Device_* X11_(const ZelDirectXRendererDevice* device)
{
    // The direct3d field carries the X11Device_. NULL there is the mark of an empty device that
    // the code tests for throughout.
    return static_cast<X11Device_*>(device->direct3d);
}

/* Devices. */

static void DeviceConstructEmpty_(ZelDirectXRendererDevice* device, ZelAllocator* allocator, ZelWindow* window)
{
    // All zeros means no connection, no surface and a 0 x 0 back buffer. The allocator and the
    // window are put back so that the same structure can be built again.
    memset(device, 0, sizeof(*device));
    device->allocator = allocator;
    device->window = window;
}

static void SurfaceDestruct_(ZelDirectXRendererSurface* surface)
{
    if (surface->videoSurface != NULL)
    {
        // The surface owns its frame: the frame's contents are released first, then the object
        // that ZelDirectXRendererSurfaceConstruct made with new.
        ZelVideoFrame* frame = static_cast<ZelVideoFrame*>(surface->videoSurface);
        ZelVideoFrameDestruct(frame);
        delete frame;
    }
    surface->videoSurface = NULL;
    surface->systemSurface = NULL;
    // A size of zero matches no surface that dxRenderImageUsingSurface asks for, so the next frame
    // drawn builds a new one.
    surface->width = surface->height = 0;
}

// Frees what the device owns and leaves it empty, so a second call finds no connection or surface
// to free. It also accepts a half-built device, whose image or graphics context is still NULL,
// because the constructor calls it on its failure paths.
static void DeviceDestruct_(ZelDirectXRendererDevice* device)
{
    SurfaceDestruct_(&device->imageSurfaces);
    ZelLabelRasterCacheDestruct(device);
    X11Device_* x = X11_(device);
    if (x != NULL)
    {
        if (x->image != NULL)
        {
            if (x->useShm)
            {
                // The order matters: the server is told to detach and XSync waits until it has,
                // data is cleared so that destroying the image does not touch the segment, and the
                // segment is unmapped last through the address kept in shm.
                XShmDetach(x->display, &x->shm);
                XSync(x->display, False);
                x->image->data = NULL;
                XDestroyImage(x->image);
                shmdt(x->shm.shmaddr);
            }
            else
            {
                // This memory came from calloc, so it is freed here, and the cleared pointer keeps
                // XDestroyImage from freeing it a second time.
                free(x->image->data);
                x->image->data = NULL;
                XDestroyImage(x->image);
            }
        }
        if (x->gc != NULL)
            XFreeGC(x->display, x->gc);
        // The connection closes after the image and the graphics context are gone, since releasing
        // them still needs it.
        ZelX11Close(x->display);
        delete x;
    }
    // Saved in locals because DeviceConstructEmpty_ zeroes the structure before it writes them
    // back.
    ZelAllocator* allocator = device->allocator;
    ZelWindow* window = device->window;
    DeviceConstructEmpty_(device, allocator, window);
}

/* The refresh rate of the mode that drives the monitor's first output; 0 where the server gives
   no timing (a virtual framebuffer has none). */
static uint32_t MonitorRefreshRate_(Display* display, Window root, const XRRMonitorInfo& monitor)
{
    if (monitor.noutput < 1)
        return 0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == NULL)
        return 0;
    uint32_t rate = 0;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, monitor.outputs[0]);
    // An output without a CRTC is not being driven, so it has no current mode; crtc then stays
    // NULL, the loop does not run and the rate stays 0.
    XRRCrtcInfo* crtc =
        output != NULL && output->crtc != None ? XRRGetCrtcInfo(display, resources, output->crtc) : NULL;
    for (int i = 0; crtc != NULL && i < resources->nmode; ++i)
    {
        const XRRModeInfo& mode = resources->modes[i];
        const uint64_t dots = (uint64_t)mode.hTotal * mode.vTotal;
        // Rounds to the nearest whole rate. With 2200 x 1125 = 2475000 dots per frame and a clock
        // of 148352000, the quotient is 59.94; adding half of the dots first gives 60 where plain
        // division would give 59. The test for zero dots avoids a division by zero.
        if (mode.id == crtc->mode && dots != 0)
            rate = (uint32_t)((mode.dotClock + dots / 2) / dots);
    }
    if (crtc != NULL)
        XRRFreeCrtcInfo(crtc);
    if (output != NULL)
        XRRFreeOutputInfo(output);
    XRRFreeScreenResources(resources);
    return rate;
}

/* The monitor that holds most of the window: 0 when it is the primary one (the first, where the
   server marks none), 1 for any other, -1 when the window is on none. Of two monitors that hold the
   window alike the smaller counts, since the server's own monitor may span those set inside it. */
static int32_t WindowMonitor_(Display* display, Window window, uint32_t* refreshRate)
{
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, while monitors are measured on the root window. The window's origin is therefore
    // translated to root coordinates.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
        return -1;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, attributes.root, True, &count);
    int best = -1, primary = 0;
    int64_t bestArea = 0, bestSize = 0;
    for (int i = 0; i < count; ++i)
    {
        const XRRMonitorInfo& m = monitors[i];
        // Width of the overlap, zero or negative when the two are apart. A window 400 wide at x =
        // 1800 shares 120 columns with a monitor spanning 0 to 1920 and 280 with one spanning 1920
        // to 3840, so at equal heights the second wins.
        const int64_t w = std::min<int64_t>(x + attributes.width, m.x + m.width) - std::max<int64_t>(x, m.x);
        const int64_t h =
            std::min<int64_t>(y + attributes.height, m.y + m.height) - std::max<int64_t>(y, m.y);
        const int64_t area = w > 0 && h > 0 ? w * h : 0, size = (int64_t)m.width * m.height;
        if (area > bestArea || (area != 0 && area == bestArea && size < bestSize))
        {
            best = i;
            bestArea = area;
            bestSize = size;
        }
        // Takes the first monitor marked primary and then stops changing; with none marked, index
        // 0 stands.
        if (m.primary && !monitors[primary].primary)
            primary = i;
    }
    // The rate is left untouched when the window is on no monitor, so a caller sets its own
    // default beforehand.
    if (best >= 0 && refreshRate != NULL)
        *refreshRate = MonitorRefreshRate_(display, attributes.root, monitors[best]);
    if (monitors != NULL)
        XRRFreeMonitors(monitors);
    return best < 0 ? -1 : best == primary ? 0 : 1;
}

static int32_t AdapterOn_(Display* display, unsigned long windowHandle, uint32_t* refreshRate)
{
    // Turns "on no monitor" into 0, so callers see just 0 or 1 and can compare the result with
    // device->adapter directly.
    const int32_t adapter = WindowMonitor_(display, windowHandle, refreshRate);
    if (adapter >= 0)
        return adapter;
    LOG_(DEBUG, "Window is not on a monitor");
    return 0;
}

/* What the display offers: the largest surface, the one presentation interval (each vertical blank),
   the refresh rate of the window's monitor, and a 32-bit pixel the frames are converted to directly. */
static ZelBool ZelDirectXRendererDeviceGetAdapterParameters(ZelDirectXRendererDevice* device, Display* display,
                                                            int screen)
{
    device->maxTextureWidth = kMaxSurfaceSide_;
    device->maxTextureHeight = kMaxSurfaceSide_;
    device->presentationInterval = 1;
    LOG_(DEBUG, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_ONE");
    device->displayFormat = ZEL_MEDIAFORMAT_BGRA;
    // Cleared first because WindowMonitor_ writes the rate only when it finds a monitor.
    device->refreshRate = 0;
    (void)WindowMonitor_(display, device->windowHandle, &device->refreshRate);
    int count = 0;
    int bitsPerPixel = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    // Depth and storage size differ: a display of depth 24 commonly keeps each pixel in 32 bits.
    // The drawing code writes whole uint32_t pixels, so it is the storage size that has to be 32.
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == DefaultDepth(display, screen))
            bitsPerPixel = formats[i].bits_per_pixel;
    if (formats != NULL)
        XFree(formats);
    if (bitsPerPixel != 32)
    {
        LOG_(ERROR, "Requested format conversion is not supported");
        return ZEL_FALSE;
    }
    device->sourceFormat = ZEL_MEDIAFORMAT_BGRA;
    return ZEL_TRUE;
}

// Builds a device for the window, with a back buffer of the given size rounded down to even. It
// runs on the factory thread for the surface path and on the rendering thread for the back buffer
// path. On failure it returns false with direct3d NULL.
static ZelBool ZelDirectXRendererDeviceConstruct(ZelDirectXRendererDevice* device, ZelWindow* window, uint32_t width,
                                                 uint32_t height)
{
    // An 801 x 601 client area gets an 800 x 600 buffer. The render functions round the client
    // size the same way before comparing; otherwise an odd size would look like a change on each
    // frame. A side of 1 becomes 0 and is refused below.
    width &= ~1u;
    height &= ~1u;
    device->window = window;
    device->windowHandle = window->windowHandle;
    // The parentheses zero the members, so image and gc read as NULL until they are made, which
    // DeviceDestruct_ relies on.
    X11Device_* x = new (std::nothrow) X11Device_();
    if (x == NULL)
        return ZEL_FALSE;
    x->display = ZelX11Open();
    if (x->display == NULL || width == 0 || height == 0)
    {
        LOG_(WARNING, "CreateDevice for (%s) with %d x %d buffer failed: Err %ld: %s - %s", Name_(window), (int)width,
             (int)height, -1L, "NoDisplay", "no X server answered or the size is empty");
        if (x->display != NULL)
            ZelX11Close(x->display);
        delete x;
        return ZEL_FALSE;
    }
    Display* display = x->display;
    int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    // From here on the device owns x, and a failure is cleaned up by DeviceDestruct_; before this
    // point the connection and x have to be released by hand.
    device->direct3d = x;
    device->adapter = AdapterOn_(display, window->windowHandle, NULL);
    if (!ZelDirectXRendererDeviceGetAdapterParameters(device, display, screen))
    {
        DeviceDestruct_(device);
        return ZEL_FALSE;
    }
    x->useShm = XShmQueryExtension(display) != 0;
    if (x->useShm)
    {
        // Created without data because the segment can be sized only once the image's
        // bytes_per_line is known.
        x->image = XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, NULL, &x->shm, width, height);
        if (x->image != NULL)
        {
            x->shm.shmid = shmget(IPC_PRIVATE, (size_t)x->image->bytes_per_line * height, IPC_CREAT | 0600);
            // Both a failed shmget and a failed shmat end up as the address -1, which shmat itself
            // uses for failure, so one test covers them.
            x->shm.shmaddr = x->shm.shmid >= 0 ? static_cast<char*>(shmat(x->shm.shmid, NULL, 0)) : (char*)-1;
            if (x->shm.shmaddr != (char*)-1)
            {
                x->image->data = x->shm.shmaddr;
                x->shm.readOnly = False;
                uint64_t mark = ZelX11ErrorMark(display);
                XShmAttach(display, &x->shm);
                // Having the extension does not mean the attach works: a server on another machine
                // cannot map this segment. The refusal arrives as an X error, hence the mark
                // before the request and the check after it.
                bool attached = !ZelX11ErrorsSince(display, mark);
                /* Marked for removal now: the segment goes with its last user, even after a crash. */
                shmctl(x->shm.shmid, IPC_RMID, NULL);
                if (!attached)
                {
                    // A refused attach is not fatal: the segment is unmapped, the image dropped,
                    // and ordinary memory takes over below.
                    shmdt(x->shm.shmaddr);
                    x->image->data = NULL;
                    XDestroyImage(x->image);
                    x->image = NULL;
                }
            }
            else
            {
                if (x->shm.shmid >= 0)
                    shmctl(x->shm.shmid, IPC_RMID, NULL);
                x->image->data = NULL;
                XDestroyImage(x->image);
                x->image = NULL;
            }
        }
        // Becomes false when a step above failed, and the NULL image then leads into the fallback.
        x->useShm = x->image != NULL;
    }
    if (x->image == NULL)
    {
        // Four bytes per pixel rest on the 32-bit pixel format checked earlier. The final 0 passed
        // to XCreateImage lets Xlib work out the row length itself.
        char* data = static_cast<char*>(calloc((size_t)width * height, 4));
        if (data != NULL)
            x->image = XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, data, width, height, 32, 0);
        // XCreateImage takes over the memory only when it succeeds, so on failure it is freed
        // here; free accepts NULL if calloc was what failed.
        if (x->image == NULL)
            free(data);
    }
    if (x->image == NULL || x->image->bits_per_pixel != 32)
    {
        LOG_(WARNING, "GetBackBuffer for (%s) failed: Err %ld: %s - %s", Name_(window), -1L, "BadImage",
             "no 32-bit image of the window's visual");
        DeviceDestruct_(device);
        return ZEL_FALSE;
    }
    x->gc = XCreateGC(display, window->windowHandle, 0, NULL);
    device->device = x->gc;
    device->backBuffer = x->image;
    device->backBufferWidth = width;
    device->backBufferHeight = height;
    // Marked last so that an error from the setup, such as a refused XShmAttach, does not later
    // count as the loss of the window.
    x->errorMark = ZelX11ErrorMark(display);
    return ZEL_TRUE;
}

/* Factory. */

static uint32_t Factory_(ZelThread*, void* data)
{
    ZelDirectXDeviceFactory* factory = static_cast<ZelDirectXDeviceFactory*>(data);
    while (factory->running.load())
    {
        // A wake without a request comes from ZelDirectXRendererUninitialize; the loop then goes
        // round and sees running cleared.
        ZelSemaphoreWait(&factory->signal);
        ZelDirectXDeviceRequest* request = NULL;
        {
            // The lock covers just the queue. Building and destroying happen outside it, so Push_
            // is not held up by a slow build.
            ZelMutexHold hold(&factory->lock);
            if (!factory->ring.empty())
            {
                request = factory->ring.front();
                factory->ring.pop_front();
            }
        }
        if (request == NULL)
            continue;
        // Request states: 0 idle, 1 wanted, 2 ready, 3 build failed, 4 device to be destroyed, 5
        // destroyed. This thread moves 1 to 2 or 3, and 4 to 5; the renderer's side makes the
        // other changes.
        if (request->state.load() == 1)
        {
            if (request->width != 0 && request->height != 0)
            {
                /* Staggered so that many windows do not build at once. */
                uint32_t random = 0;
                ZelRandomGetBytes(&random, sizeof(random));
                // ZelTime counts nanoseconds, so the delay is anything from 0 to just under 100
                // ms. A renderer waiting for this device waits through the delay too.
                ZelThreadSleep((ZelTime)(random % 100000000u));
                ZelBool built = ZelDirectXRendererDeviceConstruct(&request->device, request->window, request->width,
                                                                  request->height);
                // The state is stored before the semaphore is released, so a thread that wakes
                // from readySignal reads the outcome and not the old 1.
                request->state.store(built ? 2 : 3);
            }
            else
            {
                // A request for 0 x 0 means "give me an empty device". It succeeds without a
                // build, and swapping the result in sends the renderer's old device back here for
                // destruction.
                DeviceDestruct_(&request->device);
                request->state.store(2);
            }
            ZelSemaphoreRelease_(&request->readySignal);
        }
        else if (request->state.load() == 4)
        {
            DeviceDestruct_(&request->device);
            request->state.store(5);
            ZelSemaphoreRelease_(&request->destroyedSignal);
        }
    }
    return 0;
}

// The caller sets the request's state before pushing, because the factory may pick the request up
// at once and acts on the state it finds.
static void Push_(ZelDirectXDeviceRequest* request)
{
    ZelDirectXDeviceFactory* factory = request->factory;
    {
        ZelMutexHold hold(&factory->lock);
        factory->ring.push_back(request);
    }
    ZelSemaphoreRelease_(&factory->signal);
}

/* Completes whatever the factory is doing for the request and leaves it idle. */
static void FinishPending_(ZelDirectXDeviceRequest* request)
{
    // Each branch uses up the one release that belongs to its state, so both semaphores are back
    // at zero when the state returns to 0. A leftover release would make a later wait return too
    // early.
    uint32_t state = request->state.load();
    if (state == 1 || state == 2 || state == 3)
    {
        ZelSemaphoreWait(&request->readySignal);
        if (request->state.load() == 2)
        {
            // A device that was built but not fetched is sent back for destruction, and the second
            // half then waits until it is gone.
            request->state.store(4);
            Push_(request);
            state = 4;
        }
        else
            request->state.store(0);
    }
    if (state == 4 || state == 5)
    {
        ZelSemaphoreWait(&request->destroyedSignal);
        request->state.store(0);
    }
}

// Starts a build, or with 0 x 0 a release. Without force it does nothing while an earlier request
// is unfinished, so a window being resized does not pile up requests; with force it first waits
// for the earlier one to end.
static void RequestDevice_(ZelDirectXRenderer* renderer, uint32_t width, uint32_t height, uint32_t frameWidth,
                           uint32_t frameHeight, ZelBool force)
{
    ZelDirectXDeviceRequest* request = &renderer->deviceRequest;
    if (request->state.load() != 0)
    {
        if (!force)
            return;
        FinishPending_(request);
    }
    request->window = renderer->window;
    request->width = width;
    request->height = height;
    request->frameWidth = frameWidth;
    request->frameHeight = frameHeight;
    request->state.store(1);
    Push_(request);
}

// Exchanges the renderer's device with the finished one and sends the old one to be destroyed.
// False means that a build failed and the current device was kept; true also covers "nothing
// pending" and "not ready yet". With wait set it blocks while a build is running.
static ZelBool ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(ZelDirectXDeviceRequest* request,
                                                                 ZelDirectXRendererDevice* device, ZelBool wait)
{
    switch (request->state.load())
    {
    case 1:
        if (!wait)
            return ZEL_TRUE;
        ZelSemaphoreWait(&request->readySignal);
        break;
    case 2:
        // The result is already there, so this wait takes the pending release without blocking for
        // the length of a build.
        ZelSemaphoreWait(&request->readySignal);
        break;
    case 3:
        ZelSemaphoreWait(&request->readySignal);
        request->state.store(0);
        return ZEL_FALSE;
    // The old device from an earlier swap is gone. Returning to 0 here is what lets RequestDevice_
    // accept a new request without force.
    case 5:
        ZelSemaphoreWait(&request->destroyedSignal);
        request->state.store(0);
        return ZEL_TRUE;
    default:
        return ZEL_TRUE;
    }
    // Reached with state 3 when the build that was waited for in case 1 failed.
    if (request->state.load() == 3)
    {
        request->state.store(0);
        return ZEL_FALSE;
    }
    ZelLabelRasterCacheDestruct(device);
    // The structures are exchanged by plain copy, so ownership of the connection, image and
    // surface moves with them and each still has one owner. The old device ends up in the request,
    // where the factory destroys it.
    ZelDirectXRendererDevice outgoing = *device;
    *device = request->device;
    request->device = outgoing;
    if (X11_(device) != NULL)
        LOG_(DEBUG, "New Device available for (%s)", Name_(request->window));
    request->state.store(4);
    Push_(request);
    return ZEL_TRUE;
}

ZelBool ZelDirectXRendererInitialize(void)
{
    // An existing category is reused, so a second initialization does not register the name twice.
    if (ZelLogFindCategory("ZelRenderer") < 0)
        gRendererCategory_ = ZelLogRegisterCategory("ZelRenderer", "Direct X Renderer Log");
    else
        gRendererCategory_ = ZelLogFindCategory("ZelRenderer");
    if (gRendererCategory_ < 0 || !ZelX11Initialize())
        return ZEL_FALSE;
    // Constructed before the thread and before a renderer can exist, because Present_ takes it
    // without checking.
    ZelMutexConstruct(&gPresentLock_);
    ZelDirectXDeviceFactory* factory = new (std::nothrow) ZelDirectXDeviceFactory();
    if (factory == NULL)
        return ZEL_FALSE;
    factory->allocator = ZelMallocAllocatorGetDefault();
    factory->running.store(1);
    ZelSemaphoreConstruct(&factory->signal, 0);
    ZelMutexConstruct(&factory->lock);
    if (ZelThreadConstruct(&factory->thread, "ZelDirectXDeviceFactory", ZelThreadGetMinPriority(), 0, Factory_,
                           factory) == NULL ||
        !ZelThreadStart(&factory->thread))
    {
        LOG_(ERROR, "Unable to start the device factory");
        ZelThreadDestruct(&factory->thread);
        ZelSemaphoreDestruct(&factory->signal);
        ZelMutexDestruct(&factory->lock);
        delete factory;
        ZelMutexDestruct(&gPresentLock_);
        return ZEL_FALSE;
    }
    gFactory_ = factory;
    return ZEL_TRUE;
}

void ZelDirectXRendererUninitialize(void)
{
    ZelDirectXDeviceFactory* factory = gFactory_;
    if (factory == NULL)
        return;
    // Clearing the flag must come before the release: the thread wakes once, and would go back to
    // sleep if it still saw running set. Requests left in the ring are not served afterwards, and
    // a renderer destructed later would wait for a signal that does not come.
    factory->running.store(0);
    ZelSemaphoreRelease_(&factory->signal);
    ZelThreadJoin(&factory->thread);
    ZelThreadDestruct(&factory->thread);
    ZelSemaphoreDestruct(&factory->signal);
    ZelMutexDestruct(&factory->lock);
    delete factory;
    gFactory_ = NULL;
    ZelMutexDestruct(&gPresentLock_);
}

/* Renderer. */

ZelDirectXRenderer* ZelDirectXRendererConstruct(ZelDirectXRenderer* renderer, ZelWindow* window,
                                                ZelAllocator* allocator)
{
    if (gFactory_ == NULL)
        return NULL;
    renderer->allocator = allocator;
    ZelMutexConstruct(&renderer->lock);
    // No device is made here; the first visible frame builds one at the window's size at that
    // time.
    renderer->needsDevice = 1;
    // Until ZelDirectXRendererSetVisible is called, frames are answered with
    // ZEL_RENDERRESULT_Hidden.
    renderer->visible = 0;
    DeviceConstructEmpty_(&renderer->device, allocator, window);
    renderer->method = ZEL_DIRECTX_METHOD_SURFACE;
    renderer->statisticsStart = ZelTimeGetCurrentMonotonicTime();
    renderer->renderCount = 0;
    renderer->softVsync = 0;
    renderer->window = window;
    ZelDirectXDeviceRequest* request = &renderer->deviceRequest;
    request->allocator = allocator;
    request->state.store(0);
    ZelSemaphoreConstruct(&request->readySignal, 0);
    ZelSemaphoreConstruct(&request->destroyedSignal, 0);
    request->window = window;
    request->width = request->height = request->frameWidth = request->frameHeight = 0;
    request->factory = gFactory_;
    DeviceConstructEmpty_(&request->device, allocator, window);
    LOG_(DEBUG, "Renderer constructed for (%s)", Name_(window));
    return renderer;
}

// Needs the factory thread to be running, since the device is released through it.
void ZelDirectXRendererDestruct(ZelDirectXRenderer* renderer)
{
    ZelDirectXDeviceRequest* request = &renderer->deviceRequest;
    {
        ZelMutexHold hold(&renderer->lock);
        renderer->needsDevice = 1;
        renderer->method = 0;
        // First ends what is in flight, then swaps in an empty device so that the factory destroys
        // the real one, then waits for that destruction. After this the factory holds no pointer
        // to the request.
        FinishPending_(request);
        RequestDevice_(renderer, 0, 0, 0, 0, ZEL_TRUE);
        ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(request, &renderer->device, ZEL_TRUE);
        FinishPending_(request);
    }
    // Both devices are empty by now, so little is left for these calls to do; the semaphores and
    // the lock go after their last use.
    DeviceDestruct_(&request->device);
    DeviceDestruct_(&renderer->device);
    ZelSemaphoreDestruct(&request->readySignal);
    ZelSemaphoreDestruct(&request->destroyedSignal);
    ZelMutexDestruct(&renderer->lock);
    LOG_(DEBUG, "Renderer destructed for (%s)", Name_(renderer->window));
}

ZelBool ZelDirectXRendererSetVsync(ZelDirectXRenderer* renderer, ZelBool on)
{
    LOG_(INFO, "Setting soft Vsync to %s", on ? "TRUE" : "FALSE");
    ZelMutexHold hold(&renderer->lock);
    renderer->softVsync = on ? 1 : 0;
    return ZEL_TRUE;
}

ZelBool ZelDirectXRendererSetCpuColorConversion(ZelDirectXRenderer* renderer, ZelBool on)
{
    LOG_(INFO, "Setting BackbufferMode to %s", on ? "TRUE" : "FALSE");
    // The lock is held by a frame being drawn, so the change takes effect from the next one. The
    // device is kept, as both methods draw into the same kind of back buffer.
    ZelMutexHold hold(&renderer->lock);
    renderer->method = on ? ZEL_DIRECTX_METHOD_BACKBUFFER : ZEL_DIRECTX_METHOD_SURFACE;
    return ZEL_TRUE;
}

void ZelDirectXRendererSetVisible(ZelDirectXRenderer* renderer, ZelBool visible)
{
    ZelMutexHold hold(&renderer->lock);
    renderer->visible = visible ? 1 : 0;
}

uint32_t ZelDirectXRendererGetRefreshRate(const ZelDirectXRenderer* renderer)
{
    // Gives 0 while there is no device, and also when the server gave no timing for the monitor.
    return renderer != NULL ? renderer->device.refreshRate : 0;
}

int32_t ZelDirectXGetAdapter(unsigned long windowHandle)
{
    Display* display = ZelX11Open();
    if (display == NULL)
        return 0;
    const int32_t adapter = AdapterOn_(display, windowHandle, NULL);
    ZelX11Close(display);
    return adapter;
}

/* The device's own connection asks, where there is a device: this runs for every frame. */
static int32_t CurrentAdapter_(const ZelDirectXRenderer* renderer, const ZelWindow* window)
{
    const X11Device_* x = X11_(&renderer->device);
    // Opening a connection for each frame would be costly, so ZelDirectXGetAdapter, which opens
    // and closes its own, is used only without a device.
    return x != NULL ? AdapterOn_(x->display, window->windowHandle, NULL)
                     : ZelDirectXGetAdapter(window->windowHandle);
}

ZelBool ZelDirectXRendererGetDeviceSize(ZelDirectXRenderer* renderer, uint32_t* width, uint32_t* height)
{
    // The size is written even when there is no device; it is then 0 x 0 and the result is false.
    ZelMutexHold hold(&renderer->lock);
    *width = renderer->device.backBufferWidth;
    *height = renderer->device.backBufferHeight;
    return X11_(&renderer->device) != NULL;
}

/* Drawing. */

/* The message-loop thread changes the client area under the queue lock. */
static ZelRectangle ClientRect_(ZelWindow* window)
{
    // Copies the rectangle out, so the queue lock is not held while drawing.
    ZelMutexHold hold(&window->queueLock);
    return window->clientRect;
}

static ZelRectangle Physical_(const ZelRectangle& r, float scale)
{
    ZelRectangle out;
    ZelRectangleScaleTo(&r, &out, scale);
    return out;
}

// Right and bottom are exclusive. The rectangle is clipped to the image, and one that is empty or
// lies outside draws nothing, so callers may pass coordinates that are negative or too large.
static void Fill_(XImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t pixel)
{
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    right = right > image->width ? image->width : right;
    bottom = bottom > image->height ? image->height : bottom;
    for (int32_t y = top; y < bottom; ++y)
    {
        // Rows are found through bytes_per_line, which may be larger than width * 4.
        uint32_t* row = reinterpret_cast<uint32_t*>(image->data + (size_t)y * (size_t)image->bytes_per_line);
        for (int32_t x = left; x < right; ++x)
            row[x] = pixel;
    }
}

static uint32_t Background_(const ZelWindow* window)
{
    // Packs opaque alpha, then the three colour bytes with index 0 highest: {16, 32, 48} gives
    // 0xFF102030.
    return 0xFF000000u | ((uint32_t)window->backgroundColor[0] << 16) | ((uint32_t)window->backgroundColor[1] << 8) |
           window->backgroundColor[2];
}

/* Clears what the video does not cover. */
static void ClearOutside_(XImage* image, const ZelRectangle* video, uint32_t pixel)
{
    // Two full-width bands above and below, then the pieces left and right within the video's
    // rows, so that the corners are painted once. Fill_ clips a video that reaches past the image.
    Fill_(image, 0, 0, image->width, video->top, pixel);
    Fill_(image, 0, video->bottom, image->width, image->height, pixel);
    Fill_(image, 0, video->top, video->left, video->bottom, pixel);
    Fill_(image, video->right, video->top, image->width, video->bottom, pixel);
}

/* A BGRA frame over part of the back buffer. */
static ZelVideoFrame* WrapBackBuffer_(ZelVideoFrame* frame, XImage* image, int32_t x, int32_t y, uint32_t width,
                                      uint32_t height, ZelAllocator* allocator)
{
    ZelVideoPlane plane;
    size_t size = (size_t)image->bytes_per_line * (size_t)image->height;
    // The last argument is the byte offset of the first pixel: x = 10, y = 2 with 3200 bytes per
    // row gives 6440. No pixels are copied, so the frame must not outlive the image.
    ZelVideoPlaneConstruct(&plane, reinterpret_cast<uint8_t*>(image->data), size, width, height,
                           (uint32_t)image->bytes_per_line, (uint32_t)(y * image->bytes_per_line + x * 4));
    plane.pixelStride = 4;
    return ZelVideoFrameConstructWithExternalBufferAndPlanes(frame, ZEL_MEDIAFORMAT_BGRA, image->data, (uint32_t)size,
                                                             NULL, NULL, width, height, &plane, 1, NULL, allocator);
}

/* One frame in memory serves as both surfaces: the server's image is stretched from it directly. */
static ZelBool ZelDirectXRendererSurfaceConstruct(ZelDirectXRendererSurface* surface, uint32_t width, uint32_t height,
                                                  uint32_t sourceFormat, ZelAllocator* allocator)
{
    // The old surface goes first, so a failure leaves an empty surface and the next frame tries
    // again.
    SurfaceDestruct_(surface);
    ZelVideoFrame* converted = new (std::nothrow) ZelVideoFrame;
    if (converted == NULL ||
        ZelVideoFrameConstruct(converted, sourceFormat, width, height, NULL, 0, NULL, allocator) == NULL)
    {
        // Plain delete without ZelVideoFrameDestruct, because the frame was not successfully
        // constructed; delete accepts NULL.
        delete converted;
        LOG_(WARNING, "Create surface in RAM size %d x %d failed: Err %ld: %s - %s", (int)width, (int)height, -1L,
             "OutOfMemory", "no memory for the image surface");
        return ZEL_FALSE;
    }
    surface->videoSurface = converted;
    surface->width = width;
    surface->height = height;
    return ZEL_TRUE;
}

// Works in two steps: the frame is converted at its own size into the cached surface, then the
// surface is stretched into the image by picking one source pixel for each target pixel. The
// caller has already cleared what lies around the video.
static ZelBool dxRenderImageUsingSurface(ZelDirectXRenderer* renderer, const ZelRectangle* client, const ZelRectangle* video,
                                  const ZelVideoFrame* frame)
{
    ZelDirectXRendererDevice* device = &renderer->device;
    XImage* image = X11_(device)->image;
    uint32_t frameWidth = ZelVideoFrameGetWidth(frame), frameHeight = ZelVideoFrameGetHeight(frame);
    // Rounded to even and limited, so a 1921 x 1081 frame uses a 1920 x 1080 surface and the last
    // column and row are cropped.
    uint32_t surfaceWidth = frameWidth & ~1u, surfaceHeight = frameHeight & ~1u;
    surfaceWidth = surfaceWidth > device->maxTextureWidth ? device->maxTextureWidth : surfaceWidth;
    surfaceHeight = surfaceHeight > device->maxTextureHeight ? device->maxTextureHeight : surfaceHeight;
    int32_t videoWidth = video->right - video->left, videoHeight = video->bottom - video->top;
    if (videoWidth <= 0 || videoHeight <= 0 || surfaceWidth == 0 || surfaceHeight == 0)
        return ZEL_FALSE;
    ZelDirectXRendererSurface* surface = &device->imageSurfaces;
    // The surface is kept between frames and rebuilt only when the size changes.
    if ((surface->width != surfaceWidth || surface->height != surfaceHeight) &&
        !ZelDirectXRendererSurfaceConstruct(surface, surfaceWidth, surfaceHeight, device->sourceFormat,
                                            renderer->allocator))
        return ZEL_FALSE;
    ZelVideoFrame* converted = static_cast<ZelVideoFrame*>(surface->videoSurface);
    ZelVideoFrameConvertOptions options;
    ZelVideoFrameConvertOptionsConstructDefault(&options);
    if (surfaceWidth != frameWidth || surfaceHeight != frameHeight)
    {
        options.cropWidth = surfaceWidth;
        options.cropHeight = surfaceHeight;
    }
    if (!ZelVideoFrameConvertWithOptions(converted, frame, &options))
    {
        LOG_(WARNING, "Unable to convert image format for Image surface for (%s)", Name_(renderer->window));
        return ZEL_FALSE;
    }
    /* The visible part of the video, stretched without filtering. */
    int32_t left = video->left > 0 ? video->left : 0;
    int32_t top = video->top > 0 ? video->top : 0;
    int32_t right = video->right < client->right ? video->right : client->right;
    int32_t bottom = video->bottom < client->bottom ? video->bottom : client->bottom;
    right = right > image->width ? image->width : right;
    bottom = bottom > image->height ? image->height : bottom;
    const uint8_t* source = ZelVideoFrameGetPlaneData(converted, 0); /* already at the first visible sample */
    uint32_t sourcePitch = ZelVideoFrameGetPlanePitch(converted, 0);
    // The source column for each target column is worked out once and reused for all rows.
    std::vector<uint32_t> columns((size_t)(right > left ? right - left : 0));
    for (int32_t x = left; x < right; ++x)
        columns[(size_t)(x - left)] =
            (uint32_t)(((int64_t)(x - video->left) * 2 + 1) * surfaceWidth / ((int64_t)videoWidth * 2));
    // Sampling is at pixel centres: the offset from the video's own edge, doubled plus one, times
    // the source size, over twice the video size. Eight source rows shown in four give rows 1, 3,
    // 5 and 7. The result stays below the source size. Measuring from video->top and not from the
    // clipped top keeps a partly hidden video in place.
    for (int32_t y = top; y < bottom; ++y)
    {
        uint32_t sy = (uint32_t)(((int64_t)(y - video->top) * 2 + 1) * surfaceHeight / ((int64_t)videoHeight * 2));
        const uint32_t* in = reinterpret_cast<const uint32_t*>(source + (size_t)sy * sourcePitch);
        uint32_t* out = reinterpret_cast<uint32_t*>(image->data + (size_t)y * (size_t)image->bytes_per_line);
        for (int32_t x = left; x < right; ++x)
            out[x] = in[columns[(size_t)(x - left)]] | 0xFF000000u;
    }
    return ZEL_TRUE;
}

static ZelBool Present_(ZelDirectXRenderer* renderer, int32_t width, int32_t height)
{
    X11Device_* x = X11_(&renderer->device);
    ZelWindow* window = renderer->window;
    ZelMutexHold hold(&gPresentLock_);
    // Taken before the put, because a put on a vanished window fails through an X error and not
    // through a return value.
    uint64_t mark = ZelX11ErrorMark(x->display);
    // The False at the end asks for no completion event; the synced error check below does the
    // waiting instead.
    if (x->useShm)
        XShmPutImage(x->display, renderer->device.windowHandle, x->gc, x->image, 0, 0, 0, 0, (unsigned)width,
                     (unsigned)height, False);
    else
        XPutImage(x->display, renderer->device.windowHandle, x->gc, x->image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    /* Synced so that the next frame never writes memory the server still reads. */
    if (ZelX11ErrorsSince(x->display, mark))
    {
        LOG_(WARNING, "Unable to present back buffer for (%s): Err %ld: %s - %s", Name_(window), -1L, "BadDrawable",
             "the window is gone");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* A failed request on the window since the device was made means the window is gone. */
static ZelBool DeviceLost_(ZelDirectXRenderer* renderer)
{
    X11Device_* x = X11_(&renderer->device);
    // Having no device is not a loss; it tells the callers to go on and build one.
    if (x == NULL)
        return ZEL_FALSE;
    XWindowAttributes attributes;
    // The attribute query is answered by the server, so a vanished window is noticed here even
    // before another put fails.
    return !XGetWindowAttributes(x->display, renderer->device.windowHandle, &attributes) ||
           ZelX11ErrorsSince(x->display, x->errorMark);
}

static void SoftVsync_(ZelDirectXRenderer* renderer, const ZelVideoFrame* frame)
{
    if (renderer->softVsync && ZelVideoFrameGetWidth(frame) >= 640 && ZelVideoFrameGetHeight(frame) >= 480)
        LOG_(DEBUG, "Soft vsync for (%s) has no raster status to wait on", Name_(renderer->window));
}

// Draws one frame with the factory's devices, while the caller holds renderer->lock. Waiting for
// the factory under that lock does not deadlock, because Factory_ takes only its own queue lock.
static uint32_t ZelDirectXRendererRenderImageUsingSurface(ZelDirectXRenderer* renderer, ZelWindow* window,
                                                          const ZelRectangle* videoRect, const ZelVideoFrame* frame)
{
    float scale = ZelWindowGetScaleFactor(window);
    ZelRectangle video = Physical_(*videoRect, scale);
    ZelRectangle client = Physical_(ClientRect_(window), scale);
    int32_t clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    bool haveFrame = frame != NULL && ZelVideoFrameGetWidth(frame) != 0 && ZelVideoFrameGetHeight(frame) != 0;
    ZelDirectXDeviceRequest* request = &renderer->deviceRequest;
    if (!renderer->visible || clientWidth <= 0 || clientHeight <= 0)
    {
        // A hidden window gives its device back once: setting needsDevice makes later hidden
        // frames skip this block.
        if (!renderer->needsDevice)
        {
            FinishPending_(request);
            RequestDevice_(renderer, 0, 0, 0, 0, ZEL_TRUE);
            ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(request, &renderer->device, ZEL_TRUE);
            renderer->needsDevice = 1;
        }
        return ZEL_RENDERRESULT_Hidden;
    }
    uint32_t frameWidth = haveFrame ? ZelVideoFrameGetWidth(frame) : 0;
    uint32_t frameHeight = haveFrame ? ZelVideoFrameGetHeight(frame) : 0;
    if (!renderer->needsDevice && X11_(&renderer->device) != NULL)
    {
        if (DeviceLost_(renderer))
        {
            LOG_(DEBUG, "Device Lost for (%s)", Name_(window));
            // The 0 x 0 request swaps an empty device in and hands the lost one to the factory.
            // The next frame then takes the branch below and builds a new one.
            RequestDevice_(renderer, 0, 0, 0, 0, ZEL_TRUE);
            ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(request, &renderer->device, ZEL_TRUE);
            renderer->needsDevice = 1;
            return ZEL_RENDERRESULT_DeviceLost;
        }
    }
    else
    {
        // With nothing to show yet, the build is waited for. If it fails, the device stays empty
        // although needsDevice is cleared, and the NULL test above brings the next frame here
        // again.
        RequestDevice_(renderer, (uint32_t)clientWidth, (uint32_t)clientHeight, frameWidth, frameHeight, ZEL_TRUE);
        ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(request, &renderer->device, ZEL_TRUE);
        renderer->needsDevice = 0;
    }
    // A new size or monitor starts a build without waiting. For a change from 800 x 600 to 1024 x
    // 768, frames keep going into the 800 x 600 image until a later call finds state 2 and swaps.
    if (renderer->device.backBufferWidth != ((uint32_t)clientWidth & ~1u) ||
        renderer->device.backBufferHeight != ((uint32_t)clientHeight & ~1u) ||
        renderer->device.adapter != CurrentAdapter_(renderer, window))
        RequestDevice_(renderer, (uint32_t)clientWidth, (uint32_t)clientHeight, frameWidth, frameHeight, ZEL_FALSE);
    // Collects a finished build or destruction if there is one. After a failed build the frame is
    // still drawn with the old device, and the failure is told through the result.
    uint32_t result = ZelDirectXDeviceFactoryRequestDeviceSwapWhenReady(request, &renderer->device, ZEL_FALSE)
                          ? (uint32_t)ZEL_RENDERRESULT_Presented
                          : (uint32_t)ZEL_RENDERRESULT_NoNewDevice;
    X11Device_* x = X11_(&renderer->device);
    if (x == NULL)
        return ZEL_RENDERRESULT_DeviceLost;
    XImage* image = x->image;
    // Clipping follows the image and not the client area, because the two differ while a resize is
    // pending.
    ZelRectangle target = {0, 0, image->width, image->height};
    // Clearing is skipped when the video fills the image, since those pixels are about to be
    // overwritten.
    bool covers = video.left <= 0 && video.top <= 0 && video.right >= target.right && video.bottom >= target.bottom;
    if (!haveFrame)
        Fill_(image, 0, 0, image->width, image->height, Background_(window));
    else if (!covers)
        ClearOutside_(image, &video, Background_(window));
    if (haveFrame)
    {
        // Labels come after the video, as they are drawn into the same image and would otherwise
        // be painted over.
        if (!dxRenderImageUsingSurface(renderer, &target, &video, frame) ||
            !dxRenderLabels(&renderer->device, window, image->data, (uint32_t)image->bytes_per_line,
                                (uint32_t)image->width, (uint32_t)image->height))
            return ZEL_RENDERRESULT_Failed;
    }
    SoftVsync_(renderer, frame);
    if (!Present_(renderer, image->width, image->height))
        return ZEL_RENDERRESULT_Failed;
    return result;
}

/* Without a frame there is nothing to convert: the window itself is filled, with no back buffer, so
   a clear needs no device. */
static void FillWindow_(ZelDirectXRenderer* renderer, ZelWindow* window, int32_t width, int32_t height)
{
    X11Device_* x = X11_(&renderer->device);
    // Borrows the device's connection when there is one; otherwise it opens one for this call and
    // closes it at the end.
    Display* display = x != NULL ? x->display : ZelX11Open();
    if (display == NULL)
        return;
    if (width > 0 && height > 0)
    {
        GC gc = XCreateGC(display, window->windowHandle, 0, NULL);
        // The mask drops the alpha byte and leaves the 24 colour bits.
        XSetForeground(display, gc, Background_(window) & 0xFFFFFFu);
        XFillRectangle(display, window->windowHandle, gc, 0, 0, (unsigned)width, (unsigned)height);
        XFreeGC(display, gc);
        // Waits until the server has handled the fill, before the connection may be closed.
        XSync(display, False);
    }
    if (x == NULL)
        ZelX11Close(display);
}

static uint32_t ZelDirectXRendererRenderImageUsingBackBuffer(ZelDirectXRenderer* renderer, ZelWindow* window,
                                                             const ZelRectangle* videoRect, const ZelVideoFrame* frame)
{
    float scale = ZelWindowGetScaleFactor(window);
    ZelRectangle video = Physical_(*videoRect, scale);
    ZelRectangle client = Physical_(ClientRect_(window), scale);
    int32_t clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    bool haveFrame = frame != NULL && ZelVideoFrameGetWidth(frame) != 0 && ZelVideoFrameGetHeight(frame) != 0;
    // Tested before visibility, so a clear reaches the window even while the renderer is marked
    // hidden.
    if (!haveFrame)
    {
        FillWindow_(renderer, window, clientWidth, clientHeight);
        return ZEL_RENDERRESULT_Presented;
    }
    if (!renderer->visible || clientWidth <= 0 || clientHeight <= 0)
    {
        if (!renderer->needsDevice)
            DeviceDestruct_(&renderer->device);
        renderer->needsDevice = 1;
        return ZEL_RENDERRESULT_Hidden;
    }
    // Unlike the surface path, a new size or monitor rebuilds here at once, and the frame waits
    // for it.
    if (renderer->needsDevice || DeviceLost_(renderer) ||
        renderer->device.backBufferWidth != ((uint32_t)clientWidth & ~1u) ||
        renderer->device.backBufferHeight != ((uint32_t)clientHeight & ~1u) ||
        renderer->device.adapter != CurrentAdapter_(renderer, window))
    {
        // Asked again because the block is also entered for other reasons, and a lost window is
        // reported and not rebuilt in the same call.
        if (DeviceLost_(renderer))
        {
            LOG_(DEBUG, "Device Lost for (%s)", Name_(window));
            DeviceDestruct_(&renderer->device);
            renderer->needsDevice = 1;
            return ZEL_RENDERRESULT_DeviceLost;
        }
        DeviceDestruct_(&renderer->device);
        // A failed build leaves needsDevice set, so the next frame tries again.
        renderer->needsDevice =
            !ZelDirectXRendererDeviceConstruct(&renderer->device, window, (uint32_t)clientWidth, (uint32_t)clientHeight);
    }
    X11Device_* x = X11_(&renderer->device);
    if (x == NULL)
        return ZEL_RENDERRESULT_NoNewDevice;
    XImage* image = x->image;
    ClearOutside_(image, &video, Background_(window));
    /* Convert and scale straight into the visible part of the video rectangle. */
    int32_t videoWidth = video.right - video.left, videoHeight = video.bottom - video.top;
    int32_t left = video.left > 0 ? video.left : 0, top = video.top > 0 ? video.top : 0;
    int32_t right = video.right < image->width ? video.right : image->width;
    int32_t bottom = video.bottom < image->height ? video.bottom : image->height;
    uint32_t frameWidth = ZelVideoFrameGetWidth(frame) & ~1u, frameHeight = ZelVideoFrameGetHeight(frame) & ~1u;
    // The size of the visible part, rounded to even; it is both the wrapped target's size and the
    // scaled size.
    uint32_t width = (uint32_t)(right - left) & ~1u, height = (uint32_t)(bottom - top) & ~1u;
    if (videoWidth <= 0 || videoHeight <= 0 || width == 0 || height == 0 || frameWidth == 0 || frameHeight == 0)
        return ZEL_RENDERRESULT_Failed;
    ZelVideoFrameConvertOptions options;
    ZelVideoFrameConvertOptionsConstructDefault(&options);
    // Maps the visible part back to frame pixels. A video from -100 to 700 on an 800-wide image,
    // with a 1600-wide frame, hides 100 of 800 columns: cropX is 100 * 1600 / 800 = 200, and the
    // 700 visible columns take 1400, ending at 1600.
    options.cropX = (uint32_t)((int64_t)(left - video.left) * frameWidth / videoWidth) & ~1u;
    options.cropY = (uint32_t)((int64_t)(top - video.top) * frameHeight / videoHeight) & ~1u;
    options.cropWidth = ((uint32_t)((int64_t)width * frameWidth / videoWidth) & ~1u);
    options.cropHeight = ((uint32_t)((int64_t)height * frameHeight / videoHeight) & ~1u);
    // A thin strip of a strongly enlarged video can round to nothing: 2 visible columns of a
    // 4000-wide video from a 640-wide frame give 0.
    if (options.cropWidth == 0 || options.cropHeight == 0)
        return ZEL_RENDERRESULT_Failed;
    // Slides the crop back inside the frame. The subtraction cannot wrap, because the visible
    // width is at most the video's width and so cropWidth is at most frameWidth.
    if (options.cropX + options.cropWidth > frameWidth)
        options.cropX = frameWidth - options.cropWidth;
    if (options.cropY + options.cropHeight > frameHeight)
        options.cropY = frameHeight - options.cropHeight;
    options.scaleWidth = width;
    options.scaleHeight = height;
    ZelVideoFrame target;
    if (WrapBackBuffer_(&target, image, left, top, width, height, renderer->allocator) == NULL)
        return ZEL_RENDERRESULT_Failed;
    ZelBool converted = ZelVideoFrameConvertWithOptions(&target, frame, &options);
    // Releases just the wrapper; the image memory stays with the device and is used again below.
    ZelVideoFrameDestruct(&target);
    if (!converted)
    {
        LOG_(WARNING, "Unable to convert image format for Image surface for (%s)", Name_(window));
        return ZEL_RENDERRESULT_Failed;
    }
    for (int32_t y = top; y < top + (int32_t)height; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(image->data + (size_t)y * (size_t)image->bytes_per_line);
        // Makes the converted pixels opaque, as Background_ and the surface path do.
        for (int32_t c = left; c < left + (int32_t)width; ++c)
            row[c] |= 0xFF000000u;
    }
    SoftVsync_(renderer, frame);
    Present_(renderer, image->width, image->height);
    return ZEL_RENDERRESULT_Presented;
}

uint32_t ZelDirectXRendererRenderImage(ZelDirectXRenderer* renderer, ZelWindow* window, const ZelRectangle* videoRect,
                                       const ZelVideoFrame* frame)
{
    // Counts calls, including those that end hidden or failed, and logs once in 120.
    if (++renderer->renderCount % 120 == 0)
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelTime milliseconds = (now - renderer->statisticsStart) / 1000000;
        // 120 frames times 1000 ms gives 120000, so 2000 ms since the last report is 60 frames per
        // second. An interval below 1 ms counts as 1 to avoid dividing by zero.
        LOG_(DEBUG, "Rendered FPS for (%s): %d TotalFrames: %d @ %zux%zu with method %d vsync %s", Name_(window),
             (int)(120000 / (milliseconds > 0 ? milliseconds : 1)), (int)renderer->renderCount,
             (size_t)ZelVideoFrameGetWidth(frame), (size_t)ZelVideoFrameGetHeight(frame), (int)renderer->method,
             renderer->softVsync ? "On" : "Off");
        renderer->statisticsStart = now;
    }
    // Held for the whole frame, including a build that is waited for, so the setters and
    // ZelDirectXRendererGetDeviceSize wait until the frame is done.
    ZelMutexHold hold(&renderer->lock);
    if (renderer->method == ZEL_DIRECTX_METHOD_SURFACE)
        return ZelDirectXRendererRenderImageUsingSurface(renderer, window, videoRect, frame);
    if (renderer->method == ZEL_DIRECTX_METHOD_BACKBUFFER)
        return ZelDirectXRendererRenderImageUsingBackBuffer(renderer, window, videoRect, frame);
    return ZEL_RENDERRESULT_UnknownMethod;
}
