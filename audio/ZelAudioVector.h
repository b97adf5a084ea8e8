#ifndef AUDIO_ZELAUDIOVECTOR_H
#define AUDIO_ZELAUDIOVECTOR_H

#include "Zel/Os/ZelTypes.h"

/* Element-wise operations over n elements; dst may be src. All return true once the n elements
   are done; only ZelAudioVectorColumnMinimum can refuse its count. */
ZelBool ZelAudioVectorAddScalar(const float* src, float x, float* dst, uint32_t n);
ZelBool ZelAudioVectorAddScalarInPlace(float x, float* a, uint32_t n);
ZelBool ZelAudioVectorAddScalarUint64InPlace(uint64_t x, uint64_t* a, uint32_t n);
ZelBool ZelAudioVectorUint64ToFloat(const uint64_t* a, float* dst, uint32_t n);
ZelBool ZelAudioVectorDivideScalar(float x, const float* src, float* dst, uint32_t n);
ZelBool ZelAudioVectorDivideInPlace(const float* a, float* b, uint32_t n);
ZelBool ZelAudioVectorReciprocal(const float* src, float* dst, uint32_t n);
ZelBool ZelAudioVectorReciprocalInPlace(float* a, uint32_t n);
ZelBool ZelAudioVectorScale(const float* src, float x, float* dst, uint32_t n);
ZelBool ZelAudioVectorSquare(const float* src, float* dst, uint32_t n);
ZelBool ZelAudioVectorSquareInPlace(float* a, uint32_t n);
ZelBool ZelAudioVectorSubtract(const float* a, const float* b, float* dst, uint32_t n);
ZelBool ZelAudioVectorSubtractFromScalar(float x, const float* src, float* dst, uint32_t n);
ZelBool ZelAudioVectorMinimum(const float* a, const float* b, float* dst, uint32_t n);
ZelBool ZelAudioVectorMinimumInPlace(const float* a, float* b, uint32_t n);
/* Per-element minimum over total / n rows of n; false (dst all FLT_MAX) when n does not divide total. */
ZelBool ZelAudioVectorColumnMinimum(const float* rows, float* dst, uint32_t n, uint32_t total);
/* Summed left to right four at a time, then the rest: the rounding order is part of the result. */
ZelBool ZelAudioVectorMean(const float* a, float* result, uint32_t n);
/* mask[i] = 1 where b[i] > a[i]. */
ZelBool ZelAudioVectorGreater(const float* a, const float* b, uint8_t* mask, uint32_t n);
ZelBool ZelAudioVectorSelect(const float* src, const uint8_t* mask, float* dst, uint32_t n);
ZelBool ZelAudioVectorAndMask(const uint8_t* src, uint8_t* dst, uint32_t n);

ZelBool ZelAudioProcessingMaxAbs_(const float* a, float* result, uint32_t n);
ZelBool ZelAudioProcessingSumOfSquares_(const float* a, float* result, uint32_t n);

#endif
