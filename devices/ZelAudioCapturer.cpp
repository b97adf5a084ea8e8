#include "devices/ZelAudioCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

std::atomic<int> gZelAudioCapturerLogCategory{-1};

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioCapturerLogCategory, __VA_ARGS__)

static const uint32_t kRingMs_ = 10000;

static const char* Name_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->name);
}

static const char* Id_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->id);
}

static const char* DeviceName_(const ZelAudioPlaybackDevice* device)
{
    return device != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)) : "none";
}

static const char* DeviceId_(const ZelAudioPlaybackDevice* device)
{
    return device != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)) : "";
}

static const char* OnOff_(ZelBool on)
{
    return on ? "on" : "off";
}

static void TakeGuard_(ZelAudioCapturer* capturer)
{
    int32_t expected = 0;
    while (!capturer->guard.compare_exchange_strong(expected, 1))
    {
        expected = 0;
        ZelThreadSleep(1000000);
    }
}

static void ReleaseGuard_(ZelAudioCapturer* capturer)
{
    capturer->guard.store(0);
}

ZelBool ZelAudioCapturerInitialize(void)
{
    gZelAudioCapturerLogCategory = ZelLogRegisterCategory("ZelAudioCapturer", "Audio Device Capturer Management");
    if (gZelAudioCapturerLogCategory < 0)
        return ZEL_FALSE;
    return ZelAudioCapturerPlatformInitialize_();
}

void ZelAudioCapturerUninitialize(void)
{
    gZelAudioCapturerLogCategory = -1;
    ZelAudioCapturerPlatformUninitialize_();
}

static ZelString* CopyString_(ZelString* s, const ZelString* from, ZelAllocator* allocator)
{
    return ZelStringConstructCStrLen(s, ZelStringCStr(from), ZelStringLength(from), allocator);
}

ZelAudioCapturer* ZelAudioCapturerConstruct(ZelAudioCapturer* capturer, const ZelAudioDeviceDescription* description,
                                            ZelAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->running.store(0);
    capturer->guard.store(0);
    capturer->frameCallback = NULL;
    capturer->callbackData = NULL;
    capturer->packetInterval = 20;
    capturer->volume.store(100);
    capturer->muted.store(0);
    capturer->packetIntervalNs = 0;
    capturer->callbackBlockedTime = 0;
    capturer->signalType = 0;
    capturer->componentMask = 7;
    capturer->debugRecordingRequested = 0;
    capturer->deviceRate = 0;
    capturer->deviceChannels = 0;
    ZelMediaFormatConstructCStr(&capturer->deviceFormat, "in16");
    capturer->outputRate = 32000;
    ZelMediaFormatConstructCStr(&capturer->outputFormat, "fl32");
    capturer->outputChannels = 1;
    capturer->processingRate = 16000;
    ZelMediaFormatConstructCStr(&capturer->processingFormat, "fl32");
    capturer->processingChannels = 1;
    capturer->state = 2;
    capturer->packetElapsedTime = 0;
    capturer->packetTimestamp = 0;
    capturer->droppedTime = 0;
    capturer->lastDeliveryTime = 0;
    capturer->rateMeasurementStart = 0;
    capturer->samplesSinceMeasurementStart = 0;
    capturer->measuredRate.store(0);
    capturer->platformVoiceProcessingAvailable = 0;
    capturer->hasProcessing = 0;
    capturer->playbackDevice = NULL;
    capturer->recordingGuard.store(0);
    capturer->captureRecordingsOn.store(0);
    capturer->playbackRecordingOn.store(0);
    capturer->inCaptureRecording.store(0);
    capturer->inPlaybackRecording.store(0);
    capturer->debugDirectoryGuard.store(0);
    capturer->threadRunning.store(0);
    capturer->threadExists = 0;
    capturer->voiceProcessingMode = 0;
    capturer->oldVoiceProcessing = 1;
    capturer->processedAudioTime = 0;
    capturer->processingTime = 0;
    capturer->platform = NULL;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    if (CopyString_(&capturer->name, &description->name, allocator) == NULL)
    {
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    if (CopyString_(&capturer->id, &description->identifier, allocator) == NULL)
    {
        ZelStringDestruct(&capturer->name);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    if (CopyString_(&capturer->manufacturer, &description->manufacturer, allocator) == NULL)
    {
        ZelStringDestruct(&capturer->id);
        ZelStringDestruct(&capturer->name);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    if (ZelAudioToneGeneratorConstruct(&capturer->toneGenerator, allocator) == NULL)
    {
        ZelStringDestruct(&capturer->manufacturer);
        ZelStringDestruct(&capturer->id);
        ZelStringDestruct(&capturer->name);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    ZelStringConstructDefault(&capturer->debugDirectory, allocator);
    if (ZelAudioCapturerConstruct_(capturer) == NULL)
    {
        ZelStringDestruct(&capturer->debugDirectory);
        ZelAudioToneGeneratorDestruct(&capturer->toneGenerator);
        ZelStringDestruct(&capturer->manufacturer);
        ZelStringDestruct(&capturer->id);
        ZelStringDestruct(&capturer->name);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    return capturer;
}

void ZelAudioCapturerDestruct(ZelAudioCapturer* capturer)
{
    ZelAudioCapturerStop(capturer);
    /* The device would otherwise go on calling a capturer that is gone. */
    if (capturer->playbackDevice != NULL)
        ZelAudioCapturerUnregisterPlaybackDevice(capturer, capturer->playbackDevice);
    ZelAudioCapturerDestruct_(capturer);
    ZelStringDestruct(&capturer->debugDirectory);
    ZelAudioToneGeneratorDestruct(&capturer->toneGenerator);
    ZelStringDestruct(&capturer->manufacturer);
    ZelStringDestruct(&capturer->id);
    ZelStringDestruct(&capturer->name);
    ZelMutexDestruct(&capturer->lock);
}

static uint32_t NormalizeProcessingRate_(uint32_t rate)
{
    /* The chain works on multiples of 8 kHz. */
    if (rate == 44100)
        return 48000;
    if (rate == 22050)
        return 24000;
    return rate;
}

/* What Start builds between the platform start and the thread. */
enum
{
    kBuiltRing_ = 1,
    kBuiltConverter_ = 2,
    kBuiltRepacketizer_ = 4,
    kBuiltProcessingFactory_ = 8,
    kBuiltThreadFactory_ = 16,
    kBuiltOutputFactory_ = 32,
    kBuiltWakeUp_ = 64,
    kBuiltAll_ = 127
};

static void DestructPath_(ZelAudioCapturer* capturer, uint32_t built)
{
    if (built & kBuiltWakeUp_)
        ZelBinarySemaphoreDestruct(&capturer->wakeUp);
    if (built & kBuiltOutputFactory_)
        ZelAudioFrameFactoryDestruct(&capturer->outputFactory);
    if (built & kBuiltThreadFactory_)
        ZelAudioFrameFactoryDestruct(&capturer->threadFactory);
    if (built & kBuiltProcessingFactory_)
        ZelAudioFrameFactoryDestruct(&capturer->processingFactory);
    if (built & kBuiltRepacketizer_)
        ZelAudioRepacketizerDestruct(&capturer->repacketizer);
    if (built & kBuiltConverter_)
        ZelAudioFrameConverterDestruct(&capturer->outputConverter);
    if (built & kBuiltRing_)
        ZelAudioRingBufferDestruct(&capturer->ringBuffer);
}

static uint32_t BuildPath_(ZelAudioCapturer* capturer)
{
    uint32_t built = 0;
    const uint32_t rate = capturer->processingRate;
    const uint32_t channels = capturer->processingChannels;
    const uint32_t interval = capturer->packetInterval;
    if (ZelAudioRingBufferConstruct(&capturer->ringBuffer, rate, channels, &capturer->processingFormat, interval,
                                    kRingMs_, Name_(capturer), capturer->allocator) == NULL)
        return built;
    built |= kBuiltRing_;
    if (ZelAudioFrameConverterConstruct(&capturer->outputConverter, &capturer->outputFormat, capturer->outputRate,
                                        capturer->outputChannels, capturer->allocator) == NULL)
        return built;
    built |= kBuiltConverter_;
    ZelAudioRepacketizerFormat input;
    ZelAudioRepacketizerFormat output;
    ZelAudioRepacketizerFormatConstruct(&input, capturer->deviceRate, capturer->deviceChannels,
                                        &capturer->deviceFormat);
    ZelAudioRepacketizerFormatConstruct(&output, rate, channels, &capturer->processingFormat);
    const ZelBool repacketizer =
        ZelAudioRepacketizerConstruct(&capturer->repacketizer, &input, &output, channels * interval * rate / 1000,
                                      ZelAudioCapturerAddSamplesFrameReady, capturer, Name_(capturer),
                                      capturer->allocator) != NULL;
    ZelAudioRepacketizerFormatDestruct(&output);
    ZelAudioRepacketizerFormatDestruct(&input);
    if (!repacketizer)
        return built;
    built |= kBuiltRepacketizer_;
    const uint32_t processingSamples = rate * channels * interval / 1000;
    if (ZelAudioFrameFactoryConstruct(&capturer->processingFactory, rate, channels, &capturer->processingFormat,
                                      processingSamples, Name_(capturer), capturer->allocator) == NULL)
        return built;
    built |= kBuiltProcessingFactory_;
    if (ZelAudioFrameFactoryConstruct(&capturer->threadFactory, rate, channels, &capturer->processingFormat,
                                      processingSamples, Name_(capturer), capturer->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: error building processing frame factory.", Name_(capturer));
        return built;
    }
    built |= kBuiltThreadFactory_;
    if (ZelAudioFrameFactoryConstruct(&capturer->outputFactory, capturer->outputRate, capturer->outputChannels,
                                      &capturer->outputFormat,
                                      capturer->outputRate * capturer->outputChannels * interval / 1000,
                                      Name_(capturer), capturer->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: error building output frame factory.", Name_(capturer));
        return built;
    }
    built |= kBuiltOutputFactory_;
    if (ZelBinarySemaphoreConstruct(&capturer->wakeUp) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Capturer %s: error building interruptable sleeper.", Name_(capturer));
        return built;
    }
    built |= kBuiltWakeUp_;
    return built;
}

static void SwitchChain_(ZelAudioCapturer* capturer)
{
    const ZelBool voice = capturer->signalType == 0;
    const ZelBool vp = capturer->voiceProcessingMode == 0 && (capturer->componentMask & ZEL_AUDIO_CAPTURER_VOICE_PROCESSING);
    const ZelBool special =
        capturer->voiceProcessingMode == 0 && (capturer->componentMask & ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING);
    const ZelBool agc = (capturer->componentMask & ZEL_AUDIO_CAPTURER_AUTO_GAIN) != 0;
    ZelAudioProcessing* chain = &capturer->processing;
    if (ZelAudioProcessingSetBypass(chain, !voice))
        LOG_(ZEL_LOGLEVEL_INFO, "Audio Processing set to %s for %s (%s)", OnOff_(voice), Name_(capturer), Id_(capturer));
    else
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to set bypass audio processing state to %s for %s (%s)", OnOff_(voice),
             Name_(capturer), Id_(capturer));
    if (!voice)
        return;
    auto setSpecial = [&]() {
        if (ZelAudioProcessingSetSpecialVoiceProcessing(chain, special))
            LOG_(ZEL_LOGLEVEL_INFO, "Quilo special voice processing set to %s for %s (%s)", OnOff_(special),
                 Name_(capturer), Id_(capturer));
        else
            LOG_(ZEL_LOGLEVEL_WARNING, "Failed to set Quilo special voice processing %s for %s (%s)", OnOff_(special),
                 Name_(capturer), Id_(capturer));
    };
    if (!vp)
        setSpecial();
    if (ZelAudioProcessingSetVoiceProcessing(chain, vp))
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo voice processing set to %s for %s (%s)", OnOff_(vp), Name_(capturer),
             Id_(capturer));
    else
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to set Quilo voice processing %s for %s (%s)", OnOff_(vp), Name_(capturer),
             Id_(capturer));
    if (vp)
        setSpecial();
    if (ZelAudioProcessingSetAutoGain(chain, agc))
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo auto gain set to %s for %s (%s)", OnOff_(agc), Name_(capturer), Id_(capturer));
    else
        LOG_(ZEL_LOGLEVEL_WARNING, "Failed to set Quilo auto gain %s for %s (%s)", OnOff_(agc), Name_(capturer),
             Id_(capturer));
}

ZelBool ZelAudioCapturerStart(ZelAudioCapturer* capturer, uint32_t rate, uint32_t channels,
                              const ZelMediaFormat* format, uint32_t interval, ZelAudioCapturerFrameCallback callback,
                              void* data)
{
    TakeGuard_(capturer);
    static const char* const kInvalid =
        "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value %u.";
    ZelBool valid = ZEL_TRUE;
    if (rate == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, kInvalid, Name_(capturer), Id_(capturer), "sampling rate", rate);
        valid = ZEL_FALSE;
    }
    if (channels == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, kInvalid, Name_(capturer), Id_(capturer), "number of channels", channels);
        valid = ZEL_FALSE;
    }
    if (interval == 0 || interval % 20 != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, kInvalid, Name_(capturer), Id_(capturer),
             "packet interval - should be an integer multiple of 20ms.", interval);
        valid = ZEL_FALSE;
    }
    if (!valid)
    {
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    ZelMutexLock(&capturer->lock);
    if (capturer->state == 0)
    {
        ZelMutexUnlock(&capturer->lock);
        ReleaseGuard_(capturer);
        return ZEL_TRUE;
    }
    /* Only once the capturer is known to be stopped: a second Start would otherwise change the
       interval and the counters under the running capture path. */
    capturer->callbackBlockedTime = 0;
    capturer->processedAudioTime = 0;
    capturer->processingTime = 0;
    capturer->packetIntervalNs = (ZelTime)interval * 1000000;
    ZelMediaFormat fl32;
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelMediaFormatConstructCStr(&in16, "in16");
    if (!ZelMediaFormatEqual(format, &capturer->outputFormat) && !ZelMediaFormatEqual(format, &fl32) &&
        !ZelMediaFormatEqual(format, &in16))
    {
        char text[5];
        LOG_(ZEL_LOGLEVEL_ERROR, "Invalid format: %s for audio capturer: %s", ZelMediaFormatGetCStr(format, text),
             Name_(capturer));
        capturer->state = 2;
        ZelMutexUnlock(&capturer->lock);
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    capturer->outputRate = rate;
    capturer->outputChannels = channels;
    capturer->outputFormat = *format;
    capturer->processingFormat = fl32;
    capturer->processingChannels = 1;
    capturer->processingRate = 32000;
    capturer->packetInterval = interval;
    capturer->frameCallback = callback;
    capturer->callbackData = data;
    capturer->packetElapsedTime = 0;
    capturer->lastDeliveryTime = 0;
    capturer->rateMeasurementStart = 0;
    capturer->samplesSinceMeasurementStart = 0;
    capturer->running.store(1);
    if (!ZelAudioCapturerStart_(capturer))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start audio capturer %s (%s): OS specific failure.", Name_(capturer),
             Id_(capturer));
        capturer->state = 2;
        capturer->running.store(0);
        capturer->frameCallback = NULL;
        ZelMutexUnlock(&capturer->lock);
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    if (capturer->voiceProcessingMode == 1)
        LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) is relying on OS for voice processing.", Name_(capturer),
             Id_(capturer));
    else
        LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) relying on Quilo SDK for voice processing.", Name_(capturer),
             Id_(capturer));
    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) relying on Quilo SDK for auto gain control.", Name_(capturer),
         Id_(capturer));
    capturer->processingRate = NormalizeProcessingRate_(capturer->signalType == 1 ? capturer->deviceRate : 32000);
    uint32_t built = BuildPath_(capturer);
    ZelBool ok = built == kBuiltAll_;
    if (ok)
    {
        ok = ZelAudioProcessingConstruct(&capturer->processing, capturer->processingRate, capturer->processingChannels,
                                         &capturer->processingFormat, interval, capturer->oldVoiceProcessing,
                                         Name_(capturer), capturer->allocator) != NULL;
        capturer->hasProcessing = ok ? 1 : 0;
    }
    if (ok)
    {
        if (capturer->playbackDevice != NULL && capturer->voiceProcessingMode == 0 && capturer->signalType == 0)
        {
            if (ZelAudioProcessingAddPlayback(&capturer->processing))
                LOG_(ZEL_LOGLEVEL_INFO, "Added playback processing to audio capturer %s (%s).", Name_(capturer),
                     Id_(capturer));
            else
                LOG_(ZEL_LOGLEVEL_WARNING, "unable to add playback to audio capturer %s (%s) processing.",
                     Name_(capturer), Id_(capturer));
        }
        SwitchChain_(capturer);
        ZelAudioCapturerSetDebugRecording_(capturer, capturer->debugRecordingRequested != 0);
    }
    if (ok && capturer->voiceProcessingMode == 0)
    {
        capturer->callbackBlockedTime = 0;
        ZelAudioRingBufferEmpty(&capturer->ringBuffer);
        capturer->threadRunning.store(1);
        if (ZelThreadConstruct(&capturer->thread, "ZelAudioCapturer", ZelThreadGetMaxPriority(), 0,
                               ZelAudioCapturerThread, capturer) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to construct thread for audio capturer %s (%s).", Name_(capturer),
                 Id_(capturer));
            ok = ZEL_FALSE;
        }
        else if (!ZelThreadStart(&capturer->thread))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Failed to start thread for audio capturer %s (%s)", Name_(capturer),
                 Id_(capturer));
            ZelThreadDestruct(&capturer->thread);
            ok = ZEL_FALSE;
        }
        else
            capturer->threadExists = 1;
        if (!ok)
            capturer->threadRunning.store(0);
    }
    if (!ok)
    {
        /* Everything built goes, the platform input stops and both locks are released. */
        capturer->state = 2;
        capturer->running.store(0);
        ZelMutexUnlock(&capturer->lock);
        ZelAudioCapturerStop_(capturer);
        ZelMutexLock(&capturer->lock);
        ZelAudioCapturerStopDebugRecordings_(capturer);
        if (capturer->hasProcessing)
        {
            ZelAudioProcessingDestruct(&capturer->processing);
            capturer->hasProcessing = 0;
        }
        DestructPath_(capturer, built);
        capturer->frameCallback = NULL;
        ZelMutexUnlock(&capturer->lock);
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    capturer->state = 0;
    char text[5];
    LOG_(ZEL_LOGLEVEL_INFO,
         "Audio capturer %s (%s) started with sample rate:  %u(output)/%u(processing)/%u(device), number of channels: "
         "%u(output)/%u(processing)%u(device), format: %s, packet interval: %u and registered playback device: %s.",
         Name_(capturer), Id_(capturer), capturer->outputRate, capturer->processingRate, capturer->deviceRate,
         capturer->outputChannels, capturer->processingChannels, capturer->deviceChannels,
         ZelMediaFormatGetCStr(&capturer->outputFormat, text), interval, DeviceName_(capturer->playbackDevice));
    capturer->droppedTime = 0;
    ZelMutexUnlock(&capturer->lock);
    ReleaseGuard_(capturer);
    return ZEL_TRUE;
}

void ZelAudioCapturerStop(ZelAudioCapturer* capturer)
{
    TakeGuard_(capturer);
    ZelMutexLock(&capturer->lock);
    if (capturer->state == 1 || capturer->state == 2)
    {
        ZelMutexUnlock(&capturer->lock);
        ReleaseGuard_(capturer);
        return;
    }
    const ZelBool wasRunning = capturer->running.load() != 0;
    capturer->state = 1;
    capturer->running.store(0);
    ZelMutexUnlock(&capturer->lock);
    if (capturer->voiceProcessingMode == 1)
    {
        if (wasRunning)
            ZelAudioCapturerStop_(capturer);
        capturer->frameCallback = NULL;
    }
    else
    {
        if (capturer->threadExists)
        {
            capturer->threadRunning.store(0);
            ZelBinarySemaphorePost(&capturer->wakeUp);
            ZelThreadJoin(&capturer->thread);
            ZelThreadDestruct(&capturer->thread);
            capturer->threadExists = 0;
        }
        capturer->frameCallback = NULL;
        if (wasRunning)
            ZelAudioCapturerStop_(capturer);
    }
    ZelMutexLock(&capturer->lock);
    if (wasRunning)
        DestructPath_(capturer, kBuiltAll_);
    ZelAudioCapturerStopDebugRecordings_(capturer);
    if (capturer->hasProcessing)
    {
        ZelAudioProcessingDestruct(&capturer->processing);
        capturer->hasProcessing = 0;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) stopped.", Name_(capturer), Id_(capturer));
    capturer->state = 2;
    ZelMutexUnlock(&capturer->lock);
    ReleaseGuard_(capturer);
}

ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer* capturer)
{
    while (capturer->guard.load() != 0)
        ZelThreadSleep(1000000);
    ZelMutexHold hold(&capturer->lock);
    return capturer->state == 0;
}

static const char* kRunning_ = "Can't set voice processing status for audio capturer %s (%s) while it's currently running.";

ZelBool ZelAudioCapturerSetSignalType(ZelAudioCapturer* capturer, uint32_t type)
{
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load())
    {
        LOG_(ZEL_LOGLEVEL_WARNING, kRunning_, Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    if (type > 1)
        return ZEL_FALSE;
    capturer->signalType = type;
    if (type == 1)
        capturer->componentMask = 0;
    return ZEL_TRUE;
}

uint32_t ZelAudioCapturerGetSignalType(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->signalType;
}

ZelBool ZelAudioCapturerSetVoiceProcessingComponents(ZelAudioCapturer* capturer, uint64_t mask)
{
    ZelMutexHold hold(&capturer->lock);
    const char* refusal = NULL;
    if (capturer->running.load())
        refusal = kRunning_;
    else if (mask & ~(uint64_t)7)
        refusal = "Can't set signal processing for audio capturer %s (%s), invalid input.";
    else if ((mask & ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING) && !(mask & ZEL_AUDIO_CAPTURER_VOICE_PROCESSING))
        refusal = "Can't set signal processing for audio capturer %s (%s) for special voice processing to be on voice "
                  "processing also should be on.";
    else if (capturer->signalType == 1)
        refusal = "Can't set signal processing for audio capturer %s (%s) when the device type is other.";
    else if ((mask & ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING) && capturer->voiceProcessingMode == 1)
        refusal = "Can't set signal processing for audio capturer %s (%s) special signal processing is not supported "
                  "when voice processing mode is platform.";
    if (refusal != NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, refusal, Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    capturer->componentMask = mask;
    return ZEL_TRUE;
}

uint64_t ZelAudioCapturerGetVoiceProcessingComponents(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->componentMask;
}

ZelBool ZelAudioCapturerSetVoiceProcessingMode(ZelAudioCapturer* capturer, uint32_t mode)
{
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) can't set voice processing mode when running", Name_(capturer),
             Id_(capturer));
        return ZEL_FALSE;
    }
    const char* modeName = mode == 0 ? "Quilo" : mode == 1 ? "Platform" : "Invalid";
    if (mode > 1 || (mode == 1 && !capturer->platformVoiceProcessingAvailable))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Audio capturer %s (%s): Can't set voice processing mode to %s.", Name_(capturer),
             Id_(capturer), modeName);
        return ZEL_FALSE;
    }
    capturer->componentMask &= ~(uint64_t)ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING;
    capturer->voiceProcessingMode = mode;
    LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) voice processing mode set to %s.", Name_(capturer), Id_(capturer),
         modeName);
    return ZEL_TRUE;
}

uint32_t ZelAudioCapturerGetVoiceProcessingMode(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->voiceProcessingMode;
}

ZelBool ZelAudioCapturerUseOldVoiceProcessing(ZelAudioCapturer* capturer, ZelBool on)
{
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) can't switch to/from old voice processing when running",
             Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    capturer->oldVoiceProcessing = on ? 1 : 0;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerGetUseOldVoiceProcessing(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->oldVoiceProcessing != 0;
}

static void ZelAudioCapturerPlaybackSamplesCallback_(ZelAudioPlaybackDevice* device, ZelAudioFrame* frame, void* data)
{
    ZelAudioCapturerProcessPlaybackAudio(static_cast<ZelAudioCapturer*>(data), device, frame);
}

static void ZelAudioCapturerPlaybackEventCallback_(ZelAudioPlaybackDevice* device, uint32_t event, void* data)
{
    ZelAudioCapturer* capturer = static_cast<ZelAudioCapturer*>(data);
    if (event == 0)
        ZelAudioCapturerNotifyPlaybackDeviceStart(capturer, device);
    else if (event == 1)
        ZelAudioCapturerNotifyPlaybackDeviceStop(capturer, device);
}

static void RestartRecordings_(ZelAudioCapturer* capturer)
{
    if (!capturer->captureRecordingsOn.load())
        return;
    ZelAudioCapturerStopDebugRecordings_(capturer);
    if (!ZelAudioCapturerStartDebugRecordings_(capturer))
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) unable to start audio debug recordings.", Name_(capturer),
             Id_(capturer));
}

ZelBool ZelAudioCapturerRegisterPlaybackDevice(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device)
{
    if (device == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): registering a null playback device is not permitted",
             Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    /* The device calls the capturer's notifications under its own lock, and they take the guard:
       the callbacks go on first, without the guard held, and come off again when refused. */
    if (!ZelAudioPlaybackDeviceRegisterCallbacks(device, ZelAudioCapturerPlaybackSamplesCallback_,
                                                 ZelAudioCapturerPlaybackEventCallback_, capturer))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback %s (%s) wasn't successfully registered to audio capturer %s (%s).",
             DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    TakeGuard_(capturer);
    ZelAudioPlaybackDevice* current = capturer->playbackDevice;
    if (current != NULL)
    {
        const ZelBool same = ZelAudioPlaybackDeviceEqual(current, device);
        if (same)
            LOG_(ZEL_LOGLEVEL_INFO, "Audio playback %s (%s) already registered with audio capturer %s (%s).",
                 DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer));
        else
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "Audio capturer %s (%s) already has audio playback %s (%s) registered to it, unregister it first "
                 "before registering a new audio playback.",
                 Name_(capturer), Id_(capturer), DeviceName_(current), DeviceId_(current));
        ReleaseGuard_(capturer);
        ZelAudioPlaybackDeviceUnregisterCallbacks(device, ZelAudioCapturerPlaybackSamplesCallback_,
                                                  ZelAudioCapturerPlaybackEventCallback_, capturer);
        return same;
    }
    ZelBool ok = ZEL_TRUE;
    {
        ZelMutexHold hold(&capturer->lock);
        if (!capturer->running.load() || capturer->voiceProcessingMode == 1 || capturer->signalType == 1)
            capturer->playbackDevice = device;
        else if (capturer->hasProcessing && ZelAudioProcessingAddPlayback(&capturer->processing))
            capturer->playbackDevice = device;
        else
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): unable to add playback.", Name_(capturer), Id_(capturer));
            ok = ZEL_FALSE;
        }
        if (ok)
        {
            RestartRecordings_(capturer);
            LOG_(ZEL_LOGLEVEL_INFO, "Audio playback %s (%s) is registered to audio capturer %s (%s).",
                 DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer));
        }
    }
    ReleaseGuard_(capturer);
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio playback %s (%s) wasn't successfully registered to audio capturer %s (%s).",
             DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer));
        ZelAudioPlaybackDeviceUnregisterCallbacks(device, ZelAudioCapturerPlaybackSamplesCallback_,
                                                  ZelAudioCapturerPlaybackEventCallback_, capturer);
    }
    return ok;
}

ZelBool ZelAudioCapturerUnregisterPlaybackDevice(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device)
{
    TakeGuard_(capturer);
    ZelAudioPlaybackDevice* current = capturer->playbackDevice;
    if (current == NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "No audio playback is registered to audio capturer %s (%s).", Name_(capturer),
             Id_(capturer));
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    if (device == NULL || !ZelAudioPlaybackDeviceEqual(current, device))
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Unable to unregister audio playback %s (%s) from audio capturer %s (%s).  Currently registered audio "
             "playback device is %s (%s).",
             DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer), DeviceName_(current),
             DeviceId_(current));
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    {
        ZelMutexHold hold(&capturer->lock);
        if (capturer->running.load() && capturer->hasProcessing)
            ZelAudioProcessingRemovePlayback(&capturer->processing);
        capturer->playbackDevice = NULL;
        RestartRecordings_(capturer);
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Audio playback device %s (%s) is unregistered from audio capturer %s (%s).",
         DeviceName_(current), DeviceId_(current), Name_(capturer), Id_(capturer));
    ReleaseGuard_(capturer);
    /* Without the guard, as in registration; the device refuses nothing here. */
    ZelAudioPlaybackDeviceUnregisterCallbacks(current, ZelAudioCapturerPlaybackSamplesCallback_,
                                              ZelAudioCapturerPlaybackEventCallback_, capturer);
    return ZEL_TRUE;
}

ZelAudioPlaybackDevice* ZelAudioCapturerGetPlaybackDevice(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->playbackDevice;
}

static ZelBool CheckNotifier_(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device)
{
    ZelAudioPlaybackDevice* current = capturer->playbackDevice;
    if (current == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "No audio playback is registered to audio capturer %s (%s).", Name_(capturer),
             Id_(capturer));
        return ZEL_FALSE;
    }
    if (device == NULL || !ZelAudioPlaybackDeviceEqual(current, device))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Audio playback %s (%s) is not currently registered to audio capturer %s (%s). Audio playback %s (%s) is "
             "the currently registered audio playback.",
             DeviceName_(device), DeviceId_(device), Name_(capturer), Id_(capturer), DeviceName_(current),
             DeviceId_(current));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool Notify_(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device, ZelBool start)
{
    TakeGuard_(capturer);
    if (!CheckNotifier_(capturer, device))
    {
        ReleaseGuard_(capturer);
        return ZEL_FALSE;
    }
    {
        ZelMutexHold hold(&capturer->lock);
        const ZelBool running = capturer->running.load() != 0;
        if (running && capturer->hasProcessing)
        {
            if (start)
                ZelAudioProcessingNotifyPlaybackStart(&capturer->processing);
            else
                ZelAudioProcessingNotifyPlaybackStop(&capturer->processing);
        }
        if (start && !running)
            LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s) not started yet.", Name_(capturer), Id_(capturer));
        if (running)
            RestartRecordings_(capturer);
    }
    ReleaseGuard_(capturer);
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerNotifyPlaybackDeviceStart(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device)
{
    return Notify_(capturer, device, ZEL_TRUE);
}

ZelBool ZelAudioCapturerNotifyPlaybackDeviceStop(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device)
{
    return Notify_(capturer, device, ZEL_FALSE);
}

ZelBool ZelAudioCapturerProcessPlaybackAudio(ZelAudioCapturer* capturer, ZelAudioPlaybackDevice* device,
                                             const ZelAudioFrame* frame)
{
    if (capturer->guard.load() != 0)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Audio captuer %s (%s) is starting or stopping, not processing any audio from from audio playback device "
             "%s (%s)",
             Name_(capturer), Id_(capturer), DeviceName_(device), DeviceId_(device));
        return ZEL_TRUE;
    }
    ZelMutexHold hold(&capturer->lock);
    if (!capturer->running.load())
        return ZEL_TRUE;
    ZelAudioPlaybackDevice* current = capturer->playbackDevice;
    if (device == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): Pointer to playback device pushing audio is NULL.",
             Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    if (current == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): No associated playback device registered with capturer.",
             Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    if (!ZelAudioPlaybackDeviceEqual(current, device))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "Audio capturer %s (%s): Input playback device %s (%s) is not the associated playback device %s (%s) "
             "registered with the capturer.",
             Name_(capturer), Id_(capturer), DeviceName_(device), DeviceId_(device), DeviceName_(current),
             DeviceId_(current));
        return ZEL_FALSE;
    }
    capturer->inPlaybackRecording.store(1);
    if (capturer->playbackRecordingOn.load())
    {
        const uint32_t channels = ZelAudioFrameGetNumberOfChannels(frame);
        ZelAudioCapturerWriteSyncRecord_(capturer, 1,
                                         channels ? ZelAudioFrameGetNumberOfSamples(frame) / channels : 0,
                                         ZelMediaFrameGetTimestamp(frame));
        if (!ZelAudioRecordingInsertAudioFrame(&capturer->recordings.playbackInput, frame))
            LOG_(ZEL_LOGLEVEL_WARNING, "Audio capturer %s (%s): Unable to insert audio frame into recording.",
                 Name_(capturer), Id_(capturer));
    }
    capturer->inPlaybackRecording.store(0);
    if (capturer->voiceProcessingMode == 0 && (capturer->componentMask & ZEL_AUDIO_CAPTURER_VOICE_PROCESSING) &&
        capturer->hasProcessing && !ZelAudioProcessingProcessPlaybackData(&capturer->processing, frame))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): failed to process playback data, echo cancellation might not work.",
             Name_(capturer), Id_(capturer));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAudioCapturerSetVolume(ZelAudioCapturer* capturer, uint32_t percent)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->volume.store(percent > 100 ? 100 : percent);
}

uint32_t ZelAudioCapturerGetVolume(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->volume.load();
}

void ZelAudioCapturerMute(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->muted.store(1);
}

void ZelAudioCapturerUnmute(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    capturer->muted.store(0);
}

ZelBool ZelAudioCapturerIsMuted(ZelAudioCapturer* capturer)
{
    return capturer->muted.load() != 0;
}

ZelBool ZelAudioCapturerSetMasterVolume(ZelAudioCapturer* capturer, uint32_t percent)
{
    return ZelAudioCapturerSetMasterVolume_(capturer, percent);
}

ZelBool ZelAudioCapturerGetMasterVolume(ZelAudioCapturer* capturer, uint32_t* percent)
{
    return ZelAudioCapturerGetMasterVolume_(capturer, percent);
}

ZelBool ZelAudioCapturerCanGetMasterVolume(ZelAudioCapturer* capturer, ZelBool* can)
{
    return ZelAudioCapturerCanGetMasterVolume_(capturer, can);
}

ZelBool ZelAudioCapturerCanSetMasterVolume(ZelAudioCapturer* capturer, ZelBool* can)
{
    return ZelAudioCapturerCanSetMasterVolume_(capturer, can);
}

ZelBool ZelAudioCapturerPlayTone(ZelAudioCapturer* capturer, char tone, uint32_t duration)
{
    uint32_t rate;
    {
        ZelMutexHold hold(&capturer->lock);
        rate = capturer->processingRate;
    }
    return ZelAudioToneGeneratorPlayTone(&capturer->toneGenerator, tone, duration, rate);
}

ZelBool ZelAudioCapturerPlayToneContinuously(ZelAudioCapturer* capturer, char tone)
{
    return ZelAudioToneGeneratorStartTone(&capturer->toneGenerator, tone);
}

ZelBool ZelAudioCapturerStopTones(ZelAudioCapturer* capturer)
{
    ZelAudioToneGeneratorStop(&capturer->toneGenerator);
    return ZEL_TRUE;
}

uint32_t ZelAudioCapturerGetSampleRate(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->outputRate;
}

uint32_t ZelAudioCapturerGetNumberOfChannels(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->outputChannels;
}

ZelMediaFormat ZelAudioCapturerGetFormat(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->outputFormat;
}

uint32_t ZelAudioCapturerGetPacketInterval(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    return capturer->packetInterval;
}

const ZelString* ZelAudioCapturerGetName(const ZelAudioCapturer* capturer)
{
    return &capturer->name;
}

const ZelString* ZelAudioCapturerGetId(const ZelAudioCapturer* capturer)
{
    return &capturer->id;
}

const ZelString* ZelAudioCapturerGetManufacturer(const ZelAudioCapturer* capturer)
{
    return &capturer->manufacturer;
}

ZelBool ZelAudioCapturerEqual(const ZelAudioCapturer* a, const ZelAudioCapturer* b)
{
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

uint32_t ZelAudioCapturerGetMeasuredSampleRate(const ZelAudioCapturer* capturer)
{
    return capturer->measuredRate.load();
}

int32_t ZelAudioCapturerGetClock(const ZelAudioCapturer* capturer)
{
    return (int32_t)ZelAudioCapturerGetMeasuredSampleRate(capturer);
}
