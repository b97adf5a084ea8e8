#ifndef CODECS_H264_ZELH264DECSYNTAX_H
#define CODECS_H264_ZELH264DECSYNTAX_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264Vui.h"

#include <string.h>

/* The syntax readers of the decoder: fixed-length and Exp-Golomb codes, parameter sets and slice
   headers, over RBSPs whose emulation-prevention bytes are gone. A read past the capacity of the
   bitstream sees bytes of 0x01, the pattern of the padding the decoder writes after every RBSP, so
   every read stays inside the buffer and every Exp-Golomb prefix ends. */

#define ZEL_H264_MAX_SPS 32
#define ZEL_H264_MAX_PPS 256
#define ZEL_H264_MAX_REF_FRAMES 16
#define ZEL_H264_MAX_MMCO 16

int ZelH264DecoderGetLogCategory(void);

/* The 64 bits from bit position bitPos on, left-aligned, the padding past the capacity included: what
   the register windows of the residual and element readers load. */
uint64_t ZelH264BitWindowNearEnd(const ZelBitstream* bs, uint32_t bitPos);
static inline uint64_t ZelH264BitWindow(const ZelBitstream* bs, uint32_t bitPos)
{
    const uint32_t p = bitPos >> 3;
    if (__builtin_expect(p >= bs->capacity || bs->capacity - p < 8, 0))
        return ZelH264BitWindowNearEnd(bs, bitPos);
    uint64_t w;
    memcpy(&w, bs->data + p, 8);
    return __builtin_bswap64(w) << (bitPos & 7);
}

/* A position in a bitstream with the 57 to 64 bits from it held in a register, for readers that take
   many short codes: the record gets the exact position back, once, when the cursor ends. */
struct ZelH264BitCursor
{
    ZelBitstream* bs;
    uint64_t window;
    uint32_t avail;
    uint32_t bitPos;

    explicit ZelH264BitCursor(ZelBitstream* b) : bs(b), bitPos(b->bitPos) { Load(); }
    ~ZelH264BitCursor()
    {
        bs->bitPos = bitPos;
        bs->bytePos = bitPos >> 3;
        bs->bitOffset = int32_t(bitPos & 7);
    }
    ZelH264BitCursor(const ZelH264BitCursor&) = delete;
    ZelH264BitCursor& operator=(const ZelH264BitCursor&) = delete;

    __attribute__((always_inline)) void Load()
    {
        window = ZelH264BitWindow(bs, bitPos);
        avail = 64 - (bitPos & 7);
    }
};

uint32_t ZelBitstreamReadBits(ZelBitstream* bs, uint32_t n);
uint32_t ZelBitstreamReadBit(ZelBitstream* bs);
uint32_t ZelBitstreamShowBits(ZelBitstream* bs, uint32_t n);
/* more_rbsp_data(): false at or after the end, and before a stop bit that ends the last byte. */
ZelBool ZelBitstreamMoreRbspData(ZelBitstream* bs);
/* Exp-Golomb readers store the value truncated to the target and return the code length. */
uint32_t ZelBitstreamReadUe8(ZelBitstream* bs, uint8_t* value);
uint32_t ZelBitstreamReadUe16(ZelBitstream* bs, uint16_t* value);
uint32_t ZelBitstreamReadUe32(ZelBitstream* bs, uint32_t* value);
uint32_t ZelBitstreamReadSe8(ZelBitstream* bs, int8_t* value);
uint32_t ZelBitstreamReadSe16(ZelBitstream* bs, int16_t* value);
uint32_t ZelBitstreamReadSe32(ZelBitstream* bs, int32_t* value);
uint32_t ZelBitstreamReadTe(ZelBitstream* bs, uint32_t range, uint8_t* value);
/* The stop bit and the bits to the byte boundary, unchecked; returns 1..8. */
uint32_t ZelBitstreamReadTrailingBits(ZelBitstream* bs);
uint32_t ZelGetRbspSliceTrailingBits(ZelBitstream* bs, uint32_t entropyMode);

typedef struct ZelH264Sps
{
    uint8_t profile_idc;
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t seq_scaling_list_present_flag[8];
    int8_t scaling_list_4x4[6][16]; /* delta_scale as coded */
    int8_t scaling_list_8x8[2][64];
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[256];
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    uint8_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint8_t direct_8x8_inference_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint16_t frame_crop_left_offset;
    uint16_t frame_crop_right_offset;
    uint16_t frame_crop_top_offset;
    uint16_t frame_crop_bottom_offset;
    uint8_t frame_cropping_flag;
    uint8_t vui_parameters_present_flag; /* the writer's; the reader leaves it 0 */
    uint8_t inter_layer_deblocking_filter_control_present_flag;
    uint8_t extended_spatial_scalability_idc;
    uint8_t chroma_phase_x_plus1_flag;
    uint8_t chroma_phase_y_plus1;
    uint8_t seq_ref_layer_chroma_phase_x_plus1_flag;
    uint8_t seq_ref_layer_chroma_phase_y_plus1;
    int16_t seq_scaled_ref_layer_left_offset;
    int16_t seq_scaled_ref_layer_top_offset;
    int16_t seq_scaled_ref_layer_right_offset;
    int16_t seq_scaled_ref_layer_bottom_offset;
    uint8_t seq_tcoeff_level_prediction_flag;
    uint8_t adaptive_tcoeff_level_prediction_flag;
    uint8_t slice_header_restriction_flag;
    uint8_t svc_vui_parameters_present_flag; /* the writer's */
    ZelH264Vui vui;
    int32_t offset_for_ref_frame_sum;
    uint8_t constraint_set5_flag; /* the writer's */
    uint8_t present; /* 1 once read whole (or filled by the encoder); a cleared slot holds 0 */
} ZelH264Sps;

typedef struct ZelH264Pps
{
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t pic_init_qp_minus26;
    int8_t chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    uint8_t pic_scaling_list_present_flag[8];
    int8_t scaling_list_4x4[6][16];
    int8_t scaling_list_8x8[2][64];
    int8_t second_chroma_qp_index_offset;
    uint8_t weighted_bipred_idc;
    uint8_t weighted_pred_flag;
    uint8_t present; /* as in ZelH264Sps */
} ZelH264Pps;

/* dec_ref_base_pic_marking() with store_ref_base_pic_flag: of the prefix NAL unit and the SVC slice
   header. Entry k of the arrays belongs to the k-th operation. */
typedef struct ZelH264RefBasePicMarking
{
    uint8_t store_ref_base_pic_flag;
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[ZEL_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[ZEL_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[ZEL_H264_MAX_MMCO];
} ZelH264RefBasePicMarking;

/* ref_pic_list_modification() for list 0 and dec_ref_pic_marking(). */
typedef struct ZelH264RefPicMarking
{
    uint8_t ref_pic_list_modification_flag_l0;
    uint8_t modification_of_pic_nums_idc[ZEL_H264_MAX_MMCO];
    uint16_t abs_diff_pic_num_minus1[ZEL_H264_MAX_MMCO];
    uint8_t modification_long_term_pic_num[ZEL_H264_MAX_MMCO];
    uint8_t no_output_of_prior_pics_flag;
    uint8_t long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    uint8_t memory_management_control_operation[ZEL_H264_MAX_MMCO];
    uint16_t difference_of_pic_nums_minus1[ZEL_H264_MAX_MMCO];
    uint8_t long_term_pic_num[ZEL_H264_MAX_MMCO];
    uint8_t long_term_frame_idx[ZEL_H264_MAX_MMCO];
    uint8_t max_long_term_frame_idx_plus1[ZEL_H264_MAX_MMCO];
} ZelH264RefPicMarking;

/* pred_weight_table() for list 0; an entry without its flag holds weight 1 << denominator, offset 0. */
typedef struct ZelH264PredWeightTable
{
    uint16_t luma_log2_weight_denom;
    uint16_t chroma_log2_weight_denom;
    uint8_t luma_weight_l0_flag[16];
    int16_t luma_weight_l0[16];
    int16_t luma_offset_l0[16];
    uint8_t chroma_weight_l0_flag[16];
    int16_t chroma_weight_l0[16][2];
    int16_t chroma_offset_l0[16][2];
} ZelH264PredWeightTable;

/* The slice header's own fields; the decoder clears them before every header. */
typedef struct ZelH264SliceFields
{
    uint16_t first_mb_in_slice;
    uint16_t frame_num;
    uint8_t slice_type; /* 0 P, 2 I; 10 EP, 12 EI */
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t cabac_init_idc;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t slice_alpha_c0_offset_div2;
    int8_t slice_beta_offset_div2;
    uint8_t base_pred_weight_table_flag;
    uint8_t slice_skip_flag;
    uint16_t num_mbs_in_slice_minus1;
    uint8_t adaptive_base_mode_flag;
    uint8_t default_base_mode_flag;
    uint8_t adaptive_motion_prediction_flag;
    uint8_t default_motion_prediction_flag;
    uint8_t adaptive_residual_prediction_flag;
    uint8_t default_residual_prediction_flag;
    uint8_t scan_idx_start;
    uint8_t scan_idx_end;
    uint8_t ref_layer_chroma_phase_x_plus1_flag;
    uint8_t ref_layer_chroma_phase_y_plus1;
    int16_t scaled_ref_layer_left_offset;
    int16_t scaled_ref_layer_top_offset;
    int16_t scaled_ref_layer_right_offset;
    int16_t scaled_ref_layer_bottom_offset;
    uint8_t qp;         /* SliceQPY, then each macroblock's */
    int32_t mbCount;    /* macroblocks from first_mb_in_slice to the end of the picture */
} ZelH264SliceFields;

/* What a slice header sets of its layer. The NAL unit header and the size in macroblocks are the
   caller's input; refLayer is the reference layer's record for an enhancement layer. */
typedef struct ZelH264LayerFields
{
    ZelH264NalUnitHeader nal;
    uint16_t widthInMbs;
    uint16_t heightInMbs;
    const struct ZelH264LayerFields* refLayer;
    const ZelH264Sps* activeSps;
    const ZelH264Pps* activePps;
    ZelH264RefPicMarking marking;
    ZelH264RefBasePicMarking baseMarking;
    uint16_t idr_pic_id;
    uint16_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint8_t disable_inter_layer_deblocking_filter_idc;
    int8_t inter_layer_slice_alpha_c0_offset_div2;
    int8_t inter_layer_slice_beta_offset_div2;
    uint8_t constrained_intra_resampling_flag;
    uint8_t dqId;
    uint8_t ref_layer_dq_id; /* the decoder sets 255 before each header */
    uint8_t tcoeff_level_prediction_flag;
    ZelH264PredWeightTable weights;
} ZelH264LayerFields;

/* Reads an SPS (or subset SPS) into the slot of its id and points *slot at it before parsing. Returns
   the RBSP's length in bits, 0 when refused (the slot holds what was parsed), -1 for an id of 32 or
   more (no slot touched). */
int32_t ZelGetSpsRbspToTheList(ZelBitstream* bs, ZelH264Sps* list, ZelH264Sps** slot, ZelBool isSubset);
uint32_t ZelGetSpsRbsp_(ZelBitstream* bs, ZelH264Sps* sps, ZelBool isSubset, uint32_t* bits);
/* Reads a PPS into the slot of its id (modulo 256); the length in bits, 0 when refused. */
uint32_t ZelGetPpsRbsp(ZelBitstream* bs, ZelH264Pps* list, ZelH264Pps** slot);
/* The prefix NAL unit after its header extension, which the caller has put in layer->nal: 0 or 52. */
uint32_t ZelGetPrefixNalUnitRbsp(ZelBitstream* bs, ZelH264LayerFields* layer);

/* Slice headers: slice_header() and slice_header_in_scalable_extension(). Return 0, 18 (success and a
   new active SPS or picture size) or a result code; the bitstream then stands at the slice data. */
uint32_t ZelGetSliceHeaderAvc(const ZelH264Sps* spsList, const ZelH264Pps* ppsList, ZelH264LayerFields* layer,
                              ZelH264SliceFields* slice, ZelBitstream* bs, uint32_t* bits);
uint32_t ZelGetSliceHeaderSvc(const ZelH264Sps* subsetSpsList, const ZelH264Pps* ppsList,
                              ZelH264LayerFields* layer, ZelH264SliceFields* slice, ZelBitstream* bs,
                              uint32_t* bits);

#endif
