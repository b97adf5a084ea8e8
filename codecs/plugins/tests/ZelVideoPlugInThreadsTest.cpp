/* The plug-ins' threads against the threads that call them: these run under ThreadSanitizer. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <random>
#include <stdio.h>
#include <string.h>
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

/* Several streams share one decoding pool, whose workers may run two receive tasks of one stream at once.
   The first of a stream's packets to reach the pool's hand-off is held there now and then, until a
   receive task behind it has run: the stream's packets still reach its decoder in the order they came,
   and every stream shows its pictures as a decoder of it alone does, asking for no intra frame. */
TEST_F(VideoPlugInThreads, AStreamsPacketsReachItsDecoderInOrderOnASharedPool)
{
    ZEL_TEST_NEEDS_HOOKS();
    constexpr size_t kStreams = 3;
    constexpr uint16_t kSpacing = 5000;
    std::vector<RtpPacket> streams[kStreams];
    for (size_t s = 0; s < kStreams; ++s)
    {
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, e.object);
        e.Base()->maxPacketSize = 200;
        for (uint32_t n = 0; n < 12; ++n)
            ASSERT_TRUE(e.Send(TestPicture(160, 96, n + 40 * (uint32_t)s), 160, 96, (ZelTime)n * 33333333,
                               allocator.get()));
        streams[s] = e.packets;
        for (size_t k = 0; k < streams[s].size(); ++k)
            streams[s][k].sequence = (uint16_t)(1000 + kSpacing * s + k);
    }
    ReplaySettings replay;
    std::vector<Picture> inOrder[kStreams];
    for (size_t s = 0; s < kStreams; ++s)
    {
        inOrder[s] = DecodeAll(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get(), streams[s]);
        ASSERT_EQ(12u, inOrder[s].size());
    }

    struct SharedPool
    {
        ZelThreadPool pool;
        bool built;
        explicit SharedPool(ZelAllocator* a)
            : built(ZelThreadPoolConstruct(&pool, "shared decoding pool", ZelThreadGetNormalPriority(), 0, 4, 256,
                                           a) != nullptr)
        {
        }
        ~SharedPool()
        {
            if (built)
                ZelThreadPoolDestruct(&pool);
        }
    } shared(allocator.get());
    ASSERT_TRUE(shared.built);
    /* The numbers each decoder took its packets in. */
    ZelLogCapture log(ZelVp8DecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    const auto taken = [&log](size_t stream)
    {
        std::vector<uint16_t> numbers;
        for (const std::string& m : log.Messages())
        {
            int seq = 0;
            const char* at = strstr(m.c_str(), "RTP packet seq=");
            if (strncmp(m.c_str(), "Received ", 9) == 0 && at != nullptr &&
                sscanf(at, "RTP packet seq=%d", &seq) == 1 && (uint16_t)(seq - 1000) / kSpacing == stream)
                numbers.push_back((uint16_t)seq);
        }
        return numbers;
    };
    const auto waitFor = [](const std::function<bool()>& condition)
    {
        for (int i = 0; i < 60000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    std::unique_ptr<Decoder> decoders[kStreams];
    for (size_t s = 0; s < kStreams; ++s)
    {
        decoders[s] = std::make_unique<Decoder>(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get(), &shared.pool);
        ASSERT_NE(nullptr, decoders[s]->object);
        decoders[s]->Base()->context = &decoders[s]->sink;
    }
    const auto idle = [&]
    {
        bool all = true;
        for (const auto& d : decoders)
            all = d->Idle() && all;
        return all;
    };
    /* The streams' packets in turn, as they come from the network; now and then one is held. */
    size_t next[kStreams] = {}, held = 0;
    for (bool more = true; more;)
    {
        more = false;
        for (size_t s = 0; s < kStreams; ++s)
        {
            const size_t k = next[s];
            if (k >= streams[s].size())
                continue;
            more = true;
            if (k % 5 != 2 || k + 1 >= streams[s].size())
            {
                decoders[s]->Decode(streams[s][k]);
                next[s] = k + 1;
                continue;
            }
            /* The pool is left to this packet's task, held at the hand-off until a task behind it has run. */
            ASSERT_TRUE(idle());
            const size_t before = taken(s).size();
            {
                ZelTestHookScope hold("ProcessReceivedPacket",
                                      [&] { waitFor([&] { return taken(s).size() > before; }); });
                decoders[s]->Decode(streams[s][k]);
                ASSERT_TRUE(waitFor([&] { return hold.Reached(); }));
                decoders[s]->Decode(streams[s][k + 1]);
                ASSERT_TRUE(decoders[s]->Idle());
            }
            ++held;
            next[s] = k + 2;
        }
    }
    ASSERT_TRUE(idle());
    EXPECT_GT(held, 2 * kStreams);
    for (size_t s = 0; s < kStreams; ++s)
    {
        SCOPED_TRACE(s);
        const std::vector<uint16_t> numbers = taken(s);
        EXPECT_EQ(streams[s].size(), numbers.size());
        for (size_t k = 1; k < numbers.size(); ++k)
            EXPECT_EQ((uint16_t)(numbers[k - 1] + 1), numbers[k]) << "after " << numbers[k - 1];
        std::lock_guard<std::mutex> hold(decoders[s]->sink.lock);
        EXPECT_EQ(inOrder[s].size(), decoders[s]->sink.pictures.size());
        for (size_t n = 0; n < inOrder[s].size() && n < decoders[s]->sink.pictures.size(); ++n)
            EXPECT_TRUE(decoders[s]->sink.pictures[n].bytes == inOrder[s][n].bytes) << n;
        for (const auto& repair : decoders[s]->sink.repairs)
            EXPECT_NE((uint32_t)ZEL_VIDEO_DECODER_REPAIR_FIR, repair.first);
    }
}

/* Packets as the encoder's thread delivers them, counted so the test can wait for one. */
struct CountedPackets
{
    std::mutex lock;
    std::vector<RtpPacket> packets;
    std::atomic<size_t> count{0};
    static int32_t OnDelivery(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                           void*)
    {
        CountedPackets* self = plugintest::SinkOf<CountedPackets>(encoder);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            AppendPacket(&self->packets, packet, info);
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
        plugintest::SetSink(e.object, &delivered);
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
