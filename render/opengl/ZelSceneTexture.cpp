/*
 * Moves video frames into GL textures and draws them through a shape. An upload first settles the
 * texture's kind, which creates missing GL names, then sends each plane, directly or through a
 * pair of pixel buffers, and finally swaps the pair. The kind, plane sizes and buffer toggle kept
 * in the texture decide whether storage must be allocated again. Uploads and draws need the
 * context current; release only queues the names, so it makes no GL call itself.
 */
#include "render/opengl/ZelSceneTexture.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "render/opengl/ZelOpenGlScene.h"
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneVideo.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string.h>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

// Entry points are stored untyped and cast to the glext.h type at the call: GL_(impl,
// glGenBuffers, GLGENBUFFERS) casts to PFNGLGENBUFFERSPROC.
#define GL_(impl, name, NAME) reinterpret_cast<PFN##NAME##PROC>((impl)->context.entryPoints.name)

void ZelOpenGlSceneUseTextureProgram20_(ZelOpenGlScene* impl, ZelBool rgba, const float* matrix);
void ZelOpenGlSceneUseColorProgram20_(ZelOpenGlScene* impl);

// Zeroing leaves no GL names and no conversion buffer, so no context is needed yet. The allocator
// is kept for the conversion buffer.
ZelSceneTexture* ZelSceneTextureConstruct(ZelSceneTexture* texture, ZelAllocator* allocator)
{
    memset(texture, 0, sizeof(*texture));
    texture->format = GL_RGBA;
    texture->allocator = allocator;
    return texture;
}

// The allocator wants the size back, so pointer and size must change together. Clearing both makes
// a second call harmless.
void ZelSceneTextureFreeConversionBuffer(ZelSceneTexture* texture)
{
    if (texture->conversionBuffer != NULL)
        ZelAllocatorDeallocate(texture->allocator, texture->conversionBuffer, texture->conversionSize);
    texture->conversionBuffer = NULL;
    texture->conversionSize = 0;
}

// The texture struct stays with the node and can be used again: with the kind back at NONE, the
// next upload sees a change, generates new names and allocates storage. The conversion buffer is
// kept.
void ZelSceneTextureRelease(ZelSceneVideo* node, ZelScene* scene)
{
    ZelSceneTexture* texture = node->texture;
    ZelOpenGlSceneQueueDeletion(scene->impl, texture->textures, texture->textureCount, texture->buffers,
                                texture->bufferCount);
    texture->kind = ZEL_SCENE_TEXTURE_NONE;
    texture->textureCount = 0;
    texture->bufferCount = 0;
}

// Returns true when the kind changed, which callers pass on as the order to reallocate. Names are
// added but never dropped: going from YUV to RGBA leaves planes 1 and 2 idle, ready for a switch
// back.
ZelBool ZelOpenGlSceneSetTextureKind_(ZelOpenGlScene* impl, ZelSceneTexture* texture, uint32_t kind)
{
    if (kind == texture->kind)
        return ZEL_FALSE;
    texture->kind = kind;
    uint32_t need = 0;
    if (kind == ZEL_SCENE_TEXTURE_CONVERTED || kind == ZEL_SCENE_TEXTURE_RGBA)
    {
        need = 1;
        texture->format = GL_RGBA;
    }
    else if (kind == ZEL_SCENE_TEXTURE_YUV)
    {
        need = 3;
        texture->format = GL_LUMINANCE;
    }
    if (texture->textureCount < need)
    {
        // Only the missing names are generated, so growing from one texture to three fills slots 1
        // and 2 and keeps slot 0.
        glGenTextures((GLsizei)(need - texture->textureCount), &texture->textures[texture->textureCount]);
        // A new name has no storage yet; a recorded size of zero makes the size check in the plane
        // upload allocate it.
        for (uint32_t p = texture->textureCount; p < need; ++p)
            texture->planeWidth[p] = texture->planeHeight[p] = 0;
        texture->textureCount = need;
    }
    // Each plane owns two neighbouring buffers, giving 2 for RGBA and 6 for YUV. The toggle
    // restarts at 0 because the added buffers hold no frame.
    if (impl->pixelBuffersEnabled && texture->bufferCount < 2 * need)
    {
        GL_(impl, glGenBuffers, GLGENBUFFERS)((GLsizei)(2 * need - texture->bufferCount),
                                              &texture->buffers[texture->bufferCount]);
        texture->bufferCount = 2 * need;
        texture->bufferToggle = 0;
    }
    return ZEL_TRUE;
}

// Fills the bound unpack buffer, which the caller must already have sized to width * height *
// bytesPerPixel. Stride counts pixels, not bytes. Row padding is dropped: with width 3, stride 4
// and 4 bytes per pixel, row 1 is read at byte 16 and written at byte 12.
void CopyToBufferObject(ZelOpenGlContext* context, const uint8_t* data, uint32_t size, uint32_t width,
                        uint32_t height, uint32_t stride, uint32_t bytesPerPixel)
{
    uint8_t* mapped = static_cast<uint8_t*>(
        reinterpret_cast<PFNGLMAPBUFFERPROC>(context->entryPoints.glMapBuffer)(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
    if (mapped == NULL)
    {
        LOG_(ERROR, "Unable to map PBO");
        return;
    }
    if (width == stride)
        memcpy(mapped, data, size);
    else
        for (uint32_t row = 0; row < height; ++row)
            memcpy(mapped + (size_t)row * width * bytesPerPixel, data + (size_t)row * stride * bytesPerPixel,
                   (size_t)width * bytesPerPixel);
    reinterpret_cast<PFNGLUNMAPBUFFERPROC>(context->entryPoints.glUnmapBuffer)(GL_PIXEL_UNPACK_BUFFER);
}

/* The texture receives what the current buffer holds (the previous upload's frame), while this
   frame goes into the other buffer; a reallocated texture gets this frame at once. */
void ZelOpenGlSceneUploadPlaneThroughBuffer_(ZelOpenGlContext* context, ZelSceneTexture* texture, uint32_t plane,
                                             ZelBool reallocate, uint32_t width, uint32_t height, uint32_t stride,
                                             uint32_t bytesPerPixel, const uint8_t* data)
{
    const ZelOpenGlEntryPoints& gl = context->entryPoints;
    uint32_t size = width * height * bytesPerPixel;
    // Plane 1 with the toggle at 1 reads from buffers[3] and fills buffers[2]; after the flip the
    // roles swap.
    uint32_t current = texture->buffers[2 * plane + texture->bufferToggle];
    uint32_t next = texture->buffers[2 * plane + (1 - texture->bufferToggle)];
    auto bind = reinterpret_cast<PFNGLBINDBUFFERPROC>(gl.glBindBuffer);
    auto bufferData = reinterpret_cast<PFNGLBUFFERDATAPROC>(gl.glBufferData);
    bind(GL_PIXEL_UNPACK_BUFFER, current);
    // New texture storage has no previous frame to show, so the current buffer is filled with this
    // one before the transfer.
    if (reallocate)
    {
        bufferData(GL_PIXEL_UNPACK_BUFFER, size, NULL, GL_STREAM_DRAW);
        CopyToBufferObject(context, data, size, width, height, stride, bytesPerPixel);
    }
    // While an unpack buffer is bound, the last argument is an offset into it, so NULL means its
    // first byte.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, texture->format, GL_UNSIGNED_BYTE, NULL);
    bind(GL_PIXEL_UNPACK_BUFFER, next);
    // Asking for fresh storage lets the driver detach the old block instead of waiting until a
    // pending transfer has finished with it.
    bufferData(GL_PIXEL_UNPACK_BUFFER, size, NULL, GL_STREAM_DRAW);
    CopyToBufferObject(context, data, size, width, height, stride, bytesPerPixel);
    // If a buffer stayed bound, later uploads from ordinary memory would have their pointers taken
    // as buffer offsets.
    bind(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Smallest power of two not below the value: 640 gives 1024, 512 stays 512 and 0 gives 1.
static uint32_t PowerOfTwo_(uint32_t value)
{
    uint32_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// Allocation and transfer are separate steps, since the texture can be larger than the frame. A
// kind change forces both new parameters and new storage; a size change alone forces only storage.
void ZelOpenGlSceneUploadPlane_(ZelOpenGlScene* impl, ZelSceneTexture* texture, uint32_t plane, ZelBool reallocate,
                                uint32_t width, uint32_t height, uint32_t stride, const uint8_t* data)
{
    const uint32_t bytesPerPixel = texture->kind == ZEL_SCENE_TEXTURE_YUV ? 1 : 4;
    const ZelOpenGlVersion& version = impl->context.version;
    GLint wrap = GL_CLAMP_TO_EDGE;
    if (plane == 0)
    {
        texture->frameWidth = width;
        texture->frameHeight = height;
    }
    uint32_t textureWidth = width, textureHeight = height;
    // Before OpenGL 2.0, texture sides had to be powers of two. A 640x480 frame then lands in a
    // 1024x512 texture and covers 0.625 by 0.9375 of it, which is why frame size and texture size
    // are recorded separately.
    if (version.major < 2)
    {
        textureWidth = PowerOfTwo_(width);
        textureHeight = PowerOfTwo_(height);
        // GL_CLAMP_TO_EDGE arrived with OpenGL 1.2.
        if (version.major == 1 && version.minor < 2)
            wrap = GL_CLAMP;
    }
    ZelBool allocate = reallocate;
    if (textureWidth != texture->planeWidth[plane] || textureHeight != texture->planeHeight[plane])
    {
        texture->planeWidth[plane] = textureWidth;
        texture->planeHeight[plane] = textureHeight;
        if (plane == 0)
        {
            texture->width = textureWidth;
            texture->height = textureHeight;
        }
        allocate = ZEL_TRUE;
    }
    // With the default alignment of 4, GL rounds rows up to four bytes, so a tightly packed
    // luminance row of 322 bytes would be read as 324 and skew the picture.
    const ZelBool unaligned = (reinterpret_cast<uintptr_t>(data) % 4) != 0 || (width * bytesPerPixel) % 4 != 0;
    if (unaligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture->textures[plane]);
    // These settings belong to the texture object and survive a size change. The linear minifying
    // filter is essential: the GL default expects mipmaps, and without them the texture would be
    // incomplete.
    if (reallocate)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    if (allocate)
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)texture->format, (GLsizei)textureWidth, (GLsizei)textureHeight, 0,
                     texture->format, GL_UNSIGNED_BYTE, NULL);
    if (impl->pixelBuffersEnabled)
        ZelOpenGlSceneUploadPlaneThroughBuffer_(&impl->context, texture, plane, allocate, width, height, stride,
                                                bytesPerPixel, data);
    else
    {
        // Row length makes GL step over the padding between rows. It is global state, so it goes
        // back to 0 afterwards; the buffer path does not need it because its copy packs the rows.
        if (stride != width)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)stride);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, texture->format, GL_UNSIGNED_BYTE,
                        data);
        if (stride != width)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    if (unaligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

static void ActiveTexture_(ZelOpenGlScene* impl, uint32_t unit)
{
    // The function dates from OpenGL 1.3 and may be absent; then the sole unit is already the
    // active one.
    if (impl->context.entryPoints.glActiveTexture != NULL)
        GL_(impl, glActiveTexture, GLACTIVETEXTURE)(GL_TEXTURE0 + unit);
}

// Call once per frame, after the last plane: the planes share one toggle, and flipping between
// them would pair buffers from different frames.
static void FlipBuffers_(ZelOpenGlScene* impl, ZelSceneTexture* texture)
{
    if (impl->pixelBuffersEnabled)
        texture->bufferToggle = 1 - texture->bufferToggle;
}

void ZelOpenGlSceneUploadRgbaFrame_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame)
{
    uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (width == 0 || height == 0)
        return;
    if (impl->ops == &gZelOpenGlScene20Ops)
        ActiveTexture_(impl, 0);
    ZelBool changed = ZelOpenGlSceneSetTextureKind_(impl, texture, ZEL_SCENE_TEXTURE_RGBA);
    /* The pitch, not the width: a frame may carry padding at the end of its rows. */
    uint32_t stride = ZelVideoFrameGetPlanePitch(frame, 0) / 4;
    // The stride is in pixels, hence the division of the pitch by 4; a pitch that yields zero
    // falls back to the width.
    ZelOpenGlSceneUploadPlane_(impl, texture, 0, changed, width, height, stride != 0 ? stride : width,
                               ZelVideoFrameGetPlaneData(frame, 0));
    FlipBuffers_(impl, texture);
}

// Each plane is bound on its own unit, where the YUV program samples it. Chroma has half the size
// both ways: a 1920x1080 frame sends 960x540 for planes 1 and 2. One byte per pixel lets the pitch
// serve directly as the stride.
void ZelOpenGlSceneUploadYuvFrame20_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame)
{
    uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (width == 0 || height == 0)
        return;
    ZelBool changed = ZelOpenGlSceneSetTextureKind_(impl, texture, ZEL_SCENE_TEXTURE_YUV);
    uint32_t planes = ZelVideoFrameGetPlaneCount(frame);
    for (uint32_t p = 0; p < 3 && p < planes; ++p)
    {
        ActiveTexture_(impl, p);
        ZelOpenGlSceneUploadPlane_(impl, texture, p, changed, p == 0 ? width : width / 2,
                                   p == 0 ? height : height / 2, ZelVideoFrameGetPlanePitch(frame, p),
                                   ZelVideoFrameGetPlaneData(frame, p));
    }
    // Other code binds textures without choosing a unit, so unit 0 is left active.
    ActiveTexture_(impl, 0);
    FlipBuffers_(impl, texture);
}

void ZelOpenGlSceneUploadYuvFrame11_(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame)
{
    uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (width == 0 || height == 0)
        return;
    uint32_t size = width * height * 4;
    // The buffer only grows, so smaller frames reuse it; 640x480 needs 1228800 bytes.
    if (texture->conversionSize < size)
    {
        ZelSceneTextureFreeConversionBuffer(texture);
        texture->conversionBuffer = static_cast<uint8_t*>(ZelAllocatorAllocate(texture->allocator, size));
        if (texture->conversionBuffer == NULL)
            return;
        texture->conversionSize = size;
    }
    ZelVideoFrame rgba;
    if (ZelVideoFrameConstructWithExternalBuffer(&rgba, ZEL_MEDIAFORMAT_RGBA, texture->conversionBuffer, size, NULL,
                                                 NULL, width, height, texture->conversionBuffer, size, NULL,
                                                 texture->allocator) == NULL)
        return;
    // Conversion comes before any change to the texture, so a failure leaves the earlier picture
    // in place.
    ZelBool converted = ZelVideoFrameConvert(&rgba, frame);
    // Only the wrapper ends here; the pixels stay in the texture's conversion buffer, which the
    // upload below reads.
    ZelVideoFrameDestruct(&rgba);
    if (!converted)
        return;
    ZelBool changed = ZelOpenGlSceneSetTextureKind_(impl, texture, ZEL_SCENE_TEXTURE_CONVERTED);
    ZelOpenGlSceneUploadPlane_(impl, texture, 0, changed, width, height, width, texture->conversionBuffer);
    FlipBuffers_(impl, texture);
}

void ZelOpenGlSceneDrawTexture11_(ZelOpenGlScene* impl, ZelSceneTexture* texture, ZelSceneShape* shape,
                                  const float* matrix)
{
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(matrix);
    // Returning to the modelview stack before the fill keeps matrix calls made there from altering
    // the texture matrix.
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, texture->textures[0]);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
    shape->ops->fill(shape, impl->owner);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void ZelOpenGlSceneDrawTexture20_(ZelOpenGlScene* impl, ZelSceneTexture* texture, ZelSceneShape* shape,
                                  const float* matrix)
{
    const ZelBool rgba = texture->kind == ZEL_SCENE_TEXTURE_RGBA;
    // Counting down binds the last unit first and ends with unit 0 active, for both the single
    // RGBA texture and the three YUV planes.
    for (uint32_t unit = rgba ? 1 : 3; unit-- > 0;)
    {
        ActiveTexture_(impl, unit);
        glBindTexture(GL_TEXTURE_2D, texture->textures[unit]);
    }
    ZelOpenGlSceneUseTextureProgram20_(impl, rgba, matrix);
    shape->ops->fill(shape, impl->owner);
    // Untextured draws that follow expect the colour program, so it is restored after the fill.
    ZelOpenGlSceneUseColorProgram20_(impl);
}
