/* Intra prediction and the 4x4 multi-prediction sums: the documented values in every form, and every
   SIMD form against the portable one with every combination of edges, reading only its footprint. */
#include "codecs/VP9/ZelVp9IntraKernels.h"

#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using Block_ = std::vector<std::vector<int>>;

// At 40 bytes a row is wider than the largest block of 32, so each row has bytes beside the block
// that a kernel has no reason to write.
constexpr int32_t kStride_ = 40;

// Widens the samples to int so they compare directly with the model's values and print as numbers
// rather than characters when a check fails. Bytes beyond the n columns of a row are not looked
// at, so a destination may hold leftovers there.
Block_ Read_(const uint8_t* p, int32_t stride, uint32_t n)
{
    Block_ rows(n);
    for (uint32_t r = 0; r < n; ++r)
        rows[r].assign(p + r * stride, p + r * stride + n);
    return rows;
}

Block_ Flat_(uint32_t n, int value)
{
    return Block_(n, std::vector<int>(n, value));
}

/* The edges one call may read, each in fenced memory: the corner only where allowed, the left column
   packed or a picture stride apart. */
struct Edges_
{
    // The left buffer holds 32 rows at the wide step of 64, the last sample being at 31 * 64 =
    // 1984 of 2048. Above has room for a corner and the longest row of 32 samples.
    ZelVp9Fenced above{80}, left{32 * 64};
    // Both pointers stay NULL for an absent edge, which is how a kernel is told that the edge is
    // missing.
    const uint8_t* a = NULL;
    const uint8_t* l = NULL;
    int32_t step = 1;

    Edges_(ZelKernelRandom& rng, bool hasAbove, bool hasLeft, bool corner, uint32_t aboveCount,
           uint32_t leftCount, bool packed)
    {
        // One kind is drawn per object, so both edges share it. Kind 0 gives only 0 and 255, which
        // push rounding and clamping to their limits; kind 1 stays near the fixed values 127, 128
        // and 129, where small errors in substitution show up; the others are arbitrary bytes.
        const uint32_t kind = rng.Range(0, 3);
        auto draw = [&] {
            return uint8_t(kind == 0   ? (rng.Coin() ? 0 : 255)
                           : kind == 1 ? 120 + rng.Range(0, 16)
                                       : rng.Next());
        };
        // More samples are filled than a call is allowed to read, and this happens before the
        // fences are closed. The samples past the allowed range therefore hold drawn values too.
        for (uint32_t i = 0; i < 72; ++i)
            above.Base()[i] = draw();
        // The step is set before the left column is filled, because both the fill and the allowed
        // ranges below use it as the distance between rows.
        step = packed ? 1 : 64;
        for (uint32_t r = 0; r < 32; ++r)
            left.Base()[r * step] = draw();
        if (hasAbove)
        {
            // The corner becomes readable only when the left edge is present as well, since a
            // missing edge replaces it with a fixed value. With corner, left and aboveCount 8,
            // bytes 0 to 8 are allowed and a points at byte 1, so a[-1] is the corner; otherwise a
            // points at byte 0 and nothing before it is allowed.
            above.Allow(0, (corner && hasLeft ? 1 : 0) + aboveCount);
            a = above.Base() + (corner && hasLeft ? 1 : 0);
        }
        if (hasLeft)
        {
            // A packed column is one run of leftCount bytes. With the step of 64 each sample gets
            // its own one-byte range, so a form that loads several bytes around a left sample
            // leaves what it was allowed.
            for (uint32_t r = 0; r < (packed ? 1 : leftCount); ++r)
                left.Allow(r * step, packed ? leftCount : 1);
            l = left.Base();
        }
        // Closing comes last, after all filling and all Allow calls, and before any kernel sees
        // the pointers.
        above.Close();
        left.Close();
    }
};

/* Runs both forms into destinations with guard bytes and compares everything, guards included. */
template <typename Call>
void Compare_(const std::string& what, uint32_t n, Call call)
{
    // Index 0 is the portable form and index 1 the form under test; the callers' lambdas rely on
    // this order.
    std::vector<uint8_t> dst[2];
    for (int f = 0; f < 2; ++f)
    {
        // The buffer has one spare row above the block and one below, and the block starts 4 bytes
        // into its row. For n = 32 that leaves 4 guard bytes on each side of every row, and for n
        // = 4 there are 4 before and 32 after.
        dst[f].assign(size_t(kStride_) * (n + 2), 0x5A);
        call(f, dst[f].data() + kStride_ + 4);
    }
    // A failed ASSERT returns from this function alone, so a caller that wants to stop must ask
    // for the fatal failure itself.
    ASSERT_EQ(dst[0], dst[1]) << what;
}

// How many samples a mode may read from each edge, with the corner counted apart from the above
// row.
struct Footprint_
{
    bool corner;
    uint32_t above, left;
};

// The counts follow from the furthest sample each formula reaches. D117 fills its first column
// from L(r - 3) to L(r - 1), so its last row stops at L(n - 2) and n - 1 left samples are enough.
// D153 fills its first row up to A(c - 1), which stops at A(n - 2) in the same way. The default
// covers modes that do not use the corner.
Footprint_ FootprintOf_(int mode, uint32_t n)
{
    switch (mode)
    {
    case ZEL_VP9_INTRA_D117:
        return {true, n, n - 1};
    case ZEL_VP9_INTRA_D153:
        return {true, n - 1, n};
    case ZEL_VP9_INTRA_D135:
    case ZEL_VP9_INTRA_TM:
        return {true, n, n};
    default:
        return {false, n, n};
    }
}

// Runs each variant against the portable form for all sizes, edge combinations and both left
// steps. The call argument adapts the kernel's own signature, so kernels taking one edge or two
// share this loop.
template <typename Kernel, typename Call>
void CheckEdgeCombinations_(const ZelVideoKernelForms<Kernel>& forms, int mode, bool usesAbove, bool usesLeft,
                            ZelKernelRandom& rng, Call call)
{
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        // A variant runs only if the machine has every feature it lists. One that needs bits 0 and
        // 1 on a machine with bit 0 alone leaves bit 0 after the mask, which differs from its
        // list, so it is reported and passed over rather than failed.
        if ((forms.variants[i].features & ZelKernelMachineFeatures()) != forms.variants[i].features)
        {
            printf("skipped %s %s: feature absent\n", forms.name, forms.variants[i].form);
            continue;
        }
        Kernel* k[2] = {forms.portable, forms.variants[i].function};
        for (uint32_t n : {4u, 8u, 16u, 32u})
            for (int edges = 0; edges < 4; ++edges)
                for (bool packed : {false, true})
                    for (int trial = 0; trial < 3; ++trial)
                    {
                        // Bit 0 of edges stands for the above row and bit 1 for the left column.
                        // For a kernel that takes one edge the other bit is masked out, so its
                        // combinations simply repeat with newly drawn samples.
                        const bool hasAbove = usesAbove && (edges & 1), hasLeft = usesLeft && (edges & 2);
                        const Footprint_ f = FootprintOf_(mode, n);
                        // One Edges_ object serves both calls of the comparison, so the two forms
                        // read the same samples under the same fences.
                        Edges_ e(rng, hasAbove, hasLeft, f.corner, f.above, f.left, packed);
                        Compare_(std::string(forms.name) + " " + forms.variants[i].form + " n " +
                                     std::to_string(n) + " above " + std::to_string(hasAbove) + " left " +
                                     std::to_string(hasLeft) + " packed " + std::to_string(packed),
                                 n, [&](int form, uint8_t* d) { call(k[form], d, n, e); });
                        // Stops at the first mismatch; without this the loops would go on and
                        // repeat similar failures for every later combination.
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
    }
}

// The CheckRow_ overloads are chosen by the kernel type of the form table. This lets one macro
// line serve kernels with different signatures, and each overload states which edges its kernel
// takes.
void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraPredKernel>& forms, int mode, ZelKernelRandom& rng)
{
    CheckEdgeCombinations_(forms, mode, true, true, rng,
                           [](ZelVp9IntraPredKernel* k, uint8_t* d, uint32_t n, const Edges_& e)
                           { k(d, kStride_, n, e.a, e.l, e.step); });
}

void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraPredAboveKernel>& forms, int mode, ZelKernelRandom& rng)
{
    CheckEdgeCombinations_(forms, mode, true, false, rng,
                           [](ZelVp9IntraPredAboveKernel* k, uint8_t* d, uint32_t n, const Edges_& e)
                           { k(d, kStride_, n, e.a); });
}

// The kernel has no parameter for the above row, so usesAbove is false and the fenced above buffer
// allows no reads.
void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraPredLeftKernel>& forms, int mode, ZelKernelRandom& rng)
{
    CheckEdgeCombinations_(forms, mode, false, true, rng,
                           [](ZelVp9IntraPredLeftKernel* k, uint8_t* d, uint32_t n, const Edges_& e)
                           { k(d, kStride_, n, e.l, e.step); });
}

/* The 4x4 kernels with above-right read exactly the eight samples the caller provides. */
void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraPred4x4ArKernel>& forms, int, ZelKernelRandom& rng)
{
    ZelVp9ForEachForm(forms,
                      [&](const char* form, ZelVp9IntraPred4x4ArKernel* k)
                      {
                          for (int trial = 0; trial < 32; ++trial)
                          {
                              // Eight above samples without a corner or a left column. The above
                              // edge is present in every trial, so these kernels are not called
                              // with NULL here.
                              Edges_ e(rng, true, false, false, 8, 0, true);
                              Compare_(std::string(forms.name) + " " + form, 4,
                                       [&](int f, uint8_t* d)
                                       { (f == 0 ? forms.portable : k)(d, kStride_, e.a); });
                          }
                      });
}

/* Sums, and predictions for the WithSad kernel, over every edge combination with and without the
   above-right flag. */
template <typename Kernel, typename Call>
void CheckMultiPred_(const ZelVideoKernelForms<Kernel>& forms, ZelKernelRandom& rng, Call call)
{
    ZelVp9ForEachForm(forms,
                      [&](const char* form, Kernel* k)
                      {
                          // As in the single-mode check, bit 0 of edges is the above row and bit 1
                          // the left column.
                          for (int edges = 0; edges < 4; ++edges)
                              for (int flag = 0; flag < 2; ++flag)
                                  for (bool packed : {false, true})
                                      for (int trial = 0; trial < 4; ++trial)
                                      {
                                          const bool hasAbove = edges & 1, hasLeft = edges & 2;
                                          // Eight above samples are readable when the flag is set
                                          // and four when it is clear, so a form that touches the
                                          // above-right samples without the flag reads outside its
                                          // range. All modes are computed in one call, hence the
                                          // corner is allowed whenever both edges exist.
                                          Edges_ e(rng, hasAbove, hasLeft, true, flag ? 8 : 4, 4, packed);
                                          // The source uses a stride of 9, which differs from the
                                          // block width and is odd, so a form must honour the
                                          // stride and cannot count on aligned rows.
                                          uint8_t source[4 * 9];
                                          for (uint8_t& b : source)
                                              b = uint8_t(rng.Next());
                                          std::vector<uint8_t> out[2];
                                          for (int f = 0; f < 2; ++f)
                                          {
                                              // The buffer holds 160 bytes for ten 4x4
                                              // predictions, 40 bytes for ten 32-bit sums, and 8
                                              // guard bytes. For the kernel that returns sums
                                              // alone the first 160 bytes must keep their fill
                                              // value.
                                              out[f].assign(160 + 40 + 8, 0x77);
                                              // A set flag is passed as 0x40 rather than 1, so a
                                              // form that tested just the lowest bit would part
                                              // from one that tests for any nonzero value.
                                              call(f == 0 ? forms.portable : k, out[f].data(), source, e,
                                                   uint8_t(flag * 0x40));
                                          }
                                          // The ASSERT leaves the lambda only, so the remaining
                                          // combinations of this form are dropped while other
                                          // forms can still be run.
                                          ASSERT_EQ(out[0], out[1])
                                              << forms.name << " " << form << " above " << hasAbove
                                              << " left " << hasLeft << " flag " << flag;
                                      }
                      });
}

void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraMultiPredSadKernel>& forms, int, ZelKernelRandom& rng)
{
    // The sums go to offset 160, behind the area for predictions, to match the layout
    // CheckMultiPred_ allocates. The offset is a multiple of 4, so the sums keep the alignment of
    // the buffer's start.
    CheckMultiPred_(forms, rng,
                    [](ZelVp9IntraMultiPredSadKernel* k, uint8_t* out, const uint8_t* source, const Edges_& e,
                       uint8_t flag)
                    { k(reinterpret_cast<uint32_t*>(out + 160), source, 9, e.a, flag, e.l, e.step); });
}

void CheckRow_(const ZelVideoKernelForms<ZelVp9IntraMultiPredWithSadKernel>& forms, int, ZelKernelRandom& rng)
{
    CheckMultiPred_(forms, rng,
                    [](ZelVp9IntraMultiPredWithSadKernel* k, uint8_t* out, const uint8_t* source,
                       const Edges_& e, uint8_t flag)
                    { k(out, reinterpret_cast<uint32_t*>(out + 160), source, 9, e.a, flag, e.l, e.step); });
}

// Uses just the name and mode columns of a kernel table row and expands to a complete statement,
// so the table needs no separators. The expansion expects a variable called rng in the surrounding
// scope.
#define INTRA_ROW_(name, Kernel, forms, portable, form, features, simd, mode)                                \
    CheckRow_(name##_Forms, mode, rng);
#define IGNORE_(...)

TEST(ZelVp9Intra, SimdFormsEqualThePortableFormsWithEveryEdge)
{
    ZelKernelRandom rng;
    // Any failure below prints the seed, which identifies the random samples that led to it.
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    ZEL_VP9_KERNELS_INTRA(INTRA_ROW_, IGNORE_)
}

/* A block from a form of a kernel with both edges or either missing. */
struct Case_
{
    const char* what;
    const ZelVideoKernelForms<ZelVp9IntraPredKernel>* forms;
    uint32_t n;
    // When present it has n + 1 entries, and the kernel is given the address of the second one.
    std::vector<int> above; /* corner first; empty when missing */
    std::vector<int> left;  /* empty when missing */
    Block_ expected;
};

/* A corner and n samples of one value. */
std::vector<int> Row_(int value, uint32_t n)
{
    std::vector<int> row(n + 1, value);
    row[0] = 0;
    return row;
}

/* 31 samples of 1 and a 255. */
std::vector<int> Column_()
{
    std::vector<int> column(32, 1);
    column[31] = 255;
    return column;
}

TEST(ZelVp9Intra, DocumentedBlocksInEveryForm)
{
    // With both edges missing, the above row and corner count as 127 and the left column as 129.
    // The main diagonal is then (129 + 2 * 127 + 127 + 2) >> 2 = 128, with 127 above it and 129
    // below.
    const Block_ d135None = {
        {128, 127, 127, 127}, {129, 128, 127, 127}, {129, 129, 128, 127}, {129, 129, 129, 128}};
    // The 128 in row 1 is the three-sample average around the corner. It appears again in row 3,
    // one column to the right, because this direction moves one column for every two rows.
    const Block_ d117None = {
        {127, 127, 127, 127}, {128, 127, 127, 127}, {129, 127, 127, 127}, {129, 128, 127, 127}};
    // The first sample is (127 + 129 + 1) >> 1 = 128. The first two samples of a row come back two
    // columns further right in the next row.
    const Block_ d153None = {
        {128, 128, 127, 127}, {129, 129, 128, 128}, {129, 129, 129, 129}, {129, 129, 129, 129}};
    const std::vector<int> four255 = {9, 255, 255, 255, 255}, four0 = {0, 0, 0, 0};
    // Worked values: the above row alone gives (10 + 10 + 10 + 11 + 2) >> 2 = 10, and 255 above
    // with 0 left gives (1020 + 4) >> 3 = 128. TM without edges is 129 + 127 - 127 = 129; its
    // clamped cases are 250 + 250 - 10 = 490, held at 255, and 0 + 0 - 200, held at 0.
    const Case_ cases[] = {
        {"DC without edges", &ZelVp9IntraGetPredDC_Forms, 8, {}, {}, Flat_(8, 128)},
        {"DC of the above row only", &ZelVp9IntraGetPredDC_Forms, 4, {0, 10, 10, 10, 11}, {}, Flat_(4, 10)},
        {"DC of 255 above and 0 left", &ZelVp9IntraGetPredDC_Forms, 4, four255, four0, Flat_(4, 128)},
        /* 64 samples: (32 x 255 + 32 x 1 + 32) >> 6 = 128; 32 samples: (31 x 1 + 255 + 16) >> 5 = 9. */
        {"DC of 64 samples", &ZelVp9IntraGetPredDC_Forms, 32, Row_(255, 32), std::vector<int>(32, 1),
         Flat_(32, 128)},
        {"DC of 32 samples", &ZelVp9IntraGetPredDC_Forms, 32, {}, Column_(), Flat_(32, 9)},
        {"TM without edges", &ZelVp9IntraGetPredTM_Forms, 16, {}, {}, Flat_(16, 129)},
        {"TM clamps high",
         &ZelVp9IntraGetPredTM_Forms,
         4,
         {10, 250, 250, 250, 250},
         {250, 250, 250, 250},
         Flat_(4, 255)},
        {"TM clamps low",
         &ZelVp9IntraGetPredTM_Forms,
         8,
         {200, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         Flat_(8, 0)},
        {"TM 255 from 0",
         &ZelVp9IntraGetPredTM_Forms,
         4,
         {0, 255, 255, 255, 255},
         {255, 255, 255, 255},
         Flat_(4, 255)},
        {"D135 without edges", &ZelVp9IntraGetPredD135_Forms, 4, {}, {}, d135None},
        {"D117 without edges", &ZelVp9IntraGetPredD117_Forms, 4, {}, {}, d117None},
        {"D153 without edges", &ZelVp9IntraGetPredD153_Forms, 4, {}, {}, d153None},
    };
    for (const Case_& c : cases)
        ZelVp9ForEachForm(*c.forms,
                          [&](const char* form, ZelVp9IntraPredKernel* k)
                          {
                              uint8_t dst[32 * kStride_];
                              const uint8_t* above = NULL;
                              std::vector<uint8_t> a(c.above.begin(), c.above.end()),
                                  l(c.left.begin(), c.left.end());
                              // The pointer skips the corner so that above[-1] reaches it. An
                              // empty vector leaves NULL, meaning a missing edge, and not a
                              // pointer to zero samples.
                              if (!a.empty())
                                  above = a.data() + 1;
                              k(dst, kStride_, c.n, above, l.empty() ? NULL : l.data(), 1);
                              EXPECT_EQ(c.expected, Read_(dst, kStride_, c.n)) << c.what << " " << form;
                          });
}

TEST(ZelVp9Intra, MissingEdgeFillsAndDiagonalRows)
{
    uint8_t dst[32 * kStride_];
    // V and H are called directly, while the other kernels below go through their form tables. A
    // missing above row reads as 127 and a missing left column as 129.
    ZelVp9IntraGetPredV(dst, kStride_, 16, NULL);
    EXPECT_EQ(Flat_(16, 127), Read_(dst, kStride_, 16));
    ZelVp9IntraGetPredH(dst, kStride_, 8, NULL, 1);
    EXPECT_EQ(Flat_(8, 129), Read_(dst, kStride_, 8));
    const uint8_t left[4] = {1, 2, 3, 4};
    ZelVp9IntraGetPredH(dst, kStride_, 4, left, 1);
    EXPECT_EQ((Block_{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}), Read_(dst, kStride_, 4));
    ZelVp9ForEachForm(ZelVp9IntraGetPredD45_Forms,
                      [&](const char* form, ZelVp9IntraPredAboveKernel* k)
                      {
                          // Indices past the last sample repeat it. Row 0 is therefore 0, then (0
                          // + 0 + 255 + 2) >> 2 = 64, then (0 + 2 * 255 + 255 + 2) >> 2 = 191,
                          // then 255, and row 3 lies wholly in the repeated part.
                          const uint8_t above[4] = {0, 0, 0, 255};
                          k(dst, kStride_, 4, above);
                          const Block_ rows = Read_(dst, kStride_, 4);
                          EXPECT_EQ((std::vector<int>{0, 64, 191, 255}), rows[0]) << form;
                          EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), rows[3]) << form;
                          k(dst, kStride_, 32, NULL);
                          EXPECT_EQ(Flat_(32, 127), Read_(dst, kStride_, 32)) << form;
                      });
    ZelVp9ForEachForm(ZelVp9IntraGetPredD63_Forms,
                      [&](const char* form, ZelVp9IntraPredAboveKernel* k)
                      {
                          k(dst, kStride_, 8, NULL);
                          EXPECT_EQ(Flat_(8, 127), Read_(dst, kStride_, 8)) << form;
                      });
    ZelVp9ForEachForm(ZelVp9IntraGetPredD207_Forms,
                      [&](const char* form, ZelVp9IntraPredLeftKernel* k)
                      {
                          k(dst, kStride_, 16, NULL, 1);
                          EXPECT_EQ(Flat_(16, 129), Read_(dst, kStride_, 16)) << form;
                      });
    // The 255 is A(3) and the true above-right samples are 0. A form that repeated A(3) would put
    // 255 in the bottom right corner; reading the real samples gives 0 there and (255 + 0 + 0 + 2)
    // >> 2 = 64 at the end of row 0.
    const uint8_t ar[8] = {0, 0, 0, 255, 0, 0, 0, 0};
    ZelVp9ForEachForm(ZelVp9IntraGetPredD45_4x4_AR_Forms,
                      [&](const char* form, ZelVp9IntraPred4x4ArKernel* k)
                      {
                          k(dst, kStride_, ar);
                          EXPECT_EQ(0, dst[3 * kStride_ + 3]) << form;
                          EXPECT_EQ(64, dst[3]) << form;
                      });
    // The 200 breaks the ramp at the eighth sample, which this mode does not use: the last value
    // comes from samples 4 to 6, (32 + 2 * 40 + 48 + 2) >> 2 = 40. Row 0 starts with (0 + 8 + 1)
    // >> 1 = 4 and row 1 with (0 + 16 + 16 + 2) >> 2 = 8.
    const uint8_t ramp[8] = {0, 8, 16, 24, 32, 40, 48, 200};
    ZelVp9ForEachForm(ZelVp9IntraGetPredD63_4x4_AR_Forms,
                      [&](const char* form, ZelVp9IntraPred4x4ArKernel* k)
                      {
                          k(dst, kStride_, ramp);
                          EXPECT_EQ(
                              (Block_{{4, 12, 20, 28}, {8, 16, 24, 32}, {12, 20, 28, 36}, {16, 24, 32, 40}}),
                              Read_(dst, kStride_, 4))
                              << form;
                      });
}

/* A left column a picture stride apart and the same samples packed give one block, in every form of
   every kernel that reads the left column. */
TEST(ZelVp9Intra, LeftStepOfAPictureEqualsPackedSamples)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    // A picture of stride 48 with one row above the block and one column to its left: 33 rows
    // cover the above row and the 32 rows of the largest block.
    std::vector<uint8_t> picture(33 * 48);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Next());
    const uint8_t* origin = picture.data() + 48 + 1; /* block (0, 0) */
    uint8_t packed[32];
    // Copies the column just left of the block, so both calls below see equal left samples and
    // differ only in how these are laid out.
    for (int r = 0; r < 32; ++r)
        packed[r] = origin[r * 48 - 1];
    for (const auto* forms :
         {&ZelVp9IntraGetPredDC_Forms, &ZelVp9IntraGetPredTM_Forms, &ZelVp9IntraGetPredD117_Forms,
          &ZelVp9IntraGetPredD135_Forms, &ZelVp9IntraGetPredD153_Forms})
        ZelVp9ForEachForm(*forms,
                          [&](const char* form, ZelVp9IntraPredKernel* k)
                          {
                              for (uint32_t n : {4u, 8u, 16u, 32u})
                              {
                                  uint8_t a[32 * kStride_], b[32 * kStride_];
                                  // The above pointer is the same in both calls, so the corner at
                                  // origin[-49] is shared and any difference must come from the
                                  // left step.
                                  k(a, kStride_, n, origin - 48, origin - 1, 48);
                                  k(b, kStride_, n, origin - 48, packed, 1);
                                  EXPECT_EQ(Read_(a, kStride_, n), Read_(b, kStride_, n))
                                      << forms->name << " " << form << " n " << n;
                              }
                          });
    ZelVp9ForEachForm(ZelVp9IntraGetPredD207_Forms,
                      [&](const char* form, ZelVp9IntraPredLeftKernel* k)
                      {
                          uint8_t a[32 * kStride_], b[32 * kStride_];
                          k(a, kStride_, 32, origin - 1, 48);
                          k(b, kStride_, 32, packed, 1);
                          EXPECT_EQ(Read_(a, kStride_, 32), Read_(b, kStride_, 32)) << form;
                      });
}

TEST(ZelVp9Intra, D135AtEightWithOnlyTheAboveEdge)
{
    // The first entry is a corner that must be ignored because the left edge is missing; the
    // corner then counts as 129. The first sample is (129 + 2 * 129 + 30 + 2) >> 2 = 104, whereas
    // using the stored 0 would give 40.
    uint8_t above[9] = {0, 30, 60, 90, 120, 150, 180, 210, 240};
    ZelVp9ForEachForm(ZelVp9IntraGetPredD135_Forms,
                      [&](const char* form, ZelVp9IntraPredKernel* k)
                      {
                          uint8_t dst[8 * kStride_];
                          k(dst, kStride_, 8, above + 1, NULL, 1);
                          EXPECT_EQ((30 + 389) >> 2, dst[0]) << form;
                          EXPECT_EQ((2 * 30 + 60 + 131) >> 2, dst[1]) << form;
                          // Below row 0 the first column depends on the left samples and the
                          // corner alone, and all of these are 129 here.
                          for (int r = 1; r < 8; ++r)
                              EXPECT_EQ(129, dst[r * kStride_]) << form << " row " << r;
                      });
}

TEST(ZelVp9Intra, MultiPredSumsWithoutEdgesAndWithTheFlag)
{
    uint8_t flat[16];
    memset(flat, 128, sizeof(flat));
    // Sums of absolute differences from a flat 128, in mode order. A block filled with 127 or 129
    // differs by 1 in 16 places. D135 and D153 each contain four samples of 128 and so give 12,
    // D117 contains two and gives 14, and DC is 128 throughout and gives 0.
    const uint32_t expected[10] = {0, 16, 16, 16, 12, 14, 12, 16, 16, 16};
    ZelVp9ForEachForm(
        ZelVp9IntraGetMultiPredSad4x4_Forms,
        [&](const char* form, ZelVp9IntraMultiPredSadKernel* k)
        {
            uint32_t sads[10];
            k(sads, flat, 4, NULL, 0, NULL, 1);
            EXPECT_EQ(std::vector<uint32_t>(expected, expected + 10), std::vector<uint32_t>(sads, sads + 10))
                << form;
            /* Above-right samples unlike A(3) change only D45 and D63. */
            const uint8_t above[9] = {100, 100, 110, 120, 130, 250, 250, 250, 250};
            const uint8_t left[4] = {90, 80, 70, 60};
            uint32_t with[10];
            // With the flag clear, D45 and D63 repeat A(3) = 130 past the fourth sample; with it
            // set they read the 250s instead.
            k(sads, flat, 4, above + 1, 0, left, 1);
            k(with, flat, 4, above + 1, 1, left, 1);
            for (int m = 0; m < 10; ++m)
                if (m == ZEL_VP9_INTRA_D45 || m == ZEL_VP9_INTRA_D63)
                    EXPECT_NE(sads[m], with[m]) << form << " mode " << m;
                else
                    EXPECT_EQ(sads[m], with[m]) << form << " mode " << m;
            // Without an above row the flag must have no effect. D45 and D63 then become blocks of
            // 127 just like V, so the three sums agree.
            k(sads, flat, 4, NULL, 1, left, 1);
            EXPECT_EQ(sads[ZEL_VP9_INTRA_V], sads[ZEL_VP9_INTRA_D45]) << form;
            EXPECT_EQ(sads[ZEL_VP9_INTRA_V], sads[ZEL_VP9_INTRA_D63]) << form;
        });
}

/* The WithSad kernel's blocks are the single-mode kernels' blocks, and its sums those of the plain one. */
TEST(ZelVp9Intra, MultiPredBlocksAreTheSingleModePredictions)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    for (int trial = 0; trial < 40; ++trial)
    {
        uint8_t edge[9], left[4], source[16];
        for (uint8_t& b : edge)
            b = uint8_t(rng.Next());
        for (uint8_t& b : left)
            b = uint8_t(rng.Next());
        for (uint8_t& b : source)
            b = uint8_t(rng.Next());
        // Trials 0 to 3 give both edges, above only, left only and neither, and the pattern
        // repeats, so 40 trials cover each combination ten times.
        const uint8_t* a = trial % 4 < 2 ? edge + 1 : NULL;
        const uint8_t* l = trial % 2 == 0 ? left : NULL;
        uint8_t predictions[160], expected[160];
        uint32_t sads[10], plain[10];
        // The flag is 0 because the single-mode D45 and D63 kernels repeat the last of four
        // samples, and the blocks can match only under that rule.
        ZelVp9IntraGetMultiPredWithSad4x4(predictions, sads, source, 4, a, 0, l, 1);
        ZelVp9IntraGetMultiPredSad4x4(plain, source, 4, a, 0, l, 1);
        // The expected blocks are packed with a stride of 4, 16 bytes each, in the order in which
        // the multi-prediction kernel writes them. Changing this order would break the memcmp
        // below.
        ZelVp9IntraGetPredDC(expected, 4, 4, a, l, 1);
        ZelVp9IntraGetPredV(expected + 16, 4, 4, a);
        ZelVp9IntraGetPredH(expected + 32, 4, 4, l, 1);
        ZelVp9IntraGetPredD45(expected + 48, 4, 4, a);
        ZelVp9IntraGetPredD135(expected + 64, 4, 4, a, l, 1);
        ZelVp9IntraGetPredD117(expected + 80, 4, 4, a, l, 1);
        ZelVp9IntraGetPredD153(expected + 96, 4, 4, a, l, 1);
        ZelVp9IntraGetPredD207(expected + 112, 4, 4, l, 1);
        ZelVp9IntraGetPredD63(expected + 128, 4, 4, a);
        ZelVp9IntraGetPredTM(expected + 144, 4, 4, a, l, 1);
        ASSERT_EQ(0, memcmp(expected, predictions, 160)) << trial;
        ASSERT_EQ(0, memcmp(sads, plain, sizeof(sads))) << trial;
    }
}

/* Every kernel against its formula, written out sample by sample from the edges and the fixed values
   that stand for missing ones, in every size and with every combination of edges. */
struct IntraModel_
{
    uint32_t n;
    bool hasAbove, hasLeft;
    // Both pointers may be set even when the matching flag is false; the accessors check the flags
    // first, so samples of a missing edge stay out of the result.
    const uint8_t* above;
    const uint8_t* left;

    // A negative index means the corner. The formulas below reach no further back than -1.
    int A(int i) const { return i < 0 ? Z() : hasAbove ? above[i] : 127; }
    int L(int r) const { return hasLeft ? left[r] : 129; }
    // The order of the tests matters: without an above row the corner is 127 whether or not there
    // is a left column, and with only the above row it is 129. The stored corner is read when both
    // edges exist.
    int Z() const { return !hasAbove ? 127 : !hasLeft ? 129 : above[-1]; }
    // Holds the index at the last sample, so for n = 4 E(5) is A(3). F does the same for the left
    // column.
    int E(int i) const { return A(i < int(n) - 1 ? i : int(n) - 1); }
    int F(int i) const { return L(i < int(n) - 1 ? i : int(n) - 1); }
    static int Avg2(int a, int b) { return (a + b + 1) >> 1; }
    static int Avg3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

    // Returns the sample at row r and column c. The directional modes that use both edges compute
    // their first rows or columns from the edges and get the rest by stepping back along the
    // direction until they reach one of those.
    int P(int mode, int r, int c) const
    {
        const int k = int(n);
        switch (mode)
        {
        case ZEL_VP9_INTRA_DC:
        {
            // Finds the base 2 logarithm of the size, for example 5 for 32. With both edges there
            // are twice as many samples, hence one more bit of shift, and the rounding term is
            // half the sample count in either case.
            int log = 0;
            while ((1 << log) < k)
                ++log;
            int sum = 0;
            for (int i = 0; i < k; ++i)
                sum += (hasAbove ? above[i] : 0) + (hasLeft ? left[i] : 0);
            if (hasAbove && hasLeft)
                return (sum + k) >> (log + 1);
            if (hasAbove || hasLeft)
                return (sum + k / 2) >> log;
            return 128;
        }
        case ZEL_VP9_INTRA_V:
            return A(c);
        case ZEL_VP9_INTRA_H:
            return L(r);
        case ZEL_VP9_INTRA_TM:
        {
            // Worked out in int, because the result can lie anywhere from -255 to 510 before it is
            // clamped.
            const int v = L(r) + A(c) - Z();
            return v < 0 ? 0 : v > 255 ? 255 : v;
        }
        case ZEL_VP9_INTRA_D45:
            return Avg3(E(r + c), E(r + c + 1), E(r + c + 2));
        case ZEL_VP9_INTRA_D63:
            // Each pair of rows moves one sample to the right; even rows average two samples and
            // odd rows three. For row 3, column 0 the samples are E(1), E(2) and E(3).
            return r % 2 == 0 ? Avg2(E(c + r / 2), E(c + r / 2 + 1))
                              : Avg3(E(c + (r - 1) / 2), E(c + (r - 1) / 2 + 1), E(c + (r - 1) / 2 + 2));
        case ZEL_VP9_INTRA_D117:
            if (r == 0)
                return Avg2(A(c - 1), A(c));
            if (r == 1)
                return c == 0 ? Avg3(L(0), Z(), A(0)) : Avg3(A(c - 2), A(c - 1), A(c));
            if (c == 0)
                return r == 2 ? Avg3(Z(), L(0), L(1)) : Avg3(L(r - 3), L(r - 2), L(r - 1));
            // Two rows up and one column left, so (3, 1) takes the value of (1, 0). Rows 0 and 1
            // and column 0 are settled above, which ends the recursion.
            return P(mode, r - 2, c - 1);
        case ZEL_VP9_INTRA_D135:
            if (r == 0)
                return c == 0 ? Avg3(L(0), Z(), A(0)) : Avg3(A(c - 2), A(c - 1), A(c));
            if (c == 0)
                return r == 1 ? Avg3(Z(), L(0), L(1)) : Avg3(L(r - 2), L(r - 1), L(r));
            return P(mode, r - 1, c - 1);
        case ZEL_VP9_INTRA_D153:
            if (c == 0)
                return r == 0 ? Avg2(Z(), L(0)) : Avg2(L(r - 1), L(r));
            if (c == 1)
                return r == 0   ? Avg3(L(0), Z(), A(0))
                       : r == 1 ? Avg3(Z(), L(0), L(1))
                                : Avg3(L(r - 2), L(r - 1), L(r));
            if (r == 0)
                return Avg3(A(c - 3), A(c - 2), A(c - 1));
            // One row up and two columns left, so (1, 3) takes the value of (0, 1). Columns 0 and
            // 1 and row 0 are the starting values.
            return P(mode, r - 1, c - 2);
        case ZEL_VP9_INTRA_D207:
            // The same pattern as D63 with rows and columns exchanged, read down the left column.
            // Towards the lower right every index is held at the last left sample.
            return c % 2 == 0 ? Avg2(F(r + c / 2), F(r + c / 2 + 1))
                              : Avg3(F(r + (c - 1) / 2), F(r + (c - 1) / 2 + 1), F(r + (c - 1) / 2 + 2));
        }
        // A mode without a formula gives -1, which cannot equal any sample read from a
        // destination.
        return -1;
    }

    Block_ Expected(int mode) const
    {
        Block_ rows(n, std::vector<int>(n));
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t c = 0; c < n; ++c)
                rows[r][c] = P(mode, int(r), int(c));
        return rows;
    }
};

TEST(ZelVp9Intra, EveryKernelFollowsItsFormula)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(rng.Seed());
    uint8_t dst[32 * kStride_];
    uint8_t edge[1 + 32];
    uint8_t left[32];
    // Kernels that take both edges share one signature and can sit in one table; those with a
    // single edge are handled separately below.
    const struct
    {
        int mode;
        const ZelVideoKernelForms<ZelVp9IntraPredKernel>* forms;
    } both[] = {{ZEL_VP9_INTRA_DC, &ZelVp9IntraGetPredDC_Forms},     {ZEL_VP9_INTRA_TM, &ZelVp9IntraGetPredTM_Forms},
                {ZEL_VP9_INTRA_D117, &ZelVp9IntraGetPredD117_Forms}, {ZEL_VP9_INTRA_D135, &ZelVp9IntraGetPredD135_Forms},
                {ZEL_VP9_INTRA_D153, &ZelVp9IntraGetPredD153_Forms}};
    for (uint32_t n : {4u, 8u, 16u, 32u})
        for (int edges = 0; edges < 4; ++edges)
            for (int trial = 0; trial < 4; ++trial)
            {
                // The first trial uses only 0 and 255 to drive TM into its clamps and the averages
                // to their extremes. The whole edge is filled for every size, so for n = 4 the
                // samples after the fourth can serve as above-right.
                for (uint8_t& b : edge)
                    b = uint8_t(trial == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
                for (uint8_t& b : left)
                    b = uint8_t(trial == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
                // The model receives the real pointers with flags, while the kernels receive NULL
                // for a missing edge; both describe the same case.
                const IntraModel_ m{n, (edges & 1) != 0, (edges & 2) != 0, edge + 1, left};
                const uint8_t* a = m.hasAbove ? edge + 1 : NULL;
                const uint8_t* l = m.hasLeft ? left : NULL;
                const std::string what = "n " + std::to_string(n) + " above " + std::to_string(m.hasAbove) +
                                         " left " + std::to_string(m.hasLeft);
                for (const auto& k : both)
                    ZelVp9ForEachForm(*k.forms,
                                      [&](const char* form, ZelVp9IntraPredKernel* f)
                                      {
                                          f(dst, kStride_, n, a, l, 1);
                                          EXPECT_EQ(m.Expected(k.mode), Read_(dst, kStride_, n))
                                              << k.forms->name << " " << form << " " << what;
                                      });
                for (const auto& k : {std::make_pair(ZEL_VP9_INTRA_D45, &ZelVp9IntraGetPredD45_Forms),
                                      std::make_pair(ZEL_VP9_INTRA_D63, &ZelVp9IntraGetPredD63_Forms)})
                    ZelVp9ForEachForm(*k.second,
                                      [&](const char* form, ZelVp9IntraPredAboveKernel* f)
                                      {
                                          f(dst, kStride_, n, a);
                                          EXPECT_EQ(m.Expected(k.first), Read_(dst, kStride_, n))
                                              << k.second->name << " " << form << " " << what;
                                      });
                ZelVp9ForEachForm(ZelVp9IntraGetPredD207_Forms,
                                  [&](const char* form, ZelVp9IntraPredLeftKernel* f)
                                  {
                                      f(dst, kStride_, n, l, 1);
                                      EXPECT_EQ(m.Expected(ZEL_VP9_INTRA_D207), Read_(dst, kStride_, n))
                                          << "D207 " << form << " " << what;
                                  });
                ZelVp9IntraGetPredV(dst, kStride_, n, a);
                EXPECT_EQ(m.Expected(ZEL_VP9_INTRA_V), Read_(dst, kStride_, n)) << "V " << what;
                ZelVp9IntraGetPredH(dst, kStride_, n, l, 1);
                EXPECT_EQ(m.Expected(ZEL_VP9_INTRA_H), Read_(dst, kStride_, n)) << "H " << what;
                if (n == 4 && m.hasAbove)
                {
                    /* With the above-right samples the formulas read A itself, up to A(7) and A(6). */
                    Block_ d45(4, std::vector<int>(4)), d63(4, std::vector<int>(4));
                    const uint8_t* x = edge + 1;
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c)
                        {
                            // The sum r + c is 6 only at the bottom right sample, where the
                            // average would need x[8]. That sample is x[7] itself, so eight
                            // samples suffice.
                            d45[r][c] = r + c <= 5 ? IntraModel_::Avg3(x[r + c], x[r + c + 1], x[r + c + 2]) : x[7];
                            // Used in odd rows only. In row 0 the division of -1 by 2 truncates to
                            // 0, and the value is not used there.
                            const int h = (r - 1) / 2;
                            d63[r][c] = r % 2 == 0 ? IntraModel_::Avg2(x[c + r / 2], x[c + r / 2 + 1])
                                                   : IntraModel_::Avg3(x[c + h], x[c + h + 1], x[c + h + 2]);
                        }
                    ZelVp9ForEachForm(ZelVp9IntraGetPredD45_4x4_AR_Forms,
                                      [&](const char* form, ZelVp9IntraPred4x4ArKernel* f)
                                      {
                                          f(dst, kStride_, x);
                                          EXPECT_EQ(d45, Read_(dst, kStride_, 4)) << "D45 AR " << form;
                                      });
                    ZelVp9ForEachForm(ZelVp9IntraGetPredD63_4x4_AR_Forms,
                                      [&](const char* form, ZelVp9IntraPred4x4ArKernel* f)
                                      {
                                          f(dst, kStride_, x);
                                          EXPECT_EQ(d63, Read_(dst, kStride_, 4)) << "D63 AR " << form;
                                      });
                }
                // The checks above are EXPECTs, so all kernels are tried on the same input before
                // the test stops at the first input that shows a difference.
                if (::testing::Test::HasFailure())
                    return;
            }
}

} // namespace QUILO_UNITY_ID
} // namespace
