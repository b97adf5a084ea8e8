#ifndef AUDIO_ZELAUDIOINTERPOLATOR_H
#define AUDIO_ZELAUDIOINTERPOLATOR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMediaFormat.h"

#define ZEL_AUDIO_INTERPOLATOR_HISTORY 1024u
#define ZEL_AUDIO_INTERPOLATOR_MAX_PHASES 512u
#define ZEL_AUDIO_INTERPOLATOR_MAX_TAPS 257u
#define ZEL_AUDIO_INTERPOLATOR_MAX_DOWNSAMPLING 8u

/* Polyphase windowed-sinc resampler of interleaved blocks; history joins consecutive blocks. */
typedef struct ZelAudioInterpolator
{
    ZelAllocator* allocator;
    uint32_t bytesPerSample;
    void* history; /* numberOfChannels rings of ZEL_AUDIO_INTERPOLATOR_HISTORY samples */
    uint32_t currentPhase;
    uint32_t rowsBuilt;
    uint32_t leftCounts[ZEL_AUDIO_INTERPOLATOR_MAX_PHASES];
    uint32_t rightCounts[ZEL_AUDIO_INTERPOLATOR_MAX_PHASES];
    void* rows; /* ZEL_AUDIO_INTERPOLATOR_MAX_PHASES rows of ZEL_AUDIO_INTERPOLATOR_MAX_TAPS weights */
    uint32_t numberOfChannels;
    ZelMediaFormat format;
    uint64_t accumulator;
    uint32_t centre;
    uint32_t writePosition;
    uint32_t lastInputCount;
    uint32_t lastOutputCount;
    uint32_t numberOfPhases;
    uint32_t lcmOverOutputCount;
    float limiterGain;
    float limiterStep;
    ZelBool firstBlock;
} ZelAudioInterpolator;

ZelAudioInterpolator* ZelAudioInterpolatorConstruct(ZelAudioInterpolator* interpolator, uint32_t numberOfChannels,
                                                    const ZelMediaFormat* format, ZelAllocator* allocator);
ZelAudioInterpolator* ZelAudioInterpolatorConstructCopy(ZelAudioInterpolator* interpolator,
                                                        const ZelAudioInterpolator* other);
ZelBool ZelAudioInterpolatorAssign(ZelAudioInterpolator* interpolator, const ZelAudioInterpolator* other);
void ZelAudioInterpolatorDestruct(ZelAudioInterpolator* interpolator);
ZelBool ZelAudioInterpolatorReset(ZelAudioInterpolator* interpolator);
/* Counts are samples of all channels together, below 65536. */
ZelBool ZelAudioInterpolatorResample(ZelAudioInterpolator* interpolator, const void* input, uint32_t inputCount,
                                     void* output, uint32_t outputCount, uint32_t numberOfChannels,
                                     const ZelMediaFormat* format);

/* The shared filter table, also read by the streaming resampler. Built once per process. */
ZelBool ZelAudioInterpolatorInitTables_(void);
uint64_t ZelAudioInterpolatorGcd(uint64_t a, uint64_t b);
/* 16.16 scale, half length and table step of a count ratio. */
void ZelAudioInterpolatorGetFilter(uint64_t inputCount, uint64_t outputCount, uint32_t* scale, uint32_t* halfLength,
                                   uint32_t* tableStep);
/* The fractional table offset of the output at accumulator value acc (0 < acc <= outputCount). */
uint32_t ZelAudioInterpolatorGetOffset(uint64_t accumulator, uint64_t outputCount, uint32_t tableStep);
/* One row of weights around an output at table offset; row holds ZEL_AUDIO_INTERPOLATOR_MAX_TAPS. */
void ZelAudioInterpolatorBuildFloatRow(uint32_t offset, uint32_t tableStep, float* row, uint32_t* leftCount,
                                       uint32_t* rightCount);
void ZelAudioInterpolatorBuildInt16Row(uint32_t offset, uint32_t tableStep, int16_t* row, uint32_t* leftCount,
                                       uint32_t* rightCount);

#endif
