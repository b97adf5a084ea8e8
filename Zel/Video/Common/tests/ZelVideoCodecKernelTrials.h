/*
 * Runs random trials that hold the SIMD form of a kernel to the results of its portable form. The
 * trials are overloads of ZelKernelTrial, so the function type of the two kernels selects how
 * inputs are drawn. A trial picks pitches and sizes, builds its areas, narrows their contents
 * where the forms agree only on part of the range, and passes a lambda to a comparer that gives
 * each kernel its own copy of the areas. Outputs are areas like the inputs, so a stray write shows
 * up as a difference. The drawn pitches and sizes go into the failure text, which helps to trace a
 * mismatch.
 */
#ifndef ZEL_VIDEO_COMMON_TESTS_ZELVIDEOCODECKERNELTRIALS_H
#define ZEL_VIDEO_COMMON_TESTS_ZELVIDEOCODECKERNELTRIALS_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

/* Trials of the residual, distortion and temporal-filter signatures. Each draws its inputs inside
   the domain where the SIMD forms promise the portable result: 8-bit adds and the residual-prediction
   SAD where the 16-bit sum cannot wrap, temporal-filter thresholds 0 to 126. Kernels that return a
   value compare it as well as every byte they may touch. */

template <typename Kernel, typename Run>
void ZelKernelCompareValue(const char* name, const char* form, const std::vector<ZelKernelArea>& areas,
                           Kernel* portable, Kernel* variant, const std::string& arguments, Run run)
{
    /* Both forms start from the same bytes in copies of their own, so neither sees what the other
       wrote. The lambda must therefore take its pointers from the vector it is given and not from
       areas. */
    std::vector<ZelKernelArea> expected = areas, actual = areas;
    const uint32_t want = run(portable, expected), got = run(variant, actual);
    /* A fatal assertion returns only from the function it stands in, so a mismatch skips the
       memory comparison below but does not by itself stop the caller. */
    ASSERT_EQ(want, got) << name << " " << form << " returns another value with " << arguments;
    /* Whole buffers are compared, inputs and the gaps between rows included. A form that changes
       its source or writes past the end of a row fails even when its result is right. */
    for (size_t i = 0; i < areas.size(); ++i)
        ASSERT_EQ(0, memcmp(expected[i].bytes.data(), actual[i].bytes.data(), expected[i].bytes.size()))
            << name << " " << form << " differs from the portable form in area " << i << " with "
            << arguments;
}

/* 16-bit values in [low, high], written into an area of 16-bit samples. */
inline void ZelKernelFillInt16_(ZelKernelRandom& rng, ZelKernelArea& area, int32_t low, int32_t high)
{
    /* The whole buffer is filled, gaps between rows included. Both bounds can be drawn and high
       must not be below low: for -300 to 300 the remainder modulo 601 is 0 to 600, which is then
       moved down by 300. */
    int16_t* p = reinterpret_cast<int16_t*>(area.bytes.data());
    for (size_t i = 0; i < area.bytes.size() / 2; ++i)
        p[i] = static_cast<int16_t>(low +
                                    static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(high - low + 1)));
}

/* Samples of one block near those of another, so that differences are small as often as large. */
inline void ZelKernelFillNear_(ZelKernelRandom& rng, ZelKernelArea& from, int32_t fromPitch,
                               ZelKernelArea& to, int32_t toPitch, uint32_t width, uint32_t rows,
                               uint32_t spread)
{
    /* Only width x rows samples of the target are written; the rest of it keeps its earlier
       contents. A spread of 0 makes an exact copy. */
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < width; ++c)
        {
            /* With a spread of 3 a draw from 0 to 6 less 3 gives an offset of -3 to 3. The pitch
               is widened to a signed type first, because an int32_t times the unsigned row would
               be computed as unsigned and spoil a negative pitch. */
            const int32_t v = from.Origin()[static_cast<ptrdiff_t>(fromPitch) * r + c] +
                              static_cast<int32_t>(rng.Range(0, 2 * spread)) - static_cast<int32_t>(spread);
            /* Clamping keeps the pair close at the ends of the range: 254 + 3 = 257 is stored as
               255, where wrapping would give 1 and a difference of 253. */
            to.Origin()[static_cast<ptrdiff_t>(toPitch) * r + c] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

/* Kernels count pitches in samples and areas count them in bytes, so the 16-bit residual area
   steps by 2 * rp with 128 bytes to a row of 64 samples, while the kernel is given rp. The wide
   residual range ends at 32767 - 255 = 32512, because a prediction of 255 on top of it just
   reaches 32767. */
inline void ZelKernelTrial(const char* name, const char* form, ZelAddBlockKernel* c, ZelAddBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t pp = ZelKernelPitch_(rng, 64, 97), rp = ZelKernelPitch_(rng, 64, 97),
                  dp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, pp, 64, 1),
                                        ZelKernelArea(rng, 64, 2 * rp, 128, 2),
                                        ZelKernelArea(rng, 64, dp, 64, 1)};
    /* Mostly residuals around the clipping edges, sometimes any whose sum stays in 16 bits. */
    if (rng.Coin())
        ZelKernelFillInt16_(rng, areas[1], -300, 300);
    else
        ZelKernelFillInt16_(rng, areas[1], -32768, 32767 - 255);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({pp, rp, dp}),
                     [&](ZelAddBlockKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), pp, a[1].As<int16_t>(), rp, a[2].Origin(), dp); });
}

/* The signature alone does not tell a clipping add from other kernels of this type, so the trial
   looks at the name. The search is case-sensitive: a clipping kernel passed under a name without
   Clip would get the full 16-bit range. */
inline void ZelKernelTrial(const char* name, const char* form, ZelInt16BlockKernel* c, ZelInt16BlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t ap = ZelKernelPitch_(rng, 64, 97), bp = ZelKernelPitch_(rng, 64, 97),
                  dp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, 2 * ap, 128, 2),
                                        ZelKernelArea(rng, 64, 2 * bp, 128, 2),
                                        ZelKernelArea(rng, 64, 2 * dp, 128, 2)};
    /* The clipping adds promise the portable result while a + b fits in 16 bits. */
    if (strstr(name, "Clip") != NULL)
    {
        /* The extremes are -16384 - 16384 = -32768 and 16383 + 16383 = 32766, both of which fit in
           16 bits. */
        ZelKernelFillInt16_(rng, areas[0], -16384, 16383);
        ZelKernelFillInt16_(rng, areas[1], -16384, 16383);
    }
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({ap, bp, dp}),
                     [&](ZelInt16BlockKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), ap, a[1].As<int16_t>(), bp, a[2].As<int16_t>(), dp); });
}

/* The inputs need no narrowing here: two 8-bit samples differ by -255 to 255, which a 16-bit
   output holds. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffBlockKernel* c, ZelDiffBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 64, 97), pp = ZelKernelPitch_(rng, 64, 97),
                  dp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, sp, 64, 1), ZelKernelArea(rng, 64, pp, 64, 1),
                                        ZelKernelArea(rng, 64, 2 * dp, 128, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp, pp, dp}),
                     [&](ZelDiffBlockKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), sp, a[1].Origin(), pp, a[2].As<int16_t>(), dp); });
}

/* All four pitches are drawn separately, so a form that mixes up two of them reads or writes
   different places as soon as they differ. The residual prediction keeps the contents its area was
   created with and is not narrowed. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffResidualPredKernel* c,
                           ZelDiffResidualPredKernel* v, ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 16, 40), pp = ZelKernelPitch_(rng, 16, 40),
                  rp = ZelKernelPitch_(rng, 16, 40), dp = ZelKernelPitch_(rng, 16, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, sp, 16, 1), ZelKernelArea(rng, 16, pp, 16, 1),
                                        ZelKernelArea(rng, 16, 2 * rp, 32, 2),
                                        ZelKernelArea(rng, 16, 2 * dp, 32, 2)};
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({sp, pp, rp, dp}),
        [&](ZelDiffResidualPredKernel* k, std::vector<ZelKernelArea>& a)
        { k(a[0].Origin(), sp, a[1].Origin(), pp, a[2].As<int16_t>(), rp, a[3].As<int16_t>(), dp); });
}

/* The packed differences: prediction, residual prediction, output and sums are packed, and an area
   of its own each. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffPitchDst4Kernel* c,
                           ZelDiffPitchDst4Kernel* v, ZelKernelRandom& rng)
{
    /* Only the source has a pitch. The packed areas are single rows: 64 prediction bytes for an 8
       x 8 block, 128 bytes for as many 16-bit differences, and 8 bytes for four 16-bit sums. */
    const int32_t sp = ZelKernelPitch_(rng, 8, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 8, sp, 8, 1), ZelKernelArea(rng, 1, 64, 64, 1),
                                        ZelKernelArea(rng, 1, 128, 128, 2), ZelKernelArea(rng, 1, 8, 8, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp}),
                     [&](ZelDiffPitchDst4Kernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), sp, a[1].Origin(), a[2].As<int16_t>(), a[3].As<int16_t>()); });
}

/* For 16 x 16 samples the prediction takes 256 bytes and the output 512. This signature has no
   sums, so there is one area fewer than for the 8 x 8 kind. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffPitchDst8Kernel* c,
                           ZelDiffPitchDst8Kernel* v, ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 16, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, sp, 16, 1), ZelKernelArea(rng, 1, 256, 256, 1),
                                        ZelKernelArea(rng, 1, 512, 512, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp}),
                     [&](ZelDiffPitchDst8Kernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), sp, a[1].Origin(), a[2].As<int16_t>()); });
}

/* Areas 2 and 3 agree in size and type, so the compiler would not notice if they changed places in
   the call. The residual prediction comes first, then the output, then the four sums. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffResidualPredPitchDst4Kernel* c,
                           ZelDiffResidualPredPitchDst4Kernel* v, ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 8, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 8, sp, 8, 1), ZelKernelArea(rng, 1, 64, 64, 1),
                                        ZelKernelArea(rng, 1, 128, 128, 2),
                                        ZelKernelArea(rng, 1, 128, 128, 2), ZelKernelArea(rng, 1, 8, 8, 2)};
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({sp}),
        [&](ZelDiffResidualPredPitchDst4Kernel* k, std::vector<ZelKernelArea>& a)
        { k(a[0].Origin(), sp, a[1].Origin(), a[2].As<int16_t>(), a[3].As<int16_t>(), a[4].As<int16_t>()); });
}

/* Both 512-byte areas hold 256 values of 16 bits: the residual prediction in area 2 and the output
   in area 3. */
inline void ZelKernelTrial(const char* name, const char* form, ZelDiffResidualPredPitchDst8Kernel* c,
                           ZelDiffResidualPredPitchDst8Kernel* v, ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 16, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, sp, 16, 1), ZelKernelArea(rng, 1, 256, 256, 1),
                                        ZelKernelArea(rng, 1, 512, 512, 2),
                                        ZelKernelArea(rng, 1, 512, 512, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp}),
                     [&](ZelDiffResidualPredPitchDst8Kernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), sp, a[1].Origin(), a[2].As<int16_t>(), a[3].As<int16_t>()); });
}

/* Widths the SIMD forms treat alone (4, 8, 16) as often as any other. */
inline uint32_t ZelKernelBlockWidth_(ZelKernelRandom& rng)
{
    /* The other half of the draws covers 0 to 70, which takes in the empty width, odd tails and
       widths beyond 64. */
    static const uint32_t kWidths[] = {4, 8, 16};
    return rng.Coin() ? kWidths[rng.Range(0, 2)] : rng.Range(0, 70);
}

inline void ZelKernelTrial(const char* name, const char* form, ZelAverageKernel* c, ZelAverageKernel* v,
                           ZelKernelRandom& rng)
{
    /* Either dimension can be 0. The variant must then still leave each byte as the portable form
       does. */
    const uint32_t w = ZelKernelBlockWidth_(rng), h = rng.Range(0, 20);
    /* A pitch is drawn from w upwards so that rows do not overlap. For w = 0 the lower bound is
       raised to 1, which keeps the pitch from being 0. */
    const int32_t sp = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33),
                  dp = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33);
    /* The two sources share sp because the kernel takes a single source pitch. */
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, h, sp, w, 1), ZelKernelArea(rng, h, sp, w, 1),
                                        ZelKernelArea(rng, h, dp, w, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({sp, dp, w, h}),
                     [&](ZelAverageKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), a[1].Origin(), sp, a[2].Origin(), dp, w, h); });
}

/* Unrelated blocks give large sums and near ones small sums. With a spread of 3 a 64 x 64 block
   sums to at most 3 * 4096 = 12288, while the ceiling of 255 * 4096 = 1044480 no longer fits in 16
   bits, so both ends of the accumulation are exercised. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSadBlockKernel* c, ZelSadBlockKernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t ap = ZelKernelPitch_(rng, 64, 97), bp = ZelKernelPitch_(rng, 64, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 64, ap, 64, 1), ZelKernelArea(rng, 64, bp, 64, 1)};
    if (rng.Coin())
        ZelKernelFillNear_(rng, areas[0], ap, areas[1], bp, 64, 64, 3);
    ZelKernelCompareValue(name, form, areas, c, v, ZelKernelArguments_({ap, bp}),
                          [&](ZelSadBlockKernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].Origin(), ap, a[1].Origin(), bp); });
}

/* Four candidates at random places of one area, which near the block where it was filled near it. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSadX4Kernel* c, ZelSadX4Kernel* v,
                           ZelKernelRandom& rng)
{
    const int32_t ap = ZelKernelPitch_(rng, 16, 97), bp = ZelKernelPitch_(rng, 40, 97);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, ap, 16, 1), ZelKernelArea(rng, 40, bp, 40, 1),
                                        ZelKernelArea(rng, 1, 16, 16, 4)};
    /* Each entry is a row and a column. Both go up to 24, and 24 + 16 = 40, so even the farthest
       candidate ends inside the 40 x 40 area. Candidates may overlap or coincide. */
    uint32_t at[4][2];
    for (auto& place : at)
        place[0] = rng.Range(0, 24), place[1] = rng.Range(0, 24);
    if (rng.Coin())
        ZelKernelFillNear_(rng, areas[0], ap, areas[1], bp, 16, 16, 3);
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({ap, bp, at[0][0], at[0][1], at[1][0], at[1][1], at[2][0], at[2][1],
                                          at[3][0], at[3][1]}),
                     [&](ZelSadX4Kernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* The reference pointers are built inside the lambda because each form
                            runs on its own copy of the areas. Built once outside, they would point
                            into neither copy. */
                         const uint8_t* refs[4];
                         for (uint32_t n = 0; n < 4; ++n)
                             refs[n] = a[1].Origin() + static_cast<ptrdiff_t>(bp) * at[n][0] + at[n][1];
                         /* The four sums are written to area 2 instead of being returned, so the
                            plain comparison of the areas covers them. */
                         k(a[0].Origin(), ap, refs, bp, a[2].As<uint32_t>());
                     });
}

/* Four samples a side and no pitch: nothing is drawn besides the samples, so the argument text
   stays empty. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSad4x1Kernel* c, ZelSad4x1Kernel* v,
                           ZelKernelRandom& rng)
{
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 4, 4, 1), ZelKernelArea(rng, 1, 4, 4, 1)};
    ZelKernelCompareValue(name, form, areas, c, v, "",
                          [&](ZelSad4x1Kernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].Origin(), a[1].Origin()); });
}

/* 256 bytes hold sixteen candidates of 16 bytes each, and 64 bytes hold sixteen 32-bit results.
   The returned value and this table are both compared, so a form cannot get one right and the
   other wrong unnoticed. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSadCandidatesKernel* c,
                           ZelSadCandidatesKernel* v, ZelKernelRandom& rng)
{
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 16, 16, 1), ZelKernelArea(rng, 1, 256, 256, 1),
                                        ZelKernelArea(rng, 1, 64, 64, 4)};
    ZelKernelCompareValue(name, form, areas, c, v, "",
                          [&](ZelSadCandidatesKernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].Origin(), a[1].Origin(), a[2].As<uint32_t>()); });
}

/* The lower and the upper bound of the residual prediction are drawn by separate coins, which
   gives four ranges. Even the widest, -32768 to 32512, stays in 16 bits after a prediction of 0 to
   255 is added, as 32512 + 255 = 32767. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSadResidualPredKernel* c,
                           ZelSadResidualPredKernel* v, ZelKernelRandom& rng)
{
    const int32_t sp = ZelKernelPitch_(rng, 16, 40), pp = ZelKernelPitch_(rng, 16, 40),
                  rp = ZelKernelPitch_(rng, 16, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, sp, 16, 1), ZelKernelArea(rng, 16, pp, 16, 1),
                                        ZelKernelArea(rng, 16, 2 * rp, 32, 2)};
    /* pred + residualPred stays in 16 bits. */
    ZelKernelFillInt16_(rng, areas[2], rng.Coin() ? -300 : -32768, rng.Coin() ? 300 : 32767 - 255);
    ZelKernelCompareValue(name, form, areas, c, v, ZelKernelArguments_({sp, pp, rp}),
                          [&](ZelSadResidualPredKernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].Origin(), sp, a[1].Origin(), pp, a[2].As<int16_t>(), rp); });
}

/* The three inputs each have a pitch of their own, unlike in the averaging trial, where both
   sources share one. The result is the returned value alone; the areas are compared to catch stray
   writes. */
inline void ZelKernelTrial(const char* name, const char* form, ZelAverageThenSadKernel* c,
                           ZelAverageThenSadKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelBlockWidth_(rng), h = rng.Range(0, 20);
    const int32_t ap = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33),
                  bp = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33),
                  sp = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 33);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, h, ap, w, 1), ZelKernelArea(rng, h, bp, w, 1),
                                        ZelKernelArea(rng, h, sp, w, 1)};
    ZelKernelCompareValue(name, form, areas, c, v, ZelKernelArguments_({ap, bp, sp, w, h}),
                          [&](ZelAverageThenSadKernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].Origin(), ap, a[1].Origin(), bp, a[2].Origin(), sp, w, h); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelSsdWxHInt16Kernel* c,
                           ZelSsdWxHInt16Kernel* v, ZelKernelRandom& rng)
{
    static const uint32_t kSquares[] = {4, 8, 16, 32};
    /* Half the trials take a square of 4, 8, 16 or 32. The others prefer width 32 at heights that
       need not match it, or any width from 0 to 40, so the general path is met as well as the
       fixed sizes. */
    uint32_t w, h;
    if (rng.Coin())
        w = h = kSquares[rng.Range(0, 3)];
    else
    {
        w = rng.Coin() ? 32 : rng.Range(0, 40);
        h = rng.Range(0, 16);
    }
    /* Both pitches count 16-bit samples, which is why the areas below double them and the width. */
    const int32_t ap = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 9),
                  bp = ZelKernelPitch_(rng, w > 0 ? w : 1, w + 9);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, h, 2 * ap, 2 * w, 2),
                                        ZelKernelArea(rng, h, 2 * bp, 2 * w, 2)};
    if (rng.Coin())
    {
        /* Two samples within 6000 of zero differ by at most 12000, which fits in 16 bits. In the
           other trials the areas keep their unrestricted contents, where a difference can reach
           65535 and does not fit. */
        ZelKernelFillInt16_(rng, areas[0], -6000, 6000);
        ZelKernelFillInt16_(rng, areas[1], -6000, 6000);
    }
    ZelKernelCompareValue(name, form, areas, c, v, ZelKernelArguments_({ap, bp, w, h}),
                          [&](ZelSsdWxHInt16Kernel* k, std::vector<ZelKernelArea>& a)
                          { return k(a[0].As<int16_t>(), ap, a[1].As<int16_t>(), bp, w, h); });
}

/* One macroblock of three planes per frame: current, previous and output areas. */
struct ZelKernelMacroblock_
{
    /* The first index is the frame, the second is 0 for luma and 1 for the pitch that both chroma
       planes share. */
    int32_t pitch[3][2];
    /* The order is fixed: 0 to 2 are the current planes, 3 to 5 the previous and 6 to 8 the
       output. Trials append further areas behind these and address all of them by number, so a new
       plane area in between would shift their arguments. */
    std::vector<ZelKernelArea> areas;

    /* spread limits how far a previous sample may lie from the current one; 0 makes the two frames
       equal. The output areas keep the contents they were created with, so a sample that only one
       form writes is likely to differ. */
    ZelKernelMacroblock_(ZelKernelRandom& rng, uint32_t spread)
    {
        for (uint32_t f = 0; f < 3; ++f)
        {
            pitch[f][0] = ZelKernelPitch_(rng, 16, 40);
            pitch[f][1] = ZelKernelPitch_(rng, 8, 30);
            areas.push_back(ZelKernelArea(rng, 16, pitch[f][0], 16, 1));
            areas.push_back(ZelKernelArea(rng, 8, pitch[f][1], 8, 1));
            areas.push_back(ZelKernelArea(rng, 8, pitch[f][1], 8, 1));
        }
        /* The previous frame near the current one, so that every threshold meets differences both sides. */
        for (uint32_t p = 0; p < 3; ++p)
            ZelKernelFillNear_(rng, areas[p], pitch[0][p == 0 ? 0 : 1], areas[3 + p],
                               pitch[1][p == 0 ? 0 : 1], p == 0 ? 16 : 8, p == 0 ? 16 : 8, spread);
    }
};

/* The JPEG transform agrees over the whole 16-bit range, wrapped products included; half the trials
   keep to the small coefficients and tables of real pictures. */
inline void ZelKernelTrial(const char* name, const char* form, ZelJpegIdctKernel* c, ZelJpegIdctKernel* v,
                           ZelKernelRandom& rng)
{
    /* 64 output samples go with 64 coefficients and 64 table entries of 16 bits each. When the
       coin below fails, both 16-bit areas keep the contents they were created with. */
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 64, 64, 1), ZelKernelArea(rng, 1, 128, 128, 2),
                                        ZelKernelArea(rng, 1, 128, 128, 2)};
    if (rng.Coin())
        ZelKernelFillInt16_(rng, areas[1], -300, 300), ZelKernelFillInt16_(rng, areas[2], 1, 255);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({}),
                     [&](ZelJpegIdctKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin(), a[1].As<int16_t>(), a[2].As<int16_t>()); });
}

/* Packet-sized runs, short tails and the 16 and 64-byte steps of the vector forms. */
inline void ZelKernelTrial(const char* name, const char* form, ZelUlpFecXorKernel* c, ZelUlpFecXorKernel* v,
                           ZelKernelRandom& rng)
{
    /* Half the runs stay within 130 bytes, which is two 64-byte steps and a tail of 2; the others
       go up to 1500. A length of 0 is possible too. */
    const uint32_t n = rng.Coin() ? rng.Range(0, 130) : rng.Range(0, 1500);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, n, n, 1), ZelKernelArea(rng, 1, n, n, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({n}),
                     [&](ZelUlpFecXorKernel* k, std::vector<ZelKernelArea>& a) { k(a[0].Origin(), a[1].Origin(), n); });
}

/* A temporal-filter configuration of random thresholds, all below the vector forms' limit of 127. */
struct ZelKernelRandomTFilterConfig_
{
    /* Zeroed first, because the destructor hands config back even when the construction below has
       failed. */
    ZelSharedPtr config = {};
    explicit ZelKernelRandomTFilterConfig_(ZelKernelRandom& rng)
    {
        /* t draws the thresholds that must stay below 127. limit draws values that need not, and
           at up to 300 they can exceed what 8 bits hold. */
        auto t = [&]() { return static_cast<uint16_t>(rng.Range(0, 126)); };
        auto limit = [&]() { return static_cast<uint16_t>(rng.Range(0, 300)); };
        /* A fatal assertion would have to return from the function, which GoogleTest does not
           support in a constructor, so this one only records the failure. */
        EXPECT_NE(nullptr,
                  ZelSharedPtr_ZelTemporalFilterConstruct(
                      &config, 1, limit(), limit(), limit(), static_cast<uint16_t>(rng.Range(0, 2000)),
                      static_cast<uint16_t>(rng.Range(0, 500)), t(), t(), t(), t(), t(), t(),
                      static_cast<uint16_t>(rng.Range(0, 3000)), t(), 0, 0, ZelAllocatorGetDefault()));
    }
    ~ZelKernelRandomTFilterConfig_() { ZelSharedPtr_ZelTemporalFilterDestruct(&config); }
};

inline void ZelKernelTrial(const char* name, const char* form, ZelTFilterKernel* c, ZelTFilterKernel* v,
                           ZelKernelRandom& rng)
{
    /* Both forms are given the address of this one configuration, so it has to live until the
       comparison is over. It lies outside the compared areas. */
    ZelKernelRandomTFilterConfig_ filter(rng);
    ZelKernelMacroblock_ mb(rng, rng.Range(0, 40));
    /* The scratch becomes area 9 and the block difference area 10, while the kernel takes the
       difference before the range values and the scratch last. The scratch is compared as well, so
       a variant must leave the same bytes in it as the portable form. */
    mb.areas.push_back(ZelKernelArea(rng, 1, 256, 256, 1)); /* scratch */
    mb.areas.push_back(ZelKernelArea(rng, 1, 4, 4, 4));     /* block difference */
    /* The lower limit is at most 40 and the upper at least 200, so the two cannot cross. The last
       value is the slope; the coin makes it 0 in about half the trials, so that the case without
       mapping is met often. */
    const uint8_t range[4] = {
        static_cast<uint8_t>(rng.Range(0, 40)), static_cast<uint8_t>(rng.Range(200, 255)),
        static_cast<uint8_t>(rng.Range(0, 40)), static_cast<uint8_t>(rng.Coin() ? 0 : rng.Range(0, 255))};
    ZelKernelCompareValue(
        name, form, mb.areas, c, v, ZelKernelArguments_({range[0], range[1], range[2], range[3]}),
        [&](ZelTFilterKernel* k, std::vector<ZelKernelArea>& a)
        {
            const auto& p = mb.pitch;
            return k(&filter.config, a[0].Origin(), a[1].Origin(), a[2].Origin(), p[0][0], p[0][1],
                     a[3].Origin(), a[4].Origin(), a[5].Origin(), p[1][0], p[1][1], a[6].Origin(),
                     a[7].Origin(), a[8].Origin(), p[2][0], p[2][1], a[10].As<uint32_t>(), range[0], range[1],
                     range[2], range[3], a[9].Origin());
        });
}

/* One to nine macroblocks side by side, so that both the four-at-a-time steps and the rest of a row
   are met; each block's previous samples near its current ones, at its own spread. */
inline void ZelKernelTrial(const char* name, const char* form, ZelTFilterRowKernel* c, ZelTFilterRowKernel* v,
                           ZelKernelRandom& rng)
{
    ZelKernelRandomTFilterConfig_ filter(rng);
    /* With steps of four, 9 blocks are two full steps and one left over, 4 are one step without a
       rest, and 3 are a rest only. */
    const uint32_t count = rng.Range(1, 9);
    int32_t pitch[3][2];
    std::vector<ZelKernelArea> areas;
    for (uint32_t f = 0; f < 3; ++f)
    {
        /* A row must hold count blocks side by side, so nine of them need a luma pitch of at least
           144 and a chroma pitch of at least 72. */
        pitch[f][0] = ZelKernelPitch_(rng, 16 * count, 16 * count + 40);
        pitch[f][1] = ZelKernelPitch_(rng, 8 * count, 8 * count + 30);
        areas.push_back(ZelKernelArea(rng, 16, pitch[f][0], 16 * count, 1));
        areas.push_back(ZelKernelArea(rng, 8, pitch[f][1], 8 * count, 1));
        areas.push_back(ZelKernelArea(rng, 8, pitch[f][1], 8 * count, 1));
    }
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t spread = rng.Range(0, 40);
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t n = p == 0 ? 16 : 8;
            /* from and to are copies with their origins moved right by k blocks, so that one block
               can be filled on its own. For k = 2 luma starts 32 samples in and chroma 16. The
               origins in areas must stay at the first block, because the kernel is called from
               there. */
            ZelKernelArea from = areas[p];
            from.origin += n * k;
            ZelKernelArea to = areas[3 + p];
            to.origin += n * k;
            ZelKernelFillNear_(rng, from, pitch[0][p == 0 ? 0 : 1], to, pitch[1][p == 0 ? 0 : 1], n, n,
                               spread);
            /* Only the copy was written, so its bytes are stored back; without this the previous
               frame would stay unrelated to the current one. The next block copies this stored
               state and so preserves the blocks already filled. */
            memcpy(areas[3 + p].bytes.data(), to.bytes.data(), to.bytes.size());
        }
    }
    areas.push_back(ZelKernelArea(rng, 1, 4 * count, 4 * count, 4)); /* block differences */
    areas.push_back(ZelKernelArea(rng, 1, 4 * count, 4 * count, 4)); /* results */
    /* The kernel's per-block outcomes land in areas 9 and 10, one 32-bit value for each block, so
       comparing the areas covers them. */
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({count, pitch[0][0], pitch[0][1]}),
                     [&](ZelTFilterRowKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         const auto& p = pitch;
                         k(&filter.config, a[0].Origin(), a[1].Origin(), a[2].Origin(), p[0][0], p[0][1],
                           a[3].Origin(), a[4].Origin(), a[5].Origin(), p[1][0], p[1][1], a[6].Origin(),
                           a[7].Origin(), a[8].Origin(), p[2][0], p[2][1], count, a[9].As<uint32_t>(),
                           a[10].As<uint32_t>());
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelTFilterStrongKernel* c,
                           ZelTFilterStrongKernel* v, ZelKernelRandom& rng)
{
    ZelKernelMacroblock_ mb(rng, rng.Range(0, 40));
    /* The threshold is drawn independently of the spread, which goes up to 40. Some blocks
       therefore lie wholly within the threshold, and at low thresholds others only in part. The
       mask covers all eight values of three bits, 0 included. */
    const uint32_t threshold = rng.Range(0, 126), mask = rng.Range(0, 7);
    ZelKernelCompare(name, form, mb.areas, c, v, ZelKernelArguments_({threshold, mask}),
                     [&](ZelTFilterStrongKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         const auto& p = mb.pitch;
                         k(threshold, a[0].Origin(), a[1].Origin(), a[2].Origin(), p[0][0], p[0][1],
                           a[3].Origin(), a[4].Origin(), a[5].Origin(), p[1][0], p[1][1], a[6].Origin(),
                           a[7].Origin(), a[8].Origin(), p[2][0], p[2][1], mask);
                     });
}

/* Three I420 frames of the same odd or even size built from the areas' bytes; the output frame's
   visible planes are copied back into its area for the comparison. */
inline void ZelKernelTrial(const char* name, const char* form, ZelVideoFrameAverageKernel* c,
                           ZelVideoFrameAverageKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = rng.Range(1, 80), h = rng.Range(1, 20);
    /* Chroma sizes round up: a 5 x 3 frame has 15 luma bytes and two chroma planes of 3 x 2, which
       is 15 + 2 * 6 = 27 bytes. */
    const uint32_t size = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, size, size, 1),
                                        ZelKernelArea(rng, 1, size, size, 1),
                                        ZelKernelArea(rng, 1, size, size, 1)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h}),
                     [&](ZelVideoFrameAverageKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* The frames are built inside the lambda so that each form works on
                            frames made from its own copy of the areas. */
                         ZelVideoFrame frames[3];
                         for (uint32_t i = 0; i < 3; ++i)
                             ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frames[i], ZEL_MEDIAFORMAT_I420, w, h,
                                                                       a[i].Origin(), size, NULL,
                                                                       ZelAllocatorGetDefault()));
                         k(&frames[0], &frames[1], &frames[2]);
                         /* The area is packed, so dst advances by the visible width, while the
                            source rows step by the frame's own pitch. Bytes of a frame row beyond
                            the visible width never reach the comparison. */
                         uint8_t* dst = a[2].Origin();
                         for (uint32_t p = 0; p < 3; ++p)
                         {
                             const uint32_t pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
                             const uint8_t* plane = ZelVideoFrameGetPlaneData(&frames[2], p);
                             const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frames[2], p);
                             for (uint32_t y = 0; y < ph; ++y, dst += pw)
                                 memcpy(dst, plane + static_cast<size_t>(y) * pitch, pw);
                         }
                         /* The plane pointers come from the frames, so the frames are destroyed
                            only after the output has been copied back. */
                         for (ZelVideoFrame& f : frames)
                             ZelVideoFrameDestruct(&f);
                     });
}

#endif
