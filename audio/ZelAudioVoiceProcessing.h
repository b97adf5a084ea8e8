#ifndef AUDIO_ZELAUDIOVOICEPROCESSING_H
#define AUDIO_ZELAUDIOVOICEPROCESSING_H

#include "audio/ZelAudioAgc.h"
#include "audio/ZelAudioEchoDelayDetector.h"
#include "audio/ZelAudioFDAF.h"
#include "audio/ZelAudioFrameRing.h"
#include "audio/ZelAudioNS.h"
#include "audio/ZelAudioRecording.h"

#include <atomic>

#define ZEL_AUDIO_VP_CAPTURE_SEGMENTS 250u
#define ZEL_AUDIO_VP_PLAYBACK_SEGMENTS 125u
#define ZEL_AUDIO_VP_ECHO_FILTERS 5u

/* The objects that turn one signal (captured or played) into audio segments. */
typedef struct ZelAudioVoiceProcessingSide
{
    float* workBuffer; /* FFT length */
    ZelAudioSignalDivider divider;
    ZelAudioProcessingWindow window;
    ZelAudioVadInternal vad;
    ZelAudioBackgroundNoiseTracker noiseTracker;
    ZelAudioSegment* ring;
    uint32_t ringLength;
    uint32_t writeIndex;
    uint32_t readIndex;
    int64_t nextFrameTime; /* ns; stands in for a frame without a time stamp */
} ZelAudioVoiceProcessingSide;

/* Time stamps of one side against the 4 ms they should advance by. */
typedef struct ZelAudioVoiceProcessingClock
{
    ZelAudioMovingWindow jumpWindow;
    int64_t expectedTime; /* ns */
    int64_t compensation; /* ns */
} ZelAudioVoiceProcessingClock;

/* Capture processing of the voice processing mode: echo delay, linear echo cancellation, residual
   echo and noise suppression, resynthesis, gain control and the speech mark, in 4 ms segments.
   Only ProcessPlaybackData may run on another thread than the capture calls. */
typedef struct ZelAudioVoiceProcessing
{
    ZelAllocator* allocator;
    uint32_t samplingRate;
    uint32_t inputDuration; /* ms */
    uint32_t samplesPerInput;
    uint32_t advance;      /* samples per 4 ms */
    uint32_t windowLength; /* samples per 8 ms */
    uint32_t fftLength;
    uint32_t spectrumLength;
    uint8_t firstCapture;
    uint32_t echoBinLength;
    uint8_t silenceSeen;
    uint32_t echoBins;
    float* overlapBuffer;
    float* echoGain;
    ZelAudioPreEmphasis preEmphasis;
    ZelAudioRFFT rfft;
    ZelAudioVoiceProcessingSide capture;
    ZelAudioVadInternal echoCancelledVad;
    ZelAudioVadInternal wideBandVad;
    ZelAudioFDAF echoFilters[ZEL_AUDIO_VP_ECHO_FILTERS];
    ZelAudioAgc agc;
    ZelAudioNonStationaryNoiseDetector noiseDetector;
    float* noiseDetectorOverlap;
    ZelAudioVoiceProcessingClock captureClock;
    ZelAudioEchoDelayDetector echoDelayDetector;
    ZelAudioPowerAccumulator powerAccumulator;
    float* capturePowerBins;
    float* captureNoiseBins;
    float* playbackPowerBins;
    float* playbackNoiseBins;
    ZelAudioVoiceProcessingSide playback;
    ZelAudioFrameRing playbackFrames;
    ZelAudioVoiceProcessingClock playbackClock;
    ZelAudioRecording* suppressedRecording;
    ZelAudioRecording* gainControlledRecording;
    ZelAudioGenericFile* debugFile;
    std::atomic<uint8_t> playbackOn;
    std::atomic<uint8_t> playbackReceived;
    uint8_t playbackTimeUnset;
    std::atomic<uint8_t> voiceProcessingOn;
    /* Residual suppression */
    ZelAudioMovingWindow unvoicedEnergy;
    float* overSubtraction; /* alpha per bin, fixed at reset */
    float* noiseFactor;     /* beta per bin */
    float* targetPower;
    float floorGain;
    float voicedFloor;
    uint32_t voiceSeen;
} ZelAudioVoiceProcessing;

/* inputDuration: ms per frame, a positive multiple of 4 up to 360; samplingRate: a multiple of 8000. */
ZelAudioVoiceProcessing* ZelAudioVoiceProcessingConstruct(ZelAudioVoiceProcessing* vp, uint32_t inputDuration,
                                                          uint32_t samplingRate, ZelAllocator* allocator);
void ZelAudioVoiceProcessingDestruct(ZelAudioVoiceProcessing* vp);
ZelBool ZelAudioVoiceProcessingSetVP(ZelAudioVoiceProcessing* vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingGetVP(const ZelAudioVoiceProcessing* vp, ZelBool* out);
ZelBool ZelAudioVoiceProcessingSetAgc(ZelAudioVoiceProcessing* vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingGetAgc(const ZelAudioVoiceProcessing* vp, ZelBool* out);
/* The non-stationary noise detector. */
ZelBool ZelAudioVoiceProcessingSetSpecialVP(ZelAudioVoiceProcessing* vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingGetSpecialVP(const ZelAudioVoiceProcessing* vp, ZelBool* out);
/* Taps owned by the caller; each may be null. */
void ZelAudioVoiceProcessingSetRecordings(ZelAudioVoiceProcessing* vp, ZelAudioRecording* suppressed,
                                          ZelAudioRecording* gainControlled, ZelAudioGenericFile* debugFile);
void ZelAudioVoiceProcessingClearRecordings(ZelAudioVoiceProcessing* vp);
ZelBool ZelAudioVoiceProcessingAddPlayback(ZelAudioVoiceProcessing* vp);
ZelBool ZelAudioVoiceProcessingRemovePlayback(ZelAudioVoiceProcessing* vp);
/* The playback thread's only entry: hands a played frame over to the capture side. */
ZelBool ZelAudioVoiceProcessingProcessPlaybackData(ZelAudioVoiceProcessing* vp, const ZelAudioFrame* frame);
/* Processes a mono float frame of the record's rate and duration in place and marks it as speech or not. */
ZelBool ZelAudioVoiceProcessingProcessCaptureData(ZelAudioVoiceProcessing* vp, ZelAudioFrame* frame);
/* Stages of one capture segment, run by ProcessCaptureData. Linear echo cancellation with the five
   filters around the detected delay; needs the playback side. */
ZelBool ZelAudioVoiceProcessingDoLinearAec(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment);
/* Residual echo and noise suppression; noiseLevel is the mean energy (dB) of recent unvoiced segments. */
ZelBool ZelAudioVoiceProcessingSuppressResidual_(ZelAudioVoiceProcessing* vp, ZelAudioSegment* segment,
                                                float noiseLevel, ZelBool nonStationary);
ZelBool ZelAudioVoiceProcessingReset(ZelAudioVoiceProcessing* vp);
ZelBool ZelAudioVoiceProcessingResetPlayback(ZelAudioVoiceProcessing* vp);

#endif
