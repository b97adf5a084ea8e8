/* Luma and chroma interpolation and the half-sample planes: every form against sample-by-sample
   formulas, the reads each form may make, and the pinned cases. */
#include "codecs/H264/ZelH264InterpolationKernels.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

int32_t Clip1_(int32_t x)
{
    return x < 0 ? 0 : x > 255 ? 255 : x;
}

/* The luma sample at quarter position (xFrac, yFrac) of the full sample p, from its definition. */
int32_t LumaSample_(const uint8_t* p, int32_t s, uint32_t xFrac, uint32_t yFrac)
{
    auto tap = [](const uint8_t* q, ptrdiff_t step)
    { return q[-2 * step] - 5 * q[-step] + 20 * q[0] + 20 * q[step] - 5 * q[2 * step] + q[3 * step]; };
    auto b = [&](int32_t k) { return Clip1_((tap(p + k * s, 1) + 16) >> 5); };
    auto h = [&](int32_t k) { return Clip1_((tap(p + k, s) + 16) >> 5); };
    int32_t j1 = 0;
    static const int32_t kTaps[6] = {1, -5, 20, 20, -5, 1};
    for (int32_t r = 0; r < 6; ++r)
        j1 += kTaps[r] * tap(p + (r - 2) * s, 1);
    const int32_t j = Clip1_((j1 + 512) >> 10);
    auto avg = [](int32_t u, int32_t v) { return (u + v + 1) >> 1; };
    const int32_t kx = int32_t(xFrac >> 1), ky = int32_t(yFrac >> 1);
    if (yFrac == 0)
        return xFrac == 2 ? b(0) : avg(b(0), p[kx]);
    if (xFrac == 0)
        return yFrac == 2 ? h(0) : avg(h(0), p[ky * s]);
    if (xFrac == 2 && yFrac == 2)
        return j;
    if (yFrac == 2)
        return avg(j, h(kx));
    if (xFrac == 2)
        return avg(j, b(ky));
    return avg(b(ky), h(kx));
}

/* Columns and rows of the reference area a form may read, relative to the block's full sample. */
struct Reach_
{
    int32_t left, right, top, bottom; /* right and bottom exclusive */
};

Reach_ LumaReach_(const std::string& form, uint32_t xFrac, uint32_t yFrac, uint32_t w, uint32_t h)
{
    Reach_ r{xFrac == 0 ? 0 : -2, int32_t(w) + (xFrac == 0 ? 0 : 3), yFrac == 0 ? 0 : -2,
             int32_t(h) + (yFrac == 0 ? 0 : 3)};
    if (form == "SSE2" && w == 16 && yFrac == 0)
        r.right = 22;
    return r;
}

Reach_ ChromaReach_(const std::string& form, uint32_t, uint32_t, uint32_t w, uint32_t h)
{
    return {0, form == "SSE2i" && w == 4 ? 9 : int32_t(w) + 1, 0, int32_t(h) + 1};
}

/* Runs k twice over areas whose samples outside the reach differ, once in a buffer that ends exactly
   at the reach (an address checker sees any read past it); both results must agree. */
template <typename Check>
void CheckReads_(ZelH264InterpolateKernel* k, const Reach_& r, uint32_t xFrac, uint32_t yFrac, uint32_t w,
                 uint32_t h, ZelKernelRandom& rng, Check check)
{
    const int32_t cols = r.right - r.left, rows = r.bottom - r.top;
    std::vector<uint8_t> out[3];
    for (int run = 0; run < 3; ++run)
    {
        const int32_t stride = run == 2 ? cols : cols + 24;
        const int32_t margin = run == 2 ? 0 : 12;
        std::vector<uint8_t> area(size_t(stride) * size_t(rows + (run == 2 ? 0 : 4)) + (run == 2 ? 0 : 24));
        for (uint8_t& b : area)
            b = uint8_t(rng.Next());
        const ptrdiff_t inside = ptrdiff_t(run == 2 ? 0 : 2) * stride + margin;
        /* The same samples inside the reach in every run. */
        uint32_t seed = 12345;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x)
            {
                seed = seed * 1103515245u + 12345u;
                area[size_t(inside + y * stride + x)] = uint8_t(seed >> 16);
            }
        out[run].assign(size_t(w) * h, 0);
        k(area.data() + inside - r.top * stride - r.left, stride, out[run].data(), int32_t(w), xFrac, yFrac,
          w, h);
    }
    check(out[0] == out[1] && out[1] == out[2]);
}

TEST(ZelH264Interpolation, LumaEveryPositionAndSizeInEveryForm)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    std::vector<uint8_t> picture(48 * 40);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    const uint8_t* g = picture.data() + 4 * 48 + 4;
    for (const auto& f : ZelH264AllForms(ZelInterpolateLuma_Forms))
        for (const auto& size : kZelH264LumaSizes)
            for (uint32_t position = 1; position < 16; ++position)
            {
                const uint32_t xFrac = position & 3, yFrac = position >> 2, w = size[0], h = size[1];
                uint8_t dst[16 * 17];
                memset(dst, 0xA5, sizeof(dst));
                f.second(g, 48, dst, 17, xFrac, yFrac, w, h);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < 17; ++x)
                        ASSERT_EQ(x < w ? LumaSample_(g + y * 48 + x, 48, xFrac, yFrac) : 0xA5,
                                  dst[y * 17 + x])
                            << f.first << " (" << xFrac << ", " << yFrac << ") " << w << "x" << h << " at "
                            << x << ", " << y;
                CheckReads_(f.second, LumaReach_(f.first, xFrac, yFrac, w, h), xFrac, yFrac, w, h, rng,
                            [&](bool same)
                            {
                                ASSERT_TRUE(same) << f.first << " reads outside its area at (" << xFrac
                                                  << ", " << yFrac << ") " << w << "x" << h;
                            });
            }
}

TEST(ZelH264Interpolation, LumaPinnedPositions)
{
    /* Columns -2, 0, 1, 3 of G read 255, 0, 255, 255, 0, 255 down rows -2..3, columns -1 and 2 the
       opposite: the first-pass sums reach both extremes and j must still be 255. */
    uint8_t area[6 * 6];
    static const uint8_t kColumn[6] = {255, 0, 255, 255, 0, 255};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            area[y * 6 + x] = x == 1 || x == 4 ? uint8_t(255 - kColumn[y]) : kColumn[y];
    EXPECT_EQ(255, LumaSample_(area + 2 * 6 + 2, 6, 2, 2));
    std::vector<uint8_t> big(32 * 32, 0);
    for (int y = 0; y < 6; ++y)
        memcpy(big.data() + (y + 2) * 32 + 2, area + y * 6, 6);
    /* A single bright column (or row) just right of (below) G: b (or h) is 159 there. */
    std::vector<uint8_t> column(32 * 32, 0), row(32 * 32, 0);
    for (int k = 0; k < 32; ++k)
        column[k * 32 + 9] = row[9 * 32 + k] = 255;
    struct Case
    {
        const std::vector<uint8_t>* picture;
        uint32_t xFrac, yFrac;
        uint8_t want;
    };
    const Case cases[] = {{&big, 2, 2, 255},   {&column, 1, 0, 80},  {&column, 3, 0, 207},
                          {&column, 1, 1, 80}, {&column, 3, 3, 207}, {&row, 0, 1, 80},
                          {&row, 0, 3, 207},   {&row, 3, 3, 207}};
    for (const auto& f : ZelH264AllForms(ZelInterpolateLuma_Forms))
        for (const Case& c : cases)
            for (const auto& size : kZelH264LumaSizes)
            {
                const uint8_t* g = c.picture->data() + (c.picture == &big ? 4 * 32 + 4 : 8 * 32 + 8);
                uint8_t dst[16 * 16];
                f.second(g, 32, dst, 16, c.xFrac, c.yFrac, size[0], size[1]);
                EXPECT_EQ(c.want, dst[0])
                    << f.first << " (" << c.xFrac << ", " << c.yFrac << ") " << size[0] << "x" << size[1];
            }
}

TEST(ZelH264Interpolation, LumaWithSad)
{
    ZelKernelRandom rng;
    std::vector<uint8_t> picture(40 * 40);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Next());
    const uint8_t* g = picture.data() + 8 * 40 + 8;
    for (const auto& size : kZelH264LumaSizes)
        for (uint32_t position = 1; position < 16; ++position)
        {
            const uint32_t xFrac = position & 3, yFrac = position >> 2;
            uint8_t own[16 * 16];
            ZelInterpolateLuma_Forms.portable(g, 40, own, 16, xFrac, yFrac, size[0], size[1]);
            EXPECT_EQ(0u, ZelInterpolateLumaWithSad_(g, 40, own, 16, xFrac, yFrac, size[0], size[1]));
            uint32_t want = 0;
            for (uint32_t y = 0; y < size[1]; ++y)
                for (uint32_t x = 0; x < size[0]; ++x)
                    want += uint32_t(abs(int32_t(picture[y * 40 + x]) - own[y * 16 + x]));
            EXPECT_EQ(want,
                      ZelInterpolateLumaWithSad_(g, 40, picture.data(), 40, xFrac, yFrac, size[0], size[1]));
        }
}

TEST(ZelH264Interpolation, ChromaEveryFractionAndWidthInEveryForm)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    std::vector<uint8_t> picture(20 * 20);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    const uint8_t* a = picture.data() + 2 * 20 + 2;
    static const uint32_t kSides[] = {2, 4, 8};
    for (const auto& f : ZelH264AllForms(ZelInterpolateChroma_Forms))
        for (uint32_t w : kSides)
            for (uint32_t h : kSides)
                for (uint32_t fraction = 0; fraction < 64; ++fraction)
                {
                    const int32_t fx = int32_t(fraction & 7), fy = int32_t(fraction >> 3);
                    uint8_t dst[8 * 9];
                    memset(dst, 0xA5, sizeof(dst));
                    f.second(a, 20, dst, 9, uint32_t(fx), uint32_t(fy), w, h);
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < 9; ++x)
                        {
                            const uint8_t* p = a + y * 20 + x;
                            const int32_t want = ((8 - fx) * (8 - fy) * p[0] + fx * (8 - fy) * p[1] +
                                                  (8 - fx) * fy * p[20] + fx * fy * p[21] + 32) >>
                                                 6;
                            ASSERT_EQ(x < w ? want : 0xA5, dst[y * 9 + x])
                                << f.first << " (" << fx << ", " << fy << ") " << w << "x" << h;
                        }
                    CheckReads_(f.second, ChromaReach_(f.first, uint32_t(fx), uint32_t(fy), w, h),
                                uint32_t(fx), uint32_t(fy), w, h, rng,
                                [&](bool same)
                                {
                                    ASSERT_TRUE(same) << f.first << " reads outside its area at (" << fx
                                                      << ", " << fy << ") " << w << "x" << h;
                                });
                }
    /* A 2-wide block between 255 and 0 one eighth of the way: 255 + ((0 - 255 + 4) >> 3). */
    const uint8_t edge[2 * 3] = {255, 0, 0, 255, 0, 0};
    for (const auto& f : ZelH264AllForms(ZelInterpolateChroma_Forms))
    {
        uint8_t dst[2 * 1];
        f.second(edge, 3, dst, 2, 1, 0, 2, 1);
        EXPECT_EQ(223, dst[0]) << f.first;
    }
}

/* Both planes in one pass: every form gives each plane what the portable one-plane kernel gives it, for
   planes of unlike samples and every fraction, size and destination stride, and writes nothing beside
   the blocks. */
TEST(ZelH264Interpolation, ChromaPairGivesEachPlaneItsOwnPrediction)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    constexpr int32_t kStride = 24;
    std::vector<uint8_t> cb(kStride * 12), cr(kStride * 12);
    for (std::vector<uint8_t>* plane : {&cb, &cr})
        for (uint8_t& b : *plane)
            b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    static const uint32_t kSides[] = {2, 4, 8};
    for (const auto& f : ZelH264AllForms(ZelInterpolateChromaPair_Forms))
        for (uint32_t w : kSides)
            for (uint32_t h : {1u, 2u, 3u, 4u, 8u})
                for (uint32_t fraction = 0; fraction < 64; ++fraction)
                {
                    const uint32_t fx = fraction & 7, fy = fraction >> 3;
                    const int32_t ds = int32_t(w) + int32_t(rng.Range(0, 8));
                    const uint8_t* a = cb.data() + rng.Range(0, 3) * kStride + rng.Range(0, 12);
                    const uint8_t* b = cr.data() + rng.Range(0, 3) * kStride + rng.Range(0, 12);
                    std::vector<uint8_t> gotCb(size_t(ds) * h + 8, 0xA5), gotCr = gotCb, wantCb = gotCb,
                                                                          wantCr = gotCb;
                    f.second(a, b, kStride, gotCb.data(), gotCr.data(), ds, fx, fy, w, h);
                    ZelInterpolateChromaPair_Forms.portable(a, b, kStride, wantCb.data(), wantCr.data(), ds,
                                                            fx, fy, w, h);
                    ASSERT_EQ(wantCb, gotCb)
                        << f.first << " Cb (" << fx << ", " << fy << ") " << w << "x" << h;
                    ASSERT_EQ(wantCr, gotCr)
                        << f.first << " Cr (" << fx << ", " << fy << ") " << w << "x" << h;
                    std::vector<uint8_t> single(gotCb.size(), 0xA5);
                    ZelInterpolateChroma_Forms.portable(b, kStride, single.data(), ds, fx, fy, w, h);
                    ASSERT_EQ(single, gotCr) << f.first << " (" << fx << ", " << fy << ") " << w << "x" << h;
                }
}

/* Whole-macroblock prediction: every luma quarter and chroma eighth position, vectors of either sign,
   against the sample definitions; nothing beside the three blocks is written. */
TEST(ZelH264Interpolation, MacroblockFollowsItsVectorInEveryForm)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    constexpr int32_t kLuma = 64, kChroma = 32;
    std::vector<uint8_t> y(kLuma * kLuma), cb(kChroma * kChroma), cr(kChroma * kChroma);
    for (std::vector<uint8_t>* plane : {&y, &cb, &cr})
        for (uint8_t& b : *plane)
            b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    const uint8_t* refY = y.data() + 24 * kLuma + 24;
    const uint8_t* refC[2] = {cb.data() + 12 * kChroma + 12, cr.data() + 12 * kChroma + 12};
    static const int32_t kComponents[] = {-37, -20, -8, -7, -6, -5, -1, 0, 1, 2, 3, 4, 10, 13, 19, 30};
    for (const auto& f : ZelH264AllForms(ZelInterpolateMb16x16_Forms))
        for (int32_t mvx : kComponents)
            for (int32_t mvy : kComponents)
            {
                constexpr int32_t dsY = 19, dsC = 11;
                std::vector<uint8_t> gotY(16 * dsY, 0xA5),
                    gotC[2] = {std::vector<uint8_t>(8 * dsC, 0xA5), std::vector<uint8_t>(8 * dsC, 0xA5)};
                f.second(refY, kLuma, refC[0], refC[1], kChroma, gotY.data(), dsY, gotC[0].data(),
                         gotC[1].data(), dsC, mvx, mvy);
                const uint8_t* fullY = refY + (mvy >> 2) * kLuma + (mvx >> 2);
                const bool whole = ((mvx | mvy) & 3) == 0;
                for (int32_t r = 0; r < 16; ++r)
                    for (int32_t c = 0; c < dsY; ++c)
                    {
                        const uint8_t* at = fullY + r * kLuma + c;
                        ASSERT_EQ(c >= 16 ? 0xA5
                                  : whole ? at[0]
                                          : LumaSample_(at, kLuma, uint32_t(mvx & 3), uint32_t(mvy & 3)),
                                  gotY[size_t(r * dsY + c)])
                            << f.first << " luma (" << mvx << ", " << mvy << ") at " << c << ", " << r;
                    }
                const int32_t fx = mvx & 7, fy = mvy & 7;
                for (int32_t p = 0; p < 2; ++p)
                    for (int32_t r = 0; r < 8; ++r)
                        for (int32_t c = 0; c < dsC; ++c)
                        {
                            const uint8_t* a = refC[p] + ((mvy >> 3) + r) * kChroma + (mvx >> 3) + c;
                            const int32_t want = (8 - fx) * (8 - fy) * a[0] + fx * (8 - fy) * a[1] +
                                                 (8 - fx) * fy * a[kChroma] + fx * fy * a[kChroma + 1] + 32;
                            ASSERT_EQ(c < 8 ? want >> 6 : 0xA5, gotC[p][size_t(r * dsC + c)])
                                << f.first << " chroma " << p << " (" << mvx << ", " << mvy << ") at " << c
                                << ", " << r;
                        }
            }
}

/* H, V and the vertical sums of the sample p, and J from the sums around it. */
int32_t Tap_(const uint8_t* p, ptrdiff_t step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

int32_t J_(const uint8_t* p, int32_t s)
{
    int32_t sum = 0;
    static const int32_t kTaps[6] = {1, -5, 20, 20, -5, 1};
    for (int32_t k = 0; k < 6; ++k)
        sum += kTaps[k] * Tap_(p + k - 2, s);
    return Clip1_((sum + 512) >> 10);
}

TEST(ZelH264HalfPel, PlanesFollowTheirDefinitionsInEveryForm)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    const int32_t s = 48;
    std::vector<uint8_t> picture(s * 30);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next());
    const uint8_t* src = picture.data() + 3 * s + 3;
    for (uint32_t width : {4u, 8u, 16u, 10u})
        for (uint32_t height : {4u, 8u, 16u})
        {
            for (const auto& f : ZelH264AllForms(ZelImageCreateHalfPelImages_Forms))
            {
                std::vector<uint8_t> h(s * height), v(s * height), j(s * height);
                std::vector<int16_t> scratch(2 * s);
                f.second(src, h.data(), v.data(), j.data(), s, width, height, scratch.data());
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                    {
                        const uint8_t* p = src + y * s + x;
                        ASSERT_EQ(Clip1_((Tap_(p, 1) + 16) >> 5), h[y * s + x])
                            << f.first << " H " << x << "," << y;
                        ASSERT_EQ(Clip1_((Tap_(p, s) + 16) >> 5), v[y * s + x])
                            << f.first << " V " << x << "," << y;
                        ASSERT_EQ(J_(p, s), j[y * s + x])
                            << f.first << " J " << x << "," << y << " width " << width;
                    }
            }
            for (const auto& f : ZelH264AllForms(ZelImageCreateHorizontalAndVerticalHalfPelImages_Forms))
            {
                const int32_t os = 24;
                std::vector<uint8_t> h(os * height + 16, 0xA5), v(os * height + 16, 0xA5);
                alignas(16) int16_t sums[16 * 24 + 8];
                f.second(src, s, h.data(), v.data(), sums, os, width, height);
                /* The intrinsic form rounds the width up to a multiple of 8 (10 writes 16). */
                const uint32_t written = f.first == "C" ? width : (width + 7) & ~7u;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < 24; ++x)
                    {
                        const uint8_t* p = src + y * s + x;
                        if (x >= written)
                        {
                            ASSERT_EQ(0xA5, h[y * os + x]) << f.first << " writes H past " << written;
                            continue;
                        }
                        ASSERT_EQ(Clip1_((Tap_(p, 1) + 16) >> 5), h[y * os + x]) << f.first;
                        ASSERT_EQ(Clip1_((Tap_(p, s) + 16) >> 5), v[y * os + x]) << f.first;
                        ASSERT_EQ(Tap_(p, s), sums[y * os + x]) << f.first;
                    }
            }
        }
}

TEST(ZelH264HalfPel, DiagonalCandidatesAndTheirSads)
{
    ZelKernelRandom rng;
    const int32_t s = 40, vs = 32;
    std::vector<uint8_t> picture(s * 32);
    for (uint8_t& b : picture)
        b = uint8_t(rng.Next());
    /* Vertical sums of rows 0..16 and columns -2..19 of the area, the way the encoder leaves them. */
    std::vector<int16_t> sums(vs * 18);
    const uint8_t* src = picture.data() + 4 * s + 4;
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = -2; x < 20; ++x)
            sums[y * vs + x + 2] = int16_t(Tap_(src + y * s + x, s));
    std::vector<uint8_t> cur(16 * 16);
    for (uint8_t& b : cur)
        b = uint8_t(rng.Next());
    for (bool horizontal : {true, false})
    {
        const auto& forms = horizontal ? ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_Forms
                                       : ZelImageCreateDiagonalHalfPelImagesWithSadVertical_Forms;
        for (const auto& f : ZelH264AllForms(forms))
            for (uint32_t side : {4u, 8u, 16u})
            {
                uint8_t j[18 * 18];
                memset(j, 0xA5, sizeof(j));
                const uint32_t packed = f.second(cur.data(), 16, sums.data() + 2, vs, j, 18, side, side);
                uint32_t sad[2] = {0, 0};
                for (uint32_t y = 0; y < side + 2; ++y)
                    for (uint32_t x = 0; x < side + 2; ++x)
                    {
                        /* Exactly one more column (or row) than the block. */
                        const bool inside = horizontal ? x <= side && y < side : x < side && y <= side;
                        ASSERT_EQ(inside ? J_(src + y * s + x, s) : 0xA5, j[y * 18 + x])
                            << f.first << (horizontal ? " Horizontal " : " Vertical ") << side << " at " << x
                            << "," << y;
                        if (x < side && y < side)
                        {
                            const int32_t c = cur[y * 16 + x];
                            sad[0] += uint32_t(abs(c - J_(src + y * s + x, s)));
                            sad[1] += uint32_t(abs(c - J_(src + (y + !horizontal) * s + x + horizontal, s)));
                        }
                    }
                EXPECT_EQ(sad[1] << 16 | sad[0], packed) << f.first << " " << side;
            }
    }
}

TEST(ZelH264HalfPel, FlatAreasAndTheLargestSads)
{
    for (uint8_t value : {uint8_t(0), uint8_t(77), uint8_t(255)})
    {
        std::vector<uint8_t> flat(40 * 40, value);
        const uint8_t* src = flat.data() + 4 * 40 + 4;
        for (const auto& f : ZelH264AllForms(ZelImageCreateHalfPelImages_Forms))
        {
            std::vector<uint8_t> h(40 * 16), v(40 * 16), j(40 * 16);
            std::vector<int16_t> scratch(80);
            f.second(src, h.data(), v.data(), j.data(), 40, 16, 16, scratch.data());
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    ASSERT_TRUE(h[y * 40 + x] == value && v[y * 40 + x] == value && j[y * 40 + x] == value)
                        << f.first;
        }
        alignas(16) int16_t sums[18 * 24];
        uint8_t h[18 * 24], v[18 * 24];
        ZelImageCreateHorizontalAndVerticalHalfPelImages_(src - 40 - 3, 40, h, v, sums, 24, 22, 18);
        /* The vertical sums of a 22 x 18 search area: the Horizontal kernel's pointer at column 2, the
           Vertical one's at column 3, both at row 1, keep their reads inside it. */
        for (const auto* forms : {&ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_Forms,
                                  &ZelImageCreateDiagonalHalfPelImagesWithSadVertical_Forms})
            for (const auto& f : ZelH264AllForms(*forms))
            {
                const int16_t* at =
                    sums + 24 + (forms == &ZelImageCreateDiagonalHalfPelImagesWithSadVertical_Forms ? 3 : 2);
                uint8_t j[17 * 17];
                const std::vector<uint8_t> same(16 * 16, value), black(16 * 16, 0);
                EXPECT_EQ(0u, f.second(same.data(), 16, at, 24, j, 17, 16, 16)) << f.first;
                for (uint32_t k = 0; k < 16; ++k)
                    ASSERT_EQ(0, memcmp(j + 17 * k, same.data(), 16)) << f.first;
                /* 256 differences of 255 fill each 16-bit half. */
                if (value == 255)
                    EXPECT_EQ(65280u << 16 | 65280u, f.second(black.data(), 16, at, 24, j, 17, 16, 16))
                        << f.first;
            }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
