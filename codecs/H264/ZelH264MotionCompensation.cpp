/*
 * Builds the list 0 inter prediction of one macroblock straight into the destination planes.
 * Skipped and undivided macroblocks take a short path with one reference and one vector; the
 * others are first split into rectangles in decoding order, which are then predicted one by one.
 * Either way the steps run in a fixed order: find the reference, note its identity in the
 * macroblock record, clamp the vector, interpolate luma and chroma, then weight the result in
 * place. A cache prefetch for macroblocks further along the row ends both paths.
 */
#include "codecs/H264/ZelH264MotionCompensation.h"

#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <string.h>

namespace
{

/* One rectangle of the macroblock, in samples. */
struct Partition_
{
    // Positions and sizes are luma samples in multiples of 4, from 4x4 up to 16x16; chroma code
    // halves them.
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
};

/* z-scan number of the 4x4 block at sample position (x, y) of the macroblock. */
uint32_t BlockIndex_(uint32_t x, uint32_t y)
{
    // Picks the 8x8 quadrant first and the 4x4 block inside it second: (12, 4) gives 0 + 4 + 2 + 1
    // = 7. The low two bits of x and y have no effect.
    return 8 * (y >> 3) + 4 * (x >> 3) + 2 * ((y >> 2) & 1) + ((x >> 2) & 1);
}

/* The partitions in decoding order; 0 when a sub-partition type is not one of P's. */
uint32_t Partitions_(const ZelH264MbData* mb, Partition_* out)
{
    if (mb->typeCode == ZEL_H264_MB_P_SKIP || mb->typeCode == ZEL_H264_MB_B_SKIP)
    {
        out[0] = {0, 0, 16, 16};
        return 1;
    }
    // Types 0 to 2 ignore sub_mb_type; any other value is taken as four 8x8 quadrants with a
    // sub-type each.
    switch (mb->mb_type)
    {
    case 0:
        out[0] = {0, 0, 16, 16};
        return 1;
    case 1:
        out[0] = {0, 0, 16, 8};
        out[1] = {0, 8, 16, 8};
        return 2;
    case 2:
        out[0] = {0, 0, 8, 16};
        out[1] = {8, 0, 8, 16};
        return 2;
    default:
        break;
    }
    // Four quadrants of up to four blocks make at most 16 entries, so out must have room for 16.
    uint32_t n = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint8_t x = uint8_t(8 * (q & 1)), y = uint8_t(8 * (q >> 1));
        switch (mb->sub_mb_type[q])
        {
        case 0:
            out[n++] = {x, y, 8, 8};
            break;
        case 1:
            out[n++] = {x, y, 8, 4};
            out[n++] = {x, uint8_t(y + 4), 8, 4};
            break;
        case 2:
            out[n++] = {x, y, 4, 8};
            out[n++] = {uint8_t(x + 4), y, 4, 8};
            break;
        case 3:
            // The order follows the z-scan: quadrant 1 with k = 2 gives (8, 4), which BlockIndex_
            // numbers 6, the third block of that quadrant.
            for (uint8_t k = 0; k < 4; ++k)
                out[n++] = {uint8_t(x + 4 * (k & 1)), uint8_t(y + 4 * (k >> 1)), 4, 4};
            break;
        default:
            // Entries already written are dropped with this 0, and the caller gives up before it
            // has predicted a sample.
            return 0;
        }
    }
    return n;
}

bool IdentityWeight_(uint32_t logWD, int32_t weight, int32_t offset)
{
    // The range test stands first so that the shift is done for small denominators only. With
    // logWD 5 the identity is weight 32 and offset 0.
    return logWD <= 7 && weight == (1 << logWD) && offset == 0;
}

int16_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    // The result is narrowed to 16 bits, so both limits have to fit in int16_t.
    return int16_t(v < low ? low : v > high ? high : v);
}

/* Whole-sample prediction of a partition: the shapes of partitions go straight to their slots, as the
   general dispatch looks every call up in its list. */
void CopyPartition_(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                    uint32_t height)
{
    // Width and height share one key, height in the low byte. Shapes without a case, such as the
    // 2x2 chroma block of a 4x4 partition, end in the general dispatch.
    switch ((width << 8) | height)
    {
    case (16 << 8) | 16:
        ZelCopy16x16_(src, srcStride, dst, dstStride);
        return;
    case (16 << 8) | 8:
        ZelCopy16x8_(src, srcStride, dst, dstStride);
        return;
    case (8 << 8) | 16:
        ZelCopy8x16_(src, srcStride, dst, dstStride);
        return;
    case (8 << 8) | 8:
        ZelCopy8x8_(src, srcStride, dst, dstStride);
        return;
    case (8 << 8) | 4:
        ZelCopy8x4_(src, srcStride, dst, dstStride);
        return;
    case (4 << 8) | 8:
        ZelCopy4x8_(src, srcStride, dst, dstStride);
        return;
    case (4 << 8) | 4:
        ZelCopy4x4_(src, srcStride, dst, dstStride);
        return;
    default:
        ZelCopyWxHDispatch_(src, srcStride, dst, dstStride, width, height);
    }
}

/* A weight of 1 << logWD without offset gives every sample back: most references of a weighted slice
   carry no weights of their own, and the table holds those defaults wherever its flags are clear. */
inline void ApplyWeights_(const ZelH264PredWeightTable& wt, uint32_t refIdx, uint8_t* y, int32_t lumaStride,
                          uint8_t* cb, uint8_t* cr, int32_t chromaStride, uint32_t width, uint32_t height)
{
    // One set flag is enough to go on; the part whose flag is clear then drops out at its own
    // identity test.
    if ((wt.luma_weight_l0_flag[refIdx] | wt.chroma_weight_l0_flag[refIdx]) == 0)
        return;
    // ZelWpGetPred_ is handed the destination alone, so the unweighted prediction has to be there
    // already.
    if (!IdentityWeight_(wt.luma_log2_weight_denom, wt.luma_weight_l0[refIdx], wt.luma_offset_l0[refIdx]))
        ZelWpGetPred_(int16_t(wt.luma_log2_weight_denom), wt.luma_weight_l0[refIdx],
                      wt.luma_offset_l0[refIdx], y, lumaStride, width, height);
    // Cb (0) and Cr (1) share a denominator but have their own weight and offset, so one may be
    // weighted while the other is left as it is.
    for (uint32_t c = 0; c < 2; ++c)
        if (!IdentityWeight_(wt.chroma_log2_weight_denom, wt.chroma_weight_l0[refIdx][c],
                             wt.chroma_offset_l0[refIdx][c]))
            ZelWpGetPred_(int16_t(wt.chroma_log2_weight_denom), wt.chroma_weight_l0[refIdx][c],
                          wt.chroma_offset_l0[refIdx][c], c == 0 ? cb : cr, chromaStride, width >> 1u,
                          height >> 1u);
}

/* Neighbours mostly move alike: the reference lines the macroblocks further on will read are asked for
   now, as they come from a picture long out of the nearer caches. */
__attribute__((always_inline)) inline void PrefetchAhead_(const ZelH264DecSliceCtx* ctx,
                                                          const ZelH264MbData* mb, const ZelPaddedImage* ref,
                                                          int16_t mvx, int16_t mvy)
{
    // The same vector counts quarter samples in luma and eighths in the half-size chroma planes,
    // hence the shifts by 2 and 3.
    const int32_t lumaAt = mb->lumaOffset + (mvy >> 2) * ref->lumaStride + (mvx >> 2);
    const int32_t chromaAt = mb->chromaOffset + (mvy >> 3) * ref->chromaStride + (mvx >> 3);
    ZelH264PrefetchMbsAhead_<0>(ctx->mbX, ref->luma + lumaAt, ref->lumaStride, ref->u + chromaAt,
                                ref->v + chromaAt, ref->chromaStride);
}

/* Skipped and 16x16 macroblocks, most of a stream: one reference look-up and one call for the three
   planes. */
uint32_t PredictWholeMb_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx, ZelH264MbData* mb,
                         bool skip, uint8_t* dstY, int32_t lumaStride, uint8_t* dstCb, uint8_t* dstCr,
                         int32_t chromaStride)
{
    // A skipped macroblock refers to entry 0, whatever its record holds in ref_idx_l0.
    const uint32_t refIdx = skip ? 0 : mb->ref_idx_l0[0];
    // The index is checked against the slice's active count and the list limit before the list is
    // read. An empty entry fails like a bad index, before the record or the planes are written.
    const ZelPaddedImage* ref =
        refIdx < ctx->numRefActive[0] && refIdx <= ZEL_H264_MAX_REF_FRAMES ? ctx->refList[0][refIdx] : NULL;
    if (ref == NULL)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    memset(mb->refPicId, ref->pictureId, 4);
    const ZelH264Mv mv = mb->mv[0];
    // The clamped copy stays local. The record keeps the decoded vector, which later macroblocks
    // read when they predict their own.
    const int16_t mvx = Clamp_(mv.x, layer->mvLimitsX[0][ctx->mbX], layer->mvLimitsX[1][ctx->mbX]);
    const int16_t mvy = Clamp_(mv.y, layer->mvLimitsY[0][ctx->mbY], layer->mvLimitsY[1][ctx->mbY]);
    ZelInterpolateMb16x16_(ref->luma + mb->lumaOffset, ref->lumaStride, ref->u + mb->chromaOffset,
                           ref->v + mb->chromaOffset, ref->chromaStride, dstY, lumaStride, dstCb, dstCr,
                           chromaStride, mvx, mvy);
    const ZelH264Pps* pps = layer->syntax.activePps;
    // Indices from 16 up are predicted without weights, which keeps the look-up within the first
    // 16 table entries.
    if (pps != NULL && pps->weighted_pred_flag != 0 && refIdx < 16)
        ApplyWeights_(layer->syntax.weights, refIdx, dstY, lumaStride, dstCb, dstCr, chromaStride, 16, 16);
    PrefetchAhead_(ctx, mb, ref, mvx, mvy);
    return 0;
}

} // namespace

// Splits the vector into a whole-sample step and a fraction of 0 to 3. The shift rounds down, so
// negative vectors fit the same scheme: -5 gives a step of -2 and a fraction of 3, and -2 + 3/4 =
// -1.25 samples.
void ZelMcLuma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                int16_t mvy, uint32_t width, uint32_t height)
{
    ref += (mvy >> 2) * refStride + (mvx >> 2);
    // A fraction in one direction alone still needs the interpolator; a plain copy is right when
    // both are zero.
    if ((mvx & 3) == 0 && (mvy & 3) == 0)
        CopyPartition_(ref, refStride, dst, dstStride, width, height);
    else
        ZelInterpolateLuma_(ref, refStride, dst, dstStride, uint32_t(mvx & 3), uint32_t(mvy & 3), width,
                            height);
}

// Takes its width and height in chroma samples. A vector of 13 is one whole sample and 5 eighths.
void ZelMcChroma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                  int16_t mvy, uint32_t width, uint32_t height)
{
    ref += (mvy >> 3) * refStride + (mvx >> 3);
    /* At a whole sample the weights are 64 and 0: the prediction is the samples themselves. */
    if ((mvx & 7) == 0 && (mvy & 7) == 0)
        ZelCopyWxHDispatch_(ref, refStride, dst, dstStride, width, height);
    else
        ZelInterpolateChroma_(ref, refStride, dst, dstStride, uint32_t(mvx & 7), uint32_t(mvy & 7), width,
                              height);
}

// The partitions are listed in full before the first one is predicted, so an unknown sub-type
// fails with the planes untouched, while a bad reference index may show up after earlier
// partitions have been written.
uint32_t ZelH264PredictInterMb_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx,
                                ZelH264MbData* mb, uint8_t* dstY, int32_t lumaStride, uint8_t* dstCb,
                                uint8_t* dstCr, int32_t chromaStride)
{
    const bool skip = mb->typeCode == ZEL_H264_MB_P_SKIP || mb->typeCode == ZEL_H264_MB_B_SKIP;
    if (skip || mb->mb_type == 0)
        return PredictWholeMb_(layer, ctx, mb, skip, dstY, lumaStride, dstCb, dstCr, chromaStride);
    Partition_ parts[16];
    const uint32_t count = Partitions_(mb, parts);
    if (count == 0)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    const uint32_t entries = ctx->numRefActive[0];
    const ZelH264Pps* pps = layer->syntax.activePps;
    const bool weighted = pps != NULL && pps->weighted_pred_flag != 0;
    const ZelH264PredWeightTable& wt = layer->syntax.weights;
    // These limits hold for a block at the macroblock's own corner; predict shifts them for each
    // partition.
    const int32_t minX = layer->mvLimitsX[0][ctx->mbX], maxX = layer->mvLimitsX[1][ctx->mbX];
    const int32_t minY = layer->mvLimitsY[0][ctx->mbY], maxY = layer->mvLimitsY[1][ctx->mbY];

    // Reference and vector of the first partition are kept to stand for the whole macroblock in
    // the prefetch at the end.
    const ZelPaddedImage* firstRef = NULL;
    int16_t firstMvx = 0, firstMvy = 0;
    auto predict = [&](const Partition_& part, bool first) -> bool
    {
        // Reference indices are stored per 8x8 quadrant: the lower 16x8 half at y = 8 reads entry
        // 2, the right 8x16 half at x = 8 entry 1. The smaller blocks inside a quadrant share its
        // entry.
        const uint32_t quadrant = 2 * (part.y >> 3) + (part.x >> 3);
        const uint32_t refIdx = mb->ref_idx_l0[quadrant];
        const ZelPaddedImage* ref =
            refIdx < entries && refIdx <= ZEL_H264_MAX_REF_FRAMES ? ctx->refList[0][refIdx] : NULL;
        if (ref == NULL)
            return false;
        /* An identity per 8x8 partition that the rectangle overlaps: all four for 16x16, the two of a
           half, else the one it lies in. */
        if (part.width == 16 && part.height == 16)
            memset(mb->refPicId, ref->pictureId, 4);
        else if (part.width == 16)
            mb->refPicId[quadrant] = mb->refPicId[quadrant + 1] = ref->pictureId;
        else if (part.height == 16)
            mb->refPicId[quadrant] = mb->refPicId[quadrant + 2] = ref->pictureId;
        else
            mb->refPicId[quadrant] = ref->pictureId;

        // A partition's vector is read at the 4x4 block in its upper-left corner.
        const ZelH264Mv mv = mb->mv[BlockIndex_(part.x, part.y)];
        // A partition at x = 8 already lies 8 samples, or 32 quarter samples, to the right, so
        // both limits drop by 32: a maximum of 100 becomes 68. This way the limits stand for the
        // same places in the reference picture for every partition.
        const int16_t mvx = Clamp_(mv.x, minX - 4 * part.x, maxX - 4 * part.x);
        const int16_t mvy = Clamp_(mv.y, minY - 4 * part.y, maxY - 4 * part.y);

        if (first)
        {
            firstRef = ref;
            firstMvx = mvx;
            firstMvy = mvy;
        }

        uint8_t* y = dstY + part.y * lumaStride + part.x;
        // The pointer is set to the partition's own position; ZelMcLuma_ adds the vector's whole
        // samples.
        ZelMcLuma_(ref->luma + mb->lumaOffset + part.y * ref->lumaStride + part.x, ref->lumaStride, y,
                   lumaStride, mvx, mvy, part.width, part.height);
        // Unlike luma, the whole-sample part of the vector is added here, since the calls below
        // take only the fraction and both planes share the offset.
        const int32_t chromaAt = mb->chromaOffset + (part.y >> 1) * ref->chromaStride + (part.x >> 1) +
                                 (mvy >> 3) * ref->chromaStride + (mvx >> 3);
        uint8_t* cb = dstCb + (part.y >> 1) * chromaStride + (part.x >> 1);
        uint8_t* cr = dstCr + (part.y >> 1) * chromaStride + (part.x >> 1);
        /* Still areas move by whole chroma samples: weights 64 and 0, the samples themselves. */
        if ((mvx & 7) == 0 && (mvy & 7) == 0)
        {
            CopyPartition_(ref->u + chromaAt, ref->chromaStride, cb, chromaStride, part.width >> 1u,
                           part.height >> 1u);
            CopyPartition_(ref->v + chromaAt, ref->chromaStride, cr, chromaStride, part.width >> 1u,
                           part.height >> 1u);
        }
        else
            ZelInterpolateChromaPair_(ref->u + chromaAt, ref->v + chromaAt, ref->chromaStride, cb, cr,
                                      chromaStride, uint32_t(mvx & 7), uint32_t(mvy & 7), part.width >> 1u,
                                      part.height >> 1u);

        // Weighting is done per rectangle, as the next partition may use another reference with
        // other weights.
        if (weighted && refIdx < 16)
            ApplyWeights_(wt, refIdx, y, lumaStride, cb, cr, chromaStride, part.width, part.height);
        return true;
    };
    for (uint32_t p = 0; p < count; ++p)
        if (!predict(parts[p], p == 0))
            return ZEL_H264_ERR_INVALID_BITSTREAM;
    // firstRef is set here: the list has at least one partition, and a first one without a
    // reference has already returned.
    PrefetchAhead_(ctx, mb, firstRef, firstMvx, firstMvy);
    return 0;
}
