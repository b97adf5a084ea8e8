/*
 * Draws 2D and 3D scene content through OpenGL, with one operation table for a 1.1 fixed-function
 * renderer and one for a 2.0 shader renderer. Creation tries the 2.0 table first and stores the
 * chosen one in the scene, and the entry points at the end forward most calls through it. State
 * that both renderers set alike, such as stencil, blending and viewport, is handled by plain
 * functions outside the tables. The 1.1 side leans on OpenGL's own matrix stacks, while the 2.0
 * side keeps its stack in memory and mirrors it into uniforms. Between calls the 2.0 side expects
 * its colour program to be in use, so code that switches programs must switch back.
 */
#include "render/opengl/ZelOpenGlScene.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "render/opengl/ZelOpenGlSceneShaders.h"
#include "render/scene/ZelScene.h"

// Has to come before the GL headers, which test it while they are being included.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <stdio.h>
#include <string.h>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
// The level is pasted into a constant name, so LOG_(INFO, ...) logs at ZEL_LOGLEVEL_INFO. It must
// be a bare word, not a variable.
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

/* Entry points above 1.1 go through the context's loaded table. */
#define GL_(impl, name, NAME) reinterpret_cast<PFN##NAME##PROC>((impl)->context.entryPoints.name)

static ZelOpenGlScene20* As20_(ZelOpenGlScene* impl)
{
    return reinterpret_cast<ZelOpenGlScene20*>(impl);
}

/* ---- construction ---- */

ZelOpenGlScene* ZelOpenGlSceneConstruct(ZelOpenGlScene* impl, const ZelSceneImplOps* ops, uint32_t minimumMajor,
                                        uint32_t minimumMinor, ZelScene* owner, const unsigned long* window,
                                        uint32_t width, uint32_t height, const ZelSceneOptions* options,
                                        ZelScene* share, ZelAllocator* allocator)
{
    impl->ops = ops;
    // NULL options mean a window scene without pixel buffers.
    impl->offscreen = options != NULL && options->offscreen;
    const ZelOpenGlContextAttributes attributes = {1, 24, 1, 1};
    // Objects are shared only with a scene that already has an implementation; otherwise the new
    // context stands alone.
    ZelOpenGlContext* shared = share != NULL && share->impl != NULL ? &share->impl->context : NULL;
    ZelOpenGlContext* made =
        impl->offscreen
            ? ZelOpenGlContextConstructOffscreen(&impl->context, width, height, &attributes, shared, allocator)
            : ZelOpenGlContextConstructEx(&impl->context, window != NULL ? *window : 0, &attributes, shared,
                                          allocator);
    if (made == NULL)
        return NULL;
    // The context may turn out older than the renderer needs, and this is known only once it
    // exists. For a minimum of 2.0, version 1.5 is refused because 1 < 2, while 2.1 passes because
    // the majors match and 1 is not below 0.
    const ZelOpenGlVersion& version = impl->context.version;
    if (version.major < minimumMajor || (version.major == minimumMajor && version.minor < minimumMinor))
    {
        // Only the context has been built at this point, so it is all there is to undo. The block
        // itself belongs to the caller, which frees it on NULL.
        ZelOpenGlContextDestruct(&impl->context);
        return NULL;
    }
    ZelMutexConstruct(&impl->lock);
    ZelVectorConstructDefault(&impl->texturesToDelete, allocator);
    ZelVectorConstructDefault(&impl->buffersToDelete, allocator);
    ZelVectorConstructDefault(&impl->fonts, allocator);
    impl->fullSizeTextures = 1;
    // Pixel buffers must be asked for and also need at least version 2.1, where they became part
    // of core OpenGL.
    impl->pixelBuffersEnabled = options != NULL && options->usePixelBuffers &&
                                (version.major > 2 || (version.major == 2 && version.minor >= 1));
    LOG_(INFO, "PBO %s", impl->pixelBuffersEnabled ? "enabled" : "disabled");
    impl->owner = owner;
    // Shaders and fixed state are not set up here; that is the work of the table's InitContext.
    impl->contextInitialised = 0;
    impl->currentViewport = NULL;
    return impl;
}

// Allocates and constructs one renderer variant. The size must match the table: it has to be the
// size that the table's own Destroy later passes to the allocator.
static ZelOpenGlScene* TryCreate_(size_t size, const ZelSceneImplOps* ops, uint32_t major, uint32_t minor,
                                  ZelScene* scene, const unsigned long* window, uint32_t width, uint32_t height,
                                  const ZelSceneOptions* options, ZelScene* share, ZelAllocator* allocator)
{
    void* block = ZelAllocatorAllocate(allocator, size);
    if (block == NULL)
        return NULL;
    // Zeroing covers the 2.0 fields that the shared constructor knows nothing about. The
    // overflowLogged flag, for one, gets its starting value only here.
    memset(block, 0, size);
    ZelOpenGlScene* impl = static_cast<ZelOpenGlScene*>(block);
    if (ZelOpenGlSceneConstruct(impl, ops, major, minor, scene, window, width, height, options, share, allocator) ==
        NULL)
    {
        ZelAllocatorDeallocate(allocator, block, size);
        return NULL;
    }
    return impl;
}

// Picks the renderer, preferring 2.0. Each attempt makes its own context, so when a 1.5 context
// fails the 2.0 check it is torn down and a second one is made for the 1.1 attempt. NULL options
// allow both variants; if both are disallowed or both attempts fail, the result is NULL.
ZelOpenGlScene* ZelSceneImplCreate(ZelScene* scene, const unsigned long* window, uint32_t width, uint32_t height,
                                   const ZelSceneOptions* options, ZelScene* share, ZelAllocator* allocator)
{
    if (options == NULL || options->allowOpenGl20)
    {
        ZelOpenGlScene* impl = TryCreate_(sizeof(ZelOpenGlScene20), &gZelOpenGlScene20Ops, 2, 0, scene, window,
                                          width, height, options, share, allocator);
        if (impl != NULL)
        {
            LOG_(INFO, "Using OpenGL 2.0 Scene Renderer");
            return impl;
        }
    }
    if (options != NULL && !options->allowOpenGl11)
        return NULL;
    ZelOpenGlScene* impl = TryCreate_(sizeof(ZelOpenGlScene), &gZelOpenGlScene11Ops, 1, 1, scene, window, width,
                                      height, options, share, allocator);
    if (impl != NULL)
        LOG_(INFO, "Using OpenGL 1.1 Scene Renderer");
    return impl;
}

// Common teardown for both variants. The block is freed last because the context, vectors and lock
// all live inside it, and size must be the one used to allocate it.
static void Destroy_(ZelOpenGlScene* impl, ZelAllocator* allocator, size_t size)
{
    ZelOpenGlContextDestruct(&impl->context);
    ZelVectorDestruct(&impl->texturesToDelete);
    ZelVectorDestruct(&impl->buffersToDelete);
    ZelVectorDestruct(&impl->fonts);
    ZelMutexDestruct(&impl->lock);
    ZelAllocatorDeallocate(allocator, impl, size);
}

// Logs and clears pending OpenGL errors. One glGetError call returns a single error, so the loop
// goes on until none is left; otherwise an old error would be reported under a later label.
void ZelOpenGlSceneCheckError(const char* label)
{
    /* Bounded: a lost context may keep answering with an error. */
    for (int i = 0; i < 64; ++i)
    {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return;
        LOG_(ERROR, "%s: OpenGL error %d. (%s)", label, (int)error, (const char*)gluErrorString(error));
    }
}

// Only records the names and makes no OpenGL call, so the caller needs no current context. The
// lock guards both lists against a deletion pass running at the same time. A name that cannot be
// stored is logged and the rest are still tried.
void ZelOpenGlSceneQueueDeletion(ZelOpenGlScene* impl, const uint32_t* textures, uint32_t textureCount,
                                 const uint32_t* buffers, uint32_t bufferCount)
{
    ZelMutexLock(&impl->lock);
    for (uint32_t i = 0; i < textureCount; ++i)
        if (!ZelVectorPushBack(&impl->texturesToDelete, &textures[i]))
            LOG_(ERROR, "Unable to queue texture %u for deletion", textures[i]);
    for (uint32_t i = 0; i < bufferCount; ++i)
        if (!ZelVectorPushBack(&impl->buffersToDelete, &buffers[i]))
            LOG_(ERROR, "Unable to queue buffer %u for deletion", buffers[i]);
    ZelMutexUnlock(&impl->lock);
}

// Deletes what ZelOpenGlSceneQueueDeletion collected. Must run with the scene's context current,
// because texture and buffer names mean something only there.
void ZelOpenGlSceneDeleteQueued(ZelOpenGlScene* impl)
{
    ZelMutexLock(&impl->lock);
    if (ZelVectorSize(&impl->texturesToDelete) != 0)
        glDeleteTextures((GLsizei)ZelVectorSize(&impl->texturesToDelete), impl->texturesToDelete.begin);
    // Emptied while the lock is still held, so no name can be queued between the delete and the
    // clear and then be lost.
    ZelVectorClear(&impl->texturesToDelete);
    // glDeleteBuffers is a loaded entry point and may be NULL on an old context, unlike
    // glDeleteTextures, which is part of 1.1.
    if (ZelVectorSize(&impl->buffersToDelete) != 0 && impl->context.entryPoints.glDeleteBuffers != NULL)
        GL_(impl, glDeleteBuffers, GLDELETEBUFFERS)((GLsizei)ZelVectorSize(&impl->buffersToDelete),
                                                    impl->buffersToDelete.begin);
    ZelVectorClear(&impl->buffersToDelete);
    ZelMutexUnlock(&impl->lock);
}

/* ---- state beside the operations ---- */

void ZelOpenGlSceneDrawArrays(ZelOpenGlScene*, uint32_t mode, int32_t first, int32_t count)
{
    // Any mode other than the strip is drawn as a fan.
    glDrawArrays(mode == ZEL_SCENE_DRAW_TRIANGLE_STRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, first, count);
}

void ZelOpenGlSceneDrawElements(ZelOpenGlScene*, uint32_t mode, int32_t count, const uint16_t* indices)
{
    // Indices are 16 bits wide, so a single call can reach vertices 0 to 65535.
    glDrawElements(mode == ZEL_SCENE_DRAW_TRIANGLE_STRIP ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, count,
                   GL_UNSIGNED_SHORT, indices);
}

void ZelOpenGlSceneSetBlending(ZelOpenGlScene*, ZelBool on)
{
    if (on)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
}

// Clips drawing to a shape in steps: CLEAR zeroes the stencil under what is drawn, MARK writes 1
// where the shape is drawn, TEST lets later drawing through only where that 1 stands, and any
// other mode switches the test off. Only CLEAR enables the test, so MARK and TEST depend on it
// having come first.
void ZelOpenGlSceneSetStencil(ZelOpenGlScene*, uint32_t mode)
{
    switch (mode)
    {
    case ZEL_SCENE_STENCIL_CLEAR:
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 1, 1);
        // ALWAYS lets each fragment pass the stencil test, so the first action is not used. The
        // other two write 0 whether the depth test fails or passes.
        glStencilOp(GL_KEEP, GL_ZERO, GL_ZERO);
        break;
    case ZEL_SCENE_STENCIL_MARK:
        // NEVER rejects each fragment, so the shape itself leaves no colour or depth. The
        // rejection triggers the first action, REPLACE, which stores the reference value 1.
        glStencilFunc(GL_NEVER, 1, 1);
        glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
        break;
    case ZEL_SCENE_STENCIL_TEST:
        glStencilFunc(GL_EQUAL, 1, 1);
        // Keeps the mark unchanged, so several draws can be clipped by the same shape.
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        break;
    default:
        glDisable(GL_STENCIL_TEST);
        break;
    }
}

void ZelOpenGlSceneSetPolygonOffset(ZelOpenGlScene*, ZelBool on)
{
    if (on)
        glEnable(GL_POLYGON_OFFSET_FILL);
    else
        glDisable(GL_POLYGON_OFFSET_FILL);
}

void ZelOpenGlScenePushPolygonState(ZelOpenGlScene*)
{
    // Saves the polygon group of state, including the polygon offset switch and its values. Each
    // push needs one ZelOpenGlScenePopPolygonState, as the attribute stack has limited depth.
    glPushAttrib(GL_POLYGON_BIT);
}

void ZelOpenGlScenePopPolygonState(ZelOpenGlScene*)
{
    glPopAttrib();
}

void ZelOpenGlSceneSetDefaultState(ZelOpenGlScene*)
{
    // LEQUAL rather than LESS lets a surface drawn later at the same depth replace the earlier
    // one.
    glDepthFunc(GL_LEQUAL);
    // Ordinary alpha mixing; it has an effect only while ZelOpenGlSceneSetBlending has blending
    // on.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Negative values pull filled polygons slightly towards the viewer, so they win over coplanar
    // ones. It applies only while ZelOpenGlSceneSetPolygonOffset is on.
    glPolygonOffset(-1, -1);
}

void ZelOpenGlSceneBeginViewport(ZelOpenGlScene*, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ZelBool clear, const uint8_t* clearColor, ZelBool depthTest)
{
    glViewport(x, y, width, height);
    // glClear ignores the viewport but obeys the scissor box, so this box keeps the clear below
    // from wiping other viewports in the same window.
    glScissor(x, y, width, height);
    glEnable(GL_SCISSOR_TEST);
    GLbitfield mask = 0;
    if (clear)
    {
        // Colour bytes become fractions, so 255 gives 1.0 and 51 gives 0.2. The clearColor pointer
        // is read only when clear is set and may otherwise be NULL.
        glClearColor(clearColor[0] / 255.0f, clearColor[1] / 255.0f, clearColor[2] / 255.0f, 1);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (depthTest)
    {
        glEnable(GL_DEPTH_TEST);
        // Depth is cleared whenever depth testing is on, even without a colour clear, so values
        // left by an earlier viewport or frame cannot hide this one.
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask != 0)
        glClear(mask);
}

// Undoes what ZelOpenGlSceneBeginViewport enabled. Left on, the scissor would cut off later
// drawing and clears outside the viewport.
void ZelOpenGlSceneEndViewport(ZelOpenGlScene*)
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
}

// Fills width * height * 4 bytes, which the caller must provide. OpenGL returns the bottom row
// first. RGBA rows are always a multiple of 4 bytes, so the alignment of 4 adds no padding.
void ZelOpenGlSceneReadPixels(ZelOpenGlScene*, uint32_t width, uint32_t height, uint8_t* rgba)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

/* The pixel size and camera of the viewport being drawn, read under its lock. */
static ZelBool CurrentViewport_(ZelOpenGlScene* impl, ZelSceneCamera* camera, double* w, double* h)
{
    // Without a viewport being drawn the outputs are left untouched, so callers must check the
    // result before reading them.
    ZelSceneViewport* viewport = impl->currentViewport;
    if (viewport == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&viewport->lock);
    *camera = viewport->camera;
    *w = viewport->rect.x1 - viewport->rect.x0;
    *h = viewport->rect.y1 - viewport->rect.y0;
    ZelMutexUnlock(&viewport->lock);
    // An empty viewport counts as none, because the callers divide by these sizes.
    return *w != 0 && *h != 0;
}

/* ---- OpenGL 1.1 ---- */

static ZelBool InitContext11_(ZelOpenGlScene* impl)
{
    // REPLACE shows the texture's own colours, whatever colour was set last.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (impl->context.samples > 1)
        glEnable(GL_MULTISAMPLE);
    return ZEL_TRUE;
}

// Loads the projection with the view window shifted by ox, oy in the camera's own units. A shift
// of 0, 0 gives the plain camera.
static void LoadProjection11_(const ZelSceneCamera* camera, double ox, double oy)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (camera->orthographic)
        glOrtho(ox - camera->halfWidth, ox + camera->halfWidth, oy - camera->halfHeight, oy + camera->halfHeight,
                camera->nearPlane, camera->farPlane);
    else
        glFrustum(ox - camera->halfWidth, ox + camera->halfWidth, oy - camera->halfHeight, oy + camera->halfHeight,
                  camera->nearPlane, camera->farPlane);
    // The push, pop, translate and scale functions below act on whichever matrix is selected, so
    // modelview must be selected again before returning.
    glMatrixMode(GL_MODELVIEW);
}

static void SetProjection11_(ZelOpenGlScene*, const ZelSceneCamera* camera)
{
    LoadProjection11_(camera, 0, 0);
}

static void PushMatrix11_(ZelOpenGlScene*)
{
    glPushMatrix();
}

static void PopMatrix11_(ZelOpenGlScene*)
{
    glPopMatrix();
}

// The new matrix is multiplied on the right, so it applies to vertices before the transforms
// already on the stack. The caller undoes both steps with one PopMatrix11_.
static void PushMultMatrix11_(ZelOpenGlScene*, const float* matrix)
{
    glPushMatrix();
    glMultMatrixf(matrix);
}

static void Translate11_(ZelOpenGlScene*, double x, double y, double z)
{
    glTranslated(x, y, z);
}

static void Scale11_(ZelOpenGlScene*, double x, double y, double z)
{
    glScaled(x, y, z);
}

static void SetColor11_(ZelOpenGlScene*, const uint8_t* rgb, uint8_t alpha)
{
    glColor4ub(rgb[0], rgb[1], rgb[2], alpha);
}

static void EnableLighting11_(ZelOpenGlScene*)
{
    // Scaling changes the length of normals and with it the brightness; this makes OpenGL bring
    // them back to unit length.
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the colour set by SetColor11_ act as the material, which lighting would otherwise take
    // from separate material settings.
    glEnable(GL_COLOR_MATERIAL);
}

static void DisableLighting11_(ZelOpenGlScene*)
{
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glDisable(GL_NORMALIZE);
}

static void FillRect11_(ZelOpenGlScene*, double x0, double y0, double x1, double y1)
{
    glRectd(x0, y0, x1, y1);
}

static void FillGradientRect11_(ZelOpenGlScene*, double x0, double y0, double x1, double y1,
                                const uint8_t (*colors)[3], const uint8_t* alphas)
{
    // Corners run around the rectangle: (x0, y0), (x1, y0), (x1, y1), (x0, y1). Colours and alphas
    // must be given in that order. The 2.0 version uses the same order.
    const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    glBegin(GL_POLYGON);
    for (int i = 0; i < 4; ++i)
    {
        // This changes the current colour, so after the call the last corner's colour stays set
        // until the next SetColor11_.
        glColor4ub(colors[i][0], colors[i][1], colors[i][2], alphas[i]);
        glVertex2d(xs[i], ys[i]);
    }
    glEnd();
}

static void BindVertices11_(ZelOpenGlScene*, const float* vertices, uint32_t)
{
    // Texture coordinates and positions read the same x, y pairs. OpenGL keeps only the pointers
    // here, so the caller's array must stay alive until drawing is done; the 2.0 version copies it
    // instead.
    glTexCoordPointer(2, GL_FLOAT, 0, vertices);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glEnableClientState(GL_VERTEX_ARRAY);
}

static void UnbindVertices11_(ZelOpenGlScene*)
{
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Shifts the picture by a fraction of a pixel by reloading the projection. The window spans 2 *
// halfWidth units over w pixels, so with halfWidth 400, w 1600 and dx 0.5 the shift is 800 / 1600
// * 0.5 = 0.25 units. Does nothing without a viewport of nonzero size.
static void SetJitter11_(ZelOpenGlScene* impl, double dx, double dy)
{
    ZelSceneCamera camera;
    double w, h;
    if (!CurrentViewport_(impl, &camera, &w, &h))
        return;
    LoadProjection11_(&camera, 2 * camera.halfWidth / w * dx, 2 * camera.halfHeight / h * dy);
}

// Draws a zero-terminated run of character codes, one display list per glyph, with the lists
// moving the matrix along the line. The caller must have pushed a matrix, since a line break pops
// it to get back to the start.
static void DrawText11_(ZelOpenGlScene*, const int32_t* text, ZelOpenGlFont* font, ZelSceneTextLineState* lines,
                        ZelBool mask)
{
    for (; *text != 0; ++text)
    {
        if (*text == 10 && lines != NULL)
        {
            // Popping drops the glyph advances, and pushing again gives a fresh copy of the text
            // origin. The offset is therefore counted from the origin: with a line height of 20,
            // the second break moves down 40, not 20 more. The count lives in lines, so it carries
            // over to a following call that gets the same state.
            glPopMatrix();
            glPushMatrix();
            lines->lineCount += 1;
            glTranslated(0, lines->lineCount * lines->lineHeight, 0);
            continue;
        }
        // Masked text looks up code 42, an asterisk, for each character. Line breaks were handled
        // before this when lines is given; when it is NULL, code 10 is looked up like any other
        // character.
        ZelOpenGlGlyph* glyph = ZelOpenGlFontGetGlyph(font, mask ? 42u : (uint32_t)*text);
        if (glyph != NULL && font->displayListMode)
            glCallList(glyph->displayList);
    }
}

static void Destroy11_(ZelOpenGlScene* impl, ZelAllocator* allocator)
{
    Destroy_(impl, allocator, sizeof(ZelOpenGlScene));
}

// Declared here so that the two tables below can take their addresses. The RGBA upload serves both
// renderers.
void ZelOpenGlSceneUploadYuvFrame11_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
void ZelOpenGlSceneUploadRgbaFrame_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
void ZelOpenGlSceneUploadYuvFrame20_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
void ZelOpenGlSceneDrawTexture11_(ZelOpenGlScene* impl, ZelSceneTexture* texture, ZelSceneShape* shape,
                                  const float* matrix);
void ZelOpenGlSceneDrawTexture20_(ZelOpenGlScene* impl, ZelSceneTexture* texture, ZelSceneShape* shape,
                                  const float* matrix);

// Entries are matched to the fields of ZelSceneImplOps by position alone, so a change of order
// there must be repeated in both tables.
const ZelSceneImplOps gZelOpenGlScene11Ops = {
    InitContext11_,     SetProjection11_,    PushMatrix11_,   PopMatrix11_,
    PushMultMatrix11_,  Translate11_,        Scale11_,        SetColor11_,
    EnableLighting11_,  DisableLighting11_,  FillRect11_,     FillGradientRect11_,
    BindVertices11_,    UnbindVertices11_,   ZelOpenGlSceneUploadYuvFrame11_,
    ZelOpenGlSceneUploadRgbaFrame_,          ZelOpenGlSceneDrawTexture11_,
    SetJitter11_,       DrawText11_,         Destroy11_,
};

/* ---- OpenGL 2.0 ---- */

static void UploadMatrix_(ZelOpenGlScene20* s, uint32_t level)
{
    // glUniform calls write to the program in use, and these locations belong to the colour
    // program, so that one must be active. Every helper that changes a matrix ends up here.
    GL_(&s->base, glUniformMatrix4fv, GLUNIFORMMATRIX4FV)(s->colorProgram.matrixStack[level], 1, GL_FALSE,
                                                          s->matrices[level].m);
}

static void UploadIndex_(ZelOpenGlScene20* s)
{
    // Tells the shader which level of the matrix array is the top.
    GL_(&s->base, glUniform1i, GLUNIFORM1I)(s->colorProgram.stackIndex, (GLint)s->stackTop);
}

/* Programs other than the colour program get just the current top when they draw. */
static void UseProgram20_(ZelOpenGlScene20* s, const ZelOpenGlSceneProgram* program)
{
    // Uniform values belong to one program each, so the stack held by the colour program is not
    // visible here and the top has to be sent again. The uniform calls must follow glUseProgram.
    // Callers return to the colour program after drawing.
    GL_(&s->base, glUseProgram, GLUSEPROGRAM)(program->program);
    GL_(&s->base, glUniformMatrix4fv, GLUNIFORMMATRIX4FV)(program->matrixStack[s->stackTop], 1, GL_FALSE,
                                                          s->matrices[s->stackTop].m);
    GL_(&s->base, glUniform1i, GLUNIFORM1I)(program->stackIndex, (GLint)s->stackTop);
}

static void UseColorProgram20_(ZelOpenGlScene20* s)
{
    GL_(&s->base, glUseProgram, GLUSEPROGRAM)(s->colorProgram.program);
}

static ZelBool BuildProgram20_(ZelOpenGlScene20* s, ZelOpenGlSceneProgram* program, uint32_t vertexShader,
                               uint32_t fragmentShader, ZelBool textured, ZelBool coloured, char names[][16])
{
    ZelOpenGlScene* impl = &s->base;
    program->program = GL_(impl, glCreateProgram, GLCREATEPROGRAM)();
    GL_(impl, glAttachShader, GLATTACHSHADER)(program->program, vertexShader);
    GL_(impl, glAttachShader, GLATTACHSHADER)(program->program, fragmentShader);
    // Attribute slots take effect at link time, so they are bound before the link. Slot 0 is
    // position, 1 texture coordinate and 2 colour; the vertex setup further down uses these same
    // numbers.
    GL_(impl, glBindAttribLocation, GLBINDATTRIBLOCATION)(program->program, 0, "myVertex");
    if (textured)
        GL_(impl, glBindAttribLocation, GLBINDATTRIBLOCATION)(program->program, 1, "myTexCoord");
    if (coloured)
        GL_(impl, glBindAttribLocation, GLBINDATTRIBLOCATION)(program->program, 2, "myColor");
    if (!ZelOpenGlContextLinkProgramAndCheck(&impl->context, program->program))
        return ZEL_FALSE;
    // Locations can be asked for only after a successful link. A name the linker dropped gives -1,
    // which glUniform calls silently ignore.
    for (uint32_t i = 0; i < ZEL_SCENE_STACK_DEPTH; ++i)
        program->matrixStack[i] = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(program->program, names[i]);
    program->stackIndex = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(program->program, "stackIndex");
    return ZEL_TRUE;
}

// Compiles the shaders, links the four programs and sets the uniforms that do not change later.
// Needs the context current and must succeed before any other 2.0 operation, since those use the
// locations and the buffer made here.
static ZelBool InitContext20_(ZelOpenGlScene* impl)
{
    ZelOpenGlScene20* s = As20_(impl);
    // Reports errors left by earlier calls now, so they are not blamed on the shaders.
    ZelOpenGlSceneCheckError("Before building shaders");
    struct Step_
    {
        GLenum type;
        const char* source;
        const char* label;
    };
    const Step_ steps[7] = {
        {GL_VERTEX_SHADER, gZelSceneColorVertexShader, "Build color vertex shader"},
        {GL_FRAGMENT_SHADER, gZelSceneColorFragmentShader, "Build color fragment shader"},
        {GL_VERTEX_SHADER, gZelSceneGradientVertexShader, "Build gradient vertex shader"},
        {GL_FRAGMENT_SHADER, gZelSceneGradientFragmentShader, "Build gradient fragment shader"},
        {GL_VERTEX_SHADER, gZelSceneTextureVertexShader, "Build texture vertex shader"},
        {GL_FRAGMENT_SHADER, gZelSceneYuvFragmentShader, "Build texture yuv fragment shader"},
        {GL_FRAGMENT_SHADER, gZelSceneRgbaFragmentShader, "Build texture rgba fragment shader"},
    };
    uint32_t shaders[7] = {0};
    for (int i = 0; i < 7; ++i)
        if (!ZelOpenGlContextBuildShaderEx(&impl->context, &shaders[i], steps[i].type, &steps[i].source, 1))
        {
            ZelOpenGlSceneCheckError(steps[i].label);
            return ZEL_FALSE;
        }
    char names[ZEL_SCENE_STACK_DEPTH][16];
    // Array elements are looked up by their full name, such as matrixStack[3]. The 16 bytes hold
    // the 11 letters, two brackets, two digits and the terminator, which is enough for indices up
    // to 99.
    for (int i = 0; i < ZEL_SCENE_STACK_DEPTH; ++i)
        snprintf(names[i], sizeof(names[i]), "matrixStack[%d]", i);
    if (!BuildProgram20_(s, &s->colorProgram, shaders[0], shaders[1], ZEL_FALSE, ZEL_FALSE, names))
        return ZEL_FALSE;
    s->jitterLocation = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(s->colorProgram.program, "jitter");
    s->colorLocation = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(s->colorProgram.program, "color");
    if (!BuildProgram20_(s, &s->gradientProgram, shaders[2], shaders[3], ZEL_FALSE, ZEL_TRUE, names) ||
        !BuildProgram20_(s, &s->yuvProgram, shaders[4], shaders[5], ZEL_TRUE, ZEL_FALSE, names))
        return ZEL_FALSE;
    s->yuvTexMatrix = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(s->yuvProgram.program, "texMatrix");
    // Shares the texture vertex shader, index 4, with the YUV program; only the fragment shader
    // differs.
    if (!BuildProgram20_(s, &s->rgbaProgram, shaders[4], shaders[6], ZEL_TRUE, ZEL_FALSE, names))
        return ZEL_FALSE;
    s->rgbaTexMatrix = GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(s->rgbaProgram.program, "texMatrix");
    auto location = [impl](uint32_t program, const char* name) {
        return GL_(impl, glGetUniformLocation, GLGETUNIFORMLOCATION)(program, name);
    };
    // Ties each sampler to a texture unit: Y, U and V to 0, 1 and 2, and the RGBA texture to 0.
    // Each program must be in use while its samplers are set, and the values then stay with it.
    GL_(impl, glUseProgram, GLUSEPROGRAM)(s->yuvProgram.program);
    GL_(impl, glUniform1i, GLUNIFORM1I)(location(s->yuvProgram.program, "textureY"), 0);
    GL_(impl, glUniform1i, GLUNIFORM1I)(location(s->yuvProgram.program, "textureU"), 1);
    GL_(impl, glUniform1i, GLUNIFORM1I)(location(s->yuvProgram.program, "textureV"), 2);
    GL_(impl, glUseProgram, GLUSEPROGRAM)(s->rgbaProgram.program);
    GL_(impl, glUniform1i, GLUNIFORM1I)(location(s->rgbaProgram.program, "texture"), 0);
    // Establishes the rule that the colour program is in use between operations. The stack index
    // and jitter sent next go to this program.
    UseColorProgram20_(s);
    s->stackTop = 0;
    s->refusedPushes = 0;
    UploadIndex_(s);
    GL_(impl, glUniform2f, GLUNIFORM2F)(s->jitterLocation, 0, 0);
    // This single buffer is refilled by each rectangle and each vertex bind, so a rectangle must
    // not be drawn between BindVertices20_ and UnbindVertices20_.
    GL_(impl, glGenBuffers, GLGENBUFFERS)(1, &s->vertexBuffer);
    return ZEL_TRUE;
}

// Puts the projection in level 0. Higher levels start as copies of the one below, so they hold
// projection and transforms combined. The projection must therefore be set before anything is
// pushed; levels already above 0 would keep the old one.
static void SetProjection20_(ZelOpenGlScene* impl, const ZelSceneCamera* camera)
{
    ZelOpenGlScene20* s = As20_(impl);
    if (camera->orthographic)
        ZelMatrixOrtho(&s->matrices[0], (float)-camera->halfWidth, (float)camera->halfWidth,
                       (float)-camera->halfHeight, (float)camera->halfHeight, (float)camera->nearPlane,
                       (float)camera->farPlane);
    else
        ZelMatrixFrustum(&s->matrices[0], (float)-camera->halfWidth, (float)camera->halfWidth,
                         (float)-camera->halfHeight, (float)camera->halfHeight, (float)camera->nearPlane,
                         (float)camera->farPlane);
    UploadMatrix_(s, 0);
}

/* The top level is the last: a deeper push is refused, once logged, and its pop skipped. */
static ZelBool Push20_(ZelOpenGlScene20* s)
{
    // Valid levels run from 0 to the depth minus 1. With a depth of 8, a push at top 7 is refused
    // because 7 + 1 >= 8.
    if (s->stackTop + 1 >= ZEL_SCENE_STACK_DEPTH)
    {
        if (!s->overflowLogged)
            LOG_(ERROR, "Matrix stack overflow: pushes beyond level %u are ignored", ZEL_SCENE_STACK_DEPTH - 1);
        s->overflowLogged = 1;
        // Counted so that PopMatrix20_ can skip as many pops; otherwise the pops of refused pushes
        // would remove levels still in use.
        s->refusedPushes += 1;
        return ZEL_FALSE;
    }
    s->matrices[s->stackTop + 1] = s->matrices[s->stackTop];
    s->stackTop += 1;
    return ZEL_TRUE;
}

static void PushMatrix20_(ZelOpenGlScene* impl)
{
    ZelOpenGlScene20* s = As20_(impl);
    if (!Push20_(s))
        return;
    UploadMatrix_(s, s->stackTop);
    UploadIndex_(s);
}

static void PopMatrix20_(ZelOpenGlScene* impl)
{
    ZelOpenGlScene20* s = As20_(impl);
    // Refused pushes are the innermost ones, so their pops arrive first and must be used up before
    // the real stack moves.
    if (s->refusedPushes > 0)
    {
        s->refusedPushes -= 1;
        return;
    }
    // A pop without a push is ignored, keeping the index from going below level 0.
    if (s->stackTop == 0)
        return;
    s->stackTop -= 1;
    // Only the index is sent, since the lower level's matrix is still in its uniform from when it
    // was last changed.
    UploadIndex_(s);
}

static void PushMultMatrix20_(ZelOpenGlScene* impl, const float* matrix)
{
    ZelOpenGlScene20* s = As20_(impl);
    if (!Push20_(s))
        return;
    ZelMatrix m;
    // The caller passes 16 plain floats, so they are copied into a ZelMatrix first.
    memcpy(m.m, matrix, sizeof(m.m));
    // The top level is both an operand and the destination, so the multiply has to allow that.
    ZelMatrixMultiply(&s->matrices[s->stackTop], &m, &s->matrices[s->stackTop]);
    UploadMatrix_(s, s->stackTop);
    UploadIndex_(s);
}

static void Translate20_(ZelOpenGlScene* impl, double x, double y, double z)
{
    ZelOpenGlScene20* s = As20_(impl);
    ZelMatrixTranslate(&s->matrices[s->stackTop], (float)x, (float)y, (float)z);
    UploadMatrix_(s, s->stackTop);
}

static void Scale20_(ZelOpenGlScene* impl, double x, double y, double z)
{
    ZelOpenGlScene20* s = As20_(impl);
    ZelMatrixScale(&s->matrices[s->stackTop], (float)x, (float)y, (float)z);
    UploadMatrix_(s, s->stackTop);
}

static void SetColor20_(ZelOpenGlScene* impl, const uint8_t* rgb, uint8_t alpha)
{
    ZelOpenGlScene20* s = As20_(impl);
    // Sets a uniform of the colour program, so that program must be in use. Bytes become
    // fractions: 255 gives 1.0 and 51 gives 0.2.
    GL_(impl, glUniform4f, GLUNIFORM4F)(s->colorLocation, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f,
                                        alpha / 255.0f);
}

// Fills both lighting slots of the 2.0 table, so calling them is harmless.
static void Nothing20_(ZelOpenGlScene*)
{
}

static void FillRect20_(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1)
{
    ZelOpenGlScene20* s = As20_(impl);
    const float vertices[8] = {(float)x0, (float)y0, (float)x1, (float)y0, (float)x1, (float)y1, (float)x0, (float)y1};
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, s->vertexBuffer);
    // Replaces the buffer's whole contents, so nothing from an earlier draw remains.
    GL_(impl, glBufferData, GLBUFFERDATA)(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    // With a buffer bound, the last argument is an offset into it, so NULL means its first byte.
    GL_(impl, glVertexAttribPointer, GLVERTEXATTRIBPOINTER)(0, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    GL_(impl, glEnableVertexAttribArray, GLENABLEVERTEXATTRIBARRAY)(0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    GL_(impl, glDisableVertexAttribArray, GLDISABLEVERTEXATTRIBARRAY)(0);
    // Unbinding matters because, while a buffer is bound, later vertex pointers would be taken as
    // offsets into it.
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, 0);
}

static void FillGradientRect20_(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1,
                                const uint8_t (*colors)[3], const uint8_t* alphas)
{
    ZelOpenGlScene20* s = As20_(impl);
    const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    // Six floats for each of the four corners: x, y, then red, green, blue and alpha.
    float vertices[24];
    for (int i = 0; i < 4; ++i)
    {
        float* v = &vertices[6 * i];
        v[0] = (float)xs[i];
        v[1] = (float)ys[i];
        v[2] = colors[i][0] / 255.0f;
        v[3] = colors[i][1] / 255.0f;
        v[4] = colors[i][2] / 255.0f;
        v[5] = alphas[i] / 255.0f;
    }
    UseProgram20_(s, &s->gradientProgram);
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, s->vertexBuffer);
    GL_(impl, glBufferData, GLBUFFERDATA)(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    // The stride of 24 is in bytes: 6 floats of 4 bytes per corner. Colour starts at byte 8, after
    // the two position floats.
    GL_(impl, glVertexAttribPointer, GLVERTEXATTRIBPOINTER)(0, 2, GL_FLOAT, GL_FALSE, 24, NULL);
    GL_(impl, glVertexAttribPointer, GLVERTEXATTRIBPOINTER)(2, 4, GL_FLOAT, GL_FALSE, 24,
                                                            reinterpret_cast<const void*>(8));
    GL_(impl, glEnableVertexAttribArray, GLENABLEVERTEXATTRIBARRAY)(0);
    GL_(impl, glEnableVertexAttribArray, GLENABLEVERTEXATTRIBARRAY)(2);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    GL_(impl, glDisableVertexAttribArray, GLDISABLEVERTEXATTRIBARRAY)(2);
    GL_(impl, glDisableVertexAttribArray, GLDISABLEVERTEXATTRIBARRAY)(0);
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, 0);
    // Needed because the matrix and colour helpers write to the colour program's uniforms.
    UseColorProgram20_(s);
}

// Copies the vertices, with size in bytes, so the caller's array is no longer needed once this
// returns. Slots 0 and 1 read the same x, y pairs as position and texture coordinate.
// UnbindVertices20_ must follow the drawing.
static void BindVertices20_(ZelOpenGlScene* impl, const float* vertices, uint32_t size)
{
    ZelOpenGlScene20* s = As20_(impl);
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, s->vertexBuffer);
    GL_(impl, glBufferData, GLBUFFERDATA)(GL_ARRAY_BUFFER, size, vertices, GL_STATIC_DRAW);
    GL_(impl, glVertexAttribPointer, GLVERTEXATTRIBPOINTER)(0, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    GL_(impl, glVertexAttribPointer, GLVERTEXATTRIBPOINTER)(1, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    GL_(impl, glEnableVertexAttribArray, GLENABLEVERTEXATTRIBARRAY)(0);
    GL_(impl, glEnableVertexAttribArray, GLENABLEVERTEXATTRIBARRAY)(1);
}

static void UnbindVertices20_(ZelOpenGlScene* impl)
{
    GL_(impl, glDisableVertexAttribArray, GLDISABLEVERTEXATTRIBARRAY)(1);
    GL_(impl, glDisableVertexAttribArray, GLDISABLEVERTEXATTRIBARRAY)(0);
    GL_(impl, glBindBuffer, GLBINDBUFFER)(GL_ARRAY_BUFFER, 0);
}

static void SetJitter20_(ZelOpenGlScene* impl, double dx, double dy)
{
    ZelOpenGlScene20* s = As20_(impl);
    ZelSceneCamera camera;
    double w, h;
    if (!CurrentViewport_(impl, &camera, &w, &h))
        return;
    // Here the shift is in clip units, where the viewport is 2 wide: dx 0.5 at w 1600 gives 2 *
    // 0.5 / 1600 = 0.000625. It stays in the colour program until set again.
    GL_(impl, glUniform2f, GLUNIFORM2F)(s->jitterLocation, (float)(2 * dx / w), (float)(2 * dy / h));
}

// Follows DrawText11_ but moves its own matrix after each glyph. As there, the caller must have
// pushed a level, because a line break pops and pushes it to return to the text origin.
static void DrawText20_(ZelOpenGlScene* impl, const int32_t* text, ZelOpenGlFont* font,
                        ZelSceneTextLineState* lines, ZelBool mask)
{
    ZelOpenGlScene20* s = As20_(impl);
    for (; *text != 0; ++text)
    {
        if (*text == 10 && lines != NULL)
        {
            PopMatrix20_(impl);
            PushMatrix20_(impl);
            lines->lineCount += 1;
            Translate20_(impl, 0, lines->lineCount * lines->lineHeight, 0);
            continue;
        }
        ZelOpenGlGlyph* glyph = ZelOpenGlFontGetGlyph(font, mask ? 42u : (uint32_t)*text);
        // A character without a glyph is skipped and takes up no width.
        if (glyph == NULL)
            continue;
        /* The list's own advance moves only the fixed-function matrix, which the shaders ignore. */
        if (font->displayListMode)
            glCallList(glyph->displayList);
        // Moves the next glyph's start to the right. The advance stays in the top matrix after the
        // call, so a later call on the same level goes on where this text ended.
        ZelMatrixTranslate(&s->matrices[s->stackTop], glyph->glyph->advance, 0, 0);
        UploadMatrix_(s, s->stackTop);
    }
}

static void Destroy20_(ZelOpenGlScene* impl, ZelAllocator* allocator)
{
    Destroy_(impl, allocator, sizeof(ZelOpenGlScene20));
}

// Prepares a textured draw with the current top matrix and the given 4 by 4 texture matrix. The
// caller must end with ZelOpenGlSceneUseColorProgram20_ before using matrix or colour operations
// again.
void ZelOpenGlSceneUseTextureProgram20_(ZelOpenGlScene* impl, ZelBool rgba, const float* matrix)
{
    ZelOpenGlScene20* s = As20_(impl);
    UseProgram20_(s, rgba ? &s->rgbaProgram : &s->yuvProgram);
    GL_(impl, glUniformMatrix4fv, GLUNIFORMMATRIX4FV)(rgba ? s->rgbaTexMatrix : s->yuvTexMatrix, 1, GL_FALSE,
                                                      matrix);
}

void ZelOpenGlSceneUseColorProgram20_(ZelOpenGlScene* impl)
{
    UseColorProgram20_(As20_(impl));
}

// Same field order as the 1.1 table. The two lighting slots do nothing, and the RGBA upload is the
// same function as in 1.1.
const ZelSceneImplOps gZelOpenGlScene20Ops = {
    InitContext20_,    SetProjection20_,  PushMatrix20_,  PopMatrix20_,
    PushMultMatrix20_, Translate20_,      Scale20_,       SetColor20_,
    Nothing20_,        Nothing20_,        FillRect20_,    FillGradientRect20_,
    BindVertices20_,   UnbindVertices20_, ZelOpenGlSceneUploadYuvFrame20_,
    ZelOpenGlSceneUploadRgbaFrame_,       ZelOpenGlSceneDrawTexture20_,
    SetJitter20_,      DrawText20_,       Destroy20_,
};

/* ---- entry points ---- */

ZelBool ZelOpenGlSceneInitContext(ZelOpenGlScene* impl)
{
    // The 1.1 version always succeeds; the 2.0 version returns false when a shader fails to
    // compile or a program fails to link.
    return impl->ops->InitContext(impl);
}
void ZelOpenGlSceneSetProjection(ZelOpenGlScene* impl, const ZelSceneCamera* camera)
{
    impl->ops->SetProjection(impl, camera);
}
void ZelOpenGlScenePushMatrix(ZelOpenGlScene* impl)
{
    impl->ops->PushMatrix(impl);
}
void ZelOpenGlScenePopMatrix(ZelOpenGlScene* impl)
{
    impl->ops->PopMatrix(impl);
}
void ZelOpenGlScenePushMultMatrix(ZelOpenGlScene* impl, const float* matrix)
{
    impl->ops->PushMultMatrix(impl, matrix);
}
void ZelOpenGlSceneTranslate(ZelOpenGlScene* impl, double x, double y, double z)
{
    impl->ops->Translate(impl, x, y, z);
}
void ZelOpenGlSceneScale(ZelOpenGlScene* impl, double x, double y, double z)
{
    impl->ops->Scale(impl, x, y, z);
}
void ZelOpenGlSceneSetColor(ZelOpenGlScene* impl, const uint8_t* rgb, uint8_t alpha)
{
    impl->ops->SetColor(impl, rgb, alpha);
}
/* Lighting is not offered through the entry points. */
void ZelOpenGlSceneEnableLighting(ZelOpenGlScene*)
{
}
void ZelOpenGlSceneDisableLighting(ZelOpenGlScene*)
{
}
void ZelOpenGlSceneFillRect(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1)
{
    impl->ops->FillRect(impl, x0, y0, x1, y1);
}
void ZelOpenGlSceneFillGradientRect(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1,
                                    const uint8_t (*colors)[3], const uint8_t* alphas)
{
    impl->ops->FillGradientRect(impl, x0, y0, x1, y1, colors, alphas);
}
void ZelOpenGlSceneBindVertices(ZelOpenGlScene* impl, const float* vertices, uint32_t size)
{
    impl->ops->BindVertices(impl, vertices, size);
}
void ZelOpenGlSceneUnbindVertices(ZelOpenGlScene* impl)
{
    impl->ops->UnbindVertices(impl);
}
void ZelOpenGlSceneUploadYuvFrame(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame)
{
    impl->ops->UploadYuvFrame(impl, texture, frame);
}
void ZelOpenGlSceneUploadRgbaFrame(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame)
{
    impl->ops->UploadRgbaFrame(impl, texture, frame);
}
void ZelOpenGlSceneDrawTexture(ZelOpenGlScene* impl, ZelSceneTexture* texture, ZelSceneShape* shape,
                               const float* matrix)
{
    impl->ops->DrawTexture(impl, texture, shape, matrix);
}
void ZelOpenGlSceneSetJitter(ZelOpenGlScene* impl, double dx, double dy)
{
    impl->ops->SetJitter(impl, dx, dy);
}
void ZelOpenGlSceneDrawText(ZelOpenGlScene* impl, const int32_t* text, ZelOpenGlFont* font,
                            ZelSceneTextLineState* lines, ZelBool mask)
{
    impl->ops->DrawText(impl, text, font, lines, mask);
}
void ZelOpenGlSceneDestroy(ZelOpenGlScene* impl, ZelAllocator* allocator)
{
    // The table's function frees the scene with the size of its own variant, so impl must not be
    // used afterwards. The allocator must be the one given at creation.
    impl->ops->Destroy(impl, allocator);
}
