/* The plug-ins' threads against the threads that call them: these run under ThreadSanitizer. */
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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

/* Packets as the encoder's thread delivers them, counted so the test can wait for one. */
struct CountedPackets
{
    std::mutex lock;
    std::vector<RtpPacket> packets;
    std::atomic<size_t> count{0};
    static int32_t OnDelivery(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                           void* context)
    {
        CountedPackets* self = static_cast<CountedPackets*>(context);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            OnPacket(encoder, packet, info, &self->packets);
        }
        self->count += 1;
        return 0;
    }
};

/* The racing frames may all be dropped (the queue holds two, and a late thread ages them out), so
   frames at the capture rate follow until one is coded: the encoder still works after the race. */
TEST_F(VideoPlugInThreads, FramesFromACaptureThreadWhileOtherThreadsCallTheEncoder)
{
    CountedPackets delivered;
    {
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get(), false);
        ASSERT_NE(nullptr, e.object);
        e.object->deliveryCallback = CountedPackets::OnDelivery;
        e.object->deliveryContext = &delivered;
        std::atomic<bool> running{true};
        auto send = [&](uint32_t n)
        {
            ZelVideoFrame frame = I420(TestPicture(160, 96, n), 160, 96, (ZelTime)n * 33333333, allocator.get());
            e.ops->SendFrame(e.object, &frame);
            ZelVideoFrameDestruct(&frame);
        };
        std::thread capture(
            [&]
            {
                for (uint32_t n = 0; n < 60; ++n)
                    send(n);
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
        for (uint32_t n = 60; delivered.count.load() == 0 && n < 60 + 1800; ++n)
        {
            send(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        e.ops->Stop(e.object);
    }
    EXPECT_FALSE(delivered.packets.empty());
}

} // namespace QUILO_UNITY_ID
} // namespace
