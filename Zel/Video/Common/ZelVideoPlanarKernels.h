#ifndef ZEL_VIDEO_COMMON_ZELVIDEOPLANARKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOPLANARKERNELS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

typedef struct ZelAllocator ZelAllocator;

/* Planar helpers without a table row. */
void ZelAlphaBlendPlane_(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                         uint32_t height, uint32_t srcWeight, uint32_t dstWeight);
/* (a x d + b x c) / 255, rounded. */
uint32_t ZelAlphaBlendValue_(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Y as width x height, U and V as half that; bottomUp reads each source plane upside down. */
void ZelI420CopyPlanes_(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                        const uint8_t* srcV, int32_t srcPitchV, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                        int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t width, uint32_t height,
                        uint32_t bottomUp);
/* False for a zero or odd size or a resampler failure. */
ZelBool ZelI420ScalePlanes_(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                            const uint8_t* srcV, int32_t srcPitchV, uint32_t srcWidth, uint32_t srcHeight,
                            uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV,
                            int32_t dstPitchV, uint32_t dstWidth, uint32_t dstHeight, ZelAllocator* allocator);
ZelPlanarCopyKernel ZelPlanarToneCurve_;

#endif
