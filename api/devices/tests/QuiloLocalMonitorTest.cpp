#include "api/devices/QuiloLocalMonitor.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDesktopCapturer.h"
#include "devices/ZelDeviceManager.h"
#include "devices/ZelWindowCapturer.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* The source record's fields the tests read; ok is CollectStats's answer. */
struct Collected
{
    bool ok;
    uint32_t width, height, frames;
    uint64_t interval;
    std::string name;
};

Collected Collect(const QuiloLocalMonitor* monitor)
{
    QuiloLocalVideoSourceStats record;
    QuiloLocalVideoSourceStatsConstruct(&record, ZelAllocatorGetDefault());
    Collected c{QuiloLocalMonitorCollectStats(monitor, &record) != 0,
                record.width,
                record.height,
                record.totalFrames,
                record.frameIntervalSet,
                ZelStringCStr(&record.name)};
    QuiloLocalVideoSourceStatsDestruct(&record);
    return c;
}

void MakeFrame(ZelVideoFrame* frame, uint32_t width, uint32_t height, double scale = 0.0)
{
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(frame, ZelVideoFormatCode("BGRA"), width, height, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    uint8_t* data = ZelVideoFrameGetPlaneData(frame, 0);
    for (size_t i = 0; i < ZelVideoFrameGetPlaneSize(frame, 0); ++i)
        data[i] = (uint8_t)(i * 13);
    if (scale != 0.0)
    {
        ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
        ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorX", scale, ZEL_FALSE);
        ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorY", scale, ZEL_FALSE);
    }
}

/* The capturer's thread finds no display here, so frames come only from the test. */
class LocalMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = getenv("DISPLAY");
        savedDisplay = display != NULL ? display : "";
        hadDisplay = display != NULL;
        setenv("DISPLAY", ":quilo-no-display", 1);
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        QuiloFakeStreamsClear();
        ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
        QuiloFakeEndpointSetNameOf(&endpoint, [](const ZelSharedPtr* device)
                                   { return std::string(ZelStringCStr(QuiloLocalMonitorGetName(device))); });
        QuiloFakeRendererConstruct(&remote, "remote");
        QuiloFakeRendererConstruct(&local, "local");
        ZelScreenConstructDefault(&screen, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&screen.id, "screen-0");
        ZelStringAssignCStr(&screen.name, "Main");
        screen.position = {0, 0, 1920, 1080};
        screen.workArea = {0, 0, 1920, 1040};
        ASSERT_NE(nullptr, QuiloLocalMonitorConstruct(&monitor, &endpoint, &screen, ZelAllocatorGetDefault()));
    }
    void TearDown() override
    {
        QuiloLocalMonitorDestruct(&monitor);
        ZelScreenDestruct(&screen);
        ZelSharedPtrDestruct(&local);
        ZelSharedPtrDestruct(&remote);
        QuiloFakeEndpointRunJobs(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    void Feed(uint32_t width, uint32_t height, double scale = 0.0)
    {
        ZelVideoFrame frame;
        MakeFrame(&frame, width, height, scale);
        QuiloLocalMonitorCallbackFromZelDesktopCapturer(NULL, &frame,
                                                        const_cast<ZelWeakPtr*>(QuiloLocalMonitorGetSelfWeak_(&monitor)));
        ZelVideoFrameDestruct(&frame);
    }

    std::string savedDisplay;
    bool hadDisplay = false;
    QuiloEndpoint endpoint;
    ZelSharedPtr remote, local;
    ZelScreen screen;
    QuiloLocalMonitor monitor;
};

TEST_F(LocalMonitorTest, RemoteRendererGetsDefaultConstraintsAndStartsCapture)
{
    QuiloLocalVideoSourceStats record;
    QuiloLocalVideoSourceStatsConstruct(&record, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloLocalMonitorGetStats(&monitor, &record)) << "not started yet";
    QuiloLocalVideoSourceStatsDestruct(&record);
    {
        ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
        QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote);
        /* The attach line comes first, then the constraints the stream is built with. */
        const std::vector<std::string> lines = log.Messages();
        auto at = [&lines](const char* text)
        {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos)
                    return (long)i;
            return -1L;
        };
        const long attach = at("QuiloLocalMonitorAddToRemoteRenderer Main > ");
        const long defaults =
            at("QuiloLocalMonitorAddToRemoteRenderer Main default constraints: 1920 X 1080");
        ASSERT_GE(attach, 0);
        ASSERT_GE(defaults, 0);
        EXPECT_LT(attach, defaults);
    }
    auto streams = QuiloFakeStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].sourceKind, 3u);
    EXPECT_TRUE(streams[0].enabled);
    ASSERT_EQ(streams[0].constraintCapabilities.size(), 1u);
    EXPECT_EQ(streams[0].constraintCapabilities[0], "1920x1080 5000000000-333333333");
    QuiloFakeEndpointRunJobs(&endpoint);
    /* No stream asks for an interval: the monitor captures at 3 frames per second. */
    const Collected started = Collect(&monitor);
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(started.interval, 333333333u);
    EXPECT_EQ(started.name, "Main");
    QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), (std::vector<std::string>{"2 2 Main", "2 3 Main"}));
}

/* The monitor captures at its own interval whatever the preview's tile asks, so a layout change of the
   preview renderer is no reason to reconfigure. */
TEST_F(LocalMonitorTest, PreviewLayoutChangesDoNotReconfigure)
{
    EXPECT_NE(0u, QuiloLocalMonitorAddToLocalRenderer(&monitor, &local));
    EXPECT_EQ(1u, QuiloFakeEndpointRunJobs(&endpoint));
    QuiloFakeRendererChangeStream(&local);
    EXPECT_EQ(0u, QuiloFakeEndpointPendingJobs(&endpoint));
    EXPECT_TRUE(QuiloLocalMonitorRemoveFromLocalRenderer(&monitor, &local));
    EXPECT_EQ(1u, QuiloFakeEndpointRunJobs(&endpoint));
}

/* Bounds leave the sizes to the resource manager: an empty list of exact sizes would give it none to send. */
TEST_F(LocalMonitorTest, BoundsLimitTheSizeWithoutNamingExactSizes)
{
    QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote);
    ASSERT_TRUE(QuiloLocalMonitorSetBoundsConstraints(&monitor, 5000000000, 100000000, 1280, 160, 720, 90));
    const QuiloFakeStream stream = QuiloFakeStreams().at(0);
    EXPECT_EQ(stream.constraintCapabilityCounts, (std::vector<int>{1, -1}));
    EXPECT_EQ(stream.constraintMaxHeights.back(), 720u);
    QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
}

TEST_F(LocalMonitorTest, AnEncoderThatAsksNothingLeavesTheRateToTheOthers)
{
    ZelSharedPtr asking;
    QuiloFakeRendererConstruct(&asking, "asking");
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
    /* The only stream reads 0: three frames a second, with the warning. */
    QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    const Collected started = Collect(&monitor);
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(started.interval, 333333333u);
    EXPECT_EQ(started.name, "Main");
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"encodeFrameInterval is not set on any of the remote renderer streams"}));
    /* A second stream asking for 10 frames a second is served although the first still reads 0. */
    QuiloFakeRendererSetStreamSize(&asking, 0, 0, 100000000);
    QuiloLocalMonitorAddToRemoteRenderer(&monitor, &asking);
    QuiloFakeEndpointRunJobs(&endpoint);
    const Collected asked = Collect(&monitor);
    ASSERT_TRUE(asked.ok);
    EXPECT_EQ(asked.interval, 100000000u);
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), (std::vector<std::string>{"2 2 Main", "2 13 Main"}));
    QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &asking);
    QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&asking);
}

TEST_F(LocalMonitorTest, FramesCountInScreenUnitsAndRepublishOnlyWhenBothSidesChange)
{
    QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    Feed(2880, 1620, 1.5);
    const Collected first = Collect(&monitor);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    Feed(1920, 1200);
    Feed(1280, 720);
    EXPECT_EQ(Collect(&monitor).frames, 3u);
    /* The source record: the last frame's size, the started interval, the frames; no format. */
    QuiloLocalVideoSourceStats record;
    QuiloLocalVideoSourceStatsConstruct(&record, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloLocalMonitorGetStats(&monitor, &record));
    EXPECT_EQ(record.width, 1280u);
    EXPECT_EQ(record.height, 720u);
    EXPECT_EQ(record.frameIntervalSet, 333333333u);
    EXPECT_EQ(record.frameIntervalMeasured, 0u);
    EXPECT_EQ(record.totalFrames, 3u);
    EXPECT_EQ(record.format, QUILO_MEDIAFORMAT_NULL);
    EXPECT_NE(ZelStringLength(&record.name), 0u);
    QuiloLocalVideoSourceStatsDestruct(&record);
    auto streams = QuiloFakeStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames.size(), 3u);
    /* Built, the first frame (both sides new), the height-only change (none), then 1280 x 720. */
    EXPECT_EQ(streams[0].constraintCapabilities,
              (std::vector<std::string>{"1920x1080 5000000000-333333333", "1920x1080 5000000000-333333333",
                                        "1280x720 5000000000-333333333"}));
    /* An application's constraints stop the frame path from republishing defaults. */
    ASSERT_TRUE(QuiloLocalMonitorSetDiscrerteConstraints(&monitor, 5000000000, 100000000, 1280, 720, 2.0f));
    Feed(1920, 1080);
    streams = QuiloFakeStreams();
    EXPECT_EQ(streams[0].constraintCapabilities.back(), "640x360 5000000000-100000000");
    ASSERT_TRUE(QuiloLocalMonitorClearConstraints(&monitor));
    streams = QuiloFakeStreams();
    EXPECT_EQ(streams[0].constraintCapabilities.back(), "1920x1080 5000000000-333333333");
}

/* Each setter tells what it was asked for; going back to the defaults says nothing of its own. */
TEST_F(LocalMonitorTest, ConstraintSettersLogTheirRequestButClearingLogsNothing)
{
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO});
    const std::string name = ZelStringCStr(QuiloLocalMonitorGetName(&monitor));
    ASSERT_TRUE(QuiloLocalMonitorSetFrameIntervalConstraints(&monitor, 1000000000, 100000000, 1.0f));
    ASSERT_TRUE(QuiloLocalMonitorSetDiscrerteConstraints(&monitor, 5000000000, 200000000, 1280, 720, 2.0f));
    ASSERT_TRUE(QuiloLocalMonitorClearConstraints(&monitor));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "QuiloLocalMonitorSetFrameIntervalConstraints " + name +
                      " : 1920 X 1080 : 1000000000-100000000 scaleFactor: 1.000000",
                  "QuiloLocalMonitorSetDiscrerteConstraints " + name +
                      " : 1280 X 720 : 5000000000-200000000 scaleFactor: 2.000000"}));
}

TEST_F(LocalMonitorTest, PreviewOfTheRunningCaptureAndItsDataUri)
{
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    Feed(1920, 1080);
    EXPECT_EQ(QuiloLocalMonitorGetPreviewFrame(&monitor, 320, 240, &preview), 0u);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 320u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&preview), 180u);
    EXPECT_EQ(ZelVideoFrameGetFormat(&preview), ZelVideoFormatCode("BGRA"));
    ZelString uri;
    ZelStringConstructDefault(&uri, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloLocalMonitorGetPreviewFrameDataUri(&monitor, 320, 240, &uri), 0u);
    EXPECT_EQ(std::string(ZelStringCStr(&uri)).rfind("data:image/bmp;base64,Qk", 0), 0u);
    /* A screen that went away answers 2. */
    QuiloLocalMonitorDisableIfScreen(&monitor, &screen.id);
    EXPECT_EQ(QuiloLocalMonitorGetPreviewFrame(&monitor, 320, 240, &preview), 2u);
    EXPECT_EQ(QuiloLocalMonitorGetPreviewFrameDataUri(&monitor, 320, 240, &uri), 2u);
    ZelStringDestruct(&uri);
    ZelVideoFrameDestruct(&preview);
}

/* Removal answers whether the reconfiguration that follows it was queued: an endpoint that has gone
   leaves the stream removed but nothing to reconfigure on. */
TEST_F(LocalMonitorTest, RemovalFromARemoteRendererAnswersWhetherTheReconfigurationWasQueued)
{
    ASSERT_TRUE(QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote));
    EXPECT_TRUE(QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote));
    EXPECT_TRUE(QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote))
        << "no stream: still reconfigured";
    EXPECT_EQ(QuiloFakeEndpointRunJobs(&endpoint), 3u);

    QuiloEndpoint gone;
    ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&gone, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
    QuiloLocalMonitor orphan;
    ASSERT_NE(nullptr, QuiloLocalMonitorConstruct(&orphan, &gone, &screen, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloLocalMonitorAddToRemoteRenderer(&orphan, &remote));
    QuiloFakeEndpointRunJobs(&gone);
    ZelSharedPtrDestruct(&gone);
    EXPECT_FALSE(QuiloLocalMonitorRemoveFromRemoteRenderer(&orphan, &remote));
    const std::vector<QuiloFakeStream> streams = QuiloFakeStreams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_FALSE(streams[1].enabled) << "the stream goes although nothing is reconfigured";
    QuiloLocalMonitorDestruct(&orphan);
}

/* The monitor is given the share and reads its window itself; a share without a window of this
   machine leaves nothing out. */
TEST_F(LocalMonitorTest, PrecludedWindowIsTheSharesOwn)
{
    ZelWindowCapturer capturer, other;
    const uint32_t windowId = 0x2a00007, otherId = 5;
    ASSERT_NE(nullptr, ZelWindowCapturerConstruct(&capturer, &windowId, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelWindowCapturerConstruct(&other, &otherId, ZelAllocatorGetDefault()));
    QuiloLocalWindowShare share, otherShare, none{};
    ASSERT_NE(nullptr,
              QuiloLocalWindowShareConstruct(&share, &endpoint, &capturer, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr,
              QuiloLocalWindowShareConstruct(&otherShare, &endpoint, &other, ZelAllocatorGetDefault()));
    EXPECT_TRUE(QuiloLocalMonitorPrecludeWindow(&monitor, &share));
    EXPECT_FALSE(QuiloLocalMonitorPrecludeWindow(&monitor, &share)) << "that window is already left out";
    EXPECT_TRUE(QuiloLocalMonitorPrecludeWindow(&monitor, &otherShare));
    EXPECT_FALSE(QuiloLocalMonitorPrecludeWindow(&monitor, &none));
    EXPECT_FALSE(QuiloLocalMonitorPrecludeWindow(&monitor, NULL));
    QuiloLocalWindowShareDestruct(&otherShare);
    QuiloLocalWindowShareDestruct(&share);
    ZelWindowCapturerDestruct(&other);
    ZelWindowCapturerDestruct(&capturer);
}

/* The endpoint names a vanished screen by its id; only a match disables, and only once. */
TEST_F(LocalMonitorTest, ScreenIdDecidesWhetherTheMonitorIsDisabled)
{
    ZelString other;
    ZelStringConstructCStr(&other, "screen-1", ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloLocalMonitorIsScreen(&monitor, NULL));
    EXPECT_FALSE(QuiloLocalMonitorDisableIfScreen(&monitor, NULL));
    EXPECT_FALSE(QuiloLocalMonitorIsScreen(&monitor, &other));
    EXPECT_FALSE(QuiloLocalMonitorDisableIfScreen(&monitor, &other));
    EXPECT_TRUE(QuiloLocalMonitorIsScreen(&monitor, &screen.id));
    EXPECT_TRUE(QuiloLocalMonitorDisableIfScreen(&monitor, &screen.id));
    EXPECT_FALSE(QuiloLocalMonitorIsScreen(&monitor, &screen.id));
    EXPECT_FALSE(QuiloLocalMonitorDisableIfScreen(&monitor, &screen.id));
    ZelStringDestruct(&other);
}

TEST_F(LocalMonitorTest, PreviewWithoutAnyFrameGivesUpWithTwo)
{
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloLocalMonitorGetPreviewFrame(&monitor, 320, 240, &preview), 2u);
    ZelVideoFrameDestruct(&preview);
}

TEST_F(LocalMonitorTest, AsynchronousPreviewReportsThroughTheExecutor)
{
    static uint32_t gResult;
    static int gCalls;
    gResult = 99;
    gCalls = 0;
    QuiloLocalMonitorDisableIfScreen(&monitor, &screen.id);
    ASSERT_TRUE(QuiloLocalMonitorGetPreviewFrameDataUriAsync(
        &monitor, 320, 240, [](const QuiloLocalMonitor*, const ZelString*, uint32_t result) {
            gResult = result;
            ++gCalls;
        }));
    EXPECT_EQ(gCalls, 0);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gResult, 2u);
    EXPECT_FALSE(QuiloLocalMonitorIsScreen(&monitor, &screen.id));
}

} // namespace QUILO_UNITY_ID
} // namespace
