/*
 * Brings the encoder module up and down around each test and builds a full encoder configuration,
 * so a test chooses only size, layers, temporal mode and thread limit. The builder gathers its
 * parts in a temporary holder and carries one success flag from step to step, which VideoTestDone
 * receives together with the result.
 */
#ifndef CODECS_VP9_TESTS_ZELVP9ENCODERTESTSUPPORT_H
#define CODECS_VP9_TESTS_ZELVP9ENCODERTESTSUPPORT_H

#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "schemas/VideoCodecCommonConfig/tests/VideoConfigTestValues.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

/* Tests of the encoder object: the XML runtime (for its configuration) and the encoder module. */
class ZelVp9EncoderModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ASSERT_TRUE(ZelVp9EncoderInitialize());
    }
    void TearDown() override
    {
        /* Reverse order of SetUp: the encoder module goes before the XML runtime it was started
           on. */
        ZelVp9EncoderUninitialize();
        ZelXmlUninitialize();
    }
};

/* An encoder configuration of the given size with `layers` default spatial layers (quantisers on
   the 0-51 scale, fast intra mode on, every temporal layer reconstructed). */
inline bool ZelVp9TestEncoderConfig(ZelSharedPtr* cfg, int32_t width, int32_t height, uint32_t layers,
                                    uint32_t temporalMode, int32_t maxThreads, ZelAllocator* a)
{
    VideoTestTemps t(a);
    ZelSharedPtr* h = t.handles;
    *cfg = ZelSharedPtr{};
    /* The chain stops at the first part that fails. Indices 0 to 5 must match the argument
       positions in the final construct call. */
    bool ok = VideoTestOperatingMode(&h[0], a) && ZelTemporalFilterConstructStandard(&h[1], a) != NULL &&
              VideoTestBackgroundRefresh(&h[2], a) && ZelDynamicRangeConstructStandard(&h[3], a) != NULL &&
              VideoTestGracefulDegradation(&h[4], a) && VideoTestAdaptiveFrameRate(&h[5], a);
    /* Three layers give the modes one-to-one, one-to-two, one-to-two. */
    for (uint32_t d = 0; ok && d < layers; ++d)
    {
        ZelSharedPtr basic = {}, layer = {};
        ok = ZelVideoDefaultDependencyLayerConfig(&basic, d == 0 ? ZEL_SPATIAL_MODE_ONE_TO_ONE
                                                                 : ZEL_SPATIAL_MODE_ONE_TO_TWO,
                                                  a) &&
             ZelSharedPtr_ZelVp9EncoderDependencyLayerConfigConstruct(&layer, 0, 0, 1, &basic, a) != NULL &&
             ZelVectorPushBack(&t.vectors[0], &layer);
        /* Runs on a failing pass too, when layer may still be empty. */
        ZelSharedPtrDestruct(&basic);
        ZelSharedPtrDestruct(&layer);
    }
    ok = ok && ZelSharedPtr_ZelVp9EncoderConfigConstruct(cfg, 0, &h[0], 6, maxThreads, width, height, 1, 1, 0, 1, 1, 0,
                                                         1, &h[1], &h[2], 0, 4, 0, 1, 1, &h[3], &h[4], &h[5],
                                                         temporalMode, uint16_t(layers), &t.vectors[0], a) != NULL;
    return VideoTestDone(ok, cfg);
}

#endif
