#ifndef CODECS_H264_ZELH264CODECCOMMONOPTIMIZEDFUNCTIONS_H
#define CODECS_H264_ZELH264CODECCOMMONOPTIMIZEDFUNCTIONS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264NeighborCache.h"

/* The H.264 codec-common kernels and their jump table, in the video common layer's pattern: a
   slotted kernel is a global function pointer named after the kernel, portable until the module
   starts. Coefficient blocks are 16-bit with strides in elements; qP is 0..51. */

typedef void ZelH264DequantKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                  uint32_t qP);
typedef void ZelH264DequantNoDcKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                      uint32_t qP, int16_t dc);
typedef void ZelH264InvTransKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

/* Rows as in the video common table: S(name, signature, logged forms, portable, V(form, features,
   function)...). */
#define ZEL_H264_KERNELS_TRANSFORM(S, D, V)                                                                  \
    S(ZelDequant4x4_, ZelH264DequantKernel, "C Neoni,Neon SSE2i,SSE2", (Dequant4x4C_),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Dequant4x4Sse2i_))                                                  \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Dequant4x4Sse2_)))                                               \
    S(ZelDequant8x8_, ZelH264DequantKernel, "C Neoni,Neon SSE2i,SSE2", (Dequant8x8C_),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Dequant8x8Sse2i_))                                                  \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Dequant8x8Sse2_)))                                               \
    S(ZelDequantInvTrans4x4NoDcDequant_, ZelH264DequantNoDcKernel, "C Neoni SSE2i",                          \
      (DequantInvTrans4x4NoDcC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DequantInvTrans4x4NoDcSse2i_)))         \
    S(ZelDequantInvTrans4x4_, ZelH264DequantKernel, "C Neoni SSE2i", (DequantInvTrans4x4C_),                 \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DequantInvTrans4x4Sse2i_)))                                         \
    S(ZelInvTrans4x4_, ZelH264InvTransKernel, "C Neoni,Neon SSE2i SSE", (InvTrans4x4C_),                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InvTrans4x4Sse2i_)))                                                \
    S(ZelInvTrans8x8_, ZelH264InvTransKernel, "C Neoni,Neon SSE2i,SSE2", (InvTrans8x8C_),                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InvTrans8x8Sse2i_))                                                 \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (InvTrans8x8Sse2_)))

/* Plane prediction (mode 3) of a 16x16 luma or an 8x8 chroma block from the row above (from x = -1)
   and the column to the left of src; the neighbours are all available when the mode is chosen. */
typedef void ZelH264IntraPlaneKernel(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride);

#define ZEL_H264_KERNELS_INTRA_PLANE(S, D, V)                                                                \
    S(ZelIntraChroma8x8Compensate_Mode3PLANE_, ZelH264IntraPlaneKernel, "C SSE2i", (PlaneC_<8>),             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PlaneSse2i_<8>)))                                                   \
    S(ZelIntraLuma16x16Compensate_Mode3PLANE_, ZelH264IntraPlaneKernel, "C SSE2i", (PlaneC_<16>),            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PlaneSse2i_<16>)))

/* Explicit weighted prediction of one block in place (logWD 0..7, weight and offset -128..127), and
   the map of the 4x4 blocks of a 16x16 residual that hold a nonzero value (z-scan order; with the
   8x8 transform each quadrant's four entries are their OR). */
typedef void ZelH264WpKernel(int16_t logWD, int16_t weight, int16_t offset, uint8_t* samples, int32_t stride,
                             uint32_t width, uint32_t height);
typedef void ZelH264ZeroBlocksKernel(const int16_t* residual, int32_t stride, uint8_t* map,
                                     ZelBool transform8x8);

#define ZEL_H264_KERNELS_WEIGHTING(S, D, V)                                                                  \
    S(ZelCheckZeroBlksInAnMbInt16_, ZelH264ZeroBlocksKernel, "C Neoni,Neon SSE2i,SSE2", (ZeroBlocksC_),      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroBlocksSse2i_))                                                  \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (ZeroBlocksSse2_)))                                               \
    S(ZelWpGetPred_, ZelH264WpKernel, "C Neon SSE2", (WpGetPredC_),                                          \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (WpGetPredSse2_)))

/* Zeroes the grids that the CABAC loader fills (ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES). */
typedef void ZelH264SliceNeighborInitKernel(ZelH264NeighborCache* cache);

#define ZEL_H264_KERNELS_NEIGHBOR(S, D, V)                                                                   \
    S(ZelSliceNeighborInit_, ZelH264SliceNeighborInitKernel, "C SSE2i", (SliceNeighborInitC_),               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SliceNeighborInitSse2i_)))

/* Every family's group. */
#define ZEL_H264_CODEC_COMMON_KERNELS(S, D, V)                                                               \
    ZEL_H264_KERNELS_TRANSFORM(S, D, V)                                                                      \
    ZEL_H264_KERNELS_INTRA_PLANE(S, D, V)                                                                    \
    ZEL_H264_KERNELS_WEIGHTING(S, D, V)                                                                      \
    ZEL_H264_KERNELS_NEIGHBOR(S, D, V)

/* Kernels the information log names beside the slots: portable only, called directly. */
#define ZEL_H264_CODEC_COMMON_DIRECT_KERNEL_NAMES                                                            \
    "ZelDequant2x2Dc_", "ZelDequant4x4Dc_", "ZelDequantS2x2Dc_", "ZelDequantS4x4Dc_", "ZelDequantS4x4_",     \
        "ZelDequantS8x8_", "ZelInterpolateLumaWithSad_", "ZelInvTrans2x2Dc_", "ZelInvTrans4x4Dc_",           \
        "ZelInvTransS2x2Dc_", "ZelWpGetPredBi_"

ZEL_H264_CODEC_COMMON_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                              ZEL_VIDEO_KERNEL_IGNORE_)

/* Fills every slot from the processor's features: the portable form, then on x86 the last variant
   whose features are present. */
void ZelH264CodecCommonOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and, in byte order of the names, each kernel's form. */
void ZelH264CodecCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory);

/* The module: the core, video-common and video-codec-common modules, then the table. */
ZelBool ZelH264CodecCommonModuleInitialize(void);
void ZelH264CodecCommonModuleUninitialize(void);
ZelBool ZelH264CodecCommonInitialize(void);
int ZelH264CodecCommonGetLogCategory(void);

#endif
