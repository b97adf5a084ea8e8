/*
 * Turns H.264 coefficient levels into residual samples: levels are scaled by factors that depend
 * on qP, then passed through an inverse 4x4, 8x8 or DC transform. The portable forms set the
 * arithmetic, including where results are cut to 16 bits, and the SSE, SSE2 and AVX2 forms follow
 * it several lanes at a time. The flat forms share one read-only table built at compile time,
 * while the weighted functions take a weight list from the caller. DC values scaled on their own
 * path are put into a block after its other coefficients are scaled and before it is transformed.
 * Strides count int16_t elements, and qP indexes the tables unchecked, so callers must keep it in
 * 0..51.
 */
#include "codecs/H264/ZelH264TransformKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#define SSE_ ZEL_VIDEO_SSE
// The attribute lets a single function use these instructions while the rest of the file keeps its
// base target. A function marked this way must run only on a processor that has them.
#define SSE2_ __attribute__((target("sse2")))
#define AVX2_ __attribute__((target("avx2")))

namespace
{

// One row per qP % 6; the columns are the position classes that NormAdjust4x4_ picks: both indices
// even, both odd, mixed.
constexpr int16_t kNormAdjust4x4_[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                           {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int16_t kNormAdjust8x8_[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                           {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                           {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

constexpr int16_t NormAdjust4x4_(uint32_t m, uint32_t i, uint32_t j)
{
    // With m = 3, position (0, 2) gives 14, (1, 1) gives 23 and (0, 1) gives 18. Only the parity
    // of i and j counts, which is why two table rows are enough for a whole 4x4 block.
    return (i % 2 == 0 && j % 2 == 0)   ? kNormAdjust4x4_[m][0]
           : (i % 2 == 1 && j % 2 == 1) ? kNormAdjust4x4_[m][1]
                                        : kNormAdjust4x4_[m][2];
}

constexpr int16_t NormAdjust8x8_(uint32_t m, uint32_t i, uint32_t j)
{
    // The classes are tested in turn and depend only on i % 4 and j % 4, so four rows describe all
    // eight. With m = 0, (0, 0) gives 20, (1, 3) gives 18, (2, 2) gives 32, (0, 1) gives 19, (0,
    // 2) gives 25 and (1, 2) gives 24.
    const int16_t* v = kNormAdjust8x8_[m];
    if (i % 4 == 0 && j % 4 == 0)
        return v[0];
    if (i % 2 == 1 && j % 2 == 1)
        return v[1];
    if (i % 4 == 2 && j % 4 == 2)
        return v[2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return v[3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return v[4];
    // What remains is one odd index paired with one that is 2 modulo 4.
    return v[5];
}

/* Per qP, normAdjust already shifted by qP / 6: two rows for 4x4 blocks, four for 8x8. */
struct FlatTables_
{
    // Columns are repeated out to the full block width so that a table row loads straight into a
    // vector register. The two 4x4 rows lie next to each other, and Dequant4x4Sse2i_ relies on
    // that to load both at once. The largest entry in either table is 11520, so int16_t holds them
    // all.
    int16_t flat4x4[52][2][4];
    int16_t flat8x8[52][4][8];
};

constexpr FlatTables_ MakeFlatTables_()
{
    // The braces zero the tables first, as older language standards reject an uninitialized local
    // in a constexpr function.
    FlatTables_ t{};
    for (uint32_t q = 0; q < 52; ++q)
    {
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                t.flat4x4[q][i][j] = int16_t(NormAdjust4x4_(q % 6, i, j) << (q / 6));
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                t.flat8x8[q][i][j] = int16_t(NormAdjust8x8_(q % 6, i, j) << (q / 6));
    }
    return t;
}

constexpr FlatTables_ kFlat_ = MakeFlatTables_();
// For qP 51, 51 % 6 = 3 and 51 / 6 = 8. Position (1, 0) is mixed, so 18 << 8 = 4608; (1, 1) is odd
// in both, so 23 << 8 = 5888.
static_assert(kFlat_.flat4x4[51][1][0] == 4608 && kFlat_.flat4x4[51][1][1] == 5888, "flat 4x4 scale table");
// Position (2, 2) of row 3 holds 45, and 45 << 8 = 11520.
static_assert(kFlat_.flat8x8[51][2][2] == 11520, "flat 8x8 scale table");

/* Portable forms. */

void Dequant4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // A level of 3 at position (0, 0) with qP 28 is multiplied by 16 << 4 = 256 and gives 768. The
    // product is formed in 32 bits and the cast keeps its low 16, which is what _mm_mullo_epi16
    // returns in the vector forms.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = int16_t(src[i * ss + j] * kFlat_.flat4x4[qP][i % 2][j]);
}

void Dequant8x8C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // The 8x8 factors carry two more fraction bits than the 4x4 ones, hence the rounded shift by
    // 2. At qP 0 and position (0, 0) the factor is 20, so level 1 gives (20 + 2) >> 2 = 5 and
    // level -1 gives (-20 + 2) >> 2 = -5.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
            dst[i * ds + j] = int16_t((int32_t(src[i * ss + j]) * kFlat_.flat8x8[qP][i % 4][j] + 2) >> 2);
}

/* One 4-point butterfly of the 4x4 inverse transform. */
template <typename T>
void Butterfly4_(T d0, T d1, T d2, T d3, int32_t* out)
{
    // e and f combine the even inputs, g and h the odd ones, and the outputs are their sums and
    // differences. The halving is an arithmetic shift that rounds down, so it cannot be replaced
    // by a division. Inputs 4, 3, 2, 1 give e = 6, f = 2, g = 0, h = 3 and outputs 9, 2, 2, 3.
    const int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    out[0] = e + h;
    out[1] = f + g;
    out[2] = f - g;
    out[3] = e - h;
}

void InvTrans4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // The row pass reads the whole source into this array before anything is written, so src and
    // dst may be the same block; DequantInvTrans4x4NoDcC_ depends on that. Storing to 16 bits
    // between the passes is part of the result the vector forms have to reproduce.
    int16_t rows[4][4];
    for (int32_t i = 0; i < 4; ++i)
    {
        int32_t out[4];
        const int16_t* s = src + i * ss;
        Butterfly4_<int32_t>(s[0], s[1], s[2], s[3], out);
        for (int32_t j = 0; j < 4; ++j)
            rows[i][j] = int16_t(out[j]);
    }
    for (int32_t j = 0; j < 4; ++j)
    {
        int32_t out[4];
        Butterfly4_<int32_t>(rows[0][j], rows[1][j], rows[2][j], rows[3][j], out);
        // The rounded shift by 6 removes the scale of both passes together. A block whose only
        // coefficient is a DC of 64 becomes (64 + 32) >> 6 = 1 at every sample.
        for (int32_t i = 0; i < 4; ++i)
            dst[i * ds + j] = int16_t((out[i] + 32) >> 6);
    }
}

void DequantInvTrans4x4C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // The scaled block is packed with a stride of 4, so dst receives nothing but final samples.
    int16_t scratch[16];
    Dequant4x4C_(src, ss, scratch, 4, qP);
    InvTrans4x4C_(scratch, 4, dst, ds);
}

void DequantInvTrans4x4NoDcC_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                              int16_t dc)
{
    // Here dst doubles as the scratch block. The product at (0, 0) is thrown away and replaced by
    // dc, which arrives already scaled; setting it before the scaling would lose it.
    Dequant4x4C_(src, ss, dst, ds, qP);
    dst[0] = dc;
    InvTrans4x4C_(dst, ds, dst, ds);
}

void Butterfly8_(const int32_t* d, int32_t* out)
{
    // The even inputs form a0, a2, a4, a6 and then b0, b2, b4, b6; the odd inputs form the other
    // half. Outputs k and 7 - k are the sum and difference of the same pair. With only d[1] = 8,
    // the odd half is b7 = 12, b5 = 10, b3 = 6, b1 = 3, and the outputs are 12, 10, 6, 3, -3, -6,
    // -10, -12.
    const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    const int32_t a1 = d[5] - d[3] - d[7] - (d[7] >> 1), a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int32_t a5 = d[7] - d[1] + d[5] + (d[5] >> 1), a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

void InvTrans8x8C_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // As in the 4x4 transform, the first pass is complete before dst is touched, so the block can
    // be transformed in place, and its results are cut to 16 bits.
    int16_t rows[8][8];
    for (int32_t i = 0; i < 8; ++i)
    {
        int32_t d[8], out[8];
        for (int32_t j = 0; j < 8; ++j)
            d[j] = src[i * ss + j];
        Butterfly8_(d, out);
        for (int32_t j = 0; j < 8; ++j)
            rows[i][j] = int16_t(out[j]);
    }
    for (int32_t j = 0; j < 8; ++j)
    {
        int32_t d[8], out[8];
        for (int32_t i = 0; i < 8; ++i)
            d[i] = rows[i][j];
        Butterfly8_(d, out);
        for (int32_t i = 0; i < 8; ++i)
            dst[i * ds + j] = int16_t((out[i] + 32) >> 6);
    }
}

/* The SSE form, for processors without SSE2: 64-bit registers of four 16-bit lanes. The row pass
   runs in 16-bit lanes, whose wrap-around is the portable pass's store to 16 bits; the column pass
   needs 32 bits, as its sums pass 16 bits on large levels, so it takes two columns a register. */

SSE_ void InvTrans4x4Sse_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m64 r[4];
    for (int32_t i = 0; i < 4; ++i)
        memcpy(&r[i], src + i * ss, 8);
    ZelVectorTranspose4x4Words64(r); /* r[k]: element k of every row */
    {
        const __m64 e = _mm_add_pi16(r[0], r[2]), f = _mm_sub_pi16(r[0], r[2]);
        const __m64 g = _mm_sub_pi16(_mm_srai_pi16(r[1], 1), r[3]);
        const __m64 h = _mm_add_pi16(r[1], _mm_srai_pi16(r[3], 1));
        r[0] = _mm_add_pi16(e, h);
        r[1] = _mm_add_pi16(f, g);
        r[2] = _mm_sub_pi16(f, g);
        r[3] = _mm_sub_pi16(e, h);
    }
    ZelVectorTranspose4x4Words64(r); /* r[i]: row i of the row pass */
    __m64 out[2][4];
    // Half 0 handles columns 0 and 1, half 1 handles columns 2 and 3.
    for (int32_t half = 0; half < 2; ++half)
    {
        __m64 d[4];
        for (int32_t i = 0; i < 4; ++i)
        {
            // Each 16-bit lane is doubled into a 32-bit one, and the arithmetic shift by 16 then
            // leaves it sign-extended: 0xFFFE becomes 0xFFFEFFFE and then -2.
            const __m64 pairs = half == 0 ? _mm_unpacklo_pi16(r[i], r[i]) : _mm_unpackhi_pi16(r[i], r[i]);
            d[i] = _mm_srai_pi32(pairs, 16);
        }
        const __m64 e = _mm_add_pi32(d[0], d[2]), f = _mm_sub_pi32(d[0], d[2]);
        const __m64 g = _mm_sub_pi32(_mm_srai_pi32(d[1], 1), d[3]);
        const __m64 h = _mm_add_pi32(d[1], _mm_srai_pi32(d[3], 1));
        const __m64 sums[4] = {_mm_add_pi32(e, h), _mm_add_pi32(f, g), _mm_sub_pi32(f, g), _mm_sub_pi32(e, h)};
        const __m64 round = _mm_set1_pi32(32);
        for (int32_t i = 0; i < 4; ++i)
        {
            /* The low 16 bits, sign-extended, so that the pack stores them as the portable form does. */
            const __m64 v = _mm_srai_pi32(_mm_add_pi32(sums[i], round), 6);
            out[half][i] = _mm_srai_pi32(_mm_slli_pi32(v, 16), 16);
        }
    }
    for (int32_t i = 0; i < 4; ++i)
    {
        const __m64 row = _mm_packs_pi32(out[0][i], out[1][i]);
        memcpy(dst + i * ds, &row, 8);
    }
    /* The x87 unit shares these registers; callers may use floating point next. */
    _mm_empty();
}

/* SSE2 forms. */

SSE2_ inline __m128i Load4_(const int16_t* p)
{
    // Reads exactly four values and zeroes the upper half, so it does not run past the end of a
    // 4-wide row.
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

SSE2_ inline __m128i Load8_(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

SSE2_ inline void Store4_(int16_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

SSE2_ inline void Store8_(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

SSE2_ inline __m128i Widen_(__m128i v) /* the low four 16-bit lanes, sign-extended */
{
    // Interleaving the vector with itself puts each value in the top half of a 32-bit lane, and
    // the shift brings it down with its sign. The upper four input lanes are ignored.
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

/* Two rows a register, each row times its table row. */
SSE2_ void Dequant4x4Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // One load takes table rows 0 and 1 together, so the lower lanes scale an even block row and
    // the upper lanes an odd one. Rows must therefore be paired as 0 with 1 and 2 with 3.
    const __m128i scale = Load8_(kFlat_.flat4x4[qP][0]);
    const __m128i r01 = _mm_unpacklo_epi64(Load4_(src), Load4_(src + ss));
    const __m128i r23 = _mm_unpacklo_epi64(Load4_(src + 2 * ss), Load4_(src + 3 * ss));
    const __m128i p01 = _mm_mullo_epi16(r01, scale);
    const __m128i p23 = _mm_mullo_epi16(r23, scale);
    Store4_(dst, p01);
    Store4_(dst + ds, _mm_unpackhi_epi64(p01, p01));
    Store4_(dst + 2 * ds, p23);
    Store4_(dst + 3 * ds, _mm_unpackhi_epi64(p23, p23));
}

/* Row by row in the low half of a register. */
SSE2_ void Dequant4x4Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // All rows are scaled before the first store, so src and dst can overlap whatever their
    // strides.
    __m128i rows[4];
    for (int32_t i = 0; i < 4; ++i)
        rows[i] = _mm_mullo_epi16(Load4_(src + i * ss), Load4_(kFlat_.flat4x4[qP][i % 2]));
    for (int32_t i = 0; i < 4; ++i)
        Store4_(dst + i * ds, rows[i]);
}

/* 32-bit lanes cut to their low 16 bits, sign-extended, as the portable form's stores cut them. */
SSE2_ inline __m128i Wrap16_(__m128i v)
{
    // Needed before _mm_packs_epi32, which saturates: 40000 would be packed as 32767, while the
    // portable cast gives -25536. After this step the pack changes no value.
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

/* The 32-bit product from the low and high halves of the 16-bit multiplication, cut to 16 bits as
   the portable form stores it: a level beyond what the scale allows wraps in every form, as in the
   decoders that read our streams. */
SSE2_ void Dequant8x8Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    const __m128i two = _mm_set1_epi32(2);
    __m128i rows[8];
    for (int32_t i = 0; i < 8; ++i)
    {
        const __m128i x = Load8_(src + i * ss);
        const __m128i t = Load8_(kFlat_.flat8x8[qP][i % 4]);
        // Interleaving lo with hi rebuilds the full signed 32-bit products, lanes 0 to 3 for a and
        // 4 to 7 for b, so the rounding is done without overflow.
        const __m128i lo = _mm_mullo_epi16(x, t), hi = _mm_mulhi_epi16(x, t);
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
        rows[i] = _mm_packs_epi32(Wrap16_(a), Wrap16_(b));
    }
    for (int32_t i = 0; i < 8; ++i)
        Store8_(dst + i * ds, rows[i]);
}

/* The same low 16 bits without widening: of p + 2 = hi * 65536 + lo + 2, bits 2 to 17, the carry
   out of lo + 2 (lo of 0xFFFE or 0xFFFF) moving into hi. */
SSE2_ void Dequant8x8Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    const __m128i two = _mm_set1_epi16(2), top = _mm_set1_epi16(0x7FFF);
    __m128i rows[8];
    for (int32_t i = 0; i < 8; ++i)
    {
        const __m128i x = Load8_(src + i * ss);
        const __m128i t = Load8_(kFlat_.flat8x8[qP][i % 4]);
        const __m128i lo = _mm_mullo_epi16(x, t), hi = _mm_mulhi_epi16(x, t);
        // lo >> 1 equals 0x7FFF only for 0xFFFE and 0xFFFF. The comparison gives -1 in those
        // lanes, so subtracting it from hi adds the carry.
        const __m128i carry = _mm_cmpeq_epi16(_mm_srli_epi16(lo, 1), top);
        // The low word supplies result bits 0 to 13 and the low two bits of hi supply bits 14 and
        // 15. For a product of -20, lo is 0xFFEC and hi is 0xFFFF: (lo + 2) >> 2 = 0x3FFB, hi <<
        // 14 = 0xC000, and together they are 0xFFFB, or -5. The shift of lo must be the logical
        // one, or its sign bits would spoil the top two.
        rows[i] = _mm_or_si128(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                               _mm_slli_epi16(_mm_sub_epi16(hi, carry), 14));
    }
    for (int32_t i = 0; i < 8; ++i)
        Store8_(dst + i * ds, rows[i]);
}

/* 4x4 transpose of the low halves of four registers. */
SSE2_ inline void Transpose4_(__m128i* v)
{
    // Only the low half of each result counts: v[0] and v[2] keep another column in their upper
    // half. That suits the callers, since Widen_ reads just the low four lanes.
    const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]);
    const __m128i t1 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i c01 = _mm_unpacklo_epi32(t0, t1);
    const __m128i c23 = _mm_unpackhi_epi32(t0, t1);
    v[0] = c01;
    v[1] = _mm_unpackhi_epi64(c01, c01);
    v[2] = c23;
    v[3] = _mm_unpackhi_epi64(c23, c23);
}

/* One pass over four vectors d0..d3 (lanes are independent transforms), in 32 bits: a conforming
   stream may carry coefficients and first-pass results anywhere in -32768..32767, so d and d >> 1
   both come from the widened inputs. */
SSE2_ inline void Pass4Sse2i_(const __m128i* d, __m128i* out32)
{
    __m128i full[4], half[4];
    for (int k = 0; k < 4; ++k)
    {
        // Widening comes before the halving and the sums. In 16 bits, 32767 + 32767 would already
        // wrap.
        full[k] = Widen_(d[k]);
        half[k] = _mm_srai_epi32(full[k], 1);
    }
    const __m128i e = _mm_add_epi32(full[0], full[2]), f = _mm_sub_epi32(full[0], full[2]);
    const __m128i g = _mm_sub_epi32(half[1], full[3]), h = _mm_add_epi32(full[1], half[3]);
    out32[0] = _mm_add_epi32(e, h);
    out32[1] = _mm_add_epi32(f, g);
    out32[2] = _mm_sub_epi32(f, g);
    out32[3] = _mm_sub_epi32(e, h);
}

/* Rows in, the transformed block out: the first pass is cut to 16 bits as the portable form stores it,
   so the two agree for every input; the second pass's results, (x + 32) >> 6, always fit. */
SSE2_ inline void InvTrans4x4Rows_(__m128i* v, int16_t* dst, int32_t ds)
{
    __m128i o[4];
    Transpose4_(v); /* v[j]: column j of the rows, so each lane runs one row's transform */
    Pass4Sse2i_(v, o);
    for (int k = 0; k < 4; ++k)
    {
        const __m128i w = Wrap16_(o[k]);
        // Packing w with itself fills both halves; the transpose that follows uses the low one.
        v[k] = _mm_packs_epi32(w, w);
    }
    Transpose4_(v); /* back to rows: each lane now runs one column's transform */
    Pass4Sse2i_(v, o);
    const __m128i round = _mm_set1_epi32(32);
    for (int k = 0; k < 4; ++k)
    {
        // Inputs of the second pass are at most 32768 in size, so a sum is at most 3.5 times that,
        // 114688, and about 1792 after the shift. That is why this pack needs no Wrap16_ before
        // it.
        const __m128i r = _mm_srai_epi32(_mm_add_epi32(o[k], round), 6);
        Store4_(dst + k * ds, _mm_packs_epi32(r, r));
    }
}

SSE2_ void InvTrans4x4Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // The four rows are loaded before InvTrans4x4Rows_ stores any, which keeps in-place calls
    // correct.
    __m128i v[4] = {Load4_(src), Load4_(src + ss), Load4_(src + 2 * ss), Load4_(src + 3 * ss)};
    InvTrans4x4Rows_(v, dst, ds);
}

SSE2_ inline void DequantRows4x4_(const int16_t* src, int32_t ss, uint32_t qP, __m128i* v)
{
    // The scaled rows stay in registers for InvTrans4x4Rows_, so the combined forms need neither a
    // scratch block nor a first write to dst.
    for (int32_t i = 0; i < 4; ++i)
        v[i] = _mm_mullo_epi16(Load4_(src + i * ss), Load4_(kFlat_.flat4x4[qP][i % 2]));
}

SSE2_ void DequantInvTrans4x4Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    __m128i v[4];
    DequantRows4x4_(src, ss, qP, v);
    InvTrans4x4Rows_(v, dst, ds);
}

SSE2_ void DequantInvTrans4x4NoDcSse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                                        int16_t dc)
{
    __m128i v[4];
    DequantRows4x4_(src, ss, qP, v);
    // The insertion follows the multiplication, so dc enters the transform unscaled and the level
    // read from src at (0, 0) has no effect.
    v[0] = _mm_insert_epi16(v[0], dc, 0);
    InvTrans4x4Rows_(v, dst, ds);
}

/* The 8-point transform on eight 16-bit lanes; every value stays 16-bit as the clause allows. */
SSE2_ inline void Pass8Sse2_(__m128i* d)
{
    // The same steps as Butterfly8_, but with sums that wrap at 16 bits where the portable form
    // has 32, so the two agree as long as every intermediate fits 16 bits. All inputs are consumed
    // into the a and b values before d is overwritten, which lets the pass work in place.
    const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
    const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]),
                  a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    const __m128i a3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    const __m128i a5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    const __m128i a7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
    const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
    const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)),
                  b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
    const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)),
                  b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
    d[0] = _mm_add_epi16(b0, b7);
    d[1] = _mm_add_epi16(b2, b5);
    d[2] = _mm_add_epi16(b4, b3);
    d[3] = _mm_add_epi16(b6, b1);
    d[4] = _mm_sub_epi16(b6, b1);
    d[5] = _mm_sub_epi16(b4, b3);
    d[6] = _mm_sub_epi16(b2, b5);
    d[7] = _mm_sub_epi16(b0, b7);
}

SSE2_ inline void Transpose8_(__m128i* v)
{
    // Three rounds of interleaving, by 16, 32 and 64 bits, leave element k of every input row in
    // v[k]. A second call restores the original layout.
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

/* Rows transposed into lanes, transformed, transposed back, transformed as columns. The rounding
   (x + 32) >> 6 is taken as ((x >> 1) + 16) >> 5, the same value for every x, which neither
   saturates nor wraps near 32767 as x + 32 would in 16 bits. */
SSE2_ void InvTrans8x8Sse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    __m128i v[8];
    for (int32_t i = 0; i < 8; ++i)
        v[i] = Load8_(src + i * ss);
    // Pass8Sse2_ works across registers, one transform per lane. The first transpose therefore
    // makes it run on rows, and the second turns the results back so that the next pass runs on
    // columns.
    Transpose8_(v);
    Pass8Sse2_(v);
    Transpose8_(v);
    Pass8Sse2_(v);
    const __m128i half = _mm_set1_epi16(16);
    // For x = 32767 this gives (16383 + 16) >> 5 = 512, the same as (32767 + 32) >> 6, while x +
    // 32 would have wrapped to a negative lane.
    for (int32_t i = 0; i < 8; ++i)
        Store8_(dst + i * ds, _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(v[i], 1), half), 5));
}

SSE2_ void InvTrans8x8Sse2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // Both names share one body, so a change to the Sse2i form changes this one too.
    InvTrans8x8Sse2i_(src, ss, dst, ds);
}

/* The four 4x4 blocks of an 8x8 quadrant, in z-scan order. */
template <typename Block, typename BlockNoDc>
inline void EachOfQuad_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                        const int16_t* dc, Block block, BlockNoDc blockNoDc)
{
    for (int32_t b = 0; b < 4; ++b)
    {
        // Bit 0 of b moves right by four columns and bit 1 moves down by four rows, so block 3
        // starts at row 4, column 4.
        const int16_t* s = src + 4 * (b >> 1) * ss + 4 * (b & 1);
        int16_t* d = dst + 4 * (b >> 1) * ds + 4 * (b & 1);
        // A null dc means that the DC levels are in src and are scaled with the rest. Otherwise dc
        // must hold four already scaled values, one per block in this same order.
        if (dc != NULL)
            blockNoDc(s, ss, d, ds, qP, dc[b]);
        else
            block(s, ss, d, ds, qP);
    }
}

void DequantInvTrans4x4QuadC_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                              const int16_t* dc)
{
    EachOfQuad_(src, ss, dst, ds, qP, dc, DequantInvTrans4x4C_, DequantInvTrans4x4NoDcC_);
}

SSE2_ void DequantInvTrans4x4QuadSse2i_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                                        const int16_t* dc)
{
    EachOfQuad_(src, ss, dst, ds, qP, dc, DequantInvTrans4x4Sse2i_, DequantInvTrans4x4NoDcSse2i_);
}

/* c[k] = element k of four rows (lanes 0..3 of each 128-bit half) from the four rows r[i], in both
   halves at once; its own inverse. */
AVX2_ inline void Transpose4x4Halves_(const __m256i* r, __m256i* c)
{
    // The AVX2 unpack instructions work inside each 128-bit half, which is what keeps the two
    // blocks apart. Every r is read before c is written.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(r[0], r[1]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    c[0] = _mm256_unpacklo_epi64(t0, t1);
    c[1] = _mm256_unpackhi_epi64(t0, t1);
    c[2] = _mm256_unpacklo_epi64(t2, t3);
    c[3] = _mm256_unpackhi_epi64(t2, t3);
}

AVX2_ inline void Pass4Avx2_(const __m256i* d, __m256i* out)
{
    // Unlike Pass4Sse2i_, this expects inputs already widened to 32 bits, and it does not narrow
    // its results.
    const __m256i e = _mm256_add_epi32(d[0], d[2]), f = _mm256_sub_epi32(d[0], d[2]);
    const __m256i g = _mm256_sub_epi32(_mm256_srai_epi32(d[1], 1), d[3]);
    const __m256i h = _mm256_add_epi32(d[1], _mm256_srai_epi32(d[3], 1));
    out[0] = _mm256_add_epi32(e, h);
    out[1] = _mm256_add_epi32(f, g);
    out[2] = _mm256_sub_epi32(f, g);
    out[3] = _mm256_sub_epi32(e, h);
}

/* Two blocks side by side, each 32-bit lane one sample of the left block (low half) or the right one
   (high half): the SSE2i arithmetic, the first pass cut to 16 bits as the portable form stores it. */
AVX2_ inline void QuadHalfAvx2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds,
                                const __m128i* scale, const int16_t* dc)
{
    __m256i r[4], c[4], o[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        // One load covers a row of both blocks. Each scale vector holds its four factors twice, so
        // the left and right blocks are scaled alike.
        __m128i v =
            _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * ss)), scale[i & 1]);
        // Lanes 0 and 4 are the top-left samples of the left and right blocks. They are replaced
        // only in row 0 and only after the scaling.
        if (i == 0 && dc != NULL)
            v = _mm_insert_epi16(_mm_insert_epi16(v, dc[0], 0), dc[1], 4);
        r[i] = _mm256_cvtepi16_epi32(v);
    }
    Transpose4x4Halves_(r, c);
    Pass4Avx2_(c, o);
    // The cut to 16 bits has to happen between the passes, as in Wrap16_; without it large
    // coefficients would give samples different from those of the portable form.
    for (__m256i& v : o)
        v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
    Transpose4x4Halves_(o, r);
    Pass4Avx2_(r, o);
    const __m256i round = _mm256_set1_epi32(32);
    for (int32_t i = 0; i < 4; i += 2)
    {
        const __m256i rows = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(o[i], round), 6),
                                                _mm256_srai_epi32(_mm256_add_epi32(o[i + 1], round), 6));
        /* lanes: row i left, row i + 1 left, row i right, row i + 1 right */
        const __m256i ordered = _mm256_permute4x64_epi64(rows, 0xD8);
        // The permute has swapped the two middle 64-bit lanes, so the low half is row i across
        // both blocks and the high half is row i + 1. Each store then writes eight adjacent
        // samples.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * ds), _mm256_castsi256_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i + 1) * ds),
                         _mm256_extracti128_si256(ordered, 1));
    }
}

AVX2_ void DequantInvTrans4x4QuadAvx2_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP,
                                       const int16_t* dc)
{
    __m128i scale[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFlat_.flat4x4[qP][i]));
        scale[i] = _mm_unpacklo_epi64(row, row);
    }
    QuadHalfAvx2_(src, ss, dst, ds, scale, dc);
    // The lower pair of blocks takes dc[2] and dc[3]. The null test keeps a missing dc null, as
    // QuadHalfAvx2_ decides by that pointer.
    QuadHalfAvx2_(src + 4 * ss, ss, dst + 4 * ds, ds, scale, dc != NULL ? dc + 2 : NULL);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_TRANSFORM)
ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_TRANSFORM_COMPOSITE)

int16_t ZelH264NormAdjust4x4(uint32_t m, uint32_t i, uint32_t j)
{
    // m is qP % 6 and must be below 6, since it indexes the table without a check.
    return NormAdjust4x4_(m, i, j);
}

int16_t ZelH264NormAdjust8x8(uint32_t m, uint32_t i, uint32_t j)
{
    return NormAdjust8x8_(m, i, j);
}

// Weights are row-major with four to a row, whatever the strides. A weight of 16 is neutral: level
// 3 at (0, 0) with qP 28 gives 3 * 16 * 16 = 768, times 16 is 12288, and (12288 + 8) >> 4 = 768,
// as in Dequant4x4C_.
void ZelDequantS4x4_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, const int32_t* weights,
                     uint32_t qP)
{
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            // The 64-bit product matters: level, factor, weight and the power of two from qP / 6
            // can together pass 32 bits.
            const int64_t x = int64_t(src[i * ss + j]) * NormAdjust4x4_(qP % 6, i, j) * weights[i * 4 + j];
            // Multiplying by a power of two stands in for a left shift, which older language
            // standards leave undefined for a negative x.
            dst[i * ds + j] = int16_t((x * (int64_t(1) << (qP / 6)) + 8) >> 4);
        }
}

// The shift by 6 takes out four bits for a neutral weight of 16 and two for the finer 8x8 factors.
// Level 1 at (0, 0) with qP 0 gives (1 * 20 * 16 + 32) >> 6 = 5, the same as the flat form.
void ZelDequantS8x8_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, const int32_t* weights,
                     uint32_t qP)
{
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
        {
            const int64_t x = int64_t(src[i * ss + j]) * NormAdjust8x8_(qP % 6, i, j) * weights[i * 8 + j];
            dst[i * ds + j] = int16_t((x * (int64_t(1) << (qP / 6)) + 32) >> 6);
        }
}

void ZelInvTrans4x4Dc_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // The rows stay in 32 bits here, and only the final sums are cut to 16. The source is fully
    // read first, so the transform can run in place.
    int32_t rows[4][4];
    for (int32_t i = 0; i < 4; ++i)
    {
        const int16_t* s = src + i * ss;
        // Just sums and differences, with no halving and no rounding: a row of 1, 2, 3, 4 has a =
        // 3, b = -1, c = 7, d = -1 and becomes 10, -4, 0, -2.
        const int32_t a = s[0] + s[1], b = s[0] - s[1], c = s[2] + s[3], d = s[2] - s[3];
        rows[i][0] = a + c;
        rows[i][1] = a - c;
        rows[i][2] = b - d;
        rows[i][3] = b + d;
    }
    for (int32_t j = 0; j < 4; ++j)
    {
        const int32_t a = rows[0][j] + rows[1][j], b = rows[0][j] - rows[1][j];
        const int32_t c = rows[2][j] + rows[3][j], d = rows[2][j] - rows[3][j];
        dst[j] = int16_t(a + c);
        dst[ds + j] = int16_t(a - c);
        dst[2 * ds + j] = int16_t(b - d);
        dst[3 * ds + j] = int16_t(b + d);
    }
}

void ZelDequant4x4Dc_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // Each of the 16 values is the DC of a block of its own, so all of them use the factor of
    // position (0, 0). With qP 28 the factor is 256, and a value of 3 becomes (768 + 2) >> 2 =
    // 192.
    const int32_t scale = NormAdjust4x4_(qP % 6, 0, 0) << (qP / 6);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = int16_t((src[i * ss + j] * scale + 2) >> 2);
}

void ZelDequantS4x4Dc_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t weight, uint32_t qP)
{
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            // A single weight serves the whole block, for the same reason that a single factor
            // does. With weight 16 the result equals that of ZelDequant4x4Dc_.
            const int64_t x = int64_t(src[i * ss + j]) * weight * NormAdjust4x4_(qP % 6, 0, 0);
            dst[i * ds + j] = int16_t((x * (int64_t(1) << (qP / 6)) + 32) >> 6);
        }
}

void ZelDequantInvTrans2x2Dc_(const int16_t* levels, int16_t* out, uint32_t qP)
{
    // Scaling comes before the transform here, the reverse of the 4x4 DC path. Levels 3, 1, 0, 0
    // with qP 28 become 768, 256, 0, 0, and the outputs are 512, 256, 512, 256.
    const int32_t scale = NormAdjust4x4_(qP % 6, 0, 0) << (qP / 6);
    int32_t c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = int16_t(levels[k] * scale);
    // The halving rounds down and adds no offset. Since c already holds every scaled level, out
    // may be the same array as levels.
    out[0] = int16_t((c[0] + c[1] + c[2] + c[3]) >> 1);
    out[1] = int16_t((c[0] - c[1] + c[2] - c[3]) >> 1);
    out[2] = int16_t((c[0] + c[1] - c[2] - c[3]) >> 1);
    out[3] = int16_t((c[0] - c[1] - c[2] + c[3]) >> 1);
}

void ZelGetChromaDc2x2_(const int16_t* block, int32_t stride, int16_t* dc)
{
    // Collects the top-left value of each 4x4 block of an 8x8 area, in the order left to right,
    // then top to bottom, in which EachOfQuad_ reads its dc array.
    dc[0] = block[0];
    dc[1] = block[4];
    dc[2] = block[4 * stride];
    dc[3] = block[4 * stride + 4];
}

void ZelInvTransDequant4x4Dc_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // The transform must come first: the scaling rounds, and rounding before the sums would change
    // the result. Scaling in place is fine because each output depends only on the value at its
    // own position.
    ZelInvTrans4x4Dc_(src, ss, dst, ds);
    ZelDequant4x4Dc_(dst, ds, dst, ds, qP);
}

void ZelInvTransDequantS4x4Dc_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t weight,
                               uint32_t qP)
{
    ZelInvTrans4x4Dc_(src, ss, dst, ds);
    ZelDequantS4x4Dc_(dst, ds, dst, ds, weight, qP);
}

void ZelDequantSInvTrans4x4_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, const int32_t* weights,
                             uint32_t qP)
{
    // dst serves as the scratch block between the two steps. The transform then runs in place,
    // which works because the 4x4 transforms here read the whole block before storing.
    ZelDequantS4x4_(src, ss, dst, ds, weights, qP);
    ZelInvTrans4x4_(dst, ds, dst, ds);
}

void ZelDequantSInvTrans4x4NoDcDequant_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds,
                                        const int32_t* weights, uint32_t qP, int16_t dc)
{
    ZelDequantS4x4_(src, ss, dst, ds, weights, qP);
    // Set between scaling and transform, so that neither the weights nor qP alter dc.
    dst[0] = dc;
    ZelInvTrans4x4_(dst, ds, dst, ds);
}

void ZelDequantInvTrans8x8_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, uint32_t qP)
{
    // The same use of dst as scratch, this time for an 8x8 block, so all eight rows of dst must be
    // writable at stride ds before the transform.
    ZelDequant8x8_(src, ss, dst, ds, qP);
    ZelInvTrans8x8_(dst, ds, dst, ds);
}

void ZelDequantSInvTrans8x8_(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, const int32_t* weights,
                             uint32_t qP)
{
    ZelDequantS8x8_(src, ss, dst, ds, weights, qP);
    ZelInvTrans8x8_(dst, ds, dst, ds);
}
