/*
 * Builds, reconfigures and destroys a VP9 encoder and shares its bit rate among up to three
 * spatial layers. Layers are built from the largest down, then analysis jobs, tile jobs and a
 * thread pool are sized from them. A new configuration goes into the second of two slots and is
 * compared with the active one to decide whether everything, the threads or just the layers' links
 * must be redone; the old slot stays intact for a revert. Layers hold pointers into the active
 * configuration, so they are relinked whenever it moves. The encoder's lock covers reconfiguration
 * and the rate setters.
 */
#include "codecs/VP9/ZelVp9Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9EncTreeCosts.h"
#include "codecs/VP9/ZelVp9Tables.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9EncoderOptimizedFunctions.h"

#include <string.h>

#define SETTINGS_ ZelVp9EncoderSettingsLogCategory()
#define STS_ ZelVp9EncoderStsLogCategory()

// Used for both allocating and freeing a job's scratch area, because the allocator is told the
// size again on release.
static const uint32_t kScratchBytes_ = 1096;
// Each tile buffer is sized for the whole top layer: at 1280x720 that is 20 x 12 superblocks, or
// 245760 bytes.
static const uint32_t kTileBytesPerSb_ = 1024;

/* Default degradation thresholds per spatial layer. */
static const int32_t kGdDropOne_[4] = {220, 220, 230, 240};
// For each layer these lie between the other two tables: layer 0 has 150 in kGdLower_, 185 here
// and 220 in kGdDropOne_.
static const int32_t kGdDropTwo_[4] = {185, 185, 195, 200};
static const int32_t kGdLower_[4] = {150, 150, 150, 150};

/* ---- small helpers ---- */

template <typename T>
static T* NewArray_(ZelVp9Encoder* e, size_t n)
{
    // Elements are zeroed rather than constructed, so this suits types for which all-zero bytes
    // are a valid start.
    void* p = ZelAllocatorAllocate(e->allocator, n * sizeof(T));
    if (p != NULL)
        memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}

// The count must equal the one given to NewArray_, because the byte size is handed back to the
// allocator. The pointer is taken by reference and cleared, so freeing the same field twice does
// nothing the second time.
template <typename T>
static void FreeArray_(ZelAllocator* a, T*& p, size_t n)
{
    if (p != NULL)
        ZelAllocatorDeallocate(a, p, n * sizeof(T));
    p = NULL;
}

// Allocates a slot and fills it with a copy of a configuration, or with the defaults when none is
// given. On failure nothing stays allocated, so the caller has just the null to handle.
static ZelSharedPtr* NewConfigSlot_(ZelAllocator* a, const ZelSharedPtr* copyOf)
{
    ZelSharedPtr* slot = ZelAllocatorNew_<ZelSharedPtr>(a);
    if (slot == NULL)
        return NULL;
    *slot = ZelSharedPtr{};
    const ZelBool ok = copyOf != NULL ? ZelSharedPtr_ZelVp9EncoderConfigConstructCopy(slot, copyOf) != NULL
                                      : ZelSharedPtr_ZelVp9EncoderConfigConstructDefault(slot, a) != NULL;
    if (!ok)
    {
        ZelAllocatorDeallocate(a, slot, sizeof(ZelSharedPtr));
        return NULL;
    }
    return slot;
}

// Destructs the shared pointer before its memory goes, and clears the caller's variable so that a
// partly built encoder can be released by the same path.
static void FreeConfigSlot_(ZelAllocator* a, ZelSharedPtr*& slot)
{
    if (slot == NULL)
        return;
    ZelSharedPtrDestruct(slot);
    ZelAllocatorDeallocate(a, slot, sizeof(ZelSharedPtr));
    slot = NULL;
}

static uint32_t Min_(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

/* ---- spatial layers ---- */

/* Points the layer at its entries of the active configuration. */
static void LinkSLyrConfig_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* l, uint32_t d)
{
    // Follows the configuration down from dependency layer to quality layer to rate controller,
    // with a null wherever a level is absent. The stored pointers lead into the configuration's
    // own bodies, so they hold only until that configuration is edited or replaced.
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    l->config = e->config;
    l->backgroundRefresh = c != NULL ? &c->backgroundRefresh : NULL;
    l->dLyrCfg = c != NULL && d < ZelVectorSize(&c->dependencyLayerConfigs) ? &c->dependencyLayerConfigs.begin[d]
                                                                            : NULL;
    const ZelVp9EncoderDependencyLayerConfigContentBody* dl = ZelVp9EncoderDependencyLayerConfigView(l->dLyrCfg);
    l->basicDLyrCfg = dl != NULL ? &dl->basicDLyrCfg : NULL;
    const ZelVideoEncoderDependencyLayerConfigContentBody* b = ZelVideoEncoderDependencyLayerConfigView(l->basicDLyrCfg);
    // Only the first quality layer is linked, in keeping with the check that refuses
    // configurations with more than one.
    l->qLyrCfg = b != NULL && ZelVectorSize(&b->qualityLayerConfigs) > 0 ? &b->qualityLayerConfigs.begin[0] : NULL;
    const ZelVideoEncoderQualityLayerConfigContentBody* q = ZelVideoEncoderQualityLayerConfigView(l->qLyrCfg);
    l->rateController = q != NULL ? &q->rateController : NULL;
}

// Has to run after the active slot changes or its contents are copied for editing, or the layers
// would go on reading the former configuration.
void ZelVp9EncoderRelinkSLyrs_(ZelVp9Encoder* e)
{
    for (uint32_t i = 0; i < e->numSLyrs; ++i)
        if (e->sLyrs[i] != NULL)
            LinkSLyrConfig_(e, e->sLyrs[i], i);
    // The pre-pass layer has no configuration entry of its own and shares that of layer 0.
    if (e->prePassLyr != NULL)
        LinkSLyrConfig_(e, e->prePassLyr, 0);
}

// Copes with a layer at any stage of construction: the layer starts zeroed, and each part is
// released only if its pointer, allocator or flag shows that it was built. The rate control is not
// freed here, as the encoder keeps its own pointer to it.
static void SLyrDestruct_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* l)
{
    ZelAllocator* a = e->allocator;
    // Recomputes the element count used at allocation, so the aligned dimensions must not change
    // during the layer's life.
    const size_t mi = size_t(l->miColsAligned) * l->miRowsAligned;
    FreeArray_(a, l->blockInfo, l->mbCount);
    FreeArray_(a, l->modeInfo, mi);
    FreeArray_(a, l->mvs[0], mi);
    FreeArray_(a, l->mvs[1], mi);
    for (int k = 0; k < 5; ++k)
        FreeArray_(a, l->aboveCtx[k], l->aboveCtxBytes[k]);
    if (l->loopFilter.levels != NULL)
        ZelVp9LoopFilterInfoDestruct(&l->loopFilter, l->miRowsAligned, a);
    if (l->hme != NULL)
    {
        ZelHmeDestruct(l->hme);
        ZelAllocatorDeallocate(a, l->hme, sizeof(ZelHme));
        l->hme = NULL;
    }
    if (l->quarter != NULL)
        ZelPaddedImageDelete(l->quarter);
    l->quarter = NULL;
    if (l->temporalState.allocator != NULL)
        ZelVp9FramePoolDestruct(&l->temporalState);
    // One flag stands for both pictures, so construction must never leave it set with only one of
    // them built.
    if (l->hasOwnSource)
    {
        ZelPaddedImageDestruct(&l->scaledSource);
        ZelPaddedImageDestruct(&l->filteredSource);
    }
    ZelAllocatorDeallocate(a, l, sizeof(ZelVp9EncoderSLyr));
}

/* Builds one layer; null when memory runs out (nothing of it is left allocated). */
static ZelVp9EncoderSLyr* ZelVp9EncoderSLyrConstruct_(ZelVp9Encoder* e, ZelVp9EncoderSLyr* higher, uint32_t width, uint32_t height,
                                         uint32_t sIndex, uint32_t temporalRefs, ZelBool withHme, uint32_t d)
{
    ZelVp9EncoderSLyr* l = ZelAllocatorNew_<ZelVp9EncoderSLyr>(e->allocator);
    if (l == NULL)
        return NULL;
    // The failure path below relies on this: SLyrDestruct_ would otherwise follow uninitialised
    // pointers.
    memset(l, 0, sizeof(*l));
    l->allocator = &e->alignedAllocator;
    // In VP9's frame header type 1 is a non-key frame.
    l->header.frameType = 1;
    l->header.showFrame = 1;
    l->header.errorResilientMode = 1;
    l->header.frameParallelDecodingMode = 1;
    l->header.baseQIndex = 150;
    LinkSLyrConfig_(e, l, d);
    l->width = l->frameWidth = width;
    l->height = l->frameHeight = height;
    // Sizes are rounded up to whole units. 1280x720 gives 160 x 90 units of 8, 80 x 45 of 16 and
    // 20 x 12 superblocks.
    l->miCols = (width + 7) / 8;
    l->miRows = (height + 7) / 8;
    l->sbCols = (width + 63) / 64;
    l->sbRows = (height + 63) / 64;
    l->miCount = l->miCols * l->miRows;
    l->mbCols = (width + 15) / 16;
    l->mbRows = (height + 15) / 16;
    l->mbCount = l->mbCols * l->mbRows;
    ZelVp9GetTileLog2Limits(&l->minLog2TileCols, &l->maxLog2TileCols, l->sbCols);
    l->log2TileCols = l->minLog2TileCols;
    l->log2TileRows = 0;
    l->higher = higher;
    // Links the neighbour above back to this layer. The failure path has to undo it before the
    // layer is freed.
    if (higher != NULL)
        higher->lower = l;
    l->sIndex = sIndex;
    // Rounded up to whole superblocks, so 90 rows of 8x8 units become 96 and a superblock hanging
    // over the bottom edge still has entries for all its units.
    l->miColsAligned = l->sbCols * 8;
    l->miRowsAligned = l->sbRows * 8;
    l->kfModeCosts = &e->kfModeCosts[0][0][0];
    l->modeCostsAux = e->modeCostsAux;
    const size_t mi = size_t(l->miColsAligned) * l->miRowsAligned;
    const uint32_t n = l->miColsAligned;
    // The sizes follow the aligned width: at n = 160 they are 160, 160, 328, 164 and 164 bytes.
    const uint32_t ctxBytes[5] = {n, n, 2 * n + 8, n + 4, n + 4};
    ZelBool ok = (l->blockInfo = NewArray_<ZelVp9EncBlockInfo>(e, l->mbCount)) != NULL &&
                 (l->modeInfo = NewArray_<ZelVp9ModeInfo>(e, mi)) != NULL &&
                 (l->mvs[0] = NewArray_<ZelVp9MvInfo>(e, mi)) != NULL &&
                 (l->mvs[1] = NewArray_<ZelVp9MvInfo>(e, mi)) != NULL;
    // Each size is recorded before its allocation, since SLyrDestruct_ passes it back when freeing
    // the array.
    for (int k = 0; ok && k < 5; ++k)
    {
        l->aboveCtxBytes[k] = ctxBytes[k];
        ok = (l->aboveCtx[k] = NewArray_<uint8_t>(e, ctxBytes[k])) != NULL;
    }
    ok = ok && ZelVp9LoopFilterInfoConstruct(&l->loopFilter, l->miColsAligned, l->miRowsAligned, e->allocator) != NULL;
    ok = ok && ZelVp9FramePoolConstruct(&l->temporalState, uint8_t(temporalRefs), width, height,
                                        &e->alignedAllocator) != NULL;
    // SLyrDestruct_ takes a non-null allocator as proof of a complete pool, so it is cleared when
    // the pool or something before it failed. A failure further down leaves it set, and the pool
    // is then freed.
    if (!ok)
        l->temporalState.allocator = NULL;
    if (ok && higher != NULL)
    {
        // A layer with another above it gets source pictures of its own, in whole 16x16 blocks: a
        // 640x360 layer has them at 640x368.
        const uint32_t w16 = l->mbCols * 16, h16 = l->mbRows * 16;
        l->hasOwnSource = 1;
        ok = ZelPaddedImageConstruct(&l->scaledSource, w16, h16, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0, 0, 0,
                                     &e->alignedAllocator) != NULL;
        // If the second picture fails, the first is destroyed at once and the flag is cleared,
        // because SLyrDestruct_ would otherwise destruct both.
        if (ok && ZelPaddedImageConstruct(&l->filteredSource, w16, h16, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0,
                                          0, 0, &e->alignedAllocator) == NULL)
        {
            ZelPaddedImageDestruct(&l->scaledSource);
            ok = ZEL_FALSE;
        }
        if (!ok)
            l->hasOwnSource = 0;
    }
    if (ok && withHme)
    {
        ZelHme* hme = ZelAllocatorNew_<ZelHme>(e->allocator);
        // l->hme is set only after successful construction. A block that failed to construct is
        // returned as plain memory, without calling ZelHmeDestruct on it.
        if (hme != NULL && ZelHmeConstruct(hme, l->mbCols, l->mbRows, 2, 2, 8, 8, 8, e->allocator) != NULL)
            l->hme = hme;
        else
        {
            if (hme != NULL)
                ZelAllocatorDeallocate(e->allocator, hme, sizeof(ZelHme));
            ok = ZEL_FALSE;
        }
        ok = ok && (l->quarter = ZelPaddedImageCreateQuarterSize(width, height, ZEL_VP9_LUMA_MARGIN,
                                                                 ZEL_VP9_CHROMA_MARGIN, &e->alignedAllocator)) != NULL;
        /* the pictures this layer's analysis takes as reference are searched at quarter size too */
        ok = ok && ZelVp9FramePoolCreateQuarterSize(&l->temporalState) == 0;
    }
    if (!ok)
    {
        if (higher != NULL)
            higher->lower = NULL;
        SLyrDestruct_(e, l);
        return NULL;
    }
    return l;
}

// Releases everything ConstructSLyrs_ makes, and is also its failure path, so each part is tested
// before it is freed. All three possible layers are visited whatever numSLyrs says. Flags and
// pointers are reset, which makes a second call harmless.
static void ZelVp9EncoderDestructSLyrs_(ZelVp9Encoder* e)
{
    ZelAllocator* a = e->allocator;
    for (uint32_t i = 0; i < 3; ++i)
    {
        if (e->sLyrs[i] != NULL)
            SLyrDestruct_(e, e->sLyrs[i]);
        e->sLyrs[i] = NULL;
        if (e->rcs[i] != NULL)
            ZelAllocatorDeallocate(a, e->rcs[i], sizeof(ZelVp9RateControl));
        e->rcs[i] = NULL;
    }
    if (e->prePassLyr != NULL)
        SLyrDestruct_(e, e->prePassLyr);
    e->prePassLyr = NULL;
    if (e->inputPicture.allocator != NULL)
        ZelPaddedImageDestruct(&e->inputPicture);
    memset(&e->inputPicture, 0, sizeof(e->inputPicture));
    for (int k = 0; k < 3; ++k)
    {
        // A flag per picture is needed because the second one is not built for a single temporal
        // layer and a failure can stop the loop early.
        if (e->sourceHistoryBuilt[k])
            ZelPaddedImageDestruct(&e->sourceHistory[k]);
        e->sourceHistoryBuilt[k] = 0;
    }
    e->sourceHistoryValid[0] = e->sourceHistoryValid[1] = 0;
    // The counts used from here on are those stored at construction, so this must run before a new
    // configuration overwrites them.
    FreeArray_(a, e->sbWork, e->sbWorkCount);
    e->sbWorkCount = 0;
    FreeArray_(a, e->miWork, size_t(e->miColsAligned) * e->miRowsAligned);
    FreeArray_(a, e->ctxCache, size_t(e->miColsAligned) * e->miRowsAligned);
    if (e->inputFrameBuilt)
        ZelVideoFrameDestruct(&e->inputFrame);
    e->inputFrameBuilt = 0;
    /* Every picture these name belonged to the layers' pools just freed. */
    memset(e->refSlots, 0, sizeof(e->refSlots));
    memset(e->activeRefs, 0, sizeof(e->activeRefs));
    e->prePassRef = NULL;
    e->previousMvs = NULL;
    FreeArray_(a, e->mbAnalysis, e->mbCount);
    FreeArray_(a, e->analysisSummary, ZEL_VP9_ENC_SAD_BINS);
}

// Gives the first quantiser index. A qpMax above 37 passes qpInit through; otherwise it is
// multiplied by 5, so qpInit 30 with qpMax 37 gives 150, the same as when no rate controller
// exists.
static uint32_t StartQ_(const ZelVideoRateControllerContentBody* rc)
{
    return rc == NULL ? 150 : rc->qpMax > 37 ? rc->qpInit : 5 * rc->qpInit;
}

// Expects numSLyrs to be checked and the earlier layers to be gone, as it overwrites their
// pointers. On failure it releases all it had built and returns the out-of-memory result.
static ZelVp9CodecResult ZelVp9EncoderConstructSLyrs_(ZelVp9Encoder* e)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    const uint32_t width = uint32_t(c->width), height = uint32_t(c->height);
    e->numTLyrs = Min_(c->temporalMode, 3);
    // Prices every intra mode for each pair of above and left modes from the key-frame
    // probabilities. The layers point at this one table instead of keeping copies.
    for (uint32_t above = 0; above < 10; ++above)
        for (uint32_t left = 0; left < 10; ++left)
            ZelVp9TreeTokenCosts(e->kfModeCosts[above][left], ZelVp9KfYModeProbs[above][left], ZelVp9IntraModeTree,
                                 0, 0);
    e->mbCols = (width + 15) / 16;
    e->mbRows = (height + 15) / 16;
    e->mbCount = e->mbCols * e->mbRows;
    e->gd->numSpatialLayers = e->numSLyrs;
    // Three temporal layers need two reference pictures in each layer's pool, fewer need one.
    const uint32_t refs = c->temporalMode < 3 ? 1 : 2;
    ZelBool ok = ZEL_TRUE;
    ZelVp9EncoderSLyr* higher = NULL;
    // Goes from the highest layer down because each new layer is given the one above it, to which
    // it links itself.
    for (int32_t i = int32_t(e->numSLyrs) - 1; ok && i >= 0; --i)
    {
        // Each step down halves both dimensions: with three layers at 1280x720, layer 1 is 640x360
        // and layer 0 is 320x180.
        const uint32_t shift = e->numSLyrs - 1 - uint32_t(i);
        ZelVp9EncoderSLyr* l = ZelVp9EncoderSLyrConstruct_(e, higher, width >> shift, height >> shift, uint32_t(i), refs, i == 0,
                                              uint32_t(i));
        ZelVp9RateControl* rc = l != NULL ? ZelAllocatorNew_<ZelVp9RateControl>(e->allocator) : NULL;
        // The layer is not yet in e->sLyrs at this point, so the general clean-up would miss it.
        // It is freed here and the layer above stops pointing to it.
        if (l == NULL || rc == NULL)
        {
            if (l != NULL)
                SLyrDestruct_(e, l);
            if (higher != NULL)
                higher->lower = NULL;
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct spatial layer data for layer %d.", i);
            ok = ZEL_FALSE;
            break;
        }
        const ZelVideoRateControllerContentBody* rcc = ZelVideoRateControllerView(l->rateController);
        l->startQ = l->currentQ = int32_t(StartQ_(rcc));
        ZelVp9RateControlConstruct(rc, rcc != NULL ? int32_t(rcc->method) : 3, int32_t(e->numTLyrs), l->startQ,
                                   i);
        rc->miCount = l->miCount;
        l->rc = rc;
        e->sLyrs[i] = l;
        e->rcs[i] = rc;
        higher = l;
    }
    // The rate controls are linked in a second pass, when all of them exist. Each gets two pairs
    // of links, one to the VP9 records and one to the shared records inside them.
    for (uint32_t i = 0; ok && i < e->numSLyrs; ++i)
    {
        e->rcs[i]->higher = i + 1 < e->numSLyrs ? e->rcs[i + 1] : NULL;
        e->rcs[i]->lower = i > 0 ? e->rcs[i - 1] : NULL;
        e->rcs[i]->base.upperLayerRc = i + 1 < e->numSLyrs ? &e->rcs[i + 1]->base : NULL;
        e->rcs[i]->base.lowerLayerRc = i > 0 ? &e->rcs[i - 1]->base : NULL;
    }
    // A single spatial layer gets a half-size companion, built even if the configuration leaves
    // the pre-pass off; prePassActive later decides whether it takes part.
    if (ok && e->numSLyrs == 1)
    {
        e->prePassLyr = ZelVp9EncoderSLyrConstruct_(e, e->sLyrs[0], width / 2, height / 2, 0, 2, ZEL_TRUE, 0);
        if (e->prePassLyr == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct hiearchical layer data for layer");
            ok = ZEL_FALSE;
        }
    }
    if (ok)
        ok = ZelPaddedImageConstruct(&e->inputPicture, (width + 7) & ~7u, (height + 7) & ~7u, ZEL_VP9_LUMA_MARGIN,
                                     ZEL_VP9_CHROMA_MARGIN, 0, 0, 0, &e->alignedAllocator) != NULL;
    // The clean-up reads a non-null allocator as a sign of a built picture, so whatever a failed
    // construction left is wiped.
    if (!ok)
        memset(&e->inputPicture, 0, sizeof(e->inputPicture));
    for (int k = 0; ok && k < 3; ++k)
    {
        // With one temporal layer the middle history picture is neither built nor flagged.
        if (k == 1 && c->temporalMode == 1)
            continue;
        ok = ZelPaddedImageConstruct(&e->sourceHistory[k], width, height, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN,
                                     0, 0, 0, &e->alignedAllocator) != NULL;
        e->sourceHistoryBuilt[k] = ok;
    }
    if (ok)
    {
        // The work arrays are sized for the top layer, the largest, so one set serves every layer.
        e->miColsAligned = e->sLyrs[e->numSLyrs - 1]->miColsAligned;
        e->miRowsAligned = e->sLyrs[e->numSLyrs - 1]->miRowsAligned;
        const ZelVp9EncoderSLyr* top = e->sLyrs[e->numSLyrs - 1];
        e->sbWorkCount = top->sbCols * top->sbRows;
        ok = (e->sbWork = NewArray_<ZelVp9EncSbCoefs>(e, e->sbWorkCount)) != NULL &&
             (e->miWork = NewArray_<ZelVp9EncBlockDecision>(e, size_t(e->miColsAligned) * e->miRowsAligned)) != NULL &&
             (e->ctxCache = NewArray_<ZelVp9EncCtxCache>(e, size_t(e->miColsAligned) * e->miRowsAligned)) != NULL &&
             (e->mbAnalysis = NewArray_<ZelVideoPreAnalysisMb>(e, e->mbCount)) != NULL &&
             (e->analysisSummary = NewArray_<uint32_t>(e, ZEL_VP9_ENC_SAD_BINS)) != NULL;
    }
    if (!ok)
    {
        ZelVp9EncoderDestructSLyrs_(e);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct S layers: %s",
                ZelVp9CodecErrorToString(ZEL_VP9_RESULT_NO_MEMORY));
        return ZEL_VP9_RESULT_NO_MEMORY;
    }
    return ZEL_VP9_RESULT_OK;
}

/* ---- threads ---- */

static void ZelVp9EncoderDestructThreads_(ZelVp9Encoder* e)
{
    ZelAllocator* a = e->allocator;
    // The pool goes first, before the jobs, work areas and buffers that its workers might use.
    if (e->threadPool != NULL)
    {
        ZelThreadPoolDestruct(e->threadPool);
        ZelAllocatorDeallocate(a, e->threadPool, sizeof(ZelThreadPool));
        e->threadPool = NULL;
    }
    for (uint32_t k = 0; k < ZEL_VP9_ENC_MAX_THREADS; ++k)
        FreeArray_(a, e->analysisJobs[k].scratch, kScratchBytes_);
    for (uint32_t k = 0; k < ZEL_VP9_ENC_MAX_TILE_COLS; ++k)
    {
        if (e->tileWriters[k] != NULL)
        {
            // The buffer is freed by the capacity stored in its tile, so it has to go before the
            // tile. A tile without a buffer has a null here and is passed over.
            FreeArray_(a, e->tileWriters[k]->buffer, e->tileWriters[k]->capacity);
            ZelAllocatorDeallocate(a, e->tileWriters[k], sizeof(ZelVp9EncTile));
        }
        e->tileWriters[k] = NULL;
        if (e->tileJobs[k] != NULL)
        {
            if (e->tileJobs[k]->workArea != NULL)
                ZelAllocatorDeallocate(a, e->tileJobs[k]->workArea, sizeof(ZelVp9EncSbWorkArea));
            ZelAllocatorDeallocate(a, e->tileJobs[k], sizeof(ZelVp9EncTileJob));
        }
        e->tileJobs[k] = NULL;
    }
    e->numThreads = 1;
}

/* The internal layers, lowest first: the pre-pass layer when it takes part, then the spatial layers. */
static uint32_t InternalLayers_(const ZelVp9Encoder* e, ZelVp9EncoderSLyr* out[ZEL_VP9_ENC_INTERNAL_LAYERS])
{
    uint32_t n = 0;
    // Being the smallest, the pre-pass layer takes index 0 and shifts the spatial layers up by
    // one. Code that indexes job shares or tile counts by internal layer has to build the list
    // with the same prePassActive.
    if (e->prePassActive && e->prePassLyr != NULL)
        out[n++] = e->prePassLyr;
    for (uint32_t i = 0; i < e->numSLyrs; ++i)
        out[n++] = e->sLyrs[i];
    return n;
}

// The common exit for failures while building threads: frees whatever jobs exist, which also puts
// the thread count back to 1.
static ZelVp9CodecResult ThreadDataFailed_(ZelVp9Encoder* e)
{
    ZelVp9EncoderDestructThreads_(e);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to allocate/construct thread data.");
    return ZEL_VP9_RESULT_NO_MEMORY;
}

// Works out how many threads the smallest layer can feed, divides each layer's rows and blocks
// among them, then creates tile jobs, writers and the pool. The layers must exist and
// prePassActive must be final, since both determine the shares.
static ZelVp9CodecResult ZelVp9EncoderConstructMaxThreads_(ZelVp9Encoder* e)
{
    e->numThreads = 1;
    e->threadPool = NULL;
    // The pointers are cleared before the first check that can fail, because the failure path
    // frees whatever they hold.
    for (uint32_t k = 0; k < ZEL_VP9_ENC_MAX_THREADS; ++k)
        memset(&e->analysisJobs[k], 0, sizeof(e->analysisJobs[k]));
    memset(e->tileJobs, 0, sizeof(e->tileJobs));
    memset(e->tileWriters, 0, sizeof(e->tileWriters));
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    const int32_t maxThreads = c->maxThreads;
    if (maxThreads < 1 || maxThreads > ZEL_VP9_ENC_MAX_THREADS)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Num threads value not valid: %u, max supported %u", unsigned(maxThreads),
                unsigned(ZEL_VP9_ENC_MAX_THREADS));
        return ThreadDataFailed_(e);
    }
    ZelVp9EncoderSLyr* layers[ZEL_VP9_ENC_INTERNAL_LAYERS] = {};
    const uint32_t numLayers = InternalLayers_(e, layers);
    const ZelVp9EncoderSLyr* lowest = layers[0];
    uint32_t t = 1;
    // A lowest layer under 16 rows high is analysed by one thread.
    if (lowest->height >= 16)
    {
        t = uint32_t(maxThreads);
        // Lowers the count until each thread has at least two groups of four rows. A layer 90 rows
        // high has 22 groups, so 16 threads become 11.
        while ((lowest->height / 4) / t < 2 && t > 1)
            --t;
        // Each thread also needs at least one 16x16 block, or its inclusive block range would be
        // empty.
        while (lowest->mbCount / t == 0 && t > 1)
            --t;
    }
    e->numThreads = t;

    // Counted in units of two picture rows, and doubled for each layer as its height doubles. With
    // 90 rows and 11 threads the share is 4 units, or 8 rows.
    uint32_t rowShare = 2 * ((lowest->height / 4) / t);
    for (uint32_t li = 0; li < numLayers; ++li, rowShare *= 2)
    {
        const ZelVp9EncoderSLyr* l = layers[li];
        const uint32_t share = l->mbCount / t;
        uint32_t offset = 0;
        for (uint32_t k = 0; k < t; ++k)
        {
            ZelVp9EncAnalysisJob* job = &e->analysisJobs[k];
            job->firstBlock[li] = k * share;
            // Ranges include their last block, and the last job takes what the division left over.
            // 3600 blocks over 7 jobs give 514 each, and the last one runs from 3084 to 3599,
            // which is 516.
            job->lastBlock[li] = k + 1 == t ? l->mbCount - 1 : job->firstBlock[li] + share - 1;
            job->rowOffset[li] = offset;
            // The last job reaches to the layer's final row of 8x8 units, four of these units
            // each, so rounding down the shares loses no rows.
            job->rowShare[li] = k + 1 == t ? 4 * l->miRows - offset : rowShare;
            offset += rowShare;
        }
    }
    for (uint32_t k = 0; k < t; ++k)
    {
        ZelVp9EncAnalysisJob* job = &e->analysisJobs[k];
        job->threadIndex = k;
        job->encoder = e;
        job->notFirst = k != 0;
        job->notLast = k + 1 != t;
        if ((job->scratch = NewArray_<uint8_t>(e, kScratchBytes_)) == NULL)
            return ThreadDataFailed_(e);
    }

    // The base-2 logarithm of the tile columns: 2 or 3 threads want two columns, 4 to 7 want four,
    // 8 to 15 want eight. It uses the configured maximum and not the reduced analysis count.
    const uint32_t wanted = maxThreads == 1 ? 0 : maxThreads < 4 ? 1 : maxThreads < 8 ? 2 : maxThreads < 16 ? 3 : 4;
    for (uint32_t li = 0; li < numLayers; ++li)
    {
        ZelVp9EncoderSLyr* l = layers[li];
        // The wish is held within the limits for the layer's width, so a narrow layer may get
        // fewer columns than a wide one.
        uint32_t log2 = wanted < l->minLog2TileCols ? l->minLog2TileCols : wanted;
        log2 = log2 > l->maxLog2TileCols ? l->maxLog2TileCols : log2;
        l->log2TileCols = log2;
        e->tileCols[li] = 1u << log2;
    }
    const ZelVp9EncoderSLyr* top = e->sLyrs[e->numSLyrs - 1];
    const uint32_t topTiles = 1u << top->log2TileCols;
    for (uint32_t k = 0; k < topTiles; ++k)
    {
        ZelVp9EncTileJob* job = ZelAllocatorNew_<ZelVp9EncTileJob>(e->allocator);
        if (job == NULL)
            return ThreadDataFailed_(e);
        job->tileIndex = k;
        job->encoder = e;
        // Stored before its work area is allocated, so that the failure path finds the job and
        // frees it.
        e->tileJobs[k] = job;
        if ((job->workArea = ZelAllocatorNew_<ZelVp9EncSbWorkArea>(e->allocator)) == NULL)
            return ThreadDataFailed_(e);
        job->workArea->job = job;
        ZelVp9EncTile* tile = ZelAllocatorNew_<ZelVp9EncTile>(e->allocator);
        if (tile == NULL)
            return ThreadDataFailed_(e);
        memset(tile, 0, sizeof(*tile));
        e->tileWriters[k] = tile;
        // The first tile's writer gets no buffer here, so its buffer stays null and its capacity
        // 0.
        if (k > 0)
        {
            const size_t bytes = size_t(kTileBytesPerSb_) * top->sbCols * top->sbRows;
            if ((tile->buffer = NewArray_<uint8_t>(e, bytes)) == NULL)
                return ThreadDataFailed_(e);
            tile->capacity = bytes;
        }
    }
    // One analysis thread and one tile need no pool; the null pointer then makes
    // ZelVp9EncoderRunJob_ call jobs directly.
    if (t > 1 || topTiles > 1)
    {
        ZelThreadPool* pool = ZelAllocatorNew_<ZelThreadPool>(e->allocator);
        const int32_t priority = c->synthetic ? ZelThreadGetMinPriority() : ZelThreadGetNormalPriority();
        // One worker fewer than the larger of the two job counts: 11 analysis jobs and 4 tiles
        // make 10 workers.
        const uint32_t workers = (t > topTiles ? t : topTiles) - 1;
        if (pool == NULL || ZelThreadPoolConstruct(pool, "VP9 encoder thread", priority, 0, workers, 256,
                                                   e->allocator) == NULL)
        {
            if (pool != NULL)
                ZelAllocatorDeallocate(e->allocator, pool, sizeof(ZelThreadPool));
            return ThreadDataFailed_(e);
        }
        e->threadPool = pool;
    }
    return ZEL_VP9_RESULT_OK;
}

// Runs the job on the calling thread when there is no pool or the pool does not take it, so
// callers need no separate single-threaded path.
void ZelVp9EncoderRunJob_(ZelVp9Encoder* e, ZelThreadPoolFunction fn, void* data)
{
    if (e->threadPool == NULL || !ZelThreadPoolExecuteBlocking(e->threadPool, fn, data))
        fn(data);
}

/* ---- configuration ---- */

ZelBool ZelVp9EncoderReconstructEncoderConfig(ZelVp9Encoder* e)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(e->config);
    e->numSLyrs = c != NULL ? c->numDependencyLayers : 0;
    // A missing configuration has already given a count of 0, so the test stops there and never
    // reads the layer list through a null. The count is reset on failure because other code loops
    // over it.
    if (e->numSLyrs == 0 || e->numSLyrs > 3 || ZelVectorSize(&c->dependencyLayerConfigs) < e->numSLyrs)
    {
        e->numSLyrs = 0;
        e->lastResult = ZEL_VP9_RESULT_INVALID_LAYER;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder config has invalid number of S layers.");
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < e->numSLyrs; ++i)
    {
        const ZelVp9EncoderDependencyLayerConfigContentBody* dl =
            ZelVp9EncoderDependencyLayerConfigView(&c->dependencyLayerConfigs.begin[i]);
        const ZelVideoEncoderDependencyLayerConfigContentBody* b =
            dl != NULL ? ZelVideoEncoderDependencyLayerConfigView(&dl->basicDLyrCfg) : NULL;
        // All layers are checked before anything is built, so a refusal here needs no clean-up.
        if (b == NULL || b->numQualityLayers > 1)
        {
            e->numSLyrs = 0;
            e->lastResult = ZEL_VP9_RESULT_INVALID_QUALITY_LAYER;
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder confign has invalid number of Q layers.");
            return ZEL_FALSE;
        }
        // A starting rate for the layer, replaced when rates are set or calculated.
        e->layerKbps[i][0] = 200;
    }
    if ((e->lastResult = ZelVp9EncoderConstructSLyrs_(e)) != ZEL_VP9_RESULT_OK)
    {
        e->numSLyrs = 0;
        return ZEL_FALSE;
    }
    const ZelVp9EncoderDependencyLayerConfigContentBody* d0 =
        ZelVp9EncoderDependencyLayerConfigView(&c->dependencyLayerConfigs.begin[0]);
    // Set after the layers and before the threads, because the thread shares are laid out over the
    // list that includes the pre-pass layer.
    e->prePassActive = e->numSLyrs == 1 && d0->fastIntraMode ? 1 : 0;
    if ((e->lastResult = ZelVp9EncoderConstructMaxThreads_(e)) != ZEL_VP9_RESULT_OK)
    {
        ZelVp9EncoderDestructSLyrs_(e);
        e->numSLyrs = 0;
        return ZEL_FALSE;
    }
    // The new pools hold no coded pictures, so no slot may name one, and the saved probabilities
    // go back to VP9's defaults.
    memset(e->refSlots, 0, sizeof(e->refSlots));
    for (ZelVp9ProbContext& saved : e->savedProbabilities)
        saved = ZelVp9DefaultProbContext;
    e->reconfigured = 1;
    e->configured = 1;
    return ZEL_TRUE;
}

// How much of the encoder a new configuration invalidates, from relinking alone to a full rebuild.
enum ChangeClass_
{
    kKeep_,
    kRebuildThreads_,
    kRebuildAll_,
};

// Compares the active configuration with the next one. Anything that sizes layers or their buffers
// asks for a full rebuild; a change in bit rates or ratios is a keep. It must run before
// Teardown_, which clears the configured flag read here.
static ChangeClass_ Classify_(const ZelVp9Encoder* e, const ZelSharedPtr* next)
{
    const ZelVp9EncoderConfigContentBody* a = ZelVp9EncoderConfigView(e->config);
    const ZelVp9EncoderConfigContentBody* b = ZelVp9EncoderConfigView(next);
    /* An encoder left unconfigured by a failed revert has nothing to keep: a keep would report
       success while every encode call still fails. */
    if (!e->configured || a == NULL || b == NULL || a->width != b->width || a->height != b->height || a->synthetic != b->synthetic ||
        a->temporalMode != b->temporalMode || a->numDependencyLayers != b->numDependencyLayers)
        return kRebuildAll_;
    // The layer counts are equal by now, but the lists may still be shorter than the count, hence
    // the size test before each access.
    for (uint32_t d = 0; d < a->numDependencyLayers; ++d)
    {
        const ZelVideoEncoderDependencyLayerConfigContentBody* x = NULL;
        const ZelVideoEncoderDependencyLayerConfigContentBody* y = NULL;
        const ZelVp9EncoderDependencyLayerConfigContentBody* xl =
            d < ZelVectorSize(&a->dependencyLayerConfigs)
                ? ZelVp9EncoderDependencyLayerConfigView(&a->dependencyLayerConfigs.begin[d])
                : NULL;
        const ZelVp9EncoderDependencyLayerConfigContentBody* yl =
            d < ZelVectorSize(&b->dependencyLayerConfigs)
                ? ZelVp9EncoderDependencyLayerConfigView(&b->dependencyLayerConfigs.begin[d])
                : NULL;
        x = xl != NULL ? ZelVideoEncoderDependencyLayerConfigView(&xl->basicDLyrCfg) : NULL;
        y = yl != NULL ? ZelVideoEncoderDependencyLayerConfigView(&yl->basicDLyrCfg) : NULL;
        if (x == NULL || y == NULL || x->spatialMode != y->spatialMode || x->numQualityLayers != y->numQualityLayers)
            return kRebuildAll_;
        const ZelVideoEncoderQualityLayerConfigContentBody* xq =
            ZelVectorSize(&x->qualityLayerConfigs) > 0 ? ZelVideoEncoderQualityLayerConfigView(&x->qualityLayerConfigs.begin[0])
                                                       : NULL;
        const ZelVideoEncoderQualityLayerConfigContentBody* yq =
            ZelVectorSize(&y->qualityLayerConfigs) > 0 ? ZelVideoEncoderQualityLayerConfigView(&y->qualityLayerConfigs.begin[0])
                                                       : NULL;
        const ZelVideoUncoveredRegionHandlerContentBody* xu =
            xq != NULL ? ZelVideoUncoveredRegionHandlerView(&xq->uncoveredRegionHandler) : NULL;
        const ZelVideoUncoveredRegionHandlerContentBody* yu =
            yq != NULL ? ZelVideoUncoveredRegionHandlerView(&yq->uncoveredRegionHandler) : NULL;
        // A handler present on one side only counts as a change, and so does a differing enable
        // flag or number of reference frames.
        if ((xu == NULL) != (yu == NULL) ||
            (xu != NULL && (xu->enable != yu->enable || xu->numberRefFrames != yu->numberRefFrames)))
            return kRebuildAll_;
    }
    return a->maxThreads != b->maxThreads && e->configured ? kRebuildThreads_ : kKeep_;
}

// Builds what Teardown_ removed for the same class, reading e->config, which must already point to
// the wanted slot. A full rebuild links its layers as it builds them, while the other two classes
// keep the layers and relink them.
static ZelBool Rebuild_(ZelVp9Encoder* e, ChangeClass_ k)
{
    if (k == kRebuildAll_)
        return ZelVp9EncoderReconstructEncoderConfig(e);
    if (k == kRebuildThreads_)
    {
        if ((e->lastResult = ZelVp9EncoderConstructMaxThreads_(e)) != ZEL_VP9_RESULT_OK)
            return ZEL_FALSE;
        e->configured = 1;
    }
    ZelVp9EncoderRelinkSLyrs_(e);
    return ZEL_TRUE;
}

// Must be given the class that Rebuild_ will get. Clearing the flag first means that a rebuild
// which fails leaves the encoder marked as unconfigured.
static void Teardown_(ZelVp9Encoder* e, ChangeClass_ k)
{
    if (k == kKeep_)
        return;
    e->configured = 0;
    ZelVp9EncoderDestructThreads_(e);
    if (k == kRebuildAll_)
    {
        ZelVp9EncoderDestructSLyrs_(e);
        e->numSLyrs = 0;
    }
}

// Switches to the other slot, rebuilds what changed and, on failure, goes back to the previous
// slot and rebuilds from that. A successful revert still returns an error, so the caller learns
// that its configuration was not taken.
static ZelVp9CodecResult Reconfigure_(ZelVp9Encoder* e, const ZelSharedPtr* next)
{
    if (ZelVp9EncoderConfigView(next) == NULL)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    const ChangeClass_ k = Classify_(e, next);
    // The old parts go before the slot changes and before new ones are built, because the
    // constructors overwrite the pointers and sizes needed to free them.
    Teardown_(e, k);
    const uint32_t previous = e->activeSlot;
    // The inactive slot is the one reused, so the configuration in force stays whole until the new
    // one has proved itself.
    e->activeSlot ^= 1;
    ZelSharedPtr* slot = e->configSlots[e->activeSlot];
    ZelSharedPtrDestruct(slot);
    *slot = ZelSharedPtr{};
    e->config = slot;
    ZelBool revert = ZEL_TRUE;
    if (ZelSharedPtr_ZelVp9EncoderConfigConstructCopy(slot, next) != NULL)
    {
        if (Rebuild_(e, k))
        {
            /* A keep leaves nothing to report but success. */
            if (k == kKeep_)
                e->lastResult = ZEL_VP9_RESULT_OK;
            return e->lastResult;
        }
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_,
                k == kRebuildAll_ ? "Encoder failed to reconstruct with new config."
                                  : "Encoder failed to reconstruct with new max threads value.");
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to copy new config.");
        e->lastResult = ZEL_VP9_RESULT_NO_MEMORY;
        // The slot was emptied above, so it gets the defaults to remain a valid object. If even
        // that fails, no revert is tried and the encoder is shut down below.
        if (ZelSharedPtr_ZelVp9EncoderConfigConstructDefault(slot, e->allocator) == NULL)
        {
            *slot = ZelSharedPtr{};
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct proper config struct.");
            revert = ZEL_FALSE;
        }
    }
    /* The previous configuration stays the active one even when nothing is rebuilt from it: an empty
       slot would hand callers a configuration they cannot read. */
    e->activeSlot = previous;
    e->config = e->configSlots[previous];
    if (revert)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_,
                "Failed to successfully set the encoder with new cfg: Error #%u", unsigned(e->lastResult));
        // Clears what the failed attempt left. After a keep this does nothing, and the rebuild
        // only points the layers back at the previous configuration.
        Teardown_(e, k);
        if (Rebuild_(e, k))
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, SETTINGS_,
                    "Encoder reverted to previous config after failure to reconfig.");
            e->lastResult = ZEL_VP9_RESULT_RECONFIGURE_FAILED;
            return e->lastResult;
        }
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to revert to previous config: Error #%u",
                unsigned(e->lastResult));
    }
    // Reached with the flag still set when a keep could not fill its slot. Everything is released,
    // and a later configuration will be classed as a full rebuild.
    if (e->configured)
    {
        e->configured = 0;
        ZelVp9EncoderDestructThreads_(e);
        ZelVp9EncoderDestructSLyrs_(e);
        e->numSLyrs = 0;
    }
    // An encoder that cannot code must not report success, so a leftover OK becomes an error.
    if (e->lastResult == ZEL_VP9_RESULT_OK)
        e->lastResult = ZEL_VP9_RESULT_NO_MEMORY;
    return e->lastResult;
}

// Expects the caller to hold the lock, since it neither takes nor releases it.
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfig_(ZelVp9Encoder* e, const ZelSharedPtr* next)
{
    if (e == NULL)
        return ZEL_VP9_RESULT_INVALID_CODEC;
    const ZelVp9CodecResult result = Reconfigure_(e, next);
    /* a revert to the previous configuration is not a success either */
    if (result != ZEL_VP9_RESULT_OK)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Failed to successfully set the encoder: Error #%u",
                unsigned(result));
    return result;
}

/* ---- life ---- */

static void ReleaseCore_(ZelVp9Encoder* e, uint32_t semaphores, ZelBool threadLock)
{
    // Destroys only the semaphores that were built, given by their count, in reverse order.
    // Failing at index 2 passes 2 and destroys barriers 1 and 0.
    for (uint32_t k = semaphores; k > 0; --k)
        ZelSemaphoreDestruct(&e->barrier[k - 1]);
    if (threadLock)
        ZelMutexDestruct(&e->threadLock);
    // The lock is held by every caller of this function and has to be released before it is
    // destroyed.
    ZelMutexUnlock(&e->lock);
    ZelMutexDestruct(&e->lock);
}

// Frees the states shared by all layers. The aligned allocator goes last because everything above
// was allocated through it, and the null left in e->allocator makes a later ZelVp9EncoderDestruct
// return at once.
static void ReleaseStates_(ZelVp9Encoder* e)
{
    ZelAllocator* a = e->allocator;
    FreeConfigSlot_(a, e->configSlots[0]);
    FreeConfigSlot_(a, e->configSlots[1]);
    e->config = NULL;
    if (e->afr != NULL)
        ZelAllocatorDeallocate(a, e->afr, sizeof(ZelAfrState));
    e->afr = NULL;
    if (e->gd != NULL)
    {
        ZelGdDestruct(e->gd);
        ZelAllocatorDeallocate(a, e->gd, sizeof(ZelGdState));
    }
    e->gd = NULL;
    ZelAlignedAllocatorDestruct(&e->alignedAllocator);
    e->allocator = NULL;
}

// Builds the synchronisation objects, then the allocator, the shared states and both configuration
// slots, and finally the layers and threads. Each failure releases exactly what exists by then and
// returns null; the encoder's own memory remains the caller's.
ZelVp9Encoder* ZelVp9EncoderConstruct(ZelVp9Encoder* e, const ZelSharedPtr* config, ZelAllocator* allocator)
{
    if (e == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Invalid encoder pointer.");
        return NULL;
    }
    // Clears e->allocator among the rest, so an encoder whose construction fails early can still
    // be passed to ZelVp9EncoderDestruct.
    memset(static_cast<void*>(e), 0, sizeof(*e));
    e->lastResult = ZEL_VP9_RESULT_NO_MEMORY;
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(config);
    if (c == NULL || c->temporalMode < 1 || c->temporalMode > 3)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Invalid temporal structure mode.");
        e->lastResult = ZEL_VP9_RESULT_UNSUPPORTED_TEMPORAL_MODE;
        return NULL;
    }
    if (allocator == NULL)
        allocator = ZelMallocAllocatorGetDefault();
    if (ZelMutexConstruct(&e->lock) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct mutex.");
        return NULL;
    }
    // Held until construction ends, which is also what ReleaseCore_ expects, as it begins its
    // release by unlocking.
    ZelMutexLock(&e->lock);
    if (ZelMutexConstruct(&e->threadLock) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct thread mutex.");
        ReleaseCore_(e, 0, ZEL_FALSE);
        return NULL;
    }
    for (uint32_t k = 0; k < ZEL_VP9_ENC_BARRIERS; ++k)
        if (ZelSemaphoreConstruct(&e->barrier[k], 0) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct semaphore.");
            ReleaseCore_(e, k, ZEL_TRUE);
            return NULL;
        }
    if (ZelAlignedAllocatorConstruct(&e->alignedAllocator, 16, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct aligned allocator.");
        ReleaseCore_(e, ZEL_VP9_ENC_BARRIERS, ZEL_TRUE);
        return NULL;
    }
    // From here on allocations go through the 16-byte aligned allocator, which wraps the one
    // supplied or the default.
    e->allocator = &e->alignedAllocator.allocator;
    ZelBool ok = ZEL_TRUE;
    ZelGdState* gd = ZelAllocatorNew_<ZelGdState>(e->allocator);
    if (gd == NULL || ZelGdConstruct(gd, 3, kGdDropTwo_, kGdDropOne_, kGdLower_) == NULL)
    {
        if (gd != NULL)
            ZelAllocatorDeallocate(e->allocator, gd, sizeof(ZelGdState));
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct GD.");
        ok = ZEL_FALSE;
    }
    else
        e->gd = gd;
    if (ok && (e->afr = ZelAllocatorNew_<ZelAfrState>(e->allocator)) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct AFR.");
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        memset(e->afr, 0, sizeof(*e->afr));
        ZelAfrInit(e->afr);
        // The second slot starts with the defaults so that there is a valid object to destruct at
        // the first reconfiguration.
        if ((e->configSlots[0] = NewConfigSlot_(e->allocator, config)) == NULL ||
            (e->configSlots[1] = NewConfigSlot_(e->allocator, NULL)) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, SETTINGS_, "Encoder failed to construct config object.");
            ok = ZEL_FALSE;
        }
    }
    if (ok)
    {
        e->activeSlot = 0;
        e->config = e->configSlots[0];
        // Starting values until the setters are called; the interval is one second in nanoseconds
        // divided by 30, rounded down.
        e->targetKbps = 600;
        e->frameRate = 30;
        e->frameIntervalNs = 33333333;
        for (auto& row : e->packetOverheadBits)
            for (uint32_t& bits : row)
                bits = 416;
        e->highRatePercent = 150;
        e->numThreads = 1;
        ok = ZelVp9EncoderReconstructEncoderConfig(e);
    }
    // The layers and threads have cleaned up after themselves if they failed, so only the states
    // and the synchronisation objects remain to be released.
    if (!ok)
    {
        ReleaseStates_(e);
        ReleaseCore_(e, ZEL_VP9_ENC_BARRIERS, ZEL_TRUE);
        return NULL;
    }
    // The flags are reset first, then the configuration decides whether graceful degradation is
    // on; without such a configuration it is off.
    ZelGdResetLayerFlags(e->gd);
    const ZelVideoGracefulDegradationConfigContentBody* gdc =
        ZelVideoGracefulDegradationConfigView(&ZelVp9EncoderConfigView(e->config)->gracefulDegradation);
    e->gd->enable = gdc != NULL && gdc->enable ? 1 : 0;
    ZelMutexUnlock(&e->lock);
    return e;
}

void ZelVp9EncoderDestruct(ZelVp9Encoder* e)
{
    // A null allocator marks an encoder that failed to construct or has already been destroyed.
    if (e == NULL || e->allocator == NULL)
        return;
    ZelMutexLock(&e->lock);
    // Threads go before layers, as the jobs work on the layers' data.
    ZelVp9EncoderDestructThreads_(e);
    ZelVp9EncoderDestructSLyrs_(e);
    e->numSLyrs = 0;
    if (e->gd != NULL)
        ZelGdClearCallback(e->gd);
    ReleaseStates_(e);
    e->overheadCallback = NULL;
    ReleaseCore_(e, ZEL_VP9_ENC_BARRIERS, ZEL_TRUE);
}

/* ---- small operations ---- */

ZelVp9CodecResult ZelVp9EncoderGetEncoderConfig(ZelVp9Encoder* e, ZelSharedPtr* out)
{
    if (e == NULL || out == NULL)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    const ZelVp9CodecResult r = ZelVp9EncoderGetEncoderConfigAndLock(e, out);
    // Two unlocks match two locks, one taken here and one inside the call. The lock therefore has
    // to be one that its owner may take again.
    ZelMutexUnlock(&e->lock);
    ZelMutexUnlock(&e->lock);
    return r;
}

// Returns with the lock held so that the caller can edit the copy and hand it to
// ZelVp9EncoderSetEncoderConfigAndUnlock with no other change in between. The lock is held even
// when the copy fails; only null arguments return without it.
ZelVp9CodecResult ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder* e, ZelSharedPtr* out)
{
    if (e == NULL || out == NULL)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    *out = ZelSharedPtr{};
    return ZelSharedPtr_ZelVp9EncoderConfigConstructCopy(out, e->config) != NULL ? ZEL_VP9_RESULT_OK
                                                                                : ZEL_VP9_RESULT_NO_MEMORY;
}

// The closing half of that pair. It takes no lock itself and releases the caller's whether or not
// the configuration was accepted.
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder* e, const ZelSharedPtr* config)
{
    if (e == NULL)
        return ZEL_VP9_RESULT_INVALID_CODEC;
    const ZelVp9CodecResult r = ZelVp9EncoderSetEncoderConfig_(e, config);
    ZelMutexUnlock(&e->lock);
    return r;
}

// Locks and leaves the unlocking to the call it ends with, so there is no unlock to be seen here.
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfig(ZelVp9Encoder* e, const ZelSharedPtr* config)
{
    if (e == NULL)
        return ZEL_VP9_RESULT_INVALID_CODEC;
    ZelMutexLock(&e->lock);
    return ZelVp9EncoderSetEncoderConfigAndUnlock(e, config);
}

void ZelVp9EncoderLock(ZelVp9Encoder* e)
{
    ZelMutexLock(&e->lock);
}

void ZelVp9EncoderUnlock(ZelVp9Encoder* e)
{
    ZelMutexUnlock(&e->lock);
}

ZelBool ZelVp9EncoderSetOperatingMode(ZelVp9Encoder* e, const ZelSharedPtr* operatingMode)
{
    if (e == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&e->lock);
    // The mode is set on a copy, which then goes through the normal reconfiguration, so the change
    // is classified and can be reverted. Starting empty keeps the destruct below valid when the
    // copy fails.
    ZelSharedPtr copy = {};
    ZelBool ok = ZelSharedPtr_ZelVp9EncoderConfigConstructCopy(&copy, e->config) != NULL;
    if (ok)
        ok = ZelVp9EncoderConfigSetOperatingMode(&copy, operatingMode) &&
             ZelVp9EncoderSetEncoderConfig_(e, &copy) == ZEL_VP9_RESULT_OK;
    ZelSharedPtrDestruct(&copy);
    ZelMutexUnlock(&e->lock);
    return ok;
}

uint32_t ZelVp9EncoderEstimateBitrate(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t temporalLayers)
{
    // A rate of 0 becomes an interval of 0 instead of a division by zero.
    const int64_t interval = frameRate != 0 ? 1000000000 / int64_t(frameRate) : 0;
    return ZelVideoCodecCommonEstimateBitrate(3, 0, width, height, interval, temporalLayers, 0);
}

ZelVp9CodecResult ZelVp9EncoderSetGdCallback(ZelVp9Encoder* e, ZelGdResolutionCallback callback, void* userData)
{
    if (e == NULL)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelGdSetCallback(e->gd, callback, userData);
    return ZEL_VP9_RESULT_OK;
}

void ZelVp9EncoderSetOverheadCallback(ZelVp9Encoder* e, ZelVp9EncoderOverheadCallback callback)
{
    ZelMutexLock(&e->lock);
    e->overheadCallback = callback;
    ZelMutexUnlock(&e->lock);
}

// Both indices are checked against 2 because the table is indexed directly. The value is in bits,
// not bytes.
ZelVp9CodecResult ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder* e, uint32_t sLyr, uint32_t tLyr, uint32_t bits)
{
    if (sLyr > 2)
        return ZEL_VP9_RESULT_INVALID_LAYER;
    if (tLyr > 2)
        return ZEL_VP9_RESULT_INVALID_TEMPORAL_LAYER;
    ZelMutexLock(&e->lock);
    e->packetOverheadBits[sLyr][tLyr] = bits;
    ZelMutexUnlock(&e->lock);
    return ZEL_VP9_RESULT_OK;
}

ZelBool ZelVp9EncoderGetGdSkipped(ZelVp9Encoder* e)
{
    return e->gd->frameDropped;
}

uint32_t ZelVp9EncoderGetCodedFramesPerSecond(ZelVp9Encoder* e)
{
    return ZelGdCodedFramesPerSecond(e->gd, e->frameIntervalNs);
}

ZelVp9CodecResult ZelVp9EncoderSetLayerBitrate(ZelVp9Encoder* e, uint32_t sLyr, uint32_t qLyr, uint32_t kbps)
{
    if (sLyr > 2)
        return ZEL_VP9_RESULT_INVALID_LAYER;
    // Only quality layer 0 exists for VP9 here, so another index is refused before anything is
    // stored.
    if (qLyr != 0)
        return ZEL_VP9_RESULT_INVALID_QUALITY_LAYER;
    if (e == NULL || kbps == 0)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    e->layerKbps[sLyr][0] = kbps;
    ZelMutexUnlock(&e->lock);
    return ZEL_VP9_RESULT_OK;
}

/* The rate setters wait for a frame being coded: it reads the rates in several places. */
ZelVp9CodecResult ZelVp9EncoderSetBitrate(ZelVp9Encoder* e, uint32_t kbps)
{
    if (e == NULL || kbps == 0)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    e->targetKbps = kbps;
    ZelMutexUnlock(&e->lock);
    return ZEL_VP9_RESULT_OK;
}

// Keeps rate and interval in step: 60 gives 16666666 ns.
ZelVp9CodecResult ZelVp9EncoderSetFrameRate(ZelVp9Encoder* e, uint32_t fps)
{
    if (e == NULL || fps == 0)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    // A rate of 123 or more leaves the current one in force, and the call still returns OK.
    if (fps < 123 && fps != e->frameRate)
    {
        e->frameRate = fps;
        e->frameIntervalNs = 1000000000 / int64_t(fps);
    }
    ZelMutexUnlock(&e->lock);
    return ZEL_VP9_RESULT_OK;
}

ZelVp9CodecResult ZelVp9EncoderSetFrameInterval(ZelVp9Encoder* e, int64_t intervalNs)
{
    /* A negative interval would give a negative rate: refused as 0 is. */
    if (e == NULL || intervalNs <= 0)
        return ZEL_VP9_RESULT_INVALID_VALUE;
    ZelMutexLock(&e->lock);
    e->frameIntervalNs = intervalNs;
    // The division rounds down, so an interval of 16666667 ns gives a rate of 59, while the exact
    // interval is kept beside it.
    e->frameRate = uint32_t(1000000000 / intervalNs);
    ZelMutexUnlock(&e->lock);
    return ZEL_VP9_RESULT_OK;
}

/* ---- layer bit rates ---- */

/* Writes a layer's default ratio into the active configuration, copying what others share. */
static ZelBool SetRatio_(ZelVp9Encoder* e, uint32_t d, uint32_t ratio)
{
    // Each level is opened for editing through its parent, since a copy made at one level has to
    // be stored in the one above. Any missing level ends the chain with a null.
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(e->config);
    ZelVp9EncoderDependencyLayerConfigContentBody* dl =
        c != NULL && d < ZelVectorSize(&c->dependencyLayerConfigs)
            ? ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d])
            : NULL;
    ZelVideoEncoderDependencyLayerConfigContentBody* b =
        dl != NULL ? ZelVideoEncoderDependencyLayerConfigEdit(&dl->basicDLyrCfg) : NULL;
    ZelVideoEncoderQualityLayerConfigContentBody* q =
        b != NULL && ZelVectorSize(&b->qualityLayerConfigs) > 0
            ? ZelVideoEncoderQualityLayerConfigEdit(&b->qualityLayerConfigs.begin[0])
            : NULL;
    ZelVideoRateControllerContentBody* rc = q != NULL ? ZelVideoRateControllerEdit(&q->rateController) : NULL;
    if (rc == NULL)
        return ZEL_FALSE;
    rc->bitRateRatio = ratio;
    return ZEL_TRUE;
}

/* The layer's ratio, 0 read as the default (100 for layer 0, 200 above). */
static uint32_t Ratio_(const ZelVp9Encoder* e, uint32_t i)
{
    const ZelVideoRateControllerContentBody* rc = ZelVideoRateControllerView(e->sLyrs[i]->rateController);
    const uint32_t ratio = rc != NULL ? rc->bitRateRatio : 0;
    return ratio != 0 ? ratio : i == 0 ? 100 : 200;
}

// Splits kbps over the layers first to last by weight. Each layer's ratio is a percentage of the
// layer below it, so ratios of 100, 200 and 200 give weights of 100, 200 and 400. The first
// layer's own ratio serves as the starting weight.
void ZelVp9EncoderRedistributeBitrate_(ZelVp9Encoder* e, uint32_t first, uint32_t last, uint32_t kbps)
{
    uint64_t v[3] = {}, total = 0;
    for (uint32_t i = first; i <= last; ++i)
    {
        v[i] = i == first ? Ratio_(e, i) : v[i - 1] * Ratio_(e, i) / 100;
        total += v[i];
    }
    // Computed in 64 bits and rounded down. 600 kbps over weights of 100, 200 and 400 gives 85,
    // 171 and 342, so a kilobit or two may go unassigned.
    for (uint32_t i = first; i <= last; ++i)
        e->layerKbps[i][0] = total != 0 ? uint32_t(uint64_t(kbps) * v[i] / total) : 0;
}

// Fills in missing ratios, splits the target by ratio, then applies the layers' rate limits from
// the bottom up and finally the base layer's minimum. It starts from the full target each time, so
// earlier results do not carry over.
ZelVp9CodecResult ZelVp9EncoderCalculateBitrate_(ZelVp9Encoder* e)
{
    const uint32_t n = e->numSLyrs < 3 ? e->numSLyrs : 3;
    ZelBool ratioSet = ZEL_FALSE;
    for (uint32_t i = 0; i < n; ++i)
    {
        const ZelVideoRateControllerContentBody* rc = ZelVideoRateControllerView(e->sLyrs[i]->rateController);
        // SetRatio_ stands first because || would skip it once an earlier layer had set the flag.
        if (rc != NULL && rc->bitRateRatio == 0)
            ratioSet = SetRatio_(e, i, Ratio_(e, i)) || ratioSet;
    }
    /* Writing made the configuration exclusive: the layers' links follow it. */
    if (ratioSet)
        ZelVp9EncoderRelinkSLyrs_(e);
    if (n == 0)
        return ZEL_VP9_RESULT_OK;
    // The loop below corrects this first split in place, so it must run first.
    ZelVp9EncoderRedistributeBitrate_(e, 0, n - 1, e->targetKbps);

    const ZelVideoGracefulDegradationConfigContentBody* g =
        ZelVideoGracefulDegradationConfigView(&ZelVp9EncoderConfigView(e->config)->gracefulDegradation);
    const ZelBool high = g != NULL && g->frameRatePreference == ZEL_FRAME_RATE_PREFERENCE_HIGH;
    // group is the first layer of the run that shares the next limit, sum the rate added up so far
    // and remaining what a limit leaves for the layers above.
    uint32_t group = 0, sum = 0, remaining = e->targetKbps;
    ZelBool closed = ZEL_FALSE, limited = ZEL_FALSE;
    for (uint32_t i = 0; i < n; ++i)
    {
        ZelVp9EncoderSLyr* l = e->sLyrs[i];
        if (closed)
            group = i;
        closed = ZEL_FALSE;
        l->nominalKbps =
            ZelVideoCodecCommonEstimateBitrate(3, 0, l->width, l->height, e->frameIntervalNs, 1, 0);
        l->highKbps = ZelVideoCodecCommonEstimateBitrate(3, 1, l->width, l->height, e->frameIntervalNs, 1,
                                                         e->highRatePercent);
        // Adds 30 percent, rounded, unless a high frame rate is preferred: 1000 becomes 1300. This
        // comes before the limit is compared with it.
        if (!high)
            l->nominalKbps += (3 * l->nominalKbps + 5) / 10;
        const ZelVideoRateControllerContentBody* rc = ZelVideoRateControllerView(l->rateController);
        uint32_t limit = rc != NULL ? rc->maxTargetLayerRate : 0;
        l->rateLimited = 0;
        if (limit != 0)
        {
            if (limit < l->nominalKbps)
            {
                ZEL_LOG(
                    ZEL_LOGLEVEL_INFO, ZelVp9EncoderStsLogCategory(),
                    "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than the "
                    "nominal rate (%dkbps), limit being increased to the nominal rate",
                    int(i), int(limit), int(l->nominalKbps));
                limit = l->nominalKbps;
            }
            // A limit is compared with the accumulated rate up to this layer and not with the
            // layer's own part alone.
            sum += e->layerKbps[i][0];
            if (limit < sum)
            {
                // With two layers and a target of 600 the split is 200 and 400. A limit of 150 on
                // layer 0 cuts it to 150 and leaves 450, which layer 1 takes as the last layer if
                // it has no limit of its own.
                ZelVp9EncoderRedistributeBitrate_(e, group, i, limit);
                sum = limit;
                closed = ZEL_TRUE;
                limited = ZEL_TRUE;
                /* A limit above the total leaves nothing for the layers above rather than wrapping. */
                remaining = e->targetKbps > limit ? e->targetKbps - limit : 0;
                l->rateLimited = 1;
            }
        }
        else if (limited && i == n - 1)
            ZelVp9EncoderRedistributeBitrate_(e, group, i, remaining);
        else
            sum += e->layerKbps[i][0];
    }

    /* The base layer's minimum holds whatever the target, the layers above it sharing what is left; a
       VP9 layer has no options that would relax it. */
    const ZelVideoEncoderDependencyLayerConfigContentBody* base =
        ZelVideoEncoderDependencyLayerConfigView(e->sLyrs[0]->basicDLyrCfg);
    // Applied last so that neither the split nor a limit can push the base layer below its
    // minimum.
    if (base != NULL && base->minBitrateEnable && e->layerKbps[0][0] < base->minBitrate)
    {
        e->layerKbps[0][0] = base->minBitrate;
        uint64_t upper = 0;
        for (uint32_t i = 1; i < n; ++i)
            upper += e->layerKbps[i][0];
        // The upper layers shrink in proportion. With a target of 600, rates of 85, 171 and 342
        // and a minimum of 300, the base gets 300 and the others 100 and 200. A minimum at or
        // above the target leaves them 0.
        const uint64_t left = e->targetKbps > base->minBitrate ? e->targetKbps - base->minBitrate : 0;
        if (upper > left)
            for (uint32_t i = 1; i < n; ++i)
                e->layerKbps[i][0] = uint32_t(e->layerKbps[i][0] * left / upper);
    }
    return ZEL_VP9_RESULT_OK;
}

/* ---- module unit ---- */

ZelBool ZelVp9EncoderStartUp_(void)
{
    ZelVp9EncoderStsLogCategory();
    ZelVp9EncoderSettingsLogCategory();
    // The kernel tables are chosen for the processor in use and must be filled before any encoder
    // calls through them.
    ZelVp9EncoderOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    ZelVp9CodecCommonOptimizedFunctionsJumpTablesInit(ZelProcessorGetCurrent());
    ZelVp9BlockCostTablesInit();
    return ZEL_TRUE;
}

// Handed to both table calls below, so that starting and stopping work on the same count.
static int32_t gEncoderStarts_ = 0;
// The encoder's own entry comes last, after the modules it uses, and has nothing to undo, hence
// the null.
static const ZelModuleTableEntry kEncoderModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoCommonInitialize, ZelVideoCommonUninitialize},
    {ZelVp9CodecCommonInitialize, ZelVp9CodecCommonUninitialize},
    {ZelVp9EncoderStartUp_, NULL},
};

// Belongs before the first encoder is constructed, and each call should be matched by one to
// ZelVp9EncoderUninitialize, as both use the one counter.
ZelBool ZelVp9EncoderInitialize(void)
{
    return ZelModuleTableInitialize(kEncoderModules_, ZEL_ARRAY_SIZE(kEncoderModules_), &gEncoderStarts_);
}

void ZelVp9EncoderUninitialize(void)
{
    ZelModuleTableUninitialize(kEncoderModules_, ZEL_ARRAY_SIZE(kEncoderModules_), &gEncoderStarts_);
}
