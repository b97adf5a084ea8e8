/*
 * Drives the camera, microphone, speaker and location managers through their public handles and
 * checks the exact sequence of events each client hears. A test fills the script, starts a handle
 * with a recorder as callback data, changes the script and then calls the manager's internal
 * update itself, as the platform's detector would. Handles of one kind share a single internal
 * manager, so what one handle does can affect the devices and platform state behind the others.
 * Recorders compare order as well as content, and many tests clear them between phases so that an
 * expectation covers one phase only.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "devices/tests/ZelDeviceManagersTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One event as a client saw it: kind and the device's id ("null" for none). */
struct Seen_
{
    // The number depends on the manager. 0 (added) and 1 (removed) are common to all, but 2 means
    // a new default for audio devices and a suspended capturer for cameras.
    uint32_t kind;
    std::string id;
    bool operator==(const Seen_& other) const { return kind == other.kind && id == other.id; }
};

// Lets GoogleTest print readable events when a comparison fails. It has to stay in the namespace
// of Seen_ to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Seen_& seen)
{
    return out << "{" << seen.kind << ", " << seen.id << "}";
}

// Collects events for one kind of manager. The id getter is a template argument, so Callback keeps
// the plain signature that the managers take, and the recorder itself must be passed as the
// callback data.
template <typename Handle, typename Device, const ZelString* (*GetId)(const Device*)>
struct Recorder_
{
    std::vector<Seen_> seen;
    static void Callback(Handle*, uint32_t kind, Device* device, void* data)
    {
        // The id is copied into a std::string during the callback, so the record stays readable
        // after the device is gone. A null device, as in a default change to nothing, is recorded
        // as "null".
        static_cast<Recorder_*>(data)->seen.push_back({kind, device != NULL ? ZelStringCStr(GetId(device)) : "null"});
    }
};

typedef Recorder_<ZelVideoCapturerManager, ZelVideoCapturer, ZelVideoCapturerGetId> CameraRecorder_;
typedef Recorder_<ZelAudioPlaybackManager, ZelAudioPlaybackDevice, ZelAudioPlaybackDeviceGetId> SpeakerRecorder_;
typedef Recorder_<ZelAudioCapturerManager, ZelAudioCapturer, ZelAudioCapturerGetId> MicrophoneRecorder_;

class DeviceManagersTest : public ZelDeviceManagersTest
{
protected:
    // Bound when the fixture is constructed, before SetUp. It still refers to the live script
    // afterwards because SetUp assigns into that object.
    ZelScriptedDevicePlatform& script = ZelScriptedDevicePlatformGet();
};

// The second client starts when the devices already exist, so its Start has to replay them: both
// additions in list order, then the current default "b", which is not the first device.
TEST_F(DeviceManagersTest, ASecondClientHearsOfEveryDeviceAndTheDefaultBeforeItsStartReturns)
{
    script.speakers = {{"Speaker A", "a"}, {"Speaker B", "b"}};
    script.defaultSpeaker = "b";
    ZelAudioPlaybackManager first, second;
    SpeakerRecorder_ one, two;
    ZelAudioPlaybackManagerConstruct(&first, NULL);
    ZelAudioPlaybackManagerConstruct(&second, NULL);
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&first, SpeakerRecorder_::Callback, &one));
    EXPECT_EQ((std::vector<Seen_>{{0, "a"}, {0, "b"}, {2, "b"}}), one.seen)
        << "the first Start's update reports the default to the client once it is attached";
    // Emptied so that the later check on this recorder covers only what the second client's Start
    // causes.
    one.seen.clear();
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&second, SpeakerRecorder_::Callback, &two));
    EXPECT_EQ((std::vector<Seen_>{{0, "a"}, {0, "b"}, {2, "b"}}), two.seen);
    EXPECT_TRUE(one.seen.empty()) << "the first client hears nothing of the second";
    EXPECT_EQ(2u, ZelAudioPlaybackManagerGetNumberOfDevices(&second));

    ZelAudioPlaybackManagerStop(&second);
    EXPECT_EQ((std::vector<Seen_>{{0, "a"}, {0, "b"}, {2, "b"}, {1, "b"}, {1, "a"}}), two.seen)
        << "a stopping client hears kind 1 from the last device to the first";
    EXPECT_EQ(2u, ZelAudioPlaybackManagerGetNumberOfDevices(&first)) << "the objects stay for the others";
    // The count is per handle: a stopped handle reports no devices even while the shared manager
    // still holds two for the first one.
    EXPECT_EQ(0u, ZelAudioPlaybackManagerGetNumberOfDevices(&second));
    ZelAudioPlaybackManagerStop(&first);
}

TEST_F(DeviceManagersTest, AStartedHandleIsNotStartedTwiceAndANullCallbackHearsNothing)
{
    script.cameras = {"cam"};
    ZelVideoCapturerManager handle;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, NULL, NULL));
    // The refused Start must not register the handle a second time. If it did, the single Stop
    // below would leave an entry behind and the detector would keep running.
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&handle, NULL, NULL));
    EXPECT_EQ(1u, ZelVideoCapturerManagerGetNumberOfDevices(&handle));
    ZelVideoCapturerManagerStop(&handle);
    EXPECT_EQ(1, script.detectorStops) << "one Stop took the one entry down, and the platform with it";
    // Stopping a handle that is already stopped does nothing, so the counter stays at 1.
    ZelVideoCapturerManagerStop(&handle);
    EXPECT_EQ(1, script.detectorStops);
}

TEST_F(DeviceManagersTest, AfterTheLastStopEveryDeviceComesBackAsANewObject)
{
    script.cameras = {"cam"};
    ZelVideoCapturerManager handle;
    CameraRecorder_ seen;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, CameraRecorder_::Callback, &seen));
    // This pointer is not used past the Stop below, since the last client's Stop removes the
    // device.
    ZelVideoCapturer* before = ZelVideoCapturerManagerGetDeviceAt(&handle, 0);
    ASSERT_NE(nullptr, before);
    /* The device is registered with a listener; a start of it relays as kind 5. */
    ASSERT_TRUE(ZelVideoCapturerStart(before, 640, 480, 0, NULL, NULL, NULL));
    ZelVideoCapturerStop(before);
    ZelVideoCapturerManagerStop(&handle);
    EXPECT_EQ(nullptr, ZelVideoCapturerManagerGetDeviceAt(&handle, 0));
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, CameraRecorder_::Callback, &seen));
    EXPECT_EQ(1u, ZelVideoCapturerManagerGetNumberOfDevices(&handle));
    // One recorder spans both runs: added, started, stopped and removed in the first, then added
    // again in the second. The final Stop comes after this check and so is not part of the list.
    EXPECT_EQ((std::vector<Seen_>{{0, "cam"}, {5, "cam"}, {6, "cam"}, {1, "cam"}, {0, "cam"}}), seen.seen);
    EXPECT_EQ(2, script.detectorStarts);
    ZelVideoCapturerManagerStop(&handle);
}

TEST_F(DeviceManagersTest, CameraUpdatesFollowTheListByIdentifier)
{
    // Four entries give two cameras: the second "one" is a duplicate, and "broken-x" is refused by
    // the scripted constructor because of its prefix.
    script.cameras = {"one", "two", "one", "broken-x"};
    ZelVideoCapturerManager handle;
    CameraRecorder_ seen;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, CameraRecorder_::Callback, &seen));
    EXPECT_EQ((std::vector<Seen_>{{0, "one"}, {0, "two"}}), seen.seen)
        << "one capturer per listed id; one that cannot be built is left out";
    ZelVideoCapturerManagerInternal* internal = ZelVideoCapturerManagerInternalGet();

    seen.seen.clear();
    script.listFails = true;
    // The list is emptied together with the failure flag. Had the update used it in spite of the
    // failure, the recorder would show both cameras removed.
    script.cameras = {};
    ZelVideoCapturerManagerInternalUpdateDevices(internal);
    EXPECT_TRUE(seen.seen.empty()) << "a failing list changes nothing";

    script.listFails = false;
    script.cameras = {"three", "two"};
    ZelVideoCapturerManagerInternalUpdateDevices(internal);
    EXPECT_EQ((std::vector<Seen_>{{1, "one"}, {0, "three"}}), seen.seen) << "removals come before additions";
    // "two" survived the update and "three" was appended behind it, so "two" is first in the
    // manager's order even though the script lists "three" first.
    EXPECT_EQ("two", std::string(ZelStringCStr(ZelVideoCapturerGetId(ZelVideoCapturerManagerGetDefaultDevice(&handle)))));

    seen.seen.clear();
    ZelString id;
    ZelStringConstructCStrLen(&id, "four", 4, ZelAllocatorGetDefault());
    // The single-device calls work by id without reading the script, which does not contain
    // "four". They return true only when something changed, so the repeated add and the repeated
    // removal return false and send no event.
    EXPECT_TRUE(ZelVideoCapturerManagerInternalDeviceAdded(internal, &id));
    EXPECT_FALSE(ZelVideoCapturerManagerInternalDeviceAdded(internal, &id));
    EXPECT_TRUE(ZelVideoCapturerManagerInternalDeviceRemoved(internal, &id));
    EXPECT_FALSE(ZelVideoCapturerManagerInternalDeviceRemoved(internal, &id));
    ZelStringDestruct(&id);
    EXPECT_EQ((std::vector<Seen_>{{0, "four"}, {1, "four"}}), seen.seen);
    ZelVideoCapturerManagerStop(&handle);
}

TEST_F(DeviceManagersTest, CapturerEventsAreRelayedUnderTheManagersKinds)
{
    script.cameras = {"cam"};
    ZelVideoCapturerManager handle;
    CameraRecorder_ seen;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, CameraRecorder_::Callback, &seen));
    ZelVideoCapturer* camera = ZelVideoCapturerManagerGetDeviceAt(&handle, 0);
    // Drops the addition reported by Start, leaving only relayed capturer events.
    seen.seen.clear();
    ZelVideoCapturerNotifySuspended(camera);
    ZelVideoCapturerNotifyUnsuspended(camera);
    ZelVideoCapturerNotifyInterrupted(camera);
    // Neither this status nor the error after it may reach the client. Nine calls are made from
    // here on down and above, and seven events are expected.
    ZelVideoCapturerNotifyStatus(camera, 9);
    ZelVideoCapturerNotifyError(camera);
    ZelVideoCapturerNotifyInUse(camera);
    ZelVideoCapturerNotifyAvailable(camera);
    ASSERT_TRUE(ZelVideoCapturerStart(camera, 640, 480, 0, NULL, NULL, NULL));
    ZelVideoCapturerStop(camera);
    EXPECT_EQ((std::vector<Seen_>{{2, "cam"}, {3, "cam"}, {4, "cam"}, {7, "cam"}, {8, "cam"}, {5, "cam"}, {6, "cam"}}),
              seen.seen)
        << "events 5 and 6 are not relayed; 3 (started) and 4 (stopped) become 5 and 6";
    ZelVideoCapturerManagerStop(&handle);
}

TEST_F(DeviceManagersTest, AVanishedDefaultIsReplacedByTheFirstRemainingDeviceBeforeItGoes)
{
    script.microphones = {{"Mic A", "a"}, {"Mic B", "b"}, {"Mic C", "c"}};
    // The default is deliberately not the first device, so that its replacement by "a" in the
    // first step can be told apart from keeping it.
    script.defaultMicrophone = "b";
    ZelAudioCapturerManager handle;
    MicrophoneRecorder_ seen;
    ZelAudioCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&handle, MicrophoneRecorder_::Callback, &seen));
    ZelAudioCapturerManagerInternal* internal = ZelAudioCapturerManagerInternalGet();
    struct Step
    {
        std::vector<ZelScriptedDevicePlatform::Endpoint> list;
        std::string defaultId;
        std::vector<Seen_> expected;
        const char* why;
    };
    // Each step starts from the devices and default the previous one left, so the order of the
    // table matters. After the first step "a" is the default; the third moves it to "d", and the
    // fourth moves it back to "a" before "d" goes. In the last, "a" is removed first and hands the
    // default to "c", and with "c" nothing remains.
    const Step steps[] = {
        {{{"Mic A", "a"}, {"Mic C", "c"}}, "b", {{2, "a"}, {1, "b"}}, "the default went without a default change"},
        {{{"Mic A", "a"}, {"Mic C", "c"}}, "zzz", {}, "an unknown default leaves the default as it was"},
        {{{"Mic A", "a"}, {"Mic C", "c"}, {"Mic D", "d"}}, "d", {{0, "d"}, {2, "d"}},
         "a default moved to a device of the same change is followed in that update"},
        {{{"Mic A", "a"}, {"Mic C", "c"}}, "a", {{2, "a"}, {1, "d"}}, "a default change before the removal"},
        {{}, "", {{2, "c"}, {1, "a"}, {2, "null"}, {1, "c"}}, "the last default left goes to null"},
    };
    for (const Step& step : steps)
    {
        seen.seen.clear();
        script.microphones = step.list;
        script.defaultMicrophone = step.defaultId;
        ZelAudioCapturerManagerInternalUpdateDevices(internal);
        EXPECT_EQ(step.expected, seen.seen) << step.why;
    }
    ZelAudioCapturerManagerStop(&handle);
}

TEST_F(DeviceManagersTest, RemovingEveryAudioDeviceFollowsTheSystemDefaultFirst)
{
    script.microphones = {{"Mic A", "a"}, {"Mic B", "b"}, {"Mic C", "c"}};
    script.defaultMicrophone = "a";
    ZelAudioCapturerManager handle;
    MicrophoneRecorder_ seen;
    ZelAudioCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&handle, MicrophoneRecorder_::Callback, &seen));
    seen.seen.clear();
    // Changed without an update, so the manager still has "a" as its default when the removal
    // begins. Because "c" takes over first, "a" and "b" then go without a default event each, and
    // null is reported only ahead of the last removal.
    script.defaultMicrophone = "c";
    EXPECT_TRUE(ZelAudioCapturerManagerInternalRemoveAllDevices(ZelAudioCapturerManagerInternalGet()));
    EXPECT_EQ((std::vector<Seen_>{{2, "c"}, {1, "a"}, {1, "b"}, {2, "null"}, {1, "c"}}), seen.seen)
        << "the default moves to the system's choice before the removals, as in any update";
    EXPECT_EQ(0u, ZelAudioCapturerManagerGetNumberOfDevices(&handle));
    ZelAudioCapturerManagerStop(&handle);
}

TEST_F(DeviceManagersTest, OnlyAVanishedMicrophoneWarnsOfItsEchoReference)
{
    script.microphones = {{"Mic A", "a"}};
    script.speakers = {{"Speaker S", "s"}};
    ZelAudioPlaybackManager speakers;
    ZelAudioPlaybackManagerConstruct(&speakers, NULL);
    // Kept running across both passes below, so the speaker registered with the microphone
    // outlives each microphone manager.
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers, NULL, NULL));
    ZelAudioPlaybackDevice* speaker = ZelAudioPlaybackManagerGetDeviceAt(&speakers, 0);
    ASSERT_NE(nullptr, speaker);
    const std::string warning =
        "Removed capturer Mic A still has playback device Speaker S registered, unregistering "
        "prior to destroying capturer.";
    // The order counts: the true pass empties the scripted microphone list, and a pass after it
    // would find no device at index 0 to register with.
    for (bool vanishes : {false, true})
    {
        SCOPED_TRACE(vanishes);
        // Created anew in each pass, so messages of the first cannot count in the second.
        ZelLogCapture log(ZelLogFindCategory("ZelAudioCapturerManager"), {ZEL_LOGLEVEL_WARNING});
        ZelAudioCapturerManager microphones;
        ZelAudioCapturerManagerConstruct(&microphones, NULL);
        ASSERT_TRUE(ZelAudioCapturerManagerStart(&microphones, NULL, NULL));
        ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(
            ZelAudioCapturerManagerGetDeviceAt(&microphones, 0), speaker));
        if (vanishes)
        {
            script.microphones = {};
            ZelAudioCapturerManagerInternalUpdateDevices(ZelAudioCapturerManagerInternalGet());
        }
        // Comes before the messages are read, so the capture also covers the destruction done by
        // the last Stop.
        ZelAudioCapturerManagerStop(&microphones);
        const std::vector<std::string> seen = log.Messages();
        EXPECT_EQ(vanishes ? 1 : 0, std::count(seen.begin(), seen.end(), warning))
            << "the last Stop destroys what is left without the removal's warning";
    }
    ZelAudioPlaybackManagerStop(&speakers);
}

TEST_F(DeviceManagersTest, FailedFirstStartsLeaveNothingStarted)
{
    script.cameras = {"cam"};
    ZelVideoCapturerManager handle;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    script.platformConstructFails = true;
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&handle, NULL, NULL));
    // The platform object could not be constructed, so Start has to give up before it reaches the
    // detector.
    EXPECT_EQ(0, script.detectorStarts);
    script.platformConstructFails = false;
    // This failure comes later than the first: the camera is already built when the detector
    // refuses, yet the handle must still report no devices.
    script.detectorFails = true;
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&handle, NULL, NULL));
    EXPECT_EQ(0u, ZelVideoCapturerManagerGetNumberOfDevices(&handle));
    script.detectorFails = false;
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, NULL, NULL));
    EXPECT_EQ(1u, ZelVideoCapturerManagerGetNumberOfDevices(&handle))
        << "the camera a failed start built is taken over, not built twice";
    // Takes no handle: it acts on the shared manager, which is running here because a handle is
    // started.
    EXPECT_TRUE(ZelVideoCapturerManagerRefresh());
    ZelVideoCapturerManagerStop(&handle);
}

/* The location manager. */

struct Fixes_
{
    std::vector<ZelLocation> seen;
    static void Callback(ZelLocationManager*, const ZelLocation* location, void* data)
    {
        // Stores the location by value, so the record does not depend on the pointer after the
        // callback returns.
        static_cast<Fixes_*>(data)->seen.push_back(*location);
    }
};

// Three handles cover the cases: one with no location of its own, one started before any fix, and
// one started after a fix, both of these with their own location of 1.0, 2.0.
TEST_F(DeviceManagersTest, LocationClientsHearTheFixOrTheirOwnLocation)
{
    ZelLocation own;
    ZelLocationConstruct(&own, 1.0, 2.0, 3.0);
    ZelLocationManager without, with, later;
    Fixes_ a, b, c;
    ZelLocationManagerConstruct(&without, NULL, NULL);
    ZelLocationManagerConstruct(&with, &own, NULL);
    ZelLocationManagerConstruct(&later, &own, NULL);

    ASSERT_TRUE(ZelLocationManagerStart(&without, Fixes_::Callback, &a));
    EXPECT_TRUE(a.seen.empty()) << "no fix and no location of its own: no callback";
    EXPECT_FALSE(ZelLocationManagerHasLocation(&without));
    EXPECT_EQ(nullptr, ZelLocationManagerGetLocation(&without));

    ASSERT_TRUE(ZelLocationManagerStart(&with, Fixes_::Callback, &b));
    ASSERT_EQ(1u, b.seen.size()) << "its own location, once, at Start";
    EXPECT_EQ(2.0, b.seen[0].longitude);
    EXPECT_EQ(1, script.locationStarts) << "two handles start the platform once";

    // One fix reaches both started handles: the first goes from zero callbacks to one, the second
    // from one to two. The third is not started yet and gets the fix from its own Start.
    ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternalGet(), 50.5, -1.25, 100.0);
    EXPECT_EQ(1u, a.seen.size());
    EXPECT_EQ(2u, b.seen.size());
    ASSERT_TRUE(ZelLocationManagerStart(&later, Fixes_::Callback, &c));
    ASSERT_EQ(1u, c.seen.size());
    EXPECT_EQ(50.5, c.seen[0].latitude) << "a new Start reports the fix, not the handle's own location";
    EXPECT_EQ(-1.25, ZelLocationManagerGetLocation(&later)->longitude);

    EXPECT_TRUE(ZelLocationManagerStop(&without));
    EXPECT_TRUE(ZelLocationManagerStop(&with));
    EXPECT_EQ(0, script.locationStops) << "stopping one leaves the platform running";
    EXPECT_TRUE(ZelLocationManagerStop(&later));
    EXPECT_EQ(1, script.locationStops);
    // A stopped handle has no location to give, although it was constructed with one and a fix had
    // been reported.
    EXPECT_EQ(nullptr, ZelLocationManagerGetLocation(&later));
}

}
}
