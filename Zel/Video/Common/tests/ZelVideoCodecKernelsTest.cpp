/*
 * Checks block kernels for residual, distortion, temporal filter, dynamic range and black level
 * work against hand-computed numbers, naive loops and libyuv. Kernels with several implementations
 * are reached through Forms_, which pairs a name with a function pointer so that a failure message
 * tells which implementation broke. Kernels with a single function are called directly. The
 * fixture initializes the common video library before a test body and uninitializes it afterwards,
 * so kernel calls belong inside TEST_F bodies. Random input comes from generators with fixed
 * seeds, which makes a failing run repeatable.
 */
#include "Zel/Video/Common/ZelVideoDistortionKernels.h"
#include "Zel/Video/Common/ZelVideoResidualKernels.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <gtest/gtest.h>
#include <libyuv/compare.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// A failed initialization is fatal in SetUp, so googletest skips the test body but still calls
// TearDown.
class ZelVideoCodecKernels : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelVideoCommonInitialize()); }
    void TearDown() override { ZelVideoCommonUninitialize(); }
};

/* The portable form and every variant this processor runs. */
template <typename Kernel>
std::vector<std::pair<std::string, Kernel*>> Forms_(const ZelVideoKernelForms<Kernel>& forms)
{
    // The portable form has to stay first: the overlap test takes the first entry's output as its
    // reference, and several tests recognize it by the name "C".
    std::vector<std::pair<std::string, Kernel*>> all = {{"C", forms.portable}};
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    // A variant is added only when the processor has every feature bit it asks for. One that needs
    // two features is left out if just one is present, because calling it could execute an
    // unsupported instruction.
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            all.push_back({forms.variants[i].form, forms.variants[i].function});
    return all;
}

// Keeps the low 8 bits of each draw. The generator is taken by reference, so consecutive calls
// continue one sequence and two buffers filled in a row get different data.
std::vector<uint8_t> Random8_(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v)
        x = static_cast<uint8_t>(rng());
    return v;
}

/* Residual add, difference and average. */

TEST_F(ZelVideoCodecKernels, AddsClipOrWrapAsDefined)
{
    struct Case
    {
        // One sum under three rules: clip8 clamps to 0..255, wrap16 keeps the low 16 bits as a
        // signed value, and clip255 clamps to -255..255. For 3 + -10 they are 0, -7 and -7. Where
        // a lies outside 0..255 it can't be an 8-bit prediction, so clip8 is a filler that is not
        // compared.
        int16_t a, b, clip8, wrap16, clip255;
    };
    const Case cases[] = {{250, 10, 255, 260, 255},    {3, -10, 0, -7, -7},        {200, 100, 255, 300, 255},
                          {-200, -100, 0, -300, -255}, {32767, 1, 0, -32768, 255}, {0, 0, 0, 0, 0}};
    for (const Case& k : cases)
    {
        // Clamping first keeps the cast in range for the cases whose a is no byte value; their
        // pred is never given to a kernel.
        const uint8_t pred = static_cast<uint8_t>(k.a < 0 ? 0 : (k.a > 255 ? 255 : k.a));
        std::vector<uint8_t> p(64 * 64, pred), d8(64 * 64);
        std::vector<int16_t> a(64 * 64, k.a), b(64 * 64, k.b), d16(64 * 64);
        if (k.a >= 0 && k.a <= 255)
        {
            for (auto& f : Forms_(ZelAdd4x4_Forms))
            {
                // The blocks are uniform, so looking at the last sample is enough to show that the
                // kernel got to the end of the block with the right value.
                f.second(p.data(), 4, b.data(), 4, d8.data(), 4);
                EXPECT_EQ(k.clip8, d8[15]) << f.first << " " << k.a << " + " << k.b;
            }
        }
        for (auto& f : Forms_(ZelAdd8x8Int16_Forms))
        {
            f.second(a.data(), 8, b.data(), 8, d16.data(), 8);
            EXPECT_EQ(k.wrap16, d16[63]) << f.first << " " << k.a << " + " << k.b;
        }
        /* The SIMD clipping add wraps first, so it promises its result only while a + b fits in 16 bits. */
        for (auto& f : Forms_(ZelAdd4x4Int16Clip_Forms))
        {
            // Both operands are promoted to int, so 32767 + 1 is 32768 here and the test for
            // leaving 16 bits can't itself wrap.
            if (f.first != "C" && k.a + k.b > 32767)
                continue;
            f.second(a.data(), 4, b.data(), 4, d16.data(), 4);
            EXPECT_EQ(k.clip255, d16[15]) << f.first << " " << k.a << " + " << k.b;
        }
    }
}

/* The SIMD adds work in 16 bits: a sum past 32767 wraps negative and is stored as 0. */
TEST_F(ZelVideoCodecKernels, AddBeyondSixteenBitsIsThePortableFormsOnly)
{
    // 1 + 32767 is 32768, the smallest sum that no longer fits. The portable form clamps it to
    // 255.
    std::vector<uint8_t> pred(64, 1), dst(64);
    std::vector<int16_t> residual(64, 32767);
    for (auto& f : Forms_(ZelAdd8x8_Forms))
    {
        f.second(pred.data(), 8, residual.data(), 8, dst.data(), 8);
        EXPECT_EQ(f.first == "C" ? 255 : 0, dst[0]) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, PortableResidualKernelsEqualNaiveLoops)
{
    std::mt19937 rng(7);
    // Wider than the largest block, so a kernel that steps by its width instead of the pitch reads
    // the wrong samples from the second row on.
    const int32_t pitch = 70;
    std::vector<uint8_t> src = Random8_(rng, 64 * pitch), pred = Random8_(rng, 64 * pitch);
    std::vector<int16_t> res(64 * pitch), out(64 * pitch);
    std::vector<uint8_t> out8(64 * pitch);
    // Residuals run from -600 to 599, far enough to push sums below 0 and above 255 whatever the
    // prediction is. The inner cast to a signed type must come before the subtraction, or small
    // draws would wrap as unsigned numbers.
    for (int16_t& r : res)
        r = static_cast<int16_t>(static_cast<int32_t>(rng() % 1200) - 600);
    struct Case
    {
        uint32_t n;
        ZelAddBlockKernel* add;
        ZelDiffBlockKernel* diff;
    };
    // The 64x64 entry has no difference kernel, hence the NULL that the loop tests before calling
    // or comparing.
    const Case cases[] = {{4, ZelAdd4x4_Forms.portable, ZelDiff4x4_Forms.portable},
                          {8, ZelAdd8x8_Forms.portable, ZelDiff8x8_Forms.portable},
                          {16, ZelAdd16x16_Forms.portable, ZelDiff16x16_Forms.portable},
                          {32, ZelAdd32x32_Forms.portable, ZelDiff32x32_Forms.portable},
                          {64, ZelAdd64x64_Forms.portable, NULL}};
    for (const Case& k : cases)
    {
        k.add(pred.data(), pitch, res.data(), pitch, out8.data(), pitch);
        if (k.diff != NULL)
            k.diff(src.data(), pitch, pred.data(), pitch, out.data(), pitch);
        for (uint32_t r = 0; r < k.n; ++r)
            for (uint32_t c = 0; c < k.n; ++c)
            {
                // Signed index into pitch-spaced rows; the same position is used in all the
                // buffers because they share one pitch.
                const int32_t i = static_cast<int32_t>(r) * pitch + static_cast<int32_t>(c);
                ASSERT_EQ(std::min(255, std::max(0, pred[i] + res[i])), out8[i])
                    << k.n << " at " << c << "," << r;
                if (k.diff != NULL)
                {
                    ASSERT_EQ(src[i] - pred[i], out[i]) << k.n << " at " << c << "," << r;
                }
            }
    }
    // A width of 5 and a height of 3 match no fixed block size. The sample compared is the bottom
    // right one, column 4 of row 2.
    ZelDiffWxH_(src.data(), pitch, pred.data(), pitch, out.data(), pitch, 5, 3);
    EXPECT_EQ(src[2 * pitch + 4] - pred[2 * pitch + 4], out[2 * pitch + 4]);
}

/* Packed layouts: the value at (c, r) lands in its sub-block, and the sums are the sub-blocks'. */
TEST_F(ZelVideoCodecKernels, PackedDifferencesLandInTheirSubBlocks)
{
    std::vector<uint8_t> white(8 * 8, 255), black(64, 0), src(16 * 16), pred(16 * 16, 0);
    for (uint32_t i = 0; i < 256; ++i)
        src[i] = static_cast<uint8_t>(i);
    for (auto& f : Forms_(ZelDiff8x8PitchDst4_Forms))
    {
        std::vector<int16_t> dst(64, 0);
        int16_t sums[4] = {};
        // The prediction has no pitch argument, as it is packed at the block's width. A 4x4
        // sub-block of differences of 255 sums to 16 x 255 = 4080.
        f.second(white.data(), 8, black.data(), dst.data(), sums);
        for (int16_t v : dst)
            ASSERT_EQ(255, v) << f.first;
        for (int16_t s : sums)
            EXPECT_EQ(4080, s) << f.first;
        /* A source whose sample is its position tells where each difference goes. */
        f.second(src.data(), 16, pred.data(), dst.data(), sums);
        // Column 5 of row 6 falls in sub-block 3 (bottom right), at column 1 of its row 2: 16 x 3
        // + 4 x 2 + 1 = 57.
        EXPECT_EQ(6 * 16 + 5, dst[57]) << f.first;
        // The index is 16 samples per sub-block, with sub-blocks in raster order, plus 4 per row
        // inside the sub-block. Since the prediction is 0, a difference equals the source position
        // and a misplaced one shows up as a wrong value.
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 8; ++c)
                ASSERT_EQ(static_cast<int16_t>(r * 16 + c),
                          dst[16 * (2 * (r / 4) + c / 4) + 4 * (r % 4) + c % 4])
                    << f.first;
    }
    for (auto& f : Forms_(ZelDiff16x16PitchDst8_Forms))
    {
        std::vector<int16_t> dst(256, 0);
        f.second(src.data(), 16, pred.data(), dst.data());
        // Same layout with 8x8 sub-blocks of 64 samples. Column 10 of row 9 goes to 64 x 3 + 8 x 1
        // + 2 = 202 and holds 9 x 16 + 10 = 154.
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t c = 0; c < 16; ++c)
                ASSERT_EQ(static_cast<int16_t>(r * 16 + c),
                          dst[64 * (2 * (r / 8) + c / 8) + 8 * (r % 8) + c % 8])
                    << f.first;
    }
    /* The residual prediction is packed like the prediction, not like the output. */
    std::vector<uint8_t> ten(64, 10), three(64, 3);
    std::vector<int16_t> residualPred(64, 0);
    // Index 53 is column 5 of row 6 in a plain 8-wide block, while its result is expected at 57 in
    // the sub-block layout. There 10 - 3 - 2 = 5, and its neighbour without a residual stays at 10
    // - 3 = 7.
    residualPred[6 * 8 + 5] = 2;
    for (auto& f : Forms_(ZelDiff8x8Uint8WithUint8Int16PitchDst4_Forms))
    {
        std::vector<int16_t> dst(64, 0);
        int16_t sums[4] = {};
        f.second(ten.data(), 8, three.data(), residualPred.data(), dst.data(), sums);
        EXPECT_EQ(5, dst[57]) << f.first;
        EXPECT_EQ(7, dst[56]) << f.first;
        // Sub-block 0 sums to 16 x 7 = 112; sub-block 3 holds the one residual of 2 and so sums to
        // 110.
        EXPECT_EQ(112, sums[0]) << f.first;
        EXPECT_EQ(110, sums[3]) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, AverageRoundsHalvesUp)
{
    const uint8_t a[] = {1, 0, 255, 7}, b[] = {2, 255, 255, 8};
    for (auto& f : Forms_(ZelAverage_Forms))
    {
        uint8_t d[4] = {};
        // One pitch serves both sources. The result is (a + b + 1) >> 1, so 0 and 255 give 128 and
        // 7 and 8 give 8.
        f.second(a, b, 4, d, 4, 4, 1);
        EXPECT_EQ(2, d[0]) << f.first;
        EXPECT_EQ(128, d[1]) << f.first;
        EXPECT_EQ(255, d[2]) << f.first;
        EXPECT_EQ(8, d[3]) << f.first;
    }
}

/* The two-block add averages with halves going up, also in place over its second source, and the
   8-bit sum must not saturate on the way. */
TEST_F(ZelVideoCodecKernels, AddWxHUint8AveragesRoundingUp)
{
    uint8_t a[2 * 8] = {1, 0, 255, 7, 200, 0, 99, 99, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t b[2 * 8] = {2, 255, 255, 8, 100, 0, 98, 100, 3, 5, 7, 9, 11, 13, 15, 17};
    // Two rows of three, taken from sources with a pitch of 8 and packed at 3. In the second row 4
    // and 5 average to 5, and 5 and 7 to 6.
    const uint8_t expected[2 * 3] = {2, 128, 255, 3, 5, 6};
    uint8_t d[2 * 3] = {};
    ZelAddWxHUint8_(a, 8, b, 8, d, 3, 3, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], d[i]) << i;
    // 200 + 100 = 300 doesn't fit in 8 bits but must still average to 150; saturating the sum at
    // 255 would lead to 128 at most. The destination is the second source itself, so a sample has
    // to be read before it is overwritten.
    ZelAddWxHUint8_(a + 4, 8, b + 4, 8, b + 4, 8, 4, 1);
    EXPECT_EQ(150, b[4]);
    EXPECT_EQ(0, b[5]);
    EXPECT_EQ(99, b[6]);
    EXPECT_EQ(100, b[7]);
    EXPECT_EQ(3, b[8]); /* the next row is outside the height */
    uint8_t untouched[4] = {9, 9, 9, 9};
    // A width or a height of 0 is a valid request that writes nothing.
    ZelAddWxHUint8_(a, 8, b, 8, untouched, 4, 0, 1);
    ZelAddWxHUint8_(a, 8, b, 8, untouched, 4, 4, 0);
    EXPECT_EQ(9, untouched[0]);
}

/* A destination row that overlaps a source row gives every form the portable result, whose samples
   are averaged one by one in order; rows apart are the same for any width. */
TEST_F(ZelVideoCodecKernels, AverageIntoAnOverlappingRowMatchesThePortableForm)
{
    struct Case
    {
        uint32_t width;
        int32_t dstOffset; /* from the first source's start, in one buffer */
    } cases[] = {{40, 1}, {40, -3}, {33, 17}, {64, 31}, {40, 200}, {21, 100}};
    // Offsets 1, 17 and 31 put the destination ahead inside the first source, where earlier
    // results are read back as later input. With -3 the writes trail the reads. An offset of 200
    // starts at 328 and overlaps the second source, which starts at 300, while 100 with a width of
    // 21 touches neither.
    const auto forms = Forms_(ZelAverage_Forms);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> expected;
        for (auto& f : forms)
        {
            // Refilled for each form, because an overlapping call changes its own sources. The
            // step of 37 is odd, so no value repeats within 256 bytes and a shifted read can't go
            // unnoticed.
            std::vector<uint8_t> buffer(512);
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = static_cast<uint8_t>(i * 37 + 11);
            uint8_t* first = buffer.data() + 128;
            const uint8_t* second = buffer.data() + 300;
            f.second(first, second, 0, first + c.dstOffset, 0, c.width, 1);
            // The portable form runs first and supplies the reference. Comparing the whole buffer
            // also catches writes outside the destination row.
            if (expected.empty())
                expected = buffer;
            else
                EXPECT_EQ(expected, buffer) << f.first << " width " << c.width << " offset " << c.dstOffset;
        }
    }
}

/* Block distortion. */

TEST_F(ZelVideoCodecKernels, LargestBlocksFitIn32Bits)
{
    // The largest possible difference at each of 4096 samples: 4096 x 255 = 1044480 for the SAD
    // and 4096 x 65025 = 266342400 for the SSD. Both are far past 16 bits, so an accumulator lane
    // that is too narrow would overflow here.
    std::vector<uint8_t> white(64 * 64, 255), black(64 * 64, 0);
    for (auto& f : Forms_(ZelSad64x64_Forms))
        EXPECT_EQ(1044480u, f.second(white.data(), 64, black.data(), 64)) << f.first;
    for (auto& f : Forms_(ZelSsd64x64_Forms))
        EXPECT_EQ(266342400u, f.second(white.data(), 64, black.data(), 64)) << f.first;
}

/* Every fixed size against a naive sum, and the SSDs against libyuv's. */
TEST_F(ZelVideoCodecKernels, SadAndSsdOfEverySizeEqualReferences)
{
    std::mt19937 rng(11);
    const int32_t pitch = 80;
    std::vector<uint8_t> a = Random8_(rng, 64 * pitch), b = Random8_(rng, 64 * pitch);
    struct Case
    {
        uint32_t w, h;
        // SAD and SSD kernels share one signature, so a single function type serves both columns.
        ZelSadBlockKernel* sad;
        ZelSadBlockKernel* ssd;
    };
// Builds the function names from the size, which keeps the size and its two kernels from getting
// out of step in the table.
#define SIZE_(W, H)                                                                                          \
    {                                                                                                        \
        W, H, ZelSad##W##x##H##_, ZelSsd##W##x##H##_                                                         \
    }
    const Case cases[] = {SIZE_(4, 4),   SIZE_(4, 8),   SIZE_(8, 4),   SIZE_(8, 8),   SIZE_(8, 16),
                          SIZE_(16, 8),  SIZE_(16, 16), SIZE_(16, 32), SIZE_(32, 16), SIZE_(32, 32),
                          SIZE_(32, 64), SIZE_(64, 32), SIZE_(64, 64)};
#undef SIZE_
    for (const Case& k : cases)
    {
        uint32_t sad = 0;
        for (uint32_t r = 0; r < k.h; ++r)
            for (uint32_t c = 0; c < k.w; ++c)
                sad += static_cast<uint32_t>(abs(a[r * pitch + c] - b[r * pitch + c]));
        EXPECT_EQ(sad, k.sad(a.data(), pitch, b.data(), pitch)) << k.w << "x" << k.h;
        EXPECT_EQ(sad, ZelSadWxH_(a.data(), pitch, b.data(), pitch, k.w, k.h));
        // libyuv returns a 64-bit sum, and it is kept that wide so that the comparison doesn't
        // truncate the reference.
        const uint64_t ssd = libyuv::ComputeSumSquareErrorPlane(a.data(), pitch, b.data(), pitch,
                                                                static_cast<int>(k.w), static_cast<int>(k.h));
        EXPECT_EQ(ssd, k.ssd(a.data(), pitch, b.data(), pitch)) << k.w << "x" << k.h;
    }
    // An empty block has a distance of 0.
    EXPECT_EQ(0u, ZelSadWxH_(a.data(), pitch, b.data(), pitch, 0, 5));
    // With a single row the pitch is never needed to find a next one, so the 16x1 call passes 0
    // and the 4x1 kernel takes no pitch at all.
    EXPECT_EQ(ZelSadWxH_(a.data(), pitch, b.data(), pitch, 16, 1), ZelSad16x1_(a.data(), 0, b.data(), 0));
    EXPECT_EQ(ZelSadWxH_(a.data(), pitch, b.data(), pitch, 4, 1), ZelSad4x1_(a.data(), b.data()));
}

/* H d H^T with H built from its definition, to check the butterflies against a matrix product. */
uint32_t NaiveHadamard_(const std::vector<int32_t>& d, uint32_t n)
{
    // The sign at (i, j) is negative when i and j share an odd number of set bits: 3 and 1 share
    // one, giving -1, while 3 and 3 share two, giving 1. The matrix is symmetric and left
    // unnormalized, so scaling happens only at the return.
    std::vector<int32_t> h(n * n), t(n * n, 0);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
            h[i * n + j] = (__builtin_popcount(i & j) & 1) ? -1 : 1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            int32_t v = 0;
            // Computes one coefficient straight from the double sum, at n^4 steps for the whole
            // block. That is slow but shares no structure with a butterfly, so the same mistake is
            // unlikely in both.
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t l = 0; l < n; ++l)
                    v += h[i * n + k] * d[k * n + l] * h[j * n + l];
            sum += static_cast<uint32_t>(abs(v));
        }
    // The scale depends on the size: half the sum for 4x4 and a quarter for 8x8, each rounded to
    // nearest with halves going up. A kernel has to match this rounding exactly.
    return n == 4 ? (sum + 1) >> 1 : (sum + 2) >> 2;
}

TEST_F(ZelVideoCodecKernels, HadamardEqualsTheMatrixProduct)
{
    struct Case
    {
        uint32_t n;
        const ZelVideoKernelForms<ZelSadBlockKernel>* forms;
        // A flat difference of 1 leaves only the first coefficient, 16 for 4x4 or 64 for 8x8. A
        // single differing sample gives every coefficient a magnitude of 1, which adds up to the
        // same 16 or 64. After scaling, both cases come to 8 and 16.
        uint32_t flat, single;
    };
    const Case cases[] = {{4, &ZelHad4x4_Forms, 8, 8}, {8, &ZelHad8x8_Forms, 16, 16}};
    std::mt19937 rng(5);
    for (const Case& k : cases)
        for (auto& f : Forms_(*k.forms))
        {
            std::vector<uint8_t> a(64, 21), b(64, 20);
            EXPECT_EQ(k.flat, f.second(a.data(), 8, b.data(), 8)) << f.first << " " << k.n;
            std::vector<uint8_t> c(64, 20);
            // Column 3 of row 2 lies inside the 4x4 block as well as the 8x8 one, so both sizes
            // see the difference.
            c[2 * 8 + 3] = 21;
            EXPECT_EQ(k.single, f.second(c.data(), 8, b.data(), 8)) << f.first << " " << k.n;
            for (int t = 0; t < 20; ++t)
            {
                std::vector<uint8_t> x = Random8_(rng, 64), y = Random8_(rng, 64);
                std::vector<int32_t> d(k.n * k.n);
                for (uint32_t r = 0; r < k.n; ++r)
                    for (uint32_t col = 0; col < k.n; ++col)
                        d[r * k.n + col] = x[r * 8 + col] - y[r * 8 + col];
                ASSERT_EQ(NaiveHadamard_(d, k.n), f.second(x.data(), 8, y.data(), 8))
                    << f.first << " " << k.n;
            }
        }
    std::vector<uint8_t> a(16 * 16, 21), b(16 * 16, 20);
    // Four 8x8 blocks with a flat difference of 1 contribute 16 each, or 64 together.
    EXPECT_EQ(4 * 16u, ZelSATD16x16Blk_(a.data(), 16, b.data(), 16));
}

TEST_F(ZelVideoCodecKernels, SmallerDistortionKernelsFollowTheirDefinitions)
{
    /* Int16 SSD clips each difference to -4096..4095 before squaring. */
    std::vector<int16_t> a(12 * 3, 0), b(12 * 3, 0);
    // With a pitch of 12, index 13 is column 1 of row 1. The differences 5000 and -5000 clip to
    // 4095 and -4096, and the unequal limits make the two squares differ.
    a[0] = 5000;
    a[13] = -5000;
    for (auto& f : Forms_(ZelSsdWxHInt16_Forms))
    {
        EXPECT_EQ(4095u * 4095u + 4096u * 4096u, f.second(a.data(), 12, b.data(), 12, 12, 3)) << f.first;
        EXPECT_EQ(0u, f.second(a.data(), 12, b.data(), 12, 0, 3)) << f.first;
    }
    /* Two 16-bit SADs in one value: with and without the residual prediction. */
    std::vector<uint8_t> src(256, 100), pred(256, 50);
    std::vector<int16_t> rp(256, -10);
    // The upper half is the SAD with the residual prediction, 256 x |100 - 50 + 10| = 15360, and
    // the lower half the one without, 256 x 50 = 12800. Either half has to stay below 65536 to
    // remain separate.
    EXPECT_EQ(15360u * 65536u + 12800u,
              ZelDualSad16x16Uint8WithUint8AndUint8Int16_(src.data(), 16, pred.data(), 16, rp.data(), 16));
    /* The lowest prediction against the brightest source: a distance of 33023, past 16 signed bits. */
    std::vector<uint8_t> bright(256, 255), dark(256, 0);
    std::vector<int16_t> lowest(256, -32768);
    for (auto& f : Forms_(ZelSad16x16Uint8WithUint8Int16_Forms))
    {
        EXPECT_EQ(15360u, f.second(src.data(), 16, pred.data(), 16, rp.data(), 16)) << f.first;
        EXPECT_EQ(33023u * 256u, f.second(bright.data(), 16, dark.data(), 16, lowest.data(), 16)) << f.first;
    }
    std::vector<uint8_t> one(64, 1), two(64, 2), zero(64, 0);
    // 1 and 2 average to 2 with rounding up, so 64 samples against 0 give 128; rounding down would
    // give 64.
    for (auto& f : Forms_(ZelAverageThenSad_Forms))
        EXPECT_EQ(128u, f.second(one.data(), 8, two.data(), 8, zero.data(), 8, 8, 8)) << f.first;
    std::vector<uint8_t> tens(16, 10), twelves(16, 12);
    // 16 samples that differ by 2 give 32 in both argument orders, so the sign of the difference
    // doesn't matter.
    EXPECT_EQ(32u, ZelAbsDiffSum_(tens.data(), 4, twelves.data(), 4, 4, 4));
    EXPECT_EQ(32u, ZelAbsDiffSum_(twelves.data(), 4, tens.data(), 4, 4, 4));
    // 2 to 16 add up to 135 and the -1 brings it to 134. The negative entry shows that samples are
    // taken as signed before the sum is returned as 16 unsigned bits.
    const int16_t block[16] = {-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(static_cast<uint16_t>(134), ZelSum4x4Int16_(block, 4));
}

TEST_F(ZelVideoCodecKernels, PackedCandidatesGetOneSadEach)
{
    std::mt19937 rng(3);
    // Both buffers are aligned to 16 bytes, and candidates follow each other every 16 bytes.
    alignas(16) uint8_t block[16];
    alignas(16) uint8_t candidates[256];
    for (uint8_t& b : block)
        b = static_cast<uint8_t>(rng());
    for (uint8_t& c : candidates)
        c = static_cast<uint8_t>(rng());
    // Candidate 2 becomes an exact copy of the block. Its SAD is 0, the lowest possible, so the
    // returned value is known in advance for both kernels below.
    memcpy(candidates + 32, block, 16);
    for (auto& f : Forms_(ZelSad4x4Fast_Forms))
    {
        // This kernel fills nine results, reading each 16-byte candidate as a 4x4 block with a
        // pitch of 4. The 16x1 kernel reads the same bytes as single rows and fills sixteen.
        uint32_t sads[9];
        EXPECT_EQ(0u, f.second(block, candidates, sads)) << f.first;
        EXPECT_EQ(0u, sads[2]) << f.first;
        for (uint32_t k = 0; k < 9; ++k)
            EXPECT_EQ(ZelSadWxH_(block, 4, candidates + 16 * k, 4, 4, 4), sads[k]) << f.first << " " << k;
    }
    for (auto& f : Forms_(ZelSad16x1_x16_Forms))
    {
        uint32_t sads[16];
        EXPECT_EQ(0u, f.second(block, candidates, sads)) << f.first;
        for (uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(ZelSad16x1_(block, 0, candidates + 16 * k, 0), sads[k]) << f.first << " " << k;
    }
}

/* Temporal filter. */

struct Macroblock_
{
    // Plane 0 is 16x16 luma and planes 1 and 2 are 8x8 chroma, packed at pitches 16 and 8. Outputs
    // and scratch start as 0xEE, a value no test uses as a sample, so an unwritten byte can be
    // told from a written one. blockDiff starts nonzero so that a result of 0 proves it was
    // stored.
    std::vector<uint8_t> cur[3], prev[3], out[3];
    uint8_t scratch[256];
    uint32_t blockDiff = 12345;

    Macroblock_(uint8_t c, uint8_t p)
    {
        for (uint32_t i = 0; i < 3; ++i)
        {
            const size_t n = i == 0 ? 256 : 64;
            cur[i].assign(n, c);
            prev[i].assign(n, p);
            out[i].assign(n, 0xEE);
        }
        memset(scratch, 0xEE, sizeof(scratch));
    }
    // Passes the planes with their packed pitches. The default slope of 0 leaves luma unmapped, so
    // blend results can be compared with plain sample values.
    uint32_t Run(ZelTFilterKernel* k, const ZelSharedPtr* config, uint8_t slope = 0)
    {
        return k(config, cur[0].data(), cur[1].data(), cur[2].data(), 16, 8, prev[0].data(), prev[1].data(),
                 prev[2].data(), 16, 8, out[0].data(), out[1].data(), out[2].data(), 16, 8, &blockDiff, 16,
                 235, 16, slope, scratch);
    }
};

/* on, limits Y/Cb/Cr, block thresholds luma/chroma, sample thresholds (bg luma, bg chroma, non-bg
   luma, non-bg chroma), count thresholds (bg, non-bg), SAD limit, strong threshold. */
class TemporalFilter_
{
  public:
    // The two sample thresholds are reused for luma and chroma and again as the count thresholds,
    // while the chroma block threshold stays at 64. A constructor can't contain a fatal googletest
    // assertion, so success is recorded in ok_ for the test to check.
    TemporalFilter_(uint16_t lumaBlock, uint16_t background, uint16_t nonBackground)
    {
        ok_ = ZelSharedPtr_ZelTemporalFilterConstruct(
                  &handle_, 1, 1, 1, 1, lumaBlock, 64, background, background, nonBackground, nonBackground,
                  background, nonBackground, 1024, 20, 0, 0, ZelAllocatorGetDefault()) != NULL;
    }
    // Destructs the handle only if construction succeeded. Use this class as a local and don't
    // copy it: a copy would carry ok_ along and run the destruct again.
    ~TemporalFilter_()
    {
        if (ok_)
            ZelSharedPtr_ZelTemporalFilterDestruct(&handle_);
    }
    const ZelSharedPtr* Get() const { return &handle_; }
    bool ok_ = false;

  private:
    ZelSharedPtr handle_;
};

/* An empty configuration gives no settings; a kernel without settings classifies nothing and writes
   nothing. */
TEST_F(ZelVideoCodecKernels, TemporalFilterWithoutSettingsTouchesNothing)
{
    ZelSharedPtr empty = {};
    ZelTFilterSettings settings;
    EXPECT_FALSE(ZelTFilterSettingsRead(&empty, &settings));
    for (auto& f : Forms_(ZelTFilterProcessYuv420Blk16x16_Forms))
    {
        Macroblock_ mb(77, 77);
        // Any value other than 0 would do; it must survive the call, just as the 0xEE in the
        // outputs must.
        mb.blockDiff = 5;
        EXPECT_EQ(0u, f.second(&empty, mb.cur[0].data(), mb.cur[1].data(), mb.cur[2].data(), 16, 8,
                               mb.prev[0].data(), mb.prev[1].data(), mb.prev[2].data(), 16, 8,
                               mb.out[0].data(), mb.out[1].data(), mb.out[2].data(), 16, 8, &mb.blockDiff, 16,
                               235, 16, 0, mb.scratch))
            << f.first;
        EXPECT_EQ(5u, mb.blockDiff) << f.first;
        for (const auto& plane : mb.out)
            EXPECT_EQ(std::vector<uint8_t>(plane.size(), 0xEE), plane) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, TemporalFilterBlendsAndClassifies)
{
    TemporalFilter_ config(256, 20, 2);
    ASSERT_TRUE(config.ok_);
    for (auto& f : Forms_(ZelTFilterProcessYuv420Blk16x16_Forms))
    {
        /* Identical blocks: a background macroblock, unchanged. */
        Macroblock_ same(77, 77);
        // 7 is the result when luma and both chroma planes count as background.
        EXPECT_EQ(7u, same.Run(f.second, config.Get())) << f.first;
        EXPECT_EQ(0u, same.blockDiff) << f.first;
        EXPECT_EQ(same.cur[0], same.out[0]) << f.first;
        EXPECT_EQ(same.cur[2], same.out[2]) << f.first;
        /* 10 above the previous sample with T = 20 blends to p + 4; the block sums differ by 2560. */
        Macroblock_ up(110, 100);
        TemporalFilter_ wide(60000, 20, 2);
        up.Run(f.second, wide.Get());
        // 256 samples times 10. The block threshold of 60000 in wide keeps such a block on the
        // background thresholds, so T stays 20 and not 2.
        EXPECT_EQ(2560u, up.blockDiff) << f.first;
        EXPECT_EQ(104, up.out[0][0]) << f.first;
        /* c = 100, p = 110 blends to 106. */
        Macroblock_ down(100, 110);
        down.Run(f.second, wide.Get());
        // The 9:7 weighting written out for the edge case below also gives this number: (9 x 110 +
        // 7 x 100 + 8) >> 4 = 1698 >> 4 = 106.
        EXPECT_EQ(106, down.out[0][255]) << f.first;
        /* A difference of T blends, T + 1 keeps the current sample. */
        Macroblock_ edge(120, 100);
        edge.cur[0][1] = 121;
        edge.Run(f.second, wide.Get());
        // 1748 >> 4 = 109. At a difference of exactly T the current sample still has 7 parts in
        // 16, so the result jumps from a blend to the unfiltered sample one step later.
        EXPECT_EQ((9 * 100 + 7 * 120 + 8) >> 4, edge.out[0][0]) << f.first;
        EXPECT_EQ(121, edge.out[0][1]) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, BlockDifferenceAtTheThresholdKeepsBackgroundThresholds)
{
    /* One luma sample 10 above: D = 10. At lumaBlockThreshold 10 the background threshold (20)
       blends it; at 9 the non-background threshold (2) keeps it and counts it. */
    for (auto& f : Forms_(ZelTFilterProcessYuv420Blk16x16_Forms))
        for (uint16_t blockThreshold : {10, 9})
        {
            TemporalFilter_ config(blockThreshold, 20, 2);
            Macroblock_ mb(50, 50);
            // Index 17 is column 1 of row 1, so the changed sample is found by way of the pitch
            // and is not on the block's edge.
            mb.cur[0][17] = 60;
            const uint32_t result = mb.Run(f.second, config.Get());
            EXPECT_EQ(10u, mb.blockDiff);
            EXPECT_EQ(blockThreshold == 10 ? 54 : 60, mb.out[0][17]) << f.first << " " << blockThreshold;
            /* One count is within the limit of 1 either way; the chroma planes are background. */
            EXPECT_EQ(7u, result) << f.first << " " << blockThreshold;
        }
}

TEST_F(ZelVideoCodecKernels, DetectionOnlyCopiesAndMapsLuma)
{
    TemporalFilter_ config(3000, 20, 2);
    for (auto& f : Forms_(ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_Forms))
    {
        Macroblock_ mb(110, 100);
        mb.Run(f.second, config.Get());
        EXPECT_EQ(mb.cur[0], mb.out[0]) << f.first;
        EXPECT_EQ(mb.cur[1], mb.out[1]) << f.first;
        EXPECT_EQ(0xEE, mb.scratch[0]) << f.first << ": a slope of 0 leaves the scratch block alone";
        /* With a slope the output luma is the mapped block: 16 + 110 x 109 / 128 = 109. */
        mb.Run(f.second, config.Get(), 109);
        // The product is divided before the offset is added: 11990 / 128 is 93 after truncation,
        // plus 16 is 109.
        EXPECT_EQ(109, mb.out[0][255]) << f.first;
        // The block difference is taken from the mapped luma, 109 against 100, and not from the
        // source's 110. Mapping therefore has to come before the measurement.
        EXPECT_EQ(256u * 9u, mb.blockDiff) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, StrongFilterTakesThePreviousSampleOrNothing)
{
    for (auto& f : Forms_(ZelTFilterProcessYuv420Blk16x16StrongFilter_Forms))
    {
        Macroblock_ mb(130, 100);
        // With a threshold of 30, this sample is 31 above the previous one while the rest of the
        // luma plane is exactly 30 above.
        mb.cur[0][0] = 131;
        f.second(30, mb.cur[0].data(), mb.cur[1].data(), mb.cur[2].data(), 16, 8, mb.prev[0].data(),
                 mb.prev[1].data(), mb.prev[2].data(), 16, 8, mb.out[0].data(), mb.out[1].data(),
                 mb.out[2].data(), 16, 8, 0);
        // A last argument of 0 leaves the output as it was, even where the difference is within
        // the threshold.
        EXPECT_EQ(0xEE, mb.out[0][5]) << f.first;
        f.second(30, mb.cur[0].data(), mb.cur[1].data(), mb.cur[2].data(), 16, 8, mb.prev[0].data(),
                 mb.prev[1].data(), mb.prev[2].data(), 16, 8, mb.out[0].data(), mb.out[1].data(),
                 mb.out[2].data(), 16, 8, 1);
        // 31 is past the threshold, so the current sample is kept; 30 is still within it, so the
        // previous sample replaces the current one without any blend. A last argument of 1 writes
        // luma and leaves this chroma output alone.
        EXPECT_EQ(131, mb.out[0][0]) << f.first;
        EXPECT_EQ(100, mb.out[0][1]) << f.first;
        EXPECT_EQ(0xEE, mb.out[1][0]) << f.first;
    }
}

TEST_F(ZelVideoCodecKernels, DynamicRangeMapsAndRestores)
{
    uint8_t src[256], dst[256];
    for (uint32_t i = 0; i < 256; ++i)
        src[i] = static_cast<uint8_t>(i);
    ZelAdjustDynamicRange16x16_(src, 16, dst, 16, 16, 235, 16, 109);
    EXPECT_EQ(16, dst[0]);
    // 255 x 109 / 128 truncates to 217, plus 16 is 233, so the upper limit of 235 is not reached
    // at this slope.
    EXPECT_EQ(233, dst[255]);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(std::max(16u, std::min(235u, 16 + i * 109 / 128)), dst[i]);
    // A slope of 0 means a plain copy and not a multiplication by 0, in both directions. The
    // restore below therefore starts from an exact copy of the source.
    ZelAdjustDynamicRange16x16_(src, 16, dst, 16, 16, 235, 16, 0);
    EXPECT_EQ(0, memcmp(src, dst, 256));
    uint8_t back[256];
    ZelReverseAdjustDynamicRange_(dst, 16, back, 16, 16, 16, 0, 255, 16, 0);
    EXPECT_EQ(0, memcmp(src, back, 256));
    // A slope of 128 is a factor of one, which leaves only the offset to take away: 200 becomes
    // 184, and 3 would become -13 and clamps to 0.
    ZelReverseAdjustDynamicRange_(src, 16, back, 16, 16, 16, 0, 255, 16, 128);
    EXPECT_EQ(0, back[3]);
    EXPECT_EQ(200 - 16, back[200]);
}

TEST_F(ZelVideoCodecKernels, BlackLevelStatisticsAddToTheHistogram)
{
    // The section is two samples wide and two rows high with a row step of 3, so both 9s are
    // padding. The sum is 0 + 3 + 4 + 255 = 262 over 4 samples.
    const uint8_t plane[] = {0, 3, 9, 4, 255, 9};
    uint64_t sum = 99, count = 99;
    uint32_t histogram[64] = {};
    // A count already present must be added to, while sum and count start at 99 and must be
    // overwritten.
    histogram[63] = 5;
    ZelBlcDetectSection_(plane, 2, 2, 3, &sum, &count, histogram);
    EXPECT_EQ(262u, sum);
    EXPECT_EQ(4u, count);
    // A bin covers four sample values: 0 and 3 share bin 0, 4 opens bin 1, and 255 raises bin 63
    // from 5 to 6. Bin 2 would be nonzero if the padding had been counted.
    EXPECT_EQ(2u, histogram[0]);
    EXPECT_EQ(1u, histogram[1]);
    EXPECT_EQ(6u, histogram[63]);
    EXPECT_EQ(0u, histogram[2]);
}

} // namespace QUILO_UNITY_ID
} // namespace
