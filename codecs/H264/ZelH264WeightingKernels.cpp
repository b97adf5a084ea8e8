/*
 * Sample weighting for H.264 inter prediction and detection of nonzero 4x4 blocks in a 16x16
 * residual. Single-list weighting works in place, while the bi-predictive form combines two
 * sources into a destination. The portable and SSE2 forms of a kernel have to give the same
 * results, so a change in rounding or clipping belongs in each of them.
 */
#include "codecs/H264/ZelH264WeightingKernels.h"

#include <emmintrin.h>
#include <string.h>

// Enables SSE2 for one function at a time, so the intrinsics compile without building the whole
// file for it.
#define SSE2_ __attribute__((target("sse2")))

namespace
{

// Clamps before narrowing: 300 becomes 255, where a bare cast would give 44.
uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

// Scales, rounds, then adds the offset. Sample 100 with weight 40, logWD 5 and offset 3 gives
// (4000 + 16) >> 5 = 125, then 128.
void WpGetPredC_(int16_t logWD, int16_t weight, int16_t offset, uint8_t* samples, int32_t stride,
                 uint32_t width, uint32_t height)
{
    // Half the divisor; logWD 0 is handled apart because it would shift by -1.
    const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* row = samples + ptrdiff_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x)
            row[x] = Clip1_(((row[x] * weight + round) >> logWD) + offset);
    }
}

/* Eight samples in 16-bit lanes: the product fits, the additions saturate, packing clips. */
SSE2_ inline __m128i Weigh8_(__m128i samples, __m128i weight, __m128i round, __m128i offset, __m128i shift)
{
    const __m128i x = _mm_unpacklo_epi8(samples, _mm_setzero_si128());
    const __m128i scaled = _mm_sra_epi16(_mm_adds_epi16(_mm_mullo_epi16(x, weight), round), shift);
    // Only the low eight bytes are used by the caller; the second operand merely fills the upper
    // half.
    return _mm_packus_epi16(_mm_adds_epi16(scaled, offset), scaled);
}

/* One row of W samples (2, 4, 8 or 16) in place; fixed widths, so that the loads are single moves. */
template <uint32_t W>
SSE2_ inline void WeighRow_(uint8_t* row, __m128i w, __m128i round, __m128i o, __m128i shift)
{
    for (uint32_t x = 0; x < W; x += 8)
    {
        // Copies just the bytes of the row, so nothing beyond a narrow block is read or
        // overwritten.
        constexpr uint32_t n = W < 8 ? W : 8;
        __m128i in = _mm_setzero_si128();
        memcpy(&in, row + x, n);
        const __m128i out = Weigh8_(in, w, round, o, shift);
        memcpy(row + x, &out, n);
    }
}

template <uint32_t W>
SSE2_ void WeighRows_(uint8_t* samples, int32_t stride, uint32_t height, __m128i w, __m128i round, __m128i o,
                      __m128i shift)
{
    for (uint32_t y = 0; y < height; ++y)
        WeighRow_<W>(samples + ptrdiff_t(y) * stride, w, round, o, shift);
}

/* Widths 2, 4, 8 and 16 a row at a time; other widths, which no caller uses, take the portable form. */
SSE2_ void WpGetPredSse2_(int16_t logWD, int16_t weight, int16_t offset, uint8_t* samples, int32_t stride,
                          uint32_t width, uint32_t height)
{
    const __m128i w = _mm_set1_epi16(weight), o = _mm_set1_epi16(offset);
    const __m128i round = _mm_set1_epi16(int16_t(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    auto* const rows = width == 2    ? WeighRows_<2>
                       : width == 4  ? WeighRows_<4>
                       : width == 8  ? WeighRows_<8>
                       : width == 16 ? WeighRows_<16>
                                     : nullptr;
    if (rows == nullptr)
        WpGetPredC_(logWD, weight, offset, samples, stride, width, height);
    else
        rows(samples, stride, height, w, round, o, shift);
}

/* z-scan number of the 4x4 block at column bx, row by. */
constexpr uint8_t ZScan_(uint32_t bx, uint32_t by)
{
    // Column 3, row 2 gives 8 + 4 + 0 + 1 = 13.
    return uint8_t(8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + bx % 2);
}

// Four consecutive z-scan entries form one 8x8 quadrant. With the 8x8 transform they share
// coefficients, so 0, 0, 1, 0 becomes 1, 1, 1, 1.
void MergeQuadrants_(uint8_t* map, ZelBool transform8x8)
{
    if (!transform8x8)
        return;
    for (uint32_t q = 0; q < 16; q += 4)
    {
        const uint8_t any = map[q] | map[q + 1] | map[q + 2] | map[q + 3];
        memset(map + q, any, 4);
    }
}

// A map entry is 1 when its block has a nonzero value and 0 when it is all zero. The stride counts
// 16-bit elements, not bytes.
void ZeroBlocksC_(const int16_t* residual, int32_t stride, uint8_t* map, ZelBool transform8x8)
{
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            uint8_t any = 0;
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    any |= residual[ptrdiff_t(4 * by + y) * stride + 4 * bx + x] != 0;
            map[ZScan_(bx, by)] = any;
        }
    MergeQuadrants_(map, transform8x8);
}

SSE2_ inline uint8_t AnyNonzero_(__m128i rowsOred)
{
    // Looks at the low four lanes only. Zero lanes compare to all ones, so a block whose second
    // lane alone is nonzero gives mask 0xF3 and the result 1.
    return uint8_t((_mm_movemask_epi8(_mm_cmpeq_epi16(rowsOred, _mm_setzero_si128())) & 0xFF) != 0xFF);
}

/* Block by block: the OR of its four rows. */
SSE2_ void ZeroBlocksSse2i_(const int16_t* residual, int32_t stride, uint8_t* map, ZelBool transform8x8)
{
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            const int16_t* p = residual + ptrdiff_t(4 * by) * stride + 4 * bx;
            __m128i acc = _mm_setzero_si128();
            for (uint32_t y = 0; y < 4; ++y)
                acc = _mm_or_si128(
                    acc, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ptrdiff_t(y) * stride)));
            map[ZScan_(bx, by)] = AnyNonzero_(acc);
        }
    MergeQuadrants_(map, transform8x8);
}

/* Two blocks side by side a register. */
SSE2_ void ZeroBlocksSse2_(const int16_t* residual, int32_t stride, uint8_t* map, ZelBool transform8x8)
{
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t pair = 0; pair < 2; ++pair)
        {
            const int16_t* p = residual + ptrdiff_t(4 * by) * stride + 8 * pair;
            __m128i acc = _mm_setzero_si128();
            for (uint32_t y = 0; y < 4; ++y)
                acc = _mm_or_si128(
                    acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + ptrdiff_t(y) * stride)));
            map[ZScan_(2 * pair, by)] = AnyNonzero_(acc);
            // Shifting by 8 bytes brings the right-hand block into the low lanes that AnyNonzero_
            // examines.
            map[ZScan_(2 * pair + 1, by)] = AnyNonzero_(_mm_srli_si128(acc, 8));
        }
    MergeQuadrants_(map, transform8x8);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_WEIGHTING)

void ZelWpGetPredBi_(int16_t logWD, int16_t weight0, int16_t offset0, int16_t weight1, int16_t offset1,
                     const uint8_t* samples0, int32_t stride0, const uint8_t* samples1, int32_t stride1,
                     uint8_t* dst, int32_t dstStride, uint32_t width, uint32_t height)
{
    // The two offsets are averaged with halves rounded up: 3 and 4 give 4.
    const int32_t offset = (offset0 + offset1 + 1) >> 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const int32_t a = samples0[ptrdiff_t(y) * stride0 + x], b = samples1[ptrdiff_t(y) * stride1 + x];
            // The divisor is 1 << (logWD + 1) since two weighted samples are summed, and 1 <<
            // logWD is half of it. Samples 100 and 50 with weights 32 and logWD 5 give (4800 + 32)
            // >> 6 = 75.
            dst[ptrdiff_t(y) * dstStride + x] =
                Clip1_(((a * weight0 + b * weight1 + (1 << logWD)) >> (logWD + 1)) + offset);
        }
}
