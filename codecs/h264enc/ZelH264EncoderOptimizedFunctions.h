#ifndef CODECS_H264ENC_ZELH264ENCODEROPTIMIZEDFUNCTIONS_H
#define CODECS_H264ENC_ZELH264ENCODEROPTIMIZEDFUNCTIONS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* The encoder's forward transform and quantisation kernels and their jump table, in the video common
   layer's pattern: a slotted kernel is a global function pointer named after the kernel, portable
   until the encoder module starts. Values are 16-bit, strides count values, qp is 0..51 and intra is
   1 for intra macroblocks. Inputs are residuals of 8-bit samples (or their DC values); the SIMD forms
   equal the portable ones there. A count is the number of nonzero levels plus 0x80 when position 0
   is nonzero. src may equal dst. */

typedef void ZelH264QuantKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                uint32_t qp, uint32_t intra, uint32_t* count);
typedef void ZelH264QuantDcKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                  uint32_t qp, uint32_t* count);
typedef void ZelH264Quant2x2DcKernel(const int16_t* src, int16_t* dst, uint32_t qp, uint32_t intra,
                                     uint32_t* count);
typedef void ZelH264TransKernel(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
typedef void ZelH264Trans2x2DcKernel(const int16_t* src, int16_t* dst);
/* Cb's four DC values at 0..3, Cr's at 4..7. */
typedef void ZelH264TransQuant4x2DcKernel(const int16_t* src, int16_t* dst, uint32_t qpCb, uint32_t qpCr,
                                          uint32_t* countCb, uint32_t* countCr, uint32_t intra);
/* The macroblock's luma residual (four 8x8 blocks of 64 values) in place; returns the luma coded block
   pattern, also stored in cbp. */
typedef uint8_t ZelH264TransQuantLumaKernel(int16_t* residual, uint32_t qp, uint32_t intra, uint8_t* cbp);
/* The chroma residual (Cb's four 4x4 blocks of 16 values, then Cr's) in place; cbAc and crAc become 2
   when a block of theirs has an AC level, and are never lowered. Returns *cbAc | *crAc. */
typedef uint8_t ZelH264TransQuantChromaKernel(int16_t* residual, uint32_t qpCb, uint32_t qpCr, uint32_t intra,
                                              uint8_t* cbAc, uint8_t* crAc);
/* Eight chroma DC levels; a group whose absolute sum is at most 1 is zeroed, and cbpChroma becomes 0
   when both were. */
typedef void ZelH264ZeroCoefChromaKernel(int16_t* dcLevels, uint8_t* cbpChroma);

/* Forward multipliers by QP mod 6 and position class (4x4: E, O, M; 8x8: the six classes). */
extern const uint16_t ZelH264QuantMf4x4[6][3];
extern const uint16_t ZelH264QuantMf8x8[6][6];

/* Rows as in the video common table: S(name, signature, logged forms, portable, V(form, features,
   function)...), in slot order; the last qualifying variant wins. */
#define ZEL_H264_ENCODER_KERNELS(S, D, V)                                                                    \
    S(ZelQuant2x2Dc, ZelH264Quant2x2DcKernel, "C Neoni,Neon SSE2", (Quant2x2DcC_),                           \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Quant2x2DcSse2_)))                                                   \
    S(ZelQuant4x4Dc, ZelH264QuantDcKernel, "C SSE2", (Quant4x4DcC_),                                         \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Quant4x4DcSse2_)))                                                   \
    S(ZelQuant4x4, ZelH264QuantKernel, "C SSE2i,SSE2", (Quant4x4C_),                                         \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Quant4x4Sse2_)))                                                     \
    S(ZelQuant8x8, ZelH264QuantKernel, "C Neoni,Neon SSE2i,SSE2", (Quant8x8C_),                              \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Quant8x8Sse2_)))                                                     \
    S(ZelTrans4x4, ZelH264TransKernel, "C SSE2i SSE", (Trans4x4C_),                                          \
      V("SSE", ZEL_VIDEO_KERNEL_SSE, (Trans4x4Sse_)) V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Trans4x4Sse2i_)))    \
    S(ZelTrans8x8, ZelH264TransKernel, "C Neoni,Neon SSE2i,SSE2", (Trans8x8C_),                              \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Trans8x8Sse2_)))                                                     \
    S(ZelTransQuant2x2Dc, ZelH264Quant2x2DcKernel, "C Neoni SSE4_1i", (TransQuant2x2DcC_),                   \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (TransQuant2x2DcSse41i_)))                                        \
    S(ZelTransQuant4x2Dc, ZelH264TransQuant4x2DcKernel, "C Neoni SSE4_1i", (TransQuant4x2DcC_),              \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (TransQuant4x2DcSse41i_)))                                        \
    S(ZelTransQuant4x4, ZelH264QuantKernel, "C Neoni SSE4_1i SSE2i", (TransQuant4x4C_),                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (TransQuant4x4Sse2i_))                                               \
          V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (TransQuant4x4Sse41i_)))                                      \
    S(ZelTransQuantChroma4x4, ZelH264TransQuantChromaKernel, "C Neoni,Neon SSE4_1i SSE2i,SSE2",              \
      (TransQuantChroma4x4C_),                                                                               \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (TransQuantChroma4x4Sse2_))                                           \
          V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (TransQuantChroma4x4Sse41i_))                                 \
              V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (TransQuantChroma4x4Avx2i_)))                                \
    S(ZelTransQuantLuma4x4, ZelH264TransQuantLumaKernel, "C Neoni,Neon SSE2i,SSE2", (TransQuantLuma4x4C_),   \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (TransQuantLuma4x4Sse2_))                                             \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (TransQuantLuma4x4Avx2i_)))                                      \
    S(ZelTransQuantLuma8x8, ZelH264TransQuantLumaKernel, "C Neoni,Neon SSE4_1i SSE2i,SSE2",                  \
      (TransQuantLuma8x8C_),                                                                                 \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (TransQuantLuma8x8Sse2_))                                             \
          V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (TransQuantLuma8x8Sse41i_))                                   \
              V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (TransQuantLuma8x8Avx2i_)))                                  \
    S(ZelZeroCoefChroma, ZelH264ZeroCoefChromaKernel, "C SSE2", (ZeroCoefChromaC_),                          \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (ZeroCoefChromaSse2_)))

ZEL_H264_ENCODER_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                         ZEL_VIDEO_KERNEL_IGNORE_)

/* The hierarchical search's 4x4 full search over a window of width x height candidates, the first at ref
   and the others at ref + x + y * refStride, scanned x outer and y inner. block holds the current 4x4
   samples, rows of 4 bytes. A candidate costs 16 * SAD + lambda * (bits(16 * (mvX + x)) + bits(16 *
   (mvY + y))) with the motion search's vector bits, and replaces the best when strictly below *bestCost,
   so that an equal cost keeps the earlier candidate; *bestIndex then receives x * height + y. Both stay
   as they were when nothing is cheaper. The SIMD forms compare costs as signed 32-bit values and need
   lambda at most 2^20; the portable form takes any. Reads rows 0 .. height + 2 from ref, each up to 15
   bytes past the last candidate's column. */
typedef void ZelHmeSearch4x4WindowKernel(const uint8_t* block, const uint8_t* ref, int32_t refStride,
                                         uint32_t width, uint32_t height, int32_t mvX, int32_t mvY,
                                         uint32_t lambda, uint32_t* bestCost, uint32_t* bestIndex);

/* The search kernels: selected with the rows above, outside the information log's list. */
#define ZEL_H264_ENCODER_SEARCH_KERNELS(S, D, V)                                                             \
    S(ZelHmeSearch4x4Window_, ZelHmeSearch4x4WindowKernel, "C SSE4_1i", (HmeSearch4x4WindowC_),              \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (HmeSearch4x4WindowSse41i_))                                      \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (HmeSearch4x4WindowAvx2i_)))

ZEL_H264_ENCODER_SEARCH_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                                ZEL_VIDEO_KERNEL_IGNORE_)

/* Sixteen columns of half samples for a motion refinement, rows of 16 bytes into dst: horizontal ones
   (vertical 0: the sample between each column of ref and the next) or vertical ones (vertical 1:
   between each row and the next), as the luma interpolation makes them, for rows rows from ref, the
   first row's first column. Reads 2 samples before to 3 after each one on the filtered axis; for an odd
   count, dst may receive a row more. */
typedef void ZelH264MeHalfWindowKernel(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint32_t vertical,
                                       uint32_t rows);

/* The horizontal windows of ZelH264MeHalfWindowKernel at ref (into dst) and at ref + 1 (into dst1),
   which share fifteen of their sixteen columns, for an even count of rows: reads 2 samples before ref to
   19 after it on each row. */
typedef void ZelH264MeHalfWindowPairKernel(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint8_t* dst1,
                                           uint32_t rows);

/* The refinement kernels: selected with the rows above, outside the information log's list. */
#define ZEL_H264_ENCODER_REFINE_KERNELS(S, D, V)                                                             \
    S(ZelH264MeHalfWindow_, ZelH264MeHalfWindowKernel, "C AVX2i", (MeHalfWindowC_),                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (MeHalfWindowAvx2i_)))                                               \
    S(ZelH264MeHalfWindowPair_, ZelH264MeHalfWindowPairKernel, "C AVX2i", (MeHalfWindowPairC_),              \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (MeHalfWindowPairAvx2i_)))

ZEL_H264_ENCODER_REFINE_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                                ZEL_VIDEO_KERNEL_IGNORE_)

/* The nine Intra_4x4 predictions of one block and their SADs against it. src is the source block
   (rows at srcStride); picture is the block's top-left sample in the reconstruction, of which only the
   neighbours that neighbours (availability flags: 8 left, 4 upper, 2 upper right, 1 upper left) names
   are read, as the intra predictors read them; a mode that needs a missing one gets any prediction.
   Mode m's prediction goes to predictions + 16 * m (144 bytes, 4 per row) and its SAD to sads[m]. */
typedef void ZelH264Intra4x4PredSadKernel(const uint8_t* src, int32_t srcStride, const uint8_t* picture,
                                          int32_t pictureStride, uint32_t neighbours, uint8_t* predictions,
                                          uint32_t* sads);

/* The intra search kernels: selected with the rows above, outside the information log's list. */
#define ZEL_H264_ENCODER_INTRA_KERNELS(S, D, V)                                                              \
    S(ZelH264Intra4x4PredSad_, ZelH264Intra4x4PredSadKernel, "C SSE4_1i", (Intra4x4PredSadC_),               \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (Intra4x4PredSadSse41i_)))

ZEL_H264_ENCODER_INTRA_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                               ZEL_VIDEO_KERNEL_IGNORE_)

/* One intra 4x4 luma block coded and reconstructed: the residual of src (rows at srcStride) against
   pred (16 bytes, 4 per row) transformed and quantised with intra rounding into levels (rows at
   levelStride), then, when a level is left, dequantised, inverse transformed and added to pred into
   rec; otherwise pred is copied there. Returns the levels' count as the quantisers do. The result is
   what the difference, forward, dequantise-and-inverse and add kernels give one after another. */
typedef uint32_t ZelH264ReconIntra4x4Kernel(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                            uint8_t* rec, int32_t recStride, int16_t* levels,
                                            int32_t levelStride, uint32_t qp);

/* SAD of a 16x16 source block (rows at srcStride) against a prediction (16 per row) plus a residual
   (16 per row), each sum clipped to 0..255: what the decoder would reconstruct with that residual. */
typedef uint32_t ZelH264SadWithResidualKernel(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                              const int16_t* residual);

/* The inter residual of a macroblock's luma, src (rows at srcStride) minus pred (16 per row), into
   levels as four 8x8 blocks of 64 values and through the whole-macroblock transform and quantisation:
   the difference kernel and the luma kernel one after another, their results bit for bit. */
typedef uint8_t ZelH264DiffTransQuantLumaKernel(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                                int16_t* levels, uint32_t qp, uint32_t intra, uint8_t* cbp);

/* The inter residual of a macroblock's chroma, each component's src (rows at srcStride) minus its pred
   (8 per row), into levels (Cb's four 4x4 blocks of 16 values, then Cr's) with each block's residual
   sum in dcSums (Cb's four, then Cr's), then the chroma kernel's transform and quantisation: the
   difference kernel on both components and the chroma kernel, their results bit for bit. */
typedef uint8_t ZelH264DiffTransQuantChromaKernel(const uint8_t* srcCb, const uint8_t* srcCr,
                                                  int32_t srcStride, const uint8_t* predCb,
                                                  const uint8_t* predCr, int16_t* levels, int16_t* dcSums,
                                                  uint32_t qpCb, uint32_t qpCr, uint32_t intra, uint8_t* cbAc,
                                                  uint8_t* crAc);

/* The block coding kernels: selected with the rows above, outside the information log's list. The
   SSE2 forms of the fused rows are the slotted kernels called in turn. */
#define ZEL_H264_ENCODER_RECON_KERNELS(S, D, V)                                                              \
    S(ZelH264ReconIntra4x4_, ZelH264ReconIntra4x4Kernel, "C SSE4_1i", (ReconIntra4x4C_),                     \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (ReconIntra4x4Sse41i_)))                                          \
    S(ZelH264SadWithResidual_, ZelH264SadWithResidualKernel, "C SSE2i", (SadWithResidualC_),                 \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadWithResidualSse2i_)))                                            \
    S(ZelH264DiffTransQuantLuma4x4_, ZelH264DiffTransQuantLumaKernel, "C SSE2 AVX2i",                        \
      (DiffTransQuantLuma4x4C_),                                                                             \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (DiffTransQuantLuma4x4Slots_))                                        \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (DiffTransQuantLuma4x4Avx2i_)))                                  \
    S(ZelH264DiffTransQuantLuma8x8_, ZelH264DiffTransQuantLumaKernel, "C SSE2 AVX2i",                        \
      (DiffTransQuantLuma8x8C_),                                                                             \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (DiffTransQuantLuma8x8Slots_))                                        \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (DiffTransQuantLuma8x8Avx2i_)))                                  \
    S(ZelH264DiffTransQuantChroma_, ZelH264DiffTransQuantChromaKernel, "C SSE2 AVX2i",                       \
      (DiffTransQuantChromaC_),                                                                              \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (DiffTransQuantChromaSlots_))                                         \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (DiffTransQuantChromaAvx2i_)))

ZEL_H264_ENCODER_RECON_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                               ZEL_VIDEO_KERNEL_IGNORE_)

struct ZelH264MbData;

/* The rate control's new-block test of an inter macroblock against its neighbours (top, left, right,
   bottom; each an inter macroblock or null): 1 when a block across an edge is a threshold or more
   away from this macroblock's block there (the sum of the component distances) while a neighbour's
   block of those pairs is still. */
typedef uint8_t ZelH264NewBlockEdgesKernel(const struct ZelH264MbData* mb,
                                           const struct ZelH264MbData* const neighbours[4],
                                           uint32_t threshold);

/* The rate control kernels: selected with the rows above, outside the information log's list. */
#define ZEL_H264_ENCODER_RATE_KERNELS(S, D, V)                                                               \
    S(ZelH264NewBlockEdges_, ZelH264NewBlockEdgesKernel, "C AVX2i", (NewBlockEdgesC_),                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (NewBlockEdgesAvx2i_)))

ZEL_H264_ENCODER_RATE_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                              ZEL_VIDEO_KERNEL_IGNORE_)

/* Portable only, called directly: the luma DC Hadamard (halved), the chroma DC Hadamard, and the luma
   DC Hadamard with its quantisation (always intra rounding). */
ZelH264TransKernel ZelTrans4x4Dc;
ZelH264Trans2x2DcKernel ZelTrans2x2Dc;
ZelH264QuantDcKernel ZelTransQuant4x4Dc;

/* Fills every slot: the portable form, then on x86 (kinds 1 and 2) the last variant whose feature is
   present. The encoder module's start calls it. */
void ZelH264EncoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and one line per kernel (17 lines in all), in table order. */
void ZelH264EncoderOptimizedFunctionsJumpTablesGetInfo(int logCategory);

#endif
