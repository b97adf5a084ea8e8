/*
 * Draws a video stream as a scene node and answers pick rays with a position inside the picture. A
 * draw takes the frame due, uploads it to the node's texture, works out where the picture lies and
 * paints background, picture and border in that order. It also leaves results behind: the crop
 * rectangle that picking reads, the limited zoom, and the overflow that panning divides by.
 * Setters store values under the node's lock for the next draw, while calls on the playout buffer
 * go around that lock.
 */
#include "render/scene/ZelSceneVideo.h"

#include "Zel/Video/Common/ZelVideoFrameConvert.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "render/scene/ZelScene.h"

#include <math.h>
#include <string.h>

static ZelSceneVideo* Video_(ZelSceneNode* node)
{
    return reinterpret_cast<ZelSceneVideo*>(node);
}

static void VideoAttach_(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    ZelSceneVideo* video = Video_(node);
    ZelMutexLock(&video->lock);
    ZelSceneCountAttach_(&video->scenes, scene, count);
    ZelMutexUnlock(&video->lock);
}

static void VideoDetach_(ZelSceneNode* node, ZelScene* scene, uint32_t count)
{
    ZelSceneVideo* video = Video_(node);
    ZelMutexLock(&video->lock);
    // One texture serves all the scenes in the map, so it goes only with the last of them.
    // currentFrame stays, and TakeFrame_ can upload it again after a later attach.
    if (ZelSceneCountDetach_(&video->scenes, scene, count) && ZelTreeEmpty(&video->scenes))
        ZelSceneTextureRelease(video, scene);
    ZelMutexUnlock(&video->lock);
}

/* The frame due, uploaded; without one the texture keeps the last frame. */
static void TakeFrame_(ZelSceneVideo* video, ZelScene* scene)
{
    ZelSceneTexture* texture = video->texture;
    // Without a frame due there are three cases. An empty currentFrame, as before the first frame
    // or after a flush, releases the texture; a texture still present is kept; a picture whose
    // texture was released falls through and is uploaded again.
    if (!ZelVideoBufferGetFrame(&video->buffer, &video->currentFrame))
    {
        if (ZelVideoFrameGetWidth(&video->currentFrame) == 0 || ZelVideoFrameGetHeight(&video->currentFrame) == 0)
        {
            if (texture->kind != ZEL_SCENE_TEXTURE_NONE)
                ZelSceneTextureRelease(video, scene);
            return;
        }
        if (texture->kind != ZEL_SCENE_TEXTURE_NONE)
            return;
    }
    uint32_t format = ZelVideoFrameGetFormat(&video->currentFrame);
    if (format == ZEL_MEDIAFORMAT_RGBA)
        ZelOpenGlSceneUploadRgbaFrame(scene->impl, texture, &video->currentFrame);
    else if (format == ZEL_MEDIAFORMAT_I420)
        ZelOpenGlSceneUploadYuvFrame(scene->impl, texture, &video->currentFrame);
    else
    {
        ZelVideoFrame converted;
        if (ZelVideoFrameConstructConverted(&converted, ZEL_MEDIAFORMAT_I420, NULL, &video->currentFrame,
                                            video->allocator) == NULL)
            return;
        // The converted frame replaces currentFrame, so uploading the same picture again needs no
        // second conversion.
        ZelVideoFrameAssign(&video->currentFrame, &converted);
        ZelVideoFrameDestruct(&converted);
        ZelOpenGlSceneUploadYuvFrame(scene->impl, texture, &video->currentFrame);
    }
}

/* A custom shape lives in the unit square, centred as a square of side min(w, h). */
static void ToShapeSquare_(double w, double h, double* x, double* y)
{
    // With w = 4 and h = 2 the square has side 2 and starts at x = 1, so (3, 2) becomes (1, 1).
    // VideoRender_ applies the inverse as its translate and scale, and the two have to stay
    // matched.
    if (w > h)
    {
        *x = (*x - (w - h) / 2) / h;
        *y = *y / h;
    }
    else
    {
        *x = *x / w;
        *y = (*y - (h - w) / 2) / w;
    }
}

static void FillBackground_(ZelSceneVideo* video, ZelScene* scene, ZelSceneShape* shape)
{
    ZelOpenGlSceneSetColor(scene->impl, video->backgroundColor, video->backgroundAlpha);
    ZelOpenGlSceneSetBlending(scene->impl, video->backgroundAlpha != 255);
    shape->ops->fill(shape, scene);
    ZelOpenGlSceneSetBlending(scene->impl, ZEL_FALSE);
}

static void VideoRender_(ZelSceneNode* node, ZelScene* scene)
{
    ZelSceneVideo* video = Video_(node);
    ZelOpenGlScene* impl = scene->impl;
    ZelMutexLock(&video->lock);
    const double w = video->x1 - video->x0, h = video->y1 - video->y0;
    // The matrix is changed below. This test and the one before the pop have to stay the same, or
    // the matrix stack goes out of balance.
    if (node->transform == NULL)
        ZelOpenGlScenePushMatrix(impl);
    ZelOpenGlSceneTranslate(impl, video->x0, video->y0, video->z);
    ZelSceneRectangle rectangle;
    ZelSceneShape* shape = video->shape;
    if (shape == NULL)
    {
        ZelSceneRectangleConstruct(&rectangle, w, h, video->borderWidth);
        shape = &rectangle.base;
    }
    else if (w > h)
    {
        ZelOpenGlSceneTranslate(impl, (w - h) / 2, 0, 0);
        ZelOpenGlSceneScale(impl, h, h, 1);
    }
    else
    {
        ZelOpenGlSceneTranslate(impl, 0, (h - w) / 2, 0);
        ZelOpenGlSceneScale(impl, w, w, 1);
    }
    shape->ops->bind(shape, scene);
    TakeFrame_(video, scene);
    ZelSceneTexture* texture = video->texture;
    if (texture->kind != ZEL_SCENE_TEXTURE_NONE && texture->frameWidth != 0 && texture->frameHeight != 0)
    {
        // The texture can be larger than the frame: 640 columns in a texture 1024 wide give sx =
        // 0.625, the share that holds picture.
        const double sx = (double)texture->frameWidth / texture->width;
        const double sy = (double)texture->frameHeight / texture->height;
        size_t pw = 1, ph = 1;
        // Pixels need not be square: 720 by 576 at 16:15 is laid out as 768 by 576. A missing
        // ratio or a zero in it counts as 1:1, so the division below is defined.
        if (!ZelVideoFrameGetPixelAspectRatio(&video->currentFrame, &pw, &ph) || pw == 0 || ph == 0)
            pw = ph = 1;
        const double fw = (double)texture->frameWidth * (double)pw / (double)ph, fh = texture->frameHeight;
        const ZelBool wider = fw * h > fh * w;
        double dw, dh;
        if (video->scalingMode == ZEL_SCENE_VIDEO_FILL || video->scalingMode == ZEL_SCENE_VIDEO_FIT)
        {
            // FIT goes by the side that runs out first, FILL by the other. A 1920 by 1080 frame in
            // a 4 by 4 rectangle is wider, so FIT gives 4 by 2.25 and FILL 7.11 by 4. The scale
            // limit can leave bars even in FILL.
            if (wider == (video->scalingMode == ZEL_SCENE_VIDEO_FIT))
            {
                dw = video->limitScale ? fmin(video->maxScale * fw, w) : w;
                dh = dw * fh / fw;
            }
            else
            {
                dh = video->limitScale ? fmin(video->maxScale * fh, h) : h;
                dw = dh * fw / fh;
            }
        }
        else if (video->scalingMode == ZEL_SCENE_VIDEO_WHOLE_MULTIPLE)
        {
            double s = fmin(w / fw, h / fh);
            if (video->limitScale)
                s = fmin(s, video->maxScale);
            // A 640 by 480 frame in 1500 by 1000 has s = 2.08, cut to 2. The lower bound of 1
            // comes last, so it wins over maxScale and lets a large frame overflow.
            s = floor(s);
            if (s <= 1)
                s = 1;
            dw = s * fw;
            dh = s * fh;
        }
        else
        {
            dw = fw;
            dh = fh;
        }
        // The stored zoom itself is limited, so the next ZelSceneVideoZoom starts from what is
        // shown. The lower limit is 1 for a picture that fits; otherwise it is the zoom that just
        // shows all of it, 4 / 7.11 = 0.5625 in the FILL example.
        if (video->zoom > 4)
            video->zoom = 4;
        else
        {
            double minimum = dw <= w && dh <= h ? 1 : (wider ? w / dw : h / dh);
            if (minimum > video->zoom)
                video->zoom = minimum;
        }
        const double zw = video->zoom * dw, zh = video->zoom * dh;
        const double overflowX = zw - w, overflowY = zh - h;
        // Pan counts only on an axis that overflows; 0.5 centres the other. With w = 4 and zw = 6,
        // pan 0 puts the picture at -2 to 4 and pan 1 at 0 to 6, so a growing pan moves it right.
        const double px = overflowX > 0 ? video->panX : 0.5, py = overflowY > 0 ? video->panY : 0.5;
        double right = w + overflowX * px, left = right - zw, top = h + overflowY * py, bottom = top - zh;
        video->overflowX = overflowX < 0.01 ? 1 : overflowX;
        video->overflowY = overflowY < 0.01 ? 1 : overflowY;
        const ZelBool clip = overflowX < 0 || overflowY < 0 || video->shape != NULL;
        if (video->shape != NULL)
        {
            ToShapeSquare_(w, h, &left, &top);
            ToShapeSquare_(w, h, &right, &bottom);
        }
        // VideoPick_ reads these four values. They are in unit-square coordinates for a custom
        // shape and in rectangle coordinates otherwise, and picking has to use the same choice.
        texture->cropLeft = left;
        texture->cropBottom = bottom;
        texture->cropWidth = right - left;
        texture->cropHeight = top - bottom;
        ZelMatrix matrix;
        // Maps a point of the shape to a texture coordinate; the call made last acts first. Left
        // and top move to 0, then right is scaled to sx and bottom to sy. Mirroring turns u into
        // sx - u, which stays within the part that holds picture.
        ZelMatrixMakeIdentity(&matrix);
        if (video->mirror)
        {
            ZelMatrixTranslate(&matrix, (float)sx, 0, 0);
            ZelMatrixScale(&matrix, -1, 1, 1);
        }
        ZelMatrixScale(&matrix, (float)(sx / (right - left)), (float)(sy / (bottom - top)), 1);
        ZelMatrixTranslate(&matrix, (float)-left, (float)-top, 0);
        if (clip)
        {
            // The background covers the whole shape first and stays visible in the bars. Then the
            // picture's rectangle is marked in the stencil, and the texture is drawn through the
            // shape only where the mark is, which leaves the overlap of the two.
            ZelOpenGlSceneSetStencil(impl, ZEL_SCENE_STENCIL_CLEAR);
            FillBackground_(video, scene, shape);
            shape->ops->unbind(shape, scene);
            ZelOpenGlSceneSetStencil(impl, ZEL_SCENE_STENCIL_MARK);
            ZelOpenGlSceneFillRect(impl, left, bottom, right, top);
            shape->ops->bind(shape, scene);
            ZelOpenGlSceneSetStencil(impl, ZEL_SCENE_STENCIL_TEST);
        }
        else if (texture->kind == ZEL_SCENE_TEXTURE_RGBA && video->backgroundAlpha != 0)
            FillBackground_(video, scene, shape);
        // An RGBA picture can let the background through, so it is blended. An unclipped YUV
        // picture covers the rectangle, and the background fill is skipped for it.
        const ZelBool blend = texture->kind == ZEL_SCENE_TEXTURE_RGBA;
        if (blend)
            ZelOpenGlSceneSetBlending(impl, ZEL_TRUE);
        ZelOpenGlSceneDrawTexture(impl, texture, shape, matrix.m);
        if (blend)
            ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
        if (clip)
            ZelOpenGlSceneSetStencil(impl, ZEL_SCENE_STENCIL_OFF);
    }
    else
        FillBackground_(video, scene, shape);
    if (video->borderEnabled && video->borderAlpha != 0 && shape->ops->outline != NULL)
    {
        ZelOpenGlSceneSetColor(impl, video->borderColor, video->borderAlpha);
        ZelOpenGlSceneSetBlending(impl, video->borderAlpha != 255);
        ZelOpenGlSceneSetPolygonOffset(impl, ZEL_TRUE);
        shape->ops->outline(shape, scene);
        ZelOpenGlSceneSetPolygonOffset(impl, ZEL_FALSE);
        ZelOpenGlSceneSetBlending(impl, ZEL_FALSE);
    }
    shape->ops->unbind(shape, scene);
    if (node->transform == NULL)
        ZelOpenGlScenePopMatrix(impl);
    ZelMutexUnlock(&video->lock);
}

/* Ray against the node's plane at z, accepted only within the caller's bound. */
ZelBool ZelScenePlaneHit_(const float* nearPoint, const float* farPoint, double z, float t, float* s, float* x,
                          float* y)
{
    // Accepts s from 0 up to but not including t. From z = 10 to -10 with the plane at 0, dz = -20
    // and d = -10: t = 1 accepts with s = 0.5, t = 0.4 rejects since -10 <= -8. With dz = 0 one of
    // the two tests holds for either sign of d, so a parallel ray does not reach the division.
    const float dz = farPoint[2] - nearPoint[2], d = (float)z - nearPoint[2];
    if (dz >= 0 ? (d < 0 || d >= dz * t) : (d > 0 || d <= dz * t))
        return ZEL_FALSE;
    *s = d / dz;
    *x = nearPoint[0] + *s * (farPoint[0] - nearPoint[0]);
    *y = nearPoint[1] + *s * (farPoint[1] - nearPoint[1]);
    return ZEL_TRUE;
}

// Writes t and hit only on acceptance. As t then drops to this node's distance, a later test with
// the same t accepts only something nearer.
static ZelBool VideoPick_(ZelSceneNode* node, const float* nearPoint, const float* farPoint, float* t, uint32_t*,
                          uint32_t*, float* hit)
{
    ZelSceneVideo* video = Video_(node);
    ZelMutexLock(&video->lock);
    float s, x, y;
    ZelBool accepted = ZelScenePlaneHit_(nearPoint, farPoint, video->z, *t, &s, &x, &y);
    double rx = x - video->x0, ry = y - video->y0;
    if (accepted && video->shape != NULL)
    {
        double ux = rx, uy = ry;
        ToShapeSquare_(video->x1 - video->x0, video->y1 - video->y0, &ux, &uy);
        if (video->shape->ops->contains != NULL && !video->shape->ops->contains(video->shape, (float)ux, (float)uy))
            accepted = ZEL_FALSE;
        rx = ux;
        ry = uy;
    }
    else if (accepted && !(video->x0 <= x && x <= video->x1 && video->y0 <= y && y <= video->y1))
        accepted = ZEL_FALSE;
    if (accepted)
    {
        const ZelSceneTexture* texture = video->texture;
        // The position runs from 0 to 1 from the picture's left and bottom edges and leaves that
        // range in the bars. A crop size of zero gives 0, 0 instead of a division by zero.
        if (texture->cropWidth == 0 || texture->cropHeight == 0)
            hit[0] = hit[1] = 0;
        else
        {
            hit[0] = (float)((rx - texture->cropLeft) / texture->cropWidth);
            hit[1] = (float)((ry - texture->cropBottom) / texture->cropHeight);
        }
        *t = s;
    }
    ZelMutexUnlock(&video->lock);
    return accepted;
}

static const ZelSceneNodeOps gVideoOps_ = {VideoAttach_, VideoDetach_, VideoRender_, VideoPick_, ZelSceneNodeEvent_};

ZelSceneVideo* ZelSceneVideoConstruct(ZelSceneVideo* node, ZelAllocator* allocator)
{
    // Zero is the default for what is not set below: FILL scaling, no mirror, no border, no custom
    // shape, no scale limit. Done later, it would wipe the constructed base.
    memset(static_cast<void*>(node), 0, sizeof(*node));
    ZelSceneNodeConstruct(&node->base, &gVideoOps_);
    node->allocator = allocator;
    node->texture = static_cast<ZelSceneTexture*>(ZelAllocatorAllocate(allocator, sizeof(ZelSceneTexture)));
    if (node->texture == NULL)
        return NULL;
    ZelSceneTextureConstruct(node->texture, allocator);
    // A failure undoes the earlier steps and returns NULL, so the caller must not destruct the
    // node then. The lock and the scene map come after the last checked step and need no undoing.
    if (ZelVideoBufferConstruct(&node->buffer, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, node->texture, sizeof(ZelSceneTexture));
        return NULL;
    }
    if (ZelVideoFrameConstructDefault(&node->currentFrame, allocator) == NULL)
    {
        ZelVideoBufferDestruct(&node->buffer);
        ZelAllocatorDeallocate(allocator, node->texture, sizeof(ZelSceneTexture));
        return NULL;
    }
    ZelMutexConstruct(&node->lock);
    ZelTreeConstruct(&node->scenes, allocator);
    const uint8_t background[3] = {32, 32, 32}, border[3] = {128, 128, 128};
    memcpy(node->backgroundColor, background, 3);
    node->backgroundAlpha = 255;
    memcpy(node->borderColor, border, 3);
    node->borderAlpha = 255;
    node->borderWidth = 0.02;
    node->x1 = node->y1 = 1;
    node->panX = node->panY = 0.5;
    node->overflowX = node->overflowY = 1;
    node->zoom = 1;
    return node;
}

// The texture is released through a scene, in VideoDetach_ or TakeFrame_, and not here, so the
// node has to leave its scenes first.
void ZelSceneVideoDestruct(ZelSceneVideo* node)
{
    ZelSceneTextureFreeConversionBuffer(node->texture);
    ZelAllocatorDeallocate(node->allocator, node->texture, sizeof(ZelSceneTexture));
    ZelTreeDestruct(&node->scenes);
    ZelVideoFrameDestruct(&node->currentFrame);
    ZelVideoBufferDestruct(&node->buffer);
    ZelMutexDestruct(&node->lock);
}

ZelBool ZelSceneVideoAddFrame(ZelSceneVideo* node, const ZelVideoFrame* frame)
{
    return ZelVideoBufferAddFrame(&node->buffer, frame);
}

ZelBool ZelSceneVideoSetDelay(ZelSceneVideo* node, int64_t minimumDelay, int64_t maximumDelay)
{
    return ZelVideoBufferSetDelays(&node->buffer, minimumDelay, maximumDelay);
}

ZelBool ZelSceneVideoSetName(ZelSceneVideo* node, const char* text)
{
    return ZelVideoBufferSetName(&node->buffer, text);
}

ZelBool ZelSceneVideoGetStats(ZelSceneVideo* node, ZelVideoBufferStats* stats)
{
    return ZelVideoBufferGetStats(&node->buffer, stats);
}

void ZelSceneVideoFlush(ZelSceneVideo* node)
{
    // Cleared first, because otherwise a draw in between could bring back an old frame after the
    // picture was emptied. The empty frame makes the next draw release the texture; if it cannot
    // be built, the last picture stays.
    ZelVideoBufferClear(&node->buffer);
    ZelVideoFrame empty;
    if (ZelVideoFrameConstructDefault(&empty, node->allocator) == NULL)
        return;
    ZelMutexLock(&node->lock);
    ZelVideoFrameAssign(&node->currentFrame, &empty);
    ZelMutexUnlock(&node->lock);
    ZelVideoFrameDestruct(&empty);
}


static double Clamp01_(double value)
{
    return value < 0 ? 0 : value > 1 ? 1 : value;
}

void ZelSceneVideoSetScalingMode(ZelSceneVideo* node, uint32_t mode)
{
    ZEL_SCENE_LOCKED(&node->lock, node->scalingMode = mode);
}
void ZelSceneVideoSetMirror(ZelSceneVideo* node, ZelBool mirror)
{
    ZEL_SCENE_LOCKED(&node->lock, node->mirror = mirror ? 1 : 0);
}
void ZelSceneVideoSetBackgroundColor(ZelSceneVideo* node, const uint8_t* rgb)
{
    ZEL_SCENE_LOCKED(&node->lock, memcpy(node->backgroundColor, rgb, 3));
}
void ZelSceneVideoSetBackgroundAlpha(ZelSceneVideo* node, uint8_t alpha)
{
    ZEL_SCENE_LOCKED(&node->lock, node->backgroundAlpha = alpha);
}
void ZelSceneVideoSetBorderEnabled(ZelSceneVideo* node, ZelBool enabled)
{
    ZEL_SCENE_LOCKED(&node->lock, node->borderEnabled = enabled ? 1 : 0);
}
void ZelSceneVideoSetBorderColor(ZelSceneVideo* node, const uint8_t* rgb)
{
    ZEL_SCENE_LOCKED(&node->lock, memcpy(node->borderColor, rgb, 3));
}
void ZelSceneVideoSetBorderAlpha(ZelSceneVideo* node, uint8_t alpha)
{
    ZEL_SCENE_LOCKED(&node->lock, node->borderAlpha = alpha);
}
void ZelSceneVideoSetBorderWidth(ZelSceneVideo* node, double width)
{
    ZEL_SCENE_LOCKED(&node->lock, node->borderWidth = width);
}
// Stores only the pointer: the shape has to outlive its use by draws and picks. NULL brings back
// the plain rectangle.
void ZelSceneVideoSetShape(ZelSceneVideo* node, ZelSceneShape* shape)
{
    ZEL_SCENE_LOCKED(&node->lock, node->shape = shape);
}
void ZelSceneVideoSetRect(ZelSceneVideo* node, double x0, double y0, double x1, double y1, double z)
{
    ZEL_SCENE_LOCKED(&node->lock, node->x0 = x0; node->y0 = y0; node->x1 = x1; node->y1 = y1; node->z = z);
}
// In rectangle units per frame pixel: with 2, a frame 320 wide is fitted to at most 640. NATIVE
// ignores it.
void ZelSceneVideoSetMaxScale(ZelSceneVideo* node, double value)
{
    ZEL_SCENE_LOCKED(&node->lock, node->maxScale = value; node->limitScale = 1);
}
void ZelSceneVideoResetZoom(ZelSceneVideo* node)
{
    ZEL_SCENE_LOCKED(&node->lock, node->zoom = 1.0);
}
void ZelSceneVideoZoom(ZelSceneVideo* node, double factor)
{
    // The next draw applies the limits: 3 times 2 is stored as 6 and becomes 4.
    ZEL_SCENE_LOCKED(&node->lock, node->zoom *= factor);
}
void ZelSceneVideoSetPan(ZelSceneVideo* node, double x, double y)
{
    ZEL_SCENE_LOCKED(&node->lock, node->panX = Clamp01_(x); node->panY = Clamp01_(y));
}
void ZelSceneVideoPanBy(ZelSceneVideo* node, double dx, double dy)
{
    // dx and dy are distances in the rectangle's units. With overflowX = 2, dx = 0.5 adds 0.25 to
    // panX, and the next draw moves the picture by 0.25 * 2 = 0.5. The overflow dates from the
    // last draw.
    ZEL_SCENE_LOCKED(&node->lock, node->panX = Clamp01_(node->panX + dx / node->overflowX);
                     node->panY = Clamp01_(node->panY + dy / node->overflowY));
}
