/* Each spatial layer's rate against its target, with the configuration the client runs, on content that
   makes the base layer drop frames. */
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What each SQ layer's units came to, in bytes. The slice threads hand their units in side by side. */
struct LayerBytes_
{
    ZelH264Encoder* encoder = nullptr;
    std::mutex lock;
    std::vector<uint64_t> bytes;

    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, 4096, ZelAllocatorGetDefault());
        *size = 1200;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        LayerBytes_* s = static_cast<LayerBytes_*>(user);
        const uint32_t layer = ZelH264EncoderGetThreadLayerIndex(s->encoder, thread);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (layer < s->bytes.size())
                s->bytes[layer] += b->size;
        }
        ZelDataBufferDestruct(b);
        delete b;
    }
};

/* One layer's run: its rate and mean target in kbit/s, its pictures and how many of them coded at its
   smallest QP. */
struct LayerRate_
{
    double kbps = 0, target = 0;
    uint32_t pictures = 0, atFloor = 0;
};

/* The client's configuration (complexity HIGH, three spatial layers, degradation on) over the source's
   frames at 30 frames a second. */
void EncodeAsTheClient_(H264TestSource* source, uint32_t frames, uint32_t kbps, int32_t threads,
                        std::vector<LayerRate_>* out, uint32_t* dropped)
{
    ZelSharedPtr config = {};
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault()));
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelH264EncoderConfigSetOperatingMode(&config, &mode));
    ZelSharedPtrDestruct(&mode);
    ZelH264EncoderConfigSetResolution(&config, source->width, source->height);
    ZelH264EncoderConfigSetProfiles(&config);
    ZelH264EncoderConfigEdit(&config)->maxThreads = threads;
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&config));
    ZelSharedPtrDestruct(&config);
    ASSERT_EQ(3u, e->numSqLyrs);
    ZelH264EncoderSetFrameRate(e.get(), 30);
    ZelH264EncoderSetTargetBitrate(e.get(), kbps);
    LayerBytes_ sink;
    sink.encoder = e.get();
    sink.bytes.assign(e->numSqLyrs, 0);
    std::vector<uint64_t> targetSum(e->numSqLyrs, 0), last(e->numSqLyrs, 0);
    out->assign(e->numSqLyrs, LayerRate_());
    *dropped = 0;
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, source->width, source->height, NULL,
                                              0, NULL, ZelAllocatorGetDefault()));
    source->next = 0;
    for (uint32_t n = 0; n < frames; ++n)
    {
        ASSERT_TRUE(source->Next(&frame));
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        const uint64_t before = sink.bytes[0];
        ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, LayerBytes_::Get,
                                                        LayerBytes_::Put, &sink, hints));
        *dropped += sink.bytes[0] == before;
        for (uint32_t l = 0; l < e->numSqLyrs; ++l)
        {
            const ZelH264EncoderSqLyr* layer = e->sqLyr[l];
            targetSum[l] += e->layerTargetRate[layer->dependencyId * 2 + layer->qualityId];
            const bool coded = sink.bytes[l] != last[l];
            (*out)[l].pictures += coded;
            (*out)[l].atFloor += coded && layer->rc->qp <= layer->rc->qpMin;
            last[l] = sink.bytes[l];
        }
    }
    ZelVideoFrameDestruct(&frame);
    for (uint32_t l = 0; l < e->numSqLyrs; ++l)
    {
        (*out)[l].kbps = double(sink.bytes[l]) * 8 * 30 / frames / 1000;
        (*out)[l].target = double(targetSum[l]) / frames;
    }
}

/* The encoder threads the resource manager gives a camera: 0.8 of the processors, at most 6. */
int32_t ClientThreads_()
{
    const unsigned usable = unsigned(std::max(1u, std::thread::hardware_concurrency()) * 0.8);
    return int32_t(std::max(1u, std::min(usable, 6u)));
}

using H264EncoderLayerRates = H264EncoderTest;

/* Three spatial layers as the client configures its camera, at rates where the base layer cannot code
   every frame at its largest QP and drops some: no layer goes more than 15% over its target, nor more
   than 15% under it unless most of its pictures code at its smallest QP. An upper layer loses its
   pictures with every frame the base layer drops and must spend their share on those it codes; the
   base layer must not take the budget of the pictures an upper layer skips. */
TEST_F(H264EncoderLayerRates, EveryLayerHoldsItsTargetWhileTheBaseDropsFrames)
{
    constexpr uint32_t kFrames = 150;
    const std::string noisy = "testsrc2=size=640x360:rate=30,noise=alls=24:allf=t";
    const std::string clean = "testsrc2=size=1280x720:rate=30";
    struct Case
    {
        const std::string* graph;
        uint32_t width, height, kbps;
        int32_t threads;
        bool drops;
    };
    const Case cases[] = {
        {&clean, 1280, 720, 500, ClientThreads_(), true},
        {&clean, 1280, 720, 500, 1, true},
        {&noisy, 640, 360, 1000, ClientThreads_(), false},
    };
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                                 std::to_string(c.kbps) + " kbit/s on " + std::to_string(c.threads) +
                                 " threads";
        SCOPED_TRACE(name);
        if (H264TestSkipsOneThreadRun(c.threads))
            continue;
        H264TestSource source(*c.graph, c.width, c.height, kFrames);
        ASSERT_NE(nullptr, source.clip);
        std::vector<LayerRate_> rates;
        uint32_t dropped = 0;
        EncodeAsTheClient_(&source, kFrames, c.kbps, c.threads, &rates, &dropped);
        if (c.drops)
            EXPECT_LT(0u, dropped) << "the base layer was to drop frames";
        for (size_t l = 0; l < rates.size(); ++l)
        {
            SCOPED_TRACE("layer " + std::to_string(l));
            const LayerRate_& r = rates[l];
            fprintf(stderr, "%s: layer %zu %.0f kbit/s against %.0f (%+.1f%%), %u of %u pictures at the floor\n",
                    name.c_str(), l, r.kbps, r.target, (r.kbps / r.target - 1) * 100, r.atFloor, r.pictures);
            EXPECT_LE(r.kbps, 1.15 * r.target);
            if (2 * r.atFloor < r.pictures)
                EXPECT_GE(r.kbps, 0.85 * r.target);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
