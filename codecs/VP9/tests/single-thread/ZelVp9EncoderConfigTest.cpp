/*
 * Runs the encoder configuration through its operating modes and starting constructors and
 * compares the layers, quantiser limits and motion settings that result. The configurations are
 * shared handles built in local storage, read through View calls and released with
 * ZelSharedPtrDestruct before each test ends. Two configurations are compared by writing both to
 * XML text, which is why the fixture starts the XML module first. The last tests make allocations
 * fail at chosen moments, using a log message as the trigger, to separate a failed build from a
 * failed fitting of the mode.
 */
#include "codecs/VP9/ZelVp9EncoderConfig.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include "codecs/VP9/tests/ZelVp9EncoderTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Fills the caller's handle with a 352x288 test configuration; on success the caller owns it and
// has to destruct it.
bool Build_(ZelSharedPtr* cfg, ZelAllocator* a)
{
    return ZelVp9TestEncoderConfig(cfg, 352, 288, 1, 1, 1, a);
}

// The name and the other arguments are the same for each call, so two texts differ only when the
// configurations themselves are written differently.
std::string Document_(const ZelSharedPtr* cfg)
{
    return TestWritten([&](ZelString* out) { return ZelVp9EncoderConfigWrite(cfg, "Configuration", "", "", "", 0, out); },
                       ZelAllocatorGetDefault());
}

class ZelVp9EncoderConfigTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test writes or parses XML
    // without the module.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// Applies each mode to a fresh configuration, checks the rewritten layers, then sends the result
// through XML and back.
TEST_F(ZelVp9EncoderConfigTest, OperatingModesRewriteTheConfiguration)
{
    // The first four members are the mode, in the order its constructor takes them; the rest are
    // the values expected after fitting.
    struct Case
    {
        uint32_t complexity, bitrate, scalability, framerate;
        uint32_t numSLyrs, preset, qpMax;
        uint8_t gdEnable, automaticBounds;
    };
    // Layers do not follow scalability alone: high scalability gives three layers in the third row
    // but two in the second, where complexity and bitrate are low. That second row is also the one
    // with preset 0, a quantiser limit of 240 instead of 185, and graceful degradation off.
    const Case cases[] = {
        {ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_MED, ZEL_OPMODE_MED, 2, 2, 185, 1, 1},
        {ZEL_OPMODE_LOW, ZEL_OPMODE_LOW, ZEL_OPMODE_HIGH, ZEL_OPMODE_HIGH, 2, 0, 240, 0, 0},
        {ZEL_OPMODE_HIGH, ZEL_OPMODE_HIGH, ZEL_OPMODE_HIGH, ZEL_OPMODE_LOW, 3, 3, 185, 1, 1},
        {ZEL_OPMODE_LOW, ZEL_OPMODE_MED, ZEL_OPMODE_LOW, ZEL_OPMODE_MED, 1, 1, 185, 1, 1},
    };
    for (const Case& c : cases)
    {
        ZelSharedPtr cfg, mode = {};
        ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, c.complexity, c.bitrate, c.scalability,
                                                                       c.framerate, ZelAllocatorGetDefault()));
        /* twice: the second pass keeps the layer list and rewrites the same values */
        for (int pass = 0; pass < 2; ++pass)
        {
            ASSERT_TRUE(ZelVp9EncoderConfigSetOperatingMode(&cfg, &mode));
            const ZelVp9EncoderConfigContentBody* v = ZelVp9EncoderConfigView(&cfg);
            // Fatal on a mismatch, because the loop below indexes the layer list up to this count.
            ASSERT_EQ(c.numSLyrs, v->numDependencyLayers);
            EXPECT_EQ(ZEL_TEMPORAL_MODE_3, v->temporalMode);
            EXPECT_EQ(c.gdEnable, ZelVideoGracefulDegradationConfigView(&v->gracefulDegradation)->enable);
            for (uint32_t d = 0; d < c.numSLyrs; ++d)
            {
                const ZelVideoRateControllerContentBody* rc =
                    ZelVideoRateControllerView(ZelVp9EncoderConfigGetRateController(&cfg, d));
                ASSERT_NE(nullptr, rc);
                EXPECT_EQ(255u, rc->codecMaxQp);
                EXPECT_EQ(c.qpMax, rc->qpMax);
                EXPECT_EQ(75u, rc->qpMin);
                // The flag is checked just for the row that expects it cleared; where
                // automaticBounds is 1 the test asks nothing of it.
                if (!c.automaticBounds)
                    EXPECT_EQ(0, rc->automaticMinMaxQpControl);
                const ZelVp9EncoderDependencyLayerConfigContentBody* l =
                    ZelVp9EncoderDependencyLayerConfigView(&v->dependencyLayerConfigs.begin[d]);
                // Presets 0 and 1 turn fast intra on, 2 and 3 turn it off: the last row (preset 1)
                // expects 1, the first (preset 2) expects 0.
                EXPECT_EQ(c.preset < 2 ? 1 : 0, l->fastIntraMode);
                for (uint32_t t = 0; t < 3; ++t)
                {
                    const ZelVideoEncoderTemporalLayerConfigContentBody* tl =
                        ZelVideoEncoderTemporalLayerConfigView(ZelVp9EncoderConfigGetTemporalLayer(&cfg, d, t));
                    ASSERT_NE(nullptr, tl);
                    const ZelVideoMeConfigContentBody* me = ZelVideoMeConfigView(&tl->MeConfig);
                    // Whole-sample search belongs to preset 0 above the base temporal layer. In
                    // the second row t = 0 keeps quarter-sample accuracy and range 16, while t = 1
                    // and 2 get whole samples and range 8.
                    const bool intPel = c.preset == 0 && t > 0;
                    EXPECT_EQ(intPel ? ZEL_ME_ACCURACY_INT_PEL : ZEL_ME_ACCURACY_QTR_PEL, me->accuracyMode);
                    EXPECT_EQ(intPel ? 8u : 16u, me->searchRangeX);
                    EXPECT_EQ(1, me->refineHme);
                    EXPECT_EQ(8u, ZelVideoHierarchicalMeConfigView(&tl->hierarchicalMeConfig)->blkSize);
                }
                // Temporal mode 3 has layers 0 to 2, so index 3 is the first one past the end and
                // has to give null.
                EXPECT_EQ(nullptr, ZelVp9EncoderConfigGetTemporalLayer(&cfg, d, 3));
            }
        }
        // The written text must satisfy the schema, and parsing it and writing it again must
        // reproduce it character for character; a member lost by either the writer or the parser
        // would show here if it alters the text.
        const std::string document = Document_(&cfg);
        ExpectValidXml(document, QUILO_VP9_ENCODER_SCHEMA);
        ZelSharedPtr* parsed = ZelVp9EncoderConfigRootParseCStr(document.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(document, Document_(parsed));
        // The parser returned a pointer to a handle it made itself, so it goes back through the
        // root's delete, unlike the local handles, which are destructed in place.
        ZelVp9EncoderConfigRootDelete(parsed);
        ZelSharedPtrDestruct(&mode);
        ZelSharedPtrDestruct(&cfg);
    }
}

// Quantisers set on the small scale come out multiplied by five: 30 becomes 150 and 37 becomes
// 185.
TEST_F(ZelVp9EncoderConfigTest, QuantisersOnTheSmallScaleAreScaled)
{
    ZelSharedPtr cfg, mode = {};
    ASSERT_TRUE(Build_(&cfg, ZelAllocatorGetDefault()));
    // The getter hands out a const handle, so the cast is needed to edit the controller inside the
    // configuration. The edit has to come before the mode is applied, since the mode does the
    // scaling.
    ZelVideoRateControllerContentBody* rc =
        ZelVideoRateControllerEdit(const_cast<ZelSharedPtr*>(ZelVp9EncoderConfigGetRateController(&cfg, 0)));
    ASSERT_NE(nullptr, rc);
    rc->qpInit = 30;
    rc->qpMax = 37;
    rc->codecMaxQp = 40; /* below the new bounds: the mode raises it first */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_LOW, ZEL_OPMODE_LOW, ZEL_OPMODE_LOW,
                                                                   ZEL_OPMODE_LOW, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelVp9EncoderConfigSetOperatingMode(&cfg, &mode));
    const ZelVideoRateControllerContentBody* v = ZelVideoRateControllerView(ZelVp9EncoderConfigGetRateController(&cfg, 0));
    EXPECT_EQ(150u, v->qpInit);
    EXPECT_EQ(185u, v->qpMax);
    EXPECT_EQ(16, ZelVp9EncoderConfigApplyComplexity_(&cfg, 5));
    ZelSharedPtrDestruct(&mode);
    ZelSharedPtrDestruct(&cfg);
}

/* The starting configuration: the layer count follows the count asked for (two for any count but one and
   three), the fixed members are those the encoder starts from, and the mode has fitted the layers. */
TEST_F(ZelVp9EncoderConfigTest, StartingConfigurationsForEachLayerCount)
{
    ZelTestAllocator allocator;
    const struct
    {
        // A count of 0 or 7 is not refused but gives two layers.
        uint32_t asked, layers;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 2}, {7, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        ZelSharedPtr cfg;
        // The constructor returns the storage it was given, and that storage is uninitialised
        // here, so it may not read the old contents.
        ASSERT_EQ(&cfg, ZelVp9EncoderConfigConstructWithLayerCount(&cfg, c.asked, allocator.get()));
        const ZelVp9EncoderConfigContentBody* v = ZelVp9EncoderConfigView(&cfg);
        EXPECT_EQ(c.layers, v->numDependencyLayers);
        // The list length has to agree with the count, because the loop at the end reads begin[d]
        // for each counted layer.
        ASSERT_EQ(c.layers, ZelVectorSize(&v->dependencyLayerConfigs));
        EXPECT_EQ(6, v->bkgConvergeThresh);
        EXPECT_EQ(1, v->maxThreads);
        EXPECT_EQ(352, v->width);
        EXPECT_EQ(288, v->height);
        EXPECT_EQ(1u, v->sarWidth);
        EXPECT_EQ(1u, v->sarHeight);
        EXPECT_EQ(0, v->synthetic);
        EXPECT_EQ(1, v->syntheticAutoConfigure);
        EXPECT_EQ(1, v->sceneChangeHandling);
        EXPECT_EQ(1u, v->deblocking);
        EXPECT_EQ(4, v->frameAgeLevelCount);
        EXPECT_EQ(0, v->reconstructAllTemporalLayers);
        EXPECT_EQ(ZEL_TEMPORAL_MODE_3, v->temporalMode);
        const ZelVideoOperatingModeContentBody* mode = ZelVideoOperatingModeView(&v->currentOperatingMode);
        // The stored scalability follows the layers obtained, not the count asked for: 7 gives two
        // layers and therefore medium.
        EXPECT_EQ(c.layers == 1   ? ZEL_OPMODE_LOW
                  : c.layers == 3 ? ZEL_OPMODE_HIGH
                                  : ZEL_OPMODE_MED,
                  mode->scalability);
        EXPECT_EQ(ZEL_OPMODE_MED, mode->bitrate);
        const ZelVideoGracefulDegradationConfigContentBody* gd =
            ZelVideoGracefulDegradationConfigView(&v->gracefulDegradation);
        EXPECT_TRUE(gd->enable && gd->automaticParameterControl);
        EXPECT_EQ(1, ZelVideoAdaptiveFrameRateConfigView(&v->adaptiveFrameRate)->enable);
        EXPECT_EQ(30u, ZelVideoAdaptiveFrameRateConfigView(&v->adaptiveFrameRate)->lowFps);
        const ZelVideoBackgroundRefreshContentBody* br = ZelVideoBackgroundRefreshView(&v->backgroundRefresh);
        EXPECT_EQ(25, br->minQp);
        for (uint32_t d = 0; d < c.layers; ++d)
        {
            const ZelVp9EncoderDependencyLayerConfigContentBody* l =
                ZelVp9EncoderDependencyLayerConfigView(&v->dependencyLayerConfigs.begin[d]);
            // The lowest layer keeps its size relation at one to one; each layer above it uses one
            // to two.
            EXPECT_EQ(d == 0 ? ZEL_SPATIAL_MODE_ONE_TO_ONE : ZEL_SPATIAL_MODE_ONE_TO_TWO,
                      ZelVideoEncoderDependencyLayerConfigView(&l->basicDLyrCfg)->spatialMode);
            EXPECT_EQ(185u, ZelVideoRateControllerView(ZelVp9EncoderConfigGetRateController(&cfg, d))->qpMax);
        }
        ZelSharedPtrDestruct(&cfg);
    }
}

/* The defaults are the medium mode's; every constructor refuses null storage, and an empty mode handle. */
TEST_F(ZelVp9EncoderConfigTest, StartingConfigurationDefaultsAndRefusals)
{
    ZelTestAllocator allocator;
    ZelSharedPtr defaults, two, mode = {};
    ASSERT_NE(nullptr, ZelVp9EncoderConfigConstructWithDefaults(&defaults, allocator.get()));
    ASSERT_NE(nullptr, ZelVp9EncoderConfigConstructWithLayerCount(&two, 2, allocator.get()));
    EXPECT_EQ(Document_(&two), Document_(&defaults));
    EXPECT_EQ(2u, ZelVp9EncoderConfigView(&defaults)->numDependencyLayers);
    ZelSharedPtrDestruct(&defaults);
    ZelSharedPtrDestruct(&two);

    EXPECT_EQ(nullptr, ZelVp9EncoderConfigConstructWithDefaults(nullptr, allocator.get()));
    EXPECT_EQ(nullptr, ZelVp9EncoderConfigConstructWithLayerCount(nullptr, 3, allocator.get()));
    // A valid mode, so that null storage is the one reason left for the refusal below.
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_MED, ZEL_OPMODE_MED,
                                                          ZEL_OPMODE_MED, ZEL_OPMODE_MED, allocator.get()));
    EXPECT_EQ(nullptr, ZelVp9EncoderConfigConstructWithOperatingMode(nullptr, &mode, allocator.get()));
    // cfg is left uninitialised on purpose of the check after the call: a refusal must still write
    // a null object into it.
    ZelSharedPtr cfg, empty = {};
    EXPECT_EQ(nullptr, ZelVp9EncoderConfigConstructWithOperatingMode(&cfg, &empty, allocator.get()));
    EXPECT_EQ(nullptr, cfg.object);
    ZelSharedPtrDestruct(&mode);
}

/* Makes the allocator refuse every request from the moment the mode starts being fitted. */
struct FailWhenFitting_
{
    ZelLogListener listener;
    // Borrowed, so the allocator has to outlive this object.
    ZelTestAllocator* allocator;
    // Tells the test that the message was really heard and the failure switched on.
    bool reached = false;

    explicit FailWhenFitting_(ZelTestAllocator* a) : allocator(a)
    {
        ZelLogInitialize();
        // The listener takes its own memory from the default allocator, so the refusals it
        // triggers do not reach it. It keeps this object's address, which therefore must not move
        // while registered.
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_INFO, ZelVp9EncoderSettingsLogCategory(), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~FailWhenFitting_()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
        ZelLogUninitialize();
    }
    static void Heard(ZelLogListener* l, const ZelLogRecord* record)
    {
        FailWhenFitting_* self = static_cast<FailWhenFitting_*>(l->userData);
        // The 27 characters are the whole prefix compared. If the logged wording changes, nothing
        // matches, reached stays false and the test reports it.
        if (strncmp(record->message, "Changing the operating mode", 27) == 0)
        {
            self->reached = true;
            self->allocator->FailNow();
        }
    }
};

/* Once the configuration itself is built, a mode that cannot be fitted leaves it as built: the caller
   gets the handle. A failure while building gives NULL and leaves nothing behind. */
TEST_F(ZelVp9EncoderConfigTest, StartingConfigurationSurvivesAModeThatCannotBeFitted)
{
    // The mode comes from the default allocator, so the failures below strike the configuration
    // and not its input.
    ZelSharedPtr mode = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZEL_OPMODE_HIGH, ZEL_OPMODE_MED,
                                                                   ZelAllocatorGetDefault()));
    {
        // Declared before the listener object, and so destroyed after it; the inner block also
        // ends the listening before the failure loop below starts.
        ZelTestAllocator allocator;
        FailWhenFitting_ fail(&allocator);
        ZelSharedPtr cfg;
        ASSERT_EQ(&cfg, ZelVp9EncoderConfigConstructWithOperatingMode(&cfg, &mode, allocator.get()));
        allocator.Heal();
        // Without this check the test would pass even if no allocation had been refused.
        ASSERT_TRUE(fail.reached);
        const ZelVp9EncoderConfigContentBody* v = ZelVp9EncoderConfigView(&cfg);
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(352, v->width);
        EXPECT_EQ(288, v->height);
        // Three layers follow from the high scalability at build time, before fitting, so they are
        // present although fitting failed.
        EXPECT_EQ(3u, v->numDependencyLayers);
        EXPECT_EQ(3u, ZelVectorSize(&v->dependencyLayerConfigs));
        ZelSharedPtrDestruct(&cfg);
    }

    ZelTestAllocator allocator;
    int built = -1;
    // Tries a failure after k allocations for k = 0, 1, 2 and so on until a handle comes back. As
    // a failure during fitting still returns the handle, the loop may end while fitting is still
    // being refused.
    for (int k = 0; built < 0; ++k)
    {
        SCOPED_TRACE(k);
        allocator.FailAfter(k);
        ZelSharedPtr cfg;
        if (ZelVp9EncoderConfigConstructWithOperatingMode(&cfg, &mode, allocator.get()) != NULL)
        {
            built = k;
            ZelSharedPtrDestruct(&cfg);
        }
        else
        {
            EXPECT_EQ(nullptr, cfg.object);
            // A failed build must have returned each block it took before the failure.
            EXPECT_EQ(0u, allocator.LiveCount());
        }
        allocator.Heal();
    }
    ZelSharedPtrDestruct(&mode);
}

} // namespace QUILO_UNITY_ID
} // namespace
