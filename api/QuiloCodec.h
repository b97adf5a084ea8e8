/*
 * Lays out the records behind shared video and audio codec handles and declares the calls that
 * build, release and read them. A record ties an encoder table and a decoder table each to its own
 * untyped context pointer, next to the settings that describe the codec. The handle constructors
 * and the record constructors take the same descriptive arguments, and the getters work through a
 * const handle. Handles travel in vectors as shared pointers, so a list and its source can refer
 * to one record.
 */
#ifndef API_QUILOCODEC_H
#define API_QUILOCODEC_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStringPair.h"
#include "Zel/Os/ZelVector.h"
#include "api/include/quilo/QuiloCodec.h"

typedef struct ZelMediaEncoderOps ZelMediaEncoderOps;
typedef struct ZelMediaDecoderOps ZelMediaDecoderOps;

/* The video record adds a list of string pairs and a clock rate to the operation tables, where the
   audio record has a sample rate, a channel count and a link to another codec. */
typedef struct QuiloVideoCodecImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    ZelString codecName;
    const ZelMediaEncoderOps* encoderOps;
    /* Typed as void*, so the compiler cannot check that this context belongs to the table above
       it: the two must be passed in as a matching pair, and the same holds for the decoder. */
    void* encoderContext;
    const ZelMediaDecoderOps* decoderOps;
    void* decoderContext;
    ZelVector<ZelStringPair> parameters;
    uint32_t clockRate;
    ZelString id;
    ZelString name;
} QuiloVideoCodecImpl;

typedef struct QuiloAudioCodecImpl
{
    uint8_t constructed;
    ZelAllocator* allocator;
    ZelString codecName;
    const ZelMediaEncoderOps* encoderOps;
    void* encoderContext;
    const ZelMediaDecoderOps* decoderOps;
    void* decoderContext;
    /* The handle below is embedded by value and so has no NULL pointer form; this flag stands
       beside it for the case where the constructor is given NULL for redundancy. */
    uint8_t hasRedundancy;
    QuiloAudioCodec redundancy;
    uint32_t sampleRate;
    uint32_t channels;
    ZelString id;
    ZelString name;
} QuiloAudioCodecImpl;

QuiloVideoCodec* QuiloVideoCodecConstruct(QuiloVideoCodec* codec, const char* codecName,
                                          const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                          const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                          const ZelVector<ZelStringPair>* parameters, uint32_t clockRate,
                                          ZelAllocator* allocator);
QuiloVideoCodecImpl* QuiloVideoCodecImplConstruct(QuiloVideoCodecImpl* impl, const char* codecName,
                                                  const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                                  const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                                  const ZelVector<ZelStringPair>* parameters,
                                                  uint32_t clockRate, ZelAllocator* allocator);
void QuiloVideoCodecImplDestruct(QuiloVideoCodecImpl* impl);
const ZelMediaEncoderOps* QuiloVideoCodecGetEncoderOps(const QuiloVideoCodec* codec);
void* QuiloVideoCodecGetEncoderContext(const QuiloVideoCodec* codec);
const ZelMediaDecoderOps* QuiloVideoCodecGetDecoderOps(const QuiloVideoCodec* codec);
void* QuiloVideoCodecGetDecoderContext(const QuiloVideoCodec* codec);
/* Hands its answer over through the caller's vector and returns a ZelBool, unlike the getters
   above, which return their pointer directly. */
ZelBool QuiloVideoCodecGetParameters(const QuiloVideoCodec* codec, ZelVector<ZelStringPair>* parameters);

/* redundancy: the RED description to keep a strong copy of, or NULL. */
QuiloAudioCodec* QuiloAudioCodecConstruct(QuiloAudioCodec* codec, const char* codecName,
                                          const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                          const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                          uint32_t sampleRate, uint32_t channels,
                                          const QuiloAudioCodec* redundancy, ZelAllocator* allocator);
QuiloAudioCodecImpl* QuiloAudioCodecImplConstruct(QuiloAudioCodecImpl* impl, const char* codecName,
                                                  const ZelMediaEncoderOps* encoderOps, void* encoderContext,
                                                  const ZelMediaDecoderOps* decoderOps, void* decoderContext,
                                                  uint32_t sampleRate, uint32_t channels,
                                                  const QuiloAudioCodec* redundancy, ZelAllocator* allocator);
void QuiloAudioCodecImplDestruct(QuiloAudioCodecImpl* impl);
const ZelMediaEncoderOps* QuiloAudioCodecGetEncoderOps(const QuiloAudioCodec* codec);
void* QuiloAudioCodecGetEncoderContext(const QuiloAudioCodec* codec);
const ZelMediaDecoderOps* QuiloAudioCodecGetDecoderOps(const QuiloAudioCodec* codec);
void* QuiloAudioCodecGetDecoderContext(const QuiloAudioCodec* codec);

/* Append a copy of the handle (one more use). */
ZelBool ZelVector_QuiloVideoCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloVideoCodec* codec);
ZelBool ZelVector_QuiloAudioCodecPushBack(ZelVector<ZelSharedPtr>* vector, const QuiloAudioCodec* codec);

#endif
