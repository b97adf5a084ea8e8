/* Intra predictors: the dispatch and its errors, the DC rules, the upper-right substitution, the
   Intra_8x8 reference filter, and the directional modes on sample fields that they continue
   exactly. */
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264CodecError.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string.h>
#include <utility>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

constexpr int32_t kStride_ = 40;
constexpr uint32_t kL_ = 16, kU_ = 32, kUR_ = 64;

/* A picture with the block at (8, 8); f gives the sample at block coordinates. */
struct Picture_
{
    uint8_t samples[kStride_ * kStride_];
    explicit Picture_(const std::function<int(int, int)>& f)
    {
        for (int y = 0; y < kStride_; ++y)
            for (int x = 0; x < kStride_; ++x)
                samples[y * kStride_ + x] = uint8_t(f(x - 8, y - 8));
    }
    const uint8_t* Block() const { return samples + 8 * kStride_ + 8; }
};

TEST(ZelH264IntraPrediction, DispatchAndUnsupportedModes)
{
    const Picture_ p([](int x, int y) { return (x * 7 + y * 13) & 255; });
    uint8_t a[256], b[256];
    for (uint32_t mode = 0; mode < 16; ++mode)
    {
        const uint32_t word = mode | kL_ | kU_ | kUR_;
        memset(a, 1, sizeof(a));
        memset(b, 1, sizeof(b));
        const int32_t r4 = ZelIntraLuma4x4Predict_(p.Block(), kStride_, a, word);
        if (mode <= 8)
        {
            EXPECT_EQ(ZEL_H264_OK, r4);
            ZelIntraPredictFunctions[ZEL_H264_INTRA_4X4_FIRST + mode](p.Block(), kStride_, b, word);
            EXPECT_EQ(0, memcmp(a, b, 16)) << "4x4 mode " << mode;
        }
        else
            EXPECT_EQ(ZEL_H264_ERR_UNSUPPORTED_PREDICTION, r4) << mode;
        EXPECT_EQ(1, a[16]) << "4x4 writes 16 bytes";

        memset(a, 1, sizeof(a));
        const int32_t r16 = ZelIntraLuma16x16Predict_(p.Block(), kStride_, a, word);
        EXPECT_EQ(mode <= 3 ? ZEL_H264_OK : ZEL_H264_ERR_UNSUPPORTED_PREDICTION, r16) << mode;
        if (mode <= 3)
        {
            ZelIntraPredictFunctions[ZEL_H264_INTRA_16X16_FIRST + mode](p.Block(), kStride_, b, word);
            EXPECT_EQ(0, memcmp(a, b, 256)) << "16x16 mode " << mode;
        }
        /* Chroma uses bits 0 and 1 only. */
        EXPECT_EQ(ZEL_H264_OK, ZelIntraChroma8x8Predict_(p.Block(), kStride_, a, word));
        ZelIntraPredictFunctions[ZEL_H264_INTRA_CHROMA_FIRST + (mode & 3)](p.Block(), kStride_, b, word);
        EXPECT_EQ(0, memcmp(a, b, 64)) << "chroma mode " << mode;
    }
    /* Intra_8x8 mode 9 fails and writes nothing. */
    memset(a, 1, sizeof(a));
    EXPECT_EQ(ZEL_H264_ERR_UNSUPPORTED_PREDICTION, ZelIntraLuma8x8Predict_(p.Block(), kStride_, a, 8, 15, 9));
    EXPECT_EQ(std::vector<uint8_t>(256, 1), std::vector<uint8_t>(a, a + 256));
    EXPECT_EQ(kL_ | kU_ | kUR_, ZelIntraPredAvailFlags_(15));
    EXPECT_EQ(kL_, ZelIntraPredAvailFlags_(9));
}

TEST(ZelH264IntraPrediction, DcByAvailability)
{
    /* Upper row 40 + x, left column 200 + y, corner 0. */
    const Picture_ p([](int x, int y) { return y < 0 && x >= 0 ? 40 + x : x < 0 && y >= 0 ? 200 + y : 0; });
    struct Case
    {
        uint32_t sides;
        int dc4, dc16;
    };
    const Case cases[] = {{kL_ | kU_, (166 + 806 + 4) >> 3, (760 + 3320 + 16) >> 5},
                          {kL_ | kU_ | kUR_, (166 + 806 + 4) >> 3, (760 + 3320 + 16) >> 5},
                          {kL_, (806 + 2) >> 2, (3320 + 8) >> 4},
                          {kU_, (166 + 2) >> 2, (760 + 8) >> 4},
                          {0, 128, 128},
                          {kUR_, 128, 128}};
    for (const Case& c : cases)
    {
        uint8_t out[256];
        ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma4x4Predict_(p.Block(), kStride_, out, 2 | c.sides));
        EXPECT_EQ(std::vector<uint8_t>(16, uint8_t(c.dc4)), std::vector<uint8_t>(out, out + 16)) << c.sides;
        ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma16x16Predict_(p.Block(), kStride_, out, 2 | c.sides));
        EXPECT_EQ(std::vector<uint8_t>(256, uint8_t(c.dc16)), std::vector<uint8_t>(out, out + 256))
            << c.sides;
    }
    /* Chroma quarters: (top-left, top-right, bottom-left, bottom-right). Upper sums 166 and 182,
       left sums 806 and 822. */
    const std::pair<uint32_t, std::vector<int>> chroma[] = {
        {kL_ | kU_, {(166 + 806 + 4) >> 3, (182 + 2) >> 2, (822 + 2) >> 2, (182 + 822 + 4) >> 3}},
        {kL_, {(806 + 2) >> 2, (806 + 2) >> 2, (822 + 2) >> 2, (822 + 2) >> 2}},
        {kU_, {(166 + 2) >> 2, (182 + 2) >> 2, (166 + 2) >> 2, (182 + 2) >> 2}},
        {0, {128, 128, 128, 128}}};
    for (const auto& c : chroma)
    {
        uint8_t out[64];
        ASSERT_EQ(ZEL_H264_OK, ZelIntraChroma8x8Predict_(p.Block(), kStride_, out, c.first));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(c.second[(y / 4) * 2 + x / 4], out[y * 8 + x])
                    << c.first << " at " << x << "," << y;
    }
}

TEST(ZelH264IntraPrediction, DiagonalDownLeftWithoutUpperRight)
{
    /* Upper row 10, 20, 30, 40, then samples that must not be read. */
    const Picture_ p([](int x, int y) { return y == -1 && x >= 0 ? (x < 4 ? 10 * (x + 1) : 250) : 0; });
    uint8_t out[16];
    ZelIntraLuma4x4Predict_(p.Block(), kStride_, out, 3 | kL_ | kU_);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (x + y >= 3)
                EXPECT_EQ(40, out[y * 4 + x]) << x << "," << y;
            else if (x + y == 2)
                EXPECT_EQ((30 + 3 * 40 + 2) >> 2, out[y * 4 + x]) << x << "," << y;
    ZelIntraLuma4x4Predict_(p.Block(), kStride_, out, 3 | kL_ | kU_ | kUR_);
    EXPECT_EQ(250, out[15]);
}

/* Each directional mode continues a field that is constant along its direction; only the
   positions where the standard approximates the direction differ. */
TEST(ZelH264IntraPrediction, DirectionalModesContinueTheirField)
{
    struct Case
    {
        uint32_t mode;
        int gx, gy;
        std::set<std::pair<int, int>> approximated;
    };
    const Case cases[] = {{0, 5, 0, {}},
                          {1, 0, 5, {}},
                          {3, 5, 5, {{3, 3}}},
                          {4, 6, -6, {}},
                          {5, 4, -2, {{0, 1}, {1, 3}}},
                          {6, -2, 4, {{1, 0}, {3, 1}}},
                          {7, 4, 2, {}},
                          {8, 2, 4, {{3, 1}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 2}}}};
    for (const Case& c : cases)
    {
        auto f = [&](int x, int y) { return 100 + c.gx * x + c.gy * y; };
        const Picture_ p([&](int x, int y) { return f(x, y) & 255; });
        uint8_t out[16];
        ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma4x4Predict_(p.Block(), kStride_, out, c.mode | kL_ | kU_ | kUR_));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (c.approximated.count({x, y}) == 0)
                    EXPECT_EQ(f(x, y), out[y * 4 + x]) << "mode " << c.mode << " at " << x << "," << y;
                else
                    EXPECT_NE(f(x, y), out[y * 4 + x]) << "mode " << c.mode << " at " << x << "," << y;
    }
}

/* The Intra_4x4 directional modes against their equations in the standard's form (by zVR, zHD,
   zHU), on random edges with and without the upper-right samples. */
TEST(ZelH264IntraPrediction, Luma4x4DirectionalModesFollowTheirEquations)
{
    uint32_t seed = 12345;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 400; ++trial)
    {
        /* Extremes as often as anything else, where rounding and clipping would show. */
        uint8_t values[kStride_ * kStride_];
        for (uint8_t& v : values)
            v = uint8_t(trial % 4 == 0 ? (next() & 1) * 255 : next());
        const Picture_ pic([&](int x, int y) { return values[(y + 8) * kStride_ + x + 8]; });
        for (const bool upRight : {false, true})
        {
            /* p[x, -1] with the upper-right substitution, p[-1, y], and p[-1, -1] as either. */
            auto P = [&](int x, int y)
            {
                if (y == -1 && x > 3 && !upRight)
                    x = 3;
                return int(pic.Block()[y * kStride_ + x]);
            };
            auto reference = [&](uint32_t mode, int x, int y)
            {
                switch (mode)
                {
                case 3:
                    return x == 3 && y == 3
                               ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2
                               : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
                case 4:
                    return x > y   ? (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2
                           : x < y ? (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2
                                   : (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
                case 5:
                {
                    const int z = 2 * x - y, k = x - (y >> 1);
                    return z >= 0 && z % 2 == 0 ? (P(k - 1, -1) + P(k, -1) + 1) >> 1
                           : z > 0              ? (P(k - 2, -1) + 2 * P(k - 1, -1) + P(k, -1) + 2) >> 2
                           : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                                : (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
                }
                case 6:
                {
                    const int z = 2 * y - x, k = y - (x >> 1);
                    return z >= 0 && z % 2 == 0 ? (P(-1, k - 1) + P(-1, k) + 1) >> 1
                           : z > 0              ? (P(-1, k - 2) + 2 * P(-1, k - 1) + P(-1, k) + 2) >> 2
                           : z == -1            ? (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2
                                                : (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
                }
                case 7:
                {
                    const int k = x + (y >> 1);
                    return y % 2 == 0 ? (P(k, -1) + P(k + 1, -1) + 1) >> 1
                                      : (P(k, -1) + 2 * P(k + 1, -1) + P(k + 2, -1) + 2) >> 2;
                }
                default:
                {
                    const int z = x + 2 * y, k = y + (x >> 1);
                    return z > 5        ? P(-1, 3)
                           : z == 5     ? (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2
                           : z % 2 == 0 ? (P(-1, k) + P(-1, k + 1) + 1) >> 1
                                        : (P(-1, k) + 2 * P(-1, k + 1) + P(-1, k + 2) + 2) >> 2;
                }
                }
            };
            for (uint32_t mode = 3; mode <= 8; ++mode)
            {
                uint8_t out[16];
                ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma4x4Predict_(pic.Block(), kStride_, out,
                                                               mode | kL_ | kU_ | (upRight ? kUR_ : 0)));
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        ASSERT_EQ(reference(mode, x, y), out[y * 4 + x])
                            << "mode " << mode << " at " << x << "," << y << " trial " << trial
                            << " upper-right " << upRight;
            }
        }
    }
}

TEST(ZelH264IntraPrediction, Luma8x8ReferenceFilter)
{
    /* Upper row 8 x (x + 1) up to x = 15, left column 16 x (y + 1), corner 200. */
    const Picture_ p(
        [](int x, int y)
        {
            return y == -1 && x == -1  ? 200
                   : y == -1 && x >= 0 ? 8 * (x + 1)
                   : x == -1 && y >= 0 ? 16 * (y + 1)
                                       : 0;
        });
    uint8_t out[8 * 12];
    /* Vertical without the upper-left: 3:1 at the start, [1, 2, 1] inside, the upper-right row read. */
    ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 12, 8 | 4 | 2, 0));
    const std::vector<uint8_t> top = {(3 * 8 + 16 + 2) >> 2, 16, 24, 32, 40, 48, 56, 64};
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(top, std::vector<uint8_t>(out + y * 12, out + y * 12 + 8)) << y;
    /* With the upper-left its sample joins the filter. */
    ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 8, 15, 0);
    EXPECT_EQ((200 + 2 * 8 + 16 + 2) >> 2, out[0]);
    /* Horizontal: 3:1 at the start without the corner, (p6 + 3 p7) at the end. */
    ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 8, 8 | 4, 1);
    EXPECT_EQ((3 * 16 + 32 + 2) >> 2, out[0]);
    EXPECT_EQ(48, out[2 * 8 + 5]);
    EXPECT_EQ((112 + 3 * 128 + 2) >> 2, out[7 * 8 + 7]);
    /* DC: the filtered sides that exist. Without the upper-right, p[8..15] are p[7]. */
    ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 8, 4, 2);
    EXPECT_EQ((10 + 16 + 24 + 32 + 40 + 48 + 56 + 62 + 4) >> 3, out[63]);
    ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 8, 0, 2);
    EXPECT_EQ(128, out[0]);
    /* Flat neighbours give a flat block in every mode: each mode filters every side it reads. */
    const Picture_ flat([](int, int) { return 100; });
    for (uint32_t mode = 0; mode <= 8; ++mode)
    {
        ASSERT_EQ(ZEL_H264_OK, ZelIntraLuma8x8Predict_(flat.Block(), kStride_, out, 8, 15, mode));
        EXPECT_EQ(std::vector<uint8_t>(64, 100), std::vector<uint8_t>(out, out + 64)) << "mode " << mode;
    }
    /* Diagonal down-left ends with (p'14 + 3 p'15). */
    ZelIntraLuma8x8Predict_(p.Block(), kStride_, out, 8, 15, 3);
    EXPECT_EQ((120 + 3 * ((120 + 3 * 128 + 2) >> 2) + 2) >> 2, out[63]);
    EXPECT_EQ(72, out[3 * 8 + 4]);
}

/* Two rows of three records; the current one is record 4, with D, B, C and A at 0, 1, 2 and 3. */
struct Raster_
{
    ZelH264MbData mbs[6];
    Raster_(uint8_t d, uint8_t b, uint8_t c, uint8_t a)
    {
        memset(mbs, 0, sizeof(mbs));
        mbs[0].typeCode = d;
        mbs[1].typeCode = b;
        mbs[2].typeCode = c;
        mbs[3].typeCode = a;
    }
};

TEST(ZelH264IntraPrediction, ConstrainedIntraMasks)
{
    Raster_ r(ZEL_H264_MB_I_16X16, ZEL_H264_MB_P_INTER, ZEL_H264_MB_I_BL, ZEL_H264_MB_I_PCM);
    EXPECT_EQ(8u | 1u, ZelMaskIntraNeighbours_(&r.mbs[4], 3, 15));
    EXPECT_EQ(8u, ZelMaskIntraNeighbours_(&r.mbs[4], 3, 8 | 4));
    r.mbs[3].typeCode = ZEL_H264_MB_P_SKIP | ZEL_H264_MB_FROM_BASE;
    EXPECT_EQ(1u, ZelMaskIntraNeighbours_(&r.mbs[4], 3, 15));
    /* Flags that are clear are never looked at: the first record has no neighbours in memory. */
    EXPECT_EQ(0u, ZelMaskIntraNeighbours_(&r.mbs[0], 3, 0));
    /* A block whose left and upper-left neighbours are in its own macroblock (distance 0). */
    const uint32_t distances[4] = {0, 3, 2, 0};
    EXPECT_EQ(8u | 1u, ZelMaskIntraNeighboursAt_(&r.mbs[4], distances, 15));
}

TEST(ZelH264IntraPrediction, PredictedNxNModes)
{
    Raster_ r(0, ZEL_H264_MB_I_NXN_8X8, 0, ZEL_H264_MB_I_NXN_4X4);
    ZelH264MbData& a = r.mbs[3];
    ZelH264MbData& b = r.mbs[1];
    ZelH264MbData& cur = r.mbs[4];
    const uint8_t modesA[16] = {0, 0, 0, 0, 0, 7, 0, 6, 0, 0, 0, 0, 0, 5, 0, 8};
    memcpy(a.intraPredModes, modesA, 16);
    const uint8_t modesB[4] = {0, 0, 4, 3};
    memcpy(b.intraPredModes, modesB, 4);
    cur.typeCode = ZEL_H264_MB_I_NXN_4X4;
    const uint8_t modesCur[16] = {8, 1, 6, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(cur.intraPredModes, modesCur, 16);
    struct Case
    {
        uint32_t block, flags;
        ZelBool is8x8;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 15, ZEL_FALSE, 4}, /* A's block 5 (7), B's 8x8 block 2 (4) */
        {2, 15, ZEL_FALSE, 6}, /* A's block 7 (6), the current block 0 (8) */
        {5, 15, ZEL_FALSE, 3}, /* the current block 4 (8), B's 8x8 block 3 (3) */
        {3, 15, ZEL_FALSE, 1}, /* blocks 2 (6) and 1 (1) */
        {0, 4, ZEL_FALSE, 2},  /* no left neighbour */
        {0, 8, ZEL_FALSE, 2},  /* no upper neighbour */
        {0, 15, ZEL_TRUE, 4},  /* Intra_8x8 block 0: A's 4x4 block 5 (7), B's block 2 (4) */
        {2, 15, ZEL_TRUE, 5},  /* block 2: A's 4x4 block 13 (5), above it the current 8x8 block 0 */
    };
    for (const Case& c : cases)
    {
        if (c.is8x8)
        {
            cur.typeCode = ZEL_H264_MB_I_NXN_8X8;
            cur.intraPredModes[0] = 6;
        }
        EXPECT_EQ(c.expected, ZelPredIntraNxNMode_(&cur, c.block, 3, c.flags, c.is8x8))
            << "block " << c.block << " flags " << c.flags << " 8x8 " << c.is8x8;
    }
    /* Any other neighbour type counts as DC. */
    a.typeCode = ZEL_H264_MB_I_16X16;
    EXPECT_EQ(2u, ZelPredIntraNxNMode_(&cur, 0, 3, 15, ZEL_TRUE));

    const uint8_t* pointers[16] = {};
    const uint8_t value = 0;
    ZelFillPtr16_(pointers, &value);
    for (const uint8_t* p : pointers)
        EXPECT_EQ(&value, p);
}

} // namespace QUILO_UNITY_ID
} // namespace
