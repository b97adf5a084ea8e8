#ifndef AUDIO_ZELAUDIONS_H
#define AUDIO_ZELAUDIONS_H

#include "audio/ZelAudioRFFT.h"
#include "audio/ZelAudioSegment.h"
#include "audio/ZelAudioTracker.h"

/* FFT cross-correlation of the newest frame with the signal at lags 1 .. lags. */
typedef struct ZelAudioCrossCorrelator
{
    ZelAllocator* allocator;
    uint32_t lags;
    uint32_t frame;
    uint32_t total;
    uint32_t fftLength;
    ZelAudioRFFT rfft;
    float* signal;
    float* work;
    float* signalSpectrum;
    float* frameSpectrum;
    float* output; /* output[k] is the correlation at lag k + 1 */
} ZelAudioCrossCorrelator;

/* Periodicity by the cumulative-mean-normalised difference function. */
typedef struct ZelAudioPitchEstimator
{
    ZelAllocator* allocator;
    uint32_t maximumLag;
    uint32_t minimumLag;
    uint32_t bufferLength;
    uint32_t frame;
    uint32_t advance;
    float* signal;
    float* squares;
    uint8_t periodic;
    float pitchAtMinimum;
    float pitchAtFirstDip;
    float minimumMeasure;
    uint32_t samplingRate;
    ZelAudioCrossCorrelator correlator;
} ZelAudioPitchEstimator;

ZelAudioPitchEstimator* ZelAudioPitchEstimatorConstruct(ZelAudioPitchEstimator* pitch, uint32_t samplingRate,
                                                        uint32_t lowHz, uint32_t highHz, uint32_t frame,
                                                        uint32_t advance, ZelAllocator* allocator);
void ZelAudioPitchEstimatorDestruct(ZelAudioPitchEstimator* pitch);
void ZelAudioPitchEstimatorReset(ZelAudioPitchEstimator* pitch);
/* Takes the advance's new samples; the measure is computed only for voiced calls. */
ZelBool ZelAudioPitchEstimatorEstimate(ZelAudioPitchEstimator* pitch, const float* samples, ZelBool voice,
                                       uint32_t count);
ZelBool ZelAudioPitchEstimatorIsPeriodic(const ZelAudioPitchEstimator* pitch);
float ZelAudioPitchEstimatorGetMinimumMeasure(const ZelAudioPitchEstimator* pitch);

/* Tells keyboard clatter and similar bursts from speech that the voice detector let through. */
typedef struct ZelAudioNonStationaryNoiseDetector
{
    ZelAllocator* allocator;
    uint32_t historyLength;
    float* energyHistory;
    float* periodicityHistory;
    uint8_t* voiceHistory;
    uint32_t position;
    uint32_t segmentCounter;
    uint8_t first;
    float previousPeriodicity;
    float decisionPeriodicity;
    int32_t* pitchedWindow;
    uint32_t pitchedWindowLength;
    int32_t pitchedSum;
    uint32_t pitchedPosition;
    uint8_t pitchedFilled;
    uint32_t speechRichThreshold;
    ZelAudioExtremeQueue runCounter;
    ZelAudioTurningPointDetector extrema;
    ZelAudioSortedList smallest;
    uint32_t listCount;
    uint32_t listLimit;
    uint32_t consecutiveVoiced;
    uint32_t framesSinceExtremum;
    uint8_t decision;
    uint32_t hold;
    uint32_t listSizeForHold;
    uint32_t holdAfterPeriodic;
    float threshold;
    uint32_t runLimit;
    uint8_t speechRich;
    float lastEnergy;
    float energyPeaks[3];
    uint32_t energyPeakIndex;
    uint32_t frame;
    uint32_t fftLength;
    uint32_t advance;
    uint32_t samplingRate;
    uint32_t firstBin;
    uint32_t lastBin;
    float* frameBuffer;
    float* spectrum;
    ZelAudioRFFT rfft;
    ZelAudioPitchEstimator pitch;
    uint8_t enabled;
} ZelAudioNonStationaryNoiseDetector;

ZelAudioNonStationaryNoiseDetector* ZelAudioNonStationaryNoiseDetectorConstruct(
    ZelAudioNonStationaryNoiseDetector* nsnd, uint32_t spanMs, uint32_t samplingRate, uint32_t frameMs,
    uint32_t advanceMs, uint32_t lowHz, uint32_t highHz, ZelAllocator* allocator);
void ZelAudioNonStationaryNoiseDetectorDestruct(ZelAudioNonStationaryNoiseDetector* nsnd);
void ZelAudioNonStationaryNoiseDetectorReset(ZelAudioNonStationaryNoiseDetector* nsnd);
void ZelAudioNonStationaryNoiseDetectorEnable(ZelAudioNonStationaryNoiseDetector* nsnd);
void ZelAudioNonStationaryNoiseDetectorDisable(ZelAudioNonStationaryNoiseDetector* nsnd);
ZelBool ZelAudioNonStationaryNoiseDetectorIsEnabled(const ZelAudioNonStationaryNoiseDetector* nsnd);
ZelBool ZelAudioNonStationaryNoiseDetectorInsertSegment(ZelAudioNonStationaryNoiseDetector* nsnd,
                                                        const ZelAudioSegment* segment, ZelBool* out);
ZelBool ZelAudioNonStationaryNoiseDetectorInsertSamples(ZelAudioNonStationaryNoiseDetector* nsnd,
                                                        const float* samples, uint32_t count, ZelBool voice,
                                                        uint32_t reserved, ZelBool* out);
void ZelAudioNonStationaryNoiseDetectorInsertData(ZelAudioNonStationaryNoiseDetector* nsnd, float energy,
                                                  float periodicity, ZelBool voice, uint32_t reserved, ZelBool* out);

#endif
