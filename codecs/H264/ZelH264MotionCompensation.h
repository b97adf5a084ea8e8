#ifndef CODECS_H264_ZELH264MOTIONCOMPENSATION_H
#define CODECS_H264_ZELH264MOTIONCOMPENSATION_H

#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264SLyrData.h"

#include <stddef.h>

/* List 0 inter prediction of one P macroblock into the destinations (each at the macroblock's first
   sample). Vectors are clamped to the layer's limits for the prediction only; the record receives
   the reference identities. 0, or 35 when a reference index is not below the list's entry count
   (the partitions predicted so far stay). */
uint32_t ZelH264PredictInterMb_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx,
                                ZelH264MbData* mb, uint8_t* dstY, int32_t lumaStride, uint8_t* dstCb,
                                uint8_t* dstCr, int32_t chromaStride);

/* Asks for the cache lines that the macroblocks four to seven on in a row (eight to fifteen in chroma)
   will read or write, a share of them at each macroblock: the macroblock in column x takes the luma
   rows 4 * (x % 4) to 4 * (x % 4) + 3 and the chroma row x % 8 of the 64 bytes that follow its group
   of columns. Every macroblock asks for as many, so that no test on the column is mispredicted; rows
   asked for past the end of a row fall in the padding or the next row, which costs nothing. The
   planes point at the macroblock; Write: the lines will be written. */
template <int Write>
__attribute__((always_inline)) inline void ZelH264PrefetchMbsAhead_(uint32_t x, const uint8_t* y,
                                                                    int32_t yStride, const uint8_t* u,
                                                                    const uint8_t* v, int32_t cStride)
{
    const uint32_t quarter = x % 4, eighth = x % 8;
    const uint8_t* luma = y + 64 - ptrdiff_t(quarter) * 16 + ptrdiff_t(4 * quarter) * yStride;
    for (int32_t r = 0; r < 4; ++r)
        __builtin_prefetch(luma + ptrdiff_t(r) * yStride, Write);
    const ptrdiff_t chroma = 64 - ptrdiff_t(eighth) * 8 + ptrdiff_t(eighth) * cStride;
    __builtin_prefetch(u + chroma, Write);
    __builtin_prefetch(v + chroma, Write);
}

/* The encoder's prediction of one block: ref at the block's own position, vector in quarter (luma)
   or eighth (chroma) samples. */
void ZelMcLuma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                int16_t mvy, uint32_t width, uint32_t height);
void ZelMcChroma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                  int16_t mvy, uint32_t width, uint32_t height);

#endif
