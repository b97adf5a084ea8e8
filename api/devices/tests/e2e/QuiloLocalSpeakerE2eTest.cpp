/*
 * Runs local speakers and microphones against a running PulseAudio server and checks them through
 * a fake endpoint, whose queued jobs the tests run by hand and whose events they read back. The
 * fixture builds one device-based and one virtual speaker, and a microphone of each kind; the
 * callbacks of the virtual ones write to logs. A test changes sinks, selection, pairing or pause
 * state, runs the queued jobs so that the scheduled reconfigure takes effect, and then compares
 * events, logs and the started state of the device. The echo test at the end sets itself up
 * without the fixture, plays synthesized speech in real time and compares recorded levels.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "audio/ZelAudio.h"
#include "devices/ZelAudioCapturer.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"
#include "tests/support/XvfbServer.h"

#include "tests/support/ThreadCount.h"
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string.h>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
/* The sound server's client library is not built for ThreadSanitizer: its own locking inside is
   not seen, and what it reports there is not ours. */
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression per line, each a report kind and a pattern. Only race reports that involve
    // these two libraries are silenced; other kinds of report still come through. The second
    // pattern carries the version from the library's file name, so it has to follow the installed
    // one.
    return "race:libpulse.so.0\nrace:libpulsecommon-16.1.so\n";
}
#endif
#endif

namespace
{
namespace QUILO_UNITY_ID
{

using Lines = std::vector<std::string>;

// GoogleTest calls SetUp once before the first test and TearDown once after the last, so the tests
// share one sound server. A fatal failure in SetUp keeps the tests from running at all.
class PulseEnvironment_ : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(PulseTestServer().Start()) << "pulseaudio did not come up"; }
    void TearDown() override { PulseTestServer().Stop(); }
};

// The initializer does the registering, before main runs the tests. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const ::testing::Environment* const gEnvironment_ = ::testing::AddGlobalTestEnvironment(new PulseEnvironment_);

// Matches a part of a line, not the whole of it. "4 2 speaker" is not found in "4 2 virtual
// speaker", so a search for the device-based object does not hit the virtual one by mistake. The
// tests use this where a batch may hold other lines too, and compare whole lists where it may not.
bool Contains(const Lines& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

/* What a virtual device was asked to do, and the frames its streams got. */
struct VirtualLog
{
    // Guards calls only. The frame counter is atomic instead, because frames arrive on other
    // threads while a test reads it.
    std::mutex lock;
    Lines calls;
    std::atomic<int> frames{0};
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(std::move(call));
    }
    // Empties the log while reading it, so each call returns only what was added since the one
    // before. That lets a test compare exact lists step by step, such as start, then stop, then
    // start again.
    Lines Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        Lines out;
        out.swap(calls);
        return out;
    }
};

ZelBool SpeakerStart(const QuiloLocalSpeaker*, uint32_t, uint32_t, uint32_t, int64_t, void* data)
{
    static_cast<VirtualLog*>(data)->Add("start");
    return ZEL_TRUE;
}
void SpeakerStop(const QuiloLocalSpeaker*, void* data)
{
    static_cast<VirtualLog*>(data)->Add("stop");
}
// Hands the log back as the result. SpeakerStreamRemoved reads its fourth argument and
// SpeakerFrame its fifth, and both cast what they get to VirtualLog, so the value returned here
// and the context given at construction have to be the same object.
void* SpeakerStreamAdded(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr* source, void* data)
{
    static_cast<VirtualLog*>(data)->Add(std::string("added ") + ZelStringCStr(QuiloDeviceGetName(source)));
    return data;
}
void SpeakerStreamRemoved(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void* data, void*)
{
    static_cast<VirtualLog*>(data)->Add("removed");
}
void SpeakerFrame(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void*, void* context,
                  const ZelSharedPtr*)
{
    ++static_cast<VirtualLog*>(context)->frames;
}
ZelBool MicrophoneStart(const QuiloLocalMicrophone*, uint32_t rate, uint32_t, uint32_t, int64_t interval, void* data)
{
    // The interval is in nanoseconds: a 20 ms microphone at 32 kHz logs "start 32000 20000000".
    static_cast<VirtualLog*>(data)->Add("start " + std::to_string(rate) + " " + std::to_string(interval));
    return ZEL_TRUE;
}
void MicrophoneStop(const QuiloLocalMicrophone*, void* data)
{
    static_cast<VirtualLog*>(data)->Add("stop");
}

// The defaults make a 20 ms mono frame: 640 samples at 32000 per second, four bytes each, 2560
// bytes in all. No sample data is passed in. The caller owns the frame and has to destruct it.
ZelAudioFrame MakeFrame(uint32_t samples = 640, uint32_t rate = 32000)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioFrame frame;
    ZelAudioFrameConstruct(&frame, &fl32, nullptr, samples * 4, samples, rate, 1, nullptr, ZelAllocatorGetDefault());
    return frame;
}

/* The sound server's devices, the endpoint's fake and the devices' names for its events. */
class AudioDevicesTest : public ::testing::Test
{
protected:
    // The order follows the dependencies: the audio libraries first, then the endpoint, the
    // descriptions, the devices made from them, and last the speakers and microphones that use
    // both endpoint and devices. TearDown goes the other way.
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
        ASSERT_TRUE(ZelAudioCapturerInitialize());
        QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
        // Can be set before the speakers and microphones exist, because NameOf compares with the
        // members only when an event needs a name.
        QuiloFakeEndpointSetNameOf(&endpoint, [this](const ZelSharedPtr* device) { return NameOf(device); });
        // This setting belongs to no endpoint, so it would carry over into the next test; TearDown
        // takes it back. Only kind 1 is read as a microphone, and every other kind is named "?".
        QuiloFakeDeviceSetNameOf(
            [](const ZelSharedPtr* derived, uint32_t kind)
            {
                const ZelString* name = kind == 1 ? QuiloLocalMicrophoneGetName(derived) : nullptr;
                return std::string(name != nullptr ? ZelStringCStr(name) : "?");
            });
        ZelAudioDeviceDescriptionConstruct(&spkDescription, "spk", "null", "spk", 0, ZelAllocatorGetDefault());
        ZelAudioDeviceDescriptionConstruct(&micDescription, "mic", "null", "mic", 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spkDescription, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &micDescription, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, QuiloLocalSpeakerConstruct(&speaker, &endpoint, &device, ZelAllocatorGetDefault()));
        // The log is passed as the callbacks' context and has to outlive the speaker. As a member
        // of the fixture it does, since TearDown destructs the speaker before the members go.
        ASSERT_NE(nullptr, QuiloLocalSpeakerConstructVirtual(&virtualSpeaker, &endpoint, "vs", "VSpeaker", SpeakerStart,
                                                             SpeakerStop, SpeakerStreamAdded, SpeakerStreamRemoved,
                                                             SpeakerFrame, &speakerLog, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, QuiloLocalMicrophoneConstruct(&microphone, &endpoint, &capturer, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, QuiloLocalMicrophoneConstructVirtual(&virtualMicrophone, &endpoint, "vm", "VMic",
                                                                MicrophoneStart, MicrophoneStop, &microphoneLog,
                                                                ZelAllocatorGetDefault()));
    }
    // Runs after a failed test as well, so it assumes nothing about how far the test came: it
    // removes every microphone from both speakers, added or not, which a speaker that was never
    // added allows.
    void TearDown() override
    {
        for (QuiloLocalMicrophone* m : {&microphone, &virtualMicrophone})
        {
            for (QuiloLocalSpeaker* s : {&speaker, &virtualSpeaker})
                QuiloLocalMicrophoneRemoveFromLocalSpeaker(m, s);
            QuiloLocalMicrophoneSetSelectedAdvanced(m, ZEL_FALSE);
        }
        QuiloLocalSpeakerSetSelectedAdvanced(&speaker, ZEL_FALSE);
        // With no sinks and no selection left, the queued reconfigures can stop the devices before
        // anything is disabled or destructed.
        QuiloFakeEndpointRunJobs(&endpoint);
        QuiloLocalMicrophoneDisable(&microphone);
        QuiloLocalSpeakerDisable(&speaker);
        QuiloLocalMicrophoneDestruct(&virtualMicrophone);
        QuiloLocalMicrophoneDestruct(&microphone);
        QuiloLocalSpeakerDestruct(&virtualSpeaker);
        QuiloLocalSpeakerDestruct(&speaker);
        // Whatever is still queued has to run while the endpoint exists, so this comes before its
        // handle is given up.
        QuiloFakeEndpointRunJobs(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        QuiloFakeDeviceSetNameOf(nullptr);
        ZelAudioCapturerDestruct(&capturer);
        ZelAudioPlaybackDeviceDestruct(&device);
        ZelAudioDeviceDescriptionDestruct(&micDescription);
        ZelAudioDeviceDescriptionDestruct(&spkDescription);
        ZelAudioCapturerUninitialize();
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
    }
    // Compares the objects behind the handles, not the handles' addresses, because an event may
    // carry another handle to the same object. Whatever matches none of the first three is taken
    // for the virtual microphone.
    std::string NameOf(const ZelSharedPtr* handle)
    {
        if (handle->object == speaker.object)
            return "speaker";
        if (handle->object == virtualSpeaker.object)
            return "virtual speaker";
        if (handle->object == microphone.object)
            return "microphone";
        return "virtual microphone";
    }
    // Returns only the events added since the last call: with 3 seen and 5 in the list, it returns
    // the last two. This relies on the fake's list only growing. Calling it and ignoring the
    // result discards what has happened so far.
    Lines Events()
    {
        Lines events = QuiloFakeEndpointEvents(&endpoint);
        Lines fresh(events.begin() + (long)seenEvents, events.end());
        seenEvents = events.size();
        return fresh;
    }
    /* The speaker's streams that still exist. */
    std::vector<ZelSharedPtr> Streams(QuiloLocalSpeaker* of)
    {
        QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(of);
        std::vector<ZelSharedPtr> out;
        // The list may change while streams are added or removed, so it is walked under the
        // device's own stream lock.
        ZelMutexLock(&impl->device.streamLock);
        for (ZelListNode<ZelWeakPtr>* n = ZelListBegin(&impl->streams); n != ZelListEnd(&impl->streams); n = n->next)
        {
            // The list holds weak pointers. Taking a strong one fails for a stream that is already
            // gone, which is then left out. Each handle that gets into the result holds a
            // reference, and the caller has to give it up through Release.
            ZelSharedPtr stream;
            if (ZelSharedPtrConstructFromWeakPtr(&stream, &n->element) != nullptr)
                out.push_back(stream);
        }
        ZelMutexUnlock(&impl->device.streamLock);
        return out;
    }
    static void Release(std::vector<ZelSharedPtr>& handles)
    {
        for (ZelSharedPtr& h : handles)
            ZelSharedPtrDestruct(&h);
        handles.clear();
    }

    QuiloEndpoint endpoint;
    ZelAudioDeviceDescription spkDescription, micDescription;
    ZelAudioPlaybackDevice device;
    ZelAudioCapturer capturer;
    QuiloLocalSpeaker speaker, virtualSpeaker;
    QuiloLocalMicrophone microphone, virtualMicrophone;
    VirtualLog speakerLog, microphoneLog;
    // Index of the first event that Events has not returned yet.
    size_t seenEvents = 0;
};

// In these tests "4 2 speaker" goes with a started playback device and "4 3 speaker" with a
// stopped one. Either a stream or the selection is enough to keep the speaker playing.
TEST_F(AudioDevicesTest, ASpeakerPlaysWhileItHasAStreamOrIsSelected)
{
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&virtualMicrophone, &speaker));
    std::vector<ZelSharedPtr> streams = Streams(&speaker);
    ASSERT_EQ(1u, streams.size());
    // The stream's name is put together from "LOCAL - " and the name the microphone was
    // constructed with, "VMic".
    EXPECT_STREQ("LOCAL - VMic", ZelStringCStr(QuiloLocalSpeakerStreamGetName(&streams[0])));
    EXPECT_EQ(0u, QuiloLocalSpeakerStreamGetPlaybackStream_(&streams[0])->dejitter.load()) << "a loopback stream";
    // These handles keep the stream alive. Held any longer, they would let it outlast its removal
    // from the speaker below.
    Release(streams);
    // Adding the microphone only schedules the reconfigure; the device starts when the job runs.
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Contains(Events(), "4 2 speaker"));
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsStarted(&device));
    ASSERT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&virtualMicrophone, &speaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Contains(Events(), "4 3 speaker"));
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(&device));

    QuiloLocalSpeakerSetSelectedAdvanced(&speaker, ZEL_TRUE);
    // No stream changes here that would schedule anything, so the test asks for the reconfigure
    // itself after setting the selection.
    ASSERT_TRUE(QuiloLocalSpeakerReconfigureAsync(&speaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    // The whole batch is compared: one start and nothing else.
    EXPECT_EQ(Lines{"4 2 speaker"}, Events()) << "selected, it runs without streams";
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsStarted(&device));
}

TEST_F(AudioDevicesTest, ADisabledSpeakerDropsFramesAndItsRemovalsChangeNothing)
{
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&virtualMicrophone, &speaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    // The handle is kept past the disabling on purpose, so that a frame can still be offered to a
    // stream whose speaker has gone silent.
    std::vector<ZelSharedPtr> streams = Streams(&speaker);
    ASSERT_EQ(1u, streams.size());
    ZelAudioFrame frame = MakeFrame();
    EXPECT_TRUE(QuiloLocalSpeakerStreamPlayAudioFrame(&streams[0], &frame));
    // False is the expected answer here and not a sign that nothing happened: the next line finds
    // the device stopped.
    EXPECT_FALSE(QuiloLocalSpeakerDisable(&speaker)) << "a device-based speaker answers false";
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(&device));
    EXPECT_FALSE(QuiloLocalSpeakerStreamPlayAudioFrame(&streams[0], &frame)) << "dropped";
    // A disabled speaker refuses the pause and the paused flag stays clear.
    EXPECT_FALSE(QuiloLocalSpeakerPause(&speaker));
    EXPECT_FALSE(QuiloLocalSpeakerIsPaused(&speaker));
    Release(streams);
    EXPECT_FALSE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &speaker)) << "no stream on a disabled speaker";
    ZelSharedPtrDestruct(&frame);
}

TEST_F(AudioDevicesTest, AVirtualSpeakerPauseOnlySetsTheFlag)
{
    EXPECT_TRUE(QuiloLocalSpeakerPause(&virtualSpeaker));
    EXPECT_TRUE(QuiloLocalSpeakerIsPaused(&virtualSpeaker));
    // Neither the start nor the stop callback ran: for a virtual speaker the pause is a flag and
    // nothing more.
    EXPECT_EQ(Lines{}, speakerLog.Take());
    EXPECT_TRUE(QuiloLocalSpeakerResume(&virtualSpeaker));
    EXPECT_FALSE(QuiloLocalSpeakerIsPaused(&virtualSpeaker));
    EXPECT_TRUE(QuiloLocalSpeakerDisable(&virtualSpeaker)) << "a virtual speaker answers true";
}

TEST_F(AudioDevicesTest, DisablingTheEchoReferenceUnregistersItFromTheCapturerFirst)
{
    // The order of the steps cannot be read from the final state, so the test takes it from the
    // order of the info messages.
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_TRUE));
    // Pairing leaves the capturer with a pointer to the speaker's playback device. It has to be
    // cleared before that device is stopped, or the capturer would go on using a stopped device as
    // its reference.
    EXPECT_EQ(&device, ZelAudioCapturerGetPlaybackDevice(&capturer));
    EXPECT_TRUE(QuiloLocalSpeakerDisableIfAudioPlaybackDevice(&speaker, &device));
    EXPECT_EQ(nullptr, ZelAudioCapturerGetPlaybackDevice(&capturer));
    const Lines messages = log.Messages();
    const auto unpair = std::find_if(messages.begin(), messages.end(), [](const std::string& m)
                                     { return m.find("mic Unpairing with spk") != std::string::npos; });
    const auto disable = std::find_if(messages.begin(), messages.end(), [](const std::string& m)
                                      { return m.find("QuiloLocalSpeakerDisableIfAudioPlaybackDevice spk") != std::string::npos; });
    // Only this message needs a check of its own. If the other were absent, its position would be
    // the end of the list, behind every message found, and the comparison below would fail by
    // itself.
    ASSERT_NE(messages.end(), unpair);
    EXPECT_LT(disable - messages.begin(), unpair - messages.begin()) << "matched, then unpaired, then stopped";
    EXPECT_FALSE(QuiloLocalSpeakerDisableIfAudioPlaybackDevice(&speaker, &device)) << "already disabled";
}

/* ---- the microphone ---- */

TEST_F(AudioDevicesTest, OneStreamPerSpeakerAndEveryChangeOfSinksSchedules)
{
    // Jobs may already be queued from the setup, so the test counts from here.
    const size_t before = QuiloFakeEndpointPendingJobs(&endpoint);
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    // The second add finds the existing stream: it succeeds, but the speaker's callback is not
    // called again.
    EXPECT_EQ(Lines{"added mic"}, speakerLog.Take()) << "one stream for a speaker added twice";
    EXPECT_EQ(1u, QuiloLocalSpeakerImpl_(&virtualSpeaker)->streamCount);
    EXPECT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &speaker)) << "never added";
    // Two adds and one remove make three jobs, even though the second add and the remove changed
    // no stream. The check is for at least three, so that further jobs do not break it.
    EXPECT_GE(QuiloFakeEndpointPendingJobs(&endpoint), before + 3) << "each call scheduled a reconfigure";
}

// For the microphone "1 2" goes with a started capturer and "1 3" with a stopped one.
TEST_F(AudioDevicesTest, TheLastSinkStopsTheCapturerUnlessSelected)
{
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Contains(Events(), "1 2 microphone"));
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&capturer));
    ASSERT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Contains(Events(), "1 3 microphone"));
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer));

    // Set before the sink is added and removed, so that the jobs run below find the microphone
    // selected and without sinks.
    QuiloLocalMicrophoneSetSelectedAdvanced(&microphone, ZEL_TRUE);
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    ASSERT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(Contains(Events(), "1 3 microphone")) << "selected, it keeps capturing";
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&capturer));
}

/* The frame callback holds the sender thread until the test opens the gate. */
struct Gate
{
    // Guards both flags. The one condition variable serves both directions: the sender reports
    // that it has entered, and the test that the gate is open.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};
// The frame callback gets no context pointer, so it finds the gate through this global. It has to
// be set before the callback is installed and stay valid until the sender has stopped.
Gate* gGate_ = nullptr;

void HoldingFrameCallback(const QuiloLocalMicrophone*, const ZelSharedPtr*)
{
    std::unique_lock<std::mutex> hold(gGate_->lock);
    gGate_->entered = true;
    gGate_->changed.notify_all();
    // Waiting gives up the lock, so the test can take it to read entered and to set open. Once
    // open, the gate stays open, and later frames pass without stopping.
    gGate_->changed.wait(hold, [] { return gGate_->open; });
}

TEST_F(AudioDevicesTest, TheSenderHoldsOneSecondOfFramesAndDropsTheNextWithAWarning)
{
    Gate gate;
    gGate_ = &gate;
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
    // Installed before the sink is added, because the capturer starts with the sink and the very
    // first frame should already hold the sender.
    QuiloLocalMicrophoneSetFrameCallback(&microphone, HoldingFrameCallback);
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    QuiloLocalMicrophoneImpl* impl = QuiloLocalMicrophoneImpl_(&microphone);
    ASSERT_TRUE(impl->senderStarted);
    EXPECT_EQ(50u, ZelFifoGetCapacity(&impl->senderFifo)) << "one second at 20 ms";
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        // Until the sender is inside the callback it may still take frames out, and the fill level
        // checked below would not be stable. The 30 seconds only limit how long a failing test
        // waits.
        ASSERT_TRUE(gate.changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate.entered; }));
    }
    /* The sender is held: whatever the capturer adds meanwhile, the FIFO fills to 50 and no further. */
    ZelAudioFrame frame = MakeFrame();
    // One more than the capacity. Even if the capturer itself adds nothing, 50 calls fill the FIFO
    // and the 51st finds it full, which brings the warning.
    for (int i = 0; i < 51; ++i)
        QuiloLocalMicrophoneCallbackFromZelAudioCapturer(&capturer, &frame, &impl->device.self);
    EXPECT_EQ(50u, ZelFifoGetSize(&impl->senderFifo));
    EXPECT_TRUE(Contains(log.Messages(), "QuiloLocalMicrophoneCallbackFromZelAudioCapturer mic too many frames in the "
                                         "sender frame fifo."));
    // The speakers are served independently of the sender's FIFO: a frame dropped there still
    // reaches them, so 51 calls give at least 51 frames. The count is read without waiting, as
    // delivery happens within the call.
    EXPECT_GT(speakerLog.frames.load(), 50) << "the speakers still got every frame";
    {
        // The gate opens before the microphone is stopped, since a sender held in the callback
        // could not finish.
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
        gate.changed.notify_all();
    }
    ASSERT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(impl->senderStarted);
    ZelSharedPtrDestruct(&frame);
    // The callback uses the pointer without checking it, so it is cleared only after senderStarted
    // has turned false.
    gGate_ = nullptr;
}

TEST_F(AudioDevicesTest, APausedMicrophoneSendsNothingAndOnlyAVirtualOneStops)
{
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&virtualMicrophone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    // 20000000 ns are 20 ms, the same length as the frames from MakeFrame.
    EXPECT_EQ(Lines{"start 32000 20000000"}, microphoneLog.Take());
    ASSERT_TRUE(QuiloLocalMicrophonePause(&microphone));
    ASSERT_TRUE(QuiloLocalMicrophonePause(&virtualMicrophone));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&capturer)) << "a paused capturer keeps capturing";
    EXPECT_EQ(Lines{"stop"}, microphoneLog.Take()) << "a paused virtual microphone stops";
    ZelAudioFrame frame = MakeFrame();
    // The capturer is still running at this point, but its frames are held back by the pause as
    // well. That is why the count can be expected to stay exactly the same.
    const int before = speakerLog.frames.load();
    EXPECT_FALSE(QuiloLocalMicrophoneAddAudioFrame(&microphone, &frame));
    EXPECT_EQ(before, speakerLog.frames.load());
    // Only the virtual microphone is resumed; the other one is still paused at the end of the
    // test.
    ASSERT_TRUE(QuiloLocalMicrophoneResume(&virtualMicrophone));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_EQ(Lines{"start 32000 20000000"}, microphoneLog.Take()) << "and starts again";
    EXPECT_TRUE(QuiloLocalMicrophoneIsPaused(&microphone));
    ZelSharedPtrDestruct(&frame);
}

TEST_F(AudioDevicesTest, EchoCancellationNeedsASpeakerAProcessedSignalAndAnEnabledMicrophone)
{
    // Switching on needs a speaker to pair with. Switching off needs none, so the same null
    // pointer is accepted on the next line.
    EXPECT_FALSE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, nullptr, ZEL_TRUE)) << "no speaker";
    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, nullptr, ZEL_FALSE));
    ASSERT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_TRUE));
    EXPECT_EQ(&device, ZelAudioCapturerGetPlaybackDevice(&capturer));
    // The signal type alone ends the pairing, with no call to switch echo cancellation off. As
    // long as it stays unprocessed, only switching off succeeds.
    EXPECT_TRUE(QuiloLocalMicrophoneSetSignalType(&microphone, QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed));
    EXPECT_EQ(QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed, QuiloLocalMicrophoneGetSignalType(&microphone));
    EXPECT_EQ(nullptr, ZelAudioCapturerGetPlaybackDevice(&capturer)) << "unprocessed removes the pairing";
    EXPECT_FALSE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_TRUE)) << "unprocessed";
    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_FALSE));
    EXPECT_TRUE(QuiloLocalMicrophoneSetSignalType(&microphone, QUILO_DEVICEAUDIOSIGNALTYPE_Voice));
    QuiloFakeEndpointRunJobs(&endpoint);
    // Discards the events of the refusals so far, so that the last check sees only what happens
    // once the microphone is disabled.
    Events();
    EXPECT_FALSE(QuiloLocalMicrophoneDisable(&microphone)) << "a capturer-based microphone answers false";
    EXPECT_FALSE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_TRUE)) << "disabled";
    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_FALSE));
    // Exactly one event: the refused switching on. Neither the disabling nor the accepted
    // switching off adds one.
    EXPECT_EQ(Lines{"1 14 microphone"}, Events()) << "each refusal is a configure error";
}

TEST_F(AudioDevicesTest, AVirtualMicrophoneHasNoCapturerControls)
{
    // With no capturer behind it, a virtual microphone gives fixed answers: volume zero, gain
    // control and voice processing off, signal type voice.
    EXPECT_EQ(0u, QuiloLocalMicrophoneGetVolume(&virtualMicrophone));
    EXPECT_FALSE(QuiloLocalMicrophoneGetAutoGain(&virtualMicrophone));
    EXPECT_FALSE(QuiloLocalMicrophoneGetVoiceProcessing(&virtualMicrophone));
    EXPECT_EQ(QUILO_DEVICEAUDIOSIGNALTYPE_Voice, QuiloLocalMicrophoneGetSignalType(&virtualMicrophone));
    EXPECT_TRUE(QuiloLocalMicrophoneSetAutoGain(&virtualMicrophone, ZEL_TRUE)) << "the value asked for";
    EXPECT_FALSE(QuiloLocalMicrophoneIsDebugRecordingEnabled(&virtualMicrophone));
    // Accepted, although there is no capturer that could be paired with the speaker.
    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&virtualMicrophone, &speaker, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalMicrophoneDisable(&virtualMicrophone)) << "a virtual microphone answers true";
}

TEST_F(AudioDevicesTest, AFrameIntervalBelowAMillisecondIsRefusedAtTheStart)
{
    QuiloAudioCapability capability;
    // The last value is the frame interval in nanoseconds: 500000 is half a millisecond. Setting
    // the capability succeeds, and the refusal comes only when the queued job tries to start the
    // capturer.
    QuiloAudioCapabilityConstruct(&capability, ZelAudioTestFormat("fl32").code, 32000, 1, 500000);
    ASSERT_TRUE(QuiloLocalMicrophoneSetCapability(&microphone, &capability));
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Contains(Events(), "1 14 microphone"));
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer));
}

TEST_F(AudioDevicesTest, FramesFlowThroughTheMicrophoneWhileSpeakersChange)
{
    ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &speaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(ZelAudioCapturerIsStarted(&capturer));
    std::atomic<bool> stop{false};
    // Runs jobs without pause on a second thread, so that reconfigures overlap with the changes
    // made by the loop below and with the frames of the running capturer.
    std::thread runner(
        [&]
        {
            while (!stop)
                QuiloFakeEndpointRunJobs(&endpoint);
        });
    // Even rounds switch echo cancellation on and odd ones switch it off, so the pairing changes
    // while the virtual speaker comes and goes.
    for (int i = 0; i < 100; ++i)
    {
        QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker);
        QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, i % 2 == 0);
        QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &virtualSpeaker);
    }
    // The loop ends with the virtual speaker removed. Counting from here shows that frames reach
    // it again after it is added once more.
    const int before = speakerLog.frames.load();
    QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &virtualSpeaker);
    ASSERT_TRUE(Eventually_([&] { return speakerLog.frames.load() > before; })) << "captured frames reach the speaker";
    // The runner loops until it sees this flag. It has to be joined before TearDown, which runs
    // the same queue and then gives up the endpoint.
    stop = true;
    runner.join();
}


/* ---- the audio debug window ---- */


TEST_F(AudioDevicesTest, TheDebugWindowShowsThePairedDevicesAndClosesWithTheMicrophone)
{
    const std::string dir = e2e::MakeTempDir("audio-debug");
    const char* previous = getenv("DISPLAY");
    // A copy, because the pointer from getenv may no longer be valid once the environment changes.
    // After that, previous only tells whether the variable was set at all.
    const std::string saved = previous != nullptr ? previous : "";
    XvfbServer x;
    ASSERT_TRUE(x.Start(dir));
    x.Export();
    // Points into the microphone's own object, so neither it nor the lambda below may be used once
    // the microphone is destructed.
    ZelAudioDebugDialog* dialog = &QuiloLocalMicrophoneImpl_(&microphone)->debugDialog;
    /* A refresh that read the devices after the caller's change: the next one to be published may have
       read them before it, so the one after that. */
    auto refreshed = [&](ZelAudioDebugDialogModel* model)
    {
        ZelAudioDebugDialogGetModel(dialog, model);
        const uint64_t seen = model->refreshes;
        return e2e::PollUntil(
            [&]
            {
                ZelAudioDebugDialogGetModel(dialog, model);
                // If 7 refreshes were seen, the eighth may have read the devices before the
                // change, but the ninth started after the eighth and so after the change. Hence
                // two more, not one.
                return model->refreshes >= seen + 2;
            },
            30);
    };

    ASSERT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_TRUE));
    QuiloLocalMicrophoneShowDebugDialog(&microphone);
    // Shown a second time on purpose: the single thread counted below proves that no second window
    // opens.
    QuiloLocalMicrophoneShowDebugDialog(&microphone);
    ZelAudioDebugDialogModel model;
    ASSERT_TRUE(refreshed(&model));
    // Linux keeps at most 15 characters of a thread's name, and this is what is left of a longer
    // one.
    EXPECT_EQ(1, e2e::ThreadsNamed("ZelAudioDebugDi"));
    EXPECT_STRNE("", model.playbackClock);
    EXPECT_STRNE("", model.capturerClock);

    // Unpairing clears both clocks, the capturer's too, although the capturer itself still exists.
    ASSERT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_FALSE));
    ASSERT_TRUE(refreshed(&model));
    EXPECT_STREQ("", model.playbackClock) << "the unpaired device is forgotten";
    EXPECT_STREQ("", model.capturerClock);

    // Destructing the microphone has to close the window. Its thread may take a moment to
    // disappear from the process, so the test polls for it.
    QuiloLocalMicrophoneDestruct(&microphone);
    EXPECT_TRUE(e2e::PollUntil([&] { return e2e::ThreadsNamed("ZelAudioDebugDi") == 0; }, 10));
    // TearDown works on this microphone and destructs it again, so a new one has to take its
    // place. Endpoint and capturer were not touched and serve it as before.
    ASSERT_NE(nullptr, QuiloLocalMicrophoneConstruct(&microphone, &endpoint, &capturer, ZelAllocatorGetDefault()));
    // A variable that was not set is removed again, because an empty DISPLAY is not the same as
    // none.
    if (previous != nullptr)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    e2e::RemoveTempDir(dir);
}
/* What a virtual speaker's stream of the microphone heard, as samples in [-1, 1]. */
struct Recording
{
    // Frames are appended while the audio runs on other threads, so reading and writing the
    // samples both take this lock.
    std::mutex lock;
    std::vector<float> samples;
    /* The mean power of the last seconds, in dB of full scale. */
    double TailDb(uint32_t rate, uint32_t seconds)
    {
        std::lock_guard<std::mutex> hold(lock);
        // A recording shorter than asked for is measured as a whole. At 32000 samples per second,
        // four seconds are the last 128000 values.
        const size_t n = std::min<size_t>(samples.size(), (size_t)rate * seconds);
        double power = 0;
        for (size_t i = samples.size() - n; i < samples.size(); ++i)
            power += (double)samples[i] * samples[i];
        // A steady level of 0.1 has a power of 0.01 and gives -20 dB. With no samples the divisor
        // becomes 1, and the lower limit of 1e-12 turns silence into -120 dB instead of the
        // logarithm of zero.
        return 10.0 * std::log10(std::max(power / (double)std::max<size_t>(n, 1), 1e-12));
    }
};

void RecordFrame(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void*, void* context,
                 const ZelSharedPtr* frame)
{
    Recording* r = static_cast<Recording*>(context);
    // The channels are interleaved in the buffer, so the number of values is samples times
    // channels.
    const uint32_t values = ZelAudioFrameGetNumberOfSamples(frame) * ZelAudioFrameGetNumberOfChannels(frame);
    const uint32_t bits = ZelAudioFrameGetBitsPerSample(frame);
    // Skips a frame whose buffer is smaller than its format claims, which would otherwise be read
    // past its end: 640 mono values of 32 bits need 2560 bytes. The product is formed in 64 bits
    // so that it cannot overflow.
    if (bits == 0 || (uint64_t)values * bits / 8 > ZelAudioFrameGetDataSize(frame))
        return;
    std::lock_guard<std::mutex> hold(r->lock);
    // 32-bit values are taken as floats, already in [-1, 1]. Anything else is read as 16-bit
    // integers and scaled: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (uint32_t i = 0; i < values; ++i)
        r->samples.push_back(bits == 32 ? static_cast<const float*>(ZelAudioFrameGetBuffer(frame))[i]
                                        : static_cast<const int16_t*>(ZelAudioFrameGetBuffer(frame))[i] / 32768.0f);
}
void* RecordStream(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void* data)
{
    return data;
}

/* Speech played on the speaker comes back through a microphone on the speaker's monitor ("echo"): paired
   with that speaker as a room pairs them, the microphone keeps it at least 20 dB weaker than unpaired. The
   microphone's frames are recorded by a virtual speaker. */
TEST(LocalMicrophoneEcho, PairedWithTheSpeakerItKeepsTheSpeakersSoundOut)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the canceller works in real time; under the thread checker it falls behind the sound";
#endif
#endif
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    ASSERT_TRUE(ZelAudioCapturerInitialize());
    QuiloEndpoint endpoint;
    QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
    QuiloFakeDeviceSetNameOf([](const ZelSharedPtr*, uint32_t) { return std::string("Echo"); });
    ZelAudioDeviceDescription spk, echo;
    ZelAudioDeviceDescriptionConstruct(&spk, "spk", "null", "spk", 0, ZelAllocatorGetDefault());
    ZelAudioDeviceDescriptionConstruct(&echo, "echo", "null", "echo", 0, ZelAllocatorGetDefault());
    ZelAudioPlaybackDevice device;
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spk, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &echo, ZelAllocatorGetDefault()));
    QuiloLocalSpeaker speaker, recorder;
    QuiloLocalMicrophone microphone;
    // Index 0 is the unpaired run and index 1 the paired one.
    Recording recordings[2];
    ASSERT_NE(nullptr, QuiloLocalSpeakerConstruct(&speaker, &endpoint, &device, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, QuiloLocalMicrophoneConstruct(&microphone, &endpoint, &capturer, ZelAllocatorGetDefault()));
    /* gain control would lift what is left of the echo: the levels are to compare */
    EXPECT_TRUE(QuiloLocalMicrophoneSetAutoGain(&microphone, ZEL_FALSE));
    // The speech is played on a stream of the device itself, which the speaker does not count as
    // one of its own. Being selected is what keeps the speaker, and with it the device, running.
    QuiloLocalSpeakerSetSelectedAdvanced(&speaker, ZEL_TRUE);
    ASSERT_TRUE(QuiloLocalSpeakerReconfigureAsync(&speaker));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(ZelAudioPlaybackDeviceIsStarted(&device));

    // The speech is produced in the rate and channel count of the running device, so these are
    // read after it has started.
    const uint32_t rate = ZelAudioPlaybackDeviceGetSampleRate(&device);
    const uint32_t channels = ZelAudioPlaybackDeviceGetNumberOfChannels(&device);
    ASSERT_GT(rate, 0u);
    const std::string wav = PulseTestServer().Dir() + "/speech.wav", raw = PulseTestServer().Dir() + "/speech.raw";
    // Needs espeak-ng and sox. The commands are joined with &&, so the result is zero only if both
    // succeeded.
    ASSERT_EQ(0, system(("espeak-ng -w " + wav +
                         " 'The speaker says this sentence, and the microphone beside it must not send it back.'"
                         " 2>/dev/null && sox " + wav + " -r " + std::to_string(rate) + " -c " +
                         std::to_string(channels) + " -b 16 -e signed-integer -t raw " + raw + " 2>/dev/null")
                            .c_str()));
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> speech(bytes.size() / 2);
    memcpy(speech.data(), bytes.data(), speech.size() * 2);
    // Rate times channels is one second of values, so the text has to last longer than that. It
    // also rules out an empty file, which the modulo below could not handle.
    ASSERT_GT(speech.size(), (size_t)rate * channels);
    ZelAudioPlaybackStream* far = ZelAudioPlaybackDeviceAddStream(&device, "far", 0);
    ASSERT_NE(nullptr, far);
    // The loop below paces the frames itself, so this stream is to play them without a dejitter
    // stage.
    ZelAudioPlaybackStreamSetDejitter(far, ZEL_FALSE);
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    // Values in 20 ms over all channels: 48000 Hz in stereo would give 960 times 2, that is 1920.
    const uint32_t perFrame = rate / 50 * channels;
    // Counts on across both runs. They share one stream, and starting again at zero would make its
    // elapsed time jump back.
    int64_t played = 0;

    /* Unpaired, then paired: each run records the speech for twelve seconds at a decoder's pace, and its
       last four seconds are compared (the canceller has converged by then). */
    for (int paired = 0; paired < 2; ++paired)
    {
        SCOPED_TRACE(paired ? "paired" : "unpaired");
        // Paired before the recorder is added, so the capturer starts with the pairing already in
        // place.
        if (paired)
            ASSERT_TRUE(QuiloLocalMicrophonePairWithSpeaker_(&microphone, &speaker, ZEL_TRUE));
        // Each run gets a recorder of its own, because the Recording that receives the frames is
        // fixed when the speaker is constructed.
        ASSERT_NE(nullptr, QuiloLocalSpeakerConstructVirtual(&recorder, &endpoint, "rec", "Recorder", nullptr, nullptr,
                                                             RecordStream, nullptr, RecordFrame, &recordings[paired],
                                                             ZelAllocatorGetDefault()));
        ASSERT_TRUE(QuiloLocalMicrophoneAddToLocalSpeaker(&microphone, &recorder));
        QuiloFakeEndpointRunJobs(&endpoint);
        ASSERT_TRUE(ZelAudioCapturerIsStarted(&capturer));
        const auto begin = std::chrono::steady_clock::now();
        // 600 frames of 20 ms make the twelve seconds.
        for (int64_t i = 0; i < 600; ++i, ++played)
        {
            std::vector<int16_t> chunk(perFrame);
            // The text is shorter than the run may be, so the index wraps around and the speech
            // repeats without a gap.
            for (uint32_t k = 0; k < perFrame; ++k)
                chunk[k] = speech[(i * perFrame + k) % speech.size()];
            ZelAudioFrame frame;
            ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &in16, chunk.data(), perFrame * 2, perFrame, rate,
                                                      channels, nullptr, ZelAllocatorGetDefault()));
            // Elapsed time is in nanoseconds: frame 50 is stamped with one second.
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, played * 20000000, 0);
            ZelAudioPlaybackStreamPlayAudioFrame(far, &frame);
            ZelAudioFrameDestruct(&frame);
            // Each deadline is measured from the start of the run, so small delays do not add up:
            // frame 0 waits until 20 ms and frame 599 until 12000 ms.
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(20 * (i + 1)));
        }
        ASSERT_TRUE(QuiloLocalMicrophoneRemoveFromLocalSpeaker(&microphone, &recorder));
        QuiloFakeEndpointRunJobs(&endpoint);
        EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer));
        // The next run constructs a new recorder in the same variable, so this one has to be gone
        // by then, along with its queued jobs.
        QuiloLocalSpeakerDestruct(&recorder);
        QuiloFakeEndpointRunJobs(&endpoint);
    }
    const double unpaired = recordings[0].TailDb(32000, 4), paired = recordings[1].TailDb(32000, 4);
    // Keeps the comparison meaningful. An unpaired level of -60 dB against -120 dB would pass the
    // check below, although hardly any speech had been picked up.
    EXPECT_GT(unpaired, -40.0) << "the speech is heard unpaired";
    // 20 dB are a hundredth of the power, or a tenth of the amplitude.
    EXPECT_GE(unpaired - paired, 20.0) << unpaired << " dB unpaired, " << paired << " dB paired";

    /* A room taking out another speaker leaves the pairing alone; taking out this one ends it. */
    QuiloLocalSpeaker other;
    ASSERT_NE(nullptr, QuiloLocalSpeakerConstructVirtual(&other, &endpoint, "other", "Other", nullptr, nullptr,
                                                         RecordStream, nullptr, RecordFrame, &recordings[0],
                                                         ZelAllocatorGetDefault()));
    // The call succeeds although the microphone is not paired with this speaker. What matters is
    // that the flag read next is still set.
    EXPECT_TRUE(QuiloLocalMicrophonePairWithSpeaker_(&microphone, &other, ZEL_FALSE));
    EXPECT_TRUE(QuiloLocalMicrophoneImpl_(&microphone)->paired);
    EXPECT_TRUE(QuiloLocalMicrophonePairWithSpeaker_(&microphone, &speaker, ZEL_FALSE));
    EXPECT_FALSE(QuiloLocalMicrophoneImpl_(&microphone)->paired);
    QuiloLocalSpeakerDestruct(&other);
    ASSERT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, &speaker, ZEL_FALSE));
    // The stream belongs to the device and is taken out before the device is disabled and
    // destructed below.
    ZelAudioPlaybackDeviceRemoveStream(&device, far);
    QuiloLocalSpeakerSetSelectedAdvanced(&speaker, ZEL_FALSE);
    QuiloFakeEndpointRunJobs(&endpoint);
    QuiloLocalMicrophoneDisable(&microphone);
    QuiloLocalSpeakerDisable(&speaker);
    // From here on the order is that of the fixture's TearDown: microphone before speaker, the
    // remaining jobs before the endpoint, and the devices only when nothing uses them any more.
    QuiloLocalMicrophoneDestruct(&microphone);
    QuiloLocalSpeakerDestruct(&speaker);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    QuiloFakeDeviceSetNameOf(nullptr);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&echo);
    ZelAudioDeviceDescriptionDestruct(&spk);
    ZelAudioCapturerUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioUninitialize();
    ZelLogUninitialize();
}

}
}
