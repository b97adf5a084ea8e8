/*
 * Tests of the playback device's mixing, events, refusals and teardown, in which the test itself
 * calls GetSamples in place of the platform's thread. Feed adds streams of a constant value, so
 * that a mixed sample can be worked out by hand, and the two callbacks note in Received_ what the
 * device reports. The device takes its memory from a counting allocator, which one test uses to
 * compare pulls. The last two tests use hooks to let a second thread in while a stop is under way.
 */
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "tests/support/AllLogLines.h"

#include <chrono>
#include <cmath>
#include <condition_variable>

namespace
{
namespace QUILO_UNITY_ID
{

// samples and speech describe the latest frame only, while allZero covers all frames so far: one
// non-zero sample makes it false for good. A test that wants to judge a single pull has to
// register just before it.
struct Received_
{
    uint32_t frames = 0;
    uint32_t samples = 0;
    bool allZero = true;
    bool speech = true;
    std::vector<uint32_t> events;
};

void OnSamples_(ZelAudioPlaybackDevice*, ZelAudioFrame* frame, void* data)
{
    Received_* r = static_cast<Received_*>(data);
    r->frames++;
    // The count covers all channels together, so it can bound the loop over the interleaved
    // floats.
    r->samples = ZelAudioFrameGetNumberOfSamples(frame);
    const float* s = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
    for (uint32_t i = 0; i < r->samples; ++i)
        r->allZero = r->allZero && s[i] == 0.0f;
    ZelBool speech = ZEL_TRUE;
    ZelAudioFrameGetSpeechDetected(frame, &speech);
    r->speech = speech != 0;
}

// Keeps the event codes in order of arrival; the tests see 0 from Start and 1 from Stop.
void OnEvent_(ZelAudioPlaybackDevice*, uint32_t event, void* data)
{
    static_cast<Received_*>(data)->events.push_back(event);
}

class ZelAudioPlaybackDeviceTest : public ZelDevicesTest
{
protected:
    void SetUp() override
    {
        ZelDevicesTest::SetUp();
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device_, &description_, &counter_.allocator));
    }
    void TearDown() override
    {
        // The device is destroyed here whether or not the test stopped it, so anything registered
        // with it by address must have been taken off by then.
        ZelAudioPlaybackDeviceDestruct(&device_);
        ZelDevicesTest::TearDown();
    }
    /* A started stream that joined the mix with one 20 ms frame of value. */
    ZelAudioPlaybackStream* Feed(const char* name, float value, uint32_t frames = 1)
    {
        ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device_, name, 0);
        EXPECT_NE(nullptr, stream);
        // With the jitter buffer off, a single frame is enough for the stream to join the mix.
        ZelAudioPlaybackStreamSetDejitter(stream, ZEL_FALSE);
        for (uint32_t i = 0; i < frames; ++i)
        {
            ZelAudioFrame frame;
            ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, value);
            // The product is computed in 32 bits, which holds up to i = 214; the tests feed 20
            // frames at most.
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, i * 20000000, 0);
            EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame));
            // The frame can go at once, as the stream still has the audio for later pulls.
            ZelAudioFrameDestruct(&frame);
        }
        return stream;
    }
    ZelDevicesCountingAllocator counter_;
    ZelAudioPlaybackDevice device_;
};

TEST_F(ZelAudioPlaybackDeviceTest, PullsAreServedOnlyWhileStartedAndWithinTheMixingBuffers)
{
    // One sample more than the largest pull the device serves, 8192. The fill of 3 shows whether a
    // call wrote to the buffer.
    std::vector<float> out(8193, 3.0f);
    EXPECT_FALSE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920)) << "before Start";
    EXPECT_EQ(0.0f, out[0]);
    // Before Start the size does not matter: even a pull over the limit returns false and is
    // zeroed to its last sample.
    EXPECT_FALSE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 8193));
    EXPECT_EQ(0.0f, out[8192]) << "a pull the device cannot serve yet is silence, whatever its size";
    Received_ received;
    // Registered ahead of Start, or the event that Start sends would be missed.
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, OnSamples_, OnEvent_, &received));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_EQ(48000u, ZelAudioPlaybackDeviceGetSampleRate(&device_));
    EXPECT_EQ(std::vector<uint32_t>{0}, received.events);
    std::fill(out.begin(), out.end(), 3.0f);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 8192));
    EXPECT_EQ(0.0f, out[8191]) << "no stream, no tone: silence";
    EXPECT_EQ(1u, received.frames);
    EXPECT_EQ(8192u, received.samples);
    EXPECT_TRUE(received.allZero);
    out[0] = 3.0f;
    // Once started, an oversized pull is refused outright: the buffer keeps its 3 and no callback
    // runs, unlike the silence given before Start.
    EXPECT_FALSE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 8193));
    EXPECT_EQ(3.0f, out[0]) << "a refused pull writes nothing";
    EXPECT_EQ(1u, received.frames);
    ZelAudioPlaybackDeviceStop(&device_);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), received.events);
    // received is a local and the device lives until TearDown, so the callbacks come off before it
    // goes out of scope.
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, OnSamples_, OnEvent_, &received);
}

TEST_F(ZelAudioPlaybackDeviceTest, MixesStreamsWithinFullScaleAndAppliesMuteAndVolume)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // Three frames each, one for each pull below: 1920 samples are 20 ms at 48 kHz in stereo. The
    // sum of 0.6 and 0.6 is 1.2, which the mix limits to 0.999999.
    Feed("a", 0.6f, 3);
    Feed("b", 0.6f, 3);
    std::vector<float> out(1920);
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    EXPECT_FLOAT_EQ(0.999999f, out[100]);
    ZelAudioPlaybackDeviceSetVolume(&device_, 50);
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    // The volume works on the limited mix: 0.999999 * 0.5 = 0.4999995. Halving the raw sum of 1.2
    // before the limit would give 0.6.
    EXPECT_NEAR(0.4999995f, out[100], 1e-6);
    Received_ received;
    // Registered only now, as the louder pulls before would have made allZero false. The callback
    // gets the mix after muting, without speech.
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, OnSamples_, OnEvent_, &received));
    ZelAudioPlaybackDeviceMute(&device_);
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    EXPECT_EQ(0.0f, out[100]);
    EXPECT_TRUE(received.allZero);
    EXPECT_FALSE(received.speech);
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, OnSamples_, OnEvent_, &received);
}

TEST_F(ZelAudioPlaybackDeviceTest, AStreamThatRunsDryLeavesTheMixAndReturns)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    ZelAudioPlaybackStream* stream = Feed("dry", 0.5f, 1);
    std::vector<float> out(1920);
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    EXPECT_FLOAT_EQ(0.5f, out[0]);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(stream));
    // The single frame was used up by the first pull. Finding nothing is no failure for the
    // device: the pull still returns true, gives silence and takes the stream out of the mix.
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    EXPECT_FALSE(ZelAudioPlaybackStreamIsActive(stream));
    EXPECT_EQ(0.0f, out[0]);
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, 0.25f);
    // The new frame continues at 20 ms, where the first one ended. The stream was only out of the
    // mix and not removed, so the same pointer serves and one frame makes it active again.
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 20000000, 0);
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame));
    ZelAudioFrameDestruct(&frame);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(stream));
}

TEST_F(ZelAudioPlaybackDeviceTest, APullMixesAtMostFiftyStreamsAndTheRestWait)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // One stream more than a pull can mix. Two frames each leave every stream with audio after
    // this pull.
    for (int i = 0; i < 51; ++i)
        Feed(("s" + std::to_string(i)).c_str(), 0.001f, 2);
    ZelAudioPlaybackDevicePlayTone(&device_, '5', 100);
    std::vector<float> out(1920);
    // Opened after the streams were fed, so the count below covers just the pull.
    ZelDevicesLogCapture log;
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    EXPECT_NEAR(0.05f, out[0], 1e-5) << "fifty streams of 0.001";
    // The fifty streams take all the places, so the tone gets none in this pull and a log line
    // says so.
    EXPECT_EQ(1u, log.Count("Unable to play tone, max number of buffers reached."));
    ZelAudioPlaybackStream* last = ZelAudioPlaybackDeviceGetStreamAt(&device_, 51);
    ASSERT_NE(nullptr, last);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(last)) << "left for the next pull, not dropped";
    EXPECT_EQ(nullptr, ZelAudioPlaybackDeviceGetStreamAt(&device_, 52));
}

/* Setting a frame property by name copies the name (Zel/Os), so a pull of a stream or a callback
   frame allocates a few temporaries; what must not happen is growth from pull to pull. */
TEST_F(ZelAudioPlaybackDeviceTest, ASteadyPullAllocatesTheSameEveryTime)
{
    Received_ received;
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, OnSamples_, OnEvent_, &received));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    // Twenty frames outlast the eleven pulls made here, and the tone of 1000 ms outlasts their 220
    // ms. A stream or tone ending midway would change the work done by a pull.
    Feed("a", 0.1f, 20);
    Feed("b", 0.1f, 20);
    ZelAudioPlaybackDevicePlayTone(&device_, '1', 1000);
    std::vector<float> out(1920);
    // Not measured, as the first pull may set up what later ones reuse. It still reaches the
    // callback, hence eleven frames at the end for ten measured pulls.
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
    std::vector<uint64_t> perPull;
    for (int i = 0; i < 10; ++i)
    {
        // The counter only grows, so the cost of one pull is the difference across it.
        const uint64_t before = counter_.allocations.load();
        ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 1920));
        perPull.push_back(counter_.allocations.load() - before);
    }
    for (uint64_t n : perPull)
        EXPECT_EQ(perPull[0], n);
    // Equal counts alone would also pass if each pull allocated a lot, so the amount is bounded as
    // well.
    EXPECT_LE(perPull[0], 24u);
    EXPECT_EQ(11u, received.frames);
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, OnSamples_, OnEvent_, &received);
}

TEST_F(ZelAudioPlaybackDeviceTest, RefusesWhatItCannotDo)
{
    ZelDevicesLogCapture log;
    Received_ received;
    // The data pointer is part of what identifies a registration, and a null one is refused.
    EXPECT_FALSE(ZelAudioPlaybackDeviceRegisterCallbacks(&device_, OnSamples_, OnEvent_, nullptr));
    // Removing what was never registered changes nothing and is only logged.
    ZelAudioPlaybackDeviceUnregisterCallbacks(&device_, OnSamples_, OnEvent_, &received);
    EXPECT_EQ(1u, log.Count("did not find the callback/data in the callback vector."));
    for (uint32_t mode : {0u, 1u, 2u, 3u})
        EXPECT_FALSE(ZelAudioPlaybackDeviceSetMode(&device_, mode)) << mode;
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, 0.1f);
    EXPECT_FALSE(ZelAudioPlaybackDevicePlaySound(&device_, &frame, ZEL_TRUE)) << "not started";
    // A platform failure makes Start return false, and the device must stay fit for the later
    // Start that succeeds.
    ZelScriptedAudioPlatformGet().playbackStartFails = true;
    EXPECT_FALSE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_EQ(1u, log.Count("OS specific failure."));
    ZelScriptedAudioPlatformGet().playbackStartFails = false;
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    EXPECT_FALSE(ZelAudioPlaybackDeviceEnableSpatialAudio(&device_));
    EXPECT_TRUE(ZelAudioPlaybackDevicePlaySound(&device_, &frame, ZEL_TRUE));
    EXPECT_FALSE(ZelAudioPlaybackDevicePlaySound(&device_, &frame, ZEL_TRUE)) << "a loop already plays";
    // A looping sound holds the sound stream until it is stopped; only then is the next sound
    // accepted.
    EXPECT_TRUE(ZelAudioPlaybackDeviceStopSound(&device_));
    EXPECT_TRUE(ZelAudioPlaybackDevicePlaySound(&device_, &frame, ZEL_FALSE));
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioPlaybackDeviceTest, DestroyingTheDeviceDestroysItsStreams)
{
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    Feed("a", 0.1f);
    Feed("b", 0.1f);
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, 0.1f);
    ASSERT_TRUE(ZelAudioPlaybackDevicePlaySound(&device_, &frame, ZEL_TRUE));
    ZelAudioFrameDestruct(&frame);
    // The sound plays through a stream of its own, which the device counts with the others: 2 + 1
    // = 3.
    EXPECT_EQ(3u, ZelAudioPlaybackDeviceGetNumberOfStreams(&device_)) << "two and the sound stream";
    /* TearDown destroys the started device; the sanitizers see anything left behind. */
}


/* A participant leaving while the device pulls: the stream being stopped leaves the mix without an
   error, as nothing failed. */
TEST_F(ZelAudioPlaybackDeviceTest, AStreamBeingStoppedLeavesTheMixWithoutAnError)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    ZelAudioPlaybackStream* leaving = Feed("leaving", 0.1f, 4);
    Feed("staying", 0.1f, 4);
    e2e::AllLog log;
    // Room for a whole 20 ms frame, although the pull asks for 960 samples, half of one. Four
    // frames a stream are thus plenty.
    std::vector<float> out(960 * 2);
    ZelBool pulled = ZEL_FALSE;
    {
        /* The device's own pulling thread, while the stop is under way. */
        ZelTestHookScope hook("ZelAudioPlaybackStreamStop",
                              [&]
                              {
                                  // The pull starts and ends inside the hook, so all of it happens
                                  // while the stop is in progress. If the stop held a lock at this
                                  // point that the pull needs, the join would never return.
                                  std::thread pull([&] { pulled = ZelAudioPlaybackDeviceGetSamples(&device_, out.data(), 960); });
                                  pull.join();
                              });
        ZelAudioPlaybackStreamStop(leaving);
        // Without this check the test would pass even if the stop never came by the hook.
        EXPECT_TRUE(hook.Reached());
    }
    EXPECT_TRUE(pulled) << "the other stream still plays";
    std::lock_guard<std::mutex> hold(log.m);
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("is being stopped"), std::string::npos) << line;
}

/* A remote participant leaving while the speaker stops: the stream goes only once the stop, which
   works on its own list of the streams outside the lock, is done with it. */
TEST_F(ZelAudioPlaybackDeviceTest, AStreamRemovedWhileTheDeviceStopsGoesAfterTheStop)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    ZelAudioPlaybackStream* leaving = Feed("leaving", 0.1f);
    // Guards removerHeld and removed, which the remover thread and the hooks share with the test.
    std::mutex m;
    std::condition_variable cv;
    bool removerHeld = false;
    ZelBool removed = ZEL_FALSE;
    std::thread remover;
    {
        // Stop reaches the first hook, which launches the remover and holds the stop there. The
        // remover then either finishes or comes to the second hook, where it waits for the stop;
        // both set removerHeld. That releases the stop, and the removal can complete.
        ZelTestHookScope hooks({{"ZelAudioPlaybackDeviceStop",
                                 [&] {
                                     remover = std::thread([&] {
                                         // Called before m is locked: the second hook runs on this
                                         // thread inside the call and locks m itself, so holding
                                         // it here would block the thread on its own lock.
                                         ZelBool r = ZelAudioPlaybackDeviceRemoveStream(&device_, leaving);
                                         std::lock_guard<std::mutex> g(m);
                                         removed = r;
                                         removerHeld = true;
                                         cv.notify_all();
                                     });
                                     /* Until the removal is done or waits for this stop. */
                                     std::unique_lock<std::mutex> g(m);
                                     EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return removerHeld; }));
                                 }},
                                {"ZelAudioPlaybackDeviceRemoveStreamWaits", [&] {
                                     std::lock_guard<std::mutex> g(m);
                                     removerHeld = true;
                                     cv.notify_all();
                                 }}});
        ZelAudioPlaybackDeviceStop(&device_);
        // Joined while the hooks are still installed, as the remover may yet pass one. After the
        // join removed can be read without the lock.
        remover.join();
        EXPECT_TRUE(hooks.Reached("ZelAudioPlaybackDeviceStop"));
    }
    EXPECT_TRUE(removed);
    EXPECT_EQ(0u, ZelAudioPlaybackDeviceGetNumberOfStreams(&device_));
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(&device_));
#endif
}

}
}
