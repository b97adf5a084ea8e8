#include "codecs/H264/ZelH264InterpolationKernels.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#define SSE2_ __attribute__((target("sse2")))

namespace
{

uint8_t Clip1_(int32_t x)
{
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

uint8_t Avg_(int32_t u, int32_t v)
{
    return uint8_t((u + v + 1) >> 1);
}

/* The unrounded 6-tap sum around p[0] and p[step]. */
int32_t Tap_(const uint8_t* p, ptrdiff_t step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

int32_t Tap32_(const int32_t* t, ptrdiff_t step)
{
    return t[0] - 5 * t[step] + 20 * t[2 * step] + 20 * t[3 * step] - 5 * t[4 * step] + t[5 * step];
}

uint8_t Half_(int32_t sum)
{
    return Clip1_((sum + 16) >> 5);
}

uint8_t Centre_(int32_t sum)
{
    return Clip1_((sum + 512) >> 10);
}

/* Widths and heights up to 27: the first-pass sums fill at most 32 x 32. */
void InterpolateLumaC_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac, uint32_t yFrac,
                       uint32_t width, uint32_t height)
{
    int32_t t[32][32];
    const uint32_t kx = xFrac >> 1, ky = yFrac >> 1;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        uint8_t* d = dst + ptrdiff_t(y) * ds;
        if (yFrac == 0)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Half_(Tap_(r + x, 1));
        else if (xFrac == 0)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Half_(Tap_(r + x, rs));
        else if (yFrac == 2)
        {
            for (uint32_t c = 0; c < width + 5; ++c)
                t[y][c] = Tap_(r + c - 2, rs);
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Centre_(Tap32_(&t[y][x], 1));
        }
        else if (xFrac != 2)
            for (uint32_t x = 0; x < width; ++x)
                d[x] = Avg_(Half_(Tap_(r + ky * rs + x, 1)), Half_(Tap_(r + x + kx, rs)));
    }
    if (xFrac == 2 && yFrac != 0 && yFrac != 2)
    {
        for (uint32_t row = 0; row < height + 5; ++row)
            for (uint32_t x = 0; x < width; ++x)
                t[row][x] = Tap_(ref + (ptrdiff_t(row) - 2) * rs + x, 1);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                dst[ptrdiff_t(y) * ds + x] = Centre_(Tap32_(&t[y][x], 32));
    }
    /* The averages of the quarter positions, in place. */
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* r = ref + ptrdiff_t(y) * rs;
        uint8_t* d = dst + ptrdiff_t(y) * ds;
        for (uint32_t x = 0; x < width; ++x)
        {
            if (yFrac == 0 && (xFrac & 1))
                d[x] = Avg_(d[x], r[x + kx]);
            else if (xFrac == 0 && (yFrac & 1))
                d[x] = Avg_(d[x], r[ptrdiff_t(ky) * rs + x]);
            else if (yFrac == 2 && (xFrac & 1))
                d[x] = Avg_(d[x], Half_(t[y][x + 2 + kx]));
            else if (xFrac == 2 && (yFrac & 1))
                d[x] = Avg_(d[x], Half_(t[y + 2 + ky][x]));
        }
    }
}

void InterpolateChromaC_(const uint8_t* ref, int32_t rs, uint8_t* dst, int32_t ds, uint32_t xFrac, uint32_t yFrac,
                         uint32_t width, uint32_t height)
{
    const int32_t fx = int32_t(xFrac), fy = int32_t(yFrac);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = ref + ptrdiff_t(y) * rs;
        const uint8_t* c = a + rs;
        for (uint32_t x = 0; x < width; ++x)
        {
            /* Every partial product fits 16 bits; the sum lies in 32..16352. */
            const int32_t A = a[x], B = a[x + 1], C = c[x], D = c[x + 1];
            const int32_t sum = 64 * A + 8 * fx * (B - A) + 8 * fy * (C - A) + fx * fy * (A - B - C + D) + 32;
            dst[ptrdiff_t(y) * ds + x] = Clip1_(sum >> 6);
        }
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTERPOLATION)

uint32_t ZelInterpolateLumaWithSad_(const uint8_t* ref, int32_t refStride, const uint8_t* cur, int32_t curStride,
                                    uint32_t xFrac, uint32_t yFrac, uint32_t width, uint32_t height)
{
    uint8_t prediction[16 * 16];
    InterpolateLumaC_(ref, refStride, prediction, 16, xFrac, yFrac, width, height);
    uint32_t sad = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            sad += uint32_t(abs(cur[ptrdiff_t(y) * curStride + x] - prediction[16 * y + x]));
    return sad;
}
