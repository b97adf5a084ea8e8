#include "Zel/Video/Common/ZelVideoResizeKernels.h"

#include <stddef.h>
#include <string.h>

#include <immintrin.h>
#include <type_traits>

namespace
{

inline uint8_t Clip_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int64_t Clamp_(int64_t v, int64_t low, int64_t high)
{
    return v < low ? low : (v > high ? high : v);
}

inline const uint8_t* Row_(const uint8_t* p, int32_t stride, int64_t row)
{
    return p + row * stride;
}
inline uint8_t* Row_(uint8_t* p, int32_t stride, int64_t row)
{
    return p + row * stride;
}

/* Maps a wanted row to one that may be read: rows above 0 only with the top available, rows from
   `rows` on only with the bottom available. */
inline int64_t EdgeRow_(int64_t row, int64_t rows, ZelBool top, ZelBool bottom)
{
    if (row < 0 && !top)
        return 0;
    if (row >= rows && !bottom)
        return rows - 1;
    return row;
}

inline uint8_t LpfResize4To1Sample_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height,
                                    uint32_t i, uint32_t j, ZelBool top, ZelBool bottom)
{
    static constexpr int32_t kWeights[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
    const int64_t rows = 2 * int64_t{height}, cols = 2 * int64_t{width};
    int32_t sum = 32;
    for (int a = 0; a < 4; ++a)
    {
        const uint8_t* in = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 1 + a, rows, top, bottom));
        for (int b = 0; b < 4; ++b)
            sum += kWeights[a][b] * in[Clamp_(2 * int64_t{j} - 1 + b, 0, cols - 1)];
    }
    return static_cast<uint8_t>(sum >> 6);
}

/* Output 0 (from column c = 0, step 1) or W - 1 (c = 2W - 1, step -1) of an output row whose four
   source rows are `in`: the column beyond the edge repeats the edge column, so the edge column takes
   two weights. The same sum as the sample above without its clamps. */
inline uint8_t LpfResize4To1Edge_(const uint8_t* const* in, size_t c, ptrdiff_t step)
{
    int32_t sum = 32;
    for (int a = 0; a < 4; ++a)
    {
        const bool mid = a == 1 || a == 2;
        const uint8_t* x = in[a] + c;
        sum += (mid ? 13 : 3) * x[0] + (mid ? 11 : 2) * x[step] + (mid ? 2 : 1) * x[2 * step];
    }
    return static_cast<uint8_t>(sum >> 6);
}

void LpfResize4To1C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                     uint32_t height, ZelBool top, ZelBool bottom)
{
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
            Row_(dst, dstStride, i)[j] =
                LpfResize4To1Sample_(src, srcStride, width, height, i, j, top, bottom);
}

inline uint8_t LpfResize4To1Phase0Sample_(const uint8_t* src, int32_t srcStride, uint32_t width,
                                          uint32_t height, uint32_t i, uint32_t j, ZelBool top,
                                          ZelBool bottom)
{
    static constexpr int32_t kWeights[5] = {1, 4, 6, 4, 1};
    const int64_t rows = 2 * int64_t{height}, cols = 2 * int64_t{width};
    int32_t sum = 128;
    for (int a = 0; a < 5; ++a)
    {
        const uint8_t* in = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 2 + a, rows, top, bottom));
        for (int b = 0; b < 5; ++b)
            sum += kWeights[a] * kWeights[b] * in[Clamp_(2 * int64_t{j} - 2 + b, 0, cols - 1)];
    }
    return static_cast<uint8_t>(sum >> 8);
}

void LpfResize4To1Phase0C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                           uint32_t width, uint32_t height, ZelBool top, ZelBool bottom)
{
    const bool small = width < 4 || height < 4;
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
            Row_(dst, dstStride, i)[j] =
                small ? Row_(src, srcStride, 2 * int64_t{i})[2 * j]
                      : LpfResize4To1Phase0Sample_(src, srcStride, width, height, i, j, top, bottom);
}

void Resize4To1C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                  uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* a = Row_(src, srcStride, 2 * int64_t{i});
        const uint8_t* b = a + srcStride;
        uint8_t* out = Row_(dst, dstStride, i);
        for (uint32_t j = 0; j < width; ++j)
            out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2);
    }
}

void Resize16To1C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                   uint32_t height)
{
    static constexpr int32_t kWeights[4] = {1, 3, 3, 1};
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
        {
            int32_t sum = 32;
            for (int a = 0; a < 4; ++a)
            {
                const uint8_t* in = Row_(src, srcStride, 4 * int64_t{i} + a) + 4 * size_t{j};
                for (int b = 0; b < 4; ++b)
                    sum += kWeights[a] * kWeights[b] * in[b];
            }
            Row_(dst, dstStride, i)[j] = static_cast<uint8_t>(sum >> 6);
        }
}

void Resize16To9C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                   uint32_t height)
{
    for (uint32_t bi = 0; bi < height / 3; ++bi)
        for (uint32_t bj = 0; bj < width / 3; ++bj)
        {
            const uint8_t* r0 = Row_(src, srcStride, 4 * int64_t{bi}) + 4 * size_t{bj};
            const uint8_t* r1 = r0 + srcStride;
            const uint8_t* r2 = r1 + srcStride;
            const uint8_t* r3 = r2 + srcStride;
            uint8_t* o0 = Row_(dst, dstStride, 3 * int64_t{bi}) + 3 * size_t{bj};
            uint8_t* o1 = o0 + dstStride;
            uint8_t* o2 = o1 + dstStride;
            /* Corners: a corner sample and its neighbours towards the block's inside. */
            auto corner = [](const uint8_t* edge, const uint8_t* inner, int c, int step) {
                return static_cast<uint8_t>(
                    (177 * edge[c] + 36 * edge[c + step] + 36 * inner[c] + 7 * inner[c + step] + 128) >> 8);
            };
            auto side = [](int32_t outerSum, int32_t innerSum) {
                return static_cast<uint8_t>((107 * outerSum + 21 * innerSum + 128) >> 8);
            };
            o0[0] = corner(r0, r1, 0, 1);
            o0[1] = side(r0[1] + r0[2], r1[1] + r1[2]);
            o0[2] = corner(r0, r1, 3, -1);
            o1[0] = side(r1[0] + r2[0], r1[1] + r2[1]);
            o1[1] = static_cast<uint8_t>((r1[1] + r1[2] + r2[1] + r2[2] + 2) >> 2);
            o1[2] = side(r1[3] + r2[3], r1[2] + r2[2]);
            o2[0] = corner(r3, r2, 0, 1);
            o2[1] = side(r3[1] + r3[2], r2[1] + r2[2]);
            o2[2] = corner(r3, r2, 3, -1);
        }
}

template <int Taps>
void ResampleHorizontalC_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows, uint8_t* dst,
                          int32_t dstStride, uint32_t dstWidth, const int8_t* sets, uint32_t setCount,
                          int32_t rounding, int32_t shift);
template <int Taps>
void ResampleVerticalC_(const uint8_t* src, int32_t srcStride, uint32_t rowLength, uint32_t srcRows, uint8_t* dst,
                        int32_t dstStride, uint32_t dstRows, const int8_t* sets, uint32_t setCount, int32_t rounding,
                        int32_t shift);

inline uint8_t ResampleValue_(int32_t s, int32_t shift)
{
    const int32_t v = s >> shift;
    if ((v & 0x8000) != 0)
        return 0;
    return static_cast<int16_t>(v) > 255 ? 255 : static_cast<uint8_t>(v);
}

/* Calls out(k, first tap, coefficients) for every output position along a pass. */
template <int Taps, typename Out>
void ResampleWalk_(uint32_t srcLength, uint32_t dstLength, const int8_t* sets, uint32_t setCount, Out out)
{
    int64_t i = 0, acc = dstLength;
    uint32_t set = 0;
    for (uint32_t k = 0; k < dstLength; ++k)
    {
        while (acc > dstLength)
            ++i, acc -= dstLength;
        if (set >= setCount)
            set = 0;
        int64_t taps[Taps];
        for (int t = 0; t < Taps; ++t)
            taps[t] = Clamp_(i - Taps / 2 + t, 0, int64_t{srcLength} - 1);
        out(k, taps, sets + static_cast<size_t>(set) * Taps);
        acc += srcLength;
        ++set;
    }
}

/* The taps of outputs from .. from + n - 1 of an 8-tap pass, for the SIMD forms that apply one band of
   them to every row: each output's taps, whether none is clamped to the row, and its coefficients
   back to back. */
inline void ResampleBand8_(uint32_t srcWidth, uint32_t dstWidth, const int8_t* sets, uint32_t setCount, uint32_t from,
                           uint32_t n, int32_t (*taps)[8], bool* inside, int8_t* coefficients)
{
    ResampleWalk_<8>(srcWidth, dstWidth, sets, setCount,
                     [&](uint32_t k, const int64_t* walked, const int8_t* c)
                     {
                         if (k < from || k >= from + n)
                             return;
                         for (int t = 0; t < 8; ++t)
                             taps[k - from][t] = static_cast<int32_t>(walked[t]);
                         inside[k - from] = walked[0] + 7 == walked[7];
                         memcpy(coefficients + 8 * size_t{k - from}, c, 8);
                     });
}

template <int Taps>
void ResampleHorizontalC_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows, uint8_t* dst,
                          int32_t dstStride, uint32_t dstWidth, const int8_t* sets, uint32_t setCount,
                          int32_t rounding, int32_t shift)
{
    if (srcWidth == 0 || setCount == 0)
        return;
    const int32_t round = static_cast<int16_t>(rounding);
    /* Row by row for the cache; every output is the same as column by column. */
    for (uint32_t r = 0; r < rows; ++r)
    {
        const uint8_t* in = Row_(src, srcStride, r);
        uint8_t* out = Row_(dst, dstStride, r);
        ResampleWalk_<Taps>(srcWidth, dstWidth, sets, setCount, [&](uint32_t k, const int64_t* taps, const int8_t* c) {
            int32_t s = round;
            for (int t = 0; t < Taps; ++t)
                s += c[t] * in[taps[t]];
            out[k] = ResampleValue_(s, shift);
        });
    }
}

template <int Taps>
void ResampleVerticalC_(const uint8_t* src, int32_t srcStride, uint32_t rowLength, uint32_t srcRows, uint8_t* dst,
                        int32_t dstStride, uint32_t dstRows, const int8_t* sets, uint32_t setCount, int32_t rounding,
                        int32_t shift)
{
    if (srcRows == 0 || setCount == 0)
        return;
    const int32_t round = static_cast<int16_t>(rounding);
    ResampleWalk_<Taps>(srcRows, dstRows, sets, setCount, [&](uint32_t k, const int64_t* taps, const int8_t* c) {
        const uint8_t* in[Taps];
        for (int t = 0; t < Taps; ++t)
            in[t] = Row_(src, srcStride, taps[t]);
        uint8_t* out = Row_(dst, dstStride, k);
        for (uint32_t x = 0; x < rowLength; ++x)
        {
            int32_t s = round;
            for (int t = 0; t < Taps; ++t)
                s += c[t] * in[t][x];
            out[x] = ResampleValue_(s, shift);
        }
    });
}

/* Copies width x height bytes packed, for the filters' degenerate heights. */
void CopyPacked_(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height)
{
    memmove(dst, src, static_cast<size_t>(width) * height);
}

/* Columns [from, to) of one output row of the 3 x 3 filter. */
void Lpf3x3Row_(const uint8_t* mid, int32_t srcStride, uint8_t* out, uint32_t width, bool hasAbove,
                bool hasBelow, uint32_t from, uint32_t to)
{
    const int64_t last = int64_t{width} - 1;
    for (uint32_t x = from; x < to; ++x)
    {
        const int64_t l = Clamp_(int64_t{x} - 1, 0, last), r = Clamp_(int64_t{x} + 1, 0, last);
        const bool inner = x > 0 && x < last;
        if (hasAbove && hasBelow)
        {
            const uint8_t* up = mid - srcStride;
            const uint8_t* down = mid + srcStride;
            if (inner)
                out[x] = static_cast<uint8_t>((8 * mid[x] + up[l] + up[x] + up[r] + mid[l] + mid[r] +
                                               down[l] + down[x] + down[r] + 8) >>
                                              4);
            else
            {
                const int64_t n = x == 0 ? r : l;
                out[x] =
                    static_cast<uint8_t>((3 * mid[x] + up[x] + up[n] + mid[n] + down[x] + down[n] + 4) >> 3);
            }
        }
        else
        {
            const uint8_t* other = hasBelow ? mid + srcStride : mid - srcStride;
            if (inner)
                out[x] = static_cast<uint8_t>((4 * mid[x] + mid[l] + mid[r] + 2 * other[x] + 4) >> 3);
            else
                out[x] = static_cast<uint8_t>((2 * mid[x] + mid[x == 0 ? r : l] + other[x] + 2) >> 2);
        }
    }
}

void Lpf3x3C_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
              int32_t dstStride, ZelBool top, ZelBool bottom)
{
    if (height < 2)
    {
        CopyPacked_(src, dst, width, height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        Lpf3x3Row_(Row_(src, srcStride, y), srcStride, Row_(dst, dstStride, y), width, y > 0 || top,
                   y + 1 < height || bottom, 0, width);
}

void Lpf3x3WholeFrameC_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                        int32_t dstStride, ZelBool top, ZelBool bottom)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* mid = Row_(src, srcStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        if ((y == 0 && !top) || (y + 1 == height && !bottom))
        {
            memmove(out, mid, width);
            continue;
        }
        if (width == 0)
            continue;
        const uint8_t* up = mid - srcStride;
        const uint8_t* down = mid + srcStride;
        out[0] = mid[0];
        out[width - 1] = mid[width - 1];
        for (uint32_t x = 1; x + 1 < width; ++x)
            out[x] = static_cast<uint8_t>((8 * mid[x] + up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] +
                                           down[x - 1] + down[x] + down[x + 1] + 8) >> 4);
    }
}

/* Beyond 10 the centre weight would turn negative. */
inline int32_t Lpf5x5Strength_(int32_t strength)
{
    return strength < 0 ? 0 : (strength > 10 ? 10 : strength);
}

inline uint8_t Lpf5x5Sample_(const uint8_t* centre, int32_t srcStride, int32_t f)
{
    int32_t sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += centre[dy * srcStride + dx];
    sum -= *centre;
    return static_cast<uint8_t>((*centre * (256 - 24 * f) + f * sum + 128) >> 8);
}

void Lpf5x5C_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst, int32_t dstStride,
              uint8_t*, ZelBool left, ZelBool right, ZelBool top, ZelBool bottom, int32_t strength)
{
    if (height < 2)
    {
        CopyPacked_(src, dst, width, height);
        return;
    }
    const int32_t f = Lpf5x5Strength_(strength);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* centre = Row_(src, srcStride, y) + x;
            const bool keep = (x < 2 && !left) || (x + 2 >= width && !right) || (y < 2 && !top) ||
                              (y + 2 >= height && !bottom);
            Row_(dst, dstStride, y)[x] = keep ? *centre : Lpf5x5Sample_(centre, srcStride, f);
        }
}

void SharpenC_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* tmp, int32_t tmpStride,
               uint8_t* dst, int32_t dstStride, int32_t shift)
{
    if (height < 2 || width == 0)
        return;
    Lpf3x3WholeFrameC_(src, srcStride, width, height, tmp, tmpStride, ZEL_FALSE, ZEL_FALSE);
    if (src != dst)
    {
        memmove(dst, src, width);
        memmove(Row_(dst, dstStride, height - 1), Row_(src, srcStride, height - 1), width);
    }
    for (uint32_t y = 1; y + 1 < height; ++y)
    {
        const uint8_t* in = Row_(src, srcStride, y);
        const uint8_t* l = Row_(tmp, tmpStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        const uint8_t first = in[0], lastSample = in[width - 1];
        for (uint32_t x = 1; x + 1 < width; ++x)
        {
            const uint8_t* up = l - tmpStride;
            const uint8_t* down = l + tmpStride;
            const int32_t lap = 8 * l[x] - (up[x - 1] + up[x] + up[x + 1] + l[x - 1] + l[x + 1] + down[x - 1] +
                                            down[x] + down[x + 1]);
            out[x] = Clip_((lap >> shift) + in[x]);
        }
        out[0] = first;
        out[width - 1] = lastSample;
    }
}

/* SIMD forms. Each vector step gives the portable samples exactly: every sum below stays inside its
   16-bit lane (the largest are noted). */
#define SSE2_ __attribute__((target("sse2")))
#define SSSE3_ __attribute__((target("ssse3")))
#define AVX2_ __attribute__((target("avx2")))

SSE2_ inline __m128i Even_(__m128i v)
{
    return _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}
SSE2_ inline __m128i Odd_(__m128i v)
{
    return _mm_srli_epi16(v, 8);
}
SSE2_ inline __m128i Load_(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SSE2_ inline void Store8_(uint8_t* p, __m128i words)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

SSE2_ void Resize4To1Sse2i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            uint32_t width, uint32_t height)
{
    const __m128i two = _mm_set1_epi16(2);
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* a = Row_(src, srcStride, 2 * int64_t{i});
        const uint8_t* b = a + srcStride;
        uint8_t* out = Row_(dst, dstStride, i);
        uint32_t j = 0;
        for (; j + 16 <= width; j += 16)
        {
            __m128i half[2];
            for (int k = 0; k < 2; ++k)
            {
                const __m128i va = Load_(a + 2 * j + 16 * k), vb = Load_(b + 2 * j + 16 * k);
                const __m128i sum =
                    _mm_add_epi16(_mm_add_epi16(Even_(va), Odd_(va)), _mm_add_epi16(Even_(vb), Odd_(vb)));
                half[k] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(half[0], half[1]));
        }
        for (; j < width; ++j)
            out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2);
    }
}

/* Outputs 1 to W - 2 read no clamped column; the vector does 8 of them a step (largest sum 16352). */
SSE2_ void LpfResize4To1Sse2i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               uint32_t width, uint32_t height, ZelBool top, ZelBool bottom)
{
    if (width <= 23)
    {
        LpfResize4To1C_(src, srcStride, dst, dstStride, width, height, top, bottom);
        return;
    }
    const int64_t rows = 2 * int64_t{height};
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* in[4];
        for (int a = 0; a < 4; ++a)
            in[a] = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 1 + a, rows, top, bottom));
        uint8_t* out = Row_(dst, dstStride, i);
        out[0] = LpfResize4To1Edge_(in, 0, 1);
        auto step = [&](uint32_t j) SSE2_
        {
            __m128i outer[4], inner[4];
            for (int a = 0; a < 4; ++a)
            {
                const __m128i v0 = Load_(in[a] + 2 * j - 1), v1 = Load_(in[a] + 2 * j + 1);
                outer[a] = _mm_add_epi16(Even_(v0), Odd_(v1));
                inner[a] = _mm_add_epi16(Odd_(v0), Even_(v1));
            }
            const __m128i edgeRows = _mm_add_epi16(_mm_add_epi16(outer[0], outer[3]),
                                                   _mm_slli_epi16(_mm_add_epi16(inner[0], inner[3]), 1));
            const __m128i midRows =
                _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(outer[1], outer[2]), 1),
                              _mm_mullo_epi16(_mm_add_epi16(inner[1], inner[2]), _mm_set1_epi16(11)));
            Store8_(out + j,
                    _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(edgeRows, midRows), _mm_set1_epi16(32)), 6));
        };
        uint32_t j = 1;
        for (; j + 8 <= width - 1; j += 8)
            step(j);
        /* The last step ends at output W - 2, rewriting some outputs with the same values. */
        if (j < width - 1)
            step(width - 9);
        out[width - 1] = LpfResize4To1Edge_(in, 2 * size_t{width} - 1, -1);
    }
}

/* Like the portable form from width 24 on, except that 2 or 3 output rows are filtered rather than
   subsampled. Outputs 1 to W - 9 are vectors of 8 (largest sum 65408, unsigned). */
SSSE3_ void LpfResize4To1Phase0Ssse3i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                       uint32_t width, uint32_t height, ZelBool top, ZelBool bottom)
{
    if (width <= 23)
    {
        LpfResize4To1Phase0C_(src, srcStride, dst, dstStride, width, height, top, bottom);
        return;
    }
    const int64_t rows = 2 * int64_t{height};
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* in[5];
        for (int a = 0; a < 5; ++a)
            in[a] = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 2 + a, rows, top, bottom));
        uint8_t* out = Row_(dst, dstStride, i);
        out[0] = LpfResize4To1Phase0Sample_(src, srcStride, width, height, i, 0, top, bottom);
        uint32_t j = 1;
        for (; j + 9 <= width; j += 8)
        {
            __m128i h[5];
            for (int a = 0; a < 5; ++a)
            {
                const __m128i v0 = Load_(in[a] + 2 * j - 2), v1 = Load_(in[a] + 2 * j),
                              v2 = Load_(in[a] + 2 * j + 2);
                const __m128i ends = _mm_add_epi16(Even_(v0), Even_(v2));
                const __m128i fours = _mm_slli_epi16(_mm_add_epi16(Odd_(v0), Odd_(v1)), 2);
                h[a] =
                    _mm_add_epi16(_mm_add_epi16(ends, fours), _mm_mullo_epi16(Even_(v1), _mm_set1_epi16(6)));
            }
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_add_epi16(h[0], h[4]), _mm_slli_epi16(_mm_add_epi16(h[1], h[3]), 2)),
                _mm_add_epi16(_mm_mullo_epi16(h[2], _mm_set1_epi16(6)), _mm_set1_epi16(128)));
            Store8_(out + j, _mm_srli_epi16(sum, 8));
        }
        for (; j < width; ++j)
            out[j] = LpfResize4To1Phase0Sample_(src, srcStride, width, height, i, j, top, bottom);
    }
}

/* Rows weighted 1, 3, 3, 1 over the four rows' horizontal sums h, rounded: the output samples. */
SSSE3_ inline __m128i Resize16To1Finish_(const __m128i* h)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(h[0], h[3]),
                                      _mm_mullo_epi16(_mm_add_epi16(h[1], h[2]), _mm_set1_epi16(3)));
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
    return _mm_packus_epi16(v, v);
}

/* The last W mod 4 columns go through the portable form first; then 8 outputs a step, each row's
   two loads summed pairwise by one horizontal add, and 4 for a remaining group of 4. */
SSSE3_ void Resize16To1Ssse3i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               uint32_t width, uint32_t height)
{
    const uint32_t whole = width & ~3u, eights = width & ~7u;
    if (whole < width)
        Resize16To1C_(src + 4 * size_t{whole}, srcStride, dst + whole, dstStride, width - whole, height);
    const __m128i taps = _mm_setr_epi8(1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1);
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* in = Row_(src, srcStride, 4 * int64_t{i});
        uint8_t* out = Row_(dst, dstStride, i);
        __m128i h[4];
        uint32_t j = 0;
        for (; j < eights; j += 8)
        {
            for (int a = 0; a < 4; ++a)
            {
                const uint8_t* row = in + a * int64_t{srcStride} + 4 * size_t{j};
                h[a] = _mm_hadd_epi16(_mm_maddubs_epi16(Load_(row), taps),
                                      _mm_maddubs_epi16(Load_(row + 16), taps));
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), Resize16To1Finish_(h));
        }
        if (j < whole)
        {
            for (int a = 0; a < 4; ++a)
            {
                const __m128i pairs =
                    _mm_maddubs_epi16(Load_(in + a * int64_t{srcStride} + 4 * size_t{j}), taps);
                h[a] = _mm_hadd_epi16(pairs, pairs);
            }
            const int32_t packed = _mm_cvtsi128_si32(Resize16To1Finish_(h));
            memcpy(out + j, &packed, 4);
        }
    }
}

template <int Taps>
SSSE3_ void ResampleRowSsse3i_(const uint8_t* const* in, uint8_t* out, uint32_t rowLength, const int8_t* c,
                               int32_t round, int32_t shift)
{
    const __m128i count = _mm_cvtsi32_si128(shift), zero = _mm_setzero_si128();
    const __m128i start = _mm_set1_epi16(static_cast<int16_t>(round));
    __m128i taps[Taps];
    for (int t = 0; t < Taps; ++t)
        taps[t] = _mm_set1_epi16(c[t]);
    uint32_t x = 0;
    for (; x + 16 <= rowLength; x += 16)
    {
        __m128i low = start, high = start;
        for (int t = 0; t < Taps; ++t)
        {
            const __m128i v = Load_(in[t] + x);
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), taps[t]));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), taps[t]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm_sra_epi16(low, count), _mm_sra_epi16(high, count)));
    }
    for (; x + 8 <= rowLength; x += 8)
    {
        __m128i acc = start;
        for (int t = 0; t < Taps; ++t)
            acc = _mm_add_epi16(
                acc, _mm_mullo_epi16(_mm_unpacklo_epi8(
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[t] + x)), zero),
                                     taps[t]));
        Store8_(out + x, _mm_sra_epi16(acc, count));
    }
    for (; x < rowLength; ++x)
    {
        int32_t sum = round;
        for (int t = 0; t < Taps; ++t)
            sum += c[t] * in[t][x];
        out[x] = ResampleValue_(sum, shift);
    }
}

/* One vertical output row, 8 columns a step: taps times samples summed on 16 bits, which holds the
   portable sum whenever the positive taps sum to at most 128 and the negative ones to at least -128. */
template <int Taps>
SSSE3_ void ResampleVerticalSsse3i_(const uint8_t* src, int32_t srcStride, uint32_t rowLength,
                                    uint32_t srcRows, uint8_t* dst, int32_t dstStride, uint32_t dstRows,
                                    const int8_t* sets, uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (rowLength < 16 || srcRows == 0 || setCount == 0)
    {
        ResampleVerticalC_<Taps>(src, srcStride, rowLength, srcRows, dst, dstStride, dstRows, sets, setCount,
                                 rounding, shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    ResampleWalk_<Taps>(srcRows, dstRows, sets, setCount,
                        [&](uint32_t k, const int64_t* taps, const int8_t* c)
                        {
                            const uint8_t* in[Taps];
                            for (int t = 0; t < Taps; ++t)
                                in[t] = Row_(src, srcStride, taps[t]);
                            ResampleRowSsse3i_<Taps>(in, Row_(dst, dstStride, k), rowLength, c, round, shift);
                        });
}

/* 8 outputs whose taps all lie inside the row: two outputs' samples side by side in a vector, then
   three pairwise adds. */
SSSE3_ inline void ResampleEightSsse3i_(const uint8_t* in, const int32_t (*taps)[8],
                                        const int8_t* coefficients, uint8_t* out, __m128i start, __m128i count)
{
    __m128i pairs[4];
    for (int i = 0; i < 4; ++i)
    {
        const __m128i samples =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + taps[2 * i][0])),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + taps[2 * i + 1][0])));
        pairs[i] = _mm_maddubs_epi16(samples, Load_(reinterpret_cast<const uint8_t*>(coefficients + 16 * i)));
    }
    const __m128i sums =
        _mm_hadd_epi16(_mm_hadd_epi16(pairs[0], pairs[1]), _mm_hadd_epi16(pairs[2], pairs[3]));
    Store8_(out, _mm_sra_epi16(_mm_add_epi16(sums, start), count));
}

/* Outputs whose 8 taps lie inside the row take byte multiply-adds, 8 outputs a step (two outputs'
   samples side by side in a vector, then three pairwise adds); those near the edges are scalar. */
SSSE3_ void ResampleHorizontalSsse3i_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows,
                                      uint8_t* dst, int32_t dstStride, uint32_t dstWidth, const int8_t* sets,
                                      uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (srcWidth < 8 || dstWidth < 64 || setCount == 0)
    {
        ResampleHorizontalC_<8>(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, sets, setCount,
                                rounding, shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    const __m128i start = _mm_set1_epi16(static_cast<int16_t>(round)), count = _mm_cvtsi32_si128(shift);
    /* Every row has the same taps: they are walked once per band of outputs, then applied to all rows.
       The band keeps each output's first tap and its 8 coefficients back to back. */
    constexpr uint32_t kBand = 256;
    int32_t taps[kBand][8];
    bool inside[kBand]; /* no tap clamped to the row */
    int8_t coefficients[kBand * 8];
    for (uint32_t from = 0; from < dstWidth; from += kBand)
    {
        const uint32_t n = dstWidth - from < kBand ? dstWidth - from : kBand;
        ResampleBand8_(srcWidth, dstWidth, sets, setCount, from, n, taps, inside, coefficients);
        for (uint32_t r = 0; r < rows; ++r)
        {
            const uint8_t* in = Row_(src, srcStride, r);
            uint8_t* out = Row_(dst, dstStride, r) + from;
            for (uint32_t k = 0; k < n;)
            {
                if (k + 8 <= n && inside[k] && inside[k + 7])
                {
                    ResampleEightSsse3i_(in, taps + k, coefficients + 8 * size_t{k}, out + k, start, count);
                    k += 8;
                    continue;
                }
                const int8_t* c = coefficients + 8 * size_t{k};
                int32_t sum = round;
                for (int t = 0; t < 8; ++t)
                    sum += c[t] * in[taps[k][t]];
                out[k] = ResampleValue_(sum, shift);
                ++k;
            }
        }
    }
}

AVX2_ inline __m256i Load32_(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

/* 16 words to 16 bytes, saturated, in order. */
AVX2_ inline void Store16Words_(uint8_t* p, __m256i words)
{
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}

/* The SSSE3 form 16 outputs a step, the columns past the last 16 through it. The horizontal add
   works within lanes, so each lane holds four outputs of either load: one permute orders them. */
AVX2_ void Resize16To1Avx2i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             uint32_t width, uint32_t height)
{
    const uint32_t sixteens = width & ~15u;
    if (sixteens < width)
        Resize16To1Ssse3i_(src + 4 * size_t{sixteens}, srcStride, dst + sixteens, dstStride, width - sixteens,
                           height);
    const __m256i taps = _mm256_set1_epi32(0x01030301);
    const __m256i three = _mm256_set1_epi16(3), round = _mm256_set1_epi16(32);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* in = Row_(src, srcStride, 4 * int64_t{i});
        uint8_t* out = Row_(dst, dstStride, i);
        for (uint32_t j = 0; j < sixteens; j += 16)
        {
            __m256i h[4];
            for (int a = 0; a < 4; ++a)
            {
                const uint8_t* row = in + a * int64_t{srcStride} + 4 * size_t{j};
                h[a] = _mm256_hadd_epi16(_mm256_maddubs_epi16(Load32_(row), taps),
                                         _mm256_maddubs_epi16(Load32_(row + 32), taps));
            }
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(h[0], h[3]),
                                                 _mm256_mullo_epi16(_mm256_add_epi16(h[1], h[2]), three));
            const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(packed));
        }
    }
}

/* One row's share of 16 outputs: columns 2j - 1 and 2j by one byte multiply-add, 2j + 1 and 2j + 2 by
   another, each with the row's pair of weights. */
AVX2_ inline __m256i LpfRow16_(const uint8_t* in, __m256i first, __m256i second)
{
    return _mm256_add_epi16(_mm256_maddubs_epi16(Load32_(in - 1), first), _mm256_maddubs_epi16(Load32_(in + 1), second));
}

/* The words of 16 outputs from column `at` on of `Outputs` output rows whose source rows are `in`
   (output row q reads rows q * 2 to q * 2 + 3): each source row's two loads serve both output rows
   that read it, with the weights of each. */
template <int Outputs>
AVX2_ inline void LpfWords16_(const uint8_t* const* in, size_t at, __m256i* words)
{
    const __m256i edgeFirst = _mm256_set1_epi16(0x0201), edgeSecond = _mm256_set1_epi16(0x0102);
    const __m256i midFirst = _mm256_set1_epi16(0x0B02), midSecond = _mm256_set1_epi16(0x020B);
    for (int q = 0; q < Outputs; ++q)
        words[q] = _mm256_setzero_si256();
    for (int a = 0; a < 2 * Outputs + 2; ++a)
        for (int q = 0; q < Outputs; ++q)
            if (a >= 2 * q && a < 2 * q + 4)
            {
                const bool mid = a == 2 * q + 1 || a == 2 * q + 2;
                words[q] = _mm256_add_epi16(words[q], LpfRow16_(in[a] + at, mid ? midFirst : edgeFirst,
                                                                mid ? midSecond : edgeSecond));
            }
    /* The rounding shift is one rounding high multiply: ((s >> 5) + 1) >> 1 is (s + 32) >> 6. */
    for (int q = 0; q < Outputs; ++q)
        words[q] = _mm256_mulhrs_epi16(words[q], _mm256_set1_epi16(512));
}

/* Outputs 1 to W - 2 of `Outputs` output rows: 32 a step, then 16, then a last step ending at W - 2. */
template <int Outputs>
AVX2_ void LpfRowsAvx2_(const uint8_t* const* in, uint8_t* const* out, uint32_t width)
{
    __m256i low[Outputs], high[Outputs];
    uint32_t j = 1;
    for (; j + 32 <= width - 1; j += 32)
    {
        LpfWords16_<Outputs>(in, 2 * size_t{j}, low);
        LpfWords16_<Outputs>(in, 2 * size_t{j} + 32, high);
        for (int q = 0; q < Outputs; ++q)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[q] + j),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(low[q], high[q]), 0xD8));
    }
    for (; j + 16 <= width - 1; j += 16)
    {
        LpfWords16_<Outputs>(in, 2 * size_t{j}, low);
        for (int q = 0; q < Outputs; ++q)
            Store16Words_(out[q] + j, low[q]);
    }
    /* The last step ends at output W - 2, rewriting some outputs with the same values. */
    if (j < width - 1)
    {
        LpfWords16_<Outputs>(in, 2 * size_t{width} - 34, low);
        for (int q = 0; q < Outputs; ++q)
            Store16Words_(out[q] + width - 17, low[q]);
    }
}

/* The reducer's SIMD forms four output rows a pass, whose ten source rows are loaded once: `rows` is
   given the count as a constant, the rows and their outputs; with `edges` the end columns of each
   output row come from the scalar sum first. */
template <typename Rows>
inline __attribute__((always_inline)) void LpfRowGroups_(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                                         int32_t dstStride, uint32_t width, uint32_t height,
                                                         ZelBool top, ZelBool bottom, bool edges, Rows rows)
{
    const int64_t sourceRows = 2 * int64_t{height};
    for (uint32_t i = 0; i < height; i += 4)
    {
        const uint32_t outputs = height - i < 4 ? height - i : 4;
        const uint8_t* in[10];
        for (uint32_t a = 0; a < 2 * outputs + 2; ++a)
            in[a] = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 1 + a, sourceRows, top, bottom));
        uint8_t* out[4];
        for (uint32_t q = 0; q < outputs; ++q)
        {
            out[q] = Row_(dst, dstStride, i + q);
            if (edges)
            {
                out[q][0] = LpfResize4To1Edge_(in + 2 * q, 0, 1);
                out[q][width - 1] = LpfResize4To1Edge_(in + 2 * q, 2 * size_t{width} - 1, -1);
            }
        }
        switch (outputs)
        {
        case 4:
            rows(std::integral_constant<int, 4>(), in, out);
            break;
        case 3:
            rows(std::integral_constant<int, 3>(), in, out);
            break;
        case 2:
            rows(std::integral_constant<int, 2>(), in, out);
            break;
        default:
            rows(std::integral_constant<int, 1>(), in, out);
            break;
        }
    }
}

/* Outputs 1 to W - 2 read no clamped column (largest sum 16352); four output rows a pass, whose ten
   source rows are loaded once. */
AVX2_ void LpfResize4To1Avx2i_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               uint32_t width, uint32_t height, ZelBool top, ZelBool bottom)
{
    if (width <= 23)
    {
        LpfResize4To1C_(src, srcStride, dst, dstStride, width, height, top, bottom);
        return;
    }
    LpfRowGroups_(src, srcStride, dst, dstStride, width, height, top, bottom, true,
                  [&](auto n, const uint8_t* const* in, uint8_t* const* out) AVX2_
                  { LpfRowsAvx2_<decltype(n)::value>(in, out, width); });
}

#define AVX512BW_ __attribute__((target("avx2,avx512f,avx512bw")))

AVX512BW_ inline __m512i Load64_(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

/* 64 words to 64 bytes, saturated, in order (the zero-masked permute keeps GCC 12 from warning
   about the plain one's undefined operand). */
AVX512BW_ inline void Store64Words_(uint8_t* p, __m512i low, __m512i high)
{
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    _mm512_storeu_si512(p, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(low, high)));
}

/* The AVX2 row share with 32 outputs. */
AVX512BW_ inline __m512i LpfRow32_(const uint8_t* in, __m512i first, __m512i second)
{
    return _mm512_add_epi16(_mm512_maddubs_epi16(Load64_(in - 1), first), _mm512_maddubs_epi16(Load64_(in + 1), second));
}

/* The words of 32 outputs of the four rows `in` from column `at` on. */
AVX512BW_ inline __m512i LpfWords32_(const uint8_t* const* in, size_t at)
{
    const __m512i edgeFirst = _mm512_set1_epi16(0x0201), edgeSecond = _mm512_set1_epi16(0x0102);
    const __m512i midFirst = _mm512_set1_epi16(0x0B02), midSecond = _mm512_set1_epi16(0x020B);
    const __m512i edges =
        _mm512_add_epi16(LpfRow32_(in[0] + at, edgeFirst, edgeSecond), LpfRow32_(in[3] + at, edgeFirst, edgeSecond));
    const __m512i mids =
        _mm512_add_epi16(LpfRow32_(in[1] + at, midFirst, midSecond), LpfRow32_(in[2] + at, midFirst, midSecond));
    return _mm512_mulhrs_epi16(_mm512_add_epi16(edges, mids), _mm512_set1_epi16(512));
}

/* Outputs 1 to W - 2 of `Outputs` output rows, 64 a step, then a last step ending at W - 2: the
   rows' words are all made before any is stored, so that each source row's loads serve both output
   rows that read it. */
template <int Outputs>
AVX512BW_ void LpfRowsAvx512bw_(const uint8_t* const* in, uint8_t* const* out, uint32_t width)
{
    auto step = [&](uint32_t j) AVX512BW_
    {
        __m512i low[Outputs], high[Outputs];
        for (int q = 0; q < Outputs; ++q)
        {
            low[q] = LpfWords32_(in + 2 * q, 2 * size_t{j});
            high[q] = LpfWords32_(in + 2 * q, 2 * size_t{j} + 64);
        }
        for (int q = 0; q < Outputs; ++q)
            Store64Words_(out[q] + j, low[q], high[q]);
    };
    uint32_t j = 1;
    for (; j + 64 <= width - 1; j += 64)
        step(j);
    /* The last step ends at output W - 2, rewriting some outputs with the same values. */
    if (j < width - 1)
        step(width - 65);
}

/* The AVX2 form with 64 outputs a step, from width 66 on, four output rows a pass. */
AVX512BW_ void LpfResize4To1Avx512bwi_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                       uint32_t width, uint32_t height, ZelBool top, ZelBool bottom)
{
    if (width < 66)
    {
        LpfResize4To1Avx2i_(src, srcStride, dst, dstStride, width, height, top, bottom);
        return;
    }
    LpfRowGroups_(src, srcStride, dst, dstStride, width, height, top, bottom, true,
                  [&](auto n, const uint8_t* const* in, uint8_t* const* out) AVX512BW_
                  { LpfRowsAvx512bw_<decltype(n)::value>(in, out, width); });
}

#define AVX512VNNI_ __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi")))

/* Weights four times the filter's, rounding four times 32: a dword lane's dot products over the four
   rows then total at most 65408 and byte 1 of the lane is the output. */
struct LpfVnniWeights_
{
    __m512i even[2], odd[2], next[2]; /* [0] for the outer rows, [1] for the middle ones */
};

/* The sums of 32 outputs from column `at` on of `Outputs` output rows, whose source rows are `in`
   (output row q reads rows q * 2 to q * 2 + 3), with one 64-byte load per source row (a second load
   2 bytes on costs about as much as the products, since both cross cache lines; adjacent output
   rows share two of their rows): lane k of the load at at - 1 holds all four columns of even output k,
   and columns 1 and 2 of odd output k lie in its bytes 2 and 3; their columns 3 and 4, in the next
   lane's bytes 0 and 1, go to `next` to be moved one lane after the rows are summed. At the row's
   start (`First`), column -1 repeats column 0 without being read. */
template <int Outputs, bool First>
AVX512VNNI_ inline void LpfSums32Vnni_(const uint8_t* const* in, size_t at, const LpfVnniWeights_& w,
                                       __m512i* even, __m512i* odd, __m512i* next)
{
    for (int q = 0; q < Outputs; ++q)
    {
        even[q] = _mm512_set1_epi32(128);
        odd[q] = even[q];
        next[q] = _mm512_setzero_si512();
    }
    for (int a = 0; a < 2 * Outputs + 2; ++a)
    {
        const __m512i x = First ? _mm512_mask_loadu_epi8(_mm512_set1_epi8(static_cast<char>(in[a][0])),
                                                         ~uint64_t{1}, in[a] - 1)
                                : Load64_(in[a] + at - 1);
        for (int q = 0; q < Outputs; ++q)
            if (a >= 2 * q && a < 2 * q + 4)
            {
                const int m = a == 2 * q + 1 || a == 2 * q + 2;
                even[q] = _mm512_dpbusd_epi32(even[q], x, w.even[m]);
                odd[q] = _mm512_dpbusd_epi32(odd[q], x, w.odd[m]);
                next[q] = _mm512_dpbusd_epi32(next[q], x, w.next[m]);
            }
    }
}

/* Lane 0 of the `next` sums of the 32 outputs after column `at` of output row q, for the last 32 of
   the row; at the row's end (`last`, column 2W - 1) the column beyond repeats it. */
AVX512VNNI_ inline __m512i LpfNextLaneVnni_(const uint8_t* const* in, int q, size_t at, bool last,
                                            const LpfVnniWeights_& w)
{
    __m512i next = _mm512_setzero_si512();
    for (int a = 0; a < 4; ++a)
    {
        const uint8_t* x = in[2 * q + a] + at + 63;
        const __m512i lane = last ? _mm512_set1_epi8(static_cast<char>(*x)) : _mm512_maskz_loadu_epi8(0x3, x);
        next = _mm512_dpbusd_epi32(next, lane, w.next[a == 1 || a == 2]);
    }
    return next;
}

/* 32 outputs from their sums and the lane after them; one byte permute interleaves even and odd (the
   zero-masked lane move and extract, like the permute in Store64Words_, keep GCC 12 from warning
   about the plain forms' undefined operands). */
AVX512VNNI_ inline void LpfStore32Vnni_(uint8_t* out, __m512i even, __m512i odd, __m512i next, __m512i after,
                                        __m512i order)
{
    odd = _mm512_add_epi32(odd, _mm512_maskz_alignr_epi32(0xFFFF, after, next, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm512_maskz_extracti64x4_epi64(0xF, _mm512_permutex2var_epi8(even, order, odd), 0));
}

/* The whole of `Outputs` output rows; each step's odd outputs wait for the next step's `next` sums. */
template <int Outputs>
AVX512VNNI_ void LpfRowsVnni_(const uint8_t* const* in, uint8_t* const* out, uint32_t width,
                              const LpfVnniWeights_& w, __m512i order)
{
    __m512i even[Outputs], odd[Outputs], next[Outputs];
    uint32_t j = 0;
    LpfSums32Vnni_<Outputs, true>(in, 0, w, even, odd, next);
    for (; j + 64 <= width; j += 32)
    {
        __m512i even2[Outputs], odd2[Outputs], next2[Outputs];
        LpfSums32Vnni_<Outputs, false>(in, 2 * size_t{j} + 64, w, even2, odd2, next2);
        for (int q = 0; q < Outputs; ++q)
        {
            LpfStore32Vnni_(out[q] + j, even[q], odd[q], next[q], next2[q], order);
            even[q] = even2[q], odd[q] = odd2[q], next[q] = next2[q];
        }
    }
    const bool last = j + 32 == width;
    for (int q = 0; q < Outputs; ++q)
        LpfStore32Vnni_(out[q] + j, even[q], odd[q], next[q], LpfNextLaneVnni_(in, q, 2 * size_t{j}, last, w),
                        order);
    /* The last step ends at output W - 1, rewriting some outputs with the same values. */
    if (!last)
    {
        const size_t at = 2 * size_t{width} - 64;
        LpfSums32Vnni_<Outputs, false>(in, at, w, even, odd, next);
        for (int q = 0; q < Outputs; ++q)
            LpfStore32Vnni_(out[q] + width - 32, even[q], odd[q], next[q],
                            LpfNextLaneVnni_(in, q, at, true, w), order);
    }
}

/* The AVX-512 BW form with the products summed by dot products, 32 outputs a step, four output rows
   a pass (10 source rows loaded once rather than 16), from width 66 on. */
AVX512VNNI_ void LpfResize4To1Avx512vnnii_(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                           int32_t dstStride, uint32_t width, uint32_t height, ZelBool top,
                                           ZelBool bottom)
{
    if (width < 66)
    {
        LpfResize4To1Avx2i_(src, srcStride, dst, dstStride, width, height, top, bottom);
        return;
    }
    const LpfVnniWeights_ w = {{_mm512_set1_epi32(0x04080804), _mm512_set1_epi32(0x082C2C08)},
                               {_mm512_set1_epi32(0x08040000), _mm512_set1_epi32(0x2C080000)},
                               {_mm512_set1_epi32(0x00000408), _mm512_set1_epi32(0x0000082C)}};
    alignas(64) uint8_t picks[64];
    for (int m = 0; m < 64; ++m)
        picks[m] = static_cast<uint8_t>((m % 2) * 64 + 4 * ((m % 32) / 2) + 1);
    const __m512i order = _mm512_load_si512(picks);
    LpfRowGroups_(src, srcStride, dst, dstStride, width, height, top, bottom, false,
                  [&](auto n, const uint8_t* const* in, uint8_t* const* out) AVX512VNNI_
                  { LpfRowsVnni_<decltype(n)::value>(in, out, width, w, order); });
}

/* 32 columns a step over `Pairs` pairs of rows: each pair interleaved so that one byte multiply-add
   applies two taps (a pair's sum stays within 16 bits under the tap bounds above, whichever two taps
   make the pair). */
template <int Pairs>
AVX2_ uint32_t ResamplePairsAvx2i_(const uint8_t* const* rows, const int8_t* weights, uint8_t* out,
                                   uint32_t rowLength, int32_t round, int32_t shift, const uint8_t* ahead)
{
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i start = _mm256_set1_epi16(static_cast<int16_t>(round));
    __m256i pairs[Pairs];
    for (int t = 0; t < Pairs; ++t)
        pairs[t] = _mm256_set1_epi16(
            static_cast<int16_t>((weights[2 * t] & 0xFF) | (weights[2 * t + 1] & 0xFF) << 8));
    uint32_t x = 0;
    for (; x + 32 <= rowLength; x += 32)
    {
        /* As in the AVX-512 BW form, the row the next output rows read first, a cache line every
           other step. */
        if (x % 64 == 0)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        __m256i low = start, high = start;
        for (int t = 0; t < Pairs; ++t)
        {
            const __m256i a = Load32_(rows[2 * t] + x), b = Load32_(rows[2 * t + 1] + x);
            low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[t]));
            high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[t]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_packus_epi16(_mm256_sra_epi16(low, count), _mm256_sra_epi16(high, count)));
    }
    return x;
}

/* One vertical output row. A zero tap adds nothing to the 16-bit sum, so only the other taps are
   paired: phases of short filters (zero end taps) then cost a pair or two less. The rest of the row
   is the SSSE3 row. */
template <int Taps>
AVX2_ void ResampleRowAvx2i_(const uint8_t* const* in, uint8_t* out, uint32_t rowLength, const int8_t* c,
                             int32_t round, int32_t shift, const uint8_t* ahead)
{
    const uint8_t* rows[10];
    int8_t weights[10];
    int used = 0;
    for (int t = 0; t < Taps; ++t)
        if (c[t] != 0)
            rows[used] = in[t], weights[used++] = c[t];
    while (used == 0 || used % 2 != 0)
        rows[used] = in[0], weights[used++] = 0;
    uint32_t x = 0;
    switch (used / 2)
    {
    case 1:
        x = ResamplePairsAvx2i_<1>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    case 2:
        x = ResamplePairsAvx2i_<2>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    case 3:
        x = ResamplePairsAvx2i_<3>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    default:
        x = ResamplePairsAvx2i_<4>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    }
    if (x < rowLength)
    {
        const uint8_t* rest[Taps];
        for (int t = 0; t < Taps; ++t)
            rest[t] = in[t] + x;
        ResampleRowSsse3i_<Taps>(rest, out + x, rowLength - x, c, round, shift);
    }
}

template <int Taps>
AVX2_ void ResampleVerticalAvx2i_(const uint8_t* src, int32_t srcStride, uint32_t rowLength, uint32_t srcRows,
                                  uint8_t* dst, int32_t dstStride, uint32_t dstRows, const int8_t* sets,
                                  uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (rowLength < 32 || srcRows == 0 || setCount == 0)
    {
        ResampleVerticalSsse3i_<Taps>(src, srcStride, rowLength, srcRows, dst, dstStride, dstRows, sets,
                                      setCount, rounding, shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    ResampleWalk_<Taps>(srcRows, dstRows, sets, setCount,
                        [&](uint32_t k, const int64_t* taps, const int8_t* c)
                        {
                            const uint8_t* in[Taps];
                            for (int t = 0; t < Taps; ++t)
                                in[t] = Row_(src, srcStride, taps[t]);
                            const int64_t ahead =
                                taps[Taps - 1] + 1 < srcRows ? taps[Taps - 1] + 1 : srcRows - 1;
                            ResampleRowAvx2i_<Taps>(in, Row_(dst, dstStride, k), rowLength, c, round, shift,
                                                    Row_(src, srcStride, ahead));
                        });
}

/* 64 columns from x on over `Pairs` pairs of rows, as the AVX2 pairs. */
template <int Pairs>
AVX512BW_ inline void ResampleStepAvx512bwi_(const uint8_t* const* in, const __m512i* pairs, uint8_t* out,
                                             size_t x, __m512i start, __m128i count, const uint8_t* ahead)
{
    _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    __m512i low = start, high = start;
#pragma GCC unroll 4
    for (int t = 0; t < Pairs; ++t)
    {
        const __m512i a = Load64_(in[2 * t] + x), b = Load64_(in[2 * t + 1] + x);
        low = _mm512_add_epi16(low, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), pairs[t]));
        high = _mm512_add_epi16(high, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), pairs[t]));
    }
    _mm512_storeu_si512(out + x, _mm512_packus_epi16(_mm512_sra_epi16(low, count), _mm512_sra_epi16(high, count)));
}

/* A whole row of at least 64 columns. A 64-byte load across two cache lines costs about as much as
   two, so the steps start at the first row's 64-byte boundaries; one step before them and one
   ending at the row's end cover the rest, rewriting some columns with the same values. Each step
   also asks for the same columns of the row `ahead`, which the next output rows read first: the
   rows this one shares with them are in the first-level cache already, and the new one would
   otherwise arrive only when its loads wait for it. */
template <int Pairs>
AVX512BW_ void ResamplePairsAvx512bwi_(const uint8_t* const* rows, const int8_t* weights, uint8_t* out,
                                       uint32_t rowLength, int32_t round, int32_t shift, const uint8_t* ahead)
{
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m512i start = _mm512_set1_epi16(static_cast<int16_t>(round));
    __m512i pairs[Pairs];
    for (int t = 0; t < Pairs; ++t)
        pairs[t] = _mm512_set1_epi16(
            static_cast<int16_t>((weights[2 * t] & 0xFF) | (weights[2 * t + 1] & 0xFF) << 8));
    const uint8_t* in[2 * Pairs];
    for (int t = 0; t < 2 * Pairs; ++t)
        in[t] = rows[t];
    size_t x = -reinterpret_cast<uintptr_t>(in[0]) & 63;
    if (x != 0)
        ResampleStepAvx512bwi_<Pairs>(in, pairs, out, 0, start, count, ahead);
    for (; x + 64 <= rowLength; x += 64)
        ResampleStepAvx512bwi_<Pairs>(in, pairs, out, x, start, count, ahead);
    if (x < rowLength)
        ResampleStepAvx512bwi_<Pairs>(in, pairs, out, rowLength - 64, start, count, ahead);
}

/* The AVX2 row with 64 columns a step, for rows of at least 64. */
template <int Taps>
AVX512BW_ void ResampleRowAvx512bwi_(const uint8_t* const* in, uint8_t* out, uint32_t rowLength,
                                     const int8_t* c, int32_t round, int32_t shift, const uint8_t* ahead)
{
    const uint8_t* rows[10];
    int8_t weights[10];
    int used = 0;
    for (int t = 0; t < Taps; ++t)
        if (c[t] != 0)
            rows[used] = in[t], weights[used++] = c[t];
    while (used == 0 || used % 2 != 0)
        rows[used] = in[0], weights[used++] = 0;
    switch (used / 2)
    {
    case 1:
        ResamplePairsAvx512bwi_<1>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    case 2:
        ResamplePairsAvx512bwi_<2>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    case 3:
        ResamplePairsAvx512bwi_<3>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    default:
        ResamplePairsAvx512bwi_<4>(rows, weights, out, rowLength, round, shift, ahead);
        break;
    }
}

template <int Taps>
AVX512BW_ void ResampleVerticalAvx512bwi_(const uint8_t* src, int32_t srcStride, uint32_t rowLength,
                                          uint32_t srcRows, uint8_t* dst, int32_t dstStride, uint32_t dstRows,
                                          const int8_t* sets, uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (rowLength < 64 || srcRows == 0 || setCount == 0)
    {
        ResampleVerticalAvx2i_<Taps>(src, srcStride, rowLength, srcRows, dst, dstStride, dstRows, sets, setCount,
                                     rounding, shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    ResampleWalk_<Taps>(srcRows, dstRows, sets, setCount,
                        [&](uint32_t k, const int64_t* taps, const int8_t* c)
                        {
                            const uint8_t* in[Taps];
                            for (int t = 0; t < Taps; ++t)
                                in[t] = Row_(src, srcStride, taps[t]);
                            const int64_t ahead =
                                taps[Taps - 1] + 1 < srcRows ? taps[Taps - 1] + 1 : srcRows - 1;
                            ResampleRowAvx512bwi_<Taps>(in, Row_(dst, dstStride, k), rowLength, c, round,
                                                        shift, Row_(src, srcStride, ahead));
                        });
}

/* A group of kOutputs outputs of the horizontal SIMD forms, in halves of 8: whether every half's
   taps lie within one load of its first (fast), and where each half's load starts. */
template <uint32_t kOutputs>
struct ResampleGroup_
{
    bool fast;
    int32_t base[kOutputs / 8];
};

/* Lays out a band's groups once for all its rows: per half of 8 outputs, the byte shuffles that
   gather tap pairs 0-1 and 2-3 from one load (4 bytes on for 4-7) and the pairs' coefficients. */
template <uint32_t kOutputs>
static void LayOutResampleGroups_(uint32_t srcWidth, uint32_t n, const int32_t (*taps)[8], const bool* inside,
                                  const int8_t* coefficients, ResampleGroup_<kOutputs>* groups,
                                  uint8_t (*shuffles)[2][2 * kOutputs], int8_t (*pairs)[4][2 * kOutputs])
{
    for (uint32_t g = 0; kOutputs * g < n; ++g)
    {
        const uint32_t k0 = kOutputs * g;
        ResampleGroup_<kOutputs>& group = groups[g];
        group.fast = k0 + kOutputs <= n;
        for (uint32_t m = 0; group.fast && m < kOutputs; ++m)
            group.fast = inside[k0 + m];
        for (uint32_t h = 0; group.fast && h < kOutputs / 8; ++h)
        {
            const int32_t base = taps[k0 + 8 * h][0];
            group.base[h] = base;
            group.fast = int64_t{base} + 20 <= int64_t{srcWidth} && taps[k0 + 8 * h + 7][0] - base <= 12;
            for (uint32_t m = 0; group.fast && m < 8; ++m)
            {
                const uint32_t k = k0 + 8 * h + m;
                const uint8_t offset = static_cast<uint8_t>(taps[k][0] - base);
                for (int b = 0; b < 2; ++b)
                {
                    shuffles[g][0][16 * h + 2 * m + b] = static_cast<uint8_t>(offset + b);
                    shuffles[g][1][16 * h + 2 * m + b] = static_cast<uint8_t>(offset + 2 + b);
                    for (int p = 0; p < 4; ++p)
                        pairs[g][p][16 * h + 2 * m + b] = coefficients[8 * k + 2 * p + b];
                }
            }
        }
    }
}

/* The SSSE3 horizontal form with 16 outputs a step where it can: in each half of 8 outputs every
   first tap lies within 12 bytes of the half's first, so that one 16-byte load holds taps 0 to 3 of
   all 8 and a load 4 bytes on holds taps 4 to 7. Each tap pair is then one byte shuffle and one byte
   multiply-add for 16 outputs; shuffles and coefficients are laid out once per band. */
AVX2_ void ResampleHorizontalAvx2i_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows,
                                    uint8_t* dst, int32_t dstStride, uint32_t dstWidth, const int8_t* sets,
                                    uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (srcWidth < 8 || dstWidth < 64 || setCount == 0)
    {
        ResampleHorizontalSsse3i_(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, sets, setCount,
                                  rounding, shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    const __m128i start = _mm_set1_epi16(static_cast<int16_t>(round)), count = _mm_cvtsi32_si128(shift);
    const __m256i start16 = _mm256_set1_epi16(static_cast<int16_t>(round));
    constexpr uint32_t kBand = 256, kGroups = kBand / 16;
    int32_t taps[kBand][8];
    bool inside[kBand];
    int8_t coefficients[kBand * 8];
    ResampleGroup_<16> groups[kGroups];
    alignas(32) uint8_t shuffles[kGroups][2][32];
    alignas(32) int8_t pairs[kGroups][4][32];
    for (uint32_t from = 0; from < dstWidth; from += kBand)
    {
        const uint32_t n = dstWidth - from < kBand ? dstWidth - from : kBand;
        ResampleBand8_(srcWidth, dstWidth, sets, setCount, from, n, taps, inside, coefficients);
        LayOutResampleGroups_<16>(srcWidth, n, taps, inside, coefficients, groups, shuffles, pairs);
        for (uint32_t r = 0; r < rows; ++r)
        {
            const uint8_t* in = Row_(src, srcStride, r);
            uint8_t* out = Row_(dst, dstStride, r) + from;
            for (uint32_t k = 0; k < n;)
            {
                if (k % 16 == 0 && groups[k / 16].fast)
                {
                    const uint32_t g = k / 16;
                    const uint8_t* low = in + groups[g].base[0];
                    const uint8_t* high = in + groups[g].base[1];
                    const __m256i first =
                        _mm256_inserti128_si256(_mm256_castsi128_si256(Load_(low)), Load_(high), 1);
                    const __m256i second =
                        _mm256_inserti128_si256(_mm256_castsi128_si256(Load_(low + 4)), Load_(high + 4), 1);
                    const __m256i near = Load32_(shuffles[g][0]), far = Load32_(shuffles[g][1]);
                    const __m256i* c = reinterpret_cast<const __m256i*>(pairs[g]);
                    const __m256i sum = _mm256_add_epi16(
                        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(first, near), c[0]),
                                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(first, far), c[1])),
                        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(second, near), c[2]),
                                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(second, far), c[3])));
                    Store16Words_(out + k, _mm256_sra_epi16(_mm256_add_epi16(sum, start16), count));
                    k += 16;
                    continue;
                }
                /* 8 at a time up to a group that takes 16, then one at a time into it. */
                const uint32_t next = (k / 16 + 1) * 16;
                const bool crosses = k + 8 > next && next < n && groups[next / 16].fast;
                if (!crosses && k + 8 <= n && inside[k] && inside[k + 7])
                {
                    ResampleEightSsse3i_(in, taps + k, coefficients + 8 * size_t{k}, out + k, start, count);
                    k += 8;
                    continue;
                }
                const int8_t* c = coefficients + 8 * size_t{k};
                int32_t sum = round;
                for (int t = 0; t < 8; ++t)
                    sum += c[t] * in[taps[k][t]];
                out[k] = ResampleValue_(sum, shift);
                ++k;
            }
        }
    }
}

/* The AVX-512 BW horizontal form with 32 outputs a step: four quarters of 8 outputs, each from its own
   16-byte loads, in the four 128-bit lanes. Groups of 32 that cannot take the step go 8 or 1 at a
   time as in the SSSE3 form. */
AVX512BW_ void ResampleHorizontalAvx512bwi_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows,
                                            uint8_t* dst, int32_t dstStride, uint32_t dstWidth, const int8_t* sets,
                                            uint32_t setCount, int32_t rounding, int32_t shift)
{
    if (srcWidth < 8 || dstWidth < 64 || setCount == 0)
    {
        ResampleHorizontalAvx2i_(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, sets, setCount, rounding,
                                 shift);
        return;
    }
    const int32_t round = static_cast<int16_t>(rounding);
    const __m128i start = _mm_set1_epi16(static_cast<int16_t>(round)), count = _mm_cvtsi32_si128(shift);
    const __m512i start32 = _mm512_set1_epi16(static_cast<int16_t>(round));
    constexpr uint32_t kBand = 256, kGroups = kBand / 32;
    int32_t taps[kBand][8];
    bool inside[kBand];
    int8_t coefficients[kBand * 8];
    ResampleGroup_<32> groups[kGroups];
    alignas(64) uint8_t shuffles[kGroups][2][64];
    alignas(64) int8_t pairs[kGroups][4][64];
    for (uint32_t from = 0; from < dstWidth; from += kBand)
    {
        const uint32_t n = dstWidth - from < kBand ? dstWidth - from : kBand;
        ResampleBand8_(srcWidth, dstWidth, sets, setCount, from, n, taps, inside, coefficients);
        LayOutResampleGroups_<32>(srcWidth, n, taps, inside, coefficients, groups, shuffles, pairs);
        for (uint32_t r = 0; r < rows; ++r)
        {
            const uint8_t* in = Row_(src, srcStride, r);
            uint8_t* out = Row_(dst, dstStride, r) + from;
            for (uint32_t g = 0; 32 * g < n; ++g)
            {
                const uint32_t k0 = 32 * g;
                if (groups[g].fast)
                {
                    const int32_t* base = groups[g].base;
                    const __m512i first = _mm512_inserti32x4(
                        _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(Load_(in + base[0])),
                                                              Load_(in + base[1]), 1),
                                           Load_(in + base[2]), 2),
                        Load_(in + base[3]), 3);
                    const __m512i second = _mm512_inserti32x4(
                        _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(Load_(in + base[0] + 4)),
                                                              Load_(in + base[1] + 4), 1),
                                           Load_(in + base[2] + 4), 2),
                        Load_(in + base[3] + 4), 3);
                    const __m512i near = _mm512_load_si512(shuffles[g][0]), far = _mm512_load_si512(shuffles[g][1]);
                    const __m512i* c = reinterpret_cast<const __m512i*>(pairs[g]);
                    const __m512i sum = _mm512_add_epi16(
                        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(first, near), c[0]),
                                         _mm512_maddubs_epi16(_mm512_shuffle_epi8(first, far), c[1])),
                        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(second, near), c[2]),
                                         _mm512_maddubs_epi16(_mm512_shuffle_epi8(second, far), c[3])));
                    const __m512i words = _mm512_sra_epi16(_mm512_add_epi16(sum, start32), count);
                    /* Saturated as the packs do: negative words to 0, then above 255 to 255. */
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k0),
                                        _mm512_maskz_cvtusepi16_epi8(0xFFFFFFFFu,
                                                                     _mm512_max_epi16(words, _mm512_setzero_si512())));
                    continue;
                }
                const uint32_t end = k0 + 32 < n ? k0 + 32 : n;
                for (uint32_t k = k0; k < end;)
                {
                    if (k + 8 <= end && inside[k] && inside[k + 7])
                    {
                        ResampleEightSsse3i_(in, taps + k, coefficients + 8 * size_t{k}, out + k, start, count);
                        k += 8;
                        continue;
                    }
                    const int8_t* cs = coefficients + 8 * size_t{k};
                    int32_t s = round;
                    for (int t = 0; t < 8; ++t)
                        s += cs[t] * in[taps[k][t]];
                    out[k] = ResampleValue_(s, shift);
                    ++k;
                }
            }
        }
    }
}

/* Middle rows filter their inner columns 8 at a time (largest sum 4088); everything else is the
   portable row. */
SSE2_ void Lpf3x3Sse2i_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                        int32_t dstStride, ZelBool top, ZelBool bottom)
{
    if (width <= 8 || height < 2)
    {
        Lpf3x3C_(src, srcStride, width, height, dst, dstStride, top, bottom);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t y = 0; y < height; ++y)
    {
        const bool hasAbove = y > 0 || top, hasBelow = y + 1 < height || bottom;
        const uint8_t* mid = Row_(src, srcStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        uint32_t x = 1;
        if (hasAbove && hasBelow)
            for (; x + 8 <= width - 1; x += 8)
            {
                __m128i sum = _mm_set1_epi16(8);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                                mid + dy * int64_t{srcStride} + x + dx)),
                                                            zero);
                        sum = _mm_add_epi16(sum, dy == 0 && dx == 0 ? _mm_slli_epi16(v, 3) : v);
                    }
                Store8_(out + x, _mm_srli_epi16(sum, 4));
            }
        Lpf3x3Row_(mid, srcStride, out, width, hasAbove, hasBelow, 0, 1);
        Lpf3x3Row_(mid, srcStride, out, width, hasAbove, hasBelow, x, width);
    }
}

/* 8 samples a step where the whole row band is filtered (largest sum 65408, unsigned). */
SSE2_ void Lpf5x5Sse2i_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                        int32_t dstStride, uint8_t* scratch, ZelBool left, ZelBool right, ZelBool top,
                        ZelBool bottom, int32_t strength)
{
    if (height < 2)
    {
        Lpf5x5C_(src, srcStride, width, height, dst, dstStride, scratch, left, right, top, bottom, strength);
        return;
    }
    const int32_t f = Lpf5x5Strength_(strength);
    const __m128i centreWeight = _mm_set1_epi16(static_cast<int16_t>(256 - 25 * f));
    const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(f)), zero = _mm_setzero_si128();
    const uint32_t from = left ? 0 : 2, to = right ? width : (width >= 2 ? width - 2 : 0);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = Row_(src, srcStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        const bool keepRow = (y < 2 && !top) || (y + 2 >= height && !bottom);
        for (uint32_t x = 0; x < width;)
        {
            if (!keepRow && x >= from && x + 8 <= to)
            {
                __m128i sum = zero;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        sum = _mm_add_epi16(
                            sum, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                       row + dy * int64_t{srcStride} + x + dx)),
                                                   zero));
                const __m128i c =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)), zero);
                const __m128i v = _mm_add_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(c, centreWeight), _mm_mullo_epi16(sum, weight)),
                    _mm_set1_epi16(128));
                Store8_(out + x, _mm_srli_epi16(v, 8));
                x += 8;
                continue;
            }
            const bool keep = keepRow || x < from || x >= to;
            out[x] = keep ? row[x] : Lpf5x5Sample_(row + x, srcStride, f);
            ++x;
        }
    }
}

/* The inner samples of a filtered row, 8 at a time (largest sum 4088); the rest as the portable form. */
SSE2_ void Lpf3x3WholeFrameSse2_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height,
                                 uint8_t* dst, int32_t dstStride, ZelBool top, ZelBool bottom)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* mid = Row_(src, srcStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        if ((y == 0 && !top) || (y + 1 == height && !bottom))
        {
            memmove(out, mid, width);
            continue;
        }
        if (width == 0)
            continue;
        const uint8_t* up = mid - srcStride;
        const uint8_t* down = mid + srcStride;
        out[0] = mid[0];
        out[width - 1] = mid[width - 1];
        uint32_t x = 1;
        for (; x + 8 <= width - 1; x += 8)
        {
            __m128i sum = _mm_set1_epi16(8);
            for (const uint8_t* row : {up, mid, down})
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const __m128i v = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x + dx)), zero);
                    sum = _mm_add_epi16(sum, row == mid && dx == 0 ? _mm_slli_epi16(v, 3) : v);
                }
            Store8_(out + x, _mm_srli_epi16(sum, 4));
        }
        for (; x + 1 < width; ++x)
            out[x] = static_cast<uint8_t>((8 * mid[x] + up[x - 1] + up[x] + up[x + 1] + mid[x - 1] +
                                           mid[x + 1] + down[x - 1] + down[x] + down[x + 1] + 8) >>
                                          4);
    }
}

/* Laplacians of the low-passed plane lie in -2040..2040, so they, their shifted values and the sums with
   the source all fit 16-bit lanes; the final pack clamps to 0..255. */
SSE2_ void SharpenSse2_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* tmp,
                        int32_t tmpStride, uint8_t* dst, int32_t dstStride, int32_t shift)
{
    if (shift < 0 || shift > 15)
    {
        SharpenC_(src, srcStride, width, height, tmp, tmpStride, dst, dstStride, shift);
        return;
    }
    if (height < 2 || width == 0)
        return;
    Lpf3x3WholeFrameSse2_(src, srcStride, width, height, tmp, tmpStride, ZEL_FALSE, ZEL_FALSE);
    if (src != dst)
    {
        memmove(dst, src, width);
        memmove(Row_(dst, dstStride, height - 1), Row_(src, srcStride, height - 1), width);
    }
    const __m128i zero = _mm_setzero_si128(), count = _mm_cvtsi32_si128(shift);
    auto load = [zero](const uint8_t* p)
    { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    for (uint32_t y = 1; y + 1 < height; ++y)
    {
        const uint8_t* in = Row_(src, srcStride, y);
        const uint8_t* l = Row_(tmp, tmpStride, y);
        const uint8_t* up = l - tmpStride;
        const uint8_t* down = l + tmpStride;
        uint8_t* out = Row_(dst, dstStride, y);
        const uint8_t first = in[0], lastSample = in[width - 1];
        uint32_t x = 1;
        for (; x + 8 <= width - 1; x += 8)
        {
            __m128i ring = _mm_add_epi16(_mm_add_epi16(load(up + x - 1), load(up + x)), load(up + x + 1));
            ring = _mm_add_epi16(ring, _mm_add_epi16(load(l + x - 1), load(l + x + 1)));
            ring = _mm_add_epi16(
                ring, _mm_add_epi16(_mm_add_epi16(load(down + x - 1), load(down + x)), load(down + x + 1)));
            const __m128i lap = _mm_sub_epi16(_mm_slli_epi16(load(l + x), 3), ring);
            /* The row may be the source row itself: every sample is read before its step stores. */
            const __m128i value = _mm_add_epi16(_mm_sra_epi16(lap, count), load(in + x));
            Store8_(out + x, value);
        }
        for (; x + 1 < width; ++x)
        {
            const int32_t lap = 8 * l[x] - (up[x - 1] + up[x] + up[x + 1] + l[x - 1] + l[x + 1] +
                                            down[x - 1] + down[x] + down[x + 1]);
            out[x] = Clip_((lap >> shift) + in[x]);
        }
        out[0] = first;
        out[width - 1] = lastSample;
    }
}

/* Eight 4x4 blocks a step: each block's four bytes of a row form a 32-bit lane, split into its four
   columns, so that every output of the 3x3 block is one vector of the eight blocks (largest sum
   65408, unsigned 16-bit); the outputs are then laid back three to a block. */
SSE2_ void Resize16To9Sse2_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            uint32_t width, uint32_t height)
{
    const __m128i byteMask = _mm_set1_epi32(0xFF), round = _mm_set1_epi16(128), two = _mm_set1_epi16(2);
    const uint32_t blocks = width / 3;
    for (uint32_t bi = 0; bi < height / 3; ++bi)
    {
        const uint8_t* r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = Row_(src, srcStride, 4 * int64_t{bi} + i);
        uint8_t* o[3];
        for (int i = 0; i < 3; ++i)
            o[i] = Row_(dst, dstStride, 3 * int64_t{bi} + i);
        uint32_t bj = 0;
        for (; bj + 8 <= blocks; bj += 8)
        {
            __m128i c[4][4]; /* row, column: the eight blocks' samples as words */
            for (int i = 0; i < 4; ++i)
            {
                const __m128i lo = Load_(r[i] + 4 * size_t{bj}), hi = Load_(r[i] + 4 * size_t{bj} + 16);
                for (int k = 0; k < 4; ++k)
                    c[i][k] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8 * k), byteMask),
                                              _mm_and_si128(_mm_srli_epi32(hi, 8 * k), byteMask));
            }
            auto mul = [](__m128i v, int w)
            { return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(w))); };
            auto corner = [&](int edge, int inner, int col, int step)
            {
                __m128i s = _mm_add_epi16(mul(c[edge][col], 177), mul(c[edge][col + step], 36));
                s = _mm_add_epi16(s, _mm_add_epi16(mul(c[inner][col], 36), mul(c[inner][col + step], 7)));
                return _mm_srli_epi16(_mm_add_epi16(s, round), 8);
            };
            auto side = [&](__m128i outer, __m128i innerSum) {
                return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(mul(outer, 107), mul(innerSum, 21)), round),
                                      8);
            };
            const __m128i centre = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c[1][1], c[1][2]), _mm_add_epi16(c[2][1], c[2][2])),
                              two),
                2);
            const __m128i out[3][3] = {
                {corner(0, 1, 0, 1), side(_mm_add_epi16(c[0][1], c[0][2]), _mm_add_epi16(c[1][1], c[1][2])),
                 corner(0, 1, 3, -1)},
                {side(_mm_add_epi16(c[1][0], c[2][0]), _mm_add_epi16(c[1][1], c[2][1])), centre,
                 side(_mm_add_epi16(c[1][3], c[2][3]), _mm_add_epi16(c[1][2], c[2][2]))},
                {corner(3, 2, 0, 1), side(_mm_add_epi16(c[3][1], c[3][2]), _mm_add_epi16(c[2][1], c[2][2])),
                 corner(3, 2, 3, -1)}};
            for (int i = 0; i < 3; ++i)
            {
                alignas(16) uint8_t column[3][16];
                for (int k = 0; k < 3; ++k)
                    _mm_store_si128(reinterpret_cast<__m128i*>(column[k]),
                                    _mm_packus_epi16(out[i][k], out[i][k]));
                uint8_t* row = o[i] + 3 * size_t{bj};
                for (int b = 0; b < 8; ++b)
                    for (int k = 0; k < 3; ++k)
                        row[3 * b + k] = column[k][b];
            }
        }
        if (bj < blocks)
            Resize16To9C_(r[0] + 4 * size_t{bj}, srcStride, o[0] + 3 * size_t{bj}, dstStride,
                          3 * (blocks - bj), 3);
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_RESIZE)

void ZelResampleGeneralHorizontal4_(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows,
                                    uint8_t* dst, int32_t dstStride, uint32_t dstWidth, const int8_t* sets,
                                    uint32_t setCount, int32_t rounding, int32_t shift)
{
    ResampleHorizontalC_<4>(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, sets, setCount, rounding, shift);
}

void ZelResizeBlk9To4_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                       uint32_t height)
{
    for (uint32_t bi = 0; bi < height / 2; ++bi)
        for (uint32_t bj = 0; bj < width / 2; ++bj)
        {
            const uint8_t* t = Row_(src, srcStride, 3 * int64_t{bi}) + 3 * size_t{bj};
            const uint8_t* m = t + srcStride;
            const uint8_t* b = m + srcStride;
            uint8_t* o = Row_(dst, dstStride, 2 * int64_t{bi}) + 2 * size_t{bj};
            o[0] = static_cast<uint8_t>((32 * t[0] + 12 * t[1] + 12 * m[0] + 8 * m[1] + 32) >> 6);
            o[1] = static_cast<uint8_t>((32 * t[1] + 12 * t[2] + 12 * m[1] + 8 * m[2] + 32) >> 6);
            o[dstStride] = static_cast<uint8_t>((32 * b[1] + 12 * b[0] + 12 * m[1] + 8 * m[0] + 32) >> 6);
            o[dstStride + 1] = static_cast<uint8_t>((32 * b[2] + 12 * b[1] + 12 * m[2] + 8 * m[1] + 32) >> 6);
        }
}

void ZelAverageWxH_(const uint8_t* a, int32_t strideA, const uint8_t* b, int32_t strideB, uint8_t* dst,
                    int32_t dstStride, uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* ra = Row_(a, strideA, y);
        const uint8_t* rb = Row_(b, strideB, y);
        uint8_t* out = Row_(dst, dstStride, y);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((ra[x] + rb[x] + 1) >> 1);
    }
}
