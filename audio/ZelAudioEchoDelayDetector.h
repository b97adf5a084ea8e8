#ifndef AUDIO_ZELAUDIOECHODELAYDETECTOR_H
#define AUDIO_ZELAUDIOECHODELAYDETECTOR_H

#include "audio/ZelAudioTracker.h"

/* Folds a power spectrum into a few wide bins, skipping DC. */
typedef struct ZelAudioPowerAccumulator
{
    uint32_t numberOfBins;
    uint32_t binLength;
    uint32_t firstInputBin;
    ZelAllocator* allocator;
    float* bins;
} ZelAudioPowerAccumulator;

ZelAudioPowerAccumulator* ZelAudioPowerAccumulatorConstruct(ZelAudioPowerAccumulator* acc, uint32_t reserved,
                                                            uint32_t numberOfBins, uint32_t binLength,
                                                            ZelAllocator* allocator);
void ZelAudioPowerAccumulatorDestruct(ZelAudioPowerAccumulator* acc);
/* Null when power holds fewer than numberOfBins x binLength bins after DC. */
const float* ZelAudioPowerAccumulatorCalculateBins(ZelAudioPowerAccumulator* acc, const float* power,
                                                   uint32_t length);

/* Echo delay in segments: per candidate delay, the similarity of the capture bit pattern with the
   playback pattern that many segments earlier, summed over the history. */
typedef struct ZelAudioEchoDelayDetector
{
    uint32_t historyLength;
    uint32_t playbackHistoryLength;
    uint32_t candidates;
    uint32_t numberOfBins;
    uint32_t* capturePatterns;  /* ring, newest at capturePosition */
    uint32_t* playbackPatterns; /* ring, newest at playbackPosition */
    uint32_t capturePosition;
    uint32_t playbackPosition;
    ZelAudioMovingWindow captureActivity;
    ZelAudioMovingWindow playbackActivity;
    float* scores;
    float currentScore;
    float bestScore;
    float decay;
    uint32_t delay;
    ZelAllocator* allocator;
    uint8_t capturePresent;
    uint8_t playbackPresent;
    float* similarity; /* candidates rows of historyLength columns */
    uint32_t column;
    int32_t captureActivitySum;
    int32_t playbackActivitySum;
    int32_t previousPlaybackActivitySum;
    float activityPeak;
    uint8_t drifting;
    uint32_t driftLength;
    uint32_t totalDrift;
    uint8_t starting;
} ZelAudioEchoDelayDetector;

ZelAudioEchoDelayDetector* ZelAudioEchoDelayDetectorConstruct(ZelAudioEchoDelayDetector* edd, uint32_t historyLength,
                                                              uint32_t candidates, uint32_t numberOfBins,
                                                              ZelAllocator* allocator);
void ZelAudioEchoDelayDetectorDestruct(ZelAudioEchoDelayDetector* edd);
ZelBool ZelAudioEchoDelayDetectorReset(ZelAudioEchoDelayDetector* edd);
/* A reset that keeps the delay and a fifth of the activity peak and of the scores. */
ZelBool ZelAudioEchoDelayDetectorSoftReset(ZelAudioEchoDelayDetector* edd);
/* playbackPower and playbackNoise are null when no playback segment is at hand. */
ZelBool ZelAudioEchoDelayDetectorInsertBins(ZelAudioEchoDelayDetector* edd, const float* capturePower,
                                            const float* captureNoise, const float* playbackPower,
                                            const float* playbackNoise, uint32_t numberOfBins);
uint32_t ZelAudioEchoDelayDetectorGetDelay(const ZelAudioEchoDelayDetector* edd);

#endif
