#ifndef RENDER_ZELOPENGLFONT_H
#define RENDER_ZELOPENGLFONT_H

#include "render/ZelFont.h"
#include "render/ZelOpenGlContext.h"

/* Glyphs of a font as display lists of one OpenGL context, built on first use from the glyph outline;
   drawing a glyph advances the current position by its advance. Used only on the thread that has the
   context current. */

typedef struct ZelOpenGlGlyph
{
    const ZelFontGlyph* glyph;
    uint32_t displayList;
    uint32_t vertexBuffer;
    uint32_t vertexCount;
} ZelOpenGlGlyph;

typedef struct ZelOpenGlFont
{
    ZelSharedPtr font;
    ZelOpenGlGlyph** glyphPages[ZEL_FONT_PAGE_COUNT];
    uint8_t displayListMode;
    ZelOpenGlContext* context;
    ZelAllocator* allocator;
    void* outlines; /* the face the outlines are read from */
} ZelOpenGlFont;

typedef struct ZelOpenGlTextExtent
{
    double penX;
    double penY;
    double minX;
    double minY;
    double maxX;
    double maxY;
    uint8_t empty;
} ZelOpenGlTextExtent;

ZelOpenGlFont* ZelOpenGlFontConstruct(ZelOpenGlFont* font, ZelOpenGlContext* context, const ZelSharedPtr* handle,
                                      ZelAllocator* allocator);
void ZelOpenGlFontDestruct(ZelOpenGlFont* font);
ZelOpenGlGlyph* ZelOpenGlFontGetGlyph(ZelOpenGlFont* font, uint32_t codePoint);
void ZelOpenGlFontDrawGlyph(ZelOpenGlFont* font, const ZelOpenGlGlyph* glyph);
void ZelOpenGlFontDrawUtf32(ZelOpenGlFont* font, const int32_t* codePoints);
void ZelOpenGlFontDrawBytes(ZelOpenGlFont* font, const char* bytes);
void ZelOpenGlFontDrawByte(ZelOpenGlFont* font, char byte);

void ZelOpenGlTextExtentInit(ZelOpenGlTextExtent* extent);
void ZelOpenGlTextExtentAddGlyph(ZelOpenGlTextExtent* extent, const ZelFont* font, uint32_t codePoint);
void ZelOpenGlTextExtentAddOpenGlGlyph(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font, uint32_t codePoint);
void ZelOpenGlTextExtentAddBytes(ZelOpenGlTextExtent* extent, const ZelFont* font, const char* bytes);
void ZelOpenGlTextExtentAddUtf32(ZelOpenGlTextExtent* extent, const ZelFont* font, const int32_t* codePoints);
void ZelOpenGlTextExtentAddOpenGlBytes(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font, const char* bytes);
void ZelOpenGlTextExtentAddOpenGlUtf32(ZelOpenGlTextExtent* extent, ZelOpenGlFont* font,
                                       const int32_t* codePoints);
void ZelOpenGlTextExtentMerge(ZelOpenGlTextExtent* into, const ZelOpenGlTextExtent* from);

#endif
