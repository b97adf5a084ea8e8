/* Enhancement layers one and a half times their reference layer: inter-layer intra prediction and
   residual prediction of whole macroblocks, as the decoder reconstructs them, against the per-sample
   form of the scalable extension, with the picture's edges clamped. */
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264ResidualPrediction.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264AnnexGReference.h"
#include "codecs/H264/tests/H264InterLayerFixture.h"
#include "codecs/H264/tests/H264MbFixture.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A reference layer of 2 x 2 macroblocks below an enhancement layer of 3 x 3, with the positions
   the slice set-up gives a layer of that size, flat pictures to reconstruct into and flat references. */
struct ThreeToTwo
{
    h264test::LayerFixture base{2, 2}, enh{3, 3};
    ZelPaddedImage pictures[2][2]{}; /* per layer: reference, current */
    h264test::LayerFixture* layers[2] = {&base, &enh};
    bool ok = false;

    ThreeToTwo(int32_t phaseX, int32_t phaseY)
    {
        if (!base.ok || !enh.ok)
            return;
        base.layer.upper = &enh.layer;
        enh.layer.lower = &base.layer;
        enh.layer.spatialRatio = ZEL_SVC_RATIO_3TO2;
        ZelH264InterLayerGeometry& g = enh.layer.geometry;
        g = ZelH264TestGeometry(ZEL_SVC_RATIO_3TO2, phaseX, phaseY, phaseX, phaseY);
        ZelSvcSetScaling_(&g.scaling[0], 32, 32, 48, 48, 0, 0, 0, 0, 0, 0, 30);
        ZelSvcSetScaling_(&g.scaling[1], 16, 16, 24, 24, 0, 0, phaseX, phaseY, phaseX, phaseY, 30);
        if (ZelH264SLyrDataAllocInterLayerBuffers_(&base.layer, &base.allocator) == NULL)
            return;
        h264test::ClearInt16Picture(base.layer.residual);
        for (uint32_t k = 0; k < 2; ++k)
        {
            ZelH264SLyrData& l = layers[k]->layer;
            for (ZelPaddedImage& p : pictures[k])
                if (!h264test::ConstructFlatPicture(&p, l.width, l.height, &layers[k]->allocator))
                    return;
            ZelPaddedImagePadBorders(&pictures[k][0]);
            l.currentPicture = &pictures[k][1];
            layers[k]->ctx.refList[0][0] = &pictures[k][0];
            layers[k]->ctx.numRefActive[0] = 1;
        }
        ok = true;
    }
    ~ThreeToTwo()
    {
        for (uint32_t k = 0; k < 2; ++k)
        {
            layers[k]->layer.currentPicture = NULL;
            for (ZelPaddedImage& p : pictures[k])
                ZelPaddedImageDestruct(&p);
        }
    }
    uint32_t Reconstruct(uint32_t k, uint32_t a, bool singleLoop)
    {
        h264test::LayerFixture& l = *layers[k];
        ZelSliceResetBuf_(&l.ctx);
        ZelH264DecSliceCtxSetCurrentMb(&l.ctx, a, 0, l.layer.widthInMbs);
        return ZelReconstructMb(&l.layer, &l.ctx, a, singleLoop ? ZEL_TRUE : ZEL_FALSE);
    }
};

void InterMb(ZelH264MbData& mb)
{
    mb.typeCode = ZEL_H264_MB_P_INTER;
    mb.mb_type = 0;
    memset(mb.ref_idx_l0, 0, sizeof(mb.ref_idx_l0));
    memset(mb.mv, 0, sizeof(mb.mv));
}

const uint8_t* Plane(const ZelPaddedImage& p, uint32_t c)
{
    return c == 0 ? p.luma : c == 1 ? p.u : p.v;
}

int32_t Stride(const ZelPaddedImage& p, uint32_t c)
{
    return c == 0 ? p.lumaStride : p.chromaStride;
}

/* Inter macroblocks of the enhancement layer with residual_prediction_flag (all but the centre one)
   take the reference layer's residual upsampled without crossing its transform blocks; in a
   single-loop access unit the same residual is rebuilt from the levels the reference layer left. */
TEST(ZelH264ThreeToTwo, ResidualPredictionOfEveryMacroblock)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    for (const int32_t phase : {0, -1})
    {
        std::vector<int16_t> expected[3]; /* the reference layer's residual of the multi-loop pass */
        std::vector<uint8_t> multiLoop[3];
        for (const bool singleLoop : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << "phase " << phase << (singleLoop ? " single loop" : " multi-loop"));
            ThreeToTwo t(phase, 0);
            ASSERT_TRUE(t.ok);
            /* Reference layer: levels in several 4x4 blocks of every macroblock, so that transform-block
               edges cross the upsampled area; chroma DC in some. */
            const ZelPaddedImage* levels = t.base.layer.residual;
            for (uint32_t a = 0; a < 4; ++a)
            {
                ZelH264MbData& b = t.base.Mb(a);
                InterMb(b);
                b.coded_block_pattern = 0x2F;
                for (uint32_t blk : {0u, 3u, 6u, 9u, 12u, 15u})
                {
                    const uint32_t bx = 4 * ((blk & 1) + ((blk >> 2) & 1) * 2),
                                   by = 4 * (((blk >> 1) & 1) + (blk >> 3) * 2);
                    b.totalCoeff[blk] = 1;
                    int16_t* at =
                        levels->luma16 + b.lumaOffset + int32_t(by) * levels->lumaStride + int32_t(bx);
                    at[0] = int16_t(int32_t(7 * a) - 9 + int32_t(blk));
                    at[1] = int16_t(3 - int32_t(a));
                    at[levels->lumaStride] = int16_t(int32_t(blk % 4) - 2);
                }
                levels->u16[b.chromaOffset + 1] = int16_t(4 - int32_t(a));
                levels->v16[b.chromaOffset + 4 * levels->chromaStride + 4] = int16_t(a + 2);
                ZelSliceResetBuf_(&t.base.ctx);
                t.base.ctx.chromaDc[0][a] = int16_t(5 - 2 * int32_t(a));
                t.base.ctx.chromaDc[1][3 - a] = -3;
                ZelH264DecSliceCtxSetCurrentMb(&t.base.ctx, a, 0, 2);
                ASSERT_EQ(ZelReconstructMb(&t.base.layer, &t.base.ctx, a, singleLoop ? ZEL_TRUE : ZEL_FALSE),
                          0u);
            }
            const ZelPaddedImage* store = t.base.layer.residualChroma;
            if (!singleLoop)
                for (uint32_t p = 0; p < 3; ++p)
                {
                    const int32_t size = p == 0 ? 32 : 16;
                    const int16_t* plane = p == 0 ? store->luma16 : p == 1 ? store->u16 : store->v16;
                    const int32_t stride = p == 0 ? store->lumaStride : store->chromaStride;
                    expected[p].clear();
                    for (int32_t y = 0; y < size; ++y)
                        for (int32_t x = 0; x < size; ++x)
                            expected[p].push_back(plane[y * stride + x]);
                    ASSERT_GT(std::count_if(expected[p].begin(), expected[p].end(),
                                            [](int16_t v) { return v != 0; }),
                              size)
                        << p;
                }

            for (uint32_t a = 0; a < 9; ++a)
            {
                ZelH264MbData& m = t.enh.Mb(a);
                InterMb(m);
                m.residual_prediction_flag = a != 4;
                ASSERT_EQ(t.Reconstruct(1, a, singleLoop), 0u) << a;
            }
            const annexg::Axis lx{32, 48, 0, 0}, cx{16, 24, phase, phase}, cy{16, 24, 0, 0};
            auto block = [&](uint32_t p, int32_t x, int32_t y)
            {
                const int32_t size = p == 0 ? 16 : 8;
                return ((y / size) * 2 + x / size) * 100 + (y % size / 4) * 4 + x % size / 4;
            };
            const ZelPaddedImage& out = t.pictures[1][1];
            for (uint32_t p = 0; p < 3; ++p)
            {
                const int32_t size = p == 0 ? 48 : 24;
                ZelH264ExpectFlatPlusResidual(
                    out, p, size, p == 0 ? lx : cx, p == 0 ? lx : cy, expected[p], size * 2 / 3,
                    [&](int32_t x, int32_t y) { return block(p, x, y); },
                    [&](int32_t x, int32_t y) { return (3 * y / size) * 3 + 3 * x / size != 4; });
                if (testing::Test::HasFatalFailure())
                    return;
                std::vector<uint8_t> got;
                for (int32_t y = 0; y < size; ++y)
                    got.insert(got.end(), Plane(out, p) + y * Stride(out, p),
                               Plane(out, p) + y * Stride(out, p) + size);
                if (!singleLoop)
                    multiLoop[p] = got;
                else
                    EXPECT_EQ(got, multiLoop[p]) << p;
            }
        }
    }
}

/* I_BL macroblocks over intra reference macroblocks: the four-tap luma filter and bilinear chroma at
   the 3:2 positions, reference samples beyond the picture standing in for its edge; the residual of
   the macroblock is added. */
TEST(ZelH264ThreeToTwo, InterLayerIntraOfEveryMacroblock)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    for (const int32_t phaseY : {0, 1})
    {
        SCOPED_TRACE(testing::Message() << "chroma phase y " << phaseY);
        ThreeToTwo t(-1, phaseY);
        ASSERT_TRUE(t.ok);
        ZelKernelRandom rng;
        SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
        ZelPaddedImage& source = t.pictures[0][1];
        for (uint32_t c = 0; c < 3; ++c)
        {
            const uint32_t size = c == 0 ? 32 : 16;
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x)
                    const_cast<uint8_t*>(Plane(source, c))[int32_t(y) * Stride(source, c) + int32_t(x)] =
                        uint8_t(rng.Next());
        }
        for (uint32_t a = 0; a < 4; ++a)
            t.base.Mb(a).typeCode = ZEL_H264_MB_I_NXN_4X4;
        t.base.layer.interLayerIntraSource = &source;
        /* A DC level in the first 4x4 block of the last macroblock. */
        const int16_t dc = 2;
        for (uint32_t a = 0; a < 9; ++a)
        {
            ZelH264MbData& m = t.enh.Mb(a);
            m.typeCode = ZEL_H264_MB_I_BL;
            m.base_mode_flag = 1;
            m.coded_block_pattern = a == 8 ? 1 : 0;
            m.totalCoeff[0] = a == 8 ? 1 : 0;
            h264test::LayerFixture& l = t.enh;
            ZelSliceResetBuf_(&l.ctx);
            if (a == 8)
                l.ctx.luma[0] = dc;
            ZelH264DecSliceCtxSetCurrentMb(&l.ctx, a, 0, 3);
            ASSERT_EQ(ZelReconstructMb(&l.layer, &l.ctx, a, ZEL_FALSE), 0u) << a;
        }
        const ZelPaddedImage& out = t.pictures[1][1];
        std::vector<uint8_t> ref[3];
        for (uint32_t c = 0; c < 3; ++c)
        {
            const int32_t size = c == 0 ? 32 : 16;
            for (int32_t y = 0; y < size; ++y)
                ref[c].insert(ref[c].end(), Plane(source, c) + y * Stride(source, c),
                              Plane(source, c) + y * Stride(source, c) + size);
        }
        auto clamped = [&](uint32_t c)
        {
            const int32_t size = c == 0 ? 32 : 16;
            return [&, c, size](int32_t x, int32_t y) {
                return int32_t(
                    ref[c][size_t(std::clamp(y, 0, size - 1) * size + std::clamp(x, 0, size - 1))]);
            };
        };
        const annexg::Axis lx{32, 48, 0, 0}, cx{16, 24, -1, -1}, cy{16, 24, phaseY, phaseY};
        /* The DC level scaled at QP 26 (16 x 13, qP / 6 = 4) is 208 x 2; a block of DC alone
           transforms to (416 + 32) >> 6 everywhere. */
        const int32_t residual = (dc * 208 + 32) >> 6;
        ASSERT_NE(residual, 0);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
            {
                const int32_t extra = x >= 32 && x < 36 && y >= 32 && y < 36 ? residual : 0;
                ASSERT_EQ(int32_t(out.luma[y * out.lumaStride + x]),
                          annexg::Clip1(annexg::IntraLuma(lx, lx, x, y, clamped(0)) + extra))
                    << "luma at " << x << "," << y;
            }
        for (uint32_t c = 1; c < 3; ++c)
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 24; ++x)
                    ASSERT_EQ(int32_t(Plane(out, c)[y * Stride(out, c) + x]),
                              annexg::IntraChroma(cx, cy, x, y, clamped(c)))
                        << "plane " << c << " at " << x << "," << y;
    }
}

/* A layer concealed before any of its slices gave it reference positions: its I_BL macroblocks
   refuse (35) and its inter macroblocks take no residual from below, rather than read anywhere. */
TEST(ZelH264ThreeToTwo, WithoutPositionsNothingIsPredicted)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    ThreeToTwo t(-1, 0);
    ASSERT_TRUE(t.ok);
    memset(t.enh.layer.geometry.scaling, 0, sizeof(t.enh.layer.geometry.scaling));
    for (uint32_t a = 0; a < 4; ++a)
    {
        InterMb(t.base.Mb(a));
        t.base.Mb(a).coded_block_pattern = 1;
        t.base.Mb(a).totalCoeff[0] = 1;
        t.base.layer.residual->luma16[t.base.Mb(a).lumaOffset] = 20;
        ASSERT_EQ(t.Reconstruct(0, a, false), 0u);
    }
    ZelH264MbData& intra = t.enh.Mb(0);
    intra.typeCode = ZEL_H264_MB_I_BL;
    intra.base_mode_flag = 1;
    EXPECT_EQ(t.Reconstruct(1, 0, false), 35u);
    ZelH264MbData& inter = t.enh.Mb(1);
    InterMb(inter);
    inter.residual_prediction_flag = 1;
    ASSERT_EQ(t.Reconstruct(1, 1, false), 0u);
    const ZelPaddedImage& out = t.pictures[1][1];
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 16; x < 32; ++x)
            ASSERT_EQ(out.luma[int32_t(y) * out.lumaStride + int32_t(x)], 100) << x << "," << y;
}

/* An I_BL macroblock outside the reference region is refused as such (35) even where the layer
   predicts levels; inside it, level prediction is what rules inter-layer intra out (32). */
TEST(ZelH264ThreeToTwo, InterLayerIntraOutsideTheRegionBeforeLevelPrediction)
{
    ASSERT_TRUE(ZelH264DecoderModuleInitialize());
    const struct
    {
        int32_t cropLeft;
        uint8_t levelPrediction;
        uint32_t result;
    } cases[] = {{1, 1, 35u}, {1, 0, 35u}, {0, 1, 32u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "left offset " << c.cropLeft << " level prediction " << int(c.levelPrediction));
        ThreeToTwo t(0, 0);
        ASSERT_TRUE(t.ok);
        t.enh.layer.geometry.cropLeft = c.cropLeft;
        t.enh.layer.syntax.tcoeff_level_prediction_flag = c.levelPrediction;
        ZelH264MbData& intra = t.enh.Mb(0);
        intra.typeCode = ZEL_H264_MB_I_BL;
        intra.base_mode_flag = 1;
        EXPECT_EQ(t.Reconstruct(1, 0, false), c.result);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
