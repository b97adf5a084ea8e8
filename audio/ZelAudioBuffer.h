#ifndef AUDIO_ZELAUDIOBUFFER_H
#define AUDIO_ZELAUDIOBUFFER_H

#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFrameRepacketizer.h"
#include "audio/ZelAudioRingBuffer.h"
#include "audio/ZelAudioSpatialTransformation.h"

#include <atomic>

#define ZEL_AUDIO_BUFFER_STATE_PLAYING 0
#define ZEL_AUDIO_BUFFER_STATE_CHARGING 1
#define ZEL_AUDIO_BUFFER_STATE_DISCHARGING 2
#define ZEL_AUDIO_BUFFER_STATE_RECHARGING 3

/* Extremes of a windowed series (the current and the previous window) and its smoothed value;
   rare outliers are kept out of the extremes. */
typedef struct ZelAudioJitterTracker
{
    ZelTime window;
    ZelTime windowStart; /* INT64_MAX: unset */
    ZelTime currentMaximum;
    ZelTime currentMinimum;
    ZelTime previousMaximum;
    ZelTime previousMinimum;
    ZelTime smoothedJitter; /* INT64_MAX: unset */
    int64_t outlierCount;
    ZelTime smoothedOutlier; /* INT64_MAX: unset */
} ZelAudioJitterTracker;

ZelAudioJitterTracker* ZelAudioJitterTrackerConstruct(ZelAudioJitterTracker* tracker, ZelTime window,
                                                      ZelAllocator* allocator);
void ZelAudioJitterTrackerInsert(ZelAudioJitterTracker* tracker, ZelTime time, ZelTime sample);
ZelTime ZelAudioJitterTrackerGetMaximum(const ZelAudioJitterTracker* tracker);
ZelTime ZelAudioJitterTrackerGetMinimum(const ZelAudioJitterTracker* tracker);
ZelTime ZelAudioJitterTrackerGetAverage(const ZelAudioJitterTracker* tracker);

/* Thresholds T0 ... T4: T1 ends charging, T2 ends discharging, T4 starts discharging. */
#define ZEL_AUDIO_BUFFER_THRESHOLDS 5

/* The producer updates the thresholds under the lock; the consumer snapshots them with a
   try-lock and keeps its previous snapshot when the lock is busy. One consumer computes states. */
typedef struct ZelAudioBufferStateCalculator
{
    ZelAllocator* allocator;
    ZelAudioSpinLock lock;
    ZelTime thresholds[ZEL_AUDIO_BUFFER_THRESHOLDS];
    std::atomic<ZelTime> snapshot[ZEL_AUDIO_BUFFER_THRESHOLDS];
    ZelAudioJitterTracker tracker;
    ZelString name;
    ZelTime lastArrival; /* 0: no input yet */
    ZelTime lastElapsed;
    ZelTime maximumDelay;
    std::atomic<int32_t> state;
    std::atomic<bool> discontinuitySeen;
    std::atomic<int32_t> dejitter;
} ZelAudioBufferStateCalculator;

ZelAudioBufferStateCalculator* ZelAudioBufferStateCalculatorConstruct(ZelAudioBufferStateCalculator* calculator,
                                                                      const char* name, ZelAllocator* allocator);
void ZelAudioBufferStateCalculatorDestruct(ZelAudioBufferStateCalculator* calculator);
void ZelAudioBufferStateCalculatorUpdateInputs(ZelAudioBufferStateCalculator* calculator, ZelTime elapsed,
                                               ZelTime arrival, ZelBool discontinuous);
/* thresholds (may be NULL) receives the snapshot the state was computed with. */
int32_t ZelAudioBufferStateCalculatorGetState(ZelAudioBufferStateCalculator* calculator, ZelTime buffered,
                                              ZelTime* thresholds);
ZelBool ZelAudioBufferStateCalculatorSetDeJitter(ZelAudioBufferStateCalculator* calculator, ZelBool on);

typedef struct ZelAudioBufferStatistics
{
    ZelString name;
    int64_t bufferedMs;
    ZelTime buffered;
    ZelTime thresholds[ZEL_AUDIO_BUFFER_THRESHOLDS];
    ZelTime played;
    ZelTime underrun;
    ZelTime discharged;
    ZelTime lastFill; /* performance counter */
    int32_t energy;   /* dB of the last filled frame, -96 when unknown */
} ZelAudioBufferStatistics;

ZelAudioBufferStatistics* ZelAudioBufferStatisticsConstruct(ZelAudioBufferStatistics* statistics,
                                                            ZelAllocator* allocator);
ZelAudioBufferStatistics* ZelAudioBufferStatisticsConstructCopy(ZelAudioBufferStatistics* statistics,
                                                                const ZelAudioBufferStatistics* other);
ZelAudioBufferStatistics* ZelAudioBufferStatisticsAssign(ZelAudioBufferStatistics* statistics,
                                                         const ZelAudioBufferStatistics* other);
void ZelAudioBufferStatisticsDestruct(ZelAudioBufferStatistics* statistics);

template <>
struct ZelElementTraits<ZelAudioBufferStatistics>
    : ZelRecordElementTraits<ZelAudioBufferStatistics, ZelAudioBufferStatisticsConstructCopy,
                             ZelAudioBufferStatisticsAssign, ZelAudioBufferStatisticsDestruct>
{
};
typedef ZelVector<ZelAudioBufferStatistics> ZelVector_ZelAudioBufferStatistics;

/* Takes frames with network jitter from one producer, re-cuts them to the interval and hands
   one per call to one consumer once enough is buffered for the measured jitter. */
typedef struct ZelAudioBuffer
{
    ZelAllocator* allocator;
    ZelString name;
    ZelBool spatial;
    ZelAudioSpatialTransformation spatialTransformation;
    float* spatialSamples; /* 16-bit buffers are placed in float */
    ZelAudioFrameFactory factory;
    ZelAudioFrameRepacketizer repacketizer;
    ZelAudioFrame workFrame;
    ZelAudioRingBuffer ring;
    ZelAudioBufferStateCalculator calculator;
    ZelAudioSpinLock statisticsLock;
    ZelAudioBufferStatistics working;   /* consumer's */
    ZelAudioBufferStatistics published; /* under the statistics lock */
    ZelAudioBufferStatistics reader;    /* handed to readers */
    std::atomic<uint32_t> deactivationRequest;
    ZelBool speechMarkingVaries;
    ZelBool firstSpeechMarkPending;
    ZelBool firstSpeechMarkValue;
    ZelTime interval;
    ZelTime expectedElapsed; /* 0: none */
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    uint32_t samplesPerInterval; /* all channels */
} ZelAudioBuffer;

/* interval and duration in ms. */
ZelAudioBuffer* ZelAudioBufferConstruct(ZelAudioBuffer* buffer, uint32_t sampleRate, uint32_t numberOfChannels,
                                        const ZelMediaFormat* format, uint32_t interval, uint32_t duration,
                                        ZelBool spatial, const char* name, ZelAllocator* allocator);
void ZelAudioBufferDestruct(ZelAudioBuffer* buffer);
ZelBool ZelAudioBufferInsertAudioFrame(ZelAudioBuffer* buffer, const ZelAudioFrame* frame);
/* True when frame holds the next frame to play. */
ZelBool ZelAudioBufferFillAudioFrame(ZelAudioBuffer* buffer, ZelAudioFrame* frame);
void ZelAudioBufferSetActiveStatus(ZelAudioBuffer* buffer, ZelBool active);
ZelBool ZelAudioBufferSetDejitter(ZelAudioBuffer* buffer, ZelBool on);
int32_t ZelAudioBufferGetState(ZelAudioBuffer* buffer);
/* Valid until the next call from any reader. */
const ZelAudioBufferStatistics* ZelAudioBufferGetStatistics(ZelAudioBuffer* buffer);
int64_t ZelAudioBufferGetBufferedMs(ZelAudioBuffer* buffer);
int64_t ZelAudioBufferGetTargetMs(ZelAudioBuffer* buffer);
/* The buffer has no pause. */
ZelBool ZelAudioBufferPause(ZelAudioBuffer* buffer);
void ZelAudioBufferResume(ZelAudioBuffer* buffer);
ZelBool ZelAudioBufferIsPaused(const ZelAudioBuffer* buffer);

#endif
