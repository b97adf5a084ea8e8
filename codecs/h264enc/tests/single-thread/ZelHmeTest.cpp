/* Hierarchical pre-search on quarter-size pictures: exact shifts, the full search's minimum (with each
   form of the 4x4 window kernel), the window kernel's forms against a plain scan, the predictor's
   neighbours, the skipped rows, propagation and the windows clipped to nothing. */
#include "codecs/h264enc/ZelHme.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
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

/* The 4x4 window kernel's forms this machine runs, the portable one first. */
std::vector<std::pair<const char*, ZelHmeSearch4x4WindowKernel*>> WindowForms_()
{
    const auto& forms = ZelHmeSearch4x4Window_Forms;
    std::vector<std::pair<const char*, ZelHmeSearch4x4WindowKernel*>> out = {{"C", forms.portable}};
    const uint32_t features = ZelKernelMachineFeatures();
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            out.push_back({forms.variants[i].form, forms.variants[i].function});
    return out;
}

/* Puts a form in the slot for the scope. */
struct WindowSlot_
{
    ZelHmeSearch4x4WindowKernel* saved = ZelHmeSearch4x4Window_;
    explicit WindowSlot_(ZelHmeSearch4x4WindowKernel* k) { ZelHmeSearch4x4Window_ = k; }
    ~WindowSlot_() { ZelHmeSearch4x4Window_ = saved; }
};

TEST(HmeTest, EveryShiftInTheRangeIsFoundExactly)
{
    for (const auto& form : WindowForms_())
        for (uint32_t blk : {4u, 8u})
            for (int32_t dy = -8; dy <= 8; dy += 4)
                for (int32_t dx = -8; dx <= 8; ++dx)
                {
                    SCOPED_TRACE(testing::Message() << form.first << " " << blk << "x" << blk << " (" << dx
                                                    << ", " << dy << ")");
                    const WindowSlot_ slot(form.second);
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
    for (const auto& form : WindowForms_())
        for (uint32_t blk : {4u, 8u})
        {
            SCOPED_TRACE(form.first);
            const WindowSlot_ slot(form.second);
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

/* The scan the kernel's forms must reproduce: columns outer, rows inner, a strictly lower cost wins. */
void ScanWindow_(const uint8_t* block, const uint8_t* ref, int32_t stride, uint32_t width, uint32_t height,
                 int32_t mvX, int32_t mvY, uint32_t lambda, uint32_t* bestCost, uint32_t* bestIndex)
{
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t y = 0; y < height; ++y)
        {
            uint32_t sad = 0;
            for (uint32_t i = 0; i < 16; ++i)
                sad += uint32_t(abs(block[i] - ref[ptrdiff_t(y + i / 4) * stride + x + i % 4]));
            const uint32_t cost = 16 * sad + lambda * (Bits_(mvX + int32_t(x)) + Bits_(mvY + int32_t(y)));
            if (cost < *bestCost)
            {
                *bestCost = cost;
                *bestIndex = x * height + y;
            }
        }
}

/* Every window shape up to 17 x 17 (the ranges 4 and 8 and their clipped edges) and a few larger, past
   64 rows too, over random, two-level and flat samples (flat ones tie everywhere, so only the scan order
   decides), with and without lambda and a starting cost that nothing, some or everything beats. The
   reference area ends where the kernel's allowed reads end, so that an over-read shows under
   AddressSanitizer. */
TEST(HmeTest, WindowKernelFormsEqualTheScan)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const auto forms = WindowForms_();
    const uint32_t features = ZelKernelMachineFeatures();
    EXPECT_EQ(1u + (features & ZEL_VIDEO_KERNEL_SSE41 ? 1u : 0u) +
                  (features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u),
              forms.size());
    static const uint32_t kLambdas[] = {0, 1, 4, 58, 1u << 20};
    uint32_t ties = 0;
    for (uint32_t width = 1; width <= 40; width += width < 17 ? 1 : 11)
        for (uint32_t height = 1; height <= 72; height += height < 17 ? 1 : 11)
            for (uint32_t kind = 0; kind < 3; ++kind)
            {
                const int32_t stride = int32_t(width + 15 + rng.Range(0, 9));
                std::vector<uint8_t> ref(size_t(height + 2) * size_t(stride) + width + 15);
                uint8_t block[16];
                const auto sample = [&]() -> uint8_t {
                    return kind == 0   ? uint8_t(rng.Range(0, 255))
                           : kind == 1 ? uint8_t(rng.Range(0, 1) * 255)
                                       : 77;
                };
                for (auto& v : ref)
                    v = sample();
                for (auto& v : block)
                    v = sample();
                const uint32_t lambda = kLambdas[rng.Range(0, ZEL_ARRAY_SIZE(kLambdas) - 1)];
                /* Offsets past the bits table too (beyond 95 whole samples), where the bits are clamped. */
                const int32_t mvX = int32_t(rng.Range(0, 240)) - 120, mvY = int32_t(rng.Range(0, 240)) - 120;
                uint32_t expectedCost = UINT32_MAX, expectedIndex = UINT32_MAX;
                ScanWindow_(block, ref.data(), stride, width, height, mvX, mvY, lambda, &expectedCost,
                            &expectedIndex);
                const uint32_t starts[] = {UINT32_MAX, expectedCost, expectedCost + 1,
                                           expectedCost + rng.Range(0, 4000), 0};
                for (uint32_t start : starts)
                {
                    uint32_t wantCost = start, wantIndex = UINT32_MAX;
                    ScanWindow_(block, ref.data(), stride, width, height, mvX, mvY, lambda, &wantCost,
                                &wantIndex);
                    ties += kind == 2 && lambda == 0 && wantIndex == 0;
                    for (const auto& form : forms)
                    {
                        uint32_t cost = start, index = UINT32_MAX;
                        form.second(block, ref.data(), stride, width, height, mvX, mvY, lambda, &cost,
                                    &index);
                        ASSERT_EQ(wantCost, cost) << form.first << " " << width << "x" << height << " kind "
                                                  << kind << " lambda " << lambda << " start " << start;
                        ASSERT_EQ(wantIndex, index) << form.first << " " << width << "x" << height << " kind "
                                                    << kind << " lambda " << lambda << " start " << start;
                    }
                }
            }
    /* Flat windows without lambda did reach the tie rule: the first candidate stays. */
    EXPECT_GT(ties, 0u);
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

/* A macroblock the search passes over (between the grid points, background, or in the last two rows)
   gets the zero vector and keeps the cost of the last search that took it. With 8x8 blocks a
   background neighbour whose last cost was 9000 or more is then no predictor: macroblock 18 (column 2
   of row 2) takes its top neighbour's (3, 0) rather than its left neighbour's zero, and its zero vector
   costs the bits from (3, 0). */
TEST(HmeTest, MacroblocksNotSearchedKeepTheirCosts)
{
    const uint32_t lambda = 4;
    Pictures_ p(8, 8);
    /* The top two macroblock rows move by (3, 0), the rest stand still. */
    for (int32_t y = -32; y < 4 * 8 + 32; ++y)
        for (int32_t x = -32; x < 4 * 8 + 32; ++x)
        {
            p.cur->luma[ptrdiff_t(y) * p.cur->lumaStride + x] = Texture_(x, y);
            p.ref->luma[ptrdiff_t(y) * p.ref->lumaStride + x] = Texture_(x - (y < 8 ? 3 : 0), y);
        }
    Hme_ h(8, 8, 2, 4, 8, lambda);
    std::fill(h.hme.vectors, h.hme.vectors + h.hme.count, 0x00010001u);
    const struct
    {
        const char* what;
        uint32_t mb;
        uint32_t cost;
    } kept[] = {
        {"background grid point", 16, 20000},
        {"grid point of the last rows", 48, 7777},
        {"between the grid points", 1, 5555},
    };
    for (const auto& k : kept)
        h.hme.costs[k.mb] = k.cost;
    h.hme.bgMarks[16] = 1;
    ZelHmeSearch(&h.hme, p.cur, p.ref, 0, h.hme.count - 1, ZelH264MeSkipThresholds);
    for (const auto& k : kept)
    {
        EXPECT_EQ(0u, h.hme.vectors[k.mb]) << k.what;
        EXPECT_EQ(k.cost, h.hme.costs[k.mb]) << k.what;
    }
    ASSERT_EQ(3, h.X(2));
    ASSERT_EQ(0, h.Y(2));
    ASSERT_LT(h.hme.costs[2], 9000u);
    EXPECT_EQ(0u, h.hme.vectors[18]);
    EXPECT_EQ(lambda * (Bits_(-3) + Bits_(0)), h.hme.costs[18]);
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
