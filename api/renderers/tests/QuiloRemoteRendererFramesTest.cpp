#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloUser.h"
#include "api/renderers/tests/RemoteRendererTestSupport.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <gtest/gtest.h>

extern "C"
{
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace remote_renderer_test;

const int64_t kInterval = 33333333;

/* A smooth I420 picture, so that two good scalers agree closely. */
std::vector<uint8_t> Picture(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> p(w * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * w + x] = static_cast<uint8_t>(128 + 90 * std::sin(x / 37.0) * std::cos(y / 29.0));
    for (uint32_t i = w * h; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(100 + (i % (w / 2)) / 8);
    return p;
}

ZelVideoFrame Frame(uint32_t w, uint32_t h, int64_t elapsed)
{
    std::vector<uint8_t> pixels = Picture(w, h);
    ZelVideoFrame frame;
    EXPECT_NE(ZelVideoFrameConstruct(&frame, ZelVideoFormatCode("I420"), w, h, pixels.data(), pixels.size(), nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    if (elapsed != INT64_MAX)
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, elapsed, elapsed);
    return frame;
}

/* What reached the local source. */
struct Received
{
    uint32_t width, height, format;
    std::vector<uint8_t> luma;
};
std::vector<Received> gReceived;

int32_t Receive(ZelLocalSource*, const ZelSharedPtr* frame)
{
    Received r{ZelVideoFrameGetWidth(frame), ZelVideoFrameGetHeight(frame), ZelVideoFrameGetFormat(frame), {}};
    const uint8_t* y = ZelVideoFrameGetPlaneData(frame, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, 0);
    for (uint32_t row = 0; row < r.height; ++row)
        r.luma.insert(r.luma.end(), y + row * pitch, y + row * pitch + r.width);
    gReceived.push_back(r);
    return 0;
}

ZelEncoderConfiguration Configuration(std::initializer_list<uint32_t> bits, uint32_t w = 640, uint32_t h = 480,
                                           int64_t interval = kInterval)
{
    ZelEncoderConfiguration c;
    EXPECT_NE(ZelEncoderConfigurationConstruct(&c, ZelAllocatorGetDefault()), nullptr);
    c.width = w;
    c.height = h;
    c.frameInterval = interval;
    c.encoderThreads = 3;
    c.minBitrate = 150000;
    for (uint32_t b : bits)
        ZelBitVectorSet(&c.presence, b);
    return c;
}

/* A real encoder plug-in of the named medium. */
struct PlugIn
{
    const ZelMediaEncoderOps* ops;
    ZelSharedPtr medium{};
    ZelMediaEncoder* object = nullptr;
    PlugIn(const ZelMediaEncoderOps* table, const char* name) : ops(table)
    {
        ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, ZelAllocatorGetDefault());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
        object = ops->Construct(nullptr, &medium, nullptr, nullptr, ZelAllocatorGetDefault());
    }
    ~PlugIn()
    {
        if (object != nullptr)
        {
            if (ops->Stop != nullptr)
                ops->Stop(object);
            ZelMediaEncoderRelease(object);
        }
        ZelSharedPtrDestruct(&medium);
    }
};

class RemoteRendererFramesTest : public QuiloRemoteRendererTest
{
protected:
    QuiloRemoteRendererStream stream{};
    QuiloRemoteRendererStreamImpl* impl = nullptr;
    void SetUp() override
    {
        QuiloRemoteRendererTest::SetUp();
        gReceived.clear();
    }
    void Build(uint32_t type = ZEL_SOURCETYPE_InteractiveVideo)
    {
        ASSERT_NE(Stream(&stream, type == ZEL_SOURCETYPE_NoninteractiveVideo ? "share" : "cam", type), nullptr);
        impl = QuiloRemoteRendererStreamGetImpl_(&stream);
        impl->frameSink = Receive;
    }
    void TearDown() override
    {
        if (impl != nullptr)
            QuiloRemoteRendererStreamDestruct(&stream);
        QuiloRemoteRendererTest::TearDown();
    }
    /* Whether the frame reached the local source. */
    bool Send(uint32_t w, uint32_t h, int64_t t)
    {
        ZelVideoFrame f = Frame(w, h, t);
        const size_t before = gReceived.size();
        QuiloRemoteRendererStreamSendFrame(&stream, &f);
        ZelVideoFrameDestruct(&f);
        return gReceived.size() > before;
    }
    void Configure(std::initializer_list<uint32_t> bits, void* encoder = nullptr, uint32_t w = 640, uint32_t h = 480)
    {
        ZelEncoderConfiguration c = Configuration(bits, w, h);
        QuiloRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, encoder);
        ZelVideoEncoderConfigurationDestruct(&c);
    }
};

/* Frames are refused for their size until the first configuration, then for coming early; the time of
   a refused-for-size frame still counts, that of an early one does not. */
TEST_F(RemoteRendererFramesTest, TheIntervalAndSizeDecideWhatPasses)
{
    Build();
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    const int64_t T = 5000000000LL;
    EXPECT_FALSE(Send(320, 240, T));
    EXPECT_FALSE(Send(320, 240, T + 1000));
    EXPECT_EQ(impl->framesDropped.load(), 2u);
    EXPECT_EQ(impl->lastFrameTime.load(), T + 1000);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QuiloRemoteRendererStreamSendFrame cam could not send, "
                                                        "overconstrained size",
                                                        "QuiloRemoteRendererStreamSendFrame cam could not send, "
                                                        "overconstrained size"}));
    Configure({ZEL_ENCODERCONFIG_BIT_Size});
    struct Case
    {
        int64_t t;
        bool passes;
        int64_t lastAfter;
    };
    const int64_t U = T + 1000;
    const Case cases[] = {
        {U + 30833332, false, U},              /* 2.5 ms early and 1 ns more */
        {U + 30833333, true, U + 30833333},    /* exactly 2.5 ms early */
        {INT64_MAX, true, INT64_MAX},          /* no time after a time: passes, no overflow */
        {INT64_MAX, true, INT64_MAX},          /* and again */
        {U + 40000000, true, U + 40000000},    /* after a frame without time */
        {U + 40000001, false, U + 40000000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(Send(320, 240, c.t), c.passes);
        EXPECT_EQ(impl->lastFrameTime.load(), c.lastAfter);
    }
    EXPECT_EQ(impl->framesDropped.load(), 4u);
    ASSERT_EQ(gReceived.size(), 4u);
    /* A smaller frame goes out as it came. */
    EXPECT_EQ(gReceived[0].width, 320u);
    EXPECT_EQ(gReceived[0].height, 240u);
    EXPECT_EQ(impl->lastWidth.load(), 320u);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

/* A larger picture is cropped at its sides to the allowed shape and scaled to exactly that size. */
TEST_F(RemoteRendererFramesTest, ALargerFrameIsCroppedAndScaledToTheAllowedSize)
{
    Build();
    Configure({ZEL_ENCODERCONFIG_BIT_Size});
    ASSERT_TRUE(Send(1280, 720, 0));
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].width, 640u);
    EXPECT_EQ(gReceived[0].height, 480u);
    EXPECT_EQ(gReceived[0].format, ZelVideoFormatCode("I420"));
    /* libswscale on the centre 960x720 of the same picture. */
    const std::vector<uint8_t> picture = Picture(1280, 720);
    SwsContext* sws = sws_getContext(960, 720, AV_PIX_FMT_GRAY8, 640, 480, AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    std::vector<uint8_t> reference(640 * 480);
    const uint8_t* src[1] = {picture.data() + 160};
    const int srcStride[1] = {1280};
    uint8_t* dst[1] = {reference.data()};
    const int dstStride[1] = {640};
    sws_scale(sws, src, srcStride, 0, 720, dst, dstStride);
    sws_freeContext(sws);
    EXPECT_GE(Psnr(gReceived[0].luma, reference), 35.0);
}

/* A disabled renderer hands nothing on and counts nothing. */
TEST_F(RemoteRendererFramesTest, ADisabledRendererHandsOnAndCountsNothing)
{
    Build();
    Configure({ZEL_ENCODERCONFIG_BIT_Size});
    QuiloRemoteRendererDisable(&renderer);
    EXPECT_FALSE(Send(320, 240, 0));
    EXPECT_FALSE(Send(1280, 720, kInterval));
    EXPECT_TRUE(gReceived.empty());
    EXPECT_EQ(impl->framesDropped.load(), 0u);
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

/* What a configuration applies, by its bits, to a real H.264 encoder. */
TEST_F(RemoteRendererFramesTest, AConfigurationAppliesWhatItsBitsSayToTheEncoder)
{
    Build();
    PlugIn h264(ZelH264SvcEncoderPlugInGetOps(), "H264");
    ASSERT_NE(h264.object, nullptr);
    struct Case
    {
        const char* what;
        std::initializer_list<uint32_t> bits;
        uint32_t height;
        std::vector<std::string> stream; /* the stream's lines */
        size_t encoderLines;             /* the plug-in's "Set ..." lines */
    };
    const Case cases[] = {
        {"height 0 stops everything",
         {0, 1, 2, 3, 4},
         0,
         {"QuiloRemoteRendererStreamUpdateEncoderConfiguration cam over constrainted width: 640, height: 0, "
          "framerate: 30"},
         0},
        {"bit 3 alone passes the test and applies nothing", {3}, 480, {}, 0},
        {"no bit", {}, 480, {"QuiloRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode"}, 0},
        {"threads and minimum rate",
         {2, 4},
         480,
         {"QuiloRemoteRendererStreamUpdateEncoderConfiguration cam setting H264 encoder threads to 3"},
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
        ZelLogCapture codec(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        Configure(c.bits, h264.object, 640, c.height);
        EXPECT_EQ(Matching(log.Messages(), "QuiloRemoteRendererStreamUpdateEncoderConfiguration"), c.stream);
        EXPECT_EQ(Matching(codec.Messages(), "Set ").size(), c.encoderLines);
    }
    /* The size of the zero-height configuration stayed: nothing passes for its size. */
    Configure({0}, nullptr, 640, 0);
    EXPECT_EQ(QuiloRemoteRendererStreamGetHeight(&stream), 0u);
    EXPECT_FALSE(Send(320, 240, 0));
}

/* A window share is coded without spatial layers: its High scalability reaches the encoder as Low,
   while the saved configuration keeps High. */
TEST_F(RemoteRendererFramesTest, AWindowShareReachesTheEncoderWithLowScalability)
{
    Build(ZEL_SOURCETYPE_NoninteractiveVideo);
    PlugIn h264(ZelH264SvcEncoderPlugInGetOps(), "H264");
    ASSERT_NE(h264.object, nullptr);
    ZelEncoderConfiguration c = Configuration({1});
    ZelVideoOperatingModeSetComplexity(&c.operatingMode, 2);
    ZelVideoOperatingModeSetBitrate(&c.operatingMode, 1);
    ZelVideoOperatingModeSetScalability(&c.operatingMode, 2);
    ZelVideoOperatingModeSetFramerate(&c.operatingMode, 0);
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelLogCapture codec(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    QuiloRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, h264.object);
    EXPECT_EQ(Matching(log.Messages(), "QuiloRemoteRendererStreamUpdateEncoderConfiguration"),
              (std::vector<std::string>{"QuiloRemoteRendererStreamUpdateEncoderConfiguration share setting H264 "
                                        "operating mode (s,c,b,f):(2,2,1,0)"}));
    const std::vector<std::string> set = Matching(codec.Messages(), "Set operating mode");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find("to (0, 2, 1)"), std::string::npos) << set[0];
    EXPECT_EQ(*ZelVideoOperatingModeGetScalability(&c.operatingMode), 2u);
    EXPECT_EQ(*ZelVideoOperatingModeGetScalability(&impl->configuration.operatingMode), 2u);
    ZelVideoEncoderConfigurationDestruct(&c);
}

/* A configuration before the encoder exists takes its size at once and its settings when the encoder
   is created; an encoder created before any configuration gets nothing. */
TEST_F(RemoteRendererFramesTest, SettingsWaitForTheEncoder)
{
    Build();
    PlugIn h264(ZelH264SvcEncoderPlugInGetOps(), "H264");
    ASSERT_NE(h264.object, nullptr);
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO});
    ZelLogCapture codec(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    QuiloRemoteRendererStreamOnEncoderCreated(&stream, h264.object);
    EXPECT_TRUE(log.Messages().empty());
    Configure({0, 2});
    EXPECT_EQ(QuiloRemoteRendererStreamGetWidth(&stream), 640u);
    EXPECT_EQ(QuiloRemoteRendererStreamGetFrameInterval(&stream), kInterval);
    EXPECT_EQ(log.Messages().back(), "QuiloRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder");
    EXPECT_TRUE(Matching(codec.Messages(), "Set max threads").empty());
    QuiloRemoteRendererStreamOnEncoderCreated(&stream, h264.object);
    EXPECT_EQ(Matching(log.Messages(), "QuiloRemoteRendererStreamOnEncoderCreated").size(), 1u);
    const std::vector<std::string> set = Matching(codec.Messages(), "Set max threads");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].rfind("Set max threads to 3", 0), 0u) << set[0];
}

/* The user's encoder-created slot finds the stream through the sender of its source, so the settings
   that came before the encoder reach it; an audio or unknown source's encoder is not the stream's. */
TEST_F(RemoteRendererFramesTest, TheEncoderCreatedSlotHandsTheEncoderToTheStream)
{
    Build();
    PlugIn h264(ZelH264SvcEncoderPlugInGetOps(), "H264");
    ASSERT_NE(h264.object, nullptr);
    auto sender = std::make_unique<ZelClientSender>();
    sender->sourceOwner = ZelLocalSourceGetDeviceData(&impl->source);
    h264.object->owner = sender.get();
    Configure({0, 2});
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelLogCapture codec(ZelH264SvcEncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelSource source{};
    for (int32_t type : {ZEL_SOURCETYPE_InteractiveOther, ZEL_SOURCETYPE_InteractiveVideo})
    {
        source.type = type;
        QuiloUserOnEncoderCreated(nullptr, &source, h264.object, nullptr);
    }
    h264.object->owner = nullptr;
    EXPECT_EQ(Matching(log.Messages(), "QuiloUserOnEncoderCreated").size(), 1u);
    const std::vector<std::string> set = Matching(codec.Messages(), "Set max threads");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].rfind("Set max threads to 3", 0), 0u) << set[0];
}

/* VP8 takes the thread count and nothing else. */
TEST_F(RemoteRendererFramesTest, Vp8TakesThreadsOnly)
{
    Build();
    PlugIn vp8(ZelVp8EncoderPlugInGetOps(), "VP8");
    ASSERT_NE(vp8.object, nullptr);
    ZelVp8EncoderPlugInState before, after;
    ZelVp8EncoderPlugInGetState(vp8.object, &before);
    Configure({1, 4}, vp8.object);
    ZelVp8EncoderPlugInGetState(vp8.object, &after);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.targetBitrate, before.targetBitrate);
    Configure({1, 2, 4}, vp8.object);
    ZelVp8EncoderPlugInGetState(vp8.object, &after);
    EXPECT_EQ(after.threads, 3u);
}

/* The device's frame thread and the resource manager's configurations meet on the stream: every frame
   is either handed on or counted. */
TEST_F(RemoteRendererFramesTest, FramesAndConfigurationsFromTwoThreads)
{
    Build();
    std::atomic<bool> done{false};
    std::thread configure([&] {
        for (int i = 0; !done.load(); ++i)
        {
            ZelEncoderConfiguration c = Configuration({0, 2}, i % 2 ? 320 : 640, i % 3 ? 240 : 0, 1000);
            QuiloRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
            ZelVideoEncoderConfigurationDestruct(&c);
        }
    });
    const int frames = 60;
    int handed = 0;
    for (int i = 0; i < frames; ++i)
        handed += Send(i % 2 ? 640 : 320, 240, int64_t(i) * 1000000) ? 1 : 0;
    done.store(true);
    configure.join();
    EXPECT_EQ(handed + (int)impl->framesDropped.load(), frames);
    EXPECT_EQ((int)gReceived.size(), handed);
}

} // namespace QUILO_UNITY_ID
} // namespace
