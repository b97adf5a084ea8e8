/*
 * Checks the block cost table, the residual functions and the QP scaling against plain loops,
 * direct kernel calls and worked numbers. The pixels come from a seeded generator, so a failure
 * repeats exactly. Table lookups go by method and by the base-2 logarithms of width and height,
 * and shapes without a kernel answer 0xFFFFFFFF. The kernels must be started, and the table
 * filled, before the first lookup.
 */
#include "codecs/VP9/ZelVp9BlockCost.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Two planes of 64 rows, big enough for a 64x64 block. The stride of 80 exceeds the widest block,
// so a kernel that steps by width instead of stride reads the wrong pixels and fails. Both planes
// take their bytes from different bits of one generator state.
struct Blocks_
{
    static constexpr int32_t kStride = 80;
    std::vector<uint8_t> a = std::vector<uint8_t>(kStride * 64);
    std::vector<uint8_t> b = std::vector<uint8_t>(kStride * 64);
    explicit Blocks_(uint32_t seed)
    {
        for (size_t i = 0; i < a.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            a[i] = static_cast<uint8_t>(seed >> 24);
            b[i] = static_cast<uint8_t>(seed >> 16);
        }
    }
};

// Sizes are logarithms: w = 4 and h = 6 ask for 16x64. Both blocks share one stride.
uint32_t Cost_(uint32_t method, uint32_t w, uint32_t h, const uint8_t* a, const uint8_t* b, int32_t stride)
{
    return ZelVp9BlockCostTable[method][w][h](a, stride, b, stride);
}

// The reference count. A rowStep of 2 takes rows 0, 2, 4 and so on, which is what the half cost
// samples. Bytes widen to int before the subtraction, so negative differences reach abs intact.
uint32_t PlainSad_(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t w, uint32_t h,
                   uint32_t rowStep)
{
    uint32_t sum = 0;
    for (uint32_t r = 0; r < h; r += rowStep)
        for (uint32_t c = 0; c < w; ++c)
            sum += static_cast<uint32_t>(abs(a[r * stride + c] - b[r * stride + c]));
    return sum;
}

TEST(ZelVp9BlockCost, TableCases)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9BlockCostTablesInit();
    Blocks_ x(5);
    const uint8_t* a = x.a.data();
    const uint8_t* b = x.b.data();
    const int32_t s = Blocks_::kStride;
    EXPECT_EQ(0xFFFFFFFFu, Cost_(ZEL_VP9_COST_SAD, 4, 6, a, b, s)) << "16x64 has no kernel";
    EXPECT_EQ(0xFFFFFFFFu, Cost_(ZEL_VP9_COST_SATD, 1, 1, a, b, s));
    EXPECT_EQ(0xFFFFFFFFu, Cost_(ZEL_VP9_COST_HALF, 0, 0, a, b, s));
    /* Every shape of every method against a plain count where one exists. */
    for (uint32_t w = 1; w <= 6; ++w)
        for (uint32_t h = 1; h <= 6; ++h)
        {
            const uint32_t width = 1u << w, height = 1u << h;
            // Kernels cover squares and 2:1 shapes with sides from 4 to 64. The tiny shapes are
            // 2x2, 2x4 and 4x2, checked for SAD but not for half cost. Anything else, such as 8x2
            // or 64x16, must give the no-kernel value.
            const bool kernel = (w == h || w == h + 1 || h == w + 1) && w >= 2 && h >= 2;
            const bool tiny = w <= 2 && h <= 2 && !(w == 2 && h == 2);
            if (!kernel && !tiny)
            {
                EXPECT_EQ(0xFFFFFFFFu, Cost_(ZEL_VP9_COST_SAD, w, h, a, b, s)) << width << "x" << height;
                continue;
            }
            EXPECT_EQ(PlainSad_(a, b, s, width, height, 1), Cost_(ZEL_VP9_COST_SAD, w, h, a, b, s))
                << width << "x" << height;
            if (kernel)
            {
                // Square and tall shapes count the even rows and double the sum to stay on the
                // full SAD's scale. Shapes twice as wide as high count all rows, with no doubling.
                const uint32_t half = w == h + 1 ? PlainSad_(a, b, s, width, height, 1)
                                                 : 2 * PlainSad_(a, b, s, width, height, 2);
                EXPECT_EQ(half, Cost_(ZEL_VP9_COST_HALF, w, h, a, b, s)) << width << "x" << height;
            }
        }
    /* Blocks that differ only in odd rows: no half cost. */
    std::vector<uint8_t> odd(x.a);
    // XOR with a nonzero value changes each byte it touches, so a single odd row read by the half
    // cost would make it nonzero.
    for (uint32_t r = 1; r < 64; r += 2)
        for (uint32_t c = 0; c < 64; ++c)
            odd[r * s + c] ^= 0x5A;
    EXPECT_EQ(0u, Cost_(ZEL_VP9_COST_HALF, 4, 4, a, odd.data(), s));
    EXPECT_EQ(0u, Cost_(ZEL_VP9_COST_HALF, 6, 6, a, odd.data(), s));
    EXPECT_NE(0u, Cost_(ZEL_VP9_COST_HALF, 5, 4, a, odd.data(), s)) << "wide shapes take every row";
    /* SATD of 32x16 is its halves' 16x16 costs, each four 8x8 Hadamard costs. */
    uint32_t quarters = 0;
    // Walks the 32x16 block as two rows of four 8x8 blocks: k = 5 lies at column 8, row 8.
    for (uint32_t k = 0; k < 8; ++k)
        quarters += ZelHad8x8_(a + (k / 4) * 8 * s + (k % 4) * 8, s, b + (k / 4) * 8 * s + (k % 4) * 8, s);
    EXPECT_EQ(quarters, Cost_(ZEL_VP9_COST_SATD, 5, 4, a, b, s));
    EXPECT_EQ(Cost_(ZEL_VP9_COST_SATD, 4, 4, a, b, s) + Cost_(ZEL_VP9_COST_SATD, 4, 4, a + 16, b + 16, s),
              Cost_(ZEL_VP9_COST_SATD, 5, 4, a, b, s));
    EXPECT_EQ(ZelSsd16x32_(a, s, b, s), Cost_(ZEL_VP9_COST_SSD, 4, 5, a, b, s));
    // Indices 1 and 2 mean 2x4, compared with the general function that takes its sizes as
    // arguments.
    EXPECT_EQ(ZelSsdWxH_(a, s, b, s, 2, 4), Cost_(ZEL_VP9_COST_SSD, 1, 2, a, b, s));
}

TEST(ZelVp9BlockCost, ResidualsOfEveryShape)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    Blocks_ x(9);
    const int32_t s = Blocks_::kStride;
    for (uint32_t w : {4u, 8u, 12u, 16u, 32u, 64u})
        for (uint32_t h : {4u, 8u, 16u, 32u, 64u})
        {
            // 0x7777 is far outside the -255 to 255 that a byte difference can reach, so a cell
            // written outside the block shows up.
            std::vector<int16_t> difference(64 * 64, 0x7777);
            ZelVp9DiffWxH(x.a.data(), s, x.b.data(), s, difference.data(), 64, w, h);
            std::vector<uint8_t> rebuilt(64 * s, 0);
            // Adding a - b back onto b must return a exactly. No sum leaves the byte range here,
            // which is why clipping has its own case below.
            ZelVp9AddResidualWxH(x.b.data(), s, difference.data(), 64, rebuilt.data(), s, w, h);
            for (uint32_t r = 0; r < 64; ++r)
                for (uint32_t c = 0; c < 64; ++c)
                {
                    const bool inside = r < h && c < w;
                    ASSERT_EQ(inside ? x.a[r * s + c] - x.b[r * s + c] : 0x7777, difference[r * 64 + c])
                        << w << "x" << h << " at " << c << "," << r;
                    ASSERT_EQ(inside ? x.a[r * s + c] : 0, rebuilt[r * s + c]) << w << "x" << h;
                }
        }
    /* Clipping at both ends. */
    const uint8_t prediction[16] = {250, 250, 3, 3, 250, 250, 3, 3, 250, 250, 3, 3, 250, 250, 3, 3};
    // The first four sums are 260, -50, -7 and 303, which must clip to 255, 0, 0 and 255.
    const int16_t residual[16] = {10, -300, -10, 300, 10, -300, -10, 300,
                                  10, -300, -10, 300, 10, -300, -10, 300};
    uint8_t out[16];
    ZelVp9AddResidualWxH(prediction, 4, residual, 4, out, 4, 4, 4);
    EXPECT_EQ(255, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(0, out[2]);
    EXPECT_EQ(255, out[3]);
}

/* Each delta's factor is about 2^(d/3): exact at multiples of 3, a listed fraction between them; only the
   low bytes of the two indices count, the product wraps at 32 bits and deltas past the ends take the ends'. */
TEST(ZelVp9BlockCost, ScaleByQpDelta)
{
    // Delta is a - b. For 1 - 0 the factor is 5/4, so 400 gives 500; for 0 - 12 it is 1/16, so
    // 1600 gives 100 and 15 gives 0. With a delta of 3, 0x80000001 doubles to 0x100000002 and
    // keeps just the 2. A delta of 40 scales like 19, and -40 like -12.
    const struct
    {
        int32_t a, b;
        uint32_t value, scaled;
    } cases[] = {
        {0, 12, 1600, 100},     {0, 11, 6400, 500},     {0, 10, 3200, 300},    {0, 9, 800, 100},
        {0, 8, 3200, 500},      {0, 7, 1600, 300},      {0, 6, 400, 100},      {0, 5, 1600, 500},
        {0, 4, 3200, 1300},     {0, 3, 200, 100},       {0, 2, 800, 500},      {0, 1, 400, 300},
        {7, 7, 1234, 1234},     {1, 0, 400, 500},       {2, 0, 200, 300},      {3, 0, 100, 200},
        {4, 0, 200, 500},       {5, 0, 100, 300},       {6, 0, 100, 400},      {7, 0, 100, 500},
        {8, 0, 400, 2500},      {9, 0, 100, 800},       {10, 0, 100, 1000},    {11, 0, 200, 2500},
        {12, 0, 100, 1600},     {13, 0, 100, 2000},     {14, 0, 100, 2500},    {15, 0, 100, 3200},
        {16, 0, 100, 4000},     {17, 0, 100, 5100},     {18, 0, 100, 6400},    {19, 0, 100, 8100},
        {256 + 3, 512, 100, 200}, /* low bytes only */ {3, 0, 0x80000001u, 2}, /* wraps */
        {40, 0, 100, 8100},     {0, 40, 1600, 100},     /* held to the ends */
        {0, 12, 15, 0},         /* shifted out */
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.scaled, ZelVp9ScaleByQpDelta_(c.value, c.a, c.b)) << c.a << " - " << c.b << " of " << c.value;
}

} // namespace QUILO_UNITY_ID
} // namespace
