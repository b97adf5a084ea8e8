/* Streams written by libx264 through ffmpeg, read by our syntax readers and compared, field by field,
   with what ffmpeg's trace_headers prints of them; and SEI that ffmpeg's h264_metadata inserts. */
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264Sei.h"
#include "codecs/H264/ZelH264SpsWriter.h"
#include "codecs/H264/tests/H264StreamMaker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

// One line of the trace. The position counts bits from the start of the NAL unit, and the length
// is the number of binary digits printed for the field. A line such as "24 seq_parameter_set_id
// 010 = 1" gives position 24, length 3 and value 1.
struct TraceField_
{
    uint32_t pos, length;
    std::string name;
    int64_t value;
};

// The traced fields of one NAL unit in bitstream order. Type, TraceEnd_ and the running indices in
// Compare_ all depend on that order, so the fields must not be sorted or filtered.
struct TraceUnit_
{
    std::vector<TraceField_> fields;
    // A unit opens with forbidden_zero_bit, nal_ref_idc and nal_unit_type, so the type is the
    // third field. A unit cut off before it answers 99, which a 5-bit nal_unit_type cannot hold,
    // so the comparison with a real type fails instead of reading past the vector.
    uint32_t Type() const { return fields.size() > 2 ? uint32_t(fields[2].value) : 99; }
};

using h264test::ReadFile;
using h264test::RunCommand;
using h264test::TempDir;

/* The units trace_headers prints for the packets of a stream, and for its extradata when asked. */
std::vector<TraceUnit_> Trace_(const std::string& stream, const std::string& dir, bool extradata = false)
{
    const std::string trace = dir + "/trace.txt";
    std::vector<TraceUnit_> units;
    // The filter logs its trace, and ffmpeg logs to stderr, hence the redirection. The packets are
    // copied rather than decoded and end in the null muxer. When the command fails the result is
    // an empty list, which callers have to reject, or they would compare nothing.
    if (!RunCommand("ffmpeg -nostdin -nostats -hide_banner -i '" + stream +
                    "' -c copy -bsf:v trace_headers -f null - 2>'" + trace + "'"))
        return units;
    std::ifstream in(trace);
    std::string line;
    // Parameter sets in the extradata are traced before the first "Packet:" line. Unless the
    // caller asks for them they are skipped here, because the same sets appear again in the
    // packets and would shift the unit numbering that CheckStream_ relies on.
    bool packets = extradata;
    while (std::getline(in, line))
    {
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        // The search for the closing bracket starts at the tag, so that a bracket earlier in the
        // log line cannot be taken for it. The 2 steps over the bracket and the space.
        std::string text = line.substr(line.find("] ", tag) + 2);
        if (text.rfind("Packet:", 0) == 0)
            packets = true;
        // Field lines start with their bit position, so a leading digit tells them from headings
        // such as the name of a parameter set. The cast matters because isdigit is undefined for
        // negative char values.
        if (!packets || text.empty() || !isdigit((unsigned char)text[0]))
            continue;
        std::istringstream fields(text);
        TraceField_ f;
        std::string bits, equals;
        // Splitting on white space works because names with subscripts, such as
        // cpb_size_value_minus1[0], contain no spaces. The fourth item is the equals sign, which
        // is read only to be passed over.
        fields >> f.pos >> f.name >> bits >> equals >> f.value;
        f.length = uint32_t(bits.size());
        // The first bit of a NAL unit header marks the start of a new unit. Field lines that come
        // before any such bit have no unit to belong to and are dropped by the test below.
        if (f.name == "forbidden_zero_bit")
            units.emplace_back();
        if (!units.empty())
            units.back().fields.push_back(f);
    }
    return units;
}

/* Every traced field that our record also holds must be equal; repeated names take a running index. */
void Compare_(const TraceUnit_& unit, const std::map<std::string, int64_t>& ours, const char* what,
              uint32_t* compared)
{
    std::map<std::string, int> seen;
    // Both indices start at -1 because they are raised when the first operation of a loop is met,
    // which gives that operation the index 0 that its array entry has in our records.
    int modification = -1, operation = -1;
    for (const TraceField_& f : unit.fields)
    {
        std::string key = f.name;
        if (key == "modification_of_pic_nums_idc")
            ++modification;
        if (key == "memory_management_control_operation")
            ++operation;
        // The operand takes the index of the operation just before it, since only the operation
        // raises the counter. With operations 0, 0 and 3, the two differences become
        // abs_diff_pic_num_minus1#0 and #1, and the closing 3 is modification_of_pic_nums_idc#2.
        if (key == "modification_of_pic_nums_idc" || key == "abs_diff_pic_num_minus1")
            key += "#" + std::to_string(modification);
        // The marking commands follow the same scheme with a counter of their own, because one
        // slice header can carry both loops. An operand that a command does not have leaves a gap
        // in its own numbering, as in the arrays of the record.
        if (key == "memory_management_control_operation" || key == "difference_of_pic_nums_minus1" ||
            key == "long_term_frame_idx" || key == "max_long_term_frame_idx_plus1")
            key += "#" + std::to_string(operation);
        // Names without a counterpart in the map are passed over silently, so a misspelt key would
        // weaken the test without failing it. The count of comparisons lets the callers notice
        // when too few names matched.
        const auto it = ours.find(key);
        if (it == ours.end())
            continue;
        // A non-fatal check, so one run reports all the differing fields of a unit.
        EXPECT_EQ(f.value, it->second) << what << ": " << key;
        ++*compared;
    }
}

/* Where the syntax of a unit ends, in RBSP bits (the trace counts the header byte). */
uint32_t TraceEnd_(const TraceUnit_& unit, const char* lastOfInterest = NULL)
{
    uint32_t end = 0;
    for (const TraceField_& f : unit.fields)
    {
        // The CABAC alignment bits already belong to the slice data. The slice header reader stops
        // before them, so the end must be taken from the field in front.
        if (f.name == "cabac_alignment_one_bit")
            break;
        end = f.pos + f.length;
        if (lastOfInterest && f.name == lastOfInterest)
            break;
    }
    // The unit must have at least its header fields, or the subtraction wraps around. A last field
    // at position 30 with length 2 ends at bit 32 of the unit, which is bit 24 of the RBSP.
    return end - 8;
}

// Adds one HRD under the names the trace prints. Those names do not say whether the NAL or the VCL
// HRD is meant, so a second call on the same map overwrites the values of the first.
void AddHrd_(std::map<std::string, int64_t>& m, const ZelH264Hrd& h)
{
    m["cpb_cnt_minus1"] = h.cpb_cnt_minus1;
    m["bit_rate_scale"] = h.bit_rate_scale;
    m["cpb_size_scale"] = h.cpb_size_scale;
    // The count is stored minus one, so the loop includes its upper bound: a cpb_cnt_minus1 of 1
    // adds the entries [0] and [1].
    for (uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i)
    {
        const std::string index = "[" + std::to_string(i) + "]";
        m["bit_rate_value_minus1" + index] = h.bit_rate_value_minus1[i];
        m["cpb_size_value_minus1" + index] = h.cpb_size_value_minus1[i];
        m["cbr_flag" + index] = h.cbr_flag[i];
    }
    m["initial_cpb_removal_delay_length_minus1"] = h.initial_cpb_removal_delay_length_minus1;
    m["cpb_removal_delay_length_minus1"] = h.cpb_removal_delay_length_minus1;
    m["dpb_output_delay_length_minus1"] = h.dpb_output_delay_length_minus1;
    m["time_offset_length"] = h.time_offset_length;
}

// Maps a parsed or a hand-filled SPS to the names ffmpeg prints. The key has to follow ffmpeg's
// spelling even where the record's member differs, as with gaps_in_frame_num_allowed_flag, because
// Compare_ ignores a key that the trace does not use.
std::map<std::string, int64_t> SpsFields_(const ZelH264Sps& s)
{
    std::map<std::string, int64_t> m = {
        {"profile_idc", s.profile_idc},
        {"level_idc", s.level_idc},
        {"seq_parameter_set_id", s.seq_parameter_set_id},
        {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
        {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
        {"pic_order_cnt_type", s.pic_order_cnt_type},
        {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
        {"max_num_ref_frames", s.max_num_ref_frames},
        {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
        {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
        {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
        {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
        {"frame_cropping_flag", s.frame_cropping_flag},
        {"frame_crop_left_offset", s.frame_crop_left_offset},
        {"frame_crop_right_offset", s.frame_crop_right_offset},
        {"frame_crop_top_offset", s.frame_crop_top_offset},
        {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
    };
    // VUI members are added whether or not their present flags are set. This does no harm, since
    // Compare_ starts from the traced fields, and a field that was not coded does not occur in the
    // trace.
    const ZelH264Vui& v = s.vui;
    const std::map<std::string, int64_t> vui = {
        {"aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag},
        {"aspect_ratio_idc", v.aspect_ratio_idc},
        {"sar_width", v.sar_width},
        {"sar_height", v.sar_height},
        {"overscan_info_present_flag", v.overscan_info_present_flag},
        {"overscan_appropriate_flag", v.overscan_appropriate_flag},
        {"video_signal_type_present_flag", v.video_signal_type_present_flag},
        {"video_format", v.video_format},
        {"video_full_range_flag", v.video_full_range_flag},
        {"colour_description_present_flag", v.colour_description_present_flag},
        {"colour_primaries", v.colour_primaries},
        {"transfer_characteristics", v.transfer_characteristics},
        {"matrix_coefficients", v.matrix_coefficients},
        {"chroma_loc_info_present_flag", v.chroma_loc_info_present_flag},
        {"timing_info_present_flag", v.timing_info_present_flag},
        {"num_units_in_tick", v.num_units_in_tick},
        {"time_scale", v.time_scale},
        {"fixed_frame_rate_flag", v.fixed_frame_rate_flag},
        {"nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag},
        {"vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag},
        {"low_delay_hrd_flag", v.low_delay_hrd_flag},
        {"pic_struct_present_flag", v.pic_struct_present_flag},
        {"bitstream_restriction_flag", v.bitstream_restriction_flag},
        {"motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag},
        {"max_bytes_per_pic_denom", v.max_bytes_per_pic_denom},
        {"max_bits_per_mb_denom", v.max_bits_per_mb_denom},
        {"log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal},
        {"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical},
        {"max_num_reorder_frames", v.max_num_reorder_frames},
        {"max_dec_frame_buffering", v.max_dec_frame_buffering},
    };
    m.insert(vui.begin(), vui.end());
    // The two HRDs share their field names, so the map can hold one of them: the NAL HRD when it
    // is present, otherwise the VCL one.
    if (v.nal_hrd_parameters_present_flag)
        AddHrd_(m, v.nal_hrd);
    else if (v.vcl_hrd_parameters_present_flag)
        AddHrd_(m, v.vcl_hrd);
    return m;
}

std::map<std::string, int64_t> PpsFields_(const ZelH264Pps& p)
{
    std::map<std::string, int64_t> m = {
        {"pic_parameter_set_id", p.pic_parameter_set_id},
        {"seq_parameter_set_id", p.seq_parameter_set_id},
        {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
        {"bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag},
        {"num_slice_groups_minus1", p.num_slice_groups_minus1},
        {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
        {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
        {"weighted_pred_flag", p.weighted_pred_flag},
        {"weighted_bipred_idc", p.weighted_bipred_idc},
        {"pic_init_qp_minus26", p.pic_init_qp_minus26},
        {"chroma_qp_index_offset", p.chroma_qp_index_offset},
        {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
        {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
        {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
        {"transform_8x8_mode_flag", p.transform_8x8_mode_flag},
        {"pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag},
        {"second_chroma_qp_index_offset", p.second_chroma_qp_index_offset},
    };
    // The subscripted key matches the trace's own spelling. The eight flags are six 4x4 lists
    // followed by two 8x8 lists, and the trace prints just those that the PPS codes, so unused
    // entries are not compared.
    for (uint32_t i = 0; i < 8; ++i)
        m["pic_scaling_list_present_flag[" + std::to_string(i) + "]"] = p.pic_scaling_list_present_flag[i];
    return m;
}

// The slice header reader spreads its results over the slice record and the layer record, and this
// joins them again. It may be called only after a successful read, because the parameter set id is
// taken through activePps. The slice type is left out, since the reader's value is reduced modulo
// 5.
std::map<std::string, int64_t> SliceFields_(const ZelH264SliceFields& s, const ZelH264LayerFields& l)
{
    const ZelH264RefPicMarking& k = l.marking;
    std::map<std::string, int64_t> m = {
        {"first_mb_in_slice", s.first_mb_in_slice},
        {"pic_parameter_set_id", l.activePps->pic_parameter_set_id},
        {"frame_num", s.frame_num},
        {"idr_pic_id", l.idr_pic_id},
        {"pic_order_cnt_lsb", l.pic_order_cnt_lsb},
        {"num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag},
        {"num_ref_idx_l0_active_minus1", s.num_ref_idx_l0_active_minus1},
        {"ref_pic_list_modification_flag_l0", k.ref_pic_list_modification_flag_l0},
        {"luma_log2_weight_denom", l.weights.luma_log2_weight_denom},
        {"chroma_log2_weight_denom", l.weights.chroma_log2_weight_denom},
        {"no_output_of_prior_pics_flag", k.no_output_of_prior_pics_flag},
        {"long_term_reference_flag", k.long_term_reference_flag},
        {"adaptive_ref_pic_marking_mode_flag", k.adaptive_ref_pic_marking_mode_flag},
        {"cabac_init_idc", s.cabac_init_idc},
        {"slice_qp_delta", s.slice_qp_delta},
        {"disable_deblocking_filter_idc", s.disable_deblocking_filter_idc},
        {"slice_alpha_c0_offset_div2", s.slice_alpha_c0_offset_div2},
        {"slice_beta_offset_div2", s.slice_beta_offset_div2},
    };
    for (uint32_t i = 0; i < 16; ++i)
    {
        // Two kinds of suffix are needed: "#i" is the running index that Compare_ gives to names
        // repeated without a subscript, and "[i]" is the subscript the trace prints itself for the
        // prediction weights.
        const std::string n = "#" + std::to_string(i), x = "[" + std::to_string(i) + "]";
        m["modification_of_pic_nums_idc" + n] = k.modification_of_pic_nums_idc[i];
        m["abs_diff_pic_num_minus1" + n] = k.abs_diff_pic_num_minus1[i];
        m["memory_management_control_operation" + n] = k.memory_management_control_operation[i];
        m["difference_of_pic_nums_minus1" + n] = k.difference_of_pic_nums_minus1[i];
        m["luma_weight_l0_flag" + x] = l.weights.luma_weight_l0_flag[i];
        m["luma_weight_l0" + x] = l.weights.luma_weight_l0[i];
        m["luma_offset_l0" + x] = l.weights.luma_offset_l0[i];
        m["chroma_weight_l0_flag" + x] = l.weights.chroma_weight_l0_flag[i];
        for (uint32_t j = 0; j < 2; ++j)
        {
            const std::string y = x + "[" + std::to_string(j) + "]";
            m["chroma_weight_l0" + y] = l.weights.chroma_weight_l0[i][j];
            m["chroma_offset_l0" + y] = l.weights.chroma_offset_l0[i][j];
        }
    }
    return m;
}

/* An RBSP with the decoder's padding after it. */
struct Rbsp_
{
    std::vector<uint8_t> data;
    ZelBitstream bs;
    // The bitstream is constructed over the vector's own storage, so an object of this type must
    // stay where it was built. A copy would go on reading the data of the original.
    Rbsp_(const uint8_t* bytes, uint32_t size) : data(bytes, bytes + size)
    {
        // The reader may fetch beyond the last byte of the unit, so 500 more bytes follow it. They
        // are filled with a nonzero value instead of being left to look like trailing zeros.
        data.resize(size + 500, 0x01);
        ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
        // The bitstream was constructed over the padded length. Its size is now cut back to the
        // unit itself, so that end-of-data decisions use the real end while the padding stays
        // readable.
        bs.size = size;
    }
};

// Totals over one stream. They guard against a run that passes because nothing was read or no
// names matched. Weighted counts the P slices whose PPS has weighted_pred_flag set, and fields is
// the number of comparisons made by Compare_.
struct Counts_
{
    uint32_t sps = 0, pps = 0, slices = 0, pSlices = 0, weighted = 0, fields = 0;
};

/* Reads every unit of an Annex B stream and compares it with the trace. */
Counts_ CheckStream_(const std::vector<uint8_t>& stream, const std::vector<TraceUnit_>& trace)
{
    Counts_ counts;
    // The lists are value-initialized, so all sets start out as zeros, and they live across the
    // whole stream because slices refer to sets that arrived in earlier units.
    std::unique_ptr<ZelH264Sps[]> spsList(new ZelH264Sps[ZEL_H264_MAX_SPS]());
    std::unique_ptr<ZelH264Pps[]> ppsList(new ZelH264Pps[ZEL_H264_MAX_PPS]());
    ZelH264LayerFields layer;
    memset(&layer, 0, sizeof(layer));
    // The stream is copied because the bitstream takes a pointer to writable data. The output
    // buffer is reused by each unit and has room for the largest possible one, the whole stream,
    // with padding.
    std::vector<uint8_t> in(stream), out(stream.size() + 500);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    size_t unit = 0;
    // The position in the trace and the position in the stream advance together. SEI and other
    // units not parsed here still count, and their type is still compared.
    for (;; ++unit)
    {
        uint8_t refIdc, type;
        ZelBool more;
        if (ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &more, ZEL_TRUE) != 0)
            break;
        // Checked before the trace is indexed. After this break the unit number equals the length
        // of the trace, so the comparison after the loop does not report the same problem twice.
        if (unit >= trace.size())
        {
            ADD_FAILURE() << "more units than traced";
            break;
        }
        const TraceUnit_& t = trace[unit];
        EXPECT_EQ(t.Type(), type) << "unit " << unit;
        // Each unit is parsed from a padded copy of its own, so what an earlier, longer unit left
        // behind in the output buffer cannot stand in for data beyond the end of this one.
        Rbsp_ r(out.data(), rbsp.size);
        if (type == 7)
        {
            ZelH264Sps* slot = NULL;
            // The reader returns the number of bits it consumed. Comparing that with the traced
            // end catches a field read with the wrong length even when the values before it are
            // right.
            const int32_t bits = ZelGetSpsRbspToTheList(&r.bs, spsList.get(), &slot, ZEL_FALSE);
            EXPECT_EQ(int32_t(TraceEnd_(t)), bits) << "SPS end";
            if (slot)
                Compare_(t, SpsFields_(*slot), "SPS", &counts.fields);
            ++counts.sps;
        }
        else if (type == 8)
        {
            ZelH264Pps* slot = NULL;
            EXPECT_EQ(TraceEnd_(t), ZelGetPpsRbsp(&r.bs, ppsList.get(), &slot)) << "PPS end";
            Compare_(t, PpsFields_(*slot), "PPS", &counts.fields);
            ++counts.pps;
        }
        else if (type == 1 || type == 5)
        {
            // The header syntax depends on these two values, so they must be in place before the
            // call: idr_pic_id is coded only for type 5, and the reference marking only when
            // nal_ref_idc is not 0.
            layer.nal.nal_ref_idc = refIdc;
            layer.nal.nal_unit_type = type;
            ZelH264SliceFields slice;
            // The slice record starts from zeros for each slice, while the layer record is kept
            // from unit to unit, as it carries the active parameter sets and the picture size.
            memset(&slice, 0, sizeof(slice));
            uint32_t bits;
            const uint32_t result =
                ZelGetSliceHeaderAvc(spsList.get(), ppsList.get(), &layer, &slice, &r.bs, &bits);
            // Both 0 and 18 count as a parsed header. The second reports a change of sequence,
            // which the first slice of a stream also is, since the layer record starts out zeroed.
            EXPECT_TRUE(result == 0 || result == 18) << "slice result " << result;
            // The members are stored minus one. For 320x180 they are 19 and 11, so the layer
            // becomes 20 by 12 macroblocks, the lower ones being partly outside the visible
            // picture.
            if (result == 18)
            {
                // What the decoder does when the sequence changes.
                layer.widthInMbs = uint16_t(layer.activeSps->pic_width_in_mbs_minus1 + 1);
                layer.heightInMbs = uint16_t(layer.activeSps->pic_height_in_map_units_minus1 + 1);
            }
            if (result == 0 || result == 18)
            {
                // The reader must stand exactly on the first bit of the slice data, because
                // macroblock parsing goes on from there.
                EXPECT_EQ(TraceEnd_(t), r.bs.bitPos) << "slice header end, unit " << unit;
                Compare_(t, SliceFields_(slice, layer), "slice", &counts.fields);
                // Types 5 to 9 mean the same as 0 to 4, with the added promise that all slices of
                // the picture share the type. The record keeps the reduced value, so a traced 7 is
                // compared as 2.
                for (const TraceField_& f : t.fields)
                    if (f.name == "slice_type")
                        EXPECT_EQ(f.value % 5, slice.slice_type);
                counts.pSlices += slice.slice_type == 0;
                counts.weighted += layer.activePps->weighted_pred_flag && slice.slice_type == 0;
            }
            ++counts.slices;
        }
    }
    // If the reader stopped early, units of the trace are left over and the numbers differ.
    EXPECT_EQ(trace.size(), unit);
    return counts;
}

// Encodes three short streams that differ in entropy coding, transform size, scaling matrices,
// weights and slices per picture, and checks each with CheckStream_. The counts afterwards make
// sure that the intended syntax really occurred.
TEST(H264ReferenceStreams, X264HeadersReadAsTraced)
{
    const struct
    {
        const char* name;
        const char* options;
        uint32_t slicesPerFrame;
        bool weighted;
    } cases[] = {
        {"baseline", "-profile:v baseline -x264-params bframes=0", 1, false},
        {"main CABAC", "-profile:v main -x264-params bframes=0:cabac=1:ref=2:weightp=0", 1, false},
        {"high",
         "-profile:v high -x264-params bframes=0:8x8dct=1:cqm=jvt:weightp=2:ref=4:slices=4:nal-hrd=vbr:"
         "vbv-maxrate=500:vbv-bufsize=1000",
         4, true},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string stream = dir.path + "/stream.h264";
        // The fade changes the brightness in each of the six frames, which gives the encoder a
        // reason to choose explicit weights in the case that allows them.
        ASSERT_TRUE(RunCommand(
            std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x180:rate=25 "
                        "-vf fade=in:0:6 -frames:v 6 -pix_fmt yuv420p -c:v libx264 ") +
            c.options + " -f h264 '" + stream + "'"))
            << c.name;
        const std::vector<TraceUnit_> trace = Trace_(stream, dir.path);
        ASSERT_FALSE(trace.empty()) << c.name;
        const Counts_ counts = CheckStream_(ReadFile(stream), trace);
        EXPECT_EQ(1u, counts.sps) << c.name;
        EXPECT_EQ(1u, counts.pps) << c.name;
        // Six frames with four slices each give 24 slices in the last case, and 6 in the others.
        EXPECT_EQ(6u * c.slicesPerFrame, counts.slices) << c.name;
        EXPECT_GT(counts.pSlices, 0u) << c.name;
        EXPECT_EQ(c.weighted, counts.weighted > 0) << c.name;
        EXPECT_GT(counts.fields, 100u) << c.name;
    }
}

/* The SEI units of an Annex B stream, as RBSPs. */
std::vector<std::vector<uint8_t>> SeiUnits_(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> in(stream), out(stream.size() + 500);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    uint8_t refIdc, type;
    ZelBool more;
    // The loop ends when the reader finds no further unit. The bytes are copied out at once
    // because the next read writes to the same output buffer.
    while (ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &more, ZEL_TRUE) == 0)
        if (type == 6)
            units.emplace_back(out.begin(), out.begin() + rbsp.size);
    return units;
}

/* The first payload of a type in the SEI units, read into the record. */
bool FindPayload_(const std::vector<std::vector<uint8_t>>& units, uint32_t wanted, void* record)
{
    // The record is an untyped pointer, so the caller must pass the structure that belongs to the
    // wanted payload type. When the type does not occur the record is left as it was and the
    // result is false.
    for (const auto& unit : units)
    {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, uint32_t(unit.size()), ZelAllocatorGetDefault());
        memcpy(b.data, unit.data(), unit.size());
        ZelDataBufferSetSize(&b, uint32_t(unit.size()));
        uint32_t types[ZEL_H264_SEI_MAX_PAYLOADS], count = 0;
        bool found = false;
        // The types are listed first, and the index found there selects the payload to read, since
        // a unit may hold several messages. A unit whose list cannot be read is skipped.
        if (ZelH264SeiListPayloadTypes(&b, &count, types) == 0)
            for (uint32_t i = 0; i < count && !found; ++i)
                if (types[i] == wanted)
                {
                    EXPECT_EQ(0u, ZelH264SeiReadPayloadAt(&b, i, wanted, record));
                    found = true;
                }
        // The buffer is released before the result is looked at, so that the early return does not
        // leak it.
        ZelDataBufferDestruct(&b);
        if (found)
            return true;
    }
    return false;
}

TEST(H264ReferenceStreams, InsertedSeiReadsBack)
{
    TempDir dir;
    const std::string stream = dir.path + "/stream.h264";
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 "
                   "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -f h264 '" +
                   stream + "'"));
    // The rotation is coded in units of 360/65536 degrees, anticlockwise. A turn of 90 degrees is
    // 90 * 65536 / 360 = 16384, and -90 becomes 270, which is 49152.
    const struct
    {
        const char* filter;
        uint8_t horFlip, verFlip;
        uint16_t rotation;
        uint32_t degrees;
    } orientations[] = {{"rotate=90", 0, 0, 16384, 90},
                        {"flip=horizontal", 1, 0, 0, 0},
                        {"rotate=-90:flip=vertical", 0, 1, 49152, 270},
                        {"rotate=180:flip=horizontal+vertical", 1, 1, 32768, 180}};
    for (const auto& o : orientations)
    {
        const std::string out = dir.path + "/orientation.h264";
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -loglevel error -i '" + stream +
                               "' -c copy -bsf:v h264_metadata=display_orientation=insert:" + o.filter +
                               " -f h264 '" + out + "'"));
        ZelH264SeiDisplayOrientation d;
        // The record is filled with a pattern that none of the expected values contain, so a
        // member the reader fails to write shows up as a wrong value and not as a lucky zero.
        memset(&d, 0xEE, sizeof(d));
        ASSERT_TRUE(FindPayload_(SeiUnits_(ReadFile(out)), 47, &d)) << o.filter;
        EXPECT_EQ(0, d.display_orientation_cancel_flag) << o.filter;
        EXPECT_EQ(o.horFlip, d.hor_flip) << o.filter;
        EXPECT_EQ(o.verFlip, d.ver_flip) << o.filter;
        EXPECT_EQ(o.rotation, d.anticlockwise_rotation) << o.filter;
        EXPECT_EQ(o.degrees, ZelH264SeiDisplayOrientationGetRotation(&d)) << o.filter;
        EXPECT_EQ(1, d.display_orientation_repetition_period) << o.filter;
    }

    const std::string out = dir.path + "/userdata.h264";
    // A colon separates options in the filter string, so the one inside the text is escaped. Each
    // doubled backslash in the literal is one in the command, the single quotes keep the shell
    // from touching them, and ffmpeg removes them while parsing its options.
    ASSERT_TRUE(RunCommand(
        "ffmpeg -nostdin -y -loglevel error -i '" + stream +
        "' -c copy -bsf:v 'h264_metadata=sei_user_data=5175696c6f436f6465635665724e756d+3\\\\\\:1.2.3.4'"
        " -f h264 '" +
        out + "'"));
    // x264 writes a user-data payload of its own first; ours is the one with our uuid.
    bool seen = false;
    // The unit is taken by value because it is resized below.
    for (auto unit : SeiUnits_(ReadFile(out)))
    {
        const uint32_t size = uint32_t(unit.size());
        unit.resize(size + 8, 0x01); // the reader fetches past its position, as the decoder pads
        ZelBitstream in;
        ZelBitstreamConstruct(&in, unit.data(), size);
        // One SEI unit may carry several messages, so type, size and payload are read in turn
        // until only the trailing bits remain.
        do
        {
            uint32_t type = 0, payloadSize = 0;
            ZelH264SeiReadPayloadType(&in, &type);
            ZelH264SeiReadPayloadSize(&in, &payloadSize);
            // The end is worked out before the payload is read, so the loop can go on from there
            // whatever the payload reader consumed. For our message the size is 26 bytes: 16 of
            // uuid, 9 of text and the terminating zero, which is 208 bits.
            const uint32_t end = in.bitPos + 8 * payloadSize;
            ASSERT_LE(end, 8 * size);
            if (type == 5)
            {
                ZelH264SeiUserData ud;
                ZelH264SeiUserDataConstruct(&ud, ZelAllocatorGetDefault());
                EXPECT_EQ(8 * payloadSize, ZelH264SeiReadUserData(&ud, &in, payloadSize));
                if (memcmp(ud.uuid, "QuiloCodecVerNum", 16) == 0)
                {
                    seen = true;
                    // The filter keeps the text's terminating zero.
                    EXPECT_STREQ("3:1.2.3.4", std::string((const char*)ud.data, ud.size).c_str());
                }
                ZelH264SeiUserDataDestruct(&ud);
            }
            // All three position members are set together so that they agree. A payload starts and
            // ends on a byte boundary, hence the bit offset of 0. This also skips the payloads of
            // other types.
            in.bitPos = end;
            in.bytePos = end >> 3;
            in.bitOffset = 0;
        } while (ZelBitstreamMoreRbspData(&in));
    }
    EXPECT_TRUE(seen);
}

// Checks the writer in the opposite direction: an SPS built here is written, put in front of a
// real stream and read back by ffmpeg, whose trace must show the values that were stored.
TEST(H264ReferenceStreams, WrittenSpsTracedAsStored)
{
    // The trace needs pictures: our SPS goes, as set 1, in front of a stream of set 0.
    TempDir source;
    const std::string x264 = source.path + "/x264.h264";
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 1 "
                   "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -f h264 '" +
                   x264 + "'"));
    const std::vector<uint8_t> pictures = ReadFile(x264);
    // The heights 180 and 1080 are not multiples of 16. Rounded up they give 12 and 68 macroblock
    // rows, while 720 gives exactly 45.
    const struct
    {
        uint32_t width, height;
        uint8_t profile;
    } cases[] = {{320, 180, 66}, {1280, 720, 100}, {1920, 1080, 66}};
    for (const auto& c : cases)
    {
        ZelH264Sps sps;
        ZelH264SpsSetDefaults(&sps, c.profile, 1, ZEL_FALSE, c.width, c.height, (c.width + 15) / 16,
                              (c.height + 15) / 16, 2, 33333333, c.profile == 100);
        // The VUI is coded only under this flag, so without it none of the settings below would
        // reach the trace.
        sps.vui_parameters_present_flag = 1;
        ZelH264Vui& v = sps.vui;
        v.aspect_ratio_info_present_flag = 1;
        // The value 255 is Extended_SAR, the one value for which the width and height of the
        // sample aspect ratio are coded.
        v.aspect_ratio_idc = 255;
        v.sar_width = v.sar_height = 1;
        v.video_signal_type_present_flag = 1;
        v.video_format = 5;
        v.colour_description_present_flag = 1;
        v.colour_primaries = v.transfer_characteristics = v.matrix_coefficients = 1;
        v.timing_info_present_flag = 1;
        // A frame lasts two ticks, so 60 ticks a second stand for 30 frames a second.
        v.num_units_in_tick = 1;
        v.time_scale = 60;
        v.nal_hrd_parameters_present_flag = 1;
        // Two schedules with different values, so that an index mix-up shows. The scales add to
        // fixed shifts of 6 and 4: the first rate is 2000 << 8 = 512000 bits per second, and the
        // second buffer is 8000 << 7 = 1024000 bits.
        v.nal_hrd.cpb_cnt_minus1 = 1;
        v.nal_hrd.bit_rate_scale = 2;
        v.nal_hrd.cpb_size_scale = 3;
        v.nal_hrd.bit_rate_value_minus1[0] = 1999;
        v.nal_hrd.bit_rate_value_minus1[1] = 3999;
        v.nal_hrd.cpb_size_value_minus1[1] = 7999;
        v.nal_hrd.cbr_flag[1] = 1;
        v.nal_hrd.initial_cpb_removal_delay_length_minus1 = 23;
        v.nal_hrd.cpb_removal_delay_length_minus1 = 23;
        v.nal_hrd.dpb_output_delay_length_minus1 = 23;
        v.nal_hrd.time_offset_length = 24;
        v.bitstream_restriction_flag = 1;
        v.motion_vectors_over_pic_boundaries_flag = 1;
        v.log2_max_mv_length_horizontal = v.log2_max_mv_length_vertical = 16;
        v.max_dec_frame_buffering = 2;
        std::vector<uint8_t> out(1024, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, out.data(), uint32_t(out.size()));
        // The bit count covers the header byte and is taken before the emulation prevention bytes
        // go in. Trace positions leave those bytes out as well, so the two can be compared below.
        const uint32_t bits = ZelH264WriteSpsNalUnit(&bs, &sps, ZEL_FALSE);
        // The unit as sent: emulation prevention over it, not over a start code.
        ZelBitWriterInsertEmulationPrevention(&bs);
        TempDir dir;
        const std::string path = dir.path + "/sps.h264";
        {
            // The inner block closes the file, and so flushes it, before ffmpeg opens it.
            std::ofstream file(path, std::ios::binary);
            // The length is given explicitly because the start code begins with zero bytes, which
            // would end a C string at once.
            file.write("\0\0\0\1", 4);
            file.write((const char*)out.data(), bs.bytePos);
            file.write((const char*)pictures.data(), std::streamsize(pictures.size()));
        }
        // The extradata is included because ffmpeg may gather the leading parameter sets there.
        const std::vector<TraceUnit_> trace = Trace_(path, dir.path, true);
        const TraceUnit_* ours = NULL;
        // Our set is recognized by its id 1, as the pictures bring a set 0 of their own. If it is
        // traced more than once the last copy is used.
        for (const TraceUnit_& unit : trace)
            for (const TraceField_& f : unit.fields)
                if (unit.Type() == 7 && f.name == "seq_parameter_set_id" && f.value == 1)
                    ours = &unit;
        ASSERT_NE(nullptr, ours) << c.width;
        uint32_t compared = 0;
        Compare_(*ours, SpsFields_(sps), "written SPS", &compared);
        // A lower bound on the matched names. It fails if the VUI or the HRD dropped out of the
        // trace, even though no single value would then differ.
        EXPECT_GT(compared, 40u);
        EXPECT_EQ(bits - 8, TraceEnd_(*ours)) << c.width;
        // These two flags are not among the keys of SpsFields_, so Compare_ passes over them and
        // they are checked directly.
        for (const TraceField_& f : ours->fields)
            if (f.name == "vui_parameters_present_flag" || f.name == "frame_mbs_only_flag")
                EXPECT_EQ(1, f.value) << f.name;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
