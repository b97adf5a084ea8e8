#ifndef CODECS_H264_ZELH264TRANSFORMKERNELS_H
#define CODECS_H264_ZELH264TRANSFORMKERNELS_H

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

/* Scaling of coefficient levels and the inverse transforms: the table's kernels are declared with
   the table; these are called directly. Weight matrices are 16 or 64 values in raster order. */

void ZelDequantS4x4_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                     const int32_t* weights, uint32_t qP);
void ZelDequantS8x8_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                     const int32_t* weights, uint32_t qP);
/* Hadamard transform of the Intra_16x16 luma DC levels; dst may be src. */
void ZelInvTrans4x4Dc_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
void ZelDequant4x4Dc_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, uint32_t qP);
void ZelDequantS4x4Dc_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t weight,
                       uint32_t qP);
/* Chroma DC of 4:2:0: levels c00, c01, c10, c11 in, the same order out. */
void ZelDequantInvTrans2x2Dc_(const int16_t* levels, int16_t* out, uint32_t qP);
/* The DC levels of the four 4x4 blocks of an 8x8 chroma block: top-left, top-right, bottom-left,
   bottom-right. */
void ZelGetChromaDc2x2_(const int16_t* block, int32_t stride, int16_t* dc);

/* Composites. */
void ZelInvTransDequant4x4Dc_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                              uint32_t qP);
void ZelInvTransDequantS4x4Dc_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                               int32_t weight, uint32_t qP);
void ZelDequantSInvTrans4x4_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                             const int32_t* weights, uint32_t qP);
void ZelDequantSInvTrans4x4NoDcDequant_(const int16_t* src, int32_t srcStride, int16_t* dst,
                                        int32_t dstStride, const int32_t* weights, uint32_t qP, int16_t dc);
void ZelDequantInvTrans8x8_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                            uint32_t qP);
void ZelDequantSInvTrans8x8_(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                             const int32_t* weights, uint32_t qP);

/* normAdjust4x4(m, i, j) and normAdjust8x8(m, i, j) of m = qP % 6. */
int16_t ZelH264NormAdjust4x4(uint32_t m, uint32_t i, uint32_t j);
int16_t ZelH264NormAdjust8x8(uint32_t m, uint32_t i, uint32_t j);

#endif
