#include "codecs/H264/ZelH264MbReconstruction.h"

#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264MotionCompensation.h"
#include "codecs/H264/ZelH264ResidualPrediction.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264TransformKernels.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <string.h>

namespace
{

constexpr uint8_t kChromaQp_[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                                    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

constexpr int32_t kNormAdjustDc_[6] = {10, 11, 13, 14, 16, 18};

/* Position of z-scan 4x4 block b inside the macroblock, in samples. */
inline uint32_t BlockX_(uint32_t b)
{
    return 4 * ((b & 1) + ((b >> 2) & 1) * 2);
}

inline uint32_t BlockY_(uint32_t b)
{
    return 4 * (((b >> 1) & 1) + (b >> 3) * 2);
}

/* An intra macroblock inferred from an equal-size reference whose levels it refines (type codes 4 to
   7) predicts as the reference's type did, with the reference's modes. */
inline bool InferredIntra_(const ZelH264MbData* mb)
{
    return mb->typeCode >= ZEL_H264_MB_I_NXN_4X4 + 4 && mb->typeCode <= ZEL_H264_MB_I_PCM + 4;
}

inline uint8_t IntraType_(const ZelH264MbData* mb)
{
    return InferredIntra_(mb) ? uint8_t(mb->typeCode - 4) : mb->typeCode;
}

/* Where the parser left the levels: the slice context, or the layer's residual picture when the layer
   serves a layer above. */
struct Levels_
{
    int16_t* luma;
    int32_t lumaStride;
    int16_t* chroma[2];
    int32_t chromaStride;
};

Levels_ LevelsOf_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb)
{
    if (layer->upper != NULL && layer->residual != NULL)
    {
        const ZelPaddedImage* r = layer->residual;
        return {r->luma16 + mb->lumaOffset,
                r->lumaStride,
                {r->u16 + mb->chromaOffset, r->v16 + mb->chromaOffset},
                r->chromaStride};
    }
    return {ctx->luma, 16, {ctx->chroma[0], ctx->chroma[1]}, 8};
}

bool Scaled_(const ZelH264SLyrData* layer)
{
    const ZelH264Sps* sps = layer->syntax.activeSps;
    const ZelH264Pps* pps = layer->syntax.activePps;
    return (sps != NULL && sps->seq_scaling_matrix_present_flag) ||
           (pps != NULL && pps->pic_scaling_matrix_present_flag);
}

/* A block whose only coefficient is its DC, dequantised already: the inverse transform gives every
   sample the same value. */
void FillDcOnly_(int16_t* dst, int32_t stride, int16_t dc)
{
    const int16_t v = int16_t((int32_t(dc) + 32) >> 6);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            dst[r * stride + c] = v;
}

/* Whether the four blocks from totalCoeff entry first on hold no levels. */
inline bool NoAcLevels_(const ZelH264MbData* mb, uint32_t first)
{
    uint32_t counts;
    memcpy(&counts, mb->totalCoeff + first, 4);
    return counts == 0;
}

/* The four blocks of a quadrant with their DC values alone. */
inline void FillQuadDcOnly_(int16_t* dst, int32_t stride, const int16_t* dc)
{
    for (uint32_t k = 0; k < 4; ++k)
        FillDcOnly_(dst + 4 * (k >> 1) * stride + 4 * (k & 1), stride, dc[k]);
}

/* S -> R for the luma of a non-PCM macroblock: dequantisation and inverse transforms into the
   context's residual buffer (stride 16). */
void LumaResidual_(ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, const Levels_& s, bool scaled,
                   bool everyBlock)
{
    /* The counts describe the levels only where this macroblock's parse alone left them. */
    const bool counted = !everyBlock && s.luma == ctx->luma;
    const uint32_t qp = mb->qp[0];
    const bool intra = mb->typeCode <= ZEL_H264_MB_MAX_INTRA;
    const bool i16 = IntraType_(mb) == ZEL_H264_MB_I_16X16;
    int16_t* r = ctx->residualLuma;
    if (i16)
    {
        if (scaled)
            ZelInvTransDequantS4x4Dc_(ctx->lumaDc, 4, ctx->lumaDcInv, 4, ctx->scaling[0][0], qp);
        else
            ZelInvTransDequant4x4Dc_(ctx->lumaDc, 4, ctx->lumaDcInv, 4, qp);
        if (!scaled && s.luma == ctx->luma)
        {
            /* A block without AC levels transforms to its DC alone, as it would be filled. */
            for (uint32_t q = 0; q < 4; ++q)
            {
                const uint32_t x = 8 * (q & 1), y = 8 * (q >> 1);
                const int16_t* dcAt = ctx->lumaDcInv + (y / 4) * 4 + x / 4;
                const int16_t dc[4] = {dcAt[0], dcAt[1], dcAt[4], dcAt[5]};
                if (counted && NoAcLevels_(mb, 4 * q))
                    FillQuadDcOnly_(r + y * 16 + x, 16, dc);
                else
                    ZelDequantInvTrans4x4Quad_(s.luma + y * 16 + x, 16, r + y * 16 + x, 16, qp, dc);
            }
            return;
        }
        const int32_t* w = ctx->scaling[0];
        for (uint32_t b = 0; b < 16; ++b)
        {
            const uint32_t x = BlockX_(b), y = BlockY_(b);
            const int16_t dc = ctx->lumaDcInv[(y / 4) * 4 + x / 4];
            const int16_t* src = s.luma + y * s.lumaStride + x;
            int16_t* dst = r + y * 16 + x;
            if (counted && mb->totalCoeff[b] == 0)
                FillDcOnly_(dst, 16, dc);
            else if (scaled)
                ZelDequantSInvTrans4x4NoDcDequant_(src, s.lumaStride, dst, 16, w, qp, dc);
            else
                ZelDequantInvTrans4x4NoDcDequant_(src, s.lumaStride, dst, 16, qp, dc);
        }
        return;
    }
    const uint32_t cbp = mb->effectiveCbp & 15;
    if (cbp == 0)
        return;
    if (mb->transform_size_8x8_flag)
    {
        const int32_t* w = ctx->scaling[intra ? 6 : 7];
        for (uint32_t b8 = 0; b8 < 4; ++b8)
        {
            if (!(cbp & (1u << b8)))
                continue;
            const uint32_t x = 8 * (b8 & 1), y = 8 * (b8 >> 1);
            if (scaled)
                ZelDequantSInvTrans8x8_(s.luma + y * s.lumaStride + x, s.lumaStride, r + y * 16 + x, 16, w,
                                        qp);
            else
                ZelDequantInvTrans8x8_(s.luma + y * s.lumaStride + x, s.lumaStride, r + y * 16 + x, 16, qp);
        }
        return;
    }
    /* The context's levels are clear in every block not coded: a coded quadrant's four blocks go
       through in one call. */
    if (!scaled && s.luma == ctx->luma)
    {
        for (uint32_t q = 0; q < 4; ++q)
            if (cbp & (1u << q))
            {
                const uint32_t o = 8 * 16 * (q >> 1) + 8 * (q & 1);
                ZelDequantInvTrans4x4Quad_(s.luma + o, 16, r + o, 16, qp, NULL);
            }
        return;
    }
    const int32_t* w = ctx->scaling[intra ? 0 : 3];
    for (uint32_t b = 0; b < 16; ++b)
    {
        if (!(cbp & (1u << (b / 4))) || (mb->totalCoeff[b] == 0 && !everyBlock))
            continue;
        const uint32_t x = BlockX_(b), y = BlockY_(b);
        if (scaled)
            ZelDequantSInvTrans4x4_(s.luma + y * s.lumaStride + x, s.lumaStride, r + y * 16 + x, 16, w, qp);
        else
            ZelDequantInvTrans4x4_(s.luma + y * s.lumaStride + x, s.lumaStride, r + y * 16 + x, 16, qp);
    }
}

void ChromaResidual_(ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, const Levels_& s, bool scaled,
                     bool everyBlock)
{
    const uint32_t cbpChroma = (mb->effectiveCbp >> 4) & 3;
    if (cbpChroma == 0)
        return;
    const bool counted = !everyBlock && s.chroma[0] == ctx->chroma[0];
    const bool intra = mb->typeCode <= ZEL_H264_MB_MAX_INTRA;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t qp = mb->qp[1 + c];
        const int32_t* w = ctx->scaling[(intra ? 1 : 4) + c];
        int16_t* dc = ctx->chromaDcInv[c];
        if (scaled)
        {
            int32_t d[4];
            ZelDequantChromaDcScaled_(ctx->chromaDc[c], d, w[0], qp);
            ZelInvHadamardChromaDcScaled_(d, dc);
        }
        else
            ZelDequantInvTrans2x2Dc_(ctx->chromaDc[c], dc, qp);
        if (!scaled && s.chroma[c] == ctx->chroma[c])
        {
            if (counted && NoAcLevels_(mb, 16 + 4 * c))
                FillQuadDcOnly_(ctx->residualChroma[c], 8, dc);
            else
                ZelDequantInvTrans4x4Quad_(s.chroma[c], 8, ctx->residualChroma[c], 8, qp, dc);
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t x = 4 * (k & 1), y = 4 * (k >> 1);
            const int16_t* src = s.chroma[c] + y * s.chromaStride + x;
            int16_t* dst = ctx->residualChroma[c] + y * 8 + x;
            if (counted && mb->totalCoeff[16 + 4 * c + k] == 0)
                FillDcOnly_(dst, 8, dc[k]);
            else if (scaled)
                ZelDequantSInvTrans4x4NoDcDequant_(src, s.chromaStride, dst, 8, w, qp, dc[k]);
            else
                ZelDequantInvTrans4x4NoDcDequant_(src, s.chromaStride, dst, 8, qp, dc[k]);
        }
    }
}

uint32_t IntraFlags_(const ZelH264SLyrData* layer, const ZelH264MbData* mb, uint32_t mbAddr)
{
    uint32_t flags = layer->availCurrent[mbAddr] & 0x0F;
    const ZelH264Pps* pps = layer->syntax.activePps;
    if (pps != NULL && pps->constrained_intra_pred_flag)
        flags = ZelMaskIntraNeighbours_(mb, layer->widthInMbs, flags);
    return flags;
}

uint32_t PredictLumaIntra_(const ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelH264MbData* mb,
                           uint32_t flags, uint8_t* y, int32_t stride)
{
    const int16_t* r = ctx->residualLuma;
    const uint32_t w = layer->widthInMbs;
    const uint8_t type = IntraType_(mb);
    if (type == ZEL_H264_MB_I_16X16)
    {
        alignas(16) uint8_t p[256];
        const int32_t result = ZelIntraLuma16x16Predict_(
            y, stride, p, (mb->intraPredModes[0] & 15) | ZelIntraPredAvailFlags_(flags));
        if (result != 0)
            return uint32_t(result);
        ZelAdd16x16_(p, 16, r, 16, y, stride);
        return ZEL_H264_OK;
    }
    const bool is8x8 = type == ZEL_H264_MB_I_NXN_8X8;
    const bool given = InferredIntra_(mb);
    uint8_t map[16];
    ZelBlockAvailabilityMapInit(map, is8x8 ? 2 : 4, uint8_t(flags));
    const uint32_t blocks = is8x8 ? 4 : 16;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        const uint32_t bf = map[b];
        const uint32_t coded = mb->intraPredModes[b];
        uint32_t mode = coded;
        if (!given)
        {
            /* Parsed modes are coded against the predicted one; inferred ones are the reference's own. */
            const uint32_t predicted = ZelPredIntraNxNMode_(mb, b, w, bf, is8x8 ? ZEL_TRUE : ZEL_FALSE);
            mode = (coded & 0x80) ? predicted : (coded < predicted ? coded : coded + 1);
        }
        mb->intraPredModes[b] = uint8_t(mode);
        if (is8x8)
        {
            const uint32_t x = 8 * (b & 1), yy = 8 * (b >> 1);
            uint8_t* dst = y + int32_t(yy) * stride + x;
            alignas(16) uint8_t p[64];
            const int32_t result = ZelIntraLuma8x8Predict_(dst, stride, p, 8, bf, mode);
            if (result != 0)
                return uint32_t(result);
            ZelAdd8x8_(p, 8, r + yy * 16 + x, 16, dst, stride);
        }
        else
        {
            const uint32_t x = BlockX_(b), yy = BlockY_(b);
            uint8_t* dst = y + int32_t(yy) * stride + x;
            alignas(16) uint8_t p[16];
            const int32_t result =
                ZelIntraLuma4x4Predict_(dst, stride, p, mode | ZelIntraPredAvailFlags_(bf));
            if (result != 0)
                return uint32_t(result);
            ZelAdd4x4_(p, 4, r + yy * 16 + x, 16, dst, stride);
        }
    }
    if (is8x8)
        for (uint32_t b = 4; b < 16; ++b)
            mb->intraPredModes[b] = mb->intraPredModes[b / 4];
    return ZEL_H264_OK;
}

uint32_t PredictChromaIntra_(ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, uint32_t flags, uint8_t* cb,
                             uint8_t* cr, int32_t stride)
{
    uint8_t* planes[2] = {cb, cr};
    for (uint32_t c = 0; c < 2; ++c)
    {
        alignas(16) uint8_t p[64];
        const int32_t result = ZelIntraChroma8x8Predict_(
            planes[c], stride, p, (mb->intra_chroma_pred_mode & 3) | ZelIntraPredAvailFlags_(flags));
        if (result != 0)
            return uint32_t(result);
        ZelAdd8x8_(p, 8, ctx->residualChroma[c], 8, planes[c], stride);
    }
    return ZEL_H264_OK;
}

bool Inter_(const ZelH264MbData* mb);

bool ScalingSet_(const ZelH264InterLayerGeometry& g)
{
    return g.scaling[0].shift[0] != 0 && g.scaling[1].shift[0] != 0;
}

/* I_BL: the co-located samples of the layer the prediction starts from, copied at equal size or
   upsampled, plus the residual. Equal-size layers whose macroblock there is itself I_BL are
   passed through: their residual is already in the coefficients this macroblock accumulated. */
uint32_t PredictInterLayerIntra_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint8_t* y, uint8_t* cb,
                                 uint8_t* cr, int32_t ls, int32_t cs, bool singleLoop)
{
    const ZelH264SLyrData* upper = layer;
    const ZelH264SLyrData* base = layer->lower;
    int32_t x = int32_t(ctx->mbX) - upper->geometry.cropLeft,
            yy = int32_t(ctx->mbY) - upper->geometry.cropTop;
    if (base == NULL || x < 0 || yy < 0)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    while (upper->spatialRatio == ZEL_SVC_RATIO_SAME)
    {
        if (uint32_t(x) >= base->widthInMbs || uint32_t(yy) >= base->heightInMbs)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        const ZelH264MbData* there = &base->mbs[uint32_t(yy) * base->widthInMbs + uint32_t(x)];
        if (there->typeCode != ZEL_H264_MB_I_BL || base->lower == NULL ||
            base->syntax.nal.no_inter_layer_pred_flag)
            break;
        upper = base;
        base = base->lower;
        x -= upper->geometry.cropLeft;
        yy -= upper->geometry.cropTop;
        if (x < 0 || yy < 0)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
    }
    const ZelH264InterLayerGeometry& g = upper->geometry;
    /* Positions come from a slice of the layer: a picture concealed before any has none at 3:2. */
    const uint32_t ux = uint32_t(x), uy = uint32_t(yy);
    const bool outside =
        upper->spatialRatio == ZEL_SVC_RATIO_SAME ? ux >= base->widthInMbs || uy >= base->heightInMbs
        : upper->spatialRatio == ZEL_SVC_RATIO_2TO1
            ? ux >= 2u * base->widthInMbs || uy >= 2u * base->heightInMbs
            : 2u * ux >= 3u * base->widthInMbs || 2u * uy >= 3u * base->heightInMbs || !ScalingSet_(g);
    if (outside)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    /* Only where the reference region holds the macroblock does level prediction rule it out. */
    if (layer->syntax.tcoeff_level_prediction_flag)
        return 32;
    ZelPaddedImage* source =
        base->interLayerIntraSource != NULL ? base->interLayerIntraSource : base->currentPicture;
    /* Over a predicted layer the intra samples hold its intra macroblocks only: where an intra slice above
       (a concealed picture is one) takes an inter macroblock, it takes the reconstructed picture. */
    const ZelH264Pps* basePps = base->syntax.activePps;
    const uint32_t sx = upper->spatialRatio == ZEL_SVC_RATIO_2TO1 ? uint32_t(x) / 2 : uint32_t(x),
                   sy = upper->spatialRatio == ZEL_SVC_RATIO_2TO1 ? uint32_t(yy) / 2 : uint32_t(yy);
    if (!singleLoop && base->upper != NULL && basePps != NULL && !basePps->constrained_intra_pred_flag &&
        base->upper->intraSlice && !base->intraSlice && upper->spatialRatio != ZEL_SVC_RATIO_3TO2 &&
        sx < base->widthInMbs && sy < base->heightInMbs && Inter_(&base->mbs[sy * base->widthInMbs + sx]) &&
        base->currentPicture != NULL)
        source = base->currentPicture;
    if (source == NULL)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    alignas(16) uint8_t py[256], pcb[64], pcr[64];
    if (upper->spatialRatio == ZEL_SVC_RATIO_SAME)
    {
        ZelSvcIntraCopy_(source, &base->mbs[uint32_t(yy) * base->widthInMbs + uint32_t(x)], py, pcb, pcr, 16,
                         8);
    }
    else if (upper->spatialRatio == ZEL_SVC_RATIO_2TO1)
    {
        const ZelSvcIntraSource src = {source, base->mbs, base->widthInMbs, base->heightInMbs};
        ZelSvcWorkArea work;
        ZelSvcIntraPredict2To1_(&g, &src, uint32_t(x), uint32_t(yy), &work,
                                layer->syntax.constrained_intra_resampling_flag ? ZEL_TRUE : ZEL_FALSE, py,
                                pcb, pcr, 16, 8);
    }
    else
    {
        /* The macroblock is given relative to the reference region, so the positions start there. */
        ZelSvcScaling scaling[2] = {g.scaling[0], g.scaling[1]};
        for (ZelSvcScaling& s : scaling)
            s.offset[0] = s.offset[1] = 0;
        const ZelSvcIntraSource src = {source, base->mbs, base->widthInMbs, base->heightInMbs};
        ZelSvcWorkArea work;
        ZelSvcIntraPredict3To2_(&g, scaling, &src, uint32_t(x), uint32_t(yy), &work,
                                layer->syntax.constrained_intra_resampling_flag ? ZEL_TRUE : ZEL_FALSE, py,
                                pcb, pcr, 16, 8, source == base->intraSamples ? base->quartersConstructed : NULL);
    }
    ZelAdd16x16_(py, 16, ctx->residualLuma, 16, y, ls);
    ZelAdd8x8_(pcb, 8, ctx->residualChroma[0], 8, cb, cs);
    ZelAdd8x8_(pcr, 8, ctx->residualChroma[1], 8, cr, cs);
    return ZEL_H264_OK;
}

/* Where a layer leaves the residual samples of its inter macroblocks for a larger layer above, or
   NULL when nothing above reads them. */
ZelPaddedImage* UpsampledResidualStore_(const ZelH264SLyrData* layer)
{
    const ZelH264SLyrData* upper = layer->upper;
    if (upper == NULL || upper->spatialRatio == ZEL_SVC_RATIO_SAME ||
        upper->syntax.nal.no_inter_layer_pred_flag || upper->syntax.tcoeff_level_prediction_flag)
        return NULL;
    return layer->residualChroma;
}

/* The residual of a layer as its upper layer reads it: the stored samples, and in a single-loop AU
   also the levels they are rebuilt from, with the layer's own matrices. */
ZelSvcResidualLayer ZelFillInterLayerMbInfo_(const ZelH264SLyrData* layer, const ZelPaddedImage* store,
                                             bool singleLoop)
{
    const ZelPaddedImage* s = layer->residual;
    const bool scaled = singleLoop && Scaled_(layer);
    return {{store->luma16, store->u16, store->v16},
            {store->lumaStride, store->chromaStride, store->chromaStride},
            layer->width,
            layer->height,
            layer->mbs,
            layer->widthInMbs,
            layer->heightInMbs,
            {singleLoop ? s->luma16 : NULL, singleLoop ? s->u16 : NULL, singleLoop ? s->v16 : NULL},
            {singleLoop ? layer->chromaDcCb : NULL, singleLoop ? layer->chromaDcCr : NULL},
            singleLoop ? layer->quadrantsRebuilt : NULL,
            {scaled ? layer->scaling4x4[3] : NULL, scaled ? layer->scaling4x4[4] : NULL,
             scaled ? layer->scaling4x4[5] : NULL, scaled ? layer->scaling8x8[1] : NULL}};
}

/* Adds the reference layer's residual, upsampled, to the macroblock's own (which is zero where it has
   no coefficients). In a multi-loop AU the reference layer left its residual samples, inherited
   residual included; in a single-loop AU they are rebuilt here from its levels, and from those of its
   own reference layer at 2:1. */
bool AddUpsampledResidual_(const ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, bool singleLoop)
{
    const ZelH264SLyrData* base = layer->lower;
    const ZelPaddedImage* store = base != NULL ? UpsampledResidualStore_(base) : NULL;
    if (store == NULL || layer->spatialRatio == ZEL_SVC_RATIO_SAME || base->residual == NULL ||
        (layer->spatialRatio == ZEL_SVC_RATIO_3TO2 && !ScalingSet_(layer->geometry)))
        return false;
    const ZelH264InterLayerGeometry& g = layer->geometry;
    ZelSvcResidualLayer ref = ZelFillInterLayerMbInfo_(base, store, singleLoop);
    ZelSvcResidualLayer lower;
    ZelSvcInterLayerCtx il;
    memset(&il, 0, sizeof(il));
    const ZelH264SLyrData* below = base->lower;
    const ZelPaddedImage* belowStore = below != NULL ? UpsampledResidualStore_(below) : NULL;
    if (singleLoop && belowStore != NULL && below->residual != NULL &&
        base->spatialRatio == ZEL_SVC_RATIO_2TO1)
    {
        lower = ZelFillInterLayerMbInfo_(below, belowStore, true);
        il.lower = &lower;
    }
    il.geometry = &g;
    il.scaling[0] = g.scaling[0];
    il.scaling[1] = g.scaling[1];
    il.region = {g.cropLeft, g.cropTop, g.cropRight, g.cropBottom};
    il.ref = &ref;
    il.mbX = ctx->mbX;
    il.mbY = ctx->mbY;
    ZelSvcWorkArea work;
    ZelSvcResidualPredictMb_(&il, &work, ctx, singleLoop ? ZEL_TRUE : ZEL_FALSE,
                             singleLoop ? ZEL_FALSE : ZEL_TRUE, layer->spatialRatio);
    ZelAdd16x16Int16_(ctx->residualLuma, 16, work.residualLuma, 16, ctx->residualLuma, 16);
    for (uint32_t c = 0; c < 2; ++c)
        ZelAdd8x8Int16_(ctx->residualChroma[c], 8, work.residualChroma[c], 8, ctx->residualChroma[c], 8);
    return true;
}

/* Where a layer leaves the scaled coefficients of its macroblocks for a layer above of the same
   size, or NULL when nothing above accumulates them. Chroma DC values wait, before their 2x2
   transform, in the layer's four 32-bit values per component. */
ZelPaddedImage* SameSizeStore_(const ZelH264SLyrData* layer)
{
    const ZelH264SLyrData* upper = layer->upper;
    if (upper == NULL || upper->spatialRatio != ZEL_SVC_RATIO_SAME ||
        upper->syntax.nal.no_inter_layer_pred_flag || upper->syntax.tcoeff_level_prediction_flag ||
        layer->chromaDcCb == NULL || layer->chromaDcCr == NULL)
        return NULL;
    return layer->residualChroma;
}

/* The co-located macroblock of an equal-size reference layer: columns left of the reference region
   take its first, those beyond it its last. */
ZelH264MbData* SameSizeRefMb_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx)
{
    const ZelH264SLyrData* base = layer->lower;
    if (base == NULL || layer->spatialRatio != ZEL_SVC_RATIO_SAME ||
        layer->syntax.nal.no_inter_layer_pred_flag)
        return NULL;
    const ZelH264InterLayerGeometry& g = layer->geometry;
    const int32_t w = int32_t(layer->widthInMbs) - g.cropLeft - g.cropRight;
    const int32_t h = int32_t(layer->heightInMbs) - g.cropTop - g.cropBottom;
    if (w <= 0 || h <= 0)
        return NULL;
    auto at = [](int32_t v, int32_t low, int32_t n) {
        return v < low ? 0 : v - low < n - 1 ? v - low : n - 1;
    };
    const uint32_t x = uint32_t(at(int32_t(ctx->mbX), g.cropLeft, w));
    const uint32_t y = uint32_t(at(int32_t(ctx->mbY), g.cropTop, h));
    if (x >= base->widthInMbs || y >= base->heightInMbs)
        return NULL;
    return &base->mbs[y * base->widthInMbs + x];
}

bool Inter_(const ZelH264MbData* mb)
{
    return mb->typeCode > ZEL_H264_MB_MAX_INTRA;
}

/* Scaled coefficients of one macroblock at raster positions; chroma DC apart, before its 2x2
   transform, with the flat weight 16 where no matrix applies. */
struct Coefficients_
{
    alignas(16) int16_t luma[256];
    alignas(16) int16_t chroma[2][64];
    int32_t dc[2][4];
};

void Dequantise_(const ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, const Levels_& s, bool scaled,
                 Coefficients_* t)
{
    memset(t, 0, sizeof(*t));
    const uint32_t cbp = mb->effectiveCbp;
    const bool intra = mb->typeCode <= ZEL_H264_MB_MAX_INTRA;
    const uint32_t qp = mb->qp[0];
    for (uint32_t b8 = 0; b8 < 4; ++b8)
    {
        if (!(cbp & (1u << b8)))
            continue;
        const uint32_t x = 8 * (b8 & 1), y = 8 * (b8 >> 1);
        const int16_t* src = s.luma + int32_t(y) * s.lumaStride + int32_t(x);
        int16_t* dst = t->luma + y * 16 + x;
        if (mb->transform_size_8x8_flag)
        {
            if (scaled)
                ZelDequantS8x8_(src, s.lumaStride, dst, 16, ctx->scaling[intra ? 6 : 7], qp);
            else
                ZelDequant8x8_(src, s.lumaStride, dst, 16, qp);
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            const int32_t o = int32_t(4 * (b >> 1)) * s.lumaStride + int32_t(4 * (b & 1));
            int16_t* d = dst + 4 * (b >> 1) * 16 + 4 * (b & 1);
            if (scaled)
                ZelDequantS4x4_(src + o, s.lumaStride, d, 16, ctx->scaling[intra ? 0 : 3], qp);
            else
                ZelDequant4x4_(src + o, s.lumaStride, d, 16, qp);
        }
    }
    if ((cbp & 0x30) == 0)
        return;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t qpc = mb->qp[1 + c];
        const int32_t* w = scaled ? ctx->scaling[(intra ? 1 : 4) + c] : NULL;
        ZelDequantChromaDcScaled_(ctx->chromaDc[c], t->dc[c], w != NULL ? w[0] : 16, qpc);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t x = 4 * (k & 1), y = 4 * (k >> 1);
            const int16_t* src = s.chroma[c] + int32_t(y) * s.chromaStride + int32_t(x);
            int16_t* dst = t->chroma[c] + y * 8 + x;
            if (w != NULL)
                ZelDequantS4x4_(src, s.chromaStride, dst, 8, w, qpc);
            else
                ZelDequant4x4_(src, s.chromaStride, dst, 8, qpc);
            dst[0] = 0;
        }
    }
}

/* T += E: what the reference macroblock accumulated, kept by its layer. */
void AccumulateReference_(const ZelH264SLyrData* base, const ZelH264MbData* refMb, Coefficients_* t)
{
    const ZelPaddedImage* e = base->residualChroma;
    const uint32_t a = uint32_t(refMb - base->mbs);
    ZelAdd16x16Int16_(t->luma, 16, e->luma16 + refMb->lumaOffset, e->lumaStride, t->luma, 16);
    ZelAdd8x8Int16_(t->chroma[0], 8, e->u16 + refMb->chromaOffset, e->chromaStride, t->chroma[0], 8);
    ZelAdd8x8Int16_(t->chroma[1], 8, e->v16 + refMb->chromaOffset, e->chromaStride, t->chroma[1], 8);
    for (uint32_t k = 0; k < 4; ++k)
    {
        t->dc[0][k] += base->chromaDcCb[4 * a + k];
        t->dc[1][k] += base->chromaDcCr[4 * a + k];
    }
}

void KeepCoefficients_(ZelH264SLyrData* layer, const ZelPaddedImage* store, uint32_t mbAddr,
                       const ZelH264MbData* mb, const Coefficients_& t)
{
    ZelCopy16x16Int16_(t.luma, 16, store->luma16 + mb->lumaOffset, store->lumaStride);
    ZelCopy8x8Int16_(t.chroma[0], 8, store->u16 + mb->chromaOffset, store->chromaStride);
    ZelCopy8x8Int16_(t.chroma[1], 8, store->v16 + mb->chromaOffset, store->chromaStride);
    memcpy(layer->chromaDcCb + 4 * mbAddr, t.dc[0], sizeof(t.dc[0]));
    memcpy(layer->chromaDcCr + 4 * mbAddr, t.dc[1], sizeof(t.dc[1]));
}

/* T -> R: a single inverse transform of everything accumulated. */
void InverseTransform_(ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, Coefficients_* t)
{
    if (mb->transform_size_8x8_flag)
        for (uint32_t b8 = 0; b8 < 4; ++b8)
        {
            const uint32_t o = 8 * (b8 >> 1) * 16 + 8 * (b8 & 1);
            ZelInvTrans8x8_(t->luma + o, 16, ctx->residualLuma + o, 16);
        }
    else
        for (uint32_t b = 0; b < 16; ++b)
        {
            const uint32_t o = BlockY_(b) * 16 + BlockX_(b);
            ZelInvTrans4x4_(t->luma + o, 16, ctx->residualLuma + o, 16);
        }
    for (uint32_t c = 0; c < 2; ++c)
    {
        int16_t dc[4];
        ZelInvHadamardChromaDcScaled_(t->dc[c], dc);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t o = 4 * (k >> 1) * 8 + 4 * (k & 1);
            t->chroma[c][o] = dc[k];
            ZelInvTrans4x4_(t->chroma[c] + o, 8, ctx->residualChroma[c] + o, 8);
        }
    }
}

/* A single-loop AU rebuilds this layer's residual for a larger layer above from its levels alone,
   which would lose what the macroblock accumulated from the equal-size layer below: the whole residual
   is left in the store instead, and its quadrants count as rebuilt. */
void KeepAccumulatedResidual_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb,
                              uint32_t mbAddr, const ZelPaddedImage* store, Coefficients_* t)
{
    InverseTransform_(ctx, mb, t);
    ZelCopy16x16Int16_(ctx->residualLuma, 16, store->luma16 + mb->lumaOffset, store->lumaStride);
    ZelCopy8x8Int16_(ctx->residualChroma[0], 8, store->u16 + mb->chromaOffset, store->chromaStride);
    ZelCopy8x8Int16_(ctx->residualChroma[1], 8, store->v16 + mb->chromaOffset, store->chromaStride);
    if (layer->quadrantsRebuilt != NULL)
        memset(layer->quadrantsRebuilt + 4 * size_t(mbAddr), 2, 4);
}

/* Equal-size reference: a macroblock without levels of its own that builds on the reference takes
   its QPs, and, where it inherits the reference's coefficients, its transform size. */
void InheritFromReference_(const ZelH264SLyrData* layer, ZelH264MbData* mb, const ZelH264MbData* refMb)
{
    const bool inter = Inter_(mb);
    if (mb->coded_block_pattern == 0 && (inter ? mb->residual_prediction_flag : mb->base_mode_flag))
        memcpy(mb->qp, refMb->qp, 3);
    const uint32_t rt = refMb->typeCode;
    const bool noLuma = (mb->coded_block_pattern & 15) == 0;
    bool infer = false;
    if (mb->base_mode_flag)
        infer = layer->syntax.tcoeff_level_prediction_flag
                    ? rt < ZEL_H264_MB_I_BL
                    : noLuma && (rt == ZEL_H264_MB_I_BL || rt == ZEL_H264_MB_I_NXN_4X4 ||
                                 rt == ZEL_H264_MB_I_NXN_8X8 ||
                                 (rt == ZEL_H264_MB_I_PCM && mb->coded_block_pattern == 0));
    if (mb->residual_prediction_flag && inter && Inter_(refMb) && noLuma)
        infer = true;
    /* An inferred I_NxN takes the reference's size too: its prediction is that of the reference. */
    if (infer && (IntraType_(mb) == ZEL_H264_MB_I_NXN_4X4 || IntraType_(mb) == ZEL_H264_MB_I_NXN_8X8 ||
                  mb->typeCode == ZEL_H264_MB_I_BL || inter))
        mb->transform_size_8x8_flag = refMb->transform_size_8x8_flag ? 2 : 0;
}

/* Level prediction: the reference levels, scaled to this macroblock's QPs, join its own, and so do
   the reference's coded blocks. */
void PredictLevels_(const ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelH264MbData* mb,
                    const ZelH264MbData* refMb, const Levels_& s)
{
    const ZelPaddedImage* d = layer->lower->residual;
    ZelSvcRefineCoefficients_(ctx, s.luma, s.lumaStride, s.chroma[0], s.chroma[1], s.chromaStride,
                              d->luma16 + refMb->lumaOffset, d->lumaStride, d->u16 + refMb->chromaOffset,
                              d->v16 + refMb->chromaOffset, d->chromaStride, mb->qp[0], mb->qp[1], mb->qp[2],
                              refMb->qp[0], refMb->qp[1], refMb->qp[2],
                              IntraType_(mb) == ZEL_H264_MB_I_16X16 ? ZEL_TRUE : ZEL_FALSE);
    ctx->cbpLuma = uint8_t((ctx->cbpLuma | refMb->effectiveCbp) & 15);
    const uint8_t refChroma = uint8_t((refMb->effectiveCbp >> 4) & 3);
    if (refChroma > ctx->cbpChroma)
        ctx->cbpChroma = refChroma;
    const uint8_t chroma = uint8_t((mb->coded_block_pattern >> 4) & 3);
    mb->effectiveCbp = uint8_t(((chroma > ctx->cbpChroma ? chroma : ctx->cbpChroma) << 4) |
                               ((mb->coded_block_pattern | ctx->cbpLuma) & 15));
}

/* For an upper layer that predicts levels: the DC levels join the other levels at their blocks'
   first positions. */
void HandOverDcLevels_(const ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb, const Levels_& s)
{
    if (IntraType_(mb) == ZEL_H264_MB_I_16X16)
        for (uint32_t b = 0; b < 16; ++b)
        {
            const uint32_t x = BlockX_(b), y = BlockY_(b);
            int16_t& first = s.luma[int32_t(y) * s.lumaStride + int32_t(x)];
            first = int16_t(first + ctx->lumaDc[(y / 4) * 4 + x / 4]);
        }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
            s.chroma[c][int32_t(4 * (k >> 1)) * s.chromaStride + int32_t(4 * (k & 1))] = ctx->chromaDc[c][k];
}

/* A macroblock of a single-layer picture: its own levels, its prediction and their sum. The residual
   buffers are clear where no block was coded, so each coded 8x8 quadrant is added alone. */
__attribute__((noinline)) uint32_t ReconstructSingleLayerMb_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx,
                                                             ZelH264MbData* mb, uint32_t mbAddr, uint8_t* y,
                                                             uint8_t* cb, uint8_t* cr, int32_t ls, int32_t cs)
{
    const bool scaled = Scaled_(layer);
    const Levels_ s = {ctx->luma, 16, {ctx->chroma[0], ctx->chroma[1]}, 8};
    if (mb->typeCode == ZEL_H264_MB_I_16X16)
        mb->effectiveCbp = uint8_t((mb->coded_block_pattern & 0x30) | (ctx->cbpLuma & 15));
    LumaResidual_(ctx, mb, s, scaled, false);
    ChromaResidual_(ctx, mb, s, scaled, false);
    if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
    {
        const uint32_t flags = IntraFlags_(layer, mb, mbAddr);
        uint32_t result = PredictLumaIntra_(layer, ctx, mb, flags, y, ls);
        if (result == ZEL_H264_OK)
            result = PredictChromaIntra_(ctx, mb, flags, cb, cr, cs);
        memset(mb->ref_idx_l0, 128, sizeof(mb->ref_idx_l0));
        return result;
    }
    const uint32_t result = ZelH264PredictInterMb_(layer, ctx, mb, y, ls, cb, cr, cs);
    if (result != ZEL_H264_OK)
        return result;
    const uint32_t cbp = mb->effectiveCbp;
    if ((cbp & 15) == 15)
        ZelAdd16x16_(y, ls, ctx->residualLuma, 16, y, ls);
    else
        for (uint32_t q = 0; q < 4; ++q)
            if (cbp & (1u << q))
            {
                uint8_t* at = y + int32_t(8 * (q >> 1)) * ls + 8 * (q & 1);
                ZelAdd8x8_(at, ls, ctx->residualLuma + 8 * 16 * (q >> 1) + 8 * (q & 1), 16, at, ls);
            }
    if (cbp & 0x30)
    {
        ZelAdd8x8_(cb, cs, ctx->residualChroma[0], 8, cb, cs);
        ZelAdd8x8_(cr, cs, ctx->residualChroma[1], 8, cr, cs);
    }
    return ZEL_H264_OK;
}

/* The general case: layers below and above, their residual stores, references and levels. */
__attribute__((noinline)) uint32_t ReconstructLayeredMb_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx,
                                                         ZelH264MbData* mb, uint32_t mbAddr,
                                                         ZelBool singleLoop, uint8_t* y, uint8_t* cb,
                                                         uint8_t* cr, int32_t ls, int32_t cs)
{
    uint32_t result = ZEL_H264_OK;
    const bool skipped = mb->typeCode == ZEL_H264_MB_P_SKIP || mb->typeCode == ZEL_H264_MB_B_SKIP;
    const bool scaled = Scaled_(layer);
    ZelPaddedImage* store = UpsampledResidualStore_(layer);
    ZelPaddedImage* same = SameSizeStore_(layer);
    for (ZelPaddedImage* kept : {store, same})
        if (kept != NULL)
            ZelMemSetResYCbCr_(kept->luma16 + mb->lumaOffset, kept->u16 + mb->chromaOffset,
                               kept->v16 + mb->chromaOffset, kept->lumaStride, kept->chromaStride);
    if (same != NULL)
    {
        memset(layer->chromaDcCb + 4 * mbAddr, 0, 4 * sizeof(int32_t));
        memset(layer->chromaDcCr + 4 * mbAddr, 0, 4 * sizeof(int32_t));
    }
    const ZelH264MbData* refMb = SameSizeRefMb_(layer, ctx);
    const ZelH264SLyrData* base = layer->lower;
    /* Residual prediction at equal size: the reference's scaled coefficients join this macroblock's. */
    const bool accumulate = refMb != NULL && !layer->syntax.tcoeff_level_prediction_flag &&
                            SameSizeStore_(base) != NULL &&
                            ((Inter_(mb) && mb->residual_prediction_flag) ||
                             (mb->typeCode == ZEL_H264_MB_I_BL && refMb->typeCode == ZEL_H264_MB_I_BL));
    if (refMb != NULL)
        InheritFromReference_(layer, mb, refMb);
    if (!skipped)
    {
        const Levels_ s = LevelsOf_(layer, ctx, mb);
        if (mb->typeCode == ZEL_H264_MB_I_16X16)
            mb->effectiveCbp = uint8_t((mb->coded_block_pattern & 0x30) | (ctx->cbpLuma & 15));
        const bool levelPredicted = refMb != NULL && layer->syntax.tcoeff_level_prediction_flag &&
                                    base->residual != NULL &&
                                    ((Inter_(mb) && Inter_(refMb) && mb->residual_prediction_flag) ||
                                     (!Inter_(mb) && mb->base_mode_flag));
        if (levelPredicted)
            PredictLevels_(layer, ctx, mb, refMb, s);
        if ((mb->typeCode == ZEL_H264_MB_I_BL || Inter_(mb)) && (accumulate || same != NULL))
        {
            Coefficients_ t;
            Dequantise_(ctx, mb, s, scaled, &t);
            if (accumulate)
                AccumulateReference_(base, refMb, &t);
            if (same != NULL)
                KeepCoefficients_(layer, same, mbAddr, mb, t);
            if (!(singleLoop && Inter_(mb) && layer->upper != NULL))
                InverseTransform_(ctx, mb, &t);
            else if (accumulate && store != NULL)
                KeepAccumulatedResidual_(layer, ctx, mb, mbAddr, store, &t);
        }
        else
        {
            LumaResidual_(ctx, mb, s, scaled, levelPredicted);
            ChromaResidual_(ctx, mb, s, scaled, levelPredicted);
        }
        if (layer->upper != NULL && layer->upper->syntax.tcoeff_level_prediction_flag &&
            layer->upper->spatialRatio == ZEL_SVC_RATIO_SAME && layer->residual != NULL)
            HandOverDcLevels_(ctx, mb, s);
    }

    if (mb->typeCode == ZEL_H264_MB_I_BL)
    {
        result = PredictInterLayerIntra_(layer, ctx, y, cb, cr, ls, cs, singleLoop);
        memset(mb->ref_idx_l0, 128, sizeof(mb->ref_idx_l0));
    }
    else if (IntraType_(mb) == ZEL_H264_MB_I_PCM && InferredIntra_(mb) && refMb != NULL &&
             base->currentPicture != NULL)
    {
        /* Over PCM samples the samples themselves are the prediction. */
        const ZelPaddedImage* from = base->currentPicture;
        ZelAdd16x16_(from->luma + refMb->lumaOffset, from->lumaStride, ctx->residualLuma, 16, y, ls);
        ZelAdd8x8_(from->u + refMb->chromaOffset, from->chromaStride, ctx->residualChroma[0], 8, cb, cs);
        ZelAdd8x8_(from->v + refMb->chromaOffset, from->chromaStride, ctx->residualChroma[1], 8, cr, cs);
        memset(mb->ref_idx_l0, 128, sizeof(mb->ref_idx_l0));
    }
    else if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
    {
        const uint32_t flags = IntraFlags_(layer, mb, mbAddr);
        result = PredictLumaIntra_(layer, ctx, mb, flags, y, ls);
        if (result == ZEL_H264_OK)
            result = PredictChromaIntra_(ctx, mb, flags, cb, cr, cs);
        memset(mb->ref_idx_l0, 128, sizeof(mb->ref_idx_l0));
    }
    else if (!singleLoop || layer->upper == NULL)
    {
        result = ZelH264PredictInterMb_(layer, ctx, mb, y, ls, cb, cr, cs);
        if (result == ZEL_H264_OK && !skipped)
        {
            const bool predicted =
                accumulate || (mb->residual_prediction_flag && AddUpsampledResidual_(layer, ctx, singleLoop));
            if ((mb->effectiveCbp & 15) || predicted)
                ZelAdd16x16_(y, ls, ctx->residualLuma, 16, y, ls);
            if ((mb->effectiveCbp & 0x30) || predicted)
            {
                ZelAdd8x8_(cb, cs, ctx->residualChroma[0], 8, cb, cs);
                ZelAdd8x8_(cr, cs, ctx->residualChroma[1], 8, cr, cs);
            }
            if (store != NULL)
            {
                ZelCopy16x16Int16_(ctx->residualLuma, 16, store->luma16 + mb->lumaOffset, store->lumaStride);
                ZelCopy8x8Int16_(ctx->residualChroma[0], 8, store->u16 + mb->chromaOffset,
                                 store->chromaStride);
                ZelCopy8x8Int16_(ctx->residualChroma[1], 8, store->v16 + mb->chromaOffset,
                                 store->chromaStride);
            }
            /* Above the base layer, deblocking looks at the residual samples, not the levels: a block
               whose levels transform to nothing has no edge of strength 2. */
            if (layer->lower != NULL)
            {
                if ((mb->effectiveCbp & 15) || predicted)
                    ZelCheckZeroBlksInAnMbInt16_(
                        ctx->residualLuma, 16, mb->nonZero,
                        mb->transform_size_8x8_flag && ctx->codecVersion > 2 ? ZEL_TRUE : ZEL_FALSE);
                else
                    memset(mb->nonZero, 0, sizeof(mb->nonZero));
            }
        }
    }
    else if (store != NULL && layer->chromaDcCb != NULL && layer->chromaDcCr != NULL)
    {
        /* Not reconstructed in a single-loop AU: the levels wait in the residual picture, and the
           chroma DC, already transformed, waits here, for the layer above to rebuild them. */
        const bool chroma = !skipped && (mb->effectiveCbp & 0x30) != 0;
        for (uint32_t k = 0; k < 4; ++k)
        {
            layer->chromaDcCb[4 * mbAddr + k] = chroma ? ctx->chromaDcInv[0][k] : 0;
            layer->chromaDcCr[4 * mbAddr + k] = chroma ? ctx->chromaDcInv[1][k] : 0;
        }
    }
    return result;
}

} // namespace

uint8_t ZelH264ChromaQp(int32_t qpY, int32_t offset)
{
    int32_t q = qpY + offset;
    q = q < 0 ? 0 : q > 51 ? 51 : q;
    return kChromaQp_[q];
}

void ZelDequantChromaDcFlat_(const int16_t levels[4], int16_t out[4], uint32_t qP)
{
    const int32_t scale = kNormAdjustDc_[qP % 6] << (qP / 6);
    for (int k = 0; k < 4; ++k)
        out[k] = int16_t(levels[k] * scale);
}

void ZelDequantChromaDcScaled_(const int16_t levels[4], int32_t out[4], int32_t weight, uint32_t qP)
{
    for (int k = 0; k < 4; ++k)
        out[k] = int32_t((int64_t(levels[k]) * kNormAdjustDc_[qP % 6] * weight) << (qP / 6));
}

void ZelInvHadamardChromaDcFlat_(const int16_t in[4], int16_t out[4])
{
    const int32_t c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
    out[0] = int16_t((c0 + c1 + c2 + c3) >> 1);
    out[1] = int16_t((c0 - c1 + c2 - c3) >> 1);
    out[2] = int16_t((c0 + c1 - c2 - c3) >> 1);
    out[3] = int16_t((c0 - c1 - c2 + c3) >> 1);
}

void ZelInvHadamardChromaDcScaled_(const int32_t in[4], int16_t out[4])
{
    const int64_t c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
    out[0] = int16_t((c0 + c1 + c2 + c3) >> 5);
    out[1] = int16_t((c0 - c1 + c2 - c3) >> 5);
    out[2] = int16_t((c0 + c1 - c2 - c3) >> 5);
    out[3] = int16_t((c0 - c1 - c2 + c3) >> 5);
}

uint32_t ZelReconstructMb(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr,
                          ZelBool singleLoop)
{
    ZelH264MbData* mb = &layer->mbs[mbAddr];
    ZelPaddedImage* picture = layer->currentPicture;
    const ZelH264Pps* pps = layer->syntax.activePps;
    const int32_t cbOffset = pps != NULL ? pps->chroma_qp_index_offset : 0;
    const int32_t crOffset = pps != NULL ? pps->second_chroma_qp_index_offset : 0;
    uint8_t* y = picture->luma + mb->lumaOffset;
    uint8_t* cb = picture->u + mb->chromaOffset;
    uint8_t* cr = picture->v + mb->chromaOffset;
    const int32_t ls = picture->lumaStride, cs = picture->chromaStride;
    uint32_t result = ZEL_H264_OK;
    /* A picture from the pool has been out of the caches since it was last shown: the lines the
       macroblocks further on will write are asked for now. */
    ZelH264PrefetchMbsAhead_<1>(ctx->mbX, y, ls, cb, cr, cs);

    if (mb->typeCode == ZEL_H264_MB_I_PCM)
    {
        mb->qp[0] = 0;
        mb->qp[1] = ZelH264ChromaQp(0, cbOffset);
        mb->qp[2] = ZelH264ChromaQp(0, crOffset);
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 16; ++c)
                y[r * ls + c] = uint8_t(ctx->luma[r * 16 + c]);
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t c = 0; c < 8; ++c)
            {
                cb[r * cs + c] = uint8_t(ctx->chroma[0][r * 8 + c]);
                cr[r * cs + c] = uint8_t(ctx->chroma[1][r * 8 + c]);
            }
        memset(mb->ref_idx_l0, 128, sizeof(mb->ref_idx_l0));
        memcpy(mb->deblockQp, mb->qp, 3);
        return ZEL_H264_OK;
    }

    mb->qp[0] = ctx->qp;
    mb->qp[1] = ZelH264ChromaQp(ctx->qp, cbOffset);
    mb->qp[2] = ZelH264ChromaQp(ctx->qp, crOffset);
    mb->effectiveCbp = mb->coded_block_pattern;
    /* Every macroblock of a single-layer stream: none of the residual stores, references and levels of
       the layers below and above. */
    const bool skipped = mb->typeCode == ZEL_H264_MB_P_SKIP || mb->typeCode == ZEL_H264_MB_B_SKIP;
    if (layer->lower == NULL && layer->upper == NULL && skipped)
        result = ZelH264PredictInterMb_(layer, ctx, mb, y, ls, cb, cr, cs);
    else if (layer->lower == NULL && layer->upper == NULL && mb->typeCode != ZEL_H264_MB_I_BL)
        result = ReconstructSingleLayerMb_(layer, ctx, mb, mbAddr, y, cb, cr, ls, cs);
    else
        result = ReconstructLayeredMb_(layer, ctx, mb, mbAddr, singleLoop, y, cb, cr, ls, cs);
    memcpy(mb->deblockQp, mb->qp, 3);
    return result;
}
