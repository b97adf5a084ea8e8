#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <stdlib.h>
#include <string.h>
#include <tmmintrin.h>

#define SSE2_ __attribute__((target("sse2")))
#define SSSE3_ __attribute__((target("ssse3")))
#define AVX2_ __attribute__((target("avx2")))

namespace
{

uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

int32_t Clip3_(int32_t low, int32_t high, int32_t x)
{
    return x < low ? low : x > high ? high : x;
}

/* One line across a luma edge; step walks across it, p[-step] is p0. */
void FilterLumaLine_(uint8_t* q, ptrdiff_t step, int32_t alpha, int32_t beta, int32_t tC0, uint32_t bS)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
    const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
    if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
        return;
    const bool ap = abs(p2 - p0) < beta, aq = abs(q2 - q0) < beta;
    if (bS < 4)
    {
        const int32_t tC = tC0 + ap + aq;
        const int32_t delta = Clip3_(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1_(p0 + delta);
        q[0] = Clip1_(q0 - delta);
        if (ap)
            q[-2 * step] = uint8_t(p1 + Clip3_(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (aq)
            q[step] = uint8_t(q1 + Clip3_(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    const bool strong = abs(p0 - q0) < (alpha >> 2) + 2;
    if (ap && strong)
    {
        q[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    else
        q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    if (aq && strong)
    {
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    else
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

void FilterChromaLine_(uint8_t* q, ptrdiff_t step, int32_t alpha, int32_t beta, int32_t tC0, uint32_t bS)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
    if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
        return;
    if (bS < 4)
    {
        const int32_t tC = tC0 + 1;
        const int32_t delta = Clip3_(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1_(p0 + delta);
        q[0] = Clip1_(q0 - delta);
        return;
    }
    q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

/* across: step over the edge; along: step from line to line. Edges in increasing position, each
   complete before the next. */
void FilterLuma_(uint8_t* samples, ptrdiff_t across, ptrdiff_t along, const uint8_t* alpha,
                 const uint8_t* beta, const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 4; ++e)
    {
        const uint32_t i = e == 0 ? 0 : 1;
        for (uint32_t line = 0; line < 16; ++line)
        {
            const uint32_t k = 4 * e + line / 4;
            if (bS[k] != 0)
                FilterLumaLine_(samples + 4 * e * across + line * along, across, alpha[i], beta[i], tC0[k],
                                bS[k]);
        }
    }
}

void FilterChroma_(uint8_t* samples, ptrdiff_t across, ptrdiff_t along, const uint8_t* alpha,
                   const uint8_t* beta, const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t line = 0; line < 8; ++line)
        {
            const uint32_t strength = bS[8 * e + line / 2];
            if (strength != 0)
                FilterChromaLine_(samples + 4 * e * across + line * along, across, alpha[e], beta[e],
                                  tC0[4 * e + line / 2], strength);
        }
}

void FilterLumaVerticalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                          const uint8_t* bS)
{
    FilterLuma_(s, 1, stride, a, b, t, bS);
}

void FilterLumaHorizontalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                            const uint8_t* bS)
{
    FilterLuma_(s, stride, 1, a, b, t, bS);
}

void FilterChromaVerticalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                            const uint8_t* bS)
{
    FilterChroma_(s, 1, stride, a, b, t, bS);
}

void FilterChromaHorizontalC_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b,
                              const uint8_t* t, const uint8_t* bS)
{
    FilterChroma_(s, stride, 1, a, b, t, bS);
}

bool MotionDiffers_(const ZelH264MbData* mb, uint32_t a, uint32_t b, uint32_t partA, uint32_t partB)
{
    return abs(mb->mv[a].x - mb->mv[b].x) >= 4 || abs(mb->mv[a].y - mb->mv[b].y) >= 4 ||
           mb->refPicId[partA] != mb->refPicId[partB];
}

/* 3 or 0 for the whole record; -1 when each segment is judged, -2 when nothing is written. */
int32_t WholeRecordStrength_(const ZelH264MbData* mb, ZelBool spatialChange)
{
    const uint8_t code = mb->typeCode;
    if (code == ZEL_H264_MB_I_BL)
        return spatialChange ? -1 : 3;
    if (code < ZEL_H264_MB_I_BL)
        return 3;
    if (code == ZEL_H264_MB_P_SKIP)
        return 0;
    if (code == ZEL_H264_MB_P_INTER || code == (ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE))
        return -1;
    return -2;
}

void InternalEdgeBsC_(const ZelH264MbData* mb, const uint8_t* blocks, const uint8_t* partitions,
                      const uint8_t*, uint32_t, ZelBool spatialChange, uint8_t* out)
{
    const int32_t whole = WholeRecordStrength_(mb, spatialChange);
    if (whole == -2)
        return;
    for (uint32_t k = 0; k < 12; ++k)
    {
        const uint32_t a = blocks[k], b = blocks[k + 4];
        const bool coded = mb->nonZero[a] != 0 || mb->nonZero[b] != 0;
        if (whole >= 0)
            out[k] = uint8_t(whole);
        else if (mb->typeCode == ZEL_H264_MB_I_BL)
            out[k] = coded;
        else
            out[k] = coded              ? 2
                     : mb->mb_type == 0 ? 0
                                        : MotionDiffers_(mb, a, b, partitions[k], partitions[k + 4]);
    }
}

/* Eight lines across an edge in 16-bit lanes; p[0] and q[0] next to the edge. */
struct Lines_
{
    __m128i p[4], q[4];
};

enum LaneMode_
{
    kPerLane_, /* bS 4 lanes strong, the others normal */
    kNormal_,  /* every filtered lane normal */
    kStrong_,  /* every filtered lane strong */
};

SSE2_ inline __m128i AbsDiff_(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

SSE2_ inline __m128i Select_(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

SSE2_ inline __m128i Clamp_(__m128i x, __m128i t)
{
    return _mm_min_epi16(_mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), t)), t);
}

/* The filter conditions of every lane, with a nonzero strength. */
SSE2_ inline __m128i FilterMask_(const Lines_& l, int32_t alpha, int32_t beta, __m128i bS)
{
    const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
    __m128i mask = _mm_cmplt_epi16(AbsDiff_(l.p[0], l.q[0]), a);
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff_(l.p[1], l.p[0]), b));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(AbsDiff_(l.q[1], l.q[0]), b));
    return _mm_andnot_si128(_mm_cmpeq_epi16(bS, _mm_setzero_si128()), mask);
}

/* p0 and q0 of the normal filter with the clipping value tC. */
SSE2_ inline void NormalEdgePair_(const Lines_& l, __m128i tC, __m128i* p0, __m128i* q0)
{
    const __m128i step =
        _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l.q[0], l.p[0]), 2), _mm_sub_epi16(l.p[1], l.q[1]));
    const __m128i delta = Clamp_(_mm_srai_epi16(_mm_add_epi16(step, _mm_set1_epi16(4)), 3), tC);
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    *p0 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(l.p[0], delta), zero), max);
    *q0 = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(l.q[0], delta), zero), max);
}

/* (2 x1 + x0 + y1 + 2) >> 2: the one sample the strong filter changes on a rough side. */
SSE2_ inline __m128i Weak_(__m128i x0, __m128i x1, __m128i y1)
{
    return _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), x0), _mm_add_epi16(y1, _mm_set1_epi16(2))), 2);
}

SSE2_ inline void FilterLumaLanes_(Lines_& l, int32_t alpha, int32_t beta, __m128i tC0, __m128i bS,
                                   LaneMode_ mode)
{
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i b = _mm_set1_epi16(int16_t(beta));
    const __m128i filter = FilterMask_(l, alpha, beta, bS);
    const __m128i ap = _mm_cmplt_epi16(AbsDiff_(l.p[2], l.p[0]), b);
    const __m128i aq = _mm_cmplt_epi16(AbsDiff_(l.q[2], l.q[0]), b);
    const __m128i strongLanes = mode == kPerLane_  ? _mm_cmpeq_epi16(bS, four)
                                : mode == kStrong_ ? _mm_set1_epi16(-1)
                                                   : _mm_setzero_si128();
    const __m128i p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], p3 = l.p[3];
    const __m128i q0 = l.q[0], q1 = l.q[1], q2 = l.q[2], q3 = l.q[3];
    /* Normal: tC0 plus one per side whose inner condition holds. */
    const __m128i tC = _mm_sub_epi16(_mm_sub_epi16(tC0, ap), aq);
    __m128i np0, nq0;
    NormalEdgePair_(l, tC, &np0, &nq0);
    const __m128i mid = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
    const __m128i np1 = _mm_add_epi16(
        p1, Clamp_(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, mid), _mm_slli_epi16(p1, 1)), 1), tC0));
    const __m128i nq1 = _mm_add_epi16(
        q1, Clamp_(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, mid), _mm_slli_epi16(q1, 1)), 1), tC0));
    /* Strong: the three-tap forms where the side is smooth and the step small. */
    const __m128i small = _mm_cmplt_epi16(AbsDiff_(p0, q0), _mm_set1_epi16(int16_t((alpha >> 2) + 2)));
    const __m128i sp = _mm_and_si128(ap, small), sq = _mm_and_si128(aq, small);
    const __m128i pq = _mm_add_epi16(p0, q0);
    const __m128i sp0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1), _mm_slli_epi16(_mm_add_epi16(p1, pq), 1)), four),
        3);
    const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq, two)), 2);
    const __m128i sp2 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(p2, _mm_slli_epi16(p2, 1))),
                      _mm_add_epi16(_mm_add_epi16(p1, pq), four)),
        3);
    const __m128i sq0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, p1), _mm_slli_epi16(_mm_add_epi16(q1, pq), 1)), four),
        3);
    const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq, two)), 2);
    const __m128i sq2 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(q2, _mm_slli_epi16(q2, 1))),
                      _mm_add_epi16(_mm_add_epi16(q1, pq), four)),
        3);
    const __m128i wp0 = Weak_(p0, p1, q1), wq0 = Weak_(q0, q1, p1);
    const __m128i normal = _mm_andnot_si128(strongLanes, filter), strong = _mm_and_si128(strongLanes, filter);
    l.p[0] = Select_(strong, Select_(sp, sp0, wp0), Select_(normal, np0, p0));
    l.q[0] = Select_(strong, Select_(sq, sq0, wq0), Select_(normal, nq0, q0));
    l.p[1] = Select_(_mm_and_si128(strong, sp), sp1, Select_(_mm_and_si128(normal, ap), np1, p1));
    l.q[1] = Select_(_mm_and_si128(strong, sq), sq1, Select_(_mm_and_si128(normal, aq), nq1, q1));
    l.p[2] = Select_(_mm_and_si128(strong, sp), sp2, p2);
    l.q[2] = Select_(_mm_and_si128(strong, sq), sq2, q2);
}

SSE2_ inline void FilterChromaLanes_(Lines_& l, int32_t alpha, int32_t beta, __m128i tC0, __m128i bS,
                                     LaneMode_ mode)
{
    const __m128i four = _mm_set1_epi16(4);
    const __m128i filter = FilterMask_(l, alpha, beta, bS);
    const __m128i strongLanes = mode == kPerLane_  ? _mm_cmpeq_epi16(bS, four)
                                : mode == kStrong_ ? _mm_set1_epi16(-1)
                                                   : _mm_setzero_si128();
    const __m128i p0 = l.p[0], p1 = l.p[1], q0 = l.q[0], q1 = l.q[1];
    const __m128i tC = _mm_add_epi16(tC0, _mm_set1_epi16(1));
    __m128i np0, nq0;
    NormalEdgePair_(l, tC, &np0, &nq0);
    const __m128i wp0 = Weak_(p0, p1, q1), wq0 = Weak_(q0, q1, p1);
    const __m128i normal = _mm_andnot_si128(strongLanes, filter), strong = _mm_and_si128(strongLanes, filter);
    l.p[0] = Select_(strong, wp0, Select_(normal, np0, p0));
    l.q[0] = Select_(strong, wq0, Select_(normal, nq0, q0));
}

/* Per-lane values from per-segment ones: lane i takes entry first + i / per. */
SSE2_ inline __m128i Spread_(const uint8_t* values, uint32_t first, uint32_t per)
{
    int16_t lanes[8];
    for (uint32_t i = 0; i < 8; ++i)
        lanes[i] = values[first + i / per];
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

SSE2_ inline __m128i Widen_(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

SSE2_ inline void Narrow_(uint8_t* p, __m128i lanes)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lanes, lanes));
}

/* Eight columns of a horizontal edge: rows -sides..sides-1 around p, the first `changed` on each side
   written back. */
SSE2_ inline void HorizontalLanes_(uint8_t* p, int32_t stride, bool luma, int32_t alpha, int32_t beta,
                                   __m128i tC0, __m128i bS, LaneMode_ mode)
{
    Lines_ l;
    const int sides = luma ? 4 : 2;
    for (int k = 0; k < sides; ++k)
    {
        l.p[k] = Widen_(p - (k + 1) * stride);
        l.q[k] = Widen_(p + k * stride);
    }
    if (luma)
        FilterLumaLanes_(l, alpha, beta, tC0, bS, mode);
    else
        FilterChromaLanes_(l, alpha, beta, tC0, bS, mode);
    for (int k = 0; k < (luma ? 3 : 1); ++k)
    {
        Narrow_(p - (k + 1) * stride, l.p[k]);
        Narrow_(p + k * stride, l.q[k]);
    }
}

/* Horizontal edge e of a luma block (two groups of eight columns) or of a chroma block. */
SSE2_ inline void LumaEdge_(uint8_t* s, int32_t stride, uint32_t e, const uint8_t* alpha, const uint8_t* beta,
                            const uint8_t* tC0, const uint8_t* bS, LaneMode_ mode)
{
    const uint32_t i = e == 0 ? 0 : 1;
    /* A lane of strength 0 keeps its samples: a half edge without strengths is left out. */
    for (uint32_t half = 0; half < 2; ++half)
        if ((bS[4 * e + 2 * half] | bS[4 * e + 2 * half + 1]) != 0)
            HorizontalLanes_(s + 4 * e * stride + 8 * half, stride, true, alpha[i], beta[i],
                             Spread_(tC0, 4 * e + 2 * half, 4), Spread_(bS, 4 * e + 2 * half, 4), mode);
}

SSE2_ inline void ChromaEdge_(uint8_t* s, int32_t stride, uint32_t e, const uint8_t* alpha,
                              const uint8_t* beta, const uint8_t* tC0, const uint8_t* bS, LaneMode_ mode)
{
    HorizontalLanes_(s + 4 * e * stride, stride, false, alpha[e], beta[e], Spread_(tC0, 4 * e, 2),
                     Spread_(bS, 8 * e, 2), mode);
}

/* Intrinsic forms: every lane picks its own path, so any arrangement of strengths is served. */
SSE2_ void FilterLumaHorizontalSse2i_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                      const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 4; ++e)
        LumaEdge_(s, stride, e, alpha, beta, tC0, bS, kPerLane_);
}

SSE2_ void FilterChromaHorizontalSse2i_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                        const uint8_t* tC0, const uint8_t* bS)
{
    /* An edge without strengths may be the picture's own: nothing across it is read. */
    for (uint32_t e = 0; e < 2; ++e)
        if ((bS[8 * e] | bS[8 * e + 1] | bS[8 * e + 2] | bS[8 * e + 3]) != 0)
            ChromaEdge_(s, stride, e, alpha, beta, tC0, bS, kPerLane_);
}

/* 16 rows of 8 bytes into 8 registers, one per column, and back. */
SSE2_ inline void LoadColumns16x8_(const uint8_t* p, int32_t stride, __m128i* columns)
{
    __m128i a[8], b[8], c[8];
    for (int k = 0; k < 8; ++k)
        a[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * k * stride)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (2 * k + 1) * stride)));
    for (int k = 0; k < 4; ++k)
    {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    /* b[2k]: columns 0..3 of rows 4k..4k+3, b[2k + 1]: columns 4..7. */
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k)
        {
            c[4 * h + 2 * k] = _mm_unpacklo_epi32(b[4 * k + h], b[4 * k + 2 + h]);
            c[4 * h + 2 * k + 1] = _mm_unpackhi_epi32(b[4 * k + h], b[4 * k + 2 + h]);
        }
    /* c[4h + 2k]: columns 4h, 4h + 1 of rows 8k..8k+7; c[4h + 2k + 1]: columns 4h + 2, 4h + 3. */
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 2; ++j)
        {
            columns[4 * h + 2 * j] = _mm_unpacklo_epi64(c[4 * h + j], c[4 * h + 2 + j]);
            columns[4 * h + 2 * j + 1] = _mm_unpackhi_epi64(c[4 * h + j], c[4 * h + 2 + j]);
        }
}

SSE2_ inline void StoreColumns16x8_(uint8_t* p, int32_t stride, const __m128i* columns)
{
    for (int half = 0; half < 2; ++half)
    {
        __m128i d[4];
        for (int k = 0; k < 4; ++k)
            d[k] = half == 0 ? _mm_unpacklo_epi8(columns[2 * k], columns[2 * k + 1])
                             : _mm_unpackhi_epi8(columns[2 * k], columns[2 * k + 1]);
        /* e[0]: columns 0..3 of rows 0..3 of the half, e[1]: of rows 4..7; e[2], e[3]: columns 4..7. */
        const __m128i e[4] = {_mm_unpacklo_epi16(d[0], d[1]), _mm_unpackhi_epi16(d[0], d[1]),
                              _mm_unpacklo_epi16(d[2], d[3]), _mm_unpackhi_epi16(d[2], d[3])};
        const __m128i rows[4] = {_mm_unpacklo_epi32(e[0], e[2]), _mm_unpackhi_epi32(e[0], e[2]),
                                 _mm_unpacklo_epi32(e[1], e[3]), _mm_unpackhi_epi32(e[1], e[3])};
        uint8_t* q = p + 8 * half * stride;
        for (int k = 0; k < 4; ++k)
        {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 2 * k * stride), rows[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q + (2 * k + 1) * stride),
                             _mm_srli_si128(rows[k], 8));
        }
    }
}

/* Transposes rows x cols bytes at src (stride ss) into dst (stride ds). */
inline void Transpose_(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, uint32_t rows, uint32_t cols)
{
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            dst[ptrdiff_t(x) * ds + y] = src[ptrdiff_t(y) * ss + x];
}

/* The area from `before` samples left of the block, transposed into a scratch block, filtered there
   by the horizontal form, and only the strips around edges with a strength transposed back. */
template <bool kLuma>
SSE2_ void FilterVerticalSse2i_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                const uint8_t* tC0, const uint8_t* bS)
{
    constexpr uint32_t n = kLuma ? 16 : 8, before = kLuma ? 4 : 2, edges = kLuma ? 4 : 2;
    constexpr uint32_t strip = kLuma ? 8 : 4;
    alignas(16) uint8_t scratch[(16 + 4) * 16];
    /* Without strengths on the block's left edge, which may be the picture's own, nothing left of the
       block is read; the filter then leaves the scratch columns standing for it alone. */
    const bool acrossLeft = (bS[0] | bS[1] | bS[2] | bS[3]) != 0;
    if (!acrossLeft)
        memset(scratch, 0, before * n);
    if (kLuma)
        /* Columns -4..3 (or 0..7), 4..11 and 8..15, eight rows of the scratch block each. */
        for (int32_t x : {acrossLeft ? -4 : 0, 4, 8})
        {
            __m128i columns[8];
            LoadColumns16x8_(s + x, stride, columns);
            for (int k = 0; k < 8; ++k)
                _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16 * (x + 4 + k)), columns[k]);
        }
    else if (acrossLeft)
        Transpose_(s - before, stride, scratch, int32_t(n), n, n + before);
    else
        Transpose_(s, stride, scratch + before * n, int32_t(n), n, n);
    uint8_t* block = scratch + before * n;
    if (kLuma)
        FilterLumaHorizontalSse2i_(block, int32_t(n), alpha, beta, tC0, bS);
    else
        FilterChromaHorizontalSse2i_(block, int32_t(n), alpha, beta, tC0, bS);
    for (uint32_t e = 0; e < edges; ++e)
    {
        const uint8_t* strengths = bS + (kLuma ? 4 * e : 8 * e);
        if ((strengths[0] | strengths[1] | strengths[2] | strengths[3]) == 0)
            continue;
        const int32_t x = int32_t(4 * e) - int32_t(strip / 2);
        if (kLuma)
        {
            __m128i columns[8];
            for (int k = 0; k < 8; ++k)
                columns[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 16 * (x + k)));
            StoreColumns16x8_(s + x, stride, columns);
        }
        else
            Transpose_(block + x * int32_t(n), int32_t(n), s + x, stride, strip, n);
    }
}

SSE2_ void FilterLumaVerticalSse2i_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b,
                                    const uint8_t* t, const uint8_t* bS)
{
    FilterVerticalSse2i_<true>(s, stride, a, b, t, bS);
}

SSE2_ void FilterChromaVerticalSse2i_(uint8_t* s, int32_t stride, const uint8_t* a, const uint8_t* b,
                                      const uint8_t* t, const uint8_t* bS)
{
    FilterVerticalSse2i_<false>(s, stride, a, b, t, bS);
}

/* Assembly-level forms: the macroblock edge is strong only when its four strengths are 4 together,
   internal edges never are; an edge without strengths is skipped. */
inline LaneMode_ EdgeMode_(const uint8_t* strengths, uint32_t e)
{
    return e == 0 && (strengths[0] & strengths[1] & strengths[2] & strengths[3]) == 4 ? kStrong_ : kNormal_;
}

inline bool NoStrength_(const uint8_t* strengths)
{
    return (strengths[0] | strengths[1] | strengths[2] | strengths[3]) == 0;
}

inline bool NoStrengths_(const uint8_t* bS)
{
    uint8_t any = 0;
    for (uint32_t k = 0; k < 16; ++k)
        any |= bS[k];
    return any == 0;
}

SSE2_ void FilterLumaHorizontalSse2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tC0, const uint8_t* bS)
{
    if (NoStrengths_(bS))
        return;
    for (uint32_t e = 0; e < 4; ++e)
        if (!NoStrength_(bS + 4 * e))
            LumaEdge_(s, stride, e, alpha, beta, tC0, bS, EdgeMode_(bS + 4 * e, e));
}

SSE2_ void FilterChromaHorizontalSse2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 2; ++e)
        if (!NoStrength_(bS + 8 * e))
            ChromaEdge_(s, stride, e, alpha, beta, tC0, bS, EdgeMode_(bS + 8 * e, e));
}

/* Each edge's eight columns transposed into registers, filtered as two groups of eight lines. */
SSE2_ void FilterLumaVerticalSse2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                   const uint8_t* tC0, const uint8_t* bS)
{
    if (NoStrengths_(bS))
        return;
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t e = 0; e < 4; ++e)
    {
        if (NoStrength_(bS + 4 * e))
            continue;
        const uint32_t i = e == 0 ? 0 : 1;
        const LaneMode_ mode = EdgeMode_(bS + 4 * e, e);
        uint8_t* p = s + 4 * e - 4;
        __m128i columns[8];
        LoadColumns16x8_(p, stride, columns);
        Lines_ half[2];
        for (int h = 0; h < 2; ++h)
        {
            for (int k = 0; k < 4; ++k)
            {
                half[h].p[k] = h == 0 ? _mm_unpacklo_epi8(columns[3 - k], zero)
                                      : _mm_unpackhi_epi8(columns[3 - k], zero);
                half[h].q[k] = h == 0 ? _mm_unpacklo_epi8(columns[4 + k], zero)
                                      : _mm_unpackhi_epi8(columns[4 + k], zero);
            }
            FilterLumaLanes_(half[h], alpha[i], beta[i], Spread_(tC0, 4 * e + 2 * h, 4),
                             Spread_(bS, 4 * e + 2 * h, 4), mode);
        }
        for (int k = 0; k < 4; ++k)
        {
            columns[3 - k] = _mm_packus_epi16(half[0].p[k], half[1].p[k]);
            columns[4 + k] = _mm_packus_epi16(half[0].q[k], half[1].q[k]);
        }
        StoreColumns16x8_(p, stride, columns);
    }
}

SSE2_ void FilterChromaVerticalSse2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tC0, const uint8_t* bS)
{
    for (uint32_t e = 0; e < 2; ++e)
    {
        if (NoStrength_(bS + 8 * e))
            continue;
        /* Eight rows of four bytes transposed by unpacking: columns p1, p0, q0, q1 as lanes. */
        uint8_t* p = s + 4 * e - 2;
        __m128i rows[8];
        for (int y = 0; y < 8; ++y)
        {
            int32_t four;
            memcpy(&four, p + y * stride, 4);
            rows[y] = _mm_cvtsi32_si128(four);
        }
        const __m128i a0 = _mm_unpacklo_epi8(rows[0], rows[1]), a1 = _mm_unpacklo_epi8(rows[2], rows[3]);
        const __m128i a2 = _mm_unpacklo_epi8(rows[4], rows[5]), a3 = _mm_unpacklo_epi8(rows[6], rows[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
        const __m128i outer = _mm_unpacklo_epi32(b0, b1), inner = _mm_unpackhi_epi32(b0, b1);
        const __m128i zero = _mm_setzero_si128();
        Lines_ l;
        l.p[1] = _mm_unpacklo_epi8(outer, zero);
        l.p[0] = _mm_unpackhi_epi8(outer, zero);
        l.q[0] = _mm_unpacklo_epi8(inner, zero);
        l.q[1] = _mm_unpackhi_epi8(inner, zero);
        FilterChromaLanes_(l, alpha[e], beta[e], Spread_(tC0, 4 * e, 2), Spread_(bS, 8 * e, 2),
                           EdgeMode_(bS + 8 * e, e));
        /* Only p0 and q0 change: two bytes a row. */
        const __m128i packed = _mm_packus_epi16(l.p[0], l.q[0]);
        const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
        alignas(16) uint16_t out[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), pairs);
        for (int y = 0; y < 8; ++y)
            memcpy(p + y * stride + 1, &out[y], 2);
    }
}

/* AVX2 forms of the assembly-level luma filters: the sixteen lines of an edge in the 16-bit lanes of
   one register, so each edge is filtered in one pass where the SSE2 forms take two. Same modes and
   same skipped edges as those forms, hence the same samples. */
struct Lines256_
{
    __m256i p[4], q[4];
};

AVX2_ inline __m256i AbsDiff256_(__m256i a, __m256i b)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

AVX2_ inline __m256i Select256_(__m256i mask, __m256i yes, __m256i no)
{
    return _mm256_blendv_epi8(no, yes, mask);
}

AVX2_ inline __m256i Clamp256_(__m256i x, __m256i t)
{
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_sub_epi16(_mm256_setzero_si256(), t)), t);
}

AVX2_ inline __m256i Weak256_(__m256i x0, __m256i x1, __m256i y1)
{
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x1, 1), x0),
                                              _mm256_add_epi16(y1, _mm256_set1_epi16(2))),
                             2);
}

/* One form per mode, so that an edge of one kind computes only its own filter: internal edges and most
   macroblock edges are normal throughout, and the strong arithmetic would not fit in the registers
   beside the normal one. */
template <LaneMode_ kMode>
AVX2_ inline void FilterLumaLanesAvx2_(Lines256_& l, int32_t alpha, int32_t beta, __m256i tC0, __m256i bS)
{
    const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    const __m256i b = _mm256_set1_epi16(int16_t(beta));
    const __m256i p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], p3 = l.p[3];
    const __m256i q0 = l.q[0], q1 = l.q[1], q2 = l.q[2], q3 = l.q[3];
    const __m256i step0 = AbsDiff256_(p0, q0);
    __m256i filter = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(alpha)), step0);
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiff256_(p1, p0)));
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiff256_(q1, q0)));
    filter = _mm256_andnot_si256(_mm256_cmpeq_epi16(bS, zero), filter);
    const __m256i ap = _mm256_cmpgt_epi16(b, AbsDiff256_(p2, p0));
    const __m256i aq = _mm256_cmpgt_epi16(b, AbsDiff256_(q2, q0));
    __m256i np0 = p0, nq0 = q0, np1 = p1, nq1 = q1;
    if constexpr (kMode != kStrong_)
    {
        const __m256i tC = _mm256_sub_epi16(_mm256_sub_epi16(tC0, ap), aq);
        const __m256i delta =
            Clamp256_(_mm256_srai_epi16(
                          _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2),
                                                            _mm256_sub_epi16(p1, q1)),
                                           four),
                          3),
                      tC);
        np0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(p0, delta), zero), max);
        nq0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(q0, delta), zero), max);
        const __m256i mid = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
        np1 = _mm256_add_epi16(
            p1, Clamp256_(_mm256_srai_epi16(
                              _mm256_sub_epi16(_mm256_add_epi16(p2, mid), _mm256_slli_epi16(p1, 1)), 1),
                          tC0));
        nq1 = _mm256_add_epi16(
            q1, Clamp256_(_mm256_srai_epi16(
                              _mm256_sub_epi16(_mm256_add_epi16(q2, mid), _mm256_slli_epi16(q1, 1)), 1),
                          tC0));
    }
    if constexpr (kMode == kNormal_)
    {
        l.p[0] = Select256_(filter, np0, p0);
        l.q[0] = Select256_(filter, nq0, q0);
        l.p[1] = Select256_(_mm256_and_si256(filter, ap), np1, p1);
        l.q[1] = Select256_(_mm256_and_si256(filter, aq), nq1, q1);
        return;
    }
    const __m256i strongLanes = kMode == kPerLane_ ? _mm256_cmpeq_epi16(bS, four) : _mm256_set1_epi16(-1);
    const __m256i small = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t((alpha >> 2) + 2)), step0);
    const __m256i sp = _mm256_and_si256(ap, small), sq = _mm256_and_si256(aq, small);
    const __m256i pq = _mm256_add_epi16(p0, q0);
    const __m256i sp0 = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(p2, q1), _mm256_slli_epi16(_mm256_add_epi16(p1, pq), 1)), four),
        3);
    const __m256i sp1 =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, p1), _mm256_add_epi16(pq, two)), 2);
    const __m256i sp2 =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1),
                                                            _mm256_add_epi16(p2, _mm256_slli_epi16(p2, 1))),
                                           _mm256_add_epi16(_mm256_add_epi16(p1, pq), four)),
                          3);
    const __m256i sq0 = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(q2, p1), _mm256_slli_epi16(_mm256_add_epi16(q1, pq), 1)), four),
        3);
    const __m256i sq1 =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, q1), _mm256_add_epi16(pq, two)), 2);
    const __m256i sq2 =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1),
                                                            _mm256_add_epi16(q2, _mm256_slli_epi16(q2, 1))),
                                           _mm256_add_epi16(_mm256_add_epi16(q1, pq), four)),
                          3);
    const __m256i wp0 = Weak256_(p0, p1, q1), wq0 = Weak256_(q0, q1, p1);
    const __m256i normal = _mm256_andnot_si256(strongLanes, filter),
                  strong = _mm256_and_si256(strongLanes, filter);
    l.p[0] = Select256_(strong, Select256_(sp, sp0, wp0), Select256_(normal, np0, p0));
    l.q[0] = Select256_(strong, Select256_(sq, sq0, wq0), Select256_(normal, nq0, q0));
    l.p[1] = Select256_(_mm256_and_si256(strong, sp), sp1, Select256_(_mm256_and_si256(normal, ap), np1, p1));
    l.q[1] = Select256_(_mm256_and_si256(strong, sq), sq1, Select256_(_mm256_and_si256(normal, aq), nq1, q1));
    l.p[2] = Select256_(_mm256_and_si256(strong, sp), sp2, p2);
    l.q[2] = Select256_(_mm256_and_si256(strong, sq), sq2, q2);
}

AVX2_ inline void FilterLumaLanesAvx2_(Lines256_& l, int32_t alpha, int32_t beta, __m256i tC0, __m256i bS,
                                       LaneMode_ mode)
{
    if (mode == kStrong_)
        FilterLumaLanesAvx2_<kStrong_>(l, alpha, beta, tC0, bS);
    else if (mode == kNormal_)
        FilterLumaLanesAvx2_<kNormal_>(l, alpha, beta, tC0, bS);
    else
        FilterLumaLanesAvx2_<kPerLane_>(l, alpha, beta, tC0, bS);
}

/* The edge's four per-segment values, lane i taking values[i / 4]. */
AVX2_ inline __m256i Spread256_(const uint8_t* values)
{
    int32_t four;
    memcpy(&four, values, 4);
    const __m128i v = _mm_cvtsi32_si128(four);
    const __m128i doubled = _mm_unpacklo_epi8(v, v);
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(doubled, doubled));
}

AVX2_ inline __m128i Narrow256_(__m256i lanes)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

AVX2_ void FilterLumaHorizontalAvx2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tC0, const uint8_t* bS)
{
    if (NoStrengths_(bS))
        return;
    for (uint32_t e = 0; e < 4; ++e)
    {
        if (NoStrength_(bS + 4 * e))
            continue;
        const uint32_t i = e == 0 ? 0 : 1;
        uint8_t* p = s + ptrdiff_t(4 * e) * stride;
        Lines256_ l;
        for (int k = 0; k < 4; ++k)
        {
            l.p[k] =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - (k + 1) * stride)));
            l.q[k] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * stride)));
        }
        FilterLumaLanesAvx2_(l, alpha[i], beta[i], Spread256_(tC0 + 4 * e), Spread256_(bS + 4 * e),
                             EdgeMode_(bS + 4 * e, e));
        for (int k = 0; k < 3; ++k)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p - (k + 1) * stride), Narrow256_(l.p[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k * stride), Narrow256_(l.q[k]));
        }
    }
}

/* 16 rows of 16 bytes into 16 columns (or back, as the transposition is its own inverse): in[i]
   holds rows i and i + 8 in its halves, out[k] columns 2k and 2k + 1. */
AVX2_ inline void Transpose16x16Avx2_(const __m256i* in, __m256i* out)
{
    __m256i a[8], b[8];
    for (int k = 0; k < 4; ++k)
    {
        a[2 * k] = _mm256_unpacklo_epi8(in[2 * k], in[2 * k + 1]);
        a[2 * k + 1] = _mm256_unpackhi_epi8(in[2 * k], in[2 * k + 1]);
    }
    /* b[4h + j]: columns 4j..4j+3 of rows 4h..4h+3 of each half. */
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 2; ++j)
        {
            b[4 * h + 2 * j] = _mm256_unpacklo_epi16(a[4 * h + j], a[4 * h + 2 + j]);
            b[4 * h + 2 * j + 1] = _mm256_unpackhi_epi16(a[4 * h + j], a[4 * h + 2 + j]);
        }
    for (int j = 0; j < 4; ++j)
    {
        /* Each half's eight rows of a column side by side: lane 0 one column, lane 1 the next. */
        out[2 * j] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(b[j], b[4 + j]), 0xD8);
        out[2 * j + 1] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(b[j], b[4 + j]), 0xD8);
    }
}

/* Columns -4..-1 of 16 rows, as four rows of four bytes a register turned by a shuffle, and back. */
AVX2_ inline void LoadLeftColumns_(const uint8_t* p, int32_t stride, __m128i* columns)
{
    const __m128i turn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i g[4];
    for (int k = 0; k < 4; ++k)
    {
        const uint8_t* r = p + 4 * k * stride;
        int32_t w[4];
        for (int y = 0; y < 4; ++y)
            memcpy(&w[y], r + y * stride, 4);
        g[k] = _mm_shuffle_epi8(_mm_setr_epi32(w[0], w[1], w[2], w[3]), turn);
    }
    const __m128i t0 = _mm_unpacklo_epi32(g[0], g[1]), t1 = _mm_unpackhi_epi32(g[0], g[1]);
    const __m128i t2 = _mm_unpacklo_epi32(g[2], g[3]), t3 = _mm_unpackhi_epi32(g[2], g[3]);
    columns[0] = _mm_unpacklo_epi64(t0, t2);
    columns[1] = _mm_unpackhi_epi64(t0, t2);
    columns[2] = _mm_unpacklo_epi64(t1, t3);
    columns[3] = _mm_unpackhi_epi64(t1, t3);
}

AVX2_ inline void StoreLeftColumns_(uint8_t* p, int32_t stride, const __m128i* columns)
{
    const __m128i turn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i t0 = _mm_unpacklo_epi32(columns[0], columns[1]),
                  t1 = _mm_unpacklo_epi32(columns[2], columns[3]);
    const __m128i t2 = _mm_unpackhi_epi32(columns[0], columns[1]),
                  t3 = _mm_unpackhi_epi32(columns[2], columns[3]);
    const __m128i g[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                          _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; ++k)
    {
        const __m128i rows = _mm_shuffle_epi8(g[k], turn);
        uint8_t* r = p + 4 * k * stride;
        const int32_t w[4] = {_mm_cvtsi128_si32(rows), _mm_extract_epi32(rows, 1), _mm_extract_epi32(rows, 2),
                              _mm_extract_epi32(rows, 3)};
        for (int y = 0; y < 4; ++y)
            memcpy(r + y * stride, &w[y], 4);
    }
}

/* One edge of the turned block: columns[c + 4] is column c, the filtered six written back in pairs. */
AVX2_ inline void FilterTurnedEdgeAvx2_(uint8_t (*columns)[16], uint32_t e, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tC0, const uint8_t* bS)
{
    const uint32_t i = e == 0 ? 0 : 1;
    uint8_t(*edge)[16] = columns + 4 * e + 4;
    Lines256_ l;
    for (int k = 0; k < 4; ++k)
    {
        l.p[k] = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(edge[-1 - k])));
        l.q[k] = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(edge[k])));
    }
    FilterLumaLanesAvx2_(l, alpha[i], beta[i], Spread256_(tC0 + 4 * e), Spread256_(bS + 4 * e),
                         EdgeMode_(bS + 4 * e, e));
    /* p2 p1 | p0 q0 | q1 q2: two columns a store. */
    const __m256i pairs[3] = {_mm256_packus_epi16(l.p[2], l.p[1]), _mm256_packus_epi16(l.p[0], l.q[0]),
                              _mm256_packus_epi16(l.q[1], l.q[2])};
    for (int k = 0; k < 3; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge[2 * k - 3]),
                            _mm256_permute4x64_epi64(pairs[k], 0xD8));
}

AVX2_ void FilterLumaVerticalAvx2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                   const uint8_t* tC0, const uint8_t* bS)
{
    uint32_t edges = 0;
    for (uint32_t e = 0; e < 4; ++e)
        edges |= NoStrength_(bS + 4 * e) ? 0 : 1u << e;
    if (edges == 0)
        return;
    /* A lone edge (most often the macroblock edge of a macroblock without internal strengths) turns only
       its own eight columns. */
    if ((edges & (edges - 1)) == 0)
    {
        const uint32_t e = uint32_t(__builtin_ctz(edges));
        const uint32_t i = e == 0 ? 0 : 1;
        uint8_t* p = s + 4 * e - 4;
        __m128i columns[8];
        LoadColumns16x8_(p, stride, columns);
        Lines256_ l;
        for (int k = 0; k < 4; ++k)
        {
            l.p[k] = _mm256_cvtepu8_epi16(columns[3 - k]);
            l.q[k] = _mm256_cvtepu8_epi16(columns[4 + k]);
        }
        FilterLumaLanesAvx2_(l, alpha[i], beta[i], Spread256_(tC0 + 4 * e), Spread256_(bS + 4 * e),
                             EdgeMode_(bS + 4 * e, e));
        for (int k = 0; k < 3; ++k)
        {
            columns[3 - k] = Narrow256_(l.p[k]);
            columns[4 + k] = Narrow256_(l.q[k]);
        }
        StoreColumns16x8_(p, stride, columns);
        return;
    }
    /* Otherwise the whole block is turned once: columns -4..15, the first four only when the macroblock
       edge is filtered, as they may lie outside the picture. */
    alignas(32) uint8_t columns[20][16];
    const bool acrossLeft = (edges & 1) != 0;
    if (acrossLeft)
    {
        __m128i left[4];
        LoadLeftColumns_(s - 4, stride, left);
        for (int k = 0; k < 4; ++k)
            _mm_store_si128(reinterpret_cast<__m128i*>(columns[k]), left[k]);
    }
    __m256i rows[8], turned[8];
    for (int y = 0; y < 8; ++y)
        rows[y] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + y * stride))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (y + 8) * stride)), 1);
    Transpose16x16Avx2_(rows, turned);
    for (int k = 0; k < 8; ++k)
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns[4 + 2 * k]), turned[k]);
    for (uint32_t e = 0; e < 4; ++e)
        if (edges & (1u << e))
            FilterTurnedEdgeAvx2_(columns, e, alpha, beta, tC0, bS);
    if (acrossLeft)
    {
        __m128i left[4];
        for (int k = 0; k < 4; ++k)
            left[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(columns[k]));
        StoreLeftColumns_(s - 4, stride, left);
    }
    /* Column c and column c + 8 as a row pair of the turned block, turned back into rows. */
    for (int c = 0; c < 8; ++c)
        rows[c] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(columns[4 + c]))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(columns[12 + c])), 1);
    Transpose16x16Avx2_(rows, turned);
    for (int k = 0; k < 8; ++k)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 2 * k * stride), _mm256_castsi256_si128(turned[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + (2 * k + 1) * stride),
                         _mm256_extracti128_si256(turned[k], 1));
    }
}

/* AVX2 forms of the assembly-level chroma filters. A chroma edge writes only p0 and q0 and reads two
   samples either side, so edge 0 (samples -2..1) and edge 1 (2..5) share none: both are filtered at
   once, edge 0's eight lines in the lower lanes and edge 1's in the upper. */
AVX2_ inline __m256i Halves256_(__m128i lower, __m128i upper)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
}

/* Lane i of each half takes the half's values[i / 2]: bS at 0 and 8, tC0 at 0 and 4. */
AVX2_ inline __m256i SpreadChroma256_(const uint8_t* lower, const uint8_t* upper)
{
    int32_t a, b;
    memcpy(&a, lower, 4);
    memcpy(&b, upper, 4);
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v, v));
}

AVX2_ inline void FilterChromaPairAvx2_(Lines256_& l, const uint8_t* alpha, const uint8_t* beta,
                                        const uint8_t* tC0, const uint8_t* bS)
{
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    const __m256i a = Halves256_(_mm_set1_epi16(alpha[0]), _mm_set1_epi16(alpha[1]));
    const __m256i b = Halves256_(_mm_set1_epi16(beta[0]), _mm_set1_epi16(beta[1]));
    const __m256i strengths = SpreadChroma256_(bS, bS + 8);
    const __m256i p0 = l.p[0], p1 = l.p[1], q0 = l.q[0], q1 = l.q[1];
    __m256i filter = _mm256_cmpgt_epi16(a, AbsDiff256_(p0, q0));
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiff256_(p1, p0)));
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiff256_(q1, q0)));
    filter = _mm256_andnot_si256(_mm256_cmpeq_epi16(strengths, zero), filter);
    /* Internal edges are never strong; the macroblock edge is when its four strengths are 4. */
    const __m256i strongLanes =
        Halves256_(_mm_set1_epi16(EdgeMode_(bS, 0) == kStrong_ ? -1 : 0), _mm_setzero_si128());
    const __m256i tC = _mm256_add_epi16(SpreadChroma256_(tC0, tC0 + 4), _mm256_set1_epi16(1));
    const __m256i delta = Clamp256_(
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2),
                                                            _mm256_sub_epi16(p1, q1)),
                                           _mm256_set1_epi16(4)),
                          3),
        tC);
    const __m256i np0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(p0, delta), zero), max);
    const __m256i nq0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(q0, delta), zero), max);
    const __m256i normal = _mm256_andnot_si256(strongLanes, filter),
                  strong = _mm256_and_si256(strongLanes, filter);
    l.p[0] = Select256_(strong, Weak256_(p0, p1, q1), Select256_(normal, np0, p0));
    l.q[0] = Select256_(strong, Weak256_(q0, q1, p1), Select256_(normal, nq0, q0));
}

AVX2_ void FilterChromaHorizontalAvx2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tC0, const uint8_t* bS)
{
    if (NoStrength_(bS) && NoStrength_(bS + 8))
        return;
    /* The pair would read and write the rows before edge 0, which may be the picture's own. */
    if (NoStrength_(bS))
    {
        FilterChromaHorizontalSse2_(s, stride, alpha, beta, tC0, bS);
        return;
    }
    /* Row k of edge 0 with row k + 4 of edge 1, for k from -2 to 1. */
    const auto pair = [&](int32_t k) AVX2_
    {
        return _mm256_cvtepu8_epi16(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k * stride)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (k + 4) * stride))));
    };
    Lines256_ l;
    l.p[1] = pair(-2);
    l.p[0] = pair(-1);
    l.q[0] = pair(0);
    l.q[1] = pair(1);
    FilterChromaPairAvx2_(l, alpha, beta, tC0, bS);
    const __m128i p0 = Narrow256_(l.p[0]), q0 = Narrow256_(l.q[0]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s - stride), p0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 3 * stride), _mm_unpackhi_epi64(p0, p0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s), q0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 4 * stride), _mm_unpackhi_epi64(q0, q0));
}

AVX2_ void FilterChromaVerticalAvx2_(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tC0, const uint8_t* bS)
{
    if (NoStrength_(bS) && NoStrength_(bS + 8))
        return;
    /* The pair would read and write the columns before edge 0, which may be the picture's own. */
    if (NoStrength_(bS))
    {
        FilterChromaVerticalSse2_(s, stride, alpha, beta, tC0, bS);
        return;
    }
    /* Eight rows of samples -2..5 transposed by unpacking: column c of the rows in the bytes of one
       half of a register. */
    uint8_t* p = s - 2;
    __m128i rows[8];
    for (int y = 0; y < 8; ++y)
        rows[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
    const __m128i a0 = _mm_unpacklo_epi8(rows[0], rows[1]), a1 = _mm_unpacklo_epi8(rows[2], rows[3]);
    const __m128i a2 = _mm_unpacklo_epi8(rows[4], rows[5]), a3 = _mm_unpacklo_epi8(rows[6], rows[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    /* c0: columns 0, 1; c1: 2, 3; c2: 4, 5; c3: 6, 7 (of samples -2..5), eight rows each. */
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    Lines256_ l;
    l.p[1] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c0, c2));
    l.p[0] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(c0, c2));
    l.q[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c1, c3));
    l.q[1] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(c1, c3));
    FilterChromaPairAvx2_(l, alpha, beta, tC0, bS);
    /* p0 and q0 of each edge: two bytes a row at samples -1 and 3. */
    const __m128i p0 = Narrow256_(l.p[0]), q0 = Narrow256_(l.q[0]);
    const __m128i lower = _mm_unpacklo_epi8(p0, q0), upper = _mm_unpackhi_epi8(p0, q0);
    alignas(16) uint16_t first[8], second[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(first), lower);
    _mm_store_si128(reinterpret_cast<__m128i*>(second), upper);
    for (int y = 0; y < 8; ++y)
    {
        memcpy(p + y * stride + 1, &first[y], 2);
        memcpy(p + y * stride + 5, &second[y], 2);
    }
}

/* The per-record answer of the codes that need no per-block look: 3, 0, or -1 for a per-block rule,
   -2 for a code without a rule. */

/* Coded flags of the blocks before and after each of the 12 segments, gathered by byte shuffles:
   0xFF where either block has coefficients. */
SSSE3_ inline __m128i CodedPairs_(const ZelH264MbData* mb, const uint8_t* blocks)
{
    const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb->nonZero));
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks));
    const __m128i any =
        _mm_or_si128(_mm_shuffle_epi8(flags, order), _mm_shuffle_epi8(flags, _mm_srli_si128(order, 4)));
    return _mm_xor_si128(_mm_cmpeq_epi8(any, _mm_setzero_si128()), _mm_set1_epi8(-1));
}

/* 0xFF where the reference pictures of the two blocks' partitions differ. */
SSSE3_ inline __m128i RefPairsDiffer_(const ZelH264MbData* mb, const uint8_t* partitions)
{
    int32_t ids;
    memcpy(&ids, mb->refPicId, 4);
    const __m128i table = _mm_cvtsi32_si128(ids);
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partitions));
    const __m128i before = _mm_shuffle_epi8(table, order),
                  after = _mm_shuffle_epi8(table, _mm_srli_si128(order, 4));
    return _mm_xor_si128(_mm_cmpeq_epi8(before, after), _mm_set1_epi8(-1));
}

/* |a - b| >= 4 per 16-bit lane; saturating differences (and a saturating negation, as the absolute
   value of -32768 does not fit) keep the answer for vectors far apart. */
SSSE3_ inline __m128i FarApart_(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    const __m128i magnitude = _mm_max_epi16(d, _mm_subs_epi16(_mm_setzero_si128(), d));
    return _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(3));
}

SSSE3_ inline void StoreStrengths_(uint8_t* out, __m128i bytes)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    memcpy(out + 8, &last, 4);
}

/* The per-block rules from the coded pairs and, for partitioned P macroblocks, the motion mask. */
SSSE3_ inline void FinishStrengths_(const ZelH264MbData* mb, __m128i coded, __m128i motion, uint8_t* out)
{
    const bool inter = mb->typeCode != ZEL_H264_MB_I_BL;
    const __m128i codedValue = _mm_and_si128(coded, _mm_set1_epi8(inter ? 2 : 1));
    __m128i result = codedValue;
    if (inter && mb->mb_type != 0)
        result = _mm_or_si128(codedValue, _mm_andnot_si128(coded, _mm_and_si128(motion, _mm_set1_epi8(1))));
    StoreStrengths_(out, result);
}

/* Intrinsic form's motion mask: vectors gathered per segment into two rows of 16-bit lanes. */
SSSE3_ __m128i MotionPerLane_(const ZelH264MbData* mb, const uint8_t* blocks)
{
    alignas(16) int16_t before[2][16], after[2][16];
    for (uint32_t k = 0; k < 12; ++k)
    {
        before[0][k] = mb->mv[blocks[k]].x;
        before[1][k] = mb->mv[blocks[k]].y;
        after[0][k] = mb->mv[blocks[k + 4]].x;
        after[1][k] = mb->mv[blocks[k + 4]].y;
    }
    __m128i words[2];
    for (int half = 0; half < 2; ++half)
    {
        auto load = [&](const int16_t* row)
        { return _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8 * half)); };
        words[half] = _mm_or_si128(FarApart_(load(before[0]), load(after[0])),
                                   FarApart_(load(before[1]), load(after[1])));
    }
    return _mm_packs_epi16(words[0], words[1]);
}

/* Assembly-level form's motion mask: each vector pair one 32-bit lane of (x, y) differences, an edge
   of four segments a register. */
SSSE3_ __m128i MotionPerEdge_(const ZelH264MbData* mb, const uint8_t* blocks)
{
    int32_t edgeMasks[3];
    for (uint32_t e = 0; e < 3; ++e)
    {
        int32_t before[4], after[4];
        for (uint32_t s = 0; s < 4; ++s)
        {
            memcpy(&before[s], &mb->mv[blocks[4 * e + s]], 4);
            memcpy(&after[s], &mb->mv[blocks[4 * e + 4 + s]], 4);
        }
        const __m128i far = FarApart_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(after)));
        /* Either component of a lane: the two 16-bit halves of each 32-bit lane ORed. */
        const __m128i lanes = _mm_or_si128(far, _mm_shufflelo_epi16(_mm_shufflehi_epi16(far, 0xB1), 0xB1));
        edgeMasks[e] = _mm_cvtsi128_si32(_mm_packs_epi16(_mm_packs_epi32(lanes, lanes), _mm_setzero_si128()));
    }
    return _mm_setr_epi32(edgeMasks[0], edgeMasks[1], edgeMasks[2], 0);
}

template <__m128i (*kMotion)(const ZelH264MbData*, const uint8_t*)>
SSSE3_ void InternalEdgeBsSsse3_(const ZelH264MbData* mb, const uint8_t* blocks, const uint8_t* partitions,
                                 const uint8_t*, uint32_t, ZelBool spatialChange, uint8_t* out)
{
    const int32_t whole = WholeRecordStrength_(mb, spatialChange);
    if (whole == -2)
        return;
    if (whole >= 0)
    {
        StoreStrengths_(out, _mm_set1_epi8(char(whole)));
        return;
    }
    const __m128i coded = CodedPairs_(mb, blocks);
    __m128i motion = _mm_setzero_si128();
    if (mb->typeCode != ZEL_H264_MB_I_BL && mb->mb_type != 0)
        motion = _mm_or_si128(kMotion(mb, blocks), RefPairsDiffer_(mb, partitions));
    FinishStrengths_(mb, coded, motion, out);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_DEBLOCK)
