/* Neighbour loading, motion-vector prediction, the CABAC condition terms and slice-start marks over
   small rasters of macroblock records. */
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

constexpr uint32_t kWidth_ = 3;
constexpr uint32_t kAll_ =
    ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP | ZEL_H264_AVAIL_TOP_RIGHT | ZEL_H264_AVAIL_TOP_LEFT;

/* Two rows of three records; the current one is the middle of the second row, so that D, B, C and A
   are records 0, 1, 2 and 3. */
struct Raster_
{
    ZelH264MbData mbs[6];
    Raster_() { memset(mbs, 0, sizeof(mbs)); }
    ZelH264MbData& D() { return mbs[0]; }
    ZelH264MbData& B() { return mbs[1]; }
    ZelH264MbData& C() { return mbs[2]; }
    ZelH264MbData& A() { return mbs[3]; }
    const ZelH264MbData* Current() const { return &mbs[4]; }
    /* An inter neighbour whose four partitions use ref and whose blocks all carry mv. */
    static void Inter(ZelH264MbData& mb, uint8_t ref, ZelH264Mv mv)
    {
        mb.typeCode = ZEL_H264_MB_P_INTER;
        memset(mb.ref_idx_l0, ref, 4);
        for (ZelH264Mv& v : mb.mv)
            v = mv;
    }
    static void Intra(ZelH264MbData& mb, uint8_t type = ZEL_H264_MB_I_16X16)
    {
        mb.typeCode = type;
        memset(mb.ref_idx_l0, 128, 4);
    }
};

bool Same_(ZelH264Mv a, ZelH264Mv b)
{
    return ZelMvEqual_(a, b) != 0;
}

TEST(ZelH264NeighborCache, LoadersCopyTheEdgesNextToTheMacroblock)
{
    Raster_ r;
    for (int16_t k = 0; k < 16; ++k)
    {
        r.A().mv[k] = {int16_t(100 + k), 1};
        r.B().mv[k] = {int16_t(200 + k), 2};
        r.C().mv[k] = {int16_t(300 + k), 3};
        r.A().mvd[k] = {int16_t(-k), 9};
    }
    r.A().typeCode = r.B().typeCode = ZEL_H264_MB_P_INTER;
    const uint8_t refA[4] = {0, 1, 2, 3}, refB[4] = {4, 5, 6, 64};
    memcpy(r.A().ref_idx_l0, refA, 4);
    memcpy(r.B().ref_idx_l0, refB, 4);
    Raster_::Intra(r.D());
    r.C().typeCode = ZEL_H264_MB_P_SKIP;
    r.C().ref_idx_l0[2] = 0;

    ZelH264NeighborCache cache;
    memset(&cache, 0x55, sizeof(cache));
    ZelMbNeighborsLoad_(r.Current(), kAll_, kWidth_, &cache);
    const uint8_t refs[3][4] = {{0x80, 6, 64, 0}, {1, 0, 0, 0xC0}, {3, 0, 0, 0xC0}};
    EXPECT_EQ(0, memcmp(refs, cache.refIdx, sizeof(refs)));
    /* A's right column, B's bottom row (its right half does not use list 0), C's block 10, D intra. */
    EXPECT_EQ(105, cache.mv[1][0].x);
    EXPECT_EQ(107, cache.mv[2][0].x);
    EXPECT_EQ(113, cache.mv[3][0].x);
    EXPECT_EQ(115, cache.mv[4][0].x);
    EXPECT_EQ(210, cache.mv[0][1].x);
    EXPECT_EQ(211, cache.mv[0][2].x);
    EXPECT_TRUE(Same_({0, 0}, cache.mv[0][3]));
    EXPECT_EQ(310, cache.mv[0][5].x);
    EXPECT_TRUE(Same_({0, 0}, cache.mv[0][0]));
    EXPECT_TRUE(Same_({0, 0}, cache.mv[2][2]));

    /* Without flags nothing of the neighbours is read: all unavailable. */
    ZelMbNeighborsLoad_(r.Current(), 0, kWidth_, &cache);
    const uint8_t none[3][4] = {{0xC0, 0xC0, 0xC0, 0xC0}, {0xC0, 0, 0, 0xC0}, {0xC0, 0, 0, 0xC0}};
    EXPECT_EQ(0, memcmp(none, cache.refIdx, sizeof(none)));

    /* CABAC: the grids are cleared first; mvd of a skipped neighbour stays zero; the
       reference-index-above-zero cache keeps the current area. */
    memset(&cache, 0x55, sizeof(cache));
    r.B().base_mode_flag = 1;
    r.A().motion_prediction_flag_l0[3] = 1;
    ZelMbNeighborsLoadCabac_(r.Current(), kAll_, kWidth_, &cache);
    EXPECT_EQ(0, memcmp(refs, cache.refIdx, sizeof(refs)));
    EXPECT_EQ(-5, cache.mvd[1][0].x);
    EXPECT_EQ(-15, cache.mvd[4][0].x);
    EXPECT_TRUE(Same_({0, 0}, cache.mvd[0][5]));
    EXPECT_TRUE(Same_({0, 0}, cache.mv[3][3]));
    const uint8_t aboveZero[3][4] = {{0xC0, 0, 0, 0}, {1, 0x55, 0x55, 0xC0}, {0, 0x55, 0x55, 0xC0}};
    EXPECT_EQ(0, memcmp(aboveZero, cache.refIdxAboveZero, sizeof(aboveZero)));
}

/* A skipped macroblock's record keeps the coefficient counts and coded-block flags of the picture
   before: its neighbours must read zeros there, where a coded one lends what it holds. */
TEST(ZelH264NeighborCache, SkippedNeighboursLendNoCodedBlocks)
{
    Raster_ r;
    for (ZelH264MbData* n : {&r.A(), &r.B(), &r.D()})
    {
        Raster_::Inter(*n, 0, {0, 0});
        memset(n->coded_block_flag, 1, sizeof(n->coded_block_flag));
        memset(n->totalCoeff, 5, sizeof(n->totalCoeff));
    }
    r.A().typeCode = ZEL_H264_MB_P_SKIP;
    r.D().typeCode = ZEL_H264_MB_B_SKIP;

    ZelH264NeighborCache cache;
    memset(&cache, 0x55, sizeof(cache));
    ZelMbNeighborsLoadCabac_(r.Current(), kAll_, kWidth_, &cache);
    for (uint32_t row = 1; row < 5; ++row)
        EXPECT_EQ(0, cache.cbfLuma[row][0]) << "luma row " << row;
    for (uint32_t col = 1; col < 5; ++col)
        EXPECT_EQ(1, cache.cbfLuma[0][col]) << "luma column " << col;
    EXPECT_EQ(0, cache.cbfLuma[0][0]);
    EXPECT_EQ(0, cache.cbfCb[1][0] | cache.cbfCb[2][0] | cache.cbfCr[1][0] | cache.cbfCr[2][0] |
                     cache.cbfCb[0][0]);
    EXPECT_EQ(1, cache.cbfCb[0][1] & cache.cbfCb[0][2] & cache.cbfCr[0][1] & cache.cbfCr[0][2]);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(2, cache.cbfDcCtxIdxInc[k]) << "DC " << k;

    /* CAVLC's nC: block 0 takes A's block 5 (skipped, 0) and B's block 10 (5): (0 + 5 + 1) / 2. */
    EXPECT_EQ(4u * 3 + 1, ZelCavlcNc_(ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_TOP, 3, 1, r.mbs, 0));
    EXPECT_EQ(0u, ZelCavlcNc_(ZEL_H264_AVAIL_LEFT, 3, 1, r.mbs, 0));
}

TEST(ZelH264NeighborCache, CabacConditionTerms)
{
    ZelH264NeighborCache cache;
    struct Case
    {
        const char* what;
        void (*set)(Raster_&);
        uint32_t flags;
        uint8_t skip, typeI, cbpA0, cbpA2, cbpB0, cbpB1, chroma0, chroma1, chromaMode, dc, baseMode;
    };
    const Case cases[] = {
        {"no neighbours", [](Raster_&) {}, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0},
        {"A skipped, B I_PCM",
         [](Raster_& r)
         {
             r.A().typeCode = ZEL_H264_MB_P_SKIP;
             r.B().typeCode = ZEL_H264_MB_I_PCM;
             r.B().intra_chroma_pred_mode = 2;
         },
         kAll_, 1, 2, 1, 1, 0, 0, 2, 6, 0, 2, 2},
        {"A I_NxN, B I_16x16 from the base layer",
         [](Raster_& r)
         {
             r.A().typeCode = ZEL_H264_MB_I_NXN_4X4;
             r.A().coded_block_pattern = 0x2A;
             r.A().intra_chroma_pred_mode = 1;
             r.B().typeCode = ZEL_H264_MB_I_16X16;
             r.B().coded_block_pattern = 0x14;
             r.B().coded_block_flag[24] = 1;
             r.B().base_mode_flag = 1;
         },
         kAll_, 2, 1, 0, 0, 0, 1, 3, 5, 1, 2, 1},
        {"only A, an inter macroblock with chroma DC coded",
         [](Raster_& r)
         {
             Raster_::Inter(r.A(), 0, {1, 1});
             r.A().coded_block_pattern = 0x0F;
             r.A().coded_block_flag[24] = 1;
         },
         ZEL_H264_AVAIL_LEFT, 1, 1, 0, 0, 0, 0, 0, 4, 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        Raster_ r;
        c.set(r);
        ZelMbNeighborsLoadCabac_(r.Current(), c.flags, kWidth_, &cache);
        const std::vector<int> got = {
            cache.mbSkipCtxIdxInc,   cache.mbTypeICtxIdxInc, cache.cbpLumaCondA[0],
            cache.cbpLumaCondA[1],   cache.cbpLumaCondB[0],  cache.cbpLumaCondB[1],
            cache.cbpChromaBin0,     cache.cbpChromaBin1,    cache.intraChromaPredModeCtxIdxInc,
            cache.cbfDcCtxIdxInc[0], cache.baseModeCtxIdxInc};
        const std::vector<int> want = {c.skip,    c.typeI,   c.cbpA0,      c.cbpA2, c.cbpB0,   c.cbpB1,
                                       c.chroma0, c.chroma1, c.chromaMode, c.dc,    c.baseMode};
        EXPECT_EQ(want, got) << c.what;
    }
    /* An I_PCM neighbour marks every coded-block flag it lends. */
    Raster_ r;
    r.B().typeCode = ZEL_H264_MB_I_PCM;
    r.A().typeCode = ZEL_H264_MB_P_INTER;
    r.A().coded_block_flag[7] = r.A().coded_block_flag[19] = r.A().coded_block_flag[21] = 1;
    ZelMbNeighborsLoadCabac_(r.Current(), kAll_, kWidth_, &cache);
    const uint8_t luma[5][5] = {{0, 1, 1, 1, 1}, {0}, {1}, {0}, {0}};
    const uint8_t cb[3][3] = {{0, 1, 1}, {0}, {1}}, cr[3][3] = {{0, 1, 1}, {1}, {0}};
    EXPECT_EQ(0, memcmp(luma, cache.cbfLuma, sizeof(luma)));
    EXPECT_EQ(0, memcmp(cb, cache.cbfCb, sizeof(cb)));
    EXPECT_EQ(0, memcmp(cr, cache.cbfCr, sizeof(cr)));
    EXPECT_EQ(2, cache.cbfDcCtxIdxInc[1]);
}

ZelH264Mv Predict16x16_(const ZelH264NeighborCache& c, uint8_t ref)
{
    ZelH264Mv out = {-1, -1};
    ZelMvPredict16x16_(c.mv, c.refIdx, ref, &out);
    return out;
}

TEST(ZelH264NeighborCache, MotionVectorPrediction)
{
    ZelH264NeighborCache c;
    ZelH264Mv out;
    /* The first macroblock of a slice: zero for every partition shape and for P_Skip. */
    {
        Raster_ r;
        ZelMbNeighborsLoad_(r.Current(), 0, kWidth_, &c);
        EXPECT_TRUE(Same_({0, 0}, Predict16x16_(c, 0)));
        for (uint32_t part = 0; part < 2; ++part)
        {
            ZelMvPredict_(c.mv, c.refIdx, ZEL_TRUE, ZEL_FALSE, 0, part, part * 8, 3, &out);
            EXPECT_TRUE(Same_({0, 0}, out));
            ZelMvPredict_(c.mv, c.refIdx, ZEL_FALSE, ZEL_TRUE, 0, part, part * 4, 1, &out);
            EXPECT_TRUE(Same_({0, 0}, out));
        }
        ZelMvPredictPSkip_(c.mv, c.refIdx, 0, &out);
        EXPECT_TRUE(Same_({0, 0}, out));
    }
    /* Only A: its vector whatever its reference index. */
    {
        Raster_ r;
        Raster_::Inter(r.A(), 1, {5, -3});
        ZelMbNeighborsLoad_(r.Current(), ZEL_H264_AVAIL_LEFT, kWidth_, &c);
        EXPECT_TRUE(Same_({5, -3}, Predict16x16_(c, 0)));
        EXPECT_TRUE(Same_({5, -3}, Predict16x16_(c, 1)));
        ZelMvPredictPSkip_(c.mv, c.refIdx, ZEL_H264_AVAIL_LEFT, &out);
        EXPECT_TRUE(Same_({0, 0}, out));
    }
    /* An intra A never matches and lends zero; P_Skip takes the 16x16 prediction. */
    {
        Raster_ r;
        Raster_::Intra(r.A());
        Raster_::Inter(r.B(), 1, {4, 4});
        Raster_::Inter(r.C(), 2, {8, 0});
        ZelMbNeighborsLoad_(r.Current(), kAll_, kWidth_, &c);
        EXPECT_TRUE(Same_({4, 0}, Predict16x16_(c, 0)));
        EXPECT_TRUE(Same_({4, 4}, Predict16x16_(c, 1)));
        ZelMvPredictPSkip_(c.mv, c.refIdx, kAll_, &out);
        EXPECT_TRUE(Same_({4, 0}, out));
        /* B with reference 0 and a zero vector forces zero. */
        Raster_::Inter(r.B(), 0, {0, 0});
        ZelMbNeighborsLoad_(r.Current(), kAll_, kWidth_, &c);
        ZelMvPredictPSkip_(c.mv, c.refIdx, kAll_, &out);
        EXPECT_TRUE(Same_({0, 0}, out));
    }
    /* 4x4 block 3 takes D (block 0), not block 4, which is decoded later. */
    {
        Raster_ r;
        ZelMbNeighborsLoad_(r.Current(), 0, kWidth_, &c);
        c.refIdx[1][1] = c.refIdx[1][2] = 0;
        c.mv[1][1] = {10, 10}; /* block 0 */
        c.mv[1][2] = {20, 20}; /* block 1 */
        c.mv[2][1] = {30, 30}; /* block 2 */
        c.mv[1][3] = {99, 99}; /* block 4's place, not decoded yet */
        ZelMvPredict_(c.mv, c.refIdx, ZEL_FALSE, ZEL_FALSE, 0, 0, 3, 0, &out);
        EXPECT_TRUE(Same_({20, 20}, out)) << out.x;
        /* Block 11 likewise takes block 8 rather than block 12. */
        c.refIdx[2][1] = c.refIdx[2][2] = 0;
        c.mv[3][1] = {1, 1}; /* block 8 */
        c.mv[3][2] = {2, 2}; /* block 9 */
        c.mv[4][1] = {3, 3}; /* block 10 */
        c.mv[3][3] = {99, 99};
        ZelMvPredict_(c.mv, c.refIdx, ZEL_FALSE, ZEL_FALSE, 0, 2, 11, 0, &out);
        EXPECT_TRUE(Same_({2, 2}, out)) << out.x;
    }
    /* 16x8 and 8x16: the directional choices, and the second 16x8 partition never looks right. */
    {
        Raster_ r;
        Raster_::Inter(r.A(), 1, {7, 7});
        Raster_::Inter(r.B(), 0, {3, 3});
        Raster_::Inter(r.C(), 0, {50, 50});
        Raster_::Inter(r.D(), 1, {9, 9});
        ZelMbNeighborsLoad_(r.Current(), kAll_, kWidth_, &c);
        ZelMvPredict_(c.mv, c.refIdx, ZEL_TRUE, ZEL_FALSE, 0, 0, 0, 3, &out);
        EXPECT_TRUE(Same_({3, 3}, out));
        c.refIdx[1][1] = c.refIdx[1][2] = 0;
        for (int k = 1; k <= 4; ++k)
            c.mv[1][k] = c.mv[2][k] = {2, 2};
        ZelMvPredict_(c.mv, c.refIdx, ZEL_TRUE, ZEL_FALSE, 0, 1, 8, 3, &out);
        EXPECT_TRUE(Same_({2, 2}, out)) << out.x;
        /* 8x16: the second partition takes C when its reference matches. */
        ZelMbNeighborsLoad_(r.Current(), kAll_, kWidth_, &c);
        ZelMvPredict_(c.mv, c.refIdx, ZEL_FALSE, ZEL_TRUE, 0, 1, 4, 1, &out);
        EXPECT_TRUE(Same_({50, 50}, out));
        ZelMvPredict_(c.mv, c.refIdx, ZEL_FALSE, ZEL_TRUE, 1, 0, 0, 1, &out);
        EXPECT_TRUE(Same_({7, 7}, out));
    }
}

TEST(ZelH264NeighborCache, SliceStartMarksOverThreeSlices)
{
    constexpr uint32_t kW = 4, kTotal = 16;
    const uint32_t starts[] = {0, 3, 9};
    uint32_t slice[kTotal];
    for (uint32_t m = 0, s = 0; m < kTotal; ++m)
        slice[m] = s += (s < 3 && m == starts[s]) ? 1 : 0;
    /* A neighbour counts when it is in the picture and in the same slice. */
    auto expected = [&](bool oneSlice)
    {
        std::vector<uint8_t> flags(kTotal);
        for (uint32_t m = 0; m < kTotal; ++m)
        {
            const uint32_t x = m % kW, y = m / kW;
            auto same = [&](uint32_t n) { return oneSlice || slice[n] == slice[m]; };
            flags[m] = uint8_t(0x50 | (x > 0 && same(m - 1) ? 8 : 0) | (y > 0 && same(m - kW) ? 4 : 0) |
                               (y > 0 && x + 1 < kW && same(m - kW + 1) ? 2 : 0) |
                               (y > 0 && x > 0 && same(m - kW - 1) ? 1 : 0));
        }
        return flags;
    };
    std::vector<uint8_t> avail = expected(true), marks(kTotal, 0);
    for (uint32_t s : starts)
        ZelMbAvailMarkSliceStart_(avail.data(), marks.data(), s, kW, kTotal);
    EXPECT_EQ(expected(false), avail);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), marks);
    /* A start past the end changes nothing. */
    ZelMbAvailMarkSliceStart_(avail.data(), marks.data(), kTotal, kW, kTotal);
    EXPECT_EQ(expected(false), avail);
}

TEST(ZelH264NeighborCache, VectorHelpers)
{
    EXPECT_EQ(10u, ZelMvDistance_({3, -4}, {-1, 2}));
    EXPECT_EQ(65535u * 2, ZelMvDistance_({-32768, 32767}, {32767, -32768}));
    EXPECT_TRUE(ZelMvEqual_({1, 2}, {1, 2}));
    EXPECT_FALSE(ZelMvEqual_({1, 2}, {2, 1}));
    ZelH264Mv src[16], dst[17];
    for (int16_t k = 0; k < 16; ++k)
        src[k] = {k, int16_t(-k)};
    dst[16] = {77, 77};
    ZelMvCopy16_(dst, src);
    EXPECT_EQ(0, memcmp(src, dst, sizeof(src)));
    EXPECT_TRUE(Same_({77, 77}, dst[16]));
}

} // namespace QUILO_UNITY_ID
} // namespace
