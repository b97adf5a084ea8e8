#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264SpsWriter.h"
#include "codecs/H264/ZelH264Vui.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string.h>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

/* Builds an RBSP with the bit writer, then reads it. */
struct Rbsp_
{
    std::vector<uint8_t> data = std::vector<uint8_t>(4096, 0);
    ZelBitstream bs;
    Rbsp_() { ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size())); }
    Rbsp_& U(uint32_t v, uint32_t n)
    {
        ZelBitWriterPutBits(&bs, v, n);
        return *this;
    }
    Rbsp_& Ue(uint32_t v)
    {
        ZelBitWriterPutUe32(&bs, v);
        return *this;
    }
    Rbsp_& Se(int32_t v)
    {
        return Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v)));
    }
    Rbsp_& Trailing()
    {
        ZelBitWriterPutTrailingBits(&bs);
        return *this;
    }
    /* A reader over what was written. */
    ZelBitstream Reader()
    {
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data.data(), (bs.bitPos + 7) / 8);
        return r;
    }
};

struct SpsFields_
{
    uint32_t profile = 66, level = 30, id = 0, chromaFormat = 1, log2MaxFrameNum = 0, pocType = 0, pocLsb = 2,
             maxRefs = 1, frameMbsOnly = 1, widthMbs = 20, heightMbs = 12, vui = 0, cpbCnt = 0;
    bool subset = false;
    uint32_t extendedSpatial = 0, leftOffset = 0, svcVui = 0;
};

Rbsp_ WriteSps_(const SpsFields_& f)
{
    Rbsp_ r;
    r.U(f.profile, 8).U(0, 8).U(f.level, 8).Ue(f.id);
    if (f.profile == 100 || f.profile == 83)
        r.Ue(f.chromaFormat).Ue(0).Ue(0).U(0, 1).U(0, 1);
    r.Ue(f.log2MaxFrameNum).Ue(f.pocType);
    if (f.pocType == 0)
        r.Ue(f.pocLsb);
    r.Ue(f.maxRefs).U(0, 1).Ue(f.widthMbs - 1).Ue(f.heightMbs - 1).U(f.frameMbsOnly, 1).U(1, 1).U(0, 1);
    r.U(f.vui, 1);
    if (f.vui)
    {
        r.U(0, 5).U(1, 1); // no aspect, overscan, signal, chroma loc, timing; NAL HRD
        r.Ue(f.cpbCnt).U(0, 4).U(0, 4);
        for (uint32_t i = 0; i <= f.cpbCnt && i < 40; ++i)
            r.Ue(1000).Ue(2000).U(0, 1);
        r.U(23, 5).U(23, 5).U(23, 5).U(24, 5).U(0, 1).U(0, 1).U(0, 1).U(0, 1);
    }
    if (f.subset)
    {
        r.U(1, 1).U(f.extendedSpatial, 2).U(1, 1).U(1, 2);
        if (f.extendedSpatial == 1)
            r.U(1, 1).U(1, 2).Se(int32_t(f.leftOffset)).Se(0).Se(0).Se(0);
        r.U(0, 1).U(1, 1).U(f.svcVui, 1);
        if (!f.svcVui)
            r.U(0, 1);
    }
    r.Trailing();
    return r;
}

struct Lists_
{
    std::unique_ptr<ZelH264Sps[]> sps = std::make_unique<ZelH264Sps[]>(ZEL_H264_MAX_SPS);
    std::unique_ptr<ZelH264Sps[]> subset = std::make_unique<ZelH264Sps[]>(ZEL_H264_MAX_SPS);
    std::unique_ptr<ZelH264Pps[]> pps = std::make_unique<ZelH264Pps[]>(ZEL_H264_MAX_PPS);
    Lists_()
    {
        memset(sps.get(), 0, sizeof(ZelH264Sps) * ZEL_H264_MAX_SPS);
        memset(subset.get(), 0, sizeof(ZelH264Sps) * ZEL_H264_MAX_SPS);
        memset(pps.get(), 0, sizeof(ZelH264Pps) * ZEL_H264_MAX_PPS);
    }
    int32_t ReadSps(const SpsFields_& f)
    {
        Rbsp_ r = WriteSps_(f);
        ZelBitstream bs = r.Reader();
        ZelH264Sps* slot = NULL;
        return ZelGetSpsRbspToTheList(&bs, f.subset ? subset.get() : sps.get(), &slot, f.subset);
    }
};

TEST(H264Sps, RefusalsAndLimits)
{
    const struct
    {
        const char* name;
        std::function<void(SpsFields_&)> change;
        int32_t result; // 1: accepted
    } cases[] = {
        {"baseline", [](SpsFields_&) {}, 1},
        {"id 31", [](SpsFields_& f) { f.id = 31; }, 1},
        {"id 32", [](SpsFields_& f) { f.id = 32; }, -1},
        {"id 288 (32 in eight bits)", [](SpsFields_& f) { f.id = 288; }, -1},
        /* The list reader takes the id in eight bits and names slot 4; the full value is refused. */
        {"id 260 (4 in eight bits)", [](SpsFields_& f) { f.id = 260; }, 0},
        {"high 4:2:2",
         [](SpsFields_& f)
         {
             f.profile = 100;
             f.chromaFormat = 2;
         },
         0},
        {"main skips the chroma group",
         [](SpsFields_& f)
         {
             f.profile = 77;
             f.chromaFormat = 2;
         },
         1},
        {"log2_max_frame_num_minus4 12", [](SpsFields_& f) { f.log2MaxFrameNum = 12; }, 1},
        {"log2_max_frame_num_minus4 13", [](SpsFields_& f) { f.log2MaxFrameNum = 13; }, 0},
        {"field coding", [](SpsFields_& f) { f.frameMbsOnly = 0; }, 0},
        {"16 references", [](SpsFields_& f) { f.maxRefs = 16; }, 1},
        /* Beyond the picture buffer's 16 the frame list refuses it, not the parameter set. */
        {"17 references", [](SpsFields_& f) { f.maxRefs = 17; }, 1},
        {"POC lsb 12", [](SpsFields_& f) { f.pocLsb = 12; }, 1},
        {"POC lsb 13", [](SpsFields_& f) { f.pocLsb = 13; }, 0},
        {"HRD with 32 CPBs",
         [](SpsFields_& f)
         {
             f.vui = 1;
             f.cpbCnt = 31;
         },
         1},
        {"HRD with 33 CPBs",
         [](SpsFields_& f)
         {
             f.vui = 1;
             f.cpbCnt = 32;
         },
         0},
        {"subset",
         [](SpsFields_& f)
         {
             f.subset = true;
             f.profile = 83;
         },
         1},
        {"subset with SVC VUI",
         [](SpsFields_& f)
         {
             f.subset = true;
             f.profile = 83;
             f.svcVui = 1;
         },
         0},
    };
    for (const auto& c : cases)
    {
        SpsFields_ f;
        c.change(f);
        Lists_ lists;
        const int32_t result = lists.ReadSps(f);
        if (c.result == 1)
        {
            EXPECT_EQ(int32_t(WriteSps_(f).bs.bitPos), result) << c.name;
            EXPECT_EQ(1, lists.sps[f.id % 32].present | lists.subset[f.id % 32].present) << c.name;
        }
        else
            EXPECT_EQ(c.result, result) << c.name;
        if (c.result == -1)
            for (uint32_t i = 0; i < ZEL_H264_MAX_SPS; ++i)
                EXPECT_EQ(0, lists.sps[i].profile_idc) << c.name;
    }
    SpsFields_ many;
    many.maxRefs = 200;
    Lists_ lists;
    EXPECT_LT(0, lists.ReadSps(many));
    EXPECT_EQ(200, lists.sps[0].max_num_ref_frames);
}

TEST(H264Sps, DefaultsOfTheEncoder)
{
    const struct
    {
        uint32_t width, height;
        int64_t interval;
        bool level22;
        uint8_t level;
        uint8_t crop;
        uint16_t right, bottom;
    } cases[] = {
        {320, 180, 33333333, false, 13, 1, 0, 6}, {320, 180, 66666666, false, 12, 1, 0, 6},
        {1280, 720, 33333333, false, 40, 0, 0, 0}, {1920, 1080, 33333333, false, 50, 1, 0, 4},
        {176, 144, 33333333, false, 12, 0, 0, 0}, {176, 144, 33333333, true, 22, 0, 0, 0},
        {640, 480, 33333333, false, 30, 0, 0, 0}, {174, 144, 33333333, false, 12, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        ZelH264Sps sps;
        ZelH264SpsSetDefaults(&sps, 66, 0, c.level22, c.width, c.height, (c.width + 15) / 16, (c.height + 15) / 16, 1,
                              c.interval, ZEL_FALSE);
        EXPECT_EQ(c.level, sps.level_idc) << c.width << "x" << c.height;
        EXPECT_EQ(c.crop, sps.frame_cropping_flag) << c.width;
        EXPECT_EQ(c.right, sps.frame_crop_right_offset) << c.width;
        EXPECT_EQ(c.bottom, sps.frame_crop_bottom_offset) << c.width;
        EXPECT_EQ(2, sps.pic_order_cnt_type);
        EXPECT_EQ(4, sps.log2_max_frame_num_minus4);
        // A filled record is not a received set: only the encoder marks its own as present.
        EXPECT_EQ(0, sps.present);
    }
}

TEST(H264Sps, WrittenUnitsReadBack)
{
    const struct
    {
        uint8_t profile;
        bool constrained;
        uint8_t first, second;
        uint8_t nalType;
    } cases[] = {{66, false, 0x42, 0xE0, 7}, {100, true, 0x64, 0x8C, 7}, {100, false, 0x64, 0x80, 7},
                 {83, false, 0x53, 0x80, 15}, {86, true, 0x56, 0x84, 15}};
    for (const auto& c : cases)
    {
        ZelH264Sps sps;
        ZelH264SpsSetDefaults(&sps, c.profile, 3, ZEL_FALSE, 1920, 1080, 120, 68, 4, 33333333, c.constrained);
        sps.vui_parameters_present_flag = 1;
        sps.vui.timing_info_present_flag = 1;
        sps.vui.num_units_in_tick = 1;
        sps.vui.time_scale = 60;
        sps.vui.nal_hrd_parameters_present_flag = 1;
        sps.vui.nal_hrd.cpb_cnt_minus1 = 1;
        sps.vui.nal_hrd.bit_rate_value_minus1[1] = 123456;
        sps.vui.nal_hrd.cpb_size_value_minus1[1] = 654321;
        sps.vui.nal_hrd.cbr_flag[1] = 1;
        sps.vui.nal_hrd.time_offset_length = 24;
        std::vector<uint8_t> out(512, 0xEE);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, out.data(), uint32_t(out.size()));
        const uint32_t bits = ZelH264WriteSpsNalUnit(&bs, &sps, ZEL_TRUE);
        EXPECT_EQ(bits, bs.bitPos);
        EXPECT_EQ(0u, bits % 8);
        EXPECT_EQ(0, memcmp(out.data(), "\0\0\0\1", 4));
        EXPECT_EQ(0x60 | c.nalType, out[4]);
        EXPECT_EQ(c.first, out[5]) << int(c.profile);
        EXPECT_EQ(c.second, out[6]) << int(c.profile);
        EXPECT_EQ(sps.level_idc, out[7]);

        Lists_ lists;
        ZelBitstream r;
        ZelBitstreamConstruct(&r, out.data() + 5, bits / 8 - 5);
        ZelH264Sps* slot = NULL;
        const bool subset = c.nalType == 15;
        EXPECT_EQ(int32_t(bits - 40), ZelGetSpsRbspToTheList(&r, subset ? lists.subset.get() : lists.sps.get(),
                                                             &slot, subset));
        ASSERT_NE(nullptr, slot);
        // The fields only the writer keeps are not read.
        ZelH264Sps expected = sps;
        expected.present = 1;
        expected.vui_parameters_present_flag = 0;
        expected.constraint_set5_flag = 0;
        if (!subset)
        {
            expected.inter_layer_deblocking_filter_control_present_flag = 0;
            expected.chroma_phase_x_plus1_flag = expected.chroma_phase_y_plus1 = 0;
            expected.seq_ref_layer_chroma_phase_x_plus1_flag = expected.seq_ref_layer_chroma_phase_y_plus1 = 0;
        }
        EXPECT_EQ(0, memcmp(&expected, slot, sizeof(expected))) << int(c.profile);
    }
}

TEST(H264Vui, AspectRatioCodingAndRoundTrip)
{
    ZelH264Vui vui;
    ZelH264VuiConstructDefault(&vui);
    vui.aspect_ratio_info_present_flag = 1;
    vui.aspect_ratio_idc = 255;
    vui.sar_width = 0x1234;
    vui.sar_height = 0x5678;
    std::vector<uint8_t> out(512, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, out.data(), uint32_t(out.size()));
    EXPECT_EQ(1u + 8 + 32 + 8, ZelH264VuiWrite(&vui, &bs));
    // 1, 11111111, 0001001000110100, 0101011001111000, then overscan_info_present_flag.
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0x89, out[1]);
    EXPECT_EQ(0x1A, out[2]);
    EXPECT_EQ(0x2B, out[3]);
    EXPECT_EQ(0x3C, out[4]);

    // Every optional group present reads back equal.
    ZelH264Vui all;
    memset(&all, 0, sizeof(all));
    all.aspect_ratio_info_present_flag = 1;
    all.aspect_ratio_idc = 255;
    all.sar_width = 4;
    all.sar_height = 3;
    all.overscan_info_present_flag = all.overscan_appropriate_flag = 1;
    all.video_signal_type_present_flag = 1;
    all.video_format = 5;
    all.video_full_range_flag = all.colour_description_present_flag = 1;
    all.colour_primaries = 1;
    all.transfer_characteristics = 2;
    all.matrix_coefficients = 6;
    all.chroma_loc_info_present_flag = 1;
    all.chroma_sample_loc_type_top_field = 3;
    all.chroma_sample_loc_type_bottom_field = 5;
    all.timing_info_present_flag = 1;
    all.num_units_in_tick = 1001;
    all.time_scale = 60000;
    all.fixed_frame_rate_flag = 1;
    all.nal_hrd_parameters_present_flag = all.vcl_hrd_parameters_present_flag = 1;
    all.nal_hrd.cpb_cnt_minus1 = 31;
    all.nal_hrd.bit_rate_value_minus1[31] = 0xFFFFFFFE;
    all.vcl_hrd.cpb_size_scale = 15;
    all.low_delay_hrd_flag = all.pic_struct_present_flag = all.bitstream_restriction_flag = 1;
    all.motion_vectors_over_pic_boundaries_flag = 1;
    all.max_dec_frame_buffering = 16;
    std::vector<uint8_t> buf(4096, 0);
    ZelBitstreamConstruct(&bs, buf.data(), uint32_t(buf.size()));
    const uint32_t bits = ZelH264VuiWrite(&all, &bs);
    ZelBitstream r;
    ZelBitstreamConstruct(&r, buf.data(), (bits + 7) / 8);
    ZelH264Vui back;
    EXPECT_EQ(bits, ZelH264VuiRead(&back, &r));
    EXPECT_EQ(0, memcmp(&all, &back, sizeof(all)));
}

TEST(H264Vui, SvcExtensionRecords)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelH264SvcVuiExtension ext;
    EXPECT_EQ(nullptr, ZelH264SvcVuiExtensionConstruct(&ext, 1024, allocator));
    ASSERT_NE(nullptr, ZelH264SvcVuiExtensionConstruct(&ext, 2, allocator));
    ext.vui_ext_num_entries_minus1 = 1;
    ext.entries[1].vui_ext_dependency_id = 5;
    ext.entries[1].vui_ext_quality_id = 9;
    ext.entries[1].vui_ext_timing_info_present_flag = 1;
    ext.entries[1].vui_ext_time_scale = 90000;
    ext.entries[1].vui_ext_vcl_hrd_parameters_present_flag = 1;
    ext.entries[1].vcl_hrd.cpb_cnt_minus1 = 2;
    ext.entries[1].vui_ext_low_delay_hrd_flag = 1;
    std::vector<uint8_t> buf(1024, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), uint32_t(buf.size()));
    const uint32_t bits = ZelH264SvcVuiExtensionWrite(&ext, &bs);
    ASSERT_GT(bits, 0u);

    // Reading grows a smaller record.
    ZelH264SvcVuiExtension back;
    ASSERT_NE(nullptr, ZelH264SvcVuiExtensionConstruct(&back, 0, allocator));
    ZelBitstream r;
    ZelBitstreamConstruct(&r, buf.data(), (bits + 7) / 8);
    EXPECT_EQ(bits, ZelH264SvcVuiExtensionRead(&back, &r));
    EXPECT_EQ(1, back.vui_ext_num_entries_minus1);
    EXPECT_EQ(0, memcmp(&ext.entries[1], &back.entries[1], sizeof(ZelH264SvcVuiEntry)));

    ZelH264SvcVuiExtension copy, small;
    ASSERT_NE(nullptr, ZelH264SvcVuiExtensionConstructCopy(&copy, &ext, allocator));
    EXPECT_EQ(0, memcmp(&ext.entries[1], &copy.entries[1], sizeof(ZelH264SvcVuiEntry)));
    ASSERT_NE(nullptr, ZelH264SvcVuiExtensionConstruct(&small, 1, allocator));
    EXPECT_EQ(nullptr, ZelH264SvcVuiExtensionAssign(&small, &ext));
    EXPECT_EQ(&copy, ZelH264SvcVuiExtensionAssign(&copy, &ext));

    Rbsp_ tooMany;
    tooMany.Ue(192);
    ZelBitstream t = tooMany.Reader();
    EXPECT_EQ(0u, ZelH264SvcVuiExtensionRead(&back, &t));
    ZelH264SvcVuiExtensionDestruct(&small);
    ZelH264SvcVuiExtensionDestruct(&copy);
    ZelH264SvcVuiExtensionDestruct(&back);
    ZelH264SvcVuiExtensionDestruct(&ext);
}

Rbsp_ WritePps_(uint32_t id, uint32_t spsId, uint32_t sliceGroups, int32_t initQp, int32_t chromaOffset,
                bool more = false, bool weighted = false, bool cabac = false, bool deblocking = true)
{
    Rbsp_ r;
    r.Ue(id).Ue(spsId).U(cabac, 1).U(0, 1).Ue(sliceGroups).Ue(0).Ue(0).U(weighted, 1).U(0, 2);
    r.Se(initQp).Se(0).Se(chromaOffset).U(deblocking, 1).U(0, 1).U(0, 1);
    if (more)
        r.U(1, 1).U(0, 1).Se(7);
    r.Trailing();
    return r;
}

TEST(H264Pps, SlotsClampsAndRefusals)
{
    Lists_ lists;
    Rbsp_ r = WritePps_(300, 3, 0, -3, -20);
    ZelBitstream bs = r.Reader();
    ZelH264Pps* slot = NULL;
    EXPECT_EQ(r.bs.bitPos, ZelGetPpsRbsp(&bs, lists.pps.get(), &slot));
    EXPECT_EQ(&lists.pps[44], slot);
    EXPECT_EQ(44, slot->pic_parameter_set_id);
    EXPECT_EQ(3, slot->seq_parameter_set_id);
    EXPECT_EQ(-3, slot->pic_init_qp_minus26);
    EXPECT_EQ(-12, slot->chroma_qp_index_offset);
    EXPECT_EQ(-12, slot->second_chroma_qp_index_offset);
    EXPECT_EQ(0, slot->transform_8x8_mode_flag);

    r = WritePps_(1, 0, 0, 0, 2, true);
    bs = r.Reader();
    EXPECT_EQ(r.bs.bitPos, ZelGetPpsRbsp(&bs, lists.pps.get(), &slot));
    EXPECT_EQ(1, slot->transform_8x8_mode_flag);
    EXPECT_EQ(2, slot->chroma_qp_index_offset);
    EXPECT_EQ(7, slot->second_chroma_qp_index_offset);

    r = WritePps_(2, 32, 0, 0, 0);
    bs = r.Reader();
    EXPECT_EQ(0u, ZelGetPpsRbsp(&bs, lists.pps.get(), &slot));
    EXPECT_EQ(0, slot->present);
    EXPECT_EQ(32, slot->seq_parameter_set_id);
    // The SPS id is read in eight bits like the PPS's own.
    r = WritePps_(3, 260, 0, 0, 0);
    bs = r.Reader();
    EXPECT_EQ(r.bs.bitPos, ZelGetPpsRbsp(&bs, lists.pps.get(), &slot));
    EXPECT_EQ(4, slot->seq_parameter_set_id);
    r = WritePps_(2, 0, 1, 0, 0);
    bs = r.Reader();
    EXPECT_EQ(0u, ZelGetPpsRbsp(&bs, lists.pps.get(), &slot));
}

TEST(H264PrefixNalUnit, MarkingAndExtensionFlag)
{
    ZelH264LayerFields layer;
    memset(&layer, 0, sizeof(layer));
    Rbsp_ none;
    none.U(1, 1).Trailing();
    ZelBitstream bs = none.Reader();
    EXPECT_EQ(0u, ZelGetPrefixNalUnitRbsp(&bs, &layer)); // nal_ref_idc 0: nothing read
    EXPECT_EQ(0u, bs.bitPos);

    layer.nal.nal_ref_idc = 2;
    Rbsp_ marking;
    marking.U(1, 1).U(1, 1).Ue(1).Ue(300).Ue(2).Ue(7).Ue(0).U(0, 1).Trailing();
    bs = marking.Reader();
    EXPECT_EQ(0u, ZelGetPrefixNalUnitRbsp(&bs, &layer));
    EXPECT_EQ(1, layer.baseMarking.store_ref_base_pic_flag);
    EXPECT_EQ(1, layer.baseMarking.adaptive_ref_base_pic_marking_mode_flag);
    EXPECT_EQ(300, layer.baseMarking.difference_of_base_pic_nums_minus1[0]);
    EXPECT_EQ(7, layer.baseMarking.long_term_base_pic_num[1]);
    EXPECT_EQ(0, layer.baseMarking.memory_management_base_control_operation[2]);
    EXPECT_EQ(marking.bs.bitPos, bs.bitPos);

    Rbsp_ extension;
    extension.U(0, 1).U(1, 1).Trailing();
    bs = extension.Reader();
    EXPECT_EQ(52u, ZelGetPrefixNalUnitRbsp(&bs, &layer));
}

/* An AVC stream state: SPS 0 (20 x 12 macroblocks, POC type 0 with 6-bit lsb) and PPS 0. */
struct SliceFixture_
{
    Lists_ lists;
    ZelH264LayerFields layer;
    ZelH264SliceFields slice;
    SliceFixture_(int32_t initQp = 0, bool weighted = false, bool subset = false, uint32_t extendedSpatial = 0,
                  uint32_t leftOffset = 0)
    {
        SpsFields_ f;
        f.subset = subset;
        f.profile = subset ? 83 : 66;
        f.extendedSpatial = extendedSpatial;
        f.leftOffset = leftOffset;
        EXPECT_GT(lists.ReadSps(f), 0);
        Rbsp_ p = WritePps_(0, 0, 0, initQp, 0, false, weighted);
        ZelBitstream bs = p.Reader();
        ZelH264Pps* slot;
        EXPECT_GT(ZelGetPpsRbsp(&bs, lists.pps.get(), &slot), 0u);
        memset(&layer, 0, sizeof(layer));
        layer.nal.nal_unit_type = 5;
        layer.nal.nal_ref_idc = 3;
        layer.ref_layer_dq_id = 255;
    }
    uint32_t Avc(Rbsp_& r, uint32_t* bits = NULL)
    {
        memset(&slice, 0, sizeof(slice));
        ZelBitstream bs = r.Reader();
        uint32_t length;
        const uint32_t result = ZelGetSliceHeaderAvc(lists.sps.get(), lists.pps.get(), &layer, &slice, &bs, &length);
        if (bits)
            *bits = bs.bitPos;
        return result;
    }
    uint32_t Svc(Rbsp_& r, uint32_t* bits = NULL)
    {
        memset(&slice, 0, sizeof(slice));
        ZelBitstream bs = r.Reader();
        uint32_t length;
        const uint32_t result =
            ZelGetSliceHeaderSvc(lists.subset.get(), lists.pps.get(), &layer, &slice, &bs, &length);
        if (bits)
            *bits = bs.bitPos;
        return result;
    }
};

/* An IDR I slice header of the fixture, then a byte of slice data. */
Rbsp_ IdrSlice_(uint32_t type, int32_t qpDelta, uint32_t firstMb = 0, bool data = true)
{
    Rbsp_ r;
    r.Ue(firstMb).Ue(type).Ue(0).U(0, 4).Ue(9).U(5, 6).U(0, 1).U(1, 1).Se(qpDelta).Ue(0).Se(1).Se(-1);
    if (data)
        r.U(0xA5, 8);
    return r;
}

TEST(H264SliceHeader, AvcTypesQpAndSequenceChange)
{
    SliceFixture_ fx(-26);
    Rbsp_ idr = IdrSlice_(7, 0);
    uint32_t bits;
    EXPECT_EQ(18u, fx.Avc(idr, &bits)); // first slice: a new active SPS
    EXPECT_EQ(idr.bs.bitPos - 8, bits);
    EXPECT_EQ(2, fx.slice.slice_type);
    EXPECT_EQ(0, fx.slice.qp);
    EXPECT_EQ(9, fx.layer.idr_pic_id);
    EXPECT_EQ(5, fx.layer.pic_order_cnt_lsb);
    EXPECT_EQ(1, fx.layer.marking.long_term_reference_flag);
    EXPECT_EQ(1, fx.slice.slice_alpha_c0_offset_div2);
    EXPECT_EQ(-1, fx.slice.slice_beta_offset_div2);
    EXPECT_EQ(240, fx.slice.mbCount);
    EXPECT_EQ(&fx.lists.sps[0], fx.layer.activeSps);

    // The same SPS slot and size: no change, even after the slot was rewritten.
    fx.layer.widthInMbs = 20;
    fx.layer.heightInMbs = 12;
    SpsFields_ again;
    again.level = 31;
    ASSERT_GT(fx.lists.ReadSps(again), 0);
    EXPECT_EQ(0u, fx.Avc(idr));
    fx.layer.widthInMbs = 10;
    EXPECT_EQ(18u, fx.Avc(idr));

    const struct
    {
        const char* name;
        Rbsp_ rbsp;
        uint32_t result;
    } cases[] = {
        {"B slice", IdrSlice_(1, 0), 25},
        {"SI slice", IdrSlice_(9, 0), 25},
        {"QP 255", IdrSlice_(2, -1), 37},
        {"QP 52", IdrSlice_(2, 52), 37},
        {"QP 51", IdrSlice_(2, 51), 0},
        {"first macroblock outside", IdrSlice_(2, 0, 240), 27},
        {"no slice data", IdrSlice_(2, 0, 0, false), 35},
    };
    fx.layer.widthInMbs = 20;
    for (auto c : cases)
        EXPECT_EQ(c.result, fx.Avc(c.rbsp)) << c.name;
}

TEST(H264SliceHeader, EmptyParameterSetSlots)
{
    SliceFixture_ fx;
    Rbsp_ r;
    r.Ue(0).Ue(2).Ue(1).U(0xFFFF, 16);
    EXPECT_EQ(29u, fx.Avc(r)); // PPS 1 was never read
    Rbsp_ p = WritePps_(1, 5, 0, 0, 0);
    ZelBitstream bs = p.Reader();
    ZelH264Pps* slot;
    ASSERT_GT(ZelGetPpsRbsp(&bs, fx.lists.pps.get(), &slot), 0u);
    EXPECT_EQ(28u, fx.Avc(r)); // SPS 5 was never read
    memset(&fx.lists.pps[0], 0, sizeof(ZelH264Pps));
    Rbsp_ idr = IdrSlice_(2, 0);
    EXPECT_EQ(29u, fx.Avc(idr)); // a cleared slot
}

/* A non-IDR P slice with weights for refs + 1 entries. */
Rbsp_ WeightedP_(uint32_t refsMinus1, uint32_t denominator, int32_t weight)
{
    Rbsp_ r;
    r.Ue(0).Ue(5).Ue(0).U(1, 4).U(6, 6).U(1, 1).Ue(refsMinus1).U(0, 1);
    r.Ue(denominator).Ue(0);
    for (uint32_t i = 0; i <= refsMinus1 && i < 16; ++i)
        r.U(1, 1).Se(weight).Se(-3).U(0, 1);
    r.U(0, 1).Se(0).Ue(1).U(0xA5, 8);
    return r;
}

TEST(H264SliceHeader, WeightedPrediction)
{
    SliceFixture_ fx(0, true);
    fx.layer.nal.nal_unit_type = 1;
    fx.layer.nal.nal_ref_idc = 2;
    Rbsp_ twenty = WeightedP_(20, 5, 40);
    uint32_t bits;
    EXPECT_EQ(18u, fx.Avc(twenty, &bits));
    EXPECT_EQ(twenty.bs.bitPos - 8, bits); // 16 entries read, the slice data follows
    EXPECT_EQ(20, fx.slice.num_ref_idx_l0_active_minus1);
    EXPECT_EQ(40, fx.layer.weights.luma_weight_l0[15]);
    EXPECT_EQ(-3, fx.layer.weights.luma_offset_l0[15]);
    EXPECT_EQ(1, fx.layer.weights.chroma_weight_l0[3][1]); // no chroma weights: 1 << 0
    EXPECT_EQ(1, fx.slice.frame_num);

    const struct
    {
        uint32_t denominator;
        int32_t weight;
        uint32_t result;
    } cases[] = {{7, 127, 0}, {8, 1, 27}, {7, 128, 27}, {7, -128, 0}, {7, -129, 27}};
    for (const auto& c : cases)
    {
        Rbsp_ r = WeightedP_(1, c.denominator, c.weight);
        fx.layer.widthInMbs = 20;
        fx.layer.heightInMbs = 12;
        EXPECT_EQ(c.result, fx.Avc(r)) << c.denominator << " " << c.weight;
    }
}

TEST(H264SliceHeader, ScalableExtension)
{
    // extended_spatial_scalability_idc 1 with a left offset of 4 refuses every inter-layer slice.
    SliceFixture_ offset(0, false, true, 1, 4);
    offset.layer.nal.idr_flag = 1;
    offset.layer.nal.dependency_id = 1;
    Rbsp_ ei;
    ei.Ue(0).Ue(7).Ue(0).U(0, 4).Ue(0).U(0, 6).U(0, 1).U(0, 1).U(0, 1).Se(0).Ue(1).Ue(0).U(0, 1).U(0xFF, 16);
    EXPECT_EQ(34u, offset.Svc(ei));

    SliceFixture_ fx(0, false, true);
    fx.layer.nal.idr_flag = 1;
    fx.layer.nal.dependency_id = 1;
    fx.layer.nal.no_inter_layer_pred_flag = 1;
    // EI slice without inter-layer prediction: then only the scan range (restriction flag 1 in the fixture).
    Rbsp_ noIlp;
    noIlp.Ue(0).Ue(7).Ue(0).U(0, 4).Ue(0).U(0, 6).U(0, 2).Se(2).Ue(1).U(0xA5, 8);
    uint32_t bits;
    EXPECT_EQ(18u, fx.Svc(noIlp, &bits));
    EXPECT_EQ(12, fx.slice.slice_type);
    EXPECT_EQ(0, fx.slice.scan_idx_start);
    EXPECT_EQ(15, fx.slice.scan_idx_end);
    EXPECT_EQ(16, fx.layer.dqId);
    EXPECT_EQ(noIlp.bs.bitPos - 8, bits);

    // slice_type 5 is EP; with inter-layer prediction the adaptive flags are read.
    fx.layer.nal.no_inter_layer_pred_flag = 0;
    fx.layer.nal.idr_flag = 0;
    fx.layer.nal.nal_ref_idc = 0;
    fx.layer.widthInMbs = 20;
    fx.layer.heightInMbs = 12;
    Rbsp_ ep;
    ep.Ue(0).Ue(5).Ue(0).U(3, 4).U(0, 6).U(0, 1).U(0, 1).Se(0).Ue(1);
    // ref_layer_dq_id, inter-layer deblocking off, constrained_intra_resampling_flag, no skip, the modes.
    ep.Ue(0).Ue(1).U(1, 1).U(0, 1).U(1, 1).U(1, 1).U(0, 1).U(1, 1).U(0xA5, 8);
    EXPECT_EQ(0u, fx.Svc(ep, &bits));
    EXPECT_EQ(10, fx.slice.slice_type);
    EXPECT_EQ(0, fx.layer.ref_layer_dq_id);
    EXPECT_EQ(1, fx.layer.constrained_intra_resampling_flag);
    EXPECT_EQ(1, fx.slice.adaptive_base_mode_flag);
    EXPECT_EQ(1, fx.slice.adaptive_motion_prediction_flag);
    EXPECT_EQ(0, fx.slice.adaptive_residual_prediction_flag);
    EXPECT_EQ(1, fx.slice.default_residual_prediction_flag);
    EXPECT_EQ(ep.bs.bitPos - 8, bits);

    Rbsp_ eb;
    eb.Ue(0).Ue(6).Ue(0).U(0xFFFF, 16);
    EXPECT_EQ(25u, fx.Svc(eb));
}

TEST(H264SliceHeader, BaseWeightsComeFromTheReferenceLayer)
{
    SliceFixture_ fx(0, true, true);
    fx.layer.nal.dependency_id = 1;
    fx.layer.nal.nal_ref_idc = 0;
    fx.layer.widthInMbs = 20;
    fx.layer.heightInMbs = 12;
    // An EP slice that takes its weights from the reference layer (base_pred_weight_table_flag 1).
    Rbsp_ ep;
    ep.Ue(0).Ue(5).Ue(0).U(3, 4).U(0, 6).U(0, 1).U(0, 1).U(1, 1).Se(0).Ue(1);
    ep.Ue(0).Ue(1).U(0, 1).U(0, 1).U(1, 1).U(1, 1).U(0, 1).U(1, 1).U(0xA5, 8);
    // Without the layer below (it was lost) the slice is refused rather than read through nothing.
    EXPECT_EQ(uint32_t(ZEL_H264_ERR_MISSING_BASE_LAYER), fx.Svc(ep));
    ZelH264LayerFields below;
    memset(&below, 0, sizeof(below));
    below.weights.luma_log2_weight_denom = 5;
    below.weights.luma_weight_l0[3] = 77;
    fx.layer.refLayer = &below;
    fx.layer.activeSps = &fx.lists.subset[0];
    uint32_t bits;
    EXPECT_EQ(0u, fx.Svc(ep, &bits));
    EXPECT_EQ(ep.bs.bitPos - 8, bits);
    EXPECT_EQ(1, fx.slice.base_pred_weight_table_flag);
    EXPECT_EQ(5, fx.layer.weights.luma_log2_weight_denom);
    EXPECT_EQ(77, fx.layer.weights.luma_weight_l0[3]);
}

} // namespace QUILO_UNITY_ID
} // namespace
