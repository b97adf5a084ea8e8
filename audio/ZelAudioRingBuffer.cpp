#include "audio/ZelAudioRingBuffer.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioBufferLogCategory, __VA_ARGS__)

static const ZelTime kReaderSleep_ = 1000000;

ZelAudioRingBuffer* ZelAudioRingBufferConstruct(ZelAudioRingBuffer* ring, uint32_t sampleRate,
                                                uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                uint32_t interval, uint32_t duration, const char* name,
                                                ZelAllocator* allocator)
{
    memset(static_cast<void*>(ring), 0, sizeof(*ring));
    if (ZelAudioFormatGetBytesPerSample(format) == 0 || interval == 0)
    {
        return NULL;
    }
    ring->allocator = allocator;
    ring->sampleRate = sampleRate;
    ring->numberOfChannels = numberOfChannels;
    ring->format = *format;
    ring->interval = interval;
    ring->intervalNs = (ZelTime)interval * 1000000;
    ring->samplesPerFrame = (uint32_t)((uint64_t)sampleRate * numberOfChannels * interval / 1000);
    ring->capacity = (duration + interval - 1) / interval;
    if (ZelAudioFrameConverterConstruct(&ring->converter, format, sampleRate, numberOfChannels, allocator) == NULL)
        goto converterFailed;
    if (ZelStringConstructCStr(&ring->name, name, allocator) == NULL)
        goto nameFailed;
    ZelAudioFrameConverterSetName(&ring->converter, name);
    /* The frame ring keeps one slot free to tell full from empty, so it holds capacity - 1 frames. */
    if (ZelAudioFrameRingConstruct(&ring->ring, ring->capacity, name, allocator) == NULL)
        goto ringFailed;
    if (ZelAudioSpinLockConstruct(&ring->readerLock, kReaderSleep_) == NULL)
        goto lockFailed;
    ring->hasConverter = ZEL_TRUE;
    return ring;
lockFailed:
    ZelAudioFrameRingDestruct(&ring->ring);
ringFailed:
    ZelStringDestruct(&ring->name);
nameFailed:
    ZelAudioFrameConverterDestruct(&ring->converter);
converterFailed:
    memset(static_cast<void*>(ring), 0, sizeof(*ring));
    return NULL;
}

void ZelAudioRingBufferDestruct(ZelAudioRingBuffer* ring)
{
    ZelAudioSpinLockDestruct(&ring->readerLock);
    ZelAudioFrameRingDestruct(&ring->ring);
    ZelStringDestruct(&ring->name);
    if (ring->hasConverter)
        ZelAudioFrameConverterDestruct(&ring->converter);
}

ZelBool ZelAudioRingBufferInsertAudioFrame(ZelAudioRingBuffer* ring, const ZelAudioFrame* frame, ZelBool* full)
{
    *full = ZEL_FALSE;
    if (ZelAudioFrameGetSampleRate(frame) != ring->sampleRate ||
        ZelAudioFrameGetNumberOfChannels(frame) != ring->numberOfChannels ||
        ZelAudioFrameGetFormat(frame)->code != ring->format.code ||
        ZelAudioFrameGetNumberOfSamples(frame) != ring->samplesPerFrame)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Ring buffer %s, invalid input parameters for the audio frame.",
             ZelStringCStr(&ring->name));
        return ZEL_FALSE;
    }
    if (!ZelAudioFrameRingPush(&ring->ring, frame, full))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Ring buffer %s, unable to push frame into the buffer.", ZelStringCStr(&ring->name));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The converter follows the reader's shape; it is rebuilt only when a reader asks for another. */
static ZelBool TargetReader_(ZelAudioRingBuffer* ring, const ZelAudioFrame* frame)
{
    ZelAudioFrameConverter* c = &ring->converter;
    if (!ring->hasConverter)
        return ZEL_FALSE;
    const ZelMediaFormat* format = ZelAudioFrameGetFormat(frame);
    const uint32_t rate = ZelAudioFrameGetSampleRate(frame);
    const uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
    if (c->format.code == format->code && c->sampleRate == rate && c->numberOfChannels == channels)
        return ZEL_TRUE;
    ZelAudioFrameConverterDestruct(c);
    if (ZelAudioFrameConverterConstruct(c, format, rate, channels, ring->allocator) == NULL &&
        ZelAudioFrameConverterConstruct(c, &ring->format, ring->sampleRate, ring->numberOfChannels,
                                        ring->allocator) == NULL)
    {
        /* Without a converter the buffer cannot serve reads again; callers see every read fail. */
        LOG_(ZEL_LOGLEVEL_ERROR, "Ring buffer %s, unable to build a converter for the reader.",
             ZelStringCStr(&ring->name));
        ring->hasConverter = ZEL_FALSE;
        return ZEL_FALSE;
    }
    ZelAudioFrameConverterSetName(c, ZelStringCStr(&ring->name));
    return c->format.code == format->code && c->sampleRate == rate && c->numberOfChannels == channels;
}

ZelBool ZelAudioRingBufferReadAudioFrame(ZelAudioRingBuffer* ring, ZelAudioFrame* frame, ZelBool* empty)
{
    *empty = ZEL_FALSE;
    if (!ZelAudioSpinLockTryLock(&ring->readerLock))
        return ZEL_FALSE;
    ZelAudioFrame* popped = ZelAudioFrameRingPop(&ring->ring, empty);
    if (popped != NULL && !TargetReader_(ring, frame))
    {
        ZelAudioSpinLockUnlock(&ring->readerLock);
        return ZEL_FALSE;
    }
    ZelBool ok = *empty ? ZEL_TRUE
                        : popped != NULL && ZelAudioFrameConverterConvertFrame(&ring->converter, frame, popped);
    ZelAudioSpinLockUnlock(&ring->readerLock);
    return ok;
}

ZelBool ZelAudioRingBufferFillAudioFrame(ZelAudioRingBuffer* ring, ZelAudioFrame* frame, ZelBool* empty)
{
    return ZelAudioRingBufferReadAudioFrame(ring, frame, empty);
}

ZelBool ZelAudioRingBufferEmpty(ZelAudioRingBuffer* ring)
{
    ZelAudioSpinLockLock(&ring->readerLock);
    ZelBool empty = ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    while (ok && !empty)
        ok = ZelAudioFrameRingPop(&ring->ring, &empty) != NULL || empty;
    ZelAudioSpinLockUnlock(&ring->readerLock);
    return ok;
}

ZelBool ZelAudioRingBufferIsEmpty(const ZelAudioRingBuffer* ring)
{
    return ZelAudioFrameRingIsEmpty(&ring->ring);
}

ZelTime ZelAudioRingBufferGetBufferedDuration(const ZelAudioRingBuffer* ring)
{
    return (ZelTime)ZelAudioFrameRingGetSize(&ring->ring) * ring->intervalNs;
}
