#ifndef CODECS_PLUGINS_TESTS_PLUGINTESTSUPPORT_H
#define CODECS_PLUGINS_TESTS_PLUGINTESTSUPPORT_H

/* Plug-ins under test without a media session: encoders hand packets to a Sink through their
   delivery callback, decoders hand frames to the current Sink. */

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/ZelMediaPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plugintest
{

struct Packet
{
    std::string bytes;
    ZelEncodedFrameInfo info;
};

struct Frame
{
    std::vector<float> samples; /* "fl32" as they are, "in16" scaled to -1..1 */
    std::vector<int16_t> in16;  /* "in16" only */
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool discontinuous = false;
    std::string mime;
    ZelTime elapsed = 0;
};

struct Sink
{
    std::vector<Packet> packets;
    std::vector<Frame> frames;
};

inline Sink*& CurrentSink()
{
    static Sink* sink = nullptr;
    return sink;
}

/* A delivery callback is handed the plug-in's codec context, so a test finds its own record by the
   encoder that delivers. */
inline std::mutex& SinksLock_()
{
    static std::mutex lock;
    return lock;
}
inline std::map<const ZelMediaEncoder*, void*>& Sinks_()
{
    static std::map<const ZelMediaEncoder*, void*> sinks;
    return sinks;
}
inline void SetSink(const ZelMediaEncoder* encoder, void* sink)
{
    std::lock_guard<std::mutex> hold(SinksLock_());
    if (sink != nullptr)
        Sinks_()[encoder] = sink;
    else
        Sinks_().erase(encoder);
}
template <typename T>
T* SinkOf(const ZelMediaEncoder* encoder)
{
    std::lock_guard<std::mutex> hold(SinksLock_());
    auto found = Sinks_().find(encoder);
    return found != Sinks_().end() ? static_cast<T*>(found->second) : nullptr;
}

inline int32_t OnPacket(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                     void*)
{
    SinkOf<Sink>(encoder)->packets.push_back(
        {std::string((const char*)packet->data, packet->size), *info});
    return 0;
}

inline ZelBool OnFrame(const ZelSharedPtr* frame, void*)
{
    Frame out;
    out.rate = ZelAudioFrameGetSampleRate(frame);
    out.channels = ZelAudioFrameGetNumberOfChannels(frame);
    uint32_t n = ZelAudioFrameGetNumberOfSamples(frame);
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    if (ZelAudioFrameGetFormat(frame)->code == fl32.code)
    {
        const float* f = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
        out.samples.assign(f, f + n);
    }
    else
    {
        const int16_t* s = static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame));
        out.in16.assign(s, s + n);
        for (int16_t v : out.in16)
            out.samples.push_back(v / 32768.0f);
    }
    ZelBool discontinuous = ZEL_FALSE;
    ZelAudioFrameGetDiscontinuityBit(frame, &discontinuous);
    out.discontinuous = discontinuous;
    out.elapsed = ZelMediaFrameGetElapsedTime(frame);
    ZelString mime;
    ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
    if (ZelMediaFrameGetCodecMimeType(frame, &mime))
        out.mime = ZelStringCStr(&mime);
    ZelStringDestruct(&mime);
    if (CurrentSink() != nullptr)
        CurrentSink()->frames.push_back(out);
    return ZEL_TRUE;
}

inline ZelSharedPtr Medium(const char* name, uint32_t rate, uint32_t channels, ZelAllocator* allocator)
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Audio, name, allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = rate;
    ZelSharedPtr_ZelMediaGet(&medium)->channels = channels;
    return medium;
}

inline ZelAudioFrame In16Frame(const int16_t* samples, uint32_t count, uint32_t rate, uint32_t channels,
                               ZelAllocator* allocator, ZelTime timestamp = 0)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    ZelAudioFrame frame;
    ZelAudioFrameConstruct(&frame, &in16, samples, count * 2, count, rate, channels, NULL, allocator);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, timestamp, timestamp);
    return frame;
}

/* Bytes as a decoder receives them. */
inline ZelSharedPtr PacketFrame(const std::string& bytes, ZelAllocator* allocator)
{
    return MediaFrameFromBytes(bytes.data(), bytes.size(), "#PKT", ZEL_MEDIATYPE_Audio, allocator);
}

/* Speech-like test signal: a few drifting partials under a syllable envelope. */
inline std::vector<int16_t> Voice(uint32_t rate, uint32_t ms, uint32_t channels = 1, double level = 0.3)
{
    uint32_t n = rate * ms / 1000;
    std::vector<int16_t> out(n * channels);
    for (uint32_t i = 0; i < n; ++i)
    {
        double t = (double)i / rate;
        double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3.1 * t);
        double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        double v = 0.5 * std::sin(2 * M_PI * f0 * t) + 0.3 * std::sin(2 * M_PI * 2.3 * f0 * t) +
                   0.2 * std::sin(2 * M_PI * 5.1 * f0 * t);
        for (uint32_t c = 0; c < channels; ++c)
            out[i * channels + c] = (int16_t)(level * envelope * v * 32767);
    }
    return out;
}

/* An encoder built through its table, delivering into sink. */
struct Encoder
{
    const ZelMediaEncoderOps* ops = nullptr;
    ZelMediaEncoder* object = nullptr;
    Sink sink;

    Encoder(const ZelMediaEncoderOps* table, const ZelSharedPtr* medium, void* context,
            ZelAllocator* allocator)
        : ops(table)
    {
        object = ops->Construct(nullptr, medium, nullptr, context, allocator);
        if (object != nullptr)
        {
            object->deliveryCallback = OnPacket;
            SetSink(object, &sink);
        }
    }
    ~Encoder()
    {
        if (object != nullptr)
        {
            ZelMediaEncoderRelease(object);
            SetSink(object, nullptr);
        }
    }
    /* Sends samples in frames of frameMs. */
    bool Send(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels, uint32_t frameMs,
              ZelAllocator* allocator)
    {
        uint32_t step = rate * frameMs / 1000 * channels;
        bool ok = true;
        for (size_t at = 0; at + step <= samples.size(); at += step)
        {
            ZelAudioFrame frame = In16Frame(samples.data() + at, step, rate, channels, allocator,
                                            (ZelTime)(at / channels) * 1000000000 / rate);
            ok = ops->SendFrame(object, &frame) && ok;
            ZelAudioFrameDestruct(&frame);
        }
        return ok;
    }
};

/* A decoder built through its table, delivering into sink. */
struct Decoder
{
    const ZelMediaDecoderOps* ops = nullptr;
    ZelMediaDecoder* object = nullptr;
    ZelAllocator* allocator;
    Sink sink;

    Decoder(const ZelMediaDecoderOps* table, const ZelSharedPtr* medium, void* context, ZelAllocator* a,
            void* receiver = nullptr)
        : ops(table), allocator(a)
    {
        object = ops->Construct(nullptr, medium, receiver, context, allocator);
        if (object != nullptr)
            object->deliveryCallback = OnFrame;
    }
    ~Decoder()
    {
        if (object != nullptr)
            ZelMediaDecoderRelease(object);
        if (CurrentSink() == &sink)
            CurrentSink() = nullptr;
    }
    bool Decode(const std::string& bytes, uint16_t sequence, uint32_t timestamp, bool marker = false,
                uint8_t payloadType = 0)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        header.marker = marker;
        header.payloadType = payloadType;
        ZelSharedPtr packet = PacketFrame(bytes, allocator);
        CurrentSink() = &sink;
        bool ok = ops->Decode(object, &header, &packet);
        ZelSharedPtrDestruct(&packet);
        ZelRtpHeaderDestruct(&header);
        return ok;
    }
};

} // namespace plugintest

#endif
