#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <tmmintrin.h>

#define SSE2_ __attribute__((target("sse2")))
#define SSSE3_ __attribute__((target("ssse3")))

namespace
{

uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

int16_t Tap_(const uint8_t* p, ptrdiff_t step)
{
    return int16_t(p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step]);
}

uint8_t Half_(int32_t sum)
{
    return Clip1_((sum + 16) >> 5);
}

/* J from six vertical sums at t[-2] to t[3], in 32 bits. */
uint8_t CentreOfSums_(const int16_t* t)
{
    const int32_t sum = t[-2] - 5 * t[-1] + 20 * t[0] + 20 * t[1] - 5 * t[2] + t[3];
    return Clip1_((sum + 512) >> 10);
}

/* J of a sample whose vertical sums lie outside the scratch rows: straight from the source. */
uint8_t CentreFromSource_(const uint8_t* p, int32_t stride)
{
    int16_t t[6];
    for (int32_t k = 0; k < 6; ++k)
        t[k] = Tap_(p + k - 2, stride);
    return CentreOfSums_(t + 2);
}

/* J of one row: the inside from the scratch row, the two first and three last samples from the source. */
void CentreRow_(const uint8_t* src, int32_t stride, const int16_t* sums, uint8_t* j, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x)
        j[x] = x >= 2 && x + 3 < width ? CentreOfSums_(sums + x) : CentreFromSource_(src + x, stride);
}

void HalfPelImagesC_(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* j, int32_t stride, uint32_t width,
                     uint32_t height, int16_t* scratch)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const ptrdiff_t row = ptrdiff_t(y) * stride;
        int16_t* sums = scratch + (y & 1) * stride;
        for (uint32_t x = 0; x < width; ++x)
        {
            h[row + x] = Half_(Tap_(src + row + x, 1));
            sums[x] = Tap_(src + row + x, stride);
            v[row + x] = Half_(sums[x]);
        }
        if (y > 0)
            CentreRow_(src + row - stride, stride, scratch + ((y - 1) & 1) * stride, j + row - stride, width);
    }
    if (height > 0)
    {
        const ptrdiff_t last = ptrdiff_t(height - 1) * stride;
        CentreRow_(src + last, stride, scratch + ((height - 1) & 1) * stride, j + last, width);
    }
}

void HalfPelHvC_(const uint8_t* src, int32_t ss, uint8_t* h, uint8_t* v, int16_t* vsum, int32_t os,
                 uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = src + ptrdiff_t(y) * ss + x;
            const int16_t sum = Tap_(p, ss);
            h[ptrdiff_t(y) * os + x] = Half_(Tap_(p, 1));
            v[ptrdiff_t(y) * os + x] = Half_(sum);
            vsum[ptrdiff_t(y) * os + x] = sum;
        }
}

uint32_t PackSads_(uint32_t sad0, uint32_t sad1)
{
    return (sad1 & 0xFFFF) << 16 | (sad0 & 0xFFFF);
}

/* Horizontal: width + 1 J samples a row, the second candidate one column right; Vertical: height + 1
   rows, the second candidate one row down. */
template <bool kHorizontal>
uint32_t DiagonalSadC_(const uint8_t* cur, int32_t cs, const int16_t* vsum, int32_t vs, uint8_t* j,
                       int32_t js, uint32_t width, uint32_t height)
{
    const uint32_t columns = width + kHorizontal, rows = height + !kHorizontal;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
            j[ptrdiff_t(y) * js + x] = CentreOfSums_(vsum + ptrdiff_t(y) * vs + x);
    const ptrdiff_t next = kHorizontal ? 1 : js;
    uint32_t sad0 = 0, sad1 = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const int32_t c = cur[ptrdiff_t(y) * cs + x];
            const uint8_t* p = j + ptrdiff_t(y) * js + x;
            sad0 += uint32_t(abs(c - p[0]));
            sad1 += uint32_t(abs(c - p[next]));
        }
    return PackSads_(sad0, sad1);
}

/* Eight bytes widened to 16-bit lanes. */
SSE2_ inline __m128i Widen8_(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

/* The six-tap sum over eight positions plus 16, along a row (step 1) or down a column. */
SSE2_ inline __m128i Tap8_(const uint8_t* p, ptrdiff_t step)
{
    const __m128i outer = _mm_add_epi16(Widen8_(p - 2 * step), Widen8_(p + 3 * step));
    const __m128i near = _mm_add_epi16(Widen8_(p - step), Widen8_(p + 2 * step));
    const __m128i centre = _mm_add_epi16(Widen8_(p), Widen8_(p + step));
    const __m128i sum = _mm_sub_epi16(
        _mm_add_epi16(outer, _mm_add_epi16(_mm_slli_epi16(centre, 4), _mm_slli_epi16(centre, 2))),
        _mm_add_epi16(near, _mm_slli_epi16(near, 2)));
    return _mm_add_epi16(sum, _mm_set1_epi16(16));
}

/* J from six sums that carry 16 each: the 16-bit sequence with a saturating v, exact for every
   vertical sum of 8-bit samples. */
SSE2_ inline __m128i CentreOfOffsetSums_(const int16_t* t)
{
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t - 2));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t - 1));
    const __m128i t2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i t3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 1));
    const __m128i t4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2));
    const __m128i t5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 3));
    const __m128i s0 = _mm_add_epi16(t0, t5), s1 = _mm_add_epi16(t1, t4), s2 = _mm_add_epi16(t2, t3);
    const __m128i u = _mm_srai_epi16(_mm_sub_epi16(s0, s1), 2);
    const __m128i v = _mm_adds_epi16(u, _mm_sub_epi16(s2, s1));
    return _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(v, 2), s2), 6);
}

/* 16 columns a step up to the width rounded up to 16. Each step forms the vertical sums (+16) of
   its columns and the two on each side it needs for J, so that J never reads outside the step's
   own sums; the scratch row receives the step's sums as well. */
SSE2_ void HalfPelImagesSse2i_(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* j, int32_t stride,
                               uint32_t width, uint32_t height, int16_t* scratch)
{
    const uint32_t rounded = (width + 15) & ~15u;
    for (uint32_t y = 0; y < height; ++y)
    {
        const ptrdiff_t row = ptrdiff_t(y) * stride;
        int16_t* sumsRow = scratch + (y & 1) * stride;
        for (uint32_t x = 0; x < rounded; x += 16)
        {
            const uint8_t* p = src + row + x;
            alignas(16) int16_t sums[32];
            for (int g = 0; g < 3; ++g)
                _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8 * g), Tap8_(p - 2 + 8 * g, stride));
            const __m128i hh =
                _mm_packus_epi16(_mm_srai_epi16(Tap8_(p, 1), 5), _mm_srai_epi16(Tap8_(p + 8, 1), 5));
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 2));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 10));
            const __m128i vv = _mm_packus_epi16(_mm_srai_epi16(v0, 5), _mm_srai_epi16(v1, 5));
            const __m128i jj =
                _mm_packus_epi16(CentreOfOffsetSums_(sums + 2), CentreOfOffsetSums_(sums + 10));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(h + row + x), hh);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + row + x), vv);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(j + row + x), jj);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sumsRow + x), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sumsRow + x + 8), v1);
        }
    }
}

/* Pairs of samples interleaved so that one byte multiply-add forms the 6-tap sum of eight columns:
   (E, J) by (1, 1), (F, I) by (-5, -5), (G, H) by (20, 20). */
SSSE3_ inline __m128i PairTap8_(const uint8_t* p, ptrdiff_t step)
{
    const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 2 * step));
    const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - step));
    const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i hh = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step));
    const __m128i i = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * step));
    const __m128i jj = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * step));
    const __m128i outer = _mm_maddubs_epi16(_mm_unpacklo_epi8(e, jj), _mm_set1_epi8(1));
    const __m128i near = _mm_maddubs_epi16(_mm_unpacklo_epi8(f, i), _mm_set1_epi8(-5));
    const __m128i centre = _mm_maddubs_epi16(_mm_unpacklo_epi8(g, hh), _mm_set1_epi8(20));
    return _mm_add_epi16(_mm_add_epi16(outer, near), centre);
}

/* Eight columns a group up to the width rounded up to 8; the sums go out with aligned stores. */
SSSE3_ void HalfPelHvSsse3i_(const uint8_t* src, int32_t ss, uint8_t* h, uint8_t* v, int16_t* vsum,
                             int32_t os, uint32_t width, uint32_t height)
{
    const uint32_t rounded = (width + 7) & ~7u;
    const __m128i sixteen = _mm_set1_epi16(16);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < rounded; x += 8)
        {
            const uint8_t* p = src + ptrdiff_t(y) * ss + x;
            const ptrdiff_t out = ptrdiff_t(y) * os + x;
            const __m128i across = PairTap8_(p, 1), down = PairTap8_(p, ss);
            const __m128i hh = _mm_srai_epi16(_mm_add_epi16(across, sixteen), 5);
            const __m128i vv = _mm_srai_epi16(_mm_add_epi16(down, sixteen), 5);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(h + out), _mm_packus_epi16(hh, hh));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + out), _mm_packus_epi16(vv, vv));
            _mm_store_si128(reinterpret_cast<__m128i*>(vsum + out), down);
        }
}

/* J of four consecutive positions from the vertical sums around t: 32-bit multiply-add of the pairs
   (t - 2, t + 3), (t - 1, t + 2), (t, t + 1). Reads t - 2 to t + 6. */
SSSE3_ inline __m128i Centre4_(const int16_t* t)
{
    auto load = [](const int16_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
    const __m128i outer = _mm_madd_epi16(_mm_unpacklo_epi16(load(t - 2), load(t + 3)), _mm_set1_epi16(1));
    const __m128i near = _mm_madd_epi16(_mm_unpacklo_epi16(load(t - 1), load(t + 2)), _mm_set1_epi16(-5));
    const __m128i centre = _mm_madd_epi16(_mm_unpacklo_epi16(load(t), load(t + 1)), _mm_set1_epi16(20));
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(outer, near), _mm_add_epi32(centre, _mm_set1_epi32(512)));
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sum, 10), _mm_setzero_si128());
    return _mm_packus_epi16(words, words);
}

/* J of `count` positions (count at least 4) into out, in groups of four, the last group moved back
   so that nothing past position count - 1 is formed. */
SSSE3_ inline void CentreRow_(const int16_t* t, uint32_t count, uint8_t* out)
{
    for (uint32_t x = 0;; x += 4)
    {
        const uint32_t at = x + 4 > count ? count - 4 : x;
        const int32_t four = _mm_cvtsi128_si32(Centre4_(t + at));
        memcpy(out + at, &four, 4);
        if (at + 4 >= count)
            break;
    }
}

/* Sum of absolute differences of `width` bytes (4, 8 or 16). */
SSSE3_ inline uint32_t RowSad_(const uint8_t* a, const uint8_t* b, uint32_t width)
{
    __m128i x = _mm_setzero_si128(), y = _mm_setzero_si128();
    memcpy(&x, a, width);
    memcpy(&y, b, width);
    const __m128i sad = _mm_sad_epu8(x, y);
    return uint32_t(_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4));
}

template <bool kHorizontal>
SSSE3_ uint32_t DiagonalSadSsse3i_(const uint8_t* cur, int32_t cs, const int16_t* vsum, int32_t vs,
                                   uint8_t* j, int32_t js, uint32_t width, uint32_t height)
{
    if (width != 4 && width != 8 && width != 16)
        return DiagonalSadC_<kHorizontal>(cur, cs, vsum, vs, j, js, width, height);
    uint8_t rows[2][24];
    uint32_t sad0 = 0, sad1 = 0;
    if (kHorizontal)
        for (uint32_t y = 0; y < height; ++y)
        {
            CentreRow_(vsum + ptrdiff_t(y) * vs, width + 1, rows[0]);
            memcpy(j + ptrdiff_t(y) * js, rows[0], width + 1);
            sad0 += RowSad_(cur + ptrdiff_t(y) * cs, rows[0], width);
            sad1 += RowSad_(cur + ptrdiff_t(y) * cs, rows[0] + 1, width);
        }
    else
    {
        CentreRow_(vsum, width, rows[0]);
        memcpy(j, rows[0], width);
        for (uint32_t y = 0; y < height; ++y)
        {
            uint8_t* upper = rows[y & 1];
            uint8_t* lower = rows[(y + 1) & 1];
            CentreRow_(vsum + ptrdiff_t(y + 1) * vs, width, lower);
            memcpy(j + ptrdiff_t(y + 1) * js, lower, width);
            sad0 += RowSad_(cur + ptrdiff_t(y) * cs, upper, width);
            sad1 += RowSad_(cur + ptrdiff_t(y) * cs, lower, width);
        }
    }
    return PackSads_(sad0, sad1);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_HALF_PEL)
