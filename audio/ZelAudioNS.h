#ifndef AUDIO_ZELAUDIONS_H
#define AUDIO_ZELAUDIONS_H

#include "Zel/Os/ZelMutex.h"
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

#define ZEL_AUDIO_NS_VOICE_HISTORY 5u
#define ZEL_AUDIO_NS_POWER_RING 5u
#define ZEL_AUDIO_NS_MAX_BANDS 64u

/* Capture noise suppressor: 10 ms frames, 20 ms sine-windowed analysis with overlap-add, band gains
   from the a-posteriori SNR against a tracked background noise, and comfort noise shaped like it.
   Works in the int16 scale. Every public operation takes the lock. */
typedef struct ZelAudioNS
{
    ZelMutex lock;
    uint8_t enabled;
    uint32_t samplingRate;
    uint32_t frame;
    uint32_t inputLength;
    uint32_t windowLength;
    uint32_t fftLength;
    uint32_t half;
    uint32_t bands;
    uint32_t bandStart[ZEL_AUDIO_NS_MAX_BANDS];
    uint32_t bandEnd[ZEL_AUDIO_NS_MAX_BANDS];
    uint32_t bandCentre[ZEL_AUDIO_NS_MAX_BANDS];
    int32_t voiceHistory[ZEL_AUDIO_NS_VOICE_HISTORY];
    float* analysis;
    float* spectrum;
    float* power;
    float* powerRing;    /* 5 x (half + 1) */
    float* smoothedRing; /* 5 x (half + 1) */
    float* comfortSpectrum;
    float* comfortPower;
    uint32_t* randomState;
    float* outputBuffer;
    float* window;
    float* windowedFrame;
    float* overlapTail;
    float* inputCopy;
    ZelAudioRFFT rfft;
    ZelAllocator* allocator;
    float* binNoise;
    float bandPower[ZEL_AUDIO_NS_MAX_BANDS];
    float bandNoise[ZEL_AUDIO_NS_MAX_BANDS];
    int32_t first;
    float bandGains[ZEL_AUDIO_NS_MAX_BANDS];
    float* binGains;
    int32_t frameCounter;
    int32_t ringCounter;
    float level;
    float maximumAttenuation;
    float tracking;
    float steepness;
    float minimumGain;
    float gainScale;
    float gainExponent;
} ZelAudioNS;

/* Rates 8000, 11025, 16000, 22050, 24000, 32000, 44100 and 48000 Hz; inputLength is the samples of
   one call, at least one 10 ms frame. */
ZelAudioNS* ZelAudioNSConstruct(ZelAudioNS* ns, uint32_t inputLength, uint32_t samplingRate, ZelAllocator* allocator);
void ZelAudioNSDestruct(ZelAudioNS* ns);
/* voiceFlags holds one flag per 10 ms frame of the call (null: no speech). Samples past the last whole
   frame are copied through. */
ZelBool ZelAudioNSProcessInt16(ZelAudioNS* ns, const int16_t* input, const int32_t* voiceFlags, int16_t* output);
ZelBool ZelAudioNSProcessFloat(ZelAudioNS* ns, const float* input, const int32_t* voiceFlags, float* output);
void ZelAudioNSEnable(ZelAudioNS* ns);
void ZelAudioNSDisable(ZelAudioNS* ns);
ZelBool ZelAudioNSIsEnabled(ZelAudioNS* ns);
void ZelAudioNSReset(ZelAudioNS* ns);
void ZelAudioNSSetNsLevel(ZelAudioNS* ns, float level);
float ZelAudioNSGetNsLevel(ZelAudioNS* ns);

/* One step of the background-noise rules that this suppressor and the echo canceller's share:
   falling quickly, rising slowly and only without speech, faster while not yet settled. */
typedef struct ZelAudioNoiseRule
{
    float riseLimit;       /* settled: at most this factor up per step */
    float floor;           /* never below */
    ZelBool startUpAtEqual; /* the start-up fall also runs when noise equals the target */
} ZelAudioNoiseRule;
float ZelAudioNSTrackNoise(const ZelAudioNoiseRule* rule, float noise, float target, ZelBool settled, ZelBool speech);
/* Called for a bin whose weight, band gain or result is negative or not a number; top: past the last centre. */
typedef void (*ZelAudioNSCorruptGainFunc)(float weight, float bandGain, float result, ZelBool top);
/* Band gains to bin gains: gain 0 from `first` up to centre 0, linear between centres, the last gain from
   the last centre up to `end`; corrupt may be null. */
void ZelAudioNSInterpolateGains(const uint32_t* centres, uint32_t bands, uint32_t first, uint32_t end,
                                const float* bandGains, float* binGains, ZelAudioNSCorruptGainFunc corrupt);

#endif
