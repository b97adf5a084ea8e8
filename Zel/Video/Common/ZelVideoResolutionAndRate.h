#ifndef ZEL_VIDEO_COMMON_ZELVIDEORESOLUTIONANDRATE_H
#define ZEL_VIDEO_COMMON_ZELVIDEORESOLUTIONANDRATE_H

#include <stdint.h>

/* One resolution and frame rate: the resource manager's operating point and an encoder's
   configuration entry. Its operations live with the video codec common code. */
typedef struct ZelVideoResolutionAndRate
{
    uint32_t width, height, frameRate;
} ZelVideoResolutionAndRate;

#endif
