#ifndef APP_PLATFORM_APPPLATFORM_H
#define APP_PLATFORM_APPPLATFORM_H

/* The windowing calls of the sample application, and nothing more: one main window with a menu bar,
   text labels, entries, image buttons and the video panel, placed at fixed client coordinates,
   modal message boxes, and the main loop. Only this header's implementation sees the toolkit. */

#include <stddef.h>
#include <stdint.h>

#include <string>

struct AppWindow;
struct AppControl;
struct AppMenu;
struct AppImage;

/* What the main window procedure receives. Painting, background, colours and the minimum size are
   declared up front (styles, size hints), so they never reach it. */
enum class AppMessage
{
    Create,  /* before AppWindowCreate returns; controls are made here */
    Size,    /* the client area has a new size */
    Command, /* a menu item or a control: id and notification code */
    Close,   /* the user asked to close the window */
    Destroy, /* the window is going away */
};

/* A command's notification code: 0 for a menu item or a single click, else one of these. */
enum : uint32_t
{
    APP_NOTIFY_CHANGE = 0x0300, /* an entry's text changed */
};

using AppWindowProc = intptr_t (*)(AppWindow* window, AppMessage message, uint32_t id, uint32_t notification);

/* One menu entry, in order: a popup starts a group of items; a header is insensitive. */
enum class AppMenuEntryKind
{
    Popup,
    Item,
    Header,
    CheckedItem,
    Separator,
};
struct AppMenuEntry
{
    AppMenuEntryKind kind;
    const char* text;
    uint32_t id;
};

struct AppWindowClass
{
    const char* className; /* the X11 window class */
    AppWindowProc proc;
    uint32_t largeIcon; /* resource ids */
    uint32_t smallIcon;
    const AppMenuEntry* menu;
    size_t menuCount;
    int minWidth; /* the smallest window the frame may be dragged to */
    int minHeight;
};

enum class AppControlKind
{
    Label,       /* text */
    Entry,       /* one-line edit */
    SecretEntry, /* one-line edit that never shows its text */
    Bitmap,      /* an image; with a non-zero id a single click sends that command */
    VideoPanel,  /* black, with a native window of its own for the renderer */
};

enum : uint32_t
{
    APP_STYLE_RIGHT = 1u << 0,   /* text aligned right (else left) */
    APP_STYLE_FONT = 1u << 1,    /* the application's text font */
    APP_STYLE_LIGHT = 1u << 2,   /* black text on white */
    APP_STYLE_DARK = 1u << 3,    /* white text on black */
    APP_STYLE_VISIBLE = 1u << 4, /* shown from creation */
};

/* Sets up the toolkit on X11 and makes the calling thread the main thread; false without a display. */
bool AppPlatformInitialize(int* argc, char*** argv);
/* Runs the main loop until AppPlatformQuit; gives the quit code. */
int AppPlatformRun();
void AppPlatformQuit(int code);
bool AppPlatformIsMainThread();
/* Runs fn(context) on the main thread and returns when it has run (at once on the main thread). */
void AppPlatformRunOnMainThread(void (*fn)(void* context), void* context);
/* Queues fn(context) for the main loop and returns at once, from any thread. */
void AppPlatformPost(void (*fn)(void* context), void* context);
/* Blocks the calling thread for that long. */
void AppPlatformSleep(int milliseconds);

/* Makes and returns the main window; the procedure gets Create before this returns. Null on failure. */
AppWindow* AppWindowCreate(const AppWindowClass* windowClass, const char* title);
void AppWindowShow(AppWindow* window);
void AppWindowDestroy(AppWindow* window);
void AppWindowGetClientSize(AppWindow* window, int* width, int* height);
/* Redraws the whole client area. */
void AppWindowRedraw(AppWindow* window);
/* The n-th popup of the window's menu bar (0 first), or null. */
AppMenu* AppWindowGetPopup(AppWindow* window, int position);

/* Menu changes, from any thread and without waiting for the main thread; they take effect in the
   order they were made. Items are addressed by command id within the popup. */
/* A check item with that id at position (0 first) of the popup; unchecked. */
void AppMenuInsertItem(AppMenu* menu, int position, const char* text, uint32_t id);
void AppMenuRemoveItem(AppMenu* menu, uint32_t id);
/* Sets a check item's mark; choosing an item never changes its mark by itself. */
void AppMenuCheckItem(AppMenu* menu, uint32_t id, bool checked);
/* Greys an item (false) or makes it usable again. */
void AppMenuEnableItem(AppMenu* menu, uint32_t id, bool enabled);

/* A child control at client (x, y), width × height; null on failure. */
AppControl* AppControlCreate(AppWindow* window, AppControlKind kind, const char* text, uint32_t id, int x,
                             int y, int width, int height, uint32_t style);
/* Label and entry text; waits for the main thread when called on another. */
void AppControlSetText(AppControl* control, const char* text);
/* Label and entry text; waits for the main thread when called on another. */
std::string AppControlGetText(AppControl* control);
/* The most characters an entry takes. */
void AppControlSetLimit(AppControl* control, int characters);
/* Places and shows the control; call on the main thread. */
void AppControlPlace(AppControl* control, int x, int y, int width, int height);
/* Keeps the control above the overlapping ones. */
void AppControlRaise(AppControl* control);
/* Shows or hides from any thread, without waiting for the main thread. */
void AppControlShowLater(AppControl* control, bool show);
void AppControlSetImage(AppControl* control, AppImage* image);
/* The image the control shows now, or null. */
AppImage* AppControlGetImage(AppControl* control);
/* A disabled control sends no command. Waits for the main thread when called on another. */
void AppControlEnable(AppControl* control, bool enabled);
/* The X11 id of the video panel's window, or 0. */
unsigned long AppControlGetNativeId(AppControl* control);
/* Makes the video panel's native window now, before the main window is shown; its X11 id, or 0. */
unsigned long AppControlRealizeNativeId(AppControl* control);

/* The PNG image resource decoded and scaled to width × height; null when it cannot be. */
AppImage* AppImageLoad(uint32_t resourceId, int width, int height);

/* A box with one OK button, owned by no window: the main window stays usable, and can be closed,
   while it is up. Returns when the user has closed it or the program quits. */
void AppMessageBox(const char* text, const char* title, bool warning);

#endif
