/*
 * Builds motion-compensated prediction from 8-bit reference planes: luma at quarter-sample
 * positions with a six-tap filter, chroma at eighth-sample positions with bilinear weights. The
 * scalar functions are the plain definition; the SSE2, SSSE3 and AVX2 ones reach the same samples
 * in 16-bit lanes and pass block sizes they lack to another form. Entry points choose by block
 * size, then by fraction, and the macroblock functions split one vector into whole and fractional
 * parts for three planes. Luma kernels expect at least one nonzero fraction and readable samples
 * two before and three after the block in each filtered direction. No state outlives a call.
 */
#include "codecs/H264/ZelH264InterpolationKernels.h"

#include <array>
#include <emmintrin.h>
#include <immintrin.h>
#include <stdlib.h>
#include <string.h>
#include <utility>

// The target attribute lets one function use an instruction set the rest of the build need not
// assume. A helper can be inlined only where the caller's target covers its own, which is why the
// small helpers are tagged too and why AVX2_ functions can use the SSSE3_ ones. Running a tagged
// function needs a processor with that set.
#define SSE2_ __attribute__((target("sse2")))
#define SSSE3_ __attribute__((target("ssse3")))
#define AVX2_ __attribute__((target("avx2")))

namespace
{

uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

// Rounds halves up, as _mm_avg_epu8 does, so the scalar and vector quarter samples agree: 3 and 4
// give (3 + 4 + 1) >> 1 = 4.
uint8_t Avg_(int32_t u, int32_t v)
{
    return uint8_t((u + v + 1) >> 1);
}

/* The unrounded 6-tap sum around p[0] and p[step]. */
int32_t Tap_(const uint8_t* p, ptrdiff_t step)
{
    // The weights add up to 32, and for bytes the sum lies in -2550..10710: the two weights of -5
    // give the lower end, the 1, 20, 20, 1 the upper.
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Unlike Tap_, whose pointer stands on the third of the six inputs, t points at the first. The
// stored sums start two samples early, so the output's own index is already the right start. The
// result reaches hundreds of thousands and needs 32 bits.
int32_t Tap32_(const int32_t* t, ptrdiff_t step)
{
    return t[0] - 5 * t[step] + 20 * t[2 * step] + 20 * t[3 * step] - 5 * t[4 * step] + t[5 * step];
}

// Divides by the filter's weight of 32, rounding to nearest. A flat area of 100 gives the sum
// 3200, and (3200 + 16) >> 5 = 100.
uint8_t Half_(int32_t sum)
{
    return Clip1_((sum + 16) >> 5);
}

// Two passes scale by 32 * 32 = 1024, and the rounding happens once, here, on sums that were never
// rounded before. Filtering already rounded half samples a second time would give other values.
uint8_t Centre_(int32_t sum)
{
    return Clip1_((sum + 512) >> 10);
}

/* Widths and heights up to 27: the first-pass sums fill at most 32 x 32. */
void InterpolateLumaC_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                       uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Holds one of two layouts. With yFrac 2, t[y][c] is the vertical sum at column c - 2; with
    // xFrac 2 and an odd yFrac, t[row][x] is the horizontal sum at row - 2. Both need five entries
    // more than the block in one direction, hence 27 + 5 = 32. The averaging pass at the end reads
    // the sums again.
    int32_t t[32][32];
    // Fraction 1 averages with the sample or half sample on the near side (offset 0), fraction 3
    // with the one on the far side (offset 1).
    const uint32_t kx = xFrac >> 1, ky = yFrac >> 1;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        uint8_t* d = dst + ptrdiff_t(y) * ds;
        // The order of the tests matters: a zero fraction is settled before the value 2 is looked
        // at, so (2, 0) and (0, 2) stay one-pass half samples. With both fractions odd the result
        // is complete here, the mean of the horizontal half sample of row ky and the vertical one
        // of column kx. An xFrac of 2 with an odd yFrac matches no branch and is left to the next
        // loop.
        if (yFrac == 0)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Half_(Tap_(r + x, 1));
        else if (xFrac == 0)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Half_(Tap_(r + x, rs));
        else if (yFrac == 2)
        {
            // Columns -2..width + 2 of vertical sums, the six inputs of the first output through
            // the six of the last.
            for (uint32_t c = 0; c < width + 5; ++c)
                t[y][c] = Tap_(r + c - 2, rs);
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Centre_(Tap32_(&t[y][x], 1));
        }
        else if (xFrac != 2)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Avg_(Half_(Tap_(r + ky * rs + x, 1)), Half_(Tap_(r + x + kx, rs)));
    }
    // This case combines sums down the rows, which a single pass over the output rows cannot
    // supply, so the whole first pass is finished before any output.
    if (xFrac == 2 && yFrac != 0 && yFrac != 2)
    {
        // Row 0 of t is two rows above the block, so output row y takes t[y]..t[y + 5], and the
        // step of 32 is the length of a row of t.
        for (uint32_t row = 0; row < height + 5; ++row)
            for (uint32_t x = 0; x < width; ++x)
                t[row][x] = Tap_(ref + (ptrdiff_t(row) - 2) * rs + x, 1);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                dst[ptrdiff_t(y) * ds + x] = Centre_(Tap32_(&t[y][x], 32));
    }
    /* The averages of the quarter positions, in place. */
    for (uint32_t y = 0; y < height; ++y)
    {
        // Reads the reference again after dst has been written, so the two blocks must not
        // overlap.
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        uint8_t* d = dst + ptrdiff_t(y) * ds;
        for (uint32_t x = 0; x < width; ++x)
        {
            // At most one branch applies. The 2 in the t indices undoes the two extra columns or
            // rows in front: with xFrac 3 and yFrac 2, t[y][x + 3] is the vertical sum at column x
            // + 1. Pure half positions and positions with two odd fractions match none and keep
            // their value.
            if (yFrac == 0 && (xFrac & 1))
                d[x] = Avg_(d[x], r[x + kx]);
            else if (xFrac == 0 && (yFrac & 1))
                d[x] = Avg_(d[x], r[ptrdiff_t(ky) * rs + x]);
            else if (yFrac == 2 && (xFrac & 1))
                d[x] = Avg_(d[x], Half_(t[y][x + 2 + kx]));
            else if (xFrac == 2 && (yFrac & 1))
                d[x] = Avg_(d[x], Half_(t[y + 2 + ky][x]));
        }
    }
}

// Expands the weights (8 - xFrac)(8 - yFrac) and so on into differences from the upper left
// sample. Fractions 2 and 4 with A, B, C, D = 100, 108, 116, 124 give 6400 + 128 + 512 + 0 + 32 =
// 7072, and 7072 >> 6 = 110. One column to the right and one row below the block are read even
// where their weight is zero.
void InterpolateChromaC_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                         uint32_t yFrac, uint32_t width, uint32_t height)
{
    const int32_t fx = int32_t(xFrac), fy = int32_t(yFrac);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = ref + ptrdiff_t(y) * rs;
        const uint8_t* c = a + rs;
        for (uint32_t x = 0; x < width; ++x)
        {
            /* Every partial product fits 16 bits; the sum lies in 32..16352. */
            const int32_t A = a[x], B = a[x + 1], C = c[x], D = c[x + 1];
            const int32_t sum = 64 * A + 8 * fx * (B - A) + 8 * fy * (C - A) + fx * fy * (A - B - C + D) + 32;
            dst[ptrdiff_t(y) * ds + x] = Clip1_(sum >> 6);
        }
    }
}

/* W samples of a row as 16-bit lanes; 4-wide rows are read as 4 bytes or, where noted, 8. */
template <int W, bool kWide = false>
SSE2_ inline __m128i LoadRow_(const uint8_t* p)
{
    // With kWide a 4-wide row also fills the upper four lanes from the bytes beyond it. They are
    // computed along and dropped by StoreRow_<4>, but those bytes must be readable.
    if (W == 8 || kWide)
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    // memcpy reads exactly four bytes and puts no demand on alignment, so nothing past the row is
    // touched.
    int32_t four;
    memcpy(&four, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
}

template <int W>
SSE2_ inline void StoreRow_(uint8_t* p, __m128i lanes)
{
    // The pack saturates signed lanes to 0..255 and so does the work of Clip1_; callers may pass
    // lanes below 0 or above 255. A 4-wide store writes four bytes and leaves the neighbours
    // alone.
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    if (W == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    else
    {
        const int32_t four = _mm_cvtsi128_si32(bytes);
        memcpy(p, &four, 4);
    }
}

template <int W>
void CopyRows_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        memcpy(dst + ptrdiff_t(y) * ds, ref + ptrdiff_t(y) * rs, W);
}

/* One loop per call, chosen by which fractions are zero, so that a zero fraction costs nothing. */
template <int W>
SSE2_ void ChromaSse2Lanes_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                            uint32_t yFrac, uint32_t height)
{
    // The weights of the expanded bilinear form: 8 * fraction is at most 56 and the product at
    // most 49, so each multiplied by a difference of two bytes fits a 16-bit lane.
    const __m128i fx = _mm_set1_epi16(int16_t(xFrac)), fy8 = _mm_set1_epi16(int16_t(8 * yFrac));
    const __m128i fx8 = _mm_set1_epi16(int16_t(8 * xFrac)), fxy = _mm_set1_epi16(int16_t(xFrac * yFrac));
    // Whole positions are copied and read neither the column to the right nor the row below.
    if (xFrac == 0 && yFrac == 0)
    {
        CopyRows_<W>(ref, rs, dst, ds, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = ref + ptrdiff_t(y) * rs;
        const __m128i A = LoadRow_<W>(a);
        __m128i out;
        if (yFrac == 0)
        {
            // The general form divided through by 8: with yFrac 0, (64 A + 8 fx (B - A) + 32) >> 6
            // equals A + ((fx (B - A) + 4) >> 3) exactly. The shift has to be arithmetic, since B
            // - A may be negative.
            const __m128i t =
                _mm_add_epi16(_mm_mullo_epi16(fx, _mm_sub_epi16(LoadRow_<W>(a + 1), A)), _mm_set1_epi16(4));
            out = _mm_add_epi16(A, _mm_srai_epi16(t, 3));
        }
        else if (xFrac == 0)
        {
            // The column to the right is not read here, as the horizontal-only case does not read
            // the row below.
            const __m128i C = LoadRow_<W>(a + rs);
            out = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(A, 6), _mm_mullo_epi16(fy8, _mm_sub_epi16(C, A))),
                              _mm_set1_epi16(32)),
                6);
        }
        else
        {
            /* The partial sums may leave 16 bits on the way; the total, 32..16352, does not. */
            const __m128i B = LoadRow_<W>(a + 1), C = LoadRow_<W>(a + rs), D = LoadRow_<W>(a + rs + 1);
            // These additions must stay the wrapping ones. A partial sum that leaves the range
            // comes back when the remaining terms are added, whereas a saturating add would lose
            // the excess for good.
            __m128i sum = _mm_add_epi16(_mm_slli_epi16(A, 6), _mm_mullo_epi16(fx8, _mm_sub_epi16(B, A)));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(fy8, _mm_sub_epi16(C, A)));
            sum = _mm_add_epi16(
                sum, _mm_mullo_epi16(fxy, _mm_sub_epi16(_mm_sub_epi16(A, B), _mm_sub_epi16(C, D))));
            out = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
        }
        StoreRow_<W>(dst + ptrdiff_t(y) * ds, out);
    }
}

/* Two samples a row in scalar code; with xFrac 0 it runs the vertical loop, which reads the row below
   even when yFrac is 0 too. */
void ChromaSse2Narrow_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                       uint32_t yFrac, uint32_t height)
{
    const int32_t fx = int32_t(xFrac), fy = int32_t(yFrac);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < 2; ++x)
        {
            const uint8_t* a = ref + ptrdiff_t(y) * rs + x;
            // Three spellings of one formula. With xFrac 0 the sample to the right is not read;
            // with yFrac 0 and a nonzero xFrac the row below is not read.
            int32_t v;
            if (xFrac == 0)
                v = (64 * a[0] + 8 * fy * (a[rs] - a[0]) + 32) >> 6;
            else if (yFrac == 0)
                v = a[0] + ((fx * (a[1] - a[0]) + 4) >> 3);
            else
                v = (64 * a[0] + 8 * fx * (a[1] - a[0]) + 8 * fy * (a[rs] - a[0]) +
                     fx * fy * (a[0] - a[1] - a[rs] + a[rs + 1]) + 32) >>
                    6;
            dst[ptrdiff_t(y) * ds + x] = Clip1_(v);
        }
}

SSE2_ void InterpolateChromaSse2_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                  uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Two-wide rows stay scalar and widths other than 2, 4 and 8 take the general loop. The
    // results do not depend on which path is taken.
    if (width == 2)
        ChromaSse2Narrow_(ref, rs, dst, ds, xFrac, yFrac, height);
    else if (width == 4)
        ChromaSse2Lanes_<4>(ref, rs, dst, ds, xFrac, yFrac, height);
    else if (width == 8)
        ChromaSse2Lanes_<8>(ref, rs, dst, ds, xFrac, yFrac, height);
    else
        InterpolateChromaC_(ref, rs, dst, ds, xFrac, yFrac, width, height);
}

/* The four bilinear weights in 16-bit lanes; the 4-wide kernel reads 8 bytes from A and from B. */
template <int W>
SSE2_ void ChromaSse2iLanes_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                             uint32_t yFrac, uint32_t height)
{
    // The weights are never negative and add up to 64, so the sum is at most 64 * 255 + 32 = 16352
    // and fits a signed lane. Fractions 3 and 5 give 15, 9, 25 and 15. Fractions above 7 would
    // wrap, the subtraction being unsigned.
    const __m128i wA = _mm_set1_epi16(int16_t((8 - xFrac) * (8 - yFrac))),
                  wB = _mm_set1_epi16(int16_t(xFrac * (8 - yFrac)));
    const __m128i wC = _mm_set1_epi16(int16_t((8 - xFrac) * yFrac)),
                  wD = _mm_set1_epi16(int16_t(xFrac * yFrac));
    // Each row is loaded once: the lower row of one output becomes the upper row of the next. In
    // total height + 1 rows are read, and the row below the block is read even when yFrac is 0.
    __m128i top = LoadRow_<W, true>(ref), topRight = LoadRow_<W, true>(ref + 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* c = ref + ptrdiff_t(y + 1) * rs;
        const __m128i bottom = LoadRow_<W, true>(c), bottomRight = LoadRow_<W, true>(c + 1);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(top, wA), _mm_mullo_epi16(topRight, wB));
        sum =
            _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(bottom, wC), _mm_mullo_epi16(bottomRight, wD)));
        StoreRow_<W>(dst + ptrdiff_t(y) * ds, _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6));
        top = bottom;
        topRight = bottomRight;
    }
}

SSE2_ void InterpolateChromaSse2i_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                   uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Copied before the kernels are reached, because they load the right column and the row below
    // whatever the fractions are.
    if (xFrac == 0 && yFrac == 0 && (width == 2 || width == 4 || width == 8))
    {
        for (uint32_t y = 0; y < height; ++y)
            memcpy(dst + ptrdiff_t(y) * ds, ref + ptrdiff_t(y) * rs, width);
        return;
    }
    if (width == 4)
        ChromaSse2iLanes_<4>(ref, rs, dst, ds, xFrac, yFrac, height);
    else if (width == 8)
        ChromaSse2iLanes_<8>(ref, rs, dst, ds, xFrac, yFrac, height);
    else if (width == 2)
    {
        const int32_t fx = int32_t(xFrac), fy = int32_t(yFrac);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < 2; ++x)
            {
                const uint8_t* a = ref + ptrdiff_t(y) * rs + x;
                // Needs no clipping: a weighted mean of bytes with weights adding up to 64 stays
                // within 0..255. All four samples are read, those with weight zero included.
                dst[ptrdiff_t(y) * ds + x] = uint8_t(((8 - fx) * (8 - fy) * a[0] + fx * (8 - fy) * a[1] +
                                                      (8 - fx) * fy * a[rs] + fx * fy * a[rs + 1] + 32) >>
                                                     6);
            }
    }
    else
        InterpolateChromaC_(ref, rs, dst, ds, xFrac, yFrac, width, height);
}

inline int32_t Load32_(const uint8_t* p)
{
    int32_t four;
    memcpy(&four, p, 4);
    return four;
}

/* Each output is one multiply-add of its sample pair per row: the pairs (a[x], a[x + 1]) interleaved in
   bytes meet the weights (8 - xFrac, xFrac) scaled by the row's vertical weight; no sum reaches 2^15. */
SSSE3_ inline __m128i ChromaPairs_(const uint8_t* p, bool eight)
{
    // Each 16-bit lane gets a[x] in its low byte and a[x + 1] in its high byte, the order the
    // weight pairs follow. The second load starts one byte on, so nine bytes are read for eight
    // outputs and five for four.
    return eight ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)))
                 : _mm_unpacklo_epi8(_mm_cvtsi32_si128(Load32_(p)),
                                     _mm_cvtsi32_si128(Load32_(p + 1)));
}

SSSE3_ void InterpolateChromaSsse3_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                    uint32_t yFrac, uint32_t width, uint32_t height)
{
    // The two-wide and the fallback path give the same samples as the vector code below, so the
    // caller need not know which one ran.
    if (width == 2)
        return ChromaSse2Narrow_(ref, rs, dst, ds, xFrac, yFrac, height);
    // An odd height is turned away because the 4-wide loop writes two rows a step and would write
    // one row past the block.
    if ((width != 4 && width != 8) || (height & 1) != 0)
        return InterpolateChromaC_(ref, rs, dst, ds, xFrac, yFrac, width, height);
    const auto pairWeights = [xFrac](uint32_t rowWeight)
    {
        // Packs two byte weights into each lane, the one for a[x] low and the one for a[x + 1]
        // high. With xFrac 3 and rowWeight 5 they are 25 and 15, the lane 15 * 256 + 25 = 3865.
        // The largest weight, 64, fits the signed byte that maddubs expects in its second operand.
        return _mm_set1_epi16(int16_t(((xFrac * rowWeight) << 8) | ((8 - xFrac) * rowWeight)));
    };
    const __m128i top = pairWeights(8 - yFrac), bottom = pairWeights(yFrac), round = _mm_set1_epi16(32);
    if (width == 8)
    {
        __m128i above = ChromaPairs_(ref, true);
        for (uint32_t y = 0; y < height; ++y)
        {
            const __m128i below = ChromaPairs_(ref + ptrdiff_t(y + 1) * rs, true);
            // The argument order matters: _mm_maddubs_epi16 takes its first operand as unsigned,
            // the samples, and its second as signed, the weights.
            const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(above, top), _mm_maddubs_epi16(below, bottom));
            // The sum is never negative, so a logical shift does.
            StoreRow_<8>(dst + ptrdiff_t(y) * ds, _mm_srli_epi16(_mm_add_epi16(sum, round), 6));
            above = below;
        }
        return;
    }
    /* Four wide: two rows a register. */
    __m128i above = ChromaPairs_(ref, false);
    // Each step makes rows y and y + 1 from three source rows. The middle row serves twice, as the
    // lower row of the first output and the upper row of the second.
    for (uint32_t y = 0; y < height; y += 2)
    {
        const __m128i middle = ChromaPairs_(ref + ptrdiff_t(y + 1) * rs, false);
        // In the last step this is the row just below the block, the furthest one read.
        const __m128i below = ChromaPairs_(ref + ptrdiff_t(y + 2) * rs, false);
        const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi64(above, middle), top),
                                          _mm_maddubs_epi16(_mm_unpacklo_epi64(middle, below), bottom));
        const __m128i out = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
        StoreRow_<4>(dst + ptrdiff_t(y) * ds, out);
        // The upper half of the register holds row y + 1, moved down because StoreRow_<4> takes
        // the lowest lanes.
        StoreRow_<4>(dst + ptrdiff_t(y + 1) * ds, _mm_srli_si128(out, 8));
        above = below;
    }
}

void InterpolateChromaPairC_(const uint8_t* refCb, const uint8_t* refCr, int32_t rs, uint8_t* dstCb,
                             uint8_t* dstCr, int32_t ds, uint32_t xFrac, uint32_t yFrac, uint32_t width,
                             uint32_t height)
{
    // Both planes share one stride and one pair of fractions, so a single set of weights is valid
    // for both.
    InterpolateChromaC_(refCb, rs, dstCb, ds, xFrac, yFrac, width, height);
    InterpolateChromaC_(refCr, rs, dstCr, ds, xFrac, yFrac, width, height);
}

/* One output row (or two half rows) from the sample pairs of its row and of the row below. */
SSSE3_ inline __m128i ChromaRow_(__m128i above, __m128i below, __m128i top, __m128i bottom)
{
    // The row weights 8 - yFrac and yFrac are already multiplied into top and bottom, so one
    // addition finishes the four-sample mean. The result lies in 0..255 and the later pack changes
    // nothing.
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(above, top), _mm_maddubs_epi16(below, bottom));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
}

/* The pairs of a 4-wide row of both planes: Cb in the low half, Cr in the high half. */
SSSE3_ inline __m128i ChromaPairsOfBoth_(const uint8_t* cb, const uint8_t* cr)
{
    return _mm_unpacklo_epi64(ChromaPairs_(cb, false), ChromaPairs_(cr, false));
}

/* The SSSE3 form's arithmetic for both planes at once: the weights are set up once, 8-wide rows of the
   two planes share the loop and 4-wide rows of Cb and Cr share a register. */
SSSE3_ void InterpolateChromaPairSsse3_(const uint8_t* refCb, const uint8_t* refCr, int32_t rs,
                                        uint8_t* dstCb, uint8_t* dstCr, int32_t ds, uint32_t xFrac,
                                        uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Other widths go through the single-plane form, once a plane. The 4- and 8-wide loops below
    // write one row of each plane a step and so, unlike the single-plane 4-wide loop, take odd
    // heights as well.
    if (width != 4 && width != 8)
    {
        InterpolateChromaSsse3_(refCb, rs, dstCb, ds, xFrac, yFrac, width, height);
        InterpolateChromaSsse3_(refCr, rs, dstCr, ds, xFrac, yFrac, width, height);
        return;
    }
    const auto pairWeights = [xFrac](uint32_t rowWeight)
    { return _mm_set1_epi16(int16_t(((xFrac * rowWeight) << 8) | ((8 - xFrac) * rowWeight))); };
    const __m128i top = pairWeights(8 - yFrac), bottom = pairWeights(yFrac);
    if (width == 8)
    {
        // The rows above are carried over from one step to the next for both planes, so each
        // source row is loaded and interleaved once.
        __m128i aboveCb = ChromaPairs_(refCb, true), aboveCr = ChromaPairs_(refCr, true);
        for (uint32_t y = 0; y < height; ++y)
        {
            const ptrdiff_t below = ptrdiff_t(y + 1) * rs;
            const __m128i belowCb = ChromaPairs_(refCb + below, true),
                          belowCr = ChromaPairs_(refCr + below, true);
            StoreRow_<8>(dstCb + ptrdiff_t(y) * ds, ChromaRow_(aboveCb, belowCb, top, bottom));
            StoreRow_<8>(dstCr + ptrdiff_t(y) * ds, ChromaRow_(aboveCr, belowCr, top, bottom));
            aboveCb = belowCb;
            aboveCr = belowCr;
        }
        return;
    }
    __m128i above = ChromaPairsOfBoth_(refCb, refCr);
    for (uint32_t y = 0; y < height; ++y)
    {
        const ptrdiff_t below = ptrdiff_t(y + 1) * rs;
        const __m128i next = ChromaPairsOfBoth_(refCb + below, refCr + below);
        // Cb and Cr go through the same arithmetic side by side: the lower four lanes belong to
        // Cb, the upper four to Cr.
        const __m128i out = ChromaRow_(above, next, top, bottom);
        StoreRow_<4>(dstCb + ptrdiff_t(y) * ds, out);
        StoreRow_<4>(dstCr + ptrdiff_t(y) * ds, _mm_srli_si128(out, 8));
        above = next;
    }
}

/* Luma in 16-bit lanes. First-pass sums carry 16 already (t' = t + 16), so a half sample is the
   saturated t' >> 5 and the centre combination supplies the 512 of j from them. */

/* W bytes (4 or 8) of a row widened to lanes; the 4-wide kernels read exactly four. */
template <int W>
SSE2_ inline __m128i Bytes_(const uint8_t* p)
{
    return LoadRow_<W>(p);
}

/* t' of a row's (step 1) or a column's (step = stride) six-tap sums for W outputs. */
template <int W>
SSE2_ inline __m128i Tap16_(const uint8_t* p, ptrdiff_t step)
{
    // The six inputs are added in pairs of equal weight, which bytes widened to 16 bits can do
    // freely: the largest intermediate, outer + 20 centre, is 510 + 10200 = 10710. The finished t'
    // lies in -2534..10726.
    const __m128i outer = _mm_add_epi16(Bytes_<W>(p - 2 * step), Bytes_<W>(p + 3 * step));
    const __m128i near = _mm_add_epi16(Bytes_<W>(p - step), Bytes_<W>(p + 2 * step));
    const __m128i centre = _mm_add_epi16(Bytes_<W>(p), Bytes_<W>(p + step));
    /* outer - 5 near + 20 centre + 16 */
    const __m128i fiveNear = _mm_add_epi16(near, _mm_slli_epi16(near, 2));
    // Multiplies by shifting and adding: 16 + 4 = 20 here and 4 + 1 = 5 above.
    const __m128i twentyCentre = _mm_add_epi16(_mm_slli_epi16(centre, 4), _mm_slli_epi16(centre, 2));
    return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(outer, twentyCentre), fiveNear), _mm_set1_epi16(16));
}

// The 16 for rounding is already in t', so the shift alone rounds. The result runs from -80 to 335
// and still has to be saturated when it is packed.
SSE2_ inline __m128i HalfOf_(__m128i t)
{
    return _mm_srai_epi16(t, 5);
}

/* j from six t' values of one output. The assembly-level form clamps s2, the intrinsic one
   saturates v; both give the exact 32-bit result. */
template <bool kClamp>
SSE2_ inline __m128i CentreOf_(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5)
{
    // Divides in stages to stay in 16 bits: w is (s0 - 5 s1 + 20 s2) / 16 and the last shift
    // divides by 64 more. The biases of the t' cancel in the differences, and the 32 left in s2
    // becomes the rounding half of the last shift. A flat 100 gives t' = 3216, each s = 6432, u =
    // v = 0, and 6432 >> 6 = 100.
    const __m128i s0 = _mm_add_epi16(t0, t5), s1 = _mm_add_epi16(t1, t4);
    __m128i s2 = _mm_add_epi16(t2, t3);
    // The limits keep v within 16 bits. The sums lie in -5068..21452 and u in -6630..6630, so v is
    // at most 21069 + 5068 + 6630 = 32767 and at least -4686 - 21452 - 6630 = -32768. Clamping
    // does not change the sample: with s2 at or past a limit, j is already beyond 255 or below 0
    // and is saturated by the pack.
    if (kClamp)
        s2 = _mm_min_epi16(_mm_max_epi16(s2, _mm_set1_epi16(-4686)), _mm_set1_epi16(21069));
    const __m128i u = _mm_srai_epi16(_mm_sub_epi16(s0, s1), 2);
    // The differences themselves fit; only adding u can overflow. Saturating there is harmless for
    // the same reason as the clamp, since v overflows only for values of s2 that push j outside
    // the byte range.
    const __m128i v =
        kClamp ? _mm_add_epi16(u, _mm_sub_epi16(s2, s1)) : _mm_adds_epi16(u, _mm_sub_epi16(s2, s1));
    const __m128i w = _mm_add_epi16(_mm_srai_epi16(v, 2), s2);
    return _mm_srai_epi16(w, 6);
}

/* Lanes to W bytes, saturated, optionally averaged (rounding up) with W bytes of a row. */
template <int W>
SSE2_ inline void PutLanes_(uint8_t* d, __m128i lanes)
{
    StoreRow_<W>(d, lanes);
}

template <int W>
SSE2_ inline void PutAverage_(uint8_t* d, __m128i lanes, __m128i other)
{
    // Both inputs are saturated to bytes before they are averaged, and the order counts. Lanes of
    // 300 and 100 must give (255 + 100 + 1) >> 1 = 178, while averaging first would give 200.
    const __m128i a = _mm_packus_epi16(lanes, lanes), b = _mm_packus_epi16(other, other);
    // StoreRow_ takes lanes, so the averaged bytes are widened again; its pack then changes
    // nothing.
    StoreRow_<W>(d, _mm_unpacklo_epi8(_mm_avg_epu8(a, b), _mm_setzero_si128()));
}

/* SSE2: five kernels per width, first-pass sums kept in private arrays. W is 4 or 8; the 16-wide
   kernels run two groups of 8 (the horizontal one loads 16 bytes at a time). */
template <int W>
SSE2_ void LumaSse2Horizontal_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                               uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        const __m128i b = HalfOf_(Tap16_<W>(r, 1));
        // Quarter positions average the half sample with the nearer whole sample: r[x] for xFrac
        // 1, r[x + 1] for xFrac 3.
        if (xFrac & 1)
            PutAverage_<W>(dst + ptrdiff_t(y) * ds, b, Bytes_<W>(r + (xFrac >> 1)));
        else
            PutLanes_<W>(dst + ptrdiff_t(y) * ds, b);
    }
}

SSE2_ void LumaSse2Horizontal16_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                 uint32_t height)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        __m128i v[6];
        // Six unaligned loads, each shifted by one sample, give the filter inputs of sixteen
        // outputs. They cover columns -2..18, exactly the 16 + 5 samples the filter needs.
        for (int k = 0; k < 6; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k - 2));
        __m128i half[2];
        // The same sums as Tap16_, taken from the lower eight bytes of the loaded vectors first
        // and then from the upper eight.
        for (int h = 0; h < 2; ++h)
        {
            __m128i x[6];
            for (int k = 0; k < 6; ++k)
                x[k] = h == 0 ? _mm_unpacklo_epi8(v[k], zero) : _mm_unpackhi_epi8(v[k], zero);
            const __m128i outer = _mm_add_epi16(x[0], x[5]), near = _mm_add_epi16(x[1], x[4]);
            const __m128i centre = _mm_add_epi16(x[2], x[3]);
            const __m128i t =
                _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(outer, _mm_add_epi16(_mm_slli_epi16(centre, 4),
                                                                               _mm_slli_epi16(centre, 2))),
                                            _mm_add_epi16(near, _mm_slli_epi16(near, 2))),
                              _mm_set1_epi16(16));
            half[h] = HalfOf_(t);
        }
        // Packing puts the two halves back in order and clips them, so the average below works on
        // finished half samples.
        __m128i out = _mm_packus_epi16(half[0], half[1]);
        if (xFrac & 1)
            out = _mm_avg_epu8(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (xFrac >> 1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t(y) * ds), out);
    }
}

template <int W>
SSE2_ void LumaSse2Vertical_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t yFrac,
                             uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        const __m128i h = HalfOf_(Tap16_<W>(r, rs));
        // yFrac 1 averages with the sample of the same row, yFrac 3 with the one a row below.
        if (yFrac & 1)
            PutAverage_<W>(dst + ptrdiff_t(y) * ds, h, Bytes_<W>(r + ptrdiff_t(yFrac >> 1) * rs));
        else
            PutLanes_<W>(dst + ptrdiff_t(y) * ds, h);
    }
}

/* yFrac 2: vertical sums over the W + 5 columns -2..W + 2 (groups of W ending at column W + 2, so
   nothing right of it is read), then the horizontal combination; i and k add h of column kx. */
template <int W>
SSE2_ void LumaSse2CentreRow_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                              uint32_t height)
{
    // Column c of the sums is kept at index c + 2. A store writes eight lanes whatever W is; the
    // last one starts at index 5 and ends at 12, and the loads below reach no further.
    int16_t sums[32];
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        // For W = 4 the groups start at columns -2, 2 and 3, for W = 8 at -2 and 3. They must run
        // upwards: with W = 4 a store also leaves four lanes without samples behind its group, and
        // the next group overwrites those that are needed.
        for (int32_t c = -2;; c += W)
        {
            /* The last group starts at column 3 and ends at W + 2. */
            const int32_t at = c > 3 ? 3 : c;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + (at + 2)), Tap16_<W>(r + at, rs));
            if (at >= 3)
                break;
        }
        __m128i t[6];
        // Six overlapping loads, each one column on, line up the six inputs of every output in the
        // same lane.
        for (int k = 0; k < 6; ++k)
            t[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k));
        const __m128i j = CentreOf_<true>(t[0], t[1], t[2], t[3], t[4], t[5]);
        // t[2] starts at column 0 and t[3] at column 1, so the vertical half sample is had from
        // the stored sums without filtering again.
        if (xFrac & 1)
            PutAverage_<W>(dst + ptrdiff_t(y) * ds, j, HalfOf_(t[2 + (xFrac >> 1)]));
        else
            PutLanes_<W>(dst + ptrdiff_t(y) * ds, j);
    }
}

/* xFrac 2: horizontal sums of the height + 5 rows -2..height + 2, then the vertical combination; f
   and q add b of row ky. */
template <int W>
SSE2_ void LumaSse2CentreColumn_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t yFrac,
                                 uint32_t height)
{
    // Room for sixteen output rows and the five extra ones; this array is why InterpolateLumaSse2_
    // sends taller blocks to the scalar form.
    __m128i rows[16 + 5];
    for (uint32_t k = 0; k < height + 5; ++k)
        rows[k] = Tap16_<W>(ref + (ptrdiff_t(k) - 2) * rs, 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        // Output row y uses rows[y]..rows[y + 5], the sums of source rows y - 2..y + 3. No sum is
        // computed twice.
        const __m128i* t = rows + y;
        const __m128i j = CentreOf_<true>(t[0], t[1], t[2], t[3], t[4], t[5]);
        if (yFrac & 1)
            PutAverage_<W>(dst + ptrdiff_t(y) * ds, j, HalfOf_(t[2 + (yFrac >> 1)]));
        else
            PutLanes_<W>(dst + ptrdiff_t(y) * ds, j);
    }
}

template <int W>
SSE2_ void LumaSse2Diagonal_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                             uint32_t yFrac, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        // Both fractions are odd here. For xFrac 3 and yFrac 1 the horizontal half sample comes
        // from row y and the vertical one from column x + 1; neither needs the centre sample.
        const __m128i b = HalfOf_(Tap16_<W>(r + ptrdiff_t(yFrac >> 1) * rs, 1));
        const __m128i h = HalfOf_(Tap16_<W>(r + (xFrac >> 1), rs));
        PutAverage_<W>(dst + ptrdiff_t(y) * ds, b, h);
    }
}

template <int W>
SSE2_ void LumaSse2Width_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                          uint32_t yFrac, uint32_t height)
{
    // The zero tests have to come first, since fractions (2, 0) and (0, 2) need one pass only. The
    // centre position (2, 2) goes to the row kernel, where an even xFrac skips the average.
    if (yFrac == 0)
        LumaSse2Horizontal_<W>(ref, rs, dst, ds, xFrac, height);
    else if (xFrac == 0)
        LumaSse2Vertical_<W>(ref, rs, dst, ds, yFrac, height);
    else if (yFrac == 2)
        LumaSse2CentreRow_<W>(ref, rs, dst, ds, xFrac, height);
    else if (xFrac == 2)
        LumaSse2CentreColumn_<W>(ref, rs, dst, ds, yFrac, height);
    else
        LumaSse2Diagonal_<W>(ref, rs, dst, ds, xFrac, yFrac, height);
}

SSE2_ void InterpolateLumaSse2_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Other widths and heights above 16 go to the scalar form. A 16-wide block runs as two 8-wide
    // columns, except in the horizontal case, which has a kernel of its own.
    if (height > 16 || (width != 4 && width != 8 && width != 16))
        InterpolateLumaC_(ref, rs, dst, ds, xFrac, yFrac, width, height);
    else if (width == 4)
        LumaSse2Width_<4>(ref, rs, dst, ds, xFrac, yFrac, height);
    else if (width == 16 && yFrac == 0)
        LumaSse2Horizontal16_(ref, rs, dst, ds, xFrac, height);
    else
        for (uint32_t x = 0; x < width; x += 8)
            LumaSse2Width_<8>(ref + x, rs, dst + x, ds, xFrac, yFrac, height);
}

/* SSE2i: one kernel per position, the fraction a template parameter, sliding windows of rows in
   registers and no height limit. j always comes from horizontal sums combined down the rows. */
template <int W, int XF, int YF>
SSE2_ void LumaSse2iKernel_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t height)
{
    // Writes nothing for the whole-sample position, so a caller with two zero fractions must copy
    // the block itself.
    if (XF == 0 && YF == 0)
        return;
    // True where the centre sample j takes part. It is a compile-time constant like kx and ky, so
    // each instance keeps only its own path.
    constexpr bool kCentre = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    constexpr int kx = XF >> 1, ky = YF >> 1;
    __m128i window[6];
    // Rows -2..2 go into entries 1..5, because the loop begins by moving the entries down one
    // place.
    if (kCentre)
        for (int k = 0; k < 5; ++k)
            window[k + 1] = Tap16_<W>(ref + ptrdiff_t(k - 2) * rs, 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        uint8_t* d = dst + ptrdiff_t(y) * ds;
        __m128i value, other = _mm_setzero_si128();
        bool average = true;
        if (kCentre)
        {
            // After the move and the new row, window[k] holds the horizontal sums of row y - 2 +
            // k. One row is filtered per output row, however tall the block is.
            for (int k = 0; k < 5; ++k)
                window[k] = window[k + 1];
            window[5] = Tap16_<W>(r + 3 * ptrdiff_t(rs), 1);
            value = CentreOf_<false>(window[0], window[1], window[2], window[3], window[4], window[5]);
            // Position (2, 2) is j alone. With YF 2 the partner is a vertical half sample, which
            // the window of horizontal sums does not hold, so it is filtered separately; otherwise
            // it is the horizontal half sample of row y + ky, taken from the window.
            if (XF == 2 && YF == 2)
                average = false;
            else if (YF == 2)
                other = HalfOf_(Tap16_<W>(r + kx, rs));
            else
                other = HalfOf_(window[2 + ky]);
        }
        else if (YF == 0)
        {
            value = HalfOf_(Tap16_<W>(r, 1));
            // Fraction 2 is the half sample itself; other is loaded but left unused.
            average = XF != 2;
            other = Bytes_<W>(r + kx);
        }
        else if (XF == 0)
        {
            value = HalfOf_(Tap16_<W>(r, rs));
            average = YF != 2;
            other = Bytes_<W>(r + ptrdiff_t(ky) * rs);
        }
        else
        {
            // Both fractions odd: the horizontal half sample of row y + ky averaged with the
            // vertical one of column x + kx.
            value = HalfOf_(Tap16_<W>(r + ptrdiff_t(ky) * rs, 1));
            other = HalfOf_(Tap16_<W>(r + kx, rs));
        }
        if (average)
            PutAverage_<W>(d, value, other);
        else
            PutLanes_<W>(d, value);
    }
}

typedef void LumaPositionKernel_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t height);

template <int W, int... kPositions>
constexpr std::array<LumaPositionKernel_*, 16> LumaTable_(std::integer_sequence<int, kPositions...>)
{
    // Entry n serves xFrac = n & 3 and yFrac = n >> 2, so entry 9 is xFrac 1, yFrac 2. The lookups
    // build the same index as xFrac + 4 * yFrac, and the two must change together.
    return {LumaSse2iKernel_<W, (kPositions & 3), (kPositions >> 2)>...};
}

constexpr auto kLumaSse2i4_ = LumaTable_<4>(std::make_integer_sequence<int, 16>());
constexpr auto kLumaSse2i8_ = LumaTable_<8>(std::make_integer_sequence<int, 16>());

SSE2_ void InterpolateLumaSse2i_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                 uint32_t yFrac, uint32_t width, uint32_t height)
{
    // Both fractions must lie in 0..3; the index is not checked against the sixteen entries.
    const uint32_t position = xFrac + 4 * yFrac;
    if (width == 4)
        kLumaSse2i4_[position](ref, rs, dst, ds, height);
    else if (width == 8 || width == 16)
        for (uint32_t x = 0; x < width; x += 8)
            kLumaSse2i8_[position](ref + x, rs, dst + x, ds, height);
    else
        InterpolateLumaC_(ref, rs, dst, ds, xFrac, yFrac, width, height);
}

/* AVX2: the SSE2i kernels' arithmetic on the sixteen lanes of a 16-wide row, so that a macroblock's
   row is one pass; narrower blocks take the SSE2i kernels, the quicker SSE2 form there. */
AVX2_ inline __m256i Bytes16_(const uint8_t* p)
{
    // The widening keeps the samples in order across the two 128-bit halves, so lane k is column
    // k, which Pack16_ relies on.
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AVX2_ inline __m256i Tap16x16_(const uint8_t* p, ptrdiff_t step)
{
    const __m256i outer = _mm256_add_epi16(Bytes16_(p - 2 * step), Bytes16_(p + 3 * step));
    const __m256i near = _mm256_add_epi16(Bytes16_(p - step), Bytes16_(p + 2 * step));
    const __m256i centre = _mm256_add_epi16(Bytes16_(p), Bytes16_(p + step));
    const __m256i fiveNear = _mm256_add_epi16(near, _mm256_slli_epi16(near, 2));
    const __m256i twentyCentre = _mm256_add_epi16(_mm256_slli_epi16(centre, 4), _mm256_slli_epi16(centre, 2));
    return _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(outer, twentyCentre), fiveNear),
                            _mm256_set1_epi16(16));
}

AVX2_ inline __m256i HalfOf16_(__m256i t)
{
    return _mm256_srai_epi16(t, 5);
}

AVX2_ inline __m256i CentreOf16_(__m256i t0, __m256i t1, __m256i t2, __m256i t3, __m256i t4, __m256i t5)
{
    // The same staged division as CentreOf_ without the clamp; the saturating addition of v takes
    // its place.
    const __m256i s0 = _mm256_add_epi16(t0, t5), s1 = _mm256_add_epi16(t1, t4), s2 = _mm256_add_epi16(t2, t3);
    const __m256i u = _mm256_srai_epi16(_mm256_sub_epi16(s0, s1), 2);
    const __m256i v = _mm256_adds_epi16(u, _mm256_sub_epi16(s2, s1));
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(v, 2), s2), 6);
}

AVX2_ inline __m128i Pack16_(__m256i lanes)
{
    // Packs the two halves with the 128-bit instruction, which keeps the sixteen samples in order.
    // The 256-bit pack works within each half and would need a permutation afterwards.
    return _mm_packus_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

template <int XF, int YF>
AVX2_ void LumaAvx2Kernel_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t height)
{
    if (XF == 0 && YF == 0)
        return;
    constexpr bool kCentre = (XF == 2 && YF != 0) || (YF == 2 && XF != 0);
    constexpr int kx = XF >> 1, ky = YF >> 1;
    // The same sliding window as in the SSE2i kernel: five rows are filtered ahead and each output
    // row adds the row three below it.
    __m256i window[6];
    if (kCentre)
        for (int k = 0; k < 5; ++k)
            window[k + 1] = Tap16x16_(ref + ptrdiff_t(k - 2) * rs, 1);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        __m128i value, other;
        bool average = true;
        if (kCentre)
        {
            for (int k = 0; k < 5; ++k)
                window[k] = window[k + 1];
            window[5] = Tap16x16_(r + 3 * ptrdiff_t(rs), 1);
            // Values are packed to bytes at once, so the average at the end sees clipped samples,
            // as PutAverage_ does.
            value = Pack16_(CentreOf16_(window[0], window[1], window[2], window[3], window[4], window[5]));
            // At (2, 2) other takes value only so that it is set; average is false and the store
            // uses value alone.
            if (XF == 2 && YF == 2)
                average = false, other = value;
            else if (YF == 2)
                other = Pack16_(HalfOf16_(Tap16x16_(r + kx, rs)));
            else
                other = Pack16_(HalfOf16_(window[2 + ky]));
        }
        else if (YF == 0)
        {
            value = Pack16_(HalfOf16_(Tap16x16_(r, 1)));
            average = XF != 2;
            other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + kx));
        }
        else if (XF == 0)
        {
            value = Pack16_(HalfOf16_(Tap16x16_(r, rs)));
            average = YF != 2;
            other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + ptrdiff_t(ky) * rs));
        }
        else
        {
            value = Pack16_(HalfOf16_(Tap16x16_(r + ptrdiff_t(ky) * rs, 1)));
            other = Pack16_(HalfOf16_(Tap16x16_(r + kx, rs)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t(y) * ds),
                         average ? _mm_avg_epu8(value, other) : value);
    }
}

template <int... kPositions>
constexpr std::array<LumaPositionKernel_*, 16> LumaAvx2Table_(std::integer_sequence<int, kPositions...>)
{
    return {LumaAvx2Kernel_<(kPositions & 3), (kPositions >> 2)>...};
}

constexpr auto kLumaAvx2_ = LumaAvx2Table_(std::make_integer_sequence<int, 16>());

/* 8-wide blocks two rows a register, row y in the low lane and y + 1 in the high one, for the positions
   without a centre sample: those need only the six-tap sums of their own rows or columns. */
AVX2_ inline __m256i RowPair8_(const uint8_t* p, ptrdiff_t rs)
{
    // Loads exactly eight bytes from each row, so nothing right of the filter's reach is read.
    return _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + rs))));
}

AVX2_ inline __m256i TapPair8_(const uint8_t* p, ptrdiff_t step, ptrdiff_t rs)
{
    // step is the direction of the filter and rs the distance between the paired rows. For
    // vertical filtering they are equal, and each half still filters its own column of six rows.
    const __m256i outer = _mm256_add_epi16(RowPair8_(p - 2 * step, rs), RowPair8_(p + 3 * step, rs));
    const __m256i near = _mm256_add_epi16(RowPair8_(p - step, rs), RowPair8_(p + 2 * step, rs));
    const __m256i centre = _mm256_add_epi16(RowPair8_(p, rs), RowPair8_(p + step, rs));
    const __m256i fiveNear = _mm256_add_epi16(near, _mm256_slli_epi16(near, 2));
    const __m256i twentyCentre = _mm256_add_epi16(_mm256_slli_epi16(centre, 4), _mm256_slli_epi16(centre, 2));
    return _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(outer, twentyCentre), fiveNear),
                            _mm256_set1_epi16(16));
}

/* The two rows' lanes as 16 bytes: row y, then row y + 1. */
AVX2_ inline __m128i PackPair8_(__m256i lanes)
{
    // The 256-bit pack works within each half, leaving row y in the lowest eight bytes of the
    // first half and row y + 1 in those of the second; the unpack joins them.
    const __m256i bytes = _mm256_packus_epi16(lanes, lanes);
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

template <int XF, int YF>
AVX2_ void LumaAvx2Pair8_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t height)
{
    constexpr int kx = XF >> 1, ky = YF >> 1;
    const ptrdiff_t s = rs;
    // Two rows are written a step, so the height must be even; InterpolateLumaAvx2_ sees to that.
    for (uint32_t y = 0; y < height; y += 2)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * s;
        __m128i value, other;
        bool average = true;
        if (YF == 0)
        {
            value = PackPair8_(HalfOf16_(TapPair8_(r, 1, s)));
            average = XF != 2;
            other = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + kx)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + kx + s)));
        }
        else if (XF == 0)
        {
            value = PackPair8_(HalfOf16_(TapPair8_(r, s, s)));
            average = YF != 2;
            // The whole-sample rows of the two outputs: rows y and y + 1 for YF 1, rows y + 1 and
            // y + 2 for YF 3.
            other = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + ky * s)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + (ky + 1) * s)));
        }
        else
        {
            value = PackPair8_(HalfOf16_(TapPair8_(r + ky * s, 1, s)));
            other = PackPair8_(HalfOf16_(TapPair8_(r + kx, s, s)));
        }
        const __m128i out = average ? _mm_avg_epu8(value, other) : value;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(y) * ds), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(y + 1) * ds),
                         _mm_unpackhi_epi64(out, out));
    }
}

/* The SSE2i kernel where a centre sample is needed or the height is odd. */
template <int... kPositions>
constexpr std::array<LumaPositionKernel_*, 16> LumaAvx2Pair8Table_(std::integer_sequence<int, kPositions...>)
{
    // Position 6 (xFrac 2, yFrac 1) needs the centre sample and takes the SSE2i kernel, position 5
    // (1, 1) the paired one. Position 0 also takes the SSE2i kernel, which writes nothing.
    return {((kPositions & 3) == 2 && (kPositions >> 2) != 0) ||
                    ((kPositions >> 2) == 2 && (kPositions & 3) != 0) || kPositions == 0
                ? kLumaSse2i8_[kPositions]
                : LumaAvx2Pair8_<(kPositions & 3), (kPositions >> 2)>...};
}

constexpr auto kLumaAvx2Pair8_ = LumaAvx2Pair8Table_(std::make_integer_sequence<int, 16>());

AVX2_ void InterpolateLumaAvx2_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac,
                                uint32_t yFrac, uint32_t width, uint32_t height)
{
    // An 8-wide block of odd height goes to the SSE2i form, as do the remaining widths, which that
    // form in turn passes to the scalar one if it has no kernel for them.
    if (width == 16)
        kLumaAvx2_[xFrac + 4 * yFrac](ref, rs, dst, ds, height);
    else if (width == 8 && (height & 1) == 0)
        kLumaAvx2Pair8_[xFrac + 4 * yFrac](ref, rs, dst, ds, height);
    else
        InterpolateLumaSse2i_(ref, rs, dst, ds, xFrac, yFrac, width, height);
}

/* A whole macroblock from one vector: the reference is looked up once, the luma fraction picks its
   kernel and the chroma eighths their bilinear weights for both planes, and whole samples are copied. */
void InterpolateMb16x16C_(const uint8_t* refY, int32_t rsY, const uint8_t* refCb, const uint8_t* refCr,
                          int32_t rsC, uint8_t* dstY, int32_t dsY, uint8_t* dstCb, uint8_t* dstCr,
                          int32_t dsC, int32_t mvx, int32_t mvy)
{
    // The arithmetic shift rounds down, so the fraction left over is never negative: mvx -5
    // becomes -2 whole samples and 3 quarters, -8 + 3 = -5.
    const uint8_t* y = refY + ptrdiff_t(mvy >> 2) * rsY + (mvx >> 2);
    // Whole vectors must be copied here, because the luma kernels do not copy at fraction (0, 0).
    if (((mvx | mvy) & 3) != 0)
        InterpolateLumaC_(y, rsY, dstY, dsY, uint32_t(mvx & 3), uint32_t(mvy & 3), 16, 16);
    else
        CopyRows_<16>(y, rsY, dstY, dsY, 16);
    // The 8x8 chroma planes have half the luma resolution, so the same vector counts in eighths of
    // a chroma sample. This needs a test of its own: mvx 4 is one whole luma sample but half a
    // chroma sample.
    const ptrdiff_t c = ptrdiff_t(mvy >> 3) * rsC + (mvx >> 3);
    if (((mvx | mvy) & 7) != 0)
        InterpolateChromaPairC_(refCb + c, refCr + c, rsC, dstCb, dstCr, dsC, uint32_t(mvx & 7),
                                uint32_t(mvy & 7), 8, 8);
    else
    {
        CopyRows_<8>(refCb + c, rsC, dstCb, dsC, 8);
        CopyRows_<8>(refCr + c, rsC, dstCr, dsC, 8);
    }
}

/* Four rows a step from pointers that advance: every address is a base plus 0, 1, 2 or 3 strides. */
SSE2_ inline void CopyLuma16x16_(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds)
{
    const ptrdiff_t s = ss, d = ds, s3 = 3 * s, d3 = 3 * d;
    for (int32_t y = 0; y < 16; y += 4, src += 4 * s, dst += 4 * d)
    {
        // Unaligned loads and stores, since a vector can point the source at any column.
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * s));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + d), r1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * d), r2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + d3), r3);
    }
}

SSE2_ inline void CopyChroma8x8_(const uint8_t* cb, const uint8_t* cr, int32_t ss, uint8_t* dstCb,
                                 uint8_t* dstCr, int32_t ds)
{
    const ptrdiff_t s = ss, d = ds;
    for (int32_t y = 0; y < 8; y += 2, cb += 2 * s, cr += 2 * s, dstCb += 2 * d, dstCr += 2 * d)
    {
        const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
        const __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + s));
        const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
        const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + s));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb), b0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb + d), b1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr), r0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr + d), r1);
    }
}

SSSE3_ void InterpolateMb16x16Ssse3_(const uint8_t* refY, int32_t rsY, const uint8_t* refCb,
                                     const uint8_t* refCr, int32_t rsC, uint8_t* dstY, int32_t dsY,
                                     uint8_t* dstCb, uint8_t* dstCr, int32_t dsC, int32_t mvx, int32_t mvy)
{
    const uint8_t* y = refY + ptrdiff_t(mvy >> 2) * rsY + (mvx >> 2);
    // The luma part uses the SSE2 kernels; only the chroma pair uses SSSE3 instructions. A height
    // of 16 is the most those luma kernels take.
    if (((mvx | mvy) & 3) != 0)
        InterpolateLumaSse2_(y, rsY, dstY, dsY, uint32_t(mvx & 3), uint32_t(mvy & 3), 16, 16);
    else
        CopyLuma16x16_(y, rsY, dstY, dsY);
    const ptrdiff_t c = ptrdiff_t(mvy >> 3) * rsC + (mvx >> 3);
    if (((mvx | mvy) & 7) != 0)
        InterpolateChromaPairSsse3_(refCb + c, refCr + c, rsC, dstCb, dstCr, dsC, uint32_t(mvx & 7),
                                    uint32_t(mvy & 7), 8, 8);
    else
        CopyChroma8x8_(refCb + c, refCr + c, rsC, dstCb, dstCr, dsC);
}

/* Cb in the low lane, Cr in the high one: one multiply-add a row pair for both planes. */
AVX2_ void ChromaPair8x8Avx2_(const uint8_t* refCb, const uint8_t* refCr, int32_t rs, uint8_t* dstCb,
                              uint8_t* dstCr, int32_t ds, uint32_t xFrac, uint32_t yFrac)
{
    // The same weight pairs as in the SSSE3 form, spread over both halves of the register, as Cb
    // and Cr share the fractions.
    const auto pairWeight = [xFrac](uint32_t rowWeight)
    { return int16_t(((xFrac * rowWeight) << 8) | ((8 - xFrac) * rowWeight)); };
    const __m256i top = _mm256_set1_epi16(pairWeight(8 - yFrac)),
                  bottom = _mm256_set1_epi16(pairWeight(yFrac));
    const __m256i round = _mm256_set1_epi16(32);
    // _mm256_set_m128i takes the high half first, so Cr comes first in the call and Cb ends up in
    // the low half. The loads below and the stores depend on that order.
    __m256i above = _mm256_set_m128i(ChromaPairs_(refCr, true), ChromaPairs_(refCb, true));
    for (uint32_t y = 0; y < 8; ++y)
    {
        const ptrdiff_t next = ptrdiff_t(y + 1) * rs;
        const __m256i below =
            _mm256_set_m128i(ChromaPairs_(refCr + next, true), ChromaPairs_(refCb + next, true));
        const __m256i sum =
            _mm256_add_epi16(_mm256_maddubs_epi16(above, top), _mm256_maddubs_epi16(below, bottom));
        const __m256i out = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
        // The pack stays within each half, which suits here: the lowest eight bytes of a half are
        // one plane's finished row.
        const __m256i bytes = _mm256_packus_epi16(out, out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb + ptrdiff_t(y) * ds),
                         _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr + ptrdiff_t(y) * ds),
                         _mm256_extracti128_si256(bytes, 1));
        above = below;
    }
}

AVX2_ void InterpolateMb16x16Avx2_(const uint8_t* refY, int32_t rsY, const uint8_t* refCb,
                                   const uint8_t* refCr, int32_t rsC, uint8_t* dstY, int32_t dsY,
                                   uint8_t* dstCb, uint8_t* dstCr, int32_t dsC, int32_t mvx, int32_t mvy)
{
    const uint8_t* y = refY + ptrdiff_t(mvy >> 2) * rsY + (mvx >> 2);
    // Width and height are fixed, so the kernel table is indexed directly. mvx & 3 is 0..3 for
    // negative vectors too, which keeps the index within the sixteen entries.
    if (((mvx | mvy) & 3) != 0)
        kLumaAvx2_[(mvx & 3) + 4 * (mvy & 3)](y, rsY, dstY, dsY, 16);
    else
        CopyLuma16x16_(y, rsY, dstY, dsY);
    const ptrdiff_t c = ptrdiff_t(mvy >> 3) * rsC + (mvx >> 3);
    if (((mvx | mvy) & 7) != 0)
        ChromaPair8x8Avx2_(refCb + c, refCr + c, rsC, dstCb, dstCr, dsC, uint32_t(mvx & 7),
                           uint32_t(mvy & 7));
    else
        CopyChroma8x8_(refCb + c, refCr + c, rsC, dstCb, dstCr, dsC);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTERPOLATION)
ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTERPOLATION_COMPOSITE)

uint32_t ZelInterpolateLumaWithSad_(const uint8_t* ref, int32_t refStride, const uint8_t* cur,
                                    int32_t curStride, uint32_t xFrac, uint32_t yFrac, uint32_t width,
                                    uint32_t height)
{
    // The prediction is stored in rows of 16 without gaps, so width and height may be at most 16,
    // tighter than the limit of the scalar filter that fills it.
    uint8_t prediction[16 * 16];
    InterpolateLumaC_(ref, refStride, prediction, 16, xFrac, yFrac, width, height);
    // Even a full 16x16 block with a difference of 255 throughout adds up to only 65280.
    uint32_t sad = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            sad += uint32_t(abs(cur[ptrdiff_t(y) * curStride + x] - prediction[16 * y + x]));
    return sad;
}
