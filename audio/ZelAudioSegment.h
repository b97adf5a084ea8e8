/*
 * Declares a record that carries one window of audio samples together with its spectrum, power,
 * noise and voice results, so that several steps can share them. Sizes, the dual choice and the
 * allocator are given at construction; the later steps take the segment plus the helper they need,
 * such as a window, a transform, a noise tracker or a voice detector. Those steps report success
 * through ZelBool.
 */
#ifndef AUDIO_ZELAUDIOSEGMENT_H
#define AUDIO_ZELAUDIOSEGMENT_H

#include "audio/ZelAudioBackgroundNoiseTracker.h"
#include "audio/ZelAudioFilter.h"
#include "audio/ZelAudioRFFT.h"
#include "audio/ZelAudioVadInternal.h"

/* One analysis window of mono audio with everything derived from it; built once, reused. */
typedef struct ZelAudioSegment
{
    uint32_t frameLength;
    uint32_t fftLength;
    /* The spectrum of real input mirrors itself, so only the lower half and the middle bin are
       distinct: 512 points give 257. */
    uint32_t spectrumLength; /* fftLength / 2 + 1 */
    float* rawTimeData;      /* dual only */
    float* outputData;
    float* rawSpectrum;      /* dual only */
    /* The zero tail pads a short frame: 320 samples for a 512-point transform leave 192 zeros. */
    float* timeData;         /* zero beyond frameLength */
    float* spectrum;         /* packed layout of the real transform */
    float* power;
    float* savedPower;
    float* noisePower;
    float* noiseFloor;
    uint8_t* binFlags;
    float* binSumsA;
    float* binSumsB;
    uint32_t numberOfBins;
    uint32_t binLength;
    float energy;
    uint8_t voice;
    uint8_t voiceAfterEchoCancellation;
    float voiceLevel;
    uint8_t silent; /* set by the owner when every sample is 0 */
    uint8_t clipped;
    int64_t timeStamp;
    /* Chosen at construction; check it before using rawTimeData or rawSpectrum. */
    ZelBool dual;
    ZelAllocator* allocator;
} ZelAudioSegment;

ZelAudioSegment* ZelAudioSegmentConstruct(ZelAudioSegment* segment, uint32_t frameLength, uint32_t fftLength,
                                          uint32_t numberOfBins, uint32_t binLength, ZelBool dual,
                                          ZelAllocator* allocator);
/* Takes no sizes, so the shape can only come from other. */
ZelAudioSegment* ZelAudioSegmentConstructCopy(ZelAudioSegment* segment, const ZelAudioSegment* other);
/* Only between segments of one shape; null and nothing copied otherwise. */
ZelAudioSegment* ZelAudioSegmentAssign(ZelAudioSegment* segment, const ZelAudioSegment* other);
void ZelAudioSegmentDestruct(ZelAudioSegment* segment);
ZelBool ZelAudioSegmentSetTimeDomainData(ZelAudioSegment* segment, const float* samples, uint32_t length);
ZelBool ZelAudioSegmentApplyWindow(ZelAudioSegment* segment, const ZelAudioProcessingWindow* window);
ZelBool ZelAudioSegmentForwardTransform(ZelAudioSegment* segment, ZelAudioRFFT* fft);
ZelBool ZelAudioSegmentInverseTransform(ZelAudioSegment* segment, ZelAudioRFFT* fft);
ZelBool ZelAudioSegmentCalculatePower(ZelAudioSegment* segment);
ZelBool ZelAudioSegmentCalculateNoisePower(ZelAudioSegment* segment, ZelAudioBackgroundNoiseTracker* tracker);
ZelBool ZelAudioSegmentCalculateVad(ZelAudioSegment* segment, ZelAudioVadInternal* vad);
ZelBool ZelAudioSegmentSetFrequencyDomainData(ZelAudioSegment* segment, const float* values, uint32_t length);
/* The pointer getters report no length; the caller has to know it, for instance from
   ZelAudioSegmentGetFftLength. */
float* ZelAudioSegmentGetTimeDomainData(ZelAudioSegment* segment);
float* ZelAudioSegmentGetFrequencyDomainData(ZelAudioSegment* segment);
float* ZelAudioSegmentGetPower(ZelAudioSegment* segment);
float* ZelAudioSegmentGetNoisePower(ZelAudioSegment* segment);
uint8_t ZelAudioSegmentGetVad(const ZelAudioSegment* segment);
float ZelAudioSegmentGetVadLevel(const ZelAudioSegment* segment);
uint32_t ZelAudioSegmentGetFftLength(const ZelAudioSegment* segment);
int64_t ZelAudioSegmentGetTimeStamp(const ZelAudioSegment* segment);

#endif
