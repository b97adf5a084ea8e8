#include "Zel/Video/Common/ZelVideoResizeKernels.h"

#include <stddef.h>
#include <string.h>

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

void LpfResize4To1C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                     uint32_t height, ZelBool top, ZelBool bottom)
{
    static constexpr int32_t kWeights[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
    const int64_t rows = 2 * int64_t{height}, cols = 2 * int64_t{width};
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
        {
            int32_t sum = 32;
            for (int a = 0; a < 4; ++a)
            {
                const uint8_t* in = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 1 + a, rows, top, bottom));
                for (int b = 0; b < 4; ++b)
                    sum += kWeights[a][b] * in[Clamp_(2 * int64_t{j} - 1 + b, 0, cols - 1)];
            }
            Row_(dst, dstStride, i)[j] = static_cast<uint8_t>(sum >> 6);
        }
}

void LpfResize4To1Phase0C_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                           uint32_t height, ZelBool top, ZelBool bottom)
{
    static constexpr int32_t kWeights[5] = {1, 4, 6, 4, 1};
    const int64_t rows = 2 * int64_t{height}, cols = 2 * int64_t{width};
    const bool small = width < 4 || height < 4;
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
        {
            if (small)
            {
                Row_(dst, dstStride, i)[j] = Row_(src, srcStride, 2 * int64_t{i})[2 * j];
                continue;
            }
            int32_t sum = 128;
            for (int a = 0; a < 5; ++a)
            {
                const uint8_t* in = Row_(src, srcStride, EdgeRow_(2 * int64_t{i} - 2 + a, rows, top, bottom));
                for (int b = 0; b < 5; ++b)
                    sum += kWeights[a] * kWeights[b] * in[Clamp_(2 * int64_t{j} - 2 + b, 0, cols - 1)];
            }
            Row_(dst, dstStride, i)[j] = static_cast<uint8_t>(sum >> 8);
        }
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

void Lpf3x3C_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst, int32_t dstStride,
              ZelBool top, ZelBool bottom)
{
    if (height < 2)
    {
        CopyPacked_(src, dst, width, height);
        return;
    }
    const int64_t last = int64_t{width} - 1;
    for (uint32_t y = 0; y < height; ++y)
    {
        const bool hasAbove = y > 0 || top, hasBelow = y + 1 < height || bottom;
        const uint8_t* mid = Row_(src, srcStride, y);
        uint8_t* out = Row_(dst, dstStride, y);
        for (uint32_t x = 0; x < width; ++x)
        {
            const int64_t l = Clamp_(int64_t{x} - 1, 0, last), r = Clamp_(int64_t{x} + 1, 0, last);
            const bool inner = x > 0 && x < last;
            if (hasAbove && hasBelow)
            {
                const uint8_t* up = mid - srcStride;
                const uint8_t* down = mid + srcStride;
                if (inner)
                    out[x] = static_cast<uint8_t>((8 * mid[x] + up[l] + up[x] + up[r] + mid[l] + mid[r] + down[l] +
                                                   down[x] + down[r] + 8) >> 4);
                else
                {
                    const int64_t n = x == 0 ? r : l;
                    out[x] = static_cast<uint8_t>((3 * mid[x] + up[x] + up[n] + mid[n] + down[x] + down[n] + 4) >> 3);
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

void Lpf5x5C_(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst, int32_t dstStride,
              uint8_t*, ZelBool left, ZelBool right, ZelBool top, ZelBool bottom, int32_t strength)
{
    if (height < 2)
    {
        CopyPacked_(src, dst, width, height);
        return;
    }
    /* Beyond 10 the centre weight would turn negative. */
    const int32_t f = strength < 0 ? 0 : (strength > 10 ? 10 : strength);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* centre = Row_(src, srcStride, y) + x;
            const bool keep = (x < 2 && !left) || (x + 2 >= width && !right) || (y < 2 && !top) ||
                              (y + 2 >= height && !bottom);
            if (keep)
            {
                Row_(dst, dstStride, y)[x] = *centre;
                continue;
            }
            int32_t sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += centre[dy * srcStride + dx];
            sum -= *centre;
            Row_(dst, dstStride, y)[x] = static_cast<uint8_t>((*centre * (256 - 24 * f) + f * sum + 128) >> 8);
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
