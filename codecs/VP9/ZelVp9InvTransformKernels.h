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
   which always uses the DCT. */
typedef void ZelVp9InvBlockAdd(const int16_t* coefficients, int32_t coefficientStride, uint8_t* destination,
                               int32_t destinationStride, int16_t* work, int32_t workStride, int32_t acIndex,
                               int32_t dcIndex, uint32_t size);
typedef void ZelVp9InvBlockResidual(const int16_t* coefficients, int32_t coefficientStride,
                                    int16_t* destination, int32_t destinationStride, int16_t* work,
                                    int32_t workStride, int32_t acIndex, int32_t dcIndex, uint32_t size);

/* Named by the passes, row pass first: InvAdstInvDct serves DCT_ADST blocks. */
ZelVp9InvBlockAdd ZelVp9InvQuantInvDctAdd, ZelVp9InvQuantInvAdstAdd, ZelVp9InvQuantInvAdstInvDctAdd,
    ZelVp9InvQuantInvDctInvAdstAdd;
ZelVp9InvBlockResidual ZelVp9InvQuantInvDct, ZelVp9InvQuantInvAdst, ZelVp9InvQuantInvAdstInvDct,
    ZelVp9InvQuantInvDctInvAdst;

/* The same additions named by the VP9 transform type, vertical first (DCT_ADST is ADST along the
   rows): the decoder's and the encoder's reconstruction. */
ZelVp9InvBlockAdd ZelVp9InvTransformAddDctDct, ZelVp9InvTransformAddAdstAdst, ZelVp9InvTransformAddDctAdst,
    ZelVp9InvTransformAddAdstDct;

#endif
