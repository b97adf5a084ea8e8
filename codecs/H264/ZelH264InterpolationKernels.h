#ifndef CODECS_H264_ZELH264INTERPOLATIONKERNELS_H
#define CODECS_H264_ZELH264INTERPOLATIONKERNELS_H

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

/* The portable luma prediction of a block (each side at most 16) measured against cur: the sum of
   absolute differences. */
uint32_t ZelInterpolateLumaWithSad_(const uint8_t* ref, int32_t refStride, const uint8_t* cur,
                                    int32_t curStride, uint32_t xFrac, uint32_t yFrac, uint32_t width,
                                    uint32_t height);

#endif
