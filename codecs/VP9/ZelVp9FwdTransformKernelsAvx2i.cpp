#include "codecs/VP9/ZelVp9FwdTransformKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "codecs/VP9/ZelVp9FwdTransformButterflies.h"

#include <immintrin.h>

/* The AVX2 form of the 8x8 difference, DCT and quantiser. Each register holds two rows of eight 16-bit
   lanes, paired so that one butterfly or one multiply-add serves both halves: the rows enter as
   [x0|x1], [x7|x6], [x2|x3], [x5|x4] and a pass leaves [y0|y4], [y2|y6], [y1|y7], [y5|y3]. The
   arithmetic is the SSE2 form's, lane by lane. */

#define AVX2_ __attribute__((target("avx2")))

namespace
{

namespace F = ZelVp9FwdButterflies;

AVX2_ inline __m256i Swap_(__m256i v)
{
    return _mm256_permute4x64_epi64(v, 0x4E);
}

/* (c1, c2) in every 32-bit lane of the low half, (c3, c4) of the high half. */
AVX2_ inline __m256i Pair_(int c1, int c2, int c3, int c4)
{
    const int32_t lo =
        static_cast<int32_t>(static_cast<uint16_t>(c1) | uint32_t{static_cast<uint16_t>(c2)} << 16);
    const int32_t hi =
        static_cast<int32_t>(static_cast<uint16_t>(c3) | uint32_t{static_cast<uint16_t>(c4)} << 16);
    return _mm256_setr_epi32(lo, lo, lo, lo, hi, hi, hi, hi);
}

/* Each lane's pair (a, b) rotated by its half's constants and rounded once, as the butterflies' Rot. */
AVX2_ inline __m256i Rotate_(__m256i a, __m256i b, __m256i k)
{
    const __m256i half = _mm256_set1_epi32(8192);
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), half), 14);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), half), 14);
    return _mm256_packs_epi32(lo, hi);
}

/* One 8-point DCT pass, F::Fdct8 with its values paired by halves. */
AVX2_ inline void Dct8Pass_(__m256i x01, __m256i x76, __m256i x23, __m256i x54, __m256i* y)
{
    using F::kCos;
    const __m256i s01 = _mm256_add_epi16(x01, x76), s76 = _mm256_sub_epi16(x01, x76);
    const __m256i s23 = _mm256_add_epi16(x23, x54), s54 = _mm256_sub_epi16(x23, x54);
    const __m256i s32 = Swap_(s23);
    const __m256i e01 = _mm256_add_epi16(s01, s32), e32 = _mm256_sub_epi16(s01, s32);
    y[0] = Rotate_(e01, Swap_(e01), Pair_(kCos[16], kCos[16], -kCos[16], kCos[16]));
    y[1] = Rotate_(Swap_(e32), e32, Pair_(kCos[24], kCos[8], kCos[24], -kCos[8]));
    const __m256i uv =
        Rotate_(_mm256_permute2x128_si256(s76, s76, 0x11), _mm256_permute2x128_si256(s54, s54, 0x00),
                Pair_(kCos[16], -kCos[16], kCos[16], kCos[16]));
    const __m256i s47 = _mm256_permute2x128_si256(s54, s76, 0x21);
    const __m256i ad = _mm256_add_epi16(s47, uv), bc = _mm256_sub_epi16(s47, uv);
    y[2] = Rotate_(ad, Swap_(ad), Pair_(kCos[28], kCos[4], kCos[28], -kCos[4]));
    y[3] = Rotate_(bc, Swap_(bc), Pair_(kCos[12], kCos[20], kCos[12], -kCos[20]));
}

/* Four paired registers of eight rows into eight columns, paired as [c0|c1], [c2|c3], [c5|c4], [c7|c6],
   each column's lanes in the order of the rows' places: low halves of the inputs, then high halves. */
AVX2_ inline void Transpose_(const __m256i* in, __m256i* out, bool swapUpper)
{
    const __m256i a0 = _mm256_unpacklo_epi16(in[0], in[1]), a1 = _mm256_unpackhi_epi16(in[0], in[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(in[2], in[3]), a3 = _mm256_unpackhi_epi16(in[2], in[3]);
    out[0] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a0, a2), 0xD8);
    out[1] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a0, a2), 0xD8);
    if (swapUpper)
    {
        out[2] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a1, a3), 0x8D);
        out[3] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a1, a3), 0x8D);
    }
    else
    {
        out[2] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a1, a3), 0xD8);
        out[3] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a1, a3), 0xD8);
    }
}

/* Rows r and s of the residual of 8-bit pixels, as [row r | row s]. */
AVX2_ inline __m256i ResidualPair_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                   int32_t predictionStride, int r, int s)
{
    const __m128i a = _mm_unpacklo_epi64(ZelVectorLoad8(source + r * sourceStride),
                                         ZelVectorLoad8(source + s * sourceStride));
    const __m128i b = _mm_unpacklo_epi64(ZelVectorLoad8(prediction + r * predictionStride),
                                         ZelVectorLoad8(prediction + s * predictionStride));
    return _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b)), 2);
}

/* The SSE2 form's quantiser: the high half of a multiply and a shift, DC in lane 0 of the first
   register only. */
struct QuantLanes_
{
    __m256i round, mul, dcRound, dcLane, dcMul;
    __m128i shift, dcShift;
};

AVX2_ inline void HighHalf_(uint32_t m, uint32_t shift, uint16_t* mul, int* post)
{
    *mul = static_cast<uint16_t>(shift >= 16 ? m : m << (16 - shift));
    *post = shift >= 16 ? static_cast<int>(shift - 16) : 0;
}

AVX2_ inline QuantLanes_ MakeQuantLanes_(int32_t dcIndex, int32_t acIndex)
{
    const ZelVp9QuantTables& t = ZelVp9QuantTable;
    const uint32_t dc = static_cast<uint32_t>(dcIndex) & 255, ac = static_cast<uint32_t>(acIndex) & 255;
    uint16_t acMul, dcMul;
    int acPost, dcPost;
    HighHalf_(t.acMultiplier[ac], t.acShift[ac], &acMul, &acPost);
    HighHalf_(t.dcMultiplier[dc], t.dcShift[dc], &dcMul, &dcPost);
    QuantLanes_ q;
    q.round = _mm256_set1_epi16(static_cast<int16_t>(t.acRounding[ac]));
    q.dcLane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    q.dcRound =
        _mm256_blendv_epi8(q.round, _mm256_set1_epi16(static_cast<int16_t>(t.dcRounding[dc])), q.dcLane);
    q.mul = _mm256_set1_epi16(static_cast<int16_t>(acMul));
    q.dcMul = _mm256_set1_epi16(static_cast<int16_t>(dcMul));
    q.shift = _mm_cvtsi32_si128(acPost);
    q.dcShift = _mm_cvtsi32_si128(dcPost);
    return q;
}

template <bool Dc>
AVX2_ inline __m256i Quantise_(__m256i x, const QuantLanes_& q)
{
    const __m256i sign = _mm256_srai_epi16(x, 15);
    const __m256i a =
        _mm256_adds_epi16(_mm256_subs_epi16(_mm256_xor_si256(x, sign), sign), Dc ? q.dcRound : q.round);
    __m256i quotient = _mm256_srl_epi16(_mm256_mulhi_epu16(a, q.mul), q.shift);
    if (Dc)
        quotient = _mm256_blendv_epi8(quotient, _mm256_srl_epi16(_mm256_mulhi_epu16(a, q.dcMul), q.dcShift),
                                      q.dcLane);
    return _mm256_sub_epi16(_mm256_xor_si256(quotient, sign), sign);
}

/* (v + (v < 0)) >> 1 after the second pass. */
AVX2_ inline __m256i Output8_(__m256i v)
{
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 15)), 1);
}

AVX2_ inline void StorePair_(int16_t* out, int32_t outStride, __m256i v, int r, int s)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * outStride), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s * outStride), _mm256_extracti128_si256(v, 1));
}

} // namespace

AVX2_ void ZelVp9DiffDctQuant8x8_AVX2i(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                       int32_t predictionStride, int16_t* out, int32_t outStride,
                                       int32_t dcIndex, int32_t acIndex, uint32_t* count)
{
    const QuantLanes_ q = MakeQuantLanes_(dcIndex, acIndex);
    __m256i y[4], t[4], z[4];
    Dct8Pass_(ResidualPair_(source, sourceStride, prediction, predictionStride, 0, 1),
              ResidualPair_(source, sourceStride, prediction, predictionStride, 7, 6),
              ResidualPair_(source, sourceStride, prediction, predictionStride, 2, 3),
              ResidualPair_(source, sourceStride, prediction, predictionStride, 5, 4), y);
    /* [y0|y4], [y2|y6], [y1|y7], [y5|y3]: every column's lanes hold the vertical frequencies 0, 2, 1, 5,
       4, 6, 7, 3 */
    Transpose_(y, t, true);
    Dct8Pass_(t[0], t[3], t[1], t[2], z);
    __m256i zeros = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i)
    {
        z[i] = i == 0 ? Quantise_<true>(Output8_(z[i]), q) : Quantise_<false>(Output8_(z[i]), q);
        zeros = _mm256_sub_epi16(zeros, _mm256_cmpeq_epi16(z[i], _mm256_setzero_si256()));
    }
    /* [z0|z4], [z1|z5], [z2|z6], [z3|z7] transpose into rows at the places of the frequencies above */
    const __m256i h[4] = {z[0], _mm256_permute2x128_si256(z[2], z[3], 0x20), z[1],
                          _mm256_permute2x128_si256(z[3], z[2], 0x31)};
    __m256i rows[4];
    Transpose_(h, rows, false);
    StorePair_(out, outStride, rows[0], 0, 2);
    StorePair_(out, outStride, rows[1], 1, 5);
    StorePair_(out, outStride, rows[2], 4, 6);
    StorePair_(out, outStride, rows[3], 7, 3);
    const __m256i sums = _mm256_madd_epi16(zeros, _mm256_set1_epi16(1));
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    *count = 64 - static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}
