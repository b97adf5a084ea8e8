#ifndef AUDIO_ZELAUDIOUTILS_H
#define AUDIO_ZELAUDIOUTILS_H

#include "Zel/Os/ZelString.h"

#include <atomic>

/* Signal arithmetic on arrays that only the calling thread reaches, or that its caller's lock
   guards. The thread checker's build leaves its loads and stores unchecked: checked, the capture
   chain's arithmetic took two thirds of a processor and could no longer keep up with the microphone
   on two, while the locks and hand-overs around it, which are checked, are where its races would be. */
#define ZEL_AUDIO_UNCHECKED __attribute__((no_sanitize("thread")))

/* Plain loops over caller-owned arrays; n is the element count. */
void ZelAudioUtilsDotProductFloat(const float* a, const float* b, float* sum, uint32_t n);
void ZelAudioUtilsDotProductInt16(const int16_t* a, const int16_t* b, int64_t* sum, uint32_t n);
void ZelAudioUtilsInt16ToFloat(const int16_t* in, float* out, uint32_t n);
void ZelAudioUtilsScaleFloat(float factor, float* data, uint32_t n);
void ZelAudioUtilsScale(float* data, float factor, uint32_t n);
void ZelAudioUtilsAdd(const float* in, float* inOut, uint32_t n);
void ZelAudioUtilsDivide(const float* numerator, const float* denominator, float* out, uint32_t n);
void ZelAudioUtilsMultiply(const float* a, const float* b, float* out, uint32_t n);
void ZelAudioUtilsMultiplyInPlace(const float* factors, float* inOut, uint32_t n);
/* Moves data[shift, n) to the front and zeroes the last shift values. */
void ZelAudioUtilsShiftLeft(float* data, uint32_t shift, uint32_t n);
void ZelAudioUtilsGetMaximum(const float* data, float* out, uint32_t n);
void ZelAudioUtilsGetMinimum(const float* data, float* out, uint32_t n);
void ZelAudioUtilsSum(const float* data, float* out, uint32_t n);
/* 0 for 0. */
uint64_t ZelAudioUtilsNextPowerOfTwo(uint64_t x);
/* Zeroed; null when the allocator fails. */
float* ZelAudioUtilsAllocateFloats(ZelAllocator* allocator, uint32_t n);
/* Frees what AllocateFloats gave (null is fine) and clears the pointer. */
void ZelAudioUtilsFreeFloats(ZelAllocator* allocator, float** p, uint32_t n);
/* Saturated to the 16-bit range. */
void ZelAudioUtilsApplyGainInt16(int16_t* data, int32_t percent, uint32_t n);
/* Means of groups of factor sample frames; returns channels * (n / factor). */
uint32_t ZelAudioUtilsDecimateInt16(const int16_t* in, int16_t* out, uint32_t n, uint32_t factor, uint32_t channels);

/* Power of the loudest channel; in dB relative to full scale when inDb (-127 for silence). */
int32_t ZelAudioUtilsGetEnergyFloat(const float* samples, uint32_t n, uint32_t channels, ZelBool inDb);
int32_t ZelAudioUtilsGetEnergyInt16(const int16_t* samples, uint32_t n, uint32_t channels, ZelBool inDb);
/* -96 for a power of 0 or less. */
int32_t ZelAudioUtilsPowerToDb(int32_t power);

/* "YYMMDD_hhmmss" of the local time, for recording names. */
typedef struct ZelAudioTimeStamp
{
    ZelString text;
    ZelAllocator* allocator;
} ZelAudioTimeStamp;

ZelAudioTimeStamp* ZelAudioTimeStampConstruct(ZelAudioTimeStamp* stamp, ZelAllocator* allocator);
void ZelAudioTimeStampDestruct(ZelAudioTimeStamp* stamp);
/* Empty on failure; never NULL. */
const ZelString* ZelAudioTimeStampGetTimeStamp(ZelAudioTimeStamp* stamp);
/* The same text for given wall time; exposed for tests of the layout. */
const ZelString* ZelAudioTimeStampFormat_(ZelAudioTimeStamp* stamp, ZelTime wallTime);

typedef struct ZelAudioTimingAnalysis
{
    float minimum;
    float maximum;
    float sum;
    uint64_t count;
    ZelString name;
    ZelAllocator* allocator;
} ZelAudioTimingAnalysis;

ZelAudioTimingAnalysis* ZelAudioTimingAnalysisConstruct(ZelAudioTimingAnalysis* analysis, const char* name,
                                                        ZelAllocator* allocator);
void ZelAudioTimingAnalysisDestruct(ZelAudioTimingAnalysis* analysis);
void ZelAudioTimingAnalysisReset(ZelAudioTimingAnalysis* analysis);
void ZelAudioTimingAnalysisAddTime(ZelAudioTimingAnalysis* analysis, ZelTime nanoseconds);
void ZelAudioTimingAnalysisPrintAnalysis(const ZelAudioTimingAnalysis* analysis);

/* A try-lock for the real-time paths; Lock sleeps between attempts. */
typedef struct ZelAudioSpinLock
{
    std::atomic<uint32_t> state; /* 0 free, 1 held */
    ZelTime sleep;
} ZelAudioSpinLock;

/* NULL unless sleepNs is above 0. */
ZelAudioSpinLock* ZelAudioSpinLockConstruct(ZelAudioSpinLock* lock, ZelTime sleepNs);
void ZelAudioSpinLockDestruct(ZelAudioSpinLock* lock);
void ZelAudioSpinLockLock(ZelAudioSpinLock* lock);
ZelBool ZelAudioSpinLockTryLock(ZelAudioSpinLock* lock);
/* Whether the lock was held. */
ZelBool ZelAudioSpinLockUnlock(ZelAudioSpinLock* lock);

#endif
