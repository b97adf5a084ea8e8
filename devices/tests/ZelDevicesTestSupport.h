#ifndef DEVICES_TESTS_ZELDEVICESTESTSUPPORT_H
#define DEVICES_TESTS_ZELDEVICESTESTSUPPORT_H

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "devices/ZelAudioCapturer.h"
#include "devices/ZelAudioFileCapturer.h"
#include "devices/ZelAudioPlaybackDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* What the scripted platform answers; a test sets it before the operation it scripts. */
struct ZelScriptedAudioPlatform
{
    uint32_t playbackRate = 48000;
    uint32_t playbackChannels = 2;
    bool playbackStartFails = false;
    bool pullThread = false; /* a thread of the platform pulls 20 ms periods until Stop_ */
    uint32_t masterVolume = 100;
    uint32_t captureRate = 48000;
    uint32_t captureChannels = 2;
    const char* captureFormat = "in16";
    bool captureStartFails = false;
    uint32_t playbackStops = 0;
    uint32_t captureStops = 0;
    std::atomic<uint64_t> pulls{0};
};

ZelScriptedAudioPlatform& ZelScriptedAudioPlatformGet();

/* Log lines of the device categories, for tests of the messages. */
class ZelDevicesLogCapture
{
public:
    ZelDevicesLogCapture();
    ~ZelDevicesLogCapture();
    size_t Count(const char* part);
    void Clear();

private:
    static void Callback_(ZelLogListener* listener, const ZelLogRecord* record);
    ZelLogListener listener_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

/* Starts the modules a test needs and resets the script. */
class ZelDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    ZelAudioDeviceDescription description_;
};

/* Counts what passes through it to the default allocator. */
struct ZelDevicesCountingAllocator
{
    ZelAllocator allocator;
    std::atomic<uint64_t> allocations{0};
    ZelDevicesCountingAllocator();
};

/* A frame of ms milliseconds with every sample at value. */
void ZelDevicesTestMakeFrame(ZelAudioFrame* frame, const char* format, uint32_t rate, uint32_t channels, uint32_t ms,
                             float value);

#endif
