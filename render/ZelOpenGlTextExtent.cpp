/*
 * Measures a line of text by laying glyph boxes along a moving pen, without drawing anything.
 * Start with ZelOpenGlTextExtentInit, then add glyphs or whole zero-terminated strings; the add
 * calls all end in AddBox_, which widens the bounds and advances the pen. Because the pen is kept
 * between calls, several strings or fonts can be appended to one extent.
 */
#include "render/ZelOpenGlFont.h"

void ZelOpenGlTextExtentInit(ZelOpenGlTextExtent* extent)
{
    extent->penX = extent->penY = 0;
    extent->minX = extent->minY = extent->maxX = extent->maxY = 0;
    extent->empty = 1;
}

static void AddBox_(ZelOpenGlTextExtent* extent, const ZelFontGlyph* glyph)
{
    double left = extent->penX + glyph->left, bottom = extent->penY + glyph->bottom;
    double right = extent->penX + glyph->right, top = extent->penY + glyph->top;
    // The first box replaces the zero bounds, so the origin is not counted unless a glyph covers
    // it.
    if (extent->empty)
    {
        extent->minX = left;
        extent->minY = bottom;
        extent->maxX = right;
        extent->maxY = top;
        extent->empty = 0;
    }
    else
    {
        extent->minX = left < extent->minX ? left : extent->minX;
        extent->minY = bottom < extent->minY ? bottom : extent->minY;
        extent->maxX = right > extent->maxX ? right : extent->maxX;
        extent->maxY = top > extent->maxY ? top : extent->maxY;
    }
    // With the pen at 2, a glyph from 0.1 to 0.6 with advance 0.7 covers 2.1 to 2.6 and leaves the
    // pen at 2.7.
    extent->penX += glyph->advance;
}

void ZelOpenGlTextExtentAddGlyph(ZelOpenGlTextExtent* extent, const ZelFont* font, uint32_t codePoint)
{
    AddBox_(extent, ZelFontGetGlyph(font, codePoint));
}

void ZelOpenGlTextExtentAddOpenGlGlyph(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font, uint32_t codePoint)
{
    ZelOpenGlGlyph* glyph = ZelOpenGlFontGetGlyph(font, codePoint);
    // A glyph that could not be obtained adds neither box nor advance.
    if (glyph != NULL)
        AddBox_(extent, glyph->glyph);
}

void ZelOpenGlTextExtentAddBytes(ZelOpenGlTextExtent* extent, const ZelFont* font, const char* bytes)
{
    // The cast keeps bytes above 127 positive: 0xE9 becomes code point 233 even where char is
    // signed.
    for (; *bytes != 0; ++bytes)
        ZelOpenGlTextExtentAddGlyph(extent, font, (uint8_t)*bytes);
}

void ZelOpenGlTextExtentAddUtf32(ZelOpenGlTextExtent* extent, const ZelFont* font, const int32_t* codePoints)
{
    for (; *codePoints != 0; ++codePoints)
        ZelOpenGlTextExtentAddGlyph(extent, font, (uint32_t)*codePoints);
}

void ZelOpenGlTextExtentAddOpenGlBytes(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font, const char* bytes)
{
    for (; *bytes != 0; ++bytes)
        ZelOpenGlTextExtentAddOpenGlGlyph(extent, font, (uint8_t)*bytes);
}

void ZelOpenGlTextExtentAddOpenGlUtf32(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font,
                                       const int32_t* codePoints)
{
    for (; *codePoints != 0; ++codePoints)
        ZelOpenGlTextExtentAddOpenGlGlyph(extent, font, (uint32_t)*codePoints);
}

void ZelOpenGlTextExtentMerge(ZelOpenGlTextExtent* into, const ZelOpenGlTextExtent* from)
{
    if (into->empty)
    {
        *into = *from;
        return;
    }
    into->minX = from->minX < into->minX ? from->minX : into->minX;
    into->minY = from->minY < into->minY ? from->minY : into->minY;
    into->maxX = from->maxX > into->maxX ? from->maxX : into->maxX;
    into->maxY = from->maxY > into->maxY ? from->maxY : into->maxY;
    into->penX = from->penX > into->penX ? from->penX : into->penX;
}
