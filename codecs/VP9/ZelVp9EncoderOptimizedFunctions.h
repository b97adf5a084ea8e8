#ifndef CODECS_VP9_ZELVP9ENCODEROPTIMIZEDFUNCTIONS_H
#define CODECS_VP9_ZELVP9ENCODEROPTIMIZEDFUNCTIONS_H

#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

/* The encoder's forward transform and quantisation kernels and their jump table. Residual and
   coefficient strides count 16-bit elements, pixel strides bytes; quantiser indices use their low
   8 bits; a count receives the number of nonzero quantised values. Forms are exact for residuals of
   8-bit pixels (-255..255). */

typedef void ZelVp9FwdKernel(const int16_t* residual, int32_t residualStride, int16_t* coefficients,
                             int32_t coefficientStride);
/* Output may be the input with the same stride. */
typedef void ZelVp9QuantKernel(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride,
                               int32_t dcIndex, int32_t acIndex, uint32_t* count);
typedef void ZelVp9FwdQuantKernel(const int16_t* residual, int32_t residualStride, int16_t* out,
                                  int32_t outStride, int32_t dcIndex, int32_t acIndex, uint32_t* count);
typedef void ZelVp9DiffFwdQuantKernel(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                      int32_t predictionStride, int16_t* out, int32_t outStride,
                                      int32_t dcIndex, int32_t acIndex, uint32_t* count);

/* What a forward kernel computes, for the forms' sources and the tests. */
#define ZEL_VP9_FWD_TRANSFORM 0 /* column pass, then row pass */
#define ZEL_VP9_FWD_QUANT 1     /* quantise */
#define ZEL_VP9_FWD_DCT_QUANT 2 /* the DCT, then the quantiser */
#define ZEL_VP9_FWD_DIFF_DCT_QUANT 3

/* The encoder kernel table, rows in the order of the info log.
     S(name, signature, available forms, portable, form, features, simd, kind, size, column, row)
       a slotted kernel; column and row are the one-dimensional transforms of its two passes;
     D(name)  a portable kernel called directly, listed by the info log only. */
#define ZEL_VP9_ENC_(S, name, Kernel, ...)                                                                   \
    S(name, Kernel, "C Neoni SSE2i", name, "SSE2i", ZEL_VIDEO_KERNEL_SSE2, name##_SSE2i, __VA_ARGS__)
/* A later form after the row, V(form, features, function), chosen over the first where the processor
   has its feature; the available-forms text stays as it was. */
#define ZEL_VP9_ENC_AVX2I_(S, name, Kernel, ...)                                                             \
    S(name, Kernel, "C Neoni SSE2i", name, "SSE2i", ZEL_VIDEO_KERNEL_SSE2, name##_SSE2i, __VA_ARGS__,        \
      ZEL_VP9_KERNEL_V_("AVX2i", ZEL_VIDEO_KERNEL_AVX2, name##_AVX2i))
#define ZEL_VP9_ENCODER_KERNELS(S, D)                                                                        \
    ZEL_VP9_ENC_(S, ZelVp9Adst16x16, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 16, ZEL_VP9_TX_ADST,            \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9Adst4x4, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 4, ZEL_VP9_TX_ADST,               \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9Adst8x8, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 8, ZEL_VP9_TX_ADST,               \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9AdstDct16x16, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 16, ZEL_VP9_TX_ADST,         \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9AdstDct4x4, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 4, ZEL_VP9_TX_ADST,            \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9AdstDct8x8, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 8, ZEL_VP9_TX_ADST,            \
                 ZEL_VP9_TX_DCT)                                                                             \
    D(ZelVp9AdstQuant16x16)                                                                                  \
    D(ZelVp9AdstQuant4x4)                                                                                    \
    D(ZelVp9AdstQuant8x8)                                                                                    \
    ZEL_VP9_ENC_(S, ZelVp9Dct16x16, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 16, ZEL_VP9_TX_DCT,              \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9Dct32x32, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 32, ZEL_VP9_TX_DCT,              \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9Dct4x4, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 4, ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT) \
    ZEL_VP9_ENC_(S, ZelVp9Dct8x8, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 8, ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT) \
    ZEL_VP9_ENC_(S, ZelVp9DctAdst16x16, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 16, ZEL_VP9_TX_DCT,          \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9DctAdst4x4, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 4, ZEL_VP9_TX_DCT,             \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9DctAdst8x8, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 8, ZEL_VP9_TX_DCT,             \
                 ZEL_VP9_TX_ADST)                                                                            \
    ZEL_VP9_ENC_(S, ZelVp9DctQuant4x4, ZelVp9FwdQuantKernel, ZEL_VP9_FWD_DCT_QUANT, 4, ZEL_VP9_TX_DCT,       \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9DctQuant8x8, ZelVp9FwdQuantKernel, ZEL_VP9_FWD_DCT_QUANT, 8, ZEL_VP9_TX_DCT,       \
                 ZEL_VP9_TX_DCT)                                                                             \
    ZEL_VP9_ENC_(S, ZelVp9DiffDctQuant4x4, ZelVp9DiffFwdQuantKernel, ZEL_VP9_FWD_DIFF_DCT_QUANT, 4,          \
                 ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                             \
    ZEL_VP9_ENC_AVX2I_(S, ZelVp9DiffDctQuant8x8, ZelVp9DiffFwdQuantKernel, ZEL_VP9_FWD_DIFF_DCT_QUANT, 8,    \
                       ZEL_VP9_TX_DCT, ZEL_VP9_TX_DCT)                                                       \
    D(ZelVp9FindMinMaxDepthCU)                                                                               \
    D(ZelVp9ZelAvgAndGrad4x4)                                                                                \
    ZEL_VP9_ENC_(S, ZelVp9Quant16x16, ZelVp9QuantKernel, ZEL_VP9_FWD_QUANT, 16, 0, 0)                        \
    ZEL_VP9_ENC_(S, ZelVp9Quant32x32, ZelVp9QuantKernel, ZEL_VP9_FWD_QUANT, 32, 0, 0)                        \
    ZEL_VP9_ENC_(S, ZelVp9Quant4x4, ZelVp9QuantKernel, ZEL_VP9_FWD_QUANT, 4, 0, 0)                           \
    ZEL_VP9_ENC_(S, ZelVp9Quant8x8, ZelVp9QuantKernel, ZEL_VP9_FWD_QUANT, 8, 0, 0)                           \
    D(ZelVp9SetCUDepth)                                                                                      \
    ZEL_VP9_ENC_(S, ZelVp9Wht4x4, ZelVp9FwdKernel, ZEL_VP9_FWD_TRANSFORM, 4, ZEL_VP9_TX_WHT, ZEL_VP9_TX_WHT) \
    D(ZelVp9WhtQuant4x4)

#define ZEL_VP9_ENCODER_KERNEL_IGNORE_(...)
ZEL_VP9_ENCODER_KERNELS(ZEL_VP9_KERNEL_DECLARE_SLOT_, ZEL_VP9_ENCODER_KERNEL_IGNORE_)
ZelVp9DiffFwdQuantKernel ZelVp9DiffDctQuant8x8_AVX2i;

/* Defines each slot of the table, constant-initialised to the portable form, and its forms: the row's
   SIMD form and any later ones. */
#define ZEL_VP9_ENCODER_DEFINE_SLOT_(name, Kernel, forms, portable, form, features, simd, kind, n, col, row, \
                                     ...)                                                                    \
    constinit Kernel* name##_ = portable;                                                                    \
    static constexpr ZelVideoKernelVariant<Kernel> name##Variants_[] = {{form, features, simd},              \
                                                                        __VA_ARGS__};                        \
    extern constexpr ZelVideoKernelForms<Kernel> name##_Forms = {                                            \
        #name "_", forms, &name##_, portable, name##Variants_, ZEL_ARRAY_SIZE(name##Variants_)};

/* Fills every slot from the processor's description: the portable form, replaced by the SSE2 form
   on an x86 processor with SSE2, and by a later form where the processor has that form's feature too.
   The encoder's module start calls it once. */
void ZelVp9EncoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and, in table order, each kernel's form. */
void ZelVp9EncoderOptimizedFunctionsJumpTablesGetInfo(int logCategory);

#endif
