/* The enhancement-layer residual routines: the residual's layout and chroma DC sums with and without
   the base residual, and the reconstruction that adds the lower layer's coefficients agreeing with the
   plain one. */
#include "codecs/h264enc/ZelH264EncoderRecon.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

// Checks two routines on seeded random macroblocks. The first test recomputes every residual value
// from the source, the prediction and, on its second pass, the base residual, and looks it up
// where the routine stored it. The second test fills quantised levels by hand and sends the same
// macroblock through Reconstruct_ three times: with the lower layer switched off, with one of
// zeros and with a random one. The first two results must match byte for byte, and the zero result
// is then the baseline for the third.
TEST(ZelH264EncoderReconEl, ResidualLayoutAndChromaDcSums)
{
    std::mt19937 rng(122);
    for (const bool prediction : {false, true})
    {
        SCOPED_TRACE(prediction ? "with base residual" : "plain");
        // The strides exceed the 16 and 8 samples of a row, and the spare bytes are random too, so
        // code that took the block width for the stride would read wrong values.
        constexpr int32_t kLumaStride = 24, kChromaStride = 12;
        uint8_t luma[16 * kLumaStride], cb[8 * kChromaStride], cr[8 * kChromaStride];
        for (uint8_t& v : luma)
            v = uint8_t(rng());
        for (uint32_t i = 0; i < sizeof(cb); ++i)
            cb[i] = uint8_t(rng()), cr[i] = uint8_t(rng());
        auto work = std::make_unique<ZelH264EncoderMbWork>();
        memset(work.get(), 0, sizeof(*work));
        for (uint8_t& v : work->predLuma)
            v = uint8_t(rng());
        for (uint32_t i = 0; i < 64; ++i)
            work->predCb[i] = uint8_t(rng()), work->predCr[i] = uint8_t(rng());
        // Filled on the plain pass as well, so a routine that subtracted the base residual without
        // being asked to would fail there. Values run from -510 to 510.
        for (int16_t& v : work->baseResidualLuma)
            v = int16_t(int32_t(rng() % 1021) - 510);
        for (uint32_t i = 0; i < 64; ++i)
            work->baseResidualCb[i] = int16_t(int32_t(rng() % 1021) - 510),
            work->baseResidualCr[i] = int16_t(int32_t(rng() % 1021) - 510);
        ZelH264EncoderInterResidual_(luma, cb, cr, kLumaStride, kChromaStride, work.get(),
                                     prediction ? ZEL_TRUE : ZEL_FALSE);
        for (uint32_t k = 0; k < 16; ++k)
            for (uint32_t i = 0; i < 16; ++i)
            {
                // Within a 4x4 block i runs in raster order, while the levels keep rows 8 apart:
                // value 6 is row 1, column 2, stored 10 after the block's offset.
                const uint32_t x = ZelH264EncoderBlockX(k) + i % 4, y = ZelH264EncoderBlockY(k) + i / 4;
                const int32_t want = luma[y * kLumaStride + x] - work->predLuma[y * 16 + x] -
                                     (prediction ? work->baseResidualLuma[y * 16 + x] : 0);
                ASSERT_EQ(want, work->lumaLevels[ZelH264EncoderLumaLevelOffset(k) + (i / 4) * 8 + i % 4])
                    << "block " << k << " value " << i;
            }
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < 4; ++k)
            {
                int32_t sum = 0;
                for (uint32_t i = 0; i < 16; ++i)
                {
                    // Chroma levels are packed 16 to a block with no row gap. For Cr, block 3,
                    // value 6, x is 6 and y is 5: source index 66, prediction index 46, level
                    // index 64 + 48 + 6 = 118.
                    const uint32_t x = (k % 2) * 4 + i % 4, y = (k / 2) * 4 + i / 4;
                    const int32_t want =
                        (c == 0 ? cb : cr)[y * kChromaStride + x] -
                        (c == 0 ? work->predCb : work->predCr)[y * 8 + x] -
                        (prediction ? (c == 0 ? work->baseResidualCb : work->baseResidualCr)[y * 8 + x] : 0);
                    ASSERT_EQ(want, work->chromaLevels[64 * c + 16 * k + i])
                        << "component " << c << " block " << k;
                    sum += want;
                }
                // The DC is the plain sum of the block's 16 residuals, without scaling. The
                // largest magnitude is 16 * (255 + 510) = 12240, which fits 16 bits.
                EXPECT_EQ(sum, work->chromaDc[4 * c + k]) << "component " << c << " block " << k;
            }
    }
}

struct ElOut_
{
    int16_t coefLuma[256], coefCb[64], coefCr[64], sampLuma[256], sampCb[64], sampCr[64];
    uint8_t recLuma[256], recCb[64], recCr[64];
    int16_t decodedDc[8];
};

// Runs one reconstruction on a private copy of the macroblock, so calls with the same input start
// from the same levels whatever the routine writes into its work area.
ElOut_ Reconstruct_(const ZelH264EncoderMbWork& in, const int16_t* lowerLuma, const int16_t* lowerCb,
                    const int16_t* lowerCr, bool lowerCoefficients, bool transform8x8, uint32_t qp)
{
    auto work = std::make_unique<ZelH264EncoderMbWork>(in);
    // Zeroed so that the later memcmp calls compare defined bytes even where the routine writes
    // nothing.
    ElOut_ out = {};
    // The set holds non-const pointers, hence the casts. The test reads the lower arrays again
    // after the call, so it relies on them keeping their values.
    const ZelH264EncoderResidualSet lower = {const_cast<int16_t*>(lowerLuma), const_cast<int16_t*>(lowerCb),
                                             const_cast<int16_t*>(lowerCr), 16, 8};
    const ZelH264EncoderResidualSet coef = {out.coefLuma, out.coefCb, out.coefCr, 16, 8};
    const ZelH264EncoderResidualSet samples = {out.sampLuma, out.sampCb, out.sampCr, 16, 8};
    const ZelH264EncoderPlanes rec = {out.recLuma, out.recCb, out.recCr, 16, 8};
    ZelH264EncoderReconInterEl_(&lower, &coef, &samples, &rec, work.get(), qp, qp, qp,
                                transform8x8 ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
                                lowerCoefficients ? ZEL_TRUE : ZEL_FALSE);
    // The decoded DC values live in the work copy, which is freed on return.
    memcpy(out.decodedDc, work->decodedDc, sizeof(out.decodedDc));
    return out;
}

/* With a lower layer of zeros both paths give the same coefficients, samples and picture; a lower layer
   adds to every coefficient, its chroma DC values before the 2x2 transform. */
TEST(ZelH264EncoderReconEl, LowerCoefficientsAdd)
{
    std::mt19937 rng(25);
    for (uint32_t trial = 0; trial < 40; ++trial)
    {
        const bool t8 = trial % 2 != 0;
        const uint32_t qp = rng() % 52;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " qp " << qp << (t8 ? " 8x8" : " 4x4"));
        auto work = std::make_unique<ZelH264EncoderMbWork>();
        memset(work.get(), 0, sizeof(*work));
        // About two thirds of the levels are zero and the rest lie in -4 to 4, giving a mix of
        // sparse and fuller blocks.
        for (int16_t& v : work->lumaLevels)
            v = rng() % 3 ? 0 : int16_t(int32_t(rng() % 9) - 4);
        for (int16_t& v : work->chromaLevels)
            v = rng() % 3 ? 0 : int16_t(int32_t(rng() % 9) - 4);
        for (int16_t& v : work->chromaDc)
            v = int16_t(int32_t(rng() % 9) - 4);
        for (uint8_t& v : work->predLuma)
            v = uint8_t(rng());
        for (uint32_t i = 0; i < 64; ++i)
            work->predCb[i] = uint8_t(rng()), work->predCr[i] = uint8_t(rng());
        // No quantiser runs here, so the coded state is set by hand: all four 8x8 luma blocks, and
        // chroma with its AC levels.
        work->cbpLuma = 15;
        work->chromaState = 2;

        int16_t zeroLuma[256] = {}, zeroChroma[64] = {};
        const ElOut_ plain = Reconstruct_(*work, zeroLuma, zeroChroma, zeroChroma, false, t8, qp);
        const ElOut_ zero = Reconstruct_(*work, zeroLuma, zeroChroma, zeroChroma, true, t8, qp);
        EXPECT_EQ(0, memcmp(plain.coefLuma, zero.coefLuma, sizeof(plain.coefLuma)));
        EXPECT_EQ(0, memcmp(plain.sampLuma, zero.sampLuma, sizeof(plain.sampLuma)));
        EXPECT_EQ(0, memcmp(plain.coefCb, zero.coefCb, sizeof(plain.coefCb)));
        EXPECT_EQ(0, memcmp(plain.sampCr, zero.sampCr, sizeof(plain.sampCr)));
        EXPECT_EQ(0, memcmp(plain.decodedDc, zero.decodedDc, sizeof(plain.decodedDc)));
        EXPECT_EQ(0, memcmp(plain.recLuma, zero.recLuma, sizeof(plain.recLuma)));
        EXPECT_EQ(0, memcmp(plain.recCb, zero.recCb, sizeof(plain.recCb)));

        int16_t lowerLuma[256], lowerCb[64], lowerCr[64];
        for (int16_t& v : lowerLuma)
            v = int16_t(int32_t(rng() % 201) - 100);
        for (uint32_t i = 0; i < 64; ++i)
            lowerCb[i] = int16_t(int32_t(rng() % 201) - 100),
            lowerCr[i] = int16_t(int32_t(rng() % 201) - 100);
        const ElOut_ added = Reconstruct_(*work, lowerLuma, lowerCb, lowerCr, true, t8, qp);
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(zero.coefLuma[i] + lowerLuma[i], added.coefLuma[i]) << i;
        // Skips the DC positions of the four 4x4 blocks in the 8x8 raster, 0, 4, 32 and 36. Their
        // lower values go through the 2x2 transform and are checked below.
        for (uint32_t i = 0; i < 64; ++i)
            if (i % 4 != 0 || (i / 8) % 4 != 0)
            {
                ASSERT_EQ(zero.coefCb[i] + lowerCb[i], added.coefCb[i]) << i;
                ASSERT_EQ(zero.coefCr[i] + lowerCr[i], added.coefCr[i]) << i;
            }
        /* The 2x2 transform is linear: the lower DC values arrive transformed, halved as it halves. */
        for (uint32_t c = 0; c < 2; ++c)
        {
            const int16_t* low = c == 0 ? lowerCb : lowerCr;
            const int32_t s[4] = {low[0], low[4], low[32], low[36]};
            // Lower DCs of 10, 20, 30 and -40 give 20, 60, 40 and -80, so the decoded DCs should
            // move by about 10, 30, 20 and -40.
            const int32_t t[4] = {s[0] + s[1] + s[2] + s[3], s[0] - s[1] + s[2] - s[3],
                                  s[0] + s[1] - s[2] - s[3], s[0] - s[1] - s[2] + s[3]};
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_NEAR(zero.decodedDc[4 * c + k] + t[k] / 2.0, added.decodedDc[4 * c + k], 1.0)
                    << c << k;
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
