#ifndef AUDIO_ZELAUDIORFFT_H
#define AUDIO_ZELAUDIORFFT_H

#include "Zel/Os/ZelAllocator.h"

#define ZEL_AUDIO_RFFT_MAX_LENGTH 4192u

typedef struct ZelAudioComplexArray
{
    float* data; /* real and imaginary parts interleaved */
    uint32_t n;  /* complex values */
    uint32_t n2; /* floats */
    ZelAllocator* allocator;
} ZelAudioComplexArray;

ZelAudioComplexArray* ZelAudioComplexArrayConstruct(ZelAudioComplexArray* array, uint32_t n, ZelAllocator* allocator);
void ZelAudioComplexArrayDestruct(ZelAudioComplexArray* array);
/* Copies n complex values; false when n is not the array's. */
ZelBool ZelAudioComplexArrayInsertComplexInput(ZelAudioComplexArray* array, const float* values, uint32_t n);

/* Real transform of a power-of-two length N, with the packed half spectrum
   [X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), X(N/2)]. Belongs to one thread. */
typedef struct ZelAudioRFFT
{
    uint32_t length;
    ZelAudioComplexArray* forwardTwiddles; /* per stage b = 2 .. N: e^(-2 pi i j / b), j < b/2 */
    ZelAudioComplexArray* inverseTwiddles; /* the conjugates */
    uint32_t numberOfStages;
    uint32_t* bitReversal;  /* of the N/2-point complex transform inside */
    uint32_t* inverseIndex; /* 2 r[i], or 2N - 2 r[i] at odd i */
    float inverseLength;
    ZelBool scaleForward; /* the forward transform divides by N, the inverse does not */
    uint64_t forwardCount;
    uint64_t inverseCount;
    ZelAllocator* allocator;
} ZelAudioRFFT;

ZelAudioRFFT* ZelAudioRFFTConstruct(ZelAudioRFFT* rfft, uint32_t length, ZelAllocator* allocator);
void ZelAudioRFFTDestruct(ZelAudioRFFT* rfft);
void ZelAudioRFFTSetScaleForward(ZelAudioRFFT* rfft, ZelBool scaleForward);
/* N real samples to N packed floats; false (and not counted) when length is not N. */
ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT* rfft, const float* input, uint32_t length, float* output);
/* N packed floats to N real samples. */
ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT* rfft, const float* input, uint32_t length, float* output);

#endif
