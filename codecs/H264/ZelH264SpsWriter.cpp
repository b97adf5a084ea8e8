#include "codecs/H264/ZelH264SpsWriter.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264Vui.h"

#include <string.h>

namespace
{
inline bool IsScalable_(uint8_t profile)
{
    return profile == 83 || profile == 86;
}

inline bool HasChromaFormat_(uint8_t profile)
{
    return profile == 100 || profile == 110 || profile == 122 || IsScalable_(profile);
}

uint8_t LevelFor_(uint32_t mbs, bool level22, ZelTime frameInterval)
{
    if (mbs > 396)
        return mbs <= 1200 ? 30 : (mbs <= 3680 ? 40 : 50);
    if (level22)
        return 22;
    if (mbs <= 99)
        return 12;
    // Faster than 15 frames per second.
    return frameInterval < 66666666 ? 13 : 12;
}
} // namespace

void ZelH264SpsSetDefaults(ZelH264Sps* sps, uint8_t profileIdc, uint8_t spsId, ZelBool level22, uint32_t width,
                           uint32_t height, uint32_t widthInMbs, uint32_t heightInMbs, uint8_t maxNumRefFrames,
                           ZelTime frameInterval, ZelBool constrained)
{
    memset(sps, 0, sizeof(*sps));
    sps->profile_idc = profileIdc;
    sps->seq_parameter_set_id = spsId;
    sps->constraint_set5_flag = constrained ? 1 : 0;
    sps->level_idc = LevelFor_(widthInMbs * heightInMbs, level22 != 0, frameInterval);
    sps->log2_max_frame_num_minus4 = 4;
    sps->pic_order_cnt_type = 2;
    sps->max_num_ref_frames = maxNumRefFrames;
    sps->gaps_in_frame_num_value_allowed_flag = 1;
    sps->pic_width_in_mbs_minus1 = uint16_t(widthInMbs - 1);
    sps->pic_height_in_map_units_minus1 = uint16_t(heightInMbs - 1);
    if (width != 16 * widthInMbs || height != 16 * heightInMbs)
    {
        sps->frame_cropping_flag = 1;
        sps->frame_crop_right_offset = uint16_t((16 * widthInMbs - width + 1) >> 1);
        sps->frame_crop_bottom_offset = uint16_t((16 * heightInMbs - height + 1) >> 1);
    }
    sps->direct_8x8_inference_flag = 1;
    sps->inter_layer_deblocking_filter_control_present_flag = 1;
    sps->chroma_phase_x_plus1_flag = 1;
    sps->chroma_phase_y_plus1 = 1;
    sps->seq_ref_layer_chroma_phase_x_plus1_flag = 1;
    sps->seq_ref_layer_chroma_phase_y_plus1 = 1;
}

uint32_t ZelH264WriteSpsNalUnit(ZelBitstream* bs, const ZelH264Sps* sps, ZelBool startCode)
{
    uint32_t bits = 0;
    if (startCode)
        bits += ZelBitWriterPutBits(bs, 1, 32);
    bits += ZelBitWriterPutNalHeader(bs, 3, IsScalable_(sps->profile_idc) ? 15 : 7);
    return bits + ZelH264WriteSpsRbsp(bs, sps);
}

uint32_t ZelH264WriteSpsRbsp(ZelBitstream* bs, const ZelH264Sps* sps)
{
    const uint8_t profile = sps->profile_idc;
    uint32_t bits = ZelBitWriterPutBits(bs, profile, 8);
    bits += ZelBitWriterPutBits(bs, profile == 66 ? 7 : 4, 3);
    bits += ZelBitWriterPutBits(bs, 0, 1);
    if (sps->constraint_set5_flag)
        bits += ZelBitWriterPutBits(bs, profile == 100 ? 3 : 1, 2);
    else
        bits += ZelBitWriterPutBits(bs, 0, 2);
    bits += ZelBitWriterPutBits(bs, 0, 2);
    bits += ZelBitWriterPutBits(bs, sps->level_idc, 8);
    bits += ZelBitWriterPutUe8(bs, sps->seq_parameter_set_id);
    if (HasChromaFormat_(profile))
    {
        bits += ZelBitWriterPutUe8(bs, 1);
        bits += ZelBitWriterPutUe8(bs, 0);
        bits += ZelBitWriterPutUe8(bs, 0);
        bits += ZelBitWriterPutBits(bs, 0, 1);
        bits += ZelBitWriterPutBits(bs, sps->seq_scaling_matrix_present_flag, 1);
        if (sps->seq_scaling_matrix_present_flag)
            for (uint32_t i = 0; i < 8; ++i)
                bits += ZelBitWriterPutBits(bs, sps->seq_scaling_list_present_flag[i], 1);
    }
    bits += ZelBitWriterPutUe8(bs, sps->log2_max_frame_num_minus4);
    bits += ZelBitWriterPutUe8(bs, sps->pic_order_cnt_type);
    bits += ZelBitWriterPutUe8(bs, sps->max_num_ref_frames);
    bits += ZelBitWriterPutBits(bs, sps->gaps_in_frame_num_value_allowed_flag, 1);
    bits += ZelBitWriterPutUe16(bs, sps->pic_width_in_mbs_minus1);
    bits += ZelBitWriterPutUe16(bs, sps->pic_height_in_map_units_minus1);
    bits += ZelBitWriterPutBits(bs, 1, 1);
    bits += ZelBitWriterPutBits(bs, sps->direct_8x8_inference_flag, 1);
    bits += ZelBitWriterPutBits(bs, sps->frame_cropping_flag, 1);
    if (sps->frame_cropping_flag)
    {
        bits += ZelBitWriterPutUe16(bs, sps->frame_crop_left_offset);
        bits += ZelBitWriterPutUe16(bs, sps->frame_crop_right_offset);
        bits += ZelBitWriterPutUe16(bs, sps->frame_crop_top_offset);
        bits += ZelBitWriterPutUe16(bs, sps->frame_crop_bottom_offset);
    }
    bits += ZelBitWriterPutBits(bs, sps->vui_parameters_present_flag, 1);
    if (sps->vui_parameters_present_flag)
        bits += ZelH264VuiWrite(&sps->vui, bs);
    if (IsScalable_(profile))
    {
        bits += ZelBitWriterPutBits(bs, sps->inter_layer_deblocking_filter_control_present_flag, 1);
        bits += ZelBitWriterPutBits(bs, sps->extended_spatial_scalability_idc, 2);
        bits += ZelBitWriterPutBits(bs, sps->chroma_phase_x_plus1_flag, 1);
        bits += ZelBitWriterPutBits(bs, sps->chroma_phase_y_plus1, 2);
        if (sps->extended_spatial_scalability_idc == 1)
        {
            bits += ZelBitWriterPutBits(bs, sps->seq_ref_layer_chroma_phase_x_plus1_flag, 1);
            bits += ZelBitWriterPutBits(bs, sps->seq_ref_layer_chroma_phase_y_plus1, 2);
            bits += ZelBitWriterPutSe16(bs, sps->seq_scaled_ref_layer_left_offset);
            bits += ZelBitWriterPutSe16(bs, sps->seq_scaled_ref_layer_top_offset);
            bits += ZelBitWriterPutSe16(bs, sps->seq_scaled_ref_layer_right_offset);
            bits += ZelBitWriterPutSe16(bs, sps->seq_scaled_ref_layer_bottom_offset);
        }
        bits += ZelBitWriterPutBits(bs, sps->seq_tcoeff_level_prediction_flag, 1);
        bits += ZelBitWriterPutBits(bs, sps->slice_header_restriction_flag, 1);
        bits += ZelBitWriterPutBits(bs, sps->svc_vui_parameters_present_flag, 1);
        bits += ZelBitWriterPutBits(bs, 0, 1);
    }
    return bits + ZelBitWriterPutTrailingBits(bs);
}
