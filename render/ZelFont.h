#ifndef RENDER_ZELFONT_H
#define RENDER_ZELFONT_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* A typeface with its glyph boxes in units of the font height, measured once when it is built, so
   that text can be measured without a drawing surface. Fonts are shared by handle and immutable. */

#define ZEL_FONT_BOLD 1u
#define ZEL_FONT_ITALIC 2u
#define ZEL_FONT_UNDERLINE 4u
#define ZEL_FONT_STRIKEOUT 8u
#define ZEL_FONT_OUTLINE 16u

typedef struct ZelFontGlyph
{
    float left;
    float bottom;
    float right;
    float top;
    float advance;
} ZelFontGlyph;

#define ZEL_FONT_PAGE_COUNT 512
#define ZEL_FONT_PAGE_SIZE 128

typedef struct ZelFont
{
    ZelString name;
    uint32_t flags;
    void* fontHandle; /* the face the metrics were read from */
    float ascent;
    float descent;
    ZelFontGlyph** glyphPages[ZEL_FONT_PAGE_COUNT];
    ZelFontGlyph defaultGlyph;
    ZelAllocator* allocator;
} ZelFont;

/* With a name builds a font (the system substitutes a face for a missing one); without, a new handle
   to the process-wide default font. */
ZelSharedPtr* ZelFontConstruct(ZelSharedPtr* handle, const char* name, uint32_t flags, ZelAllocator* allocator);
ZelSharedPtr* ZelFontConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator);
const char* ZelFontGetName(const ZelFont* font);
uint32_t ZelFontGetFlags(const ZelFont* font);
float ZelFontGetAscent(const ZelFont* font);
float ZelFontGetDescent(const ZelFont* font);
void* ZelFontGetHandle(const ZelFont* font);
ZelBool ZelFontHasGlyph(const ZelFont* font, uint32_t codePoint);
ZelBool ZelFontHasGlyphsUtf8(const ZelFont* font, const char* text);
ZelBool ZelFontHasGlyphsUtf32(const ZelFont* font, const int32_t* text);
const ZelFontGlyph* ZelFontGetGlyph(const ZelFont* font, uint32_t codePoint);
const ZelFontGlyph* ZelFontFindGlyph(const ZelFont* font, uint32_t codePoint);
void ZelFontSetDefault(const ZelSharedPtr* handle);
/* The file of the matched face, for rasterising with the same face. */
const char* ZelFontGetFile(const ZelFont* font);

ZelBool ZelFontInitialize(void);
void ZelFontUninitialize(void);

#endif
