/* The enhancement coders' rule for inter-layer intra: which frame types, inter-layer modes and decoding
   loops let a layer above an inter frame code intra from its reference layer. */
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
namespace QUILO_UNITY_ID
{

TEST_F(H264EncoderTest, InterLayerIntraFollowsModeAndLoop)
{
    struct Case_
    {
        uint8_t lirMode;
        uint32_t loopMode;
        uint8_t temporalId;
        uint8_t constrained;
        uint32_t frameType, upperFrameType;
        bool allowed;
    };
    const Case_ cases[] = {
        /* Only an inter frame below an intra frame. */
        {1, ZEL_DECODING_LOOP_OFF, 0, 0, 0, 3, true},
        {1, ZEL_DECODING_LOOP_OFF, 0, 0, 3, 3, false},
        {1, ZEL_DECODING_LOOP_OFF, 0, 0, 0, 0, false},
        {0, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 0, 0, 0, 3, false},
        /* Mode 2 needs multiple loops and no constrained intra prediction. */
        {2, ZEL_DECODING_LOOP_OFF, 0, 0, 0, 3, false},
        {2, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1, 0, 0, 3, true},
        {2, ZEL_DECODING_LOOP_NORMAL_WITHOUT_MISMATCH, 1, 1, 0, 3, false},
        {2, ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0, 0, 0, 1, 3, true},
        {2, ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0, 2, 0, 1, 3, false},
        {2, ZEL_DECODING_LOOP_ALWAYS3, 0, 0, 0, 3, false},
    };
    for (const Case_& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "lirMode " << int(c.lirMode) << " loop " << c.loopMode << " temporal "
                     << int(c.temporalId) << " constrained " << int(c.constrained) << " frames "
                     << c.frameType << "/" << c.upperFrameType);
        H264EncoderTestConfig cfg([&](ZelH264EncoderConfigContentBody* body)
                                  { body->decodingLoopMode = c.loopMode; });
        auto layer = std::make_unique<ZelH264EncoderSqLyr>();
        ZelH264Pps pps = {};
        pps.constrained_intra_pred_flag = c.constrained;
        layer->config = &cfg.handle;
        layer->pps = &pps;
        layer->lirMode = c.lirMode;
        layer->temporalId = c.temporalId;
        EXPECT_EQ(c.allowed,
                  ZelH264EncoderInterLayerIntraAllowed_(layer.get(), c.frameType, c.upperFrameType) != 0);
    }
    EXPECT_EQ(ZEL_FALSE, ZelH264EncoderInterLayerIntraAllowed_(NULL, 0, 3));
    /* T_IBL at QP 30 keeps an I_BL candidate up to an intra-base SAD of 2284. */
    EXPECT_EQ(2284, ZelH264IntraBaseThresholds[30]);
}

} // namespace QUILO_UNITY_ID
} // namespace
