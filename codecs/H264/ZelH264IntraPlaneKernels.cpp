#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <emmintrin.h>

#define SSE2_ __attribute__((target("sse2")))

namespace
{

/* a, b and c of the plane over an N x N block (16 luma, 8 chroma of 4:2:0). */
template <int N>
void PlaneParameters_(const uint8_t* src, int32_t stride, int32_t* a, int32_t* b, int32_t* c)
{
    const uint8_t* top = src - stride;
    int32_t h = 0, v = 0;
    for (int k = 0; k < N / 2; ++k)
    {
        h += (k + 1) * (top[N / 2 + k] - top[N / 2 - 2 - k]);
        v += (k + 1) * (src[(N / 2 + k) * stride - 1] - src[(N / 2 - 2 - k) * stride - 1]);
    }
    const int32_t scale = N == 16 ? 5 : 34;
    *b = (scale * h + 32) >> 6;
    *c = (scale * v + 32) >> 6;
    *a = 16 * (src[(N - 1) * stride - 1] + top[N - 1]);
}

/* The sum runs along each row by b and down the rows by c. */
template <int N>
void PlaneC_(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds)
{
    int32_t a, b, c;
    PlaneParameters_<N>(src, ss, &a, &b, &c);
    const int32_t centre = N / 2 - 1;
    int32_t rowStart = a - centre * b - centre * c + 16;
    for (int y = 0; y < N; ++y, rowStart += c)
    {
        int32_t sum = rowStart;
        for (int x = 0; x < N; ++x, sum += b)
        {
            const int32_t value = sum < 0 ? 0 : sum >> 5;
            dst[y * ds + x] = uint8_t(value > 255 ? 255 : value);
        }
    }
}

/* Eight sums a step in 16-bit lanes, which they never leave; packing clips to 0..255. */
template <int N>
SSE2_ void PlaneSse2i_(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds)
{
    int32_t a, b, c;
    PlaneParameters_<N>(src, ss, &a, &b, &c);
    const int32_t centre = N / 2 - 1;
    const __m128i steps = _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i eight = _mm_set1_epi16(int16_t(8 * b));
    const __m128i down = _mm_set1_epi16(int16_t(c));
    __m128i left = _mm_add_epi16(_mm_set1_epi16(int16_t(a - centre * b - centre * c + 16)), steps);
    for (int y = 0; y < N; ++y, left = _mm_add_epi16(left, down))
    {
        const __m128i lo = _mm_srai_epi16(left, 5);
        if (N == 16)
        {
            const __m128i hi = _mm_srai_epi16(_mm_add_epi16(left, eight), 5);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), _mm_packus_epi16(lo, hi));
        }
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * ds), _mm_packus_epi16(lo, lo));
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_KERNELS_INTRA_PLANE)
