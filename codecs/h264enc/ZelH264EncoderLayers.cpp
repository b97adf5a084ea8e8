#include "codecs/h264enc/ZelH264Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264SpsWriter.h"
#include "codecs/h264enc/ZelH264EncoderHeaders.h"

#include <string.h>

/* Per-macroblock analysis record size; the record itself belongs to the pre-analysis. */
static const uint32_t kMbAnalysisBytes_ = 64;

template <typename T>
static T* Alloc_(ZelAllocator* a, size_t count)
{
    T* p = static_cast<T*>(ZelAllocatorAllocate(a, count * sizeof(T)));
    if (p != NULL)
        memset(p, 0, count * sizeof(T));
    return p;
}

template <typename T>
static void Free_(ZelAllocator* a, T** p, size_t count)
{
    if (*p != NULL)
        ZelAllocatorDeallocate(a, *p, count * sizeof(T));
    *p = NULL;
}

/* The coding and analysis records are laid out in whole cache lines, which they fill only where their
   arrays start on a line. */
static ZelAllocator* OnLines_(ZelAlignedAllocator* storage, ZelAllocator* a)
{
    ZelAlignedAllocatorConstruct(storage, 64, a);
    return &storage->allocator;
}

uint32_t ZelH264EncoderMbWalkStep_(uint32_t mbCount, uint32_t period)
{
    if (period == 0)
        return 0;
    for (uint32_t s = period; s <= 616; ++s)
    {
        uint32_t a = s, b = mbCount;
        while (b != 0)
        {
            const uint32_t r = a % b;
            a = b;
            b = r;
        }
        if (a == 1)
            return s;
    }
    return 617;
}

uint32_t ZelH264EncoderAlignMask_(const ZelSharedPtr* config, uint32_t dependencyLayers)
{
    static const uint32_t kMasks[4] = {0, 1, 3, 7};
    uint32_t k = 0;
    for (uint32_t d = 1; d < dependencyLayers; ++d)
    {
        const ZelVideoEncoderDependencyLayerConfigContentBody* l =
            ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(config, d));
        k += l != NULL && l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO;
    }
    return kMasks[k < 3 ? k : 3];
}

void ZelH264EncoderSqLyrInitSliceHeader_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* s)
{
    s->header.first_mb_in_slice = 0;
    s->header.frame_num = layer->frameNum;
    s->header.num_ref_idx_active_override_flag = 1;
    uint32_t refs = 0;
    if (layer->refManager != NULL)
        refs = layer->refManager->shortTermCount + layer->refManager->longTermCount;
    s->header.num_ref_idx_l0_active_minus1 = uint8_t(refs > 0 ? refs - 1 : 0);
    s->header.cabac_init_idc = 0;
    s->header.slice_qp_delta = 0;
    s->header.disable_deblocking_filter_idc = 0;
    s->header.slice_alpha_c0_offset_div2 = s->header.slice_beta_offset_div2 = 0;
    s->header.slice_skip_flag = 0;
    const uint8_t upper = layer->dependencyId != 0 || layer->qualityId != 0;
    s->header.adaptive_base_mode_flag = upper;
    s->header.default_base_mode_flag = 0;
    s->header.adaptive_motion_prediction_flag = 0;
    s->header.default_motion_prediction_flag = upper;
    s->header.adaptive_residual_prediction_flag = upper;
    s->header.default_residual_prediction_flag = upper;
    s->header.scan_idx_start = 0;
    s->header.scan_idx_end = 15;
}

/* ---- one layer ---- */

static void DeletePicture_(ZelPaddedImage** p, ZelAllocator* a)
{
    if (*p == NULL)
        return;
    ZelPaddedImageDestruct(*p);
    ZelAllocatorDeallocate(a, *p, sizeof(ZelPaddedImage));
    *p = NULL;
}

void ZelH264EncoderSqLyrDestruct_(ZelH264EncoderSqLyr* l)
{
    ZelAllocator* a = &l->allocator->allocator;
    const size_t n = l->mbCount;
    if (l->hmeBuilt)
        ZelHmeDestruct(&l->hme);
    l->hmeBuilt = 0;
    if (l->quarterPic != NULL)
        ZelPaddedImageDelete(l->quarterPic);
    l->quarterPic = NULL;
    if (l->refManager != NULL)
    {
        ZelH264DpbDeleteQuarterImages(l->refManager, l->allocator);
        ZelH264DpbDestruct(l->refManager);
        ZelAllocatorDeallocate(a, l->refManager, sizeof(ZelH264Dpb));
        l->refManager = NULL;
    }
    DeletePicture_(&l->residualPic, a);
    DeletePicture_(&l->upsampledPic, a);
    if (l->inputMode == 1)
        ZelPaddedImageDestruct(&l->ownInput);
    ZelAlignedAllocator lines;
    Free_(OnLines_(&lines, a), &l->mbCoding, n);
    Free_(OnLines_(&lines, a), &l->mbAnalysis, l->mbAnalysisBytes);
    Free_(a, &l->mbNeighbours, n);
    Free_(a, &l->mbNeighboursSaved, n);
    Free_(a, &l->mbNeighboursCleared, n);
    Free_(a, &l->baseExtra, n);
    Free_(a, &l->stillShort, n);
    Free_(a, &l->stillLong, n);
    Free_(a, &l->mbWords, n);
    Free_(a, &l->givenCosts, n);
    Free_(a, &l->mvLimitsX[0], l->widthMbs);
    Free_(a, &l->mvLimitsX[1], l->widthMbs);
    Free_(a, &l->mvLimitsY[0], l->heightMbs);
    Free_(a, &l->mvLimitsY[1], l->heightMbs);
}

/* The layer's sizes, identifiers and links are set; builds its pictures and per-macroblock arrays. */
ZelH264EncoderSqLyr* ZelH264EncoderSqLyrConstruct_(ZelH264EncoderSqLyr* l, uint32_t maxFrameNum,
                                                   uint32_t refFrames, ZelAlignedAllocator* allocator)
{
    ZelAllocator* a = &allocator->allocator;
    l->allocator = allocator;
    l->nalRefIdc = l->nalUnitType = l->idrFlag = l->priorityId = 0;
    l->useRefBasePicFlag = l->discardableFlag = 0;
    memset(&l->hme, 0, sizeof(l->hme));
    l->noInterLayerPredFlag = l->lowerLyr == NULL;
    l->outputFlag = 1;
    l->tl0DepRepIdx = 0;
    l->framesSinceIdr = 0;
    l->inputMode = 0;
    l->forceSkip = 0;
    const size_t n = l->mbCount;
    ZelBool ok = ZEL_TRUE;
    if (l->upperLyr != NULL)
    {
        /* A picture whose construction failed has freed its planes and is only given back. */
        l->residualPic = Alloc_<ZelPaddedImage>(a, 1);
        if (l->residualPic != NULL &&
            ZelPaddedImageConstructInt16(l->residualPic, l->alignedWidth, l->alignedHeight, 32, 16,
                                         allocator) == NULL)
            Free_(a, &l->residualPic, 1);
        l->upsampledPic = l->residualPic != NULL ? Alloc_<ZelPaddedImage>(a, 1) : NULL;
        if (l->upsampledPic != NULL &&
            ZelPaddedImageConstruct(l->upsampledPic, l->alignedWidth, l->alignedHeight, 32, 16, 0, ZEL_FALSE,
                                    0, allocator) == NULL)
            Free_(a, &l->upsampledPic, 1);
        ok = l->residualPic != NULL && l->upsampledPic != NULL;
    }
    if (ok)
    {
        l->refManager = Alloc_<ZelH264Dpb>(a, 1);
        if (l->refManager != NULL)
        {
            l->refManager->maxFrameNum = maxFrameNum;
            if (ZelH264DpbConstruct(l->refManager, refFrames, l->alignedWidth, l->alignedHeight, 0, ZEL_TRUE,
                                    0, allocator) == NULL)
            {
                ZelAllocatorDeallocate(a, l->refManager, sizeof(ZelH264Dpb));
                l->refManager = NULL;
            }
        }
        ok = l->refManager != NULL;
    }
    if (ok && l->lowerLyr == NULL)
    {
        ok = ZelH264DpbCreateQuarterImages(l->refManager, allocator) == 0 &&
             (l->quarterPic = ZelPaddedImageCreateQuarterSize(l->alignedWidth, l->alignedHeight, 32, 16,
                                                              allocator)) != NULL;
        const ZelVideoMeConfigContentBody* me =
            ZelVideoMeConfigView(ZelH264EncoderConfigGetMeConfig(l->config, 0, 0));
        const ZelVideoHierarchicalMeConfigContentBody* h =
            ZelVideoHierarchicalMeConfigView(ZelH264EncoderConfigGetHierarchicalMeConfig(l->config, 0, 0));
        if (ok && me != NULL && h != NULL && me->method == ZEL_ME_METHOD_HIERARCHICAL)
        {
            ok = ZelHmeConstruct(&l->hme, l->widthMbs, l->heightMbs, h->sparseX, h->sparseY, h->srX, h->srY,
                                 h->blkSize, a) != NULL;
            l->hmeBuilt = ok;
        }
    }
    if (ok)
    {
        l->mbAnalysisBytes = uint32_t(n) * kMbAnalysisBytes_;
        ZelAlignedAllocator lines;
        ok = (l->mbCoding = Alloc_<ZelH264MbData>(OnLines_(&lines, a), n)) != NULL &&
             (l->mbAnalysis = Alloc_<uint8_t>(OnLines_(&lines, a), l->mbAnalysisBytes)) != NULL &&
             (l->mbNeighbours = Alloc_<uint8_t>(a, n)) != NULL &&
             (l->mbNeighboursSaved = Alloc_<uint8_t>(a, n)) != NULL &&
             (l->mbNeighboursCleared = Alloc_<uint8_t>(a, n)) != NULL &&
             (l->mvLimitsX[0] = Alloc_<int16_t>(a, l->widthMbs)) != NULL &&
             (l->mvLimitsX[1] = Alloc_<int16_t>(a, l->widthMbs)) != NULL &&
             (l->mvLimitsY[0] = Alloc_<int16_t>(a, l->heightMbs)) != NULL &&
             (l->mvLimitsY[1] = Alloc_<int16_t>(a, l->heightMbs)) != NULL &&
             (l->mbWords = Alloc_<uint32_t>(a, n)) != NULL &&
             (l->lowerLyr != NULL || (l->baseExtra = Alloc_<uint8_t>(a, n)) != NULL) &&
             (l->stillShort = Alloc_<uint32_t>(a, n)) != NULL &&
             (l->stillLong = Alloc_<uint32_t>(a, n)) != NULL &&
             (l->lowerLyr == NULL || (l->givenCosts = Alloc_<ZelH264EncoderGivenCost>(a, n)) != NULL);
    }
    if (!ok)
    {
        ZelH264EncoderSqLyrDestruct_(l);
        return NULL;
    }
    ZelMbAvailabilityMapInit_(l->mbNeighbours, l->widthMbs, l->heightMbs);
    ZelMvLimitsInit_(l->alignedWidth, l->alignedHeight, l->mvLimitsX, l->mvLimitsY);
    l->sceneChangeState = 1;
    return l;
}

/* ---- all layers ---- */

static void FreeLayers_(ZelH264Encoder* encoder)
{
    for (uint32_t n = 0; n < ZEL_H264ENC_MAX_SQ_LAYERS; ++n)
    {
        ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
        if (l != NULL)
        {
            if (l->allocator != NULL)
                ZelH264EncoderSqLyrDestruct_(l);
            ZelAllocatorDeallocate(encoder->allocator, l, sizeof(*l));
        }
        if (encoder->rc[n] != NULL)
            ZelAllocatorDeallocate(encoder->allocator, encoder->rc[n], sizeof(ZelH264RateControl));
        encoder->sqLyr[n] = NULL;
        encoder->rc[n] = NULL;
        encoder->mbInfo[n] = NULL;
        ZelDataBufferDestruct(&encoder->spsBuf[n]);
        for (ZelDataBuffer& b : encoder->ppsBuf[n])
            ZelDataBufferDestruct(&b);
        encoder->numPpsOfLyr[n] = 0;
        encoder->lyrPeriod[n] = 0;
    }
    encoder->numSqLyrs = 0;
}

void ZelH264EncoderDestructSQLyrs_(ZelH264Encoder* encoder)
{
    FreeLayers_(encoder);
    encoder->sqLyrsReady = 0;
}

static int32_t Fail_(ZelH264Encoder* encoder, int32_t result)
{
    FreeLayers_(encoder);
    encoder->sqLyrsReady = 0;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelH264EncoderSettingsLogCategory(),
            "Encoder failed to construct SQ layers: %s", ZelH264CodecErrorToString(uint32_t(result)));
    return result;
}

/* Size of layer n from its upper layer (or the configuration for the top layer). */
static int32_t SetLayerSize_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* l)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelH264EncoderSqLyr* up = l->upperLyr;
    uint32_t w, h;
    if (up == NULL)
    {
        ZelH264EncoderTopMbSize_(encoder, &w, &h);
        l->widthMbs = uint16_t(w);
        l->heightMbs = uint16_t(h);
        l->pixelWidth = uint32_t(c->width);
        l->pixelHeight = uint32_t(c->height);
    }
    else if (up->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE)
    {
        l->widthMbs = up->widthMbs;
        l->heightMbs = up->heightMbs;
        l->pixelWidth = up->pixelWidth;
        l->pixelHeight = up->pixelHeight;
    }
    else if (up->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO)
    {
        l->widthMbs = uint16_t((up->widthMbs + 1) / 2);
        l->heightMbs = uint16_t((up->heightMbs + 1) / 2);
        l->pixelWidth = up->pixelWidth / 2;
        l->pixelHeight = up->pixelHeight / 2;
        l->cropFromUpper = up->widthMbs & 1;
    }
    else
        return ZEL_H264ENC_INVALID_SIZE;
    l->pixelWidth = (l->pixelWidth & ~1u) < 2 ? 2 : (l->pixelWidth & ~1u);
    l->pixelHeight = (l->pixelHeight & ~1u) < 2 ? 2 : (l->pixelHeight & ~1u);
    l->alignedWidth = 16u * l->widthMbs;
    l->alignedHeight = 16u * l->heightMbs;
    l->mbCount = uint32_t(l->widthMbs) * l->heightMbs;
    l->mbCountCropped = l->mbCount;
    if (up != NULL && up->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO && (up->heightMbs & 1))
        l->mbCountCropped -= l->widthMbs;
    if (l->mbCount == 0 || l->mbCount > ZEL_H264ENC_MAX_LAYER_MBS)
        return ZEL_H264ENC_INVALID_SIZE;
    return 0;
}

static void SetSps_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* l, uint32_t n, uint32_t refFrames)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelVideoEncoderQualityLayerConfigContentBody* q =
        ZelVideoEncoderQualityLayerConfigView(l->qualityConfig);
    ZelH264Sps* sps = &encoder->sps[n];
    memset(sps, 0, sizeof(*sps));
    ZelH264SpsSetDefaults(sps, uint8_t(q->profileIdc), uint8_t(n), q->entropyCodingMode == ZEL_ENTROPY_CABAC,
                          l->pixelWidth, l->pixelHeight, l->widthMbs, l->heightMbs, uint8_t(refFrames),
                          encoder->frameInterval, q->constrainedProfile);
    if (c->temporalMode == ZEL_TEMPORAL_MODE_DUMMY || c->temporalMode == ZEL_TEMPORAL_MODE_IPPP)
        sps->gaps_in_frame_num_value_allowed_flag = 0;
    if (c->sarWidth != 1 || c->sarHeight != 1)
    {
        sps->vui_parameters_present_flag = 1;
        sps->vui.aspect_ratio_info_present_flag = 1;
        sps->vui.aspect_ratio_idc = 255;
        sps->vui.sar_width = c->sarWidth;
        sps->vui.sar_height = c->sarHeight;
    }
    if (l->lowerLyr != NULL && l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO &&
        ((l->widthMbs | l->heightMbs) & 1))
    {
        sps->extended_spatial_scalability_idc = 1;
        if (l->widthMbs & 1)
            sps->seq_scaled_ref_layer_right_offset = -8;
        if (l->heightMbs & 1)
            sps->seq_scaled_ref_layer_bottom_offset = -8;
    }
    sps->present = 1;
    encoder->spsIdOfLyr[n] = n;
    l->sps = sps;
}

static void SetPps_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* l, uint32_t n, ZelBool top)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelVideoEncoderQualityLayerConfigContentBody* q =
        ZelVideoEncoderQualityLayerConfigView(l->qualityConfig);
    uint32_t ids[2], constrained[2], count = 1;
    if (c->decodingLoopMode == ZEL_DECODING_LOOP_OFF)
    {
        ids[0] = n;
        constrained[0] = 1;
    }
    else if (c->decodingLoopMode == ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0)
    {
        count = 2;
        ids[0] = 2 * n;
        constrained[0] = 0;
        ids[1] = 2 * n + 1;
        constrained[1] = top ? 0 : 1;
    }
    else
    {
        ids[0] = n;
        constrained[0] = 0;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelH264Pps* pps = &encoder->pps[ids[i]];
        memset(pps, 0, sizeof(*pps));
        pps->pic_parameter_set_id = uint8_t(ids[i]);
        pps->seq_parameter_set_id = uint8_t(n);
        pps->entropy_coding_mode_flag = q->entropyCodingMode == ZEL_ENTROPY_CABAC;
        pps->pic_init_qp_minus26 = int8_t(int32_t(l->qpInit) - 26);
        pps->deblocking_filter_control_present_flag = 1;
        pps->constrained_intra_pred_flag = uint8_t(constrained[i]);
        pps->present = 1;
        encoder->ppsIdOfLyr[n] = ids[i];
        l->pps = pps;
    }
}

int32_t ZelH264EncoderWriteSps_(ZelH264Encoder* encoder, uint32_t n, ZelDataBuffer* buffer)
{
    if (n >= encoder->numSqLyrs)
        return ZEL_H264ENC_INVALID_SQ_LAYER;
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const uint32_t id = n == 0 ? 0 : encoder->spsIdOfLyr[n - 1] + 1;
    return ZelH264EncoderAppendSps(&encoder->sps[id], c->annexB, buffer);
}

int32_t ZelH264EncoderWritePps_(ZelH264Encoder* encoder, uint32_t n, ZelDataBuffer* buffers, uint32_t* count)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
    const ZelVideoEncoderQualityLayerConfigContentBody* q =
        ZelVideoEncoderQualityLayerConfigView(l->qualityConfig);
    const uint32_t first = n == 0 ? 0 : encoder->ppsIdOfLyr[n - 1] + 1;
    *count = 0;
    for (uint32_t id = first; id <= encoder->ppsIdOfLyr[n]; ++id)
    {
        if (*count == 6)
            return ZEL_H264ENC_TOO_MANY_PPS;
        encoder->pps[id].transform_8x8_mode_flag = q->transformSelection != ZEL_TRANSFORM_4X4_ONLY;
        const int32_t result = ZelH264EncoderAppendPps(&encoder->pps[id], c->annexB, &buffers[*count]);
        if (result != 0)
            return result;
        ++*count;
    }
    return 0;
}

int32_t ZelH264EncoderConstructSQLyrs_(ZelH264Encoder* encoder)
{
    encoder->sqLyrsReady = 0;
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    ZelAllocator* a = encoder->allocator;
    uint32_t dependency[ZEL_H264ENC_MAX_SQ_LAYERS], quality[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t count = 0;
    /* The 6-entry layer arrays bound what a configuration may ask for. */
    if (encoder->numDependencyLayers > ZEL_H264ENC_MAX_DEPENDENCY_LAYERS ||
        encoder->numDependencyLayers > ZelVectorSize(&c->dependencyLayerConfigs))
        return Fail_(encoder, ZEL_H264ENC_INVALID_SIZE);
    for (uint32_t d = 0; d < encoder->numDependencyLayers; ++d)
    {
        const ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigView(&c->dependencyLayerConfigs.begin[d]);
        if (dl == NULL || dl->numQualityLayers < 1 || dl->numQualityLayers > ZEL_H264ENC_MAX_QUALITY_LAYERS ||
            dl->numQualityLayers > ZelVectorSize(&dl->qualityLayerConfigs) ||
            ZelVectorSize(&dl->temporalLayerConfigs) == 0)
            return Fail_(encoder, ZEL_H264ENC_INVALID_SIZE);
        for (uint32_t q = 0; q < dl->numQualityLayers; ++q)
        {
            dependency[count] = d;
            quality[count] = q;
            ZelH264EncoderSqLyr* l = encoder->sqLyr[count] = Alloc_<ZelH264EncoderSqLyr>(a, 1);
            encoder->rc[count] = Alloc_<ZelH264RateControl>(a, 1);
            if (l == NULL || encoder->rc[count] == NULL)
                return Fail_(encoder, ZEL_H264ENC_NO_MEMORY);
            l->spatialMode = q == 0 ? dl->spatialMode : ZEL_SPATIAL_MODE_ONE_TO_ONE;
            l->dependencyConfig = &c->dependencyLayerConfigs.begin[d];
            l->qualityConfig = &dl->qualityLayerConfigs.begin[q];
            l->temporalConfig = &dl->temporalLayerConfigs.begin[0];
            l->config = encoder->activeConfig;
            encoder->lyrPeriod[count] = 1;
            ++count;
        }
    }
    encoder->numSqLyrs = count;
    encoder->gd->numSpatialLayers = count;
    for (uint32_t n = 0; n < count; ++n)
    {
        encoder->sqLyr[n]->lowerLyr = n > 0 ? encoder->sqLyr[n - 1] : NULL;
        encoder->sqLyr[n]->upperLyr = n + 1 < count ? encoder->sqLyr[n + 1] : NULL;
    }

    encoder->lastFrameBits = 0;
    encoder->frameSizeWindow = 4;
    encoder->frameBitsWindowSumBefore = encoder->frameBitsWindowSum = 0;
    memset(encoder->frameBits, 0, sizeof(encoder->frameBits));
    encoder->lastEncodedFrameBits = 0;

    uint16_t idrPicId = 1;
    if (!c->idrPicId1BitPrec)
    {
        uint8_t bytes[2] = {0, 0};
        ZelRandomGetBytes(bytes, 2);
        idrPicId = uint16_t((bytes[0] | bytes[1] << 8) & 0x1FFF);
    }

    for (uint32_t n = count; n-- > 0;)
    {
        ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
        const uint32_t d = dependency[n], q = quality[n];
        l->idrPicId = idrPicId;
        l->frameNum = 0;
        l->framesSinceIdr = 0;
        l->lirMode = encoder->lirMode;
        l->interLayerDeblockingIdc = d > 0 && l->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE ? 2 : 1;
        int32_t result = SetLayerSize_(encoder, l);
        if (result != 0)
            return Fail_(encoder, result);
        if (c->numberOfTl0RefFrames == 0 || c->numberOfTl0RefFrames > 15)
            return Fail_(encoder, ZEL_H264ENC_WRONG_TL0_REFERENCES);
        l->numRefFrames = c->numberOfTl0RefFrames;
        const ZelVideoEncoderQualityLayerConfigContentBody* qc =
            ZelVideoEncoderQualityLayerConfigView(l->qualityConfig);
        const ZelVideoUncoveredRegionHandlerContentBody* urh =
            ZelVideoUncoveredRegionHandlerView(&qc->uncoveredRegionHandler);
        if (urh != NULL && urh->enable && c->activeCodecVersion >= 5)
        {
            l->uncoveredRegionOn = 1;
            l->numRefFrames = urh->numberRefFrames;
        }
        const uint32_t refs = l->numRefFrames > 2 ? l->numRefFrames : 2;
        const ZelBool oneToOneStack =
            (l->upperLyr != NULL && l->upperLyr->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE) ||
            (l->lowerLyr != NULL && l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_ONE);
        const uint32_t seqRefs =
            ZelH264DpbRefFramesForMode(c->temporalMode, refs, c->allRef) + (oneToOneStack ? 1 : 0);

        const ZelVideoRateControllerContentBody* rcc = ZelVideoRateControllerView(&qc->rateController);
        l->qpInit = uint8_t(rcc->qpInit);
        l->rcMethod = rcc->method;
        l->rc = encoder->rc[n];
        ZelRCConstruct(l->rc, int32_t(rcc->method), int32_t(c->temporalMode), int32_t(rcc->qpInit),
                       int32_t(rcc->qpInit), 0, 51, 15, 37, int32_t(d), int32_t(q));
        l->rc->lowerLayerRc = n > 0 ? encoder->rc[n - 1] : NULL;
        l->rc->upperLayerRc = n + 1 < count ? encoder->rc[n + 1] : NULL;

        SetSps_(encoder, l, n, seqRefs);
        SetPps_(encoder, l, n, n + 1 == count);
        /* In mode "4" the TL0 pictures are long-term references, one slot each, beside the short-term
           ones the mode keeps: the manager holds what the sequence parameter set announces. */
        const bool longTerm = c->temporalMode == ZEL_TEMPORAL_MODE_4;
        if (ZelH264EncoderSqLyrConstruct_(l, 1u << (l->sps->log2_max_frame_num_minus4 + 4),
                                          longTerm ? seqRefs - (oneToOneStack ? 1 : 0) : refs,
                                          &encoder->alignedAllocator) == NULL)
            return Fail_(encoder, ZEL_H264ENC_NO_MEMORY);
        if (longTerm)
        {
            l->refManager->longTermSlots = refs;
            l->refManager->maxLongTermFrameIdx = int32_t(refs) - 1;
        }
        l->dependencyId = uint8_t(d);
        l->qualityId = uint8_t(q);
        l->dqId = uint8_t(d * 16 + q);
        encoder->mbInfo[n] = l->mbAnalysis;
    }

    const ZelH264EncoderSqLyr* top = encoder->sqLyr[count - 1];
    /* A layer without a 2:1 step below it predicts from the base. */
    ZelH264EncoderSqLyr* lastStep = encoder->sqLyr[0];
    for (uint32_t n = 0; n < count; ++n)
    {
        ZelH264EncoderSqLyr* l = encoder->sqLyr[n];
        l->refLayerDqId = l->lowerLyr != NULL ? l->lowerLyr->dqId : 255;
        if (l->alignedWidth == top->alignedWidth)
            l->inputMode = 0;
        else if (l->lowerLyr != NULL && l->lowerLyr->alignedWidth == l->alignedWidth &&
                 l->lowerLyr->alignedHeight == l->alignedHeight)
            l->inputMode = 2;
        else
        {
            if (ZelPaddedImageConstruct(&l->ownInput, l->alignedWidth, l->alignedHeight, 0, 0, 0, ZEL_FALSE,
                                        0, &encoder->alignedAllocator) == NULL)
                return Fail_(encoder, ZEL_H264ENC_NO_MEMORY);
            l->inputMode = 1;
            l->inputPic = &l->ownInput;
        }
        if (n == 0)
            continue;
        if (l->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_ONE && l->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_TWO)
            return Fail_(encoder, ZEL_H264ENC_INVALID_SIZE);
        memset(&l->interLayerTables, 0, sizeof(l->interLayerTables));
        l->interLayerBase = l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO ? l->lowerLyr : lastStep;
        if (l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO)
        {
            /* Where the lower layer lies in this one, as the sequence parameters tell a decoder. */
            l->interLayerTables.cropLeft = l->sps->seq_scaled_ref_layer_left_offset >> 3;
            l->interLayerTables.cropTop = l->sps->seq_scaled_ref_layer_top_offset >> 3;
            l->interLayerTables.cropRight = l->sps->seq_scaled_ref_layer_right_offset >> 3;
            l->interLayerTables.cropBottom = l->sps->seq_scaled_ref_layer_bottom_offset >> 3;
            ZelSvcSetResamplePhases_(&l->interLayerTables, ZEL_SVC_RATIO_2TO1);
            lastStep = l;
        }
    }

    for (uint32_t n = 0; n < count; ++n)
    {
        if (ZelDataBufferConstruct(&encoder->spsBuf[n], ZEL_H264ENC_PARAMETER_SET_BYTES, a) == NULL)
            return Fail_(encoder, ZEL_H264ENC_NO_MEMORY);
        for (ZelDataBuffer& b : encoder->ppsBuf[n])
            if (ZelDataBufferConstruct(&b, ZEL_H264ENC_PARAMETER_SET_BYTES, a) == NULL)
                return Fail_(encoder, ZEL_H264ENC_NO_MEMORY);
        int32_t result = ZelH264EncoderWriteSps_(encoder, n, &encoder->spsBuf[n]);
        if (result == 0)
            result = ZelH264EncoderWritePps_(encoder, n, encoder->ppsBuf[n], &encoder->numPpsOfLyr[n]);
        if (result != 0)
            return Fail_(encoder, result);
    }
    encoder->mbWalkStep = ZelH264EncoderMbWalkStep_(encoder->sqLyr[0]->mbCount, encoder->mbWalkStep);
    encoder->sqLyr[0]->mbWalkStep = encoder->mbWalkStep;
    encoder->sqLyrsReady = 1;
    return 0;
}
