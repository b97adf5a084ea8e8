#ifndef CODECS_VP9_ZELVP9INVTRANSFORMKERNELS_H
#define CODECS_VP9_ZELVP9INVTRANSFORMKERNELS_H

/* Dequantisation and the inverse transforms of VP9 blocks; their slots are rows of the kernel table. */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

/* Quantiser steps of 8-bit VP9 by quantiser index. */
extern const uint16_t ZelVp9DcQLookup[256];
extern const uint16_t ZelVp9AcQLookup[256];

/* The reconstruction of one transform block of a type: dequantise (into work, which may be the
   coefficient block), then the inverse transform of that size through the kernel table, added to the
   8-bit destination or written as a 16-bit residual. Any size other than 4, 8 and 16 is 32 x 32,
   which always uses the DCT. Names give the row pass first: InvAdstInvDct serves DCT_ADST blocks. */
void ZelVp9InvQuantInvDctAdd(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                             int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                             int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvAdstAdd(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                              int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                              int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvAdstInvDctAdd(const int16_t* coefficients, int32_t coefficientStride,
                                    uint8_t* destination, int32_t destinationStride, int16_t* work,
                                    int32_t workStride, int32_t acIndex, int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvDctInvAdstAdd(const int16_t* coefficients, int32_t coefficientStride,
                                    uint8_t* destination, int32_t destinationStride, int16_t* work,
                                    int32_t workStride, int32_t acIndex, int32_t dcIndex, uint32_t size);
/* The same, named by the VP9 transform type (vertical first): the decoder's and the encoder's
   reconstruction. DCT_ADST is ADST along the rows. */
void ZelVp9InvTransformAddDctDct(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                                 int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                                 int32_t dcIndex, uint32_t size);
void ZelVp9InvTransformAddAdstAdst(const int16_t* coefficients, int32_t coefficientStride,
                                   uint8_t* destination, int32_t destinationStride, int16_t* work,
                                   int32_t workStride, int32_t acIndex, int32_t dcIndex, uint32_t size);
void ZelVp9InvTransformAddDctAdst(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                                  int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                                  int32_t dcIndex, uint32_t size);
void ZelVp9InvTransformAddAdstDct(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                                  int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                                  int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvDct(const int16_t* coefficients, int32_t coefficientStride, int16_t* destination,
                          int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                          int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvAdst(const int16_t* coefficients, int32_t coefficientStride, int16_t* destination,
                           int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                           int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvAdstInvDct(const int16_t* coefficients, int32_t coefficientStride, int16_t* destination,
                                 int32_t destinationStride, int16_t* work, int32_t workStride,
                                 int32_t acIndex, int32_t dcIndex, uint32_t size);
void ZelVp9InvQuantInvDctInvAdst(const int16_t* coefficients, int32_t coefficientStride, int16_t* destination,
                                 int32_t destinationStride, int16_t* work, int32_t workStride,
                                 int32_t acIndex, int32_t dcIndex, uint32_t size);

#endif
