#include "codecs/H264/ZelH264LayerCompletion.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Deblock.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264MbCopy.h"
#include "codecs/H264/ZelH264MbData.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{

void SwitchSet_(ZelH264Decoder* d)
{
    d->currentSet ^= 1u;
}

ZelBool SpatialChange_(const ZelH264SLyrData* layer)
{
    return layer->lower != NULL && layer->spatialRatio != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void SecondStage_(ZelH264SLyrData* layer)
{
    if (layer->mbs[0].disable_deblocking_filter_idc == 3 && !layer->secondStageDeblocked)
    {
        ZelDeblockSliceBoundaries_(layer->currentPicture, layer->mbs, layer->availCurrent, layer->widthInMbs,
                                   layer->totalMbs, SpatialChange_(layer));
        layer->secondStageDeblocked = 1;
    }
}

/* The macroblock rows padded while the picture was decoded: those above the last row deblocked then. */
uint32_t PaddedInLoop_(const ZelH264SLyrData* layer)
{
    const uint32_t rows = layer->widthInMbs != 0 ? layer->mbsDeblockedInLoop / layer->widthInMbs : 0;
    return rows > 1 ? rows - 1 : 0;
}

void DeblockWhole_(ZelH264SLyrData* layer)
{
    /* The rows deblocked while the picture was decoded are passed over without reading their records. */
    const uint32_t first = layer->mbsDeblockedInLoop < layer->totalMbs ? layer->mbsDeblockedInLoop : 0;
    ZelDeblockMbRange_(layer->currentPicture, layer->mbs, layer->availCurrent, layer->widthInMbs, first,
                       layer->totalMbs - 1, SpatialChange_(layer));
}

/* Inherited motion names B's references by index; L can only follow it when the picture B predicts from
   first has a counterpart in L's own frame list. */
bool HasCounterpart_(const ZelH264Dpb* own, const ZelPaddedImage* reference)
{
    if (reference->longTerm)
    {
        for (uint32_t k = 0; k < own->longTermCount; ++k)
            if (own->longTerm[k]->longTermFrameIdx == reference->longTermFrameIdx)
                return true;
        return false;
    }
    for (uint32_t k = 0; k < own->shortTermCount; ++k)
        if (own->shortTerm[k]->frameNum == reference->frameNum && !own->shortTerm[k]->nonExisting)
            return true;
    return false;
}

/* A layer of another size resamples its layer below with the phases its slice headers gave. */
bool ResamplingValid_(const ZelH264SLyrData* layer)
{
    return layer->spatialRatio == ZEL_SVC_RATIO_SAME || layer->geometry.phaseCount[0] != 0;
}

void ClearPocState_(ZelH264SLyrData* layer)
{
    for (ZelH264SLyrData* l : {layer, layer->sibling})
        if (l != NULL)
        {
            l->prevPocMsb = l->prevPocLsb = 0;
            l->frameNumOffset = 0;
        }
}

/* What the concealed picture of layer predicts from in base. Without inter-layer deblocking that is
   base's picture as it stands; otherwise its intra macroblocks, deblocked for the layer above once, and
   only when base was decoded rather than concealed itself. */
void PrepareConcealmentSource_(ZelH264Decoder* decoder, ZelH264SLyrData* base, const ZelH264SLyrData* layer,
                               uint8_t tl0)
{
    ZelSettleMbRecordsDown_(base);
    const ZelBool deferred =
        base->upper != NULL
            ? ZelIsBaseDeblockingDeferred_(
                  base, ZelIsSingleLoopConstrained_(base, base->upper, decoder->decLoopMode, tl0))
            : ZEL_FALSE;
    const ZelH264LayerFields& s = layer->syntax;
    if (s.disable_inter_layer_deblocking_filter_idc == 1 || base->intraSamples == NULL)
    {
        base->interLayerIntraSource = base->currentPicture;
        /* A deferred deblocking that is not run here is run nowhere. */
        if (deferred)
        {
            DeblockWhole_(base);
            SecondStage_(base);
        }
        return;
    }
    base->interLayerIntraSource = base->intraSamples;
    if (!base->intraCopied)
    {
        ZelMbCopyIntraMbs_(base->currentPicture, base->intraSamples, base->mbs, base->totalMbs);
        ZelH264SLyrDataIntraSamplesChanged_(base);
    }
    if (deferred)
    {
        DeblockWhole_(base);
        SecondStage_(base);
    }
    if (base->concealed)
        return;
    base->intraCopied = 1;
    if (!base->interLayerDeblocked)
    {
        ZelDeblockIntraMbRange_(base->intraSamples, base->mbs, base->availCurrent, base->widthInMbs, 0,
                                base->totalMbs - 1, SpatialChange_(base),
                                s.disable_inter_layer_deblocking_filter_idc,
                                int8_t(2 * s.inter_layer_slice_alpha_c0_offset_div2),
                                int8_t(2 * s.inter_layer_slice_beta_offset_div2));
        base->interLayerDeblocked = 1;
    }
}

} // namespace

ZelBool ZelIsSingleLoopConstrained_(const ZelH264SLyrData* lower, const ZelH264SLyrData* upper, uint32_t loopMode,
                                    uint8_t tl0)
{
    const bool singleLoop = loopMode == 0 || (loopMode == 1 && !tl0);
    const ZelH264Pps* pps = (lower != NULL ? lower : upper)->syntax.activePps;
    return singleLoop && pps != NULL && pps->constrained_intra_pred_flag &&
                   !upper->syntax.baseMarking.store_ref_base_pic_flag
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelIsBaseDeblockingDeferred_(const ZelH264SLyrData* layer, ZelBool singleLoopConstrained)
{
    const ZelH264Pps* pps = layer->syntax.activePps;
    return layer->upper != NULL && !singleLoopConstrained && pps != NULL && !pps->constrained_intra_pred_flag &&
                   layer->upper->intraSlice && !layer->intraSlice
               ? ZEL_TRUE
               : ZEL_FALSE;
}

void ZelDeblockLayerPicture_(ZelH264SLyrData* layer, ZelH264Decoder* decoder, uint8_t tl0, ZelBool skip)
{
    if (layer->currentPicture == NULL || layer->totalMbs == 0)
        return;
    if (layer->upper != NULL &&
        ZelIsBaseDeblockingDeferred_(
            layer, ZelIsSingleLoopConstrained_(layer, layer->upper, decoder->decLoopMode, tl0)))
        return;
    DeblockWhole_(layer);
    if (!skip)
        SecondStage_(layer);
}

uint32_t ZelFinishLayerPicture_(ZelH264SLyrData* layer, ZelH264Decoder* decoder, ZelBool multi, ZelBool delayed,
                                ZelBool last, uint8_t tl0)
{
    ZelSettleMbRecordsDown_(layer);
    ZelH264SLyrData* l = layer;
    while (l != NULL)
    {
        ZelPaddedImage* picture = l->currentPicture;
        if (picture == NULL)
            return ZEL_H264_OK;
        if (l->upper == NULL || multi)
        {
            if (delayed && l->upper != NULL && !l->intraCopied && l->interLayerIntraSource != NULL)
            {
                ZelMbCopyIntraMbs_(picture, l->interLayerIntraSource, l->mbs, l->totalMbs);
                ZelH264SLyrDataIntraSamplesChanged_(l);
                l->intraCopied = 1;
            }
            if (l->upper == NULL || l->mbsDecoded == 0 || l->mbsDecoded == l->totalMbs)
            {
                if (l->lower != NULL && l->spatialRatio == 0 && l->syntax.tcoeff_level_prediction_flag)
                    for (uint32_t a = 1; a < l->totalMbs; ++a)
                    {
                        ZelH264MbData* mb = &l->mbs[a];
                        if ((mb->typeCode & 3) != 2 && mb->coded_block_pattern == 0)
                            memcpy(mb->deblockQp, mb[-1].deblockQp, 3);
                    }
                ZelDeblockLayerPicture_(l, decoder, tl0, last);
            }
            ZelPaddedImagePadBordersBelow(picture, PaddedInLoop_(l));
        }
        ZelH264SLyrData* e = l;
        while (e->syntax.nal.quality_id != 0 && e->lower != NULL)
            e = e->lower;
        const bool storeBase = l->syntax.baseMarking.store_ref_base_pic_flag != 0;
        if (storeBase && e->currentPicture != picture && e->currentPicture != NULL)
        {
            if (delayed && !e->intraCopied && e->interLayerIntraSource != NULL)
            {
                ZelMbCopyIntraMbs_(e->currentPicture, e->interLayerIntraSource, e->mbs, e->totalMbs);
                ZelH264SLyrDataIntraSamplesChanged_(e);
                e->intraCopied = 1;
            }
            if (e->mbsDecoded == 0 || e->mbsDecoded == e->totalMbs)
            {
                ZelDeblockLayerPicture_(e, decoder, tl0, last);
                ZelPaddedImagePadBorders(e->currentPicture);
            }
        }
        if (picture->isReference && !delayed && l->frameList != NULL)
        {
            ZelBool mmco5 = ZEL_FALSE;
            if (storeBase && e->currentPicture != NULL)
            {
                const uint32_t r = ZelH264DpbMarkDecoded(e->frameList, &e->syntax.marking, &e->syntax.baseMarking,
                                                         e->currentPicture, ZEL_TRUE, ZEL_TRUE, &mmco5);
                e->newPicture = 0;
                if (r != ZEL_H264_OK)
                    return r;
                if (mmco5)
                    ClearPocState_(l);
            }
            const uint32_t r = ZelH264DpbMarkDecoded(l->frameList, &l->syntax.marking, &l->syntax.baseMarking,
                                                     picture, ZEL_TRUE, ZEL_FALSE, &mmco5);
            l->newPicture = 0;
            if (r != ZEL_H264_OK)
                return r;
            if (mmco5)
                ClearPocState_(l);
        }
        if (!last)
            l->layerFinished = 1;
        ZelH264SLyrData* next = e->lower;
        if (next == NULL || next->layerFinished)
            return ZEL_H264_OK;
        l = next;
    }
    return ZEL_H264_OK;
}

ZelBool ZelPredictedFromLostPicture_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx, uint32_t first,
                                     uint32_t count)
{
    const uint32_t entries = ctx->numRefActive[0] < ZEL_H264_MAX_REF_FRAMES + 1 ? ctx->numRefActive[0]
                                                                             : ZEL_H264_MAX_REF_FRAMES + 1;
    uint32_t lost = 0;
    for (uint32_t i = 0; i < entries; ++i)
    {
        const ZelPaddedImage* ref = ctx->refList[0][i];
        if (ref != NULL && (ref->nonExisting || ref->lostReference))
            lost |= 1u << i;
    }
    /* Most slices have every reference: their macroblocks are not looked at. */
    if (lost == 0)
        return ZEL_FALSE;
    const uint32_t end = first + count < layer->totalMbs ? first + count : layer->totalMbs;
    for (uint32_t a = first; a < end; ++a)
    {
        const ZelH264MbData* mb = &layer->mbs[a];
        if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
            continue;
        for (uint32_t q = 0; q < 4; ++q)
            if (mb->ref_idx_l0[q] < entries && (lost >> mb->ref_idx_l0[q]) & 1u)
                return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

uint32_t ZelConcealSlice(ZelH264Decoder* decoder, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint8_t tl0)
{
    ZelH264SLyrData* base = layer->lower;
    if (layer->spatialRatio > 2)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    ZelSettleMbRecordsDown_(layer);
    if (base == NULL || base->currentPicture == NULL || layer->allocWidth == 0 ||
        uint64_t(layer->totalMbs) > 4ull * base->totalMbs)
        return 45;
    const ZelBool sc = decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !decoder->baseTl0Flag) ? ZEL_TRUE
                                                                                                          : ZEL_FALSE;
    ZelH264Dpb* list = layer->frameList;
    if (list == NULL)
        return ZEL_H264_ERR_MISSING_REFERENCE;
    const bool started = layer->mbsDecoded != 0 && layer->mbsDecoded != layer->totalMbs;
    const ZelH264Dpb* baseList = base->frameList;
    if (!started && !base->intraSlice && baseList != NULL && baseList->listSize[0] != 0 &&
        baseList->list[0][0] != NULL && !HasCounterpart_(list, baseList->list[0][0]))
    {
        return ZEL_H264_ERR_MISSING_REFERENCE;
    }
    if (layer->mbsDecoded == layer->totalMbs)
    {
        layer->frame_num = base->frame_num;
        layer->mbsDecoded = 0;
        layer->deblockInLoop = 0;
        layer->mbsInOrder = layer->mbsDeblockedInLoop = 0;
        layer->concealed = 0;
        layer->newPicture = 1;
        layer->layerFinished = layer->intraCopied = layer->interLayerDeblocked = layer->secondStageDeblocked = 0;
        layer->sliceCount = 0;
        layer->syntax.marking = base->syntax.marking;
        layer->syntax.baseMarking = base->syntax.baseMarking;
        layer->syntax.nal.nal_ref_idc = base->syntax.nal.nal_ref_idc;
        layer->syntax.nal.output_flag = base->syntax.nal.output_flag;
        if (!ResamplingValid_(layer) && layer->sibling != NULL)
            layer->geometry = layer->sibling->geometry;
        if (!ResamplingValid_(layer))
            return 45;
        const ZelH264InterLayerGeometry& g = layer->geometry;
        ZelPaddedImage* picture = NULL;
        const uint32_t countBefore = list->pictureCount;
        if (layer->syntax.nal.quality_id == 0)
            picture = ZelH264DpbGetFreePicture(list, layer->frame_num, layer->syntax.nal.nal_ref_idc > 0,
                                               layer->syntax.baseMarking.store_ref_base_pic_flag ? ZEL_TRUE : ZEL_FALSE,
                                               layer->syntax.nal.output_flag, NULL);
        else if (layer->syntax.nal.quality_id == 1 && layer->syntax.baseMarking.store_ref_base_pic_flag)
        {
            /* B's picture is the base representation later pictures predict from: never conceal into it. */
            picture = ZelH264DpbGetFreePicture(list, layer->frame_num, layer->syntax.nal.nal_ref_idc > 0, ZEL_FALSE,
                                               layer->syntax.nal.output_flag, base->currentPicture);
            if (picture != NULL)
                picture->ownBase = base->currentPicture;
        }
        else
            picture = base->currentPicture;
        if (list->pictureCount != countBefore)
            LOG_(ZEL_LOGLEVEL_DEBUG, "Image buffer size changed from %u to %u", countBefore, list->pictureCount);
        if (picture == NULL)
            return ZEL_H264_ERR_MISSING_REFERENCE;
        if (!ZelH264SLyrDataPictureFits_(layer, picture))
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "ZelConcealSlice: a %ux%u picture for a %ux%u layer", picture->width,
                 picture->height, layer->width, layer->height);
            return ZEL_H264_ERR_MISSING_REFERENCE;
        }
        if (!ZelPaddedImageIsExclusive(picture))
        {
            ZelPaddedImageMakeExclusiveDiscard(picture);
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "Image buffer is not exclusive. Memory being reallocated for reconstructed image.");
        }
        layer->currentPicture = picture;
        layer->poc = base->poc;
        picture->poc = base->poc;
        ZelResetLayerMbRecords_(layer);
        PrepareConcealmentSource_(decoder, base, layer, tl0);
        const ZelSvcScaledRegion region = {g.cropLeft, g.cropTop, g.cropRight, g.cropBottom};
        const uint32_t r =
            ZelSvcInferMbRange_(ZEL_TRUE, &region, layer->spatialRatio,
                                layer->syntax.tcoeff_level_prediction_flag ? ZEL_TRUE : ZEL_FALSE, layer->mbs,
                                base->mbs, layer->widthInMbs, layer->heightInMbs, base->widthInMbs,
                                base->heightInMbs, 0, layer->totalMbs - 1, ZEL_FALSE);
        if (r != ZEL_H264_OK)
            return r;
        ZelH264SLyrDataClearResidual_(layer);
        memcpy(layer->availCurrent, layer->availDefault, layer->totalMbs);
        memset(layer->sliceStart, 0, layer->totalMbs);
    }
    if (layer->syntax.nal.quality_id == 0)
    {
        /* The lists still held are those of another picture of this layer, or of none. */
        const ZelH264Sps* sps = layer->syntax.activeSps;
        ZelH264RefPicListMod mod;
        ZelH264RefPicListModFromSlice(&mod, &ctx->slice, &layer->syntax.marking);
        const uint32_t r = ZelH264DpbPrepareLists(
            list, 1, &mod, layer->currentPicture, layer->frame_num, ZEL_FALSE, 0,
            decoder->baseTl0Flag ? ZEL_TRUE : ZEL_FALSE,
            sps != NULL && sps->gaps_in_frame_num_value_allowed_flag ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
            layer->syntax.nal.use_ref_base_pic_flag ? ZEL_TRUE : ZEL_FALSE, 100);
        if (r != ZEL_H264_OK)
            return r;
        list->savedFirstRef = list->list[0][0];
        if (list->listSize[0] == 0 || list->list[0][0] == NULL)
            return ZEL_H264_ERR_MISSING_REFERENCE;
        if (ctx->slice.num_ref_idx_l0_active_minus1 > 0 && baseList != NULL && baseList->listSize[0] > 1 &&
            baseList->list[0][1] != NULL && (list->listSize[0] < 2 || list->list[0][1] == NULL))
            return ZEL_H264_ERR_MISSING_REFERENCE;
    }
    memcpy(ctx->refList, list->list, sizeof(ctx->refList));
    ctx->numRefActive[0] = list->listSize[0];
    ctx->numRefActive[1] = 0;
    ZelPaddedImageSetRotation(layer->currentPicture, decoder->imageInfo.displayOrientation);
    uint32_t result = ZEL_H264_OK;
    /* The picture is inferred as an intra slice of the layer: its macroblocks take the layer below as
       such a slice does. What the layer's own slices were is kept for the next access unit. */
    const uint8_t intraSlice = layer->intraSlice;
    layer->intraSlice = 1;
    for (uint32_t a = 0; a < layer->totalMbs; ++a)
    {
        ZelH264MbData* mb = &layer->mbs[a];
        if (mb->decoded)
            continue;
        ZelSliceResetBuf_(ctx);
        ZelH264DecSliceCtxSetCurrentMb(ctx, a, uint8_t(layer->availCurrent[a] & 0x0F), layer->widthInMbs);
        mb->base_mode_flag = 1;
        mb->residual_prediction_flag = mb->typeCode > 15 ? 1 : 0;
        /* Not a real slice's: the macroblocks after it keep it as a neighbour. */
        mb->sliceNum = 0xFF;
        mb->coded_block_pattern = 0;
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        ctx->qp = mb->qp[0];
        result = ZelReconstructMb(layer, ctx, a, sc);
        if (decoder->baseTl0Flag)
            mb->disable_deblocking_filter_idc = 2;
        else
        {
            mb->decoded = 1;
            ++layer->mbsDecoded;
        }
        if (a > 0 && layer->mbs[a - 1].decoded && layer->mbs[a - 1].sliceNum != 0xFF)
            ZelMbAvailMarkSliceStart_(layer->availCurrent, layer->sliceStart, a, layer->widthInMbs, layer->totalMbs);
    }
    layer->intraSlice = intraSlice;
    layer->concealed = 1;
    /* Concealed from the layer below and from the layer's own references, it is no better than they are. */
    if (layer->currentPicture != NULL &&
        (base->currentPicture->lostReference || ZelPredictedFromLostPicture_(layer, ctx, 0, layer->totalMbs)))
        layer->currentPicture->lostReference = 1;
    return result;
}

uint32_t ZelH264DecoderPrepareOutput_(ZelH264Decoder* decoder, uint32_t k)
{
    const uint32_t set = decoder->currentSet;
    const uint32_t c = decoder->layersComplete[set], n = decoder->numSLyrsToDecode;
    if (k >= n)
        return 9;
    if (k + 1 != n && (decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !decoder->baseTl0Flag)))
        return 47;
    if (c == 0)
        return ZEL_H264_ERR_MISSING_BASE_LAYER;
    const bool multi = decoder->decLoopMode == 2 || (decoder->decLoopMode == 1 && decoder->auTl0Flag);
    ZelH264SLyrData* target = decoder->layers[set][k];
    if (c > k)
    {
        if (c < n)
        {
            const uint32_t r = ZelFinishLayerPicture_(target, decoder, multi ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
                                                      ZEL_FALSE, decoder->auTl0Flag);
            if (r != ZEL_H264_OK)
                return r;
            if (decoder->baseTl0Flag)
                SwitchSet_(decoder);
        }
        else if (k + 1 == n && !target->layerFinished)
        {
            /* Completed while more layers were to be decoded, it was no top layer then and was left
               unfinished: without this it would be neither deblocked nor marked as a reference. */
            const uint32_t r = ZelFinishLayerPicture_(target, decoder, multi ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
                                                      ZEL_FALSE, decoder->auTl0Flag);
            if (r != ZEL_H264_OK)
                return r;
        }
    }
    else
    {
        const ZelH264SLyrData* l0 = decoder->layers[set][0];
        if (l0->syntax.nal.nal_unit_type == 5 || l0->syntax.nal.idr_flag)
            return 46;
        for (uint32_t j = c; j <= k; ++j)
        {
            ZelH264SLyrData* l = decoder->layers[set][j];
            const ZelH264SLyrData* p = decoder->layers[set][j - 1];
            if (l->mbsDecoded == 0 || l->mbsDecoded == l->totalMbs)
            {
                l->syntax.nal.nal_ref_idc = p->syntax.nal.nal_ref_idc;
                l->syntax.nal.idr_flag = p->syntax.nal.idr_flag;
                l->syntax.nal.priority_id = p->syntax.nal.priority_id;
                l->syntax.nal.temporal_id = p->syntax.nal.temporal_id;
                const bool store = l->syntax.nal.temporal_id == 0 &&
                                   (l->syntax.nal.quality_id != 0 ||
                                    (l->upper != NULL && l->upper->syntax.nal.quality_id != 0));
                l->syntax.nal.use_ref_base_pic_flag = store ? 1 : 0;
                l->syntax.baseMarking.store_ref_base_pic_flag = store ? 1 : 0;
            }
            uint32_t r = ZelConcealSlice(decoder, l, decoder->sliceCtx[0], decoder->auTl0Flag);
            if (r != ZEL_H264_OK)
                return r;
            if (l->upper != NULL && l->residualChroma != NULL)
                ZelPaddedImagePadChromaInt16(l->residualChroma);
            if (!decoder->baseTl0Flag)
                l->mbsDecoded = l->totalMbs;
            else if (l->frameList != NULL)
            {
                l->currentPicture->isReference = 1;
                l->frameList->held[1] = l->currentPicture;
                l->frameList->held[0] = l->frameList->list[0][0];
            }
            if (j == k)
            {
                r = ZelFinishLayerPicture_(l, decoder, multi ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
                                           decoder->baseTl0Flag ? ZEL_TRUE : ZEL_FALSE, decoder->auTl0Flag);
                if (r != ZEL_H264_OK)
                    return r;
                if (decoder->baseTl0Flag)
                    SwitchSet_(decoder);
            }
        }
    }
    decoder->imageInfo.concealed = target->concealed;
    if (decoder->interpolationType != 0)
    {
        if (decoder->interpolator == NULL)
        {
            ZelVideoFrameInterpolator* interpolator = static_cast<ZelVideoFrameInterpolator*>(
                ZelAllocatorAllocate(&decoder->allocator->allocator, sizeof(ZelVideoFrameInterpolator)));
            if (interpolator != NULL &&
                ZelVideoFrameInterpolatorConstruct(interpolator, decoder->allocator->baseAllocator, 32, 16) == NULL)
            {
                ZelAllocatorDeallocate(&decoder->allocator->allocator, interpolator, sizeof(*interpolator));
                interpolator = NULL;
            }
            decoder->interpolator = interpolator;
        }
        ZelPaddedImage* picture = target->currentPicture;
        if (decoder->interpolator != NULL)
        {
            if (picture != NULL && picture->output && !picture->lostReference && picture->frame != NULL)
                ZelVideoFrameInterpolatorAddFrame(decoder->interpolator, picture->frame, &decoder->imageInfo);
            else
                decoder->interpolator->hasPrevious = ZEL_FALSE;
        }
    }
    else if (decoder->interpolator != NULL)
        decoder->interpolator->hasPrevious = ZEL_FALSE;
    return ZEL_H264_OK;
}
