#include "audio/ZelAudioFrame.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSharedHandle.h"
#include "audio/ZelAudio.h"

#include <atomic>
#include <initializer_list>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFrameLogCategory, __VA_ARGS__)

static const char* const kEnergy_ = "energy";
static const char* const kSpeechDetected_ = "speechDetected";
static const char* const kDiscontinuous_ = "discontinuous";

#define FOURCC_(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
static const uint32_t kIn16_ = FOURCC_('i', 'n', '1', '6');
static const uint32_t kFl32_ = FOURCC_('f', 'l', '3', '2');
static const uint32_t kNull_ = FOURCC_('N', 'U', 'L', 'L');

/* Counts reallocations so that a path that keeps missing the pool is noticed. */
static std::atomic<int32_t> gReconstructCountdown_{100};

uint32_t ZelAudioFormatGetBytesPerSample(const ZelMediaFormat* format)
{
    if (format->code == kIn16_)
        return 2;
    if (format->code == kFl32_)
        return 4;
    return 0;
}

static void DeleteImpl_(void* object, ZelAllocator* allocator)
{
    ZelAudioFrameImpl* impl = static_cast<ZelAudioFrameImpl*>(object);
    ZelMediaFrameImplDestruct(&impl->base);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelAudioFrameImpl));
}

/* Steps 1 to 3 of construction; false on a fatal mismatch. */
static ZelBool CheckShape_(const ZelMediaFormat* format, uint32_t size, uint32_t numberOfSamples,
                           uint32_t numberOfChannels, ZelBool allowNull)
{
    if (numberOfChannels != 0 && numberOfSamples != 0 && numberOfSamples % numberOfChannels != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "number of samples should be a multiple of number of channels.\n");
        return ZEL_FALSE;
    }
    uint32_t bytes = ZelAudioFormatGetBytesPerSample(format);
    if (bytes == 0 && !(allowNull && format->code == kNull_))
    {
        char text[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "invalid format for an audio frame: %s.", ZelMediaFormatGetCStr(format, text));
    }
    if (bytes != 0 && (uint64_t)size < (uint64_t)bytes * numberOfSamples)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "size is too small for the given format.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Wraps a built impl in the handle; undoes the impl when the handle cannot be made. */
static ZelAudioFrame* Wrap_(ZelAudioFrame* frame, ZelAudioFrameImpl* impl, uint32_t numberOfSamples,
                            uint32_t sampleRate, uint32_t numberOfChannels, ZelAllocator* allocator)
{
    impl->numberOfSamples = numberOfSamples;
    impl->sampleRate = sampleRate;
    impl->numberOfChannels = numberOfChannels;
    return ZelSharedHandle<>::Wrap(frame, impl, DeleteImpl_, allocator);
}

ZelAudioFrame* ZelAudioFrameConstruct(ZelAudioFrame* frame, const ZelMediaFormat* format, const void* buffer,
                                      uint32_t size, uint32_t numberOfSamples, uint32_t sampleRate,
                                      uint32_t numberOfChannels, const ZelProperties* properties,
                                      ZelAllocator* allocator)
{
    if (!CheckShape_(format, size, numberOfSamples, numberOfChannels, ZEL_TRUE))
        return NULL;
    ZelAudioFrameImpl* impl = ZelAllocatorNew_<ZelAudioFrameImpl>(allocator);
    if (impl == NULL)
        return NULL;
    if (ZelMediaFrameImplConstruct(&impl->base, buffer, size, format, ZEL_MEDIATYPE_Audio, properties, allocator) ==
        NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelAudioFrameImpl));
        return NULL;
    }
    return Wrap_(frame, impl, numberOfSamples, sampleRate, numberOfChannels, allocator);
}

ZelAudioFrame* ZelAudioFrameConstructWithExternalBuffer(ZelAudioFrame* frame, const ZelMediaFormat* format,
                                                        void* buffer, uint32_t size, void* context,
                                                        ZelMediaFrameReleaseCallback releaseCallback,
                                                        uint32_t numberOfSamples, uint32_t sampleRate,
                                                        uint32_t numberOfChannels, const ZelProperties* properties,
                                                        ZelAllocator* allocator)
{
    if (!CheckShape_(format, size, numberOfSamples, numberOfChannels, ZEL_FALSE))
        return NULL;
    ZelAudioFrameImpl* impl = ZelAllocatorNew_<ZelAudioFrameImpl>(allocator);
    if (impl == NULL)
        return NULL;
    if (ZelMediaFrameImplConstructWithExternalBuffer(&impl->base, buffer, size, context, releaseCallback, format,
                                                     ZEL_MEDIATYPE_Audio, properties, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelAudioFrameImpl));
        return NULL;
    }
    return Wrap_(frame, impl, numberOfSamples, sampleRate, numberOfChannels, allocator);
}

ZelAudioFrame* ZelAudioFrameConstructDefault(ZelAudioFrame* frame, ZelAllocator* allocator)
{
    ZelMediaFormat format = {kNull_};
    return ZelAudioFrameConstruct(frame, &format, NULL, 0, 0, 0, 0, NULL, allocator);
}

ZelBool ZelAudioFrameIsSamples(const ZelSharedPtr* frame)
{
    return frame != NULL && frame->object != NULL && frame->deleter == DeleteImpl_;
}

ZelAudioFrame* ZelAudioFrameConstructFromMediaFrame(ZelAudioFrame* frame, const ZelSharedPtr* mediaFrame)
{
    if (mediaFrame->object == NULL || ZelMediaFrameGetType(mediaFrame) != ZEL_MEDIATYPE_Audio)
        return NULL;
    return ZelSharedPtrConstructCopy(frame, mediaFrame);
}

ZelAudioFrame* ZelAudioFrameConstructCopy(ZelAudioFrame* frame, const ZelAudioFrame* other)
{
    return ZelSharedHandle<>::ConstructCopy(frame, other);
}

ZelAudioFrame* ZelAudioFrameAssign(ZelAudioFrame* frame, const ZelAudioFrame* other)
{
    return ZelSharedHandle<>::Assign(frame, other);
}

ZelBool ZelAudioFrameSwap(ZelAudioFrame* a, ZelAudioFrame* b)
{
    ZelSharedPtrSwap(a, b);
    return ZEL_TRUE;
}

void ZelAudioFrameDestruct(ZelAudioFrame* frame)
{
    ZelSharedHandle<>::Destruct(frame);
}

int ZelAudioFrameReconstruct(ZelAudioFrame* frame, const ZelMediaFormat* format, uint32_t numberOfSamples,
                             uint32_t sampleRate, uint32_t numberOfChannels)
{
    if (frame->refCount == NULL || frame->refCount->useCount.load() != 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio frames with multiple references can't be reconstructed.");
        return ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED;
    }
    ZelAudioFrameImpl* impl = ZelAudioFrameGetImpl(frame);
    uint64_t required = (uint64_t)numberOfSamples * (format->code == kIn16_ ? 2u : 4u);
    if (impl->base.size >= required)
    {
        impl->numberOfSamples = numberOfSamples;
        impl->sampleRate = sampleRate;
        impl->numberOfChannels = numberOfChannels;
        impl->base.format = *format;
        for (const char* name : {kEnergy_, kSpeechDetected_, kDiscontinuous_})
        {
            /* Removal builds a path string: look first, so that recycling allocates nothing. */
            if (ZelPropertiesGetValueCStr(&impl->base.properties, name) != NULL)
                ZelPropertiesRemoveValueCStr(&impl->base.properties, name);
        }
        return ZEL_AUDIO_FRAME_RECONSTRUCT_REUSED;
    }
    if (required > UINT32_MAX)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "size is too small for the given format.");
        return ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED;
    }
    ZelAudioFrame fresh;
    if (ZelAudioFrameConstruct(&fresh, format, NULL, (uint32_t)required, numberOfSamples, sampleRate,
                               numberOfChannels, NULL, impl->base.allocator) == NULL)
        return ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED;
    ZelBool hadBuffer = impl->base.size != 0;
    ZelSharedPtrSwap(frame, &fresh);
    ZelSharedPtrDestruct(&fresh);
    if (hadBuffer)
    {
        if (gReconstructCountdown_.fetch_sub(1) == 1)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "allocating new buffer in audio frame reconstruct 100 times.");
            gReconstructCountdown_.store(100);
        }
    }
    else
        LOG_(ZEL_LOGLEVEL_DEBUG, "reconstruct frame has no buffer, allocating new buffer.");
    return ZEL_AUDIO_FRAME_RECONSTRUCT_NEW;
}

static ZelProperties* Store_(const ZelAudioFrame* frame)
{
    return &ZelAudioFrameGetImpl(frame)->base.properties;
}

ZelBool ZelAudioFrameSetEnergy(ZelAudioFrame* frame, int32_t energy)
{
    return ZelPropertiesSetIntCStr(Store_(frame), kEnergy_, energy, ZEL_TRUE);
}

int32_t ZelAudioFrameGetEnergy(const ZelAudioFrame* frame)
{
    const int32_t* value = ZelPropertiesGetIntCStr(Store_(frame), kEnergy_);
    return value != NULL ? *value : ZEL_AUDIO_FRAME_ENERGY_ABSENT;
}

ZelBool ZelAudioFrameHasEnergy(const ZelAudioFrame* frame)
{
    return ZelPropertiesGetIntCStr(Store_(frame), kEnergy_) != NULL;
}

ZelBool ZelAudioFrameSetSpeechDetected(ZelAudioFrame* frame, ZelBool detected)
{
    return ZelPropertiesSetBoolCStr(Store_(frame), kSpeechDetected_, detected, ZEL_TRUE);
}

/* The flag's value, or false after the absent-property line. */
static ZelBool GetFlag_(const ZelAudioFrame* frame, const char* name, const char* missingLine, ZelBool* found)
{
    const uint8_t* value = ZelPropertiesGetBoolCStr(Store_(frame), name);
    *found = value != NULL;
    if (value == NULL)
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s", missingLine);
    return value != NULL && *value ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAudioFrameGetSpeechDetected(const ZelAudioFrame* frame, ZelBool* detected)
{
    ZelBool found;
    *detected = GetFlag_(frame, kSpeechDetected_, "can't get speech detected property.", &found);
    return found;
}

ZelBool ZelAudioFrameSetDiscontinuityBit(ZelAudioFrame* frame, ZelBool discontinuous)
{
    return ZelPropertiesSetBoolCStr(Store_(frame), kDiscontinuous_, discontinuous, ZEL_TRUE);
}

ZelBool ZelAudioFrameGetDiscontinuityBit(const ZelAudioFrame* frame, ZelBool* discontinuous)
{
    ZelBool found;
    ZelBool value = GetFlag_(frame, kDiscontinuous_, "can't get marker bit property.", &found);
    if (found)
        *discontinuous = value; /* absent: the caller's value stays */
    return found;
}

uint32_t ZelAudioFrameGetNumberOfSamples(const ZelAudioFrame* frame)
{
    return ZelAudioFrameGetImpl(frame)->numberOfSamples;
}

uint32_t ZelAudioFrameGetSampleRate(const ZelAudioFrame* frame)
{
    return ZelAudioFrameGetImpl(frame)->sampleRate;
}

uint32_t ZelAudioFrameGetNumberOfChannels(const ZelAudioFrame* frame)
{
    return ZelAudioFrameGetImpl(frame)->numberOfChannels;
}

uint32_t ZelAudioFrameGetBitsPerSample(const ZelAudioFrame* frame)
{
    return 8 * ZelAudioFormatGetBytesPerSample(&ZelAudioFrameGetImpl(frame)->base.format);
}

const ZelMediaFormat* ZelAudioFrameGetFormat(const ZelAudioFrame* frame)
{
    return &ZelAudioFrameGetImpl(frame)->base.format;
}

uint32_t ZelAudioFrameGetDataSize(const ZelAudioFrame* frame)
{
    return ZelAudioFrameGetImpl(frame)->base.size;
}

void* ZelAudioFrameGetBuffer(const ZelAudioFrame* frame)
{
    return ZelMediaFrameImplGetBuffer(&ZelAudioFrameGetImpl(frame)->base);
}

ZelTime ZelAudioFrameGetDuration(const ZelAudioFrame* frame)
{
    const ZelAudioFrameImpl* impl = ZelAudioFrameGetImpl(frame);
    uint64_t perSecond = (uint64_t)impl->numberOfChannels * impl->sampleRate;
    if (perSecond == 0)
        return 0;
    return (ZelTime)((uint64_t)impl->numberOfSamples * 1000000000ull / perSecond);
}

ZelBool ZelAudioFrameCopyData(ZelAudioFrame* frame, const void* source, uint32_t count, const ZelMediaFormat* format)
{
    ZelAudioFrameImpl* impl = ZelAudioFrameGetImpl(frame);
    uint32_t bytes = ZelAudioFormatGetBytesPerSample(format);
    if (format->code != impl->base.format.code || count < impl->numberOfSamples || bytes == 0)
        return ZEL_FALSE;
    /* A count beyond the buffer would write past it. */
    if ((uint64_t)count * bytes > impl->base.size)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%u samples do not fit the frame's %u bytes.", count, impl->base.size);
        return ZEL_FALSE;
    }
    if (count != 0)
        memcpy(impl->base.data, source, (size_t)count * bytes);
    return ZEL_TRUE;
}
