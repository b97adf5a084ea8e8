/* Slices of one layer decoded on several threads at once where they share reference-layer state;
   run under ThreadSanitizer as well. */
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264DecoderDriver.h"
#include "codecs/H264/tests/H264InterLayerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A reference picture with random samples and a mix of intra and P macroblocks. */
struct Reference : ZelH264TestRefPicture
{
    uint32_t w, h;
    Reference(uint32_t wIn, uint32_t hIn, uint32_t seed)
        : ZelH264TestRefPicture(wIn, hIn, [rng = std::make_shared<std::mt19937>(seed)] { return uint8_t((*rng)()); }),
          w(wIn), h(hIn)
    {
        std::mt19937 kinds(seed);
        const uint8_t types[4] = {ZEL_H264_MB_I_NXN_4X4, ZEL_H264_MB_P_INTER, ZEL_H264_MB_P_INTER,
                                  ZEL_H264_MB_I_16X16};
        for (ZelH264MbData& mb : mbs)
            mb.typeCode = types[kinds() % 4];
    }
};

struct Output
{
    std::vector<uint8_t> y, u, v;
    explicit Output(uint32_t wMbs, uint32_t hMbs)
        : y(256 * wMbs * hMbs), u(64 * wMbs * hMbs), v(64 * wMbs * hMbs)
    {
    }
};

/* Inter-layer intra prediction of every macroblock of a 3:2 layer, one band of rows per slice thread
   (or all on this thread), with the reference layer's quarter states shared. */
void Predict3To2(Reference& ref, uint8_t* states, uint32_t threads, Output* out)
{
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_3TO2, -1, 0, -1, 0);
    const uint32_t ew = 3 * ref.w / 2, eh = 3 * ref.h / 2;
    ZelSvcScaling s[2];
    ZelSvcSetScaling_(&s[0], 16 * ref.w, 16 * ref.h, 16 * ew, 16 * eh, 0, 0, 0, 0, 0, 0, 30);
    ZelSvcSetScaling_(&s[1], 8 * ref.w, 8 * ref.h, 8 * ew, 8 * eh, 0, 0, g.phaseX, g.phaseY, g.refPhaseX,
                      g.refPhaseY, 30);
    auto band = [&](uint32_t first, uint32_t step)
    {
        std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
        for (uint32_t my = first; my < eh; my += step)
            for (uint32_t mx = 0; mx < ew; ++mx)
            {
                const size_t at = size_t(my) * 16 * 16 * ew + 16 * mx, c = size_t(my) * 8 * 8 * ew + 8 * mx;
                ZelSvcIntraPredict3To2_(&g, s, &ref.source, mx, my, work.get(), ZEL_FALSE, &out->y[at],
                                        &out->u[c], &out->v[c], int32_t(16 * ew), int32_t(8 * ew), states);
            }
    };
    std::vector<std::thread> running;
    for (uint32_t t = 1; t < threads; ++t)
        running.emplace_back(band, t, threads);
    band(0, threads);
    for (std::thread& t : running)
        t.join();
}

TEST(ZelH264SliceThreads, ThreeToTwoQuartersAreConstructedOnceForAllSlices)
{
    for (uint32_t seed : {1u, 2u, 3u})
    {
        const uint32_t w = 6, h = 4;
        Reference alone(w, h, seed), shared(w, h, seed);
        Output want(9, 6), got(9, 6);
        Predict3To2(alone, NULL, 1, &want);
        std::vector<uint8_t> states(ZelSvcQuarterStateCount_(w, h, 32));
        Predict3To2(shared, states.data(), 4, &got);
        EXPECT_EQ(want.y, got.y) << seed;
        EXPECT_EQ(want.u, got.u) << seed;
        EXPECT_EQ(want.v, got.v) << seed;
        /* The picture holds the same constructions, and a second pass over it builds nothing anew. */
        EXPECT_EQ(alone.y, shared.y) << seed;
        EXPECT_EQ(alone.u, shared.u) << seed;
        for (uint8_t s : states)
            ASSERT_TRUE(s == 0 || s == 2);
        Output again(9, 6);
        Predict3To2(shared, states.data(), 3, &again);
        EXPECT_EQ(want.y, again.y) << seed;
    }
}

/* The enhancement slices of each picture of a 2:1 stream on four threads at once: the slices set the
   layer's geometry up while the others read it. The pictures equal those of one thread. */
TEST(ZelH264SliceThreads, EnhancementSlicesOfTwoToOneOnFourThreads)
{
    h264test::StreamOptions o;
    o.width = 352;
    o.height = 288;
    o.frames = 6;
    o.spatialLayers = 2;
    o.slices = 4;
    std::string error;
    const std::vector<uint8_t> stream = h264test::MakeOpenH264Stream(o, &error);
    ASSERT_TRUE(error.empty()) << error;
    const std::vector<h264test::NalUnit> units = h264test::SplitAnnexB(stream);
    h264test::DecoderDriver alone(2, 1), shared(2, 1);
    ASSERT_TRUE(alone.ok && shared.ok);
    alone.DecodeUnits(units);
    ASSERT_TRUE(alone.results.empty());
    ASSERT_EQ(o.frames, alone.md5s.size());
    uint32_t concurrent = 0;
    for (const std::vector<h264test::NalUnit>& au : h264test::GroupAccessUnits(units))
    {
        uint8_t tl0 = 1;
        std::vector<const h264test::NalUnit*> enhancement;
        for (const h264test::NalUnit& u : au)
        {
            if (u.hasExtension && u.type == 14)
                tl0 = u.temporalId == 0 ? 1 : 0;
            if (u.type == 20)
                enhancement.push_back(&u);
            else
                EXPECT_EQ(0u, shared.Decode(u.bytes.data(), u.bytes.size(), tl0, 0)) << int(u.type);
        }
        std::vector<uint32_t> results(enhancement.size(), 99);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < enhancement.size(); ++i)
            threads.emplace_back(
                [&, i]
                {
                    ZelDataBuffer buffer;
                    memset(&buffer, 0, sizeof(buffer));
                    buffer.data = const_cast<uint8_t*>(enhancement[i]->bytes.data());
                    buffer.size = uint32_t(enhancement[i]->bytes.size());
                    uint32_t complete = 0;
                    results[i] = ZelH264DecoderDecode(&shared.decoder, &buffer, tl0, 0, &complete);
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(std::vector<uint32_t>(enhancement.size(), 0u), results);
        concurrent += enhancement.size() > 1 ? 1 : 0;
        shared.Drain();
    }
    EXPECT_EQ(o.frames, concurrent);
    EXPECT_EQ(alone.md5s, shared.md5s);
}

} // namespace QUILO_UNITY_ID
} // namespace
