#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/h264enc/ZelH264EncoderHeaders.h"

#include <string.h>

static ZelLogCategoryCache gStsCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelH264EncoderSts", "Background detection, general rate control, and graceful degradation related log");

int ZelH264EncoderStsLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gStsCategory_);
}

#define SETTINGS_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelH264EncoderSettingsLogCategory(), __VA_ARGS__)

/* ---- construction and destruction ---- */

/* What construction has built so far, undone in reverse order. */
enum ZelH264EncoderBuilt_
{
    BUILT_LOCK_ = 1,
    BUILT_THREAD_LOCK_,
    BUILT_SEMAPHORES_,
    BUILT_ALLOCATOR_,
    BUILT_GD_,
    BUILT_AFR_,
    BUILT_AFFINITY_,
    BUILT_CONFIG_,
};

static void FreeConfigSlot_(ZelH264Encoder* encoder, uint32_t slot)
{
    if (encoder->configSlot[slot] == NULL)
        return;
    ZelSharedPtrDestruct(encoder->configSlot[slot]);
    ZelAllocatorDeallocate(encoder->allocator, encoder->configSlot[slot], sizeof(ZelSharedPtr));
    encoder->configSlot[slot] = NULL;
}

/* Frees what construction built up to and including `built`; from the thread lock on, the caller
   holds `lock`, which is released before the mutexes go. */
static void Undo_(ZelH264Encoder* encoder, int built, uint32_t semaphores, ZelBool destructing = ZEL_FALSE)
{
    if (built >= BUILT_CONFIG_)
    {
        ZelH264EncoderDestructMaxThreads_(encoder);
        ZelH264EncoderDestructSQLyrs_(encoder);
        ZelH264EncoderDestructGen_(encoder);
        FreeConfigSlot_(encoder, 0);
        FreeConfigSlot_(encoder, 1);
        encoder->activeConfig = NULL;
    }
    if (built >= BUILT_AFFINITY_)
        ZelBitVectorDestruct(&encoder->threadAffinity);
    if (built >= BUILT_AFR_)
        ZelAllocatorDeallocate(encoder->allocator, encoder->afr, sizeof(ZelAfrState));
    if (built >= BUILT_GD_)
    {
        ZelGdDestruct(encoder->gd);
        ZelAllocatorDeallocate(encoder->allocator, encoder->gd, sizeof(ZelGdState));
    }
    if (destructing)
        encoder->packetOverheadCallback = NULL;
    if (built >= BUILT_ALLOCATOR_)
        ZelAlignedAllocatorDestruct(&encoder->alignedAllocator);
    if (built >= BUILT_THREAD_LOCK_)
        ZelMutexUnlock(&encoder->lock);
    /* Construction undoes its steps in reverse order; destruction frees the locks first. */
    if (destructing)
    {
        ZelMutexDestruct(&encoder->lock);
        ZelMutexDestruct(&encoder->threadLock);
    }
    for (uint32_t i = 0; i < semaphores; ++i)
        ZelSemaphoreDestruct(i < ZEL_H264ENC_BARRIERS ? &encoder->barrierSem[i] : &encoder->sliceSem);
    if (destructing)
        return;
    if (built >= BUILT_THREAD_LOCK_)
        ZelMutexDestruct(&encoder->threadLock);
    ZelMutexDestruct(&encoder->lock);
}

void ZelH264EncoderSetHmeFromConfig_(ZelH264Encoder* encoder)
{
    const ZelVideoMeConfigContentBody* me =
        ZelVideoMeConfigView(ZelH264EncoderConfigGetMeConfig(encoder->activeConfig, 0, 0));
    const ZelVideoHierarchicalMeConfigContentBody* h = ZelVideoHierarchicalMeConfigView(
        ZelH264EncoderConfigGetHierarchicalMeConfig(encoder->activeConfig, 0, 0));
    ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    if (me != NULL && h != NULL && base != NULL && base->hmeBuilt && me->method == ZEL_ME_METHOD_HIERARCHICAL)
        ZelHmeSetParams(&base->hme, h->sparseX, h->sparseY, h->srX, h->srY, h->blkSize);
}

ZelH264Encoder* ZelH264EncoderConstruct(ZelH264Encoder* encoder, const ZelSharedPtr* config,
                                        ZelAllocator* allocator)
{
    static const int32_t kDropTwo[4] = {37, 37, 39, 40};
    static const int32_t kDropOne[4] = {44, 44, 46, 48};
    static const int32_t kRaise[4] = {30, 30, 30, 30};
    memset(static_cast<void*>(encoder), 0, sizeof(*encoder));
    encoder->lastError = ZEL_H264ENC_NO_MEMORY;
    encoder->scalabilitySeiReady = 0;

    if (ZelMutexConstruct(&encoder->lock) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct mutex.");
        return NULL;
    }
    if (ZelMutexConstruct(&encoder->threadLock) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct thread mutex.");
        Undo_(encoder, BUILT_LOCK_, 0);
        return NULL;
    }
    for (uint32_t i = 0; i <= ZEL_H264ENC_BARRIERS; ++i)
        if (ZelSemaphoreConstruct(i < ZEL_H264ENC_BARRIERS ? &encoder->barrierSem[i] : &encoder->sliceSem,
                                  0) == NULL)
        {
            SETTINGS_ERROR_("Encoder failed to construct semaphore.");
            ZelMutexLock(&encoder->lock);
            Undo_(encoder, BUILT_THREAD_LOCK_, i);
            return NULL;
        }
    ZelMutexLock(&encoder->lock);
    if (ZelAlignedAllocatorConstruct(&encoder->alignedAllocator, 16, allocator) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct aligned allocator.");
        Undo_(encoder, BUILT_SEMAPHORES_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }
    encoder->allocator = &encoder->alignedAllocator.allocator;

    encoder->gd = ZelAllocatorNew_<ZelGdState>(encoder->allocator);
    if (encoder->gd == NULL ||
        ZelGdConstruct(encoder->gd, ZEL_GD_MAX_SPATIAL_LAYERS, kDropTwo, kDropOne, kRaise) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct GD.");
        if (encoder->gd != NULL)
            ZelAllocatorDeallocate(encoder->allocator, encoder->gd, sizeof(ZelGdState));
        Undo_(encoder, BUILT_ALLOCATOR_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }
    ZelGdClearCallback(encoder->gd);

    encoder->afr = ZelAllocatorNew_<ZelAfrState>(encoder->allocator);
    if (encoder->afr == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct AFR.");
        Undo_(encoder, BUILT_GD_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }
    memset(encoder->afr, 0, sizeof(*encoder->afr));
    ZelAfrInit(encoder->afr);

    encoder->targetBitrate = 600;
    encoder->frameRate = 30;
    encoder->frameInterval = 33333333;
    encoder->genBuffersReady = encoder->sqLyrsReady = encoder->threadsReady = 0;
    encoder->numThreads = 0;
    if (ZelBitVectorConstructDefault(&encoder->threadAffinity, encoder->allocator) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct thread affinity.");
        Undo_(encoder, BUILT_AFR_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }

    encoder->lirMode = 1;
    encoder->pingPong[0] = encoder->pingPong[1] = 0;
    encoder->mbWalkStep = 0;
    encoder->mbWalkOn = 0;
    encoder->packetOverheadCallback = NULL;
    for (auto& row : encoder->packetOverheadBits)
        for (uint32_t& bits : row)
            bits = 416;
    encoder->forceIntra = 1;
    encoder->resetTl0IndexAtIdr = 1;
    encoder->temporalFilterOn = encoder->backgroundRefreshOn = 0;
    encoder->highRatePercent = 150;
    encoder->bandPhase = ZelH264EncoderPaBandPhase_;
    memset(encoder->sps, 0, sizeof(encoder->sps));
    memset(encoder->pps, 0, sizeof(encoder->pps));
    ZelMovementAlertConfigConstructDefault(&encoder->movementAlertConfig);

    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        encoder->configSlot[slot] = ZelAllocatorNew_<ZelSharedPtr>(encoder->allocator);
        if (encoder->configSlot[slot] == NULL)
        {
            SETTINGS_ERROR_("Encoder failed to construct config object.");
            Undo_(encoder, BUILT_CONFIG_, ZEL_H264ENC_BARRIERS + 1);
            return NULL;
        }
        *encoder->configSlot[slot] = ZelSharedPtr{};
    }
    /* The active value must not share content with the caller's: rebuilds write into it. */
    if (ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(encoder->configSlot[0], config) == NULL ||
        ZelH264EncoderConfigConstructDefault(encoder->configSlot[1], encoder->allocator) == NULL)
    {
        SETTINGS_ERROR_("Encoder failed to construct config object.");
        Undo_(encoder, BUILT_CONFIG_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }
    encoder->activeSlot = 0;
    encoder->activeConfig = encoder->configSlot[0];

    if (!ZelH264EncoderReconstructEncoderConfig(encoder))
    {
        Undo_(encoder, BUILT_CONFIG_, ZEL_H264ENC_BARRIERS + 1);
        return NULL;
    }
    ZelH264EncoderSetHmeFromConfig_(encoder);
    ZelMutexUnlock(&encoder->lock);
    return encoder;
}

void ZelH264EncoderDestruct(ZelH264Encoder* encoder)
{
    if (encoder == NULL)
        return;
    ZelMutexLock(&encoder->lock);
    if (encoder->scalabilitySeiReady)
        ZelH264LayerParamTableDestruct(&encoder->scalabilitySei);
    encoder->scalabilitySeiReady = 0;
    Undo_(encoder, BUILT_CONFIG_, ZEL_H264ENC_BARRIERS + 1, ZEL_TRUE);
}

/* ---- frame flow ---- */

/* Layers from the lowest requested intra layer up become intra; those below it are marked. */
static void ApplyIntraRequests_(ZelH264Encoder* encoder, int32_t frameTypeRequest[6])
{
    const uint32_t n = encoder->numSqLyrs;
    uint32_t first = n;
    for (uint32_t i = 0; i < n; ++i)
        if (frameTypeRequest[i] == 3)
        {
            first = i;
            break;
        }
    uint32_t all = 0;
    for (uint32_t i = 0; i < n; ++i)
        all += frameTypeRequest[i] == 3;
    if (all == n)
    {
        encoder->partialIntra = 0;
        return;
    }
    if (first == n)
        return;
    for (uint32_t i = 0; i < n; ++i)
        frameTypeRequest[i] = i < first ? 1 : 3;
    encoder->partialIntra = 1;
}

/* Each macroblock's offsets in the layer's input picture, which the coders read, and in the
   reconstructed picture, whose strides every picture of the layer's reference manager shares:
   deblocking and the reference reads take those. */
void ZelH264EncoderFillMacroblockOffsets_(ZelH264EncoderSqLyr* layer, uint32_t firstMb, uint32_t lastMb)
{
    const ZelPaddedImage* in = layer->curPic != NULL ? layer->curPic : layer->inputPic;
    if (in == NULL || layer->mbCoding == NULL)
        return;
    const int32_t ls = in->lumaStride, cs = in->chromaStride;
    const ZelPaddedImage* src = layer->inputPic != NULL ? layer->inputPic : in;
    const int32_t sls = src->lumaStride, scs = src->chromaStride;
    const uint32_t end = lastMb < layer->mbCount ? lastMb + 1 : layer->mbCount;
    if (firstMb >= end)
        return;
    int32_t x = int32_t(firstMb % layer->widthMbs), y = int32_t(firstMb / layer->widthMbs);
    for (uint32_t i = firstMb; i < end; ++i)
    {
        ZelH264MbData* mb = &layer->mbCoding[i];
        memset(mb, 0, sizeof(*mb));
        mb->typeCode = 2;
        mb->mb_type = 1;
        mb->sourceOffset[0] = 16 * y * sls + 16 * x;
        mb->sourceOffset[1] = 8 * y * scs + 8 * x;
        mb->lumaOffset = 16 * y * ls + 16 * x;
        mb->chromaOffset = 8 * y * cs + 8 * x;
        if (uint32_t(++x) == layer->widthMbs)
            x = 0, ++y;
    }
}

/* After a layer's frame: its picture is marked and its counters move. */
static void EndLayerFrame_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    if (layer->picture != NULL)
    {
        /* Its pixels are new: a quarter-size companion made before no longer shows it. */
        ZelPaddedImageSetChainByte(layer->picture, 0);
        ZelH264DpbMarkEncoded(layer->refManager, c->temporalMode, &layer->refSyntax, layer->picture);
        if (!layer->picture->isReference)
            layer->picture->inUse = 0;
    }
    if (layer->nalRefIdc != 0)
        layer->frameNum = uint16_t(layer->frameNum + 1);
    layer->framesSinceIdr += 1;
    layer->codedSinceIdr = 1;
}

/* Steps before the layers: the skip decisions of GD and AFR. True when the frame is skipped. */
static ZelBool SkipFrame_(ZelH264Encoder* encoder, const ZelH264EncoderConfigContentBody* c)
{
    ZelGdState* gd = encoder->gd;
    const ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    /* Degradation drops at most three frames of four: a base layer still over its target at its largest
       QP drops the frame too, until what it spent is back within its target. */
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    const ZelH264RateControl* baseRc = base->rc;
    const bool overrun = gdc != NULL && gdc->enable && baseRc->method != ZEL_RC_METHOD_FIXED_QP &&
                         base->overrunBits > 0 && baseRc->qp >= baseRc->qpMax;
    if ((ZelGdGetSkipFrame_(gd) || overrun) && !encoder->forceIntra && base->codedSinceIdr &&
        !encoder->partialIntra)
    {
        ZelGdPushHistory(gd, 0);
        gd->frameDropped = 1;
        if (base->rc->method == ZEL_RC_METHOD_FRAME_BASED2)
            for (uint32_t n = 0; n < encoder->numDependencyLayers && n < encoder->numSqLyrs; ++n)
                encoder->rc[n]->pendingFrames += 1;
        else
        {
            uint32_t rates[ZEL_H264ENC_MAX_SQ_LAYERS];
            for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
                rates[n] =
                    encoder
                        ->layerTargetRate[encoder->sqLyr[n]->dependencyId * 2 + encoder->sqLyr[n]->qualityId];
            ZelGdDropBookkeeping_(gd, encoder->rc, encoder->numSqLyrs, rates, encoder->frameInterval);
        }
        return ZEL_TRUE;
    }
    ZelGdPushHistory(gd, 1);
    gd->frameDropped = 0;
    const ZelVideoAdaptiveFrameRateConfigContentBody* afr =
        ZelVideoAdaptiveFrameRateConfigView(&c->adaptiveFrameRate);
    return c->synthetic && afr != NULL && afr->enable &&
           ZelAfrGetSkipFrame_(encoder->afr, encoder->frameInterval, afr->lowFps) && !encoder->forceIntra;
}

/* The per-frame switches and GD's parameters from the configuration. */
static void FrameSwitches_(ZelH264Encoder* encoder)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (c == NULL)
        return;
    ZelH264RateControl* topRc = encoder->rc[encoder->numSqLyrs - 1];
    topRc->spatialFilterMode = 0;
    if (!c->synthetic || encoder->afr->highFrameRate == 0)
    {
        const uint8_t* on = ZelTemporalFilterGetOn(&c->temporalFilter);
        encoder->temporalFilterOn = on != NULL && *on;
        if (encoder->sqLyr[encoder->numDependencyLayers - 1]->mbCount > 2024)
            topRc->spatialFilterMode = int32_t(c->spatialFilter);
        const ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshView(&c->backgroundRefresh);
        encoder->backgroundRefreshOn = br != NULL && br->qpStep != 0;
    }
    else
        encoder->temporalFilterOn = encoder->backgroundRefreshOn = 0;

    ZelGdState* gd = encoder->gd;
    ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation);
    if (c->synthetic)
    {
        if (gdc != NULL)
            gdc->enable = 0;
        for (uint32_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
        {
            ZelVideoEncoderDependencyLayerConfigContentBody* dl =
                ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
            for (uint32_t k = 0; dl != NULL && k < ZelVectorSize(&dl->temporalLayerConfigs) && k < 4; ++k)
            {
                ZelVideoEncoderTemporalLayerConfigContentBody* tl =
                    ZelVideoEncoderTemporalLayerConfigEdit(&dl->temporalLayerConfigs.begin[k]);
                if (tl != NULL)
                    tl->qpDelta = 0;
            }
        }
        return;
    }
    const ZelBool efficient = c->efficientEnhancementLayerEncoding == 1;
    gd->lowFrameRateTopLayer = efficient ? 1 : gdc != NULL && gdc->enable;
    for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
        ZelRCSetMinimalTopLayer(encoder->rc[n], efficient ? 1 : 0);
    if (gdc == NULL)
        return;
    ZelGdSetMaxTemporalLevel(gd, int32_t(gdc->lowestTemporalLevel));
    if (gdc->automaticParameterControl)
        return;
    const auto entry = [](const ZelVector<uint32_t>& v, uint32_t j)
    {
        const uint32_t n = ZelVectorSize(&v);
        return n == 0 ? 0 : int32_t(v.begin[j < n ? j : n - 1]);
    };
    for (uint32_t j = 0; j < 4; ++j)
    {
        ZelGdSetDropOneLevelQp(gd, j, entry(gdc->tblDropOneLevelQpThreshold, j), 1, 50);
        ZelGdSetDropTwoLevelsQp(gd, j, entry(gdc->tblDropTwoLevelsQpThreshold, j), 1, 50);
        ZelGdSetRaiseQp(gd, j, entry(gdc->tblQpLowerThreshold, j), 1, 49);
    }
}

/* Frame-size statistics, after coded and skipped frames alike. */
static void FrameStatistics_(ZelH264Encoder* encoder, uint32_t bits)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    const uint32_t window = encoder->frameSizeWindow < 4 ? encoder->frameSizeWindow : 4;
    if (gdc != NULL && gdc->enable && encoder->gd->frameDropped)
        encoder->frameBits[0] = encoder->lastFrameBits;
    else
    {
        encoder->frameBitsWindowSumBefore = 0;
        for (uint32_t i = 0; i < window; ++i)
            encoder->frameBitsWindowSumBefore += encoder->frameBits[i];
        encoder->frameBits[0] = encoder->lastFrameBits = bits / ZelGdFrameRateDivisor(encoder->gd);
    }
    encoder->frameBitsWindowSum = 0;
    for (uint32_t i = 0; i < window; ++i)
        encoder->frameBitsWindowSum += encoder->frameBits[i];
    for (uint32_t i = 3; i > 0; --i)
        encoder->frameBits[i] = encoder->frameBits[i - 1];
}

/* The steps of one frame that is not skipped, from the input to the coded layers. */
static int32_t CodeFrame_(ZelH264Encoder* encoder, int32_t frameTypeRequest[6], const ZelVideoFrame* frame,
                          const int32_t layerHint[6], ZelH264EncoderGetBuffer getBuffer,
                          ZelH264EncoderDeliver deliver, void* userData, ZelBool replay, ZelBool firstPass,
                          uint32_t* bits)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    ZelVideoFrame made;
    const ZelVideoFrame* use = NULL;
    if (ZelH264EncoderPrepareInput_(encoder, frame, &made, &use) != 0)
        return ZEL_H264ENC_NO_MEMORY;
    int32_t result = 0;
    if (!encoder->bitrateFrozen)
        ZelH264EncoderCalculateBitrate_(encoder);
    encoder->numThreadsAtFrame = encoder->numThreads;
    for (uint32_t t = 0; t < encoder->numSqLyrs && result == 0; ++t)
    {
        ZelH264EncoderSqLyr* layer = encoder->sqLyr[t];
        result = ZelSetSLyrEncoderParams_(layer, encoder, t, frameTypeRequest[layer->dependencyId],
                                          layerHint != NULL ? layerHint[t] : 0, encoder->partialIntra);
        if (result != 0)
            break;
        if (t == 0)
            for (uint32_t k = 0; k < encoder->numThreads; ++k)
            {
                encoder->threadData[k].baseFirstMb = encoder->threadData[k].firstMb[0];
                encoder->threadData[k].baseLastMb = encoder->threadData[k].lastMb[0];
            }
    }
    ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    if (result == 0 && base->hmeBuilt && base->idrFlag == 0 && base->rc != NULL)
    {
        /* The pre-search prices vectors at the QP the base layer last used at this temporal id. */
        const int32_t last = base->rc->lastQp[base->temporalId < 4 ? base->temporalId : 3];
        const uint32_t qp = uint32_t(last < 0 ? 0 : last > 51 ? 51 : last);
        ZelHmeSetLambda(&base->hme, base->temporalId, qp, ZelH264MeLambdaTable[qp]);
    }
    if (result == 0)
    {
        if (encoder->forceIntra)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelH264EncoderStsLogCategory(),
                    "Encoding I FRAME with %u spatial layers, (%zu x %zu)", encoder->numSqLyrs,
                    size_t(ZelVideoFrameGetWidth(frame)), size_t(ZelVideoFrameGetHeight(frame)));
        encoder->forceIntra = 0;
        /* The second pass codes the first pass's reconstructions, which the pre-analysis would overwrite
           with the scaled input. */
        if (!(replay && !firstPass && base->idrFlag))
        {
            result = ZelH264EncoderPreAnalyze_(encoder, use);
            /* The references' quarter-size copies were made from them: the next pre-analysis keeps them. */
            if (result == 0 && base->idrFlag == 0 && ZelH264EncoderPaHierarchical_(base))
                ZelH264EncoderPaMarkQuartersCurrent_(encoder);
        }
        else
            /* The pre-analysis clears the records band by band; without it the first pass's would stay. */
            for (uint32_t t = 0; t < encoder->numSqLyrs; ++t)
                ZelH264EncoderFillMacroblockOffsets_(encoder->sqLyr[t], 0, encoder->sqLyr[t]->mbCount);
    }
    *bits = 0;
    const ZelH264EncoderConfigContentBody* cfg = ZelH264EncoderConfigView(encoder->activeConfig);
    for (uint32_t t = 0; t < encoder->numSqLyrs && result == 0; ++t)
    {
        ZelH264EncoderSqLyr* layer = encoder->sqLyr[t];
        /* Nothing predicts from a top picture that is no reference: its inter macroblocks need no
           reconstruction unless asked for. The base keeps it while intra prediction may read inter
           neighbours. */
        layer->reconstruct = 1;
        if (t + 1 == encoder->numSqLyrs &&
            ((!cfg->reconstructAllTemporalLayers && layer->nalRefIdc == 0) ||
             (encoder->gd->efficientEnhancement && cfg->efficientEnhancementLayerEncoding == 1 &&
              layer->temporalId == 2)))
            layer->reconstruct = 0;
        if (t == 0 && layer->pps != NULL && !layer->pps->constrained_intra_pred_flag)
            layer->reconstruct = 1;
        memcpy(layer->mbNeighboursSaved, layer->mbNeighbours, layer->mbCount);
        memset(layer->mbNeighboursCleared, 0, layer->mbCount);
        layer->firstPass = replay && frameTypeRequest[0] != 3 ? 1 : 0;
        uint32_t layerBits = 0, overhead = 0;
        result = ZelH264EncodeSLyr_(encoder, layer, encoder->gd, getBuffer, deliver, userData, t,
                                    c->annexB ? ZEL_TRUE : ZEL_FALSE, &layerBits, &overhead);
        *bits += layerBits + overhead;
        /* A first pass is never sent: it leaves the references and counters as they were. */
        if (layer->firstPass && layer->picture != NULL)
            ZelPaddedImageSetChainByte(layer->picture, 0);
        else if (!layer->firstPass)
            EndLayerFrame_(encoder, layer);
    }
    if (use == &made)
        ZelVideoFrameDestruct(&made);
    return result;
}

int32_t ZelH264EncoderEncodeFromVideoFrame(ZelH264Encoder* encoder, int32_t frameTypeRequest[6],
                                           const ZelVideoFrame* frame, ZelH264EncoderGetBuffer getBuffer,
                                           ZelH264EncoderDeliver deliver, void* userData,
                                           const int32_t layerHint[6])
{
    const int category = ZelH264EncoderStsLogCategory();
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    if (frame == NULL || ZelVideoFrameGetFormat(frame) != ZEL_MEDIAFORMAT_I420)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Error! Input frame is not I420 format.");
        return ZEL_H264ENC_NOT_I420;
    }
    ZelMutexHold hold(&encoder->lock);
    if (!encoder->genBuffersReady || !encoder->sqLyrsReady || !encoder->threadsReady)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Error! Encoder not constructed/configured correctly.");
        return ZEL_H264ENC_INVALID_CODEC;
    }
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    if (int64_t(width) < c->width || int64_t(height) < c->height)
    {
        ZEL_LOG(
            ZEL_LOGLEVEL_WARNING, category,
            "Encoder not configured to encode the input resolution (%ld x %ld), configured to encode %d x %d",
            long(width), long(height), int(c->width), int(c->height));
        return ZEL_H264ENC_RESOLUTION_MISMATCH;
    }
    /* Replay: the frame is coded as inter first, without output, and its reconstruction is then coded
       as the intra frame, so that the intra frame shows what a receiver of the inter stream shows. */
    const ZelH264Dpb* baseRefs = encoder->sqLyr[0]->refManager;
    const ZelBool replay = c->quiloReplayMode && frameTypeRequest[0] == 3 && baseRefs != NULL &&
                                   baseRefs->shortTermCount + baseRefs->longTermCount > 0
                               ? ZEL_TRUE
                               : ZEL_FALSE;
    /* Each layer earns its share of every input frame, coded or not. At most one allocation period is
       saved up (its base picture costs several frames' share), so that a layer long under its target
       cannot burst. The base layer owes at most a second of its rate, so that one long over it (an old
       scene, a start) does not stop every layer for longer; a layer above it owes up to two, as on hard
       content one of its pictures at the largest QP can cost more than a second of its rate, and a debt
       cut at one let it code the next one too soon and run at up to twice its target. */
    for (uint32_t n = 0; n < encoder->numSqLyrs; ++n)
    {
        ZelH264EncoderSqLyr* layer = encoder->sqLyr[n];
        const int64_t rate =
            int64_t(encoder->layerTargetRate[layer->dependencyId * 2 + layer->qualityId]) * 1000;
        const int64_t budget = rate * encoder->frameInterval / 1000000000;
        const int64_t period = budget > layer->rc->frameBits ? budget : layer->rc->frameBits;
        const int64_t left = layer->overrunBits - budget;
        const int64_t owed = n == 0 ? rate : 2 * rate;
        layer->overrunBits = left < -period ? -period : left > owed ? owed : left;
    }
    /* A partial intra frame is the frame that asked for it; only a replay's second pass keeps its mark. */
    encoder->partialIntra = 0;
    ZelPaddedImage* replayed[ZEL_H264ENC_MAX_SQ_LAYERS] = {};
    uint32_t bits = 0;
    int32_t result = 0;
    ZelBool coded = ZEL_FALSE;
    for (;;)
    {
        if (replay)
            frameTypeRequest[0] = frameTypeRequest[0] == 3 ? 0 : 3;
        if (encoder->lirMode == 2 && c->decodingLoopMode == ZEL_DECODING_LOOP_OFF)
        {
            encoder->lirMode = 1;
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category,
                    "Encoder was asked to do LIR with ALL-IBL using single loop. That is not allowed (reverting "
                    "to use "
                    "Spatial-And-IBL with single loop)");
        }
        ApplyIntraRequests_(encoder, frameTypeRequest);
        if (SkipFrame_(encoder, c))
            break;
        FrameSwitches_(encoder);
        const ZelBool firstPass = replay && frameTypeRequest[0] != 3 ? ZEL_TRUE : ZEL_FALSE;
        result = CodeFrame_(encoder, frameTypeRequest, frame, layerHint, getBuffer, deliver, userData, replay,
                            firstPass, &bits);
        if (result != 0)
            break;
        coded = ZEL_TRUE;
        if (!replay || frameTypeRequest[0] == 3)
            break;
        for (uint32_t t = 0; t < encoder->numSqLyrs; ++t)
        {
            /* Kept out of the pool until the second pass has coded it. */
            ZelH264EncoderSqLyr* layer = encoder->sqLyr[t];
            replayed[t] = layer->curPic;
            replayed[t]->inUse = 1;
            if (!encoder->sqLyr[0]->idrFlag)
                layer->inputPic = layer->curPic;
        }
    }
    for (uint32_t t = 0; t < encoder->numSqLyrs; ++t)
    {
        ZelH264EncoderSqLyr* layer = encoder->sqLyr[t];
        if (replayed[t] == NULL)
            continue;
        if (replayed[t] != layer->curPic && !ZelH264DpbIsReference(layer->refManager, replayed[t]))
            ZelPaddedImageResetPadding(replayed[t]);
        layer->inputPic = layer->inputMode == 1   ? &layer->ownInput
                          : layer->inputMode == 2 && layer->lowerLyr != NULL ? layer->lowerLyr->inputPic
                                                                              : &encoder->inputPicture;
    }
    if (result != 0)
        return result;
    if (coded)
    {
        encoder->lastEncodedFrameBits = bits;
        ZelH264EncoderMovementAlert_(encoder, encoder->sqLyr[encoder->numSqLyrs - 1]->temporalId);
        if (encoder->movementAlertCallback != NULL && encoder->movementAlert.alert != 0)
            encoder->movementAlertCallback(&encoder->movementAlert, encoder->movementAlertUserData);
    }
    FrameStatistics_(encoder, bits);
    ZelRCCalculateLongTermAvgQp(encoder);
    c = ZelH264EncoderConfigView(encoder->activeConfig);
    ZelGdResolutionChangeUpdate_(encoder->gd, c->width, c->height);
    return result;
}

uint32_t ZelH264EncoderGetGdCodedFrameRate(ZelH264Encoder* encoder)
{
    return encoder != NULL ? ZelGdCodedFramesPerSecond(encoder->gd, encoder->frameInterval) : 0;
}

int32_t ZelH264EncoderSetLayerRateControlParam(ZelH264Encoder* encoder, uint32_t sqLayer, uint32_t value)
{
    if (sqLayer > 5)
        return ZEL_H264ENC_INVALID_SQ_LAYER;
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_VALUE;
    /* The frame's rate control reads the limit while it codes. */
    ZelMutexHold hold(&encoder->lock);
    if (sqLayer >= encoder->numSqLyrs || encoder->rc[sqLayer] == NULL)
        return ZEL_H264ENC_INVALID_VALUE;
    return ZelRCSetMaxTl0Percentage(encoder->rc[sqLayer], value) != 0 ? ZEL_H264ENC_INVALID_VALUE : 0;
}

/* ---- input preparation ---- */

static void CopyPlane_(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination, uint32_t pitch,
                       uint32_t width, uint32_t rows)
{
    for (uint32_t y = 0; y < rows; ++y)
        memcpy(destination + size_t(y) * pitch, source + size_t(y) * sourcePitch, width);
}

void ZelVideoExtendPlane(uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t height, uint32_t paddedWidth,
                          uint32_t paddedHeight)
{
    if (width == 0 || height == 0)
        return;
    for (uint32_t y = 0; y < height && width < paddedWidth; ++y)
        memset(plane + size_t(y) * pitch + width, plane[size_t(y) * pitch + width - 1], paddedWidth - width);
    for (uint32_t y = height; y < paddedHeight; ++y)
        memcpy(plane + size_t(y) * pitch, plane + size_t(height - 1) * pitch, paddedWidth);
}

int32_t ZelH264EncoderPrepareInput_(ZelH264Encoder* encoder, const ZelVideoFrame* frame, ZelVideoFrame* made,
                                    const ZelVideoFrame** use)
{
    const ZelH264EncoderSqLyr* top = encoder->sqLyr[encoder->numSqLyrs - 1];
    const uint32_t pw = top->alignedWidth, ph = top->alignedHeight;
    const uint32_t width = ZelVideoFrameGetWidth(frame), height = ZelVideoFrameGetHeight(frame);
    *use = frame;
    if (!ZelVideoFrameHasRoom(frame, pw, ph))
    {
        if (ZelVideoFrameConstruct(made, ZEL_MEDIAFORMAT_I420, pw, ph, NULL, 0, NULL, frame->allocator) ==
            NULL)
            return ZEL_H264ENC_NO_MEMORY;
        for (uint32_t i = 0; i < 3; ++i)
            CopyPlane_(ZelVideoFrameGetPlaneData(frame, i), ZelVideoFrameGetPlanePitch(frame, i),
                       ZelVideoFrameGetPlaneData(made, i), ZelVideoFrameGetPlanePitch(made, i),
                       i == 0 ? width : width / 2, i == 0 ? height : height / 2);
        *use = made;
    }
    /* Samples the producer has already padded count as picture. */
    ZelVideoFrameImpl* impl = ZelVideoFrameGetImpl(*use);
    const uint32_t* padding =
        impl != NULL ? ZelPropertiesGetUintCStr(&impl->media.properties, "lumaPadding") : NULL;
    const uint32_t extra = padding != NULL ? *padding : 0;
    const uint32_t w = width + extra < pw ? width + extra : pw, h = height + extra < ph ? height + extra : ph;
    for (uint32_t i = 0; i < 3; ++i)
        ZelVideoExtendPlane(ZelVideoFrameGetPlaneData(*use, i), ZelVideoFrameGetPlanePitch(*use, i),
                     i == 0 ? w : w / 2, i == 0 ? h : h / 2, i == 0 ? pw : pw / 2, i == 0 ? ph : ph / 2);
    return 0;
}

/* ---- movement alert ---- */

void ZelH264EncoderMovementAlert_(ZelH264Encoder* encoder, uint32_t temporalId)
{
    const ZelMovementAlertConfig* cfg = &encoder->movementAlertConfig;
    ZelMovementAlertData* alert = &encoder->movementAlert;
    const ZelH264EncoderSqLyr* top = encoder->numSqLyrs > 0 ? encoder->sqLyr[encoder->numSqLyrs - 1] : NULL;
    if (!cfg->enable || encoder->movementAlertCallback == NULL || top == NULL || cfg->referenceWidth <= 0 ||
        cfg->referenceHeight <= 0)
    {
        alert->alert = 0;
        return;
    }
    const int64_t aw = top->alignedWidth, ah = top->alignedHeight;
    const int64_t rw = cfg->referenceWidth, rh = cfg->referenceHeight;
    const int64_t lastColumn = top->widthMbs - 1, lastRow = top->heightMbs - 1;
    int64_t c0 = (cfg->regionX0 * aw / rw) / 16, r0 = (cfg->regionY0 * ah / rh) / 16;
    int64_t c1 = (cfg->regionX1 * aw / rw + 15) / 16, r1 = (cfg->regionY1 * ah / rh + 15) / 16;
    c1 = c1 < lastColumn ? c1 : lastColumn;
    r1 = r1 < lastRow ? r1 : lastRow;
    if (c0 < 0 || r0 < 0 || c1 < c0 || r1 < r0)
        return;

    /* The frame rate this temporal layer is seen at. */
    const int32_t levels = encoder->gd->temporalModeCount;
    uint32_t rate = encoder->frameRate;
    if ((levels == 4 && temporalId < 2) || (levels == 3 && temporalId == 0))
        rate /= 4;
    else if ((levels == 4 && temporalId == 2) || (levels == 3 && temporalId == 1) ||
             (levels == 2 && temporalId == 0))
        rate /= 2;
    rate = rate > 0 ? rate : 1;
    const int64_t t = (rate / 2 + (cfg->motionThreshold * aw / rw) * 30) / rate;
    const int64_t t2 = t * t;

    uint32_t intra = 0, moving = 0, strong = 0;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
        {
            const ZelH264MbData* mb = &top->mbCoding[r * top->widthMbs + c];
            if (mb->typeCode < 31)
            {
                ++intra;
                continue;
            }
            const int64_t x = mb->mv[0].x >> 2, y = mb->mv[0].y >> 2;
            if (x == 0 && y == 0)
                continue;
            ++moving;
            strong += x * x + y * y >= t2;
        }
    const uint32_t n = uint32_t((c1 - c0 + 1) * (r1 - r0 + 1));
    alert->count0 = (intra * 100 + n / 2) / n;
    alert->count1 = (moving * 100 + n / 2) / n;
    alert->count2 = (strong * 100 + n / 2) / n;
    if (alert->count1 + alert->count0 >= uint32_t(cfg->movingPercent) ||
        alert->count2 + alert->count0 >= uint32_t(cfg->changedPercent))
        ++alert->alert;
    else
        alert->alert = 0;
}

/* ---- accessors ---- */

int32_t ZelH264EncoderGetEncoderConfig(ZelH264Encoder* encoder, ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    ZelMutexHold hold(&encoder->lock);
    return ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(config, encoder->activeConfig) != NULL
               ? ZEL_H264ENC_OK
               : ZEL_H264ENC_NO_MEMORY;
}

int32_t ZelH264EncoderSetEncoderConfig(ZelH264Encoder* encoder, const ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    ZelMutexHold hold(&encoder->lock);
    return ZelH264EncoderSetEncoderConfig_(encoder, config);
}

int32_t ZelH264EncoderLockAndGetEncoderConfig(ZelH264Encoder* encoder, ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    if (ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(config, encoder->activeConfig) != NULL)
        return ZEL_H264ENC_OK;
    /* Without a copy the caller applies nothing, and nothing else would release the lock. */
    ZelMutexUnlock(&encoder->lock);
    return ZEL_H264ENC_NO_MEMORY;
}

int32_t ZelH264EncoderSetEncoderConfigAndUnlock(ZelH264Encoder* encoder, const ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    int32_t result = ZelH264EncoderSetEncoderConfig_(encoder, config);
    ZelMutexUnlock(&encoder->lock);
    return result;
}

void ZelH264EncoderLock(ZelH264Encoder* encoder)
{
    ZelMutexLock(&encoder->lock);
}

void ZelH264EncoderUnlock(ZelH264Encoder* encoder)
{
    ZelMutexUnlock(&encoder->lock);
}

uint32_t ZelH264EncoderEstimateBitrate(uint32_t width, uint32_t height, uint32_t fps, uint32_t temporalLayers)
{
    if (fps == 0)
        return 0;
    return ZelVideoCodecCommonEstimateBitrate(0, 0, width, height, int64_t(1000000000) / fps, temporalLayers,
                                              100);
}

ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder* encoder, const ZelSharedPtr* operatingMode)
{
    if (encoder == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&encoder->lock);
    ZelSharedPtr copy;
    if (ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(&copy, encoder->activeConfig) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelH264EncoderConfigSetOperatingMode(&copy, operatingMode) &&
                 ZelH264EncoderSetEncoderConfig_(encoder, &copy) == ZEL_H264ENC_OK;
    ZelSharedPtrDestruct(&copy);
    return ok;
}

uint32_t ZelH264EncoderGetAfrFrameRate(ZelH264Encoder* encoder)
{
    ZelMutexHold hold(&encoder->lock);
    return ZelAfrGetCurrentFps(encoder->afr);
}

uint32_t ZelH264EncoderGetActiveCodecVersion(ZelH264Encoder* encoder)
{
    if (encoder == NULL)
        return 5;
    ZelMutexHold hold(&encoder->lock);
    return ZelH264EncoderConfigView(encoder->activeConfig)->activeCodecVersion;
}

uint32_t ZelH264EncoderGetMbWalkStep(ZelH264Encoder* encoder)
{
    return encoder->mbWalkStep;
}

void ZelH264EncoderSetMbWalkPeriod(ZelH264Encoder* encoder, uint32_t period)
{
    const uint32_t mbs = encoder->sqLyr[0] != NULL ? encoder->sqLyr[0]->mbCount : 0;
    encoder->mbWalkStep = ZelH264EncoderMbWalkStep_(mbs, period);
    if (encoder->sqLyr[0] != NULL)
        encoder->sqLyr[0]->mbWalkStep = encoder->mbWalkStep;
}

ZelBool ZelH264EncoderIsMbWalkOn(ZelH264Encoder* encoder)
{
    return encoder->mbWalkStep != 0 && encoder->mbWalkOn;
}

void ZelH264EncoderSetMbWalk(ZelH264Encoder* encoder, ZelBool on)
{
    ZelH264EncoderSetMbWalkPeriod(encoder, on ? 50 : 0);
    encoder->mbWalkOn = on ? 1 : 0;
}

int32_t ZelH264EncoderSetGdCallback(ZelH264Encoder* encoder, ZelGdResolutionCallback callback, void* data)
{
    if (encoder == NULL || encoder->gd == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    ZelGdSetCallback(encoder->gd, callback, data);
    return 0;
}

int32_t ZelH264EncoderRegisterGdCallback(ZelH264Encoder* encoder, ZelGdResolutionCallback callback,
                                         void* data)
{
    return ZelH264EncoderSetGdCallback(encoder, callback, data);
}

void ZelH264EncoderSetPacketOverheadCallback(ZelH264Encoder* encoder,
                                             ZelH264EncoderPacketOverheadCallback callback)
{
    ZelMutexHold hold(&encoder->lock);
    encoder->packetOverheadCallback = callback;
}

void ZelH264EncoderSetResetTl0IndexAtIdr(ZelH264Encoder* encoder, uint8_t flag)
{
    ZelMutexHold hold(&encoder->lock);
    encoder->resetTl0IndexAtIdr = flag;
}

int32_t ZelH264EncoderSetEfficientEnhancementLayerEncoding(ZelH264Encoder* encoder, uint32_t value)
{
    ZelMutexHold hold(&encoder->lock);
    int32_t result = ZEL_H264ENC_INVALID_VALUE;
    if (encoder->numSqLyrs > 0)
        result = ZelH264EncoderSetGdHighestSpatialLevel_(encoder, encoder->numSqLyrs - 1, value != 0 ? 1 : 0);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (c != NULL)
        c->efficientEnhancementLayerEncoding = value;
    return result;
}

ZelBool ZelH264EncoderGetGdFrameSkipped(ZelH264Encoder* encoder)
{
    return encoder->gd->frameDropped;
}

int32_t ZelH264EncoderSetPacketOverhead(ZelH264Encoder* encoder, uint32_t sqLayer, uint32_t temporalLevel,
                                        uint32_t bits)
{
    if (sqLayer > 5)
        return ZEL_H264ENC_INVALID_SQ_LAYER;
    if (temporalLevel > 3)
        return ZEL_H264ENC_INVALID_TEMPORAL_LAYER;
    ZelMutexHold hold(&encoder->lock);
    encoder->packetOverheadBits[sqLayer][temporalLevel] = bits;
    return ZEL_H264ENC_OK;
}

int32_t ZelH264EncoderSetLayerTargetRate(ZelH264Encoder* encoder, uint32_t dependencyLayer,
                                         uint32_t qualityLayer, uint32_t kbps)
{
    if (dependencyLayer > 2)
        return ZEL_H264ENC_INVALID_DEPENDENCY_LAYER;
    if (qualityLayer > 1)
        return ZEL_H264ENC_INVALID_QUALITY_LAYER;
    if (encoder == NULL || kbps == 0)
        return ZEL_H264ENC_INVALID_VALUE;
    encoder->layerTargetRate[dependencyLayer * 2 + qualityLayer] = kbps;
    return ZEL_H264ENC_OK;
}

int32_t ZelH264EncoderSetTargetBitrate(ZelH264Encoder* encoder, uint32_t kbps)
{
    if (encoder == NULL || kbps == 0)
        return ZEL_H264ENC_INVALID_VALUE;
    /* Set from the session's timer while the encoding thread reads it under the core's lock. */
    __atomic_store_n(&encoder->targetBitrate, kbps, __ATOMIC_RELAXED);
    return ZEL_H264ENC_OK;
}

int32_t ZelH264EncoderSetFrameRate(ZelH264Encoder* encoder, uint32_t fps)
{
    if (encoder == NULL || fps == 0)
        return ZEL_H264ENC_INVALID_VALUE;
    if (fps < 123 && fps != encoder->frameRate)
    {
        encoder->frameRate = fps;
        encoder->frameInterval = int64_t(1000000000) / fps;
    }
    return ZEL_H264ENC_OK;
}

int32_t ZelH264EncoderSetFrameInterval(ZelH264Encoder* encoder, int64_t ns)
{
    if (encoder == NULL || ns == 0)
        return ZEL_H264ENC_INVALID_VALUE;
    if (ns > 8100000)
        encoder->frameInterval = ns;
    return ZEL_H264ENC_OK;
}

uint32_t ZelH264EncoderGetThreadLayerIndex(ZelH264Encoder* encoder, uint32_t thread)
{
    return encoder != NULL && thread < encoder->numThreads ? encoder->threadData[thread].sqLayer : 0;
}

uint8_t ZelH264EncoderGetThreadLayerDone(ZelH264Encoder* encoder, uint32_t thread)
{
    return encoder != NULL && thread < encoder->numThreads ? encoder->threadData[thread].complete : 0;
}

/* A layer that is not built answers as one above the last. */
template <typename T, typename Field>
static T LayerField_(ZelH264Encoder* encoder, uint32_t sqLayer, Field field)
{
    const ZelH264EncoderSqLyr* l =
        encoder != NULL && sqLayer < ZEL_H264ENC_MAX_SQ_LAYERS ? encoder->sqLyr[sqLayer] : NULL;
    return l != NULL ? T(field(l)) : T(0);
}

uint32_t ZelH264EncoderGetSqLyrDependencyId(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint32_t>(encoder, sqLayer,
                                 [](const ZelH264EncoderSqLyr* l) { return l->dependencyId; });
}

uint32_t ZelH264EncoderGetSqLyrQualityId(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint32_t>(encoder, sqLayer, [](const ZelH264EncoderSqLyr* l) { return l->qualityId; });
}

uint32_t ZelH264EncoderGetSqLyrTemporalId(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint32_t>(encoder, sqLayer,
                                 [](const ZelH264EncoderSqLyr* l) { return l->temporalId; });
}

uint32_t ZelH264EncoderGetSqLyrIsIdr(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint32_t>(encoder, sqLayer,
                                 [](const ZelH264EncoderSqLyr* l) { return l->idrFlag ? 1u : 0u; });
}

uint8_t ZelH264EncoderGetSqLyrTl0DepRepIdx(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint8_t>(encoder, sqLayer,
                                [](const ZelH264EncoderSqLyr* l) { return l->tl0DepRepIdx; });
}

uint16_t ZelH264EncoderGetSqLyrIdrPicId(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint16_t>(encoder, sqLayer, [](const ZelH264EncoderSqLyr* l) { return l->idrPicId; });
}

uint32_t ZelH264EncoderGetSqLyrQp(ZelH264Encoder* encoder, uint32_t sqLayer)
{
    return LayerField_<uint32_t>(encoder, sqLayer, [](const ZelH264EncoderSqLyr* l) { return l->qp; });
}

int32_t ZelH264EncoderWritePrefixNal(ZelH264Encoder* encoder, ZelDataBuffer* buffer)
{
    if (encoder == NULL || encoder->sqLyr[0] == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    return ZelH264EncoderAppendPrefixNal(encoder->sqLyr[0], c != NULL && c->annexB, buffer);
}

void ZelH264EncoderSetLirMode(ZelH264Encoder* encoder, uint8_t mode)
{
    encoder->lirMode = mode;
}

void ZelH264EncoderSetMovementAlertConfig(ZelH264Encoder* encoder, const ZelMovementAlertConfig* config)
{
    encoder->movementAlertConfig = *config;
}

void ZelH264EncoderGetMovementAlertConfig(ZelH264Encoder* encoder, ZelMovementAlertConfig* config)
{
    *config = encoder->movementAlertConfig;
}

void ZelH264EncoderSetMovementAlertCallback(ZelH264Encoder* encoder,
                                            ZelH264EncoderMovementAlertCallback callback, void* data)
{
    encoder->movementAlertCallback = callback;
    encoder->movementAlertUserData = data;
}
