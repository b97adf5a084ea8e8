/*
 * Tests of a single playback stream: its volume, its start and pause rules, when it joins the mix
 * and what a pull gets from it. The fixture runs a started 16 kHz mono device, so a 20 ms frame is
 * 320 samples and most frames fit without conversion. Streams added through the device are already
 * started and belong to it. Those constructed on the stack show the state before Start, and the
 * test has to destruct them itself.
 */
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <cmath>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioPlaybackStreamTest : public ZelDevicesTest
{
protected:
    void SetUp() override
    {
        ZelDevicesTest::SetUp();
        // The format is set before the device is constructed and started, so that it opens with 16
        // kHz mono.
        ZelScriptedAudioPlatformGet().playbackRate = 16000;
        ZelScriptedAudioPlatformGet().playbackChannels = 1;
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device_, &description_, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    }
    void TearDown() override
    {
        ZelAudioPlaybackDeviceDestruct(&device_);
        ZelDevicesTest::TearDown();
    }
    ZelAudioPlaybackDevice device_;
};

TEST(ZelAudioPlaybackStreamGain, FollowsTheVolumeSteps)
{
    // The gains fit 20 * log10(volume / 100), rounded, with volumes above 10 first raised to the
    // next multiple of ten. So 11 counts as 20 and gives -14, 91 counts as 100 and gives 0, and
    // 101 counts as 110 and gives 1. Zero has no logarithm and gets a fixed -60.
    const struct
    {
        uint32_t volume;
        int32_t gain;
    } cases[] = {{0, -60},  {1, -40},  {5, -26},  {9, -21},  {10, -20},  {11, -14},
                 {50, -6},  {91, 0},   {100, 0},  {101, 1},  {391, 12},  {400, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(c.gain, ZelAudioPlaybackStreamGetVolumeGain_(c.volume)) << c.volume;
}

TEST_F(ZelAudioPlaybackStreamTest, VolumeScalesSamplesAndEnergy)
{
    // The energy moves by the gain of the volume: 50 is -6, so -20 becomes -26, and 0 is -60, so
    // -20 becomes -80. The last case would reach -110 and is held at -96.
    const struct
    {
        const char* format;
        uint32_t volume;
        float sample;
        int32_t energy;
        float expectedSample;
        int32_t expectedEnergy;
    } cases[] = {
        {"fl32", 100, 0.5f, -20, 0.5f, -20},   {"fl32", 50, 0.5f, -20, 0.25f, -26},
        {"in16", 50, 1000.0f, -30, 500.0f, -36}, {"fl32", 0, 0.5f, -20, 0.0f, -80},
        {"fl32", 0, 0.5f, -50, 0.0f, -96},
    };
    for (const auto& c : cases)
    {
        ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device_, "remote", 0);
        ASSERT_NE(nullptr, stream);
        ZelAudioPlaybackStreamSetVolume(stream, c.volume);
        ZelAudioFrame frame;
        ZelDevicesTestMakeFrame(&frame, c.format, 16000, 1, 20, c.sample);
        ZelAudioFrameSetEnergy(&frame, c.energy);
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 0, 0);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame));
        const bool isFloat = std::string(c.format) == "fl32";
        // The caller's own frame is read back after the call, as the stream scales samples and
        // energy in place.
        const float first = isFloat ? static_cast<float*>(ZelAudioFrameGetBuffer(&frame))[0]
                                    : static_cast<int16_t*>(ZelAudioFrameGetBuffer(&frame))[0];
        EXPECT_FLOAT_EQ(c.expectedSample, first) << c.format << " " << c.volume;
        EXPECT_EQ(c.expectedEnergy, ZelAudioFrameGetEnergy(&frame)) << c.format << " " << c.volume;
        ZelAudioFrameDestruct(&frame);
        // Removed each round, so the next case starts with a new stream at default settings under
        // the same name.
        ZelAudioPlaybackDeviceRemoveStream(&device_, stream);
    }
}

TEST_F(ZelAudioPlaybackStreamTest, FramesBeforeStartAreCountedAndReported)
{
    ZelAudioPlaybackStream stream;
    // Built without the device's AddStream, which would have started it; only so can frames arrive
    // too early.
    ASSERT_NE(nullptr, ZelAudioPlaybackStreamConstruct(&stream, 0, &device_, "early", ZelAllocatorGetDefault()));
    ZelDevicesLogCapture log;
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 16000, 1, 20, 0.1f);
    // Refused frames return false and are counted, two by the time the stream starts.
    EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(&stream, &frame));
    EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(&stream, &frame));
    // Stopping a stream that never started does no harm to it: it logs a line, and the Start below
    // still works.
    ZelAudioPlaybackStreamStop(&stream);
    EXPECT_EQ(1u, log.Count("Playback stream early already stopped."));
    ASSERT_TRUE(ZelAudioPlaybackStreamStart(&stream));
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(&stream, &frame));
    EXPECT_EQ(1u, log.Count("Playback stream early, 2 unplayed frames because stream was not started."));
    ZelAudioPlaybackStreamStop(&stream);
    ASSERT_TRUE(ZelAudioPlaybackStreamStart(&stream)) << "a second start after a stop";
    ZelAudioPlaybackStreamStop(&stream);
    // The count began again after the report of 2, so this frame is reported as 1 and not 3. No
    // frame is accepted after it, so the report comes from the destruction, in slightly different
    // words.
    EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(&stream, &frame));
    ZelAudioPlaybackStreamDestruct(&stream);
    EXPECT_EQ(1u, log.Count("Playback stream early, 1 unplayed frames because stream not started."));
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioPlaybackStreamTest, DejitterDecidesWhenTheStreamJoinsTheMix)
{
    ZelAudioPlaybackStream* direct = ZelAudioPlaybackDeviceAddStream(&device_, "direct", 0);
    // Keeps its jitter buffer, which is on unless switched off.
    ZelAudioPlaybackStream* buffered = ZelAudioPlaybackDeviceAddStream(&device_, "buffered", 0);
    ZelAudioPlaybackStream* muted = ZelAudioPlaybackDeviceAddStream(&device_, "muted", 0);
    ZelAudioPlaybackStreamSetDejitter(direct, ZEL_FALSE);
    ZelAudioPlaybackStreamSetDejitter(muted, ZEL_FALSE);
    ZelAudioPlaybackStreamMute(muted);
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 16000, 1, 20, 0.1f);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 0, 0);
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(direct, &frame));
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(buffered, &frame));
    // Accepting a frame and joining the mix are separate: all three calls return true, but only
    // the direct stream becomes active.
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(muted, &frame));
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(direct));
    EXPECT_FALSE(ZelAudioPlaybackStreamIsActive(buffered)) << "the jitter buffer still charges";
    EXPECT_FALSE(ZelAudioPlaybackStreamIsActive(muted));
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioPlaybackStreamTest, APullBeyondTheBufferedAudioIsCompletedWithSilence)
{
    ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device_, "short", 0);
    ZelAudioPlaybackStreamSetDejitter(stream, ZEL_FALSE);
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 16000, 1, 20, 0.25f);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 0, 0);
    ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame));
    // The fill of 7 would show any sample that the pull left unwritten.
    std::vector<float> out(960, 7.0f);
    ZelBool speech = ZEL_TRUE;
    // 960 samples are 60 ms at 16 kHz and only 20 ms, or 320 samples, are buffered. The call
    // returns false for the shortfall but still fills the whole buffer.
    EXPECT_FALSE(ZelAudioPlaybackStreamGetSamples(stream, out.data(), 960, &speech));
    size_t played = 0;
    for (size_t i = 0; i < 320; ++i)
        played += std::fabs(out[i] - 0.25f) < 1e-6f;
    // Only some of the first 320 samples must carry the value; the rest of the buffer, from 320
    // on, must be exactly zero.
    EXPECT_GT(played, 0u);
    for (size_t i = 320; i < out.size(); ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioPlaybackStreamTest, PauseIsRefusedOnceStarted)
{
    ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device_, "p", 0);
    EXPECT_FALSE(ZelAudioPlaybackStreamPause(stream));
    EXPECT_FALSE(ZelAudioPlaybackStreamIsPaused(stream));
    ZelAudioPlaybackStream early;
    ASSERT_NE(nullptr, ZelAudioPlaybackStreamConstruct(&early, 0, &device_, "early", ZelAllocatorGetDefault()));
    // Before Start a pause is accepted and then blocks Start until Resume; after Start it is
    // refused and leaves no mark.
    EXPECT_TRUE(ZelAudioPlaybackStreamPause(&early));
    EXPECT_FALSE(ZelAudioPlaybackStreamStart(&early)) << "a stream marked paused cannot start";
    ZelAudioPlaybackStreamResume(&early);
    EXPECT_TRUE(ZelAudioPlaybackStreamStart(&early));
    ZelAudioPlaybackStreamDestruct(&early);
    ZelAudioPlaybackStream orphan;
    // A stream may be built without a device, but then it cannot start. It still reports a delay.
    ASSERT_NE(nullptr, ZelAudioPlaybackStreamConstruct(&orphan, 0, nullptr, "orphan", ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelAudioPlaybackStreamStart(&orphan));
    EXPECT_EQ(65000000, ZelAudioPlaybackStreamGetDelay(&orphan));
    ZelAudioPlaybackStreamDestruct(&orphan);
}

/* The device's thread pulls every few milliseconds: once a stream is under way, a pull that takes
   frames out of its jitter buffer, converts them, mixes their samples and hands the mix to a sample
   callback (as the echo canceller's reference takes it) allocates nothing. */
TEST_F(ZelAudioPlaybackStreamTest, PullingBufferedAudioAllocatesNothing)
{
    // A device of its own is needed here, as the fixture's one uses the default allocator and its
    // allocations would not be counted.
    ZelTestAllocator counted;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &description_, counted.get()));
    int heard = 0;
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(
        &device, [](ZelAudioPlaybackDevice*, ZelAudioFrame*, void* count) { ++*static_cast<int*>(count); },
        nullptr, &heard));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
    ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device, "counted", 0);
    ASSERT_NE(nullptr, stream);
    ZelAudioPlaybackStreamSetDejitter(stream, ZEL_FALSE);
    // One frame for each pull of 320 samples, so the stream does not run dry before the last pull
    // is served.
    const int frames = 12;
    for (int i = 0; i < frames; ++i)
    {
        /* What a decoder's frame carries, each of which the pull passes on. */
        ZelAudioFrame frame;
        ZelDevicesTestMakeFrame(&frame, "fl32", 16000, 1, 20, 0.25f);
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, i * 20000000LL, i * 20000000LL);
        ZelMediaFrameSetCodecMimeTypeCStr(&frame, "audio/L16");
        ZelAudioFrameSetEnergy(&frame, -20);
        // The decision changes from frame to frame, so the pulls also show that replacing a
        // property's value costs no memory.
        ZelAudioFrameSetSpeechDetected(&frame, i % 2 == 0);
        ZelAudioFrameSetDiscontinuityBit(&frame, ZEL_FALSE);
        ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame));
        ZelAudioFrameDestruct(&frame);
    }
    std::vector<float> out(320);
    /* The first pull gives the stream's output frame its properties. */
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device, out.data(), 320));
    // Taken after all frames are queued and one pull is done, so only the eleven pulls that follow
    // are measured. Queuing frames may allocate; pulling them may not.
    const int before = counted.allocations;
    int pulled = 1;
    for (; pulled < frames; ++pulled)
        ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(&device, out.data(), 320)) << pulled;
    EXPECT_EQ(before, counted.allocations) << "over " << pulled - 1 << " pulls";
    EXPECT_FLOAT_EQ(0.25f, out[0]);
    // The callback ran in each of the twelve pulls, so the unchanged count includes handing over
    // the mix.
    EXPECT_EQ(frames, heard);
    ZelAudioPlaybackDeviceDestruct(&device);
}
}
}
