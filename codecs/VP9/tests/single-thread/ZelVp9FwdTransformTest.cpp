/*
 * Checks the forward transform and quantiser kernels of the encoder and the table that selects
 * their forms. A table macro is expanded into lists of rows, and the tests walk those lists,
 * running each form against the portable one on residuals placed at several strides and offsets.
 * Fixed coefficients, a floating-point DCT and the decoder's inverse transforms then tie the
 * portable forms to known results. The last tests change the global kernel slots, so they hold an
 * object that selects again for this machine on leaving.
 */
#include "codecs/VP9/ZelVp9FwdTransformKernels.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9FwdTransformButterflies.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Lies inside the 16-bit range, so it can stand in any element, but far above the 255 that bounds
// the residuals.
constexpr int16_t kSentinel_ = 0x5a5a;

/* A block at a row stride of n + extra elements, starting offset elements into its buffer (so an
   odd offset is not 4-byte aligned); everything outside it holds the sentinel. */
struct Layout_
{
    // Both count 16-bit elements, not bytes.
    int extra, offset;
};
// Packed, then two layouts whose odd offsets start the block 2 and 6 bytes into the buffer.
// Comparisons pair entry i for the input with entry 2 - i for the output, so the two strides
// usually differ.
const Layout_ kLayouts_[] = {{0, 0}, {1, 1}, {5, 3}};

// An n x n block inside a larger buffer, used to see both what a kernel computes and whether it
// writes past the block's edges.
struct Block_
{
    int n;
    int32_t stride;
    int offset;
    std::vector<int16_t> data;
    // data is sized from stride, so stride has to stay declared before it. Eight spare elements
    // follow the last row: for n = 4 and layout {5, 3} the stride is 9 and the buffer holds 36 + 3
    // + 8 = 47 elements, of which the block's last is number 33.
    Block_(int size, const Layout_& layout)
        : n(size), stride(size + layout.extra), offset(layout.offset),
          data(static_cast<size_t>(stride) * size + offset + 8, kSentinel_)
    {
    }
    // No bounds are checked, and the pointer is valid as long as the block lives, since data is
    // not resized after construction.
    int16_t* At(int r, int c) { return data.data() + offset + r * stride + c; }
    void Fill(const std::vector<int16_t>& packed)
    {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                *At(r, c) = packed[r * n + c];
    }
    // Drops the stride and offset, so blocks of different layouts can be compared directly.
    std::vector<int16_t> Packed()
    {
        std::vector<int16_t> out(n * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                out[r * n + c] = *At(r, c);
        return out;
    }
    /* Whether every element outside the block still holds the sentinel. */
    bool Untouched()
    {
        // Works on a copy in which the block itself is overwritten with the sentinel; any other
        // value left must then lie in the gaps between rows, before the offset or in the tail.
        std::vector<int16_t> copy = data;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                copy[offset + r * stride + c] = kSentinel_;
        for (int16_t v : copy)
            if (v != kSentinel_)
                return false;
        return true;
    }
};

/* Residual blocks of 8-bit pixels: random ones, and the extremes that drive stage values furthest. */
std::vector<std::vector<int16_t>> Residuals_(int n, std::mt19937& rng)
{
    std::vector<std::vector<int16_t>> blocks;
    // Turns a rule on (row, column) into a packed block. The rule may draw from the generator, so
    // the order of the add calls determines which random values each block gets.
    auto add = [&](auto value)
    {
        std::vector<int16_t> b(n * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                b[r * n + c] = static_cast<int16_t>(value(r, c));
        blocks.push_back(b);
    };
    std::uniform_int_distribution<int> sample(-255, 255), position(0, n - 1);
    for (int i = 0; i < 40; ++i)
        add([&](int, int) { return sample(rng); });
    // Constant blocks put the whole signal into the lowest frequency; the zero block must stay
    // zero.
    for (int v : {255, -255, 0})
        add([&](int, int) { return v; });
    for (int v : {255, -255})
    {
        // A checkerboard of full-range signs, the fastest change possible in both directions.
        add([&](int r, int c) { return (r + c) % 2 ? v : -v; });
        const int pr = position(rng), pc = position(rng);
        // A single sample at a random place, followed by one at the top left, the sample that gets
        // special treatment in the 4x4 transforms.
        add([&](int r, int c) { return r == pr && c == pc ? v : 0; });
        add([&](int r, int c) { return r == 0 && c == 0 ? v : 0; });
    }
    // One random row repeated downwards and one random column repeated across, so that just one of
    // the two passes sees variation.
    std::vector<int> row(n), column(n);
    for (int i = 0; i < n; ++i)
        row[i] = sample(rng), column[i] = sample(rng);
    add([&](int, int c) { return row[c]; });
    add([&](int r, int) { return column[r]; });
    /* +-255 with the signs of the DCT basis functions (u, v), on a grid of frequencies. */
    const double pi = std::acos(-1.0);
    // Limits the grid to 8 x 8 frequency pairs for the larger sizes: n = 32 gives a step of 4 and
    // frequencies 0, 4, up to 28. For n = 4 the step is 1 and there are 16 pairs.
    const int step = n <= 8 ? 1 : n / 8;
    for (int u = 0; u < n; u += step)
        for (int v = 0; v < n; v += step)
            add(
                [&](int r, int c)
                {
                    // Taking the sign of the basis function makes each sample add to the same
                    // coefficient, which drives that coefficient close to its largest magnitude.
                    const double b =
                        std::cos((2 * r + 1) * u * pi / (2 * n)) * std::cos((2 * c + 1) * v * pi / (2 * n));
                    return b >= 0 ? 255 : -255;
                });
    // The same idea for the sine-based transform, along the columns only; each row of the block is
    // equal.
    for (int v = 1; v < n; v += step)
        add([&](int, int c) { return std::sin((2 * c + 1) * (2 * v + 1) * pi / (4 * n)) >= 0 ? 255 : -255; });
    return blocks;
}

/* A row of the table: name, its forms and what it computes. */
template <typename Kernel>
struct Row_
{
    // Points at the kernel's static list of forms, so rows can be copied freely.
    const ZelVideoKernelForms<Kernel>* forms;
    // n is the block size; col and row are the transform types of the column and row pass.
    int kind, n, col, row;
};

// Used as the table's row macro: each entry becomes one Add call, and the kernel type in the row
// picks the overload. The remaining arguments are dropped.
#define FWD_ROWS_(name, Kernel, forms, portable, form, features, simd, kind, n, col, row, ...)               \
    Add(Row_<Kernel>{&name##_Forms, kind, n, col, row});
// Given as the table's second macro, so entries expanded through it add nothing to the lists or to
// the slot names.
#define FWD_IGNORE_(...)

// Sorts the table into lists by signature, so a test can call the kernels of one list in the same
// way. Each list keeps the table's order.
struct Rows_
{
    std::vector<Row_<ZelVp9FwdKernel>> transforms;
    std::vector<Row_<ZelVp9QuantKernel>> quantisers;
    std::vector<Row_<ZelVp9FwdQuantKernel>> fused;
    std::vector<Row_<ZelVp9DiffFwdQuantKernel>> diffFused;
    void Add(const Row_<ZelVp9FwdKernel>& r) { transforms.push_back(r); }
    // The type cannot tell these two groups apart, so kind decides which list a row joins.
    void Add(const Row_<ZelVp9QuantKernel>& r)
    {
        /* The quantiser and the fused transform-quantise kernels share a signature. */
        if (r.kind == ZEL_VP9_FWD_QUANT)
            quantisers.push_back(r);
        else
            fused.push_back({reinterpret_cast<const ZelVideoKernelForms<ZelVp9FwdQuantKernel>*>(r.forms),
                             r.kind, r.n, r.col, r.row});
    }
    void Add(const Row_<ZelVp9DiffFwdQuantKernel>& r) { diffFused.push_back(r); }
    // The expansion is a run of Add calls, one for each table entry with several forms.
    Rows_() { ZEL_VP9_ENCODER_KERNELS(FWD_ROWS_, FWD_IGNORE_) }
};

// Built on the first call and shared by the tests from then on; nothing changes it afterwards.
const Rows_& Table_()
{
    static const Rows_ rows;
    return rows;
}

// Guards the loops in the other tests, which would pass without checking anything if a list were
// empty. The 14 transforms are four DCT and ADST pairings at three sizes, the 32x32 DCT and the
// WHT; with 4 + 2 + 2 quantising kernels that makes 22.
TEST(ZelVp9FwdKernels, TableHoldsTwentyTwoKernels)
{
    const Rows_& t = Table_();
    EXPECT_EQ(14u, t.transforms.size());
    EXPECT_EQ(4u, t.quantisers.size());
    EXPECT_EQ(2u, t.fused.size());
    EXPECT_EQ(2u, t.diffFused.size());
}

/* Every form of every transform against the portable form: residuals of 8-bit pixels at every
   layout, nothing written outside the block. */
TEST(ZelVp9FwdKernels, TransformFormsEqualThePortableForm)
{
    // A fixed seed repeats the same blocks on each run. The standard leaves the distribution's
    // mapping open, so another standard library may draw different ones.
    std::mt19937 rng(7);
    for (const auto& row : Table_().transforms)
    {
        const int n = row.n;
        for (const std::vector<int16_t>& residual : Residuals_(n, rng))
        {
            // The reference is computed once, packed to packed; the layouts are varied only for
            // the form under test.
            Block_ in(n, kLayouts_[0]), expected(n, kLayouts_[0]);
            in.Fill(residual);
            row.forms->portable(in.At(0, 0), n, expected.At(0, 0), n);
            // The checks sit in a lambda, so a failed ASSERT leaves that call only and the
            // remaining forms and blocks are still run.
            ZelVp9ForEachForm(*row.forms,
                              [&](const char* form, ZelVp9FwdKernel* kernel)
                              {
                                  for (const Layout_& layout : kLayouts_)
                                  {
                                      // Input layout 0 goes with output layout 2, 1 with 1 and 2
                                      // with 0, so a kernel that used one stride for both sides
                                      // would fail.
                                      Block_ source(n, layout), out(n, kLayouts_[2 - (&layout - kLayouts_)]);
                                      source.Fill(residual);
                                      kernel(source.At(0, 0), source.stride, out.At(0, 0), out.stride);
                                      ASSERT_EQ(expected.Packed(), out.Packed())
                                          << row.forms->name << " " << form;
                                      ASSERT_TRUE(out.Untouched()) << row.forms->name << " " << form;
                                      // The input has to survive the call unchanged.
                                      ASSERT_EQ(residual, source.Packed());
                                  }
                              });
        }
    }
}

/* A top-left sample of 4096 scales to 0 in 16 bits: the SIMD forms still add the top-left one, which
   the portable form decides on the scaled value. The blocks lie outside the residual range, and the
   coefficients part by at most one. */
TEST(ZelVp9FwdKernels, FourByFourTopLeftOneIsDecidedOnTheSample)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(-255, 255);
    for (const auto& row : Table_().transforms)
    {
        // Leaves the four 4x4 pairings of DCT and ADST; the WHT has no such top-left step.
        if (row.n != 4 || row.col == ZEL_VP9_TX_WHT)
            continue;
        ZelVp9ForEachForm(*row.forms,
                          [&](const char* form, ZelVp9FwdKernel* kernel)
                          {
                              // The portable form would trivially agree with itself and never
                              // part.
                              if (kernel == row.forms->portable)
                                  return;
                              int parted = 0;
                              for (int i = 0; i < 64; ++i)
                              {
                                  int16_t in[16], expected[16], out[16];
                                  for (int16_t& v : in)
                                      v = static_cast<int16_t>(sample(rng));
                                  // 4096 x 16 is 65536, whose low 16 bits are zero: a test on the
                                  // scaled value sees 0, a test on the sample sees 4096.
                                  in[0] = 4096;
                                  row.forms->portable(in, 4, expected, 4);
                                  kernel(in, 4, out, 4);
                                  bool differs = false;
                                  for (int k = 0; k < 16; ++k)
                                  {
                                      // The added one may shift a coefficient by a single unit
                                      // after rounding, not more.
                                      ASSERT_LE(std::abs(out[k] - expected[k]), 1)
                                          << row.forms->name << " " << form;
                                      differs |= out[k] != expected[k];
                                  }
                                  parted += differs;
                              }
                              // More than half of the 64 blocks have to differ. This pins the
                              // difference down: a SIMD form changed to decide like the portable
                              // one would fail here, although it would match better.
                              EXPECT_GT(parted, 32) << row.forms->name << " " << form;
                          });
    }
}

/* Any 16-bit input, every quantiser index, in place and apart; index arguments use their low byte. */
TEST(ZelVp9FwdKernels, QuantiserFormsEqualThePortableForm)
{
    std::mt19937 rng(11);
    // Full-range input reaches the saturating cases, while small input gives many coefficients
    // near the rounding limit and many zeros.
    std::uniform_int_distribution<int> value(-32768, 32767), small(-600, 600);
    for (const auto& row : Table_().quantisers)
    {
        const int n = row.n;
        // Rounds 0 to 255 cover each index for DC, with AC running the opposite way. Round 256 is
        // an all-zero block, 257 alternates the two 16-bit extremes, and the rest are ordinary
        // blocks with large index arguments.
        for (int index = 0; index < 256 + 8; ++index)
        {
            std::vector<int16_t> input(n * n);
            for (int16_t& v : input)
                v = static_cast<int16_t>(index % 2 ? value(rng) : small(rng));
            if (index == 256)
                input.assign(n * n, 0);
            if (index == 257)
                for (int i = 0; i < n * n; ++i)
                    input[i] = i % 2 ? -32768 : 32767;
            // Past 255 the DC argument is any 32-bit value, and AC is above 511: in round 256 it
            // is 767, whose low byte is 255. A form that used the upper bits would read a
            // different step from the portable one.
            const int32_t dc = index < 256 ? index : static_cast<int32_t>(rng()),
                          ac = index < 256 ? 255 - index : 511 + index;
            Block_ source(n, kLayouts_[0]), expected(n, kLayouts_[0]);
            source.Fill(input);
            // The starting value differs from the one given to the forms, so a count that is never
            // written does not match by chance.
            uint32_t expectedCount = 77;
            row.forms->portable(source.At(0, 0), n, expected.At(0, 0), n, dc, ac, &expectedCount);
            if (index == 256)
                EXPECT_EQ(0u, expectedCount);
            ZelVp9ForEachForm(
                *row.forms,
                [&](const char* form, ZelVp9QuantKernel* kernel)
                {
                    for (const Layout_& layout : kLayouts_)
                    {
                        Block_ in(n, layout), out(n, kLayouts_[2 - (&layout - kLayouts_)]);
                        in.Fill(input);
                        uint32_t count = 12345;
                        kernel(in.At(0, 0), in.stride, out.At(0, 0), out.stride, dc, ac, &count);
                        ASSERT_EQ(expected.Packed(), out.Packed())
                            << row.forms->name << " " << form << " " << index;
                        ASSERT_EQ(expectedCount, count) << row.forms->name << " " << form << " " << index;
                        ASSERT_TRUE(out.Untouched());
                        // Runs last for this layout because it overwrites the input that the call
                        // before it read.
                        kernel(in.At(0, 0), in.stride, in.At(0, 0), in.stride, dc, ac, &count);
                        ASSERT_EQ(expected.Packed(), in.Packed())
                            << "in place " << row.forms->name << " " << form;
                        ASSERT_EQ(expectedCount, count);
                        // In place, the output uses the input's stride, so the gaps of the input
                        // buffer are checked this time.
                        ASSERT_TRUE(in.Untouched());
                    }
                });
        }
    }
}

// Two comparisons: first the kernels that start from a residual, then those that start from the
// two pictures.
TEST(ZelVp9FwdKernels, FusedFormsEqualThePortableForm)
{
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> pixel(0, 255);
    for (const auto& row : Table_().fused)
    {
        const int n = row.n;
        const std::vector<std::vector<int16_t>> residuals = Residuals_(n, rng);
        // Each index takes every eighth residual, starting at index % 4, which keeps the run
        // short: index 5 uses blocks 1, 9, 17 and so on.
        for (int index = 0; index < 256; ++index)
            for (size_t b = index % 4; b < residuals.size(); b += 8)
            {
                Block_ in(n, kLayouts_[1]), expected(n, kLayouts_[0]);
                in.Fill(residuals[b]);
                // Mixes index and block number so that DC and AC rarely share an index: index 10
                // with block 2 gives (370 + 2) & 255 = 116.
                const int32_t dc = index, ac = (index * 37 + b) & 255;
                uint32_t expectedCount = 0;
                row.forms->portable(in.At(0, 0), in.stride, expected.At(0, 0), n, dc, ac, &expectedCount);
                ZelVp9ForEachForm(
                    *row.forms,
                    [&](const char* form, ZelVp9FwdQuantKernel* kernel)
                    {
                        Block_ out(n, kLayouts_[2]);
                        uint32_t count = 999;
                        kernel(in.At(0, 0), in.stride, out.At(0, 0), out.stride, dc, ac, &count);
                        ASSERT_EQ(expected.Packed(), out.Packed()) << row.forms->name << " " << form;
                        ASSERT_EQ(expectedCount, count) << row.forms->name << " " << form;
                        ASSERT_TRUE(out.Untouched());
                    });
            }
    }
    for (const auto& row : Table_().diffFused)
    {
        const int n = row.n;
        // Three further rounds pass 256 to 258 for both indices, beyond what one byte holds.
        for (int index = 0; index < 256 + 3; ++index)
        {
            /* Odd byte strides; the pictures' extremes now and then. */
            const int32_t sourceStride = n + 3, predictionStride = 2 * n + 1;
            // For n = 4 the strides are 7 and 9 bytes. The extra byte allows for the pictures
            // starting at element 1, an odd address relative to the buffer.
            std::vector<uint8_t> source(sourceStride * n + 1), prediction(predictionStride * n + 1);
            // The extremes take turns by round: a white source at index % 5 = 0, a white
            // prediction at 1 and a black prediction at 2. The other picture stays random in those
            // rounds.
            for (uint8_t& p : source)
                p = static_cast<uint8_t>(index % 5 == 0 ? 255 : pixel(rng));
            for (uint8_t& p : prediction)
                p = static_cast<uint8_t>(index % 5 == 1 ? 255 : index % 5 == 2 ? 0 : pixel(rng));
            // Index 3 gives 273 & 255 = 17, so the two indices differ for most rounds.
            const int32_t dc = index, ac = index < 256 ? (index * 91) & 255 : index;
            Block_ expected(n, kLayouts_[0]);
            uint32_t expectedCount = 0;
            row.forms->portable(source.data() + 1, sourceStride, prediction.data() + 1, predictionStride,
                                expected.At(0, 0), n, dc, ac, &expectedCount);
            /* The same as the difference, then the fused transform and quantiser. */
            std::vector<int16_t> residual(n * n);
            // Two 8-bit samples differ by at most 255 either way, so the difference fits 16 bits.
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    residual[r * n + c] = static_cast<int16_t>(source[1 + r * sourceStride + c] -
                                                               prediction[1 + r * predictionStride + c]);
            Block_ viaFused(n, kLayouts_[0]);
            uint32_t fusedCount = 0;
            (n == 4 ? ZelVp9DctQuant4x4 : ZelVp9DctQuant8x8)(residual.data(), n, viaFused.At(0, 0), n, dc, ac,
                                                             &fusedCount);
            // Ties the two families together: the portable picture kernel must give what the
            // residual kernel gives for the same difference. The forms are then compared with that
            // result.
            ASSERT_EQ(viaFused.Packed(), expected.Packed());
            ASSERT_EQ(fusedCount, expectedCount);
            ZelVp9ForEachForm(*row.forms,
                              [&](const char* form, ZelVp9DiffFwdQuantKernel* kernel)
                              {
                                  // Padded output, so a write past a row's end lands on a
                                  // sentinel.
                                  Block_ out(n, kLayouts_[1]);
                                  uint32_t count = 999;
                                  kernel(source.data() + 1, sourceStride, prediction.data() + 1,
                                         predictionStride, out.At(0, 0), out.stride, dc, ac, &count);
                                  ASSERT_EQ(expected.Packed(), out.Packed())
                                      << row.forms->name << " " << form;
                                  ASSERT_EQ(expectedCount, count) << row.forms->name << " " << form;
                                  ASSERT_TRUE(out.Untouched());
                              });
        }
    }
}

// Checks the tables that replace division by a step with a multiplication and a shift.
TEST(ZelVp9FwdKernels, QuantiserTables)
{
    const ZelVp9QuantTables& t = ZelVp9QuantTable;
    // At index 0 the multiplier 1 and shift 2 divide by 4, and the rounding term of 2 is half a
    // step.
    EXPECT_EQ(1, t.dcMultiplier[0]);
    EXPECT_EQ(2, t.dcShift[0]);
    EXPECT_EQ(2, t.dcRounding[0]);
    EXPECT_EQ(1, t.acMultiplier[0]);
    EXPECT_EQ(2, t.acShift[0]);
    EXPECT_EQ(2, t.acRounding[0]);
    // 2^19 / 58255 is just under 9, so this entry divides by 9. With rounding 3, the value 6 gives
    // 9 x 58255 = 524295, just over 2^19 = 524288, hence 1; the value 5 gives 466040 and hence 0.
    EXPECT_EQ(58255, t.dcMultiplier[3]);
    EXPECT_EQ(19, t.dcShift[3]);
    EXPECT_EQ(3, t.dcRounding[3]);
    const uint16_t* const tables[3][2] = {
        {t.dcMultiplier, t.acMultiplier}, {t.dcShift, t.acShift}, {t.dcRounding, t.acRounding}};
    // Lowest and highest entry over DC and AC together. Even the largest multiplier times 32767
    // plus the largest rounding term is about 2.19 x 10^9, which fits an unsigned 32-bit product
    // but not a signed one.
    const int limits[3][2] = {{1, 65409}, {2, 26}, {2, 685}};
    for (int k = 0; k < 3; ++k)
    {
        int low = 1 << 30, high = 0;
        for (const uint16_t* table : tables[k])
            for (int i = 0; i < 256; ++i)
                low = std::min<int>(low, table[i]), high = std::max<int>(high, table[i]);
        EXPECT_EQ(limits[k][0], low) << k;
        EXPECT_EQ(limits[k][1], high) << k;
    }
    /* The multiply and shift is the division by the step, and a zero stays zero. */
    for (int i = 0; i < 256; ++i)
        for (const auto& [m, s, r, q] :
             {std::make_tuple(t.dcMultiplier[i], t.dcShift[i], t.dcRounding[i], ZelVp9DcQLookup[i]),
              std::make_tuple(t.acMultiplier[i], t.acShift[i], t.acRounding[i], ZelVp9AcQLookup[i])})
        {
            // The rounding term alone must not reach a whole step, or zero coefficients would turn
            // into ones.
            EXPECT_EQ(0u, (uint32_t(r) * m) >> s) << i;
            // The values sit just below a step, on it, on seven steps and at the largest
            // magnitude, where an inexact reciprocal would show first. They are unsigned so that
            // the product may pass 2^31.
            for (uint32_t v : {uint32_t(q) - 1, uint32_t(q), uint32_t(q) * 7, 32767u})
                EXPECT_EQ(v / q, (v * m) >> s) << i << " " << v;
        }
}

/* One coefficient quantised by each form of a quantiser, at (row, column). */
struct QuantCase_
{
    // dc and ac are the quantiser indices; the position decides which applies, DC at (0, 0) and AC
    // elsewhere.
    int n, dc, ac, row, column;
    int16_t in, out;
};

TEST(ZelVp9FwdKernels, QuantiserValues)
{
    // The rounded magnitude is capped at 32767: 32767 + 2 shifted by 2 would give 8192, but 8191
    // is expected, and -32768 gives -8191. At 32x32 the step is halved, so 1 becomes 1 and 32767
    // becomes 16383. The last two rows give one index the coarsest step and still expect (100 + 2)
    // / 4 = 25, which shows that the other index was used.
    const QuantCase_ cases[] = {
        {4, 0, 0, 0, 0, 3, 1},
        {4, 0, 0, 1, 2, 3, 1},
        {8, 0, 0, 3, 3, 32767, 8191},
        {16, 0, 0, 0, 0, 32767, 8191},
        {16, 0, 0, 5, 1, -32768, -8191},
        {4, 0, 0, 2, 2, -32767, -8191},
        {32, 0, 0, 0, 0, 1, 1},
        {32, 0, 0, 9, 30, 1, 1},
        {32, 0, 0, 0, 0, 32767, 16383},
        {32, 0, 0, 1, 1, -32768, -16383},
        {4, 3, 0, 0, 0, 9, 1},
        {4, 3, 0, 0, 0, 5, 0},
        {4, 3 + 256, 0, 0, 0, 6, 1},
        {8, 255, 0, 0, 1, 100, 25},
        {8, 0, 255 + 256, 0, 0, 100, 25},
    };
    for (const auto& row : Table_().quantisers)
        for (const QuantCase_& c : cases)
        {
            if (c.n != row.n)
                continue;
            ZelVp9ForEachForm(*row.forms,
                              [&](const char* form, ZelVp9QuantKernel* kernel)
                              {
                                  // The output starts at 7, so a coefficient the kernel leaves
                                  // unwritten does not match an expected value.
                                  std::vector<int16_t> block(c.n * c.n, 0), out(c.n * c.n, 7);
                                  block[c.row * c.n + c.column] = c.in;
                                  uint32_t count = 99;
                                  kernel(block.data(), c.n, out.data(), c.n, c.dc, c.ac, &count);
                                  EXPECT_EQ(c.out, out[c.row * c.n + c.column])
                                      << form << " " << c.n << " " << c.in << " at " << c.dc << "/" << c.ac;
                                  // With a single nonzero input the count is 1, or 0 when the
                                  // coefficient rounds away.
                                  EXPECT_EQ(c.out != 0 ? 1u : 0u, count);
                              });
        }
}

// Pins the rounding of negative values, where a shift and a division differ.
TEST(ZelVp9FwdKernels, ScalingSteps)
{
    namespace F = ZelVp9FwdButterflies;
    // Halves toward zero: -3 gives -1, where an arithmetic right shift would give -2.
    EXPECT_EQ(-1, F::Output8(-3));
    EXPECT_EQ(1, F::Output8(3));
    // The flag changes just the negative side. Adding 1 to -2 leaves -1, and a quarter of that is
    // -1 when rounded down (true) and 0 when rounded toward zero (false). For 3 the sum is 4 and
    // the result 1.
    EXPECT_EQ(-1, F::BetweenPasses16(-2, true));
    EXPECT_EQ(0, F::BetweenPasses16(-2, false));
    EXPECT_EQ(0, F::BetweenPasses16(-1, true));
    EXPECT_EQ(0, F::BetweenPasses16(-1, false));
    EXPECT_EQ(1, F::BetweenPasses16(3, false));
    /* The 32 x 32 steps round halves away from zero between the passes and toward zero after. */
    EXPECT_EQ(1, F::BetweenPasses32(2));
    EXPECT_EQ(-1, F::BetweenPasses32(-2));
    EXPECT_EQ(0, F::BetweenPasses32(-1));
    // Here 2 / 4 is exactly a half and drops to 0, while the step between the passes made it 1; -3
    // / 4 is past the half and gives -1.
    EXPECT_EQ(0, F::Output32(2));
    EXPECT_EQ(0, F::Output32(-2));
    EXPECT_EQ(-1, F::Output32(-3));
}

/* Coefficients of blocks built by a rule, each listed at (row, column); with zeroRest the rest of
   the block is zero. */
struct ValueCase_
{
    // Compared as text with the name in the forms list, so it needs the exact spelling including
    // the last underscore; rows with another name are passed over.
    const char* kernel;
    int n;
    int16_t (*residual)(int r, int c, int n);
    // Row, column and expected coefficient for the unnegated block.
    std::vector<std::tuple<int, int, int>> values;
    // When false, the positions not listed are left unchecked.
    bool zeroRest;
};

int16_t Constant255_(int, int, int)
{
    return 255;
}
int16_t TopLeftOne_(int r, int c, int)
{
    return r == 0 && c == 0 ? 1 : 0;
}
// An odd step along the rows, so it excites odd horizontal frequencies and leaves the DC at zero.
int16_t HalvesOpposed_(int, int c, int n)
{
    return c < n / 2 ? 255 : -255;
}
// The signs run + - - +, which are those of the 32-point DCT function of frequency 16. All its
// samples have equal magnitude, so the coefficient at column 16 reaches the same 32639 as the DC
// of a constant block.
int16_t Alternating_(int, int c, int)
{
    return c % 4 == 0 || c % 4 == 3 ? 255 : -255;
}

TEST(ZelVp9FwdKernels, TransformValues)
{
    // The constant rows follow the transform's scale: 255 x 16 samples x 4 / 2 = 8160 for 4x4. For
    // 8x8 the exact value is 16320 and for the two larger sizes 32640, and the integer passes end
    // one below. The ADST rows spread a constant over several coefficients, and their mirrored
    // kernels may differ by a few units since the passes round in another order.
    const ValueCase_ cases[] = {
        {"ZelVp9Dct4x4_", 4, Constant255_, {{0, 0, 8160}}, true},
        {"ZelVp9Dct8x8_", 8, Constant255_, {{0, 0, 16319}}, true},
        {"ZelVp9Dct16x16_", 16, Constant255_, {{0, 0, 32639}}, true},
        {"ZelVp9Dct32x32_", 32, Constant255_, {{0, 0, 32639}}, true},
        {"ZelVp9Dct32x32_", 32, HalvesOpposed_, {{0, 1, 29398}}, false},
        {"ZelVp9Dct32x32_", 32, Alternating_, {{0, 16, 32639}}, false},
        {"ZelVp9AdstDct4x4_", 4, Constant255_, {{0, 0, 7712}, {1, 0, 2355}, {2, 0, 1141}, {3, 0, 495}}, true},
        {"ZelVp9DctAdst4x4_", 4, Constant255_, {{0, 0, 7713}, {0, 1, 2355}, {0, 2, 1141}, {0, 3, 495}}, true},
        {"ZelVp9AdstDct8x8_",
         8,
         Constant255_,
         {{0, 0, 14719}, {1, 0, 4966}, {2, 0, 3063}, {3, 0, 2274}},
         false},
        {"ZelVp9DctAdst8x8_",
         8,
         Constant255_,
         {{0, 0, 14717}, {0, 1, 4969}, {0, 2, 3059}, {0, 3, 2273}},
         false},
        {"ZelVp9AdstDct16x16_", 16, Constant255_, {{0, 0, 29404}, {1, 0, 9831}, {2, 0, 5940}}, false},
        {"ZelVp9DctAdst16x16_", 16, Constant255_, {{0, 0, 29398}, {0, 1, 9831}, {0, 2, 5937}}, false},
        {"ZelVp9Adst16x16_", 16, Constant255_, {{0, 0, 26484}}, false},
        {"ZelVp9Wht4x4_", 4, Constant255_, {{0, 0, 1020}}, true},
        {"ZelVp9Wht4x4_", 4, TopLeftOne_, {{0, 0, 1}}, true},
        {"ZelVp9Adst4x4_", 4, TopLeftOne_, {{0, 0, 0}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}}, false},
    };
    for (const ValueCase_& c : cases)
        for (const auto& row : Table_().transforms)
        {
            if (std::string(row.forms->name) != c.kernel)
                continue;
            ZelVp9ForEachForm(
                *row.forms,
                [&](const char* form, ZelVp9FwdKernel* kernel)
                {
                    // Constant blocks are also run negated and must give exactly the negated
                    // coefficients, which catches rounding that leans to one side.
                    for (int sign : {1, c.residual == Constant255_ ? -1 : 1})
                    {
                        std::vector<int16_t> in(c.n * c.n), out(c.n * c.n);
                        for (int r = 0; r < c.n; ++r)
                            for (int k = 0; k < c.n; ++k)
                                in[r * c.n + k] = static_cast<int16_t>(sign * c.residual(r, k, c.n));
                        kernel(in.data(), c.n, out.data(), c.n);
                        // Without zeroRest the expected block starts as a copy of the result, so
                        // only the listed positions can differ. It therefore has to be made after
                        // the kernel ran.
                        std::vector<int16_t> expected = c.zeroRest ? std::vector<int16_t>(c.n * c.n) : out;
                        for (const auto& [r, k, v] : c.values)
                            expected[r * c.n + k] = static_cast<int16_t>(sign * v);
                        EXPECT_EQ(expected, out) << c.kernel << " " << form << " sign " << sign;
                    }
                    /* Equal rows give row 0 only, equal columns column 0 only, for the DCT. */
                    if (row.col == ZEL_VP9_TX_DCT && row.row == ZEL_VP9_TX_DCT)
                        for (bool rowsEqual : {true, false})
                        {
                            // The samples are spread over -255 to 255 by k x 97 % 511 - 255: k = 3
                            // gives 36 and k = 6 gives -184. Because they do not repeat within 32
                            // steps, the block varies in one direction and is constant in the
                            // other, whose higher frequencies must be exactly zero.
                            std::vector<int16_t> in(c.n * c.n), out(c.n * c.n);
                            for (int r = 0; r < c.n; ++r)
                                for (int k = 0; k < c.n; ++k)
                                    in[r * c.n + k] =
                                        static_cast<int16_t>(((rowsEqual ? k : r) * 97 % 511) - 255);
                            kernel(in.data(), c.n, out.data(), c.n);
                            for (int r = 0; r < c.n; ++r)
                                for (int k = 0; k < c.n; ++k)
                                    if (rowsEqual ? r > 0 : k > 0)
                                        EXPECT_EQ(0, out[r * c.n + k])
                                            << c.kernel << " " << form << " " << r << "," << k;
                        }
                });
        }
}

/* The fused kernels at the values the residual coder relies on. */
struct FusedCase_
{
    // As in the quantiser cases, dc and ac are indices and not steps.
    int n, dc, ac;
    uint8_t (*source)(int r, int c, int n);
    uint8_t (*prediction)(int r, int c, int n);
    // The complete list of nonzero coefficients: its length is also the count the kernel has to
    // report, so a zero may not be listed.
    std::vector<std::tuple<int, int, int>> values;
};

uint8_t White_(int, int, int)
{
    return 255;
}
uint8_t Black_(int, int, int)
{
    return 0;
}
uint8_t Two_(int, int, int)
{
    return 2;
}
uint8_t LeftHalfWhite_(int, int c, int n)
{
    return c < n / 2 ? 255 : 0;
}

TEST(ZelVp9FwdKernels, FusedValues)
{
    // These are the transform values divided by the step: white on black at index 0 is 8160 / 4 =
    // 2040 for 4x4 and (16319 + 2) / 4 = 4080 for 8x8. Index 256 repeats the results of index 0,
    // as one byte counts. The half-white rows raise one index at a time, so the DC shrinks from
    // 1020 to 3 without touching the AC values, and the reverse. Equal pictures give no
    // coefficient at all.
    const FusedCase_ cases[] = {
        {4, 0, 0, White_, Black_, {{0, 0, 2040}}},
        {8, 0, 0, White_, Black_, {{0, 0, 4080}}},
        {4, 0, 0, Black_, White_, {{0, 0, -2040}}},
        {8, 0, 0, Black_, White_, {{0, 0, -4080}}},
        {4, 255, 255, White_, Black_, {{0, 0, 6}}},
        {8, 255, 255, White_, Black_, {{0, 0, 12}}},
        {4, 256, 256, White_, Black_, {{0, 0, 2040}}},
        {8, 256, 256, White_, Black_, {{0, 0, 4080}}},
        {4, 0, 0, Two_, Black_, {{0, 0, 16}}},
        {8, 0, 0, Two_, Black_, {{0, 0, 32}}},
        {4, 9, 200, White_, White_, {}},
        {4, 0, 0, LeftHalfWhite_, Black_, {{0, 0, 1020}, {0, 1, 942}, {0, 3, -390}}},
        {4, 0, 255, LeftHalfWhite_, Black_, {{0, 0, 1020}, {0, 1, 2}, {0, 3, -1}}},
        {4, 255, 0, LeftHalfWhite_, Black_, {{0, 0, 3}, {0, 1, 942}, {0, 3, -390}}},
        {8,
         0,
         0,
         LeftHalfWhite_,
         Black_,
         {{0, 0, 2040}, {0, 1, 1849}, {0, 3, -649}, {0, 5, 434}, {0, 7, -368}}},
        {8, 0, 255, LeftHalfWhite_, Black_, {{0, 0, 2040}, {0, 1, 4}, {0, 3, -1}, {0, 5, 1}, {0, 7, -1}}},
        {8,
         255,
         0,
         LeftHalfWhite_,
         Black_,
         {{0, 0, 6}, {0, 1, 1849}, {0, 3, -649}, {0, 5, 434}, {0, 7, -368}}},
    };
    for (const FusedCase_& c : cases)
    {
        std::vector<uint8_t> source(c.n * c.n), prediction(c.n * c.n);
        // Zero-filled, so positions the case does not list are expected to be zero.
        std::vector<int16_t> expected(c.n * c.n);
        for (int r = 0; r < c.n; ++r)
            for (int k = 0; k < c.n; ++k)
            {
                source[r * c.n + k] = c.source(r, k, c.n);
                prediction[r * c.n + k] = c.prediction(r, k, c.n);
            }
        for (const auto& [r, k, v] : c.values)
            expected[r * c.n + k] = static_cast<int16_t>(v);
        for (const auto& row : Table_().diffFused)
            if (row.n == c.n)
                ZelVp9ForEachForm(*row.forms,
                                  [&](const char* form, ZelVp9DiffFwdQuantKernel* kernel)
                                  {
                                      // Filled with 5, so the kernel has to write the zeros too.
                                      std::vector<int16_t> out(c.n * c.n, 5);
                                      uint32_t count = 1234;
                                      kernel(source.data(), c.n, prediction.data(), c.n, out.data(), c.n,
                                             c.dc, c.ac, &count);
                                      EXPECT_EQ(expected, out)
                                          << form << " " << c.n << " at " << c.dc << "/" << c.ac;
                                      EXPECT_EQ(c.values.size(), count) << form;
                                  });
    }
}

/* The DCTs against a double-precision DCT of the same scale: DC weighted 1/sqrt(2) per direction,
   scaled by 4, 2, 1 and 1/4 for 4, 8, 16 and 32 points. */
TEST(ZelVp9FwdKernels, DctsFollowTheExactTransform)
{
    // Checks just the portable forms; the SIMD forms are held to these by the equality test above.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> sample(-255, 255);
    const double pi = std::acos(-1.0);
    for (const auto& row : Table_().transforms)
    {
        if (row.col != ZEL_VP9_TX_DCT || row.row != ZEL_VP9_TX_DCT)
            continue;
        const int n = row.n;
        // The integer transforms of different sizes keep different scales, so the reference has to
        // be scaled to match before the two can be subtracted.
        const double scale = n == 4 ? 4 : n == 8 ? 2 : n == 16 ? 1 : 0.25;
        double worst = 0, squares = 0;
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<int16_t> in(n * n), out(n * n);
            for (int16_t& v : in)
                v = static_cast<int16_t>(sample(rng));
            row.forms->portable(in.data(), n, out.data(), n);
            // Evaluates the definition directly, with n^4 terms per block: about a million for n =
            // 32. This is slow but shares no butterfly steps with the code it checks.
            for (int u = 0; u < n; ++u)
                for (int v = 0; v < n; ++v)
                {
                    double sum = 0;
                    for (int r = 0; r < n; ++r)
                        for (int c = 0; c < n; ++c)
                            sum += in[r * n + c] * std::cos((2 * r + 1) * u * pi / (2 * n)) *
                                   std::cos((2 * c + 1) * v * pi / (2 * n));
                    sum *= scale * (u == 0 ? M_SQRT1_2 : 1) * (v == 0 ? M_SQRT1_2 : 1);
                    // The largest error catches a single bad coefficient, the sum of squares a
                    // small error spread over many.
                    worst = std::max(worst, std::fabs(sum - out[u * n + v]));
                    squares += (sum - out[u * n + v]) * (sum - out[u * n + v]);
                }
        }
        /* The step between the 16 x 16 passes drops two bits that the second pass spreads. */
        const double rms = std::sqrt(squares / (20.0 * n * n));
        // The limits are in coefficient units after scaling. The 16x16 limit is the widest, 6
        // against 2 for 32x32, because of the bits lost between its passes.
        EXPECT_LT(worst, n == 4 ? 1.5 : n == 8 ? 2.5 : n == 16 ? 6 : 2) << row.forms->name;
        EXPECT_LT(rms, n == 16 ? 1.5 : 0.75) << row.forms->name;
    }
}

/* Every transform undone by the decoder's inverse of the same type gives the residual back within
   one; this ties the ADST kinds and the orientation of the hybrids to the inverse transforms. */
TEST(ZelVp9FwdKernels, InverseTransformsUndoTheForwardOnes)
{
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> sample(-255, 255);
    for (const auto& row : Table_().transforms)
    {
        // The WHT has its own test below, which goes through the dequantiser and asks for an exact
        // result.
        if (row.col == ZEL_VP9_TX_WHT)
            continue;
        // The size 32 is tested first in the choice below because it exists as a DCT only. For the
        // hybrids, a forward kernel with ADST columns and DCT rows needs the inverse named
        // InvDctInvAdst; taking the other one would undo each pass with the wrong type and leave
        // large errors.
        const int n = row.n;
        /* Inverse names give the row pass first. */
        ZelVp9InvResidualKernel* inverse =
            n == 32                                                    ? ZelVp9InvDct32x32
            : row.col == ZEL_VP9_TX_DCT && row.row == ZEL_VP9_TX_DCT   ? (n == 4   ? ZelVp9InvDct4x4
                                                                          : n == 8 ? ZelVp9InvDct8x8
                                                                                   : ZelVp9InvDct16x16)
            : row.col == ZEL_VP9_TX_ADST && row.row == ZEL_VP9_TX_ADST ? (n == 4   ? ZelVp9InvAdst4x4
                                                                          : n == 8 ? ZelVp9InvAdst8x8
                                                                                   : ZelVp9InvAdst16x16)
            : row.col == ZEL_VP9_TX_ADST                               ? (n == 4   ? ZelVp9InvDctInvAdst4x4
                                                                          : n == 8 ? ZelVp9InvDctInvAdst8x8
                                                                                   : ZelVp9InvDctInvAdst16x16)
                                                                       : (n == 4   ? ZelVp9InvAdstInvDct4x4
                                                                          : n == 8 ? ZelVp9InvAdstInvDct8x8
                                                                                   : ZelVp9InvAdstInvDct16x16);
        int worst = 0;
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<int16_t> in(n * n), coefficients(n * n), back(n * n);
            for (int16_t& v : in)
                v = static_cast<int16_t>(sample(rng));
            // No quantiser stands between the two transforms, so the error left is that of their
            // rounding.
            row.forms->portable(in.data(), n, coefficients.data(), n);
            inverse(coefficients.data(), n, back.data(), n);
            for (int i = 0; i < n * n; ++i)
                worst = std::max(worst, std::abs(back[i] - in[i]));
        }
        // The worst sample over all trials is compared, not the average.
        EXPECT_LE(worst, 1) << row.forms->name;
    }
}

/* The lossless path: the forward WHT, the dequantisation at index 0 and the inverse WHT added to the
   prediction give the source back exactly, with either form. */
TEST(ZelVp9FwdKernels, WalshHadamardIsLossless)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pixel(0, 255);
    ZelVp9ForEachForm(ZelVp9Wht4x4_Forms,
                      [&](const char* form, ZelVp9FwdKernel* kernel)
                      {
                          for (int trial = 0; trial < 2000; ++trial)
                          {
                              uint8_t source[16], picture[16];
                              int16_t residual[16], coefficients[16];
                              // Every third trial uses stripes of black and white with the
                              // opposite picture as prediction, so the residual alternates between
                              // -255 and 255, its extremes. The other trials are random.
                              for (int i = 0; i < 16; ++i)
                              {
                                  source[i] =
                                      static_cast<uint8_t>(trial % 3 == 0 ? (i % 2) * 255 : pixel(rng));
                                  picture[i] =
                                      static_cast<uint8_t>(trial % 3 == 0 ? 255 - source[i] : pixel(rng));
                                  residual[i] = static_cast<int16_t>(source[i] - picture[i]);
                              }
                              kernel(residual, 4, coefficients, 4);
                              // Dequantises in place. The forward WHT's coefficients go in
                              // directly, with no quantiser before it that could lose something.
                              ZelVp9InvQuant4x4(coefficients, 4, coefficients, 4, 0, 0);
                              // Adds onto the prediction, so from here on picture holds the
                              // reconstruction.
                              ZelVp9InvWhtAdd4x4(coefficients, 4, picture, 4);
                              // Exact equality is asked for, unlike the other transforms, which
                              // may be off by one.
                              ASSERT_EQ(0, memcmp(source, picture, 16)) << form << " " << trial;
                          }
                      });
}

/* A processor record as the identification would leave it. */
struct EncoderProcessor_
{
    ZelProcessor p;
    EncoderProcessor_(uint32_t architecture, bool sse2)
    {
        // The defaults have to be set first, since the lines after it override single members of
        // the record.
        ZelProcessorConstructDefault(&p, ZelAllocatorGetDefault());
        p.architecture = architecture;
        ZelProcessorSetX86Sse(&p, ZEL_TRUE);
        // SSE stays on in each record, so a difference between two records of the same
        // architecture comes from SSE2 alone.
        ZelProcessorSetX86Sse2(&p, sse2 ? ZEL_TRUE : ZEL_FALSE);
    }
    ~EncoderProcessor_() { ZelProcessorDestruct(&p); }
};

/* Restores this machine's selection after a test changed it. */
struct EncoderReselect_
{
    // The slots are global, so a selection left behind would reach the tests that run later. Being
    // a destructor, this also runs when an ASSERT leaves the test early.
    ~EncoderReselect_() { ZelVp9EncoderOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent()); }
};

// Looks up which form the slot currently points at and appends its name. It relies on a vector
// called out at the place of expansion.
#define FWD_SLOT_FORM_(name, Kernel, forms, portable, form, features, simd, ...)                             \
    out.push_back(ZelVideoKernelGetFormName(&name##_Forms, name##_));
// Gives the form name of each slot in table order, which lets a test compare a whole selection at
// once.
std::vector<std::string> EncoderSlotForms_()
{
    std::vector<std::string> out;
    ZEL_VP9_ENCODER_KERNELS(FWD_SLOT_FORM_, FWD_IGNORE_)
    return out;
}

TEST(ZelVp9EncoderKernelTable, SelectionFollowsTheProcessorRecord)
{
    // The ARM record claims SSE2 as well, to show that the architecture is considered and not just
    // the feature bit.
    const EncoderProcessor_ x64(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true),
        x86(ZEL_PROCESSOR_ARCHITECTURE_X86, true), noSse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, false),
        arm(ZEL_PROCESSOR_ARCHITECTURE_ARM64, true);
    // No record at all selects the portable forms, just as a record without SSE2 does.
    const struct
    {
        const ZelProcessor* processor;
        const char* form;
    } cases[] = {{&x64.p, "SSE2i"}, {&x86.p, "SSE2i"}, {&noSse2.p, "C"}, {&arm.p, "C"}, {NULL, "C"}};
    EncoderReselect_ reselect;
    for (const auto& c : cases)
    {
        ZelVp9EncoderOptimizedFunctionsJumpTablesInit(c.processor);
        // All 22 slots must follow the record; one slot left from the case before would show up,
        // since the cases change between SSE2 and portable forms.
        EXPECT_EQ(std::vector<std::string>(22, c.form), EncoderSlotForms_()) << c.form;
    }
}

/* The encoder's table belongs to the encoder module: starting the common kernels leaves it alone. */
TEST(ZelVp9EncoderKernelTable, ModuleStartFillsTheTable)
{
    EncoderReselect_ reselect;
    // Puts the portable forms in every slot first, so that a later change can be attributed to the
    // module being started.
    ZelVp9EncoderOptimizedFunctionsJumpTablesInit(NULL);
    {
        // The common kernels are started and stopped within this block, before the encoder module
        // starts.
        ZelVp9KernelsStarted common;
        ASSERT_TRUE(common.ok);
        EXPECT_EQ(std::vector<std::string>(22, "C"), EncoderSlotForms_());
    }
    ASSERT_TRUE(ZelVp9EncoderInitialize());
    // Declared after the start succeeded, so the module is stopped only if it was started. It is
    // destroyed before reselect, which makes the reselection the last step.
    struct Stop_
    {
        ~Stop_() { ZelVp9EncoderUninitialize(); }
    } stop;
    const uint32_t features = ZelKernelMachineFeatures();
    // The expected names come from this machine's features, so the test holds on machines with and
    // without SSE2. Slot 16, counted from 0 in table order, is the 8x8 kernel that starts from two
    // pictures.
    std::vector<std::string> expected(22, (features & ZEL_VIDEO_KERNEL_SSE2) != 0 ? "SSE2i" : "C");
    /* the 8x8 difference, DCT and quantiser has a later AVX2 form */
    if ((features & ZEL_VIDEO_KERNEL_AVX2) != 0)
        expected[16] = "AVX2i";
    EXPECT_EQ(expected, EncoderSlotForms_());
}

// The log expected with SSE2 selected: a header and 29 kernels, of which 22 have a slot and 7 are
// called directly. The text is compared exactly, including the two spaces after "(function
// pointer)" and the single one after "(direct call)". The brackets list the forms a kernel has,
// whichever is selected.
const char* const kEncoderGoldenInfo_[] = {
    "*** ZelVp9EncoderOptimizedFunctions:",
    "ZelVp9Adst16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Adst4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Adst8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9AdstDct16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9AdstDct4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9AdstDct8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9AdstQuant16x16_: C (direct call) [C]",
    "ZelVp9AdstQuant4x4_: C (direct call) [C]",
    "ZelVp9AdstQuant8x8_: C (direct call) [C]",
    "ZelVp9Dct16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Dct32x32_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Dct4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Dct8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DctAdst16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DctAdst4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DctAdst8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DctQuant4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DctQuant8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DiffDctQuant4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9DiffDctQuant8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9FindMinMaxDepthCU_: C (direct call) [C]",
    "ZelVp9ZelAvgAndGrad4x4_: C (direct call) [C]",
    "ZelVp9Quant16x16_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Quant32x32_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Quant4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9Quant8x8_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9SetCUDepth_: C (direct call) [C]",
    "ZelVp9Wht4x4_: SSE2i (function pointer)  [C Neoni SSE2i]",
    "ZelVp9WhtQuant4x4_: C (direct call) [C]",
};

TEST(ZelVp9EncoderKernelTable, InfoLogListsEveryKernelInTableOrder)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    // The category comes from the common module, so that module has to be started first; the check
    // keeps a negative number from being used as a category.
    const int category = ZelVp9CodecCommonGetLogCategory();
    ASSERT_GE(category, 0);
    EncoderReselect_ reselect;
    const EncoderProcessor_ sse2(ZEL_PROCESSOR_ARCHITECTURE_X86_64, true),
        portable(ZEL_PROCESSOR_ARCHITECTURE_X86_64, false);
    // Selected from a made-up record, so the expected text does not depend on the machine running
    // the test.
    ZelVp9EncoderOptimizedFunctionsJumpTablesInit(&sse2.p);
    {
        // Opened after the selection and limited to info messages, so what is captured comes from
        // the listing call.
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo(category);
        EXPECT_EQ(std::vector<std::string>(std::begin(kEncoderGoldenInfo_), std::end(kEncoderGoldenInfo_)),
                  log.Messages());
        for (const std::string& f : log.Functions())
            EXPECT_EQ("ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo", f);
    }
    {
        /* Without SSE2 every slot prints the portable label. */
        ZelVp9EncoderOptimizedFunctionsJumpTablesInit(&portable.p);
        std::vector<std::string> expected;
        for (std::string line : kEncoderGoldenInfo_)
        {
            // Searching for the name together with "(function" finds the selected form and not the
            // same name in the brackets. Replacing 5 characters removes just "SSE2i", so "SSE2i
            // (function pointer)" becomes "C (function pointer)". Lines of directly called kernels
            // stay as they are.
            if (line.find("SSE2i (function") != std::string::npos)
                line.replace(line.find("SSE2i (function"), 5, "C");
            expected.push_back(line);
        }
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo(category);
        EXPECT_EQ(expected, log.Messages());
    }
    {
        /* A slot holding neither of its forms has no line. */
        ZelVp9Dct4x4_ = ZelVp9Adst4x4;
        // The 4x4 DCT slot now holds a function that belongs to another kernel, so the lookup
        // finds no form name for it.
        ZelLogCapture log(category, {ZEL_LOGLEVEL_INFO});
        ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo(category);
        // One line fewer than the full list: 29 messages, header included. The reselect object
        // repairs the slot on leaving.
        EXPECT_EQ(ZEL_ARRAY_SIZE(kEncoderGoldenInfo_) - 1, log.Messages().size());
    }
}

} // namespace QUILO_UNITY_ID
} // namespace

/* The unity build joins test files: these names stay here. */
#undef FWD_ROWS_
#undef FWD_IGNORE_
#undef FWD_SLOT_FORM_
