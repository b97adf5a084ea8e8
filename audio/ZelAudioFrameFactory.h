#ifndef AUDIO_ZELAUDIOFRAMEFACTORY_H
#define AUDIO_ZELAUDIOFRAMEFACTORY_H

#include "audio/ZelAudioFramePool.h"

/* Frames of one fixed shape, recycled from the head of the list once no caller holds them.
   One thread at a time uses a factory. */
typedef struct ZelAudioFrameFactory
{
    ZelAudioFrameNode* head;
    uint32_t numberAllocated;
    ZelAllocator* allocator;
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    ZelMediaFormat format;
    uint32_t samplesPerFrame; /* all channels together */
    uint32_t bytesPerSample;
    ZelString name;
} ZelAudioFrameFactory;

/* NULL for a format other than "fl32" or "in16". */
ZelAudioFrameFactory* ZelAudioFrameFactoryConstruct(ZelAudioFrameFactory* factory, uint32_t sampleRate,
                                                    uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                    uint32_t samplesPerFrame, const char* name,
                                                    ZelAllocator* allocator);
void ZelAudioFrameFactoryDestruct(ZelAudioFrameFactory* factory);
/* The factory keeps the handle; the caller takes its own reference before using the frame. */
ZelAudioFrame* ZelAudioFrameFactoryGetFrame(ZelAudioFrameFactory* factory);
ZelBool ZelAudioFrameFactorySetNumberOfSamples(ZelAudioFrameFactory* factory, uint32_t samplesPerFrame);

#endif
