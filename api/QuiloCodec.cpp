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
    return codec ? static_cast<const QuiloVideoCodecImpl*>(codec->object) : NULL;
}
static const QuiloAudioCodecImpl* Audio_(const QuiloAudioCodec* codec)
{
    return codec ? static_cast<const QuiloAudioCodecImpl*>(codec->object) : NULL;
}

const ZelString* QuiloVideoCodecGetId(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? &impl->id : NULL;
}
const ZelString* QuiloVideoCodecGetName(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? &impl->name : NULL;
}
const char* QuiloVideoCodecGetCodecName(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? ZelStringCStr(&impl->codecName) : NULL;
}
uint32_t QuiloVideoCodecGetClockRate(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? impl->clockRate : 0;
}
const ZelMediaEncoderOps* QuiloVideoCodecGetEncoderOps(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? impl->encoderOps : NULL;
}
void* QuiloVideoCodecGetEncoderContext(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? impl->encoderContext : NULL;
}
const ZelMediaDecoderOps* QuiloVideoCodecGetDecoderOps(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? impl->decoderOps : NULL;
}
void* QuiloVideoCodecGetDecoderContext(const QuiloVideoCodec* codec)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    return impl ? impl->decoderContext : NULL;
}
ZelBool QuiloVideoCodecGetParameters(const QuiloVideoCodec* codec, ZelVector<ZelStringPair>* parameters)
{
    const QuiloVideoCodecImpl* impl = Video_(codec);
    if (impl == NULL || parameters == NULL)
        return ZEL_FALSE;
    return ZelVectorAssign(parameters, &impl->parameters) != NULL;
}

const ZelString* QuiloAudioCodecGetId(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? &impl->id : NULL;
}
const ZelString* QuiloAudioCodecGetName(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? &impl->name : NULL;
}
const char* QuiloAudioCodecGetCodecName(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? ZelStringCStr(&impl->codecName) : NULL;
}
uint32_t QuiloAudioCodecGetSampleRate(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->sampleRate : 0;
}
uint32_t QuiloAudioCodecGetChannels(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->channels : 0;
}
const QuiloAudioCodec* QuiloAudioCodecGetRedundancy(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl && impl->hasRedundancy ? &impl->redundancy : NULL;
}
const ZelMediaEncoderOps* QuiloAudioCodecGetEncoderOps(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->encoderOps : NULL;
}
void* QuiloAudioCodecGetEncoderContext(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->encoderContext : NULL;
}
const ZelMediaDecoderOps* QuiloAudioCodecGetDecoderOps(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->decoderOps : NULL;
}
void* QuiloAudioCodecGetDecoderContext(const QuiloAudioCodec* codec)
{
    const QuiloAudioCodecImpl* impl = Audio_(codec);
    return impl ? impl->decoderContext : NULL;
}

ZelBool ZelVector_QuiloVideoCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloVideoCodec* codec)
{
    if (vector == NULL || codec == NULL)
        return ZEL_FALSE;
    return ZelVectorPushBack(vector, codec);
}
ZelBool ZelVector_QuiloAudioCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloAudioCodec* codec)
{
    if (vector == NULL || codec == NULL)
        return ZEL_FALSE;
    return ZelVectorPushBack(vector, codec);
}

/* The C vectors are the engine's vectors of handles. */
static_assert(sizeof(ZelVector_QuiloVideoCodec) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(sizeof(ZelVector_QuiloAudioCodec) == sizeof(ZelVector<ZelSharedPtr>));

ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstruct(ZelVector_QuiloVideoCodec* vector,
                                                              ZelAllocator* allocator)
{
    if (vector == NULL)
        return NULL;
    return ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(vector), allocator) ? vector
                                                                                                    : NULL;
}
ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstruct(ZelVector_QuiloAudioCodec* vector,
                                                              ZelAllocator* allocator)
{
    if (vector == NULL)
        return NULL;
    return ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(vector), allocator) ? vector
                                                                                                    : NULL;
}
