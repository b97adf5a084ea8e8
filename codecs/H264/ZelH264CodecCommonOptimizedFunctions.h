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
/* The four 4x4 blocks of an 8x8 quadrant (z-scan order): the 4x4 dequantisation and inverse transform of
   each, or, with dc, of each with dc[b] in place of its dequantised DC level. dst may be src. */
typedef void ZelH264DequantQuadKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                      uint32_t qP, const int16_t* dc);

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
      V("SSE", ZEL_VIDEO_KERNEL_SSE, (InvTrans4x4Sse_))                                                      \
          V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InvTrans4x4Sse2i_)))                                            \
    S(ZelInvTrans8x8_, ZelH264InvTransKernel, "C Neoni,Neon SSE2i,SSE2", (InvTrans8x8C_),                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InvTrans8x8Sse2i_))                                                 \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (InvTrans8x8Sse2_)))
/* The decoder's four 4x4 blocks of a quadrant in one call: chosen with the table, but none of its
   slots, so its information log leaves it out. */
#define ZEL_H264_KERNELS_TRANSFORM_COMPOSITE(S, D, V)                                                        \
    S(ZelDequantInvTrans4x4Quad_, ZelH264DequantQuadKernel, "C SSE2i AVX2", (DequantInvTrans4x4QuadC_),      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DequantInvTrans4x4QuadSse2i_))                                      \
          V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (DequantInvTrans4x4QuadAvx2_)))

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

/* Deblocking of one macroblock in one direction, in place. alpha and beta: index 0 the macroblock
   edge, 1 the internal edges. bS: 16 strengths, entry 4e + s for edge e and 4-sample segment s.
   tC0: luma 16 in the bS layout; chroma 8, the macroblock edge then the internal edge (luma edge 2),
   one per two lines. The luma filters read four samples before the block and write three, the
   chroma filters read two and write one. */
typedef void ZelH264DeblockFilterKernel(uint8_t* samples, int32_t stride, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tC0, const uint8_t* bS);
/* Strengths of internal edges 1 to 3 (four segments each) of one direction, given its position tables
   of the 4x4 blocks in edge order: z-scan numbers, their 8x8 partitions and the positions inside them.
   Codes without a rule (B types) leave out untouched. */
typedef void ZelH264InternalEdgeBsKernel(const ZelH264MbData* mb, const uint8_t* blocks,
                                         const uint8_t* partitions, const uint8_t* positions,
                                         uint32_t direction, ZelBool spatialChange, uint8_t* out);

#define ZEL_H264_KERNELS_DEBLOCK(S, D, V)                                                                    \
    S(ZelDeblockFilterChromaHorizontalEdge_, ZelH264DeblockFilterKernel, "C Neoni,Neon SSE2i,SSE2",          \
      (FilterChromaHorizontalC_),                                                                            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FilterChromaHorizontalSse2i_))                                      \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (FilterChromaHorizontalSse2_))                                    \
              V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (FilterChromaHorizontalAvx2_)))                               \
    S(ZelDeblockFilterChromaVerticalEdge_, ZelH264DeblockFilterKernel, "C Neoni,Neon SSE2i,SSE2",            \
      (FilterChromaVerticalC_),                                                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FilterChromaVerticalSse2i_))                                        \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (FilterChromaVerticalSse2_))                                      \
              V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (FilterChromaVerticalAvx2_)))                                 \
    S(ZelDeblockFilterLumaHorizontalEdge_, ZelH264DeblockFilterKernel, "C Neoni,Neon SSE2i,SSE2",            \
      (FilterLumaHorizontalC_),                                                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FilterLumaHorizontalSse2i_))                                        \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (FilterLumaHorizontalSse2_))                                      \
              V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (FilterLumaHorizontalAvx2_)))                                 \
    S(ZelDeblockFilterLumaVerticalEdge_, ZelH264DeblockFilterKernel, "C Neoni,Neon SSE2i,SSE2",              \
      (FilterLumaVerticalC_),                                                                                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FilterLumaVerticalSse2i_))                                          \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (FilterLumaVerticalSse2_))                                        \
              V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (FilterLumaVerticalAvx2_)))                                   \
    S(ZelGetInternalEdgeBs_, ZelH264InternalEdgeBsKernel, "C Neoni,Neon SSSE3i,SSSE3", (InternalEdgeBsC_),   \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (InternalEdgeBsSsse3_<MotionPerLane_>))                            \
          V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (InternalEdgeBsSsse3_<MotionPerEdge_>)))

/* Fractional-sample prediction of one block from a padded reference whose margins cover every read.
   ref points at the block's full sample; luma fractions 0..3 (never both 0), chroma 0..7. */
typedef void ZelH264InterpolateKernel(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride,
                                      uint32_t xFrac, uint32_t yFrac, uint32_t width, uint32_t height);
/* The chroma prediction of one partition in both planes, which share the vector: as the interpolation
   kernel on (refCb, dstCb) and on (refCr, dstCr), in one pass. */
typedef void ZelH264InterpolatePairKernel(const uint8_t* refCb, const uint8_t* refCr, int32_t refStride,
                                          uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, uint32_t xFrac,
                                          uint32_t yFrac, uint32_t width, uint32_t height);
/* The prediction of a whole 16x16 macroblock in its three planes from one vector in quarter luma
   samples (eighths in chroma): the references point at the macroblock's own position. As the
   interpolation kernels on the 16x16 luma block and the two 8x8 chroma blocks, except that a whole-sample
   vector reads only the samples it copies. */
typedef void ZelH264InterpolateMbKernel(const uint8_t* refY, int32_t refStrideY, const uint8_t* refCb,
                                        const uint8_t* refCr, int32_t refStrideC, uint8_t* dstY,
                                        int32_t dstStrideY, uint8_t* dstCb, uint8_t* dstCr,
                                        int32_t dstStrideC, int32_t mvx, int32_t mvy);
/* Half-sample planes for motion search: H, V and J of each source sample. */
typedef void ZelH264HalfPelImagesKernel(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* j,
                                        int32_t stride, uint32_t width, uint32_t height, int16_t* scratch);
/* H, V and the unrounded vertical 6-tap sums (stride in values for them, bytes for H and V). */
typedef void ZelH264HalfPelHvKernel(const uint8_t* src, int32_t srcStride, uint8_t* h, uint8_t* v,
                                    int16_t* vsum, int32_t outStride, uint32_t width, uint32_t height);
/* J from the vertical sums, one column (Horizontal) or row (Vertical) more than the block, and the
   SADs of the block against J at offset 0 (low half) and 1 (high half). */
typedef uint32_t ZelH264DiagonalHalfPelSadKernel(const uint8_t* cur, int32_t curStride, const int16_t* vsum,
                                                 int32_t vsumStride, uint8_t* j, int32_t jStride,
                                                 uint32_t width, uint32_t height);

#define ZEL_H264_KERNELS_HALF_PEL(S, D, V)                                                                   \
    S(ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_, ZelH264DiagonalHalfPelSadKernel,                \
      "C Neoni SSSE3i", (DiagonalSadC_<true>),                                                               \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (DiagonalSadSsse3i_<true>)))                                       \
    S(ZelImageCreateDiagonalHalfPelImagesWithSadVertical_, ZelH264DiagonalHalfPelSadKernel,                  \
      "C Neoni SSSE3i", (DiagonalSadC_<false>),                                                              \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (DiagonalSadSsse3i_<false>)))                                      \
    S(ZelImageCreateHalfPelImages_, ZelH264HalfPelImagesKernel, "C Neoni SSE2i", (HalfPelImagesC_),          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (HalfPelImagesSse2i_)))                                              \
    S(ZelImageCreateHorizontalAndVerticalHalfPelImages_, ZelH264HalfPelHvKernel, "C Neoni SSSE3i",           \
      (HalfPelHvC_), V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (HalfPelHvSsse3i_)))

#define ZEL_H264_KERNELS_INTERPOLATION(S, D, V)                                                              \
    S(ZelInterpolateChroma_, ZelH264InterpolateKernel, "C Neoni SSE2i,SSE2", (InterpolateChromaC_),          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InterpolateChromaSse2i_))                                           \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (InterpolateChromaSse2_))                                         \
              V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (InterpolateChromaSsse3_)))                                 \
    S(ZelInterpolateLuma_, ZelH264InterpolateKernel, "C Neoni SSE2i,SSE2", (InterpolateLumaC_),              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InterpolateLumaSse2i_))                                             \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (InterpolateLumaSse2_))                                           \
              V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (InterpolateLumaAvx2_)))
/* The decoder's predictions of both chroma planes, and of a whole 16x16 macroblock, in one call;
   outside the table's slots as above. */
#define ZEL_H264_KERNELS_INTERPOLATION_COMPOSITE(S, D, V)                                                    \
    S(ZelInterpolateChromaPair_, ZelH264InterpolatePairKernel, "C SSSE3", (InterpolateChromaPairC_),         \
      V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (InterpolateChromaPairSsse3_)))                                     \
    S(ZelInterpolateMb16x16_, ZelH264InterpolateMbKernel, "C SSSE3 AVX2", (InterpolateMb16x16C_),            \
      V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (InterpolateMb16x16Ssse3_))                                         \
          V("AVX2", ZEL_VIDEO_KERNEL_AVX2, (InterpolateMb16x16Avx2_)))

/* What the dyadic inter-layer kernels read of a layer pair's resampling parameters (weights in
   sixteenths, steps in source samples after an output of each parity). Only the parameter sets of the
   2:1 ratio are valid: luma steps 1, 0; chroma odd weight (even + 8) mod 16. */
typedef struct ZelH264ResampleParams
{
    int32_t lumaColumnStep[2];
    int32_t lumaRowStep[2];
    int32_t chromaColumnWeight[2];
    int32_t chromaRowWeight[2];
    int32_t chromaColumnStep[2];
    int32_t chromaRowStep[2];
    uint8_t chromaStartColumn;
    uint8_t chromaColumnReduction;
    uint8_t chromaStartRow;
} ZelH264ResampleParams;

/* Scratch: 16 x 16 luma values, then 8 x 8 for Cb and for Cr. */
#define ZEL_H264_RESAMPLE_SCRATCH_VALUES (16 * 16 + 2 * 8 * 8)

/* The four vectors of one reference-layer 8x8 partition, doubled into the 16 of a macroblock. */
typedef void ZelH264InterMvKernel(ZelH264Mv* dst, const ZelH264Mv* src);
/* 2:1 intra upsampling of one macroblock from windows the caller prepared: luma 16 x 16 (stride 16),
   Cb and Cr 8 x 8 (stride 8). */
typedef void ZelH264ResampleIntraKernel(const ZelH264ResampleParams* params, int16_t* scratch,
                                        const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                        uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t lumaStride,
                                        int32_t chromaStride);
/* n x n residuals to 2n x 2n; the fast forms agree while every source lies in -2048..2047. */
typedef void ZelH264ResampleResidueKernel(const int16_t* src, int32_t srcStride, int16_t* dst,
                                          int32_t dstStride);

#define ZEL_H264_KERNELS_INTER_LAYER(S, D, V)                                                                \
    S(ZelInterMvFromBl1To2_, ZelH264InterMvKernel, "C Neoni,Neon SSE2i,SSE2", (InterMvC_),                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (InterMvSse2i_)) V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (InterMvSse2_)))   \
    S(ZelResampleBlockResiduesLuma4x4_, ZelH264ResampleResidueKernel, "C Neoni,Neon SSE2i,SSE2",             \
      (ResidueC_<4>),                                                                                        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ResidueSse2i_<4>))                                                  \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (ResidueSse2_<4>)))                                               \
    S(ZelResampleBlockResiduesLuma8x8_, ZelH264ResampleResidueKernel, "C Neoni,Neon SSE2i,SSE2",             \
      (ResidueC_<8>),                                                                                        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ResidueSse2i_<8>))                                                  \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (ResidueSse2_<8>)))                                               \
    S(ZelResampleIntraPixels1To2Interpolate_, ZelH264ResampleIntraKernel, "C Neoni,Neon SSE2i,SSE2",         \
      (ResampleIntraC_),                                                                                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ResampleIntraSse2_<true>))                                          \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (ResampleIntraSse2_<false>)))

/* The table's 26 slots, which its information log names. */
#define ZEL_H264_CODEC_COMMON_TABLE_KERNELS(S, D, V)                                                         \
    ZEL_H264_KERNELS_TRANSFORM(S, D, V)                                                                      \
    ZEL_H264_KERNELS_INTRA_PLANE(S, D, V)                                                                    \
    ZEL_H264_KERNELS_WEIGHTING(S, D, V)                                                                      \
    ZEL_H264_KERNELS_NEIGHBOR(S, D, V)                                                                       \
    ZEL_H264_KERNELS_DEBLOCK(S, D, V)                                                                        \
    ZEL_H264_KERNELS_HALF_PEL(S, D, V)                                                                       \
    ZEL_H264_KERNELS_INTERPOLATION(S, D, V)                                                                  \
    ZEL_H264_KERNELS_INTER_LAYER(S, D, V)

/* Every kernel chosen at start-up. */
#define ZEL_H264_CODEC_COMMON_KERNELS(S, D, V)                                                               \
    ZEL_H264_CODEC_COMMON_TABLE_KERNELS(S, D, V)                                                             \
    ZEL_H264_KERNELS_TRANSFORM_COMPOSITE(S, D, V)                                                            \
    ZEL_H264_KERNELS_INTERPOLATION_COMPOSITE(S, D, V)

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
