#include "Zel/Video/Common/ZelUlpFecXorKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <emmintrin.h>
#include <string.h>

namespace
{

void UlpFecXorC_(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        for (size_t w = 0; w < 32; w += 8)
        {
            uint64_t a, b;
            memcpy(&a, dst + i + w, 8);
            memcpy(&b, src + i + w, 8);
            a ^= b;
            memcpy(dst + i + w, &a, 8);
        }
    }
    for (; i < n; ++i)
        dst[i] ^= src[i];
}

ZEL_VIDEO_SSE2 void UlpFecXorSse2i_(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    /* Four independent vectors per round keep the loads in flight. */
    for (; i + 64 <= n; i += 64)
    {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + i);
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        __m128i a0 = _mm_xor_si128(_mm_loadu_si128(d), _mm_loadu_si128(s));
        __m128i a1 = _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_loadu_si128(s + 1));
        __m128i a2 = _mm_xor_si128(_mm_loadu_si128(d + 2), _mm_loadu_si128(s + 2));
        __m128i a3 = _mm_xor_si128(_mm_loadu_si128(d + 3), _mm_loadu_si128(s + 3));
        _mm_storeu_si128(d, a0);
        _mm_storeu_si128(d + 1, a1);
        _mm_storeu_si128(d + 2, a2);
        _mm_storeu_si128(d + 3, a3);
    }
    for (; i + 16 <= n; i += 16)
    {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, b));
    }
    for (; i < n; ++i)
        dst[i] ^= src[i];
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_FEC)
