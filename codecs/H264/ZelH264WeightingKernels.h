#ifndef CODECS_H264_ZELH264WEIGHTINGKERNELS_H
#define CODECS_H264_ZELH264WEIGHTINGKERNELS_H

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

/* Two-reference weighted prediction of one block into dst; the table's kernels are declared with
   the table. */
void ZelWpGetPredBi_(int16_t logWD, int16_t weight0, int16_t offset0, int16_t weight1, int16_t offset1,
                     const uint8_t* samples0, int32_t stride0, const uint8_t* samples1, int32_t stride1,
                     uint8_t* dst, int32_t dstStride, uint32_t width, uint32_t height);

#endif
