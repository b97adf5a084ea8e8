#ifndef QUILO_QUILOCODEC_H
#define QUILO_QUILOCODEC_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* A codec the endpoint offers, bound to its plug-in tables; copies of a handle share one record. */
    typedef ZelSharedPtr QuiloVideoCodec;
    typedef ZelSharedPtr QuiloAudioCodec;

    typedef struct ZelVector_QuiloVideoCodec
    {
        ZelAllocator* allocator;
        QuiloVideoCodec* begin;
        QuiloVideoCodec* end;
        QuiloVideoCodec* capacityEnd;
    } ZelVector_QuiloVideoCodec;

    typedef struct ZelVector_QuiloAudioCodec
    {
        ZelAllocator* allocator;
        QuiloAudioCodec* begin;
        QuiloAudioCodec* end;
        QuiloAudioCodec* capacityEnd;
    } ZelVector_QuiloAudioCodec;

    const ZelString* QuiloVideoCodecGetId(const QuiloVideoCodec* codec);
    const ZelString* QuiloVideoCodecGetName(const QuiloVideoCodec* codec);
    /* "" when empty. */
    const char* QuiloVideoCodecGetCodecName(const QuiloVideoCodec* codec);
    uint32_t QuiloVideoCodecGetClockRate(const QuiloVideoCodec* codec);

    const ZelString* QuiloAudioCodecGetId(const QuiloAudioCodec* codec);
    const ZelString* QuiloAudioCodecGetName(const QuiloAudioCodec* codec);
    const char* QuiloAudioCodecGetCodecName(const QuiloAudioCodec* codec);
    uint32_t QuiloAudioCodecGetSampleRate(const QuiloAudioCodec* codec);
    uint32_t QuiloAudioCodecGetChannels(const QuiloAudioCodec* codec);
    /* The RED description wrapping this one, or NULL. */
    const QuiloAudioCodec* QuiloAudioCodecGetRedundancy(const QuiloAudioCodec* codec);

    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstruct(ZelVector_QuiloVideoCodec* vector,
                                                                  ZelAllocator* allocator);
    void ZelVector_QuiloVideoCodecDestruct(ZelVector_QuiloVideoCodec* vector);
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstruct(ZelVector_QuiloAudioCodec* vector,
                                                                  ZelAllocator* allocator);
    void ZelVector_QuiloAudioCodecDestruct(ZelVector_QuiloAudioCodec* vector);

#ifdef __cplusplus
}
#endif

#endif
