/* Hierarchical pre-search on quarter-size pictures: exact shifts, the full search's minimum, the
   predictor's neighbours, the skipped rows, propagation and the windows clipped to nothing. */
#include "codecs/h264enc/ZelHme.h"
#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A texture without repeats, so that every displacement but the true one costs more. */
uint8_t Texture_(int32_t x, int32_t y)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return uint8_t(h);
}

struct Pictures_
{
    ZelAlignedAllocator aligned;
    ZelPaddedImage* cur = nullptr;
    ZelPaddedImage* ref = nullptr;
    uint32_t widthMbs, heightMbs;

    Pictures_(uint32_t w, uint32_t h) : widthMbs(w), heightMbs(h)
    {
        ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault());
        cur = ZelPaddedImageCreateQuarterSize(16 * w, 16 * h, 32, 16, &aligned);
        ref = ZelPaddedImageCreateQuarterSize(16 * w, 16 * h, 32, 16, &aligned);
    }
    ~Pictures_()
    {
        ZelPaddedImageDelete(cur);
        ZelPaddedImageDelete(ref);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    /* The current picture is the texture; the reference, margins included, the texture moved by
       (dx, dy), so that the block at p matches the reference at p + (dx, dy). */
    void Fill(int32_t dx, int32_t dy)
    {
        for (int32_t y = -32; y < int32_t(4 * heightMbs) + 32; ++y)
            for (int32_t x = -32; x < int32_t(4 * widthMbs) + 32; ++x)
            {
                cur->luma[ptrdiff_t(y) * cur->lumaStride + x] = Texture_(x, y);
                ref->luma[ptrdiff_t(y) * ref->lumaStride + x] = Texture_(x - dx, y - dy);
            }
    }
};

struct Hme_
{
    ZelHme hme;
    Hme_(uint32_t w, uint32_t h, uint32_t sparse, uint32_t sr, uint32_t blk, uint32_t lambda)
    {
        EXPECT_EQ(&hme, ZelHmeConstruct(&hme, w, h, sparse, sparse, sr, sr, blk, ZelAllocatorGetDefault()));
        ZelHmeSetLambda(&hme, 0, 30, lambda);
    }
    ~Hme_() { ZelHmeDestruct(&hme); }
    int32_t X(uint32_t j) const { return int16_t(hme.vectors[j] & 0xFFFF); }
    int32_t Y(uint32_t j) const { return int16_t(hme.vectors[j] >> 16); }
};

uint32_t BlockSad_(const Pictures_& p, uint32_t j, int32_t vx, int32_t vy, uint32_t size)
{
    const int32_t x = int32_t(4 * (j % p.widthMbs)), y = int32_t(4 * (j / p.widthMbs));
    uint32_t sad = 0;
    for (int32_t r = 0; r < int32_t(size); ++r)
        for (int32_t c = 0; c < int32_t(size); ++c)
            sad += uint32_t(abs(p.cur->luma[ptrdiff_t(y + r) * p.cur->lumaStride + x + c] -
                                p.ref->luma[ptrdiff_t(y + vy + r) * p.ref->lumaStride + x + vx + c]));
    return sad;
}

uint32_t Bits_(int32_t v)
{
    return ZelH264MeMvBits[std::clamp(16 * v, -1535, 1535) + 1535];
}

TEST(HmeTest, EveryShiftInTheRangeIsFoundExactly)
{
    for (uint32_t blk : {4u, 8u})
        for (int32_t dy = -8; dy <= 8; dy += 4)
            for (int32_t dx = -8; dx <= 8; ++dx)
            {
                SCOPED_TRACE(testing::Message() << blk << "x" << blk << " (" << dx << ", " << dy << ")");
                Pictures_ p(8, 8);
                p.Fill(dx, dy);
                Hme_ h(8, 8, 2, 8, blk, 0);
                ZelHmeSearch(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZelH264MeSkipThresholds);
                for (uint32_t j = 0; j < h.hme.count; ++j)
                {
                    const bool searched = h.hme.gridMap[j] && j / 8 < 6;
                    ASSERT_EQ(searched ? dx : 0, h.X(j)) << j;
                    ASSERT_EQ(searched ? dy : 0, h.Y(j)) << j;
                }
                /* The last two rows inherit from their grid points, which were not searched. */
                ZelHmePropagate(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZEL_FALSE);
                for (uint32_t j = 0; j < 6 * 8; ++j)
                    if (blk == 8 || j / 8 < 4)
                    {
                        ASSERT_EQ(dx, h.X(j)) << j;
                        ASSERT_EQ(dy, h.Y(j)) << j;
                    }
            }
}

/* With a lambda, the full search's result costs what the minimum over its window does (no predictor
   here: the first row's first grid point has no neighbours). */
TEST(HmeTest, FullSearchEqualsTheBruteForceMinimum)
{
    for (uint32_t blk : {4u, 8u})
    {
        Pictures_ p(8, 8);
        /* A picture that the reference does not contain, so that costs differ everywhere. */
        p.Fill(3, -2);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
                p.cur->luma[ptrdiff_t(y) * p.cur->lumaStride + x] = uint8_t(Texture_(x, y) / 2 + x * 3);
        Hme_ h(8, 8, 2, 6, blk, 4);
        ZelHmeSearch(&h.hme, p.cur, p.ref, 0, 0, ZelH264MeSkipThresholds);
        const uint32_t scale = blk == 4 ? 16 : 8;
        uint32_t best = UINT32_MAX;
        for (int32_t dx = -6; dx <= 6; ++dx)
            for (int32_t dy = -6; dy <= 6; ++dy)
                best = std::min(best, BlockSad_(p, 0, dx, dy, blk) * scale + 4 * (Bits_(dx) + Bits_(dy)));
        EXPECT_EQ(best, h.hme.costs[0]) << blk;
        EXPECT_EQ(h.hme.costs[0],
                  BlockSad_(p, 0, h.X(0), h.Y(0), blk) * scale + 4 * (Bits_(h.X(0)) + Bits_(h.Y(0))));
    }
}

TEST(HmeTest, NoRangeWritesNothingAndBackgroundGetsZero)
{
    Pictures_ p(6, 6);
    p.Fill(2, 1);
    Hme_ h(6, 6, 2, 0, 4, 0);
    std::fill(h.hme.vectors, h.hme.vectors + h.hme.count, 0x00050005u);
    ZelHmeSearch(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZelH264MeSkipThresholds);
    ZelHmePropagate(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZEL_FALSE);
    for (uint32_t j = 0; j < h.hme.count; ++j)
        ASSERT_EQ(0x00050005u, h.hme.vectors[j]) << j;

    ZelHmeSetParams(&h.hme, 2, 2, 4, 4, 4);
    h.hme.bgMarks[2] = 1;
    ZelHmeSearch(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZelH264MeSkipThresholds);
    EXPECT_EQ(0u, h.hme.vectors[2]);
    EXPECT_EQ(2, h.X(0));
    EXPECT_EQ(1, h.Y(0));
    /* A skipped propagation leaves the macroblocks between the grid points alone. */
    h.hme.vectors[1] = 0x00070007u;
    ZelHmePropagate(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZEL_TRUE);
    EXPECT_EQ(0x00070007u, h.hme.vectors[1]);
}

/* Macroblock 4 of the first row, whose left grid neighbour (macroblock 2) holds (20, 0). With 8x8 blocks
   that neighbour is a predictor only below cost 9000, and the search starts at zero either way. With
   4x4 blocks it is always one, and its point becomes the start when it matches; a window that the start
   leaves empty keeps the start and its cost. */
TEST(HmeTest, PredictorsStartsAndEmptyWindows)
{
    const uint32_t lambda = 4;
    {
        Pictures_ p(8, 8);
        p.Fill(0, 0);
        Hme_ h(8, 8, 2, 2, 8, lambda);
        h.hme.vectors[2] = 20;
        h.hme.costs[2] = 9000;
        ZelHmeSearchMb(&h.hme, p.cur, p.ref, 4, 0, 0, ZelH264MeSkipThresholds, 8);
        EXPECT_EQ(0u, h.hme.vectors[4]);
        EXPECT_EQ(2 * lambda, h.hme.costs[4]); /* SAD 0 and one bit per zero component */
        h.hme.costs[2] = 8999;
        ZelHmeSearchMb(&h.hme, p.cur, p.ref, 4, 0, 0, ZelH264MeSkipThresholds, 8);
        EXPECT_EQ(0u, h.hme.vectors[4]);
        EXPECT_EQ(lambda * (Bits_(-20) + Bits_(0)), h.hme.costs[4]); /* the bits now count from (20, 0) */
    }
    Pictures_ p(8, 8);
    p.Fill(20, 0);
    Hme_ h(8, 8, 2, 2, 4, lambda);
    h.hme.vectors[2] = 20;
    h.hme.costs[2] = 50000;
    h.hme.maxX[4] = 20; /* the window around (20, 0) is [-2, 0] */
    ZelHmeSearchMb(&h.hme, p.cur, p.ref, 4, 0, 0, ZelH264MeSkipThresholds, 4);
    EXPECT_EQ(20, h.X(4));
    EXPECT_EQ(0, h.Y(4));
    EXPECT_EQ(2 * lambda, h.hme.costs[4]);
    h.hme.maxX[4] = 17; /* [-2, -3]: nothing to search */
    h.hme.costs[4] = 0;
    ZelHmeSearchMb(&h.hme, p.cur, p.ref, 4, 0, 0, ZelH264MeSkipThresholds, 4);
    EXPECT_EQ(20, h.X(4));
    EXPECT_EQ(2 * lambda, h.hme.costs[4]);
}

} // namespace QUILO_UNITY_ID
} // namespace
