/*
 * Declares the conversions from a luma plane plus interleaved chroma, in NV12 or NV21 order, to
 * three separate I420 planes, with or without a turn by an angle.
 */
#ifndef ZEL_VIDEO_COMMON_ZELVIDEOPACKEDYUVKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOPACKEDYUVKERNELS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* Semi-planar sources: a luma plane and an interleaved chroma plane sharing one pitch. */
typedef void ZelSemiPlanarToI420Kernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                       int32_t pitchV, const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch,
                                       uint32_t width, uint32_t height, uint32_t bottomUp);
typedef void ZelSemiPlanarToI420RotationKernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                               int32_t pitchV, const uint8_t* srcY, const uint8_t* srcUV,
                                               int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                                               int32_t angle);
/* The typedefs name function types, not pointers, so these four lines declare functions; a
   definition must match the parameter list exactly or it becomes a different overload. */
ZelSemiPlanarToI420Kernel ZelNV12ToI420_;
ZelSemiPlanarToI420Kernel ZelNV21ToI420_;
ZelSemiPlanarToI420RotationKernel ZelNV12ToI420WithRotation_;
ZelSemiPlanarToI420RotationKernel ZelNV21ToI420WithRotation_;

#endif
