/*
 * Declares a video node that is constructed, laid out through setters and fed frames while scenes
 * draw it. Settings are guarded by the node's lock; frames and delays go straight to the buffer.
 */
#ifndef RENDER_SCENE_ZELSCENEVIDEO_H
#define RENDER_SCENE_ZELSCENEVIDEO_H

#include "Zel/Video/Common/ZelVideoBuffer.h"
#include "render/opengl/ZelSceneTexture.h"
#include "render/scene/ZelSceneNode.h"

/* A scene node that shows a video stream: frames pushed from any thread wait in its playout buffer;
   each draw takes the one due, uploads it and draws it fitted, cropped, zoomed, panned or mirrored
   into the node's rectangle or shape. */

#define ZEL_SCENE_VIDEO_FILL 0u
#define ZEL_SCENE_VIDEO_FIT 1u
/* At zoom 1 a frame row takes one rectangle unit. The draw treats unknown modes this way too. */
#define ZEL_SCENE_VIDEO_NATIVE 2u
#define ZEL_SCENE_VIDEO_WHOLE_MULTIPLE 3u

typedef struct ZelSceneVideo
{
    /* Has to stay first, because the node callbacks cast a ZelSceneNode pointer straight to this
       type. */
    ZelSceneNode base;
    ZelMutex lock;
    uint32_t scalingMode;
    uint8_t mirror;
    uint8_t backgroundColor[3];
    uint8_t backgroundAlpha;
    uint8_t borderEnabled;
    uint8_t borderColor[3];
    uint8_t borderAlpha;
    double borderWidth;
    /* Borrowed and not freed with the node; NULL means the plain rectangle. */
    ZelSceneShape* shape;
    double x0, y0, x1, y1;
    double z;
    /* Counts only while limitScale is set. */
    double maxScale;
    uint8_t limitScale;
    double panX, panY;
    /* How far the zoomed picture exceeded the rectangle at the last draw, or 1 where it hardly
       did, so that panning can divide by it. */
    double overflowX, overflowY;
    /* Brought within its limits by a draw that has a picture, not by the setters. */
    double zoom;
    ZelVideoBuffer buffer;
    /* The picture last taken from the buffer, kept for another upload; zero width or height means
       there is none. */
    ZelVideoFrame currentFrame;
    ZelMap<struct ZelScene*, uint32_t> scenes;
    ZelSceneTexture* texture;
    ZelAllocator* allocator;
} ZelSceneVideo;

ZelSceneVideo* ZelSceneVideoConstruct(ZelSceneVideo* node, ZelAllocator* allocator);
void ZelSceneVideoDestruct(ZelSceneVideo* node);
ZelBool ZelSceneVideoAddFrame(ZelSceneVideo* node, const ZelVideoFrame* frame);
ZelBool ZelSceneVideoSetDelay(ZelSceneVideo* node, int64_t minimumDelay, int64_t maximumDelay);
ZelBool ZelSceneVideoSetName(ZelSceneVideo* node, const char* text);
ZelBool ZelSceneVideoGetStats(ZelSceneVideo* node, ZelVideoBufferStats* stats);
void ZelSceneVideoFlush(ZelSceneVideo* node);
void ZelSceneVideoSetScalingMode(ZelSceneVideo* node, uint32_t mode);
void ZelSceneVideoSetMirror(ZelSceneVideo* node, ZelBool mirror);
void ZelSceneVideoSetBackgroundColor(ZelSceneVideo* node, const uint8_t* rgb);
void ZelSceneVideoSetBackgroundAlpha(ZelSceneVideo* node, uint8_t alpha);
void ZelSceneVideoSetBorderEnabled(ZelSceneVideo* node, ZelBool enabled);
void ZelSceneVideoSetBorderColor(ZelSceneVideo* node, const uint8_t* rgb);
void ZelSceneVideoSetBorderAlpha(ZelSceneVideo* node, uint8_t alpha);
void ZelSceneVideoSetBorderWidth(ZelSceneVideo* node, double width);
void ZelSceneVideoSetShape(ZelSceneVideo* node, ZelSceneShape* shape);
void ZelSceneVideoSetRect(ZelSceneVideo* node, double x0, double y0, double x1, double y1, double z);
void ZelSceneVideoSetMaxScale(ZelSceneVideo* node, double value);
void ZelSceneVideoResetZoom(ZelSceneVideo* node);
void ZelSceneVideoZoom(ZelSceneVideo* node, double factor);
void ZelSceneVideoSetPan(ZelSceneVideo* node, double x, double y);
void ZelSceneVideoPanBy(ZelSceneVideo* node, double dx, double dy);

#endif
