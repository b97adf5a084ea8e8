#include "audio/ZelAudioRepacketizer.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioFrame.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioInterpolatorLogCategory, __VA_ARGS__)

#define FOURCC_(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
static const uint32_t kFl32_ = FOURCC_('f', 'l', '3', '2');
static const uint32_t kNull_ = FOURCC_('N', 'U', 'L', 'L');

ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstruct(ZelAudioRepacketizerFormat* format,
                                                                uint32_t sampleRate, uint32_t numberOfChannels,
                                                                const ZelMediaFormat* mediaFormat)
{
    format->sampleRate = sampleRate;
    format->numberOfChannels = numberOfChannels;
    format->format = *mediaFormat;
    return format;
}

ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstructCopy(ZelAudioRepacketizerFormat* format,
                                                                    const ZelAudioRepacketizerFormat* other)
{
    *format = *other;
    return format;
}

ZelAudioRepacketizerFormat* ZelAudioRepacketizerFormatConstructDefault(ZelAudioRepacketizerFormat* format)
{
    ZelMediaFormat null;
    ZelMediaFormatConstruct(&null, kNull_);
    return ZelAudioRepacketizerFormatConstruct(format, 0, 0, &null);
}

void ZelAudioRepacketizerFormatDestruct(ZelAudioRepacketizerFormat* format)
{
    (void)format;
}

static uint32_t PacketBytes_(const ZelAudioRepacketizer* r)
{
    return r->packetSize * (r->outputIsFloat ? 4u : 2u);
}

ZelAudioRepacketizer* ZelAudioRepacketizerConstruct(ZelAudioRepacketizer* repacketizer,
                                                    const ZelAudioRepacketizerFormat* inputFormat,
                                                    const ZelAudioRepacketizerFormat* outputFormat,
                                                    uint32_t packetSize, ZelAudioRepacketizerCallback callback,
                                                    void* userData, const char* name, ZelAllocator* allocator)
{
    ZelAudioRepacketizer* r = repacketizer;
    memset(static_cast<void*>(r), 0, sizeof(*r));
    if ((inputFormat->numberOfChannels != 1 && outputFormat->numberOfChannels != 1) ||
        inputFormat->numberOfChannels == 0 || outputFormat->numberOfChannels == 0 ||
        ZelAudioFormatGetBytesPerSample(&inputFormat->format) == 0 ||
        ZelAudioFormatGetBytesPerSample(&outputFormat->format) == 0 || packetSize == 0 ||
        packetSize % outputFormat->numberOfChannels != 0)
    {
        return NULL;
    }
    r->allocator = allocator;
    r->inputFormat = *inputFormat;
    r->outputFormat = *outputFormat;
    r->inputIsFloat = inputFormat->format.code == kFl32_;
    r->outputIsFloat = outputFormat->format.code == kFl32_;
    r->packetSize = packetSize;
    r->callback = callback;
    r->userData = userData;
    if (ZelAudioResamplerConstruct(&r->resampler, inputFormat->sampleRate, outputFormat->sampleRate, 0, allocator) ==
        NULL)
        return NULL;
    r->packetBuffer = ZelAllocatorAllocate(allocator, PacketBytes_(r));
    if (r->packetBuffer == NULL || ZelStringConstructCStr(&r->name, name, allocator) == NULL)
    {
        if (r->packetBuffer != NULL)
            ZelAllocatorDeallocate(allocator, r->packetBuffer, PacketBytes_(r));
        ZelAudioResamplerDestruct(&r->resampler);
        return NULL;
    }
    return r;
}

void ZelAudioRepacketizerDestruct(ZelAudioRepacketizer* repacketizer)
{
    ZelStringDestruct(&repacketizer->name);
    ZelAllocatorDeallocate(repacketizer->allocator, repacketizer->packetBuffer, PacketBytes_(repacketizer));
    ZelAudioResamplerDestruct(&repacketizer->resampler);
}

/* Saturated at both ends: an out-of-range float has no 16-bit value. */
static int16_t ToInt16_(float v)
{
    float scaled = v * 32767.0f;
    return (int16_t)(scaled > 32767.0f ? 32767.0f : scaled < -32768.0f ? -32768.0f : scaled != scaled ? 0.0f : scaled);
}

ZelBool ZelAudioRepacketizerInputData(ZelAudioRepacketizer* repacketizer, const void* data, uint32_t numberOfSamples)
{
    ZelAudioRepacketizer* r = repacketizer;
    const uint32_t inChannels = r->inputFormat.numberOfChannels;
    const uint32_t outChannels = r->outputFormat.numberOfChannels;
    r->consumed = 0;
    ZelBool ready = ZelAudioResamplerIsReady(&r->resampler);
    while (r->consumed < numberOfSamples || ready)
    {
        while (!ready && r->consumed + inChannels <= numberOfSamples)
        {
            float sample = r->inputIsFloat ? static_cast<const float*>(data)[r->consumed]
                                           : static_cast<const int16_t*>(data)[r->consumed] * (1.0f / 32768.0f);
            if (!ZelAudioResamplerPushData(&r->resampler, sample, &ready))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Audio repacketizer %s: problem pushing data into resampler.",
                     ZelStringCStr(&r->name));
                return ZEL_FALSE;
            }
            r->consumed += inChannels;
        }
        if (!ready)
            break;
        while (ready)
        {
            float sample = 0.0f;
            if (!ZelAudioResamplerPullData(&r->resampler, &sample, &ready))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "Audio repacketizer %s: problem pulling data from the resampler.",
                     ZelStringCStr(&r->name));
                return ZEL_FALSE;
            }
            for (uint32_t ch = 0; ch < outChannels; ++ch, ++r->buffered)
            {
                if (r->outputIsFloat)
                    static_cast<float*>(r->packetBuffer)[r->buffered] = sample;
                else
                    static_cast<int16_t*>(r->packetBuffer)[r->buffered] = ToInt16_(sample);
            }
            if (r->buffered == r->packetSize)
            {
                if (r->callback != NULL)
                    r->callback(r, r->packetBuffer, r->packetSize, r->userData);
                r->buffered = 0;
            }
        }
    }
    return ZEL_TRUE;
}

uint32_t ZelAudioRepacketizerGetNumberOfBufferedSamples(const ZelAudioRepacketizer* repacketizer)
{
    return repacketizer->buffered;
}

uint32_t ZelAudioRepacketizerGetNumberOfConsumedSamples(const ZelAudioRepacketizer* repacketizer)
{
    return repacketizer->consumed;
}
