#include "api/script/tests/ScriptHost.h"
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "tests/devices/FakeVideoDevices.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/XvfbServer.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

/* The script binding over the real device managers: a camera of the fake device table, the program's
   own sound server and an X server of the test's own. Everything goes through requests, as a script's
   would; the program's test environment starts the sound server. */

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* The number after "name": in text, from at on; 0 when there is none. */
uint64_t Number_(const std::string& text, const std::string& name, size_t at = 0)
{
    const size_t found = text.find("\"" + name + "\":", at);
    return found == std::string::npos ? 0 : strtoull(text.c_str() + found + name.size() + 3, nullptr, 10);
}

/* The text member "name" of a record, with the writer's escaped solidus undone. */
std::string Text_(const std::string& record, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    size_t at = record.find(key);
    if (at == std::string::npos)
        return "";
    std::string out;
    for (at += key.size(); at < record.size() && record[at] != '"'; ++at)
    {
        if (record[at] == '\\' && at + 1 < record.size())
            ++at;
        out.push_back(record[at]);
    }
    return out;
}

/* The script's endpoint; every event is acknowledged once seen, with the identities it named. */
class ScriptDevicesE2eTest : public ::testing::Test
{
protected:
    std::string e;
    std::vector<std::string> seen;
    std::vector<std::string> introduced; /* the Destruct request of every device an event gave the script */

    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ASSERT_TRUE(QuiloClientElectronInitialize());
        const std::string reply = Request("x/QuiloEndpointConstruct?consoleLogFilter=error");
        const uint64_t id = Number_(reply, "objId", reply.find("\"QuiloEndpoint\":{"));
        ASSERT_NE(id, 0u) << reply;
        e = std::to_string(id);
    }
    void TearDown() override
    {
        Request("x/QuiloEndpointDestruct?obj=" + e);
        /* The endpoint's last reports go back like any other, and so does every device the script was
           given; then the registry holds nothing. */
        for (int quiet = 0, i = 0; quiet < 5 && i < 200; ++i)
        {
            quiet = Pump() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const std::string& request : introduced)
            Request(request);
        {
            scripthost::Binding b;
            EXPECT_EQ(b.Objects(), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
    }
    /* Collects the queue once: each record is kept and acknowledged with every identity it names, under
       the parameter name its acknowledgement reads. */
    size_t Pump()
    {
        static const std::map<std::string, std::string> kParam = {
            {"QuiloLocalCamera", "localCamera"},     {"QuiloLocalMicrophone", "localMicrophone"},
            {"QuiloLocalSpeaker", "localSpeaker"},   {"QuiloLocalMonitor", "localMonitor"},
            {"QuiloLocalWindowShare", "localWindowShare"}, {"QuiloLocalRenderer", "localRenderer"},
            {"QuiloNetworkInterface", "networkInterface"}};
        const std::vector<std::string> records = scripthost::Records(Request("x/GetCallbacks"));
        for (const std::string& record : records)
        {
            const std::string name = Text_(record, "callback");
            std::string ack = "x/" + name + "Complete?e=" + e;
            for (const auto& kind : kParam)
            {
                const size_t at = record.find("\"" + kind.first + "\":{");
                if (at == std::string::npos)
                    continue;
                const std::string id = std::to_string(Number_(record, "objId", at));
                ack += "&" + kind.second + "=" + id;
                /* The preview events name their device "m" and "w". */
                if (kind.first == "QuiloLocalMonitor")
                    ack += "&m=" + id;
                if (kind.first == "QuiloLocalWindowShare")
                    ack += "&w=" + id;
            }
            Request(ack);
            /* An added device stays the script's until its Destruct request. */
            const std::string added = "QuiloEndpointOn", tail = "Added";
            if (name.rfind(added, 0) == 0 && name.size() > added.size() + tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            {
                const std::string kind = "Quilo" + name.substr(added.size(), name.size() - added.size() - tail.size());
                introduced.push_back("x/" + kind + "Destruct?obj=" +
                                     std::to_string(Number_(record, "objId", record.find("\"" + kind + "\":{"))));
            }
            seen.push_back(record);
        }
        return records.size();
    }
    /* Pumps until a record seen satisfies found; that record, or "" at the limit. */
    std::string AwaitRecord(const std::function<bool(const std::string&)>& found, int seconds = 30)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        size_t checked = 0;
        while (true)
        {
            for (; checked < seen.size(); ++checked)
                if (found(seen[checked]))
                    return seen[checked];
            if (std::chrono::steady_clock::now() > limit)
                return "";
            if (Pump() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    /* The identity of the first added device of that kind whose request answers the given text. */
    std::string AwaitDevice(const std::string& kind, const std::string& request, const std::string& text)
    {
        std::string id;
        AwaitRecord(
            [&](const std::string& record)
            {
                if (Text_(record, "callback") != "QuiloEndpointOn" + kind + "Added")
                    return false;
                const std::string candidate = std::to_string(Number_(record, "objId", record.find("\"Quilo" + kind + "\":{")));
                if (Request(request + candidate) != "{\"result\":\"ok\",\"data\":{\"retValue\":\"" + text + "\"}}")
                    return false;
                id = candidate;
                return true;
            });
        return id;
    }
};

/* A camera of the device table reaches the script with the capture formats its driver lists. */
TEST_F(ScriptDevicesE2eTest, ACamerasCapabilitiesNameItsDriversFormats)
{
    FakeVideoDevices devices;
    FakeVideoDevices::Camera camera = FakeVideoDevices::YuyvAndMjpg();
    camera.card = "Desk Camera";
    devices.AddNode("video0", &camera);
    const std::string kTrue = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalCameraEventListener?e=" + e), kTrue);
    ASSERT_EQ(Request("x/QuiloEndpointStartLocalCameraDetection?e=" + e), kTrue);
    const std::string c = AwaitDevice("LocalCamera", "x/QuiloLocalCameraGetName?c=", "Desk Camera");
    ASSERT_FALSE(c.empty()) << "the camera was not announced";
    const std::string reply = Request("x/QuiloLocalCameraGetVideoCapabilities?c=" + c + "&capabilities=%7B%22capabilities%22%3A%5B%5D%7D");
    EXPECT_TRUE(Has_(reply, "\"retValue\":true")) << reply;
    /* Both sizes, each with the driver's two formats and its frame intervals. */
    for (const char* part : {"\"height\":480,\"width\":640", "\"height\":720,\"width\":1280",
                             "[\"QUILO_MEDIAFORMAT_MJPG\",\"QUILO_MEDIAFORMAT_YUYV\"]", ":33333333", ":66666666", ":100000000"})
        EXPECT_TRUE(Has_(reply, part)) << part << " in " << reply;
    EXPECT_FALSE(Has_(reply, "\"width\":320")) << reply;
    Request("x/QuiloEndpointStopLocalCameraDetection?e=" + e);
    EXPECT_NE(AwaitRecord([](const std::string& r) { return Text_(r, "callback") == "QuiloEndpointOnLocalCameraRemoved"; }),
              "");
}

/* A tone the script plays on the sound server's microphone, looped back to its speaker, is heard at
   the speaker's sink monitor as its digit. */
TEST_F(ScriptDevicesE2eTest, AMicrophonesToneReachesTheSinksMonitor)
{
    const std::string kTrue = "{\"result\":\"ok\",\"data\":{\"retValue\":true}}";
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalMicrophoneEventListener?e=" + e), kTrue);
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalSpeakerEventListener?e=" + e), kTrue);
    const std::string m = AwaitDevice("LocalMicrophone", "x/QuiloLocalMicrophoneGetId?m=", "mic");
    const std::string s = AwaitDevice("LocalSpeaker", "x/QuiloLocalSpeakerGetId?s=", "spk");
    ASSERT_FALSE(m.empty());
    ASSERT_FALSE(s.empty());
    /* The tone replaces what the microphone hears; unprocessed, it reaches the speaker as it was made. */
    EXPECT_EQ(Request("x/QuiloLocalMicrophoneSetSignalType?m=" + m + "&signalType=Unprocessed"), kTrue);
    ASSERT_EQ(Request("x/QuiloLocalMicrophoneAddToLocalSpeaker?m=" + m + "&speaker=" + s), kTrue);
    ASSERT_NE(AwaitRecord(
                  [&](const std::string& r)
                  {
                      return Text_(r, "callback") == "QuiloEndpointOnLocalMicrophoneStateUpdated" &&
                             Number_(r, "objId", r.find("\"QuiloLocalMicrophone\":{")) == strtoull(m.c_str(), nullptr, 10) &&
                             Has_(r, "_Started\"");
                  }),
              "")
        << "the microphone never started";

    /* The microphone records too: the listener is there once one more recording stream is. */
    const auto recordings = []
    {
        const std::string list = ZelAudioRun("pactl list short source-outputs");
        return std::count(list.begin(), list.end(), '\n');
    };
    const auto before = recordings();
    const std::string decoded = PulseTestServer().Dir() + "/script-dtmf.txt";
    std::thread listener(
        [&]
        {
            ZelAudioRun("timeout 5 parec -d spk.monitor --raw --format=s16le --rate=22050 --channels=1 2>/dev/null | "
                        "multimon-ng -q -a DTMF -t raw - > " + decoded + " 2>/dev/null");
        });
    EXPECT_TRUE(Eventually_([&] { return recordings() > before; })) << "parec never started";
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Request("x/QuiloLocalMicrophonePlayTone?m=" + m + "&dtmfTone=5"), "{\"result\":\"ok\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Pump();
    }
    listener.join();
    const std::string text = e2e::ReadFile(decoded);
    EXPECT_TRUE(Has_(text, "DTMF: 5")) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line, "DTMF: 5") << "nothing but the one digit";
    EXPECT_EQ(Request("x/QuiloLocalMicrophoneRemoveFromLocalSpeaker?m=" + m + "&speaker=" + s), kTrue);
    Request("x/QuiloEndpointStopLocalSpeakerDetection?e=" + e);
}

/* The screen of an X server of the test's own reaches the script as a monitor whose preview is an
   image within the size asked, and goes when detection stops. */
class ScriptDesktopE2eTest : public ScriptDevicesE2eTest
{
protected:
    void SetUp() override
    {
        dir = e2e::MakeTempDir("quiloscriptdesktop");
        ASSERT_TRUE(xvfb.Start(dir, "1280x720x24"));
        xvfb.Export();
        ScriptDevicesE2eTest::SetUp();
    }
    void TearDown() override
    {
        ScriptDevicesE2eTest::TearDown();
        e2e::RemoveTempDir(dir);
    }
    std::string dir;
    XvfbServer xvfb;
};

TEST_F(ScriptDesktopE2eTest, AMonitorsPreviewIsAnImageWithinTheSizeAsked)
{
    ASSERT_EQ(Request("x/QuiloEndpointRegisterLocalMonitorEventListener?e=" + e), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    const std::string added =
        AwaitRecord([](const std::string& r) { return Text_(r, "callback") == "QuiloEndpointOnLocalMonitorAdded"; });
    ASSERT_NE(added, "") << "the screen was not announced";
    const std::string m = std::to_string(Number_(added, "objId", added.find("\"QuiloLocalMonitor\":{")));
    EXPECT_TRUE(Has_(Request("x/QuiloLocalMonitorGetName?m=" + m), "{\"result\":\"ok\",\"data\":{\"retValue\":\""));

    /* The synchronous form answers the state only; the image comes with the event. */
    EXPECT_EQ(Request("x/QuiloLocalMonitorGetPreviewFrameDataUri?m=" + m + "&maxWidth=64&maxHeight=64&videoFrame="),
              "{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_LOCALMONITORSTATE_Ok\"}}");
    ASSERT_EQ(Request("x/QuiloLocalMonitorGetPreviewFrameDataUriAsync?m=" + m + "&maxWidth=320&maxHeight=240"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    const std::string preview =
        AwaitRecord([](const std::string& r) { return Text_(r, "callback") == "QuiloLocalMonitorOnPreviewDataUriComplete"; });
    ASSERT_NE(preview, "") << "no preview event";
    EXPECT_TRUE(Has_(preview, "\"state\":\"QUILO_LOCALMONITORSTATE_Ok\"")) << preview.substr(0, 300);
    const std::string uri = Text_(preview, "videoFrame");
    const std::string prefix = "data:image/";
    ASSERT_EQ(uri.rfind(prefix, 0), 0u) << uri.substr(0, 100);
    const size_t comma = uri.find(";base64,");
    ASSERT_NE(comma, std::string::npos);
    ASSERT_TRUE(e2e::WriteFile(dir + "/preview.b64", uri.substr(comma + 8)));
    const std::string image = dir + "/preview." + uri.substr(prefix.size(), comma - prefix.size());
    ASSERT_EQ(e2e::RunCommand("sh -c 'base64 -d " + dir + "/preview.b64 > " + image + "'"), 0);
    const std::string probed =
        ZelAudioRun("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + image);
    unsigned width = 0, height = 0;
    ASSERT_EQ(sscanf(probed.c_str(), "%u,%u", &width, &height), 2) << "ffprobe read no image: " << probed;
    EXPECT_GT(width, 0u);
    EXPECT_GT(height, 0u);
    EXPECT_LE(width, 320u);
    EXPECT_LE(height, 240u);
    /* The screen is 16:9: fitted into the box, the width is the one that reaches it. */
    EXPECT_EQ(width, 320u) << probed;

    Request("x/QuiloEndpointStopLocalMonitorDetection?e=" + e);
    EXPECT_NE(AwaitRecord([](const std::string& r) { return Text_(r, "callback") == "QuiloEndpointOnLocalMonitorRemoved"; }),
              "");
}

} // namespace QUILO_UNITY_ID
} // namespace
