/*
 * Measures how far apart two sample blocks are, row by row, with blocks given as a pointer and a
 * pitch. Portable loops come first and set the result that the SSE2, SSE4.1 and AVX2 forms below
 * them reproduce; forms of one measure share a parameter list so that they can stand in for each
 * other. The wide forms hand sizes they do not cover down a level, from AVX2 to SSE2 to the
 * portable loop. Below the unnamed namespace, a macro expansion is followed by plain functions
 * that run the portable loops directly or build on a kernel. Nothing is kept between calls: each
 * result depends on the arguments alone.
 */
#include "Zel/Video/Common/ZelVideoDistortionKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* Block distortion kernels: SAD, SSD, Hadamard SATD and block-sum differences. Every SIMD form
   returns the portable form's sum; the residual-prediction SAD agrees while
   pred + residualPred fits in 16 bits. */

#define SSE2_ __attribute__((target("sse2")))
// The target attribute applies to one function, so code for several instruction sets can share
// this file without raising the set that the rest is compiled for. A function marked this way must
// run only on a processor that has those instructions.
#define SSE41_ __attribute__((target("ssse3,sse4.1")))
#define AVX2_ __attribute__((target("avx2")))

namespace
{

// The pitch counts elements of T, not bytes: for int16_t rows a pitch of 16 moves 32 bytes. It may
// be negative for blocks stored bottom up.
template <typename T>
inline const T* Row_(const T* p, int32_t pitch, uint32_t row)
{
    // The pitch is widened before the multiplication so that the product is formed at pointer
    // width and not in 32 bits.
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

/* Portable forms. */

/* Sum over the block of term(a, b), in 32 bits. */
template <typename Sample, typename Term>
uint32_t BlockSumC_(const Sample* a, int32_t aPitch, const Sample* b, int32_t bPitch, uint32_t width,
                    uint32_t height, Term term)
{
    // The sum is modulo 2^32. Squared 8-bit differences are at most 65025 each, so a 256x256 block
    // still fits: 65536 * 65025 = 4261478400.
    uint32_t sum = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const Sample* x = Row_(a, aPitch, r);
        const Sample* y = Row_(b, bPitch, r);
        for (uint32_t c = 0; c < width; ++c)
            sum += term(x[c], y[c]);
    }
    return sum;
}

uint32_t SadWxHC_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                  uint32_t height)
{
    // The parameters are int32_t so that the samples are widened before subtracting: 3 and 250
    // give -247 and then 247, where 8-bit arithmetic would wrap.
    return BlockSumC_(a, aPitch, b, bPitch, width, height,
                      [](int32_t x, int32_t y) { return static_cast<uint32_t>(abs(x - y)); });
}

// Fixing the size as template arguments leaves the same four parameters as the SIMD SAD forms
// have.
template <uint32_t W, uint32_t H>
uint32_t SadC_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    return SadWxHC_(a, aPitch, b, bPitch, W, H);
}

uint32_t Sad4x1C_(const uint8_t* a, const uint8_t* b)
{
    // With a single row the pitch is multiplied by row 0, so any value would do and 0 is passed.
    return SadWxHC_(a, 0, b, 0, 4, 1);
}

template <uint32_t W, uint32_t H>
void SadX4C_(const uint8_t* a, int32_t aPitch, const uint8_t* const* b, int32_t bPitch, uint32_t* sads)
{
    // The four candidates have their own pointers but share one pitch. Entry k of sads belongs to
    // b[k], an order that the SIMD forms must restore after working on candidates in pairs.
    for (uint32_t k = 0; k < 4; ++k)
        sads[k] = SadWxHC_(a, aPitch, b[k], bPitch, W, H);
}

/* Count packed 16-byte candidates against one packed 16-byte block. */
template <uint32_t Count>
uint32_t SadCandidatesC_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads)
{
    for (uint32_t k = 0; k < Count; ++k)
        sads[k] = SadWxHC_(block, 0, candidates + 16 * k, 0, 16, 1);
    // The results leave through sads; the return value is a constant 0 and carries no distortion.
    return 0;
}

uint32_t SadResidualPredC_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                           const int16_t* residualPred, int32_t residualPredPitch)
{
    // The prediction plus residual is formed in int and is not clamped to 0..255. With source 10,
    // prediction 250 and residual 20 the term is |10 - 270| = 260, not 245.
    uint32_t sum = 0;
    for (uint32_t r = 0; r < 16; ++r)
    {
        const uint8_t* s = Row_(src, srcPitch, r);
        const uint8_t* p = Row_(pred, predPitch, r);
        const int16_t* q = Row_(residualPred, residualPredPitch, r);
        for (uint32_t c = 0; c < 16; ++c)
            sum += static_cast<uint32_t>(abs(s[c] - (p[c] + q[c])));
    }
    return sum;
}

uint32_t AverageThenSadC_(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                          int32_t secondPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                          uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* a = Row_(first, firstPitch, r);
        const uint8_t* b = Row_(second, secondPitch, r);
        const uint8_t* s = Row_(src, srcPitch, r);
        // The average rounds halves up, which is also how the packed average instruction rounds: 3
        // and 4 give (3 + 4 + 1) >> 1 = 4. Without the added 1 this form and the SIMD ones would
        // differ.
        for (uint32_t c = 0; c < width; ++c)
            sum += static_cast<uint32_t>(abs(((a[c] + b[c] + 1) >> 1) - s[c]));
    }
    return sum;
}

uint32_t SsdWxHC_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                  uint32_t height)
{
    return BlockSumC_(a, aPitch, b, bPitch, width, height,
                      [](int32_t x, int32_t y) { return static_cast<uint32_t>((x - y) * (x - y)); });
}

template <uint32_t W, uint32_t H>
uint32_t SsdC_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    return SsdWxHC_(a, aPitch, b, bPitch, W, H);
}

// Two 16-bit samples can differ by 65535, whose square does not fit in int32_t. Clamping first
// limits the square to 4096 * 4096 = 16777216. The range is lopsided, so the order of the
// arguments matters: a difference of 5000 gives 4095 squared, 16769025, while -5000 gives
// 16777216.
inline uint32_t SquaredClippedDiff_(int16_t a, int16_t b)
{
    int32_t d = a - b;
    d = d < -4096 ? -4096 : (d > 4095 ? 4095 : d);
    return static_cast<uint32_t>(d * d);
}

uint32_t SsdWxHInt16C_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, uint32_t width,
                       uint32_t height)
{
    return BlockSumC_(a, aPitch, b, bPitch, width, height, SquaredClippedDiff_);
}

/* In-place unnormalised Walsh-Hadamard butterflies over N values spaced by step. */
template <uint32_t N>
void Butterflies_(int32_t* v, uint32_t step)
{
    // N must be a power of two. For N = 4 the first pass pairs values 0-1 and 2-3, the second 0-2
    // and 1-3. The outputs are not in frequency order, which does not matter to a caller that adds
    // up magnitudes.
    for (uint32_t half = 1; half < N; half *= 2)
        for (uint32_t i = 0; i < N; i += 2 * half)
            for (uint32_t j = i; j < i + half; ++j)
            {
                // Both inputs are read before either is written, because the results replace them
                // in place.
                const int32_t x = v[j * step], y = v[(j + half) * step];
                v[j * step] = x + y;
                v[(j + half) * step] = x - y;
            }
}

// Transforms the N x N differences along rows and then along columns, and adds the magnitudes of
// all coefficients.
template <uint32_t N>
uint32_t HadC_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    int32_t d[N * N];
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t c = 0; c < N; ++c)
            d[r * N + c] = Row_(a, aPitch, r)[c] - Row_(b, bPitch, r)[c];
    // Step 1 walks along a row; the loop after it uses step N to walk down a column of the same
    // array.
    for (uint32_t r = 0; r < N; ++r)
        Butterflies_<N>(d + r * N, 1);
    for (uint32_t c = 0; c < N; ++c)
        Butterflies_<N>(d + c, N);
    uint32_t sum = 0;
    for (int32_t v : d)
        sum += static_cast<uint32_t>(abs(v));
    // The transform is unnormalised, so the sum is scaled down with rounding, by 2 for 4x4 and by
    // 4 for 8x8. If all sixteen 4x4 differences are 1, one coefficient is 16 and the others are 0,
    // giving (16 + 1) >> 1 = 8. The SIMD forms must round in the same way.
    return N == 4 ? (sum + 1) >> 1 : (sum + 2) >> 2;
}

/* SSE2 forms. */

/* Sum of the two 64-bit halves (SAD results) or of the four 32-bit lanes. */
SSE2_ inline uint32_t SumHalves_(__m128i v)
{
    // The byte SAD instruction leaves one sum at the bottom of each 64-bit half, so bringing the
    // high half down and reading the lowest 32 bits gives the total.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v))));
}

SSE2_ inline uint32_t SumLanes_(__m128i v)
{
    // Lanes 2 and 3 are folded onto 0 and 1, then the 4-byte shift brings lane 1 down onto lane 0.
    v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 4))));
}

// Picks the load by width so that a 4 or 8 wide piece does not touch memory past its row. Any
// other W takes the 16-byte load. Callers compute over the whole register, so they rely on the
// bytes above a short piece being equal for both blocks and cancelling out.
template <uint32_t W>
SSE2_ inline __m128i LoadRowPiece_(const uint8_t* p)
{
    if constexpr (W == 4)
        return ZelVectorLoad4(p);
    else if constexpr (W == 8)
        return ZelVectorLoad8(p);
    else
        return ZelVectorLoad16(p);
}

template <uint32_t W, uint32_t H>
SSE2_ uint32_t SadSse2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    // A row is taken in pieces of at most 16 samples: width 32 uses two pieces, width 4 a single
    // piece of 4. W has to be a multiple of the piece for the column loop to end exactly at the
    // row's edge.
    constexpr uint32_t L = W < 16 ? W : 16;
    __m128i acc = _mm_setzero_si128();
    // Rows are consumed in pairs here, so H must be even; an odd H would read one row beyond the
    // block.
    if constexpr (W == 8)
    {
        /* Two 8-sample rows fill one vector. */
        for (uint32_t r = 0; r < H; r += 2)
        {
            const __m128i x = _mm_unpacklo_epi64(ZelVectorLoad8(Row_(a, aPitch, r)),
                                                 ZelVectorLoad8(Row_(a, aPitch, r + 1)));
            const __m128i y = _mm_unpacklo_epi64(ZelVectorLoad8(Row_(b, bPitch, r)),
                                                 ZelVectorLoad8(Row_(b, bPitch, r + 1)));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(x, y));
        }
        return SumHalves_(acc);
    }
    for (uint32_t r = 0; r < H; ++r)
    {
        const uint8_t* x = Row_(a, aPitch, r);
        const uint8_t* y = Row_(b, bPitch, r);
        for (uint32_t c = 0; c < W; c += L)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadRowPiece_<L>(x + c), LoadRowPiece_<L>(y + c)));
    }
    return SumHalves_(acc);
}

/* The block's row (or, 8 wide, pair of rows) is loaded once for the four candidates. */
template <uint32_t W, uint32_t H>
SSE2_ void SadX4Sse2i_(const uint8_t* a, int32_t aPitch, const uint8_t* const* b, int32_t bPitch, uint32_t* sads)
{
    static_assert(W == 8 || W == 16, "8 or 16 samples wide");
    // Width 8 packs two rows into a register, so H has to be even for that width.
    constexpr uint32_t kRows = W == 8 ? 2 : 1;
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    const auto load = [](const uint8_t* p, int32_t pitch, uint32_t r) {
        if constexpr (W == 8)
            return _mm_unpacklo_epi64(ZelVectorLoad8(Row_(p, pitch, r)), ZelVectorLoad8(Row_(p, pitch, r + 1)));
        else
            return ZelVectorLoad16(Row_(p, pitch, r));
    };
    for (uint32_t r = 0; r < H; r += kRows)
    {
        const __m128i x = load(a, aPitch, r);
        // The block's vector x is reused for the four candidates, each of which adds to an
        // accumulator of its own.
        for (uint32_t k = 0; k < 4; ++k)
            acc[k] = _mm_add_epi32(acc[k], _mm_sad_epu8(x, load(b[k], bPitch, r)));
    }
    for (uint32_t k = 0; k < 4; ++k)
        sads[k] = SumHalves_(acc[k]);
}

SSE2_ uint32_t Sad4x1Sse2i_(const uint8_t* a, const uint8_t* b)
{
    // The four samples lie in the low half of the register, so the low sum is the whole result and
    // no folding is needed.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(ZelVectorLoad4(a), ZelVectorLoad4(b))));
}

template <uint32_t Count>
SSE2_ uint32_t SadCandidatesSse2i_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads)
{
    const __m128i x = ZelVectorLoad16(block);
    // Each candidate is one 16-byte load, so the two half sums of a single SAD are the complete
    // result and no accumulator is kept.
    for (uint32_t k = 0; k < Count; ++k)
        sads[k] = SumHalves_(_mm_sad_epu8(x, ZelVectorLoad16(candidates + 16 * k)));
    return 0;
}

SSE2_ uint32_t SadResidualPredSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* pred,
                                     int32_t predPitch, const int16_t* residualPred,
                                     int32_t residualPredPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (uint32_t r = 0; r < 16; ++r)
    {
        const __m128i s = ZelVectorLoad16(Row_(src, srcPitch, r));
        const __m128i p = ZelVectorLoad16(Row_(pred, predPitch, r));
        const int16_t* q = Row_(residualPred, residualPredPitch, r);
        // Each row is handled as two halves of eight samples, since source and prediction are
        // widened to 16 bits to meet the residual. Interleaving with zero is the widening; q + 8
        // skips eight 16-bit samples, which is 16 bytes.
        const __m128i halves[2][3] = {
            {_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero), ZelVectorLoad16(q)},
            {_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero), ZelVectorLoad16(q + 8)},
        };
        for (const auto& h : halves)
        {
            /* The prediction wraps in 16 bits; its distance to the source does not: the larger
               minus the smaller reads as unsigned up to 33023. */
            const __m128i predicted = _mm_add_epi16(h[1], h[2]);
            // The signed maximum and minimum put the larger value first, so the subtraction yields
            // the distance without an absolute value, which could not represent results above
            // 32767. For prediction -32768 and source 255 the distance is 33023.
            const __m128i magnitude =
                _mm_sub_epi16(_mm_max_epi16(predicted, h[0]), _mm_min_epi16(predicted, h[0]));
            // Interleaving with zero extends the magnitude as unsigned. A sign extension or a
            // signed multiply-add would turn values above 32767 negative.
            acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(magnitude, zero));
            acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(magnitude, zero));
        }
    }
    return SumLanes_(acc);
}

// The width is fixed for the choice of load while the height stays a run-time count, so any number
// of rows works, zero included, which gives 0.
template <uint32_t W>
SSE2_ uint32_t AverageThenSadRowsSse2i_(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                                        int32_t secondPitch, const uint8_t* src, int32_t srcPitch,
                                        uint32_t height)
{
    __m128i acc = _mm_setzero_si128();
    for (uint32_t r = 0; r < height; ++r)
    {
        // The packed average computes (a + b + 1) >> 1 without losing the carry, matching the
        // portable form.
        const __m128i avg = _mm_avg_epu8(LoadRowPiece_<W>(Row_(first, firstPitch, r)),
                                         LoadRowPiece_<W>(Row_(second, secondPitch, r)));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(avg, LoadRowPiece_<W>(Row_(src, srcPitch, r))));
    }
    return SumHalves_(acc);
}

SSE2_ uint32_t AverageThenSadSse2i_(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                                    int32_t secondPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                    uint32_t height)
{
    switch (width)
    {
    case 16:
        return AverageThenSadRowsSse2i_<16>(first, firstPitch, second, secondPitch, src, srcPitch, height);
    case 8:
        return AverageThenSadRowsSse2i_<8>(first, firstPitch, second, secondPitch, src, srcPitch, height);
    case 4:
        return AverageThenSadRowsSse2i_<4>(first, firstPitch, second, secondPitch, src, srcPitch, height);
    // Widths without a matching load go to the portable loop, so any width is accepted.
    default:
        return AverageThenSadC_(first, firstPitch, second, secondPitch, src, srcPitch, width, height);
    }
}

/* Squares of eight 16-bit differences added pairwise into four 32-bit lanes. */
SSE2_ inline __m128i SquaresOf_(__m128i d)
{
    return _mm_madd_epi16(d, d);
}

template <uint32_t W, uint32_t H>
SSE2_ uint32_t SsdSse2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    // At most eight samples are taken at a time because each is widened to 16 bits, and eight of
    // those fill a register. Width 16 therefore needs two pieces a row.
    constexpr uint32_t L = W < 8 ? W : 8;
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (uint32_t r = 0; r < H; ++r)
    {
        const uint8_t* x = Row_(a, aPitch, r);
        const uint8_t* y = Row_(b, bPitch, r);
        for (uint32_t c = 0; c < W; c += L)
        {
            // The differences lie in -255..255, so a pair of squares is at most 130050 and fits
            // easily in the 32-bit lane it is added to.
            const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(LoadRowPiece_<L>(x + c), zero),
                                            _mm_unpacklo_epi8(LoadRowPiece_<L>(y + c), zero));
            acc = _mm_add_epi32(acc, SquaresOf_(d));
        }
    }
    // The squares are spread over four 32-bit lanes, unlike SAD results, so the four-lane fold is
    // needed; SumHalves_ would drop lanes 1 and 3.
    return SumLanes_(acc);
}

/* Saturated differences clamped to -4096..4095 equal the clamped exact differences. */
SSE2_ inline __m128i ClippedDiff_(__m128i a, __m128i b)
{
    // The subtraction has to saturate. For 30000 and -10000 the exact 40000 becomes 32767 and then
    // 4095, as in the portable form; a wrapping subtraction would give -25536 and clamp to -4096.
    const __m128i d = _mm_subs_epi16(a, b);
    return _mm_min_epi16(_mm_max_epi16(d, _mm_set1_epi16(-4096)), _mm_set1_epi16(4095));
}

// Splits each row into groups of eight, then at most one group of four, then single samples. Width
// 14 runs as 8 + 4 + 2. Both parts of the total wrap modulo 2^32, as the portable sum does.
SSE2_ uint32_t SsdWxHInt16Sse2i_(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch,
                                 uint32_t width, uint32_t height)
{
    __m128i acc = _mm_setzero_si128();
    uint32_t rest = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const int16_t* x = Row_(a, aPitch, r);
        const int16_t* y = Row_(b, bPitch, r);
        uint32_t c = 0;
        for (; c + 8 <= width; c += 8)
            acc =
                _mm_add_epi32(acc, SquaresOf_(ClippedDiff_(ZelVectorLoad16(x + c), ZelVectorLoad16(y + c))));
        // The 8-byte load covers four 16-bit samples. The lanes above them must cancel out, as
        // they are squared along with the rest.
        if (c + 4 <= width)
        {
            acc = _mm_add_epi32(acc, SquaresOf_(ClippedDiff_(ZelVectorLoad8(x + c), ZelVectorLoad8(y + c))));
            c += 4;
        }
        for (; c < width; ++c)
            rest += SquaredClippedDiff_(x[c], y[c]);
    }
    return SumLanes_(acc) + rest;
}

/* SSE4.1 forms (with SSSE3's absolute value). */

SSE41_ inline __m128i DiffRow_(const uint8_t* a, const uint8_t* b, bool four)
{
    // The flag chooses the 4 or 8 byte load, so a 4x4 block is not read past its four columns. The
    // result is one row of signed 16-bit differences.
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = four ? ZelVectorLoad4(a) : ZelVectorLoad8(a);
    const __m128i y = four ? ZelVectorLoad4(b) : ZelVectorLoad8(b);
    return _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
}

SSE41_ inline void Butterfly_(__m128i* x, __m128i* y)
{
    // The sum waits in a temporary because the difference still needs the old value of x.
    const __m128i s = _mm_add_epi16(*x, *y);
    *y = _mm_sub_epi16(*x, *y);
    *x = s;
}

/* Butterflies across eight registers, lane by lane. */
SSE41_ inline void Butterflies8_(__m128i* v)
{
    // The pairing is the one Butterflies_<8> uses, but each element is a whole row, so one call
    // transforms all eight columns at once.
    for (uint32_t half = 1; half < 8; half *= 2)
        for (uint32_t i = 0; i < 8; i += 2 * half)
            for (uint32_t j = i; j < i + half; ++j)
                Butterfly_(&v[j], &v[j + half]);
}

SSE41_ inline void Transpose8x8_(__m128i* v)
{
    // Three rounds of interleaving, on 16, 32 and 64-bit units. After the second, b[i] holds
    // columns 2i and 2i + 1 of rows 0 to 3, and b[i + 4] the same columns of rows 4 to 7. The last
    // round joins those into full columns, so v can be overwritten only then.
    __m128i a[8], b[8];
    for (uint32_t i = 0; i < 4; ++i)
    {
        a[2 * i] = _mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
    }
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j)
        {
            b[4 * i + 2 * j] = _mm_unpacklo_epi32(a[4 * i + j], a[4 * i + j + 2]);
            b[4 * i + 2 * j + 1] = _mm_unpackhi_epi32(a[4 * i + j], a[4 * i + j + 2]);
        }
    for (uint32_t i = 0; i < 4; ++i)
    {
        v[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
        v[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
    }
}

/* Sum of |v| over eight 16-bit lanes, into 32-bit lanes. */
SSE41_ inline __m128i AbsSum_(__m128i v)
{
    // Multiplying by 1 and adding neighbours widens the eight magnitudes into four 32-bit sums in
    // one instruction.
    return _mm_madd_epi16(_mm_abs_epi16(v), _mm_set1_epi16(1));
}

// Transforms columns first, then transposes so that the same routine can do the rows. The portable
// form goes rows first, but the two directions are independent and give the same coefficients.
// They are not transposed back, as a sum of magnitudes ignores positions. Sixteen bits suffice: a
// coefficient is at most 64 * 255 = 16320.
SSE41_ uint32_t Had8x8Sse41i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    __m128i v[8];
    for (uint32_t r = 0; r < 8; ++r)
        v[r] = DiffRow_(Row_(a, aPitch, r), Row_(b, bPitch, r), false);
    Butterflies8_(v);
    Transpose8x8_(v);
    Butterflies8_(v);
    __m128i acc = _mm_setzero_si128();
    for (const __m128i& x : v)
        acc = _mm_add_epi32(acc, AbsSum_(x));
    return (SumLanes_(acc) + 2) >> 2;
}

SSE41_ uint32_t Had4x4Sse41i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    __m128i r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = DiffRow_(Row_(a, aPitch, i), Row_(b, bPitch, i), true);
    /* Across rows, lane by lane. */
    Butterfly_(&r[0], &r[1]);
    // These four calls are the two passes of a four-point transform: rows 0-1 and 2-3, then 0-2
    // and 1-3.
    Butterfly_(&r[2], &r[3]);
    Butterfly_(&r[0], &r[2]);
    Butterfly_(&r[1], &r[3]);
    /* Columns side by side: p holds columns 0 and 2, q columns 1 and 3. */
    const __m128i lo = _mm_unpacklo_epi32(_mm_unpacklo_epi16(r[0], r[1]), _mm_unpacklo_epi16(r[2], r[3]));
    const __m128i hi = _mm_unpackhi_epi32(_mm_unpacklo_epi16(r[0], r[1]), _mm_unpacklo_epi16(r[2], r[3]));
    __m128i p = _mm_unpacklo_epi64(lo, hi), q = _mm_unpackhi_epi64(lo, hi);
    Butterfly_(&p, &q);
    // The first pass across columns left sums in p and differences in q. Regrouping puts the
    // results for columns 0 and 1 in u and those for 2 and 3 in w, so that one more butterfly
    // completes the transform.
    __m128i u = _mm_unpacklo_epi64(p, q), w = _mm_unpackhi_epi64(p, q);
    Butterfly_(&u, &w);
    // u and w together hold the sixteen coefficients; the rounding is that of the portable 4x4
    // case.
    return (SumLanes_(_mm_add_epi32(AbsSum_(u), AbsSum_(w))) + 1) >> 1;
}

/* AVX2 forms: a 32-sample row in one step. */

template <uint32_t W, uint32_t H>
AVX2_ uint32_t SadAvx2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    // Holds four partial sums, one in each 64-bit lane. W must be a multiple of 32, since every
    // load takes 32 samples.
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t r = 0; r < H; ++r)
    {
        const uint8_t* x = Row_(a, aPitch, r);
        const uint8_t* y = Row_(b, bPitch, r);
        for (uint32_t c = 0; c < W; c += 32)
            acc = _mm256_add_epi64(
                acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + c)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + c))));
    }
    // Four lanes are folded to two by adding the upper 128 bits to the lower, then to one.
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const uint32_t result =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
    // Clears the upper register halves so that SSE code running afterwards does not pay for mixing
    // encodings. The result is already in an ordinary integer by now.
    _mm256_zeroupper();
    return result;
}

/* Two candidates a register against the block's row in both halves. 8 wide, the rows' gathering costs
   what the halved SADs save: that size keeps its SSE2 form. */
template <uint32_t W, uint32_t H>
AVX2_ void SadX4Avx2i_(const uint8_t* a, int32_t aPitch, const uint8_t* const* b, int32_t bPitch, uint32_t* sads)
{
    static_assert(W == 16, "16 samples wide");
    // Places the same row of two candidates in the low and high 128 bits, so one SAD instruction
    // serves both without mixing their sums.
    const auto pair = [&](const uint8_t* first, const uint8_t* second, uint32_t r) AVX2_
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(ZelVectorLoad16(Row_(first, bPitch, r))),
                                       ZelVectorLoad16(Row_(second, bPitch, r)), 1);
    };
    __m256i acc01 = _mm256_setzero_si256(), acc23 = _mm256_setzero_si256();
    for (uint32_t r = 0; r < H; ++r)
    {
        const __m256i x = _mm256_broadcastsi128_si256(ZelVectorLoad16(Row_(a, aPitch, r)));
        acc01 = _mm256_add_epi32(acc01, _mm256_sad_epu8(x, pair(b[0], b[1], r)));
        acc23 = _mm256_add_epi32(acc23, _mm256_sad_epu8(x, pair(b[2], b[3], r)));
    }
    /* Each half's two sums added; candidate k's total is then the first value of half k % 2 of its pair. */
    const __m256i s01 = _mm256_add_epi32(acc01, _mm256_shuffle_epi32(acc01, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i s23 = _mm256_add_epi32(acc23, _mm256_shuffle_epi32(acc23, _MM_SHUFFLE(1, 0, 3, 2)));
    // The low half of m starts with the totals of candidates 0 and 2, the high half with those of
    // 1 and 3. Interleaving the two halves stores them in the order 0, 1, 2, 3.
    const __m256i m = _mm256_unpacklo_epi32(s01, s23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
    _mm256_zeroupper();
}

/* The SSE2 form's steps in VEX encoding, where a SAD takes one block's row straight from memory (8
   wide, with its second row loaded into the high half): a load fewer a row. Four rows a step, the
   pointers stepping down, so that every row's address is a base and at most three pitches. */
template <uint32_t W, uint32_t H>
AVX2_ uint32_t SadVexAvx2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    static_assert(W == 8 || W == 16, "8 or 16 samples wide");
    static_assert(H % 4 == 0, "rows in fours");
    __m128i acc = _mm_setzero_si128();
    for (uint32_t r = 0; r < H; r += 4)
    {
        if constexpr (W == 8)
        {
            const auto pair = [](const uint8_t* p, int32_t pitch, uint32_t k) AVX2_
            {
                // The second row is loaded straight into the upper 64 bits. The casts to double
                // and back change the type only; no value is converted.
                return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(ZelVectorLoad8(Row_(p, pitch, k))),
                                                     reinterpret_cast<const double*>(Row_(p, pitch, k + 1))));
            };
            acc = _mm_add_epi32(acc, _mm_sad_epu8(pair(a, aPitch, 0), pair(b, bPitch, 0)));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(pair(a, aPitch, 2), pair(b, bPitch, 2)));
        }
        else
            for (uint32_t k = 0; k < 4; ++k)
                acc = _mm_add_epi32(acc, _mm_sad_epu8(ZelVectorLoad16(Row_(a, aPitch, k)),
                                                      ZelVectorLoad16(Row_(b, bPitch, k))));
        // Moves on four rows, which is why the offsets above stay within 0 to 3. The pitch is
        // widened before multiplying, and a negative one steps backwards.
        a += 4 * static_cast<ptrdiff_t>(aPitch);
        b += 4 * static_cast<ptrdiff_t>(bPitch);
    }
    // No clearing of upper halves is needed here, as 128-bit instructions in VEX encoding already
    // zero them.
    return SumHalves_(acc);
}

/* The 8x8 four-candidate SAD in VEX encoding: each 8-sample row pair loaded without the unpack, and
   the four sums gathered in registers. */
AVX2_ void SadX4VexAvx2i_(const uint8_t* a, int32_t aPitch, const uint8_t* const* b, int32_t bPitch,
                          uint32_t* sads)
{
    // Builds the row pair in the same way as SadVexAvx2i_. The loop below is fixed at eight rows,
    // so this form serves 8x8 alone.
    const auto pair = [](const uint8_t* p, int32_t pitch, uint32_t r) AVX2_
    {
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(ZelVectorLoad8(Row_(p, pitch, r))),
                                             reinterpret_cast<const double*>(Row_(p, pitch, r + 1))));
    };
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (uint32_t r = 0; r < 8; r += 2)
    {
        const __m128i x = pair(a, aPitch, r);
        for (uint32_t k = 0; k < 4; ++k)
            acc[k] = _mm_add_epi32(acc[k], _mm_sad_epu8(x, pair(b[k], bPitch, r)));
    }
    /* Candidate k's halves added into dword 0 or 2 of its pair's register, then the four gathered. */
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi64(acc[0], acc[1]), _mm_unpackhi_epi64(acc[0], acc[1]));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi64(acc[2], acc[3]), _mm_unpackhi_epi64(acc[2], acc[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads),
                     _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(s01), _mm_castsi128_ps(s23),
                                                     _MM_SHUFFLE(2, 0, 2, 0))));
}

/* Two 16-sample rows, or four 8-sample rows, in one register. */
template <uint32_t W>
AVX2_ inline __m256i RowsOf_(const uint8_t* p, int32_t pitch, uint32_t r)
{
    // Starting from row r, width 16 reads rows r and r + 1, and the other branch reads r to r + 3.
    // The caller has to advance by the same number of rows.
    if constexpr (W == 16)
        return _mm256_inserti128_si256(_mm256_castsi128_si256(ZelVectorLoad16(Row_(p, pitch, r))),
                                       ZelVectorLoad16(Row_(p, pitch, r + 1)), 1);
    else
    {
        const auto pair = [&](uint32_t k) AVX2_
        {
            return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(ZelVectorLoad8(Row_(p, pitch, k))),
                                                 reinterpret_cast<const double*>(Row_(p, pitch, k + 1))));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(r)), pair(r + 2), 1);
    }
}

/* A block of the partition sizes, its height fixed so that the rows unroll without a counter. Each size
   is a function of its own, its pointers stepping down the rows, so that the small blocks, most of the
   calls, neither save nor restore the registers that the large ones' row offsets take. */
template <uint32_t W, uint32_t H>
AVX2_ __attribute__((noinline)) uint32_t AverageThenSadBlockAvx2i_(const uint8_t* first, int32_t firstPitch,
                                                                   const uint8_t* second, int32_t secondPitch,
                                                                   const uint8_t* src, int32_t srcPitch)
{
    // Must match the number of rows RowsOf_ gathers, and H must be a multiple of it. An 8x4 block
    // takes one step, a 16x16 block eight.
    constexpr uint32_t kRows = W == 16 ? 2 : 4;
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t r = 0; r < H; r += kRows)
    {
        // The three blocks are gathered in the same row order, so each averaged sample meets its
        // own source sample. The order within the register has no effect on the sum.
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_avg_epu8(RowsOf_<W>(first, firstPitch, 0),
                                                                    RowsOf_<W>(second, secondPitch, 0)),
                                                    RowsOf_<W>(src, srcPitch, 0)));
        first += static_cast<ptrdiff_t>(kRows) * firstPitch;
        second += static_cast<ptrdiff_t>(kRows) * secondPitch;
        src += static_cast<ptrdiff_t>(kRows) * srcPitch;
    }
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const uint32_t result =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
    _mm256_zeroupper();
    return result;
}

/* The 16 and 8 wide partition sizes; the rest, 4 wide among them, which gains nothing from the wider
   registers, keep the SSE2 form. */
AVX2_ uint32_t AverageThenSadAvx2i_(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                                    int32_t secondPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                    uint32_t height)
{
    // Width and height are joined into one key, so 16x8 becomes 16 * 256 + 8 = 4104. The height
    // has to stay below 256 to keep out of the width's bits.
    switch (width << 8 | height)
    {
    case 16 << 8 | 16:
        return AverageThenSadBlockAvx2i_<16, 16>(first, firstPitch, second, secondPitch, src, srcPitch);
    case 16 << 8 | 8:
        return AverageThenSadBlockAvx2i_<16, 8>(first, firstPitch, second, secondPitch, src, srcPitch);
    case 8 << 8 | 16:
        return AverageThenSadBlockAvx2i_<8, 16>(first, firstPitch, second, secondPitch, src, srcPitch);
    case 8 << 8 | 8:
        return AverageThenSadBlockAvx2i_<8, 8>(first, firstPitch, second, secondPitch, src, srcPitch);
    case 8 << 8 | 4:
        return AverageThenSadBlockAvx2i_<8, 4>(first, firstPitch, second, secondPitch, src, srcPitch);
    // The SSE2 form checks the width again and may pass the call on to the portable loop, so every
    // size gets an answer.
    default:
        return AverageThenSadSse2i_(first, firstPitch, second, secondPitch, src, srcPitch, width, height);
    }
}

} // namespace

// The forms above have internal linkage, so anything that names them has to come after them in
// this same file.
ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_DISTORTION)

uint32_t ZelSad16x1_(const uint8_t* a, int32_t, const uint8_t* b, int32_t)
{
    // The unnamed pitch parameters are ignored, since a single row never steps to another.
    return SadWxHC_(a, 0, b, 0, 16, 1);
}

// Accepts any width and height at run time; if either is zero the result is 0.
uint32_t ZelSadWxH_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                    uint32_t height)
{
    return SadWxHC_(a, aPitch, b, bPitch, width, height);
}

uint32_t ZelSsdWxH_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                    uint32_t height)
{
    return SsdWxHC_(a, aPitch, b, bPitch, width, height);
}

// Compares the totals of the two blocks, not sample by sample, so opposite differences cancel.
// Rows {10, 20} and {20, 10} give 0 here, while their SAD is 20.
uint32_t ZelAbsDiffSum_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                        uint32_t height)
{
    uint32_t sumA = 0, sumB = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* x = Row_(a, aPitch, r);
        const uint8_t* y = Row_(b, bPitch, r);
        for (uint32_t c = 0; c < width; ++c)
        {
            sumA += x[c];
            sumB += y[c];
        }
    }
    // The totals are unsigned, so the smaller is taken from the larger; subtracting the other way
    // would wrap around.
    return sumA > sumB ? sumA - sumB : sumB - sumA;
}

uint32_t ZelDualSad16x16Uint8WithUint8AndUint8Int16_(const uint8_t* src, int32_t srcPitch,
                                                     const uint8_t* pred, int32_t predPitch,
                                                     const int16_t* residualPred, int32_t residualPredPitch)
{
    const uint32_t plain = SadWxHC_(src, srcPitch, pred, predPitch, 16, 16);
    const uint32_t withResidual =
        SadResidualPredC_(src, srcPitch, pred, predPitch, residualPred, residualPredPitch);
    // Packs two sums into one word, the plain SAD in the low 16 bits and the one with residual in
    // the high 16. The plain SAD always fits, being at most 256 * 255 = 65280; of the other, the
    // low 16 bits are kept. Sums of 300 and 200 with residual give 200 * 65536 + 300 = 13107500.
    return ((withResidual & 0xFFFFu) << 16) | (plain & 0xFFFFu);
}

/* The four 8x8 Hadamard costs of a 16x16 block. */
uint32_t ZelSATD16x16Blk_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch)
{
    uint32_t sum = 0;
    // r and c step through the top-left corners of the four quadrants. The pitches are passed on
    // unchanged, because each quadrant lies inside the larger block.
    for (uint32_t r = 0; r < 16; r += 8)
        for (uint32_t c = 0; c < 16; c += 8)
            sum += ZelHad8x8_(Row_(a, aPitch, r) + c, aPitch, Row_(b, bPitch, r) + c, bPitch);
    return sum;
}

uint16_t ZelSum4x4Int16_(const int16_t* block, int32_t pitch)
{
    // The sum is taken modulo 65536, with negative samples entering as their 16-bit patterns: -1
    // and 3 add as 65535 + 3 = 65538, which is returned as 2. Sixteen such terms reach at most
    // 1048560, so the 32-bit sum does not overflow.
    uint32_t sum = 0;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            sum += static_cast<uint16_t>(Row_(block, pitch, r)[c]);
    return static_cast<uint16_t>(sum);
}
