/*
 * Tests the encoder's motion search in its two stages, the whole-sample diamond search and the
 * half- and quarter-sample refinement, with the vector rate that both add to their costs. Most
 * source blocks are cut or predicted from a synthetic picture at a known offset, so the right
 * vector has a distortion of 0 and both vector and cost can be checked exactly. The caller
 * supplies the starting vector with its cost, and the search improves on that pair. Vectors are in
 * eighths of a sample, so one whole sample is 8. Further cases place blocks at or beyond the
 * picture's edges to pin down which positions may be read.
 */
#include "codecs/VP9/ZelVp9EncMotionSearch.h"

#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9InterPredict.h"
#include "codecs/VP9/ZelVp9InterpolationKernels.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Every test here runs between initialising and uninitialising the encoder. If initialising fails,
// the fatal assertion in SetUp keeps the test body from running.
class ZelVp9EncMotionSearchTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelVp9EncoderInitialize()); }
    void TearDown() override { ZelVp9EncoderUninitialize(); }
};

/* A padded picture with a smooth texture that is a sum of a row and a column pattern with whole periods
   across a block: the cost falls steadily towards the true offset (up to half a period away) along
   each axis whatever the other, which the greedy searches need to land exactly. */
struct Reference_
{
    static constexpr int32_t kMargin = 96;
    // The order of declaration matters: members are initialised in this order, and the size of the
    // buffer is computed from stride.
    int32_t width, height, stride;
    std::vector<uint8_t> buffer;
    Reference_(int32_t w, int32_t h, bool flat = false)
        : width(w), height(h), stride(w + 2 * kMargin), buffer(size_t(stride) * (h + 2 * kMargin))
    {
        for (int32_t y = -kMargin; y < h + kMargin; ++y)
            for (int32_t x = -kMargin; x < w + kMargin; ++x)
            {
                // Coordinates outside the picture are clamped, so the margin repeats the nearest
                // edge sample.
                const int32_t cx = x < 0 ? 0 : x >= w ? w - 1 : x, cy = y < 0 ? 0 : y >= h ? h - 1 : y;
                /* whole periods across a 16-sample block */
                const double v = 128 + 50 * sin(cx * M_PI / 8) + 45 * cos(cy * M_PI / 8 + 0.3);
                // The sum stays between 33 and 223, so it fits a byte without clipping, which
                // would flatten the slopes that the searches follow.
                At(x, y)[0] = flat ? 100 : uint8_t(lround(v));
            }
    }
    // Accepts negative coordinates down to -kMargin. In a picture 96 wide the stride is 288, and
    // At(0, 0) lies 96 * 288 + 96 = 27,744 bytes into the buffer.
    uint8_t* At(int32_t x, int32_t y) { return buffer.data() + size_t(y + kMargin) * stride + (x + kMargin); }
    uint8_t* Origin() { return At(0, 0); }
    // Only the luma fields are set. The view borrows the buffer, so it must not outlive this
    // object.
    ZelPaddedImage View()
    {
        ZelPaddedImage p = {};
        p.luma = Origin();
        p.lumaStride = stride;
        p.width = uint32_t(width);
        p.height = uint32_t(height);
        p.lumaPadding = kMargin;
        return p;
    }
};

/* Where each cost call read its prediction, for the diamond's position checks. */
std::vector<const uint8_t*> gReads_;

// Strides must not be negative: the row offset is computed in unsigned arithmetic. A 16 x 16 block
// gives at most 256 * 255 = 65,280.
uint32_t Sad_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint32_t w, uint32_t h)
{
    uint32_t s = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            s += uint32_t(abs(a[y * as + x] - b[y * bs + x]));
    return s;
}

// Has the same signature as Sad16_, so it can take its place in a search. There is no argument for
// state, so positions go to the global list, which a test must clear before each search.
uint32_t RecordingSad16_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    gReads_.push_back(b);
    return Sad_(a, as, b, bs, 16, 16);
}

uint32_t Sad16_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    return Sad_(a, as, b, bs, 16, 16);
}

TEST_F(ZelVp9EncMotionSearchTest, MvRate)
{
    // The expected values fit 3 plus a quarter of the summed absolute differences, rounded down: 3
    // adds 0, 2 + 2 adds 1, and 16 + 24 adds 10.
    EXPECT_EQ(3u, ZelVp9EncMvRate({0, 0}, {0, 0}));
    EXPECT_EQ(3u, ZelVp9EncMvRate({3, 0}, {0, 0}));
    EXPECT_EQ(4u, ZelVp9EncMvRate({-2, 2}, {0, 0}));
    EXPECT_EQ(3u + 10, ZelVp9EncMvRate({16, -24}, {0, 0}));
    EXPECT_EQ(3u, ZelVp9EncMvRate({16, -24}, {16, -24}));
}

TEST_F(ZelVp9EncMotionSearchTest, DiamondFindsWholeSampleOffsets)
{
    Reference_ ref(96, 96);
    const int32_t bx = 40, by = 40;
    struct Case
    {
        int32_t dx, dy;
        int16_t range;
    };
    // The offsets stay below 8 samples, half the period of the texture; beyond that a neighbouring
    // period would be nearer.
    const Case cases[] = {{0, 0, 16}, {3, -2, 16}, {-5, 4, 16}, {6, 6, 16}, {1, 0, 2}, {-1, -1, 2}};
    for (const Case& c : cases)
    {
        const uint8_t* source = ref.At(bx + c.dx, by + c.dy);
        ZelVp9Mv v = {0, 0};
        // The 3 is the rate of a zero vector against a zero prediction, so the entry cost is on
        // the same scale as the costs that the search computes.
        const uint32_t entry = Sad16_(source, ref.stride, ref.At(bx, by), ref.stride) + 3;
        const uint32_t cost =
            ZelVp9EncDiamondSearch_(ref.Origin(), ref.stride, source, ref.stride, 96, 96, 16, 16, bx, by,
                                    c.range, c.range, Sad16_, 1, {0, 0}, &v, entry);
        EXPECT_EQ(8 * c.dx, v.x) << c.dx << "," << c.dy;
        EXPECT_EQ(8 * c.dy, v.y) << c.dx << "," << c.dy;
        // The distortion is 0 at the true offset, which leaves the rate alone. For (3, -2) the
        // vector is (24, -16) and the cost 3 + 40 / 4 = 13.
        EXPECT_EQ(ZelVp9EncMvRate(v, {0, 0}), cost);
    }
}

TEST_F(ZelVp9EncMotionSearchTest, DiamondStaysWithinLimitsAndKeepsTies)
{
    /* A flat reference: every point costs the same, so nothing moves; with ranges (2, 2) one iteration
       of 8 points and then the cross of 4 are examined. */
    Reference_ flat(64, 64, true);
    std::vector<uint8_t> block(16 * 16, 100);
    ZelVp9Mv v = {0, 0};
    gReads_.clear();
    EXPECT_EQ(0u, ZelVp9EncDiamondSearch_(flat.Origin(), flat.stride, block.data(), 16, 64, 64, 16, 16, 24,
                                          24, 2, 2, RecordingSad16_, 0, {0, 0}, &v, 0));
    EXPECT_EQ(0, v.x);
    EXPECT_EQ(0, v.y);
    // 8 + 4 calls leave none for the starting point: its cost is taken from the last argument and
    // not measured again.
    EXPECT_EQ(12u, gReads_.size());

    /* At the picture's far corner: no read may leave 1 - size .. size - 1 of the reference. */
    Reference_ ref(32, 32);
    const struct
    {
        int32_t x, y;
        int16_t range;
    } corners[] = {{-15, -15, 16}, {31, 31, 16}, {-14, 30, 8}};
    // The entry cost of 0xFFFFFF is above any 16 x 16 difference, so the start has no advantage
    // and the search is free to move off towards the limits.
    for (const auto& c : corners)
    {
        gReads_.clear();
        ZelVp9Mv w = {0, 0};
        const uint8_t* source = ref.At(c.x, c.y);
        ZelVp9EncDiamondSearch_(ref.Origin(), ref.stride, source, ref.stride, 32, 32, 16, 16, c.x, c.y,
                                c.range, c.range, RecordingSad16_, 0, {0, 0}, &w, 0xFFFFFFu);
        ASSERT_FALSE(gReads_.empty());
        for (const uint8_t* p : gReads_)
        {
            // The margin is added before dividing, because division rounds towards zero and would
            // give wrong rows for negative offsets. With stride 224, position (-15, -15) has off =
            // -3375; adding 21,600 gives 18,225, which divides to 81, and 81 - 96 = -15.
            const ptrdiff_t off = p - ref.Origin();
            const int32_t y =
                int32_t((off + Reference_::kMargin * ref.stride + Reference_::kMargin) / ref.stride) -
                Reference_::kMargin;
            const int32_t x = int32_t(off - ptrdiff_t(y) * ref.stride);
            EXPECT_GE(x, 1 - 16);
            EXPECT_LE(x, 31);
            EXPECT_GE(y, 1 - 16);
            EXPECT_LE(y, 31);
        }
        EXPECT_EQ(c.x + w.x / 8 >= -15 && c.x + w.x / 8 <= 31, true);
    }
}

TEST_F(ZelVp9EncMotionSearchTest, RefinementFindsHalfAndQuarterOffsets)
{
    Reference_ ref(96, 96);
    ZelPaddedImage view = ref.View();
    const int32_t bx = 40, by = 32;
    // In eighths, 4 is a half sample and 2 a quarter. The last entry, (8, 0), is a whole sample
    // and checks that the refinement leaves a vector alone that is already right.
    const ZelVp9Mv offsets[] = {{4, 0},  {0, -4}, {4, 4}, {-4, 4},  {2, 0},   {0, 2},
                                {-2, 6}, {6, -2}, {2, 2}, {-6, -6}, {12, 10}, {8, 0}};
    std::vector<uint8_t> work(72 * 72 * 2), prediction(65 * 64), intermediate(72 * 72);
    for (const uint32_t kind : {uint32_t(ZEL_VP9_FILTER_REGULAR), uint32_t(ZEL_VP9_FILTER_SHARP)})
        for (const ZelVp9Mv& o : offsets)
        {
            /* the block as the decoder would predict it at that offset */
            uint8_t source[64 * 16];
            ZelVp9PredictInterLuma(&view, bx, by, 16, 16, o, 16384, kind, work.data(), 72, source);
            // Clearing the low three bits rounds down for negative values too: -6 becomes -8, from
            // where a half step (+4) and a quarter step (-2) reach it.
            ZelVp9Mv v = {int16_t(o.x & ~7), int16_t(o.y & ~7)};
            const uint32_t entry = Sad_(source, 64, ref.At(bx + v.x / 8, by + v.y / 8), ref.stride, 16, 16) +
                                   ZelVp9EncMvRate(v, o);
            const uint32_t cost = ZelVp9EncSubpelRefine_(
                ref.Origin(), ref.stride, source, 64, 96, 96, 16, 16, bx, by, prediction.data(), 64,
                intermediate.data(), 72, kind,
                [](const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
                { return Sad_(a, as, b, bs, 16, 16); },
                0, o, &v, entry);
            EXPECT_EQ(o.x, v.x) << o.x << "," << o.y << " kind " << kind;
            EXPECT_EQ(o.y, v.y) << o.x << "," << o.y << " kind " << kind;
            // The rate weight is 0 here, so an exact match costs 0. For (8, 0) no fractional
            // position beats the entry cost, which comes back unchanged.
            EXPECT_EQ(o.x % 8 == 0 && o.y % 8 == 0 ? entry : 0u, cost);
        }
}

TEST_F(ZelVp9EncMotionSearchTest, RefinementRefusesBlocksFarOutside)
{
    Reference_ ref(64, 64);
    std::vector<uint8_t> prediction(17 * 16), intermediate(24 * 24);
    uint8_t source[16 * 16] = {};
    const struct
    {
        int32_t x, y;
        ZelVp9Mv v;
        bool refused;
    } cases[] = {
        {0, 0, {-8 * 21, 0}, true},     /* 21 samples left of a 16-wide block */
        {0, 0, {-8 * 20 - 1, 0}, true}, /* rounded down first, not towards zero */
        {0, 0, {-8 * 20, 0}, false},    /* -4 - 16: just inside */
        {60, 0, {8 * 8, 0}, true},      /* 68 > 64 + 3 */
        {60, 0, {8 * 7, 0}, false},     {0, 48, {0, 8 * 20}, true},
    };
    for (const auto& c : cases)
    {
        ZelVp9Mv v = c.v;
        const uint32_t cost = ZelVp9EncSubpelRefine_(ref.Origin(), ref.stride, source, 16, 64, 64, 16, 16,
                                                     c.x, c.y, prediction.data(), 16, intermediate.data(), 24,
                                                     ZEL_VP9_FILTER_REGULAR, Sad16_, 1, {0, 0}, &v, 0xFFFFFu);
        // INT32_MAX is the mark of a refusal. An accepted block cannot return it, since its cost
        // does not exceed the entry cost of 0xFFFFF.
        EXPECT_EQ(c.refused, cost == uint32_t(INT32_MAX)) << c.x << " " << c.v.x << "," << c.v.y;
        if (c.refused)
        {
            EXPECT_EQ(c.v.x, v.x);
            EXPECT_EQ(c.v.y, v.y);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
