#include "Zel/Os/tests/ZelLogCapture.h"
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneVideo.h"
#include "render/tests/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{
/* A clock the test moves by hand; the scene's pacing sleep advances it instead of waiting. */
struct FakeClock
{
    std::atomic<int64_t> now{1000000000};
    std::vector<int64_t> sleeps;
    static ZelTime Now(void* data) { return static_cast<FakeClock*>(data)->now.load(); }
    static void Sleep(void* data, ZelTime duration)
    {
        FakeClock* clock = static_cast<FakeClock*>(data);
        clock->sleeps.push_back(duration);
        clock->now += duration;
    }
};

struct Slots;

struct Frames
{
    Slots* slots = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    uint32_t count = 0;
    uint32_t lastWidth = 1;
    static void Callback(ZelScene*, const ZelVideoFrame* frame, uint32_t, void* data)
    {
        Frames* self = static_cast<Frames*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->count += 1;
        self->lastWidth = ZelVideoFrameGetWidth(frame);
        self->changed.notify_all();
    }
    /* Until `more` frames beyond those seen so far have come. */
    bool WaitForMore(uint32_t more)
    {
        std::unique_lock<std::mutex> hold(lock);
        uint32_t target = count + more;
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return count >= target; });
    }
};

/* A viewport over the whole of a square scene, looking at the square from -1 to 1, added to it. */
ZelSceneViewport* AddSquareViewport_(ZelScene* scene, int32_t side, ZelSharedPtr* handle)
{
    if (ZelSceneViewportConstruct(handle, nullptr, ZelAllocatorGetDefault()) == nullptr)
        return nullptr;
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handle->object);
    ZelSceneViewportSetRect(viewport, 0, 0, side, side);
    ZelSceneViewportSetOrthographic(viewport, 2, 2, -1, 1, ZEL_TRUE);
    ZelSceneAddViewport(scene, handle);
    return viewport;
}

TEST(SceneThreadTest, PacingCountsEmptyFramesAndRestartsAfterALateOne)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    Frames frames;
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 0, 1, 50};
    ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 16, 16, &options, nullptr, &frames, ZelAllocatorGetDefault()),
              nullptr);
    ZelSceneSetSize(&scene, 0, 0);
    FakeClock clock;
    ZelSceneSetClock(&scene, FakeClock::Now, FakeClock::Sleep, &clock);
    ZelSceneSetFrameCallback(&scene, Frames::Callback);
    /* A zero size draws nothing, but is counted, paced, swapped and read back. */
    ASSERT_TRUE(ZelSceneRender(&scene));
    EXPECT_EQ(ZelSceneGetFrameCount(&scene), 1u);
    EXPECT_EQ(ZelSceneGetPixelCount(&scene), 0u);
    EXPECT_EQ(frames.count, 1u);
    EXPECT_EQ(frames.lastWidth, 0u);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 20000000);
    /* 5 ms into the next interval: sleep the other 15. */
    clock.now += 5000000;
    ZelSceneRender(&scene);
    ASSERT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(clock.sleeps[1], 15000000);
    /* A late frame restarts the schedule from now, without sleeping or catching up. */
    clock.now += 50000000;
    ZelSceneRender(&scene);
    EXPECT_EQ(clock.sleeps.size(), 2u);
    ZelSceneRender(&scene);
    ASSERT_EQ(clock.sleeps.size(), 3u);
    EXPECT_EQ(clock.sleeps[2], 20000000);
    ZelSceneSetSize(&scene, 30, 20);
    ZelSceneRender(&scene);
    EXPECT_EQ(ZelSceneGetPixelCount(&scene), 600u);
    EXPECT_EQ(frames.lastWidth, 30u);
    /* A report after three seconds averages the frames since the last. */
    clock.now += 3000000000LL;
    ZelSceneRender(&scene);
    EXPECT_LT(ZelSceneGetAverageFrameTime(&scene), INT64_MAX);
    ZelSceneDestruct(&scene);
}

/* The statistics tell the paced rate: every frame counted with the pixels it shows, and the report
   logs that rate. */
TEST(SceneThreadTest, StatisticsCountThePacedFrames)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 0, 1, 30};
    ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 40, 30, &options, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    FakeClock clock;
    ZelSceneSetClock(&scene, FakeClock::Now, FakeClock::Sleep, &clock);
    ZelLogCapture log(ZelLogFindCategory("ZelUi"), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene.impl->context));
    ZelVector<ZelSharedPtr> scratch;
    ZelVectorConstructDefault(&scratch, ZelAllocatorGetDefault());
    /* Until the first report, a little over 3 s of frame times in. */
    uint32_t frames = 0;
    while (ZelSceneGetAverageFrameTime(&scene) == INT64_MAX && frames < 1000)
    {
        ZelSceneRender_(&scene, &scratch, ZEL_FALSE);
        ++frames;
    }
    ZelVectorDestruct(&scratch);
    ZelOpenGlContextReleaseCurrent(&scene.impl->context);
    EXPECT_GE(frames, 90u);
    EXPECT_LE(frames, 95u);
    EXPECT_EQ(ZelSceneGetFrameCount(&scene), frames);
    EXPECT_EQ(ZelSceneGetPixelCount(&scene), frames * 40u * 30u);
    const int64_t interval = 1000000000LL / 30;
    EXPECT_NEAR((double)ZelSceneGetAverageFrameTime(&scene), (double)interval, interval / 50.0);
    size_t reports = 0;
    for (const std::string& m : log.Messages())
        if (m.rfind("FPS: ", 0) == 0)
        {
            ++reports;
            EXPECT_EQ(m.rfind("FPS: 30, PPS: ", 0), 0u) << m;
        }
    EXPECT_EQ(reports, 1u);
    ZelSceneDestruct(&scene);
}

TEST(SceneThreadTest, SceneThreadDrawsWhileOthersChangeTheGraph)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    Frames frames;
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 1, 1, 1000};
    ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 64, 64, &options, nullptr, &frames, ZelAllocatorGetDefault()),
              nullptr);
    ZelSceneSetFrameCallback(&scene, Frames::Callback);
    ZelSharedPtr main;
    ZelSceneViewport* viewport = AddSquareViewport_(&scene, 64, &main);
    ASSERT_NE(viewport, nullptr);
    ZelSceneVideo videos[2];
    for (ZelSceneVideo& v : videos)
    {
        ASSERT_NE(ZelSceneVideoConstruct(&v, ZelAllocatorGetDefault()), nullptr);
        ZelSceneVideoSetRect(&v, -1, -1, 1, 1, 0);
    }
    ASSERT_TRUE(ZelSceneStart(&scene));
    EXPECT_TRUE(ZelSceneStart(&scene));

    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 32, 16);
        while (!stop)
            for (ZelSceneVideo& v : videos)
                ZelSceneVideoAddFrame(&v, &frame);
        ZelVideoFrameDestruct(&frame);
    });
    std::thread attacher([&] {
        for (int i = 0; i < 40; ++i)
        {
            ZelSceneVideo& v = videos[i % 2];
            ZelSceneGroupAddChild(&viewport->root, &v.base);
            ZelSceneVideoSetScalingMode(&v, (uint32_t)i % 4);
            frames.WaitForMore(1);
            ZelSceneGroupRemoveChild(&viewport->root, &v.base);
        }
    });
    std::thread viewports([&] {
        for (int i = 0; i < 40; ++i)
        {
            ZelSharedPtr extra;
            ASSERT_NE(ZelSceneViewportConstruct(&extra, nullptr, ZelAllocatorGetDefault()), nullptr);
            ZelSceneViewportSetRect(static_cast<ZelSceneViewport*>(extra.object), 0, 0, 16, 16);
            ZelSceneAddViewport(&scene, &extra);
            ZelSceneSetSize(&scene, 64, 64);
            ZelSceneRemoveViewport(&scene, &extra);
            ZelSharedPtrDestruct(&extra);
        }
    });
    attacher.join();
    viewports.join();
    stop = true;
    pusher.join();
    /* Still drawing once the others are done. */
    EXPECT_TRUE(frames.WaitForMore(2));
    ZelSceneStop(&scene);
    ZelSceneStop(&scene);
    EXPECT_GE(ZelSceneGetFrameCount(&scene), 40u);
    ZelSceneDestruct(&scene);
    for (ZelSceneVideo& v : videos)
        ZelSceneVideoDestruct(&v);
    ZelSharedPtrDestruct(&main);
}
/* The shape of a conference layout: a shared group of tiles, each a group holding a video. Tiles are
   built and torn down on one thread while viewports showing them are added and removed on another
   and the scene thread draws; every video must leave with no scene still counted. */
TEST(SceneThreadTest, ViewportsGoWhileNestedVideosComeAndGo)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 1, 1, 1000};
    ASSERT_NE(ZelSceneConstruct(&scene, nullptr, 32, 32, &options, nullptr, nullptr, a), nullptr);
    ZelSceneGroup tiles;
    ASSERT_NE(ZelSceneGroupConstruct(&tiles, a), nullptr);
    ASSERT_TRUE(ZelSceneStart(&scene));

    struct Tile
    {
        ZelSceneGroup group;
        ZelSceneVideo video;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> leftCounted{0};
    std::thread streams([&] {
        ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
        for (int i = 0; i < 300; ++i)
        {
            Tile* tile = new Tile;
            ZelSceneGroupConstruct(&tile->group, a);
            ZelSceneVideoConstruct(&tile->video, a);
            ZelSceneVideoSetRect(&tile->video, -1, -1, 1, 1, 0);
            ZelSceneVideoAddFrame(&tile->video, &frame);
            ZelSceneGroupAddChild(&tile->group, &tile->video.base);
            ZelSceneGroupAddChild(&tiles, &tile->group.base);
            std::this_thread::yield();
            ZelSceneGroupRemoveChild(&tiles, &tile->group.base);
            ZelSceneGroupRemoveChild(&tile->group, &tile->video.base);
            if (!ZelTreeEmpty(&tile->video.scenes) || !ZelTreeEmpty(&tile->group.scenes))
                ++leftCounted;
            ZelSceneVideoDestruct(&tile->video);
            ZelSceneGroupDestruct(&tile->group);
            delete tile;
        }
        ZelVideoFrameDestruct(&frame);
        stop = true;
    });
    std::thread viewports([&] {
        while (!stop)
        {
            ZelSharedPtr handle;
            ASSERT_NE(ZelSceneViewportConstruct(&handle, nullptr, a), nullptr);
            ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handle.object);
            ZelSceneViewportSetRect(viewport, 0, 0, 32, 32);
            ZelSceneViewportSetOrthographic(viewport, 2, 2, -1, 1, ZEL_TRUE);
            ZelSceneGroupAddChild(&viewport->root, &tiles.base);
            ZelSceneAddViewport(&scene, &handle);
            ZelSceneRemoveViewport(&scene, &handle);
            ZelSceneGroupRemoveChild(&viewport->root, &tiles.base);
            ZelSharedPtrDestruct(&handle);
        }
    });
    streams.join();
    viewports.join();
    ZelSceneStop(&scene);
    EXPECT_EQ(leftCounted.load(), 0);
    EXPECT_TRUE(ZelTreeEmpty(&tiles.scenes));
    ZelSceneDestruct(&scene);
    ZelSceneGroupDestruct(&tiles);
}

/* The frames the scene's thread begins. */
struct Slots
{
    std::mutex lock;
    std::condition_variable changed;
    uint32_t count = 0;
    static void Callback(ZelScene*, uint32_t, void* data)
    {
        Slots* self = static_cast<Frames*>(data)->slots;
        std::lock_guard<std::mutex> hold(self->lock);
        self->count += 1;
        self->changed.notify_all();
    }
    bool WaitForMore(uint32_t more, std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> hold(lock);
        uint32_t target = count + more;
        return changed.wait_for(hold, within, [&] { return count >= target; });
    }
};

/* A 32x32 scene of no window at 500 frames a second, counting the frames it begins in `slots` and
   those read back in `frames`. */
bool ConstructCountedScene_(ZelScene* scene, Frames* frames, Slots* slots)
{
    frames->slots = slots;
    const ZelSceneOptions options = {1, 1, 1, 1, 500};
    if (ZelSceneConstruct(scene, nullptr, 32, 32, &options, nullptr, frames, ZelAllocatorGetDefault()) == nullptr)
        return false;
    ZelSceneSetFrameCallback(scene, Frames::Callback);
    ZelSceneSetPreRenderCallback(scene, Slots::Callback);
    return true;
}

/* The thread draws every frame time, a scene at rest as well, and every frame it draws reaches the
   frame callback; a change is drawn by the frames after it. */
TEST(SceneThreadTest, SceneThreadDrawsEveryFrameTime)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    Frames frames;
    Slots slots;
    ZelScene scene;
    ASSERT_TRUE(ConstructCountedScene_(&scene, &frames, &slots));
    ZelSharedPtr main;
    ZelSceneViewport* viewport = AddSquareViewport_(&scene, 32, &main);
    ASSERT_NE(viewport, nullptr);
    ASSERT_TRUE(ZelSceneStart(&scene));
    EXPECT_TRUE(frames.WaitForMore(2));

    const auto framesOver = [&](uint32_t more)
    {
        std::unique_lock<std::mutex> hold(frames.lock);
        const uint32_t before = frames.count;
        hold.unlock();
        EXPECT_TRUE(slots.WaitForMore(more));
        hold.lock();
        return frames.count - before;
    };
    EXPECT_GE(framesOver(20), 18u) << "a scene at rest skipped frame times";
    ZelSceneSetSize(&scene, 24, 24);
    EXPECT_GE(framesOver(20), 18u);
    std::unique_lock<std::mutex> hold(frames.lock);
    EXPECT_EQ(frames.lastWidth, 24u);
    hold.unlock();

    ZelSceneStop(&scene);
    ZelSceneDestruct(&scene);
    ZelSharedPtrDestruct(&main);
}

/* What a frame did, in order: "c1" for viewport 1's callback, "d1" for the drawing of its tree. */
struct Order
{
    struct Marked
    {
        ZelSceneNode node;
        Order* order;
        char mark;
    };
    std::string seen;
    static void Callback(const ZelSharedPtr*, uint32_t, void* data)
    {
        Marked* marked = static_cast<Marked*>(data);
        marked->order->seen += std::string("c") + marked->mark;
    }
    static void Render(ZelSceneNode* node, ZelScene*)
    {
        Marked* marked = reinterpret_cast<Marked*>(node);
        marked->order->seen += std::string("d") + marked->mark;
    }
};

/* Each viewport's callback runs just before that viewport is drawn. */
TEST(SceneThreadTest, EachViewportsCallbackRunsBeforeItIsDrawn)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    ZelScene scene;
    const ZelSceneOptions options = {1, 1, 0, 1, 30};
    ASSERT_NE(
        ZelSceneConstruct(&scene, nullptr, 32, 32, &options, nullptr, nullptr, ZelAllocatorGetDefault()),
        nullptr);
    FakeClock clock;
    ZelSceneSetClock(&scene, FakeClock::Now, FakeClock::Sleep, &clock);
    Order order;
    ZelSceneNodeOps ops;
    ZelSceneNodeOpsConstruct(&ops, nullptr, nullptr, Order::Render, nullptr, nullptr);
    Order::Marked marked[2] = {{{}, &order, '1'}, {{}, &order, '2'}};
    ZelSharedPtr handles[2];
    for (int i = 0; i < 2; ++i)
    {
        ZelSceneNodeConstruct(&marked[i].node, &ops);
        ASSERT_NE(ZelSceneViewportConstruct(&handles[i], &marked[i], ZelAllocatorGetDefault()), nullptr);
        ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(handles[i].object);
        ZelSceneViewportSetRect(viewport, 16 * i, 0, 16 * i + 16, 32);
        ZelSceneViewportSetPreRenderCallback(viewport, Order::Callback);
        ASSERT_TRUE(ZelSceneGroupAddChild(&viewport->root, &marked[i].node));
        ZelSceneAddViewport(&scene, &handles[i]);
    }
    ZelSceneRender(&scene);
    EXPECT_EQ(order.seen, "c1d1c2d2");
    for (int i = 0; i < 2; ++i)
    {
        ZelSceneRemoveViewport(&scene, &handles[i]);
        ZelSceneGroupRemoveChild(&static_cast<ZelSceneViewport*>(handles[i].object)->root, &marked[i].node);
        ZelSharedPtrDestruct(&handles[i]);
    }
    ZelSceneDestruct(&scene);
}

/* A window's resize lands while a frame draws at the old size (here from a viewport's callback,
   between the frame reading the size and drawing): the next frame draws the new size, though
   nothing else changes. */
struct MidFrameResize
{
    ZelScene* scene = nullptr;
    std::atomic<bool> armed{false};
    static void Callback(const ZelSharedPtr* viewport, uint32_t, void*)
    {
        void* data = static_cast<ZelSceneViewport*>(viewport->object)->userData;
        MidFrameResize* self = static_cast<MidFrameResize*>(data);
        if (self->armed.exchange(false))
            ZelSceneSetSize(self->scene, 24, 24);
    }
};

TEST(SceneThreadTest, ASizeSetWhileAFrameDrawsIsDrawnByTheNext)
{
    ASSERT_NE(RenderTestDisplay(), nullptr);
    Frames frames;
    Slots slots;
    ZelScene scene;
    ASSERT_TRUE(ConstructCountedScene_(&scene, &frames, &slots));
    MidFrameResize resize;
    resize.scene = &scene;
    ZelSharedPtr main;
    ASSERT_NE(ZelSceneViewportConstruct(&main, &resize, ZelAllocatorGetDefault()), nullptr);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(main.object);
    ZelSceneViewportSetRect(viewport, 0, 0, 32, 32);
    ZelSceneViewportSetPreRenderCallback(viewport, MidFrameResize::Callback);
    ZelSceneAddViewport(&scene, &main);
    ASSERT_TRUE(ZelSceneStart(&scene));
    EXPECT_TRUE(frames.WaitForMore(1));

    resize.armed = true;
    EXPECT_TRUE(slots.WaitForMore(20));
    EXPECT_FALSE(resize.armed.load());
    std::unique_lock<std::mutex> hold(frames.lock);
    EXPECT_TRUE(frames.changed.wait_for(hold, std::chrono::seconds(10), [&] { return frames.lastWidth == 24; }))
        << "the last frame drawn is " << frames.lastWidth << " wide";
    hold.unlock();

    ZelSceneStop(&scene);
    ZelSceneDestruct(&scene);
    ZelSharedPtrDestruct(&main);
}

/* A 32x32 scene drawing into the window, with 500 frame times a second counted in `slots`. */
bool ConstructWindowScene_(ZelScene* scene, Window window, Frames* frames, Slots* slots)
{
    frames->slots = slots;
    const ZelSceneOptions options = {1, 1, 1, 0, 500};
    const unsigned long handle = window;
    if (ZelSceneConstruct(scene, &handle, 32, 32, &options, nullptr, frames, ZelAllocatorGetDefault()) == nullptr)
        return false;
    ZelSceneSetPreRenderCallback(scene, Slots::Callback);
    return true;
}

/* The window is given its size after the scene was made on it, before the scene's first frame, and
   nothing changes afterwards: the window shows the scene over its whole area. */
TEST(SceneThreadTest, AWindowSizedAfterTheSceneWasMadeShowsItsFirstPictureWhole)
{
    Display* display = RenderTestDisplay();
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSync(display, False);
    Frames frames;
    Slots slots;
    ZelScene scene;
    ASSERT_TRUE(ConstructWindowScene_(&scene, window, &frames, &slots));
    ZelSharedPtr main;
    ZelSceneViewport* viewport = AddSquareViewport_(&scene, 32, &main);
    ASSERT_NE(viewport, nullptr);
    const uint8_t red[3] = {255, 0, 0};
    ZelSceneViewportSetClearColor(viewport, red);
    XResizeWindow(display, window, 32, 32);
    XMapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(ZelSceneStart(&scene));
    /* Past the first frames, which may reach a buffer of the window's earlier size: a frame is
       counted before its swap, so the fourth counted follows three swaps. */
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelSceneGetFrameCount(&scene) >= 4; }));
    const std::vector<uint32_t> pixels = ReadWindow(window, 32, 32);
    ASSERT_EQ(pixels.size(), 32u * 32);
    for (uint32_t at : {0u, 16u * 32 + 16, 32u * 32 - 1})
        EXPECT_EQ(pixels[at], 0xFF0000u) << "pixel " << at;
    ZelSceneStop(&scene);
    ZelSceneDestruct(&scene);
    ZelSharedPtrDestruct(&main);
    XDestroyWindow(display, window);
    XSync(display, False);
}

/* The application destroys the window holding the scene's: the scene finds its window gone and
   draws no more. */
TEST(SceneThreadTest, SceneThreadFindsItsWindowGoneAndStopsDrawing)
{
    Display* display = RenderTestDisplay();
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    const Window child = XCreateSimpleWindow(display, parent, 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(display, child);
    XMapWindow(display, parent);
    XSync(display, False);
    Frames frames;
    Slots slots;
    ZelScene scene;
    ASSERT_TRUE(ConstructWindowScene_(&scene, child, &frames, &slots));
    ZelSharedPtr main;
    ASSERT_NE(AddSquareViewport_(&scene, 32, &main), nullptr);
    ASSERT_TRUE(ZelSceneStart(&scene));
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelSceneGetFrameCount(&scene) >= 2; }));

    XDestroyWindow(display, parent);
    XSync(display, False);
    const bool lost = e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&scene.lock);
            return scene.drawableLost != 0;
        });
    EXPECT_TRUE(lost) << "the scene never found its window gone";
    const uint32_t drawn = ZelSceneGetFrameCount(&scene);
    EXPECT_FALSE(slots.WaitForMore(5, std::chrono::milliseconds(200))) << "frames went on";
    EXPECT_EQ(ZelSceneGetFrameCount(&scene), drawn) << "the scene drew into the destroyed window";
    ZelSceneStop(&scene);
    ZelSceneDestruct(&scene);
    ZelSharedPtrDestruct(&main);
}
}
}
