#ifndef ZEL_H264_TRANSPOSE64_H
#define ZEL_H264_TRANSPOSE64_H

#include <mmintrin.h>

/* Four rows of four 16-bit values in 64-bit registers become four columns, in place. */
__attribute__((target("mmx,sse"))) static inline void ZelH264Transpose4x4Pi16_(__m64* r)
{
    const __m64 ab_lo = _mm_unpacklo_pi16(r[0], r[1]), ab_hi = _mm_unpackhi_pi16(r[0], r[1]);
    const __m64 cd_lo = _mm_unpacklo_pi16(r[2], r[3]), cd_hi = _mm_unpackhi_pi16(r[2], r[3]);
    r[0] = _mm_unpacklo_pi32(ab_lo, cd_lo);
    r[1] = _mm_unpackhi_pi32(ab_lo, cd_lo);
    r[2] = _mm_unpacklo_pi32(ab_hi, cd_hi);
    r[3] = _mm_unpackhi_pi32(ab_hi, cd_hi);
}

#endif
