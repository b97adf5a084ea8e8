#include "audio/ZelAudioInterpolator.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

#include <math.h>
#include <mutex>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioInterpolatorLogCategory, __VA_ARGS__)

#define FOURCC_(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
static const uint32_t kIn16_ = FOURCC_('i', 'n', '1', '6');
static const uint32_t kFl32_ = FOURCC_('f', 'l', '3', '2');

/* 16 zero crossings each side at 512 points per input sample, plus zero entries past the end so
   that the interpolation of the last point reads a zero difference. */
static const uint32_t kTableLength_ = 8194;
static const uint64_t kTableEnd_ = (uint64_t)8193 << 16;
static const uint32_t kMask_ = ZEL_AUDIO_INTERPOLATOR_HISTORY - 1;

static float gFloatTable_[kTableLength_];
static float gFloatDiff_[kTableLength_];
static int16_t gIntTable_[kTableLength_];
static int16_t gIntDiff_[kTableLength_];
static std::once_flag gTablesOnce_;

static void BuildTables_(void)
{
    float h[kTableLength_] = {};
    h[0] = 0.83f;
    for (uint32_t i = 1; i < 8192; ++i)
    {
        float x = (float)i / 512.0f;
        float n = (16.0f - x) / 32.0f;
        float w = 0.3635819f - 0.4891775f * (float)cos(6.2831855f * n) + 0.1365995f * (float)cos(12.566371f * n) -
                  0.0106411f * (float)cos(18.849556f * n);
        h[i] = w * (float)sin(2.607522f * x) / (3.1415927f * x);
    }
    int32_t previous = 0;
    for (uint32_t i = 0; i < kTableLength_; ++i)
    {
        gFloatTable_[i] = h[i];
        gFloatDiff_[i] = i == 0 ? 0.0f : h[i] - h[i - 1];
        float scaled = h[i] * 32768.0f;
        int32_t q = i == 0 ? 27197 : (int32_t)(scaled > 32767.0f ? 32767.0f : scaled);
        gIntTable_[i] = (int16_t)q;
        gIntDiff_[i] = (int16_t)(i == 0 ? 0 : q - previous);
        previous = q;
    }
    gFloatDiff_[kTableLength_ - 1] = 0.0f;
    gIntDiff_[kTableLength_ - 1] = 0;
}

ZelBool ZelAudioInterpolatorInitTables_(void)
{
    std::call_once(gTablesOnce_, BuildTables_);
    return ZEL_TRUE;
}

void ZelAudioInterpolatorGetFilter(uint64_t inputCount, uint64_t outputCount, uint32_t* scale, uint32_t* halfLength,
                                   uint32_t* tableStep)
{
    uint64_t s = outputCount * 65536 / inputCount;
    if (s > 65536)
        s = 65536;
    *scale = (uint32_t)s;
    *halfLength = (uint32_t)((16u * 65536u + s - 1) / s);
    *tableStep = (uint32_t)s * 512u;
}

uint32_t ZelAudioInterpolatorGetOffset(uint64_t accumulator, uint64_t outputCount, uint32_t tableStep)
{
    uint64_t frac = ((outputCount - accumulator) << 32) / (outputCount << 16);
    return (uint32_t)((frac * tableStep) >> 16);
}

static float LookupFloat_(uint64_t p)
{
    uint64_t i = p >> 16;
    return gFloatTable_[i] + (float)(p & 0xFFFF) / 65536.0f * gFloatDiff_[i + 1];
}

static int16_t LookupInt16_(uint64_t p)
{
    uint64_t i = p >> 16;
    return (int16_t)(gIntTable_[i] + (((int32_t)(p & 0xFFFF) * gIntDiff_[i + 1]) >> 16));
}

/* Left weights are stored farthest first, right weights nearest first. */
template <typename T, T (*Lookup)(uint64_t)>
static void BuildRow_(uint32_t offset, uint32_t tableStep, T* row, uint32_t* leftCount, uint32_t* rightCount)
{
    uint64_t b = tableStep;
    uint64_t first = b - offset;
    uint64_t c = first;
    while (c < kTableEnd_)
        c += b;
    uint32_t n = 0;
    while (c != first)
    {
        c -= b;
        row[n++] = Lookup(c);
    }
    *leftCount = n;
    for (c = offset; c < kTableEnd_; c += b)
        row[n++] = Lookup(c);
    *rightCount = n - *leftCount;
}

void ZelAudioInterpolatorBuildFloatRow(uint32_t offset, uint32_t tableStep, float* row, uint32_t* leftCount,
                                       uint32_t* rightCount)
{
    BuildRow_<float, LookupFloat_>(offset, tableStep, row, leftCount, rightCount);
}

void ZelAudioInterpolatorBuildInt16Row(uint32_t offset, uint32_t tableStep, int16_t* row, uint32_t* leftCount,
                                       uint32_t* rightCount)
{
    BuildRow_<int16_t, LookupInt16_>(offset, tableStep, row, leftCount, rightCount);
}

static size_t HistoryBytes_(const ZelAudioInterpolator* in)
{
    return (size_t)in->numberOfChannels * ZEL_AUDIO_INTERPOLATOR_HISTORY * in->bytesPerSample;
}

static size_t RowsBytes_(const ZelAudioInterpolator* in)
{
    return (size_t)ZEL_AUDIO_INTERPOLATOR_MAX_PHASES * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS * in->bytesPerSample;
}

ZelAudioInterpolator* ZelAudioInterpolatorConstruct(ZelAudioInterpolator* interpolator, uint32_t numberOfChannels,
                                                    const ZelMediaFormat* format, ZelAllocator* allocator)
{
    if (!ZelAudioInterpolatorInitTables_())
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't initialize audio interpolator.");
        return NULL;
    }
    if (format->code != kIn16_ && format->code != kFl32_)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "format should be either in16 or fl32");
        return NULL;
    }
    memset(interpolator, 0, sizeof(*interpolator));
    interpolator->allocator = allocator;
    interpolator->numberOfChannels = numberOfChannels;
    interpolator->bytesPerSample = format->code == kIn16_ ? 2 : 4;
    if (ZelMediaFormatConstructCopy(&interpolator->format, format) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't set format.");
        return NULL;
    }
    if (HistoryBytes_(interpolator) != 0)
        interpolator->history = ZelAllocatorAllocate(allocator, HistoryBytes_(interpolator));
    interpolator->rows = ZelAllocatorAllocate(allocator, RowsBytes_(interpolator));
    if ((HistoryBytes_(interpolator) != 0 && interpolator->history == NULL) || interpolator->rows == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate memory.");
        ZelAudioInterpolatorDestruct(interpolator);
        return NULL;
    }
    if (!ZelAudioInterpolatorReset(interpolator))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't reset.\n");
        ZelAudioInterpolatorDestruct(interpolator);
        return NULL;
    }
    return interpolator;
}

ZelAudioInterpolator* ZelAudioInterpolatorConstructCopy(ZelAudioInterpolator* interpolator,
                                                        const ZelAudioInterpolator* other)
{
    if (ZelAudioInterpolatorConstruct(interpolator, other->numberOfChannels, &other->format, other->allocator) ==
        NULL)
        return NULL;
    ZelAudioInterpolatorAssign(interpolator, other);
    return interpolator;
}

ZelBool ZelAudioInterpolatorAssign(ZelAudioInterpolator* interpolator, const ZelAudioInterpolator* other)
{
    if (interpolator == other)
        return ZEL_TRUE;
    if (interpolator->bytesPerSample != other->bytesPerSample ||
        interpolator->numberOfChannels != other->numberOfChannels)
        return ZEL_FALSE;
    void* history = interpolator->history;
    void* rows = interpolator->rows;
    ZelAllocator* allocator = interpolator->allocator;
    *interpolator = *other;
    interpolator->history = history;
    interpolator->rows = rows;
    interpolator->allocator = allocator;
    if (history != NULL)
        memcpy(history, other->history, HistoryBytes_(other));
    memcpy(rows, other->rows, RowsBytes_(other));
    return ZEL_TRUE;
}

void ZelAudioInterpolatorDestruct(ZelAudioInterpolator* interpolator)
{
    if (interpolator->history != NULL)
        ZelAllocatorDeallocate(interpolator->allocator, interpolator->history, HistoryBytes_(interpolator));
    if (interpolator->rows != NULL)
        ZelAllocatorDeallocate(interpolator->allocator, interpolator->rows, RowsBytes_(interpolator));
    interpolator->history = NULL;
    interpolator->rows = NULL;
}

ZelBool ZelAudioInterpolatorReset(ZelAudioInterpolator* interpolator)
{
    interpolator->accumulator = 0;
    if (interpolator->history != NULL)
        memset(interpolator->history, 0, HistoryBytes_(interpolator));
    memset(interpolator->rows, 0, (size_t)ZEL_AUDIO_INTERPOLATOR_MAX_TAPS * interpolator->bytesPerSample);
    interpolator->writePosition = 0;
    interpolator->centre = 0;
    interpolator->lastInputCount = 0;
    interpolator->lastOutputCount = 0;
    interpolator->numberOfPhases = 0;
    interpolator->lcmOverOutputCount = 0;
    interpolator->rowsBuilt = 0;
    interpolator->currentPhase = 0;
    interpolator->limiterGain = 1.0f;
    interpolator->limiterStep = 0.0f;
    interpolator->firstBlock = ZEL_TRUE;
    return ZEL_TRUE;
}

uint64_t ZelAudioInterpolatorGcd(uint64_t a, uint64_t b)
{
    while (b != 0)
    {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

template <typename T>
static void Push_(ZelAudioInterpolator* in, const T* frame)
{
    T* history = static_cast<T*>(in->history);
    for (uint32_t ch = 0; ch < in->numberOfChannels; ++ch)
        history[ch * ZEL_AUDIO_INTERPOLATOR_HISTORY + in->writePosition] = frame[ch];
    in->writePosition = (in->writePosition + 1) & kMask_;
    in->centre = (in->centre + 1) & kMask_;
}

static float Dot_(const float* a, const float* b, uint32_t n)
{
    float sum = 0.0f;
    ZelAudioUtilsDotProductFloat(a, b, &sum, n);
    return sum;
}

static int64_t Dot_(const int16_t* a, const int16_t* b, uint32_t n)
{
    int64_t sum = 0;
    ZelAudioUtilsDotProductInt16(a, b, &sum, n);
    return sum;
}

static void Store_(ZelAudioInterpolator* in, float* out, float sum, uint32_t scale)
{
    float value = sum * ((float)scale / 65536.0f);
    float magnitude = fabsf(value);
    if (magnitude > 32767.0f / 32768.0f && 1.0f / magnitude < in->limiterGain)
    {
        in->limiterGain = 1.0f / magnitude;
        in->limiterStep = (1.0f - in->limiterGain) / 2000.0f;
        LOG_(ZEL_LOGLEVEL_DEBUG, "scale factor changed to: %.8f", (double)in->limiterGain);
    }
    *out = in->limiterGain * value;
}

/* Saturated: the filter overshoots on near-full-scale input and must not wrap. */
static void Store_(ZelAudioInterpolator*, int16_t* out, int64_t sum, uint32_t scale)
{
    int64_t value = ((sum >> 15) * (int64_t)scale) >> 16;
    *out = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

template <typename T>
static void Run_(ZelAudioInterpolator* in, const T* input, uint32_t e, T* output, uint32_t g, uint32_t scale,
                 uint32_t tableStep)
{
    const uint32_t channels = in->numberOfChannels;
    const uint32_t inputFrames = e / channels;
    const uint32_t outputFrames = g / channels;
    T* rows = static_cast<T*>(in->rows);
    T* history = static_cast<T*>(in->history);
    uint32_t pushed = 0;
    for (uint32_t k = 0; k < outputFrames; ++k)
    {
        while (in->accumulator > g)
        {
            in->accumulator -= g;
            if (pushed < inputFrames)
                Push_(in, input + (size_t)pushed++ * channels);
            else
                LOG_(ZEL_LOGLEVEL_DEBUG, "no more input to push to buffer.");
        }
        if (in->rowsBuilt < in->numberOfPhases)
        {
            uint32_t offset = ZelAudioInterpolatorGetOffset(in->accumulator, g, tableStep);
            T* row = rows + (size_t)in->rowsBuilt * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS;
            if constexpr (sizeof(T) == 2)
                ZelAudioInterpolatorBuildInt16Row(offset, tableStep, row, &in->leftCounts[in->rowsBuilt],
                                                  &in->rightCounts[in->rowsBuilt]);
            else
                ZelAudioInterpolatorBuildFloatRow(offset, tableStep, row, &in->leftCounts[in->rowsBuilt],
                                                  &in->rightCounts[in->rowsBuilt]);
            in->currentPhase = in->rowsBuilt++;
        }
        const uint32_t phase = in->currentPhase;
        const T* row = rows + (size_t)phase * ZEL_AUDIO_INTERPOLATOR_MAX_TAPS;
        const uint32_t taps = in->leftCounts[phase] + in->rightCounts[phase] - 1;
        const uint32_t start = (in->centre - (in->leftCounts[phase] - 1)) & kMask_;
        const uint32_t firstRun = taps < ZEL_AUDIO_INTERPOLATOR_HISTORY - start ? taps
                                                                                 : ZEL_AUDIO_INTERPOLATOR_HISTORY - start;
        if constexpr (sizeof(T) == 4)
            in->limiterGain = in->limiterGain + in->limiterStep < 1.0f ? in->limiterGain + in->limiterStep : 1.0f;
        for (uint32_t ch = 0; ch < channels; ++ch)
        {
            const T* ring = history + (size_t)ch * ZEL_AUDIO_INTERPOLATOR_HISTORY;
            auto sum = Dot_(row, ring + start, firstRun);
            if (firstRun < taps)
                sum += Dot_(row + firstRun, ring, taps - firstRun);
            Store_(in, output + (size_t)k * channels + ch, sum, scale);
        }
        in->currentPhase = (phase + 1) % in->rowsBuilt;
        in->accumulator += e;
    }
    /* The input the last outputs did not reach goes into the history, so the next block starts
       where this one ended instead of losing it. */
    while (pushed < inputFrames && in->accumulator > g)
    {
        in->accumulator -= g;
        Push_(in, input + (size_t)pushed++ * channels);
    }
    if (pushed < inputFrames)
        LOG_(ZEL_LOGLEVEL_DEBUG, "%u input samples omitted", inputFrames - pushed);
}

ZelBool ZelAudioInterpolatorResample(ZelAudioInterpolator* interpolator, const void* input, uint32_t inputCount,
                                     void* output, uint32_t outputCount, uint32_t numberOfChannels,
                                     const ZelMediaFormat* format)
{
    ZelAudioInterpolator* in = interpolator;
    const uint32_t e = inputCount & 0xFFFF;
    const uint32_t g = outputCount & 0xFFFF;
    if (numberOfChannels != in->numberOfChannels)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ZelAudioInterpolator has %u channels, can't process data with %u channels.",
             in->numberOfChannels, numberOfChannels);
        return ZEL_FALSE;
    }
    if (numberOfChannels == 0 || e % numberOfChannels != 0 || g % numberOfChannels != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input or output number of samples is not a multiple of num channels.");
        return ZEL_FALSE;
    }
    if (format->code != in->format.code)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "formats don't match.\n");
        return ZEL_FALSE;
    }
    if (e == 0 || g == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input/output num samples are zero, no resampling necessary");
        return ZEL_TRUE;
    }
    if ((uint64_t)ZEL_AUDIO_INTERPOLATOR_MAX_DOWNSAMPLING * g < e)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ZelAudioInterpolator doesn't support downsampling ratios more than %u.",
             ZEL_AUDIO_INTERPOLATOR_MAX_DOWNSAMPLING);
        return ZEL_FALSE;
    }
    if (e == g)
    {
        memcpy(output, input, (size_t)e * in->bytesPerSample);
        return ZEL_TRUE;
    }
    uint32_t scale, halfLength, tableStep;
    ZelAudioInterpolatorGetFilter(e, g, &scale, &halfLength, &tableStep);
    if (e != in->lastInputCount || g != in->lastOutputCount)
    {
        const uint64_t lcm = (uint64_t)e / ZelAudioInterpolatorGcd(e, g) * g;
        const uint64_t phases = lcm / e;
        if (phases > ZEL_AUDIO_INTERPOLATOR_MAX_PHASES)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "least common multiple of input and output number of samples divided by the input number of "
                 "samples can't exceed %u.",
                 (uint32_t)phases);
            return ZEL_FALSE;
        }
        if (phases != in->numberOfPhases || lcm / g != in->lcmOverOutputCount)
        {
            in->rowsBuilt = 0;
            in->currentPhase = 0;
        }
        /* The accumulator counts in units of the block sizes: without keeping its fraction, a change of
           block size at the same ratio would shift the output by part of a sample. */
        if (in->lastOutputCount != 0)
            in->accumulator = in->accumulator * g / in->lastOutputCount;
        in->lastInputCount = e;
        in->lastOutputCount = g;
        in->numberOfPhases = (uint32_t)phases;
        in->lcmOverOutputCount = (uint32_t)(lcm / g);
    }
    if (in->firstBlock)
    {
        in->accumulator = g;
        in->firstBlock = ZEL_FALSE;
    }
    in->centre = (in->writePosition - halfLength) & kMask_;
    if (in->bytesPerSample == 2)
        Run_(in, static_cast<const int16_t*>(input), e, static_cast<int16_t*>(output), g, scale, tableStep);
    else
        Run_(in, static_cast<const float*>(input), e, static_cast<float*>(output), g, scale, tableStep);
    return ZEL_TRUE;
}
