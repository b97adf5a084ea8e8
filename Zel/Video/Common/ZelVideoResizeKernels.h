#ifndef ZEL_VIDEO_COMMON_ZELVIDEORESIZEKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEORESIZEKERNELS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* (a + b + 1) >> 1 over a block. */
void ZelAverageWxH_(const uint8_t* a, int32_t strideA, const uint8_t* b, int32_t strideB, uint8_t* dst,
                    int32_t dstStride, uint32_t width, uint32_t height);

#endif
