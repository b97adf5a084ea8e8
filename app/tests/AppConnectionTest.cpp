#include "app/AppConnection.h"
#include "app/AppResources.h"
#include "app/AppSettings.h"
#include "app/MainWindow.h"
#include "app/tests/FakePlatform.h"
#include "app/tests/QuiloStandIn.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using FakeAppPlatform::LogText;
using FakeAppPlatform::LogLine;

AppWindow* window;

void Click(uint32_t id)
{
    MainWindowProc(window, AppMessage::Command, id, 0);
}

void SetEdit(AppControl* MainWindow::*edit, const char* text)
{
    AppControlSetText(mainWindow.*edit, text);
}

/* The engine's calls come on a thread of their own. */
void OnEngineThread(const std::function<void()>& fn)
{
    std::thread engine(fn);
    engine.join();
}

void Succeed()
{
    OnEngineThread(
        []
        {
            ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
            QuiloStandIn::onSuccess(&c);
            ZelSharedPtrDestruct(&c);
        });
}

void Fail()
{
    OnEngineThread(
        []
        {
            ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
            QuiloStandIn::onFailure(&c, QUILO_CONNECTORFAILREASON_InvalidToken);
            ZelSharedPtrDestruct(&c);
        });
}

void EndConnection(QuiloConnectorDisconnectReason reason)
{
    ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
    QuiloStandIn::onDisconnected(&c, reason);
    ZelSharedPtrDestruct(&c);
}

/* Expectations left at their defaults are not checked. */
struct ConnectionCase
{
    const char* name;
    std::function<void()> prepare; /* before the window is made */
    std::function<void()> steps;
    const char* status = nullptr;
    int connects = -1;
    int disconnects = -1;
    uint32_t image = 0;
    int controlsEnabled = -1; /* the connect button and the Connect and Disconnect items */
    int destroyed = -1;
    int sleeps = -1;
    std::vector<std::string> logHas = {};
    std::vector<std::string> logLacks = {};
    std::vector<std::string> boxes = {};
};

TEST(AppConnection, EdgeCases)
{
    // clang-format off
    const ConnectionCase cases[] = {
        {"a blank in the id means no connect", nullptr,
         [] { SetEdit(&MainWindow::resourceIdEdit, "a b"); Click(APP_COMMAND_CONNECT_BUTTON); },
         "Invalid Resource ID", 0, -1, APP_IMAGE_CALL},
        {"an at sign in the id means no connect", nullptr,
         [] { SetEdit(&MainWindow::resourceIdEdit, "a@b"); Click(APP_COMMAND_CONNECT); },
         "Invalid Resource ID", 0},
        {"an empty id passes, with the edits' texts", nullptr,
         [] {
             SetEdit(&MainWindow::tokenEdit, "T");
             SetEdit(&MainWindow::displayNameEdit, "Ann");
             Click(APP_COMMAND_CONNECT_BUTTON);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Connect "),
                       std::vector<std::string>{"Connect localhost|T|Ann|"});
         },
         "Connecting...", 1, 0, APP_IMAGE_HANG_UP, -1, -1, -1,
         {LogLine("Connecting..."), LogLine("QuiloConnectorConnect status = 1")}},
        {"a refused connect call fails at once and keeps the image",
         [] { QuiloStandIn::script.connectResult = false; },
         [] { Click(APP_COMMAND_CONNECT_BUTTON); },
         "Connection failed", 1, 0, APP_IMAGE_CALL, -1, -1, -1, {LogLine("QuiloConnectorConnect status = 0")}},
        {"after a failure the next click disconnects, the one after connects", nullptr,
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Fail();
             EXPECT_EQ(mainWindow.statusLabel->text, "Connection failed   ");
             Click(APP_COMMAND_CONNECT_BUTTON);
             EXPECT_EQ(mainWindow.statusLabel->text, "Disconnecting...   ");
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Connect ").size(), 1u);
             Click(APP_COMMAND_CONNECT_BUTTON);
         },
         "Connecting...", 2, 1, APP_IMAGE_HANG_UP, 1, -1, -1, {LogLine("Connection attempt failed.")}},
        {"the end of a failed attempt is reported and leaves the hang-up image", nullptr,
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Fail();
             OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_MiscError); });
             EXPECT_EQ(mainWindow.statusLabel->text, "Unexpected disconnection   ");
             EXPECT_EQ(appConnectionState, AppConnectionState::DisconnectedUnexpectedly);
             EXPECT_EQ(mainWindow.connectButton->image->resourceId, (uint32_t)APP_IMAGE_HANG_UP);
             Click(APP_COMMAND_CONNECT_BUTTON);
             EXPECT_EQ(mainWindow.statusLabel->text, "Disconnecting...   ");
             Click(APP_COMMAND_CONNECT_BUTTON);
         },
         "Connecting...", 2, 1, APP_IMAGE_HANG_UP, -1, -1, -1,
         {LogLine("Connection attempt failed."), LogLine("Unexpected disconnection.")}},
        /* Reconnecting not allowed: an unexpected end still leaves the controls usable. */
        {"after an unexpected end Connect does nothing: the button disconnects first, then connects",
         [] { appSettings.allowReconnect = false; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_ConnectionLost); });
             EXPECT_EQ(mainWindow.statusLabel->text, "Unexpected disconnection   ");
             Click(APP_COMMAND_CONNECT);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Connect ").size(), 1u);
             EXPECT_EQ(mainWindow.connectButton->image->resourceId, (uint32_t)APP_IMAGE_HANG_UP);
             Click(APP_COMMAND_CONNECT_BUTTON);
             Click(APP_COMMAND_CONNECT_BUTTON);
         },
         "Connecting...", 2, 1, APP_IMAGE_HANG_UP, 1, -1, -1, {LogLine("Unexpected disconnection.")}},
        {"a drop reported on an engine thread leaves the hang-up image once the main loop has run",
         [] { FakeAppPlatform::separateMainThread = true; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_ConnectionLost); });
             FakeAppPlatform::RunPosted();
             Click(APP_COMMAND_CONNECT);
         },
         "Unexpected disconnection", 1, 0, APP_IMAGE_HANG_UP},
        {"allowReconnect 0 ends with Call ended and nothing usable",
         [] {
             appSettings.allowReconnect = false;
             /* The disconnection completes inside the disconnect call. */
             QuiloStandIn::script.onDisconnect = [] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_Disconnected); };
         },
         [] { Click(APP_COMMAND_CONNECT_BUTTON); Succeed(); Click(APP_COMMAND_CONNECT_BUTTON); },
         "Call ended", 1, 1, APP_IMAGE_CALL, 0, 0, -1,
         {LogLine("Disconnecting..."), LogLine(" Successfully disconnected."), LogLine("Disconnected"), LogLine("Call ended")}},
        {"Connect while connected", nullptr,
         [] { Click(APP_COMMAND_CONNECT_BUTTON); Succeed(); Click(APP_COMMAND_CONNECT); },
         "Already connected", 1, 0, APP_IMAGE_HANG_UP, 1, -1, -1, {LogLine("Connected.")}},
        {"Disconnect while idle", nullptr, [] { Click(APP_COMMAND_DISCONNECT); },
         "Already disconnected", 0, 0, APP_IMAGE_CALL},
        {"Connect during an attempt does nothing", nullptr,
         [] { Click(APP_COMMAND_CONNECT_BUTTON); Click(APP_COMMAND_CONNECT); Click(APP_COMMAND_DISCONNECT); },
         "Disconnecting...", 1, 1, APP_IMAGE_CALL},
        {"close while connected: no Disconnecting..., Disconnected, exit code 0",
         [] { QuiloStandIn::script.onDisconnect = [] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_Disconnected); }; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             MainWindowProc(window, AppMessage::Close, 0, 0);
             EXPECT_FALSE(window->destroyed) << "the destroy waits for the main loop";
             FakeAppPlatform::RunPosted();
             EXPECT_EQ(FakeAppPlatform::quitCode, 0);
         },
         "Disconnected", 1, 1, 0, -1, 1, 0, {LogLine(" Successfully disconnected."), LogLine("Disconnected")},
         {LogLine("Disconnecting...")}},
        {"90 polls without an end leave the window; a later end destroys it", nullptr,
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             Click(APP_COMMAND_EXIT);
             EXPECT_FALSE(window->destroyed);
             EXPECT_TRUE(FakeAppPlatform::posted.empty());
             OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_Disconnected); });
             FakeAppPlatform::RunPosted();
         },
         "Disconnected", 1, 1, 0, -1, 1, 90},
        {"an end during the wait stops the polls", nullptr,
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             FakeAppPlatform::onSleep = [] {
                 if (FakeAppPlatform::sleeps == 3)
                     OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_Disconnected); });
             };
             MainWindowProc(window, AppMessage::Close, 0, 0);
             FakeAppPlatform::RunPosted();
         },
         "Disconnected", 1, 1, 0, -1, 1, 3},
        {"close while not connected destroys at once, without a disconnect call", nullptr,
         [] { Click(APP_COMMAND_CONNECT_BUTTON); MainWindowProc(window, AppMessage::Close, 0, 0); },
         nullptr, 1, 0, 0, -1, 1, 0},
        {"autoJoin with empty edits still connects",
         [] { appSettings.autoJoin = true; appSettings.host[0] = '\0'; },
         [] { EXPECT_EQ(QuiloStandIn::CallsStartingWith("Connect "), std::vector<std::string>{"Connect |||"}); },
         "Connecting...", 1, 0, APP_IMAGE_HANG_UP},
        {"failed registrations show their boxes and the set-up goes on",
         [] {
             QuiloStandIn::script.failingRegistrations = {"Microphone", "Log"};
             appSettings.autoJoin = true;
             appSettings.enableDebug = true;
         },
         [] {
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Register").size(), 7u);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("EnableDebug 7776 info@QuiloClient info@QuiloConnector warning").size(), 1u);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("SetExperimentalOptions").size(), 1u);
         },
         "Connecting...", 1, -1, 0, -1, -1, -1, {}, {}, {"OnMicrophone registration failed", "OnLog registration failed."}},
        {"without a connector nothing connects",
         [] { QuiloStandIn::script.constructFails = true; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Click(APP_COMMAND_TOGGLE_DEBUG);
             Click(APP_COMMAND_CAMERA_PRIVACY);
             Click(APP_COMMAND_NO_CAMERA);
             EXPECT_EQ(mainWindow.cameraButton->image->resourceId, (uint32_t)APP_IMAGE_CAMERA_ON);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Register").size(), 0u);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Set").size(), 0u);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("Select").size(), 0u);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("EnableDebug").size(), 0u);
         },
         "Ready to Connect", 0, 0, APP_IMAGE_CALL, -1, -1, -1, {}, {}, {"QuiloConnectorConstruct failed - cannot connect..."}},
        {"Toggle Debug twice starts and stops the log server", nullptr,
         [] {
             Click(APP_COMMAND_TOGGLE_DEBUG);
             Click(APP_COMMAND_TOGGLE_DEBUG);
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("EnableDebug"),
                       std::vector<std::string>{"EnableDebug 7776 info@QuiloClient info@QuiloConnector warning"});
             EXPECT_EQ(QuiloStandIn::CallsStartingWith("DisableDebug").size(), 1u);
         }},
        {"engine threads never wait for the main thread: the main loop applies their changes later",
         [] { FakeAppPlatform::separateMainThread = true; appSettings.allowReconnect = false; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Succeed();
             EXPECT_EQ(appConnectionState, AppConnectionState::Connected);
             EXPECT_EQ(mainWindow.statusLabel->text, "Connecting...   ");
             EXPECT_EQ(mainWindow.videoPanel->x, 420);
             const size_t placed = QuiloStandIn::CallsStartingWith("ShowViewAt").size();
             FakeAppPlatform::RunPosted();
             EXPECT_EQ(mainWindow.statusLabel->text, "Connected   ");
             EXPECT_EQ(mainWindow.videoPanel->x, 0);
             /* The conference follows the panel as the configuration panel hides. */
             const std::vector<std::string> views = QuiloStandIn::CallsStartingWith("ShowViewAt");
             EXPECT_EQ(std::vector<std::string>(views.begin() + (ptrdiff_t)placed, views.end()),
                       std::vector<std::string>{"ShowViewAt own 0 0 1000 645"});
             OnEngineThread([] { EndConnection(QUILO_CONNECTORDISCONNECTREASON_Disconnected); });
             EXPECT_TRUE(mainWindow.connectButton->enabled);
             FakeAppPlatform::RunPosted();
         },
         "Call ended", 1, 0, APP_IMAGE_HANG_UP, 0, 0},
        {"a text the main thread sets after an engine thread's pending one stays",
         [] { FakeAppPlatform::separateMainThread = true; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Fail();
             Click(APP_COMMAND_CONNECT_BUTTON);
             FakeAppPlatform::RunPosted();
         },
         "Disconnecting...", 1, 1, APP_IMAGE_CALL},
        {"engine-thread changes still pending when the window goes away touch nothing",
         [] { FakeAppPlatform::separateMainThread = true; },
         [] {
             Click(APP_COMMAND_CONNECT_BUTTON);
             Fail();
             MainWindowProc(window, AppMessage::Close, 0, 0);
             FakeAppPlatform::RunPosted();
         },
         "Connecting...", 1, 0, APP_IMAGE_HANG_UP, -1, 1},
        {"participants from an engine thread", nullptr,
         [] {
             OnEngineThread([] {
                 ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
                 ZelSharedPtr ann = QuiloStandIn::MakeParticipant("Ann");
                 ZelSharedPtr nameless = QuiloStandIn::MakeParticipant(nullptr);
                 QuiloStandIn::onJoined(&c, &ann);
                 QuiloStandIn::onLoudest(&c, &ann, 0);
                 EXPECT_EQ(mainWindow.participantLabel->text, "   Ann Speaking");
                 QuiloStandIn::onLeft(&c, &nameless);
                 ZelSharedPtrDestruct(&ann);
                 ZelSharedPtrDestruct(&nameless);
                 ZelSharedPtrDestruct(&c);
             });
             EXPECT_EQ(mainWindow.participantLabel->text, "    Left");
         },
         nullptr, -1, -1, 0, -1, -1, -1,
         {LogLine("Ann Joined") + LogLine("Ann Joined"), LogLine(" Left") + LogLine(" Left")}},
    };
    // clang-format on
    for (const ConnectionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeAppPlatform::Reset();
        QuiloStandIn::Reset();
        AppSettingsConstructDefault(&appSettings);
        appConnectionState = AppConnectionState::Disconnected;
        closing = false;
        if (c.prepare)
            c.prepare();
        size_t logStart = LogText().size();
        window = FakeAppPlatform::CreateMainWindow(1000, 700);
        AppControl* status = mainWindow.statusLabel;
        AppControl* button = mainWindow.connectButton;
        AppMenu* conference = mainWindow.conferenceMenu;
        c.steps();
        const std::string log = LogText().substr(logStart);

        if (c.status != nullptr)
            EXPECT_EQ(status->text, std::string(c.status) + "   ");
        if (c.connects >= 0)
            EXPECT_EQ(QuiloStandIn::CallsStartingWith("Connect ").size(), (size_t)c.connects);
        if (c.disconnects >= 0)
            EXPECT_EQ(QuiloStandIn::CallsStartingWith("Disconnect").size(), (size_t)c.disconnects);
        if (c.image != 0)
            EXPECT_EQ(button->image->resourceId, c.image);
        if (c.controlsEnabled >= 0)
        {
            EXPECT_EQ(button->enabled, c.controlsEnabled == 1);
            EXPECT_EQ(FakeAppPlatform::FindItem(conference, APP_COMMAND_CONNECT)->enabled, c.controlsEnabled == 1);
            EXPECT_EQ(FakeAppPlatform::FindItem(conference, APP_COMMAND_DISCONNECT)->enabled, c.controlsEnabled == 1);
        }
        if (c.destroyed >= 0)
        {
            EXPECT_EQ(window->destroyed, c.destroyed == 1);
            if (c.destroyed == 1)
                EXPECT_EQ(FakeAppPlatform::quitCode, 0);
        }
        if (c.sleeps >= 0)
            EXPECT_EQ(FakeAppPlatform::sleeps, c.sleeps);
        for (const std::string& s : c.logHas)
            EXPECT_NE(log.find(s), std::string::npos) << s;
        for (const std::string& s : c.logLacks)
            EXPECT_EQ(log.find(s), std::string::npos) << s;
        std::vector<std::string> boxes;
        for (const FakeMessageBox& b : FakeAppPlatform::messageBoxes)
            boxes.push_back(b.text);
        EXPECT_EQ(boxes, c.boxes);

        bool wasDestroyed = window->destroyed;
        FakeAppPlatform::DestroyMainWindow(window);
        FakeAppPlatform::RunPosted();
        /* The engine started by the set-up is stopped by the shutdown, once. */
        EXPECT_EQ(QuiloStandIn::initializeCount, 0);
        (void)wasDestroyed;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
