/*
 * Plays the engine against the application's device menus: it reports devices through the
 * registered listeners, sends menu commands to the window procedure, and compares menu items,
 * recorded connector calls and log text with what is expected. Devices set up before the main
 * window exists are reported during its creation; later ones come from another thread. The helpers
 * keep their device handles in one shared vector whose elements must not move, because listeners
 * and tests hold pointers into it. Teardown runs in a fixed order: remove the devices, destroy the
 * window, destruct the handles, then check that no device is still referenced.
 */
#include "app/AppConnection.h"
#include "app/AppDevices.h"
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

// The order matters twice: the value indexes QuiloStandIn::listeners, and the item ids expected
// below follow it in steps of 100 from 33000, so Camera starts at 33000, Speaker (2) at 33200 and
// Window (4) at 33400.
enum Kind
{
    Camera,
    Microphone,
    Speaker,
    Monitor,
    Window,
};

// Set by each test before its first Click. After DestroyMainWindow it still holds the old address,
// so nothing may be sent to it until the next window is made.
AppWindow* window;
/* Devices made by a case, each with its kind; reported removed when the case ends. */
std::vector<std::pair<Kind, ZelSharedPtr>> made;

// The returned pointer leads into made and holds only while the vector does not reallocate. The
// tests that use it reserve room first (300 or 64 entries); a case that makes more devices needs a
// larger reserve.
ZelSharedPtr* Make(Kind kind, const char* name, const char* applicationName = nullptr)
{
    made.emplace_back(kind, QuiloStandIn::MakeDevice(name, applicationName));
    return &made.back().second;
}

/* Known before the registration: reported on the registering thread. */
ZelSharedPtr* Known(Kind kind, const char* name, bool selected = false)
{
    // The listener gets the pointer, not a handle of its own, so the device has to stay in made.
    // Call this before CreateMainWindow, which is when the known devices are reported.
    ZelSharedPtr* device = Make(kind, name);
    QuiloStandIn::listeners[kind].known.push_back(device);
    // One selection per kind: a later call with selected set replaces the earlier one.
    if (selected)
        QuiloStandIn::listeners[kind].knownSelected = device;
    return device;
}

using Event = void (*)(QuiloConnector*, ZelSharedPtr*);

/* An engine event on a thread of its own, with the engine's temporary connector handle. */
void Report(Event QuiloStandIn::DeviceListener::*event, Kind kind, ZelSharedPtr* device, bool foreign = false)
{
    // The calling thread, which also plays the window's thread, is blocked in join while the
    // callback runs. A callback that waited for that thread to do something would therefore hang
    // the test. The join also makes the captures by reference valid and lets callers check the
    // result at once.
    std::thread engine(
        [&]
        {
            // With foreign set, the callback gets a handle to some other connector, and the cases
            // expect it to log that and leave the menu alone. The device pointer is passed on as
            // it is, null included.
            ZelSharedPtr c = foreign ? QuiloStandIn::ForeignConnectorHandle() : QuiloStandIn::ConnectorHandle();
            (QuiloStandIn::listeners[kind].*event)(&c, device);
            ZelSharedPtrDestruct(&c);
        });
    engine.join();
}

void Added(Kind kind, ZelSharedPtr* device, bool foreign = false)
{
    Report(&QuiloStandIn::DeviceListener::added, kind, device, foreign);
}

void Removed(Kind kind, ZelSharedPtr* device, bool foreign = false)
{
    Report(&QuiloStandIn::DeviceListener::removed, kind, device, foreign);
}

void Selected(Kind kind, ZelSharedPtr* device, bool foreign = false)
{
    Report(&QuiloStandIn::DeviceListener::selected, kind, device, foreign);
}

// Runs the window procedure directly on the calling thread, so the select call it leads to has
// been recorded when this returns. The last argument is the notification code, here 0.
void Click(uint32_t id)
{
    MainWindowProc(window, AppMessage::Command, id, 0);
}

/* "text=id", with "*" when checked; "-" for a separator. */
std::vector<std::string> Items(AppMenu* menu)
{
    // Held for the whole copy, since engine threads may cause menu changes while the items are
    // read.
    std::lock_guard<std::recursive_mutex> hold(FakeAppPlatform::Lock());
    std::vector<std::string> items;
    for (const FakeMenuItem& i : menu->items)
        items.push_back(i.kind == AppMenuEntryKind::Separator
                            ? "-"
                            : i.text + "=" + std::to_string(i.id) + (i.checked ? "*" : ""));
    return items;
}

// One row of the table test. prepare may be null, steps may not: it is called without a check.
struct DeviceCase
{
    const char* name;
    std::function<void()> prepare; /* before the window is made */
    std::function<void()> steps;
    // Null skips the comparison of items, for cases that look only at calls and log or do their
    // own check in steps.
    AppMenu* MainWindow::*menu;
    std::vector<std::string> items;
    // Compared as a whole and in order, so a case that leaves it empty demands that no select call
    // was made.
    std::vector<std::string> selects = {}; /* select calls */
    // Substrings of the log. Two lines joined into one string must follow each other directly;
    // with three such lines in logLacks this pins the number in a row to exactly two.
    std::vector<std::string> logHas = {};
    std::vector<std::string> logLacks = {};
};

const std::vector<std::string> kEmptyShares = {"Monitor=32777", "None=32803*", "-", "Window=32778", "None=32804*"};

// Runs every row against a fresh window. The rows rely on how ids are given out: the lowest free
// one in the group is taken, while the new item goes to the group's end. With A=33000 and B=33001,
// removing A and adding C gives B=33001 followed by C=33000.
TEST(AppDevices, EdgeCases)
{
    // Static, so the lambdas of the table can use them without capturing; prepare sets them and
    // steps reads them within the same row.
    static ZelSharedPtr* first;
    static ZelSharedPtr* second;
    static const void* selectedObject;
    // clang-format off
    const DeviceCase cases[] = {
        {"devices known at registration fill the groups in place",
         [] {
             Known(Camera, "Cam", true);
             Known(Microphone, "Mic");
             Known(Speaker, "Spk", true);
             Known(Monitor, "Screen 1");
         },
         [] { Added(Microphone, Make(Microphone, "Mic 2")); },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800", "Cam=33000*", "-", "Microphone=32775", "None=32801*", "Mic=33100",
          "Mic 2=33101", "-", "Output=32776", "None=32802", "Spk=33200*"},
         {}, {LogLine("OnLocalCameraAdded success "), LogLine("OnLocalMicrophoneAdded success"),
              LogLine("OnLocalSpeakerSelected speaker selected.")}},
        {"two cameras of one name get two ids, each selects its own",
         [] {
             first = Known(Camera, "Cam");
             second = Known(Camera, "Cam");
             // Both cameras are recorded as "SelectLocalCamera Cam", so the call list cannot tell
             // them apart. The object pointer can.
             QuiloStandIn::script.onSelect = [](int, const ZelSharedPtr* d) { selectedObject = d->object; };
         },
         [] {
             // 33001 is base 33000 plus 1, the second camera reported; 33000 is the first.
             Click(33001);
             EXPECT_EQ(selectedObject, second->object);
             Click(33000);
             EXPECT_EQ(selectedObject, first->object);
         },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "Cam=33000", "Cam=33001", "-", "Microphone=32775", "None=32801*", "-",
          "Output=32776", "None=32802*"},
         {"SelectLocalCamera Cam", "SelectLocalCamera Cam"}},
        {"the lowest free id is reused",
         [] { first = Known(Camera, "A"); Known(Camera, "B"); },
         [] { Removed(Camera, first); Added(Camera, Make(Camera, "C")); },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "B=33001", "C=33000", "-", "Microphone=32775", "None=32801*", "-",
          "Output=32776", "None=32802*"},
         {}, {LogLine("OnLocalCameraRemoved success")}},
        {"a device item selects whatever notification code comes with it",
         [] { Known(Camera, "Cam"); Known(Monitor, "Screen 1"); },
         [] {
             // Click always sends code 0, so these go to the window procedure directly with other
             // codes. Ids 33000 and 33300 are the first camera and the first monitor.
             MainWindowProc(window, AppMessage::Command, 33000, 1);
             MainWindowProc(window, AppMessage::Command, 33300, APP_NOTIFY_CHANGE);
         },
         nullptr, {}, {"SelectLocalCamera Cam", "SelectLocalMonitor Screen 1"}},
        {"a null selection checks None",
         [] { Known(Camera, "A", true); },
         [] { Selected(Camera, nullptr); },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "A=33000", "-", "Microphone=32775", "None=32801*", "-", "Output=32776",
          "None=32802*"},
         {}, {LogLine("OnLocalCameraSelected camera selected.")}},
        {"a selection of an unlisted device checks None",
         [] { Known(Microphone, "A", true); },
         [] { Selected(Microphone, Make(Microphone, "elsewhere")); },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "-", "Microphone=32775", "None=32801*", "A=33100", "-", "Output=32776",
          "None=32802*"}},
        {"windows as name : application, nameless ones unlisted",
         [] { Known(Monitor, "Screen 1"); },
         [] {
             Added(Window, Make(Window, "Doc", "Editor"));
             // A missing application name still leaves the separator, giving "Term : ".
             Added(Window, Make(Window, "Term", nullptr));
             // Neither an empty nor a null name gets an item, and neither may log success: logHas
             // wants two success lines in a row and logLacks forbids a third.
             Added(Window, Make(Window, "", "Ghost"));
             Added(Window, Make(Window, nullptr, "Ghost"));
         },
         &MainWindow::sharesMenu,
         {"Monitor=32777", "None=32803*", "Screen 1=33300", "-", "Window=32778", "None=32804*",
          "Doc : Editor=33400", "Term : =33401"},
         {}, {LogLine("OnLocalWindowShareAdded success") + LogLine("OnLocalWindowShareAdded success")},
         {"Ghost", LogLine("OnLocalWindowShareAdded success") + LogLine("OnLocalWindowShareAdded success") +
                       LogLine("OnLocalWindowShareAdded success")}},
        {"the 100th device gets base + 99, the 101st is left out with a log line",
         [] {
             // S0 to S99 take 33200 to 33299, which fills the group.
             for (int i = 0; i < 100; ++i)
                 Known(Speaker, ("S" + std::to_string(i)).c_str());
         },
         [] {
             // The next id would be 33300, the first monitor's, so the group has to stop here.
             Added(Speaker, Make(Speaker, "S100"));
             Click(33299);
             std::vector<std::string> items = Items(mainWindow.devicesMenu);
             // An empty devices menu has 8 entries: three headings, three None items and two
             // separators. The speakers come last in it, so back() is the last speaker.
             EXPECT_EQ(items.size(), 8u + 100u);
             EXPECT_EQ(items.back(), "S99=33299");
         },
         nullptr, {}, {"SelectLocalSpeaker S99"},
         {LogLine("OnLocalSpeakerAdded: all 100 menu items in use, \"S100\" not listed.")}},
        {"Output None selects no speaker; the marks wait for the report",
         [] { Known(Speaker, "Spk", true); },
         [] { Click(APP_COMMAND_NO_SPEAKER); },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "-", "Microphone=32775", "None=32801*", "-", "Output=32776", "None=32802",
          "Spk=33200*"},
         {"SelectLocalSpeaker (none)"}},
        {"a foreign connector only logs",
         [] { first = Known(Monitor, "Screen 1"); },
         [] {
             Added(Monitor, Make(Monitor, "Screen 2"), true);
             // The device is really listed, so only the connector check can keep "Screen 1" in the
             // menu.
             Removed(Monitor, first, true);
             Selected(Monitor, first, true);
             Added(Window, Make(Window, "Doc", "Editor"), true);
         },
         &MainWindow::sharesMenu,
         {"Monitor=32777", "None=32803*", "Screen 1=33300", "-", "Window=32778", "None=32804*"},
         {},
         {LogLine("OnLocalMonitorAdded unexpected QuiloConnector object received."),
          LogLine("OnLocalMonitorRemoved unexpected QuiloConnector object received."),
          LogLine("OnLocalMonitorSelected unexpected QuiloConnector object received."),
          LogLine("OnLocalWindowShareAdded unexpected QuiloConnector object received.")},
         {LogLine("OnLocalMonitorRemoved success")}},
        {"null devices and unknown removals are logged", nullptr,
         [] {
             Added(Camera, nullptr);
             Removed(Window, nullptr);
             // Removing a device that has no item still logs success. The cleanup after each row
             // depends on such removals being harmless, as it also reports devices that were never
             // listed or are already gone.
             Removed(Camera, Make(Camera, "never listed"));
         },
         &MainWindow::devicesMenu,
         {"Camera=32774", "None=32800*", "-", "Microphone=32775", "None=32801*", "-", "Output=32776", "None=32802*"},
         {},
         {LogLine("OnLocalCameraAdded received NULL added camera."),
          LogLine("OnLocalWindowShareRemoved received NULL removed window."), LogLine("OnLocalCameraRemoved success")}},
        {"a selection reported back moves the marks",
         [] {
             first = Known(Window, "Doc", true);
             // Gets id 33401. The click only asks for the selection; the check mark moves from Doc
             // to Mail when Selected reports it.
             second = Known(Window, "Mail", false);
         },
         [] { Click(33401); Selected(Window, second); },
         &MainWindow::sharesMenu,
         {"Monitor=32777", "None=32803*", "-", "Window=32778", "None=32804", "Doc : =33400", "Mail : =33401*"},
         {"SelectLocalWindowShare Mail"}},
    };
    // clang-format on
    for (const DeviceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both resets come before prepare, which fills the listeners and the script that the
        // window's creation then uses.
        FakeAppPlatform::Reset();
        QuiloStandIn::Reset();
        AppSettingsConstructDefault(&appSettings);
        made.clear();
        // Pointers from Make must stay valid through the row; the largest one makes 101 devices.
        made.reserve(300);
        if (c.prepare)
            c.prepare();
        // Taken before the window is made, so that lines logged during registration are checked
        // too.
        size_t logStart = LogText().size();
        window = FakeAppPlatform::CreateMainWindow(1000, 700);
        c.steps();
        // Copied before the cleanup below, whose removals log success lines that would break the
        // logLacks of the foreign connector row.
        const std::string log = LogText().substr(logStart);

        if (c.menu != nullptr)
            EXPECT_EQ(Items(mainWindow.*c.menu), c.items);
        EXPECT_EQ(QuiloStandIn::CallsStartingWith("Select"), c.selects);
        for (const std::string& s : c.logHas)
            EXPECT_NE(log.find(s), std::string::npos) << s;
        for (const std::string& s : c.logLacks)
            EXPECT_EQ(log.find(s), std::string::npos) << s;

        /* The menus outlive a connection; the case's devices go as the engine would remove them. */
        for (auto& [kind, device] : made)
            Removed(kind, &device);
        // With all devices gone just the fixed entries remain: 5 in the shares menu (two headings,
        // two None items, one separator) and 8 in the devices menu.
        EXPECT_EQ(Items(mainWindow.sharesMenu).size() + Items(mainWindow.devicesMenu).size(), 5u + 8u);
        FakeAppPlatform::DestroyMainWindow(window);
        for (auto& [kind, device] : made)
            ZelSharedPtrDestruct(&device);
        EXPECT_TRUE(QuiloStandIn::AllDevicesReleased());
    }
}

// Clicks each button twice, so both directions of the flip are seen in the image, the connector
// call and the log, and both flags end as they began.
TEST(AppDevices, PrivacyButtonsFlipAndTellTheConnector)
{
    FakeAppPlatform::Reset();
    QuiloStandIn::Reset();
    AppSettingsConstructDefault(&appSettings);
    window = FakeAppPlatform::CreateMainWindow(1000, 700);
    // The expected images and the order 1, then 0 hold only if both flags start out false, hence
    // the asserts.
    bool cameraBefore = cameraPrivacy, microphoneBefore = microphonePrivacy;
    ASSERT_FALSE(cameraBefore);
    ASSERT_FALSE(microphoneBefore);
    Click(APP_COMMAND_CAMERA_PRIVACY);
    EXPECT_EQ(mainWindow.cameraButton->image->resourceId, (uint32_t)APP_IMAGE_CAMERA_OFF);
    Click(APP_COMMAND_MICROPHONE_PRIVACY);
    EXPECT_EQ(mainWindow.microphoneButton->image->resourceId, (uint32_t)APP_IMAGE_MICROPHONE_OFF);
    Click(APP_COMMAND_CAMERA_PRIVACY);
    EXPECT_EQ(mainWindow.cameraButton->image->resourceId, (uint32_t)APP_IMAGE_CAMERA_ON);
    Click(APP_COMMAND_MICROPHONE_PRIVACY);
    EXPECT_EQ(mainWindow.microphoneButton->image->resourceId, (uint32_t)APP_IMAGE_MICROPHONE_ON);
    // The prefix also matches the SetExperimentalOptions call, which is recorded ahead of the
    // clicks' calls. 1 stands for hidden or muted, 0 for shown or unmuted.
    EXPECT_EQ(QuiloStandIn::CallsStartingWith("Set"),
              (std::vector<std::string>{"SetExperimentalOptions ", "SetCameraPrivacy 1", "SetMicrophonePrivacy 1",
                                        "SetCameraPrivacy 0", "SetMicrophonePrivacy 0"}));
    const std::string log = LogText();
    for (const char* text : {"Camera Privacy: hide camera", "Microphone Privacy: mute microphone",
                             "Camera Privacy: show camera", "Microphone Privacy: unmute microphone"})
        EXPECT_NE(log.find(LogLine(text)), std::string::npos) << text;
    FakeAppPlatform::DestroyMainWindow(window);
}

/* The engine holds its own lock while it reports a selection, also when the report comes from
   another thread than the select call's: the application must not hold its device lock across the
   select call, nor wait for the main thread under it. */
TEST(AppDevices, SelectionsReportedFromOtherThreadsDoNotDeadlock)
{
    FakeAppPlatform::Reset();
    QuiloStandIn::Reset();
    AppSettingsConstructDefault(&appSettings);
    made.clear();
    made.reserve(64);
    std::vector<ZelSharedPtr*> cameras;
    for (int i = 0; i < 4; ++i)
        cameras.push_back(Known(Camera, ("Cam " + std::to_string(i)).c_str()));
    std::mutex engineLock;
    // Click does not return until this has, and this waits for a second thread to deliver the
    // selection. If the application held its device lock across the select call, the selected
    // callback would block on it and neither thread could go on.
    QuiloStandIn::script.onSelect = [&](int kind, const ZelSharedPtr* device)
    {
        std::lock_guard<std::mutex> hold(engineLock);
        std::thread engine(
            [&]
            {
                ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
                QuiloStandIn::listeners[kind].selected(&c, const_cast<ZelSharedPtr*>(device));
                ZelSharedPtrDestruct(&c);
            });
        engine.join();
    };
    window = FakeAppPlatform::CreateMainWindow(1000, 700);

    /* Meanwhile another engine thread adds and removes devices under the engine's lock. */
    std::atomic<bool> stop{false};
    // Takes the locks in the order engine, then application. A select call made under the
    // application's lock would take them the other way round, which this thread turns into a
    // deadlock sooner or later.
    std::thread churn(
        [&]
        {
            // Ends after 201 rounds at the latest. stop is tested only between rounds, so an added
            // microphone is always removed again.
            for (int i = 0; !stop; ++i)
            {
                // A local handle, because made is not guarded against use from two threads.
                ZelSharedPtr device = QuiloStandIn::MakeDevice("Mic");
                ZelSharedPtr c = QuiloStandIn::ConnectorHandle();
                {
                    std::lock_guard<std::mutex> hold(engineLock);
                    QuiloStandIn::listeners[Microphone].added(&c, &device);
                }
                {
                    // The lock is given up between adding and removing, so a select call can get
                    // in while the microphone is listed.
                    std::lock_guard<std::mutex> hold(engineLock);
                    QuiloStandIn::listeners[Microphone].removed(&c, &device);
                }
                ZelSharedPtrDestruct(&c);
                ZelSharedPtrDestruct(&device);
                if (i >= 200)
                    break;
            }
        });
    // 50 rounds over four cameras make 200 select calls, and the last click is on 33003, which is
    // why Cam 3 ends up checked.
    for (int round = 0; round < 50; ++round)
        for (uint32_t id = 33000; id < 33004; ++id)
            Click(id);
    stop = true;
    churn.join();

    std::vector<std::string> items = Items(mainWindow.devicesMenu);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 6),
              (std::vector<std::string>{"Camera=32774", "None=32800", "Cam 0=33000", "Cam 1=33001", "Cam 2=33002",
                                        "Cam 3=33003*"}));
    // The 8 fixed entries plus the four cameras: no microphone may be left behind.
    EXPECT_EQ(items.size(), 8u + 4u);
    EXPECT_EQ(QuiloStandIn::CallsStartingWith("SelectLocalCamera").size(), 200u);
    for (auto& [kind, device] : made)
        Removed(kind, &device);
    FakeAppPlatform::DestroyMainWindow(window);
    for (auto& [kind, device] : made)
        ZelSharedPtrDestruct(&device);
    EXPECT_TRUE(QuiloStandIn::AllDevicesReleased());
}

} // namespace QUILO_UNITY_ID
} // namespace
