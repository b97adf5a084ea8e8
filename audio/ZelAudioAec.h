#ifndef AUDIO_ZELAUDIOAEC_H
#define AUDIO_ZELAUDIOAEC_H

#include "audio/ZelAudioAecCore.h"
#include "audio/ZelAudioSegment.h"

#define ZEL_AUDIO_AEC_FAR_VOICE 25u
#define ZEL_AUDIO_AEC_DRIFT_RING 2500u

/* Per near-end block: a count, with the running sum of the ring. */
typedef struct ZelAudioAecCountRing
{
    int32_t* values;
    uint32_t position;
    int32_t sum;
} ZelAudioAecCountRing;

/* Block echo canceller of the old voice processing: far-end and near-end dual segments of 8 ms every
   4 ms at 16000 or 32000 Hz; far-end inserts and near-end processing may run on different threads. */
typedef struct ZelAudioAec
{
    ZelMutex lock;
    uint8_t enabled;
    ZelAllocator* allocator;
    uint32_t samplingRate;
    float level;
    int32_t farVoice[ZEL_AUDIO_AEC_FAR_VOICE];
    uint32_t farBlocks;
    uint32_t farSamples;
    uint32_t nearBlocks;
    uint32_t nearSamples;
    uint32_t farBlocksSinceNear;
    ZelAudioAecCore core;
    ZelAudioAecCountRing farCounts;
    ZelAudioAecCountRing nearCounts;
    float driftRatio;
    int32_t driftPeriod;
    int32_t driftSign;
    int32_t driftPeriodInUse;
    int32_t driftAccumulator;
    int32_t correction;
    float* conversion; /* four int16-scale arrays of one segment */
} ZelAudioAec;

/* Only samplingRate is used; rates other than 16000 and 32000 Hz are refused. */
ZelAudioAec* ZelAudioAecConstruct(ZelAudioAec* aec, uint32_t firstRate, uint32_t firstChannels,
                                  uint32_t samplingRate, uint32_t secondChannels, ZelAllocator* allocator);
void ZelAudioAecDestruct(ZelAudioAec* aec);
void ZelAudioAecReset(ZelAudioAec* aec);
void ZelAudioAecEnable(ZelAudioAec* aec);
void ZelAudioAecDisable(ZelAudioAec* aec);
ZelBool ZelAudioAecIsEnabled(ZelAudioAec* aec);
void ZelAudioAecEnableNs(ZelAudioAec* aec);
void ZelAudioAecDisableNs(ZelAudioAec* aec);
ZelBool ZelAudioAecIsNsEnabled(ZelAudioAec* aec);
/* Refused outside 0 .. 1. */
void ZelAudioAecSetLevel(ZelAudioAec* aec, float level);
float ZelAudioAecGetLevel(ZelAudioAec* aec);
void ZelAudioAecSetNsLevel(ZelAudioAec* aec, float level);
float ZelAudioAecGetNsLevel(ZelAudioAec* aec);
void ZelAudioAecSetCoreLevel(ZelAudioAec* aec, float value);
float ZelAudioAecGetCoreLevel(ZelAudioAec* aec);
/* The segments must be dual, with a frame and FFT length of two blocks (8 ms). */
ZelBool ZelAudioAecInsertFarEnd(ZelAudioAec* aec, const ZelAudioSegment* segment);
ZelBool ZelAudioAecProcessNearEnd(ZelAudioAec* aec, ZelAudioSegment* segment);

#endif
