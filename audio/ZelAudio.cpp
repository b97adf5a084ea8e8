#include "audio/ZelAudio.h"

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "audio/ZelAudioRecording.h"

std::atomic<int> gZelAudioLogCategory{-1};
std::atomic<int> gZelAudioBufferLogCategory{-1};
std::atomic<int> gZelAudioAecLogCategory{-1};
std::atomic<int> gZelAudioNewAecLogCategory{-1};
std::atomic<int> gZelAudioAgcLogCategory{-1};
std::atomic<int> gZelAudioAutoGainLogCategory{-1};
std::atomic<int> gZelAudioStreamLogCategory{-1};
std::atomic<int> gZelAudioMixerLogCategory{-1};
std::atomic<int> gZelAudioFileLogCategory{-1};
std::atomic<int> gZelAudioFrameLogCategory{-1};
std::atomic<int> gZelAudioProcessingLogCategory{-1};
std::atomic<int> gZelAudioRecordingLogCategory{-1};
std::atomic<int> gZelAudioUtilsLogCategory{-1};
std::atomic<int> gZelAudioBgnTrackerLogCategory{-1};
std::atomic<int> gZelAudioVadLogCategory{-1};
std::atomic<int> gZelAudioRfftLogCategory{-1};
std::atomic<int> gZelAudioWaveFileReaderLogCategory{-1};
std::atomic<int> gZelAudioDataBufferLogCategory{-1};
std::atomic<int> gZelAudioSegmentLogCategory{-1};
std::atomic<int> gZelAudioVadInternalLogCategory{-1};
std::atomic<int> gZelAudioNoiseSuppressionLogCategory{-1};
std::atomic<int> gZelAudioInterpolatorLogCategory{-1};
std::atomic<int> gZelAudioVoiceProcessingLogCategory{-1};
std::atomic<int> gZelAudioFDAFLogCategory{-1};
std::atomic<int> gZelAudioEchoDelayDetectorLogCategory{-1};

typedef struct ZelAudioCategory_
{
    std::atomic<int>* number;
    const char* name;
    const char* description;
} ZelAudioCategory_;

static const ZelAudioCategory_ kCategories_[] = {
    {&gZelAudioLogCategory, "ZelAudio", "Common Audio logging"},
    {&gZelAudioBufferLogCategory, "ZelAudioBuffer", "Audio Buffer logging"},
    {&gZelAudioAecLogCategory, "ZelAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {&gZelAudioNewAecLogCategory, "ZelAudioNewAec", "New Acoustic Echo Cancellation Audio logging"},
    {&gZelAudioAgcLogCategory, "ZelAudioAgc", "Audio auto gain control logging"},
    {&gZelAudioAutoGainLogCategory, "ZelAudioAutoGain", "System audio auto gain control logging"},
    {&gZelAudioStreamLogCategory, "ZelAudioStream", "Audio stream logging"},
    {&gZelAudioMixerLogCategory, "ZelAudioMixer", "Audio mixer logging"},
    {&gZelAudioFileLogCategory, "ZelAudioFile", "Audio File logging"},
    {&gZelAudioFrameLogCategory, "ZelAudioFrame", "Audio Frame logging"},
    {&gZelAudioProcessingLogCategory, "ZelAudioProcessing", "Audio Processing logging"},
    {&gZelAudioRecordingLogCategory, "ZelAudioRecording", "Audio Recording logging"},
    {&gZelAudioUtilsLogCategory, "ZelAudioUtils", "Audio utility functions logging."},
    {&gZelAudioBgnTrackerLogCategory, "ZelAudioBgnTracker", "Audio background noise tracker logging."},
    {&gZelAudioVadLogCategory, "ZelAudioVad", "Voice activity detection logging."},
    {&gZelAudioRfftLogCategory, "ZelAudioRfft", "Real fast fourier transform module logging."},
    {&gZelAudioWaveFileReaderLogCategory, "ZelAudioWaveFileReader", "Audio wave file reader logging"},
    {&gZelAudioDataBufferLogCategory, "ZelAudioDataBuffer", "Audio circular data buffer logging"},
    {&gZelAudioSegmentLogCategory, "ZelAudioSegment", "Audio segment module logging"},
    {&gZelAudioVadInternalLogCategory, "ZelAudioVadInternal", "Logging for the VAD algorithm"},
    {&gZelAudioNoiseSuppressionLogCategory, "ZelAudioNoiseSuppression", "Noise suppression module logging."},
    {&gZelAudioInterpolatorLogCategory, "ZelAudioInterpolator", "audio data interpolation/resampling logging."},
    {&gZelAudioVoiceProcessingLogCategory, "ZelAudioVoiceProcessing", "audio voice processing logging"},
    {&gZelAudioFDAFLogCategory, "ZelAudioFDAF", "audio frequency dependent adaptive filter logging"},
    {&gZelAudioEchoDelayDetectorLogCategory, "ZelAudioEchoDelayDetector", "audio echo delay detector logging"},
};

static const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelMediaFrameInitialize, ZelMediaFrameUninitialize},
    {ZelAudioCommonInit, ZelAudioCommonUninit},
};

static int32_t gStartCount_ = 0;

ZelBool ZelAudioInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gStartCount_);
}

void ZelAudioUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gStartCount_);
}

ZelBool ZelAudioCommonInit(void)
{
    /* Registering again answers the existing number; after a full stop of the core the old
       numbers are gone from its table, so they are never trusted from the last run. */
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kCategories_); ++i)
        *kCategories_[i].number = ZelLogRegisterCategory(kCategories_[i].name, kCategories_[i].description);
    /* Recordings are a debugging aid: the module runs without them. */
    if (!ZelAudioRecordingInitialize())
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gZelAudioLogCategory, "Can't initialize ZelAudioRecording module.");
    return ZEL_TRUE;
}

void ZelAudioCommonUninit(void)
{
    ZelAudioRecordingUninitialize();
}
