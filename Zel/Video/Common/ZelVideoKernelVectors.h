#ifndef ZEL_VIDEO_COMMON_ZELVIDEOKERNELVECTORS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOKERNELVECTORS_H

#include "Zel/Video/Common/ZelVideoDitherNoise.h"

#include <emmintrin.h>
#include <mmintrin.h>
#include <stdint.h>
#include <string.h>

/* Unaligned 4-, 8- and 16-byte moves between memory and the low end of a vector, shared by the
   SSE2 forms of the block kernels. Bytes above a short load are zero. */

#define ZEL_VIDEO_SSE2 __attribute__((target("sse2")))

ZEL_VIDEO_SSE2 inline __m128i ZelVectorLoad4(const void* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

ZEL_VIDEO_SSE2 inline __m128i ZelVectorLoad8(const void* p)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}

ZEL_VIDEO_SSE2 inline __m128i ZelVectorLoad16(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

ZEL_VIDEO_SSE2 inline void ZelVectorStore4(void* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

ZEL_VIDEO_SSE2 inline void ZelVectorStore8(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}

ZEL_VIDEO_SSE2 inline void ZelVectorStore16(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

/* Eight dither noise values from a table index on, shaped for a dither level: the luma rule, or the
   chroma rule when chroma is set. The table repeats its first 16 values, so the read stays inside. */
/* The move of Bytes (4, 8 or 16), for kernels whose block width is a template argument. */
template <int Bytes>
ZEL_VIDEO_SSE2 inline __m128i ZelVectorLoadN(const void* p)
{
    return Bytes == 16 ? ZelVectorLoad16(p) : Bytes == 8 ? ZelVectorLoad8(p) : ZelVectorLoad4(p);
}

template <int Bytes>
ZEL_VIDEO_SSE2 inline void ZelVectorStoreN(void* p, __m128i v)
{
    if (Bytes == 16)
        ZelVectorStore16(p, v);
    else if (Bytes == 8)
        ZelVectorStore8(p, v);
    else
        ZelVectorStore4(p, v);
}

ZEL_VIDEO_SSE2 inline __m128i ZelVectorDitherNoise8(uint32_t index, int32_t level, bool chroma)
{
    const int32_t shift = chroma ? 4 - level : 3 - level;
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(chroma ? 1 << (3 - level) : (1 << shift) >> 1));
    const __m128i noise = ZelVectorLoad16(ZelVideoDitherNoise + (index & (ZEL_VIDEO_DITHER_NOISE_SIZE - 1)));
    return _mm_sra_epi16(_mm_add_epi16(noise, half), _mm_cvtsi32_si128(shift));
}

/* Eight bytes widened to 16-bit lanes. */
ZEL_VIDEO_SSE2 inline __m128i ZelVectorLoad8Words(const void* p)
{
    return _mm_unpacklo_epi8(ZelVectorLoad8(p), _mm_setzero_si128());
}

/* The SSE forms, for processors without SSE2, work in 64-bit registers of four 16-bit lanes: r[i]
   becomes lane i of every register, a 4x4 transpose that is its own inverse. */
#define ZEL_VIDEO_SSE __attribute__((target("mmx,sse")))

ZEL_VIDEO_SSE inline void ZelVectorTranspose4x4Words64(__m64* r)
{
    const __m64 ab_lo = _mm_unpacklo_pi16(r[0], r[1]), ab_hi = _mm_unpackhi_pi16(r[0], r[1]);
    const __m64 cd_lo = _mm_unpacklo_pi16(r[2], r[3]), cd_hi = _mm_unpackhi_pi16(r[2], r[3]);
    r[0] = _mm_unpacklo_pi32(ab_lo, cd_lo);
    r[1] = _mm_unpackhi_pi32(ab_lo, cd_lo);
    r[2] = _mm_unpacklo_pi32(ab_hi, cd_hi);
    r[3] = _mm_unpackhi_pi32(ab_hi, cd_hi);
}

#endif
