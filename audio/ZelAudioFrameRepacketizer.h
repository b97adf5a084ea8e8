#ifndef AUDIO_ZELAUDIOFRAMEREPACKETIZER_H
#define AUDIO_ZELAUDIOFRAMEREPACKETIZER_H

#include "audio/ZelAudioFrameConverter.h"

/* Re-cuts a frame stream into frames of a fixed multiple of 10 ms, converted to a target shape.
   Input and fill alternate: after an input that reports ready, fill until no more is ready. */
typedef struct ZelAudioFrameRepacketizer
{
    ZelAllocator* allocator;
    uint32_t frameInterval; /* ms */
    ZelBool needsPriming;
    ZelBool holdsInput;
    ZelAudioFrame inputFrame;
    ZelAudioFrame outputFrame;
    uint32_t inputSampleRate;
    uint32_t inputNumberOfChannels;
    uint32_t bytesPerSample;
    ZelMediaFormat format;
    uint32_t inputPosition;
    uint32_t samplesPerFrame;
    uint32_t outputFill;
    ZelAudioFrameConverter converter;
    ZelBool speechPresent;
    ZelBool speech;
    ZelBool discontinuityPresent;
    ZelBool discontinuity;
    ZelTime inputElapsedTime;
    ZelTime inputTimestamp;
    ZelTime timeOffset; /* of the output's first sample from the input's first sample, <= 0 */
    ZelBool outputReady;
    ZelString name;
} ZelAudioFrameRepacketizer;

/* NULL when the interval is not a multiple of 10. */
ZelAudioFrameRepacketizer* ZelAudioFrameRepacketizerConstruct(ZelAudioFrameRepacketizer* repacketizer,
                                                              const ZelMediaFormat* format, uint32_t sampleRate,
                                                              uint32_t numberOfChannels, uint32_t frameInterval,
                                                              ZelAllocator* allocator);
void ZelAudioFrameRepacketizerDestruct(ZelAudioFrameRepacketizer* repacketizer);
/* Drops the gathered and held input; the next input primes again. */
ZelBool ZelAudioFrameRepacketizerReset(ZelAudioFrameRepacketizer* repacketizer);
ZelBool ZelAudioFrameRepacketizerSetName(ZelAudioFrameRepacketizer* repacketizer, const char* name);
ZelBool ZelAudioFrameRepacketizerInputAudioFrame(ZelAudioFrameRepacketizer* repacketizer, const ZelAudioFrame* frame,
                                                 ZelBool* ready);
/* The output must have the target shape of one interval. */
ZelBool ZelAudioFrameRepacketizerFillAudioFrame(ZelAudioFrameRepacketizer* repacketizer, ZelAudioFrame* output,
                                                ZelBool* more);
ZelBool ZelAudioFrameRepacketizerSetFrameInterval(ZelAudioFrameRepacketizer* repacketizer, uint32_t frameInterval,
                                                  ZelBool* ready);

#endif
