/* The encoder's transform and quantisation kernels and their table: every form against the portable
   one on residuals of 8-bit samples, the portable forms against a plain reference of the formulas,
   the pinned cases, the selection for hand-made processors and the information log. */
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264MbData.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Residuals within +-255, now and then small or sparse, so that every count and pattern occurs. */
/* A random sample, or where extreme one of 0 and 255 only, which drives the filters to either clip. */
uint8_t Sample_(ZelKernelRandom& rng, bool extreme)
{
    // Range takes in both ends, so the extreme draw is 0 or 1 times 255. Either way a single
    // number is drawn.
    return uint8_t(extreme ? 255 * rng.Range(0, 1) : rng.Range(0, 255));
}

// A scale of 0 stands for a sparse block; a scale s above 0 gives values from -s to s. The callers
// draw one scale per block and pass it for each value, so that a whole block is sparse, small or
// large.
int16_t Residual_(ZelKernelRandom& rng, uint32_t scale)
{
    // One value in eight is drawn from -3 to 3, and a draw of 3 gives 0 again, so about one value
    // in nine is not zero: one or two in a block of 16. Blocks with a single level, or none, come
    // from here.
    if (scale == 0)
        return rng.Range(0, 7) == 0 ? int16_t(int32_t(rng.Range(0, 6)) - 3) : 0;
    // Range yields an unsigned number, so the subtraction is done in int32_t. With scale 3 the
    // draws 0 to 6 become -3 to 3.
    return int16_t(int32_t(rng.Range(0, 2 * scale)) - int32_t(scale));
}

// Draws the scale for one block. It must be called once per block and not per value, or sparse and
// small blocks would all but vanish among the large values.
uint32_t Scale_(ZelKernelRandom& rng)
{
    // 255 is listed twice, so two blocks in five have the full range, and one in five each is
    // sparse, within 3 and within 30.
    static const uint32_t kScales[] = {0, 3, 30, 255, 255};
    return kScales[rng.Range(0, 4)];
}

/* The largest magnitude each kernel's input reaches from such residuals. */
int32_t InputBound_(const char* name)
{
    // Several bounds follow from residuals of at most 255. A 4x4 block's DC sums 16 of them: 4080.
    // Four such DCs add up to 16320; sixteen, halved, to 32640, which still fits int16_t. A row of
    // the 4x4 transform has weights of at most 2 + 1 + 1 + 2 = 6, applied in both directions, so a
    // coefficient reaches 36 * 255 = 9180.
    static const struct
    {
        const char* name;
        int32_t bound;
    } kBounds[] = {{"ZelQuant2x2Dc", 16320}, {"ZelQuant4x4Dc", 32640},     {"ZelQuant4x4", 9180},
                   {"ZelQuant8x8", 19000},   {"ZelTransQuant2x2Dc", 4080}, {"ZelTransQuant4x2Dc", 4080}};
    // The whole name has to match. A search for a part would let ZelQuant4x4 answer for
    // ZelQuant4x4Dc, whose inputs are larger.
    for (const auto& b : kBounds)
        if (strcmp(name, b.name) == 0)
            return b.bound;
    // Any other name gets the bound of a plain residual, which is what the transforms and the
    // fused transform and quantisation of a block take. A new kernel with larger inputs needs an
    // entry above, or its trials stay small.
    return 255;
}

/* n x n values at odd strides and offsets with guard bytes; in place or not. */
struct Blocks_
{
    // Area 0 is the source and, unless in place, area 1 the destination. A caller may append more
    // areas behind them, but must not put one in front, as Src and Dst go by index.
    std::vector<ZelKernelArea> areas;
    // Both strides count int16_t values, as the kernels take them; the areas are measured in
    // bytes, hence the factors of 2 in the constructor.
    int32_t ss, ds;
    bool inPlace;
    Blocks_(ZelKernelRandom& rng, uint32_t n, int32_t bound)
    {
        ss = int32_t(rng.Range(n, n + 13));
        inPlace = rng.Coin();
        // In place there is one buffer, so the destination has to share the source's stride.
        // Otherwise the two are drawn apart, and a form that uses one for the other differs.
        ds = inPlace ? ss : int32_t(rng.Range(n, n + 13));
        areas.emplace_back(rng, n, 2 * ss, 2 * n, 2);
        if (!inPlace)
            areas.emplace_back(rng, n, 2 * ds, 2 * n, 2);
        const uint32_t scale = Scale_(rng);
        int16_t* src = areas[0].As<int16_t>();
        // Only the source is filled. A residual is stretched to the kernel's bound: with 9180, 255
        // becomes 9180 and -3 becomes -108, and with 255 it stays as it is. The product is at most
        // 255 * 32640, so it needs int32_t but does not overflow it.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                src[i * ss + j] = int16_t(int32_t(Residual_(rng, scale)) * bound / 255);
    }
    // Src and Dst take the areas as an argument and do not use the member, because
    // ZelKernelCompare hands each kernel call a vector of its own choosing.
    int16_t* Src(std::vector<ZelKernelArea>& a) { return a[0].As<int16_t>(); }
    int16_t* Dst(std::vector<ZelKernelArea>& a) { return a[inPlace ? 0 : 1].As<int16_t>(); }
};

// The edge length is read from the kernel's name, so a name without 8x8 counts as 4x4.
uint32_t Size_(const char* name)
{
    return strstr(name, "8x8") != NULL ? 8 : 4;
}

/* The count words travel in an area of their own so that the comparison covers them. */
void Trial_(const char* name, const char* form, ZelH264QuantKernel* c, ZelH264QuantKernel* v,
            ZelKernelRandom& rng)
{
    // The QP covers the whole H.264 range of 0 to 51 for 8-bit samples. The order of the draws is
    // part of a trial: a draw added or moved changes what a given seed produces from there on.
    const uint32_t qp = rng.Range(0, 51), intra = rng.Range(0, 1);
    Blocks_ b(rng, Size_(name), InputBound_(name));
    // The count word must be appended last. In place it is area 1, otherwise area 2, and a.back()
    // finds it in both cases.
    b.areas.emplace_back(rng, 1, 4, 4, 4);
    ZelKernelCompare(name, form, b.areas, c, v,
                     ZelKernelArguments_({b.ss, b.ds, qp, intra, b.inPlace, rng.Seed()}),
                     [&](ZelH264QuantKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds, qp, intra, a.back().As<uint32_t>()); });
}

// The overloads of Trial_ are told apart by the type of the kernel pointer alone, so a kernel with
// a new signature needs an overload here before CheckForms_ compiles for it. This one has no intra
// argument, and its blocks are 4x4 whatever the name says.
void Trial_(const char* name, const char* form, ZelH264QuantDcKernel* c, ZelH264QuantDcKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t qp = rng.Range(0, 51);
    Blocks_ b(rng, 4, InputBound_(name));
    b.areas.emplace_back(rng, 1, 4, 4, 4);
    ZelKernelCompare(name, form, b.areas, c, v, ZelKernelArguments_({b.ss, b.ds, qp, b.inPlace, rng.Seed()}),
                     [&](ZelH264QuantDcKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds, qp, a.back().As<uint32_t>()); });
}

void Trial_(const char* name, const char* form, ZelH264TransKernel* c, ZelH264TransKernel* v,
            ZelKernelRandom& rng)
{
    // A pure transform takes plain residuals, so the bound is fixed at 255, and there is no count
    // area, as the kernel reports none.
    Blocks_ b(rng, Size_(name), 255);
    ZelKernelCompare(name, form, b.areas, c, v, ZelKernelArguments_({b.ss, b.ds, b.inPlace, rng.Seed()}),
                     [&](ZelH264TransKernel* k, std::vector<ZelKernelArea>& a)
                     { k(b.Src(a), b.ss, b.Dst(a), b.ds); });
}

/* Eight DC values (one group for the 2x2 kernels), in place or not, and the two count words. */
std::vector<ZelKernelArea> DcAreas_(ZelKernelRandom& rng, const char* name, bool* inPlace)
{
    // The areas are eight int16_t of source, eight of destination and two 32-bit counts. The
    // destination exists even for an in-place trial, where it is not handed to the kernel; that
    // keeps the counts at index 2 for both callers.
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 16, 16, 2), ZelKernelArea(rng, 1, 16, 16, 2),
                                        ZelKernelArea(rng, 1, 8, 8, 4)};
    const uint32_t scale = Scale_(rng);
    // All eight values are filled even for the 2x2 kernels, which work on four of them. The other
    // four are then there to show up a form that touches the second group.
    for (uint32_t k = 0; k < 8; ++k)
        areas[0].As<int16_t>()[k] = int16_t(int32_t(Residual_(rng, scale)) * InputBound_(name) / 255);
    *inPlace = rng.Coin();
    return areas;
}

void Trial_(const char* name, const char* form, ZelH264Quant2x2DcKernel* c, ZelH264Quant2x2DcKernel* v,
            ZelKernelRandom& rng)
{
    const uint32_t qp = rng.Range(0, 51), intra = rng.Range(0, 1);
    bool inPlace;
    std::vector<ZelKernelArea> areas = DcAreas_(rng, name, &inPlace);
    // The kernel gets only the first count word. The second travels along untouched, so a form
    // that stores two counts is caught.
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({qp, intra, inPlace, rng.Seed()}),
        [&](ZelH264Quant2x2DcKernel* k, std::vector<ZelKernelArea>& a)
        { k(a[0].As<int16_t>(), a[inPlace ? 0 : 1].As<int16_t>(), qp, intra, a[2].As<uint32_t>()); });
}

void Trial_(const char* name, const char* form, ZelH264TransQuant4x2DcKernel* c,
            ZelH264TransQuant4x2DcKernel* v, ZelKernelRandom& rng)
{
    // Two independent draws are equal only once in 52 trials. Equal QPs, and QPs with the same
    // quotient by 6, have a test of their own in ChromaDcFormsEqualThePortableOneOverEveryQp.
    const uint32_t qpCb = rng.Range(0, 51), qpCr = rng.Range(0, 51), intra = rng.Range(0, 1);
    bool inPlace;
    std::vector<ZelKernelArea> areas = DcAreas_(rng, name, &inPlace);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({qpCb, qpCr, intra, inPlace, rng.Seed()}),
                     [&](ZelH264TransQuant4x2DcKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         // Here the intra flag comes last, behind both count pointers, unlike in
                         // the other kernels. All of these are integers or pointers to them, so
                         // take care with the order when this call changes.
                         k(a[0].As<int16_t>(), a[inPlace ? 0 : 1].As<int16_t>(), qpCb, qpCr,
                           a[2].As<uint32_t>(), a[2].As<uint32_t>() + 1, intra);
                     });
}

/* A macroblock component's residual and its result bytes. */
std::vector<ZelKernelArea> ResidualAreas_(ZelKernelRandom& rng, uint32_t values)
{
    // The kernels called with these areas write their levels over the residual, so area 0 is input
    // and output at once. The four bytes of area 1 take the small results, which lets the area
    // comparison cover them too.
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 2 * values, 2 * values, 2),
                                        ZelKernelArea(rng, 1, 4, 4, 1)};
    const uint32_t scale = Scale_(rng);
    // No bound is applied here: these kernels start from the residual itself, so its own range is
    // the input range.
    for (uint32_t k = 0; k < values; ++k)
        areas[0].As<int16_t>()[k] = Residual_(rng, scale);
    return areas;
}

void Trial_(const char* name, const char* form, ZelH264TransQuantLumaKernel* c,
            ZelH264TransQuantLumaKernel* v, ZelKernelRandom& rng)
{
    const uint32_t qp = rng.Range(0, 51), intra = rng.Range(0, 1);
    std::vector<ZelKernelArea> areas = ResidualAreas_(rng, 256);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({qp, intra, rng.Seed()}),
                     [&](ZelH264TransQuantLumaKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         // The kernel stores one result through its pointer and returns another.
                         // Both go into the compared bytes, at 0 and 1; bytes 2 and 3 are left
                         // alone and must come out equal as well.
                         uint8_t* out = a[1].Origin();
                         out[1] = k(a[0].As<int16_t>(), qp, intra, out);
                     });
}

void Trial_(const char* name, const char* form, ZelH264TransQuantChromaKernel* c,
            ZelH264TransQuantChromaKernel* v, ZelKernelRandom& rng)
{
    const uint32_t qpCb = rng.Range(0, 51), qpCr = rng.Range(0, 51), intra = rng.Range(0, 1);
    std::vector<ZelKernelArea> areas = ResidualAreas_(rng, 128);
    // The two AC flags are inputs as well as outputs, because the kernel leaves a flag as it was
    // when it finds no AC level. Starting from 0, 1 or 2 shows a form that clears or overwrites
    // one. Both runs have to start from the same values, so they are set before the comparison.
    areas[1].Origin()[0] = uint8_t(rng.Range(0, 2));
    areas[1].Origin()[1] = uint8_t(rng.Range(0, 2));
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({qpCb, qpCr, intra, rng.Seed()}),
                     [&](ZelH264TransQuantChromaKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         uint8_t* out = a[1].Origin();
                         // The return value goes behind the two flags. Writing it to byte 0 or 1
                         // would hide a difference in a flag.
                         out[2] = k(a[0].As<int16_t>(), qpCb, qpCr, intra, out, out + 1);
                     });
}

void Trial_(const char* name, const char* form, ZelH264ZeroCoefChromaKernel* c,
            ZelH264ZeroCoefChromaKernel* v, ZelKernelRandom& rng)
{
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 16, 16, 2), ZelKernelArea(rng, 1, 1, 1, 1)};
    // Zeros and levels of 1 and 2 put many blocks near the decision between dropping and keeping.
    // The values 256 and 257 have the low bytes 0 and 1, so a form that looks at the low byte
    // alone takes them for no level or a small one.
    static const int16_t kLevels[] = {0, 0, 0, 1, -1, 2, -2, 256, -256, 257, 1000};
    for (uint32_t k = 0; k < 8; ++k)
        areas[0].As<int16_t>()[k] = kLevels[rng.Range(0, ZEL_ARRAY_SIZE(kLevels) - 1)];
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({rng.Seed()}),
                     [&](ZelH264ZeroCoefChromaKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), a[1].Origin()); });
}

// Runs the forms of one kernel that this processor can execute and notes each in checked. The
// kernel type picks the Trial_ overload, and each trial sets the form against forms.portable on
// the same input.
template <typename Kernel>
void CheckForms_(const ZelVideoKernelForms<Kernel>& forms, ZelKernelRandom& rng, uint32_t features,
                 std::vector<std::string>* checked)
{
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& variant = forms.variants[i];
        // Every feature the form needs must be present, not just one of them. Without this test a
        // form would run into an illegal instruction on an older processor.
        if ((variant.features & features) != variant.features)
            continue;
        // The form is noted before its trials, so the final count says which forms were eligible
        // and stays the same when a trial fails.
        checked->push_back(std::string(forms.name) + " " + variant.form);
        // A fatal assertion inside Trial_ leaves only that function, so the loop has to ask for
        // it. The flag holds for the whole test: after one fatal failure the remaining forms are
        // still noted but run no trial.
        for (int t = 0; t < 1000 && !::testing::Test::HasFatalFailure(); ++t)
            Trial_(forms.name, variant.form, forms.portable, variant.function, rng);
    }
}

TEST(ZelH264EncoderKernels, EveryFormEqualsThePortableOne)
{
    // One generator serves all slots in turn, so what a slot receives depends on the slots before
    // it. The trace below adds the seed to every failure message.
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    std::vector<std::string> checked;
// The list macro calls this for each slot with a choice of forms, and pasting name and Forms gives
// the table of that slot. The two other kinds of entry are passed to IGNORE_ and expand to
// nothing.
#define CHECK_SLOT_(name, Kernel, forms, portable, ...) CheckForms_(name##Forms, rng, features, &checked);
#define IGNORE_(...)
    ZEL_H264_ENCODER_KERNELS(CHECK_SLOT_, IGNORE_, IGNORE_)
#undef CHECK_SLOT_
#undef IGNORE_
    ASSERT_TRUE(features & ZEL_VIDEO_KERNEL_SSE2) << "every x86-64 processor has SSE2";
    // The expected count guards against a loop that silently skips forms. A processor with SSE4.1
    // and AVX2 must reach 17 + 3 = 20, one with SSE2 alone 11. Adding or removing a form of a
    // listed kernel means changing these numbers.
    EXPECT_EQ((features & ZEL_VIDEO_KERNEL_SSE41 ? 17u : 11u) + (features & ZEL_VIDEO_KERNEL_AVX2 ? 3u : 0u),
              checked.size());
}

/* The intra kernel's forms against the portable one, under every neighbour mask: random
   neighbourhoods, and neighbourhoods of the extremes, whose 2- and 3-tap averages a byte-wide form
   could carry past 255 or round the wrong way. The samples beside the block that are not available
   are poisoned, so that a form that reads them differs. */
TEST(ZelH264EncoderKernels, Intra4x4PredSadFormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264Intra4x4PredSad_Forms;
    uint32_t checked = 0;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        ++checked;
        // The masks 0 to 15 come round in turn, so 4000 trials give each of them 250 times.
        for (int t = 0; t < 4000; ++t)
        {
            constexpr int32_t kStride = 19;
            // The picture has one row above the block and one column to its left; the stride of 19
            // leaves room for the eight samples above and above right. The outputs hold nine modes
            // of 16 packed samples, 144 in all.
            uint8_t picture[5 * kStride], src[4 * kStride], want[144], got[144];
            const uint32_t kind = uint32_t(t % 4), neighbours = uint32_t(t % 16);
            for (uint8_t& v : picture)
                v = kind == 0   ? uint8_t(rng.Range(0, 1) * 255)
                    : kind == 1 ? uint8_t(rng.Range(250, 255))
                                : uint8_t(rng.Range(0, 255));
            for (uint8_t& v : src)
                v = uint8_t(rng.Range(0, 255));
            // One row down and one column in, so that at[-kStride - 1], the corner sample, is
            // picture[0] and no neighbour lies outside the array.
            const uint8_t* block = picture + kStride + 1;
            uint32_t wantSads[9], gotSads[9];
            // The portable form has to run before the poisoning, on the undisturbed samples. It is
            // the tested form alone that sees the changed ones, so if it reads a neighbour the
            // mask calls missing, its result moves away from the portable one.
            forms.portable(src, kStride, block, kStride, neighbours, want, wantSads);
            /* Poisoned: the samples a missing neighbour would give. */
            uint8_t* at = picture + kStride + 1;
            // The mask's bits, as used here: 1 is the corner sample, 2 the four samples above
            // right, 4 the four above and 8 the four to the left. An XOR with a value other than 0
            // changes the sample whatever it was, which storing a constant would not ensure.
            if (!(neighbours & 1))
                at[-kStride - 1] ^= 0x55;
            for (int32_t x = 0; x < 8; ++x)
                if (!(neighbours & (x < 4 ? 4 : 2)))
                    at[-kStride + x] ^= 0x55;
            for (int32_t y = 0; y < 4; ++y)
                if (!(neighbours & 8))
                    at[y * kStride - 1] ^= 0x55;
            forms.variants[i].function(src, kStride, block, kStride, neighbours, got, gotSads);
            /* A mode that needs a missing neighbour may predict anything. */
            static const uint32_t kNeeds[9] = {4, 8, 0, 4, 13, 13, 13, 4, 8};
            // A requirement of 13 is 8 + 4 + 1: left, above and corner together. Mode 2 requires
            // nothing and is compared under every mask. Modes 3 and 7 ask for the samples above
            // only, so they are compared even where those above right are missing and poisoned.
            for (uint32_t m = 0; m < 9; ++m)
            {
                // With the mask 5, above and corner, the modes 0, 2, 3 and 7 are compared. Mode 4
                // is skipped, as 5 & 13 is 5 and not 13.
                if ((neighbours & kNeeds[m]) != kNeeds[m])
                    continue;
                ASSERT_EQ(0, memcmp(want + 16 * m, got + 16 * m, 16))
                    << forms.variants[i].form << " " << t << " " << m;
                ASSERT_EQ(wantSads[m], gotSads[m]) << forms.variants[i].form << " " << t << " " << m;
            }
        }
    }
    // Exactly one form, which needs SSE4.1, has to have run; without that processor feature the
    // loop compares nothing and 0 is right. The checks of this kind at the end of the later tests
    // serve the same purpose.
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_SSE41 ? 1u : 0u, checked);
}

/* The block kernel's forms against the portable one, over every QP: flat and noisy blocks, so that
   both the copy of a block without levels and the largest levels occur. */
TEST(ZelH264EncoderKernels, ReconIntra4x4FormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264ReconIntra4x4_Forms;
    uint32_t checked = 0;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        ++checked;
        // The QP is the trial number modulo 52, so each QP comes up at least 115 times.
        for (int t = 0; t < 6000; ++t)
        {
            // Three different strides, each wider than the block: a form that mixes them up writes
            // or reads at the wrong place. The prediction has no stride, its 16 samples being
            // packed.
            constexpr int32_t kSrcStride = 11, kRecStride = 13, kLevelStride = 8;
            uint8_t src[4 * kSrcStride], pred[16], want[4 * kRecStride], got[4 * kRecStride];
            int16_t wantLevels[4 * kLevelStride], gotLevels[4 * kLevelStride];
            const uint32_t spread = t % 3 == 0 ? 4 : 255;
            // The base of a flat block stops at 251, so that base plus a spread of up to 4 stays
            // within 255 and does not wrap.
            const uint32_t base = rng.Range(0, 255 - (spread == 255 ? 0 : spread));
            for (uint8_t& v : src)
                v = uint8_t(spread == 255 ? rng.Range(0, 255) : base + rng.Range(0, spread));
            for (uint8_t& v : pred)
                v = Sample_(rng, t % 5 == 0);
            // Both sides start from the same filling and the buffers are compared whole, padding
            // included. A form that stores more than four samples or levels in a row therefore
            // fails, even if the block itself is right.
            memset(want, 0xA5, sizeof(want));
            memset(got, 0xA5, sizeof(got));
            memset(wantLevels, 0x5A, sizeof(wantLevels));
            memset(gotLevels, 0x5A, sizeof(gotLevels));
            const uint32_t qp = uint32_t(t % 52);
            const uint32_t wantCount =
                forms.portable(src, kSrcStride, pred, want, kRecStride, wantLevels, kLevelStride, qp);
            const uint32_t gotCount = forms.variants[i].function(src, kSrcStride, pred, got, kRecStride,
                                                                 gotLevels, kLevelStride, qp);
            ASSERT_EQ(wantCount, gotCount) << forms.variants[i].form << " " << t;
            ASSERT_EQ(0, memcmp(wantLevels, gotLevels, sizeof(wantLevels)))
                << forms.variants[i].form << " " << t;
            ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << forms.variants[i].form << " " << t;
        }
    }
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_SSE41 ? 1u : 0u, checked);
}

/* The SAD with a residual against the portable form: residuals of upsampled 8-bit differences, and
   over the whole 16-bit range, where the sums leave 0..255 in both directions and saturate. */
TEST(ZelH264EncoderKernels, SadWithResidualFormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264SadWithResidual_Forms;
    uint32_t checked = 0;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        ++checked;
        for (int t = 0; t < 3000; ++t)
        {
            // Source rows are 23 samples apart, while prediction and residual are packed 16 to a
            // row.
            constexpr int32_t kSrcStride = 23;
            uint8_t src[16 * kSrcStride], pred[256];
            int16_t residual[256];
            for (uint8_t& v : src)
                v = uint8_t(rng.Range(0, 255));
            for (uint8_t& v : pred)
                v = Sample_(rng, t % 4 == 0);
            // Differences of 8-bit samples lie within 255; this draws up to twice that, from -510
            // to 510. Every third trial takes the full range instead, where prediction plus
            // residual goes far beyond a sample. Both are worked out in int32_t before they are
            // narrowed.
            for (int16_t& v : residual)
                v = int16_t(t % 3 == 0 ? int32_t(rng.Range(0, 65535)) - 32768
                                       : int32_t(rng.Range(0, 1020)) - 510);
            // The kernel's only result is its sum, so there is no buffer to compare.
            ASSERT_EQ(forms.portable(src, kSrcStride, pred, residual),
                      forms.variants[i].function(src, kSrcStride, pred, residual))
                << forms.variants[i].form << " " << t;
        }
    }
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_SSE2 ? 1u : 0u, checked);
}

/* The new-block test against the portable form: records whose vectors are often 0 or one of a few
   values (so that pairs meet the threshold exactly), sometimes anywhere in the 16-bit range; every
   neighbour present or not; thresholds from 0 to the largest. */
TEST(ZelH264EncoderKernels, NewBlockEdgesFormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264NewBlockEdges_Forms;
    // Draws one vector component from four kinds of value with equal chance. The return type is
    // spelled out because the branches yield different types.
    const auto component = [&rng]() -> int16_t
    {
        switch (rng.Range(0, 3))
        {
        case 0:
            return 0;
        case 1:
            // Gives -16, -8, 0, 8 or 16. Two such components, or one of them and a 0, often differ
            // by exactly 16, the second threshold below, where a form that confuses greater with
            // greater or equal gives itself away.
            return int16_t(8 * (int32_t(rng.Range(0, 4)) - 2));
        case 2:
            return int16_t(int32_t(rng.Range(0, 128)) - 64);
        default:
            return int16_t(rng.Next());
        }
    };
    uint32_t checked = 0;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        ++checked;
        for (int t = 0; t < 20000; ++t)
        {
            // Record 0 is the macroblock under test and 1 to 4 are its possible neighbours. All
            // start zeroed and get the same type code, so that the records of a trial differ in
            // nothing but their vectors.
            ZelH264MbData mbs[5] = {};
            for (ZelH264MbData& mb : mbs)
            {
                mb.typeCode = 40;
                // One vector in four is zero as a whole, in addition to the zeros of single
                // components. In a braced list the two components are drawn from left to right, so
                // a seed gives the same vector with every compiler.
                for (ZelH264Mv& v : mb.mv)
                    v = rng.Range(0, 3) == 0 ? ZelH264Mv{0, 0} : ZelH264Mv{component(), component()};
            }
            const ZelH264MbData* n[4];
            // Each neighbour is missing, passed as NULL, in one trial out of four. All four are
            // present in about a third of the trials, (3/4)^4.
            for (int k = 0; k < 4; ++k)
                n[k] = rng.Range(0, 3) != 0 ? &mbs[1 + k] : NULL;
            // The four kinds of threshold take turns, 5000 trials each. All four are worked out
            // every time, so a trial draws equally many numbers for them whichever it uses.
            const uint32_t kThresholds[4] = {0, 16, rng.Range(0, 200), rng.Next()};
            const uint32_t threshold = kThresholds[t % 4];
            ASSERT_EQ(forms.portable(&mbs[0], n, threshold),
                      forms.variants[i].function(&mbs[0], n, threshold))
                << forms.variants[i].form << " " << t << " " << threshold;
        }
    }
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u, checked);
}

/* The refinement's half-sample windows: every form against the portable one, and the portable one
   against the luma interpolation it stands in for, over both axes and every row count a refinement
   asks (odd ones included), on random samples and on runs of 0 and 255 that drive the filter to
   either clip. */
TEST(ZelH264EncoderKernels, HalfWindowFormsEqualThePortableOneAndTheInterpolation)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264MeHalfWindow_Forms;
    constexpr int32_t kStride = 40;
    uint32_t checked = 0;
    // The trials are the outer loop here and the forms the inner one. The portable form is thus
    // checked against the interpolation even on a processor that can run none of the other forms.
    for (int t = 0; t < 2000; ++t)
    {
        // A half-sample value needs two samples before and three after it. With up to 18 rows
        // starting at row 3, plus the one extra row a form may produce, the vertical filter stays
        // within rows 1 to 24 of the 26.
        uint8_t picture[26 * kStride];
        const bool extremes = t % 3 == 0;
        for (uint8_t& v : picture)
            v = Sample_(rng, extremes);
        // The axis changes with every trial and the extreme samples come every third, so both axes
        // meet them. The row count runs from 1 to 18.
        const uint32_t vertical = uint32_t(t & 1), rows = 1 + rng.Range(0, 17);
        const uint8_t* ref = picture + 3 * kStride + 3;
        /* A row more than asked, as the forms may write it. */
        uint8_t expected[19 * 16], interpolated[19 * 16];
        forms.portable(ref, kStride, expected, vertical, rows);
        // The fraction is in quarter samples, so 2 is the half position: (0, 2) for the vertical
        // window and (2, 0) for the horizontal one.
        ZelInterpolateLuma_Forms.portable(ref, kStride, interpolated, 16, vertical ? 0 : 2, vertical ? 2 : 0,
                                          16, rows);
        // Only the rows asked for are compared. The spare row behind them may hold anything.
        ASSERT_EQ(0, memcmp(expected, interpolated, 16 * rows))
            << "vertical " << vertical << ", rows " << rows;
        for (uint32_t i = 0; i < forms.variantCount; ++i)
        {
            if ((forms.variants[i].features & features) != forms.variants[i].features)
                continue;
            // Counts a form in the first trial only; otherwise the inner loop would count it 2000
            // times.
            checked += t == 0;
            uint8_t got[19 * 16];
            forms.variants[i].function(ref, kStride, got, vertical, rows);
            ASSERT_EQ(0, memcmp(expected, got, 16 * rows))
                << forms.variants[i].form << ", vertical " << vertical << ", rows " << rows;
        }
    }
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u, checked);
}

/* The pair of horizontal windows a column apart: the portable form against two single windows, and every
   form against the portable one, for the even row counts a refinement asks, with the same clipping
   inputs; each row read to its last sample. */
TEST(ZelH264EncoderKernels, HalfWindowPairFormsEqualTwoWindows)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264MeHalfWindowPair_Forms;
    // Exactly as wide as the pair needs: two samples to the left, 17 for two windows of 16 a
    // column apart, and three to the right make 22. A form that reads further in the last row of a
    // trial leaves the samples of that row.
    constexpr int32_t kStride = 22;
    uint32_t checked = 0;
    for (int t = 0; t < 2000; ++t)
    {
        uint8_t picture[20 * kStride];
        const bool extremes = t % 3 == 0;
        for (uint8_t& v : picture)
            v = Sample_(rng, extremes);
        // Even numbers from 2 to 18. The outputs hold 18 rows and no spare one, unlike in the test
        // of the single window.
        const uint32_t rows = 2 * (1 + rng.Range(0, 8));
        const uint8_t* ref = picture + 2;
        uint8_t expected[2][18 * 16], single[2][18 * 16];
        forms.portable(ref, kStride, expected[0], expected[1], rows);
        // The two single windows start at ref and one sample further and use axis 0, the
        // horizontal one. They were checked against the interpolation above, so the pair is tied
        // to it through them.
        ZelH264MeHalfWindow_Forms.portable(ref, kStride, single[0], 0, rows);
        ZelH264MeHalfWindow_Forms.portable(ref + 1, kStride, single[1], 0, rows);
        ASSERT_EQ(0, memcmp(expected[0], single[0], 16 * rows)) << "rows " << rows;
        ASSERT_EQ(0, memcmp(expected[1], single[1], 16 * rows)) << "rows " << rows;
        for (uint32_t i = 0; i < forms.variantCount; ++i)
        {
            if ((forms.variants[i].features & features) != forms.variants[i].features)
                continue;
            checked += t == 0;
            uint8_t got[2][18 * 16];
            forms.variants[i].function(ref, kStride, got[0], got[1], rows);
            ASSERT_EQ(0, memcmp(expected[0], got[0], 16 * rows))
                << forms.variants[i].form << ", rows " << rows;
            ASSERT_EQ(0, memcmp(expected[1], got[1], 16 * rows))
                << forms.variants[i].form << ", rows " << rows;
        }
    }
    EXPECT_EQ(features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u, checked);
}

/* The fused inter luma kernels against their portable forms (the difference and luma kernels in turn),
   over every QP with both roundings: noisy blocks for large levels, near-equal ones for blocks that
   quantise to nothing, and a few lone samples off the prediction, the inputs that come closest to a
   level for their absolute sum, around the sums below which the forms take no level for granted. */
TEST(ZelH264EncoderKernels, DiffTransQuantLumaFormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    // Both kernels have the same signature, so one loop serves the two tables. The count starts
    // afresh for each, and each must have an SSE2 and an AVX2 form.
    for (const auto* forms : {&ZelH264DiffTransQuantLuma4x4_Forms, &ZelH264DiffTransQuantLuma8x8_Forms})
    {
        uint32_t checked = 0;
        for (uint32_t i = 0; i < forms->variantCount; ++i)
        {
            if ((forms->variants[i].features & features) != forms->variants[i].features)
                continue;
            ++checked;
            for (int t = 0; t < 3000; ++t)
            {
                constexpr int32_t kSrcStride = 37;
                uint8_t src[16 * kSrcStride], pred[256];
                alignas(16) int16_t want[256], got[256];
                const bool lone = t >= 1500;
                // A spread of 0 makes the source equal to the prediction, on which the lone
                // samples are then placed. A spread of 3 keeps every difference within 3, and 255
                // draws the source independently.
                const uint32_t spread = lone ? 0 : t % 3 == 0 ? 3 : 255;
                for (uint8_t& v : pred)
                    v = Sample_(rng, t % 5 == 0);
                // The whole buffer is filled, including the 21 columns between the rows. Column 16
                // takes up prediction column 0 again, so the padding looks like picture content
                // and a form that strays into it gets believable but wrong samples.
                for (uint32_t k = 0; k < sizeof(src); ++k)
                    src[k] = spread == 255
                                 ? uint8_t(rng.Range(0, 255))
                                 : uint8_t(std::clamp(
                                       int32_t(pred[(k / kSrcStride) * 16 + (k % kSrcStride) % 16]) +
                                           int32_t(rng.Range(0, 2 * spread)) - int32_t(spread),
                                       0, 255));
                /* Half of them on the blocks' corner samples, which weigh most in the odd frequencies. */
                static const uint32_t kCorners[4] = {0, 7, 8, 15};
                if (lone)
                    for (uint32_t n = rng.Range(1, 3); n > 0; --n)
                    {
                        // The listed positions 0, 7, 8 and 15 are the edges of the 8x8 blocks and
                        // at the same time edges of 4x4 blocks, so the same choice serves both
                        // kernels.
                        const bool corner = rng.Coin();
                        const uint32_t y = corner ? kCorners[rng.Range(0, 3)] : rng.Range(0, 15);
                        const uint32_t x = corner ? kCorners[rng.Range(0, 3)] : rng.Range(0, 15);
                        const int32_t at = pred[16 * y + x], size = int32_t(rng.Range(1, 255));
                        // The step goes up if it fits and down otherwise, stopping at 0: from 200
                        // a step of 100 leads to 100, and from 128 a step of 200 to 0. The sample
                        // always ends up different from the prediction, since a step that does not
                        // fit upwards starts from 1 or more.
                        src[y * kSrcStride + x] =
                            uint8_t(at + size <= 255 ? at + size : std::max(at - size, 0));
                    }
                memset(want, 0x5A, sizeof(want));
                memset(got, 0x5A, sizeof(got));
                // All 52 QPs run with one rounding and then with the other, a cycle of 104 trials.
                // Each half of the 3000 trials holds 14 full cycles, so the lone samples meet
                // every pair too.
                const uint32_t qp = uint32_t(t % 52), intra = uint32_t(t / 52) % 2;
                // Both start from the same value, so a form that fails to store the pattern
                // differs from the portable one, which does.
                uint8_t wantCbp = 0xEE, gotCbp = 0xEE;
                const uint8_t wantBits = forms->portable(src, kSrcStride, pred, want, qp, intra, &wantCbp);
                const uint8_t gotBits =
                    forms->variants[i].function(src, kSrcStride, pred, got, qp, intra, &gotCbp);
                ASSERT_EQ(wantBits, gotBits) << forms->variants[i].form << " " << t;
                ASSERT_EQ(wantCbp, gotCbp) << forms->variants[i].form << " " << t;
                ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << forms->variants[i].form << " " << t;
            }
        }
        EXPECT_EQ((features & ZEL_VIDEO_KERNEL_SSE2 ? 1u : 0u) + (features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u),
                  checked);
    }
}

/* The chroma DC kernel with both components' QPs a shift apart and alike, where the SIMD form codes
   both in one vector: every QP, both roundings, values up to and past the size that path accepts. */
TEST(ZelH264EncoderKernels, ChromaDcFormsEqualThePortableOneOverEveryQp)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelTransQuant4x2DcForms;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        // A cycle is 208 trials: every QP, with both roundings, first with equal QPs and then with
        // related ones. Twenty cycles are run.
        for (int t = 0; t < 4 * 52 * 20; ++t)
        {
            const uint32_t qpCb = uint32_t(t % 52), intra = uint32_t(t / 52) % 2;
            // The second QP is drawn from the same group of six, so qp / 6, and with it the shift,
            // is equal while the multiplier may differ. For 20 that is 18 to 23; for 51 the group
            // would reach 53, hence the limit of 51.
            const uint32_t qpCr =
                (t / 104) % 2 == 0 ? qpCb : std::min(51u, qpCb - qpCb % 6 + rng.Range(0, 5));
            // Four values of 8191 add up to 32764, which still fits 16 bits, while four of 8192
            // make 32768, which does not. The third limit, 4080, is the largest DC of a 4x4 block
            // of residuals.
            const int32_t limit = t % 7 == 0 ? 8192 : t % 3 == 0 ? 8191 : 4080;
            int16_t src[8], want[8], got[8];
            for (int16_t& v : src)
                v = int16_t(int32_t(rng.Range(0, uint32_t(2 * limit))) - limit);
            // Preset to a value no count can have, so a count that is left unwritten shows.
            uint32_t wantCounts[2] = {~0u, ~0u}, gotCounts[2] = {~0u, ~0u};
            forms.portable(src, want, qpCb, qpCr, &wantCounts[0], &wantCounts[1], intra);
            forms.variants[i].function(src, got, qpCb, qpCr, &gotCounts[0], &gotCounts[1], intra);
            ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << forms.variants[i].form << " " << t;
            ASSERT_EQ(wantCounts[0], gotCounts[0]) << forms.variants[i].form << " " << t;
            ASSERT_EQ(wantCounts[1], gotCounts[1]) << forms.variants[i].form << " " << t;
        }
    }
}

/* The fused inter chroma kernel against its portable form, with both components' QPs drawn apart and
   the AC marks set beforehand, as the chroma kernel never lowers them. */
TEST(ZelH264EncoderKernels, DiffTransQuantChromaFormsEqualThePortableOne)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const uint32_t features = ZelKernelMachineFeatures();
    const auto& forms = ZelH264DiffTransQuantChroma_Forms;
    uint32_t checked = 0;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        if ((forms.variants[i].features & features) != forms.variants[i].features)
            continue;
        ++checked;
        for (int t = 0; t < 3000; ++t)
        {
            constexpr int32_t kSrcStride = 29;
            uint8_t src[2][8 * kSrcStride], pred[2][64];
            // The levels are two components of four blocks with 16 values each. The eight DC
            // values come out in a buffer of their own and are compared separately.
            alignas(16) int16_t want[128], got[128], wantDc[8], gotDc[8];
            const uint32_t spread = t % 3 == 0 ? 3 : 255;
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint8_t& v : pred[c])
                    v = Sample_(rng, t % 5 == 0);
                for (uint32_t k = 0; k < sizeof(src[c]); ++k)
                    src[c][k] =
                        spread == 255
                            ? uint8_t(rng.Range(0, 255))
                            : uint8_t(std::clamp(int32_t(pred[c][(k / kSrcStride) % 8 * 8 + k % 8]) +
                                                     int32_t(rng.Range(0, 2 * spread)) - int32_t(spread),
                                                 0, 255));
            }
            memset(want, 0x5A, sizeof(want));
            memset(got, 0x5A, sizeof(got));
            memset(wantDc, 0x5A, sizeof(wantDc));
            memset(gotDc, 0x5A, sizeof(gotDc));
            const uint32_t qpCb = rng.Range(0, 51), qpCr = rng.Range(0, 51), intra = rng.Range(0, 1);
            // Both runs must begin with the same marks, so the second pair is copied from the
            // first and not drawn again.
            uint8_t wantAc[2] = {uint8_t(rng.Range(0, 2)), uint8_t(rng.Range(0, 2))};
            uint8_t gotAc[2] = {wantAc[0], wantAc[1]};
            const uint8_t wantState = forms.portable(src[0], src[1], kSrcStride, pred[0], pred[1], want,
                                                     wantDc, qpCb, qpCr, intra, &wantAc[0], &wantAc[1]);
            const uint8_t gotState =
                forms.variants[i].function(src[0], src[1], kSrcStride, pred[0], pred[1], got, gotDc, qpCb,
                                           qpCr, intra, &gotAc[0], &gotAc[1]);
            ASSERT_EQ(wantState, gotState) << forms.variants[i].form << " " << t;
            ASSERT_EQ(wantAc[0], gotAc[0]) << forms.variants[i].form << " " << t;
            ASSERT_EQ(wantAc[1], gotAc[1]) << forms.variants[i].form << " " << t;
            ASSERT_EQ(0, memcmp(wantDc, gotDc, sizeof(wantDc))) << forms.variants[i].form << " " << t;
            ASSERT_EQ(0, memcmp(want, got, sizeof(want))) << forms.variants[i].form << " " << t;
        }
    }
    EXPECT_EQ((features & ZEL_VIDEO_KERNEL_SSE2 ? 1u : 0u) + (features & ZEL_VIDEO_KERNEL_AVX2 ? 1u : 0u),
              checked);
}

/* ---- plain reference of the formulas ---- */

constexpr int32_t kT_[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
// This is the sign pattern of the matrix above, and it is symmetric, so MatrixProduct_ yields the
// plain 4x4 Hadamard transform with it.
constexpr int32_t kH_[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

/* M·X·Mᵀ. */
void MatrixProduct_(const int32_t m[4][4], const int32_t x[4][4], int32_t y[4][4])
{
    // Follows the definition, 16 products for each coefficient, and shares no shortcut with the
    // kernels. The output must not be the input, as every coefficient reads all of x. Sixteen DC
    // values of 4080 reach 65280, which is why the results are int32_t.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            int64_t s = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    s += int64_t(m[i][a]) * x[a][b] * m[j][b];
            y[i][j] = int32_t(s);
        }
}

// Quantises the magnitude and puts the sign back, so x and -x give mirrored levels. With m =
// 13107, f = 10922 and s = 15, x = -2 gives (26214 + 10922) >> 15 = 1 and so -1. Shifting the
// negative product itself would round towards minus infinity.
int32_t RefQuant_(int32_t x, int64_t m, int64_t f, int32_t s)
{
    const int64_t level = ((x < 0 ? -int64_t(x) : int64_t(x)) * m + f) >> s;
    return int32_t(x < 0 ? -level : level);
}

TEST(ZelH264EncoderKernels, PortableFormsFollowTheFormulas)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    for (int t = 0; t < 2000; ++t)
    {
        const uint32_t qp = rng.Range(0, 51), intra = rng.Range(0, 1), scale = Scale_(rng);
        int32_t x[4][4], y[4][4];
        int16_t in[16], out[16];
        // The kernel's input and the reference's input are filled together, so both work on the
        // same block.
        for (int k = 0; k < 16; ++k)
            in[k] = Residual_(rng, scale), x[k / 4][k % 4] = in[k];
        MatrixProduct_(kT_, x, y);
        uint32_t count = 0;
        ZelTransQuant4x4Forms.portable(in, 4, out, 4, qp, intra, &count);
        const int32_t s = 15 + int32_t(qp / 6);
        uint32_t expectedCount = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                /* Classes written out from the scaling positions: both even, both odd, mixed. */
                const int cls = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 && j % 2) ? 1 : 2;
                // The rounding offset is a third of the quantiser step for intra and a sixth for
                // inter: at QP 0, with s = 15, 10922 and 5461. The class picks the multiplier that
                // makes up for the different norms of the transform's rows.
                const int32_t want = RefQuant_(y[i][j], ZelH264QuantMf4x4[qp % 6][cls],
                                               (int64_t(1) << s) / (intra ? 3 : 6), s);
                ASSERT_EQ(want, out[4 * i + j]) << "qp " << qp << " at " << i << "," << j;
                expectedCount += want != 0;
            }
        // The count word holds the number of levels other than zero in its low bits and 0x80 if
        // the DC is one of them. A block with a DC level and two others gives 0x83.
        ASSERT_EQ(expectedCount + (out[0] != 0 ? 0x80u : 0u), count);

        /* Luma DC: Hadamard halved, then always intra rounding with the doubled quotient. */
        int16_t dc[16];
        // Times 16 because a DC value is the sum of 16 residuals, so the input stays within 4080.
        // All of them being multiples of 16, halving the transform below is exact and the rounding
        // of negative halves does not come into play.
        for (int k = 0; k < 16; ++k)
            dc[k] = int16_t(int32_t(Residual_(rng, scale)) * 16), x[k / 4][k % 4] = dc[k];
        MatrixProduct_(kH_, x, y);
        ZelTransQuant4x4Dc(dc, 4, out, 4, qp, &count);
        for (int k = 0; k < 16; ++k)
        {
            // The quotient is truncated first and doubled afterwards, and the shift is one larger
            // than for the other coefficients. At QP 0 this gives 2 * 10922 = 21844, where
            // dividing 65536 by 3 directly would give 21845.
            const int32_t f = 2 * ((1 << (15 + qp / 6)) / 3);
            ASSERT_EQ(RefQuant_(y[k / 4][k % 4] >> 1, ZelH264QuantMf4x4[qp % 6][0], f, 16 + int32_t(qp / 6)),
                      out[k]);
        }

        /* Chroma DC. */
        int16_t c[4], levels[4];
        for (int k = 0; k < 4; ++k)
            c[k] = int16_t(int32_t(Residual_(rng, scale)) * 16);
        // The 2x2 transform written out, with c as two rows of two: the sum, the difference
        // between columns, the one between rows and the diagonal one. Unlike the luma DC it is not
        // halved.
        const int32_t h[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                              c[0] - c[1] - c[2] + c[3]};
        ZelTransQuant2x2DcForms.portable(c, levels, qp, intra, &count);
        for (int k = 0; k < 4; ++k)
        {
            // The offset is doubled in the same way as for luma DC, but here the divisor follows
            // the intra flag.
            const int32_t f = 2 * ((1 << (15 + qp / 6)) / (intra ? 3 : 6));
            ASSERT_EQ(RefQuant_(h[k], ZelH264QuantMf4x4[qp % 6][0], f, 16 + int32_t(qp / 6)), levels[k]);
        }
    }
}

TEST(ZelH264EncoderKernels, PinnedCases)
{
    int16_t block[16] = {}, out[16];
    // Starts at a value that is not the expected one, so the check shows that the kernel stores
    // the count for an empty block too.
    uint32_t count = 99;
    ZelQuant4x4Forms.portable(block, 4, out, 4, 0, 1, &count);
    EXPECT_EQ(0u, count);

    /* Coefficient 1 at an E position rounds to 0 at QP 0, coefficient 2 to 1; signs mirror. */
    const struct
    {
        int16_t x;
        int16_t level;
    } kCases[] = {{1, 0}, {2, 1}, {-2, -1}, {-1, 0}};
    // At QP 0 the sums are 13107 + 10922 = 24029, below 2^15, and 26214 + 10922 = 37136, above it,
    // so 2 is the smallest magnitude that yields a level here. The only level is the DC, hence
    // 0x81: one level plus the DC mark.
    for (const auto& c : kCases)
    {
        block[0] = c.x;
        ZelQuant4x4Forms.portable(block, 4, out, 4, 0, 1, &count);
        EXPECT_EQ(c.level, out[0]) << c.x;
        EXPECT_EQ(c.level != 0 ? 0x81u : 0u, count) << c.x;
    }

    /* 16 equal values v: 8v at position 0, zeros elsewhere. */
    int16_t flat[16];
    // Sixteen values of 7 add up to 112, halved 56. The other rows of the transform cancel out on
    // a flat block.
    for (int16_t& v : flat)
        v = 7;
    ZelTrans4x4Dc(flat, 4, out, 4);
    EXPECT_EQ(56, out[0]);
    for (int k = 1; k < 16; ++k)
        EXPECT_EQ(0, out[k]);
    const int16_t c[4] = {1, 2, 3, 4};
    int16_t h[4];
    // 1 + 2 + 3 + 4 = 10, 1 - 2 + 3 - 4 = -2, 1 + 2 - 3 - 4 = -4 and 1 - 2 - 3 + 4 = 0, which also
    // pins the order of the four results.
    ZelTrans2x2Dc(c, h);
    EXPECT_EQ((std::vector<int16_t>{10, -2, -4, 0}), std::vector<int16_t>(h, h + 4));

    /* DC offsets are twice the truncated quotient: 21844 at QP 0, so 2^15 / 13107 rounds down. */
    int16_t dc[16] = {}, dcOut[16];
    dc[0] = 2; /* Hadamard halved: 1 everywhere; (13107 + 21844) >> 16 = 0 */
    ZelTransQuant4x4Dc(dc, 4, dcOut, 4, 0, &count);
    EXPECT_EQ(0u, count);

    /* Only DC energy in the chroma blocks: the AC flags stay as they were. */
    int16_t chroma[128];
    // Each block of 16 is constant, from 40 in the first to 47 in the last, so its transform has a
    // DC, 640 for the first, and nothing else.
    for (int k = 0; k < 128; ++k)
        chroma[k] = int16_t(40 + k / 16);
    for (uint8_t before : {0, 2})
    {
        // The kernel overwrites its input, so each round needs a fresh copy.
        int16_t copy[128];
        memcpy(copy, chroma, sizeof(copy));
        uint8_t cb = before, cr = before;
        ZelTransQuantChroma4x4Forms.portable(copy, 20, 20, 1, &cb, &cr);
        EXPECT_EQ(before, cb);
        EXPECT_EQ(before, cr);
        EXPECT_NE(0, copy[0]);
    }

    // A single level of 1 is not worth its bits here: the kernel clears it and takes the pattern
    // from 2 to 0.
    int16_t weak[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t cbp = 2;
    ZelZeroCoefChromaForms.portable(weak, &cbp);
    EXPECT_EQ(0, cbp);
    EXPECT_EQ(0, weak[0]);
    // Two levels of 1 are enough to be kept, and the pattern stays at 2.
    int16_t kept[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    cbp = 2;
    ZelZeroCoefChromaForms.portable(kept, &cbp);
    EXPECT_EQ(2, cbp);
    EXPECT_EQ(1, kept[1]);
}

/* Rows first: on a general block the other order gives other coefficients. */
TEST(ZelH264EncoderKernels, Trans8x8IsRowsFirst)
{
    int16_t in[64], rowsFirst[64], transposed[64], columnsFirst[64];
    // A fixed pattern with values from -50 to 50 that is not symmetric. With a symmetric block the
    // transposed input would be the same block.
    for (int k = 0; k < 64; ++k)
        in[k] = int16_t((k * 37 + k / 8 * 11) % 101 - 50);
    ZelTrans8x8Forms.portable(in, 8, rowsFirst, 8);
    /* Columns first is the rows-first transform of the transposed block, transposed back. */
    for (int k = 0; k < 64; ++k)
        transposed[k] = in[(k % 8) * 8 + k / 8];
    ZelTrans8x8Forms.portable(transposed, 8, columnsFirst, 8);
    int differences = 0;
    // The index on the right swaps row and column, which undoes the transposition. Without it, the
    // comparison would find differences even if the order of the passes did not matter.
    for (int k = 0; k < 64; ++k)
        differences += rowsFirst[k] != columnsFirst[(k % 8) * 8 + k / 8];
    // The 8x8 transform halves and quarters values with truncating shifts, so its passes do not
    // commute exactly. It is enough that some coefficient shows it.
    EXPECT_GT(differences, 0);
    /* The DC is order-free: the sum of all values. */
    int32_t sum = 0;
    for (int16_t v : in)
        sum += v;
    EXPECT_EQ(sum, rowsFirst[0]);
}

/* ---- the table ---- */

struct HandMade_
{
    // A processor description with chosen features, for running the selection as if on another
    // machine. It owns p and destructs it, so an object must not be copied.
    ZelProcessor p;
    HandMade_(uint32_t architecture, bool sse, bool sse2, bool sse41, bool avx2 = false)
    {
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        // The fields are set after the construction, which fills p with defaults. Nothing keeps
        // the flags consistent with each other, so the caller must pass sensible combinations.
        p.architecture = architecture;
        p.arch.x86.sse = sse;
        p.arch.x86.sse2 = sse2;
        p.arch.x86.sse41 = sse41;
        p.arch.x86.avx2 = avx2;
    }
    ~HandMade_() { ZelProcessorDestruct(&p); }
};

// Puts the selection for the real processor back when a test ends. The jump tables are global, so
// otherwise later tests would run with whatever the last hand-made processor chose. As a
// destructor it also acts when a failed ASSERT leaves the test early; declare it first, so that it
// runs last.
struct Reselect_
{
    ~Reselect_()
    {
        ZelProcessor p;
        // If the processor cannot be constructed, the tables keep their last selection and p must
        // not be destructed.
        if (ZelProcessorConstruct(&p, ZelAllocatorGetDefault()) != NULL)
        {
            ZelH264EncoderOptimizedFunctionsJumpTablesInit(&p);
            ZelProcessorDestruct(&p);
        }
    }
};

// Reads which form each slot holds at the moment of the call, in the order of the list macro. It
// has to be called after the tables have been initialised for the processor in question.
std::vector<std::string> SlotForms_()
{
    std::vector<std::string> forms;
#define FORM_(name, Kernel, available, portable, ...)                                                        \
    forms.push_back(ZelVideoKernelGetFormName(&name##Forms, name));
#define IGNORE_(...)
    ZEL_H264_ENCODER_KERNELS(FORM_, IGNORE_, IGNORE_)
#undef FORM_
#undef IGNORE_
    return forms;
}

using Forms_ = std::vector<std::string>;

/* Slot order: Quant2x2Dc Quant4x4Dc Quant4x4 Quant8x8 Trans4x4 Trans8x8 TransQuant2x2Dc TransQuant4x2Dc
   TransQuant4x4 TransQuantChroma4x4 TransQuantLuma4x4 TransQuantLuma8x8 ZeroCoefChroma. */
Forms_ Expected_(bool sse, bool sse2, bool sse41, bool avx2)
{
    // Thirteen slots with the portable form as the starting point. The selected forms replace
    // entries by position, so a new slot in the macro shifts the indices 4 and 9 to 11 used below.
    Forms_ forms(13, "C");
    if (sse41 && sse2)
        forms = {"SSE2",    "SSE2",    "SSE2",    "SSE2", "SSE2i",   "SSE2", "SSE4_1i",
                 "SSE4_1i", "SSE4_1i", "SSE4_1i", "SSE2", "SSE4_1i", "SSE2"};
    else if (sse2)
        forms = {"SSE2", "SSE2",  "SSE2", "SSE2", "SSE2i", "SSE2", "C",
                 "C",    "SSE2i", "SSE2", "SSE2", "SSE2",  "SSE2"};
    else if (sse)
        forms[4] = "SSE";
    // Applied on top of the choice above, as AVX2 forms exist for just the chroma and the two luma
    // kernels of this list. The other ten keep their SSE form.
    if (avx2)
        forms[9] = forms[10] = forms[11] = "AVX2i";
    return forms;
}

TEST(ZelH264EncoderTable, SelectionByHandMadeProcessors)
{
    Reselect_ reselect;
    // All x86 features are set on purpose: on any other architecture they must not count, and
    // every slot has to hold the portable form.
    for (uint32_t architecture : {0u, ZEL_PROCESSOR_ARCHITECTURE_ARM, ZEL_PROCESSOR_ARCHITECTURE_ARM64})
    {
        HandMade_ other(architecture, true, true, true, true);
        ZelH264EncoderOptimizedFunctionsJumpTablesInit(&other.p);
        EXPECT_EQ(Forms_(13, "C"), SlotForms_()) << architecture;
        // The kernels from here on are not part of the list that SlotForms_ walks, so each is
        // asked for by name.
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelHmeSearch4x4Window_Forms, ZelHmeSearch4x4Window_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264MeHalfWindow_Forms, ZelH264MeHalfWindow_));
        EXPECT_STREQ("C",
                     ZelVideoKernelGetFormName(&ZelH264MeHalfWindowPair_Forms, ZelH264MeHalfWindowPair_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264Intra4x4PredSad_Forms, ZelH264Intra4x4PredSad_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264ReconIntra4x4_Forms, ZelH264ReconIntra4x4_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264SadWithResidual_Forms, ZelH264SadWithResidual_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264NewBlockEdges_Forms, ZelH264NewBlockEdges_));
        EXPECT_STREQ("C", ZelVideoKernelGetFormName(&ZelH264DiffTransQuantLuma4x4_Forms,
                                                    ZelH264DiffTransQuantLuma4x4_));
    }
    const struct
    {
        // Each case adds one feature to the one before, as on real processors, so every step of
        // the selection is seen once for each architecture.
        bool sse, sse2, sse41, avx2;
    } kCases[] = {{false, false, false, false},
                  {true, false, false, false},
                  {true, true, false, false},
                  {true, true, true, false},
                  {true, true, true, true}};
    for (uint32_t architecture : {ZEL_PROCESSOR_ARCHITECTURE_X86, ZEL_PROCESSOR_ARCHITECTURE_X86_64})
        for (const auto& c : kCases)
        {
            HandMade_ x86(architecture, c.sse, c.sse2, c.sse41, c.avx2);
            ZelH264EncoderOptimizedFunctionsJumpTablesInit(&x86.p);
            EXPECT_EQ(Expected_(c.sse, c.sse2, c.sse41, c.avx2), SlotForms_())
                << architecture << " " << c.sse << c.sse2 << c.sse41 << c.avx2;
            /* The search kernels follow the same selection. */
            const char* window = c.avx2 ? "AVX2i" : c.sse41 ? "SSE4_1i" : "C";
            EXPECT_STREQ(window,
                         ZelVideoKernelGetFormName(&ZelHmeSearch4x4Window_Forms, ZelHmeSearch4x4Window_))
                << architecture << " " << c.sse << c.sse2 << c.sse41;
            EXPECT_STREQ(c.avx2 ? "AVX2i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264MeHalfWindow_Forms, ZelH264MeHalfWindow_))
                << architecture << " " << c.avx2;
            EXPECT_STREQ(c.avx2 ? "AVX2i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264MeHalfWindowPair_Forms, ZelH264MeHalfWindowPair_))
                << architecture << " " << c.avx2;
            EXPECT_STREQ(c.sse41 ? "SSE4_1i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264Intra4x4PredSad_Forms, ZelH264Intra4x4PredSad_))
                << architecture << " " << c.sse << c.sse2 << c.sse41;
            EXPECT_STREQ(c.sse41 ? "SSE4_1i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264ReconIntra4x4_Forms, ZelH264ReconIntra4x4_))
                << architecture << " " << c.sse << c.sse2 << c.sse41;
            EXPECT_STREQ(c.sse2 ? "SSE2i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264SadWithResidual_Forms, ZelH264SadWithResidual_))
                << architecture << " " << c.sse << c.sse2 << c.sse41;
            EXPECT_STREQ(c.avx2 ? "AVX2i" : "C",
                         ZelVideoKernelGetFormName(&ZelH264NewBlockEdges_Forms, ZelH264NewBlockEdges_))
                << architecture << " " << c.avx2;
            // The pairs copy the slots' function pointers, so the list has to be built after the
            // initialisation above, inside the loop.
            for (const auto& [forms, slot] :
                 {std::pair(&ZelH264DiffTransQuantLuma4x4_Forms, ZelH264DiffTransQuantLuma4x4_),
                  std::pair(&ZelH264DiffTransQuantLuma8x8_Forms, ZelH264DiffTransQuantLuma8x8_)})
                EXPECT_STREQ(c.avx2   ? "AVX2i"
                             : c.sse2 ? "SSE2"
                                      : "C",
                             ZelVideoKernelGetFormName(forms, slot))
                    << architecture << " " << c.sse << c.sse2 << c.avx2;
            EXPECT_STREQ(
                c.avx2   ? "AVX2i"
                : c.sse2 ? "SSE2"
                         : "C",
                ZelVideoKernelGetFormName(&ZelH264DiffTransQuantChroma_Forms, ZelH264DiffTransQuantChroma_))
                << architecture << " " << c.sse << c.sse2 << c.avx2;
        }
}

/* The flags the kernel reads, as the kernel's own /proc/cpuinfo reports them. */
std::set<std::string> CpuFlags_()
{
    // A second source for the processor's features, independent of ZelProcessor, so that a mistake
    // in its detection is not used to check itself. It exists on Linux only; elsewhere the result
    // is empty.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // The name must stand at the start of the line, which leaves out lines such as the one for vmx
    // flags. The first match is enough, as the file repeats the line for each processor.
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
        {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            // Splits at white space and keeps whole words, so a later search for sse does not
            // match sse2 or ssse3.
            for (std::string w; words >> w;)
                flags.insert(w);
            return flags;
        }
    return {};
}

TEST(ZelH264EncoderTable, ThisMachineAndTheInformationLog)
{
    Reselect_ reselect;
    {
        // Selects for the real processor, whatever an earlier test left in the tables. The
        // description is needed only during the call and is released at once.
        ZelProcessor p;
        ASSERT_NE(nullptr, ZelProcessorConstruct(&p, ZelAllocatorGetDefault()));
        ZelH264EncoderOptimizedFunctionsJumpTablesInit(&p);
        ZelProcessorDestruct(&p);
    }
    const std::set<std::string> flags = CpuFlags_();
    // Without flags the expectation would be the portable form everywhere, so an unreadable file
    // has to stop the test here with a clear message.
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(Expected_(flags.count("sse") != 0, flags.count("sse2") != 0, flags.count("sse4_1") != 0,
                        flags.count("avx2") != 0),
              SlotForms_());

    // A fixed SSE2 processor makes the log the same on every x86-64 machine, so the lines can be
    // compared word for word.
    HandMade_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true, true, false);
    ZelH264EncoderOptimizedFunctionsJumpTablesInit(&sse2.p);
    ASSERT_TRUE(ZelLogInitialize());
    const int category = ZelLogRegisterCategory("ZelH264EncoderKernelsTest", "kernels test");
    ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
    ZelLogUninitialize();
    ZelH264EncoderOptimizedFunctionsJumpTablesGetInfo(category);
    // The three slots marked as direct calls have the portable form alone and are those that
    // SlotForms_ leaves out. The brackets list the forms that exist, not the ones this processor
    // can run: ZelTransQuant2x2Dc_ shows SSE4_1i and yet holds C, because SSE4.1 is switched off
    // here.
    const std::vector<std::string> expected = {
        "*** ZelH264EncoderOptimizedFunctions:",
        "ZelQuant2x2Dc_: SSE2 (function pointer)  [C Neoni,Neon SSE2]",
        "ZelQuant4x4Dc_: SSE2 (function pointer)  [C SSE2]",
        "ZelQuant4x4_: SSE2 (function pointer)  [C SSE2i,SSE2]",
        "ZelQuant8x8_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
        "ZelTrans2x2Dc_: C (direct call) [C]",
        "ZelTrans4x4Dc_: C (direct call) [C]",
        "ZelTrans4x4_: SSE2i (function pointer)  [C SSE2i SSE]",
        "ZelTrans8x8_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
        "ZelTransQuant2x2Dc_: C (function pointer)  [C Neoni SSE4_1i]",
        "ZelTransQuant4x2Dc_: C (function pointer)  [C Neoni SSE4_1i]",
        "ZelTransQuant4x4Dc_: C (direct call) [C]",
        "ZelTransQuant4x4_: SSE2i (function pointer)  [C Neoni SSE4_1i SSE2i]",
        "ZelTransQuantChroma4x4_: SSE2 (function pointer)  [C Neoni,Neon SSE4_1i SSE2i,SSE2]",
        "ZelTransQuantLuma4x4_: SSE2 (function pointer)  [C Neoni,Neon SSE2i,SSE2]",
        "ZelTransQuantLuma8x8_: SSE2 (function pointer)  [C Neoni,Neon SSE4_1i SSE2i,SSE2]",
        "ZelZeroCoefChroma_: SSE2 (function pointer)  [C SSE2]"};
    // Compares the whole list, so an additional, missing or reordered line fails as well as a
    // changed one.
    EXPECT_EQ(expected, log.Messages());
}

} // namespace QUILO_UNITY_ID
} // namespace
