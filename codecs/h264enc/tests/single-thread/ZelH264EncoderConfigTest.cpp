/*
 * Builds H.264 encoder configurations from operating modes, defaults and layer structures, changes
 * them through setters and direct edits, and reads the results back through const views. The
 * fixture brings up the XML module and the log around each test, because configurations are
 * written out as XML and checked against the encoder schema, and the profile test captures log
 * messages. Objects sit behind ZelSharedPtr handles: View reads a body, Edit gives a writable one,
 * and a test destructs the handles it constructed. Failing setters are checked twice, by their
 * return code and by the value that must have stayed.
 */
#include "codecs/h264enc/ZelH264EncoderConfig.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class H264EncoderConfig : public ::testing::Test
{
  protected:
    // A fatal failure here skips the test body, but gtest still runs TearDown. TearDown undoes the
    // two steps in reverse order, so the log goes down before the XML module.
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZelLogInitialize();
    }
    void TearDown() override
    {
        ZelLogUninitialize();
        ZelXmlUninitialize();
    }

    // Writes the configuration to a string and hands it to the schema check. Tests call it after a
    // change to show that the new state can still be expressed as a valid document, which catches
    // values the single expectations do not look at.
    static void ExpectValid(const ZelSharedPtr* cfg)
    {
        std::string document =
            TestWritten([&](ZelString* out)
                        { return ZelH264EncoderConfigWrite(cfg, "Configuration", "", "", "", 0, out); });
        ExpectValidXml(document, QUILO_H264_ENCODER_SCHEMA);
    }

    // Builds a temporary operating mode from the three levels, in the order complexity, bit rate,
    // scalability, and constructs cfg from it. The fourth level is fixed at Medium. On false the
    // caller must not destruct cfg, since it may never have been filled.
    static bool WithMode(ZelSharedPtr* cfg, uint32_t c, uint32_t r, uint32_t s)
    {
        ZelSharedPtr mode = {};
        if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, c, r, s, ZEL_OPMODE_MED,
                                                        ZelAllocatorGetDefault()) == NULL)
            return false;
        // The constructor returns the handle it was given when it succeeds, so the comparison
        // turns its result into a bool. The mode is released on both outcomes, which means cfg has
        // to live on without the caller's mode handle.
        bool ok = ZelH264EncoderConfigConstructWithOperatingMode(cfg, &mode, ZelAllocatorGetDefault()) == cfg;
        ZelSharedPtrDestruct(&mode);
        return ok;
    }
};

// Returns a view borrowed from cfg, not a copy. The tests fetch it again for each expectation
// instead of keeping it across a change of the configuration.
const ZelVideoEncoderQualityLayerConfigContentBody* Quality_(const ZelSharedPtr* cfg, uint32_t d,
                                                             uint32_t q = 0)
{
    return ZelVideoEncoderQualityLayerConfigView(ZelH264EncoderConfigGetQualityLayer(cfg, d, q));
}

// Goes through quality layer 0 of dependency layer d, so the rate controller of a further quality
// layer is not reachable from here.
const ZelVideoRateControllerContentBody* Rc_(const ZelSharedPtr* cfg, uint32_t d)
{
    return ZelVideoRateControllerView(&Quality_(cfg, d)->rateController);
}

// Copies the range from begin up to but not including end into a std::vector, which gtest can
// compare and print element by element. An empty range gives an empty vector.
std::vector<uint32_t> Numbers_(const ZelVector<uint32_t>& v)
{
    return std::vector<uint32_t>(v.begin, v.end);
}

/* The three operating modes the encoder is driven with: layers, row, entropy, transforms, profiles, QP. */
TEST_F(H264EncoderConfig, OperatingModesGiveTheirLayersRowsAndBounds)
{
    // The vectors entropy, transform and profile are indexed by dependency layer, so each needs as
    // many entries as layers says. The QP bounds are single values because all layers of a mode
    // are expected to share them, and dropOne is the whole threshold table.
    struct Case
    {
        uint32_t c, r, s;
        uint16_t layers;
        uint32_t temporalMode;
        uint32_t ageBased;      /* row 3 alone adapts complexity */
        uint32_t intraCoding;   /* row 1 Fast, rows 2 and 3 Full */
        uint32_t upperTry16x16; /* row 2 alone tries 16x16 above the base */
        uint32_t spatialFilter, decodingLoop, qpMin, qpMax;
        std::vector<uint32_t> entropy, transform, profile, dropOne;
    };
    // The profile follows the tools. The Low row has a single layer with the 8x8 transform and
    // gets 100; in the other two rows the base stays at 66 without it and the layers above take
    // 83, whether or not they use Cabac or 8x8. Low also moves the QP range up, from 15..37 to
    // 20..44.
    const Case cases[] = {
        {ZEL_OPMODE_LOW,
         ZEL_OPMODE_LOW,
         ZEL_OPMODE_LOW,
         1,
         ZEL_TEMPORAL_MODE_2,
         0,
         0,
         1,
         2,
         2,
         20,
         44,
         {0},
         {1},
         {100},
         {42, 42, 43, 44}},
        {ZEL_OPMODE_MED,
         ZEL_OPMODE_MED,
         ZEL_OPMODE_MED,
         2,
         ZEL_TEMPORAL_MODE_4,
         0,
         0,
         1,
         0,
         1,
         15,
         37,
         {0, 0},
         {0, 1},
         {66, 83},
         {37, 37, 39, 40}},
        {ZEL_OPMODE_HIGH,
         ZEL_OPMODE_HIGH,
         ZEL_OPMODE_HIGH,
         3,
         ZEL_TEMPORAL_MODE_4,
         1,
         0,
         0,
         0,
         1,
         15,
         37,
         {0, 1, 1},
         {0, 0, 1},
         {66, 83, 83},
         {37, 37, 39, 40}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.c << k.r << k.s);
        ZelSharedPtr cfg;
        // ASSERT leaves the test at once, so a failed construction never reaches the destruct at
        // the end of the loop with an unfilled handle.
        ASSERT_TRUE(WithMode(&cfg, k.c, k.r, k.s));
        const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(&cfg);
        EXPECT_EQ(k.layers, c->numDependencyLayers);
        // The layer count is held both as a number and as the length of the vector, and the two
        // have to agree because the loop below uses the number to index the layers.
        EXPECT_EQ(k.layers, ZelVectorSize(&c->dependencyLayerConfigs));
        EXPECT_EQ(k.temporalMode, c->temporalMode);
        EXPECT_EQ(k.ageBased, c->ageBasedEncodingMode);
        EXPECT_EQ(k.spatialFilter, c->spatialFilter);
        EXPECT_EQ(k.decodingLoop, c->decodingLoopMode);
        for (uint32_t d = 0; d < k.layers; ++d)
        {
            EXPECT_EQ(k.entropy[d], Quality_(&cfg, d)->entropyCodingMode) << d;
            EXPECT_EQ(k.transform[d], Quality_(&cfg, d)->transformSelection) << d;
            EXPECT_EQ(k.profile[d], Quality_(&cfg, d)->profileIdc) << d;
            EXPECT_EQ(k.qpMin, Rc_(&cfg, d)->qpMin);
            EXPECT_EQ(k.qpMax, Rc_(&cfg, d)->qpMax);
            const auto* tl =
                ZelVideoEncoderTemporalLayerConfigView(ZelH264EncoderConfigGetTemporalLayer(&cfg, d, 0));
            EXPECT_EQ(k.intraCoding, tl->intraCodingMode);
            // The base layer is expected to try 16x16 in every mode, so the table value counts
            // from layer 1 up. In the High row layers 1 and 2 expect 0; in the Low row, with one
            // layer, the value is never read.
            EXPECT_EQ(d == 0 ? 1u : k.upperTry16x16, ZelVideoMeConfigView(&tl->MeConfig)->try16x16Me);
        }
        EXPECT_EQ(
            k.dropOne,
            Numbers_(
                ZelVideoGracefulDegradationConfigView(&c->gracefulDegradation)->tblDropOneLevelQpThreshold));
        // The profiles an operating mode chooses must pass the encoder's own check without a call
        // to the profile setter.
        EXPECT_TRUE(ZelH264EncoderConfigCheckProfileSettings(&cfg));
        ExpectValid(&cfg);
        ZelSharedPtrDestruct(&cfg);
    }
}

/* With two temporal layers the second takes the row's last entry: the short search range. */
TEST_F(H264EncoderConfig, TwoTemporalLayersTakeTheLastRowEntry)
{
    // This mode differs from the one cfg is built with in its first level alone, Medium instead of
    // Low, so every difference seen after the switch comes from the complexity.
    ZelSharedPtr mode = {}, cfg;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_LOW,
                                                          ZEL_OPMODE_LOW, 0, ZelAllocatorGetDefault()));
    ASSERT_TRUE(WithMode(&cfg, ZEL_OPMODE_LOW, ZEL_OPMODE_LOW, ZEL_OPMODE_LOW));
    // Dependency layer 0, temporal layer 1. The view is borrowed from cfg and is read before the
    // mode changes further down.
    const ZelVideoMeConfigContentBody* me1 =
        ZelVideoMeConfigView(ZelH264EncoderConfigGetMeConfig(&cfg, 0, 1));
    EXPECT_EQ(8u, me1->searchRangeX);
    EXPECT_EQ(1, me1->coefficientZeroing);
    /* Changing only the complexity keeps the layers but switches to row 3, and Cabac on the base. */
    ASSERT_TRUE(ZelH264EncoderConfigSetOperatingMode(&cfg, &mode));
    EXPECT_EQ(1u, ZelH264EncoderConfigView(&cfg)->ageBasedEncodingMode);
    EXPECT_EQ(ZEL_ENTROPY_CABAC, Quality_(&cfg, 0)->entropyCodingMode);
    EXPECT_EQ(100u, Quality_(&cfg, 0)->profileIdc); /* 8x8 at a low rate outranks Cabac's Main */
    // The upper QP bound depends on the complexity too: 44 with all three levels Low, 43 once the
    // complexity alone is Medium.
    EXPECT_EQ(43u, Rc_(&cfg, 0)->qpMax);
    ExpectValid(&cfg);
    ZelSharedPtrDestruct(&cfg);
    ZelSharedPtrDestruct(&mode);
}

// A copied handle starts with the same content as its source. Setting a mode through the copy must
// give it a body of its own: the copy goes to three layers and Cabac on layer 1, while the source
// keeps two layers and entropy mode 0 there.
TEST_F(H264EncoderConfig, ChangingTheModeLeavesCopiesAlone)
{
    ZelSharedPtr cfg, copy, mode = {};
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelH264EncoderConfigConstructCopy(&copy, &cfg));
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, 2, 2, 2, 0, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelH264EncoderConfigSetOperatingMode(&copy, &mode));
    EXPECT_EQ(2, ZelH264EncoderConfigView(&cfg)->numDependencyLayers);
    EXPECT_EQ(3, ZelH264EncoderConfigView(&copy)->numDependencyLayers);
    EXPECT_EQ(0u, Quality_(&cfg, 1)->entropyCodingMode);
    EXPECT_EQ(1u, Quality_(&copy, 1)->entropyCodingMode);
    for (ZelSharedPtr* h : {&cfg, &copy, &mode})
        ZelSharedPtrDestruct(h);
}

// Structures run from 0 to 8, three for each number of dependency layers, so i / 3 is the index of
// the topmost layer: 2 gives layer 0, 5 gives layer 1, 7 gives layer 2. One configuration is
// reused throughout, so the setter also has to add layers to an existing set.
TEST_F(H264EncoderConfig, LayerStructuresRoundTrip)
{
    ZelSharedPtr cfg;
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructForScalability(&cfg, 1, ZelAllocatorGetDefault()));
    EXPECT_EQ(1, ZelH264EncoderConfigView(&cfg)->numDependencyLayers);
    for (uint32_t i = 0; i <= 8; ++i)
    {
        ASSERT_EQ(0, ZelH264EncoderConfigSetLayerStructure(&cfg, i)) << i;
        EXPECT_EQ(i, ZelH264EncoderConfigGetLayerStructure(&cfg));
        const auto* last =
            ZelVideoEncoderDependencyLayerConfigView(ZelH264EncoderConfigGetDependencyLayer(&cfg, i / 3));
        // A lone layer has nothing to scale from and is one to one. From structure 3 on, the
        // topmost layer doubles the one below.
        EXPECT_EQ(i < 3 ? ZEL_SPATIAL_MODE_ONE_TO_ONE : ZEL_SPATIAL_MODE_ONE_TO_TWO, last->spatialMode);
        ExpectValid(&cfg);
    }
    // 9 is the first value out of range. It is refused with 2 and structure 8 from the last round
    // stays in place; a null configuration reads as structure 5.
    EXPECT_EQ(2, ZelH264EncoderConfigSetLayerStructure(&cfg, 9));
    EXPECT_EQ(8u, ZelH264EncoderConfigGetLayerStructure(&cfg));
    EXPECT_EQ(5u, ZelH264EncoderConfigGetLayerStructure(NULL));
    ZelSharedPtrDestruct(&cfg);
}

TEST_F(H264EncoderConfig, ProfileCheckNamesEachFault)
{
    // A null message marks a combination the check accepts. The other rows give the one error that
    // is expected, word for word.
    struct Case
    {
        uint32_t d, entropy, transform, profile;
        const char* message;
    };
    // The same profile can be right on one layer and wrong on another: 100 is what the Low
    // operating mode gives its base, but on spatial layer 1 it is refused.
    const Case cases[] = {
        {0, ZEL_ENTROPY_CABAC, 0, 66, "Cabac entropy coding mode is not allowed in profile 66"},
        {0, ZEL_ENTROPY_CABAC, 0, 88, "Cabac entropy coding mode is not allowed in profile 88"},
        {0, ZEL_ENTROPY_CAVLC, 1, 77, "8x8 transform is not allowed in profile 77"},
        {1, ZEL_ENTROPY_CAVLC, 0, 86, NULL}, /* 86 stands over Baseline */
        {1, ZEL_ENTROPY_CAVLC, 0, 100, "Profile value of 100 for spatial layer 1 is not correct."},
    };
    for (const Case& k : cases)
    {
        ZelSharedPtr cfg;
        ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
        // The configuration, the dependency layer and the quality layer are separate shared
        // objects, so the way down goes through Edit at each level to reach a body that may be
        // written.
        auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(
            &ZelH264EncoderConfigEdit(&cfg)->dependencyLayerConfigs.begin[k.d]);
        auto* ql = ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0]);
        ql->entropyCodingMode = k.entropy;
        ql->transformSelection = k.transform;
        ql->profileIdc = k.profile;
        // The capture starts after the set-up and ends with the round, so it holds only what the
        // check itself logs at error level. Comparing the whole list also proves that a fault is
        // reported once.
        ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(k.message == NULL, ZelH264EncoderConfigCheckProfileSettings(&cfg)) << k.profile;
        if (k.message != NULL)
            EXPECT_EQ(std::vector<std::string>{k.message}, log.Messages());
        ZelSharedPtrDestruct(&cfg);
    }
    /* An enhancement profile over a base it does not fit. */
    ZelSharedPtr cfg;
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(
        &ZelH264EncoderConfigEdit(&cfg)->dependencyLayerConfigs.begin[0]);
    // Entropy mode and transform stay at their defaults, so 77 is acceptable for the base taken
    // alone. The single error is about the pair: 83 does not go with a base of 77.
    ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0])->profileIdc = 77;
    ZelLogCapture log(ZelH264EncoderSettingsLogCategory(), {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(ZelH264EncoderConfigCheckProfileSettings(&cfg));
    EXPECT_EQ(
        std::vector<std::string>{
            "Profile value of if enhancement layer 83 with base layer profile 77 is not correct"},
        log.Messages());
    /* Profiles follow the base layer's tools again. */
    EXPECT_TRUE(ZelH264EncoderConfigSetProfiles(&cfg));
    // The setter reports whether it changed anything. The call before this one put the base back
    // from 77 to 66 and returned true; this one finds the profiles right already.
    EXPECT_FALSE(ZelH264EncoderConfigSetProfiles(&cfg));
    EXPECT_TRUE(ZelH264EncoderConfigCheckProfileSettings(&cfg));

    /* A second quality layer of the base is coded in scalable slices: it gets the scalable profile,
       which is checked as an enhancement, and the base profile stays its first layer's. */
    ZelSharedPtr copy = {};
    // The copy has to be deep, since the new quality layer gets a profile of its own below while
    // the first layer must keep 66.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoEncoderQualityLayerConfigConstructDeepCopy(
                           &copy, &dl->qualityLayerConfigs.begin[0]));
    ASSERT_TRUE(ZelVectorPushBack(&dl->qualityLayerConfigs, &copy));
    // The vector holds its own reference by now, so giving up the local handle leaves the pushed
    // element usable.
    ZelSharedPtrDestruct(&copy);
    auto* quality = ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[1]);
    // The copied layer still carries the base profile 66, which is wrong for an enhancement, so
    // the check fails until the setter has turned it into 83.
    EXPECT_EQ(66u, quality->profileIdc);
    EXPECT_FALSE(ZelH264EncoderConfigCheckProfileSettings(&cfg));
    EXPECT_TRUE(ZelH264EncoderConfigSetProfiles(&cfg));
    EXPECT_EQ(83u, quality->profileIdc);
    EXPECT_EQ(66u, ZelVideoEncoderQualityLayerConfigView(&dl->qualityLayerConfigs.begin[0])->profileIdc);
    EXPECT_TRUE(ZelH264EncoderConfigCheckProfileSettings(&cfg));
    ZelSharedPtrDestruct(&cfg);
}

TEST_F(H264EncoderConfig, SettersRefuseWhatTheyCannotHold)
{
    ZelSharedPtr cfg;
    ASSERT_NE(nullptr, ZelH264EncoderConfigConstructDefault(&cfg, ZelAllocatorGetDefault()));
    ZelSharedPtr* rc = &ZelVideoEncoderQualityLayerConfigEdit(
                            &ZelVideoEncoderDependencyLayerConfigEdit(
                                 &ZelH264EncoderConfigEdit(&cfg)->dependencyLayerConfigs.begin[0])
                                 ->qualityLayerConfigs.begin[0])
                            ->rateController;
    // 52 is one above the highest H.264 QP, 51, and in the next call the upper bound 20 lies below
    // the other QPs passed. Both return 3 and must leave qpMax at 37. The third call shows that 51
    // itself is still allowed.
    EXPECT_EQ(3, ZelH264EncoderConfigSetRcQpBounds(rc, 40, 15, 52));
    EXPECT_EQ(3, ZelH264EncoderConfigSetRcQpBounds(rc, 40, 30, 20));
    EXPECT_EQ(37u, ZelVideoRateControllerView(rc)->qpMax);
    EXPECT_EQ(0, ZelH264EncoderConfigSetRcQpBounds(rc, 30, 10, 51));
    EXPECT_EQ(51u, ZelVideoRateControllerView(rc)->qpMax);

    // A zero width is refused as a whole: the stored width remains 16 and the valid height passed
    // beside it does not make the call succeed.
    EXPECT_EQ(2, ZelH264EncoderConfigSetResolution(&cfg, 0, 720));
    EXPECT_EQ(16, ZelH264EncoderConfigView(&cfg)->width);
    EXPECT_EQ(0, ZelH264EncoderConfigSetResolution(&cfg, 1280, 720));
    EXPECT_EQ(3, ZelH264EncoderConfigSetSar(&cfg, 0, 1));
    EXPECT_EQ(3, ZelH264EncoderConfigSetSar(NULL, 1, 1));
    EXPECT_EQ(0, ZelH264EncoderConfigSetSar(&cfg, 16, 11));
    uint16_t w = 0, h = 0;
    ZelH264EncoderConfigGetSar(&cfg, &w, &h);
    EXPECT_EQ(16, w);
    EXPECT_EQ(11, h);
    // Without a configuration the getter still writes its outputs, so w drops from the 16 read
    // above to 1.
    ZelH264EncoderConfigGetSar(NULL, &w, &h);
    EXPECT_EQ(1, w);
    EXPECT_EQ(3, ZelH264EncoderConfigSetGdAutomatic(NULL, ZEL_TRUE));
    EXPECT_EQ(0, ZelH264EncoderConfigSetGdAutomatic(&cfg, ZEL_FALSE));
    EXPECT_EQ(0, ZelH264EncoderConfigSetTemporalFilterThresholds(&cfg, 300, 70, 11, 12, 3, 4));
    EXPECT_EQ(0, ZelH264EncoderConfigSetTemporalFilterBackground(&cfg, 900, 2, 3, 4));
    const ZelTemporalFilterContentBody* tf =
        ZelTemporalFilterView(&ZelH264EncoderConfigView(&cfg)->temporalFilter);
    // The fields compared take the first and the last argument of each setter, 300 and 4, then 900
    // and 4, so arguments passed on in a shifted order would show.
    EXPECT_EQ(300, tf->lumaBlockThreshold);
    EXPECT_EQ(4, tf->chromaThresholdNonBackground);
    EXPECT_EQ(900, tf->sadAllowedForBackgroundY);
    EXPECT_EQ(4, tf->maxNonBackgroundPixelsAllowedForBackgroundCr);
    ExpectValid(&cfg);
    ZelSharedPtrDestruct(&cfg);
}

/* Building a configuration under failing allocations leaves nothing behind. */
TEST_F(H264EncoderConfig, FailedConstructionReleasesEverything)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelSharedPtr cfg;
            // On failure the callback returns without a destruct: the constructor must have
            // released its partial work itself. Only a finished configuration is destructed here,
            // and true tells the sweep that construction got through.
            if (ZelH264EncoderConfigConstructDefault(&cfg, allocator.get()) == NULL)
                return false;
            ZelSharedPtrDestruct(&cfg);
            return true;
        },
        10);
}

/* The spatial layer count of every bit-rate and scalability level: one less at Low bit rate. */
TEST_F(H264EncoderConfig, OperatingModeLayerCountDropsOneAtLowBitRate)
{
    struct Case
    {
        uint32_t bitrate, scalability, layers;
    };
    // At Low bit rate High scalability gives 2 layers instead of 3 and Medium gives 1 instead of
    // 2. Low scalability stays at 1, because the count never falls below one layer.
    const Case cases[] = {
        {ZEL_OPMODE_LOW, ZEL_OPMODE_LOW, 1},  {ZEL_OPMODE_LOW, ZEL_OPMODE_MED, 1},
        {ZEL_OPMODE_LOW, ZEL_OPMODE_HIGH, 2}, {ZEL_OPMODE_MED, ZEL_OPMODE_LOW, 1},
        {ZEL_OPMODE_MED, ZEL_OPMODE_MED, 2},  {ZEL_OPMODE_HIGH, ZEL_OPMODE_HIGH, 3},
    };
    for (const Case& c : cases)
    {
        ZelSharedPtr mode = {};
        ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, c.bitrate,
                                                                       c.scalability, ZEL_OPMODE_MED,
                                                                       ZelAllocatorGetDefault()));
        EXPECT_EQ(c.layers, ZelVideoOperatingModeGetNumDependencyLayers(&mode))
            << "bitrate " << c.bitrate << " scalability " << c.scalability;
        ZelSharedPtrDestruct(&mode);
    }
}

/* The standard parts a configuration starts from hold their fixed settings. */
TEST_F(H264EncoderConfig, StandardPartsHoldTheirSettings)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr layer = {}, gd = {}, afr = {}, br = {};
    // The constructor's result is dereferenced so that the assertion looks at the object inside
    // the handle, not merely at the handle's address.
    ASSERT_NE(nullptr, ZelVideoEncoderDependencyLayerConfigConstructStandard(&layer, a)->object);
    const ZelVideoEncoderDependencyLayerConfigContentBody* l = ZelVideoEncoderDependencyLayerConfigView(&layer);
    EXPECT_EQ(uint32_t(ZEL_SPATIAL_MODE_EMPTY), l->spatialMode);
    EXPECT_EQ(1u, l->numQualityLayers);
    EXPECT_EQ(1u, ZelVectorSize(&l->qualityLayerConfigs));
    EXPECT_EQ(4u, ZelVectorSize(&l->temporalLayerConfigs));
    EXPECT_EQ(0u, l->width);
    EXPECT_EQ(0u, l->height);

    ASSERT_NE(nullptr, ZelVideoGracefulDegradationConfigConstructStandard(&gd, a)->object);
    const ZelVideoGracefulDegradationConfigContentBody* g = ZelVideoGracefulDegradationConfigView(&gd);
    EXPECT_TRUE(g->enable);
    EXPECT_TRUE(g->automaticParameterControl);
    EXPECT_EQ(3u, g->lowestTemporalLevel);
    // These are the thresholds the Medium and High operating modes keep; the Low mode replaces
    // them with 42, 42, 43, 44.
    EXPECT_EQ((std::vector<uint32_t>{37, 37, 39, 40}), Numbers_(g->tblDropOneLevelQpThreshold));
    EXPECT_EQ((std::vector<uint32_t>{44, 44, 46, 48}), Numbers_(g->tblDropTwoLevelsQpThreshold));
    EXPECT_EQ((std::vector<uint32_t>{30, 30, 30, 30}), Numbers_(g->tblQpLowerThreshold));
    EXPECT_EQ(0u, uint32_t(g->frameRatePreference));

    ASSERT_NE(nullptr, ZelVideoAdaptiveFrameRateConfigConstructStandard(&afr, a)->object);
    EXPECT_TRUE(ZelVideoAdaptiveFrameRateConfigView(&afr)->enable);
    EXPECT_EQ(30u, ZelVideoAdaptiveFrameRateConfigView(&afr)->lowFps);

    ASSERT_NE(nullptr, ZelVideoBackgroundRefreshConstructStandard(&br, a));
    EXPECT_EQ(1u, ZelVideoBackgroundRefreshView(&br)->qpStep);
    EXPECT_EQ(25u, ZelVideoBackgroundRefreshView(&br)->minQp);
    EXPECT_TRUE(ZelVideoBackgroundRefreshView(&br)->flatBackgroundCleanup);
    for (ZelSharedPtr* h : {&layer, &gd, &afr, &br})
        ZelSharedPtrDestruct(h);
}

} // namespace QUILO_UNITY_ID
} // namespace
