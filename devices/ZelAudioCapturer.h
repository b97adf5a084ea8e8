#ifndef DEVICES_ZELAUDIOCAPTURER_H
#define DEVICES_ZELAUDIOCAPTURER_H

#include "Zel/Os/ZelFile.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "audio/ZelAudioFrame.h"
#include "audio/ZelAudioFrameConverter.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioProcessing.h"
#include "audio/ZelAudioRecording.h"
#include "audio/ZelAudioRepacketizer.h"
#include "audio/ZelAudioRingBuffer.h"
#include "audio/ZelAudioToneGenerator.h"
#include "devices/ZelAudioDeviceDescription.h"
#include "devices/ZelAudioPlaybackDevice.h"

#include <atomic>

typedef struct ZelAudioCapturer ZelAudioCapturer;
typedef void (*ZelAudioCapturerFrameCallback)(ZelAudioCapturer* capturer, ZelAudioFrame* frame, void* data);

#define ZEL_AUDIO_CAPTURER_VOICE_PROCESSING 1u
#define ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING 2u
#define ZEL_AUDIO_CAPTURER_AUTO_GAIN 4u

/* The debug recordings of one run of a capturer. */
typedef struct ZelAudioCapturerRecordings
{
    ZelAudioRecording captureDevice; /* capture_0_device */
    ZelAudioRecording captureInput;  /* capture_1_input */
    ZelAudioRecording captureAec;    /* capture_2_aec */
    ZelAudioRecording captureAgc;    /* capture_3_agc */
    ZelAudioRecording captureTone;   /* capture_4_tone */
    ZelAudioRecording playbackInput; /* playback_0_input */
    ZelFile processingInfoFile;
    ZelAudioGenericFile processingInfo;
    ZelFile syncInfoFile;
    ZelAudioGenericFile syncInfo;
    ZelFile deviceInputInfoFile;
    ZelAudioGenericFile deviceInputInfo;
} ZelAudioCapturerRecordings;

/* One sound input: raw device samples become processed packets of the requested format on a
   thread of its own, with a registered playback device's output as the echo reference. */
struct ZelAudioCapturer
{
    ZelMutex lock;
    ZelAllocator* allocator;
    ZelString name;
    ZelString id;
    ZelString manufacturer;
    std::atomic<uint8_t> running;
    std::atomic<int32_t> guard; /* Start, Stop, registration and notifications */
    ZelAudioCapturerFrameCallback frameCallback;
    void* callbackData;
    uint32_t packetInterval;
    std::atomic<uint32_t> volume; /* read by the capture thread */
    std::atomic<uint8_t> muted;
    ZelTime packetIntervalNs;
    ZelTime callbackBlockedTime;
    uint32_t signalType;
    uint64_t componentMask;
    uint8_t debugRecordingRequested;
    uint32_t deviceRate;
    uint32_t deviceChannels;
    ZelMediaFormat deviceFormat;
    uint32_t outputRate;
    ZelMediaFormat outputFormat;
    uint32_t outputChannels;
    uint32_t processingRate;
    ZelMediaFormat processingFormat;
    uint32_t processingChannels;
    uint32_t state; /* 0 started, 1 stopping, 2 stopped */
    ZelTime packetElapsedTime;
    ZelAudioToneGenerator toneGenerator;
    ZelAudioFrameConverter outputConverter;
    ZelBinarySemaphore wakeUp;
    ZelAudioRingBuffer ringBuffer;
    ZelAudioRepacketizer repacketizer;
    ZelAudioFrameFactory processingFactory;
    ZelAudioFrameFactory threadFactory;
    ZelAudioFrameFactory outputFactory;
    ZelTime packetTimestamp;
    ZelTime droppedTime;
    ZelTime lastDeliveryTime;
    ZelTime rateMeasurementStart;
    uint32_t samplesSinceMeasurementStart;
    std::atomic<uint32_t> measuredRate;
    uint8_t platformVoiceProcessingAvailable;
    ZelAudioProcessing processing;
    uint8_t hasProcessing;
    ZelAudioPlaybackDevice* playbackDevice;
    std::atomic<uint8_t> recordingGuard;
    std::atomic<uint8_t> captureRecordingsOn;
    std::atomic<uint8_t> playbackRecordingOn;
    std::atomic<uint8_t> inCaptureRecording;
    std::atomic<uint8_t> inPlaybackRecording;
    ZelAudioCapturerRecordings recordings;
    ZelString debugDirectory;
    std::atomic<uint8_t> debugDirectoryGuard;
    ZelThread thread;
    std::atomic<uint8_t> threadRunning;
    uint8_t threadExists;
    uint32_t voiceProcessingMode; /* 0 the system's own chain, 1 the platform's */
    uint8_t oldVoiceProcessing;
    ZelTime processedAudioTime;
    ZelTime processingTime;
    void* platform;
};

extern std::atomic<int> gZelAudioCapturerLogCategory;

ZelBool ZelAudioCapturerInitialize(void);
void ZelAudioCapturerUninitialize(void);

ZelAudioCapturer* ZelAudioCapturerConstruct(ZelAudioCapturer* capturer, const ZelAudioDeviceDescription* description,
                                            ZelAllocator* allocator);
void ZelAudioCapturerDestruct(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerStart(ZelAudioCapturer* capturer, uint32_t rate, uint32_t channels,
                              const ZelMediaFormat* format, uint32_t interval, ZelAudioCapturerFrameCallback callback,
                              void* data);
void ZelAudioCapturerStop(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetSignalType(ZelAudioCapturer* capturer, uint32_t type);
uint32_t ZelAudioCapturerGetSignalType(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetVoiceProcessingComponents(ZelAudioCapturer* capturer, uint64_t mask);
uint64_t ZelAudioCapturerGetVoiceProcessingComponents(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetVoiceProcessingMode(ZelAudioCapturer* capturer, uint32_t mode);
uint32_t ZelAudioCapturerGetVoiceProcessingMode(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerUseOldVoiceProcessing(ZelAudioCapturer* capturer, ZelBool on);
ZelBool ZelAudioCapturerGetUseOldVoiceProcessing(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerRegisterPlaybackDevice(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device);
ZelBool ZelAudioCapturerUnregisterPlaybackDevice(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device);
ZelAudioPlaybackDevice* ZelAudioCapturerGetPlaybackDevice(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerNotifyPlaybackDeviceStart(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device);
ZelBool ZelAudioCapturerNotifyPlaybackDeviceStop(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device);
ZelBool ZelAudioCapturerProcessPlaybackAudio(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device,
                                             const ZelAudioFrame* frame);
/* directory may be NULL to keep the current one. */
ZelBool ZelAudioCapturerEnableAudioDebug(ZelAudioCapturer* capturer, const char* directory);
ZelBool ZelAudioCapturerDisableAudioDebug(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerIsAudioDebugEnabled(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetAudioDebugDirectory(ZelAudioCapturer* capturer, const char* directory);
void ZelAudioCapturerSetVolume(ZelAudioCapturer* capturer, uint32_t percent);
uint32_t ZelAudioCapturerGetVolume(ZelAudioCapturer* capturer);
void ZelAudioCapturerMute(ZelAudioCapturer* capturer);
void ZelAudioCapturerUnmute(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerIsMuted(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetMasterVolume(ZelAudioCapturer* capturer, uint32_t percent);
ZelBool ZelAudioCapturerGetMasterVolume(ZelAudioCapturer* capturer, uint32_t* percent);
ZelBool ZelAudioCapturerCanGetMasterVolume(ZelAudioCapturer* capturer, ZelBool* can);
ZelBool ZelAudioCapturerCanSetMasterVolume(ZelAudioCapturer* capturer, ZelBool* can);
ZelBool ZelAudioCapturerPlayTone(ZelAudioCapturer* capturer, char tone, uint32_t duration);
ZelBool ZelAudioCapturerPlayToneContinuously(ZelAudioCapturer* capturer, char tone);
ZelBool ZelAudioCapturerStopTones(ZelAudioCapturer* capturer);
uint32_t ZelAudioCapturerGetSampleRate(ZelAudioCapturer* capturer);
uint32_t ZelAudioCapturerGetNumberOfChannels(ZelAudioCapturer* capturer);
ZelMediaFormat ZelAudioCapturerGetFormat(ZelAudioCapturer* capturer);
uint32_t ZelAudioCapturerGetPacketInterval(ZelAudioCapturer* capturer);
const ZelString* ZelAudioCapturerGetName(const ZelAudioCapturer* capturer);
const ZelString* ZelAudioCapturerGetId(const ZelAudioCapturer* capturer);
const ZelString* ZelAudioCapturerGetManufacturer(const ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerEqual(const ZelAudioCapturer* a, const ZelAudioCapturer* b);
uint32_t ZelAudioCapturerGetMeasuredSampleRate(const ZelAudioCapturer* capturer);
/* The clock the debug view shows: the measured input rate. */
int32_t ZelAudioCapturerGetClock(const ZelAudioCapturer* capturer);

/* The frame path: the platform's input thread hands raw samples (n counts every channel). */
ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer* capturer, const void* data, uint32_t n,
                                   const ZelMediaFormat* format, ZelTime captureTimestamp);
void ZelAudioCapturerAddSamplesFrameReady(ZelAudioRepacketizer* repacketizer, const void* samples, uint32_t count,
                                          void* capturer);
uint32_t ZelAudioCapturerThread(ZelThread* thread, void* capturer);
ZelBool ZelAudioCapturerProcessAudioFrame(ZelAudioCapturer* capturer, ZelAudioFrame* packet);
ZelBool ZelAudioCapturerAddToneToSamples(ZelAudioCapturer* capturer, float* samples, uint32_t count);

/* Shared by the frame path and the recordings. */
ZelBool ZelAudioCapturerStartDebugRecordings_(ZelAudioCapturer* capturer);
void ZelAudioCapturerStopDebugRecordings_(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerSetDebugRecording_(ZelAudioCapturer* capturer, ZelBool on);
void ZelAudioCapturerWriteSyncRecord_(ZelAudioCapturer* capturer, uint64_t kind, uint64_t frames, ZelTime timestamp);

/* Platform operations, one back-end per build. */
ZelBool ZelAudioCapturerPlatformInitialize_(void);
void ZelAudioCapturerPlatformUninitialize_(void);
ZelAudioCapturer* ZelAudioCapturerConstruct_(ZelAudioCapturer* capturer);
void ZelAudioCapturerDestruct_(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerStart_(ZelAudioCapturer* capturer);
void ZelAudioCapturerStop_(ZelAudioCapturer* capturer);
ZelBool ZelAudioCapturerCanGetMasterVolume_(ZelAudioCapturer* capturer, ZelBool* can);
ZelBool ZelAudioCapturerCanSetMasterVolume_(ZelAudioCapturer* capturer, ZelBool* can);
ZelBool ZelAudioCapturerSetMasterVolume_(ZelAudioCapturer* capturer, uint32_t percent);
ZelBool ZelAudioCapturerGetMasterVolume_(ZelAudioCapturer* capturer, uint32_t* percent);

#endif
