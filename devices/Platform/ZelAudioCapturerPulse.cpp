#include "devices/Platform/ZelAudioPulse.h"
#include "devices/ZelAudioCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <atomic>
#include <string.h>

static std::atomic<int> gZelAudioCapturerCoreAudioLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioCapturerCoreAudioLogCategory, __VA_ARGS__)

static const ZelTime kSecond_ = 1000000000;
static const uint32_t kScratchSamples_ = 16000;

/* The input side of one capturer: a record stream on its source, read by the capture thread. */
typedef struct ZelAudioCapturerPulse_
{
    ZelAudioDeviceManagerCoreAudio* manager;
    pa_stream* stream;
    pa_sample_spec spec;
    pa_channel_map map;
    std::atomic<bool> shutdown;
    std::atomic<uint32_t> overflows;
    bool threadStarted;
    ZelThread thread;
} ZelAudioCapturerPulse_;

static ZelAudioCapturerPulse_* Pulse_(ZelAudioCapturer* capturer)
{
    return static_cast<ZelAudioCapturerPulse_*>(capturer->platform);
}

static const char* Name_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->name);
}

ZelBool ZelAudioCapturerPlatformInitialize_(void)
{
    if (gZelAudioCapturerCoreAudioLogCategory < 0)
        gZelAudioCapturerCoreAudioLogCategory =
            ZelLogRegisterCategory("ZelAudioCapturerCoreAudio", "Audio capturer for CoreAudio");
    return gZelAudioCapturerCoreAudioLogCategory >= 0;
}

void ZelAudioCapturerPlatformUninitialize_(void)
{
}

static ZelBool ZelAudioCapturerCoreAudioInit_(ZelAudioCapturer* capturer);

ZelAudioCapturer* ZelAudioCapturerConstruct_(ZelAudioCapturer* capturer)
{
    ZelAudioDeviceManagerCoreAudio* manager = ZelAudioDeviceManagerCoreAudioConstruct_();
    if (manager == NULL)
        return NULL;
    ZelAudioPulseEndpoint* endpoint =
        ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&capturer->id), ZEL_FALSE, capturer->allocator);
    if (endpoint == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to get device from id %s", ZelStringCStr(&capturer->id));
        ZelAudioDeviceManagerCoreAudioDestruct_();
        return NULL;
    }
    ZelAudioCapturerPulse_* pulse = ZelAllocatorNew_<ZelAudioCapturerPulse_>(capturer->allocator);
    if (pulse == NULL)
    {
        ZelAudioPulseEndpointDestruct(endpoint, capturer->allocator);
        ZelAudioDeviceManagerCoreAudioDestruct_();
        return NULL;
    }
    new (pulse) ZelAudioCapturerPulse_();
    pulse->manager = manager;
    pulse->spec = endpoint->spec;
    pulse->map = endpoint->map;
    ZelAudioPulseEndpointDestruct(endpoint, capturer->allocator);
    /* Float sources are read as they are; anything else as 16-bit samples. */
    const bool isFloat = pulse->spec.format == PA_SAMPLE_FLOAT32LE || pulse->spec.format == PA_SAMPLE_FLOAT32BE;
    pulse->spec.format = isFloat ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    capturer->deviceRate = pulse->spec.rate;
    capturer->deviceChannels = pulse->spec.channels;
    ZelMediaFormatConstructCStr(&capturer->deviceFormat, isFloat ? "fl32" : "in16");
    capturer->platform = pulse;
    if (!ZelAudioCapturerCoreAudioInit_(capturer))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Core Audio Capturer construction failed for %s", Name_(capturer));
        capturer->platform = NULL;
        pulse->~ZelAudioCapturerPulse_();
        ZelAllocatorDeallocate(capturer->allocator, pulse, sizeof(*pulse));
        ZelAudioDeviceManagerCoreAudioDestruct_();
        return NULL;
    }
    return capturer;
}

void ZelAudioCapturerDestruct_(ZelAudioCapturer* capturer)
{
    ZelAudioCapturerPulse_* pulse = Pulse_(capturer);
    if (pulse == NULL)
        return;
    ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
    pulse->~ZelAudioCapturerPulse_();
    ZelAllocatorDeallocate(capturer->allocator, pulse, sizeof(*pulse));
    capturer->platform = NULL;
    ZelAudioDeviceManagerCoreAudioDestruct_();
}

static void Signal_(pa_stream*, void* data)
{
    pa_threaded_mainloop_signal(static_cast<ZelAudioCapturerPulse_*>(data)->manager->mainloop, 0);
}

static void ReadSignal_(pa_stream*, size_t, void* data)
{
    pa_threaded_mainloop_signal(static_cast<ZelAudioCapturerPulse_*>(data)->manager->mainloop, 0);
}

static void Overflow_(pa_stream*, void* data)
{
    static_cast<ZelAudioCapturerPulse_*>(data)->overflows.fetch_add(1);
}

typedef struct Corked_
{
    pa_threaded_mainloop* mainloop;
    int success;
} Corked_;

static void CorkDone_(pa_stream*, int success, void* data)
{
    Corked_* result = static_cast<Corked_*>(data);
    result->success = success;
    pa_threaded_mainloop_signal(result->mainloop, 0);
}

/* Under the main loop lock: the stream starts (cork 0) or stops (cork 1) delivering. A stop also
   drops what was captured and not read, so the next start begins with fresh samples. */
static ZelBool Cork_(ZelAudioCapturerPulse_* pulse, int cork)
{
    Corked_ result = {pulse->manager->mainloop, 0};
    if (!ZelAudioPulseWait_(pulse->manager, pa_stream_cork(pulse->stream, cork, CorkDone_, &result)) ||
        !result.success)
        return ZEL_FALSE;
    if (cork)
    {
        result.success = 0;
        if (!ZelAudioPulseWait_(pulse->manager, pa_stream_flush(pulse->stream, CorkDone_, &result)) ||
            !result.success)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

uint32_t ZelAudioCapturerFallenBehind_(ZelTime now, ZelTime previous, uint32_t rate, uint32_t padding)
{
    if (previous == 0 || padding == 0 || rate / padding == 0)
        return 0;
    const int64_t expected = 1000 / (rate / padding);
    const int64_t elapsed = ZelTimeDiffToMsec(now, previous);
    return elapsed > expected && elapsed - expected > 20 ? (uint32_t)(elapsed - expected) : 0;
}

static uint32_t ZelAudioCapturerLoop(ZelThread* thread, void* data)
{
    (void)thread;
    ZelAudioCapturer* capturer = static_cast<ZelAudioCapturer*>(data);
    ZelAudioCapturerPulse_* pulse = Pulse_(capturer);
    pa_threaded_mainloop* mainloop = pulse->manager->mainloop;
    const size_t bytesPerSample = pa_sample_size(&pulse->spec);
    const size_t bytesPerFrame = pa_frame_size(&pulse->spec);
    const ZelMediaFormat format = capturer->deviceFormat;
    uint32_t discontinuities = 0;
    ZelTime windowStart = 0;
    ZelTime previousPacket = 0;
    bool first = true;
    pa_threaded_mainloop_lock(mainloop);
    if (!Cork_(pulse, 0))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Unable to start  CoreAudio Capture %s with %d sampleRate, error: %s",
             Name_(capturer), (int)pulse->spec.rate, pa_strerror(pa_context_errno(pulse->manager->context)));
        pa_threaded_mainloop_unlock(mainloop);
        return 0;
    }
    while (!pulse->shutdown.load() && capturer->running.load())
    {
        const void* samples = NULL;
        size_t bytes = 0;
        if (pa_stream_peek(pulse->stream, &samples, &bytes) < 0)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Failed to get buffer in audio capturer thread: %s for %s",
                 pa_strerror(pa_context_errno(pulse->manager->context)), Name_(capturer));
            break;
        }
        if (bytes == 0)
        {
            pa_threaded_mainloop_wait(mainloop);
            continue;
        }
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        /* What the server holds for this stream, the packet at hand included. */
        const size_t readable = pa_stream_readable_size(pulse->stream);
        const uint32_t frames = (uint32_t)(bytes / bytesPerFrame);
        const uint32_t padding = readable == (size_t)-1 ? 0 : (uint32_t)(readable / bytesPerFrame);
        if (padding < frames)
            LOG_(ZEL_LOGLEVEL_WARNING, "Frames mismatch (padding %u, available %u) for %s", padding, frames,
                 Name_(capturer));
        if (!first)
        {
            const uint32_t behind = ZelAudioCapturerFallenBehind_(now, previousPacket, pulse->spec.rate, padding);
            if (behind != 0)
                LOG_(ZEL_LOGLEVEL_WARNING, "Capture loop has fallen %u ms behind", behind);
        }
        previousPacket = now;
        /* A hole and an overflow both mean samples the capturer never saw. */
        const uint32_t overflows = pulse->overflows.exchange(0);
        if ((samples == NULL || overflows != 0) && !first)
            discontinuities += (samples == NULL ? 1 : 0) + overflows;
        if (discontinuities > 0 && now - windowStart >= kSecond_)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Discontinuity detected %u times", discontinuities);
            discontinuities = 0;
            windowStart = now;
        }
        first = false;
        if (samples == NULL)
        {
            pa_stream_drop(pulse->stream);
            continue;
        }
        /* The capture time of the first sample: the age of the oldest unread sample, from the
           server's interpolated timing. Until the first timing reply only the chunk's own length
           is known, which is the least it can be. */
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(pulse->stream, &latency, &negative) < 0 || negative)
            latency = pa_bytes_to_usec(bytes, &pulse->spec);
        const uint32_t n = (uint32_t)(bytes / bytesPerSample);
        /* The server hands samples over already converted, so nothing here is sized by the packet;
           the warning marks a packet beyond the 16,000 samples a capture period is meant to hold. */
        if (n > kScratchSamples_)
            LOG_(ZEL_LOGLEVEL_WARNING, "Buffer size %u is insufficient for %u frames (%s)", kScratchSamples_,
                 frames, Name_(capturer));
        /* The samples stay valid until the drop, which only this thread does. */
        pa_threaded_mainloop_unlock(mainloop);
        ZelAudioCapturerAddSamples(capturer, samples, n, &format, now - (ZelTime)latency * 1000);
        pa_threaded_mainloop_lock(mainloop);
        pa_stream_drop(pulse->stream);
    }
    if (!Cork_(pulse, 1))
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to stop capturer for %s", Name_(capturer));
    pa_threaded_mainloop_unlock(mainloop);
    return 0;
}

static ZelBool ZelAudioCapturerCoreAudioInit_(ZelAudioCapturer* capturer)
{
    ZelAudioCapturerPulse_* pulse = Pulse_(capturer);
    pa_threaded_mainloop* mainloop = pulse->manager->mainloop;
    pa_threaded_mainloop_lock(mainloop);
    pulse->stream = pa_stream_new(pulse->manager->context, Name_(capturer), &pulse->spec, &pulse->map);
    ZelBool ok = pulse->stream != NULL;
    if (ok)
    {
        pa_stream_set_read_callback(pulse->stream, ReadSignal_, pulse);
        pa_stream_set_state_callback(pulse->stream, Signal_, pulse);
        pa_stream_set_overflow_callback(pulse->stream, Overflow_, pulse);
        pa_buffer_attr attr;
        attr.maxlength = (uint32_t)-1;
        attr.tlength = (uint32_t)-1;
        attr.prebuf = (uint32_t)-1;
        attr.minreq = (uint32_t)-1;
        attr.fragsize = (uint32_t)pa_usec_to_bytes(10000, &pulse->spec);
        /* Without timing updates the latency reads as nothing, and every sample would be stamped
           when it is read: on a busy machine that is tens of milliseconds late, and the echo
           canceller, which pairs microphone and speaker by these times, loses the echo. */
        /* Opened with the capturer and corked: a start uncorks it, a stop corks it again. */
        const pa_stream_flags_t flags =
            (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_START_CORKED);
        ok = pa_stream_connect_record(pulse->stream, ZelStringCStr(&capturer->id), &attr, flags) >= 0;
        ok = ok && ZelAudioPulseWaitReady_(pulse->manager, pulse->stream);
    }
    if (!ok)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to activate device %s, error: %s", Name_(capturer),
             pa_strerror(pa_context_errno(pulse->manager->context)));
    pa_threaded_mainloop_unlock(mainloop);
    if (!ok)
        ZelAudioPulseCloseStream_(pulse->manager, &pulse->stream);
    return ok;
}

ZelBool ZelAudioCapturerStart_(ZelAudioCapturer* capturer)
{
    ZelAudioCapturerPulse_* pulse = Pulse_(capturer);
    if (pulse == NULL || pulse->stream == NULL)
        return ZEL_FALSE;
    pulse->shutdown.store(false);
    pulse->overflows.store(0);
    if (ZelThreadConstruct(&pulse->thread, "ZelAudioCapturer", ZelThreadGetMaxPriority(), 0, ZelAudioCapturerLoop,
                           capturer) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct thread for audio capturer %s", Name_(capturer));
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&pulse->thread))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start new thread for audio capturer %s", Name_(capturer));
        ZelThreadDestruct(&pulse->thread);
        return ZEL_FALSE;
    }
    pulse->threadStarted = true;
    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer '%s' has been started", Name_(capturer));
    return ZEL_TRUE;
}

void ZelAudioCapturerStop_(ZelAudioCapturer* capturer)
{
    ZelAudioCapturerPulse_* pulse = Pulse_(capturer);
    if (pulse == NULL || !pulse->threadStarted)
        return;
    ZelAudioPulseStopThread_(pulse->manager, &pulse->shutdown, &pulse->thread);
    pulse->threadStarted = false;
    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer '%s' has been stopped", Name_(capturer));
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

ZelBool ZelAudioCapturerSetMasterVolume_(ZelAudioCapturer* capturer, uint32_t percent)
{
    return ZelAudioPulseSetVolume(ZelStringCStr(&capturer->id), ZEL_FALSE, percent);
}

ZelBool ZelAudioCapturerGetMasterVolume_(ZelAudioCapturer* capturer, uint32_t* percent)
{
    return ZelAudioPulseGetVolume(ZelStringCStr(&capturer->id), ZEL_FALSE, percent);
}
