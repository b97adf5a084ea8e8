#include "devices/ZelAudioCapturer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOsVersion.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelVersion.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioCapturerLogCategory, __VA_ARGS__)

static const uint32_t kProcessingInfoBytes_ = 4u << 20;
static const uint32_t kInfoBytes_ = 4096;

static const char* Name_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->name);
}

static const char* Id_(const ZelAudioCapturer* capturer)
{
    return ZelStringCStr(&capturer->id);
}

/* Byte guards with short polls, as the recordings are switched from several threads. */
static void TakeByte_(std::atomic<uint8_t>* guard)
{
    uint8_t expected = 0;
    while (!guard->compare_exchange_weak(expected, 1))
    {
        expected = 0;
        ZelThreadSleep(10);
    }
}

static void WaitIdle_(const std::atomic<uint8_t>* busy)
{
    while (busy->load() != 0)
        ZelThreadSleep(10);
}

static void PutLe_(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

void ZelAudioCapturerWriteSyncRecord_(ZelAudioCapturer* capturer, uint64_t kind, uint64_t frames, ZelTime timestamp)
{
    uint8_t record[32];
    PutLe_(record, kind);
    PutLe_(record + 8, frames);
    PutLe_(record + 16, (uint64_t)timestamp);
    PutLe_(record + 24, (uint64_t)ZelTimeGetCurrentMonotonicTime());
    ZelAudioGenericFileWriteToFile(&capturer->recordings.syncInfo, record, sizeof(record));
}

ZelBool ZelAudioCapturerSetAudioDebugDirectory(ZelAudioCapturer* capturer, const char* directory)
{
    TakeByte_(&capturer->debugDirectoryGuard);
    const ZelBool ok = directory != NULL && ZelStringAssignCStr(&capturer->debugDirectory, directory) != NULL;
    capturer->debugDirectoryGuard.store(0);
    if (ok)
        LOG_(ZEL_LOGLEVEL_INFO, "Audio capturer %s (%s): Debug directory set to %s.", Name_(capturer), Id_(capturer),
             directory);
    else
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s): Can't assign new debug directory.", Name_(capturer),
             Id_(capturer));
    return ok;
}

/* An info file beside the recordings, behind a writer of its own. */
static ZelBool OpenInfo_(ZelAudioCapturer* capturer, const ZelString* base, const char* suffix, ZelFile* file,
                         ZelAudioGenericFile* writer, uint32_t bytes)
{
    ZelString path;
    if (ZelStringConstructCopy(&path, base) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelStringAppendCStr(&path, suffix) != NULL && ZelFileConstructDefault(file, capturer->allocator) != NULL;
    if (ok && !ZelFileOpen(file, ZelStringCStr(&path), ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY))
    {
        ZelFileDestruct(file);
        ok = ZEL_FALSE;
    }
    if (ok && ZelAudioGenericFileConstruct(writer, file, bytes, 1, capturer->allocator) == NULL)
    {
        ZelFileClose(file);
        ZelFileDestruct(file);
        ok = ZEL_FALSE;
    }
    ZelStringDestruct(&path);
    return ok;
}

static void CloseInfo_(ZelFile* file, ZelAudioGenericFile* writer)
{
    ZelAudioGenericFileDestruct(writer);
    ZelFileClose(file);
    ZelFileDestruct(file);
}

static ZelBool PutText_(ZelFile* file, const char* text)
{
    const uint32_t length = (uint32_t)strlen(text);
    uint8_t count[4] = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24)};
    return ZelFileWrite(file, count, 4) == 4 && ZelFileWrite(file, text, length) == length;
}

static ZelBool WriteDeviceInfo_(ZelAudioCapturer* capturer, const ZelString* base)
{
    ZelString path;
    if (ZelStringConstructCopy(&path, base) == NULL)
        return ZEL_FALSE;
    ZelFile file;
    ZelBool ok = ZelStringAppendCStr(&path, "_device_info.dat") != NULL &&
                 ZelFileConstructDefault(&file, capturer->allocator) != NULL;
    if (!ok)
    {
        ZelStringDestruct(&path);
        return ZEL_FALSE;
    }
    ok = ZelFileOpen(&file, ZelStringCStr(&path), ZEL_FILEMODE_WRITE | ZEL_FILEMODE_BINARY);
    if (ok)
    {
        const ZelVersion version = ZelVersionGetNumber();
        char sdk[32];
        snprintf(sdk, sizeof(sdk), "%u.%u.%u.%u", (unsigned)(version >> 24) & 0xFF, (unsigned)(version >> 16) & 0xFF,
                 (unsigned)(version >> 8) & 0xFF, (unsigned)version & 0xFF);
        ZelString product;
        ZelString productVersion;
        ZelStringConstructDefault(&product, capturer->allocator);
        ZelStringConstructDefault(&productVersion, capturer->allocator);
        ZelOsVersionGetProductName(&product);
        ZelOsVersionGetProductVersion(&productVersion);
        ok = PutText_(&file, Name_(capturer)) &&
             PutText_(&file, capturer->playbackDevice != NULL
                                 ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(capturer->playbackDevice))
                                 : "") &&
             PutText_(&file, sdk) && PutText_(&file, ZelStringCStr(&product)) &&
             PutText_(&file, ZelStringCStr(&productVersion));
        ZelStringDestruct(&productVersion);
        ZelStringDestruct(&product);
        ZelFileClose(&file);
    }
    ZelFileDestruct(&file);
    ZelStringDestruct(&path);
    return ok;
}

enum
{
    kOpenDevice_ = 1,
    kOpenInput_ = 2,
    kOpenAec_ = 4,
    kOpenAgc_ = 8,
    kOpenProcessingInfo_ = 16,
    kOpenChain_ = 32,
    kOpenTone_ = 64,
    kOpenPlayback_ = 128,
    kOpenSync_ = 256,
    kOpenDeviceInput_ = 512
};

static void CloseRecordings_(ZelAudioCapturer* capturer, uint32_t open)
{
    ZelAudioCapturerRecordings* r = &capturer->recordings;
    if (open & kOpenChain_)
        ZelAudioProcessingClearDebugRecordings(&capturer->processing);
    if (open & kOpenDeviceInput_)
        CloseInfo_(&r->deviceInputInfoFile, &r->deviceInputInfo);
    if (open & kOpenSync_)
        CloseInfo_(&r->syncInfoFile, &r->syncInfo);
    if (open & kOpenPlayback_)
        ZelAudioRecordingDestruct(&r->playbackInput);
    if (open & kOpenTone_)
        ZelAudioRecordingDestruct(&r->captureTone);
    if (open & kOpenProcessingInfo_)
        CloseInfo_(&r->processingInfoFile, &r->processingInfo);
    if (open & kOpenAgc_)
        ZelAudioRecordingDestruct(&r->captureAgc);
    if (open & kOpenAec_)
        ZelAudioRecordingDestruct(&r->captureAec);
    if (open & kOpenInput_)
        ZelAudioRecordingDestruct(&r->captureInput);
    if (open & kOpenDevice_)
        ZelAudioRecordingDestruct(&r->captureDevice);
}

static uint32_t OpenRecordings_(ZelAudioCapturer* capturer, const char* prefix, const ZelString* base)
{
    ZelAudioCapturerRecordings* r = &capturer->recordings;
    ZelAllocator* allocator = capturer->allocator;
    const uint32_t rate = capturer->processingRate;
    const uint32_t channels = capturer->processingChannels;
    const ZelMediaFormat* format = &capturer->processingFormat;
    uint32_t open = 0;
    if (ZelAudioRecordingConstruct(&r->captureDevice, prefix, "capture_0_device", capturer->deviceRate,
                                   capturer->deviceChannels, &capturer->deviceFormat, allocator) == NULL)
        return open;
    open |= kOpenDevice_;
    if (ZelAudioRecordingConstruct(&r->captureInput, prefix, "capture_1_input", rate, channels, format, allocator) == NULL)
        return open;
    open |= kOpenInput_;
    if (ZelAudioRecordingConstruct(&r->captureAec, prefix, "capture_2_aec", rate, channels, format, allocator) == NULL)
        return open;
    open |= kOpenAec_;
    if (ZelAudioRecordingConstruct(&r->captureAgc, prefix, "capture_3_agc", rate, channels, format, allocator) == NULL)
        return open;
    open |= kOpenAgc_;
    if (!OpenInfo_(capturer, base, "_processing_info.dat", &r->processingInfoFile, &r->processingInfo,
                   kProcessingInfoBytes_))
        return open;
    open |= kOpenProcessingInfo_;
    if (!capturer->hasProcessing ||
        !ZelAudioProcessingSetDebugRecordings(&capturer->processing, &r->captureAec, &r->captureAgc,
                                              &r->processingInfo))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem registering recordings to audio processing module inside the capturer %s.",
             Name_(capturer));
        return open;
    }
    open |= kOpenChain_;
    if (ZelAudioRecordingConstruct(&r->captureTone, prefix, "capture_4_tone", rate, channels, format, allocator) == NULL)
        return open;
    open |= kOpenTone_;
    ZelAudioPlaybackDevice* device = capturer->playbackDevice;
    if (device != NULL)
    {
        if (capturer->playbackRecordingOn.load())
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Debug recording already started for audio playback %s (%s).",
                 ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)), ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)));
            return open;
        }
        ZelMediaFormat fl32;
        ZelMediaFormatConstructCStr(&fl32, "fl32");
        /* Read unlocked: the device may be calling this capturer with its own lock held. */
        if (ZelAudioRecordingConstruct(&r->playbackInput, prefix, "playback_0_input", device->samplingRate,
                                       device->numberOfChannels, &fl32, allocator) == NULL)
            return open;
        open |= kOpenPlayback_;
    }
    if (!OpenInfo_(capturer, base, "_sync_info.dat", &r->syncInfoFile, &r->syncInfo, kInfoBytes_))
        return open;
    open |= kOpenSync_;
    if (!OpenInfo_(capturer, base, "_device_input_info.dat", &r->deviceInputInfoFile, &r->deviceInputInfo, kInfoBytes_))
        return open;
    open |= kOpenDeviceInput_;
    return open;
}

ZelBool ZelAudioCapturerStartDebugRecordings_(ZelAudioCapturer* capturer)
{
    TakeByte_(&capturer->recordingGuard);
    ZelBool ok = ZEL_FALSE;
    if (capturer->captureRecordingsOn.load())
        LOG_(ZEL_LOGLEVEL_ERROR, "Recording already started on audio capturer %s (%s).", Name_(capturer), Id_(capturer));
    else if (!capturer->running.load())
        LOG_(ZEL_LOGLEVEL_ERROR, "Audio capturer %s (%s) is not started yet, can't start recordings.", Name_(capturer),
             Id_(capturer));
    else
    {
        if (!ZelAudioRecordingSetUniqueID())
            LOG_(ZEL_LOGLEVEL_WARNING, "problem setting unique id in recording module.");
        ZelString prefix;
        ZelString base;
        TakeByte_(&capturer->debugDirectoryGuard);
        ZelStringConstructCopy(&prefix, &capturer->debugDirectory);
        capturer->debugDirectoryGuard.store(0);
        ZelStringAppendCStr(&prefix, "QUILO_audio");
        ZelStringConstructCopy(&base, &prefix);
        ZelStringAppendCStr(&base, "_");
        ZelStringAppendCStr(&base, ZelAudioRecordingGetUniqueIDCStr());
        const uint32_t open = OpenRecordings_(capturer, ZelStringCStr(&prefix), &base);
        ok = open == (capturer->playbackDevice != NULL ? 1023u : 1023u & ~(uint32_t)kOpenPlayback_) &&
             WriteDeviceInfo_(capturer, &base);
        if (ok)
        {
            capturer->playbackRecordingOn.store(capturer->playbackDevice != NULL ? 1 : 0);
            capturer->captureRecordingsOn.store(1);
            LOG_(ZEL_LOGLEVEL_INFO, "Started debug recording for audio capturer %s (%s).", Name_(capturer),
                 Id_(capturer));
        }
        else
            CloseRecordings_(capturer, open);
        ZelStringDestruct(&base);
        ZelStringDestruct(&prefix);
    }
    capturer->recordingGuard.store(0);
    return ok;
}

void ZelAudioCapturerStopDebugRecordings_(ZelAudioCapturer* capturer)
{
    TakeByte_(&capturer->recordingGuard);
    uint32_t open = 0;
    if (capturer->playbackRecordingOn.exchange(0))
    {
        WaitIdle_(&capturer->inPlaybackRecording);
        ZelAudioRecordingDestruct(&capturer->recordings.playbackInput);
        LOG_(ZEL_LOGLEVEL_INFO, "Stopped recording for audio playback %s (%s).",
             capturer->playbackDevice != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(capturer->playbackDevice)) : "",
             capturer->playbackDevice != NULL ? ZelStringCStr(ZelAudioPlaybackDeviceGetId(capturer->playbackDevice)) : "");
    }
    if (capturer->captureRecordingsOn.exchange(0))
    {
        WaitIdle_(&capturer->inCaptureRecording);
        open = 1023u & ~(uint32_t)kOpenPlayback_;
        CloseRecordings_(capturer, open);
        LOG_(ZEL_LOGLEVEL_INFO, "Stopped debug recording for audio capturer %s (%s).", Name_(capturer), Id_(capturer));
    }
    capturer->recordingGuard.store(0);
}

ZelBool ZelAudioCapturerSetDebugRecording_(ZelAudioCapturer* capturer, ZelBool on)
{
    if (!on)
    {
        ZelAudioCapturerStopDebugRecordings_(capturer);
        return ZEL_TRUE;
    }
    if (capturer->captureRecordingsOn.load())
        return ZEL_TRUE;
    return ZelAudioCapturerStartDebugRecordings_(capturer);
}

ZelBool ZelAudioCapturerEnableAudioDebug(ZelAudioCapturer* capturer, const char* directory)
{
    if (directory != NULL && !ZelAudioCapturerSetAudioDebugDirectory(capturer, directory))
        return ZEL_FALSE;
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load() && !capturer->captureRecordingsOn.load() &&
        !ZelAudioCapturerStartDebugRecordings_(capturer))
    {
        capturer->debugRecordingRequested = 0;
        return ZEL_FALSE;
    }
    capturer->debugRecordingRequested = 1;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerDisableAudioDebug(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load())
        ZelAudioCapturerStopDebugRecordings_(capturer);
    capturer->debugRecordingRequested = 0;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerIsAudioDebugEnabled(ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&capturer->lock);
    if (capturer->running.load())
        return capturer->captureRecordingsOn.load() != 0;
    return capturer->debugRecordingRequested != 0;
}
