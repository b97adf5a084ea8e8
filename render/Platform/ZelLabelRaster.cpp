#include "render/Platform/ZelLabelRaster.h"

#include "Zel/Os/ZelLog.h"
#include "render/ZelDirectXLabel.h"
#include "render/ZelFont.h"
#include "render/ZelWindow.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <new>
#include <string>
#include <vector>

#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogFindCategory("ZelRenderer"), __VA_ARGS__)

namespace
{
/* A layer of the label's area: straight-alpha ARGB pixels. */
struct Layer_
{
    ZelDirectXResourceRelease release;
    int32_t x, y, width, height; /* in back-buffer pixels */
    std::vector<uint32_t> pixels;
};

/* A text run's font: the face of its font file, opened when the run is laid out. */
struct Face_
{
    std::string file;
    FT_Face face = NULL;
};

struct Cache_
{
    FT_Library library;
    std::vector<ZelDirectXLabel*> labels;
    std::vector<Face_*> fonts; /* one per text run, through the run's link */
};
}

static void ReleaseLayer_(void* resource)
{
    delete static_cast<Layer_*>(resource);
}

static Cache_* Cache_Of_(ZelDirectXRendererDevice* device, bool create)
{
    Cache_* cache = static_cast<Cache_*>(device->labelCache);
    if (cache == NULL && create)
    {
        cache = new (std::nothrow) Cache_();
        if (cache != NULL && FT_Init_FreeType(&cache->library) != 0)
        {
            delete cache;
            cache = NULL;
        }
        device->labelCache = cache;
    }
    return cache;
}

static void FontDelete_(Face_* font)
{
    if (font->face != NULL)
        FT_Done_Face(font->face);
    delete font;
}

void ZelLabelRasterCacheDestruct(ZelDirectXRendererDevice* device)
{
    Cache_* cache = Cache_Of_(device, false);
    if (cache == NULL)
        return;
    for (ZelDirectXLabel* label : cache->labels)
    {
        ZelDirectXLabelDestruct(label);
        delete label;
    }
    for (Face_* font : cache->fonts)
        FontDelete_(font);
    FT_Done_FreeType(cache->library);
    delete cache;
    device->labelCache = NULL;
}

/* The run's cached font, replaced when the run names another file. */
static FT_Face Face_Of_(Cache_* cache, ZelTextRun* run)
{
    Face_* cached = static_cast<Face_*>(run->direct3dLink);
    const ZelFont* font = static_cast<const ZelFont*>(run->font.object);
    const char* file = font != NULL ? ZelFontGetFile(font) : NULL;
    if (cached == NULL || file == NULL)
        return NULL;
    if (cached->face != NULL && cached->file == file)
        return cached->face;
    if (cached->face != NULL)
        FT_Done_Face(cached->face);
    cached->face = NULL;
    cached->file = file;
    if (FT_New_Face(cache->library, file, 0, &cached->face) != 0)
        cached->face = NULL;
    return cached->face;
}

/* Sizes the face so that ascent plus descent is the height in pixels. */
static bool SetHeight_(FT_Face face, int32_t height)
{
    FT_Long cell = face->ascender - face->descender;
    if (cell <= 0)
        return false;
    FT_UInt pixels = (FT_UInt)((int64_t)height * face->units_per_EM / cell);
    return FT_Set_Pixel_Sizes(face, 0, pixels > 0 ? pixels : 1) == 0;
}

static int32_t Advance_(FT_Face face, ZelTextRun* run)
{
    int64_t width = 0;
    for (const int32_t* c = ZelTextRunGetUtf32(run); *c != 0; ++c)
        if (FT_Load_Char(face, (FT_ULong)*c, FT_LOAD_DEFAULT) == 0)
            width += face->glyph->advance.x;
    return (int32_t)(width >> 6);
}

static uint64_t Mix_(uint64_t key, uint64_t value)
{
    return (key ^ value) * 0x100000001B3ull;
}

/* What the label shows: a label changed in place is laid out again. */
static uint64_t ContentKey_(ZelRendererLabel* label)
{
    uint64_t key = 0xCBF29CE484222325ull;
    const int32_t numbers[] = {label->left, label->top, label->width, label->height,
                               label->backgroundRed, label->backgroundGreen, label->backgroundBlue,
                               label->backgroundAlpha, (int32_t)label->imageAlignment,
                               (int32_t)label->textAlignment, (int32_t)label->image.width,
                               (int32_t)label->image.height};
    for (int32_t n : numbers)
        key = Mix_(key, (uint32_t)n);
    key = Mix_(key, (uint64_t)(uintptr_t)label->image.pixels);
    for (ZelTextRun* run = label->textRuns.begin; run != label->textRuns.end; ++run)
    {
        for (const int32_t* c = ZelTextRunGetUtf32(run); *c != 0; ++c)
            key = Mix_(key, (uint32_t)*c);
        key = Mix_(key, ((uint32_t)run->color[0] << 24) | ((uint32_t)run->color[1] << 16) |
                            ((uint32_t)run->color[2] << 8) | run->alpha);
        key = Mix_(key, (uint64_t)(uintptr_t)run->font.object);
    }
    return key;
}

static Layer_* NewLayer_(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Layer_* layer = new (std::nothrow) Layer_();
    if (layer == NULL)
        return NULL;
    layer->release = ReleaseLayer_;
    layer->x = x;
    layer->y = y;
    layer->width = width;
    layer->height = height;
    layer->pixels.assign((size_t)width * (size_t)height, 0);
    return layer;
}

/* The picture keeps its aspect: a relatively narrower one takes the label's height and is placed across
   by the alignment, a wider one takes the width and is placed up or down. */
static Layer_* ZelDirectXLabelCreateBackgroundTexture(const ZelDirectXLabel* d, const ZelRendererLabel* label)
{
    uint32_t iw = label->image.width, ih = label->image.height;
    if (iw == 0 || ih == 0 || label->image.pixels == NULL || d->width <= 0 || d->height <= 0)
        return NULL;
    int32_t x = d->x, y = d->y, w, h;
    if ((uint64_t)iw * (uint64_t)d->height < (uint64_t)d->width * ih)
    {
        h = d->height;
        w = (int32_t)((uint64_t)iw * (uint64_t)d->height / ih);
        x += label->imageAlignment == 1 ? (d->width - w) / 2 : label->imageAlignment == 2 ? d->width - w : 0;
    }
    else
    {
        w = d->width;
        h = (int32_t)((uint64_t)ih * (uint64_t)d->width / iw);
        y += label->imageAlignment == 1 ? (d->height - h) / 2 : label->imageAlignment == 0 ? d->height - h : 0;
    }
    if (w <= 0 || h <= 0)
        return NULL;
    Layer_* layer = NewLayer_(x, y, w, h);
    if (layer == NULL)
        return NULL;
    for (int32_t row = 0; row < h; ++row)
    {
        uint32_t sy = (uint32_t)(((int64_t)row * 2 + 1) * ih / ((int64_t)h * 2));
        for (int32_t col = 0; col < w; ++col)
        {
            uint32_t sx = (uint32_t)(((int64_t)col * 2 + 1) * iw / ((int64_t)w * 2));
            const uint8_t* p = label->image.pixels + ((size_t)sy * iw + sx) * 4;
            layer->pixels[(size_t)row * (size_t)w + (size_t)col] =
                ((uint32_t)p[3] << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        }
    }
    return layer;
}

/* Each run with its cached face, at the laid-out height, from the text origin on. */
static Layer_* ZelDirectXLabelRenderText(Cache_* cache, const ZelDirectXLabel* d, ZelRendererLabel* label,
                                         const char* name)
{
    Layer_* layer = NewLayer_(d->x, d->y, d->width, d->height);
    if (layer == NULL)
    {
        LOG_(WARNING, "Unable to render text to label for (%s)", name);
        return NULL;
    }
    int64_t pen = (int64_t)(d->textX - d->x) << 6;
    for (ZelTextRun* run = label->textRuns.begin; run != label->textRuns.end; ++run)
    {
        const int32_t* text = ZelTextRunGetUtf32(run);
        if (run->direct3dLink == NULL || text == NULL)
        {
            LOG_(WARNING, "Unable to find directX text data for (%s)", name);
            continue;
        }
        FT_Face face = Face_Of_(cache, run);
        if (face == NULL || !SetHeight_(face, d->textHeight))
        {
            LOG_(WARNING, "Unable to find directX text font for (%s)", name);
            continue;
        }
        int32_t baseline = d->textY - d->y + (int32_t)(face->size->metrics.ascender >> 6);
        uint32_t colour = ((uint32_t)run->color[0] << 16) | ((uint32_t)run->color[1] << 8) | run->color[2];
        for (const int32_t* c = text; *c != 0; ++c)
        {
            if (FT_Load_Char(face, (FT_ULong)*c, FT_LOAD_RENDER) != 0)
                continue;
            FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            int32_t left = (int32_t)(pen >> 6) + glyph->bitmap_left;
            int32_t top = baseline - glyph->bitmap_top;
            for (uint32_t row = 0; row < bitmap.rows; ++row)
                for (uint32_t col = 0; col < bitmap.width; ++col)
                {
                    int32_t x = left + (int32_t)col, y = top + (int32_t)row;
                    if (x < 0 || y < 0 || x >= d->width || y >= d->height)
                        continue;
                    uint32_t coverage = bitmap.buffer[(size_t)row * (size_t)bitmap.pitch + col];
                    uint32_t alpha = (coverage * run->alpha + 127) / 255;
                    uint32_t& out = layer->pixels[(size_t)y * (size_t)d->width + (size_t)x];
                    if (alpha > (out >> 24))
                        out = (alpha << 24) | colour;
                }
            pen += glyph->advance.x;
        }
    }
    return layer;
}

/* The runs side by side, at the largest height up to the label's at which they fit across it. */
static Layer_* ZelDirectXLabelCreateText(Cache_* cache, ZelDirectXLabel* d, ZelRendererLabel* label, const char* name)
{
    size_t runs = ZelVectorSize(&label->textRuns);
    if (runs == 0 || d->width <= 0 || d->height <= 0)
        return NULL;
    std::vector<FT_Face> faces(runs);
    for (size_t i = 0; i < runs; ++i)
    {
        ZelTextRun* run = &label->textRuns.begin[i];
        if (run->direct3dLink == NULL || ZelTextRunGetUtf32(run) == NULL)
        {
            LOG_(WARNING, "Unable to find directX text data on (%s)", name);
            return NULL;
        }
        faces[i] = Face_Of_(cache, run);
        if (faces[i] == NULL)
        {
            LOG_(WARNING, "Could not create font for label (%s)", name);
            return NULL;
        }
    }
    int32_t height = d->height;
    int32_t width = 0;
    for (;; --height)
    {
        width = 0;
        for (size_t i = 0; i < runs; ++i)
            if (SetHeight_(faces[i], height))
                width += Advance_(faces[i], &label->textRuns.begin[i]);
        if (width < d->width || height <= 1)
            break;
    }
    d->textWidth = width;
    d->textHeight = height;
    d->textX = label->textAlignment == 0   ? d->x + (d->width - width) / 2
               : label->textAlignment == 2 ? d->x + d->width - width
                                           : d->x;
    d->textY = d->y + (d->height - height) / 2;
    return ZelDirectXLabelRenderText(cache, d, label, name);
}

static void Build_(Cache_* cache, ZelDirectXLabel* d, ZelRendererLabel* label, uint32_t width, uint32_t height,
                   int32_t adapter, const char* name)
{
    ZelDirectXRendererClearLabel(d);
    d->x = (int32_t)((int64_t)label->left * width / 100);
    d->y = (int32_t)((int64_t)label->top * height / 100);
    d->width = (int32_t)((int64_t)label->width * width / 100) & ~1;
    d->height = (int32_t)((int64_t)label->height * height / 100) & ~1;
    d->textX = d->textY = d->textWidth = d->textHeight = 0;
    Layer_* background = d->width > 0 && d->height > 0 ? NewLayer_(d->x, d->y, d->width, d->height) : NULL;
    if (background != NULL)
        background->pixels.assign(background->pixels.size(),
                                  ((uint32_t)label->backgroundAlpha << 24) | ((uint32_t)label->backgroundRed << 16) |
                                      ((uint32_t)label->backgroundGreen << 8) | label->backgroundBlue);
    d->backgroundVertices = background;
    d->imageSurface = ZelDirectXLabelCreateBackgroundTexture(d, label);
    d->imageTexture = ZelDirectXLabelCreateText(cache, d, label, name);
    d->targetRect = {0, 0, (int32_t)width, (int32_t)height};
    d->adapter = adapter;
    d->contentKey = ContentKey_(label);
    d->rebuild = 0;
}

static void Blend_(const Layer_* layer, char* pixels, uint32_t pitch, uint32_t width, uint32_t height)
{
    if (layer == NULL)
        return;
    for (int32_t row = 0; row < layer->height; ++row)
    {
        int32_t y = layer->y + row;
        if (y < 0 || y >= (int32_t)height)
            continue;
        uint32_t* out = reinterpret_cast<uint32_t*>(pixels + (size_t)y * pitch);
        for (int32_t col = 0; col < layer->width; ++col)
        {
            int32_t x = layer->x + col;
            if (x < 0 || x >= (int32_t)width)
                continue;
            uint32_t src = layer->pixels[(size_t)row * (size_t)layer->width + (size_t)col];
            uint32_t a = src >> 24;
            if (a == 0)
                continue;
            uint32_t dst = out[x];
            uint32_t result = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
            {
                uint32_t s = (src >> shift) & 0xFF, t = (dst >> shift) & 0xFF;
                result |= ((s * a + t * (255 - a) + 127) / 255) << shift;
            }
            out[x] = result;
        }
    }
}

/* The cached entry a link names, taken out of the stale list; null when it holds none. */
template <typename T>
static T* TakeStale_(std::vector<T*>& stale, const void* link)
{
    for (size_t i = 0; i < stale.size(); ++i)
        if (stale[i] == link)
        {
            T* found = stale[i];
            stale.erase(stale.begin() + (ptrdiff_t)i);
            return found;
        }
    return NULL;
}

ZelBool dxRenderLabels(ZelDirectXRendererDevice* device, ZelWindow* window, char* pixels, uint32_t pitch,
                           uint32_t width, uint32_t height)
{
    ZelMutexHold hold(&window->labelLock);
    Cache_* cache = Cache_Of_(device, ZelVectorSize(&window->labels) != 0);
    if (cache == NULL)
        return ZEL_TRUE;
    std::vector<ZelDirectXLabel*> stale;
    stale.swap(cache->labels);
    std::vector<Face_*> staleFonts;
    staleFonts.swap(cache->fonts);
    const char* name = ZelStringCStr(&window->name);
    ZelRectangle target = {0, 0, (int32_t)width, (int32_t)height};
    for (ZelRendererLabel* label = window->labels.begin; label != window->labels.end; ++label)
    {
        ZelDirectXLabel* d = TakeStale_(stale, label->direct3dLink);
        if (d == NULL)
        {
            d = new (std::nothrow) ZelDirectXLabel;
            if (d == NULL)
            {
                LOG_(WARNING, "Unable to create directX label for (%s)", name);
                continue;
            }
            ZelDirectXLabelConstructDefault(d, NULL);
        }
        label->direct3dLink = d;
        cache->labels.push_back(d);
        for (ZelTextRun* run = label->textRuns.begin; run != label->textRuns.end; ++run)
        {
            Face_* font = TakeStale_(staleFonts, run->direct3dLink);
            if (font == NULL)
                font = new (std::nothrow) Face_();
            run->direct3dLink = font;
            if (font != NULL)
                cache->fonts.push_back(font);
        }
        if (d->rebuild || memcmp(&d->targetRect, &target, sizeof(target)) != 0 || d->contentKey != ContentKey_(label) ||
            d->adapter != device->adapter)
            Build_(cache, d, label, width, height, device->adapter, name);
        Blend_(static_cast<Layer_*>(d->backgroundVertices), pixels, pitch, width, height);
        Blend_(static_cast<Layer_*>(d->imageSurface), pixels, pitch, width, height);
        Blend_(static_cast<Layer_*>(d->imageTexture), pixels, pitch, width, height);
    }
    if (!stale.empty())
        LOG_(DEBUG, "Stale label Images detected for (%s)", name);
    for (ZelDirectXLabel* d : stale)
    {
        ZelDirectXLabelDestruct(d);
        delete d;
    }
    if (!staleFonts.empty())
        LOG_(DEBUG, "Stale label text detected for (%s)", name);
    for (Face_* font : staleFonts)
        FontDelete_(font);
    return ZEL_TRUE;
}
