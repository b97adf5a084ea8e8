#ifndef AUDIO_ZELAUDIOAGC_H
#define AUDIO_ZELAUDIOAGC_H

#include "audio/ZelAudioFilter.h"
#include "audio/ZelAudioTracker.h"

#define ZEL_AUDIO_AGC_WINDOWS 3

/* Steers voiced capture towards a target RMS and lets the gain relax to 1 in pauses. */
typedef struct ZelAudioAgc
{
    ZelAllocator* allocator;
    uint32_t samplingRate;
    uint32_t blockDuration; /* ms */
    float targetLevel;
    ZelAudioMovingWindow levelStatistics;
    ZelAudioMovingWindow energyStatistics[ZEL_AUDIO_AGC_WINDOWS];
    float windowRms[ZEL_AUDIO_AGC_WINDOWS];
    float* scratch;
    uint32_t samplesPerBlock;
    float gain;
    float noiseGainMultiplier; /* 0 until the first unvoiced block after voice */
    uint8_t enabled;
    ZelAudioBiquadCascade highPass;
    uint8_t filterEnabled;
} ZelAudioAgc;

ZelAudioAgc* ZelAudioAgcConstruct(ZelAudioAgc* agc, uint32_t samplingRate, uint32_t blockDuration,
                                  ZelAllocator* allocator);
void ZelAudioAgcDestruct(ZelAudioAgc* agc);
void ZelAudioAgcReset(ZelAudioAgc* agc);
void ZelAudioAgcSetEnabled(ZelAudioAgc* agc, ZelBool on);
void ZelAudioAgcGetEnabled(const ZelAudioAgc* agc, ZelBool* on);
/* Accepts 0 < value <= 1. */
ZelBool ZelAudioAgcSetTargetLevel(ZelAudioAgc* agc, float value);
float ZelAudioAgcGetTargetLevel(const ZelAudioAgc* agc);
/* Scales one block in place; count must be the samples per block. */
ZelBool ZelAudioAgcAdjustVolume(ZelAudioAgc* agc, float* samples, uint32_t count, ZelBool voice, float level);

#endif
