#include "audio/ZelAudioFilter.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioUtils.h"

#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioUtilsLogCategory, __VA_ARGS__)

static float* AllocateFloats_(ZelAllocator* allocator, uint32_t n)
{
    float* values = static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)n * sizeof(float)));
    if (values != NULL)
        memset(values, 0, (size_t)n * sizeof(float));
    return values;
}

static void FreeFloats_(ZelAllocator* allocator, float* values, uint32_t n)
{
    if (values != NULL)
        ZelAllocatorDeallocate(allocator, values, (size_t)n * sizeof(float));
}

ZelAudioPreEmphasis* ZelAudioPreEmphasisConstruct(ZelAudioPreEmphasis* filter, float coefficient)
{
    filter->state = 0.0f;
    filter->coefficient = coefficient;
    return filter;
}

void ZelAudioPreEmphasisDestruct(ZelAudioPreEmphasis* filter)
{
    filter->state = 0.0f;
    filter->coefficient = 0.0f;
}

void ZelAudioPreEmphasisProcess(ZelAudioPreEmphasis* filter, float* data, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        float x = data[i];
        data[i] = x - filter->state;
        filter->state = filter->coefficient * x;
    }
}

ZelAudioOnePoleFilter* ZelAudioOnePoleFilterConstruct(ZelAudioOnePoleFilter* filter, float divisor,
                                                      float initialState)
{
    filter->coefficient = 1.0f / divisor;
    filter->state = initialState;
    return filter;
}

void ZelAudioOnePoleFilterDestruct(ZelAudioOnePoleFilter* filter)
{
    (void)filter;
}

void ZelAudioOnePoleFilterProcess(ZelAudioOnePoleFilter* filter, const float* in, float* out, uint32_t n)
{
    float s = filter->state;
    for (uint32_t i = 0; i < n; ++i)
    {
        float x = in[i];
        out[i] = s;
        s = filter->coefficient * s + x;
    }
    filter->state = s;
}

void ZelAudioOnePoleFilterProcessInPlace(ZelAudioOnePoleFilter* filter, float* data, uint32_t n)
{
    ZelAudioOnePoleFilterProcess(filter, data, data, n);
}

ZelAudioBiquadCascade* ZelAudioBiquadCascadeConstruct(ZelAudioBiquadCascade* cascade, uint32_t numberOfSections,
                                                      uint32_t numberOfChannels, ZelAllocator* allocator)
{
    memset(static_cast<void*>(cascade), 0, sizeof(*cascade));
    cascade->numberOfSections = numberOfSections;
    cascade->numberOfChannels = numberOfChannels;
    cascade->allocator = allocator;
    cascade->numerator = AllocateFloats_(allocator, numberOfSections * 3);
    cascade->denominator = AllocateFloats_(allocator, numberOfSections * 3);
    cascade->states = AllocateFloats_(allocator, numberOfSections * 3 * numberOfChannels);
    if (cascade->numerator == NULL || cascade->denominator == NULL || cascade->states == NULL)
    {
        ZelAudioBiquadCascadeDestruct(cascade);
        return NULL;
    }
    return cascade;
}

void ZelAudioBiquadCascadeDestruct(ZelAudioBiquadCascade* cascade)
{
    FreeFloats_(cascade->allocator, cascade->numerator, cascade->numberOfSections * 3);
    FreeFloats_(cascade->allocator, cascade->denominator, cascade->numberOfSections * 3);
    FreeFloats_(cascade->allocator, cascade->states, cascade->numberOfSections * 3 * cascade->numberOfChannels);
    memset(static_cast<void*>(cascade), 0, sizeof(*cascade));
}

void ZelAudioBiquadCascadeSetCoefficients(ZelAudioBiquadCascade* cascade, float gain, const float* coefficients)
{
    double g = pow((double)gain, 1.0 / (double)cascade->numberOfSections);
    for (uint32_t j = 0; j < cascade->numberOfSections; ++j)
    {
        const float* c = coefficients + 6 * j;
        float* b = cascade->numerator + 3 * j;
        float* a = cascade->denominator + 3 * j;
        b[0] = c[0];
        b[1] = c[1];
        b[2] = c[2];
        a[0] = (float)(g / c[3]);
        a[1] = -c[4] / c[3];
        a[2] = -c[5] / c[3];
    }
    ZelAudioBiquadCascadeReset(cascade);
}

void ZelAudioBiquadCascadeReset(ZelAudioBiquadCascade* cascade)
{
    memset(cascade->states, 0, (size_t)cascade->numberOfSections * 3 * cascade->numberOfChannels * sizeof(float));
}

void ZelAudioBiquadCascadeProcess(ZelAudioBiquadCascade* cascade, float* data, uint32_t n)
{
    uint32_t channels = cascade->numberOfChannels;
    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t j = 0; j < cascade->numberOfSections; ++j)
        {
            const float* b = cascade->numerator + 3 * j;
            const float* a = cascade->denominator + 3 * j;
            float* state = cascade->states + 3 * (c * cascade->numberOfSections + j);
            float w1 = state[0], w2 = state[1];
            for (uint32_t i = c; i < n; i += channels)
            {
                float w = data[i] * a[0] + w1 * a[1] + w2 * a[2];
                data[i] = b[0] * w + b[1] * w1 + b[2] * w2;
                w2 = w1;
                w1 = w;
            }
            state[0] = w1;
            state[1] = w2;
        }
    }
}

ZelAudioProcessingWindow* ZelAudioProcessingWindowConstruct(ZelAudioProcessingWindow* window, uint32_t type,
                                                            uint32_t length, ZelAllocator* allocator)
{
    memset(static_cast<void*>(window), 0, sizeof(*window));
    if (type != ZEL_AUDIO_WINDOW_HAMMING && type != ZEL_AUDIO_WINDOW_SINE)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "invalid window type.");
        return NULL;
    }
    if (length == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "window length can't be zero.");
        return NULL;
    }
    window->values = AllocateFloats_(allocator, length);
    if (window->values == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't allocate window.");
        return NULL;
    }
    window->type = type;
    window->length = length;
    window->allocator = allocator;
    const float pi = 3.1415927f;
    for (uint32_t i = 0; i < length; ++i)
    {
        if (type == ZEL_AUDIO_WINDOW_HAMMING)
        {
            /* A one-point Hamming window would divide by zero; it passes its sample. */
            window->values[i] =
                length == 1 ? 1.0f : (float)(0.54 - 0.46 * cos((double)(2.0f * pi * (float)i / (float)(length - 1))));
        }
        else
            window->values[i] = (float)sin((double)(pi * (float)i / (float)length));
    }
    return window;
}

void ZelAudioProcessingWindowDestruct(ZelAudioProcessingWindow* window)
{
    FreeFloats_(window->allocator, window->values, window->length);
    memset(static_cast<void*>(window), 0, sizeof(*window));
}

static ZelBool CheckLength_(const ZelAudioProcessingWindow* window, uint32_t n)
{
    if (n != window->length)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Invalid length");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingWindowApplyWindow(const ZelAudioProcessingWindow* window, const float* in, float* out,
                                            uint32_t n)
{
    if (!CheckLength_(window, n))
        return ZEL_FALSE;
    ZelAudioUtilsMultiply(in, window->values, out, n);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingWindowApplyWindowInPlace(const ZelAudioProcessingWindow* window, float* data, uint32_t n)
{
    if (!CheckLength_(window, n))
        return ZEL_FALSE;
    ZelAudioUtilsMultiplyInPlace(window->values, data, n);
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingWindowDeApplyWindowInPlace(const ZelAudioProcessingWindow* window, float* data,
                                                     uint32_t n)
{
    if (!CheckLength_(window, n))
        return ZEL_FALSE;
    if (n > ZEL_AUDIO_WINDOW_MAX_DEAPPLY_LENGTH)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Invalid length");
        return ZEL_FALSE;
    }
    float reciprocal[ZEL_AUDIO_WINDOW_MAX_DEAPPLY_LENGTH];
    for (uint32_t i = 0; i < n; ++i)
        reciprocal[i] = 1.0f / window->values[i];
    ZelAudioUtilsMultiplyInPlace(reciprocal, data, n);
    return ZEL_TRUE;
}

ZelAudioSignalDivider* ZelAudioSignalDividerConstruct(ZelAudioSignalDivider* divider, uint32_t frameLength,
                                                      uint32_t hop, ZelAllocator* allocator)
{
    memset(static_cast<void*>(divider), 0, sizeof(*divider));
    divider->frame = frameLength == 0 ? NULL : AllocateFloats_(allocator, frameLength);
    if (divider->frame == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate memory inside signal divider.\n");
        return NULL;
    }
    divider->frameLength = frameLength;
    divider->hop = hop;
    divider->allocator = allocator;
    divider->overlap = frameLength > hop ? frameLength - hop : 0;
    ZelAudioSignalDividerReset(divider);
    return divider;
}

void ZelAudioSignalDividerDestruct(ZelAudioSignalDivider* divider)
{
    FreeFloats_(divider->allocator, divider->frame, divider->frameLength);
    memset(static_cast<void*>(divider), 0, sizeof(*divider));
}

void ZelAudioSignalDividerReset(ZelAudioSignalDivider* divider)
{
    memset(divider->frame, 0, (size_t)divider->frameLength * sizeof(float));
    divider->fill = divider->overlap;
    divider->inputPosition = 0;
    divider->skip = 0;
}

static void Skip_(ZelAudioSignalDivider* divider, uint32_t n)
{
    uint32_t available = n - divider->inputPosition;
    uint32_t taken = divider->skip < available ? divider->skip : available;
    divider->inputPosition += taken;
    divider->skip -= taken;
}

const float* ZelAudioSignalDividerNext(ZelAudioSignalDivider* divider, const float* input, uint32_t n)
{
    uint32_t f = divider->frameLength;
    uint32_t h = divider->hop;
    /* A full frame means the previous call handed it out. */
    ZelBool returned = divider->fill == f;
    if (f >= h)
    {
        if (returned)
        {
            memmove(divider->frame, divider->frame + h, (size_t)(f - h) * sizeof(float));
            memset(divider->frame + (f - h), 0, (size_t)h * sizeof(float));
            divider->fill = f - h;
        }
    }
    else
    {
        Skip_(divider, n);
        if (returned)
        {
            divider->fill = 0;
            divider->skip = h - f;
            Skip_(divider, n);
        }
    }
    uint32_t wanted = f - divider->fill;
    uint32_t available = n - divider->inputPosition;
    uint32_t taken = wanted < available ? wanted : available;
    memcpy(divider->frame + divider->fill, input + divider->inputPosition, (size_t)taken * sizeof(float));
    divider->fill += taken;
    divider->inputPosition += taken;
    if (divider->fill == f)
        return divider->frame;
    divider->inputPosition = 0;
    return NULL;
}

ZelAudioQMF* ZelAudioQMFConstruct(ZelAudioQMF* qmf, uint32_t length, ZelAllocator* allocator)
{
    memset(static_cast<void*>(qmf), 0, sizeof(*qmf));
    if (length % 2 != 0 || length == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "qmf object can have even lengths only.");
        return NULL;
    }
    qmf->allocator = allocator;
    qmf->length = length;
    qmf->halfLength = length / 2;
    qmf->analysisLine = AllocateFloats_(allocator, length);
    qmf->synthesisLineLow = AllocateFloats_(allocator, length / 2);
    qmf->synthesisLineHigh = AllocateFloats_(allocator, length / 2);
    qmf->h0 = AllocateFloats_(allocator, length);
    qmf->h1 = AllocateFloats_(allocator, length);
    qmf->g0 = AllocateFloats_(allocator, length);
    qmf->g1 = AllocateFloats_(allocator, length);
    if (!qmf->analysisLine || !qmf->synthesisLineLow || !qmf->synthesisLineHigh || !qmf->h0 || !qmf->h1 ||
        !qmf->g0 || !qmf->g1)
    {
        ZelAudioQMFDestruct(qmf);
        return NULL;
    }
    qmf->dcGain = 1.0f;
    qmf->inverseDcGain = 1.0f;
    qmf->analysisPhase = ZEL_TRUE;
    qmf->synthesisPhase = ZEL_TRUE;
    return qmf;
}

void ZelAudioQMFDestruct(ZelAudioQMF* qmf)
{
    ZelAllocator* allocator = qmf->allocator;
    FreeFloats_(allocator, qmf->analysisLine, qmf->length);
    FreeFloats_(allocator, qmf->synthesisLineLow, qmf->halfLength);
    FreeFloats_(allocator, qmf->synthesisLineHigh, qmf->halfLength);
    FreeFloats_(allocator, qmf->h0, qmf->length);
    FreeFloats_(allocator, qmf->h1, qmf->length);
    FreeFloats_(allocator, qmf->g0, qmf->length);
    FreeFloats_(allocator, qmf->g1, qmf->length);
    memset(static_cast<void*>(qmf), 0, sizeof(*qmf));
}

void ZelAudioQMFReset(ZelAudioQMF* qmf)
{
    memset(qmf->analysisLine, 0, (size_t)qmf->length * sizeof(float));
    memset(qmf->synthesisLineLow, 0, (size_t)qmf->halfLength * sizeof(float));
    memset(qmf->synthesisLineHigh, 0, (size_t)qmf->halfLength * sizeof(float));
    qmf->analysisPhase = ZEL_TRUE;
    qmf->synthesisPhase = ZEL_TRUE;
}

static void SplitEvenOdd_(const float* in, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n / 2; ++i)
    {
        out[i] = in[2 * i];
        out[n / 2 + i] = in[2 * i + 1];
    }
}

ZelBool ZelAudioQMFSetFilters(ZelAudioQMF* qmf, const float* h0, const float* h1, const float* g0, const float* g1,
                              uint32_t length)
{
    if (length != qmf->length)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "incorrect input length.");
        return ZEL_FALSE;
    }
    memcpy(qmf->h0, h0, (size_t)length * sizeof(float));
    memcpy(qmf->h1, h1, (size_t)length * sizeof(float));
    SplitEvenOdd_(g0, qmf->g0, length);
    SplitEvenOdd_(g1, qmf->g1, length);
    float sum0 = 0.0f, sum1 = 0.0f;
    for (uint32_t i = 0; i < length; ++i)
    {
        sum0 += h0[i];
        sum1 += h1[i];
    }
    float gain = sum0 > sum1 ? sum0 : sum1;
    qmf->dcGain = gain > 1.0f ? gain : 1.0f;
    qmf->inverseDcGain = 1.0f / qmf->dcGain;
    return ZEL_TRUE;
}

uint32_t ZelAudioQMFAnalysis(ZelAudioQMF* qmf, const float* in, float* low, float* high, uint32_t n)
{
    uint32_t length = qmf->length;
    float* line = qmf->analysisLine;
    uint32_t produced = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (qmf->analysisPhase)
        {
            memmove(line, line + 2, (size_t)(length - 2) * sizeof(float));
            line[length - 2] = in[i];
        }
        else
        {
            line[length - 1] = in[i];
            ZelAudioUtilsDotProductFloat(line, qmf->h0, &low[produced], length);
            ZelAudioUtilsDotProductFloat(line, qmf->h1, &high[produced], length);
            ++produced;
        }
        qmf->analysisPhase = !qmf->analysisPhase;
    }
    return produced;
}

uint32_t ZelAudioQMFSynthesis(ZelAudioQMF* qmf, const float* low, const float* high, float* out, uint32_t n)
{
    uint32_t half = qmf->halfLength;
    float* lineLow = qmf->synthesisLineLow;
    float* lineHigh = qmf->synthesisLineHigh;
    for (uint32_t i = 0; i < n; ++i)
    {
        memmove(lineLow, lineLow + 1, (size_t)(half - 1) * sizeof(float));
        memmove(lineHigh, lineHigh + 1, (size_t)(half - 1) * sizeof(float));
        lineLow[half - 1] = low[i];
        lineHigh[half - 1] = high[i];
        float a, b;
        ZelAudioUtilsDotProductFloat(lineLow, qmf->g0 + half, &a, half);
        ZelAudioUtilsDotProductFloat(lineHigh, qmf->g1 + half, &b, half);
        out[2 * i] = a + b;
        ZelAudioUtilsDotProductFloat(lineLow, qmf->g0, &a, half);
        ZelAudioUtilsDotProductFloat(lineHigh, qmf->g1, &b, half);
        out[2 * i + 1] = a + b;
    }
    return 2 * n;
}

ZelAudioFftFilter* ZelAudioFftFilterConstruct(ZelAudioFftFilter* filter, uint32_t blockLength,
                                              uint32_t filterLength, ZelAllocator* allocator)
{
    memset(static_cast<void*>(filter), 0, sizeof(*filter));
    if (filterLength == 0 || blockLength == 0)
    {
        return NULL;
    }
    uint32_t needed = blockLength + filterLength - 1;
    uint32_t fftLength = 1;
    while (fftLength < needed && fftLength <= ZEL_AUDIO_RFFT_MAX_LENGTH)
        fftLength *= 2;
    if (ZelAudioRFFTConstruct(&filter->rfft, fftLength, allocator) == NULL)
        return NULL;
    filter->allocator = allocator;
    filter->fftLength = fftLength;
    filter->filterLength = filterLength;
    filter->blockLength = blockLength;
    float** arrays[] = {&filter->filter, &filter->filterSpectrum, &filter->input,
                        &filter->inputSpectrum, &filter->overlap, &filter->output};
    for (float** array : arrays)
    {
        *array = AllocateFloats_(allocator, fftLength);
        if (*array == NULL)
        {
            ZelAudioFftFilterDestruct(filter);
            return NULL;
        }
    }
    return filter;
}

void ZelAudioFftFilterDestruct(ZelAudioFftFilter* filter)
{
    float* arrays[] = {filter->filter,        filter->filterSpectrum, filter->input,
                       filter->inputSpectrum, filter->overlap,        filter->output};
    for (float* array : arrays)
        FreeFloats_(filter->allocator, array, filter->fftLength);
    if (filter->fftLength != 0)
        ZelAudioRFFTDestruct(&filter->rfft);
    memset(static_cast<void*>(filter), 0, sizeof(*filter));
}

ZelBool ZelAudioFftFilterSetFilter(ZelAudioFftFilter* filter, const float* coefficients, uint32_t filterLength)
{
    if (filterLength != filter->filterLength)
    {
        return ZEL_FALSE;
    }
    memset(filter->filter, 0, (size_t)filter->fftLength * sizeof(float));
    memcpy(filter->filter, coefficients, (size_t)filterLength * sizeof(float));
    return ZelAudioRFFTForwardTransform(&filter->rfft, filter->filter, filter->fftLength, filter->filterSpectrum);
}

ZelBool ZelAudioFftFilterProcess(ZelAudioFftFilter* filter, float* data, uint32_t blockLength)
{
    if (blockLength != filter->blockLength)
    {
        return ZEL_FALSE;
    }
    uint32_t l = filter->fftLength;
    memset(filter->input, 0, (size_t)l * sizeof(float));
    memcpy(filter->input, data, (size_t)blockLength * sizeof(float));
    if (!ZelAudioRFFTForwardTransform(&filter->rfft, filter->input, l, filter->inputSpectrum))
        return ZEL_FALSE;
    float* x = filter->inputSpectrum;
    const float* h = filter->filterSpectrum;
    x[0] *= h[0];
    if (l > 1)
        x[l - 1] *= h[l - 1];
    for (uint32_t k = 1; 2 * k < l; ++k)
    {
        float xr = x[2 * k - 1], xi = x[2 * k];
        float hr = h[2 * k - 1], hi = h[2 * k];
        x[2 * k - 1] = xr * hr - xi * hi;
        x[2 * k] = xr * hi + xi * hr;
    }
    if (!ZelAudioRFFTInverseTransform(&filter->rfft, x, l, filter->output))
        return ZEL_FALSE;
    ZelAudioUtilsAdd(filter->output, filter->overlap, l);
    memcpy(data, filter->overlap, (size_t)blockLength * sizeof(float));
    memmove(filter->overlap, filter->overlap + blockLength, (size_t)(l - blockLength) * sizeof(float));
    memset(filter->overlap + (l - blockLength), 0, (size_t)blockLength * sizeof(float));
    return ZEL_TRUE;
}
