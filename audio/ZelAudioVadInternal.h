#ifndef AUDIO_ZELAUDIOVADINTERNAL_H
#define AUDIO_ZELAUDIOVADINTERNAL_H

#include "Zel/Os/ZelAllocator.h"

#include <stdio.h>

typedef struct ZelAudioVadBand
{
    uint32_t firstBin;
    uint32_t binCount;
} ZelAudioVadBand;

/* Band-wise voice decision: loudest recent band power against the band's noise. */
typedef struct ZelAudioVadInternal
{
    uint32_t fftLength;
    uint32_t history; /* segments over which the band maximum is taken */
    uint32_t samplingRate;
    ZelAllocator* allocator;
    ZelAudioVadBand* bands;
    uint32_t bandCount;
    float* powerHistory; /* rows of bandCount values, history + 10 rows */
    float* noiseHistory;
    uint32_t writePosition;
    uint32_t readPosition;
    uint32_t historyLength;
    float* bandMaximum;
    float* bandRatio;
    float measure;
    float floor;
    float clampedFloor;
    float threshold;
} ZelAudioVadInternal;

/* Pairs of (low Hz, high Hz). */
extern const uint32_t kZelAudioVadSpeechBands[12][2];
extern const uint32_t kZelAudioVadWideBand[1][2];

ZelAudioVadInternal* ZelAudioVadInternalConstruct(ZelAudioVadInternal* vad, uint32_t samplingRate,
                                                  uint32_t fftLength, uint32_t history, ZelAllocator* allocator);
void ZelAudioVadInternalDestruct(ZelAudioVadInternal* vad);
ZelBool ZelAudioVadInternalSetBandInfo(ZelAudioVadInternal* vad, const uint32_t (*ranges)[2], uint32_t bandCount);
/* power and noise hold fftLength / 2 + 1 bins; length is the detector's FFT length. */
ZelBool ZelAudioVadInternalComputeVad(ZelAudioVadInternal* vad, const float* power, const float* noise,
                                      uint32_t length, ZelBool* voice, float* level);
void ZelAudioVadInternalReset(ZelAudioVadInternal* vad);
void ZelAudioVadInternalSetThreshold(ZelAudioVadInternal* vad, float value);
void ZelAudioVadInternalGetThreshold(const ZelAudioVadInternal* vad, float* value);
ZelBool ZelAudioVadInternalReadParameter(ZelAudioVadInternal* vad, FILE* file);
ZelBool ZelAudioVadInternalWriteParameter(const ZelAudioVadInternal* vad, FILE* file);

#endif
