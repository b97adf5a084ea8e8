/*
 * Fills temporal filter and dynamic range records with fixed starting values, and groups the
 * one-member setters and getters into calls that handle related values together. The state lives
 * behind the caller's handle; nothing is kept here. Background, non-background and pixel-count
 * values are cut to their low byte on the way in, and the paired getters cut again on the way out,
 * so a wider value stored through a one-member setter still reads back as 8 bits.
 */
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

ZelSharedPtr* ZelTemporalFilterConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    // The filter starts switched on. The values after the flag follow element order, which differs
    // from the call order in ZelTemporalFilterSetStandardThresholds, so a changed default has to
    // be matched by member name in both places.
    return ZelSharedPtr_ZelTemporalFilterConstruct(handle, ZEL_TRUE, 1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64,
                                                   128, allocator);
}

ZelSharedPtr* ZelDynamicRangeConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelDynamicRangeConstruct(handle, 0, 0, 0, 0, allocator);
}

// Rewrites the fifteen values besides the on flag, which keeps its state. The result is that of
// the last setter: a pointer to the stored member, or null when the handle is empty.
uint16_t* ZelTemporalFilterSetStandardThresholds(ZelSharedPtr* handle)
{
    ZelTemporalFilterSetLumaBlockThreshold(handle, 256);
    ZelTemporalFilterSetChromaBlockThreshold(handle, 64);
    ZelTemporalFilterSetLumaThresholdBackground(handle, 10);
    ZelTemporalFilterSetChromaThresholdBackground(handle, 10);
    ZelTemporalFilterSetLumaThresholdNonBackground(handle, 2);
    ZelTemporalFilterSetChromaThresholdNonBackground(handle, 2);
    ZelTemporalFilterSetSadAllowedForBackgroundY(handle, 1024);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(handle, 1);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(handle, 1);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(handle, 1);
    ZelTemporalFilterSetStrongBackgroundTemporalFilterThreshold(handle, 20);
    ZelTemporalFilterSetSumIntraFrameDiffThreshold(handle, 64);
    ZelTemporalFilterSetBackgroundDetectionThresholdBackground(handle, 10);
    ZelTemporalFilterSetBackgroundDetectionThresholdNonBackground(handle, 2);
    return ZelTemporalFilterSetBackgroundDetectionLumaBlockThreshold(handle, 128);
}

int32_t ZelTemporalFilterSetBlockThresholds(ZelSharedPtr* handle, uint16_t luma, uint16_t chroma)
{
    ZelTemporalFilterSetLumaBlockThreshold(handle, luma);
    ZelTemporalFilterSetChromaBlockThreshold(handle, chroma);
    return 0;
}

/* These thresholds are 8-bit quantities kept in 16-bit members. */
int32_t ZelTemporalFilterSetBackgroundThresholds(ZelSharedPtr* handle, uint32_t luma, uint32_t chroma)
{
    // The cast keeps the low byte: 255 stays 255, while 300 becomes 44.
    ZelTemporalFilterSetLumaThresholdBackground(handle, (uint8_t)luma);
    ZelTemporalFilterSetChromaThresholdBackground(handle, (uint8_t)chroma);
    return 0;
}

int32_t ZelTemporalFilterSetNonBackgroundThresholds(ZelSharedPtr* handle, uint32_t luma, uint32_t chroma)
{
    ZelTemporalFilterSetLumaThresholdNonBackground(handle, (uint8_t)luma);
    ZelTemporalFilterSetChromaThresholdNonBackground(handle, (uint8_t)chroma);
    return 0;
}

// Both pointers are checked before either output is written, so the pair never ends up half
// updated.
static void GetLow8_(const uint16_t* luma, const uint16_t* chroma, uint8_t* lumaOut, uint8_t* chromaOut)
{
    /* An empty handle leaves the outputs as they were. */
    if (luma == NULL || chroma == NULL)
        return;
    *lumaOut = (uint8_t)*luma;
    *chromaOut = (uint8_t)*chroma;
}

void ZelTemporalFilterGetBackgroundThresholds(const ZelSharedPtr* handle, uint8_t* luma, uint8_t* chroma)
{
    GetLow8_(ZelTemporalFilterGetLumaThresholdBackground(handle), ZelTemporalFilterGetChromaThresholdBackground(handle),
             luma, chroma);
}

void ZelTemporalFilterGetNonBackgroundThresholds(const ZelSharedPtr* handle, uint8_t* luma, uint8_t* chroma)
{
    GetLow8_(ZelTemporalFilterGetLumaThresholdNonBackground(handle),
             ZelTemporalFilterGetChromaThresholdNonBackground(handle), luma, chroma);
}

int32_t ZelTemporalFilterSetBackgroundDetectionLimits(ZelSharedPtr* handle, uint16_t sad, uint32_t y, uint32_t cb,
                                                      uint32_t cr)
{
    // The SAD limit uses its full 16 bits, while the pixel counts lose everything above the low
    // byte, so a count of 258 is stored as 2.
    ZelTemporalFilterSetSadAllowedForBackgroundY(handle, sad);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(handle, (uint8_t)y);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(handle, (uint8_t)cb);
    ZelTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(handle, (uint8_t)cr);
    return 0;
}
