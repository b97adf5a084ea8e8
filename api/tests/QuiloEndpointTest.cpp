/*
 * Exercises an endpoint from start to teardown: the engine start count shared by endpoints, the
 * order of module and teardown steps, codec preferences, advanced options, connection times,
 * logging and the debug server's record queries. Fakes, test hooks and log captures record what
 * happened, and the tests compare those records with expected lists. The start count belongs to
 * the process, so a test has to give back the starts it made or the next one begins wrong.
 * Endpoint callbacks reach their test through globals such as gHeld and gSink, which are set
 * before registration.
 */
#include "api/QuiloEndpoint.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloCodec.h"
#include "tests/fakes/QuiloDeviceFakes.h"
#include "tests/fakes/QuiloStandInFakes.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/ThreadCount.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelNetworkInterface.h"
#include "transport/ZelNetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The order is the start order, and tests use it by position: ZelOpusPlugInInitialize is the
// seventh entry, which the failure test counts on.
const std::vector<std::string> kStandInStarts = {"ZelUiInitialize",
                                                 "ZelDeviceManagerInitialize",
                                                 "QuiloLocalRendererModuleInitialize",
                                                 "ZelVp9SvcPlugInsInitialize",
                                                 "ZelVp8PlugInsInitialize",
                                                 "ZelH264SvcPlugInsInitialize",
                                                 "ZelOpusPlugInInitialize",
                                                 "ZelSpeexPlugInInitialize",
                                                 "ZelRedPlugInInitialize",
                                                 "ZelL16PlugInInitialize"};

// Gives the stop calls that match the starts, last start first. Ten letters are cut from the end,
// so an entry has to end in Initialize: ZelUiInitialize becomes ZelUiUninitialize.
std::vector<std::string> Stops(std::vector<std::string> starts)
{
    std::vector<std::string> stops;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        stops.push_back(it->substr(0, it->size() - strlen("Initialize")) + "Uninitialize");
    return stops;
}

/* An endpoint with nothing on the console below errors, destroyed at scope end. */
struct Endpoint
{
    QuiloEndpoint handle{};
    // Tells a refused construction from a good one. Tests expect refusals, and the destructor must
    // then leave the handle alone.
    bool built = false;
    explicit Endpoint(const char* consoleFilter = "error")
    {
        built = QuiloEndpointConstruct(&handle, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0,
                                       consoleFilter, nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
    }
    ~Endpoint()
    {
        if (built)
            QuiloEndpointDestruct(&handle);
    }
    QuiloEndpointImpl* Impl() { return static_cast<QuiloEndpointImpl*>(handle.object); }
};

TEST(QuiloClientStartTest, TwoEndpointsShareOneStartAndTheLastStopRunsTheTableBackwards)
{
    ASSERT_EQ(QuiloClientGetStartCount(), 0);
    QuiloFakeModuleCallsClear();
    auto first = std::make_unique<Endpoint>();
    ASSERT_TRUE(first->built);
    auto second = std::make_unique<Endpoint>();
    ASSERT_TRUE(second->built);
    EXPECT_EQ(QuiloClientGetStartCount(), 2);
    EXPECT_EQ(QuiloFakeModuleCalls(), kStandInStarts);
    ASSERT_NE(GetVersion(), nullptr);
    EXPECT_STREQ(ZelStringCStr(GetVersion()), "4.1.16.8");
    EXPECT_STREQ(ZelStringCStr(QuiloClientGetBuildTag()), "QUILO_4_1_16_8");
    EXPECT_GE(QuiloClientGetLogCategory(), 0);

    first.reset();
    EXPECT_EQ(QuiloFakeModuleCalls(), kStandInStarts) << "the modules stay while an endpoint lives";
    second.reset();
    std::vector<std::string> expected = kStandInStarts;
    for (const std::string& stop : Stops(kStandInStarts))
        expected.push_back(stop);
    // The whole history in one list: ten starts, then ten stops from ZelL16PlugInUninitialize back
    // to ZelUiUninitialize.
    EXPECT_EQ(QuiloFakeModuleCalls(), expected);
    EXPECT_EQ(QuiloClientGetStartCount(), 0);
    EXPECT_EQ(GetVersion(), nullptr);
}

TEST(QuiloClientStartTest, FailuresGiveBackTheStartCount)
{
    /* A module that fails to start: the ones before it stop again, last first. */
    QuiloFakeModuleCallsClear();
    QuiloFakeModuleFailNext("ZelOpusPlugInInitialize");
    EXPECT_FALSE(QuiloClientInitialize());
    // The failing module's start was called too, so seven starts are listed. It gets no stop,
    // hence the end() - 1 below: six stops follow, from ZelH264SvcPlugInsUninitialize back to
    // ZelUiUninitialize.
    std::vector<std::string> started(kStandInStarts.begin(), kStandInStarts.begin() + 7);
    std::vector<std::string> expected = started;
    for (const std::string& stop : Stops({started.begin(), started.end() - 1}))
        expected.push_back(stop);
    EXPECT_EQ(QuiloFakeModuleCalls(), expected);
    EXPECT_EQ(QuiloClientGetStartCount(), 0);

    /* An invalid console filter refuses the endpoint and leaves the engine as it was. */
    Endpoint refused("warning bogus-level");
    EXPECT_FALSE(refused.built);
    // The refusal has to return its own start; one left behind would keep the engine running with
    // no endpoint to stop it.
    EXPECT_EQ(QuiloClientGetStartCount(), 0);

    /* So does a location detector that cannot be built. */
    QuiloFakeManagerFailNextConstruct(5);
    Endpoint noLocation;
    EXPECT_FALSE(noLocation.built);
    EXPECT_EQ(QuiloClientGetStartCount(), 0);
}

/* The machine the interface manager sees in the test below: loopback, so that sockets watching
   their address lose nothing, and then a second interface. */
std::atomic<bool> gSecondInterfaceUp{false};

// Stands in for the system's interface list. Once the flag is set the list grows from one record
// to two, which the manager reports as an added interface. The flag is atomic because the test
// sets it while the manager's thread may be reading.
ZelBool LoopbackThenASecondInterface(ZelVector<ZelNetworkInterface>* interfaces, ZelAllocator* allocator)
{
    const std::pair<const char*, const char*> records[] = {{"lo", "127.0.0.1"}, {"eth1", "192.0.2.99"}};
    for (size_t i = 0; i < (gSecondInterfaceUp.load() ? 2u : 1u); ++i)
    {
        ZelSocketAddress address;
        memset(&address, 0, sizeof(address));
        ZelNetworkInterface record;
        if (ZelSocketAddressConstructIpFromString(&address, records[i].second) == NULL ||
            ZelNetworkInterfaceConstruct(&record, records[i].first, ZEL_TRUE,
                                         i == 0 ? ZEL_NETWORKINTERFACETYPE_Loopback
                                                : ZEL_NETWORKINTERFACETYPE_WiredEthernet,
                                         &address, NULL, 0, allocator) == NULL)
            return ZEL_FALSE;
        const ZelBool pushed = ZelVectorPushBack(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
        if (!pushed)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

QuiloEndpoint gLastCopy;
std::atomic<bool> gLastCopyHeld{false};

void ReleaseLastCopy(const QuiloEndpoint*, const QuiloNetworkInterface* added)
{
    // Other interfaces may be reported as well, so the name picks out the one the test adds. The
    // exchange lets a single report drop the reference, however often eth1 is reported.
    if (std::string(ZelStringCStr(QuiloNetworkInterfaceGetName(added))) == "eth1" &&
        gLastCopyHeld.exchange(false))
        ZelSharedPtrDestruct(&gLastCopy);
}

void IgnoreInterfaces(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>*, void*) {}

/* The application's last copy of the endpoint goes inside a network report, so the report's own
   reference is the last: the teardown, engine stop included, runs on a thread of its own and must
   not free the interface manager under its thread's feet, nor leave that thread running, even when
   another client of the manager outlives the engine. */
TEST(QuiloClientStartTest, ANetworkReportHoldingTheLastReferenceStopsTheEngineCleanly)
{
    for (bool bystander : {false, true})
    {
        SCOPED_TRACE(bystander ? "another client outlives the engine" : "the endpoint is the only client");
        ASSERT_EQ(QuiloClientGetStartCount(), 0);
        // The previous round left the second interface up; without this the new manager would
        // start with both and see no change.
        gSecondInterfaceUp = false;
        ZelNetworkInterfaceSetSnapshotFunction(LoopbackThenASecondInterface);
        QuiloEndpoint endpoint;
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ZelNetworkInterfaceManager other;
        if (bystander)
        {
            ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&other, ZelAllocatorGetDefault()), nullptr);
            // A second client with a callback that does nothing, there just to keep the manager in
            // use after the engine has let it go.
            ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&other, IgnoreInterfaces, nullptr));
        }
        // Copy and flag come before the registration, because a report may arrive as soon as the
        // listener is in place.
        ASSERT_NE(ZelSharedPtrConstructCopy(&gLastCopy, &endpoint), nullptr);
        gLastCopyHeld = true;
        ASSERT_TRUE(QuiloEndpointRegisterNetworkInterfaceEventListener(&endpoint, ReleaseLastCopy, nullptr, nullptr,
                                                                       nullptr));
        /* Another holder remains: nothing is stopped here. */
        QuiloEndpointDestruct(&endpoint);
        // The global copy still holds the endpoint, so dropping the application's handle stopped
        // nothing. Setting the flag below brings the report in which the last reference goes.
        EXPECT_EQ(QuiloClientGetStartCount(), 1);
        gSecondInterfaceUp = true;
        // The teardown runs on another thread, so its end is polled for. The limit turns a stop
        // that does not come into a failed check instead of a hang.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QuiloClientGetStartCount() != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QuiloEndpointAwaitReleases_();
        EXPECT_EQ(QuiloClientGetStartCount(), 0);
        /* A joined thread may linger in the task list for a moment. */
        limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Linux keeps 15 characters of a thread's name, and the text is that long. In the second
        // round the other client still exists here, so zero shows that the engine's stop ended the
        // thread without waiting for that client.
        while (e2e::ThreadsNamed("Network Interfa") != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(e2e::ThreadsNamed("Network Interfa"), 0);
        if (bystander)
            ZelNetworkInterfaceManagerDestruct(&other);
        ZelNetworkInterfaceSetSnapshotFunction(NULL);
    }
}

/* A log report that stays in its callback until the test lets it go. */
struct HeldReport
{
    // One lock and one condition serve several waits: the test waits for inside and paused, the
    // report for released, the destructs for paused. That is why changes are announced with
    // notify_all: notify_one might wake a waiter whose condition is still false.
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    int paused = 0;
    int stopping = 0;
};
HeldReport* gHeld = nullptr;

// Blocks the logging thread inside the callback, and so keeps the reference that the callback
// holds. Other errors pass straight through. The wait has no limit: released must be set before
// the reporter is joined.
void HoldReport(const QuiloEndpoint*, const QuiloLogRecord* record)
{
    if (std::string(record->message) != "hold")
        return;
    std::unique_lock<std::mutex> hold(gHeld->lock);
    gHeld->inside = true;
    gHeld->changed.notify_all();
    gHeld->changed.wait(hold, [] { return gHeld->released; });
}

/* Both destructs have counted the holders before either goes on. */
void PauseBothDestructs(ZelBool stopping)
{
    // Here paused counts the destructs that have arrived, and stopping those that found themselves
    // last. The first to arrive waits for the second; the limit of 60 seconds lets a lone one go
    // on.
    std::unique_lock<std::mutex> hold(gHeld->lock);
    gHeld->paused++;
    gHeld->stopping += stopping ? 1 : 0;
    gHeld->changed.notify_all();
    gHeld->changed.wait_for(hold, std::chrono::seconds(60), [] { return gHeld->paused == 2; });
}

/* The application's two handles go at once on two threads while a log report holds the endpoint:
   one of the two destructs must see itself last, stop the reports and stop the engine on its own
   thread, before it returns. */
TEST(QuiloClientStartTest, TwoHandlesReleasedAtOnceStopTheEngineOnAnApplicationThread)
{
    ASSERT_EQ(QuiloClientGetStartCount(), 0);
    HeldReport held;
    gHeld = &held;
    QuiloEndpoint first, second;
    ASSERT_NE(QuiloEndpointConstruct(&first, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                     nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelSharedPtrConstructCopy(&second, &first), nullptr);
    /* Jobs the endpoint started for itself may still hold it on a loaded machine, and one that logs
       would wait behind the held report: the two handles are to be the only holders besides the
       callbacks before the report is held, or neither destruct would be the last. */
    QuiloEndpointImpl* impl = static_cast<QuiloEndpointImpl*>(first.object);
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return first.refCount->useCount.load() - impl->callbackReferences.load() == 2; }));
    ASSERT_TRUE(QuiloEndpointRegisterLogEventListener(&first, HoldReport, "=error"));
    // On a thread of its own, because this log call does not return until the report is released.
    std::thread reporter([] { ZEL_LOG(ZEL_LOGLEVEL_ERROR, QuiloClientGetLogCategory(), "hold"); });
    {
        std::unique_lock<std::mutex> hold(held.lock);
        // The destructs may start only once the report is inside its callback; earlier, the
        // endpoint might have just the two handles, and the case would not be tested.
        ASSERT_TRUE(held.changed.wait_for(hold, std::chrono::seconds(60), [&] { return held.inside; }));
    }
    QuiloEndpointSetDestructPause_(PauseBothDestructs);
    std::thread a([&] { QuiloEndpointDestruct(&first); });
    std::thread b([&] { QuiloEndpointDestruct(&second); });
    {
        std::unique_lock<std::mutex> hold(held.lock);
        EXPECT_TRUE(held.changed.wait_for(hold, std::chrono::seconds(60), [&] { return held.paused == 2; }));
        // With both destructs paused, exactly one has to have found itself last. 0 would leave the
        // stop to the report, 2 would mean that both go on to stop the engine.
        EXPECT_EQ(held.stopping, 1);
        held.released = true;
        held.changed.notify_all();
    }
    a.join();
    b.join();
    // Checked before the reporter is joined: the stop has to be done when both destructs have
    // returned, without help from the report's thread.
    EXPECT_EQ(QuiloClientGetStartCount(), 0) << "the engine is left to the report's thread";
    reporter.join();
    // The hook uses gHeld, which points to a local of this test, so the hook is taken out and the
    // releases are awaited before the pointer is cleared.
    QuiloEndpointSetDestructPause_(nullptr);
    QuiloEndpointAwaitReleases_();
    EXPECT_EQ(QuiloClientGetStartCount(), 0);
    gHeld = nullptr;
}

// Turns each codec into one line that can be compared: name, clock rate, then the parameters as
// key=value in list order, as in H264 90000 profile=66 level=50.
std::vector<std::string> VideoDescriptions(const ZelVector_QuiloVideoCodec* codecs)
{
    std::vector<std::string> out;
    for (const QuiloVideoCodec* c = codecs->begin; c != codecs->end; ++c)
    {
        ZelVector<ZelStringPair> parameters;
        ZelVectorConstructDefault(&parameters, ZelAllocatorGetDefault());
        EXPECT_TRUE(QuiloVideoCodecGetParameters(c, &parameters));
        std::string text = std::string(QuiloVideoCodecGetCodecName(c)) + " " +
                           std::to_string(QuiloVideoCodecGetClockRate(c));
        for (const ZelStringPair* p = parameters.begin; p != parameters.end; ++p)
            text += std::string(" ") + ZelStringCStr(&p->first) + "=" + ZelStringCStr(&p->second);
        ZelVectorDestruct(&parameters);
        out.push_back(text);
    }
    return out;
}

// Writes id, name and redundancy id with a bar between them. The last part stays empty for a codec
// without redundancy, so PCMU gives a line that ends in a bar, while the 32000 Hz SPEEX entry with
// RED ends in RED_32000_1_.
std::vector<std::string> AudioDescriptions(const ZelVector_QuiloAudioCodec* codecs)
{
    std::vector<std::string> out;
    for (const QuiloAudioCodec* c = codecs->begin; c != codecs->end; ++c)
    {
        std::string text = std::string(ZelStringCStr(QuiloAudioCodecGetId(c))) + "|" +
                           ZelStringCStr(QuiloAudioCodecGetName(c)) + "|";
        if (const QuiloAudioCodec* red = QuiloAudioCodecGetRedundancy(c))
            text += ZelStringCStr(QuiloAudioCodecGetId(red));
        out.push_back(text);
    }
    return out;
}

struct CodecVectors
{
    ZelVector_QuiloVideoCodec video;
    ZelVector_QuiloAudioCodec audio;
    CodecVectors()
    {
        ZelVector_QuiloVideoCodecConstruct(&video, ZelAllocatorGetDefault());
        ZelVector_QuiloAudioCodecConstruct(&audio, ZelAllocatorGetDefault());
    }
    ~CodecVectors()
    {
        ZelVector_QuiloVideoCodecDestruct(&video);
        ZelVector_QuiloAudioCodecDestruct(&audio);
    }
};

// Steps can come from a release thread as well as from the test's own, so the list is shared under
// this lock.
std::mutex gStepsLock;
std::vector<std::string> gSteps;

/* The teardown's steps, in the order it takes them. */
const char* const kDestructSteps[] = {"frameListeners",
                                      "codecs",
                                      "windowCapturerManager",
                                      "networkInterfaceManager",
                                      "locationManager",
                                      "screenManager",
                                      "audioPlaybackManager",
                                      "audioCapturerManager",
                                      "videoCapturerManager",
                                      "localCameraListener",
                                      "localMicrophoneListener",
                                      "localSpeakerListener",
                                      "localWindowShareListener",
                                      "localMonitorListener",
                                      "localRendererListener",
                                      "remoteCameraListener",
                                      "remoteMicrophoneListener",
                                      "remoteSpeakerListener",
                                      "remoteWindowShareListener",
                                      "remoteRendererListener",
                                      "networkInterfaceListener",
                                      "rendererLock",
                                      "audioFrameListenerLock",
                                      "videoFrameListenerLock",
                                      "placeholderFrame",
                                      "deviceLists"};

/* Records the teardown's steps among the points the threads pass while it is set. */
class DestructSteps
{
  public:
    DestructSteps()
    {
        std::lock_guard<std::mutex> hold(gStepsLock);
        gSteps.clear();
#if ZEL_TEST_HOOKS
        ZelTestHookSet(&Record_, nullptr);
#endif
    }
    ~DestructSteps()
    {
#if ZEL_TEST_HOOKS
        ZelTestHookSet(nullptr, nullptr);
#endif
    }

  private:
    // The hook hears the points of other code and threads too; a name that is not in
    // kDestructSteps is dropped. The lock is taken for matching points alone.
    static void Record_(const char* point, void*)
    {
        for (const char* step : kDestructSteps)
            if (strcmp(point, step) == 0)
            {
                std::lock_guard<std::mutex> hold(gStepsLock);
                gSteps.push_back(point);
            }
    }
};

TEST(QuiloEndpointDestructTest, TeardownFreesTheRenderersCodecsManagersGuardsAndListsInOrder)
{
    ZEL_TEST_NEEDS_HOOKS();
    QuiloEndpoint endpoint;
    ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "fatal",
                                     nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    {
        // The recorder has to live until the releases are over, because part of the teardown may
        // run on another thread. It is gone before the list is compared, so nothing is added
        // meanwhile.
        DestructSteps steps;
        QuiloEndpointDestruct(&endpoint);
        QuiloEndpointAwaitReleases_();
    }
    const std::vector<std::string> expected(std::begin(kDestructSteps), std::end(kDestructSteps));
    std::lock_guard<std::mutex> hold(gStepsLock);
    EXPECT_EQ(gSteps, expected);
}

TEST(QuiloEndpointDestructTest, AFailedConstructionFreesTheBuiltManagersInReverse)
{
    ZEL_TEST_NEEDS_HOOKS();
    /* The location detector, built last, fails: the others go last built first, and the guards and
       lists after them. */
    {
        DestructSteps steps;
        QuiloFakeManagerFailNextConstruct(5);
        Endpoint refused;
        // The cleanup already ran inside the failed construction. The holder's destructor does
        // nothing for a refused endpoint, so the recorded steps are those of the failure path
        // alone.
        EXPECT_FALSE(refused.built);
    }
    EXPECT_EQ(QuiloClientGetStartCount(), 0);
    std::lock_guard<std::mutex> hold(gStepsLock);
    ASSERT_GE(gSteps.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(gSteps.begin(), gSteps.begin() + 5),
              (std::vector<std::string>{"windowCapturerManager", "screenManager", "audioPlaybackManager",
                                        "audioCapturerManager", "videoCapturerManager"}));
    EXPECT_EQ(std::count(gSteps.begin(), gSteps.end(), "localCameraListener"), 1);
}

TEST(QuiloEndpointCodecTest, PreferenceListsAndTheVp9Option)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    const std::vector<std::string> video = {"H264-SVC 90000 profile=83 level=50", "preVP9 90000", "VP8 90000",
                                            "H264 90000 profile=66 level=50"};
    const std::vector<std::string> audio = {"OPUS_48000_2_|OPUS 48000Hz 2ch |",
                                            "OPUS_48000_1_|OPUS 48000Hz 1ch |",
                                            "SPEEX_32000_1_RED|SPEEX 32000Hz 1ch with RED|RED_32000_1_",
                                            "SPEEX_32000_1_|SPEEX 32000Hz 1ch |",
                                            "SPEEX_16000_1_RED|SPEEX 16000Hz 1ch with RED|RED_16000_1_",
                                            "SPEEX_16000_1_|SPEEX 16000Hz 1ch |",
                                            "PCMU_8000_1_|PCMU 8000Hz 1ch |"};
    struct Case
    {
        const char* options;
        size_t videoCount;
        size_t audioCount;
    } cases[] = {
        {"{}", 4, 7}, {"{\"VP9\": true}", 1, 1}, {"{\"VP9\": 1}", 4, 7}, {"{\"VP9\": \"true\"}", 4, 7}};
    // The cases share one endpoint and their order matters: after VP9 is true, the last two must
    // bring the full lists back. The JSON value true switches the option on; the number 1 and the
    // text "true" do not.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(QuiloEndpointSetAdvancedOptions(&endpoint.handle, c.options));
        CodecVectors lists;
        ASSERT_TRUE(QuiloEndpointGetAudioVideoCodecPreference(&endpoint.handle, &lists.video, &lists.audio));
        std::vector<std::string> gotVideo = VideoDescriptions(&lists.video),
                                 gotAudio = AudioDescriptions(&lists.audio);
        // With VP9 on, the lists shrink to the VP9 codec and the first audio entry, OPUS with two
        // channels.
        if (c.videoCount == 1)
        {
            EXPECT_EQ(gotVideo, std::vector<std::string>{"preVP9 90000"});
            EXPECT_EQ(gotAudio, std::vector<std::string>{audio[0]});
        }
        else
        {
            EXPECT_EQ(gotVideo, video);
            EXPECT_EQ(gotAudio, audio);
        }
    }

    /* A preference set by the application replaces the lists; the caller's vectors stay its own. */
    CodecVectors mine;
    // The helper takes the general vector of shared pointers. The cast relies on the typed vector
    // having the same layout, so the two must stay alike.
    ASSERT_TRUE(QuiloEndpointAddVp8Codec_(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&mine.video),
                                          ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloEndpointAddPcmuCodec_(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&mine.audio),
                                           ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloEndpointSetAudioVideoCodecPreference(&endpoint.handle, &mine.video, &mine.audio));
    CodecVectors after;
    ASSERT_TRUE(QuiloEndpointGetAudioVideoCodecPreference(&endpoint.handle, &after.video, &after.audio));
    EXPECT_EQ(VideoDescriptions(&after.video), std::vector<std::string>{"VP8 90000"});
    EXPECT_EQ(AudioDescriptions(&after.audio), std::vector<std::string>{audio.back()});
    EXPECT_EQ(after.video.begin[0].object, mine.video.begin[0].object) << "copies share the description";
}

TEST(QuiloClientOptionsTest, FormDecoding)
{
    /* A "%" with two characters behind it always takes them: their hexadecimal value up to the first
       character that is not a digit, 0 when the first is none. */
    struct Case
    {
        const char* in;
        // A std::string, so that an expected text can contain a zero byte. In %%41 the first
        // percent sign takes %4, which gives 0, and the 1 is left over; in %zz%41 the 0 is
        // followed by A. With one character or none behind it, as in %4 and 100%, the sign stays
        // as it is.
        std::string out;
    } cases[] = {
        {"%7B%22VP9%22%3A+true%7D", "{\"VP9\": true}"},
        {"a+b", "a b"},
        {"%", "%"},
        {"%4", "%4"},
        {"100%", "100%"},
        {"%4g", "\x04"},
        {"%zz%41", std::string("\0A", 2)},
        {"%%41", std::string("\0" "1", 2)},
        {"%e2%82%ac", "\xe2\x82\xac"},
    };
    for (const Case& c : cases)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(QuiloClientDecodeAdvancedOptions_(c.in, &out));
        EXPECT_EQ(std::string(ZelStringCStr(&out), ZelStringLength(&out)), c.out) << c.in;
        ZelStringDestruct(&out);
    }
}

TEST(QuiloClientOptionsTest, TextThatIsNotJsonKeepsThePreviousOptions)
{
    EXPECT_FALSE(QuiloClientSetAdvancedOptions("{}")) << "refused while the engine is stopped";
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    ASSERT_TRUE(QuiloClientSetAdvancedOptions("%7B%22VP9%22%3Atrue%7D"));
    EXPECT_TRUE(QuiloClientGetAdvancedOptionBool("VP9"));
    // The closing brace is missing. Had the text been applied in part, VP9 would read false; it
    // has to stay true.
    EXPECT_FALSE(QuiloClientSetAdvancedOptions("{\"VP9\": false"));
    EXPECT_TRUE(QuiloClientGetAdvancedOptionBool("VP9"));
}

TEST(QuiloClientOptionsTest, ThreadsSettingAndReadingAtOnce)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    std::atomic<int> readsTrue{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Threads 0 and 2 set the options while 1 and 3 read them. The writers alternate
                // between texts with different keys, so a reader may meet either state.
                for (int i = 0; i < 200; ++i)
                {
                    if (t % 2 == 0)
                        QuiloClientSetAdvancedOptions(i % 2 ? "{\"VP9\":true,\"PTZ\":false}"
                                                            : "{\"VP9\":false}");
                    else if (QuiloClientGetAdvancedOptionBool("VP9"))
                        readsTrue++;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    // How often a read saw true depends on scheduling, so no number is expected. The threads have
    // ended here, and the final call shows that the options can still be replaced.
    EXPECT_TRUE(QuiloClientSetAdvancedOptions("{}"));
    EXPECT_FALSE(QuiloClientGetAdvancedOptionBool("VP9"));
}

TEST(QuiloEndpointServicesTest, ConnectionTimesStopAtTheFirstMilestoneNotReached)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    const int64_t start = INT64_C(1700000000000000000);
    QuiloEndpointImpl* impl = endpoint.Impl();
    QuiloEndpointSetLoginCompleteTime_(impl, 5); /* cleared by the next start */
    QuiloEndpointSetConnectStartTime_(impl, start);
    // The times count from the milestone before: login 100 ms, room 350 - 100 = 250 ms. The route
    // has no time, so it gives 0, and media enabling gives 0 as well although its own time is set.
    QuiloEndpointSetLoginCompleteTime_(impl, start + 100000000);
    QuiloEndpointSetRoomEnteredTime_(impl, start + 350000000);
    QuiloEndpointSetMediaEnabledTime_(impl, start + 900000000); /* after a route never acquired */
    QuiloEndpointConnectTimes times;
    ZelStringConstructDefault(&times.connectTime, ZelAllocatorGetDefault());
    QuiloEndpointFillConnectTimes_(impl, &times);
    EXPECT_EQ(times.loginTimeConsumedMs, 100);
    EXPECT_EQ(times.roomEnterTimeConsumedMs, 250);
    EXPECT_EQ(times.mediaRouteAcquireTimeConsumedMs, 0);
    EXPECT_EQ(times.mediaEnableTimeConsumedMs, 0);
    // The text is in local time, so its digits depend on the machine's zone; its length does not.
    EXPECT_EQ(ZelStringLength(&times.connectTime), strlen("2023-11-14 22:13:20.000"));
    ZelStringDestruct(&times.connectTime);
}

TEST(QuiloEndpointServicesTest, StatisticsRunLogsTheStatisticsJsonVerbatim)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    struct Seen
    {
        std::string function, message;
    };
    std::vector<Seen> seen;
    ZelLogListener listener;
    ZelLogListenerConstruct(
        &listener,
        [](ZelLogListener* l, const ZelLogRecord* record)
        {
            // The function name is tested for null before strcmp reads it. The filter leaves the
            // one line that the statistics run writes.
            if (record->level == ZEL_LOGLEVEL_INFO && record->function != nullptr &&
                strcmp(record->function, "QuiloEndpointStatisticsRun") == 0)
                static_cast<std::vector<Seen>*>(l->userData)->push_back({record->function, record->message});
        },
        &seen, ZelAllocatorGetDefault());
    ZelLogListenerSetLevelsForCategory(&listener, 0xff, QuiloClientGetLogCategory());
    ZelLogAddListener(&listener);
    QuiloEndpointStatisticsRun(&endpoint.handle);
    // The listener holds a pointer to seen and lies on the stack, so it leaves the log before
    // either goes.
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ASSERT_EQ(seen.size(), 1u);
    const std::string json = ZelStringCStr(&endpoint.Impl()->statsJson);
    EXPECT_FALSE(json.empty());
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(seen[0].message, json) << "the text as it is, not read as a format";
}

TEST(QuiloEndpointServicesTest, DisabledEndpointQueuesNothing)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    static std::atomic<int> ran{0};
    ZelProperties properties;
    ZelPropertiesConstruct(&properties, ZelAllocatorGetDefault());
    EXPECT_EQ(QuiloEndpointGetCpuTradeOffProfile(&endpoint.handle), QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
    QuiloEndpointDisable(&endpoint.handle);
    QuiloEndpointDisable(&endpoint.handle);
    EXPECT_FALSE(QuiloEndpointExecuteAsync(
        &endpoint.handle, [](ZelProperties*) { ran++; }, &properties, 0));
    ZelPropertiesDestruct(&properties);
    EXPECT_EQ(ran.load(), 0);
}

/* ---- logging ---- */

struct LogSink
{
    // Here count takes in each call of OnLogA, and lateDeliveries those that come after replaced
    // is set. These are atomic and need no lock, while messages is guarded by lock.
    std::atomic<int> count{0};
    std::atomic<bool> replaced{false};
    std::atomic<int> lateDeliveries{0};
    std::mutex lock;
    std::vector<std::string> messages;
};
LogSink* gSink = nullptr;

void OnLogA(const QuiloEndpoint*, const QuiloLogRecord* record)
{
    if (gSink->replaced)
        gSink->lateDeliveries++;
    gSink->count++;
    std::lock_guard<std::mutex> hold(gSink->lock);
    // The replacement test logs without pause, so the list stops at 16 entries; the counters go
    // on.
    if (gSink->messages.size() < 16)
        gSink->messages.push_back(std::string(record->categoryName) + ":" + record->message);
}

void OnLogB(const QuiloEndpoint*, const QuiloLogRecord*) {}

// Polls about once a millisecond and gives up after 20000 tries, at least 20 seconds, with false.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(QuiloEndpointLogTest, ListenerRegistrationFiltersAndReplacement)
{
    Endpoint endpoint("fatal");
    ASSERT_TRUE(endpoint.built);
    LogSink sink;
    gSink = &sink;
    /* A filter the log cannot read leaves no listener behind; a good one works after it. */
    EXPECT_FALSE(QuiloEndpointRegisterLogEventListener(&endpoint.handle, OnLogA, "warning nosuchlevel"));
    EXPECT_FALSE(endpoint.Impl()->logListenerRegistered);
    ASSERT_TRUE(QuiloEndpointRegisterLogEventListener(&endpoint.handle, OnLogA, "=error"));
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, QuiloClientGetLogCategory(), "filtered out");
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, QuiloClientGetLogCategory(), "relayed %d", 1);
    {
        std::lock_guard<std::mutex> hold(sink.lock);
        EXPECT_EQ(sink.messages, std::vector<std::string>{"QuiloClient:relayed 1"});
    }

    /* Replaced while another thread logs: once the call returns the old callback hears nothing. */
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread logger(
        [&]
        {
            while (!stop)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, QuiloClientGetLogCategory(), "busy");
                logged++;
            }
        });
    // More than 50 deliveries show that the other thread is in full flow, so the swap happens
    // under load.
    ASSERT_TRUE(WaitFor([&] { return sink.count > 50; }));
    ASSERT_TRUE(QuiloEndpointRegisterLogEventListener(&endpoint.handle, OnLogB, nullptr));
    sink.replaced = true;
    int before = sink.count;
    int loggedAtSwap = logged;
    // Another 200 lines give a callback that was not removed the chance to be called. Without
    // them, zero late deliveries would prove nothing.
    EXPECT_TRUE(WaitFor([&] { return logged > loggedAtSwap + 200; }));
    stop = true;
    logger.join();
    EXPECT_EQ(sink.lateDeliveries.load(), 0);
    EXPECT_EQ(sink.count.load(), before);
    EXPECT_TRUE(QuiloEndpointUnregisterLogEventListener(&endpoint.handle));
    gSink = nullptr;
}

/* The relay enters its guard inside the log's dispatch, under the log's lock; replacing the callback
   disables that guard, whose condition writes DEBUG lines. With the listener taking those lines, the
   replacement must take the two locks in the dispatch's order (the thread sanitizer reports the
   inversion even when the two never meet). */
TEST(QuiloEndpointLogTest, ReplacingTheCallbackTakesTheLocksInTheDispatchOrder)
{
    Endpoint endpoint("fatal");
    ASSERT_TRUE(endpoint.built);
    LogSink sink;
    gSink = &sink;
    ASSERT_TRUE(QuiloEndpointRegisterLogEventListener(&endpoint.handle, OnLogA, "=error"));
    ASSERT_TRUE(ZelLogListenerSetLevelCategory(&endpoint.Impl()->logListener.listener, ZEL_LOGLEVEL_DEBUG,
                                               ZelMutexGetLogCategory(), ZEL_TRUE));
    // Joined at once, so the run does not depend on timing. One delivery from another thread is
    // enough for the sanitizer to learn the dispatch's order of locks.
    std::thread logger([] { ZEL_LOG(ZEL_LOGLEVEL_ERROR, QuiloClientGetLogCategory(), "from another thread"); });
    logger.join();
    ASSERT_TRUE(QuiloEndpointRegisterLogEventListener(&endpoint.handle, OnLogB, nullptr));
    sink.replaced = true;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, QuiloClientGetLogCategory(), "after the replacement");
    EXPECT_TRUE(QuiloEndpointUnregisterLogEventListener(&endpoint.handle));
    EXPECT_EQ(sink.lateDeliveries.load(), 0);
    std::lock_guard<std::mutex> hold(sink.lock);
    // Searched for rather than compared with a full list, because mutex lines may have been
    // relayed too. Its presence shows that the other thread's line went through OnLogA.
    EXPECT_NE(std::find(sink.messages.begin(), sink.messages.end(), "QuiloClient:from another thread"),
              sink.messages.end());
    gSink = nullptr;
}

TEST(QuiloEndpointLogTest, FileLoggerOnceAndItsCalls)
{
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.built);
    EXPECT_FALSE(QuiloEndpointSetFileLoggerFilter(&endpoint.handle, "info"));
    EXPECT_FALSE(QuiloEndpointCompressLogs(&endpoint.handle, "x.zip", nullptr));
    std::string path = testing::TempDir() + "quilo-endpoint-test.log";
    {
        /* The lines of both calls, the refusal included, name the public call. */
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO});
        // A filter that cannot be read does not prevent the file logger: the call succeeds and
        // logs an error. The second call is refused because a logger exists, although its filter
        // is good.
        ASSERT_TRUE(QuiloEndpointEnableFileLogger(&endpoint.handle, path.c_str(), "error bogus"));
        EXPECT_FALSE(QuiloEndpointEnableFileLogger(&endpoint.handle, path.c_str(), "error"));
        std::vector<std::string> messages = log.Messages(), functions = log.Functions();
        // Two lines for each call, in the order logged. The first path follows a space, the second
        // the prefix file:.
        const std::vector<std::string> expected = {
            "QuiloEndpointEnableFileLogger " + path, "Invalid file log filter",
            "QuiloEndpointEnableFileLogger file:" + path, "File Logger already enabled"};
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(functions, std::vector<std::string>(expected.size(), "QuiloEndpointEnableFileLogger"));
    }
    EXPECT_TRUE(QuiloEndpointSetFileLoggerFilter(&endpoint.handle, nullptr));
    EXPECT_FALSE(QuiloEndpointSetFileLoggerFilter(&endpoint.handle, "info bogus"));
    EXPECT_TRUE(QuiloEndpointSetFileLoggerLevelAndCategory(&endpoint.handle, "debug", "QuiloClient", 1));
    EXPECT_FALSE(QuiloEndpointSetFileLoggerLevelAndCategory(&endpoint.handle, "debug", "NoSuchCategory", 1));
    /* Static for the captureless callback, so counted afresh on each run of the test. */
    static std::atomic<int> completions{0};
    completions = 0;
    // The call returns true although the compression fails; the failure reaches the callback as
    // MiscError. The count is checked straight afterwards, so the callback has to run before the
    // call returns.
    EXPECT_TRUE(QuiloEndpointCompressLogs(
        &endpoint.handle, "x.zip",
        [](const QuiloEndpoint*, const char* name, QuiloEndpointLogCompressionResult result)
        {
            EXPECT_STREQ(name, "x.zip");
            EXPECT_EQ(result, QUILO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError);
            completions++;
        }));
    EXPECT_EQ(completions.load(), 1);
    remove(path.c_str());
}

TEST(QuiloEndpointLogTest, CategoryListsNameTheLevelsEachLoggerTakes)
{
    // Warnings and worse for the categories in general, and INFO for QuiloClient on top. The two
    // level lists compared below show the difference.
    Endpoint endpoint("warning info@QuiloClient");
    ASSERT_TRUE(endpoint.built);
    ZelVector_QuiloLoggerCategory console;
    ZelVector_QuiloLoggerCategoryConstruct(&console, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloEndpointGetConsoleLoggerCategoryList(&endpoint.handle, &console));
    EXPECT_EQ((uint32_t)(console.end - console.begin), ZelLogGetCategoryCount());
    std::string client, other;
    for (const QuiloLoggerCategory* c = console.begin; c != console.end; ++c)
    {
        std::string levels;
        for (const ZelString* l = c->levels.begin; l != c->levels.end; ++l)
            levels += std::string(ZelStringCStr(l)) + " ";
        if (std::string(ZelStringCStr(&c->name)) == "QuiloClient")
        {
            client = levels;
            EXPECT_STREQ(ZelStringCStr(&c->description), "Application Client library");
        }
        else if (std::string(ZelStringCStr(&c->name)) == "QuiloConnector")
            other = levels;
    }
    EXPECT_EQ(client, "FATAL ERROR WARNING INFO ");
    EXPECT_EQ(other, "FATAL ERROR WARNING ");
    ZelVector_QuiloLoggerCategoryDestruct(&console);

    ZelVector_QuiloLoggerCategory file;
    ZelVector_QuiloLoggerCategoryConstruct(&file, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloEndpointGetFileLoggerCategoryList(&endpoint.handle, &file)) << "no file logger yet";
    ZelVector_QuiloLoggerCategoryDestruct(&file);
}

/* ---- debug log server records ---- */

std::string Query(ZelLogRecordBuffer* memory, const char* uriText)
{
    // Calls the record query directly on the buffer, with no server or connection. The URI's
    // parameters carry the paging and filter options.
    ZelUri uri;
    EXPECT_NE(ZelUriConstructCStr(&uri, uriText, ZelAllocatorGetDefault()), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloEndpointDebugServerGetRecords_(memory, &uri, &out));
    std::string text = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    ZelUriDestruct(&uri);
    return text;
}

int CountOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Returns the value as it stands in the JSON text, so a string keeps its quotes and a number has
// none: maxRecords gives "2" with quotes, nextIndex gives 502. An absent name gives an empty text.
// The value ends at the first comma or closing brace, so it must contain neither.
std::string Field(const std::string& text, const std::string& name)
{
    size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    size_t end = text.find_first_of(",}", at);
    return text.substr(at, end - at);
}

TEST(QuiloEndpointDebugServerTest, PagingLimitsAndFilters)
{
    // No endpoint is built here, so the test starts the engine itself and has to pair this with
    // the stop at the end.
    ASSERT_TRUE(QuiloClientInitialize());
    int category = ZelLogRegisterCategory("QuiloDebugServerTest", "records for the paging test");
    ZelLogRecordBuffer memory;
    // Room for 1000 records, fewer than the 1500 logged below, so the oldest 500 are pushed out.
    ASSERT_NE(ZelLogRecordBufferConstruct(&memory, 1000, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(
        ZelLogListenerApplyFilter(ZelLogRecordBufferGetListener(&memory), "info@QuiloDebugServerTest", 0));
    ASSERT_TRUE(ZelLogAddListener(ZelLogRecordBufferGetListener(&memory)));
    // Record i has index i - 1, counted over everything logged to the buffer and not over what it
    // still holds. Each hundredth record carries foo for the filter checks.
    for (int i = 1; i <= 1500; ++i)
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, category, "f.c", i, "fn", "record %d%s", i,
                     i % 100 == 0 ? " foo" : "");
    ZelLogRemoveListener(ZelLogRecordBufferGetListener(&memory));

    std::string all = Query(&memory, "http://h/logRecords?index=0");
    EXPECT_EQ(CountOf(all, "\"message\""), 1000);
    EXPECT_EQ(Field(all, "nextIndex"), "1500");
    EXPECT_NE(all.find("\"message\":\"record 501\""), std::string::npos)
        << "the oldest record kept comes first";
    EXPECT_EQ(all.find("\"message\":\"record 500\""), std::string::npos);

    /* A limit sends that many and resumes after the last one sent. */
    std::string two = Query(&memory, "http://h/logRecords?index=0&maxRecords=2");
    EXPECT_EQ(CountOf(two, "\"message\""), 2);
    // Index 0 is no longer held, so the page starts at the oldest record, 501 with index 500.
    // Records 501 and 502 are sent, and the next index is 502, where record 503 waits.
    EXPECT_EQ(Field(two, "nextIndex"), "502");
    EXPECT_EQ(Field(two, "maxRecords"), "\"2\"");
    std::string rest = Query(&memory, "http://h/logRecords?index=502");
    // 1500 - 502 = 998; together with the two sent before, these are the 1000 kept, none lost and
    // none sent twice.
    EXPECT_EQ(CountOf(rest, "\"message\""), 998);
    EXPECT_NE(rest.find("\"message\":\"record 503\""), std::string::npos);

    std::string none = Query(&memory, "http://h/logRecords?index=1500&maxRecords=0");
    EXPECT_EQ(CountOf(none, "\"message\""), 0);
    EXPECT_EQ(Field(none, "nextIndex"), "1500");

    std::string notFoo = Query(&memory, "http://h/logRecords?index=1400&notInBodyFilter=foo");
    // Records 1401 to 1500 are looked at, and record 1500 alone contains foo.
    EXPECT_EQ(CountOf(notFoo, "\"message\""), 99);
    EXPECT_EQ(Field(notFoo, "notInBodyFilter"), "\"foo\"");
    // A filter that was not asked for is not echoed; an empty one would show as two quotes.
    EXPECT_EQ(Field(notFoo, "bodyFilter"), "");
    std::string foo = Query(&memory, "http://h/logRecords?bodyFilter=foo&maxRecords=3");
    // Ten kept records contain foo, from 600 to 1500. The limit counts matches: if it counted
    // records read, 501 to 503 would give none.
    EXPECT_EQ(CountOf(foo, "\"message\""), 3);
    EXPECT_NE(foo.find("\"level\":\"ZEL_LOGLEVEL_INFO\""), std::string::npos);
    EXPECT_NE(foo.find("\"categoryName\":\"QuiloDebugServerTest\""), std::string::npos);
    std::string errorsOnly = Query(&memory, "http://h/logRecords?levelCategoryFilter=error");
    EXPECT_EQ(CountOf(errorsOnly, "\"message\""), 0);

    ZelLogRecordBufferDestruct(&memory);
    QuiloClientUninitialize();
}

TEST(QuiloEndpointDebugServerTest, CallbackNames)
{
    struct Case
    {
        // Valid names are parts joined by single dots, where a part is not empty and does not
        // begin with a digit. Letters, digits, _ and $ are shown to pass; brackets, spaces,
        // semicolons and bytes outside ASCII are not. The length limit lies at 64 characters: 64
        // pass, 65 do not.
        std::string name;
        bool valid;
    } cases[] = {{"cb", true},
                 {"jQuery123_$", true},
                 {"a.b.c", true},
                 {"", false},
                 {"1cb", false},
                 {"a.", false},
                 {".a", false},
                 {"a..b", false},
                 {"alert(1)", false},
                 {"a b", false},
                 {"a;b", false},
                 {"a.1b", false},
                 {std::string(64, 'x'), true},
                 {std::string(65, 'x'), false},
                 {"caf\xc3\xa9", false}};
    for (const Case& c : cases)
        EXPECT_EQ(QuiloEndpointDebugServerIsCallbackName_(c.name.c_str()), c.valid) << c.name;
}

} // namespace QUILO_UNITY_ID
} // namespace
