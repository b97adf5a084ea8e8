#include "codecs/H264/ZelH264DecoderDecode.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264DecoderOutput.h"
#include "codecs/H264/ZelH264DecoderSei.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264LayerCompletion.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264SliceData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <algorithm>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{

constexpr uint32_t kRbspGuard_ = 500;
constexpr uint32_t kNoContext_ = 53;
constexpr uint32_t kUnsupportedSei_ = 49;
/* An Annex B buffer may bring the parameter sets that allow its slices: it is held to the highest
   level's bound, and each of its units to the bound of the sets read before it. A single unit is held
   to that bound at once, before its copy is made. */
constexpr uint8_t kHighestLevel_ = 62;

/* The largest unit the levels of the parameter sets held allow. */
uint32_t UnitBound_(const ZelH264Decoder* d)
{
    uint32_t bound = ZEL_H264_MAX_NAL_INPUT;
    for (const ZelH264Sps* list : {d->spsList, d->subsetSpsList})
        for (uint32_t i = 0; i < ZEL_H264_MAX_SPS; ++i)
            if (list[i].present)
                bound = std::max(bound, ZelH264NalUnitMaxSize(list[i].level_idc));
    return bound;
}

/* Removes the picture from one reference array, closing the gap; true when it was there. */
bool RemoveFrom_(ZelPaddedImage** array, uint32_t* count, const ZelPaddedImage* picture)
{
    for (uint32_t i = 0; i < *count; ++i)
        if (array[i] == picture)
        {
            memmove(&array[i], &array[i + 1], (*count - i - 1) * sizeof(array[0]));
            array[--*count] = NULL;
            return true;
        }
    return false;
}

/* Only a picture in progress is withdrawn: a slice refused before it starts a picture leaves the
   layer's current picture the last one finished, which is a good reference for what follows. */
void DropLayer_(ZelH264SLyrData* layer)
{
    if (layer == NULL || layer->allocWidth == 0)
        return;
    layer->mbsDecoded = layer->totalMbs;
    layer->syntax.baseMarking.store_ref_base_pic_flag = 0;
    ZelH264Dpb* list = layer->frameList;
    if (layer->currentPicture == NULL || list == NULL || layer->layerFinished)
        return;
    if (RemoveFrom_(list->shortTerm, &list->shortTermCount, layer->currentPicture))
        ZelPaddedImageResetPadding(layer->currentPicture);
    if (RemoveFrom_(list->longTerm, &list->longTermCount, layer->currentPicture))
        ZelPaddedImageResetPadding(layer->currentPicture);
}

ZelH264DecSliceCtx* TakeContext_(ZelH264Decoder* d)
{
    for (uint32_t i = 0; i < d->maxThreads; ++i)
        if (d->sliceCtx[i] != NULL && d->sliceCtx[i]->free)
            return d->sliceCtx[i];
    for (uint32_t i = 0; i < d->maxThreads; ++i)
        if (d->sliceCtx[i] == NULL)
        {
            ZelH264DecSliceCtx* ctx = static_cast<ZelH264DecSliceCtx*>(
                ZelAllocatorAllocate(&d->allocator->allocator, sizeof(ZelH264DecSliceCtx)));
            if (ctx == NULL)
                return NULL;
            memset(ctx, 0, sizeof(*ctx));
            if (ZelH264DecSliceCtxConstruct(ctx, d->allocator) == NULL)
            {
                ZelAllocatorDeallocate(&d->allocator->allocator, ctx, sizeof(*ctx));
                return NULL;
            }
            ctx->free = 1;
            d->sliceCtx[i] = ctx;
            return ctx;
        }
    return NULL;
}

int32_t LayerIndex_(const ZelH264Decoder* d, const ZelH264NalUnitHeader& h)
{
    const uint32_t dq = 16u * h.dependency_id + h.quality_id;
    if (!d->scalabilityInfoSeen && dq != 0)
        return int32_t(d->layersComplete[d->currentSet]);
    const int8_t index = ZelSvcLayerMapGetIndex(&d->layerMap, h.temporal_id, uint8_t(dq));
    if (index < 0)
        return dq == 0 && !d->scalabilityInfoSeen ? 0 : -1;
    return index;
}

/* Whether the slice may deblock the rows it leaves behind; the mutex is held. Beside another slice
   being decoded, the layer's count of macroblocks decoded in order may be moving, and the rest of the
   picture is left to its end. */
uint8_t DeblocksInLoop_(const ZelH264Decoder* d, ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx)
{
    for (uint32_t i = 0; i < d->maxThreads; ++i)
        if (d->sliceCtx[i] != NULL && d->sliceCtx[i] != ctx && !d->sliceCtx[i]->free)
        {
            layer->deblockInLoop = 0;
            return 0;
        }
    return layer->deblockInLoop && ctx->slice.first_mb_in_slice == layer->mbsInOrder ? 1 : 0;
}

/* The slice steps of one slice unit; the mutex is held on entry and on return. lost: the slice was
   decoded, but from a picture the decoder never had. */
uint32_t DecodeSlice_(ZelH264Decoder* d, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t k, uint8_t f,
                      bool otherSet, uint32_t timestamp, uint32_t* layersComplete, bool* lost)
{
    const uint32_t set = d->currentSet ^ (otherSet ? 1u : 0u);
    const ZelH264NalUnitHeader& nal = layer->syntax.nal;
    const bool idr = nal.nal_unit_type == 5 || nal.idr_flag;
    const uint8_t idrFlag = idr ? 1 : 0;
    ZelH264StoreChanged_(&layer->syntax.nal.idr_flag, &idrFlag, 1);
    uint32_t result = ZelGetReadyToDecodeSlice(d, layer, ctx, f, otherSet ? ZEL_TRUE : ZEL_FALSE);
    if (result == ZEL_H264_OK)
    {
        ctx->deblockInLoop = DeblocksInLoop_(d, layer, ctx);
        ZelMutexUnlock(&d->mutex);
        result = ZelDecodeSliceData(d, layer, ctx, f);
        ZelMutexLock(&d->mutex);
    }
    if (result != ZEL_H264_OK)
    {
        if (result != 26)
            ZelH264DecoderDropCurrentLayers_(d, otherSet ? ZEL_TRUE : ZEL_FALSE);
        return result;
    }
    /* A picture predicted from one the decoder never had (refused, or lost with its frame number) is
       kept as the reference the stream goes on from, but it is reported and never shown as good. */
    ZelPaddedImage* picture = layer->currentPicture;
    if (picture != NULL && ZelPredictedFromLostPicture_(layer, ctx, ctx->slice.first_mb_in_slice, ctx->mbsInSlice))
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: picture of frame_num %u predicted from a picture that was lost",
             ZelH264CodecErrorToString(ZEL_H264_ERR_MISSING_REFERENCE), layer->frame_num);
        picture->lostReference = 1;
        *lost = true;
    }
    const ZelH264SLyrData* below = layer->lower;
    if (picture != NULL && below != NULL && nal.no_inter_layer_pred_flag == 0 && below->currentPicture != NULL &&
        below->currentPicture->lostReference)
        picture->lostReference = 1;
    layer->mbsDecoded += ctx->mbsInSlice;
    if (layer->mbsDecoded < layer->totalMbs)
        return ZEL_H264_OK;
    ZelSettleMbRecords_(layer);
    ZelDecodedImageInfoSetQp(&d->imageInfo, k, layer->mbs[0].qp[0]);
    d->layersComplete[set] = k + 1;
    *layersComplete = k + 1;
    d->interpolatedFrameOutstanding = 0;
    layer->concealed = 0;
    if (layer->upper != NULL && layer->residualChroma != NULL)
        ZelPaddedImagePadChromaInt16(layer->residualChroma);
    const bool top = k + 1 == d->numSLyrsToDecode;
    if (top || otherSet)
    {
        const bool multi = d->decLoopMode == 2 || (d->decLoopMode == 1 && f);
        result = ZelFinishLayerPicture_(layer, d, multi ? ZEL_TRUE : ZEL_FALSE, otherSet && !idr ? ZEL_TRUE : ZEL_FALSE,
                                        ZEL_FALSE, f);
        if (result != ZEL_H264_OK)
        {
            ZelH264DecoderDropCurrentLayers_(d, otherSet ? ZEL_TRUE : ZEL_FALSE);
            return result;
        }
        if (otherSet && layer->frameList != NULL)
            ZelH264DpbReleaseHeld(layer->frameList);
    }
    if (layer->currentPicture != NULL && layer->currentPicture->frame != NULL)
        layer->currentPicture->codecField = timestamp;
    if (top)
        ZelH264DecoderUpdateMovementStats_(layer, &d->movementAlert, &d->imageInfo.movementAlertData, timestamp);
    return ZEL_H264_OK;
}

} // namespace

ZelBool ZelH264DecoderIsBusy_(const ZelH264Decoder* decoder)
{
    for (uint32_t i = 0; i < ZEL_H264_DECODER_MAX_THREADS; ++i)
        if (decoder->sliceCtx[i] != NULL && !decoder->sliceCtx[i]->free)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

void ZelH264DecoderDropCurrentLayers_(ZelH264Decoder* decoder, ZelBool otherSet)
{
    const uint32_t set = decoder->currentSet ^ (otherSet ? 1u : 0u);
    const uint32_t c = decoder->layersComplete[set];
    if (c < decoder->maxSLyrs)
        DropLayer_(decoder->layers[set][c]);
    else
        for (uint32_t i = 0; i < decoder->maxSLyrs; ++i)
            DropLayer_(decoder->layers[set][i]);
}

uint32_t ZelH264DecoderDecode(ZelH264Decoder* decoder, const ZelDataBuffer* nal, uint8_t tl0, uint32_t timestamp,
                              uint32_t* layersComplete)
{
    const auto tooLarge = [](ZelH264Decoder* d, bool locked)
    {
        if (locked)
            ZelMutexUnlock(&d->mutex);
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(ZEL_H264_ERR_BITSTREAM_TOO_LARGE));
        return uint32_t(ZEL_H264_ERR_BITSTREAM_TOO_LARGE);
    };
    if (nal->size > ZelH264NalUnitMaxSize(kHighestLevel_))
        return tooLarge(decoder, false);
    ZelBitstream in;
    ZelBitstreamConstruct(&in, nal->data, nal->size);
    ZelMutexLock(&decoder->mutex);
    /* The bound follows the parameter sets, which another thread may be storing. */
    if (!decoder->annexB && nal->size > decoder->maxUnitSize)
        return tooLarge(decoder, true);
    ZelH264DecSliceCtx* ctx = TakeContext_(decoder);
    if (ctx == NULL)
    {
        ZelMutexUnlock(&decoder->mutex);
        return kNoContext_;
    }
    ctx->free = 0;
    uint32_t result = ZEL_H264_OK;
    uint8_t f = tl0;
    if (!ZelBitstreamReserve(&ctx->bs, nal->size + kRbspGuard_, &decoder->allocator->allocator))
        result = ZEL_H264_ERR_BUFFER_TOO_SMALL;
    ZelBool more = ZEL_TRUE;
    bool unsupportedSei = false;
    bool predictedFromLost = false;
    while (result == ZEL_H264_OK && more)
    {
        ZelBitstreamReset(&ctx->bs);
        ZelH264NalUnitHeader header;
        memset(&header, 0, sizeof(header));
        result = ZelH264ReadNalUnit(&in, &ctx->bs, &header.nal_ref_idc, &header.nal_unit_type, &more,
                                    decoder->annexB ? ZEL_TRUE : ZEL_FALSE);
        if (result != ZEL_H264_OK)
            break;
        ZelBitstream* rbsp = &ctx->bs;
        if (rbsp->size + kRbspGuard_ > decoder->maxUnitSize || rbsp->size + kRbspGuard_ > rbsp->capacity)
        {
            result = ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
            break;
        }
        memset(rbsp->data + rbsp->size, 0x01, kRbspGuard_);
        rbsp->bitPos = rbsp->bytePos = 0;
        rbsp->bitOffset = 0;
        const uint32_t type = header.nal_unit_type;
        if (type == 14 || type == 20)
        {
            result = ZelH264ReadNalUnitHeaderSvcExtension(rbsp, &header);
            if (result != ZEL_H264_OK)
                break;
        }
        *layersComplete = 0;
        ZelH264SLyrData* layer = NULL;
        bool otherSet = false;
        int32_t k = 0;
        if (type == 1 || type == 5 || type == 14 || type == 20)
        {
            if (type != 1 && type != 5 && type != 14 && type != 20)
                break;
            const bool idr = type == 5 || ((type == 14 || type == 20) && header.idr_flag);
            k = LayerIndex_(decoder, header);
            *layersComplete = uint32_t(k);
            if (k < 0 || uint32_t(k) >= decoder->numSLyrsToDecode)
            {
                *layersComplete = 0;
                result = 9;
                break;
            }
            f = idr ? 1 : f;
            const uint8_t g = k == 0 ? f : decoder->baseTl0Flag;
            decoder->baseTl0Flag = g;
            otherSet = f && !g;
            const uint32_t set = decoder->currentSet ^ (otherSet ? 1u : 0u);
            layer = decoder->layers[set][k];
            if (!otherSet)
            {
                /* A unit of another access unit whose base layer is not here: the layers counted
                   complete are those of the current one, and their pictures are no base for it. Refused,
                   it leaves the current access unit as it was, whose own slices may still come. */
                if (k > 0 && timestamp != decoder->imageInfo.timestamp)
                {
                    if (layer->syntax.nal.no_inter_layer_pred_flag != 1)
                    {
                        result = ZEL_H264_ERR_MISSING_BASE_LAYER;
                        break;
                    }
                    decoder->layersComplete[set] = 0;
                    decoder->outputPrepared = 0;
                }
                decoder->auTl0Flag = f;
                ZelDecodedImageInfoSetTimestamp(&decoder->imageInfo, timestamp);
                if (k == 0)
                {
                    decoder->layersComplete[set] = 0;
                    decoder->outputPrepared = 0;
                    for (uint32_t i = 1; i < decoder->maxSLyrs; ++i)
                        decoder->layers[set][i]->currentPicture = NULL;
                }
                if (k > 0 && decoder->layersComplete[set] < uint32_t(k) && layer->syntax.nal.no_inter_layer_pred_flag != 1)
                {
                    result = ZEL_H264_ERR_MISSING_BASE_LAYER;
                    break;
                }
                if (layer->lower == NULL && header.no_inter_layer_pred_flag == 0 &&
                    (16u * header.dependency_id + header.quality_id) != 0)
                {
                    result = ZEL_H264_ERR_MISSING_BASE_LAYER;
                    break;
                }
            }
        }
        switch (type)
        {
        case 0:
        case 2:
        case 3:
        case 4:
            result = 23;
            break;
        case 1:
        case 5:
        {
            ZelH264NalUnitHeader own = layer->syntax.nal;
            own.nal_ref_idc = header.nal_ref_idc;
            own.nal_unit_type = uint8_t(type);
            /* Without a prefix nothing of an earlier prefix or extension unit applies: its IDR flag
               would make a later P slice count as IDR, its ids would move the base layer's. */
            if (!decoder->prefixNal)
            {
                own.output_flag = 1;
                own.idr_flag = 0;
                own.dependency_id = own.quality_id = 0;
            }
            decoder->prefixNal = 0;
            ZelH264StoreChanged_(&layer->syntax.nal, &own, sizeof(own));
            result = DecodeSlice_(decoder, layer, ctx, uint32_t(k), f, otherSet, timestamp, layersComplete,
                                  &predictedFromLost);
            break;
        }
        case 20:
            ZelH264StoreChanged_(&layer->syntax.nal, &header, sizeof(header));
            result = DecodeSlice_(decoder, layer, ctx, uint32_t(k), f, otherSet, timestamp, layersComplete,
                                  &predictedFromLost);
            break;
        case 6:
            result = ZelDecodeSei(decoder, rbsp);
            /* A message the decoder does not use costs its unit only; the call still reports it. */
            if (result == kUnsupportedSei_)
            {
                unsupportedSei = true;
                result = ZEL_H264_OK;
            }
            break;
        case 7:
        case 15:
        {
            ZelH264Sps* list = type == 7 ? decoder->spsList : decoder->subsetSpsList;
            ZelH264Sps* slot = NULL;
            const int32_t bits = ZelGetSpsRbspToTheList(rbsp, list, &slot, type == 15 ? ZEL_TRUE : ZEL_FALSE);
            if (bits == 0 && slot != NULL)
                memset(slot, 0, sizeof(*slot));
            if (bits <= 0)
                result = ZEL_H264_ERR_UNSUPPORTED_SPS;
            decoder->maxUnitSize = UnitBound_(decoder);
            break;
        }
        case 8:
        {
            ZelH264Pps* slot = NULL;
            if (ZelGetPpsRbsp(rbsp, decoder->ppsList, &slot) == 0)
            {
                if (slot != NULL)
                    memset(slot, 0, sizeof(*slot));
                result = ZEL_H264_ERR_UNSUPPORTED_PPS;
            }
            break;
        }
        case 14:
        {
            /* The layer's earlier slices may still be decoding on other threads and read these fields:
               only what changes is written, as for the slices themselves. */
            ZelH264LayerFields prefix;
            prefix.nal = header;
            prefix.baseMarking = layer->syntax.baseMarking;
            result = ZelGetPrefixNalUnitRbsp(rbsp, &prefix);
            ZelH264StoreChanged_(&layer->syntax.nal, &prefix.nal, sizeof(prefix.nal));
            ZelH264StoreChanged_(&layer->syntax.baseMarking, &prefix.baseMarking, sizeof(prefix.baseMarking));
            decoder->prefixNal = 1;
            break;
        }
        default:
            break;
        }
    }
    ctx->free = 1;
    /* Told after the buffer's other units, which still decode: the picture is what the caller must hear of. */
    if (result == ZEL_H264_OK && predictedFromLost)
        result = ZEL_H264_ERR_MISSING_REFERENCE;
    else if (result == ZEL_H264_OK && unsupportedSei)
        result = kUnsupportedSei_;
    if (result != ZEL_H264_OK)
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(result));
    const bool apply = !ZelH264DecoderIsBusy_(decoder) && decoder->pendingNumSLyrs != 0;
    const uint32_t pending = decoder->pendingNumSLyrs, pendingMode = decoder->pendingLoopMode;
    if (apply)
        decoder->pendingNumSLyrs = 0;
    ZelMutexUnlock(&decoder->mutex);
    if (apply)
        return ZelH264DecoderSetNumSLyrsToDecode(decoder, pending, pendingMode);
    return result;
}

uint32_t ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder* decoder, uint32_t count, uint32_t loopMode)
{
    ZelMutexLock(&decoder->mutex);
    if (count == 0 || count > decoder->maxSLyrs)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s (%u)", ZelH264CodecErrorToString(9), count);
        ZelMutexUnlock(&decoder->mutex);
        return 9;
    }
    if (ZelH264DecoderIsBusy_(decoder))
    {
        decoder->pendingNumSLyrs = count;
        decoder->pendingLoopMode = loopMode;
        ZelMutexUnlock(&decoder->mutex);
        return ZEL_H264_OK;
    }
    const uint32_t old = decoder->numSLyrsToDecode;
    if (count != old)
        decoder->layerChange = 1;
    decoder->decLoopMode = loopMode;
    if (count > old)
    {
        bool failed = false;
        for (uint32_t i = old - 1; i + 2 <= count && !failed; ++i)
            for (uint32_t set = 0; set < 2; ++set)
            {
                ZelH264SLyrData* l = decoder->layers[set][i];
                if (l->allocWidth != 0 && ZelH264SLyrDataAllocInterLayerBuffers_(l, decoder->allocator) == NULL)
                    failed = true;
            }
        if (failed)
        {
            decoder->frameListStatus = 0;
            for (uint32_t i = old - 1; i + 2 <= count; ++i)
                for (uint32_t set = 0; set < 2; ++set)
                {
                    ZelH264SLyrData* l = decoder->layers[set][i];
                    for (ZelPaddedImage** p : {&l->residual, &l->residualChroma, &l->intraSamples})
                        if (*p != NULL)
                        {
                            ZelPaddedImageDestruct(*p);
                            ZelAllocatorDeallocate(&decoder->allocator->allocator, *p, sizeof(**p));
                            *p = NULL;
                        }
                }
            ZelMutexUnlock(&decoder->mutex);
            return ZEL_H264_ERR_MEMORY;
        }
    }
    for (uint32_t set = 0; set < 2; ++set)
        for (uint32_t i = 0; i < count; ++i)
        {
            ZelH264SLyrData* l = decoder->layers[set][i];
            l->upper = i + 1 < count ? decoder->layers[set][i + 1] : NULL;
            l->lower = i > 0 ? decoder->layers[set][i - 1] : NULL;
        }
    decoder->numSLyrsToDecode = count;
    ZelMutexUnlock(&decoder->mutex);
    return ZEL_H264_OK;
}

uint32_t ZelH264DecoderResetAccessUnit(ZelH264Decoder* decoder)
{
    ZelMutexLock(&decoder->mutex);
    if (ZelH264DecoderIsBusy_(decoder))
    {
        ZelMutexUnlock(&decoder->mutex);
        return kNoContext_;
    }
    const uint32_t set = decoder->currentSet;
    /* As in the error reset, only a picture in progress goes: when the frame's slices were refused before
       they took one, layer 0's current picture is the last one finished, and the pictures that follow
       predict from it. */
    auto release = [](ZelH264SLyrData* l)
    {
        l->mbsDecoded = l->totalMbs;
        l->syntax.baseMarking.store_ref_base_pic_flag = 0;
        if (l->currentPicture != NULL && !l->layerFinished)
            ZelPaddedImageResetPadding(l->currentPicture);
    };
    ZelH264SLyrData* base = decoder->layers[set][0];
    if (base->allocWidth != 0)
        release(base);
    for (uint32_t i = 1; i <= decoder->layersComplete[set] && i < decoder->maxSLyrs; ++i)
    {
        ZelH264SLyrData* l = decoder->layers[set][i];
        if (l->allocWidth != 0 && l->mbsDecoded < l->totalMbs && l->frame_num == decoder->layers[set][i - 1]->frame_num)
            release(l);
    }
    decoder->layersComplete[set] = 0;
    decoder->outputPrepared = 0;
    ZelMutexUnlock(&decoder->mutex);
    return ZEL_H264_OK;
}
