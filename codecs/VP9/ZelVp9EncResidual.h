#ifndef CODECS_VP9_ZELVP9ENCRESIDUAL_H
#define CODECS_VP9_ZELVP9ENCRESIDUAL_H

#include "Zel/Os/ZelTypes.h"

/* The encoder's transform blocks: prediction error to quantised coefficients with their nonzero count,
   and, when asked, the reconstruction in place of the prediction. Sizes are 4, 8, 16 or 32; pixel
   strides count bytes, 16-bit strides elements. */

/* Zeroes a width x height block of 16-bit values. */
void ZelCoefBlockClear(int16_t* block, int32_t stride, uint32_t width, uint32_t height);

/* Forward paths by transform type: residual, transform, quantisation in place in the coefficients.
   A size outside the type's list does nothing. */
void ZelVp9EncDiffDctQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                            int32_t predictionStride, int16_t* residual, int32_t residualStride,
                            int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                            int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount);
void ZelVp9EncDiffAdstQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                             int32_t predictionStride, int16_t* residual, int32_t residualStride,
                             int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                             int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount);
void ZelVp9EncDiffAdstDctQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                                int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount);
void ZelVp9EncDiffDctAdstQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                                int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount);

/* A luma transform block with the transform type of its intra mode (DCT for 32 x 32 and for inter
   modes 10..13). prediction is the block's place in the reconstructed picture. */
void ZelVp9EncCodeLumaResidual_(const uint8_t* source, int32_t sourceStride, uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int16_t* dequantised,
                                int32_t dequantisedStride, uint32_t size, int32_t acIndex, int32_t dcIndex,
                                uint8_t reconstruct, uint8_t intraMode, uint32_t* nonzeroCount);
/* The DCT-only coder of chroma and inter blocks: a block with |DC| <= 1 and at most dropThreshold
   nonzero coefficients is dropped (cleared, count 0) when dropThreshold is not 0. */
void ZelVp9EncCodeDctResidual_(const uint8_t* source, int32_t sourceStride, uint8_t* prediction,
                               int32_t predictionStride, int16_t* residual, int32_t residualStride,
                               int16_t* coefficients, int32_t coefficientStride, int16_t* dequantised,
                               int32_t dequantisedStride, uint32_t size, int32_t acIndex, int32_t dcIndex,
                               uint8_t reconstruct, uint32_t unused1, uint32_t unused2,
                               uint32_t dropThreshold, uint32_t* nonzeroCount);

#endif
