/*
 * Runs the speaker and microphone managers against a live PulseAudio server, changing its sinks
 * with pactl and checking what the managers report. Speakers_ records each callback under its own
 * lock, and the tests wait until an expected event shows up there. In these events kind 0 is a
 * device added, 1 one removed and 2 a new default. The fixture keeps the index of each module it
 * loads, so that the sinks are gone again before the next test. The last test leaves the managers
 * aside and uses the connection beneath them directly.
 */
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "devices/Platform/ZelAudioDeviceManagerPulse.h"
#include "devices/Platform/ZelAudioPulse.h"
#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelDeviceManager.h"
#include "tests/devices/PulseServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* What a speaker client saw; a test may hold the processing thread inside one event. */
struct Speakers_
{
    // Guards every field below. The callback and the test body may run on different threads, so
    // holdOn too is set under it.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, std::string>> events;
    std::string holdOn; /* kind 0 of this sink waits until released */
    bool held = false;
    bool released = false;
    static void Callback(ZelAudioPlaybackManager*, uint32_t kind, ZelAudioPlaybackDevice* device, void* data)
    {
        Speakers_* self = static_cast<Speakers_*>(data);
        const std::string id = device != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)) : "null";
        std::unique_lock<std::mutex> hold(self->lock);
        self->events.push_back({kind, id});
        self->changed.notify_all();
        if (kind == 0 && id == self->holdOn)
        {
            // The event is already recorded when the hold begins, and wait_for gives up the lock
            // while it waits, so Saw, Size and Release still work. After 60 seconds the callback
            // goes on by itself, so a failed test cannot block it for good. released is never
            // reset, so only one hold is possible.
            self->held = true;
            self->changed.notify_all();
            self->changed.wait_for(hold, std::chrono::seconds(60), [self] { return self->released; });
        }
    }
    bool Saw(uint32_t kind, const std::string& id)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& e : events)
            if (e.first == kind && e.second == id)
                return true;
        return false;
    }
    // held stays true once set, so this also succeeds when the hold began before the call.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [this] { return held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    /* Events from the index on. */
    std::vector<std::pair<uint32_t, std::string>> Since(size_t index)
    {
        std::lock_guard<std::mutex> hold(lock);
        // The index is cut to the number of events, so one past the end gives an empty list.
        return std::vector<std::pair<uint32_t, std::string>>(events.begin() + std::min(index, events.size()),
                                                             events.end());
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

class PulseDeviceManagersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ZelAudioPlaybackManagerConstruct(&speakers, NULL);
    }
    void TearDown() override
    {
        // Detection stops before the sinks are unloaded, so that the clean-up is not reported to
        // seen. The rest is taken down in the reverse order of SetUp.
        ZelAudioPlaybackManagerStop(&speakers);
        for (const std::string& index : modules)
            ZelAudioRun("pactl unload-module " + index + " 2>/dev/null");
        ZelAudioRun("pactl set-default-sink spk");
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
    }
    /* Loads a null sink; its module index. */
    std::string LoadSink(const std::string& name)
    {
        std::string index = ZelAudioRun("pactl load-module module-null-sink sink_name=" + name);
        // pactl ends its output with a newline. Left in, it would split the later unload command
        // in two and cut off what follows the index.
        while (!index.empty() && (index.back() == '\n' || index.back() == ' '))
            index.pop_back();
        modules.push_back(index);
        return index;
    }
    void Unload(const std::string& index)
    {
        ZelAudioRun("pactl unload-module " + index);
        // The index is forgotten so that TearDown does not unload the module a second time.
        modules.erase(std::remove(modules.begin(), modules.end(), index), modules.end());
    }
    /* After a reply on the engine's own connection, every event the server sent before it has
       been taken in. */
    static void RoundTrip()
    {
        uint32_t percent;
        // The volume is not used; what matters is that the call waits for the server's reply.
        ZelAudioPulseGetVolume("spk", ZEL_TRUE, &percent);
    }
    ZelAudioPlaybackManager speakers;
    Speakers_ seen;
    std::vector<std::string> modules;
};

TEST_F(PulseDeviceManagersTest, SinksLoadedUnloadedAndMadeDefaultAreReported)
{
    // Set before the start so that the default is known when the first events are checked.
    ZelAudioRun("pactl set-default-sink spk");
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers, Speakers_::Callback, &seen));
    // Checked without waiting: the devices already there and the default must have been reported
    // by the time the start returns.
    EXPECT_TRUE(seen.Saw(0, "spk"));
    EXPECT_TRUE(seen.Saw(2, "spk"));
    // Taken before the extra sink exists, so the same number must come back once it has been
    // unloaded.
    const size_t before = ZelAudioPlaybackManagerGetNumberOfDevices(&speakers);

    const std::string index = LoadSink("extra");
    ASSERT_TRUE(Eventually_([&] { return seen.Saw(0, "extra"); }));
    ZelAudioRun("pactl set-default-sink extra");
    ASSERT_TRUE(Eventually_([&] { return seen.Saw(2, "extra"); }));
    EXPECT_STREQ("extra", ZelStringCStr(ZelAudioPlaybackDeviceGetId(ZelAudioPlaybackManagerGetDefaultDevice(&speakers))));

    /* A sink that is playing goes away under its device. */
    ZelAudioPlaybackDevice* extra = NULL;
    for (size_t i = 0; i < ZelAudioPlaybackManagerGetNumberOfDevices(&speakers); ++i)
        if (ZelStringEqualCStr(ZelAudioPlaybackDeviceGetId(ZelAudioPlaybackManagerGetDeviceAt(&speakers, i)), "extra"))
            extra = ZelAudioPlaybackManagerGetDeviceAt(&speakers, i);
    ASSERT_NE(nullptr, extra);
    {
        /* A user of a device stops using it when told of its removal, under a lock of its own
           that the removal callback takes: here the recorder's. */
        std::lock_guard<std::mutex> hold(seen.lock);
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(extra));
        ASSERT_TRUE(ZelAudioPlaybackDevicePlayTone(extra, '1', 2000));
    }
    // The recorder's lock has been released by now. The removal callback needs it, and so does Saw
    // in the wait below.
    Unload(index);
    ASSERT_TRUE(Eventually_([&] { return seen.Saw(1, "extra"); }));
    EXPECT_EQ(before, ZelAudioPlaybackManagerGetNumberOfDevices(&speakers)) << "the object is gone";
}

// One callback is held in the middle of an update while 21 sinks are loaded and the default is
// moved. Once it is released, all 22 changes must arrive through a single further update.
TEST_F(PulseDeviceManagersTest, ChangesMadeWhileAnUpdateIsHeldMergeIntoOneFurtherUpdate)
{
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers, Speakers_::Callback, &seen));
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.holdOn = "held";
    }
    LoadSink("held");
    ASSERT_TRUE(seen.WaitHeld()) << "an update is inside the client's callback";
    // Read while the held update is still running. The final check allows just one more, so the
    // held update must already be counted here.
    const uint64_t updates = ZelAudioDeviceManagerPulseGetUpdateCount();
    for (int i = 0; i < 20; ++i)
        LoadSink("burst" + std::to_string(i));
    /* A default moved to a sink of the same change. */
    LoadSink("moved");
    ZelAudioRun("pactl set-default-sink moved");
    // Makes sure all the changes have reached the engine before the release. One that arrived
    // later could start an update of its own and spoil the count.
    RoundTrip();
    // The event for the held sink was recorded before the wait began, so it lies before the mark.
    const size_t mark = seen.Size();
    seen.Release();
    ASSERT_TRUE(Eventually_([&] { return seen.Saw(2, "moved"); }));
    // Gives events still on their way a chance to come in, so that an unwanted second update would
    // show in the count.
    RoundTrip();
    EXPECT_EQ(updates + 1, ZelAudioDeviceManagerPulseGetUpdateCount()) << "twenty-two changes, one update";
    const std::vector<std::pair<uint32_t, std::string>> after = seen.Since(mark);
    // 20 burst sinks, the moved sink and the change of default make 22. The additions fill places
    // 0 to 20 and the default comes last, at 21, so a client knows the device before it is told
    // that it is the default.
    ASSERT_EQ(22u, after.size());
    EXPECT_EQ((std::pair<uint32_t, std::string>{0, "moved"}), after[20]);
    EXPECT_EQ((std::pair<uint32_t, std::string>{2, "moved"}), after[21]) << "followed in that one update";
}

TEST_F(PulseDeviceManagersTest, MicrophonesAreSourcesButNeverMonitors)
{
    ZelAudioCapturerManager microphones;
    ZelAudioCapturerManagerConstruct(&microphones, NULL);
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&microphones, NULL, NULL));
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers, Speakers_::Callback, &seen));
    const size_t count = ZelAudioCapturerManagerGetNumberOfDevices(&microphones);
    EXPECT_GE(count, 2u) << "the fixture's two microphones";
    for (size_t i = 0; i < count; ++i)
    {
        const std::string id = ZelStringCStr(ZelAudioCapturerGetId(ZelAudioCapturerManagerGetDeviceAt(&microphones, i)));
        // PulseAudio gives each sink a source that plays back its output, named after the sink
        // with .monitor added. Those must not be offered as microphones.
        EXPECT_EQ(std::string::npos, id.find(".monitor")) << id;
    }
    /* Microphone detection stops; speaker changes still come. */
    ZelAudioCapturerManagerStop(&microphones);
    // Loaded only after the microphones have stopped, so its event shows that the speakers'
    // notifications outlived that stop.
    LoadSink("late");
    ASSERT_TRUE(Eventually_([&] { return seen.Saw(0, "late"); }));
}

/* The shared connection on its own: the module table's categories, the endpoints of one flow and
   not the other, the default, and one subscription at a time. */
TEST_F(PulseDeviceManagersTest, SharedConnectionListsTheFlowNamesItsDefaultAndSubscribesOnce)
{
    const int common = ZelLogFindCategory("ZelAudioCommonCoreAudio");
    ASSERT_GE(common, 0);
    EXPECT_STREQ("Common Core Audio logging", ZelLogGetCategoryDescription(common));
    EXPECT_GE(ZelLogFindCategory("ZelAudioDeviceManagerCoreAudio"), 0);

    // Paired with the Destruct_ call at the end, which takes no argument because the connection is
    // shared and not owned by the caller.
    ZelAudioDeviceManagerCoreAudio* connection = ZelAudioDeviceManagerCoreAudioConstruct_();
    ASSERT_NE(nullptr, connection);
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelAudioRun("pactl set-default-sink spk");
    ZelString id;
    ZelStringConstructDefault(&id, allocator);
    EXPECT_TRUE(ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(connection, ZEL_TRUE, &id));
    EXPECT_STREQ("spk", ZelStringCStr(&id));
    ZelStringDestruct(&id);

    // The same sink is looked for in both directions: it must be among the playback devices and
    // absent from the capture devices.
    struct Flow
    {
        ZelBool render;
        bool hasSpk;
    } flows[] = {{ZEL_TRUE, true}, {ZEL_FALSE, false}};
    for (const Flow& flow : flows)
    {
        ZelVector<ZelAudioDeviceDescription> devices;
        ZelVectorConstructDefault(&devices, allocator);
        ASSERT_TRUE(ZelAudioDeviceManagerCoreAudioGetDevices(connection, &devices, flow.render));
        bool spk = false;
        for (const ZelAudioDeviceDescription* d = devices.begin; d != devices.end; ++d)
        {
            spk = spk || ZelStringEqualCStr(&d->identifier, "spk");
            EXPECT_GT(ZelStringLength(&d->name), 0u);
            EXPECT_GT(ZelStringLength(&d->manufacturer), 0u) << "a name or [Unknown]";
        }
        EXPECT_EQ(flow.hasSpk, spk) << flow.render;
        ZelVectorDestruct(&devices);
    }
    ZelAudioPulseEndpoint* capture =
        ZelAudioDeviceManagerCoreAudioGetDeviceFromId("spk", ZEL_FALSE, allocator);
    EXPECT_EQ(nullptr, capture) << "a sink is no capture endpoint";
    // Reached only when the check above has failed; the endpoint is then still given back to the
    // allocator it came from.
    if (capture != NULL)
        ZelAudioPulseEndpointDestruct(capture, allocator);

    /* No manager detects here, so nothing else touches the subscription. */
    struct Events
    {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0;
        static void Hit(void* data)
        {
            Events* self = static_cast<Events*>(data);
            std::lock_guard<std::mutex> hold(self->lock);
            ++self->count;
            self->changed.notify_all();
        }
    } events;
    ASSERT_TRUE(
        ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(connection, Events::Hit, &events));
    // The refused call must leave the first registration working, which the wait for a
    // notification below relies on.
    EXPECT_FALSE(
        ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(connection, Events::Hit, &events))
        << "one client at a time";
    LoadSink("notified");
    {
        std::unique_lock<std::mutex> hold(events.lock);
        // One sink may cause several notifications, so any number above zero will do. A
        // notification that came before the wait is counted too.
        EXPECT_TRUE(
            events.changed.wait_for(hold, std::chrono::seconds(30), [&] { return events.count > 0; }));
    }
    ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(connection);
    // Registering succeeds again once the first client has gone, so the refusal above came from
    // the place being taken.
    EXPECT_TRUE(
        ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(connection, Events::Hit, &events));
    // events lives on this function's stack, so the callback is removed before the function ends.
    ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(connection);
    ZelAudioDeviceManagerCoreAudioDestruct_();
}
}
}
