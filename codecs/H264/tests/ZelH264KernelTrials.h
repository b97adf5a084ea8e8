/*
 * Each trial works out the layout a kernel needs from its name and from drawn sizes, fills
 * references with noise or extremes, and places the kernel's origin far enough inside them that
 * its margins stay in memory. Most trials overload one name on the kernel's function type, so a
 * table loop can call them without knowing the kernel. They hand a callback to the harness, which
 * runs it for both forms on separate areas. The two half-sample trials run and compare the forms
 * themselves, because there only part of what is written counts. Failure messages carry the drawn
 * arguments and the generator's seed.
 */
#ifndef CODECS_H264_TESTS_ZELH264KERNELTRIALS_H
#define CODECS_H264_TESTS_ZELH264KERNELTRIALS_H

/* Random trials of the deblocking, motion and inter-layer kernels: each draws arguments inside its
   kernel's domain, runs the portable form and the variant on copies and compares what they may write.
   Shared by the loop over every table row and the kernels' own tests. */

#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <utility>
#include <vector>

inline uint32_t ZelH264MachineFeatures()
{
    return ZelKernelMachineFeatures();
}

/* Every form of a kernel this processor runs, portable first. */
template <typename Kernel>
std::vector<std::pair<std::string, Kernel*>> ZelH264AllForms(const ZelVideoKernelForms<Kernel>& forms)
{
    /* The portable form enters without a feature test, so the list is not empty and index 0 can
       serve as the reference for the others. */
    std::vector<std::pair<std::string, Kernel*>> all{{"C", forms.portable}};
    const uint32_t features = ZelH264MachineFeatures();
    /* A variant needs all of its feature bits present, not just one: with needs 0b011 on a machine
       reporting 0b001 the masked value is 0b001, which differs from 0b011, and the variant is left
       out. Calling it there could stop the test with an illegal instruction. */
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            all.emplace_back(forms.variants[i].form, forms.variants[i].function);
    return all;
}

/* Block numbers, 8x8 partitions and positions inside them in edge order: index 1 vertical edges
   (column by column), 0 horizontal (row by row). */
constexpr uint8_t kZelH264EdgeBlocks[2][16] = {{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
                                               {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15}};
/* Both tables follow from the block order above and must change with it: the partition is the
   block number divided by 4 and the position is the remainder. Entry 11 of the first row is block
   13, hence partition 3 and position 1. */
constexpr uint8_t kZelH264EdgePartitions[2][16] = {{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3},
                                                   {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3}};
constexpr uint8_t kZelH264EdgePositions[2][16] = {{0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3},
                                                  {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3}};

/* Strengths of one macroblock: all the assembly-level filters take are macroblock-edge strengths all 4
   or all below 4 and internal ones at most 3; the intrinsic ones take any of 0..4. */
inline void ZelH264DrawStrengths(ZelKernelRandom& rng, bool anyArrangement, uint8_t* bS)
{
    /* Pattern 0 clears all sixteen strengths when any arrangement is allowed, and pattern 1 sets
       the first four to 4 when it is not. The other patterns draw each strength on its own. Range
       includes both of its bounds, as the table lookups in these trials rely on. */
    const uint32_t pattern = rng.Range(0, 3);
    for (uint32_t k = 0; k < 16; ++k)
    {
        /* The restricted branch keeps 4 out of the first four entries unless all four hold it,
           since the forms drawn for here do not accept a mixture. */
        if (anyArrangement)
            bS[k] = uint8_t(pattern == 0 ? 0 : rng.Range(0, 4));
        else if (k < 4)
            bS[k] = uint8_t(pattern == 1 ? 4 : rng.Range(0, 3));
        else
            bS[k] = uint8_t(rng.Range(0, 3));
    }
}

/* Lines that mostly pass the filter conditions: a step across the edge on a gentle slope, with noise;
   now and then full-range noise or extremes, so that clipping and failed conditions occur too. */
inline void ZelH264DrawEdgeSamples(ZelKernelRandom& rng, uint8_t* p, int32_t stride, uint32_t rows,
                                   uint32_t columns)
{
    /* Kinds 2 to 5 keep the smooth pattern, so about four areas in six have edges that can pass
       the filter conditions. Kind 0 is plain noise and kind 1 is black and white samples. */
    const uint32_t kind = rng.Range(0, 5);
    const int32_t base = int32_t(rng.Range(0, 255)), step = int32_t(rng.Range(0, 60)) - 30;
    const int32_t noise = int32_t(rng.Range(0, 6));
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
        {
            /* The step is added on alternate 4x4 squares, so neighbouring squares differ by it in
               both directions. With base 100, step 20 and noise 3 one square holds 97..103 and the
               next 117..123. The noise is drawn as 0..2*noise and shifted down to lie evenly
               around zero. */
            int32_t v = base + ((x / 4 + y / 4) % 2 ? step : 0) + int32_t(rng.Range(0, 2 * noise)) - noise;
            if (kind == 0)
                v = int32_t(rng.Range(0, 255));
            else if (kind == 1)
                v = rng.Coin() ? 0 : 255;
            /* Base, step and noise together can leave the byte range, for instance 250 + 30 + 6 =
               286, so the value is clamped; a bare cast would wrap it to 30. */
            p[ptrdiff_t(y) * stride + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

/* One function type serves luma and chroma and both edge directions, so the trial reads the plane
   and direction from the kernel's name. A new kernel of this type needs "Luma" and "Vertical" in
   its name where they apply, or it gets the wrong layout. */
inline void ZelKernelTrial(const char* name, const char* form, ZelH264DeblockFilterKernel* c,
                           ZelH264DeblockFilterKernel* v, ZelKernelRandom& rng)
{
    const bool luma = strstr(name, "Luma") != NULL, vertical = strstr(name, "Vertical") != NULL;
    const uint32_t n = luma ? 16 : 8, before = luma ? 4 : 2;
    /* The samples before the macroblock edge extend the area across that edge alone: a vertical
       luma kernel gets 20 columns by 16 rows, a horizontal one 16 columns by 20 rows. */
    const uint32_t columns = n + (vertical ? before : 0), rows = n + (vertical ? 0 : before);
    const int32_t stride = int32_t(rng.Range(columns, columns + 20));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, rows, stride, columns, 1)};
    ZelH264DrawEdgeSamples(rng, areas[0].Origin(), stride, rows, columns);
    uint8_t alpha[2], beta[2], tC0[16], bS[16];
    for (uint32_t i = 0; i < 2; ++i)
    {
        /* Alpha is zero in about one draw in six. No sample difference is below zero, so the
           filter must then leave the samples alone, a case that uniform draws would seldom reach. */
        alpha[i] = uint8_t(rng.Range(0, 5) == 0 ? 0 : rng.Range(1, 255));
        beta[i] = uint8_t(rng.Range(0, 18));
    }
    for (uint8_t& t : tC0)
        t = uint8_t(rng.Range(0, 25));
    /* The form's name decides which strengths are legal for the variant. The portable form runs on
       the same ones, so the narrower domain holds for both sides of the comparison. */
    ZelH264DrawStrengths(rng, strcmp(form, "SSE2") != 0 && strcmp(form, "AVX2") != 0, bS);
    /* The kernel takes the address of the first sample after the macroblock edge and reads
       backwards from it. For luma that is 4 columns in for vertical edges and 4 rows down, 4 *
       stride, for horizontal ones. */
    const ptrdiff_t origin = vertical ? before : ptrdiff_t(before) * stride;
    ZelKernelCompare(
        name, form, areas, c, v,
        ZelKernelArguments_({stride, alpha[0], alpha[1], beta[0], beta[1], bS[0], bS[4], rng.Seed()}),
        [&](ZelH264DeblockFilterKernel* k, std::vector<ZelKernelArea>& a)
        { k(a[0].Origin() + origin, stride, alpha, beta, tC0, bS); });
}

/* Random records of every kind the rules tell apart (and a B type, which leaves the output alone). */
inline void ZelH264DrawRecord(ZelKernelRandom& rng, ZelH264MbData* mb)
{
    /* Repeated entries weight the draw: 31 comes up in three of eleven records and 15 in two. The
       table holds bytes, so sizeof minus one is the last index; with a wider element type it would
       run past the end. */
    static const uint8_t kCodes[] = {0, 2, 3, 15, 15, 31, 31, 31, 159, 47, 79};
    memset(mb, 0, sizeof(*mb));
    mb->typeCode = kCodes[rng.Range(0, sizeof(kCodes) - 1)];
    mb->mb_type = uint8_t(rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 4));
    /* The drawn level sets how many blocks have coefficients: at 0 none do, at 1 about a quarter
       and at 3 about three quarters. A fixed rate would hardly ever give a macroblock without any. */
    const uint32_t coded = rng.Range(0, 3);
    for (uint8_t& f : mb->nonZero)
        f = uint8_t(rng.Range(0, 3) < coded ? rng.Range(1, 16) : 0);
    /* A spread of 6 keeps vector differences within 0..12 quarter samples, around the limit of 4
       that decides a strength. The wide spread reaches past 16 bits and wraps in the cast, 40000
       becoming -25536, so differences too large for 16 bits occur as well. */
    const int32_t spread = rng.Coin() ? 6 : 40000;
    for (ZelH264Mv& mv : mb->mv)
        mv = {int16_t(int32_t(rng.Range(0, uint32_t(2 * spread))) - spread),
              int16_t(int32_t(rng.Range(0, uint32_t(2 * spread))) - spread)};
    /* With just two picture numbers, neighbouring partitions share a reference about as often as
       they differ, so both outcomes of that comparison are tried. */
    for (uint8_t& id : mb->refPicId)
        id = uint8_t(rng.Range(0, 1));
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264InternalEdgeBsKernel* c,
                           ZelH264InternalEdgeBsKernel* v, ZelKernelRandom& rng)
{
    ZelH264MbData mb;
    ZelH264DrawRecord(rng, &mb);
    const uint32_t direction = rng.Range(0, 1);
    const ZelBool spatialChange = rng.Coin();
    /* The output is twelve bytes, four strengths for each of the three internal edges. The
       macroblock edge's four are not part of this kernel's result. */
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 12, 12, 1)};
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({mb.typeCode, mb.mb_type, direction, spatialChange, rng.Seed()}),
                     [&](ZelH264InternalEdgeBsKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* The same direction picks the row in all three tables and is passed on
                            its own too. The tables and the argument have to agree, or blocks would
                            be paired across the wrong edges. */
                         k(&mb, kZelH264EdgeBlocks[direction], kZelH264EdgePartitions[direction],
                           kZelH264EdgePositions[direction], direction, spatialChange, a[0].Origin());
                     });
}

/* The luma partitions and their chroma halves. */
constexpr uint32_t kZelH264LumaSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

/* One interpolation call inside a reference area with room for every stated read (luma: two
   samples before, three after and the 16-wide over-read; chroma: one after). */
inline void ZelH264InterpolationTrial(const char* name, const char* form, ZelH264InterpolateKernel* c,
                                      ZelH264InterpolateKernel* v, ZelKernelRandom& rng, uint32_t xFrac,
                                      uint32_t yFrac, uint32_t width, uint32_t height)
{
    const bool luma = strstr(name, "Luma") != NULL;
    const uint32_t before = luma ? 2 : 0, after = luma ? 19 : 8;
    /* The smallest stride holds the margins and the block exactly: for a 16-wide luma block 2 + 16
       + 19 = 37 bytes. The extra 0..20 gives strides that are not multiples of a vector size. */
    const int32_t rs = int32_t(rng.Range(width + before + after, width + before + after + 20));
    const int32_t ds = int32_t(rng.Range(width, width + 20));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, height + before + 3, rs, uint64_t(rs), 1),
                                        ZelKernelArea(rng, height, ds, width, 1)};
    if (rng.Range(0, 3) == 0)
        for (uint8_t& b : areas[0].bytes)
            b = rng.Coin() ? 0 : 255;
    /* Skips the rows above and the columns to the left that the filter reads, so with a stride of
       40 a luma block starts at 2 * 40 + 2 = 82. Chroma has no such margin and starts at 0. */
    const ptrdiff_t origin = ptrdiff_t(before) * rs + before;
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({rs, ds, xFrac, yFrac, width, height, rng.Seed()}),
                     [&](ZelH264InterpolateKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].Origin() + origin, rs, a[1].Origin(), ds, xFrac, yFrac, width, height); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264InterpolateKernel* c,
                           ZelH264InterpolateKernel* v, ZelKernelRandom& rng)
{
    if (strstr(name, "Luma") != NULL)
    {
        const uint32_t* size = kZelH264LumaSizes[rng.Range(0, 6)];
        /* The two fractions are packed into one number, x in the low two bits and y above them: 6
           gives x = 2 and y = 1. Drawing from 1 leaves out the whole-sample position, which is not
           tried on luma kernels here. */
        const uint32_t position = rng.Range(1, 15);
        ZelH264InterpolationTrial(name, form, c, v, rng, position & 3, position >> 2, size[0], size[1]);
        return;
    }
    static const uint32_t kSides[] = {2, 4, 8};
    /* Width and height are drawn apart, so shapes outside the partition list, such as 2x8, are
       tried too, and either fraction may be zero. */
    ZelH264InterpolationTrial(name, form, c, v, rng, rng.Range(0, 7), rng.Range(0, 7),
                              kSides[rng.Range(0, 2)], kSides[rng.Range(0, 2)]);
}

/* Both chroma planes of a partition: two reference areas, read as the one-plane trial reads one, and two
   destinations. */
inline void ZelKernelTrial(const char* name, const char* form, ZelH264InterpolatePairKernel* c,
                           ZelH264InterpolatePairKernel* v, ZelKernelRandom& rng)
{
    static const uint32_t kSides[] = {2, 4, 8};
    const uint32_t xFrac = rng.Range(0, 7), yFrac = rng.Range(0, 7);
    const uint32_t width = kSides[rng.Range(0, 2)], height = kSides[rng.Range(0, 2)];
    const int32_t rs = int32_t(rng.Range(width + 8, width + 28));
    const int32_t ds = int32_t(rng.Range(width, width + 20));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, height + 3, rs, uint64_t(rs), 1),
                                        ZelKernelArea(rng, height + 3, rs, uint64_t(rs), 1),
                                        ZelKernelArea(rng, height, ds, width, 1),
                                        ZelKernelArea(rng, height, ds, width, 1)};
    /* The range expression is evaluated once, so one plane of the two gets the extremes while the
       other keeps its noise. Unlike contents make a form that mixes up the planes show a
       difference. */
    if (rng.Range(0, 3) == 0)
        for (uint8_t& b : areas[rng.Range(0, 1)].bytes)
            b = rng.Coin() ? 0 : 255;
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({rs, ds, xFrac, yFrac, width, height, rng.Seed()}),
                     [&](ZelH264InterpolatePairKernel* k, std::vector<ZelKernelArea>& a) {
                         k(a[0].Origin(), a[1].Origin(), rs, a[2].Origin(), a[3].Origin(), ds, xFrac, yFrac,
                           width, height);
                     });
}

/* A whole macroblock: vectors up to 16 luma samples either way, so that the references hold the
   vector's reach and the six-tap margins (and the 16-byte luma rows' over-read) around it. */
inline void ZelKernelTrial(const char* name, const char* form, ZelH264InterpolateMbKernel* c,
                           ZelH264InterpolateMbKernel* v, ZelKernelRandom& rng)
{
    /* Vectors count quarter luma samples, so -64..64 is 16 luma samples or 8 chroma samples either
       way. A wider range would need larger references and origins below. */
    const int32_t mvx = int32_t(rng.Range(0, 128)) - 64, mvy = int32_t(rng.Range(0, 128)) - 64;
    /* The parts are the block, the reach on both sides, the five extra samples of six taps and the
       over-read: 16 + 32 + 5 + 16 = 69 bytes at least. Chroma needs one extra sample, which gives
       8 + 16 + 1 + 8 = 33. */
    const int32_t rsY = int32_t(rng.Range(16 + 2 * 16 + 5 + 16, 16 + 2 * 16 + 5 + 40));
    const int32_t rsC = int32_t(rng.Range(8 + 2 * 8 + 1 + 8, 8 + 2 * 8 + 1 + 30));
    const int32_t dsY = int32_t(rng.Range(16, 40)), dsC = int32_t(rng.Range(8, 30));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16 + 2 * 16 + 5, rsY, uint64_t(rsY), 1),
                                        ZelKernelArea(rng, 8 + 2 * 8 + 1, rsC, uint64_t(rsC), 1),
                                        ZelKernelArea(rng, 8 + 2 * 8 + 1, rsC, uint64_t(rsC), 1),
                                        ZelKernelArea(rng, 16, dsY, 16, 1),
                                        ZelKernelArea(rng, 8, dsC, 8, 1),
                                        ZelKernelArea(rng, 8, dsC, 8, 1)};
    if (rng.Range(0, 3) == 0)
        for (int i = 0; i < 3; ++i)
            for (uint8_t& b : areas[i].bytes)
                b = rng.Coin() ? 0 : 255;
    /* The luma block starts 18 rows down, 16 for the vector and 2 for the taps. At mvy = -64 the
       first row read is 18 - 16 - 2 = 0, at 64 the last is 18 + 16 + 15 + 3 = 52, the end of the
       53 rows. Chroma starts at 8 and ends at 8 + 8 + 7 + 1 = 24 of 25. */
    const ptrdiff_t originY = ptrdiff_t(16 + 2) * rsY + 16 + 2, originC = ptrdiff_t(8) * rsC + 8;
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({mvx, mvy, rsY, rsC, dsY, dsC, rng.Seed()}),
                     [&](ZelH264InterpolateMbKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         k(a[0].Origin() + originY, rsY, a[1].Origin() + originC, a[2].Origin() + originC,
                           rsC, a[3].Origin(), dsY, a[4].Origin(), a[5].Origin(), dsC, mvx, mvy);
                     });
}

/* The half-sample kernels write past the width in some forms: only the defined samples count. */
struct ZelH264Plane
{
    std::vector<uint8_t> bytes;
    int32_t stride;
    uint32_t rows;
    ZelH264Plane(ZelKernelRandom& rng, uint32_t rowsIn, int32_t strideIn, size_t before = 0, size_t after = 0)
        : bytes(before + size_t(rowsIn) * size_t(strideIn) + after), stride(strideIn), rows(rowsIn)
    {
        /* Output planes get noise as well. Each form has its own planes with different noise, so a
           defined sample that one form forgets to write will very likely show as a mismatch. */
        for (uint8_t& b : bytes)
            b = uint8_t(rng.Next());
        origin = before;
    }
    /* An offset instead of a pointer, so it still fits when the plane, and with it the vector's
       storage, is copied or moved. */
    size_t origin;
    uint8_t* Origin() { return bytes.data() + origin; }
};

/* Compares the leading bytes of each row and ignores the rest up to the stride. Columns are bytes
   here, so callers with wider samples must scale both the stride and the width. */
inline bool ZelH264SameSamples(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t columns,
                               uint32_t rows)
{
    for (uint32_t y = 0; y < rows; ++y)
        if (memcmp(a + ptrdiff_t(y) * stride, b + ptrdiff_t(y) * stride, columns) != 0)
            return false;
    return true;
}

inline uint32_t ZelH264DrawHalfPelWidth(ZelKernelRandom& rng)
{
    /* The widths 10, 22 and 3 are not multiples of 8 and make a vector form deal with the tail of
       a row. */
    static const uint32_t kWidths[] = {4, 8, 16, 10, 22, 3};
    return kWidths[rng.Range(0, 5)];
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264HalfPelImagesKernel* c,
                           ZelH264HalfPelImagesKernel* v, ZelKernelRandom& rng)
{
    const uint32_t width = ZelH264DrawHalfPelWidth(rng), height = rng.Range(1, 18);
    /* Rounds up to a multiple of 16, 22 becoming 32 and 3 becoming 16. The stride is at least 8
       bytes more, so a form that writes whole vectors past the width has room within the row. */
    const uint32_t rounded = (width + 15) & ~15u;
    const int32_t stride = int32_t(rng.Range(rounded + 8, rounded + 40));
    /* The kernel starts on row 2, which leaves the six taps two rows above and three below. The
       three strides in front and 16 bytes behind keep reads beyond the left and right ends of the
       rows inside the vector. */
    ZelH264Plane src(rng, height + 5, stride, 3 * size_t(stride), 16);
    ZelH264Plane out[2][3] = {{ZelH264Plane(rng, height, stride), ZelH264Plane(rng, height, stride),
                               ZelH264Plane(rng, height, stride)},
                              {ZelH264Plane(rng, height, stride), ZelH264Plane(rng, height, stride),
                               ZelH264Plane(rng, height, stride)}};
    std::vector<int16_t> scratch[2] = {std::vector<int16_t>(2 * size_t(stride)),
                                       std::vector<int16_t>(2 * size_t(stride))};
    ZelH264HalfPelImagesKernel* forms[2] = {c, v};
    /* Both forms read the same source but have their own outputs and scratch, so the second run
       cannot pick up results of the first. */
    for (int f = 0; f < 2; ++f)
        forms[f](src.Origin() + 2 * stride, out[f][0].Origin(), out[f][1].Origin(), out[f][2].Origin(),
                 stride, width, height, scratch[f].data());
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(ZelH264SameSamples(out[0][p].Origin(), out[1][p].Origin(), stride, width, height))
            << name << " " << form << " plane " << p << " with "
            << ZelKernelArguments_({stride, width, height, rng.Seed()});
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264HalfPelHvKernel* c,
                           ZelH264HalfPelHvKernel* v, ZelKernelRandom& rng)
{
    const uint32_t width = ZelH264DrawHalfPelWidth(rng), height = rng.Range(1, 18);
    const int32_t ss = int32_t(rng.Range(width + 5, width + 40));
    /* The output stride is a multiple of 8 samples: width 10 gives 16 to 40. Since the sums are
       16-bit and start on a 16-byte boundary, each of their rows stays aligned to 16 bytes too. */
    const int32_t os = 8 * int32_t(rng.Range((width + 7) / 8, (width + 7) / 8 + 3));
    ZelH264Plane src(rng, height + 5, ss, 3 * size_t(ss), 16);
    ZelH264Plane out[2][2] = {{ZelH264Plane(rng, height, os), ZelH264Plane(rng, height, os)},
                              {ZelH264Plane(rng, height, os), ZelH264Plane(rng, height, os)}};
    /* The largest case is width 22 with stride 48 and 18 rows, 864 sums, which fits the 1280 of
       each form. Larger widths or heights in the draw need this bound checked again. */
    alignas(16) static int16_t sums[2][20 * 64];
    ZelH264HalfPelHvKernel* forms[2] = {c, v};
    for (int f = 0; f < 2; ++f)
        forms[f](src.Origin() + 2 * ss + 2, ss, out[f][0].Origin(), out[f][1].Origin(), sums[f], os, width,
                 height);
    const std::string with = ZelKernelArguments_({ss, os, width, height, rng.Seed()});
    for (int p = 0; p < 2; ++p)
        ASSERT_TRUE(ZelH264SameSamples(out[0][p].Origin(), out[1][p].Origin(), os, width, height))
            << name << " " << form << " plane " << p << " with " << with;
    /* The sums are compared as bytes, so stride and width are doubled for their 16-bit samples. */
    ASSERT_TRUE(ZelH264SameSamples(reinterpret_cast<uint8_t*>(sums[0]), reinterpret_cast<uint8_t*>(sums[1]),
                                   2 * os, 2 * width, height))
        << name << " " << form << " vertical sums with " << with;
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264DiagonalHalfPelSadKernel* c,
                           ZelH264DiagonalHalfPelSadKernel* v, ZelKernelRandom& rng)
{
    static const uint32_t kSides[] = {4, 8, 16, 6};
    const uint32_t width = kSides[rng.Range(0, 3)], height = kSides[rng.Range(0, 3)];
    const int32_t vs = int32_t(rng.Range(width + 6, width + 30)), cs = int32_t(rng.Range(width, width + 20));
    const int32_t js = int32_t(rng.Range(width + 1, width + 20));
    /* Vertical sums of 8-bit samples lie in -2550..10710; now and then the extremes. */
    std::vector<int16_t> sums(size_t(height + 1) * size_t(vs) + 8);
    const bool extremes = rng.Range(0, 3) == 0;
    /* The limits come from the taps 1, -5, 20, 20, -5, 1: the negative ones give -10 * 255 = -2550
       and the positive ones 42 * 255 = 10710. The draw spans 13260, their difference, so no sum
       arises that real samples could not produce. */
    for (int16_t& s : sums)
        s = int16_t(extremes ? (rng.Coin() ? -2550 : 10710) : int32_t(rng.Range(0, 13260)) - 2550);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, height, cs, width, 1),
                                        ZelKernelArea(rng, height + 1, js, width + 1, 1)};
    uint32_t results[2];
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({vs, cs, js, width, height, rng.Seed()}),
                     [&](ZelH264DiagonalHalfPelSadKernel* k, std::vector<ZelKernelArea>& a) {
                         /* The harness passes the form it is running, and comparing it with the
                            portable one selects the slot for its return value. The comparison of
                            areas does not cover return values, hence the separate check after it. */
                         results[k == c ? 0 : 1] =
                             k(a[0].Origin(), cs, sums.data() + 2, vs, a[1].Origin(), js, width, height);
                     });
    ASSERT_EQ(results[0], results[1]) << name << " " << form << " SADs";
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264InterMvKernel* c,
                           ZelH264InterMvKernel* v, ZelKernelRandom& rng)
{
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 64, 64, 2), ZelKernelArea(rng, 1, 16, 16, 2)};
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({rng.Seed()}),
                     [&](ZelH264InterMvKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<ZelH264Mv>(), a[1].As<ZelH264Mv>()); });
}

/* The residue kernels share their signature with the inverse transforms (and the 16-bit copies), so
   their trial has a name of its own. */
inline void ZelH264ResidueTrial(const char* name, const char* form, ZelH264ResampleResidueKernel* c,
                                ZelH264ResampleResidueKernel* v, ZelKernelRandom& rng)
{
    const uint32_t n = strstr(name, "8x8") != NULL ? 8 : 4;
    /* These strides count 16-bit samples, while the areas take bytes and get them doubled. The
       output is twice the input each way, so an 8x8 kernel writes 16 rows of 16 samples, 32 bytes
       each. */
    const int32_t ss = int32_t(rng.Range(n, n + 10)), ds = int32_t(rng.Range(2 * n, 2 * n + 10));
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, n, 2 * ss, 2 * n, 2),
                                        ZelKernelArea(rng, 2 * n, 2 * ds, 4 * n, 2)};
    const bool extremes = rng.Range(0, 3) == 0;
    int16_t* src = areas[0].As<int16_t>();
    /* Replaces the block's contents with values in -2048..2047, the domain tried here. This
       happens before the comparison, so both forms see the same bounded input. */
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            src[y * ss + x] =
                int16_t(extremes ? (rng.Coin() ? -2048 : 2047) : int32_t(rng.Range(0, 4095)) - 2048);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({ss, ds, rng.Seed()}),
                     [&](ZelH264ResampleResidueKernel* k, std::vector<ZelKernelArea>& a)
                     { k(a[0].As<int16_t>(), ss, a[1].As<int16_t>(), ds); });
}

/* A parameter set of the 2:1 ratio, from the chroma phase cases the layer set-up produces. */
inline ZelH264ResampleParams ZelH264DrawDyadicParams(ZelKernelRandom& rng)
{
    struct Phase
    {
        int32_t weight[2], step[2];
        uint8_t start;
    };
    /* In each case one of the two steps is 1 and the other 0, so two output samples advance the
       source by one, and the two weights differ by 8. A new case has to keep the step rule to stay
       at the 2:1 ratio. */
    static const Phase kPhases[] = {{{12, 4}, {1, 0}, 0}, {{14, 6}, {1, 0}, 0}, {{10, 2}, {1, 0}, 0},
                                    {{0, 8}, {0, 1}, 1},  {{8, 0}, {1, 0}, 0},  {{2, 10}, {0, 1}, 1},
                                    {{6, 14}, {0, 1}, 0}};
    /* Columns draw from the first four cases alone, while rows may take any of the seven. */
    const Phase& column = kPhases[rng.Range(0, 3)];
    const Phase& row = kPhases[rng.Range(0, 6)];
    ZelH264ResampleParams p;
    /* Clearing the whole set first gives the fields not assigned below a known value, and leaves
       the second luma step at 0 so that luma also moves one source sample for every two written. */
    memset(&p, 0, sizeof(p));
    p.lumaColumnStep[0] = p.lumaRowStep[0] = 1;
    for (int i = 0; i < 2; ++i)
    {
        p.chromaColumnWeight[i] = column.weight[i];
        p.chromaColumnStep[i] = column.step[i];
        p.chromaRowWeight[i] = row.weight[i];
        p.chromaRowStep[i] = row.step[i];
    }
    p.chromaStartColumn = column.start;
    p.chromaStartRow = row.start;
    return p;
}

inline void ZelKernelTrial(const char* name, const char* form, ZelH264ResampleIntraKernel* c,
                           ZelH264ResampleIntraKernel* v, ZelKernelRandom& rng)
{
    const ZelH264ResampleParams params = ZelH264DrawDyadicParams(rng);
    const int32_t ls = int32_t(rng.Range(16, 40)), cs = int32_t(rng.Range(8, 30));
    /* The sources are packed without gaps, 16x16 luma in 256 bytes and 8x8 chroma in 64 each. The
       destinations are planes with strides of their own. */
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 1, 256, 256, 1), ZelKernelArea(rng, 1, 64, 64, 1),
                                        ZelKernelArea(rng, 1, 64, 64, 1),   ZelKernelArea(rng, 16, ls, 16, 1),
                                        ZelKernelArea(rng, 8, cs, 8, 1),    ZelKernelArea(rng, 8, cs, 8, 1)};
    if (rng.Range(0, 3) == 0)
        for (int i = 0; i < 3; ++i)
            for (uint8_t& b : areas[i].bytes)
                b = rng.Coin() ? 0 : 255;
    ZelKernelCompare(
        name, form, areas, c, v,
        ZelKernelArguments_({params.chromaColumnWeight[0], params.chromaRowWeight[0], ls, cs, rng.Seed()}),
        [&](ZelH264ResampleIntraKernel* k, std::vector<ZelKernelArea>& a)
        {
            /* Scratch belongs to one call and is not compared, so the forms may leave different
               intermediate values in it. */
            int16_t scratch[ZEL_H264_RESAMPLE_SCRATCH_VALUES];
            k(&params, scratch, a[0].Origin(), a[1].Origin(), a[2].Origin(), a[3].Origin(), a[4].Origin(),
              a[5].Origin(), ls, cs);
        });
}

#endif
