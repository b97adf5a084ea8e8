/* The codec-common kernel table, its module start and log, and the dequantisation and transform
   kernels: every form against the portable one within its domain, and the cases that pin the
   portable results and the stated differences outside the domains. */
#include "codecs/H264/ZelH264TransformKernels.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264WeightingKernels.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Largest |level| that keeps the named kernel's forms equal: the fast 8x8 transforms keep their
   intermediates in 16 bits, which holds within this bound. The other forms agree on every 16-bit
   input. */
int32_t LevelBound_(const std::string& name)
{
    // The whole name is compared, so ZelDequant8x8_ and the composite kernels still get the full
    // range of 32767. A kernel that needs a smaller domain has to be added here, or its trials
    // will compare forms on levels where they may differ.
    return name == "ZelInvTrans8x8_" ? 400 : 32767;
}

/* A block of n x n levels at odd strides and offsets, guard bytes around it; in place or not. */
struct Blocks_
{
    // Entry 0 holds the source. Entry 1 exists only when the trial is not in place, so a reader of
    // this vector has to go through Src and Dst, not a fixed index.
    std::vector<ZelKernelArea> areas;
    int32_t ss, ds;
    bool inPlace;
    Blocks_(ZelKernelRandom& rng, const std::string& name, uint32_t n)
    {
        // Strides are counted in 16-bit levels, as the kernels take them, while the areas are
        // sized in bytes. That is why the stride and width are doubled below: n = 4 with ss = 7
        // gives rows of 8 bytes that start 14 bytes apart.
        ss = int32_t(rng.Range(n, n + 13));
        inPlace = rng.Coin();
        // In place there is a single buffer, so the destination has to use the source's stride.
        // The separate destination gets its own stride, which shows up a form that mixes the two.
        ds = inPlace ? ss : int32_t(rng.Range(n, n + 13));
        areas.emplace_back(rng, n, 2 * ss, 2 * n, 2);
        if (!inPlace)
            areas.emplace_back(rng, n, 2 * ds, 2 * n, 2);
        int16_t* src = areas[0].As<int16_t>();
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
            {
                const int32_t bound = LevelBound_(name);
                // Drawing from 0 to twice the bound and shifting down gives a range symmetric
                // about zero: -400 to 400 for a bound of 400. With 32767 the lowest level is
                // -32767, so -32768 does not occur in these blocks.
                src[i * ss + j] = int16_t(int32_t(rng.Range(0, 2 * bound)) - bound);
            }
    }
    // The areas come in as an argument because the comparison passes its own vector to the
    // callback. Reading the member areas here instead would tie a kernel run to the wrong buffers.
    int16_t* Src(std::vector<ZelKernelArea>& a) { return a[0].As<int16_t>(); }
    int16_t* Dst(std::vector<ZelKernelArea>& a) { return a[inPlace ? 0 : 1].As<int16_t>(); }
};

uint32_t Size_(const char* name)
{
    // A name without "8x8" counts as 4x4. The quadrant kernel works on 8x8 levels but has 4x4 in
    // its name, so its trial passes 8 itself and does not ask here.
    return strstr(name, "8x8") != NULL ? 8 : 4;
}

// The overloads of Trial_ are told apart by the kernel's function type. Each draws its arguments
// and areas once, then hands over a callback that runs whichever form it is given, so the portable
// form and the variant see the same input.
void Trial_(const char* name, const char* form, ZelH264DequantKernel* c, ZelH264DequantKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t qP = rng.Range(0, 51);
    Blocks_ b(rng, name, Size_(name));
    ZelKernelCompare(name, form, b.areas, c, v, ZelKernelArguments_({b.ss, b.ds, qP, b.inPlace, rng.Seed()}),
                     [&](ZelH264DequantKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds, qP); });
}

void Trial_(const char* name, const char* form, ZelH264DequantNoDcKernel* c, ZelH264DequantNoDcKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t qP = rng.Range(0, 51);
    // The DC is cut from a random word to any 16-bit value, -32768 included. It is passed beside
    // the block, whose own level at (0, 0) stays random as well.
    const int16_t dc = int16_t(rng.Next());
    Blocks_ b(rng, name, 4);
    ZelKernelCompare(name, form, b.areas, c, v,
                     ZelKernelArguments_({b.ss, b.ds, qP, dc, b.inPlace, rng.Seed()}),
                     [&](ZelH264DequantNoDcKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds, qP, dc); });
}

/* A quadrant of levels anywhere in 16 bits, with or without the four DC values of its blocks. */
void Trial_(const char* name, const char* form, ZelH264DequantQuadKernel* c, ZelH264DequantQuadKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t qP = rng.Range(0, 51);
    const int16_t dc[4] = {int16_t(rng.Next()), int16_t(rng.Next()), int16_t(rng.Next()),
                           int16_t(rng.Next())};
    // The four values are drawn before this coin, whatever it says. Tails passes NULL in their
    // place, so both ways of calling the kernel come up over the rounds.
    const bool withDc = rng.Coin();
    Blocks_ b(rng, name, 8);
    ZelKernelCompare(name, form, b.areas, c, v,
                     ZelKernelArguments_({b.ss, b.ds, qP, withDc, dc[0], dc[3], b.inPlace, rng.Seed()}),
                     [&](ZelH264DequantQuadKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds, qP, withDc ? dc : NULL); });
}

void Trial_(const char* name, const char* form, ZelH264InvTransKernel* c, ZelH264InvTransKernel* v,
            ZelKernelRandom& rng)
{
    // The residue resampling kernels have the same function type as the inverse transforms, so
    // overload resolution brings them here too. The name is what separates them, and the check has
    // to come before Blocks_, whose layout is meant for a transform.
    if (strstr(name, "Resample") != NULL)
    {
        ZelH264ResidueTrial(name, form, c, v, rng);
        return;
    }
    Blocks_ b(rng, name, Size_(name));
    ZelKernelCompare(name, form, b.areas, c, v, ZelKernelArguments_({b.ss, b.ds, b.inPlace, rng.Seed()}),
                     [&](ZelH264InvTransKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds); });
}

/* Random neighbours, at times pushed to the extremes that give the steepest gradients. */
void Trial_(const char* name, const char* form, ZelH264IntraPlaneKernel* c, ZelH264IntraPlaneKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t n = strstr(name, "Luma") != NULL ? 16 : 8;
    // A source row holds the left or corner neighbour and then n samples, so its stride is at
    // least n + 1. The destination has no neighbours and can be as tight as n.
    const int32_t ss = int32_t(rng.Range(n + 1, n + 40)), ds = int32_t(rng.Range(n, n + 20));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n + 1, ss, n + 1, 1),
                                        ZelKernelArea(rng, n, ds, n, 1)};
    // About one trial in four replaces the neighbours by a step in each direction, since random
    // samples seldom add up to a steep gradient.
    if (rng.Range(0, 3) == 0)
    {
        uint8_t* p = areas[0].Origin();
        const bool up = rng.Coin();
        for (uint32_t k = 0; k <= n; ++k)
        {
            // Index 0 is the corner and k stands for sample k - 1. For n = 16 and up set, the
            // upper row is 0 up to k = 8 and 255 from k = 9, while the left column runs the other
            // way. Both lines write the corner at k = 0, and the column's value, 255 here, is the
            // one that stays.
            p[k] = uint8_t(k > n / 2 ? (up ? 255 : 0) : (up ? 0 : 255));
            p[k * ss] = uint8_t(k > n / 2 ? (up ? 0 : 255) : (up ? 255 : 0));
        }
    }
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({ss, ds, rng.Seed()}),
                     [&](ZelH264IntraPlaneKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin() + ss + 1, ss, a[1].Origin(), ds); });
}

/* The widths callers use, with weights and offsets of a slice header. */
void Trial_(const char* name, const char* form, ZelH264WpKernel* c, ZelH264WpKernel* v, ZelKernelRandom& rng)
{
    // The width is picked from this table because not every number is a valid width, whereas the
    // height may be anything from 1 to 16, odd values included.
    static const uint32_t kWidths[] = {2, 4, 8, 16};
    const uint32_t width = kWidths[rng.Range(0, 3)], height = rng.Range(1, 16);
    const int16_t logWD = int16_t(rng.Range(0, 7));
    // Both values cover the signed 8-bit range, -128 to 127. The prediction is weighted in place,
    // so the one area is input and output at once.
    const int16_t weight = int16_t(int32_t(rng.Range(0, 255)) - 128),
                  offset = int16_t(int32_t(rng.Range(0, 255)) - 128);
    const int32_t stride = int32_t(rng.Range(width, width + 30));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, height, stride, width, 1)};
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({logWD, weight, offset, stride, width, height, rng.Seed()}),
                     [&](ZelH264WpKernel* k, std::vector<ZelKernelArea>& a)
                     { k(logWD, weight, offset, a[0].Origin(), stride, width, height); });
}

/* Mostly zero residuals with a few values anywhere, so that both answers occur. */
void Trial_(const char* name, const char* form, ZelH264ZeroBlocksKernel* c, ZelH264ZeroBlocksKernel* v,
            ZelKernelRandom& rng)
{
    const int32_t stride = int32_t(rng.Range(16, 40));
    const ZelBool transform8x8 = rng.Coin();
    // The second area is the answer: 16 bytes, one for each 4x4 block of the macroblock.
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, 2 * stride, 32, 2),
                                        ZelKernelArea(rng, 1, 16, 16, 1)};
    int16_t* residual = areas[0].As<int16_t>();
    // Rows are cleared one at a time, 32 bytes for 16 values, so that the gap between row end and
    // stride keeps its random bytes. A form that reads past column 15 then tends to report a block
    // that is in fact zero.
    for (int32_t y = 0; y < 16; ++y)
        memset(residual + y * stride, 0, 32);
    // Between none and five values are placed. Two may land on the same spot and a value may
    // itself be zero, so even a round that places some can leave the macroblock empty.
    for (uint32_t k = rng.Range(0, 5); k > 0; --k)
        residual[rng.Range(0, 15) * stride + rng.Range(0, 15)] = int16_t(rng.Next());
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({stride, transform8x8, rng.Seed()}),
                     [&](ZelH264ZeroBlocksKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), stride, a[1].Origin(), transform8x8); });
}

/* Random bytes in and around the cache: only the cleared grids may change. */
void Trial_(const char* name, const char* form, ZelH264SliceNeighborInitKernel* c,
            ZelH264SliceNeighborInitKernel* v, ZelKernelRandom& rng)
{
    // The structure is laid out as a single row as long as itself, so the comparison covers each
    // of its bytes, fields the kernel leaves alone included.
    std::vector<ZelKernelArea> areas = {
        ZelKernelArea(rng, 1, sizeof(ZelH264NeighborCache), sizeof(ZelH264NeighborCache), 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({rng.Seed()}),
                     [&](ZelH264SliceNeighborInitKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<ZelH264NeighborCache>()); });
}

/* The other families' trials live beside their own tests. */
template <typename Kernel>
void Trial_(const char* name, const char* form, Kernel* c, Kernel* v, ZelKernelRandom& rng)
{
    // A non-template overload with the exact kernel type wins over this template, so only types
    // without one above end up here. A new overload belongs above CheckForms_, because ordinary
    // lookup inside that template sees just what is declared before it.
    ZelKernelTrial(name, form, c, v, rng);
}

template <typename Kernel>
void CheckForms_(const ZelVideoKernelForms<Kernel>& forms, ZelKernelRandom& rng, uint32_t features,
                 std::vector<std::string>* checked)
{
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& variant = forms.variants[i];
        // A variant may need several features at once, and all of its bits have to be present.
        // Running one that the processor lacks would stop the test program on an illegal
        // instruction.
        if ((variant.features & features) != variant.features)
            continue;
        // The form is recorded before its rounds, so the caller's count tells how many forms were
        // reached, not how many passed.
        checked->push_back(std::string(forms.name) + " " + variant.form);
        // The failure check looks at the whole test, so after the first fatal mismatch the
        // remaining rounds, and those of later forms, are skipped and the log stays short.
        for (int t = 0; t < 300 && !::testing::Test::HasFatalFailure(); ++t)
            Trial_(forms.name, variant.form, forms.portable, variant.function, rng);
    }
}

TEST(ZelH264CodecCommonKernels, EveryFormEqualsThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelH264MachineFeatures();
    std::vector<std::string> checked;
// The kernel list takes three macros, one for each kind of entry. Here the first kind becomes a
// call of CheckForms_ on the slot's list of forms, and the other two kinds expand to nothing.
#define CHECK_SLOT_(name, Kernel, forms, portable, ...) CheckForms_(name##Forms, rng, features, &checked);
#define IGNORE_(...)
    ZEL_H264_CODEC_COMMON_KERNELS(CHECK_SLOT_, IGNORE_, IGNORE_)
#undef CHECK_SLOT_
#undef IGNORE_
    ASSERT_TRUE(features & ZEL_VIDEO_KERNEL_SSE2) << "every x86-64 processor has SSE2";
    // The total catches a form that has dropped out of the lists unnoticed: 37 with SSE2 alone, 46
    // with SSSE3, 53 with AVX2 as well. SSE2i and SSE2 forms of one kernel count separately, so
    // adding either to a kernel means raising these numbers.
    EXPECT_EQ((features & ZEL_VIDEO_KERNEL_SSSE3 ? 46u : 37u) + (features & ZEL_VIDEO_KERNEL_AVX2 ? 7u : 0u),
              checked.size());
}

template <typename Kernel>
std::vector<std::pair<std::string, Kernel*>> Forms_(const ZelVideoKernelForms<Kernel>& forms)
{
    return ZelH264AllForms(forms);
}

TEST(ZelH264CodecCommonKernels, PinnedResultsAndDifferencesOutsideTheDomains)
{
    /* DC 64 alone: a constant residual of 1 from every form; all zero stays zero. */
    for (const auto& f : Forms_(ZelInvTrans4x4_Forms))
    {
        // The last step of the transform rounds by (x + 32) >> 6, so 64 gives 96 >> 6 = 1 and 0
        // gives 32 >> 6 = 0 at every sample.
        int16_t block[16] = {64}, out[16], zero[16] = {}, zeroOut[16];
        f.second(block, 4, out, 4);
        f.second(zero, 4, zeroOut, 4);
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ(1, out[k]) << f.first;
            EXPECT_EQ(0, zeroOut[k]) << f.first;
        }
    }
    /* Coefficients and first-pass results past 16383, which conforming streams carry at the highest
       QPs: every form gives the clause's values. 20000 at (0, 1) alone; then levels -3, 1, 1, 1 along
       the first row at qP 51, whose row pass gives -16640. */
    for (const auto& f : Forms_(ZelInvTrans4x4_Forms))
    {
        // The row pass turns 20000 at column 1 into 20000, 10000, -10000, -20000, and the column
        // pass repeats that row four times. Rounding gives 20032 >> 6 = 313 but -19968 >> 6 =
        // -312, hence the uneven pair at the ends.
        int16_t block[16] = {0, 20000}, out[16];
        f.second(block, 4, out, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::vector<int16_t>({313, 156, -156, -312}), std::vector<int16_t>(out + 4 * i, out + 4 * i + 4))
                << f.first << " row " << i;
    }
    for (const auto& f : Forms_(ZelDequantInvTrans4x4_Forms))
    {
        // At qP 51 the four levels scale to -10752, 4608, 3584 and 4608. The row pass makes -256,
        // -16640, -12032 and -14080 of them, and the second sample becomes (-16640 + 32) >> 6 =
        // -260.
        const int16_t levels[16] = {-3, 1, 1, 1};
        int16_t out[16];
        f.second(levels, 4, out, 4, 51);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::vector<int16_t>({-4, -260, -188, -220}), std::vector<int16_t>(out + 4 * i, out + 4 * i + 4))
                << f.first << " row " << i;
    }
    /* qP 51 scales odd rows and columns by 5888; a level of 6 wraps in every form. */
    for (const auto& f : Forms_(ZelDequant4x4_Forms))
    {
        int16_t block[16] = {}, out[16];
        // Entries 5 and 15 are (1, 1) and (3, 3), both in the odd row and column class. 6 x 5888 =
        // 35328 does not fit 16 bits and comes out as 35328 - 65536 = -30208.
        block[5] = 1;
        block[15] = 6;
        f.second(block, 4, out, 4, 51);
        EXPECT_EQ(5888, out[5]) << f.first;
        EXPECT_EQ(-30208, out[15]) << f.first;
    }
    /* 8x8: 5 at qP 0; at qP 51 a level of 10 fits, one of 20 wraps in every form, as the portable
       form and ffmpeg's decoder keep the low 16 bits. */
    for (const auto& f : Forms_(ZelDequant8x8_Forms))
    {
        int16_t block[64] = {}, out[64];
        // The weight at (0, 0) is 20 for qP 0, so a level of 1 gives (16 x 20 + 32) >> 6 = 352 >>
        // 6 = 5, rounded down from 5.5.
        block[0] = 1;
        f.second(block, 8, out, 8, 0);
        EXPECT_EQ(5, out[0]) << f.first;
        // The first level is cleared so that (2, 2), entry 18, stands alone. Its scale at qP 51 is
        // 2880: 10 gives 28800, and 20 gives 57600, which wraps to 57600 - 65536 = -7936.
        block[0] = 0;
        block[2 * 8 + 2] = 10;
        f.second(block, 8, out, 8, 51);
        EXPECT_EQ(28800, out[18]) << f.first;
        block[2 * 8 + 2] = 20;
        f.second(block, 8, out, 8, 51);
        EXPECT_EQ(-7936, out[18]) << f.first;
    }
    /* A DC of 32740 or 32767 alone: 16-bit intermediates, and (x + 32) >> 6 = 512 everywhere, which
       a rounding addition in 16 bits would saturate (511) or wrap (-512). */
    for (const auto& f : Forms_(ZelInvTrans8x8_Forms))
        for (const int16_t dc : {int16_t(32740), int16_t(32767)})
        {
            // These levels lie far beyond the 400 that LevelBound_ allows for random blocks. A
            // lone DC is still required to agree, as 32740 + 32 = 32772 exceeds 16 bits only in
            // the final rounding.
            int16_t block[64] = {dc}, out[64];
            f.second(block, 8, out, 8);
            EXPECT_EQ(std::vector<int16_t>(64, 512), std::vector<int16_t>(out, out + 64))
                << f.first << " " << dc;
        }
    /* The NoDc form takes the given DC, whatever level (0, 0) holds. */
    for (const auto& f : Forms_(ZelDequantInvTrans4x4NoDcDequant_Forms))
    {
        // With the DC argument of 64 each sample is (64 + 32) >> 6 = 1, so the argument is also
        // not scaled. Had the level of 1000 been used, qP 10 would have scaled it to 32000 and the
        // samples would be 500.
        int16_t block[16] = {1000}, out[16];
        f.second(block, 4, out, 4, 10, 64);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(1, out[k]) << f.first;
    }
}

/* The 8x8 scaling forms keep the low 16 bits as the portable one does: every level in every position
   class at the six highest qPs, where most results leave 16 bits (the carry out of the low half of the
   product included). */
TEST(ZelH264CodecCommonKernels, EightByEightScalingOfEveryLevel)
{
    for (const auto& f : Forms_(ZelDequant8x8_Forms))
        for (uint32_t qP = 46; qP < 52; ++qP)
            for (int32_t shift = 0; shift < 32; ++shift) /* each level in every column and row class */
                for (int32_t first = -32768; first < 32768; first += 64)
                {
                    int16_t block[64], want[64], got[64];
                    // A block carries 64 consecutive levels and first advances by 64, so 1024
                    // blocks cover all 65536 values. The shift rotates columns by its low three
                    // bits and rows by the rest: shift 9 puts the first level at row 1, column 1.
                    // All 64 entries are written for any shift.
                    for (int32_t k = 0; k < 64; ++k)
                        block[((k / 8 + shift / 8) % 8) * 8 + (k + shift) % 8] = int16_t(first + k);
                    ZelDequant8x8_Forms.portable(block, 8, want, 8, qP);
                    f.second(block, 8, got, 8, qP);
                    ASSERT_EQ(0, memcmp(want, got, sizeof(got)))
                        << f.first << " qP " << qP << " from " << first << " shift " << shift;
                }
}

TEST(ZelH264CodecCommonKernels, PlanePrediction)
{
    for (uint32_t n : {16u, 8u})
    {
        const auto forms = Forms_(n == 16 ? ZelIntraLuma16x16Compensate_Mode3PLANE_Forms
                                          : ZelIntraChroma8x8Compensate_Mode3PLANE_Forms);
        /* Flat neighbours give a flat block; only the block of the destination is written. */
        uint8_t picture[20 * 20];
        // The 20 x 20 picture has room for the 17 x 17 samples that the luma form needs. Offset 21
        // is row 1, column 1, which leaves row 0 and column 0 as the neighbours.
        memset(picture, 77, sizeof(picture));
        std::vector<uint8_t> out(20 * 20, 1);
        for (const auto& f : forms)
        {
            std::fill(out.begin(), out.end(), 1);
            // The destination stride is 19 against 20 for the source, so a form that swaps the two
            // puts samples where the check below expects the filler value 1.
            f.second(picture + 21, 20, out.data(), 19);
            for (uint32_t y = 0; y < 20; ++y)
                for (uint32_t x = 0; x < 19; ++x)
                    ASSERT_EQ(y < n && x < n ? 77 : 1, out[y * 19 + x])
                        << f.first << " " << n << " " << x << "," << y;
        }
        /* Opposite steep gradients: upper row 0 then 255 in its second half, left column 255 then 0. */
        memset(picture, 0, sizeof(picture));
        // The corner stays 0 from the memset. For n = 16 the plane formula gives 429 at the top
        // right sample and -169 at the bottom left one, so clipping is needed at both ends.
        for (uint32_t k = 0; k < n; ++k)
        {
            picture[1 + k] = k >= n / 2 ? 255 : 0;
            picture[(1 + k) * 20] = k < n / 2 ? 255 : 0;
        }
        std::vector<uint8_t> expected(n * n);
        // The first form in the list serves as the reference. The minimum and maximum are checked
        // on it first, which makes sure that the comparison below really involves samples clipped
        // to 0 and to 255.
        forms[0].second(picture + 21, 20, expected.data(), int32_t(n));
        EXPECT_EQ(0, *std::min_element(expected.begin(), expected.end()));
        EXPECT_EQ(255, *std::max_element(expected.begin(), expected.end()));
        for (const auto& f : forms)
        {
            std::vector<uint8_t> got(n * n);
            f.second(picture + 21, 20, got.data(), int32_t(n));
            EXPECT_EQ(expected, got) << f.first;
        }
    }
}

TEST(ZelH264CodecCommonKernels, WeightingAndZeroBlocks)
{
    struct Case
    {
        int16_t logWD, weight, offset;
        // A value of -2 asks for the rounded and clipped formula worked out in the loop below, and
        // anything from 0 up is the constant that each sample must become.
        int32_t expected; /* -1: the input itself */
    };
    // The fourth case is the identity with a shift, (32x + 16) >> 5 = x. The third makes every
    // sample negative, so it clips to 0. In the last, 1 becomes 1 + 127 = 128, and 253 becomes 251
    // + 127 = 378, clipped to 255.
    const Case cases[] = {{0, 1, 0, -1}, {0, 0, 200, 200}, {0, -1, 0, 0}, {5, 32, 0, -1}, {7, 127, 127, -2}};
    for (const auto& f : Forms_(ZelWpGetPred_Forms))
        for (const Case& c : cases)
        {
            uint8_t block[16 * 4];
            // The samples run 1, 5, 9 up to 253. None is zero, so the weight of -1 has something
            // to clip at each position.
            for (int k = 0; k < 64; ++k)
                block[k] = uint8_t(k * 4 + 1);
            uint8_t in[64];
            // The kernel overwrites its input, so the expected values have to come from a copy
            // taken beforehand.
            memcpy(in, block, sizeof(in));
            f.second(c.logWD, c.weight, c.offset, block, 16, 16, 4);
            for (int k = 0; k < 64; ++k)
            {
                const int32_t want = c.expected == -1   ? in[k]
                                     : c.expected == -2 ? std::min(255, ((in[k] * 127 + 64) >> 7) + 127)
                                                        : c.expected;
                ASSERT_EQ(want, block[k]) << f.first << " logWD " << c.logWD << " weight " << c.weight;
            }
        }
    uint8_t a[4] = {0, 10, 255, 7}, b[4] = {1, 11, 254, 7}, out[4];
    // Unit weights without offsets reduce to the rounded average (a + b + 1) >> 1: 0 and 1 give 1,
    // 255 and 254 give 255. The sum needs more than 8 bits on the way.
    ZelWpGetPredBi_(0, 1, 0, 1, 0, a, 4, b, 4, out, 4, 4, 1);
    EXPECT_EQ((std::vector<uint8_t>{1, 11, 255, 7}), std::vector<uint8_t>(out, out + 4));

    for (const auto& f : Forms_(ZelCheckZeroBlksInAnMbInt16_Forms))
        for (int16_t value : {int16_t(3), int16_t(-32768)})
            for (ZelBool transform8x8 : {ZEL_FALSE, ZEL_TRUE})
            {
                int16_t residual[16 * 16] = {};
                // Row 9, column 5 is in the lower left quadrant, whose 4x4 blocks are 8 to 11 in
                // coding order, and there in the second block, 9. With the 8x8 transform the whole
                // quadrant shares one set of coefficients, so all four entries are marked.
                residual[9 * 16 + 5] = value;
                uint8_t map[16];
                // The map starts out as 7, neither of the two answers, so a form that writes just
                // the nonzero blocks and leaves the others untouched fails.
                memset(map, 7, sizeof(map));
                f.second(residual, 16, map, transform8x8);
                for (int k = 0; k < 16; ++k)
                    EXPECT_EQ(k == 9 || (transform8x8 && k >= 8 && k < 12) ? 1 : 0, map[k])
                        << f.first << " " << value << " " << transform8x8 << " entry " << k;
            }
}

TEST(ZelH264CodecCommonKernels, DirectKernelsAndComposites)
{
    /* Flat weights (16 everywhere) make the S forms equal the flat ones. */
    ZelKernelRandom rng;
    int32_t flat[64];
    for (int32_t& w : flat)
        w = 16;
    for (int t = 0; t < 200; ++t)
    {
        const uint32_t qP = rng.Range(0, 51);
        int16_t in4[16], in8[64], a[64], b[64];
        for (int k = 0; k < 16; ++k)
            in4[k] = int16_t(int32_t(rng.Range(0, 20)) - 10);
        for (int k = 0; k < 64; ++k)
            in8[k] = int16_t(int32_t(rng.Range(0, 8)) - 4);
        ZelDequantS4x4_(in4, 4, a, 4, flat, qP);
        ZelDequant4x4_(in4, 4, b, 4, qP);
        ASSERT_EQ(0, memcmp(a, b, 32)) << "qP " << qP;
        ZelDequantS8x8_(in8, 8, a, 8, flat, qP);
        ZelDequant8x8_(in8, 8, b, 8, qP);
        ASSERT_EQ(0, memcmp(a, b, 128)) << "qP " << qP;
        // The DC form takes a single weight, not the table, because all the DC levels of a
        // macroblock are scaled by the weight at (0, 0).
        ZelInvTransDequantS4x4Dc_(in4, 4, a, 4, 16, qP);
        ZelInvTransDequant4x4Dc_(in4, 4, b, 4, qP);
        ASSERT_EQ(0, memcmp(a, b, 32)) << "qP " << qP;
        ZelDequantSInvTrans4x4_(in4, 4, a, 4, flat, qP);
        ZelDequantInvTrans4x4_(in4, 4, b, 4, qP);
        ASSERT_EQ(0, memcmp(a, b, 32)) << "qP " << qP;
        ZelDequantSInvTrans8x8_(in8, 8, a, 8, flat, qP);
        ZelDequantInvTrans8x8_(in8, 8, b, 8, qP);
        ASSERT_EQ(0, memcmp(a, b, 128)) << "qP " << qP;
    }
    /* Hadamard of a lone DC spreads it; in place. */
    int16_t dc[16] = {3};
    // The value stays 3 at all sixteen places, which shows that this kernel neither scales nor
    // rounds. Source and destination are the same array, so it has to read what it needs before
    // overwriting it.
    ZelInvTrans4x4Dc_(dc, 4, dc, 4);
    for (int16_t v : dc)
        EXPECT_EQ(3, v);
    /* Chroma DC: levels scaled by 10 << 0 at qP 0, then the 2x2 transform and >> 1. */
    const int16_t levels[4] = {1, 2, 3, 4};
    int16_t out[4];
    // The 2x2 transform of 1, 2, 3, 4 is 10, -2, -4, 0. Times 10 and halved, that is 50, -10, -20,
    // 0.
    ZelDequantInvTrans2x2Dc_(levels, out, 0);
    EXPECT_EQ((std::vector<int16_t>{50, -10, -20, 0}), std::vector<int16_t>(out, out + 4));
    int16_t chroma[8 * 8] = {};
    // Offsets 0, 4, 32 and 36 are the first coefficients of the four 4x4 blocks at a stride of 8.
    // They have to come out in raster order.
    chroma[0] = 1;
    chroma[4] = 2;
    chroma[32] = 3;
    chroma[36] = 4;
    ZelGetChromaDc2x2_(chroma, 8, out);
    EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4}), std::vector<int16_t>(out, out + 4));
}

// Stands in for a processor with chosen features, so that the selection can be tested on any
// machine. Features other than the three arguments stay as the default construction leaves them;
// the AVX2 case sets its flag by hand.
struct RecordedProcessor_
{
    ZelProcessor p;
    RecordedProcessor_(uint32_t architecture, bool sse, bool sse2, bool ssse3)
    {
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        p.architecture = architecture;
        p.arch.x86.sse = sse;
        p.arch.x86.sse2 = sse2;
        p.arch.x86.ssse3 = ssse3;
    }
    ~RecordedProcessor_() { ZelProcessorDestruct(&p); }
};

// The kernel table is shared by the whole process. This guard refills it for the running processor
// when a test ends, also when an ASSERT returns early, so that later tests do not run on a table
// chosen for a made-up processor.
struct Reselect_
{
    ~Reselect_() { ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent()); }
};

// Reads back which form each function pointer holds at the moment, as "name form" strings in the
// order of the kernel list. The selection test relies on that order where it replaces entries by
// index.
std::vector<std::string> SlotForms_()
{
    std::vector<std::string> forms;
#define FORM_(name, Kernel, available, portable, ...)                                                        \
    forms.push_back(std::string(#name) + " " + ZelVideoKernelGetFormName(&name##Forms, name));
#define IGNORE_(...)
    ZEL_H264_CODEC_COMMON_KERNELS(FORM_, IGNORE_, IGNORE_)
#undef FORM_
#undef IGNORE_
    return forms;
}

TEST(ZelH264CodecCommonTable, SelectionByRecordedProcessors)
{
    Reselect_ reselect;
    std::vector<std::string> portable;
// The expected list comes from the same kernel list as SlotForms_, so the two agree in order and
// length without being written out.
#define NAME_(name, ...) portable.push_back(std::string(#name) + " C");
#define IGNORE_(...)
    ZEL_H264_CODEC_COMMON_KERNELS(NAME_, IGNORE_, IGNORE_)
#undef NAME_
#undef IGNORE_
    ASSERT_EQ(29u, portable.size());
    // The x86 flags are all set here while the architecture is ARM, and every slot must still be
    // portable: the flags count only together with an x86 architecture.
    RecordedProcessor_ arm(ZEL_PROCESSOR_ARCHITECTURE_ARM, true, true, true);
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&arm.p);
    EXPECT_EQ(portable, SlotForms_());
    /* SSE alone: the 4x4 inverse transform takes its SSE form, every other slot stays portable. */
    RecordedProcessor_ sse(ZEL_PROCESSOR_ARCHITECTURE_X86, true, false, false);
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&sse.p);
    std::vector<std::string> sseOnly = portable;
    for (std::string& form : sseOnly)
        if (form == "ZelInvTrans4x4_ C")
            form = "ZelInvTrans4x4_ SSE";
    EXPECT_EQ(sseOnly, SlotForms_());
    const std::vector<std::string> sse2{"ZelDequant4x4_ SSE2",
                                        "ZelDequant8x8_ SSE2",
                                        "ZelDequantInvTrans4x4NoDcDequant_ SSE2i",
                                        "ZelDequantInvTrans4x4_ SSE2i",
                                        "ZelInvTrans4x4_ SSE2i",
                                        "ZelInvTrans8x8_ SSE2",
                                        "ZelIntraChroma8x8Compensate_Mode3PLANE_ SSE2i",
                                        "ZelIntraLuma16x16Compensate_Mode3PLANE_ SSE2i",
                                        "ZelCheckZeroBlksInAnMbInt16_ SSE2",
                                        "ZelWpGetPred_ SSE2",
                                        "ZelSliceNeighborInit_ SSE2i",
                                        "ZelDeblockFilterChromaHorizontalEdge_ SSE2",
                                        "ZelDeblockFilterChromaVerticalEdge_ SSE2",
                                        "ZelDeblockFilterLumaHorizontalEdge_ SSE2",
                                        "ZelDeblockFilterLumaVerticalEdge_ SSE2",
                                        "ZelGetInternalEdgeBs_ C",
                                        "ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_ C",
                                        "ZelImageCreateDiagonalHalfPelImagesWithSadVertical_ C",
                                        "ZelImageCreateHalfPelImages_ SSE2i",
                                        "ZelImageCreateHorizontalAndVerticalHalfPelImages_ C",
                                        "ZelInterpolateChroma_ SSE2",
                                        "ZelInterpolateLuma_ SSE2",
                                        "ZelInterMvFromBl1To2_ SSE2",
                                        "ZelResampleBlockResiduesLuma4x4_ SSE2",
                                        "ZelResampleBlockResiduesLuma8x8_ SSE2",
                                        "ZelResampleIntraPixels1To2Interpolate_ SSE2",
                                        "ZelDequantInvTrans4x4Quad_ SSE2i",
                                        "ZelInterpolateChromaPair_ C",
                                        "ZelInterpolateMb16x16_ C"};
    // The 32-bit and 64-bit architectures must select the same forms from the same features.
    for (uint32_t architecture : {ZEL_PROCESSOR_ARCHITECTURE_X86, ZEL_PROCESSOR_ARCHITECTURE_X86_64})
    {
        RecordedProcessor_ withSse2(architecture, true, true, false);
        ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&withSse2.p);
        EXPECT_EQ(sse2, SlotForms_());
    }
    /* SSSE3 adds the strengths, three of the half-sample kernels, chroma interpolation of one plane and
       of both, and the whole-macroblock prediction. */
    std::vector<std::string> ssse3 = sse2;
    // The numbers are positions in the sse2 list above, so a kernel inserted before one of them
    // shifts them all. Six entries of that list are still C, and five of these plus chroma
    // interpolation account for six of the seven changes.
    ssse3[15] = "ZelGetInternalEdgeBs_ SSSE3";
    ssse3[16] = "ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_ SSSE3i";
    ssse3[17] = "ZelImageCreateDiagonalHalfPelImagesWithSadVertical_ SSSE3i";
    ssse3[19] = "ZelImageCreateHorizontalAndVerticalHalfPelImages_ SSSE3i";
    ssse3[20] = "ZelInterpolateChroma_ SSSE3";
    ssse3[27] = "ZelInterpolateChromaPair_ SSSE3";
    ssse3[28] = "ZelInterpolateMb16x16_ SSSE3";
    RecordedProcessor_ withSsse3(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true, true, true);
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&withSsse3.p);
    EXPECT_EQ(ssse3, SlotForms_());
    /* AVX2 takes over the 16-wide luma interpolation of motion search and compensation, the
       whole-macroblock prediction, the quadrants' 4x4 transforms and the deblocking filters. */
    std::vector<std::string> avx2 = ssse3;
    for (std::string& form : avx2)
        for (const char* name : {"ZelInterpolateLuma_", "ZelDeblockFilterChromaHorizontalEdge_",
                                 "ZelDeblockFilterChromaVerticalEdge_", "ZelDeblockFilterLumaHorizontalEdge_",
                                 "ZelDeblockFilterLumaVerticalEdge_"})
            if (form == std::string(name) + " SSE2")
                form = std::string(name) + " AVX2";
    // These two are set by position because they do not start from an SSE2 form: the quadrant
    // kernel held SSE2i and the macroblock prediction SSSE3. With the five names above that makes
    // seven slots, the same seven that EveryFormEqualsThePortableOne counts for AVX2.
    avx2[26] = "ZelDequantInvTrans4x4Quad_ AVX2";
    avx2[28] = "ZelInterpolateMb16x16_ AVX2";
    ASSERT_NE(ssse3, avx2);
    withSsse3.p.arch.x86.avx2 = 1;
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&withSsse3.p);
    EXPECT_EQ(avx2, SlotForms_());
}

/* SSE2 without SSSE3: each slot whose logged list names an SSE2 form holds one (the assembly-level
   name where both exist), and the SSSE3-only slots stay portable. */
TEST(ZelH264CodecCommonTable, Sse2FillsEverySlotThatListsIt)
{
    Reselect_ reselect;
    RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true, true, false);
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&sse2.p);
    uint32_t sse2Slots = 0, slots = 0;
    // Works out the expected form from the list of forms that the log prints, so the table and its
    // logged description are held against each other.
    auto check = [&](const char* name, const char* listed, const char* form)
    {
        ++slots;
        const std::string list(listed);
        const bool hasSse2 = list.find(" SSE2") != std::string::npos;
        sse2Slots += hasSse2;
        // The order of the tests matters, as " SSE2i" is also found in a list holding both. "C
        // Neoni,Neon SSE2i,SSE2" gives SSE2, "C SSE2i" gives SSE2i and "C Neon SSE2" gives SSE2.
        const std::string want = !hasSse2                                       ? "C"
                                 : list.find("SSE2i,SSE2") != std::string::npos ? "SSE2"
                                 : list.find(" SSE2i") != std::string::npos     ? "SSE2i"
                                                                                : "SSE2";
        EXPECT_EQ(want, form) << name << " [" << listed << "]";
    };
#define CHECK_SLOT_(name, Kernel, listed, portable, ...)                                                     \
    check(#name, listed, ZelVideoKernelGetFormName(&name##Forms, name));
#define IGNORE_(...)
    // This list is shorter than the one used for the forms, 26 slots against 29. Of these, 22 have
    // an SSE2 form and the other four stay at C on this processor.
    ZEL_H264_CODEC_COMMON_TABLE_KERNELS(CHECK_SLOT_, IGNORE_, IGNORE_)
#undef CHECK_SLOT_
#undef IGNORE_
    /* The strengths and three half-sample kernels need SSSE3. */
    EXPECT_EQ(26u, slots);
    EXPECT_EQ(22u, sse2Slots);
}

TEST(ZelH264CodecCommonTable, ModuleStartsOnceAndLogsItsKernels)
{
    Reselect_ reselect;
    ASSERT_TRUE(ZelH264CodecCommonModuleInitialize());
    ASSERT_TRUE(ZelH264CodecCommonModuleInitialize());
    // The portable table serves as a marker. If the start after the single stop filled the table
    // again, ZelInvTrans8x8_ would hold a form for the running processor and no longer the
    // portable one.
    RecordedProcessor_ arm(ZEL_PROCESSOR_ARCHITECTURE_ARM, true, true, true);
    ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&arm.p);
    /* One stop leaves it started: a further start fills nothing. */
    ZelH264CodecCommonModuleUninitialize();
    ASSERT_TRUE(ZelH264CodecCommonModuleInitialize());
    EXPECT_EQ(ZelInvTrans8x8_Forms.portable, ZelInvTrans8x8_);
    const int category = ZelH264CodecCommonGetLogCategory();
    ASSERT_GE(category, 0);
    {
        // This processor reports SSSE3 too, whatever the variable is called, which is why the
        // strengths and the half-sample kernels appear with their SSSE3 forms below.
        RecordedProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true, true, true);
        ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(&sse2.p);
        // The capture begins after the table is filled and takes INFO messages alone, so the lines
        // counted are those of the GetInfo call.
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelH264CodecCommonOptimizedFunctionsJumpTablesGetInfo(category);
        const std::vector<std::string> lines = log.Messages();
        /* The table's 26 slots and the 11 direct calls; the decoder's composite kernels are no slots. */
        ASSERT_EQ(1u + 26u + 11u, lines.size());
        EXPECT_EQ("*** ZelH264CodecCommonOptimizedFunctions:", lines[0]);
        // The text is compared exactly. A slot has two spaces before its bracket and a direct call
        // has one.
        EXPECT_EQ("ZelCheckZeroBlksInAnMbInt16_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
                  lines[1]);
        EXPECT_EQ("ZelDeblockFilterLumaVerticalEdge_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
                  lines[5]);
        EXPECT_EQ("ZelDequant2x2Dc_: C (direct call) [C]", lines[6]);
        EXPECT_EQ("ZelDequant8x8_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]", lines[9]);
        EXPECT_EQ("ZelGetInternalEdgeBs_: SSSE3 (function pointer)  [C Neoni,Neon SSSE3i,SSSE3]", lines[16]);
        EXPECT_EQ("ZelImageCreateHalfPelImages_: SSE2i (function pointer)  [C Neoni SSE2i]", lines[19]);
        EXPECT_EQ(
            "ZelImageCreateHorizontalAndVerticalHalfPelImages_: SSSE3i (function pointer)  [C Neoni SSSE3i]",
            lines[20]);
        // Lines are sorted by character code, where capitals come before the underscore. So
        // ZelInterpolateLumaWithSad_ precedes ZelInterpolateLuma_, and ZelWpGetPredBi_ precedes
        // ZelWpGetPred_.
        EXPECT_EQ("ZelInterpolateLumaWithSad_: C (direct call) [C]", lines[23]);
        EXPECT_EQ("ZelInterpolateLuma_: SSE2 (function pointer)  [C Neoni SSE2i,SSE2]", lines[24]);
        EXPECT_EQ("ZelIntraLuma16x16Compensate_Mode3PLANE_: SSE2i (function pointer)  [C SSE2i]", lines[26]);
        EXPECT_EQ("ZelInvTrans4x4_: SSE2i (function pointer)  [C Neoni,Neon SSE2i SSE]", lines[29]);
        EXPECT_EQ(
            "ZelResampleIntraPixels1To2Interpolate_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
            lines[34]);
        EXPECT_EQ("ZelSliceNeighborInit_: SSE2i (function pointer)  [C SSE2i]", lines[35]);
        EXPECT_EQ("ZelWpGetPredBi_: C (direct call) [C]", lines[36]);
        EXPECT_EQ("ZelWpGetPred_: SSE2 (function pointer)  [C Neon SSE2]", lines[37]);
        for (size_t i = 2; i < lines.size(); ++i)
            EXPECT_LT(lines[i - 1], lines[i]);
    }
    // Two starts, one stop and a further start leave two open, and these two stops close them.
    // With one fewer, the next start would not fill the table.
    ZelH264CodecCommonModuleUninitialize();
    ZelH264CodecCommonModuleUninitialize();
    /* Stopped: the next start fills the table again. */
    ASSERT_TRUE(ZelH264CodecCommonModuleInitialize());
    // The expected form is computed from the running processor's features, since it differs from
    // machine to machine.
    EXPECT_EQ(
        ZelVideoKernelSelect(&ZelInvTrans8x8_Forms, ZelVideoKernelGetFeatures(ZelProcessorGetCurrent())),
        ZelInvTrans8x8_);
    ZelH264CodecCommonModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
