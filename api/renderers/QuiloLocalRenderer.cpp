/*
 * Builds, runs and ends local renderers, which come in several shapes: over a window of their own,
 * over a scene lent by a browser host, over a conference scene, virtual, or bare. Each constructor
 * allocates a record with its handle, sets the fields of its shape and then runs one shared last
 * step, which marks the record usable. Window events reach the renderer through a weak pointer,
 * and scene and view changes are made under viewLock. A process-wide registry holds browser
 * renderers by id. Renderers released inside a window event are ended on another thread, and the
 * module's stop waits for such events.
 */
#include "api/renderers/QuiloLocalRenderer.h"

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelThreadPool.h"
#include "api/QuiloClientLog.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/script/QuiloClientElectron.h"
#include "render/opengl/ZelOpenGlScene.h"
#include "render/scene/ZelScene.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <string.h>

/* The node of key, or NULL. */
template <typename V>
static ZelHashMapNode<ZelString, V>* Find_(ZelHashMap<ZelString, V>* map, const ZelString* key)
{
    // ZelHashMapFind reports a miss as the end node; it is turned into NULL so that callers can
    // use a plain null test.
    ZelHashMapNode<ZelString, V>* node = ZelHashMapFind(map, key);
    return node != ZelHashMapEnd(map) ? node : NULL;
}

/* ---- process-wide state: the browser registry and the browser host ---- */

namespace
{
// State shared by all renderers in the process. lock guards the registry and the use of the
// release pool; the atomics can be read without it.
struct BrowserState_
{
    /* Made once and never destroyed: a window event that outlasts a stop's wait still takes it. */
    std::once_flag lockOnce;
    // Remembers how the single attempt went. call_once does not run again, so after a failed
    // attempt every later start fails as well.
    bool lockMade = false;
    ZelMutex lock;
    // Renderers by browser id. An entry holds a counted reference, so its renderer lives until the
    // host removes the scene or the module stops.
    ZelHashMap<ZelString, ZelSharedPtr> registry;
    // True between a start and the end of its stop. The browser calls refuse to work while it is
    // false, as the registry does not exist then.
    bool built = false;
    // Set by the first browser scene and cleared by the module's stop. While it is set, view ids
    // are texts, and positions are left to the host.
    std::atomic<bool> mode{false};
    // Written after the two callbacks and their context, so a reader that sees it set also sees
    // them.
    std::atomic<bool> callbacksSet{false};
    QuiloLocalRendererBrowserConstructCallback construct = NULL;
    QuiloLocalRendererBrowserDestroyCallback destroy = NULL;
    void* context = NULL;
    /* Ends renderers whose last reference went inside one of their window's events; left running by
       a stop that such events outlast, for their releases, and taken again by the next start. */
    ZelThreadPool releasePool;
    // May be false while the module runs: without the pool, releases go to a thread of their own.
    bool releasePoolBuilt = false;
};
// The one instance, with static storage, so window events may refer to it at any time in the
// process.
BrowserState_ gBrowser_;
/* Window events in progress on this thread. */
thread_local uint32_t tWindowEventDepth_ = 0;
/* Window events in progress anywhere, each holding its renderer: the module's stop waits for them, as
   one may still hand the release pool a renderer that uses modules stopping after this one. */
std::atomic<uint32_t> gWindowEventsUnderWay_{0};
} // namespace

ZelBool QuiloLocalRendererModuleInitialize(void)
{
    // A repeated start does nothing and succeeds. Starts are not counted, so a single stop ends
    // the module.
    if (gBrowser_.built)
        return ZEL_TRUE;
    std::call_once(gBrowser_.lockOnce, [] { gBrowser_.lockMade = ZelMutexConstruct(&gBrowser_.lock) != NULL; });
    if (!gBrowser_.lockMade)
        return ZEL_FALSE;
    ZelMutexHold hold(&gBrowser_.lock);
    if (ZelHashMapConstruct(&gBrowser_.registry, ZelStringHash, 0, ZelAllocatorGetDefault(),
                            ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    // A pool left over from a stop that window events outlasted is used again rather than built
    // over. A pool that cannot be built does not fail the start, as QuiloLocalRendererDelete_ has
    // another way.
    if (!gBrowser_.releasePoolBuilt)
        gBrowser_.releasePoolBuilt = ZelThreadPoolConstruct(&gBrowser_.releasePool, "Renderer Release",
                                                            ZelThreadGetNormalPriority(), 0, 1, 64,
                                                            ZelAllocatorGetDefault()) != NULL;
    gBrowser_.built = true;
    return ZEL_TRUE;
}

void QuiloLocalRendererModuleUninitialize(void)
{
    // Without a start there is nothing to stop, and lock may not even have been made.
    if (!gBrowser_.built)
        return;
    // Trades the full registry for an empty map under the lock. Browser calls that arrive during
    // the rest of the stop still find a proper map, with no entries in it.
    ZelHashMap<ZelString, ZelSharedPtr> released;
    {
        ZelMutexHold hold(&gBrowser_.lock);
        ZelHashMapConstruct(&released, ZelStringHash, 0, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        ZelHashMapSwap(&released, &gBrowser_.registry);
    }
    /* The renderers go outside the lock: their destruction stops scenes. */
    ZelHashMapDestruct(&released);
    /* A stop made inside a window event does not wait for its own; one held up for seconds (by a
       callback waiting for the stopping thread) is left to end on its own rather than hang the stop,
       and the release pool stays to end the renderer it may let go. */
    bool outlasted = false;
    // The events of this very thread are left out of the count. With two under way and a depth of
    // 1, 2 > 1 waits; once the other has ended, 1 > 1 is false and the stop goes on. A stop from
    // outside any event has depth 0 and waits for all.
    for (int waited = 0; gWindowEventsUnderWay_.load() > tWindowEventDepth_; ++waited)
    {
        // Gives up after 5000 sleeps.
        if (waited == 5000)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "Window events still under way at the renderers' stop");
            outlasted = true;
            break;
        }
        // Plain polling: the events only count down and signal nobody.
        ZelThreadSleep(1000000);
    }
    if (gBrowser_.releasePoolBuilt && !outlasted)
    {
        /* Shrinking to none lets the releases already handed over finish first. */
        ZelThreadPoolSetNumThreads(&gBrowser_.releasePool, 0);
        // The pool is destructed and its flag cleared in one locked step, so a release that takes
        // the lock afterwards sees no pool and does not hand it work.
        ZelMutexHold hold(&gBrowser_.lock);
        ZelThreadPoolDestruct(&gBrowser_.releasePool);
        gBrowser_.releasePoolBuilt = false;
    }
    {
        ZelMutexHold hold(&gBrowser_.lock);
        ZelHashMapDestruct(&gBrowser_.registry);
    }
    /* A later start begins without browser scenes, so out of browser mode. */
    gBrowser_.mode.store(false);
    // Set last, after the registry is gone. The browser callbacks stay set across a stop and apply
    // again after the next start.
    gBrowser_.built = false;
}

/* ---- the record and its handle ---- */

QuiloLocalRendererImpl* QuiloLocalRendererGetImpl_(const QuiloLocalRenderer* renderer)
{
    // Entry check of the public functions. A record counts only while constructed is set, so a
    // renderer still being built, or one whose building failed, looks the same as a null handle.
    if (renderer == NULL || renderer->object == NULL)
        return NULL;
    QuiloLocalRendererImpl* impl = static_cast<QuiloLocalRendererImpl*>(renderer->object);
    return impl->constructed ? impl : NULL;
}

// Declared ahead because the handle's deleter, below, needs it.
static void QuiloLocalRendererImplDestruct(QuiloLocalRendererImpl* impl);

// Ends the record for good. QuiloLocalRendererImplDestruct returns at once for a record that was
// never finished, so this also serves abandoned ones. The allocator is passed in, as the record's
// own field cannot be read once the record is destroyed.
static void QuiloLocalRendererFree_(QuiloLocalRendererImpl* impl, ZelAllocator* allocator)
{
    QuiloLocalRendererImplDestruct(impl);
    impl->~QuiloLocalRendererImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloLocalRendererImpl));
}

// What the other thread needs to end a renderer. It is allocated by QuiloLocalRendererDelete_ and
// deleted by RunDeferredRelease_ after the work.
struct DeferredRelease_
{
    QuiloLocalRendererImpl* impl;
    ZelAllocator* allocator;
};

// Runs on a pool thread or on a detached one. The depth of window events is counted per thread, so
// the events of the thread that let the renderer go do not matter here.
static void RunDeferredRelease_(void* data)
{
    DeferredRelease_* release = static_cast<DeferredRelease_*>(data);
    QuiloLocalRendererFree_(release->impl, release->allocator);
    delete release;
}

/* Inside a window event the window's thread still has that event to finish, after the renderer has
   destroyed the window under it: the renderer ends on another thread. */
static void QuiloLocalRendererDelete_(void* object, ZelAllocator* allocator)
{
    QuiloLocalRendererImpl* impl = static_cast<QuiloLocalRendererImpl*>(object);
    // Outside window events the renderer ends right here, on the thread that let go of the last
    // reference.
    if (tWindowEventDepth_ == 0)
    {
        QuiloLocalRendererFree_(impl, allocator);
        return;
    }
    DeferredRelease_* release = new DeferredRelease_{impl, allocator};
    {
        // The lock keeps the module's stop from destructing the pool between the flag check and
        // the hand-over.
        ZelMutexHold hold(&gBrowser_.lock);
        if (gBrowser_.releasePoolBuilt && ZelThreadPoolExecute(&gBrowser_.releasePool, RunDeferredRelease_, release))
            return;
    }
    // Reached when there is no pool or it did not take the work. The release must still leave this
    // thread, so it gets one of its own.
    std::thread(RunDeferredRelease_, release).detach();
}

/* The record and its handle, with the weak self copy; the shape's step fills the rest. */
static QuiloLocalRendererImpl* QuiloLocalRendererAllocate_(QuiloLocalRenderer* renderer, ZelAllocator* allocator)
{
    if (renderer == NULL)
        return NULL;
    // The default allocator is chosen once here and kept in the record, so later steps can use
    // impl->allocator without a null check.
    if (allocator == NULL)
        allocator = ZelAllocatorGetDefault();
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloLocalRendererImpl));
    if (memory == NULL)
        return NULL;
    QuiloLocalRendererImpl* impl = new (memory) QuiloLocalRendererImpl();
    // Stays 0 until the shared last step is through, which hides the record from
    // QuiloLocalRendererGetImpl_.
    impl->constructed = 0;
    impl->allocator = allocator;
    // If the handle cannot be built its deleter will not run, so the record is undone by hand.
    if (ZelSharedPtrConstruct(renderer, impl, QuiloLocalRendererDelete_, allocator) == NULL)
    {
        impl->~QuiloLocalRendererImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloLocalRendererImpl));
        return NULL;
    }
    // Weak, as a counted reference from the record to itself would keep the renderer alive
    // forever. Window events and host callbacks make real handles from it.
    ZelWeakPtrConstructFromSharedPtr(&impl->self, renderer);
    return impl;
}

/* A shape's step failed: nothing of the record is constructed, so the handle frees just the record. */
static QuiloLocalRenderer* QuiloLocalRendererAbandon_(QuiloLocalRenderer* renderer, QuiloLocalRendererImpl* impl)
{
    // self is released by hand because the record's destruct step skips unfinished records.
    // Clearing the handle afterwards drops its reference and leaves the caller with an empty
    // handle.
    ZelWeakPtrDestruct(&impl->self);
    ZelSharedPtrClear(renderer);
    return NULL;
}

// A renderer without a scene, such as a virtual one, passes through untouched. The callers in this
// code hold viewLock, so the scene cannot be dropped between the test and the call.
static void SceneStart_(QuiloLocalRendererImpl* impl)
{
    if (impl->scene != NULL)
        ZelSceneStart(impl->scene);
}

static void SceneStop_(QuiloLocalRendererImpl* impl)
{
    if (impl->scene != NULL)
        ZelSceneStop(impl->scene);
}

// The view's last argument has the opposite sense of applyNow, hence the exchanged constants.
// Without tiles there is no view and nothing happens.
static void ViewSetRect_(QuiloLocalRendererImpl* impl, const ZelRectangle* rect, ZelBool applyNow)
{
    if (impl->layoutView != NULL)
        impl->layoutView->ops->setRect(impl->layoutView, rect->left, rect->top, rect->right, rect->bottom, NULL,
                                       applyNow ? ZEL_FALSE : ZEL_TRUE);
}

// An empty or inverted rectangle counts as 0. With left 10 and right 4 a bare cast of -6 would
// give a width above four billion.
static uint32_t Width_(const ZelRectangle* r)
{
    return r->right > r->left ? (uint32_t)(r->right - r->left) : 0;
}

static uint32_t Height_(const ZelRectangle* r)
{
    return r->bottom > r->top ? (uint32_t)(r->bottom - r->top) : 0;
}

/* The scene in the window, on construction and on the window's creation; false when there is one
   already or it cannot be built. */
static ZelBool BuildScene_(QuiloLocalRendererImpl* impl, const ZelRectangle* rect)
{
    // The window's Created event and the constructor may both ask for a scene; whoever comes
    // second is turned away here.
    if (impl->scene != NULL)
        return ZEL_FALSE;
    void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(ZelScene));
    if (memory == NULL)
        return ZEL_FALSE;
    ZelScene* scene = static_cast<ZelScene*>(memory);
    const ZelSceneOptions options = {1, 1, 0, 0, 30};
    // A local copy, as the scene is given the address of the native view and not its value.
    const unsigned long view = impl->nativeView;
    if (ZelSceneConstruct(scene, &view, Width_(rect), Height_(rect), &options, NULL, impl, impl->allocator) == NULL)
    {
        ZelAllocatorDeallocate(impl->allocator, memory, sizeof(ZelScene));
        return ZEL_FALSE;
    }
    impl->scene = scene;
    // The viewport is attached and given its size before the scene starts, so the first drawing
    // already has a view with the right rectangle.
    if (impl->tiles != NULL)
    {
        ZelSceneAddViewport(scene, &impl->layoutView->viewport);
        ViewSetRect_(impl, rect, ZEL_TRUE);
    }
    // An empty window gets a scene that stands still. PositionUpdate_ starts it once the size is
    // no longer zero.
    if (Width_(rect) != 0 && Height_(rect) != 0)
        ZelSceneStart(scene);
    return ZEL_TRUE;
}

// Undoes BuildScene_ when the window is destroyed. The scene is stopped first, so nothing is drawn
// while the viewport is detached. The field is cleared before the scene is destructed, and a later
// Created event can build a new one.
static void DropScene_(QuiloLocalRendererImpl* impl)
{
    ZelScene* scene = impl->scene;
    if (scene == NULL)
        return;
    ZelSceneStop(scene);
    if (impl->layoutView != NULL)
        ZelSceneRemoveViewport(scene, &impl->layoutView->viewport);
    impl->scene = NULL;
    ZelSceneDestruct(scene);
    ZelAllocatorDeallocate(impl->allocator, scene, sizeof(ZelScene));
}

/* The caller holds viewLock. */
static void PositionUpdate_(QuiloLocalRendererImpl* impl, int32_t x, int32_t y, uint32_t width, uint32_t height,
                            ZelBool applyNow)
{
    // With a scene the picture fills its window, so the view's rectangle starts at 0, 0 and x and
    // y are not used. Without one, a virtual renderer passes the whole position on to its host.
    if (impl->scene != NULL)
    {
        ZelSceneSetSize(impl->scene, width, height);
        const ZelRectangle rect = {0, 0, (int32_t)width, (int32_t)height};
        ViewSetRect_(impl, &rect, applyNow);
    }
    else if (impl->isVirtual && impl->hostCallbacks.position != NULL)
    {
        // The host gets a handle of the usual kind, counted for the length of the call. If the
        // renderer is already ending no handle can be made and the host is not told. The callback
        // runs with viewLock held.
        QuiloLocalRenderer handle;
        if (ZelSharedPtrConstructFromWeakPtr(&handle, &impl->self) != NULL)
        {
            impl->hostCallbacks.position(&handle, x, y, width, height, impl->hostContext);
            ZelSharedPtrDestruct(&handle);
        }
    }
    // The old size must be read before it is overwritten below, as the scene is started or stopped
    // only on a change between empty and not empty: 0x0 to 640x480 starts it, 640x480 to 640x0
    // stops it, and 640x480 to 800x600 does neither.
    const bool wasEmpty = impl->width == 0 || impl->height == 0;
    const bool isEmpty = width == 0 || height == 0;
    if (wasEmpty && !isEmpty)
        SceneStart_(impl);
    else if (!wasEmpty && isEmpty)
        SceneStop_(impl);
    impl->width = width;
    impl->height = height;
}

// Takes back what the last step had built when it failed. stage tells how far it got: 1 when the
// participants map failed and its lock is already gone, 2 when the blank frame failed, 3 when the
// tiles or their view failed. Window and scene are left to the caller.
static void ImplConstructFail_(QuiloLocalRendererImpl* impl, int stage)
{
    /* In reverse of QuiloLocalRendererImplConstructLastForAll_'s steps 1 and 2. */
    if (stage >= 3)
        ZelVideoFrameDestruct(&impl->blankFrame);
    if (stage >= 2)
    {
        ZelHashMapDestruct(&impl->participants);
        ZelMutexDestruct(&impl->participantsLock);
    }
    ZelMutexDestruct(&impl->viewLock);
    ZelMutexDestruct(&impl->roomLock);
    QuiloRoomWeakRefDestruct(&impl->dynamicRoom);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->id);
    ZelPropertiesDestruct(&impl->properties);
}

// The step all shapes share, run after the shape's own fields are set. Whether the renderer gets
// tiles depends on scene and window as the shape left them. On success the record becomes visible
// to the public functions; on failure constructed stays 0 and the caller abandons the record.
static ZelBool QuiloLocalRendererImplConstructLastForAll_(QuiloLocalRendererImpl* impl, const char* id,
                                                          const char* name, const ZelRectangle* rect,
                                                          uint32_t percentageA, uint32_t percentageB,
                                                          ZelAllocator* allocator)
{
    impl->allocator = allocator;
    impl->userData.store(NULL);
    impl->selectedAdvanced.store(0);
    impl->paused.store(0);
    impl->dynamicGenerationCount = 0;
    QuiloRoomWeakRefConstructDefault(&impl->dynamicRoom);
    ZelMutexConstruct(&impl->roomLock);
    ZelMutexConstruct(&impl->viewLock);
    if (ZelPropertiesConstruct(&impl->properties, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->viewLock);
        ZelMutexDestruct(&impl->roomLock);
        return ZEL_FALSE;
    }
    // A text that cannot be copied does not fail the construction; the renderer goes on with an
    // empty one.
    if (ZelStringConstructCStr(&impl->id, id, allocator) == NULL)
        ZelStringConstructDefault(&impl->id, allocator);
    if (ZelStringConstructCStr(&impl->name, name, allocator) == NULL)
        ZelStringConstructDefault(&impl->name, allocator);

    ZelMutexConstruct(&impl->participantsLock);
    impl->selecting = 0;
    impl->retired = NULL;
    if (ZelHashMapConstruct(&impl->participants, ZelStringHash, 0, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&impl->participantsLock);
        ImplConstructFail_(impl, 1);
        return ZEL_FALSE;
    }
    // Two by two pixels of four bytes each make the 16 bytes, so the frame is opaque white all
    // over.
    static const uint8_t kWhite[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (ZelVideoFrameConstruct(&impl->blankFrame, ZEL_MEDIAFORMAT_RGBA, 2, 2, kWhite, sizeof(kWhite), NULL,
                               allocator) == NULL)
    {
        ImplConstructFail_(impl, 2);
        return ZEL_FALSE;
    }

    // Shapes without a scene or a window get no tiles. A conference scene brings its own layout,
    // and for a virtual renderer the host does the drawing.
    if (impl->scene != NULL || impl->window != NULL)
    {
        void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelConferenceTiles));
        ZelConferenceTiles* tiles = static_cast<ZelConferenceTiles*>(memory);
        if (memory == NULL || ZelConferenceTilesConstruct(tiles, 16, 9, percentageA, percentageB, ZEL_FALSE,
                                                          ZEL_TRUE, NULL, 0.8, impl, allocator) == NULL)
        {
            if (memory != NULL)
                ZelAllocatorDeallocate(allocator, memory, sizeof(ZelConferenceTiles));
            ImplConstructFail_(impl, 3);
            return ZEL_FALSE;
        }
        ZelConferenceTilesView* view = ZelConferenceTilesAddView(tiles);
        // The tiles are not yet stored in the record, so they are destructed here;
        // ImplConstructFail_ does not know of them.
        if (view == NULL)
        {
            ZelConferenceTilesDestruct(tiles);
            ZelAllocatorDeallocate(allocator, memory, sizeof(ZelConferenceTiles));
            ImplConstructFail_(impl, 3);
            return ZEL_FALSE;
        }
        impl->tiles = tiles;
        impl->layoutView = view;
        // A renderer with tiles serves as its own conference scene, so code that goes through
        // conferenceScene finds the tiles there. For the conference scene shape this branch is not
        // entered and the given scene stays.
        impl->conferenceScene = reinterpret_cast<ZelConferenceScene*>(tiles);
        tiles->ops->setDynamicSlotCount(tiles, 0);
        // The tiles report back through these two functions. They were given impl as their context
        // when they were constructed.
        tiles->streamChange = QuiloLocalRendererOnSinkConfigChanged_;
        tiles->cameraControl = ControlCamera;
        ViewSetRect_(impl, rect, ZEL_TRUE);
    }
    // BuildScene_ needs the native view later, and QuiloLocalRendererImplDestruct takes a non-zero
    // one as the sign that the scene is the renderer's own.
    if (impl->window != NULL)
    {
        impl->nativeView = impl->window->windowHandle;
        if (impl->layoutView != NULL)
            impl->layoutView->ops->setScale(impl->layoutView, ZelWindowGetScaleFactor(impl->window));
    }
    // Only a browser's scene is present at this point. A window's scene is built after this step,
    // and BuildScene_ attaches the viewport itself.
    if (impl->scene != NULL && impl->layoutView != NULL)
        ZelSceneAddViewport(impl->scene, &impl->layoutView->viewport);
    impl->width = Width_(rect);
    impl->height = Height_(rect);
    if (impl->tiles != NULL)
    {
        ZelConferenceTilesSetSharesInGrid(impl->tiles, ZEL_TRUE);
        ZelConferenceTilesShowAudioMeters(impl->tiles, ZEL_TRUE);
        ZelConferenceTilesSetStatusMode(impl->tiles, 0);
        ZelConferenceTilesSetNoVideoImage(impl->tiles, &impl->blankFrame);
        ZelConferenceTilesSetTopBarDefault(impl->tiles, ZEL_FALSE);
        ZelConferenceTilesSetBottomBarDefault(impl->tiles, ZEL_FALSE);
    }
    // Everything above must be in place first, as from here on window events and public calls find
    // the record.
    impl->constructed = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererConstruct");
    return ZEL_TRUE;
}

// Forms an id and a name from the record's address, which no other living renderer shares. The
// callers' 32 characters have room for a 64-bit address in hexadecimal.
static void AddressText_(const void* address, char* text, size_t size)
{
    snprintf(text, size, "%p", address);
}

// Puts the record into the state of no shape at all. It must run before a shape sets its own
// fields, as the shared last step decides by scene and window and the destruct step frees by what
// is not NULL.
static void ClearShape_(QuiloLocalRendererImpl* impl)
{
    impl->nativeView = 0;
    impl->window = NULL;
    impl->scene = NULL;
    impl->tiles = NULL;
    impl->layoutView = NULL;
    impl->conferenceScene = NULL;
    impl->isVirtual = 0;
    impl->hostContext = NULL;
    memset(&impl->hostCallbacks, 0, sizeof(impl->hostCallbacks));
}

// Sets up the window shape: the window goes into the record first, so that the last step makes
// tiles and notes the native view that the scene is built on. On failure the window still belongs
// to the caller.
static ZelBool QuiloLocalRendererImplConstructFromWindow_(QuiloLocalRendererImpl* impl, ZelWindow* window,
                                                          const ZelRectangle* rect, uint32_t percentageA,
                                                          uint32_t percentageB)
{
    char text[32];
    AddressText_(impl, text, sizeof(text));
    ClearShape_(impl);
    impl->window = window;
    if (!QuiloLocalRendererImplConstructLastForAll_(impl, text, text, rect, percentageA, percentageB,
                                                    impl->allocator))
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->viewLock);
    // A missing scene is logged but does not fail the renderer. It stays usable without a picture,
    // and a later Created event tries again.
    if (!BuildScene_(impl, rect))
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloLocalRendererConstruct Failed to construct Scene");
    return ZEL_TRUE;
}

static ZelWindow* WindowAllocate_(ZelAllocator* allocator)
{
    return static_cast<ZelWindow*>(ZelAllocatorAllocate(allocator, sizeof(ZelWindow)));
}

// constructed tells a finished window from bare memory, as a window whose construction failed must
// not be destructed.
static void WindowFree_(ZelWindow* window, ZelAllocator* allocator, bool constructed)
{
    if (constructed)
        ZelWindowDestruct(window);
    ZelAllocatorDeallocate(allocator, window, sizeof(ZelWindow));
}

/* Builds the shape over a window made by make; the window is placed by place on success. */
template <typename Make>
static QuiloLocalRenderer* ConstructOverWindow_(QuiloLocalRenderer* renderer, ZelAllocator* allocator,
                                                uint32_t percentageA, uint32_t percentageB, bool useOwnRect,
                                                const ZelRectangle* given, bool bringToTop, Make make)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererAllocate_(renderer, allocator);
    if (impl == NULL)
        return NULL;
    ZelWindow* window = WindowAllocate_(impl->allocator);
    if (window == NULL)
        return QuiloLocalRendererAbandon_(renderer, impl);
    // The window gets the address of the record's weak pointer as its event context, so it does
    // not keep the renderer alive. Events raised while it is being made find an unfinished record
    // and are dropped.
    if (!make(window, static_cast<void*>(&impl->self)))
    {
        WindowFree_(window, impl->allocator, false);
        return QuiloLocalRendererAbandon_(renderer, impl);
    }
    ZelRectangle rect = *given;
    // Windows on a monitor decide on their own size, so it is read back from them. The view needs
    // it from the origin: a client area from 100, 50 to 740, 530 becomes 0, 0, 640, 480.
    if (useOwnRect)
    {
        const ZelRectangle& c = window->clientRect;
        rect = {0, 0, c.right - c.left, c.bottom - c.top};
    }
    if (!QuiloLocalRendererImplConstructFromWindow_(impl, window, &rect, percentageA, percentageB))
    {
        // The window is destructed before the record is abandoned, as its event context points
        // into the record.
        WindowFree_(window, impl->allocator, true);
        return QuiloLocalRendererAbandon_(renderer, impl);
    }
    // Shown only now that the renderer is complete, so events that come from showing it are
    // handled.
    ZelWindowShow(window);
    if (bringToTop)
        ZelWindowBringToTop(window);
    return renderer;
}

QuiloLocalRenderer* QuiloLocalRendererConstructFromWindow(QuiloLocalRenderer* renderer, ZelNativeWindow parent,
                                                          int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                          uint32_t percentageA, uint32_t percentageB,
                                                          ZelAllocator* allocator)
{
    /* A window over an unset handle would be a top-level window nobody asked for. */
    if (parent == 0)
        return NULL;
    // Two rectangles for one size: place sits in the parent, rect is what the view fills. For x
    // 10, y 20 and 640x480 they are 10, 20, 650, 500 and 0, 0, 640, 480.
    const ZelRectangle place = {x, y, x + (int32_t)width, y + (int32_t)height};
    const ZelRectangle rect = {0, 0, (int32_t)width, (int32_t)height};
    // Settled before the window is made, so that the window, the record and the memory of both use
    // the same allocator.
    ZelAllocator* a = allocator != NULL ? allocator : ZelAllocatorGetDefault();
    return ConstructOverWindow_(renderer, a, percentageA, percentageB, false, &rect, true,
                                [&](ZelWindow* window, void* context) {
                                    return ZelWindowConstructInNativeWindow(window, parent, &place, ZEL_FALSE,
                                                                            QuiloLocalRendererWindowEvent_, context,
                                                                            a) != NULL;
                                });
}

QuiloLocalRenderer* QuiloLocalRendererConstructOnMonitor(QuiloLocalRenderer* renderer,
                                                         const QuiloLocalMonitor* monitor, uint32_t width,
                                                         uint32_t height, ZelAllocator* allocator)
{
    ZelAllocator* a = allocator != NULL ? allocator : ZelAllocatorGetDefault();
    // Without a monitor the window is constructed with a NULL screen. The zero rectangle below is
    // a mere placeholder, replaced by the window's own client area.
    const ZelScreen* screen = monitor != NULL ? QuiloLocalMonitorGetScreen(monitor) : NULL;
    const ZelRectangle none = {0, 0, 0, 0};
    return ConstructOverWindow_(renderer, a, 40, 25, true, &none, false,
                                [&](ZelWindow* window, void* context)
                                {
                                    return ZelWindowConstructOnMonitor(window, "Quilo", screen, width, height,
                                                                       QuiloLocalRendererWindowEvent_,
                                                                       context, a) != NULL;
                                });
}

QuiloLocalRenderer* QuiloLocalRendererConstructFullScreen(QuiloLocalRenderer* renderer,
                                                          const QuiloLocalMonitor* monitor,
                                                          ZelAllocator* allocator)
{
    ZelAllocator* a = allocator != NULL ? allocator : ZelAllocatorGetDefault();
    const ZelScreen* screen = monitor != NULL ? QuiloLocalMonitorGetScreen(monitor) : NULL;
    const ZelRectangle none = {0, 0, 0, 0};
    // Differs from the monitor shape in the window alone: no size is passed, and the rectangle is
    // again read from the window.
    return ConstructOverWindow_(renderer, a, 40, 25, true, &none, false,
                                [&](ZelWindow* window, void* context)
                                {
                                    return ZelWindowConstructFullScreen(window, "Quilo", screen,
                                                                        QuiloLocalRendererWindowEvent_,
                                                                        context, a) != NULL;
                                });
}

QuiloLocalRenderer* QuiloLocalRendererConstructFromConferenceScene(QuiloLocalRenderer* renderer,
                                                                   ZelConferenceScene* scene,
                                                                   ZelAllocator* allocator)
{
    if (scene == NULL)
        return NULL;
    QuiloLocalRendererImpl* impl = QuiloLocalRendererAllocate_(renderer, allocator);
    if (impl == NULL)
        return NULL;
    ClearShape_(impl);
    // The scene is borrowed: the renderer notes it and clears the field when it ends, but does not
    // destruct it.
    impl->conferenceScene = scene;
    char text[32];
    AddressText_(impl, text, sizeof(text));
    const ZelRectangle none = {0, 0, 0, 0};
    if (!QuiloLocalRendererImplConstructLastForAll_(impl, text, text, &none, 40, 25, impl->allocator))
        return QuiloLocalRendererAbandon_(renderer, impl);
    return renderer;
}

QuiloLocalRenderer* QuiloLocalRendererConstructVirtual(QuiloLocalRenderer* renderer, const char* id,
                                                       const char* name,
                                                       const QuiloLocalRendererHostCallbacks* callbacks,
                                                       void* hostContext, ZelAllocator* allocator)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererAllocate_(renderer, allocator);
    if (impl == NULL)
        return NULL;
    ClearShape_(impl);
    // Marks the shape whose position goes to the host's callback and whose end is reported to the
    // browser destroy callback.
    impl->isVirtual = 1;
    impl->hostContext = hostContext;
    // The callbacks are copied, so the caller's struct need not outlive this call. Without them
    // the copy stays zeroed from ClearShape_ and a position change is simply kept in the record.
    if (callbacks != NULL)
        impl->hostCallbacks = *callbacks;
    const ZelRectangle none = {0, 0, 0, 0};
    if (!QuiloLocalRendererImplConstructLastForAll_(impl, id != NULL ? id : "", name != NULL ? name : "", &none, 40,
                                                    25, impl->allocator))
        return QuiloLocalRendererAbandon_(renderer, impl);
    return renderer;
}

QuiloLocalRenderer* QuiloLocalRendererConstructWithoutWindow(QuiloLocalRenderer* renderer, uint32_t value,
                                                             ZelAllocator* allocator)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererAllocate_(renderer, allocator);
    if (impl == NULL)
        return NULL;
    ClearShape_(impl);
    char text[32];
    AddressText_(impl, text, sizeof(text));
    const ZelRectangle none = {0, 0, 0, 0};
    if (!QuiloLocalRendererImplConstructLastForAll_(impl, text, text, &none, 40, 25, impl->allocator))
        return QuiloLocalRendererAbandon_(renderer, impl);
    // The number travels in the user data pointer, where QuiloLocalRendererGetUserData finds it.
    // It must be set after the last step, which clears the user data.
    impl->userData.store(reinterpret_cast<void*>((uintptr_t)value));
    return renderer;
}

/* A browser-scene renderer: the host's scene, tiles of its own, no window. */
static QuiloLocalRenderer* ConstructFromBrowserScene_(QuiloLocalRenderer* renderer, const char* id, ZelScene* scene,
                                                      const ZelRectangle* rect, ZelAllocator* allocator)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererAllocate_(renderer, allocator);
    if (impl == NULL)
        return NULL;
    ClearShape_(impl);
    // The scene stays the host's. nativeView remains 0 from ClearShape_, and by that the destruct
    // step knows to detach from the scene and not free it.
    impl->scene = scene;
    const ZelRectangle none = {0, 0, 0, 0};
    /* Without a scene the renderer has no tiles either, as a scene arriving later needs them: a
       window-less renderer is given tiles when there is a scene or a window only. */
    if (!QuiloLocalRendererImplConstructLastForAll_(impl, id, id, rect != NULL ? rect : &none, 40, 25,
                                                    impl->allocator))
        return QuiloLocalRendererAbandon_(renderer, impl);
    return renderer;
}

QuiloLocalRenderer* QuiloLocalRendererConstructFromViewId(QuiloLocalRenderer* renderer, const void* viewId,
                                                          int32_t x, int32_t y, uint32_t width,
                                                          uint32_t height, uint32_t percentageA,
                                                          uint32_t percentageB, ZelAllocator* allocator)
{
    if (viewId == NULL)
        return NULL;
    // What viewId points to depends on the process: a text in browser mode, with browser callbacks
    // or under Electron, and otherwise a native window handle. The order of the tests decides when
    // more than one holds. In browser mode an existing renderer is returned, so place and size
    // play no part.
    if (gBrowser_.mode.load())
        return QuiloLocalRendererGetFromBrowser(renderer, static_cast<const char*>(viewId), allocator);
    if (gBrowser_.callbacksSet.load())
    {
        ZelString id;
        if (ZelStringConstructCStr(&id, static_cast<const char*>(viewId),
                                   allocator != NULL ? allocator : ZelAllocatorGetDefault()) == NULL)
            return NULL;
        // The host builds the renderer itself and receives the id only for the length of the call.
        // Callbacks set without a construct function give NULL here and do not fall through to the
        // window path.
        QuiloLocalRenderer* built =
            gBrowser_.construct != NULL ? gBrowser_.construct(renderer, &id, gBrowser_.context, allocator) : NULL;
        ZelStringDestruct(&id);
        return built;
    }
    if (QuiloClientElectronIsInitialized())
    {
        const char* text = static_cast<const char*>(viewId);
        uintptr_t window = 0;
        if (!QuiloClientElectronViewIdConvert(text, &window))
            return NULL;
        if (QuiloLocalRendererConstructFromWindow(renderer, (ZelNativeWindow)window, x, y, width, height, 40, 25,
                                                  allocator) == NULL)
            return NULL;
        // The new renderer's id is its address text so far. It is replaced by the view id, because
        // QuiloLocalRendererCheckIfViewId compares the id with the text under Electron.
        QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
        ZelString id;
        if (ZelStringConstructCStr(&id, text, impl->allocator) != NULL)
        {
            ZelStringAssign(&impl->id, &id);
            ZelStringDestruct(&id);
        }
        return renderer;
    }
    return QuiloLocalRendererConstructFromWindow(renderer, *static_cast<const ZelNativeWindow*>(viewId), x, y, width,
                                                 height, percentageA, percentageB, allocator);
}

QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer, ZelConferenceScene* scene,
                                                const QuiloLocalMonitor* monitor, const char* viewId,
                                                uint32_t width, uint32_t height, ZelAllocator* allocator)
{
    // Exactly one source must be given. A monitor together with a view id adds up to 2 and gives
    // NULL, as does no source at all.
    const int given = (scene != NULL) + (monitor != NULL) + (viewId != NULL);
    if (given != 1)
        return NULL;
    if (scene != NULL)
        return QuiloLocalRendererConstructFromConferenceScene(renderer, scene, allocator);
    if (monitor != NULL)
        return QuiloLocalRendererConstructOnMonitor(renderer, monitor, width, height, allocator);
    return QuiloLocalRendererConstructFromViewId(renderer, viewId, 0, 0, width, height, 40, 25, allocator);
}

QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer, const QuiloLocalMonitor* monitor,
                                                const char* name, uint32_t width, uint32_t height, uint32_t,
                                                uint32_t, ZelAllocator* allocator)
{
    if (QuiloLocalRendererConstructOnMonitor(renderer, monitor, width, height, allocator) == NULL)
        return NULL;
    // The renderer already carries its address as a name, which stays when no name is given or
    // when the new one cannot be copied.
    if (name != NULL)
    {
        QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
        ZelString text;
        if (ZelStringConstructCStr(&text, name, impl->allocator) != NULL)
        {
            ZelStringAssign(&impl->name, &text);
            ZelStringDestruct(&text);
        }
    }
    return renderer;
}

static void QuiloLocalRendererImplDestruct(QuiloLocalRendererImpl* impl)
{
    // An abandoned record has had its members released by the failed construction, so touching
    // them again would release them twice.
    if (!impl->constructed)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererDestruct %s", ZelStringCStr(&impl->name));
    if (impl->isVirtual)
    {
        // The host is told while the id still exists, as the strings are destructed further down.
        if (gBrowser_.callbacksSet.load() && gBrowser_.destroy != NULL)
            gBrowser_.destroy(&impl->id, gBrowser_.context);
        impl->isVirtual = 0;
    }
    else
    {
        /* The window goes last: the scene thread draws into it and the scene frees its context's
           names on it; the software driver cannot read the size of a drawable gone under it. No
           window event reaches the scene meanwhile, as none can take a reference any more. */
        ZelMutexHold hold(&impl->viewLock);
        if (impl->scene != NULL && impl->layoutView != NULL)
        {
            // Drawing must have stopped before the viewport goes, as the scene would otherwise
            // still draw through a view that is about to be destroyed.
            ZelSceneStop(impl->scene);
            ZelSceneRemoveViewport(impl->scene, &impl->layoutView->viewport);
        }
        /* A browser's scene is the host's. */
        if (impl->nativeView != 0 && impl->scene != NULL)
        {
            ZelSceneDestruct(impl->scene);
            ZelAllocatorDeallocate(impl->allocator, impl->scene, sizeof(ZelScene));
        }
        impl->scene = NULL;
        // The view belongs to the tiles and so is destroyed before them.
        if (impl->layoutView != NULL)
            ZelConferenceTilesViewDestroy(impl->layoutView);
        impl->layoutView = NULL;
        if (impl->tiles != NULL)
        {
            ZelConferenceTilesDestruct(impl->tiles);
            ZelAllocatorDeallocate(impl->allocator, impl->tiles, sizeof(ZelConferenceTiles));
        }
        impl->tiles = NULL;
        // The window is taken out of the record under the lock but destructed after its release,
        // so closing it does not happen with viewLock held.
        ZelWindow* window = impl->window;
        impl->window = NULL;
        hold.Release();
        if (window != NULL)
            WindowFree_(window, impl->allocator, true);
    }
    impl->conferenceScene = NULL;
    ZelMutexDestruct(&impl->participantsLock);
    ZelVideoFrameDestruct(&impl->blankFrame);
    /* Streams hold their renderer, so every participant record is gone by now. */
    ZelHashMapDestruct(&impl->participants);
    QuiloRoomWeakRefDestruct(&impl->dynamicRoom);
    ZelMutexDestruct(&impl->roomLock);
    ZelWeakPtrDestruct(&impl->self);
    ZelPropertiesDestruct(&impl->properties);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->id);
    impl->constructed = 0;
    // The last member to go, and only after the hold above has let go of it.
    ZelMutexDestruct(&impl->viewLock);
}

// Lets go of one reference. The renderer itself ends when the last one is gone, be it the
// registry's, a stream's or another holder's.
void QuiloLocalRendererDestruct(QuiloLocalRenderer* renderer)
{
    if (renderer != NULL)
        ZelSharedPtrDestruct(renderer);
}

/* ---- browser scenes ---- */

ZelBool QuiloLocalRendererAddSceneFromBrowser(const char* id, ZelScene* scene, const ZelRectangle* rect,
                                              ZelAllocator* allocator)
{
    if (id == NULL || !gBrowser_.built)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererAddSceneFromBrowser id - %s, scene - %p", id,
                     static_cast<void*>(scene));
    // One browser scene is enough to switch the whole process to browser mode, even if the steps
    // below fail. From then on ShowAt and SetPosition leave all renderers where they are.
    gBrowser_.mode.store(true);
    const ZelRectangle none = {0, 0, 0, 0};
    if (rect == NULL)
        rect = &none;
    ZelString key;
    if (ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    // Held from the lookup to the end, so two calls with the same id cannot both miss and build
    // two renderers. viewLock is taken inside it; the remove and resize calls keep the same order,
    // and reversing it in one place could make two threads wait for each other.
    ZelMutexHold hold(&gBrowser_.lock);
    ZelHashMapNode<ZelString, ZelSharedPtr>* node = Find_(&gBrowser_.registry, &key);
    if (node == NULL)
    {
        QuiloLocalRenderer built;
        if (ConstructFromBrowserScene_(&built, id, scene, rect, allocator) == NULL)
        {
            ZelStringDestruct(&key);
            return ZEL_FALSE;
        }
        // The entry is filled from key and built, and both are released right after the insert
        // whether it worked or not. If it failed, this ends the new renderer.
        ZelHashMapEntry<ZelString, ZelSharedPtr> entry = {key, built};
        const bool inserted = ZelHashMapInsert(&gBrowser_.registry, &entry).first != NULL;
        ZelSharedPtrDestruct(&built);
        ZelStringDestruct(&key);
        return inserted ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelStringDestruct(&key);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&node->element.value);
    if (impl == NULL)
        return ZEL_TRUE;
    ZelMutexHold viewHold(&impl->viewLock);
    if (impl->scene == NULL)
        return ZEL_TRUE;
    // A different scene for a known id: the view leaves the old scene before it joins the new one.
    // The old scene is stopped but not destructed, as the host owns it.
    if (impl->scene != scene)
    {
        ZelSceneStop(impl->scene);
        if (impl->layoutView != NULL)
            ZelSceneRemoveViewport(impl->scene, &impl->layoutView->viewport);
        impl->scene = NULL;
        if (scene != NULL && impl->tiles != NULL)
        {
            ZelSceneAddViewport(scene, &impl->layoutView->viewport);
            ViewSetRect_(impl, rect, ZEL_TRUE);
            impl->width = Width_(rect);
            impl->height = Height_(rect);
            impl->scene = scene;
        }
    }
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererRemoveSceneFromBrowser(const char* id, ZelScene* scene)
{
    if (id == NULL || !gBrowser_.built)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererRemoveSceneFromBrowser id - %s, scene - %p", id,
                     static_cast<void*>(scene));
    ZelString key;
    if (ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    // Starts out empty, so releasing it at the end is harmless when no entry was removed.
    QuiloLocalRenderer released;
    ZelSharedPtrConstructDefault(&released);
    ZelBool found = ZEL_FALSE;
    {
        ZelMutexHold hold(&gBrowser_.lock);
        ZelHashMapNode<ZelString, ZelSharedPtr>* node = Find_(&gBrowser_.registry, &key);
        if (node != NULL)
        {
            found = ZEL_TRUE;
            QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&node->element.value);
            bool same = false;
            if (impl != NULL)
            {
                ZelMutexHold viewHold(&impl->viewLock);
                // The entry goes only if it still shows the scene named by the caller. A late
                // removal of an older scene therefore leaves a renderer that has moved on alone,
                // though the call still returns true because the id is known.
                same = impl->scene == scene;
                if (same)
                {
                    // The renderer may live on through other references, so it is cut from the
                    // host's scene here and will not touch it again.
                    if (impl->layoutView != NULL)
                        ZelSceneRemoveViewport(scene, &impl->layoutView->viewport);
                    impl->scene = NULL;
                }
            }
            if (same)
            {
                /* The registry's reference is let go outside the lock. */
                ZelSharedPtrSwap(&released, &node->element.value);
                ZelHashMapErase(&gBrowser_.registry, node);
            }
        }
    }
    ZelStringDestruct(&key);
    // This may end the renderer. Inside a window event its deleter takes the registry's lock,
    // which must therefore be free by now.
    ZelSharedPtrDestruct(&released);
    return found;
}

ZelBool QuiloLocalRendererResizeSceneFromBrowser(const char* id, ZelScene* scene, const ZelRectangle* rect)
{
    if (id == NULL || rect == NULL || !gBrowser_.built)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloLocalRendererResizeSceneFromBrowser %s %dx%d - %dx%d", id,
                     (int)Width_(rect), (int)Height_(rect), rect->left, rect->top);
    ZelString key;
    if (ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&gBrowser_.lock);
    ZelHashMapNode<ZelString, ZelSharedPtr>* node = Find_(&gBrowser_.registry, &key);
    ZelStringDestruct(&key);
    if (node == NULL)
        return ZEL_FALSE;
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&node->element.value);
    if (impl != NULL)
    {
        ZelMutexHold viewHold(&impl->viewLock);
        // A rectangle meant for a scene that has been replaced since is ignored. The answer is
        // true as soon as the id is known.
        if (impl->scene == scene)
        {
            ViewSetRect_(impl, rect, ZEL_TRUE);
            impl->width = Width_(rect);
            impl->height = Height_(rect);
        }
    }
    return ZEL_TRUE;
}

QuiloLocalRenderer* QuiloLocalRendererGetFromBrowser(QuiloLocalRenderer* renderer, const char* id, ZelAllocator*)
{
    if (id == NULL || renderer == NULL || !gBrowser_.built)
        return NULL;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererGetFromBrowser %s", id);
    ZelString key;
    if (ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault()) == NULL)
        return NULL;
    QuiloLocalRenderer* result = NULL;
    {
        // The copy is made under the lock, so a removal on another thread cannot drop the
        // registry's reference between the lookup and the copy. The caller owns the new reference.
        ZelMutexHold hold(&gBrowser_.lock);
        ZelHashMapNode<ZelString, ZelSharedPtr>* node = Find_(&gBrowser_.registry, &key);
        if (node != NULL)
            result = ZelSharedPtrConstructCopy(renderer, &node->element.value);
    }
    ZelStringDestruct(&key);
    return result;
}

ZelBool QuiloLocalRendererSetBrowserCallbacks(QuiloLocalRendererBrowserConstructCallback construct,
                                              QuiloLocalRendererBrowserDestroyCallback destroy, void* context)
{
    // The flag comes last, so a thread that finds it set reads the callbacks and context stored
    // before it. It stays set even when NULL callbacks are passed.
    gBrowser_.construct = construct;
    gBrowser_.destroy = destroy;
    gBrowser_.context = context;
    gBrowser_.callbacksSet.store(true);
    return ZEL_TRUE;
}

/* ---- window events ---- */

void QuiloLocalRendererWindowEvent_(ZelWindow* window, uint32_t event, void* data, void* context)
{
    if (context == NULL)
        return;
    /* Counted before the reference is taken, so that a stop seeing none has none to wait for. */
    gWindowEventsUnderWay_.fetch_add(1);
    QuiloLocalRenderer handle;
    // Fails when the last reference is already gone. The event is then dropped, which also covers
    // events raised while the renderer destroys its own window.
    if (ZelSharedPtrConstructFromWeakPtr(&handle, static_cast<const ZelWeakPtr*>(context)) == NULL)
    {
        gWindowEventsUnderWay_.fetch_sub(1);
        return;
    }
    // Raised before the handle is used, so that a final release further down is recognized as
    // coming from inside an event.
    ++tWindowEventDepth_;
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&handle);
    if (impl != NULL)
    {
        // Held for the whole event, so the view and the scene cannot be swapped or dropped by
        // another thread while the event uses them.
        ZelMutexHold hold(&impl->viewLock);
        ZelConferenceTilesView* view = impl->layoutView;
        switch (event)
        {
        case ZEL_WINDOWEVENT_Resized:
        {
            const ZelRectangle& r = window->clientRect;
            // The first byte of data, when there is data, tells whether the new size applies at
            // once; without data it does.
            const ZelBool applyNow = data != NULL ? *static_cast<const uint8_t*>(data) : ZEL_TRUE;
            PositionUpdate_(impl, r.left, r.top, Width_(&r), Height_(&r), applyNow);
            break;
        }
        case ZEL_WINDOWEVENT_Created:
            // The result is not needed: false also means that the scene is already there.
            BuildScene_(impl, &window->clientRect);
            break;
        case ZEL_WINDOWEVENT_Destroyed:
            DropScene_(impl);
            break;
        case ZEL_WINDOWEVENT_KeyDown:
        case ZEL_WINDOWEVENT_KeyUp:
            // Input goes to the tiles' view. A renderer without tiles has none and ignores it.
            if (view != NULL)
                view->ops->reserved4(view, data);
            break;
        case ZEL_WINDOWEVENT_Character:
            if (view != NULL)
                view->ops->reserved5(view, data);
            break;
        case ZEL_WINDOWEVENT_ButtonDown:
        case ZEL_WINDOWEVENT_ButtonUp:
        case ZEL_WINDOWEVENT_PointerMove:
        case ZEL_WINDOWEVENT_Wheel:
            if (view != NULL && data != NULL)
                view->ops->mouseEvent(view, static_cast<const ZelWindowMouseEvent*>(data));
            break;
        case ZEL_WINDOWEVENT_Touch:
            if (view != NULL && data != NULL)
            {
                const ZelWindowTouchEvent* touch = static_cast<const ZelWindowTouchEvent*>(data);
                view->ops->touchEvent(view, touch->type, touch->id, touch->x, touch->y);
            }
            break;
        case ZEL_WINDOWEVENT_ScaleChanged:
            if (view != NULL && data != NULL)
                view->ops->setScale(view, static_cast<const ZelWindowScaleEvent*>(data)->scale);
            break;
        default: break;
        }
    }
    // The order of these three steps matters. The handle goes first, after viewLock has been
    // released, and while the depth still shows an event, so that a last release is moved to
    // another thread. The process-wide count drops at the very end, so the module's stop waits
    // until that hand-over is done.
    ZelSharedPtrDestruct(&handle);
    --tWindowEventDepth_;
    gWindowEventsUnderWay_.fetch_sub(1);
}

/* ---- life and view ---- */

ZelBool QuiloLocalRendererEnable(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererEnable %s", ZelStringCStr(&impl->name));
    // Starting takes viewLock because the window's thread may be dropping the scene at this
    // moment.
    ZelMutexHold hold(&impl->viewLock);
    SceneStart_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererDisable(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererDisable %s", ZelStringCStr(&impl->name));
    // Stops the scene but keeps it, so Enable can start it again. The paused mark is not changed
    // by either call.
    ZelMutexHold hold(&impl->viewLock);
    SceneStop_(impl);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererShowAt(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    // In browser mode the host places the scenes, so the call reports success without doing
    // anything.
    if (gBrowser_.mode.load())
        return ZEL_TRUE;
    // Both calls take viewLock on their own, so it must not be held here. The window is shown
    // last, when it already has its new place.
    QuiloLocalRendererEnable(renderer);
    QuiloLocalRendererSetPosition(renderer, x, y, width, height);
    if (!impl->isVirtual && impl->window != NULL)
        ZelWindowShow(impl->window);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererShow(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    // Renderers without a window have nothing to show, yet the call succeeds as the handle is
    // valid.
    if (!impl->isVirtual && impl->window != NULL)
        ZelWindowShow(impl->window);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererHide(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    if (!impl->isVirtual && impl->window != NULL)
        ZelWindowHide(impl->window);
    return ZEL_TRUE;
}

/* The mark is kept so that IsPaused tells the truth. */
ZelBool QuiloLocalRendererPause(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    // Scene and mark change under one lock, so a pause and a resume on two threads cannot leave a
    // stopped scene marked as running.
    ZelMutexHold hold(&impl->viewLock);
    SceneStop_(impl);
    impl->paused.store(1);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererResume(QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->viewLock);
    SceneStart_(impl);
    impl->paused.store(0);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererIsPaused(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Reads the mark alone. A scene stopped by Disable or by an empty size does not count as
    // paused, and a null renderer gives false.
    return impl != NULL && impl->paused.load() ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool QuiloLocalRendererSetPosition(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width,
                                      uint32_t height)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererSetPosition %s x:%d y:%d width:%u height:%u",
                     ZelStringCStr(&impl->name), x, y, width, height);
    if (gBrowser_.mode.load())
        return ZEL_TRUE;
    // The window is moved before viewLock is taken, because its Resized event takes the same lock
    // on the way in.
    if (impl->window != NULL)
    {
        const ZelRectangle rect = {x, y, x + (int32_t)width, y + (int32_t)height};
        ZelWindowSetRect(impl->window, &rect);
    }
    ZelMutexHold hold(&impl->viewLock);
    // The size is recorded here as well, without waiting for the window's event, and this is the
    // step that reaches the host of a virtual renderer.
    PositionUpdate_(impl, x, y, width, height, ZEL_TRUE);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererCheckIfViewId(const QuiloLocalRenderer* renderer, const void* viewId)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || viewId == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloLocalRendererCheckIfViewId %s", ZelStringCStr(&impl->name));
    // Where ids are texts, viewId is compared with the stored id. Otherwise it points to a native
    // handle, and it is the parent that counts: QuiloLocalRendererConstructFromViewId hands that
    // same handle on as the parent of the renderer's window.
    if (gBrowser_.mode.load() || impl->isVirtual || QuiloClientElectronIsInitialized())
        return strcmp(ZelStringCStr(&impl->id), static_cast<const char*>(viewId)) == 0 ? ZEL_TRUE : ZEL_FALSE;
    return impl->window != NULL && impl->window->parentHandle == *static_cast<const ZelNativeWindow*>(viewId)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool QuiloLocalRendererViewIdIsNone(const void* viewId)
{
    // A null pointer is none in every mode. Beyond that, an empty text or a zero handle is,
    // depending on how view ids are read in this process.
    if (viewId == NULL)
        return ZEL_TRUE;
    /* A text may be shorter than a window handle: it is never read as one. */
    if (gBrowser_.mode.load() || gBrowser_.callbacksSet.load() || QuiloClientElectronIsInitialized())
        return static_cast<const char*>(viewId)[0] == '\0' ? ZEL_TRUE : ZEL_FALSE;
    return *static_cast<const ZelNativeWindow*>(viewId) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool QuiloLocalRendererSetMaxStreams(QuiloLocalRenderer* renderer, uint32_t count)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Works only on renderers with tiles, so conference scene, virtual and bare renderers give
    // false.
    if (impl == NULL || impl->tiles == NULL || impl->layoutView == NULL)
        return ZEL_FALSE;
    ZelConferenceTilesViewSetMaxStreams(impl->tiles, impl->layoutView, count);
    return ZEL_TRUE;
}

const ZelString* QuiloLocalRendererGetId(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Points into the record and adds no reference, so it may be read only while the caller holds
    // the renderer. A later SetId changes the text under it.
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    return impl != NULL ? &impl->name : NULL;
}

ZelBool QuiloLocalRendererGetStats(const QuiloLocalRenderer* renderer, QuiloLocalRendererStats* stats)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    // The strings of stats are assigned to, so the caller must have constructed them beforehand.
    ZelStringAssign(&stats->name, &impl->name);
    ZelStringAssign(&stats->id, &impl->id);
    stats->frameIntervalSet = 33333333;
    stats->format = QUILO_MEDIAFORMAT_NULL;
    /* The window's thread builds and drops the scene under the view lock: it must not go while read. */
    ZelMutexLock(&impl->viewLock);
    stats->width = impl->width;
    stats->height = impl->height;
    // Without a scene the three measured values are not written and keep what the caller had put
    // there.
    if (impl->scene != NULL)
    {
        ZEL_TEST_HOOK("QuiloLocalRendererGetStats_Scene");
        stats->frameIntervalMeasured = (uint64_t)ZelSceneGetAverageFrameTime(impl->scene);
        stats->totalFrames = ZelSceneGetFrameCount(impl->scene);
        stats->totalPixels = ZelSceneGetPixelCount(impl->scene);
    }
    ZelMutexUnlock(&impl->viewLock);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererSetId(QuiloLocalRenderer* renderer, const ZelString* id)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    if (impl == NULL || id == NULL)
        return ZEL_FALSE;
    // Changes what QuiloLocalRendererCheckIfViewId matches against. A browser renderer stays in
    // the registry under the key it was added with.
    return ZelStringAssign(&impl->id, id) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

void QuiloLocalRendererSetUserData(QuiloLocalRenderer* renderer, void* userData)
{
    // Stored as a bare pointer: it is not released when it is replaced or when the renderer ends.
    if (QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer))
        impl->userData.store(userData);
}

void* QuiloLocalRendererGetUserData(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    return impl != NULL ? impl->userData.load() : NULL;
}

void QuiloLocalRendererSetSelectedAdvanced(QuiloLocalRenderer* renderer, ZelBool selected)
{
    // Any non-zero value is stored as 1.
    if (QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer))
        impl->selectedAdvanced.store(selected ? 1 : 0);
}

void QuiloLocalRendererSetAdvancedSelected(QuiloLocalRenderer* renderer, ZelBool selected)
{
    QuiloLocalRendererSetSelectedAdvanced(renderer, selected);
}

ZelBool QuiloLocalRendererIsSelectedAdvanced(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    return impl != NULL && impl->selectedAdvanced.load() ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool QuiloLocalRendererSetProperty(QuiloLocalRenderer* renderer, const char* name, const ZelPropertyValue* value)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // A null name is refused here, before the properties are asked. A null renderer gives the same
    // false.
    return impl != NULL && name != NULL ? ZelPropertiesAddValueCStr(&impl->properties, name, value) : ZEL_FALSE;
}

ZelBool QuiloLocalRendererRemoveProperty(QuiloLocalRenderer* renderer, const char* name)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    return impl != NULL && name != NULL ? ZelPropertiesRemoveValueCStr(&impl->properties, name) : ZEL_FALSE;
}

ZelPropertyValue* QuiloLocalRendererGetProperty(QuiloLocalRenderer* renderer, const char* name)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // NULL when there is no renderer or no name. The value is looked up in the renderer's own
    // properties, so it should not be used after the renderer has ended.
    return impl != NULL && name != NULL ? ZelPropertiesGetValueCStr(&impl->properties, name) : NULL;
}

const ZelWeakPtr* QuiloLocalRendererGetWeakRef(const QuiloLocalRenderer* renderer)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Lends the record's own weak pointer. The caller must hold the renderer while using it and
    // make a copy to keep one for longer.
    return impl != NULL ? &impl->self : NULL;
}

/* ---- view settings ---- */

/* The tiles of a renderer that has them and is not virtual. */
static ZelConferenceTiles* SettingsTiles_(const QuiloLocalRenderer* renderer)
{
    // The settings below all ask here, so a null, virtual or tile-less renderer is skipped in one
    // place. They still return true then, which means the setting was accepted and not that
    // something changed.
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    return impl != NULL && !impl->isVirtual ? impl->tiles : NULL;
}

ZelBool QuiloLocalRendererShowLabel(QuiloLocalRenderer* renderer, ZelBool flag)
{
    if (ZelConferenceTiles* tiles = SettingsTiles_(renderer))
        ZelConferenceTilesShowNames(tiles, flag);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererShowAudioMeters(QuiloLocalRenderer* renderer, ZelBool flag)
{
    if (ZelConferenceTiles* tiles = SettingsTiles_(renderer))
        ZelConferenceTilesShowAudioMeters(tiles, flag);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererSetAnimationSpeed(QuiloLocalRenderer* renderer, uint32_t speed)
{
    /* The durations are shared by every tiles object. */
    if (SettingsTiles_(renderer) != NULL)
        ZelConferenceTilesSetAnimationSpeed((double)(speed % 100) * 0.01);
    // The speed is taken modulo 100 and scaled to a fraction from 0 to 0.99, so 50 and 150 both
    // come out as 0.5. The renderer only decides whether the call counts; the effect reaches the
    // others too.
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererSetBackgroundColor(QuiloLocalRenderer* renderer, uint8_t red, uint8_t green, uint8_t blue)
{
    // The tiles take the colour as three bytes in the order red, green, blue.
    const uint8_t rgb[3] = {red, green, blue};
    if (ZelConferenceTiles* tiles = SettingsTiles_(renderer))
        ZelConferenceTilesSetBackgroundColor(tiles, rgb);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererShowDebug(QuiloLocalRenderer* renderer, ZelBool flag)
{
    if (ZelConferenceTiles* tiles = SettingsTiles_(renderer))
    {
        // One flag drives both displays, so playout and debug statistics appear and vanish
        // together.
        ZelConferenceTilesShowPlayoutStatistics(tiles, flag);
        ZelConferenceTilesShowDebugStatistics(tiles, flag);
    }
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererSetDebug(QuiloLocalRenderer* renderer, ZelBool on)
{
    return QuiloLocalRendererShowDebug(renderer, on);
}

/* Set: camera tiles are filled and the picture cropped; clear: the whole picture is shown. */
ZelBool QuiloLocalRendererSetDisplayFlag(QuiloLocalRenderer* renderer, ZelBool flag)
{
    if (ZelConferenceTiles* tiles = SettingsTiles_(renderer))
        ZelConferenceTilesSetCameraScalingMode(tiles, flag ? 0 : 1);
    return ZEL_TRUE;
}

ZelBool QuiloLocalRendererSetLayoutFrame(QuiloLocalRenderer* renderer, const ZelVideoFrame* frame)
{
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(renderer);
    // Unlike the settings above, this one gives false when there are no tiles, so the caller can
    // tell that the frame is not shown.
    if (impl == NULL || impl->tiles == NULL)
        return ZEL_FALSE;
    if (!impl->isVirtual)
        ZelConferenceTilesSetOverlayImage(impl->tiles, frame);
    return ZEL_TRUE;
}
