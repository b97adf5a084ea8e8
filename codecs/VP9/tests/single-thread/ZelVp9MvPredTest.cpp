#include "codecs/VP9/ZelVp9MvPred.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* An 8 x 8 unit area, intra everywhere until a case says otherwise. */
struct Area_
{
    static constexpr int32_t kStride = 8;
    ZelVp9FrameHeader header = {};
    ZelVp9ModeInfo modes[64] = {};
    ZelVp9MvInfo mvs[64] = {};

    Area_() { header.allowHighPrecisionMv = 1; }
    void Inter(uint32_t column, uint32_t row, int8_t reference, ZelVp9Mv mv, uint8_t mode = ZEL_VP9_NEWMV,
               int8_t second = 0, ZelVp9Mv mv2 = {0, 0})
    {
        ZelVp9MvInfo& m = mvs[row * kStride + column];
        m.refFrame[0] = reference;
        m.refFrame[1] = second;
        for (auto& quarter : m.mv)
        {
            quarter[0] = mv;
            quarter[1] = mv2;
        }
        modes[row * kStride + column].subModes[3] = mode;
    }
    /* Nearest, near and the context of an 8x8 block for LAST. */
    void Best(uint32_t column, uint32_t row, ZelVp9Mv* nearest, ZelVp9Mv* nearMv, uint8_t* context,
              const ZelVp9MvInfo* previous = NULL)
    {
        const int8_t references[2] = {1, 0};
        ZelVp9Mv n[2] = {}, nr[2] = {}, best[2] = {};
        uint8_t contexts[2] = {};
        const uint32_t at = row * kStride + column;
        ZelVp9FindBestRefMvs(&header, &modes[at], &mvs[at], previous, kStride, references, column, row, 3, 3,
                             8, 8, row < 3 ? row : 3, column < 3 ? column : 3, n, nr, best, contexts);
        *nearest = n[0];
        *nearMv = nr[0];
        *context = contexts[0];
        EXPECT_EQ(n[0].x, best[0].x);
        EXPECT_EQ(n[0].y, best[0].y);
    }
};

::testing::AssertionResult Is_(ZelVp9Mv v, int16_t x, int16_t y)
{
    if (v.x == x && v.y == y)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << v.x << ", " << v.y << ") is not (" << x << ", " << y << ")";
}

TEST(ZelVp9MvPred, TablesAsTheSearchReadsThem)
{
    /* 8x8 with three rows and columns around it, and 64x64. */
    const int8_t small[8][2] = {{0, -1}, {-1, 0}, {-1, -1}, {0, -2}, {-2, 0}, {-1, -2}, {-2, -1}, {-2, -2}};
    const int8_t large[8][2] = {{3, -1}, {-1, 3}, {4, -1}, {-1, 4}, {-1, -1}, {0, -1}, {-1, 0}, {6, -1}};
    EXPECT_EQ(0, memcmp(small, ZelVp9MvRefBlocks[1][3][3], sizeof(small)));
    EXPECT_EQ(0, memcmp(large, ZelVp9MvRefBlocks[10][3][3], sizeof(large)));
    /* Without rows above, every position above becomes (0, 0). */
    EXPECT_EQ(0, ZelVp9MvRefBlocks[1][0][3][0][1]);
    EXPECT_EQ(-1, ZelVp9MvRefBlocks[1][0][3][1][0]);
    EXPECT_EQ(0, ZelVp9MvRefBlocks[1][1][3][3][1]) << "two rows up needs two rows";
}

TEST(ZelVp9MvPred, CandidateCases)
{
    ZelVp9Mv nearest, nearMv;
    uint8_t context;
    {
        Area_ a;
        a.Inter(1, 0, 1, {40, 40});
        a.Best(0, 0, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, 0, 0)) << "the area's first block sees nothing";
        EXPECT_TRUE(Is_(nearMv, 0, 0));
        EXPECT_EQ(2, context);
    }
    {
        Area_ a;
        a.Inter(1, 2, 1, {5, -3}); /* left */
        a.Best(2, 2, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, 5, -3));
        EXPECT_TRUE(Is_(nearMv, 0, 0));
        EXPECT_EQ(ZelVp9CounterToContext[9 + 1], context) << "an intra unit above, NEWMV to the left";
        a.header.allowHighPrecisionMv = 0;
        a.Best(2, 2, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, 4, -2));
    }
    {
        Area_ a;
        a.Inter(2, 1, 1, {8, 8}, ZEL_VP9_NEARESTMV);
        a.Inter(1, 2, 1, {8, 8}, ZEL_VP9_NEARESTMV);
        a.Best(2, 2, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, 8, 8));
        EXPECT_TRUE(Is_(nearMv, 0, 0)) << "equal vectors make one entry";
        EXPECT_EQ(ZelVp9CounterToContext[0], context);
    }
    {
        Area_ a;
        a.header.refFrameSignBias[2] = 1;
        a.Inter(1, 2, 2, {6, 10}); /* GOLDEN, other sign bias */
        a.Inter(2, 1, 3, {-4, 2}); /* ALTREF, same sign bias as LAST */
        a.Best(2, 2, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, -4, 2)) << "searched in position order: above first";
        EXPECT_TRUE(Is_(nearMv, -6, -10)) << "negated";
    }
    {
        Area_ a;
        ZelVp9MvInfo previous = {};
        previous.refFrame[0] = 1;
        previous.mv[3][0] = {20, -4};
        a.Inter(1, 2, 1, {2, 2});
        a.Best(2, 2, &nearest, &nearMv, &context, &previous);
        EXPECT_TRUE(Is_(nearest, 2, 2));
        EXPECT_TRUE(Is_(nearMv, 20, -4)) << "the previous frame's unit after the neighbours";
    }
    {
        Area_ a;
        a.Inter(0, 1, 1, {-2000, 3000});
        a.Best(1, 1, &nearest, &nearMv, &context);
        EXPECT_TRUE(Is_(nearest, -64 - 128, 8 * (64 - 8 - 8) + 128)) << "16 samples beyond the area";
    }
}

TEST(ZelVp9MvPred, SubBlocksTakeTheirNeighboursFirst)
{
    Area_ a;
    a.Inter(1, 2, 1, {4, 4});  /* left */
    a.Inter(2, 1, 1, {12, 0}); /* above */
    ZelVp9MvInfo& block = a.mvs[2 * Area_::kStride + 2];
    block.refFrame[0] = 1;
    block.mv[0][0] = {12, 0};
    block.mv[1][0] = {12, 0};
    block.mv[2][0] = {-6, 6};
    ZelVp9Mv nearest, nearMv;
    const uint32_t at = 2 * Area_::kStride + 2;
    ZelVp9AppendSub8x8Mvs(&a.header, &a.modes[at], &block, NULL, Area_::kStride, 2, 2, 8, 8, 2, 2, 0, 0,
                          &nearest, &nearMv);
    EXPECT_TRUE(Is_(nearest, 12, 0));
    EXPECT_TRUE(Is_(nearMv, 4, 4));
    ZelVp9AppendSub8x8Mvs(&a.header, &a.modes[at], &block, NULL, Area_::kStride, 2, 2, 8, 8, 2, 2, 1, 0,
                          &nearest, &nearMv);
    EXPECT_TRUE(Is_(nearest, 12, 0)) << "sub-block 0's vector";
    EXPECT_TRUE(Is_(nearMv, 4, 4)) << "the first candidate that differs";
    ZelVp9AppendSub8x8Mvs(&a.header, &a.modes[at], &block, NULL, Area_::kStride, 2, 2, 8, 8, 2, 2, 3, 0,
                          &nearest, &nearMv);
    EXPECT_TRUE(Is_(nearest, -6, 6)) << "sub-block 2's vector";
    EXPECT_TRUE(Is_(nearMv, 12, 0)) << "sub-block 1's";
}

} // namespace QUILO_UNITY_ID
} // namespace
