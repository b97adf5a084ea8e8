/* The H.264 packetizer against a scripted codec: which NAL units leave in which packet, in which
   order, with which flags. */
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/payload/ZelH264Rtp.h"
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

/* A codec that delivers units as its script says. Units are tagged in their second byte with their
   step number, so that a test can see their order. */
struct ScriptedCore
{
    struct Layer
    {
        uint32_t t = 0, d = 0, q = 0;
        bool intra = false;
        uint32_t jobs = 1;
        uint32_t qp = 30;
    };
    struct Step
    {
        uint32_t job;
        uint32_t layer;
        uint32_t bytes;
        bool last;
    };
    std::vector<Layer> layers = {Layer{}};
    std::vector<Step> script;
    std::vector<std::vector<uint8_t>> sets[6];
    ZelDataBuffer setBuffers[6][4] = {};
    uint32_t jobLayer[16] = {};
    bool jobDone[16] = {};
    std::vector<uint32_t> budgets;
    int32_t result = 0;
    int32_t prefixResult = 0;
    ZelAllocator* allocator = nullptr;

    ~ScriptedCore()
    {
        for (auto& row : setBuffers)
            for (ZelDataBuffer& b : row)
                ZelDataBufferDestruct(&b);
    }
    void AddSets(uint32_t layer, std::vector<std::vector<uint8_t>> units)
    {
        sets[layer] = units;
        for (size_t k = 0; k < units.size(); ++k)
        {
            ZelDataBufferConstruct(&setBuffers[layer][k], (uint32_t)units[k].size(), allocator);
            memcpy(setBuffers[layer][k].data, units[k].data(), units[k].size());
            ZelDataBufferSetSize(&setBuffers[layer][k], (uint32_t)units[k].size());
        }
    }
    static ScriptedCore* Of(void* core) { return static_cast<ScriptedCore*>(core); }

    static int32_t Encode(void* core, int32_t[6], const ZelVideoFrame*, ZelH264SvcCoreGetBuffer get,
                          ZelH264SvcCoreDeliver deliver, void* userData)
    {
        ScriptedCore* c = Of(core);
        if (c->result != 0)
            return c->result;
        for (size_t n = 0; n < c->script.size(); ++n)
        {
            const Step& s = c->script[n];
            c->jobLayer[s.job] = s.layer;
            uint32_t budget = 0;
            ZelDataBuffer* unit = get(s.job, &budget, userData);
            if (unit == nullptr)
                return 4;
            c->budgets.push_back(budget);
            const Layer& l = c->layers[s.layer];
            std::vector<uint8_t> bytes(s.bytes, 0x55);
            if (l.d == 0 && l.q == 0)
                bytes[0] = l.intra ? 0x65 : 0x61;
            else
            {
                bytes[0] = 0x74;
                bytes[1] = 0x80 | (l.intra ? 0x40 : 0);
                bytes[2] = (uint8_t)((l.d << 4) | l.q);
                bytes[3] = (uint8_t)((l.t << 5) | 0x07);
            }
            bytes[4] = (uint8_t)n;
            memcpy(unit->data, bytes.data(), bytes.size());
            ZelDataBufferSetSize(unit, (uint32_t)bytes.size());
            c->jobDone[s.job] = s.last;
            deliver(s.job, unit, userData);
        }
        return 0;
    }
    static uint32_t LayerCount(void* core) { return (uint32_t)Of(core)->layers.size(); }
    static uint32_t SliceJobCount(void* core, uint32_t layer) { return Of(core)->layers[layer].jobs; }
    static uint32_t JobLayer(void* core, uint32_t job) { return Of(core)->jobLayer[job]; }
    static ZelBool JobDone(void* core, uint32_t job) { return Of(core)->jobDone[job]; }
    static void LayerInfo(void* core, uint32_t layer, ZelH264SvcLayerInfo* info)
    {
        const Layer& l = Of(core)->layers[layer];
        *info = {};
        info->temporalId = l.t;
        info->dependencyId = l.d;
        info->qualityId = l.q;
        info->intra = l.intra;
        info->tl0PicIdx = 7;
        info->idrPicId = 3;
        info->qp = l.qp;
    }
    static int32_t Prefix(void* core, ZelDataBuffer* out)
    {
        if (Of(core)->prefixResult != 0)
            return Of(core)->prefixResult;
        const Layer& l = Of(core)->layers[0];
        const uint8_t bytes[4] = {0x6E, (uint8_t)(0x80 | (l.intra ? 0x40 : 0)), 0x80, (uint8_t)((l.t << 5) | 0x07)};
        memcpy(out->data + out->size, bytes, 4);
        ZelDataBufferSetSize(out, out->size + 4);
        return 0;
    }
    static uint32_t ParameterSets(void* core, uint32_t layer, const ZelDataBuffer** units, uint32_t max)
    {
        ScriptedCore* c = Of(core);
        uint32_t n = 0;
        for (; n < c->sets[layer].size() && n < max; ++n)
            units[n] = &c->setBuffers[layer][n];
        return n;
    }
    static int32_t Sei(void*, uint32_t type, ZelDataBuffer* out)
    {
        const uint8_t bytes[6] = {0x06, (uint8_t)type, 2, 0xAA, 0xBB, 0x80};
        memcpy(out->data, bytes, sizeof bytes);
        ZelDataBufferSetSize(out, sizeof bytes);
        return 0;
    }
};

const ZelH264SvcEncoderCoreOps kScripted = {ScriptedCore::Encode,        ScriptedCore::LayerCount,
                                            ScriptedCore::SliceJobCount, ScriptedCore::JobLayer,
                                            ScriptedCore::JobDone,       ScriptedCore::LayerInfo,
                                            ScriptedCore::Prefix,        ScriptedCore::ParameterSets,
                                            ScriptedCore::Sei,           nullptr};

/* A delivered packet as its NAL unit types ("30 7 8 6 6 14 5"; a STAP-A's units, else the unit),
   with the step tags of its slices and the flags it went with. */
struct Seen
{
    std::string types;
    std::string tags;
    ZelEncodedFrameInfo info;
    bool resolutionChanged;
    bool stapA;
    uint8_t pacsiS = 0, pacsiE = 0;
};

struct Capture
{
    std::vector<Seen> packets;
    ZelVideoEncoderPlugIn* base = nullptr;
    int32_t sentExtra = -1; /* the sender reports each packet's size plus this; below 0 it sends nothing */
    uint32_t reported = 0;
};

int32_t OnPacket(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void*)
{
    Capture* c = plugintest::SinkOf<Capture>(encoder);
    Seen s;
    s.info = *info;
    s.resolutionChanged = c->base->resolutionChanged;
    ZelVector<ZelDataBuffer> units;
    ZelVectorConstructDefault(&units, ZelAllocatorGetDefault());
    s.stapA = ZelH264RtpPacketGetType(packet) == ZEL_H264_PACKET_STAP_A;
    if (s.stapA)
        EXPECT_TRUE(ZelH264RtpPacketParseStapA(packet, &units));
    else
        ZelVectorPushBack(&units, packet);
    for (const ZelDataBuffer* u = units.begin; u != units.end; ++u)
    {
        const uint32_t type = u->data[0] & 0x1F;
        s.types += (s.types.empty() ? "" : " ") + std::to_string(type);
        if ((type == 1 || type == 5 || type == 20) && u->size > 4)
            s.tags += (s.tags.empty() ? "" : " ") + std::to_string(u->data[4]);
        if (type == 30)
        {
            ZelH264Pacsi pacsi;
            ZelH264PacsiConstruct(&pacsi, ZelAllocatorGetDefault());
            EXPECT_NE(nullptr, ZelH264PacsiParse(&pacsi, u, ZelAllocatorGetDefault()));
            s.pacsiS = pacsi.S;
            s.pacsiE = pacsi.E;
            ZelH264PacsiDestruct(&pacsi);
        }
    }
    ZelVectorDestruct(&units);
    c->packets.push_back(s);
    const int32_t sent = c->sentExtra >= 0 ? int32_t(packet->size) + c->sentExtra : 0;
    c->reported += uint32_t(sent);
    return sent;
}

struct H264Packetizer : ::testing::Test
{
    ZelTestAllocator allocator;
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
    }
    void TearDown() override
    {
        ZelVideoPlugInSetClock(nullptr);
        ZelH264SvcPlugInsUninitialize();
    }
};

/* An encoder plug-in of the named medium over a scripted codec, encoding on the caller's thread. */
struct ScriptedEncoder
{
    ZelSharedPtr medium = {};
    ZelMediaEncoder* object = nullptr;
    ScriptedCore core;
    Capture capture;
    const ZelMediaEncoderOps* ops = ZelH264SvcEncoderPlugInGetOps();

    ScriptedEncoder(const char* name, ZelAllocator* allocator, bool scripted = true)
    {
        core.allocator = allocator;
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, allocator);
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        object = ops->Construct(nullptr, &medium, nullptr, nullptr, allocator);
        if (object == nullptr)
            return;
        capture.base = reinterpret_cast<ZelVideoEncoderPlugIn*>(object);
        object->deliveryCallback = OnPacket;
        plugintest::SetSink(object, &capture);
        ZelH264SvcEncoderPlugInSetSynchronous(object, ZEL_TRUE);
        if (scripted)
            ZelH264SvcEncoderPlugInSetCore(object, &kScripted, &core);
    }
    ~ScriptedEncoder()
    {
        if (object != nullptr)
        {
            ops->Stop(object);
            ZelMediaEncoderRelease(object);
            plugintest::SetSink(object, nullptr);
        }
        ZelSharedPtrDestruct(&medium);
    }
    bool Send(uint32_t n, ZelAllocator* allocator, uint32_t w = 128, uint32_t h = 96, ZelTime elapsed = -1)
    {
        ZelVideoFrame frame = I420(TestPicture(w, h, n), w, h, elapsed >= 0 ? elapsed : (ZelTime)n * 33333333,
                                   allocator);
        const bool ok = ops->SendFrame(object, &frame);
        ZelVideoFrameDestruct(&frame);
        return ok;
    }
};

std::vector<std::vector<uint8_t>> AvcSets()
{
    return {{0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE, 0x3C, 0x80}};
}

TEST_F(H264Packetizer, OneSliceFramesInEachMode)
{
    struct Case
    {
        const char* name;
        const char* medium;
        int32_t mode;
        bool intra;
        std::vector<std::string> types;
        std::vector<int> markers;
        std::vector<int> keyStarts;
    };
    const Case cases[] = {
        /* AVC mode 0: every unit its own packet, parameter sets first, the marker on the last only. */
        {"avc mode 0 intra", "H264", -1, true, {"7", "8", "5"}, {0, 0, 1}, {1, 0, 0}},
        {"avc mode 0 inter", "H264", -1, false, {"1"}, {1}, {0}},
        /* AVC mode 1: one STAP-A; never an SEI. */
        {"avc mode 1 intra", "H264", 1, true, {"7 8 5"}, {1}, {1}},
        /* SVC: even one slice is a STAP-A led by its PACSI and prefix; SEIs follow the sets on intra. */
        {"svc intra", "H264-SVC", -1, true, {"30 7 8 6 6 14 5"}, {1}, {1}},
        {"svc inter", "H264-SVC", -1, false, {"30 14 1"}, {1}, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedEncoder e(c.medium, allocator.get());
        ASSERT_NE(nullptr, e.object);
        ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, c.mode);
        e.core.layers[0].intra = c.intra;
        e.core.AddSets(0, AvcSets());
        e.core.script = {{0, 0, 300, true}};
        ASSERT_TRUE(e.Send(0, allocator.get()));
        ASSERT_EQ(c.types.size(), e.capture.packets.size());
        for (size_t k = 0; k < c.types.size(); ++k)
        {
            EXPECT_EQ(c.types[k], e.capture.packets[k].types) << k;
            EXPECT_EQ(c.markers[k], e.capture.packets[k].info.marker) << k;
            EXPECT_EQ(c.keyStarts[k], e.capture.packets[k].info.keyFrameStart) << k;
            EXPECT_EQ(k == 0 ? 1u : 0u, e.capture.packets[k].info.timestampIncrement) << k;
        }
        if (std::string(c.medium) == "H264-SVC")
        {
            EXPECT_EQ(1, e.capture.packets[0].pacsiS);
            EXPECT_EQ(1, e.capture.packets[0].pacsiE);
        }
    }
}

/* The packetization overhead counts what the sender reports it sent, nothing for a packet it did not send. */
TEST_F(H264Packetizer, DeliveredBytesAreTheSendersCount)
{
    for (int32_t extra : {-1, 12})
    {
        SCOPED_TRACE(extra);
        ScriptedEncoder e("H264-SVC", allocator.get());
        ASSERT_NE(nullptr, e.object);
        e.capture.sentExtra = extra;
        e.core.layers[0].intra = true;
        e.core.AddSets(0, AvcSets());
        e.core.script = {{0, 0, 300, true}};
        ASSERT_TRUE(e.Send(0, allocator.get()));
        ASSERT_FALSE(e.capture.packets.empty());
        EXPECT_EQ(e.capture.reported, e.capture.base->deliveredBytes);
    }
}

TEST_F(H264Packetizer, PacketizationModeZeroIsRefusedForScalableStreams)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelH264SvcEncoderPlugInSetPacketizationMode(e.object, 0);
    e.core.script = {{0, 0, 300, true}};
    e.Send(0, allocator.get());
    EXPECT_TRUE(e.capture.packets.empty());
    const auto messages = log.Messages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                        std::string("Packetization mode 0 not supported for non-AVC streams")));
}

/* Two slice jobs of the base layer, job 1 finishing first: its slice waits for job 0's, and the two
   last slices leave together when they fit 1200 bytes with 2 bytes each, else the first alone. */
TEST_F(H264Packetizer, SliceJobsLeaveInJobOrderAndAggregateWhenTheyFit)
{
    struct Case
    {
        uint32_t bytes;
        std::vector<std::string> types;
        std::vector<std::string> tags;
        std::vector<int> s, e;
    };
    const Case cases[] = {
        {300, {"30 14 1 14 1"}, {"1 0"}, {1}, {1}},
        {700, {"30 14 1", "30 14 1"}, {"1", "0"}, {1, 0}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        ScriptedEncoder e("H264-SVC", allocator.get());
        ASSERT_NE(nullptr, e.object);
        e.core.layers[0].jobs = 2;
        /* Step 0 is job 1's slice, step 1 job 0's. */
        e.core.script = {{1, 0, c.bytes, true}, {0, 0, c.bytes, true}};
        ASSERT_TRUE(e.Send(0, allocator.get()));
        ASSERT_EQ(c.types.size(), e.capture.packets.size());
        for (size_t k = 0; k < c.types.size(); ++k)
        {
            EXPECT_EQ(c.types[k], e.capture.packets[k].types) << k;
            EXPECT_EQ(c.tags[k], e.capture.packets[k].tags) << k;
            EXPECT_EQ(c.s[k], e.capture.packets[k].pacsiS) << k;
            EXPECT_EQ(c.e[k], e.capture.packets[k].pacsiE) << k;
            EXPECT_EQ(k + 1 == c.types.size() ? 1 : 0, e.capture.packets[k].info.marker) << k;
        }
    }
}

/* Layers 1 and 2 send at once: their slices go out as they come, whatever the job order. */
TEST_F(H264Packetizer, EnhancementLayerSlicesGoOutAsTheyCome)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.layers = {ScriptedCore::Layer{0, 0, 0, false, 1}, ScriptedCore::Layer{0, 1, 0, false, 2}};
    e.core.script = {{0, 0, 200, true}, {1, 1, 900, true}, {0, 1, 900, true}};
    ASSERT_TRUE(e.Send(0, allocator.get()));
    ASSERT_EQ(3u, e.capture.packets.size());
    EXPECT_EQ("0", e.capture.packets[0].tags);
    EXPECT_EQ("1", e.capture.packets[1].tags);
    EXPECT_EQ("30 20", e.capture.packets[1].types);
    EXPECT_EQ("2", e.capture.packets[2].tags);
    EXPECT_EQ(0, e.capture.packets[1].info.marker);
    EXPECT_EQ(1, e.capture.packets[2].info.marker);
    EXPECT_EQ(1, e.capture.packets[2].pacsiE);
}

/* The first buffer of an intra frame leaves room for what precedes the slice in its packet. */
TEST_F(H264Packetizer, IntraBudgetLeavesRoomForSetsAndSeis)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.layers[0].intra = true;
    e.core.AddSets(0, AvcSets());
    e.core.script = {{0, 0, 300, true}};
    ASSERT_TRUE(e.Send(0, allocator.get()));
    ASSERT_EQ(1u, e.core.budgets.size());
    EXPECT_EQ(1200u - (6 + 6 + 8 + 8), e.core.budgets[0]);
}

TEST_F(H264Packetizer, ResolutionChangeAndRepeatedSampleTimes)
{
    ScriptedEncoder e("H264", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.script = {{0, 0, 300, true}};
    ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(e.Send(0, allocator.get(), 128, 96, 0));
    ASSERT_TRUE(e.Send(1, allocator.get(), 128, 96, 0));
    ASSERT_TRUE(e.Send(2, allocator.get(), 192, 128, 66666666));
    ASSERT_TRUE(e.Send(3, allocator.get(), 192, 128, 99999999));
    ASSERT_EQ(4u, e.capture.packets.size());
    EXPECT_TRUE(e.capture.packets[0].resolutionChanged) << "from the construct's 32 x 32";
    EXPECT_FALSE(e.capture.packets[1].resolutionChanged);
    EXPECT_TRUE(e.capture.packets[2].resolutionChanged);
    EXPECT_FALSE(e.capture.packets[3].resolutionChanged);
    EXPECT_EQ(1u, e.capture.packets[1].info.timestampIncrement);
    EXPECT_EQ(6000u, e.capture.packets[2].info.timestampIncrement);
    EXPECT_EQ(3000u, e.capture.packets[3].info.timestampIncrement);
    const auto messages = log.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Current sample time 0.000000000 sec relative <= previous sample time 0.000000000 sec relative",
              messages[0]);
}

TEST_F(H264Packetizer, AnEncodingErrorForcesAnIntraFrameNext)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.result = 5;
    ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    e.Send(0, allocator.get());
    EXPECT_TRUE(e.capture.packets.empty());
    EXPECT_EQ(3, e.capture.base->pendingFrameType);
    EXPECT_EQ(
        std::vector<std::string>{"Error encoding: OutputBufferCallback memory allocation error (Err #5)"},
        log.Messages());
}

/* A prefix the codec cannot write is logged with the code's text and the slice still leaves. */
TEST_F(H264Packetizer, APrefixErrorIsLoggedWithItsText)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.prefixResult = 12;
    e.core.script = {{0, 0, 300, true}};
    ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(e.Send(0, allocator.get()));
    ASSERT_EQ(1u, e.capture.packets.size());
    EXPECT_EQ("30 1", e.capture.packets[0].types);
    EXPECT_EQ(std::vector<std::string>{"Error getting prefix NAL unit: Data buffer size too small (Err #12)"},
              log.Messages());
}

/* The session weighs its shares by a quality of 1 to 4, which comes from the base layer's QP. */
TEST_F(H264Packetizer, CurrentQualityMapsTheBaseLayerQp)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    EXPECT_EQ(0u, e.ops->GetCurrentQuality(e.object)) << "nothing encoded yet";
    const uint32_t cases[][2] = {{10, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {51, 1}};
    uint32_t n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c[0]);
        e.core.layers[0].qp = c[0];
        e.core.script = {{0, 0, 300, true}};
        ASSERT_TRUE(e.Send(n++, allocator.get()));
        EXPECT_EQ(c[1], e.ops->GetCurrentQuality(e.object));
    }
}

/* A configuration the codec refuses, whether outright or by restoring the old one, answers false with
   the code's text; the refusal does not stick to the next change that needs no rebuild. */
TEST_F(H264Packetizer, RefusedConfigurationsAnswerFalse)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, allocator.get()));
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));

    struct Case
    {
        const char* name;
        uint32_t codecVersion;
        int32_t maxThreads;
        std::string line;
    };
    const Case cases[] = {
        {"refused", 6, 1, "Error setting encoder configuration: Unsupported codec version (Err #60)"},
        {"old one restored", 2, 0, "Error setting encoder configuration: Unknown error (Err #1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr config = {};
        ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, allocator.get()));
        ASSERT_EQ(0, ZelH264EncoderConfigSetResolution(&config, 128, 96));
        ZelH264EncoderConfigSetProfiles(&config);
        ZelH264EncoderConfigEdit(&config)->activeCodecVersion = c.codecVersion;
        ZelH264EncoderConfigEdit(&config)->maxThreads = c.maxThreads;
        ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelH264SvcEncoderPlugInSetParams(e.object, &config));
        EXPECT_EQ(std::vector<std::string>{c.line}, log.Messages());
        ZelSharedPtrDestruct(&config);
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
    }
    ZelSharedPtrDestruct(&mode);
}

/* A new operating mode whose codec will not take the degradation callback is logged and answered false;
   the next one registers again. */
TEST_F(H264Packetizer, ARefusedDegradationCallbackIsLogged)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    static int32_t refusal = 0;
    ZelH264SvcEncoderCoreOps ops = kScripted;
    ops.SetGdCallback = [](void*, void (*)(int32_t*, void*), void*) { return refusal; };
    ZelH264SvcEncoderPlugInSetCore(e.object, &ops, &e.core);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, allocator.get()));
    refusal = 6;
    {
        ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
        EXPECT_EQ(std::vector<std::string>{"Error Registering GD callback function: Invalid codec (Err #6)"},
                  log.Messages());
    }
    refusal = 0;
    ZelLogCapture log(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
    EXPECT_TRUE(log.Messages().empty());
    ZelSharedPtrDestruct(&mode);
}

/* The encoding thread reads the degradation callback inside the core, under the core's lock: every new
   registration (a new operating mode, a new configuration) is made holding that lock too. */
TEST_F(H264Packetizer, TheDegradationCallbackIsRegisteredUnderTheCoreLock)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    /* The plug-in's record opens with its base and the codec it built, whose lock that is. */
    struct Opening
    {
        ZelVideoEncoderPlugIn base;
        ZelH264Encoder* core;
    };
    static ZelH264Encoder* core;
    static std::vector<bool> held;
    core = reinterpret_cast<Opening*>(e.object)->core;
    held.clear();
    ZelH264SvcEncoderCoreOps ops = kScripted;
    ops.SetGdCallback = [](void*, void (*)(int32_t*, void*), void*)
    {
        held.push_back(ZelMutexIsHeldByCurrentThread(&core->lock) != ZEL_FALSE);
        return 0;
    };
    ZelH264SvcEncoderPlugInSetCore(e.object, &ops, &e.core);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, allocator.get()));
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
    ZelSharedPtr config = {};
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, allocator.get()));
    ASSERT_EQ(0, ZelH264EncoderConfigSetResolution(&config, 128, 96));
    ZelH264EncoderConfigSetProfiles(&config);
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetParams(e.object, &config));
    EXPECT_EQ(held, (std::vector<bool>{true, true})) << "operating mode, then configuration";
    ZelSharedPtrDestruct(&config);
    ZelSharedPtrDestruct(&mode);
}

/* Each spatial layer's target goes to the resolution decision as that layer's share of the rate: the
   encoder keeps its targets by dependency and quality layer. */
TEST_F(H264Packetizer, ResolutionDecisionGetsEachLayersTarget)
{
    ScriptedEncoder e("H264-SVC", allocator.get(), false);
    ASSERT_NE(nullptr, e.object);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 1, 1, 2, 1, allocator.get()));
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
    ZelSharedPtrDestruct(&mode);
    e.ops->SetTargetBitRate(e.object, 1400000);
    ZelReze* reze = &e.capture.base->reze;
    ZelRezeSetEnabled(reze, ZEL_TRUE);
    /* The encoder splits the rate at the frames it codes, the first of them after a few. */
    for (uint32_t n = 0; n < 10; ++n)
        ASSERT_TRUE(e.Send(n, allocator.get(), 320, 180));
    ASSERT_EQ(3u, reze->numLayerBitrates);
    uint64_t sum = 0;
    for (uint32_t l = 0; l < 3; ++l)
    {
        sum += reze->layerBitrates[l];
        if (l > 0)
            EXPECT_LT(reze->layerBitrates[l - 1], reze->layerBitrates[l]) << l;
    }
    EXPECT_NEAR(1400000.0, double(sum), 3000.0);
}

/* A minimum rate reaches the base layer's target on the real codec, rounded to whole kbit/s: the layers
   above give up their share to it, it holds beyond the whole target, and 0 lifts it again. */
TEST_F(H264Packetizer, AMinimumRateHoldsTheBaseLayersTarget)
{
    ScriptedEncoder e("H264-SVC", allocator.get(), false);
    ASSERT_NE(nullptr, e.object);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 1, 1, 2, 1, allocator.get()));
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
    ZelSharedPtrDestruct(&mode);
    e.ops->SetTargetBitRate(e.object, 700000);
    ZelReze* reze = &e.capture.base->reze;
    ZelRezeSetEnabled(reze, ZEL_TRUE);
    struct Step
    {
        const char* what;
        uint32_t minimum;
        uint32_t base;
        double total;
    } const steps[] = {
        {"none", 0, 100000, 700000},
        {"rounded up", 249500, 250000, 700000},
        {"rounded down", 300499, 300000, 700000},
        {"beyond the target", 900000, 900000, 900000},
        {"lifted", 0, 100000, 700000},
    };
    uint32_t n = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        ZelLogCapture errors(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        if (step.minimum != 0 || n != 0)
            EXPECT_TRUE(ZelH264SvcEncoderPlugInSetMinBitrate(e.object, step.minimum));
        for (uint32_t k = 0; k < 10; ++k, ++n)
            ASSERT_TRUE(e.Send(n, allocator.get(), 320, 180));
        EXPECT_EQ(std::vector<std::string>{}, errors.Messages());
        ASSERT_EQ(3u, reze->numLayerBitrates);
        EXPECT_EQ(step.base, reze->layerBitrates[0]);
        const uint64_t total = uint64_t(reze->layerBitrates[0]) + reze->layerBitrates[1] + reze->layerBitrates[2];
        EXPECT_NEAR(step.total, double(total), 3000.0);
    }
}

/* The configuration the plug-in ships at 720p, one layer (AVC) and three spatial layers, on hard content
   (ffmpeg's test source with fresh noise in every frame) at rates that hold the layers at their largest
   QP, where degradation alone let the top layer run at three times its target and the single layer 20%
   over it: over two seconds every layer keeps within 15% of the target the core gives it, and the
   receiver shows every frame at the top size, those whose upper-layer pictures were inferred from the
   layer below as well. */
TEST(H264EncoderOnTheCore, EachLayerKeepsToItsTargetOnHardContent)
{
    const uint32_t frames = 60, w = 1280, h = 720;
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    const std::vector<uint8_t> clip = NoisyClip720p();
    ASSERT_EQ(frameBytes * frames, clip.size());
    struct Case
    {
        const char* name;
        uint32_t layers;
        uint32_t bitsPerSecond;
    };
    for (const Case& c : {Case{"H264-SVC", 3, 1500000}, Case{"H264", 1, 500000}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, c.name, allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        uint64_t layerBytes[3] = {};
        uint32_t targets[3] = {};
        std::vector<RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, c.bitsPerSecond);
            /* the adaptation hears of the layer targets, which is where the test reads them */
            ZelReze* reze = &encoder.Base()->reze;
            ZelRezeSetEnabled(reze, ZEL_TRUE);
            if (c.layers == 3)
            {
                ZelSharedPtr mode = {};
                ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(
                                       &mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                       allocator.get()));
                ASSERT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
                ZelSharedPtrDestruct(&mode);
            }
            ASSERT_TRUE(SendClip(&encoder, clip, w, h, allocator.get()));
            packets = encoder.packets;
            ASSERT_EQ(c.layers, reze->numLayerBitrates);
            for (uint32_t l = 0; l < c.layers; ++l)
                targets[l] = reze->layerBitrates[l];
        }
        /* the slices of each layer (with the base layer's prefix units), as the bench counts them */
        for (const RtpPacket& p : packets)
        {
            ZelDataBuffer payload = {};
            ZelDataBufferConstruct(&payload, (uint32_t)p.payload.size(), allocator.get());
            memcpy(payload.data, p.payload.data(), p.payload.size());
            ZelDataBufferSetSize(&payload, (uint32_t)p.payload.size());
            ZelVector<ZelDataBuffer> units;
            ZelVectorConstructDefault(&units, allocator.get());
            if (ZelH264RtpPacketGetType(&payload) == ZEL_H264_PACKET_STAP_A)
                EXPECT_TRUE(ZelH264RtpPacketParseStapA(&payload, &units));
            else
                ZelVectorPushBack(&units, &payload);
            for (const ZelDataBuffer* u = units.begin; u != units.end; ++u)
            {
                const uint32_t type = u->data[0] & 0x1F, d = u->size > 2 ? (u->data[2] >> 4) & 7 : 7;
                if (type == 1 || type == 5 || type == 14)
                    layerBytes[0] += u->size;
                else if (type == 20 && d < c.layers)
                    layerBytes[d] += u->size;
                else
                    EXPECT_NE(20u, type) << "a layer the stream does not have";
            }
            ZelVectorDestruct(&units);
            ZelDataBufferDestruct(&payload);
        }
        for (uint32_t l = 0; l < c.layers; ++l)
        {
            SCOPED_TRACE(l);
            EXPECT_NEAR(double(targets[l]), double(layerBytes[l]) * 8 * 30 / frames, 0.15 * targets[l]);
        }
        ReplaySettingsOf<ZelH264SvcDecoderPlugInGetSettings, ZelH264SvcDecoderPlugInSetSettings> replay;
        const std::vector<Picture> shown =
            DecodeAll(ZelH264SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_FALSE(shown.empty());
        for (size_t n = 0; n < shown.size(); ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_EQ(w, shown[n].width);
            ASSERT_EQ(h, shown[n].height);
            /* a dropped frame is not shown: each picture is compared with its own source frame; the
               lowest, an inferred top picture, is near 28 dB */
            const size_t source = (shown[n].timestamp - shown[0].timestamp) / 3000;
            ASSERT_LT(source, frames);
            const std::string original((const char*)clip.data() + frameBytes * source, frameBytes);
            EXPECT_GT(videotest::Psnr(shown[n].bytes, original), 26.0);
        }
        ZelSharedPtrDestruct(&medium);
        ZelH264SvcPlugInsUninitialize();
    }
}

/* A setting applied from another thread (the room's, as a bounds change sets the threads) while the
   encoding thread reads the configuration to take its next frame: the frame is encoded, and the
   configuration it read is not freed under it. */
TEST(H264EncoderOnItsThread, ASettingAppliedWhileTheEncodingThreadReadsTheConfigurationWaitsForIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_TRUE(ZelH264SvcPlugInsInitialize());
    ZelTestAllocator allocator;
    ZelSharedPtr medium = {};
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "H264", allocator.get());
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    {
        videotest::Encoder encoder(ZelH264SvcEncoderPlugInGetOps(), &medium, allocator.get(), false);
        ASSERT_NE(nullptr, encoder.object);
        std::thread setter;
        std::atomic<bool> applied{false};
        {
            ZelTestHookScope window("RunEncoder",
                                    [&]
                                    {
                                        setter = std::thread(
                                            [&]
                                            {
                                                ZelH264SvcEncoderPlugInSetMaxThreads(encoder.object, 2);
                                                applied = true;
                                            });
                                        /* Long enough for a setting that does not wait to be applied. */
                                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                    });
            /* Sent as is: the packets are the encoding thread's until it stops. */
            ZelVideoFrame frame = I420(TestPicture(128, 96, 0), 128, 96, 0, allocator.get());
            const bool sent = encoder.ops->SendFrame(encoder.object, &frame);
            ZelVideoFrameDestruct(&frame);
            ASSERT_TRUE(sent);
            for (int waited = 0; !applied.load() && waited < 6000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(applied.load());
            EXPECT_TRUE(window.Reached());
        }
        setter.join();
        encoder.ops->Stop(encoder.object);
        EXPECT_FALSE(encoder.packets.empty()) << "the frame was not encoded";
    }
    ZelSharedPtrDestruct(&medium);
    ZelH264SvcPlugInsUninitialize();
}

/* With the option set, a whole new configuration restarts REZE's hysteresis; a new operating mode
   never does. */
TEST_F(H264Packetizer, TheHysteresisResetOptionAppliesToNewConfigurationsOnly)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    ZelRezeSetEnabled(&e.capture.base->reze, ZEL_TRUE);
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 1, allocator.get()));
    struct Case
    {
        const char* name;
        ZelBool option;
        bool newConfiguration;
        size_t resets;
    };
    const Case cases[] = {{"configuration, option off", ZEL_FALSE, true, 0},
                          {"configuration, option on", ZEL_TRUE, true, 1},
                          {"operating mode, option on", ZEL_TRUE, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264SvcEncoderPlugInSetHysteresisReset(e.object, c.option);
        ZelLogCapture log(ZelRezeGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        if (c.newConfiguration)
        {
            ZelSharedPtr config = {};
            ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&config, allocator.get()));
            ASSERT_EQ(0, ZelH264EncoderConfigSetResolution(&config, 128, 96));
            ZelH264EncoderConfigSetProfiles(&config);
            EXPECT_TRUE(ZelH264SvcEncoderPlugInSetParams(e.object, &config));
            ZelSharedPtrDestruct(&config);
        }
        else
            EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(e.object, &mode));
        const auto messages = log.Messages();
        EXPECT_EQ(c.resets,
                  (size_t)std::count(messages.begin(), messages.end(), "REZE histeresis being reset"));
    }
    ZelSharedPtrDestruct(&mode);
    /* The core answers with the configuration it now holds. */
    ZelSharedPtr held = {};
    ASSERT_TRUE(ZelH264SvcEncoderPlugInGetParams(e.object, &held));
    EXPECT_EQ(128, (int)ZelH264EncoderConfigView(&held)->width);
    EXPECT_EQ((uint32_t)ZelH264EncoderConfigView(&held)->activeCodecVersion,
              ZelH264SvcEncoderPlugInGetActiveCodecVersion(e.object));
    ZelSharedPtrDestruct(&held);
}

/* The bit-rate percentage scales the preferred rate of the model, rounded to whole kbit/s. */
TEST_F(H264Packetizer, TheBitRatePercentageScalesThePreferredRate)
{
    ScriptedEncoder e("H264-SVC", allocator.get());
    ASSERT_NE(nullptr, e.object);
    e.core.script = {{0, 0, 300, true}};
    ASSERT_TRUE(e.Send(0, allocator.get(), 640, 360));
    const uint32_t whole = e.ops->GetPreferredBitRate(e.object);
    ASSERT_GT(whole, 0u);
    const ZelMediaEncoderVideoFormat format = {640, 360, 30};
    ZelMediaEncoderBitRateRange full, half;
    e.ops->GetBitRateRangeForFormat(e.object, &format, 1, &full);
    ZelH264SvcEncoderPlugInSetBitRatePercentage(e.object, 50);
    EXPECT_EQ(((whole / 1000) * 50 + 50) / 100 * 1000, e.ops->GetPreferredBitRate(e.object));
    /* The range for a format is the same model's, scaled alike. */
    e.ops->GetBitRateRangeForFormat(e.object, &format, 1, &half);
    EXPECT_EQ((full.high * 50 + 50) / 100, half.high);
    EXPECT_EQ(full.low, half.low);
    ZelH264SvcEncoderPlugInSetBitRatePercentage(e.object, 0);
    EXPECT_EQ(whole, e.ops->GetPreferredBitRate(e.object));
}

TEST_F(H264Packetizer, TableSlotsOfTheTwoNames)
{
    struct Case
    {
        const char* name;
        uint32_t cache;
        ZelBool rtx;
    };
    const Case cases[] = {{"H264-SVC", 1024, ZEL_TRUE}, {"H264", 0, ZEL_FALSE}, {"h264", 0, ZEL_FALSE}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedEncoder e(c.name, allocator.get());
        ASSERT_NE(nullptr, e.object);
        EXPECT_EQ(c.cache, e.ops->GetPacketCacheSize(e.object));
        EXPECT_EQ(c.rtx, e.ops->UsesRtx(&e.medium));
        EXPECT_EQ(5, e.ops->ReservedA(e.object));
        EXPECT_EQ(2970, e.ops->GetEncodeCapacity(e.object));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
