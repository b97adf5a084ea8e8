/*
 * Filters a band of 16x16 macroblocks of a 4:2:0 picture in two passes that share one record
 * array. The analysis pass turns input into current, using previous as reference when it is valid,
 * and stores activity and flags per block. The apply pass must follow it: it refilters marked
 * blocks of current in place, then writes spatially smoothed luma to filtered. It steers by
 * mapFlags and countdown, which neither pass sets. Both take an inclusive firstMb to lastMb range
 * in raster order.
 */
#include "Zel/Video/Common/ZelVideoTemporalFilterBand.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

namespace
{

// Order matters: callers pass the values on as min, max, offset and slope. On false the array may
// be partly filled, so callers must give up.
ZelBool Range_(const ZelSharedPtr* range, uint8_t values[4])
{
    const uint32_t* v[4] = {ZelDynamicRangeGetMinY(range), ZelDynamicRangeGetMaxY(range),
                            ZelDynamicRangeGetOffsetY(range), ZelDynamicRangeGetBase128SlopeY(range)};
    for (uint32_t i = 0; i < 4; ++i)
    {
        if (v[i] == NULL)
            return ZEL_FALSE;
        // Narrowing keeps the low 8 bits, so 300 would become 44.
        values[i] = static_cast<uint8_t>(*v[i]);
    }
    return ZEL_TRUE;
}

struct Offsets_
{
    ptrdiff_t lumaIn, chromaIn, lumaOut, chromaOut, lumaPrev, chromaPrev;
};

template <typename In, typename Out>
Offsets_ At_(uint32_t i, uint32_t widthMbs, const In* in, const ZelVideoFilterPlanes* prev, const Out* out)
{
    // With widthMbs 5, block 13 is x 3, y 2: luma starts at 32 * stride + 48 and chroma, half the
    // size each way, at 16 * stride + 24. Signed types keep the products signed.
    const ptrdiff_t x = i % widthMbs, y = i / widthMbs;
    return Offsets_{16 * y * in->lumaStride + 16 * x,   8 * y * in->chromaStride + 8 * x,
                    16 * y * out->lumaStride + 16 * x,  8 * y * out->chromaStride + 8 * x,
                    16 * y * prev->lumaStride + 16 * x, 8 * y * prev->chromaStride + 8 * x};
}

} // namespace

// Rises with c in rounded steps, then applies a floor per level. At level 3, c = 60 gives 66 / 12
// + 2 = 7, while c = 0 ends at 4. At level 1, c = 0 gives 2 if n < 7 but 1 otherwise, which the
// apply pass treats as a plain copy.
int32_t ZelVideoTemporalFilterBandStrength(int32_t c, int32_t level, uint32_t n)
{
    int32_t s = 0;
    if (c > 0)
        s = level == 3   ? (c + 6) / 12 + 2
            : level == 2 ? (c + 15) / 30 + 2
            : level == 1 ? (c + 30) / 60 + 2
                         : 0;
    if (n < 7 && s <= 2)
        s = level == 3 ? 4 : level == 1 || level == 2 ? 2 : s;
    // Levels outside 1 to 3 ignore c and n: level 4 yields 10.
    if (level == 1 || level == 2)
        s = s > level ? s : level;
    else if (level == 3)
        s = s > 4 ? s : 4;
    else
        s = level + 6;
    return s;
}

// Returns the number of background blocks and their band's peak activity through maxActivity. Both
// are 0 on early exit or without a valid previous picture.
uint32_t ZelVideoTemporalFilterAnalyzeBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                           const ZelSharedPtr* rangeConfig, const ZelVideoFilterPlanes* input,
                                           const ZelVideoFilterPlanes* previous,
                                           const ZelVideoFilterOutput* filtered, uint8_t* workRow,
                                           const ZelVideoFilterOutput* current, uint32_t firstMb,
                                           uint32_t lastMb, uint32_t widthMbs, uint32_t log2MbSize,
                                           ZelBool previousValid, int32_t spatialLevel, ZelBool detectionOnly,
                                           uint32_t* maxActivity, ZelBool temporalFilterOn)
{
    (void)filtered;
    (void)log2MbSize;
    (void)spatialLevel;
    uint8_t r[4];
    const uint8_t* on = ZelTemporalFilterGetOn(filterConfig);
    *maxActivity = 0;
    if (on == NULL || !Range_(rangeConfig, r) || widthMbs == 0 || lastMb < firstMb)
        return 0;
    // If any switch turns filtering off, the detection kernel still supplies the flags and
    // activity for the records.
    ZelTFilterKernel* kernel = *on && temporalFilterOn && !detectionOnly
                                   ? ZelTFilterProcessYuv420Blk16x16_
                                   : ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_;
    uint32_t background = 0, largest = 0;
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        const Offsets_ o = At_(i, widthMbs, input, previous, current);
        if (!previousValid)
        {
            // With no reference there is nothing to compare, so current gets range-adjusted luma
            // and copied chroma, and the record keeps its old contents.
            ZelAdjustDynamicRange16x16_(input->y + o.lumaIn, input->lumaStride, current->y + o.lumaOut,
                                        current->lumaStride, r[0], r[1], r[2], r[3]);
            ZelCopy8x8_(input->u + o.chromaIn, input->chromaStride, current->u + o.chromaOut,
                        current->chromaStride);
            ZelCopy8x8_(input->v + o.chromaIn, input->chromaStride, current->v + o.chromaOut,
                        current->chromaStride);
            continue;
        }
        ZelVideoPreAnalysisMb* mb = &records[i];
        const uint32_t result = kernel(
            filterConfig, input->y + o.lumaIn, input->u + o.chromaIn, input->v + o.chromaIn,
            input->lumaStride, input->chromaStride, previous->y + o.lumaPrev, previous->u + o.chromaPrev,
            previous->v + o.chromaPrev, previous->lumaStride, previous->chromaStride, current->y + o.lumaOut,
            current->u + o.chromaOut, current->v + o.chromaOut, current->lumaStride, current->chromaStride,
            &mb->activity, r[0], r[1], r[2], r[3], workRow);
        // Bit 7 survives from the existing record; the kernel result replaces only the low seven
        // bits.
        mb->flags = static_cast<uint8_t>((mb->flags & 0x80u) | (result & 0x7Fu));
        // A block counts only when all three low bits are set: 7 and 15 do, 6 does not.
        background += (result & 7u) == 7u;
        largest = mb->activity > largest ? mb->activity : largest;
    }
    *maxActivity = largest;
    return background;
}

void ZelVideoTemporalFilterApplyBand(ZelVideoPreAnalysisMb* records, const ZelSharedPtr* filterConfig,
                                     const ZelSharedPtr* rangeConfig, const ZelVideoFilterOutput* current,
                                     const ZelVideoFilterPlanes* previous,
                                     const ZelVideoFilterOutput* filtered, uint8_t* workRow, uint32_t firstMb,
                                     uint32_t lastMb, uint32_t widthMbs, uint32_t heightMbs,
                                     uint32_t log2MbSize, ZelBool previousValid, int32_t spatialLevel,
                                     ZelBool temporalFilterOn)
{
    (void)log2MbSize;
    uint8_t r[4];
    const uint8_t* on = ZelTemporalFilterGetOn(filterConfig);
    const uint16_t* threshold = ZelTemporalFilterGetStrongThreshold(filterConfig);
    if (on == NULL || threshold == NULL || !Range_(rangeConfig, r) || widthMbs == 0 || lastMb < firstMb)
        return;
    // The strong filter needs a valid reference and a slope byte of 0. It finishes the whole band
    // before smoothing starts, so smoothing sees its results in neighbouring blocks too.
    if (*on && temporalFilterOn && previousValid && r[3] == 0)
        for (uint32_t i = firstMb; i <= lastMb; ++i)
        {
            if ((records[i].mapFlags & 1u) == 0)
                continue;
            const Offsets_ o = At_(i, widthMbs, current, previous, current);
            ZelTFilterProcessYuv420Blk16x16StrongFilter_(
                *threshold, current->y + o.lumaOut, current->u + o.chromaOut, current->v + o.chromaOut,
                current->lumaStride, current->chromaStride, previous->y + o.lumaPrev,
                previous->u + o.chromaPrev, previous->v + o.chromaPrev, previous->lumaStride,
                previous->chromaStride, current->y + o.lumaOut, current->u + o.chromaOut,
                current->v + o.chromaOut, current->lumaStride, current->chromaStride, 7);
        }
    // At level 0 filtered is left unwritten, so the result stays in current.
    if (spatialLevel == 0)
        return;
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        const uint32_t x = i % widthMbs, y = i / widthMbs;
        const uint8_t* s = current->y + ptrdiff_t(16 * y) * current->lumaStride + 16 * x;
        uint8_t* d = filtered->y + ptrdiff_t(16 * y) * filtered->lumaStride + 16 * x;
        // Without a valid previous picture the analysis pass left the records untouched, so they
        // are not consulted and the block is copied.
        int32_t strength = previousValid ? ZelVideoTemporalFilterBandStrength(
                                               records[i].countdown, spatialLevel, records[i].mapFlags >> 4)
                                         : 0;
        /* Larger strengths turn the kernel's centre weight negative. */
        strength = strength > 10 ? 10 : strength;
        if (strength < 2)
            ZelCopy16x16_(s, current->lumaStride, d, filtered->lumaStride);
        else
            ZelLpf5x5VariableStrength_(s, current->lumaStride, 16, 16, d, filtered->lumaStride, workRow,
                                       x != 0, x + 1 < widthMbs, y != 0, y + 1 < heightMbs, strength);
    }
}
