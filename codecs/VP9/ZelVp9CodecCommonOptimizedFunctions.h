#ifndef CODECS_VP9_ZELVP9CODECCOMMONOPTIMIZEDFUNCTIONS_H
#define CODECS_VP9_ZELVP9CODECCOMMONOPTIMIZEDFUNCTIONS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* The VP9 kernels and their jump table. A slotted kernel `Name` has the slot `Name_`, its portable
   form and one SIMD form; a direct kernel is an ordinary function. Coefficient and residual strides
   count 16-bit elements, sample strides bytes. Quantiser indices use their low 8 bits. */

/* Kernel signatures (function types). */
typedef void ZelVp9InvQuantKernel(const int16_t* coefficients, int32_t coefficientStride, int16_t* out,
                                  int32_t outStride, int32_t dcIndex, int32_t acIndex);
typedef void ZelVp9InvResidualKernel(const int16_t* coefficients, int32_t coefficientStride,
                                     int16_t* residual, int32_t residualStride);
typedef void ZelVp9InvAddKernel(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                                int32_t destinationStride);
typedef void ZelVp9InvQuantAddKernel(const int16_t* coefficients, int32_t coefficientStride,
                                     uint8_t* destination, int32_t destinationStride, int32_t dcIndex,
                                     int32_t acIndex);
/* Thresholds use their low bytes; count 16 filters positions 8 to 15 with set B. */
typedef void ZelVp9DeblockEdgeKernel(uint32_t count, uint8_t* pixels, int32_t stride, int32_t filterSize,
                                     uint32_t limitA, uint32_t blimitA, uint32_t threshA, uint32_t limitB,
                                     uint32_t blimitB, uint32_t threshB);
typedef void ZelVp9DeblockDual8Kernel(int32_t filterSize, uint8_t* first, uint8_t* second, int32_t stride,
                                      uint32_t limit, uint32_t blimit, uint32_t thresh);
typedef void ZelVp9InvAdstRowKernel(const int16_t* in, int16_t* out);
typedef void ZelVp9InvAdstColumnKernel(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);

/* Intra prediction of an n x n block (n = 4, 8, 16, 32) from the row above (above[-1] is the corner),
   the left column (left[r * step]); a null edge is missing. The _4x4_AR kernels read above[0..7]. */
typedef void ZelVp9IntraPredKernel(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                                   const uint8_t* left, int32_t step);
typedef void ZelVp9IntraPredAboveKernel(uint8_t* destination, int32_t stride, uint32_t n,
                                        const uint8_t* above);
typedef void ZelVp9IntraPredLeftKernel(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* left,
                                       int32_t step);
typedef void ZelVp9IntraPred4x4ArKernel(uint8_t* destination, int32_t stride, const uint8_t* above);
/* Ten SADs of a 4x4 source block against every intra mode's prediction, by mode number; the WithSad
   kernel also writes the ten 4x4 predictions (stride 4) into its 160-byte array. */
typedef void ZelVp9IntraMultiPredSadKernel(uint32_t* sads, const uint8_t* source, int32_t sourceStride,
                                           const uint8_t* above, uint8_t aboveRight, const uint8_t* left,
                                           int32_t step);
typedef void ZelVp9IntraMultiPredWithSadKernel(uint8_t* predictions, uint32_t* sads, const uint8_t* source,
                                               int32_t sourceStride, const uint8_t* above, uint8_t aboveRight,
                                               const uint8_t* left, int32_t step);
/* Sub-pixel interpolation along rows or columns at a position in sixteenths (low 8 bits used) with a
   filter kind: 0 smooth, 1 regular, 2 sharp, 3 bilinear. The source is read from 3 samples before to
   4 after each output along the filtered direction. */
typedef void ZelVp9InterpolateKernel(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                     int32_t destinationStride, uint32_t position, uint32_t width,
                                     uint32_t height, uint32_t kind);
typedef uint32_t ZelVp9InterpolateSadKernel(const uint8_t* source, int32_t sourceStride, const uint8_t* block,
                                            int32_t blockStride, uint32_t position, uint32_t width,
                                            uint32_t height, uint32_t kind);
/* Eight SADs of an N x N block against the half-pel neighbours of the co-located reference position,
   in raster order; the reference is read from 4 before to N + 3 after in both directions. */
typedef void ZelVp9HalfPelMultiSadKernel(uint32_t* sads, const uint8_t* block, int32_t blockStride,
                                         const uint8_t* reference, int32_t referenceStride, uint32_t kind);
/* Doubles the width (w = destination width, h rows) or the height (w columns, h = destination rows). */
typedef void ZelVp9Resize1to2Kernel(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                    int32_t destinationStride, uint32_t width, uint32_t height,
                                    uint32_t kind);
/* Filters at positions start + j * step (sixteenths) along rows or columns. */
typedef void ZelVp9ResizeKernel(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                int32_t destinationStride, uint32_t start, uint32_t step, uint32_t width,
                                uint32_t height, uint32_t kind);

/* What an inverse kernel computes, for the forms' sources and the tests: its kind, size and the
   one-dimensional transforms of its row and column passes. */
#define ZEL_VP9_TX_DCT 0
#define ZEL_VP9_TX_ADST 1
#define ZEL_VP9_TX_WHT 2
#define ZEL_VP9_KIND_QUANT 0     /* dequantise only */
#define ZEL_VP9_KIND_RESIDUAL 1  /* row and column pass into a residual block */
#define ZEL_VP9_KIND_ADD 2       /* the same, added to the destination */
#define ZEL_VP9_KIND_QUANT_DCT 3 /* dequantise, then the inverse DCT */
#define ZEL_VP9_KIND_QUANT_DCT_ADD 4

/* The kernel table: one row per kernel, in groups per family.
     S(name, signature, available forms, portable, form, features, simd, shape...)  a slotted kernel;
     D(name, signature)                                                             a direct kernel.
   The slot is name##_, the portable and SIMD forms are the named functions; shape is what the
   inverse family's sources and tests build a form from (kind, size, row, column). Slots, selection,
   the info log and the tests all follow from the rows; rows stand in name order within a group. */
#define ZEL_VP9_INVERSE_(S, name, Kernel, ...)                                                               \
    S(name, Kernel, "C Neoni SSE2i", name, "SSE2i", ZEL_VIDEO_KERNEL_SSE2, name##_SSE2i, __VA_ARGS__)
#define ZEL_VP9_KERNELS_INVERSE(S, D)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdst16x16, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 16,              \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_ADST)                                                       \
    D(ZelVp9InvAdst16x1, ZelVp9InvAdstRowKernel)                                                             \
    D(ZelVp9InvAdst1x16, ZelVp9InvAdstColumnKernel)                                                          \
    D(ZelVp9InvAdst1x8, ZelVp9InvAdstColumnKernel)                                                           \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdst4x4, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 4,                 \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_ADST)                                                       \
    D(ZelVp9InvAdst8x1, ZelVp9InvAdstRowKernel)                                                              \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdst8x8, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 8,                 \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_ADST)                                                       \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstAdd16x16, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 16, ZEL_VP9_TX_ADST,    \
                     ZEL_VP9_TX_ADST)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstAdd4x4, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 4, ZEL_VP9_TX_ADST,       \
                     ZEL_VP9_TX_ADST)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstAdd8x8, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 8, ZEL_VP9_TX_ADST,       \
                     ZEL_VP9_TX_ADST)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDct16x16, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 16,        \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_DCT)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDct4x4, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 4,           \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_DCT)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDct8x8, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 8,           \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_DCT)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDctAdd16x16, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 16,               \
                     ZEL_VP9_TX_ADST, ZEL_VP9_TX_DCT)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDctAdd4x4, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 4, ZEL_VP9_TX_ADST, \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvAdstInvDctAdd8x8, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 8, ZEL_VP9_TX_ADST, \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDct16x16, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 16,               \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDct32x32, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 32,               \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDct4x4, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 4, ZEL_VP9_TX_DCT,  \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDct8x8, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 8, ZEL_VP9_TX_DCT,  \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctAdd16x16, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 16, ZEL_VP9_TX_DCT,      \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctAdd32x32, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 32, ZEL_VP9_TX_DCT,      \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctAdd4x4, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 4, ZEL_VP9_TX_DCT,         \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctAdd8x8, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 8, ZEL_VP9_TX_DCT,         \
                     ZEL_VP9_TX_DCT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdst16x16, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 16,        \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_ADST)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdst4x4, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 4,           \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_ADST)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdst8x8, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 8,           \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_ADST)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdstAdd16x16, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 16,               \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_ADST)                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdstAdd4x4, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 4, ZEL_VP9_TX_DCT,  \
                     ZEL_VP9_TX_ADST)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvDctInvAdstAdd8x8, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 8, ZEL_VP9_TX_DCT,  \
                     ZEL_VP9_TX_ADST)                                                                        \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuant16x16, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT, 16, 0, 0)             \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuant32x32, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT, 32, 0, 0)             \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuant4x4, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT, 4, 0, 0)                \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuant8x8, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT, 8, 0, 0)                \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuantDct4x4, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT_DCT, 4,               \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuantDct8x8, ZelVp9InvQuantKernel, ZEL_VP9_KIND_QUANT_DCT, 8,               \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuantDctAdd4x4, ZelVp9InvQuantAddKernel, ZEL_VP9_KIND_QUANT_DCT_ADD, 4,     \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvQuantDctAdd8x8, ZelVp9InvQuantAddKernel, ZEL_VP9_KIND_QUANT_DCT_ADD, 8,     \
                     ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvWht4x4, ZelVp9InvResidualKernel, ZEL_VP9_KIND_RESIDUAL, 4, ZEL_VP9_TX_WHT,  \
                     ZEL_VP9_TX_WHT)                                                                         \
    ZEL_VP9_INVERSE_(S, ZelVp9InvWhtAdd4x4, ZelVp9InvAddKernel, ZEL_VP9_KIND_ADD, 4, ZEL_VP9_TX_WHT,         \
                     ZEL_VP9_TX_WHT)

/* The shape is unused; the edge slots add a later form after it, as the interpolation ones do. */
#define ZEL_VP9_DEBLOCK_(S, name, Kernel)                                                                    \
    S(name, Kernel, "C Neoni SSE4_1i", name##_C, "SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, name##_SSE4_1i, 0)
#define ZEL_VP9_DEBLOCK_AVX2I_(S, name, Kernel)                                                              \
    S(name, Kernel, "C Neoni SSE4_1i", name##_C, "SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, name##_SSE4_1i, 0,       \
      ZEL_VP9_KERNEL_V_("AVX2i", ZEL_VIDEO_KERNEL_AVX2, name##_AVX2i))
#define ZEL_VP9_KERNELS_DEBLOCK(S, D)                                                                        \
    ZEL_VP9_DEBLOCK_(S, ZelVp9DeblockHorizontalEdgeDual8, ZelVp9DeblockDual8Kernel)                          \
    ZEL_VP9_DEBLOCK_AVX2I_(S, ZelVp9DeblockHorizontalEdge, ZelVp9DeblockEdgeKernel)                          \
    ZEL_VP9_DEBLOCK_(S, ZelVp9DeblockVerticalEdgeDual8, ZelVp9DeblockDual8Kernel)                            \
    ZEL_VP9_DEBLOCK_AVX2I_(S, ZelVp9DeblockVerticalEdge, ZelVp9DeblockEdgeKernel)

/* The SSSE3i families: shape is what the tests draw for a row (the intra mode; 1 along rows and 0
   along columns; the half-pel block size). */
#define ZEL_VP9_SSSE3I_(S, name, Kernel, ...)                                                                \
    S(name, Kernel, "C Neoni SSSE3i", name, "SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, name##_SSSE3i, __VA_ARGS__)
/* A later form after the shape, V(form, features, function), chosen over the first where the processor
   has its feature; the available-forms text stays as it was. */
#define ZEL_VP9_SSSE3I_AVX2I_(S, name, Kernel, shape)                                                        \
    S(name, Kernel, "C Neoni SSSE3i", name, "SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, name##_SSSE3i, shape,          \
      ZEL_VP9_KERNEL_V_("AVX2i", ZEL_VIDEO_KERNEL_AVX2, name##_AVX2i))
#define ZEL_VP9_KERNELS_INTERPOLATION(S, D)                                                                  \
    ZEL_VP9_SSSE3I_(S, ZelVp9InterpolateHalfPelMultiSad4x4, ZelVp9HalfPelMultiSadKernel, 4)                  \
    ZEL_VP9_SSSE3I_(S, ZelVp9InterpolateHalfPelMultiSad8x8, ZelVp9HalfPelMultiSadKernel, 8)                  \
    ZEL_VP9_SSSE3I_AVX2I_(S, ZelVp9InterpolateHorizontalAddUint8, ZelVp9InterpolateKernel, 1)                \
    ZEL_VP9_SSSE3I_(S, ZelVp9InterpolateHorizontalWithSad, ZelVp9InterpolateSadKernel, 1)                    \
    ZEL_VP9_SSSE3I_AVX2I_(S, ZelVp9InterpolateHorizontal, ZelVp9InterpolateKernel, 1)                        \
    ZEL_VP9_SSSE3I_AVX2I_(S, ZelVp9InterpolateVerticalAddUint8, ZelVp9InterpolateKernel, 0)                  \
    ZEL_VP9_SSSE3I_(S, ZelVp9InterpolateVerticalWithSad, ZelVp9InterpolateSadKernel, 0)                      \
    ZEL_VP9_SSSE3I_AVX2I_(S, ZelVp9InterpolateVertical, ZelVp9InterpolateKernel, 0)
#define ZEL_VP9_KERNELS_INTRA(S, D)                                                                          \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetMultiPredSad4x4, ZelVp9IntraMultiPredSadKernel, 0)                      \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetMultiPredWithSad4x4, ZelVp9IntraMultiPredWithSadKernel, 0)              \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD117, ZelVp9IntraPredKernel, 5)                                     \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD135, ZelVp9IntraPredKernel, 4)                                     \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD153, ZelVp9IntraPredKernel, 6)                                     \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD207, ZelVp9IntraPredLeftKernel, 7)                                 \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD45, ZelVp9IntraPredAboveKernel, 3)                                 \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD45_4x4_AR, ZelVp9IntraPred4x4ArKernel, 3)                          \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD63, ZelVp9IntraPredAboveKernel, 8)                                 \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredD63_4x4_AR, ZelVp9IntraPred4x4ArKernel, 8)                          \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredDC, ZelVp9IntraPredKernel, 0)                                       \
    D(ZelVp9IntraGetPredH, ZelVp9IntraPredLeftKernel)                                                        \
    ZEL_VP9_SSSE3I_(S, ZelVp9IntraGetPredTM, ZelVp9IntraPredKernel, 9)                                       \
    D(ZelVp9IntraGetPredV, ZelVp9IntraPredAboveKernel)

#define ZEL_VP9_KERNELS_RESIZE(S, D)                                                                         \
    D(ZelVp9ResizeBlockHorizontal1to2AddUint8, ZelVp9Resize1to2Kernel)                                       \
    ZEL_VP9_SSSE3I_(S, ZelVp9ResizeBlockHorizontal1to2, ZelVp9Resize1to2Kernel, 1)                           \
    D(ZelVp9ResizeBlockHorizontalAddUint8, ZelVp9ResizeKernel)                                               \
    D(ZelVp9ResizeBlockHorizontal, ZelVp9ResizeKernel)                                                       \
    D(ZelVp9ResizeBlockVertical1to2AddUint8, ZelVp9Resize1to2Kernel)                                         \
    ZEL_VP9_SSSE3I_(S, ZelVp9ResizeBlockVertical1to2, ZelVp9Resize1to2Kernel, 0)                             \
    D(ZelVp9ResizeBlockVerticalAddUint8, ZelVp9ResizeKernel)                                                 \
    D(ZelVp9ResizeBlockVertical, ZelVp9ResizeKernel)

/* Every family's group; a later family adds its group here. */
#define ZEL_VP9_CODEC_COMMON_KERNELS(S, D)                                                                   \
    ZEL_VP9_KERNELS_DEBLOCK(S, D)                                                                            \
    ZEL_VP9_KERNELS_INTERPOLATION(S, D)                                                                      \
    ZEL_VP9_KERNELS_INTRA(S, D)                                                                              \
    ZEL_VP9_KERNELS_INVERSE(S, D)                                                                            \
    ZEL_VP9_KERNELS_RESIZE(S, D)

/* Declarations: a slot, its forms and its two named forms per slotted kernel, a function per direct kernel.
 */
#define ZEL_VP9_KERNEL_DECLARE_SLOT_(name, Kernel, forms, portable, form, features, simd, ...)               \
    extern Kernel* name##_;                                                                                  \
    extern const ZelVideoKernelForms<Kernel> name##_Forms;                                                   \
    Kernel portable;                                                                                         \
    Kernel simd;
#define ZEL_VP9_KERNEL_DECLARE_DIRECT_(name, Kernel) Kernel name;
ZEL_VP9_CODEC_COMMON_KERNELS(ZEL_VP9_KERNEL_DECLARE_SLOT_, ZEL_VP9_KERNEL_DECLARE_DIRECT_)
ZelVp9InterpolateKernel ZelVp9InterpolateHorizontal_AVX2i;
ZelVp9InterpolateKernel ZelVp9InterpolateHorizontalAddUint8_AVX2i;
ZelVp9InterpolateKernel ZelVp9InterpolateVertical_AVX2i;
ZelVp9InterpolateKernel ZelVp9InterpolateVerticalAddUint8_AVX2i;
ZelVp9DeblockEdgeKernel ZelVp9DeblockHorizontalEdge_AVX2i;
ZelVp9DeblockEdgeKernel ZelVp9DeblockVerticalEdge_AVX2i;

/* Expanded by a family's source over its group: defines each slot, constant-initialised to the
   portable form so that a call before the module starts never goes through null, and its forms. */
#define ZEL_VP9_KERNEL_IGNORE_(...)
#define ZEL_VP9_KERNEL_DEFINE_SLOT_(name, Kernel, forms, portable, form, features, simd, ...)                \
    constinit Kernel* name##_ = portable;                                                                    \
    static constexpr ZelVideoKernelVariant<Kernel> name##Variants_[] = {{form, features, simd}};             \
    extern constexpr ZelVideoKernelForms<Kernel> name##_Forms = {#name "_", forms,           &name##_,       \
                                                                 portable,  name##Variants_, 1};
#define ZEL_VP9_KERNEL_DEFINE_FORMS(GROUP) GROUP(ZEL_VP9_KERNEL_DEFINE_SLOT_, ZEL_VP9_KERNEL_IGNORE_)
/* The same for a group whose rows have one shape argument and may add later forms after it. */
#define ZEL_VP9_KERNEL_V_(form, features, function)                                                          \
    {                                                                                                        \
        form, features, function                                                                             \
    }
#define ZEL_VP9_KERNEL_DEFINE_SLOT_V_(name, Kernel, forms, portable, form, features, simd, shape, ...)       \
    constinit Kernel* name##_ = portable;                                                                    \
    static constexpr ZelVideoKernelVariant<Kernel> name##Variants_[] = {{form, features, simd},              \
                                                                        __VA_ARGS__};                        \
    extern constexpr ZelVideoKernelForms<Kernel> name##_Forms = {                                            \
        #name "_", forms, &name##_, portable, name##Variants_, ZEL_ARRAY_SIZE(name##Variants_)};
#define ZEL_VP9_KERNEL_DEFINE_FORMS_V(GROUP) GROUP(ZEL_VP9_KERNEL_DEFINE_SLOT_V_, ZEL_VP9_KERNEL_IGNORE_)

/* Fills every slot from the processor's description: the portable form, replaced by the SIMD form on
   an x86 processor with that form's feature. */
void ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and, in the byte order of the names, each kernel's form. */
void ZelVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory);

#endif
