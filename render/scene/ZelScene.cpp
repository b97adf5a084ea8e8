/*
 * Runs a scene: frames that draw a list of viewports through an OpenGL context, on the scene's own
 * thread or one at a time for a caller. Both ways lead to ZelSceneRender_, which applies a pending
 * resize, copies the viewport list, draws each node tree, paces itself by the scene's clock and
 * swaps buffers. scene->lock guards the list, size, counters and thread state, and each viewport's
 * own lock guards its rectangle, camera and flags. Pointer events go from a viewport position
 * through a pick ray to the node tree.
 */
#include "render/scene/ZelScene.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelTime.h"
#include "render/ZelWindow.h"

#include <limits.h>
#include <new>
#include <string.h>

static ZelLogCategoryCache gUiCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelUi", "User interface library");
#define LOG_(level, ...) ZEL_LOG(ZEL_LOGLEVEL_##level, ZelLogCategoryCacheGet(&gUiCategory_), __VA_ARGS__)

static ZelTime MonotonicClock_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

static void MonotonicSleep_(void*, ZelTime duration)
{
    ZelThreadSleep(duration);
}

ZelTime ZelSceneGetTime(ZelScene* scene)
{
    return scene->clock(scene->clockContext);
}

// Scene sizes times this factor give pixels. Without a window the factor is 1.
static float ScaleFactor_(const ZelScene* scene)
{
    return scene->window != 0 ? ZelWindowGetScaleFactorOfHandle(scene->window) : 1.0f;
}

// The cast is unchecked, so handles given to a scene must come from ZelSceneViewportConstruct.
static ZelSceneViewport* Viewport_(const ZelSharedPtr* handle)
{
    return static_cast<ZelSceneViewport*>(handle->object);
}

// Fills the caller's storage and returns NULL, with vector and mutex undone, when the
// implementation cannot be made. Fields not set below start as 0 or null.
ZelScene* ZelSceneConstruct(ZelScene* scene, const unsigned long* window, uint32_t width, uint32_t height,
                            const ZelSceneOptions* options, ZelScene* share, void* userData, ZelAllocator* allocator)
{
    memset(static_cast<void*>(scene), 0, sizeof(*scene));
    ZelMutexConstruct(&scene->lock);
    scene->window = window != NULL ? *window : 0;
    ZelVectorConstructDefault(&scene->viewports, allocator);
    scene->width = width;
    scene->height = height;
    scene->clock = MonotonicClock_;
    scene->sleep = MonotonicSleep_;
    // Needs the clock set just above.
    scene->nextFrameTime = scene->lastReportTime = ZelSceneGetTime(scene);
    // A missing or zero rate means 60, which gives 1000000000 / 60 = 16666666 ns per frame.
    uint32_t rate = options != NULL && options->frameRate != 0 ? options->frameRate : 60;
    scene->frameInterval = 1000000000LL / rate;
    // Stands for "not measured yet" until the first report.
    scene->averageFrameTime = INT64_MAX;
    scene->resized = 1;
    scene->userData = userData;
    scene->allocator = allocator;
    scene->impl = ZelSceneImplCreate(scene, window, width, height, options, share, allocator);
    if (scene->impl == NULL)
    {
        ZelVectorDestruct(&scene->viewports);
        ZelMutexDestruct(&scene->lock);
        return NULL;
    }
    return scene;
}

static void DetachRoots_(ZelScene* scene)
{
    for (ZelSharedPtr* v = scene->viewports.begin; v != scene->viewports.end; ++v)
        Viewport_(v)->root.base.ops->detach(&Viewport_(v)->root.base, scene, 1);
}

// The thread is stopped first, so that it no longer draws and this thread can take over the
// context.
void ZelSceneDestruct(ZelScene* scene)
{
    ZelSceneStop(scene);
    ZelMutexLock(&scene->lock);
    DetachRoots_(scene);
    ZelMutexUnlock(&scene->lock);
    /* Fonts and queued names belong to the context: free them with it current. */
    ZelBool current = ZelOpenGlContextMakeCurrent(&scene->impl->context);
    if (!current)
        LOG_(WARNING, "Scene destruct: unable to make the context current, its textures are left behind");
    ZelSceneFreeFonts_(scene);
    if (current)
    {
        ZelOpenGlSceneDeleteQueued(scene->impl);
        ZelOpenGlContextReleaseCurrent(&scene->impl->context);
    }
    ZelOpenGlSceneDestroy(scene->impl, scene->allocator);
    scene->impl = NULL;
    ZelVectorDestruct(&scene->viewports);
    ZelMutexDestruct(&scene->lock);
}

// Keeps the context current for the thread's whole life and reuses one scratch list. If the
// context cannot be made current the thread ends, but threadState stays 1 until ZelSceneStop joins
// it.
static uint32_t ZelSceneThread_(ZelThread*, void* data)
{
    ZelScene* scene = static_cast<ZelScene*>(data);
    if (!ZelOpenGlContextMakeCurrent(&scene->impl->context))
    {
        LOG_(ERROR, "Scene thread: unable to make the context current");
        return 1;
    }
    ZelVector<ZelSharedPtr> scratch;
    ZelVectorConstructDefault(&scratch, scene->allocator);
    for (;;)
    {
        ZelMutexLock(&scene->lock);
        /* A lost window ends the drawing at once; the owner's stop still joins this thread. */
        const bool draw = scene->threadState == 1 && !scene->drawableLost;
        ZelMutexUnlock(&scene->lock);
        if (!draw)
            break;
        ZelSceneRender_(scene, &scratch, ZEL_FALSE);
    }
    ZelVectorDestruct(&scratch);
    ZelOpenGlContextReleaseCurrent(&scene->impl->context);
    return 0;
}

// threadState is 0 without a thread, 1 while it runs and 2 while it is being stopped. Any state
// but 0 returns true without starting another.
ZelBool ZelSceneStart(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    if (scene->threadState != 0)
    {
        ZelMutexUnlock(&scene->lock);
        return ZEL_TRUE;
    }
    if (ZelThreadConstruct(&scene->thread, "Scene", ZelThreadGetNormalPriority(), 0, ZelSceneThread_, scene) == NULL)
    {
        ZelMutexUnlock(&scene->lock);
        return ZEL_FALSE;
    }
    // The lock is held until the start has succeeded or been undone, so the new thread cannot read
    // threadState before it is settled.
    scene->threadState = 1;
    if (!ZelThreadStart(&scene->thread))
    {
        scene->threadState = 0;
        ZelThreadDestruct(&scene->thread);
        ZelMutexUnlock(&scene->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&scene->lock);
    return ZEL_TRUE;
}

// Returns at once unless the state is 1, so a repeated call does no harm. Callbacks on the scene
// thread must not call it, as the thread would join itself.
void ZelSceneStop(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    if (scene->threadState != 1)
    {
        ZelMutexUnlock(&scene->lock);
        return;
    }
    scene->threadState = 2;
    // Released before the join, because the thread takes this lock on each pass to see the new
    // state; holding it would deadlock.
    ZelMutexUnlock(&scene->lock);
    ZelThreadJoin(&scene->thread);
    ZelThreadDestruct(&scene->thread);
    ZelMutexLock(&scene->lock);
    scene->threadState = 0;
    ZelMutexUnlock(&scene->lock);
}

// Only records the size; the next ZelSceneRender_ resizes the context on the thread that has it
// current.
void ZelSceneSetSize(ZelScene* scene, uint32_t width, uint32_t height)
{
    ZelMutexLock(&scene->lock);
    scene->width = width;
    scene->height = height;
    scene->resized = 1;
    ZelMutexUnlock(&scene->lock);
}

void ZelSceneInvalidate(ZelScene*) {}

// Detaches and reattaches the roots in one hold of the lock, so no frame copies the list halfway
// through. Clearing contextInitialised makes the next drawn frame set the context up again.
void ZelSceneReset(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    DetachRoots_(scene);
    ZelSceneFreeFonts_(scene);
    scene->impl->contextInitialised = 0;
    for (ZelSharedPtr* v = scene->viewports.begin; v != scene->viewports.end; ++v)
        Viewport_(v)->root.base.ops->attach(&Viewport_(v)->root.base, scene, 1);
    ZelMutexUnlock(&scene->lock);
}

void ZelSceneSetPreRenderCallback(ZelScene* scene, ZelScenePreRenderCallback callback)
{
    ZelMutexLock(&scene->lock);
    scene->preRenderCallback = callback;
    ZelMutexUnlock(&scene->lock);
}

void ZelSceneSetFrameCallback(ZelScene* scene, ZelSceneFrameCallback callback)
{
    ZelMutexLock(&scene->lock);
    scene->frameCallback = callback;
    ZelMutexUnlock(&scene->lock);
}

void ZelSceneSetClock(ZelScene* scene, ZelSceneClock clock, ZelSceneSleep sleep, void* context)
{
    ZelMutexLock(&scene->lock);
    scene->clock = clock;
    scene->sleep = sleep;
    scene->clockContext = context;
    // Times from the old clock cannot be compared with the new one's, so schedule and report start
    // afresh. The clock runs with scene->lock held and must not call functions that take it.
    scene->nextFrameTime = scene->lastReportTime = clock(context);
    ZelMutexUnlock(&scene->lock);
}

ZelBool ZelSceneAddViewport(ZelScene* scene, const ZelSharedPtr* viewport)
{
    ZelMutexLock(&scene->lock);
    ZelBool added = ZelVectorPushBack(&scene->viewports, viewport);
    // Attached under the same lock as the insertion, so no frame can copy the list and draw a root
    // that is not attached yet.
    if (added)
        Viewport_(viewport)->root.base.ops->attach(&Viewport_(viewport)->root.base, scene, 1);
    ZelMutexUnlock(&scene->lock);
    return added;
}

// Matches by object, so another handle to the same viewport will do, and removes the first match
// alone. A frame under way has its own copy of the list and may still draw the viewport.
void ZelSceneRemoveViewport(ZelScene* scene, const ZelSharedPtr* viewport)
{
    ZelMutexLock(&scene->lock);
    for (ZelSharedPtr* v = scene->viewports.begin; v != scene->viewports.end; ++v)
        if (v->object == viewport->object)
        {
            Viewport_(v)->root.base.ops->detach(&Viewport_(v)->root.base, scene, 1);
            ZelVectorErase(&scene->viewports, v);
            break;
        }
    ZelMutexUnlock(&scene->lock);
}

uint32_t ZelSceneGetFrameCount(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    uint32_t value = scene->totalFrames;
    ZelMutexUnlock(&scene->lock);
    return value;
}

// Counts width × height per frame, before scaling. The 32-bit result wraps: at 1920 × 1080, or
// 2073600 per frame, in the 2072nd frame.
uint32_t ZelSceneGetPixelCount(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    uint32_t value = scene->totalPixels;
    ZelMutexUnlock(&scene->lock);
    return value;
}

int64_t ZelSceneGetAverageFrameTime(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    int64_t value = scene->averageFrameTime;
    ZelMutexUnlock(&scene->lock);
    return value;
}

// Draws one frame on the calling thread. The result tells whether the context could be taken and
// given back, not whether the frame was drawn.
ZelBool ZelSceneRender(ZelScene* scene)
{
    if (!ZelOpenGlContextMakeCurrent(&scene->impl->context))
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> scratch;
    ZelVectorConstructDefault(&scratch, scene->allocator);
    ZelSceneRender_(scene, &scratch, ZEL_FALSE);
    ZelVectorDestruct(&scratch);
    return ZelOpenGlContextReleaseCurrent(&scene->impl->context);
}

// Leaves making the context current to the caller, holds impl->lock for the frame and returns the
// frame's own result.
ZelBool ZelSceneRenderLocked(ZelScene* scene)
{
    ZelVector<ZelSharedPtr> scratch;
    ZelVectorConstructDefault(&scratch, scene->allocator);
    ZelMutexLock(&scene->impl->lock);
    ZelBool result = ZelSceneRender_(scene, &scratch, ZEL_FALSE);
    ZelMutexUnlock(&scene->impl->lock);
    ZelVectorDestruct(&scratch);
    return result;
}

// Looks a font up by object identity and builds it on the first request. impl->fonts owns it, so
// the pointer lasts until ZelSceneFreeFonts_ and callers must not free it. On failure everything
// made so far is undone.
ZelOpenGlFont* ZelSceneGetFont_(ZelScene* scene, const ZelSharedPtr* font)
{
    ZelOpenGlScene* impl = scene->impl;
    for (ZelOpenGlFont** f = impl->fonts.begin; f != impl->fonts.end; ++f)
        if ((*f)->font.object == font->object)
            return *f;
    ZelOpenGlFont* made = static_cast<ZelOpenGlFont*>(ZelAllocatorAllocate(scene->allocator, sizeof(ZelOpenGlFont)));
    if (made == NULL)
        return NULL;
    if (ZelOpenGlFontConstruct(made, &impl->context, font, scene->allocator) == NULL)
    {
        ZelAllocatorDeallocate(scene->allocator, made, sizeof(ZelOpenGlFont));
        return NULL;
    }
    if (!ZelVectorPushBack(&impl->fonts, &made))
    {
        ZelOpenGlFontDestruct(made);
        ZelAllocatorDeallocate(scene->allocator, made, sizeof(ZelOpenGlFont));
        return NULL;
    }
    return made;
}

void ZelSceneFreeFonts_(ZelScene* scene)
{
    ZelOpenGlScene* impl = scene->impl;
    for (ZelOpenGlFont** f = impl->fonts.begin; f != impl->fonts.end; ++f)
    {
        ZelOpenGlFontDestruct(*f);
        ZelAllocatorDeallocate(scene->allocator, *f, sizeof(ZelOpenGlFont));
    }
    ZelVectorClear(&impl->fonts);
}

// Derives half extents with the viewport's aspect ratio. With fit the whole camera rectangle stays
// visible; without it the rectangle fills the viewport and is cropped. For a 16 × 9 camera in a
// 100 × 100 viewport, 1600 > 900, so fit goes by the width and gives 8 by 8, while no fit goes by
// the height and gives 4.5 by 4.5. w and h must not be 0.
void ZelSceneCameraDerive_(ZelSceneCamera* camera, int32_t w, int32_t h)
{
    ZelBool wider = camera->width * h > camera->height * w;
    if (wider == (camera->fit != 0))
    {
        camera->halfWidth = camera->width / 2;
        camera->halfHeight = camera->halfWidth * h / w;
    }
    else
    {
        camera->halfHeight = camera->height / 2;
        camera->halfWidth = camera->halfHeight * w / h;
    }
}

// Turns a rectangle measured from the top left into x, y, width and height from the bottom left,
// in pixels. With sceneHeight 600, scale 2 and corners (10, 20) and (110, 70), gl is 20, (600 -
// 70) × 2 = 1060, 200, 100.
void ZelSceneViewportGlRect_(const ZelSceneViewportRect* r, uint32_t sceneHeight, float s, int32_t* gl)
{
    gl[0] = (int32_t)(r->x0 * s);
    gl[1] = (int32_t)(((int32_t)sceneHeight - r->y1) * s);
    gl[2] = (int32_t)((r->x1 - r->x0) * s);
    gl[3] = (int32_t)((r->y1 - r->y0) * s);
}

static void DrawViewport_(ZelScene* scene, const ZelSharedPtr* handle, uint32_t sceneHeight)
{
    ZelSceneViewport* viewport = Viewport_(handle);
    ZelOpenGlScene* impl = scene->impl;
    ZelMutexLock(&viewport->lock);
    const ZelSceneViewportRect r = viewport->rect;
    // Skipping empty rectangles also keeps zero divisors out of ZelSceneCameraDerive_.
    if (!viewport->enabled || r.x1 == r.x0 || r.y1 == r.y0)
    {
        ZelMutexUnlock(&viewport->lock);
        return;
    }
    int32_t gl[4];
    ZelSceneViewportGlRect_(&r, sceneHeight, ScaleFactor_(scene), gl);
    ZelOpenGlSceneBeginViewport(impl, gl[0], gl[1], gl[2], gl[3], viewport->clear, viewport->clearColor,
                                viewport->depthTest);
    ZelSceneCameraDerive_(&viewport->camera, r.x1 - r.x0, r.y1 - r.y0);
    ZelOpenGlSceneSetProjection(impl, &viewport->camera);
    // Released before the nodes are drawn, so a long draw does not block the viewport's setters.
    ZelMutexUnlock(&viewport->lock);
    impl->currentViewport = viewport;
    ZelSceneNodeRender(&viewport->root.base, scene);
    impl->currentViewport = NULL;
    ZelOpenGlSceneEndViewport(impl);
}

// The frame lives on this stack and is destroyed once the callback returns, so the callback must
// not keep its address.
static void ReadBack_(ZelScene* scene, ZelSceneFrameCallback callback, uint32_t width, uint32_t height,
                      uint32_t frameNumber)
{
    const float s = ScaleFactor_(scene);
    uint32_t w = (uint32_t)(width * s), h = (uint32_t)(height * s);
    ZelVideoFrame frame;
    /* An empty drawable still reports its frame, as an empty picture. */
    ZelVideoFrame* made = w != 0 && h != 0
                              ? ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_RGBA, w, h, NULL, 0, NULL, scene->allocator)
                              : ZelVideoFrameConstructDefault(&frame, scene->allocator);
    if (made == NULL)
    {
        LOG_(ERROR, "Unable to make a %ux%u frame for read-back", w, h);
        return;
    }
    if (w != 0 && h != 0)
        ZelOpenGlSceneReadPixels(scene->impl, w, h, ZelVideoFrameGetPlaneData(&frame, 0));
    callback(scene, &frame, frameNumber, scene->userData);
    ZelVideoFrameDestruct(&frame);
}

// Tests and sets the flag in one hold of the lock, so only the first caller logs the loss.
static void LoseDrawable_(ZelScene* scene)
{
    ZelMutexLock(&scene->lock);
    const bool first = !scene->drawableLost;
    scene->drawableLost = 1;
    ZelMutexUnlock(&scene->lock);
    if (first)
        LOG_(WARNING, "Scene: its window is gone, drawing stops");
}

// The callback is read under the lock but called without it, so it may use the viewport's own
// setters.
static void ViewportPreRender_(ZelSharedPtr* handle, uint32_t frameNumber)
{
    ZelSceneViewport* viewport = Viewport_(handle);
    ZelMutexLock(&viewport->lock);
    ZelSceneViewportPreRenderCallback callback = viewport->preRenderCallback;
    ZelMutexUnlock(&viewport->lock);
    if (callback != NULL)
        callback(handle, frameNumber, viewport->userData);
}

// Needs the context current on this thread. Returns false when the window is lost or the resize or
// swap fails. The scene's callbacks are read once at the start, so replacing one during a frame
// counts from the next.
ZelBool ZelSceneRender_(ZelScene* scene, ZelVector<ZelSharedPtr>* scratch, ZelBool forceResize)
{
    ZelOpenGlScene* impl = scene->impl;
    ZelOpenGlSceneCheckError("Before ZelSceneRender_");
    ZelMutexLock(&scene->lock);
    ZelScenePreRenderCallback preRender = scene->preRenderCallback;
    ZelSceneFrameCallback frameCallback = scene->frameCallback;
    uint32_t frameNumber = scene->frameNumber;
    const bool lost = scene->drawableLost != 0;
    ZelMutexUnlock(&scene->lock);
    if (lost)
        return ZEL_FALSE;
    /* Asked before drawing: the software rasteriser, told a destroyed window's size by a failed
       request, may send no image for the swap to fail on, or write past its buffers. */
    if (!ZelOpenGlContextHasWindow(&impl->context))
    {
        LoseDrawable_(scene);
        return ZEL_FALSE;
    }
    // Called without the lock, so it can add viewports or set the size and see that take effect in
    // this same frame.
    if (preRender != NULL)
        preRender(scene, frameNumber, scene->userData);

    ZelMutexLock(&scene->lock);
    if (scene->resized || forceResize)
    {
        if (!ZelOpenGlContextResize(&impl->context))
        {
            // resized stays set, so the next frame tries again.
            ZelMutexUnlock(&scene->lock);
            return ZEL_FALSE;
        }
        scene->resized = 0;
    }
    const uint32_t width = scene->width, height = scene->height;
    // A zero size skips the drawing but not the counting, pacing and swap below.
    if (width != 0 && height != 0)
    {
        if (!impl->contextInitialised)
        {
            if (!ZelOpenGlSceneInitContext(impl))
                LOG_(ERROR, "OpenGlInitContext Failed");
            ZelOpenGlSceneCheckError("After InitContext");
            ZelOpenGlSceneSetDefaultState(impl);
            impl->contextInitialised = 1;
        }
        ZelOpenGlSceneDeleteQueued(impl);
        ZelVectorClear(scratch);
        // Copied handles let the lock go during drawing, while other threads add or remove
        // viewports.
        for (ZelSharedPtr* v = scene->viewports.begin; v != scene->viewports.end; ++v)
            if (!ZelVectorPushBack(scratch, v))
                LOG_(ERROR, "Unable to copy the viewport list");
        ZelMutexUnlock(&scene->lock);
        for (ZelSharedPtr* v = scratch->begin; v != scratch->end; ++v)
        {
            ViewportPreRender_(v, frameNumber);
            DrawViewport_(scene, v, height);
        }
        /* Handles are released after the frame, so a viewport removed meanwhile dies here. */
        ZelVectorClear(scratch);
        ZelOpenGlSceneCheckError("After SceneRender");
        ZelMutexLock(&scene->lock);
    }
    scene->framesSinceReport += 1;
    scene->totalFrames += 1;
    scene->pixelsSinceReport += width * height;
    scene->totalPixels += width * height;

    /* A late frame restarts the schedule instead of catching up. */
    const ZelTime now = ZelSceneGetTime(scene);
    // nextFrameTime is the start of the current slot. With an interval of 16666666 ns and 4000000
    // ns gone, the pause is 12666666 ns and the slot moves on by exactly one interval, so small
    // errors do not add up. elapsed is negative if the last sleep ended early, which lengthens the
    // pause.
    const int64_t elapsed = now - scene->nextFrameTime;
    int64_t pause = 0;
    if (elapsed < scene->frameInterval)
    {
        pause = scene->frameInterval - elapsed;
        scene->nextFrameTime += scene->frameInterval;
    }
    else
        scene->nextFrameTime = now;
    // Reports cover a little over 3 s. For 180 frames in 3010000000 ns the average is 16722222 ns,
    // and whole-number division logs 59 FPS.
    if (now - scene->lastReportTime > 3000000000LL)
    {
        const int64_t span = now - scene->lastReportTime;
        scene->averageFrameTime = span / (scene->framesSinceReport != 0 ? scene->framesSinceReport : 1);
        uint64_t pps = (uint64_t)scene->pixelsSinceReport * 1000000000ULL / (uint64_t)span;
        uint64_t fps = scene->averageFrameTime > 0 ? 1000000000ULL / (uint64_t)scene->averageFrameTime : 0;
        LOG_(INFO, "FPS: %u, PPS: %u", (unsigned)fps, (unsigned)pps);
        scene->lastReportTime = now;
        scene->framesSinceReport = 0;
        scene->pixelsSinceReport = 0;
    }
    scene->frameNumber += 1;
    ZelMutexUnlock(&scene->lock);
    // Sleeps without the lock, so other threads are not held up, and before the swap, so the
    // picture appears at the end of its slot.
    if (pause > 0)
        scene->sleep(scene->clockContext, pause);

    /* The window can also go between the check above and the swap. */
    if (!ZelOpenGlContextSwapBuffers(&impl->context))
    {
        LoseDrawable_(scene);
        return ZEL_FALSE;
    }
    if (frameCallback != NULL)
        ReadBack_(scene, frameCallback, width, height, frameNumber);
    return ZEL_TRUE;
}

/* ---- viewports ---- */

static void ViewportDelete_(void* object, ZelAllocator* allocator)
{
    // The size given back must match the one allocated, and the allocator must be the one the
    // viewport came from.
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(object);
    ZelSceneGroupDestruct(&viewport->root);
    ZelMutexDestruct(&viewport->lock);
    ZelAllocatorDeallocate(allocator, viewport, sizeof(*viewport));
}

// Returns NULL with the earlier steps undone when one fails. A new viewport is enabled and clears,
// but covers only 1 × 1 until ZelSceneViewportSetRect.
ZelSharedPtr* ZelSceneViewportConstruct(ZelSharedPtr* handle, void* userData, ZelAllocator* allocator)
{
    ZelSceneViewport* viewport =
        static_cast<ZelSceneViewport*>(ZelAllocatorAllocate(allocator, sizeof(ZelSceneViewport)));
    if (viewport == NULL)
        return NULL;
    memset(static_cast<void*>(viewport), 0, sizeof(*viewport));
    if (ZelSceneGroupConstruct(&viewport->root, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, viewport, sizeof(*viewport));
        return NULL;
    }
    ZelMutexConstruct(&viewport->lock);
    viewport->rect = {0, 0, 1, 1};
    viewport->camera = {1, 1, -1, 1, 1, 1, 0.5, 0.5};
    viewport->enabled = 1;
    viewport->clear = 1;
    viewport->userData = userData;
    if (ZelSharedPtrConstruct(handle, viewport, ViewportDelete_, allocator) == NULL)
    {
        ViewportDelete_(viewport, allocator);
        return NULL;
    }
    return handle;
}

// Coordinates are unscaled scene units from the top left, y downwards. Equal x or equal y values
// keep the viewport from being drawn or picked.
void ZelSceneViewportSetRect(ZelSceneViewport* viewport, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    ZelMutexLock(&viewport->lock);
    viewport->rect = {x0, y0, x1, y1};
    ZelMutexUnlock(&viewport->lock);
}

// Stores the values in one hold of the lock, so a frame sees either the old camera or the new one.
// The half extents are left to each draw and pick.
static void SetCamera_(ZelSceneViewport* viewport, double width, double height, double nearPlane, double farPlane,
                       ZelBool fit, uint8_t orthographic)
{
    ZelMutexLock(&viewport->lock);
    viewport->camera.width = width;
    viewport->camera.height = height;
    viewport->camera.nearPlane = nearPlane;
    viewport->camera.farPlane = farPlane;
    viewport->camera.fit = fit ? 1 : 0;
    viewport->camera.orthographic = orthographic;
    ZelMutexUnlock(&viewport->lock);
}

void ZelSceneViewportSetOrthographic(ZelSceneViewport* viewport, double width, double height, double nearPlane,
                                     double farPlane, ZelBool fit)
{
    SetCamera_(viewport, width, height, nearPlane, farPlane, fit, 1);
}

// width and height are measured at the near plane. nearPlane must not be 0, because picking
// divides by it.
void ZelSceneViewportSetPerspective(ZelSceneViewport* viewport, double width, double height, double nearPlane,
                                    double farPlane, ZelBool fit)
{
    SetCamera_(viewport, width, height, nearPlane, farPlane, fit, 0);
}

void ZelSceneViewportSetClearColor(ZelSceneViewport* viewport, const uint8_t* rgb)
{
    ZelMutexLock(&viewport->lock);
    memcpy(viewport->clearColor, rgb, 3);
    ZelMutexUnlock(&viewport->lock);
}

void ZelSceneViewportSetEnabled(ZelSceneViewport* viewport, ZelBool enabled)
{
    ZelMutexLock(&viewport->lock);
    viewport->enabled = enabled ? 1 : 0;
    ZelMutexUnlock(&viewport->lock);
}

void ZelSceneViewportSetClear(ZelSceneViewport* viewport, ZelBool clear)
{
    ZelMutexLock(&viewport->lock);
    viewport->clear = clear ? 1 : 0;
    ZelMutexUnlock(&viewport->lock);
}

void ZelSceneViewportSetDepthTest(ZelSceneViewport* viewport, ZelBool depthTest)
{
    ZelMutexLock(&viewport->lock);
    viewport->depthTest = depthTest ? 1 : 0;
    ZelMutexUnlock(&viewport->lock);
}

void ZelSceneViewportSetPreRenderCallback(ZelSceneViewport* viewport, ZelSceneViewportPreRenderCallback callback)
{
    ZelMutexLock(&viewport->lock);
    viewport->preRenderCallback = callback;
    ZelMutexUnlock(&viewport->lock);
}

// Turns a position into a segment from near to far plane in camera space, with -z ahead. For an
// orthographic 4 × 2 camera with fit and a 200 × 100 rectangle at (10, 20), hw is 2 and hh is 1:
// the top left corner gives (-2, 1) and (110, 70) gives (0, 0). The rectangle must not be empty.
void ZelSceneViewportPickRay_(ZelSceneViewport* viewport, int32_t x, int32_t y, float* nearPoint, float* farPoint)
{
    ZelMutexLock(&viewport->lock);
    const ZelSceneViewportRect r = viewport->rect;
    ZelSceneCamera camera = viewport->camera;
    ZelMutexUnlock(&viewport->lock);
    // Works on the local copy, so the shared camera is not written without its lock.
    ZelSceneCameraDerive_(&camera, r.x1 - r.x0, r.y1 - r.y0);
    const float hw = (float)camera.halfWidth, hh = (float)camera.halfHeight;
    const float xn = 2 * hw / (float)(r.x1 - r.x0) * (float)(x - r.x0) - hw;
    const float yn = hh - 2 * hh / (float)(r.y1 - r.y0) * (float)(y - r.y0);
    const float n = (float)camera.nearPlane, f = (float)camera.farPlane;
    nearPoint[0] = xn;
    nearPoint[1] = yn;
    nearPoint[2] = -n;
    if (camera.orthographic)
    {
        farPoint[0] = xn;
        farPoint[1] = yn;
        farPoint[2] = -f;
    }
    else
    {
        // The ray starts from the eye at the origin, so the near point is scaled by f / n. With n
        // = 1, f = 10 and xn = 2, farPoint is 20 across at z = -10.
        farPoint[0] = xn * f / n;
        farPoint[1] = yn * f / n;
        farPoint[2] = -n * f / n;
    }
}

// Picks along the ray under the position and sends the event to the root with the path found.
// Returns the handler's answer, or false when the rectangle is empty or nothing is hit. The
// handler runs without the viewport's lock and may call its setters.
ZelBool ZelSceneViewportPointerEvent(const ZelSharedPtr* handle, int32_t x, int32_t y, void* eventData)
{
    ZelSceneViewport* viewport = Viewport_(handle);
    ZelMutexLock(&viewport->lock);
    const ZelSceneViewportRect r = viewport->rect;
    ZelMutexUnlock(&viewport->lock);
    if (r.x1 == r.x0 || r.y1 == r.y0)
        return ZEL_FALSE;
    float nearPoint[4], farPoint[4];
    ZelSceneViewportPickRay_(viewport, x, y, nearPoint, farPoint);
    uint32_t path[ZEL_SCENE_PICK_PATH_LENGTH] = {0};
    float hit[2] = {0, 0};
    float t = 1.0f;
    ZelSceneNode* root = &viewport->root.base;
    /* Through the root's own transform, as the pass draws it: the camera usually sits there. */
    if (!ZelSceneNodePick(root, nearPoint, farPoint, &t, path, path + ZEL_SCENE_PICK_PATH_LENGTH, hit))
        return ZEL_FALSE;
    return root->ops->event(root, path, path + ZEL_SCENE_PICK_PATH_LENGTH, hit, eventData, viewport->userData);
}
