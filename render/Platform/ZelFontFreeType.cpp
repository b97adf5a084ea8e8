#include "render/ZelFont.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelUnicode.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <new>
#include <string>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

namespace
{
/* The matched face, reopened by whoever rasterises with it. */
struct FaceFile_
{
    std::string file;
    int index;
};
ZelMutex gDefaultLock_;
bool gDefaultLockBuilt_ = false;
ZelSharedPtr gDefaultFont_;
}

static void FreePages_(ZelFont* font)
{
    for (ZelFontGlyph**& page : font->glyphPages)
    {
        if (page == NULL)
            continue;
        for (size_t slot = 0; slot < ZEL_FONT_PAGE_SIZE; ++slot)
            if (page[slot] != NULL)
                ZelAllocatorDeallocate(font->allocator, page[slot], sizeof(ZelFontGlyph));
        ZelAllocatorDeallocate(font->allocator, page, ZEL_FONT_PAGE_SIZE * sizeof(ZelFontGlyph*));
        page = NULL;
    }
}

static void ZelFontDelete_(void* object, ZelAllocator* allocator)
{
    ZelFont* font = static_cast<ZelFont*>(object);
    FreePages_(font);
    delete static_cast<FaceFile_*>(font->fontHandle);
    ZelStringDestruct(&font->name);
    ZelAllocatorDeallocate(allocator, font, sizeof(ZelFont));
}

static bool Match_(const char* name, uint32_t flags, FaceFile_* face)
{
    FcPattern* pattern = FcPatternCreate();
    if (pattern == NULL)
        return false;
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(name != NULL && name[0] != 0 ? name : "sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, (flags & ZEL_FONT_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (flags & ZEL_FONT_ITALIC) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(NULL, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(NULL, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == NULL)
        return false;
    FcChar8* file = NULL;
    int index = 0;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != NULL;
    if (found)
    {
        face->file = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        face->index = index;
    }
    FcPatternDestroy(match);
    return found;
}

static ZelFontGlyph Measure_(FT_Face face, FT_UInt index, float height, bool* ok)
{
    ZelFontGlyph glyph = {0, 0, 0, 0, 0};
    *ok = FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0;
    if (!*ok)
        return glyph;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    glyph.left = (float)m.horiBearingX / height;
    glyph.top = (float)m.horiBearingY / height;
    glyph.right = (float)(m.horiBearingX + m.width) / height;
    glyph.bottom = (float)(m.horiBearingY - m.height) / height;
    glyph.advance = (float)m.horiAdvance / height;
    return glyph;
}

static void Extend_(ZelFont* font, const ZelFontGlyph* glyph)
{
    if (glyph->bottom < font->descent)
        font->descent = glyph->bottom;
    if (glyph->top > font->ascent)
        font->ascent = glyph->top;
}

/* Every glyph of the face's character map, in units of the font height (ascent plus descent). */
static ZelFont* ZelFontConstruct_(ZelFont* font, const char* name, uint32_t flags, ZelAllocator* allocator)
{
    memset(font->glyphPages, 0, sizeof(font->glyphPages));
    font->allocator = allocator;
    font->flags = flags;
    font->ascent = -32;
    font->descent = 32;
    if (ZelStringConstructCStr(&font->name, name != NULL ? name : "", allocator) == NULL)
        return NULL;
    FaceFile_* file = new (std::nothrow) FaceFile_();
    font->fontHandle = file;
    FT_Library library = NULL;
    FT_Face face = NULL;
    bool ok = file != NULL && Match_(name, flags, file) && FT_Init_FreeType(&library) == 0 &&
              FT_New_Face(library, file->file.c_str(), file->index, &face) == 0 &&
              FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    float height = ok ? (float)(face->ascender - face->descender) : 0;
    ok = ok && height > 0;
    if (!ok)
        LOG_(ERROR, "Unable to open a face for the font \"%s\"", name != NULL ? name : "");
    FT_UInt index = 0;
    FT_ULong code = ok ? FT_Get_First_Char(face, &index) : 0;
    while (ok && index != 0)
    {
        bool measured = false;
        ZelFontGlyph glyph = Measure_(face, index, height, &measured);
        if (!measured)
        {
            LOG_(ERROR, "Unable to read the metrics of U+%04lX", (unsigned long)code);
            ok = false;
            break;
        }
        if (code < 0x10000)
        {
            Extend_(font, &glyph);
            ZelFontGlyph**& page = font->glyphPages[code / ZEL_FONT_PAGE_SIZE];
            if (page == NULL)
            {
                page = static_cast<ZelFontGlyph**>(
                    ZelAllocatorAllocate(allocator, ZEL_FONT_PAGE_SIZE * sizeof(ZelFontGlyph*)));
                if (page != NULL)
                    memset(page, 0, ZEL_FONT_PAGE_SIZE * sizeof(ZelFontGlyph*));
            }
            ZelFontGlyph* slot =
                page != NULL ? static_cast<ZelFontGlyph*>(ZelAllocatorAllocate(allocator, sizeof(ZelFontGlyph))) : NULL;
            if (slot == NULL)
            {
                ok = false;
                break;
            }
            *slot = glyph;
            page[code % ZEL_FONT_PAGE_SIZE] = slot;
        }
        code = FT_Get_Next_Char(face, code, &index);
    }
    if (ok)
    {
        /* Glyph 0 is the face's ".notdef". */
        font->defaultGlyph = Measure_(face, 0, height, &ok);
        if (ok)
            Extend_(font, &font->defaultGlyph);
    }
    if (face != NULL)
        FT_Done_Face(face);
    if (library != NULL)
        FT_Done_FreeType(library);
    if (!ok)
    {
        FreePages_(font);
        delete file;
        ZelStringDestruct(&font->name);
        return NULL;
    }
    return font;
}

static ZelSharedPtr* Build_(ZelSharedPtr* handle, const char* name, uint32_t flags, ZelAllocator* allocator)
{
    ZelFont* font = static_cast<ZelFont*>(ZelAllocatorAllocate(allocator, sizeof(ZelFont)));
    if (font == NULL)
        return NULL;
    if (ZelFontConstruct_(font, name, flags, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, font, sizeof(ZelFont));
        return NULL;
    }
    if (ZelSharedPtrConstruct(handle, font, ZelFontDelete_, allocator) == NULL)
    {
        ZelFontDelete_(font, allocator);
        return NULL;
    }
    return handle;
}

ZelSharedPtr* ZelFontConstruct(ZelSharedPtr* handle, const char* name, uint32_t flags, ZelAllocator* allocator)
{
    if (name != NULL)
        return Build_(handle, name, flags, allocator);
    if (!gDefaultLockBuilt_)
        return NULL;
    ZelMutexHold hold(&gDefaultLock_);
    if (gDefaultFont_.object == NULL)
        return NULL;
    return ZelSharedPtrConstructCopy(handle, &gDefaultFont_);
}

ZelSharedPtr* ZelFontConstructDefault(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return Build_(handle, "", 0, allocator);
}

const char* ZelFontGetName(const ZelFont* font)
{
    return ZelStringLength(&font->name) != 0 ? ZelStringCStr(&font->name) : NULL;
}

uint32_t ZelFontGetFlags(const ZelFont* font)
{
    return font->flags;
}

float ZelFontGetAscent(const ZelFont* font)
{
    return font->ascent;
}

float ZelFontGetDescent(const ZelFont* font)
{
    return font->descent;
}

void* ZelFontGetHandle(const ZelFont* font)
{
    return font->fontHandle;
}

const char* ZelFontGetFile(const ZelFont* font)
{
    return font->fontHandle != NULL ? static_cast<FaceFile_*>(font->fontHandle)->file.c_str() : NULL;
}

const ZelFontGlyph* ZelFontFindGlyph(const ZelFont* font, uint32_t codePoint)
{
    if (codePoint >= 0x10000)
        return NULL;
    ZelFontGlyph** page = font->glyphPages[codePoint / ZEL_FONT_PAGE_SIZE];
    return page != NULL ? page[codePoint % ZEL_FONT_PAGE_SIZE] : NULL;
}

ZelBool ZelFontHasGlyph(const ZelFont* font, uint32_t codePoint)
{
    return ZelFontFindGlyph(font, codePoint) != NULL;
}

const ZelFontGlyph* ZelFontGetGlyph(const ZelFont* font, uint32_t codePoint)
{
    const ZelFontGlyph* glyph = ZelFontFindGlyph(font, codePoint);
    return glyph != NULL ? glyph : &font->defaultGlyph;
}

ZelBool ZelFontHasGlyphsUtf32(const ZelFont* font, const int32_t* text)
{
    for (; *text != 0; ++text)
        if (*text < 0 || !ZelFontHasGlyph(font, (uint32_t)*text))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelFontHasGlyphsUtf8(const ZelFont* font, const char* text)
{
    const char* cursor = text;
    const char* end = text + strlen(text);
    while (cursor < end)
    {
        int32_t codePoint = 0;
        if (!ZelUtf8DecodeCodePoint(&cursor, (uint32_t)(end - cursor), &codePoint) ||
            !ZelFontHasGlyph(font, (uint32_t)codePoint))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelFontSetDefault(const ZelSharedPtr* handle)
{
    if (!gDefaultLockBuilt_)
        return;
    ZelMutexHold hold(&gDefaultLock_);
    ZelSharedPtrAssign(&gDefaultFont_, handle);
}

ZelBool ZelFontInitialize(void)
{
    if (!gDefaultLockBuilt_)
    {
        ZelMutexConstruct(&gDefaultLock_);
        gDefaultLockBuilt_ = true;
    }
    ZelSharedPtrConstructDefault(&gDefaultFont_);
    if (Build_(&gDefaultFont_, "", 0, ZelMallocAllocatorGetDefault()) == NULL)
    {
        LOG_(ERROR, "Unable to build the default font");
        ZelMutexDestruct(&gDefaultLock_);
        gDefaultLockBuilt_ = false;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelFontUninitialize(void)
{
    if (!gDefaultLockBuilt_)
        return;
    ZelSharedPtrDestruct(&gDefaultFont_);
    ZelMutexDestruct(&gDefaultLock_);
    gDefaultLockBuilt_ = false;
}
