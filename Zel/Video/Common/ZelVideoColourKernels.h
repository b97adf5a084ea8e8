#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCOLOURKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCOLOURKERNELS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* Colour conversions without a table row. matrix: the R, G and B weights of Y, then of U, then of V,
   in 1/256; results are stored as their low 8 bits. */
void ZelBGRAToI420WithMatrix_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                              uint32_t bottomUp, const int32_t* matrix);
ZelRgbToYuvGeneralKernel ZelARGBToI444General_;
/* Demosaics a BGGR sensor picture into a temporary BGRA picture and converts that; writes nothing
   (and logs) when the temporary picture cannot be had. */
ZelPackedToI420Kernel ZelBYR1ToI420_;

#endif
