/* The decoder's rules one case at a time: input limits and unit types, SEI messages, picture order
   counts, chroma QPs, output polling and layer requests, concealment refusals and movement counts. */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

TEST(H264DecoderCases, InputSizeAndUnitTypes)
{
    DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    std::vector<uint8_t> big(100001, 0x09);
    EXPECT_EQ(driver.Decode(big.data(), big.size(), 1, 0), 36u);
    /* Within the limit with the RBSP's guard bytes. */
    big.resize(99400);
    EXPECT_EQ(driver.Decode(big.data(), big.size(), 1, 0), 0u);
    struct Case
    {
        std::vector<uint8_t> unit;
        uint32_t result;
    } cases[] = {
        {{0x09, 0xF0}, 0},          /* access unit delimiter */
        {{0x0C, 0xFF, 0x80}, 0},    /* filler */
        {{0x00, 0x80}, 23},         /* unspecified */
        {{0x02, 0x80}, 23},         /* partition A */
        {{0x04, 0x80}, 23},         /* partition C */
        {{0x67, 0x42}, 30},         /* a cut SPS */
        {{0x41, 0x9A, 0x80}, 27},   /* a slice before any layer buffers */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.unit[0]));
        EXPECT_EQ(driver.Decode(c.unit.data(), c.unit.size(), 1, 0), c.result);
        EXPECT_EQ(driver.decoder.layersComplete[0], 0u);
    }
}

/* An SEI RBSP: the messages as (type, payload), then the stop bit. */
std::vector<uint8_t> Sei_(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& messages)
{
    std::vector<uint8_t> unit = {0x06};
    for (const auto& m : messages)
    {
        unit.push_back(m.first);
        unit.push_back(uint8_t(m.second.size()));
        unit.insert(unit.end(), m.second.begin(), m.second.end());
    }
    unit.push_back(0x80);
    return unit;
}

std::vector<uint8_t> Version_(const char* uuid, const char* text)
{
    std::vector<uint8_t> p(uuid, uuid + 16);
    p.insert(p.end(), text, text + strlen(text));
    return p;
}

TEST(H264DecoderCases, SeiMessages)
{
    const char* ours = "QuiloCodecVerNum";
    const char* other = "0123456789abcdef";
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> messages;
        uint32_t result;
        uint32_t version;
        uint16_t rotation;
    } cases[] = {
        {"version 3", {{5, Version_(ours, "3:x")}}, 0, 3, 0},
        {"hexadecimal", {{5, Version_(ours, "0x3:")}}, 0, 3, 0},
        {"0 means 2", {{5, Version_(ours, "4:")}, {5, Version_(ours, "0:")}}, 0, 2, 0},
        {"above 5", {{5, Version_(ours, "7:")}}, 60, 2, 0},
        {"no colon", {{5, Version_(ours, "4")}}, 0, 2, 0},
        {"another sender, then ours", {{5, Version_(other, "5:")}, {5, Version_(ours, "4:")}}, 0, 4, 0},
        {"recovery point stops the unit", {{6, {0x80}}, {5, Version_(ours, "4:")}}, 49, 2, 0},
        {"short scalability information", {{24, {0x00}}}, 51, 2, 0},
        {"orientation", {{47, {0x08, 0x00, 0x14}}}, 0, 2, 90},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        const std::vector<uint8_t> unit = Sei_(c.messages);
        EXPECT_EQ(driver.Decode(unit.data(), unit.size(), 1, 0), c.result);
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&driver.decoder), c.version);
        EXPECT_EQ(driver.decoder.imageInfo.displayOrientation, c.rotation);
    }
}

/* A layer record with just what the order count reads. */
struct PocLayer
{
    ZelH264Sps sps;
    ZelH264Dpb list;
    ZelH264SLyrData layer;
    PocLayer()
    {
        memset(&sps, 0, sizeof(sps));
        memset(&list, 0, sizeof(list));
        memset(&layer, 0, sizeof(layer));
        layer.syntax.activeSps = &sps;
        layer.frameList = &list;
    }
    int32_t Poc(uint32_t frameNum, uint8_t refIdc, bool idr = false)
    {
        layer.frame_num = frameNum;
        layer.syntax.nal.nal_ref_idc = refIdc;
        ZelH264ComputePoc_(&layer, idr ? ZEL_TRUE : ZEL_FALSE);
        if (refIdc)
            list.prevRefFrameNum = frameNum;
        return layer.poc;
    }
};

TEST(H264DecoderCases, PictureOrderCounts)
{
    PocLayer one;
    one.sps.pic_order_cnt_type = 1;
    one.sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
    one.sps.offset_for_ref_frame[0] = 4;
    one.sps.offset_for_ref_frame[1] = 6;
    one.sps.offset_for_ref_frame_sum = 10;
    EXPECT_EQ(one.Poc(0, 1, true), 0);
    EXPECT_EQ(one.Poc(1, 1), 4);
    EXPECT_EQ(one.Poc(2, 1), 10);
    EXPECT_EQ(one.Poc(3, 1), 14);

    PocLayer two;
    two.sps.pic_order_cnt_type = 2;
    EXPECT_EQ(two.Poc(0, 1, true), 0);
    EXPECT_EQ(two.Poc(1, 0), 1);  /* non-reference: odd */
    EXPECT_EQ(two.Poc(1, 1), 2);
    EXPECT_EQ(two.Poc(15, 1), 30);
    EXPECT_EQ(two.Poc(0, 1), 32); /* frame_num wrapped at 16 */

    PocLayer zero;
    zero.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
    EXPECT_EQ(zero.Poc(0, 1, true), 0);
    zero.layer.syntax.pic_order_cnt_lsb = 14;
    EXPECT_EQ(zero.Poc(1, 1), -2); /* more than half the range back */
    zero.layer.syntax.pic_order_cnt_lsb = 6;
    EXPECT_EQ(zero.Poc(2, 1), 6);
    zero.layer.syntax.pic_order_cnt_lsb = 12;
    EXPECT_EQ(zero.Poc(3, 1), 12);
    zero.layer.syntax.pic_order_cnt_lsb = 2;
    EXPECT_EQ(zero.Poc(4, 1), 18); /* the lsb wrapped forwards */
}

TEST(H264DecoderCases, ChromaQp)
{
    struct Case
    {
        int32_t qp, offset;
        uint8_t expected;
    } cases[] = {{5, -12, 0}, {26, 0, 26}, {30, 0, 29}, {51, 0, 39}, {51, 12, 39}, {40, -2, 35}};
    for (const Case& c : cases)
        EXPECT_EQ(ZelH264ChromaQp(c.qp, c.offset), c.expected) << c.qp << " " << c.offset;
}

/* After 46 the base picture was never finished: what its next picture gives depends on the stream. */
constexpr uint32_t kAny_ = 0xFFFFFFFF;

TEST(H264DecoderCases, OutputPollingAndLowerLayers)
{
    TempDir dir;
    const std::vector<NalUnit> units = SplitAnnexB(MakeX264(dir, "64x48", 3, "-profile:v baseline -x264-params bframes=0"));
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(units);
    ASSERT_GE(aus.size(), 2u);
    {
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeAccessUnit(aus[0]);
        ASSERT_EQ(driver.md5s.size(), 1u);
        driver.Drain();
        EXPECT_EQ(driver.md5s.size(), 1u); /* the second call: 58 */
    }
    /* Two layers expected, only the base arrives. */
    struct Case
    {
        uint8_t tl0;
        uint32_t k, idrResult, pResult;
    } cases[] = {{1, 0, 0, 0}, {0, 0, 0, 47}, {1, 1, 46, kAny_}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.tl0) << " " << c.k);
        DecoderDriver driver(2, 1);
        ASSERT_TRUE(driver.ok);
        for (size_t a = 0; a < 2; ++a)
        {
            for (const NalUnit& u : aus[a])
                driver.Decode(u.bytes.data(), u.bytes.size(), a == 0 ? 1 : c.tl0, 0);
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            uint8_t more = 0;
            const uint32_t expected = a == 0 ? c.idrResult : c.pResult;
            const uint32_t r = ZelH264DecoderGetVideoFrame(&driver.decoder, c.k, &frame, &info, &more);
            if (expected != kAny_)
                EXPECT_EQ(r, expected) << a;
            ZelVideoFrameDestruct(&frame);
        }
    }
}

TEST(H264DecoderCases, LayerRequests)
{
    DecoderDriver driver(3, 1);
    ASSERT_TRUE(driver.ok);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 0, 1), 9u);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 4, 1), 9u);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 2, 0), 0u);
    EXPECT_EQ(driver.decoder.layers[0][1]->upper, nullptr);
    EXPECT_EQ(driver.decoder.layers[1][1]->lower, driver.decoder.layers[1][0]);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&driver.decoder, 2), 0u);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 3, 2), 0u);
    EXPECT_EQ(driver.decoder.layers[0][1]->upper, driver.decoder.layers[0][2]);
    EXPECT_EQ(ZelH264DecoderResetAccessUnit(&driver.decoder), 0u);
    uint16_t l, r, t, b;
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&driver.decoder, 0, &l, &r, &t, &b), 11u);
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&driver.decoder, 3, &l, &r, &t, &b), 9u);
    EXPECT_EQ(ZelH264DecoderVuiGetColourPrimaries(&driver.decoder, 0), 2u);
}

/* One 16x16 layer whose only macroblock moves by 8 samples against a reference 6000 ticks older. */
TEST(H264DecoderCases, MovementCounts)
{
    struct Case
    {
        int32_t threshold;
        int16_t mvx;
        uint32_t moving, fast;
    } cases[] = {{10, 32, 100, 0}, {4, 32, 100, 100}, {4, 0, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.threshold);
        ZelH264MbData mb;
        memset(&mb, 0, sizeof(mb));
        mb.typeCode = ZEL_H264_MB_P_INTER;
        mb.mv[0].x = c.mvx;
        ZelPaddedImage reference;
        memset(&reference, 0, sizeof(reference));
        reference.codecField = 3000;
        ZelH264Dpb list;
        memset(&list, 0, sizeof(list));
        list.list[0][0] = &reference;
        list.listSize[0] = 1;
        ZelH264SLyrData layer;
        memset(&layer, 0, sizeof(layer));
        layer.width = layer.height = 16;
        layer.widthInMbs = layer.heightInMbs = 1;
        layer.totalMbs = 1;
        layer.mbs = &mb;
        layer.frameList = &list;
        ZelMovementAlertConfig config;
        ZelMovementAlertConfigConstructDefault(&config);
        config.enable = 1;
        config.referenceWidth = config.referenceHeight = 16;
        config.regionX1 = config.regionY1 = 16;
        config.motionThreshold = c.threshold;
        ZelMovementAlertData data;
        memset(&data, 0, sizeof(data));
        ZelH264DecoderUpdateMovementStats_(&layer, &config, &data, 9000);
        EXPECT_EQ(data.count1, c.moving);
        EXPECT_EQ(data.count2, c.fast);
        /* A zero reference size counts nothing rather than dividing by it. */
        config.referenceWidth = 0;
        ZelH264DecoderUpdateMovementStats_(&layer, &config, &data, 9000);
        EXPECT_EQ(data.count1, 0u);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
