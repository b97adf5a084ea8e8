#include "codecs/VP9/ZelVp9FwdTransformKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "codecs/VP9/ZelVp9FwdTransformButterflies.h"

#include <emmintrin.h>

/* The SSE2 forms: eight lanes, one column (first pass) or one row (second pass) of a block per lane.
   Stage values live in 16-bit lanes: rotations are exact 32-bit multiply-adds, rounded and narrowed
   with signed saturation; butterflies and scaling steps wrap. For residuals of 8-bit pixels no stage
   value leaves 16 bits, except in the second 32 x 32 pass, which therefore runs in 32-bit lanes. */

namespace
{

namespace F = ZelVp9FwdButterflies;

struct FwdOpsSse2_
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

/* The 4 x 4 second pass: the output step (x + 1) >> 2 folded into the rounding of the 32-bit sum, so
   that only the coefficient is narrowed. */
struct FwdOps4OutSse2_ : FwdOpsSse2_
{
    ZEL_VIDEO_SSE2 static V Round(W w)
    {
        const __m128i half = _mm_set1_epi32(24576);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(w.lo, half), 16),
                               _mm_srai_epi32(_mm_add_epi32(w.hi, half), 16));
    }
};

/* Eight 32-bit lanes in two registers; products are the low 32 bits, as in the portable form. */
struct FwdOps32Sse2_
{
    struct V
    {
        __m128i lo, hi;
    };
    using W = V;
    ZEL_VIDEO_SSE2 static __m128i MulLo_(__m128i a, int c)
    {
        const __m128i k = _mm_set1_epi32(c);
        const __m128i even = _mm_mul_epu32(a, k), odd = _mm_mul_epu32(_mm_srli_si128(a, 4), k);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    ZEL_VIDEO_SSE2 static V Zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
    ZEL_VIDEO_SSE2 static W Mul(V a, V b, int c1, int c2)
    {
        return {_mm_add_epi32(MulLo_(a.lo, c1), MulLo_(b.lo, c2)),
                _mm_add_epi32(MulLo_(a.hi, c1), MulLo_(b.hi, c2))};
    }
    ZEL_VIDEO_SSE2 static W WAdd(W a, W b) { return Add(a, b); }
    ZEL_VIDEO_SSE2 static W WSub(W a, W b) { return Sub(a, b); }
    ZEL_VIDEO_SSE2 static V Round(W w)
    {
        const __m128i half = _mm_set1_epi32(8192);
        return {_mm_srai_epi32(_mm_add_epi32(w.lo, half), 14), _mm_srai_epi32(_mm_add_epi32(w.hi, half), 14)};
    }
    ZEL_VIDEO_SSE2 static V Add(V a, V b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
    ZEL_VIDEO_SSE2 static V Sub(V a, V b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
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

/* Registers per row of an N x N block: 4 x 4 blocks use the low four lanes of one. */
template <int N>
constexpr int kStrips_ = N < 8 ? 1 : N / 8;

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

/* Transposes the 8 x 8 tiles of a (rows x 8 * strips) set of registers, tile (i, j) to (j, i);
   x[r * strips + s] holds row r, columns 8s to 8s + 7. Rows past n are taken as zero. */
template <int Rows, int Strips>
ZEL_VIDEO_SSE2 inline void TransposeTiles_(const __m128i* x, __m128i* y, int n)
{
    if (Rows == 4 && Strips == 1)
    {
        /* A 4 x 4 block in the low lanes: the high lanes are left as they come, as nothing reads them. */
        const __m128i a0 = _mm_unpacklo_epi16(x[0], x[1]), a1 = _mm_unpacklo_epi16(x[2], x[3]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
        y[0] = b0;
        y[1] = _mm_unpackhi_epi64(b0, b0);
        y[2] = b1;
        y[3] = _mm_unpackhi_epi64(b1, b1);
        return;
    }
    for (int i = 0; i < (Rows + 7) / 8; ++i)
        for (int j = 0; j < Strips; ++j)
        {
            __m128i tile[8];
            for (int k = 0; k < 8; ++k)
                tile[k] = 8 * i + k < n ? x[(8 * i + k) * Strips + j] : _mm_setzero_si128();
            Transpose8x8_(tile);
            for (int k = 0; k < 8 && 8 * j + k < n; ++k)
                y[(8 * j + k) * ((Rows + 7) / 8) + i] = tile[k];
        }
}

/* The scaled residual rows (x[r * strips + s]) into coefficient rows in the same layout; inlined, so
   that the rows stay in registers between the difference, the passes and the quantiser. */
template <int N, int Col, int Row>
ZEL_VIDEO_SSE2 __attribute__((always_inline)) inline void Fwd2d_(__m128i* x, __m128i* out)
{
    using O = FwdOpsSse2_;
    constexpr int strips = kStrips_<N>;
    if constexpr (Col != ZEL_VP9_TX_WHT)
    {
        /* The top-left value gets one more when the residual sample itself is nonzero. */
        const __m128i zero = _mm_cmpeq_epi16(x[0], _mm_setzero_si128());
        for (int i = 0; i < N * strips; ++i)
            x[i] = _mm_slli_epi16(x[i], N == 4 ? 4 : 2);
        if (N == 4)
            x[0] = _mm_add_epi16(x[0], _mm_andnot_si128(zero, _mm_cvtsi32_si128(1)));
    }
    __m128i columns[N * strips];
    for (int s = 0; s < strips; ++s)
    {
        __m128i in[N], y[N];
        for (int r = 0; r < N; ++r)
            in[r] = x[r * strips + s];
        F::Transform<O, Col, N>(in, y);
        for (int k = 0; k < N; ++k)
        {
            if (N == 16)
            {
                /* (t + 1) >> 2 for the DCT; the ADST kinds add one more for negative t. */
                __m128i t = _mm_add_epi16(y[k], _mm_set1_epi16(1));
                if (Col != ZEL_VP9_TX_DCT || Row != ZEL_VP9_TX_DCT)
                    t = _mm_add_epi16(t, _mm_srli_epi16(y[k], 15));
                y[k] = _mm_srai_epi16(t, 2);
            }
            columns[k * strips + s] = y[k];
        }
    }
    /* t[c * strips + g]: column c of the first pass, vertical frequencies 8g to 8g + 7. */
    __m128i t[N * strips], rows[N * strips];
    TransposeTiles_<N, strips>(columns, t, N);
    for (int g = 0; g < strips; ++g)
    {
        __m128i in[N], z[N];
        for (int c = 0; c < N; ++c)
            in[c] = t[c * strips + g];
        if constexpr (N == 4 && Row != ZEL_VP9_TX_WHT)
            F::Transform<FwdOps4OutSse2_, Row, N>(in, z);
        else
            F::Transform<O, Row, N>(in, z);
        for (int h = 0; h < N; ++h)
        {
            if (N == 8)
                z[h] = _mm_srai_epi16(_mm_add_epi16(z[h], _mm_srli_epi16(z[h], 15)), 1);
            rows[h * strips + g] = z[h];
        }
    }
    TransposeTiles_<N, strips>(rows, out, N);
}

template <int N>
ZEL_VIDEO_SSE2 void LoadResidual_(const int16_t* in, int32_t inStride, __m128i* x)
{
    for (int r = 0; r < N; ++r)
        for (int s = 0; s < kStrips_<N>; ++s)
            x[r * kStrips_<N> + s] = LoadRow_<N>(in + r * inStride + 8 * s);
}

/* The quantiser's parameters in lanes: rounding per 16-bit lane and a high-half multiplier with a
   shift after it, floor(m * v / 2^s) being floor(floor(m * v / 2^16) / 2^(s - 16)) for v below 2^15; a
   power-of-two step 2^s (s from 1 to 15) is the multiplier 2^(16 - s) and no shift. The first row
   carries DC in lane 0, which is quantised with its own multiplier and shift and taken from dcLane. */
struct QuantLanes_
{
    __m128i round, mul, shift, dcLane, dcMul, dcShift;
};

ZEL_VIDEO_SSE2 inline void HighHalf_(uint32_t m, uint32_t shift, uint16_t* mul, int* post)
{
    *mul = static_cast<uint16_t>(shift >= 16 ? m : m << (16 - shift));
    *post = shift >= 16 ? static_cast<int>(shift - 16) : 0;
}

ZEL_VIDEO_SSE2 inline void MakeQuantLanes_(int32_t dcIndex, int32_t acIndex, bool halved, QuantLanes_* first,
                                           QuantLanes_* other)
{
    const ZelVp9QuantTables& t = ZelVp9QuantTable;
    const uint32_t dc = static_cast<uint32_t>(dcIndex) & 255, ac = static_cast<uint32_t>(acIndex) & 255;
    const int h = halved ? 1 : 0;
    const int16_t dcRound = static_cast<int16_t>((t.dcRounding[dc] + h) >> h);
    const int16_t acRound = static_cast<int16_t>((t.acRounding[ac] + h) >> h);
    uint16_t acMul, dcMul;
    int acPost, dcPost;
    HighHalf_(t.acMultiplier[ac], t.acShift[ac] - h, &acMul, &acPost);
    HighHalf_(t.dcMultiplier[dc], t.dcShift[dc] - h, &dcMul, &dcPost);
    other->round = _mm_set1_epi16(acRound);
    other->mul = _mm_set1_epi16(static_cast<int16_t>(acMul));
    other->shift = _mm_cvtsi32_si128(acPost);
    other->dcLane = _mm_setzero_si128();
    other->dcMul = other->mul;
    other->dcShift = other->shift;
    *first = *other;
    const __m128i word0 = _mm_cvtsi32_si128(0xffff);
    first->round = _mm_or_si128(_mm_andnot_si128(word0, other->round),
                                _mm_cvtsi32_si128(static_cast<uint16_t>(dcRound)));
    first->dcLane = word0;
    first->dcMul = _mm_set1_epi16(static_cast<int16_t>(dcMul));
    first->dcShift = _mm_cvtsi32_si128(dcPost);
}

template <bool Dc>
ZEL_VIDEO_SSE2 inline __m128i Quantise_(__m128i x, const QuantLanes_& q)
{
    const __m128i sign = _mm_srai_epi16(x, 15);
    /* The saturating subtraction makes the magnitude of -32768 32767; the saturating addition is the
       clamp to 32767. */
    const __m128i a = _mm_adds_epi16(_mm_subs_epi16(_mm_xor_si128(x, sign), sign), q.round);
    __m128i quotient = _mm_srl_epi16(_mm_mulhi_epu16(a, q.mul), q.shift);
    if (Dc)
        quotient =
            _mm_or_si128(_mm_andnot_si128(q.dcLane, quotient),
                         _mm_and_si128(q.dcLane, _mm_srl_epi16(_mm_mulhi_epu16(a, q.dcMul), q.dcShift)));
    return _mm_sub_epi16(_mm_xor_si128(quotient, sign), sign);
}

/* Quantises one row of registers to the output and counts its zeros per lane; a 4 x 4 row's unused
   lanes are made nonzero so that they do not count. */
template <int N, bool Dc>
ZEL_VIDEO_SSE2 inline void QuantiseRow_(const __m128i* x, int16_t* out, const QuantLanes_& first,
                                        const QuantLanes_& other, __m128i* zeros)
{
    for (int s = 0; s < kStrips_<N>; ++s)
    {
        __m128i q = Dc && s == 0 ? Quantise_<true>(x[s], first) : Quantise_<false>(x[s], other);
        StoreRow_<N>(out + 8 * s, q);
        if (N == 4)
            q = _mm_unpacklo_epi64(q, _mm_set1_epi16(1));
        *zeros = _mm_sub_epi16(*zeros, _mm_cmpeq_epi16(q, _mm_setzero_si128()));
    }
}

template <int N>
ZEL_VIDEO_SSE2 inline uint32_t NonzeroCount_(__m128i zeros)
{
    __m128i sum = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return N * N - static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

/* Coefficient rows held in registers (x[r * strips + s]), quantised to the output. */
template <int N>
ZEL_VIDEO_SSE2 uint32_t QuantiseRows_(const __m128i* x, int16_t* out, int32_t outStride,
                                      const QuantLanes_& first, const QuantLanes_& other)
{
    __m128i zeros = _mm_setzero_si128();
    QuantiseRow_<N, true>(x, out, first, other, &zeros);
    for (int r = 1; r < N; ++r)
        QuantiseRow_<N, false>(x + r * kStrips_<N>, out + r * outStride, first, other, &zeros);
    return NonzeroCount_<N>(zeros);
}

template <int Kind, int N, int Col, int Row>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    if constexpr (N == 32)
    {
        /* First pass in 16-bit lanes, eight columns at a time, into the block transposed. */
        alignas(16) int16_t columns[32 * 32];
        for (int s = 0; s < 4; ++s)
        {
            __m128i x[32], y[32];
            for (int r = 0; r < 32; ++r)
                x[r] = _mm_slli_epi16(ZelVectorLoad16(in + r * inStride + 8 * s), 2);
            F::Fdct32<FwdOpsSse2_>(x, y);
            for (int k = 0; k < 32; ++k)
            {
                /* (t + 1 + (t > 0)) >> 2 */
                const __m128i t = _mm_add_epi16(y[k], _mm_set1_epi16(1));
                y[k] = _mm_srai_epi16(_mm_sub_epi16(t, _mm_cmpgt_epi16(y[k], _mm_setzero_si128())), 2);
            }
            for (int g = 0; g < 4; ++g)
            {
                Transpose8x8_(y + 8 * g);
                for (int c = 0; c < 8; ++c)
                    ZelVectorStore16(columns + (8 * s + c) * 32 + 8 * g, y[8 * g + c]);
            }
        }
        /* Second pass in 32-bit lanes, eight vertical frequencies at a time. */
        for (int g = 0; g < 4; ++g)
        {
            FwdOps32Sse2_::V x[32], z[32];
            for (int c = 0; c < 32; ++c)
            {
                const __m128i v = ZelVectorLoad16(columns + c * 32 + 8 * g);
                x[c] = {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16),
                        _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)};
            }
            F::Fdct32<FwdOps32Sse2_>(x, z);
            __m128i rows[32];
            for (int h = 0; h < 32; ++h)
            {
                /* (v + 1 + (v < 0)) >> 2, packed only now. */
                const __m128i one = _mm_set1_epi32(1);
                const __m128i lo = _mm_add_epi32(_mm_add_epi32(z[h].lo, one), _mm_srli_epi32(z[h].lo, 31));
                const __m128i hi = _mm_add_epi32(_mm_add_epi32(z[h].hi, one), _mm_srli_epi32(z[h].hi, 31));
                rows[h] = _mm_packs_epi32(_mm_srai_epi32(lo, 2), _mm_srai_epi32(hi, 2));
            }
            for (int j = 0; j < 4; ++j)
            {
                Transpose8x8_(rows + 8 * j);
                for (int i = 0; i < 8; ++i)
                    ZelVectorStore16(out + (8 * g + i) * outStride + 8 * j, rows[8 * j + i]);
            }
        }
    }
    else
    {
        __m128i x[N * kStrips_<N>], y[N * kStrips_<N>];
        LoadResidual_<N>(in, inStride, x);
        Fwd2d_<N, Col, Row>(x, y);
        for (int r = 0; r < N; ++r)
            for (int s = 0; s < kStrips_<N>; ++s)
                StoreRow_<N>(out + r * outStride + 8 * s, y[r * kStrips_<N> + s]);
    }
}

template <int Kind, int N, int Col, int Row>
ZEL_VIDEO_SSE2 void Sse2i_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride,
                           int32_t dcIndex, int32_t acIndex, uint32_t* count)
{
    QuantLanes_ first, other;
    MakeQuantLanes_(dcIndex, acIndex, N == 32, &first, &other);
    if constexpr (Kind == ZEL_VP9_FWD_QUANT)
    {
        /* Row by row, so that the output may be the input. */
        __m128i zeros = _mm_setzero_si128();
        for (int r = 0; r < N; ++r)
        {
            __m128i x[kStrips_<N>];
            for (int s = 0; s < kStrips_<N>; ++s)
                x[s] = LoadRow_<N>(in + r * inStride + 8 * s);
            if (r == 0)
                QuantiseRow_<N, true>(x, out, first, other, &zeros);
            else
                QuantiseRow_<N, false>(x, out + r * outStride, first, other, &zeros);
        }
        *count = NonzeroCount_<N>(zeros);
    }
    else
    {
        __m128i x[N * kStrips_<N>], y[N * kStrips_<N>];
        LoadResidual_<N>(in, inStride, x);
        Fwd2d_<N, Col, Row>(x, y);
        *count = QuantiseRows_<N>(y, out, outStride, first, other);
    }
}

template <int Kind, int N, int Col, int Row>
ZEL_VIDEO_SSE2 void Sse2i_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                           int32_t predictionStride, int16_t* out, int32_t outStride, int32_t dcIndex,
                           int32_t acIndex, uint32_t* count)
{
    QuantLanes_ first, other;
    MakeQuantLanes_(dcIndex, acIndex, false, &first, &other);
    __m128i x[N], y[N];
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < N; ++r)
    {
        const uint8_t* s = source + r * sourceStride;
        const uint8_t* p = prediction + r * predictionStride;
        x[r] = _mm_sub_epi16(_mm_unpacklo_epi8(N == 4 ? ZelVectorLoad4(s) : ZelVectorLoad8(s), zero),
                             _mm_unpacklo_epi8(N == 4 ? ZelVectorLoad4(p) : ZelVectorLoad8(p), zero));
    }
    Fwd2d_<N, Col, Row>(x, y);
    *count = QuantiseRows_<N>(y, out, outStride, first, other);
}

} // namespace

#define ZEL_VP9_DEFINE_FWD_SSE2I_(name, Kernel, forms, portable, form, features, simd, kind, n, col, row,    \
                                  ...)                                                                       \
    ZEL_VIDEO_SSE2 ZEL_VP9_DEFINE_INVERSE_FORM_(simd, Kernel, Sse2i_, kind, n, col, row)
ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_DEFINE_FWD_SSE2I_, ZEL_VP9_ENCODER_KERNEL_IGNORE_)
