#include "devices/tests/ZelDevicesTestFiles.h"
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* What the frame callback saw; a test may hold the callback at a gate. */
struct Packets_
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ZelTime> timestamps;
    std::vector<std::vector<float>> samples;
    bool gateClosed = false;

    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return timestamps.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return timestamps.size();
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(mutex);
        gateClosed = false;
        changed.notify_all();
    }
};

void OnPacket_(ZelAudioCapturer*, ZelAudioFrame* frame, void* data)
{
    Packets_* p = static_cast<Packets_*>(data);
    std::unique_lock<std::mutex> hold(p->mutex);
    const float* s = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
    p->samples.emplace_back(s, s + ZelAudioFrameGetNumberOfSamples(frame));
    p->timestamps.push_back(ZelMediaFrameGetTimestamp(frame));
    p->changed.notify_all();
    p->changed.wait(hold, [&] { return !p->gateClosed; });
}

class ZelAudioCapturerTest : public ZelDevicesTest
{
protected:
    void SetUp() override
    {
        ZelDevicesTest::SetUp();
        ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer_, &description_, ZelAllocatorGetDefault()));
        ZelMediaFormatConstructCStr(&fl32_, "fl32");
    }
    void TearDown() override
    {
        ZelAudioCapturerDestruct(&capturer_);
        ZelDevicesTest::TearDown();
    }
    /* 10 ms of 48 kHz stereo at value, stamped at ms. */
    ZelBool Deliver(float value, int64_t ms)
    {
        std::vector<int16_t> samples(960, (int16_t)(value * 32767));
        ZelMediaFormat in16;
        ZelMediaFormatConstructCStr(&in16, "in16");
        return ZelAudioCapturerAddSamples(&capturer_, samples.data(), 960, &in16, ms * 1000000);
    }
    /* Packets processed on the delivering thread, for tests of their content and order. */
    void ProcessOnTheDeliveringThread()
    {
        capturer_.platformVoiceProcessingAvailable = 1;
        ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingMode(&capturer_, 1));
    }
    ZelAudioCapturer capturer_;
    ZelMediaFormat fl32_;
    Packets_ packets_;
};

TEST_F(ZelAudioCapturerTest, StartRefusesBadParametersAndFormats)
{
    ZelDevicesLogCapture log;
    EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, 0, 1, &fl32_, 30, OnPacket_, &packets_));
    EXPECT_EQ(1u, log.Count("Input parameter for \"sampling rate\" has invalid value 0."));
    EXPECT_EQ(1u, log.Count("should be an integer multiple of 20ms.\" has invalid value 30."));
    ZelMediaFormat i420;
    ZelMediaFormatConstructCStr(&i420, "I420");
    EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, 32000, 1, &i420, 20, OnPacket_, &packets_));
    EXPECT_EQ(1u, log.Count("Invalid format: I420 for audio capturer: Speakers"));
    ZelScriptedAudioPlatformGet().captureStartFails = true;
    EXPECT_FALSE(ZelAudioCapturerStart(&capturer_, 32000, 1, &fl32_, 20, OnPacket_, &packets_));
    ZelScriptedAudioPlatformGet().captureStartFails = false;
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer_)) << "every refusal releases the guard";
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    EXPECT_TRUE(ZelAudioCapturerStart(&capturer_, 16000, 1, &in16, 40, OnPacket_, &packets_));
    EXPECT_TRUE(ZelAudioCapturerStart(&capturer_, 8000, 2, &fl32_, 20, OnPacket_, &packets_)) << "already started";
    EXPECT_EQ(16000u, ZelAudioCapturerGetSampleRate(&capturer_));
    EXPECT_FALSE(ZelAudioCapturerSetSignalType(&capturer_, 1)) << "running";
    ZelAudioCapturerStop(&capturer_);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer_));
}

TEST_F(ZelAudioCapturerTest, ProcessingRateFollowsTheSignalType)
{
    const struct
    {
        uint32_t signalType;
        uint32_t deviceRate;
        uint32_t processingRate;
    } cases[] = {{1, 44100, 48000}, {0, 44100, 32000}, {1, 22050, 24000}, {1, 16000, 16000}};
    for (const auto& c : cases)
    {
        ZelScriptedAudioPlatformGet().captureRate = c.deviceRate;
        ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, c.signalType));
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &fl32_, 20, OnPacket_, &packets_));
        EXPECT_EQ(c.processingRate, capturer_.processingRate) << c.signalType << " " << c.deviceRate;
        ZelAudioCapturerStop(&capturer_);
    }
}

TEST_F(ZelAudioCapturerTest, VoiceProcessingSwitchesAreChecked)
{
    const struct
    {
        uint64_t mask;
        bool accepted;
    } cases[] = {{7, true}, {2, false}, {8, false}, {3, true}, {0, true}};
    for (const auto& c : cases)
    {
        const uint64_t before = ZelAudioCapturerGetVoiceProcessingComponents(&capturer_);
        EXPECT_EQ(c.accepted, (bool)ZelAudioCapturerSetVoiceProcessingComponents(&capturer_, c.mask)) << c.mask;
        EXPECT_EQ(c.accepted ? c.mask : before, ZelAudioCapturerGetVoiceProcessingComponents(&capturer_));
    }
    ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingComponents(&capturer_, 3));
    EXPECT_FALSE(ZelAudioCapturerSetVoiceProcessingMode(&capturer_, 1)) << "no platform voice processing";
    EXPECT_FALSE(ZelAudioCapturerSetVoiceProcessingMode(&capturer_, 2));
    EXPECT_TRUE(ZelAudioCapturerSetVoiceProcessingMode(&capturer_, 0));
    EXPECT_EQ(1u, ZelAudioCapturerGetVoiceProcessingComponents(&capturer_)) << "mode 0 clears the special bit";
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, 1));
    EXPECT_EQ(0u, ZelAudioCapturerGetVoiceProcessingComponents(&capturer_));
    EXPECT_FALSE(ZelAudioCapturerSetVoiceProcessingComponents(&capturer_, 1)) << "the device type is other";
}

TEST_F(ZelAudioCapturerTest, TwoTenMillisecondDeliveriesMakeOnePacketStampedTwentyMillisecondsApart)
{
    ProcessOnTheDeliveringThread();
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, 1));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 48000, 1, &fl32_, 20, OnPacket_, &packets_));
    std::vector<size_t> after;
    for (int i = 0; i < 12; ++i)
    {
        ASSERT_TRUE(Deliver(0.25f, 1000 + 10 * i));
        after.push_back(packets_.Count());
    }
    EXPECT_EQ((std::vector<size_t>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6}), after);
    for (size_t i = 1; i < packets_.timestamps.size(); ++i)
        EXPECT_EQ(20000000, packets_.timestamps[i] - packets_.timestamps[i - 1]) << i;
    EXPECT_NEAR(1000000000, packets_.timestamps[0], 1000000) << "the first sample's capture time";
    /* 481 samples held at the second delivery, at a whole 20833 ns each: the nanoseconds per
       sample are divided out first. */
    EXPECT_EQ(1010000000 - 481 * 20833, packets_.timestamps[0]);
    EXPECT_NEAR(0.25f, packets_.samples[0][100], 1e-3) << "the chain is bypassed for signal type 1";
}

TEST_F(ZelAudioCapturerTest, AToneReplacesTheSignalForItsDuration)
{
    ProcessOnTheDeliveringThread();
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, 1));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 48000, 1, &fl32_, 20, OnPacket_, &packets_));
    ASSERT_TRUE(ZelAudioCapturerPlayTone(&capturer_, '5', 100));
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(Deliver(0.25f, 10 * i));
    ASSERT_EQ(7u, packets_.Count());
    std::vector<bool> tone;
    for (const std::vector<float>& packet : packets_.samples)
    {
        size_t signal = 0;
        for (float s : packet)
            signal += std::fabs(s - 0.25f) < 1e-3f;
        tone.push_back(signal < packet.size() / 2);
    }
    EXPECT_EQ((std::vector<bool>{true, true, true, true, true, false, false}), tone);
}

TEST_F(ZelAudioCapturerTest, MutedCapturerDeliversNothingUntilUnmuted)
{
    ProcessOnTheDeliveringThread();
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, 1));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 48000, 1, &fl32_, 20, OnPacket_, &packets_));
    ZelAudioCapturerMute(&capturer_);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Deliver(0.25f, 10 * i));
    EXPECT_EQ(0u, packets_.Count());
    ZelAudioCapturerUnmute(&capturer_);
    ASSERT_TRUE(Deliver(0.25f, 40));
    ASSERT_TRUE(Deliver(0.25f, 50));
    EXPECT_EQ(1u, packets_.Count());
}

TEST_F(ZelAudioCapturerTest, AFullRingDropsTheNewestPacketsAndReportsTheLoss)
{
    ZelDevicesLogCapture log;
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer_, 1));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 48000, 1, &fl32_, 20, OnPacket_, &packets_));
    packets_.gateClosed = true;
    ASSERT_TRUE(Deliver(0.1f, 0));
    ASSERT_TRUE(Deliver(0.1f, 10));
    ASSERT_TRUE(packets_.WaitFor(1)) << "the thread holds the first packet at the gate";
    log.Clear();
    /* The 10 s ring of 500 slots holds 499 packets (one slot stays free); 511 more are dropped. */
    for (int i = 0; i < 2 * 1010; ++i)
        ASSERT_TRUE(Deliver(0.1f, 20 + 10 * i));
    EXPECT_EQ(1u, log.Count("ring buffer is full dropped the last 10000ms of captured audio."));
    packets_.Open();
    ASSERT_TRUE(packets_.WaitFor(500));
    ASSERT_TRUE(Deliver(0.1f, 30000));
    ASSERT_TRUE(Deliver(0.1f, 30010));
    EXPECT_EQ(1u, log.Count("ring buffer was full, dropped the last 220ms of captured audio."));
    ASSERT_TRUE(packets_.WaitFor(501));
}

void Count_(ZelAudioCapturer*, ZelAudioFrame*, void* data)
{
    ++*static_cast<uint32_t*>(data);
}

/* As for the pulls, named frame properties copy their names (Zel/Os): what matters is that a
   packet costs the same every time. */
TEST_F(ZelAudioCapturerTest, ASteadyPacketAllocatesTheSameEveryTime)
{
    ZelDevicesCountingAllocator counter;
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &description_, &counter.allocator));
    capturer.platformVoiceProcessingAvailable = 1;
    ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingMode(&capturer, 1));
    uint32_t packets = 0;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 16000, 1, &fl32_, 20, Count_, &packets));
    std::vector<int16_t> samples(960, 1000);
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    std::vector<uint64_t> perPacket;
    for (int i = 0; i < 40; ++i)
    {
        const uint64_t before = counter.allocations.load();
        ASSERT_TRUE(ZelAudioCapturerAddSamples(&capturer, samples.data(), 960, &in16, i * 20000000));
        ASSERT_TRUE(ZelAudioCapturerAddSamples(&capturer, samples.data(), 960, &in16, i * 20000000 + 10000000));
        if (i >= 20)
            perPacket.push_back(counter.allocations.load() - before);
    }
    EXPECT_EQ(40u, packets);
    for (uint64_t n : perPacket)
        EXPECT_EQ(perPacket[0], n);
    ZelAudioCapturerDestruct(&capturer);
}

void IgnorePlayback_(ZelAudioPlaybackDevice*, ZelAudioFrame*, void*)
{
}

TEST_F(ZelAudioCapturerTest, OnePlaybackDeviceIsTheEchoReference)
{
    ZelAudioDeviceDescription other;
    ASSERT_NE(nullptr, ZelAudioDeviceDescriptionConstruct(&other, "Headset", "Maker", "id-2", 0, ZelAllocatorGetDefault()));
    ZelAudioPlaybackDevice speakers;
    ZelAudioPlaybackDevice headset;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&speakers, &description_, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&headset, &other, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, nullptr));
    EXPECT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &speakers));
    EXPECT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &speakers)) << "the same again";
    EXPECT_EQ(1u, ZelVectorSize(&speakers.sampleCallbacks)) << "registered once";
    EXPECT_FALSE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &headset));
    EXPECT_EQ(0u, ZelVectorSize(&headset.sampleCallbacks)) << "a refused device keeps no callbacks";
    EXPECT_FALSE(ZelAudioCapturerNotifyPlaybackDeviceStart(&capturer_, &headset));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &fl32_, 20, OnPacket_, &packets_));
    ZelAudioFrame frame;
    ZelDevicesTestMakeFrame(&frame, "fl32", 48000, 2, 20, 0.1f);
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 0, 1000000000);
    EXPECT_FALSE(ZelAudioCapturerProcessPlaybackAudio(&capturer_, &headset, &frame));
    EXPECT_TRUE(ZelAudioCapturerProcessPlaybackAudio(&capturer_, &speakers, &frame));
    ZelAudioFrameDestruct(&frame);
    /* The device's start and stop reach the capturer through its event callback. */
    ASSERT_TRUE(ZelAudioPlaybackDeviceRegisterCallbacks(&speakers, IgnorePlayback_, nullptr, &packets_));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&speakers));
    std::vector<float> out(1920);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(&speakers, out.data(), 1920));
    ZelAudioPlaybackDeviceStop(&speakers);
    EXPECT_FALSE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &headset));
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &speakers));
    EXPECT_EQ(1u, ZelVectorSize(&speakers.sampleCallbacks)) << "only the test's own triple is left";
    EXPECT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer_, &headset));
    ZelAudioCapturerStop(&capturer_);
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer_, &headset));
    ZelAudioPlaybackDeviceDestruct(&headset);
    ZelAudioPlaybackDeviceDestruct(&speakers);
    ZelAudioDeviceDescriptionDestruct(&other);
}

TEST_F(ZelAudioCapturerTest, DebugRecordingsFollowTheRequestAcrossStarts)
{
    char pattern[] = "/tmp/zeldevices-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    /* The recordings write into the working folder. */
    ASSERT_EQ(0, chdir(dir.c_str()));
    EXPECT_TRUE(ZelAudioCapturerEnableAudioDebug(&capturer_, ""));
    EXPECT_TRUE(ZelAudioCapturerIsAudioDebugEnabled(&capturer_)) << "requested";
    ProcessOnTheDeliveringThread();
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, 32000, 1, &fl32_, 20, OnPacket_, &packets_));
    EXPECT_TRUE(ZelAudioCapturerIsAudioDebugEnabled(&capturer_));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Deliver(0.25f, 10 * i));
    ZelAudioCapturerStop(&capturer_);
    ASSERT_EQ(0, chdir(cwd));
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        std::string name = entry.path().filename().string();
        const size_t at = name.find('_', strlen("QUILO_audio_"));
        ASSERT_EQ(0u, name.rfind("QUILO_audio_", 0)) << name;
        /* The recordings' identifier is "YYMMDD_hhmmss": two parts. */
        files[name.substr(name.find('_', at + 1) + 1)] = entry.file_size();
    }
    for (const char* wav : {"capture_0_device.wav", "capture_1_input.wav", "capture_2_aec.wav", "capture_3_agc.wav",
                            "capture_4_tone.wav"})
        EXPECT_EQ(1u, files.count(wav)) << wav;
    EXPECT_EQ(0u, files.count("playback_0_input.wav"));
    EXPECT_EQ(10u * 24, files["device_input_info.dat"]);
    EXPECT_EQ(5u * 32, files["sync_info.dat"]);
    std::string info;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().string().find("_device_info.dat") != std::string::npos &&
            entry.path().string().find("input") == std::string::npos)
            info = entry.path().string();
    const std::vector<std::string> texts = ZelDevicesTestReadTexts(info);
    ASSERT_EQ(5u, texts.size());
    EXPECT_EQ("Speakers", texts[0]);
    EXPECT_EQ("", texts[1]) << "no playback device";
    EXPECT_EQ(3, std::count(texts[2].begin(), texts[2].end(), '.'));
    EXPECT_FALSE(texts[3].empty());
    std::filesystem::remove_all(dir);
}

}
}
