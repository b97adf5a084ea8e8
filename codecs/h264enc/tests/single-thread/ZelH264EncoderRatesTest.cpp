#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using H264EncoderRatesTest = H264EncoderTest;

/* Two dependency layers at 352x288 with their rate controllers changed in place. */
void SetRate_(ZelH264EncoderConfigContentBody* c, uint32_t d, uint32_t ratio, uint32_t cap)
{
    auto* rc = ZelVideoRateControllerEdit(&TestQualityLayer(c, d)->rateController);
    rc->bitRateRatio = ratio;
    rc->maxTargetLayerRate = cap;
}

TEST_F(H264EncoderRatesTest, SplitCapsAndTheRaisedLowCap)
{
    struct Case
    {
        uint32_t cap, base, top;
    } cases[] = {{0, 200, 400}, {150, 150, 450}};
    for (const Case& k : cases)
    {
        H264EncoderTestConfig config(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                SetRate_(c, 0, 0, k.cap);
                SetRate_(c, 1, 0, 0);
            });
        H264TestEncoder encoder;
        ASSERT_TRUE(encoder.Construct(&config.handle));
        ASSERT_EQ(2u, encoder->numSqLyrs);
        encoder->targetBitrate = 600;
        ASSERT_EQ(0, ZelH264EncoderCalculateBitrate_(encoder.get()));
        EXPECT_EQ(k.base, encoder->layerTargetRate[0]) << k.cap;
        EXPECT_EQ(k.top, encoder->layerTargetRate[2]) << k.cap;
        EXPECT_EQ(k.cap != 0, encoder->sqLyr[0]->rateCapped != 0);
        EXPECT_GT(encoder->sqLyr[0]->lowNominalRate, 0u);
        EXPECT_GT(encoder->sqLyr[1]->highNominalRate, encoder->sqLyr[1]->lowNominalRate);
    }

    /* A cap below the layer's low nominal rate is raised to it. */
    H264EncoderTestConfig config([&](ZelH264EncoderConfigContentBody* c) { SetRate_(c, 0, 100, 1); });
    H264TestEncoder encoder;
    ASSERT_TRUE(encoder.Construct(&config.handle));
    encoder->targetBitrate = 600;
    ZelLogCapture log(ZelH264EncoderStsLogCategory(), {ZEL_LOGLEVEL_INFO});
    ZelH264EncoderCalculateBitrate_(encoder.get());
    const uint32_t low = encoder->sqLyr[0]->lowNominalRate;
    EXPECT_TRUE(H264TestContains(log.Messages(),
                                 "Target layer (sLyr 0) rate being limited to (1kbps), lower than nominal "
                                 "rate (" +
                                     std::to_string(low) +
                                     "kbps), limit being increased to "
                                     "nominal rate"));
    EXPECT_EQ(low < 200 ? low : 200, encoder->layerTargetRate[0]);
}

/* The base layer's minimum in the split above: it raises the base layer's share, takes it from the
   layer above or adds to the whole, holds above the whole target only when told to, and beats a cap. */
TEST_F(H264EncoderRatesTest, TheBaseLayerMinimumHoldsInTheSplit)
{
    struct Case
    {
        const char* what;
        uint32_t minimum;
        uint8_t enable, fromUpper, aboveTarget;
        uint32_t cap, base, top;
    } const cases[] = {
        {"off", 300, 0, 1, 1, 0, 200, 400},
        {"below the share", 150, 1, 1, 1, 0, 200, 400},
        {"from the upper layer", 300, 1, 1, 0, 0, 300, 300},
        {"added to the whole", 300, 1, 0, 0, 0, 300, 400},
        {"above the target", 700, 1, 1, 1, 0, 700, 0},
        {"bounded by the target", 700, 1, 1, 0, 0, 600, 0},
        {"bounded, upper layer kept", 700, 1, 0, 0, 0, 600, 400},
        {"over a cap", 300, 1, 1, 0, 150, 300, 300},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        H264EncoderTestConfig config(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                SetRate_(c, 0, 0, k.cap);
                ZelVideoEncoderDependencyLayerConfigContentBody* base =
                    ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[0]);
                base->minBitrate = k.minimum;
                base->minBitrateEnable = k.enable;
                base->minBitrateFromUpperLayers = k.fromUpper;
                base->minBitrateAboveTarget = k.aboveTarget;
            });
        H264TestEncoder encoder;
        ASSERT_TRUE(encoder.Construct(&config.handle));
        ASSERT_EQ(2u, encoder->numSqLyrs);
        encoder->targetBitrate = 600;
        ASSERT_EQ(0, ZelH264EncoderCalculateBitrate_(encoder.get()));
        EXPECT_EQ(k.base, encoder->layerTargetRate[0]);
        EXPECT_EQ(k.top, encoder->layerTargetRate[2]);
    }
}

TEST_F(H264EncoderRatesTest, QpBoundFunctions)
{
    /* 40 % or more of the way from L to the high rate: the base; below L: 48. */
    EXPECT_EQ(37, ZelH264EncoderBaseQpMax_(600, 100, 1000, 37, 41, 51, 48));
    EXPECT_EQ(37, ZelH264EncoderBaseQpMax_(1000, 100, 1000, 37, 41, 51, 48));
    EXPECT_EQ(48, ZelH264EncoderBaseQpMax_(90, 100, 1000, 37, 41, 51, 48));
    /* Close above L: capped. */
    EXPECT_EQ(41, ZelH264EncoderBaseQpMax_(101, 100, 1000, 37, 41, 51, 48));
    /* The high rate not above L never divides by zero. */
    EXPECT_EQ(48, ZelH264EncoderBaseQpMax_(50, 100, 100, 37, 41, 51, 48));
    EXPECT_EQ(38, ZelH264EncoderBaseQpMax_(150, 100, 90, 37, 41, 51, 48));
    EXPECT_EQ(15, ZelH264EncoderClampQp_(37, 15, 15, 22));
    EXPECT_EQ(20, ZelH264EncoderClampQp_(42, 10, 30, 22));
}

TEST_F(H264EncoderRatesTest, LayerRateControlParameterIsTheBaseWeightLimit)
{
    H264EncoderTestConfig config;
    H264TestEncoder encoder;
    ASSERT_TRUE(encoder.Construct(&config.handle));
    EXPECT_EQ(ZEL_H264ENC_INVALID_SQ_LAYER, ZelH264EncoderSetLayerRateControlParam(encoder.get(), 6, 50));
    EXPECT_EQ(ZEL_H264ENC_INVALID_VALUE, ZelH264EncoderSetLayerRateControlParam(encoder.get(), 1, 81));
    EXPECT_EQ(0, ZelH264EncoderSetLayerRateControlParam(encoder.get(), 1, 50));
    EXPECT_EQ(524288, encoder->rc[1]->maxTl0Weight);
}

TEST_F(H264EncoderRatesTest, TemporalIdsOfPositions)
{
    const uint32_t expected[8] = {0, 3, 2, 3, 1, 3, 2, 3};
    for (uint32_t p = 0; p < 8; ++p)
        EXPECT_EQ(expected[p], ZelH264EncoderTemporalIdOfPosition_(ZEL_TEMPORAL_MODE_4, p)) << p;
    EXPECT_EQ(2u, ZelH264EncoderTemporalIdOfPosition_(ZEL_TEMPORAL_MODE_2, 1));
    EXPECT_EQ(0u, ZelH264EncoderTemporalIdOfPosition_(ZEL_TEMPORAL_MODE_2, 0));
}

TEST_F(H264EncoderRatesTest, FrameParametersIdrIdsPpsAndMissingPicture)
{
    H264EncoderTestConfig config(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->idrPicId1BitPrec = 1;
            c->decodingLoopMode = ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0;
            c->temporalMode = ZEL_TEMPORAL_MODE_4;
        });
    H264TestEncoder encoder;
    ASSERT_TRUE(encoder.Construct(&config.handle));
    ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    std::vector<uint16_t> ids;
    for (int i = 0; i < 4; ++i)
    {
        encoder->forceIntra = 1;
        ASSERT_EQ(0, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, 3, 0, 0));
        EXPECT_EQ(1, base->idrFlag);
        EXPECT_EQ(5, base->nalUnitType);
        EXPECT_EQ(3, base->nalRefIdc);
        EXPECT_EQ(255, base->refLayerDqId);
        ids.push_back(base->idrPicId);
        base->picture->inUse = 0;
    }
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(ids[1], ids[3]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(&encoder->pps[0], base->pps);

    /* Inter frames: the temporal ids follow the positions; non-TL0 frames use the second PPS. */
    encoder->forceIntra = 0;
    base->codedSinceIdr = 1;
    encoder->lyrPeriod[0] = 100; /* no TL0 refresh inside the cycle */
    std::vector<uint32_t> temporalIds;
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_EQ(0, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, 0, 0, 0)) << i;
        temporalIds.push_back(base->temporalId);
        EXPECT_EQ(&encoder->pps[base->temporalId == 0 ? 0 : 1], base->pps);
        ZelH264DpbMarkEncoded(base->refManager, ZEL_TEMPORAL_MODE_4, &base->refSyntax, base->picture);
        base->frameNum = uint16_t(base->frameNum + (base->nalRefIdc != 0));
    }
    EXPECT_EQ(std::vector<uint32_t>({3, 2, 3, 1, 3, 2, 3}), temporalIds);

    /* With every picture taken the layer has nothing to code into. */
    ZelH264Dpb* dpb = base->refManager;
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        dpb->pictures[i]->inUse = 1;
    if (dpb->spare != NULL)
        dpb->spare->inUse = 1;
    EXPECT_EQ(ZEL_H264ENC_MISSING_REFERENCE, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, 0, 0, 0));
    for (uint32_t i = 0; i < dpb->pictureCount; ++i)
        dpb->pictures[i]->inUse = 0;
}

/* A normal frame keeps the type it was asked for: a 1 from the caller makes a long-term reference frame,
   which counts as one more TL0 reference. */
TEST_F(H264EncoderRatesTest, NormalFramesKeepTheRequestedType)
{
    H264EncoderTestConfig config([](ZelH264EncoderConfigContentBody* c)
                                 { c->temporalMode = ZEL_TEMPORAL_MODE_4; });
    H264TestEncoder encoder;
    ASSERT_TRUE(encoder.Construct(&config.handle));
    ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
    encoder->lyrPeriod[0] = 100; /* no periodic refresh */
    ASSERT_EQ(0, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, 3, 0, 0));
    ZelH264DpbMarkEncoded(base->refManager, ZEL_TEMPORAL_MODE_4, &base->refSyntax, base->picture);
    encoder->forceIntra = 0;
    base->codedSinceIdr = 1;
    base->frameNum = 1;
    const struct
    {
        int32_t request;
        uint32_t frameType, addedRefs;
    } cases[] = {{0, 0, 0}, {1, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        const uint32_t refs = base->availableTl0Refs;
        ASSERT_EQ(0, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, c.request, 0, 0));
        EXPECT_EQ(c.frameType, base->frameType);
        EXPECT_EQ(0, base->idrFlag);
        EXPECT_EQ(1, base->nalUnitType);
        EXPECT_EQ(refs + c.addedRefs, base->availableTl0Refs);
        ZelH264DpbMarkEncoded(base->refManager, ZEL_TEMPORAL_MODE_4, &base->refSyntax, base->picture);
        base->frameNum = uint16_t(base->frameNum + (base->nalRefIdc != 0));
    }
}

/* Below 11 frames a second of the degradation's interval, mode 4 codes two temporal levels; synthetic content
   goes by that interval too, not by the adaptive frame rate's. */
TEST_F(H264EncoderRatesTest, ModeFourDropsToTwoLevelsByTheDegradationInterval)
{
    const struct
    {
        uint8_t synthetic;
        int64_t frameInterval, afrInterval;
        int32_t levels;
    } cases[] = {
        {0, 100000000, 33333333, 2},
        {0, 33333333, 33333333, 4},
        {1, 33333333, 200000000, 4},
        {1, 100000000, 33333333, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << int(c.synthetic) << " " << c.frameInterval << " " << c.afrInterval);
        H264EncoderTestConfig config(
            [&](ZelH264EncoderConfigContentBody* cfg)
            {
                cfg->temporalMode = ZEL_TEMPORAL_MODE_4;
                cfg->synthetic = c.synthetic;
            });
        H264TestEncoder encoder;
        ASSERT_TRUE(encoder.Construct(&config.handle));
        ZelH264EncoderSqLyr* base = encoder->sqLyr[0];
        encoder->frameInterval = c.frameInterval;
        encoder->afr->frameInterval = c.afrInterval;
        encoder->gd->temporalLevel = 0;
        base->refManager->cycleCounter = 1;
        ASSERT_EQ(0, ZelSetSLyrEncoderParams_(base, encoder.get(), 0, 3, 0, 0));
        EXPECT_EQ(c.levels, encoder->gd->temporalModeCount);
    }
}

/* ---- frame flow ---- */

/* A fixed-QP layer codes its intra frames at the configured QP and its inter frames at that QP plus
   their temporal layer's delta, within 0..51. */
TEST_F(H264EncoderRatesTest, FixedQpTakesTheConfiguredQpAndTheTemporalDelta)
{
    struct Case
    {
        uint32_t qpInit;
        int32_t deltas[4];
        int32_t intra, inter[4];
    };
    const Case cases[] = {
        {30, {0, 2, 4, 6}, 30, {30, 32, 34, 36}},
        {50, {1, 3, -60, 0}, 50, {51, 51, 0, 50}},
    };
    for (const Case& k : cases)
    {
        H264EncoderTestConfig config(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                c->temporalMode = ZEL_TEMPORAL_MODE_4;
                ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
                for (uint32_t d = 0; d < 2; ++d)
                {
                    auto* rc = ZelVideoRateControllerEdit(&TestQualityLayer(c, d)->rateController);
                    rc->method = ZEL_RC_METHOD_FIXED_QP;
                    rc->qpInit = k.qpInit;
                    rc->qpMin = 0;
                    rc->qpMax = 51;
                    auto* dl = ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
                    for (uint32_t t = 0; t < ZelVectorSize(&dl->temporalLayerConfigs) && t < 4; ++t)
                        ZelVideoEncoderTemporalLayerConfigEdit(&dl->temporalLayerConfigs.begin[t])->qpDelta =
                            k.deltas[t];
                }
            });
        H264TestEncoder encoder;
        ASSERT_TRUE(encoder.Construct(&config.handle));
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 352, 288, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
        std::vector<uint32_t> seen;
        for (int i = 0; i < 9; ++i)
        {
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            ASSERT_EQ(0, ZelH264EncoderEncodeFromVideoFrame(encoder.get(), requests, &frame, NULL, NULL, NULL,
                                                            hints));
            for (uint32_t l = 0; l < encoder->numSqLyrs; ++l)
            {
                const ZelH264EncoderSqLyr* layer = encoder->sqLyr[l];
                const uint8_t type = layer->sliceData[0].header.slice_type;
                const int32_t want = type == 2 || type == 12 ? k.intra : k.inter[layer->temporalId & 3];
                EXPECT_EQ(want, layer->rc->qp) << k.qpInit << " frame " << i << " layer " << l;
                EXPECT_EQ(uint32_t(want), layer->qp);
            }
            seen.push_back(encoder->sqLyr[0]->temporalId);
        }
        for (uint32_t t : {0u, 2u, 3u})
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), t)) << "temporal id " << t << " not coded";
        ZelVideoFrameDestruct(&frame);
    }
}


TEST_F(H264EncoderRatesTest, GracefulDegradationSkipsEveryOtherFrameAtLevelOne)
{
    for (uint32_t method : {ZEL_RC_METHOD_FRAME_BASED1, ZEL_RC_METHOD_FRAME_BASED2})
    {
        H264EncoderTestConfig config(
            [&](ZelH264EncoderConfigContentBody* c)
            {
                for (uint32_t d = 0; d < 2; ++d)
                    ZelVideoRateControllerEdit(&TestQualityLayer(c, d)->rateController)->method = method;
            });
        H264TestEncoder encoder;
        ASSERT_TRUE(encoder.Construct(&config.handle));
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 352, 288, NULL, 0, NULL,
                                                  ZelAllocatorGetDefault()));
        const auto encode = [&]
        {
            int32_t requests[6] = {};
            const int32_t hints[6] = {};
            return ZelH264EncoderEncodeFromVideoFrame(encoder.get(), requests, &frame, NULL, NULL, NULL,
                                                      hints);
        };
        /* The first frame is an IDR frame and is never skipped, whatever the level. */
        encoder->gd->temporalLevel = encoder->gd->previousTemporalLevel = 1;
        std::vector<bool> skipped;
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_EQ(0, encode());
            skipped.push_back(ZelH264EncoderGetGdFrameSkipped(encoder.get()) != 0);
        }
        EXPECT_EQ(std::vector<bool>({false, true, false, true, false}), skipped) << method;
        /* FrameBased2 counts the dropped frames and the coded ones for the next drain; the others drain
           at once. */
        if (method == ZEL_RC_METHOD_FRAME_BASED2)
            EXPECT_EQ(5, encoder->rc[0]->pendingFrames);
        else
            EXPECT_EQ(0, encoder->rc[0]->pendingFrames);
        /* Less than a second of history: the full rate. */
        EXPECT_EQ(30u, ZelH264EncoderGetGdCodedFrameRate(encoder.get()));
        ZelVideoFrameDestruct(&frame);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
