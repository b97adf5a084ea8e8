/*
 * Declares the text run and label records together with the functions that construct, copy, assign
 * and destruct them. The element traits hand these functions to ZelVector, so a label can own a
 * vector of runs and a window a vector of labels. A record has to be constructed before it is
 * assigned to or read, and destructed once at the end.
 */
#ifndef RENDER_ZELRENDERERLABEL_H
#define RENDER_ZELRENDERERLABEL_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelElementTraits.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtf32String.h"
#include "Zel/Os/ZelVector.h"

#include <stdarg.h>

/* Overlay text and pictures for the renderers. A text run keeps its text as UTF-8 and as code points
   and converts lazily; a label is a rectangle in percent of a window with a colour, an optional RGBA
   picture and text runs. The link fields belong to the renderers' caches. */

typedef struct ZelTextRun
{
    ZelString text;
    ZelUtf32String codePoints;
    /* After construction at least one of the two flags is 1. Setting the text leaves exactly one
       set; reading the other form converts it and sets both. */
    uint8_t utf8Valid;
    uint8_t utf32Valid;
    /* Replaced through ZelTextRunSetFont, which substitutes the default font for a missing one. */
    ZelSharedPtr font;
    uint8_t color[3];
    uint8_t alpha;
    /* Both links start as NULL in a new or copied run, and assignment leaves the target's links as
       they were. */
    void* sceneLink;
    void* direct3dLink;
    ZelAllocator* allocator;
} ZelTextRun;

ZelTextRun* ZelTextRunConstruct(ZelTextRun* run, const char* text, const ZelSharedPtr* font, const uint8_t color[3],
                                ZelAllocator* allocator);
ZelTextRun* ZelTextRunConstructCopy(ZelTextRun* run, const ZelTextRun* other);
ZelTextRun* ZelTextRunAssign(ZelTextRun* run, const ZelTextRun* other);
void ZelTextRunDestruct(ZelTextRun* run);
ZelBool ZelTextRunSetTextFormatted(ZelTextRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The 0 marks a va_list variant: the compiler checks the format string but has no arguments to
   compare. */
ZelBool ZelTextRunSetTextFormattedV(ZelTextRun* run, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
ZelBool ZelTextRunSetUtf32(ZelTextRun* run, const int32_t* codePoints);
ZelBool ZelTextRunAssignUtf32(ZelTextRun* run, const ZelUtf32String* codePoints);
void ZelTextRunSetFont(ZelTextRun* run, const ZelSharedPtr* font);
const char* ZelTextRunGetUtf8(ZelTextRun* run);
uint32_t ZelTextRunGetUtf8Size(ZelTextRun* run);
const int32_t* ZelTextRunGetUtf32(ZelTextRun* run);
const ZelUtf32String* ZelTextRunGetUtf32String(ZelTextRun* run);
uint32_t ZelTextRunGetUtf32Length(ZelTextRun* run);

/* Lets a vector copy a run with its strings and font reference instead of moving raw bytes. */
template <>
struct ZelElementTraits<ZelTextRun>
    : ZelRecordElementTraits<ZelTextRun, ZelTextRunConstructCopy, ZelTextRunAssign, ZelTextRunDestruct>
{
};
typedef ZelVector<ZelTextRun> ZelVector_ZelTextRun;

typedef struct ZelRendererLabelImage
{
    ZelDataBuffer buffer; /* counted; empty without a picture */
    /* Points into buffer and is NULL without a picture, so it has to be renewed whenever the
       buffer is replaced. */
    uint8_t* pixels;      /* RGBA rows, top first */
    /* ZelRendererLabelSetImage stores the same number here and in value. */
    uint32_t dataValue;
    void* rendererLink;
    uint32_t width;
    uint32_t height;
    uint32_t value;
} ZelRendererLabelImage;

typedef struct ZelRendererLabel
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint8_t backgroundRed;
    uint8_t backgroundGreen;
    uint8_t backgroundBlue;
    uint8_t reserved;
    ZelRendererLabelImage image;
    uint32_t imageAlignment;  /* 0 start, 1 centre, 2 end */
    uint32_t secondAlignment; /* kept, not drawn */
    uint8_t backgroundAlpha;
    uint32_t textAlignment; /* 0 centred, 1 left, 2 right */
    ZelVector_ZelTextRun textRuns;
    void* sceneLink;
    void* direct3dLink;
    ZelAllocator* allocator;
} ZelRendererLabel;

ZelRendererLabel* ZelRendererLabelConstruct(ZelRendererLabel* label, int32_t left, int32_t top, int32_t width,
                                            int32_t height, ZelAllocator* allocator);
ZelBool ZelRendererLabelSetImage(ZelRendererLabel* label, const uint8_t* pixels, uint32_t width, uint32_t height,
                                 uint32_t value);
ZelRendererLabel* ZelRendererLabelConstructCopy(ZelRendererLabel* label, const ZelRendererLabel* other);
ZelRendererLabel* ZelRendererLabelAssign(ZelRendererLabel* label, const ZelRendererLabel* other);
void ZelRendererLabelDestruct(ZelRendererLabel* label);

template <>
struct ZelElementTraits<ZelRendererLabel>
    : ZelRecordElementTraits<ZelRendererLabel, ZelRendererLabelConstructCopy, ZelRendererLabelAssign,
                             ZelRendererLabelDestruct>
{
};
typedef ZelVector<ZelRendererLabel> ZelVector_ZelRendererLabel;

#endif
