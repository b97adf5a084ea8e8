#ifndef CODECS_PLUGINS_TESTS_VIDEOPLUGINTESTSUPPORT_H
#define CODECS_PLUGINS_TESTS_VIDEOPLUGINTESTSUPPORT_H

/* Video plug-ins under test without a media session: an encoder delivers RTP payloads into a list,
   a decoder delivers I420 pictures and its repair requests into a sink that tests wait on. */

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "codecs/payload/ZelVp8Payload.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace videotest
{

struct RtpPacket
{
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    std::string payload;
    ZelEncodedFrameInfo info = {};
};

/* The last packet of a frame, alone. */
inline RtpPacket MarkedPacket(uint16_t sequence, uint32_t timestamp, const std::string& payload)
{
    RtpPacket p;
    p.sequence = sequence;
    p.timestamp = timestamp;
    p.marker = true;
    p.payload = payload;
    return p;
}

/* A picture as tight I420 planes. */
struct Picture
{
    uint32_t width = 0, height = 0;
    uint32_t timestamp = 0;
    std::string bytes;
    size_t pixelWidth = 0, pixelHeight = 0;
    int32_t quality = 0;
    /* spatial layer 0 as the frame describes it */
    size_t layerWidth = 0, layerHeight = 0;
    ZelBool layerPrecise = ZEL_FALSE;
    uint32_t layerQp = 0;
    /* every layer the frame describes, in its order */
    std::vector<double> layerRates;
};

/* Whether a captured line holds text. */
inline bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

inline ZelSharedPtr VideoMedium(ZelAllocator* allocator, uint32_t clockRate = 90000)
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "VP8", allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = clockRate;
    return medium;
}

/* A moving test picture: gradients with a square that moves with n. */
inline std::string TestPicture(uint32_t w, uint32_t h, uint32_t n)
{
    std::string bytes(w * h * 3 / 2, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const bool square = x >= (n * 7) % w && x < (n * 7) % w + w / 8 && y >= h / 3 && y < h / 3 + h / 8;
            bytes[y * w + x] = (char)(square ? 235 : (x + 2 * y + n) & 0xFF);
        }
    for (uint32_t i = w * h; i < bytes.size(); ++i)
        bytes[i] = (char)(128 + ((i + n) % 40) - 20);
    return bytes;
}

/* Peak signal-to-noise ratio of b against a, in dB (99 when they are equal). */
inline double Psnr(const std::string& a, const std::string& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        const double d = (double)(uint8_t)a[i] - (double)(uint8_t)b[i];
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * (double)(a.size() ? a.size() : 1) / sum);
}

inline ZelVideoFrame I420(const std::string& bytes, uint32_t w, uint32_t h, ZelTime elapsed, ZelAllocator* allocator)
{
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)bytes.data(), bytes.size(), NULL,
                           allocator);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, elapsed, elapsed);
    return frame;
}

inline std::string Tight(const ZelVideoFrame* frame)
{
    std::string out;
    size_t bytes = 0;
    for (uint32_t plane = 0; plane < 3; ++plane)
        bytes += (size_t)ZelVideoFrameGetPlaneWidth(frame, plane) * ZelVideoFrameGetPlaneHeight(frame, plane);
    /* Sized once: under the sanitizers every regrowth of a picture-sized buffer maps fresh pages. */
    out.reserve(bytes);
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t w = ZelVideoFrameGetPlaneWidth(frame, plane), h = ZelVideoFrameGetPlaneHeight(frame, plane);
        const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, plane);
        const uint8_t* data = ZelVideoFrameGetPlaneData(frame, plane);
        for (uint32_t r = 0; r < h; ++r)
            out.append((const char*)data + (size_t)r * pitch, w);
    }
    return out;
}

inline void AppendPacket(std::vector<RtpPacket>* packets, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info)
{
    RtpPacket p;
    p.payload.assign((const char*)packet->data, packet->size);
    p.info = *info;
    p.marker = info->marker;
    packets->push_back(p);
}

/* Into the packet list set as the encoder's sink. */
inline int32_t OnPacket(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void*)
{
    AppendPacket(plugintest::SinkOf<std::vector<RtpPacket>>(encoder), packet, info);
    return 0;
}

/* An encoder through its table; synchronous unless asked otherwise. Packets get sequence numbers
   from first and timestamps from the increments. */
struct Encoder
{
    const ZelMediaEncoderOps* ops;
    ZelMediaEncoder* object = nullptr;
    std::vector<RtpPacket> packets;
    uint16_t nextSequence;
    uint32_t rtpTime;
    size_t numbered = 0;
    Encoder(const ZelMediaEncoderOps* table, const ZelSharedPtr* medium, ZelAllocator* allocator, bool synchronous = true,
            uint16_t first = 1000, uint32_t timestamp = 5000)
        : ops(table), nextSequence(first), rtpTime(timestamp)
    {
        object = ops->Construct(nullptr, medium, nullptr, nullptr, allocator);
        if (object == nullptr)
            return;
        object->deliveryCallback = OnPacket;
        plugintest::SetSink(object, &packets);
        reinterpret_cast<ZelVideoEncoderPlugIn*>(object)->encodeSynchronously = synchronous;
    }
    ~Encoder()
    {
        if (object != nullptr)
        {
            ops->Stop(object);
            ZelMediaEncoderRelease(object);
            plugintest::SetSink(object, nullptr);
        }
    }
    ZelVideoEncoderPlugIn* Base() { return reinterpret_cast<ZelVideoEncoderPlugIn*>(object); }
    bool Send(const std::string& picture, uint32_t w, uint32_t h, ZelTime elapsed, ZelAllocator* allocator)
    {
        ZelVideoFrame frame = I420(picture, w, h, elapsed, allocator);
        const bool ok = ops->SendFrame(object, &frame);
        ZelVideoFrameDestruct(&frame);
        Number();
        return ok;
    }
    void Number()
    {
        for (; numbered < packets.size(); ++numbered)
        {
            rtpTime += packets[numbered].info.timestampIncrement;
            packets[numbered].sequence = nextSequence++;
            packets[numbered].timestamp = rtpTime;
        }
    }
};

struct Sink
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Picture> pictures;
    std::vector<std::pair<uint32_t, uint16_t>> repairs;

    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pictures.size();
    }
    /* Waits, with a generous limit, until the condition holds. */
    template <typename Condition>
    bool WaitFor(Condition condition)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return condition(*this); });
    }
    std::set<uint16_t> Nacks()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::set<uint16_t> open;
        for (auto& r : repairs)
        {
            if (r.first == ZEL_VIDEO_DECODER_REPAIR_NACK)
                open.insert(r.second);
            else if (r.first == ZEL_VIDEO_DECODER_REPAIR_CLEAR_NACK)
                open.erase(r.second);
        }
        return open;
    }
    std::set<uint16_t> EverNacked()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::set<uint16_t> all;
        for (auto& r : repairs)
            if (r.first == ZEL_VIDEO_DECODER_REPAIR_NACK)
                all.insert(r.second);
        return all;
    }
    size_t Firs()
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (auto& r : repairs)
            n += r.first == ZEL_VIDEO_DECODER_REPAIR_FIR;
        return n;
    }
};

inline Sink*& CurrentSink()
{
    static Sink* sink = nullptr;
    return sink;
}

/* context: the decoder's own sink, when several decoders run at once; else the current one. */
inline ZelBool OnPicture(const ZelSharedPtr* frame, void* context)
{
    Sink* sink = context != nullptr ? static_cast<Sink*>(context) : CurrentSink();
    if (sink == nullptr)
        return ZEL_TRUE;
    Picture p;
    p.width = ZelVideoFrameGetWidth(frame);
    p.height = ZelVideoFrameGetHeight(frame);
    p.bytes = Tight(frame);
    p.timestamp = (uint32_t)((ZelMediaFrameGetElapsedTime(frame) * 90000 + 500000000) / 1000000000);
    ZelVideoFrameGetPixelAspectRatio(frame, &p.pixelWidth, &p.pixelHeight);
    p.quality = ZelVideoFrameGetQuality(frame);
    double fps = 0;
    ZelVideoFrameGetLayerProperties(frame, 0, &p.layerWidth, &p.layerHeight, &p.layerPrecise, &fps,
                                    &p.layerQp);
    for (size_t i = 0;; ++i)
    {
        size_t w = 0, h = 0;
        ZelBool precise = ZEL_FALSE;
        uint32_t qp = 0;
        double rate = 0;
        if (!ZelVideoFrameGetLayerProperties(frame, i, &w, &h, &precise, &rate, &qp))
            break;
        p.layerRates.push_back(rate);
    }
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->pictures.push_back(std::move(p));
    sink->changed.notify_all();
    return ZEL_TRUE;
}

inline void OnRepair(void* context, uint32_t repair, uint16_t sequence)
{
    Sink* sink = static_cast<Sink*>(context);
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->repairs.push_back({repair, sequence});
    sink->changed.notify_all();
}

struct Decoder
{
    const ZelMediaDecoderOps* ops;
    ZelMediaDecoder* object = nullptr;
    ZelAllocator* allocator;
    Sink sink;
    /* host: the source the decoder receives (a ZelSource), or none */
    Decoder(const ZelMediaDecoderOps* table, const ZelSharedPtr* medium, ZelAllocator* a,
            ZelThreadPool* pool = nullptr, void* host = nullptr)
        : ops(table), allocator(a)
    {
        CurrentSink() = &sink;
        object = ops->Construct(host, medium, nullptr, nullptr, allocator);
        if (object == nullptr)
            return;
        object->deliveryCallback = OnPicture;
        ZelVideoDecoderSetRepairListener(Base(), OnRepair, &sink);
        if (pool != nullptr)
            ZelVideoDecoderSetThreadPool(Base(), pool);
    }
    ~Decoder()
    {
        if (object != nullptr)
            ZelMediaDecoderRelease(object);
        CurrentSink() = nullptr;
    }
    ZelVideoDecoderPlugIn* Base() { return reinterpret_cast<ZelVideoDecoderPlugIn*>(object); }
    bool Decode(const RtpPacket& p)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = p.sequence;
        header.timestamp = p.timestamp;
        header.marker = p.marker;
        ZelSharedPtr frame = plugintest::PacketFrame(p.payload, allocator);
        const bool ok = ops->Decode(object, &header, &frame);
        ZelSharedPtrDestruct(&frame);
        ZelRtpHeaderDestruct(&header);
        return ok;
    }
    /* Waits until every queued task has run. */
    bool Idle()
    {
        ZelVideoDecoderPlugIn* b = Base();
        for (int i = 0; i < 60000; ++i)
        {
            ZelMutexLock(&b->lock);
            const bool idle = b->queuedTasks == 0 && b->runningTasks == 0;
            ZelMutexUnlock(&b->lock);
            if (idle)
                return true;
            std::unique_lock<std::mutex> hold(sink.lock);
            sink.changed.wait_for(hold, std::chrono::milliseconds(1));
        }
        return false;
    }
};

/* A clock the tests move, for the plug-ins' intra limit and frame rates. */
inline std::atomic<ZelTime>& Now()
{
    static std::atomic<ZelTime> now{1000000000};
    return now;
}

inline ZelTime ScriptedNow()
{
    return Now().load();
}

/* While it lives the plug-ins read the scripted clock, which the test moves frame by frame. */
struct ScriptedClock
{
    ScriptedClock()
    {
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
    }
    ~ScriptedClock() { ZelVideoPlugInSetClock(nullptr); }
};

/* Hard content for the rate tests: two seconds of ffmpeg's test source at 720p with fresh noise in every
   frame, as I420 frames; empty when ffmpeg fails. */
inline std::vector<uint8_t> NoisyClip720p()
{
    std::vector<uint8_t> clip;
    if (!vp9test::ReadCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -vf "
                              "format=yuv420p,noise=alls=12:allf=t -frames:v 60 -f rawvideo - 2>/dev/null",
                              &clip))
        clip.clear();
    return clip;
}

/* Sends the clip's I420 frames at 30 a second by the scripted clock, however slowly the build codes them;
   false at the first frame refused. */
inline bool SendClip(Encoder* encoder, const std::vector<uint8_t>& clip, uint32_t w, uint32_t h, ZelAllocator* allocator)
{
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ScriptedClock clock;
    for (size_t n = 0; (n + 1) * frameBytes <= clip.size(); ++n)
    {
        Now() += 33333333;
        const std::string picture((const char*)clip.data() + frameBytes * n, frameBytes);
        if (!encoder->Send(picture, w, h, (ZelTime)n * 33333333, allocator))
            return false;
    }
    return true;
}

/* Packets replayed faster than real time: the VP8 decoder's checks meant for a live stream (packet
   age, display lag, display clock rate) are off while it lives. */
struct ReplaySettings
{
    ZelVideoDecoderSettings live;
    ReplaySettings() : live(*ZelVp8DecoderPlugInGetSettings())
    {
        ZelVideoDecoderSettings replay = live;
        replay.clockRateCheck = 0;
        replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
        ZelVp8DecoderPlugInSetSettings(&replay);
    }
    ~ReplaySettings() { ZelVp8DecoderPlugInSetSettings(&live); }
};

/* The same for the decoder whose settings Get and Set reach. */
template <const ZelVideoDecoderSettings* (*Get)(void), void (*Set)(const ZelVideoDecoderSettings*)>
struct ReplaySettingsOf
{
    ZelVideoDecoderSettings live;
    ReplaySettingsOf() : live(*Get())
    {
        ZelVideoDecoderSettings replay = live;
        replay.clockRateCheck = 0;
        replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
        Set(&replay);
    }
    ~ReplaySettingsOf() { Set(&live); }
};

/* The pictures a fresh decoder of the table shows for the packets; its repair requests into repairs. */
inline std::vector<Picture> DecodeAll(const ZelMediaDecoderOps* ops, const ZelSharedPtr* medium, ZelAllocator* allocator,
                                      const std::vector<RtpPacket>& packets, Sink* repairs = nullptr)
{
    Decoder d(ops, medium, allocator);
    EXPECT_NE(nullptr, d.object);
    if (d.object == nullptr)
        return {};
    for (const RtpPacket& p : packets)
        d.Decode(p);
    EXPECT_TRUE(d.Idle());
    std::lock_guard<std::mutex> hold(d.sink.lock);
    if (repairs != nullptr)
        repairs->repairs = d.sink.repairs;
    return d.sink.pictures;
}

/* The packets with the first frame's last one sent behind the next frame's first: with no display lag
   allowed, the first frame is then older than the latest received when it completes, and is not shown. */
inline std::vector<RtpPacket> FirstFrameEndingLate(const std::vector<RtpPacket>& packets)
{
    size_t next = 0;
    while (next < packets.size() && packets[next].timestamp == packets[0].timestamp)
        ++next;
    std::vector<RtpPacket> out = packets;
    if (next >= 2 && next < out.size())
        std::swap(out[next - 1], out[next]);
    return out;
}

/* The decoded pictures a decoder counted as not shown, interpolated or not. */
inline size_t NotDisplayedCount(const Sink& sink)
{
    return (size_t)std::count_if(sink.repairs.begin(), sink.repairs.end(),
                                 [](const std::pair<uint32_t, uint16_t>& r)
                                 { return r.first == (uint32_t)ZEL_VIDEO_DECODER_REPAIR_NOT_DISPLAYED; });
}

/* A stream whose first frame ends late, decoded with no display lag allowed (through the decoder's
   Set; the fixture's settings object puts them back): every decoded picture of it is shown or counted as
   not shown, and the first frame at least is held back. */
template <const ZelVideoDecoderSettings* (*Get)(void), void (*Set)(const ZelVideoDecoderSettings*),
          typename DecodeFn>
void ExpectEveryPictureShownOrCounted(const std::vector<RtpPacket>& packets, size_t frames, DecodeFn decode)
{
    ASSERT_GE(std::count_if(packets.begin(), packets.end(),
                            [&](const RtpPacket& p) { return p.timestamp == packets[0].timestamp; }),
              2);
    ZelVideoDecoderSettings noLag = *Get();
    noLag.maxDisplayLagInteractive = noLag.maxDisplayLagOther = 0;
    Set(&noLag);
    Sink sink;
    const std::vector<Picture> pictures = decode(FirstFrameEndingLate(packets), &sink);
    EXPECT_LT(pictures.size(), frames);
    EXPECT_EQ(frames, pictures.size() + NotDisplayedCount(sink));
    for (const Picture& p : pictures)
        EXPECT_NE(packets[0].timestamp, p.timestamp);
}

/* The frame data of a packet, after its descriptor. */
inline std::string FrameData(const RtpPacket& p)
{
    ZelVp8PayloadDescriptor d;
    if (!ZelVp8PayloadDescriptorReadBytes(&d, (const uint8_t*)p.payload.data(), p.payload.size()))
        return std::string();
    return p.payload.substr(d.length);
}

/* The VP9 payload descriptor at the front of a payload; one that does not parse fails the test. */
inline ZelVp9PayloadDescriptor Vp9DescriptorOf(const std::string& payload, size_t* descriptorBytes = nullptr)
{
    ZelDataBuffer reader = {};
    ZelDataBufferConstruct(&reader, (uint32_t)payload.size(), ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&reader, 0);
    ZelDataBufferWriteBytes(&reader, payload.data(), (uint32_t)payload.size());
    reader.bitPos = 0;
    ZelVp9PayloadDescriptor d;
    memset(&d, 0, sizeof d);
    EXPECT_NE(nullptr, ZelVp9PayloadDescriptorParseBits(&d, &reader));
    /* The parser goes on into a frame's first byte when the packet starts one: the descriptor's own
       length is where the frame begins. */
    if (descriptorBytes != nullptr)
        *descriptorBytes = d.descriptorLength;
    ZelDataBufferDestruct(&reader);
    return d;
}

} // namespace videotest

#endif
