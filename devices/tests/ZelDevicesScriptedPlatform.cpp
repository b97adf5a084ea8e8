/*
 * Answers the platform hooks of audio playback and capture from one process-wide script, so tests
 * of those devices need no sound hardware. A test fills in the script, the start hooks copy its
 * rates, channels and capture format into the device, and the stop hooks count their calls back
 * into it. ZelDevicesTest::SetUp resets the script before each test and starts the modules that
 * TearDown stops in reverse order. The rest helps tests observe and feed the devices: a log
 * listener that gathers messages, a frame builder and a counting allocator.
 */
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "devices/ZelAudioDeviceManagers.h"
#include "devices/ZelVideoFileCapturer.h"
#include "devices/ZelVideoCapturer.h"

#include <string.h>

/* The platform operations the unit tests bind in place of a sound server: whatever pushes or
   pulls samples is the test itself, on its own thread, unless it asks for a pulling thread. */

namespace
{
namespace QUILO_UNITY_ID
{
// One record serves all devices. After a Start_ with pullThread set, a Stop_ has to come before
// the next such Start_, because assigning to a std::thread that is still joinable ends the
// process.
struct PullThread_
{
    std::thread thread;
    std::atomic<bool> run{false};
};
PullThread_ gPull_;
// Only the address is used: a non-null platform pointer marks a device as constructed, and
// ZelAudioPlaybackDeviceIsValid_ tests just that.
int gPlatformRecord_;
}
}
using namespace QUILO_UNITY_ID;

ZelScriptedAudioPlatform& ZelScriptedAudioPlatformGet()
{
    static ZelScriptedAudioPlatform platform;
    return platform;
}

ZelBool ZelAudioPlaybackDevicePlatformInitialize_(void)
{
    return ZEL_TRUE;
}

ZelAudioPlaybackDevice* ZelAudioPlaybackDeviceConstruct_(ZelAudioPlaybackDevice* device)
{
    device->platform = &gPlatformRecord_;
    return device;
}

void ZelAudioPlaybackDeviceDestruct_(ZelAudioPlaybackDevice* device)
{
    device->platform = NULL;
}

ZelBool ZelAudioPlaybackDeviceIsValid_(ZelAudioPlaybackDevice* device)
{
    return device->platform != NULL;
}

ZelBool ZelAudioPlaybackDeviceShowControlPanel_(ZelAudioPlaybackDevice*)
{
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceStart_(ZelAudioPlaybackDevice* device)
{
    ZelScriptedAudioPlatform& p = ZelScriptedAudioPlatformGet();
    // A scripted failure returns before the device's fields are touched or a thread is started.
    if (p.playbackStartFails)
        return ZEL_FALSE;
    device->samplingRate = p.playbackRate;
    device->numberOfChannels = p.playbackChannels;
    if (p.pullThread)
    {
        // Raised before the thread exists; otherwise the loop could read false and end without a
        // single pull.
        gPull_.run.store(true);
        gPull_.thread = std::thread([device]() {
            // One 20 ms period: 48000 Hz with 2 channels gives 48000 / 50 * 2 = 1920 floats.
            // Dividing first keeps the buffer at whole frames for any rate.
            std::vector<float> period(device->samplingRate / 50 * device->numberOfChannels);
            while (gPull_.run.load())
            {
                ZelAudioPlaybackDeviceGetSamples(device, period.data(), (uint32_t)period.size());
                // Counted after the samples came back, so a test that reads n knows that n pulls
                // are complete.
                ZelScriptedAudioPlatformGet().pulls.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    return ZEL_TRUE;
}

void ZelAudioPlaybackDeviceStop_(ZelAudioPlaybackDevice*)
{
    ZelScriptedAudioPlatformGet().playbackStops++;
    // Not joinable when no thread was started or an earlier Stop_ joined it, so a repeated Stop_
    // only raises the count. The join ensures that no pull still uses the device once this
    // returns.
    if (gPull_.thread.joinable())
    {
        gPull_.run.store(false);
        gPull_.thread.join();
    }
}

ZelBool ZelAudioPlaybackDeviceSetMasterVolume_(ZelAudioPlaybackDevice*, uint32_t percent)
{
    ZelScriptedAudioPlatformGet().masterVolume = percent;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceGetMasterVolume_(ZelAudioPlaybackDevice*, uint32_t* percent)
{
    *percent = ZelScriptedAudioPlatformGet().masterVolume;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceSetMode_(ZelAudioPlaybackDevice*, uint32_t)
{
    return ZEL_FALSE;
}

ZelBool ZelAudioCapturerPlatformInitialize_(void)
{
    return ZEL_TRUE;
}

void ZelAudioCapturerPlatformUninitialize_(void)
{
}

ZelAudioCapturer* ZelAudioCapturerConstruct_(ZelAudioCapturer* capturer)
{
    capturer->platform = &gPlatformRecord_;
    return capturer;
}

void ZelAudioCapturerDestruct_(ZelAudioCapturer* capturer)
{
    capturer->platform = NULL;
}

ZelBool ZelAudioCapturerStart_(ZelAudioCapturer* capturer)
{
    ZelScriptedAudioPlatform& p = ZelScriptedAudioPlatformGet();
    if (p.captureStartFails)
        return ZEL_FALSE;
    capturer->deviceRate = p.captureRate;
    capturer->deviceChannels = p.captureChannels;
    ZelMediaFormatConstructCStr(&capturer->deviceFormat, p.captureFormat);
    return ZEL_TRUE;
}

void ZelAudioCapturerStop_(ZelAudioCapturer*)
{
    ZelScriptedAudioPlatformGet().captureStops++;
}

ZelBool ZelAudioCapturerCanGetMasterVolume_(ZelAudioCapturer*, ZelBool* can)
{
    *can = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerCanSetMasterVolume_(ZelAudioCapturer*, ZelBool* can)
{
    *can = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerSetMasterVolume_(ZelAudioCapturer*, uint32_t percent)
{
    // Playback and capture share this one value, so setting it here also changes what the playback
    // getter answers.
    ZelScriptedAudioPlatformGet().masterVolume = percent;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerGetMasterVolume_(ZelAudioCapturer*, uint32_t* percent)
{
    *percent = ZelScriptedAudioPlatformGet().masterVolume;
    return ZEL_TRUE;
}

ZelDevicesLogCapture::ZelDevicesLogCapture()
{
    ZelLogListenerConstruct(&listener_, Callback_, this, ZelAllocatorGetDefault());
    // The category numbers are copied as they are at construction. A negative one is skipped
    // below, and its messages do not reach this object.
    const int categories[] = {gZelAudioPlaybackStreamLogCategory,  gZelAudioPlaybackDeviceLogCategory,
                              gZelAudioCapturerLogCategory,        gZelLogAudioFileCapturerLogCategory,
                              gZelVideoFileCapturerLogCategory,    gZelVideoCapturerLogCategory,
                              gZelAudioCapturerManagerLogCategory, gZelAudioPlaybackManagerLogCategory};
    for (int category : categories)
        if (category >= 0)
            ZelLogListenerSetLevelsForCategory(&listener_, 0xF, category);
    ZelLogAddListener(&listener_);
}

ZelDevicesLogCapture::~ZelDevicesLogCapture()
{
    // Taken off the log first, so that no record goes to a listener that is already destructed.
    ZelLogRemoveListener(&listener_);
    ZelLogListenerDestruct(&listener_);
}

// Being static, it finds its object through userData, which the constructor set to this. The lock
// lets other threads log while the test counts or clears.
void ZelDevicesLogCapture::Callback_(ZelLogListener* listener, const ZelLogRecord* record)
{
    ZelDevicesLogCapture* self = static_cast<ZelDevicesLogCapture*>(listener->userData);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->lines_.push_back(record->message);
    if (getenv("ZEL_DEVICES_TEST_LOG") != NULL)
        fprintf(stderr, "%s\n", record->message);
}

// Counts lines, not matches: a line that contains part twice adds one.
size_t ZelDevicesLogCapture::Count(const char* part)
{
    std::lock_guard<std::mutex> hold(mutex_);
    size_t n = 0;
    for (const std::string& line : lines_)
        n += line.find(part) != std::string::npos;
    return n;
}

void ZelDevicesLogCapture::Clear()
{
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
}

void ZelDevicesTest::SetUp()
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    ASSERT_TRUE(ZelAudioCapturerInitialize());
    ASSERT_TRUE(ZelAudioFileCapturerInitialize());
    ZelScriptedAudioPlatform& p = ZelScriptedAudioPlatformGet();
    // The script holds an atomic and cannot be assigned, so it is destroyed and built again in the
    // same storage. Every field returns to its default and references taken earlier stay usable.
    // No pulling thread may run at this point, since it counts into this object.
    p.~ZelScriptedAudioPlatform();
    new (&p) ZelScriptedAudioPlatform();
    ASSERT_NE(nullptr, ZelAudioDeviceDescriptionConstruct(&description_, "Speakers", "Maker", "id-1", 0,
                                                          ZelAllocatorGetDefault()));
}

void ZelDevicesTest::TearDown()
{
    ZelAudioDeviceDescriptionDestruct(&description_);
    ZelAudioFileCapturerUninitialize();
    ZelAudioCapturerUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioUninitialize();
}

void ZelDevicesTestMakeFrame(ZelAudioFrame* frame, const char* format, uint32_t rate, uint32_t channels, uint32_t ms,
                             float value)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructCStr(&f, format);
    // Whole frames times channels: 44100 Hz, 10 ms and 2 channels give 441 * 2 = 882 samples.
    const uint32_t samples = rate * ms / 1000 * channels;
    std::vector<float> floats(samples, value);
    // The value is in the format's own units: 0.5 stays 0.5 in a float frame but is cut to 0 here.
    std::vector<int16_t> shorts(samples, (int16_t)value);
    // Four bytes per sample selects the floats and any other size the 16-bit buffer, so the format
    // must have samples of 2 or 4 bytes.
    const bool isFloat = ZelAudioFormatGetBytesPerSample(&f) == 4;
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(nullptr, ZelAudioFrameConstruct(frame, &f, isFloat ? (const void*)floats.data() : (const void*)shorts.data(),
                                              samples * ZelAudioFormatGetBytesPerSample(&f), samples, rate, channels,
                                              nullptr, ZelAllocatorGetDefault()));
}

ZelDevicesCountingAllocator::ZelDevicesCountingAllocator()
{
    // userData points back at this object, which therefore has to outlive whatever allocates
    // through it.
    ZelAllocatorConstruct(
        &allocator,
        [](ZelAllocator* a, size_t bytes) -> void* {
            // Counted before the default allocator is asked, so a request that fails counts too.
            // Deallocations do not lower the number.
            static_cast<ZelDevicesCountingAllocator*>(a->userData)->allocations.fetch_add(1);
            ZelAllocator* base = ZelAllocatorGetDefault();
            return base->allocate(base, bytes);
        },
        [](ZelAllocator*, void* pointer, size_t bytes) {
            ZelAllocator* base = ZelAllocatorGetDefault();
            base->deallocate(base, pointer, bytes);
        },
        ZelAllocatorGetDefault()->maxAllocationSize, this);
}
