/*
 * Carries every draw of the scene graph through a table of function pointers, so the same calls
 * work with shaders or with the fixed pipeline. An operation appears both as a slot in the table
 * and as an entry point of the same signature taking the scene. The common struct holds the
 * context, the fonts and the queues of GL names awaiting deletion; the shader form embeds it and
 * adds programs, uniform locations and its own matrix stack. The matrix, polygon-state,
 * vertex-binding and viewport calls come in pairs that must balance. Textures are uploaded first
 * and drawn afterwards through a shape that supplies the geometry.
 */
#ifndef RENDER_OPENGL_ZELOPENGLSCENE_H
#define RENDER_OPENGL_ZELOPENGLSCENE_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelVector.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "render/ZelOpenGlContext.h"
#include "render/ZelOpenGlFont.h"
#include "render/opengl/ZelSceneTexture.h"
#include "render/scene/ZelMatrix.h"

/* The one drawing interface of the scene graph: twenty operations over an OpenGL context, in a
   shader form (OpenGL 2.0) and a fixed-function form (OpenGL 1.1). Every operation runs on the
   thread that has the context current. */

struct ZelScene;
struct ZelSceneViewport;
struct ZelSceneShape;
typedef struct ZelOpenGlScene ZelOpenGlScene;

/* The two allow flags are independent, so a caller can permit either form, both or neither. */
typedef struct ZelSceneOptions
{
    uint8_t allowOpenGl11;
    uint8_t allowOpenGl20;
    /* This is only the request; the upload code tests pixelBuffersEnabled in the scene instead. */
    uint8_t usePixelBuffers;
    uint8_t offscreen;
    uint32_t frameRate;
} ZelSceneOptions;

typedef struct ZelSceneCamera
{
    double width;
    double height;
    double nearPlane;
    double farPlane;
    uint8_t fit;
    uint8_t orthographic;
    double halfWidth;
    double halfHeight;
} ZelSceneCamera;

/* DrawText takes this through a non-const pointer, so a call can hand line figures back as well as
   read them. */
typedef struct ZelSceneTextLineState
{
    uint32_t lineCount;
    double lineHeight;
} ZelSceneTextLineState;

/* The address of the table also serves as a type tag: the RGBA upload compares ops with
   &gZelOpenGlScene20Ops to learn which form it runs in. A scene given a copy of the table would
   fail that test. */
typedef struct ZelSceneImplOps
{
    ZelBool (*InitContext)(ZelOpenGlScene* impl);
    void (*SetProjection)(ZelOpenGlScene* impl, const ZelSceneCamera* camera);
    void (*PushMatrix)(ZelOpenGlScene* impl);
    void (*PopMatrix)(ZelOpenGlScene* impl);
    void (*PushMultMatrix)(ZelOpenGlScene* impl, const float* matrix);
    void (*Translate)(ZelOpenGlScene* impl, double x, double y, double z);
    void (*Scale)(ZelOpenGlScene* impl, double x, double y, double z);
    void (*SetColor)(ZelOpenGlScene* impl, const uint8_t* rgb, uint8_t alpha);
    void (*EnableLighting)(ZelOpenGlScene* impl);
    void (*DisableLighting)(ZelOpenGlScene* impl);
    void (*FillRect)(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1);
    void (*FillGradientRect)(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1,
                             const uint8_t (*colors)[3], const uint8_t* alphas);
    void (*BindVertices)(ZelOpenGlScene* impl, const float* vertices, uint32_t size);
    void (*UnbindVertices)(ZelOpenGlScene* impl);
    /* The fixed-function upload converts the frame to RGBA on the processor first, while the
       shader upload sends three planes and leaves the conversion to the fragment shader. */
    void (*UploadYuvFrame)(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
    void (*UploadRgbaFrame)(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
    /* The matrix here transforms texture coordinates, not vertices. It is sixteen floats in column
       order, so the scale sits at elements 0 and 5 and the translation at 12 and 13; the shader
       form ignores the rest. */
    void (*DrawTexture)(ZelOpenGlScene* impl, ZelSceneTexture* texture, struct ZelSceneShape* shape,
                        const float* matrix);
    void (*SetJitter)(ZelOpenGlScene* impl, double dx, double dy);
    void (*DrawText)(ZelOpenGlScene* impl, const int32_t* text, ZelOpenGlFont* font,
                     ZelSceneTextLineState* lines, ZelBool mask);
    /* The scene struct has no allocator field, so the caller has to supply one here. */
    void (*Destroy)(ZelOpenGlScene* impl, ZelAllocator* allocator);
} ZelSceneImplOps;

struct ZelOpenGlScene
{
    const ZelSceneImplOps* ops;
    ZelOpenGlContext context;
    /* GL names can be deleted only with the context current, which a releasing thread may not
       have. They wait in these two vectors for ZelOpenGlSceneDeleteQueued. */
    ZelVector<uint32_t> texturesToDelete;
    ZelVector<uint32_t> buffersToDelete;
    ZelVector<ZelOpenGlFont*> fonts;
    ZelMutex lock;
    uint8_t fullSizeTextures;
    /* Must be settled before the first upload. A texture gets its buffers only when its kind
       changes, so switching this on later would send an existing texture down the buffer path with
       no buffers. */
    uint8_t pixelBuffersEnabled;
    uint8_t contextInitialised;
    uint8_t offscreen;
    /* Passed to a shape's fill operation as the scene being drawn. */
    struct ZelScene* owner;
    struct ZelSceneViewport* currentViewport;
};

/* Must equal the literal size of matrixStack in the vertex shaders, since the C++ arrays and the
   GLSL array are indexed alike. */
#define ZEL_SCENE_STACK_DEPTH 32

/* Uniforms belong to one program, so each program needs its own locations for the matrix stack and
   for the index that selects a matrix in it. */
typedef struct ZelOpenGlSceneProgram
{
    uint32_t program;
    int32_t matrixStack[ZEL_SCENE_STACK_DEPTH];
    int32_t stackIndex;
} ZelOpenGlSceneProgram;

/* Operations receive a ZelOpenGlScene pointer; with base as the first member, that address is also
   the address of the whole shader scene. */
typedef struct ZelOpenGlScene20
{
    ZelOpenGlScene base;
    ZelOpenGlSceneProgram colorProgram;
    /* Both this and colorLocation belong to colorProgram: no other program declares these
       uniforms. */
    int32_t jitterLocation;
    int32_t colorLocation;
    ZelOpenGlSceneProgram gradientProgram;
    ZelOpenGlSceneProgram yuvProgram;
    /* The YUV and RGBA programs share a vertex shader but are linked separately, so texMatrix has
       a location in each. */
    int32_t yuvTexMatrix;
    ZelOpenGlSceneProgram rgbaProgram;
    int32_t rgbaTexMatrix;
    ZelMatrix matrices[ZEL_SCENE_STACK_DEPTH];
    uint32_t stackTop;
    uint32_t vertexBuffer;
    /* Pushes refused at the top of the stack, undone by the pops that match them. */
    uint32_t refusedPushes;
    uint8_t overflowLogged;
} ZelOpenGlScene20;

extern const ZelSceneImplOps gZelOpenGlScene11Ops;
extern const ZelSceneImplOps gZelOpenGlScene20Ops;

ZelOpenGlScene* ZelSceneImplCreate(struct ZelScene* scene, const unsigned long* window, uint32_t width,
                                   uint32_t height, const ZelSceneOptions* options, struct ZelScene* share,
                                   ZelAllocator* allocator);
/* Serves both forms: the caller brings the storage, the operation table and the lowest acceptable
   GL version, such as 2 and 0 for shaders. */
ZelOpenGlScene* ZelOpenGlSceneConstruct(ZelOpenGlScene* impl, const ZelSceneImplOps* ops, uint32_t minimumMajor,
                                        uint32_t minimumMinor, struct ZelScene* owner, const unsigned long* window,
                                        uint32_t width, uint32_t height, const ZelSceneOptions* options,
                                        struct ZelScene* share, ZelAllocator* allocator);
void ZelOpenGlSceneCheckError(const char* label);
/* Queues GL names for deletion on the rendering thread; any thread. */
void ZelOpenGlSceneQueueDeletion(ZelOpenGlScene* impl, const uint32_t* textures, uint32_t textureCount,
                                 const uint32_t* buffers, uint32_t bufferCount);

/* Entry points of the twenty operations. */
ZelBool ZelOpenGlSceneInitContext(ZelOpenGlScene* impl);
void ZelOpenGlSceneSetProjection(ZelOpenGlScene* impl, const ZelSceneCamera* camera);
void ZelOpenGlScenePushMatrix(ZelOpenGlScene* impl);
void ZelOpenGlScenePopMatrix(ZelOpenGlScene* impl);
/* There is no separate pop for this; ZelOpenGlScenePopMatrix undoes it like a plain push. */
void ZelOpenGlScenePushMultMatrix(ZelOpenGlScene* impl, const float* matrix);
void ZelOpenGlSceneTranslate(ZelOpenGlScene* impl, double x, double y, double z);
void ZelOpenGlSceneScale(ZelOpenGlScene* impl, double x, double y, double z);
void ZelOpenGlSceneSetColor(ZelOpenGlScene* impl, const uint8_t* rgb, uint8_t alpha);
void ZelOpenGlSceneEnableLighting(ZelOpenGlScene* impl);
void ZelOpenGlSceneDisableLighting(ZelOpenGlScene* impl);
void ZelOpenGlSceneFillRect(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1);
void ZelOpenGlSceneFillGradientRect(ZelOpenGlScene* impl, double x0, double y0, double x1, double y1,
                                    const uint8_t (*colors)[3], const uint8_t* alphas);
void ZelOpenGlSceneBindVertices(ZelOpenGlScene* impl, const float* vertices, uint32_t size);
void ZelOpenGlSceneUnbindVertices(ZelOpenGlScene* impl);
void ZelOpenGlSceneUploadYuvFrame(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
void ZelOpenGlSceneUploadRgbaFrame(ZelOpenGlScene* impl, ZelSceneTexture* texture, const ZelVideoFrame* frame);
void ZelOpenGlSceneDrawTexture(ZelOpenGlScene* impl, ZelSceneTexture* texture, struct ZelSceneShape* shape,
                               const float* matrix);
void ZelOpenGlSceneSetJitter(ZelOpenGlScene* impl, double dx, double dy);
void ZelOpenGlSceneDrawText(ZelOpenGlScene* impl, const int32_t* text, ZelOpenGlFont* font,
                            ZelSceneTextLineState* lines, ZelBool mask);
void ZelOpenGlSceneDestroy(ZelOpenGlScene* impl, ZelAllocator* allocator);

/* The few state changes nodes and the render pass make beside the operations. */
#define ZEL_SCENE_DRAW_TRIANGLE_FAN 0u
#define ZEL_SCENE_DRAW_TRIANGLE_STRIP 1u
/* Clipping to a shape uses the modes in turn: clear over the area, mark with the shape, test while
   drawing the contents, then off. Without the clear, ones left by an earlier shape would still
   pass. */
#define ZEL_SCENE_STENCIL_OFF 0u
#define ZEL_SCENE_STENCIL_CLEAR 1u /* always passes; zero where drawn */
#define ZEL_SCENE_STENCIL_MARK 2u  /* never passes; one where drawn, no colour */
#define ZEL_SCENE_STENCIL_TEST 3u  /* passes where one */
/* The mode is a ZEL_SCENE_DRAW_ value, not a GL constant; GL itself reads 0 as points and 1 as
   lines. */
void ZelOpenGlSceneDrawArrays(ZelOpenGlScene* impl, uint32_t mode, int32_t first, int32_t count);
/* Indices are 16 bits wide, so one call can reach vertices 0 to 65535 at most. */
void ZelOpenGlSceneDrawElements(ZelOpenGlScene* impl, uint32_t mode, int32_t count, const uint16_t* indices);
void ZelOpenGlSceneSetBlending(ZelOpenGlScene* impl, ZelBool on);
void ZelOpenGlSceneSetStencil(ZelOpenGlScene* impl, uint32_t mode);
void ZelOpenGlSceneSetPolygonOffset(ZelOpenGlScene* impl, ZelBool on);
void ZelOpenGlScenePushPolygonState(ZelOpenGlScene* impl);
void ZelOpenGlScenePopPolygonState(ZelOpenGlScene* impl);
/* Depth function, blend function and polygon offset of a freshly initialised context. */
void ZelOpenGlSceneSetDefaultState(ZelOpenGlScene* impl);
void ZelOpenGlSceneDeleteQueued(ZelOpenGlScene* impl);
void ZelOpenGlSceneBeginViewport(ZelOpenGlScene* impl, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ZelBool clear, const uint8_t* clearColor, ZelBool depthTest);
void ZelOpenGlSceneEndViewport(ZelOpenGlScene* impl);
/* Rows bottom-up, as OpenGL counts them. */
void ZelOpenGlSceneReadPixels(ZelOpenGlScene* impl, uint32_t width, uint32_t height, uint8_t* rgba);

#endif
