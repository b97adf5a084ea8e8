#include "audio/ZelAudioUtils.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioUtilsLogCategory, __VA_ARGS__)

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsDotProductFloat(const float* a, const float* b, float* sum, uint32_t n)
{
    float s = 0.0f;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        s = s + a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2] + a[i + 3] * b[i + 3];
    for (; i < n; ++i)
        s += a[i] * b[i];
    *sum = s;
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsDotProductInt16(const int16_t* a, const int16_t* b, int64_t* sum, uint32_t n)
{
    int64_t s = 0;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2)
        s += (int32_t)a[i] * b[i] + (int64_t)((int32_t)a[i + 1] * b[i + 1]);
    for (; i < n; ++i)
        s += (int32_t)a[i] * b[i];
    *sum = s;
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsInt16ToFloat(const int16_t* in, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (float)in[i];
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsScaleFloat(float factor, float* data, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        data[i] *= factor;
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsScale(float* data, float factor, uint32_t n)
{
    ZelAudioUtilsScaleFloat(factor, data, n);
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsAdd(const float* in, float* inOut, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        inOut[i] += in[i];
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsDivide(const float* numerator, const float* denominator, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = numerator[i] / denominator[i];
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsMultiply(const float* a, const float* b, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsMultiplyInPlace(const float* factors, float* inOut, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        inOut[i] *= factors[i];
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsShiftLeft(float* data, uint32_t shift, uint32_t n)
{
    if (shift >= n)
    {
        memset(data, 0, (size_t)n * sizeof(float));
        return;
    }
    memmove(data, data + shift, (size_t)(n - shift) * sizeof(float));
    memset(data + (n - shift), 0, (size_t)shift * sizeof(float));
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsGetMaximum(const float* data, float* out, uint32_t n)
{
    if (n == 0)
        return;
    float m = data[0];
    for (uint32_t i = 1; i < n; ++i)
        m = data[i] > m ? data[i] : m;
    *out = m;
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsGetMinimum(const float* data, float* out, uint32_t n)
{
    if (n == 0)
        return;
    float m = data[0];
    for (uint32_t i = 1; i < n; ++i)
        m = data[i] < m ? data[i] : m;
    *out = m;
}

ZEL_AUDIO_UNCHECKED void ZelAudioUtilsSum(const float* data, float* out, uint32_t n)
{
    float s = 0.0f;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        s = (((s + data[i]) + data[i + 1]) + data[i + 2]) + data[i + 3];
    for (; i < n; ++i)
        s += data[i];
    *out = s;
}

uint64_t ZelAudioUtilsNextPowerOfTwo(uint64_t x)
{
    if (x == 0)
        return 0;
    uint64_t p = 1;
    while (p < x && p != 0)
        p <<= 1;
    return p;
}

void ZelAudioUtilsApplyGainInt16(int16_t* data, int32_t percent, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        int64_t v = (int64_t)data[i] * percent / 100;
        data[i] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

uint32_t ZelAudioUtilsDecimateInt16(const int16_t* in, int16_t* out, uint32_t n, uint32_t factor, uint32_t channels)
{
    if (factor == 0 || channels == 0)
        return 0;
    uint32_t groups = n / factor;
    for (uint32_t g = 0; g < groups; ++g)
    {
        for (uint32_t c = 0; c < channels; ++c)
        {
            int64_t sum = 0;
            for (uint32_t k = 0; k < factor; ++k)
                sum += in[((size_t)g * factor + k) * channels + c];
            out[(size_t)g * channels + c] = (int16_t)(sum / (int64_t)factor);
        }
    }
    return channels * groups;
}

/* Mean square of each channel's n / channels samples; the largest of them. */
template <typename Sample, typename Sum>
static Sum LoudestChannelPower_(const Sample* samples, uint32_t n, uint32_t channels)
{
    Sum power = 0;
    uint32_t frames = channels != 0 ? n / channels : 0;
    for (uint32_t c = 0; c < channels && frames != 0; ++c)
    {
        Sum sum = 0;
        for (uint32_t i = 0; i < frames; ++i)
        {
            Sum v = (Sum)samples[(size_t)i * channels + c];
            sum += v * v;
        }
        Sum mean = sum / (Sum)frames;
        power = mean > power ? mean : power;
    }
    return power;
}

int32_t ZelAudioUtilsGetEnergyFloat(const float* samples, uint32_t n, uint32_t channels, ZelBool inDb)
{
    float power = LoudestChannelPower_<float, float>(samples, n, channels);
    if (!inDb)
    {
        double scaled = (double)power * 2147483648.0;
        return scaled >= 2147483648.0 || scaled < -2147483648.0 ? INT_MIN : (int32_t)scaled;
    }
    if (power <= 0.0f)
        return -127;
    long db = lround(10.0 * log10((double)power));
    return (int32_t)(db > 0 ? 0 : db < -127 ? -127 : db);
}

/* T[k] = 10^(k/10) rounded, k = 0 .. 92. */
static const int32_t kDbTable_[93] = {
    1,         1,         2,         2,         3,         3,         4,         5,         6,
    8,         10,        13,        16,        20,        25,        32,        40,        50,
    63,        79,        100,       126,       158,       200,       251,       316,       398,
    501,       631,       794,       1000,      1259,      1585,      1995,      2512,      3162,
    3981,      5012,      6310,      7943,      10000,     12589,     15849,     19953,     25119,
    31623,     39811,     50119,     63096,     79433,     100000,    125893,    158489,    199526,
    251189,    316228,    398107,    501187,    630957,    794328,    1000000,   1258925,   1584893,
    1995262,   2511886,   3162278,   3981072,   5011872,   6309573,   7943282,   10000000,  12589254,
    15848932,  19952623,  25118864,  31622777,  39810717,  50118723,  63095734,  79432823,  100000000,
    125892541, 158489319, 199526231, 251188643, 316227766, 398107171, 501187234, 630957344, 794328235,
    1000000000, 1258925412, 1584893192};

int32_t ZelAudioUtilsPowerToDb(int32_t power)
{
    if (power <= 0)
        return -96;
    /* Largest k in 0 .. 91 with T[k] <= power. */
    int32_t low = 0, high = 92, k = 46;
    while (high - low > 1)
    {
        if (kDbTable_[k] <= power)
            low = k;
        else
            high = k;
        k = (low + high) / 2;
    }
    return low - 96;
}

int32_t ZelAudioUtilsGetEnergyInt16(const int16_t* samples, uint32_t n, uint32_t channels, ZelBool inDb)
{
    int64_t power = LoudestChannelPower_<int16_t, int64_t>(samples, n, channels);
    int32_t power32 = (int32_t)(uint32_t)power;
    if (!inDb)
        return power32;
    if (power32 == 0)
        return -127;
    return ZelAudioUtilsPowerToDb(power32);
}

ZelAudioTimeStamp* ZelAudioTimeStampConstruct(ZelAudioTimeStamp* stamp, ZelAllocator* allocator)
{
    stamp->allocator = allocator;
    if (ZelStringConstructDefault(&stamp->text, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't construct string.");
        return NULL;
    }
    return stamp;
}

void ZelAudioTimeStampDestruct(ZelAudioTimeStamp* stamp)
{
    ZelStringDestruct(&stamp->text);
}

const ZelString* ZelAudioTimeStampFormat_(ZelAudioTimeStamp* stamp, ZelTime wallTime)
{
    ZelTimeFields fields;
    if (ZelTimeFieldsSetFromWallLocal(&fields, wallTime) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct gregorian time.");
        return &stamp->text;
    }
    if (ZelStringAssignCStr(&stamp->text, "") == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct time stamp string.");
        return &stamp->text;
    }
    if (ZelStringAppendFormatted(&stamp->text, "%02u%02u%02u_%02u%02u%02u", (unsigned)(fields.year % 100),
                                 (unsigned)fields.month, (unsigned)fields.day, (unsigned)fields.hour,
                                 (unsigned)fields.minute, (unsigned)fields.second) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "string append error while creating time stamp.");
        ZelStringAssignCStr(&stamp->text, "");
    }
    return &stamp->text;
}

const ZelString* ZelAudioTimeStampGetTimeStamp(ZelAudioTimeStamp* stamp)
{
    return ZelAudioTimeStampFormat_(stamp, ZelTimeGetCurrentWallTime());
}

ZelAudioTimingAnalysis* ZelAudioTimingAnalysisConstruct(ZelAudioTimingAnalysis* analysis, const char* name,
                                                        ZelAllocator* allocator)
{
    analysis->allocator = allocator;
    if (ZelStringConstructCStr(&analysis->name, name, allocator) == NULL)
        return NULL;
    ZelAudioTimingAnalysisReset(analysis);
    return analysis;
}

void ZelAudioTimingAnalysisDestruct(ZelAudioTimingAnalysis* analysis)
{
    ZelStringDestruct(&analysis->name);
}

void ZelAudioTimingAnalysisReset(ZelAudioTimingAnalysis* analysis)
{
    analysis->minimum = FLT_MAX;
    analysis->maximum = FLT_MIN;
    analysis->sum = 0.0f;
    analysis->count = 0;
}

void ZelAudioTimingAnalysisAddTime(ZelAudioTimingAnalysis* analysis, ZelTime nanoseconds)
{
    float x = (float)nanoseconds / 1000.0f;
    analysis->sum += x;
    if (x < analysis->minimum)
        analysis->minimum = x;
    else if (x > analysis->maximum)
        analysis->maximum = x;
    ++analysis->count;
}

void ZelAudioTimingAnalysisPrintAnalysis(const ZelAudioTimingAnalysis* analysis)
{
    double average = analysis->count != 0 ? (double)analysis->sum / (double)analysis->count : 0.0;
    LOG_(ZEL_LOGLEVEL_ERROR, "%s timing - min time: %.2fus\tmax time: %.2fus\tave time: %.2fus\tnum data: %llu\n",
         ZelStringCStr(&analysis->name), (double)analysis->minimum, (double)analysis->maximum, average,
         (unsigned long long)analysis->count);
}

ZelAudioSpinLock* ZelAudioSpinLockConstruct(ZelAudioSpinLock* lock, ZelTime sleepNs)
{
    if (sleepNs <= 0)
        return NULL;
    lock->state.store(0);
    lock->sleep = sleepNs;
    return lock;
}

void ZelAudioSpinLockDestruct(ZelAudioSpinLock*) {}

ZelBool ZelAudioSpinLockTryLock(ZelAudioSpinLock* lock)
{
    uint32_t expected = 0;
    return lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire) ? ZEL_TRUE : ZEL_FALSE;
}

void ZelAudioSpinLockLock(ZelAudioSpinLock* lock)
{
    while (!ZelAudioSpinLockTryLock(lock))
        ZelThreadSleep(lock->sleep);
}

ZelBool ZelAudioSpinLockUnlock(ZelAudioSpinLock* lock)
{
    return lock->state.exchange(0, std::memory_order_release) == 1 ? ZEL_TRUE : ZEL_FALSE;
}

float* ZelAudioUtilsAllocateFloats(ZelAllocator* allocator, uint32_t n)
{
    float* p = static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)n * sizeof(float)));
    if (p != NULL)
        memset(p, 0, (size_t)n * sizeof(float));
    return p;
}

void ZelAudioUtilsFreeFloats(ZelAllocator* allocator, float** p, uint32_t n)
{
    if (*p != NULL)
        ZelAllocatorDeallocate(allocator, *p, (size_t)n * sizeof(float));
    *p = NULL;
}
