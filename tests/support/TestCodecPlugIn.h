#ifndef TESTS_SUPPORT_TESTCODECPLUGIN_H
#define TESTS_SUPPORT_TESTCODECPLUGIN_H

/* A codec plug-in pair per media kind for tests of senders, receivers and whole calls, registered
   in a codec table with a TestCodecConfig as context:
   - audio: "in16" frames in, their samples as L16 (big-endian) payloads out; the decoder turns each
     payload back into an "in16" frame of the medium's clock rate and channels;
   - video: the bytes of any video frame in packets of at most maxPacket bytes, the marker on the
     last; a key frame first and after each ProcessFir; the decoder joins packets up to the marker
     into one video frame of those bytes.
   Payloads and frames go to the object's delivery callback when set, else to the config's hooks.
   The answers of the other slots are the config's. */

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/ZelMediaPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <atomic>
#include <new>
#include <vector>

namespace testcodec
{

struct TestCodecConfig
{
    /* Slot answers. */
    ZelBool usesRtx = ZEL_FALSE;
    uint32_t packetCacheSize = 0;
    uint32_t nominalBitRate = 64000;
    uint32_t preferredBitRate = 64000;
    uint32_t minBitRate = 50000;
    uint32_t maxBitRate = 100000000;
    int32_t encodeCapacity = 0;
    int32_t decodeCapacity = 0;
    uint32_t nackWindow = 0;
    uint32_t quality = 0;
    ZelBool acceptsRetransmission = ZEL_TRUE;
    uint32_t maxPacket = 1200;            /* video payload bytes */
    uint32_t videoTimestampStep = 3000;   /* 30 frames a second at 90 kHz */
    /* Where results go when the object has no delivery callback. */
    void (*deliverPacket)(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                          void* user) = nullptr;
    void (*deliverFrame)(ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void* user) = nullptr;
    void* user = nullptr;
    /* What the core did. */
    std::atomic<int> constructed{0};
    std::atomic<int> destructed{0};
    std::atomic<int> stopped{0};
    std::atomic<int> firs{0};
    std::atomic<uint32_t> targetBitRate{0};
};

struct TestEncoder
{
    ZelMediaEncoder head; /* first */
    TestCodecConfig* config;
    ZelAllocator* allocator;
    uint32_t pendingIncrement; /* the previous frame's duration, in clock units */
    std::atomic<bool> keyFrameWanted;
};

struct TestDecoder
{
    ZelMediaDecoder head; /* first */
    TestCodecConfig* config;
    ZelAllocator* allocator;
    std::vector<uint8_t> partial; /* video bytes up to the marker */
};

inline TestEncoder* Encoder_(ZelMediaEncoder* e)
{
    return reinterpret_cast<TestEncoder*>(e);
}
inline TestDecoder* Decoder_(ZelMediaDecoder* d)
{
    return reinterpret_cast<TestDecoder*>(d);
}

inline void DeliverPacket_(TestEncoder* e, const uint8_t* bytes, uint32_t size, const ZelEncodedFrameInfo* info)
{
    ZelDataBuffer packet;
    if (ZelDataBufferConstruct(&packet, size, e->allocator) == NULL)
        return;
    ZelDataBufferSetSize(&packet, size);
    memcpy(packet.data, bytes, size);
    if (e->head.deliveryCallback != NULL)
        e->head.deliveryCallback(&e->head, &packet, info, e->config); /* its codec context, as a plug-in's */
    else if (e->config->deliverPacket != NULL)
        e->config->deliverPacket(&e->head, &packet, info, e->config->user);
    ZelDataBufferDestruct(&packet);
}

inline void DeliverFrame_(TestDecoder* d, const ZelSharedPtr* frame)
{
    if (d->head.deliveryCallback != NULL)
        d->head.deliveryCallback(frame, d->head.owner);
    else if (d->config->deliverFrame != NULL)
        d->config->deliverFrame(&d->head, frame, d->config->user);
}

/* ---- encoders ---- */

inline ZelMediaEncoder* EncoderConstruct_(const ZelMediaEncoderOps* ops, const ZelSharedPtr* media, void* owner,
                                          void* context, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(TestEncoder));
    if (memory == NULL)
        return NULL;
    TestEncoder* e = new (memory) TestEncoder;
    if (ZelMediaEncoderConstruct(&e->head, media, ops, owner) == NULL)
    {
        e->~TestEncoder();
        ZelAllocatorDeallocate(allocator, memory, sizeof(TestEncoder));
        return NULL;
    }
    e->config = static_cast<TestCodecConfig*>(context);
    e->allocator = allocator;
    e->pendingIncrement = 0;
    e->keyFrameWanted.store(true);
    ++e->config->constructed;
    return &e->head;
}

inline void EncoderDestruct_(ZelMediaEncoder* encoder)
{
    TestEncoder* e = Encoder_(encoder);
    ++e->config->destructed;
    ZelMediaEncoderDestruct(&e->head);
    ZelAllocator* allocator = e->allocator;
    e->~TestEncoder();
    ZelAllocatorDeallocate(allocator, e, sizeof(TestEncoder));
}

inline ZelBool AudioSendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    TestEncoder* e = Encoder_(encoder);
    if (ZelMediaFrameGetType(frame) != ZEL_MEDIATYPE_Audio)
        return ZEL_FALSE;
    const ZelAudioFrameImpl* audio = static_cast<const ZelAudioFrameImpl*>(frame->object);
    const int16_t* samples = static_cast<const int16_t*>(audio->base.data);
    uint32_t count = audio->base.size / 2;
    std::vector<uint8_t> payload(count * 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        payload[2 * i] = (uint8_t)((uint16_t)samples[i] >> 8);
        payload[2 * i + 1] = (uint8_t)samples[i];
    }
    ZelEncodedFrameInfo info = {};
    info.timestampIncrement = e->pendingIncrement;
    info.marker = e->pendingIncrement == 0;
    info.captureTime = ZelMediaFrameGetTimestamp(frame);
    info.protectionClass = 1;
    uint32_t channels = audio->numberOfChannels != 0 ? audio->numberOfChannels : 1;
    e->pendingIncrement = audio->numberOfSamples / channels;
    DeliverPacket_(e, payload.data(), (uint32_t)payload.size(), &info);
    return ZEL_TRUE;
}

inline ZelBool VideoSendFrame_(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    TestEncoder* e = Encoder_(encoder);
    if (ZelMediaFrameGetType(frame) != ZEL_MEDIATYPE_Video)
        return ZEL_FALSE;
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
    const uint8_t* bytes = static_cast<const uint8_t*>(impl->data);
    bool key = e->keyFrameWanted.exchange(false);
    uint32_t step = e->config->maxPacket != 0 ? e->config->maxPacket : 1200;
    for (uint32_t offset = 0; offset < impl->size || offset == 0; offset += step)
    {
        uint32_t size = impl->size - offset < step ? impl->size - offset : step;
        ZelEncodedFrameInfo info = {};
        info.timestampIncrement = offset == 0 ? e->pendingIncrement : 0;
        info.marker = offset + size >= impl->size;
        info.fecProtect = key;
        info.fecGroupEnd = key && info.marker;
        info.captureTime = ZelMediaFrameGetTimestamp(frame);
        info.cachePacket = 1;
        info.keyFrame = key;
        info.keyFrameStart = key && offset == 0;
        info.protectionClass = 1;
        info.priority = key ? 0 : 1;
        DeliverPacket_(e, bytes + offset, size, &info);
        if (impl->size == 0)
            break;
    }
    e->pendingIncrement = e->config->videoTimestampStep;
    return ZEL_TRUE;
}

inline ZelBool AppendFormat_(ZelVector<ZelMediaFormat>* formats, const char* code)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, code);
    return ZelVectorPushBack(formats, &format);
}

inline ZelBool AudioFormats_(void*, ZelVector<ZelMediaFormat>* formats)
{
    return AppendFormat_(formats, "in16");
}
inline ZelBool VideoFormats_(void*, ZelVector<ZelMediaFormat>* formats)
{
    return AppendFormat_(formats, "I420");
}
inline TestCodecConfig* Config_(ZelMediaEncoder* encoder)
{
    return Encoder_(encoder)->config;
}
inline void SetServerParams_(ZelMediaEncoder*, const ZelShowParameters*) {}
inline void SetRezeInput_(ZelMediaEncoder*, const ZelString*, ZelMediaEncoderRezeCallback, ZelResourceManager*,
                          const ZelVideoResolutionAndRate*, const ZelVector<ZelVideoResolutionAndRate>*)
{
}
inline void SetGracefulDegradationLevel_(ZelMediaEncoder*, uint32_t, uint32_t) {}
inline void SetTargetBitRate_(ZelMediaEncoder* e, uint32_t rate)
{
    Config_(e)->targetBitRate = rate;
}
inline uint32_t GetFrameRate_(ZelMediaEncoder*)
{
    return 0;
}
inline uint32_t GetNominalBitRate_(ZelMediaEncoder* e)
{
    return Config_(e)->nominalBitRate;
}
inline uint32_t GetPreferredBitRate_(ZelMediaEncoder* e)
{
    return Config_(e)->preferredBitRate;
}
inline void GetBitRateRange_(ZelMediaEncoder* e, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = Config_(e)->minBitRate;
    *maximum = Config_(e)->maxBitRate;
}
inline void GetBitRateRangeForFormat_(ZelMediaEncoder* e, const ZelMediaEncoderVideoFormat*, uint32_t,
                                      ZelMediaEncoderBitRateRange* out)
{
    out->high = Config_(e)->maxBitRate / 1000;
    out->low = Config_(e)->minBitRate / 1000;
}
inline int32_t GetEncodeCapacity_(ZelMediaEncoder* e)
{
    return Config_(e)->encodeCapacity;
}
inline uint32_t GetPacketCacheSize_(ZelMediaEncoder* e)
{
    return Config_(e)->packetCacheSize;
}
inline ZelBool AcceptsRetransmission_(ZelMediaEncoder* e, uint16_t)
{
    return Config_(e)->acceptsRetransmission && !Encoder_(e)->keyFrameWanted.load();
}
inline void ProcessFir_(ZelMediaEncoder* e)
{
    ++Config_(e)->firs;
    Encoder_(e)->keyFrameWanted.store(true);
}
inline void ProcessReceiverReport_(ZelMediaEncoder*, uint32_t, const ZelRtcpReportBlock*) {}
inline void Reset_(ZelMediaEncoder* e)
{
    Encoder_(e)->keyFrameWanted.store(true);
}
inline void Stop_(ZelMediaEncoder* e)
{
    ++Config_(e)->stopped;
}
inline void SetThresholdCrossed_(ZelMediaEncoder*, ZelBool) {}
inline int32_t ReservedA_(ZelMediaEncoder*)
{
    return 0;
}
inline void NoOp_(ZelMediaEncoder*) {}
inline uint32_t GetCurrentQuality_(ZelMediaEncoder* e)
{
    return Config_(e)->quality;
}

/* UsesRtx sees only the medium: the answer is per table, set through these flags. */
inline std::atomic<bool>& AudioRtx_()
{
    static std::atomic<bool> value{false};
    return value;
}
inline std::atomic<bool>& VideoRtx_()
{
    static std::atomic<bool> value{true};
    return value;
}

inline ZelMediaEncoder* AudioEncoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator);
inline ZelMediaEncoder* VideoEncoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator);

inline const ZelMediaEncoderOps kAudioEncoderOps = {
    AudioEncoderConstruct_, EncoderDestruct_, AudioSendFrame_, AudioFormats_, AudioFormats_, SetServerParams_,
    SetRezeInput_, SetGracefulDegradationLevel_, SetTargetBitRate_, GetFrameRate_, GetNominalBitRate_,
    GetPreferredBitRate_, GetBitRateRange_, GetBitRateRangeForFormat_, GetEncodeCapacity_, GetPacketCacheSize_,
    AcceptsRetransmission_, ProcessFir_, ProcessReceiverReport_, Reset_, Stop_, SetThresholdCrossed_, ReservedA_,
    NoOp_, NoOp_, NoOp_, [](const ZelSharedPtr*) -> ZelBool { return AudioRtx_().load(); }, GetCurrentQuality_,
    nullptr, nullptr, nullptr};

inline const ZelMediaEncoderOps kVideoEncoderOps = {
    VideoEncoderConstruct_, EncoderDestruct_, VideoSendFrame_, VideoFormats_, VideoFormats_, SetServerParams_,
    SetRezeInput_, SetGracefulDegradationLevel_, SetTargetBitRate_, GetFrameRate_, GetNominalBitRate_,
    GetPreferredBitRate_, GetBitRateRange_, GetBitRateRangeForFormat_, GetEncodeCapacity_, GetPacketCacheSize_,
    AcceptsRetransmission_, ProcessFir_, ProcessReceiverReport_, Reset_, Stop_, SetThresholdCrossed_, ReservedA_,
    NoOp_, NoOp_, NoOp_, [](const ZelSharedPtr*) -> ZelBool { return VideoRtx_().load(); }, GetCurrentQuality_,
    nullptr, nullptr, nullptr};

inline ZelMediaEncoder* AudioEncoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator)
{
    return EncoderConstruct_(&kAudioEncoderOps, media, owner, context, allocator);
}
inline ZelMediaEncoder* VideoEncoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator)
{
    return EncoderConstruct_(&kVideoEncoderOps, media, owner, context, allocator);
}

/* ---- decoders ---- */

inline ZelMediaDecoder* DecoderConstruct_(const ZelMediaDecoderOps* ops, const ZelSharedPtr* media, void* owner,
                                          void* context, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(TestDecoder));
    if (memory == NULL)
        return NULL;
    TestDecoder* d = new (memory) TestDecoder;
    if (ZelMediaDecoderConstruct(&d->head, media, ops, owner) == NULL)
    {
        d->~TestDecoder();
        ZelAllocatorDeallocate(allocator, memory, sizeof(TestDecoder));
        return NULL;
    }
    d->config = static_cast<TestCodecConfig*>(context);
    d->allocator = allocator;
    ++d->config->constructed;
    return &d->head;
}

inline void DecoderDestruct_(ZelMediaDecoder* decoder)
{
    TestDecoder* d = Decoder_(decoder);
    ++d->config->destructed;
    ZelMediaDecoderDestruct(&d->head);
    ZelAllocator* allocator = d->allocator;
    d->~TestDecoder();
    ZelAllocatorDeallocate(allocator, d, sizeof(TestDecoder));
}

/* The packet's bytes: the buffer of the frame that holds it. */
inline ZelBool AudioDecode_(ZelMediaDecoder* decoder, const ZelRtpHeader*, const ZelSharedPtr* packet)
{
    TestDecoder* d = Decoder_(decoder);
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(packet);
    const uint8_t* bytes = static_cast<const uint8_t*>(impl->data);
    uint32_t count = impl->size / 2;
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = (int16_t)(uint16_t)((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    const ZelMedia* media = static_cast<const ZelMedia*>(d->head.media.object);
    uint32_t channels = media != NULL && media->channels != 0 ? media->channels : 1;
    uint32_t rate = media != NULL && media->clockRate != 0 ? media->clockRate : 8000;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "in16");
    ZelAudioFrame frame;
    if (ZelAudioFrameConstruct(&frame, &format, samples.data(), count * 2, count, rate, channels, NULL,
                               d->allocator) == NULL)
        return ZEL_FALSE;
    DeliverFrame_(d, &frame);
    ZelAudioFrameDestruct(&frame);
    return ZEL_TRUE;
}

/* A video-typed frame of plain bytes, as the test video encoder packetises it. */
inline ZelSharedPtr MakeVideoFrame(const std::vector<uint8_t>& bytes)
{
    return MediaFrameFromBytes(bytes.data(), bytes.size(), "I420", ZEL_MEDIATYPE_Video, ZelAllocatorGetDefault());
}

inline ZelBool VideoDecode_(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* packet)
{
    TestDecoder* d = Decoder_(decoder);
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(packet);
    const uint8_t* bytes = static_cast<const uint8_t*>(impl->data);
    d->partial.insert(d->partial.end(), bytes, bytes + impl->size);
    if (header == NULL || !header->marker)
        return ZEL_TRUE;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "I420");
    void* memory = ZelAllocatorAllocate(d->allocator, sizeof(ZelMediaFrameImpl));
    ZelSharedPtr frame;
    if (memory == NULL)
        return ZEL_FALSE;
    ZelMediaFrameImpl* record = static_cast<ZelMediaFrameImpl*>(memory);
    if (ZelMediaFrameImplConstruct(record, d->partial.data(), (uint32_t)d->partial.size(), &format,
                                   ZEL_MEDIATYPE_Video, NULL, d->allocator) == NULL)
    {
        ZelAllocatorDeallocate(d->allocator, memory, sizeof(ZelMediaFrameImpl));
        return ZEL_FALSE;
    }
    if (ZelSharedPtr_ZelMediaFrameImplConstruct(&frame, record, DeleteMediaFrameRecord, d->allocator) == NULL)
    {
        DeleteMediaFrameRecord(record, d->allocator);
        return ZEL_FALSE;
    }
    d->partial.clear();
    DeliverFrame_(d, &frame);
    ZelSharedPtrDestruct(&frame);
    return ZEL_TRUE;
}

inline int32_t DecoderReservedA_(ZelMediaDecoder*)
{
    return 0;
}
inline void DecoderReservedB_(ZelMediaDecoder*) {}
inline int32_t GetDecodeCapacity_(ZelMediaDecoder* d)
{
    return Decoder_(d)->config->decodeCapacity;
}
inline uint32_t GetNackWindowSize_(ZelMediaDecoder* d)
{
    return Decoder_(d)->config->nackWindow;
}

inline ZelMediaDecoder* AudioDecoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator);
inline ZelMediaDecoder* VideoDecoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator);

inline const ZelMediaDecoderOps kAudioDecoderOps = {AudioDecoderConstruct_, DecoderDestruct_,    AudioDecode_,
                                                    DecoderReservedA_,      DecoderReservedB_,   GetDecodeCapacity_,
                                                    GetNackWindowSize_};
inline const ZelMediaDecoderOps kVideoDecoderOps = {VideoDecoderConstruct_, DecoderDestruct_,    VideoDecode_,
                                                    DecoderReservedA_,      DecoderReservedB_,   GetDecodeCapacity_,
                                                    GetNackWindowSize_};

inline ZelMediaDecoder* AudioDecoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator)
{
    return DecoderConstruct_(&kAudioDecoderOps, media, owner, context, allocator);
}
inline ZelMediaDecoder* VideoDecoderConstruct_(void*, const ZelSharedPtr* media, void* owner, void* context,
                                               ZelAllocator* allocator)
{
    return DecoderConstruct_(&kVideoDecoderOps, media, owner, context, allocator);
}

} // namespace testcodec

#endif
