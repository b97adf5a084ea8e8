/* The decoder's rules one case at a time: input limits and unit types, SEI messages, picture order
   counts, chroma QPs, output polling and layer requests, layer indexes and the prefix's output flag,
   refused slices, skip runs, concealment refusals and movement counts. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264LayerCompletion.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264SliceData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/H264/tests/H264DecoderDriver.h"
#include "codecs/H264/tests/H264MbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
        {{0x09, 0xF0}, 0},        /* access unit delimiter */
        {{0x0C, 0xFF, 0x80}, 0},  /* filler */
        {{0x00, 0x80}, 23},       /* unspecified */
        {{0x02, 0x80}, 23},       /* partition A */
        {{0x04, 0x80}, 23},       /* partition C */
        {{0x67, 0x42}, 30},       /* a cut SPS */
        {{0x41, 0x9A, 0x80}, 27}, /* a slice before any layer buffers */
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
    p.reserve(16 + strlen(text)); /* GCC 12 misjudges the bounds of an insert that grows the vector */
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
    EXPECT_EQ(two.Poc(1, 0), 1); /* non-reference: odd */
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
    const std::vector<NalUnit> units =
        SplitAnnexB(MakeX264(dir, "64x48", 3, "-profile:v baseline -x264-params bframes=0"));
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

/* A scalability information SEI unit listing the layers given as (dependency_id, temporal_id). */
NalUnit ScalabilityInfoUnit_(const std::vector<std::pair<uint8_t, uint8_t>>& layers)
{
    NalUnit unit{{0x06, 24}, 6, 0, false};
    ZelH264LayerParamTable table;
    if (ZelH264LayerParamTableConstruct(&table, uint32_t(layers.size()), ZelAllocatorGetDefault()) == NULL)
        return unit;
    for (size_t i = 0; i < layers.size(); ++i)
    {
        ZelH264LayerParam* e = table.entries[i];
        e->dependency_id = layers[i].first;
        e->temporal_id = layers[i].second;
        e->quality_id = 0;
    }
    std::vector<uint8_t> payload(4096, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, payload.data(), uint32_t(payload.size()));
    const uint32_t bits = ZelH264SeiWriteScalabilityInfo(&table, &bs);
    ZelH264LayerParamTableDestruct(&table);
    payload.resize((bits + 7) / 8);
    payload.push_back(0x80);
    /* Emulation prevention, as the unit reader removes it. */
    uint32_t zeros = 0;
    for (uint8_t b : payload)
    {
        if (zeros >= 2 && b <= 3)
        {
            unit.bytes.push_back(3);
            zeros = 0;
        }
        unit.bytes.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

/* Units of the first access unit of a two-layer openh264 stream (SPS, subset SPS, PPS, PPS, prefix, IDR,
   then the DQ 16 slice), without scalability information and with one of our own. */
TEST(H264DecoderCases, LayerIndexesAndThePrefixOutputFlag)
{
    StreamOptions o;
    o.width = 64;
    o.height = 48;
    o.spatialLayers = 2;
    o.frames = 2;
    std::string error;
    const std::vector<NalUnit> units = SplitAnnexB(MakeOpenH264Stream(o, &error));
    ASSERT_GE(units.size(), 7u) << error;
    ASSERT_EQ(units[4].type, 14);
    ASSERT_EQ(units[5].type, 5);
    ASSERT_EQ(units[6].type, 20);
    NalUnit interLayer = units[6];
    interLayer.bytes[2] &= 0x7F; /* no_inter_layer_pred_flag 0 */
    NalUnit temporalOne = units[6];
    temporalOne.bytes[3] = uint8_t((temporalOne.bytes[3] & 0x1F) | (1 << 5));
    const NalUnit info = ScalabilityInfoUnit_({{0, 0}, {1, 0}, {0, 1}});
    NalUnit hiddenPrefix = units[4];
    hiddenPrefix.bytes[3] &= uint8_t(~0x04); /* output_flag 0 */
    struct Case
    {
        const char* name;
        std::vector<NalUnit> units;
        uint32_t lastResult;
        uint32_t complete;  /* the last call's out value */
        int32_t outputFlag; /* of layer 0 afterwards; -1: not checked */
    } cases[] = {
        {"DQ 16 after the base layer: index 1",
         {units[0], units[1], units[2], units[3], units[4], units[5], units[6]},
         0,
         2,
         -1},
        {"DQ 16 first with inter-layer prediction: 20",
         {units[0], units[1], units[2], units[3], interLayer},
         20,
         0,
         -1},
        {"the prefix's output_flag 0 is kept",
         {units[0], units[1], units[2], units[3], hiddenPrefix, units[5]},
         0,
         1,
         0},
        {"without a prefix output_flag is 1", {units[0], units[1], units[2], units[3], units[5]}, 0, 1, 1},
        {"with scalability information, DQ 16 at temporal id 0: index 1",
         {info, units[0], units[1], units[2], units[3], units[4], units[5], units[6]},
         0,
         2,
         -1},
        {"with scalability information, DQ 16 at temporal id 1, which it does not list: 9",
         {info, units[0], units[1], units[2], units[3], units[4], units[5], temporalOne},
         9,
         0,
         -1},
        {"without it the same slice takes the next index",
         {units[0], units[1], units[2], units[3], units[4], units[5], temporalOne},
         0,
         2,
         -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecoderDriver driver(2, 1);
        ASSERT_TRUE(driver.ok);
        uint32_t result = 0, complete = 0;
        for (const NalUnit& u : c.units)
        {
            ZelDataBuffer buffer;
            memset(&buffer, 0, sizeof(buffer));
            buffer.data = const_cast<uint8_t*>(u.bytes.data());
            buffer.size = uint32_t(u.bytes.size());
            result = ZelH264DecoderDecode(&driver.decoder, &buffer, 1, 0, &complete);
        }
        EXPECT_EQ(result, c.lastResult);
        EXPECT_EQ(complete, c.complete);
        if (c.outputFlag >= 0)
            EXPECT_EQ(driver.decoder.layers[driver.decoder.currentSet][0]->syntax.nal.output_flag,
                      c.outputFlag);
    }
}

/* The spatial relation of an enhancement layer to the layer it predicts from: equal or twice the size
   in both directions, nothing else (44). The first access unit of a two-layer openh264 stream, its
   DQ 16 slice switched to inter-layer prediction; the rest of that slice's header is then read from
   bits written for something else, so the accepted layer fails later, with another result. */
TEST(H264DecoderCases, SpatialRelationToTheReferenceLayer)
{
    struct Case
    {
        const char* name;
        uint32_t width; /* of the top layer, 288 high */
        bool threeToTwo;
        bool refused;
    } cases[] = {
        {"twice the size", 352, false, false},
        {"one and a half times the size", 336, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamOptions o;
        o.width = c.width;
        o.height = 288;
        o.threeToTwo = c.threeToTwo;
        o.spatialLayers = 2;
        o.frames = 1;
        std::string error;
        const std::vector<std::vector<NalUnit>> aus =
            GroupAccessUnits(SplitAnnexB(MakeOpenH264Stream(o, &error)));
        ASSERT_FALSE(aus.empty()) << error;
        ASSERT_EQ(aus[0].back().type, 20);
        DecoderDriver driver(2, 1);
        ASSERT_TRUE(driver.ok);
        uint32_t result = 0;
        for (NalUnit u : aus[0])
        {
            if (u.type == 20)
                u.bytes[2] &= 0x7F; /* no_inter_layer_pred_flag 0 */
            result = driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        }
        if (c.refused)
            EXPECT_EQ(result, uint32_t(ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY));
        else
            EXPECT_NE(result, uint32_t(ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY));
        EXPECT_EQ(driver.results.size(), 1u) << "the base layer decodes";
    }
}

/* Slices the decoder refuses: B slices (25), a slice whose parameter set now asks for more reference
   frames without an IDR (55), a slice over macroblocks already decoded (26); and concealment with a spatial
   ratio it does not know (44). */
TEST(H264DecoderCases, RefusedSlices)
{
    TempDir dir;
    const std::vector<std::vector<NalUnit>> one = GroupAccessUnits(
        SplitAnnexB(MakeX264(dir, "64x48", 3, "-profile:v baseline -x264-params bframes=0:ref=1")));
    const std::vector<uint8_t> bytesWithB =
        MakeX264(dir, "64x64", 6, "-profile:v main -bf 2 -x264-params b-adapt=0");
    const std::vector<std::vector<NalUnit>> bFrames = GroupAccessUnits(SplitAnnexB(bytesWithB));
    const std::vector<std::vector<NalUnit>> fourSlices =
        GroupAccessUnits(SplitAnnexB(MakeX264(dir, "64x64", 2, "-profile:v baseline -x264-params slices=4")));
    const std::vector<std::vector<NalUnit>> fourRefs = GroupAccessUnits(
        SplitAnnexB(MakeX264(dir, "80x48", 3, "-profile:v baseline -x264-params bframes=0:ref=4")));
    ASSERT_GE(one.size(), 3u);
    ASSERT_GE(bFrames.size(), 3u);
    ASSERT_GE(fourRefs.size(), 2u);
    ASSERT_EQ(fourSlices.size(), 2u);
    /* The units of an access unit of two types: slices (1, 5) or parameter sets (7, 8). */
    auto units = [](const std::vector<NalUnit>& au, uint8_t a, uint8_t b)
    {
        std::vector<NalUnit> out;
        for (const NalUnit& u : au)
            if (u.type == a || u.type == b)
                out.push_back(u);
        return out;
    };
    auto slices = [&](const std::vector<NalUnit>& au) { return units(au, 1, 5); };
    struct Case
    {
        const char* name;
        std::vector<std::vector<NalUnit>> before; /* whole access units */
        std::vector<NalUnit> units;               /* then these, one a call */
        uint32_t lastResult;
    } cases[] = {
        {"more reference frames without an IDR",
         {one[0]},
         [&]
         {
             std::vector<NalUnit> u = units(fourRefs[0], 7, 8);
             u.push_back(slices(fourRefs[1])[0]);
             return u;
         }(),
         55},
        {"a slice over one already decoded",
         {fourSlices[0]},
         [&]
         {
             std::vector<NalUnit> u = slices(fourSlices[1]);
             u.resize(2);
             u.push_back(u[1]);
             return u;
         }(),
         26},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        for (const std::vector<NalUnit>& au : c.before)
            driver.DecodeAccessUnit(au);
        uint32_t result = 0;
        for (const NalUnit& u : c.units)
            result = driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        EXPECT_EQ(result, c.lastResult);
    }
    /* Every B slice is refused; the other pictures still come out. */
    {
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        size_t refused = 0, pictures = 0;
        for (const std::vector<NalUnit>& au : bFrames)
            pictures += slices(au).size();
        driver.DecodeUnits(SplitAnnexB(bytesWithB));
        for (uint32_t r : driver.results)
            refused += r == 25;
        EXPECT_NE(refused, 0u);
        EXPECT_EQ(driver.md5s.size() + refused, pictures);
    }
    DecoderDriver two(2, 1);
    ASSERT_TRUE(two.ok);
    ZelH264SLyrData* upper = two.decoder.layers[two.decoder.currentSet][1];
    upper->spatialRatio = 3;
    EXPECT_EQ(ZelConcealSlice(&two.decoder, upper, NULL, 1), 44u);
}

/* The plug-in resets the access unit when a frame brought no complete layer. When the frame's slices were
   refused before they took a picture, layer 0's current picture is still the last one finished, a reference
   of the pictures that follow: they must come out as a reference decoder gives them with the frame dropped,
   not predicted from another picture without a word. Three references, so that a lost one leaves a list
   that still decodes. */
TEST(H264DecoderCases, AccessUnitResetKeepsTheFinishedReference)
{
    TempDir dir;
    /* A slice whose first_mb_in_slice lies past any picture here: refused before it takes a picture. */
    const NalUnit stray{{0x41, 0x00, 0x01, 0x00, 0x01, 0x80}, 1, 0, false};
    struct Case
    {
        const char* name;
        const char* options;
        std::vector<size_t> strayAfter; /* access units after which the stray slice comes as a frame of its own */
        const char* referenceOptions;   /* ffmpeg's, for the pictures the decoder keeps */
        uint32_t refusal;
    } cases[] = {
        /* Non-reference B pictures, refused whole, between P pictures. */
        {"B pictures", "-profile:v main -bf 1 -x264-params b-adapt=0:b-pyramid=none:ref=3", {}, "-skip_frame noref",
         ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"a stray slice", "-profile:v baseline -x264-params bframes=0:ref=3", {1, 4, 5}, "",
         ZEL_H264_ERR_INVALID_SLICE_HEADER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = MakeX264(dir, "176x144", 12, c.options);
        ASSERT_FALSE(bytes.empty());
        const std::string file = dir.path + "/reset.h264";
        ASSERT_TRUE(WriteFile(file, bytes));
        const std::vector<std::string> reference = ReferenceMd5s(file, c.referenceOptions);
        std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(bytes));
        for (size_t k = c.strayAfter.size(); k-- > 0;)
            aus.insert(aus.begin() + long(c.strayAfter[k]) + 1, std::vector<NalUnit>{stray});
        DecoderDriver driver(1, 1);
        ASSERT_TRUE(driver.ok);
        size_t resets = 0;
        for (size_t a = 0; a < aus.size(); ++a)
        {
            uint32_t complete = 0;
            for (const NalUnit& u : aus[a])
            {
                uint32_t layers = 0;
                driver.Decode(u.bytes.data(), u.bytes.size(), 1, uint32_t(3000 * a), &layers);
                complete = std::max(complete, layers);
            }
            if (complete != 0)
                driver.Drain();
            else
            {
                EXPECT_EQ(ZelH264DecoderResetAccessUnit(&driver.decoder), 0u);
                ++resets;
            }
        }
        EXPECT_NE(resets, 0u);
        EXPECT_EQ(driver.results, std::vector<uint32_t>(resets, c.refusal));
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(driver.md5s, reference);
    }
}

/* With interpolation on and pictures 3000 ticks (33 ms) apart, the second access unit gives the average of
   the two first, half-way in time and with more set, then its own picture, then nothing new. */
TEST(H264DecoderCases, InterpolatedPair)
{
    TempDir dir;
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(
        SplitAnnexB(MakeX264(dir, "64x48", 2, "-profile:v baseline -x264-params bframes=0")));
    ASSERT_EQ(aus.size(), 2u);
    DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    EXPECT_EQ(ZelH264DecoderSetInterpolationType(&driver.decoder, 1), 0u);
    struct Call
    {
        uint32_t result;
        uint8_t more;
        uint32_t timestamp;
    };
    std::vector<Call> calls;
    for (uint32_t a = 0; a < 2; ++a)
    {
        for (const NalUnit& u : aus[a])
            driver.Decode(u.bytes.data(), u.bytes.size(), 1, 3000 * a);
        for (int k = 0; k < 3; ++k)
        {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            Call c{0, 0, 0};
            c.result = ZelH264DecoderGetVideoFrame(&driver.decoder, 0, &frame, &info, &c.more);
            c.timestamp = c.result == 0 ? info.timestamp : 0;
            calls.push_back(c);
            ZelVideoFrameDestruct(&frame);
        }
    }
    const Call expected[] = {{0, 0, 0}, {58, 0, 0}, {58, 0, 0}, {0, 1, 1500}, {0, 0, 3000}, {58, 0, 0}};
    ASSERT_EQ(calls.size(), 6u);
    for (size_t k = 0; k < 6; ++k)
    {
        EXPECT_EQ(calls[k].result, expected[k].result) << k;
        EXPECT_EQ(calls[k].more, expected[k].more) << k;
        EXPECT_EQ(calls[k].timestamp, expected[k].timestamp) << k;
    }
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

/* A CAVLC P slice of a 2x2-macroblock picture starting at macroblock 1: a skip run to the last
   macroblock ends the slice without a macroblock layer; one beyond it gives 35 and decodes nothing. */
TEST(H264DecoderCases, SkipRuns)
{
    struct Case
    {
        uint32_t run;
        uint32_t result;
        uint32_t decoded;
    } cases[] = {{3, 0, 3}, {4, 35, 0}, {1000, 35, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.run);
        LayerFixture f(2, 2);
        ASSERT_TRUE(f.ok);
        ZelPaddedImage pictures[2];
        for (ZelPaddedImage& p : pictures)
        {
            memset(&p, 0, sizeof(p));
            ASSERT_NE(ZelPaddedImageConstruct(&p, 32, 32, 32, 16, 0, ZEL_FALSE, 0, &f.allocator), nullptr);
        }
        ZelPaddedImagePadBorders(&pictures[0]);
        f.layer.currentPicture = &pictures[1];
        f.ctx.refList[0][0] = &pictures[0];
        f.ctx.numRefActive[0] = 1;
        f.ctx.slice.slice_type = 0;
        f.ctx.slice.first_mb_in_slice = 1;
        f.SetBytes(Bits().Ue(c.run).Bytes());
        EXPECT_EQ(ZelDecodeSliceDataCavlc(&f.layer, &f.ctx, ZEL_FALSE), c.result);
        uint32_t decoded = 0;
        for (uint32_t a = 0; a < 4; ++a)
            decoded += f.Mb(a).decoded != 0;
        EXPECT_EQ(decoded, c.decoded);
        f.layer.currentPicture = NULL;
        for (ZelPaddedImage& p : pictures)
            ZelPaddedImageDestruct(&p);
    }
}

/* A quality slice whose spatial layer below never decoded (that layer's subset SPS is missing) lands on
   the base layer, a picture a quarter its size, which it would take as its own: its slices refuse that
   picture rather than write 352x288 samples into it, and the concealment of its layer, which has no
   resampling phases from any slice, refuses to start. */
TEST(H264DecoderCases, QualityLayerOverALayerOfAnotherSize)
{
    const std::vector<uint8_t> seed =
        ReadFile(QUILO_TEST_DATA_DIR "/decoder-corpus/svc-quality-over-missing-layer.h264");
    ASSERT_GT(seed.size(), 1u);
    /* The first byte is the fuzz target's choice of layers and loop mode. */
    const std::vector<NalUnit> units = SplitAnnexB(std::vector<uint8_t>(seed.begin() + 1, seed.end()));
    for (uint32_t mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE(testing::Message() << "loop mode " << mode);
        DecoderDriver driver(2, mode, false, 1);
        ASSERT_TRUE(driver.ok);
        driver.DecodeUnits(units);
        /* Two slices of the layer without its parameter set, then the two quality slices. */
        EXPECT_EQ(driver.results, (std::vector<uint32_t>{ZEL_H264_ERR_INVALID_SLICE_HEADER,
                                                         ZEL_H264_ERR_INVALID_SLICE_HEADER, 17u, 17u}));
        const uint32_t set = driver.decoder.currentSet;
        ZelH264SLyrData* base = driver.decoder.layers[set][0];
        ZelH264SLyrData* quality = driver.decoder.layers[set][1];
        ASSERT_NE(base->currentPicture, nullptr);
        ASSERT_EQ(quality->lower, base);
        ASSERT_EQ(quality->width, 2 * base->currentPicture->width);
        EXPECT_EQ(ZelConcealSlice(&driver.decoder, quality, driver.decoder.sliceCtx[0], 1), 45u);
        EXPECT_EQ(base->currentPicture->width, base->width);
    }
}

/* The quality layer of a P access unit goes missing while it predicts levels: asked for, it is concealed
   from the layer below, its macroblocks over inter data taking that data's motion and levels, as one
   slice. */
TEST(H264DecoderCases, ConcealedLevelPredictingQualityLayerOverAPPicture)
{
    const std::vector<uint8_t> seed =
        ReadFile(QUILO_TEST_DATA_DIR "/decoder-corpus/svc-quality-relay-drops.h264");
    ASSERT_GT(seed.size(), 1u);
    const std::vector<std::vector<NalUnit>> aus =
        GroupAccessUnits(SplitAnnexB(std::vector<uint8_t>(seed.begin() + 1, seed.end())));
    ASSERT_GT(aus.size(), 2u);
    for (const uint32_t mode : {1u, 2u})
    {
        SCOPED_TRACE(testing::Message() << "loop mode " << mode);
        DecoderDriver driver(2, mode);
        ASSERT_TRUE(driver.ok);
        for (size_t a = 0; a < 2; ++a)
            driver.DecodeAccessUnit(aus[a]);
        ASSERT_EQ(2u, driver.md5s.size());
        /* As the layer's slices of the access units before would have left it. */
        driver.decoder.layers[driver.decoder.currentSet][1]->syntax.tcoeff_level_prediction_flag = 1;
        for (const NalUnit& u : aus[2])
            if (u.type != 20)
                driver.Decode(u.bytes.data(), u.bytes.size(), 0, 0);
        const uint32_t set = driver.decoder.currentSet;
        ZelH264SLyrData* base = driver.decoder.layers[set][0];
        ZelH264SLyrData* quality = driver.decoder.layers[set][1];
        ASSERT_EQ(quality->lower, base);
        ASSERT_EQ(quality->spatialRatio, uint32_t(ZEL_SVC_RATIO_SAME));
        uint32_t inter = 0;
        for (uint32_t a = 0; a < base->totalMbs; ++a)
            inter += base->mbs[a].typeCode > ZEL_H264_MB_MAX_INTRA;
        ASSERT_NE(inter, 0u) << "the layer below is predicted";
        EXPECT_TRUE(driver.FetchConcealed(1));
        EXPECT_TRUE(driver.results.empty());
        for (uint32_t a = 0; a < base->totalMbs; ++a)
            if (base->mbs[a].typeCode == ZEL_H264_MB_P_INTER || base->mbs[a].typeCode == ZEL_H264_MB_P_SKIP)
                ASSERT_EQ(quality->mbs[a].typeCode, 159) << "macroblock " << a;
        /* A picture concealed whole is one slice: its intra macroblocks predict from every neighbour. */
        for (uint32_t a = 0; a < quality->totalMbs; ++a)
            ASSERT_EQ(quality->availCurrent[a], quality->availDefault[a]) << "macroblock " << a;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
