#ifndef CODECS_VP9_ZELVP9FWDTRANSFORMKERNELS_H
#define CODECS_VP9_ZELVP9FWDTRANSFORMKERNELS_H

/* The encoder's forward transforms and quantisers; their slots are rows of the encoder kernel table. */
#include "codecs/VP9/ZelVp9EncoderOptimizedFunctions.h"

/* One-dimensional forward transforms: consecutive values, or inputs down a column and outputs at a
   stride (strides in elements). Products and sums are 32-bit; 16-bit outputs keep their low 16 bits.
   The 32-point DCT takes and gives 32-bit values. */
void ZelVp9FwdDct4_(const int16_t* in, int16_t* out);
void ZelVp9FwdDct4Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdAdst4_(const int16_t* in, int16_t* out);
void ZelVp9FwdAdst4Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdDct8_(const int16_t* in, int16_t* out);
void ZelVp9FwdDct8Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdAdst8_(const int16_t* in, int16_t* out);
void ZelVp9FwdAdst8Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdDct16_(const int16_t* in, int16_t* out);
void ZelVp9FwdDct16Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdAdst16_(const int16_t* in, int16_t* out);
void ZelVp9FwdAdst16Strided_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
void ZelVp9FwdDct32_(const int32_t* in, int32_t* out);
void ZelVp9FwdDct32Strided_(const int32_t* in, int32_t inStride, int32_t* out, int32_t outStride);

/* Quantiser parameters by q index, from the DC and AC steps q: a power of two gives multiplier 1 and
   shift log2(q), any other step shift 16 + floor(log2(q)) and multiplier ceil(2^shift / q); the
   rounding is (q * 48) >> 7, but 2 at q index 0. */
struct ZelVp9QuantTables
{
    uint16_t dcMultiplier[256], dcShift[256], dcRounding[256];
    uint16_t acMultiplier[256], acShift[256], acRounding[256];
};
extern const ZelVp9QuantTables ZelVp9QuantTable;

/* The portable quantiser of a width x height block; (0, 0) takes the DC parameters. */
void ZelVp9QuantBlock_(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride, int32_t dcIndex,
                       int32_t acIndex, uint32_t* count, uint32_t width, uint32_t height);

#endif
