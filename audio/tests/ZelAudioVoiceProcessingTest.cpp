/*
 * Checks the voice processing object that cleans captured audio with the help of what is being
 * played. Frames of 20 ms enter through the capture and playback calls and are cut into 4 ms
 * segments kept in rings; echo filters, residual suppression and gain control then work on those
 * segments. One group of tests drives the public calls and looks at returned samples, log messages
 * and allocation counts. The other, built on a second fixture, fills segments directly with known
 * spectra and calls single stages. Playback has to be added and voice processing switched on
 * before played frames are kept.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioVoiceProcessing.h"

#include <algorithm>
#include <atomic>
#include <math.h>
#include <mutex>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Frame timestamps are in nanoseconds, so this is one millisecond.
const int64_t kMs = 1000000;

class ZelAudioVoiceProcessingTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioVoiceProcessing vp;
    // Tests that construct their own object leave this false, and TearDown then does not destruct
    // a vp that was never constructed.
    bool built = false;
    // Declared after allocator because members are initialised in order and this one takes the
    // allocator at once.
    ZelAudioTestFrames frames{allocator.get()};

    void Build(uint32_t duration = 20, uint32_t rate = 16000)
    {
        // A failed assertion returns before built is set, so TearDown leaves the unfinished object
        // alone.
        ASSERT_NE(nullptr, ZelAudioVoiceProcessingConstruct(&vp, duration, rate, allocator.get()));
        built = true;
    }
    void TearDown() override
    {
        // Frames obtained through Frame() belong to this helper, not to the tests, and are given
        // back here while the allocator still exists.
        frames.Clear();
        if (built)
            ZelAudioVoiceProcessingDestruct(&vp);
        ZelAudioTest::TearDown();
    }
    ZelAudioFrame* Frame(const std::vector<float>& samples, int64_t timestamp, uint32_t rate = 16000)
    {
        return frames.Make(samples, timestamp, rate);
    }
    static std::vector<float> Samples(ZelAudioFrame* frame) { return ZelAudioTestSamples(frame); }
    // The caller owns the state and passes it on from call to call, so consecutive frames continue
    // one sequence instead of repeating the same block.
    static std::vector<float> Noise(uint32_t n, float amplitude, uint32_t* state)
    {
        return ZelAudioTestNoise(n, amplitude, state);
    }
};

TEST_F(ZelAudioVoiceProcessingTest, ConstructionChecksDurationAndRateAndSizesItself)
{
    {
        ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
        // A segment advances by 4 ms, or 64 samples at 16 kHz. 10 ms is 160 samples, or 2.5
        // segments, and is refused; 20 ms is exactly 5. 22050 is no multiple of 8000. 364 ms is a
        // whole 91 segments and is refused all the same, with only the presence of its message
        // checked.
        EXPECT_EQ(nullptr, ZelAudioVoiceProcessingConstruct(&vp, 10, 16000, allocator.get()));
        EXPECT_EQ(nullptr, ZelAudioVoiceProcessingConstruct(&vp, 20, 22050, allocator.get()));
        EXPECT_EQ(nullptr, ZelAudioVoiceProcessingConstruct(&vp, 364, 16000, allocator.get()));
        ASSERT_EQ(3u, log.Messages().size());
        EXPECT_EQ("input_length = n*framelength+advance should hold true, n=integer.\n", log.Messages()[0]);
        EXPECT_EQ("sampling rate should be a multiple of 8kHz.\n", log.Messages()[1]);
    }
    struct Case
    {
        // At 48 kHz the advance is 192 samples and the window twice that, 384. The transform is
        // the next power of two, 512, which gives 512 / 2 + 1 = 257 spectrum values. At 16 kHz the
        // window of 128 is already a power of two.
        uint32_t rate, advance, window, fft, spectrum, bins, binLength;
    } cases[] = {{16000, 64, 128, 128, 65, 8, 7}, {48000, 192, 384, 512, 257, 16, 4}};
    for (const Case& c : cases)
    {
        ZelAudioVoiceProcessing sized;
        ASSERT_NE(nullptr, ZelAudioVoiceProcessingConstruct(&sized, 20, c.rate, allocator.get())) << c.rate;
        EXPECT_EQ(c.rate / 50, sized.samplesPerInput);
        EXPECT_EQ(c.advance, sized.advance);
        EXPECT_EQ(c.window, sized.windowLength);
        EXPECT_EQ(c.fft, sized.fftLength);
        EXPECT_EQ(c.spectrum, sized.spectrumLength);
        EXPECT_EQ(c.bins, sized.echoBins);
        EXPECT_EQ(c.binLength, sized.echoBinLength);
        // Starting from true shows that the getter wrote the answer: voice processing is off after
        // construction.
        ZelBool on = ZEL_TRUE;
        ZelAudioVoiceProcessingGetVP(&sized, &on);
        EXPECT_FALSE(on);
        ZelAudioVoiceProcessingDestruct(&sized);
    }
}

TEST_F(ZelAudioVoiceProcessingTest, FailedConstructionAndPlaybackSideReturnEverything)
{
    /* Thousands of blocks: fail a spread of them rather than each. */
    int fail = 0;
    ZelAudioVoiceProcessing v;
    // The failure point runs through 0, 1, 3, 7, 15 and so on until the construction gets all it
    // asks for.
    for (;; fail = fail * 2 + 1)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        if (ZelAudioVoiceProcessingConstruct(&v, 20, 16000, failing.get()) != nullptr)
        {
            ZelAudioVoiceProcessingDestruct(&v);
            break;
        }
        // A failed construction has to return its blocks by itself, since no destruct call follows
        // it here.
        EXPECT_EQ(0u, failing.LiveCount()) << fail;
    }
    // The loop ends at 1023 or later, so the construction needed more than 511 allocations and the
    // failures really reached deep into it.
    EXPECT_GT(fail, 1000);
    ZelTestAllocator failing;
    ASSERT_NE(nullptr, ZelAudioVoiceProcessingConstruct(&v, 20, 16000, failing.get()));
    // The count of live blocks without a playback side is what a failed addition has to come back
    // to.
    size_t base = failing.LiveCount();
    for (int pfail = 0;; pfail = pfail * 2 + 1)
    {
        failing.FailAfter(pfail);
        ZelBool added = ZelAudioVoiceProcessingAddPlayback(&v);
        // Healing straight after the call limits the failures to the addition. The same object is
        // used for the next try, so a failed attempt must leave it able to accept another.
        failing.Heal();
        if (added)
            break;
        EXPECT_EQ(base, failing.LiveCount()) << pfail;
    }
    // Playback is still attached here, so destruction has to release that side as well.
    ZelAudioVoiceProcessingDestruct(&v);
}

TEST_F(ZelAudioVoiceProcessingTest, PlaybackSideSwitches)
{
    Build();
    ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_INFO});
    // Without a playback side both removal and played frames are refused. These two refusals and
    // the second addition further down give the first three messages of the list at the end.
    EXPECT_FALSE(ZelAudioVoiceProcessingRemovePlayback(&vp));
    ZelAudioFrame* played = Frame(std::vector<float>(320, 0.1f), 0);
    EXPECT_FALSE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, played));
    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    EXPECT_FALSE(ZelAudioVoiceProcessingAddPlayback(&vp));
    /* Voice processing off: accepted, nothing kept. */
    EXPECT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, played));
    EXPECT_EQ(0, vp.playbackReceived.load());
    EXPECT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    // Switching to the current state succeeds and only logs a different line.
    EXPECT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    EXPECT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, played));
    EXPECT_EQ(1, vp.playbackReceived.load());
    EXPECT_TRUE(ZelAudioVoiceProcessingRemovePlayback(&vp));
    EXPECT_EQ((std::vector<std::string>{
                  "playback side is not on.", "playback processing not on.\n",
                  "There's already a playback component or it's currently being added or removed, can't do it now.\n",
                  "Voice processing set to on.\n", "Voice processing already set to on.\n"}),
              log.Messages());
}

TEST_F(ZelAudioVoiceProcessingTest, ZeroFramePassesAsFiveSilentSegments)
{
    Build();
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    ZelAudioFrame* frame = Frame(std::vector<float>(320, 0.0f), 5 * kMs);
    // The mark is set beforehand so that the check at the end shows the silent frame clearing it.
    ZelAudioFrameSetSpeechDetected(frame, ZEL_TRUE);
    // The gain is remembered because silence must not move it; otherwise gain control would raise
    // the level during pauses and start the next speech too loud.
    float gain = vp.agc.gain;
    ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, frame));
    EXPECT_EQ(std::vector<float>(320, 0.0f), Samples(frame));
    // 320 samples at 64 per segment make 5 segments, each of them flagged silent.
    EXPECT_EQ(5u, vp.capture.writeIndex);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(vp.capture.ring[i].silent) << i;
    EXPECT_EQ(gain, vp.agc.gain);
    ZelBool speech = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioFrameGetSpeechDetected(frame, &speech));
    EXPECT_FALSE(speech);

    ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
    // The first frame has half the expected length, the second the right length but the wrong
    // rate. Each one logs its cause and then the general failure of the processing call.
    EXPECT_FALSE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(std::vector<float>(160, 0.0f), 0)));
    EXPECT_FALSE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(std::vector<float>(320, 0.0f), 0, 8000)));
    EXPECT_EQ((std::vector<std::string>{"wrong input length.\n", "Problem doing actual voice processing.\n",
                                        "VP object input sampling rate is wrong.\n",
                                        "Problem doing actual voice processing.\n"}),
              log.Messages());
}

TEST_F(ZelAudioVoiceProcessingTest, OffGivesPreEmphasisAndGainControlOnly)
{
    Build();
    uint32_t state = 7;
    // The reference filter carries state from sample to sample just like the one inside the
    // object. It has to see the same input in the same order, including the frames of the first
    // loop, or the later comparison drifts apart.
    ZelAudioPreEmphasis reference;
    ZelAudioPreEmphasisConstruct(&reference, 0.5f);
    ASSERT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, ZEL_FALSE));
    for (int i = 0; i < 5; ++i)
    {
        std::vector<float> in = Noise(320, 0.1f, &state);
        ZelAudioFrame* frame = Frame(in, i * 20 * kMs);
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, frame));
        // Filtering happens in place, after the frame was made from the raw input, so from here on
        // in holds the expected output. The exact comparison also shows that the frame comes back
        // without delay.
        ZelAudioPreEmphasisProcess(&reference, in.data(), 320);
        EXPECT_EQ(in, Samples(frame)) << i;
    }
    /* With gain control each 4 ms block is the pre-emphasised input times one gain. */
    ASSERT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, ZEL_TRUE));
    // The index continues at 5 so that the timestamps follow on without a jump.
    for (int i = 5; i < 100; ++i)
    {
        // Five loud frames alternate with five quiet ones, which gives the gain control a reason
        // to move.
        std::vector<float> in = Noise(320, i % 10 < 5 ? 0.3f : 0.01f, &state);
        ZelAudioFrame* frame = Frame(in, i * 20 * kMs);
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, frame));
        ZelAudioPreEmphasisProcess(&reference, in.data(), 320);
        std::vector<float> out = Samples(frame);
        for (uint32_t b = 0; b < 5; ++b)
        {
            // The gain is read from the first sample of the block, and the other 63 have to agree
            // with it. Its value is not checked, only that it stays constant within a block.
            float g = out[b * 64] / in[b * 64];
            for (uint32_t j = 1; j < 64; ++j)
                ASSERT_NEAR(g * in[b * 64 + j], out[b * 64 + j], 1e-5f) << i << " " << b;
        }
    }
}

TEST_F(ZelAudioVoiceProcessingTest, CaptureTimeJumps)
{
    Build();
    uint32_t state = 3;
    ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
    int64_t t = 100 * kMs;
    // The time advances in the loop header, so after the loop t is the moment at which the next
    // frame is due. Adding to it creates a jump of exactly that size.
    for (int i = 0; i < 30; ++i, t += 20 * kMs)
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(Noise(320, 0.1f, &state), t)));
    /* Two seconds missing: taken as the new time base without a word. */
    t += 2000 * kMs;
    for (int i = 0; i < 30; ++i, t += 20 * kMs)
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(Noise(320, 0.1f, &state), t)));
    EXPECT_TRUE(log.Messages().empty());
    /* Segments run 4 ms behind the expected time; 5 ms later still, a deviation of 9 ms once the
       whole window has seen it: two 4 ms steps. */
    t += 5 * kMs;
    for (int i = 0; i < 30; ++i, t += 20 * kMs)
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(Noise(320, 0.1f, &state), t)));
    // A deviation of 9 ms holds two whole steps of 4 ms, so 8 ms are compensated and 1 ms remains.
    // The single message shows that the remainder does not set off another correction during the
    // run.
    EXPECT_EQ((std::vector<std::string>{"Capture time jump of at least 8ms detected, compensated."}), log.Messages());
}

TEST_F(ZelAudioVoiceProcessingTest, PlaybackGapIsAbsorbedByTheTimeJumpCheck)
{
    Build();
    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    // Played frames are kept only with voice processing on, so the gap would go unnoticed without
    // this.
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    uint32_t state = 11;
    ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_WARNING});
    for (int i = 0; i < 100; ++i)
    {
        // Both sides share one clock, and the played frame is handed over before the captured one
        // of the same time, so that it is there when the capture call looks for it.
        int64_t t = i * 20 * kMs;
        /* Five played frames lost: 100 ms, compensated in 4 ms steps up to within 4 ms of it. */
        if (i < 40 || i >= 45)
        {
            ASSERT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, Frame(Noise(320, 0.1f, &state), t)));
        }
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(Noise(320, 0.1f, &state), t)));
    }
    // Frames 40 to 44 are missing, which is 100 ms or 25 segments. The correction stops within one
    // segment of that, hence 24 in the message. Only the presence of the two lines is checked, as
    // others may be logged around them.
    std::vector<std::string> messages = log.Messages();
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "drift started."));
    EXPECT_NE(messages.end(),
              std::find(messages.begin(), messages.end(), "Playback time jump of 24 4 ms audio segments detected."));
}

/* A render thread hands frames over while the capture thread processes and a control thread resets
   the playback side, both under the caller's lock. */
TEST_F(ZelAudioVoiceProcessingTest, PlaybackFramesCrossThreads)
{
    Build();
    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    // Each call builds and destroys its own frame and does not touch the fixture's frame helper,
    // because later the calls come from another thread.
    auto push = [this](int i, uint32_t* state) {
        std::vector<float> samples = Noise(320, 0.1f, state);
        ZelMediaFormat format = ZelAudioTestFormat("fl32");
        ZelAudioFrame frame;
        EXPECT_NE(nullptr, ZelAudioFrameConstruct(&frame, &format, samples.data(), 320 * sizeof(float), 320, 16000, 1,
                                                  nullptr, allocator.get()));
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, i * 20 * kMs, i * 20 * kMs);
        bool ok = ZelAudioVoiceProcessingProcessPlaybackData(&vp, &frame);
        ZelAudioFrameDestruct(&frame);
        return ok;
    };
    uint32_t renderState = 1;
    {
        /* The ring holds 15 s: the frames beyond it are dropped and logged. */
        ZelLogCapture log(gZelAudioVoiceProcessingLogCategory, {ZEL_LOGLEVEL_ERROR});
        // 15 s are 750 frames of 20 ms, so the last 10 of the 760 find the ring full. Dropping a
        // frame is not an error for the caller: push still returns true, and only the log tells.
        for (int i = 0; i < 760; ++i)
            ASSERT_TRUE(push(i, &renderState));
        EXPECT_EQ(10u, log.Messages().size());
        EXPECT_EQ("playback frame buffer is full, aec problems are probable.", log.Messages().at(0));
    }
    // The capture and control threads take this lock; the render thread does not, so handing over
    // a played frame has to work while either of the others is inside the object.
    std::mutex callerLock;
    std::atomic<int> captured{0};
    // Written by all three threads, and therefore atomic. It is read after the joins.
    std::atomic<bool> failed{false};
    std::thread render([&] {
        // The numbering continues after the 760 frames already offered, and renderState moves on
        // to this thread; nothing else uses it from here on.
        for (int i = 760; i < 1400; ++i)
            if (!push(i, &renderState))
                failed = true;
    });
    std::thread capture([&] {
        // A state of its own keeps this thread from sharing the generator with the render thread.
        uint32_t state = 2;
        for (int j = 0; j < 400; ++j)
        {
            std::vector<float> samples = Noise(320, 0.1f, &state);
            ZelMediaFormat format = ZelAudioTestFormat("fl32");
            ZelAudioFrame frame;
            ZelAudioFrameConstruct(&frame, &format, samples.data(), 320 * sizeof(float), 320, 16000, 1, nullptr,
                                   allocator.get());
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (750 + j) * 20 * kMs, (750 + j) * 20 * kMs);
            {
                std::lock_guard<std::mutex> hold(callerLock);
                if (!ZelAudioVoiceProcessingProcessCaptureData(&vp, &frame))
                    failed = true;
            }
            ZelAudioFrameDestruct(&frame);
            // Published after the lock is released and even when a call failed. The count
            // therefore reaches 400 in any case, and the control thread cannot wait forever.
            captured = j + 1;
        }
    });
    std::thread control([&] {
        // The last round waits for 19 x 20 = 380 captured frames, which the capture thread passes
        // before it ends at 400.
        for (int k = 0; k < 20; ++k)
        {
            /* Spread the resets over the run without sleeping: wait for the capture side to advance. */
            while (captured.load() < k * 20)
                std::this_thread::yield();
            // The lock is taken only after the wait. Held during it, the capture thread could not
            // advance and both would be stuck.
            std::lock_guard<std::mutex> hold(callerLock);
            if (!ZelAudioVoiceProcessingResetPlayback(&vp))
                failed = true;
        }
    });
    // The threads refer to locals of this function, so all of them have to end before it returns.
    render.join();
    capture.join();
    control.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(400, captured.load());
}

TEST_F(ZelAudioVoiceProcessingTest, DebugFileHoldsNoiseFloorAndTwoVoiceBytesPerSegment)
{
    Build();
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
    ZelAudioTempDir dir;
    std::string path = dir.File("debug.raw");
    ZelFile file;
    ASSERT_NE(nullptr, ZelFileConstruct(&file, path.c_str(), ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY, allocator.get()));
    ZelAudioGenericFile debug;
    ASSERT_NE(nullptr, ZelAudioGenericFileConstructDirect(&debug, &file, allocator.get()));
    // The object keeps a pointer to debug, and debug writes through file. They are therefore
    // released from the outside in: first the recordings are cleared, then debug is destructed,
    // then the file, after which the data can be read back.
    ZelAudioVoiceProcessingSetRecordings(&vp, nullptr, nullptr, &debug);
    uint32_t state = 5;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, Frame(Noise(320, 0.1f, &state), i * 20 * kMs)));
    ZelAudioVoiceProcessingClearRecordings(&vp);
    ZelAudioGenericFileDestruct(&debug);
    ZelFileDestruct(&file);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // The buffer is far larger than the expected 15 x 262 = 3930 bytes, so surplus output would
    // show up as a wrong size instead of being cut off.
    std::vector<uint8_t> bytes(100000);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    // One record is 65 floats of noise floor and two single bytes, 262 bytes in all. Three frames
    // of five segments give 15 records.
    const size_t record = 65 * sizeof(float) + 2;
    ASSERT_EQ(15 * record, bytes.size());
    for (size_t r = 0; r < 15; ++r)
    {
        float floor0;
        // 262 is not a multiple of 4, so every second record starts at an address where a float
        // could not be read directly; the bytes are copied instead.
        memcpy(&floor0, &bytes[r * record], sizeof(float));
        EXPECT_GT(floor0, 0.0f) << r;
        // The last two bytes of a record are the voice flags, each 0 or 1.
        EXPECT_LE(bytes[r * record + record - 2], 1) << r;
        EXPECT_LE(bytes[r * record + record - 1], 1) << r;
    }
}

/* A capture segment of the voice processing filled with a given power spectrum. */
struct SegmentFill
{
    // Gives a segment a known spectrum and derives its power, so a stage can be tested without
    // audio. The same noise values go into noiseFloor and noisePower; a test that wants the two to
    // differ changes one of them afterwards.
    static void Set(ZelAudioVoiceProcessing* vp, ZelAudioSegment* s, const std::vector<float>& magnitude,
                    const std::vector<float>& noise)
    {
        std::vector<float> x(vp->fftLength, 0.0f);
        // The spectrum is packed into fftLength floats: bin 0 first, then real and imaginary parts
        // in pairs, and the real last bin at the end. For 128 values bin 1 is at x[1] and x[2],
        // bin 63 at x[125] and x[126], bin 64 at x[127]. The imaginary parts stay 0, so the power
        // is the magnitude squared.
        x[0] = magnitude[0];
        for (uint32_t k = 1; k + 1 < vp->spectrumLength; ++k)
            x[2 * k - 1] = magnitude[k];
        x[vp->fftLength - 1] = magnitude[vp->spectrumLength - 1];
        s->silent = 0;
        // The power is calculated from the frequency data, so the data has to be set first.
        ASSERT_TRUE(ZelAudioSegmentSetFrequencyDomainData(s, x.data(), vp->fftLength));
        ASSERT_TRUE(ZelAudioSegmentCalculatePower(s));
        for (uint32_t k = 0; k < vp->spectrumLength; ++k)
        {
            s->noiseFloor[k] = noise[k];
            s->noisePower[k] = noise[k];
        }
    }
};

// Prepares the object for calling single stages directly. Each playback segment gets a power that
// identifies its place in the ring, so a test can tell from a filter's reference power which
// segment the filter read.
class ZelAudioVoiceProcessingAecTest : public ZelAudioVoiceProcessingTest
{
protected:
    void SetUp() override
    {
        ZelAudioVoiceProcessingTest::SetUp();
        Build();
        ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
        /* Playback segment i has power i + 1 in every bin. */
        for (uint32_t i = 0; i < ZEL_AUDIO_VP_PLAYBACK_SEGMENTS; ++i)
        {
            // The magnitude is the square root because the power is its square: segment 0 has
            // power 1, segment 124 has power 125.
            std::vector<float> m(vp.spectrumLength, sqrtf((float)i + 1.0f));
            SegmentFill::Set(&vp, &vp.playback.ring[i], m, std::vector<float>(vp.spectrumLength, 0.0f));
        }
        // Points into the capture ring of vp and is not owned here. It is valid from this line
        // until TearDown destructs vp.
        segment = &vp.capture.ring[0];
    }
    ZelAudioSegment* segment = nullptr;
    /* Power of the segment's spectrum bin k. */
    float Power(uint32_t k)
    {
        // The stages change the spectrum, so the power is recalculated from it before it is read.
        ZelAudioSegmentCalculatePower(segment);
        return segment->power[k];
    }
};

TEST_F(ZelAudioVoiceProcessingAecTest, FiltersUseTheDelayAndItsNeighbours)
{
    struct Case
    {
        uint32_t delay;
        // The five filters cover delays from two below to two above the detected one, held within
        // 0 to 124. At delay 0 the first three filters therefore all use 0, and at 124 the last
        // three all use 124.
        uint32_t expected[5];
    } cases[] = {{0, {0, 0, 0, 1, 2}}, {124, {122, 123, 124, 124, 124}}, {30, {28, 29, 30, 31, 32}}};
    for (const Case& c : cases)
    {
        // The expected value below is that of a single update, so what the previous case left in
        // the filters has to go first.
        for (ZelAudioFDAF& f : vp.echoFilters)
            ZelAudioFDAFReset(&f);
        vp.echoDelayDetector.delay = c.delay;
        vp.playback.readIndex = 10;
        SegmentFill::Set(&vp, segment, std::vector<float>(vp.spectrumLength, 1.0f),
                         std::vector<float>(vp.spectrumLength, 0.0f));
        ASSERT_TRUE(ZelAudioVoiceProcessingDoLinearAec(&vp, segment));
        // With readIndex 10, the segment at delay 0 is at index 9. Delay 28 lies at 9 - 28 = -19,
        // which the added 250 wraps to 106, so the reference power is 0.004 x 107 = 0.428.
        for (uint32_t j = 0; j < 5; ++j)
        {
            /* One step from reset: reference power = lambda x (index + 1). */
            uint32_t index = (uint32_t)((10 - 1 - (int)c.expected[j] + 250) % 125);
            EXPECT_NEAR(0.004f * (index + 1), vp.echoFilters[j].referencePower[5], 1e-6f) << c.delay << " " << j;
        }
    }
}

TEST_F(ZelAudioVoiceProcessingAecTest, AttenuationRulesAndFloors)
{
    /* One step from reset gives every filter gain 0 in the bins above twice the noise floor, and 1
       elsewhere; which bins are above decides the estimated attenuation. */
    const uint32_t n = vp.spectrumLength;
    struct Case
    {
        float keptShare; /* of the power, in bins at their noise floor: 0.63 is -2 dB, 0.40 is -4 dB */
        uint8_t clipped;
        bool applied;
    } cases[] = {{0.63f, 0, false}, {0.40f, 0, true}, {0.03f, 0, true}, {0.03f, 1, true}, {0.10f, 1, true}};
    for (const Case& c : cases)
    {
        for (ZelAudioFDAF& f : vp.echoFilters)
            ZelAudioFDAFReset(&f);
        /* Bins 1 .. 20 carry the echo 20 dB above their floor, the rest sits on its floor of 1. */
        float rest = (float)(n - 21);
        // Solves rest / (rest + 20 x echoPower) = keptShare. With 44 bins at power 1 and a share
        // of 0.40 this gives 3.3, and indeed 44 / (44 + 66) = 0.40.
        float echoPower = (1.0f - c.keptShare) / c.keptShare * rest / 20.0f;
        std::vector<float> m(n, 1.0f), noise(n, 1.0f);
        for (uint32_t k = 1; k <= 20; ++k)
        {
            m[k] = sqrtf(echoPower);
            // A floor 20 dB down makes sqrt(N/P) = 0.1, the smallest gain these bins can get.
            noise[k] = echoPower / 100.0f;
        }
        // Bin 0 is emptied so that it does not upset the shares of power worked out above.
        m[0] = 0.0f;
        SegmentFill::Set(&vp, segment, m, noise);
        segment->clipped = c.clipped;
        ASSERT_TRUE(ZelAudioVoiceProcessingDoLinearAec(&vp, segment));
        // savedPower holds the power before the filters, even when the segment is attenuated
        // afterwards.
        EXPECT_FLOAT_EQ(echoPower, segment->savedPower[3]);
        const float floorGain = 0.1f;
        EXPECT_NEAR(floorGain, vp.echoGain[3], 1e-6f) << c.keptShare; /* the filters' 0 raised to sqrt(N/P) */
        // The gain is computed in every case but multiplied in only when the estimated attenuation
        // is large enough: at -2 dB the segment stays as it was, at -4 dB the echo bins drop from
        // 3.3 to 3.3 x 0.01 = 0.033.
        float expectedEcho = c.applied ? echoPower * floorGain * floorGain : echoPower;
        EXPECT_NEAR(expectedEcho, Power(3), expectedEcho * 1e-4f) << c.keptShare;
        /* Bins on their floor: sqrt(N/P) = 1 keeps them in every case. */
        EXPECT_NEAR(1.0f, Power(40), 1e-4f);
    }
    /* Without a noise floor the combined gain stops at 0.0001. */
    for (ZelAudioFDAF& f : vp.echoFilters)
        ZelAudioFDAFReset(&f);
    // With a floor of 0, sqrt(N/P) is 0 as well, so only the fixed lower limit keeps the gain from
    // vanishing.
    SegmentFill::Set(&vp, segment, std::vector<float>(n, 1.0f), std::vector<float>(n, 0.0f));
    ASSERT_TRUE(ZelAudioVoiceProcessingDoLinearAec(&vp, segment));
    EXPECT_FLOAT_EQ(0.0001f, vp.echoGain[7]);
}

TEST_F(ZelAudioVoiceProcessingAecTest, ClippedSegmentIsPulledToItsNoiseFloorInEveryBin)
{
    const uint32_t n = vp.spectrumLength;
    for (uint8_t clipped : {0, 1})
    {
        for (ZelAudioFDAF& f : vp.echoFilters)
            ZelAudioFDAFReset(&f);
        /* Bins 1 .. 40 hold 99 % of the power above their floor; bins above 40 sit at 1.5 x a floor of 1. */
        std::vector<float> m(n, sqrtf(1.5f)), noise(n, 1.0f);
        // These bins have power 900 over a floor of 1, so they are attenuated and take the
        // estimate past the limit with or without clipping. Only the quiet bins can then tell the
        // two cases apart.
        for (uint32_t k = 1; k <= 40; ++k)
            m[k] = 30.0f;
        m[0] = 0.0f;
        SegmentFill::Set(&vp, segment, m, noise);
        segment->clipped = clipped;
        ASSERT_TRUE(ZelAudioVoiceProcessingDoLinearAec(&vp, segment));
        /* Unclipped the quiet bins keep gain 1; clipped they fall to sqrt(N/P) like the rest. */
        float expected = clipped ? 1.0f : 1.5f;
        // 1.5 is less than twice the floor, so the filters leave bin 50 alone. With clipping the
        // gain sqrt(1 / 1.5) applies there too and brings its power to 1. Bin 10 ends at 900 / 900
        // = 1 either way.
        EXPECT_NEAR(expected, Power(50), 1e-4f) << (int)clipped;
        EXPECT_NEAR(1.0f, Power(10), 1e-3f) << (int)clipped;
    }
}

TEST_F(ZelAudioVoiceProcessingAecTest, ResidualFloorGains)
{
    const uint32_t n = vp.spectrumLength;
    std::vector<float> m(n, 1.0f), noise(n, 1e-12f);
    struct Case
    {
        // The unvoiced gains follow 10^((-80 - level) / 10): -80 gives 1, -60 gives 0.01, -40
        // gives 0.0001. At -30 the formula would give 0.00001, but the lower limit of 0.0001 holds
        // it.
        float noiseLevel;
        uint8_t voice;
        float floorGain;
    } cases[] = {{-60.0f, 0, 0.01f}, {-40.0f, 0, 0.0001f}, {-80.0f, 0, 1.0f}, {-30.0f, 0, 0.0001f},
                 /* the first voiced segment raises the floors for good */
                 {-40.0f, 1, 0.025f}, {-40.0f, 0, 0.0025f}, {-60.0f, 0, 0.01f}, {-60.0f, 1, 0.025f}};
    // The order of the rows matters because vp remembers that a voice was heard. From then on the
    // limit is 0.025 in voiced segments and 0.0025 in unvoiced ones, so -40 without voice now
    // gives 0.0025, while -60 stays at 0.01, above that limit.
    for (const Case& c : cases)
    {
        SegmentFill::Set(&vp, segment, m, noise);
        segment->voice = c.voice;
        ASSERT_TRUE(ZelAudioVoiceProcessingSuppressResidual_(&vp, segment, c.noiseLevel, ZEL_FALSE));
        EXPECT_NEAR(c.floorGain, vp.floorGain, c.floorGain * 1e-4f) << c.noiseLevel << " " << (int)c.voice;
        /* Noise far below: nothing subtracted, so nothing reduced. */
        EXPECT_NEAR(1.0f, Power(9), 1e-5f);
    }
}

TEST_F(ZelAudioVoiceProcessingAecTest, ResidualSubtractionAndNonStationaryTarget)
{
    const uint32_t n = vp.spectrumLength;
    /* N1 = N2 gives beta 6.6; at 1500 Hz (bin 12 of 125 Hz) alpha is 2.5, so 10 N2 - 16.5 N2 < 0 and the
       bin falls to the floor gain. Bin 4 (500 Hz, alpha 1) keeps 10 - 6.6 = 3.4 of its 10. */
    EXPECT_FLOAT_EQ(1.0f, vp.overSubtraction[8]);
    // With bins of 125 Hz, the stronger factor still applies at bin 48, which is 6000 Hz, and has
    // ended at bin 49.
    EXPECT_FLOAT_EQ(2.5f, vp.overSubtraction[12]);
    EXPECT_FLOAT_EQ(2.5f, vp.overSubtraction[48]);
    EXPECT_FLOAT_EQ(1.5f, vp.overSubtraction[49]);
    std::vector<float> m(n, sqrtf(10.0f)), noise(n, 1.0f);
    SegmentFill::Set(&vp, segment, m, noise);
    segment->voice = 0;
    ASSERT_TRUE(ZelAudioVoiceProcessingSuppressResidual_(&vp, segment, -40.0f, ZEL_FALSE));
    EXPECT_NEAR(6.6f, vp.noiseFactor[12], 1e-5f);
    // The suppressed bin keeps its own power times the floor gain, 10 x 0.0001 = 0.001, instead of
    // going to zero.
    EXPECT_NEAR(10.0f * 0.0001f, Power(12), 1e-6f);
    EXPECT_NEAR(3.4f, Power(4), 1e-4f);
    /* Noise estimates that disagree: r = 10 dB gives beta 3.8, r = -10 dB gives 8, r = 30 dB gives 1. */
    for (auto [n1, beta] : {std::pair<float, float>{10.0f, 3.8f}, {0.1f, 8.0f}, {1000.0f, 1.0f}})
    {
        // Set writes 1 into both noise estimates, and the loop then changes only noisePower, so N1
        // / N2 equals n1. Beta falls by 0.28 per dB from 6.6: 10 dB gives 3.8, -10 dB would give
        // 9.4 and is held at 8, 30 dB would fall below 1 and is held there.
        SegmentFill::Set(&vp, segment, std::vector<float>(n, 100.0f), noise);
        for (uint32_t k = 0; k < n; ++k)
            segment->noisePower[k] = n1;
        ASSERT_TRUE(ZelAudioVoiceProcessingSuppressResidual_(&vp, segment, -40.0f, ZEL_FALSE));
        EXPECT_NEAR(beta, vp.noiseFactor[4], 1e-4f) << n1;
        // At power 10000 nothing comes near the floor gain, so the loss is beta itself, for
        // example 10000 - 3.8.
        EXPECT_NEAR(10000.0f - beta, Power(4), 1e-1f) << n1;
    }
    /* Non-stationary: every bin towards floor x N2, a bin already below it untouched. */
    std::vector<float> mixed(n, 1.0f), floors(n, 1.0f);
    // This bin has power 0.000001, already below the target of 0.01 x 1 that a level of -60 gives.
    // Pulling it to the target would make it louder, so it has to stay as it is.
    mixed[5] = 0.001f;
    SegmentFill::Set(&vp, segment, mixed, floors);
    ASSERT_TRUE(ZelAudioVoiceProcessingSuppressResidual_(&vp, segment, -60.0f, ZEL_TRUE));
    EXPECT_NEAR(0.01f, Power(6), 1e-6f);
    EXPECT_NEAR(0.001f * 0.001f, Power(5), 1e-9f);
}

} // namespace QUILO_UNITY_ID
} // namespace
