/*
 * Stress tests that let a playback device and a capturer be used from several threads at once: the
 * scripted platform's thread pulls samples while the test thread starts, stops, plays tones,
 * registers and destroys. The tests pace themselves by the platform's pull counter instead of
 * sleeping, so each step happens with the output thread known to be running. Few results are
 * compared; the loops repeat a short sequence so that the threads meet at different points.
 */
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"

namespace
{
namespace QUILO_UNITY_ID
{

/* These run the device's own threads against the platform's output thread; ThreadSanitizer
   watches them. */
class ZelAudioDeviceThreadsTest : public ZelDevicesTest
{
protected:
    void SetUp() override
    {
        ZelDevicesTest::SetUp();
        // Set before any test starts the device, so pulls come from a platform thread and not from
        // calls made by the test.
        ZelScriptedAudioPlatformGet().pullThread = true;
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device_, &description_, ZelAllocatorGetDefault()));
    }
    void TearDown() override
    {
        // The device goes first, as it was built on the base fixture's description_ and still
        // pulls through the scripted platform.
        ZelAudioPlaybackDeviceDestruct(&device_);
        ZelDevicesTest::TearDown();
    }
    // Waits for pulls counted from now, as the counter is not reset between calls: at 12 pulls,
    // more = 5 waits for 17. After 30 seconds it returns false, so an output thread that has died
    // fails the test instead of hanging it.
    bool WaitForPulls(uint64_t more)
    {
        const uint64_t target = ZelScriptedAudioPlatformGet().pulls.load() + more;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ZelScriptedAudioPlatformGet().pulls.load() < target)
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    ZelAudioPlaybackDevice device_;
};

TEST_F(ZelAudioDeviceThreadsTest, StartAndStopWhileTheOutputThreadPulls)
{
    ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device_, "remote", 0);
    ASSERT_NE(nullptr, stream);
    // Without the jitter buffer the stream joins the mix with its first frame, so the pulls soon
    // have audio to take from it.
    ZelAudioPlaybackStreamSetDejitter(stream, ZEL_FALSE);
    std::atomic<bool> run{true};
    std::thread decoder([&] {
        ZelAudioFrame frame;
        ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, 0.1f);
        for (int64_t i = 0; run.load(); ++i)
        {
            // One frame object is reused and only its time moves on, 20 ms a turn in nanoseconds:
            // i = 3 gives 60000000.
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, i * 20000000, 0);
            ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
            std::this_thread::yield();
        }
        ZelAudioFrameDestruct(&frame);
    });
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
        ASSERT_TRUE(WaitForPulls(5));
        // Stop follows at once, with no wait for the 40 ms tone, so it can meet a tone that is
        // still sounding.
        ZelAudioPlaybackDevicePlayTone(&device_, '1', 40);
        ZelAudioPlaybackDeviceStop(&device_);
    }
    // The decoder uses the stream and the locals by reference, so it has to end before they go.
    run.store(false);
    decoder.join();
    EXPECT_EQ(5u, ZelScriptedAudioPlatformGet().playbackStops);
}

void Ignore_(ZelAudioCapturer*, ZelAudioFrame*, void*)
{
}

/* A tone asked for just before the device goes: the output thread may be inside the generator when
   the destruction starts. */
TEST_F(ZelAudioDeviceThreadsTest, APlaybackDeviceDestroyedRightAfterATone)
{
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
        ASSERT_TRUE(WaitForPulls(2));
        ASSERT_TRUE(ZelAudioPlaybackDevicePlayTone(&device_, '1', 40));
        ASSERT_TRUE(ZelAudioPlaybackDevicePlayToneContinuously(&device_, '#'));
        ASSERT_TRUE(WaitForPulls(1));
        ASSERT_TRUE(ZelAudioPlaybackDevicePlayTone(&device_, '2', 40));
        // The device is destroyed while started and with tones pending, so the destruction itself
        // has to end the pulling. It is then built again in the same storage, for the next round
        // and for TearDown.
        ZelAudioPlaybackDeviceDestruct(&device_);
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device_, &description_, ZelAllocatorGetDefault()));
    }
}

TEST_F(ZelAudioDeviceThreadsTest, ACapturerDestroyedRightAfterATone)
{
    for (int i = 0; i < 5; ++i)
    {
        ZelAudioCapturer capturer;
        ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &description_, ZelAllocatorGetDefault()));
        ZelMediaFormat fl32;
        ZelMediaFormatConstructCStr(&fl32, "fl32");
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, Ignore_, nullptr));
        std::vector<int16_t> samples(960, 1000);
        ZelMediaFormat in16;
        ZelMediaFormatConstructCStr(&in16, "in16");
        ASSERT_TRUE(ZelAudioCapturerPlayToneContinuously(&capturer, '5'));
        // The blocks are stamped 10 ms apart, so the 20 of them span 200 ms while the continuous
        // tone is on.
        for (int64_t n = 0; n < 20; ++n)
            ZelAudioCapturerAddSamples(&capturer, samples.data(), 960, &in16, n * 10000000);
        ASSERT_TRUE(ZelAudioCapturerPlayTone(&capturer, '1', 40));
        ZelAudioCapturerDestruct(&capturer);
    }
}

TEST_F(ZelAudioDeviceThreadsTest, PlaybackRegistrationWhileBothThreadsRun)
{
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &description_, ZelAllocatorGetDefault()));
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, Ignore_, nullptr));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_));
    std::atomic<bool> run{true};
    std::thread microphone([&] {
        std::vector<int16_t> samples(960, 1000);
        ZelMediaFormat in16;
        ZelMediaFormatConstructCStr(&in16, "in16");
        for (int64_t i = 0; run.load(); ++i)
        {
            ZelAudioCapturerAddSamples(&capturer, samples.data(), 960, &in16, i * 10000000);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i)
    {
        // Each round changes the device's callback list while the output thread runs; the three
        // pulls give the new callbacks a chance to be called before they are removed.
        ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device_));
        ASSERT_TRUE(WaitForPulls(3));
        ASSERT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device_));
    }
    // Left registered, so that the stop and start below run with the capturer attached and its
    // destruction has something to remove.
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device_));
    ZelAudioPlaybackDeviceStop(&device_);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device_)) << "notifications under the device's lock";
    run.store(false);
    // The microphone thread feeds the capturer, so it is joined before the capturer is destroyed.
    microphone.join();
    ZelAudioCapturerDestruct(&capturer);
    EXPECT_EQ(0u, ZelVectorSize(&device_.sampleCallbacks)) << "a destroyed capturer left its callbacks behind";
}

}
}
