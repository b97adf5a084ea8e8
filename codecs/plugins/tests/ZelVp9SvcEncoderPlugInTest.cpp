/* The VP9 encoder plug-in over a scripted codec: picture ids, TL0 indices, the scalability structure
   on key pictures of the base layer, packet splitting and the flags each packet goes with. */
#include "codecs/plugins/ZelVp9SvcEncoderPlugIn.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/payload/ZelVp9Payload.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

/* Two spatial layers at 2:1; pictures of 2500 bytes that start with a VP9 frame header byte. */
struct ScriptedVp9
{
    uint32_t layers = 2;
    uint32_t width = 0, height = 0;
    uint32_t pictureNumber = 0;
    std::vector<int32_t> frameTypes;
    /* pictures the codec makes key pictures of by itself, as on a scene change */
    std::set<uint32_t> keyAt;
    uint32_t kbps = 0;
    /* the top layer's pictures are skipped, as graceful degradation skips them */
    bool skipTop = false;
    /* degradation: the registered callback and the signal it gets during the next frame (-1 none) */
    void (*gdCallback)(int32_t*, void*) = nullptr;
    void* gdUserData = nullptr;
    int32_t gdSignal = -1;
    uint32_t gdRegistrations = 0;
    /* configuration calls, when the table has them */
    ZelSharedPtr config = {};
    int32_t setConfigResult = 0;
    std::vector<ZelSharedPtr> configsSet;
    /* the overhead callback, asked per layer before the layer's picture goes out (as the VP9 core, which
       hands the pictures over after the frame); each frame's answers */
    uint32_t (*overhead)(uint32_t, void*) = nullptr;
    void* overheadData = nullptr;
    std::vector<std::vector<uint32_t>> overheadAsked;

    static ScriptedVp9* Of(void* core) { return static_cast<ScriptedVp9*>(core); }
    static int32_t Encode(void* core, int32_t frameType, const ZelVideoFrame*, ZelVp9SvcCoreDeliver deliver,
                          void* userData)
    {
        ScriptedVp9* c = Of(core);
        c->frameTypes.push_back(frameType);
        static const uint32_t kTid[4] = {0, 2, 1, 2};
        const bool key = frameType == 3 || c->pictureNumber == 0 || c->keyAt.count(c->pictureNumber) != 0;
        if (c->overhead != nullptr)
        {
            c->overheadAsked.emplace_back();
            for (uint32_t l = 0; l < (c->skipTop ? c->layers - 1 : c->layers); ++l)
                c->overheadAsked.back().push_back(c->overhead(l, c->overheadData));
        }
        for (uint32_t l = 0; l < (c->skipTop ? c->layers - 1 : c->layers); ++l)
        {
            std::string data(2500, '\x55');
            data[0] = key ? '\x82' : '\x86';
            ZelVp9SvcLayerPicture p = {l, key ? 0 : kTid[c->pictureNumber % 4], c->pictureNumber,
                                       (const uint8_t*)data.data(), (uint32_t)data.size() - l * 100, 40 + l, 0};
            deliver(&p, userData);
        }
        if (c->gdSignal >= 0 && c->gdCallback != nullptr)
        {
            int32_t signal = c->gdSignal;
            c->gdCallback(&signal, c->gdUserData);
        }
        c->gdSignal = -1;
        ++c->pictureNumber;
        return 0;
    }
    static int32_t SetGdCallback(void* core, void (*callback)(int32_t*, void*), void* userData)
    {
        Of(core)->gdCallback = callback;
        Of(core)->gdUserData = userData;
        ++Of(core)->gdRegistrations;
        return 0;
    }
    static int32_t SetOverheadCallback(void* core, uint32_t (*callback)(uint32_t, void*), void* userData)
    {
        Of(core)->overhead = callback;
        Of(core)->overheadData = userData;
        return 0;
    }
    static int32_t GetConfig(void* core, ZelSharedPtr* out)
    {
        *out = ZelSharedPtr{};
        return ZelSharedPtr_ZelVp9EncoderConfigConstructCopy(out, &Of(core)->config) != nullptr ? 0 : 1;
    }
    static int32_t SetConfig(void* core, const ZelSharedPtr* config)
    {
        ScriptedVp9* c = Of(core);
        if (c->setConfigResult != 0)
            return c->setConfigResult;
        c->configsSet.emplace_back();
        ZelSharedPtr_ZelVp9EncoderConfigConstructDeepCopy(&c->configsSet.back(), config);
        return 0;
    }
    static ZelBool SetOperatingMode(void*, const ZelSharedPtr*) { return ZEL_TRUE; }
    ~ScriptedVp9()
    {
        for (ZelSharedPtr& h : configsSet)
            ZelSharedPtrDestruct(&h);
        if (config.object != nullptr)
            ZelSharedPtrDestruct(&config);
    }
    /* what the next size change answers, as the configuration's frame dimensions would */
    int32_t resolutionResult = 0;
    static int32_t SetResolution(void* core, uint32_t w, uint32_t h)
    {
        if (Of(core)->resolutionResult != 0)
            return Of(core)->resolutionResult;
        Of(core)->width = w;
        Of(core)->height = h;
        return 0;
    }
    static void SetBitrate(void* core, uint32_t kbps) { Of(core)->kbps = kbps; }
    /* each layer's share of the target, as the codec's rate control would give it */
    std::vector<uint32_t> layerKbps;
    static uint32_t LayerTargetRates(void* core, uint32_t* kbps, uint32_t max)
    {
        const std::vector<uint32_t>& rates = Of(core)->layerKbps;
        const uint32_t n = rates.size() < max ? (uint32_t)rates.size() : max;
        std::copy(rates.begin(), rates.begin() + n, kbps);
        return n;
    }
    /* every rate the plug-in gives, and the one the codec then has */
    std::vector<uint32_t> rates;
    static void SetFrameRate(void* core, uint32_t fps) { Of(core)->rates.push_back(fps); }
    static uint32_t FrameRate(void* core) { return Of(core)->rates.empty() ? 0 : Of(core)->rates.back(); }
    static uint32_t LayerCount(void* core) { return Of(core)->layers; }
    static void LayerSize(void* core, uint32_t layer, uint32_t* w, uint32_t* h)
    {
        *w = Of(core)->width >> (Of(core)->layers - 1 - layer);
        *h = Of(core)->height >> (Of(core)->layers - 1 - layer);
    }
};

const ZelVp9SvcEncoderCoreOps kScriptedVp9 = {ScriptedVp9::Encode,
                                              ScriptedVp9::SetResolution,
                                              ScriptedVp9::SetBitrate,
                                              ScriptedVp9::SetFrameRate,
                                              ScriptedVp9::LayerCount,
                                              ScriptedVp9::LayerSize,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              ScriptedVp9::SetGdCallback,
                                              ScriptedVp9::LayerTargetRates,
                                              ScriptedVp9::FrameRate,
                                              ScriptedVp9::SetOverheadCallback};
/* The same with the configuration calls. */
const ZelVp9SvcEncoderCoreOps kConfiguredVp9 = {ScriptedVp9::Encode,           ScriptedVp9::SetResolution,
                                                ScriptedVp9::SetBitrate,       ScriptedVp9::SetFrameRate,
                                                ScriptedVp9::LayerCount,       ScriptedVp9::LayerSize,
                                                ScriptedVp9::GetConfig,        ScriptedVp9::SetConfig,
                                                ScriptedVp9::SetOperatingMode, nullptr,
                                                ScriptedVp9::SetGdCallback,    ScriptedVp9::LayerTargetRates,
                                                ScriptedVp9::FrameRate,        nullptr};

std::vector<uint32_t> LayersPerFrame(const std::vector<RtpPacket>& packets, size_t from);

struct Vp9Encoder : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium = {};
    ScriptedVp9 core;
    const ZelVp9SvcEncoderCoreOps* table = &kScriptedVp9;
    ZelMediaEncoder* object = nullptr;
    std::vector<RtpPacket> packets;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
        object = ZelVp9SvcEncoderPlugInConstructWithCore(nullptr, &medium, nullptr, nullptr, allocator.get(),
                                                         table, &core);
        ASSERT_NE(nullptr, object);
        object->deliveryCallback = OnPacket;
        plugintest::SetSink(object, &packets);
        ZelVp9SvcEncoderPlugInSetSynchronous(object, ZEL_TRUE);
    }
    void TearDown() override
    {
        if (object != nullptr)
        {
            ZelVp9SvcEncoderPlugInGetOps()->Stop(object);
            ZelMediaEncoderRelease(object);
            plugintest::SetSink(object, nullptr);
        }
        ZelVideoPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
        ZelVp9SvcPlugInsUninitialize();
    }
    ZelVideoEncoderPlugIn* Base() { return reinterpret_cast<ZelVideoEncoderPlugIn*>(object); }
    /* Frame n; answers the index of its first packet. */
    size_t Send(uint32_t n, uint32_t w = 320, uint32_t h = 180)
    {
        const size_t first = packets.size();
        Now() += 33333333;
        ZelVideoFrame frame = I420(TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, allocator.get());
        EXPECT_TRUE(ZelVp9SvcEncoderPlugInGetOps()->SendFrame(object, &frame));
        ZelVideoFrameDestruct(&frame);
        return first;
    }
};

TEST_F(Vp9Encoder, PictureIdsWrapAndTl0IndicesCountBaseLayerPictures)
{
    Base()->startPictureId = 32766;
    std::vector<size_t> starts;
    for (uint32_t n = 0; n < 5; ++n)
        starts.push_back(Send(n));
    starts.push_back(packets.size());
    const uint16_t pids[5] = {32766, 32767, 0, 1, 2};
    const uint8_t firstTl0 = Vp9DescriptorOf(packets[0].payload).TL0PICIDX;
    const uint8_t tl0Step[5] = {0, 0, 0, 0, 1}; /* temporal ids 0, 2, 1, 2, 0 */
    for (uint32_t n = 0; n < 5; ++n)
    {
        SCOPED_TRACE(n);
        for (size_t k = starts[n]; k < starts[n + 1]; ++k)
        {
            const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(packets[k].payload);
            EXPECT_EQ(pids[n], d.pictureId);
            EXPECT_EQ((uint8_t)(firstTl0 + tl0Step[n]), d.TL0PICIDX);
            EXPECT_EQ(d.TID != 2, d.U);
            EXPECT_EQ(d.SID != 0, d.D);
            EXPECT_EQ(n != 0, d.P);
        }
    }
}

/* The codec learns per layer what its last picture cost beyond its bytes: the descriptors of its packets,
   the first with the structure on a key picture; each answer is cleared by its reading. */
TEST_F(Vp9Encoder, EachLayerIsToldThePacketOverheadOfItsLastPicture)
{
    ASSERT_NE(core.overhead, nullptr);
    Send(0);
    const size_t second = Send(1);
    ASSERT_EQ(core.overheadAsked.size(), 2u);
    EXPECT_EQ(core.overheadAsked[0], (std::vector<uint32_t>{0, 0}));
    std::vector<uint32_t> expected(2, 0);
    for (size_t k = 0; k < second; ++k)
        expected[Vp9DescriptorOf(packets[k].payload).SID] += (uint32_t)packets[k].payload.size();
    for (uint32_t l = 0; l < 2; ++l)
        expected[l] = (expected[l] - (2500 - l * 100)) * 8;
    EXPECT_EQ(expected[0], 8u * (3 * 5 + 4 * 2 + 10));
    EXPECT_EQ(core.overheadAsked[1], expected);
    /* the second frame's pictures, once; then nothing */
    EXPECT_EQ(core.overhead(1, core.overheadData), 3u * 5 * 8);
    EXPECT_EQ(core.overhead(1, core.overheadData), 0u);
}

/* A key picture of the base layer: its first packet carries the structure (4 bytes a spatial layer and 10
   more), the picture's other packets and the upper layer's do not; the marker ends the top layer. */
TEST_F(Vp9Encoder, KeyPictureCarriesTheScalabilityStructure)
{
    Send(0);
    ASSERT_EQ(6u, packets.size()) << "two layers of 2500 bytes, three packets each";
    for (size_t k = 0; k < packets.size(); ++k)
    {
        SCOPED_TRACE(k);
        const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(packets[k].payload);
        const bool structure = k == 0;
        EXPECT_EQ(structure, d.V);
        EXPECT_EQ(structure ? 4u * 2 + 15 : 5u, d.descriptorLength);
        EXPECT_EQ(k % 3 == 0, d.B);
        EXPECT_EQ(k % 3 == 2, d.E);
        EXPECT_EQ(k == 5, packets[k].info.marker != 0);
        EXPECT_EQ(k == 0, packets[k].info.keyFrameStart != 0);
        EXPECT_EQ(1, packets[k].info.keyFrame);
        EXPECT_LE(packets[k].payload.size(), 1200u);
        if (structure)
        {
            EXPECT_EQ(2, d.N_S);
            EXPECT_EQ(160, d.width[0]);
            EXPECT_EQ(320, d.width[1]);
            EXPECT_EQ(4, d.N_G);
            const uint8_t tids[4] = {0, 2, 1, 2}, diffs[4] = {4, 1, 2, 1};
            for (int g = 0; g < 4; ++g)
            {
                EXPECT_EQ(tids[g], d.pgTid[g]);
                EXPECT_EQ(diffs[g], d.pgPDiff[g][0]);
            }
        }
    }
}

/* The marker ends each picture: on the top layer's last packet, or on the last coded layer's when the top
   layer's picture is skipped. */
TEST_F(Vp9Encoder, TheMarkerEndsThePictureWhateverLayerItEndsWith)
{
    std::vector<size_t> starts;
    for (uint32_t n = 0; n < 4; ++n)
    {
        core.skipTop = n >= 2;
        starts.push_back(Send(n));
    }
    starts.push_back(packets.size());
    for (uint32_t n = 0; n < 4; ++n)
    {
        SCOPED_TRACE(n);
        ASSERT_LT(starts[n], starts[n + 1]);
        for (size_t k = starts[n]; k < starts[n + 1]; ++k)
            EXPECT_EQ(k + 1 == starts[n + 1], packets[k].info.marker != 0) << k;
        EXPECT_EQ(n >= 2 ? 0 : 1, Vp9DescriptorOf(packets[starts[n + 1] - 1].payload).SID);
    }
}

TEST_F(Vp9Encoder, AResolutionChangeForcesAKeyFrame)
{
    Send(0);
    Send(1);
    const size_t changed = Send(2, 480, 270);
    Send(3, 480, 270);
    ASSERT_EQ(4u, core.frameTypes.size());
    EXPECT_EQ(3, core.frameTypes[0]) << "from the construct's 32 x 32";
    EXPECT_EQ(0, core.frameTypes[1]);
    EXPECT_EQ(3, core.frameTypes[2]);
    EXPECT_EQ(0, core.frameTypes[3]);
    EXPECT_EQ(480u, core.width);
    EXPECT_TRUE(Vp9DescriptorOf(packets[changed].payload).V);
    EXPECT_FALSE(Vp9DescriptorOf(packets[changed].payload).P);
}

TEST_F(Vp9Encoder, ARefusedSizeIsLoggedWithTheCodecsText)
{
    Send(0);
    core.resolutionResult = 2;
    ZelLogCapture log(ZelVp9SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    Now() += 33333333;
    ZelVideoFrame frame = I420(TestPicture(480, 270, 1), 480, 270, 33333333, allocator.get());
    ZelVp9SvcEncoderPlugInGetOps()->SendFrame(object, &frame);
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ((std::vector<std::string>{"Error setting encoder resolution: General invalid value (Err #2)",
                                        "Failed to automagically change resolution to 480 x 270"}),
              log.Messages());
}

/* A request within the second after a key picture is held until that second is up. A key picture the codec
   codes by itself meanwhile (a scene change) answers it: no other follows a second later. */
TEST_F(Vp9Encoder, AKeyPictureTheCodecCodesByItselfAnswersAHeldRequest)
{
    for (uint32_t n = 0; n < 10; ++n)
        Send(n);
    ZelVp9SvcEncoderPlugInGetOps()->ProcessFir(object);
    EXPECT_TRUE(Base()->intraRequestHeld) << "within the second after the first key picture";
    core.keyAt = {15};
    for (uint32_t n = 10; n < 80; ++n)
        Send(n);
    ASSERT_EQ(80u, core.frameTypes.size());
    for (size_t n = 1; n < core.frameTypes.size(); ++n)
        EXPECT_NE(3, core.frameTypes[n]) << n;
}

TEST_F(Vp9Encoder, Slots)
{
    const ZelMediaEncoderOps* ops = ZelVp9SvcEncoderPlugInGetOps();
    ops->SetTargetBitRate(object, 512345);
    EXPECT_EQ(512u, core.kbps);
    EXPECT_EQ(1024u, ops->GetPacketCacheSize(object));
    EXPECT_EQ(0, ops->ReservedA(object));
    EXPECT_TRUE(ops->UsesRtx(&medium));
    EXPECT_EQ(0u, ops->GetCurrentQuality(object));
}

void NoRecommendation_(void*, const ZelRezeRecommendation*) {}

/* The core's degradation events reach REZE once the frame is done, as REZE's event kinds (1 downsample,
   2 upsample), with each layer's last QP and bytes; "maintain", a REZE without an operating-point
   callback, and degradation turned off there move nothing. */
TEST_F(Vp9Encoder, DegradationEventsReachRezeAfterTheFrame)
{
    ZelReze* reze = &Base()->reze;
    EXPECT_EQ(1u, core.gdRegistrations) << "registered at construction";
    core.gdSignal = 1;
    Send(0);
    EXPECT_FALSE(reze->gdReceived) << "no operating-point callback yet";

    ZelRezeSetCallback(reze, NoRecommendation_);
    ZelRezeSetMaxNumberOfFrameRatePoints(reze, 4);
    ZelRezeSetMaxInputParams(reze, 1280, 720, 30);
    ZelRezeSetEnabled(reze, ZEL_TRUE);
    ZelRezeSetEncoderParams(reze, 1280, 720, 30, 2, NULL, ZEL_FALSE);
    ASSERT_GT(reze->numOperatingPoints, reze->currentOpIdx + 1);
    const uint32_t lowest = reze->minOpIdx;
    struct Step
    {
        int32_t signal;
        uint32_t type, minOpIdx;
    } const steps[] = {{1, 1, lowest + 1}, {0, 1, lowest + 1}, {2, 2, lowest}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.signal);
        reze->gdType = 0;
        core.gdSignal = step.signal;
        Send(1);
        EXPECT_EQ(step.signal == 0 ? 0u : step.type, reze->gdType);
        EXPECT_EQ(step.minOpIdx, reze->minOpIdx);
    }
    EXPECT_EQ(40u, reze->gdValuesA[0]);
    EXPECT_EQ(41u, reze->gdValuesA[1]);
    EXPECT_EQ(2500u, reze->gdValuesB[0]);
    EXPECT_EQ(2400u, reze->gdValuesB[1]);

    ZelVp9SvcEncoderPlugInGetOps()->SetGracefulDegradationLevel(object, 0, 0);
    reze->gdType = 0;
    core.gdSignal = 1;
    Send(2);
    EXPECT_EQ(0u, reze->gdType) << "REZE ignores degradation once told";
}

/* After every coded frame REZE hears each spatial layer's target share (bits per second) from the codec and
   re-evaluates; a REZE that is off keeps nothing. */
TEST_F(Vp9Encoder, EachFrameGivesRezeTheLayerTargetRates)
{
    ZelReze* reze = &Base()->reze;
    core.layerKbps = {300, 700};
    Send(0);
    EXPECT_NE(300000u, reze->layerBitrates[0]) << "REZE is off";

    ZelRezeSetEnabled(reze, ZEL_TRUE);
    struct Step
    {
        std::vector<uint32_t> kbps;
        std::vector<uint32_t> expected;
    } const steps[] = {{{300, 700}, {300000, 700000}}, {{250, 600}, {250000, 600000}}, {{512}, {512000}}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.kbps.size());
        core.layerKbps = step.kbps;
        Send(1);
        ASSERT_EQ(step.expected.size(), reze->numLayerBitrates);
        EXPECT_EQ(step.expected, std::vector<uint32_t>(reze->layerBitrates, reze->layerBitrates + step.expected.size()));
    }
}

/* A measurement that starts afresh (after a reset) gives the codec the rate it was configured for, not a
   fixed 30: at 15 frames a second the codec is told its measured rate again, until the next measurement a
   second on. */
TEST_F(Vp9Encoder, AFreshMeasurementKeepsTheConfiguredRate)
{
    const auto sendAt15 = [&](uint32_t n)
    {
        Now() += 66666666;
        ZelVideoFrame frame =
            I420(TestPicture(320, 180, n), 320, 180, (ZelTime)n * 66666666, allocator.get());
        EXPECT_TRUE(ZelVp9SvcEncoderPlugInGetOps()->SendFrame(object, &frame));
        ZelVideoFrameDestruct(&frame);
    };
    uint32_t n = 0;
    sendAt15(n++);
    ASSERT_EQ(std::vector<uint32_t>{30}, core.rates) << "nothing measured yet";
    while (core.rates.size() < 2)
        sendAt15(n++);
    const uint32_t measured = core.rates.back();
    ASSERT_GE(measured, 14u);
    ASSERT_LE(measured, 16u);
    ZelVp9SvcEncoderPlugInGetOps()->Reset(object);
    sendAt15(n++);
    ASSERT_EQ(3u, core.rates.size());
    EXPECT_EQ(measured, core.rates.back());
}

struct Vp9EncoderConfigured : Vp9Encoder
{
    Vp9EncoderConfigured()
    {
        table = &kConfiguredVp9;
        EXPECT_NE(nullptr, ZelSharedPtr_ZelVp9EncoderConfigConstructDefault(&core.config, ZelAllocatorGetDefault()));
        ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(&core.config);
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 1;
        c->maxThreads = 3;
    }
    static bool GdEnabled(const ZelSharedPtr& config)
    {
        return ZelVideoGracefulDegradationConfigView(&ZelVp9EncoderConfigView(&config)->gracefulDegradation)->enable;
    }
};

/* Kind 1 with enable 0 turns the configuration's temporal degradation off and applies it (the rest of the
   configuration as it was, the degradation callback registered again); other calls change nothing; a
   refused configuration is logged. */
TEST_F(Vp9EncoderConfigured, TemporalDegradationTurnsOff)
{
    const ZelMediaEncoderOps* ops = ZelVp9SvcEncoderPlugInGetOps();
    ZelLogCapture log(ZelVp9SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ops->SetGracefulDegradationLevel(object, 1, 1);
    ops->SetGracefulDegradationLevel(object, 2, 0);
    EXPECT_TRUE(core.configsSet.empty());
    const uint32_t registrations = core.gdRegistrations;

    ops->SetGracefulDegradationLevel(object, 1, 0);
    ASSERT_EQ(1u, core.configsSet.size());
    EXPECT_FALSE(GdEnabled(core.configsSet[0]));
    EXPECT_EQ(3, ZelVp9EncoderConfigView(&core.configsSet[0])->maxThreads);
    EXPECT_TRUE(GdEnabled(core.config)) << "the core's own configuration is not written through";
    EXPECT_EQ(registrations + 1, core.gdRegistrations);
    EXPECT_TRUE(log.Messages().empty());

    core.setConfigResult = 5;
    ops->SetGracefulDegradationLevel(object, 1, 0);
    EXPECT_EQ(1u, core.configsSet.size());
    EXPECT_EQ((std::vector<std::string>{
                  "Error setting encoder configuration: Output buffer callback memory allocation error "
                  "(Err #5)",
                  "Failed disabling of tGD on VP9"}),
              log.Messages());
    Send(0);
    EXPECT_EQ((std::vector<uint32_t>{2}), LayersPerFrame(packets, 0)) << "frames still go";
}

/* A minimum rate goes to the codec on the base layer of a copy of its configuration, in whole kbit/s,
   enabled exactly when it is not 0; a refused configuration is logged. */
TEST_F(Vp9EncoderConfigured, AMinimumRateGoesToTheBaseLayer)
{
    ZelSharedPtrDestruct(&core.config);
    ASSERT_NE(nullptr, ZelVp9EncoderConfigConstructWithLayerCount(&core.config, 2, ZelAllocatorGetDefault()));
    auto baseOf = [](const ZelSharedPtr& config) {
        const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(&config);
        return ZelVideoEncoderDependencyLayerConfigView(
            &ZelVp9EncoderDependencyLayerConfigView(&c->dependencyLayerConfigs.begin[0])->basicDLyrCfg);
    };
    ZelLogCapture log(ZelVp9SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    const struct
    {
        uint32_t bitsPerSecond, kbps;
        uint8_t enable;
    } cases[] = {{249500, 250, 1}, {300499, 300, 1}, {0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bitsPerSecond);
        const size_t before = core.configsSet.size();
        EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(object, c.bitsPerSecond));
        ASSERT_EQ(before + 1, core.configsSet.size());
        EXPECT_EQ(c.kbps, baseOf(core.configsSet.back())->minBitrate);
        EXPECT_EQ(c.enable, baseOf(core.configsSet.back())->minBitrateEnable);
        const ZelVideoEncoderDependencyLayerConfigContentBody* upper = ZelVideoEncoderDependencyLayerConfigView(
            &ZelVp9EncoderDependencyLayerConfigView(
                 &ZelVp9EncoderConfigView(&core.configsSet.back())->dependencyLayerConfigs.begin[1])
                 ->basicDLyrCfg);
        EXPECT_EQ(0, upper->minBitrateEnable);
    }
    EXPECT_EQ(0, baseOf(core.config)->minBitrateEnable) << "the core's own configuration is not written through";
    EXPECT_TRUE(log.Messages().empty());

    core.setConfigResult = 5;
    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(object, 200000));
    EXPECT_EQ((std::vector<std::string>{
                  "Error setting encoder configuration: Output buffer callback memory allocation error "
                  "(Err #5)",
                  "Failed setting minBitrate of 200000 on encoder config base layer"}),
              log.Messages());
}

/* The table's own codec: frames through the real VP9 encoder, packetized, and decoded back by our VP9
   decoder plug-in. Two spatial layers in the pattern of temporal ids 0 2 1 2; the stream starts with a key
   picture whose first packet carries the structure, and a new size starts again with one. Every frame
   is shown, at the source's size and close to it. */
TEST(Vp9EncoderOnTheCore, FramesDecodeThroughTheDecoderPlugIn)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        struct Size
        {
            uint32_t w, h;
        } const sizes[10] = {{640, 352}, {640, 352}, {640, 352}, {640, 352}, {640, 352},
                             {640, 352}, {320, 176}, {320, 176}, {320, 176}, {320, 176}};
        const uint32_t frames = 10, resized = 6;
        std::vector<std::string> sources;
        std::vector<RtpPacket> packets;
        std::vector<size_t> starts;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 1500000);
            ZelReze* reze = &reinterpret_cast<ZelVideoEncoderPlugIn*>(encoder.object)->reze;
            ZelRezeSetEnabled(reze, ZEL_TRUE);
            /* the frames arrive at 30 per second however slowly this build codes them: a measured rate
               below that would change the codec's temporal pattern */
            ScriptedClock clock;
            for (uint32_t n = 0; n < frames; ++n)
            {
                Now() += 33333333;
                starts.push_back(encoder.packets.size());
                sources.push_back(TestPicture(sizes[n].w, sizes[n].h, n));
                ASSERT_TRUE(encoder.Send(sources.back(), sizes[n].w, sizes[n].h, (ZelTime)n * 33333333, allocator.get()));
            }
            starts.push_back(encoder.packets.size());
            packets = encoder.packets;
            /* the core's rate control shares the whole target out between the two layers */
            ASSERT_EQ(2u, reze->numLayerBitrates);
            EXPECT_GT(reze->layerBitrates[0], 0u);
            EXPECT_GT(reze->layerBitrates[1], reze->layerBitrates[0]);
            EXPECT_NEAR(1500000.0, (double)reze->layerBitrates[0] + reze->layerBitrates[1], 2000.0);
        }
        static const uint8_t kTid[4] = {0, 2, 1, 2};
        for (uint32_t n = 0; n < frames; ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_LT(starts[n], starts[n + 1]);
            const bool key = n == 0 || n == resized;
            uint32_t pictures[2] = {}, markers = 0;
            for (size_t k = starts[n]; k < starts[n + 1]; ++k)
            {
                const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(packets[k].payload);
                EXPECT_TRUE(d.I && d.L && !d.F);
                EXPECT_EQ(key, !d.P);
                EXPECT_EQ(k == starts[n] && key, d.V != 0);
                EXPECT_EQ(key ? 0 : kTid[(n - (n >= resized ? resized : 0)) % 4], d.TID);
                EXPECT_EQ(Vp9DescriptorOf(packets[starts[n]].payload).pictureId, d.pictureId);
                EXPECT_LE(packets[k].payload.size(), 1200u);
                ASSERT_LT(d.SID, 2);
                pictures[d.SID] += d.B;
                markers += packets[k].marker;
            }
            EXPECT_EQ(1u, pictures[0]);
            EXPECT_EQ(1u, pictures[1]);
            EXPECT_EQ(1u, markers);
            EXPECT_TRUE(packets[starts[n + 1] - 1].marker);
            const ZelVp9PayloadDescriptor first = Vp9DescriptorOf(packets[starts[n]].payload);
            EXPECT_EQ(key, packets[starts[n]].info.keyFrameStart != 0);
            if (key)
            {
                EXPECT_EQ(2, first.N_S);
                EXPECT_EQ(sizes[n].w / 2, first.width[0]);
                EXPECT_EQ(sizes[n].w, first.width[1]);
                EXPECT_EQ(sizes[n].h, first.height[1]);
            }
        }
        EXPECT_GT(starts[1] - starts[0], 2u) << "a key picture larger than a packet";
        const std::vector<Picture> shown = DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(frames, shown.size());
        for (uint32_t n = 0; n < frames; ++n)
        {
            SCOPED_TRACE(n);
            EXPECT_EQ(sizes[n].w, shown[n].width);
            EXPECT_EQ(sizes[n].h, shown[n].height);
            EXPECT_GT(videotest::Psnr(shown[n].bytes, sources[n]), 30.0);
        }
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* Spatial layers of each frame sent, counted from the packets' layer indices. */
std::vector<uint32_t> LayersPerFrame(const std::vector<RtpPacket>& packets, size_t from)
{
    std::vector<uint32_t> layers;
    for (size_t k = from; k < packets.size(); ++k)
    {
        const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(packets[k].payload);
        if (d.SID == 0 && d.B)
            layers.push_back(0);
        if (d.B && !layers.empty())
            ++layers.back();
    }
    return layers;
}

/* At least one frame was sent, and every frame sent has the given number of spatial layers (the rate
   control may drop a frame after a rebuilt core's key picture). */
::testing::AssertionResult EveryFrameHas_(uint32_t layers, const std::vector<uint32_t>& frames)
{
    if (frames.empty())
        return ::testing::AssertionFailure() << "no frame sent";
    for (uint32_t n : frames)
        if (n != layers)
            return ::testing::AssertionFailure() << "a frame of " << n << " layers, not " << layers;
    return ::testing::AssertionSuccess();
}

/* The settings reach the core, and a later size change (which reconfigures the core) keeps them. */
TEST(Vp9EncoderOnTheCore, SettingsReachTheCoreAndOutliveANewSize)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        std::vector<RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 1000000);
            {
                /* the core takes its configuration with temporal degradation off */
                ZelLogCapture errors(ZelVp9SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
                encoder.ops->SetGracefulDegradationLevel(encoder.object, 1, 0);
                EXPECT_EQ(std::vector<std::string>{}, errors.Messages());
            }
            uint32_t n = 0;
            auto sendTwo = [&](uint32_t w, uint32_t h) {
                const size_t from = encoder.packets.size();
                for (int k = 0; k < 2; ++k, ++n)
                    EXPECT_TRUE(encoder.Send(TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, allocator.get()));
                return LayersPerFrame(encoder.packets, from);
            };
            EXPECT_EQ((std::vector<uint32_t>{2, 2}), sendTwo(320, 176));
            struct Case
            {
                const char* what;
                uint32_t scalability;
                uint32_t threads, minBps;
                uint32_t layers;
            } const cases[] = {
                {"low scalability", ZEL_OPMODE_LOW, 0, 0, 1},
                {"threads after it", ZEL_OPMODE_LOW, 2, 0, 1},
                {"minimum rate after it", ZEL_OPMODE_LOW, 0, 200000, 1},
                {"back to medium", ZEL_OPMODE_MED, 1, 0, 2},
            };
            bool large = false;
            uint32_t layers = 2;
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.what);
                ZelSharedPtr mode = {};
                ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                               c.scalability, ZEL_OPMODE_MED,
                                                                               allocator.get()));
                EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
                ZelSharedPtrDestruct(&mode);
                if (c.threads != 0)
                    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMaxThreads(encoder.object, c.threads));
                if (c.minBps != 0)
                    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(encoder.object, c.minBps));
                const size_t first = encoder.packets.size();
                EXPECT_TRUE(EveryFrameHas_(c.layers, sendTwo(320, 176)));
                /* a new layer count rebuilds the core, whose first picture is a key picture naming it */
                const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(encoder.packets[first].payload);
                EXPECT_EQ(c.layers != layers, d.V && !d.P);
                if (d.V)
                    EXPECT_EQ(c.layers, d.N_S);
                layers = c.layers;
                /* a new size reconfigures the core from what it was last given */
                large = !large;
                EXPECT_TRUE(EveryFrameHas_(c.layers, sendTwo(large ? 640 : 320, large ? 352 : 176)));
                if (large)
                    EXPECT_TRUE(EveryFrameHas_(c.layers, sendTwo(320, 176))), large = false;
            }
            packets = encoder.packets;
        }
        /* the receiver follows the layer counts and sizes: every frame sent is shown */
        size_t sent = 0;
        for (const RtpPacket& p : packets)
            sent += p.marker;
        /* a replay runs faster than its timestamps: the live display checks would drop most frames */
        ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const std::vector<Picture> shown = DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(sent, shown.size());
        EXPECT_EQ(320u, shown.front().width);
        EXPECT_EQ(176u, shown.back().height);
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* On the real codec the base layer's target holds the minimum, the layer above taking what is left of
   the target, and beyond the target; 0 lifts it. */
TEST(Vp9EncoderOnTheCore, AMinimumRateHoldsTheBaseLayersTarget)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 600000);
            ZelReze* reze = &encoder.Base()->reze;
            ZelRezeSetEnabled(reze, ZEL_TRUE);
            const struct
            {
                uint32_t minimum, base, upper;
            } steps[] = {{0, 200000, 400000}, {450000, 450000, 150000}, {800000, 800000, 0}, {0, 200000, 400000}};
            uint32_t n = 0;
            for (const auto& step : steps)
            {
                SCOPED_TRACE(step.minimum);
                if (n != 0)
                    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(encoder.object, step.minimum));
                for (int k = 0; k < 2; ++k, ++n)
                    ASSERT_TRUE(encoder.Send(TestPicture(320, 176, n), 320, 176, (ZelTime)n * 33333333,
                                             allocator.get()));
                ASSERT_EQ(2u, reze->numLayerBitrates);
                EXPECT_EQ(step.base, reze->layerBitrates[0]);
                EXPECT_EQ(step.upper, reze->layerBitrates[1]);
            }
        }
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* Three spatial layers (the high scalability level): every frame carries all three, the key picture's
   structure names their sizes, and our decoder shows every frame at the top size. Through a relay that
   forwards only layers 0 and 1 (numbering its packets anew) every frame is shown at layer 1's size. */
TEST(Vp9EncoderOnTheCore, ThreeSpatialLayers)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        const uint32_t frames = 8, w = 640, h = 352;
        std::vector<std::string> sources;
        std::vector<RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 2000000);
            ZelSharedPtr mode = {};
            ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                           ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                           allocator.get()));
            ASSERT_TRUE(ZelVp9SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
            ZelSharedPtrDestruct(&mode);
            for (uint32_t n = 0; n < frames; ++n)
            {
                sources.push_back(TestPicture(w, h, n));
                ASSERT_TRUE(encoder.Send(sources.back(), w, h, (ZelTime)n * 33333333, allocator.get()));
            }
            packets = encoder.packets;
        }
        EXPECT_EQ(std::vector<uint32_t>(frames, 3), LayersPerFrame(packets, 0));
        const ZelVp9PayloadDescriptor first = Vp9DescriptorOf(packets[0].payload);
        ASSERT_TRUE(first.V);
        EXPECT_EQ(3, first.N_S);
        const uint16_t widths[3] = {160, 320, 640}, heights[3] = {88, 176, 352};
        for (int l = 0; l < 3; ++l)
        {
            EXPECT_EQ(widths[l], first.width[l]);
            EXPECT_EQ(heights[l], first.height[l]);
        }
        ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const std::vector<Picture> shown = DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(frames, shown.size());
        for (uint32_t n = 0; n < frames; ++n)
        {
            SCOPED_TRACE(n);
            EXPECT_EQ(w, shown[n].width);
            EXPECT_GT(videotest::Psnr(shown[n].bytes, sources[n]), 30.0);
        }

        /* the relay ends each frame with its last layer-1 packet */
        std::vector<RtpPacket> lower;
        uint16_t sequence = packets[0].sequence;
        for (const RtpPacket& p : packets)
        {
            const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(p.payload);
            if (d.SID >= 2)
                continue;
            lower.push_back(p);
            lower.back().sequence = sequence++;
            lower.back().marker = d.SID == 1 && d.E;
        }
        const std::vector<Picture> partial = DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), lower);
        ASSERT_EQ(frames, partial.size());
        for (const Picture& p : partial)
        {
            EXPECT_EQ(w / 2, p.width) << "layer 1 shown";
            EXPECT_EQ(h / 2, p.height);
        }
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* The configuration the plug-in ships, three spatial layers at 720p, on hard content (ffmpeg's test source
   with fresh noise in every frame) at a rate that holds the top layer at its largest q: over two seconds
   every layer keeps within 15% of the target the core gives it, and the receiver shows every frame at the
   top size, those whose top-layer picture was skipped as the one before. */
/* The rate tests count what follows the descriptor, so its length must end where the frame begins,
   also in a frame's first packet, whose header byte the parser reads along. */
TEST(Vp9PlugInTestSupport, TheDescriptorEndsWhereTheFrameBegins)
{
    struct Case
    {
        const char* name;
        std::string payload;
        size_t descriptorBytes;
    };
    /* picture id 0x8005, layer byte 0, TL0PICIDX 7 or (flexible) one reference difference */
    const Case cases[] = {
        {"a frame's first packet", std::string("\xA8\x80\x05\x00\x07\x82\x49\x83", 8), 5},
        {"a later packet", std::string("\xA0\x80\x05\x00\x07\x55\x66", 7), 5},
        {"flexible, first packet", std::string("\xF8\x80\x05\x00\x02\x86\x00", 7), 5},
    };
    for (const Case& c : cases)
    {
        size_t descriptorBytes = 0;
        Vp9DescriptorOf(c.payload, &descriptorBytes);
        EXPECT_EQ(c.descriptorBytes, descriptorBytes) << c.name;
    }
}

TEST(Vp9EncoderOnTheCore, EachSpatialLayerKeepsToItsTargetOnHardContent)
{
    const uint32_t frames = 60, w = 1280, h = 720;
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    const std::vector<uint8_t> clip = NoisyClip720p();
    ASSERT_EQ(frameBytes * frames, clip.size());
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        uint64_t layerBytes[3] = {};
        uint32_t targets[3] = {};
        std::vector<RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get());
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 1500000);
            /* the adaptation hears of the layer targets, which is where the test reads them */
            ZelReze* reze = &reinterpret_cast<ZelVideoEncoderPlugIn*>(encoder.object)->reze;
            ZelRezeSetEnabled(reze, ZEL_TRUE);
            ZelSharedPtr mode = {};
            ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED,
                                                                           ZEL_OPMODE_MED, ZEL_OPMODE_HIGH,
                                                                           ZEL_OPMODE_MED, allocator.get()));
            ASSERT_TRUE(ZelVp9SvcEncoderPlugInSetOperatingMode(encoder.object, &mode));
            ZelSharedPtrDestruct(&mode);
            ASSERT_TRUE(SendClip(&encoder, clip, w, h, allocator.get()));
            packets = encoder.packets;
            ASSERT_EQ(3u, reze->numLayerBitrates);
            for (uint32_t l = 0; l < 3; ++l)
                targets[l] = reze->layerBitrates[l];
        }
        for (const RtpPacket& p : packets)
        {
            size_t descriptor = 0;
            const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(p.payload, &descriptor);
            ASSERT_LT(d.SID, 3);
            layerBytes[d.SID] += p.payload.size() - descriptor;
        }
        for (uint32_t l = 0; l < 3; ++l)
        {
            SCOPED_TRACE(l);
            EXPECT_NEAR(double(targets[l]), double(layerBytes[l]) * 8 * 30 / frames, 0.15 * targets[l]);
        }
        ReplaySettingsOf<ZelVp9SvcDecoderPlugInGetSettings, ZelVp9SvcDecoderPlugInSetSettings> replay;
        const std::vector<Picture> shown =
            DecodeAll(ZelVp9SvcDecoderPlugInGetOps(), &medium, allocator.get(), packets);
        ASSERT_EQ(frames, shown.size());
        for (uint32_t n = 0; n < frames; ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_EQ(w, shown[n].width);
            /* a repeated picture of this noise is near 23 dB */
            EXPECT_GT(videotest::Psnr(shown[n].bytes,
                                      std::string((const char*)clip.data() + frameBytes * n, frameBytes)),
                      21.0);
        }
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* The renderer stream's setters from another thread while the plug-in's own thread encodes, resizes
   (reconfiguring the core) and hands degradation events on: every frame that goes out is whole. */
TEST(Vp9EncoderOnTheCore, SettersWhileTheEncoderThreadRuns)
{
    ASSERT_TRUE(ZelVp9SvcPlugInsInitialize());
    {
        ZelTestAllocator allocator;
        ZelSharedPtr medium = {};
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "preVP9", allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        std::vector<RtpPacket> packets;
        {
            videotest::Encoder encoder(ZelVp9SvcEncoderPlugInGetOps(), &medium, allocator.get(), false);
            ASSERT_NE(nullptr, encoder.object);
            encoder.ops->SetTargetBitRate(encoder.object, 800000);
            std::atomic<bool> done{false};
            std::thread setters([&] {
                for (uint32_t k = 0; !done; ++k)
                {
                    ZelSharedPtr mode = {};
                    ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                k % 2 ? ZEL_OPMODE_LOW : ZEL_OPMODE_MED,
                                                                ZEL_OPMODE_MED, allocator.get());
                    ZelVp9SvcEncoderPlugInSetOperatingMode(encoder.object, &mode);
                    ZelSharedPtrDestruct(&mode);
                    ZelVp9SvcEncoderPlugInSetMaxThreads(encoder.object, 1 + k % 3);
                    ZelVp9SvcEncoderPlugInSetMinBitrate(encoder.object, 100000 * (k % 3));
                    encoder.ops->SetGracefulDegradationLevel(encoder.object, k % 2, 0);
                    encoder.ops->SetTargetBitRate(encoder.object, 600000 + 100000 * (k % 4));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            for (uint32_t n = 0; n < 24; ++n)
            {
                const uint32_t w = n / 8 % 2 ? 320 : 160, h = n / 8 % 2 ? 176 : 96;
                /* the packets are read once the thread has stopped */
                ZelVideoFrame frame = I420(TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, allocator.get());
                encoder.ops->SendFrame(encoder.object, &frame);
                ZelVideoFrameDestruct(&frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
            done = true;
            setters.join();
            encoder.ops->Stop(encoder.object);
            packets = encoder.packets;
        }
        size_t starts = 0, markers = 0;
        for (const RtpPacket& p : packets)
        {
            const ZelVp9PayloadDescriptor d = Vp9DescriptorOf(p.payload);
            starts += d.B && d.SID == 0;
            markers += p.marker;
            EXPECT_LE(p.payload.size(), 1200u);
        }
        EXPECT_GT(starts, 0u);
        EXPECT_EQ(starts, markers) << "each frame ends once";
        ZelSharedPtrDestruct(&medium);
    }
    ZelVp9SvcPlugInsUninitialize();
}

/* A codec without configuration calls refuses the operating mode and ignores the rest. */
TEST_F(Vp9Encoder, SettingsWithoutConfigurationCalls)
{
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                                   ZEL_OPMODE_LOW, ZEL_OPMODE_MED, allocator.get()));
    EXPECT_FALSE(ZelVp9SvcEncoderPlugInSetOperatingMode(object, &mode));
    EXPECT_FALSE(ZelVp9SvcEncoderPlugInSetParams(object, &mode));
    ZelSharedPtrDestruct(&mode);
    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMaxThreads(object, 2));
    EXPECT_TRUE(ZelVp9SvcEncoderPlugInSetMinBitrate(object, 100000));
    Send(0);
    EXPECT_EQ((std::vector<uint32_t>{2}), LayersPerFrame(packets, 0));
}

} // namespace QUILO_UNITY_ID
} // namespace
