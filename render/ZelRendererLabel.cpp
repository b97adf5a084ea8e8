/*
 * Keeps overlay text and pictures as records that can be copied, assigned and stored in vectors. A
 * text run holds one text in two encodings with a validity flag for each: setting one form
 * invalidates the other, and a getter converts when its form is out of date. A label owns a vector
 * of runs and a picture buffer. Its picture is replaced as a whole, and its copy operations do the
 * step that can fail first.
 */
#include "render/ZelRendererLabel.h"

#include "render/ZelFont.h"

#include <stdarg.h>

// Fills an unconstructed slot and always leaves a constructed handle in it: the given font if it
// holds one, else the default font, else an empty handle. The caller can therefore destruct or
// assign it in each case.
static void TakeFont_(ZelSharedPtr* slot, const ZelSharedPtr* font, ZelAllocator* allocator)
{
    if (font != NULL && font->object != NULL)
        ZelSharedPtrConstructCopy(slot, font);
    else if (ZelFontConstruct(slot, NULL, 0, allocator) == NULL)
        ZelSharedPtrConstructDefault(slot);
}

ZelTextRun* ZelTextRunConstruct(ZelTextRun* run, const char* text, const ZelSharedPtr* font, const uint8_t color[3],
                                ZelAllocator* allocator)
{
    // A failure here returns before any other member is constructed, so a run that yields NULL
    // must not be destructed.
    if (ZelStringConstructCStr(&run->text, text != NULL ? text : "", allocator) == NULL)
        return NULL;
    ZelUtf32StringConstructDefault(&run->codePoints, allocator);
    run->utf8Valid = 1;
    run->utf32Valid = 0;
    TakeFont_(&run->font, font, allocator);
    run->color[0] = color != NULL ? color[0] : 0;
    run->color[1] = color != NULL ? color[1] : 0;
    run->color[2] = color != NULL ? color[2] : 0;
    run->alpha = 255;
    run->sceneLink = NULL;
    run->direct3dLink = NULL;
    run->allocator = allocator;
    return run;
}

ZelTextRun* ZelTextRunConstructCopy(ZelTextRun* run, const ZelTextRun* other)
{
    // Only the valid forms are copied; a stale one starts as an empty string that a later getter
    // fills.
    if (other->utf8Valid)
        ZelStringConstructCopy(&run->text, &other->text);
    else
        ZelStringConstructDefault(&run->text, other->allocator);
    if (other->utf32Valid)
        ZelUtf32StringConstructCopy(&run->codePoints, &other->codePoints);
    else
        ZelUtf32StringConstructDefault(&run->codePoints, other->allocator);
    run->utf8Valid = other->utf8Valid;
    run->utf32Valid = other->utf32Valid;
    ZelSharedPtrConstructCopy(&run->font, &other->font);
    for (int i = 0; i < 3; ++i)
        run->color[i] = other->color[i];
    run->alpha = other->alpha;
    run->sceneLink = NULL;
    run->direct3dLink = NULL;
    run->allocator = other->allocator;
    return run;
}

ZelTextRun* ZelTextRunAssign(ZelTextRun* run, const ZelTextRun* other)
{
    if (run == other)
        return run;
    // A form that is stale in the source is skipped. The old string stays in this run, but the
    // flags copied below mark it stale.
    if (other->utf8Valid)
        ZelStringAssign(&run->text, &other->text);
    if (other->utf32Valid)
        ZelUtf32StringAssign(&run->codePoints, &other->codePoints);
    run->utf8Valid = other->utf8Valid;
    run->utf32Valid = other->utf32Valid;
    ZelSharedPtrAssign(&run->font, &other->font);
    for (int i = 0; i < 3; ++i)
        run->color[i] = other->color[i];
    run->alpha = other->alpha;
    run->allocator = other->allocator;
    return run;
}

void ZelTextRunDestruct(ZelTextRun* run)
{
    ZelSharedPtrDestruct(&run->font);
    ZelStringDestruct(&run->text);
    ZelUtf32StringDestruct(&run->codePoints);
}

ZelBool ZelTextRunSetTextFormattedV(ZelTextRun* run, const char* format, va_list args)
{
    // The flags change only after the assignment succeeded. Clearing utf32Valid makes the next
    // code point getter convert again.
    if (ZelStringAssignFormattedV(&run->text, format, args) == NULL)
        return ZEL_FALSE;
    run->utf8Valid = 1;
    run->utf32Valid = 0;
    return ZEL_TRUE;
}

ZelBool ZelTextRunSetTextFormatted(ZelTextRun* run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const ZelBool set = ZelTextRunSetTextFormattedV(run, format, args);
    va_end(args);
    return set;
}

ZelBool ZelTextRunSetUtf32(ZelTextRun* run, const int32_t* codePoints)
{
    static const int32_t kEmpty[1] = {0};
    // NULL is taken as an empty text.
    if (ZelUtf32StringAssignCStr(&run->codePoints, codePoints != NULL ? codePoints : kEmpty) == NULL)
        return ZEL_FALSE;
    run->utf32Valid = 1;
    run->utf8Valid = 0;
    return ZEL_TRUE;
}

ZelBool ZelTextRunAssignUtf32(ZelTextRun* run, const ZelUtf32String* codePoints)
{
    if (ZelUtf32StringAssign(&run->codePoints, codePoints) == NULL)
        return ZEL_FALSE;
    run->utf32Valid = 1;
    run->utf8Valid = 0;
    return ZEL_TRUE;
}

void ZelTextRunSetFont(ZelTextRun* run, const ZelSharedPtr* font)
{
    // The new handle is built in a local slot because TakeFont_ constructs without releasing what
    // was there. Assigning it and destructing the local leaves the run with its own reference.
    ZelSharedPtr taken;
    TakeFont_(&taken, font, run->allocator);
    ZelSharedPtrAssign(&run->font, &taken);
    ZelSharedPtrDestruct(&taken);
}

static void MakeUtf8_(ZelTextRun* run)
{
    // On a failed conversion the flag stays 0, so the next getter tries again.
    if (!run->utf8Valid && ZelStringAssignUtf32(&run->text, ZelUtf32StringCStr(&run->codePoints)) != NULL)
        run->utf8Valid = 1;
}

static void MakeUtf32_(ZelTextRun* run)
{
    if (!run->utf32Valid && ZelUtf32StringAssignUtf8(&run->codePoints, ZelStringCStr(&run->text)) != NULL)
        run->utf32Valid = 1;
}

const char* ZelTextRunGetUtf8(ZelTextRun* run)
{
    // The conversion writes to the run, so even reading needs exclusive access to it. The returned
    // pointer belongs to the run.
    MakeUtf8_(run);
    return run->utf8Valid ? ZelStringCStr(&run->text) : "";
}

uint32_t ZelTextRunGetUtf8Size(ZelTextRun* run)
{
    MakeUtf8_(run);
    return run->utf8Valid ? ZelStringLength(&run->text) : 0;
}

const int32_t* ZelTextRunGetUtf32(ZelTextRun* run)
{
    static const int32_t kEmpty[1] = {0};
    MakeUtf32_(run);
    return run->utf32Valid ? ZelUtf32StringCStr(&run->codePoints) : kEmpty;
}

const ZelUtf32String* ZelTextRunGetUtf32String(ZelTextRun* run)
{
    MakeUtf32_(run);
    return &run->codePoints;
}

uint32_t ZelTextRunGetUtf32Length(ZelTextRun* run)
{
    MakeUtf32_(run);
    return run->utf32Valid ? ZelUtf32StringLength(&run->codePoints) : 0;
}

ZelRendererLabel* ZelRendererLabelConstruct(ZelRendererLabel* label, int32_t left, int32_t top, int32_t width,
                                            int32_t height, ZelAllocator* allocator)
{
    label->left = left;
    label->top = top;
    label->width = width;
    label->height = height;
    label->backgroundRed = label->backgroundGreen = label->backgroundBlue = 0;
    label->reserved = 0;
    ZelDataBufferConstruct(&label->image.buffer, 0, NULL);
    label->image.pixels = NULL;
    label->image.dataValue = 0;
    label->image.rendererLink = NULL;
    label->image.width = 0;
    label->image.height = 0;
    label->image.value = 0;
    label->imageAlignment = 2;
    label->secondAlignment = 2;
    label->backgroundAlpha = 0;
    label->textAlignment = 1;
    ZelVectorConstructDefault(&label->textRuns, allocator);
    label->sceneLink = NULL;
    label->direct3dLink = NULL;
    label->allocator = allocator;
    return label;
}

ZelBool ZelRendererLabelSetImage(ZelRendererLabel* label, const uint8_t* pixels, uint32_t width, uint32_t height,
                                 uint32_t value)
{
    // Computed in 64 bits so that the size can be compared with the 32-bit buffer limit: 640 by
    // 480 needs 1228800 bytes, while 40000 by 40000 needs 6400000000 and is refused.
    uint64_t bytes = (uint64_t)width * height * 4;
    // The new picture is completed in a local buffer first, so a refused or failed call leaves the
    // label's old picture in place.
    ZelDataBuffer buffer;
    ZelDataBufferConstruct(&buffer, 0, NULL);
    if (bytes != 0)
    {
        if (pixels == NULL || bytes > UINT32_MAX ||
            !ZelDataBufferEnsureExclusiveCapacityDiscard(&buffer, (uint32_t)bytes, label->allocator))
        {
            ZelDataBufferDestruct(&buffer);
            return ZEL_FALSE;
        }
        memcpy(buffer.data, pixels, (size_t)bytes);
        ZelDataBufferSetSize(&buffer, (uint32_t)bytes);
    }
    ZelDataBufferAssign(&label->image.buffer, &buffer);
    ZelDataBufferDestruct(&buffer);
    // Taken from the label's own buffer after the assignment, since the local one has been
    // destructed. A width or height of 0 removes the picture, and pixels may then be NULL.
    label->image.pixels = bytes != 0 ? label->image.buffer.data : NULL;
    label->image.dataValue = value;
    label->image.width = width;
    label->image.height = height;
    label->image.value = value;
    return ZEL_TRUE;
}

static void CopyFields_(ZelRendererLabel* label, const ZelRendererLabel* other)
{
    label->left = other->left;
    label->top = other->top;
    label->width = other->width;
    label->height = other->height;
    label->backgroundRed = other->backgroundRed;
    label->backgroundGreen = other->backgroundGreen;
    label->backgroundBlue = other->backgroundBlue;
    label->reserved = other->reserved;
    // The pointer is copied as it is, which relies on the buffer copy made by the caller sharing
    // the same counted bytes.
    label->image.pixels = other->image.pixels;
    label->image.dataValue = other->image.dataValue;
    // A copied picture starts without the link that a renderer set for the source.
    label->image.rendererLink = NULL;
    label->image.width = other->image.width;
    label->image.height = other->image.height;
    label->image.value = other->image.value;
    label->imageAlignment = other->imageAlignment;
    label->secondAlignment = other->secondAlignment;
    label->backgroundAlpha = other->backgroundAlpha;
    label->textAlignment = other->textAlignment;
    label->direct3dLink = other->direct3dLink;
    label->allocator = other->allocator;
}

ZelRendererLabel* ZelRendererLabelConstructCopy(ZelRendererLabel* label, const ZelRendererLabel* other)
{
    // The runs are copied first because this is the step checked for failure; on NULL nothing else
    // has been constructed in the label.
    if (ZelVectorConstructCopy(&label->textRuns, &other->textRuns) == NULL)
        return NULL;
    ZelDataBufferConstructCopy(&label->image.buffer, &other->image.buffer);
    CopyFields_(label, other);
    label->sceneLink = NULL;
    return label;
}

ZelRendererLabel* ZelRendererLabelAssign(ZelRendererLabel* label, const ZelRendererLabel* other)
{
    if (label == other)
        return label;
    // If this fails, the picture and the plain fields still have their old values.
    if (ZelVectorAssign(&label->textRuns, &other->textRuns) == NULL)
        return NULL;
    ZelDataBufferAssign(&label->image.buffer, &other->image.buffer);
    CopyFields_(label, other);
    return label;
}

void ZelRendererLabelDestruct(ZelRendererLabel* label)
{
    ZelVectorDestruct(&label->textRuns);
    ZelDataBufferDestruct(&label->image.buffer);
}
