/*
 * Declares a sound output that mixes several playback streams into the float samples its platform
 * back-end pulls. Samples enter through the streams, which the device creates and removes, and
 * leave through ZelAudioPlaybackDeviceGetSamples on the output thread. A stream sizes its buffers
 * from the rate, channels, format and packet interval the device reports, and asks to join the mix
 * through ZelAudioPlaybackDeviceActivateStream_. State shared between threads is split in two:
 * atomics for values read without a lock, and plain fields that need one. Functions ending in an
 * underscore are internal: most form the platform layer that a back-end implements.
 */
#ifndef DEVICES_ZELAUDIOPLAYBACKDEVICE_H
#define DEVICES_ZELAUDIOPLAYBACKDEVICE_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelVector.h"
#include "audio/ZelAudioBuffer.h"
#include "audio/ZelAudioFrame.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioToneGenerator.h"
#include "devices/ZelAudioDeviceDescription.h"
#include "devices/ZelAudioPlaybackStream.h"

#include <atomic>

#define ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS 50
/* Counts samples, not bytes: 8192 float samples take 32768 bytes. */
#define ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES 8192

/* 0 after a start, 1 after a stop. */
typedef void (*ZelAudioPlaybackDeviceSampleCallback)(ZelAudioPlaybackDevice* device, ZelAudioFrame* frame, void* data);
typedef void (*ZelAudioPlaybackDeviceEventCallback)(ZelAudioPlaybackDevice* device, uint32_t event, void* data);

/* One sound output: mixes its active streams and tones for the pulls of its platform side and
   hands every pull to the registered callbacks (the echo reference of a capturer). */
struct ZelAudioPlaybackDevice
{
    ZelString name;
    ZelString id;
    ZelString manufacturer;
    uint32_t deviceType;
    ZelMutex lock;
    ZelAllocator* allocator;
    std::atomic<uint8_t> started; /* read by the output thread without the lock */
    std::atomic<int32_t> busy;
    ZelVector<ZelAudioPlaybackStream*> streams;
    /* Untyped, so this header needs no type of a particular back-end; the back-end has to cast it
       to its own type before use. */
    void* platform;
    ZelThread platformThread;
    std::atomic<uint32_t> muted;
    /* A plain integer, unlike the atomic muted above it, so threads that share it need a common
       lock around both the write and the read. */
    uint32_t volume;
    uint32_t samplingRate;
    ZelMediaFormat format;
    uint32_t numberOfChannels;
    float** mixingBuffers;
    uint32_t lastPullSize;
    ZelVector<ZelAudioPlaybackStream*> activeList; /* in activation order; room kept for every stream */
    ZelVector<ZelAudioPlaybackDeviceSampleCallback> sampleCallbacks;
    ZelVector<void*> callbackData;
    ZelVector<ZelAudioPlaybackDeviceEventCallback> eventCallbacks;
    uint32_t state; /* 0 started, 1 stopping, 2 stopped */
    ZelAudioToneGenerator toneGenerator;
    ZelTime lastPullTime;
    ZelTime rateMeasurementStart;
    uint32_t samplesSinceMeasurementStart;
    std::atomic<uint32_t> measuredRate;
    ZelAudioPlaybackStream* soundStream;
    std::atomic<uint8_t> soundLooping;
    ZelThread soundThread;
    ZelAudioFrame soundFrame;
    uint32_t packetInterval;
    uint8_t paused;
    uint8_t spatialAudio;
    ZelAudioFrameFactory callbackFrameFactory;
    /* The factory's frame of the last pull, handed out again while only the factory and this handle
       hold it; empty when there is none. */
    ZelAudioFrame callbackFrame;
    /* The factory and the sound thread are members by value, so no null pointer can mark them as
       absent; this flag and the next one carry that information. */
    uint8_t hasCallbackFrameFactory;
    uint8_t soundThreadExists;
    /* Set while a stop works through its copy of the streams outside the lock: a removal waits on
       streamsStopped (under the lock) before it frees a stream. */
    uint8_t stoppingStreams;
    /* A wake-up only says that something may have changed. What a waiter has to test, with the
       lock held, is stoppingStreams itself. */
    ZelCondition streamsStopped;
};

extern std::atomic<int> gZelAudioPlaybackDeviceLogCategory;

ZelBool ZelAudioPlaybackDeviceInitialize(void);
void ZelAudioPlaybackDeviceUninitialize(void);

ZelAudioPlaybackDevice* ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice* device,
                                                        const ZelAudioDeviceDescription* description,
                                                        ZelAllocator* allocator);
void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice* device);
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsStarted(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsBusy(const ZelAudioPlaybackDevice* device);
/* The device keeps ownership of the stream it returns; callers only borrow the pointer and give it
   back through ZelAudioPlaybackDeviceRemoveStream. */
ZelAudioPlaybackStream* ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice* device, const char* name,
                                                        uint32_t type);
/* Removal frees the stream, so the caller must drop its pointer and make sure no other thread is
   still pushing frames into it. The call can block while a stop of the device is working through
   the streams. */
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice* device, ZelAudioPlaybackStream* stream);
uint32_t ZelAudioPlaybackDeviceGetNumberOfStreams(ZelAudioPlaybackDevice* device);
ZelAudioPlaybackStream* ZelAudioPlaybackDeviceGetStreamAt(ZelAudioPlaybackDevice* device, uint32_t position);
/* n counts the samples of all channels; the platform's output thread calls it. */
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice* device, float* out, uint32_t n);
/* The count n has the same meaning as in the pull above: 10 ms of 48000 Hz stereo is 48000 * 2 *
   10 / 1000 = 960 samples, so out needs room for 960 floats, not 480. */
ZelBool ZelAudioPlaybackDeviceMixSamplesFromStreams(ZelAudioPlaybackDevice* device, float* out, uint32_t n,
                                                    ZelBool* speech);
/* One data pointer serves both callbacks, and it has to stay valid for as long as the registration
   lasts. */
ZelBool ZelAudioPlaybackDeviceRegisterCallbacks(ZelAudioPlaybackDevice* device,
                                                ZelAudioPlaybackDeviceSampleCallback sampleCallback,
                                                ZelAudioPlaybackDeviceEventCallback eventCallback, void* data);
/* Takes the same three values as the registration, so a caller has to keep its data pointer
   together with the two functions. */
void ZelAudioPlaybackDeviceUnregisterCallbacks(ZelAudioPlaybackDevice* device,
                                               ZelAudioPlaybackDeviceSampleCallback sampleCallback,
                                               ZelAudioPlaybackDeviceEventCallback eventCallback, void* data);
void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice* device);
void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsMuted(const ZelAudioPlaybackDevice* device);
void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice* device, uint32_t percent);
uint32_t ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceSetMasterVolume(ZelAudioPlaybackDevice* device, uint32_t percent);
/* Zero is a valid percentage, so failure is reported by the return value and not through percent. */
ZelBool ZelAudioPlaybackDeviceGetMasterVolume(ZelAudioPlaybackDevice* device, uint32_t* percent);
ZelBool ZelAudioPlaybackDeviceSetMode(ZelAudioPlaybackDevice* device, uint32_t mode);
ZelBool ZelAudioPlaybackDevicePlayTone(ZelAudioPlaybackDevice* device, char tone, uint32_t duration);
ZelBool ZelAudioPlaybackDevicePlayToneContinuously(ZelAudioPlaybackDevice* device, char tone);
ZelBool ZelAudioPlaybackDeviceStopTones(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDevicePlaySound(ZelAudioPlaybackDevice* device, const ZelAudioFrame* frame, ZelBool loop);
ZelBool ZelAudioPlaybackDeviceStopSound(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDevicePause(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceResume(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsPaused(ZelAudioPlaybackDevice* device);
/* A stream reads this setting once, in ZelAudioPlaybackStreamStart, and builds its jitter buffer
   with it. A stream that is already running keeps the buffer it has until it is stopped and
   started again. */
ZelBool ZelAudioPlaybackDeviceEnableSpatialAudio(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceDisableSpatialAudio(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsSpatialAudioEnabled(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceGetActiveStreamDebug(ZelAudioPlaybackDevice* device,
                                                   ZelVector_ZelAudioBufferStatistics* statistics);
uint32_t ZelAudioPlaybackDeviceGetMeasuredSampleRate(const ZelAudioPlaybackDevice* device);
/* The clock the debug view shows: the measured output rate. */
int32_t ZelAudioPlaybackDeviceGetClock(const ZelAudioPlaybackDevice* device);
/* ZelAudioPlaybackStreamStart calls this and the next three getters while it holds the stream's
   lock. A device lock taken inside them therefore nests within the stream's lock, and code that
   takes the two in the opposite order can deadlock. */
uint32_t ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice* device);
uint32_t ZelAudioPlaybackDeviceGetNumberOfChannels(ZelAudioPlaybackDevice* device);
/* A starting stream copies the format at once instead of keeping the pointer, so a later change of
   the device format does not reach a running stream. */
const ZelMediaFormat* ZelAudioPlaybackDeviceGetFormat(ZelAudioPlaybackDevice* device);
/* The interval is in milliseconds: a stream multiplies it by rate and channels and divides by 1000
   to get its packet size. */
uint32_t ZelAudioPlaybackDeviceGetPacketInterval(ZelAudioPlaybackDevice* device);
const ZelString* ZelAudioPlaybackDeviceGetName(const ZelAudioPlaybackDevice* device);
const ZelString* ZelAudioPlaybackDeviceGetId(const ZelAudioPlaybackDevice* device);
const ZelString* ZelAudioPlaybackDeviceGetManufacturer(const ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceEqual(const ZelAudioPlaybackDevice* a, const ZelAudioPlaybackDevice* b);
ZelBool ZelAudioPlaybackDeviceIsValid(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceShowControlPanel(ZelAudioPlaybackDevice* device);

/* A stream whose jitter buffer has charged joins the mix. */
void ZelAudioPlaybackDeviceActivateStream_(ZelAudioPlaybackDevice* device, ZelAudioPlaybackStream* stream);

/* Platform operations, one back-end per build. */
ZelBool ZelAudioPlaybackDevicePlatformInitialize_(void);
/* All back-ends define these same names, so a build can link just one of them; two together clash
   as duplicate symbols. */
ZelAudioPlaybackDevice* ZelAudioPlaybackDeviceConstruct_(ZelAudioPlaybackDevice* device);
void ZelAudioPlaybackDeviceDestruct_(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceIsValid_(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceShowControlPanel_(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceStart_(ZelAudioPlaybackDevice* device);
void ZelAudioPlaybackDeviceStop_(ZelAudioPlaybackDevice* device);
ZelBool ZelAudioPlaybackDeviceSetMasterVolume_(ZelAudioPlaybackDevice* device, uint32_t percent);
ZelBool ZelAudioPlaybackDeviceGetMasterVolume_(ZelAudioPlaybackDevice* device, uint32_t* percent);
ZelBool ZelAudioPlaybackDeviceSetMode_(ZelAudioPlaybackDevice* device, uint32_t mode);

#endif
