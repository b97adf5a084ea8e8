#ifndef AUDIO_ZELAUDIO_H
#define AUDIO_ZELAUDIO_H

#include "Zel/Os/ZelTypes.h"

#include <atomic>

/* Log categories of the audio module, -1 until it starts. Each source file logs in its own. */
extern std::atomic<int> gZelAudioLogCategory;
extern std::atomic<int> gZelAudioBufferLogCategory;
extern std::atomic<int> gZelAudioAecLogCategory;
extern std::atomic<int> gZelAudioNewAecLogCategory;
extern std::atomic<int> gZelAudioAgcLogCategory;
extern std::atomic<int> gZelAudioAutoGainLogCategory;
extern std::atomic<int> gZelAudioStreamLogCategory;
extern std::atomic<int> gZelAudioMixerLogCategory;
extern std::atomic<int> gZelAudioFileLogCategory;
extern std::atomic<int> gZelAudioFrameLogCategory;
extern std::atomic<int> gZelAudioProcessingLogCategory;
extern std::atomic<int> gZelAudioRecordingLogCategory;
extern std::atomic<int> gZelAudioUtilsLogCategory;
extern std::atomic<int> gZelAudioBgnTrackerLogCategory;
extern std::atomic<int> gZelAudioVadLogCategory;
extern std::atomic<int> gZelAudioRfftLogCategory;
extern std::atomic<int> gZelAudioWaveFileReaderLogCategory;
extern std::atomic<int> gZelAudioDataBufferLogCategory;
extern std::atomic<int> gZelAudioSegmentLogCategory;
extern std::atomic<int> gZelAudioVadInternalLogCategory;
extern std::atomic<int> gZelAudioNoiseSuppressionLogCategory;
extern std::atomic<int> gZelAudioInterpolatorLogCategory;
extern std::atomic<int> gZelAudioVoiceProcessingLogCategory;
extern std::atomic<int> gZelAudioFDAFLogCategory;
extern std::atomic<int> gZelAudioEchoDelayDetectorLogCategory;

/* Counted: the first start runs the foundation modules and registers the categories. */
ZelBool ZelAudioInitialize(void);
void ZelAudioUninitialize(void);

ZelBool ZelAudioCommonInit(void);
void ZelAudioCommonUninit(void);

#endif
