#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "codecs/VP9/ZelVp9InvTransformButterflies.h"

#include <emmintrin.h>

/* The SSE2 forms: eight 16-bit lanes, one row or one column of a block per lane. Rotations are exact
   32-bit multiply-adds rounded and narrowed with signed saturation; butterflies, the final rounding
   and the add to the prediction wrap in 16-bit lanes. Within the 16-bit stage domain this is the
   portable result; outside it the forms differ as saturation and wrapping make them. */

namespace
{

struct OpsSse2_
{
    using V = __m128i;
    struct W
    {
        __m128i lo, hi;
    };
    ZEL_VIDEO_SSE2 static V Zero() { return _mm_setzero_si128(); }
    ZEL_VIDEO_SSE2 static W Mul(V a, V b, int c1, int c2)
    {
        const __m128i k = _mm_set1_epi32(static_cast<int32_t>(
            static_cast<uint16_t>(c1) | static_cast<uint32_t>(static_cast<uint16_t>(c2)) << 16));
        return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
    }
    ZEL_VIDEO_SSE2 static W WAdd(W a, W b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
    ZEL_VIDEO_SSE2 static W WSub(W a, W b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
    ZEL_VIDEO_SSE2 static V Round(W w)
    {
        const __m128i half = _mm_set1_epi32(8192);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(w.lo, half), 14),
                               _mm_srai_epi32(_mm_add_epi32(w.hi, half), 14));
    }
    ZEL_VIDEO_SSE2 static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    ZEL_VIDEO_SSE2 static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    ZEL_VIDEO_SSE2 static V Shr(V v, int k) { return _mm_sra_epi16(v, _mm_cvtsi32_si128(k)); }
};

ZEL_VIDEO_SSE2 inline void Transpose8x8_(__m128i* r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

/* A row of up to eight 16-bit values; 4 x 4 blocks move four at a time. */
template <int N>
ZEL_VIDEO_SSE2 inline __m128i LoadRow_(const int16_t* p)
{
    return N == 4 ? ZelVectorLoad8(p) : ZelVectorLoad16(p);
}

template <int N>
ZEL_VIDEO_SSE2 inline void StoreRow_(int16_t* p, __m128i v)
{
    if (N == 4)
        ZelVectorStore8(p, v);
    else
        ZelVectorStore16(p, v);
}

/* Adds a row of residuals to the prediction with unsigned saturation, which is the clip. */
template <int N>
ZEL_VIDEO_SSE2 inline void AddRow_(uint8_t* p, __m128i residual)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i prediction = _mm_unpacklo_epi8(N == 4 ? ZelVectorLoad4(p) : ZelVectorLoad8(p), zero);
    const __m128i sum = _mm_packus_epi16(_mm_add_epi16(prediction, residual), zero);
    if (N == 4)
        ZelVectorStore4(p, sum);
    else
        ZelVectorStore8(p, sum);
}

/* Whether Rows rows of N coefficients from in are all zero. */
template <int N, int Rows = 8>
ZEL_VIDEO_SSE2 inline bool StripIsZero_(const int16_t* in, int32_t inStride)
{
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < N; j += 8)
            any = _mm_or_si128(any, ZelVectorLoad16(in + i * inStride + j));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
}

/* Dequantisation factors: AC in every lane, DC in the lane of coefficient (0, 0). */
struct Factors_
{
    __m128i first, other;
};

ZEL_VIDEO_SSE2 inline Factors_ MakeFactors_(int32_t dcIndex, int32_t acIndex)
{
    const int16_t ac = static_cast<int16_t>(ZelVp9AcQLookup[acIndex & 255]);
    const int16_t dc = static_cast<int16_t>(ZelVp9DcQLookup[dcIndex & 255]);
    return {_mm_set_epi16(ac, ac, ac, ac, ac, ac, ac, dc), _mm_set1_epi16(ac)};
}

/* Row pass, then column pass, then the final rounding; the whole input is read before the first
   output is written, so out may be in. Add writes the result onto the 8-bit prediction instead. */
template <int N, int Row, int Col, bool Dequantise, bool Add>
ZEL_VIDEO_SSE2 void Transform2d_(const int16_t* in, int32_t inStride, void* out, int32_t outStride,
                                 const Factors_* factors)
{
    using O = OpsSse2_;
    constexpr int width = N < 8 ? N : 8;
    constexpr int strips = N < 8 ? 1 : N / 8;
    constexpr int shift = ZelVp9Butterflies::FinalShift(Row, N);
    alignas(16) int16_t rows[N * N];
    for (int s = 0; s < strips; ++s)
    {
        /* Coded blocks mostly end early in the scan, within the first rows: a strip of zero rows
           transforms to zeros. */
        if (N >= 16 && s > 0 && StripIsZero_<N>(in + 8 * s * inStride, inStride))
        {
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < strips; ++j)
                    StoreRow_<N>(rows + (8 * s + i) * N + 8 * j, _mm_setzero_si128());
            continue;
        }
        __m128i t[N], o[N];
        for (int j = 0; j < strips; ++j)
        {
            __m128i tile[8];
            for (int i = 0; i < 8; ++i)
            {
                tile[i] = _mm_setzero_si128();
                if (i < width)
                {
                    tile[i] = LoadRow_<N>(in + (8 * s + i) * inStride + 8 * j);
                    if (Dequantise)
                        tile[i] = _mm_mullo_epi16(tile[i], s == 0 && i == 0 && j == 0 ? factors->first
                                                                                      : factors->other);
                }
            }
            Transpose8x8_(tile);
            for (int k = 0; k < width; ++k)
                t[8 * j + k] = tile[k];
        }
        ZelVp9Butterflies::Transform<O, Row, N>(t, o, 0);
        for (int j = 0; j < strips; ++j)
        {
            __m128i tile[8];
            for (int k = 0; k < 8; ++k)
                tile[k] = k < width ? o[8 * j + k] : _mm_setzero_si128();
            Transpose8x8_(tile);
            for (int i = 0; i < width; ++i)
                StoreRow_<N>(rows + (8 * s + i) * N + 8 * j, tile[i]);
        }
    }
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(1 << shift >> 1));
    for (int s = 0; s < strips; ++s)
    {
        __m128i u[N], w[N];
        for (int k = 0; k < N; ++k)
            u[k] = LoadRow_<N>(rows + k * N + 8 * s);
        ZelVp9Butterflies::Transform<O, Col, N>(u, w, 1);
        for (int k = 0; k < N; ++k)
        {
            const __m128i v = shift == 0 ? w[k] : _mm_srai_epi16(_mm_add_epi16(w[k], half), shift);
            if (Add)
                AddRow_<N>(static_cast<uint8_t*>(out) + k * outStride + 8 * s, v);
            else
                StoreRow_<N>(static_cast<int16_t*>(out) + k * outStride + 8 * s, v);
        }
    }
}

template <int N>
ZEL_VIDEO_SSE2 void Dequantise_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride,
                                int32_t dcIndex, int32_t acIndex)
{
    constexpr int width = N < 8 ? N : 8;
    const Factors_ factors = MakeFactors_(dcIndex, acIndex);
    for (int r = 0; r < N; ++r)
    {
        /* Most rows of a large block are zero, and dequantise to zeros. */
        if (N == 32 && r > 0 && StripIsZero_<N, 1>(in + r * inStride, inStride))
        {
            for (int c = 0; c < N; c += 8)
                StoreRow_<N>(out + r * outStride + c, _mm_setzero_si128());
            continue;
        }
        for (int c = 0; c < N; c += width)
        {
            const __m128i level = LoadRow_<N>(in + r * inStride + c);
            const __m128i factor = r == 0 && c == 0 ? factors.first : factors.other;
            __m128i v;
            if (N == 32)
            {
                /* The halved product, rounded toward zero and saturated to 16 bits. */
                const __m128i lo = _mm_mullo_epi16(level, factor), hi = _mm_mulhi_epi16(level, factor);
                __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
                p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_srli_epi32(p0, 31)), 1);
                p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_srli_epi32(p1, 31)), 1);
                v = _mm_packs_epi32(p0, p1);
            }
            else
                v = _mm_mullo_epi16(level, factor);
            StoreRow_<N>(out + r * outStride + c, v);
        }
    }
}

template <int Kind, int N, int Row, int Col>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride,
                           int32_t dcIndex, int32_t acIndex)
{
    if constexpr (Kind == ZEL_VP9_KIND_QUANT)
        Dequantise_<N>(in, inStride, out, outStride, dcIndex, acIndex);
    else
    {
        const Factors_ factors = MakeFactors_(dcIndex, acIndex);
        Transform2d_<N, Row, Col, true, false>(in, inStride, out, outStride, &factors);
    }
}

template <int Kind, int N, int Row, int Col>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    Transform2d_<N, Row, Col, false, false>(in, inStride, out, outStride, NULL);
}

template <int Kind, int N, int Row, int Col>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride)
{
    Transform2d_<N, Row, Col, false, true>(in, inStride, dst, dstStride, NULL);
}

template <int Kind, int N, int Row, int Col>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, uint8_t* dst, int32_t dstStride,
                           int32_t dcIndex, int32_t acIndex)
{
    const Factors_ factors = MakeFactors_(dcIndex, acIndex);
    Transform2d_<N, Row, Col, true, true>(in, inStride, dst, dstStride, &factors);
}

} // namespace

#define ZEL_VP9_DEFINE_SSE2I_(name, Kernel, forms, portable, form, features, simd, kind, n, row, col)        \
    ZEL_VIDEO_SSE2 ZEL_VP9_DEFINE_INVERSE_FORM_(simd, Kernel, Sse2i_, kind, n, row, col)
ZEL_VP9_KERNELS_INVERSE(ZEL_VP9_DEFINE_SSE2I_, ZEL_VP9_KERNEL_IGNORE_)
