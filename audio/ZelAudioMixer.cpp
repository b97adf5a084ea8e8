#include "audio/ZelAudioMixer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSharedHandle.h"
#include "audio/Platform/ZelAudioPlatformClock.h"
#include "audio/ZelAudio.h"

#include <algorithm>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioMixerLogCategory, __VA_ARGS__)

typedef ZelSharedHandle<&gZelAudioMixerLogCategory> Handle_;

static const ZelTime kMs_ = 1000000;

static inline ZelAudioMixerImpl* Impl_(const ZelAudioMixer* mixer)
{
    return static_cast<ZelAudioMixerImpl*>(mixer->object);
}

void ZelAudioMixFloatBuffers(const float* const* buffers, float* output, uint32_t count, uint32_t n)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        float sum = 0.0f;
        for (uint32_t b = 0; b < n; ++b)
            sum += buffers[b][i];
        output[i] = std::clamp(sum, -0.999999f, 0.999999f);
    }
}

void ZelAudioMixInt16Buffers(const int16_t* const* buffers, int16_t* output, uint32_t count, uint32_t n)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t sum = 0;
        for (uint32_t b = 0; b < n; ++b)
            sum += buffers[b][i];
        output[i] = (int16_t)std::clamp(sum, -32767, 32767);
    }
}

static ZelAudioStream* Find_(ZelVector_ZelAudioStream* streams, const ZelAudioStream* stream)
{
    for (ZelAudioStream* s = streams->begin; s != streams->end; ++s)
        if (ZelAudioStreamEqual(s, stream))
            return s;
    return NULL;
}

static void StopLocked_(ZelAudioMixerImpl* m)
{
    if (!m->started)
        return;
    for (ZelAudioStream* s = m->streams.begin; s != m->streams.end; ++s)
        ZelAudioStreamStop(s);
    ZelAudioFrameDestruct(&m->mixed);
    ZelAudioFrameFactoryDestruct(&m->factory);
    m->started = ZEL_FALSE;
}

static void Delete_(void* object, ZelAllocator* allocator)
{
    ZelAudioMixerImpl* m = static_cast<ZelAudioMixerImpl*>(object);
    ZelMutexLock(&m->lock);
    StopLocked_(m);
    ZelMutexUnlock(&m->lock);
    /* Released outside the lock: a last stream handle stops its stream. */
    ZelVectorDestruct(&m->active);
    ZelVectorDestruct(&m->streams);
    ZelMutexDestruct(&m->lock);
    ZelStringDestruct(&m->name);
    ZelAllocatorDeallocate(allocator, m, sizeof(*m));
}

ZelAudioMixer* ZelAudioMixerConstruct(ZelAudioMixer* mixer, const char* name, ZelBool produceSilence,
                                      ZelAllocator* allocator)
{
    ZelAudioMixerImpl* m = ZelAllocatorNew_<ZelAudioMixerImpl>(allocator);
    if (m == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct impl %s", name);
        return NULL;
    }
    memset(static_cast<void*>(m), 0, sizeof(*m));
    m->allocator = allocator;
    m->produceSilence = produceSilence;
    m->spatial = ZEL_TRUE;
    ZelVectorConstructDefault(&m->streams, allocator);
    ZelVectorConstructDefault(&m->active, allocator);
    if (ZelStringConstructCStr(&m->name, name, allocator) == NULL || ZelMutexConstruct(&m->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct impl %s", name);
        if (m->name.allocator != NULL)
            ZelStringDestruct(&m->name);
        ZelVectorDestruct(&m->active);
        ZelVectorDestruct(&m->streams);
        ZelAllocatorDeallocate(allocator, m, sizeof(*m));
        return NULL;
    }
    return Handle_::Wrap(mixer, m, Delete_, allocator, name);
}

ZelAudioMixer* ZelAudioMixerConstructCopy(ZelAudioMixer* mixer, const ZelAudioMixer* other)
{
    return Handle_::ConstructCopy(mixer, other);
}

ZelAudioMixer* ZelAudioMixerAssign(ZelAudioMixer* mixer, const ZelAudioMixer* other)
{
    return Handle_::Assign(mixer, other);
}

void ZelAudioMixerDestruct(ZelAudioMixer* mixer)
{
    Handle_::Destruct(mixer);
}

ZelBool ZelAudioMixerEqual(const ZelAudioMixer* a, const ZelAudioMixer* b)
{
    return Handle_::Equal(a, b);
}

ZelBool ZelAudioMixerStart(ZelAudioMixer* mixer, uint32_t sampleRate, uint32_t numberOfChannels,
                           const ZelMediaFormat* format, ZelBool spatial, ZelTime duration)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    if (duration <= 0 || duration % (10 * kMs_) != 0)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelBool ok = ZEL_FALSE;
    const uint32_t samples = (uint32_t)((uint64_t)sampleRate * (uint64_t)(duration / kMs_) * numberOfChannels / 1000);
    if (!m->started && ZelAudioFrameFactoryConstruct(&m->factory, sampleRate, numberOfChannels, format, samples,
                                                     ZelStringCStr(&m->name), m->allocator) != NULL)
    {
        ZelAudioFrame* first = ZelAudioFrameFactoryGetFrame(&m->factory);
        if (first == NULL || ZelAudioFrameConstructCopy(&m->mixed, first) == NULL)
            ZelAudioFrameFactoryDestruct(&m->factory);
        else
        {
            m->sampleRate = sampleRate;
            m->numberOfChannels = numberOfChannels;
            m->format = *format;
            m->spatial = spatial;
            m->duration = duration;
            m->elapsed = 0;
            for (ZelAudioStream* s = m->streams.begin; s != m->streams.end; ++s)
            {
                ZelAudioStreamSetDebugFiles(s, m->debugFiles);
                ZelAudioStreamStart(s, sampleRate, numberOfChannels, format, spatial, duration);
            }
            m->started = ZEL_TRUE;
            ok = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&m->lock);
    return ok;
}

void ZelAudioMixerStop(ZelAudioMixer* mixer)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelMutexLock(&m->lock);
    StopLocked_(m);
    ZelMutexUnlock(&m->lock);
}

ZelAudioStream* ZelAudioMixerAddStream(ZelAudioMixer* mixer, ZelAudioStream* stream, ZelBool dejitter,
                                       const char* name)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    if (ZelAudioStreamConstruct(stream, mixer, dejitter, name, m->allocator) == NULL)
        return NULL;
    ZelMutexLock(&m->lock);
    ZelAudioStreamSetDebugFiles(stream, m->debugFiles);
    bool ok = !m->started ||
              ZelAudioStreamStart(stream, m->sampleRate, m->numberOfChannels, &m->format, m->spatial, m->duration);
    ok = ok && ZelVectorPushBack(&m->streams, stream);
    ZelMutexUnlock(&m->lock);
    if (!ok)
    {
        ZelAudioStreamDestruct(stream);
        return NULL;
    }
    return stream;
}

void ZelAudioMixerRemoveStream(ZelAudioMixer* mixer, const ZelAudioStream* stream)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelAudioStream held;
    ZelAudioStreamConstructCopy(&held, stream);
    ZelMutexLock(&m->lock);
    ZelAudioStream* found = Find_(&m->streams, &held);
    if (found != NULL)
        ZelVectorErase(&m->streams, found);
    found = Find_(&m->active, &held);
    if (found != NULL)
        ZelVectorErase(&m->active, found);
    if (m->started)
        ZelAudioStreamStop(&held);
    ZelMutexUnlock(&m->lock);
    ZelAudioStreamDestruct(&held);
}

ZelBool ZelAudioMixerSetStreamActive(ZelAudioMixer* mixer, const ZelAudioStream* stream, ZelBool active)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelMutexLock(&m->lock);
    /* A stream removed while its producer was asking stays out. */
    ZelBool ok = m->started && (!active || Find_(&m->streams, stream) != NULL);
    if (ok)
    {
        ZelAudioStream* found = Find_(&m->active, stream);
        if (active && found == NULL)
            ok = ZelVectorPushBack(&m->active, stream);
        else if (!active && found != NULL)
            ZelVectorErase(&m->active, found);
        if (ok)
            ZelAudioStreamSetActive(const_cast<ZelAudioStream*>(stream), active);
    }
    ZelMutexUnlock(&m->lock);
    return ok;
}

ZelBool ZelAudioMixerIsStreamActive(ZelAudioMixer*, const ZelAudioStream* stream)
{
    return ZelAudioStreamIsActive(stream);
}

ZelBool ZelAudioMixerSetDebugFiles(ZelAudioMixer* mixer, ZelBool on)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelMutexLock(&m->lock);
    ZelBool ok = !m->started;
    if (ok)
        m->debugFiles = on;
    ZelMutexUnlock(&m->lock);
    return ok;
}

ZelBool ZelAudioMixerGetStatistics(ZelAudioMixer* mixer, ZelVector_ZelAudioBufferStatistics* statistics)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelMutexLock(&m->lock);
    for (ZelAudioStream* s = m->active.begin; s != m->active.end; ++s)
        ZelAudioStreamAppendStatistics(s, statistics);
    ZelMutexUnlock(&m->lock);
    return ZEL_TRUE;
}

/* Adds one stream's frame into the mix: float sums are left unclipped, 16-bit sums saturate. */
static void Accumulate_(ZelAudioFrame* mixed, const ZelAudioFrame* frame, bool isFloat)
{
    const uint32_t n = std::min(ZelAudioFrameGetNumberOfSamples(mixed), ZelAudioFrameGetNumberOfSamples(frame));
    if (isFloat)
    {
        float* out = static_cast<float*>(ZelAudioFrameGetBuffer(mixed));
        const float* in = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
        for (uint32_t i = 0; i < n; ++i)
            out[i] += in[i];
        return;
    }
    int16_t* out = static_cast<int16_t*>(ZelAudioFrameGetBuffer(mixed));
    const int16_t* in = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame));
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (int16_t)std::clamp((int32_t)out[i] + in[i], -32768, 32767);
}

ZelAudioFrame* ZelAudioMixerGetFrame(ZelAudioMixer* mixer)
{
    ZelAudioMixerImpl* m = Impl_(mixer);
    ZelMutexLock(&m->lock);
    if (!m->started || (!m->produceSilence && ZelVectorSize(&m->active) == 0))
    {
        ZelMutexUnlock(&m->lock);
        return NULL;
    }
    ZelAudioFrame* made = ZelAudioFrameFactoryGetFrame(&m->factory);
    if (made == NULL || ZelAudioFrameAssign(&m->mixed, made) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Mixer %s: no frame from frame factory.", ZelStringCStr(&m->name));
        ZelMutexUnlock(&m->lock);
        return NULL;
    }
    memset(ZelAudioFrameGetBuffer(&m->mixed), 0,
           (size_t)ZelAudioFrameGetNumberOfSamples(&m->mixed) * ZelAudioFormatGetBytesPerSample(&m->format));
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    const bool isFloat = ZelMediaFormatEqual(&m->format, &fl32);
    /* Streams that gave nothing leave the active list; the others keep their order. */
    ZelAudioStream* kept = m->active.begin;
    uint32_t mixedCount = 0;
    bool speechMarked = false, speech = false;
    for (ZelAudioStream* s = m->active.begin; s != m->active.end; ++s)
    {
        ZelAudioFrame* frame = ZelAudioStreamGetAudioFrame(s);
        if (frame == NULL)
        {
            ZelAudioStreamSetActive(s, ZEL_FALSE);
            continue;
        }
        Accumulate_(&m->mixed, frame, isFloat);
        ++mixedCount;
        ZelBool marked = ZEL_FALSE;
        if (ZelAudioFrameGetSpeechDetected(frame, &marked))
        {
            speechMarked = true;
            speech = speech || marked;
        }
        if (kept != s)
            ZelSharedPtrSwap(kept, s);
        ++kept;
    }
    ZelVectorEraseRange(&m->active, kept, m->active.end);
    if (!m->produceSilence && mixedCount == 0)
    {
        ZelMutexUnlock(&m->lock);
        return NULL;
    }
    if (speechMarked)
        ZelAudioFrameSetSpeechDetected(&m->mixed, speech);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&m->mixed, m->elapsed, ZelAudioPlatformGetPerformanceCounter());
    m->elapsed += m->duration;
    ZelMutexUnlock(&m->lock);
    return &m->mixed;
}
