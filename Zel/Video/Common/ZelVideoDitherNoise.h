#ifndef ZEL_VIDEO_COMMON_ZELVIDEODITHERNOISE_H
#define ZEL_VIDEO_COMMON_ZELVIDEODITHERNOISE_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>
#include <stdint.h>

/* Bell-shaped noise from -16 to 15, shared by every dithering kernel; an index is taken modulo the
   size. The first 16 values follow once more so that a vector read of 16 from any index stays inside. */
#define ZEL_VIDEO_DITHER_NOISE_SIZE 16384
extern const int16_t ZelVideoDitherNoise[ZEL_VIDEO_DITHER_NOISE_SIZE + 16];

/* Where the dithering kernels draw their start offsets: the process's random source, replaceable so
   that tests see the draws. */
extern ZelBool (*ZelVideoDitherGetBytes)(void* buffer, size_t count);

/* Noise added at dither level 0 to 3 (3 strongest) for table value n. */
inline int32_t ZelVideoDitherLuma(int32_t n, int32_t level)
{
    const int32_t shift = 3 - level;
    return (n + ((1 << shift) >> 1)) >> shift;
}
inline int32_t ZelVideoDitherChroma(int32_t n, int32_t level)
{
    return (n + (1 << (3 - level))) >> (4 - level);
}
inline int32_t ZelVideoDitherNoiseAt(uint32_t index)
{
    return ZelVideoDitherNoise[index & (ZEL_VIDEO_DITHER_NOISE_SIZE - 1)];
}

#endif
