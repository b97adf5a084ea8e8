#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <algorithm>
#include <immintrin.h>
#include <mmintrin.h>
#include <smmintrin.h>
#include <string.h>

#define SSE_ __attribute__((target("mmx,sse")))
#define SSE2_ __attribute__((target("sse2")))
#define SSE41_ __attribute__((target("sse4.1")))
#define AVX2_ __attribute__((target("avx2")))

extern constexpr uint16_t ZelH264QuantMf4x4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490},
                                                     {10082, 4194, 6554}, {9362, 3647, 5825},
                                                     {8192, 3355, 5243},  {7282, 2893, 4559}};
extern constexpr uint16_t ZelH264QuantMf8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

namespace
{

constexpr uint32_t Class4x4_(uint32_t i, uint32_t j)
{
    return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
}

constexpr uint32_t Class8x8_(uint32_t i, uint32_t j)
{
    if (i % 4 == 0 && j % 4 == 0)
        return 0;
    if (i % 2 == 1 && j % 2 == 1)
        return 1;
    if (i % 4 == 2 && j % 4 == 2)
        return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return 4;
    return 5;
}

/* Per QP: quotient and remainder by 6, and the chroma DC offsets (twice the truncated quotient). */
struct QpTables_
{
    uint8_t div6[52];
    uint8_t mod6[52];
    int32_t dcOffset[2][52]; /* [intra][qp] */
    /* The 4x4 quantiser's rounding, and the largest absolute residual sum of a block that leaves no
       level (a coefficient of class E, O or M is at most 1, 4 or 2 times that sum). */
    uint32_t rounding4x4[2][52];
    int32_t small4x4[2][52];
    /* The same for an 8x8 block, -1 where none holds. A 1-D pass gives at most 1 (even outputs) or
       1.5 (odd ones) times its inputs' absolute sum, plus under 1.4 from its shifts; the two passes
       together at most g_i g_j S + 17.875. */
    int32_t small8x8[2][52];
};

constexpr QpTables_ MakeQpTables_()
{
    QpTables_ t{};
    for (uint32_t q = 0; q < 52; ++q)
    {
        t.div6[q] = uint8_t(q / 6);
        t.mod6[q] = uint8_t(q % 6);
        t.dcOffset[1][q] = int32_t(2 * ((1u << (15 + q / 6)) / 3));
        t.dcOffset[0][q] = int32_t(2 * ((1u << (15 + q / 6)) / 6));
        const uint16_t* m = ZelH264QuantMf4x4[q % 6];
        const uint32_t gain = std::max({uint32_t(m[0]), 4u * m[1], 2u * m[2]});
        for (uint32_t intra = 0; intra < 2; ++intra)
        {
            const uint32_t shift = 15 + q / 6, rounding = (1u << shift) / (intra ? 3 : 6);
            t.rounding4x4[intra][q] = rounding;
            t.small4x4[intra][q] = int32_t(((1u << shift) - rounding - 1) / gain);
            /* Zero where |z| * mf + f stays below 2^s; in quarters, 4 g_i g_j S + 72 <= 4 T. */
            const uint32_t s8 = 16 + q / 6, f8 = (1u << s8) / (intra ? 3 : 6);
            int32_t small = INT32_MAX;
            for (uint32_t i = 0; i < 8; ++i)
                for (uint32_t j = 0; j < 8; ++j)
                {
                    const int32_t top =
                        int32_t((1u << s8) - f8 - 1) / int32_t(ZelH264QuantMf8x8[q % 6][Class8x8_(i, j)]);
                    const int32_t g4 = int32_t((i % 2 != 0 ? 3 : 2) * (j % 2 != 0 ? 3 : 2));
                    const int32_t bound = 4 * top < 72 ? -1 : (4 * top - 72) / g4;
                    small = std::min(small, bound);
                }
            t.small8x8[intra][q] = small;
        }
    }
    return t;
}

constexpr QpTables_ kQp_ = MakeQpTables_();

/* The chroma DC quantiser of each QP for four 16-bit lanes: the multiplier, and the rounding split at
   bit 16 (the smallest low product half that carries, and the high half). */
struct DcLanes_
{
    uint64_t m[52];
    uint64_t carryAt[2][52]; /* [intra][qp] */
    uint64_t high[2][52];
};

constexpr uint64_t FourLanes_(uint32_t v)
{
    return uint64_t(v & 0xFFFF) * 0x0001000100010001ull;
}

constexpr DcLanes_ MakeDcLanes_()
{
    DcLanes_ t{};
    for (uint32_t q = 0; q < 52; ++q)
    {
        t.m[q] = FourLanes_(ZelH264QuantMf4x4[q % 6][0]);
        for (uint32_t intra = 0; intra < 2; ++intra)
        {
            const uint32_t f = uint32_t(kQp_.dcOffset[intra][q]);
            t.carryAt[intra][q] = FourLanes_(0x10000u - (f & 0xFFFF));
            t.high[intra][q] = FourLanes_(f >> 16);
        }
    }
    return t;
}

constexpr DcLanes_ kDcLanes_ = MakeDcLanes_();

/* The 8x8 multipliers laid out row by row, by QP mod 6: the SIMD forms load a row's vector instead of
   gathering it from the classes on every call. */
struct Mf8x8Rows_
{
    alignas(16) int16_t m[6][64];
};

constexpr Mf8x8Rows_ MakeMf8x8Rows_()
{
    Mf8x8Rows_ t{};
    for (uint32_t q = 0; q < 6; ++q)
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                t.m[q][8 * i + j] = int16_t(ZelH264QuantMf8x8[q][Class8x8_(i, j)]);
    return t;
}

constexpr Mf8x8Rows_ kMf8x8Rows_ = MakeMf8x8Rows_();

inline int16_t QuantOne_(int32_t x, uint32_t m, uint32_t f, uint32_t s)
{
    const uint32_t level = ((x < 0 ? uint32_t(-x) : uint32_t(x)) * m + f) >> s;
    return int16_t(x < 0 ? 0u - level : level);
}

inline uint32_t Count_(const int16_t* levels, int32_t stride, uint32_t n)
{
    uint32_t count = levels[0] != 0 ? 0x80u : 0u;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
            count += levels[i * stride + j] != 0;
    return count;
}

void Quant4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp, uint32_t intra,
                uint32_t* count)
{
    const uint32_t s = 15 + qp / 6, f = (1u << s) / (intra ? 3 : 6);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = QuantOne_(src[i * ss + j], ZelH264QuantMf4x4[qp % 6][Class4x4_(i, j)], f, s);
    *count = Count_(dst, ds, 4);
}

void Quant8x8C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp, uint32_t intra,
                uint32_t* count)
{
    const uint32_t s = 16 + qp / 6, f = (1u << s) / (intra ? 3 : 6);
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            dst[i * ds + j] = QuantOne_(src[i * ss + j], ZelH264QuantMf8x8[qp % 6][Class8x8_(i, j)], f, s);
    *count = Count_(dst, ds, 8);
}

void Quant4x4DcC_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp, uint32_t* count)
{
    const uint32_t s = 16 + qp / 6, f = 2 * ((1u << (15 + qp / 6)) / 3), m = ZelH264QuantMf4x4[qp % 6][0];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = QuantOne_(src[i * ss + j], m, f, s);
    *count = Count_(dst, ds, 4);
}

/* Chroma DC of 32-bit Hadamard sums. */
void QuantChromaDc_(const int32_t* x, int16_t* dst, uint32_t qp, uint32_t intra, uint32_t* count)
{
    const uint32_t s = 16 + kQp_.div6[qp], f = uint32_t(kQp_.dcOffset[intra ? 1 : 0][qp]);
    const uint32_t m = ZelH264QuantMf4x4[kQp_.mod6[qp]][0];
    for (uint32_t k = 0; k < 4; ++k)
        dst[k] = QuantOne_(x[k], m, f, s);
    *count = Count_(dst, 2, 2);
}

void Quant2x2DcC_(const int16_t* src, int16_t* dst, uint32_t qp, uint32_t intra, uint32_t* count)
{
    const int32_t x[4] = {src[0], src[1], src[2], src[3]};
    QuantChromaDc_(x, dst, qp, intra, count);
}

void Trans4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    int32_t t[4][4];
    for (uint32_t j = 0; j < 4; ++j)
    {
        const int32_t x0 = src[j], x1 = src[ss + j], x2 = src[2 * ss + j], x3 = src[3 * ss + j];
        t[0][j] = x0 + x1 + x2 + x3;
        t[1][j] = 2 * x0 + x1 - x2 - 2 * x3;
        t[2][j] = x0 - x1 - x2 + x3;
        t[3][j] = x0 - 2 * x1 + 2 * x2 - x3;
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        const int32_t x0 = t[i][0], x1 = t[i][1], x2 = t[i][2], x3 = t[i][3];
        dst[i * ds + 0] = int16_t(x0 + x1 + x2 + x3);
        dst[i * ds + 1] = int16_t(2 * x0 + x1 - x2 - 2 * x3);
        dst[i * ds + 2] = int16_t(x0 - x1 - x2 + x3);
        dst[i * ds + 3] = int16_t(x0 - 2 * x1 + 2 * x2 - x3);
    }
}

/* One 8-point pass over values at p[0], p[step], ... */
inline void Trans8_(const int16_t* in, int32_t inStep, int16_t* out, int32_t outStep)
{
    int32_t p[8];
    for (uint32_t k = 0; k < 8; ++k)
        p[k] = in[k * inStep];
    const int32_t a0 = p[0] + p[7], a1 = p[1] + p[6], a2 = p[2] + p[5], a3 = p[3] + p[4];
    const int32_t a4 = p[0] - p[7], a5 = p[1] - p[6], a6 = p[2] - p[5], a7 = p[3] - p[4];
    const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    const int32_t b4 = a5 + a6 + ((a4 >> 1) + a4), b5 = a4 - a7 - ((a6 >> 1) + a6);
    const int32_t b6 = a4 + a7 - ((a5 >> 1) + a5), b7 = a5 - a6 + ((a7 >> 1) + a7);
    out[0] = int16_t(b0 + b1);
    out[2 * outStep] = int16_t(b2 + (b3 >> 1));
    out[4 * outStep] = int16_t(b0 - b1);
    out[6 * outStep] = int16_t((b2 >> 1) - b3);
    out[1 * outStep] = int16_t(b4 + (b7 >> 2));
    out[3 * outStep] = int16_t(b5 + (b6 >> 2));
    out[5 * outStep] = int16_t(b6 - (b5 >> 2));
    out[7 * outStep] = int16_t((b4 >> 2) - b7);
}

/* Rows first, then columns: the shifts make the order part of the result. */
void Trans8x8C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    int16_t t[64];
    for (uint32_t i = 0; i < 8; ++i)
        Trans8_(src + i * ss, 1, t + 8 * i, 1);
    for (uint32_t j = 0; j < 8; ++j)
        Trans8_(t + j, 8, dst + j, ds);
}

void TransQuant4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp, uint32_t intra,
                     uint32_t* count)
{
    Trans4x4C_(src, ss, dst, ds);
    Quant4x4C_(dst, ds, dst, ds, qp, intra, count);
}

void TransQuant2x2DcC_(const int16_t* src, int16_t* dst, uint32_t qp, uint32_t intra, uint32_t* count)
{
    const int32_t c0 = src[0], c1 = src[1], c2 = src[2], c3 = src[3];
    const int32_t x[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    QuantChromaDc_(x, dst, qp, intra, count);
}

void TransQuant4x2DcC_(const int16_t* src, int16_t* dst, uint32_t qpCb, uint32_t qpCr, uint32_t* countCb,
                       uint32_t* countCr, uint32_t intra)
{
    TransQuant2x2DcC_(src, dst, qpCb, intra, countCb);
    TransQuant2x2DcC_(src + 4, dst + 4, qpCr, intra, countCr);
}

constexpr uint32_t LumaBlockOffset_(uint32_t i)
{
    return (i / 4) * 64 + ((i / 2) % 2) * 32 + (i % 2) * 4;
}

template <ZelH264QuantKernel* TransQuant>
uint8_t TransQuantLuma4x4_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    uint8_t bits = 0;
    for (uint32_t i = 0; i < 16; ++i)
    {
        int16_t* block = residual + LumaBlockOffset_(i);
        uint32_t count;
        TransQuant(block, 8, block, 8, qp, intra, &count);
        if (count & 0x1f)
            bits |= uint8_t(1u << (i / 4));
    }
    *cbp = bits;
    return bits;
}

uint8_t TransQuantLuma4x4C_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    return TransQuantLuma4x4_<TransQuant4x4C_>(residual, qp, intra, cbp);
}

template <ZelH264TransKernel* Trans, ZelH264QuantKernel* Quant>
uint8_t TransQuantLuma8x8_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        int16_t* block = residual + 64 * k;
        uint32_t count;
        Trans(block, 8, block, 8);
        Quant(block, 8, block, 8, qp, intra, &count);
        if (count & 0x7f)
            bits |= uint8_t(1u << k);
    }
    *cbp = bits;
    return bits;
}

uint8_t TransQuantLuma8x8C_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    return TransQuantLuma8x8_<Trans8x8C_, Quant8x8C_>(residual, qp, intra, cbp);
}

uint8_t DiffTransQuantLuma4x4C_(const uint8_t* src, int32_t srcStride, const uint8_t* pred, int16_t* levels,
                                uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    ZelDiff16x16PitchDst8_Forms.portable(src, srcStride, pred, levels);
    return TransQuantLuma4x4C_(levels, qp, intra, cbp);
}

uint8_t DiffTransQuantLuma8x8C_(const uint8_t* src, int32_t srcStride, const uint8_t* pred, int16_t* levels,
                                uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    ZelDiff16x16PitchDst8_Forms.portable(src, srcStride, pred, levels);
    return TransQuantLuma8x8C_(levels, qp, intra, cbp);
}

uint8_t DiffTransQuantLuma4x4Slots_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                    int16_t* levels, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    ZelDiff16x16PitchDst8_(src, srcStride, pred, levels);
    return ZelTransQuantLuma4x4(levels, qp, intra, cbp);
}

uint8_t DiffTransQuantLuma8x8Slots_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                    int16_t* levels, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    ZelDiff16x16PitchDst8_(src, srcStride, pred, levels);
    return ZelTransQuantLuma8x8(levels, qp, intra, cbp);
}

/* Position 0 is quantised but is no AC level: a block has AC levels when its count differs from
   its position-0 bit. */
template <ZelH264QuantKernel* TransQuant>
uint8_t TransQuantChroma4x4_(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra, uint8_t* cbAc,
                             uint8_t* crAc)
{
    for (uint32_t k = 0; k < 4; ++k)
    {
        uint32_t count;
        int16_t* cb = residual + 16 * k;
        TransQuant(cb, 4, cb, 4, qpCb, intra, &count);
        if ((count & 0x1f) != ((count >> 7) & 1))
            *cbAc = 2;
        int16_t* cr = residual + 64 + 16 * k;
        TransQuant(cr, 4, cr, 4, qpCr, intra, &count);
        if ((count & 0x1f) != ((count >> 7) & 1))
            *crAc = 2;
    }
    return uint8_t(*cbAc | *crAc);
}

uint8_t TransQuantChroma4x4C_(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra, uint8_t* cbAc,
                              uint8_t* crAc)
{
    return TransQuantChroma4x4_<TransQuant4x4C_>(residual, qpCb, qpCr, intra, cbAc, crAc);
}

uint8_t DiffTransQuantChromaC_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                               const uint8_t* predCb, const uint8_t* predCr, int16_t* levels, int16_t* dcSums,
                               uint32_t qpCb, uint32_t qpCr, uint32_t intra, uint8_t* cbAc, uint8_t* crAc)
{
    ZelDiff8x8PitchDst4_Forms.portable(srcCb, srcStride, predCb, levels, dcSums);
    ZelDiff8x8PitchDst4_Forms.portable(srcCr, srcStride, predCr, levels + 64, dcSums + 4);
    return TransQuantChroma4x4C_(levels, qpCb, qpCr, intra, cbAc, crAc);
}

uint8_t DiffTransQuantChromaSlots_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                   const uint8_t* predCb, const uint8_t* predCr, int16_t* levels,
                                   int16_t* dcSums, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                   uint8_t* cbAc, uint8_t* crAc)
{
    ZelDiff8x8PitchDst4_(srcCb, srcStride, predCb, levels, dcSums);
    ZelDiff8x8PitchDst4_(srcCr, srcStride, predCr, levels + 64, dcSums + 4);
    return ZelTransQuantChroma4x4(levels, qpCb, qpCr, intra, cbAc, crAc);
}

void ZeroCoefChromaC_(int16_t* dc, uint8_t* cbpChroma)
{
    bool zeroed[2];
    for (uint32_t g = 0; g < 2; ++g)
    {
        int16_t* v = dc + 4 * g;
        int32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k)
            sum += v[k] < 0 ? -v[k] : v[k];
        zeroed[g] = sum <= 1;
        if (zeroed[g])
            memset(v, 0, 4 * sizeof(int16_t));
    }
    if (zeroed[0] && zeroed[1])
        *cbpChroma = 0;
}

/* ---- SSE2 ---- */

/* Eight levels from eight coefficients: |x|·m + f in 32 bits, shifted, packed with saturation, the
   sign of x restored. */
SSE2_ inline __m128i QuantVector_(__m128i x, __m128i m, __m128i f, __m128i s)
{
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
    const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), f), s);
    const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), f), s);
    const __m128i level = _mm_packs_epi32(p0, p1);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

/* SSE4.1 takes absolute values and restores signs with the sign instructions. */
SSE41_ inline __m128i QuantVectorSse41_(__m128i x, __m128i m, __m128i f, __m128i s)
{
    const __m128i a = _mm_abs_epi16(x);
    const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
    const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), f), s);
    const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), f), s);
    return _mm_sign_epi16(_mm_packs_epi32(p0, p1), x);
}

/* Nonzero lanes of a vector of levels (lanes = 8, or 4 for the low half). The zero lanes become bytes
   of 1 that one SAD adds up: the baseline processor has no population count instruction. */
SSE2_ inline uint32_t NonZero_(__m128i levels, uint32_t lanes)
{
    const __m128i zero = _mm_cmpeq_epi16(levels, _mm_setzero_si128());
    const __m128i ones = _mm_and_si128(_mm_packs_epi16(zero, zero),
                                       _mm_set_epi64x(0, lanes == 8 ? 0x0101010101010101ll : 0x01010101ll));
    return lanes - uint32_t(_mm_cvtsi128_si32(_mm_sad_epu8(ones, _mm_setzero_si128())));
}

SSE2_ inline __m128i Load2Rows4_(const int16_t* p, int32_t stride)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

SSE2_ inline void Store2Rows4_(int16_t* p, int32_t stride, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(v, v));
}

/* Multipliers of two rows of a 4x4 block: E M E M, then M O M O. */
SSE2_ inline __m128i Mf4x4Rows_(uint32_t qp)
{
    const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
    return _mm_setr_epi16(short(m[0]), short(m[2]), short(m[0]), short(m[2]), short(m[2]), short(m[1]),
                          short(m[2]), short(m[1]));
}

template <bool Sse41>
SSE2_ inline void Quant4x4Rows_(__m128i r01, __m128i r23, int16_t* dst, int32_t ds, uint32_t qp,
                                uint32_t intra, uint32_t* count)
{
    const uint32_t shift = 15 + kQp_.div6[qp];
    const __m128i m = Mf4x4Rows_(qp), f = _mm_set1_epi32(int32_t((1u << shift) / (intra ? 3 : 6)));
    const __m128i s = _mm_cvtsi32_si128(int32_t(shift));
    __m128i l01, l23;
    if constexpr (Sse41)
    {
        l01 = QuantVectorSse41_(r01, m, f, s);
        l23 = QuantVectorSse41_(r23, m, f, s);
    }
    else
    {
        l01 = QuantVector_(r01, m, f, s);
        l23 = QuantVector_(r23, m, f, s);
    }
    Store2Rows4_(dst, ds, l01);
    Store2Rows4_(dst + 2 * ds, ds, l23);
    *count = NonZero_(l01, 8) + NonZero_(l23, 8) + ((_mm_cvtsi128_si32(l01) & 0xffff) != 0 ? 0x80u : 0u);
}

SSE2_ void Quant4x4Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                         uint32_t intra, uint32_t* count)
{
    Quant4x4Rows_<false>(Load2Rows4_(src, ss), Load2Rows4_(src + 2 * ss, ss), dst, ds, qp, intra, count);
}

template <bool Sse41>
SSE2_ inline void Quant8x8Rows_(const __m128i* rows, int16_t* dst, int32_t ds, uint32_t qp, uint32_t intra,
                                uint32_t* count)
{
    const uint32_t shift = 16 + kQp_.div6[qp];
    const __m128i f = _mm_set1_epi32(int32_t((1u << shift) / (intra ? 3 : 6)));
    const __m128i s = _mm_cvtsi32_si128(int32_t(shift));
    const int16_t* mf = kMf8x8Rows_.m[kQp_.mod6[qp]];
    uint32_t n = 0;
    __m128i first = _mm_setzero_si128();
    for (uint32_t i = 0; i < 8; ++i)
    {
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mf + 8 * i));
        __m128i l;
        if constexpr (Sse41)
            l = QuantVectorSse41_(rows[i], m, f, s);
        else
            l = QuantVector_(rows[i], m, f, s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * ds), l);
        n += NonZero_(l, 8);
        if (i == 0)
            first = l;
    }
    *count = n + ((_mm_cvtsi128_si32(first) & 0xffff) != 0 ? 0x80u : 0u);
}

SSE2_ void Quant8x8Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                         uint32_t intra, uint32_t* count)
{
    __m128i rows[8];
    for (uint32_t i = 0; i < 8; ++i)
        rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * ss));
    Quant8x8Rows_<false>(rows, dst, ds, qp, intra, count);
}

SSE2_ void Quant4x4DcSse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                           uint32_t* count)
{
    const uint32_t shift = 16 + kQp_.div6[qp];
    const __m128i m = _mm_set1_epi16(short(ZelH264QuantMf4x4[kQp_.mod6[qp]][0]));
    const __m128i f = _mm_set1_epi32(kQp_.dcOffset[1][qp]), s = _mm_cvtsi32_si128(int32_t(shift));
    const __m128i l01 = QuantVector_(Load2Rows4_(src, ss), m, f, s);
    const __m128i l23 = QuantVector_(Load2Rows4_(src + 2 * ss, ss), m, f, s);
    Store2Rows4_(dst, ds, l01);
    Store2Rows4_(dst + 2 * ds, ds, l23);
    *count = NonZero_(l01, 8) + NonZero_(l23, 8) + ((_mm_cvtsi128_si32(l01) & 0xffff) != 0 ? 0x80u : 0u);
}

SSE2_ void Quant2x2DcSse2_(const int16_t* src, int16_t* dst, uint32_t qp, uint32_t intra, uint32_t* count)
{
    const uint32_t shift = 16 + kQp_.div6[qp];
    const __m128i m = _mm_set1_epi16(short(ZelH264QuantMf4x4[kQp_.mod6[qp]][0]));
    const __m128i f = _mm_set1_epi32(kQp_.dcOffset[intra ? 1 : 0][qp]), s = _mm_cvtsi32_si128(int32_t(shift));
    const __m128i l = QuantVector_(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), m, f, s);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), l);
    *count = NonZero_(l, 4) + ((_mm_cvtsi128_si32(l) & 0xffff) != 0 ? 0x80u : 0u);
}

/* The 4x4 core transform on two registers holding rows 0|1 and 2|3: the column pass works on
   whole rows, a transpose turns the row pass into the same. */
SSE2_ inline void Trans4Pass_(__m128i& r01, __m128i& r23)
{
    const __m128i r32 = _mm_shuffle_epi32(r23, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i s = _mm_add_epi16(r01, r32);           /* x0+x3 | x1+x2 */
    const __m128i d = _mm_sub_epi16(r01, r32);           /* x0-x3 | x1-x2 */
    const __m128i s0 = s, s1 = _mm_unpackhi_epi64(s, s); /* low: x0+x3, x1+x2 */
    const __m128i d0 = d, d1 = _mm_unpackhi_epi64(d, d);
    const __m128i y0 = _mm_add_epi16(s0, s1), y2 = _mm_sub_epi16(s0, s1);
    const __m128i y1 = _mm_add_epi16(_mm_add_epi16(d0, d0), d1),
                  y3 = _mm_sub_epi16(d0, _mm_add_epi16(d1, d1));
    r01 = _mm_unpacklo_epi64(y0, y1);
    r23 = _mm_unpacklo_epi64(y2, y3);
}

SSE2_ inline void Transpose4x4_(__m128i& r01, __m128i& r23)
{
    /* rows a b | c d of four values each */
    const __m128i ac = _mm_unpacklo_epi16(r01, r23); /* a0 c0 a1 c1 a2 c2 a3 c3 */
    const __m128i bd = _mm_unpackhi_epi16(r01, r23); /* b0 d0 ... */
    const __m128i lo = _mm_unpacklo_epi16(ac, bd);   /* a0 b0 c0 d0 a1 b1 c1 d1 */
    const __m128i hi = _mm_unpackhi_epi16(ac, bd);   /* a2 b2 c2 d2 a3 b3 c3 d3 */
    r01 = lo;
    r23 = hi;
}

SSE2_ inline void Trans4x4Vectors_(__m128i& r01, __m128i& r23)
{
    Trans4Pass_(r01, r23);
    Transpose4x4_(r01, r23);
    Trans4Pass_(r01, r23);
    Transpose4x4_(r01, r23);
}

SSE2_ void Trans4x4Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m128i r01 = Load2Rows4_(src, ss), r23 = Load2Rows4_(src + 2 * ss, ss);
    Trans4x4Vectors_(r01, r23);
    Store2Rows4_(dst, ds, r01);
    Store2Rows4_(dst + 2 * ds, ds, r23);
}

/* 64-bit registers, four 16-bit lanes per row. */
SSE_ inline __m64 LoadRow4_(const int16_t* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

SSE_ inline void Trans4PassSse_(__m64* r)
{
    const __m64 s03 = _mm_add_pi16(r[0], r[3]), s12 = _mm_add_pi16(r[1], r[2]);
    const __m64 d03 = _mm_sub_pi16(r[0], r[3]), d12 = _mm_sub_pi16(r[1], r[2]);
    r[0] = _mm_add_pi16(s03, s12);
    r[2] = _mm_sub_pi16(s03, s12);
    r[1] = _mm_add_pi16(_mm_add_pi16(d03, d03), d12);
    r[3] = _mm_sub_pi16(d03, _mm_add_pi16(d12, d12));
}

SSE_ void Trans4x4Sse_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m64 r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = LoadRow4_(src + i * ss);
    Trans4PassSse_(r);
    ZelVectorTranspose4x4Words64(r);
    Trans4PassSse_(r);
    ZelVectorTranspose4x4Words64(r);
    for (uint32_t i = 0; i < 4; ++i)
        memcpy(dst + i * ds, &r[i], 8);
    /* The x87 unit shares these registers; callers may use floating point next. */
    _mm_empty();
}

SSE2_ inline void Transpose8x8_(__m128i* r)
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

/* The 8-point transform across registers: register k holds element k of eight lines. */
SSE2_ inline void Trans8Pass_(__m128i* p)
{
    const __m128i a0 = _mm_add_epi16(p[0], p[7]), a1 = _mm_add_epi16(p[1], p[6]);
    const __m128i a2 = _mm_add_epi16(p[2], p[5]), a3 = _mm_add_epi16(p[3], p[4]);
    const __m128i a4 = _mm_sub_epi16(p[0], p[7]), a5 = _mm_sub_epi16(p[1], p[6]);
    const __m128i a6 = _mm_sub_epi16(p[2], p[5]), a7 = _mm_sub_epi16(p[3], p[4]);
    const __m128i b0 = _mm_add_epi16(a0, a3), b1 = _mm_add_epi16(a1, a2);
    const __m128i b2 = _mm_sub_epi16(a0, a3), b3 = _mm_sub_epi16(a1, a2);
    const __m128i b4 = _mm_add_epi16(_mm_add_epi16(a5, a6), _mm_add_epi16(_mm_srai_epi16(a4, 1), a4));
    const __m128i b5 = _mm_sub_epi16(_mm_sub_epi16(a4, a7), _mm_add_epi16(_mm_srai_epi16(a6, 1), a6));
    const __m128i b6 = _mm_sub_epi16(_mm_add_epi16(a4, a7), _mm_add_epi16(_mm_srai_epi16(a5, 1), a5));
    const __m128i b7 = _mm_add_epi16(_mm_sub_epi16(a5, a6), _mm_add_epi16(_mm_srai_epi16(a7, 1), a7));
    p[0] = _mm_add_epi16(b0, b1);
    p[2] = _mm_add_epi16(b2, _mm_srai_epi16(b3, 1));
    p[4] = _mm_sub_epi16(b0, b1);
    p[6] = _mm_sub_epi16(_mm_srai_epi16(b2, 1), b3);
    p[1] = _mm_add_epi16(b4, _mm_srai_epi16(b7, 2));
    p[3] = _mm_add_epi16(b5, _mm_srai_epi16(b6, 2));
    p[5] = _mm_sub_epi16(b6, _mm_srai_epi16(b5, 2));
    p[7] = _mm_sub_epi16(_mm_srai_epi16(b4, 2), b7);
}

SSE2_ inline void Trans8x8Vectors_(const int16_t* src, int32_t ss, __m128i* r)
{
    for (uint32_t i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * ss));
    Transpose8x8_(r);
    Trans8Pass_(r); /* rows */
    Transpose8x8_(r);
    Trans8Pass_(r); /* columns */
}

SSE2_ void Trans8x8Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m128i r[8];
    Trans8x8Vectors_(src, ss, r);
    for (uint32_t i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * ds), r[i]);
}

template <bool Sse41>
SSE2_ inline void TransQuant4x4Simd_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                                     uint32_t intra, uint32_t* count)
{
    __m128i r01 = Load2Rows4_(src, ss), r23 = Load2Rows4_(src + 2 * ss, ss);
    Trans4x4Vectors_(r01, r23);
    Quant4x4Rows_<Sse41>(r01, r23, dst, ds, qp, intra, count);
}

SSE2_ void TransQuant4x4Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                               uint32_t intra, uint32_t* count)
{
    TransQuant4x4Simd_<false>(src, ss, dst, ds, qp, intra, count);
}

SSE41_ void TransQuant4x4Sse41i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                                 uint32_t intra, uint32_t* count)
{
    TransQuant4x4Simd_<true>(src, ss, dst, ds, qp, intra, count);
}

/* ---- one intra 4x4 block, coded and reconstructed ---- */

uint32_t ReconIntra4x4C_(const uint8_t* src, int32_t srcStride, const uint8_t* pred, uint8_t* rec,
                         int32_t recStride, int16_t* levels, int32_t levelStride, uint32_t qp)
{
    alignas(16) int16_t residual[16];
    ZelDiff4x4_Forms.portable(src, srcStride, pred, 4, residual, 4);
    uint32_t count;
    TransQuant4x4C_(residual, 4, levels, levelStride, qp, 1, &count);
    if ((count & 0x1f) == 0)
    {
        ZelCopy4x4_Forms.portable(pred, 4, rec, recStride);
        return count;
    }
    ZelDequantInvTrans4x4_Forms.portable(levels, levelStride, residual, 4, qp);
    ZelAdd4x4_Forms.portable(pred, 4, residual, 4, rec, recStride);
    return count;
}

/* The dequantisation multipliers of the flat matrices, (i % 2, j % 2) classes, by QP mod 6. */
constexpr int16_t kDequant4x4_[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                        {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

/* 32-bit lanes kept to their low 16 bits, sign-extended, as a store to int16_t keeps them. */
SSE41_ inline __m128i Wrap16_(__m128i v)
{
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

/* The inverse butterfly on four vectors of 32-bit lanes. */
SSE41_ inline void InvButterfly4_(const __m128i* d, __m128i* out)
{
    const __m128i e = _mm_add_epi32(d[0], d[2]), f = _mm_sub_epi32(d[0], d[2]);
    const __m128i g = _mm_sub_epi32(_mm_srai_epi32(d[1], 1), d[3]),
                  h = _mm_add_epi32(d[1], _mm_srai_epi32(d[3], 1));
    out[0] = _mm_add_epi32(e, h);
    out[1] = _mm_add_epi32(f, g);
    out[2] = _mm_sub_epi32(f, g);
    out[3] = _mm_sub_epi32(e, h);
}

/* The whole block in registers. The forward half is the one-block transform and quantiser above; the
   inverse runs in 32 bits and keeps each pass's results to 16 bits as the portable forms' stores do,
   so it equals them for any level, and the final add saturates into the clip to 0..255. */
uint32_t SadWithResidualC_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                           const int16_t* residual)
{
    uint32_t sad = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            int32_t v = pred[16 * y + x] + residual[16 * y + x];
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            const int32_t d = src[ptrdiff_t(y) * srcStride + x] - v;
            sad += uint32_t(d < 0 ? -d : d);
        }
    return sad;
}

/* A saturating 16-bit sum packed with unsigned saturation is the sum clipped to 0..255 for any
   residual: a sum beyond the 16-bit range saturates to a value that clips the same way. */
SSE2_ uint32_t SadWithResidualSse2i_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                     const int16_t* residual)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (uint32_t y = 0; y < 16; ++y)
    {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 16 * y));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 16 * y));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 16 * y + 8));
        const __m128i v = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), r0),
                                           _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), r1));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ptrdiff_t(y) * srcStride));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(s, v));
    }
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

SSE41_ uint32_t ReconIntra4x4Sse41i_(const uint8_t* src, int32_t srcStride, const uint8_t* pred, uint8_t* rec,
                                     int32_t recStride, int16_t* levels, int32_t levelStride, uint32_t qp)
{
    int32_t rows[4];
    for (int32_t y = 0; y < 4; ++y)
        memcpy(&rows[y], src + y * srcStride, 4);
    const __m128i s = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
    __m128i r01 = _mm_sub_epi16(_mm_cvtepu8_epi16(s), _mm_cvtepu8_epi16(p));
    __m128i r23 =
        _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(s, 8)), _mm_cvtepu8_epi16(_mm_srli_si128(p, 8)));
    Trans4x4Vectors_(r01, r23);
    const uint32_t shift = 15 + kQp_.div6[qp];
    const __m128i m = Mf4x4Rows_(qp), f = _mm_set1_epi32(int32_t((1u << shift) / 3));
    const __m128i sh = _mm_cvtsi32_si128(int32_t(shift));
    const __m128i l01 = QuantVectorSse41_(r01, m, f, sh), l23 = QuantVectorSse41_(r23, m, f, sh);
    Store2Rows4_(levels, levelStride, l01);
    Store2Rows4_(levels + 2 * levelStride, levelStride, l23);
    const uint32_t count =
        NonZero_(l01, 8) + NonZero_(l23, 8) + ((_mm_cvtsi128_si32(l01) & 0xffff) != 0 ? 0x80u : 0u);
    if ((count & 0x1f) == 0)
    {
        for (int32_t y = 0; y < 4; ++y)
            memcpy(rec + y * recStride, pred + 4 * y, 4);
        return count;
    }
    const int16_t* v = kDequant4x4_[kQp_.mod6[qp]];
    const int32_t scale = kQp_.div6[qp];
    const __m128i d01 = _mm_setr_epi16(int16_t(v[0] << scale), int16_t(v[2] << scale), int16_t(v[0] << scale),
                                       int16_t(v[2] << scale), int16_t(v[2] << scale), int16_t(v[1] << scale),
                                       int16_t(v[2] << scale), int16_t(v[1] << scale));
    const __m128i c01 = _mm_mullo_epi16(l01, d01), c23 = _mm_mullo_epi16(l23, d01);
    /* Columns as vectors, one lane per row, for the row pass. */
    const __m128i ac = _mm_unpacklo_epi16(c01, c23), bd = _mm_unpackhi_epi16(c01, c23);
    const __m128i lo = _mm_unpacklo_epi16(ac, bd), hi = _mm_unpackhi_epi16(ac, bd);
    __m128i col[4] = {_mm_cvtepi16_epi32(lo), _mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)),
                      _mm_cvtepi16_epi32(hi), _mm_cvtepi16_epi32(_mm_srli_si128(hi, 8))};
    __m128i t[4];
    InvButterfly4_(col, t);
    /* t[j] lane i is row i's value at column j; transposed, row[i] lane j. */
    for (uint32_t k = 0; k < 4; ++k)
        t[k] = Wrap16_(t[k]);
    const __m128i t01lo = _mm_unpacklo_epi32(t[0], t[1]), t01hi = _mm_unpackhi_epi32(t[0], t[1]);
    const __m128i t23lo = _mm_unpacklo_epi32(t[2], t[3]), t23hi = _mm_unpackhi_epi32(t[2], t[3]);
    const __m128i row[4] = {_mm_unpacklo_epi64(t01lo, t23lo), _mm_unpackhi_epi64(t01lo, t23lo),
                            _mm_unpacklo_epi64(t01hi, t23hi), _mm_unpackhi_epi64(t01hi, t23hi)};
    __m128i o[4];
    InvButterfly4_(row, o);
    const __m128i round = _mm_set1_epi32(32);
    __m128i r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = Wrap16_(_mm_srai_epi32(_mm_add_epi32(o[i], round), 6));
    const __m128i s01 = _mm_packs_epi32(_mm_add_epi32(r[0], _mm_cvtepu8_epi32(p)),
                                        _mm_add_epi32(r[1], _mm_cvtepu8_epi32(_mm_srli_si128(p, 4))));
    const __m128i s23 = _mm_packs_epi32(_mm_add_epi32(r[2], _mm_cvtepu8_epi32(_mm_srli_si128(p, 8))),
                                        _mm_add_epi32(r[3], _mm_cvtepu8_epi32(_mm_srli_si128(p, 12))));
    const __m128i out = _mm_packus_epi16(s01, s23);
    const int32_t o0 = _mm_cvtsi128_si32(out), o1 = _mm_extract_epi32(out, 1), o2 = _mm_extract_epi32(out, 2),
                  o3 = _mm_extract_epi32(out, 3);
    memcpy(rec, &o0, 4);
    memcpy(rec + recStride, &o1, 4);
    memcpy(rec + 2 * recStride, &o2, 4);
    memcpy(rec + 3 * recStride, &o3, 4);
    return count;
}

/* The 4x4 core transform on two horizontally adjacent blocks, one row of each per register; the
   lanes do what the one-block form does. */
SSE2_ inline void Trans4PassPair_(__m128i* r)
{
    const __m128i s03 = _mm_add_epi16(r[0], r[3]), s12 = _mm_add_epi16(r[1], r[2]);
    const __m128i d03 = _mm_sub_epi16(r[0], r[3]), d12 = _mm_sub_epi16(r[1], r[2]);
    r[0] = _mm_add_epi16(s03, s12);
    r[2] = _mm_sub_epi16(s03, s12);
    r[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    r[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

/* Both 4x4 halves transposed in place. */
SSE2_ inline void TransposePair_(__m128i* r)
{
    const __m128i a01 = _mm_unpacklo_epi16(r[0], r[1]), b01 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a23 = _mm_unpacklo_epi16(r[2], r[3]), b23 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a0 = _mm_unpacklo_epi32(a01, a23), a1 = _mm_unpackhi_epi32(a01, a23);
    const __m128i b0 = _mm_unpacklo_epi32(b01, b23), b1 = _mm_unpackhi_epi32(b01, b23);
    r[0] = _mm_unpacklo_epi64(a0, b0);
    r[1] = _mm_unpackhi_epi64(a0, b0);
    r[2] = _mm_unpacklo_epi64(a1, b1);
    r[3] = _mm_unpackhi_epi64(a1, b1);
}

/* Four rows of eight (two blocks) at stride 8, transformed and quantised in place; returns the OR of
   the levels. */
SSE2_ inline __m128i TransQuantPair_(int16_t* p, __m128i mEven, __m128i mOdd, __m128i f, __m128i s)
{
    __m128i r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i));
    Trans4PassPair_(r);
    TransposePair_(r);
    Trans4PassPair_(r);
    TransposePair_(r);
    __m128i any = _mm_setzero_si128();
    for (uint32_t i = 0; i < 4; ++i)
    {
        const __m128i l = QuantVector_(r[i], (i & 1) != 0 ? mOdd : mEven, f, s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * i), l);
        any = _mm_or_si128(any, l);
    }
    return any;
}

/* Two blocks per pass: an 8x8 quadrant is two pairs, and its bit needs only whether any level is left. */
SSE2_ uint8_t TransQuantLuma4x4Sse2_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    const uint32_t shift = 15 + kQp_.div6[qp];
    const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
    const short e = short(m[0]), o = short(m[1]), h = short(m[2]);
    const __m128i mEven = _mm_setr_epi16(e, h, e, h, e, h, e, h),
                  mOdd = _mm_setr_epi16(h, o, h, o, h, o, h, o);
    const __m128i f = _mm_set1_epi32(int32_t((1u << shift) / (intra ? 3 : 6)));
    const __m128i s = _mm_cvtsi32_si128(int32_t(shift));
    uint8_t bits = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        int16_t* block8 = residual + 64 * q;
        const __m128i any = _mm_or_si128(TransQuantPair_(block8, mEven, mOdd, f, s),
                                         TransQuantPair_(block8 + 32, mEven, mOdd, f, s));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF)
            bits |= uint8_t(1u << q);
    }
    *cbp = bits;
    return bits;
}

/* ---- AVX2 ---- */

/* The rounding of a quantiser whose shift is at least 16, split at bit 16: (a m + f) >> s is
   (hi(a m) + f_hi + carry) >> (s - 16), where lo(a m) + f_lo carries exactly when lo(a m) is at least
   carryAt; so the products never leave 16-bit lanes. A 4x4 quantiser (shift 15 and up) takes doubled
   multipliers and rounding with the shift one larger. */
struct QuantRoundAvx2_
{
    __m256i carryAt, high;
    __m128i s;
};

constexpr bool RoundingLowHalvesNonZero_()
{
    for (uint32_t d = 0; d < 9; ++d)
        for (uint32_t k : {3u, 6u})
            if (((2 * ((1u << (15 + d)) / k)) & 0xFFFF) == 0 || (((1u << (16 + d)) / k) & 0xFFFF) == 0)
                return false;
    return true;
}
static_assert(RoundingLowHalvesNonZero_(), "a carry threshold needs a rounding with a low half");

AVX2_ inline QuantRoundAvx2_ MakeQuantRoundAvx2_(uint32_t shift, uint32_t rounding)
{
    return {_mm256_set1_epi16(short(0x10000u - (rounding & 0xFFFF))),
            _mm256_set1_epi16(short(rounding >> 16)), _mm_cvtsi32_si128(int32_t(shift - 16))};
}

/* QuantVectorSse41_ on both lanes. */
AVX2_ inline __m256i QuantVectorAvx2_(__m256i x, __m256i m, const QuantRoundAvx2_& q)
{
    const __m256i a = _mm256_abs_epi16(x);
    const __m256i lo = _mm256_mullo_epi16(a, m), hi = _mm256_mulhi_epu16(a, m);
    const __m256i carry = _mm256_cmpeq_epi16(_mm256_max_epu16(lo, q.carryAt), lo);
    return _mm256_sign_epi16(_mm256_srl_epi16(_mm256_sub_epi16(_mm256_add_epi16(hi, q.high), carry), q.s), x);
}

AVX2_ inline void Trans4PassQuad_(__m256i* r)
{
    const __m256i s03 = _mm256_add_epi16(r[0], r[3]), s12 = _mm256_add_epi16(r[1], r[2]);
    const __m256i d03 = _mm256_sub_epi16(r[0], r[3]), d12 = _mm256_sub_epi16(r[1], r[2]);
    r[0] = _mm256_add_epi16(s03, s12);
    r[2] = _mm256_sub_epi16(s03, s12);
    r[1] = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
    r[3] = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

/* The unpacks stay within 128-bit lanes, so each lane is transposed as TransposePair_ does it. */
AVX2_ inline void TransposeQuad_(__m256i* r)
{
    const __m256i a01 = _mm256_unpacklo_epi16(r[0], r[1]), b01 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a23 = _mm256_unpacklo_epi16(r[2], r[3]), b23 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a0 = _mm256_unpacklo_epi32(a01, a23), a1 = _mm256_unpackhi_epi32(a01, a23);
    const __m256i b0 = _mm256_unpacklo_epi32(b01, b23), b1 = _mm256_unpackhi_epi32(b01, b23);
    r[0] = _mm256_unpacklo_epi64(a0, b0);
    r[1] = _mm256_unpackhi_epi64(a0, b0);
    r[2] = _mm256_unpacklo_epi64(a1, b1);
    r[3] = _mm256_unpackhi_epi64(a1, b1);
}

/* Transforms and quantises a quadrant's four blocks and stores their levels at p in the quadrant's
   residual layout; true when any level is not 0. */
AVX2_ inline bool TransQuantQuadStore_(__m256i* r, int16_t* p, __m256i mEven, __m256i mOdd,
                                       const QuantRoundAvx2_& round)
{
    Trans4PassQuad_(r);
    TransposeQuad_(r);
    Trans4PassQuad_(r);
    TransposeQuad_(r);
    __m256i any = _mm256_setzero_si256();
    for (uint32_t i = 0; i < 4; ++i)
    {
        const __m256i l = QuantVectorAvx2_(r[i], (i & 1) != 0 ? mOdd : mEven, round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * i), _mm256_castsi256_si128(l));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32 + 8 * i), _mm256_extracti128_si256(l, 1));
        any = _mm256_or_si256(any, l);
    }
    return !_mm256_testz_si256(any, any);
}

/* Transforms and quantises a chroma component's four blocks in place; the result is not 0 where an
   AC level is not (notDc masks the DC places of the first row). */
AVX2_ inline __m256i TransQuantQuadAc_(__m256i* r, __m256i mEven, __m256i mOdd, const QuantRoundAvx2_& round,
                                       __m256i notDc)
{
    Trans4PassQuad_(r);
    TransposeQuad_(r);
    Trans4PassQuad_(r);
    TransposeQuad_(r);
    __m256i ac = _mm256_setzero_si256();
    for (uint32_t i = 0; i < 4; ++i)
    {
        r[i] = QuantVectorAvx2_(r[i], (i & 1) != 0 ? mOdd : mEven, round);
        ac = _mm256_or_si256(ac, i == 0 ? _mm256_and_si256(r[i], notDc) : r[i]);
    }
    return ac;
}

/* A whole 8x8 quadrant per pass: the upper pair of blocks in the low lanes, the lower pair in the
   high ones. */
AVX2_ uint8_t TransQuantLuma4x4Avx2i_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    const uint32_t shift = 15 + kQp_.div6[qp];
    const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
    const short e = short(2 * m[0]), o = short(2 * m[1]), h = short(2 * m[2]);
    const __m256i mEven = _mm256_setr_epi16(e, h, e, h, e, h, e, h, e, h, e, h, e, h, e, h),
                  mOdd = _mm256_setr_epi16(h, o, h, o, h, o, h, o, h, o, h, o, h, o, h, o);
    const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift + 1, 2 * ((1u << shift) / (intra ? 3 : 6)));
    uint8_t bits = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        int16_t* p = residual + 64 * q;
        __m256i r[4];
        for (uint32_t i = 0; i < 4; ++i)
            r[i] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 + 8 * i)), 1);
        if (TransQuantQuadStore_(r, p, mEven, mOdd, round))
            bits |= uint8_t(1u << q);
    }
    *cbp = bits;
    return bits;
}

template <bool Sse41>
SSE2_ inline uint8_t TransQuantLuma8x8Simd_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        __m128i r[8];
        int16_t* block = residual + 64 * k;
        Trans8x8Vectors_(block, 8, r);
        uint32_t count;
        Quant8x8Rows_<Sse41>(r, block, 8, qp, intra, &count);
        if (count & 0x7f)
            bits |= uint8_t(1u << k);
    }
    *cbp = bits;
    return bits;
}

SSE2_ uint8_t TransQuantLuma8x8Sse2_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    return TransQuantLuma8x8Simd_<false>(residual, qp, intra, cbp);
}

SSE41_ uint8_t TransQuantLuma8x8Sse41i_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    return TransQuantLuma8x8Simd_<true>(residual, qp, intra, cbp);
}

/* Transpose8x8_ on both lanes: the unpacks stay within them. */
AVX2_ inline void Transpose8x8Pair_(__m256i* r)
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

/* Trans8Pass_ on both lanes. */
AVX2_ inline void Trans8PassPair_(__m256i* p)
{
    const __m256i a0 = _mm256_add_epi16(p[0], p[7]), a1 = _mm256_add_epi16(p[1], p[6]);
    const __m256i a2 = _mm256_add_epi16(p[2], p[5]), a3 = _mm256_add_epi16(p[3], p[4]);
    const __m256i a4 = _mm256_sub_epi16(p[0], p[7]), a5 = _mm256_sub_epi16(p[1], p[6]);
    const __m256i a6 = _mm256_sub_epi16(p[2], p[5]), a7 = _mm256_sub_epi16(p[3], p[4]);
    const __m256i b0 = _mm256_add_epi16(a0, a3), b1 = _mm256_add_epi16(a1, a2);
    const __m256i b2 = _mm256_sub_epi16(a0, a3), b3 = _mm256_sub_epi16(a1, a2);
    const __m256i b4 =
        _mm256_add_epi16(_mm256_add_epi16(a5, a6), _mm256_add_epi16(_mm256_srai_epi16(a4, 1), a4));
    const __m256i b5 =
        _mm256_sub_epi16(_mm256_sub_epi16(a4, a7), _mm256_add_epi16(_mm256_srai_epi16(a6, 1), a6));
    const __m256i b6 =
        _mm256_sub_epi16(_mm256_add_epi16(a4, a7), _mm256_add_epi16(_mm256_srai_epi16(a5, 1), a5));
    const __m256i b7 =
        _mm256_add_epi16(_mm256_sub_epi16(a5, a6), _mm256_add_epi16(_mm256_srai_epi16(a7, 1), a7));
    p[0] = _mm256_add_epi16(b0, b1);
    p[2] = _mm256_add_epi16(b2, _mm256_srai_epi16(b3, 1));
    p[4] = _mm256_sub_epi16(b0, b1);
    p[6] = _mm256_sub_epi16(_mm256_srai_epi16(b2, 1), b3);
    p[1] = _mm256_add_epi16(b4, _mm256_srai_epi16(b7, 2));
    p[3] = _mm256_add_epi16(b5, _mm256_srai_epi16(b6, 2));
    p[5] = _mm256_sub_epi16(b6, _mm256_srai_epi16(b5, 2));
    p[7] = _mm256_sub_epi16(_mm256_srai_epi16(b4, 2), b7);
}

/* Transforms and quantises blocks k and k + 1 (the low and high lanes) and stores their levels at p
   and p + 64; bit 0 says block k has a level that is not 0, bit 1 block k + 1. */
AVX2_ inline uint32_t TransQuantPair8x8Store_(__m256i* r, int16_t* p, __m256i m0, __m256i m1, __m256i m2,
                                              const QuantRoundAvx2_& round)
{
    Transpose8x8Pair_(r);
    Trans8PassPair_(r); /* rows */
    Transpose8x8Pair_(r);
    Trans8PassPair_(r); /* columns */
    __m256i any = _mm256_setzero_si256();
    for (uint32_t i = 0; i < 8; ++i)
    {
        const __m256i l = QuantVectorAvx2_(r[i], i % 4 == 0 ? m0 : i % 2 != 0 ? m1 : m2, round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * i), _mm256_castsi256_si128(l));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64 + 8 * i), _mm256_extracti128_si256(l, 1));
        any = _mm256_or_si256(any, l);
    }
    const __m128i low = _mm256_castsi256_si128(any), high = _mm256_extracti128_si256(any, 1);
    return (_mm_testz_si128(low, low) ? 0u : 1u) | (_mm_testz_si128(high, high) ? 0u : 2u);
}

/* Two 8x8 blocks per pass, block k in the low lanes and block k + 1 in the high ones; a block's bit
   needs only whether any level is left. */
AVX2_ uint8_t TransQuantLuma8x8Avx2i_(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    const uint32_t shift = 16 + kQp_.div6[qp];
    const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift, (1u << shift) / (intra ? 3 : 6));
    const int16_t* mf = kMf8x8Rows_.m[kQp_.mod6[qp]];
    /* Rows 0 and 4, the odd rows, and rows 2 and 6 have the same multipliers: three vectors stay in
       registers. */
    const __m256i m0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf))),
                  m1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf + 8))),
                  m2 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf + 16)));
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 4; k += 2)
    {
        int16_t* p = residual + 64 * k;
        __m256i r[8];
        for (uint32_t i = 0; i < 8; ++i)
            r[i] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 + 8 * i)), 1);
        bits |= uint8_t(TransQuantPair8x8Store_(r, p, m0, m1, m2, round) << k);
    }
    *cbp = bits;
    return bits;
}

/* The residual of eight samples of two rows, row a in the low lanes and row b in the high ones. */
AVX2_ inline __m256i DiffRows8_(const uint8_t* srcA, const uint8_t* srcB, const uint8_t* predA,
                                const uint8_t* predB)
{
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcA)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcB)));
    const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(predA)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(predB)));
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), _mm256_cvtepu8_epi16(p));
}

/* TransQuantLuma4x4Avx2i_ with the residual made in registers: rows i and i + 4 of each 8x8 block. */
AVX2_ uint8_t DiffTransQuantLuma4x4Avx2i_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                          int16_t* levels, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    const uint32_t shift = 15 + kQp_.div6[qp];
    const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
    const short e = short(2 * m[0]), o = short(2 * m[1]), h = short(2 * m[2]);
    const __m256i mEven = _mm256_setr_epi16(e, h, e, h, e, h, e, h, e, h, e, h, e, h, e, h),
                  mOdd = _mm256_setr_epi16(h, o, h, o, h, o, h, o, h, o, h, o, h, o, h, o);
    const uint32_t rounding = kQp_.rounding4x4[intra ? 1 : 0][qp];
    const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift + 1, 2 * rounding);
    /* A block whose absolute residual sum is at most small quantises to zeros everywhere. */
    const __m256i small = _mm256_set1_epi32(kQp_.small4x4[intra ? 1 : 0][qp]);
    uint8_t bits = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x = 8 * (q % 2), y = 8 * (q / 2);
        const uint8_t* sq = src + ptrdiff_t(y) * srcStride + x;
        const uint8_t* pq = pred + 16 * y + x;
        int16_t* p = levels + 64 * q;
        __m256i r[4];
        for (uint32_t i = 0; i < 4; ++i)
            r[i] = DiffRows8_(sq + ptrdiff_t(i) * srcStride, sq + ptrdiff_t(i + 4) * srcStride, pq + 16 * i,
                              pq + 16 * (i + 4));
        /* Lanes 4k..4k+3 of the row sums hold block k's columns (blocks 0, 1 low, 2, 3 high); pairs
           and then pairs of pairs added give each block's sum in dwords 0 and 2 of each half. */
        const __m256i rows =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(r[0]), _mm256_abs_epi16(r[1])),
                             _mm256_add_epi16(_mm256_abs_epi16(r[2]), _mm256_abs_epi16(r[3])));
        const __m256i pairs = _mm256_madd_epi16(rows, _mm256_set1_epi16(1));
        const __m256i sums = _mm256_add_epi32(pairs, _mm256_srli_epi64(pairs, 32));
        const __m256i large = _mm256_shuffle_epi32(_mm256_cmpgt_epi32(sums, small), _MM_SHUFFLE(2, 2, 2, 0));
        if (_mm256_testz_si256(large, large))
        {
            for (uint32_t i = 0; i < 4; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * i), _mm256_setzero_si256());
            continue;
        }
        if (TransQuantQuadStore_(r, p, mEven, mOdd, round))
            bits |= uint8_t(1u << q);
    }
    *cbp = bits;
    return bits;
}

/* TransQuantLuma8x8Avx2i_ with the residual made in registers: a row of blocks k and k + 1 is a row of
   the macroblock. */
AVX2_ uint8_t DiffTransQuantLuma8x8Avx2i_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                          int16_t* levels, uint32_t qp, uint32_t intra, uint8_t* cbp)
{
    const uint32_t shift = 16 + kQp_.div6[qp];
    const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift, (1u << shift) / (intra ? 3 : 6));
    const int16_t* mf = kMf8x8Rows_.m[kQp_.mod6[qp]];
    /* Rows 0 and 4, the odd rows, and rows 2 and 6 have the same multipliers: three vectors stay in
       registers. */
    const __m256i m0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf))),
                  m1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf + 8))),
                  m2 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mf + 16)));
    /* Two blocks whose absolute residual sums are at most small quantise to zeros everywhere. */
    const __m256i small = _mm256_set1_epi32(kQp_.small8x8[intra ? 1 : 0][qp]);
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 4; k += 2)
    {
        int16_t* p = levels + 64 * k;
        const uint8_t* sk = src + ptrdiff_t(4 * k) * srcStride;
        const uint8_t* pk = pred + 64 * k;
        __m256i r[8];
        for (uint32_t i = 0; i < 8; ++i)
            r[i] = _mm256_sub_epi16(
                _mm256_cvtepu8_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(sk + ptrdiff_t(i) * srcStride))),
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pk + 16 * i))));
        /* Eight rows of at most 255 stay within 16 bits; each half's four dwords then add up to its
           block's sum. */
        __m256i rows = _mm256_abs_epi16(r[0]);
        for (uint32_t i = 1; i < 8; ++i)
            rows = _mm256_add_epi16(rows, _mm256_abs_epi16(r[i]));
        __m256i sums = _mm256_madd_epi16(rows, _mm256_set1_epi16(1));
        sums = _mm256_add_epi32(sums, _mm256_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
        sums = _mm256_add_epi32(sums, _mm256_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256i large = _mm256_cmpgt_epi32(sums, small);
        if (_mm256_testz_si256(large, large))
        {
            for (uint32_t i = 0; i < 8; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16 * i), _mm256_setzero_si256());
            continue;
        }
        bits |= uint8_t(TransQuantPair8x8Store_(r, p, m0, m1, m2, round) << k);
    }
    *cbp = bits;
    return bits;
}

/* Blocks k and k + 1 of a chroma component (16 values each, stride 4), one row of each per register,
   transformed and quantised in place; returns the OR of the levels other than the two first ones. */
template <bool Sse41>
SSE2_ inline __m128i TransQuantChromaPair_(int16_t* p, __m128i mEven, __m128i mOdd, __m128i f, __m128i s)
{
    __m128i r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * i)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16 + 4 * i)));
    Trans4PassPair_(r);
    TransposePair_(r);
    Trans4PassPair_(r);
    TransposePair_(r);
    __m128i ac = _mm_setzero_si128();
    for (uint32_t i = 0; i < 4; ++i)
    {
        const __m128i m = (i & 1) != 0 ? mOdd : mEven;
        __m128i l;
        if constexpr (Sse41)
            l = QuantVectorSse41_(r[i], m, f, s);
        else
            l = QuantVector_(r[i], m, f, s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 4 * i), l);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16 + 4 * i), _mm_unpackhi_epi64(l, l));
        ac = _mm_or_si128(ac, i == 0 ? _mm_and_si128(l, _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1)) : l);
    }
    return ac;
}

/* Two blocks per pass; a component's state needs only whether any AC level is left. */
template <bool Sse41>
SSE2_ inline uint8_t TransQuantChroma4x4Pairs_(int16_t* residual, uint32_t qpCb, uint32_t qpCr,
                                               uint32_t intra, uint8_t* cbAc, uint8_t* crAc)
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t qp = c == 0 ? qpCb : qpCr;
        const uint32_t shift = 15 + kQp_.div6[qp];
        const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
        const short e = short(m[0]), o = short(m[1]), h = short(m[2]);
        const __m128i mEven = _mm_setr_epi16(e, h, e, h, e, h, e, h),
                      mOdd = _mm_setr_epi16(h, o, h, o, h, o, h, o);
        const __m128i f = _mm_set1_epi32(int32_t((1u << shift) / (intra ? 3 : 6)));
        const __m128i s = _mm_cvtsi32_si128(int32_t(shift));
        int16_t* component = residual + 64 * c;
        const __m128i ac = _mm_or_si128(TransQuantChromaPair_<Sse41>(component, mEven, mOdd, f, s),
                                        TransQuantChromaPair_<Sse41>(component + 32, mEven, mOdd, f, s));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) != 0xFFFF)
            *(c == 0 ? cbAc : crAc) = 2;
    }
    return uint8_t(*cbAc | *crAc);
}

SSE2_ uint8_t TransQuantChroma4x4Sse2_(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                       uint8_t* cbAc, uint8_t* crAc)
{
    return TransQuantChroma4x4Pairs_<false>(residual, qpCb, qpCr, intra, cbAc, crAc);
}

SSE41_ uint8_t TransQuantChroma4x4Sse41i_(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                          uint8_t* cbAc, uint8_t* crAc)
{
    return TransQuantChroma4x4Pairs_<true>(residual, qpCb, qpCr, intra, cbAc, crAc);
}

/* A component's four blocks (16 values each, stride 4) as rows: r[i] holds row i of blocks 0 and 1 in
   the low lanes, of blocks 2 and 3 in the high ones. Swapping 64-bit rows this way is its own inverse. */
AVX2_ inline void SwapChromaRows_(const __m256i* in, __m256i* out)
{
    const __m256i lo01 = _mm256_unpacklo_epi64(in[0], in[1]), hi01 = _mm256_unpackhi_epi64(in[0], in[1]);
    const __m256i lo23 = _mm256_unpacklo_epi64(in[2], in[3]), hi23 = _mm256_unpackhi_epi64(in[2], in[3]);
    out[0] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
    out[1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
    out[2] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
    out[3] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
}

/* A whole component per pass; its state needs only whether any AC level is left. */
AVX2_ uint8_t TransQuantChroma4x4Avx2i_(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                        uint8_t* cbAc, uint8_t* crAc)
{
    const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t qp = c == 0 ? qpCb : qpCr;
        const uint32_t shift = 15 + kQp_.div6[qp];
        const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
        const short e = short(2 * m[0]), o = short(2 * m[1]), h = short(2 * m[2]);
        const __m256i mEven = _mm256_setr_epi16(e, h, e, h, e, h, e, h, e, h, e, h, e, h, e, h),
                      mOdd = _mm256_setr_epi16(h, o, h, o, h, o, h, o, h, o, h, o, h, o, h, o);
        const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift + 1, 2 * kQp_.rounding4x4[intra ? 1 : 0][qp]);
        __m256i* component = reinterpret_cast<__m256i*>(residual + 64 * c);
        __m256i blocks[4], r[4];
        for (uint32_t k = 0; k < 4; ++k)
            blocks[k] = _mm256_loadu_si256(component + k);
        /* As in the inter luma kernel: blocks whose absolute sums are small quantise to zeros. Each
           block's sum ends in one dword of each half after the pairs are added twice. */
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i sums =
            _mm256_hadd_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(_mm256_abs_epi16(blocks[0]), ones),
                                                _mm256_madd_epi16(_mm256_abs_epi16(blocks[1]), ones)),
                              _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_abs_epi16(blocks[2]), ones),
                                                _mm256_madd_epi16(_mm256_abs_epi16(blocks[3]), ones)));
        const __m256i total = _mm256_add_epi32(sums, _mm256_permute2x128_si256(sums, sums, 0x01));
        const __m256i large = _mm256_cmpgt_epi32(total, _mm256_set1_epi32(kQp_.small4x4[intra ? 1 : 0][qp]));
        if (_mm256_testz_si256(large, large))
        {
            for (uint32_t k = 0; k < 4; ++k)
                _mm256_storeu_si256(component + k, _mm256_setzero_si256());
            continue;
        }
        SwapChromaRows_(blocks, r);
        const __m256i ac = TransQuantQuadAc_(r, mEven, mOdd, round, notDc);
        SwapChromaRows_(r, blocks);
        for (uint32_t k = 0; k < 4; ++k)
            _mm256_storeu_si256(component + k, blocks[k]);
        if (!_mm256_testz_si256(ac, ac))
            *(c == 0 ? cbAc : crAc) = 2;
    }
    return uint8_t(*cbAc | *crAc);
}

/* TransQuantChroma4x4Avx2i_ with the residual made in registers: row i of a component's blocks 0 and 1
   is row i of the component, that of blocks 2 and 3 its row i + 4. The DC sums come from the same
   rows. */
AVX2_ uint8_t DiffTransQuantChromaAvx2i_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                         const uint8_t* predCb, const uint8_t* predCr, int16_t* levels,
                                         int16_t* dcSums, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                         uint8_t* cbAc, uint8_t* crAc)
{
    const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi16(1);
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint8_t* src = c == 0 ? srcCb : srcCr;
        const uint8_t* pred = c == 0 ? predCb : predCr;
        const uint32_t qp = c == 0 ? qpCb : qpCr;
        const uint32_t shift = 15 + kQp_.div6[qp];
        const uint16_t* m = ZelH264QuantMf4x4[kQp_.mod6[qp]];
        const short e = short(2 * m[0]), o = short(2 * m[1]), h = short(2 * m[2]);
        const uint32_t rounding = kQp_.rounding4x4[intra ? 1 : 0][qp];
        __m256i r[4];
        for (uint32_t i = 0; i < 4; ++i)
            r[i] = DiffRows8_(src + ptrdiff_t(i) * srcStride, src + ptrdiff_t(i + 4) * srcStride,
                              pred + 8 * i, pred + 8 * (i + 4));
        /* Block k's columns in lanes 4k..4k+3 (blocks 0, 1 low, 2, 3 high): its sums in dwords 0 and 2
           of each half once pairs and then pairs of pairs are added. */
        const __m256i sumRows = _mm256_add_epi16(_mm256_add_epi16(r[0], r[1]), _mm256_add_epi16(r[2], r[3]));
        const __m256i absRows =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(r[0]), _mm256_abs_epi16(r[1])),
                             _mm256_add_epi16(_mm256_abs_epi16(r[2]), _mm256_abs_epi16(r[3])));
        const __m256i pairs = _mm256_madd_epi16(sumRows, ones), absPairs = _mm256_madd_epi16(absRows, ones);
        const __m256i sums = _mm256_add_epi32(pairs, _mm256_srli_epi64(pairs, 32));
        const __m256i absSums = _mm256_add_epi32(absPairs, _mm256_srli_epi64(absPairs, 32));
        const __m128i blockSums = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcSums + 4 * c), _mm_packs_epi32(blockSums, blockSums));
        /* As in the inter luma kernel: blocks whose absolute sums are small quantise to zeros. */
        const __m256i large = _mm256_shuffle_epi32(
            _mm256_cmpgt_epi32(absSums, _mm256_set1_epi32(kQp_.small4x4[intra ? 1 : 0][qp])),
            _MM_SHUFFLE(2, 2, 2, 0));
        __m256i* component = reinterpret_cast<__m256i*>(levels + 64 * c);
        if (_mm256_testz_si256(large, large))
        {
            for (uint32_t k = 0; k < 4; ++k)
                _mm256_storeu_si256(component + k, _mm256_setzero_si256());
            continue;
        }
        const __m256i mEven = _mm256_setr_epi16(e, h, e, h, e, h, e, h, e, h, e, h, e, h, e, h),
                      mOdd = _mm256_setr_epi16(h, o, h, o, h, o, h, o, h, o, h, o, h, o, h, o);
        const QuantRoundAvx2_ round = MakeQuantRoundAvx2_(shift + 1, 2 * rounding);
        const __m256i ac = TransQuantQuadAc_(r, mEven, mOdd, round, notDc);
        __m256i blocks[4];
        SwapChromaRows_(r, blocks);
        for (uint32_t k = 0; k < 4; ++k)
            _mm256_storeu_si256(component + k, blocks[k]);
        if (!_mm256_testz_si256(ac, ac))
            *(c == 0 ? cbAc : crAc) = 2;
    }
    return uint8_t(*cbAc | *crAc);
}

/* One chroma DC group in 32-bit lanes. */
SSE41_ inline __m128i TransQuant2x2DcVector_(const int16_t* src, uint32_t qp, uint32_t intra)
{
    const __m128i c = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    const __m128i swapPairs = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 3, 0, 1)); /* c1 c0 c3 c2 */
    const __m128i sum01 = _mm_add_epi32(c, swapPairs);                       /* c0+c1, c0+c1, c2+c3, c2+c3 */
    const __m128i dif01 = _mm_sub_epi32(c, swapPairs);                       /* c0-c1, c1-c0, c2-c3, c3-c2 */
    const __m128i e = _mm_unpacklo_epi32(sum01, dif01);                      /* low half: c0+c1, c0-c1 */
    const __m128i f = _mm_unpackhi_epi32(sum01, dif01);                      /* low half: c2+c3, c2-c3 */
    const __m128i top = _mm_add_epi32(e, f), bottom = _mm_sub_epi32(e, f);
    const __m128i x = _mm_unpacklo_epi64(top, bottom);
    const __m128i a = _mm_abs_epi32(x);
    const uint32_t shift = 16 + kQp_.div6[qp];
    const __m128i m = _mm_set1_epi32(ZelH264QuantMf4x4[kQp_.mod6[qp]][0]);
    const __m128i offset = _mm_set1_epi32(kQp_.dcOffset[intra ? 1 : 0][qp]);
    const __m128i level =
        _mm_srl_epi32(_mm_add_epi32(_mm_mullo_epi32(a, m), offset), _mm_cvtsi32_si128(int32_t(shift)));
    return _mm_sign_epi32(level, x);
}

SSE41_ void TransQuant2x2DcSse41i_(const int16_t* src, int16_t* dst, uint32_t qp, uint32_t intra,
                                   uint32_t* count)
{
    const __m128i l = _mm_packs_epi32(TransQuant2x2DcVector_(src, qp, intra), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), l);
    *count = NonZero_(l, 4) + ((_mm_cvtsi128_si32(l) & 0xffff) != 0 ? 0x80u : 0u);
}

/* Both components in one vector of 16-bit lanes when their shifts agree and every input is within
   8191 in size (sums of 16 residual samples are), which keeps the Hadamard values within 16 bits; the
   rounding splits at bit 16 as in the AVX2 quantisers, so the product never widens. */
SSE41_ void TransQuant4x2DcSse41i_(const int16_t* src, int16_t* dst, uint32_t qpCb, uint32_t qpCr,
                                   uint32_t* countCb, uint32_t* countCr, uint32_t intra)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i span = _mm_set1_epi16(2 * 8191);
    const __m128i inRange =
        _mm_cmpeq_epi16(_mm_max_epu16(_mm_add_epi16(c, _mm_set1_epi16(8191)), span), span);
    if (kQp_.div6[qpCb] == kQp_.div6[qpCr] && _mm_movemask_epi8(inRange) == 0xFFFF)
    {
        const __m128i swapped =
            _mm_shuffle_epi8(c, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        /* c0+c1, c0-c1, c2+c3, c2-c3, then their sums and differences across the pairs. */
        const __m128i t =
            _mm_add_epi16(_mm_sign_epi16(c, _mm_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1)), swapped);
        const __m128i x = _mm_add_epi16(_mm_sign_epi16(t, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1)),
                                        _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t r = intra ? 1 : 0;
        const auto lanes = [](const uint64_t* t, uint32_t cb, uint32_t cr)
        {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + cb)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + cr)));
        };
        const __m128i m = lanes(kDcLanes_.m, qpCb, qpCr), carryAt = lanes(kDcLanes_.carryAt[r], qpCb, qpCr),
                      high = lanes(kDcLanes_.high[r], qpCb, qpCr);
        const __m128i a = _mm_abs_epi16(x);
        const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
        const __m128i carry = _mm_cmpeq_epi16(_mm_max_epu16(lo, carryAt), lo);
        const __m128i l = _mm_sign_epi16(
            _mm_srl_epi16(_mm_sub_epi16(_mm_add_epi16(hi, high), carry), _mm_cvtsi32_si128(kQp_.div6[qpCb])),
            x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), l);
        const __m128i zero = _mm_cmpeq_epi16(l, _mm_setzero_si128());
        /* The zero lanes of each component, one per lane, summed per 64-bit half. */
        const __m128i zeros = _mm_sad_epu8(_mm_and_si128(zero, _mm_set1_epi16(1)), _mm_setzero_si128());
        const uint32_t mask = uint32_t(_mm_movemask_epi8(zero));
        *countCb = 4 - uint32_t(_mm_cvtsi128_si32(zeros)) + ((mask & 1) == 0 ? 0x80u : 0u);
        *countCr = 4 - uint32_t(_mm_extract_epi16(zeros, 4)) + ((mask & 0x100) == 0 ? 0x80u : 0u);
        return;
    }
    const __m128i l = _mm_packs_epi32(TransQuant2x2DcVector_(src, qpCb, intra),
                                      TransQuant2x2DcVector_(src + 4, qpCr, intra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), l);
    *countCb = NonZero_(l, 4) + ((_mm_extract_epi16(l, 0)) != 0 ? 0x80u : 0u);
    *countCr = NonZero_(_mm_unpackhi_epi64(l, l), 4) + ((_mm_extract_epi16(l, 4)) != 0 ? 0x80u : 0u);
}

/* Absolute sums by SAD against zero; levels are clamped to a byte first so that a large level can
   never pass for a small one. */
SSE2_ void ZeroCoefChromaSse2_(int16_t* dc, uint8_t* cbpChroma)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc));
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i bytes = _mm_packus_epi16(a, _mm_setzero_si128()); /* Cb in bytes 0-3, Cr in 4-7 */
    const __m128i cbBytes = _mm_and_si128(bytes, _mm_setr_epi32(-1, 0, 0, 0));
    const __m128i crBytes = _mm_and_si128(bytes, _mm_setr_epi32(0, -1, 0, 0));
    const uint32_t cb = uint32_t(_mm_cvtsi128_si32(_mm_sad_epu8(cbBytes, _mm_setzero_si128())));
    const uint32_t cr = uint32_t(_mm_cvtsi128_si32(_mm_sad_epu8(crBytes, _mm_setzero_si128())));
    const __m128i keep =
        _mm_setr_epi32(cb <= 1 ? 0 : -1, cb <= 1 ? 0 : -1, cr <= 1 ? 0 : -1, cr <= 1 ? 0 : -1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dc), _mm_and_si128(v, keep));
    if (cb <= 1 && cr <= 1)
        *cbpChroma = 0;
}

} // namespace

void ZelTrans2x2Dc(const int16_t* src, int16_t* dst)
{
    const int32_t c0 = src[0], c1 = src[1], c2 = src[2], c3 = src[3];
    dst[0] = int16_t(c0 + c1 + c2 + c3);
    dst[1] = int16_t(c0 - c1 + c2 - c3);
    dst[2] = int16_t(c0 + c1 - c2 - c3);
    dst[3] = int16_t(c0 - c1 - c2 + c3);
}

void ZelTrans4x4Dc(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    int32_t t[4][4];
    for (uint32_t j = 0; j < 4; ++j)
    {
        const int32_t r0 = src[j], r1 = src[ss + j], r2 = src[2 * ss + j], r3 = src[3 * ss + j];
        t[0][j] = r0 + r1 + r2 + r3;
        t[1][j] = r0 + r1 - r2 - r3;
        t[2][j] = r0 - r1 - r2 + r3;
        t[3][j] = r0 - r1 + r2 - r3;
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        const int32_t r0 = t[i][0], r1 = t[i][1], r2 = t[i][2], r3 = t[i][3];
        dst[i * ds + 0] = int16_t((r0 + r1 + r2 + r3) >> 1);
        dst[i * ds + 1] = int16_t((r0 + r1 - r2 - r3) >> 1);
        dst[i * ds + 2] = int16_t((r0 - r1 - r2 + r3) >> 1);
        dst[i * ds + 3] = int16_t((r0 - r1 + r2 - r3) >> 1);
    }
}

void ZelTransQuant4x4Dc(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qp,
                        uint32_t* count)
{
    ZelTrans4x4Dc(src, ss, dst, ds);
    Quant4x4DcC_(dst, ds, dst, ds, qp, count);
}

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_KERNELS)
ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_RECON_KERNELS)
