/*
 * Tests the VP9 inverse transform and dequantising kernels, form against form and against known
 * numbers. The table-driven test draws random strides and blocks, runs the shared butterflies in
 * 64 bits to decide whether a block lies in the range where the forms must agree, and then
 * compares the SIMD forms the processor supports with the portable one. The other tests use
 * hand-sized blocks with fixed results, a floating-point DCT, or the block operations set against
 * the kernels they should pick. The range check reports through the flag outside_, which stays set
 * once raised, so it has to be cleared before a run whose answer matters. Each test holds a
 * ZelVp9KernelsStarted object while it calls kernels and stops if its ok is false.
 */
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9InvTransformButterflies.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What a row of the table computes. */
struct Shape_
{
    // kind selects the signature family and decides in DomainBlock_ whether levels are dequantised
    // first; n is the side of the square block; row and col are the transform types of the first
    // and the second pass.
    int kind, n, row, col;
};

/* The same butterflies in 64 bits. OpsCheck_ notes any stage value outside 16 bits: the domain in
   which the SIMD forms promise the portable result; OpsWrap_ keeps every stage value in 16 bits, as
   the portable forms store them. */
bool outside_ = false;
// Supplies the arithmetic that ZelVp9Butterflies::Transform is written against, so the reference
// runs the same butterfly steps as the kernels and only the handling of stage values changes with
// Wrap.
template <bool Wrap>
struct Ops64_
{
    using V = int64_t;
    using W = int64_t;
    // Every sum, difference and rounded product passes through here, which makes it the one place
    // where range matters. With Wrap, 40000 becomes 40000 - 65536 = -25536; without it, 40000 is
    // returned unchanged and only outside_ is raised.
    static V Stage(V v)
    {
        if constexpr (Wrap)
            return static_cast<int16_t>(static_cast<uint16_t>(v));
        // The flag is only ever set here, never cleared, so one bad stage anywhere in a block
        // marks the whole block.
        outside_ = outside_ || v < -32768 || v > 32767;
        return v;
    }
    static V Zero() { return 0; }
    // Products and their sums stay in 64 bits and skip Stage, because only values after rounding
    // count as stage values.
    static W Mul(V a, V b, int c1, int c2) { return a * c1 + b * c2; }
    static W WAdd(W a, W b) { return a + b; }
    static W WSub(W a, W b) { return a - b; }
    // Removes the 14 fraction bits of the constants with halves rounded upward: 24576, which is
    // 1.5, gives (24576 + 8192) >> 14 = 2, while -24576 gives -1.
    static V Round(W w) { return Stage((w + 8192) >> 14); }
    static V Add(V a, V b) { return Stage(a + b); }
    static V Sub(V a, V b) { return Stage(a - b); }
    // Needs no Stage call, since a right shift cannot take a 16-bit value out of range. Negative
    // values round down: -3 >> 1 is -2.
    static V Shr(V v, int k) { return v >> k; }
};
using OpsCheck_ = Ops64_<false>;
using OpsWrap_ = Ops64_<true>;

// Turns the size and type template arguments into a plain function whose address fits in the
// tables below.
template <int Type, int N>
void Line64_(const int64_t* in, int64_t* out, int pass)
{
    ZelVp9Butterflies::Transform<OpsCheck_, Type, N>(in, out, pass);
}

// Maps run-time type and size to an instantiation. The type must be valid for the size: WHT runs
// as 4 points whatever n says, and ADST exists for 4, 8 and 16 only.
void Line64ByShape_(int type, int n, const int64_t* in, int64_t* out, int pass)
{
    using L = void (*)(const int64_t*, int64_t*, int);
    static const L kDct[4] = {Line64_<ZEL_VP9_TX_DCT, 4>, Line64_<ZEL_VP9_TX_DCT, 8>,
                              Line64_<ZEL_VP9_TX_DCT, 16>, Line64_<ZEL_VP9_TX_DCT, 32>};
    static const L kAdst[3] = {Line64_<ZEL_VP9_TX_ADST, 4>, Line64_<ZEL_VP9_TX_ADST, 8>,
                               Line64_<ZEL_VP9_TX_ADST, 16>};
    // Position in the tables: 4, 8 and 16 map to 0, 1 and 2, and anything else to 3, which only
    // kDct has.
    const int s = n == 4 ? 0 : n == 8 ? 1 : n == 16 ? 2 : 3;
    (type == ZEL_VP9_TX_WHT    ? Line64_<ZEL_VP9_TX_WHT, 4>
     : type == ZEL_VP9_TX_ADST ? kAdst[s]
                               : kDct[s])(in, out, pass);
}

/* Whether both forms must agree on a block of (dequantised) values, n x n packed: every stage value
   within 16 bits, no column output in the band where the 16-bit final rounding wraps, and for the
   lossless add no sum with a prediction above 16 bits. */
bool InDomain_(const Shape_& shape, const std::vector<int16_t>& block)
{
    // Runs the block through the 64-bit butterflies, rows with pass 0 and then columns with pass
    // 1, the order the forms use. Values are carried on unwrapped, which does no harm because the
    // first one out of range already decides the answer.
    const int n = shape.n;
    // The final shift comes from the row type and the size, and is 0 when the output needs no
    // rounding; the two cases get different limits below.
    const int shift = ZelVp9Butterflies::FinalShift(shape.row, n);
    std::vector<int64_t> rows(n * n);
    // Clears what an earlier block left behind; without this, one rejected block would make
    // DomainBlock_ reject all later ones and loop for ever.
    outside_ = false;
    for (int r = 0; r < n; ++r)
    {
        int64_t in[32], out[32];
        for (int c = 0; c < n; ++c)
            in[c] = block[r * n + c];
        Line64ByShape_(shape.row, n, in, out, 0);
        for (int c = 0; c < n; ++c)
            rows[r * n + c] = out[c];
    }
    for (int c = 0; c < n; ++c)
    {
        int64_t in[32], out[32];
        for (int r = 0; r < n; ++r)
            in[r] = rows[r * n + c];
        Line64ByShape_(shape.col, n, in, out, 1);
        for (int r = 0; r < n; ++r)
        {
            // Largest column output that survives the last addition in 16 bits. With a shift of 5
            // the rounding term is 16, so the limit is 32751: 32752 + 16 = 32768 would wrap. With
            // no shift an add kernel still adds a prediction of up to 255, so the limit is 32512.
            // No lower limit is needed, because both additions only move values upward.
            const int64_t top = shift == 0 ? (shape.kind == ZEL_VP9_KIND_ADD ? 32767 - 255 : 32767)
                                           : 32767 - (1 << (shift - 1));
            outside_ = outside_ || out[r] > top;
        }
    }
    return !outside_;
}

/* Random coefficients of one magnitude and density: most blocks of small magnitudes fall in the
   domain, the largest mostly outside it. Half the blocks have a band of zero rows, most often all
   rows past the first few, as coded blocks ending early in the scan have and the forms skip. */
std::vector<int16_t> RandomBlock_(ZelKernelRandom& rng, int n)
{
    // A power of two from 1 to 32768, so small and large blocks are drawn equally often per bit of
    // size.
    const int32_t magnitude = 1 << rng.Range(0, 15);
    // Number of quarters of the coefficients that are kept: 1 leaves about one in four non-zero, 4
    // keeps them all.
    const uint32_t density = rng.Range(1, 4);
    std::vector<int16_t> block(n * n);
    // Values are uniform in -magnitude to +magnitude. At the largest magnitude +32768 does not fit
    // and the cast turns it into -32768, which is still a valid coefficient.
    for (int16_t& v : block)
        v = rng.Range(1, 4) <= density
                ? static_cast<int16_t>(static_cast<int32_t>(rng.Range(0, 2 * magnitude)) - magnitude)
                : 0;
    if (rng.Range(0, 1) == 0)
    {
        // Rows first up to but not including end are cleared. With n = 8, first = 2 and end = 8
        // only rows 0 and 1 keep values; first = 0 and end = 8 gives an all-zero block; end equal
        // to first clears nothing.
        const int first = static_cast<int>(rng.Range(0, static_cast<uint32_t>(n - 1)));
        const int end =
            rng.Range(0, 2) == 0
                ? static_cast<int>(rng.Range(static_cast<uint32_t>(first), static_cast<uint32_t>(n)))
                : n;
        std::fill(block.begin() + first * n, block.begin() + end * n, int16_t{0});
    }
    return block;
}

/* The dequantised block of n x n levels, as both forms compute it inside the domain. */
std::vector<int16_t> Dequantised_(const std::vector<int16_t>& levels, int n, int32_t dc, int32_t ac)
{
    // The DC factor applies to element 0 alone and the AC factor to all others. The product is
    // formed in 32 bits and, for n = 32, halved toward zero before it is cut to 16 bits, so the
    // order of those two steps affects large products: 100 x 1828 = 182800 keeps -13808 when not
    // halved.
    std::vector<int16_t> out(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
    {
        // Masking with 255 mirrors the kernels, for which index 256 + k means k, and keeps the
        // lookup inside the 256-entry range the tests use.
        const int32_t product = levels[i] * (i == 0 ? ZelVp9DcQLookup[dc & 255] : ZelVp9AcQLookup[ac & 255]);
        out[i] = static_cast<int16_t>(n == 32 ? product / 2 : product);
    }
    return out;
}

// Copies a packed block into an area. The stride counts 16-bit samples, whereas the areas are
// built with strides in bytes; the samples between n and the stride keep their contents.
void Write_(ZelKernelArea& area, int32_t stride, const std::vector<int16_t>& block, int n)
{
    for (int r = 0; r < n; ++r)
        memcpy(area.As<int16_t>() + r * stride, block.data() + r * n, n * sizeof(int16_t));
}

/* A block inside the domain, drawn until one is. */
std::vector<int16_t> DomainBlock_(ZelKernelRandom& rng, const Shape_& shape, int32_t dc, int32_t ac)
{
    // Drawing again terminates in practice because RandomBlock_ can produce an all-zero block, and
    // zeros are in the domain for every shape and quantiser.
    for (;;)
    {
        std::vector<int16_t> levels = RandomBlock_(rng, shape.n);
        // Kernels that dequantise before transforming must be judged on the products, not on the
        // levels. The levels are what is returned in either case, since the kernel does its own
        // multiplication; for other kinds dc and ac are ignored.
        const bool dequantises =
            shape.kind == ZEL_VP9_KIND_QUANT_DCT || shape.kind == ZEL_VP9_KIND_QUANT_DCT_ADD;
        if (InDomain_(shape, dequantises ? Dequantised_(levels, shape.n, dc, ac) : levels))
            return levels;
    }
}

// Distance between rows in elements: exactly n in about a quarter of the draws, so that packed
// rows are covered, otherwise n + 1 to n + 13, which includes odd strides.
int32_t Stride_(ZelKernelRandom& rng, int n)
{
    return n + static_cast<int32_t>(rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 13));
}

/* One trial per signature: random strides (odd ones included), blocks off alignment inside guard
   bytes, and now and then the output over the input. */
void Trial_(const ZelVideoKernelForms<ZelVp9InvResidualKernel>& forms, const char* form,
            ZelVp9InvResidualKernel* simd, const Shape_& shape, ZelKernelRandom& rng)
{
    const int n = shape.n;
    // Half of the draws reuse the input stride on purpose. Working in place needs equal strides,
    // and two independent draws would seldom match.
    const int32_t is = Stride_(rng, n), os = rng.Coin() ? is : Stride_(rng, n);
    const bool inPlace = os == is && rng.Coin();
    // With one area the kernel reads and writes the same memory, with two the output goes to the
    // second; the index a[inPlace ? 0 : 1] in the call below has to follow this choice.
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n, 2 * is, 2 * n, 2)};
    if (!inPlace)
        areas.push_back(ZelKernelArea(rng, n, 2 * os, 2 * n, 2));
    // The two zeros stand where quantiser indices go and have no effect for kinds that do not
    // dequantise.
    Write_(areas[0], is, DomainBlock_(rng, shape, 0, 0), n);
    ZelKernelCompare(forms.name, form, areas, forms.portable, simd, ZelKernelArguments_({is, os, inPlace}),
                     [&](ZelVp9InvResidualKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), is, a[inPlace ? 0 : 1].As<int16_t>(), os); });
}

void Trial_(const ZelVideoKernelForms<ZelVp9InvAddKernel>& forms, const char* form, ZelVp9InvAddKernel* simd,
            const Shape_& shape, ZelKernelRandom& rng)
{
    // The input area holds 16-bit samples, so its stride and width are doubled into bytes, while
    // the destination holds bytes and takes ds and n as they are. An add kernel reads the
    // prediction from the destination and writes the sum there, so it has no in-place variant.
    const int n = shape.n;
    const int32_t is = Stride_(rng, n), ds = Stride_(rng, n);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n, 2 * is, 2 * n, 2),
                                        ZelKernelArea(rng, n, ds, n, 1)};
    Write_(areas[0], is, DomainBlock_(rng, shape, 0, 0), n);
    ZelKernelCompare(forms.name, form, areas, forms.portable, simd, ZelKernelArguments_({is, ds}),
                     [&](ZelVp9InvAddKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), is, a[1].Origin(), ds); });
}

/* Quantiser indices beyond 255 behave as their low 8 bits. */
void Trial_(const ZelVideoKernelForms<ZelVp9InvQuantKernel>& forms, const char* form,
            ZelVp9InvQuantKernel* simd, const Shape_& shape, ZelKernelRandom& rng)
{
    const int n = shape.n;
    // Drawing from 0 to 511 puts about half of the indices above 255 and so exercises the masking
    // in both forms.
    const int32_t dc = static_cast<int32_t>(rng.Range(0, 511)), ac = static_cast<int32_t>(rng.Range(0, 511));
    const int32_t is = Stride_(rng, n), os = rng.Coin() ? is : Stride_(rng, n);
    const bool inPlace = os == is && rng.Coin();
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n, 2 * is, 2 * n, 2)};
    if (!inPlace)
        areas.push_back(ZelKernelArea(rng, n, 2 * os, 2 * n, 2));
    // Three cases: a dequantiser followed by a DCT needs a block from the domain; a plain 32 x 32
    // dequantiser needs bounded products; a smaller plain one keeps the contents the area was
    // built with, because all forms keep the low 16 bits and agree on any input.
    if (shape.kind == ZEL_VP9_KIND_QUANT_DCT)
        Write_(areas[0], is, DomainBlock_(rng, shape, dc, ac), n);
    else if (n == 32)
    {
        /* The halved product stays within 16 bits, where saturating and wrapping agree. */
        std::vector<int16_t> levels(n * n);
        for (size_t i = 0; i < levels.size(); ++i)
        {
            // Largest level whose halved product fits. For a factor of 1828 it is 65535 / 1828 =
            // 35, and 35 x 1828 / 2 = 31990; for a factor of 4 it is 16383, giving 32766.
            const int32_t bound = 65535 / (i == 0 ? ZelVp9DcQLookup[dc & 255] : ZelVp9AcQLookup[ac & 255]);
            levels[i] = static_cast<int16_t>(static_cast<int32_t>(rng.Range(0, 2 * bound)) - bound);
        }
        Write_(areas[0], is, levels, n);
    }
    ZelKernelCompare(forms.name, form, areas, forms.portable, simd,
                     ZelKernelArguments_({is, os, dc, ac, inPlace}),
                     [&](ZelVp9InvQuantKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), is, a[inPlace ? 0 : 1].As<int16_t>(), os, dc, ac); });
}

void Trial_(const ZelVideoKernelForms<ZelVp9InvQuantAddKernel>& forms, const char* form,
            ZelVp9InvQuantAddKernel* simd, const Shape_& shape, ZelKernelRandom& rng)
{
    // Same scheme as the plain add, but the block is accepted on its dequantised values, so the
    // indices have to be drawn before the block and the same pair passed to the kernel.
    const int n = shape.n;
    const int32_t dc = static_cast<int32_t>(rng.Range(0, 511)), ac = static_cast<int32_t>(rng.Range(0, 511));
    const int32_t is = Stride_(rng, n), ds = Stride_(rng, n);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n, 2 * is, 2 * n, 2),
                                        ZelKernelArea(rng, n, ds, n, 1)};
    Write_(areas[0], is, DomainBlock_(rng, shape, dc, ac), n);
    ZelKernelCompare(forms.name, form, areas, forms.portable, simd, ZelKernelArguments_({is, ds, dc, ac}),
                     [&](ZelVp9InvQuantAddKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), is, a[1].Origin(), ds, dc, ac); });
}

// Runs every SIMD variant of one kernel against its portable form. The kernel's function type
// selects the Trial_ overload, so one loop serves all four signatures.
template <typename Kernel>
void CheckForms_(const ZelVideoKernelForms<Kernel>& forms, const Shape_& shape, ZelKernelRandom& rng,
                 std::vector<std::string>* skipped)
{
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        // A variant may need several features at once, and all of its bits must be present;
        // calling it with one absent could execute an instruction the processor lacks. Such
        // variants are recorded by name instead of passing silently.
        if ((forms.variants[i].features & features) != forms.variants[i].features)
        {
            skipped->push_back(std::string(forms.name) + " " + forms.variants[i].form);
            continue;
        }
        // A fatal assertion only leaves the function it is in, so the loop asks for it explicitly
        // and ends after the first failing trial rather than repeating the report up to 48 times.
        for (int t = 0; t < 48 && !::testing::Test::HasFatalFailure(); ++t)
            Trial_(forms, forms.variants[i].form, forms.variants[i].function, shape, rng);
    }
}

// Applied to each entry of the kernel table. It finds the table object by pasting _Forms to the
// name and uses the locals rng and skipped of the place where it is expanded, so those names must
// exist there.
#define CHECK_FORMS_(name, Kernel, forms, portable, form, features, simd, kind, n, row, col)                 \
    CheckForms_(name##_Forms, Shape_{kind, n, row, col}, rng, &skipped);
// Swallows the entries that the table passes to its second macro.
#define IGNORE_(...)

TEST(ZelVp9InvTransformForms, SimdFormsEqualThePortableFormsInTheDomain)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelKernelRandom rng;
    // Adds the seed to the message of any failure in this scope, so that a failing random run can
    // be identified by it.
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    std::vector<std::string> skipped;
    ZEL_VP9_KERNELS_INVERSE(CHECK_FORMS_, IGNORE_)
    for (const std::string& s : skipped)
        printf("skipped %s: feature absent\n", s.c_str());
}

/* A block of n x n with the given values, zero elsewhere. */
std::vector<int16_t> Block_(int n, std::initializer_list<std::pair<int, int16_t>> values)
{
    // Indices are row-major: in a 4 x 4 block 1 is the next horizontal coefficient, 4 the first of
    // the second row and 5 lies at row 1, column 1.
    std::vector<int16_t> block(n * n, 0);
    for (auto [index, value] : values)
        block[index] = value;
    return block;
}

/* Residual rows of a block as the form leaves them. */
std::vector<std::vector<int>> ResidualRows_(ZelVp9InvResidualKernel* k, int n,
                                            const std::vector<int16_t>& block)
{
    // The filler makes a sample the kernel failed to write show up as 21845 rather than as a
    // plausible zero.
    std::vector<int16_t> out(n * n, 0x5555);
    k(block.data(), n, out.data(), n);
    std::vector<std::vector<int>> rows(n);
    for (int r = 0; r < n; ++r)
        rows[r].assign(out.begin() + r * n, out.begin() + (r + 1) * n);
    return rows;
}

// The result expected from a lone DC coefficient under a DCT in both directions, which spreads it
// evenly.
std::vector<std::vector<int>> Constant_(int n, int value)
{
    return std::vector<std::vector<int>>(n, std::vector<int>(n, value));
}

/* Rows whose every sample is the value of its row. */
std::vector<std::vector<int>> RowValues_(std::initializer_list<int> values)
{
    // The number of values is also the row length, so the result is square: {14, 27, 36, 41} gives
    // a first row of four 14s and a last row of four 41s.
    std::vector<std::vector<int>> rows;
    for (int v : values)
        rows.push_back(std::vector<int>(values.size(), v));
    return rows;
}

// Turns a ramp down the columns into one along the rows, which lets one list serve both mixed
// transforms. Input must be square.
std::vector<std::vector<int>> Transposed_(const std::vector<std::vector<int>>& rows)
{
    std::vector<std::vector<int>> t(rows.size(), std::vector<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows.size(); ++c)
            t[c][r] = rows[r][c];
    return t;
}

TEST(ZelVp9InvTransformValues, ResidualsOfSingleCoefficients)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const std::vector<std::vector<int>> dctInvAdst16 =
        RowValues_({1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9, 10, 10, 11, 11, 11});
    struct Case
    {
        // Points at the whole set of forms, so each case below is checked on the portable kernel
        // and the SIMD ones alike.
        const ZelVideoKernelForms<ZelVp9InvResidualKernel>* forms;
        int n;
        std::vector<int16_t> block;
        std::vector<std::vector<int>> rows;
    };
    // A DC of 64 is scaled by the square root of one half in each pass, 64 to 45 to 32, and then
    // rounded: (32 + 8) >> 4 = 2 for 4 x 4 and (32 + 16) >> 5 = 1 for 8 x 8. The WHT first drops
    // two bits, so 20 and 23 both become 5; the row pass splits that into 3, 2, 2, 2, and the
    // columns split 3 into 2, 1, 1, 1 and 2 into four ones. Empty blocks must still overwrite the
    // output with zeros.
    const Case cases[] = {
        {&ZelVp9InvDct4x4_Forms, 4, Block_(4, {{0, 64}}), Constant_(4, 2)},
        {&ZelVp9InvDct8x8_Forms, 8, Block_(8, {{0, 64}}), Constant_(8, 1)},
        {&ZelVp9InvDct16x16_Forms, 16, Block_(16, {{0, 64}}), Constant_(16, 1)},
        {&ZelVp9InvDct16x16_Forms, 16, Block_(16, {{0, 1000}}), Constant_(16, 8)},
        {&ZelVp9InvDct32x32_Forms, 32, Block_(32, {{0, 1000}}), Constant_(32, 8)},
        {&ZelVp9InvDctInvAdst4x4_Forms, 4, Block_(4, {{0, 1000}}), RowValues_({14, 27, 36, 41})},
        {&ZelVp9InvDctInvAdst8x8_Forms, 8, Block_(8, {{0, 1000}}),
         RowValues_({2, 6, 10, 14, 17, 20, 21, 22})},
        {&ZelVp9InvDctInvAdst16x16_Forms, 16, Block_(16, {{0, 1000}}), dctInvAdst16},
        {&ZelVp9InvAdstInvDct16x16_Forms, 16, Block_(16, {{0, 1000}}), Transposed_(dctInvAdst16)},
        {&ZelVp9InvWht4x4_Forms,
         4,
         Block_(4, {{0, 4}}),
         {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {&ZelVp9InvWht4x4_Forms,
         4,
         Block_(4, {{0, 20}}),
         {{2, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {&ZelVp9InvWht4x4_Forms,
         4,
         Block_(4, {{0, 23}}),
         {{2, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {&ZelVp9InvAdst8x8_Forms, 8, Block_(8, {}), Constant_(8, 0)},
        {&ZelVp9InvDct32x32_Forms, 32, Block_(32, {}), Constant_(32, 0)},
    };
    for (const Case& c : cases)
        ZelVp9ForEachForm(
            *c.forms, [&](const char* form, ZelVp9InvResidualKernel* k)
            { EXPECT_EQ(c.rows, ResidualRows_(k, c.n, c.block)) << c.forms->name << " " << form; });
}

/* The rows of an n x n destination of the prediction value after an add form. */
template <typename Run>
std::vector<std::vector<int>> AddedRows_(int n, uint8_t prediction, Run run)
{
    // The destination is packed and filled with one value, so any difference between samples of
    // the result comes from the residual.
    std::vector<uint8_t> dst(n * n, prediction);
    run(dst.data());
    std::vector<std::vector<int>> rows(n);
    for (int r = 0; r < n; ++r)
        rows[r].assign(dst.begin() + r * n, dst.begin() + (r + 1) * n);
    return rows;
}

TEST(ZelVp9InvTransformValues, AddsClipAndKeepTheDirections)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    struct Case
    {
        const ZelVideoKernelForms<ZelVp9InvAddKernel>* forms;
        int n;
        std::vector<int16_t> block;
        uint8_t prediction;
        std::vector<std::vector<int>> rows;
    };
    // A DC of 320 goes 320 to 226 to 160 and gives (160 + 8) >> 4 = 10: 250 + 10 clips to 255,
    // while 240 + 10 stays 250. For -320 the residual is -10, and 3 - 10 clips to 0. The
    // coefficient at index 1 varies along the row only, which would expose swapped directions, and
    // the empty blocks must leave the prediction untouched.
    const Case cases[] = {
        {&ZelVp9InvDctAdd4x4_Forms, 4, Block_(4, {{0, 64}}), 100, Constant_(4, 102)},
        {&ZelVp9InvDctAdd4x4_Forms, 4, Block_(4, {{0, 320}}), 250, Constant_(4, 255)},
        {&ZelVp9InvDctAdd4x4_Forms, 4, Block_(4, {{0, -320}}), 3, Constant_(4, 0)},
        {&ZelVp9InvDctAdd4x4_Forms, 4, Block_(4, {{0, 320}}), 240, Constant_(4, 250)},
        {&ZelVp9InvAdstInvDctAdd4x4_Forms, 4, Block_(4, {{0, 1000}}), 100,
         Transposed_(RowValues_({114, 127, 136, 141}))},
        {&ZelVp9InvAdstInvDctAdd4x4_Forms,
         4,
         Block_(4, {{1, 1000}}),
         128,
         {{164, 164, 128, 92}, {164, 164, 128, 92}, {164, 164, 128, 92}, {164, 164, 128, 92}}},
        {&ZelVp9InvDctAdd32x32_Forms, 32, Block_(32, {}), 77, Constant_(32, 77)},
        {&ZelVp9InvAdstAdd16x16_Forms, 16, Block_(16, {}), 200, Constant_(16, 200)},
        {&ZelVp9InvWhtAdd4x4_Forms,
         4,
         Block_(4, {{0, 4}}),
         9,
         {{10, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}}},
    };
    for (const Case& c : cases)
        ZelVp9ForEachForm(*c.forms,
                          [&](const char* form, ZelVp9InvAddKernel* k)
                          {
                              EXPECT_EQ(c.rows,
                                        AddedRows_(c.n, c.prediction,
                                                   [&](uint8_t* dst) { k(c.block.data(), c.n, dst, c.n); }))
                                  << c.forms->name << " " << form;
                          });
}

TEST(ZelVp9InvTransformValues, DequantisingKernels)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelVp9ForEachForm(ZelVp9InvQuantDct4x4_Forms,
                      [](const char* form, ZelVp9InvQuantKernel* k)
                      {
                          std::vector<int16_t> out(16);
                          // Index 0 has the DC factor 4, so 250 becomes 1000, the passes give 707
                          // and 500, and (500 + 8) >> 4 = 31.
                          const std::vector<int16_t> dc = Block_(4, {{0, 250}});
                          k(dc.data(), 4, out.data(), 4, 0, 0);
                          EXPECT_EQ(std::vector<int16_t>(16, 31), out) << form;
                          /* 100 x 1828 wraps to -13808 before the transform. */
                          const std::vector<int16_t> ac = Block_(4, {{1, 100}});
                          // The inner columns come out as -233 and 234 because the last step
                          // rounds upward: (-3736 + 8) >> 4 = -233, but (3736 + 8) >> 4 = 234.
                          k(ac.data(), 4, out.data(), 4, 0, 255);
                          for (int r = 0; r < 4; ++r)
                              EXPECT_EQ((std::vector<int16_t>{-564, -233, 234, 564}),
                                        std::vector<int16_t>(&out[4 * r], &out[4 * r + 4]))
                                  << form;
                          // The DC index may be anything here, since the DC level is zero; only
                          // the AC index, 511 standing for 255, affects the result.
                          k(ac.data(), 4, out.data(), 4, 256 + 77, 256 + 255);
                          EXPECT_EQ(-564, out[0]) << form << ": index 256 + k is k";
                      });
    ZelVp9ForEachForm(ZelVp9InvQuantDct8x8_Forms,
                      [](const char* form, ZelVp9InvQuantKernel* k)
                      {
                          std::vector<int16_t> out(64);
                          // 1000 x 4 = 4000 becomes 2828 and then 2000, and (2000 + 16) >> 5 is
                          // exactly 63.
                          const std::vector<int16_t> dc = Block_(8, {{0, 1000}});
                          k(dc.data(), 8, out.data(), 8, 0, 0);
                          EXPECT_EQ(std::vector<int16_t>(64, 63), out) << form;
                      });
    ZelVp9ForEachForm(ZelVp9InvQuantDctAdd4x4_Forms,
                      [](const char* form, ZelVp9InvQuantAddKernel* k)
                      {
                          std::vector<uint8_t> dst(16, 100);
                          const std::vector<int16_t> dc = Block_(4, {{0, 250}});
                          // The same DC as in the 4 x 4 residual case, so the prediction of 100
                          // rises by 31.
                          k(dc.data(), 4, dst.data(), 4, 0, 0);
                          EXPECT_EQ(std::vector<uint8_t>(16, 131), dst) << form;
                      });
}

/* Every quantiser index, 256 + k as k, DC step on coefficient (0, 0) only, low 16 bits kept; the
   32 x 32 product halved toward zero. */
TEST(ZelVp9InvTransformValues, DequantisersAtEveryIndex)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(4, ZelVp9DcQLookup[0]);
    EXPECT_EQ(8, ZelVp9DcQLookup[2]);
    EXPECT_EQ(9, ZelVp9DcQLookup[3]);
    EXPECT_EQ(1336, ZelVp9DcQLookup[255]);
    EXPECT_EQ(10, ZelVp9AcQLookup[3]);
    EXPECT_EQ(1828, ZelVp9AcQLookup[255]);
    // Neighbouring DC factors may be equal, but AC factors must grow at every step, hence the two
    // different comparisons.
    for (int i = 1; i < 256; ++i)
    {
        EXPECT_LE(ZelVp9DcQLookup[i - 1], ZelVp9DcQLookup[i]) << i;
        EXPECT_LT(ZelVp9AcQLookup[i - 1], ZelVp9AcQLookup[i]) << i;
    }
    struct Size
    {
        const ZelVideoKernelForms<ZelVp9InvQuantKernel>* forms;
        int n;
    };
    for (Size s : {Size{&ZelVp9InvQuant4x4_Forms, 4}, Size{&ZelVp9InvQuant8x8_Forms, 8},
                   Size{&ZelVp9InvQuant16x16_Forms, 16}, Size{&ZelVp9InvQuant32x32_Forms, 32}})
        ZelVp9ForEachForm(
            *s.forms,
            [&](const char* form, ZelVp9InvQuantKernel* k)
            {
                // Levels at the DC position, right beside it and in the last corner show where the
                // DC factor stops applying. They are small enough that no product leaves 16 bits,
                // the largest being 9 x 1828 = 16452, so the expected values need no wrapping.
                std::vector<int16_t> in(s.n * s.n, 0), out(s.n * s.n);
                in[0] = 7;
                in[1] = -3;
                in[s.n * s.n - 1] = 9;
                for (int32_t index = 0; index < 512; ++index)
                {
                    // Because 37 is odd, the AC index also takes every value from 0 to 511 once,
                    // in another order: 11, 48, 85 and so on. It differs from the DC index even in
                    // the low 8 bits, as 36 * index + 11 is odd, so both factors are varied
                    // separately.
                    const int32_t other = (index * 37 + 11) % 512;
                    k(in.data(), s.n, out.data(), s.n, index, other);
                    const int32_t dc = 7 * ZelVp9DcQLookup[index & 255], ac = ZelVp9AcQLookup[other & 255];
                    // Integer division in C++ drops the fraction toward zero, which is the
                    // rounding demanded of the 32 x 32 kernel for negative products as well.
                    const int32_t divisor = s.n == 32 ? 2 : 1;
                    ASSERT_EQ(dc / divisor, out[0]) << s.forms->name << " " << form << " at " << index;
                    ASSERT_EQ(-3 * ac / divisor, out[1]) << s.forms->name << " " << form << " at " << index;
                    ASSERT_EQ(9 * ac / divisor, out[s.n * s.n - 1])
                        << s.forms->name << " " << form << " at " << index;
                    ASSERT_EQ(0, out[2]);
                }
            });
    ZelVp9ForEachForm(ZelVp9InvQuant4x4_Forms,
                      [](const char* form, ZelVp9InvQuantKernel* k)
                      {
                          std::vector<int16_t> block = Block_(4, {{0, 64}, {5, 30}});
                          // Input and output are the same block, so this also requires the kernel
                          // to work in place.
                          k(block.data(), 4, block.data(), 4, 0, 255);
                          EXPECT_EQ(256, block[0]) << form;
                          EXPECT_EQ(static_cast<int16_t>(30 * 1828), block[5]) << form;
                          block = Block_(4, {{0, 30}});
                          k(block.data(), 4, block.data(), 4, 255, 0);
                          // 30 x 1336 = 40080, and 40080 - 65536 = -25456.
                          EXPECT_EQ(-25456, block[0]) << form << ": 40080 wraps";
                      });
    ZelVp9ForEachForm(ZelVp9InvQuant32x32_Forms,
                      [](const char* form, ZelVp9InvQuantKernel* k)
                      {
                          std::vector<int16_t> block = Block_(32, {{1, -3}}), out(32 * 32);
                          k(block.data(), 32, out.data(), 32, 0, 2);
                          // An arithmetic right shift would give -14 here, so the case separates
                          // it from a true division.
                          EXPECT_EQ(-13, out[1]) << form << ": -27 / 2 rounds toward zero";
                      });
}

/* Outside the domain the forms differ by design: saturation and 16-bit wrapping in the
   SIMD forms, low 16 bits and 32-bit rounding in the portable ones. */
TEST(ZelVp9InvTransformValues, OutsideTheDomainPairs)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    // The SSE2 functions are called by name below and not through a table of forms, so the test
    // must check for the feature itself.
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    if ((features & ZEL_VIDEO_KERNEL_SSE2) == 0)
        GTEST_SKIP() << "no SSE2";
    auto column = [](const std::vector<std::vector<int>>& rows, int c)
    {
        std::vector<int> out;
        for (const auto& r : rows)
            out.push_back(r[c]);
        return out;
    };
    {
        // Chosen so that one column output lands where only the final rounding overflows. The
        // portable form rounds in 32 bits and gets 32768 >> 4 = 2048; in 16-bit lanes 32768 is
        // -32768, which gives -2048.
        const std::vector<int16_t> block = Block_(4, {{0, 24809}, {4, 24809}});
        const auto c = ResidualRows_(ZelVp9InvAdst4x4, 4, block),
                   s = ResidualRows_(ZelVp9InvAdst4x4_SSE2i, 4, block);
        EXPECT_EQ(2048, c[1][3]);
        EXPECT_EQ(-2048, s[1][3]);
        // That sample is blanked in both results, so the comparison proves that all fifteen others
        // still agree.
        auto cs = c, ss = s;
        cs[1][3] = ss[1][3] = 0;
        EXPECT_EQ(cs, ss);
    }
    {
        // Here the row pass itself overflows in its first two outputs. The SIMD form holds both at
        // 32767, which is why its columns 0 and 1 are identical, while the portable form wraps
        // them to negative values. The other two outputs fit, so columns 2 and 3 match.
        const std::vector<int16_t> block = Block_(4, {{0, 32767}, {1, 32767}});
        const auto c = ResidualRows_(ZelVp9InvAdst4x4, 4, block),
                   s = ResidualRows_(ZelVp9InvAdst4x4_SSE2i, 4, block);
        EXPECT_EQ((std::vector<int>{-569, -1069, -1440, -1637}), column(c, 0));
        EXPECT_EQ((std::vector<int>{-381, -717, -966, -1098}), column(c, 1));
        EXPECT_EQ((std::vector<int>{660, 1241, 1672, 1901}), column(s, 0));
        EXPECT_EQ((std::vector<int>{660, 1241, 1672, 1901}), column(s, 1));
        for (const auto* rows : {&c, &s})
        {
            EXPECT_EQ((std::vector<int>{539, 1013, 1365, 1552}), column(*rows, 2));
            EXPECT_EQ((std::vector<int>{74, 139, 187, 213}), column(*rows, 3));
        }
    }
    {
        // The two coefficients add up to about 46339 in outputs 0 and 3 of the row DCT and cancel
        // in outputs 1 and 2. Saturation carries 32767 into the column pass and wrapping carries
        // about -19197, hence the opposite signs in the outer columns and zeros in the inner ones.
        const std::vector<int16_t> block = Block_(4, {{0, 32767}, {2, 32767}});
        const auto c = ResidualRows_(ZelVp9InvDctInvAdst4x4, 4, block);
        const auto s = ResidualRows_(ZelVp9InvDctInvAdst4x4_SSE2i, 4, block);
        for (int col : {0, 3})
        {
            EXPECT_EQ((std::vector<int>{-387, -727, -980, -1114}), column(c, col));
            EXPECT_EQ((std::vector<int>{660, 1241, 1672, 1901}), column(s, col));
        }
        for (int col : {1, 2})
        {
            EXPECT_EQ(std::vector<int>(4, 0), column(c, col));
            EXPECT_EQ(std::vector<int>(4, 0), column(s, col));
        }
    }
    {
        /* The lossless residual 32764 plus a prediction of 4 wraps in 16-bit lanes. */
        const std::vector<int16_t> block(16, 32767);
        std::vector<int16_t> residual(16);
        ZelVp9InvWht4x4(block.data(), 4, residual.data(), 4);
        EXPECT_EQ(Block_(4, {{0, 32764}}), residual);
        // 4 is the smallest prediction that overflows, as 32764 + 3 = 32767 still fits. The
        // portable sum 32768 clips to 255; in a 16-bit lane it turns into -32768 and clips to 0.
        std::vector<uint8_t> c(16, 4), s(16, 4);
        ZelVp9InvWhtAdd4x4(block.data(), 4, c.data(), 4);
        ZelVp9InvWhtAdd4x4_SSE2i(block.data(), 4, s.data(), 4);
        EXPECT_EQ(255, c[0]);
        EXPECT_EQ(0, s[0]);
    }
    {
        /* The halved 32 x 32 product saturates in the SIMD form and wraps in the portable one. */
        const std::vector<int16_t> block = Block_(32, {{3, 30000}});
        std::vector<int16_t> c(32 * 32), s(32 * 32);
        ZelVp9InvQuant32x32(block.data(), 32, c.data(), 32, 0, 255);
        ZelVp9InvQuant32x32_SSE2i(block.data(), 32, s.data(), 32, 0, 255);
        EXPECT_EQ(25952, c[3]);
        EXPECT_EQ(32767, s[3]);
    }
}

/* The inverse DCTs against a double-precision inverse DCT of the same scale: the constants and the
   butterfly structure, checked by something other than the butterflies themselves. */
TEST(ZelVp9InvTransformValues, DctsAgreeWithADoublePrecisionTransform)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    struct Size
    {
        const ZelVideoKernelForms<ZelVp9InvResidualKernel>* forms;
        // shift is the power of two by which the reference sum is divided to reach the scale of
        // the integer output; it depends on the size.
        int n, shift;
    };
    for (Size s : {Size{&ZelVp9InvDct4x4_Forms, 4, 4}, Size{&ZelVp9InvDct8x8_Forms, 8, 5},
                   Size{&ZelVp9InvDct16x16_Forms, 16, 6}, Size{&ZelVp9InvDct32x32_Forms, 32, 6}})
    {
        const int n = s.n;
        // Row k holds the cosine of frequency k sampled at n points, with frequency 0 scaled by
        // the square root of one half. The scale matches the kernels: a DC of 64 gives 64 x 0.5 /
        // 16 = 2 for 4 x 4.
        std::vector<double> basis(n * n);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                basis[k * n + i] =
                    (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * i + 1) * k * M_PI / (2 * n));
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<int16_t> block(n * n);
            // The limit falls from 4000 for n = 4 to 500 for n = 32, because each output sums n x
            // n terms and larger sums would leave the 16-bit range in which the integer forms
            // follow the exact transform.
            const int32_t magnitude = static_cast<int32_t>(rng.Range(1, 4000 * 4 / n));
            for (int16_t& v : block)
                v = static_cast<int16_t>(static_cast<int32_t>(rng.Range(0, 2 * magnitude)) - magnitude);
            ZelVp9ForEachForm(*s.forms,
                              [&](const char* form, ZelVp9InvResidualKernel* k)
                              {
                                  std::vector<int16_t> out(n * n);
                                  k(block.data(), n, out.data(), n);
                                  for (int r = 0; r < n; ++r)
                                      for (int c = 0; c < n; ++c)
                                      {
                                          // A direct double sum over all coefficients, with u as
                                          // the vertical and v as the horizontal frequency. It is
                                          // slow, about a million terms for one 32 x 32 block, but
                                          // shares no structure with the butterflies.
                                          double sum = 0;
                                          for (int u = 0; u < n; ++u)
                                              for (int v = 0; v < n; ++v)
                                                  sum +=
                                                      block[u * n + v] * basis[u * n + r] * basis[v * n + c];
                                          // The margin of 2 allows for the rounding the integer
                                          // forms do after their stages, which the exact sum does
                                          // not have.
                                          ASSERT_NEAR(sum / (1 << s.shift), out[r * n + c], 2.0)
                                              << s.forms->name << " " << form << " at " << r << ", " << c;
                                      }
                              });
        }
    }
}

/* The block operations pick the kernels of their type and size; the work block may be the
   coefficient block. */
TEST(ZelVp9InvTransformValues, BlockOperationsDispatchByTypeAndSize)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    using Operation = ZelVp9InvBlockAdd*;
    struct Case
    {
        Operation operation;
        // The last entry is the DCT kernel for every operation, since 32 x 32 blocks are
        // transformed by DCT whatever type is asked for.
        ZelVp9InvAddKernel* kernels[4]; /* sizes 4, 8, 16, 32 */
    };
    // The InvTransformAdd names give the vertical transform first and the kernel names the row
    // transform first, so AddDctAdst is paired with the InvAdstInvDct kernels and AddAdstDct with
    // InvDctInvAdst.
    const Case cases[] = {
        {ZelVp9InvQuantInvDctAdd,
         {ZelVp9InvDctAdd4x4, ZelVp9InvDctAdd8x8, ZelVp9InvDctAdd16x16, ZelVp9InvDctAdd32x32}},
        {ZelVp9InvQuantInvAdstAdd,
         {ZelVp9InvAdstAdd4x4, ZelVp9InvAdstAdd8x8, ZelVp9InvAdstAdd16x16, ZelVp9InvDctAdd32x32}},
        {ZelVp9InvQuantInvAdstInvDctAdd,
         {ZelVp9InvAdstInvDctAdd4x4, ZelVp9InvAdstInvDctAdd8x8, ZelVp9InvAdstInvDctAdd16x16,
          ZelVp9InvDctAdd32x32}},
        {ZelVp9InvQuantInvDctInvAdstAdd,
         {ZelVp9InvDctInvAdstAdd4x4, ZelVp9InvDctInvAdstAdd8x8, ZelVp9InvDctInvAdstAdd16x16,
          ZelVp9InvDctAdd32x32}},
        {ZelVp9InvTransformAddDctDct,
         {ZelVp9InvDctAdd4x4, ZelVp9InvDctAdd8x8, ZelVp9InvDctAdd16x16, ZelVp9InvDctAdd32x32}},
        {ZelVp9InvTransformAddAdstAdst,
         {ZelVp9InvAdstAdd4x4, ZelVp9InvAdstAdd8x8, ZelVp9InvAdstAdd16x16, ZelVp9InvDctAdd32x32}},
        {ZelVp9InvTransformAddDctAdst,
         {ZelVp9InvAdstInvDctAdd4x4, ZelVp9InvAdstInvDctAdd8x8, ZelVp9InvAdstInvDctAdd16x16,
          ZelVp9InvDctAdd32x32}},
        {ZelVp9InvTransformAddAdstDct,
         {ZelVp9InvDctInvAdstAdd4x4, ZelVp9InvDctInvAdstAdd8x8, ZelVp9InvDctInvAdstAdd16x16,
          ZelVp9InvDctAdd32x32}},
    };
    const uint32_t sizes[4] = {4, 8, 16, 32};
    for (size_t t = 0; t < ZEL_ARRAY_SIZE(cases); ++t)
        for (int s = 0; s < 4; ++s)
        {
            const int n = static_cast<int>(sizes[s]);
            // The levels beside and below the DC differ, so a kernel with rows and columns
            // exchanged would give another picture.
            std::vector<int16_t> levels = Block_(n, {{0, 9}, {1, -4}, {n, 3}});
            // The DC index is 20 and the AC index 30. The operation below takes them in the
            // opposite order, AC first.
            std::vector<int16_t> dequantised = Dequantised_(levels, n, 20, 30);
            // Rows are 64 apart and the whole buffers are compared, so for sizes below 64 a write
            // to the right of the block is caught too.
            std::vector<uint8_t> expected(n * 64, 120), actual(n * 64, 120);
            cases[t].kernels[s](dequantised.data(), n, expected.data(), 64);
            std::vector<int16_t> coefficients(64 * n, 0);
            for (int r = 0; r < n; ++r)
                memcpy(&coefficients[r * 64], &levels[r * n], n * sizeof(int16_t));
            // Coefficients double as the work block, with the same stride, so the operation must
            // tolerate dequantising over its own input.
            cases[t].operation(coefficients.data(), 64, actual.data(), 64, coefficients.data(), 64, 30, 20,
                               sizes[s]);
            EXPECT_EQ(expected, actual) << "type " << t << " size " << n;
        }
    /* The residual operations: ADST rows then DCT columns of 8 x 8 through a separate work block. */
    std::vector<int16_t> levels = Block_(8, {{0, 9}, {3, 5}}), work(64), expected(64), actual(64);
    ZelVp9InvAdstInvDct8x8(Dequantised_(levels, 8, 1, 2).data(), 8, expected.data(), 8);
    // Indices again go AC 2, then DC 1, against Dequantised_ with DC 1 and AC 2.
    ZelVp9InvQuantInvAdstInvDct(levels.data(), 8, actual.data(), 8, work.data(), 8, 2, 1, 8);
    EXPECT_EQ(expected, actual);
    ZelVp9InvDct4x4(Dequantised_(Block_(4, {{0, 9}}), 4, 1, 2).data(), 4, expected.data(), 4);
    ZelVp9InvQuantInvDct(Block_(4, {{0, 9}}).data(), 4, actual.data(), 4, work.data(), 4, 2, 1, 4);
    // Only the first 16 samples belong to the 4 x 4 block; the rest of both buffers still holds
    // the 8 x 8 results.
    EXPECT_EQ(std::vector<int16_t>(expected.begin(), expected.begin() + 16),
              std::vector<int16_t>(actual.begin(), actual.begin() + 16));
}

/* The type names give the vertical transform first: a lone DC level, dequantised by factor 4 to 1000,
   ramps along the ADST's direction and stays flat along the DCT's. */
TEST(ZelVp9InvTransformValues, TypeNamedReconstructionRampsAlongTheAdst)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    using Operation = ZelVp9InvBlockAdd*;
    struct Case
    {
        Operation operation;
        // Tells which index walks the ramp: the column when the ADST runs along the rows, the row
        // when it runs down the columns.
        bool adstAlongRows;
        int n;
        std::vector<int> ramp; /* residual along the ADST direction */
    };
    const Case cases[] = {
        {ZelVp9InvTransformAddDctAdst, true, 4, {14, 27, 36, 41}},
        {ZelVp9InvTransformAddAdstDct, false, 4, {14, 27, 36, 41}},
        {ZelVp9InvTransformAddAdstDct, false, 8, {2, 6, 10, 14, 17, 20, 21, 22}},
        {ZelVp9InvTransformAddDctAdst, true, 16, {1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9, 10, 10, 11, 11, 11}},
        {ZelVp9InvTransformAddAdstDct, false, 16, {1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9, 10, 10, 11, 11, 11}},
    };
    for (const Case& c : cases)
    {
        std::vector<int16_t> coefficients(64 * c.n, 0);
        // Index 0 gives the DC factor 4, so the kernels see 1000, the same input as in the
        // residual tests, and the ramps repeat the numbers found there.
        coefficients[0] = 250;
        std::vector<uint8_t> destination(c.n * 64, 100);
        c.operation(coefficients.data(), 64, destination.data(), 64, coefficients.data(), 64, 0, 0,
                    static_cast<uint32_t>(c.n));
        for (int r = 0; r < c.n; ++r)
            for (int k = 0; k < c.n; ++k)
                ASSERT_EQ(100 + c.ramp[c.adstAlongRows ? k : r], destination[r * 64 + k])
                    << "n " << c.n << (c.adstAlongRows ? " rows" : " columns") << " at " << r << ", " << k;
    }
}

/* The 8- and 16-point ADST store their stage values in 16 bits like every other pass: on inputs
   whose stages leave that range the rows, the columns and the 2-D portable forms wrap there. */
TEST(ZelVp9InvTransformValues, AdstStagesWrapTo16Bits)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    for (int n : {8, 16})
    {
        // Counts the inputs on which 16-bit stages change the result; without at least one, the
        // comparisons below would hold for an implementation that does not wrap.
        int outsideSeen = 0;
        for (int trial = 0; trial < 400; ++trial)
        {
            int16_t in[16];
            int64_t wide[16], expected[16], unwrapped[16];
            for (int i = 0; i < n; ++i)
            {
                // Covers the full 16-bit range, so stage sums often overflow.
                in[i] = static_cast<int16_t>(static_cast<int32_t>(rng.Range(0, 65535)) - 32768);
                wide[i] = in[i];
            }
            // The size is a template argument, so each length needs its own call.
            if (n == 8)
            {
                ZelVp9Butterflies::Transform<OpsWrap_, ZEL_VP9_TX_ADST, 8>(wide, expected, 0);
                outside_ = false;
                ZelVp9Butterflies::Transform<OpsCheck_, ZEL_VP9_TX_ADST, 8>(wide, unwrapped, 0);
            }
            else
            {
                ZelVp9Butterflies::Transform<OpsWrap_, ZEL_VP9_TX_ADST, 16>(wide, expected, 0);
                outside_ = false;
                ZelVp9Butterflies::Transform<OpsCheck_, ZEL_VP9_TX_ADST, 16>(wide, unwrapped, 0);
            }
            bool differs = false;
            // Comparing low 16 bits is stricter than asking whether a stage overflowed. Additions
            // alone give the same low bits with or without wrapping; a difference remains only
            // when a wrapped value goes on into a multiplication.
            for (int i = 0; i < n; ++i)
                differs = differs || static_cast<int16_t>(unwrapped[i]) != expected[i];
            outsideSeen += differs;

            int16_t row[16], column[16 * 3];
            (n == 8 ? ZelVp9InvAdst8x1 : ZelVp9InvAdst16x1)(in, row);
            // The column form is given samples three apart, so it has to honour both strides; only
            // every third element takes part.
            int16_t strided[16 * 3];
            for (int i = 0; i < n; ++i)
                strided[3 * i] = in[i];
            (n == 8 ? ZelVp9InvAdst1x8 : ZelVp9InvAdst1x16)(strided, 3, column, 3);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ(expected[i], row[i]) << "row, n " << n << " at " << i;
                ASSERT_EQ(expected[i], column[3 * i]) << "column, n " << n << " at " << i;
            }
        }
        EXPECT_GT(outsideSeen, 0) << "no input left the 16-bit stage range, n " << n;
    }

    /* The 2-D form: a row of full-scale values whose row pass wraps, then the column pass. */
    std::vector<int16_t> block(64, 0);
    // Alternating extremes push the stage sums of the row pass far beyond 16 bits.
    for (int c = 0; c < 8; ++c)
        block[c] = static_cast<int16_t>(c % 2 == 0 ? 32767 : -32768);
    int64_t rowIn[8], rowOut[8];
    for (int c = 0; c < 8; ++c)
        rowIn[c] = block[c];
    ZelVp9Butterflies::Transform<OpsWrap_, ZEL_VP9_TX_ADST, 8>(rowIn, rowOut, 0);
    std::vector<int16_t> residual(64, 0x5555);
    // Only the portable form is called, because the SIMD forms saturate on such input and would
    // not match.
    ZelVp9InvAdst8x8_Forms.portable(block.data(), 8, residual.data(), 8);
    for (int c = 0; c < 8; ++c)
    {
        // Rows 1 to 7 are zero and stay zero through the row pass, so each column has a single
        // non-zero input, the wrapped row output.
        int64_t colIn[8] = {rowOut[c], 0, 0, 0, 0, 0, 0, 0}, colOut[8];
        ZelVp9Butterflies::Transform<OpsWrap_, ZEL_VP9_TX_ADST, 8>(colIn, colOut, 1);
        // The final step for 8 x 8 adds 16 and shifts by 5. The addition happens in int, so it
        // cannot wrap even when the column output is close to 32767.
        for (int r = 0; r < 8; ++r)
            ASSERT_EQ(static_cast<int16_t>((static_cast<int16_t>(colOut[r]) + 16) >> 5), residual[r * 8 + c])
                << "at " << r << ", " << c;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
