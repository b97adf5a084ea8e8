/*
 * Filters a block edge with many lines at once, one byte lane per line. An entry point picks a
 * piece by filter size and position count; the piece loads the samples across the edge into v,
 * transposing them first when the edge is vertical, and Filter_ changes v and reports how far from
 * the edge samples may have changed. That report decides how much is stored, and zero means
 * nothing is. Positions that fill no piece go to the portable C form, so both must give the same
 * samples.
 */
#include "codecs/VP9/ZelVp9DeblockKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <smmintrin.h>
#include <stddef.h>

/* The SSE4.1 forms: a piece filters 4, 8 or 16 positions (or 8 in each of two planes) with one filter
   size, one lane per line; lanes 8 to 15 of a 16-position piece take parameter set B. Decisions are
   unsigned saturating differences compared by maxima, the narrow filter runs in saturating signed
   bytes, the wide filters in 16-bit lanes. Lines are held as v[0] = p7 .. v[7] = p0, v[8] = q0 .. v[15] = q7.
 */

#define SSE41_ __attribute__((target("sse4.1")))
/* Every loop over registers runs unrolled, so that the register arrays stay in registers. */
#define UNROLL_ _Pragma("GCC unroll 16")
/* The wide filter folds into its pieces, whatever its size once unrolled. */
#define INLINE_ inline __attribute__((always_inline))

namespace
{

// Saturation makes one of the two differences zero, so the OR is the absolute difference: for 10
// and 13 it is 0 | 3 = 3.
SSE41_ inline __m128i AbsDiff_(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

/* All ones in the lanes at most t. */
SSE41_ inline __m128i AtMost_(__m128i x, __m128i t)
{
    // The saturating difference is zero exactly when x <= t, which stands in for an unsigned byte
    // comparison that SSE4.1 does not have.
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, t), _mm_setzero_si128());
}

/* Signed bytes shifted right arithmetically by 3 or 1. */
template <int Shift>
SSE41_ inline __m128i ShiftSigned_(__m128i x)
{
    // There is no byte shift, so each byte is doubled into a 16-bit lane, where it forms the upper
    // half. Shifting by 8 + Shift drops the lower copy and extends the sign: -9 shifted by 3 gives
    // -2, rounding towards minus infinity as the portable form's >> does.
    return _mm_packs_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8 + Shift),
                           _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8 + Shift));
}

/* The wide filter over v[first .. first + N - 1] (N = 8 or 16), as the portable running sum, into out. */
template <int N>
SSE41_ INLINE_ void Wide_(const __m128i* v, int first, __m128i* out)
{
    constexpr int half = N / 2 - 1, shift = N == 8 ? 3 : 4;
    const __m128i zero = _mm_setzero_si128();
    // lo holds lanes 0 to 7 and hi lanes 8 to 15. Sixteen bits are enough: the largest sum is 16 *
    // 255 + 8 = 4088.
    __m128i lo[N], hi[N];
    UNROLL_
    for (int i = 0; i < N; ++i)
    {
        lo[i] = _mm_unpacklo_epi8(v[first + i], zero);
        hi[i] = _mm_unpackhi_epi8(v[first + i], zero);
    }
    // Indices beyond the line repeat its end sample. For N = 8 and k = 1 the window runs from -2
    // to 4, so sample 0 counts three times.
    auto at = [](int i) { return i < 0 ? 0 : (i > N - 1 ? N - 1 : i); };
    // The rounding term and the extra copy of sample 1; the loop below adds the window around it.
    __m128i sumLo = _mm_add_epi16(_mm_set1_epi16(N / 2), lo[1]),
            sumHi = _mm_add_epi16(_mm_set1_epi16(N / 2), hi[1]);
    UNROLL_
    for (int i = 1 - half; i <= 1 + half; ++i)
    {
        sumLo = _mm_add_epi16(sumLo, lo[at(i)]);
        sumHi = _mm_add_epi16(sumHi, hi[at(i)]);
    }
    UNROLL_
    for (int k = 1; k <= N - 2; ++k)
    {
        // Only out[first + 1] to out[first + N - 2] are written, so callers must not read the two
        // end entries. The shifted sum is at most 255, so the packing does not clip.
        out[first + k] = _mm_packus_epi16(_mm_srli_epi16(sumLo, shift), _mm_srli_epi16(sumHi, shift));
        if (k == N - 2)
            break;
        // Adds the sample entering the window and the next centre, then takes away the one leaving
        // and the old centre.
        sumLo = _mm_add_epi16(sumLo, _mm_sub_epi16(_mm_add_epi16(lo[at(k + half + 1)], lo[k + 1]),
                                                   _mm_add_epi16(lo[at(k - half)], lo[k])));
        sumHi = _mm_add_epi16(sumHi, _mm_sub_epi16(_mm_add_epi16(hi[at(k + half + 1)], hi[k + 1]),
                                                   _mm_add_epi16(hi[at(k - half)], hi[k])));
    }
}

// Transposes in place: byte c of register r moves to byte r of register c. Each pass interleaves
// units twice as wide, from 1 to 8 bytes, so after four passes a register holds one column of all
// sixteen rows. A second call restores the rows, which is how the wide vertical filter writes its
// result back.
SSE41_ inline void Transpose16x16_(__m128i* r)
{
    __m128i b[16], c[16];
    UNROLL_
    for (int i = 0; i < 8; ++i)
    {
        b[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        c[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        c[i + 4] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
        c[i + 8] = _mm_unpacklo_epi16(b[2 * i + 8], b[2 * i + 9]);
        c[i + 12] = _mm_unpackhi_epi16(b[2 * i + 8], b[2 * i + 9]);
    }
    UNROLL_
    for (int g = 0; g < 4; ++g)
    {
        // c[4g] to c[4g + 3] hold columns 4g to 4g + 3 of rows 0 to 3, 4 to 7, 8 to 11 and 12 to
        // 15. Overwriting r is fine by now, as b and c carry all its data.
        const __m128i d0 = _mm_unpacklo_epi32(c[4 * g], c[4 * g + 1]),
                      d1 = _mm_unpackhi_epi32(c[4 * g], c[4 * g + 1]);
        const __m128i d2 = _mm_unpacklo_epi32(c[4 * g + 2], c[4 * g + 3]);
        const __m128i d3 = _mm_unpackhi_epi32(c[4 * g + 2], c[4 * g + 3]);
        r[4 * g] = _mm_unpacklo_epi64(d0, d2);
        r[4 * g + 1] = _mm_unpackhi_epi64(d0, d2);
        r[4 * g + 2] = _mm_unpacklo_epi64(d1, d3);
        r[4 * g + 3] = _mm_unpackhi_epi64(d1, d3);
    }
}

/* A threshold byte per lane: set A in lanes 0 to 7, set B in lanes 8 to 15. */
SSE41_ inline __m128i Broadcast_(uint32_t a, uint32_t b)
{
    return _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(a & 255)),
                              _mm_set1_epi8(static_cast<char>(b & 255)));
}

/* Filters the lines held in v. Lanes outside valid are left alone. Returns 0 when no lane passes the
   mask, 1 when only p1 .. q1 changed, 2 when up to p2 .. q2 changed and 3 when up to p6 .. q6 changed.
   loadOuter reads v[0 .. 3] and v[12 .. 15] when the 16-wide filter first needs them. */
template <int FilterSize, typename LoadOuter>
SSE41_ inline int Filter_(__m128i* v, __m128i valid, __m128i limit, __m128i blimit, __m128i thresh,
                          LoadOuter loadOuter)
{
    // Copies of the unfiltered samples: the decisions below need these values, not the filtered
    // ones.
    const __m128i p3 = v[4], p2 = v[5], p1 = v[6], p0 = v[7], q0 = v[8], q1 = v[9], q2 = v[10], q3 = v[11];
    const __m128i dp1 = AbsDiff_(p1, p0), dq1 = AbsDiff_(q1, q0);
    // Comparing the largest step with limit once is the same as comparing each of the six steps
    // with it.
    __m128i m = _mm_max_epu8(_mm_max_epu8(AbsDiff_(p3, p2), AbsDiff_(p2, p1)), _mm_max_epu8(dp1, dq1));
    m = _mm_max_epu8(m, _mm_max_epu8(AbsDiff_(q2, q1), AbsDiff_(q3, q2)));
    // The shift works on 16-bit lanes, so a bit of the upper byte slides into the top of the lower
    // one; the 0x7f mask removes it and leaves |p1 - q1| / 2 in each byte.
    const __m128i halfP1Q1 = _mm_and_si128(_mm_srli_epi16(AbsDiff_(p1, q1), 1), _mm_set1_epi8(0x7f));
    const __m128i dp0q0 = AbsDiff_(p0, q0);
    // The sum sticks at 255 where the portable form goes on counting. The results agree as long as
    // blimit is at most 254: at 255 a sum of 400 would pass here and fail there.
    const __m128i activity = _mm_adds_epu8(_mm_adds_epu8(dp0q0, dp0q0), halfP1Q1);
    const __m128i mask = _mm_and_si128(valid, _mm_and_si128(AtMost_(m, limit), AtMost_(activity, blimit)));
    if (_mm_movemask_epi8(mask) == 0)
        return 0;

    /* The narrow filter on sign-flipped samples. */
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // AtMost_ marks the lanes without a large step; the XOR with all ones inverts that.
    const __m128i hev = _mm_xor_si128(AtMost_(_mm_max_epu8(dp1, dq1), thresh), _mm_set1_epi8(-1));
    const __m128i ps1 = _mm_xor_si128(p1, flip), ps0 = _mm_xor_si128(p0, flip);
    const __m128i qs0 = _mm_xor_si128(q0, flip), qs1 = _mm_xor_si128(q1, flip);
    // d may saturate without changing the result, because three steps of 127 or -128 carry any f
    // to its limit anyway.
    const __m128i d = _mm_subs_epi8(qs0, ps0);
    __m128i f = _mm_and_si128(_mm_subs_epi8(ps1, qs1), hev);
    // Three saturating additions equal the portable Clamp8_(f + 3 * d): all steps have the same
    // sign, so a value that has reached the limit stays there.
    f = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(f, d), d), d);
    // Zeroing f switches the narrow filter off in the rejected lanes: f1 = 4 >> 3 = 0, f2 = 3 >> 3
    // = 0 and r = 1 >> 1 = 0. Their narrow values are then the input samples, so no blend with the
    // mask is needed.
    f = _mm_and_si128(f, mask);
    const __m128i f1 = ShiftSigned_<3>(_mm_adds_epi8(f, _mm_set1_epi8(4)));
    const __m128i f2 = ShiftSigned_<3>(_mm_adds_epi8(f, _mm_set1_epi8(3)));
    // (f1 + 1) >> 1, kept only where hev is clear, so p1 and q1 keep their values in the other
    // lanes.
    const __m128i r = _mm_andnot_si128(hev, ShiftSigned_<1>(_mm_adds_epi8(f1, _mm_set1_epi8(1))));
    // Indexed like v; only entries 6 to 9, p1 to q1, are ever set.
    __m128i narrow[16];
    narrow[6] = _mm_xor_si128(_mm_adds_epi8(ps1, r), flip);
    narrow[7] = _mm_xor_si128(_mm_adds_epi8(ps0, f2), flip);
    narrow[8] = _mm_xor_si128(_mm_subs_epi8(qs0, f1), flip);
    narrow[9] = _mm_xor_si128(_mm_subs_epi8(qs1, r), flip);
    if (FilterSize == 1)
    {
        UNROLL_
        for (int i = 6; i <= 9; ++i)
            v[i] = narrow[i];
        return 1;
    }

    const __m128i one = _mm_set1_epi8(1);
    __m128i flatDiff = _mm_max_epu8(_mm_max_epu8(dp1, dq1), _mm_max_epu8(AbsDiff_(p2, p0), AbsDiff_(q2, q0)));
    flatDiff = _mm_max_epu8(flatDiff, _mm_max_epu8(AbsDiff_(p3, p0), AbsDiff_(q3, q0)));
    // flat is a subset of mask, so a rejected lane cannot take a wide result in the blends below.
    const __m128i flat = _mm_and_si128(mask, AtMost_(flatDiff, one));
    // Without any flat lane the narrow result is final, and the wide sums and outer loads are
    // saved.
    if (_mm_movemask_epi8(flat) == 0)
    {
        UNROLL_
        for (int i = 6; i <= 9; ++i)
            v[i] = narrow[i];
        return 1;
    }
    __m128i wide8[16];
    // Both wide filters must run before the blends, since they read the unfiltered samples from v.
    Wide_<8>(v, 4, wide8);
    __m128i flat2 = _mm_setzero_si128();
    __m128i wide16[16];
    if (FilterSize == 3)
    {
        // From here v[0 .. 3] and v[12 .. 15] must be valid. The horizontal pieces load them now;
        // the vertical ones filled them with the transposition.
        loadOuter(v);
        __m128i outer = _mm_setzero_si128();
        UNROLL_
        for (int i = 0; i < 4; ++i)
            outer = _mm_max_epu8(outer, _mm_max_epu8(AbsDiff_(v[i], p0), AbsDiff_(v[12 + i], q0)));
        // Outer samples count only in lanes that are flat near the edge, so flat2 is a subset of
        // flat and its blend may go over the 8-wide result.
        flat2 = _mm_and_si128(flat, AtMost_(outer, one));
        if (_mm_movemask_epi8(flat2) != 0)
            Wide_<16>(v, 0, wide16);
    }
    UNROLL_
    for (int i = 5; i <= 10; ++i)
    {
        // p2 and q2 have no narrow result, so lanes that are not flat keep their samples there.
        const __m128i base = i >= 6 && i <= 9 ? narrow[i] : v[i];
        v[i] = _mm_blendv_epi8(base, wide8[i], flat);
    }
    // Filter size 3 reports 3 even when no lane took the 16-wide result. The caller then stores
    // the outer samples too, with the values loadOuter has just read.
    if (_mm_movemask_epi8(flat2) == 0)
        return FilterSize == 3 ? 3 : 2;
    UNROLL_
    for (int i = 1; i <= 14; ++i)
        v[i] = _mm_blendv_epi8(v[i], wide16[i], flat2);
    return 3;
}

/* Lanes holding a line. */
SSE41_ inline __m128i ValidLanes_(int lanes)
{
    // Unused lanes have to be masked out: lanes of zeros have no differences at all, so they would
    // pass every test and defeat the early returns. Four lanes are the low 32 bits, eight the low
    // 64.
    return lanes >= 16 ? _mm_set1_epi8(-1)
                       : _mm_set_epi64x(0, lanes >= 8 ? INT64_C(-1) : INT64_C(0xffffffff));
}

/* Positions along a horizontal edge: 4, 8 or 16 consecutive samples of a row, or 8 from each plane. */
template <int Lanes, bool Dual>
SSE41_ inline __m128i LoadRow_(const uint8_t* first, const uint8_t* second, ptrdiff_t offset)
{
    // The first plane fills lanes 0 to 7 and the second lanes 8 to 15. Dual pieces therefore run
    // with Lanes = 16, so that every lane is valid.
    if (Dual)
        return _mm_unpacklo_epi64(ZelVectorLoad8(first + offset), ZelVectorLoad8(second + offset));
    return Lanes == 4   ? ZelVectorLoad4(first + offset)
           : Lanes == 8 ? ZelVectorLoad8(first + offset)
                        : ZelVectorLoad16(first + offset);
}

// The counterpart of LoadRow_, with the same split of lanes. For a dual piece the high half is
// moved down before it goes to the second plane.
template <int Lanes, bool Dual>
SSE41_ inline void StoreRow_(uint8_t* first, uint8_t* second, ptrdiff_t offset, __m128i v)
{
    if (Dual)
    {
        ZelVectorStore8(first + offset, v);
        ZelVectorStore8(second + offset, _mm_unpackhi_epi64(v, v));
    }
    else if (Lanes == 4)
        ZelVectorStore4(first + offset, v);
    else if (Lanes == 8)
        ZelVectorStore8(first + offset, v);
    else
        ZelVectorStore16(first + offset, v);
}

// Filters across a horizontal edge. Each row is already one distance from the edge, so no
// transposition is needed: v[i] is the row i - 8 steps from the edge. Rows are stored outwards
// from the edge and only as far as Filter_ reports a change. second is used by dual pieces only.
template <int Lanes, int FilterSize, bool Dual>
SSE41_ void Horizontal_(uint8_t* first, uint8_t* second, int32_t stride, uint32_t limitA, uint32_t blimitA,
                        uint32_t threshA, uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    const ptrdiff_t step = stride;
    __m128i v[16];
    // Only p3 to q3 are loaded up front; the eight outer rows wait for loadOuter, so they are
    // touched only if a line proves flat.
    UNROLL_
    for (int i = 4; i < 12; ++i)
        v[i] = LoadRow_<Lanes, Dual>(first, second, (i - 8) * step);
    auto loadOuter = [&](__m128i* w)
    {
        UNROLL_
        for (int i = 0; i < 4; ++i)
        {
            w[i] = LoadRow_<Lanes, Dual>(first, second, (i - 8) * step);
            w[12 + i] = LoadRow_<Lanes, Dual>(first, second, (i + 4) * step);
        }
    };
    const int changed =
        Filter_<FilterSize>(v, ValidLanes_(Lanes), Broadcast_(limitA, limitB), Broadcast_(blimitA, blimitB),
                            Broadcast_(threshA, threshB), loadOuter);
    if (changed == 0)
        return;
    UNROLL_
    for (int i = 6; i <= 9; ++i)
        StoreRow_<Lanes, Dual>(first, second, (i - 8) * step, v[i]);
    if (changed == 1)
        return;
    // p2 and q2 change only through a wide filter.
    StoreRow_<Lanes, Dual>(first, second, -3 * step, v[5]);
    StoreRow_<Lanes, Dual>(first, second, 2 * step, v[10]);
    if (changed == 2)
        return;
    // v[1 .. 4] are p6 to p3 in rows -7 to -4, and v[11 .. 14] are q3 to q6 in rows 3 to 6. p7 and
    // q7 are not written.
    UNROLL_
    for (int i = 1; i <= 4; ++i)
    {
        StoreRow_<Lanes, Dual>(first, second, (i - 8) * step, v[i]);
        StoreRow_<Lanes, Dual>(first, second, (i + 2) * step, v[i + 10]);
    }
}

/* Sixteen rows of eight samples (the low halves of r[0 .. 15]) into eight registers of one column each. */
SSE41_ inline void Transpose16x8_(const __m128i* r, __m128i* column)
{
    // a[i] pairs up rows 2i and 2i + 1. Three interleaving passes then gather the eight rows of a
    // half, and the last step joins the two halves.
    __m128i a[8], b[8];
    UNROLL_
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    /* b[i] holds columns 0 to 3 of rows 4i to 4i + 3, b[i + 4] columns 4 to 7. */
    UNROLL_
    for (int h = 0; h < 2; ++h)
        UNROLL_
        for (int g = 0; g < 2; ++g)
        {
            // h picks columns 0 to 3 or 4 to 7, and g the first or second pair among them. q[0]
            // and q[1] cover rows 0 to 7, q[2] and q[3] rows 8 to 15.
            const __m128i* q = b + 4 * h;
            const __m128i top = g == 0 ? _mm_unpacklo_epi32(q[0], q[1]) : _mm_unpackhi_epi32(q[0], q[1]);
            const __m128i bottom = g == 0 ? _mm_unpacklo_epi32(q[2], q[3]) : _mm_unpackhi_epi32(q[2], q[3]);
            column[4 * h + 2 * g] = _mm_unpacklo_epi64(top, bottom);
            column[4 * h + 2 * g + 1] = _mm_unpackhi_epi64(top, bottom);
        }
}

/* The way back: eight column registers into sixteen rows of eight samples, two rows per register
   (row 2i in the low half of out[i], row 2i + 1 in the high half). */
SSE41_ inline void Transpose8x16_(const __m128i* column, __m128i* out)
{
    __m128i a[8], b[8];
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        a[i] = _mm_unpacklo_epi8(column[2 * i], column[2 * i + 1]);
        a[i + 4] = _mm_unpackhi_epi8(column[2 * i], column[2 * i + 1]);
    }
    /* a[i] holds columns 2i, 2i + 1 of rows 0 to 7, a[i + 4] of rows 8 to 15. */
    UNROLL_
    for (int h = 0; h < 2; ++h)
    {
        b[4 * h] = _mm_unpacklo_epi16(a[4 * h], a[4 * h + 1]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[4 * h], a[4 * h + 1]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 * h + 2], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 * h + 2], a[4 * h + 3]);
    }
    /* b[4h] columns 0 to 3 of rows 8h to 8h + 3, b[4h + 1] of rows 8h + 4 to 8h + 7; b[4h + 2], b[4h + 3]
       columns 4 to 7 of the same rows. */
    UNROLL_
    for (int h = 0; h < 2; ++h)
        UNROLL_
        for (int g = 0; g < 2; ++g)
        {
            // Joins columns 0 to 3 with 4 to 7 of the same rows. For h = 1, g = 0 this gives
            // out[4] with rows 8 and 9, and out[5] with rows 10 and 11.
            out[4 * h + 2 * g] = _mm_unpacklo_epi32(b[4 * h + g], b[4 * h + 2 + g]);
            out[4 * h + 2 * g + 1] = _mm_unpackhi_epi32(b[4 * h + g], b[4 * h + 2 + g]);
        }
}

/* Rows across a vertical edge: each row's p3 .. q3 (p7 .. q7 for the 16-wide filter), transposed so
   that a register holds one offset of every row. Rows 8 to 15 of a dual piece come from the second plane. */
template <int Lanes, int FilterSize, bool Dual>
SSE41_ void Vertical_(uint8_t* first, uint8_t* second, int32_t stride, uint32_t limitA, uint32_t blimitA,
                      uint32_t threshA, uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    const ptrdiff_t step = stride;
    // For a dual piece row 8 is the first row of the second plane; both planes share one stride.
    auto row = [&](int i) { return Dual && i >= 8 ? second + (i - 8) * step : first + i * step; };
    __m128i t[16];
    __m128i v[16];
    if (FilterSize == 3)
    {
        // Reads p7 to q7 of every row at once, so eight samples on each side must be readable even
        // if no line turns out flat. Rows beyond Lanes are zeros and are not read from memory.
        UNROLL_
        for (int i = 0; i < 16; ++i)
            t[i] = i >= Lanes ? _mm_setzero_si128() : ZelVectorLoad16(row(i) - 8);
        Transpose16x16_(t);
        UNROLL_
        for (int i = 0; i < 16; ++i)
            v[i] = t[i];
    }
    else
    {
        /* Eight samples a row: half the transposition of the 16-wide filter's. */
        UNROLL_
        for (int i = 0; i < 4; ++i)
            v[i] = v[12 + i] = _mm_setzero_si128();
        // Each row is read from p3 to q3, four samples on either side of the edge.
        UNROLL_
        for (int i = 0; i < 16; ++i)
            t[i] = i >= Lanes ? _mm_setzero_si128() : ZelVectorLoad8(row(i) - 4);
        // Column 0 is p3, which belongs in v[4]. The outer registers stay zero, and filter sizes 1
        // and 2 do not read them.
        Transpose16x8_(t, v + 4);
    }
    // The loader does nothing here: for filter size 3 the outer samples are already in v.
    const int changed =
        Filter_<FilterSize>(v, ValidLanes_(Lanes), Broadcast_(limitA, limitB), Broadcast_(blimitA, blimitB),
                            Broadcast_(threshA, threshB), [](__m128i*) {});
    if (changed == 0)
        return;
    // Rows go back whole, p7 to q7, with unchanged samples keeping the values they were loaded
    // with.
    if (FilterSize == 3)
    {
        UNROLL_
        for (int i = 0; i < 16; ++i)
            t[i] = v[i];
        Transpose16x16_(t);
        UNROLL_
        for (int i = 0; i < Lanes; ++i)
            ZelVectorStore16(row(i) - 8, t[i]);
        return;
    }
    Transpose8x16_(v + 4, t);
    UNROLL_
    for (int i = 0; i < Lanes; ++i)
    {
        // t[i >> 1] holds two rows, the odd one in its upper half: row 5 is the upper half of
        // t[2].
        const __m128i line = (i & 1) ? _mm_unpackhi_epi64(t[i >> 1], t[i >> 1]) : t[i >> 1];
        // The line starts at p3, so dropping two bytes leaves p1 to q1, the only four samples the
        // narrow filter can change. Otherwise all eight are stored, p3 and q3 unchanged.
        if (changed == 1)
            ZelVectorStore4(row(i) - 2, _mm_srli_si128(line, 2));
        else
            ZelVectorStore8(row(i) - 4, line);
    }
}

/* The pieces, by edge, positions and filter size: 4 and 8 positions under one parameter set, 16 under
   set A in positions 0 to 7 and set B in 8 to 15. */
template <bool IsVertical, int Lanes, int FilterSize>
SSE41_ void Piece_(uint8_t* s, int32_t stride, uint32_t limit, uint32_t blimit, uint32_t thresh)
{
    // With eight lanes or fewer set B is not reached, so the one set is passed twice. second may
    // be NULL because only dual pieces read it.
    if (IsVertical)
        Vertical_<Lanes, FilterSize, false>(s, NULL, stride, limit, blimit, thresh, limit, blimit, thresh);
    else
        Horizontal_<Lanes, FilterSize, false>(s, NULL, stride, limit, blimit, thresh, limit, blimit, thresh);
}

// One filter size over sixteen positions of a single plane, with set A and set B each covering
// eight lanes.
template <bool IsVertical, int FilterSize>
SSE41_ void Piece16_(uint8_t* s, int32_t stride, uint32_t limitA, uint32_t blimitA, uint32_t threshA,
                     uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    if (IsVertical)
        Vertical_<16, FilterSize, false>(s, NULL, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
    else
        Horizontal_<16, FilterSize, false>(s, NULL, stride, limitA, blimitA, threshA, limitB, blimitB,
                                           threshB);
}

// Eight positions in each of two planes run as one 16-lane piece. Both planes use the same
// thresholds, so the set is passed for either half.
template <bool IsVertical, int FilterSize>
SSE41_ void DualPiece_(uint8_t* first, uint8_t* second, int32_t stride, uint32_t limit, uint32_t blimit,
                       uint32_t thresh)
{
    if (IsVertical)
        Vertical_<16, FilterSize, true>(first, second, stride, limit, blimit, thresh, limit, blimit, thresh);
    else
        Horizontal_<16, FilterSize, true>(first, second, stride, limit, blimit, thresh, limit, blimit,
                                          thresh);
}

using PieceFunction_ = void(uint8_t*, int32_t, uint32_t, uint32_t, uint32_t);
using Piece16Function_ = void(uint8_t*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
using DualPieceFunction_ = void(uint8_t*, uint8_t*, int32_t, uint32_t, uint32_t, uint32_t);

// Filter4, Filter8 and Filter16 in these names stand for the template's filter sizes 1, 2 and 3.
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge4Filter4_SSE4_1i = Piece_<false, 4, 1>;
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge4Filter8_SSE4_1i = Piece_<false, 4, 2>;
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge4Filter16_SSE4_1i = Piece_<false, 4, 3>;
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge8Filter4_SSE4_1i = Piece_<false, 8, 1>;
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge8Filter8_SSE4_1i = Piece_<false, 8, 2>;
constexpr PieceFunction_* ZelVp9DeblockHorizontalEdge8Filter16_SSE4_1i = Piece_<false, 8, 3>;
constexpr Piece16Function_* ZelVp9DeblockHorizontalEdge16Filter4_SSE4_1i = Piece16_<false, 1>;
constexpr Piece16Function_* ZelVp9DeblockHorizontalEdge16Filter8_SSE4_1i = Piece16_<false, 2>;
constexpr Piece16Function_* ZelVp9DeblockHorizontalEdge16Filter16_SSE4_1i = Piece16_<false, 3>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge4Filter4_SSE4_1i = Piece_<true, 4, 1>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge4Filter8_SSE4_1i = Piece_<true, 4, 2>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge4Filter16_SSE4_1i = Piece_<true, 4, 3>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge8Filter4_SSE4_1i = Piece_<true, 8, 1>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge8Filter8_SSE4_1i = Piece_<true, 8, 2>;
constexpr PieceFunction_* ZelVp9DeblockVerticalEdge8Filter16_SSE4_1i = Piece_<true, 8, 3>;
constexpr Piece16Function_* ZelVp9DeblockVerticalEdge16Filter4_SSE4_1i = Piece16_<true, 1>;
// There is no 16-row or dual vertical piece for filter size 3; Dispatch_ and the dual entry point
// run two 8-row pieces instead.
constexpr Piece16Function_* ZelVp9DeblockVerticalEdge16Filter8_SSE4_1i = Piece16_<true, 2>;
constexpr DualPieceFunction_* ZelVp9DeblockHorizontalEdgeDual8Filter4_SSE4_1i = DualPiece_<false, 1>;
constexpr DualPieceFunction_* ZelVp9DeblockHorizontalEdgeDual8Filter8_SSE4_1i = DualPiece_<false, 2>;
constexpr DualPieceFunction_* ZelVp9DeblockHorizontalEdgeDual8Filter16_SSE4_1i = DualPiece_<false, 3>;
constexpr DualPieceFunction_* ZelVp9DeblockVerticalEdgeDual8Filter4_SSE4_1i = DualPiece_<true, 1>;
constexpr DualPieceFunction_* ZelVp9DeblockVerticalEdgeDual8Filter8_SSE4_1i = DualPiece_<true, 2>;

/* The pieces of one edge direction by filter size: 4, 8 and 16 positions. */
struct Family_
{
    PieceFunction_* four;
    PieceFunction_* eight;
    // May be NULL, in which case Dispatch_ runs eight twice.
    Piece16Function_* sixteen;
};

// Indexed by filter size less one; the column order must match the fields of Family_.
constexpr Family_ kHorizontal_[3] = {
    {ZelVp9DeblockHorizontalEdge4Filter4_SSE4_1i, ZelVp9DeblockHorizontalEdge8Filter4_SSE4_1i,
     ZelVp9DeblockHorizontalEdge16Filter4_SSE4_1i},
    {ZelVp9DeblockHorizontalEdge4Filter8_SSE4_1i, ZelVp9DeblockHorizontalEdge8Filter8_SSE4_1i,
     ZelVp9DeblockHorizontalEdge16Filter8_SSE4_1i},
    {ZelVp9DeblockHorizontalEdge4Filter16_SSE4_1i, ZelVp9DeblockHorizontalEdge8Filter16_SSE4_1i,
     ZelVp9DeblockHorizontalEdge16Filter16_SSE4_1i}};
constexpr Family_ kVertical_[3] = {
    {ZelVp9DeblockVerticalEdge4Filter4_SSE4_1i, ZelVp9DeblockVerticalEdge8Filter4_SSE4_1i,
     ZelVp9DeblockVerticalEdge16Filter4_SSE4_1i},
    {ZelVp9DeblockVerticalEdge4Filter8_SSE4_1i, ZelVp9DeblockVerticalEdge8Filter8_SSE4_1i,
     ZelVp9DeblockVerticalEdge16Filter8_SSE4_1i},
    /* Sixteen rows of the wide filter are two 8-row pieces. */
    {ZelVp9DeblockVerticalEdge4Filter16_SSE4_1i, ZelVp9DeblockVerticalEdge8Filter16_SSE4_1i, NULL}};

/* Whole pieces of 16, or of 8 and 4 with set A; the last one to three positions go to the portable form. */
SSE41_ void Dispatch_(const Family_* families, ZelVp9DeblockEdgeKernel* portable, ptrdiff_t positionStep,
                      uint32_t count, uint8_t* pixels, int32_t stride, int32_t filterSize, uint32_t limitA,
                      uint32_t blimitA, uint32_t threshA, uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    // Any size other than 1 or 2 selects the 16-wide family, the same rule as in the portable
    // form.
    const Family_& family = families[filterSize == 1 ? 0 : filterSize == 2 ? 1 : 2];
    if (count == 16)
    {
        if (family.sixteen != NULL)
            family.sixteen(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
        else
        {
            // Two halves replace the missing piece: positions 0 to 7 with set A, then 8 to 15 with
            // set B.
            family.eight(pixels, stride, limitA, blimitA, threshA);
            family.eight(pixels + 8 * positionStep, stride, limitB, blimitB, threshB);
        }
        return;
    }
    uint32_t pos = 0;
    // Example: count 15 runs eight positions at 0, four at 8, and leaves three at 12 to the
    // portable form. A count of 0 does nothing.
    for (; pos + 8 <= count; pos += 8)
        family.eight(pixels + pos * positionStep, stride, limitA, blimitA, threshA);
    if (pos + 4 <= count)
    {
        family.four(pixels + pos * positionStep, stride, limitA, blimitA, threshA);
        pos += 4;
    }
    // At most three positions remain, and for any count but 16 the portable form uses set A
    // throughout, as the pieces above do.
    if (pos < count)
        portable(count - pos, pixels + pos * positionStep, stride, filterSize, limitA, blimitA, threshA,
                 limitB, blimitB, threshB);
}

} // namespace

SSE41_ void ZelVp9DeblockHorizontalEdge_SSE4_1i(uint32_t count, uint8_t* pixels, int32_t stride,
                                                int32_t filterSize, uint32_t limitA, uint32_t blimitA,
                                                uint32_t threshA, uint32_t limitB, uint32_t blimitB,
                                                uint32_t threshB)
{
    // Neighbouring positions along a horizontal edge are one sample apart.
    Dispatch_(kHorizontal_, ZelVp9DeblockHorizontalEdge_C, 1, count, pixels, stride, filterSize, limitA,
              blimitA, threshA, limitB, blimitB, threshB);
}

SSE41_ void ZelVp9DeblockVerticalEdge_SSE4_1i(uint32_t count, uint8_t* pixels, int32_t stride,
                                              int32_t filterSize, uint32_t limitA, uint32_t blimitA,
                                              uint32_t threshA, uint32_t limitB, uint32_t blimitB,
                                              uint32_t threshB)
{
    // Neighbouring positions along a vertical edge are one row apart, so the position step is the
    // stride.
    Dispatch_(kVertical_, ZelVp9DeblockVerticalEdge_C, stride, count, pixels, stride, filterSize, limitA,
              blimitA, threshA, limitB, blimitB, threshB);
}

// Picks the dual piece by filter size; values other than 1 and 2 take the 16-wide one.
SSE41_ void ZelVp9DeblockHorizontalEdgeDual8_SSE4_1i(int32_t filterSize, uint8_t* first, uint8_t* second,
                                                     int32_t stride, uint32_t limit, uint32_t blimit,
                                                     uint32_t thresh)
{
    (filterSize == 1 ? ZelVp9DeblockHorizontalEdgeDual8Filter4_SSE4_1i
     : filterSize == 2
         ? ZelVp9DeblockHorizontalEdgeDual8Filter8_SSE4_1i
         : ZelVp9DeblockHorizontalEdgeDual8Filter16_SSE4_1i)(first, second, stride, limit, blimit, thresh);
}

SSE41_ void ZelVp9DeblockVerticalEdgeDual8_SSE4_1i(int32_t filterSize, uint8_t* first, uint8_t* second,
                                                   int32_t stride, uint32_t limit, uint32_t blimit,
                                                   uint32_t thresh)
{
    if (filterSize == 1 || filterSize == 2)
        (filterSize == 1
             ? ZelVp9DeblockVerticalEdgeDual8Filter4_SSE4_1i
             : ZelVp9DeblockVerticalEdgeDual8Filter8_SSE4_1i)(first, second, stride, limit, blimit, thresh);
    else
    {
        // The 16-wide size has no dual piece here, so each plane is filtered by its own 8-row
        // piece with the same thresholds.
        ZelVp9DeblockVerticalEdge8Filter16_SSE4_1i(first, stride, limit, blimit, thresh);
        ZelVp9DeblockVerticalEdge8Filter16_SSE4_1i(second, stride, limit, blimit, thresh);
    }
}
