#include "Zel/Video/Common/ZelPlaneResampler.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include <math.h>
#include <mutex>
#include <string.h>

namespace
{

constexpr uint32_t kTableSize_ = 16384;
constexpr uint32_t kMaxPhases_ = 1024;
int32_t gSinc_[kTableSize_];
int32_t gSincDelta_[kTableSize_];
std::once_flag gSincOnce_;

/* Blackman-Nuttall-windowed sinc at x = k / 1024, in single precision as the filters were tuned. */
void BuildSinc_()
{
    const double pi = 3.14159265358979323846;
    gSinc_[0] = 27197;
    for (uint32_t k = 1; k < kTableSize_; ++k)
    {
        const float x = static_cast<float>(k) / 1024.0f;
        const double a = pi * (16.0 - static_cast<double>(x)) / 32.0;
        const float w = 0.3635819f - 0.4891775f * static_cast<float>(cos(2.0 * a)) +
                        0.1365995f * static_cast<float>(cos(4.0 * a)) - 0.0106411f * static_cast<float>(cos(6.0 * a));
        const float sinc = static_cast<float>(sin(2.607522 * static_cast<double>(x))) /
                           static_cast<float>(pi * static_cast<double>(x));
        const int32_t s = static_cast<int32_t>(w * sinc * 32768.0f);
        gSinc_[k] = s > 32767 ? 32767 : s;
    }
    for (uint32_t k = 0; k + 1 < kTableSize_; ++k)
        gSincDelta_[k] = gSinc_[k + 1] - gSinc_[k];
    gSincDelta_[kTableSize_ - 1] = 0;
}

uint32_t Gcd_(uint32_t a, uint32_t b)
{
    while (b != 0)
    {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* Table value at a 16.16 position in table steps, in 1/32 units. */
int32_t TapValue_(int64_t q)
{
    const int64_t index = q >> 16;
    if (index < 0 || index >= static_cast<int64_t>(kTableSize_))
        return 0;
    const int32_t t = static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
    return (gSinc_[index] + ((gSincDelta_[index] * t) >> 16)) >> 10;
}

void ResampleFilterDestruct_(ZelResampleFilter* filter, uint32_t halfTaps)
{
    if (filter->taps != NULL)
        ZelAllocatorDeallocate(filter->allocator, filter->taps, size_t{filter->phases} * 2 * halfTaps);
    memset(filter, 0, sizeof(*filter));
}

ZelResampleFilter* ZelResampleFilterConstruct_(ZelResampleFilter* filter, uint32_t a, uint32_t b, uint32_t halfTaps,
                                            ZelAllocator* allocator)
{
    memset(filter, 0, sizeof(*filter));
    std::call_once(gSincOnce_, BuildSinc_);
    int64_t ratio = (int64_t{b} << 16) / a;
    if (ratio > 65536)
        ratio = 65536;
    const int64_t step = ratio * 1024;
    const uint32_t phases = b / Gcd_(a, b);
    if (phases > kMaxPhases_)
        return NULL;
    const uint32_t n = halfTaps, count = 2 * halfTaps;
    int8_t* taps = static_cast<int8_t*>(ZelAllocatorAllocate(allocator, size_t{phases} * count));
    if (taps == NULL)
        return NULL;
    filter->allocator = allocator;
    filter->phases = phases;
    filter->taps = taps;
    int64_t e = b;
    for (uint32_t i = 0; i < phases; ++i, e += a)
    {
        while (e > b)
            e -= b;
        const int64_t f = ((int64_t{b} - e) * 65536) / b;
        const int64_t p = f * step / 65536;
        int32_t values[16];
        int32_t sum = 0;
        for (uint32_t t = 0; t < n; ++t)
        {
            values[t] = TapValue_(int64_t{n - t} * step - p);
            values[n + t] = TapValue_(p + int64_t{t} * step);
        }
        for (uint32_t t = 0; t < count; ++t)
            sum += values[t];
        if (sum <= 0)
            sum = 1;
        int32_t normalised = 0;
        for (uint32_t t = 0; t < count; ++t)
        {
            values[t] = (values[t] * 64 + sum / 2) / sum;
            normalised += values[t];
        }
        values[n - 1] += 64 - normalised;
        for (uint32_t t = 0; t < count; ++t)
            taps[size_t{i} * count + t] = static_cast<int8_t>(values[t]);
    }
    return filter;
}

} // namespace

ZelPlaneResampler* ZelPlaneResamplerConstruct(ZelPlaneResampler* resampler, uint32_t sourceWidth,
                                              uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight,
                                              ZelAllocator* allocator)
{
    memset(resampler, 0, sizeof(*resampler));
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), "cannot resample %ux%u to %ux%u", sourceWidth,
                sourceHeight, targetWidth, targetHeight);
        return NULL;
    }
    resampler->allocator = allocator;
    resampler->sourceWidth = sourceWidth;
    resampler->sourceHeight = sourceHeight;
    resampler->targetWidth = targetWidth;
    resampler->targetHeight = targetHeight;
    resampler->halfTaps = 4;
    if (ZelAlignedAllocatorConstruct(&resampler->alignedAllocator, 16, allocator) == NULL)
    {
        memset(resampler, 0, sizeof(*resampler));
        return NULL;
    }
    if (ZelResampleFilterConstruct_(&resampler->horizontal, sourceWidth, targetWidth, 4, allocator) == NULL ||
        ZelResampleFilterConstruct_(&resampler->vertical, sourceHeight, targetHeight, 4, allocator) == NULL)
    {
        ZelPlaneResamplerDestruct(resampler);
        return NULL;
    }
    if (sourceWidth != targetWidth && sourceHeight != targetHeight)
    {
        resampler->intermediateSize = targetHeight < sourceHeight ? size_t{targetWidth} * sourceHeight
                                                                  : size_t{sourceWidth} * targetHeight;
        resampler->intermediate = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, resampler->intermediateSize));
        if (resampler->intermediate == NULL)
        {
            resampler->intermediateSize = 0;
            ZelPlaneResamplerDestruct(resampler);
            return NULL;
        }
    }
    return resampler;
}

void ZelPlaneResamplerDestruct(ZelPlaneResampler* resampler)
{
    if (resampler->allocator == NULL)
        return;
    ResampleFilterDestruct_(&resampler->horizontal, resampler->halfTaps);
    ResampleFilterDestruct_(&resampler->vertical, resampler->halfTaps);
    if (resampler->intermediate != NULL)
        ZelAllocatorDeallocate(resampler->allocator, resampler->intermediate, resampler->intermediateSize);
    ZelAlignedAllocatorDestruct(&resampler->alignedAllocator);
    memset(resampler, 0, sizeof(*resampler));
}

ZelBool ZelPlaneResamplerResample(ZelPlaneResampler* resampler, const uint8_t* source, int32_t sourcePitch,
                                  uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* target, int32_t targetPitch,
                                  uint32_t targetWidth, uint32_t targetHeight)
{
    const bool four = resampler->halfTaps == 4;
    ZelResampleKernel* horizontal = four ? ZelResampleGeneralHorizontal_ : ZelResampleGeneralHorizontal4_;
    ZelResampleKernel* vertical = four ? ZelResampleGeneralVertical_ : ZelResampleGeneralVertical4_;
    const ZelResampleFilter* h = &resampler->horizontal;
    const ZelResampleFilter* v = &resampler->vertical;
    if (sourceWidth == targetWidth && sourceHeight == targetHeight)
    {
        for (uint32_t y = 0; y < targetHeight; ++y)
            memmove(target + static_cast<ptrdiff_t>(y) * targetPitch, source + static_cast<ptrdiff_t>(y) * sourcePitch,
                    targetWidth);
        return ZEL_TRUE;
    }
    if (sourceWidth == targetWidth)
    {
        vertical(source, sourcePitch, sourceWidth, sourceHeight, target, targetPitch, targetHeight, v->taps, v->phases,
                 32, 6);
        return ZEL_TRUE;
    }
    if (sourceHeight == targetHeight)
    {
        horizontal(source, sourcePitch, sourceWidth, sourceHeight, target, targetPitch, targetWidth, h->taps,
                   h->phases, 32, 6);
        return ZEL_TRUE;
    }
    const bool shrinkRows = targetHeight < sourceHeight;
    const size_t needed = shrinkRows ? size_t{targetWidth} * sourceHeight : size_t{sourceWidth} * targetHeight;
    if (resampler->intermediate == NULL || needed > resampler->intermediateSize)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), "%ux%u to %ux%u does not fit the resampler",
                sourceWidth, sourceHeight, targetWidth, targetHeight);
        return ZEL_FALSE;
    }
    uint8_t* buffer = resampler->intermediate;
    if (shrinkRows)
    {
        const int32_t pitch = static_cast<int32_t>(targetWidth);
        horizontal(source, sourcePitch, sourceWidth, sourceHeight, buffer, pitch, targetWidth, h->taps, h->phases, 32,
                   6);
        vertical(buffer, pitch, targetWidth, sourceHeight, target, targetPitch, targetHeight, v->taps, v->phases, 32,
                 6);
    }
    else
    {
        const int32_t pitch = static_cast<int32_t>(sourceWidth);
        vertical(source, sourcePitch, sourceWidth, sourceHeight, buffer, pitch, targetHeight, v->taps, v->phases, 32,
                 6);
        horizontal(buffer, pitch, sourceWidth, targetHeight, target, targetPitch, targetWidth, h->taps, h->phases, 32,
                   6);
    }
    return ZEL_TRUE;
}
