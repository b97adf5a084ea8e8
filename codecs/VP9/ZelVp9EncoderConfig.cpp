/*
 * Builds VP9 encoder configurations and fits them to an operating mode, whose four levels cover
 * complexity, bitrate, scalability and framerate. The construct functions assemble a full
 * configuration from standard parts and then run ZelVp9EncoderConfigSetOperatingMode on it. That
 * function adjusts the dependency layers, rate control and filters, and picks a preset number from
 * which ZelVp9EncoderConfigApplyComplexity_ rebuilds the temporal layers. Nested objects sit
 * behind shared pointers: a View call gives read access, and an Edit call has to succeed before
 * anything is written. Layer counts and the temporal mode must be stored before the preset is
 * applied, because the preset step reads them back.
 */
#include "codecs/VP9/ZelVp9EncoderConfig.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"

static ZelLogCategoryCache gSettingsCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9EncoderSettings", "Encoder settings related log");

int ZelVp9EncoderSettingsLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gSettingsCategory_);
}

/* Codec results. */
static const int32_t kOk_ = 0;
// Also returned when the configuration handle yields no view or edit access, so it does not
// strictly mean that an allocation failed.
static const int32_t kNoMemory_ = 4;
// Returned for more than three dependency layers.
static const int32_t kInvalidLayer_ = 8;
// Returned for a preset number above 4, the last row of kPresets_.
static const int32_t kInvalidCpuProfile_ = 16;

// Settings for one temporal layer; NewTemporalLayer_ combines them with fixed motion estimation
// values.
struct ZelVp9TlPreset_
{
    uint32_t intraCodingMode;
    uint32_t accuracyMode;
    uint32_t searchRange;
};

// One row of kPresets_. The first three fields go to each dependency layer, while tl is indexed by
// temporal layer and so limits a preset to three of them.
struct ZelVp9ComplexityPreset_
{
    uint32_t chromaCostMethod;
    uint8_t adaptiveTuFlag;
    uint8_t fastIntraMode;
    ZelVp9TlPreset_ tl[3];
};

static constexpr ZelVp9TlPreset_ kBaseQtr16_ = {ZEL_INTRA_CODING_BASE_ONLY, ZEL_ME_ACCURACY_QTR_PEL, 16};
static constexpr ZelVp9TlPreset_ kBaseInt8_ = {ZEL_INTRA_CODING_BASE_ONLY, ZEL_ME_ACCURACY_INT_PEL, 8};
static constexpr ZelVp9TlPreset_ kFullQtr16_ = {ZEL_INTRA_CODING_FULL, ZEL_ME_ACCURACY_QTR_PEL, 16};

// Going down the rows, more temporal layers get full intra coding: none in rows 0 and 1, layer 0
// in row 2, layers 0 and 1 in row 3, all three in row 4. Row 0 is the one that drops to
// integer-pel search with range 8, and it does so above layer 0. kPresetOf_ yields 0 to 3, so row
// 4 is reached by passing 4 straight to ZelVp9EncoderConfigApplyComplexity_.
static constexpr ZelVp9ComplexityPreset_ kPresets_[5] = {
    {ZEL_VP9_CHROMA_COST_NONE, 1, 1, {kBaseQtr16_, kBaseInt8_, kBaseInt8_}},
    {ZEL_VP9_CHROMA_COST_NONE, 1, 1, {kBaseQtr16_, kBaseQtr16_, kBaseQtr16_}},
    {ZEL_VP9_CHROMA_COST_NONE, 1, 0, {kFullQtr16_, kBaseQtr16_, kBaseQtr16_}},
    {ZEL_VP9_CHROMA_COST_NONE, 1, 0, {kFullQtr16_, kFullQtr16_, kBaseQtr16_}},
    {ZEL_VP9_CHROMA_COST_NONE, 1, 0, {kFullQtr16_, kFullQtr16_, kFullQtr16_}},
};

/* [complexity][framerate] */
static constexpr uint8_t kPresetOf_[3][3] = {{1, 1, 0}, {2, 2, 2}, {3, 3, 3}};

/* The operating mode's degradation thresholds on VP9's quantiser scale. */
static const uint32_t kGdDropOne_[4] = {195, 195, 205, 210};
// Each entry lies above the drop-one entry at the same index, for example 220 against 195 and 240
// against 210. Keep that order when tuning, so that dropping two levels takes a higher quantiser
// than dropping one.
static const uint32_t kGdDropTwo_[4] = {220, 220, 230, 240};
// Each entry stays at least 35 below the drop-one threshold at its index (195 - 160 = 35).
static const uint32_t kGdLower_[4] = {160, 160, 160, 160};

// Levels above high are clamped to high, which keeps both indices inside the 3x3 table. Low
// complexity gives preset 1, but low complexity with high framerate gives kPresetOf_[0][2] = 0,
// the cheapest motion search; framerate makes no difference at medium or high complexity.
uint32_t ZelVp9EncoderConfigPreset(uint32_t complexity, uint32_t framerate)
{
    return kPresetOf_[complexity <= ZEL_OPMODE_HIGH ? complexity : ZEL_OPMODE_HIGH]
                     [framerate <= ZEL_OPMODE_HIGH ? framerate : ZEL_OPMODE_HIGH];
}

// The result points into the vector's own storage, so it must not be kept across a change to that
// vector. A null vector or an index past the end gives null.
static const ZelSharedPtr* At_(const ZelVector<ZelSharedPtr>* v, uint32_t i)
{
    return v != NULL && i < ZelVectorSize(v) ? &v->begin[i] : NULL;
}

// Walks from the configuration through dependency layer d to its basic settings. At_ returns null
// for a missing layer and that goes straight into the View call, so the View functions have to
// accept null.
static const ZelVideoEncoderDependencyLayerConfigContentBody* Basic_(const ZelSharedPtr* config, uint32_t d)
{
    const ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigView(config);
    const ZelVp9EncoderDependencyLayerConfigContentBody* l =
        c != NULL ? ZelVp9EncoderDependencyLayerConfigView(At_(&c->dependencyLayerConfigs, d)) : NULL;
    return l != NULL ? ZelVideoEncoderDependencyLayerConfigView(&l->basicDLyrCfg) : NULL;
}

// Looks at quality layer 0, the same one whose rate controller the operating mode adjusts. Any
// missing link on the way gives null, and the pointer returned refers into the configuration
// rather than to a new reference.
const ZelSharedPtr* ZelVp9EncoderConfigGetRateController(const ZelSharedPtr* config, uint32_t d)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* b = Basic_(config, d);
    const ZelVideoEncoderQualityLayerConfigContentBody* q =
        b != NULL ? ZelVideoEncoderQualityLayerConfigView(At_(&b->qualityLayerConfigs, 0)) : NULL;
    return q != NULL ? &q->rateController : NULL;
}

// Null when either d or t is past the layers that exist; otherwise a pointer into the
// configuration.
const ZelSharedPtr* ZelVp9EncoderConfigGetTemporalLayer(const ZelSharedPtr* config, uint32_t d, uint32_t t)
{
    const ZelVideoEncoderDependencyLayerConfigContentBody* b = Basic_(config, d);
    return b != NULL ? At_(&b->temporalLayerConfigs, t) : NULL;
}

static const char* LevelName_(uint32_t level)
{
    static const char* const kNames[3] = {"Low", "Med", "High"};
    return level <= ZEL_OPMODE_HIGH ? kNames[level] : "??";
}

// Replaces the whole table. The count of 4 must match the length of the kGd arrays, and a failed
// push leaves a shorter table behind, so callers have to act on the result.
static ZelBool Assign_(ZelVector<uint32_t>* v, const uint32_t* values)
{
    ZelVectorClear(v);
    for (size_t i = 0; i < 4; ++i)
        if (!ZelVectorPushBack(v, &values[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// The two constructors report failure differently: the standard one through an empty object, the
// other through a null return. The local handle is released on both outcomes, and the caller must
// release out.
static ZelBool NewDependencyLayer_(ZelSharedPtr* out, ZelAllocator* a)
{
    ZelSharedPtr basic = {};
    ZelBool ok = ZelVideoEncoderDependencyLayerConfigConstructStandard(&basic, a)->object != NULL &&
                 ZelSharedPtr_ZelVp9EncoderDependencyLayerConfigConstruct(out, ZEL_VP9_CHROMA_COST_NONE, 0, 1,
                                                                          &basic, a) != NULL;
    ZelSharedPtrDestruct(&basic);
    return ok;
}

// Just the accuracy, search range and intra mode vary with the preset; the other arguments are the
// same for every temporal layer. The single searchRange value fills two neighbouring arguments, so
// kBaseInt8_ passes 8 and 8.
static ZelBool NewTemporalLayer_(ZelSharedPtr* out, const ZelVp9TlPreset_& p, ZelAllocator* a)
{
    ZelSharedPtr me = {}, hme = {};
    ZelBool ok =
        ZelSharedPtr_ZelVideoMeConfigConstruct(&me, ZEL_ME_METHOD_HIERARCHICAL, p.accuracyMode, p.searchRange,
                                               p.searchRange, 0, 1, 0, 0, ZEL_ME_NON_SQUARE_BIGGER_THAN_8X8, 0,
                                               0, 1, 1, 0, 1, 1, 1, a) != NULL &&
        ZelSharedPtr_ZelVideoHierarchicalMeConfigConstruct(&hme, 2, 2, 8, 8, 8, a) != NULL &&
        ZelSharedPtr_ZelVideoEncoderTemporalLayerConfigConstruct(out, 0, ZEL_INTRA_SKIP_AVERAGE,
                                                                 p.intraCodingMode,
                                                                 ZEL_EARLY_SKIP_THRESHOLD_SLOWEST, &me, &hme,
                                                                 a) != NULL;
    ZelSharedPtrDestruct(&me);
    ZelSharedPtrDestruct(&hme);
    return ok;
}

// Returns 0 or one of the codes above. The preset is checked before the handle, so preset 5 on an
// empty configuration reports 16, not 4.
int32_t ZelVp9EncoderConfigApplyComplexity_(ZelSharedPtr* config, uint32_t preset)
{
    const ZelVp9EncoderConfigContentBody* view = ZelVp9EncoderConfigView(config);
    if (preset > 4)
        return kInvalidCpuProfile_;
    if (view == NULL)
        return kNoMemory_;
    // temporalMode is used as a layer count here. The cap keeps t within the three entries of
    // p.tl: mode 2 builds two layers, and anything from 3 up builds three.
    const uint32_t numTl = view->temporalMode < 3 ? view->temporalMode : 3;
    if (view->numDependencyLayers > 3)
        return kInvalidLayer_;
    /* min(temporalMode, 3) never exceeds three layers, so the temporal check cannot fail. */
    if (view->numDependencyLayers == 0)
        return kOk_;
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(config);
    if (c == NULL)
        return kNoMemory_;
    const ZelVp9ComplexityPreset_& p = kPresets_[preset];
    // Bounded by both the declared count and the actual vector size, so a count larger than the
    // vector cannot index past its end.
    for (uint32_t d = 0; d < c->numDependencyLayers && d < ZelVectorSize(&c->dependencyLayerConfigs); ++d)
    {
        ZelVp9EncoderDependencyLayerConfigContentBody* l =
            ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        ZelVideoEncoderDependencyLayerConfigContentBody* b =
            l != NULL ? ZelVideoEncoderDependencyLayerConfigEdit(&l->basicDLyrCfg) : NULL;
        if (b == NULL)
            return kNoMemory_;
        l->chromaCostMethod = p.chromaCostMethod;
        l->adaptiveTuFlag = p.adaptiveTuFlag;
        l->fastIntraMode = p.fastIntraMode;
        // Temporal layers are rebuilt from nothing rather than patched, so values set on them
        // earlier are lost each time a preset is applied.
        ZelVectorClear(&b->temporalLayerConfigs);
        for (uint32_t t = 0; t < numTl; ++t)
        {
            ZelSharedPtr tl = {};
            const ZelBool ok = NewTemporalLayer_(&tl, p.tl[t], c->allocator) &&
                               ZelVectorPushBack(&b->temporalLayerConfigs, &tl);
            ZelSharedPtrDestruct(&tl);
            if (!ok)
                return kNoMemory_;
        }
    }
    return kOk_;
}

ZelBool ZelVp9EncoderConfigSetOperatingMode(ZelSharedPtr* config, const ZelSharedPtr* operatingMode)
{
    const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(operatingMode);
    ZelVp9EncoderConfigContentBody* c = ZelVp9EncoderConfigEdit(config);
    if (mode == NULL || c == NULL)
        return ZEL_FALSE;
    const uint32_t n = ZelVideoOperatingModeGetNumDependencyLayers(operatingMode);
    // This one combination is treated specially in three places: a higher quantiser ceiling (240
    // instead of 185), automatic min/max control off, and graceful degradation off.
    const ZelBool lowHigh = mode->complexity == ZEL_OPMODE_LOW && mode->framerate == ZEL_OPMODE_HIGH;
    const uint32_t qMax = lowHigh ? 240 : 185;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVp9EncoderSettingsLogCategory(),
            "Changing the operating mode to : %s complexity %s rate %s scalability %s framerate",
            LevelName_(mode->complexity), LevelName_(mode->bitrate), LevelName_(mode->scalability),
            LevelName_(mode->framerate));

    // Existing layers are kept when the count already matches, which preserves their other
    // settings, including the initial quantiser read below. A different count or a vector that is
    // too short replaces them all.
    if (n != c->numDependencyLayers || ZelVectorSize(&c->dependencyLayerConfigs) < n)
    {
        ZelVectorClear(&c->dependencyLayerConfigs);
        for (uint32_t d = 0; d < n; ++d)
        {
            ZelSharedPtr layer = {};
            const ZelBool ok =
                NewDependencyLayer_(&layer, c->allocator) && ZelVectorPushBack(&c->dependencyLayerConfigs, &layer);
            ZelSharedPtrDestruct(&layer);
            if (!ok)
                return ZEL_FALSE;
        }
    }
    for (uint32_t d = 0; d < n; ++d)
    {
        ZelVp9EncoderDependencyLayerConfigContentBody* l =
            ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
        ZelVideoEncoderDependencyLayerConfigContentBody* b =
            l != NULL ? ZelVideoEncoderDependencyLayerConfigEdit(&l->basicDLyrCfg) : NULL;
        if (b == NULL)
            return ZEL_FALSE;
        // The base layer has no lower layer to scale from, so it is one-to-one; each higher layer
        // is one-to-two.
        b->spatialMode = d == 0 ? ZEL_SPATIAL_MODE_ONE_TO_ONE : ZEL_SPATIAL_MODE_ONE_TO_TWO;
        ZelVideoEncoderQualityLayerConfigContentBody* q =
            ZelVectorSize(&b->qualityLayerConfigs) > 0
                ? ZelVideoEncoderQualityLayerConfigEdit(&b->qualityLayerConfigs.begin[0])
                : NULL;
        ZelVideoRateControllerContentBody* rc = q != NULL ? ZelVideoRateControllerEdit(&q->rateController) : NULL;
        if (rc == NULL)
            return ZEL_FALSE;
        rc->codecMaxQp = 255;
        // H.264 quantisers end at 51 and VP9's index at 255, which is 5 x 51. A qpMax of 37 or
        // less is taken as the smaller scale, so qpInit 30 becomes 150; with qpMax at 185, a
        // qpInit of 150 is used unchanged, which prevents scaling it twice when a mode is applied
        // again.
        const uint32_t q0 = rc->qpMax <= 37 ? 5 * rc->qpInit : rc->qpInit;
        /* A refused range keeps the previous bounds, as any other setter of the range would. */
        (void)ZelH264EncoderConfigSetRcQpBounds(&q->rateController, q0, 75, qMax);
        if (lowHigh)
        {
            // The call above was given the shared pointer itself, so the edit pointer is fetched
            // again instead of reusing the one obtained before it.
            rc = ZelVideoRateControllerEdit(&q->rateController);
            if (rc == NULL)
                return ZEL_FALSE;
            rc->automaticMinMaxQpControl = 0;
        }
    }
    // Both fields must be set before the preset is applied, since it takes its loop limits from
    // them. With the old count still in place, newly added layers would be skipped and keep their
    // standard temporal layers.
    c->numDependencyLayers = uint16_t(n);
    c->temporalMode = ZEL_TEMPORAL_MODE_3;
    if (ZelVp9EncoderConfigApplyComplexity_(config, ZelVp9EncoderConfigPreset(mode->complexity, mode->framerate)) !=
        kOk_)
        return ZEL_FALSE;
    // Fetched anew because the preset step made its own edit through config.
    c = ZelVp9EncoderConfigEdit(config);
    ZelVideoBackgroundRefreshContentBody* br = c != NULL ? ZelVideoBackgroundRefreshEdit(&c->backgroundRefresh) : NULL;
    ZelDynamicRangeContentBody* dr = c != NULL ? ZelDynamicRangeEdit(&c->dynamicRange) : NULL;
    ZelTemporalFilterContentBody* tf = c != NULL ? ZelTemporalFilterEdit(&c->temporalFilter) : NULL;
    ZelVideoGracefulDegradationConfigContentBody* gd =
        c != NULL ? ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation) : NULL;
    // A null c makes all four pointers null, so this test also covers the writes through c below.
    if (br == NULL || dr == NULL || tf == NULL || gd == NULL)
        return ZEL_FALSE;
    c->spatialFilter = 0;
    /* The shared background-refresh type names the quantiser delta qpStep and the switch
       flatBackgroundCleanup. */
    br->qpStep = 1;
    br->flatBackgroundCleanup = 1;
    dr->offsetY = dr->base128SlopeY = dr->minY = dr->maxY = 0;
    tf->lumaThresholdNonBackground = tf->chromaThresholdNonBackground = 2;
    gd->lowestTemporalLevel = 2;
    if (!Assign_(&gd->tblDropOneLevelQpThreshold, kGdDropOne_) ||
        !Assign_(&gd->tblDropTwoLevelsQpThreshold, kGdDropTwo_) || !Assign_(&gd->tblQpLowerThreshold, kGdLower_))
        return ZEL_FALSE;
    if (lowHigh)
        gd->enable = 0;
    // Reached once all the edits above have succeeded, so a failure earlier returns before the
    // mode is handed on.
    return ZelVp9EncoderConfigSetCurrentOperatingMode(config, operatingMode) != NULL;
}

/* ---- starting configuration ---- */

/* n layers over the standard layer configuration, with the VP9 decisions every preset starts from. */
static ZelBool StartLayers_(ZelVector<ZelSharedPtr>* layers, uint32_t n, ZelAllocator* a)
{
    // On failure the layers pushed so far stay in the vector, and the caller destroys it either
    // way.
    for (uint32_t d = 0; d < n; ++d)
    {
        ZelSharedPtr basic = {}, layer = {};
        const ZelBool ok =
            ZelVideoEncoderDependencyLayerConfigConstructStandard(&basic, a)->object != NULL &&
            ZelVideoEncoderDependencyLayerConfigSetSpatialMode(
                &basic, d == 0 ? ZEL_SPATIAL_MODE_NO_DEPENDENCY : ZEL_SPATIAL_MODE_ONE_TO_TWO) != NULL &&
            ZelSharedPtr_ZelVp9EncoderDependencyLayerConfigConstruct(&layer, ZEL_VP9_CHROMA_COST_NONE, 0, 1,
                                                                     &basic, a) != NULL &&
            ZelVectorPushBack(layers, &layer);
        // The chain stops at the first failure, so either handle may still be empty and is tested
        // before release.
        if (basic.object != NULL)
            ZelSharedPtrDestruct(&basic);
        if (layer.object != NULL)
            ZelSharedPtrDestruct(&layer);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The old contents of config are overwritten without being released, so pass an unused or already
// released handle. On failure it is left empty and null is returned.
ZelSharedPtr* ZelVp9EncoderConfigConstructWithOperatingMode(ZelSharedPtr* config,
                                                            const ZelSharedPtr* operatingMode,
                                                            ZelAllocator* allocator)
{
    if (config == NULL)
        return NULL;
    *config = ZelSharedPtr{};
    const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(operatingMode);
    if (mode == NULL)
        return NULL;
    const uint32_t n = ZelVideoOperatingModeGetNumDependencyLayers(operatingMode);
    ZelSharedPtr tf = {}, br = {}, dr = {}, gd = {}, afr = {};
    ZelVector<ZelSharedPtr> layers;
    ZelVectorConstructDefault(&layers, allocator);
    // operatingMode is already passed to the constructor here, before the fitting step below whose
    // result is ignored.
    ZelBool ok = StartLayers_(&layers, n, allocator) &&
                 ZelTemporalFilterConstructStandard(&tf, allocator) != NULL &&
                 ZelVideoBackgroundRefreshConstructStandard(&br, allocator) != NULL &&
                 ZelDynamicRangeConstructStandard(&dr, allocator) != NULL &&
                 ZelVideoGracefulDegradationConfigConstructStandard(&gd, allocator)->object != NULL &&
                 ZelVideoAdaptiveFrameRateConfigConstructStandard(&afr, allocator)->object != NULL &&
                 ZelSharedPtr_ZelVp9EncoderConfigConstruct(
                     config, 0, operatingMode, 6, 1, 352, 288, 1, 1, 0, 1, 1, 0, 1, &tf, &br, 0, 4, 0, 0, 1,
                     &dr, &gd, &afr, ZEL_TEMPORAL_MODE_3, uint16_t(n), &layers, allocator) != NULL;
    // The local layers and part handles are released whether or not construction worked.
    ZelVectorDestruct(&layers);
    for (ZelSharedPtr* h : {&tf, &br, &dr, &gd, &afr})
        if (h->object != NULL)
            ZelSharedPtrDestruct(h);
    if (!ok)
    {
        if (config->object != NULL)
            ZelSharedPtrDestruct(config);
        *config = ZelSharedPtr{};
        return NULL;
    }
    /* The mode fits the layers, their rate controllers, the filters and the degradation tables. A
       configuration it cannot fit is still a whole one, as built, and the encoder refits it when it
       is given a mode. */
    (void)ZelVp9EncoderConfigSetOperatingMode(config, operatingMode);
    return config;
}

static ZelSharedPtr* ConstructWithScalability_(ZelSharedPtr* config, uint32_t scalability,
                                               ZelAllocator* allocator)
{
    if (config == NULL)
        return NULL;
    ZelSharedPtr mode = {};
    // The main constructor, which otherwise empties config on failure, is not reached from here,
    // so this branch does it.
    if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED, scalability,
                                                    ZEL_OPMODE_MED, allocator) == NULL)
    {
        *config = ZelSharedPtr{};
        return NULL;
    }
    ZelSharedPtr* result = ZelVp9EncoderConfigConstructWithOperatingMode(config, &mode, allocator);
    ZelSharedPtrDestruct(&mode);
    return result;
}

ZelSharedPtr* ZelVp9EncoderConfigConstructWithDefaults(ZelSharedPtr* config, ZelAllocator* allocator)
{
    return ConstructWithScalability_(config, ZEL_OPMODE_MED, allocator);
}

// One layer maps to low scalability and three to high. Every other value, including 0 or 5 as well
// as 2, falls back to medium instead of failing.
ZelSharedPtr* ZelVp9EncoderConfigConstructWithLayerCount(ZelSharedPtr* config, uint32_t layers,
                                                         ZelAllocator* allocator)
{
    return ConstructWithScalability_(config,
                                     layers == 1   ? ZEL_OPMODE_LOW
                                     : layers == 3 ? ZEL_OPMODE_HIGH
                                                   : ZEL_OPMODE_MED,
                                     allocator);
}
