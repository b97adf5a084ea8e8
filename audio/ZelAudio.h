#ifndef AUDIO_ZELAUDIO_H
#define AUDIO_ZELAUDIO_H

#include "Zel/Os/ZelTypes.h"

/* Log categories of the audio module, -1 until it starts. Each source file logs in its own. */
extern int gZelAudioLogCategory;
extern int gZelAudioBufferLogCategory;
extern int gZelAudioAecLogCategory;
extern int gZelAudioNewAecLogCategory;
extern int gZelAudioAgcLogCategory;
extern int gZelAudioAutoGainLogCategory;
extern int gZelAudioStreamLogCategory;
extern int gZelAudioMixerLogCategory;
extern int gZelAudioFileLogCategory;
extern int gZelAudioFrameLogCategory;
extern int gZelAudioProcessingLogCategory;
extern int gZelAudioRecordingLogCategory;
extern int gZelAudioUtilsLogCategory;
extern int gZelAudioBgnTrackerLogCategory;
extern int gZelAudioVadLogCategory;
extern int gZelAudioRfftLogCategory;
extern int gZelAudioWaveFileReaderLogCategory;
extern int gZelAudioDataBufferLogCategory;
extern int gZelAudioSegmentLogCategory;
extern int gZelAudioVadInternalLogCategory;
extern int gZelAudioNoiseSuppressionLogCategory;
extern int gZelAudioInterpolatorLogCategory;
extern int gZelAudioVoiceProcessingLogCategory;
extern int gZelAudioFDAFLogCategory;
extern int gZelAudioEchoDelayDetectorLogCategory;

/* Counted: the first start runs the foundation modules and registers the categories. */
ZelBool ZelAudioInitialize(void);
void ZelAudioUninitialize(void);

ZelBool ZelAudioCommonInit(void);
void ZelAudioCommonUninit(void);

#endif
