#include "api/QuiloCodec.h"
#include "api/records/QuiloRecordInstances.h"

#include "Zel/Os/ZelString.h"

#include <new>

/* Wraps a new record in the handle and lets build fill it; NULL with nothing left. */
template <typename Instance, typename Impl, typename Build>
static ZelSharedPtr* QuiloCodecConstructHandle_(ZelSharedPtr* codec, ZelAllocator* allocator, Build build)
{
    Impl* impl = Instance::New(codec, allocator);
    if (!impl)
        return NULL;
    if (!build(impl))
    {
        ZelSharedPtrDestruct(codec);
        return NULL;
    }
    return codec;
}

QuiloVideoCodecImpl* QuiloVideoCodecImplConstruct(QuiloVideoCodecImpl* impl, const char* codecName,
                                                  const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                                  const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                                  const ZelVector<ZelStringPair>* parameters,
                                                  uint32_t clockRate, ZelAllocator* allocator)
{
    impl->constructed = 0;
    impl->allocator = allocator;
    if (!ZelStringConstructCStr(&impl->codecName, codecName, allocator))
        return NULL;
    if (!(parameters ? ZelVectorConstructCopy(&impl->parameters, parameters)
                     : ZelVectorConstructDefault(&impl->parameters, allocator)))
        goto failName;
    if (!ZelStringConstructFormatted(&impl->id, allocator, "%s", codecName))
        goto failParameters;
    if (!ZelStringConstructFormatted(&impl->name, allocator, "%s", codecName))
        goto failId;
    impl->encoderOps = encoderOps;
    impl->encoderContext = encoderContext;
    impl->decoderOps = decoderOps;
    impl->decoderContext = decoderContext;
    impl->clockRate = clockRate;
    impl->constructed = 1;
    return impl;
failId:
    ZelStringDestruct(&impl->id);
failParameters:
    ZelVectorDestruct(&impl->parameters);
failName:
    ZelStringDestruct(&impl->codecName);
    return NULL;
}

void QuiloVideoCodecImplDestruct(QuiloVideoCodecImpl* impl)
{
    if (!impl->constructed)
        return;
    impl->constructed = 0;
    ZelStringDestruct(&impl->codecName);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->id);
    ZelVectorDestruct(&impl->parameters);
}

QuiloVideoCodec* QuiloVideoCodecConstruct(QuiloVideoCodec* codec, const char* codecName,
                                          const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                          const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                          const ZelVector<ZelStringPair>* parameters, uint32_t clockRate,
                                          ZelAllocator* allocator)
{
    return QuiloCodecConstructHandle_<ZelSharedPtr_QuiloVideoCodec, QuiloVideoCodecImpl>(
        codec, allocator,
        [&](QuiloVideoCodecImpl* impl)
        {
            return QuiloVideoCodecImplConstruct(impl, codecName, encoderOps, encoderContext, decoderOps,
                                                decoderContext, parameters, clockRate, allocator) != NULL;
        });
}

QuiloAudioCodecImpl* QuiloAudioCodecImplConstruct(QuiloAudioCodecImpl* impl, const char* codecName,
                                                  const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                                  const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                                  uint32_t sampleRate, uint32_t channels,
                                                  const QuiloAudioCodec* redundancy, ZelAllocator* allocator)
{
    impl->constructed = 0;
    impl->allocator = allocator;
    const char* red = redundancy ? "RED" : "";
    if (!ZelStringConstructCStr(&impl->codecName, codecName, allocator))
        return NULL;
    if (!ZelStringConstructFormatted(&impl->id, allocator, "%s_%d_%d_%s", codecName, (int)sampleRate,
                                     (int)channels, red))
        goto failName;
    if (!ZelStringConstructFormatted(&impl->name, allocator, "%s %dHz %dch %s", codecName, (int)sampleRate,
                                     (int)channels, redundancy ? "with RED" : ""))
        goto failId;
    impl->hasRedundancy = redundancy ? 1 : 0;
    if (redundancy)
        ZelSharedPtrConstructCopy(&impl->redundancy, redundancy);
    else
        ZelSharedPtrConstructDefault(&impl->redundancy);
    impl->encoderOps = encoderOps;
    impl->encoderContext = encoderContext;
    impl->decoderOps = decoderOps;
    impl->decoderContext = decoderContext;
    impl->sampleRate = sampleRate;
    impl->channels = channels;
    impl->constructed = 1;
    return impl;
failId:
    ZelStringDestruct(&impl->id);
failName:
    ZelStringDestruct(&impl->codecName);
    return NULL;
}

void QuiloAudioCodecImplDestruct(QuiloAudioCodecImpl* impl)
{
    if (!impl->constructed)
        return;
    impl->constructed = 0;
    ZelStringDestruct(&impl->codecName);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->id);
    ZelSharedPtrDestruct(&impl->redundancy);
    impl->hasRedundancy = 0;
}

QuiloAudioCodec* QuiloAudioCodecConstruct(QuiloAudioCodec* codec, const char* codecName,
                                          const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                          const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                          uint32_t sampleRate, uint32_t channels,
                                          const QuiloAudioCodec* redundancy, ZelAllocator* allocator)
{
    return QuiloCodecConstructHandle_<ZelSharedPtr_QuiloAudioCodec, QuiloAudioCodecImpl>(
        codec, allocator,
        [&](QuiloAudioCodecImpl* impl)
        {
            return QuiloAudioCodecImplConstruct(impl, codecName, encoderOps, encoderContext, decoderOps,
                                                decoderContext, sampleRate, channels, redundancy,
                                                allocator) != NULL;
        });
}

static const QuiloVideoCodecImpl* Video_(const QuiloVideoCodec* codec)
{
    return static_cast<const QuiloVideoCodecImpl*>(codec->object);
}
static const QuiloAudioCodecImpl* Audio_(const QuiloAudioCodec* codec)
{
    return static_cast<const QuiloAudioCodecImpl*>(codec->object);
}

const ZelString* QuiloVideoCodecGetId(const QuiloVideoCodec* codec)
{
    return &Video_(codec)->id;
}
const ZelString* QuiloVideoCodecGetName(const QuiloVideoCodec* codec)
{
    return &Video_(codec)->name;
}
const char* QuiloVideoCodecGetCodecName(const QuiloVideoCodec* codec)
{
    return ZelStringCStr(&Video_(codec)->codecName);
}
uint32_t QuiloVideoCodecGetClockRate(const QuiloVideoCodec* codec)
{
    return Video_(codec)->clockRate;
}
const ZelMediaEncoderOps* QuiloVideoCodecGetEncoderOps(const QuiloVideoCodec* codec)
{
    return Video_(codec)->encoderOps;
}
void* QuiloVideoCodecGetEncoderContext(const QuiloVideoCodec* codec)
{
    return Video_(codec)->encoderContext;
}
const ZelMediaDecoderOps* QuiloVideoCodecGetDecoderOps(const QuiloVideoCodec* codec)
{
    return Video_(codec)->decoderOps;
}
void* QuiloVideoCodecGetDecoderContext(const QuiloVideoCodec* codec)
{
    return Video_(codec)->decoderContext;
}
ZelBool QuiloVideoCodecGetParameters(const QuiloVideoCodec* codec, ZelVector<ZelStringPair>* parameters)
{
    return ZelVectorAssign(parameters, &Video_(codec)->parameters) != NULL;
}

const ZelString* QuiloAudioCodecGetId(const QuiloAudioCodec* codec)
{
    return &Audio_(codec)->id;
}
const ZelString* QuiloAudioCodecGetName(const QuiloAudioCodec* codec)
{
    return &Audio_(codec)->name;
}
const char* QuiloAudioCodecGetCodecName(const QuiloAudioCodec* codec)
{
    return ZelStringCStr(&Audio_(codec)->codecName);
}
uint32_t QuiloAudioCodecGetSampleRate(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->sampleRate;
}
uint32_t QuiloAudioCodecGetChannels(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->channels;
}
const QuiloAudioCodec* QuiloAudioCodecGetRedundancy(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->hasRedundancy ? &Audio_(codec)->redundancy : NULL;
}
const ZelMediaEncoderOps* QuiloAudioCodecGetEncoderOps(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->encoderOps;
}
void* QuiloAudioCodecGetEncoderContext(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->encoderContext;
}
const ZelMediaDecoderOps* QuiloAudioCodecGetDecoderOps(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->decoderOps;
}
void* QuiloAudioCodecGetDecoderContext(const QuiloAudioCodec* codec)
{
    return Audio_(codec)->decoderContext;
}

ZelBool ZelVector_QuiloVideoCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloVideoCodec* codec)
{
    return ZelVectorPushBack(vector, codec);
}
ZelBool ZelVector_QuiloAudioCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloAudioCodec* codec)
{
    return ZelVectorPushBack(vector, codec);
}

/* The C vectors are the engine's vectors of handles. */
static_assert(sizeof(ZelVector_QuiloVideoCodec) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(sizeof(ZelVector_QuiloAudioCodec) == sizeof(ZelVector<ZelSharedPtr>));

ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstruct(ZelVector_QuiloVideoCodec* vector,
                                                              ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(vector), allocator) ? vector
                                                                                                    : NULL;
}
ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstruct(ZelVector_QuiloAudioCodec* vector,
                                                              ZelAllocator* allocator)
{
    return ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(vector), allocator) ? vector
                                                                                                    : NULL;
}
