#ifndef ZEL_VIDEO_COMMON_ZELPLANERESAMPLER_H
#define ZEL_VIDEO_COMMON_ZELPLANERESAMPLER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTypes.h"

/* Polyphase windowed-sinc filter for one direction: phases x (2 x halfTaps) taps, each phase summing
   to 64. */
typedef struct ZelResampleFilter
{
    ZelAllocator* allocator;
    uint32_t phases;
    int8_t* taps;
} ZelResampleFilter;

/* Resizes 8-bit planes by any ratio, separably, the pass that shrinks the data first. */
typedef struct ZelPlaneResampler
{
    ZelAllocator* allocator;
    ZelAlignedAllocator alignedAllocator;
    uint32_t sourceWidth;
    uint32_t sourceHeight;
    uint32_t targetWidth;
    uint32_t targetHeight;
    uint32_t halfTaps;
    uint8_t* intermediate;
    size_t intermediateSize;
    ZelResampleFilter horizontal;
    ZelResampleFilter vertical;
} ZelPlaneResampler;

/* NULL for a zero size, more than 1024 phases in either direction or no memory. */
ZelPlaneResampler* ZelPlaneResamplerConstruct(ZelPlaneResampler* resampler, uint32_t sourceWidth,
                                              uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight,
                                              ZelAllocator* allocator);
void ZelPlaneResamplerDestruct(ZelPlaneResampler* resampler);
/* Sizes are this plane's (halved for the chroma of an I420 picture resampled at the luma sizes).
   False when the plane needs a larger intermediate buffer than the resampler was built with. */
ZelBool ZelPlaneResamplerResample(ZelPlaneResampler* resampler, const uint8_t* source, int32_t sourcePitch,
                                  uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* target, int32_t targetPitch,
                                  uint32_t targetWidth, uint32_t targetHeight);

#endif
