/*
 * Doubles the data of a half-size layer for inter-layer prediction: motion vectors are scaled and
 * spread over four blocks, residual blocks are interpolated from N x N to 2N x 2N, and intra luma
 * and chroma windows are resampled to 16x16 and 8x8 blocks. Portable forms spell out the
 * arithmetic, and SSE2 forms reach the same numbers within 16-bit lanes wherever the ranges allow.
 * The resampling runs a vertical pass into the caller's scratch, then a horizontal pass from it
 * that rounds once. The kernels keep no state between calls, and the macro on the last line is
 * what makes them reachable from elsewhere.
 */
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <string.h>

// Lets the marked functions use SSE2 whatever the flags of the rest of the build, so they may run
// only on a CPU that has it.
#define SSE2_ __attribute__((target("sse2")))

namespace
{

// Source vector i fills entries 4i to 4i + 3. The doubling is done unsigned so that it wraps like
// a 16-bit lane: -3 gives -6, and 20000 gives -25536. dst must not overlap src, because src[i] is
// read again for each of its four copies.
void InterMvC_(ZelH264Mv* dst, const ZelH264Mv* src)
{
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            dst[4 * i + k] = {int16_t(uint16_t(src[i].x) * 2u), int16_t(uint16_t(src[i].y) * 2u)};
}

/* Residual rows: the outer samples copied, the others 3:1 and 1:3 between neighbours. */
template <int N>
void ResidueEdgeRow_(const int16_t* s, int16_t* d)
{
    d[0] = s[0];
    d[2 * N - 1] = s[N - 1];
    // Each gap between two neighbours yields two samples. With s[0] = 0 and s[1] = 16 they are (64
    // + 8) >> 4 = 4 and (192 + 8) >> 4 = 12.
    for (int k = 0; k < N - 1; ++k)
    {
        d[2 * k + 1] = int16_t((12 * s[k] + 4 * s[k + 1] + 8) >> 4);
        d[2 * k + 2] = int16_t((4 * s[k] + 12 * s[k + 1] + 8) >> 4);
    }
}

// One output row between two source rows, weighted 3:1 towards near. The inside weights are the
// products 9:3:3:1 times 16, so they add up to 256 and the value is rounded once, not per
// direction. With near = {16, 0} and far all zero, d[1] is (2304 + 128) >> 8 = 9 and d[2] is (768
// + 128) >> 8 = 3.
template <int N>
void ResidueInnerRow_(const int16_t* near, const int16_t* far, int16_t* d)
{
    d[0] = int16_t((12 * near[0] + 4 * far[0] + 8) >> 4);
    d[2 * N - 1] = int16_t((12 * near[N - 1] + 4 * far[N - 1] + 8) >> 4);
    for (int k = 0; k < N - 1; ++k)
    {
        d[2 * k + 1] = int16_t((144 * near[k] + 48 * near[k + 1] + 48 * far[k] + 16 * far[k + 1] + 128) >> 8);
        d[2 * k + 2] = int16_t((144 * near[k + 1] + 48 * near[k] + 48 * far[k + 1] + 16 * far[k] + 128) >> 8);
    }
}

// Strides count 16-bit values. The first and last output rows come from a single source row; every
// gap m between source rows gives rows 2m + 1 and 2m + 2, the second by swapping near and far. src
// and dst must not overlap, as both edge rows are written before the inner ones are computed.
template <int N>
void ResidueC_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    ResidueEdgeRow_<N>(src, dst);
    ResidueEdgeRow_<N>(src + (N - 1) * ss, dst + (2 * N - 1) * ds);
    for (int m = 0; m < N - 1; ++m)
    {
        const int16_t* upper = src + m * ss;
        const int16_t* lower = upper + ss;
        ResidueInnerRow_<N>(upper, lower, dst + (2 * m + 1) * ds);
        ResidueInnerRow_<N>(lower, upper, dst + (2 * m + 2) * ds);
    }
}

/* The 4-tap filters of the two 2:1 luma phases. */
constexpr int32_t kLumaTaps_[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};

// The taps add up to 32, so the result is 32 times the sample level. For 8-bit input it lies
// between -1020 and 9180 and fits the 16-bit scratch.
int32_t LumaTap_(const int32_t* taps, const uint8_t* p, ptrdiff_t step)
{
    return taps[0] * p[0] + taps[1] * p[step] + taps[2] * p[2 * step] + taps[3] * p[3 * step];
}

// Bilinear in both directions with weights in sixteenths. The window has 8 bytes a row, hence
// row[c + 8] is the sample below row[c].
void ResampleChromaC_(const ZelH264ResampleParams* rp, int16_t* scratch, const uint8_t* window, uint8_t* dst,
                      int32_t ds)
{
    // The horizontal pass reads values g and g + 1. When the two column steps add up to 1, its
    // last read is value 4 + step[0]: five columns are enough for an even step of 0, six are
    // needed for 1.
    const int32_t columns = 6 - rp->chromaColumnReduction;
    const uint8_t* row = window + 8 * rp->chromaStartRow + rp->chromaStartColumn;
    for (int32_t y = 0; y < 8; ++y)
    {
        const int32_t w = rp->chromaRowWeight[y & 1];
        for (int32_t c = 0; c < columns; ++c)
            scratch[8 * y + c] = int16_t((16 - w) * row[c] + w * row[c + 8]);
        row += 8 * rp->chromaRowStep[y & 1];
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        int32_t g = 0;
        for (int32_t x = 0; x < 8; ++x)
        {
            const int32_t w = rp->chromaColumnWeight[x & 1];
            // Both passes scale by 16, so 128 and the shift by 8 round and undo them together.
            const int32_t value = ((16 - w) * scratch[8 * y + g] + w * scratch[8 * y + g + 1] + 128) >> 8;
            dst[y * ds + x] = uint8_t(value > 255 ? 255 : value);
            g += rp->chromaColumnStep[x & 1];
        }
    }
}

// scratch must hold 384 values: 256 for the luma pass, then 64 for each chroma plane. The luma
// window has 16 bytes a row, of which the first 12 columns are used.
void ResampleIntraC_(const ZelH264ResampleParams* rp, int16_t* scratch, const uint8_t* luma,
                     const uint8_t* cb, const uint8_t* cr, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                     int32_t ls, int32_t cs)
{
    int32_t r = 0;
    for (int32_t y = 0; y < 16; ++y)
    {
        for (int32_t c = 0; c < 12; ++c)
            scratch[16 * y + c] = int16_t(LumaTap_(kLumaTaps_[y & 1], luma + 16 * r + c, 16));
        // Steps of 1 and 0 make r run 0, 1, 1, 2, 2 up to 8, so the four taps reach window row 11.
        r += rp->lumaRowStep[y & 1];
    }
    for (int32_t y = 0; y < 16; ++y)
    {
        int32_t g = 0;
        for (int32_t x = 0; x < 16; ++x)
        {
            const int16_t* s = scratch + 16 * y + g;
            const int32_t* t = kLumaTaps_[x & 1];
            const int32_t sum = t[0] * s[0] + t[1] * s[1] + t[2] * s[2] + t[3] * s[3];
            // Two passes of gain 32 give 1024, hence 512 and the shift by 10; a flat 100 becomes
            // 102400 and returns to 100. The negative taps can overshoot, so the clamp is needed:
            // samples 0, 255, 255, 0 in a row give 287 before it.
            const int32_t value = (sum + 512) >> 10;
            dstY[y * ls + x] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
            g += rp->lumaColumnStep[x & 1];
        }
    }
    ResampleChromaC_(rp, scratch + 256, cb, dstCb, cs);
    ResampleChromaC_(rp, scratch + 256 + 64, cr, dstCr, cs);
}

/* Each vector doubled in place, then spread over its four blocks. */
SSE2_ void InterMvSse2i_(ZelH264Mv* dst, const ZelH264Mv* src)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    v = _mm_add_epi16(v, v);
    // A vector is one 32-bit lane holding x and y, so a shuffle repeats the pair whole. The
    // doubling works on 16-bit lanes, so no carry passes from x into y.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi32(v, 0x00));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_shuffle_epi32(v, 0x55));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_shuffle_epi32(v, 0xAA));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm_shuffle_epi32(v, 0xFF));
}

SSE2_ void InterMvSse2_(ZelH264Mv* dst, const ZelH264Mv* src)
{
    const __m128i v = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), 1);
    // low holds vectors 0, 0, 1, 1 and high holds 2, 2, 3, 3; the 64-bit unpacks below complete
    // the groups of four.
    const __m128i low = _mm_unpacklo_epi32(v, v), high = _mm_unpackhi_epi32(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(low, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi64(low, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpacklo_epi64(high, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm_unpackhi_epi64(high, high));
}

/* The 3:1 sums of one source row, 2n values: 4 s(0), then s(k) + 3 s(k + 1) and 3 s(k) + s(k + 1)
   in turn, 4 s(n - 1) last. Every output is (4 h + 8) >> 4 on the block's edge rows and
   (3 near + far + 8) >> 4 inside, which is the portable result while the 16-bit lanes hold. */
template <int N>
SSE2_ inline void ResidueRowSums_(const int16_t* s, __m128i* low, __m128i* high)
{
    // For N = 4 exactly four values are loaded, so nothing past the row is touched.
    const __m128i row = N == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))
                               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // prev and next are the row moved by one sample with the end sample repeated. This turns the
    // first and last sums into 4 s(0) and 4 s(N - 1), so the block ends need no separate case.
    const __m128i prev = _mm_insert_epi16(_mm_slli_si128(row, 2), s[0], 0);
    const __m128i next = _mm_insert_epi16(_mm_srli_si128(row, 2), s[N - 1], N - 1);
    const __m128i triple = _mm_add_epi16(row, _mm_add_epi16(row, row));
    const __m128i even = _mm_add_epi16(prev, triple), odd = _mm_add_epi16(triple, next);
    *low = _mm_unpacklo_epi16(even, odd);
    *high = _mm_unpackhi_epi16(even, odd);
}

template <int N>
SSE2_ inline void ResidueStore_(int16_t* d, __m128i low, __m128i high)
{
    // A row of the 4x4 case is eight outputs, all in low; high then carries no useful values and
    // is dropped.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), low);
    if (N == 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), high);
}

SSE2_ inline __m128i ResidueEdge_(__m128i h)
{
    // At the row ends h is 4 s, so this gives (16 s + 8) >> 4 = s, the plain copy of the portable
    // form. The product 16 s stays within 16 bits for s from -2048 to 2047.
    return _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(h, 2), _mm_set1_epi16(8)), 4);
}

SSE2_ inline __m128i ResidueInner_(__m128i near, __m128i far)
{
    // The sums already hold the horizontal 3:1 weights, so this step adds the vertical ones. With
    // a near row of 16, 0 over a zero row the near sum is 48, giving (144 + 8) >> 4 = 9 as in the
    // portable form.
    return _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(near, _mm_add_epi16(near, near)), far), _mm_set1_epi16(8)),
        4);
}

/* All row sums first, then the output rows. */
template <int N>
SSE2_ void ResidueSse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m128i low[N], high[N];
    // An inner source row feeds four output rows, so its sums are formed once and kept.
    for (int r = 0; r < N; ++r)
        ResidueRowSums_<N>(src + r * ss, &low[r], &high[r]);
    ResidueStore_<N>(dst, ResidueEdge_(low[0]), ResidueEdge_(high[0]));
    ResidueStore_<N>(dst + (2 * N - 1) * ds, ResidueEdge_(low[N - 1]), ResidueEdge_(high[N - 1]));
    for (int m = 0; m < N - 1; ++m)
    {
        ResidueStore_<N>(dst + (2 * m + 1) * ds, ResidueInner_(low[m], low[m + 1]),
                         ResidueInner_(high[m], high[m + 1]));
        ResidueStore_<N>(dst + (2 * m + 2) * ds, ResidueInner_(low[m + 1], low[m]),
                         ResidueInner_(high[m + 1], high[m]));
    }
}

/* Two source rows at a time, sliding down the block. */
template <int N>
SSE2_ void ResidueSse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m128i upperLow, upperHigh;
    ResidueRowSums_<N>(src, &upperLow, &upperHigh);
    ResidueStore_<N>(dst, ResidueEdge_(upperLow), ResidueEdge_(upperHigh));
    for (int m = 0; m < N - 1; ++m)
    {
        __m128i lowerLow, lowerHigh;
        ResidueRowSums_<N>(src + (m + 1) * ss, &lowerLow, &lowerHigh);
        ResidueStore_<N>(dst + (2 * m + 1) * ds, ResidueInner_(upperLow, lowerLow),
                         ResidueInner_(upperHigh, lowerHigh));
        ResidueStore_<N>(dst + (2 * m + 2) * ds, ResidueInner_(lowerLow, upperLow),
                         ResidueInner_(lowerHigh, upperHigh));
        // The lower row of this gap is the upper row of the next. After the loop it is source row
        // N - 1, which the last edge row below needs.
        upperLow = lowerLow;
        upperHigh = lowerHigh;
    }
    ResidueStore_<N>(dst + (2 * N - 1) * ds, ResidueEdge_(upperLow), ResidueEdge_(upperHigh));
}

/* Luma, vertical: output row y filters window rows (y + 1) / 2 onwards, 12 columns (16 computed). */
SSE2_ inline void ResampleLumaVertical_(const uint8_t* luma, int16_t* scratch)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < 16; ++y)
    {
        // The row sequence is fixed here and not taken from the parameters; it equals the portable
        // one for luma row steps of 1 and 0.
        const uint8_t* w = luma + 16 * ((y + 1) >> 1);
        const int16_t t0 = y & 1 ? -3 : -1, t1 = y & 1 ? 28 : 8, t2 = y & 1 ? 8 : 28, t3 = y & 1 ? -1 : -3;
        __m128i sum[2] = {zero, zero};
        const int16_t taps[4] = {t0, t1, t2, t3};
        for (int k = 0; k < 4; ++k)
        {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * k));
            const __m128i tap = _mm_set1_epi16(taps[k]);
            // The low 16 bits of each product are enough, as no product or partial sum of 8-bit
            // samples with these taps leaves the signed 16-bit range.
            sum[0] = _mm_add_epi16(sum[0], _mm_mullo_epi16(_mm_unpacklo_epi8(row, zero), tap));
            sum[1] = _mm_add_epi16(sum[1], _mm_mullo_epi16(_mm_unpackhi_epi8(row, zero), tap));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 16 * y), sum[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 16 * y + 8), sum[1]);
    }
}

/* Luma, horizontal: column 2k filters values k.. with the even taps, 2k + 1 values k + 1.. with the
   odd ones; 32-bit sums by pairs. */
SSE2_ inline void ResampleLumaHorizontal_(const int16_t* scratch, uint8_t* dst, int32_t ds)
{
    const __m128i evenA = _mm_setr_epi16(-1, 8, -1, 8, -1, 8, -1, 8);
    const __m128i evenB = _mm_setr_epi16(28, -3, 28, -3, 28, -3, 28, -3);
    const __m128i oddA = _mm_setr_epi16(-3, 28, -3, 28, -3, 28, -3, 28);
    const __m128i oddB = _mm_setr_epi16(8, -1, 8, -1, 8, -1, 8, -1);
    const __m128i round = _mm_set1_epi32(512);
    for (int32_t y = 0; y < 16; ++y)
    {
        const int16_t* s = scratch + 16 * y;
        // Lane i of u[k] is s[k + i], so one filter call handles eight columns. The highest value
        // read is s[11]; the four computed beyond it go unused.
        __m128i u[5];
        for (int k = 0; k < 5; ++k)
            u[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        auto filter = [&](__m128i a, __m128i b, __m128i c, __m128i d, __m128i ta, __m128i tb)
        {
            // Products of scratch values need 32 bits: the sum can reach 9180 * 36 = 330480.
            // Pairing the inputs lets one multiply-add apply two taps at once.
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ta),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(c, d), tb));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), ta),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(c, d), tb));
            return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10),
                                   _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
        };
        const __m128i even = filter(u[0], u[1], u[2], u[3], evenA, evenB);
        const __m128i odd = filter(u[1], u[2], u[3], u[4], oddA, oddB);
        // The unsigned saturation here is the clamp to 0..255.
        const __m128i bytesEven = _mm_packus_epi16(even, even), bytesOdd = _mm_packus_epi16(odd, odd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), _mm_unpacklo_epi8(bytesEven, bytesOdd));
    }
}

/* Chroma of the 2:1 ratio: odd weights are (even + 8) mod 16 and odd steps 1 - even steps, so the
   assembly-level form reads only the even ones. */
template <bool kReadOdd>
SSE2_ inline void ResampleChromaSse2_(const ZelH264ResampleParams* rp, int16_t* scratch,
                                      const uint8_t* window, uint8_t* dst, int32_t ds)
{
    // An even weight of 4 implies 12 for the odd rows, and 12 implies 4. The derived values match
    // the stored ones only while the parameters describe the 2:1 ratio.
    const int32_t rowWeight[2] = {rp->chromaRowWeight[0],
                                  kReadOdd ? rp->chromaRowWeight[1] : (rp->chromaRowWeight[0] + 8) & 15};
    const int32_t rowStep[2] = {rp->chromaRowStep[0],
                                kReadOdd ? rp->chromaRowStep[1] : 1 - rp->chromaRowStep[0]};
    const int32_t columnWeight[2] = {rp->chromaColumnWeight[0], kReadOdd
                                                                    ? rp->chromaColumnWeight[1]
                                                                    : (rp->chromaColumnWeight[0] + 8) & 15};
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* row = window + 8 * rp->chromaStartRow + rp->chromaStartColumn;
    for (int32_t y = 0; y < 8; ++y)
    {
        const int32_t w = rowWeight[y & 1];
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 8)), zero);
        // All eight columns are computed whatever chromaColumnReduction says; the horizontal pass
        // uses values 0 to 5 at most.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 8 * y),
                         _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(int16_t(16 - w))),
                                       _mm_mullo_epi16(b, _mm_set1_epi16(int16_t(w)))));
        row += 8 * rowStep[y & 1];
    }
    /* Column 2k reads values k and k + 1, column 2k + 1 values k + step and k + step + 1; the sums are
       unsigned 16-bit. */
    const int32_t step = rp->chromaColumnStep[0];
    // Lanes alternate between even and odd output columns, matching the interleaving of s0 with
    // sOdd and s1 with sOdd1 below.
    const __m128i weightsA = _mm_setr_epi16(int16_t(16 - columnWeight[0]), int16_t(16 - columnWeight[1]),
                                            int16_t(16 - columnWeight[0]), int16_t(16 - columnWeight[1]),
                                            int16_t(16 - columnWeight[0]), int16_t(16 - columnWeight[1]),
                                            int16_t(16 - columnWeight[0]), int16_t(16 - columnWeight[1]));
    const __m128i weightsB =
        _mm_setr_epi16(int16_t(columnWeight[0]), int16_t(columnWeight[1]), int16_t(columnWeight[0]),
                       int16_t(columnWeight[1]), int16_t(columnWeight[0]), int16_t(columnWeight[1]),
                       int16_t(columnWeight[0]), int16_t(columnWeight[1]));
    for (int32_t y = 0; y < 8; ++y)
    {
        const int16_t* s = scratch + 8 * y;
        const __m128i s0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i s1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1));
        const __m128i sOdd = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + step));
        const __m128i sOdd1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + step + 1));
        const __m128i a = _mm_unpacklo_epi16(s0, sOdd), b = _mm_unpacklo_epi16(s1, sOdd1);
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(a, weightsA), _mm_mullo_epi16(b, weightsB)), _mm_set1_epi16(128));
        // The shift must be logical: full white gives 4080 * 16 + 128 = 65408, which a signed
        // shift would take for a negative number.
        const __m128i value = _mm_srli_epi16(sum, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * ds), _mm_packus_epi16(value, value));
    }
}

// rp steers the chroma only, since the luma phase is fixed. The vertical luma pass must come
// first, as the horizontal one reads its scratch rows.
template <bool kReadOdd>
SSE2_ void ResampleIntraSse2_(const ZelH264ResampleParams* rp, int16_t* scratch, const uint8_t* luma,
                              const uint8_t* cb, const uint8_t* cr, uint8_t* dstY, uint8_t* dstCb,
                              uint8_t* dstCr, int32_t ls, int32_t cs)
{
    ResampleLumaVertical_(luma, scratch);
    ResampleLumaHorizontal_(scratch, dstY, ls);
    ResampleChromaSse2_<kReadOdd>(rp, scratch + 256, cb, dstCb, cs);
    ResampleChromaSse2_<kReadOdd>(rp, scratch + 256 + 64, cr, dstCr, cs);
}

} // namespace

// The kernels above have internal linkage, so other translation units can reach them only through
// what this line expands to.
ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTER_LAYER)
