/* P macroblock motion compensation: vector clamps, whole-sample copies, weighting, identities, and
   reads that stay inside the picture margins (guard bytes poisoned for AddressSanitizer). */
#include "codecs/H264/ZelH264MotionCompensation.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <memory>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

constexpr uint32_t kWidth = 64, kHeight = 48;

/* One plane with margins as a padded picture has them, and poisoned gaps beyond: before each row's
   left margin (so right of the previous row's right margin) and whole rows above and below. */
struct GuardedPlane
{
    std::vector<uint8_t> bytes;
    int32_t stride;
    uint32_t margin, gap;
    uint8_t* origin;

    GuardedPlane(ZelKernelRandom& rng, uint32_t width, uint32_t height, uint32_t marginIn)
        : margin(marginIn), gap(marginIn)
    {
        stride = int32_t(gap + 2 * margin + width);
        const uint32_t rows = height + 2 * margin + 2;
        bytes.resize(size_t(rows) * size_t(stride) + 64);
        for (uint8_t& b : bytes)
            b = uint8_t(rng.Next());
        uint8_t* base = bytes.data() + (16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16;
        origin = base + size_t(margin + 1) * size_t(stride) + gap + margin;
        ASAN_POISON_MEMORY_REGION(bytes.data(), size_t(base - bytes.data()) + size_t(stride));
        for (uint32_t r = 1; r + 1 < rows; ++r)
            ASAN_POISON_MEMORY_REGION(base + size_t(r) * size_t(stride), gap);
        uint8_t* last = base + size_t(rows - 1) * size_t(stride);
        ASAN_POISON_MEMORY_REGION(last, size_t(bytes.data() + bytes.size() - last));
    }
    ~GuardedPlane() { ASAN_UNPOISON_MEMORY_REGION(bytes.data(), bytes.size()); }
    uint8_t At(int32_t x, int32_t y) const { return origin[y * stride + x]; }
};

struct GuardedPicture
{
    GuardedPlane y, u, v;
    ZelPaddedImage image;
    GuardedPicture(ZelKernelRandom& rng, uint8_t id)
        : y(rng, kWidth, kHeight, 32), u(rng, kWidth / 2, kHeight / 2, 16),
          v(rng, kWidth / 2, kHeight / 2, 16)
    {
        ZelPaddedImageInitView(&image, kWidth, kHeight);
        image.luma = y.origin;
        image.u = u.origin;
        image.v = v.origin;
        image.lumaStride = y.stride;
        image.chromaStride = u.stride;
        image.pictureId = id;
    }
};

/* A layer of 4 x 3 macroblocks, its list 0 of two guarded references and destination planes with
   the references' strides. */
struct McFixture
{
    ZelKernelRandom rng;
    GuardedPicture ref0{rng, 7}, ref1{rng, 9};
    ZelH264SLyrData layer{};
    ZelH264Pps pps{};
    std::unique_ptr<ZelH264DecSliceCtx> ctx{new ZelH264DecSliceCtx()};
    int16_t limits[4][4];
    std::vector<ZelH264MbData> mbs{12};
    std::vector<uint8_t> dstY, dstU, dstV;

    McFixture()
    {
        layer.mvLimitsX[0] = limits[0];
        layer.mvLimitsX[1] = limits[1];
        layer.mvLimitsY[0] = limits[2];
        layer.mvLimitsY[1] = limits[3];
        ZelMvLimitsInit_(kWidth, kHeight, layer.mvLimitsX, layer.mvLimitsY);
        layer.syntax.activePps = &pps;
        ctx->refList[0][0] = &ref0.image;
        ctx->refList[0][1] = &ref1.image;
        ctx->numRefActive[0] = 2;
        ZelMbSampleOffsetsInit_(kWidth, kHeight, mbs.data(), ref0.image.lumaStride, ref0.image.chromaStride);
        dstY.assign(size_t(ref0.y.stride) * kHeight, 0);
        dstU.assign(size_t(ref0.u.stride) * kHeight / 2, 0);
        dstV.assign(size_t(ref0.u.stride) * kHeight / 2, 0);
    }
    ZelH264MbData& Mb(uint32_t x, uint32_t y)
    {
        ctx->mbX = x;
        ctx->mbY = y;
        return mbs[4 * y + x];
    }
    uint32_t Predict(ZelH264MbData& mb)
    {
        return ZelH264PredictInterMb_(&layer, ctx.get(), &mb, dstY.data() + mb.lumaOffset, ref0.y.stride,
                                      dstU.data() + mb.chromaOffset, dstV.data() + mb.chromaOffset,
                                      ref0.u.stride);
    }
    uint8_t Y(const ZelH264MbData& mb, uint32_t x, uint32_t y) const
    {
        return dstY[size_t(mb.lumaOffset + int32_t(y) * ref0.y.stride + int32_t(x))];
    }
    uint8_t U(const ZelH264MbData& mb, uint32_t x, uint32_t y) const
    {
        return dstU[size_t(mb.chromaOffset + int32_t(y) * ref0.u.stride + int32_t(x))];
    }
};

void SetInter(ZelH264MbData& mb, uint8_t mbType, ZelH264Mv mv, uint8_t refIdx = 0)
{
    mb.typeCode = ZEL_H264_MB_P_INTER;
    mb.mb_type = mbType;
    for (ZelH264Mv& v : mb.mv)
        v = mv;
    memset(mb.ref_idx_l0, refIdx, 4);
    memset(mb.sub_mb_type, 0, 4);
}

TEST(ZelH264MotionCompensation, FarLeftVectorIsClampedToTheMargin)
{
    McFixture f;
    ZelH264MbData& mb = f.Mb(0, 1);
    SetInter(mb, 0, {-400, 0});
    ASSERT_EQ(0u, f.Predict(mb));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(f.ref0.y.At(int32_t(x) - 18, 16 + int32_t(y)), f.Y(mb, x, y)) << x << "," << y;
    /* -72 in eighth chroma samples: 9 to the left, whole samples. */
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(f.ref0.u.At(int32_t(x) - 9, 8 + int32_t(y)), f.U(mb, x, y));
    EXPECT_EQ(-400, mb.mv[0].x) << "the record keeps the coded vector";
}

TEST(ZelH264MotionCompensation, SecondColumnPartitionHasItsLimitsLowered)
{
    McFixture f;
    for (int16_t mvx : {int16_t(-400), int16_t(400)})
    {
        ZelH264MbData& mb = f.Mb(1, 0);
        SetInter(mb, 2, {0, 0});
        for (uint32_t k = 4; k < 8; ++k)
            mb.mv[k] = {mvx, 0};
        ASSERT_EQ(0u, f.Predict(mb));
        /* Column 1: limits -136 and 4 x 48 + 8 = 200, less 32 for the partition at x = 8. */
        const int32_t shift = (mvx < 0 ? -136 - 32 : 200 - 32) / 4;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 8; x < 16; ++x)
                ASSERT_EQ(f.ref0.y.At(16 + int32_t(x) + shift, int32_t(y)), f.Y(mb, x, y)) << mvx;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_EQ(f.ref0.y.At(16 + int32_t(x), int32_t(y)), f.Y(mb, x, y));
    }
}

TEST(ZelH264MotionCompensation, WholeLumaSampleStillInterpolatesChroma)
{
    McFixture f;
    ZelH264MbData& mb = f.Mb(2, 1);
    SetInter(mb, 0, {4, 0}, 1);
    ASSERT_EQ(0u, f.Predict(mb));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(f.ref1.y.At(33 + int32_t(x), 16 + int32_t(y)), f.Y(mb, x, y));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            const uint32_t a = f.ref1.u.At(16 + int32_t(x), 8 + int32_t(y));
            const uint32_t b = f.ref1.u.At(17 + int32_t(x), 8 + int32_t(y));
            ASSERT_EQ((32 * a + 32 * b + 32) >> 6, f.U(mb, x, y)) << x << "," << y;
        }
    for (uint8_t id : mb.refPicId)
        EXPECT_EQ(9, id);
}

TEST(ZelH264MotionCompensation, DefaultWeightsChangeNothing)
{
    McFixture f;
    ZelH264MbData& mb = f.Mb(1, 1);
    SetInter(mb, 3, {0, 0});
    const uint8_t subTypes[4] = {0, 1, 2, 3};
    memcpy(mb.sub_mb_type, subTypes, 4);
    for (uint32_t k = 0; k < 16; ++k)
        mb.mv[k] = {int16_t(int32_t(k) * 5 - 37), int16_t(23 - int32_t(k) * 3)};
    mb.ref_idx_l0[2] = 1;
    ASSERT_EQ(0u, f.Predict(mb));
    const std::vector<uint8_t> y = f.dstY, u = f.dstU, v = f.dstV;
    f.pps.weighted_pred_flag = 1;
    ZelH264PredWeightTable& w = f.layer.syntax.weights;
    w.luma_log2_weight_denom = 5;
    w.chroma_log2_weight_denom = 3;
    for (uint32_t i = 0; i < 16; ++i)
    {
        w.luma_weight_l0[i] = 32;
        w.chroma_weight_l0[i][0] = w.chroma_weight_l0[i][1] = 8;
    }
    std::fill(f.dstY.begin(), f.dstY.end(), 0);
    ASSERT_EQ(0u, f.Predict(mb));
    EXPECT_EQ(y, f.dstY);
    EXPECT_EQ(u, f.dstU);
    EXPECT_EQ(v, f.dstV);
    const uint8_t ids[4] = {7, 7, 9, 7};
    EXPECT_EQ(0, memcmp(ids, mb.refPicId, 4));

    /* An explicit weight does act: doubled luma of the 16x16 case, clipped. */
    SetInter(mb, 0, {0, 0});
    w.luma_weight_l0_flag[0] = 1;
    w.luma_weight_l0[0] = 64;
    ASSERT_EQ(0u, f.Predict(mb));
    const uint32_t want = std::min(255u, 2u * f.ref0.y.At(16, 16));
    EXPECT_EQ(want, f.Y(mb, 0, 0));
}

TEST(ZelH264MotionCompensation, SkipRecordsEntryZeroAndBadIndexStops)
{
    McFixture f;
    ZelH264MbData& mb = f.Mb(3, 2);
    mb.typeCode = ZEL_H264_MB_P_SKIP;
    mb.mb_type = 9;
    memset(mb.ref_idx_l0, 1, 4);
    ASSERT_EQ(0u, f.Predict(mb));
    for (uint8_t id : mb.refPicId)
        EXPECT_EQ(7, id);

    SetInter(mb, 1, {0, 0});
    mb.ref_idx_l0[2] = 2;
    memset(mb.refPicId, 0, 4);
    std::fill(f.dstY.begin(), f.dstY.end(), 0);
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_INVALID_BITSTREAM), f.Predict(mb));
    EXPECT_EQ(f.ref0.y.At(48, 32), f.Y(mb, 0, 0)) << "the first partition stays predicted";
    EXPECT_EQ(0, f.Y(mb, 0, 8));
    SetInter(mb, 3, {0, 0});
    mb.sub_mb_type[1] = 4;
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_INVALID_BITSTREAM), f.Predict(mb));
}

TEST(ZelH264MotionCompensation, EveryClampReadsInsideTheMargins)
{
    McFixture f;
    const int16_t extremes[] = {-32768, -401, -73, -71, 0, 3, 197, 199, 201, 32767};
    for (uint32_t my = 0; my < 3; ++my)
        for (uint32_t mx = 0; mx < 4; ++mx)
            for (uint8_t shape : {0, 1, 2, 3})
                for (int16_t vx : extremes)
                    for (int16_t vy : extremes)
                    {
                        ZelH264MbData& mb = f.Mb(mx, my);
                        SetInter(mb, shape, {0, 0}, uint8_t((mx + my) & 1));
                        memset(mb.sub_mb_type, 3, 4);
                        for (uint32_t k = 0; k < 16; ++k)
                            mb.mv[k] = {int16_t(vx + int16_t(k & 1)), int16_t(vy - int16_t(k >> 3))};
                        ASSERT_EQ(0u, f.Predict(mb));
                    }
    for (int16_t v : {int16_t(-32768), int16_t(32767), int16_t(-3), int16_t(5)})
    {
        uint8_t out[16 * 16];
        ZelMcLuma_(f.ref0.y.origin + 24 * f.ref0.y.stride + 24, f.ref0.y.stride, out, 16, int16_t(v / 512),
                   int16_t(v / 1024), 16, 16);
        ZelMcChroma_(f.ref0.u.origin + 12 * f.ref0.u.stride + 12, f.ref0.u.stride, out, 8, int16_t(v / 512),
                     int16_t(v / 1024), 8, 8);
    }
}

TEST(ZelH264MotionCompensation, EncoderFormsMatchTheKernels)
{
    McFixture f;
    const uint8_t* at = f.ref0.y.origin + 10 * f.ref0.y.stride + 20;
    uint8_t got[16 * 16], want[16 * 16];
    ZelMcLuma_(at, f.ref0.y.stride, got, 16, -9, 6, 16, 8);
    ZelInterpolateLuma_(at + 1 * f.ref0.y.stride - 3, f.ref0.y.stride, want, 16, 3, 2, 16, 8);
    EXPECT_EQ(0, memcmp(got, want, 16 * 8));
    ZelMcLuma_(at, f.ref0.y.stride, got, 16, -8, 4, 4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ASSERT_EQ(at[(int32_t(y) + 1) * f.ref0.y.stride + int32_t(x) - 2], got[16 * y + x]);
    const uint8_t* c = f.ref0.u.origin + 5 * f.ref0.u.stride + 6;
    ZelMcChroma_(c, f.ref0.u.stride, got, 8, -9, 17, 8, 4);
    ZelInterpolateChroma_(c + 2 * f.ref0.u.stride - 2, f.ref0.u.stride, want, 8, 7, 1, 8, 4);
    EXPECT_EQ(0, memcmp(got, want, 8 * 4));
    /* Whole-sample chroma vectors are copied: the same samples as the kernel at fraction 0, for every
       partition's chroma size. */
    const uint32_t kSizes[][2] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
    for (const auto& size : kSizes)
        for (int16_t v : {int16_t(0), int16_t(-16), int16_t(32)})
        {
            memset(got, 0, sizeof got);
            memset(want, 0, sizeof want);
            ZelMcChroma_(c, f.ref0.u.stride, got, 8, v, int16_t(-v / 2), size[0], size[1]);
            ZelInterpolateChroma_(c + (-v / 16) * f.ref0.u.stride + v / 8, f.ref0.u.stride, want, 8, 0, 0,
                                  size[0], size[1]);
            EXPECT_EQ(0, memcmp(got, want, sizeof got)) << size[0] << "x" << size[1] << " at " << v;
        }
}

} // namespace QUILO_UNITY_ID
} // namespace
