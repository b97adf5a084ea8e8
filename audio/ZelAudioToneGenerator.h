#ifndef AUDIO_ZELAUDIOTONEGENERATOR_H
#define AUDIO_ZELAUDIOTONEGENERATOR_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"

#include <atomic>

#define ZEL_AUDIO_TONE_ENDLESS 0xFFFFFFFFu

typedef struct ZelAudioTone
{
    uint8_t digit;
    uint32_t remainingSamples; /* ZEL_AUDIO_TONE_ENDLESS: until stopped */
    uint32_t samplesPlayed;
    uint8_t continuous;
} ZelAudioTone;

/* DTMF tones, queued and played one after the other into float buffers. */
typedef struct ZelAudioToneGenerator
{
    std::atomic<bool> active;
    ZelAudioTone* currentTone; /* in the queue; NULL when none */
    ZelAllocator* allocator;
    ZelAudioTone* queue;
    uint32_t queueCapacity;
    uint32_t readPosition;
    uint32_t writePosition;
    uint32_t queued;
    uint32_t lowPhase, lowIncrement;
    uint32_t highPhase, highIncrement;
    ZelMutex lock;
} ZelAudioToneGenerator;

ZelAudioToneGenerator* ZelAudioToneGeneratorConstruct(ZelAudioToneGenerator* generator, ZelAllocator* allocator);
void ZelAudioToneGeneratorDestruct(ZelAudioToneGenerator* generator);
/* milliseconds * (rate / 1000) samples; false only when the queue cannot grow. */
ZelBool ZelAudioToneGeneratorPlayTone(ZelAudioToneGenerator* generator, char digit, uint32_t milliseconds,
                                      uint32_t rate);
ZelBool ZelAudioToneGeneratorStartTone(ZelAudioToneGenerator* generator, char digit);
void ZelAudioToneGeneratorStop(ZelAudioToneGenerator* generator);
ZelBool ZelAudioToneGeneratorIsActive(const ZelAudioToneGenerator* generator);
/* Writes frames interleaved frames of channels samples; false when there is no tone. */
ZelBool ZelAudioToneGeneratorGetSamples(ZelAudioToneGenerator* generator, float* buffer, uint32_t frames,
                                        uint32_t rate, uint32_t channels);

/* 32767 sin(2 pi x / 65536) to within 3, in 16-bit fixed point. */
int16_t ZelAudioToneSin16_(int16_t x);

#endif
