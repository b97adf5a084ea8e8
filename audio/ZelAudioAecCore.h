#ifndef AUDIO_ZELAUDIOAECCORE_H
#define AUDIO_ZELAUDIOAECCORE_H

#include "Zel/Os/ZelMutex.h"
#include "audio/ZelAudioAecDelayEstimator.h"
#include "audio/ZelAudioRFFT.h"

#define ZEL_AUDIO_AEC_PARTITIONS 3u
#define ZEL_AUDIO_AEC_HISTORY 133u
#define ZEL_AUDIO_AEC_FAR_BLOCKS 250u
#define ZEL_AUDIO_AEC_NEAR_VOICE 10u
#define ZEL_AUDIO_AEC_POWER_RING 5u
#define ZEL_AUDIO_AEC_FAR_POWER_ROTATION 3u
#define ZEL_AUDIO_AEC_MAX_BLOCK 128u
#define ZEL_AUDIO_AEC_MAX_BANDS 48u

/* A circular buffer of fixed-size elements whose read position can be moved back over what was read. */
typedef struct ZelAudioAecRing
{
    uint8_t* data;
    uint32_t elementSize;
    uint32_t capacity;
    uint32_t readPosition;
    uint32_t writePosition;
    uint32_t available;
} ZelAudioAecRing;

/* Echo-cancelling signal processing on 4 ms blocks in the 16-bit scale. Spectra are split:
   real parts of bins 0 .. N/2, then imaginary parts of bins 0 .. N/2 (N + 2 floats). */
typedef struct ZelAudioAecCore
{
    ZelMutex lock; /* far-end insert and block read */
    ZelAllocator* allocator;
    float level;
    float nsLevel;
    uint8_t nsEnabled;
    uint32_t samplingRate;
    uint32_t block;     /* B */
    uint32_t length;    /* N = 2B */
    uint32_t bins;      /* N/2 + 1 */
    uint32_t split;     /* N + 2 */
    uint32_t bands;     /* 32 at 16000 Hz, 48 at 32000 Hz */
    uint32_t nearBlocks;
    int32_t farSerial;
    uint8_t started;
    int32_t delay;
    int32_t previousDelay;
    int32_t skewResult; /* the delay estimator's last report */
    uint32_t bufferedBlocks;
    int32_t historyPosition;
    ZelAudioAecRing farRings[6]; /* raw time, raw spectrum, time, spectrum, voice, serial */
    float* farRawTime;           /* history slots */
    float* farRawSpectrum;
    float* farSpectrum;
    int32_t farVoice[ZEL_AUDIO_AEC_HISTORY];
    int32_t farSerials[ZEL_AUDIO_AEC_HISTORY];
    float* readScratch;
    float* nearTime;
    float* nearRawSpectrum;
    float* nearSpectrum; /* D */
    int32_t nearVoice[ZEL_AUDIO_AEC_NEAR_VOICE];
    float nearPower;
    float* weights[2]; /* partitions x split each */
    float* error[2];
    float* output[2];
    float* echoEstimate;
    float* errorSpectrum; /* E: the suppressed spectrum the wrapper takes */
    float* scratch;
    float* scratchSpectrum;
    float* packed;
    uint32_t wins[2];
    float* farPower;
    float* farPowerRotation; /* |X_k|^2 of the last blocks, 3 x bins */
    uint32_t farPowerSlot;   /* the entry the next block writes */
    float* sdd;
    float* see;
    float* sxx;
    float* sde; /* complex per bin */
    float* sdx;
    float* sex;
    float* cde;
    float* cex;
    float* cdx;
    float* gain;
    float meanCde;
    float oneMinusMeanCex;
    float oneMinusMeanCdx;
    float minimumTracker;
    uint32_t minimumHits;
    float targetOverdrive;
    float overdrive;
    const float* window; /* B + 1 values */
    ZelAudioRFFT rfft;
    ZelAudioAecDelayEstimator estimator;
    /* noise estimation and suppression */
    float* powerRing;    /* 5 x bins */
    float* smoothedRing; /* 5 x bins */
    uint32_t ringCounter;
    uint32_t noiseFrameCounter;
    float* binNoise;
    float* binGains;
    float bandPower[ZEL_AUDIO_AEC_MAX_BANDS];
    float bandNoise[ZEL_AUDIO_AEC_MAX_BANDS];
    float bandGains[ZEL_AUDIO_AEC_MAX_BANDS];
    uint8_t first;
    float tracking;
    float steepness;
    float minimumGain;
    float gainScale;
    float gainExponent;
} ZelAudioAecCore;

/* Only 16000 and 32000 Hz: the window and band tables exist for those block lengths. */
ZelAudioAecCore* ZelAudioAecCoreConstruct(ZelAudioAecCore* core, uint32_t reserved, uint32_t samplingRate,
                                          ZelAllocator* allocator);
void ZelAudioAecCoreDestruct(ZelAudioAecCore* core);
void ZelAudioAecCoreReset(ZelAudioAecCore* core);
/* Appends one far-end block (int16 scale, split spectra); *correction < 0 drops an unvoiced block,
   > 0 stores an unvoiced one twice; a correction carried out is cleared. */
void ZelAudioAecCoreInsertFarEnd(ZelAudioAecCore* core, const float* rawTime, const float* rawSpectrum,
                                 const float* time, const float* spectrum, int32_t voice, int32_t* correction);
/* One near-end block (int16 scale, split spectra); -1 when it was found to be echo only. Until started
   (5 far-end blocks buffered) the block passes and errorSpectrum is not written. */
int32_t ZelAudioAecCoreProcess(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                               const float* nearSpectrum, int32_t voice, ZelBool silent);
/* The suppression-only path: noise estimation and suppression of the near spectrum into errorSpectrum. */
void ZelAudioAecCoreProcessNs(ZelAudioAecCore* core, const float* nearRawTime, const float* nearRawSpectrum,
                              const float* nearSpectrum, int32_t voice);
/* The noise parts: estimation on every non-silent block, suppression on the suppression-only path. */
void ZelAudioAecCoreEstimateNoise(ZelAudioAecCore* core, const float* nearPower);
void ZelAudioAecCoreSuppressNoise(ZelAudioAecCore* core, float* spectrum);
void NsGainInterpolate(const ZelAudioAecCore* core, const float* bandGains, float* binGains);
uint32_t ZelAudioAecCoreGetBufferedBlocks(ZelAudioAecCore* core);

/* Packed real spectrum of n points (the real transform's layout) to the split layout and back, scaled. */
void ZelAudioAecPackedToSplit(const float* packed, uint32_t n, float scale, float* split);
void ZelAudioAecSplitToPacked(const float* split, uint32_t n, float scale, float* packed);

#endif
