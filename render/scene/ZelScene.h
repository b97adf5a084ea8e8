#ifndef RENDER_SCENE_ZELSCENE_H
#define RENDER_SCENE_ZELSCENE_H

#include "Zel/Os/ZelThread.h"
#include "render/opengl/ZelOpenGlScene.h"
#include "render/scene/ZelSceneNode.h"

/* A scene graph drawn into one window (or off screen) at a fixed frame rate by its "Scene" thread,
   through viewports: rectangles of the window, each with a camera, a background and a root group. */

typedef struct ZelScene ZelScene;
typedef struct ZelSceneViewport ZelSceneViewport;

typedef void (*ZelScenePreRenderCallback)(ZelScene* scene, uint32_t frameNumber, void* userData);
typedef void (*ZelSceneFrameCallback)(ZelScene* scene, const ZelVideoFrame* frame, uint32_t frameNumber,
                                      void* userData);
typedef void (*ZelSceneViewportPreRenderCallback)(const ZelSharedPtr* viewport, uint32_t frameNumber,
                                                  void* userData);
/* The monotonic clock in ns and the pacing sleep; tests replace them. */
typedef ZelTime (*ZelSceneClock)(void* context);
typedef void (*ZelSceneSleep)(void* context, ZelTime duration);

struct ZelScene
{
    ZelMutex lock;
    unsigned long window;
    ZelVector<ZelSharedPtr> viewports;
    uint32_t width;
    uint32_t height;
    uint8_t resized;
    uint32_t threadState;
    uint8_t drawableLost; /* its window went: the scene draws no more */
    uint32_t frameNumber;
    uint32_t framesSinceReport;
    uint32_t totalFrames;
    uint32_t pixelsSinceReport;
    uint32_t totalPixels;
    int64_t nextFrameTime;
    int64_t lastReportTime;
    int64_t frameInterval;
    int64_t averageFrameTime;
    ZelScenePreRenderCallback preRenderCallback;
    ZelSceneFrameCallback frameCallback;
    void* userData;
    ZelOpenGlScene* impl;
    ZelAllocator* allocator;
    ZelThread thread;
    ZelSceneClock clock;
    ZelSceneSleep sleep;
    void* clockContext;
};

typedef struct ZelSceneViewportRect
{
    int32_t x0, y0, x1, y1;
} ZelSceneViewportRect;

struct ZelSceneViewport
{
    ZelMutex lock;
    ZelSceneViewportRect rect;
    ZelSceneCamera camera;
    uint8_t clearColor[3];
    uint8_t enabled;
    uint8_t clear;
    uint8_t depthTest;
    ZelSceneGroup root;
    ZelSceneViewportPreRenderCallback preRenderCallback;
    void* userData;
};

ZelScene* ZelSceneConstruct(ZelScene* scene, const unsigned long* window, uint32_t width, uint32_t height,
                            const ZelSceneOptions* options, ZelScene* share, void* userData, ZelAllocator* allocator);
void ZelSceneDestruct(ZelScene* scene);
ZelBool ZelSceneStart(ZelScene* scene);
void ZelSceneStop(ZelScene* scene);
void ZelSceneSetSize(ZelScene* scene, uint32_t width, uint32_t height);
/* Nothing to do: every frame time repaints. */
void ZelSceneInvalidate(ZelScene* scene);
void ZelSceneReset(ZelScene* scene);
void ZelSceneSetPreRenderCallback(ZelScene* scene, ZelScenePreRenderCallback callback);
void ZelSceneSetFrameCallback(ZelScene* scene, ZelSceneFrameCallback callback);
/* Before the thread starts. */
void ZelSceneSetClock(ZelScene* scene, ZelSceneClock clock, ZelSceneSleep sleep, void* context);
ZelBool ZelSceneAddViewport(ZelScene* scene, const ZelSharedPtr* viewport);
void ZelSceneRemoveViewport(ZelScene* scene, const ZelSharedPtr* viewport);
uint32_t ZelSceneGetFrameCount(ZelScene* scene);
uint32_t ZelSceneGetPixelCount(ZelScene* scene);
int64_t ZelSceneGetAverageFrameTime(ZelScene* scene);
ZelBool ZelSceneRender(ZelScene* scene);
ZelBool ZelSceneRenderLocked(ZelScene* scene);
ZelOpenGlFont* ZelSceneGetFont_(ZelScene* scene, const ZelSharedPtr* font);
void ZelSceneFreeFonts_(ZelScene* scene);
/* One frame: drawn, counted, paced, swapped and read back. */
ZelBool ZelSceneRender_(ZelScene* scene, ZelVector<ZelSharedPtr>* scratch, ZelBool forceResize);
/* The monotonic time of the scene's clock, in ns. */
ZelTime ZelSceneGetTime(ZelScene* scene);

ZelSharedPtr* ZelSceneViewportConstruct(ZelSharedPtr* handle, void* userData, ZelAllocator* allocator);
void ZelSceneViewportSetRect(ZelSceneViewport* viewport, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ZelSceneViewportSetOrthographic(ZelSceneViewport* viewport, double width, double height, double nearPlane,
                                     double farPlane, ZelBool fit);
void ZelSceneViewportSetPerspective(ZelSceneViewport* viewport, double width, double height, double nearPlane,
                                    double farPlane, ZelBool fit);
void ZelSceneViewportSetClearColor(ZelSceneViewport* viewport, const uint8_t* rgb);
void ZelSceneViewportSetEnabled(ZelSceneViewport* viewport, ZelBool enabled);
void ZelSceneViewportSetClear(ZelSceneViewport* viewport, ZelBool clear);
void ZelSceneViewportSetDepthTest(ZelSceneViewport* viewport, ZelBool depthTest);
void ZelSceneViewportSetPreRenderCallback(ZelSceneViewport* viewport, ZelSceneViewportPreRenderCallback callback);
/* The camera's half extents for a viewport of w × h pixels. */
void ZelSceneCameraDerive_(ZelSceneCamera* camera, int32_t w, int32_t h);
/* The GL viewport (x, y, width, height) of a viewport rectangle: y flipped, scaled and truncated. */
void ZelSceneViewportGlRect_(const ZelSceneViewportRect* rect, uint32_t sceneHeight, float scale, int32_t* gl);
/* The pick ray of a window pixel, in camera space: near and far points of three floats. */
void ZelSceneViewportPickRay_(ZelSceneViewport* viewport, int32_t x, int32_t y, float* nearPoint, float* farPoint);
ZelBool ZelSceneViewportPointerEvent(const ZelSharedPtr* handle, int32_t x, int32_t y, void* eventData);

#endif
