#ifndef AUDIO_ZELAUDIOBACKGROUNDNOISETRACKER_H
#define AUDIO_ZELAUDIOBACKGROUNDNOISETRACKER_H

#include "Zel/Os/ZelAllocator.h"

/* Minimum-statistics estimate of the stationary noise power per frequency bin. */
typedef struct ZelAudioBackgroundNoiseTracker
{
    uint32_t samplingRate;
    uint32_t windowSeconds;
    uint32_t hopMs;
    uint32_t bins;
    ZelAllocator* allocator;
    uint32_t frameCount;
    uint32_t subwindows;      /* U */
    uint32_t subwindowLength; /* V, in frames */
    uint32_t windowLength;    /* D = U V */
    uint32_t storeSize;       /* U bins */
    float biasD;
    float biasV;
    float biasTermD; /* (D - 1) 2 (1 - M(D)) */
    float biasTermV;
    float twoBiasD; /* -2 M(D) */
    float twoBiasV;
    float floorExponent;
    float alphaC;
    float* y;
    float* p;
    float* s2n;
    float* pBar;
    float* pBar2;
    float* actMin;
    float* actMinSub;
    float* pMinU;
    float* alpha;     /* work */
    float* bMin;      /* work */
    float* bMinSub;   /* work */
    float* qInverse;
    uint8_t* kMod;
    uint8_t* minFlag;
    uint8_t* mask;    /* work */
    float* store;     /* U rows of bins */
    uint32_t rowIndex; /* in floats */
    uint32_t subwindowCounter;
    uint64_t* pUint64;
    uint64_t* s2nUint64;
    float sumY;
    float sumP;
    float sumS2n;
    float ratio;
    float meanQInverse;
    float bc;
    float noiseSlopeLimit;
} ZelAudioBackgroundNoiseTracker;

ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerConstruct(ZelAudioBackgroundNoiseTracker* tracker,
                                                                        uint32_t samplingRate, uint32_t windowSeconds,
                                                                        uint32_t hopMs, uint32_t bins,
                                                                        ZelAllocator* allocator);
void ZelAudioBackgroundNoiseTrackerDestruct(ZelAudioBackgroundNoiseTracker* tracker);
ZelBool ZelAudioBackgroundNoiseTrackerAllocateMemory(ZelAudioBackgroundNoiseTracker* tracker);
void ZelAudioBackgroundNoiseTrackerInitialize(ZelAudioBackgroundNoiseTracker* tracker);
/* Adds 1e-9 to every power in place before use, so the caller's array changes too. */
ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerInsertDataFloat32(
    ZelAudioBackgroundNoiseTracker* tracker, float* power, uint32_t n);
/* Adds 1 to every power in place. */
ZelAudioBackgroundNoiseTracker* ZelAudioBackgroundNoiseTrackerInsertDataUint64(
    ZelAudioBackgroundNoiseTracker* tracker, uint64_t* power, uint32_t n);
const float* ZelAudioBackgroundNoiseTrackerGetP(const ZelAudioBackgroundNoiseTracker* tracker);
const float* ZelAudioBackgroundNoiseTrackerGets2n(const ZelAudioBackgroundNoiseTracker* tracker);
const uint64_t* ZelAudioBackgroundNoiseTrackerGetPUint64(ZelAudioBackgroundNoiseTracker* tracker);
const uint64_t* ZelAudioBackgroundNoiseTrackerGets2nUint64(ZelAudioBackgroundNoiseTracker* tracker);

#endif
