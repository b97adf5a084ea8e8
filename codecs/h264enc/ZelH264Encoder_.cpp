#include "codecs/h264enc/ZelH264Encoder.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

#define SETTINGS_LOG_(level, ...) ZEL_LOG((level), ZelH264EncoderSettingsLogCategory(), __VA_ARGS__)

enum ZelH264EncoderRebuild_
{
    REBUILD_NONE_,
    REBUILD_THREADS_,
    REBUILD_ALL_,
};

static ZelBool Ready_(const ZelH264Encoder* encoder)
{
    return encoder->genBuffersReady && encoder->sqLyrsReady && encoder->threadsReady;
}

static void FreeAll_(ZelH264Encoder* encoder)
{
    ZelH264EncoderDestructMaxThreads_(encoder);
    ZelH264EncoderDestructSQLyrs_(encoder);
    ZelH264EncoderDestructGen_(encoder);
}

/* What must be rebuilt to go from the active configuration to the new one. */
static ZelH264EncoderRebuild_ RebuildKind_(const ZelH264Encoder* encoder, const ZelSharedPtr* next)
{
    const ZelH264EncoderConfigContentBody* a = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelH264EncoderConfigContentBody* b = ZelH264EncoderConfigView(next);
    /* An encoder left without layers by a failed revert is rebuilt whatever the change. */
    ZelBool all = !Ready_(encoder) || a->width != b->width || a->height != b->height ||
                  a->synthetic != b->synthetic || a->decodingLoopMode != b->decodingLoopMode ||
                  a->allRef != b->allRef || a->idrPicId1BitPrec != b->idrPicId1BitPrec ||
                  a->sarWidth != b->sarWidth || a->sarHeight != b->sarHeight ||
                  a->temporalMode != b->temporalMode || a->activeCodecVersion != b->activeCodecVersion ||
                  b->numDependencyLayers != encoder->numDependencyLayers;
    for (uint32_t d = 0; d < b->numDependencyLayers && d < ZelVectorSize(&b->dependencyLayerConfigs); ++d)
    {
        const ZelVideoEncoderDependencyLayerConfigContentBody* ld =
            ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(next, d));
        const ZelVideoEncoderDependencyLayerConfigContentBody* la = ZelVideoEncoderDependencyLayerConfigView(
            ZelH264EncoderConfigGetDependencyLayer(encoder->activeConfig, d));
        if (ld == NULL)
            break;
        if (!all && (la == NULL || la->spatialMode != ld->spatialMode ||
                     la->numQualityLayers != ld->numQualityLayers))
            all = ZEL_TRUE;
        for (uint32_t q = 0; q < ld->numQualityLayers && q < ZelVectorSize(&ld->qualityLayerConfigs); ++q)
        {
            if (all)
                break;
            const ZelVideoEncoderQualityLayerConfigContentBody* qb =
                ZelVideoEncoderQualityLayerConfigView(&ld->qualityLayerConfigs.begin[q]);
            const ZelVideoEncoderQualityLayerConfigContentBody* qa = ZelVideoEncoderQualityLayerConfigView(
                ZelH264EncoderConfigGetQualityLayer(encoder->activeConfig, d, q));
            const ZelVideoRateControllerContentBody* rc =
                qb != NULL ? ZelVideoRateControllerView(&qb->rateController) : NULL;
            if (rc != NULL && rc->qpMax - rc->qpMin < 15u)
                SETTINGS_LOG_(
                    ZEL_LOGLEVEL_WARNING,
                    "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation might not work "
                    "properly.",
                    d, q, rc->qpMax - rc->qpMin, 15u);
            if (qa == NULL || qb == NULL || qa->entropyCodingMode != qb->entropyCodingMode)
                all = ZEL_TRUE;
        }
        if (all)
            break;
    }
    if (all)
        return REBUILD_ALL_;
    return a->maxThreads != b->maxThreads ? REBUILD_THREADS_ : REBUILD_NONE_;
}

static void AfterRebuild_(ZelH264Encoder* encoder)
{
    ZelH264EncoderRefreshLayerConfig_(encoder);
    ZelH264EncoderSetHmeFromConfig_(encoder);
}

static int32_t Revert_(ZelH264Encoder* encoder, ZelH264EncoderRebuild_ kind, ZelBool copyFailed)
{
    encoder->activeSlot ^= 1;
    encoder->activeConfig = encoder->configSlot[encoder->activeSlot];
    SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to successfully set the encoder with new cfg: Error #%u",
                  unsigned(encoder->lastError));
    if (kind == REBUILD_ALL_)
    {
        if (!ZelH264EncoderReconstructEncoderConfig(encoder))
        {
            SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to revert to previous config: Error #%u",
                          unsigned(encoder->lastError));
            FreeAll_(encoder);
            return encoder->lastError;
        }
        AfterRebuild_(encoder);
    }
    else if (kind == REBUILD_THREADS_)
    {
        encoder->lastError = ZelH264EncoderConstructMaxThreads_(encoder);
        if (encoder->lastError != 0)
        {
            SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to revert to previous config: Error #%u",
                          unsigned(encoder->lastError));
            FreeAll_(encoder);
            return encoder->lastError;
        }
    }
    else if (!copyFailed)
        return encoder->lastError;
    SETTINGS_LOG_(ZEL_LOGLEVEL_WARNING, "Encoder reverted to previous config after failure to reconfig.");
    encoder->lastError = ZEL_H264ENC_REVERTED;
    return ZEL_H264ENC_REVERTED;
}

int32_t ZelH264EncoderSetEncoderConfig_(ZelH264Encoder* encoder, const ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    encoder->forceIntra = 0;
    const ZelH264EncoderConfigContentBody* next = ZelH264EncoderConfigView(config);
    if (next == NULL)
        return ZEL_H264ENC_INVALID_VALUE;
    if (next->activeCodecVersion > 5)
        return ZEL_H264ENC_UNSUPPORTED_VERSION;
    if (!ZelH264EncoderConfigCheckProfileSettings(config))
        return ZEL_H264ENC_UNSUPPORTED_MB_MODE;

    const ZelH264EncoderRebuild_ kind = RebuildKind_(encoder, config);
    if (kind == REBUILD_THREADS_)
        ZelH264EncoderDestructMaxThreads_(encoder);
    else if (kind == REBUILD_ALL_)
        FreeAll_(encoder);

    encoder->activeSlot ^= 1;
    encoder->activeConfig = encoder->configSlot[encoder->activeSlot];
    ZelSharedPtrDestruct(encoder->activeConfig);
    *encoder->activeConfig = ZelSharedPtr{};
    if (ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(encoder->activeConfig, config) == NULL)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to copy new config.");
        encoder->lastError = ZEL_H264ENC_NO_MEMORY;
        *encoder->activeConfig = ZelSharedPtr{};
        if (ZelH264EncoderConfigConstructDefault(encoder->activeConfig, encoder->allocator) == NULL)
        {
            SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to construct proper config struct.");
            FreeAll_(encoder);
            return encoder->lastError;
        }
        return Revert_(encoder, kind, ZEL_TRUE);
    }

    if (kind == REBUILD_ALL_ && !ZelH264EncoderReconstructEncoderConfig(encoder))
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to reconstruct with new config.");
        return Revert_(encoder, kind, ZEL_FALSE);
    }
    if (kind == REBUILD_THREADS_)
    {
        encoder->lastError = ZelH264EncoderConstructMaxThreads_(encoder);
        if (encoder->lastError != 0)
        {
            SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to reconstruct with new max threads value.");
            return Revert_(encoder, kind, ZEL_FALSE);
        }
    }
    AfterRebuild_(encoder);
    if (encoder->lastError != 0)
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to successfully set the encoder: Error #%u",
                      unsigned(encoder->lastError));
    return encoder->lastError;
}

static ZelBool FailReconstruct_(ZelH264Encoder* encoder, int32_t error)
{
    encoder->lastError = error;
    FreeAll_(encoder);
    return ZEL_FALSE;
}

ZelBool ZelH264EncoderReconstructEncoderConfig(ZelH264Encoder* encoder)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (c == NULL)
        return FailReconstruct_(encoder, ZEL_H264ENC_NO_MEMORY);
    for (uint32_t d = 0; d < c->numDependencyLayers && d < ZEL_H264ENC_MAX_DEPENDENCY_LAYERS; ++d)
        encoder->layerTargetRate[2 * d] = encoder->layerTargetRate[2 * d + 1] = 200;
    encoder->numDependencyLayers = c->numDependencyLayers;
    if (encoder->numDependencyLayers == 0)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder config has invalid number of dependency layers.");
        encoder->lastError = ZEL_H264ENC_NO_MEMORY;
        return ZEL_FALSE;
    }
    const uint32_t count = encoder->numDependencyLayers;
    if (count > ZelVectorSize(&c->dependencyLayerConfigs) ||
        ZelH264EncoderSetDependencyLayerSizes_(c->width, c->height, c->dependencyLayerConfigs.begin, count) !=
            0)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to set dependency layer resolution in config.");
        encoder->lastError = ZEL_H264ENC_INVALID_SIZE;
        return ZEL_FALSE;
    }
    if ((encoder->lastError = ZelH264EncoderConstructGen_(encoder)) != 0 ||
        (encoder->lastError = ZelH264EncoderConstructSQLyrs_(encoder)) != 0 ||
        (encoder->lastError = ZelH264EncoderConstructMaxThreads_(encoder)) != 0)
        return FailReconstruct_(encoder, encoder->lastError);

    encoder->forceIntra = 1;
    ZelGdResetLayerFlags(encoder->gd);
    const ZelVideoGracefulDegradationConfigContentBody* gd =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    encoder->gd->efficientEnhancement = gd != NULL && gd->enable;
    const uint32_t top = encoder->numSqLyrs - 1;
    ZelBool ok = ZEL_TRUE;
    if (encoder->gd->efficientEnhancement && c->efficientEnhancementLayerEncoding == 1)
        for (uint32_t i = 0; ok && i <= top; ++i)
            ok = ZelH264EncoderSetGdHighestSpatialLevel_(encoder, i, i == top ? 1 : 0) == 0;
    else
    {
        for (uint32_t i = 0; ok && i <= top; ++i)
            ok = ZelH264EncoderSetGdLowestSpatialLevel_(encoder, i, 0) == 0 &&
                 ZelH264EncoderSetGdHighestSpatialLevel_(encoder, i, 0) == 0;
        if (ok && encoder->numSqLyrs >= 2)
            ok = ZelH264EncoderSetGdLowestSpatialLevel_(encoder, top, 1) == 0;
    }
    if (!ok)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to initialize GD.");
        return FailReconstruct_(encoder, ZEL_H264ENC_INVALID_VALUE);
    }
    encoder->lastError = 0;
    return ZEL_TRUE;
}

int32_t ZelH264EncoderSetDependencyLayerSizes_(int32_t width, int32_t height, ZelSharedPtr* layers,
                                               uint32_t count)
{
    uint32_t w = uint32_t(width), h = uint32_t(height);
    for (uint32_t d = count; d-- > 0;)
    {
        if (d + 1 < count)
        {
            const ZelVideoEncoderDependencyLayerConfigContentBody* upper =
                ZelVideoEncoderDependencyLayerConfigView(&layers[d + 1]);
            if (upper == NULL || upper->spatialMode > ZEL_SPATIAL_MODE_ONE_TO_TWO)
                return ZEL_H264ENC_INVALID_SIZE;
            if (upper->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO)
            {
                w /= 2;
                h /= 2;
            }
        }
        w = (w & ~1u) < 2 ? 2 : (w & ~1u);
        h = (h & ~1u) < 2 ? 2 : (h & ~1u);
        ZelVideoEncoderDependencyLayerConfigContentBody* layer =
            ZelVideoEncoderDependencyLayerConfigEdit(&layers[d]);
        if (layer == NULL)
            return ZEL_H264ENC_NO_MEMORY;
        layer->width = w;
        layer->height = h;
    }
    return 0;
}

void ZelH264EncoderRefreshLayerConfig_(ZelH264Encoder* encoder)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (c == NULL)
        return;
    uint32_t n = 0;
    for (uint32_t d = 0; d < c->numDependencyLayers && d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
    {
        ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        for (uint32_t q = 0;
             dl != NULL && q < dl->numQualityLayers && q < ZelVectorSize(&dl->qualityLayerConfigs); ++q)
        {
            ZelVideoEncoderQualityLayerConfigContentBody* ql =
                ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[q]);
            ZelVideoRateControllerContentBody* rc =
                ql != NULL ? ZelVideoRateControllerEdit(&ql->rateController) : NULL;
            if (rc != NULL && rc->bitRateRatio == 0)
                rc->bitRateRatio = d > 0 && q == 0 ? 200 : 100;
            ZelH264EncoderSqLyr* layer = n + q < ZEL_H264ENC_MAX_SQ_LAYERS ? encoder->sqLyr[n + q] : NULL;
            if (layer == NULL)
                continue;
            layer->config = encoder->activeConfig;
            layer->dependencyConfig = &c->dependencyLayerConfigs.begin[d];
            layer->qualityConfig = &dl->qualityLayerConfigs.begin[q];
            layer->temporalConfig =
                ZelVectorSize(&dl->temporalLayerConfigs) > 0 ? &dl->temporalLayerConfigs.begin[0] : NULL;
        }
        n += dl != NULL ? dl->numQualityLayers : 0;
    }
}

static int32_t SetGdLevel_(ZelH264Encoder* encoder, uint32_t sqLayer, int32_t level, ZelBool highest)
{
    if (level < 0 || level >= 3 || sqLayer >= encoder->numSqLyrs)
        return ZEL_H264ENC_INVALID_VALUE;
    if (highest ? ZelGdSetHighestSpatialLevel(encoder->gd, sqLayer, level)
                : ZelGdSetLowestSpatialLevel(encoder->gd, sqLayer, level))
        return ZEL_H264ENC_OK;
    if (highest)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelH264EncoderStsLogCategory(),
                "ZelH264EncoderSetGdHighestSpatialLevel_ : value not valid sLyr = %d, l = %d", int(sqLayer),
                int(level));
    else
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelH264EncoderStsLogCategory(),
                "ZelH264EncoderSetGdLowestSpatialLevel_ : value not valid sLyr = %d, l = %d", int(sqLayer),
                int(level));
    return ZEL_H264ENC_INVALID_VALUE;
}

int32_t ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder* encoder, uint32_t sqLayer, int32_t level)
{
    return SetGdLevel_(encoder, sqLayer, level, ZEL_TRUE);
}

int32_t ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder* encoder, uint32_t sqLayer, int32_t level)
{
    return SetGdLevel_(encoder, sqLayer, level, ZEL_FALSE);
}

/* ---- general buffers ---- */

/* Per-macroblock pre-analysis record size; the record itself belongs to the pre-analysis. */
static const uint32_t kPaMbBytes_ = 64;

void ZelH264EncoderTopMbSize_(const ZelH264Encoder* encoder, uint32_t* widthMbs, uint32_t* heightMbs)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    uint32_t w = (uint32_t(c->width) + 15) / 16, h = (uint32_t(c->height) + 15) / 16;
    if (c->activeCodecVersion <= 2)
    {
        const uint32_t mask = ZelH264EncoderAlignMask_(encoder->activeConfig, encoder->numDependencyLayers);
        while (w & mask)
            ++w;
        while (h & mask)
            ++h;
    }
    *widthMbs = w;
    *heightMbs = h;
}

int32_t ZelH264EncoderConstructGen_(ZelH264Encoder* encoder)
{
    uint32_t w, h;
    ZelH264EncoderTopMbSize_(encoder, &w, &h);
    ZelPaddedImageInitView(&encoder->inputPicture, 16 * w, 16 * h);
    encoder->inputPicture.chromaStride = int32_t(8 * w);
    ZelBool ok = ZEL_TRUE;
    uint32_t pictures = 0;
    for (ZelPaddedImage* p : {&encoder->origPicture[0], &encoder->origPicture[1], &encoder->filteredPicture})
    {
        if (!ok || ZelPaddedImageConstruct(p, 16 * w, 16 * h, 0, 0, 0, ZEL_FALSE, 0,
                                           &encoder->alignedAllocator) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        ++pictures;
    }
    encoder->origPictureValid[0] = encoder->origPictureValid[1] = 0;
    encoder->bitrateFrozen = 0;
    encoder->paMbBytes = w * h * kPaMbBytes_;
    encoder->paMb =
        ok ? static_cast<uint8_t*>(ZelAllocatorAllocate(encoder->allocator, encoder->paMbBytes)) : NULL;
    encoder->paHistogram =
        encoder->paMb != NULL
            ? static_cast<uint32_t*>(ZelAllocatorAllocate(encoder->allocator, 120 * sizeof(uint32_t)))
            : NULL;
    if (encoder->paHistogram == NULL)
    {
        if (encoder->paMb != NULL)
            ZelAllocatorDeallocate(encoder->allocator, encoder->paMb, encoder->paMbBytes);
        encoder->paMb = NULL;
        ZelPaddedImage* built[3] = {&encoder->origPicture[0], &encoder->origPicture[1],
                                    &encoder->filteredPicture};
        for (uint32_t i = 0; i < pictures; ++i)
            ZelPaddedImageDestruct(built[i]);
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to allocate/construct image buffers.");
        return ZEL_H264ENC_NO_MEMORY;
    }
    memset(encoder->paMb, 0, encoder->paMbBytes);
    memset(encoder->paHistogram, 0, 120 * sizeof(uint32_t));
    ZelMovementAlertConfigConstructDefault(&encoder->movementAlertConfig);
    memset(&encoder->movementAlert, 0, sizeof(encoder->movementAlert));
    encoder->movementAlertCallback = NULL;
    encoder->movementAlertUserData = NULL;
    encoder->genBuffersReady = 1;
    return 0;
}

void ZelH264EncoderDestructGen_(ZelH264Encoder* encoder)
{
    if (!encoder->genBuffersReady)
        return;
    ZelMovementAlertConfigConstructDefault(&encoder->movementAlertConfig);
    memset(&encoder->movementAlert, 0, sizeof(encoder->movementAlert));
    encoder->movementAlertCallback = NULL;
    encoder->movementAlertUserData = NULL;
    ZelPaddedImageDestruct(&encoder->origPicture[0]);
    ZelPaddedImageDestruct(&encoder->origPicture[1]);
    ZelPaddedImageDestruct(&encoder->filteredPicture);
    ZelAllocatorDeallocate(encoder->allocator, encoder->paMb, encoder->paMbBytes);
    ZelAllocatorDeallocate(encoder->allocator, encoder->paHistogram, 120 * sizeof(uint32_t));
    encoder->paMb = NULL;
    encoder->paHistogram = NULL;
    encoder->genBuffersReady = 0;
}
