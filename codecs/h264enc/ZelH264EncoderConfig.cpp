/*
 * Builds, reads and changes the settings tree of the H.264 encoder: a config holds dependency
 * layers, and these hold quality and temporal layers, each node behind a shared handle. Getters
 * walk down by index and give NULL as soon as a step is missing, while setters go through edit
 * calls that make a node exclusive before it is written. Constructors first build default layers
 * and then let the operating-mode setter overwrite them from a table row and a set of level rules.
 * Profiles are derived last, because they follow from the entropy mode and transform already
 * stored in the layers, and a separate check tells whether the stored profiles fit together.
 */
#include "codecs/h264enc/ZelH264EncoderConfig.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

/* Codec results: 2 "General invalid value", 3 for a refused value of a configuration setter. */
static const int32_t kOk_ = 0;
static const int32_t kInvalidValue_ = 2;
static const int32_t kRefused_ = 3;

// Shared by all callers; the category is looked up through this cache rather than by name at each
// log call.
static ZelLogCategoryCache gSettingsCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264EncoderSettings", "Encoder settings related log");

int ZelH264EncoderSettingsLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gSettingsCategory_);
}

// A handle reaches its content in two steps: handle to body, then the body's first member to the
// content. The result is read only, since the content may be shared with other handles; use
// ZelConfigEditContent before writing.
const void* ZelConfigViewContent(const ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL)
        return NULL;
    /* Every generated value is a body whose first member is the handle of its content. */
    return static_cast<const ZelSharedPtr*>(handle->object)->object;
}

// Both levels must be made exclusive, or a write would show through other handles that share the
// body or the content. The returned pointer belongs to the handle and must not be released by the
// caller.
void* ZelConfigEditContent(const ZelXsdBindingUnit* unit, const ZelXsdBindingUnit* contentUnit,
                           ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL || !ZelXsdHandleMakeExclusive(unit, handle))
        return NULL;
    // Read only after the outer handle is exclusive: the inner handle lives inside the body, so
    // taking it earlier could yield the one of a body that others still share.
    ZelSharedPtr* content = static_cast<ZelSharedPtr*>(handle->object);
    if (content->object == NULL || !ZelXsdHandleMakeExclusive(contentUnit, content))
        return NULL;
    return content->object;
}

// The mode constants from IPPP to 4 have the number of temporal layers as their value, so the mode
// is returned as the count; a value outside that range gives 0. SetOperatingMode relies on this
// when it compares the count with 2.
uint32_t ZelH264EncoderConfigTemporalLayerCount(uint32_t temporalMode)
{
    return temporalMode >= ZEL_TEMPORAL_MODE_IPPP && temporalMode <= ZEL_TEMPORAL_MODE_4 ? temporalMode : 0;
}

// The result points into the vector's own storage, so it is good only until the vector grows, is
// swapped or is destroyed. A missing vector and an index past the end both give NULL.
static const ZelSharedPtr* At_(const ZelVector<ZelSharedPtr>* v, uint32_t i)
{
    return v != NULL && i < ZelVectorSize(v) ? &v->begin[i] : NULL;
}

// The index is checked against the size of the vector, not against numDependencyLayers. After
// SetLayerStructure has lowered the count, a layer past that count can still be returned here.
const ZelSharedPtr* ZelH264EncoderConfigGetDependencyLayer(const ZelSharedPtr* config, uint32_t d)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    return c != NULL ? At_(&c->dependencyLayerConfigs, d) : NULL;
}

// Starts from the dependency layer lookup, so a bad d and a bad q both end in NULL and callers
// cannot tell them apart. The index q is likewise tested against the stored layers, not
// numQualityLayers.
const ZelSharedPtr* ZelH264EncoderConfigGetQualityLayer(const ZelSharedPtr* config, uint32_t d, uint32_t q)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* l =
        ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(config, d));
    return l != NULL ? At_(&l->qualityLayerConfigs, q) : NULL;
}

// A default dependency layer stores four temporal layers whatever the temporal mode, so t can be
// valid here although the current mode does not use that layer.
const ZelSharedPtr* ZelH264EncoderConfigGetTemporalLayer(const ZelSharedPtr* config, uint32_t d, uint32_t t)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* l =
        ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(config, d));
    return l != NULL ? At_(&l->temporalLayerConfigs, t) : NULL;
}

// Returns the address of a handle embedded in the temporal layer's content, not a new reference:
// it lives no longer than that content.
const ZelSharedPtr* ZelH264EncoderConfigGetMeConfig(const ZelSharedPtr* config, uint32_t d, uint32_t t)
{
    const ZelVideoEncoderTemporalLayerConfigContentBody* l =
        ZelVideoEncoderTemporalLayerConfigView(ZelH264EncoderConfigGetTemporalLayer(config, d, t));
    return l != NULL ? &l->MeConfig : NULL;
}

const ZelSharedPtr* ZelH264EncoderConfigGetHierarchicalMeConfig(const ZelSharedPtr* config, uint32_t d,
                                                                uint32_t t)
{
    const ZelVideoEncoderTemporalLayerConfigContentBody* l =
        ZelVideoEncoderTemporalLayerConfigView(ZelH264EncoderConfigGetTemporalLayer(config, d, t));
    return l != NULL ? &l->hierarchicalMeConfig : NULL;
}

/* ---- defaults and operating-mode rows ---- */

/* One row of motion-estimation settings per temporal layer entry (0..3). Row 0 holds the defaults of
   a new dependency layer; rows 1 to 3 are the operating-mode rows. */
struct ZelH264OperatingModeRow_
{
    // The scalar fields hold for the whole row. In the arrays of four the index is the temporal
    // entry, which SetMe_ receives as `entry`.
    uint8_t preprocess;
    uint8_t ageBasedEncodingMode;
    uint8_t entropyFirstBase, entropyFirstUpper, entropyOther; /* per quality layer */
    uint8_t intraSkipMode[4];
    uint8_t intraCodingMode;
    // Accuracy and range tend to fall for higher entries; in every row the range is 16 for entries
    // 0 and 1 and 8 for entries 2 and 3, and is used for both X and Y.
    uint8_t accuracyMode[4];
    uint8_t searchRange[4];
    uint8_t earlyExit, nonSquareBlockMode, earlySkip, backgroundMe;
    uint8_t coefficientZeroing[4];
    // tryBase is taken for dependency layer 0 and tryUpper for the layers above it, as chosen by
    // the `upper` argument of SetMe_.
    uint8_t tryBase[3], tryUpper[3]; /* try16x16Me, try8x8Me, try4x4Me */
    // sparse and hmeSr are each written to both the X and the Y field of the hierarchical search.
    uint8_t sparse, hmeSr, blkSize;
};

/* clang-format off */
static constexpr ZelH264OperatingModeRow_ kOperatingModeRows_[4] = {
    /* defaults of a new dependency layer */
    {1, 0, 0, 0, 0, {1, 1, 2, 2}, 1, {2, 2, 2, 1}, {16, 16, 8, 8}, 0, 1, 1, 0, {0, 0, 0, 0}, {1, 1, 0}, {1, 1, 0}, 2, 4, 4},
    {1, 0, 0, 0, 0, {0, 0, 2, 2}, 1, {2, 2, 2, 1}, {16, 16, 8, 8}, 0, 0, 1, 0, {0, 0, 1, 1}, {1, 1, 0}, {0, 1, 0}, 2, 4, 4},
    {1, 0, 0, 1, 1, {0, 0, 0, 0}, 0, {2, 2, 2, 2}, {16, 16, 8, 8}, 0, 0, 0, 0, {0, 0, 1, 1}, {1, 1, 1}, {1, 1, 0}, 2, 8, 4},
    {1, 1, 0, 0, 0, {0, 0, 0, 0}, 0, {2, 2, 2, 2}, {16, 16, 8, 8}, 0, 0, 0, 0, {0, 0, 1, 1}, {1, 1, 1}, {0, 1, 0}, 2, 8, 4},
};
/* clang-format on */

/* Row for complexity c and rate r. */
static constexpr uint8_t kOperatingModeRowOf_[3][3] = {{2, 1, 1}, {3, 2, 2}, {3, 3, 3}};

// In these three tables the first index is whether the rate is Low: row 0 serves Med and High, row
// 1 serves Low. The first drop-one threshold is thus 37 normally and 42 at Low rate. The standard
// constructor takes row 0.
static const uint32_t kGdDropOne_[2][4] = {{37, 37, 39, 40}, {42, 42, 43, 44}};
static const uint32_t kGdDropTwo_[2][4] = {{44, 44, 46, 48}, {45, 45, 47, 49}};
static const uint32_t kGdRaise_[2][4] = {{30, 30, 30, 30}, {34, 34, 34, 34}};

/* v is constructed. */
static ZelBool Numbers_(ZelVector<uint32_t>* v, const uint32_t* values, size_t n)
{
    // Appends, so a vector that already holds values must be cleared first, as Assign_ does. After
    // a failed push the earlier values stay in v, and the caller still has to destruct it.
    for (size_t i = 0; i < n; ++i)
        if (!ZelVectorPushBack(v, &values[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Builds temporal layer t from row 0; t must be 0..3, as it indexes the row's arrays. For t = 3
// this gives accuracy 1 and range 8, against 2 and 16 for t = 0.
static ZelBool DefaultTemporalLayer_(ZelSharedPtr* out, uint32_t t, ZelAllocator* a)
{
    const ZelH264OperatingModeRow_& r = kOperatingModeRows_[0];
    // Zeroed up front because the && chain may stop before hme is constructed, while both handles
    // are destructed on every path.
    ZelSharedPtr me = {}, hme = {};
    ZelBool ok =
        ZelSharedPtr_ZelVideoMeConfigConstruct(&me, ZEL_ME_METHOD_HIERARCHICAL, r.accuracyMode[t],
                                               r.searchRange[t], r.searchRange[t], 0, 1, 0, 0, 1, 0, 0, 1, 1,
                                               0, 0, 1, 1, a) != NULL &&
        ZelSharedPtr_ZelVideoHierarchicalMeConfigConstruct(&hme, 2, 2, r.hmeSr, r.hmeSr, 4, a) != NULL &&
        ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigConstruct(out, 0, r.intraSkipMode[t],
                                                                 r.intraCodingMode, 0, &me, &hme, a) != NULL;
    // Released on success too: the temporal layer built from these handles outlives them, so only
    // the local references end here.
    ZelSharedPtrDestruct(&me);
    ZelSharedPtrDestruct(&hme);
    return ok;
}

// The starting point is CAVLC with the 4x4 transform and profile 66, a combination that
// CheckProfileSettings accepts for a base layer.
static ZelBool DefaultQualityLayer_(ZelSharedPtr* out, ZelAllocator* a)
{
    static const uint32_t kRatio[4] = {60, 60, 20, 10};
    ZelSharedPtr rc = {}, nbqe = {}, urh = {};
    ZelVector<uint32_t> ratio;
    // Constructed before the chain starts, so the destruct below is valid however early the chain
    // stops.
    ZelVectorConstructDefault(&ratio, a);
    ZelBool ok = Numbers_(&ratio, kRatio, 4) &&
                 ZelSharedPtr_ZelVideoRateControllerConstruct(&rc, ZEL_RC_METHOD_FRAME_BASED1, 40, 15, 37, 0,
                                                              1, &ratio, 60, 0, 51, 0, a) != NULL &&
                 ZelSharedPtr_ZelVideoNewBlockQualityEnhancerConstruct(&nbqe, 100, 16, 1, 0, a) != NULL &&
                 ZelSharedPtr_ZelVideoUncoveredRegionHandlerConstruct(&urh, 4, 4, 1, 1, a) != NULL &&
                 ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstruct(
                     out, ZEL_ENTROPY_CAVLC, ZEL_TRANSFORM_4X4_ONLY, &rc, &nbqe, &urh, 1, 66, 0, a) != NULL;
    ZelVectorDestruct(&ratio);
    ZelSharedPtrDestruct(&rc);
    ZelSharedPtrDestruct(&nbqe);
    ZelSharedPtrDestruct(&urh);
    return ok;
}

// Makes one quality layer and four temporal layers. Having all four from the start means a later
// change of temporal mode needs no new temporal layers.
static ZelBool DefaultDependencyLayer_(ZelSharedPtr* out, uint32_t spatialMode, ZelAllocator* a)
{
    ZelVector<ZelSharedPtr> quality, temporal;
    ZelVectorConstructDefault(&quality, a);
    ZelVectorConstructDefault(&temporal, a);
    ZelSharedPtr layer = {};
    // `layer` is a single scratch handle, first for the quality layer and then for each temporal
    // layer in turn.
    ZelBool ok = DefaultQualityLayer_(&layer, a) && ZelVectorPushBack(&quality, &layer);
    for (uint32_t t = 0; ok && t < 4; ++t)
    {
        // The scratch handle is dropped and zeroed before each reuse; otherwise the next construct
        // would overwrite a live reference and leak it.
        ZelSharedPtrDestruct(&layer);
        layer = ZelSharedPtr{};
        ok = DefaultTemporalLayer_(&layer, t, a) && ZelVectorPushBack(&temporal, &layer);
    }
    // When a step above failed, `ok` keeps the constructor from running on incomplete vectors; the
    // cleanup below still runs.
    ok = ok && ZelSharedPtr_ZelVideoEncoderDependencyLayerConfigConstruct(out, spatialMode, 1, &quality,
                                                                          &temporal, 0, 0, 0, 0, 0, 0, a) != NULL;
    ZelSharedPtrDestruct(&layer);
    ZelVectorDestruct(&quality);
    ZelVectorDestruct(&temporal);
    return ok;
}

ZelBool ZelVideoDefaultDependencyLayerConfig(ZelSharedPtr* out, uint32_t spatialMode, ZelAllocator* allocator)
{
    *out = ZelSharedPtr{};
    // With the output cleared first, a failure before the final constructor leaves an empty handle
    // instead of whatever the storage held.
    return DefaultDependencyLayer_(out, spatialMode, allocator);
}

/* n default dependency layers: the first OneToOne, the others OneToTwo. */
static ZelBool DefaultDependencyLayers_(ZelVector<ZelSharedPtr>* layers, uint32_t n, ZelAllocator* a)
{
    // The vector is constructed here, so callers pass raw storage and must destruct it even when
    // FALSE comes back; it may then hold the layers pushed before the failure.
    ZelVectorConstructDefault(layers, a);
    for (uint32_t d = 0; d < n; ++d)
    {
        ZelSharedPtr layer = {};
        ZelBool ok = DefaultDependencyLayer_(
                         &layer, d == 0 ? ZEL_SPATIAL_MODE_ONE_TO_ONE : ZEL_SPATIAL_MODE_ONE_TO_TWO, a) &&
                     ZelVectorPushBack(layers, &layer);
        // Done before the test of `ok`, so the local reference ends on the failing path as well.
        ZelSharedPtrDestruct(&layer);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// At Low rate scalability Low, Med and High give 1, 1 and 2 layers; at the other rates they give
// 1, 2 and 3. Construction and SetOperatingMode both use this function, so they agree on the
// count.
static uint32_t DependencyLayersOf_(uint32_t rate, uint32_t scalability)
{
    return rate != ZEL_OPMODE_LOW ? scalability + 1 : (scalability > 1 ? scalability : 1);
}

// The handle must hold a mode, as its fields are read without a test.
uint32_t ZelVideoOperatingModeGetNumDependencyLayers(const ZelSharedPtr* operatingMode)
{
    const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(operatingMode);
    /* A level past High counts as High: no encoder holds more than three spatial layers. */
    return DependencyLayersOf_(mode->bitrate,
                               mode->scalability < ZEL_OPMODE_HIGH ? mode->scalability : ZEL_OPMODE_HIGH);
}

// Returns the handle in either case; a caller detects failure by an empty object, not by a NULL
// result.
ZelSharedPtr* ZelVideoEncoderDependencyLayerConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    /* An allocation that fails leaves the storage empty, which is how callers see it. */
    (void)ZelVideoDefaultDependencyLayerConfig(handle, ZEL_SPATIAL_MODE_EMPTY, allocator);
    return handle;
}

// Success has to be read from handle->object, because the handle itself is returned even when a
// table or the config could not be built. That is why ConstructWithOperatingMode tests ->object
// for this part.
ZelSharedPtr* ZelVideoGracefulDegradationConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    ZelVector<uint32_t> tables[3];
    for (auto& v : tables)
        ZelVectorConstructDefault(&v, allocator);
    *handle = ZelSharedPtr{};
    if (Numbers_(&tables[0], kGdDropOne_[0], 4) && Numbers_(&tables[1], kGdDropTwo_[0], 4) &&
        Numbers_(&tables[2], kGdRaise_[0], 4))
        (void)ZelSharedPtr_ZelVideoGracefulDegradationConfigConstruct(handle, 1, 1, 3, &tables[0], &tables[1],
                                                                      &tables[2], 0, allocator);
    for (auto& v : tables)
        ZelVectorDestruct(&v);
    return handle;
}

// As with graceful degradation, the result is never NULL through a failed construct; test
// ->object.
ZelSharedPtr* ZelVideoAdaptiveFrameRateConfigConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    *handle = ZelSharedPtr{};
    (void)ZelSharedPtr_ZelVideoAdaptiveFrameRateConfigConstruct(handle, 1, 30, allocator);
    return handle;
}

// Unlike the two constructors above, this one passes on the constructor's own result, so its
// caller compares the return value with NULL.
ZelSharedPtr* ZelVideoBackgroundRefreshConstructStandard(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelVideoBackgroundRefreshConstruct(handle, 1, 25, 1, allocator);
}

// Works in two stages: a complete config with provisional values, then SetOperatingMode, which
// overwrites those that depend on the mode, such as the loop mode and the temporal mode. On
// failure the result is NULL and *config is empty.
ZelSharedPtr* ZelH264EncoderConfigConstructWithOperatingMode(ZelSharedPtr* config,
                                                             const ZelSharedPtr* operatingMode,
                                                             ZelAllocator* allocator)
{
    const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(operatingMode);
    *config = ZelSharedPtr{};
    // Rate and scalability are tested here because they decide the layer count. Complexity is left
    // to SetOperatingMode, whose refusal also ends in the cleanup at the bottom.
    if (mode == NULL || mode->bitrate > ZEL_OPMODE_HIGH || mode->scalability > ZEL_OPMODE_HIGH)
        return NULL;
    // The same count that SetOperatingMode will work out, so EnsureDependencyLayers_ finds the
    // layers in place and does not build them a second time.
    const uint32_t n = ZelVideoOperatingModeGetNumDependencyLayers(operatingMode);
    ZelSharedPtr tf = {}, br = {}, dr = {}, gd = {}, afr = {};
    ZelVector<ZelSharedPtr> layers;
    // DefaultDependencyLayers_ must stay first in the chain: it is what constructs `layers`, and
    // the vector is destructed below even if a later step fails.
    ZelBool ok =
        DefaultDependencyLayers_(&layers, n, allocator) &&
        ZelTemporalFilterConstructStandard(&tf, allocator) != NULL &&
        ZelVideoBackgroundRefreshConstructStandard(&br, allocator) != NULL &&
        ZelDynamicRangeConstructStandard(&dr, allocator) != NULL &&
        ZelVideoGracefulDegradationConfigConstructStandard(&gd, allocator)->object != NULL &&
        ZelVideoAdaptiveFrameRateConfigConstructStandard(&afr, allocator)->object != NULL &&
        ZelSharedPtr_ZelH264EncoderConfigConstruct(config, operatingMode, 1, 1, 352, 288, 1, 1, 0, 1,
                                                   ZEL_DECODING_LOOP_OFF, 0, 0, 0, 1, 2, 1, &tf, &br, 1, 0, 4,
                                                   0, 0, 1, &dr, 0, 0, &gd, &afr, ZEL_TEMPORAL_MODE_4,
                                                   uint16_t(n), &layers, 0, allocator) != NULL;
    // The config was built from these parts and keeps what it needs, so the local vector and
    // handles are released whether or not it succeeded.
    ZelVectorDestruct(&layers);
    for (ZelSharedPtr* h : {&tf, &br, &dr, &gd, &afr})
        ZelSharedPtrDestruct(h);
    if (ok && ZelH264EncoderConfigSetOperatingMode(config, operatingMode))
        return config;
    ZelSharedPtrDestruct(config);
    *config = ZelSharedPtr{};
    return NULL;
}

// All levels except scalability are Med. With a Med rate the layer count is scalability + 1, so
// Low, Med and High give one, two and three dependency layers.
static ZelSharedPtr* ConstructWithLevels_(ZelSharedPtr* config, uint32_t scalability, ZelAllocator* allocator)
{
    ZelSharedPtr mode = {};
    if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED, scalability,
                                                    ZEL_OPMODE_MED, allocator) == NULL)
    {
        *config = ZelSharedPtr{};
        return NULL;
    }
    ZelSharedPtr* result = ZelH264EncoderConfigConstructWithOperatingMode(config, &mode, allocator);
    // The temporary mode is released only after the config has been built from it.
    ZelSharedPtrDestruct(&mode);
    return result;
}

ZelSharedPtr* ZelH264EncoderConfigConstructDefault(ZelSharedPtr* config, ZelAllocator* allocator)
{
    return ConstructWithLevels_(config, ZEL_OPMODE_MED, allocator);
}

// kind 1 selects Low and kind 3 High; any other value, 2 included, falls back to Med. The
// resulting number of dependency layers is therefore 1, 3 or 2.
ZelSharedPtr* ZelH264EncoderConfigConstructForScalability(ZelSharedPtr* config, uint32_t kind,
                                                          ZelAllocator* allocator)
{
    return ConstructWithLevels_(config,
                                kind == 1   ? ZEL_OPMODE_LOW
                                : kind == 3 ? ZEL_OPMODE_HIGH
                                            : ZEL_OPMODE_MED,
                                allocator);
}

/* ---- operating mode ---- */

static const char* LevelName_(uint32_t level)
{
    static const char* const kNames[3] = {"Low", "Med", "High"};
    // A level out of range gets a placeholder, which matters because SetOperatingMode logs the
    // levels before it checks them.
    return level <= ZEL_OPMODE_HIGH ? kNames[level] : "??";
}

/* Replaces the dependency layers with n defaults when their count differs. */
static ZelBool EnsureDependencyLayers_(ZelH264EncoderConfigContentBody* c, uint32_t n)
{
    // A matching count keeps the existing layers with the settings callers gave them. Otherwise
    // the whole set is replaced, including layers that would still fit the new count.
    if (c->numDependencyLayers == n && ZelVectorSize(&c->dependencyLayerConfigs) >= n)
        return ZEL_TRUE;
    ZelVector<ZelSharedPtr> layers;
    // The new layers are completed before the swap, so a failed allocation leaves the old ones in
    // the config. After the swap `layers` holds the old set, which the destruct then frees.
    // numDependencyLayers is left for the caller to update.
    ZelBool ok = DefaultDependencyLayers_(&layers, n, c->allocator) &&
                 ZelVectorSwap(&layers, &c->dependencyLayerConfigs);
    ZelVectorDestruct(&layers);
    return ok;
}

// Copies one column of a table row into a temporal layer and its two search configs. `entry` must
// be 0..3 and need not equal the layer's own index.
static ZelBool SetMe_(ZelSharedPtr* temporal, const ZelH264OperatingModeRow_& row, uint32_t entry,
                      ZelBool upper)
{
    ZelVideoEncoderTemporalLayerConfigContentBody* tl = ZelVideoEncoderTemporalLayerConfigEdit(temporal);
    ZelVideoMeConfigContentBody* me = tl != NULL ? ZelVideoMeConfigEdit(&tl->MeConfig) : NULL;
    ZelVideoHierarchicalMeConfigContentBody* hme =
        tl != NULL ? ZelVideoHierarchicalMeConfigEdit(&tl->hierarchicalMeConfig) : NULL;
    // Tested before the first write, so a FALSE result means that no setting of this layer was
    // changed.
    if (me == NULL || hme == NULL)
        return ZEL_FALSE;
    const uint8_t* tries = upper ? row.tryUpper : row.tryBase;
    tl->intraSkipMode = row.intraSkipMode[entry];
    tl->intraCodingMode = row.intraCodingMode;
    me->method = ZEL_ME_METHOD_HIERARCHICAL;
    me->accuracyMode = row.accuracyMode[entry];
    me->searchRangeX = me->searchRangeY = row.searchRange[entry];
    me->earlyExit = row.earlyExit;
    me->nonSquareBlockMode = row.nonSquareBlockMode;
    me->earlySkip = row.earlySkip;
    me->backgroundMe = row.backgroundMe;
    me->coefficientZeroing = row.coefficientZeroing[entry];
    me->try16x16Me = tries[0];
    me->try8x8Me = tries[1];
    me->try4x4Me = tries[2];
    me->maxNumberOfReferenceFrames = 1;
    me->singleSubpelSearch = 1;
    hme->sparseX = hme->sparseY = row.sparse;
    hme->srX = hme->srY = row.hmeSr;
    hme->blkSize = row.blkSize;
    return ZEL_TRUE;
}

static ZelBool Assign_(ZelVector<uint32_t>* v, const uint32_t* values)
{
    // Needed because Numbers_ appends: without it a repeated mode change would grow the table to 8
    // values and leave the old four in front.
    ZelVectorClear(v);
    return Numbers_(v, values, 4);
}

// Checks the levels, fits the layer set, then writes every mode-dependent setting and finally the
// profiles. Once the layers are being edited, a FALSE result can leave part of the new settings in
// place; the constructor answers this by discarding the config.
ZelBool ZelH264EncoderConfigSetOperatingMode(ZelSharedPtr* config, const ZelSharedPtr* operatingMode)
{
    const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(operatingMode);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    if (mode == NULL || c == NULL)
        return ZEL_FALSE;
    const uint32_t cx = mode->complexity, r = mode->bitrate, s = mode->scalability;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelH264EncoderSettingsLogCategory(),
            "Changing the operating mode to : %s complexity %s rate %s scalability", LevelName_(cx),
            LevelName_(r), LevelName_(s));
    // These bounds also protect the table lookups below, where complexity and rate are used
    // directly as indices of a 3x3 array.
    if (cx > ZEL_OPMODE_HIGH || r > ZEL_OPMODE_HIGH || s > ZEL_OPMODE_HIGH)
        return ZEL_FALSE;
    const ZelBool rLow = r == ZEL_OPMODE_LOW;
    const uint32_t n = DependencyLayersOf_(r, s);
    // Two temporal layers are used only when rate and scalability are both Low; every other
    // combination gets four.
    const uint32_t temporalMode = !rLow || s != ZEL_OPMODE_LOW ? ZEL_TEMPORAL_MODE_4 : ZEL_TEMPORAL_MODE_2;
    const uint32_t temporalLayers = ZelH264EncoderConfigTemporalLayerCount(temporalMode);
    if (!EnsureDependencyLayers_(c, n))
        return ZEL_FALSE;
    c->numDependencyLayers = uint16_t(n);
    c->temporalMode = temporalMode;

    // Medium complexity at Low rate, for example, reads kOperatingModeRowOf_[1][0] = 3, while Low
    // complexity at Med rate reads [0][1] = 1. Row 0 is not reachable from here.
    const ZelH264OperatingModeRow_& row = kOperatingModeRows_[kOperatingModeRowOf_[cx][r]];
    c->preprocess = row.preprocess;
    c->ageBasedEncodingMode = row.ageBasedEncodingMode;
    for (uint32_t d = 0; d < n; ++d)
    {
        ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        if (dl == NULL)
            return ZEL_FALSE;
        for (size_t q = 0; q < ZelVectorSize(&dl->qualityLayerConfigs); ++q)
        {
            ZelVideoEncoderQualityLayerConfigContentBody* ql =
                ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[q]);
            if (ql == NULL)
                return ZEL_FALSE;
            // The row decides only for q > 0; for the first quality layer the level rules below
            // set the mode again.
            ql->entropyCodingMode = q > 0    ? row.entropyOther
                                    : d == 0 ? row.entropyFirstBase
                                             : row.entropyFirstUpper;
            if (q > 0)
                continue;
            /* The first quality layer of every dependency layer follows the three levels. */
            const ZelBool cabac = d == 0 ? cx != ZEL_OPMODE_LOW && rLow && s != ZEL_OPMODE_HIGH
                                         : cx == ZEL_OPMODE_HIGH && s != ZEL_OPMODE_LOW;
            // With several dependency layers the base always gets CAVLC: there either the rate is
            // not Low or scalability is High. SetProfiles then gives it 66, which the 83 of the
            // upper layers needs to pass CheckProfileSettings.
            ql->entropyCodingMode = cabac ? ZEL_ENTROPY_CABAC : ZEL_ENTROPY_CAVLC;
            // 8x8 goes to the top layer when scalability is above Low, or to the single layer at
            // Low rate with Low or Med scalability. A base below other layers stays at 4x4, which
            // also keeps its profile at 66.
            ql->transformSelection = (d == n - 1 && s != ZEL_OPMODE_LOW) || (rLow && s != ZEL_OPMODE_HIGH)
                                         ? ZEL_TRANSFORM_8X8_ONLY
                                         : ZEL_TRANSFORM_4X4_ONLY;
            const ZelVideoRateControllerContentBody* rc = ZelVideoRateControllerView(&ql->rateController);
            if (rc == NULL)
                return ZEL_FALSE;
            // Keeps the current initial QP and changes only the bounds. At Low rate the maximum is
            // 44, 43 or 42 for Low, Med or High complexity. The bounds stay as they were if the
            // rate controller's codecMaxQp does not admit the values.
            ZelH264EncoderConfigSetRcQpBounds(&ql->rateController, rc->qpInit, rLow ? 20 : 15,
                                              rLow ? 44 - cx : 37);
            ZelVideoNewBlockQualityEnhancerContentBody* nb =
                ZelVideoNewBlockQualityEnhancerEdit(&ql->newBlockQualityEnhancer);
            if (nb == NULL)
                return ZEL_FALSE;
            // At Low rate the enhancer is switched off and its parameters are zeroed; at the other
            // rates it runs with the same 100 and 16 that a default layer starts with.
            nb->qpDelta = rLow ? 0 : 100;
            nb->thresh = rLow ? 0 : 16;
            nb->enable = !rLow;
        }
        // Only layers of the chosen temporal mode are touched, so with two in use, layers 2 and 3
        // keep their earlier settings.
        for (uint32_t t = 0; t < temporalLayers && t < ZelVectorSize(&dl->temporalLayerConfigs); ++t)
        {
            ZelSharedPtr* tl = &dl->temporalLayerConfigs.begin[t];
            // With two temporal layers the second takes the last column, not column 1, and so the
            // search range 8 instead of 16.
            if (!SetMe_(tl, row, temporalLayers == 2 && t == 1 ? 3 : t, d > 0))
                return ZEL_FALSE;
            ZelVideoMeConfigContentBody* me =
                ZelVideoMeConfigEdit(&ZelVideoEncoderTemporalLayerConfigEdit(tl)->MeConfig);
            if (me == NULL)
                return ZEL_FALSE;
            // These three fields overwrite what SetMe_ has just copied from the row, so they must
            // come after it. Changing the row's values for them has no effect on the layers set
            // here.
            me->backgroundMe = cx == ZEL_OPMODE_HIGH && rLow;
            // Always the opposite of backgroundMe: exactly one of the two is on.
            me->earlySkip = !me->backgroundMe;
            // On for temporal layers 2 and 3, and for all layers when rate and scalability are
            // both Low.
            me->coefficientZeroing = t > 1 || (rLow && s == ZEL_OPMODE_LOW);
        }
    }
    c->spatialFilter = rLow ? 2 : 0;
    // The variant with mismatch is chosen only when there are several dependency layers and the
    // rate is not Low.
    c->decodingLoopMode = rLow || n == 1 ? ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH
                                         : ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0;
    c->deblocking = cx == ZEL_OPMODE_HIGH && rLow ? 3 : 1;

    // All four parts are opened for editing before any is written, so a failure here leaves all of
    // them unchanged.
    ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshEdit(&c->backgroundRefresh);
    ZelDynamicRangeContentBody* dr = ZelDynamicRangeEdit(&c->dynamicRange);
    ZelTemporalFilterContentBody* tf = ZelTemporalFilterEdit(&c->temporalFilter);
    ZelVideoGracefulDegradationConfigContentBody* gd =
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation);
    if (br == NULL || dr == NULL || tf == NULL || gd == NULL)
        return ZEL_FALSE;
    br->flatBackgroundCleanup = 1;
    br->qpStep = rLow ? 0 : 1;
    dr->offsetY = 0;
    dr->minY = 0;
    dr->base128SlopeY = rLow ? 115 : 0;
    dr->maxY = rLow ? 255 : 0;
    tf->lumaThresholdNonBackground = tf->chromaThresholdNonBackground = rLow ? 5 : 2;
    gd->lowestTemporalLevel = r == ZEL_OPMODE_MED ? 3 : 2;
    // rLow is 0 or 1 and picks the table row directly.
    if (!Assign_(&gd->tblDropOneLevelQpThreshold, kGdDropOne_[rLow]) ||
        !Assign_(&gd->tblDropTwoLevelsQpThreshold, kGdDropTwo_[rLow]) ||
        !Assign_(&gd->tblQpLowerThreshold, kGdRaise_[rLow]))
        return ZEL_FALSE;
    // Must follow the layer loop, since the profiles are derived from the entropy mode and
    // transform set there. Its result only says whether a profile changed, so it is not a success
    // test.
    ZelH264EncoderConfigSetProfiles(config);
    // The mode is recorded last, after the settings that belong to it are in place.
    return ZelH264EncoderConfigSetCurrentOperatingMode(config, operatingMode) != NULL;
}

/* ---- layer structure, resolution, small setters ---- */

int32_t ZelH264EncoderConfigSetLayerStructure(ZelSharedPtr* config, uint32_t index)
{
    static const uint32_t kModes[3] = {ZEL_TEMPORAL_MODE_IPPP, ZEL_TEMPORAL_MODE_2, ZEL_TEMPORAL_MODE_4};
    // The index packs two choices: index / 3 + 1 dependency layers and index % 3 for the temporal
    // mode. Index 5 means 2 layers with kModes[2], four temporal layers; 8 is the largest, with 3
    // layers.
    if (index > 8)
        return kInvalidValue_;
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    if (c == NULL)
        return kInvalidValue_;
    const uint32_t count = index / 3 + 1;
    // The vector only grows. Layers above a smaller count are kept with their settings and come
    // back into use when the count rises again; numDependencyLayers alone says how many are
    // active.
    while (ZelVectorSize(&c->dependencyLayerConfigs) < count)
    {
        ZelSharedPtr layer = {};
        ZelBool ok = DefaultDependencyLayer_(&layer, ZEL_SPATIAL_MODE_ONE_TO_TWO, c->allocator) &&
                     ZelVectorPushBack(&c->dependencyLayerConfigs, &layer);
        ZelSharedPtrDestruct(&layer);
        if (!ok)
            return kInvalidValue_;
    }
    for (uint32_t d = 0; d < count; ++d)
    {
        ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        if (dl == NULL)
            return kInvalidValue_;
        // Set on existing layers too, as they may have been built with another spatial mode.
        dl->spatialMode = d == 0 ? ZEL_SPATIAL_MODE_ONE_TO_ONE : ZEL_SPATIAL_MODE_ONE_TO_TWO;
        dl->numQualityLayers = 1;
    }
    c->temporalMode = kModes[index % 3];
    c->numDependencyLayers = uint16_t(count);
    // Needed after adding layers: a default layer starts with profile 66, while one above the base
    // has to carry a scalable profile.
    ZelH264EncoderConfigSetProfiles(config);
    return kOk_;
}

// The inverse of SetLayerStructure: 2 layers with four temporal layers give 3 + 2 = 5. That same 5
// is returned when there is no config or the layer count is outside 1..3.
uint32_t ZelH264EncoderConfigGetLayerStructure(const ZelSharedPtr* config)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    if (c == NULL || c->numDependencyLayers < 1 || c->numDependencyLayers > 3)
        return 5;
    const uint32_t base = (c->numDependencyLayers - 1) * 3;
    // Any temporal mode other than IPPP and 2 is reported as the third choice.
    return base + (c->temporalMode == ZEL_TEMPORAL_MODE_IPPP ? 0
                   : c->temporalMode == ZEL_TEMPORAL_MODE_2  ? 1
                                                             : 2);
}

int32_t ZelH264EncoderConfigSetResolution(ZelSharedPtr* config, int32_t width, int32_t height)
{
    /* A zero size is reported, but the smallest block is stored so the encoder stays usable. */
    ZelH264EncoderConfigSetWidth(config, width == 0 ? 16 : width);
    ZelH264EncoderConfigSetHeight(config, height == 0 ? 16 : height);
    // The error does not mean that nothing was stored: 0 x 480 returns 2 and leaves the config at
    // 16 x 480.
    return width == 0 || height == 0 ? kInvalidValue_ : kOk_;
}

int32_t ZelH264EncoderConfigSetSar(ZelSharedPtr* config, uint16_t width, uint16_t height)
{
    // Either side being 0 refuses the pair as a whole, so no half-changed ratio is stored.
    if (config == NULL || width == 0 || height == 0)
        return kRefused_;
    ZelH264EncoderConfigSetSarWidth(config, width);
    ZelH264EncoderConfigSetSarHeight(config, height);
    return kOk_;
}

// Without a config the answer is 1:1, so both outputs are written in every case and the caller
// needs no defaults.
void ZelH264EncoderConfigGetSar(const ZelSharedPtr* config, uint16_t* width, uint16_t* height)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    *width = c != NULL ? c->sarWidth : 1;
    *height = c != NULL ? c->sarHeight : 1;
}

int32_t ZelH264EncoderConfigSetGdAutomatic(ZelSharedPtr* config, ZelBool on)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    ZelVideoGracefulDegradationConfigContentBody* gd =
        c != NULL ? ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation) : NULL;
    if (gd == NULL)
        return kRefused_;
    // Any non-zero value is stored as exactly 1.
    gd->automaticParameterControl = on ? 1 : 0;
    return kOk_;
}

// The two non-background thresholds are also written by SetOperatingMode (5 at Low rate, else 2),
// so custom values have to be set after the mode, not before.
int32_t ZelH264EncoderConfigSetTemporalFilterThresholds(ZelSharedPtr* config, uint16_t lumaBlock,
                                                        uint16_t chromaBlock, uint8_t lumaBackground,
                                                        uint8_t chromaBackground, uint8_t lumaNonBackground,
                                                        uint8_t chromaNonBackground)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    ZelTemporalFilterContentBody* tf = c != NULL ? ZelTemporalFilterEdit(&c->temporalFilter) : NULL;
    if (tf == NULL)
        return kRefused_;
    tf->lumaBlockThreshold = lumaBlock;
    tf->chromaBlockThreshold = chromaBlock;
    tf->lumaThresholdBackground = lumaBackground;
    tf->chromaThresholdBackground = chromaBackground;
    tf->lumaThresholdNonBackground = lumaNonBackground;
    tf->chromaThresholdNonBackground = chromaNonBackground;
    return kOk_;
}

// SetOperatingMode does not write these four limits, so they survive a later mode change.
int32_t ZelH264EncoderConfigSetTemporalFilterBackground(ZelSharedPtr* config, uint16_t sadY, uint16_t pixelsY,
                                                        uint16_t pixelsCb, uint16_t pixelsCr)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    ZelTemporalFilterContentBody* tf = c != NULL ? ZelTemporalFilterEdit(&c->temporalFilter) : NULL;
    if (tf == NULL)
        return kRefused_;
    tf->sadAllowedForBackgroundY = sadY;
    tf->maxNonBackgroundPixelsAllowedForBackgroundY = pixelsY;
    tf->maxNonBackgroundPixelsAllowedForBackgroundCb = pixelsCb;
    tf->maxNonBackgroundPixelsAllowedForBackgroundCr = pixelsCr;
    return kOk_;
}

int32_t ZelH264EncoderConfigSetRcQpBounds(ZelSharedPtr* rateController, uint32_t qpInit, uint32_t qpMin,
                                          uint32_t qpMax)
{
    // Checked through the read-only view first, so a refused call neither unshares the handle nor
    // changes a value.
    const ZelVideoRateControllerContentBody* view = ZelVideoRateControllerView(rateController);
    // All three values must be at most codecMaxQp, and qpMin may equal but not exceed qpMax.
    // qpInit is not required to lie between the two bounds.
    if (view == NULL || view->codecMaxQp < qpInit || view->codecMaxQp < qpMin || view->codecMaxQp < qpMax ||
        qpMax < qpMin)
        return kRefused_;
    ZelVideoRateControllerContentBody* rc = ZelVideoRateControllerEdit(rateController);
    if (rc == NULL)
        return kRefused_;
    rc->qpInit = qpInit;
    rc->qpMin = qpMin;
    rc->qpMax = qpMax;
    return kOk_;
}

/* ---- profiles ---- */

ZelBool ZelH264EncoderConfigSetProfiles(ZelSharedPtr* config)
{
    // Returns TRUE only if some profile got a new value; FALSE can mean that all were right
    // already or that there was no config to edit.
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(config);
    if (c == NULL)
        return ZEL_FALSE;
    ZelBool changed = ZEL_FALSE;
    // Covers all stored layers, also those above numDependencyLayers, so a layer that becomes
    // active later already has its profile.
    for (size_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
    {
        ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        ZelVideoEncoderQualityLayerConfigContentBody* ql =
            dl != NULL && ZelVectorSize(&dl->qualityLayerConfigs) > 0
                ? ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0])
                : NULL;
        if (ql == NULL)
            continue;
        // The values are H.264 profile_idc numbers. The transform is tested before the entropy
        // mode because 77 does not allow 8x8 while 100 allows both: a base with 8x8 and CABAC must
        // get 100.
        uint32_t profile = d > 0                                              ? 83
                           : ql->transformSelection != ZEL_TRANSFORM_4X4_ONLY ? 100
                           : ql->entropyCodingMode == ZEL_ENTROPY_CABAC       ? 77
                                                                              : 66;
        changed = changed || ql->profileIdc != profile;
        ql->profileIdc = profile;
        /* Further quality layers are coded in scalable slices only, whose sequence parameter sets
           are subset ones: a non-scalable profile there would leave their slices without one. */
        for (size_t q = 1; q < ZelVectorSize(&dl->qualityLayerConfigs); ++q)
        {
            ZelVideoEncoderQualityLayerConfigContentBody* upper =
                ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[q]);
            // An upper layer that already has one of the two scalable profiles keeps it, so an 86
            // chosen by a caller is not lowered to 83.
            if (upper == NULL || upper->profileIdc == 83 || upper->profileIdc == 86)
                continue;
            upper->profileIdc = 83;
            changed = ZEL_TRUE;
        }
    }
    return changed;
}

// Changes nothing; it stops at the first wrong layer, logs the reason and returns FALSE. Layers
// without content are passed over.
ZelBool ZelH264EncoderConfigCheckProfileSettings(const ZelSharedPtr* config)
{
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(config);
    if (c == NULL)
        return ZEL_FALSE;
    const int category = ZelH264EncoderSettingsLogCategory();
    // Set from the first quality layer of dependency layer 0, which the loops reach first. If that
    // layer has no content it stays 0, and no enhancement profile is accepted.
    uint32_t base = 0;
    for (size_t d = 0; d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
    {
        const ZelVideoEncoderDependencyLayerConfigContentBody* dl =
            ZelVideoEncoderDependencyLayerConfigView(&c->dependencyLayerConfigs.begin[d]);
        for (size_t q = 0; dl != NULL && q < ZelVectorSize(&dl->qualityLayerConfigs); ++q)
        {
            const ZelVideoEncoderQualityLayerConfigContentBody* ql =
                ZelVideoEncoderQualityLayerConfigView(&dl->qualityLayerConfigs.begin[q]);
            if (ql == NULL)
                continue;
            const uint32_t p = ql->profileIdc;
            if (d == 0 && q == 0)
            {
                base = p;
                // 66 and 88 are the Baseline and Extended profiles, neither of which includes
                // CABAC.
                if (ql->entropyCodingMode == ZEL_ENTROPY_CABAC && (p == 66 || p == 88))
                {
                    ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                            "Cabac entropy coding mode is not allowed in profile %d", int(p));
                    return ZEL_FALSE;
                }
                // The list is longer than for CABAC because 77 permits CABAC but not the 8x8
                // transform.
                if (ql->transformSelection != 0 && (p == 66 || p == 77 || p == 88))
                {
                    ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "8x8 transform is not allowed in profile %d",
                            int(p));
                    return ZEL_FALSE;
                }
                continue;
            }
            if (p == 83 || p == 86)
            {
                // Base 66 goes with either scalable profile, base 100 only with 86. So 83 above
                // 100 is refused, and so is either of them above 77.
                if (base == 66 || (p == 86 && base == 100))
                    continue;
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                        "Profile value of if enhancement layer %d with base layer profile %d is not correct",
                        int(p), int(base));
                return ZEL_FALSE;
            }
            // Reached by a layer above the base that has a non-scalable profile, including a
            // further quality layer of dependency layer 0; in that case the logged spatial layer
            // is 0.
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Profile value of %d for spatial layer %d is not correct.",
                    int(p), int(d));
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}
