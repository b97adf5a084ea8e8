/*
 * Drives the microphone processing through its C interface and checks both its results and its
 * internal counters. Played frames are cut into overlapping segments that go into a ring as echo
 * reference, and captured frames are cut the same way and consume the reference of their own time.
 * The fixture owns one processing instance, the frames and a counting allocator, so a leak shows
 * up at the end of each test. Tests that run several configurations destruct and rebuild that
 * instance in a loop. One test runs render, capture and control calls on separate threads.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioProcessing.h"

#include <algorithm>
#include <atomic>
#include <math.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Timestamps are in nanoseconds, so a 20 ms frame advances them by 20 * kMs.
const int64_t kMs = 1000000;

size_t Count(const std::vector<std::string>& messages, const std::string& part)
{
    return (size_t)std::count_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

// The allocator is declared before the frames because the frames are initialised from it and have
// to be gone before it is.
class ZelAudioProcessingTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioProcessing processing;
    // Tells TearDown whether processing holds a constructed object. A test that destructs it by
    // hand must clear this flag, or it would be destructed twice.
    bool built = false;
    ZelAudioTestFrames frames{allocator.get()};
    uint32_t noiseState = 1;

    // A failed ASSERT here returns from Build alone, not from the test. The flag then stays false
    // and TearDown leaves the unbuilt object alone.
    void Build(ZelBool old, uint32_t rate = 16000, uint32_t interval = 20)
    {
        ZelMediaFormat format = ZelAudioTestFormat("fl32");
        ASSERT_NE(nullptr, ZelAudioProcessingConstruct(&processing, rate, 1, &format, interval, old, "mic",
                                                       allocator.get()));
        built = true;
    }
    void TearDown() override
    {
        // Frames and processing both draw on the allocator, so both are released before the live
        // count is compared with zero.
        frames.Clear();
        if (built)
            ZelAudioProcessingDestruct(&processing);
        EXPECT_EQ(0u, allocator.LiveCount());
        ZelAudioTest::TearDown();
    }
    ZelAudioFrame* Frame(const std::vector<float>& samples, int64_t timestamp) { return frames.Make(samples, timestamp); }
    static std::vector<float> Samples(ZelAudioFrame* frame) { return ZelAudioTestSamples(frame); }
    std::vector<float> Noise(uint32_t n, float amplitude) { return ZelAudioTestNoise(n, amplitude, &noiseState); }
    /* Processes one captured frame directly and returns its speech decision. */
    bool Capture(const std::vector<float>& samples, int64_t timestamp, std::vector<float>* out = nullptr)
    {
        // The frame is processed in place: the samples read back afterwards are the output, and
        // the speech decision travels on the frame itself. The frame stays owned by the fixture
        // until its frames are cleared.
        ZelAudioFrame* frame = Frame(samples, timestamp);
        EXPECT_TRUE(ZelAudioProcessingProcessCaptureData(&processing, frame));
        if (out != nullptr)
            *out = Samples(frame);
        ZelBool speech = ZEL_FALSE;
        EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(frame, &speech));
        return speech != ZEL_FALSE;
    }
    void Play(const std::vector<float>& samples, int64_t timestamp)
    {
        EXPECT_TRUE(ZelAudioProcessingProcessPlaybackData(&processing, Frame(samples, timestamp)));
    }
};

// Each row breaks one requirement and names the message it must lead to. 8000 Hz is a multiple of
// 8 kHz and still fails, with the first message, while 44100 Hz fails the multiple-of-8-kHz rule.
TEST_F(ZelAudioProcessingTest, ConstructionRefusesWhatItCannotRun)
{
    struct Case
    {
        uint32_t channels;
        const char* format;
        uint32_t rate;
        uint32_t interval;
        const char* message;
    } cases[] = {
        {2, "fl32", 16000, 20, "can only run on floating point single channel data"},
        {1, "in16", 16000, 20, "can only run on floating point single channel data"},
        {1, "fl32", 8000, 20, "can only run on floating point single channel data"},
        {1, "fl32", 44100, 20, "sampling rate has to be a multiple of 8kHz"},
        {1, "fl32", 16000, 15, "packet interval should be a multiple of 4 and 10."},
    };
    for (const Case& c : cases)
    {
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
        ZelMediaFormat format = ZelAudioTestFormat(c.format);
        for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
            EXPECT_EQ(nullptr, ZelAudioProcessingConstruct(&processing, c.rate, c.channels, &format, c.interval,
                                                           old, "mic", allocator.get()))
                << c.message;
        std::vector<std::string> messages = log.Messages();
        // One message for each of the two values of old: a refused construction reports a single
        // error and goes no further.
        ASSERT_EQ(2u, messages.size()) << c.message;
        EXPECT_EQ(0u, messages[0].find("audio processing mic: " + std::string(c.message))) << messages[0];
    }
    // The same object is built after ten refused constructions without a destruct in between. A
    // segment is 128 samples, 8 ms at 16 kHz, and its spectrum has 128 / 2 + 1 = 65 bins.
    Build(ZEL_TRUE);
    EXPECT_EQ(500u, processing.captureFrames.capacity);
    EXPECT_EQ(18u, processing.skewWindow.length);
    EXPECT_EQ(128u, processing.segmentLength);
    EXPECT_EQ(65u, processing.bins);
}

// Lets construction fail at many different depths and expects nothing to stay allocated. The loop
// ends at the first attempt that gets all its allocations, and the test fails if none does.
TEST_F(ZelAudioProcessingTest, ConstructionUndoesEverythingWhenAnAllocationFails)
{
    ZelMediaFormat format = ZelAudioTestFormat("fl32");
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        bool succeeded = false;
        // The limit grows by 3 up to 300 and then by 211: 0, 3, ..., 297, 300, 511, 722. Early
        // failures are probed densely and the long tail sparsely to keep the test short.
        for (int fail = 0; fail < 200000 && !succeeded; fail += fail < 300 ? 3 : 211)
        {
            ZelTestAllocator failing;
            failing.FailAfter(fail);
            ZelAudioProcessing other;
            succeeded = ZelAudioProcessingConstruct(&other, 16000, 1, &format, 20, old, "mic", failing.get()) != NULL;
            if (succeeded)
                ZelAudioProcessingDestruct(&other);
            // Holds for both outcomes: a failed construction has undone its own work, and a
            // successful one has just been destructed.
            EXPECT_EQ(0u, failing.LiveCount()) << fail;
        }
        EXPECT_TRUE(succeeded);
    }
}

// Adding twice is refused with FALSE and a warning. Removing returns nothing, so the second
// removal can be recognised by its warning alone.
TEST_F(ZelAudioProcessingTest, PlaybackIsAddedOnceAndRemovedOnlyWhenPresent)
{
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        Build(old);
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
        EXPECT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        EXPECT_FALSE(ZelAudioProcessingAddPlayback(&processing));
        ZelAudioProcessingRemovePlayback(&processing);
        ZelAudioProcessingRemovePlayback(&processing);
        std::vector<std::string> m = log.Messages();
        EXPECT_EQ(1u, Count(m, "mic audio processing: added playback."));
        EXPECT_EQ(1u, Count(m, "mic audio processing: playback already added, can't add it again."));
        EXPECT_EQ(1u, Count(m, "mic audio processing, removed playback."));
        EXPECT_EQ(1u, Count(m, "mic audio processing can't remove playback because none was added"));
        // The next round constructs over the same object, so this one is destructed here and the
        // flag cleared for TearDown.
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

TEST_F(ZelAudioProcessingTest, PlaybackWithoutATimeIsProcessed)
{
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        Build(old);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        // INT64_MAX stands for a frame without a time. Arithmetic on it as if it were real could
        // overflow, so such frames come first and a normally timed one follows, which must still
        // be accepted.
        for (int i = 0; i < 5; ++i)
            Play(Noise(320, 0.2f), INT64_MAX);
        Play(Noise(320, 0.2f), 100 * kMs);
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

// Special voice processing depends on voice processing: it can be switched on only while voice
// processing is on, and voice processing can be switched off only after it. The same rule must
// hold with and without playback and for both values of old.
TEST_F(ZelAudioProcessingTest, SwitchesKeepTheirOrderInEveryConfiguration)
{
    struct Config
    {
        ZelBool old;
        bool playback;
    } configs[] = {{ZEL_TRUE, false}, {ZEL_TRUE, true}, {ZEL_FALSE, false}, {ZEL_FALSE, true}};
    for (const Config& c : configs)
    {
        Build(c.old);
        if (c.playback)
        {
            ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        }
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
        ZelBool on = ZEL_FALSE;
        // Switching both off first, the dependent one before the other, gives a known start
        // whatever the defaults are.
        EXPECT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&processing, ZEL_FALSE));
        EXPECT_TRUE(ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_FALSE));
        EXPECT_FALSE(ZelAudioProcessingSetSpecialVoiceProcessing(&processing, ZEL_TRUE));
        EXPECT_TRUE(ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_TRUE));
        EXPECT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&processing, ZEL_TRUE));
        EXPECT_FALSE(ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_FALSE));
        // The refused call just before must not have changed anything, so voice processing still
        // reads as on.
        EXPECT_TRUE(ZelAudioProcessingGetVoiceProcessing(&processing, &on));
        EXPECT_TRUE(on);
        EXPECT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&processing, ZEL_FALSE));
        EXPECT_TRUE(ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_FALSE));
        EXPECT_TRUE(ZelAudioProcessingGetVoiceProcessing(&processing, &on));
        EXPECT_FALSE(on);
        std::vector<std::string> m = log.Messages();
        EXPECT_EQ(1u, Count(m, "voice processing should be enabled prior to enabling special voice processing."));
        EXPECT_EQ(1u, Count(m, "special voice processing should be set to off prior to setting voice processing off."));
        /* The switch survives a change of configuration. */
        if (c.playback)
        {
            ZelAudioProcessingRemovePlayback(&processing);
            EXPECT_TRUE(ZelAudioProcessingGetVoiceProcessing(&processing, &on));
            EXPECT_FALSE(on);
        }
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

// Without playback the first level reads -1 even though 0.25 was accepted, and the second comes
// from the separate noise suppressor. Adding playback applies the stored 0.25, and the second
// level is then read from the echo canceller.
TEST_F(ZelAudioProcessingTest, LevelsAreStoredUntilPlaybackIsAdded)
{
    Build(ZEL_TRUE);
    float levels[2];
    ASSERT_TRUE(ZelAudioProcessingSetAecLevels(&processing, 0.25f, 0.5f));
    ASSERT_TRUE(ZelAudioProcessingGetAecLevels(&processing, levels));
    EXPECT_EQ(-1.0f, levels[0]);
    EXPECT_EQ(ZelAudioNSGetNsLevel(&processing.ns), levels[1]);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    ASSERT_TRUE(ZelAudioProcessingGetAecLevels(&processing, levels));
    EXPECT_EQ(0.25f, levels[0]);
    EXPECT_EQ(ZelAudioAecGetNsLevel(&processing.aec), levels[1]);
}

TEST_F(ZelAudioProcessingTest, PlayedFrameIsCutIntoFiveSegmentsFromFourMillisecondsEarlier)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    // Adding playback primes the divider with 64 samples, one hop of 4 ms at 16 kHz. That is why
    // the first segment starts 4 ms before the first played frame.
    ASSERT_EQ(64u, processing.playbackDivider.fill);
    Play(Noise(320, 0.1f), 1000 * kMs);
    // 320 samples make five hops of 64, so a 20 ms frame completes five segments. For a frame at
    // 1000 ms they start at 996, 1000, 1004, 1008 and 1012 ms.
    ASSERT_EQ(5u, processing.segmentsWritten.load());
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(1000 * kMs - 4 * kMs + k * 4 * kMs, processing.ring[k].timeStamp) << k;
    EXPECT_EQ(1012 * kMs, processing.newestSegmentTime.load());
    Play(Noise(320, 0.1f), 1020 * kMs);
    // The grid goes on without a gap across frames: the last segment started at 1012 ms and the
    // next one starts at 1016 ms, again 4 ms before its frame.
    EXPECT_EQ(1016 * kMs, processing.ring[5].timeStamp);
}

// Output reports success and production separately: a call can return TRUE with produced set to
// FALSE, which means that the captured frame is still waiting or that the queue is empty.
TEST_F(ZelAudioProcessingTest, CapturedFrameWaitsUntilTheReferenceIsAhead)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    ZelAudioFrame out;
    ZelAudioFrameConstructDefault(&out, allocator.get());
    ZelBool produced = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioProcessingInputCaptureData(&processing, Frame(Noise(320, 0.1f), 1000 * kMs)));
    /* No reference yet: nothing to wait for. */
    ASSERT_TRUE(ZelAudioProcessingOutputCaptureData(&processing, &out, &produced));
    EXPECT_TRUE(produced);
    ASSERT_TRUE(ZelAudioProcessingInputCaptureData(&processing, Frame(Noise(320, 0.1f), 1020 * kMs)));
    /* The newest segment of a played frame at t starts at t + 12 ms; 1020 + 24 ms is reached at t = 1032. */
    for (int64_t t = 980; t <= 1040; t += 20)
    {
        Play(Noise(320, 0.1f), t * kMs);
        ASSERT_TRUE(ZelAudioProcessingOutputCaptureData(&processing, &out, &produced));
        // The frame at 1020 ms needs a reference segment at 1044 ms or later. Playing 980, 1000
        // and 1020 brings the newest to 992, 1012 and 1032, so it stays queued; playing 1040
        // brings 1052 and releases it.
        EXPECT_EQ(t + 12 >= 1044, produced != ZEL_FALSE) << t;
        if (produced)
            break;
    }
    EXPECT_TRUE(produced);
    // Both captured frames have been handed out by now, so another call succeeds without producing
    // anything.
    ASSERT_TRUE(ZelAudioProcessingOutputCaptureData(&processing, &out, &produced));
    EXPECT_FALSE(produced);
    ZelAudioFrameDestruct(&out);
}

TEST_F(ZelAudioProcessingTest, FeedingStopsAtTheFirstSegmentAheadOfTheCapture)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    for (int i = 0; i < 4; ++i)
        Play(Noise(320, 0.1f), (int64_t)i * 20 * kMs);
    // Four frames of five segments each, starting at -4, 0, ..., 72 ms. Segment k starts at 4k - 4
    // ms, which the index checks below rely on.
    ASSERT_EQ(20u, processing.segmentsWritten.load());
    ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG});
    /* Segments start at -4, 0, 4, ... ms: up to 30 + 4 ms, the ten up to 32 ms go in. */
    processing.captureSegment.timeStamp = 30 * kMs;
    ZelAudioProcessingGetPlaybackSegmentsIntoAec(&processing);
    // Segment 9 starts at 32 ms, within the limit of 34 ms, and segment 10 at 36 ms is beyond it.
    // It stays unread for a later capture segment, so the read index stops at 10.
    EXPECT_EQ(10, processing.readIndex.load());
    std::vector<std::string> m = log.Messages();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ("mic audio processing: playback segment too far ahead then the capture segment.", m[0]);
    /* Aligning skips what is older than the given time without feeding it. */
    ZelAudioProcessingAlignPlaybackSegmentsToTime(&processing, 50 * kMs);
    // Segment 13 at 48 ms is older than 50 ms and is skipped; segment 14 at 52 ms is the first one
    // kept.
    EXPECT_EQ(14, processing.readIndex.load());
    processing.captureSegment.timeStamp = 100 * kMs;
    ZelAudioProcessingGetPlaybackSegmentsIntoAec(&processing);
    // With a limit of 104 ms all the remaining segments are consumed, and the ring runs empty
    // before a segment ahead is found. That ends the feeding with the other message.
    EXPECT_EQ(20, processing.readIndex.load());
    EXPECT_EQ(1u, Count(log.Messages(), "mic audio processing: no playback segment in buffer."));
}

TEST_F(ZelAudioProcessingTest, SilentCaptureSkipsTheReferenceOfItsTime)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    for (int i = 0; i < 4; ++i)
        Play(Noise(320, 0.1f), (int64_t)i * 20 * kMs);
    /* Silent segments at 36 .. 52 ms: the reference up to 52 + 4 ms is passed over, unfed, as a
       segment with sound would have fed it; the rest waits for the microphone. */
    Capture(std::vector<float>(320, 0.0f), 40 * kMs);
    // Segment 15 starts at 56 ms and is the last one passed over, which leaves the read index at
    // 16, on the segment at 60 ms. Were the reference left in place during silence, it would be
    // stale when sound returns.
    EXPECT_EQ(16, processing.readIndex.load());
    EXPECT_EQ(60 * kMs, processing.ring[processing.readIndex.load()].timeStamp);
}

// Nothing reads the ring here. 500 frames offer 500 x 5 = 2500 segments, of which 2499 are stored;
// the last is turned away with a warning instead of overwriting the oldest unread one.
TEST_F(ZelAudioProcessingTest, FullRingKeepsItsUnreadSegments)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
    std::vector<float> samples = Noise(320, 0.1f);
    for (int i = 0; i < 500; ++i)
        Play(samples, (int64_t)i * 20 * kMs);
    EXPECT_EQ(1u, Count(log.Messages(), "mic audio processing: dangerously close to writing over unread"));
    EXPECT_EQ(2499u, processing.segmentsWritten.load());
    EXPECT_EQ(2499, processing.writeIndex.load());
    EXPECT_EQ(0, processing.readIndex.load());
    /* The oldest unread segment is still the first one written. */
    EXPECT_EQ(-4 * kMs, processing.ring[0].timeStamp);
}

// The render path must not wait for a control operation. The lock is held by this same thread, so
// a blocking call would hang the test; instead the frame is dropped with a warning and the call
// still returns TRUE, as Play checks.
TEST_F(ZelAudioProcessingTest, PlayedFrameDuringAControlOperationIsDropped)
{
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        Build(old);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
        ASSERT_TRUE(ZelAudioProcessingLock(&processing));
        Play(Noise(320, 0.1f), 0);
        ZelAudioProcessingUnlock(&processing);
        EXPECT_EQ(1u, Count(log.Messages(), "mic audio processing: unable to process playback data, sync queue is full."));
        EXPECT_EQ(0u, processing.segmentsWritten.load());
        // With old set, a played frame is cut into segments at once; otherwise it goes whole into
        // a frame queue. Both places are checked to be empty after the drop, and to hold one
        // frame's worth after the next call.
        EXPECT_EQ(0u, old ? 0u : ZelAudioFrameRingGetSize(&processing.playbackFrames));
        Play(Noise(320, 0.1f), 20 * kMs);
        EXPECT_EQ(old ? 5u : 1u, old ? processing.segmentsWritten.load() : ZelAudioFrameRingGetSize(&processing.playbackFrames));
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

// The comparison is exact: digital silence must not come out with even tiny residues, and the
// segment is marked silent.
TEST_F(ZelAudioProcessingTest, ZeroFrameGivesZeroOutputAndNoSpeech)
{
    Build(ZEL_TRUE);
    std::vector<float> out;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(Capture(std::vector<float>(320, 0.0f), i * 20 * kMs, &out));
        EXPECT_EQ(std::vector<float>(320, 0.0f), out);
        EXPECT_TRUE(processing.captureSegment.silent);
    }
}

// A frame 1500 ms away from its expected time makes the alignment start afresh from that frame,
// with or without playback. The warning is given only with playback.
TEST_F(ZelAudioProcessingTest, HugeTimeJumpResetsAlignment)
{
    for (bool playback : {true, false})
    {
        Build(ZEL_TRUE);
        if (playback)
        {
            ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        }
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
        std::vector<float> silence(320, 0.0f);
        // The last 20 of the 30 frames come 12 ms late. That is more than the 18 entries of the
        // skew window, enough for the lateness to be taken as lasting and compensated.
        for (int i = 0; i < 30; ++i)
            Capture(silence, 1000 * kMs + i * 20 * kMs + (i >= 10 ? 12 * kMs : 0));
        EXPECT_EQ(8 * kMs, processing.compensatedSkew);
        /* Expected is still on the first frame's clock: 1000 + 30 x 20 ms. */
        int64_t jump = 1600 * kMs + 1500 * kMs;
        Capture(silence, jump);
        std::vector<std::string> m = log.Messages();
        EXPECT_EQ(playback ? 1u : 0u, Count(m, "Audio processing mic: huge time jump/skew of more than 1500 ms"))
            << (m.empty() ? "" : m.back());
        EXPECT_EQ(0, processing.compensatedSkew);
        // The expectation now follows the new clock: the time of the jumping frame plus its own
        // length of 20 ms.
        EXPECT_EQ(jump + 20 * kMs, processing.expectedTimestamp);
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

// Lasting lateness moves the compensation in steps of one 4 ms hop and leaves one hop
// uncompensated: 12 ms late gives 8 ms, and 16 ms late gives 12 ms. Each change is logged once,
// however many late frames follow.
TEST_F(ZelAudioProcessingTest, SteadyLatenessIsCompensatedInFourMillisecondSteps)
{
    Build(ZEL_TRUE);
    ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
    std::vector<float> silence(320, 0.0f);
    int64_t t = 1000 * kMs;
    for (int i = 0; i < 20; ++i, t += 20 * kMs)
        Capture(silence, t);
    for (int i = 0; i < 40; ++i, t += 20 * kMs)
        Capture(silence, t + 12 * kMs);
    std::vector<std::string> m = log.Messages();
    ASSERT_EQ(1u, m.size());
    EXPECT_NE(std::string::npos, m[0].find("capture time jump/skew of at least 12 ms detected")) << m[0];
    EXPECT_EQ(8 * kMs, processing.compensatedSkew);
    for (int i = 0; i < 40; ++i, t += 20 * kMs)
        Capture(silence, t + 16 * kMs);
    EXPECT_EQ(2u, log.Messages().size());
    EXPECT_EQ(12 * kMs, processing.compensatedSkew);
    // Reset clears the expected time as well as the skew, so the next frame is not measured
    // against the old clock.
    ZelAudioProcessingReset(&processing);
    EXPECT_EQ(0, processing.compensatedSkew);
    EXPECT_EQ(0, processing.expectedTimestamp);
}

// The same half-voiced frame is sent twice and must give opposite answers: speech after a speech
// frame, no speech after a quiet stretch. What differs is the decision carried over from before.
TEST_F(ZelAudioProcessingTest, PartlyVoicedFrameKeepsThePreviousDecision)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingSetAutoGain(&processing, ZEL_FALSE));
    int64_t t = 0;
    // Two seconds of faint noise give the detector a low background to compare with, so that the
    // tone at 300 times the amplitude stands out.
    for (int i = 0; i < 100; ++i, t += 20 * kMs)
        Capture(Noise(320, 0.001f), t);
    auto tone = [](uint32_t from, uint32_t to, float amplitude) {
        std::vector<float> x(320, 0.0f);
        for (uint32_t n = from; n < to; ++n)
            x[n] = amplitude * sinf(6.2831853f * 440.0f * (float)n / 16000.0f);
        return x;
    };
    bool speech = false;
    // The detector may need several frames before it decides, so the tone is repeated for up to 20
    // frames. The step after the loop body also runs for the deciding frame, which keeps the
    // timestamps continuous.
    for (int i = 0; i < 20 && !speech; ++i, t += 20 * kMs)
        speech = Capture(tone(0, 320, 0.3f), t);
    ASSERT_TRUE(speech);
    /* Tone, then digital silence: the silent segments are never speech, the tone ones are. */
    EXPECT_TRUE(Capture(tone(0, 160, 0.3f), t));
    t += 20 * kMs;
    EXPECT_FALSE(Capture(std::vector<float>(320, 0.0f), t));
    t += 20 * kMs;
    for (int i = 0; i < 20; ++i, t += 20 * kMs)
        Capture(Noise(320, 0.001f), t);
    EXPECT_FALSE(Capture(tone(0, 160, 0.3f), t));
}

TEST_F(ZelAudioProcessingTest, VoiceProcessingOffPassesTheSignalThrough)
{
    for (ZelBool vp : {ZEL_FALSE, ZEL_TRUE})
    {
        Build(ZEL_TRUE);
        ASSERT_TRUE(ZelAudioProcessingSetAutoGain(&processing, ZEL_FALSE));
        // Special voice processing goes off first, because switching voice processing off is
        // refused while it is on.
        ASSERT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&processing, ZEL_FALSE));
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&processing, vp));
        std::vector<float> input;
        std::vector<float> output;
        for (int i = 0; i < 100; ++i)
        {
            std::vector<float> x = Noise(320, 0.05f);
            std::vector<float> y;
            Capture(x, i * 20 * kMs, &y);
            input.insert(input.end(), x.begin(), x.end());
            output.insert(output.end(), y.begin(), y.end());
        }
        /* Output lags by one hop and passes the output filter y[n] = x[n] - 0.5 x[n - 1]. */
        double error = 0.0;
        double energy = 0.0;
        // Starts at 66 so that input[n - 65] exists and the very first samples, which have no
        // complete predecessor in the delay, stay out of the sum.
        for (size_t n = 66; n < output.size(); ++n)
        {
            double expected = input[n - 64] - 0.5 * input[n - 65];
            error += (output[n] - expected) * (output[n] - expected);
            energy += expected * expected;
        }
        // Dividing by the energy of the expected signal makes the limits independent of its level.
        // Without voice processing the chain must match the plain delay and filter almost exactly;
        // with it, the output has to differ clearly.
        if (vp)
            EXPECT_GT(error / energy, 0.1) << "the post-filter should suppress stationary noise";
        else
            EXPECT_LT(error / energy, 1e-8);
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

// Bypass returns the samples bit for bit, without the one-hop lag and output filter of the normal
// path, and reports speech for the frame.
TEST_F(ZelAudioProcessingTest, BypassLeavesSamplesAndMarksSpeech)
{
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingSetBypass(&processing, ZEL_TRUE));
    std::vector<float> x = Noise(320, 0.1f);
    std::vector<float> y;
    EXPECT_TRUE(Capture(x, 0, &y));
    EXPECT_EQ(x, y);
}

TEST_F(ZelAudioProcessingTest, MismatchedFrameIsRefused)
{
    Build(ZEL_TRUE);
    ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
    // 160 samples are 10 ms at 16 kHz, half of the 20 ms interval the instance was built for.
    EXPECT_FALSE(ZelAudioProcessingProcessCaptureData(&processing, Frame(std::vector<float>(160, 0.0f), 0)));
    EXPECT_EQ(1u, Count(log.Messages(), "mic audio processing: capture input parameters do not match."));
}

/* Capture, render and control threads at once: nothing may race, hang or drop a played frame silently. */
TEST_F(ZelAudioProcessingTest, ControlOperationsRunBesideBothDataPaths)
{
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        Build(old);
        ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
        const int kFrames = 150;
        std::vector<std::vector<float>> played(kFrames), captured(kFrames);
        // Noise and frames are made here, before the threads start, because the generator state
        // and the frame store belong to the fixture and have no locking. The threads then share
        // little more than the processing instance.
        for (int i = 0; i < kFrames; ++i)
        {
            played[i] = Noise(320, 0.1f);
            captured[i] = Noise(320, 0.1f);
        }
        std::vector<ZelAudioFrame*> playFrames, captureFrames;
        for (int i = 0; i < kFrames; ++i)
        {
            playFrames.push_back(Frame(played[i], i * 20 * kMs));
            captureFrames.push_back(Frame(captured[i], i * 20 * kMs));
        }
        std::atomic<int> refused{0};
        std::atomic<bool> done{false};
        std::thread render([&] {
            for (ZelAudioFrame* f : playFrames)
                if (!ZelAudioProcessingProcessPlaybackData(&processing, f))
                    refused++;
        });
        std::thread capture([&] {
            ZelAudioFrame out;
            ZelAudioFrameConstructDefault(&out, allocator.get());
            for (ZelAudioFrame* f : captureFrames)
            {
                ZelAudioFrame copy;
                ZelAudioFrameConstructCopy(&copy, f);
                EXPECT_TRUE(ZelAudioProcessingInputCaptureData(&processing, &copy));
                ZelAudioFrameDestruct(&copy);
                ZelBool produced = ZEL_TRUE;
                // Drains whatever is ready after each input, since one call hands out at most one
                // frame and played frames may have released several. The loop ends when nothing is
                // produced or a call fails.
                while (produced && ZelAudioProcessingOutputCaptureData(&processing, &out, &produced))
                {
                }
            }
            ZelAudioFrameDestruct(&out);
        });
        std::thread control([&] {
            float levels[2];
            ZelBool on;
            for (int i = 0; !done.load(); ++i)
            {
                // Voice processing is switched on before special voice processing, which depends
                // on it. The different divisors of i make the operations meet in changing
                // combinations.
                ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_TRUE);
                ZelAudioProcessingSetSpecialVoiceProcessing(&processing, i % 2 ? ZEL_TRUE : ZEL_FALSE);
                ZelAudioProcessingSetAutoGain(&processing, i % 3 ? ZEL_TRUE : ZEL_FALSE);
                ZelAudioProcessingSetAecLevels(&processing, 0.5f, 0.5f);
                ZelAudioProcessingGetAecLevels(&processing, levels);
                ZelAudioProcessingGetVoiceProcessing(&processing, &on);
                if (i % 5 == 0)
                {
                    // Between these two calls there is no playback, and a played frame arriving
                    // then is refused.
                    ZelAudioProcessingRemovePlayback(&processing);
                    ZelAudioProcessingAddPlayback(&processing);
                }
                if (i % 7 == 0)
                    ZelAudioProcessingReset(&processing);
                std::this_thread::yield();
            }
        });
        render.join();
        capture.join();
        // Set only after both data threads have finished, so control operations keep running
        // beside them to the end.
        done.store(true);
        control.join();
        std::vector<std::string> m = log.Messages();
        /* A played frame is refused only between removing and adding playback, and says so. */
        EXPECT_EQ((size_t)refused.load(), Count(m, "playback processing not added, can't process playback data."));
        EXPECT_EQ(0u, Count(m, "capture input parameters do not match"));
        EXPECT_EQ(0u, Count(m, "something went wrong"));
        ZelAudioProcessingDestruct(&processing);
        built = false;
    }
}

/* The capturer's voice chain (32 kHz, gain control on): the noise tracker takes a steady tone for the
   background within a second and the post-filter removes it, while the same tone in syllable-like
   bursts (280 ms of every 500), whose pauses keep the noise floor down, passes. */
TEST_F(ZelAudioProcessingTest, SteadyToneIsSuppressedAsNoiseWhileTheSameToneInBurstsPasses)
{
    // 32000 / 50 = 640 samples, one 20 ms frame.
    const uint32_t rate = 32000, n = rate / 50;
    /* Levels in dBFS of the input and output of the seconds after the first. */
    auto run = [&](bool bursts, double* in, double* out) {
        Build(ZEL_TRUE, rate);
        ASSERT_TRUE(ZelAudioProcessingSetVoiceProcessing(&processing, ZEL_TRUE));
        ASSERT_TRUE(ZelAudioProcessingSetAutoGain(&processing, ZEL_TRUE));
        // The phase runs on across frames, as a restart in each one would add clicks and the tone
        // would no longer be steady.
        double phase = 0;
        int64_t at = 0;
        double inEnergy = 0, outEnergy = 0;
        for (uint32_t f = 0; f < 250; ++f, at += 20 * kMs)
        {
            std::vector<float> samples(n);
            for (uint32_t i = 0; i < n; ++i, phase += 2 * M_PI * 440.0 / rate)
            {
                double t = fmod((f * n + i) / (double)rate, 0.5);
                // Rises over 20 ms, holds until 280 ms, falls until 300 ms and is silent for the
                // other 200 ms of each half second. The ramps avoid the broadband clicks of a hard
                // switch.
                double envelope = !bursts ? 1 : t < 0.02 ? t / 0.02 : t < 0.28 ? 1 : t < 0.3 ? (0.3 - t) / 0.02 : 0;
                samples[i] = 0.3f * (float)(envelope * sin(phase));
            }
            ZelAudioFrame* frame = frames.Make(samples, at, rate);
            ASSERT_TRUE(ZelAudioProcessingProcessCaptureData(&processing, frame));
            std::vector<float> result = Samples(frame);
            frames.Clear();
            // The first 50 frames, one second, are left out while the noise tracker settles. The
            // other 200 frames are 4 s, eight whole burst periods.
            if (f < 50)
                continue;
            for (uint32_t i = 0; i < n; ++i)
                inEnergy += samples[i] * samples[i], outEnergy += result[i] * result[i];
        }
        *in = 10 * log10(inEnergy / (200.0 * n));
        *out = 10 * log10(outEnergy / (200.0 * n) + 1e-12);
        ZelAudioProcessingDestruct(&processing);
        built = false;
    };
    double in = 0, out = 0;
    run(false, &in, &out);
    // The steady tone of amplitude 0.3 measures about -13.5 dBFS, so the output has to fall below
    // about -38.5.
    EXPECT_LT(out, in - 25) << in;
    run(true, &in, &out);
    // The pauses lower the input to about -16 dBFS, so the output has to stay above about -28.
    EXPECT_GT(out, in - 12) << in;
}

/* The reference a captured frame waits for always reaches past its segments, so a steady flow ends
   every feeding on a segment ahead: the empty-ring warning is left for a reference that ran dry. */
TEST_F(ZelAudioProcessingTest, ASteadyReferenceNeverRunsTheRingDry)
{
    // For a capture at time c the newest reference segment starts at c + 20 + 12 ms or later, past
    // the c + 24 ms the frame waits for. Its last segment, at c + 12 ms, takes the reference up to
    // c + 16 ms, which leaves a segment ahead.
    Build(ZEL_TRUE);
    ASSERT_TRUE(ZelAudioProcessingAddPlayback(&processing));
    ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG});
    ZelAudioFrame out;
    ZelAudioFrameConstructDefault(&out, allocator.get());
    int processed = 0;
    for (int i = 0; i < 50; ++i)
    {
        /* The render side one frame ahead, with a millisecond or two of jitter. */
        Play(Noise(320, 0.1f), (int64_t)(i + 1) * 20 * kMs + (i % 3) * kMs);
        ASSERT_TRUE(
            ZelAudioProcessingInputCaptureData(&processing, Frame(Noise(320, 0.1f), (int64_t)i * 20 * kMs)));
        ZelBool produced = ZEL_TRUE;
        // Produced is still TRUE after a frame was handed out, so the loop calls again until the
        // queue is empty; that final call adds nothing to the count.
        while (produced && ZelAudioProcessingOutputCaptureData(&processing, &out, &produced))
            processed += produced ? 1 : 0;
    }
    EXPECT_EQ(50, processed);
    std::vector<std::string> m = log.Messages();
    EXPECT_EQ(0u, Count(m, "no playback segment in buffer"));
    // 50 frames of five capture segments make 250 feedings, each ended by a segment that lies
    // ahead.
    EXPECT_EQ(250u, Count(m, "playback segment too far ahead then the capture segment"));
    ZelAudioFrameDestruct(&out);
}

} // namespace QUILO_UNITY_ID
} // namespace
