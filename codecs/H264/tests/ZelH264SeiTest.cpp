#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264Sei.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

struct Buffer_
{
    std::vector<uint8_t> data = std::vector<uint8_t>(8192, 0);
    ZelBitstream bs;
    Buffer_() { ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size())); }
    explicit Buffer_(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
    }
    std::vector<uint8_t> Written() const { return std::vector<uint8_t>(data.begin(), data.begin() + bs.bytePos); }
    /* A reader over what was written, from byte skip on. */
    ZelBitstream Reader(uint32_t skip = 0)
    {
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data.data() + skip, (bs.bitPos + 7) / 8 - skip);
        return r;
    }
};

const uint8_t kUuid_[16] = {'Q', 'u', 'i', 'l', 'o', 'C', 'o', 'd', 'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};

TEST(H264Sei, PayloadHeaderCoding)
{
    Buffer_ b({0xFF, 0xFF, 0x05, 0x05});
    uint32_t type;
    EXPECT_EQ(24u, ZelH264SeiReadPayloadType(&b.bs, &type));
    EXPECT_EQ(515u, type);
    EXPECT_EQ(8u, ZelH264SeiReadPayloadSize(&b.bs, &type));
    EXPECT_EQ(5u, type);
    EXPECT_EQ(0u, ZelH264SeiReadPayloadType(&b.bs, NULL));
    EXPECT_EQ(32u, b.bs.bitPos);
}

TEST(H264Sei, UserData)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const std::string text = "3:1.2.3.4";
    ZelH264SeiUserData ud, back, copy;
    ASSERT_NE(nullptr, ZelH264SeiUserDataConstructWithPayload(&ud, kUuid_, (const uint8_t*)text.data(),
                                                              uint32_t(text.size()), allocator));
    Buffer_ out;
    EXPECT_EQ(8u * (17 + text.size()), ZelH264SeiWriteUserData(&ud, &out.bs));
    EXPECT_EQ(16 + text.size(), out.data[0]);
    ZelH264SeiUserDataConstruct(&back, allocator);
    ZelBitstream r = out.Reader(1);
    EXPECT_EQ(8u * out.data[0], ZelH264SeiReadUserData(&back, &r, out.data[0]));
    EXPECT_EQ(0, memcmp(back.uuid, kUuid_, 16));
    EXPECT_EQ(text, std::string((const char*)back.data, back.size));
    // The encoder's writer puts the same bytes and answers the payload size instead of the bits.
    Buffer_ again;
    EXPECT_EQ(16 + text.size(), ZelH264SeiWriteUserDataUnregistered(&ud, &again.bs));
    EXPECT_EQ(0, memcmp(out.data.data(), again.data.data(), 17 + text.size()));

    // 16 bytes: an empty payload; 15, or more than remain: refused.
    r = out.Reader(1);
    EXPECT_EQ(128u, ZelH264SeiReadUserData(&back, &r, 16));
    EXPECT_EQ(0u, back.size);
    r = out.Reader(1);
    EXPECT_EQ(0u, ZelH264SeiReadUserData(&back, &r, 15));
    r = out.Reader(1);
    EXPECT_EQ(0u, ZelH264SeiReadUserData(&back, &r, uint32_t(text.size()) + 17));

    // Sizes above 254 take 0xFF bytes.
    std::vector<uint8_t> large(300, 0x5A);
    ZelH264SeiUserData big;
    ASSERT_NE(nullptr, ZelH264SeiUserDataConstructWithPayload(&big, kUuid_, large.data(), 300, allocator));
    Buffer_ bigOut;
    EXPECT_EQ(8u * (2 + 316), ZelH264SeiWriteUserData(&big, &bigOut.bs));
    EXPECT_EQ(0xFF, bigOut.data[0]);
    EXPECT_EQ(316 - 255, bigOut.data[1]);
    r = bigOut.Reader(0);
    uint32_t size;
    ZelH264SeiReadPayloadSize(&r, &size);
    EXPECT_EQ(316u, size);
    EXPECT_EQ(8u * 316, ZelH264SeiReadUserData(&back, &r, size));
    EXPECT_EQ(large, std::vector<uint8_t>(back.data, back.data + back.size));

    ZelH264SeiUserDataConstruct(&copy, allocator);
    ASSERT_NE(nullptr, ZelH264SeiUserDataConstructCopy(&copy, &ud));
    EXPECT_EQ(text, std::string((const char*)copy.data, copy.size));
    ASSERT_NE(nullptr, ZelH264SeiUserDataAssign(&copy, &big));
    EXPECT_EQ(300u, copy.size);
    for (ZelH264SeiUserData* d : {&ud, &back, &copy, &big})
        ZelH264SeiUserDataDestruct(d);
}

TEST(H264Sei, LayersNotPresentNestingAndSwitchingPoint)
{
    ZelH264SeiLayersNotPresent none, lnp, back;
    ZelH264SeiLayersNotPresentConstruct(&none, 0, NULL);
    Buffer_ out;
    EXPECT_EQ(16u, ZelH264SeiWriteLayersNotPresent(&none, &out.bs));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0xC0}), out.Written());

    const uint16_t ids[] = {3, 300, 0};
    ZelH264SeiLayersNotPresentConstruct(&lnp, 3, ids);
    Buffer_ ids3;
    ZelH264SeiWriteLayersNotPresent(&lnp, &ids3.bs);
    ZelH264SeiLayersNotPresentConstruct(&back, 0, NULL);
    ZelBitstream r = ids3.Reader(1);
    EXPECT_EQ(8u * ids3.data[0], ZelH264SeiReadLayersNotPresent(&back, &r));
    EXPECT_EQ(3, ZelH264SeiLayersNotPresentGetNumLayers(&back));
    EXPECT_EQ(300, ZelH264SeiLayersNotPresentGetLayerId(&back, 1));
    ZelH264SeiLayersNotPresentSetLayerId(&back, 3, 9); // beyond num_layers: ignored
    EXPECT_EQ(0, back.layer_id[3]);
    EXPECT_EQ(65535, ZelH264SeiLayersNotPresentGetNumLayers(NULL));
    EXPECT_EQ(255, ZelH264SeiLayersNotPresentGetLayerId(NULL, 0));
    // The setter keeps any count; the writer and the copies still stop at the array's 192 ids.
    ZelH264SeiLayersNotPresentSetNumLayers(&back, 200);
    EXPECT_EQ(200, ZelH264SeiLayersNotPresentGetNumLayers(&back));
    ZelH264SeiLayersNotPresent many;
    EXPECT_EQ(&many, ZelH264SeiLayersNotPresentConstructCopy(&many, &back));
    EXPECT_EQ(192, ZelH264SeiLayersNotPresentGetNumLayers(&many));
    Buffer_ manyOut;
    ZelH264SeiWriteLayersNotPresent(&back, &manyOut.bs);
    r = manyOut.Reader(1);
    uint32_t written;
    ZelBitstreamReadUe32(&r, &written);
    EXPECT_EQ(192u, written);

    ZelH264SeiScalableNesting all, two, nestBack;
    ZelH264SeiScalableNestingConstruct(&all, ZEL_TRUE, 0, NULL, NULL, 0);
    Buffer_ allOut({0x80, 0x00});
    EXPECT_EQ(8u, ZelH264SeiReadScalableNesting(&nestBack, &allOut.bs));
    const uint8_t d[] = {0, 1}, q[] = {0, 2};
    // Without representations the temporal id is kept all the same.
    ZelH264SeiScalableNestingConstruct(&two, ZEL_FALSE, 0, d, q, 5);
    EXPECT_EQ(5, two.sei_temporal_id);
    ZelH264SeiScalableNestingConstruct(&two, ZEL_FALSE, 2, d, q, 3);
    Buffer_ twoOut;
    const uint32_t bits = ZelH264SeiWriteScalableNesting(&two, &twoOut.bs);
    EXPECT_EQ(0u, bits % 8);
    r = twoOut.Reader();
    EXPECT_EQ(bits, ZelH264SeiReadScalableNesting(&nestBack, &r));
    EXPECT_EQ(1, nestBack.num_layer_representations_minus1);
    EXPECT_EQ(2, nestBack.sei_quality_id[1]);
    EXPECT_EQ(3, nestBack.sei_temporal_id);

    ZelH264SeiTlSwitchingPoint tsp, tspBack, tspCopy;
    ZelH264SeiTlSwitchingPointConstruct(&tsp, 0, 2, d, q);
    Buffer_ tspOut;
    const uint32_t tspBits = ZelH264SeiWriteTlSwitchingPoint(&tsp, &tspOut.bs);
    r = tspOut.Reader();
    EXPECT_EQ(tspBits, ZelH264SeiReadTlSwitchingPoint(&tspBack, &r));
    ZelH264SeiTlSwitchingPointConstructCopy(&tspCopy, &tspBack);
    EXPECT_EQ(0, memcmp(&tsp, &tspCopy, sizeof(tsp)));
    Buffer_ tooMany;
    ZelBitWriterPutUe16(&tooMany.bs, 192);
    r = tooMany.Reader();
    EXPECT_EQ(0u, ZelH264SeiReadTlSwitchingPoint(&tspBack, &r));

    ZelH264SeiTl0PicIdx tl0, tl0Back;
    ZelH264SeiTl0PicIdxConstruct(&tl0, 0xA7);
    Buffer_ tl0Out;
    EXPECT_EQ(16u, ZelH264SeiWriteTl0PicIdx(&tl0, &tl0Out.bs));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0xA7}), tl0Out.Written());
    r = tl0Out.Reader(1);
    EXPECT_EQ(8u, ZelH264SeiReadTl0PicIdx(&tl0Back, &r));
    EXPECT_EQ(0xA7, ZelH264SeiTl0PicIdxGetIdx(&tl0Back));
    EXPECT_EQ(nullptr, ZelH264SeiTl0PicIdxAssign(&tl0Back, NULL));
}

TEST(H264Sei, DisplayOrientation)
{
    const struct
    {
        bool cancel, hor, ver;
        uint16_t rotation, period;
        uint32_t degrees;
    } cases[] = {{false, true, false, 16384, 0, 90},
                 {false, false, true, 65535, 1, 359},
                 {false, true, true, 32768, 300, 180},
                 {true, false, false, 0, 0, 0}};
    for (const auto& c : cases)
    {
        ZelH264SeiDisplayOrientation d, back;
        ZelH264SeiDisplayOrientationConstruct(&d, c.cancel, c.hor, c.ver, c.rotation, c.period);
        EXPECT_EQ(c.degrees, ZelH264SeiDisplayOrientationGetRotation(&d));
        EXPECT_EQ(c.period > 0, ZelH264SeiDisplayOrientationIsRepeated(&d) != 0);
        Buffer_ out;
        const uint32_t bits = ZelH264SeiWriteDisplayOrientation(&d, &out.bs);
        EXPECT_EQ(8u * out.data[0], bits);
        memset(&back, 0, sizeof(back));
        ZelBitstream r = out.Reader(1);
        EXPECT_EQ(bits, ZelH264SeiReadDisplayOrientation(&back, &r));
        EXPECT_EQ(d.display_orientation_cancel_flag, back.display_orientation_cancel_flag);
        EXPECT_EQ(d.hor_flip, back.hor_flip);
        EXPECT_EQ(d.ver_flip, back.ver_flip);
        EXPECT_EQ(d.anticlockwise_rotation, back.anticlockwise_rotation);
        EXPECT_EQ(d.display_orientation_repetition_period, back.display_orientation_repetition_period);
        EXPECT_EQ(0, back.display_orientation_extension_flag);
    }
}

ZelH264LayerParamTable FullTable_(ZelAllocator* allocator, uint32_t layers)
{
    ZelH264LayerParamTable t;
    EXPECT_NE(nullptr, ZelH264LayerParamTableConstruct(&t, layers, allocator));
    t.priority_layer_info_present_flag = 1;
    t.priority_id_setting_flag = 1;
    t.pr_num_dId_minus1 = 1;
    t.pr_dependency_id[1] = 5;
    t.pr_num_minus1[1] = 2;
    t.pr_id[1][2] = 77;
    t.pr_profile_level_idc[1][2] = 0x4D401F;
    t.pr_avg_bitrate[1][2] = 1000;
    t.pr_max_bitrate[1][0] = 2000;
    strcpy((char*)t.priority_id_setting_uri, "urn:quilo:priority");
    for (uint32_t i = 0; i < layers; ++i)
    {
        ZelH264LayerParam* e = t.entries[i];
        e->priority_id = uint8_t(i % 64);
        e->discardable_flag = i & 1;
        e->sub_pic_layer_flag = e->sub_region_layer_flag = e->iroi_division_info_present_flag = 1;
        e->profile_level_info_present_flag = e->bitrate_info_present_flag = e->frm_rate_info_present_flag = 1;
        e->frm_size_info_present_flag = e->parameter_sets_info_present_flag = 1;
        e->bitstream_restriction_info_present_flag = e->exact_inter_layer_pred_flag = 1;
        e->exact_sample_value_match_flag = e->layer_conversion_flag = e->layer_output_flag = 1;
        e->layer_dependency_info_present_flag = i != 2; // layer 2 copies layer 1's dependencies
        e->layer_dependency_info_src_layer_id_delta = i == 2 ? 1 : 0;
        e->layer_level = 31;
        e->avg_bitrate = 500;
        e->max_bitrate_calc_window = 1000;
        e->constant_frm_rate_idc = 2;
        e->avg_frm_rate = 30 * 256;
        e->frm_width_in_mbs_minus1 = 79;
        e->frm_height_in_mbs_minus1 = 44;
        e->base_region_layer_id = 1;
        e->horizontal_offset = 16;
        e->region_height = 720;
        e->roi_id = 4;
        e->first_mb_in_roi = 3;
        e->roi_height_in_mbs_minus1 = 7;
        if (e->layer_dependency_info_present_flag && i > 0)
        {
            e->num_directly_dependent_layers = 1;
            e->directly_dependent_layer_id_delta_minus1[0] = 0;
            e->dependent_layer_id[0] = uint16_t(i - 1);
        }
        e->num_seq_parameter_set_minus1 = 1;
        e->seq_parameter_set_id_delta[1] = 2;
        e->num_pic_parameter_set_minus1 = 2;
        e->pic_parameter_set_id_delta[2] = 9;
        e->motion_vectors_over_pic_boundaries_flag = 1;
        e->max_dec_frame_buffering = 4;
        e->conversion_type_idc = 1;
        e->rewriting_info_flag[1] = 1;
        e->rewriting_profile_level_idc[1] = 0x401F;
        e->rewriting_max_bitrate[1] = 7;
    }
    if (layers > 2)
    {
        t.entries[2]->num_directly_dependent_layers = t.entries[1]->num_directly_dependent_layers;
        t.entries[2]->dependent_layer_id[0] = t.entries[1]->dependent_layer_id[0];
    }
    return t;
}

void ExpectTablesEqual_(const ZelH264LayerParamTable& a, const ZelH264LayerParamTable& b)
{
    EXPECT_EQ(a.temporal_id_nesting_flag, b.temporal_id_nesting_flag);
    EXPECT_EQ(a.priority_layer_info_present_flag, b.priority_layer_info_present_flag);
    EXPECT_EQ(a.priority_id_setting_flag, b.priority_id_setting_flag);
    ASSERT_EQ(a.num_layers_minus1, b.num_layers_minus1);
    for (uint32_t i = 0; i <= a.num_layers_minus1; ++i)
        EXPECT_EQ(0, memcmp(a.entries[i], b.entries[i], sizeof(ZelH264LayerParam))) << "layer " << i;
    EXPECT_EQ(a.pr_num_dId_minus1, b.pr_num_dId_minus1);
    EXPECT_EQ(0, memcmp(a.pr_dependency_id, b.pr_dependency_id, sizeof(a.pr_dependency_id)));
    EXPECT_EQ(0, memcmp(a.pr_num_minus1, b.pr_num_minus1, sizeof(a.pr_num_minus1)));
    EXPECT_EQ(0, memcmp(a.pr_id, b.pr_id, sizeof(a.pr_id)));
    EXPECT_EQ(0, memcmp(a.pr_profile_level_idc, b.pr_profile_level_idc, sizeof(a.pr_profile_level_idc)));
    EXPECT_EQ(0, memcmp(a.pr_avg_bitrate, b.pr_avg_bitrate, sizeof(a.pr_avg_bitrate)));
    EXPECT_EQ(0, memcmp(a.pr_max_bitrate, b.pr_max_bitrate, sizeof(a.pr_max_bitrate)));
    EXPECT_STREQ((const char*)a.priority_id_setting_uri, (const char*)b.priority_id_setting_uri);
}

TEST(H264ScalabilityInfo, ConstructAndAccessors)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelH264LayerParamTable t;
    EXPECT_EQ(nullptr, ZelH264LayerParamTableConstruct(&t, 0, allocator));
    EXPECT_EQ(nullptr, ZelH264LayerParamTableConstruct(&t, 193, allocator));
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&t, 10, allocator));
    EXPECT_EQ(10u, ZelH264LayerParamTableGetNumLayers(&t));
    EXPECT_EQ(1, ZelH264LayerParamTableGetTemporalIdNestingFlag(&t));
    const uint8_t temporal[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
    for (uint32_t i = 0; i < 10; ++i)
    {
        const ZelH264LayerParam* e = ZelH264LayerParamTableGetLayer(&t, i);
        EXPECT_EQ(i, ZelH264LayerParamGetLayerId(e));
        EXPECT_EQ(temporal[i], ZelH264LayerParamGetTemporalId(e));
        EXPECT_EQ(i < 8 ? 0 : 1, ZelH264LayerParamGetDependencyId(e));
    }
    EXPECT_EQ(nullptr, ZelH264LayerParamTableGetLayerAt(&t, 10));
    EXPECT_EQ(t.entries[9], ZelH264LayerParamTableFindLayerTdq(&t, 1, 1, 0));
    EXPECT_EQ(t.entries[4], ZelH264LayerParamTableFindLayer(&t, 4));
    EXPECT_EQ(nullptr, ZelH264LayerParamTableFindLayerById(&t, 40));
    EXPECT_FALSE(ZelH264LayerParamTableSetNumLayers(&t, 11));
    EXPECT_TRUE(ZelH264LayerParamTableSetNumLayers(&t, 2));
    EXPECT_EQ(nullptr, ZelH264LayerParamTableGetLayer(&t, 2));
    EXPECT_EQ(255, ZelH264LayerParamGetQualityId(NULL));
    EXPECT_EQ(0u, ZelH264LayerParamGetWidthInMbs(NULL));
    EXPECT_EQ(0u, ZelH264LayerParamTableGetNumLayers(NULL));
    ZelH264LayerParamTableDestruct(&t); // frees all ten entries
}

TEST(H264ScalabilityInfo, WrittenTablesReadBackEqual)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    for (uint32_t layers : {1u, 3u, 12u})
    {
        ZelH264LayerParamTable t = FullTable_(allocator, layers), back, copy, assigned;
        Buffer_ out;
        const uint32_t bits = ZelH264SeiWriteScalabilityInfo(&t, &out.bs);
        ASSERT_GT(bits, 0u);
        EXPECT_EQ(bits, out.bs.bitPos);
        ZelBitstream r = out.Reader();
        uint32_t size;
        const uint32_t sizeBits = ZelH264SeiReadPayloadSize(&r, &size);
        EXPECT_EQ(bits - sizeBits, 8 * size);
        ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&back, 1, allocator));
        EXPECT_EQ(8 * size, ZelH264SeiReadScalabilityInfo(&back, &r)) << layers;
        ExpectTablesEqual_(t, back);
        EXPECT_EQ(layers - 1 >= 2 ? 0u : 0u, 0u);

        ASSERT_NE(nullptr, ZelH264LayerParamTableConstructCopy(&copy, &back));
        ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&assigned, 1, allocator));
        ASSERT_NE(nullptr, ZelH264LayerParamTableAssign(&assigned, &back));
        for (ZelH264LayerParamTable* c : {&copy, &assigned})
        {
            // The derived dependent ids are the reader's, not copied.
            for (uint32_t i = 0; i < layers; ++i)
                memcpy(c->entries[i]->dependent_layer_id, back.entries[i]->dependent_layer_id,
                       sizeof(back.entries[i]->dependent_layer_id));
            ExpectTablesEqual_(back, *c);
        }
        for (ZelH264LayerParamTable* d : {&t, &back, &copy, &assigned})
            ZelH264LayerParamTableDestruct(d);
    }
}

TEST(H264ScalabilityInfo, LimitsLevelsAndLongPayloads)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelH264LayerParamTable most, t;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&most, 192, allocator));
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&t, 1, allocator));
    Buffer_ mostOut;
    ASSERT_GT(ZelH264SeiWriteScalabilityInfo(&most, &mostOut.bs), 0u);
    ZelBitstream mostIn = mostOut.Reader();
    uint32_t mostSize;
    const uint32_t sizeBits = ZelH264SeiReadPayloadSize(&mostIn, &mostSize);
    EXPECT_EQ(mostOut.bs.bitPos - sizeBits, 8 * mostSize);
    EXPECT_EQ(8 * mostSize, ZelH264SeiReadScalabilityInfo(&t, &mostIn));
    EXPECT_EQ(192, t.entryCount);
    Buffer_ tooMany;
    ZelBitWriterPutBits(&tooMany.bs, 0, 3);
    ZelBitWriterPutUe16(&tooMany.bs, 192);
    ZelBitstream tooManyIn = tooMany.Reader();
    EXPECT_EQ(0u, ZelH264SeiReadScalabilityInfo(&t, &tooManyIn));
    ZelH264LayerParamTableDestruct(&most);

    // layer_profile_level_idc 77, 64, 31: level 31 kept, written back with a zero profile.
    Buffer_ level;
    ZelBitWriterPutBits(&level.bs, 0, 3);
    ZelBitWriterPutUe16(&level.bs, 0);
    ZelBitWriterPutUe16(&level.bs, 0);                  // layer_id
    ZelBitWriterPutBits(&level.bs, 0, 6 + 1 + 3 + 4 + 3); // priority, discardable, D, Q, T
    ZelBitWriterPutBits(&level.bs, 0b00010000000, 11);  // profile_level_info_present_flag
    ZelBitWriterPutBits(&level.bs, 0, 2);
    ZelBitWriterPutBits(&level.bs, 0x4D401F, 24);
    ZelBitWriterPutUe16(&level.bs, 0); // layer_dependency_info_src_layer_id_delta
    ZelBitWriterPutUe16(&level.bs, 0); // parameter_sets_info_src_layer_id_delta
    ZelBitWriterPutTrailingBits(&level.bs);
    ZelH264LayerParamTable one;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&one, 1, allocator));
    ZelBitstream r = level.Reader();
    EXPECT_EQ(level.bs.bitPos, ZelH264SeiReadScalabilityInfo(&one, &r));
    EXPECT_EQ(31, one.entries[0]->layer_level);
    Buffer_ levelOut;
    ZelH264SeiWriteScalabilityInfo(&one, &levelOut.bs);
    // size, 3 flags + ue 0 + ue 0 + 17 bits + 11 flags + 2 flags = 35 bits, then the 24-bit field.
    ZelBitstream w = levelOut.Reader(1);
    ZelBitstreamReadBits(&w, 32);
    ZelBitstreamReadBits(&w, 3);
    EXPECT_EQ(0x1Fu, ZelBitstreamReadBits(&w, 24));

    // Several regions cannot be written.
    one.entries[0]->iroi_division_info_present_flag = 1;
    one.entries[0]->num_rois_minus1 = 1;
    Buffer_ refused;
    EXPECT_EQ(0u, ZelH264SeiWriteScalabilityInfo(&one, &refused.bs));

    // 300 payload bytes: size bytes FF 2D.
    ZelH264LayerParamTable big;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&big, 1, allocator));
    big.priority_id_setting_flag = 1;
    big.entries[0]->bitrate_info_present_flag = 1;
    big.priority_layer_info_present_flag = 1;
    big.pr_num_dId_minus1 = 1;
    for (int i = 0; i < 2; ++i)
        big.pr_num_minus1[i] = 15;
    Buffer_ probe;
    const uint32_t plain = ZelH264SeiWriteScalabilityInfo(&big, &probe.bs) / 8 - 1;
    // Grow the URI until the payload is exactly 300 bytes.
    const uint32_t uri = 300 - plain;
    ASSERT_LT(uri, 100u);
    memset(big.priority_id_setting_uri, 'u', uri);
    Buffer_ bigOut;
    EXPECT_EQ(8u * 302, ZelH264SeiWriteScalabilityInfo(&big, &bigOut.bs));
    EXPECT_EQ(0xFF, bigOut.data[0]);
    EXPECT_EQ(0x2D, bigOut.data[1]);
    ZelH264LayerParamTable bigBack;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&bigBack, 1, allocator));
    r = bigOut.Reader(2);
    EXPECT_EQ(8u * 300, ZelH264SeiReadScalabilityInfo(&bigBack, &r));
    ExpectTablesEqual_(big, bigBack);
    for (ZelH264LayerParamTable* d : {&t, &one, &big, &bigBack})
        ZelH264LayerParamTableDestruct(d);
}

TEST(H264ScalabilityInfo, LayerMap)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelH264LayerParamTable t;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&t, 4, allocator));
    const uint8_t tdq[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        t.entries[i]->temporal_id = tdq[i][0];
        t.entries[i]->dependency_id = tdq[i][1];
    }
    ZelSvcDqTable map;
    ZelH264LayerParamTableBuildLayerMap(&t, NULL, &map);
    EXPECT_EQ(2, map.count);
    for (uint32_t row = 0; row < 2; ++row)
    {
        EXPECT_EQ(2, map.lists[row].count);
        EXPECT_EQ(0, map.lists[row].ids[0]);
        EXPECT_EQ(16, map.lists[row].ids[1]);
        EXPECT_EQ(2, map.lists[row].numDependencyLayers);
        EXPECT_EQ(1, map.lists[row].numQualityLayers);
        EXPECT_EQ(1, ZelSvcDqTableFind(&map, int32_t(row), 16));
    }
    const uint16_t absent[] = {2, 3};
    ZelH264SeiLayersNotPresent lnp;
    ZelH264SeiLayersNotPresentConstruct(&lnp, 2, absent);
    ZelH264LayerParamTableBuildLayerMap(&t, &lnp, &map);
    EXPECT_EQ(2, map.count);
    for (uint32_t row = 0; row < 2; ++row)
    {
        EXPECT_EQ(1, map.lists[row].count);
        EXPECT_EQ(ZEL_SVC_DQ_NOT_FOUND, ZelSvcDqTableFind(&map, int32_t(row), 16));
    }
    ZelH264LayerParamTableDestruct(&t);
}

/* An SEI RBSP of n TL0 index payloads (type 34, one byte each), then the stop bit. */
std::vector<uint8_t> Tl0Payloads_(uint32_t n)
{
    std::vector<uint8_t> rbsp;
    for (uint32_t i = 0; i < n; ++i)
        rbsp.insert(rbsp.end(), {34, 1, uint8_t(i)});
    rbsp.push_back(0x80);
    return rbsp;
}

struct DataBuffer_
{
    ZelDataBuffer b;
    explicit DataBuffer_(const std::vector<uint8_t>& bytes)
    {
        ZelDataBufferConstruct(&b, uint32_t(bytes.size()), ZelAllocatorGetDefault());
        memcpy(b.data, bytes.data(), bytes.size());
        ZelDataBufferSetSize(&b, uint32_t(bytes.size()));
    }
    ~DataBuffer_() { ZelDataBufferDestruct(&b); }
};

TEST(H264SeiPayloads, ListAndReadAt)
{
    uint32_t types[ZEL_H264_SEI_MAX_PAYLOADS];
    uint32_t count;
    DataBuffer_ hundred(Tl0Payloads_(100));
    EXPECT_EQ(0u, ZelH264SeiListPayloadTypes(&hundred.b, &count, types));
    EXPECT_EQ(100u, count);
    EXPECT_EQ(34u, types[99]);
    DataBuffer_ more(Tl0Payloads_(101));
    EXPECT_EQ(50u, ZelH264SeiListPayloadTypes(&more.b, &count, types));
    /* A payload that claims more bytes than are left is listed and ends the list; only a reader that
       parses it refuses it. */
    DataBuffer_ cut({5, 40, 1, 2, 3, 0x80});
    EXPECT_EQ(0u, ZelH264SeiListPayloadTypes(&cut.b, &count, types));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(5u, types[0]);
    ZelH264SeiTl0PicIdx cutTl0;
    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&cut.b, 0, 5, &cutTl0));
    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&cut.b, 1, 34, &cutTl0));
    DataBuffer_ cutTl0Unit({34, 40, 1, 0x80});
    EXPECT_EQ(51u, ZelH264SeiReadPayloadAt(&cutTl0Unit.b, 0, 34, &cutTl0));

    // Orientation then a scalability message, as one RBSP.
    Buffer_ sei;
    ZelH264SeiDisplayOrientation d;
    ZelH264SeiDisplayOrientationConstruct(&d, ZEL_FALSE, ZEL_TRUE, ZEL_FALSE, 16384, 0);
    ZelBitWriterPutBits(&sei.bs, 47, 8);
    ZelH264SeiWriteDisplayOrientation(&d, &sei.bs);
    ZelBitWriterPutBits(&sei.bs, 24, 8);
    ZelH264LayerParamTable t = FullTable_(ZelAllocatorGetDefault(), 2);
    ZelH264SeiWriteScalabilityInfo(&t, &sei.bs);
    ZelBitWriterPutTrailingBits(&sei.bs);
    DataBuffer_ rbsp(sei.Written());
    EXPECT_EQ(0u, ZelH264SeiListPayloadTypes(&rbsp.b, &count, types));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(47u, types[0]);
    EXPECT_EQ(24u, types[1]);
    ZelH264SeiDisplayOrientation back;
    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&rbsp.b, 0, 47, &back));
    EXPECT_EQ(90u, ZelH264SeiDisplayOrientationGetRotation(&back));
    ZelH264LayerParamTable tBack;
    ASSERT_NE(nullptr, ZelH264LayerParamTableConstruct(&tBack, 1, ZelAllocatorGetDefault()));
    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&rbsp.b, 1, 24, &tBack));
    ExpectTablesEqual_(t, tBack);
    EXPECT_EQ(51u, ZelH264SeiReadPayloadAt(&rbsp.b, 1, 47, &back));
    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&rbsp.b, 5, 47, &back));
    // A payload whose size disagrees with what its reader consumes.
    DataBuffer_ wrong({34, 2, 7, 7, 0x80});
    ZelH264SeiTl0PicIdx tl0;
    EXPECT_EQ(51u, ZelH264SeiReadPayloadAt(&wrong.b, 0, 34, &tl0));
    ZelH264LayerParamTableDestruct(&t);
    ZelH264LayerParamTableDestruct(&tBack);
}

// The packet tracker parses only the messages it acts on; any other payload at the index, user data
// among them, is passed over with success and the record left as it was.
TEST(H264SeiPayloads, ReadAtPassesOverPayloadsItDoesNotParse)
{
    const struct
    {
        const char* name;
        std::vector<uint8_t> rbsp;
    } cases[] = {
        {"user data", {5, 18, 'Q', 'u', 'i', 'l', 'o', 'C', 'o', 'd', 'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm', '3', ':',
                       0x80}},
        {"recovery point", {6, 1, 0x88, 0x80}},
        {"buffering period", {0, 1, 0x80, 0x80}},
    };
    for (const auto& c : cases)
    {
        DataBuffer_ rbsp(c.rbsp);
        ZelH264SeiUserData ud;
        ZelH264SeiUserDataConstruct(&ud, ZelAllocatorGetDefault());
        memset(ud.uuid, 0xAB, sizeof(ud.uuid));
        EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&rbsp.b, 0, c.rbsp[0], &ud)) << c.name;
        EXPECT_EQ(0u, ud.size) << c.name;
        EXPECT_EQ(0xAB, ud.uuid[0]) << c.name;
        ZelH264SeiUserDataDestruct(&ud);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
