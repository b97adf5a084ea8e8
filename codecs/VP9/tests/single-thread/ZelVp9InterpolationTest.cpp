/* Sub-pixel interpolation, the half-pel multi-SAD search and the resize kernels: the filter table,
   the documented values, and every SIMD form against the portable one inside fenced memory. */
#include "codecs/VP9/ZelVp9InterpolationKernels.h"

#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

uint32_t RoundUp8_(uint32_t x)
{
    return (x + 7) & ~7u;
}

/* A block of rows in fenced memory: each row's allowed bytes start on a granule, and the origin is
   `before` bytes into them (`rowsBefore` rows down). */
struct Fenced_
{
    ZelVp9Fenced memory;
    int32_t stride;
    uint8_t* origin;
    uint32_t rows, bytes;

    Fenced_(ZelKernelRandom& rng, uint32_t rowCount, uint32_t rowBytes, uint32_t before, uint32_t rowsBefore,
            bool extremes)
        : memory(size_t(RoundUp8_(rowBytes) + 16) * (rowCount + 1)),
          stride(int32_t(RoundUp8_(rowBytes) + 8 * rng.Range(1, 2))), rows(rowCount), bytes(rowBytes)
    {
        for (uint32_t r = 0; r < rowCount; ++r)
        {
            for (uint32_t c = 0; c < rowBytes; ++c)
                memory.Base()[r * stride + c] = uint8_t(extremes ? (rng.Coin() ? 0 : 255) : rng.Next());
            memory.Allow(ptrdiff_t(r) * stride, rowBytes);
        }
        origin = memory.Base() + ptrdiff_t(rowsBefore) * stride + before;
        memory.Close();
    }
    std::vector<uint8_t> Contents()
    {
        std::vector<uint8_t> out;
        for (uint32_t r = 0; r < rows; ++r)
            out.insert(out.end(), memory.Base() + r * stride, memory.Base() + r * stride + bytes);
        return out;
    }
    void CopyFrom(Fenced_& other)
    {
        for (uint32_t r = 0; r < rows; ++r)
            memcpy(memory.Base() + r * stride, other.memory.Base() + r * other.stride, bytes);
    }
};

template <typename Kernel>
std::vector<std::pair<const char*, Kernel*>> SimdForms_(const ZelVideoKernelForms<Kernel>& forms)
{
    std::vector<std::pair<const char*, Kernel*>> out;
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & ZelKernelMachineFeatures()) == forms.variants[i].features)
            out.emplace_back(forms.variants[i].form, forms.variants[i].function);
        else
            printf("skipped %s %s: feature absent\n", forms.name, forms.variants[i].form);
    return out;
}

/* One call of each form over the same fenced source and destination (or second block). */
template <typename Kernel>
void CompareInterpolation_(const ZelVideoKernelForms<Kernel>& forms, Kernel* simd, const char* form,
                           bool horizontal, ZelKernelRandom& rng, uint32_t kind, uint32_t position,
                           uint32_t w, uint32_t h)
{
    const bool extremes = rng.Range(0, 3) == 0;
    Fenced_ source =
        horizontal ? Fenced_(rng, h, w + 7, 3, 0, extremes) : Fenced_(rng, h + 7, w, 0, 3, extremes);
    Fenced_ out[2] = {Fenced_(rng, h, w, 0, 0, false), Fenced_(rng, h, w, 0, 0, false)};
    out[1].CopyFrom(out[0]);
    uint32_t results[2] = {0, 0};
    Kernel* k[2] = {forms.portable, simd};
    for (int f = 0; f < 2; ++f)
    {
        if constexpr (std::is_same_v<Kernel, ZelVp9InterpolateSadKernel>)
            results[f] =
                k[f](source.origin, source.stride, out[f].origin, out[f].stride, position, w, h, kind);
        else
            k[f](source.origin, source.stride, out[f].origin, out[f].stride, position, w, h, kind);
    }
    const std::string what = std::string(forms.name) + " " + form + " kind " + std::to_string(kind) +
                             " position " + std::to_string(position) + " " + std::to_string(w) + "x" +
                             std::to_string(h);
    ASSERT_EQ(results[0], results[1]) << what;
    ASSERT_EQ(out[0].Contents(), out[1].Contents()) << what;
}

/* Every kind and position at every width (1 to 4 rows) and, spread over the positions, every height. */
template <typename Kernel>
void CheckRow_(const ZelVideoKernelForms<Kernel>& forms, int horizontal, ZelKernelRandom& rng)
{
    static const uint32_t kWidths[] = {3, 4, 8, 16, 23, 32};
    for (const auto& simd : SimdForms_(forms))
        for (uint32_t kind = 0; kind < 4; ++kind)
            for (uint32_t position = 0; position < 16; ++position)
                for (uint32_t size = 1; size <= 64; ++size)
                {
                    CompareInterpolation_(forms, simd.second, simd.first, horizontal, rng, kind, position,
                                          size, rng.Range(1, 4));
                    /* Every height once per kind and group of four positions. */
                    if (size % 4 == position % 4)
                        CompareInterpolation_(forms, simd.second, simd.first, horizontal, rng, kind, position,
                                              kWidths[rng.Range(0, 5)], size);
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
}

void CheckRow_(const ZelVideoKernelForms<ZelVp9HalfPelMultiSadKernel>& forms, int n, ZelKernelRandom& rng)
{
    for (const auto& simd : SimdForms_(forms))
        for (uint32_t kind = 0; kind < 4; ++kind)
            for (int trial = 0; trial < 16; ++trial)
            {
                Fenced_ reference(rng, n + 8, n + 8, 4, 4, trial % 4 == 0), block(rng, n, n, 0, 0, false);
                uint32_t sads[2][8];
                forms.portable(sads[0], block.origin, block.stride, reference.origin, reference.stride, kind);
                simd.second(sads[1], block.origin, block.stride, reference.origin, reference.stride, kind);
                ASSERT_EQ(0, memcmp(sads[0], sads[1], sizeof(sads[0])))
                    << forms.name << " " << simd.first << " kind " << kind;
            }
}

/* The 1-to-2 kernels read three samples before and four after each source position they use; the
   SIMD forms serve the block widths. */
void CheckRow_(const ZelVideoKernelForms<ZelVp9Resize1to2Kernel>& forms, int horizontal, ZelKernelRandom& rng)
{
    for (const auto& simd : SimdForms_(forms))
        for (uint32_t kind = 0; kind < 4; ++kind)
            for (uint32_t w : {4u, 8u, 16u, 32u, 64u})
                for (int trial = 0; trial < 3; ++trial)
                {
                    const uint32_t h = rng.Range(1, 20);
                    Fenced_ source = horizontal ? Fenced_(rng, h, w / 2 + 7, 3, 0, trial == 0)
                                                : Fenced_(rng, h / 2 + 7, w, 0, 3, trial == 0);
                    Fenced_ out[2] = {Fenced_(rng, h, w, 0, 0, false), Fenced_(rng, h, w, 0, 0, false)};
                    out[1].CopyFrom(out[0]);
                    forms.portable(source.origin, source.stride, out[0].origin, out[0].stride, w, h, kind);
                    simd.second(source.origin, source.stride, out[1].origin, out[1].stride, w, h, kind);
                    ASSERT_EQ(out[0].Contents(), out[1].Contents())
                        << forms.name << " " << simd.first << " kind " << kind << " " << w << "x" << h;
                }
}

#define INTERPOLATION_ROW_(name, Kernel, forms, portable, form, features, simd, shape, ...)                  \
    CheckRow_(name##_Forms, shape, rng);
#define IGNORE_(...)

TEST(ZelVp9Interpolation, SimdFormsEqualThePortableFormsInsideTheirFootprint)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    ZEL_VP9_KERNELS_INTERPOLATION(INTERPOLATION_ROW_, IGNORE_)
    ZEL_VP9_KERNELS_RESIZE(INTERPOLATION_ROW_, IGNORE_)
}

/* The bilinear plain kernels read a sample and its next one only; the SSSE3 forms must stay inside
   that narrower footprint too, not the eight-tap one. */
TEST(ZelVp9Interpolation, Ssse3BilinearPlainKernelsReadOnlyTheTwoTapFootprint)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    const struct
    {
        const ZelVideoKernelForms<ZelVp9InterpolateKernel>* forms;
        bool horizontal;
    } kernels[] = {{&ZelVp9InterpolateHorizontal_Forms, true}, {&ZelVp9InterpolateVertical_Forms, false}};
    for (const auto& k : kernels)
        for (const auto& simd : SimdForms_(*k.forms))
        {
            if (strcmp(simd.first, "SSSE3i") != 0)
                continue;
            for (uint32_t w : {4u, 8u, 16u, 23u, 32u})
                for (uint32_t position = 1; position < 16; ++position)
                {
                    const uint32_t h = rng.Range(1, 9);
                    Fenced_ source = k.horizontal ? Fenced_(rng, h, w + 1, 0, 0, false)
                                                  : Fenced_(rng, h + 1, w, 0, 0, false);
                    Fenced_ out[2] = {Fenced_(rng, h, w, 0, 0, false), Fenced_(rng, h, w, 0, 0, false)};
                    k.forms->portable(source.origin, source.stride, out[0].origin, out[0].stride, position, w,
                                      h, ZEL_VP9_FILTER_BILINEAR);
                    simd.second(source.origin, source.stride, out[1].origin, out[1].stride, position, w, h,
                                ZEL_VP9_FILTER_BILINEAR);
                    ASSERT_EQ(out[0].Contents(), out[1].Contents())
                        << k.forms->name << " position " << position << " " << w << "x" << h;
                }
        }
}

TEST(ZelVp9Interpolation, FilterTableInvariants)
{
    const int16_t rows[4][2][8] = {{{-3, -1, 32, 64, 38, 1, -3, 0}, {-1, -4, 14, 55, 55, 14, -4, -1}},
                                   {{0, 1, -5, 126, 8, -3, 1, 0}, {-1, 6, -19, 78, 78, -19, 6, -1}},
                                   {{-1, 3, -7, 127, 8, -3, 1, 0}, {-4, 11, -23, 80, 80, -23, 11, -4}},
                                   {{0, 0, 0, 120, 8, 0, 0, 0}, {0, 0, 0, 64, 64, 0, 0, 0}}};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(0, memcmp(rows[k][0], ZelVp9SubPelFilters[k][1], 16)) << "kind " << k;
        EXPECT_EQ(0, memcmp(rows[k][1], ZelVp9SubPelFilters[k][8], 16)) << "kind " << k;
        for (int p = 0; p < 16; ++p)
        {
            int sum = 0;
            for (int t = 0; t < 8; ++t)
            {
                sum += ZelVp9SubPelFilters[k][p][t];
                if (p > 0)
                    EXPECT_EQ(ZelVp9SubPelFilters[k][p][t], ZelVp9SubPelFilters[k][16 - p][7 - t]);
                EXPECT_EQ(p == 0 ? (t == 3 ? 1 : 0) : ZelVp9SubPelFilters[k][p][t],
                          ZelVp9SubPelFiltersInt8[k][p][t]);
                if (p == 0)
                    EXPECT_EQ(t == 3 ? 128 : 0, ZelVp9SubPelFilters[k][p][t]);
                if (k == ZEL_VP9_FILTER_BILINEAR)
                    EXPECT_EQ(t == 3 ? 128 - 8 * p : t == 4 ? 8 * p : 0, ZelVp9SubPelFilters[k][p][t]);
            }
            EXPECT_EQ(128, sum) << "kind " << k << " position " << p;
        }
    }
}

/* One sample at a position of a kind over the given eight samples (offsets -3 .. +4), along a row and
   down a column, through every form of the plain, averaging and SAD kernels. */
TEST(ZelVp9Interpolation, DocumentedSamplesInEveryForm)
{
    struct Case
    {
        const char* what;
        uint32_t kind, position;
        uint8_t samples[8];
        uint8_t value;
    };
    const Case cases[] = {
        {"sharp half-pel over a rising step (287)", 2, 8, {0, 0, 0, 255, 255, 255, 255, 255}, 255},
        {"sharp half-pel over two peaks (-92)", 2, 8, {0, 0, 255, 0, 0, 255, 0, 0}, 0},
        {"bilinear half-pel averages rounding up", 3, 8, {9, 9, 9, 10, 13, 9, 9, 9}, 12},
        {"position 0 copies", 1, 0, {200, 0, 0, 77, 255, 255, 0, 0}, 77},
        {"regular quarter on a ramp", 1, 4, {10, 20, 30, 40, 50, 60, 70, 80}, 43},
    };
    for (const Case& c : cases)
    {
        uint8_t row[8], column[8 * 5];
        memcpy(row, c.samples, 8);
        for (int i = 0; i < 8; ++i)
            column[i * 5] = c.samples[i];
        ZelVp9ForEachForm(ZelVp9InterpolateHorizontal_Forms,
                          [&](const char* form, ZelVp9InterpolateKernel* k)
                          {
                              uint8_t out = 1;
                              k(row + 3, 8, &out, 1, c.position, 1, 1, c.kind);
                              EXPECT_EQ(c.value, out) << c.what << " " << form;
                          });
        ZelVp9ForEachForm(ZelVp9InterpolateVertical_Forms,
                          [&](const char* form, ZelVp9InterpolateKernel* k)
                          {
                              uint8_t out = 1;
                              k(column + 15, 5, &out, 1, c.position, 1, 1, c.kind);
                              EXPECT_EQ(c.value, out) << c.what << " " << form;
                          });
        ZelVp9ForEachForm(ZelVp9InterpolateHorizontalAddUint8_Forms,
                          [&](const char* form, ZelVp9InterpolateKernel* k)
                          {
                              uint8_t out = 10;
                              k(row + 3, 8, &out, 1, c.position, 1, 1, c.kind);
                              EXPECT_EQ((10 + c.value + 1) >> 1, out) << c.what << " " << form;
                          });
        ZelVp9ForEachForm(ZelVp9InterpolateVerticalWithSad_Forms,
                          [&](const char* form, ZelVp9InterpolateSadKernel* k)
                          {
                              const uint8_t b = 100;
                              EXPECT_EQ(uint32_t(abs(int(c.value) - 100)),
                                        k(column + 15, 5, &b, 1, c.position, 1, 1, c.kind))
                                  << c.what << " " << form;
                          });
    }
    /* The average rounds half up: 10 and 11 give 11, 10 and 10 stay 10. */
    const uint8_t eleven[8] = {0, 0, 0, 11, 0, 0, 0, 0}, ten[8] = {0, 0, 0, 10, 0, 0, 0, 0};
    ZelVp9ForEachForm(ZelVp9InterpolateHorizontalAddUint8_Forms,
                      [&](const char* form, ZelVp9InterpolateKernel* k)
                      {
                          for (uint32_t position : {0u, 8u})
                          {
                              uint8_t out[2] = {10, 10};
                              k(eleven + 3, 8, out, 1, position, 1, 1, ZEL_VP9_FILTER_BILINEAR);
                              k(ten + 3, 8, out + 1, 1, position, 1, 1, ZEL_VP9_FILTER_BILINEAR);
                              EXPECT_EQ(position == 0 ? 11 : 8, out[0]) << form;
                              EXPECT_EQ(position == 0 ? 10 : 8, out[1]) << form;
                          }
                      });
}

/* A WithSad kernel is its plain twin followed by a SAD of the written block, and writes nothing. */
TEST(ZelVp9Interpolation, WithSadIsThePlainKernelThenASad)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    std::vector<uint8_t> source(80 * 80), block(64 * 64), plain(64 * 64);
    for (uint8_t& b : source)
        b = uint8_t(rng.Next());
    for (uint8_t& b : block)
        b = uint8_t(rng.Next());
    const std::vector<uint8_t> before = block;
    const uint8_t* s = source.data() + 4 * 80 + 4;
    for (int trial = 0; trial < 20; ++trial)
    {
        const uint32_t w = rng.Range(1, 64), h = rng.Range(1, 64), position = rng.Range(0, 15),
                       kind = rng.Range(0, 3);
        for (int horizontal = 0; horizontal < 2; ++horizontal)
        {
            (horizontal ? ZelVp9InterpolateHorizontal : ZelVp9InterpolateVertical)(s, 80, plain.data(), 64,
                                                                                   position, w, h, kind);
            const uint32_t sum = ZelSadWxH_(plain.data(), 64, block.data(), 64, w, h);
            ZelVp9ForEachForm(horizontal ? ZelVp9InterpolateHorizontalWithSad_Forms
                                         : ZelVp9InterpolateVerticalWithSad_Forms,
                              [&](const char* form, ZelVp9InterpolateSadKernel* k)
                              {
                                  EXPECT_EQ(sum, k(s, 80, block.data(), 64, position, w, h, kind))
                                      << form << " " << w << "x" << h;
                                  EXPECT_EQ(0u, k(s, 80, block.data(), 64, position, 0, h, kind)) << form;
                              });
            ASSERT_EQ(before, block);
        }
    }
}

TEST(ZelVp9Interpolation, HalfPelSadsOverFlatPictures)
{
    std::vector<uint8_t> reference(24 * 24, 90), block(8 * 8, 70);
    for (const auto* forms :
         {&ZelVp9InterpolateHalfPelMultiSad4x4_Forms, &ZelVp9InterpolateHalfPelMultiSad8x8_Forms})
        ZelVp9ForEachForm(*forms,
                          [&](const char* form, ZelVp9HalfPelMultiSadKernel* k)
                          {
                              const uint32_t n = forms == &ZelVp9InterpolateHalfPelMultiSad4x4_Forms ? 4 : 8;
                              for (uint32_t kind = 0; kind < 4; ++kind)
                              {
                                  uint32_t sads[8];
                                  k(sads, block.data(), 8, reference.data() + 8 * 24 + 8, 24, kind);
                                  for (uint32_t s : sads)
                                      EXPECT_EQ(n * n * 20, s)
                                          << forms->name << " " << form << " kind " << kind;
                              }
                          });
}

/* The half-pel candidates in raster order around the block: with a bright reference column 0, half a
   sample left of columns 0 and 1 (or right of column 0) averages to 128, and the vertical
   candidates keep the column. */
TEST(ZelVp9Interpolation, HalfPelSadsInRasterOrder)
{
    std::vector<uint8_t> reference(24 * 24, 0), block(16, 0);
    for (int r = 0; r < 24; ++r)
        reference[r * 24 + 8] = 255; /* column 0 of the block */
    ZelVp9ForEachForm(
        ZelVp9InterpolateHalfPelMultiSad4x4_Forms,
        [&](const char* form, ZelVp9HalfPelMultiSadKernel* k)
        {
            uint32_t sads[8];
            k(sads, block.data(), 4, reference.data() + 8 * 24 + 8, 24, ZEL_VP9_FILTER_BILINEAR);
            const uint32_t expected[8] = {1024, 1020, 512, 1024, 512, 1024, 1020, 512};
            EXPECT_EQ(std::vector<uint32_t>(expected, expected + 8), std::vector<uint32_t>(sads, sads + 8))
                << form;
        });
}

TEST(ZelVp9Resize, OneToTwoValues)
{
    /* Kind 3 doubles 10, 20, 30, 40 into a ramp. */
    uint8_t row[16] = {10, 10, 10, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90, 90, 90, 90};
    ZelVp9ForEachForm(ZelVp9ResizeBlockHorizontal1to2_Forms,
                      [&](const char* form, ZelVp9Resize1to2Kernel* k)
                      {
                          uint8_t out[8];
                          k(row + 3, 16, out, 8, 8, 1, ZEL_VP9_FILTER_BILINEAR);
                          EXPECT_EQ((std::vector<uint8_t>{10, 15, 20, 25, 30, 35, 40, 45}),
                                    std::vector<uint8_t>(out, out + 8))
                              << form;
                      });
    /* A constant source stays constant in every kind; a sharp step clamps. */
    std::vector<uint8_t> flat(40 * 40, 77), step(40 * 40, 0);
    for (int r = 0; r < 40; ++r)
        memset(step.data() + r * 40 + 20, 255, 20);
    for (uint32_t kind = 0; kind < 4; ++kind)
        for (const auto* forms :
             {&ZelVp9ResizeBlockHorizontal1to2_Forms, &ZelVp9ResizeBlockVertical1to2_Forms})
            ZelVp9ForEachForm(*forms,
                              [&](const char* form, ZelVp9Resize1to2Kernel* k)
                              {
                                  std::vector<uint8_t> out(16 * 16, 1);
                                  k(flat.data() + 4 * 40 + 4, 40, out.data(), 16, 16, 16, kind);
                                  EXPECT_EQ(std::vector<uint8_t>(16 * 16, 77), out)
                                      << forms->name << " " << form;
                              });
    ZelVp9ForEachForm(ZelVp9ResizeBlockHorizontal1to2_Forms,
                      [&](const char* form, ZelVp9Resize1to2Kernel* k)
                      {
                          uint8_t out[32];
                          k(step.data() + 5 * 40 + 8, 40, out, 32, 32, 1, ZEL_VP9_FILTER_SHARP);
                          /* Source samples 0 .. 11 are 0, 12 on 255: the half samples before and after the
                             step would undershoot and overshoot. */
                          EXPECT_EQ(0, out[21]) << form;
                          EXPECT_EQ(128, out[23]) << form;
                          EXPECT_EQ(255, out[25]) << form;
                      });
}

/* Odd sizes leave the last column or row untouched, and h = 6 reads rows -3 to 6 only. */
TEST(ZelVp9Resize, OneToTwoFootprintAndOddSizes)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    Fenced_ source(rng, 10, 16, 0, 3, false);
    std::vector<uint8_t> out(16 * 7, 0xEE);
    ZelVp9ForEachForm(
        ZelVp9ResizeBlockVertical1to2_Forms,
        [&](const char* form, ZelVp9Resize1to2Kernel* k)
        {
            std::fill(out.begin(), out.end(), 0xEE);
            k(source.origin, source.stride, out.data(), 16, 16, 6, 1);
            for (int r = 0; r < 6; r += 2)
                EXPECT_EQ(0, memcmp(out.data() + r * 16, source.origin + (r / 2) * source.stride, 16))
                    << form << " row " << r;
            EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), std::vector<uint8_t>(out.begin() + 96, out.end()))
                << form;
        });
    uint8_t flat[24];
    memset(flat, 50, sizeof(flat));
    uint8_t dst[8 * 5];
    memset(dst, 0xEE, sizeof(dst));
    ZelVp9ResizeBlockHorizontal1to2(flat + 3, 0, dst, 8, 7, 5, 0);
    ZelVp9ResizeBlockVertical1to2AddUint8(flat + 3, 0, dst, 8, 8, 5, 0);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(r == 4  ? (c < 6 ? 50 : 0xEE)
                      : c < 6 ? 50
                              : (0xEE + 50 + 1) >> 1,
                      dst[r * 8 + c])
                << r << ", " << c;
}

/* Past the block widths the SIMD forms write whole strips of 16 columns only, and below 16 nothing
   but widths 4 and 8. */
TEST(ZelVp9Resize, OneToTwoSimdFormsWriteWholeStripsOnly)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    const struct
    {
        uint32_t width, written;
    } cases[] = {{24, 16}, {40, 32}, {12, 0}, {6, 0}, {2, 0}};
    std::vector<uint8_t> source(64 * 64);
    for (uint8_t& b : source)
        b = uint8_t(rng.Next());
    for (const auto* forms : {&ZelVp9ResizeBlockHorizontal1to2_Forms, &ZelVp9ResizeBlockVertical1to2_Forms})
        for (const auto& simd : SimdForms_(*forms))
            for (const auto& c : cases)
            {
                std::vector<uint8_t> portable(48 * 8, 0xEE), out(48 * 8, 0xEE);
                forms->portable(source.data() + 8 * 64 + 8, 64, portable.data(), 48, c.width, 8, 1);
                simd.second(source.data() + 8 * 64 + 8, 64, out.data(), 48, c.width, 8, 1);
                for (uint32_t r = 0; r < 8; ++r)
                {
                    const uint8_t* row = out.data() + r * 48;
                    EXPECT_EQ(0, memcmp(row, portable.data() + r * 48, c.written))
                        << forms->name << " " << simd.first << " width " << c.width << " row " << r;
                    EXPECT_EQ(std::vector<uint8_t>(48 - c.written, 0xEE),
                              std::vector<uint8_t>(row + c.written, row + 48))
                        << forms->name << " " << simd.first << " width " << c.width << " row " << r;
                }
            }
}

/* The scaled kernels: step 16 is the plain kernels, step 8 the 1-to-2 kernels, step 32 copies even
   samples; the caller's table gives the kind's results. */
TEST(ZelVp9Resize, ScaledKernelsAgainstTheOthers)
{
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    std::vector<uint8_t> source(96 * 96);
    for (uint8_t& b : source)
        b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    const uint8_t* s = source.data() + 8 * 96 + 8;
    for (uint32_t kind = 0; kind < 4; ++kind)
        for (uint32_t phase = 0; phase < 16; ++phase)
        {
            std::vector<uint8_t> a(32 * 32, 1), b(32 * 32, 2);
            ZelVp9ResizeBlockHorizontal(s, 96, a.data(), 32, phase, 16, 19, 7, kind);
            ZelVp9InterpolateHorizontal(s, 96, b.data(), 32, phase, 19, 7, kind);
            for (int r = 0; r < 7; ++r)
                ASSERT_EQ(0, memcmp(a.data() + r * 32, b.data() + r * 32, 19)) << kind << " " << phase;
            ZelVp9ResizeBlockVertical(s, 96, a.data(), 32, phase, 16, 9, 21, kind);
            ZelVp9InterpolateVertical(s, 96, b.data(), 32, phase, 9, 21, kind);
            for (int r = 0; r < 21; ++r)
                ASSERT_EQ(0, memcmp(a.data() + r * 32, b.data() + r * 32, 9)) << kind << " " << phase;
            std::fill(a.begin(), a.end(), 0);
            std::fill(b.begin(), b.end(), 0);
            ZelVp9ResizeBlockVerticalWithFilter(s, 96, b.data(), 32, phase, 11, 9, 21,
                                                ZelVp9SubPelFilters[kind]);
            ZelVp9ResizeBlockVertical(s, 96, a.data(), 32, phase, 11, 9, 21, kind);
            ASSERT_EQ(a, b) << kind << " " << phase;
        }
    for (uint32_t kind = 0; kind < 4; ++kind)
    {
        /* Step 8 both ways is the horizontal then the vertical 1-to-2 pass; step 32 copies. */
        std::vector<uint8_t> mid(32 * 40), twice(32 * 32, 0), scaledMid(32 * 40), scaled(32 * 32, 1);
        ZelVp9ResizeBlockHorizontal1to2(s - 3 * 96, 96, mid.data(), 32, 32, 16 + 7, kind);
        ZelVp9ResizeBlockVertical1to2(mid.data() + 3 * 32, 32, twice.data(), 32, 32, 32, kind);
        ZelVp9ResizeBlockHorizontal(s - 3 * 96, 96, scaledMid.data(), 32, 0, 8, 32, 16 + 7, kind);
        ZelVp9ResizeBlockVertical(scaledMid.data() + 3 * 32, 32, scaled.data(), 32, 0, 8, 32, 32, kind);
        EXPECT_EQ(twice, scaled) << "kind " << kind;
        std::vector<uint8_t> half(16, 0);
        ZelVp9ResizeBlockHorizontal(s, 96, half.data(), 16, 0, 32, 16, 1, kind);
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(s[2 * j], half[j]) << "kind " << kind << " output " << j;
        std::vector<uint8_t> column(16, 0);
        ZelVp9ResizeBlockVerticalAddUint8(s, 96, column.data(), 1, 0, 32, 1, 16, kind);
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ((s[2 * j * 96] + 1) >> 1, column[j]) << "kind " << kind << " averaged output " << j;
        uint8_t avg[4] = {10, 10, 10, 10};
        ZelVp9ResizeBlockHorizontalAddUint8(s, 96, avg, 4, 0, 16, 4, 1, kind);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ((10 + s[j] + 1) >> 1, avg[j]);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
