#ifndef DEVICES_PLATFORM_ZELX11_H
#define DEVICES_PLATFORM_ZELX11_H

#include "Zel/Os/ZelRectangle.h"
#include "Zel/Os/ZelString.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <string>
#include <vector>

/* The X11 layer of screen and window capture. Every thread that talks to the server opens its own
   connection; X errors are recorded per connection by one process-wide handler, so that a window
   that vanishes mid-request is a failed call rather than the end of the process. */

ZelBool ZelX11Initialize(void);
void ZelX11Uninitialize(void);

/* NULL when no server answers; the failure is logged once per call. */
Display* ZelX11Open(void);
void ZelX11Close(Display* display);

/* Errors are counted from a mark; ZelX11ErrorsSince syncs first, so every request made after the
   mark has been answered. */
uint64_t ZelX11ErrorMark(Display* display);
ZelBool ZelX11ErrorsSince(Display* display, uint64_t mark);

Atom ZelX11Atom(Display* display, const char* name);

/* The desktop's DPI: the Xft.dpi resource, else 96. */
uint32_t ZelX11ReadDpi(Display* display);

/* A monitor's scale factor (DPI / 96; 1 for no monitor), and that of the monitor holding most of a
   window given in root coordinates. */
float ZelScreenManagerX11GetScaleFactor_(Display* display, const ZelRectangle* monitor);
float ZelScreenManagerX11GetWindowScaleFactor_(Display* display, const ZelRectangle* window);

/* Property readers: false when the window or the property is missing or of another type. */
ZelBool ZelX11GetCardinals(Display* display, Window window, Atom property, Atom type, std::vector<unsigned long>* out,
                           long maxItems);
ZelBool ZelX11GetText(Display* display, Window window, Atom property, std::string* out);
/* Root coordinates of the window's contents (border excluded); false when it is gone. */
ZelBool ZelX11GetWindowRect(Display* display, Window window, ZelRectangle* rect, XWindowAttributes* attributes);

/* The executable of a process, read with a growing bounded buffer. */
ZelBool ZelX11GetExecutablePath(uint32_t processId, std::string* path);
/* Base name without directory and extension. */
std::string ZelX11BaseName(const std::string& path);

/* _NET_WM_ICON data as 32-bit words: (width, height, width·height ARGB pixels) repeated. Gives the
   offset of each image that is whole, within 1024×1024 and not empty, at most maxIcons. */
struct ZelX11IconSpan
{
    uint32_t width;
    uint32_t height;
    size_t offset; /* of the first pixel */
};
size_t ZelX11ParseIconData(const unsigned long* words, size_t count, size_t maxIcons, ZelX11IconSpan* spans);

/* A shared-memory image reused while its size stays; falls back to XGetImage without MIT-SHM. */
struct ZelX11Image
{
    XImage* image;
    XShmSegmentInfo shm;
    ZelBool useShm;
    uint32_t width;
    uint32_t height;
};
void ZelX11ImageConstruct(ZelX11Image* image);
void ZelX11ImageDestruct(ZelX11Image* image, Display* display);
/* Reads width×height pixels at (x, y) of the drawable; false on any X error. */
ZelBool ZelX11ImageGet(ZelX11Image* image, Display* display, Drawable drawable, int x, int y, uint32_t width,
                       uint32_t height);
/* Copies the image into a BGRA buffer of pitch 4·width with opaque alpha. */
void ZelX11ImageCopyToBgra(const ZelX11Image* image, uint8_t* destination, uint32_t pitch);

/* Blends the pointer image over a BGRA buffer whose top-left is at the root coordinates (originX, originY);
   the top-left point of the cursor image must lie inside the buffer. Gives false when the cursor cannot be
   read. */
ZelBool ZelX11CompositeCursor(Display* display, uint8_t* pixels, uint32_t pitch, uint32_t width, uint32_t height,
                              int originX, int originY, const std::vector<ZelRectangle>* excluded);

#endif
