#ifndef RENDER_PLATFORM_ZELDIALOGX11_H
#define RENDER_PLATFORM_ZELDIALOGX11_H

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTypes.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

/* The engine's small dialogs drawn with Xlib: one connection per dialog thread, texts in the core
   "fixed" font, and controls painted from their texts and bars. Sizes given in dialog units follow
   the font: a unit is a quarter of the average character width and an eighth of its height. */

enum
{
    ZEL_DIALOG_CONTROL_Text = 0,
    ZEL_DIALOG_CONTROL_Sunken = 1,
    ZEL_DIALOG_CONTROL_Bar = 2,
    ZEL_DIALOG_CONTROL_Group = 3,
    ZEL_DIALOG_CONTROL_List = 4
};

typedef struct ZelDialogControl
{
    int kind;
    int id;
    int parent; /* id of the group box the position is relative to, 0 for the dialog */
    int x, y, width, height;
    int rightAligned;
    std::string text;
    int32_t range, position;
    uint32_t color;
    std::vector<std::string> headings;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> rows;
} ZelDialogControl;

typedef struct ZelDialogControls
{
    std::vector<ZelDialogControl> items;
} ZelDialogControls;

typedef struct ZelDialog
{
    Display* display;
    Window window;
    XFontStruct* font;
    GC gc;
    Atom deleteWindow;
    int charWidth;
    int charHeight;
    int width; /* client size in pixels */
    int height;
    unsigned long pixels[8];
} ZelDialog;

/* Opens the dialog's own connection and an unmapped window of duWidth x duHeight dialog units. */
ZelBool ZelDialogCreate(ZelDialog* dialog, const char* title, int x, int y, int duWidth, int duHeight,
                        int minimumWidth, int minimumHeight);
void ZelDialogDestroy(ZelDialog* dialog);
void ZelDialogShow(ZelDialog* dialog, ZelBool show);
void ZelDialogResize(ZelDialog* dialog, int width, int height);
/* Paints every control and waits until the server has drawn them. */
void ZelDialogPaint(ZelDialog* dialog, const ZelDialogControls* controls);

enum
{
    ZEL_DIALOG_WAIT_TIMER = -1,
    ZEL_DIALOG_WAIT_CLOSE = -2, /* the close box */
    ZEL_DIALOG_WAIT_SIZED = -3  /* width and height changed */
};
/* Serves the connection until the deadline (INT64_MAX: none), the close box, a new size, or a
   byte on wakeFd, which it returns. Exposed parts are repainted. */
int ZelDialogWait(ZelDialog* dialog, int wakeFd, ZelTime deadline, const ZelDialogControls* controls);

ZelDialogControl* ZelDialogAdd(ZelDialogControls* controls, int kind, int id, int x, int y, int width, int height,
                               const char* text, int rightAligned);
ZelDialogControl* ZelDialogFind(ZelDialogControls* controls, int id);
void ZelDialogSetText(ZelDialogControls* controls, int id, const char* text);
void ZelDialogSetBar(ZelDialogControls* controls, int id, int32_t range, int32_t position, uint32_t color);

inline void ZelDialogAddText(ZelDialogControls* c, int id, int x, int y, int w, int h, const char* text, int right)
{
    ZelDialogAdd(c, ZEL_DIALOG_CONTROL_Text, id, x, y, w, h, text, right);
}
inline void ZelDialogAddSunken(ZelDialogControls* c, int id, int x, int y, int w, int h, int right)
{
    ZelDialogAdd(c, ZEL_DIALOG_CONTROL_Sunken, id, x, y, w, h, "", right);
}
inline void ZelDialogAddBar(ZelDialogControls* c, int id, int x, int y, int w, int h)
{
    ZelDialogSetBar(c, ZelDialogAdd(c, ZEL_DIALOG_CONTROL_Bar, id, x, y, w, h, "", 0)->id, 1, 0, 0x00FF00u);
}

#endif
