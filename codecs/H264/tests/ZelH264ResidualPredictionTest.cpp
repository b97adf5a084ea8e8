/* Inter-layer residual prediction and coefficient refinement: agreement with the per-sample form
   of the scalable extension, transform-block edges, accumulation and the encoder's forms. */
#include "codecs/H264/ZelH264ResidualPrediction.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264TransformKernels.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264AnnexGReference.h"
#include "codecs/H264/tests/H264InterLayerFixture.h"
#include "codecs/H264/tests/H264MbFixture.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"
#include "codecs/H264/ZelH264Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <memory>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A reference layer for the residual tests, measured in macroblocks, with random residual samples.
// The layer structure points into the vectors, so the planes may be refilled but not resized, and
// the object must not be copied.
struct ResidualLayer
{
    std::vector<int16_t> planes[3];
    std::vector<int16_t> levels[3];
    std::vector<int32_t> dc[2];
    std::vector<ZelH264MbData> mbs;
    ZelSvcResidualLayer layer{};

    ResidualLayer(ZelKernelRandom& rng, uint32_t w, uint32_t h, int32_t range = 300) : mbs(w * h)
    {
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t pw = p == 0 ? 16 * w : 8 * w, ph = p == 0 ? 16 * h : 8 * h;
            planes[p].resize(pw * ph);
            // Values are centred on zero, so that rounding is exercised for both signs.
            for (int16_t& v : planes[p])
                v = int16_t(int32_t(rng.Range(0, uint32_t(2 * range))) - range);
            layer.planes[p] = planes[p].data();
            layer.strides[p] = int32_t(pw);
        }
        for (ZelH264MbData& mb : mbs)
        {
            // All macroblocks are inter with luma residual in each quadrant, so the layer has
            // something to predict from everywhere. A test that needs a skipped or empty
            // macroblock changes it afterwards.
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.coded_block_pattern = 15;
            // The transform size is random because it decides where the block edges lie across
            // which residual is not interpolated.
            mb.transform_size_8x8_flag = uint8_t(rng.Coin());
        }
        layer.width = 16 * w;
        layer.height = 16 * h;
        layer.mbs = mbs.data();
        layer.widthInMbs = w;
        layer.heightInMbs = h;
    }
    int16_t At(uint32_t p, int32_t x, int32_t y) const { return planes[p][size_t(y * layer.strides[p] + x)]; }
    /* Transform blocks as the clauses define them: luma 4x4 or 8x8 by the macroblock's flag, chroma 4x4. */
    int32_t Block(uint32_t p, int32_t x, int32_t y) const
    {
        const int32_t size = p == 0 ? 16 : 8;
        const int32_t mb = (y / size) * int32_t(layer.widthInMbs) + x / size;
        const int32_t t = p == 0 && mbs[size_t(mb)].transform_size_8x8_flag ? 8 : 4;
        // The number only has to differ between blocks. In macroblock 1, sample (20, 5) gives 1011
        // with 4x4 blocks, for row 1 and column 1, and 1500 with 8x8 blocks. Positions reach at
        // most 33, so neither the 500 nor the next 1000 can be hit by accident.
        return mb * 1000 + (y % size / t) * 10 + x % size / t + (t == 8 ? 500 : 0);
    }
};

// Fills the scaling parameters for luma and chroma. The geometry must already be set in the
// context, because the chroma entry takes its phases from it. Luma has no phase, and no cropping
// offsets are used.
void SetScaling(ZelSvcInterLayerCtx& ctx, const ZelSvcResidualLayer& ref, uint32_t enhW, uint32_t enhH)
{
    const ZelH264InterLayerGeometry& g = *ctx.geometry;
    ZelSvcSetScaling_(&ctx.scaling[0], ref.width, ref.height, enhW, enhH, 0, 0, 0, 0, 0, 0, 30);
    ZelSvcSetScaling_(&ctx.scaling[1], ref.width / 2, ref.height / 2, enhW / 2, enhH / 2, 0, 0, g.phaseX,
                      g.phaseY, g.refPhaseX, g.refPhaseY, 30);
}

TEST(ZelH264ResidualPrediction, AgreesWithTheAnnexFormAtBothRatiosAndAllPhases)
{
    ZelKernelRandom rng;
    // The seed goes into the failure message so that a failing random case can be run again.
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    // Four by three macroblocks are 64x48 luma samples, and different sizes in the two directions
    // make a swap of the axes visible.
    ResidualLayer ref(rng, 4, 3);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea()), general(new ZelSvcWorkArea());
    ZelH264ForEachPhasePair(
        [&](const ZelH264InterLayerGeometry& g, uint32_t ratio)
        {
            // From 64x48, the 2:1 ratio gives 128x96 and the other ratio, 3:2, gives 96x72.
            const uint32_t enhW = ratio == ZEL_SVC_RATIO_2TO1 ? 128 : 96,
                           enhH = ratio == ZEL_SVC_RATIO_2TO1 ? 96 : 72;
            ZelSvcInterLayerCtx ctx{};
            ctx.geometry = &g;
            ctx.ref = &ref.layer;
            SetScaling(ctx, ref.layer, enhW, enhH);
            // Each axis holds the reference size, the enhancement size and the two phases. Luma
            // and chroma need separate axes because only chroma takes the phases of the geometry.
            const annexg::Axis lx{64, enhW, 0, 0}, ly{48, enhH, 0, 0};
            const annexg::Axis cx{32, enhW / 2, g.phaseX, g.refPhaseX},
                cy{24, enhH / 2, g.phaseY, g.refPhaseY};
            for (uint32_t my = 0; my < enhH / 16; ++my)
                for (uint32_t mx = 0; mx < enhW / 16; ++mx)
                {
                    ctx.mbX = mx;
                    ctx.mbY = my;
                    ASSERT_TRUE(ZelSvcResidualPredictMb_(&ctx, work.get(), NULL, ZEL_FALSE, ZEL_TRUE, ratio));
                    for (int32_t j = 0; j < 16; ++j)
                        for (int32_t i = 0; i < 16; ++i)
                        {
                            // The reference form asks for samples and for block numbers through
                            // two callbacks, so it can decide for each output sample whether its
                            // neighbours may be interpolated or lie in different transform blocks.
                            const int32_t want = annexg::Residual(
                                lx, ly, int32_t(16 * mx) + i, int32_t(16 * my) + j,
                                [&](int32_t x, int32_t y) { return int32_t(ref.At(0, x, y)); },
                                [&](int32_t x, int32_t y) { return ref.Block(0, x, y); });
                            ASSERT_EQ(want, work->residualLuma[16 * j + i])
                                << "luma " << mx << "," << my << " at " << i << "," << j;
                        }
                    for (uint32_t p = 1; p < 3; ++p)
                        for (int32_t j = 0; j < 8; ++j)
                            for (int32_t i = 0; i < 8; ++i)
                            {
                                const int32_t want = annexg::Residual(
                                    cx, cy, int32_t(8 * mx) + i, int32_t(8 * my) + j,
                                    [&](int32_t x, int32_t y) { return int32_t(ref.At(p, x, y)); },
                                    [&](int32_t x, int32_t y) { return ref.Block(p, x, y); });
                                ASSERT_EQ(want, work->residualChroma[p - 1][8 * j + i])
                                    << "chroma " << p << " " << mx << "," << my << " at " << i << "," << j;
                            }
                    // Only the 2:1 ratio has kernels of its own, so only there can the two paths
                    // be held against each other. The sizes are bytes: 256 luma samples of two
                    // bytes, and twice 64 chroma samples.
                    if (ratio == ZEL_SVC_RATIO_2TO1)
                    {
                        /* The dyadic kernels and the general process agree. */
                        ZelSvcResidualUpsampleGeneral_(0, 16, 16, &ctx, general.get());
                        ZelSvcResidualUpsampleGeneral_(1, 8, 8, &ctx, general.get());
                        ASSERT_EQ(0, memcmp(work->residualLuma, general->residualLuma, 512));
                        ASSERT_EQ(0, memcmp(work->residualChroma, general->residualChroma, 256));
                    }
                }
        });
}

TEST(ZelH264ResidualPrediction, PhaseEightAtABlockEdgeTakesTheSecondSample)
{
    ZelKernelRandom rng;
    ResidualLayer ref(rng, 2, 2);
    // A ramp of 10 per column that is the same in all rows. An output halfway between two columns
    // is then easy to tell from a copy of either one.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ref.planes[1][16 * y + x] = int16_t(10 * x);
    /* Chroma sited so that odd outputs fall halfway between two samples. */
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, 0, 0, -1, 0);
    ZelSvcInterLayerCtx ctx{};
    ctx.geometry = &g;
    ctx.ref = &ref.layer;
    SetScaling(ctx, ref.layer, 64, 64);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    ZelSvcResidualUpsampleGeneral_(1, 8, 8, &ctx, work.get());
    for (uint32_t j = 0; j < 8; ++j)
    {
        // Output 1 lies halfway between columns 0 and 1 with values 0 and 10, giving 5. Output 7
        // lies halfway between columns 3 and 4, where a 4x4 block ends, so it is not the mean of
        // 30 and 40 but the second sample, 40.
        EXPECT_EQ(5, work->residualChroma[0][8 * j + 1]) << "inside a block: interpolated";
        EXPECT_EQ(40, work->residualChroma[0][8 * j + 7]) << "across the edge at 3|4: the second";
    }
}

TEST(ZelH264ResidualPrediction, SkipHasNoBaseAndLevelsAreRebuilt)
{
    ZelKernelRandom rng;
    ResidualLayer ref(rng, 2, 2);
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, 0, 0, 0, 0);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    const ZelSvcScaledRegion region{};
    // At 2:1 the enhancement macroblock (2, 3) lies over reference macroblock (1, 1), which is
    // number 3 in a layer two macroblocks wide. A skipped macroblock has no residual to offer.
    ref.mbs[3].typeCode = ZEL_H264_MB_P_SKIP;
    EXPECT_FALSE(ZelSvcResidualHasBase_(&region, &ref.layer, &g, 2, 3, work.get()));
    // An inter macroblock without coded levels has no residual of its own either. Macroblock 2 is
    // (0, 1), the one under enhancement macroblock (1, 2).
    ref.mbs[2].coded_block_pattern = 0;
    EXPECT_FALSE(ZelSvcResidualHasBase_(&region, &ref.layer, &g, 1, 2, work.get()));
    // With the flag set, the same empty macroblock counts again, because it may have inherited
    // residual from the layer below it.
    ref.mbs[2].residual_prediction_flag = 1;
    EXPECT_TRUE(ZelSvcResidualHasBase_(&region, &ref.layer, &g, 1, 2, work.get()));
    EXPECT_TRUE(ZelSvcResidualHasBase_(&region, &ref.layer, &g, 3, 1, work.get()));
    // Column 4 would need reference column 2, which is outside a layer two macroblocks wide. The
    // answer is no, without a look at the macroblock array.
    EXPECT_FALSE(ZelSvcResidualHasBase_(&region, &ref.layer, &g, 4, 1, work.get()));

    /* Levels of zero rebuild a zero residual, only in the quadrant asked for and only when needed. */
    for (uint32_t p = 0; p < 3; ++p)
    {
        ref.levels[p].assign(ref.planes[p].size(), 0);
        ref.layer.levels[p] = ref.levels[p].data();
    }
    ZelSvcInterLayerCtx ctx{};
    ctx.geometry = &g;
    ctx.ref = &ref.layer;
    // Enhancement macroblock (1, 0) covers the upper right quadrant of reference macroblock 0,
    // which is luma columns 8 to 15 in rows 0 to 7.
    ctx.mbX = 1;
    ctx.mbY = 0;
    // The samples are kept so that both calls can be judged: the first must leave the plane alone,
    // and the second must change one quadrant of it.
    const std::vector<int16_t> before = ref.planes[0];
    ASSERT_TRUE(ZelSvcResidualPredictMb_(&ctx, work.get(), NULL, ZEL_TRUE, ZEL_TRUE, ZEL_SVC_RATIO_2TO1));
    EXPECT_EQ(before, ref.planes[0]);
    // The two calls differ only in the last flag. When it is false the reference samples are
    // rebuilt from the levels before they are upsampled.
    ASSERT_TRUE(ZelSvcResidualPredictMb_(&ctx, work.get(), NULL, ZEL_TRUE, ZEL_FALSE, ZEL_SVC_RATIO_2TO1));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(x >= 8 && y < 8 ? 0 : before[16 * 2 * y + x], ref.At(0, int32_t(x), int32_t(y)))
                << x << "," << y;
    // The samples left of the quadrant and below it are still random, yet the prediction is all
    // zero: the quadrant's borders are transform block edges, and nothing is interpolated across
    // them.
    for (int16_t v : work->residualLuma)
        ASSERT_EQ(0, v);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            ASSERT_EQ(0, ref.At(1, int32_t(x), int32_t(y)));
}

TEST(ZelH264ResidualPrediction, InheritedResidualOnlyWherePredictedCopiedOrAddedThenClamped)
{
    ZelKernelRandom rng;
    // The lower layer is a flat 100 and the middle layer a flat 200, so each result shows which of
    // them went into it: 200 is the middle layer's own residual, 100 the inherited one and 300
    // their sum.
    ResidualLayer lower(rng, 1, 1), ref(rng, 2, 2);
    for (auto& p : lower.planes)
        std::fill(p.begin(), p.end(), int16_t(100));
    lower.mbs[0].transform_size_8x8_flag = 0;
    const ZelH264InterLayerGeometry g = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, 0, 0, 0, 0);
    std::unique_ptr<ZelSvcWorkArea> work(new ZelSvcWorkArea());
    ZelSvcInterLayerCtx ctx{};
    ctx.geometry = &g;
    ctx.ref = &ref.layer;
    ctx.lower = &lower.layer;
    // One state of the middle layer's macroblocks, the accumulation setting of the context, and
    // the value expected in the quadrant that is used.
    struct Case
    {
        uint8_t typeCode, cbp, predicted;
        uint32_t accumulation;
        int16_t want;
    };
    /* The middle layer's residual is its own, plus its reference's only where it predicted it: a
       three-layer single-loop stream goes wrong at the top from the first P picture otherwise. */
    const Case cases[] = {
        {ZEL_H264_MB_P_INTER, 15, 0, 1, 200},
        {ZEL_H264_MB_P_INTER, 0, 0, 0, 200},
        {ZEL_H264_MB_I_16X16, 15, 0, 1, 200},
        {ZEL_H264_MB_P_INTER, 0, 1, 0, 100},
        {ZEL_H264_MB_P_INTER, 15, 1, 1, 300},
        {ZEL_H264_MB_P_INTER, 15, 1, 4, 255},
    };
    for (const Case& c : cases)
    {
        // The call changes the middle layer in place, so the planes are filled again for each
        // case. Otherwise the sums would grow from one case to the next.
        for (auto& p : ref.planes)
            std::fill(p.begin(), p.end(), int16_t(200));
        for (ZelH264MbData& mb : ref.mbs)
        {
            mb.typeCode = c.typeCode;
            mb.coded_block_pattern = c.cbp;
            mb.residual_prediction_flag = c.predicted;
        }
        ctx.accumulation = c.accumulation;
        ctx.mbX = 3; /* reference macroblock (1, 1), quadrant (1, 0) */
        ctx.mbY = 2;
        ASSERT_TRUE(
            ZelSvcResidualPredictMb_(&ctx, work.get(), NULL, ZEL_FALSE, ZEL_TRUE, ZEL_SVC_RATIO_2TO1));
        SCOPED_TRACE(testing::Message() << int(c.typeCode) << " " << int(c.cbp) << " " << int(c.predicted)
                                        << " " << c.accumulation);
        // The first and the last luma sample of the quadrant, whose columns run from 24 to 31 and
        // rows from 16 to 23.
        EXPECT_EQ(c.want, ref.At(0, 16 + 8, 16));
        EXPECT_EQ(c.want, ref.At(0, 31, 23));
        EXPECT_EQ(200, ref.At(0, 16, 16)) << "only the quadrant";
        // In chroma the same macroblock starts at (8, 8), and its upper right quadrant covers
        // columns 12 to 15 and rows 8 to 11. Sample (8, 12) is in the quadrant diagonally opposite
        // and must keep its value.
        EXPECT_EQ(c.want, ref.At(2, 12, 8));
        EXPECT_EQ(200, ref.At(2, 8, 12));
        EXPECT_EQ(c.want, work->residualLuma[0]);
    }
}

// Runs the luma refinement over a grid of QP pairs with random 16-bit levels and compares it with
// a plain 64-bit calculation. That covers large shifts, negative levels and saturation.
TEST(ZelH264ResidualPrediction, RefinementAtEveryQpDistance)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    std::unique_ptr<ZelH264DecSliceCtx> slice(new ZelH264DecSliceCtx());
    // Six steps that approximate 8 * 2^(k/6), so a distance of six QPs is one doubling, done by
    // the shift.
    static constexpr int64_t kScale[6] = {8, 9, 10, 11, 13, 14};
    for (uint32_t qp = 0; qp <= 51; qp += 3)
        for (uint32_t refQp = 0; refQp <= 51; ++refQp)
            for (bool inPlace : {false, true})
            {
                /* Luma beside its reference, or the reference inside the same buffer (overlapping). */
                std::vector<int16_t> area(2 * 256 + 64), cb(64), cr(64), rc(64, 0);
                for (int16_t& v : area)
                    v = int16_t(rng.Next());
                int16_t* cur = area.data();
                // Apart, the reference starts at 320 and ends exactly with the buffer of 576
                // values. In place, it starts 8 values after the current levels and overlaps them.
                const int16_t* ref = inPlace ? area.data() + 8 : area.data() + 256 + 64;
                std::vector<int16_t> want(256);
                // The expected values are worked out before the call, because the call overwrites
                // the current levels with the sums.
                for (uint32_t k = 0; k < 256; ++k)
                {
                    // The 54 keeps the distance positive, as the smallest value is 0 + 54 - 51 =
                    // 3. It also makes equal QPs neutral: 8 << 9 is 4096, which the shift by 12
                    // cancels. A reference QP that is 6 higher gives 8 << 10 and doubles the
                    // levels.
                    const uint32_t d = refQp + 54 - qp;
                    const int64_t sum =
                        cur[k] + (((kScale[d % 6] * ref[(k / 16) * 16 + k % 16]) << (d / 6)) >> 12);
                    // The sum is limited to 16 bits, where random levels often end up when the
                    // reference QP is far above the current one.
                    want[k] = int16_t(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
                }
                ZelSvcRefineCoefficients_(slice.get(), cur, 16, cb.data(), cr.data(), 8, ref, 16, rc.data(),
                                          rc.data(), 8, qp, qp, qp, refQp, qp, qp, ZEL_FALSE);
                if (inPlace)
                    continue; /* the reference changed under the sum: only memory safety counts */
                for (uint32_t k = 0; k < 256; ++k)
                    ASSERT_EQ(want[k], cur[k]) << qp << " " << refQp << " " << k;
            }
}

TEST(ZelH264ResidualPrediction, RefinementAndSubtraction)
{
    // The context is value-initialized, so its DC arrays start at zero, and what is found in them
    // later comes from the values set here and from the calls.
    std::unique_ptr<ZelH264DecSliceCtx> slice(new ZelH264DecSliceCtx());
    int16_t curY[256], cb[64], cr[64], refY[256], rcb[64], rcr[64];
    for (uint32_t k = 0; k < 256; ++k)
    {
        curY[k] = int16_t(int32_t(k % 37) - 18);
        refY[k] = int16_t(int32_t(k % 11) - 5);
    }
    for (uint32_t k = 0; k < 64; ++k)
    {
        cb[k] = cr[k] = int16_t(k);
        rcb[k] = 3;
        rcr[k] = -2;
    }
    int16_t wantY[256];
    // The expected sums are taken first, as the refinement works in place.
    for (uint32_t k = 0; k < 256; ++k)
        wantY[k] = int16_t(curY[k] + refY[k]);
    slice->chromaDc[0][1] = 10;
    /* Equal QPs: the levels add unchanged; a reference QP 6 above doubles them. */
    ZelSvcRefineCoefficients_(slice.get(), curY, 16, cb, cr, 8, refY, 16, rcb, rcr, 8, 30, 30, 24, 30, 30, 30,
                              ZEL_FALSE);
    EXPECT_EQ(0, memcmp(wantY, curY, sizeof(curY)));
    EXPECT_EQ(1 + 3, cb[1]);
    EXPECT_EQ(0, cb[0]) << "chroma DC goes to its array";
    // Position 4 of the first chroma row is the DC of the second 4x4 block. Its level 4, the 10
    // already in the array and the reference's 3 add up to 17.
    EXPECT_EQ(4 + 10 + 3, slice->chromaDc[0][1]);
    // The level 9 and twice the reference's -2 give 5.
    EXPECT_EQ(9 - 4, cr[9]);
    // The last argument now asks for a separate luma DC as well. Row 4, column 4 is the DC of
    // block 5 in raster order, so the 7 in the array, the 2 in the block and the reference's 1
    // give 10, and the place in the block is cleared.
    slice->lumaDc[5] = 7;
    curY[4 * 16 + 4] = 2;
    refY[4 * 16 + 4] = 1;
    ZelSvcRefineCoefficients_(slice.get(), curY, 16, cb, cr, 8, refY, 16, rcb, rcr, 8, 30, 30, 30, 30, 30, 30,
                              ZEL_TRUE);
    EXPECT_EQ(10, slice->lumaDc[5]);
    EXPECT_EQ(0, curY[4 * 16 + 4]);

    /* The encoder's subtraction: weights 16, 20, 25 by the parity of row and column. */
    ZelKernelRandom rng;
    ResidualLayer ref(rng, 2, 1);
    // With 64 in all samples, the amount subtracted at a position equals the weight of that
    // position, so the expected values below are the weights themselves with a minus sign.
    for (auto& p : ref.planes)
        std::fill(p.begin(), p.end(), int16_t(64));
    // Four DC values for each of the two macroblocks, all 9.
    std::vector<int32_t> dc(8, 9);
    ref.layer.chromaDc[0] = ref.layer.chromaDc[1] = dc.data();
    // The coefficients start at zero, so that what remains after the call is only the subtracted
    // part.
    memset(slice->luma, 0, sizeof(slice->luma));
    memset(slice->chroma, 0, sizeof(slice->chroma));
    slice->chromaDc[1][2] = 0;
    ZelSvcSubtractRefCoefficients_(&ref.layer, &ref.mbs[1], slice.get());
    EXPECT_EQ(-16, slice->luma[0]);
    EXPECT_EQ(-20, slice->luma[1]);
    EXPECT_EQ(-20, slice->luma[16]);
    EXPECT_EQ(-25, slice->luma[17]);
    // The parity is the same within each 4x4 block, so the DC position of another block again has
    // the weight 16, and the odd row 3 with the odd column 7 has 25.
    EXPECT_EQ(-16, slice->luma[4 * 16 + 4]);
    EXPECT_EQ(-25, slice->chroma[1][8 * 3 + 7]);
    // The DC value 9 is halved and rounded up to 5.
    EXPECT_EQ(-5, slice->chromaDc[1][2]);
}

/* Two layers at 2:1, one macroblock and four, reconstructed as the slice loops do in a multi-loop
   access unit: the base layer's inter macroblock leaves its residual samples for the layer above, an
   enhancement macroblock with residual_prediction_flag adds them upsampled (as the scalable
   extension's per-sample form gives them) to its motion-compensated prediction, one without the flag
   does not, and the deblocking flags follow the residual that was added. */
TEST(ZelH264ResidualPrediction, EnhancementMacroblocksAddTheBaseResidualUpsampled)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    /* The base residual of the multi-loop pass, which the single-loop pass rebuilds from the levels. */
    std::vector<int16_t> expected[3];
    // The order matters: the multi-loop pass runs first and records the base residual, which the
    // single-loop pass then uses as its expectation, having no samples of its own to read.
    for (const bool singleLoop : {false, true})
    {
        SCOPED_TRACE(singleLoop ? "single loop" : "multi-loop");
        const ZelBool loop = singleLoop ? ZEL_TRUE : ZEL_FALSE;
        h264test::LayerFixture base(1, 1), enh(2, 2);
        ASSERT_TRUE(base.ok && enh.ok);
        // The two layers are linked before the base is decoded, since a layer treats its levels
        // and residual differently when another layer is above it. The call below gives the base
        // its stores for both.
        base.layer.upper = &enh.layer;
        enh.layer.lower = &base.layer;
        enh.layer.spatialRatio = ZEL_SVC_RATIO_2TO1;
        enh.layer.geometry = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, -1, 0, -1, 0);
        ASSERT_NE(ZelH264SLyrDataAllocInterLayerBuffers_(&base.layer, &base.allocator), nullptr);

        /* Each layer: a flat reference picture and the picture being decoded. */
        struct Pictures
        {
            ZelPaddedImage reference, current;
        } pictures[2];
        h264test::LayerFixture* layers[2] = {&base, &enh};
        for (uint32_t k = 0; k < 2; ++k)
        {
            ZelH264SLyrData& l = layers[k]->layer;
            for (ZelPaddedImage* p : {&pictures[k].reference, &pictures[k].current})
            {
                ASSERT_TRUE(h264test::ConstructFlatPicture(p, l.width, l.height, &layers[k]->allocator));
            }
            // Motion compensation may read outside the picture, so the borders of the reference
            // have to be filled before decoding.
            ZelPaddedImagePadBorders(&pictures[k].reference);
            l.currentPicture = &pictures[k].current;
            layers[k]->ctx.refList[0][0] = &pictures[k].reference;
            layers[k]->ctx.numRefActive[0] = 1;
        }
        auto interMb = [](ZelH264MbData& mb)
        {
            mb.typeCode = ZEL_H264_MB_P_INTER;
            mb.mb_type = 0;
            memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
            memset(mb.mv, 0, sizeof(mb.mv));
        };

        /* Base: DC levels in luma blocks 0 and 3 and an AC level in the first Cb block, left where the
           parser leaves them for a layer with a layer above. */
        ZelH264MbData& b = base.Mb(0);
        interMb(b);
        // The low four bits mark the 8x8 luma quadrants and the high bits the chroma, where 2
        // means DC and AC. So 0x21 has levels in the first quadrant and full chroma.
        b.coded_block_pattern = 0x21;
        b.totalCoeff[0] = 1;
        // The counts are in z-scan order, where block 3 is the one at column 4, row 4. That is the
        // place where the -9 goes below.
        b.totalCoeff[3] = 1;
        const ZelPaddedImage* levels = base.layer.residual;
        h264test::ClearInt16Picture(levels);
        // Levels lie at their sample positions, so the first value of a 4x4 block is its DC.
        levels->luma16[b.lumaOffset] = 6;
        levels->luma16[b.lumaOffset + 4 * levels->lumaStride + 4] = -9;
        levels->u16[b.chromaOffset + 1] = 5;
        ZelSliceResetBuf_(&base.ctx);
        base.ctx.chromaDc[0][0] = 4;
        base.ctx.chromaDc[1][3] = -3;
        ZelH264DecSliceCtxSetCurrentMb(&base.ctx, 0, 0, 1);
        ASSERT_EQ(ZelReconstructMb(&base.layer, &base.ctx, 0, loop), 0u);
        // This store holds the residual samples of all three planes, not only of chroma, as the
        // reads below show.
        const ZelPaddedImage* store = base.layer.residualChroma;
        if (!singleLoop)
        {
            const ZelPaddedImage& pic = pictures[0].current;
            for (uint32_t p = 0; p < 3; ++p)
            {
                // The flat values 100, 120 and 140 of the reference differ between planes, so a
                // mix-up of planes shows. No sample is clipped here, so the picture minus the flat
                // value is exactly the residual.
                const int32_t size = p == 0 ? 16 : 8, flat = p == 0 ? 100 : p == 1 ? 120 : 140;
                const int16_t* plane = p == 0 ? store->luma16 : p == 1 ? store->u16 : store->v16;
                const int32_t stride = p == 0 ? store->lumaStride : store->chromaStride;
                const uint8_t* got = p == 0 ? pic.luma : p == 1 ? pic.u : pic.v;
                const int32_t gotStride = p == 0 ? pic.lumaStride : pic.chromaStride;
                expected[p].clear();
                for (int32_t y = 0; y < size; ++y)
                    for (int32_t x = 0; x < size; ++x)
                    {
                        expected[p].push_back(plane[y * stride + x]);
                        ASSERT_EQ(plane[y * stride + x], int32_t(got[y * gotStride + x]) - flat)
                            << "plane " << p << " at " << x << "," << y;
                    }
                // A residual of zeros would let all later comparisons pass without prediction, so
                // at least one sample must be nonzero.
                ASSERT_NE(std::count(expected[p].begin(), expected[p].end(), 0), size * size) << p;
            }
        }

        /* Enhancement: every macroblock inter with vector 0 and no levels; residual prediction in three. */
        for (uint32_t a = 0; a < 4; ++a)
        {
            ZelH264MbData& m = enh.Mb(a);
            interMb(m);
            // Macroblock 2, at the lower left, goes without prediction and serves as the control.
            m.residual_prediction_flag = a != 2;
            ZelSliceResetBuf_(&enh.ctx);
            ZelH264DecSliceCtxSetCurrentMb(&enh.ctx, a, 0, 2);
            ASSERT_EQ(ZelReconstructMb(&enh.layer, &enh.ctx, a, loop), 0u);
        }
        // One base macroblock of 16 luma samples becomes 32, and 8 chroma samples become 16.
        // Horizontally the chroma phases are -1, as in the geometry set above.
        const annexg::Axis lx{16, 32, 0, 0}, ly{16, 32, 0, 0}, cx{8, 16, -1, -1}, cy{8, 16, 0, 0};
        // The base has a single macroblock with 4x4 blocks, so numbering the blocks within the
        // plane is enough: four in a row for luma, two for chroma.
        auto block = [&](uint32_t p, int32_t x, int32_t y)
        { return p == 0 ? (y / 4) * 4 + x / 4 : (y / 4) * 2 + x / 4; };
        for (uint32_t p = 0; p < 3; ++p)
        {
            const int32_t size = p == 0 ? 32 : 16;
            // The last callback tells where residual is expected. It numbers the four macroblocks
            // as 2 * row + column: for luma sample (3, 20) that is 2 * 1 + 0 = 2, so this sample
            // must stay flat.
            ZelH264ExpectFlatPlusResidual(
                pictures[1].current, p, size, p == 0 ? lx : cx, p == 0 ? ly : cy, expected[p], size / 2,
                [&](int32_t x, int32_t y) { return block(p, x, y); },
                [&](int32_t x, int32_t y) { return (2 * y / size) * 2 + 2 * x / size != 2; });
            // A fatal failure inside the helper leaves only the helper, so it has to be asked for
            // here to stop the test.
            ASSERT_FALSE(testing::Test::HasFatalFailure());
        }
        /* Luma block 0 of the base covers the top-left enhancement macroblock's first 8x8 quarter; the
           one without the flag has no residual and no coded blocks. */
        EXPECT_NE(enh.Mb(0).nonZero[0], 0);
        for (uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(enh.Mb(2).nonZero[k], 0) << k;
        for (uint32_t k = 0; k < 2; ++k)
        {
            // The layer lets go of the picture before the picture is destroyed, and the pictures
            // go while the fixtures that lent them their allocators still exist.
            layers[k]->layer.currentPicture = NULL;
            ZelPaddedImageDestruct(&pictures[k].reference);
            ZelPaddedImageDestruct(&pictures[k].current);
        }
    }
}

/* An 8x8-transform macroblock of a layer above another whose residual comes only from the layer below,
   nonzero in one of its 4x4 blocks: from codec version 3 on its coded flags mark the whole 8x8 block,
   with version 2 only that 4x4 block. */
TEST(ZelH264ResidualPrediction, CodedFlagsOfAnEightByEightMacroblockByCodecVersion)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    const struct
    {
        // The codec version of the stream and the number of 4x4 blocks that must be flagged: one,
        // or the four blocks of the 8x8 block.
        uint32_t version;
        uint32_t flagged;
    } cases[] = {{2, 1}, {3, 4}, {4, 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        h264test::LayerFixture base(1, 1), enh(2, 2);
        ASSERT_TRUE(base.ok && enh.ok);
        base.layer.upper = &enh.layer;
        enh.layer.lower = &base.layer;
        enh.layer.spatialRatio = ZEL_SVC_RATIO_2TO1;
        enh.layer.geometry = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, 0, 0, 0, 0);
        ASSERT_NE(ZelH264SLyrDataAllocInterLayerBuffers_(&base.layer, &base.allocator), nullptr);
        const ZelPaddedImage* store = base.layer.residualChroma;
        h264test::ClearInt16Picture(store);
        /* One residual sample of the layer below, in the corner: upsampled it stays in the corner block. */
        store->luma16[0] = 64;
        ZelPaddedImage reference, current;
        for (ZelPaddedImage* p : {&reference, &current})
        {
            ASSERT_TRUE(h264test::ConstructFlatPicture(p, 32, 32, &enh.allocator));
        }
        ZelPaddedImagePadBorders(&reference);
        enh.layer.currentPicture = &current;
        enh.ctx.refList[0][0] = &reference;
        enh.ctx.numRefActive[0] = 1;
        ZelH264MbData& m = enh.Mb(0);
        m.typeCode = ZEL_H264_MB_P_INTER;
        memset(m.ref_idx_l0, 0, sizeof(m.ref_idx_l0));
        m.residual_prediction_flag = 1;
        m.transform_size_8x8_flag = 1;
        ZelSliceResetBuf_(&enh.ctx);
        ZelH264DecSliceCtxSetCurrentMb(&enh.ctx, 0, 0, 2);
        // The version is set after the slice context has been reset and given its macroblock.
        enh.ctx.codecVersion = c.version;
        EXPECT_EQ(ZelReconstructMb(&enh.layer, &enh.ctx, 0, ZEL_FALSE), 0u);
        // Shows that the residual really arrived in the picture, so the flags below are not the
        // result of an empty macroblock.
        EXPECT_NE(current.luma[0], 100);
        uint32_t flagged = 0;
        for (uint32_t k = 0; k < 16; ++k)
            flagged += m.nonZero[k] != 0;
        EXPECT_EQ(flagged, c.flagged);
        EXPECT_NE(m.nonZero[0], 0);
        enh.layer.currentPicture = NULL;
        ZelPaddedImageDestruct(&reference);
        ZelPaddedImageDestruct(&current);
    }
}

/* The standard's forms for the equal-size cases: flat scaling of a 4x4 block's levels (8.5.12.1),
   its inverse transform (8.5.12.2), and the chroma DC (8.5.11) summed over layers before its shift. */
int32_t ScaledCoefficient(int32_t level, uint32_t qP, uint32_t i, uint32_t j, int32_t weight = 16)
{
    const int32_t v = level * weight * ZelH264NormAdjust4x4(qP % 6, i, j);
    return qP >= 24 ? v << (qP / 6 - 4) : (v + (1 << (3 - qP / 6))) >> (4 - qP / 6);
}

// Rows first and then columns, in that order, because the halvings cut off fractions and a changed
// order could change the result. A lone DC of 2560 gives (2560 + 32) >> 6 = 40 in all 16 samples.
void InverseTransform4x4(const int32_t c[16], int32_t r[16])
{
    int32_t f[16], h[16];
    for (int i = 0; i < 4; ++i)
    {
        const int32_t* d = c + 4 * i;
        const int32_t e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        f[4 * i] = e0 + e3, f[4 * i + 1] = e1 + e2, f[4 * i + 2] = e1 - e2, f[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j)
    {
        const int32_t g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j], g2 = (f[4 + j] >> 1) - f[12 + j],
                      g3 = f[4 + j] + (f[12 + j] >> 1);
        h[j] = g0 + g3, h[4 + j] = g1 + g2, h[8 + j] = g1 - g2, h[12 + j] = g0 - g3;
    }
    for (int k = 0; k < 16; ++k)
        r[k] = (h[k] + 32) >> 6;
}

/* Two or three layers of one macroblock at equal size over flat pictures, each macroblock inter with
   vector 0 until a test says otherwise. */
struct QualityPair
{
    h264test::LayerFixture layers[3] = {{1, 1}, {1, 1}, {1, 1}};
    uint32_t count;
    h264test::LayerFixture& base = layers[0];
    h264test::LayerFixture& enh;
    ZelPaddedImage pictures[3][2];

    explicit QualityPair(uint32_t n = 2) : count(n), enh(layers[n - 1])
    {
        for (uint32_t k = 0; k < count; ++k)
        {
            // A layer with another above it gets its level and residual stores here, cleared. The
            // top layer gets none, so a test writes the top layer's levels into its slice context.
            if (k + 1 < count)
            {
                layers[k].layer.upper = &layers[k + 1].layer;
                layers[k + 1].layer.lower = &layers[k].layer;
                layers[k + 1].layer.spatialRatio = ZEL_SVC_RATIO_SAME;
                EXPECT_NE(ZelH264SLyrDataAllocInterLayerBuffers_(&layers[k].layer, &layers[k].allocator),
                          nullptr);
                const ZelPaddedImage* levels = layers[k].layer.residual;
                h264test::ClearInt16Picture(levels);
            }
            for (ZelPaddedImage& p : pictures[k])
            {
                EXPECT_TRUE(h264test::ConstructFlatPicture(&p, 16, 16, &layers[k].allocator));
            }
            // Picture 0 of each layer is the flat reference and picture 1 the one being decoded.
            ZelPaddedImagePadBorders(&pictures[k][0]);
            layers[k].layer.currentPicture = &pictures[k][1];
            layers[k].ctx.refList[0][0] = &pictures[k][0];
            layers[k].ctx.numRefActive[0] = 1;
            ZelH264MbData& mb = layers[k].Mb(0);
            mb.typeCode = ZEL_H264_MB_P_INTER;
            memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
            // The context is reset here once, so a test can place levels and DC values in it
            // directly after construction.
            ZelSliceResetBuf_(&layers[k].ctx);
            ZelH264DecSliceCtxSetCurrentMb(&layers[k].ctx, 0, 0, 1);
        }
    }
    ~QualityPair()
    {
        for (uint32_t k = 0; k < count; ++k)
        {
            // Only the layers in use had pictures constructed, hence the same count as in the
            // constructor. The body runs before the fixtures are destroyed, so the allocators are
            // still there.
            for (ZelPaddedImage& p : pictures[k])
                ZelPaddedImageDestruct(&p);
            layers[k].layer.currentPicture = NULL;
        }
    }
    /* Luma levels of 4x4 block (bx, by) at coefficient (i, j), and chroma DC levels. */
    int16_t& BaseLuma(uint32_t bx, uint32_t by, uint32_t i, uint32_t j)
    {
        const ZelPaddedImage* l = base.layer.residual;
        return l->luma16[base.Mb(0).lumaOffset + int32_t(4 * by + i) * l->lumaStride + int32_t(4 * bx + j)];
    }
    // Level at column x, row y of a layer that has one above it. The top layer has no such store.
    int16_t& Levels(uint32_t k, uint32_t x, uint32_t y)
    {
        const ZelPaddedImage* l = layers[k].layer.residual;
        return l->luma16[layers[k].Mb(0).lumaOffset + int32_t(y) * l->lumaStride + int32_t(x)];
    }
    int16_t& EnhLuma(uint32_t bx, uint32_t by, uint32_t i, uint32_t j)
    {
        // The context keeps a macroblock as 16 values per row: block (2, 0) with row 3 and column
        // 0 is index 3 * 16 + 8 = 56.
        return enh.ctx.luma[(4 * by + i) * 16 + 4 * bx + j];
    }
};

/* A quality layer's inter macroblock with residual_prediction_flag: the scaled coefficients of both
   layers are summed and transformed once (the base's at its own QP and with its own scaling matrices),
   in multi-loop and single-loop access units alike; with tcoeff_level_prediction_flag the base levels
   are scaled to the upper QP and join its levels instead; without either the base adds nothing. */
TEST(ZelH264ResidualPrediction, QualityLayersSumScaledCoefficientsOrPredictLevels)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    // One combination of loop mode, prediction flags and QPs. An enhCbp of 0 stands for an
    // enhancement macroblock without levels.
    struct Case
    {
        const char* name;
        bool singleLoop, predictResidual, predictLevels;
        uint32_t baseQp, enhQp, enhCbp;
        bool baseScaled = false; /* the base layer's picture parameter set has inter matrices of its own */
    };
    const Case cases[] = {
        {"multi-loop", false, true, false, 30, 24, 0x23},
        {"single loop", true, true, false, 30, 24, 0x23},
        {"low QPs", false, true, false, 12, 20, 0x23},
        {"no levels above", false, true, false, 28, 22, 0},
        {"not predicted", false, false, false, 30, 24, 0x23},
        {"levels, equal QPs", false, true, true, 26, 26, 0x23},
        {"levels, finer above", true, true, true, 32, 26, 0x23},
        {"multi-loop, scaling matrices below", false, true, false, 30, 24, 0x23, true},
        {"single loop, scaling matrices below", true, true, false, 30, 24, 0x23, true},
        {"single loop, scaling matrices below, no levels above", true, true, false, 28, 22, 0, true},
    };
    /* Weights that grow with the frequency for luma, and one flat but not 16 for chroma. */
    int32_t lumaWeights[16], chromaWeights[16];
    for (uint32_t i = 0; i < 16; ++i)
        lumaWeights[i] = int32_t(16 + 6 * (i / 4 + i % 4)), chromaWeights[i] = 24;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QualityPair pair;
        pair.enh.layer.syntax.tcoeff_level_prediction_flag = c.predictLevels;
        if (c.baseScaled)
        {
            // The lists from 3 on are for inter macroblocks: 3 for luma and 4 and 5 for the two
            // chroma planes. The enhancement layer keeps flat weights, so using the wrong layer's
            // matrices changes the result.
            pair.base.pps.pic_scaling_matrix_present_flag = 1;
            pair.base.ctx.scaling[3] = lumaWeights;
            pair.base.ctx.scaling[4] = pair.base.ctx.scaling[5] = chromaWeights;
        }
        ZelH264MbData& b = pair.base.Mb(0);
        b.coded_block_pattern = 0x21;
        b.totalCoeff[0] = 3;
        pair.BaseLuma(0, 0, 0, 0) = 7;
        pair.BaseLuma(0, 0, 0, 1) = -3;
        pair.BaseLuma(1, 0, 2, 1) = 2;
        pair.base.ctx.chromaDc[0][0] = 5;
        pair.base.ctx.chromaDc[1][2] = -4;
        pair.base.ctx.qp = uint8_t(c.baseQp);
        // The lower layer goes first, since the upper one reads what it leaves behind.
        ASSERT_EQ(ZelReconstructMb(&pair.base.layer, &pair.base.ctx, 0, c.singleLoop ? ZEL_TRUE : ZEL_FALSE),
                  0u);
        if (c.singleLoop)
        {
            /* An inter macroblock below another layer makes no samples; its levels wait. */
            const ZelPaddedImage& below = pair.pictures[0][1];
            for (uint32_t y = 0; y < 16; ++y)
                ASSERT_EQ(std::count(below.luma + y * below.lumaStride,
                                     below.luma + y * below.lumaStride + 16, 100),
                          16);
        }

        ZelH264MbData& e = pair.enh.Mb(0);
        e.coded_block_pattern = uint8_t(c.enhCbp);
        e.residual_prediction_flag = c.predictResidual;
        if (c.enhCbp != 0)
        {
            e.totalCoeff[0] = 2;
            // Entry 4 in z-scan order is the block at column 8, row 0, where the level of block
            // (2, 0) goes.
            e.totalCoeff[4] = 1;
            pair.EnhLuma(0, 0, 0, 0) = -2;
            pair.EnhLuma(0, 0, 1, 1) = 4;
            pair.EnhLuma(2, 0, 3, 0) = 1;
            pair.enh.ctx.chromaDc[0][0] = -1;
            pair.enh.ctx.chromaDc[0][3] = 2;
        }
        pair.enh.ctx.qp = uint8_t(c.enhQp);
        ASSERT_EQ(ZelReconstructMb(&pair.enh.layer, &pair.enh.ctx, 0, c.singleLoop ? ZEL_TRUE : ZEL_FALSE),
                  0u);

        /* Expected levels and their QPs, layer by layer. */
        const uint32_t qpE = c.enhCbp == 0 && c.predictResidual ? c.baseQp : c.enhQp;
        EXPECT_EQ(e.qp[0], qpE);
        struct Layer
        {
            int32_t luma[16][16];
            int32_t dc[2][4];
            uint32_t qp;
        } layers[2] = {};
        layers[0].qp = c.baseQp;
        // The same levels as set above, now by row and column within the macroblock: block (1, 0),
        // row 2, column 1 is luma[2][5].
        layers[0].luma[0][0] = 7, layers[0].luma[0][1] = -3, layers[0].luma[2][5] = 2;
        layers[0].dc[0][0] = 5, layers[0].dc[1][2] = -4;
        layers[1].qp = qpE;
        if (c.enhCbp != 0)
        {
            layers[1].luma[0][0] = -2, layers[1].luma[1][1] = 4, layers[1].luma[3][8] = 1;
            layers[1].dc[0][0] = -1, layers[1].dc[0][3] = 2;
        }
        // Only this mode adds scaled coefficients of both layers. In the other two the loops below
        // start at the upper layer, whose levels already contain the base where levels are
        // predicted.
        const bool sum = c.predictResidual && !c.predictLevels;
        if (c.predictLevels)
        {
            /* 4096 at d = 54: the scale of each QP step below is 8, 9, 10, 11, 13, 14 << (d / 6). */
            const uint32_t d = c.baseQp - c.enhQp + 54;
            const int32_t scale = int32_t(std::array<int32_t, 6>{8, 9, 10, 11, 13, 14}[d % 6]) << (d / 6);
            auto refine = [&](int32_t level) { return (scale * level) >> 12; };
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    layers[1].luma[y][x] += refine(layers[0].luma[y][x]);
            // Chroma has a distance of its own, because the chroma QP does not follow luma one to
            // one. QP 32 maps to 31 and 26 stays 26, so the distance is 59, the scale 14 << 9 =
            // 7168, and the base DC 5 becomes 35840 >> 12 = 8.
            const uint32_t dcD =
                uint32_t(ZelH264ChromaQp(int32_t(c.baseQp), 0)) + 54 - ZelH264ChromaQp(int32_t(qpE), 0);
            const int32_t dcScale = int32_t(std::array<int32_t, 6>{8, 9, 10, 11, 13, 14}[dcD % 6])
                                    << (dcD / 6);
            for (int k = 0; k < 2; ++k)
                for (int q = 0; q < 4; ++q)
                    layers[1].dc[k][q] += (dcScale * layers[0].dc[k][q]) >> 12;
        }
        const ZelPaddedImage& out = pair.pictures[1][1];
        for (uint32_t by = 0; by < 4; ++by)
            for (uint32_t bx = 0; bx < 4; ++bx)
            {
                int32_t coef[16] = {}, r[16];
                // Each layer is scaled with its own QP and weights, and the sum is transformed
                // once. Two separate transforms would round twice and could differ by one.
                for (uint32_t l = sum ? 0 : 1; l < 2; ++l)
                    for (uint32_t i = 0; i < 4; ++i)
                        for (uint32_t j = 0; j < 4; ++j)
                            coef[4 * i + j] +=
                                ScaledCoefficient(layers[l].luma[4 * by + i][4 * bx + j], layers[l].qp, i, j,
                                                  l == 0 && c.baseScaled ? lumaWeights[4 * i + j] : 16);
                InverseTransform4x4(coef, r);
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j)
                        ASSERT_EQ(out.luma[(4 * by + i) * out.lumaStride + 4 * bx + j],
                                  annexg::Clip1(100 + r[4 * i + j]))
                            << "luma block " << bx << "," << by << " at " << j << "," << i;
            }
        for (uint32_t k = 0; k < 2; ++k)
        {
            // The final shift by 5 must come after the sum. For QPs 30 and 24, block 0 of the
            // first plane gets 5 * 16 * 18 << 4 = 23040 from the base and 1 * 16 * 10 << 4 = 2560
            // from above. Together, shifted, that is 800, which raises the samples by 13.
            int64_t dc[4] = {};
            for (uint32_t l = sum ? 0 : 1; l < 2; ++l)
            {
                const uint32_t qpc = ZelH264ChromaQp(int32_t(layers[l].qp), 0);
                const int32_t* v = layers[l].dc[k];
                const int64_t f[4] = {v[0] + v[1] + v[2] + v[3], v[0] - v[1] + v[2] - v[3],
                                      v[0] + v[1] - v[2] - v[3], v[0] - v[1] - v[2] + v[3]};
                const int32_t w = l == 0 && c.baseScaled ? chromaWeights[0] : 16;
                for (uint32_t q = 0; q < 4; ++q)
                    dc[q] += (f[q] * w * ZelH264NormAdjust4x4(qpc % 6, 0, 0)) << (qpc / 6);
            }
            const uint8_t* plane = k == 0 ? out.u : out.v;
            for (uint32_t q = 0; q < 4; ++q)
            {
                // Only the DC is set, so each 4x4 block rises evenly, and the expected block is
                // built from that one value.
                int32_t coef[16] = {int32_t(dc[q] >> 5)}, r[16];
                InverseTransform4x4(coef, r);
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j)
                        ASSERT_EQ(plane[(4 * (q >> 1) + i) * out.chromaStride + 4 * (q & 1) + j],
                                  annexg::Clip1((k == 0 ? 120 : 140) + r[4 * i + j]))
                            << "chroma " << k << " block " << q << " at " << j << "," << i;
            }
        }
    }
}

/* A layer that predicts levels infers an intra macroblock over an intra reference as the reference's
   own type with its modes: with no levels of its own at the reference's QP it rebuilds the reference's
   samples, whatever that type. */
TEST(ZelH264ResidualPrediction, LevelPredictionOverIntraRebuildsTheReference)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    // The base macroblock's type, the mode written to all its luma blocks, and its coded block
    // pattern.
    struct Case
    {
        const char* name;
        uint8_t type, lumaMode, cbp;
    };
    /* Without neighbours every block's mode coded as "predicted" resolves to DC. */
    const Case cases[] = {
        {"Intra 16x16", ZEL_H264_MB_I_16X16, 2, 0x1f},
        {"Intra 16x16, chroma DC alone", ZEL_H264_MB_I_16X16, 2, 0x10},
        {"Intra 4x4", ZEL_H264_MB_I_NXN_4X4, 0x80, 0x13},
        {"Intra 8x8", ZEL_H264_MB_I_NXN_8X8, 0x80, 0x23},
        {"PCM", ZEL_H264_MB_I_PCM, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QualityPair pair;
        pair.enh.layer.syntax.tcoeff_level_prediction_flag = 1;
        ZelH264MbData& b = pair.base.Mb(0);
        b.typeCode = c.type;
        memset(b.intraPredModes, c.lumaMode, sizeof(b.intraPredModes));
        b.intra_chroma_pred_mode = 0;
        b.coded_block_pattern = c.cbp;
        b.transform_size_8x8_flag = c.type == ZEL_H264_MB_I_NXN_8X8;
        pair.base.ctx.qp = 28;
        // PCM samples are handed over through the level buffer of the context. The step of 37
        // gives a pattern without flat areas: sample 7 is 259 & 255 = 3.
        if (c.type == ZEL_H264_MB_I_PCM)
            for (uint32_t i = 0; i < 256; ++i)
                pair.base.ctx.luma[i] = int16_t((i * 37) & 255);
        // Intra 16x16 codes its luma AC for all four quadrants or for none, so the luma part is 15
        // or 0. The other types keep their bits: 0x13 has luma part 3 and chroma part 1.
        pair.base.ctx.cbpLuma = uint8_t(c.type == ZEL_H264_MB_I_16X16 ? (c.cbp & 15 ? 15 : 0) : c.cbp & 15);
        pair.base.ctx.cbpChroma = uint8_t(c.cbp >> 4);
        // Only this type has its luma DC in a separate array, numbered by 4x4 block.
        if (c.type == ZEL_H264_MB_I_16X16)
        {
            pair.base.ctx.lumaDc[0] = 6;
            pair.base.ctx.lumaDc[5] = -3;
        }
        pair.BaseLuma(1, 0, 0, 1) = 4;
        pair.BaseLuma(0, 1, 1, 0) = -3;
        b.totalCoeff[1] = b.totalCoeff[2] = 1; /* z-scan blocks (1, 0) and (0, 1) */
        pair.base.ctx.chromaDc[0][0] = 3;
        pair.base.ctx.chromaDc[1][3] = -2;
        ASSERT_EQ(ZelReconstructMb(&pair.base.layer, &pair.base.ctx, 0, ZEL_FALSE), 0u);

        ZelH264MbData& e = pair.enh.Mb(0);
        // The types inferred for an equal-size layer lie 4 above those of the reference, and the
        // modes are taken over with them. The call needs the base macroblock already
        // reconstructed.
        ZelSvcInferMbSameSize_(&b, &e, ZEL_TRUE);
        EXPECT_EQ(e.typeCode, c.type + 4);
        e.base_mode_flag = 1;
        e.coded_block_pattern = 0;
        // The QP equals that of the base, so the base levels are taken over without a change of
        // scale and the samples can match exactly.
        pair.enh.ctx.qp = 28;
        ASSERT_EQ(ZelReconstructMb(&pair.enh.layer, &pair.enh.ctx, 0, ZEL_FALSE), 0u);
        const ZelPaddedImage& want = pair.pictures[0][1];
        const ZelPaddedImage& got = pair.pictures[1][1];
        // The comparison is exact. Both macroblocks start from the same DC prediction and the same
        // levels, so there is no rounding in which they could differ.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(got.luma[y * got.lumaStride + x], want.luma[y * want.lumaStride + x])
                    << x << "," << y;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                ASSERT_EQ(got.u[y * got.chromaStride + x], want.u[y * want.chromaStride + x])
                    << x << "," << y;
                ASSERT_EQ(got.v[y * got.chromaStride + x], want.v[y * want.chromaStride + x])
                    << x << "," << y;
            }
    }
}

/* A quality layer that predicts levels, concealed over a P picture: each macroblock is inferred as a
   concealed picture infers it (an EI slice, the intra-copy flag from the level prediction) and
   reconstructed with no levels of its own. Over inter data it takes the reference's motion and levels
   and so rebuilds the picture below. */
TEST(ZelH264ResidualPrediction, ConcealedLevelPredictingLayerOverAPPicture)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    QualityPair pair;
    pair.enh.layer.syntax.tcoeff_level_prediction_flag = 1;
    ZelH264MbData& b = pair.base.Mb(0);
    b.coded_block_pattern = 0x21;
    b.totalCoeff[0] = 2;
    pair.BaseLuma(0, 0, 0, 0) = 6;
    pair.BaseLuma(0, 0, 1, 2) = -3;
    pair.base.ctx.chromaDc[0][1] = 4;
    pair.base.ctx.qp = 30;
    // The base comes first, as the inference below copies from its macroblock data and the
    // reconstruction uses its levels.
    ASSERT_EQ(ZelReconstructMb(&pair.base.layer, &pair.base.ctx, 0, ZEL_FALSE), 0u);

    const ZelSvcScaledRegion whole = {0, 0, 0, 0};
    ASSERT_EQ(ZelSvcInferMbRange_(ZEL_TRUE, &whole, ZEL_SVC_RATIO_SAME, ZEL_TRUE, &pair.enh.Mb(0), &b, 1, 1,
                                  1, 1, 0, 0, ZEL_FALSE),
              0u);
    ZelH264MbData& e = pair.enh.Mb(0);
    EXPECT_EQ(e.typeCode, 159);
    e.base_mode_flag = 1;
    // Type codes above 15 are not intra in this scheme, and for them the base residual is wanted.
    // Here the code is 159, so the flag is set.
    e.residual_prediction_flag = e.typeCode > 15;
    e.coded_block_pattern = 0;
    // The QP that the inference left in the macroblock is used for the slice, so the base levels
    // join at the QP they were coded with.
    pair.enh.ctx.qp = e.qp[0];
    ASSERT_EQ(ZelReconstructMb(&pair.enh.layer, &pair.enh.ctx, 0, ZEL_FALSE), 0u);
    const ZelPaddedImage& want = pair.pictures[0][1];
    const ZelPaddedImage& got = pair.pictures[1][1];
    // The base must differ from its flat reference, or an upper layer that ignored the levels
    // would pass as well.
    EXPECT_NE(want.luma[0], 100);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(got.luma[y * got.lumaStride + x], want.luma[y * want.lumaStride + x]) << x << "," << y;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(got.u[y * got.chromaStride + x], want.u[y * want.chromaStride + x]) << x << "," << y;
}

/* Three equal-size layers with I_BL over I_BL: the top macroblock starts from the lowest layer's
   samples and adds the residual of both layers above it, summed before one transform and one
   clipping; the middle layer's own picture, clipped at 255, is not its source. */
TEST(ZelH264ResidualPrediction, InterLayerIntraOverInterLayerIntraStartsTwoLayersDown)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    QualityPair stack(3);
    // The lowest picture is set to 240, close enough to white for the middle layer's residual to
    // be clipped. It is written directly, as the lowest macroblock is not reconstructed here.
    for (uint32_t y = 0; y < 16; ++y)
        memset(stack.pictures[0][1].luma + y * stack.pictures[0][1].lumaStride, 240, 16);
    stack.base.Mb(0).typeCode = ZEL_H264_MB_I_NXN_4X4;
    const int16_t middleDc = 10, topDc = -8;
    // The layers are reconstructed from the bottom up, because the top one needs the middle
    // layer's levels.
    for (uint32_t k = 1; k < 3; ++k)
    {
        ZelH264MbData& mb = stack.layers[k].Mb(0);
        mb.typeCode = ZEL_H264_MB_I_BL;
        mb.base_mode_flag = 1;
        mb.coded_block_pattern = 1;
        mb.totalCoeff[0] = 1;
        stack.layers[k].ctx.qp = 28;
        // The middle layer has one above it, so its level goes into the layer's own store. The top
        // layer's level goes into its slice context.
        if (k == 1)
            stack.Levels(1, 0, 0) = middleDc;
        else
            stack.layers[2].ctx.luma[0] = topDc;
        ASSERT_EQ(ZelReconstructMb(&stack.layers[k].layer, &stack.layers[k].ctx, 0, ZEL_FALSE), 0u) << k;
    }
    // The level 10 at QP 28 adds 40, and 280 is clipped to 255. Summed with the top's -8, a level
    // of 2 remains, which adds 8 and gives 248. Starting from the clipped middle picture would
    // give 255 - 32 = 223.
    int32_t coef[16] = {ScaledCoefficient(middleDc, 28, 0, 0)}, alone[16], both[16];
    InverseTransform4x4(coef, alone);
    coef[0] += ScaledCoefficient(topDc, 28, 0, 0);
    InverseTransform4x4(coef, both);
    // Makes sure that the middle layer really clips, since without clipping both ways of building
    // the top layer would look alike.
    ASSERT_GT(240 + alone[0], 255);
    const ZelPaddedImage& middle = stack.pictures[1][1];
    const ZelPaddedImage& top = stack.pictures[2][1];
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            const bool first = x < 4 && y < 4;
            ASSERT_EQ(middle.luma[y * middle.lumaStride + x],
                      annexg::Clip1(240 + (first ? alone[4 * y + x] : 0)));
            ASSERT_EQ(top.luma[y * top.lumaStride + x], annexg::Clip1(240 + (first ? both[4 * y + x] : 0)))
                << x << "," << y;
        }
}

/* Three layers at 2:1 in a single-loop access unit: the four top macroblocks over one middle
   macroblock's quadrant all need the same quadrant of the lowest layer rebuilt from its levels. Each
   of four threads takes one of the four, with its own slice context, and the pictures equal those of
   one thread doing all of them. */
TEST(ZelH264ResidualPrediction, ThreeLayersSingleLoopOnFourThreadsEqualOneThread)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    // Decodes the whole stack with the given number of threads and appends the top picture to the
    // output. Only the top layer is shared between threads, as the two lower ones are finished
    // before.
    auto decode = [](uint32_t threads, std::vector<uint8_t>* out)
    {
        // The layers have 1, 4 and 16 macroblocks, which is 16x16, 32x32 and 64x64 luma samples.
        h264test::LayerFixture layers[3] = {{1, 1}, {2, 2}, {4, 4}};
        ZelPaddedImage pictures[3][2];
        for (uint32_t k = 0; k < 3; ++k)
        {
            ZelH264SLyrData& l = layers[k].layer;
            if (k > 0)
            {
                l.lower = &layers[k - 1].layer;
                layers[k - 1].layer.upper = &l;
                l.spatialRatio = ZEL_SVC_RATIO_2TO1;
                l.geometry = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, -1, 0, -1, 0);
            }
            for (ZelPaddedImage& p : pictures[k])
            {
                ASSERT_TRUE(h264test::ConstructFlatPicture(&p, l.width, l.height, &layers[k].allocator));
            }
            ZelPaddedImagePadBorders(&pictures[k][0]);
            l.currentPicture = &pictures[k][1];
            layers[k].ctx.refList[0][0] = &pictures[k][0];
            layers[k].ctx.numRefActive[0] = 1;
            for (uint32_t a = 0; a < l.totalMbs; ++a)
            {
                ZelH264MbData& mb = layers[k].Mb(a);
                mb.typeCode = ZEL_H264_MB_P_INTER;
                memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
                // All macroblocks above the lowest layer predict residual, so the top depends on
                // the lowest layer through the middle one.
                mb.residual_prediction_flag = k > 0;
            }
        }
        /* Levels in the two lower layers: a DC and an AC level in every luma block of the lowest
           macroblock, a DC in the middle's first block; chroma DC in both. */
        for (uint32_t k = 0; k < 2; ++k)
        {
            ZelH264SLyrData& l = layers[k].layer;
            ASSERT_NE(ZelH264SLyrDataAllocInterLayerBuffers_(&l, &layers[k].allocator), nullptr);
            const ZelPaddedImage* levels = l.residual;
            h264test::ClearInt16Picture(levels);
            for (uint32_t a = 0; a < l.totalMbs; ++a)
            {
                ZelH264MbData& mb = layers[k].Mb(a);
                mb.coded_block_pattern = 0x2F;
                for (uint32_t b = 0; b < 16; ++b)
                {
                    mb.totalCoeff[b] = 2;
                    const int32_t at =
                        mb.lumaOffset + int32_t(4 * (b / 4)) * levels->lumaStride + int32_t(4 * (b % 4));
                    // The levels vary with block and macroblock, so a quadrant taken from the
                    // wrong place gives a different picture.
                    if (k == 0 || b == 0)
                        levels->luma16[at] = int16_t(3 + b % 5 + a);
                    if (k == 0)
                        levels->luma16[at + levels->lumaStride + 2] = int16_t(int32_t(b % 3) - 1);
                }
                ZelSliceResetBuf_(&layers[k].ctx);
                layers[k].ctx.chromaDc[0][a % 4] = int16_t(4 - int32_t(k));
                layers[k].ctx.chromaDc[1][0] = -3;
                ZelH264DecSliceCtxSetCurrentMb(&layers[k].ctx, a, 0, l.widthInMbs);
                // In single-loop mode the lower layers leave only levels, so their residual has to
                // be rebuilt when the top layer asks for it.
                ASSERT_EQ(ZelReconstructMb(&l, &layers[k].ctx, a, ZEL_TRUE), 0u);
            }
        }
        h264test::LayerFixture& top = layers[2];
        std::vector<std::unique_ptr<ZelH264DecSliceCtx>> contexts;
        for (uint32_t t = 0; t < threads; ++t)
        {
            // A context holds the state of the macroblock being decoded, so each thread needs its
            // own. The reference picture is only read and can be shared.
            contexts.emplace_back(new ZelH264DecSliceCtx());
            memset(contexts.back().get(), 0, sizeof(ZelH264DecSliceCtx));
            ASSERT_NE(ZelH264DecSliceCtxConstruct(contexts.back().get(), &top.allocator), nullptr);
            contexts.back()->refList[0][0] = top.ctx.refList[0][0];
            contexts.back()->numRefActive[0] = 1;
            contexts.back()->qp = 26;
        }
        std::atomic<uint32_t> failures{0};
        // The latch lets the threads go together, which makes it likely that they reach the same
        // lower quadrant at the same time.
        std::latch start(threads);
        auto work = [&](uint32_t t)
        {
            ZelH264DecSliceCtx* ctx = contexts[t].get();
            start.arrive_and_wait();
            for (uint32_t a = 0; a < top.layer.totalMbs; ++a)
            {
                const uint32_t x = a % 4, y = a / 4;
                // Each thread takes the macroblocks of one parity of column and row. Macroblocks
                // 0, 1, 4 and 5 lie over one middle macroblock and go to threads 0, 1, 2 and 3. A
                // single thread takes all sixteen.
                if (threads > 1 && (x & 1) + 2 * (y & 1) != t)
                    continue;
                ZelSliceResetBuf_(ctx);
                ZelH264DecSliceCtxSetCurrentMb(ctx, a, 0, 4);
                if (ZelReconstructMb(&top.layer, ctx, a, ZEL_TRUE) != 0)
                    ++failures;
            }
        };
        std::vector<std::thread> pool;
        for (uint32_t t = 0; t < threads; ++t)
            pool.emplace_back(work, t);
        // All threads must have ended before the picture is read and the contexts are destroyed.
        for (std::thread& th : pool)
            th.join();
        EXPECT_EQ(failures.load(), 0u);
        const ZelPaddedImage& p = pictures[2][1];
        // The rows are copied without their padding, so that equal pictures give equal vectors.
        for (uint32_t y = 0; y < 64; ++y)
            out->insert(out->end(), p.luma + y * p.lumaStride, p.luma + y * p.lumaStride + 64);
        for (const uint8_t* plane : {p.u, p.v})
            for (uint32_t y = 0; y < 32; ++y)
                out->insert(out->end(), plane + y * p.chromaStride, plane + y * p.chromaStride + 32);
        for (auto& ctx : contexts)
            ZelH264DecSliceCtxDestruct(ctx.get());
        for (uint32_t k = 0; k < 3; ++k)
        {
            layers[k].layer.currentPicture = NULL;
            for (ZelPaddedImage& pic : pictures[k])
                ZelPaddedImageDestruct(&pic);
        }
    };
    std::vector<uint8_t> one, four;
    decode(1, &one);
    decode(4, &four);
    ASSERT_EQ(one.size(), 64u * 64 + 2 * 32 * 32);
    // Residual must have reached the picture, since two flat pictures would be equal without
    // proving anything.
    EXPECT_NE(std::count(one.begin(), one.begin() + 64 * 64, uint8_t(100)), 64 * 64);
    EXPECT_EQ(one, four);
}

/* A single-loop access unit rebuilds the residual of the layers below the top from their levels, and
   the top picture must come out as in a multi-loop one, where each layer leaves its residual samples:
   levels scaled with their own layer's matrices (the top layer has none), and a quality layer that
   accumulated the coefficients of the layer under it handing all of them on to a 2:1 layer above. */
TEST(ZelH264ResidualPrediction, SingleLoopTopLayerEqualsMultiLoop)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    struct Case
    {
        const char* name;
        bool quality;    /* an equal-size layer with residual prediction between the base and the 2:1 top */
        bool baseScaled; /* the base's picture parameter set has inter matrices of its own */
        bool base8x8;    /* the base macroblock uses the 8x8 transform */
        uint8_t qualityCbp; /* the quality layer's own levels */
    };
    const Case cases[] = {
        {"2:1 over a base with matrices, 4x4", false, true, false, 0},
        {"2:1 over a base with matrices, 8x8", false, true, true, 0},
        {"quality layer with levels, then 2:1", true, false, false, 0x21},
        {"quality layer without levels, then 2:1", true, false, false, 0},
        {"quality layer over a base with matrices, then 2:1", true, true, false, 0x21},
    };
    int32_t luma4x4[16], luma8x8[64], chroma[16];
    // The luma weights are symmetric, while the chroma weights run from 24 to 39 in raster order,
    // so exchanging rows and columns in just one of the two modes would be noticed.
    for (uint32_t i = 0; i < 16; ++i)
        luma4x4[i] = int32_t(16 + 6 * (i / 4 + i % 4)), chroma[i] = int32_t(24 + i);
    for (uint32_t i = 0; i < 64; ++i)
        luma8x8[i] = int32_t(12 + 3 * (i / 8 + i % 8));
    // Decodes one case in the chosen mode and appends the top picture. The fatal checks inside end
    // only this function, so the caller looks for failures after each call.
    auto decode = [&](const Case& c, bool singleLoop, std::vector<uint8_t>* out)
    {
        const ZelBool loop = singleLoop ? ZEL_TRUE : ZEL_FALSE;
        const uint32_t count = c.quality ? 3 : 2;
        h264test::LayerFixture layers[3] = {{1, 1}, {1, 1}, {2, 2}};
        // Translates the position in the stack to a fixture. Without a quality layer, position 1
        // is already the 2x2 top layer and the middle fixture stays unused.
        h264test::LayerFixture* stack[3] = {&layers[0], c.quality ? &layers[1] : &layers[2], &layers[2]};
        ZelPaddedImage pictures[3][2];
        for (uint32_t k = 0; k < count; ++k)
        {
            ZelH264SLyrData& l = stack[k]->layer;
            if (k > 0)
            {
                ZelH264SLyrData& below = stack[k - 1]->layer;
                l.lower = &below;
                below.upper = &l;
                // Equal width means a quality layer and anything else the 2:1 step, the only one
                // that needs a geometry.
                l.spatialRatio = l.width == below.width ? ZEL_SVC_RATIO_SAME : ZEL_SVC_RATIO_2TO1;
                if (l.spatialRatio == ZEL_SVC_RATIO_2TO1)
                    l.geometry = ZelH264TestGeometry(ZEL_SVC_RATIO_2TO1, -1, 0, -1, 0);
            }
            for (ZelPaddedImage& p : pictures[k])
            {
                ASSERT_TRUE(h264test::ConstructFlatPicture(&p, l.width, l.height, &stack[k]->allocator));
            }
            ZelPaddedImagePadBorders(&pictures[k][0]);
            l.currentPicture = &pictures[k][1];
            stack[k]->ctx.refList[0][0] = &pictures[k][0];
            stack[k]->ctx.numRefActive[0] = 1;
            for (uint32_t a = 0; a < l.totalMbs; ++a)
            {
                ZelH264MbData& mb = stack[k]->Mb(a);
                mb.typeCode = ZEL_H264_MB_P_INTER;
                memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
                mb.residual_prediction_flag = k > 0;
            }
        }
        // Only layers with another above them need the stores, and by now the layers are linked.
        for (uint32_t k = 0; k + 1 < count; ++k)
        {
            ASSERT_NE(ZelH264SLyrDataAllocInterLayerBuffers_(&stack[k]->layer, &stack[k]->allocator),
                      nullptr);
            h264test::ClearInt16Picture(stack[k]->layer.residual);
        }
        h264test::LayerFixture& base = *stack[0];
        if (c.baseScaled)
        {
            /* The slice context points at the layer's lists, as the slice loop sets it. */
            base.pps.pic_scaling_matrix_present_flag = 1;
            memcpy(base.layer.scaling4x4[3], luma4x4, sizeof(luma4x4));
            memcpy(base.layer.scaling4x4[4], chroma, sizeof(chroma));
            memcpy(base.layer.scaling4x4[5], chroma, sizeof(chroma));
            memcpy(base.layer.scaling8x8[1], luma8x8, sizeof(luma8x8));
            // The context keeps pointers to the lists, the six 4x4 ones first and then the two for
            // 8x8, and they stay valid as long as the layer exists.
            for (uint32_t i = 0; i < 6; ++i)
                base.ctx.scaling[i] = base.layer.scaling4x4[i];
            base.ctx.scaling[6] = base.layer.scaling8x8[0];
            base.ctx.scaling[7] = base.layer.scaling8x8[1];
        }
        /* Base: AC levels in three quadrants and both chroma components. */
        {
            ZelH264MbData& b = base.Mb(0);
            b.coded_block_pattern = 0x27;
            b.transform_size_8x8_flag = c.base8x8;
            const ZelPaddedImage* levels = base.layer.residual;
            const int32_t ls = levels->lumaStride;
            // Quadrants 0, 1 and 2 start at (0, 0), (8, 0) and (0, 8), and the fourth stays empty,
            // as the pattern 0x27 says. The first level falls from 5 to 3, which tells the
            // quadrants apart.
            for (uint32_t q = 0; q < 3; ++q)
            {
                int16_t* at =
                    levels->luma16 + b.lumaOffset + int32_t(8 * (q >> 1)) * ls + int32_t(8 * (q & 1));
                at[0] = int16_t(5 - int32_t(q));
                at[1] = -3;
                at[ls + 2] = 2;
                at[3 * ls + 1] = int16_t(q + 1);
            }
            // Three quadrants of four 4x4 blocks each are the first twelve entries in z-scan
            // order.
            for (uint32_t b4 = 0; b4 < 12; ++b4)
                b.totalCoeff[b4] = 4;
            levels->u16[b.chromaOffset + 1] = 4;
            levels->v16[b.chromaOffset + 4 * levels->chromaStride + 2] = -3;
            // The chroma counts follow the 16 luma ones, four for each plane. The first level is
            // in block 0 of its plane, entry 16, and the second is in row 4, which is block 2 of
            // the other plane, entry 16 + 4 + 2 = 22.
            b.totalCoeff[16] = b.totalCoeff[22] = 1;
            base.ctx.chromaDc[0][0] = 3;
            base.ctx.chromaDc[1][2] = -2;
            base.ctx.qp = 28;
            ZelH264DecSliceCtxSetCurrentMb(&base.ctx, 0, 0, 1);
            ASSERT_EQ(ZelReconstructMb(&base.layer, &base.ctx, 0, loop), 0u);
        }
        if (c.quality)
        {
            h264test::LayerFixture& q = layers[1];
            ZelH264MbData& m = q.Mb(0);
            m.coded_block_pattern = c.qualityCbp;
            if (c.qualityCbp != 0)
            {
                const ZelPaddedImage* levels = q.layer.residual;
                // The quality layer is not the top, so its levels go into its store like those of
                // the base. One is in block 0 and the other, at column 5 and row 2, in block 1.
                levels->luma16[m.lumaOffset + 1] = -4;
                levels->luma16[m.lumaOffset + 2 * levels->lumaStride + 5] = 3;
                m.totalCoeff[0] = m.totalCoeff[1] = 1;
                q.ctx.chromaDc[0][1] = 2;
            }
            // The QP differs from the base's 28, so the coefficients of both layers can be summed
            // correctly only after each was scaled at its own QP.
            q.ctx.qp = 24;
            ZelH264DecSliceCtxSetCurrentMb(&q.ctx, 0, 0, 1);
            ASSERT_EQ(ZelReconstructMb(&q.layer, &q.ctx, 0, loop), 0u);
        }
        h264test::LayerFixture& top = layers[2];
        // The top macroblocks have no levels, so all that differs from the flat reference comes
        // from the layers below.
        for (uint32_t a = 0; a < 4; ++a)
        {
            ZelSliceResetBuf_(&top.ctx);
            ZelH264DecSliceCtxSetCurrentMb(&top.ctx, a, 0, 2);
            ASSERT_EQ(ZelReconstructMb(&top.layer, &top.ctx, a, loop), 0u) << a;
        }
        const ZelPaddedImage& p = pictures[count - 1][1];
        for (uint32_t y = 0; y < 32; ++y)
            out->insert(out->end(), p.luma + y * p.lumaStride, p.luma + y * p.lumaStride + 32);
        for (const uint8_t* plane : {p.u, p.v})
            for (uint32_t y = 0; y < 16; ++y)
                out->insert(out->end(), plane + y * p.chromaStride, plane + y * p.chromaStride + 16);
        for (uint32_t k = 0; k < count; ++k)
        {
            stack[k]->layer.currentPicture = NULL;
            for (ZelPaddedImage& pic : pictures[k])
                ZelPaddedImageDestruct(&pic);
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> multi, single;
        // The multi-loop picture is the yardstick and is decoded first. Both runs build their
        // layers afresh, so nothing carries over.
        decode(c, false, &multi);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        decode(c, true, &single);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        ASSERT_EQ(multi.size(), 32u * 32 + 2 * 16 * 16);
        EXPECT_NE(std::count(multi.begin(), multi.begin() + 32 * 32, uint8_t(100)), 32 * 32);
        // The sizes must agree first, since the search below reads the second vector up to the
        // length of the first.
        ASSERT_EQ(single.size(), multi.size());
        // When the pictures are equal the search stops at the end, so the index equals the size.
        // The message therefore tests the index before it reads a sample.
        const size_t i =
            size_t(std::mismatch(multi.begin(), multi.end(), single.begin()).first - multi.begin());
        EXPECT_EQ(i, multi.size()) << "first difference: " << (i < 32 * 32 ? "luma" : "chroma") << " sample "
                                   << (i < 32 * 32 ? i : i - 32 * 32) << ", "
                                   << (i < multi.size() ? int(multi[i]) : 0) << " in multi-loop, "
                                   << (i < multi.size() ? int(single[i]) : 0) << " in single loop";
    }
}

/* The macroblock's QPs and transform size where it builds on an equal-size reference: one without
   levels takes the reference's QPs, and its transform size (2 for 8x8) when it inherits the
   reference's coefficients; one with luma levels keeps its own; an I_PCM macroblock deblocks at 0
   and, with a chroma offset of -12, its chroma QPs are 0. */
TEST(ZelH264ResidualPrediction, QualityLayerQpsAndTransformSize)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    // The inputs are the type, the flags and the pattern of the upper macroblock and the base's
    // transform size. The last two members are the QP and the transform size expected afterwards.
    struct Case
    {
        const char* name;
        uint8_t type, residualPrediction, cbp, parsed8x8, base8x8;
        uint8_t qp, transform;
    };
    const Case cases[] = {
        {"no levels, base 8x8", ZEL_H264_MB_P_INTER, 1, 0, 0, 1, 34, 2},
        {"no levels, base 4x4", ZEL_H264_MB_P_INTER, 1, 0, 0, 0, 34, 0},
        {"chroma only, base 8x8", ZEL_H264_MB_P_INTER, 1, 0x20, 0, 1, 22, 2},
        {"luma levels of its own", ZEL_H264_MB_P_INTER, 1, 0x01, 1, 0, 22, 1},
        {"not predicted", ZEL_H264_MB_P_INTER, 0, 0, 0, 1, 22, 0},
        {"I_PCM", ZEL_H264_MB_I_PCM, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QualityPair pair;
        pair.base.Mb(0).transform_size_8x8_flag = c.base8x8;
        pair.base.ctx.qp = 34;
        ASSERT_EQ(ZelReconstructMb(&pair.base.layer, &pair.base.ctx, 0, ZEL_FALSE), 0u);
        ZelH264MbData& e = pair.enh.Mb(0);
        e.typeCode = c.type;
        e.residual_prediction_flag = c.residualPrediction;
        e.coded_block_pattern = c.cbp;
        e.transform_size_8x8_flag = c.parsed8x8;
        pair.enh.ctx.qp = 22;
        // The offset puts the chroma QP index at 0 - 12 for the PCM macroblock, and the lower
        // limit brings that back to 0.
        pair.enh.pps.chroma_qp_index_offset = -12;
        ASSERT_EQ(ZelReconstructMb(&pair.enh.layer, &pair.enh.ctx, 0, ZEL_FALSE), 0u);
        EXPECT_EQ(e.qp[0], c.qp);
        // Deblocking keeps a QP of its own in the macroblock, and it has to follow the QP that was
        // taken over, not the one the slice context was given.
        EXPECT_EQ(e.deblockQp[0], c.qp);
        EXPECT_EQ(e.transform_size_8x8_flag, c.transform);
        if (c.type == ZEL_H264_MB_I_PCM)
            EXPECT_EQ(e.qp[1], 0);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
