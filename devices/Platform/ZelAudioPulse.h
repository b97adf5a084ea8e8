#ifndef DEVICES_PLATFORM_ZELAUDIOPULSE_H
#define DEVICES_PLATFORM_ZELAUDIOPULSE_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"

#include <pulse/pulseaudio.h>

#include <atomic>

/* The process's one connection to the sound server, shared by every audio device and counted:
   the first construct connects, the last destruct disconnects. */
typedef struct ZelAudioDeviceManagerCoreAudio
{
    pa_threaded_mainloop* mainloop;
    pa_context* context;
    uint32_t references;
} ZelAudioDeviceManagerCoreAudio;

/* An endpoint: a sink (render), or a source that monitors no sink (capture). */
typedef struct ZelAudioPulseEndpoint
{
    ZelString name;
    pa_sample_spec spec;
    pa_channel_map map;
    pa_cvolume volume;
} ZelAudioPulseEndpoint;

extern std::atomic<int> gZelAudioDeviceManagerCoreAudioLogCategory;
extern std::atomic<int> gZelAudioCommonCoreAudioLogCategory;

/* Counted: the first start registers the common category, the last end forgets it. */
ZelBool ZelAudioCommonCoreAudioInitialize(void);
void ZelAudioCommonCoreAudioUninitialize(void);

ZelAudioDeviceManagerCoreAudio* ZelAudioDeviceManagerCoreAudioConstruct_(void);
void ZelAudioDeviceManagerCoreAudioDestruct_(void);
/* The endpoint of the flow with this name, or NULL; the caller destructs and frees it. */
ZelAudioPulseEndpoint* ZelAudioDeviceManagerCoreAudioGetDeviceFromId(const char* identifier, ZelBool render,
                                                                     ZelAllocator* allocator);
void ZelAudioPulseEndpointDestruct(ZelAudioPulseEndpoint* endpoint, ZelAllocator* allocator);
/* The endpoint's volume as the average of its channels, in percent. */
ZelBool ZelAudioPulseGetVolume(const char* identifier, ZelBool render, uint32_t* percent);
ZelBool ZelAudioPulseSetVolume(const char* identifier, ZelBool render, uint32_t percent);

/* Stream chores shared by the output and capture sides. WaitReady_ runs under the main loop
   lock; CloseStream_ and StopThread_ take it themselves. */
ZelBool ZelAudioPulseWaitReady_(ZelAudioDeviceManagerCoreAudio* manager, pa_stream* stream);
void ZelAudioPulseCloseStream_(ZelAudioDeviceManagerCoreAudio* manager, pa_stream** stream);
void ZelAudioPulseStopThread_(ZelAudioDeviceManagerCoreAudio* manager, std::atomic<bool>* shutdown, ZelThread* thread);

/* How many ms the capture loop has fallen behind: the time since the previous packet beyond what
   the padding frames at hand last, when that is more than 20 ms; 0 otherwise, and when there is no
   previous packet or the padding gives no period. */
uint32_t ZelAudioCapturerFallenBehind_(ZelTime now, ZelTime previous, uint32_t rate, uint32_t padding);

/* Runs an operation to its end on a caller that holds the main loop lock. */
ZelBool ZelAudioPulseWait_(ZelAudioDeviceManagerCoreAudio* manager, pa_operation* operation);

#endif
