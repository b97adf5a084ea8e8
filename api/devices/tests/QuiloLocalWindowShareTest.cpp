#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloLocalWindowShare.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

void MakeFrame(ZelVideoFrame* frame, uint32_t width, uint32_t height, double scale = 0.0)
{
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(frame, ZelVideoFormatCode("BGRA"), width, height, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    uint8_t* data = ZelVideoFrameGetPlaneData(frame, 0);
    for (size_t i = 0; i < ZelVideoFrameGetPlaneSize(frame, 0); ++i)
        data[i] = (uint8_t)(i * 7);
    if (scale != 0.0)
    {
        ZelProperties* properties = &ZelMediaFrameGetImpl(frame)->properties;
        ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorX", scale, ZEL_FALSE);
        ZelPropertiesAddFloat64CStr(properties, "screenScaleFactorY", scale, ZEL_FALSE);
    }
}

/* What the application's side of a virtual share saw and answers. */
struct VirtualApp
{
    std::vector<std::string> calls; /* "start 3 1 1", "reconfigure 10 0 1", "stop" */
    bool startFails = false;
    bool previewAnswers = true;
    QuiloLocalWindowShareState previewState = QUILO_LOCALWINDOWSHARESTATE_Ok;
    uint32_t previewWidth = 1920, previewHeight = 1080;

    static std::string Start_(const char* what, ZelBool cursor, ZelBool redact, int64_t interval)
    {
        return std::string(what) + " " + std::to_string(1000000000 / interval) + " " + std::to_string(cursor ? 1 : 0) +
               " " + std::to_string(redact ? 1 : 0);
    }
    static VirtualApp* Of(void* data) { return static_cast<VirtualApp*>(data); }
    static QuiloLocalWindowShareVirtualCallbacks Callbacks(VirtualApp* app)
    {
        QuiloLocalWindowShareVirtualCallbacks c{};
        c.start = [](const QuiloLocalWindowShare*, ZelBool cursor, ZelBool redact, int64_t interval, uint32_t,
                     void* data) -> ZelBool
        {
            Of(data)->calls.push_back(Start_("start", cursor, redact, interval));
            return !Of(data)->startFails;
        };
        c.reconfigure = [](const QuiloLocalWindowShare*, ZelBool cursor, ZelBool redact, int64_t interval, uint32_t,
                           void* data) -> ZelBool
        {
            Of(data)->calls.push_back(Start_("reconfigure", cursor, redact, interval));
            return !Of(data)->startFails;
        };
        c.stop = [](const QuiloLocalWindowShare*, void* data) { Of(data)->calls.push_back("stop"); };
        c.getPreviewFrame = [](const QuiloLocalWindowShare* share, QuiloLocalWindowShareState* state,
                               ZelVideoFrame* frame) -> ZelBool
        {
            VirtualApp* self = static_cast<VirtualApp*>(QuiloLocalWindowShareGetUserData(share));
            if (!self->previewAnswers)
                return ZEL_FALSE;
            ZelVideoFrame made;
            MakeFrame(&made, self->previewWidth, self->previewHeight);
            ZelVideoFrameAssign(frame, &made);
            ZelVideoFrameDestruct(&made);
            *state = self->previewState;
            return ZEL_TRUE;
        };
        c.getName = [](const QuiloLocalWindowShare*, ZelString* name) -> ZelBool
        {
            ZelStringAssignCStr(name, "Editor - notes.txt");
            return ZEL_TRUE;
        };
        c.userData = app;
        return c;
    }
};

/* The capturer's thread finds no display here: capturer-based shares see only the test's frames. */
class LocalWindowShareTest : public ::testing::Test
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
                                   { return std::string(ZelStringCStr(QuiloLocalWindowShareGetId(device))); });
        QuiloFakeRendererConstruct(&remote, "remote");
        QuiloFakeRendererConstruct(&remote2, "remote2");
        QuiloFakeRendererConstruct(&local, "local");
        const QuiloLocalWindowShareVirtualCallbacks callbacks = VirtualApp::Callbacks(&app);
        ASSERT_NE(nullptr, QuiloLocalWindowShareConstructVirtual(&share, &endpoint, "v1", NULL, "Editor", 4242,
                                                                 &callbacks, ZelAllocatorGetDefault()));
        QuiloLocalWindowShareSetUserData(&share, &app);
    }
    void TearDown() override
    {
        QuiloLocalWindowShareDestruct(&share);
        ZelSharedPtrDestruct(&local);
        ZelSharedPtrDestruct(&remote2);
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
    void Feed(QuiloLocalWindowShareState state, uint32_t width, uint32_t height, double scale = 0.0)
    {
        ZelVideoFrame frame;
        MakeFrame(&frame, width, height, scale);
        QuiloLocalWindowShareCallbackFrame(&share, state, &frame);
        ZelVideoFrameDestruct(&frame);
    }
    std::vector<std::string> Capabilities(size_t stream)
    {
        return QuiloFakeStreams().at(stream).constraintCapabilities;
    }

    std::string savedDisplay;
    bool hadDisplay = false;
    QuiloEndpoint endpoint;
    ZelSharedPtr remote, remote2, local;
    VirtualApp app;
    QuiloLocalWindowShare share;
};

TEST_F(LocalWindowShareTest, VirtualShareStartsRestartsOnRateAndOptionChangesAndStops)
{
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetId(&share)), "v1");
    EXPECT_FALSE(QuiloLocalWindowShareIsNameSet(&share));
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetName(&share)), "Editor - notes.txt");
    EXPECT_TRUE(QuiloLocalWindowShareIsNameSet(&share));
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetApplicationName(&share)), "Editor");
    EXPECT_TRUE(QuiloLocalWindowShareIsApplicationNameSet(&share));
    EXPECT_EQ(QuiloLocalWindowShareGetProcessId(&share), 4242u);
    EXPECT_EQ(QuiloLocalWindowShareGetWindowHandle(&share), 0u);

    /* A preview tile alone: the share's own 3 frames per second. */
    EXPECT_EQ(7u, QuiloLocalWindowShareAddToLocalRenderer(&share, &local));
    QuiloFakeEndpointRunJobs(&endpoint);
    {
        ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
        /* A remote renderer whose encoder asks for 0 keeps 333,333,333: nothing restarts. */
        EXPECT_TRUE(QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote));
        const size_t first = log.Messages().size();
        /* Already sending there: still a success, and only a reconfigure. */
        EXPECT_TRUE(QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote));
        /* The attach line, then the constraints the new stream is built with; none for the second add. */
        const std::vector<std::string> lines = log.Messages();
        std::vector<std::string> adds;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("QuiloLocalWindowShareAddToRemoteRenderer ", 0) == 0)
                adds.push_back(std::string(i < first ? "first " : "second ") +
                               (lines[i].find(" default constraints: ") != std::string::npos ? "constraints"
                                : lines[i].find("v1 > ") != std::string::npos                ? "attach"
                                                                                             : lines[i]));
        EXPECT_EQ(adds, (std::vector<std::string>{"first attach", "first constraints"}))
            << ::testing::PrintToString(lines);
    }
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(QuiloFakeStreams().size(), 2u);
    /* The smallest encode interval among the remote renderers wins. */
    QuiloFakeRendererSetStreamSize(&remote, 0, 0, 200000000);
    QuiloFakeRendererSetStreamSize(&remote2, 0, 0, 100000000);
    QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote2);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(QuiloLocalWindowShareSetCursorVisibility(&share, ZEL_FALSE));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(QuiloLocalWindowShareRemoveFromRemoteRenderer(&share, &remote2));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(QuiloLocalWindowShareRemoveFromRemoteRenderer(&share, &remote));
    QuiloLocalWindowShareRemoveFromLocalRenderer(&share, &local);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"start 3 1 1", "reconfigure 10 1 1", "reconfigure 10 0 1",
                                                   "reconfigure 5 0 1", "stop"}));
    EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint),
              (std::vector<std::string>{"3 2 v1", "3 13 v1", "3 13 v1", "3 13 v1", "3 3 v1"}));
}

/* The position lines name the window, not the share's id; a renderer without a stream is refused. */
TEST_F(LocalWindowShareTest, PositionInALocalRendererNamesTheWindow)
{
    QuiloLocalWindowShareGetName(&share);
    QuiloLocalWindowShareAddToLocalRenderer(&share, &local);
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    QuiloLocalWindowShareSetPositionInLocalRenderer(&share, &local, 0, 0, 320, 180, 33333333);
    EXPECT_FALSE(QuiloLocalWindowShareSetPositionInLocalRenderer(&share, &remote, 0, 0, 320, 180, 33333333));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "QuiloLocalWindowShareSetPositionInLocalRenderer Editor - notes.txt > local",
                  "QuiloLocalWindowShareSetPositionInLocalRenderer Unable to find stream for Editor - "
                  "notes.txt > remote"}));
    QuiloLocalWindowShareRemoveFromLocalRenderer(&share, &local);
    QuiloFakeEndpointRunJobs(&endpoint);
}

TEST_F(LocalWindowShareTest, FailedStartReportsConfigureErrorAndStaysStopped)
{
    app.startFails = true;
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_ERROR});
    QuiloLocalWindowShareAddToLocalRenderer(&share, &local);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), (std::vector<std::string>{"3 14 v1"}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QuiloLocalWindowShare v1 failed to start with framerate: 3"}));
    QuiloLocalVideoSourceStats stats;
    QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloLocalWindowShareGetStats(&share, &stats));
    /* The next reconfigure tries again from the stopped state. */
    app.startFails = false;
    QuiloFakeRendererChangeStream(&local);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"start 3 1 1", "start 3 1 1"}));
    EXPECT_TRUE(QuiloLocalWindowShareGetStats(&share, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), "v1");
    EXPECT_EQ(stats.frameIntervalSet, 333333333u);
    ASSERT_EQ(stats.localRendererStreams.end - stats.localRendererStreams.begin, 1);
    QuiloLocalVideoSourceStatsDestruct(&stats);
}

TEST_F(LocalWindowShareTest, DefaultConstraintsFollowTheLogicalSizeUntilTheApplicationSetsSome)
{
    QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    struct Step
    {
        uint32_t width, height;
        double scale;
        const char* published; /* nullptr: nothing new */
    };
    const Step steps[] = {
        {1280, 720, 0.0, "1280x720 5000000000-333333333"},
        {1280, 720, 0.0, nullptr},
        {1281, 720, 0.0, "1281x720 5000000000-333333333"},   /* one logical pixel */
        {1281, 721, 0.0, "1281x721 5000000000-333333333"},   /* the height alone */
        {2562, 1442, 2.0, nullptr},                          /* the same logical size */
        {2560, 1440, 2.0, "1280x720 5000000000-333333333"},
    };
    std::vector<std::string> expected = Capabilities(0);
    /* A virtual share has no window to measure when a remote renderer comes. */
    ASSERT_EQ(expected, (std::vector<std::string>{"0x0 5000000000-333333333"}));
    for (const Step& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Feed(QUILO_LOCALWINDOWSHARESTATE_Ok, s.width, s.height, s.scale);
        if (s.published != nullptr)
            expected.push_back(s.published);
        EXPECT_EQ(Capabilities(0), expected);
    }
    EXPECT_EQ(QuiloFakeStreams()[0].frames.size(), std::size(steps));

    /* The application's constraints hold through later size changes. */
    ASSERT_TRUE(QuiloLocalWindowShareSetDiscrerteConstraints(&share, 5000000000, 100000000, 1280, 720, 2.0f));
    expected.push_back("640x360 5000000000-100000000");
    Feed(QUILO_LOCALWINDOWSHARESTATE_Ok, 1920, 1080);
    EXPECT_EQ(Capabilities(0), expected);
    /* The frame interval setter keeps the scale factor; the scale factor setter publishes the old one. */
    ASSERT_TRUE(QuiloLocalWindowShareSetFrameInterval(&share, 250000000));
    expected.push_back("960x540 5000000000-250000000");
    ASSERT_TRUE(QuiloLocalWindowShareSetScaleFactor(&share, 1.0f));
    expected.push_back("960x540 5000000000-250000000");
    QuiloLocalWindowShareClearConstraints(&share);
    expected.push_back("1920x1080 5000000000-333333333");
    EXPECT_EQ(Capabilities(0), expected);
    Feed(QUILO_LOCALWINDOWSHARESTATE_Ok, 800, 600);
    EXPECT_EQ(Capabilities(0), expected);
    EXPECT_FALSE(QuiloLocalWindowShareSetScaleFactor(&share, 0.0f));
    EXPECT_FALSE(QuiloLocalWindowShareSetFrameInterval(&share, 0));
}

/* Bounds leave the sizes to the resource manager: an empty list of exact sizes would give it none to send. */
TEST_F(LocalWindowShareTest, BoundsLimitTheSizeWithoutNamingExactSizes)
{
    QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(QuiloLocalWindowShareSetBoundsConstraints(&share, 5000000000, 100000000, 1280, 160, 720, 90));
    const QuiloFakeStream stream = QuiloFakeStreams().at(0);
    ASSERT_EQ(stream.constraintCapabilityCounts.size(), 2u);
    EXPECT_EQ(stream.constraintCapabilityCounts[0], 1) << "the default record names the window's size";
    EXPECT_EQ(stream.constraintCapabilityCounts[1], -1);
    EXPECT_EQ(stream.constraintMaxHeights.back(), 720u);
    /* Frames still go out after the bounds. */
    Feed(QUILO_LOCALWINDOWSHARESTATE_Ok, 1280, 720);
    EXPECT_EQ(QuiloFakeStreams().at(0).frames.size(), 1u);
}

TEST_F(LocalWindowShareTest, OnlyLocalRenderersMakeConstraintChangesReconfigure)
{
    QuiloLocalWindowShareAddToLocalRenderer(&share, &local);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(QuiloLocalWindowShareSetFrameInterval(&share, 100000000));
    EXPECT_EQ(QuiloFakeEndpointPendingJobs(&endpoint), 1u);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"start 3 1 1", "reconfigure 10 1 1"}));
}

TEST_F(LocalWindowShareTest, StateChangesRaiseSuspendAndUnsuspendOnTheExecutorOnly)
{
    QuiloLocalWindowShareAddToRemoteRenderer(&share, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    const std::vector<std::string> started = QuiloFakeEndpointEvents(&endpoint);
    struct Step
    {
        QuiloLocalWindowShareState state;
        const char* event;
    };
    const Step steps[] = {
        {QUILO_LOCALWINDOWSHARESTATE_Ok, nullptr},
        {QUILO_LOCALWINDOWSHARESTATE_Minimized, "3 4 v1"},
        {QUILO_LOCALWINDOWSHARESTATE_NotVisible, nullptr},
        {QUILO_LOCALWINDOWSHARESTATE_Ok, "3 5 v1"},
        {QUILO_LOCALWINDOWSHARESTATE_NotVisible, "3 4 v1"},
        {QUILO_LOCALWINDOWSHARESTATE_Closed, nullptr},
    };
    std::vector<std::string> expected = started;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.state);
        Feed(s.state, 64, 48);
        EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), expected);
        QuiloFakeEndpointRunJobs(&endpoint);
        if (s.event != nullptr)
            expected.push_back(s.event);
        EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), expected);
    }
    /* Every frame went out, those of a minimised or closed window repeating the last picture. */
    EXPECT_EQ(QuiloFakeStreams()[0].frames.size(), std::size(steps));
}

TEST_F(LocalWindowShareTest, VirtualPreviewsAndTheirDataUris)
{
    static QuiloLocalWindowShareState gState;
    static std::string gUri;
    static int gCalls;
    gCalls = 0;
    auto onComplete = [](const QuiloLocalWindowShare*, const ZelString* uri, QuiloLocalWindowShareState state)
    {
        gState = state;
        gUri = ZelStringCStr(uri);
        ++gCalls;
    };
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 320, 240, &preview), QUILO_LOCALWINDOWSHARESTATE_Ok);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 320u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&preview), 180u);
    EXPECT_EQ(ZelVideoFrameGetFormat(&preview), ZelVideoFormatCode("BGRA"));

    ASSERT_TRUE(QuiloLocalWindowShareGetPreviewFrameDataUriAsync(&share, 320, 240, onComplete));
    EXPECT_EQ(gCalls, 0);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_EQ(gCalls, 1);
    EXPECT_EQ(gState, QUILO_LOCALWINDOWSHARESTATE_Ok);
    EXPECT_EQ(gUri.rfind("data:image/bmp;base64,Qk", 0), 0u);

    /* Without an answer the window counts as minimised; the string stays empty unless Ok. */
    app.previewAnswers = false;
    ASSERT_TRUE(QuiloLocalWindowShareGetPreviewFrameDataUriAsync(&share, 320, 240, onComplete));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(gState, QUILO_LOCALWINDOWSHARESTATE_Minimized);
    EXPECT_EQ(gUri, "");
    app.previewAnswers = true;
    app.previewState = QUILO_LOCALWINDOWSHARESTATE_Closed;
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 320, 240, &preview), QUILO_LOCALWINDOWSHARESTATE_Closed);

    /* A disabled share answers MiscError with its last picture. */
    EXPECT_TRUE(QuiloLocalWindowShareDisable(&share));
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&share, 200, 200, &preview), QUILO_LOCALWINDOWSHARESTATE_MiscError);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 200u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&preview), 112u);
    ZelVideoFrameDestruct(&preview);
}

TEST_F(LocalWindowShareTest, AsynchronousCallsCheckTheirArgumentsAndTheShare)
{
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelProperties arguments;
    ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault());
    ZelPropertiesAddUintCStr(&arguments, "maxWidth", 10, ZEL_FALSE);
    QuiloLocalWindowSharePreviewDataUriCallback(&arguments);
    QuiloLocalWindowShareApplicationIconDataUriCallback(&arguments);
    QuiloLocalWindowShareReconfigure(&arguments);
    QuiloLocalWindowShareStateUpdate(&arguments);
    ZelPropertiesDestruct(&arguments);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"QuiloLocalWindowShareOnPreviewDataUriComplete has invalid parameters",
                                        "QuiloLocalWindowShareOnApplicationIconDataUriComplete has invalid parameters",
                                        "QuiloLocalWindowShareReconfigure QuiloLocalWindowShare is invalid",
                                        "QuiloLocalWindowShareReconfigure QuiloLocalWindowShare is invalid"}));
    EXPECT_FALSE(QuiloLocalWindowShareGetPreviewFrameDataUriAsync(&share, 10, 10, NULL));
    /* A virtual share has no icons: the answer is an empty string. */
    static int gIconCalls;
    static std::string gIcon;
    gIconCalls = 0;
    ASSERT_TRUE(QuiloLocalWindowShareGetApplicationIconFrameDataUriAsync(
        &share, 64, 64,
        [](const QuiloLocalWindowShare*, const ZelString* uri)
        {
            gIcon = ZelStringCStr(uri);
            ++gIconCalls;
        }));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(gIconCalls, 1);
    EXPECT_EQ(gIcon, "");
}

/* A share over a window capturer that finds no display: its identity and its state mapping. */
TEST_F(LocalWindowShareTest, CapturerShareMapsWindowStatesAndIsDisabledByItsCapturerOnly)
{
    ZelWindowCapturer capturer, other;
    const uint32_t windowId = 0x2a00007, otherId = 5;
    ASSERT_NE(nullptr, ZelWindowCapturerConstruct(&capturer, &windowId, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelWindowCapturerConstruct(&other, &otherId, ZelAllocatorGetDefault()));
    QuiloLocalWindowShare window;
    ASSERT_NE(nullptr, QuiloLocalWindowShareConstruct(&window, &endpoint, &capturer, ZelAllocatorGetDefault()));
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetId(&window)), "44040199");
    EXPECT_EQ(QuiloLocalWindowShareGetWindowHandle(&window), windowId);
    EXPECT_STREQ(ZelStringCStr(QuiloLocalWindowShareGetName(&window)), "");
    EXPECT_FALSE(QuiloLocalWindowShareIsNameSet(&window));
    EXPECT_FALSE(QuiloLocalWindowShareIsApplicationNameSet(&window));

    static std::vector<QuiloLocalWindowShareState> gStates;
    gStates.clear();
    QuiloLocalWindowShareSetFrameCallback(&window, [](const QuiloLocalWindowShare*, const ZelVideoFrame*,
                                                      QuiloLocalWindowShareState state) { gStates.push_back(state); });
    const std::pair<int, QuiloLocalWindowShareState> table[] = {
        {0, QUILO_LOCALWINDOWSHARESTATE_NotVisible}, {1, QUILO_LOCALWINDOWSHARESTATE_Ok},
        {2, QUILO_LOCALWINDOWSHARESTATE_Minimized},  {3, QUILO_LOCALWINDOWSHARESTATE_Closed},
    };
    std::vector<QuiloLocalWindowShareState> expected;
    for (const auto& row : table)
    {
        ZelVideoFrame frame;
        MakeFrame(&frame, 32, 32);
        QuiloLocalWindowShareOnCapturerFrame_(&capturer, (ZelWindowCapturerWindowState)row.first, NULL, &frame,
                                              const_cast<ZelWeakPtr*>(QuiloLocalWindowShareGetSelfWeak_(&window)));
        ZelVideoFrameDestruct(&frame);
        expected.push_back(row.second);
    }
    EXPECT_EQ(gStates, expected);
    QuiloFakeEndpointRunJobs(&endpoint);
    /* Ok at construction: NotVisible leaves it, Ok returns, Minimized leaves again. */
    EXPECT_EQ(QuiloFakeEndpointEvents(&endpoint), (std::vector<std::string>{"3 4 44040199", "3 5 44040199",
                                                                            "3 4 44040199"}));

    EXPECT_TRUE(QuiloLocalWindowShareIsWindowCapturer(&window, &capturer));
    EXPECT_FALSE(QuiloLocalWindowShareDisableIfWindowCapturer(&window, &other));
    EXPECT_TRUE(QuiloLocalWindowShareUsesWindowCapturer(&window, &capturer));
    /* Disabled through its capturer, yet the answer is false: only a virtual share says it disabled. */
    EXPECT_FALSE(QuiloLocalWindowShareDisable(&window));
    EXPECT_FALSE(QuiloLocalWindowShareIsWindowCapturer(&window, &capturer));
    EXPECT_FALSE(QuiloLocalWindowShareDisableIfWindowCapturer(&window, &capturer));
    /* Disabled: no capture, no icons, the name kept but no longer set. */
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloLocalWindowShareGetPreviewFrame(&window, 16, 16, &preview), QUILO_LOCALWINDOWSHARESTATE_MiscError);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 16u);
    ZelVideoFrameDestruct(&preview);
    QuiloLocalWindowShareGetName(&window);
    EXPECT_FALSE(QuiloLocalWindowShareIsNameSet(&window));
    QuiloLocalWindowShareDestruct(&window);
    ZelWindowCapturerDestruct(&other);
    ZelWindowCapturerDestruct(&capturer);
}

TEST_F(LocalWindowShareTest, GenericDeviceHandlesOfOtherKindsGiveNoShare)
{
    QuiloDevice device;
    ASSERT_NE(nullptr, QuiloDeviceConstructFromLocalWindowShare(&device, &share, ZelAllocatorGetDefault()));
    QuiloLocalWindowShare back;
    ASSERT_NE(nullptr, QuiloLocalWindowShareFromDevice(&back, &device));
    EXPECT_EQ(back.object, share.object);
    ZelSharedPtrDestruct(&back);
    ZelSharedPtrDestruct(&device);
    ASSERT_NE(nullptr, QuiloDeviceConstructFromLocalMonitor(&device, &share, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, QuiloLocalWindowShareFromDevice(&back, &device));
    ZelSharedPtrDestruct(&device);
}

} // namespace QUILO_UNITY_ID
} // namespace
