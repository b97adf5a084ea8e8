#ifndef RENDER_OPENGL_ZELSCENETEXTURE_H
#define RENDER_OPENGL_ZELSCENETEXTURE_H

#include "Zel/Os/ZelAllocator.h"

/* The GL textures of one video node: one RGBA plane or three luminance planes, with two pixel
   buffers per plane when uploads go through them. Filled and drawn by the scene implementation. */

#define ZEL_SCENE_TEXTURE_NONE 0u
#define ZEL_SCENE_TEXTURE_CONVERTED 1u
#define ZEL_SCENE_TEXTURE_RGBA 2u
#define ZEL_SCENE_TEXTURE_YUV 3u

typedef struct ZelSceneTexture
{
    uint32_t width;
    uint32_t height;
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t kind;
    uint32_t format;
    uint32_t textureCount;
    uint32_t textures[3];
    uint32_t planeWidth[3];
    uint32_t planeHeight[3];
    uint32_t bufferCount;
    uint32_t buffers[6];
    uint32_t bufferToggle;
    double cropLeft;
    double cropBottom;
    double cropWidth;
    double cropHeight;
    uint8_t* conversionBuffer;
    uint32_t conversionSize;
    ZelAllocator* allocator;
} ZelSceneTexture;

struct ZelScene;
struct ZelSceneVideo;

ZelSceneTexture* ZelSceneTextureConstruct(ZelSceneTexture* texture, ZelAllocator* allocator);
void ZelSceneTextureFreeConversionBuffer(ZelSceneTexture* texture);
/* Queues every GL name of the node's texture record for deletion on the scene's rendering thread; the
   record can be filled again. */
void ZelSceneTextureRelease(struct ZelSceneVideo* node, struct ZelScene* scene);

#endif
