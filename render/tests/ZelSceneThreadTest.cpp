#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneVideo.h"
#include "render/tests/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

struct Frames
{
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
    ASSERT_NE(ZelSceneViewportConstruct(&main, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelSceneViewport* viewport = static_cast<ZelSceneViewport*>(main.object);
    ZelSceneViewportSetRect(viewport, 0, 0, 64, 64);
    ZelSceneViewportSetOrthographic(viewport, 2, 2, -1, 1, ZEL_TRUE);
    ZelSceneAddViewport(&scene, &main);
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
}
}
