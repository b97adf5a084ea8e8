/*
 * Applies a new configuration to a running encoder, builds and frees its general buffers, splits
 * the target bit rate between layers and prepares each layer's parameters before a frame is coded.
 * A configuration change is first classed by how much must be rebuilt, then copied into the spare
 * one of two slots, so that a failed rebuild can fall back to the slot used before. Rates flow
 * from the configuration into layerTargetRate, indexed by dependency id times two plus quality id,
 * and from there into each layer's rate control. Per-frame setup runs from the lowest layer up,
 * because a higher layer copies QP bounds and the input picture from the one below.
 */
#include "codecs/h264enc/ZelH264Encoder.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

// Messages about changing the configuration go through this category; the rate and per-frame code
// logs under ZelH264EncoderStsLogCategory instead.
#define SETTINGS_LOG_(level, ...) ZEL_LOG((level), ZelH264EncoderSettingsLogCategory(), __VA_ARGS__)

// Decides both what is torn down before a change and what Revert_ has to build again after a
// failure, so the same value must be used for both. REBUILD_ALL_ includes the threads.
enum ZelH264EncoderRebuild_
{
    REBUILD_NONE_,
    REBUILD_THREADS_,
    REBUILD_ALL_,
};

// One missing part is enough to make the next configuration change a full rebuild, which is how an
// encoder recovers after FreeAll_.
static ZelBool Ready_(const ZelH264Encoder* encoder)
{
    return encoder->genBuffersReady && encoder->sqLyrsReady && encoder->threadsReady;
}

// Runs in the reverse of the construction order in ZelH264EncoderReconstructEncoderConfig:
// threads, then layers, then general buffers. A failed rebuild can lead here twice in a row;
// ZelH264EncoderDestructGen_ ignores the second call because its ready flag is already cleared.
static void FreeAll_(ZelH264Encoder* encoder)
{
    ZelH264EncoderDestructMaxThreads_(encoder);
    ZelH264EncoderDestructSQLyrs_(encoder);
    ZelH264EncoderDestructGen_(encoder);
}

/* What must be rebuilt to go from the active configuration to the new one. */
static ZelH264EncoderRebuild_ RebuildKind_(const ZelH264Encoder* encoder, const ZelSharedPtr* next)
{
    // The caller has already checked that next has a body. The active slot must still be the old
    // one here, so this comparison has to come before the slots are swapped.
    const ZelH264EncoderConfigContentBody* a = ZelH264EncoderConfigView(encoder->activeConfig);
    const ZelH264EncoderConfigContentBody* b = ZelH264EncoderConfigView(next);
    /* An encoder left without layers by a failed revert is rebuilt whatever the change. */
    ZelBool all = !Ready_(encoder) || a->width != b->width || a->height != b->height ||
                  a->synthetic != b->synthetic || a->decodingLoopMode != b->decodingLoopMode ||
                  a->allRef != b->allRef || a->idrPicId1BitPrec != b->idrPicId1BitPrec ||
                  a->sarWidth != b->sarWidth || a->sarHeight != b->sarHeight ||
                  a->temporalMode != b->temporalMode || a->activeCodecVersion != b->activeCodecVersion ||
                  b->numDependencyLayers != encoder->numDependencyLayers;
    // Differences inside the layers count as well: spatial mode, number of quality layers and
    // entropy coding mode each force a full rebuild. Changes of rate or QP do not, since they are
    // read again from the configuration while encoding. The walk stops at the first reason for a
    // full rebuild.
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
            // Only a warning, with no effect on the result. A range of 20 to 34 gives 14 and is
            // reported, while 20 to 35 gives 15 and is not. Layers after the first reason for a
            // full rebuild are not examined.
            if (rc != NULL && rc->qpMax - rc->qpMin < 15u)
                SETTINGS_LOG_(
                    ZEL_LOGLEVEL_WARNING,
                    "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation might not work "
                    "properly.",
                    d, q, rc->qpMax - rc->qpMin, 15u);
            // A quality layer that exists on one side only counts as a change, as does one whose
            // settings cannot be read.
            if (qa == NULL || qb == NULL || qa->entropyCodingMode != qb->entropyCodingMode)
                all = ZEL_TRUE;
        }
        if (all)
            break;
    }
    if (all)
        return REBUILD_ALL_;
    // Reached only when the layers can stay as they are, so a new thread limit costs no more than
    // rebuilding the threads.
    return a->maxThreads != b->maxThreads ? REBUILD_THREADS_ : REBUILD_NONE_;
}

// Repoints the layers into the active slot, so it must run once that slot has its final content.
// It is needed even when nothing was rebuilt, because the layers would otherwise keep pointers
// into the slot that the next change destroys.
static void AfterRebuild_(ZelH264Encoder* encoder)
{
    ZelH264EncoderRefreshLayerConfig_(encoder);
    ZelH264EncoderSetHmeFromConfig_(encoder);
}

// Goes back to the previous slot and rebuilds from it the parts that kind says were torn down. A
// successful return to the old settings still reports ZEL_H264ENC_REVERTED, so the caller learns
// that the new ones are not in use. If the rebuild fails too, all is freed and lastError tells
// why.
static int32_t Revert_(ZelH264Encoder* encoder, ZelH264EncoderRebuild_ kind, ZelBool copyFailed)
{
    // The swap is its own inverse: going from slot 0 to 1 and failing brings back slot 0, whose
    // configuration was left untouched.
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
        // A full rebuild creates new layers, which need their configuration pointers set. The
        // threads branch below leaves this out: the layers survived, and they were never pointed
        // at the rejected slot.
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

// Validates the configuration, tears down what has to change, copies it into the spare slot and
// builds again. The checks come before any teardown, so a configuration refused by them leaves the
// buffers, layers and active slot as they were.
int32_t ZelH264EncoderSetEncoderConfig_(ZelH264Encoder* encoder, const ZelSharedPtr* config)
{
    if (encoder == NULL)
        return ZEL_H264ENC_INVALID_CODEC;
    // Only a full rebuild sets this again, so a change that keeps the layers does not itself ask
    // for an IDR picture.
    encoder->forceIntra = 0;
    const ZelH264EncoderConfigContentBody* next = ZelH264EncoderConfigView(config);
    if (next == NULL)
        return ZEL_H264ENC_INVALID_VALUE;
    if (next->activeCodecVersion > 5)
        return ZEL_H264ENC_UNSUPPORTED_VERSION;
    if (!ZelH264EncoderConfigCheckProfileSettings(config))
        return ZEL_H264ENC_UNSUPPORTED_MB_MODE;

    const ZelH264EncoderRebuild_ kind = RebuildKind_(encoder, config);
    // The old parts go before the new ones are built because construction writes its pointers into
    // the same encoder fields and would lose the old allocations.
    if (kind == REBUILD_THREADS_)
        ZelH264EncoderDestructMaxThreads_(encoder);
    else if (kind == REBUILD_ALL_)
        FreeAll_(encoder);

    // With slot 0 active, slot 1 becomes active and its contents, left from an earlier change, are
    // destroyed and replaced. Slot 0 keeps the configuration in use until now, which is what
    // Revert_ relies on.
    encoder->activeSlot ^= 1;
    encoder->activeConfig = encoder->configSlot[encoder->activeSlot];
    ZelSharedPtrDestruct(encoder->activeConfig);
    *encoder->activeConfig = ZelSharedPtr{};
    if (ZelSharedPtr_ZelH264EncoderConfigConstructDeepCopy(encoder->activeConfig, config) == NULL)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to copy new config.");
        encoder->lastError = ZEL_H264ENC_NO_MEMORY;
        *encoder->activeConfig = ZelSharedPtr{};
        // The failed slot is given a default configuration before Revert_ leaves it, so that it
        // holds a constructed object when a later change destroys it.
        if (ZelH264EncoderConfigConstructDefault(encoder->activeConfig, encoder->allocator) == NULL)
        {
            SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to construct proper config struct.");
            FreeAll_(encoder);
            return encoder->lastError;
        }
        // The copy failure is passed on because, with nothing torn down, Revert_ would otherwise
        // return the plain error instead of reporting that the previous configuration is back in
        // use.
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
    /* Nothing rebuilt: an earlier refusal must not be reported for this change. */
    if (kind == REBUILD_NONE_)
        encoder->lastError = ZEL_H264ENC_OK;
    // Comes after the rebuild steps have succeeded, so that a failure above never leaves surviving
    // layers pointing into the slot that Revert_ abandons.
    AfterRebuild_(encoder);
    if (encoder->lastError != 0)
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Failed to successfully set the encoder: Error #%u",
                      unsigned(encoder->lastError));
    return encoder->lastError;
}

// Stores the error before freeing and returns false, so a failing step can end the rebuild in one
// statement. Parts built earlier in the same rebuild are released as well.
static ZelBool FailReconstruct_(ZelH264Encoder* encoder, int32_t error)
{
    encoder->lastError = error;
    FreeAll_(encoder);
    return ZEL_FALSE;
}

// Builds the encoder from the active slot. The caller must have freed the old parts first. On
// success forceIntra is set and lastError is 0; on failure the result is false and lastError holds
// the reason.
ZelBool ZelH264EncoderReconstructEncoderConfig(ZelH264Encoder* encoder)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (c == NULL)
        return FailReconstruct_(encoder, ZEL_H264ENC_NO_MEMORY);
    // Both quality slots of a dependency layer start at 200 kbps, a placeholder until
    // ZelH264EncoderCalculateBitrate_ writes the real shares.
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
    // The layer count is checked against the vector before its elements are used. This return and
    // the one above need no cleanup, since nothing has been constructed yet in this call.
    if (count > ZelVectorSize(&c->dependencyLayerConfigs) ||
        ZelH264EncoderSetDependencyLayerSizes_(c->width, c->height, c->dependencyLayerConfigs.begin, count) !=
            0)
    {
        SETTINGS_LOG_(ZEL_LOGLEVEL_ERROR, "Encoder failed to set dependency layer resolution in config.");
        encoder->lastError = ZEL_H264ENC_INVALID_SIZE;
        return ZEL_FALSE;
    }
    // The order matters for cleanup: FreeAll_ undoes these three in reverse. The chain stops at
    // the first error, which stays in lastError.
    if ((encoder->lastError = ZelH264EncoderConstructGen_(encoder)) != 0 ||
        (encoder->lastError = ZelH264EncoderConstructSQLyrs_(encoder)) != 0 ||
        (encoder->lastError = ZelH264EncoderConstructMaxThreads_(encoder)) != 0)
        return FailReconstruct_(encoder, encoder->lastError);

    // New layers hold no reference pictures, so the next frame has to start with an IDR picture.
    encoder->forceIntra = 1;
    // Old per-layer flags are cleared before the levels are set, so none from a former layer count
    // remains.
    ZelGdResetLayerFlags(encoder->gd);
    const ZelVideoGracefulDegradationConfigContentBody* gd =
        ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation);
    encoder->gd->efficientEnhancement = gd != NULL && gd->enable;
    const uint32_t top = encoder->numSqLyrs - 1;
    ZelBool ok = ZEL_TRUE;
    // With efficient enhancement the top layer gets highest level 1 and the layers under it 0.
    // Otherwise each layer starts with lowest and highest level 0, and with two or more layers the
    // top one then has its lowest level raised to 1. For three layers the lowest levels become 0,
    // 0, 1.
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
    // Sizes are derived from the top layer downwards, because width and height describe the
    // largest picture. A layer's spatialMode gives its relation to the layer below, so each step
    // reads the mode of the layer above it.
    uint32_t w = uint32_t(width), h = uint32_t(height);
    for (uint32_t d = count; d-- > 0;)
    {
        if (d + 1 < count)
        {
            const ZelVideoEncoderDependencyLayerConfigContentBody* upper =
                ZelVideoEncoderDependencyLayerConfigView(&layers[d + 1]);
            // Ratios beyond one to two are refused. A mode other than one to two that passes this
            // test keeps the size of the layer above.
            if (upper == NULL || upper->spatialMode > ZEL_SPATIAL_MODE_ONE_TO_TWO)
                return ZEL_H264ENC_INVALID_SIZE;
            if (upper->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO)
            {
                w /= 2;
                h /= 2;
            }
        }
        // Sizes are rounded down to even numbers and never fall below 2, as 4:2:0 chroma needs
        // whole samples. The rounded value carries on to the next layer: 854 halves to 427 and is
        // stored as 426, and a further halving gives 213, stored as 212.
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

// Points each layer at its parts of the active configuration and fills in missing bit rate ratios.
// The layers hold borrowed pointers into that configuration, so this has to be repeated whenever
// the active slot changes.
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
            // Zero means not configured. The first quality layer of a higher dependency layer gets
            // 200, twice the weight of the layer before it, and the others 100. Ratio_ applies the
            // same defaults when reading and must stay in step.
            if (rc != NULL && rc->bitRateRatio == 0)
                rc->bitRateRatio = d > 0 && q == 0 ? 200 : 100;
            // Layers are numbered in one sequence over all dependency layers. With two quality
            // layers in the first dependency layer, the second one starts at index 2.
            ZelH264EncoderSqLyr* layer = n + q < ZEL_H264ENC_MAX_SQ_LAYERS ? encoder->sqLyr[n + q] : NULL;
            if (layer == NULL)
                continue;
            layer->config = encoder->activeConfig;
            layer->dependencyConfig = &c->dependencyLayerConfigs.begin[d];
            layer->qualityConfig = &dl->qualityLayerConfigs.begin[q];
            // Temporal level 0 is only the starting value; ZelSetSLyrEncoderParams_ moves the
            // pointer to the level of each picture.
            layer->temporalConfig =
                ZelVectorSize(&dl->temporalLayerConfigs) > 0 ? &dl->temporalLayerConfigs.begin[0] : NULL;
        }
        // Advances by the configured count, even when fewer quality layers were present in the
        // vector, so later layers keep their index.
        n += dl != NULL ? dl->numQualityLayers : 0;
    }
}

// Shared by the two setters below. Levels 0 to 2 and existing layers are accepted; a value outside
// these ranges is refused without a log line, while one that the GD state itself rejects is logged
// under the name of the matching setter.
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

// Gives the top layer's size in whole macroblocks, rounded up: 1080 lines become (1080 + 15) / 16
// = 68 rows. The buffers built from it cover at least the configured picture.
void ZelH264EncoderTopMbSize_(const ZelH264Encoder* encoder, uint32_t* widthMbs, uint32_t* heightMbs)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(encoder->activeConfig);
    uint32_t w = (uint32_t(c->width) + 15) / 16, h = (uint32_t(c->height) + 15) / 16;
    // Up to version 2 the counts are also raised until the mask bits are clear. With a mask of 1,
    // 45 rows become 46, while 68 stay as they are.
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

// Allocates the working pictures and pre-analysis buffers for the size of the active
// configuration. The ready flag is set last, so ZelH264EncoderDestructGen_ never touches a partly
// built set; a failure here has to clean up after itself.
int32_t ZelH264EncoderConstructGen_(ZelH264Encoder* encoder)
{
    uint32_t w, h;
    ZelH264EncoderTopMbSize_(encoder, &w, &h);
    ZelPaddedImageInitView(&encoder->inputPicture, 16 * w, 16 * h);
    // Chroma is half as wide as luma in this layout, so its stride is 8 samples for each
    // macroblock.
    encoder->inputPicture.chromaStride = int32_t(8 * w);
    ZelBool ok = ZEL_TRUE;
    // Counts the pictures really built, so that the failure path destroys those and leaves the
    // others alone.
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
    // The size is kept because the allocator wants it back on release. For 120 by 68 macroblocks
    // it is 120 * 68 * 64 = 522240 bytes.
    encoder->paMbBytes = w * h * kPaMbBytes_;
    encoder->paMb =
        ok ? static_cast<uint8_t*>(ZelAllocatorAllocate(encoder->allocator, encoder->paMbBytes)) : NULL;
    encoder->paHistogram =
        encoder->paMb != NULL
            ? static_cast<uint32_t*>(ZelAllocatorAllocate(encoder->allocator, 120 * sizeof(uint32_t)))
            : NULL;
    // The histogram is allocated last and only if all before it worked, so a null here covers
    // every failure above.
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
    // A callback registered before a full rebuild does not survive it and has to be registered
    // again.
    encoder->movementAlertCallback = NULL;
    encoder->movementAlertUserData = NULL;
    encoder->genBuffersReady = 1;
    return 0;
}

void ZelH264EncoderDestructGen_(ZelH264Encoder* encoder)
{
    // Makes a repeated call harmless and also covers a construction that failed, which has already
    // released its own buffers.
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

/* ---- layer rates ---- */

static const ZelVideoRateControllerContentBody* RateController_(const ZelSharedPtr* config, uint32_t d,
                                                                uint32_t q)
{
    const ZelVideoEncoderQualityLayerConfigContentBody* ql =
        ZelVideoEncoderQualityLayerConfigView(ZelH264EncoderConfigGetQualityLayer(config, d, q));
    return ql != NULL ? ZelVideoRateControllerView(&ql->rateController) : NULL;
}

// Takes the smaller of the declared count and the number of entries present, so that loops over
// the quality layers stay inside the vector. A missing dependency layer counts as having none.
static uint32_t QualityLayers_(const ZelSharedPtr* config, uint32_t d)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* dl =
        ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(config, d));
    if (dl == NULL)
        return 0;
    const uint32_t n = ZelVectorSize(&dl->qualityLayerConfigs);
    return dl->numQualityLayers < n ? dl->numQualityLayers : n;
}

// The weight of a layer in percent of the layer before it. A missing or zero setting falls back to
// 200 for the first quality layer above the base and 100 elsewhere.
static uint32_t Ratio_(const ZelSharedPtr* config, uint32_t d, uint32_t q)
{
    const ZelVideoRateControllerContentBody* rc = RateController_(config, d, q);
    const uint32_t r = rc != NULL ? rc->bitRateRatio : 0;
    return r != 0 ? r : d > 0 && q == 0 ? 200 : 100;
}

// Splits kbps over a run of layers, both ends included, and leaves the rates outside the run
// unchanged. Weights build on each other: ratios 100 and 200 give weights 100 and 200, so 900 kbps
// becomes 300 and 600. Division rounds down, so the parts can add up to slightly less than kbps.
void ZelH264EncoderRedistributeBitrate_(ZelH264Encoder* encoder, uint32_t firstD, uint32_t firstQ,
                                        uint32_t lastD, uint32_t lastQ, uint32_t kbps)
{
    const ZelSharedPtr* c = encoder->activeConfig;
    uint64_t weights[ZEL_H264ENC_MAX_SQ_LAYERS] = {};
    uint32_t index[ZEL_H264ENC_MAX_SQ_LAYERS] = {};
    uint32_t n = 0;
    uint64_t sum = 0;
    for (uint32_t d = firstD; d <= lastD && d < ZEL_H264ENC_MAX_DEPENDENCY_LAYERS; ++d)
        for (uint32_t q = d == firstD ? firstQ : 0; q < QualityLayers_(c, d) && (d < lastD || q <= lastQ);
             ++q)
        {
            const uint32_t r = Ratio_(c, d, q);
            weights[n] = n == 0 ? r : weights[n - 1] * r / 100;
            index[n] = d * 2 + q;
            sum += weights[n++];
        }
    for (uint32_t k = 0; k < n; ++k)
        encoder->layerTargetRate[index[k]] = sum != 0 ? uint32_t(uint64_t(kbps) * weights[k] / sum) : 0;
}

// Sets the target rate of each layer in three steps: shares by weight, then the configured caps
// from the bottom up, then the minimum of the base layer. It also stores the nominal rates that
// ZelSetSLyrEncoderParams_ later uses for the QP bounds.
int32_t ZelH264EncoderCalculateBitrate_(ZelH264Encoder* encoder)
{
    ZelH264EncoderConfigContentBody* cfg = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (cfg == NULL)
        return 0;
    /* One reading of the target, which the session's timer may set meanwhile. */
    const uint32_t targetBitrate = __atomic_load_n(&encoder->targetBitrate, __ATOMIC_RELAXED);
    const ZelSharedPtr* c = encoder->activeConfig;
    const ZelVideoGracefulDegradationConfigContentBody* gd =
        ZelVideoGracefulDegradationConfigView(&cfg->gracefulDegradation);
    const ZelBool highPreference = gd != NULL && gd->frameRatePreference == 1;
    struct Entry
    {
        uint32_t d, q;
        uint64_t w;
    } layers[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t n = 0;
    uint64_t sum = 0;
    for (uint32_t d = 0; d < encoder->numDependencyLayers && d < ZEL_H264ENC_MAX_DEPENDENCY_LAYERS; ++d)
        for (uint32_t q = 0; q < QualityLayers_(c, d) && n < ZEL_H264ENC_MAX_SQ_LAYERS; ++q)
        {
            ZelVideoEncoderDependencyLayerConfigContentBody* dl =
                ZelVideoEncoderDependencyLayerConfigEdit(&cfg->dependencyLayerConfigs.begin[d]);
            ZelVideoEncoderQualityLayerConfigContentBody* ql =
                dl != NULL ? ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[q]) : NULL;
            ZelVideoRateControllerContentBody* rc =
                ql != NULL ? ZelVideoRateControllerEdit(&ql->rateController) : NULL;
            // Filled in before Ratio_ is read, with the same defaults as in
            // ZelH264EncoderRefreshLayerConfig_.
            if (rc != NULL && rc->bitRateRatio == 0)
                rc->bitRateRatio = d == 0 || q != 0 ? 100 : 200;
            const uint32_t r = Ratio_(c, d, q);
            layers[n] = Entry{d, q, n == 0 ? r : layers[n - 1].w * r / 100};
            sum += layers[n++].w;
        }
    // First split, before any cap. All layers use the one target read above, so the shares belong
    // together even if the target changes during the call.
    for (uint32_t k = 0; k < n; ++k)
        encoder->layerTargetRate[layers[k].d * 2 + layers[k].q] =
            sum != 0 ? uint32_t(layers[k].w * targetBitrate / sum) : 0;

    uint64_t running = 0;
    uint32_t groupStart = 0, remaining = targetBitrate;
    ZelBool constrained = ZEL_FALSE;
    const int category = ZelH264EncoderStsLogCategory();
    for (uint32_t k = 0; k < n; ++k)
    {
        const uint32_t d = layers[k].d, q = layers[k].q;
        const uint32_t rate = encoder->layerTargetRate[d * 2 + q];
        const ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(c, d));
        ZelH264EncoderSqLyr* sq = encoder->sqLyr[k];
        const uint32_t w = sq != NULL ? sq->alignedWidth : dl != NULL ? dl->width : 0;
        const uint32_t h = sq != NULL ? sq->alignedHeight : dl != NULL ? dl->height : 0;
        uint32_t low = ZelVideoCodecCommonEstimateBitrate(0, 0, w, h, encoder->frameInterval, 1, 100);
        const uint32_t high = ZelVideoCodecCommonEstimateBitrate(0, 1, w, h, encoder->frameInterval, 1,
                                                                 encoder->highRatePercent);
        // Without the frame rate preference the low nominal rate is raised by about 30 percent:
        // 100 gives (300 + 5) / 10 = 30 more, so 130. ZelSetSLyrEncoderParams_ divides by 1.3
        // again for the base layer's QP, so the two places belong together.
        if (!highPreference)
            low += (low * 3 + 5) / 10;
        if (sq != NULL)
        {
            sq->lowNominalRate = low;
            sq->highNominalRate = high;
        }
        if (d < encoder->numSqLyrs && encoder->sqLyr[d] != NULL)
            encoder->sqLyr[d]->rateCapped = 0;
        const ZelVideoRateControllerContentBody* rc = RateController_(c, d, q);
        uint32_t cap = rc != NULL ? rc->maxTargetLayerRate : 0;
        if (cap == 0)
        {
            // Once a lower layer has been capped, what it gave up goes to the last layers. With a
            // target of 900 split 300 and 600 and a base cap of 200, remaining is 700 and the
            // uncapped top layer gets all of it.
            if (k + 1 == n && constrained)
                ZelH264EncoderRedistributeBitrate_(encoder, layers[groupStart].d, layers[groupStart].q, d, q,
                                                   remaining);
            else
                running += rate;
            continue;
        }
        // A cap below the layer's low nominal rate is lifted to that rate, so a very small setting
        // cannot starve the layer.
        if (cap < low)
        {
            ZEL_LOG(
                ZEL_LOGLEVEL_INFO, category,
                "Target layer (sLyr %d) rate being limited to (%dkbps), lower than nominal rate (%dkbps), "
                "limit being increased to nominal rate",
                int(d), int(cap), int(low));
            cap = low;
        }
        // The cap is compared with the running sum up to this layer and not with the layer's own
        // rate alone.
        running += rate;
        if (cap < running)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Base Layer Bitstrate constrained to %u from %u", cap,
                    rate);
            ZelH264EncoderRedistributeBitrate_(encoder, layers[groupStart].d, layers[groupStart].q, d, q,
                                               cap);
            running = cap;
            // Guards the unsigned subtraction: a cap above the target leaves nothing over instead
            // of wrapping round.
            remaining = targetBitrate > cap ? targetBitrate - cap : 0;
            if (d < encoder->numSqLyrs && encoder->sqLyr[d] != NULL)
                encoder->sqLyr[d]->rateCapped = 1;
            constrained = ZEL_TRUE;
            groupStart = k + 1 < n ? k + 1 : k;
        }
    }

    /* The base layer's minimum comes last, so that it also holds against a cap on the base layer. */
    const ZelVideoEncoderDependencyLayerConfigContentBody* base =
        ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(c, 0));
    // The minimum applies only when enabled. Unless minBitrateAboveTarget allows more, it is cut
    // to the whole target, so the base layer alone cannot exceed the session's rate.
    uint32_t minimum = base != NULL && base->minBitrateEnable ? base->minBitrate : 0;
    if (base != NULL && !base->minBitrateAboveTarget && minimum > targetBitrate)
        minimum = targetBitrate;
    if (n > 0 && encoder->layerTargetRate[0] < minimum)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Base layer bit rate raised to its minimum %u from %u", minimum,
                encoder->layerTargetRate[0]);
        encoder->layerTargetRate[0] = minimum;
        uint64_t upper = 0;
        for (uint32_t k = 1; k < n; ++k)
            upper += encoder->layerTargetRate[layers[k].d * 2 + layers[k].q];
        // With a target of 600 split 200 and 400 and a minimum of 300, 300 is left and the upper
        // layer drops to 400 * 300 / 400 = 300. When the minimum uses up the target, left is 0 and
        // the upper layers fall to 0. Without minBitrateFromUpperLayers they keep their rates and
        // the total may pass the target.
        const uint64_t left = targetBitrate > minimum ? targetBitrate - minimum : 0;
        /* Scaled down together, the higher layers keep their shares and stay under their caps. */
        if (base->minBitrateFromUpperLayers && upper > left)
            for (uint32_t k = 1; k < n; ++k)
            {
                uint32_t* rate = &encoder->layerTargetRate[layers[k].d * 2 + layers[k].q];
                *rate = uint32_t(*rate * left / upper);
            }
    }
    return 0;
}

// Turns the position of the target rate between two nominal rates into an upper QP bound: the
// closer to the low rate, the higher the bound. Above 40 percent of the way it is base itself,
// limited by cap.
int32_t ZelH264EncoderBaseQpMax_(int32_t target, int32_t low, int32_t high, int32_t base, int32_t cap,
                                 int32_t add, int32_t floor)
{
    int64_t p;
    // The position in percent, computed in 64 bits so the product cannot overflow. Division rounds
    // towards zero: with low 100 and high 300, a target of 99 gives 0 and still counts as inside,
    // while 98 gives -1.
    if (high > low)
        p = (int64_t(target) - low) * 100 / (int64_t(high) - low);
    else
        /* No room between the two nominal rates: below L stays below, anything else is 40 % along. */
        p = target < low ? -1 : 40;
    // Below the low rate the table is skipped and the smaller of base + add and floor is returned,
    // without regard to cap. Base 37, add 51 and floor 48 give 48.
    if (p < 0)
        return base + add < floor ? base + add : floor;
    static constexpr int32_t kSteps[10] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28};
    int32_t i = 0;
    // Counts the table entries not below 2.5 * p - 12. At 40 percent the limit is 88, one entry
    // matches and a base of 37 becomes 38. At 20 percent it is 38, seven entries match and the
    // result is 44. At 0 all ten match, giving 47 before cap. The table must stay in falling
    // order.
    if (p <= 40)
        while (i < 10 && kSteps[i] >= ((p * 10) >> 2) - 12)
            ++i;
    return base + i < cap ? base + i : cap;
}

// Subtracts the offset and limits the result to low and high: 45 with offset 22 gives 23 between
// 15 and 30. The upper limit is applied last and wins if the two conflict.
int32_t ZelH264EncoderClampQp_(int32_t value, int32_t low, int32_t high, int32_t offset)
{
    const int32_t v = value - offset > low ? value - offset : low;
    return v < high ? v : high;
}

/* ---- per-layer frame parameters ---- */

uint32_t ZelH264EncoderTemporalIdOfPosition_(uint32_t temporalMode, uint32_t p)
{
    static constexpr uint8_t kHierarchy[4] = {1, 3, 2, 3};
    if (p == 0)
        return 0;
    return temporalMode < ZEL_TEMPORAL_MODE_3 ? 2 : kHierarchy[p % 4];
}

// Converts a percentage to fixed point with 20 fraction bits: 100 becomes 1048576 and 25 becomes
// 262144.
static int32_t Q20Percent_(uint32_t percent)
{
    return int32_t((uint64_t(percent) << 20) / 100);
}

/* Temporal ids above 1 of mode 1 deblock with idc 0 instead of 2. */
static uint8_t DeblockingMode_(uint32_t deblocking, uint32_t t)
{
    switch (deblocking)
    {
    case 0:
        return 1;
    case 1:
        return t == 0 ? 0x82 : 0x83;
    case 2:
        return t == 0 ? 2 : 3;
    default:
        return 3;
    }
}

// Prepares one layer for the next picture: rate control, QP bounds, GD thresholds, frame type,
// target picture, references and header identifiers. The layer below must have been prepared
// first. Here t is the layer's place in the coding order: 0 is the base layer, and it is compared
// with numSqLyrs. An error return leaves the fields set up to that point changed.
int32_t ZelSetSLyrEncoderParams_(ZelH264EncoderSqLyr* layer, ZelH264Encoder* encoder, uint32_t t,
                                 int32_t request, int32_t layerHint, uint8_t partialIntra)
{
    ZelH264EncoderConfigContentBody* cfg = ZelH264EncoderConfigEdit(encoder->activeConfig);
    if (cfg == NULL)
        return ZEL_H264ENC_NO_MEMORY;
    const uint32_t d = layer->dependencyId, q = layer->qualityId;
    const uint32_t tm = cfg->temporalMode;
    ZelH264RateControl* rc = layer->rc;
    ZelGdState* gd = encoder->gd;
    const ZelVideoEncoderQualityLayerConfigContentBody* ql =
        ZelVideoEncoderQualityLayerConfigView(layer->qualityConfig);
    const ZelVideoRateControllerContentBody* rcc =
        ql != NULL ? ZelVideoRateControllerView(&ql->rateController) : NULL;
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&cfg->gracefulDegradation);
    const int category = ZelH264EncoderStsLogCategory();

    /* 1-2: rate-control inputs and switches */
    rc->halveBaseTarget = layerHint;
    // The values of the last allocation are kept before being overwritten, so that the comparison
    // further down can tell whether the bit budgets must be recomputed.
    const uint32_t allocatedRate = rc->targetRate;
    const int64_t allocatedInterval = rc->frameInterval;
    // Synthetic content takes its frame interval from the AFR state; other content takes the
    // nominal interval as scaled by GD.
    const int64_t interval =
        cfg->synthetic ? encoder->afr->frameInterval : ZelGdScaleInterval(gd, encoder->frameInterval);
    rc->frameInterval = rc->frameIntervalCopy = interval;
    if (rcc != NULL)
        layer->rcMethod = rc->method = int32_t(rcc->method);
    if (d == 0)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
                "System determined target rate: %d, system specified frameInterval: %lld, GD determined "
                "frameInterval: %lld",
                int(__atomic_load_n(&encoder->targetBitrate, __ATOMIC_RELAXED)), (long long)interval,
                (long long)interval);
    layer->syntheticLowRate = cfg->synthetic && encoder->afr->highFrameRate == 0;
    layer->uncoveredRegionSwitch = encoder->backgroundRefreshOn;
    // Layer rates are held in kbps and rate control works in bits per second, so 300 becomes
    // 300000.
    rc->targetRate = encoder->layerTargetRate[d * 2 + q] * 1000u;
    rc->replayMode = cfg->quiloReplayMode;
    // Resets the QP only when the configured start value changes. Doing it for every picture would
    // throw away the QP that rate control has reached.
    if (rcc != NULL && rcc->qpInit != layer->qpInit)
    {
        rc->qpInit = rc->qp = rc->startQp = int32_t(rcc->qpInit);
        layer->qpInit = uint8_t(rcc->qpInit);
    }
    /* A fixed-QP layer codes at its configured QP. */
    if (rcc != NULL)
        layer->intraQp = layer->interQp = int32_t(rcc->qpInit);

    /* 3: QP bounds */
    if (rcc != NULL && (!rcc->automaticMinMaxQpControl || layer->syntheticLowRate))
    {
        rc->qpMin = int32_t(rcc->qpMin);
        rc->qpMax = int32_t(rcc->qpMax);
    }
    else if (d == 0 && q == 0)
    {
        const ZelBool high = gdc != NULL && gdc->frameRatePreference == 1;
        const int32_t low = int32_t(layer->lowNominalRate);
        // Undoes the 30 percent added by ZelH264EncoderCalculateBitrate_ when there is no frame
        // rate preference, with 50 as the least value. A stored 130 becomes 100; with a target of
        // 300 and a high rate of 600 that is 40 percent of the way, so qpMax is 38.
        const int32_t l = high ? low : (low * 10 / 13 > 50 ? low * 10 / 13 : 50);
        rc->qpMax = ZelH264EncoderBaseQpMax_(int32_t(encoder->layerTargetRate[0]), l,
                                             int32_t(layer->highNominalRate), 37, high ? 45 : 41, 51, 48);
        rc->qpMin = ZelH264EncoderClampQp_(rc->qpMax, 15, 15, 22);
    }
    else if (layer->lowerLyr != NULL && layer->lowerLyr->rc != NULL)
    {
        rc->qpMin = layer->lowerLyr->rc->qpMin;
        rc->qpMax = layer->lowerLyr->rc->qpMax;
    }

    /* 4: allocation weights */
    if (rcc != NULL)
    {
        const uint32_t n = ZelVectorSize(&rcc->bitAllocationRatioPercent);
        if (n > 0)
            rc->configuredWeights[0] = rc->configuredWeights[1] =
                Q20Percent_(rcc->bitAllocationRatioPercent.begin[0]);
        if (n >= 3)
            rc->configuredWeights[2] = Q20Percent_(rcc->bitAllocationRatioPercent.begin[2]);
        if (n >= 4)
            rc->configuredWeights[3] = Q20Percent_(rcc->bitAllocationRatioPercent.begin[3]);
        rc->atba = rcc->atba;
        rc->maxTl0Weight = Q20Percent_(rcc->atbaMaxTl0Percentage);
    }

    /* 5-6: GD's temporal levels and thresholds */
    ZelH264Dpb* dpb = layer->refManager;
    gd->temporalModeCount = int32_t(tm);
    /* The degradation's interval, also for synthetic content, whose rate control runs at the AFR's. */
    if (tm == ZEL_TEMPORAL_MODE_4 && ZelGdScaleInterval(gd, encoder->frameInterval) > 90909090 &&
        (dpb->cycleCounter & 1) != 0)
    {
        dpb->cycleCounter += 1;
        gd->temporalModeCount = 2;
    }
    // The thresholds belong to the shared GD state, so the base layer sets them once per frame,
    // after its own qpMax is known.
    if (t == 0 && gdc != NULL)
    {
        const int32_t m = rcc != NULL ? int32_t(rcc->codecMaxQp) : 51;
        for (uint32_t i = 0; i < 4; ++i)
        {
            int32_t one, two, raise;
            if (gdc->automaticParameterControl)
            {
                // Higher temporal levels tolerate a higher QP before a drop. With qpMax 41 and a
                // limit of 51, levels 0 and 1 get 41 and 48, level 3 gets 44 and 51, and the raise
                // threshold is 34 for all.
                const int32_t v = rc->qpMax + (i > 1 ? int32_t(i) : 0);
                one = v < m ? v : m;
                two = v + 7 < m ? v + 7 : m;
                raise = rc->qpMax - 7 > 0 ? rc->qpMax - 7 : 0;
            }
            else
            {
                const auto entry = [i](const ZelVector<uint32_t>& v)
                {
                    const uint32_t n = ZelVectorSize(&v);
                    // A table shorter than four entries repeats its last one: with two entries,
                    // levels 2 and 3 both use the second. An empty table gives 0.
                    return n == 0 ? 0 : int32_t(v.begin[i < n ? i : n - 1]);
                };
                one = entry(gdc->tblDropOneLevelQpThreshold);
                two = entry(gdc->tblDropTwoLevelsQpThreshold);
                raise = entry(gdc->tblQpLowerThreshold);
                one = one < m ? one : m;
                two = two < m ? two : m;
            }
            ZelGdSetDropOneLevelQp(gd, i, one, 1, 50);
            ZelGdSetDropTwoLevelsQp(gd, i, two, 1, 50);
            ZelGdSetRaiseQp(gd, i, raise, 1, 49);
        }
    }
    /* The budgets follow a new rate or frame interval at once: the allocation is otherwise redone only
       when the weights move, so a rate set after construction (or changed later) would keep the budgets
       of the old one, and the first frame would be charged against them. */
    if (rc->targetRate != allocatedRate || rc->frameInterval != allocatedInterval)
        ZelRCAllocateTemporalBits(rc, gd->temporalModeCount, int32_t(t), 1);

    /* 7-8: new-block enhancer and deblocking */
    if (ql != NULL)
    {
        const ZelVideoNewBlockQualityEnhancerContentBody* nb =
            ZelVideoNewBlockQualityEnhancerView(&ql->newBlockQualityEnhancer);
        if (nb != NULL)
        {
            layer->newBlockEnable = nb->enable;
            layer->newBlockQpDelta = nb->qpDelta;
            layer->newBlockThresh = nb->thresh;
            layer->newBlockUseHmeBL = nb->useHmeBL;
        }
        const ZelVideoUncoveredRegionHandlerContentBody* ur =
            ZelVideoUncoveredRegionHandlerView(&ql->uncoveredRegionHandler);
        layer->uncoveredEnable = ur != NULL && ur->enable;
    }
    const ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshView(&cfg->backgroundRefresh);
    if (br != NULL)
    {
        layer->uncoveredQpStep = br->qpStep;
        layer->uncoveredMinQp = br->minQp;
    }
    layer->mbWalkStep = encoder->mbWalkStep;
    layer->mbWalkOn = encoder->mbWalkOn;
    // Must follow the copy from the configuration above, because it replaces the configured
    // threshold while the macroblock walk is on: 8 for the top layer, 4 for the others.
    if (encoder->mbWalkOn)
        layer->newBlockThresh = t + 1 == encoder->numSqLyrs ? 8 : 4;
    layer->deblockingOffset =
        gd->frameDropped && gdc != NULL && gdc->enable ? 0 : ql != NULL && ql->deblockingOffset;
    layer->deblockingMode = DeblockingMode_(cfg->deblocking, t);

    /* 9: input picture */
    const ZelBool replayIntra =
        cfg->quiloReplayMode && request == 3 && dpb->shortTermCount + dpb->longTermCount > 0;
    if (!replayIntra)
    {
        // Mode 0 reads the encoder's input picture and mode 2 shares the picture of the layer
        // below. Other modes leave inputPic as set elsewhere.
        if (layer->inputMode == 0)
            layer->inputPic = &encoder->inputPicture;
        else if (layer->inputMode == 2 && layer->lowerLyr != NULL)
            layer->inputPic = layer->lowerLyr->inputPic;
    }

    /* 10: frame type */
    layer->frameType = uint32_t(request);
    layer->lirMode = encoder->lirMode;
    uint8_t sliceType;
    if (!partialIntra)
    {
        // An ordinary picture needs all three: no forced intra, something coded since the last
        // IDR, and no intra request. forceIntra is only read here, not cleared, so the other
        // layers of the same frame see it too and also start with an IDR.
        if (!encoder->forceIntra && layer->codedSinceIdr && request != 3)
        {
            // Marks the picture that closes the layer's long period as type 1. With lyrPeriod 2
            // this happens when the cycle counter is 8.
            if (tm == ZEL_TEMPORAL_MODE_4 && 4 * encoder->lyrPeriod[t] == dpb->cycleCounter)
                layer->frameType = 1;
            layer->idrFlag = 0;
            // In H.264, NAL types 1 and 5 carry base layer slices, without and with IDR, and type
            // 20 carries the slices of the scalable extension, which the layers above use for both
            // cases.
            layer->nalUnitType = t == 0 ? 1 : 20;
            sliceType = t == 0 ? 0 : 10;
        }
        else
        {
            layer->frameType = 3;
            layer->frameNum = 0;
            layer->framesSinceIdr = 0;
            layer->idrFlag = 1;
            layer->nalUnitType = t == 0 ? 5 : 20;
            sliceType = t == 0 ? 2 : 12;
            /* The second pass of a replay codes the first pass's reconstruction, still in this pool. */
            ZelH264DpbFlush(dpb, tm, replayIntra ? layer->inputPic : NULL);
            // After the flush the IDR picture itself is the one TL0 reference that following
            // pictures can use.
            layer->availableTl0Refs = 1;
        }
    }
    else
    {
        // A partial intra request may use intra slices but is no IDR: frame numbering goes on and
        // the reference pool is not flushed.
        layer->idrFlag = 0;
        layer->nalUnitType = t == 0 ? 1 : 20;
        sliceType = request == 3 ? (t == 0 ? 2 : 12) : (t == 0 ? 0 : 10);
        layer->availableTl0Refs = 1;
    }
    for (uint32_t s = 0; s < layer->numSlices; ++s)
        layer->sliceData[s].header.slice_type = sliceType;

    /* 11: the picture to code into. In mode "4" a long-term TL0 picture unmarks the short-term ones
       whatever the version: kept beside it they overflow max_num_ref_frames while the long-term slots
       fill, and a decoder then drops a reference of its own choosing. */
    const ZelBool idr = layer->frameType == 3 && !partialIntra;
    ZelPaddedImage* picture = ZelH264DpbGetEncodePicture(
        dpb, tm, &layer->refSyntax, &layer->refBaseSyntax, layer->frameNum, ZEL_TRUE, layer->frameType,
        cfg->allRef, q != 0, !idr || partialIntra, cfg->activeCodecVersion > 4 || tm == ZEL_TEMPORAL_MODE_4);
    if (picture == NULL)
        return ZEL_H264ENC_MISSING_REFERENCE;
    picture->inUse = 1;
    layer->picture = picture;
    layer->curPic = picture;

    /* 12: temporal id and references */
    if (idr)
    {
        picture->cyclePosition = 0;
        // Two IDR pictures in a row must carry different ids. With one bit the id flips between 0
        // and 1; otherwise it counts up and wraps at 13 bits, so 8191 is followed by 0.
        layer->idrPicId =
            uint16_t((cfg->idrPicId1BitPrec ? layer->idrPicId ^ 1u : layer->idrPicId + 1u) & 0x1FFFu);
        layer->effectiveIdrPicId = layer->idrPicId;
        layer->nalRefIdc = 3;
        layer->temporalId = 0;
        layer->temporalPosition = 0;
    }
    else
    {
        // The position comes from the picture just obtained from the pool, which is why the
        // temporal id is not known any earlier.
        layer->temporalPosition = picture->cyclePosition;
        layer->temporalId = uint8_t(ZelH264EncoderTemporalIdOfPosition_(tm, picture->cyclePosition));
        // Limits the list to the TL0 pictures that exist since the last IDR and to the configured
        // number of reference frames. At least 1 is requested, even if the count comes out as 0.
        const uint32_t refs =
            layer->availableTl0Refs < layer->numRefFrames ? layer->availableTl0Refs : layer->numRefFrames;
        const ZelBool secondList =
            layer->frameType == 2 && dpb->shortTermCount + dpb->longTermCount > 1 ? ZEL_TRUE : ZEL_FALSE;
        memset(&layer->refListMod, 0, sizeof(layer->refListMod));
        const uint32_t result = ZelH264DpbPrepareLists(
            dpb, tm, &layer->refListMod, picture, layer->frameNum, secondList, picture->cyclePosition,
            ZEL_FALSE, ZEL_FALSE, cfg->allRef, ZEL_FALSE, refs != 0 ? refs : 1);
        if (result != 0)
            return ZEL_H264ENC_MISSING_REFERENCE;
        // A nal_ref_idc of 0 tells a decoder that no other picture refers to this one, so it has
        // to match how the pool marked the picture.
        layer->nalRefIdc = picture->isReference ? 2 : 0;
    }

    /* 13-14: parameter set and identifiers */
    if (cfg->decodingLoopMode == ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0)
        layer->pps = &encoder->pps[2 * t + (layer->temporalId == 0 ? 0 : 1)];
    layer->useRefBasePicFlag = 0;
    layer->storeRefBasePicFlag = 0;
    /* The slice headers write no adaptive base marking. */
    layer->refBaseSyntax.adaptive_ref_base_pic_marking_mode_flag = 0;
    // Names the layer used for inter-layer prediction as dependency id times 16 plus quality id.
    // Dependency 1, quality 1 refers to 16, its own quality 0; dependency 1, quality 0 refers to
    // the highest quality of the layer below. The base layer has none and gets 255.
    if (q > 0)
        layer->refLayerDqId = uint8_t(d * 16 + q - 1);
    else if (d > 0 && layer->lowerLyr != NULL)
        layer->refLayerDqId = uint8_t(layer->lowerLyr->dependencyId * 16 + layer->lowerLyr->qualityId);
    else
        layer->refLayerDqId = 255;
    layer->dqId = uint8_t(d * 16 + q);
    const ZelVideoEncoderDependencyLayerConfigContentBody* dl =
        ZelVideoEncoderDependencyLayerConfigView(layer->dependencyConfig);
    // If the configuration has no entry for this temporal id, the pointer stays at the level used
    // before.
    if (dl != NULL && ZelVectorSize(&dl->temporalLayerConfigs) > layer->temporalId)
        layer->temporalConfig = &dl->temporalLayerConfigs.begin[layer->temporalId];

    /* 15-16: TL0 indices and the packet overhead */
    if (layer->temporalId == 0)
    {
        // The indices advance only on pictures of temporal id 0, so a gap in them shows a lost TL0
        // picture. tl0DepRepIdx has 8 bits and wraps from 255 to 0. An IDR restarts them only when
        // the encoder asks for it.
        if (idr && encoder->resetTl0IndexAtIdr)
        {
            layer->tl0DepRepIdx = 0;
            layer->tl0FrameCount = 0;
        }
        else
        {
            layer->tl0DepRepIdx = uint8_t(layer->tl0DepRepIdx + 1);
            layer->tl0FrameCount += 1;
        }
        // A quality layer at temporal id 0 also switches on the base picture flags of the layer
        // below. That layer's flags are therefore final only after this call, and its headers must
        // not be written earlier.
        if (q > 0 && layer->lowerLyr != NULL)
        {
            layer->useRefBasePicFlag = layer->storeRefBasePicFlag = 1;
            layer->lowerLyr->useRefBasePicFlag = layer->lowerLyr->storeRefBasePicFlag = 1;
        }
    }
    layer->packetOverhead = encoder->packetOverheadBits[t][layer->temporalId & 3];
    layer->sliceIdCounter = 0;
    // Counted after the reference lists are made, so that this picture becomes available to later
    // pictures and not to itself.
    if (layer->frameType == 1 && !partialIntra)
        layer->availableTl0Refs += 1;
    return 0;
}
