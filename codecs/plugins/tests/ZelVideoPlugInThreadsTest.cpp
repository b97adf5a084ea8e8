/* The plug-ins' threads against the threads that call them: these run under ThreadSanitizer. */
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

struct VideoPlugInThreads : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp8PlugInsInitialize());
        medium = VideoMedium(allocator.get());
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&medium);
        ZelVp8PlugInsUninitialize();
    }
};

TEST_F(VideoPlugInThreads, ADecoderOnAFourThreadPoolIsDestroyedWhileItsTasksRun)
{
    std::vector<RtpPacket> packets;
    {
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
        e.Base()->maxPacketSize = 200;
        for (uint32_t n = 0; n < 24; ++n)
            ASSERT_TRUE(e.Send(TestPicture(160, 96, n), 160, 96, (ZelTime)n * 33333333, allocator.get()));
        packets = e.packets;
    }
    ZelThreadPool pool;
    ASSERT_NE(nullptr, ZelThreadPoolConstruct(&pool, "test pool", ZelThreadGetNormalPriority(), 0, 4, 256,
                                              allocator.get()));
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round)
    {
        std::vector<RtpPacket> shuffled = packets;
        std::shuffle(shuffled.begin() + 1, shuffled.end(), random);
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get(), &pool);
        ASSERT_NE(nullptr, d.object);
        /* The decoder goes with tasks still queued and running. */
        for (const RtpPacket& p : shuffled)
            d.Decode(p);
    }
    ZelThreadPoolDestruct(&pool);
}

TEST_F(VideoPlugInThreads, FramesFromACaptureThreadWhileOtherThreadsCallTheEncoder)
{
    std::vector<RtpPacket> packets;
    {
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get(), false);
        ASSERT_NE(nullptr, e.object);
        std::atomic<bool> running{true};
        std::thread capture(
            [&]
            {
                for (uint32_t n = 0; n < 60; ++n)
                {
                    ZelVideoFrame frame = I420(TestPicture(160, 96, n), 160, 96, (ZelTime)n * 33333333, allocator.get());
                    e.ops->SendFrame(e.object, &frame);
                    ZelVideoFrameDestruct(&frame);
                }
                running = false;
            });
        std::thread rate(
            [&]
            {
                for (uint32_t k = 0; running; ++k)
                    e.ops->SetTargetBitRate(e.object, 100000 + 1000 * (k % 50));
            });
        std::thread requests(
            [&]
            {
                while (running)
                {
                    e.ops->ProcessFir(e.object);
                    e.ops->Reset(e.object);
                    e.ops->GetFrameRate(e.object);
                    e.ops->AcceptsRetransmission(e.object, 1);
                }
            });
        capture.join();
        rate.join();
        requests.join();
        e.ops->Stop(e.object);
        EXPECT_FALSE(e.packets.empty());
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
