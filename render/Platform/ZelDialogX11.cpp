/*
 * Draws simple dialogs directly with Xlib and runs their event wait. A caller creates a dialog,
 * fills a flat list of controls, shows the window and then calls the wait in a loop, which
 * repaints on exposure and returns for a close, a new size, a passed deadline or a byte from the
 * wake pipe. Painting redraws everything from the control list, resolving each control's place
 * through its chain of parents. The setters only change that list, so a change shows up with the
 * next paint.
 */
#include "render/Platform/ZelDialogX11.h"

#include "Zel/Os/ZelLog.h"
#include "devices/Platform/ZelX11.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

// Indexes into dialog->pixels. FILL_ has to stay last: the slots before it are allocated once from
// kColors_, while its own is set anew for each bar.
enum
{
    FACE_ = 0, /* dialog background */
    SHADOW_ = 1,
    LIGHT_ = 2,
    INK_ = 3,
    WELL_ = 4, /* a bar's empty part and a list's background */
    FILL_ = 5  /* the current bar colour */
};

static const uint32_t kColors_[FILL_] = {0xF0F0F0, 0xA0A0A0, 0xFFFFFF, 0x000000, 0xFFFFFF};

// Times 257 spreads 8 bits over X's 16-bit range: 0xA0 becomes 0xA0A0 and 0xFF becomes 0xFFFF. If
// the colour can't be allocated, black is used.
static unsigned long Pixel_(ZelDialog* dialog, uint32_t rgb)
{
    XColor color;
    color.red = (unsigned short)(((rgb >> 16) & 0xFF) * 257);
    color.green = (unsigned short)(((rgb >> 8) & 0xFF) * 257);
    color.blue = (unsigned short)((rgb & 0xFF) * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(dialog->display, DefaultColormap(dialog->display, DefaultScreen(dialog->display)), &color))
        return BlackPixel(dialog->display, DefaultScreen(dialog->display));
    return color.pixel;
}

// The sizes are in dialog units, the minimum in pixels. Only a dialog that was created
// successfully may be passed to the other functions.
ZelBool ZelDialogCreate(ZelDialog* dialog, const char* title, int x, int y, int duWidth, int duHeight,
                        int minimumWidth, int minimumHeight)
{
    memset(dialog, 0, sizeof *dialog);
    dialog->display = ZelX11Open();
    if (dialog->display == NULL)
        return ZEL_FALSE;
    dialog->font = XLoadQueryFont(dialog->display, "fixed");
    if (dialog->font == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, -1, "%s: the X server has no \"fixed\" font", title);
        ZelX11Close(dialog->display);
        return ZEL_FALSE;
    }
    /* The average character width as dialog fonts measure it: the alphabet in both cases. */
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Rounds the average to the nearest pixel: 52 letters of 6 pixels are 312 wide, 312 / 26 = 12,
    // and (12 + 1) / 2 = 6.
    dialog->charWidth = (XTextWidth(dialog->font, kAlphabet, 52) / 26 + 1) / 2;
    dialog->charHeight = dialog->font->ascent + dialog->font->descent;
    // A horizontal unit is a quarter of the character width, a vertical one an eighth of its
    // height: 320 by 145 units with a 6 by 13 font make 480 by 235 pixels.
    dialog->width = duWidth * dialog->charWidth / 4;
    dialog->height = duHeight * dialog->charHeight / 8;
    for (int i = 0; i < FILL_; ++i)
        dialog->pixels[i] = Pixel_(dialog, kColors_[i]);
    const int screen = DefaultScreen(dialog->display);
    XSetWindowAttributes attributes;
    attributes.background_pixel = dialog->pixels[FACE_];
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    dialog->window = XCreateWindow(dialog->display, RootWindow(dialog->display, screen), x, y, (unsigned)dialog->width,
                                   (unsigned)dialog->height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attributes);
    XStoreName(dialog->display, dialog->window, title);
    dialog->deleteWindow = XInternAtom(dialog->display, "WM_DELETE_WINDOW", False);
    // Asks the window manager to send a message on close; otherwise it would cut the X connection.
    XSetWMProtocols(dialog->display, dialog->window, &dialog->deleteWindow, 1);
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = PPosition;
    hints.x = x;
    hints.y = y;
    if (minimumWidth > 0 && minimumHeight > 0)
    {
        hints.flags |= PMinSize;
        hints.min_width = minimumWidth;
        hints.min_height = minimumHeight;
    }
    XSetWMNormalHints(dialog->display, dialog->window, &hints);
    dialog->gc = XCreateGC(dialog->display, dialog->window, 0, NULL);
    XSetFont(dialog->display, dialog->gc, dialog->font->fid);
    XSync(dialog->display, False);
    return ZEL_TRUE;
}

void ZelDialogDestroy(ZelDialog* dialog)
{
    if (dialog->display == NULL)
        return;
    XFreeGC(dialog->display, dialog->gc);
    XDestroyWindow(dialog->display, dialog->window);
    XFreeFont(dialog->display, dialog->font);
    XSync(dialog->display, False);
    ZelX11Close(dialog->display);
    dialog->display = NULL;
}

void ZelDialogShow(ZelDialog* dialog, ZelBool show)
{
    if (show)
        XMapRaised(dialog->display, dialog->window);
    else
        XUnmapWindow(dialog->display, dialog->window);
    XSync(dialog->display, False);
}

void ZelDialogResize(ZelDialog* dialog, int width, int height)
{
    // The new size is stored before the server confirms it, so the wait doesn't take the resulting
    // ConfigureNotify for a change by the user. Zero sizes are raised to 1 because X refuses them.
    dialog->width = std::max(width, 1);
    dialog->height = std::max(height, 1);
    XResizeWindow(dialog->display, dialog->window, (unsigned)dialog->width, (unsigned)dialog->height);
    XSync(dialog->display, False);
}

/* ---- painting ---- */

static void Origin_(const ZelDialogControls* controls, const ZelDialogControl& c, int* x, int* y)
{
    *x = c.x;
    *y = c.y;
    // Adds up offsets until a control without a parent: at scale 1, control 201 at 114,30 in group
    // 227 at 5,13 in group 226 at 11,9 is drawn at 130,52. An unknown parent ends the walk, and
    // parents must not form a circle.
    for (int parent = c.parent; parent != 0;)
    {
        const ZelDialogControl* p = ZelDialogFind(const_cast<ZelDialogControls*>(controls), parent);
        if (p == NULL)
            break;
        *x += p->x;
        *y += p->y;
        parent = p->parent;
    }
}

static void Fill_(ZelDialog* d, int pixel, int x, int y, int w, int h)
{
    // A negative size would turn into a huge one in the unsigned casts below.
    if (w <= 0 || h <= 0)
        return;
    XSetForeground(d->display, d->gc, d->pixels[pixel]);
    XFillRectangle(d->display, d->window, d->gc, x, y, (unsigned)w, (unsigned)h);
}

static void Sunken_(ZelDialog* d, int x, int y, int w, int h)
{
    if (w < 2 || h < 2)
        return;
    XSetForeground(d->display, d->gc, d->pixels[SHADOW_]);
    XDrawLine(d->display, d->window, d->gc, x, y, x + w - 1, y);
    XDrawLine(d->display, d->window, d->gc, x, y, x, y + h - 1);
    XSetForeground(d->display, d->gc, d->pixels[LIGHT_]);
    XDrawLine(d->display, d->window, d->gc, x, y + h - 1, x + w - 1, y + h - 1);
    XDrawLine(d->display, d->window, d->gc, x + w - 1, y, x + w - 1, y + h - 1);
}

/* Text clipped to its box, vertically centred in one line. */
static void Text_(ZelDialog* d, const std::string& text, int x, int y, int w, int h, bool right)
{
    if (text.empty() || w <= 0 || h <= 0)
        return;
    XRectangle clip = {(short)x, (short)y, (unsigned short)w, (unsigned short)h};
    XSetClipRectangles(d->display, d->gc, 0, 0, &clip, 1, Unsorted);
    const int width = XTextWidth(d->font, text.data(), (int)text.size());
    // Right-aligned text that is too wide starts left of the box, so the clip cuts its beginning
    // and keeps its end.
    const int left = right ? x + w - width : x;
    const int base = y + std::max(0, (h - d->charHeight) / 2) + d->font->ascent;
    XSetForeground(d->display, d->gc, d->pixels[INK_]);
    XDrawString(d->display, d->window, d->gc, left, base, text.data(), (int)text.size());
    // The clip has to go, since the same context draws the next control.
    XSetClipMask(d->display, d->gc, None);
}

static void Group_(ZelDialog* d, const ZelDialogControl& c, int x, int y)
{
    // The frame's top edge runs through the middle of the caption, which is then laid over it on a
    // patch of background.
    const int top = y + d->charHeight / 2;
    Sunken_(d, x, top, c.width, c.height - (top - y));
    if (!c.text.empty())
    {
        const int width = XTextWidth(d->font, c.text.data(), (int)c.text.size());
        Fill_(d, FACE_, x + 6, y, width + 4, d->charHeight);
        Text_(d, c.text, x + 8, y, width, d->charHeight, false);
    }
}

static void List_(ZelDialog* d, const ZelDialogControl& c, int x, int y)
{
    Fill_(d, WELL_, x, y, c.width, c.height);
    Sunken_(d, x, y, c.width, c.height);
    const int line = d->charHeight + 2;
    int column = x + 2;
    for (size_t i = 0; i < c.headings.size() && i < c.widths.size(); ++i)
    {
        const int w = std::min(c.widths[i], x + c.width - 2 - column);
        Fill_(d, FACE_, column, y + 1, w - 1, line);
        Text_(d, c.headings[i], column + 2, y + 1, w - 4, line, false);
        for (size_t r = 0; r < c.rows.size(); ++r)
        {
            const int top = y + 1 + (int)(r + 1) * line;
            if (top + line > y + c.height)
                break;
            if (i < c.rows[r].size())
                Text_(d, c.rows[r][i], column + 2, top, w - 4, line, false);
        }
        column += c.widths[i];
        if (column >= x + c.width - 2)
            break;
    }
}

void ZelDialogPaint(ZelDialog* d, const ZelDialogControls* controls)
{
    // Controls are painted in list order over a cleared window, so a group belongs before the
    // controls inside it.
    Fill_(d, FACE_, 0, 0, d->width, d->height);
    for (const ZelDialogControl& c : controls->items)
    {
        int x, y;
        Origin_(controls, c, &x, &y);
        switch (c.kind)
        {
            case ZEL_DIALOG_CONTROL_Text:
                Text_(d, c.text, x, y, c.width, c.height, c.rightAligned != 0);
                break;
            case ZEL_DIALOG_CONTROL_Sunken:
                Sunken_(d, x, y, c.width, c.height);
                Text_(d, c.text, x + 2, y + 1, c.width - 4, c.height - 2, c.rightAligned != 0);
                break;
            case ZEL_DIALOG_CONTROL_Bar:
            {
                Fill_(d, WELL_, x + 1, y + 1, c.width - 2, c.height - 2);
                Sunken_(d, x, y, c.width, c.height);
                // 64 bits keep the product from overflowing. Width 180 at position 50 of 200 fills
                // 178 * 50 / 200 = 44 pixels; a position above the range fills the bar and a range
                // of zero or less leaves it empty.
                const int64_t inner = c.width - 2;
                int64_t filled = c.range > 0 ? inner * std::max(0, c.position) / c.range : 0;
                filled = std::min(filled, inner);
                d->pixels[FILL_] = Pixel_(d, c.color);
                Fill_(d, FILL_, x + 1, y + 1, (int)filled, c.height - 2);
                break;
            }
            case ZEL_DIALOG_CONTROL_Group:
                Group_(d, c, x, y);
                break;
            case ZEL_DIALOG_CONTROL_List:
                List_(d, c, x, y);
                break;
        }
    }
    XSync(d->display, False);
}

/* ---- the loop ---- */

int ZelDialogWait(ZelDialog* d, int wakeFd, ZelTime deadline, const ZelDialogControls* controls)
{
    for (;;)
    {
        bool exposed = false;
        bool sized = false;
        // Xlib may already hold events in its own queue, which poll on the socket can't see, so
        // the queue is emptied before each sleep. XPending also flushes pending requests.
        while (XPending(d->display) > 0)
        {
            XEvent event;
            XNextEvent(d->display, &event);
            if (event.type == Expose && event.xexpose.count == 0)
                exposed = true;
            else if (event.type == ConfigureNotify &&
                     (event.xconfigure.width != d->width || event.xconfigure.height != d->height))
            {
                d->width = event.xconfigure.width;
                d->height = event.xconfigure.height;
                sized = true;
            }
            else if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == d->deleteWindow)
                return ZEL_DIALOG_WAIT_CLOSE;
        }
        if (sized)
            return ZEL_DIALOG_WAIT_SIZED;
        if (exposed)
            ZelDialogPaint(d, controls);
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (deadline != INT64_MAX && now >= deadline)
            return ZEL_DIALOG_WAIT_TIMER;
        int timeout = -1;
        // Rounded up, so that 1.2 ms left gives 2 and the poll doesn't wake just short of the
        // deadline. The cap of one minute keeps the value within an int; the loop simply waits
        // again.
        if (deadline != INT64_MAX)
            timeout = (int)std::min<ZelTime>((deadline - now + 999999) / 1000000, 60000);
        pollfd fds[2] = {{ConnectionNumber(d->display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0)
            continue;
        if (fds[1].revents & POLLIN)
        {
            // One byte for each call, so commands are handled one at a time and in order. The byte
            // itself is the result, so it must differ from the ZEL_DIALOG_WAIT_ values.
            unsigned char byte;
            if (read(wakeFd, &byte, 1) == 1)
                return byte;
        }
    }
}

/* ---- controls ---- */

ZelDialogControl* ZelDialogAdd(ZelDialogControls* controls, int kind, int id, int x, int y, int width, int height,
                               const char* text, int rightAligned)
{
    ZelDialogControl c;
    c.kind = kind;
    c.id = id;
    c.parent = 0;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.rightAligned = rightAligned;
    c.text = text != NULL ? text : "";
    c.range = 1;
    c.position = 0;
    c.color = 0x00FF00u;
    controls->items.push_back(std::move(c));
    return &controls->items.back();
}

// Returns the first match, so a control that is to be updated needs an id of its own; fixed
// captions can share one.
ZelDialogControl* ZelDialogFind(ZelDialogControls* controls, int id)
{
    for (ZelDialogControl& c : controls->items)
        if (c.id == id)
            return &c;
    return NULL;
}

void ZelDialogSetText(ZelDialogControls* controls, int id, const char* text)
{
    // An unknown id is ignored, and null text empties the control.
    if (ZelDialogControl* c = ZelDialogFind(controls, id))
        c->text = text != NULL ? text : "";
}

void ZelDialogSetBar(ZelDialogControls* controls, int id, int32_t range, int32_t position, uint32_t color)
{
    if (ZelDialogControl* c = ZelDialogFind(controls, id))
    {
        c->range = range;
        c->position = position;
        c->color = color;
    }
}
