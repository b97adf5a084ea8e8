/* Three spatial layers: the upper layers' inherited vectors are costed by the lower layer's slice
   threads behind their own coding, and the costs and the stream stay those that costing each upper
   layer over its complete lower layer gives. */
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Each thread's units of each frame in the order that thread delivered them: a slice's units come in
   coding order, whatever the other threads do meanwhile. */
struct ByThread_
{
    std::mutex lock;
    uint32_t frame = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> units;

    /* Budgets smaller than a packet, so that every slice is coded in several units and the walk
       follows each of them. */
    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, 4096, ZelAllocatorGetDefault());
        *size = 200;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        ByThread_* s = static_cast<ByThread_*>(user);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            std::vector<uint8_t>& out = s->units[{s->frame, thread}];
            out.insert(out.end(), b->data, b->data + b->size);
        }
        ZelDataBufferDestruct(b);
        delete b;
    }
};

/* Three spatial layers as the client configures a camera (complexity HIGH, "high" scalability). */
void ClientThreeLayers_(ZelSharedPtr* config, uint32_t width, uint32_t height, int32_t threads)
{
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(config, ZelAllocatorGetDefault()));
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelH264EncoderConfigSetOperatingMode(config, &mode));
    ZelSharedPtrDestruct(&mode);
    ZelH264EncoderConfigSetResolution(config, width, height);
    ZelH264EncoderConfigSetProfiles(config);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    c->maxThreads = threads;
    c->annexB = 1;
}

class H264EncoderLayerWalk : public H264EncoderTest
{
  protected:
    static constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 8;

    /* The units of every frame by thread, with the walk following the lower layers or not; inspect runs
       on the encoder once it is built, coded once the last frame is. */
    void Encode(int32_t threads, bool follow,
                std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>* out,
                const std::function<void(ZelH264Encoder*)>& inspect = nullptr,
                const std::function<void(ZelH264Encoder*)>& coded = nullptr)
    {
        ZelSharedPtr config = {};
        ClientThreeLayers_(&config, kWidth, kHeight, threads);
        H264TestEncoder e;
        ASSERT_TRUE(e.Construct(&config));
        ZelSharedPtrDestruct(&config);
        ASSERT_EQ(3u, e->numSqLyrs);
        ASSERT_EQ(uint32_t(threads), e->numThreads);
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
        {
            e->sqLyr[n]->inheritedFollowOff = follow ? 0 : 1;
            e->sqLyr[n]->idrPicId = 0;
        }
        if (inspect)
            inspect(e.get());
        ZelH264EncoderSetFrameRate(e.get(), 30);
        ZelH264EncoderSetTargetBitrate(e.get(), 2000);
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth, kHeight, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
        H264TestSource source(kWidth, kHeight, kFrames);
        ASSERT_NE(nullptr, source.clip);
        ByThread_ sink;
        for (uint32_t n = 0; n < kFrames; ++n)
        {
            ASSERT_TRUE(source.Next(&frame));
            sink.frame = n;
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(e.get(), requests, &frame, ByThread_::Get,
                                                            ByThread_::Put, &sink, hints))
                << n;
        }
        if (coded)
            coded(e.get());
        ZelVideoFrameDestruct(&frame);
        *out = std::move(sink.units);
    }
};

/* One slice thread codes every layer and costs the upper layers' vectors behind each unit it codes: the
   stream is, unit for unit, the one the walk over each complete lower layer gives. (On more threads the
   slices follow the measured times, which no two runs share.) */
TEST_F(H264EncoderLayerWalk, FollowingTheLowerLayerKeepsTheStream)
{
    if (H264TestSkipsOneThreadRun(1))
        GTEST_SKIP() << "one thread";
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> sequential, followed;
    Encode(1, false, &sequential);
    Encode(1, true, &followed);
    ASSERT_FALSE(sequential.empty());
    ASSERT_EQ(sequential.size(), followed.size());
    for (const auto& [key, bytes] : sequential)
    {
        const auto it = followed.find(key);
        ASSERT_NE(followed.end(), it) << "frame " << key.first;
        EXPECT_TRUE(bytes == it->second) << "frame " << key.first;
    }
}

/* The spatial layer over the base searches the motion of every macroblock afresh; the layer above it
   weighs the motion it inherits against its neighbours' first, which leaves the edges where it breaks
   in its analysis records. */
TEST_F(H264EncoderLayerWalk, OnlyTheLayerAboveTheSpatialLayerWeighsItsInheritedMotion)
{
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> units;
    uint32_t marked[3] = {};
    Encode(2, true, &units, nullptr,
           [&](ZelH264Encoder* e)
           {
               for (uint32_t n = 0; n < 3; ++n)
                   for (uint32_t i = 0; i < e->sqLyr[n]->mbCount; ++i)
                       marked[n] +=
                           ZelH264EncoderMbAnalysisAt(e->sqLyr[n]->mbAnalysis, i)->discontinuity != 0;
           });
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(0u, marked[1]);
    EXPECT_GT(marked[2], 0u);
}

#if ZEL_TEST_HOOKS
/* On four slice threads, each unit waiting a little once coded so that the threads' progress interleaves
   in many ways: when an upper layer is about to be coded, the records its lower layer's threads inferred
   and the costs they took are those of an inference and a walk over the complete lower layer,
   macroblock for macroblock. A walk that read lower
   macroblocks not yet coded would have costed vectors derived from the previous picture (and, read
   across threads, races under ThreadSanitizer). */
TEST_F(H264EncoderLayerWalk, CostsTakenBehindTheLowerSlicesAreTheWalksOverTheWholeLayer)
{
    ZelH264Encoder* encoder = nullptr;
    uint32_t checked[3] = {}, mismatches = 0;
    const auto check = [&]
    {
        for (uint32_t n = 1; n < encoder->numSqLyrs; ++n)
        {
            /* the layer being coded: its lower layer is done with this frame, and a layer that returned
               early keeps the mark of a frame before */
            ZelH264EncoderSqLyr* layer = encoder->sqLyr[n];
            if (!layer->inheritedFollowed || layer->lowerLyr->framesSinceIdr != layer->framesSinceIdr + 1)
                continue;
            /* the records the lower layer's threads inferred, against an inference over the whole layer */
            const ZelH264EncoderSqLyr* lower = layer->lowerLyr;
            std::vector<ZelH264MbData> inferred(layer->mbCoding, layer->mbCoding + layer->mbCount);
            const ZelH264InterLayerGeometry* g = &layer->interLayerTables;
            const ZelSvcScaledRegion region = {g->cropLeft, g->cropTop, g->cropRight, g->cropBottom};
            EXPECT_EQ(0u, ZelSvcInferMbRange_(ZEL_FALSE, &region, ZEL_SVC_RATIO_2TO1, ZEL_FALSE, inferred.data(),
                                              lower->mbCoding, layer->widthMbs, layer->heightMbs, lower->widthMbs,
                                              lower->heightMbs, 0, layer->mbCount - 1, ZEL_TRUE));
            for (uint32_t i = 0; i < layer->mbCount; ++i)
                if (memcmp(&inferred[i], &layer->mbCoding[i], sizeof(ZelH264MbData)) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << "layer " << n << ", record of macroblock " << i;
            const std::vector<ZelH264EncoderGivenCost> followed(layer->givenCosts,
                                                                layer->givenCosts + layer->mbCount);
            for (uint32_t i = 0; i < layer->mbCount; ++i)
                layer->givenCosts[i].valid = 0;
            ZelH264EncoderSlice* walker = &layer->sliceData[0];
            walker->inheritedNext = 0;
            walker->walkProgress = layer->lowerLyr->mbCount;
            ZelH264MbCostInheritedVectors_(walker, layer, 0, layer->lowerLyr->mbCount - 1);
            for (uint32_t i = 0; i < layer->mbCount; ++i)
            {
                const ZelH264EncoderGivenCost &a = followed[i], &b = layer->givenCosts[i];
                const bool same = a.valid == b.valid &&
                                  (!a.valid || (a.total == b.total && a.ref == b.ref && a.type == b.type &&
                                                memcmp(a.sad, b.sad, sizeof(a.sad)) == 0 &&
                                                memcmp(a.mv, b.mv, sizeof(a.mv)) == 0 &&
                                                memcmp(a.subTypes, b.subTypes, sizeof(a.subTypes)) == 0));
                if (!same && mismatches++ < 5)
                    ADD_FAILURE() << "layer " << n << ", macroblock " << i << ", valid " << int(a.valid) << " and "
                                  << int(b.valid) << ", SAD " << a.total << " and " << b.total;
            }
            checked[n] += 1;
        }
    };
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> units;
    {
        ZelTestHookScope hooks({{"h264enc.slice.unitCoded",
                                 [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); }, true},
                                {"h264enc.layer.costsReady", check, true}});
        Encode(4, true, &units, [&](ZelH264Encoder* e) { encoder = e; });
    }
    EXPECT_FALSE(units.empty());
    EXPECT_EQ(0u, mismatches);
    /* both upper layers, in most pictures (the first is intra, and degradation may code one as inferred) */
    EXPECT_GE(checked[1], kFrames / 2);
    EXPECT_GE(checked[2], kFrames / 2);
}
#endif

} // namespace QUILO_UNITY_ID
} // namespace
