#include "devices/Platform/ZelAudioPulse.h"
#include "devices/ZelAudioPlaybackDevice.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>
#include <spawn.h>
#include <string.h>

extern char** environ;

static std::atomic<int> gZelAudioPlaybackDeviceCoreAudioLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioPlaybackDeviceCoreAudioLogCategory, __VA_ARGS__)

/* The output side of one playback device: a float stream on its sink, fed by the output thread. */
typedef struct ZelAudioPlaybackDevicePulse_
{
    ZelAudioDeviceManagerCoreAudio* manager;
    pa_stream* stream;
    std::atomic<bool> shutdown;
    bool threadStarted;
    ZelAllocator* allocator;
} ZelAudioPlaybackDevicePulse_;

static ZelAudioPlaybackDevicePulse_* Pulse_(ZelAudioPlaybackDevice* device)
{
    return static_cast<ZelAudioPlaybackDevicePulse_*>(device->platform);
}

static const char* Name_(const ZelAudioPlaybackDevice* device)
{
    return ZelStringCStr(&device->name);
}

ZelBool ZelAudioPlaybackDevicePlatformInitialize_(void)
{
    if (gZelAudioPlaybackDeviceCoreAudioLogCategory < 0)
        gZelAudioPlaybackDeviceCoreAudioLogCategory =
            ZelLogRegisterCategory("ZelAudioPlaybackDeviceCoreAudio", "Audio playback device for CoreAudio");
    return gZelAudioPlaybackDeviceCoreAudioLogCategory >= 0;
}

ZelAudioPlaybackDevice* ZelAudioPlaybackDeviceConstruct_(ZelAudioPlaybackDevice* device)
{
    ZelAudioDeviceManagerCoreAudio* manager = ZelAudioDeviceManagerCoreAudioConstruct_();
    if (manager == NULL)
        return NULL;
    ZelAudioPulseEndpoint* endpoint =
        ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&device->id), ZEL_TRUE, device->allocator);
    if (endpoint == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get device from id %s", ZelStringCStr(&device->id));
        ZelAudioDeviceManagerCoreAudioDestruct_();
        return NULL;
    }
    ZelAudioPulseEndpointDestruct(endpoint, device->allocator);
    ZelAudioPlaybackDevicePulse_* pulse = ZelAllocatorNew_<ZelAudioPlaybackDevicePulse_>(device->allocator);
    if (pulse == NULL)
    {
        ZelAudioDeviceManagerCoreAudioDestruct_();
        return NULL;
    }
    new (pulse) ZelAudioPlaybackDevicePulse_();
    pulse->manager = manager;
    pulse->allocator = device->allocator;
    device->platform = pulse;
    return device;
}

void ZelAudioPlaybackDeviceDestruct_(ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDevicePulse_* pulse = Pulse_(device);
    if (pulse == NULL)
        return;
    pulse->~ZelAudioPlaybackDevicePulse_();
    ZelAllocatorDeallocate(device->allocator, pulse, sizeof(*pulse));
    device->platform = NULL;
    ZelAudioDeviceManagerCoreAudioDestruct_();
}

ZelBool ZelAudioPlaybackDeviceIsValid_(ZelAudioPlaybackDevice* device)
{
    return device->platform != NULL;
}

ZelBool ZelAudioPlaybackDeviceShowControlPanel_(ZelAudioPlaybackDevice* device)
{
    (void)device;
    char program[] = "pavucontrol";
    char* argv[] = {program, NULL};
    pid_t pid;
    /* The settings window lives on by itself; whether it opened is not the caller's concern. */
    if (posix_spawnp(&pid, program, NULL, NULL, argv, environ) != 0)
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to start the sound settings (%s).", program);
    return ZEL_TRUE;
}

static void StreamSignal_(pa_stream*, size_t, void* data)
{
    pa_threaded_mainloop_signal(static_cast<ZelAudioPlaybackDevicePulse_*>(data)->manager->mainloop, 0);
}

static void StreamState_(pa_stream*, void* data)
{
    pa_threaded_mainloop_signal(static_cast<ZelAudioPlaybackDevicePulse_*>(data)->manager->mainloop, 0);
}

static uint32_t ZelAudioPlaybackDeviceLoop(ZelThread* thread, void* data)
{
    (void)thread;
    ZelAudioPlaybackDevice* device = static_cast<ZelAudioPlaybackDevice*>(data);
    ZelAudioPlaybackDevicePulse_* pulse = Pulse_(device);
    pa_threaded_mainloop* mainloop = pulse->manager->mainloop;
    const uint32_t framesPerPeriod = device->packetInterval * device->samplingRate / 1000;
    const uint32_t samplesPerPeriod = framesPerPeriod * device->numberOfChannels;
    const size_t bytesPerPeriod = samplesPerPeriod * sizeof(float);
    while (ZelAudioPlaybackDeviceIsBusy(device) && !pulse->shutdown.load())
        ZelThreadSleep(1000000);
    device->measuredRate.store(device->samplingRate);
    float* period = static_cast<float*>(ZelAllocatorAllocate(pulse->allocator, bytesPerPeriod));
    if (period == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to allocate buffer");
        return 1;
    }
    pa_threaded_mainloop_lock(mainloop);
    while (!pulse->shutdown.load())
    {
        if (pa_stream_get_state(pulse->stream) != PA_STREAM_READY ||
            pa_stream_writable_size(pulse->stream) < bytesPerPeriod)
        {
            pa_threaded_mainloop_wait(mainloop);
            continue;
        }
        /* The device lock is taken inside: never under the main loop's. */
        pa_threaded_mainloop_unlock(mainloop);
        const ZelBool pulled = ZelAudioPlaybackDeviceGetSamples(device, period, samplesPerPeriod);
        pa_threaded_mainloop_lock(mainloop);
        if (!pulled)
            memset(period, 0, bytesPerPeriod);
        if (!pulse->shutdown.load() &&
            pa_stream_write(pulse->stream, period, bytesPerPeriod, NULL, 0, PA_SEEK_RELATIVE) < 0)
            LOG_(ZEL_LOGLEVEL_WARNING, "Failed to get buffer from core audio, error %s for %s",
                 pa_strerror(pa_context_errno(pulse->manager->context)), Name_(device));
    }
    pa_threaded_mainloop_unlock(mainloop);
    ZelAllocatorDeallocate(pulse->allocator, period, bytesPerPeriod);
    return 0;
}

static ZelBool ZelAudioPlaybackDeviceCoreAudioStart_(ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDevicePulse_* pulse = Pulse_(device);
    ZelAudioPulseEndpoint* endpoint =
        ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&device->id), ZEL_TRUE, device->allocator);
    if (endpoint == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get device from id %s, error: %s", ZelStringCStr(&device->id),
             "no such sink");
        return ZEL_FALSE;
    }
    pa_sample_spec spec = endpoint->spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    pa_channel_map map = endpoint->map;
    ZelAudioPulseEndpointDestruct(endpoint, device->allocator);
    pa_threaded_mainloop* mainloop = pulse->manager->mainloop;
    pa_threaded_mainloop_lock(mainloop);
    pulse->stream = pa_stream_new(pulse->manager->context, Name_(device), &spec, &map);
    ZelBool ok = pulse->stream != NULL;
    if (ok)
    {
        pa_stream_set_write_callback(pulse->stream, StreamSignal_, pulse);
        pa_stream_set_state_callback(pulse->stream, StreamState_, pulse);
        const uint32_t periodBytes = (uint32_t)pa_usec_to_bytes(20000, &spec);
        pa_buffer_attr attr;
        attr.maxlength = (uint32_t)-1;
        attr.tlength = 2 * periodBytes;
        attr.prebuf = (uint32_t)-1;
        attr.minreq = periodBytes;
        attr.fragsize = (uint32_t)-1;
        ok = pa_stream_connect_playback(pulse->stream, ZelStringCStr(&device->id), &attr, PA_STREAM_ADJUST_LATENCY,
                                        NULL, NULL) >= 0;
        ok = ok && ZelAudioPulseWaitReady_(pulse->manager, pulse->stream);
    }
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to initialize %s, error: %s", Name_(device),
             pa_strerror(pa_context_errno(pulse->manager->context)));
    pa_threaded_mainloop_unlock(mainloop);
    if (!ok)
    {
        ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
        return ZEL_FALSE;
    }
    device->samplingRate = spec.rate;
    device->numberOfChannels = spec.channels;
    return ZEL_TRUE;
}

ZelBool ZelAudioPlaybackDeviceStart_(ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDevicePulse_* pulse = Pulse_(device);
    if (pulse == NULL)
        return ZEL_FALSE;
    if (!ZelAudioPlaybackDeviceCoreAudioStart_(device))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Core Audio PlaybackDevice construction failed for %s", Name_(device));
        return ZEL_FALSE;
    }
    pulse->shutdown.store(false);
    if (ZelThreadConstruct(&device->platformThread, "ZelAudioPlaybackDevice", ZelThreadGetMaxPriority(), 0,
                           ZelAudioPlaybackDeviceLoop, device) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct thread for audio playback device %s", Name_(device));
        ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&device->platformThread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start new thread for audio playback device %s", Name_(device));
        ZelThreadDestruct(&device->platformThread);
        ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
        return ZEL_FALSE;
    }
    pulse->threadStarted = true;
    LOG_(ZEL_LOGLEVEL_INFO, "Audio playback device '%s' has been started", Name_(device));
    return ZEL_TRUE;
}

void ZelAudioPlaybackDeviceStop_(ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDevicePulse_* pulse = Pulse_(device);
    if (pulse == NULL || !pulse->threadStarted)
        return;
    ZelAudioPulseStopThread_(pulse->manager, &pulse->shutdown, &device->platformThread);
    pulse->threadStarted = false;
    ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
    LOG_(ZEL_LOGLEVEL_INFO, "Audio playback device '%s' has been stopped", Name_(device));
}

ZelBool ZelAudioPlaybackDeviceSetMasterVolume_(ZelAudioPlaybackDevice* device, uint32_t percent)
{
    return ZelAudioPulseSetVolume(ZelStringCStr(&device->id), ZEL_TRUE, percent);
}

ZelBool ZelAudioPlaybackDeviceGetMasterVolume_(ZelAudioPlaybackDevice* device, uint32_t* percent)
{
    return ZelAudioPulseGetVolume(ZelStringCStr(&device->id), ZEL_TRUE, percent);
}

ZelBool ZelAudioPlaybackDeviceSetMode_(ZelAudioPlaybackDevice* device, uint32_t mode)
{
    (void)device;
    (void)mode;
    return ZEL_FALSE;
}
