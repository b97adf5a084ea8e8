#ifndef AUDIO_ZELAUDIOREPACKETIZER_H
#define AUDIO_ZELAUDIOREPACKETIZER_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelString.h"
#include "audio/ZelAudioResampler.h"

typedef struct ZelAudioRepacketizerFormat
{
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    ZelMediaFormat format;
} ZelAudioRepacketizerFormat;

ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstruct(ZelAudioRepacketizerFormat* format,
                                                                uint32_t sampleRate, uint32_t numberOfChannels,
                                                                const ZelMediaFormat* mediaFormat);
ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstructCopy(ZelAudioRepacketizerFormat* format,
                                                                    const ZelAudioRepacketizerFormat* other);
ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstructDefault(ZelAudioRepacketizerFormat* format);
void ZelAudioRepacketizerFormatDestruct(ZelAudioRepacketizerFormat* format);

typedef struct ZelAudioRepacketizer ZelAudioRepacketizer;
/* Called from inside ZelAudioRepacketizerInputData with each full packet. */
typedef void (*ZelAudioRepacketizerCallback)(ZelAudioRepacketizer* repacketizer, const void* buffer,
                                             uint32_t sampleCount, void* userData);

/* Resamples the first input channel into packets of a fixed size, the result in every output channel. */
struct ZelAudioRepacketizer
{
    ZelAllocator* allocator;
    ZelAudioRepacketizerFormat inputFormat;
    ZelAudioRepacketizerFormat outputFormat;
    ZelBool inputIsFloat;
    ZelBool outputIsFloat;
    uint32_t packetSize; /* samples of all output channels */
    void* packetBuffer;
    uint32_t buffered;
    uint32_t consumed;
    ZelAudioRepacketizerCallback callback;
    void* userData;
    ZelAudioResampler resampler;
    ZelString name;
};

/* NULL unless one format is mono and both are "in16" or "fl32". */
ZelAudioRepacketizer* ZelAudioRepacketizerConstruct(ZelAudioRepacketizer* repacketizer,
                                                    const ZelAudioRepacketizerFormat* inputFormat,
                                                    const ZelAudioRepacketizerFormat* outputFormat,
                                                    uint32_t packetSize, ZelAudioRepacketizerCallback callback,
                                                    void* userData, const char* name, ZelAllocator* allocator);
void ZelAudioRepacketizerDestruct(ZelAudioRepacketizer* repacketizer);
/* numberOfSamples counts the samples of all input channels. */
ZelBool ZelAudioRepacketizerInputData(ZelAudioRepacketizer* repacketizer, const void* data, uint32_t numberOfSamples);
uint32_t ZelAudioRepacketizerGetNumberOfBufferedSamples(const ZelAudioRepacketizer* repacketizer);
uint32_t ZelAudioRepacketizerGetNumberOfConsumedSamples(const ZelAudioRepacketizer* repacketizer);

#endif
