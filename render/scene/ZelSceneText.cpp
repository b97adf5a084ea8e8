/*
 * Draws and picks a block of styled text scaled to fit a rectangle. Layout measures the runs in
 * font units, picks one scale for the whole block and yields the box, the caret and the origin;
 * rendering and picking both go through it, so what is hit matches what is drawn. Nothing is
 * cached: the layout is worked out again on each render, and on a pick that reaches the rectangle.
 * The node's lock covers the runs and settings, so setters can run on another thread while the
 * scene draws, and they take effect at the next layout.
 */
#include "render/scene/ZelSceneText.h"

#include "render/scene/ZelScene.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Valid because base is the first member of ZelSceneText.
static ZelSceneText* Text_(ZelSceneNode* node)
{
    return reinterpret_cast<ZelSceneText*>(node);
}

static const ZelFont* Font_(const ZelTextRun* run)
{
    return static_cast<const ZelFont*>(run->font.object);
}

// Takes the pen position before and after the caret's character; both stay in font units, since
// the caret is drawn after the scale is set.
static void CaretAt_(ZelSceneTextLayout* layout, double before, double after, uint32_t line)
{
    layout->hasCaret = 1;
    layout->caret[0] = before;
    layout->caret[2] = after;
    layout->caret[1] = line; /* the line for now; its height once the extents are known */
}

// Also returns false when no run has a font or when there is nothing to fit. The layout may then
// be partly filled, so callers use it only on true.
ZelBool ZelSceneTextLayout_(ZelSceneText* node, ZelSceneTextLayout* layout)
{
    memset(layout, 0, sizeof(*layout));
    if (ZelVectorSize(&node->runs) == 0)
        return ZEL_FALSE;
    const double W = node->x1 - node->x0, H = node->y1 - node->y0;
    // The margin is a tenth of the shorter side: a 10 by 2 rectangle gets 0.2, leaving 9.6 by 1.6
    // for the text.
    const double m = 0.1 * (W < H ? W : H);
    const double innerW = W - 2 * m, innerH = H - 2 * m;
    ZelOpenGlTextExtent line, total;
    ZelOpenGlTextExtentInit(&line);
    ZelOpenGlTextExtentInit(&total);
    double descent = 0, ascent = 0;
    uint32_t counter = 0, lines = 1;
    const ZelFont* lastFont = NULL;
    for (ZelTextRun* run = node->runs.begin; run != node->runs.end; ++run)
    {
        const ZelFont* font = Font_(run);
        if (font == NULL)
            continue;
        // Set before the characters are read, so a run with no text still gives the line its
        // height and a font for the caret.
        lastFont = font;
        // Starting from 0 and taking the minimum keeps descent at or below the baseline; ascent
        // likewise stays at or above it.
        descent = ZelFontGetDescent(font) < descent ? ZelFontGetDescent(font) : descent;
        ascent = ZelFontGetAscent(font) > ascent ? ZelFontGetAscent(font) : ascent;
        // counter runs on across runs and counts line breaks too, so caretIndex is a position in
        // the joined text of the runs that have a font.
        for (const int32_t* c = ZelTextRunGetUtf32(run); c != NULL && *c != 0; ++c, ++counter)
        {
            const ZelBool lineBreak = node->multiLine && *c == 10;
            const double before = line.penX;
            // A line break has no glyph, so an underscore is measured in its place to give the
            // caret a width. It is not drawn, but it does widen the line's extent.
            if (lineBreak && counter == node->caretIndex)
                ZelOpenGlTextExtentAddGlyph(&line, font, '_');
            // A masked character is measured as an asterisk, to match what is drawn when the mask
            // is passed on.
            if (!lineBreak)
                ZelOpenGlTextExtentAddGlyph(&line, font, node->mask ? 42u : (uint32_t)*c);
            if (counter == node->caretIndex)
                CaretAt_(layout, before, line.penX, lines - 1);
            if (lineBreak)
            {
                lines += 1;
                ZelOpenGlTextExtentMerge(&total, &line);
                ZelOpenGlTextExtentInit(&line);
            }
        }
    }
    if (lastFont == NULL)
        return ZEL_FALSE;
    // The index just past the last character puts the caret at the end of the text; a larger index
    // matches nothing and leaves hasCaret at 0.
    if (counter == node->caretIndex)
    {
        const double before = line.penX;
        ZelOpenGlTextExtentAddGlyph(&line, lastFont, '_');
        CaretAt_(layout, before, line.penX, lines - 1);
    }
    /* A blank line still has its origin, which the merge takes into the box. */
    ZelOpenGlTextExtentMerge(&total, &line);
    const double textWidth = total.empty ? 0 : total.maxX - total.minX;
    double minY = descent, maxY = ascent;
    // Tight mode uses the measured glyph extents instead of the font's ascent and descent. Text of
    // no width keeps the font metrics.
    if (node->tightVertical == 1 && textWidth != 0)
    {
        minY = total.minY;
        maxY = total.maxY;
    }
    const double lineHeight = maxY - minY, lineStep = lineHeight + 0.2;
    // The 0.2 gap lies only between lines: with ascent 0.8 and descent -0.2, two lines take 2 *
    // 1.2 - 0.2 = 2.2.
    const double textHeight = lines * lineStep - 0.2;
    // Keeps the divisions below from meeting zero. Text of no width passes only if innerW is
    // positive, and then the height branch is taken, which does not divide by textWidth.
    if (textHeight <= 0 || (textWidth <= 0 && innerW <= 0))
        return ZEL_FALSE;
    if (layout->hasCaret)
    {
        const double caretLine = layout->caret[1];
        layout->caret[1] = minY - caretLine * lineStep;
        layout->caret[3] = node->caretStyle == 1 ? layout->caret[1] - minY : layout->caret[1] + lineHeight;
    }
    double s, fittedW, fittedH, hOffset = 0, vOffset = 0;
    // Cross-multiplied test for which side limits the scale. With 9.6 by 1.6 inside, text 3 wide
    // and 1 high gives 9.6 > 4.8, so height limits and s is 1.6; text 12 wide gives 9.6 < 19.2, so
    // width limits and s is 0.8.
    if (textHeight * innerW > textWidth * innerH)
    {
        s = innerH / textHeight;
        fittedW = s * textWidth;
        fittedH = innerH;
        // Alignment matters only here, where width is left over: 0 centres, 1 keeps the left
        // margin, other values go right. For a width of 10, fittedW 4.8 and m 0.2 the offsets are
        // 2.4, 0 and 4.8.
        if (node->alignment == 0)
            hOffset = (W - fittedW) / 2 - m;
        else if (node->alignment != 1)
            hOffset = W - fittedW - 2 * m;
    }
    else
    {
        s = innerW / textWidth;
        fittedW = innerW;
        fittedH = s * textHeight;
        vOffset = (H - fittedH) / 2 - m;
    }
    // Mode 1 gives the whole rectangle as box; otherwise the box hugs the scaled text plus its
    // margin.
    if (node->boxMode == 1)
    {
        layout->box[0] = node->x0;
        layout->box[1] = node->y0;
        layout->box[2] = node->x1;
        layout->box[3] = node->y1;
    }
    else
    {
        layout->box[0] = node->x0 + hOffset;
        layout->box[1] = node->y0 + vOffset;
        layout->box[2] = layout->box[0] + fittedW + 2 * m;
        layout->box[3] = layout->box[1] + fittedH + 2 * m;
    }
    layout->scale = s;
    // Subtracting the scaled minX puts the leftmost extent, not the pen origin, on the margin.
    layout->originX = node->x0 + hOffset + m - s * (total.empty ? 0 : total.minX);
    // This is the first line's baseline, raised so the last line rests on the bottom margin. At
    // scale 1, with height 2.2, line height 1 and minY -0.2, it lies 1.4 above the margin; the
    // second line is at 0.2 and its descent reaches the margin.
    layout->originY = node->y0 + vOffset + m + s * (textHeight - lineHeight) - s * minY;
    layout->lineStep = lineStep;
    // Negative because y points up and later lines go down; rendering hands this value to the line
    // state.
    layout->lineHeight = -lineStep;
    return ZEL_TRUE;
}

/* A triangle wave between the two colours, colour 2 at the start and end of each period. */
void ZelSceneTextCaretColor_(const ZelSceneText* node, uint32_t milliseconds, uint8_t* rgba)
{
    const uint8_t c1[4] = {node->caretColor1[0], node->caretColor1[1], node->caretColor1[2], node->caretAlpha1};
    const uint8_t c2[4] = {node->caretColor2[0], node->caretColor2[1], node->caretColor2[2], node->caretAlpha2};
    const uint32_t p = node->caretPeriod;
    // A zero period means a steady colour 1 and also keeps the modulo from dividing by zero.
    if (p == 0)
    {
        memcpy(rgba, c1, 4);
        return;
    }
    const uint32_t t = milliseconds % p;
    // The second half mirrors the first: with a period of 750, t = 600 is folded to 150 and gives
    // the same f, 0.2.
    const double f = (double)(2 * t > p ? p - t : t) / p;
    for (int i = 0; i < 4; ++i)
        rgba[i] = (uint8_t)(c2[i] * (1 - f) + c1[i] * f);
}

// Holds the lock from layout to the last glyph, so the runs cannot change between being measured
// and being drawn. The background goes first in node coordinates, then the caret and the text in
// font units, so glyphs land over the caret.
static void TextRender_(ZelSceneNode* node, ZelScene* scene)
{
    static const double kJitter_[4][2] = {{0.375, 0.25}, {0.125, 0.75}, {0.875, 0.25}, {0.625, 0.75}};
    ZelSceneText* text = Text_(node);
    ZelOpenGlScene* impl = scene->impl;
    ZelMutexLock(&text->lock);
    ZelSceneTextLayout layout;
    if (!ZelSceneTextLayout_(text, &layout))
    {
        ZelMutexUnlock(&text->lock);
        return;
    }
    // The pop at the end repeats this test; the two must stay alike to keep the matrix stack
    // balanced.
    if (node->transform == NULL)
        ZelOpenGlScenePushMatrix(impl);
    ZelOpenGlSceneTranslate(impl, 0, 0, text->z);
    if (text->useGradient)
    {
        ZelOpenGlSceneSetBlending(impl, ZEL_TRUE);
        ZelOpenGlSceneFillGradientRect(impl, layout.box[0], layout.box[1], layout.box[2], layout.box[3],
                                       text->gradientColors, text->gradientAlphas);
        ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
    }
    else if (text->backgroundAlpha != 0)
    {
        ZelOpenGlSceneSetColor(impl, text->backgroundColor, text->backgroundAlpha);
        ZelOpenGlSceneSetBlending(impl, ZEL_TRUE);
        ZelOpenGlSceneFillRect(impl, layout.box[0], layout.box[1], layout.box[2], layout.box[3]);
        ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
    }
    ZelOpenGlSceneTranslate(impl, layout.originX, layout.originY, 0);
    ZelOpenGlSceneScale(impl, layout.scale, layout.scale, layout.scale);
    if (text->caretStyle != 0 && layout.hasCaret)
    {
        uint8_t rgba[4];
        ZelSceneTextCaretColor_(text, (uint32_t)(ZelSceneGetTime(scene) / 1000000), rgba);
        ZelOpenGlSceneSetColor(impl, rgba, rgba[3]);
        ZelOpenGlSceneSetBlending(impl, ZEL_TRUE);
        ZelOpenGlSceneFillRect(impl, layout.caret[0], layout.caret[1], layout.caret[2], layout.caret[3]);
        ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
    }
    ZelOpenGlScenePushPolygonState(impl);
    ZelSceneTextLineState lines = {0, layout.lineHeight};
    // One state is shared by the runs, so a line begun in one run carries on in the next. NULL
    // turns line handling off.
    ZelSceneTextLineState* lineState = text->multiLine ? &lines : NULL;
    if (impl->context.samples <= 1)
    {
        ZelOpenGlSceneSetBlending(impl, ZEL_TRUE);
        for (const double* offset : kJitter_)
        {
            ZelOpenGlSceneSetJitter(impl, offset[0], offset[1]);
            // The runs are drawn without a move between them, so each pass needs its own saved
            // matrix to start again at the origin.
            ZelOpenGlScenePushMatrix(impl);
            for (ZelTextRun* run = text->runs.begin; run != text->runs.end; ++run)
            {
                ZelOpenGlFont* font = ZelSceneGetFont_(scene, &run->font);
                // Each of the four passes carries a quarter of the alpha, in whole numbers: 255
                // becomes 63.
                ZelOpenGlSceneSetColor(impl, run->color, run->alpha / 4);
                if (font != NULL)
                    ZelOpenGlSceneDrawText(impl, ZelTextRunGetUtf32(run), font, lineState, text->mask);
            }
            ZelOpenGlScenePopMatrix(impl);
            // Without this reset the next pass would start with the line count of the last one.
            lines.lineCount = 0;
        }
        ZelOpenGlSceneSetJitter(impl, 0, 0);
        ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
    }
    else
    {
        if (lineState != NULL)
            ZelOpenGlScenePushMatrix(impl);
        for (ZelTextRun* run = text->runs.begin; run != text->runs.end; ++run)
        {
            ZelOpenGlFont* font = ZelSceneGetFont_(scene, &run->font);
            ZelOpenGlSceneSetColor(impl, run->color, run->alpha);
            ZelOpenGlSceneSetBlending(impl, run->alpha != 255);
            if (font != NULL)
                ZelOpenGlSceneDrawText(impl, ZelTextRunGetUtf32(run), font, lineState, text->mask);
            ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
        }
        if (lineState != NULL)
            ZelOpenGlScenePopMatrix(impl);
    }
    ZelOpenGlScenePopPolygonState(impl);
    if (node->transform == NULL)
        ZelOpenGlScenePopMatrix(impl);
    ZelMutexUnlock(&text->lock);
}

static ZelBool TextPick_(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t*,
                         uint32_t*, float*)
{
    ZelSceneText* text = Text_(node);
    ZelMutexLock(&text->lock);
    float s, x, y;
    ZelSceneTextLayout layout;
    // The order matters: s, x and y are read only after the plane is hit, and the costly layout
    // runs only for points inside the rectangle. t is changed only on acceptance.
    ZelBool accepted = ZelScenePlaneHit_(nearPoint, farPoint, text->z, *t, &s, &x, &y) && s >= 0 &&
                       text->x0 <= x && x <= text->x1 && text->y0 <= y && y <= text->y1 &&
                       ZelSceneTextLayout_(text, &layout) && layout.box[0] <= x && x <= layout.box[2] &&
                       layout.box[1] <= y && y <= layout.box[3];
    if (accepted)
        *t = s;
    ZelMutexUnlock(&text->lock);
    return accepted;
}

static const ZelSceneNodeOps gTextOps_ = {NULL, NULL, TextRender_, TextPick_, ZelSceneNodeEvent_};

ZelSceneText* ZelSceneTextConstruct(ZelSceneText* node, ZelAllocator* allocator)
{
    // Must come before the constructors, since it would wipe the lock and the vector. The zeroes
    // also mean no background, no caret and single-line text until set.
    memset(static_cast<void*>(node), 0, sizeof(*node));
    ZelSceneNodeConstruct(&node->base, &gTextOps_);
    ZelMutexConstruct(&node->lock);
    ZelVectorConstructDefault(&node->runs, allocator);
    node->alignment = 1;
    node->x1 = node->y1 = 1;
    const uint8_t grey[3] = {128, 128, 128};
    memcpy(node->caretColor1, grey, 3);
    node->caretAlpha1 = 255;
    memcpy(node->caretColor2, grey, 3);
    node->caretAlpha2 = 64;
    node->caretPeriod = 750;
    node->allocator = allocator;
    return node;
}

// Takes no lock, so drawing and setters must have finished with the node.
void ZelSceneTextDestruct(ZelSceneText* node)
{
    ZelVectorDestruct(&node->runs);
    ZelMutexDestruct(&node->lock);
}

ZelBool ZelSceneTextAddRun(ZelSceneText* node, const ZelTextRun* run)
{
    ZelMutexLock(&node->lock);
    ZelBool added = ZelVectorPushBack(&node->runs, run);
    ZelMutexUnlock(&node->lock);
    return added;
}

void ZelSceneTextClearRuns(ZelSceneText* node)
{
    ZelMutexLock(&node->lock);
    ZelVectorClear(&node->runs);
    ZelMutexUnlock(&node->lock);
}

// Clears and refills under one lock, so the scene thread does not see a half-filled list. If a
// push fails, the runs added before it stay. The source must not lie in the node's own vector,
// which is cleared before it is read.
ZelBool ZelSceneTextSetRuns(ZelSceneText* node, const ZelTextRun* runs, uint32_t count)
{
    ZelMutexLock(&node->lock);
    ZelVectorClear(&node->runs);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = ZelVectorPushBack(&node->runs, &runs[i]);
    ZelMutexUnlock(&node->lock);
    return ok;
}

// Writes to the last run only and does nothing when there is none.
void ZelSceneTextPrintf(ZelSceneText* node, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelMutexLock(&node->lock);
    if (ZelVectorSize(&node->runs) != 0)
        ZelTextRunSetTextFormattedV(node->runs.end - 1, format, args);
    ZelMutexUnlock(&node->lock);
    va_end(args);
}

// Switches the gradient off, as the alpha setter does, so the latest call decides the background.
// The colour shows only with a nonzero alpha.
void ZelSceneTextSetBackgroundColor(ZelSceneText* node, const uint8_t* rgb)
{
    ZEL_SCENE_LOCKED(&node->lock, memcpy(node->backgroundColor, rgb, 3); node->useGradient = 0);
}
void ZelSceneTextSetBackgroundAlpha(ZelSceneText* node, uint8_t alpha)
{
    ZEL_SCENE_LOCKED(&node->lock, node->backgroundAlpha = alpha; node->useGradient = 0);
}
// Copies the four corners and sets the flag under one lock; the flat colour is kept but not drawn
// meanwhile.
void ZelSceneTextSetGradient(ZelSceneText* node, const uint8_t* rgb0, uint8_t alpha0, const uint8_t* rgb1,
                             uint8_t alpha1, const uint8_t* rgb2, uint8_t alpha2, const uint8_t* rgb3, uint8_t alpha3)
{
    const uint8_t* colors[4] = {rgb0, rgb1, rgb2, rgb3};
    const uint8_t alphas[4] = {alpha0, alpha1, alpha2, alpha3};
    ZelMutexLock(&node->lock);
    for (int i = 0; i < 4; ++i)
    {
        memcpy(node->gradientColors[i], colors[i], 3);
        node->gradientAlphas[i] = alphas[i];
    }
    node->useGradient = 1;
    ZelMutexUnlock(&node->lock);
}
void ZelSceneTextSetMultiLine(ZelSceneText* node, uint32_t value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->multiLine = value);
}
void ZelSceneTextSetBoxMode(ZelSceneText* node, uint32_t value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->boxMode = value);
}
void ZelSceneTextSetTightVertical(ZelSceneText* node, uint32_t value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->tightVertical = value);
}
void ZelSceneTextSetAlignment(ZelSceneText* node, uint32_t value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->alignment = value);
}
void ZelSceneTextSetMask(ZelSceneText* node, ZelBool value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->mask = value ? 1 : 0);
}
// Sets all five values under one lock, so a frame cannot mix old and new corners. Picking needs x0
// <= x1 and y0 <= y1 to hit at all.
void ZelSceneTextSetRect(ZelSceneText* node, double x0, double y0, double x1, double y1, double z)
{
    ZEL_SCENE_LOCKED(&node->lock, node->x0 = x0; node->y0 = y0; node->x1 = x1; node->y1 = y1; node->z = z);
}
// 0 hides the caret, 1 draws an underline and other values fill the line height.
void ZelSceneTextSetCaretStyle(ZelSceneText* node, uint32_t value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->caretStyle = value);
}
void ZelSceneTextSetCaretColors(ZelSceneText* node, const uint8_t* rgb1, uint8_t alpha1, const uint8_t* rgb2,
                                uint8_t alpha2)
{
    ZEL_SCENE_LOCKED(&node->lock, memcpy(node->caretColor1, rgb1, 3); node->caretAlpha1 = alpha1;
                     memcpy(node->caretColor2, rgb2, 3); node->caretAlpha2 = alpha2);
}
void ZelSceneTextSetCaretPeriod(ZelSceneText* node, uint32_t milliseconds)
{
    ZEL_SCENE_LOCKED(&node->lock, node->caretPeriod = milliseconds);
}
void ZelSceneTextSetCaretIndex(ZelSceneText* node, uint32_t index)
{
    ZEL_SCENE_LOCKED(&node->lock, node->caretIndex = index);
}
