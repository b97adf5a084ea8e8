/*
 * Writes slice headers, prefix units, parameter sets and trailing bits with the encoder's writers,
 * then checks them against bit strings worked out by hand or reads them back with the decoder's
 * parsers. HeaderFixture supplies one layer, its parameter sets and a slice with a buffer of its
 * own, so header tests run without an encoder. A test fills in the layer and slice fields first,
 * then calls the writer, then compares. The parameter set test builds a complete three-layer
 * encoder instead and parses each unit it stored.
 */
#include "codecs/h264enc/ZelH264EncoderHeaders.h"
#include "codecs/h264enc/tests/H264EncoderFixture.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264SpsWriter.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The bits written so far, as '0' and '1'. */
std::string BitText_(const ZelBitstream& bs, uint32_t from = 0)
{
    std::string text;
    // Bits are counted from the top of each byte, as H.264 streams are read: bit 10 is in byte 1
    // at shift 5.
    for (uint32_t i = from; i < bs.bitPos; ++i)
        text += (bs.data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return text;
}

/* One layer with its parameter sets and one slice writing into a buffer of its own. */
struct HeaderFixture
{
    // The lists cover the whole H.264 id ranges, 0 to 31 for sequence and 0 to 255 for picture
    // parameter sets, because the parser receives a list and finds the entry by the id in the
    // stream.
    std::unique_ptr<ZelH264Sps[]> spsList{new ZelH264Sps[32]};
    std::unique_ptr<ZelH264Pps[]> ppsList{new ZelH264Pps[256]};
    ZelH264EncoderSqLyr layer;
    ZelH264EncoderSlice slice;
    uint8_t data[256];

    // Everything is cleared before anything is set, so a field a test does not mention is written
    // as 0, parameter set id 0 included. The sequence parameter set describes 176x144, that is 11
    // by 9 macroblocks.
    explicit HeaderFixture(uint8_t profile = 66)
    {
        memset(spsList.get(), 0, 32 * sizeof(ZelH264Sps));
        memset(ppsList.get(), 0, 256 * sizeof(ZelH264Pps));
        memset(&layer, 0, sizeof(layer));
        memset(&slice, 0, sizeof(slice));
        memset(data, 0, sizeof(data));
        ZelH264SpsSetDefaults(&spsList[0], profile, 0, ZEL_FALSE, 176, 144, 11, 9, 2, 33333333, ZEL_FALSE);
        // This makes frame_num 4 bits wide. The expected bit strings count on that width, and
        // frame numbers used in the tests have to stay below 16.
        spsList[0].log2_max_frame_num_minus4 = 0;
        spsList[0].present = 1;
        ZelH264Pps* pps = &ppsList[0];
        // With this flag the slice header carries the deblocking fields, which is why the expected
        // strings end with them.
        pps->deblocking_filter_control_present_flag = 1;
        pps->present = 1;
        // The layer points into this fixture's own lists, so a layer copied from another fixture
        // has to be pointed at the new lists.
        layer.sps = &spsList[0];
        layer.pps = pps;
        layer.outputFlag = 1;
        // The writer gets 200 of the 256 bytes while Parse gives the reader the whole buffer, so
        // cleared bytes always follow a header.
        ZelBitstreamConstruct(&slice.bs, data, 200);
    }
    std::string Bits() const { return BitText_(slice.bs); }

    /* Reads the header back with the decoder's parser; false when it refuses it. */
    bool Parse(bool svc, ZelH264LayerFields* fields, ZelH264SliceFields* parsed)
    {
        // Reads from byte 0, so a fixture should hold one unit, written without a start code. The
        // order is fixed because every step moves the same reader on: the NAL header byte, for a
        // scalable unit the extension, then the slice header, which needs the NAL fields stored
        // before it.
        memset(fields, 0, sizeof(*fields));
        memset(parsed, 0, sizeof(*parsed));
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data, sizeof(data));
        uint8_t refIdc = 0, type = 0;
        if (ZelH264ReadNalUnitHeader(&r, &refIdc, &type, ZEL_FALSE) != 0)
            return false;
        fields->nal.nal_ref_idc = refIdc;
        fields->nal.nal_unit_type = type;
        if (svc && ZelH264ReadNalUnitHeaderSvcExtension(&r, &fields->nal) != 0)
            return false;
        uint32_t bits = 0;
        const uint32_t result =
            svc ? ZelGetSliceHeaderSvc(spsList.get(), ppsList.get(), fields, parsed, &r, &bits)
                : ZelGetSliceHeaderAvc(spsList.get(), ppsList.get(), fields, parsed, &r, &bits);
        // Both 0 and 18 count as a parsed header; any other result is a refusal.
        return result == 0 || result == 18;
    }
};

TEST(H264EncoderHeaders, AnIdrSliceHeaderIs34Bits)
{
    HeaderFixture f;
    f.layer.nalRefIdc = 3;
    f.layer.nalUnitType = 5;
    f.layer.idrPicId = 5;
    f.layer.refSyntax.long_term_reference_flag = 1;
    f.slice.header.slice_type = 2;
    f.slice.header.qp = 30;
    // The result is the number of bits written, here 8 + 1 + 3 + 1 + 4 + 5 + 2 + 7 + 3 = 34. The
    // first byte is 0, nal_ref_idc 3 in two bits and type 5 in five.
    EXPECT_EQ(34u, ZelPutSliceHeaderAvc(&f.layer, &f.slice, ZEL_FALSE));
    /* header, first_mb 0, type 2, pps 0, frame_num, idr_pic_id 5, marking 0 1, qp delta 4, deblocking 0 0 0
     */
    EXPECT_EQ("01100101"
              "1"
              "011"
              "1"
              "0000"
              "00110"
              "01"
              "0001000"
              "111",
              f.Bits());
    // The writer stores the delta in the slice header as it goes: QP 30 less the picture's initial
    // 26 is 4, sent as se(4), 0001000.
    EXPECT_EQ(4, f.slice.header.slice_qp_delta);
    /* With a start code the same header comes after 00 00 00 01. */
    HeaderFixture g;
    // The copy brings along pointers into f's lists, hence the two lines that follow. The slice is
    // not copied, since its bitstream has to go on writing into g's buffer.
    g.layer = f.layer;
    g.layer.sps = &g.spsList[0];
    g.layer.pps = &g.ppsList[0];
    g.slice.header.slice_type = 2;
    g.slice.header.qp = 30;
    // 32 bits of start code and the same 34 bits of header. The fifth byte, 0x65, is the 01100101
    // expected above.
    EXPECT_EQ(66u, ZelPutSliceHeaderAvc(&g.layer, &g.slice, ZEL_TRUE));
    EXPECT_EQ(0, memcmp(g.data, "\0\0\0\1\x65", 5));
}

TEST(H264EncoderHeaders, DeblockingFieldsFollowTheIdcAndTheTemporalLayer)
{
    struct Case
    {
        // The idc is sent as ue: 0 is 1, 1 is 010, 2 is 011. The offsets -1 and 1 are sent as se,
        // 011 and 010, and an idc of 1 leaves them out.
        uint8_t idc, temporalId, mode;
        const char* tail; /* idc, then the two offsets of -1 and 1 when written */
    };
    const Case cases[] = {
        {1, 0, 0, "010"},
        {2, 2, 0x80,
         "1"
         "011"
         "010"}, /* relaxed on a higher temporal layer: idc 0 */
        {2, 1, 0x80,
         "011"
         "011"
         "010"}, /* temporal layer 1 keeps 2 */
        {2, 2, 0,
         "011"
         "011"
         "010"}, /* not asked for */
        {0, 0, 0,
         "1"
         "011"
         "010"},
    };
    for (const Case& k : cases)
    {
        HeaderFixture f;
        f.layer.nalUnitType = 1;
        f.layer.temporalId = k.temporalId;
        f.layer.deblockingMode = k.mode;
        f.slice.header.slice_type = 0;
        f.slice.header.qp = 26;
        f.slice.header.disable_deblocking_filter_idc = k.idc;
        f.slice.header.slice_alpha_c0_offset_div2 = -1;
        f.slice.header.slice_beta_offset_div2 = 1;
        const uint32_t bits = ZelPutSliceHeaderAvc(&f.layer, &f.slice, ZEL_FALSE);
        const std::string text = f.Bits();
        ASSERT_EQ(bits, text.size());
        // In this header the deblocking fields come last, so comparing the end of the text is
        // enough and the fields before them need not be spelled out.
        EXPECT_EQ(k.tail, text.substr(text.size() - strlen(k.tail)))
            << int(k.idc) << " " << int(k.temporalId);
    }
}

TEST(H264EncoderHeaders, ReferenceListModificationEndsAtThree)
{
    HeaderFixture f;
    f.layer.nalUnitType = 1;
    f.slice.header.slice_type = 0;
    f.slice.header.qp = 26;
    ZelH264RefPicMarking& m = f.layer.refSyntax;
    // The idc decides which value follows it. Idc 0 takes the picture number difference, 1 then
    // 00100 for 3; idc 2 takes the long-term number, 011 then 010 for 1; idc 3 takes nothing and
    // ends the list with 00100. With the leading flag that makes 18 bits.
    m.ref_pic_list_modification_flag_l0 = 1;
    m.modification_of_pic_nums_idc[0] = 0;
    m.abs_diff_pic_num_minus1[0] = 3;
    m.modification_of_pic_nums_idc[1] = 2;
    m.modification_long_term_pic_num[1] = 1;
    m.modification_of_pic_nums_idc[2] = 3;
    m.modification_of_pic_nums_idc[3] = 0; /* never reached */
    ZelPutSliceHeaderAvc(&f.layer, &f.slice, ZEL_FALSE);
    /* header 8, first_mb 1, type ue(0) 1, pps 1, frame_num 4, override 0 */
    const std::string text = f.Bits().substr(8 + 1 + 1 + 1 + 4 + 1);
    EXPECT_EQ("1"
              "1"
              "00100"
              "011"
              "010"
              "00100",
              text.substr(0, 18));
}

TEST(H264EncoderHeaders, PrefixUnitsAreHeaderOnlyWithoutReference)
{
    HeaderFixture f;
    f.layer.nalRefIdc = 0;
    f.layer.priorityId = 5;
    f.layer.temporalId = 2;
    // One header byte and three extension bytes. The layer's nalUnitType is left at 0, yet the
    // first byte says 14, so the writer supplies the type itself. The six bits 000101 are priority
    // 5, 010 is temporal layer 2, and the 1 before the closing 11 is outputFlag.
    EXPECT_EQ(32u, ZelPutPrefixNalUnit(&f.slice.bs, &f.layer, ZEL_FALSE));
    EXPECT_EQ("00001110"
              "1"
              "0"
              "000101"
              "0"
              "000"
              "0000"
              "010"
              "0"
              "0"
              "1"
              "11",
              f.Bits());
    HeaderFixture g;
    g.layer.nalRefIdc = 2;
    g.layer.storeRefBasePicFlag = 0;
    // A reference picture adds one byte: the store flag 0, the extension flag 0, then the stop bit
    // and five zeros to fill the byte.
    EXPECT_EQ(40u, ZelPutPrefixNalUnit(&g.slice.bs, &g.layer, ZEL_FALSE));
    EXPECT_EQ("0"
              "0"
              "100000",
              g.Bits().substr(32));
}

TEST(H264EncoderHeaders, PictureParameterSetTailOnlyWhenNeeded)
{
    HeaderFixture f;
    ZelH264Pps pps = f.ppsList[0];
    const uint32_t plain = ZelPutPpsRbsp(&f.slice.bs, &pps);
    /* ids 1 1, flags 0 0, slice groups 1, refs 1 1, weights 0 00, qp 1 1 1, flags 1 0 0, trailing 1 */
    EXPECT_EQ("11"
              "00"
              "1"
              "11"
              "000"
              "111"
              "100"
              "1",
              f.Bits().substr(0, 17));
    // The 17 bits checked above are filled up with zeros to three whole bytes, and the count
    // returned includes the filling.
    EXPECT_EQ(24u, plain);
    HeaderFixture g;
    // The second chroma offset now differs from the first, which is 0, so the optional tail has to
    // be sent: transform flag 0, scaling matrix flag 0, se(3) as 00110. After the 16 bits before
    // it, these 7 and the stop bit fill the third byte exactly, so the last 8 bits are the whole
    // tail.
    pps.second_chroma_qp_index_offset = 3;
    const uint32_t bits = ZelPutPpsRbsp(&g.slice.bs, &pps);
    EXPECT_EQ("0"
              "0"
              "00110"
              "1",
              g.Bits().substr(bits - 8, 8));
}

TEST(H264EncoderHeaders, SkippedQualitySliceEndsWithItsMacroblockCount)
{
    HeaderFixture f(83);
    f.layer.nalUnitType = 20;
    f.layer.qualityId = 1;
    // The skip flag is part of the header only when inter-layer prediction is allowed, so this
    // must be 0 for the test to see it.
    f.layer.noInterLayerPredFlag = 0;
    f.slice.header.slice_type = 10;
    f.slice.header.qp = 26;
    f.slice.header.slice_skip_flag = 1;
    // The fixture's picture has 11 x 9 = 99 macroblocks and the field holds one less, so the slice
    // covers the picture. ue(98) takes 13 bits, 14 with the skip flag in front.
    f.slice.header.num_mbs_in_slice_minus1 = 98;
    ZelPutSliceHeaderSvc(&f.layer, &f.slice, ZEL_FALSE);
    const std::string text = f.Bits();
    /* skip flag 1, then ue(98): 6 zeros and 99 in 7 bits */
    EXPECT_EQ("1"
              "0000001100011",
              text.substr(text.size() - 14));
}

TEST(H264EncoderHeaders, SliceDataEndsByEntropyMode)
{
    HeaderFixture f;
    ZelBitWriterPutBits(&f.slice.bs, 5, 3);
    // Without Cabac a stop bit and zeros complete the byte: after 3 bits that is 1 and four zeros,
    // 5 bits in all.
    EXPECT_EQ(5u, ZelPutSliceDataTrailingBits(&f.slice.bs, ZEL_FALSE));
    EXPECT_EQ("101"
              "10000",
              f.Bits());
    HeaderFixture g;
    ZelBitWriterPutBits(&g.slice.bs, 0xA5, 8);
    // In Cabac mode no stop bit is added here; two zero bytes follow the data, which takes the
    // position from bit 8 to bit 24.
    EXPECT_EQ(16u, ZelPutSliceDataTrailingBits(&g.slice.bs, ZEL_TRUE));
    EXPECT_EQ(3u, g.slice.bs.bitPos / 8);
    EXPECT_EQ(0, g.data[1] | g.data[2]);
}

/* Headers of both kinds come back from the decoder's parser as they were written. */
TEST(H264EncoderHeaders, SliceHeadersParseBackEqual)
{
    struct Case
    {
        bool svc;
        uint8_t nalRefIdc, nalUnitType, sliceType, idr, qualityId, noInterLayer, entropy, idc, skip;
        uint16_t firstMb, frameNum;
    };
    // The rows mix both header kinds with IDR and other frames, reference and non-reference units,
    // both entropy modes, the three deblocking idc values and one skipped quality slice. The last
    // number is frame_num and must fit in 4 bits.
    const Case cases[] = {
        {false, 3, 5, 2, 1, 0, 1, 0, 0, 0, 0, 0},   {false, 2, 1, 0, 0, 0, 1, 0, 1, 0, 33, 5},
        {false, 0, 1, 0, 0, 0, 1, 1, 2, 0, 0, 9},   {true, 3, 20, 12, 1, 0, 0, 0, 0, 0, 0, 0},
        {true, 2, 20, 10, 0, 0, 0, 1, 0, 0, 11, 3}, {true, 0, 20, 10, 0, 1, 0, 0, 0, 1, 0, 3},
        {true, 2, 20, 10, 0, 0, 1, 0, 1, 0, 0, 7},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.svc << " " << int(k.nalUnitType) << " " << int(k.sliceType));
        HeaderFixture f(k.svc ? 83 : 66);
        // The parser reads the inter-layer deblocking fields only if the parameter set announces
        // them, and writer and parser share this same set through the fixture.
        f.spsList[0].inter_layer_deblocking_filter_control_present_flag = 1;
        f.ppsList[0].entropy_coding_mode_flag = k.entropy;
        ZelH264EncoderSqLyr& l = f.layer;
        l.nalRefIdc = k.nalRefIdc;
        l.nalUnitType = k.nalUnitType;
        l.idrFlag = k.idr;
        l.dependencyId = k.svc;
        l.qualityId = k.qualityId;
        l.temporalId = 1;
        l.noInterLayerPredFlag = k.noInterLayer;
        l.idrPicId = 77;
        l.refLayerDqId = 0;
        l.interLayerDeblockingIdc = 2;
        l.interLayerAlphaOffset = -2;
        l.interLayerBetaOffset = 3;
        // An IDR picture sends the long-term flag, any other reference picture the adaptive
        // marking with its operations, so exactly one of the two flags is set. The list below is
        // one operation 1 with difference 2, closed by operation 0.
        l.refSyntax.long_term_reference_flag = k.idr;
        l.refSyntax.adaptive_ref_pic_marking_mode_flag = !k.idr;
        l.refSyntax.memory_management_control_operation[0] = 1;
        l.refSyntax.difference_of_pic_nums_minus1[0] = 2;
        l.refSyntax.memory_management_control_operation[1] = 0;
        ZelH264EncoderSlice& s = f.slice;
        s.header.first_mb_in_slice = k.firstMb;
        s.header.frame_num = k.frameNum;
        s.header.slice_type = k.sliceType;
        s.header.qp = 31;
        s.header.num_ref_idx_active_override_flag = 1;
        s.header.num_ref_idx_l0_active_minus1 = 1;
        s.header.cabac_init_idc = 2;
        s.header.disable_deblocking_filter_idc = k.idc;
        s.header.slice_alpha_c0_offset_div2 = 2;
        s.header.slice_beta_offset_div2 = -3;
        s.header.slice_skip_flag = k.skip;
        s.header.num_mbs_in_slice_minus1 = 40;
        s.header.adaptive_base_mode_flag = 1;
        s.header.default_motion_prediction_flag = 1;
        // With the adaptive flag at 0 the header carries the default flag instead, which is how
        // the 1 set next can come back from the parser.
        s.header.adaptive_residual_prediction_flag = 0;
        s.header.default_residual_prediction_flag = 1;
        s.header.scan_idx_end = 15;
        k.svc ? ZelPutSliceHeaderSvc(&l, &s, ZEL_FALSE) : ZelPutSliceHeaderAvc(&l, &s, ZEL_FALSE);
        // Closes the last byte so that the unit ends right after the header, with no macroblock
        // data. This form is used for the Cabac rows too, since only the header is parsed.
        ZelPutSliceDataTrailingBits(&s.bs, ZEL_FALSE);

        ZelH264LayerFields fields;
        ZelH264SliceFields parsed;
        ASSERT_TRUE(f.Parse(k.svc, &fields, &parsed));
        EXPECT_EQ(s.header.first_mb_in_slice, parsed.first_mb_in_slice);
        EXPECT_EQ(s.header.frame_num, parsed.frame_num);
        EXPECT_EQ(s.header.slice_type, parsed.slice_type);
        // The slice was given a QP, not a delta, so this compares the parser with the value the
        // writer worked out: 31 - 26 = 5.
        EXPECT_EQ(s.header.slice_qp_delta, parsed.slice_qp_delta);
        EXPECT_EQ(k.idc, parsed.disable_deblocking_filter_idc);
        // An idc of 1 turns the filter off and the offsets are not sent, so there is nothing to
        // compare.
        if (k.idc != 1)
        {
            EXPECT_EQ(2, parsed.slice_alpha_c0_offset_div2);
            EXPECT_EQ(-3, parsed.slice_beta_offset_div2);
        }
        // Slice types 2 and 12 are intra and have no reference list, and a slice with a quality id
        // above 0 does not send the reference count.
        if (k.sliceType != 2 && k.sliceType != 12 && k.qualityId == 0)
            EXPECT_EQ(1, parsed.num_ref_idx_l0_active_minus1);
        if (k.entropy && k.sliceType != 2 && k.sliceType != 12)
            EXPECT_EQ(2, parsed.cabac_init_idc);
        if (k.idr)
        {
            EXPECT_EQ(77, fields.idr_pic_id);
            EXPECT_EQ(1, fields.marking.long_term_reference_flag);
        }
        else if (k.nalRefIdc != 0 && k.qualityId == 0)
        {
            // Marking is sent for reference pictures only, and in a scalable header only at
            // quality id 0. In the other rows these fields stay as Parse cleared them and are not
            // compared.
            EXPECT_EQ(1, fields.marking.adaptive_ref_pic_marking_mode_flag);
            EXPECT_EQ(1, fields.marking.memory_management_control_operation[0]);
            EXPECT_EQ(2, fields.marking.difference_of_pic_nums_minus1[0]);
        }
        if (k.svc)
        {
            EXPECT_EQ(k.qualityId, fields.nal.quality_id);
            EXPECT_EQ(1, fields.nal.temporal_id);
            EXPECT_EQ(k.skip, parsed.slice_skip_flag);
            // The reference layer and its deblocking fields need both inter-layer prediction and
            // quality id 0, so the skipped quality slice does not reach these lines.
            if (!k.noInterLayer && k.qualityId == 0)
            {
                EXPECT_EQ(0, fields.ref_layer_dq_id);
                EXPECT_EQ(2, fields.disable_inter_layer_deblocking_filter_idc);
                EXPECT_EQ(-2, fields.inter_layer_slice_alpha_c0_offset_div2);
                EXPECT_EQ(3, fields.inter_layer_slice_beta_offset_div2);
            }
            if (!k.noInterLayer && !k.skip)
            {
                EXPECT_EQ(1, parsed.adaptive_base_mode_flag);
                EXPECT_EQ(1, parsed.default_motion_prediction_flag);
                EXPECT_EQ(1, parsed.default_residual_prediction_flag);
            }
            // A skipped slice sends its macroblock count in place of coefficient data and has no
            // scan range; all others send the range, here up to 15, the last coefficient of a 4x4
            // block.
            if (k.skip)
                EXPECT_EQ(40, parsed.num_mbs_in_slice_minus1);
            else
                EXPECT_EQ(15, parsed.scan_idx_end);
        }
    }
}

TEST(H264EncoderHeaders, UnitsThatDoNotFitLeaveTheBufferAlone)
{
    HeaderFixture f;
    f.layer.nalRefIdc = 2;
    ZelDataBuffer buffer;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&buffer, 8, ZelAllocatorGetDefault()));
    // The capacity must be exactly 8, because the sizes below are chosen to miss it by one byte
    // and then to fill it.
    ASSERT_EQ(8u, ZelDataBufferGetCapacity(&buffer));
    memset(buffer.data, 0xEE, 8);
    ZelDataBufferSetSize(&buffer, 3);
    // With 3 bytes used there is room for 5. The prefix unit of a reference picture takes 5 bytes
    // and its start code 4 more, so it is refused, and neither the size nor the next free byte may
    // have changed.
    EXPECT_EQ(12, ZelH264EncoderAppendPrefixNal(&f.layer, ZEL_TRUE, &buffer)); /* 9 bytes */
    EXPECT_EQ(3u, buffer.size);
    EXPECT_EQ(0xEE, buffer.data[3]);
    EXPECT_EQ(0, ZelH264EncoderAppendPrefixNal(&f.layer, ZEL_FALSE, &buffer)); /* 5 bytes, the last ones */
    EXPECT_EQ(8u, buffer.size);
    // 0x4E is 0, nal_ref_idc 2 and type 14, the first byte of the prefix unit placed straight
    // after the 3 bytes already there.
    EXPECT_EQ(0x4E, buffer.data[3]);
    EXPECT_EQ(12, ZelH264EncoderAppendPps(&f.ppsList[0], ZEL_FALSE, &buffer));
    EXPECT_EQ(8u, buffer.size);
    ZelDataBufferDestruct(&buffer);
}

/* ---- parameter sets of the layers, read back by the decoder's parsers ---- */

/* The RBSP of the unit in a written buffer, without its header byte; readable bytes follow it, as in a
   stream, but the reader stops at its end. */
struct Rbsp_
{
    std::vector<uint8_t> bytes;
    // The reader points into bytes, so a copy of this object would go on reading the storage of
    // the original.
    ZelBitstream r;
    Rbsp_(const ZelDataBuffer& unit, uint8_t* type);
};

Rbsp_::Rbsp_(const ZelDataBuffer& unit, uint8_t* type)
{
    std::vector<uint8_t> in(unit.data, unit.data + unit.size), out(unit.size + 16);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    uint8_t refIdc = 0;
    ZelBool more = ZEL_FALSE;
    EXPECT_EQ(0u, ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, type, &more, ZEL_TRUE));
    // After the read, rbsp.size is the length of the payload found, not the size of the buffer it
    // was given.
    bytes.assign(out.begin(), out.begin() + rbsp.size);
    bytes.resize(rbsp.size + 16, 0x01);
    ZelBitstreamConstruct(&r, bytes.data(), uint32_t(bytes.size()));
    // Constructing the reader sets its size to the padded length, so the true end has to be put
    // back afterwards.
    r.size = rbsp.size;
}

class H264EncoderParameterSets : public H264EncoderTest
{
};

TEST_F(H264EncoderParameterSets, EveryLayerParsesBackEqual)
{
    H264EncoderTestConfig cfg(
        [](ZelH264EncoderConfigContentBody* c)
        {
            c->width = 1280;
            c->height = 720;
            c->activeCodecVersion = 3;
            c->annexB = 1;
            c->sarWidth = 16;
            c->sarHeight = 11;
            c->decodingLoopMode = ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0;
            TestQualityLayer(c, 2)->transformSelection = ZEL_TRANSFORM_8X8_ONLY;
        },
        8);
    H264TestEncoder e;
    ASSERT_TRUE(e.Construct(&cfg.handle));
    ASSERT_EQ(3u, e->numSqLyrs);
    // Sequence and subset sequence parameter sets have separate id spaces, so each kind gets its
    // own list. The base is expected at entry 0 of the first and layer n at entry n of the second.
    std::unique_ptr<ZelH264Sps[]> spsList(new ZelH264Sps[32]);
    std::unique_ptr<ZelH264Sps[]> subsetList(new ZelH264Sps[32]);
    std::unique_ptr<ZelH264Pps[]> ppsList(new ZelH264Pps[256]);
    // The comparisons below are done with memcmp over whole structures, so fields the parser does
    // not touch have to start at 0.
    memset(spsList.get(), 0, 32 * sizeof(ZelH264Sps));
    memset(subsetList.get(), 0, 32 * sizeof(ZelH264Sps));
    memset(ppsList.get(), 0, 256 * sizeof(ZelH264Pps));
    uint32_t ppsId = 0;
    for (uint32_t n = 0; n < 3; ++n)
    {
        SCOPED_TRACE(n);
        uint8_t type = 0;
        Rbsp_ sps(e->spsBuf[n], &type);
        EXPECT_EQ(n == 0 ? 7 : 15, type);
        ZelH264Sps* slot = NULL;
        EXPECT_GT(
            ZelGetSpsRbspToTheList(&sps.r, type == 7 ? spsList.get() : subsetList.get(), &slot, type == 15),
            0);
        ASSERT_EQ(n == 0 ? &spsList[0] : &subsetList[n], slot);
        ZelH264Sps expected = e->sps[n];
        expected.vui_parameters_present_flag = 0; /* kept by the writer alone */
        expected.constraint_set5_flag = 0;
        // A type 7 unit has no room for the scalable extension, so these fields cannot come back
        // from it and are cleared in the expected copy.
        if (type == 7)
        {
            expected.inter_layer_deblocking_filter_control_present_flag = 0;
            expected.chroma_phase_x_plus1_flag = expected.chroma_phase_y_plus1 = 0;
            expected.seq_ref_layer_chroma_phase_x_plus1_flag = expected.seq_ref_layer_chroma_phase_y_plus1 =
                0;
        }
        EXPECT_EQ(0, memcmp(&expected, slot, sizeof(expected)));
        EXPECT_EQ(16, slot->vui.sar_width);
        EXPECT_EQ(n > 0 ? 1 : 0,
                  slot->extended_spatial_scalability_idc); /* both upper layers have odd heights */

        ASSERT_EQ(2u, e->numPpsOfLyr[n]);
        // Picture parameter set ids run on across the layers, two for each: layer n owns 2n and 2n
        // + 1, and the parser has to file them at exactly those entries.
        for (uint32_t k = 0; k < 2; ++k, ++ppsId)
        {
            Rbsp_ pps(e->ppsBuf[n][k], &type);
            EXPECT_EQ(8, type);
            ZelH264Pps* pslot = NULL;
            EXPECT_GT(ZelGetPpsRbsp(&pps.r, ppsList.get(), &pslot), 0u);
            ASSERT_EQ(&ppsList[ppsId], pslot);
            EXPECT_EQ(n, pslot->seq_parameter_set_id);
            // The second set of a layer turns constrained intra prediction on, except in the top
            // layer, which no other layer predicts from. That is ids 1 and 3.
            EXPECT_EQ(k == 1 && n < 2 ? 1 : 0, pslot->constrained_intra_pred_flag) << ppsId;
            EXPECT_EQ(n > 0 ? 1 : 0, pslot->transform_8x8_mode_flag); /* layer 1 from the operating mode */
            EXPECT_EQ(14, pslot->pic_init_qp_minus26);
            EXPECT_EQ(0, memcmp(&e->pps[ppsId], pslot, sizeof(ZelH264Pps))) << ppsId;
        }
    }
    // The id in use for the top layer is its second one, 2 * 2 + 1 = 5.
    EXPECT_EQ(5u, e->ppsIdOfLyr[2]);
}

} // namespace QUILO_UNITY_ID
} // namespace
