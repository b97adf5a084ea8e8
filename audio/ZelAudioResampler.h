#ifndef AUDIO_ZELAUDIORESAMPLER_H
#define AUDIO_ZELAUDIORESAMPLER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTypes.h"

/* Mono float stream resampler driven one sample at a time: push until ready, pull until not ready. */
typedef struct ZelAudioResampler
{
    ZelAllocator* allocator;
    uint32_t inputRate;
    uint32_t outputRate;
    uint32_t scale; /* 16.16 */
    float floatScale;
    uint32_t halfLength;
    uint32_t tableStep;
    uint32_t readPosition;
    uint64_t accumulator;
    uint64_t inputStep;
    uint64_t outputStep;
    float* ring;
    uint32_t currentPhase;
    uint32_t numberOfPhases;
    uint32_t* leftCounts;
    uint32_t* rightCounts;
    float* rows;
    uint32_t writePosition;
    ZelBool ready;
} ZelAudioResampler;

ZelAudioResampler* ZelAudioResamplerConstruct(ZelAudioResampler* resampler, uint32_t inputRate, uint32_t outputRate,
                                              uint32_t reserved, ZelAllocator* allocator);
void ZelAudioResamplerDestruct(ZelAudioResampler* resampler);
void ZelAudioResamplerReset(ZelAudioResampler* resampler);
ZelBool ZelAudioResamplerIsReady(const ZelAudioResampler* resampler);
ZelBool ZelAudioResamplerPushData(ZelAudioResampler* resampler, float sample, ZelBool* ready);
ZelBool ZelAudioResamplerPullData(ZelAudioResampler* resampler, float* sample, ZelBool* ready);

#endif
