#ifndef AUDIO_ZELAUDIOPROCESSING_H
#define AUDIO_ZELAUDIOPROCESSING_H

#include "Zel/Os/ZelQueue.h"
#include "audio/ZelAudioAec.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "audio/ZelAudioVoiceProcessing.h"

#include <atomic>

#define ZEL_AUDIO_PROCESSING_RING_SEGMENTS 2500

/* The capturer's processing chain: captured frames in and out on the capture thread, played frames
   as the echo reference on the render thread, switches from any thread. The mode is fixed at
   construction: the record's own segment pipeline, or whole frames handed to voice processing. */
typedef struct ZelAudioProcessing
{
    ZelAllocator* allocator;
    uint8_t oldVoiceProcessing;
    std::atomic<uint8_t> bypass;
    std::atomic<uint8_t> playbackAdded;
    uint32_t samplingRate;
    uint32_t numberOfChannels;
    ZelMediaFormat format;
    uint32_t interval; /* ms */
    uint32_t samplesPerPacket;
    ZelString name;
    /* Capacity one each: a control operation holds both, a data path its own. */
    ZelQueue captureQueue;
    ZelQueue playbackQueue;
    ZelAudioFrameRing captureFrames;

    /* Voice processing mode */
    ZelAudioVoiceProcessing* voiceProcessing;
    ZelAudioFrameRing playbackFrames;
    std::atomic<uint8_t> playbackDataReceived;

    /* Old voice processing, sizes in samples */
    uint32_t segmentLength;
    uint32_t hop;
    uint32_t fftLength;
    uint32_t bins;
    uint32_t outputLength;
    ZelAudioNS ns;
    ZelAudioAgc agc;
    ZelAudioSignalDivider captureDivider;
    ZelAudioVadInternal mainVad;
    ZelAudioVadInternal postEchoVad;
    ZelAudioVadInternal singleBandVad;
    ZelAudioBackgroundNoiseTracker captureNoiseTracker;
    ZelAudioSegment captureSegment;
    ZelAudioRFFT captureFft;
    ZelAudioProcessingWindow analysisWindow;
    ZelAudioProcessingWindow synthesisWindow;
    ZelAudioNonStationaryNoiseDetector noiseDetector;
    ZelAudioMovingWindow levelWindow;
    ZelAudioPreEmphasis outputFilter;
    float* outputBuffer;
    float* snrDb;
    float* overSubtraction;
    float* bandWeight;
    float* targetPower;
    float suppressionFloor;
    uint8_t speechSeenSinceReset;
    float previousCapturePeak;
    uint8_t previousSpeech;
    uint32_t captureCalls;
    uint32_t captureCallThreshold;
    ZelAudioMovingWindow skewWindow;
    int64_t expectedTimestamp; /* ns, 0 = none yet */
    int64_t compensatedSkew;   /* ns */
    float storedAecLevel;      /* -1 = not set */
    float storedNsLevel;
    ZelAudioRecording* beforeAgcRecording;
    ZelAudioRecording* afterAgcRecording;
    ZelAudioGenericFile* aecTimingFile;

    /* Playback side */
    uint32_t playbackFrameCount;
    uint32_t playbackFrameThreshold;
    ZelAudioFrameRepacketizer repacketizer;
    ZelAudioFrameFactory factory;
    ZelAudioFrame playbackFrame; /* the caller's reference to the factory frame being filled */
    ZelAudioAec aec;
    ZelAudioSignalDivider playbackDivider;
    ZelAudioVadInternal playbackVad;
    ZelAudioBackgroundNoiseTracker playbackNoiseTracker;
    ZelAudioSegment playbackSegment;
    ZelAudioRFFT playbackFft;
    float previousPlaybackPeak;
    ZelAudioSegment* ring;
    std::atomic<int32_t> writeIndex; /* moved by the render thread only */
    std::atomic<int32_t> readIndex;  /* moved by the capture thread only */
    std::atomic<uint32_t> segmentsWritten; /* since playback was added */
    std::atomic<int64_t> newestSegmentTime; /* ns, of the segment just before the write index */
} ZelAudioProcessing;

ZelAudioProcessing* ZelAudioProcessingConstruct(ZelAudioProcessing* processing, uint32_t samplingRate,
                                                uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                uint32_t interval, ZelBool oldVoiceProcessing, const char* name,
                                                ZelAllocator* allocator);
/* Neither data path may be inside the record. */
void ZelAudioProcessingDestruct(ZelAudioProcessing* processing);

ZelBool ZelAudioProcessingAddPlayback(ZelAudioProcessing* processing);
void ZelAudioProcessingRemovePlayback(ZelAudioProcessing* processing);
void ZelAudioProcessingNotifyPlaybackStart(ZelAudioProcessing* processing);
void ZelAudioProcessingNotifyPlaybackStop(ZelAudioProcessing* processing);

/* Capture thread. A full buffer drops the frame with a warning and still reports true. */
ZelBool ZelAudioProcessingInputCaptureData(ZelAudioProcessing* processing, const ZelAudioFrame* frame);
/* Call until false or until produced is false. */
ZelBool ZelAudioProcessingOutputCaptureData(ZelAudioProcessing* processing, ZelAudioFrame* frame,
                                            ZelBool* produced);
ZelBool ZelAudioProcessingProcessCaptureData(ZelAudioProcessing* processing, ZelAudioFrame* frame);
/* Render thread: never waits; a frame offered during a control operation is dropped. */
ZelBool ZelAudioProcessingProcessPlaybackData(ZelAudioProcessing* processing, const ZelAudioFrame* frame);

ZelBool ZelAudioProcessingReset(ZelAudioProcessing* processing);
ZelBool ZelAudioProcessingLock(ZelAudioProcessing* processing);
void ZelAudioProcessingUnlock(ZelAudioProcessing* processing);

ZelBool ZelAudioProcessingSetBypass(ZelAudioProcessing* processing, ZelBool on);
ZelBool ZelAudioProcessingGetBypass(ZelAudioProcessing* processing, ZelBool* on);
ZelBool ZelAudioProcessingSetVoiceProcessing(ZelAudioProcessing* processing, ZelBool on);
ZelBool ZelAudioProcessingGetVoiceProcessing(ZelAudioProcessing* processing, ZelBool* on);
ZelBool ZelAudioProcessingSetSpecialVoiceProcessing(ZelAudioProcessing* processing, ZelBool on);
ZelBool ZelAudioProcessingGetSpecialVoiceProcessing(ZelAudioProcessing* processing, ZelBool* on);
ZelBool ZelAudioProcessingSetAutoGain(ZelAudioProcessing* processing, ZelBool on);
ZelBool ZelAudioProcessingGetAutoGain(ZelAudioProcessing* processing, ZelBool* on);
/* Sinks owned by the caller; each may be null. */
ZelBool ZelAudioProcessingSetDebugRecordings(ZelAudioProcessing* processing, ZelAudioRecording* beforeAgc,
                                             ZelAudioRecording* afterAgc, ZelAudioGenericFile* aecTiming);
ZelBool ZelAudioProcessingClearDebugRecordings(ZelAudioProcessing* processing);
ZelBool ZelAudioProcessingSetAecLevels(ZelAudioProcessing* processing, float aecLevel, float nsLevel);
ZelBool ZelAudioProcessingGetAecLevels(ZelAudioProcessing* processing, float levels[2]);
ZelBool ZelAudioProcessingGetOldVoiceProcessing(const ZelAudioProcessing* processing);

/* Used by the capture pipeline, on the capture thread. */
void ZelAudioProcessingAlignPlaybackSegmentsToTime(ZelAudioProcessing* processing, int64_t time);
void ZelAudioProcessingGetPlaybackSegmentsIntoAec(ZelAudioProcessing* processing);

#endif
