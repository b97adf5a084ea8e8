#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "api/devices/QuiloLocalMonitor.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDesktopCapturer.h"
#include "devices/ZelDeviceManager.h"
#include "devices/ZelScreenManager.h"
#include "render/ZelUi.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A preview of a real screen, and its data URI read back by a reference decoder. */
TEST(LocalMonitorE2e, PreviewOfA1080pScreenAndItsDataUriDecodeAlike)
{
    const std::string dir = e2e::MakeTempDir("quilomonitor");
    XvfbServer server;
    ASSERT_TRUE(server.Start(dir));
    server.Export();
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    ASSERT_TRUE(ZelUiInitialize());
    QuiloEndpoint endpoint;
    ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
    ZelScreen screen;
    ZelScreenConstructDefault(&screen, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&screen.id, "0");
    ZelStringAssignCStr(&screen.name, "Screen");
    screen.position = {0, 0, 1920, 1080};
    screen.workArea = screen.position;
    screen.scaleFactor = 1.0f;
    QuiloLocalMonitor monitor;
    ASSERT_NE(nullptr, QuiloLocalMonitorConstruct(&monitor, &endpoint, &screen, ZelAllocatorGetDefault()));
    ZelVideoFrame preview;
    ZelVideoFrameConstructDefault(&preview, ZelAllocatorGetDefault());
    ASSERT_EQ(QuiloLocalMonitorGetPreviewFrame(&monitor, 320, 240, &preview), 0u);
    EXPECT_EQ(ZelVideoFrameGetWidth(&preview), 320u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&preview), 180u);
    EXPECT_EQ(ZelVideoFrameGetFormat(&preview), ZelVideoFormatCode("BGRA"));
    ZelString uri;
    ZelStringConstructDefault(&uri, ZelAllocatorGetDefault());
    ASSERT_EQ(QuiloLocalMonitorGetPreviewFrameDataUri(&monitor, 320, 240, &uri), 0u);
    const std::string text = ZelStringCStr(&uri);
    const std::string prefix = "data:image/bmp;base64,";
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    const char* encoded = text.c_str() + prefix.size();
    std::vector<uint8_t> bmp(ZelBase64DecodedMaxLength(strlen(encoded)));
    uint32_t size = 0;
    ASSERT_TRUE(ZelBase64Decode(encoded, bmp.data(), &size));
    {
        std::ofstream out(dir + "/preview.bmp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bmp.data()), size);
    }
    ASSERT_EQ(e2e::RunCommand("ffmpeg -v error -y -i " + dir + "/preview.bmp -f rawvideo -pix_fmt bgra " + dir +
                              "/preview.raw"),
              0);
    std::ifstream in(dir + "/preview.raw", std::ios::binary);
    const std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(decoded.size(), 320u * 180u * 4u);
    /* Colour bytes only: the decoder fills the unused fourth byte itself. */
    const uint8_t* ours = ZelVideoFrameGetPlaneData(&preview, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(&preview, 0);
    size_t mismatches = 0;
    for (uint32_t y = 0; y < 180; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                mismatches += ours[(size_t)y * pitch + x * 4 + c] != decoded[((size_t)y * 320 + x) * 4 + c];
    EXPECT_EQ(mismatches, 0u);
    ZelStringDestruct(&uri);
    ZelVideoFrameDestruct(&preview);
    QuiloLocalMonitorDestruct(&monitor);
    ZelScreenDestruct(&screen);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    ZelUiUninitialize();
    ZelDeviceManagerUninitialize();
    ZelAudioUninitialize();
    ZelLogUninitialize();
    e2e::RemoveTempDir(dir);
}

/* A desktop scaled by Xft.dpi: listed in logical units, captured in pixels, counted in logical units. */
TEST(LocalMonitorE2e, AScaledScreenStreamsInLogicalUnitsAtThreeFramesPerSecond)
{
    const std::string dir = e2e::MakeTempDir("quilomonitordpi");
    XvfbServer server;
    ASSERT_TRUE(server.Start(dir, "2880x1620x24"));
    server.Export();
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    ASSERT_TRUE(ZelUiInitialize());
    Display* x = XOpenDisplay(NULL);
    ASSERT_NE(x, nullptr);
    const std::string resources = "Xft.dpi:\t144\n";
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), (int)resources.size());
    XSync(x, False);
    ZelScreenManager manager;
    ZelScreenManagerConstruct(&manager, NULL, ZelAllocatorGetDefault());
    ZelVector_ZelScreen screens;
    ZelVectorConstructDefault(&screens, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelScreenManagerEnumerateScreens(&manager, &screens));
    ASSERT_EQ(ZelVectorSize(&screens), 1u);
    QuiloFakeStreamsClear();
    QuiloEndpoint endpoint;
    ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
    ZelSharedPtr remote;
    QuiloFakeRendererConstruct(&remote, "remote");
    QuiloLocalMonitor monitor;
    ASSERT_NE(nullptr, QuiloLocalMonitorConstruct(&monitor, &endpoint, screens.begin, ZelAllocatorGetDefault()));
    EXPECT_FALSE(QuiloLocalMonitorAddToRemoteRenderer(&monitor, nullptr));
    ASSERT_TRUE(QuiloLocalMonitorAddToRemoteRenderer(&monitor, &remote));
    /* The encoder asks for nothing yet: the capture runs at 3 frames per second. */
    QuiloFakeEndpointRunJobs(&endpoint);
    QuiloLocalVideoSourceStats stats;
    QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            QuiloLocalVideoSourceStatsDestruct(&stats);
            QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
            return QuiloLocalMonitorCollectStats(&monitor, &stats) && stats.totalFrames >= 2;
        },
        30));
    EXPECT_EQ(stats.width, 1920u);
    EXPECT_EQ(stats.height, 1080u);
    EXPECT_EQ(stats.frameIntervalSet, 333333333u);
    QuiloLocalVideoSourceStatsDestruct(&stats);
    QuiloLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    const std::vector<QuiloFakeStream> streams = QuiloFakeStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].sourceKind, 3u);
    /* One capability of the logical size with (5 s, 333,333,333 ns), published again with the first frame. */
    ASSERT_FALSE(streams[0].constraintCapabilities.empty());
    for (const std::string& capability : streams[0].constraintCapabilities)
        EXPECT_EQ(capability, "1920x1080 5000000000-333333333");
    ASSERT_FALSE(streams[0].frames.empty());
    EXPECT_EQ(streams[0].frames[0].width, 2880u);
    QuiloLocalMonitorDestruct(&monitor);
    ZelSharedPtrDestruct(&remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    ZelVectorDestruct(&screens);
    ZelScreenManagerDestruct(&manager);
    XCloseDisplay(x);
    ZelUiUninitialize();
    ZelDeviceManagerUninitialize();
    ZelAudioUninitialize();
    ZelLogUninitialize();
    e2e::RemoveTempDir(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
