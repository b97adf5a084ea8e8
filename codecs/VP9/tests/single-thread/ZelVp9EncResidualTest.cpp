/*
 * Tests the step that turns source minus prediction into quantised coefficients and, on request,
 * adds the dequantised result back to the prediction. The main test closes the loop with the
 * decoder: the coefficients are written as tokens, read back, and passed through the inverse
 * transforms, and the picture must equal the encoder's own reconstruction bit for bit. Without
 * that equality, encoder and decoder would drift apart from frame to frame. The other tests cover
 * the choice of transform by mode, coding without reconstruction, and the dropping of nearly empty
 * blocks. Throughout, a plane filled with 128 plays the part of the prediction.
 */
#include "codecs/VP9/ZelVp9EncResidual.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9EncBlockWriter.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"
#include "codecs/VP9/ZelVp9Tables.h"

#include <gtest/gtest.h>

#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One transform block at the top-left of a superblock's stores: pixel planes of stride 64, the
   coefficient, residual and dequantised planes of the luma store's stride. */
struct Block_
{
    // The planes keep a stride of 64 whatever the transform size, so a small block occupies the
    // first columns of the first rows and the rest should stay untouched.
    static constexpr int32_t kStride = 64;
    std::vector<uint8_t> source = std::vector<uint8_t>(64 * 64);
    std::vector<uint8_t> recon = std::vector<uint8_t>(64 * 64, 128);
    std::vector<int16_t> residual = std::vector<int16_t>(64 * 64);
    std::vector<int16_t> coefficients = std::vector<int16_t>(64 * 64);
    std::vector<int16_t> dequantised = std::vector<int16_t>(64 * 64);
    // Starts at a value that no test expects, so a count of 0 afterwards shows that the call
    // really stored it.
    uint32_t count = 99;

    // The reconstruction plane is input and output: it holds the prediction on entry and the
    // result on return. A second call on the same object therefore predicts from the first result
    // unless the plane is reset.
    void Luma(uint32_t size, uint8_t mode, int32_t q, bool reconstruct = true)
    {
        ZelVp9EncCodeLumaResidual_(source.data(), kStride, recon.data(), kStride, residual.data(), kStride,
                                   coefficients.data(), kStride, dequantised.data(), kStride, size, q, q,
                                   reconstruct ? 1 : 0, mode, &count);
    }
    void Dct(uint32_t size, int32_t q, uint32_t threshold)
    {
        ZelVp9EncCodeDctResidual_(source.data(), kStride, recon.data(), kStride, residual.data(), kStride,
                                  coefficients.data(), kStride, dequantised.data(), kStride, size, q, q, 1, 0,
                                  0, threshold, &count);
    }
    // Packs the block from rows 64 apart into rows of its own width, the layout in which the token
    // reader is told to store its values.
    std::vector<int16_t> Coefficients(uint32_t size) const
    {
        std::vector<int16_t> out;
        for (uint32_t r = 0; r < size; ++r)
            out.insert(out.end(), coefficients.begin() + r * kStride,
                       coefficients.begin() + r * kStride + size);
        return out;
    }
    bool ReconIs(uint8_t value, uint32_t size) const
    {
        for (uint32_t r = 0; r < size; ++r)
            for (uint32_t c = 0; c < size; ++c)
                if (recon[r * kStride + c] != value)
                    return false;
        return true;
    }
};

/* Smooth content with texture: what intra prediction leaves behind. */
void Texture_(Block_* b, uint32_t seed)
{
    // A fixed seed gives the same picture again, which lets two blocks be compared that differ
    // only in mode. The sum can reach 272 in the far corner, hence the limit of 255.
    std::mt19937 random(seed);
    for (uint32_t r = 0; r < 64; ++r)
        for (uint32_t c = 0; c < 64; ++c)
            b->source[r * 64 + c] = uint8_t(std::min<uint32_t>(255, 60 + 2 * r + c + random() % 24));
}

/* The block's reconstruction must be close to the source, and must equal what a decoder rebuilds from
   the tokens the writer makes of its coefficients: the transform types, scans and store layout of the
   forward and inverse paths agree. */
TEST(ZelVp9EncResidual, ReconstructionMatchesTheDecodedTokens)
{
    // Transform type for each mode: 0 is DCT both ways, 3 is ADST both ways, and 1 and 2 are the
    // two mixtures. Modes 10 to 13 are the inter modes and use DCT.
    static const uint8_t kModeTxType[14] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3, 0, 0, 0, 0};
    for (uint32_t size : {4u, 8u, 16u, 32u})
        for (uint8_t mode = 0; mode < 14; ++mode)
        {
            const std::string where = "size " + std::to_string(size) + " mode " + std::to_string(mode);
            Block_ b;
            Texture_(&b, size * 31 + mode);
            b.Luma(size, mode, 8);
            ASSERT_GT(b.count, 0u) << where;
            uint64_t error = 0;
            for (uint32_t r = 0; r < size; ++r)
                for (uint32_t c = 0; c < size; ++c)
                    error += uint32_t(abs(int32_t(b.recon[r * 64 + c]) - b.source[r * 64 + c]));
            // The bound grows with the area: a 4 x 4 block may be off by 48 in total. It catches a
            // forward and inverse pair that agree with the decoder but lose the picture.
            EXPECT_LE(error, 3u * size * size) << where; /* mean error of at most 3 at a fine quantiser */

            const uint32_t tx = size == 4 ? 0 : size == 8 ? 1 : size == 16 ? 2 : 3;
            const bool inter = mode >= 10;
            std::vector<uint8_t> storage(1 << 16), cache(size * size);
            ZelBitstream bs;
            ZelBitstreamConstruct(&bs, storage.data(), uint32_t(storage.size()));
            bs.capacity = uint32_t(storage.size());
            ZelVp9BoolEncoder e;
            ZelVp9BoolEncoderStart(&e, &bs);
            // All neighbour flags are zero for writer and reader alike, so both start from the
            // same context.
            const uint8_t flags[8] = {};
            // The writer takes the coefficients straight from the 64-wide plane, as an encoder
            // would after the residual step.
            ZelVp9EncWriteTokens_(b.coefficients.data(), Block_::kStride, b.count, cache.data(),
                                  tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus, flags, flags, tx, 0,
                                  inter ? ZEL_TRUE : ZEL_FALSE, inter ? 0 : mode, &ZelVp9DefaultProbContext,
                                  &e);
            ZelVp9BoolEncoderStop(&e);
            bs.size = bs.bytePos;
            // The size has to be taken before the next line rewinds the same bitstream for
            // reading.
            const uint32_t size_ = bs.bytePos;
            bs.bytePos = bs.bitPos = 0;
            ZelVp9BoolDecoder d;
            ASSERT_TRUE(ZelVp9BoolDecoderInit(&d, &bs, size_));
            ZelVp9SymbolCounts counts;
            std::vector<int16_t> read(size * size, 0);
            ZelVp9ReadCoefTokens_(&d, &ZelVp9DefaultProbContext, &counts, read.data(), int32_t(size),
                                  cache.data(), ZelVp9GetScan(tx, inter ? 0 : mode, NULL, NULL), flags, flags,
                                  tx, 0, inter ? ZEL_TRUE : ZEL_FALSE);
            // This comparison must come before the inverse transform, which gets the same buffer
            // as both of its 16-bit planes and may overwrite the coefficients.
            ASSERT_EQ(read, b.Coefficients(size)) << where;

            // The decoder's side starts from the same prediction of 128 as the encoder's plane.
            std::vector<uint8_t> decoded(64 * 64, 128);
            const int32_t n = int32_t(size);
            // 32 x 32 has only the DCT, so the table is bypassed for it. For smaller sizes, mode 5
            // gives type 1, mode 6 type 2 and mode 4 type 3.
            switch (size == 32 ? 0 : kModeTxType[mode])
            {
            case 1:
                ZelVp9InvQuantInvDctInvAdstAdd(read.data(), n, decoded.data(), 64, read.data(), n, 8, 8,
                                               size);
                break;
            case 2:
                ZelVp9InvQuantInvAdstInvDctAdd(read.data(), n, decoded.data(), 64, read.data(), n, 8, 8,
                                               size);
                break;
            case 3:
                ZelVp9InvQuantInvAdstAdd(read.data(), n, decoded.data(), 64, read.data(), n, 8, 8, size);
                break;
            default:
                ZelVp9InvQuantInvDctAdd(read.data(), n, decoded.data(), 64, read.data(), n, 8, 8, size);
                break;
            }
            // Both planes are compared in full, so a write outside the transform block fails as
            // well.
            EXPECT_EQ(decoded, b.recon) << where;
        }
}

TEST(ZelVp9EncResidual, ModesShareTransformTypes)
{
    struct Case
    {
        uint32_t size;
        uint8_t a, b;
        bool same;
    } cases[] = {
        {32, 1, 0, true},  /* 32 x 32 is always DCT */
        {16, 9, 4, true},  /* TM and D135: ADST_ADST */
        {16, 8, 1, true},  /* D63 and V: ADST_DCT */
        {8, 7, 2, true},   /* D207 and H: DCT_ADST */
        {4, 3, 0, true},   /* D45 and DC: DCT */
        {4, 12, 0, true},  /* inter modes: DCT */
        {16, 9, 0, false}, /* a different type gives different coefficients */
        {8, 1, 2, false},
    };
    for (const Case& c : cases)
    {
        // Both blocks hold the same texture and use the same quantiser, so a difference in the
        // results can only come from the mode.
        Block_ x, y;
        Texture_(&x, 5);
        Texture_(&y, 5);
        x.Luma(c.size, c.a, 30);
        y.Luma(c.size, c.b, 30);
        EXPECT_EQ(x.Coefficients(c.size) == y.Coefficients(c.size), c.same) << c.size << " " << int(c.a);
        EXPECT_EQ(x.recon == y.recon, c.same) << c.size << " " << int(c.a);
    }
}

TEST(ZelVp9EncResidual, WithoutReconstructionThePredictionStays)
{
    Block_ b;
    Texture_(&b, 9);
    b.Luma(16, 9, 30, false);
    // Coefficients are still produced when reconstruction is off; only adding them to the
    // prediction is left out.
    EXPECT_GT(b.count, 0u);
    EXPECT_TRUE(b.ReconIs(128, 16));
    /* a source equal to the prediction quantises to nothing and leaves the prediction untouched */
    Block_ same;
    memset(same.source.data(), 128, same.source.size());
    same.Luma(8, 0, 30);
    EXPECT_EQ(same.count, 0u);
    EXPECT_TRUE(same.ReconIs(128, 8));
}

TEST(ZelVp9EncResidual, SmallBlocksAreDroppedAboveTemporalLayerZero)
{
    /* a flat offset gives a DC-only block; find the offsets that quantise to DC 1 and DC 2 */
    auto flat = [](int32_t offset, uint32_t threshold)
    {
        // Offsets up to 99 keep the source at 227 or less, within a byte.
        Block_ b;
        memset(b.source.data(), 128 + offset, b.source.size());
        b.Dct(8, 60, threshold);
        return b;
    };
    // 0 stands for not found, which is why the search starts at offset 1. The offsets are searched
    // for, not fixed, so the test does not depend on the exact rounding of the quantiser.
    int32_t one = 0, two = 0;
    for (int32_t offset = 1; offset < 100 && (!one || !two); ++offset)
    {
        const Block_ b = flat(offset, 0);
        if (b.coefficients[0] == 1 && b.count == 1 && !one)
            one = offset;
        if (b.coefficients[0] == 2 && b.count == 1 && !two)
            two = offset;
    }
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);
    // The block has one coefficient of value 1 and the threshold is 1, so it is dropped: count and
    // coefficient become 0 and the prediction stays. With threshold 0 the same block is kept.
    Block_ dropped = flat(one, 1);
    EXPECT_EQ(dropped.count, 0u);
    EXPECT_EQ(dropped.coefficients[0], 0);
    EXPECT_TRUE(dropped.ReconIs(128, 8));
    Block_ kept = flat(one, 0);
    EXPECT_EQ(kept.count, 1u);
    EXPECT_FALSE(kept.ReconIs(128, 8));
    // One coefficient is within the threshold of 2, yet the block is kept, because a DC of 2 is
    // too large to drop.
    EXPECT_EQ(flat(two, 2).count, 1u);
    /* a DC of 0 with more nonzero coefficients than the threshold is kept */
    Block_ step;
    // Within the 8 x 8 block four columns lie 32 above the prediction and four 32 below. They
    // cancel in the mean, so the DC is near 0 while the horizontal frequencies are strong.
    for (uint32_t r = 0; r < 64; ++r)
        for (uint32_t c = 0; c < 64; ++c)
            step.source[r * 64 + c] = uint8_t(c < 4 ? 160 : 96);
    step.Dct(8, 60, 1);
    EXPECT_GE(step.count, 2u);
    EXPECT_LE(abs(step.coefficients[0]), 1);
    Block_ stepDropped = step;
    // The first call added its result to this plane, so the prediction has to be restored before
    // the block is coded again.
    stepDropped.recon.assign(64 * 64, 128);
    // A threshold equal to the number of nonzero coefficients already drops the block: the limit
    // itself is included.
    stepDropped.Dct(8, 60, step.count);
    EXPECT_EQ(stepDropped.count, 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
