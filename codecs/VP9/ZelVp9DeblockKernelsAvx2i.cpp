#include "codecs/VP9/ZelVp9DeblockKernels.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

/* The AVX2 forms of the 32-position kernels: one lane per line, groups of eight lanes with their own
   filter size and thresholds, so that an edge whose segments differ still takes one pass. The filter
   is the SSE4.1 forms' on 256-bit registers; every shuffle stays within a 128-bit half, so a vertical
   edge transposes lines 0 to 15 in the low halves and lines 16 to 31 in the high ones. The filter
   size a kernel is built for is the largest of its groups: it decides how far a vertical edge reads. */

#define AVX2_ __attribute__((target("avx2")))
/* Every loop over registers runs unrolled, so that the register arrays stay in registers. */
#define UNROLL_ _Pragma("GCC unroll 16")
#define INLINE_ inline __attribute__((always_inline))

namespace
{

using V_ = __m256i;

AVX2_ inline V_ AbsDiff_(V_ a, V_ b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

/* All ones in the lanes at most t. */
AVX2_ inline V_ AtMost_(V_ x, V_ t)
{
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, t), _mm256_setzero_si256());
}

template <int Shift>
AVX2_ inline V_ ShiftSigned_(V_ x)
{
    return _mm256_packs_epi16(_mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8 + Shift),
                              _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8 + Shift));
}

template <int N>
AVX2_ INLINE_ void Wide_(const V_* v, int first, V_* out)
{
    constexpr int half = N / 2 - 1, shift = N == 8 ? 3 : 4;
    const V_ zero = _mm256_setzero_si256();
    V_ lo[N], hi[N];
    UNROLL_
    for (int i = 0; i < N; ++i)
    {
        lo[i] = _mm256_unpacklo_epi8(v[first + i], zero);
        hi[i] = _mm256_unpackhi_epi8(v[first + i], zero);
    }
    auto at = [](int i) { return i < 0 ? 0 : (i > N - 1 ? N - 1 : i); };
    V_ sumLo = _mm256_add_epi16(_mm256_set1_epi16(N / 2), lo[1]),
       sumHi = _mm256_add_epi16(_mm256_set1_epi16(N / 2), hi[1]);
    UNROLL_
    for (int i = 1 - half; i <= 1 + half; ++i)
    {
        sumLo = _mm256_add_epi16(sumLo, lo[at(i)]);
        sumHi = _mm256_add_epi16(sumHi, hi[at(i)]);
    }
    UNROLL_
    for (int k = 1; k <= N - 2; ++k)
    {
        out[first + k] =
            _mm256_packus_epi16(_mm256_srli_epi16(sumLo, shift), _mm256_srli_epi16(sumHi, shift));
        if (k == N - 2)
            break;
        sumLo = _mm256_add_epi16(sumLo, _mm256_sub_epi16(_mm256_add_epi16(lo[at(k + half + 1)], lo[k + 1]),
                                                         _mm256_add_epi16(lo[at(k - half)], lo[k])));
        sumHi = _mm256_add_epi16(sumHi, _mm256_sub_epi16(_mm256_add_epi16(hi[at(k + half + 1)], hi[k + 1]),
                                                         _mm256_add_epi16(hi[at(k - half)], hi[k])));
    }
}

static_assert(sizeof(ZelVp9DeblockGroups) == 16, "the groups load as one vector");

/* Field f of the groups (sizes, limits, blimits, threshs) spread over the lanes of its groups. */
AVX2_ inline V_ Field_(const ZelVp9DeblockGroups* groups, int f)
{
    const V_ all = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groups)));
    const V_ group = _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303);
    return _mm256_shuffle_epi8(all, _mm256_add_epi8(group, _mm256_set1_epi8(static_cast<char>(4 * f))));
}

struct Masks_
{
    V_ valid, eight, sixteen; /* lanes of filter size at least 1, 2 and 3 */
    V_ limit, blimit, thresh;
};

AVX2_ inline Masks_ MasksOf_(const ZelVp9DeblockGroups* groups)
{
    const V_ size = Field_(groups, 0), zero = _mm256_setzero_si256();
    return {_mm256_cmpgt_epi8(size, zero),
            _mm256_cmpgt_epi8(size, _mm256_set1_epi8(1)),
            _mm256_cmpgt_epi8(size, _mm256_set1_epi8(2)),
            Field_(groups, 1),
            Field_(groups, 2),
            Field_(groups, 3)};
}

/* Filters the lines held in v (v[0] = p7 .. v[15] = q7), as the SSE4.1 forms' filter with the filter
   sizes per lane. Returns 0 when no lane passes the mask, 1 when only p1 .. q1 changed, 2 when up to
   p2 .. q2 changed and 3 when up to p6 .. q6 changed. loadOuter reads v[0 .. 3] and v[12 .. 15]. */
template <int MaxSize, typename LoadOuter>
AVX2_ INLINE_ int Filter_(V_* v, const Masks_& k, LoadOuter loadOuter)
{
    const V_ p3 = v[4], p2 = v[5], p1 = v[6], p0 = v[7], q0 = v[8], q1 = v[9], q2 = v[10], q3 = v[11];
    const V_ dp1 = AbsDiff_(p1, p0), dq1 = AbsDiff_(q1, q0);
    V_ m = _mm256_max_epu8(_mm256_max_epu8(AbsDiff_(p3, p2), AbsDiff_(p2, p1)), _mm256_max_epu8(dp1, dq1));
    m = _mm256_max_epu8(m, _mm256_max_epu8(AbsDiff_(q2, q1), AbsDiff_(q3, q2)));
    const V_ halfP1Q1 = _mm256_and_si256(_mm256_srli_epi16(AbsDiff_(p1, q1), 1), _mm256_set1_epi8(0x7f));
    const V_ dp0q0 = AbsDiff_(p0, q0);
    const V_ activity = _mm256_adds_epu8(_mm256_adds_epu8(dp0q0, dp0q0), halfP1Q1);
    const V_ mask =
        _mm256_and_si256(k.valid, _mm256_and_si256(AtMost_(m, k.limit), AtMost_(activity, k.blimit)));
    if (_mm256_testz_si256(mask, mask))
        return 0;

    const V_ flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const V_ hev = _mm256_xor_si256(AtMost_(_mm256_max_epu8(dp1, dq1), k.thresh), _mm256_set1_epi8(-1));
    const V_ ps1 = _mm256_xor_si256(p1, flip), ps0 = _mm256_xor_si256(p0, flip);
    const V_ qs0 = _mm256_xor_si256(q0, flip), qs1 = _mm256_xor_si256(q1, flip);
    const V_ d = _mm256_subs_epi8(qs0, ps0);
    V_ f = _mm256_and_si256(_mm256_subs_epi8(ps1, qs1), hev);
    f = _mm256_adds_epi8(_mm256_adds_epi8(_mm256_adds_epi8(f, d), d), d);
    f = _mm256_and_si256(f, mask);
    const V_ f1 = ShiftSigned_<3>(_mm256_adds_epi8(f, _mm256_set1_epi8(4)));
    const V_ f2 = ShiftSigned_<3>(_mm256_adds_epi8(f, _mm256_set1_epi8(3)));
    const V_ r = _mm256_andnot_si256(hev, ShiftSigned_<1>(_mm256_adds_epi8(f1, _mm256_set1_epi8(1))));
    V_ narrow[16];
    narrow[6] = _mm256_xor_si256(_mm256_adds_epi8(ps1, r), flip);
    narrow[7] = _mm256_xor_si256(_mm256_adds_epi8(ps0, f2), flip);
    narrow[8] = _mm256_xor_si256(_mm256_subs_epi8(qs0, f1), flip);
    narrow[9] = _mm256_xor_si256(_mm256_subs_epi8(qs1, r), flip);
    if (MaxSize == 1)
    {
        UNROLL_
        for (int i = 6; i <= 9; ++i)
            v[i] = narrow[i];
        return 1;
    }

    const V_ one = _mm256_set1_epi8(1);
    V_ flatDiff =
        _mm256_max_epu8(_mm256_max_epu8(dp1, dq1), _mm256_max_epu8(AbsDiff_(p2, p0), AbsDiff_(q2, q0)));
    flatDiff = _mm256_max_epu8(flatDiff, _mm256_max_epu8(AbsDiff_(p3, p0), AbsDiff_(q3, q0)));
    const V_ flat = _mm256_and_si256(_mm256_and_si256(mask, k.eight), AtMost_(flatDiff, one));
    if (_mm256_testz_si256(flat, flat))
    {
        UNROLL_
        for (int i = 6; i <= 9; ++i)
            v[i] = narrow[i];
        return 1;
    }
    V_ wide8[16];
    Wide_<8>(v, 4, wide8);
    V_ flat2 = _mm256_setzero_si256();
    V_ wide16[16];
    if (MaxSize == 3)
    {
        loadOuter(v);
        V_ outer = _mm256_setzero_si256();
        UNROLL_
        for (int i = 0; i < 4; ++i)
            outer = _mm256_max_epu8(outer, _mm256_max_epu8(AbsDiff_(v[i], p0), AbsDiff_(v[12 + i], q0)));
        flat2 = _mm256_and_si256(_mm256_and_si256(flat, k.sixteen), AtMost_(outer, one));
        if (!_mm256_testz_si256(flat2, flat2))
            Wide_<16>(v, 0, wide16);
    }
    UNROLL_
    for (int i = 5; i <= 10; ++i)
    {
        const V_ base = i >= 6 && i <= 9 ? narrow[i] : v[i];
        v[i] = _mm256_blendv_epi8(base, wide8[i], flat);
    }
    if (_mm256_testz_si256(flat2, flat2))
        return 2;
    UNROLL_
    for (int i = 1; i <= 14; ++i)
        v[i] = _mm256_blendv_epi8(v[i], wide16[i], flat2);
    return 3;
}

/* The four filter sizes (0 to 3), group g in byte g. */
inline uint32_t Sizes_(const ZelVp9DeblockGroups* groups)
{
    uint32_t sizes;
    static_assert(sizeof(groups->size) == sizeof(sizes), "four groups");
    memcpy(&sizes, groups->size, sizeof(sizes));
    return sizes;
}

/* Groups with a filter size, one bit each: each byte's flag, gathered into bits 24 to 27 by a
   multiply whose other products fall below them without carries. */
inline uint32_t ActiveGroups_(const ZelVp9DeblockGroups* groups)
{
    const uint32_t sizes = Sizes_(groups);
    return ((((sizes | sizes >> 1) & 0x01010101u) * 0x01020408u) >> 24) & 15u;
}

/* Rows are addressed by pointers stepped along them: offsets from the edge would be computed
   ahead and spilled. */
AVX2_ inline V_ LoadRow_(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const V_*>(at));
}

/* The rows p7 .. p4 and q4 .. q7 of a horizontal edge, read once the 16-wide filter needs them. */
struct OuterRows_
{
    const uint8_t* s;
    ptrdiff_t step;
    AVX2_ INLINE_ void operator()(V_* w) const
    {
        const uint8_t* before = s - 8 * step;
        const uint8_t* after = s + 4 * step;
        UNROLL_
        for (int i = 0; i < 4; ++i, before += step, after += step)
        {
            w[i] = LoadRow_(before);
            w[12 + i] = LoadRow_(after);
        }
    }
};

struct NoRows_
{
    INLINE_ void operator()(V_*) const {}
};

/* Rows First .. 15 - First of v at their places, all bytes or those of the active groups, the test
   made once rather than for each row. */
template <int First>
AVX2_ INLINE_ void StoreRows_(uint8_t* s, ptrdiff_t step, const V_* v, uint32_t active)
{
    uint8_t* at = s + (First - 8) * step;
    if (active == 15)
    {
        UNROLL_
        for (int i = First; i <= 15 - First; ++i, at += step)
            _mm256_storeu_si256(reinterpret_cast<V_*>(at), v[i]);
        return;
    }
    const V_ keep = _mm256_setr_epi64x(active & 1 ? -1 : 0, active & 2 ? -1 : 0, active & 4 ? -1 : 0,
                                       active & 8 ? -1 : 0);
    UNROLL_
    for (int i = First; i <= 15 - First; ++i, at += step)
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(at), keep, v[i]);
}

template <int MaxSize>
AVX2_ void Horizontal_(uint8_t* s, int32_t stride, const ZelVp9DeblockGroups* groups)
{
    const ptrdiff_t step = stride;
    V_ v[16];
    const uint8_t* row = s - 4 * step;
    UNROLL_
    for (int i = 4; i < 12; ++i, row += step)
        v[i] = LoadRow_(row);
    const int changed = Filter_<MaxSize>(v, MasksOf_(groups), OuterRows_{s, step});
    if (changed == 0)
        return;
    /* A group without a filter size may be another's to write: its bytes are left unwritten. */
    const uint32_t active = ActiveGroups_(groups);
    if (changed == 1)
        StoreRows_<6>(s, step, v, active);
    else if (changed == 2 || MaxSize < 3)
        StoreRows_<5>(s, step, v, active);
    else
        StoreRows_<1>(s, step, v, active);
}

/* Sixteen rows of eight samples per half (the low halves of each half of r[0 .. 15]) into eight
   registers of one column each. */
AVX2_ inline void Transpose16x8_(const V_* r, V_* column)
{
    V_ a[8], b[8];
    UNROLL_
    for (int i = 0; i < 8; ++i)
        a[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        b[i] = _mm256_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm256_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    UNROLL_
    for (int h = 0; h < 2; ++h)
        UNROLL_
    for (int g = 0; g < 2; ++g)
    {
        const V_* q = b + 4 * h;
        const V_ top = g == 0 ? _mm256_unpacklo_epi32(q[0], q[1]) : _mm256_unpackhi_epi32(q[0], q[1]);
        const V_ bottom = g == 0 ? _mm256_unpacklo_epi32(q[2], q[3]) : _mm256_unpackhi_epi32(q[2], q[3]);
        column[4 * h + 2 * g] = _mm256_unpacklo_epi64(top, bottom);
        column[4 * h + 2 * g + 1] = _mm256_unpackhi_epi64(top, bottom);
    }
}

/* The way back: out[i] holds rows 2i and 2i + 1 of each half's sixteen. */
AVX2_ inline void Transpose8x16_(const V_* column, V_* out)
{
    V_ a[8], b[8];
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        a[i] = _mm256_unpacklo_epi8(column[2 * i], column[2 * i + 1]);
        a[i + 4] = _mm256_unpackhi_epi8(column[2 * i], column[2 * i + 1]);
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
        UNROLL_
    for (int g = 0; g < 2; ++g)
    {
        out[4 * h + 2 * g] = _mm256_unpacklo_epi32(b[4 * h + g], b[4 * h + 2 + g]);
        out[4 * h + 2 * g + 1] = _mm256_unpackhi_epi32(b[4 * h + g], b[4 * h + 2 + g]);
    }
}

AVX2_ inline void Transpose16x16_(V_* r)
{
    V_ b[16], c[16];
    UNROLL_
    for (int i = 0; i < 8; ++i)
    {
        b[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        b[i + 8] = _mm256_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    UNROLL_
    for (int i = 0; i < 4; ++i)
    {
        c[i] = _mm256_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        c[i + 4] = _mm256_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
        c[i + 8] = _mm256_unpacklo_epi16(b[2 * i + 8], b[2 * i + 9]);
        c[i + 12] = _mm256_unpackhi_epi16(b[2 * i + 8], b[2 * i + 9]);
    }
    UNROLL_
    for (int g = 0; g < 4; ++g)
    {
        const V_ d0 = _mm256_unpacklo_epi32(c[4 * g], c[4 * g + 1]),
                 d1 = _mm256_unpackhi_epi32(c[4 * g], c[4 * g + 1]);
        const V_ d2 = _mm256_unpacklo_epi32(c[4 * g + 2], c[4 * g + 3]);
        const V_ d3 = _mm256_unpackhi_epi32(c[4 * g + 2], c[4 * g + 3]);
        r[4 * g] = _mm256_unpacklo_epi64(d0, d2);
        r[4 * g + 1] = _mm256_unpackhi_epi64(d0, d2);
        r[4 * g + 2] = _mm256_unpacklo_epi64(d1, d3);
        r[4 * g + 3] = _mm256_unpackhi_epi64(d1, d3);
    }
}

template <int Bytes>
AVX2_ inline __m128i LoadLine_(const uint8_t* p)
{
    return Bytes == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int Bytes>
AVX2_ inline V_ LoadPair_(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadLine_<Bytes>(low)), LoadLine_<Bytes>(high), 1);
}

inline uint8_t* Row_(uint8_t* s, ptrdiff_t step, int i)
{
    return s + i * step;
}

template <int MaxSize>
AVX2_ void Vertical_(uint8_t* s, int32_t stride, const ZelVp9DeblockGroups* groups)
{
    const ptrdiff_t step = stride;
    V_ v[16];
    if (MaxSize == 3)
    {
        const uint8_t* low = s - 8;
        UNROLL_
        for (int i = 0; i < 16; ++i, low += step)
            v[i] = LoadPair_<16>(low, low + 16 * step);
        Transpose16x16_(v);
    }
    else
    {
        V_ t[16];
        UNROLL_
        for (int i = 0; i < 4; ++i)
            v[i] = v[12 + i] = _mm256_setzero_si256();
        const uint8_t* low = s - 4;
        UNROLL_
        for (int i = 0; i < 16; ++i, low += step)
            t[i] = LoadPair_<8>(low, low + 16 * step);
        Transpose16x8_(t, v + 4);
    }
    const int changed = Filter_<MaxSize>(v, MasksOf_(groups), NoRows_{});
    if (changed == 0)
        return;
    /* A group without a filter size may be another's to write: its rows are left unwritten. */
    const uint32_t active = ActiveGroups_(groups);
    /* Tested once per group of eight rows and once per call for the store's width, rather than for
       each row. */
    if (MaxSize == 3)
    {
        Transpose16x16_(v);
        UNROLL_
        for (int g = 0; g < 4; ++g)
        {
            if ((active & (1u << g)) == 0)
                continue;
            const int first = 8 * (g & 1);
            uint8_t* at = Row_(s, step, 8 * g) - 8;
            UNROLL_
            for (int j = 0; j < 8; ++j, at += step)
            {
                const V_ row = v[first + j];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                                 g < 2 ? _mm256_castsi256_si128(row) : _mm256_extracti128_si256(row, 1));
            }
        }
        return;
    }
    V_ t[8];
    Transpose8x16_(v + 4, t);
    auto line = [&](int i) AVX2_ __attribute__((always_inline))
    {
        const __m128i pair =
            i < 16 ? _mm256_castsi256_si128(t[(i & 15) >> 1]) : _mm256_extracti128_si256(t[(i & 15) >> 1], 1);
        return (i & 1) ? _mm_unpackhi_epi64(pair, pair) : pair;
    };
    UNROLL_
    for (int g = 0; g < 4; ++g)
    {
        if ((active & (1u << g)) == 0)
            continue;
        if (changed == 1)
        {
            uint8_t* at = Row_(s, step, 8 * g) - 2;
            UNROLL_
            for (int i = 8 * g; i < 8 * g + 8; ++i, at += step)
            {
                const int32_t middle = _mm_cvtsi128_si32(_mm_srli_si128(line(i), 2));
                __builtin_memcpy(at, &middle, 4);
            }
        }
        else
        {
            uint8_t* at = Row_(s, step, 8 * g) - 4;
            UNROLL_
            for (int i = 8 * g; i < 8 * g + 8; ++i, at += step)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(at), line(i));
        }
    }
}

/* The largest filter size of the groups picks the form: 3 where a byte has both bits, else 2 where
   one has the high bit. */
inline int MaxSize_(const ZelVp9DeblockGroups* groups)
{
    const uint32_t sizes = Sizes_(groups);
    if ((sizes & sizes >> 1 & 0x01010101u) != 0)
        return 3;
    if ((sizes & 0x02020202u) != 0)
        return 2;
    return sizes != 0 ? 1 : 0;
}

} // namespace

AVX2_ void ZelVp9DeblockHorizontalEdge32_AVX2i(uint8_t* pixels, int32_t stride,
                                               const ZelVp9DeblockGroups* groups)
{
    switch (MaxSize_(groups))
    {
    case 0:
        return;
    case 1:
        return Horizontal_<1>(pixels, stride, groups);
    case 2:
        return Horizontal_<2>(pixels, stride, groups);
    default:
        return Horizontal_<3>(pixels, stride, groups);
    }
}

AVX2_ void ZelVp9DeblockVerticalEdge32_AVX2i(uint8_t* pixels, int32_t stride,
                                             const ZelVp9DeblockGroups* groups)
{
    switch (MaxSize_(groups))
    {
    case 0:
        return;
    case 1:
        return Vertical_<1>(pixels, stride, groups);
    case 2:
        return Vertical_<2>(pixels, stride, groups);
    default:
        return Vertical_<3>(pixels, stride, groups);
    }
}
