/* Layered streams (3 spatial x 3 temporal layers) from our encoder plug-ins to our decoder plug-ins
   through a relay that forwards chosen spatial layers and drops, reorders and duplicates packets. The
   relay answers the decoder's NACKs from what it forwarded and hands its FIRs to the encoder, as a
   sender and a forwarding server would. */
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

constexpr uint32_t kWidth = 384, kHeight = 192;

struct LayerId
{
    uint32_t spatial = 0, temporal = 0;
};

LayerId Vp9Layer_(const RtpPacket& p, LayerId)
{
    const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(p.payload);
    return {d.SID, d.TID};
}

/* A STAP-A's PACSI unit, or the start fragment of an SVC unit, names the layer; other fragments
   belong to the unit before them. */
LayerId H264Layer_(const RtpPacket& p, LayerId previous)
{
    const uint8_t* b = (const uint8_t*)p.payload.data();
    const size_t n = p.payload.size();
    const uint8_t type = n > 0 ? b[0] & 0x1F : 0;
    if (type == 24 && n >= 7 && (b[3] & 0x1F) == 30)
        return {(uint32_t)(b[5] >> 4) & 7, (uint32_t)b[6] >> 5};
    if (type == 30 && n >= 4)
        return {(uint32_t)(b[2] >> 4) & 7, (uint32_t)b[3] >> 5};
    if (type == 28 && n >= 5 && (b[1] & 0x80) && ((b[1] & 0x1F) == 20 || (b[1] & 0x1F) == 14))
        return {(uint32_t)(b[3] >> 4) & 7, (uint32_t)b[4] >> 5};
    return previous;
}

/* The types of the units that start in a packet: a single unit, a STAP-A's units, or a start fragment. */
std::vector<uint8_t> H264UnitTypes_(const RtpPacket& p)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer payload = {};
    std::vector<uint8_t> types;
    if (p.payload.empty() || ZelDataBufferConstruct(&payload, (uint32_t)p.payload.size(), allocator) == nullptr)
        return types;
    ZelDataBufferWriteBytes(&payload, (const uint8_t*)p.payload.data(), (uint32_t)p.payload.size());
    payload.bitPos = 0;
    const uint32_t kind = ZelH264RtpPacketGetType(&payload);
    if (kind == ZEL_H264_PACKET_STAP_A)
    {
        ZelVector<ZelDataBuffer> units;
        ZelVectorConstructDefault(&units, allocator);
        if (ZelH264RtpPacketParseStapA(&payload, &units))
            for (const ZelDataBuffer* u = units.begin; u != units.end; ++u)
                types.push_back(u->data[0] & 0x1F);
        ZelVectorDestruct(&units);
    }
    else if (kind == ZEL_H264_PACKET_FU_A)
    {
        ZelDataBuffer fragment = {};
        uint8_t startBit = 0, endBit = 0, header = 0;
        if (ZelH264RtpPacketParseFuA(&payload, &fragment, &startBit, &endBit, &header))
        {
            if (startBit)
                types.push_back(header & 0x1F);
            ZelDataBufferDestruct(&fragment);
        }
    }
    else
        types.push_back(payload.data[0] & 0x1F);
    ZelDataBufferDestruct(&payload);
    return types;
}

/* A frame in single NAL unit mode: every unit of a STAP-A a packet of its own, in order, the PACSI first. */
std::vector<RtpPacket> SingleNalUnits_(const std::vector<RtpPacket>& frame)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    std::vector<RtpPacket> out;
    for (const RtpPacket& p : frame)
    {
        ZelDataBuffer payload = {};
        if (p.payload.empty() || (p.payload[0] & 0x1F) != 24 ||
            ZelDataBufferConstruct(&payload, (uint32_t)p.payload.size(), allocator) == nullptr)
        {
            out.push_back(p);
            continue;
        }
        ZelDataBufferWriteBytes(&payload, (const uint8_t*)p.payload.data(), (uint32_t)p.payload.size());
        payload.bitPos = 0;
        ZelVector<ZelDataBuffer> units;
        ZelVectorConstructDefault(&units, allocator);
        EXPECT_TRUE(ZelH264RtpPacketParseStapA(&payload, &units));
        for (const ZelDataBuffer* u = units.begin; u != units.end; ++u)
        {
            out.push_back(p);
            out.back().marker = false;
            out.back().payload.assign((const char*)u->data, u->size);
        }
        ZelVectorDestruct(&units);
        ZelDataBufferDestruct(&payload);
    }
    if (!out.empty())
        out.back().marker = frame.back().marker;
    return out;
}

bool H264Carries_(const RtpPacket& p, uint8_t type)
{
    const std::vector<uint8_t> types = H264UnitTypes_(p);
    return std::find(types.begin(), types.end(), type) != types.end();
}

size_t H264Slices_(const RtpPacket& p)
{
    const std::vector<uint8_t> types = H264UnitTypes_(p);
    return std::count_if(types.begin(), types.end(), [](uint8_t t) { return t == 1 || t == 5 || t == 20; });
}

struct Codec
{
    const char* name;
    ZelBool (*initialize)(void);
    void (*uninitialize)(void);
    const ZelMediaEncoderOps* (*encoder)(void);
    const ZelMediaDecoderOps* (*decoder)(void);
    ZelBool (*setOperatingMode)(ZelMediaEncoder*, const ZelSharedPtr*);
    const ZelVideoDecoderSettings* (*getSettings)(void);
    void (*setSettings)(const ZelVideoDecoderSettings*);
    LayerId (*layer)(const RtpPacket&, LayerId);
    /* a packet size that spreads a frame over many packets, so that the tracker's window passes sooner
       (the H.264 core refuses a frame whose macroblock does not fit a smaller one) */
    uint32_t smallPacket;
};

void PrintTo(const Codec& codec, std::ostream* out)
{
    *out << codec.name;
}

const Codec kCodecs[] = {
    {"preVP9", ZelVp9SvcPlugInsInitialize, ZelVp9SvcPlugInsUninitialize, ZelVp9SvcEncoderPlugInGetOps,
     ZelVp9SvcDecoderPlugInGetOps, ZelVp9SvcEncoderPlugInSetOperatingMode, ZelVp9SvcDecoderPlugInGetSettings,
     ZelVp9SvcDecoderPlugInSetSettings, Vp9Layer_, 300},
    {"H264-SVC", ZelH264SvcPlugInsInitialize, ZelH264SvcPlugInsUninitialize, ZelH264SvcEncoderPlugInGetOps,
     ZelH264SvcDecoderPlugInGetOps, ZelH264SvcEncoderPlugInSetOperatingMode, ZelH264SvcDecoderPlugInGetSettings,
     ZelH264SvcDecoderPlugInSetSettings, H264Layer_, 500},
};

/* A shown picture with what the decoder said of its layers. */
struct Shown
{
    Picture picture;
    size_t active = 0, max = 0;
    bool concealed = false;
    std::vector<bool> layerConcealed;
    uint32_t fed = 0; /* frames the relay had forwarded when it was shown */
};

std::atomic<uint32_t>& FedFrames()
{
    static std::atomic<uint32_t> fed{0};
    return fed;
}

std::mutex& ShownLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Shown>*& ShownList()
{
    static std::vector<Shown>* list = nullptr;
    return list;
}

ZelBool OnShown_(const ZelSharedPtr* frame, void* context)
{
    OnPicture(frame, context);
    Shown s;
    s.picture.width = ZelVideoFrameGetWidth(frame);
    s.picture.height = ZelVideoFrameGetHeight(frame);
    s.picture.bytes = Tight(frame);
    s.picture.timestamp = (uint32_t)((ZelMediaFrameGetElapsedTime(frame) * 90000 + 500000000) / 1000000000);
    size_t temporal = 0;
    ZelVideoFrameGetLayerInfo(frame, &s.active, &s.max, &temporal);
    ZelBool concealed = ZEL_FALSE;
    ZelVideoFrameGetConcealed(frame, &concealed);
    s.concealed = concealed;
    s.fed = FedFrames();
    for (size_t i = 0; i < s.active; ++i)
    {
        ZelBool c = ZEL_FALSE;
        s.layerConcealed.push_back(ZelVideoFrameGetLayerConcealed(frame, i, &c) && c);
    }
    std::lock_guard<std::mutex> hold(ShownLock());
    if (ShownList() != nullptr)
        ShownList()->push_back(s);
    return ZEL_TRUE;
}

/* What the relay does to one frame's packets on their first way through (indices among the frame's
   forwarded packets). */
struct Impairment
{
    std::set<size_t> drop;      /* sent again when asked for */
    std::set<size_t> lost;      /* dropped, and never sent again */
    std::set<size_t> swap;      /* sent after the packet that follows them */
    std::set<size_t> duplicate; /* sent again at the end of the frame */
    std::set<size_t> emptied = {}; /* an empty NAL unit sent in its place, and again when asked for */
    bool dropBeforeLast = false; /* the packet before the marker packet, sent again when asked for */
    /* dropped, and sent again (as a retransmission would come back) only after that many more frames;
       kBeforeLast: the packet before the marker packet */
    std::map<size_t, uint32_t> late = {};
};

constexpr size_t kBeforeLast = SIZE_MAX;
/* In lost and emptied: the frame's last forwarded packet. */
constexpr size_t kLast = SIZE_MAX - 1;

/* Forwards the spatial layers up to maxLayer under numbers of its own (from just before the wrap), ends
   each frame with the marker on its last forwarded packet, and keeps what it forwarded for
   retransmissions. */
struct Relay
{
    const Codec& codec;
    uint32_t maxLayer = 2;
    uint16_t next = 65500;
    std::map<uint16_t, RtpPacket> forwarded;
    std::map<uint16_t, uint32_t> dropped; /* number: temporal level */
    std::set<uint16_t> lost;
    std::map<uint16_t, uint32_t> late; /* number: frames still to pass before it is sent again */
    std::map<uint16_t, uint32_t> lateLayers; /* number: spatial layer */
    LayerId last;

    explicit Relay(const Codec& c) : codec(c) {}

    /* The late packets whose time has come, once the frames before them have been forwarded. */
    std::vector<RtpPacket> Due()
    {
        std::vector<RtpPacket> out;
        for (auto it = late.begin(); it != late.end();)
            if (it->second-- == 0)
            {
                out.push_back(forwarded.at(it->first));
                it = late.erase(it);
            }
            else
                ++it;
        return out;
    }

    /* The packets to deliver for one frame, in their order of delivery. */
    std::vector<RtpPacket> Forward(const std::vector<RtpPacket>& frame, const Impairment& impairment)
    {
        std::vector<RtpPacket> out;
        std::vector<uint32_t> levels, spatial;
        for (const RtpPacket& p : frame)
        {
            last = codec.layer(p, last);
            if (last.spatial > maxLayer)
                continue;
            out.push_back(p);
            out.back().sequence = next++;
            out.back().marker = false;
            levels.push_back(last.temporal);
            spatial.push_back(last.spatial);
        }
        if (out.empty())
            return out;
        out.back().marker = true;
        const auto named = [&](const std::set<size_t>& set, size_t k)
        { return set.count(k) != 0 || (k + 1 == out.size() && set.count(kLast) != 0); };
        for (size_t k = 0; k < out.size(); ++k)
            if (named(impairment.emptied, k))
                out[k].payload.assign("\x1F\x08", 2); /* type 31, subtype 1 */
        for (const RtpPacket& p : out)
            forwarded[p.sequence] = p;
        std::vector<size_t> order;
        for (size_t k = 0; k < out.size(); ++k)
            order.push_back(k);
        for (size_t k = 0; k + 1 < order.size(); ++k)
            if (impairment.swap.count(k))
                std::swap(order[k], order[k + 1]), ++k;
        std::vector<RtpPacket> delivered;
        for (size_t k : order)
        {
            auto lateness = impairment.late.find(k);
            if (lateness == impairment.late.end() && k + 2 == out.size())
                lateness = impairment.late.find(kBeforeLast);
            const bool isLate = lateness != impairment.late.end();
            if (impairment.drop.count(k) || named(impairment.lost, k) || isLate ||
                (impairment.dropBeforeLast && k + 2 == out.size()))
            {
                dropped[out[k].sequence] = levels[k];
                if (named(impairment.lost, k))
                    lost.insert(out[k].sequence);
                if (isLate)
                {
                    late[out[k].sequence] = lateness->second;
                    lateLayers[out[k].sequence] = spatial[k];
                }
                continue;
            }
            delivered.push_back(out[k]);
        }
        for (size_t k : impairment.duplicate)
            if (k < out.size() && !impairment.drop.count(k) && !named(impairment.lost, k) &&
                !(impairment.dropBeforeLast && k + 2 == out.size()))
                delivered.push_back(out[k]);
        return delivered;
    }
};

struct LoopResult
{
    std::vector<Shown> shown;
    std::vector<uint32_t> timestamps;          /* of every frame sent */
    std::vector<bool> keyFrames;               /* frames that start with a key picture */
    std::vector<uint32_t> levels;              /* temporal level of every frame sent */
    std::vector<size_t> firFrames;             /* frames after which the decoder had asked for an intra frame */
    std::map<uint32_t, std::string> reference; /* each frame as a fresh decoder shows the whole stream */
    std::map<uint16_t, uint32_t> dropped;      /* by the relay, with their temporal levels */
    std::set<uint16_t> lost, nacked;
    std::map<uint16_t, uint32_t> lateLayers;   /* spatial layers of the packets sent late */
    std::map<uint32_t, size_t> framesOfDropped; /* frame index of each dropped number */
    size_t firs = 0;
    std::set<uint32_t> spatialIds, temporalIds;

    std::set<uint16_t> DroppedAtLevel0() const
    {
        std::set<uint16_t> out;
        for (const auto& d : dropped)
            if (d.second == 0)
                out.insert(d.first);
        return out;
    }
    /* Frames that lost a packet of an upper temporal level: the trackers give those up. */
    std::set<size_t> UpperLevelLosses() const
    {
        std::set<size_t> out;
        for (const auto& d : dropped)
            if (d.second != 0)
                out.insert(framesOfDropped.at(d.first));
        return out;
    }
    const Shown* ShownAt(uint32_t timestamp) const
    {
        for (const Shown& s : shown)
            if (s.picture.timestamp == timestamp)
                return &s;
        return nullptr;
    }
};

/* The medium the plug-ins are made for, on the test's scripted clock: the loop keeps the stream's clock,
   so the decoders' live checks stay on. */
struct ScriptedMedium_
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium = {};
    void OpenMedium(const char* name)
    {
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
    }
    void CloseMedium()
    {
        ZelVideoPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
    }
};

struct RelayLoop : ::testing::TestWithParam<Codec>, ScriptedMedium_
{
    void SetUp() override
    {
        ASSERT_TRUE(GetParam().initialize());
        OpenMedium(GetParam().name);
    }
    void TearDown() override
    {
        CloseMedium();
        GetParam().uninitialize();
    }

    /* frames through encoder, relay and decoder; topLayer(n): the relay's top spatial layer for frame n. */
    /* With framesAfterIntra, frames is a limit: the loop ends that many frames after the first intra
       frame that answers a FIR. */
    /* With singleNal, the H.264 frames go out in single NAL unit mode. */
    LoopResult Run(uint32_t frames, const std::map<uint32_t, Impairment>& impairments,
                   uint32_t (*topLayer)(uint32_t) = nullptr, uint32_t packetSize = 1200,
                   uint32_t framesAfterIntra = 0, bool singleNal = false)
    {
        const Codec& codec = GetParam();
        LoopResult result;
        std::vector<RtpPacket> all;
        Relay relay(codec);
        ZelThreadPool pool;
        EXPECT_NE(nullptr, ZelThreadPoolConstruct(&pool, "relay loop decoder", ZelThreadGetNormalPriority(), 0, 2, 256,
                                                  allocator.get()));
        {
            Encoder encoder(codec.encoder(), &medium, allocator.get());
            Decoder decoder(codec.decoder(), &medium, allocator.get(), &pool);
            EXPECT_NE(nullptr, encoder.object);
            EXPECT_NE(nullptr, decoder.object);
            if (encoder.object == nullptr || decoder.object == nullptr)
            {
                ZelThreadPoolDestruct(&pool);
                return result;
            }
            decoder.object->deliveryCallback = OnShown_;
            {
                std::lock_guard<std::mutex> hold(ShownLock());
                ShownList() = &result.shown;
            }
            encoder.Base()->maxPacketSize = packetSize;
            encoder.ops->SetTargetBitRate(encoder.object, 1500000);
            ZelSharedPtr mode = {};
            EXPECT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                           ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                           allocator.get()));
            EXPECT_TRUE(codec.setOperatingMode(encoder.object, &mode));
            ZelSharedPtrDestruct(&mode);

            std::set<uint16_t> received, asked;
            size_t firsSeen = 0;
            bool firPending = false, firAnswered = false;
            uint32_t end = frames;
            uint16_t singleNext = 1000;
            FedFrames() = 0;
            for (uint32_t n = 0; n < end; ++n)
            {
                Now() += 33333333;
                if (firPending)
                {
                    /* past the encoder's one requested intra frame a second */
                    Now() += 1000000000;
                    encoder.ops->ProcessFir(encoder.object);
                    firPending = false;
                    firAnswered = true;
                }
                const size_t from = encoder.packets.size();
                EXPECT_TRUE(encoder.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333,
                                         allocator.get()));
                std::vector<RtpPacket> frame(encoder.packets.begin() + from, encoder.packets.end());
                if (frame.empty())
                    continue;
                if (singleNal)
                {
                    /* numbered anew, as the sender of such a stream numbers it */
                    frame = SingleNalUnits_(frame);
                    for (RtpPacket& p : frame)
                        p.sequence = singleNext++;
                }
                all.insert(all.end(), frame.begin(), frame.end());
                result.timestamps.push_back(frame.front().timestamp);
                result.keyFrames.push_back(frame.front().info.keyFrame);
                if (framesAfterIntra != 0 && firAnswered && frame.front().info.keyFrame && end == frames)
                    end = std::min(frames, n + 1 + framesAfterIntra);
                result.levels.push_back(codec.layer(frame.front(), LayerId{}).temporal);
                LayerId id;
                for (const RtpPacket& p : frame)
                {
                    id = codec.layer(p, id);
                    result.spatialIds.insert(id.spatial);
                    result.temporalIds.insert(id.temporal);
                }
                relay.maxLayer = topLayer != nullptr ? topLayer(n) : 2;
                const auto impairment = impairments.find(n);
                const size_t droppedBefore = relay.dropped.size();
                std::vector<RtpPacket> delivered =
                    relay.Forward(frame, impairment != impairments.end() ? impairment->second : Impairment{});
                for (const RtpPacket& p : relay.Due())
                    delivered.push_back(p);
                FedFrames() = n + 1;
                for (const RtpPacket& p : delivered)
                {
                    decoder.Decode(p);
                    received.insert(p.sequence);
                }
                if (relay.dropped.size() != droppedBefore)
                    for (const auto& d : relay.dropped)
                        result.framesOfDropped.emplace(d.first, result.timestamps.size() - 1);
                /* what the receiver's RTCP carries: numbers asked for and still not received */
                for (int round = 0; round < 8; ++round)
                {
                    EXPECT_TRUE(decoder.Idle());
                    std::vector<uint16_t> wanted;
                    for (uint16_t s : decoder.sink.Nacks())
                        if (!received.count(s) && !asked.count(s))
                            wanted.push_back(s);
                    if (wanted.empty())
                        break;
                    for (uint16_t s : wanted)
                    {
                        asked.insert(s);
                        const auto kept = relay.forwarded.find(s);
                        if (relay.lost.count(s) || relay.late.count(s) || kept == relay.forwarded.end())
                            continue;
                        decoder.Decode(kept->second);
                        received.insert(s);
                    }
                }
                if (decoder.sink.Firs() > firsSeen)
                {
                    firsSeen = decoder.sink.Firs();
                    firPending = true;
                    result.firFrames.push_back(result.timestamps.size() - 1);
                }
            }
            EXPECT_TRUE(decoder.Idle());
            result.nacked = asked;
            result.firs = decoder.sink.Firs();
            result.dropped = relay.dropped;
            result.lost = relay.lost;
            result.lateLayers = relay.lateLayers;
            std::lock_guard<std::mutex> hold(ShownLock());
            ShownList() = nullptr;
        }
        ZelThreadPoolDestruct(&pool);
        /* the whole stream, faster than its clock: the live display checks are off for it */
        const ZelVideoDecoderSettings live = *codec.getSettings();
        ZelVideoDecoderSettings replay = live;
        replay.clockRateCheck = 0;
        replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
        codec.setSettings(&replay);
        {
            /* frame by frame: a stream longer than the receive cache would outrun the decoder */
            Decoder whole(codec.decoder(), &medium, allocator.get());
            EXPECT_NE(nullptr, whole.object);
            for (size_t k = 0; whole.object != nullptr && k < all.size(); ++k)
            {
                whole.Decode(all[k]);
                if (all[k].marker)
                    EXPECT_TRUE(whole.Idle());
            }
            EXPECT_TRUE(whole.Idle());
            std::lock_guard<std::mutex> hold(whole.sink.lock);
            for (const Picture& p : whole.sink.pictures)
                result.reference[p.timestamp] = p.bytes;
        }
        codec.setSettings(&live);
        return result;
    }
};

/* A picture shown without the concealed mark is the picture a decoder of the whole stream shows. */
void ExpectUnconcealedAsReference_(const LoopResult& r)
{
    for (const Shown& s : r.shown)
    {
        SCOPED_TRACE(s.picture.timestamp);
        if (s.concealed)
            continue;
        ASSERT_EQ(1u, r.reference.count(s.picture.timestamp));
        EXPECT_TRUE(s.picture.bytes == r.reference.at(s.picture.timestamp));
    }
}

/* Every NACK answered: the relay's drops, swaps and duplicates at the base temporal level cost no
   picture. Those frames are shown at the top layer's size as a decoder of the whole stream shows them,
   no intra frame is asked for, and the NACKs name exactly the dropped base-level numbers: the trackers
   give up losses of the upper temporal levels, whose frames are left out or shown concealed. */
TEST_P(RelayLoop, NacksRecoverEveryFrame)
{
    std::map<uint32_t, Impairment> impairments;
    impairments[0] = {{2}, {}, {}, {1}};        /* key frame: a packet of its upper layers */
    impairments[1] = {{0}, {}, {3}, {}};        /* the start of a top-level frame */
    impairments[2] = {{}, {}, {0, 2}, {0}};     /* middle level: reordered and duplicated only */
    impairments[4] = {{0, 1}, {}, {}, {2}};     /* the start of a base-level frame */
    impairments[5] = {{100}, {}, {}, {}};       /* past the end: nothing */
    impairments[8] = {{4}, {}, {1}, {0}};       /* the middle of a base-level frame */
    impairments[11] = {{1}, {}, {0}, {}};       /* the middle of a top-level frame */
    impairments[12] = {{2, 3}, {}, {0}, {1}};
    const uint32_t frames = 16;
    const LoopResult r = Run(frames, impairments);
    ASSERT_EQ(frames, r.timestamps.size());
    EXPECT_EQ((std::set<uint32_t>{0, 1, 2}), r.spatialIds);
    EXPECT_EQ(3u, r.temporalIds.size());
    ASSERT_EQ(frames, r.reference.size()) << "the whole stream shows every frame";
    EXPECT_FALSE(r.DroppedAtLevel0().empty());
    EXPECT_EQ(r.DroppedAtLevel0(), r.nacked);
    EXPECT_EQ(0u, r.firs);
    const std::set<size_t> upper = r.UpperLevelLosses();
    EXPECT_EQ((std::set<size_t>{1, 11}), upper);
    for (size_t k = 0; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        if (upper.count(k))
        {
            EXPECT_TRUE(s == nullptr || s->concealed);
            continue;
        }
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(kWidth, s->picture.width);
        EXPECT_EQ(kHeight, s->picture.height);
        EXPECT_FALSE(s->concealed);
    }
    ExpectUnconcealedAsReference_(r);
}

/* In single NAL unit mode the PACSI leads its list as a packet of its own and the units after it, the
   scalability message among them, carry none: the tracker takes each unit's layer and indices from its
   list's PACSI, and the units decode in order, a prefix before its slice. Base-level losses, a list's
   PACSI packet among them, are asked for and recovered as in aggregation mode, also when a prefix and its
   slice come swapped, without an intra frame, and every frame is shown as a decoder of the whole stream
   shows it. (Before the stream's first scalability message the tracker knows no layers: a loss in the
   first intra frame costs an intra frame.) */
TEST_P(RelayLoop, SingleNalUnitPacketsAreTrackedByTheirListsPacsi)
{
    if (GetParam().name[0] == 'p')
        GTEST_SKIP() << "H.264 only";
    std::map<uint32_t, Impairment> impairments;
    impairments[4] = {{0, 3}, {}, {2}, {}}; /* a base-level frame's first PACSI and a slice */
    impairments[8] = {{5}, {}, {}, {3}};    /* a slice lost, another duplicated */
    const uint32_t frames = 12;
    const LoopResult r = Run(frames, impairments, nullptr, 1200, 0, true);
    ASSERT_EQ(frames, r.timestamps.size());
    for (uint32_t n : {0, 4, 8})
        ASSERT_EQ(0u, r.levels[n]) << n;
    EXPECT_EQ((std::set<uint32_t>{0, 1, 2}), r.spatialIds);
    ASSERT_EQ(frames, r.reference.size()) << "the whole stream shows every frame";
    EXPECT_EQ(3u, r.DroppedAtLevel0().size());
    EXPECT_EQ(r.DroppedAtLevel0(), r.nacked);
    EXPECT_EQ(0u, r.firs);
    for (size_t k = 0; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(kWidth, s->picture.width);
        EXPECT_FALSE(s->concealed);
    }
    ExpectUnconcealedAsReference_(r);
}

/* In single NAL unit mode each unit waits for the one before it. One that never comes holds none up: a
   loss above the base level, which the trackers give up, at a frame's end or inside it, and an empty NAL
   unit, which the decoder refuses. Every frame from the next base-level one on is shown as a decoder of
   the whole stream shows it, each before the next frame comes, and no intra frame is asked for. */
TEST_P(RelayLoop, InSingleNalUnitModeAUnitThatNeverComesHoldsNoneUp)
{
    if (GetParam().name[0] == 'p')
        GTEST_SKIP() << "H.264 only";
    struct Case
    {
        const char* what;
        uint32_t frame;
        std::set<size_t> lost, emptied;
    };
    const Case cases[] = {
        {"a top-level frame's last packet lost", 3, {kLast}, {}},
        {"a top-level frame's last packet emptied", 3, {}, {kLast}},
        {"a middle-level frame's packet lost inside it", 2, {6}, {}},
        {"a top-level frame's packet lost inside it", 1, {6}, {}},
    };
    const uint32_t frames = 12;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Impairment impairment;
        impairment.lost = c.lost;
        impairment.emptied = c.emptied;
        const LoopResult r = Run(frames, {{c.frame, impairment}}, nullptr, 1200, 0, true);
        ASSERT_EQ(frames, r.timestamps.size());
        ASSERT_EQ(0u, r.levels[0]);
        ASSERT_EQ(0u, r.levels[4]);
        ASSERT_GT(r.levels[2], 0u);
        ASSERT_GT(r.levels[1], r.levels[2]) << "top, middle, top";
        ASSERT_EQ(r.levels[1], r.levels[3]);
        ASSERT_EQ(frames, r.reference.size()) << "the whole stream shows every frame";
        EXPECT_EQ(c.lost.size(), r.lost.size());
        EXPECT_EQ(0u, r.firs);
        for (size_t k = 0; k < frames; ++k)
        {
            SCOPED_TRACE(k);
            const Shown* s = r.ShownAt(r.timestamps[k]);
            if (k >= c.frame && k < 4)
                continue; /* the damaged frame and those above it */
            if (s == nullptr)
            {
                ADD_FAILURE() << "not shown";
                continue;
            }
            EXPECT_FALSE(s->concealed);
            EXPECT_TRUE(s->picture.bytes == r.reference.at(r.timestamps[k]));
            EXPECT_LE(s->fed, k + 1) << "shown only after later frames came";
        }
        ExpectUnconcealedAsReference_(r);
    }
}

/* A base-level packet whose retransmission is lost too: the frames after it wait for it until the
   tracker gives it up and the decoder asks for an intra frame; from that intra frame on every frame is
   shown again as a decoder of the whole stream shows it. Small packets make the wait short. */
TEST_P(RelayLoop, ALostBaseLevelPacketEndsInAnIntraFrame)
{
    std::map<uint32_t, Impairment> impairments;
    impairments[4] = {{}, {1}, {}, {}};
    const LoopResult r = Run(240, impairments, nullptr, GetParam().smallPacket, 16);
    const size_t frames = r.timestamps.size();
    ASSERT_LT(frames, 240u) << "an intra frame came";
    ASSERT_EQ(1u, r.lost.size());
    EXPECT_EQ(r.DroppedAtLevel0(), r.nacked);
    EXPECT_GE(r.firs, 1u);
    size_t intra = 5;
    while (intra < frames && !r.keyFrames[intra])
        ++intra;
    ASSERT_LT(intra, frames) << "the encoder answered the request";
    for (size_t k = 0; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        if (k >= 4 && k < intra)
        {
            /* every picture up to the intra frame predicts from the broken one */
            EXPECT_TRUE(s == nullptr || s->concealed);
            continue;
        }
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(kWidth, s->picture.width);
        EXPECT_FALSE(s->concealed);
    }
    ExpectUnconcealedAsReference_(r);
}

/* A base-level frame's upper-layer packet whose retransmission comes back only after the frames above it
   came: the key frame's (one frame later, or all three up to the next base-level frame) and a predicted
   frame's. No intra frame is asked for; the frame itself is shown at the top layer's size, whole as a
   decoder of the whole stream shows it or marked concealed, and so is every frame from the next
   base-level frame on, whose upper layers refer to it, unconcealed. The frames above may wait for it
   (both decoders make them wait above the key frame, whose layers are not concealed, and VP9 above every
   base-level frame) or be decoded over it. */
TEST_P(RelayLoop, AnUpperLayerPacketRetransmittedAfterTheFramesAboveItIsDecodedLate)
{
    struct Case
    {
        uint32_t frame, after;
    };
    for (const Case c : {Case{0, 1}, Case{0, 3}, Case{4, 3}})
    {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", after " << c.after);
        std::map<uint32_t, Impairment> impairments;
        impairments[c.frame].late[kBeforeLast] = c.after;
        const uint32_t frames = 16;
        const LoopResult r = Run(frames, impairments, nullptr, GetParam().smallPacket);
        ASSERT_EQ(frames, r.timestamps.size());
        ASSERT_EQ(1u, r.lateLayers.size());
        EXPECT_GT(r.lateLayers.begin()->second, 0u) << "an upper spatial layer";
        EXPECT_EQ(0u, r.levels[c.frame]);
        EXPECT_EQ(0u, r.firs);
        size_t next = c.frame + 1;
        while (next < frames && r.levels[next] != 0)
            ++next;
        ASSERT_GT(next, c.frame + c.after) << "it comes back before the next base-level frame";
        for (size_t k = 0; k < frames; ++k)
        {
            SCOPED_TRACE(k);
            const Shown* s = r.ShownAt(r.timestamps[k]);
            if (k > c.frame && k < next)
                continue; /* decoded over the missing slice, or waiting for it */
            ASSERT_NE(nullptr, s);
            EXPECT_EQ(kWidth, s->picture.width);
            if (k != c.frame)
                EXPECT_FALSE(s->concealed);
            if (!s->concealed)
                EXPECT_TRUE(s->picture.bytes == r.reference.at(r.timestamps[k]));
        }
    }
}

/* A packet of a middle-level frame lost for good: the trackers give up losses above the base level, and
   the top-level frame that refers to it fails for want of its reference. The decoder then waits for the
   next frame of the middle level or below, which comes by itself, rather than ask for an intra frame;
   from the next base-level frame on every frame is shown as a decoder of the whole stream shows it. */
TEST_P(RelayLoop, AMiddleLevelLossCostsTheFramesAboveItButNoIntraFrame)
{
    std::map<uint32_t, Impairment> impairments;
    impairments[2].lost = {0};
    const uint32_t frames = 12;
    const LoopResult r = Run(frames, impairments);
    ASSERT_EQ(frames, r.timestamps.size());
    ASSERT_EQ(0u, r.levels[0]);
    ASSERT_GT(r.levels[2], 0u);
    ASSERT_GT(r.levels[3], r.levels[2]) << "a frame above the middle-level one follows it";
    ASSERT_EQ(0u, r.levels[4]);
    ASSERT_EQ(1u, r.lost.size());
    EXPECT_TRUE(r.nacked.empty()) << "the trackers give up a loss above the base level";
    EXPECT_EQ(0u, r.firs);
    for (size_t k = 4; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        ASSERT_NE(nullptr, s);
        EXPECT_FALSE(s->concealed);
        EXPECT_TRUE(s->picture.bytes == r.reference.at(r.timestamps[k]));
    }
}

uint32_t LayersUpToOne_(uint32_t)
{
    return 1;
}

uint32_t LayerTwoUntilFrameSix_(uint32_t n)
{
    return n < 6 ? 2 : 1;
}

/* The relay stops forwarding spatial layer 2 at frame 6, a frame of the middle temporal level. The frames
   up to the next base-level frame are shown at the top size with layer 2, and only layer 2, marked
   concealed; VP9 then shows layer 1's pictures unconcealed, as a decoder of layers 0 and 1 alone shows
   them (its base-level frame ends with the marker and sets the layer count). H.264 does the same;
   the next test follows it further, and past layer 2's return. */
TEST_P(RelayLoop, WithoutLayerTwoLayerOneIsShownWithLayerTwoConcealed)
{
    const bool vp9 = GetParam().name[0] == 'p';
    const uint32_t frames = vp9 ? 14 : 9; /* a frame without its top layer ends when the next one starts */
    const LoopResult r = Run(frames, {}, LayerTwoUntilFrameSix_);
    ASSERT_EQ(frames, r.timestamps.size());
    EXPECT_EQ(0u, r.firs);
    EXPECT_TRUE(r.nacked.empty());
    for (size_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(kWidth, s->picture.width);
        EXPECT_EQ(3u, s->active);
        EXPECT_EQ(k >= 6, s->concealed);
        EXPECT_EQ((std::vector<bool>{false, false, k >= 6}), s->layerConcealed);
        if (k < 6)
            EXPECT_TRUE(s->picture.bytes == r.reference.at(r.timestamps[k]));
    }
    if (!vp9)
        return;
    const LoopResult lower = Run(frames, {}, LayersUpToOne_);
    ASSERT_EQ(r.timestamps, lower.timestamps);
    for (size_t k = 8; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        const Shown* l = lower.ShownAt(r.timestamps[k]);
        ASSERT_NE(nullptr, s);
        ASSERT_NE(nullptr, l);
        EXPECT_EQ(kWidth / 2, s->picture.width);
        EXPECT_EQ(kHeight / 2, s->picture.height);
        EXPECT_EQ(2u, s->active);
        EXPECT_FALSE(s->concealed);
        EXPECT_TRUE(s->picture.bytes == l->picture.bytes);
    }
}

uint32_t LayerTwoAwayFromSixToTwenty_(uint32_t n)
{
    return n >= 6 && n <= 20 ? 1 : 2;
}

/* The relay stops forwarding spatial layer 2 at frame 6 for good, leaving the scalability message as it
   is, and forwards it again from frame 21, a frame of the top temporal level. The thinning costs no
   frame and asks for no intra frame: up to the next base-level frame the pictures are shown at the top
   size with layer 2 concealed, from it on at layer 1's size as a decoder of layers 0 and 1 alone shows
   them, also when a base-level frame's marker packet is decoded before the layer-1 slice in front of it,
   which comes when asked for (small packets give layer 1 several slices). Layer 2 cannot come back before an intra frame (its references were never forwarded): the
   decoder asks for one, and from that intra frame on every picture is whole again. */
TEST_P(RelayLoop, LayerTwoDroppedForGoodReturnsAtAnIntraFrame)
{
    constexpr size_t kAway = 6, kBack = 21;
    std::map<uint32_t, Impairment> impairments;
    for (uint32_t n : {8, 12, 16})
        impairments[n].dropBeforeLast = true;
    const LoopResult r = Run(48, impairments, LayerTwoAwayFromSixToTwenty_, GetParam().smallPacket, 8);
    const size_t frames = r.timestamps.size();
    ASSERT_LT(frames, 48u) << "an intra frame answered a request";
    ASSERT_FALSE(r.firFrames.empty());
    EXPECT_GE(r.firFrames.front(), kBack) << "asked for an intra frame while layer 2 was away";
    EXPECT_FALSE(r.dropped.empty());
    EXPECT_EQ(r.DroppedAtLevel0(), r.nacked);
    size_t intra = kBack;
    while (intra < frames && !r.keyFrames[intra])
        ++intra;
    ASSERT_LT(intra, frames);
    size_t base = kAway;
    while (r.levels[base] != 0)
        ++base;
    ASSERT_LT(base, kBack);

    const LoopResult lower = Run((uint32_t)intra, {}, LayersUpToOne_, GetParam().smallPacket);
    ASSERT_EQ(std::vector<uint32_t>(r.timestamps.begin(), r.timestamps.begin() + intra), lower.timestamps);
    EXPECT_TRUE(lower.firFrames.empty()) << "a stream of layers 0 and 1 alone asks for no intra frame";
    for (size_t k = 0; k < frames; ++k)
    {
        SCOPED_TRACE(k);
        const Shown* s = r.ShownAt(r.timestamps[k]);
        ASSERT_NE(nullptr, s);
        if (k < kAway || k >= intra)
        {
            EXPECT_EQ(kWidth, s->picture.width);
            EXPECT_FALSE(s->concealed);
            EXPECT_TRUE(s->picture.bytes == r.reference.at(r.timestamps[k]));
        }
        else if (k < base)
        {
            EXPECT_EQ(kWidth, s->picture.width);
            EXPECT_EQ((std::vector<bool>{false, false, true}), s->layerConcealed);
        }
        else
        {
            const Shown* l = lower.ShownAt(r.timestamps[k]);
            ASSERT_NE(nullptr, l);
            EXPECT_EQ(kWidth / 2, s->picture.width);
            EXPECT_EQ(kHeight / 2, s->picture.height);
            EXPECT_EQ(2u, s->active);
            EXPECT_FALSE(s->concealed);
            EXPECT_TRUE(s->picture.bytes == l->picture.bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RelayLoop, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return std::string(info.param.name[0] == 'p' ? "Vp9" : "H264");
                         });

/* A pool task that holds its worker until opened. */
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;

    static void Hold(void* data)
    {
        Gate* g = static_cast<Gate*>(data);
        std::unique_lock<std::mutex> hold(g->lock);
        g->entered = true;
        g->changed.notify_all();
        g->changed.wait(hold, [g] { return g->open; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

/* The decoder showed every picture a decoder of the stream in order shows, and asked for no intra frame. */
void ExpectShownAsInOrder_(Decoder* decoder, const std::vector<Picture>& inOrder)
{
    std::lock_guard<std::mutex> hold(decoder->sink.lock);
    ASSERT_EQ(inOrder.size(), decoder->sink.pictures.size());
    for (size_t k = 0; k < inOrder.size(); ++k)
        EXPECT_TRUE(decoder->sink.pictures[k].bytes == inOrder[k].bytes) << k;
    for (const auto& repair : decoder->sink.repairs)
        EXPECT_NE((uint32_t)ZEL_VIDEO_DECODER_REPAIR_FIR, repair.first);
}

/* A decoder pool whose workers the test holds; whatever ends the test opens them before the pool goes. */
struct HeldPool
{
    ZelThreadPool pool;
    bool built = false;
    Gate first, second;
    HeldPool(uint32_t threads, ZelAllocator* allocator)
    {
        built = ZelThreadPoolConstruct(&pool, "held decoder pool", ZelThreadGetNormalPriority(), 0, threads,
                                       256, allocator) != nullptr;
    }
    ~HeldPool()
    {
        first.Open();
        second.Open();
        if (built)
            ZelThreadPoolDestruct(&pool);
    }
};

/* The stream's first IDR slice comes ahead of its parameter sets, on the decoder's pool of two threads: it
   can be cached while they are still queued. It waits for them rather than fail its decode: every picture
   is shown as a decoder of the stream in order shows it, and no intra frame is asked for. Both workers are
   held while the packets are queued; then one runs their tasks one after another in the order given, the
   slice's first. */
struct H264FirstIntraFrame : ::testing::Test, ScriptedMedium_
{
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
        OpenMedium("H264");
    }
    void TearDown() override
    {
        CloseMedium();
        ZelH264SvcPlugInsUninitialize();
    }
};

TEST_F(H264FirstIntraFrame, WaitsForItsParameterSetsQueuedBehindIt)
{
    std::vector<RtpPacket> stream;
    {
        Encoder encoder(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, encoder.object);
        encoder.ops->SetTargetBitRate(encoder.object, 800000);
        for (uint32_t n = 0; n < 3; ++n)
        {
            Now() += 33333333;
            EXPECT_TRUE(encoder.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333,
                                     allocator.get()));
        }
        stream = encoder.packets;
    }
    /* the parameter sets, then the IDR slice's packets */
    size_t slice = 0;
    while (slice < stream.size() && ((uint8_t)stream[slice].payload[0] & 0x1F) != 28 &&
           ((uint8_t)stream[slice].payload[0] & 0x1F) != 5)
        ++slice;
    ASSERT_GT(slice, 0u);
    ASSERT_LT(slice, stream.size());
    std::vector<RtpPacket> reordered;
    size_t end = slice;
    while (end < stream.size() && stream[end].timestamp == stream[slice].timestamp)
        reordered.push_back(stream[end++]);
    reordered.insert(reordered.end(), stream.begin(), stream.begin() + slice);
    reordered.insert(reordered.end(), stream.begin() + end, stream.end());

    std::vector<Picture> inOrder;
    {
        ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
        inOrder = DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
        ASSERT_EQ(3u, inOrder.size());

        /* both workers held first */
        HeldPool held(2, allocator.get());
        ASSERT_TRUE(held.built);
        ASSERT_TRUE(ZelThreadPoolExecute(&held.pool, Gate::Hold, &held.first));
        ASSERT_TRUE(ZelThreadPoolExecute(&held.pool, Gate::Hold, &held.second));
        ASSERT_TRUE(held.first.WaitEntered());
        ASSERT_TRUE(held.second.WaitEntered());
        Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), &held.pool);
        ASSERT_NE(nullptr, decoder.object);
        for (const RtpPacket& p : reordered)
            decoder.Decode(p);
        held.first.Open();
        EXPECT_TRUE(decoder.Idle());
        ExpectShownAsInOrder_(&decoder, inOrder);
    }
}

/* frames test pictures at 30 a second; with firAt, frame firAt answers a FIR */
void SendFrames_(Encoder* encoder, uint32_t frames, uint32_t firAt, ZelAllocator* allocator)
{
    for (uint32_t n = 0; n < frames; ++n)
    {
        Now() += 33333333;
        if (firAt != 0 && n == firAt)
        {
            /* past the encoder's one requested intra frame a second */
            Now() += 1000000000;
            encoder->ops->ProcessFir(encoder->object);
        }
        EXPECT_TRUE(
            encoder->Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight, (ZelTime)n * 33333333, allocator));
    }
}

/* frames of two spatial layers at 1.5 Mbit/s in packets of at most packetSize bytes; with firAt, frame
   firAt answers a FIR */
std::vector<RtpPacket> EncodeLayered_(const Codec& codec, const ZelSharedPtr* medium, ZelAllocator* allocator,
                                      uint32_t frames, uint32_t packetSize = 0, uint32_t firAt = 0)
{
    Encoder encoder(codec.encoder(), medium, allocator);
    EXPECT_NE(nullptr, encoder.object);
    if (encoder.object == nullptr)
        return {};
    encoder.Base()->maxPacketSize = packetSize != 0 ? packetSize : codec.smallPacket;
    encoder.ops->SetTargetBitRate(encoder.object, 1500000);
    ZelSharedPtr mode = {};
    EXPECT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                          ZEL_OPMODE_HIGH, ZEL_OPMODE_MED, allocator));
    EXPECT_TRUE(codec.setOperatingMode(encoder.object, &mode));
    ZelSharedPtrDestruct(&mode);
    SendFrames_(&encoder, frames, firAt, allocator);
    return encoder.packets;
}

/* Receive and decode tasks share the decoder's pool, so a layer's newer slice can be dispatched while an
   older slice of it is still queued, and the older one's pass then stops at the running decode. Once that
   decode ends the pass goes on, though no newer packet comes to start one: the frame is shown as in
   order. The one worker is held while the last frame's two last slices are queued, the newer first; it
   then runs both receive tasks before the decode task the first one queued. */
struct H264SlicesOutOfOrder : H264FirstIntraFrame
{
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
        OpenMedium("H264-SVC");
    }
    /* Two spatial layers of several slices each. */
    std::vector<RtpPacket> Encode(uint32_t frames)
    {
        return EncodeLayered_(kCodecs[1], &medium, allocator.get(), frames);
    }
};

TEST_F(H264SlicesOutOfOrder, AnOlderSliceQueuedBehindANewerOneIsDecodedAfterIt)
{
    const std::vector<RtpPacket> stream = Encode(4);
    ASSERT_GE(stream.size(), 2u);
    LayerId older, newer;
    for (size_t k = 0; k + 1 < stream.size(); ++k)
        older = H264Layer_(stream[k], older);
    newer = H264Layer_(stream.back(), older);
    const RtpPacket& a = stream[stream.size() - 2];
    const RtpPacket& b = stream.back();
    ASSERT_EQ(a.timestamp, b.timestamp);
    ASSERT_NE(a.timestamp, stream.front().timestamp) << "a predicted frame";
    ASSERT_GT(newer.spatial, 0u);
    ASSERT_EQ(older.spatial, newer.spatial) << "two slices of the top layer";

    ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
    const std::vector<Picture> inOrder =
        DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
    ASSERT_EQ(4u, inOrder.size());
    HeldPool held(1, allocator.get());
    ASSERT_TRUE(held.built);
    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), &held.pool);
    ASSERT_NE(nullptr, decoder.object);
    for (size_t k = 0; k + 2 < stream.size(); ++k)
        decoder.Decode(stream[k]);
    ASSERT_TRUE(decoder.Idle());
    ASSERT_TRUE(ZelThreadPoolExecute(&held.pool, Gate::Hold, &held.first));
    ASSERT_TRUE(held.first.WaitEntered());
    decoder.Decode(b);
    decoder.Decode(a);
    held.first.Open();
    EXPECT_TRUE(decoder.Idle());
    ExpectShownAsInOrder_(&decoder, inOrder);
}

/* A slice of a TL0 frame's top layer comes back (retransmitted) while the decode of the frame above it is
   queued, so the pass it starts stops at that decode, and the pass after the decode starts beyond it. It
   must still be taken up: without it the next TL0 frame, whose top layer refers to it, never passes the
   check of its predecessor's layers, and nothing more is shown until an intra frame. The one worker is
   held while the frame above's first packet and the late slice are queued, in that order. */
/* With afterDecode the packet comes back only after the frames above the TL0 frame were decoded. */
void TakesUpALateTl0Packet_(const Codec& codec, const std::vector<RtpPacket>& stream,
                            const ZelSharedPtr* medium, ZelAllocator* allocator, bool afterDecode = false)
{
    std::vector<LayerId> layers;
    LayerId layer;
    for (const RtpPacket& p : stream)
        layers.push_back(layer = codec.layer(p, layer));
    /* the last top-layer slice of the first predicted TL0 frame */
    size_t late = 0;
    for (size_t k = 0; k + 1 < stream.size() && late == 0; ++k)
        if (stream[k].timestamp != stream.front().timestamp && layers[k].temporal == 0 && layers[k].spatial > 0 &&
            stream[k + 1].timestamp != stream[k].timestamp)
            late = k;
    ASSERT_NE(0u, late);
    ASSERT_GT(layers[late + 1].temporal, 0u) << "a frame above the TL0 frame follows it";
    ASSERT_EQ(layers[late - 1].spatial, layers[late].spatial) << "the layer has another packet";
    ASSERT_EQ(stream[late - 1].timestamp, stream[late].timestamp);

    const ZelVideoDecoderSettings live = *codec.getSettings();
    ZelVideoDecoderSettings replay = live;
    replay.clockRateCheck = 0;
    replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
    codec.setSettings(&replay);
    struct Restore
    {
        const Codec& codec;
        const ZelVideoDecoderSettings& live;
        ~Restore() { codec.setSettings(&live); }
    } restore{codec, live};
    const std::vector<Picture> inOrder = DecodeAll(codec.decoder(), medium, allocator, stream);
    ASSERT_EQ(12u, inOrder.size());
    HeldPool held(1, allocator);
    ASSERT_TRUE(held.built);
    Decoder decoder(codec.decoder(), medium, allocator, &held.pool);
    ASSERT_NE(nullptr, decoder.object);
    for (size_t k = 0; k < late; ++k)
    {
        decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    size_t next = late + 1;
    while (next < stream.size() && layers[next].temporal != 0)
        ++next;
    ASSERT_LT(next, stream.size());
    size_t resume = late + 2;
    if (afterDecode)
    {
        for (size_t k = late + 1; k < next; ++k)
        {
            decoder.Decode(stream[k]);
            ASSERT_TRUE(decoder.Idle());
        }
        decoder.Decode(stream[late]);
        resume = next;
    }
    else
    {
        ASSERT_TRUE(ZelThreadPoolExecute(&held.pool, Gate::Hold, &held.first));
        ASSERT_TRUE(held.first.WaitEntered());
        decoder.Decode(stream[late + 1]);
        decoder.Decode(stream[late]);
        held.first.Open();
    }
    ASSERT_TRUE(decoder.Idle());
    for (size_t k = resume; k < stream.size(); ++k)
    {
        decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    /* The frames above the TL0 frame may be shown without its slice; the later TL0 frames and theirs are
       shown as in order. */
    std::lock_guard<std::mutex> hold(decoder.sink.lock);
    const std::vector<Picture>& shown = decoder.sink.pictures;
    size_t matched = 0;
    for (const Picture& p : inOrder)
        if (p.timestamp - stream[next].timestamp < 0x80000000u)
        {
            const auto same = std::find_if(shown.begin(), shown.end(), [&](const Picture& q) {
                return q.timestamp == p.timestamp && q.bytes == p.bytes;
            });
            EXPECT_TRUE(same != shown.end()) << "picture of timestamp " << p.timestamp;
            ++matched;
        }
    EXPECT_GE(matched, 4u);
    for (const auto& repair : decoder.sink.repairs)
        EXPECT_NE((uint32_t)ZEL_VIDEO_DECODER_REPAIR_FIR, repair.first);
}

TEST_F(H264SlicesOutOfOrder, ATl0SliceComingBackDuringADecodeAboveItIsTakenUpAfterIt)
{
    TakesUpALateTl0Packet_(kCodecs[1], Encode(12), &medium, allocator.get());
}

/* A VP9 layer picture of several packets: every packet names its layer, so the one that comes back is
   the last of its picture, and the pass must go back to the picture's first packet to take it up. */
struct Vp9LatePacket : ::testing::Test, ScriptedMedium_
{
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
        OpenMedium(kCodecs[0].name);
    }
    void TearDown() override
    {
        CloseMedium();
        ZelVp9SvcPlugInsUninitialize();
    }
};

TEST_F(Vp9LatePacket, ATl0PacketComingBackDuringADecodeAboveItIsTakenUpAfterIt)
{
    const std::vector<RtpPacket> stream = EncodeLayered_(kCodecs[0], &medium, allocator.get(), 12);
    TakesUpALateTl0Packet_(kCodecs[0], stream, &medium, allocator.get());
    TakesUpALateTl0Packet_(kCodecs[0], stream, &medium, allocator.get(), true);
}

/* A receiver starting at an intra frame whose first packets, with the parameter sets, were lost cannot
   decode any of the frame's slices. Each arriving intra packet withdraws the pending request, so a
   request per failing slice would reach the sender as that many requests: the frame asks once. */
TEST_F(H264SlicesOutOfOrder, AnIntraFrameWithoutItsParameterSetsAsksForAnotherOnce)
{
    const std::vector<RtpPacket> stream = Encode(1);
    /* The first packet carries the parameter sets, with the frame's first slice; it is lost. */
    ASSERT_GE(stream.size(), 2u);
    ASSERT_TRUE(H264Carries_(stream[0], 7)) << "the sequence parameter set in the first packet";
    const size_t first = 1;
    size_t slices = 0;
    for (size_t k = first; k < stream.size(); ++k)
    {
        ASSERT_FALSE(H264Carries_(stream[k], 7));
        slices += H264Slices_(stream[k]);
    }
    ASSERT_GT(slices, 2u) << "a frame of several slices";

    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, decoder.object);
    for (size_t k = first; k < stream.size(); ++k)
    {
        decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    std::lock_guard<std::mutex> hold(decoder.sink.lock);
    EXPECT_TRUE(decoder.sink.pictures.empty());
    EXPECT_EQ(1, std::count_if(decoder.sink.repairs.begin(), decoder.sink.repairs.end(), [](const auto& repair) {
                  return repair.first == (uint32_t)ZEL_VIDEO_DECODER_REPAIR_FIR;
              })) << slices << " slices";
}

/* The first packet of the stream's first intra frame, with the parameter sets, is repaired late: it
   comes back after the frame's other packets, whose slices failed and asked for an intra frame. Only
   predicted frames follow, which a decoder that has no picture to predict from cannot use. The frame's
   own packets must not withdraw its request, the predicted frames must not be refused silently, and
   once the intra frame asked for (frame firAt of the stream) comes it and the frames after it are shown
   as in order. */
void AsksAgainAfterALateRepairedFirstIntraFrame_(const std::vector<RtpPacket>& stream,
                                                 const ZelSharedPtr* medium, ZelAllocator* allocator,
                                                 uint32_t firAt)
{
    ASSERT_TRUE(H264Carries_(stream[0], 7)) << "the sequence parameter set in the first packet";
    std::vector<size_t> frameStart;
    for (size_t k = 0; k < stream.size(); ++k)
        if (k == 0 || stream[k].timestamp != stream[k - 1].timestamp)
            frameStart.push_back(k);
    ASSERT_GT(frameStart.size(), firAt + 1);
    const size_t intra = frameStart[firAt];
    ASSERT_TRUE(stream[intra].info.keyFrame) << "the frame asked for";
    for (size_t f = 1; f < firAt; ++f)
        ASSERT_FALSE(stream[frameStart[f]].info.keyFrame) << f;
    ASSERT_GT(frameStart[1], 2u) << "an intra frame of several packets";

    std::vector<Picture> inOrder;
    {
        ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
        inOrder = DecodeAll(ZelH264SvcDecoderPlugInGetOps(), medium, allocator, stream);
    }
    ASSERT_EQ(frameStart.size(), inOrder.size());

    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), medium, allocator);
    ASSERT_NE(nullptr, decoder.object);
    /* Whether a FIR is outstanding after the repairs so far; sent: FIRs from repair from on. */
    const auto firPending = [&decoder](size_t from, size_t* sent)
    {
        std::lock_guard<std::mutex> hold(decoder.sink.lock);
        bool pending = false;
        *sent = 0;
        for (size_t k = 0; k < decoder.sink.repairs.size(); ++k)
        {
            const uint32_t repair = decoder.sink.repairs[k].first;
            if (repair == ZEL_VIDEO_DECODER_REPAIR_FIR)
            {
                pending = true;
                *sent += k >= from;
            }
            else if (repair == ZEL_VIDEO_DECODER_REPAIR_CLEAR_FIR)
                pending = false;
        }
        return pending;
    };
    const auto feed = [&](size_t from, size_t to)
    {
        for (size_t k = from; k < to; ++k)
        {
            if (k == from || stream[k].timestamp != stream[k - 1].timestamp)
                Now() += 33333333;
            decoder.Decode(stream[k]);
            ASSERT_TRUE(decoder.Idle());
        }
    };
    feed(1, frameStart[1]);
    feed(0, 1);
    size_t sent = 0;
    EXPECT_TRUE(firPending(0, &sent)) << "the failed intra frame withdrew its own request";
    size_t mark = 0;
    {
        std::lock_guard<std::mutex> hold(decoder.sink.lock);
        mark = decoder.sink.repairs.size();
    }
    feed(frameStart[1], intra);
    EXPECT_TRUE(firPending(mark, &sent));
    EXPECT_GT(sent, 0u) << "the predicted frames were refused without asking for an intra frame";
    feed(intra, stream.size());
    std::lock_guard<std::mutex> hold(decoder.sink.lock);
    const std::vector<Picture>& shown = decoder.sink.pictures;
    for (size_t f = firAt; f < inOrder.size(); ++f)
    {
        const auto same =
            std::find_if(shown.begin(), shown.end(),
                         [&](const Picture& q)
                         { return q.timestamp == inOrder[f].timestamp && q.bytes == inOrder[f].bytes; });
        EXPECT_TRUE(same != shown.end()) << "frame " << f;
    }
}

TEST_F(H264FirstIntraFrame, RepairedLateAfterItsSlicesFailedAsksAgainUntilAnIntraFrameComes)
{
    const uint32_t firAt = 5;
    std::vector<RtpPacket> stream;
    {
        Encoder encoder(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, encoder.object);
        encoder.Base()->maxPacketSize = 500;
        encoder.ops->SetTargetBitRate(encoder.object, 800000);
        SendFrames_(&encoder, firAt + 3, firAt, allocator.get());
        stream = encoder.packets;
    }
    AsksAgainAfterALateRepairedFirstIntraFrame_(stream, &medium, allocator.get(), firAt);
}

TEST_F(H264SlicesOutOfOrder, AFirstIntraFrameRepairedLateAfterItsSlicesFailedAsksAgainAtABaseLevelFrame)
{
    /* past a base-level frame */
    const uint32_t firAt = 10;
    AsksAgainAfterALateRepairedFirstIntraFrame_(
        EncodeLayered_(kCodecs[1], &medium, allocator.get(), firAt + 3, 0, firAt), &medium, allocator.get(),
        firAt);
}

/* A stream in single NAL unit mode, numbered anew from 1000. */
std::vector<RtpPacket> SingleNalStream_(const std::vector<RtpPacket>& layered)
{
    std::vector<RtpPacket> stream;
    uint16_t next = 1000;
    for (size_t k = 0; k < layered.size();)
    {
        size_t end = k;
        while (end < layered.size() && layered[end].timestamp == layered[k].timestamp)
            ++end;
        const std::vector<RtpPacket> frame(layered.begin() + k, layered.begin() + end);
        for (RtpPacket& p : SingleNalUnits_(frame))
        {
            p.sequence = next++;
            stream.push_back(p);
        }
        k = end;
    }
    return stream;
}

/* In single NAL unit mode every unit of an intra frame starts one for the pass. The one worker is held
   while the intra frame's two picture parameter sets are queued ahead of its sequence parameter set:
   the first waits for it, still queued, and the pass does not go on from the second, which the core
   would take before the sequence parameter set (and the frame's slices then fail). Every frame is then
   shown as in order. */
TEST_F(H264SlicesOutOfOrder, ASingleNalUnitWaitsForTheUnitBeforeItStillQueued)
{
    const std::vector<RtpPacket> stream = SingleNalStream_(Encode(3));
    /* the intra frame's sequence parameter set and the two picture parameter sets after it */
    const auto type = [&](size_t k) { return (uint8_t)stream[k].payload[0] & 0x1F; };
    size_t sps = 0;
    while (sps < stream.size() && type(sps) != 7)
        ++sps;
    const size_t pps = sps + 2;
    ASSERT_LT(pps, stream.size());
    ASSERT_EQ(8, type(sps + 1));
    ASSERT_EQ(8, type(pps));

    ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
    const std::vector<Picture> inOrder = DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
    ASSERT_EQ(3u, inOrder.size());
    HeldPool held(1, allocator.get());
    ASSERT_TRUE(held.built);
    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), &held.pool);
    ASSERT_NE(nullptr, decoder.object);
    for (size_t k = 0; k < sps; ++k)
    {
        decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    ASSERT_TRUE(ZelThreadPoolExecute(&held.pool, Gate::Hold, &held.first));
    ASSERT_TRUE(held.first.WaitEntered());
    decoder.Decode(stream[sps + 1]);
    decoder.Decode(stream[pps]);
    decoder.Decode(stream[sps]);
    held.first.Open();
    ASSERT_TRUE(decoder.Idle());
    for (size_t k = pps + 1; k < stream.size(); ++k)
    {
        decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    ExpectShownAsInOrder_(&decoder, inOrder);
}

/* Above the base level the trackers give up a missing packet as soon as the packet after it comes, and
   nobody asks for it again. In single NAL unit mode the unit after it waits only until a later packet
   shows that the two were not merely swapped: a slice that comes just behind the PACSI of its layer's
   next slice, each packet's pass run before the next packet comes, is still decoded before it, and every
   frame is shown as in order. */
TEST_F(H264SlicesOutOfOrder, ASingleNalUnitSwappedWithTheNextAboveTheBaseLevelIsDecodedInOrder)
{
    std::vector<RtpPacket> stream = SingleNalStream_(Encode(4));
    const auto type = [&](size_t k) { return (uint8_t)stream[k].payload[0] & 0x1F; };
    size_t slice = 0;
    LayerId layer;
    for (; slice + 1 < stream.size(); ++slice)
    {
        layer = H264Layer_(stream[slice], layer);
        if (layer.temporal > 0 && (type(slice) == 1 || type(slice) == 20) && type(slice + 1) == 30 &&
            stream[slice + 1].timestamp == stream[slice].timestamp &&
            H264Layer_(stream[slice + 1], layer).spatial == layer.spatial)
            break;
    }
    ASSERT_LT(slice + 1, stream.size()) << "an upper-level slice before its layer's next PACSI";

    ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
    const std::vector<Picture> inOrder =
        DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
    ASSERT_EQ(4u, inOrder.size());
    std::swap(stream[slice], stream[slice + 1]);
    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, decoder.object);
    for (const RtpPacket& p : stream)
    {
        decoder.Decode(p);
        ASSERT_TRUE(decoder.Idle());
    }
    ExpectShownAsInOrder_(&decoder, inOrder);
}

/* In single NAL unit mode a middle-level frame's base slice fails to decode, so the level above it is
   discarded as it comes. The TL0 frame after it loses its base slice and its last packet, and its other
   slices wait for the base; the discarded packet after the last one never went on without it. Both come
   back before the next TL0 frame: the TL0 frame decodes whole, and every picture shown is the one a
   decoder of the same packets in order shows, with no intra frame asked for. */
TEST_F(H264SlicesOutOfOrder, ASingleNalUnitBeforeADiscardedOneIsDecodedWhenItComesBack)
{
    std::vector<RtpPacket> stream = SingleNalStream_(Encode(12));
    std::vector<uint32_t> levels;
    LayerId layer;
    for (const RtpPacket& p : stream)
        levels.push_back((layer = H264Layer_(p, layer)).temporal);
    const uint32_t top = *std::max_element(levels.begin(), levels.end());
    const auto type = [&](size_t k) { return (uint8_t)stream[k].payload[0] & 0x1F; };
    /* the first middle-level frame's base slice, the next TL0 frame's base slice and last packet, and the
       first packet of the TL0 frame after that */
    size_t middle = 0, base = 0, last = 0, next = 0;
    for (size_t k = 0; k < stream.size(); ++k)
    {
        if (middle == 0 && levels[k] > 0 && levels[k] < top && type(k) == 1)
            middle = k;
        else if (middle != 0 && base == 0 && levels[k] == 0 && type(k) == 1)
            base = k;
        else if (base != 0 && last == 0 && stream[k].timestamp != stream[base].timestamp)
            last = k - 1;
        else if (last != 0 && next == 0 && levels[k] == 0 && stream[k].timestamp != stream[base].timestamp)
            next = k;
    }
    ASSERT_NE(0u, next) << "a middle-level frame, then two TL0 frames";
    ASSERT_GT(levels[last + 1], levels[middle])
        << "the TL0 frame is followed by a level the failure discards";
    for (size_t b = 3; b < stream[middle].payload.size(); ++b)
        stream[middle].payload[b] = (char)0xA5;

    ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
    const std::vector<Picture> inOrder =
        DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
    Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, decoder.object);
    for (size_t k = 0; k < stream.size(); ++k)
    {
        if (k == next)
            for (size_t back : {base, last})
            {
                decoder.Decode(stream[back]);
                ASSERT_TRUE(decoder.Idle());
            }
        if (k != base && k != last)
            decoder.Decode(stream[k]);
        ASSERT_TRUE(decoder.Idle());
    }
    std::lock_guard<std::mutex> hold(decoder.sink.lock);
    const std::vector<Picture>& shown = decoder.sink.pictures;
    for (const Picture& p : inOrder)
    {
        if (p.timestamp - stream[base].timestamp >= 0x80000000u)
            continue; /* before the TL0 frame */
        const bool above =
            p.timestamp != stream[base].timestamp && p.timestamp - stream[next].timestamp >= 0x80000000u;
        const auto at = std::find_if(shown.begin(), shown.end(),
                                     [&](const Picture& q) { return q.timestamp == p.timestamp; });
        if (at == shown.end())
            EXPECT_TRUE(above) << "picture of timestamp " << p.timestamp << " not shown";
        else
            EXPECT_TRUE(at->bytes == p.bytes) << "picture of timestamp " << p.timestamp;
    }
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const Picture& q) { return q.timestamp == stream[base].timestamp; }))
        << "the TL0 frame is shown";
    for (const auto& repair : decoder.sink.repairs)
        EXPECT_NE((uint32_t)ZEL_VIDEO_DECODER_REPAIR_FIR, repair.first);
}

/* A single-layer stream whose frames have several slices: the base layer completes each frame, so a
   slice's count of complete layers is the frame's. The frame's slices decode at once on the pool of two
   threads; the first the core finishes is held before it takes the lock, until the others have been
   decoded and the frame shown. It must not then take the frame up again: every picture is shown once,
   as a decoder of the stream in order shows it, and no intra frame is asked for. AVC (several packets of
   single NAL units) and a scalable stream of one spatial layer (STAP-A). */
TEST_F(H264SlicesOutOfOrder, ASliceDecodedLastOfItsSingleLayerFrameLeavesItShown)
{
    ZEL_TEST_NEEDS_HOOKS();
    for (const char* name : {"H264", "H264-SVC"})
    {
        SCOPED_TRACE(name);
        CloseMedium();
        OpenMedium(name);
        const bool avc = name[4] == 0;
        std::vector<RtpPacket> stream;
        {
            Encoder encoder(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.Base()->maxPacketSize = 500;
            encoder.ops->SetTargetBitRate(encoder.object, 1500000);
            if (!avc)
            {
                ZelSharedPtr mode = {};
                ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(
                                       &mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_LOW, ZEL_OPMODE_MED,
                                       allocator.get()));
                EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
                ZelSharedPtrDestruct(&mode);
            }
            for (uint32_t n = 0; n < 8; ++n)
            {
                Now() += 33333333;
                EXPECT_TRUE(encoder.Send(TestPicture(kWidth, kHeight, n), kWidth, kHeight,
                                         (ZelTime)n * 33333333, allocator.get()));
            }
            stream = encoder.packets;
        }
        /* the packets of the first predicted frame of the base temporal level, which later frames refer to */
        std::vector<size_t> second;
        for (size_t k = 0; k < stream.size(); ++k)
            if (stream[k].timestamp != stream.front().timestamp &&
                (second.empty() ? H264Layer_(stream[k], LayerId{}).temporal == 0
                                : stream[k].timestamp == stream[second.front()].timestamp))
                second.push_back(k);
        ASSERT_FALSE(second.empty());
        size_t slices = 0;
        for (size_t k : second)
        {
            slices += H264Slices_(stream[k]);
            EXPECT_FALSE(H264Carries_(stream[k], 20)) << "one spatial layer";
        }
        ASSERT_GE(slices, 2u);

        ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
        const std::vector<Picture> inOrder =
            DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), stream);
        ASSERT_EQ(8u, inOrder.size());
        ZelThreadPool pool;
        ASSERT_NE(nullptr, ZelThreadPoolConstruct(&pool, "single-layer decoder", ZelThreadGetNormalPriority(),
                                                  0, 2, 256, allocator.get()));
        {
            /* Packets but the held frame's go one at a time: only the held frame's slices decode at once. */
            Decoder decoder(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), &pool);
            ASSERT_NE(nullptr, decoder.object);
            ZelVideoDecoderPlugIn* b = decoder.Base();
            for (size_t k = 0; k < second.front(); ++k)
            {
                decoder.Decode(stream[k]);
                ASSERT_TRUE(decoder.Idle());
            }
            std::atomic<bool> fed{false};
            {
                /* Held until every other task has ended: the frame's other slices were decoded at once
                   or wait for this one. */
                ZelTestHookScope hold(
                    "DecodeNal_",
                    [&]
                    {
                        for (int i = 0; i < 60000; ++i)
                        {
                            ZelMutexLock(&b->lock);
                            const bool alone = fed && b->queuedTasks == 0 && b->runningTasks == 1;
                            ZelMutexUnlock(&b->lock);
                            if (alone)
                                return;
                            std::unique_lock<std::mutex> wait(decoder.sink.lock);
                            decoder.sink.changed.wait_for(wait, std::chrono::milliseconds(1));
                        }
                        ADD_FAILURE() << "the other tasks never ended";
                    });
                for (size_t k : second)
                    decoder.Decode(stream[k]);
                fed = true;
                ASSERT_TRUE(decoder.Idle());
                EXPECT_TRUE(hold.Reached());
            }
            for (size_t k = second.back() + 1; k < stream.size(); ++k)
            {
                decoder.Decode(stream[k]);
                ASSERT_TRUE(decoder.Idle());
            }
            ExpectShownAsInOrder_(&decoder, inOrder);
        }
        ZelThreadPoolDestruct(&pool);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
