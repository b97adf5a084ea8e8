#include "devices/Platform/ZelAudioPulse.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string.h>

std::atomic<int> gZelAudioDeviceManagerCoreAudioLogCategory{-1};
std::atomic<int> gZelAudioCommonCoreAudioLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioDeviceManagerCoreAudioLogCategory, __VA_ARGS__)

static std::mutex gManagerLock_;
static ZelAudioDeviceManagerCoreAudio* gManager_;

static std::mutex gCommonLock_;
static int32_t gCommonStarts_;

ZelBool ZelAudioCommonCoreAudioInitialize(void)
{
    std::lock_guard<std::mutex> hold(gCommonLock_);
    if (gCommonStarts_ == 0)
    {
        gZelAudioCommonCoreAudioLogCategory =
            ZelLogRegisterCategory("ZelAudioCommonCoreAudio", "Common Core Audio logging");
        if (gZelAudioCommonCoreAudioLogCategory < 0)
            return ZEL_FALSE;
    }
    ++gCommonStarts_;
    return ZEL_TRUE;
}

void ZelAudioCommonCoreAudioUninitialize(void)
{
    std::lock_guard<std::mutex> hold(gCommonLock_);
    if (gCommonStarts_ > 0 && --gCommonStarts_ == 0)
        gZelAudioCommonCoreAudioLogCategory = -1;
}

static void ContextState_(pa_context* context, void* data)
{
    (void)context;
    pa_threaded_mainloop_signal(static_cast<ZelAudioDeviceManagerCoreAudio*>(data)->mainloop, 0);
}

static void Disconnect_(ZelAudioDeviceManagerCoreAudio* manager)
{
    if (manager->context != NULL)
    {
        pa_threaded_mainloop_lock(manager->mainloop);
        pa_context_disconnect(manager->context);
        pa_context_unref(manager->context);
        pa_threaded_mainloop_unlock(manager->mainloop);
    }
    pa_threaded_mainloop_stop(manager->mainloop);
    pa_threaded_mainloop_free(manager->mainloop);
}

ZelAudioDeviceManagerCoreAudio* ZelAudioDeviceManagerCoreAudioConstruct_(void)
{
    std::lock_guard<std::mutex> hold(gManagerLock_);
    if (gZelAudioDeviceManagerCoreAudioLogCategory < 0)
        gZelAudioDeviceManagerCoreAudioLogCategory =
            ZelLogRegisterCategory("ZelAudioDeviceManagerCoreAudio", "Core Audio Device Manager logging");
    if (gManager_ != NULL)
    {
        gManager_->references++;
        return gManager_;
    }
    ZelAudioDeviceManagerCoreAudio* manager = new (std::nothrow) ZelAudioDeviceManagerCoreAudio();
    if (manager == NULL)
        return NULL;
    manager->mainloop = pa_threaded_mainloop_new();
    if (manager->mainloop == NULL)
    {
        delete manager;
        return NULL;
    }
    pa_threaded_mainloop_set_name(manager->mainloop, "ZelAudioPulse");
    manager->context = pa_context_new(pa_threaded_mainloop_get_api(manager->mainloop), "Quilo");
    ZelBool ok = manager->context != NULL;
    if (ok)
    {
        pa_context_set_state_callback(manager->context, ContextState_, manager);
        ok = pa_context_connect(manager->context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) >= 0 &&
             pa_threaded_mainloop_start(manager->mainloop) >= 0;
    }
    if (ok)
    {
        pa_threaded_mainloop_lock(manager->mainloop);
        for (;;)
        {
            const pa_context_state_t state = pa_context_get_state(manager->context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
            {
                ok = ZEL_FALSE;
                break;
            }
            pa_threaded_mainloop_wait(manager->mainloop);
        }
        pa_threaded_mainloop_unlock(manager->mainloop);
    }
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to connect to the sound server: %s",
             manager->context != NULL ? pa_strerror(pa_context_errno(manager->context)) : "no context");
        Disconnect_(manager);
        delete manager;
        return NULL;
    }
    manager->references = 1;
    gManager_ = manager;
    return manager;
}

void ZelAudioDeviceManagerCoreAudioDestruct_(void)
{
    std::lock_guard<std::mutex> hold(gManagerLock_);
    if (gManager_ == NULL || --gManager_->references != 0)
        return;
    Disconnect_(gManager_);
    delete gManager_;
    gManager_ = NULL;
}

ZelBool ZelAudioPulseWait_(ZelAudioDeviceManagerCoreAudio* manager, pa_operation* operation)
{
    if (operation == NULL)
        return ZEL_FALSE;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(manager->mainloop);
    pa_operation_unref(operation);
    return ZEL_TRUE;
}

typedef struct Lookup_
{
    ZelAudioDeviceManagerCoreAudio* manager;
    bool found;
    pa_sample_spec spec;
    pa_channel_map map;
    pa_cvolume volume;
} Lookup_;

static void SinkInfo_(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    Lookup_* lookup = static_cast<Lookup_*>(data);
    if (eol == 0 && info != NULL)
    {
        lookup->found = true;
        lookup->spec = info->sample_spec;
        lookup->map = info->channel_map;
        lookup->volume = info->volume;
    }
    pa_threaded_mainloop_signal(lookup->manager->mainloop, 0);
}

static void SourceInfo_(pa_context*, const pa_source_info* info, int eol, void* data)
{
    Lookup_* lookup = static_cast<Lookup_*>(data);
    /* A monitor of a sink plays back what the machine plays: not a microphone. */
    if (eol == 0 && info != NULL && info->monitor_of_sink == PA_INVALID_INDEX)
    {
        lookup->found = true;
        lookup->spec = info->sample_spec;
        lookup->map = info->channel_map;
        lookup->volume = info->volume;
    }
    pa_threaded_mainloop_signal(lookup->manager->mainloop, 0);
}

static ZelBool Look_(const char* identifier, ZelBool render, Lookup_* lookup)
{
    ZelAudioDeviceManagerCoreAudio* manager = gManager_;
    if (manager == NULL || identifier == NULL)
        return ZEL_FALSE;
    lookup->manager = manager;
    lookup->found = false;
    pa_threaded_mainloop_lock(manager->mainloop);
    pa_operation* operation =
        render ? pa_context_get_sink_info_by_name(manager->context, identifier, SinkInfo_, lookup)
               : pa_context_get_source_info_by_name(manager->context, identifier, SourceInfo_, lookup);
    ZelAudioPulseWait_(manager, operation);
    pa_threaded_mainloop_unlock(manager->mainloop);
    return lookup->found;
}

ZelAudioPulseEndpoint* ZelAudioDeviceManagerCoreAudioGetDeviceFromId(const char* identifier, ZelBool render,
                                                                     ZelAllocator* allocator)
{
    Lookup_ lookup;
    if (!Look_(identifier, render, &lookup))
        return NULL;
    ZelAudioPulseEndpoint* endpoint = ZelAllocatorNew_<ZelAudioPulseEndpoint>(allocator);
    if (endpoint == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&endpoint->name, identifier, (uint32_t)strlen(identifier), allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, endpoint, sizeof(*endpoint));
        return NULL;
    }
    endpoint->spec = lookup.spec;
    endpoint->map = lookup.map;
    endpoint->volume = lookup.volume;
    return endpoint;
}

void ZelAudioPulseEndpointDestruct(ZelAudioPulseEndpoint* endpoint, ZelAllocator* allocator)
{
    if (endpoint == NULL)
        return;
    ZelStringDestruct(&endpoint->name);
    ZelAllocatorDeallocate(allocator, endpoint, sizeof(*endpoint));
}

/* Truncated; the server keeps a whole percent as the volume step just below it (as its own tools
   set it), so less than one step short of a percent still reads as that percent. */
static uint32_t Percent_(pa_volume_t volume)
{
    return (uint32_t)(((uint64_t)volume * 100 + 99) / PA_VOLUME_NORM);
}

static int LastError_(void)
{
    return gManager_ != NULL ? pa_context_errno(gManager_->context) : PA_ERR_NOENTITY;
}

ZelBool ZelAudioPulseGetVolume(const char* identifier, ZelBool render, uint32_t* percent)
{
    Lookup_ lookup;
    if (!Look_(identifier, render, &lookup))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to activate IAudioEndpointVolume with error %d", LastError_());
        return ZEL_FALSE;
    }
    *percent = Percent_(pa_cvolume_avg(&lookup.volume));
    return ZEL_TRUE;
}

typedef struct Success_
{
    ZelAudioDeviceManagerCoreAudio* manager;
    int success;
} Success_;

static void Done_(pa_context*, int success, void* data)
{
    Success_* result = static_cast<Success_*>(data);
    result->success = success;
    pa_threaded_mainloop_signal(result->manager->mainloop, 0);
}

ZelBool ZelAudioPulseSetVolume(const char* identifier, ZelBool render, uint32_t percent)
{
    Lookup_ lookup;
    if (!Look_(identifier, render, &lookup))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to activate IAudioEndpointVolume with error %d", LastError_());
        return ZEL_FALSE;
    }
    ZelAudioDeviceManagerCoreAudio* manager = lookup.manager;
    pa_cvolume volume;
    pa_cvolume_set(&volume, lookup.volume.channels,
                   (pa_volume_t)((uint64_t)(percent > 100 ? 100 : percent) * PA_VOLUME_NORM / 100));
    LOG_(ZEL_LOGLEVEL_INFO, "Master volume changed: %u --> %u",
         Percent_(pa_cvolume_avg(&lookup.volume)), percent);
    Success_ result = {manager, 0};
    pa_threaded_mainloop_lock(manager->mainloop);
    pa_operation* operation =
        render ? pa_context_set_sink_volume_by_name(manager->context, identifier, &volume, Done_, &result)
               : pa_context_set_source_volume_by_name(manager->context, identifier, &volume, Done_, &result);
    ZelAudioPulseWait_(manager, operation);
    pa_threaded_mainloop_unlock(manager->mainloop);
    if (!result.success)
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to set master volume to %f with error %d", (double)percent / 100.0,
             LastError_());
    return result.success != 0;
}

ZelBool ZelAudioPulseWaitReady_(ZelAudioDeviceManagerCoreAudio* manager, pa_stream* stream)
{
    for (;;)
    {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return ZEL_TRUE;
        if (!PA_STREAM_IS_GOOD(state))
            return ZEL_FALSE;
        pa_threaded_mainloop_wait(manager->mainloop);
    }
}

void ZelAudioPulseCloseStream_(ZelAudioDeviceManagerCoreAudio* manager, pa_stream** stream)
{
    pa_threaded_mainloop_lock(manager->mainloop);
    if (*stream != NULL)
    {
        pa_stream_set_write_callback(*stream, NULL, NULL);
        pa_stream_set_read_callback(*stream, NULL, NULL);
        pa_stream_set_state_callback(*stream, NULL, NULL);
        pa_stream_set_overflow_callback(*stream, NULL, NULL);
        pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = NULL;
    }
    pa_threaded_mainloop_unlock(manager->mainloop);
}

void ZelAudioPulseStopThread_(ZelAudioDeviceManagerCoreAudio* manager, std::atomic<bool>* shutdown, ZelThread* thread)
{
    pa_threaded_mainloop_lock(manager->mainloop);
    shutdown->store(true);
    pa_threaded_mainloop_signal(manager->mainloop, 0);
    pa_threaded_mainloop_unlock(manager->mainloop);
    ZelThreadJoin(thread);
    ZelThreadDestruct(thread);
}
