#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClientLog.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "api/renderers/tests/LocalRendererTestSupport.h"
#include "devices/ZelScreenManager.h"
#include "render/ZelWindow.h"
#include "render/scene/ZelScene.h"
#include "render/tests/RenderTestSupport.h"
#include "render/tiles/tests/TilesTestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>


namespace
{
namespace QUILO_UNITY_ID
{

using namespace local_renderer_test;

/* A window renderer inside a window of the test's own on the private X server. The server comes
   before the endpoint, whose start brings the user-interface modules up against it. */
class WindowRendererTest : public LocalRendererTest
{
protected:
    Display* display = nullptr;
    Window parent = 0;

    void SetUp() override
    {
        display = RenderTestDisplay();
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 360, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        LocalRendererTest::SetUp();
    }
    void TearDown() override
    {
        LocalRendererTest::TearDown();
        if (parent != 0)
            XDestroyWindow(display, parent);
        XSync(display, False);
    }
    static uint32_t SceneState(QuiloLocalRenderer* r)
    {
        ZelScene* scene = QuiloLocalRendererGetImpl_(r)->scene;
        ZelMutexHold hold(&scene->lock);
        return scene->threadState;
    }
    /* A 320x180 window renderer at the corner of the test's window; its record. */
    QuiloLocalRendererImpl* ConstructWindowRenderer(QuiloLocalRenderer* window)
    {
        if (QuiloLocalRendererConstructFromWindow(window, parent, 0, 0, 320, 180, 40, 25, ZelAllocatorGetDefault()) ==
            nullptr)
            return nullptr;
        return QuiloLocalRendererGetImpl_(window);
    }
    /* Until a window event holds a reference of the renderer beside the test's, the test holding the
       view lock; when none comes, the lock and the renderer are let go. */
    bool AwaitAnEventsReference(QuiloLocalRenderer* window, QuiloLocalRendererImpl* impl)
    {
        ZelSharedPtrRefCount* count = window->refCount;
        if (e2e::PollUntil([&] { return count->useCount.load() == 2; }))
            return true;
        /* Without the event's reference the destruct frees the renderer, lock and all. */
        ZelMutexUnlock(&impl->viewLock);
        QuiloLocalRendererDestruct(window);
        return false;
    }
    /* Sends the event to the renderer's window with the view lock taken, which stops the event half
       way holding a reference of the renderer; as AwaitAnEventsReference when none comes. */
    bool HoldAWindowEvent(QuiloLocalRenderer* window, QuiloLocalRendererImpl* impl, XEvent event,
                          Bool propagate, long mask)
    {
        ZelMutexLock(&impl->viewLock);
        event.xany.display = display;
        event.xany.window = impl->window->windowHandle;
        XSendEvent(display, event.xany.window, propagate, mask, &event);
        XFlush(display);
        return AwaitAnEventsReference(window, impl);
    }
    bool HoldAnExposure(QuiloLocalRenderer* window, QuiloLocalRendererImpl* impl)
    {
        XEvent expose = {};
        expose.xexpose.type = Expose;
        return HoldAWindowEvent(window, impl, expose, False, ExposureMask);
    }
    /* A renderer the test let go while an exposure held half way keeps it; the view lock stays taken. */
    void LetGoDuringAnExposure(QuiloLocalRenderer* window, QuiloLocalRendererImpl** impl)
    {
        *impl = ConstructWindowRenderer(window);
        ASSERT_NE(*impl, nullptr);
        if (!HoldAnExposure(window, *impl))
            FAIL() << "the exposure never reached the renderer";
        QuiloLocalRendererDestruct(window);
    }
    /* The children the server knows of the test's window. */
    unsigned ChildCount()
    {
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count))
            return 0;
        if (children != nullptr)
            XFree(children);
        return count;
    }
};

/* The colour at the middle of a stream's tile, read back from the server; the tiles count rows
   from the bottom. */
uint32_t TileCentre(const std::vector<uint32_t>& pixels, ZelConferenceSceneStream* stream, uint32_t height)
{
    /* Tiles slide in from outside the view. */
    const ZelConferenceTilesRect d = reinterpret_cast<ZelConferenceTilesStream*>(stream)->tile->display;
    const int x = (int)((d.x0 + d.x1) / 2);
    const int y = (int)height - 1 - (int)((d.y0 + d.y1) / 2);
    if (x < 0 || x >= 640 || y < 0 || y >= (int)height)
        return 0;
    return pixels[(size_t)y * 640 + (size_t)x];
}

bool Near(uint32_t pixel, const uint8_t* rgb)
{
    return abs((int)(pixel >> 16 & 0xFF) - rgb[0]) <= 12 && abs((int)(pixel >> 8 & 0xFF) - rgb[1]) <= 12 &&
           abs((int)(pixel & 0xFF) - rgb[2]) <= 12;
}

/* The statistics record: the scene's paced frames at the aimed-at rate, no format;
   without a scene the measured interval stays unknown. */
TEST_F(WindowRendererTest, StatisticsCountTheScenesPacedFrames)
{
    QuiloLocalRenderer window, bare;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 320, 180, 40, 25,
                                                    ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(QuiloLocalRendererConstructWithoutWindow(&bare, 7, ZelAllocatorGetDefault()), nullptr);
    QuiloLocalRendererStats stats;
    QuiloLocalRendererStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloLocalRendererGetStats(&bare, &stats));
    EXPECT_EQ(stats.frameIntervalSet, 33333333u);
    EXPECT_EQ(stats.frameIntervalMeasured, (uint64_t)INT64_MAX);
    EXPECT_EQ(stats.totalFrames, 0u);
    EXPECT_EQ(stats.totalPixels, 0u);
    EXPECT_EQ(stats.format, QUILO_MEDIAFORMAT_NULL);
    EXPECT_STREQ(ZelStringCStr(&stats.name), ZelStringCStr(QuiloLocalRendererGetName(&bare)));

    /* An empty conference draws every frame time; its first measure comes after 3 s. */
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            return QuiloLocalRendererGetStats(&window, &stats) &&
                   stats.frameIntervalMeasured != (uint64_t)INT64_MAX;
        }));
    EXPECT_LT(stats.frameIntervalMeasured, 1000000000u);
    EXPECT_GE(stats.frameIntervalMeasured, 33333333u / 2);
    EXPECT_EQ(stats.width, 320u);
    EXPECT_EQ(stats.height, 180u);
    EXPECT_EQ(stats.totalPixels % (320u * 180u), 0u) << "whole pictures of the scene's size";
    EXPECT_GE(stats.totalPixels, stats.totalFrames * 320u * 180u);
    EXPECT_STREQ(ZelStringCStr(&stats.id), ZelStringCStr(QuiloLocalRendererGetId(&window)));
    EXPECT_FALSE(QuiloLocalRendererGetStats(nullptr, &stats));
    QuiloLocalRendererStatsDestruct(&stats);
    QuiloLocalRendererDestruct(&bare);
    QuiloLocalRendererDestruct(&window);
}

/* The window's thread drops the scene when the window ends, while an application thread may be reading
   the renderer's statistics from it: the drop waits for the read. */
TEST_F(WindowRendererTest, AWindowsEndWaitsForTheStatisticsBeingRead)
{
    ZEL_TEST_NEEDS_HOOKS();
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 320, 180));
    ASSERT_NE(impl->scene, nullptr);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloLocalRendererGetWeakRef(&window));
    ZelWindow fake = {};
    const std::thread::id reader = std::this_thread::get_id();
    std::thread ending;
    std::atomic<bool> dropped{false};
    bool droppedUnderTheRead = false;
    QuiloLocalRendererStats stats;
    QuiloLocalRendererStatsConstruct(&stats, ZelAllocatorGetDefault());
    {
        ZelTestHookScope hook({{"QuiloLocalRendererGetStats_Scene",
                                [&]
                                {
                                    if (std::this_thread::get_id() != reader || ending.joinable())
                                        return;
                                    ending = std::thread(
                                        [&]
                                        {
                                            QuiloLocalRendererWindowEvent_(&fake, ZEL_WINDOWEVENT_Destroyed,
                                                                           NULL, &weak);
                                            dropped = true;
                                        });
                                    /* Long enough for an unguarded drop to run to its end. */
                                    for (int i = 0; i < 50 && !dropped.load(); ++i)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    droppedUnderTheRead = dropped.load();
                                },
                                true}});
        EXPECT_TRUE(QuiloLocalRendererGetStats(&window, &stats));
    }
    ASSERT_TRUE(ending.joinable()) << "the read never reached the scene";
    ending.join();
    EXPECT_FALSE(droppedUnderTheRead) << "the scene went while its statistics were read";
    EXPECT_EQ(impl->scene, nullptr);
    QuiloLocalRendererStatsDestruct(&stats);
    ZelWeakPtrDestruct(&weak);
    QuiloLocalRendererDestruct(&window);
}

TEST_F(WindowRendererTest, APreviewAndARemoteCameraFillTwoTilesAndTheSceneFollowsTheSize)
{
    participants.reserve(2);
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 0, 0, 40, 25, ZelAllocatorGetDefault()),
              nullptr);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&window);
    ASSERT_NE(impl->scene, nullptr);
    EXPECT_EQ(SceneState(&window), 0u);
    EXPECT_EQ(ChildCount(), 1u);
    EXPECT_TRUE(QuiloLocalRendererSetMaxStreams(&window, 100));
    {
        ZelMutexHold hold(&impl->tiles->lock);
        EXPECT_EQ(impl->layoutView->maxStreams, 32u);
    }
    EXPECT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 640, 360));
    EXPECT_EQ(SceneState(&window), 1u);

    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream preview = Stream(&window, nullptr, "Preview");
    QuiloLocalRendererStream camera = Stream(&window, bob, "Cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&window, &preview, nullptr, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&window, &camera, bob, nullptr));
    const uint8_t red[3] = {230, 20, 20}, blue[3] = {20, 20, 230};
    ZelVideoFrame redFrame = tiles_test::SolidFrame(320, 180, red);
    ZelVideoFrame blueFrame = tiles_test::SolidFrame(320, 180, blue);
    /* The tiles move into place over a few frames; the frames keep coming as a camera's would. */
    const bool shown = e2e::PollUntil([&] {
        QuiloLocalRendererStreamPutFrame(&preview, &redFrame);
        QuiloLocalRendererStreamPutFrame(&camera, &blueFrame);
        const std::vector<uint32_t> pixels = ReadWindow(impl->window->windowHandle, 640, 360);
        ZelConferenceSceneStream* p = QuiloLocalRendererStreamGetSceneStream(&preview);
        ZelConferenceSceneStream* c = QuiloLocalRendererStreamGetSceneStream(&camera);
        ZelMutexHold hold(&impl->tiles->lock);
        return pixels.size() == 640u * 360 && reinterpret_cast<ZelConferenceTilesStream*>(p)->tile != nullptr &&
               reinterpret_cast<ZelConferenceTilesStream*>(c)->tile != nullptr &&
               Near(TileCentre(pixels, p, 360), red) && Near(TileCentre(pixels, c, 360), blue);
    });
    EXPECT_TRUE(shown);
    EXPECT_GT(ZelSceneGetFrameCount(impl->scene), 0u);
    ZelVideoFrameDestruct(&redFrame);
    ZelVideoFrameDestruct(&blueFrame);

    EXPECT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 0, 360));
    EXPECT_EQ(SceneState(&window), 0u);
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&preview));
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&camera));
    QuiloLocalRendererStreamDestruct(&preview);
    QuiloLocalRendererStreamDestruct(&camera);
    QuiloLocalRendererDestruct(&window);
    EXPECT_EQ(ChildCount(), 0u);
}

/* Frames the scene begins, and those it swaps and reads back. */
std::atomic<uint32_t> gSlots_{0};
std::atomic<uint32_t> gDrawn_{0};
void CountSlot_(ZelScene*, uint32_t, void*)
{
    gSlots_ += 1;
}
void CountDrawn_(ZelScene*, const ZelVideoFrame*, uint32_t, void*)
{
    gDrawn_ += 1;
}

/* A conference at rest with one camera: the scene draws every frame time, whether a new picture came
   or not. */
TEST_F(WindowRendererTest, TheSceneDrawsEveryFrameTimeWithOrWithoutPictures)
{
    participants.reserve(1);
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 640, 360, 40, 25,
                                                    ZelAllocatorGetDefault()),
              nullptr);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&window);
    ASSERT_NE(impl->scene, nullptr);
    ZelSceneSetPreRenderCallback(impl->scene, CountSlot_);
    ZelSceneSetFrameCallback(impl->scene, CountDrawn_);
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream camera = Stream(&window, bob, "Cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&window, &camera, bob, nullptr));
    const uint8_t blue[3] = {20, 20, 230};
    ZelVideoFrame frame = tiles_test::SolidFrame(320, 180, blue);
    const bool shown = e2e::PollUntil(
        [&]
        {
            QuiloLocalRendererStreamPutFrame(&camera, &frame);
            const std::vector<uint32_t> pixels = ReadWindow(impl->window->windowHandle, 640, 360);
            ZelConferenceSceneStream* c = QuiloLocalRendererStreamGetSceneStream(&camera);
            ZelMutexHold hold(&impl->tiles->lock);
            return pixels.size() == 640u * 360 &&
                   reinterpret_cast<ZelConferenceTilesStream*>(c)->tile != nullptr &&
                   Near(TileCentre(pixels, c, 360), blue);
        });
    ASSERT_TRUE(shown);
    /* Draws over the next `slots` frame times, with or without a picture in each. */
    const auto drawsOver = [&](uint32_t slots, bool pictures)
    {
        const uint32_t before = gDrawn_;
        const uint32_t until = gSlots_ + slots;
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                if (pictures)
                    QuiloLocalRendererStreamPutFrame(&camera, &frame);
                return gSlots_ >= until;
            }));
        return gDrawn_ - before;
    };
    EXPECT_GE(drawsOver(40, false), 38u) << "frame times without pictures were not drawn";
    EXPECT_GE(drawsOver(40, true), 38u);
    ZelVideoFrameDestruct(&frame);
    ZelSceneSetPreRenderCallback(impl->scene, NULL);
    ZelSceneSetFrameCallback(impl->scene, NULL);
    EXPECT_TRUE(QuiloLocalRendererStreamStop(&camera));
    QuiloLocalRendererStreamDestruct(&camera);
    QuiloLocalRendererDestruct(&window);
}

/* The application lets go of the renderer while the window's thread is inside one of its events: the
   event's own reference is then the last, and the renderer ends off that thread. */
TEST_F(WindowRendererTest, TheLastReleaseDuringAWindowEventEndsTheRendererElsewhere)
{
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    /* A window inside another program's takes keys only once it has the focus. */
    const Window handle = impl->window->windowHandle;
    XSetInputFocus(display, handle, RevertToParent, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(e2e::PollUntil([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, handle, &attributes) != 0 &&
               (attributes.all_event_masks & KeyPressMask) != 0;
    }));
    /* Holding the view lock stops the key's event half way, holding its reference; a key that
       types a character has more to deliver after it. */
    XEvent key = {};
    key.xkey.type = KeyPress;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.same_screen = True;
    key.xkey.keycode = XKeysymToKeycode(display, XK_a);
    if (!HoldAWindowEvent(&window, impl, key, True, KeyPressMask))
        FAIL() << "the key never reached the renderer";
    QuiloLocalRendererDestruct(&window);
    ZelMutexUnlock(&impl->viewLock);
    EXPECT_TRUE(e2e::PollUntil([&] { return ChildCount() == 0; }));
}

/* The engine stops while a window event holds the last reference of a renderer let go meanwhile (an
   application closing as its panel repaints): the renderer module's stop waits for that event and the
   renderer's end it hands over, which would otherwise run after the modules it uses had stopped. */
TEST_F(WindowRendererTest, TheModuleStopWaitsForARendererEndingInAWindowEvent)
{
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = nullptr;
    ASSERT_NO_FATAL_FAILURE(LetGoDuringAnExposure(&window, &impl));
    std::atomic<bool> stopped{false};
    std::thread stop(
        [&]
        {
            QuiloLocalRendererModuleUninitialize();
            stopped = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(stopped.load()) << "the module stopped while a window event still held a renderer";
    ZelMutexUnlock(&impl->viewLock);
    stop.join();
    EXPECT_EQ(ChildCount(), 0u) << "the renderer's window outlived the module's stop";
    ASSERT_TRUE(QuiloLocalRendererModuleInitialize());
}

/* The same with an event held past the stop's wait: the stop returns, and what the event still uses
   to hand its renderer over stays alive, so that the renderer ends on the release thread once the
   event goes on. */
TEST_F(WindowRendererTest, TheModuleStopLeavesTheReleaseToAWindowEventOutlastingItsWait)
{
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = nullptr;
    ASSERT_NO_FATAL_FAILURE(LetGoDuringAnExposure(&window, &impl));
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    std::atomic<bool> stopped{false};
    std::thread stop(
        [&]
        {
            QuiloLocalRendererModuleUninitialize();
            stopped = true;
        });
    const bool returned = e2e::PollUntil([&] { return stopped.load(); }, 60);
    EXPECT_TRUE(returned) << "the stop waits for the window event without end";
    const std::vector<std::string> warnings = log.Messages();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Window events still under way at the renderers' stop"),
              warnings.end());
    ZelMutexUnlock(&impl->viewLock);
    stop.join();
    EXPECT_TRUE(e2e::PollUntil([&] { return ChildCount() == 0; })) << "the renderer let go by the event never ended";
    ASSERT_TRUE(QuiloLocalRendererModuleInitialize());
    /* The module starts again whole: a renderer let go in a window event ends on the release thread. */
    impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    if (!HoldAnExposure(&window, impl))
        FAIL() << "the second exposure never reached the renderer";
    QuiloLocalRendererDestruct(&window);
    ZelMutexUnlock(&impl->viewLock);
    EXPECT_TRUE(e2e::PollUntil([&] { return ChildCount() == 0; }));
}

/* Stops the scene thread inside a frame, holding none of the renderer's or the scene's locks, until let go. */
struct FrameGate
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    void Enter()
    {
        std::unique_lock<std::mutex> hold(m);
        entered = true;
        cv.notify_all();
        cv.wait(hold, [this] { return open; });
    }
    static void PreRender(const ZelSharedPtr*, uint32_t, void* data) { static_cast<FrameGate*>(data)->Enter(); }
    /* Holds the window thread in a window's end. */
    static void WindowEvent(ZelWindow*, uint32_t event, void*, void* data)
    {
        if (event == ZEL_WINDOWEVENT_Destroyed)
            static_cast<FrameGate*>(data)->Enter();
    }
    bool AwaitEntered()
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(60), [this] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
};

/* The scene draws into the renderer's window and frees its context's names on it, so it ends before
   the window does. The scene thread is held inside a frame, so the renderer's end waits on that thread's
   join while the test looks at the window. */
/* A device view shown cropped fills its tile; one shown uncropped shows the whole picture. Neither
   touches the speaker highlight. */
TEST_F(WindowRendererTest, TheDisplayFlagChoosesBetweenFillingTheTileAndShowingTheWholePicture)
{
    const struct
    {
        ZelBool cropped;
        uint32_t scaling; /* 0 fill and crop, 1 fit */
    } cases[] = {{ZEL_FALSE, 1}, {ZEL_TRUE, 0}, {ZEL_FALSE, 1}};
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    uint32_t highlight;
    {
        ZelMutexHold hold(&impl->tiles->lock);
        highlight = impl->tiles->highlightMode;
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cropped);
        EXPECT_TRUE(QuiloLocalRendererSetDisplayFlag(&window, c.cropped));
        ZelMutexHold hold(&impl->tiles->lock);
        EXPECT_EQ(impl->tiles->cameraScaling, c.scaling);
        EXPECT_EQ(impl->tiles->highlightMode, highlight);
    }
    QuiloLocalRendererDestruct(&window);
}

/* Only a resize of the window is a position update; a move leaves size and layout alone, so a
   layout on its way is not made to jump. */
TEST_F(WindowRendererTest, AResizeOfTheWindowIsAPositionUpdateAndAMoveIsNot)
{
    const struct
    {
        uint32_t event;
        uint32_t width, height;
    } cases[] = {{ZEL_WINDOWEVENT_Moved, 320, 180}, {ZEL_WINDOWEVENT_Resized, 300, 170}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        QuiloLocalRenderer window;
        QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
        ASSERT_NE(impl, nullptr);
        ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 320, 180));
        ZelWeakPtr weak;
        ZelWeakPtrConstructCopy(&weak, QuiloLocalRendererGetWeakRef(&window));
        ZelWindow fake = {};
        fake.clientRect = {0, 0, 300, 170};
        ZelWindowResizedEvent payload = {1, 0};
        QuiloLocalRendererWindowEvent_(&fake, c.event, &payload, &weak);
        {
            ZelMutexHold hold(&impl->viewLock);
            EXPECT_EQ(impl->width, c.width);
            EXPECT_EQ(impl->height, c.height);
        }
        ZelWeakPtrDestruct(&weak);
        QuiloLocalRendererDestruct(&window);
    }
}

/* The scene goes with the window's end and comes again with its creation, also after the scene
   could not be built at construction. */
TEST_F(WindowRendererTest, AWindowCreationBuildsTheSceneTheRendererLacks)
{
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 320, 180));
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloLocalRendererGetWeakRef(&window));
    ZelWindow fake = {};
    fake.clientRect = {0, 0, 320, 180};
    QuiloLocalRendererWindowEvent_(&fake, ZEL_WINDOWEVENT_Destroyed, NULL, &weak);
    EXPECT_EQ(impl->scene, nullptr);
    QuiloLocalRendererWindowEvent_(&fake, ZEL_WINDOWEVENT_Created, NULL, &weak);
    ASSERT_NE(impl->scene, nullptr);
    EXPECT_EQ(SceneState(&window), 1u);
    ZelScene* built = impl->scene;
    /* A renderer with a scene keeps it. */
    QuiloLocalRendererWindowEvent_(&fake, ZEL_WINDOWEVENT_Created, NULL, &weak);
    EXPECT_EQ(impl->scene, built);
    ZelWeakPtrDestruct(&weak);
    QuiloLocalRendererDestruct(&window);
}

/* Stand-ins for the layout view's keyboard and touch handlers, which the tiles leave empty. */
struct InputRecord
{
    int op = -1;
    const void* data = nullptr;
    uint32_t type = 0;
    int32_t id = 0, x = 0, y = 0;
};
InputRecord gInput_;

TEST_F(WindowRendererTest, KeysCharactersAndTouchesReachTheLayoutViewWithTheirData)
{
    QuiloLocalRenderer window;
    QuiloLocalRendererImpl* impl = ConstructWindowRenderer(&window);
    ASSERT_NE(impl, nullptr);
    ZelConferenceTilesView* view = impl->layoutView;
    ASSERT_NE(view, nullptr);
    ZelConferenceSceneViewOps ops = *view->ops;
    ops.reserved4 = [](ZelConferenceTilesView*, const void* data) { gInput_ = {4, data}; };
    ops.reserved5 = [](ZelConferenceTilesView*, const void* data) { gInput_ = {5, data}; };
    ops.touchEvent = [](ZelConferenceTilesView*, uint32_t type, int32_t id, int32_t x, int32_t y)
    { gInput_ = {7, nullptr, type, id, x, y}; };
    const ZelConferenceSceneViewOps* kept = view->ops;
    {
        ZelMutexHold hold(&impl->viewLock);
        view->ops = &ops;
    }
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloLocalRendererGetWeakRef(&window));
    ZelWindow fake = {};
    ZelWindowKeyEvent key = {0, 65, 1};
    ZelWindowCharEvent character = {0, "a"};
    ZelWindowTouchEvent touch = {2, 9, 40, 30};
    const struct
    {
        uint32_t event;
        void* data;
        int op;
    } cases[] = {{ZEL_WINDOWEVENT_KeyDown, &key, 4},
                 {ZEL_WINDOWEVENT_KeyUp, &key, 4},
                 {ZEL_WINDOWEVENT_Character, &character, 5},
                 {ZEL_WINDOWEVENT_Touch, &touch, 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        gInput_ = {};
        QuiloLocalRendererWindowEvent_(&fake, c.event, c.data, &weak);
        EXPECT_EQ(gInput_.op, c.op);
        if (c.op != 7)
            EXPECT_EQ(gInput_.data, c.data);
    }
    EXPECT_EQ(gInput_.type, 2u);
    EXPECT_EQ(gInput_.id, 9);
    EXPECT_EQ(gInput_.x, 40);
    EXPECT_EQ(gInput_.y, 30);
    {
        ZelMutexHold hold(&impl->viewLock);
        view->ops = kept;
    }
    ZelWeakPtrDestruct(&weak);
    QuiloLocalRendererDestruct(&window);
}

/* A monitor's renderer window takes the monitor's screen: full screen over its area, or sized with
   its scale. */
TEST_F(WindowRendererTest, MonitorRenderersOpenOnTheMonitorsScreen)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelScreen screen;
    ZelScreenConstructDefault(&screen, a);
    ZelStringAssignCStr(&screen.id, "1");
    ZelStringAssignCStr(&screen.name, "Second");
    screen.position = {100, 40, 500, 340};
    screen.workArea = screen.position;
    screen.scaleFactor = 2.0f;
    QuiloLocalMonitor monitor;
    ASSERT_NE(QuiloLocalMonitorConstruct(&monitor, &endpoint, &screen, a), nullptr);
    auto geometry = [this](QuiloLocalRenderer* r)
    {
        Window root;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, QuiloLocalRendererGetImpl_(r)->window->windowHandle, &root, &x, &y, &width,
                     &height, &border, &depth);
        return std::vector<int>{x, y, (int)width, (int)height};
    };
    QuiloLocalRenderer full;
    ASSERT_NE(QuiloLocalRendererConstructFullScreen(&full, &monitor, a), nullptr);
    EXPECT_EQ(geometry(&full), (std::vector<int>{200, 80, 800, 600}));
    QuiloLocalRendererDestruct(&full);
    QuiloLocalRenderer titled;
    ASSERT_NE(QuiloLocalRendererConstructOnMonitor(&titled, &monitor, 320, 180, a), nullptr);
    const std::vector<int> place = geometry(&titled);
    EXPECT_EQ(place[2], 640);
    EXPECT_EQ(place[3], 360);
    QuiloLocalRendererDestruct(&titled);
    QuiloLocalMonitorDestruct(&monitor);
    ZelScreenDestruct(&screen);
}

TEST_F(WindowRendererTest, TheWindowOutlivesItsScene)
{
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 320, 180, 40, 25,
                                                    ZelAllocatorGetDefault()),
              nullptr);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&window);
    ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 320, 180));
    ASSERT_EQ(SceneState(&window), 1u);
    ZelScene* scene = impl->scene;
    FrameGate gate;
    ZelSharedPtr gateView;
    ASSERT_NE(ZelSceneViewportConstruct(&gateView, &gate, ZelAllocatorGetDefault()), nullptr);
    ZelSceneViewportSetEnabled(static_cast<ZelSceneViewport*>(gateView.object), ZEL_FALSE);
    ZelSceneViewportSetPreRenderCallback(static_cast<ZelSceneViewport*>(gateView.object), FrameGate::PreRender);
    ASSERT_TRUE(ZelSceneAddViewport(scene, &gateView));
    const bool entered = gate.AwaitEntered();
    std::thread release([&] { QuiloLocalRendererDestruct(&window); });
    const bool stopping = entered && e2e::PollUntil([&] {
        ZelMutexHold hold(&scene->lock);
        return scene->threadState == 2;
    });
    const unsigned children = ChildCount();
    gate.Open();
    release.join();
    ZelSharedPtrDestruct(&gateView);
    ASSERT_TRUE(entered);
    ASSERT_TRUE(stopping);
    EXPECT_EQ(children, 1u) << "the window went while the scene was still drawing into it";
    EXPECT_EQ(ChildCount(), 0u);
}

/* The application destroys its own window under a live renderer. The scene finds its window gone at
   its next frame time, drawn or not, and draws no more, while the window thread, which would tell the
   renderer, is held in another window's end. */
TEST_F(WindowRendererTest, TheSceneStopsDrawingAtOnceWhenTheParentIsDestroyed)
{
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 320, 180, 40, 25,
                                                    ZelAllocatorGetDefault()),
              nullptr);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&window);
    ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 320, 180));
    ZelScene* scene = impl->scene;
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelSceneGetFrameCount(scene) >= 1; }));

    FrameGate gate;
    ZelWindow holder;
    ASSERT_NE(ZelWindowConstruct(&holder, "Holder", 64, 64, FrameGate::WindowEvent, &gate, ZelAllocatorGetDefault()),
              nullptr);
    XEvent close;
    memset(&close, 0, sizeof(close));
    close.xclient.type = ClientMessage;
    close.xclient.window = holder.windowHandle;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSendEvent(display, holder.windowHandle, False, 0, &close);
    XSync(display, False);
    const bool held = gate.AwaitEntered();

    XDestroyWindow(display, parent);
    XSync(display, False);
    parent = 0;
    const bool lost = held && e2e::PollUntil([&] {
        ZelMutexHold hold(&scene->lock);
        return scene->drawableLost != 0;
    });
    const uint32_t state = SceneState(&window);
    gate.Open();
    const bool dropped = e2e::PollUntil([&] {
        ZelMutexHold hold(&impl->viewLock);
        return impl->scene == nullptr;
    });
    ZelWindowDestruct(&holder);
    QuiloLocalRendererDestruct(&window);
    ASSERT_TRUE(held);
    EXPECT_TRUE(lost) << "the scene went on drawing into the destroyed window";
    EXPECT_EQ(state, 1u) << "the renderer was told before the scene found out";
    EXPECT_TRUE(dropped) << "the renderer lets its scene go once told";
}

/* What a stream's camera was told, with the values of each command, from the window's thread. */
struct PadCommands
{
    std::mutex m;
    std::vector<std::string> seen;
    static void Take(const QuiloLocalRendererStream*, void* data, const ZelVector_ZelFeccCommand* commands)
    {
        PadCommands* self = static_cast<PadCommands*>(data);
        std::lock_guard<std::mutex> hold(self->m);
        for (const ZelFeccCommand* c = commands->begin; c != commands->end; ++c)
        {
            char text[64];
            if (c->kind == ZEL_FECC_GO)
                snprintf(text, sizeof text, "go %s %.2f", ZelStringCStr(&c->go.param), c->go.vel);
            else if (c->kind == ZEL_FECC_STOP)
                snprintf(text, sizeof text, "stop %s", ZelStringCStr(&c->stop.param));
            else
                snprintf(text, sizeof text, "nudge %s %d", ZelStringCStr(&c->nudge.param), (int)c->nudge.nudges);
            self->seen.push_back(text);
        }
    }
    std::vector<std::string> Wait(size_t count)
    {
        e2e::PollUntil([&] {
            std::lock_guard<std::mutex> hold(m);
            return seen.size() >= count;
        });
        std::lock_guard<std::mutex> hold(m);
        return std::exchange(seen, {});
    }
};

/* The pointer on the X server, as a user's: presses, drags and releases on the pan/tilt pad of a
   selected remote tile reach its camera as commands. A stepping camera steps once per press; a
   continuous one starts, follows the drag and stops on release. */
TEST_F(WindowRendererTest, DragsOnATilesPadBecomeCameraCommands)
{
    int eventBase, errorBase, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));
    participants.reserve(1);
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 640, 360, 40, 25, ZelAllocatorGetDefault()),
              nullptr);
    QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&window);
    ASSERT_TRUE(QuiloLocalRendererSetPosition(&window, 0, 0, 640, 360));
    const QuiloParticipant* bob = Participant("p-bob", "Bob");
    QuiloLocalRendererStream camera = Stream(&window, bob, "Cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&window, &camera, bob, nullptr));
    PadCommands commands;
    ASSERT_TRUE(QuiloLocalRendererStreamShowCameraControl(&camera, ZEL_TRUE, PadCommands::Take, &commands));
    ZelConferenceTilesStream* tiled =
        reinterpret_cast<ZelConferenceTilesStream*>(QuiloLocalRendererStreamGetSceneStream(&camera));
    ASSERT_NE(tiled, nullptr);
    const uint8_t grey[3] = {120, 120, 120};
    ZelVideoFrame frame = tiles_test::SolidFrame(320, 180, grey);

    /* The pad once the selected tile has come to rest in the view (tiles slide in from outside it):
       the same rectangle for half a second, longer than the scene takes between two steps of an
       animation. */
    auto settledPad = [&](ZelConferenceTilesRect* pad) {
        ZelConferenceTilesRect last = {};
        auto since = std::chrono::steady_clock::now();
        return e2e::PollUntil([&] {
            QuiloLocalRendererStreamPutFrame(&camera, &frame);
            ZelMutexHold hold(&impl->tiles->lock);
            const ZelConferenceTilesTile* tile = tiled->tile;
            if (tile == nullptr || !tile->iconShown[ZEL_CONFERENCETILES_ICON_PAD])
                return false;
            const ZelConferenceTilesRect r = tile->iconRects[ZEL_CONFERENCETILES_ICON_PAD];
            const auto now = std::chrono::steady_clock::now();
            const bool inView = r.x0 >= 0 && r.x1 <= 640 && r.y0 >= 0 && r.y1 <= 360 && r.x1 > r.x0;
            if (!inView || r.x0 != last.x0 || r.y0 != last.y0 || r.x1 != last.x1 || r.y1 != last.y1)
                since = now;
            last = r;
            *pad = r;
            return now - since >= std::chrono::milliseconds(500);
        });
    };
    e2e::PollUntil([&] {
        QuiloLocalRendererStreamPutFrame(&camera, &frame);
        ZelMutexHold hold(&impl->tiles->lock);
        return tiled->tile != nullptr;
    });
    ZelConferenceTilesSelectStream(impl->tiles, tiled);
    ZelConferenceTilesRect pad;
    ASSERT_TRUE(settledPad(&pad)) << "the selected tile shows its pad";

    /* A point of the pad (u, v from its left and bottom edges) on the root window; the tiles count
       rows from the bottom of the 360-row view. */
    int originX = 0, originY = 0;
    Window child;
    XTranslateCoordinates(display, impl->window->windowHandle, DefaultRootWindow(display), 0, 0, &originX, &originY,
                          &child);
    auto at = [&](double u, double v, int* x, int* y) {
        *x = originX + (int)lround(pad.x0 + u * (pad.x1 - pad.x0));
        *y = originY + 360 - (int)lround(pad.y0 + v * (pad.y1 - pad.y0));
    };
    int x, y;
    auto press = [&](double u, double v) {
        at(u, v, &x, &y);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
    };
    auto release = [&] {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    };

    /* A stepping camera: a press right of the centre steps the pan once; the release says nothing. */
    press(0.95, 0.5);
    release();
    EXPECT_EQ(commands.Wait(1), std::vector<std::string>{"nudge pan 1"});

    /* A continuous camera: start where pressed, a change where dragged, the stops on release. */
    ZelConferenceTilesStreamSetControlCapabilities(tiled, 2, 0);
    ASSERT_TRUE(settledPad(&pad));
    press(0.8, 0.5);
    std::vector<std::string> started = commands.Wait(3);
    ASSERT_EQ(started.size(), 3u) << ::testing::PrintToString(started);
    at(0.5, 0.1, &x, &y);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    std::vector<std::string> changed = commands.Wait(3);
    release();
    const std::vector<std::string> stopped = commands.Wait(3);
    /* Pixels give the values to within one pixel of the 64-pixel pad: two hundredths and a bit. */
    auto near = [](const std::string& command, const char* param, double value) {
        char name[16];
        double got;
        return sscanf(command.c_str(), "go %15s %lf", name, &got) == 2 && std::string(name) == param &&
               std::fabs(got - value) <= 0.05;
    };
    EXPECT_TRUE(near(started[0], "pan", 0.6) && near(started[1], "tilt", 0) && near(started[2], "zoom", 0))
        << ::testing::PrintToString(started);
    ASSERT_EQ(changed.size(), 3u) << ::testing::PrintToString(changed);
    EXPECT_TRUE(near(changed[0], "pan", 0) && near(changed[1], "tilt", -0.8) && near(changed[2], "zoom", 0))
        << ::testing::PrintToString(changed);
    EXPECT_EQ(stopped, (std::vector<std::string>{"stop pan", "stop tilt", "stop zoom"}));

    ZelVideoFrameDestruct(&frame);
    QuiloLocalRendererRemoveStream(&window, &camera);
    QuiloLocalRendererStreamDestruct(&camera);
    QuiloLocalRendererDestruct(&window);
}

/* Browser hosts hand their own scenes in by id; the renderers behind them have no window. */
class BrowserRendererTest : public quilo_room_test::UserFixture
{
public:
    ZelScene scenes[2];
    int built = 0;

    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        UserFixture::SetUp();
        const ZelSceneOptions options = {1, 1, 0, 1, 60};
        for (ZelScene& scene : scenes)
        {
            ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 640, 360, &options, nullptr, nullptr,
                                        ZelAllocatorGetDefault()),
                      nullptr);
            ++built;
        }
    }
    void TearDown() override
    {
        /* The registry's renderers leave the host's scenes with the module. */
        UserFixture::TearDown();
        for (int i = 0; i < built; ++i)
            ZelSceneDestruct(&scenes[i]);
    }
    bool Add(const char* id, int scene)
    {
        const ZelRectangle rect = {0, 0, 640, 360};
        return QuiloLocalRendererAddSceneFromBrowser(id, &scenes[scene], &rect, ZelAllocatorGetDefault());
    }
    /* The registered renderer's record, or NULL. */
    QuiloLocalRendererImpl* Registered(const char* id)
    {
        QuiloLocalRenderer r;
        if (QuiloLocalRendererGetFromBrowser(&r, id, ZelAllocatorGetDefault()) == nullptr)
            return nullptr;
        QuiloLocalRendererImpl* impl = QuiloLocalRendererGetImpl_(&r);
        QuiloLocalRendererDestruct(&r);
        return impl;
    }
};

TEST_F(BrowserRendererTest, BrowserScenesAreKeptByIdAndNeverMakeWindows)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    struct Case
    {
        const char* what;
        std::function<void(BrowserRendererTest&)> run;
    };
    const Case cases[] = {
        {"two adds of one id build one renderer",
         [](BrowserRendererTest& t) {
             ASSERT_TRUE(t.Add("one", 0));
             QuiloLocalRendererImpl* first = t.Registered("one");
             ASSERT_TRUE(t.Add("one", 0));
             EXPECT_EQ(t.Registered("one"), first);
             EXPECT_EQ(first->scene, &t.scenes[0]);
         }},
        {"a view id gives the registered renderer or null, and no window",
         [a](BrowserRendererTest& t) {
             ASSERT_TRUE(t.Add("view", 0));
             QuiloLocalRenderer r;
             ASSERT_NE(QuiloLocalRendererConstructFromViewId(&r, "view", 0, 0, 320, 180, 40, 25, a), nullptr);
             EXPECT_EQ(QuiloLocalRendererGetImpl_(&r), t.Registered("view"));
             EXPECT_EQ(QuiloLocalRendererGetImpl_(&r)->window, nullptr);
             QuiloLocalRendererDestruct(&r);
             ASSERT_NE(QuiloLocalRendererConstruct(&r, nullptr, nullptr, "view", 320, 180, a), nullptr);
             EXPECT_EQ(QuiloLocalRendererGetImpl_(&r), t.Registered("view"));
             QuiloLocalRendererDestruct(&r);
             EXPECT_EQ(QuiloLocalRendererConstructFromViewId(&r, "unknown", 0, 0, 320, 180, 40, 25, a), nullptr);
         }},
        {"removing with another scene keeps the entry",
         [](BrowserRendererTest& t) {
             ASSERT_TRUE(t.Add("kept", 0));
             EXPECT_TRUE(QuiloLocalRendererRemoveSceneFromBrowser("kept", &t.scenes[1]));
             ASSERT_NE(t.Registered("kept"), nullptr);
             EXPECT_EQ(t.Registered("kept")->scene, &t.scenes[0]);
             EXPECT_TRUE(QuiloLocalRendererRemoveSceneFromBrowser("kept", &t.scenes[0]));
             EXPECT_EQ(t.Registered("kept"), nullptr);
             EXPECT_FALSE(QuiloLocalRendererRemoveSceneFromBrowser("kept", &t.scenes[0]));
         }},
        {"SetPosition does nothing and answers true",
         [a](BrowserRendererTest& t) {
             ASSERT_TRUE(t.Add("placed", 0));
             QuiloLocalRenderer r;
             ASSERT_NE(QuiloLocalRendererGetFromBrowser(&r, "placed", a), nullptr);
             EXPECT_TRUE(QuiloLocalRendererSetPosition(&r, 5, 5, 100, 50));
             EXPECT_EQ(QuiloLocalRendererGetImpl_(&r)->width, 640u);
             EXPECT_EQ(QuiloLocalRendererGetImpl_(&r)->height, 360u);
             QuiloLocalRendererDestruct(&r);
         }},
        {"a monitor and a view id together give null",
         [a](BrowserRendererTest& t) {
             ASSERT_TRUE(t.Add("both", 0));
             QuiloLocalMonitor monitor{};
             int object = 0;
             monitor.object = &object;
             QuiloLocalRenderer r;
             EXPECT_EQ(QuiloLocalRendererConstruct(&r, nullptr, &monitor, "both", 320, 180, a), nullptr);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.run(*this);
    }
}

/* Window events, the tiles' own callbacks from the scene thread and the application's calls run
   together while streams come and go; the application's last release comes in the middle of it. */
TEST_F(WindowRendererTest, EventsTilesAndCallsRunWhileStreamsComeAndGo)
{
    participants.reserve(2);
    ZelAllocator* a = ZelAllocatorGetDefault();
    Participant("p-bob", "Bob");
    Participant("p-cy", "Cy");
    QuiloDevice devices[2] = {Device("Cam A"), Device("Cam B")};
    QuiloLocalRenderer window;
    ASSERT_NE(QuiloLocalRendererConstructFromWindow(&window, parent, 0, 0, 320, 180, 40, 25, a), nullptr);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloLocalRendererGetWeakRef(&window));
    QuiloLocalRenderer appHandle;
    ZelSharedPtrConstructCopy(&appHandle, &window);
    QuiloLocalRendererDestruct(&window);

    static std::atomic<int> changes{0};
    std::atomic<bool> streamsDone{false}, appDone{false}, eventsDone{false};
    std::atomic<int> eventsAfterRelease{0};

    /* Events straight into the renderer, as the window's thread sends them; the record in place of
       the window carries only the size. */
    std::thread events([&] {
        ZelWindow fake = {};
        fake.clientRect = {0, 0, 300, 170};
        ZelWindowMouseEvent mouse = {};
        mouse.x = 40;
        mouse.y = 30;
        ZelWindowResizedEvent resized = {1, 0};
        ZelWindowScaleEvent scale = {1.0f};
        const uint32_t kinds[] = {ZEL_WINDOWEVENT_Resized,   ZEL_WINDOWEVENT_ButtonDown, ZEL_WINDOWEVENT_PointerMove,
                                  ZEL_WINDOWEVENT_ButtonUp,  ZEL_WINDOWEVENT_Wheel,      ZEL_WINDOWEVENT_KeyDown,
                                  ZEL_WINDOWEVENT_Character, ZEL_WINDOWEVENT_ScaleChanged};
        for (uint32_t i = 0; !eventsDone.load(); ++i)
        {
            const uint32_t kind = kinds[i % (sizeof(kinds) / sizeof(kinds[0]))];
            void* data = kind == ZEL_WINDOWEVENT_Resized ? static_cast<void*>(&resized)
                         : kind == ZEL_WINDOWEVENT_ScaleChanged ? static_cast<void*>(&scale)
                                                                : static_cast<void*>(&mouse);
            mouse.x = 20 + (int32_t)(i % 200);
            QuiloLocalRendererWindowEvent_(&fake, kind, data, &weak);
            if (appDone.load())
                ++eventsAfterRelease;
        }
    });
    /* The application: sizes (width 0 among them), settings (parts of the tiles shown and hidden
       while the scene thread draws them), selection and the loudest speaker. */
    std::thread app([&] {
        ZelVector_QuiloParticipant shown = {a, participants.data(), participants.data() + 2, participants.data() + 2};
        for (uint32_t i = 0; !streamsDone.load(); ++i)
        {
            QuiloLocalRendererSetPosition(&appHandle, 0, 0, i % 5 == 0 ? 0 : 320 + i % 40, 180);
            QuiloLocalRendererSetMaxStreams(&appHandle, 1 + i % 8);
            QuiloLocalRendererSetBackgroundColor(&appHandle, (uint8_t)i, 0, 0);
            QuiloLocalRendererShowLabel(&appHandle, i % 2 == 0 ? ZEL_TRUE : ZEL_FALSE);
            QuiloLocalRendererSelectedParticipantsChanged(&appHandle, &shown, &shown, nullptr);
            QuiloLocalRendererLoudestParticipantChanged(&appHandle, &participants[i % 2], nullptr);
            if (i % 7 == 0)
            {
                QuiloLocalRendererPause(&appHandle);
                QuiloLocalRendererResume(&appHandle);
            }
        }
        QuiloLocalRendererDestruct(&appHandle);
        appDone.store(true);
    });
    /* Streams of two participants and a preview, each added, fed and taken away again. */
    auto comeAndGo = [&](int which) {
        ZelVideoFrame frame = tiles_test::SolidFrame(64, 36);
        for (int i = 0; i < 25; ++i)
        {
            QuiloLocalRenderer r;
            if (ZelSharedPtrConstructFromWeakPtr(&r, &weak) == nullptr)
                break;
            const QuiloParticipant* p = which == 2 ? nullptr : &participants[which];
            QuiloLocalRendererStream stream;
            ASSERT_NE(QuiloLocalRendererStreamConstruct(
                          &stream, &r, p, &devices[which % 2], 1,
                          [](QuiloLocalRendererStream*, void*) { ++changes; }, nullptr, a),
                      nullptr);
            QuiloLocalRendererAddStream(&r, &stream, p, nullptr);
            QuiloLocalRendererDestruct(&r);
            for (int f = 0; f < 3; ++f)
                QuiloLocalRendererStreamPutFrame(&stream, &frame);
            QuiloLocalRendererStreamSetAudioLevel(&stream, (uint32_t)i);
            QuiloLocalRendererStreamStop(&stream);
            QuiloLocalRendererStreamDestruct(&stream);
        }
        ZelVideoFrameDestruct(&frame);
    };
    std::thread s0(comeAndGo, 0), s1(comeAndGo, 1), s2(comeAndGo, 2);
    s0.join();
    s1.join();
    s2.join();
    streamsDone.store(true);
    app.join();
    /* The renderer is gone; events still arriving find nothing to do. */
    EXPECT_TRUE(e2e::PollUntil([&] { return eventsAfterRelease.load() > 50; }));
    eventsDone.store(true);
    events.join();
    /* The window's own thread still hands it the events the sizes above queued, each under a
       reference of its own: the last one may go after ours. */
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            QuiloLocalRenderer gone;
            if (ZelSharedPtrConstructFromWeakPtr(&gone, &weak) == nullptr)
                return true;
            QuiloLocalRendererDestruct(&gone);
            return false;
        }));
    EXPECT_TRUE(e2e::PollUntil([&] { return ChildCount() == 0; }));
    ZelWeakPtrDestruct(&weak);
    QuiloDeviceDestruct(&devices[0]);
    QuiloDeviceDestruct(&devices[1]);
}

} // namespace QUILO_UNITY_ID
} // namespace
