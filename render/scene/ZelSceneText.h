#ifndef RENDER_SCENE_ZELSCENETEXT_H
#define RENDER_SCENE_ZELSCENETEXT_H

#include "render/ZelFont.h"
#include "render/ZelRendererLabel.h"
#include "render/scene/ZelSceneNode.h"

/* Styled text runs laid out into a rectangle: scaled as one block to fit with a margin, with an
   optional flat or gradient background and a blinking caret; glyphs are smoothed by four jittered
   passes where the context has no multisampling. */

typedef struct ZelSceneText
{
    ZelSceneNode base;
    ZelMutex lock;
    ZelVector<ZelTextRun> runs;
    uint8_t backgroundColor[3];
    uint8_t backgroundAlpha;
    uint8_t gradientColors[4][3];
    uint8_t gradientAlphas[4];
    uint8_t useGradient;
    uint32_t multiLine;
    uint32_t boxMode;
    uint32_t tightVertical;
    uint32_t alignment;
    uint8_t mask;
    double x0, y0, x1, y1;
    double z;
    uint32_t caretStyle;
    uint8_t caretColor1[3];
    uint8_t caretAlpha1;
    uint8_t caretColor2[3];
    uint8_t caretAlpha2;
    uint32_t caretPeriod;
    uint32_t caretIndex;
    ZelAllocator* allocator;
} ZelSceneText;

/* What a layout yields: the background and pick box, the caret (font units), and the transform that
   puts font units into the rectangle. */
typedef struct ZelSceneTextLayout
{
    double box[4];
    double caret[4];
    uint8_t hasCaret;
    double scale;
    double originX;
    double originY;
    double lineStep;
    double lineHeight;
} ZelSceneTextLayout;

ZelSceneText* ZelSceneTextConstruct(ZelSceneText* node, ZelAllocator* allocator);
void ZelSceneTextDestruct(ZelSceneText* node);
ZelBool ZelSceneTextAddRun(ZelSceneText* node, const ZelTextRun* run);
void ZelSceneTextClearRuns(ZelSceneText* node);
ZelBool ZelSceneTextSetRuns(ZelSceneText* node, const ZelTextRun* runs, uint32_t count);
void ZelSceneTextPrintf(ZelSceneText* node, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ZelSceneTextSetBackgroundColor(ZelSceneText* node, const uint8_t* rgb);
void ZelSceneTextSetBackgroundAlpha(ZelSceneText* node, uint8_t alpha);
void ZelSceneTextSetGradient(ZelSceneText* node, const uint8_t* rgb0, uint8_t alpha0, const uint8_t* rgb1,
                             uint8_t alpha1, const uint8_t* rgb2, uint8_t alpha2, const uint8_t* rgb3, uint8_t alpha3);
void ZelSceneTextSetMultiLine(ZelSceneText* node, uint32_t value);
void ZelSceneTextSetBoxMode(ZelSceneText* node, uint32_t value);
void ZelSceneTextSetTightVertical(ZelSceneText* node, uint32_t value);
void ZelSceneTextSetAlignment(ZelSceneText* node, uint32_t value);
void ZelSceneTextSetMask(ZelSceneText* node, ZelBool value);
void ZelSceneTextSetRect(ZelSceneText* node, double x0, double y0, double x1, double y1, double z);
void ZelSceneTextSetCaretStyle(ZelSceneText* node, uint32_t value);
void ZelSceneTextSetCaretColors(ZelSceneText* node, const uint8_t* rgb1, uint8_t alpha1, const uint8_t* rgb2,
                                uint8_t alpha2);
void ZelSceneTextSetCaretPeriod(ZelSceneText* node, uint32_t milliseconds);
void ZelSceneTextSetCaretIndex(ZelSceneText* node, uint32_t index);
/* Under the node lock; false without runs. */
ZelBool ZelSceneTextLayout_(ZelSceneText* node, ZelSceneTextLayout* layout);
/* The caret's colour and alpha at a time in ms. */
void ZelSceneTextCaretColor_(const ZelSceneText* node, uint32_t milliseconds, uint8_t* rgba);

#endif
