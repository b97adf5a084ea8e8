/*
 * Draws text through OpenGL by turning each glyph's FreeType outline into a display list. The
 * outline is read in font units, its curves are flattened to segments, and the contours are then
 * either drawn as line loops or filled by the GLU tessellator. A glyph is built the first time it
 * is asked for and kept in a table of pages, so drawing it again costs one glCallList. Building
 * and drawing need a current GL context on the calling thread. Each list ends by moving the matrix
 * right by the glyph's advance, which is how a run of glyphs lines up.
 */
#include "render/ZelOpenGlFont.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <deque>
#include <new>
#include <vector>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

namespace
{
struct Outlines_
{
    FT_Library library;
    FT_Face face;
    double height; /* font units per unit of font height */
};

struct Point_
{
    double x, y;
};

/* Contours of one glyph, curves flattened into segments. */
struct Decomposer_
{
    // The last element is the contour being built; the callbacks below append to it.
    std::vector<std::vector<Point_>> contours;
    double scale;
    // Pen position after the previous callback, already scaled. FreeType passes a curve's control
    // and end points but not its start, so the start comes from here.
    Point_ last;
};

/* The tessellator's polygon data: vertices it makes at crossings, and its error. */
struct TessData_
{
    // A deque, because appending to it leaves earlier elements in place while the tessellator
    // still holds pointers into them.
    std::deque<std::vector<GLdouble>> extra;
    // GLU error codes are not 0, so 0 means the tessellation went through. A later error
    // overwrites an earlier one.
    GLenum error = 0;
};

// Each curve becomes this many segments whatever its size; raising it makes rounder glyphs and
// longer lists.
const int kCurveSteps_ = 8;
}

static Point_ At_(const FT_Vector* v, double scale)
{
    return {(double)v->x / scale, (double)v->y / scale};
}

// FreeType calls this at the start of every contour, so contours.back() exists by the time a line
// or curve arrives. Returning 0 lets the decomposition go on; another value would stop it.
static int MoveTo_(const FT_Vector* to, void* user)
{
    Decomposer_* d = static_cast<Decomposer_*>(user);
    d->contours.emplace_back();
    d->last = At_(to, d->scale);
    d->contours.back().push_back(d->last);
    return 0;
}

static int LineTo_(const FT_Vector* to, void* user)
{
    Decomposer_* d = static_cast<Decomposer_*>(user);
    d->last = At_(to, d->scale);
    d->contours.back().push_back(d->last);
    return 0;
}

// Evaluates the quadratic Bezier at t = 1/8 to 8/8. The start point is left out because the
// previous callback has stored it. From (0,0) with control (1,2) to (2,0), step 4 has t = 0.5 and
// gives (1,1).
static int ConicTo_(const FT_Vector* control, const FT_Vector* to, void* user)
{
    Decomposer_* d = static_cast<Decomposer_*>(user);
    Point_ p0 = d->last, p1 = At_(control, d->scale), p2 = At_(to, d->scale);
    for (int i = 1; i <= kCurveSteps_; ++i)
    {
        double t = (double)i / kCurveSteps_, u = 1 - t;
        d->contours.back().push_back(
            {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
    d->last = p2;
    return 0;
}

// The cubic form of ConicTo_; at t = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
static int CubicTo_(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    Decomposer_* d = static_cast<Decomposer_*>(user);
    Point_ p0 = d->last, p1 = At_(c1, d->scale), p2 = At_(c2, d->scale), p3 = At_(to, d->scale);
    for (int i = 1; i <= kCurveSteps_; ++i)
    {
        double t = (double)i / kCurveSteps_, u = 1 - t;
        d->contours.back().push_back(
            {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
             u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
    d->last = p3;
    return 0;
}

static void TessBegin_(GLenum type)
{
    glBegin(type);
}

// Receives the data pointer handed to gluTessVertex, or the one TessCombine_ returned; both point
// at three doubles.
static void TessVertex_(void* vertex)
{
    glVertex3dv(static_cast<const GLdouble*>(vertex));
}

static void TessEnd_()
{
    glEnd();
}

// Runs where contours cross or touch and a new vertex is needed. Without this callback GLU reports
// an error for such outlines. The new vertex lives in the polygon data, which outlasts the
// tessellation.
static void TessCombine_(const GLdouble coords[3], void*[4], const GLfloat[4], void** out, void* user)
{
    TessData_* data = static_cast<TessData_*>(user);
    data->extra.push_back({coords[0], coords[1], coords[2]});
    *out = data->extra.back().data();
}

static void TessError_(GLenum error, void* user)
{
    static_cast<TessData_*>(user)->error = error;
}

ZelOpenGlFont* ZelOpenGlFontConstruct(ZelOpenGlFont* font, ZelOpenGlContext* context, const ZelSharedPtr* handle,
                                      ZelAllocator* allocator)
{
    memset(font->glyphPages, 0, sizeof(font->glyphPages));
    font->displayListMode = 1;
    font->context = context;
    font->allocator = allocator;
    font->outlines = NULL;
    // A given font is shared through its handle; without one a default font is constructed and
    // owned here.
    if (handle != NULL && handle->object != NULL)
        ZelSharedPtrConstructCopy(&font->font, handle);
    else if (ZelFontConstruct(&font->font, NULL, 0, allocator) == NULL)
        return NULL;
    const char* file = ZelFontGetFile(static_cast<const ZelFont*>(font->font.object));
    Outlines_* outlines = new (std::nothrow) Outlines_();
    // The tests run in this order so that FreeType starts only when there is a file and a place
    // for its handle; this branch therefore has no library to release.
    if (outlines == NULL || file == NULL || FT_Init_FreeType(&outlines->library) != 0)
    {
        delete outlines;
        ZelSharedPtrDestruct(&font->font);
        return NULL;
    }
    if (FT_New_Face(outlines->library, file, 0, &outlines->face) != 0)
    {
        FT_Done_FreeType(outlines->library);
        delete outlines;
        ZelSharedPtrDestruct(&font->font);
        return NULL;
    }
    // The descender is normally negative, so this is the full line height: 1900 and -500 give
    // 2400, and a point at y = 1200 ends up at 0.5.
    outlines->height = (double)(outlines->face->ascender - outlines->face->descender);
    font->outlines = outlines;
    return font;
}

void ZelOpenGlFontDestruct(ZelOpenGlFont* font)
{
    for (ZelOpenGlGlyph**& page : font->glyphPages)
    {
        if (page == NULL)
            continue;
        for (size_t slot = 0; slot < ZEL_FONT_PAGE_SIZE; ++slot)
            if (page[slot] != NULL)
            {
                /* Lists of a context already gone died with it. */
                if (glXGetCurrentContext() != NULL && glIsList(page[slot]->displayList))
                    glDeleteLists(page[slot]->displayList, 1);
                ZelAllocatorDeallocate(font->allocator, page[slot], sizeof(ZelOpenGlGlyph));
            }
        ZelAllocatorDeallocate(font->allocator, page, ZEL_FONT_PAGE_SIZE * sizeof(ZelOpenGlGlyph*));
        page = NULL;
    }
    Outlines_* outlines = static_cast<Outlines_*>(font->outlines);
    if (outlines != NULL)
    {
        // The face goes before the library, since closing the library destroys the faces it still
        // holds.
        FT_Done_Face(outlines->face);
        FT_Done_FreeType(outlines->library);
        delete outlines;
    }
    font->outlines = NULL;
    ZelSharedPtrDestruct(&font->font);
}

/* One display list from the glyph's outline, as polygons or, for outline fonts, as lines. */
static ZelBool ZelOpenGlCharacterConstruct_(ZelOpenGlFont* font, ZelOpenGlGlyph* glyph, uint32_t codePoint)
{
    const ZelFont* metrics = static_cast<const ZelFont*>(font->font.object);
    Outlines_* outlines = static_cast<Outlines_*>(font->outlines);
    GLuint list = glGenLists(1);
    if (list == 0)
        return ZEL_FALSE;
    FT_UInt index = FT_Get_Char_Index(outlines->face, codePoint);
    // Without scaling or hinting the points come in font units, so no character size has to be set
    // and the division by height is the whole conversion. An unmapped code point has index 0, the
    // font's missing-glyph shape.
    if (FT_Load_Glyph(outlines->face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
        outlines->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    {
        LOG_(ERROR, "wglUseFontOutlines: error %d", (int)index);
        glDeleteLists(list, 1);
        return ZEL_FALSE;
    }
    Decomposer_ decomposer;
    decomposer.scale = outlines->height;
    decomposer.last = {0, 0};
    FT_Outline_Funcs funcs = {MoveTo_, LineTo_, ConicTo_, CubicTo_, 0, 0};
    FT_Outline* outline = &outlines->face->glyph->outline;
    FT_Outline_Decompose(outline, &funcs, &decomposer);
    const ZelFontGlyph* box = ZelFontGetGlyph(metrics, codePoint);
    std::vector<std::vector<GLdouble>> vertices;
    TessData_ tessData;
    // GL_COMPILE records without drawing. What the tessellator's callbacks emit further down lands
    // in this list.
    glNewList(list, GL_COMPILE);
    if (ZelFontGetFlags(metrics) & ZEL_FONT_OUTLINE)
    {
        for (const std::vector<Point_>& contour : decomposer.contours)
        {
            glBegin(GL_LINE_LOOP);
            for (const Point_& p : contour)
                glVertex2d(p.x, p.y);
            glEnd();
        }
    }
    else if (!decomposer.contours.empty())
    {
        GLUtesselator* tess = gluNewTess();
        gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<void (*)()>(TessBegin_));
        gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<void (*)()>(TessVertex_));
        gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<void (*)()>(TessEnd_));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void (*)()>(TessCombine_));
        gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void (*)()>(TessError_));
        // The font says how its contours fill. Under the nonzero rule a hole, such as the inside
        // of an "o", is a contour that runs the opposite way.
        gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                        (outline->flags & FT_OUTLINE_EVEN_ODD_FILL) ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
        gluTessNormal(tess, 0, 0, 1);
        // The tessellator keeps pointers to the coordinates until the polygon ends, so they are
        // stored in a vector that outlives it.
        for (const std::vector<Point_>& contour : decomposer.contours)
            for (const Point_& p : contour)
                vertices.push_back({p.x, p.y, 0});
        // Runs on across contours to match the flat vertex list: after a contour of 4 points the
        // next one starts at index 4.
        size_t at = 0;
        gluTessBeginPolygon(tess, &tessData);
        for (const std::vector<Point_>& contour : decomposer.contours)
        {
            gluTessBeginContour(tess);
            for (size_t i = 0; i < contour.size(); ++i, ++at)
                gluTessVertex(tess, vertices[at].data(), vertices[at].data());
            gluTessEndContour(tess);
        }
        // The tessellator reports its primitives by this point, so errors are complete once it
        // returns.
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
    }
    // A glyph with no contours, such as a space, still gets a list that holds this move.
    glTranslated(box->advance, 0, 0);
    glEndList();
    GLenum glError = glGetError();
    if (tessData.error != 0 || glError != GL_NO_ERROR)
    {
        LOG_(ERROR, "wglUseFontOutlines: error %d", (int)(tessData.error != 0 ? tessData.error : glError));
        glDeleteLists(list, 1);
        return ZEL_FALSE;
    }
    glyph->glyph = box;
    glyph->displayList = list;
    glyph->vertexBuffer = 0;
    glyph->vertexCount = 0;
    return ZEL_TRUE;
}

// Returns the cached glyph or builds it. NULL means a code point above 0xFFFF, no memory or a
// failed build; ZelOpenGlFontDrawGlyph skips NULL, so such characters take no room. The font keeps
// ownership of the glyph.
ZelOpenGlGlyph* ZelOpenGlFontGetGlyph(ZelOpenGlFont* font, uint32_t codePoint)
{
    if (codePoint > 0xFFFF)
        return NULL;
    ZelOpenGlGlyph**& page = font->glyphPages[codePoint / ZEL_FONT_PAGE_SIZE];
    if (page == NULL)
    {
        page = static_cast<ZelOpenGlGlyph**>(
            ZelAllocatorAllocate(font->allocator, ZEL_FONT_PAGE_SIZE * sizeof(ZelOpenGlGlyph*)));
        if (page == NULL)
            return NULL;
        memset(page, 0, ZEL_FONT_PAGE_SIZE * sizeof(ZelOpenGlGlyph*));
    }
    ZelOpenGlGlyph*& slot = page[codePoint % ZEL_FONT_PAGE_SIZE];
    if (slot != NULL)
        return slot;
    ZelOpenGlGlyph* glyph = static_cast<ZelOpenGlGlyph*>(ZelAllocatorAllocate(font->allocator, sizeof(ZelOpenGlGlyph)));
    if (glyph == NULL)
        return NULL;
    // The slot is filled only after success, so a failed glyph is tried again at the next request.
    if (!ZelOpenGlCharacterConstruct_(font, glyph, codePoint))
    {
        ZelAllocatorDeallocate(font->allocator, glyph, sizeof(ZelOpenGlGlyph));
        return NULL;
    }
    slot = glyph;
    return glyph;
}

void ZelOpenGlFontDrawGlyph(ZelOpenGlFont*, const ZelOpenGlGlyph* glyph)
{
    if (glyph != NULL)
        glCallList(glyph->displayList);
}

void ZelOpenGlFontDrawUtf32(ZelOpenGlFont* font, const int32_t* codePoints)
{
    for (; *codePoints != 0; ++codePoints)
        ZelOpenGlFontDrawGlyph(font, ZelOpenGlFontGetGlyph(font, (uint32_t)*codePoints));
}

// Each byte is one code point, not UTF-8. The cast keeps byte 0xE9 at 233 where a signed char
// would turn it into a huge number.
void ZelOpenGlFontDrawBytes(ZelOpenGlFont* font, const char* bytes)
{
    for (; *bytes != 0; ++bytes)
        ZelOpenGlFontDrawGlyph(font, ZelOpenGlFontGetGlyph(font, (uint8_t)*bytes));
}

void ZelOpenGlFontDrawByte(ZelOpenGlFont* font, char byte)
{
    if ((uint8_t)byte > 127)
        return;
    ZelOpenGlFontDrawGlyph(font, ZelOpenGlFontGetGlyph(font, (uint8_t)byte));
}
