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

void HalfPelHvC_(const uint8_t* src, int32_t ss, uint8_t* h, uint8_t* v, int16_t* vsum, int32_t os, uint32_t width,
                 uint32_t height)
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
uint32_t DiagonalSadC_(const uint8_t* cur, int32_t cs, const int16_t* vsum, int32_t vs, uint8_t* j, int32_t js,
                       uint32_t width, uint32_t height)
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

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_HALF_PEL)
