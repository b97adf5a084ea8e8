#include "codecs/VP9/ZelVp9DeblockKernels.h"

#include <immintrin.h>
#include <stddef.h>

/* The AVX2 forms of the edge slots for a 16-position edge, the two 8-position halves the driver pairs;
   other counts go to the SSE4.1 form. A register holds one distance from the edge for all sixteen
   lines, eight lines a half: in each half the p side of its lines, then their q side, x[d] = [p_d q_d |
   p_d q_d]. The filter mirrors between the sides, so the masks and the wide filters run once for both,
   and every step stays within a half. Results equal the portable form's sample for sample. */

#define AVX2_ __attribute__((target("avx2")))
/* Every loop over registers runs unrolled, so that the register arrays stay in registers. */
#define UNROLL_ _Pragma("GCC unroll 16")
#define INLINE_ inline __attribute__((always_inline))

namespace
{

using V_ = __m256i;

AVX2_ INLINE_ V_ AbsDiff_(V_ a, V_ b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

/* All ones in the lanes at most t. */
AVX2_ INLINE_ V_ AtMost_(V_ x, V_ t)
{
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, t), _mm256_setzero_si256());
}

/* The other side of the same lines. */
AVX2_ INLINE_ V_ Swap_(V_ x)
{
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
}

/* A decision of either side, in both halves. */
AVX2_ INLINE_ V_ BothSides_(V_ x)
{
    return _mm256_max_epu8(x, Swap_(x));
}

template <int Shift>
AVX2_ INLINE_ V_ ShiftSigned_(V_ x)
{
    return _mm256_packs_epi16(_mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8 + Shift),
                              _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8 + Shift));
}

/* A threshold byte per line: set A for lines 0 to 7, set B for 8 to 15. */
AVX2_ INLINE_ V_ Thresholds_(uint32_t a, uint32_t b)
{
    return _mm256_set_m128i(_mm_set1_epi8(static_cast<char>(b & 255)),
                            _mm_set1_epi8(static_cast<char>(a & 255)));
}

/* Between the layout above and one of sixteen p lines, then sixteen q lines: both ways. */
AVX2_ INLINE_ V_ Regroup_(V_ x)
{
    return _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
}

/* The wide filter over N samples a line (N = 8 or 16, D = N / 2 distances a side) into out[0 .. D - 2].
   Seen from its own side, the output at distance i sums every sample of that side, i more copies of
   the outermost, the other side's distances 0 to D - 2 - i and the sample itself once more; each next
   output inwards comes from the one before by what enters and leaves. Widened, a register's p side
   holds sixteen lines and its q side sixteen more. */
template <int N>
AVX2_ INLINE_ void Wide_(const V_* x, V_* out)
{
    constexpr int D = N / 2, shift = N == 8 ? 3 : 4;
    const V_ zero = _mm256_setzero_si256();
    V_ p[D], q[D];
    UNROLL_
    for (int d = 0; d < D; ++d)
    {
        p[d] = _mm256_unpacklo_epi8(x[d], zero);
        q[d] = _mm256_unpackhi_epi8(x[d], zero);
    }
    V_ sumP = _mm256_set1_epi16(D), sumQ = sumP;
    UNROLL_
    for (int d = 0; d < D; ++d)
    {
        sumP = _mm256_add_epi16(sumP, p[d]);
        sumQ = _mm256_add_epi16(sumQ, q[d]);
    }
    UNROLL_
    for (int k = 0; k < D - 2; ++k)
    {
        sumP = _mm256_add_epi16(sumP, p[D - 1]);
        sumQ = _mm256_add_epi16(sumQ, q[D - 1]);
    }
    sumP = _mm256_add_epi16(_mm256_add_epi16(sumP, q[0]), p[D - 2]);
    sumQ = _mm256_add_epi16(_mm256_add_epi16(sumQ, p[0]), q[D - 2]);
    UNROLL_
    for (int i = D - 2; i >= 0; --i)
    {
        out[i] = _mm256_packus_epi16(_mm256_srli_epi16(sumP, shift), _mm256_srli_epi16(sumQ, shift));
        if (i == 0)
            break;
        sumP = _mm256_add_epi16(sumP, _mm256_sub_epi16(_mm256_add_epi16(q[D - 1 - i], p[i - 1]),
                                                       _mm256_add_epi16(p[D - 1], p[i])));
        sumQ = _mm256_add_epi16(sumQ, _mm256_sub_epi16(_mm256_add_epi16(p[D - 1 - i], q[i - 1]),
                                                       _mm256_add_epi16(q[D - 1], q[i])));
    }
}

/* Filters the lines held in x[0 .. 3] (x[4 .. 7] too for filter size 3, read by loadOuter when a flat
   line first needs them). Returns 0 when no line passes the mask, else the largest distance from the
   edge that may have changed: 1, 2 or 6. */
template <int FilterSize, typename LoadOuter>
AVX2_ INLINE_ int Filter_(V_* x, V_ limit, V_ blimit, V_ thresh, LoadOuter loadOuter)
{
    const V_ d10 = AbsDiff_(x[1], x[0]);
    const V_ m =
        BothSides_(_mm256_max_epu8(d10, _mm256_max_epu8(AbsDiff_(x[2], x[1]), AbsDiff_(x[3], x[2]))));
    const V_ dp0q0 = AbsDiff_(x[0], Swap_(x[0]));
    const V_ halfP1Q1 =
        _mm256_and_si256(_mm256_srli_epi16(AbsDiff_(x[1], Swap_(x[1])), 1), _mm256_set1_epi8(0x7f));
    const V_ activity = _mm256_adds_epu8(_mm256_adds_epu8(dp0q0, dp0q0), halfP1Q1);
    const V_ mask = _mm256_and_si256(AtMost_(m, limit), AtMost_(activity, blimit));
    if (_mm256_testz_si256(mask, mask))
        return 0;

    /* The narrow filter on sign-flipped samples, worked out on the p side and handed to both; its
       rounding differs between p0 and q0. */
    const V_ flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const V_ hev = _mm256_xor_si256(AtMost_(BothSides_(d10), thresh), _mm256_set1_epi8(-1));
    const V_ s0 = _mm256_xor_si256(x[0], flip), s1 = _mm256_xor_si256(x[1], flip);
    const V_ d = _mm256_subs_epi8(Swap_(s0), s0);
    V_ f = _mm256_and_si256(_mm256_subs_epi8(s1, Swap_(s1)), hev);
    f = _mm256_adds_epi8(_mm256_adds_epi8(_mm256_adds_epi8(f, d), d), d);
    f = _mm256_shuffle_epi32(_mm256_and_si256(f, mask), _MM_SHUFFLE(1, 0, 1, 0));
    const V_ f1 = ShiftSigned_<3>(_mm256_adds_epi8(f, _mm256_set1_epi8(4)));
    const V_ f2 = ShiftSigned_<3>(_mm256_adds_epi8(f, _mm256_set1_epi8(3)));
    const V_ r = _mm256_andnot_si256(hev, ShiftSigned_<1>(_mm256_adds_epi8(f1, _mm256_set1_epi8(1))));
    /* p side plus, q side minus */
    const V_ narrow0 =
        _mm256_xor_si256(_mm256_blend_epi32(_mm256_adds_epi8(s0, f2), _mm256_subs_epi8(s0, f1), 0xcc), flip);
    const V_ narrow1 =
        _mm256_xor_si256(_mm256_blend_epi32(_mm256_adds_epi8(s1, r), _mm256_subs_epi8(s1, r), 0xcc), flip);
    if (FilterSize == 1)
    {
        x[0] = narrow0;
        x[1] = narrow1;
        return 1;
    }

    const V_ one = _mm256_set1_epi8(1);
    const V_ flatDiff =
        BothSides_(_mm256_max_epu8(d10, _mm256_max_epu8(AbsDiff_(x[2], x[0]), AbsDiff_(x[3], x[0]))));
    const V_ flat = _mm256_and_si256(mask, AtMost_(flatDiff, one));
    if (_mm256_testz_si256(flat, flat))
    {
        x[0] = narrow0;
        x[1] = narrow1;
        return 1;
    }
    V_ wide8[3];
    Wide_<8>(x, wide8);
    V_ flat2 = _mm256_setzero_si256();
    V_ wide16[7];
    if (FilterSize == 3)
    {
        loadOuter(x);
        V_ outer = AbsDiff_(x[4], x[0]);
        UNROLL_
        for (int i = 5; i < 8; ++i)
            outer = _mm256_max_epu8(outer, AbsDiff_(x[i], x[0]));
        flat2 = _mm256_and_si256(flat, AtMost_(BothSides_(outer), one));
        if (!_mm256_testz_si256(flat2, flat2))
            Wide_<16>(x, wide16);
    }
    x[0] = _mm256_blendv_epi8(narrow0, wide8[0], flat);
    x[1] = _mm256_blendv_epi8(narrow1, wide8[1], flat);
    x[2] = _mm256_blendv_epi8(x[2], wide8[2], flat);
    if (FilterSize != 3 || _mm256_testz_si256(flat2, flat2))
        return 2;
    UNROLL_
    for (int i = 0; i < 7; ++i)
        x[i] = _mm256_blendv_epi8(x[i], wide16[i], flat2);
    return 6;
}

AVX2_ INLINE_ V_ LoadSides_(const uint8_t* p, const uint8_t* q)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
}

/* Sixteen columns across a horizontal edge: row p_d above it, row q_d below. */
template <int FilterSize>
AVX2_ void Horizontal16_(uint8_t* s, int32_t stride, uint32_t limitA, uint32_t blimitA, uint32_t threshA,
                         uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    const ptrdiff_t step = stride;
    V_ x[8];
    UNROLL_
    for (int d = 0; d < 4; ++d)
        x[d] = Regroup_(LoadSides_(s - (d + 1) * step, s + d * step));
    auto loadOuter = [ s, step ](V_ * w) AVX2_ __attribute__((always_inline))
    {
        UNROLL_
        for (int d = 4; d < 8; ++d)
            w[d] = Regroup_(LoadSides_(s - (d + 1) * step, s + d * step));
    };
    const int changed = Filter_<FilterSize>(x, Thresholds_(limitA, limitB), Thresholds_(blimitA, blimitB),
                                            Thresholds_(threshA, threshB), loadOuter);
    if (changed == 0)
        return;
    UNROLL_
    for (int d = 0; d < 7; ++d)
    {
        if (d > changed)
            break;
        const V_ rows = Regroup_(x[d]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s - (d + 1) * step), _mm256_castsi256_si128(rows));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + d * step), _mm256_extracti128_si256(rows, 1));
    }
}

/* Sixteen rows of p3 .. q3 across a vertical edge. Group k holds rows k and k + 4 in its first half
   and rows 8 + k and 12 + k in its second, each p part's bytes reversed so that a row reads by
   distance; an 8 x 8 transposition in each half then gives x[d], and the same steps undo it. p3 .. q3
   are stored whole, unchanged samples with their own values. Nothing crosses between the halves but
   the second half's loads and stores: the passes over an edge's rows depend on each other. */
AVX2_ INLINE_ __m128i TwoRows_(const uint8_t* first, const uint8_t* second)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
}

AVX2_ INLINE_ V_ Group_(const uint8_t* a, ptrdiff_t step)
{
    return _mm256_set_m128i(TwoRows_(a + 8 * step, a + 12 * step), TwoRows_(a, a + 4 * step));
}

/* Reverses the p part of each row; its own inverse. */
AVX2_ INLINE_ V_ ByDistance_(V_ x)
{
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(3, 2, 1, 0, 4, 5, 6, 7, 11, 10, 9, 8, 12, 13, 14, 15, 3, 2,
                                                   1, 0, 4, 5, 6, 7, 11, 10, 9, 8, 12, 13, 14, 15));
}

/* From groups of rows k and k + 4 to distances d of p and q, in each half; its own inverse. */
AVX2_ INLINE_ void Transpose8x8_(const V_* in, V_* out)
{
    const V_ t0 = _mm256_unpacklo_epi8(in[0], in[1]), t1 = _mm256_unpackhi_epi8(in[0], in[1]);
    const V_ t2 = _mm256_unpacklo_epi8(in[2], in[3]), t3 = _mm256_unpackhi_epi8(in[2], in[3]);
    const V_ u0 = _mm256_unpacklo_epi16(t0, t2), u1 = _mm256_unpackhi_epi16(t0, t2);
    const V_ u2 = _mm256_unpacklo_epi16(t1, t3), u3 = _mm256_unpackhi_epi16(t1, t3);
    const V_ v0 = _mm256_unpacklo_epi32(u0, u2), v1 = _mm256_unpackhi_epi32(u0, u2);
    const V_ v2 = _mm256_unpacklo_epi32(u1, u3), v3 = _mm256_unpackhi_epi32(u1, u3);
    out[0] = _mm256_unpacklo_epi64(v0, v2);
    out[1] = _mm256_unpackhi_epi64(v0, v2);
    out[2] = _mm256_unpacklo_epi64(v1, v3);
    out[3] = _mm256_unpackhi_epi64(v1, v3);
}

template <int FilterSize>
AVX2_ void Vertical16Narrow_(uint8_t* s, int32_t stride, uint32_t limitA, uint32_t blimitA, uint32_t threshA,
                             uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    const ptrdiff_t step = stride;
    V_ groups[4], x[4];
    UNROLL_
    for (int k = 0; k < 4; ++k)
        groups[k] = ByDistance_(Group_(s - 4 + k * step, step));
    Transpose8x8_(groups, x);
    const int changed = Filter_<FilterSize>(x, Thresholds_(limitA, limitB), Thresholds_(blimitA, blimitB),
                                            Thresholds_(threshA, threshB), [](V_*) {});
    if (changed == 0)
        return;
    Transpose8x8_(x, groups);
    UNROLL_
    for (int k = 0; k < 4; ++k)
    {
        const V_ rows = ByDistance_(groups[k]);
        const __m128i first = _mm256_castsi256_si128(rows), second = _mm256_extracti128_si256(rows, 1);
        uint8_t* a = s - 4 + k * step;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a), first);
        _mm_storeh_pd(reinterpret_cast<double*>(a + 4 * step), _mm_castsi128_pd(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a + 8 * step), second);
        _mm_storeh_pd(reinterpret_cast<double*>(a + 12 * step), _mm_castsi128_pd(second));
    }
}

/* Sixteen rows of p7 .. q7: rows i and 8 + i in the halves of register i, the p part reversed so that
   a row reads by distance; an 8 x 16 transposition in each half gives x[d] and, as it is its own
   inverse, gives the rows back. */
AVX2_ INLINE_ V_ ReverseP_(V_ x)
{
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15, 7, 6,
                                                   5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15));
}

AVX2_ INLINE_ void Transpose8x16_(const V_* in, V_* out)
{
    V_ a[8], b[8], c[8];
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        a[i] = _mm256_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
        a[i + 4] = _mm256_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
    }
    UNROLL_
    for (int h = 0; h < 2; ++h)
    {
        b[4 * h] = _mm256_unpacklo_epi16(a[4 * h], a[4 * h + 1]);
        b[4 * h + 1] = _mm256_unpackhi_epi16(a[4 * h], a[4 * h + 1]);
        b[4 * h + 2] = _mm256_unpacklo_epi16(a[4 * h + 2], a[4 * h + 3]);
        b[4 * h + 3] = _mm256_unpackhi_epi16(a[4 * h + 2], a[4 * h + 3]);
    }
    UNROLL_
    for (int h = 0; h < 2; ++h)
    {
        c[4 * h] = _mm256_unpacklo_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 1] = _mm256_unpackhi_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 2] = _mm256_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        c[4 * h + 3] = _mm256_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        out[2 * i] = _mm256_unpacklo_epi64(c[i], c[i + 4]);
        out[2 * i + 1] = _mm256_unpackhi_epi64(c[i], c[i + 4]);
    }
}

AVX2_ void Vertical16Wide_(uint8_t* s, int32_t stride, uint32_t limitA, uint32_t blimitA, uint32_t threshA,
                           uint32_t limitB, uint32_t blimitB, uint32_t threshB)
{
    const ptrdiff_t step = stride;
    V_ rows[8], x[8];
    UNROLL_
    for (int i = 0; i < 8; ++i)
        rows[i] = ReverseP_(LoadSides_(s - 8 + i * step, s - 8 + (i + 8) * step));
    Transpose8x16_(rows, x);
    const int changed = Filter_<3>(x, Thresholds_(limitA, limitB), Thresholds_(blimitA, blimitB),
                                   Thresholds_(threshA, threshB), [](V_*) {});
    if (changed == 0)
        return;
    Transpose8x16_(x, rows);
    UNROLL_
    for (int i = 0; i < 8; ++i)
    {
        const V_ two = ReverseP_(rows[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s - 8 + i * step), _mm256_castsi256_si128(two));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s - 8 + (i + 8) * step),
                         _mm256_extracti128_si256(two, 1));
    }
}

} // namespace

AVX2_ void ZelVp9DeblockHorizontalEdge_AVX2i(uint32_t count, uint8_t* pixels, int32_t stride,
                                             int32_t filterSize, uint32_t limitA, uint32_t blimitA,
                                             uint32_t threshA, uint32_t limitB, uint32_t blimitB,
                                             uint32_t threshB)
{
    if (count != 16)
        return ZelVp9DeblockHorizontalEdge_SSE4_1i(count, pixels, stride, filterSize, limitA, blimitA,
                                                   threshA, limitB, blimitB, threshB);
    if (filterSize == 1)
        Horizontal16_<1>(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
    else if (filterSize == 2)
        Horizontal16_<2>(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
    else
        Horizontal16_<3>(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
}

AVX2_ void ZelVp9DeblockVerticalEdge_AVX2i(uint32_t count, uint8_t* pixels, int32_t stride,
                                           int32_t filterSize, uint32_t limitA, uint32_t blimitA,
                                           uint32_t threshA, uint32_t limitB, uint32_t blimitB,
                                           uint32_t threshB)
{
    if (count != 16)
        return ZelVp9DeblockVerticalEdge_SSE4_1i(count, pixels, stride, filterSize, limitA, blimitA, threshA,
                                                 limitB, blimitB, threshB);
    if (filterSize == 1)
        Vertical16Narrow_<1>(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
    else if (filterSize == 2)
        Vertical16Narrow_<2>(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
    else
        Vertical16Wide_(pixels, stride, limitA, blimitA, threshA, limitB, blimitB, threshB);
}
