/*
 * Tests how an endpoint picks, switches, previews and reports cameras, microphones, speakers,
 * monitors and window shares, using fakes in place of real hardware. Most tests build an
 * EndpointFixture, feed it device events or settings calls, and compare two logs: the lines its
 * listeners wrote through Heard, and the calls the device fakes recorded. Both logs are shared by
 * the whole process, so fixtures clear them and a step that is not under test is followed by
 * another clear. Further groups cover application-fed managers, registration racing with
 * callbacks, location and network settings, renderers, reconfiguration on the worker, and the
 * debug display.
 */
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloNetworkInterface.h"
#include "api/QuiloRoom.h"
#include "api/devices/QuiloVirtualDeviceManager.h"
#include "tests/fakes/QuiloDeviceFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What the application's listeners heard, as "<kind> <event> <device>[ <state>]". */
std::mutex gEventsLock;
// Guarded by gEventsLock, because listeners may run on manager or application threads while the
// test thread reads the log.
std::vector<std::string> gEvents;

// Turns one callback into one comparable line. A null device is written as NONE, which is how a
// cleared selection shows up. The default state of -1 means the callback has no state; a real
// state of 0 would still be appended. For example, label "camera", event "state", device P and
// state 5 give "camera state P 5".
void Heard(const char* kind, const char* event, const ZelSharedPtr* device, int state = -1)
{
    std::string line =
        std::string(kind) + " " + event + " " + (device ? QuiloFakeObjectName(device) : "NONE");
    if (state >= 0)
        line += " " + std::to_string(state);
    // The line is built before the lock is taken, so the lock covers only the push and is not held
    // during the call into the fakes for the name.
    std::lock_guard<std::mutex> hold(gEventsLock);
    gEvents.push_back(line);
}

// Empties the log as it returns it, so every call gives only what was heard since the previous
// one. Tests also call it and ignore the result, to drop the lines caused by their setup.
std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> hold(gEventsLock);
    std::vector<std::string> taken;
    taken.swap(gEvents);
    return taken;
}

// Generates four free functions per device kind, since the registration calls take plain function
// pointers and the callbacks must therefore know their kind from their own name. With Camera and
// "camera" it yields CameraAdded, CameraRemoved, CameraSelected and CameraState, each passing its
// label on to Heard.
#define LISTENER_CALLBACKS(Kind, label)                                                                      \
    void Kind##Added(const QuiloEndpoint*, const ZelSharedPtr* d)                                            \
    {                                                                                                        \
        Heard(label, "added", d);                                                                            \
    }                                                                                                        \
    void Kind##Removed(const QuiloEndpoint*, const ZelSharedPtr* d)                                          \
    {                                                                                                        \
        Heard(label, "removed", d);                                                                          \
    }                                                                                                        \
    void Kind##Selected(const QuiloEndpoint*, const ZelSharedPtr* d)                                         \
    {                                                                                                        \
        Heard(label, "selected", d);                                                                         \
    }                                                                                                        \
    void Kind##State(const QuiloEndpoint*, const ZelSharedPtr* d, QuiloDeviceState s)                        \
    {                                                                                                        \
        Heard(label, "state", d, s);                                                                         \
    }
LISTENER_CALLBACKS(Camera, "camera")
LISTENER_CALLBACKS(Microphone, "microphone")
LISTENER_CALLBACKS(Speaker, "speaker")
LISTENER_CALLBACKS(Monitor, "monitor")
LISTENER_CALLBACKS(WindowShare, "share")
#undef LISTENER_CALLBACKS

/* A named fake device, released at scope end. */
struct Device
{
    // Value-initialised so that the handle starts out zeroed before the fake constructs it. The
    // wrapper owns this one reference and gives it up in its destructor.
    ZelSharedPtr handle{};
    explicit Device(const char* name, bool suspended = false)
    {
        QuiloFakeObjectConstruct(&handle, name);
        // Set at construction so that a device can already be suspended when its first event
        // reaches the endpoint.
        QuiloFakeObjectSetSuspended(&handle, suspended);
    }
    ~Device() { ZelSharedPtrDestruct(&handle); }
    // Lets a test write &p where the API wants a shared pointer. The price is that the built-in
    // address of a Device is hidden: &p is always the inner handle, not a pointer to the wrapper.
    ZelSharedPtr* operator&() { return &handle; }
};

/* A fake room: a real room handle the fakes can name. */
struct Room
{
    QuiloRoom handle{};
    // The user is optional and null by default; the tests here name the room only.
    explicit Room(const char* name, const ZelSharedPtr* user = nullptr) { QuiloFakeRoomConstruct(&handle, name, user); }
    ~Room() { QuiloRoomDestruct(&handle); }
    QuiloRoom* operator&() { return &handle; }
};

// Owns one endpoint for the length of a scope and offers shortcuts for feeding it events. Devices
// declared after a fixture are destroyed before it, so the endpoint outlives the test's own device
// handles.
struct EndpointFixture
{
    QuiloEndpoint handle{};
    // A null viewId, the default, gives an endpoint without a bound composite renderer, so its
    // local renderer list starts empty. A non-null one yields one renderer, as the live media test
    // checks.
    explicit EndpointFixture(const void* viewId = nullptr)
    {
        // The fakes are cleared before the endpoint is built, so nothing from an earlier test
        // reaches it. Calls logged during construction itself stay in the log, which is why tests
        // that compare the whole call list clear it again.
        QuiloFakePlatformDevicesClear();
        QuiloFakeDeviceCallsClear();
        // A non-fatal check, because the fatal gtest assertions return from the function and
        // cannot be used in a constructor. If it fails, the test body still runs.
        EXPECT_NE(QuiloEndpointConstruct(&handle, viewId, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // Drops lines left over from an earlier test or heard during construction.
        TakeEvents();
    }
    ~EndpointFixture()
    {
        // The endpoint goes first and the fake platform's devices after it, so the endpoint is not
        // left running against an emptied platform.
        QuiloEndpointDestruct(&handle);
        QuiloFakePlatformDevicesClear();
    }
    // Borrowed pointer into the implementation, valid only while the handle is held. Tests use it
    // to read state that has no public getter.
    QuiloEndpointImpl* Impl() { return static_cast<QuiloEndpointImpl*>(handle.object); }
    // Registers the generated callbacks for all five local device kinds. A fatal assertion in here
    // leaves only this function, so the calling test goes on after a failure.
    void ListenToAll()
    {
        ASSERT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(&handle, CameraAdded, CameraRemoved,
                                                                  CameraSelected, CameraState));
        ASSERT_TRUE(QuiloEndpointRegisterLocalMicrophoneEventListener(
            &handle, MicrophoneAdded, MicrophoneRemoved, MicrophoneSelected, MicrophoneState));
        ASSERT_TRUE(QuiloEndpointRegisterLocalSpeakerEventListener(&handle, SpeakerAdded, SpeakerRemoved,
                                                                   SpeakerSelected, SpeakerState));
        ASSERT_TRUE(QuiloEndpointRegisterLocalMonitorEventListener(&handle, MonitorAdded, MonitorRemoved,
                                                                   MonitorSelected, MonitorState));
        ASSERT_TRUE(QuiloEndpointRegisterLocalWindowShareEventListener(
            &handle, WindowShareAdded, WindowShareRemoved, WindowShareSelected, WindowShareState));
        // Registering can itself select devices and start detection, so both logs are emptied and
        // a test starts comparing from its own first step.
        TakeEvents();
        QuiloFakeDeviceCallsClear();
    }
    // Stands in for the device manager: passes an event straight to the endpoint on the calling
    // thread, as the Microphone and Speaker shortcuts below do for their kinds.
    void Camera(ZelSharedPtr* d, QuiloDeviceState s)
    {
        QuiloEndpointDeviceManagerLocalCameraEvent(&handle, d, s);
    }
    void Microphone(ZelSharedPtr* d, QuiloDeviceState s)
    {
        QuiloEndpointDeviceManagerLocalMicrophoneEvent(&handle, d, s);
    }
    void Speaker(ZelSharedPtr* d, QuiloDeviceState s)
    {
        QuiloEndpointDeviceManagerLocalSpeakerEvent(&handle, d, s);
    }
    // The validity flag is checked first, since the selected handle has meaning only when it is
    // set. NONE matches the word Heard writes for a null device.
    const char* Selected(const QuiloEndpointSelection& s)
    {
        return s.selectedValid ? QuiloFakeObjectName(&s.selected) : "NONE";
    }
};

/* The automatic choice and switching rules, each from listeners registered on an empty endpoint. */
struct Scenario
{
    // Shown through a scoped trace, so a failing row of the table can be told from the others.
    const char* name;
    std::function<void(EndpointFixture&, Device& p, Device& q)>
        steps; /* events before the last line are dropped */
    std::vector<std::string> heard;
    // Looks at the endpoint after the events were compared. It may be null when the events say
    // enough.
    std::function<void(EndpointFixture&, Device& p, Device& q)> check;
};

// Each row gets a fresh endpoint that already has listeners, and two devices P and Q that it does
// not know yet. The numbers at the end of state lines are the values of QuiloDeviceState: 2 for
// Started, 4 for Suspended, 5 for Unsuspended and 12 for DefaultChanged. Renumbering that enum
// breaks these strings.
const Scenario kScenarios[] = {
    {"an appearing camera is reported, then chosen as the default and sent",
     [](EndpointFixture& e, Device& p, Device&) { e.Camera(&p, QUILO_DEVICESTATE_Added); },
     {"camera added P", "camera selected P"},
     [](EndpointFixture& e, Device& p, Device&)
     {
         // A camera becomes the default merely by appearing, without a DefaultChanged event.
         // Microphones and speakers need that event, as later rows show.
         EXPECT_TRUE(e.Impl()->camera.defaultKnown);
         EXPECT_TRUE(QuiloFakeObjectIsAdvancedSelected(&p));
     }},
    {"with privacy on, the camera is selected but not sent",
     [](EndpointFixture& e, Device& p, Device&)
     {
         // The call answers false because no camera is selected yet to act on, but the setting is
         // kept: the camera that appears next is selected and still not sent.
         EXPECT_FALSE(QuiloEndpointSetCameraPrivacy(&e.handle, ZEL_TRUE));
         e.Camera(&p, QUILO_DEVICESTATE_Added);
     },
     {"camera added P", "camera selected P"},
     [](EndpointFixture& e, Device& p, Device&)
     {
         // Being selected and being sent are separate facts. The selection record names P while
         // the advanced flag, which stands for sending, stays off.
         EXPECT_STREQ(e.Selected(e.Impl()->camera), "P");
         EXPECT_FALSE(QuiloFakeObjectIsAdvancedSelected(&p));
     }},
    {"privacy on the selected camera stops sending it without a selection report, and off sends it again",
     [](EndpointFixture& e, Device& p, Device&)
     {
         e.Camera(&p, QUILO_DEVICESTATE_Added);
         TakeEvents();
         // With a camera selected the call answers true. The added and selected lines were dropped
         // just before, so the empty expected list proves that neither switching privacy on nor
         // off reports a selection.
         EXPECT_TRUE(QuiloEndpointSetCameraPrivacy(&e.handle, ZEL_TRUE));
         EXPECT_FALSE(QuiloFakeObjectIsAdvancedSelected(&p));
         // The camera must leave the advanced list as well as lose its flag; turning privacy off
         // puts it back exactly once, as the check below confirms.
         EXPECT_EQ(ZelVectorSize(&e.Impl()->advancedCameras), 0u);
         EXPECT_TRUE(QuiloEndpointSetCameraPrivacy(&e.handle, ZEL_FALSE));
     },
     {},
     [](EndpointFixture& e, Device& p, Device&)
     {
         EXPECT_TRUE(QuiloFakeObjectIsAdvancedSelected(&p));
         EXPECT_EQ(ZelVectorSize(&e.Impl()->advancedCameras), 1u);
     }},
    {"a suspended camera is listed but not chosen until it is unsuspended",
     [](EndpointFixture& e, Device& p, Device&)
     {
         // The flag is set on the device before its Added event, so the endpoint has to look at
         // the device itself and not wait for a Suspended event.
         QuiloFakeObjectSetSuspended(&p, true);
         e.Camera(&p, QUILO_DEVICESTATE_Added);
         EXPECT_STREQ(e.Selected(e.Impl()->camera), "NONE");
         e.Camera(&p, QUILO_DEVICESTATE_Unsuspended);
     },
     {"camera added P", "camera state P 5", "camera selected P"},
     [](EndpointFixture&, Device& p, Device&)
     {
         // The steps never clear the flag themselves, so handling the Unsuspended event must have
         // done it.
         EXPECT_FALSE(QuiloFakeObjectIsSuspended(&p));
         // One reconfiguration for the whole scenario, so selecting the camera on the heels of its
         // state change does not ask for a second one.
         EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraReconfigureAsync").size(), 1u);
     }},
    {"suspending the default camera falls back to another that is not",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         // P appears and is chosen, then Q appears and takes over as the newer default. Suspending
         // Q leaves P as the only usable camera, so the selection goes back to P after Q's state
         // line.
         e.Camera(&p, QUILO_DEVICESTATE_Added);
         e.Camera(&q, QUILO_DEVICESTATE_Added);
         TakeEvents();
         e.Camera(&q, QUILO_DEVICESTATE_Suspended);
     },
     {"camera state Q 4", "camera selected P"},
     nullptr},
    {"removing the selected camera switches to the known default and follows the default again",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         e.Camera(&p, QUILO_DEVICESTATE_Added);
         e.Camera(&q, QUILO_DEVICESTATE_Added);
         // Q, the last to appear, is the known default, and choosing P stops the selection from
         // following it. Removing P then has somewhere to go: Q is selected and autoDefault is on
         // again.
         QuiloEndpointSelectLocalCamera(&e.handle, &p);
         TakeEvents();
         e.Camera(&p, QUILO_DEVICESTATE_Removed);
     },
     {"camera removed P", "camera selected Q"},
     [](EndpointFixture& e, Device&, Device&)
     {
         EXPECT_TRUE(e.Impl()->camera.autoDefault);
         // A removed camera is disabled, exactly once. The monitor row at the end of the table
         // expects the opposite for monitors.
         EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraDisable P").size(), 1u);
     }},
    {"removing the default camera leaves an explicitly chosen one",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         e.Camera(&p, QUILO_DEVICESTATE_Added);
         e.Camera(&q, QUILO_DEVICESTATE_Added);
         // P is chosen by hand while Q is the default, so losing Q changes no selection. The
         // default becomes unknown and is not replaced by P, although P is still present.
         QuiloEndpointSelectLocalCamera(&e.handle, &p);
         TakeEvents();
         e.Camera(&q, QUILO_DEVICESTATE_Removed);
     },
     {"camera removed Q"},
     [](EndpointFixture& e, Device&, Device&)
     {
         EXPECT_STREQ(e.Selected(e.Impl()->camera), "P");
         EXPECT_FALSE(e.Impl()->camera.defaultKnown);
     }},
    {"a microphone becomes the default only when the system says so",
     [](EndpointFixture& e, Device& p, Device&)
     {
         // Appearing only lists the microphone. The DefaultChanged event makes it the default, and
         // the state line is reported before the selection that follows from it.
         e.Microphone(&p, QUILO_DEVICESTATE_Added);
         e.Microphone(&p, QUILO_DEVICESTATE_DefaultChanged);
     },
     {"microphone added P", "microphone state P 12", "microphone selected P"},
     [](EndpointFixture&, Device& p, Device&)
     {
         EXPECT_TRUE(QuiloFakeObjectIsAdvancedSelected(&p));
         // Selecting the microphone resumes it, and does so once.
         EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalMicrophoneResume P").size(), 1u);
     }},
    {"removing the default microphone leaves an explicitly chosen one selected",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         e.Microphone(&p, QUILO_DEVICESTATE_Added);
         e.Microphone(&q, QUILO_DEVICESTATE_Added);
         e.Microphone(&p, QUILO_DEVICESTATE_DefaultChanged);
         // The default P is removed while Q is chosen by hand, so just the removal is heard. The
         // check then looks at both devices' advanced flags, to catch a case where the record is
         // right but the wrong device is being sent.
         QuiloEndpointSelectLocalMicrophone(&e.handle, &q);
         TakeEvents();
         e.Microphone(&p, QUILO_DEVICESTATE_Removed);
     },
     {"microphone removed P"},
     [](EndpointFixture& e, Device& p, Device& q)
     {
         EXPECT_STREQ(e.Selected(e.Impl()->microphone), "Q");
         EXPECT_FALSE(e.Impl()->microphone.defaultKnown);
         EXPECT_TRUE(QuiloFakeObjectIsAdvancedSelected(&q));
         EXPECT_FALSE(QuiloFakeObjectIsAdvancedSelected(&p));
     }},
    {"removing the default speaker leaves an explicitly chosen one selected",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         e.Speaker(&p, QUILO_DEVICESTATE_Added);
         e.Speaker(&q, QUILO_DEVICESTATE_Added);
         e.Speaker(&p, QUILO_DEVICESTATE_DefaultChanged);
         // The speaker rule matches the microphone's, checked separately because each kind has its
         // own selection record and its own event entry point.
         QuiloEndpointSelectLocalSpeaker(&e.handle, &q);
         TakeEvents();
         e.Speaker(&p, QUILO_DEVICESTATE_Removed);
     },
     {"speaker removed P"},
     [](EndpointFixture& e, Device&, Device& q)
     {
         EXPECT_STREQ(e.Selected(e.Impl()->speaker), "Q");
         EXPECT_TRUE(QuiloFakeObjectIsAdvancedSelected(&q));
     }},
    {"removing the selected microphone falls back to the default",
     [](EndpointFixture& e, Device& p, Device& q)
     {
         e.Microphone(&p, QUILO_DEVICESTATE_Added);
         e.Microphone(&q, QUILO_DEVICESTATE_Added);
         e.Microphone(&p, QUILO_DEVICESTATE_DefaultChanged);
         // The mirror of the earlier microphone row: here the hand-picked Q is removed while the
         // default P remains, so the selection returns to P and follows the default from then on.
         QuiloEndpointSelectLocalMicrophone(&e.handle, &q);
         TakeEvents();
         e.Microphone(&q, QUILO_DEVICESTATE_Removed);
     },
     {"microphone removed Q", "microphone selected P"},
     [](EndpointFixture& e, Device&, Device&) { EXPECT_TRUE(e.Impl()->microphone.autoDefault); }},
    {"removing the selected default speaker leaves none",
     [](EndpointFixture& e, Device& p, Device&)
     {
         // P is both the default and the selection, so its removal leaves nothing to fall back to.
         // The listener gets a null device, which Heard writes as NONE.
         e.Speaker(&p, QUILO_DEVICESTATE_Added);
         e.Speaker(&p, QUILO_DEVICESTATE_DefaultChanged);
         TakeEvents();
         e.Speaker(&p, QUILO_DEVICESTATE_Removed);
     },
     {"speaker removed P", "speaker selected NONE"},
     [](EndpointFixture&, Device& p, Device&) { EXPECT_FALSE(QuiloFakeObjectIsAdvancedSelected(&p)); }},
    {"microphone privacy pauses the selected microphone and keeps it selected",
     [](EndpointFixture& e, Device& p, Device&)
     {
         e.Microphone(&p, QUILO_DEVICESTATE_Added);
         e.Microphone(&p, QUILO_DEVICESTATE_DefaultChanged);
         TakeEvents();
         // The call log is cleared so that the check can compare it whole. The pause must be the
         // single call, with no unselect or disable beside it.
         QuiloFakeDeviceCallsClear();
         EXPECT_TRUE(QuiloEndpointSetMicrophonePrivacy(&e.handle, ZEL_TRUE));
     },
     {},
     [](EndpointFixture& e, Device&, Device&)
     {
         EXPECT_EQ(QuiloFakeDeviceCalls(), std::vector<std::string>{"QuiloLocalMicrophonePause P"});
         EXPECT_STREQ(e.Selected(e.Impl()->microphone), "P");
     }},
    {"a state other than added or removed of a monitor is only reported, and the removed monitor is not "
     "disabled",
     [](EndpointFixture& e, Device& p, Device&)
     {
         // Monitors have no shortcut in the fixture, so the entry point is called directly.
         // Started yields one state line and no change of selection, while Removed reports the
         // removal first and the empty selection after it.
         QuiloEndpointDeviceManagerLocalMonitorEvent(&e.handle, &p, QUILO_DEVICESTATE_Added);
         QuiloEndpointSelectLocalMonitor(&e.handle, &p);
         QuiloEndpointDeviceManagerLocalMonitorEvent(&e.handle, &p, QUILO_DEVICESTATE_Started);
         QuiloEndpointDeviceManagerLocalMonitorEvent(&e.handle, &p, QUILO_DEVICESTATE_Removed);
     },
     {"monitor added P", "monitor selected P", "monitor state P 2", "monitor removed P",
      "monitor selected NONE"},
     [](EndpointFixture&, Device&, Device&)
     { EXPECT_TRUE(QuiloFakeDeviceCallsStartingWith("QuiloLocalMonitorDisable").empty()); }},
};

TEST(QuiloEndpointDeviceEventsTest, Scenarios)
{
    for (const Scenario& scenario : kScenarios)
    {
        SCOPED_TRACE(scenario.name);
        // Built anew for every row, so defaults, privacy and selections do not carry over from one
        // scenario to the next.
        EndpointFixture e;
        e.ListenToAll();
        Device p("P"), q("Q");
        scenario.steps(e, p, q);
        // Taken before the check runs, so anything the check itself might cause is not compared.
        EXPECT_EQ(TakeEvents(), scenario.heard);
        if (scenario.check)
            scenario.check(e, p, q);
    }
}

// P, Q and R are added in that order and the cycle moves on from the selected one. From Q it goes
// to R; from R it wraps to P; from Q with R suspended it skips R and wraps to P. With the
// selection cleared, the expected camera is R, the last one added.
TEST(QuiloEndpointDeviceEventsTest, CyclingSkipsSuspendedCamerasAndWrapsAround)
{
    struct Case
    {
        const char* selected;
        const char* suspended;
        const char* expected;
    };
    const Case cases[] = {{"Q", "", "R"}, {"R", "", "P"}, {"Q", "R", "P"}, {"", "", "R"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("selected ") + c.selected + ", suspended " + c.suspended);
        EndpointFixture e;
        e.ListenToAll();
        Device p("P"), q("Q"), r("R");
        for (ZelSharedPtr* d : {&p, &q, &r})
            e.Camera(d, QUILO_DEVICESTATE_Added);
        for (ZelSharedPtr* d : {&p, &q, &r})
        {
            // An empty name in the case matches no device, so the same loop serves the cases that
            // select or suspend nothing. Q comes before R in the loop, so in the third case Q is
            // already chosen when R, the latest default, is suspended.
            if (std::string(QuiloFakeObjectName(d)) == c.selected)
                QuiloEndpointSelectLocalCamera(&e.handle, d);
            if (std::string(QuiloFakeObjectName(d)) == c.suspended)
                e.Camera(d, QUILO_DEVICESTATE_Suspended);
        }
        // Passing null clears the selection that the automatic choice made while the cameras were
        // appearing.
        if (!*c.selected)
            QuiloEndpointSelectLocalCamera(&e.handle, nullptr);
        EXPECT_TRUE(QuiloEndpointCycleCamera(&e.handle));
        EXPECT_STREQ(e.Selected(e.Impl()->camera), c.expected);
        // Cycling counts as a choice by hand, so the selection stops following the default.
        EXPECT_FALSE(e.Impl()->camera.autoDefault);
    }
}

// Idle takes everything out of the local previews. Green room previews the camera and plays the
// microphone to the local speaker, but still takes monitors and shares out. Expected lists are
// compared whole, so they also fix the order: cameras, monitors, window shares, then microphones.
TEST(QuiloEndpointDeviceEventsTest, MediaStatesPreviewTheAdvancedDevicesInTheAdvancedRenderers)
{
    struct Case
    {
        // Fits the two states that need nothing but the endpoint. The live state takes a room as
        // well and is therefore tested separately after the loop.
        void (*apply)(QuiloEndpoint*);
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {QuiloEndpointSetMediaIdle,
         {"QuiloLocalCameraRemoveFromLocalRenderer P R", "QuiloLocalMonitorRemoveFromLocalRenderer M R",
          "QuiloLocalWindowShareRemoveFromLocalRenderer W R",
          "QuiloLocalMicrophoneRemoveFromLocalSpeaker A S"}},
        {QuiloEndpointSetMediaGreenRoom,
         {"QuiloLocalCameraAddToLocalRenderer P R", "QuiloLocalMonitorRemoveFromLocalRenderer M R",
          "QuiloLocalWindowShareRemoveFromLocalRenderer W R", "QuiloLocalMicrophoneAddToLocalSpeaker A S"}},
    };
    for (const Case& c : cases)
    {
        EndpointFixture e;
        Device p("P"), m("M"), w("W"), r("R"), a("A"), s("S");
        e.Microphone(&a, QUILO_DEVICESTATE_Added);
        QuiloEndpointLocalRendererSelectAdvanced(&e.handle, &r);
        QuiloEndpointLocalCameraSelectAdvanced(&e.handle, &p);
        QuiloEndpointLocalMonitorSelectAdvanced(&e.handle, &m);
        QuiloEndpointLocalWindowShareSelectAdvanced(&e.handle, &w);
        QuiloEndpointLocalSpeakerSelectAdvanced(&e.handle, &s);
        QuiloEndpointLocalMicrophoneSelectAdvanced(&e.handle, &a, ZEL_TRUE);
        // Selecting the devices makes calls of its own; clearing here leaves only what the change
        // of media state does.
        QuiloFakeDeviceCallsClear();
        c.apply(&e.handle);
        EXPECT_EQ(QuiloFakeDeviceCalls(), c.calls);
    }
    /* Live shows monitors and shares only when their live preview is on. */
    EndpointFixture e;
    Device p("P"), m("M"), r("R");
    Room room("room");
    QuiloEndpointLocalRendererSelectAdvanced(&e.handle, &r);
    QuiloEndpointLocalCameraSelectAdvanced(&e.handle, &p);
    QuiloEndpointLocalMonitorSelectAdvanced(&e.handle, &m);
    // The flag is set directly in the implementation. With it on, the selected monitor joins the
    // camera in the preview.
    e.Impl()->monitorPreviewLive = 1;
    QuiloFakeDeviceCallsClear();
    QuiloEndpointSetMediaLive(&e.handle, &room);
    EXPECT_EQ(QuiloFakeDeviceCalls(), (std::vector<std::string>{"QuiloLocalCameraAddToLocalRenderer P R",
                                                                "QuiloLocalMonitorAddToLocalRenderer M R"}));
    EXPECT_EQ(room.handle.implementation->maxAudioSources, 3u);
}

TEST(QuiloEndpointDeviceEventsTest, LiveMediaHandsTheRoomTheCompositeRendererOnlyWhenOneIsBound)
{
    // Only the address of this variable is used, as an arbitrary non-null view id.
    const uint64_t view = 0x71;
    for (const void* viewId : {static_cast<const void*>(&view), static_cast<const void*>(nullptr)})
    {
        EndpointFixture e(viewId);
        Room room("room");
        // Zeroed first, so that the 3 expected afterwards must have been written by going live and
        // cannot be a value the room already had.
        room.handle.implementation->maxAudioSources = 0;
        QuiloEndpointSetMediaLive(&e.handle, &room);
        EXPECT_EQ(room.handle.implementation->maxAudioSources, 3u);
        EXPECT_EQ(ZelVectorSize(&e.Impl()->localRenderers), viewId ? 1u : 0u);
        ZelSharedPtr dynamic;
        // The room refers to the renderer weakly, so the pointer has to be upgraded before use. A
        // null result means that no renderer was handed over, and the strong pointer must then not
        // be read.
        const bool bound = ZelSharedPtrConstructFromWeakPtr(&dynamic, &room.handle.implementation->dynamicRenderer) != NULL;
        EXPECT_EQ(bound, viewId != nullptr);
        if (bound)
        {
            // Compares identity: the room must refer to the very renderer in the endpoint's list,
            // not to another one like it.
            EXPECT_EQ(dynamic.object, e.Impl()->localRenderers.begin[0].object);
            // Gives back the strong reference that the upgrade took. It is done only in the bound
            // case, since otherwise there is none.
            ZelSharedPtrDestruct(&dynamic);
        }
    }
}

// Selecting in advanced mode is not counted. The second select of P adds nothing, so the list
// holds one entry, and a single unselect empties it and clears the flag.
TEST(QuiloEndpointDeviceEventsTest, OneUnselectUndoesOneSelectOfTheSameDevice)
{
    EndpointFixture e;
    Device p("P");
    QuiloEndpointLocalCameraSelectAdvanced(&e.handle, &p);
    QuiloEndpointLocalCameraSelectAdvanced(&e.handle, &p);
    EXPECT_EQ(ZelVectorSize(&e.Impl()->advancedCameras), 1u);
    QuiloEndpointLocalCameraUnselectAdvanced(&e.handle, &p);
    EXPECT_EQ(ZelVectorSize(&e.Impl()->advancedCameras), 0u);
    EXPECT_FALSE(QuiloFakeObjectIsAdvancedSelected(&p));
}

// Answers for the calling thread only, so it has to be called from inside the hook, on the thread
// that does the walk. It covers two locks because microphones have their own beside the general
// device lock.
bool HoldsADeviceLock(QuiloEndpointImpl* impl)
{
    return ZelMutexIsHeldByCurrentThread(&impl->deviceLock) ||
           ZelMutexIsHeldByCurrentThread(&impl->microphoneLock);
}

/* A simple selection selects and unselects in advanced mode inside its own hold of the device lock;
   the rooms and calls are reached only once the thread holds neither that lock nor the microphone's. */
TEST(QuiloEndpointDeviceEventsTest, SimpleSelectionsReachRoomsAndCallsOutsideTheDeviceLocks)
{
    ZEL_TEST_NEEDS_HOOKS();
    EndpointFixture e;
    QuiloEndpointImpl* impl = e.Impl();
    // Atomic because the hook runs on whichever thread does the walk.
    std::atomic<int> walks{0}, locked{0};
    ZelTestHookScope hook({{"QuiloEndpointRunDeviceWalk_",
                            [&]
                            {
                                ++walks;
                                // Counts violations instead of asserting at once; the total is
                                // checked to be zero at the end.
                                locked += HoldsADeviceLock(impl) ? 1 : 0;
                            },
                            true}});
    Device p("P"), q("Q"), m("M"), s("S"), d("D"), w("W");
    struct Step
    {
        std::function<ZelBool()> call;
        // How many walks over rooms and calls this step should add. Replacing camera P by Q takes
        // two, one to unselect P and one to select Q. Turning camera privacy on takes one, to
        // unselect Q. The cycle comes last, with privacy still on, and should add none.
        int walks;
    } steps[] = {
        {[&] { return QuiloEndpointSelectLocalCamera(&e.handle, &p); }, 1},
        {[&] { return QuiloEndpointSelectLocalCamera(&e.handle, &q); }, 2},
        {[&] { return QuiloEndpointSetCameraPrivacy(&e.handle, ZEL_TRUE); }, 1},
        {[&] { return QuiloEndpointSelectLocalMicrophone(&e.handle, &m); }, 1},
        {[&] { return QuiloEndpointSelectLocalSpeaker(&e.handle, &s); }, 1},
        {[&] { return QuiloEndpointSelectLocalMonitor(&e.handle, &d); }, 1},
        {[&] { return QuiloEndpointSelectLocalWindowShare(&e.handle, &w); }, 1},
        {[&] { return QuiloEndpointCycleCamera(&e.handle); }, 0},
    };
    int expected = 0;
    for (const Step& step : steps)
    {
        EXPECT_TRUE(step.call());
        expected += step.walks;
        // Compared as a running total after every step, which should read 1, 3, 4, 5, 6, 7, 8 and
        // 8. The steps depend on each other, so their order in the table matters.
        EXPECT_EQ(expected, walks.load());
    }
    EXPECT_EQ(0, locked.load());
}

/* What the device lock ordered, the rooms and calls see in that order: a selection made while another
   thread walks the rooms leaves its walks to that thread, queued behind the one it is in. */
TEST(QuiloEndpointDeviceEventsTest, ASelectionDuringAnotherThreadsRoomWalkIsWalkedAfterIt)
{
    ZEL_TEST_NEEDS_HOOKS();
    EndpointFixture e;
    QuiloEndpointImpl* impl = e.Impl();
    Device p("P"), q("Q");
    // Guards walkers and otherDone, which both threads touch.
    std::mutex lock;
    std::vector<std::thread::id> walkers;
    std::condition_variable changed;
    bool otherDone = false;
    ZelTestHookScope hook(
        {{"QuiloEndpointRunDeviceWalk_",
          [&]
          {
              bool first;
              {
                  // Held only in this small scope. The hook waits further down for the other
                  // thread, which needs the same mutex to announce that it has finished.
                  std::lock_guard<std::mutex> hold(lock);
                  first = walkers.empty();
                  walkers.push_back(std::this_thread::get_id());
              }
              // Only the first walk starts a second thread. The walks queued behind it come
              // through the same hook and return at once, or each would start another selection.
              if (!first)
                  return;
              // Selects Q while this thread is still inside the walk for P. The selection must
              // return without doing its own walks, leaving them to the thread that is already
              // walking.
              std::thread other(
                  [&]
                  {
                      EXPECT_TRUE(QuiloEndpointSelectLocalCamera(&e.handle, &q));
                      std::lock_guard<std::mutex> hold(lock);
                      otherDone = true;
                      changed.notify_all();
                  });
              /* Waiting on this walk, the other selection would never end. */
              {
                  std::unique_lock<std::mutex> hold(lock);
                  // The limit turns a selection that waits for this walk into a reported failure
                  // instead of an endless wait here.
                  EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return otherDone; }));
              }
              // Checked in the middle of the walk, when the other thread has already finished a
              // selection that needed the device lock.
              EXPECT_FALSE(HoldsADeviceLock(impl));
              other.join();
          },
          true}});
    EXPECT_TRUE(QuiloEndpointSelectLocalCamera(&e.handle, &p));
    // The other thread has been joined inside the hook by now; the lock is taken all the same to
    // keep the rule for reading walkers.
    std::lock_guard<std::mutex> hold(lock);
    /* P selected, then P unselected and Q selected: all three on this thread, in that order. */
    EXPECT_EQ(walkers, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    // The fakes confirm the order from the devices' side: P goes on, then off, and only then Q
    // goes on. Seeing Q before P's removal would mean that the queue had been overtaken.
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraSetSelectedAdvanced"),
              (std::vector<std::string>{"QuiloLocalCameraSetSelectedAdvanced P 1",
                                        "QuiloLocalCameraSetSelectedAdvanced P 0",
                                        "QuiloLocalCameraSetSelectedAdvanced Q 1"}));
}

TEST(QuiloEndpointDeviceEventsTest, FarEndCameraControlIsOfferedToEveryCamera)
{
    EndpointFixture e;
    Device p("P"), q("Q");
    // Only P gets an id, the same text as the command below. Both cameras are expected to be
    // offered the command anyway, so the endpoint itself does not pick the target; that is left to
    // the camera call.
    QuiloFakeObjectSetFeccId(&p, "cam-p");
    e.Camera(&p, QUILO_DEVICESTATE_Added);
    e.Camera(&q, QUILO_DEVICESTATE_Added);
    QuiloFakeDeviceCallsClear();
    static const char kCommand[] = "cam-p";
    EXPECT_TRUE(
        QuiloEndpointProcessRemoteFecc_(&e.handle, reinterpret_cast<const ZelFeccCommand*>(kCommand)));
    EXPECT_EQ(QuiloFakeDeviceCalls(),
              (std::vector<std::string>{"QuiloLocalCameraControlProcessRemoteFecc_ P",
                                        "QuiloLocalCameraControlProcessRemoteFecc_ Q"}));
}

/* ---- application-fed managers ---- */

/* What the managers' callbacks heard, as "<user data> <call>[ <state>]". */
std::vector<std::string> gManagerCalls;
// What OnStart returns to the manager. The Managers constructor sets it back to true, so a test
// that wants a failing start must change it after building Managers.
ZelBool gStartAnswer = ZEL_TRUE;

// Reads the label that was attached as user data. The share manager's callbacks come through here
// too, so this getter has to work for both manager types. The label must be set before a callback
// can run, because building a string from null is undefined.
std::string ManagerLabel(const ZelSharedPtr* manager)
{
    return static_cast<const char*>(QuiloVirtualDeviceManagerGetUserData(manager));
}
// Records the call before answering, so a refused start still shows in the log.
ZelBool OnStart(const ZelSharedPtr* manager, const QuiloEndpoint*)
{
    gManagerCalls.push_back(ManagerLabel(manager) + " start");
    return gStartAnswer;
}
void OnStop(const ZelSharedPtr* manager, const QuiloEndpoint*)
{
    gManagerCalls.push_back(ManagerLabel(manager) + " stop");
}
// The tests below tie the numbers to the states: 0 is idle and 1 is the green room.
void OnMediaState(const ZelSharedPtr* manager, const QuiloEndpoint*, uint32_t state)
{
    gManagerCalls.push_back(ManagerLabel(manager) + " media " + std::to_string(state));
}

/* The registrations are process-wide: each test leaves none behind. */
struct Managers
{
    QuiloVirtualDeviceManager device{};
    QuiloVirtualShareManager share{};
    // Builds both managers, labels them and registers them. Switching the callbacks off affects
    // the device manager only; the share manager always has its three, so a test without device
    // callbacks still hears the share side.
    Managers(bool withCallbacks = true, const char* deviceLabel = "device")
    {
        gManagerCalls.clear();
        gStartAnswer = ZEL_TRUE;
        EXPECT_NE(withCallbacks ? QuiloVirtualDeviceManagerConstruct(&device, OnStart, OnStop, OnMediaState,
                                                                     ZelAllocatorGetDefault())
                                : QuiloVirtualDeviceManagerConstruct(&device, nullptr, nullptr, nullptr,
                                                                     ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_NE(QuiloVirtualShareManagerConstruct(&share, OnStart, OnStop, OnMediaState, ZelAllocatorGetDefault()),
                  nullptr);
        // The labels are set before the managers are registered, since from then on a callback may
        // ask for them. The cast is needed because user data is a non-const pointer; ManagerLabel
        // only reads the text.
        QuiloVirtualDeviceManagerSetUserData(&device, const_cast<char*>(deviceLabel));
        QuiloVirtualShareManagerSetUserData(&share, const_cast<char*>("share"));
        // No endpoint is passed: the registration applies to the process, and so to endpoints that
        // already exist as well as to later ones.
        EXPECT_TRUE(QuiloEndpointSetVirtualDeviceManager(&device));
        EXPECT_TRUE(QuiloEndpointSetVirtualShareManager(&share));
    }
    ~Managers()
    {
        // The process-wide registrations are dropped first and the fixture's own handles after
        // them, so no manager stays registered for the next test.
        QuiloEndpointReleaseVirtualManagers_();
        QuiloVirtualDeviceManagerDestruct(&device);
        QuiloVirtualShareManagerDestruct(&share);
    }
};

TEST(QuiloVirtualManagerTest, DeviceDetectionStartsOnceShareDetectionOnEveryStart)
{
    EndpointFixture e;
    QuiloVirtualDeviceManager replaced;
    ASSERT_NE(QuiloVirtualDeviceManagerConstruct(&replaced, OnStart, OnStop, OnMediaState, ZelAllocatorGetDefault()),
              nullptr);
    QuiloVirtualDeviceManagerSetUserData(&replaced, const_cast<char*>("old"));
    ASSERT_TRUE(QuiloEndpointSetVirtualDeviceManager(&replaced));
    Managers m;
    /* The previous manager was released when the new one came, and hears nothing. */
    EXPECT_EQ(replaced.refCount->useCount.load(), 1);
    QuiloVirtualDeviceManagerDestruct(&replaced);
    QuiloFakeDeviceCallsClear();
    // The camera start makes the one "device start", and the microphone start finds detection
    // running and only answers true. The camera stop gives "device stop", and the speaker start
    // after it adds no further call. Share detection differs: the window share and the monitor
    // each call start, and stopping the monitor calls stop.
    EXPECT_TRUE(QuiloEndpointStartLocalCameraDetection(&e.handle));
    EXPECT_TRUE(QuiloEndpointStartLocalMicrophoneDetection(&e.handle));
    QuiloEndpointStopLocalCameraDetection(&e.handle);
    EXPECT_TRUE(QuiloEndpointStartLocalSpeakerDetection(&e.handle));
    EXPECT_TRUE(QuiloEndpointStartLocalWindowShareDetection(&e.handle));
    EXPECT_TRUE(QuiloEndpointStartLocalMonitorDetection(&e.handle));
    QuiloEndpointStopLocalMonitorDetection(&e.handle);
    EXPECT_EQ(gManagerCalls, (std::vector<std::string>{"device start", "device stop", "share start", "share start",
                                                       "share stop"}));
    /* No platform detection runs beside them. */
    EXPECT_TRUE(QuiloFakeDeviceCallsStartingWith("ZelVideoCapturerManagerStart").empty());
    EXPECT_TRUE(QuiloFakeDeviceCallsStartingWith("ZelWindowCapturerManagerStart").empty());
}

TEST(QuiloVirtualManagerTest, AFailedOrMissingStartLeavesDetectionUnstarted)
{
    // Two ways for a start to fail: a callback that answers false, and no callback at all. Most
    // expectations below are written in terms of withCallbacks, so one body serves both.
    for (bool withCallbacks : {true, false})
    {
        SCOPED_TRACE(withCallbacks ? "start answers false" : "no callbacks");
        EndpointFixture e;
        Managers m(withCallbacks);
        // Has to follow the construction of Managers, which sets the answer to true.
        gStartAnswer = ZEL_FALSE;
        EXPECT_FALSE(QuiloEndpointStartLocalCameraDetection(&e.handle));
        EXPECT_FALSE(QuiloEndpointIsVirtualDeviceDetectionStarted_());
        /* Not started, so no stop reaches the application; without callbacks nothing is called. */
        QuiloEndpointStopLocalCameraDetection(&e.handle);
        // Media states are passed on even though detection never started. With callbacks both
        // managers hear state 0; without them only the share manager does, as its callbacks are
        // always present.
        QuiloEndpointSetMediaIdle(&e.handle);
        EXPECT_EQ(gManagerCalls, withCallbacks ? (std::vector<std::string>{"device start", "device media 0",
                                                                           "share media 0"})
                                               : std::vector<std::string>{"share media 0"});
        // A refused start is not remembered: asked again with a true answer, detection starts.
        // Without callbacks it fails again, so both results equal withCallbacks.
        gStartAnswer = ZEL_TRUE;
        EXPECT_EQ(QuiloEndpointStartLocalCameraDetection(&e.handle), withCallbacks);
        EXPECT_EQ(QuiloEndpointIsVirtualDeviceDetectionStarted_(), withCallbacks);
        /* The share manager's failure is reported on every start, and a share detection that never
           started is not stopped. */
        gStartAnswer = ZEL_FALSE;
        gManagerCalls.clear();
        EXPECT_FALSE(QuiloEndpointStartLocalWindowShareDetection(&e.handle));
        QuiloEndpointStopLocalWindowShareDetection(&e.handle);
        QuiloEndpointStopLocalMonitorDetection(&e.handle);
        EXPECT_EQ(gManagerCalls, (std::vector<std::string>{"share start"}));
        EXPECT_FALSE(QuiloEndpointIsVirtualShareDetectionStarted_());
        gStartAnswer = ZEL_TRUE;
        // The same manager now agrees to start, so the log gains a second "share start", and this
        // time the stop does reach the application.
        EXPECT_TRUE(QuiloEndpointStartLocalMonitorDetection(&e.handle));
        QuiloEndpointStopLocalMonitorDetection(&e.handle);
        EXPECT_EQ(gManagerCalls, (std::vector<std::string>{"share start", "share start", "share stop"}));
    }
}

// Both managers hear every change, device manager first, with the green room arriving as 1 and
// idle as 0.
TEST(QuiloVirtualManagerTest, MediaStatesReachTheDeviceManagerBeforeTheShareManager)
{
    EndpointFixture e;
    Managers m;
    QuiloEndpointSetMediaGreenRoom(&e.handle);
    QuiloEndpointSetMediaIdle(&e.handle);
    EXPECT_EQ(gManagerCalls, (std::vector<std::string>{"device media 1", "share media 1", "device media 0",
                                                       "share media 0"}));
}

TEST(QuiloVirtualManagerTest, EventsReachTheEndpointsListenersAsPlatformEventsDo)
{
    EndpointFixture e;
    e.ListenToAll();
    Managers m;
    Device camera("C"), microphone("A"), speaker("S"), share("W"), monitor("M");
    // The event goes in through the manager the application owns and names the endpoint it is
    // meant for. From there it should come out at the endpoint's ordinary listeners.
    EXPECT_TRUE(QuiloVirtualDeviceManagerLocalCameraEvent(&m.device, &e.handle, &camera, QUILO_DEVICESTATE_Added));
    EXPECT_TRUE(
        QuiloVirtualDeviceManagerLocalMicrophoneEvent(&m.device, &e.handle, &microphone, QUILO_DEVICESTATE_Added));
    EXPECT_TRUE(QuiloVirtualDeviceManagerLocalSpeakerEvent(&m.device, &e.handle, &speaker, QUILO_DEVICESTATE_Added));
    EXPECT_TRUE(QuiloVirtualShareManagerLocalWindowShareEvent(&m.share, &e.handle, &share, QUILO_DEVICESTATE_Added));
    EXPECT_TRUE(QuiloVirtualShareManagerLocalMonitorEvent(&m.share, &e.handle, &monitor, QUILO_DEVICESTATE_Added));
    EXPECT_TRUE(QuiloVirtualDeviceManagerLocalCameraEvent(&m.device, &e.handle, &camera, QUILO_DEVICESTATE_Removed));
    std::vector<std::string> events = TakeEvents();
    // Looks for each line anywhere in the log instead of comparing the whole, because automatic
    // selection adds lines of its own between these.
    for (const char* heard : {"camera added C", "microphone added A", "speaker added S", "share added W",
                              "monitor added M", "camera removed C"})
        EXPECT_NE(std::find(events.begin(), events.end(), heard), events.end()) << heard;
    EXPECT_TRUE(QuiloVirtualShareManagerMediaFailedEvent(&m.share, &e.handle));
}

TEST(QuiloVirtualManagerTest, ConstructAndDestructLogOnceAndTheLastHandleFreesTheRecord)
{
    ZelTestAllocator allocator;
    ZelLogInitialize(); /* the client category is numbered once the log runs */
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    QuiloVirtualShareManager manager, copy;
    ASSERT_NE(QuiloVirtualShareManagerConstruct(&manager, nullptr, nullptr, nullptr, allocator.get()), nullptr);
    // The record can find its own handle through a weak pointer. Were that pointer strong, the
    // record would keep itself alive, and the live count below could not reach zero.
    const ZelWeakPtr* self = QuiloVirtualShareManagerGetSelfWeak_(&manager);
    EXPECT_EQ(self->object, manager.object);
    EXPECT_EQ(manager.refCount->weakCount.load(), 2);
    EXPECT_EQ(QuiloVirtualShareManagerGetUserData(&manager), nullptr);
    ZelSharedPtrConstructCopy(&copy, &manager);
    // Two handles share the record, so this destruct only lowers the count. The second one frees
    // the record, and the single destruct line in the log shows that it is written there and not
    // once per handle.
    QuiloVirtualShareManagerDestruct(&manager);
    QuiloVirtualShareManagerDestruct(&copy);
    std::vector<std::string> lines = capture.Messages();
    // Keeps only messages that begin with "QuiloVirtual": rfind with position 0 can match at the
    // start of the text and nowhere else. Other debug lines in the same category would otherwise
    // disturb the exact comparison.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& m) { return m.rfind("QuiloVirtual", 0) != 0; }),
                lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"QuiloVirtualShareManagerConstruct", "QuiloVirtualShareManagerDestruct"}));
    EXPECT_EQ(allocator.LiveCount(), 0u);

    // Makes allocation fail at two successive points of the construction. Each time the
    // constructor must return null and give back whatever it had already allocated, which the live
    // count of zero proves.
    for (int k = 0; k < 2; ++k)
    {
        allocator.FailAfter(k);
        EXPECT_EQ(QuiloVirtualDeviceManagerConstruct(&manager, OnStart, OnStop, OnMediaState, allocator.get()),
                  nullptr);
        // Ends the failure mode before the next round sets its own.
        allocator.Heal();
        EXPECT_EQ(allocator.LiveCount(), 0u);
    }
    ZelLogUninitialize();
}

TEST(QuiloEndpointDetectionTest, PlatformDetectionStartsOnceStopsBothAudioManagersAndReportsFailures)
{
    EndpointFixture e;
    QuiloFakeDeviceCallsClear();
    // Starting microphone detection starts both audio managers, playback before capture, so the
    // speaker start that follows adds no call. The stop likewise ends both, in the reverse order.
    EXPECT_TRUE(QuiloEndpointStartLocalMicrophoneDetection(&e.handle));
    EXPECT_TRUE(QuiloEndpointStartLocalSpeakerDetection(&e.handle));
    QuiloEndpointStopLocalMicrophoneDetection(&e.handle);
    EXPECT_EQ(QuiloFakeDeviceCalls(),
              (std::vector<std::string>{"ZelAudioPlaybackManagerStart", "ZelAudioCapturerManagerStart",
                                        "ZelAudioCapturerManagerStop", "ZelAudioPlaybackManagerStop"}));
    // Cleared by the microphone stop, although the speaker's own stop was not called.
    EXPECT_FALSE(e.Impl()->speakerDetectionStarted);

    // A failing platform start makes camera registration fail. The microphone case below differs:
    // its registration succeeds and only the started flag stays false.
    QuiloFakeManagerFailNextStart(0);
    EXPECT_FALSE(QuiloEndpointRegisterLocalCameraEventListener(&e.handle, CameraAdded, CameraRemoved,
                                                               CameraSelected, CameraState));
    QuiloFakeManagerFailNextStart(1);
    EXPECT_TRUE(QuiloEndpointRegisterLocalMicrophoneEventListener(
        &e.handle, MicrophoneAdded, MicrophoneRemoved, MicrophoneSelected, MicrophoneState));
    EXPECT_FALSE(e.Impl()->microphoneDetectionStarted);
}

TEST(QuiloEndpointListenerTest, ACameraListenerHearsWhatDetectionFoundBeforeIt)
{
    EndpointFixture e;
    // The cameras appear on the fake platform before any listener exists. The second argument is
    // true for R, and R is the one expected to be selected.
    QuiloFakePlatformDevice* cameras[] = {QuiloFakePlatformDeviceConstruct("P", false),
                                          QuiloFakePlatformDeviceConstruct("Q", false),
                                          QuiloFakePlatformDeviceConstruct("R", true)};
    for (QuiloFakePlatformDevice* camera : cameras)
        QuiloFakePlatformDeviceAppear(0, camera);
    ASSERT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(&e.handle, CameraAdded, CameraRemoved,
                                                              CameraSelected, CameraState));
    /* The default is chosen once, after the first enumeration. */
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"camera added P", "camera added Q", "camera added R",
                                                      "camera selected R"}));
    // P and Q must not be sent even briefly on the way to R, as they would be if each replayed
    // camera were chosen in turn.
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraSetSelectedAdvanced"),
              std::vector<std::string>{"QuiloLocalCameraSetSelectedAdvanced R 1"});

    /* Later reports reach the listener from the manager. */
    QuiloFakePlatformDevice* s = QuiloFakePlatformDeviceConstruct("S", true);
    QuiloFakePlatformDeviceAppear(0, s);
    // The event numbers here are the fake platform's own and not values of QuiloDeviceState: event
    // 7 is heard as state 6, and event 1 as a removal. R's removal changes no selection, because S
    // had already taken over when it appeared.
    QuiloFakePlatformDeviceEvent(0, 7, cameras[0]);
    QuiloFakePlatformDeviceEvent(0, 1, cameras[2]);
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{"camera added S", "camera selected S", "camera state S 10",
                                        "camera state P 6", "camera removed R"}));
    // Unregistering ends with a report that nothing is selected. After that the listener stays
    // silent, even when P is removed.
    ASSERT_TRUE(QuiloEndpointUnregisterLocalCameraEventListener(&e.handle));
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"camera selected NONE"});
    QuiloFakePlatformDeviceEvent(0, 1, cameras[0]);
    EXPECT_TRUE(TakeEvents().empty());
    // The fake platform lets go of the devices before they are freed here; the fixture's
    // destructor will use that platform once more.
    QuiloFakePlatformDevicesClear();
    for (QuiloFakePlatformDevice* camera : cameras)
        QuiloFakePlatformDeviceDestruct(camera);
    QuiloFakePlatformDeviceDestruct(s);
}

/* The event lists a device under the device lock and reports it after; a listener registering in
   between hears of it from its replay, and only there. */
TEST(QuiloEndpointListenerTest, ADeviceListedWhileItsListenerRegistersIsHeardOnce)
{
    ZEL_TEST_NEEDS_HOOKS();
    EndpointFixture e;
    Device p("P"), m("M");
    {
        // The hook runs the registration at the point where P is already in the list but has not
        // been reported. The replay then tells the listener about P, and the event, when it
        // resumes, must not tell it again.
        ZelTestHookScope hook("QuiloEndpointLocalEvent_Listed",
                              [&]
                              {
                                  EXPECT_TRUE(QuiloEndpointRegisterLocalCameraEventListener(
                                      &e.handle, CameraAdded, CameraRemoved, CameraSelected, CameraState));
                              });
        e.Camera(&p, QUILO_DEVICESTATE_Added);
        // Without this check the test could pass with the hook never having run, and prove nothing
        // about the gap.
        ASSERT_TRUE(hook.Reached());
    }
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"camera added P", "camera selected P"}));
    {
        ZelTestHookScope hook(
            "QuiloEndpointLocalEvent_Listed",
            [&]
            {
                EXPECT_TRUE(QuiloEndpointRegisterLocalMicrophoneEventListener(
                    &e.handle, MicrophoneAdded, MicrophoneRemoved, MicrophoneSelected, MicrophoneState));
            });
        // The same race for a microphone. Only the added line is expected, since a microphone is
        // not chosen for merely appearing.
        QuiloEndpointDeviceManagerLocalMicrophoneEvent(&e.handle, &m, QUILO_DEVICESTATE_Added);
    }
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"microphone added M"});
    /* Listed after the registration: the event tells it. */
    Device q("Q");
    // No hook is active now, so this is the ordinary path, where the event and not a replay brings
    // the report.
    e.Camera(&q, QUILO_DEVICESTATE_Added);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"camera added Q", "camera selected Q"}));
}

/* The replay of remote devices to a listener registered late, with their rooms and calls, runs over
   real participants and calls in QuiloCallTest.cpp. */
TEST(QuiloEndpointListenerTest, ARemovedRemoteCameraLeavesEveryLocalRendererAndTheList)
{
    EndpointFixture e;
    Device camera1("camera1"), camera2("camera2");
    QuiloEndpointOnRemoteCameraAdded_(&e.handle, &camera1, nullptr, nullptr, nullptr, nullptr);
    QuiloEndpointOnRemoteCameraAdded_(&e.handle, &camera2, nullptr, nullptr, nullptr, nullptr);
    Device local("local");
    // This renderer is only selected in advanced mode, while the next one is created by the
    // endpoint and recorded in its renderer list. The expected calls name only the recorded one,
    // "headless-7".
    QuiloEndpointLocalRendererSelectAdvanced(&e.handle, &local);
    QuiloEndpointCreateRendererWithoutWindow(&e.handle, 7);
    QuiloFakeDeviceCallsClear();
    QuiloEndpointOnRemoteCameraRemoved_(&e.handle, &camera1, nullptr, nullptr, nullptr, nullptr);
    // Removing the same camera again repeats the call to the renderer but takes nothing more off
    // the list, so camera2 is still there and the size stays 1.
    QuiloEndpointOnRemoteCameraRemoved_(&e.handle, &camera1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(QuiloFakeDeviceCalls(),
              (std::vector<std::string>{"QuiloRemoteCameraRemoveFromLocalRenderer camera1 headless-7",
                                        "QuiloRemoteCameraRemoveFromLocalRenderer camera1 headless-7"}));
    EXPECT_EQ(ZelVectorSize(&e.Impl()->remoteCameras), 1u);
}

/* Any "PTZ" option, whatever its value, lets the overlay follow the far end's control. */
TEST(QuiloEndpointListenerTest, TheCameraControlOverlayFollowsTheFarEndWhereAPtzOptionIsGiven)
{
    struct Case
    {
        const char* options;
        std::vector<std::string> calls;
    };
    // Controllable shows the overlay and NotControllable hides it. The Started update that each
    // case also sends adds no call.
    const std::vector<std::string> follows = {"QuiloRemoteCameraShowCameraControl C 1",
                                              "QuiloRemoteCameraShowCameraControl C 0"};
    const Case cases[] = {{"{\"PTZ\":true}", follows},
                          {"{\"PTZ\":false}", follows},
                          {"{\"PTZ\":\"yes\"}", follows},
                          {"{}", {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        EndpointFixture e;
        ASSERT_TRUE(QuiloEndpointSetAdvancedOptions(&e.handle, c.options));
        Device camera("C");
        QuiloFakeDeviceCallsClear();
        QuiloEndpointOnRemoteCameraUpdated_(&e.handle, &camera, nullptr, nullptr, nullptr, nullptr,
                                            QUILO_DEVICESTATE_Controllable);
        QuiloEndpointOnRemoteCameraUpdated_(&e.handle, &camera, nullptr, nullptr, nullptr, nullptr,
                                            QUILO_DEVICESTATE_NotControllable);
        QuiloEndpointOnRemoteCameraUpdated_(&e.handle, &camera, nullptr, nullptr, nullptr, nullptr,
                                            QUILO_DEVICESTATE_Started);
        EXPECT_EQ(QuiloFakeDeviceCalls(), c.calls);
    }
}

TEST(QuiloEndpointListenerTest, AnAppearingCameraTakesTheControlOptions)
{
    struct Case
    {
        const char* options;
        std::vector<std::string> calls;
    };
    // A boolean PTZ makes an appearing camera take the control settings, while the string "yes"
    // makes none of these calls. The overlay for remote cameras, tested above, needs only the
    // option's presence.
    const Case cases[] = {
        {"{\"PTZ\":false,\"ForceDigitalPTZ\":true}",
         {"QuiloLocalCameraShowCameraControl P 0", "QuiloLocalCameraAllowRemoteCameraControl P 1",
          "QuiloLocalCameraSetControlDigital P 1"}},
        {"{\"PTZ\":\"yes\"}", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        EndpointFixture e;
        ASSERT_TRUE(QuiloEndpointSetAdvancedOptions(&e.handle, c.options));
        // With privacy on, the new camera is selected but not sent. Its sending calls would share
        // the "QuiloLocalCamera" prefix and spoil the exact comparison.
        QuiloEndpointSetCameraPrivacy(&e.handle, ZEL_TRUE);
        Device p("P");
        e.Camera(&p, QUILO_DEVICESTATE_Added);
        EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCamera"), c.calls);
    }
}

/* A remote camera's report blocks in the application until the test lets it go. */
std::mutex gGateLock;
std::condition_variable gGate;
// All three are guarded by gGateLock. The callback sets gInside on entry and gLeft on its way out;
// the test sets gRelease to let it go.
bool gInside = false, gRelease = false, gLeft = false;
void BlockingRemoteCameraAdded(const QuiloEndpoint*, const ZelSharedPtr*, const QuiloUser*, const QuiloCall*,
                               const QuiloRoom*, const QuiloParticipant*)
{
    std::unique_lock<std::mutex> hold(gGateLock);
    gInside = true;
    gGate.notify_all();
    // The condition is tested before sleeping and after each wake-up, so neither an early release
    // nor a spurious wake-up does harm. The lock is held again when the wait returns, and gLeft is
    // therefore set under it.
    gGate.wait(hold, [] { return gRelease; });
    gLeft = true;
}

TEST(QuiloEndpointListenerTest, UnregisteringWaitsForACallbackRunningOnAnotherThread)
{
    // The flags are globals and keep their values, so they are reset in case the test runs more
    // than once in a process.
    gInside = gRelease = gLeft = false;
    EndpointFixture e;
    ASSERT_TRUE(QuiloEndpointRegisterRemoteCameraEventListener(&e.handle, BlockingRemoteCameraAdded, nullptr,
                                                               nullptr));
    Device camera("C");
    std::thread reporter(
        [&] { QuiloEndpointOnRemoteCameraAdded_(&e.handle, &camera, nullptr, nullptr, nullptr, nullptr); });
    {
        std::unique_lock<std::mutex> hold(gGateLock);
        // Goes on only when the callback is known to be running, which is the situation that
        // unregistering has to cope with.
        ASSERT_TRUE(gGate.wait_for(hold, std::chrono::seconds(60), [] { return gInside; }));
    }
    std::atomic<bool> returned{false};
    bool leftBeforeReturn = false;
    std::thread unregistering(
        [&]
        {
            QuiloEndpointUnregisterRemoteCameraEventListener(&e.handle);
            std::lock_guard<std::mutex> hold(gGateLock);
            // Read as soon as unregistering returns. If it had not waited for the callback, this
            // would still be false.
            leftBeforeReturn = gLeft;
            returned = true;
        });
    ZelCallbackGuard* guard = &e.Impl()->remoteCameraListener.guard;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the guard reports a waiter. That tells a thread really blocked in unregistering
    // from one that has not been scheduled yet, which a plain look at the returned flag could not
    // do.
    while (ZelCallbackGuardGetWaiterCount(guard) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ZelCallbackGuardGetWaiterCount(guard), 1);
    EXPECT_FALSE(returned);
    {
        std::lock_guard<std::mutex> hold(gGateLock);
        // Set under the lock and followed by the notification, so the callback cannot miss it
        // between testing its condition and going to sleep.
        gRelease = true;
    }
    gGate.notify_all();
    reporter.join();
    unregistering.join();
    EXPECT_TRUE(leftBeforeReturn);
}

/* The location detection announces its start before it tries, and a detector that cannot start adds no line.
 */
TEST(QuiloEndpointSettingsTest, LocationDetectionSaysItStartsBeforeTrying)
{
    EndpointFixture e;
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    // The manager is taken away so that the first start must fail, and put back before anything
    // else needs it.
    ZelLocationManager* detector = e.Impl()->locationManager;
    e.Impl()->locationManager = NULL;
    EXPECT_FALSE(QuiloEndpointStartLocationDetection(&e.handle));
    e.Impl()->locationManager = detector;
    EXPECT_TRUE(QuiloEndpointStartLocationDetection(&e.handle));
    // Three starts but two lines: the failed one and the first successful one each announce
    // themselves, while this one finds detection running, answers true and logs nothing.
    EXPECT_TRUE(QuiloEndpointStartLocationDetection(&e.handle)) << "started once";
    std::vector<std::string> lines;
    for (const std::string& line : log.Messages())
        if (line.find("LocationDetection") != std::string::npos)
            lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"QuiloEndpointStartLocationDetection",
                                               "QuiloEndpointStartLocationDetection"}));
    QuiloEndpointStopLocationDetection(&e.handle);
}

TEST(QuiloEndpointSettingsTest, LocationModeAndNetworkInterfaceChoices)
{
    EndpointFixture e;
    ZelLogInitialize();
    {
        /* The location line is the location manager's, not the endpoint's. */
        ZelLogCapture location(ZelLogRegisterCategory("ZelLocationManager", "Location Manager logging"),
                               {ZEL_LOGLEVEL_INFO});
        EXPECT_TRUE(QuiloEndpointSetLocation(&e.handle, 45.5, -73.25));
        EXPECT_EQ(location.Messages(),
                  (std::vector<std::string>{"QuiloEndpointSetLocation latitude +45.500000, longitude -73.250000"}));
    }
    ZelLogUninitialize();
    // Locations are stored in whole minutes of arc, sixty to the degree: 45.5 times 60 is 2730,
    // and -73.25 times 60 is -4395.
    EXPECT_EQ(e.Impl()->latitudeMinutes, 2730);
    EXPECT_EQ(e.Impl()->longitudeMinutes, -4395);
    EXPECT_TRUE(e.Impl()->locationSet);
    /* Coordinates that name no place are refused and leave the stored location as it was. */
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Covers not-a-number, infinities, values just past either limit and one far too large for the
    // stored integer. Not-a-number needs its own rows because every ordered comparison with it is
    // false, so a check that only asks whether a value is too big or too small lets it through.
    for (const auto& bad : std::vector<std::pair<double, double>>{{nan, 0},
                                                                  {0, nan},
                                                                  {inf, 0},
                                                                  {0, -inf},
                                                                  {90.5, 0},
                                                                  {-91, 0},
                                                                  {0, 180.25},
                                                                  {0, -181},
                                                                  {1e300, 0}})
    {
        EXPECT_FALSE(QuiloEndpointSetLocation(&e.handle, bad.first, bad.second))
            << bad.first << ", " << bad.second;
        EXPECT_EQ(e.Impl()->latitudeMinutes, 2730);
        EXPECT_EQ(e.Impl()->longitudeMinutes, -4395);
    }
    // The limits themselves are valid: -90 degrees becomes -5400 minutes and 180 becomes 10800.
    EXPECT_TRUE(QuiloEndpointSetLocation(&e.handle, -90, 180));
    EXPECT_EQ(e.Impl()->latitudeMinutes, -5400);
    EXPECT_EQ(e.Impl()->longitudeMinutes, 10800);
    EXPECT_TRUE(QuiloEndpointSetLocation(&e.handle, 45.5, -73.25));
    /* The detector hands over its last known location at once. */
    e.Impl()->latitudeMinutes = 0;
    // The stored latitude was zeroed by hand just before, so finding 2730 again shows that
    // starting the detection filled it in.
    EXPECT_TRUE(QuiloEndpointStartLocationDetection(&e.handle));
    EXPECT_TRUE(QuiloEndpointStartLocationDetection(&e.handle));
    EXPECT_EQ(e.Impl()->latitudeMinutes, 2730);
    QuiloEndpointStopLocationDetection(&e.handle);
    EXPECT_FALSE(e.Impl()->locationDetectionStarted);
    // Two starts and one stop reached the endpoint, but the location manager was started only
    // once.
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("ZelLocationManager"),
              (std::vector<std::string>{"ZelLocationManagerStart", "ZelLocationManagerStop"}));

    // The value 3 is not an accepted mode: the call fails and the mode is left alone. Asking for
    // Default later on stores Foreground, so what is read back can differ from what was set.
    EXPECT_FALSE(QuiloEndpointSetMode(&e.handle, (QuiloEndpointMode)3));
    EXPECT_EQ(e.Impl()->mode, QUILO_ENDPOINTMODE_Default);
    EXPECT_TRUE(QuiloEndpointSetMode(&e.handle, QUILO_ENDPOINTMODE_Background));
    EXPECT_EQ(e.Impl()->mode, QUILO_ENDPOINTMODE_Background);
    EXPECT_TRUE(QuiloEndpointSetMode(&e.handle, QUILO_ENDPOINTMODE_Default));
    EXPECT_EQ(e.Impl()->mode, QUILO_ENDPOINTMODE_Foreground);

    ZelVector<ZelSharedPtr> all, chosen;
    ZelVectorConstructDefault(&all, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&chosen, ZelAllocatorGetDefault());
    // The vector is declared over plain shared pointers and cast to the interface vector type,
    // which relies on the two having the same layout. The check that follows needs a machine with
    // at least one network interface.
    ASSERT_TRUE(QuiloEndpointGetMediaNetworkInterfaces(
        &e.handle, reinterpret_cast<ZelVector_QuiloNetworkInterface*>(&all)));
    ASSERT_GT(ZelVectorSize(&all), 0u);
    ASSERT_TRUE(QuiloEndpointSelectNetworkInterfaceForMedia(&e.handle, &all.begin[0]));
    ASSERT_TRUE(QuiloEndpointGetMediaNetworkInterfaces(
        &e.handle, reinterpret_cast<ZelVector_QuiloNetworkInterface*>(&chosen)));
    ASSERT_EQ(ZelVectorSize(&chosen), 1u);
    // Once an interface is selected, the list is narrowed to it. The two handles are compared by
    // what they describe, not as pointers.
    EXPECT_TRUE(QuiloNetworkInterfaceEqual(&chosen.begin[0], &all.begin[0]));

    ZelString name, address;
    // Describes an interface that the machine is not expected to have. Selecting it succeeds, but
    // afterwards the list call fails and adds nothing.
    ZelStringConstructCStr(&name, "vanished0", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&address, "192.0.2.1", ZelAllocatorGetDefault());
    QuiloNetworkInterface vanished;
    ASSERT_TRUE(QuiloNetworkInterfaceConstruct(&vanished, &name, QUILO_NETWORKINTERFACETYPE_Wired, &address,
                                               QUILO_NETWORKINTERFACESTATE_Up,
                                               QUILO_NETWORKINTERFACEFAMILY_IPV4, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloEndpointSelectNetworkInterfaceForMedia(&e.handle, &vanished));
    // Emptied first, so that a size of zero afterwards means that the failing call left the vector
    // empty.
    ZelVectorClear(&chosen);
    EXPECT_FALSE(QuiloEndpointGetMediaNetworkInterfaces(
        &e.handle, reinterpret_cast<ZelVector_QuiloNetworkInterface*>(&chosen)));
    EXPECT_EQ(ZelVectorSize(&chosen), 0u);
    ASSERT_TRUE(QuiloEndpointSelectDefaultNetworkInterfaceForMedia(&e.handle));
    QuiloNetworkInterface current;
    ASSERT_TRUE(QuiloEndpointGetMediaNetworkInterface(&e.handle, &current));
    // Going back to the default is stored as the "any" interface, not as some particular one.
    EXPECT_TRUE(QuiloNetworkInterfaceIsAny(&current));
    // These C-style handles have no destructor of their own, so each constructed handle, string
    // and vector is released by hand.
    ZelSharedPtrDestruct(&current);
    ZelSharedPtrDestruct(&vanished);
    ZelStringDestruct(&name);
    ZelStringDestruct(&address);
    ZelVectorDestruct(&all);
    ZelVectorDestruct(&chosen);
}

TEST(QuiloEndpointSettingsTest, RenderersAreRecordedAndRemovedOnce)
{
    EndpointFixture e;
    // The lambdas capture nothing and so convert to the plain function pointers that the call
    // takes. The last two callbacks are left null, since only adding and removing are observed.
    ASSERT_TRUE(QuiloEndpointRegisterLocalRendererEventListener(
        &e.handle, [](const QuiloEndpoint*, const ZelSharedPtr* r) { Heard("renderer", "added", r); },
        [](const QuiloEndpoint*, const ZelSharedPtr* r) { Heard("renderer", "removed", r); }, nullptr,
        nullptr));
    Device monitor("M"), stranger("X");
    ASSERT_TRUE(QuiloEndpointCreateRenderer(&e.handle, &monitor, 640, 360));
    ASSERT_TRUE(QuiloEndpointCreateRendererWithoutWindow(&e.handle, 3));
    QuiloLocalRenderer first;
    // An own reference keeps the renderer valid after the endpoint has dropped it, so the same
    // handle can be removed a second time.
    ZelSharedPtrConstructCopy(&first, &e.Impl()->localRenderers.begin[0]);
    QuiloEndpointLocalRendererSelectAdvanced(&e.handle, &first);
    QuiloEndpointRemoveRenderer(&e.handle, &first);
    // Neither a repeated removal nor the removal of a device that was never a renderer reports
    // anything; the log holds one removed line.
    QuiloEndpointRemoveRenderer(&e.handle, &first);
    QuiloEndpointRemoveRenderer(&e.handle, &stranger);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"renderer added Quilo", "renderer added headless-3",
                                                      "renderer removed Quilo"}));
    EXPECT_EQ(ZelVectorSize(&e.Impl()->advancedRenderers), 0u);
    // The copy is now the only reference, so the removal took the renderer out of the advanced
    // list as well as out of the main one.
    EXPECT_EQ(first.refCount->useCount.load(), 1);
    ZelSharedPtrDestruct(&first);
}

/* Manager threads report while two application threads select, cycle, set privacy and register. */
TEST(QuiloEndpointStressTest, ReportsSelectionsAndRegistrationsRace)
{
    // The body runs in a separate task so that the test can put a time limit on the whole race.
    auto run = std::async(
        std::launch::async,
        []
        {
            EndpointFixture e;
            e.ListenToAll();
            QuiloFakePlatformDevice* cameras[] = {QuiloFakePlatformDeviceConstruct("P", false),
                                                  QuiloFakePlatformDeviceConstruct("Q", true)};
            QuiloFakePlatformDevice* microphones[] = {QuiloFakePlatformDeviceConstruct("A", false),
                                                      QuiloFakePlatformDeviceConstruct("B", false)};
            const int kRounds = 150;
            std::thread manager(
                [&]
                {
                    // Every round lets a camera and a microphone appear, change state and go away,
                    // alternating between two of each. The other threads therefore often act on a
                    // device that is just leaving.
                    for (int i = 0; i < kRounds; ++i)
                    {
                        QuiloFakePlatformDevice* camera = cameras[i % 2];
                        QuiloFakePlatformDeviceAppear(0, camera);
                        QuiloFakePlatformDeviceEvent(0, 3 + i % 2, camera);
                        QuiloFakePlatformDevice* microphone = microphones[i % 2];
                        QuiloFakePlatformDeviceAppear(1, microphone);
                        QuiloFakePlatformDeviceEvent(1, 2, microphone);
                        QuiloFakePlatformDeviceEvent(0, 1, camera);
                        QuiloFakePlatformDeviceEvent(1, 1, microphone);
                    }
                });
            std::thread selecting(
                [&]
                {
                    for (int i = 0; i < kRounds; ++i)
                    {
                        QuiloEndpointCycleCamera(&e.handle);
                        QuiloEndpointCycleMicrophone(&e.handle);
                        // The two privacy settings change with different periods, three rounds and
                        // two, so that their combinations vary during the run.
                        QuiloEndpointSetCameraPrivacy(&e.handle, i % 3 == 0);
                        QuiloEndpointSetMicrophonePrivacy(&e.handle, i % 2 == 0);
                        QuiloEndpointSelectDefaultCamera(&e.handle);
                        QuiloEndpointSelectDefaultMicrophone(&e.handle);
                    }
                });
            std::thread registering(
                [&]
                {
                    // A third as many rounds as the other two threads, each one unregistering and
                    // registering both listeners. That makes the replay of present devices run
                    // against live reports.
                    for (int i = 0; i < kRounds / 3; ++i)
                    {
                        QuiloEndpointUnregisterLocalCameraEventListener(&e.handle);
                        QuiloEndpointRegisterLocalCameraEventListener(&e.handle, CameraAdded, CameraRemoved,
                                                                      CameraSelected, CameraState);
                        QuiloEndpointUnregisterLocalMicrophoneEventListener(&e.handle);
                        QuiloEndpointRegisterLocalMicrophoneEventListener(
                            &e.handle, MicrophoneAdded, MicrophoneRemoved, MicrophoneSelected,
                            MicrophoneState);
                    }
                });
            manager.join();
            selecting.join();
            registering.join();
            // The events depend on timing, so they are dropped unread. The test asks only that all
            // three threads finish.
            TakeEvents();
            QuiloFakePlatformDevicesClear();
            for (QuiloFakePlatformDevice* d : {cameras[0], cameras[1], microphones[0], microphones[1]})
                QuiloFakePlatformDeviceDestruct(d);
            return true;
        });
    // Threads that block each other show up here as a timeout with the word "deadlock".
    ASSERT_EQ(run.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "deadlock";
    EXPECT_TRUE(run.get());
}

/* Two cameras, a window share, a monitor and two microphones on an endpoint, calls cleared. */
struct SourcesFixture : EndpointFixture
{
    // Members of the derived fixture, so they are released before the base destructor takes the
    // endpoint down. Their names are the ones seen in the expected calls.
    Device p{"P"}, q{"Q"}, w{"W"}, m{"M"}, a{"A"}, b{"B"};
    SourcesFixture()
    {
        Camera(&p, QUILO_DEVICESTATE_Added);
        Camera(&q, QUILO_DEVICESTATE_Added);
        QuiloEndpointDeviceManagerLocalWindowShareEvent(&handle, &w, QUILO_DEVICESTATE_Added);
        QuiloEndpointDeviceManagerLocalMonitorEvent(&handle, &m, QUILO_DEVICESTATE_Added);
        Microphone(&a, QUILO_DEVICESTATE_Added);
        Microphone(&b, QUILO_DEVICESTATE_Added);
        // The setup calls go, including those for the cameras chosen as they appeared, and tests
        // see only what they trigger.
        QuiloFakeDeviceCallsClear();
    }
    /* Whatever the worker had queued before this has run: it runs one job at a time, in order. */
    void DrainWorker()
    {
        // The job is a plain function without captures, so it finds the promise through this
        // static pointer. The promise lives on this function's stack, which is why the function
        // waits for the job before returning.
        static std::promise<void>* gDrained;
        std::promise<void> drained;
        gDrained = &drained;
        ZelProperties none;
        ZelPropertiesConstruct(&none, ZelAllocatorGetDefault());
        // Queued behind whatever the endpoint already gave its worker; when this job runs, the
        // earlier ones are finished.
        ASSERT_TRUE(QuiloEndpointExecuteAsync(&handle, [](ZelProperties*) { gDrained->set_value(); }, &none, 0));
        ZelPropertiesDestruct(&none);
        ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    // Keeps only the reconfigure calls, in the order they were made, so other calls to the fakes
    // do not disturb the comparison.
    std::vector<std::string> Reconfigured()
    {
        std::vector<std::string> calls;
        for (const std::string& call : QuiloFakeDeviceCalls())
            if (call.find("ReconfigureAsync") != std::string::npos)
                calls.push_back(call);
        return calls;
    }
};

TEST(QuiloEndpointReconfigureTest, EachCallReachesEveryDeviceOfItsKinds)
{
    const struct
    {
        const char* name;
        std::function<ZelBool(QuiloEndpoint*)> call;
        std::vector<std::string> calls;
    } cases[] = {
        {"video sources, on the worker",
         QuiloEndpointReconfigureLocalVideoSources,
         {"QuiloLocalCameraReconfigureAsync P", "QuiloLocalCameraReconfigureAsync Q",
          "QuiloLocalWindowShareReconfigureAsync W", "QuiloLocalMonitorReconfigureAsync M"}},
        {"microphones", QuiloEndpointReconfigureLocalMicrophones,
         {"QuiloLocalMicrophoneReconfigureAsync A", "QuiloLocalMicrophoneReconfigureAsync B"}},
        {"audio sources", QuiloEndpointReconfigureLocalAudioSources,
         {"QuiloLocalMicrophoneReconfigureAsync A", "QuiloLocalMicrophoneReconfigureAsync B"}},
        {"cameras", QuiloEndpointReconfigureLocalCameras_,
         {"QuiloLocalCameraReconfigureAsync P", "QuiloLocalCameraReconfigureAsync Q"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SourcesFixture e;
        EXPECT_TRUE(c.call(&e.handle));
        // The video sources are reconfigured by a queued job, so their calls can be compared only
        // after the worker has caught up. Draining for the other cases too lets one loop serve
        // them all.
        e.DrainWorker();
        EXPECT_EQ(e.Reconfigured(), c.calls);
    }
}

TEST(QuiloEndpointReconfigureTest, NothingIsQueuedOnceDisabledAndAJobWithoutItsEndpointOnlyWarns)
{
    {
        SourcesFixture e;
        QuiloEndpointDisable(&e.handle);
        // Still answers true after the disable, although no source is reconfigured.
        EXPECT_TRUE(QuiloEndpointReconfigureLocalVideoSources(&e.handle));
        EXPECT_TRUE(e.Reconfigured().empty());
    }
    EndpointFixture running; /* the client's log category lives while an endpoint does */
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelProperties arguments;
    ZelPropertiesConstruct(&arguments, ZelAllocatorGetDefault());
    // Calls the job's own function directly with no arguments at all. It finds no endpoint to work
    // on and logs the first of the two warnings.
    QuiloEndpointReconfigureLocalVideoSources_(&arguments);
    /* An endpoint gone before its job ran. */
    ZelWeakPtr gone;
    {
        EndpointFixture e;
        // A weak pointer does not keep the endpoint alive, so it can expire once the fixture's
        // scope has ended.
        ZelWeakPtrConstructFromSharedPtr(&gone, &e.handle);
    }
    /* A thread of the endpoint that held it when the caller let go takes its last reference a moment
       later, and the endpoint ends there. */
    const auto expired = [&] {
        QuiloEndpoint alive;
        if (ZelSharedPtrConstructFromWeakPtr(&alive, &gone) == nullptr)
            return true;
        // A successful upgrade makes a strong reference; if it were not released, this check would
        // itself keep the endpoint alive and the loop could never succeed.
        ZelSharedPtrDestruct(&alive);
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!expired() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(expired());
    ZelPropertyValue pointer;
    ZelPropertyValueConstructWeakPtr(&pointer, &gone, ZEL_FALSE);
    // The job looks for its endpoint under this name. This time the argument is present but its
    // target is gone, which gives the second, identical warning.
    ZelPropertiesAddValueCStr(&arguments, "pointer", &pointer);
    QuiloEndpointReconfigureLocalVideoSources_(&arguments);
    ZelPropertyValueDestruct(&pointer);
    ZelPropertiesDestruct(&arguments);
    ZelWeakPtrDestruct(&gone);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>(2, "QuiloEndpointReconfigureLocalVideoSources QuiloEndpoint is invalid"));
}

TEST(QuiloEndpointReconfigureTest, AMicrophonesLevelReachesEveryCameraPreview)
{
    SourcesFixture e;
    // Two different entry points lead to the same camera call. Each hands its value on unchanged
    // to both cameras, P before Q.
    EXPECT_TRUE(QuiloEndpointSetLocalCamerasAudioLevel(&e.handle, -37));
    EXPECT_TRUE(QuiloEndpointSetLocalAudioEnergy(&e.handle, -96));
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraSetAudioEnergy_"),
              (std::vector<std::string>{"QuiloLocalCameraSetAudioEnergy_ P -37", "QuiloLocalCameraSetAudioEnergy_ Q -37",
                                        "QuiloLocalCameraSetAudioEnergy_ P -96",
                                        "QuiloLocalCameraSetAudioEnergy_ Q -96"}));
}

TEST(QuiloEndpointReconfigureTest, ANewCpuProfileIsStoredBeforeEveryCameraChoosesAgain)
{
    SourcesFixture e;
    EXPECT_TRUE(QuiloEndpointSetCpuTradeOffProfile(&e.handle, QUILO_ENDPOINTTRADEOFFPROFILE_High));
    EXPECT_EQ(QuiloEndpointGetCpuTradeOffProfile(&e.handle), QUILO_ENDPOINTTRADEOFFPROFILE_High);
    // The order shows that each camera is given the new profile before it is told to reconfigure,
    // and that P is done with both steps before Q begins.
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalCamera"),
              (std::vector<std::string>{"QuiloLocalCameraApplyCpuProfile_ P", "QuiloLocalCameraReconfigureAsync P",
                                        "QuiloLocalCameraApplyCpuProfile_ Q", "QuiloLocalCameraReconfigureAsync Q"}));
}

TEST(QuiloEndpointReconfigureTest, CameraControlOptionsReachThePresentCameras)
{
    const struct
    {
        const char* options;
        // The lists show how values are read. PTZ has to be a real boolean, so 1 brings no calls
        // even with ForceDigitalPTZ beside it. ForceDigitalPTZ given as the string "true" counts
        // as off.
        std::vector<std::string> calls; /* for camera P; Q gets the same */
    } cases[] = {
        {"{\"PTZ\":true}",
         {"QuiloLocalCameraShowCameraControl P 1", "QuiloLocalCameraAllowRemoteCameraControl P 1",
          "QuiloLocalCameraSetControlDigital P 0"}},
        {"{\"PTZ\":false,\"ForceDigitalPTZ\":true}",
         {"QuiloLocalCameraShowCameraControl P 0", "QuiloLocalCameraAllowRemoteCameraControl P 0",
          "QuiloLocalCameraSetControlDigital P 1"}},
        {"{\"PTZ\":true,\"ForceDigitalPTZ\":\"true\"}",
         {"QuiloLocalCameraShowCameraControl P 1", "QuiloLocalCameraAllowRemoteCameraControl P 1",
          "QuiloLocalCameraSetControlDigital P 0"}},
        {"{\"PTZ\":1,\"ForceDigitalPTZ\":true}", {}},
        {"{}", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        SourcesFixture e;
        ASSERT_TRUE(QuiloEndpointSetAdvancedOptions(&e.handle, c.options));
        std::vector<std::string> calls = QuiloFakeDeviceCallsStartingWith("QuiloLocalCamera");
        std::vector<std::string> expected = c.calls;
        // Derives Q's expected call from P's by cutting at the camera name.
        // "QuiloLocalCameraShowCameraControl P 1" is split before " P ", gets " Q", and then the
        // rest from two characters on, " 1".
        for (const std::string& call : c.calls)
            expected.push_back(call.substr(0, call.find(" P ")) + " Q" + call.substr(call.find(" P ") + 2));
        // Both lists are sorted, so the test fixes which calls are made but not whether they go
        // camera by camera or setting by setting.
        std::sort(calls.begin(), calls.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(calls, expected);
    }
    // Sets the client's options back to an empty object so that the last case does not influence
    // later tests.
    QuiloClientSetAdvancedOptions("{}");
}

TEST(QuiloEndpointReconfigureTest, ADevicesOwnEventIsHandledAsAManagersWhileTheDeviceLives)
{
    SourcesFixture e;
    e.ListenToAll();
    ZelWeakPtr camera, microphone;
    ZelWeakPtrConstructFromSharedPtr(&camera, &e.p);
    ZelWeakPtrConstructFromSharedPtr(&microphone, &e.a);
    // The third argument is the device kind: 0 is handled as a camera and 1 as a microphone. The 7
    // further down matches no kind and is ignored without a report.
    QuiloEndpointNotifyLocalDeviceEvent(&e.handle, &camera, 0, QUILO_DEVICESTATE_ConfigureError);
    QuiloEndpointNotifyLocalDeviceEvent(&e.handle, &microphone, 1, QUILO_DEVICESTATE_Started);
    QuiloEndpointNotifyLocalDeviceEvent(&e.handle, &camera, 7, QUILO_DEVICESTATE_Started);
    ZelWeakPtr gone;
    {
        Device r("R");
        // R's only strong reference ends with this block, so the weak pointer has nothing behind
        // it when the event is sent. Such an event is dropped, and the log holds just the two
        // lines for P and A.
        ZelWeakPtrConstructFromSharedPtr(&gone, &r);
    }
    QuiloEndpointNotifyLocalDeviceEvent(&e.handle, &gone, 0, QUILO_DEVICESTATE_ConfigureError);
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{"camera state P " + std::to_string(QUILO_DEVICESTATE_ConfigureError),
                                        "microphone state A " + std::to_string(QUILO_DEVICESTATE_Started)}));
    ZelWeakPtrDestruct(&gone);
    ZelWeakPtrDestruct(&microphone);
    ZelWeakPtrDestruct(&camera);
}

TEST(QuiloEndpointReconfigureTest, QueuedReconfigurationsRaceCamerasComingAndGoing)
{
    SourcesFixture e;
    Device r("R");
    // Ends the microphone thread's loop, so levels keep arriving for as long as cameras come and
    // go.
    std::atomic<bool> done{false};
    std::thread manager(
        [&]
        {
            for (int i = 0; i < 100; ++i)
            {
                // The same camera enters and leaves a hundred times, while queued jobs, profile
                // changes and audio levels all go through the list of cameras.
                e.Camera(&r, QUILO_DEVICESTATE_Added);
                e.Camera(&r, QUILO_DEVICESTATE_Removed);
            }
            done = true;
        });
    std::thread microphone(
        [&]
        {
            while (!done)
                QuiloEndpointSetLocalCamerasAudioLevel(&e.handle, -40);
        });
    for (int i = 0; i < 100; ++i)
    {
        QuiloEndpointReconfigureLocalVideoSources(&e.handle);
        QuiloEndpointSetCpuTradeOffProfile(&e.handle, i % 2 ? QUILO_ENDPOINTTRADEOFFPROFILE_Low
                                                             : QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
    }
    manager.join();
    microphone.join();
    // Both threads are joined first, and then the worker is drained, so all hundred queued jobs
    // have run before they are counted. The exact count also shows that queued requests are not
    // merged and that the profile changes do not touch the monitor.
    e.DrainWorker();
    /* The monitor present throughout was reconfigured by every queued job. */
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalMonitorReconfigureAsync M").size(), 100u);
}

TEST(QuiloEndpointDebugTest, RenderersShowTheirDebugDisplayWhileDebugIsOn)
{
    EndpointFixture e;
    Device recorded("R"), view("V");
    {
        // The renderers are put into the lists by hand, each list under the lock that guards it:
        // the device lock for localRenderers and the renderer lock for viewRenderers. Debug must
        // reach both lists.
        ZelMutexHold hold(&e.Impl()->deviceLock);
        ZelVectorPushBack(&e.Impl()->localRenderers, &recorded.handle);
    }
    {
        ZelMutexHold hold(&e.Impl()->rendererLock);
        ZelVectorPushBack(&e.Impl()->viewRenderers, &view.handle);
    }
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloEndpointEnableDebug(&e.handle, 0, "info"));
    // Debug is already on, so this call succeeds without telling the renderers again; each of them
    // appears once in the call log.
    ASSERT_TRUE(QuiloEndpointEnableDebug(&e.handle, 0, "debug")) << "only the filter changes";
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalRendererSetDebug"),
              (std::vector<std::string>{"QuiloLocalRendererSetDebug R 1", "QuiloLocalRendererSetDebug V 1"}));
    const std::vector<std::string> functions = capture.Functions();
    // Counted by function name, to show that enabling twice does not run the statistics twice.
    EXPECT_EQ(std::count(functions.begin(), functions.end(), "QuiloEndpointStatisticsRun"), 1);
    QuiloFakeDeviceCallsClear();
    QuiloEndpointDisableDebug(&e.handle);
    // The second disable finds debug off already and makes no calls, so each renderer is told 0
    // just once.
    QuiloEndpointDisableDebug(&e.handle);
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocalRendererSetDebug"),
              (std::vector<std::string>{"QuiloLocalRendererSetDebug R 0", "QuiloLocalRendererSetDebug V 0"}));
    EXPECT_FALSE(QuiloEndpointIsDebugEnabled(&e.handle));
    EXPECT_EQ(QuiloEndpointGetDebugPort(&e.handle), 0u);
    {
        ZelMutexHold hold(&e.Impl()->rendererLock);
        ZelVectorClear(&e.Impl()->viewRenderers);
    }
    // Declared last, so it is destroyed first: the lock is given up before the two devices are
    // released and before the endpoint that contains it is destructed.
    ZelMutexHold hold(&e.Impl()->deviceLock);
    ZelVectorClear(&e.Impl()->localRenderers);
}

} // namespace QUILO_UNITY_ID
} // namespace
