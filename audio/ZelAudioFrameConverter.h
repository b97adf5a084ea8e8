#ifndef AUDIO_ZELAUDIOFRAMECONVERTER_H
#define AUDIO_ZELAUDIOFRAMECONVERTER_H

#include "audio/ZelAudioFrame.h"
#include "audio/ZelAudioInterpolator.h"

/* Converts frames of one stream to a fixed format, channel count and rate; 0 or "NULL" keeps the input's. */
typedef struct ZelAudioFrameConverter
{
    ZelString name;
    uint32_t numberOfChannels;
    uint32_t sampleRate;
    ZelMediaFormat format;
    ZelAudioInterpolator floatInterpolator;
    ZelAudioInterpolator integerInterpolator;
    ZelAudioFrame channelFrame;
    ZelAudioFrame formatFrame;
    ZelAudioFrame rateFrame;
    const ZelAudioFrame* currentFrame;
    ZelMediaFormat lastInputFormat;
    ZelAllocator* allocator;
} ZelAudioFrameConverter;

ZelAudioFrameConverter* ZelAudioFrameConverterConstruct(ZelAudioFrameConverter* converter,
                                                        const ZelMediaFormat* format, uint32_t sampleRate,
                                                        uint32_t numberOfChannels, ZelAllocator* allocator);
void ZelAudioFrameConverterDestruct(ZelAudioFrameConverter* converter);
ZelBool ZelAudioFrameConverterSetName(ZelAudioFrameConverter* converter, const char* name);
ZelBool ZelAudioFrameConverterReset(ZelAudioFrameConverter* converter);
/* The output must already have the target shape for the input's duration. */
ZelBool ZelAudioFrameConverterConvertFrame(ZelAudioFrameConverter* converter, ZelAudioFrame* output,
                                           const ZelAudioFrame* input);

#endif
