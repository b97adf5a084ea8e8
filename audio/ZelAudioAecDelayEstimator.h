#ifndef AUDIO_ZELAUDIOAECDELAYESTIMATOR_H
#define AUDIO_ZELAUDIOAECDELAYESTIMATOR_H

#include "Zel/Os/ZelAllocator.h"

#define ZEL_AUDIO_AEC_DELAY_SLOTS 130u
#define ZEL_AUDIO_AEC_DELAY_FIRST_BIN 2u
#define ZEL_AUDIO_AEC_DELAY_BINS 45u /* bins 2 .. 46 */
#define ZEL_AUDIO_AEC_DELAY_COLUMNS 4u

/* Far-end delay in 4 ms blocks from the count of coherent bins per candidate delay, and the
   direction in which it keeps creeping. Belongs to the canceller core's capture call. */
typedef struct ZelAudioAecDelayEstimator
{
    ZelAllocator* allocator;
    int32_t searchStart;
    int32_t searchEnd;
    float* farRing;    /* per slot: re, im of each bin */
    float* farPsdRing; /* per slot */
    float nearPsd[ZEL_AUDIO_AEC_DELAY_BINS];
    float* crossSpectra; /* per candidate: re, im of each bin */
    float coherence[ZEL_AUDIO_AEC_DELAY_BINS];
    int32_t counts[ZEL_AUDIO_AEC_DELAY_SLOTS][ZEL_AUDIO_AEC_DELAY_COLUMNS];
    int32_t column;
    int32_t blockCounter;
    int32_t position;
    int32_t delay;
    int32_t countAtDelay;
    int32_t skew;
    int32_t step;
    int32_t maximumCount;
    int32_t upperMargin;
    int32_t lowerMargin;
} ZelAudioAecDelayEstimator;

ZelAudioAecDelayEstimator* ZelAudioAecDelayEstimatorConstruct(ZelAudioAecDelayEstimator* est,
                                                              ZelAllocator* allocator);
void ZelAudioAecDelayEstimatorDestruct(ZelAudioAecDelayEstimator* est);
void ZelAudioAecDelayEstimatorReset(ZelAudioAecDelayEstimator* est);
/* Ignored unless 0 <= start < end <= 130. */
void ZelAudioAecDelayEstimatorSetRange(ZelAudioAecDelayEstimator* est, int32_t start, int32_t end);
/* near and far are split spectra (imaginary part of bin k at imaginaryOffset + k). Returns 0, or
   +end/2 / -end/2 when the delay moved towards an edge of the range or kept creeping one way. */
int32_t ZelAudioAecDelayEstimatorInsert(ZelAudioAecDelayEstimator* est, const float* near, const float* far,
                                        uint32_t imaginaryOffset, ZelBool voiced);

#endif
