#include "devices/Platform/ZelX11.h"

#include "Zel/Os/ZelLog.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <mutex>

namespace
{
struct ConnectionErrors_
{
    Display* display;
    uint64_t errors;
};
/* Never destroyed: Xlib calls the handler on whichever thread got an error, until the process has
   ended, and a thread still drawing as the program exits would find them gone. */
std::mutex& gErrorLock_ = *new std::mutex;
std::vector<ConnectionErrors_>& gErrorCounts_ = *new std::vector<ConnectionErrors_>;
std::once_flag gThreadsOnce_;
XErrorHandler gPreviousHandler_ = NULL;
}

static int RecordError_(Display* display, XErrorEvent*)
{
    std::lock_guard<std::mutex> hold(gErrorLock_);
    for (ConnectionErrors_& entry : gErrorCounts_)
        if (entry.display == display)
            ++entry.errors;
    return 0;
}

static void SetUp_()
{
    std::call_once(gThreadsOnce_,
                   []
                   {
                       XInitThreads();
                       gPreviousHandler_ = XSetErrorHandler(RecordError_);
                   });
}

ZelBool ZelX11Initialize(void)
{
    SetUp_();
    return ZEL_TRUE;
}

void ZelX11Uninitialize(void)
{
}

Display* ZelX11Open(void)
{
    SetUp_();
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, -1, "Unable to open the X display %s", XDisplayName(NULL));
        return NULL;
    }
    std::lock_guard<std::mutex> hold(gErrorLock_);
    gErrorCounts_.push_back({display, 0});
    return display;
}

void ZelX11Close(Display* display)
{
    if (display == NULL)
        return;
    {
        std::lock_guard<std::mutex> hold(gErrorLock_);
        for (size_t i = 0; i < gErrorCounts_.size(); ++i)
            if (gErrorCounts_[i].display == display)
            {
                gErrorCounts_.erase(gErrorCounts_.begin() + i);
                break;
            }
    }
    XCloseDisplay(display);
}

static uint64_t ErrorCount_(Display* display)
{
    std::lock_guard<std::mutex> hold(gErrorLock_);
    for (const ConnectionErrors_& entry : gErrorCounts_)
        if (entry.display == display)
            return entry.errors;
    return 0;
}

uint64_t ZelX11ErrorMark(Display* display)
{
    XSync(display, False);
    return ErrorCount_(display);
}

ZelBool ZelX11ErrorsSince(Display* display, uint64_t mark)
{
    XSync(display, False);
    return ErrorCount_(display) != mark;
}

Atom ZelX11Atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

/* One whole property of the given type (AnyPropertyType for any) and format; the data is the caller's to XFree. */
static bool GetProperty_(Display* display, Window window, Atom property, Atom type, int format, long maxItems,
                         unsigned char** data, unsigned long* items)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long after = 0;
    *data = NULL;
    uint64_t mark = ErrorCount_(display);
    int status = XGetWindowProperty(display, window, property, 0, maxItems, False, type, &actualType, &actualFormat,
                                    items, &after, data);
    bool ok = status == Success && ErrorCount_(display) == mark && actualType != None &&
              (type == AnyPropertyType || actualType == type) && actualFormat == format;
    if (!ok && *data != NULL)
    {
        XFree(*data);
        *data = NULL;
    }
    return ok;
}

ZelBool ZelX11GetCardinals(Display* display, Window window, Atom property, Atom type, std::vector<unsigned long>* out,
                           long maxItems)
{
    out->clear();
    unsigned char* data = NULL;
    unsigned long items = 0;
    if (!GetProperty_(display, window, property, type, 32, maxItems, &data, &items))
        return ZEL_FALSE;
    const unsigned long* words = reinterpret_cast<const unsigned long*>(data);
    out->assign(words, words + items);
    XFree(data);
    return ZEL_TRUE;
}

ZelBool ZelX11GetText(Display* display, Window window, Atom property, std::string* out)
{
    out->clear();
    unsigned char* data = NULL;
    unsigned long items = 0;
    if (!GetProperty_(display, window, property, AnyPropertyType, 8, 1 << 16, &data, &items))
        return ZEL_FALSE;
    out->assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return ZEL_TRUE;
}

ZelBool ZelX11GetWindowRect(Display* display, Window window, ZelRectangle* rect, XWindowAttributes* attributes)
{
    uint64_t mark = ErrorCount_(display);
    XWindowAttributes local;
    XWindowAttributes* a = attributes != NULL ? attributes : &local;
    if (!XGetWindowAttributes(display, window, a) || ErrorCount_(display) != mark)
        return ZEL_FALSE;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, a->root, 0, 0, &x, &y, &child) || ErrorCount_(display) != mark)
        return ZEL_FALSE;
    rect->left = x;
    rect->top = y;
    rect->right = x + a->width;
    rect->bottom = y + a->height;
    return ZEL_TRUE;
}

ZelBool ZelX11GetExecutablePath(uint32_t processId, std::string* path)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/%u/exe", processId);
    // A path longer than the buffer is cut without an error, so grow until it fits, within PATH_MAX's order.
    for (size_t capacity = 256; capacity <= 65536; capacity *= 2)
    {
        std::vector<char> buffer(capacity);
        ssize_t n = readlink(link, buffer.data(), capacity);
        if (n < 0)
            return ZEL_FALSE;
        if ((size_t)n < capacity)
        {
            path->assign(buffer.data(), (size_t)n);
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

std::string ZelX11BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    return base;
}

size_t ZelX11ParseIconData(const unsigned long* words, size_t count, size_t maxIcons, ZelX11IconSpan* spans)
{
    size_t found = 0;
    size_t at = 0;
    while (found < maxIcons && count - at >= 2)
    {
        unsigned long width = words[at] & 0xFFFFFFFFu, height = words[at + 1] & 0xFFFFFFFFu;
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || width * height > count - at - 2)
            break;
        spans[found++] = {(uint32_t)width, (uint32_t)height, at + 2};
        at += 2 + width * height;
    }
    return found;
}

void ZelX11ImageConstruct(ZelX11Image* image)
{
    image->image = NULL;
    image->shm.shmid = -1;
    image->shm.shmaddr = NULL;
    image->useShm = ZEL_FALSE;
    image->width = 0;
    image->height = 0;
}

void ZelX11ImageDestruct(ZelX11Image* image, Display* display)
{
    if (image->image != NULL)
    {
        if (image->useShm)
        {
            XShmDetach(display, &image->shm);
            XSync(display, False);
            shmdt(image->shm.shmaddr);
        }
        XDestroyImage(image->image);
    }
    ZelX11ImageConstruct(image);
}

static ZelBool ImageCreateShm_(ZelX11Image* image, Display* display, uint32_t width, uint32_t height)
{
    int screen = DefaultScreen(display);
    image->image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                   NULL, &image->shm, width, height);
    if (image->image == NULL)
        return ZEL_FALSE;
    image->shm.shmid = shmget(IPC_PRIVATE, (size_t)image->image->bytes_per_line * height, IPC_CREAT | 0600);
    if (image->shm.shmid < 0)
    {
        XDestroyImage(image->image);
        image->image = NULL;
        return ZEL_FALSE;
    }
    image->shm.shmaddr = image->image->data = static_cast<char*>(shmat(image->shm.shmid, NULL, 0));
    // Marked for removal at once: the segment goes away with the last detach, also after a crash.
    shmctl(image->shm.shmid, IPC_RMID, NULL);
    if (image->shm.shmaddr == reinterpret_cast<char*>(-1))
    {
        image->image->data = NULL;
        XDestroyImage(image->image);
        image->image = NULL;
        return ZEL_FALSE;
    }
    image->shm.readOnly = False;
    uint64_t mark = ErrorCount_(display);
    if (!XShmAttach(display, &image->shm) || ZelX11ErrorsSince(display, mark))
    {
        shmdt(image->shm.shmaddr);
        image->image->data = NULL;
        XDestroyImage(image->image);
        image->image = NULL;
        return ZEL_FALSE;
    }
    image->useShm = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelX11ImageGet(ZelX11Image* image, Display* display, Drawable drawable, int x, int y, uint32_t width,
                       uint32_t height)
{
    if (width == 0 || height == 0)
        return ZEL_FALSE;
    if (image->image != NULL && (image->width != width || image->height != height || !image->useShm))
        ZelX11ImageDestruct(image, display);
    if (image->image == NULL && XShmQueryExtension(display) && ImageCreateShm_(image, display, width, height))
    {
        image->width = width;
        image->height = height;
    }
    uint64_t mark = ErrorCount_(display);
    if (image->useShm)
        return XShmGetImage(display, drawable, image->image, x, y, AllPlanes) && !ZelX11ErrorsSince(display, mark);
    XImage* got = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (got == NULL || ZelX11ErrorsSince(display, mark))
    {
        if (got != NULL)
            XDestroyImage(got);
        return ZEL_FALSE;
    }
    image->image = got;
    image->width = width;
    image->height = height;
    return ZEL_TRUE;
}

void ZelX11ImageCopyToBgra(const ZelX11Image* image, uint8_t* destination, uint32_t pitch)
{
    const XImage* x = image->image;
    for (uint32_t row = 0; row < image->height; ++row)
    {
        uint8_t* out = destination + (size_t)row * pitch;
        if (x->bits_per_pixel == 32 && x->byte_order == LSBFirst)
        {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(x->data) + (size_t)row * x->bytes_per_line;
            memcpy(out, in, (size_t)image->width * 4);
            for (uint32_t col = 0; col < image->width; ++col)
                out[col * 4 + 3] = 0xFF;
            continue;
        }
        for (uint32_t col = 0; col < image->width; ++col)
        {
            unsigned long p = XGetPixel(const_cast<XImage*>(x), (int)col, (int)row);
            out[col * 4 + 0] = (uint8_t)(p & 0xFF);
            out[col * 4 + 1] = (uint8_t)((p >> 8) & 0xFF);
            out[col * 4 + 2] = (uint8_t)((p >> 16) & 0xFF);
            out[col * 4 + 3] = 0xFF;
        }
    }
}

static bool Inside_(const ZelRectangle& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

ZelBool ZelX11CompositeCursor(Display* display, uint8_t* pixels, uint32_t pitch, uint32_t width, uint32_t height,
                              int originX, int originY, const std::vector<ZelRectangle>* excluded)
{
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (cursor == NULL)
        return ZEL_FALSE;
    int px = cursor->x - cursor->xhot, py = cursor->y - cursor->yhot;
    ZelRectangle area = {originX, originY, originX + (int)width, originY + (int)height};
    bool draw = Inside_(area, px, py);
    if (draw && excluded != NULL)
        for (const ZelRectangle& r : *excluded)
            if (Inside_(r, px, py))
                draw = false;
    if (draw)
        for (int cy = 0; cy < cursor->height; ++cy)
        {
            int y = py - originY + cy;
            if (y < 0 || y >= (int)height)
                continue;
            for (int cx = 0; cx < cursor->width; ++cx)
            {
                int x = px - originX + cx;
                if (x < 0 || x >= (int)width)
                    continue;
                // Premultiplied ARGB over the frame.
                uint32_t argb = (uint32_t)cursor->pixels[cy * cursor->width + cx];
                uint32_t a = argb >> 24;
                uint8_t* d = pixels + (size_t)y * pitch + (size_t)x * 4;
                for (int c = 0; c < 3; ++c)
                {
                    uint32_t s = (argb >> (8 * c)) & 0xFF;
                    d[c] = (uint8_t)(s + (d[c] * (255 - a) + 127) / 255);
                }
            }
        }
    XFree(cursor);
    return ZEL_TRUE;
}

uint32_t ZelX11ReadDpi(Display* display)
{
    std::string resources;
    if (!ZelX11GetText(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, &resources))
        return 96;
    size_t at = 0;
    while (at < resources.size())
    {
        size_t end = resources.find('\n', at);
        if (end == std::string::npos)
            end = resources.size();
        std::string line = resources.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 8, "Xft.dpi:") != 0)
            continue;
        char* stop = NULL;
        double dpi = strtod(line.c_str() + 8, &stop);
        if (stop != line.c_str() + 8 && dpi >= 1 && dpi <= 10000)
            return (uint32_t)(dpi + 0.5);
    }
    return 96;
}
