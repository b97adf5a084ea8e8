#include "Zel/Os/ZelLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloUser.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "tests/devices/FakeVideoDevices.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/support/AllLogLines.h"
#include "tests/support/XvfbServer.h"

#include "devices/ZelLocationManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* The endpoint over the device managers of devices/, with nothing but the system layer faked
   below them: a fake camera table, and a sound server of the program's own. */

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
/* The sound server's client library is not built for ThreadSanitizer: its own locking inside is
   not seen, and what it reports there is not ours. */
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulse.so.0\nrace:libpulsecommon-16.1.so\n";
}
#endif
#endif

namespace
{
namespace QUILO_UNITY_ID
{

class PulseEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { ASSERT_TRUE(PulseTestServer().Start()) << "pulseaudio did not come up"; }
    void TearDown() override { PulseTestServer().Stop(); }
};

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

std::mutex gLock;
std::condition_variable gHeard;
std::vector<std::string> gEvents;

/* Set, each report stays in the listener a while after it was heard, holding the endpoint. */
std::atomic<bool> gReportsLinger{false};

void Heard(const std::string& line)
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        gEvents.push_back(line);
        gHeard.notify_all();
    }
    if (gReportsLinger.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

/* Waits, with a generous limit, until line has been heard. */
bool WaitFor(const std::string& line)
{
    std::unique_lock<std::mutex> hold(gLock);
    return gHeard.wait_for(hold, std::chrono::seconds(30),
                           [&] { return std::find(gEvents.begin(), gEvents.end(), line) != gEvents.end(); });
}

std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<std::string> taken;
    taken.swap(gEvents);
    return taken;
}

std::string NameOf(const ZelString* name)
{
    return name != NULL && ZelStringCStr(name) != NULL ? ZelStringCStr(name) : "NONE";
}

void CameraAdded(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera added " + NameOf(QuiloLocalCameraGetName(d)));
}
void CameraRemoved(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera removed " + NameOf(QuiloLocalCameraGetName(d)));
}
void CameraSelected(const QuiloEndpoint*, const ZelSharedPtr* d)
{
    Heard("camera selected " + (d != NULL ? NameOf(QuiloLocalCameraGetName(d)) : std::string("NONE")));
}
void CameraState(const QuiloEndpoint*, const ZelSharedPtr*, QuiloDeviceState) {}

/* The listeners of one kind, each line prefixed with the kind. */
template <const char* kKind, const ZelString* (*kName)(const ZelSharedPtr*)>
struct KindListener
{
    static void Added(const QuiloEndpoint*, const ZelSharedPtr* d)
    {
        Heard(std::string(kKind) + " added " + NameOf(kName(d)));
    }
    static void Removed(const QuiloEndpoint*, const ZelSharedPtr* d)
    {
        Heard(std::string(kKind) + " removed " + NameOf(kName(d)));
    }
    static void Selected(const QuiloEndpoint*, const ZelSharedPtr* d)
    {
        Heard(std::string(kKind) + " selected " + (d != NULL ? NameOf(kName(d)) : std::string("NONE")));
    }
    static void State(const QuiloEndpoint*, const ZelSharedPtr*, QuiloDeviceState) {}
};
constexpr char kMicrophone[] = "microphone";
constexpr char kSpeaker[] = "speaker";
constexpr char kMonitor[] = "monitor";
constexpr char kWindowShare[] = "window share";
typedef KindListener<kMicrophone, QuiloLocalMicrophoneGetName> Microphones;
typedef KindListener<kSpeaker, QuiloLocalSpeakerGetName> Speakers;
typedef KindListener<kMonitor, QuiloLocalMonitorGetName> Monitors;
typedef KindListener<kWindowShare, QuiloLocalWindowShareGetName> WindowShares;

/* A command against the program's sound server; its output without the last line end. */
std::string Pactl(const std::string& arguments)
{
    int status = -1;
    std::string out = ZelAudioRun("pactl " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "pactl " << arguments << ": " << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/* A module of the sound server for the length of a test. */
struct ServerModule
{
    explicit ServerModule(const std::string& arguments) : index(Pactl("load-module " + arguments)) {}
    ~ServerModule()
    {
        if (!unloaded)
            Unload();
    }
    void Unload()
    {
        unloaded = true;
        Pactl("unload-module " + index);
    }
    std::string index;
    bool unloaded = false;
};

class EndpointDevicesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        constructed = true;
        TakeEvents();
    }
    void TearDown() override
    {
        if (constructed)
            QuiloEndpointDestruct(&endpoint);
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
        TakeEvents();
    }
    QuiloEndpoint endpoint{};
    bool constructed = false;
};

TEST_F(EndpointDevicesTest, CamerasPluggedInAndOutReachTheListener)
{
    FakeVideoDevices devices;
    FakeVideoDevices::Camera present = FakeVideoDevices::YuyvAndMjpg(),
                             plugged = FakeVideoDevices::YuyvAndMjpg();
    present.card = "Desk Camera";
    plugged.card = "Plugged Camera";
    devices.AddNode("video0", &present);
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(&endpoint, CameraAdded, CameraRemoved,
                                                              CameraSelected, CameraState));
    ASSERT_TRUE(QuiloEndpointStartLocalCameraDetection(&endpoint));
    /* What was there at the start is reported, and chosen as the one to send. */
    EXPECT_TRUE(WaitFor("camera added Desk Camera"));
    EXPECT_TRUE(WaitFor("camera selected Desk Camera"));
    devices.AddNode("video2", &plugged);
    EXPECT_TRUE(WaitFor("camera added Plugged Camera"));
    devices.RemoveNode("video2");
    EXPECT_TRUE(WaitFor("camera removed Plugged Camera"));
    devices.RemoveNode("video0");
    EXPECT_TRUE(WaitFor("camera removed Desk Camera"));
    QuiloEndpointStopLocalCameraDetection(&endpoint);
    /* A second start finds the list as it is now: empty. */
    TakeEvents();
    ASSERT_TRUE(QuiloEndpointStartLocalCameraDetection(&endpoint));
    QuiloEndpointStopLocalCameraDetection(&endpoint);
    for (const std::string& line : TakeEvents())
        EXPECT_EQ(line.rfind("camera added", 0), std::string::npos) << line;
}

TEST_F(EndpointDevicesTest, MicrophonesAndSpeakersOfTheSoundServerReachTheListeners)
{
    ServerModule deskSpeaker(
        "module-null-sink sink_name=desk sink_properties=device.description=DeskSpeaker");
    ServerModule deskMicrophone("module-null-source source_name=deskmic description=DeskMicrophone");
    Pactl("set-default-sink desk");
    Pactl("set-default-source deskmic");
    /* Registering for speakers starts both lists; the server's defaults are chosen. */
    ASSERT_TRUE(QuiloEndpointRegisterLocalMicrophoneEventListener(
        &endpoint, Microphones::Added, Microphones::Removed, Microphones::Selected, Microphones::State));
    ASSERT_TRUE(QuiloEndpointRegisterLocalSpeakerEventListener(&endpoint, Speakers::Added, Speakers::Removed,
                                                               Speakers::Selected, Speakers::State));
    EXPECT_TRUE(WaitFor("speaker added DeskSpeaker"));
    EXPECT_TRUE(WaitFor("speaker selected DeskSpeaker"));
    EXPECT_TRUE(WaitFor("microphone added DeskMicrophone"));
    EXPECT_TRUE(WaitFor("microphone selected DeskMicrophone"));

    /* Plugged in, made the default, and pulled out while chosen. */
    ServerModule speaker(
        "module-null-sink sink_name=plugged sink_properties=device.description=PluggedSpeaker");
    ServerModule microphone("module-null-source source_name=plugmic description=PluggedMicrophone");
    EXPECT_TRUE(WaitFor("speaker added PluggedSpeaker"));
    EXPECT_TRUE(WaitFor("microphone added PluggedMicrophone"));
    Pactl("set-default-sink plugged");
    Pactl("set-default-source plugmic");
    EXPECT_TRUE(WaitFor("speaker selected PluggedSpeaker"));
    EXPECT_TRUE(WaitFor("microphone selected PluggedMicrophone"));
    speaker.Unload();
    microphone.Unload();
    EXPECT_TRUE(WaitFor("speaker removed PluggedSpeaker"));
    EXPECT_TRUE(WaitFor("microphone removed PluggedMicrophone"));
    const std::vector<std::string> heard = TakeEvents();
    for (const std::string& line : heard)
        EXPECT_EQ(line.find("Monitor of PluggedSpeaker"), std::string::npos)
            << "a sink's monitor is no microphone";
    for (const char* kind : {"speaker selected ", "microphone selected "})
    {
        const auto last = std::find_if(heard.rbegin(), heard.rend(),
                                       [&](const std::string& line) { return line.rfind(kind, 0) == 0; });
        ASSERT_NE(last, heard.rend()) << kind;
        EXPECT_EQ(last->find("Plugged"), std::string::npos) << "still on a device that went: " << *last;
    }

    /* Stopped, every device goes; started again, the server's devices come back. */
    QuiloEndpointStopLocalSpeakerDetection(&endpoint);
    std::vector<std::string> stopped = TakeEvents();
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), "speaker removed DeskSpeaker"), stopped.end());
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), "microphone removed DeskMicrophone"), stopped.end());
    ASSERT_TRUE(QuiloEndpointStartLocalSpeakerDetection(&endpoint));
    EXPECT_TRUE(WaitFor("speaker added DeskSpeaker"));
    EXPECT_TRUE(WaitFor("microphone added DeskMicrophone"));
    /* The endpoint goes with detection running. */
}

/* A report or job may hold the endpoint when the application destructs it, and let it go a moment later:
   the endpoint's teardown then stops detection when no report can reach it any more, and every device
   object must still let go of its platform device before the manager frees it. */
TEST_F(EndpointDevicesTest, TheLastReferenceGoingAfterTheDestructStillLetsTheDevicesGo)
{
    FakeVideoDevices devices;
    FakeVideoDevices::Camera camera = FakeVideoDevices::YuyvAndMjpg();
    camera.card = "Desk Camera";
    devices.AddNode("video0", &camera);
    ServerModule deskSpeaker(
        "module-null-sink sink_name=desk sink_properties=device.description=DeskSpeaker");
    ServerModule deskMicrophone("module-null-source source_name=deskmic description=DeskMicrophone");
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(&endpoint, CameraAdded, CameraRemoved,
                                                              CameraSelected, CameraState));
    ASSERT_TRUE(QuiloEndpointRegisterLocalMicrophoneEventListener(
        &endpoint, Microphones::Added, Microphones::Removed, Microphones::Selected, Microphones::State));
    ASSERT_TRUE(QuiloEndpointRegisterLocalSpeakerEventListener(&endpoint, Speakers::Added, Speakers::Removed,
                                                               Speakers::Selected, Speakers::State));
    gReportsLinger = true;
    ASSERT_TRUE(QuiloEndpointStartLocalCameraDetection(&endpoint));
    EXPECT_TRUE(WaitFor("camera added Desk Camera"));
    EXPECT_TRUE(WaitFor("speaker added DeskSpeaker"));
    EXPECT_TRUE(WaitFor("microphone added DeskMicrophone"));
    ZelWeakPtr watched;
    ASSERT_NE(ZelWeakPtrConstructFromSharedPtr(&watched, &endpoint), nullptr);
    QuiloEndpoint held;
    ASSERT_NE(ZelSharedPtrConstructCopy(&held, &endpoint), nullptr);
    QuiloEndpointDestruct(&endpoint);
    constructed = false;
    ZelSharedPtrDestruct(&held);
    /* A report still in the listener then holds the last reference, and its release ends the endpoint
       on a thread of its own; the cameras' table and the sound server must outlive that end. */
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            QuiloEndpoint probe;
            const bool alive = ZelSharedPtrConstructFromWeakPtr(&probe, &watched) != nullptr;
            if (alive)
                ZelSharedPtrDestruct(&probe);
            return !alive;
        }));
    QuiloUserAwaitReleases_();
    ZelWeakPtrDestruct(&watched);
    gReportsLinger = false;
}

/* The desktop of an X server of the test's own, which outlives the endpoint. */
class EndpointDesktopTest : public EndpointDevicesTest
{
  protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quiloendpointdesktop");
        ASSERT_TRUE(xvfb.Start(dir, "1280x720x24"));
        xvfb.Export();
        EndpointDevicesTest::SetUp();
    }
    void TearDown() override
    {
        EndpointDevicesTest::TearDown();
        e2e::RemoveTempDir(dir);
    }
    std::string dir;
    XvfbServer xvfb;
};

TEST_F(EndpointDesktopTest, WindowsAndScreensOfTheDesktopReachTheListeners)
{
    Display* x = XOpenDisplay(NULL);
    ASSERT_NE(x, nullptr);
    Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 320, 240, 0, 0, 0);
    XStoreName(x, window, "Quilo Notes");
    /* Only a window whose program can be named is offered for sharing. */
    const long pid = (long)getpid();
    XChangeProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(x, window);
    XSync(x, False);
    ASSERT_TRUE(QuiloEndpointRegisterLocalMonitorEventListener(&endpoint, Monitors::Added, Monitors::Removed,
                                                               Monitors::Selected, Monitors::State));
    ASSERT_TRUE(QuiloEndpointRegisterLocalWindowShareEventListener(
        &endpoint, WindowShares::Added, WindowShares::Removed, WindowShares::Selected, WindowShares::State));
    EXPECT_TRUE(WaitFor("window share added Quilo Notes"));
    const auto monitorAdded = []
    {
        std::lock_guard<std::mutex> hold(gLock);
        return std::count_if(gEvents.begin(), gEvents.end(),
                             [](const std::string& line) { return line.rfind("monitor added ", 0) == 0; });
    };
    {
        std::unique_lock<std::mutex> hold(gLock);
        EXPECT_TRUE(gHeard.wait_for(hold, std::chrono::seconds(30),
                                    [&]
                                    {
                                        return std::any_of(gEvents.begin(), gEvents.end(),
                                                           [](const std::string& line)
                                                           { return line.rfind("monitor added ", 0) == 0; });
                                    }));
    }
    EXPECT_EQ(monitorAdded(), 1) << "one screen";
    /* A closed window goes at the list's next pass. */
    XDestroyWindow(x, window);
    XSync(x, False);
    EXPECT_TRUE(WaitFor("window share removed Quilo Notes"));
    XCloseDisplay(x);

    /* Stopped, the screen goes too. */
    TakeEvents();
    QuiloEndpointStopLocalMonitorDetection(&endpoint);
    std::vector<std::string> stopped = TakeEvents();
    EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(),
                            [](const std::string& line) { return line.rfind("monitor removed ", 0) == 0; }),
              1);
}

TEST_F(EndpointDevicesTest, ALocationFixReachesTheEndpointWhileDetectionRuns)
{
    e2e::AllLog log;
    EXPECT_FALSE(QuiloEndpointIsLocationSet_(&endpoint));
    ASSERT_TRUE(QuiloEndpointStartLocationDetection(&endpoint));
    /* This machine has no fix of its own: the test stands in for the system's location service. */
    ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternalGet(), 45.5, -73.25, 30.0);
    EXPECT_TRUE(QuiloEndpointIsLocationSet_(&endpoint));
    EXPECT_EQ(log.Containing("QuiloEndpointSetLocation latitude +45.500000, longitude -73.250000"), 1u);
    QuiloEndpointStopLocationDetection(&endpoint);
    ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternalGet(), 10.0, 20.0, 0.0);
    EXPECT_EQ(log.Containing("QuiloEndpointSetLocation latitude +10.000000"), 0u);
}

}
}
