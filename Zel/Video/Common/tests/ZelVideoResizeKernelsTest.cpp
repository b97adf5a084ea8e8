/*
 * Exercises the fixed-ratio resize filters and the plane resampler on small synthetic planes and
 * holds the results to four references: libyuv's output, weights worked out by hand, the portable
 * form of the same kernel, and a minimum PSNR against a Lanczos scaler. Random input comes from
 * generators with fixed seeds, so a failure repeats. Where a kernel has several forms, the
 * portable one runs first and gives the expected bytes, and a variant takes part when the machine
 * has all its feature bits. A resampler must be constructed before its taps are read, and
 * destructed before the same variable is built again.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelPlaneResampler.h"
#include "Zel/Video/Common/ZelVideoResizeKernels.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "Zel/Video/Common/tests/ZelVideoPictureFixture.h"

#include <gtest/gtest.h>
#include <libyuv.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

ZelTestPlane Flat_(uint32_t w, uint32_t h, uint8_t value)
{
    // The fill runs over the plane's whole byte store, not just w by h samples, so a filter that
    // reads beside its block still meets the same value.
    ZelTestPlane p(w, h);
    memset(p.bytes.data(), value, p.bytes.size());
    return p;
}

/* A smooth picture with detail at several scales, where resamplers of equal quality agree. */
ZelTestPlane Scene_(uint32_t w, uint32_t h)
{
    ZelTestPlane p(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Coordinates are scaled to 0..1, so the same scene appears at any size.
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            // The three waves move the value by at most 60 + 40 + 20 = 120 around 128, so it stays
            // within 8..248. The limits below matter only if the amplitudes are raised.
            const double value = 128 + 60 * std::sin(9 * u + 4 * v) + 40 * std::cos(23 * v - 5 * u) +
                                 20 * std::sin(40 * u * v);
            p.At(x, y) = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, value))));
        }
    return p;
}

/* A plane resampler for the sizes, destroyed with the holder. */
struct ZelResampler_
{
    ZelPlaneResampler resampler;
    bool ok;
    // The resampler member is declared before ok because members are initialised in that order and
    // this initialiser builds into it. When construction fails, ok is false and the destructor
    // leaves the object alone, so a test must check ok before it reads the filter.
    ZelResampler_(uint32_t w, uint32_t h, uint32_t dw, uint32_t dh)
        : ok(ZelPlaneResamplerConstruct(&resampler, w, h, dw, dh, ZelAllocatorGetDefault()) != NULL)
    {
    }
    ~ZelResampler_()
    {
        if (ok)
            ZelPlaneResamplerDestruct(&resampler);
    }
};

// Peak signal-to-noise ratio in dB over the size of a; b must be at least as large. Equal planes
// have no error and would give infinity, so they return 99 instead. A mean squared error of 1
// gives 48.1 dB.
double Psnr_(const ZelTestPlane& a, const ZelTestPlane& b)
{
    double squares = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
        {
            const double d = static_cast<double>(a.At(x, y)) - b.At(x, y);
            squares += d * d;
        }
    const double mse = squares / (static_cast<double>(a.width) * a.height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ZelVideoResizeKernels, BoxTwoToOneMatchesLibyuv)
{
    std::mt19937 rng(11);
    // The source height size + 6 is twice size / 2 + 3, so the ratio is exactly 2:1 both ways and
    // the two libraries average the same four samples: size 18 turns 36 x 24 into 18 x 12.
    for (const uint32_t size : {2u, 18u, 64u})
    {
        ZelTestPlane src(2 * size, size + 6), ours(size, size / 2 + 3), theirs(size, size / 2 + 3);
        src.Fill(rng);
        ZelResizeBlk4To1_(src.Data(), src.pitch, ours.Data(), ours.pitch, ours.width, ours.height);
        libyuv::ScalePlane(src.Data(), src.pitch, static_cast<int>(src.width), static_cast<int>(src.height),
                           theirs.Data(), theirs.pitch, static_cast<int>(theirs.width), static_cast<int>(theirs.height),
                           libyuv::kFilterBox);
        // The whole stores are compared, not just the pictures, so a byte written outside the
        // picture by one side alone fails too.
        EXPECT_EQ(theirs.bytes, ours.bytes) << size;
    }
}

/* Every fixed-ratio filter keeps a flat plane flat, at every edge setting. */
TEST(ZelVideoResizeKernels, FlatPlanesStayFlat)
{
    // On a flat plane a weighted mean equals the value itself. A result other than 77 means that
    // weights do not add up to the divisor, that rounding is off, or that samples from outside the
    // plane were mixed in.
    const ZelTestPlane flat = Flat_(48, 48, 77);
    for (const ZelBool edges : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelTestPlane out(12, 12);
        // Starting two rows down gives the filters real rows above the block when the edges are
        // set. The 4:1 filters halve each side, so 12 output rows take source rows 2 to 25 of 48
        // and leave rows below as well.
        const uint8_t* inner = flat.Data() + 2 * flat.pitch;
        ZelLpfResizeBlk4To1_(inner, flat.pitch, out.Data(), out.pitch, 12, 12, edges, edges);
        EXPECT_EQ(77, out.At(0, 0));
        EXPECT_EQ(77, out.At(11, 11));
        ZelLpfResizeBlk4To1Phase0_(inner, flat.pitch, out.Data(), out.pitch, 12, 12, edges, edges);
        EXPECT_EQ(77, out.At(5, 0));
        ZelLpf3x3_(inner, flat.pitch, 12, 12, out.Data(), out.pitch, edges, edges);
        EXPECT_EQ(77, out.At(0, 0));
        EXPECT_EQ(77, out.At(5, 5));
        ZelLpf3x3WholeFrame_(inner, flat.pitch, 12, 12, out.Data(), out.pitch, edges, edges);
        EXPECT_EQ(77, out.At(5, 0));
        EXPECT_EQ(0u, out.TouchedOutside(12, 12));
    }
    ZelTestPlane out(9, 9);
    ZelResizeBlk16To9_(flat.Data(), flat.pitch, out.Data(), out.pitch, 9, 9);
    for (uint32_t i = 0; i < 81; ++i)
        ASSERT_EQ(77, out.At(i % 9, i / 9)) << i;
    ZelResizeBlk9To4_(flat.Data(), flat.pitch, out.Data(), out.pitch, 4, 4);
    EXPECT_EQ(77, out.At(3, 3));
    ZelResizeBlk16To1_(flat.Data(), flat.pitch, out.Data(), out.pitch, 4, 4);
    EXPECT_EQ(77, out.At(3, 3));
    ZelTestPlane tmp(9, 9), sharp(9, 9);
    // A flat plane has no detail to raise, so sharpening must return 77 too, in the corners as
    // well as inside.
    ZelSharpen_(flat.Data(), flat.pitch, 9, 9, tmp.Data(), tmp.pitch, sharp.Data(), sharp.pitch, 2);
    for (uint32_t i = 0; i < 81; ++i)
        ASSERT_EQ(77, sharp.At(i % 9, i / 9)) << i;
}

TEST(ZelVideoResizeKernels, FilterDefinitions)
{
    std::mt19937 rng(5);
    ZelTestPlane src(16, 16);
    src.Fill(rng);
    /* Phase 0 below 4 samples wide is a plain subsample. */
    ZelTestPlane out(8, 8);
    ZelLpfResizeBlk4To1Phase0_(src.Data(), src.pitch, out.Data(), out.pitch, 3, 6, ZEL_FALSE, ZEL_FALSE);
    // Output (x, y) is source sample (2x, 2y) with no filtering, so (2, 3) comes from (4, 6).
    EXPECT_EQ(src.At(4, 6), out.At(2, 3));
    EXPECT_EQ(0u, out.TouchedOutside(3, 6));

    /* 5x5 at strength 0 copies; at 10 the centre weighs 16 and each neighbour 10. */
    ZelTestPlane blurred(16, 16);
    ZelLpf5x5VariableStrength_(src.Data(), src.pitch, 16, 16, blurred.Data(), blurred.pitch, NULL, ZEL_FALSE,
                               ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ(src.At(7, 7), blurred.At(7, 7));
    ZelTestPlane spike = Flat_(9, 9, 0);
    // One bright sample on black shows the weights directly: each filtered output is 240 times the
    // weight with which it sees the centre.
    spike.At(4, 4) = 240;
    ZelLpf5x5VariableStrength_(spike.Data(), spike.pitch, 9, 9, blurred.Data(), blurred.pitch, NULL, ZEL_FALSE,
                               ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 10);
    // The weights add up to 16 + 24 * 10 = 256, hence the shift by 8 with 128 for rounding. The
    // centre becomes 3968 >> 8 = 15 and a neighbour 2528 >> 8 = 9.
    EXPECT_EQ((240 * 16 + 128) >> 8, blurred.At(4, 4));
    EXPECT_EQ((240 * 10 + 128) >> 8, blurred.At(3, 3));
    EXPECT_EQ(0, blurred.At(1, 1)) << "the outer two rows and columns are copied";
    // Without the limit, 24 neighbours at 99 would weigh far more than the total of 256. The
    // centre must come out as 15 again, just as at strength 10.
    ZelLpf5x5VariableStrength_(spike.Data(), spike.pitch, 9, 9, blurred.Data(), blurred.pitch, NULL, ZEL_FALSE,
                               ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 99);
    EXPECT_EQ((240 * 16 + 128) >> 8, blurred.At(4, 4)) << "strength beyond 10 is limited";

    /* A single row is copied packed. */
    uint8_t line[5] = {1, 2, 3, 4, 5}, copied[5] = {};
    ZelLpf3x3_(line, 5, 5, 1, copied, 5, ZEL_FALSE, ZEL_FALSE);
    EXPECT_EQ(0, memcmp(line, copied, 5));

    /* 3x3 on a spike: interior weight 8/16, first row without top 4/8. */
    ZelLpf3x3_(spike.Data(), spike.pitch, 9, 9, blurred.Data(), blurred.pitch, ZEL_FALSE, ZEL_FALSE);
    // The shift by 4 divides by the weights' total of 16, with 8 for rounding. The centre gives
    // 1928 >> 4 = 120, and the diagonal neighbour, which sees the spike with weight 1, gives 248
    // >> 4 = 15.
    EXPECT_EQ((240 * 8 + 8) >> 4, blurred.At(4, 4));
    EXPECT_EQ((240 + 8) >> 4, blurred.At(3, 3));
}

TEST(ZelVideoResizeKernels, GeneralResamplers)
{
    const uint8_t row[6] = {10, 20, 30, 40, 50, 60};
    // The calls below divide by 64 (shift 6, with 32 for rounding), so a single tap of 64 copies a
    // sample: (64 * 10 + 32) >> 6 = 10.
    const int8_t identity8[8] = {0, 0, 0, 64, 0, 0, 0, 0}, identity4[4] = {0, 64, 0, 0};
    uint8_t out[6] = {};
    ZelResampleGeneralHorizontal_(row, 6, 6, 1, out, 6, 6, identity8, 1, 32, 6);
    // At equal sizes, index 3 of the eight taps sits one sample before the output's own position.
    // The row therefore moves right by one, and the first output, which would read sample -1,
    // repeats the edge sample 10.
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 20, 30, 40, 50}), std::vector<uint8_t>(out, out + 6));
    // Index 1 of the four taps sits at the same place as index 3 of the eight, so the result is
    // the same.
    ZelResampleGeneralHorizontal4_(row, 6, 6, 1, out, 6, 6, identity4, 1, 32, 6);
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 20, 30, 40, 50}), std::vector<uint8_t>(out, out + 6));
    // The same six samples now form a column, one byte wide with a pitch of 1, and the size given
    // for the output is a height instead of a width.
    ZelResampleGeneralVertical_(row, 1, 1, 6, out, 1, 6, identity8, 1, 32, 6);
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 20, 30, 40, 50}), std::vector<uint8_t>(out, out + 6));
    ZelResampleGeneralVertical4_(row, 1, 1, 6, out, 1, 6, identity4, 1, 32, 6);
    EXPECT_EQ(40, out[4]);

    /* Results below 0 and above 255 are limited. */
    const uint8_t one = 1, many = 150;
    // A factor of 2 needs a tap total of 128, which does not fit an int8_t, so it is split into
    // two taps of 64. With a one-sample source both read that sample: 150 * 128 >> 6 = 300,
    // limited to 255. The negative tap gives -1, limited to 0.
    const int8_t negative[8] = {0, 0, 0, -64, 0, 0, 0, 0}, doubled[8] = {0, 0, 0, 64, 64, 0, 0, 0};
    ZelResampleGeneralHorizontal_(&one, 1, 1, 1, out, 1, 1, negative, 1, 0, 6);
    EXPECT_EQ(0, out[0]);
    ZelResampleGeneralHorizontal_(&many, 1, 1, 1, out, 1, 1, doubled, 1, 0, 6);
    EXPECT_EQ(255, out[0]);
}

/* The random trials use short rows; picture-sized passes, with the plane resampler's own 4:3 taps
   and rows starting off every 64-byte boundary, take the SIMD forms' wide steps and their ends many
   times over. */
TEST(ZelVideoResizeKernels, PictureSizedPassesOnEveryFormEqualThePortableForm)
{
    const uint32_t features = ZelKernelMachineFeatures();
    std::mt19937 rng(5);
    // 200 to 150 reduces to 4:3 and so needs three phases, while 1283 and 962 share no factor and
    // give 962 phases. The horizontal pass thus runs through a long tap table and the vertical one
    // through a short table.
    ZelResampler_ filter(1283, 200, 962, 150);
    ASSERT_TRUE(filter.ok);
    for (const size_t offset : {size_t{0}, size_t{1}, size_t{16}, size_t{63}})
    {
        // The pitch of 1328 is 48 more than a multiple of 64, so successive rows start at four
        // different distances from a 64-byte boundary, whatever the offset.
        const int32_t pitch = 1283 + 45;
        std::vector<uint8_t> source(offset + size_t{pitch} * 200);
        for (uint8_t& b : source)
            b = static_cast<uint8_t>(rng());
        const uint8_t* in = source.data() + offset;
        // Runs one kernel call through the portable form and then through each variant whose
        // required bits are all present; a variant that lacks even one is left out. Each run fills
        // a fresh zeroed buffer, so output that a form fails to write shows up wherever the
        // expected byte is not 0.
        auto each = [&](const auto& forms, auto run)
        {
            const std::vector<uint8_t> expected = run(forms.portable);
            for (uint32_t i = 0; i < forms.variantCount; ++i)
                if ((forms.variants[i].features & features) == forms.variants[i].features)
                    EXPECT_TRUE(run(forms.variants[i].function) == expected)
                        << forms.name << " " << forms.variants[i].form << " at offset " << offset;
        };
        const ZelResampleFilter& h = filter.resampler.horizontal;
        const ZelResampleFilter& v = filter.resampler.vertical;
        each(ZelResampleGeneralHorizontal_Forms, [&](ZelResampleKernel* k)
             {
                 std::vector<uint8_t> out(962 * 200);
                 k(in, pitch, 1283, 200, out.data(), 962, 962, h.taps, h.phases, 32, 6);
                 return out;
             });
        each(ZelResampleGeneralVertical_Forms, [&](ZelResampleKernel* k)
             {
                 std::vector<uint8_t> out(1283 * 150);
                 k(in, pitch, 1283, 200, out.data(), 1283, 150, v.taps, v.phases, 32, 6);
                 return out;
             });
        /* Phases with zero end taps read 6 rows, of which adjacent output rows share 4 or 5. */
        static const int8_t kShortTaps[3 * 8] = {0,  -2, 8,  26, 26, 8,  -2, 0,  0,  -3, 14, 30,
                                                 21, 4,  -2, 0,  0,  -2, 4,  21, 30, 14, -3, 0};
        // Each of these phases adds up to 64, like the resampler's own. At 4:3 the window moves
        // down by one or two source rows per output row, which is where the 5 or 4 shared rows
        // come from.
        each(ZelResampleGeneralVertical_Forms,
             [&](ZelResampleKernel* k)
             {
                 std::vector<uint8_t> out(1283 * 150);
                 k(in, pitch, 1283, 200, out.data(), 1283, 150, kShortTaps, 3, 32, 6);
                 return out;
             });
        /* Widths through the 4:1 reducer's steps of 16, 8 and 4 outputs and its portable rest. */
        for (const uint32_t w : {320u, 317u, 6u})
            each(ZelResizeBlk16To1_Forms,
                 [&](ZelResizeKernel* k)
                 {
                     // The reducer takes four samples per output on each side, so 320 x 50 outputs
                     // use 1280 x 200 samples. Width 317 splits into 19 steps of 16, one of 8, one
                     // of 4 and a single output; width 6 into one step of 4 and two outputs.
                     std::vector<uint8_t> out(size_t{w} * 50);
                     k(in, pitch, out.data(), static_cast<int32_t>(w), w, 50);
                     return out;
                 });
        for (const ZelBool edges : {ZEL_FALSE, ZEL_TRUE})
            each(ZelLpfResizeBlk4To1_Forms, [&](ZelLpfResizeKernel* k)
                 {
                     /* Rows above and below the band are readable when the edges are available. */
                     std::vector<uint8_t> out(641 * 98);
                     // 98 output rows take 196 source rows; starting at row 2 leaves two rows
                     // above and two below inside the buffer.
                     k(in + 2 * pitch, pitch, out.data(), 641, 641, 98, edges, edges);
                     return out;
                 });
    }
}

/* The reducer's wide forms step 32 or 64 outputs at a time and end with a step that may overlap the
   one before, and may take several output rows a pass: widths around those steps, from the
   narrowest that takes them, with heights leaving each count of rows for the last pass. */
TEST(ZelVideoResizeKernels, ReducerWidthsAroundTheWideStepsEqualThePortableForm)
{
    const uint32_t features = ZelKernelMachineFeatures();
    std::mt19937 rng(9);
    const struct
    {
        uint32_t width, height;
    } cases[] = {{66, 5},  {67, 6},  {96, 7},  {97, 8},  {98, 5},
                 {129, 6}, {130, 7}, {131, 8}, {161, 3}, {195, 2}};
    for (const auto& c : cases)
    {
        const int32_t pitch = static_cast<int32_t>(2 * c.width + 3);
        std::vector<uint8_t> source(static_cast<size_t>(pitch) * (2 * c.height + 3));
        for (uint8_t& b : source)
            b = static_cast<uint8_t>(rng());
        auto run = [&](ZelLpfResizeKernel* k)
        {
            std::vector<uint8_t> out(size_t{c.width} * c.height);
            // The band starts one row into the buffer because the top edge is marked as readable.
            // The bottom edge is not, so the last output row must be filtered without help from
            // below. The odd pitch shifts the alignment from row to row.
            k(source.data() + pitch, pitch, out.data(), static_cast<int32_t>(c.width), c.width, c.height,
              ZEL_TRUE, ZEL_FALSE);
            return out;
        };
        const std::vector<uint8_t> expected = run(ZelLpfResizeBlk4To1_Forms.portable);
        for (uint32_t i = 0; i < ZelLpfResizeBlk4To1_Forms.variantCount; ++i)
        {
            const ZelVideoKernelVariant<ZelLpfResizeKernel>& v = ZelLpfResizeBlk4To1_Forms.variants[i];
            if ((v.features & features) == v.features)
                EXPECT_TRUE(run(v.function) == expected) << v.form << " " << c.width << " x " << c.height;
        }
    }
}

TEST(ZelPlaneResampler, PhasesAndTaps)
{
    ZelTestAllocator allocator;
    struct Case
    {
        uint32_t from, to, phases;
    };
    // The phase count is the target size divided by the greatest common divisor of both sizes: 640
    // to 480 share 160, giving 480 / 160 = 3. Equal sizes need one phase.
    const Case cases[] = {{640, 480, 3}, {480, 640, 4}, {1000, 999, 999}, {1280, 960, 3}, {7, 7, 1}, {1, 1024, 1024}};
    for (const Case& c : cases)
    {
        ZelPlaneResampler r;
        ASSERT_NE(nullptr, ZelPlaneResamplerConstruct(&r, c.from, 8, c.to, 8, allocator.get())) << c.from;
        EXPECT_EQ(c.phases, r.horizontal.phases) << c.from << " to " << c.to;
        for (uint32_t p = 0; p < r.horizontal.phases; ++p)
        {
            int sum = 0;
            for (int t = 0; t < 8; ++t)
                sum += r.horizontal.taps[p * 8 + t];
            // The total must be exactly 64 or flat areas change brightness: with 63, a value of 90
            // would become (90 * 63 + 32) >> 6 = 89.
            ASSERT_EQ(64, sum) << c.from << " to " << c.to << " phase " << p;
        }
        ZelPlaneResamplerDestruct(&r);
    }
    ZelPlaneResampler r;
    // 1 to 1024 is accepted above, but 1025 phases are too many, in either direction. The limit is
    // on phases and not on the target size: 640 to 1280, with two phases, is built further down.
    EXPECT_EQ(nullptr, ZelPlaneResamplerConstruct(&r, 1, 8, 1025, 8, allocator.get()));
    EXPECT_EQ(nullptr, ZelPlaneResamplerConstruct(&r, 8, 1, 8, 1025, allocator.get()));
    EXPECT_EQ(nullptr, ZelPlaneResamplerConstruct(&r, 0, 8, 8, 8, allocator.get()));
    EXPECT_EQ(nullptr, ZelPlaneResamplerConstruct(&r, 8, 8, 8, 0, allocator.get()));
    /* Every failing allocation leaves nothing behind (the test allocator checks at its end). */
    for (int n = 0; n < 3; ++n)
    {
        // The call must fail for n = 0, 1 and 2, so this relies on construction making at least
        // three allocations for sizes that differ both ways. A change that needs fewer would break
        // this loop.
        allocator.FailAfter(n);
        EXPECT_EQ(nullptr, ZelPlaneResamplerConstruct(&r, 64, 48, 32, 40, allocator.get())) << n;
    }
    allocator.Heal();
}

TEST(ZelPlaneResampler, EqualSizesCopyAndPassOrder)
{
    ZelTestAllocator allocator;
    std::mt19937 rng(9);
    ZelTestPlane src(30, 20);
    src.Fill(rng);
    ZelPlaneResampler r;
    ASSERT_NE(nullptr, ZelPlaneResamplerConstruct(&r, 30, 20, 30, 20, allocator.get()));
    ZelTestPlane copy(30, 20);
    EXPECT_TRUE(ZelPlaneResamplerResample(&r, src.Data(), src.pitch, 30, 20, copy.Data(), copy.pitch, 30, 20));
    EXPECT_EQ(src.bytes, copy.bytes);
    /* Built without a buffer, it refuses a plane that needs one. */
    ZelTestPlane other(20, 10);
    EXPECT_FALSE(ZelPlaneResamplerResample(&r, src.Data(), src.pitch, 30, 20, other.Data(), other.pitch, 20, 10));
    ZelPlaneResamplerDestruct(&r);

    /* Flat stays flat through both orders of the passes. */
    const ZelTestPlane flat = Flat_(40, 30, 90);
    // The height shrinks from 30 to 12 in one case and grows to 50 in the other, while the width
    // shrinks in both.
    for (const uint32_t th : {12u, 50u})
    {
        ASSERT_NE(nullptr, ZelPlaneResamplerConstruct(&r, 40, 30, 24, th, allocator.get()));
        ZelTestPlane out(24, th);
        EXPECT_TRUE(ZelPlaneResamplerResample(&r, flat.Data(), flat.pitch, 40, 30, out.Data(), out.pitch, 24, th));
        for (uint32_t y = 0; y < th; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                ASSERT_EQ(90, out.At(x, y)) << x << "," << y;
        EXPECT_EQ(0u, out.TouchedOutside(24, th));
        ZelPlaneResamplerDestruct(&r);
    }
}

/* Against libswscale's Lanczos scaler on a smooth scene. */
TEST(ZelPlaneResampler, StaysCloseToLanczos)
{
    ZelTestAllocator allocator;
    struct Case
    {
        uint32_t sw, sh, dw, dh;
        double minimum;
    };
    // The floor of 45 dB allows a mean squared error of about 2. The first case shrinks both sides
    // by 4:3, the second doubles the width and grows the height by half.
    const Case cases[] = {{1280, 720, 960, 540, 45.0}, {640, 480, 1280, 720, 45.0}};
    for (const Case& c : cases)
    {
        const ZelTestPlane src = Scene_(c.sw, c.sh);
        ZelTestPlane ours(c.dw, c.dh), theirs(c.dw, c.dh);
        ZelPlaneResampler r;
        ASSERT_NE(nullptr, ZelPlaneResamplerConstruct(&r, c.sw, c.sh, c.dw, c.dh, allocator.get()));
        EXPECT_TRUE(ZelPlaneResamplerResample(&r, src.Data(), src.pitch, c.sw, c.sh, ours.Data(), ours.pitch, c.dw,
                                              c.dh));
        ZelPlaneResamplerDestruct(&r);
        SwsContext* sws = sws_getContext(static_cast<int>(c.sw), static_cast<int>(c.sh), AV_PIX_FMT_GRAY8,
                                         static_cast<int>(c.dw), static_cast<int>(c.dh), AV_PIX_FMT_GRAY8,
                                         SWS_LANCZOS | SWS_ACCURATE_RND, NULL, NULL, NULL);
        ASSERT_NE(nullptr, sws);
        const uint8_t* srcPlanes[1] = {src.Data()};
        const int srcStrides[1] = {src.pitch};
        uint8_t* dstPlanes[1] = {theirs.Data()};
        const int dstStrides[1] = {theirs.pitch};
        sws_scale(sws, srcPlanes, srcStrides, 0, static_cast<int>(c.sh), dstPlanes, dstStrides);
        sws_freeContext(sws);
        const double psnr = Psnr_(ours, theirs);
        printf("%ux%u to %ux%u: %.1f dB against Lanczos\n", c.sw, c.sh, c.dw, c.dh, psnr);
        EXPECT_GT(psnr, c.minimum);
    }
}

/* Two threads building resamplers at once share one table build. */
TEST(ZelPlaneResampler, ConcurrentConstruction)
{
    // 640 to 480 has three phases of eight taps, so 24 bytes hold the whole horizontal table.
    uint8_t first[8 * 3], second[8 * 3];
    auto build = [](uint8_t* taps) {
        ZelPlaneResampler r;
        if (ZelPlaneResamplerConstruct(&r, 640, 8, 480, 8, ZelAllocatorGetDefault()) == NULL)
            return;
        // The taps are copied out before the resampler is destructed, as they may not be read
        // afterwards.
        memcpy(taps, r.horizontal.taps, 8 * 3);
        ZelPlaneResamplerDestruct(&r);
    };
    std::thread a(build, first), b(build, second);
    // Both threads must have ended before the buffers they write are compared.
    a.join();
    b.join();
    EXPECT_EQ(0, memcmp(first, second, sizeof(first)));
}

} // namespace QUILO_UNITY_ID
} // namespace
