#include "codecs/H264/ZelH264DecSyntax.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "codecs/H264/ZelH264CodecError.h"

#include <stdint.h>
#include <string.h>

namespace
{
ZelLogCategoryCache decoderCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264Decoder", "H264 decoder related log");

#define ZEL_H264_LOG_(...) \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), "ZelH264DecSyntax", __LINE__, __func__, \
                 __VA_ARGS__)

/* The 57 to 64 bits from the position on, left-aligned. */
inline uint64_t Window_(const ZelBitstream* bs)
{
    return ZelH264BitWindow(bs, (bs->bytePos << 3) + uint32_t(bs->bitOffset));
}

/* n is 0..32. */
inline uint32_t Peek_(const ZelBitstream* bs, uint32_t n)
{
    return uint32_t((Window_(bs) >> 1) >> (63 - n));
}

inline void Skip_(ZelBitstream* bs, uint32_t n)
{
    bs->bitPos += n;
    bs->bytePos = bs->bitPos >> 3;
    bs->bitOffset = int32_t(bs->bitPos & 7);
}

/* ue(v) with at most maxInfo - 1 info bits read; the value before truncation. */
uint64_t ReadUe_(ZelBitstream* bs, uint32_t infoModulo, uint32_t* length)
{
    /* Codes of up to 31 bits, nearly all of them, come from one window. */
    const uint64_t window = Window_(bs);
    if (__builtin_expect((window >> 48) != 0, 1))
    {
        const uint32_t bits = 2 * uint32_t(__builtin_clzll(window)) + 1;
        Skip_(bs, bits);
        *length = bits;
        return (window >> (64 - bits)) - 1;
    }
    uint32_t zeros = 0;
    while (ZelBitstreamReadBit(bs) == 0)
        ++zeros;
    uint32_t infoBits = zeros % infoModulo;
    uint64_t info = 0;
    while (infoBits > 0)
    {
        const uint32_t n = infoBits > 32 ? 32 : infoBits;
        info = (info << n) | ZelBitstreamReadBits(bs, n);
        infoBits -= n;
    }
    *length = 2 * zeros + 1;
    const uint64_t lead = zeros < 64 ? uint64_t(1) << zeros : 0;
    return lead + info - 1;
}

inline int64_t SeFromUe_(uint64_t k)
{
    return (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
}

inline uint8_t Flag_(ZelBitstream* bs)
{
    return uint8_t(ZelBitstreamReadBit(bs));
}

inline uint8_t Ue8_(ZelBitstream* bs)
{
    uint8_t v;
    ZelBitstreamReadUe8(bs, &v);
    return v;
}

inline uint16_t Ue16_(ZelBitstream* bs)
{
    uint16_t v;
    ZelBitstreamReadUe16(bs, &v);
    return v;
}

inline uint32_t Ue32_(ZelBitstream* bs)
{
    uint32_t v;
    ZelBitstreamReadUe32(bs, &v);
    return v;
}

inline int8_t Se8_(ZelBitstream* bs)
{
    int8_t v;
    ZelBitstreamReadSe8(bs, &v);
    return v;
}

inline int16_t Se16_(ZelBitstream* bs)
{
    int16_t v;
    ZelBitstreamReadSe16(bs, &v);
    return v;
}

inline int32_t Se32_(ZelBitstream* bs)
{
    int32_t v;
    ZelBitstreamReadSe32(bs, &v);
    return v;
}

inline int8_t ClampChromaQpOffset_(int32_t v)
{
    return int8_t(v < -12 ? -12 : (v > 12 ? 12 : v));
}

/* scaling_list(): the deltas as coded, until the running scale reaches 0. */
void ReadScalingList_(ZelBitstream* bs, int8_t* deltas, uint32_t size)
{
    uint32_t lastScale = 8, nextScale = 8;
    for (uint32_t j = 0; j < size && nextScale != 0; ++j)
    {
        deltas[j] = Se8_(bs);
        nextScale = (lastScale + uint32_t(int32_t(deltas[j])) + 256) & 255;
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

void ReadScalingMatrix_(ZelBitstream* bs, uint8_t* presentFlags, int8_t (*lists4x4)[16], int8_t (*lists8x8)[64],
                        uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        presentFlags[i] = Flag_(bs);
        if (!presentFlags[i])
            continue;
        if (i < 6)
            ReadScalingList_(bs, lists4x4[i], 16);
        else
            ReadScalingList_(bs, lists8x8[i - 6], 64);
    }
}

/* dec_ref_base_pic_marking(), as the prefix NAL unit and the SVC slice header code it. */
void ReadRefBasePicMarking_(ZelBitstream* bs, ZelH264RefBasePicMarking* m)
{
    m->adaptive_ref_base_pic_marking_mode_flag = Flag_(bs);
    if (!m->adaptive_ref_base_pic_marking_mode_flag)
        return;
    for (uint32_t k = 0; k < ZEL_H264_MAX_MMCO; ++k)
    {
        const uint8_t op = Ue8_(bs);
        m->memory_management_base_control_operation[k] = op;
        if (op == 1)
            m->difference_of_base_pic_nums_minus1[k] = Ue16_(bs);
        else if (op == 2)
            m->long_term_base_pic_num[k] = Ue8_(bs);
        if (op == 0)
            break;
    }
}

/* A frame's list holds at most 16 references, so 16 commands may come before the closing 3; a 17th
   command is refused (27), as the fields after it could not be found. */
uint32_t ReadRefPicListModification_(ZelBitstream* bs, ZelH264RefPicMarking* m)
{
    m->ref_pic_list_modification_flag_l0 = Flag_(bs);
    if (!m->ref_pic_list_modification_flag_l0)
        return ZEL_H264_OK;
    for (uint32_t k = 0; k < ZEL_H264_MAX_MMCO; ++k)
    {
        const uint8_t idc = Ue8_(bs);
        m->modification_of_pic_nums_idc[k] = idc;
        if (idc == 0 || idc == 1)
            m->abs_diff_pic_num_minus1[k] = Ue16_(bs);
        else if (idc == 2)
            m->modification_long_term_pic_num[k] = Ue8_(bs);
        if (idc == 3)
            return ZEL_H264_OK;
    }
    const uint8_t idc = Ue8_(bs);
    if (idc != 3)
    {
        ZEL_H264_LOG_("More than 16 reference list modifications (%u)", idc);
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    return ZEL_H264_OK;
}

void ReadDecRefPicMarking_(ZelBitstream* bs, ZelH264RefPicMarking* m, bool idr)
{
    m->no_output_of_prior_pics_flag = 0;
    m->long_term_reference_flag = 0;
    m->adaptive_ref_pic_marking_mode_flag = 0;
    if (idr)
    {
        m->no_output_of_prior_pics_flag = Flag_(bs);
        m->long_term_reference_flag = Flag_(bs);
        return;
    }
    m->adaptive_ref_pic_marking_mode_flag = Flag_(bs);
    if (!m->adaptive_ref_pic_marking_mode_flag)
        return;
    for (uint32_t k = 0; k < ZEL_H264_MAX_MMCO; ++k)
    {
        const uint8_t op = Ue8_(bs);
        m->memory_management_control_operation[k] = op;
        if (op == 1 || op == 3)
            m->difference_of_pic_nums_minus1[k] = Ue16_(bs);
        if (op == 2)
            m->long_term_pic_num[k] = Ue8_(bs);
        if (op == 3 || op == 6)
            m->long_term_frame_idx[k] = Ue8_(bs);
        if (op == 4)
            m->max_long_term_frame_idx_plus1[k] = Ue8_(bs);
        if (op == 0)
            break;
    }
}

inline bool WeightInRange_(int32_t v)
{
    return v >= -128 && v <= 127;
}

/* pred_weight_table() for list 0. Weighted prediction shifts by the denominators and its kernels
   assume 8-bit weights and offsets, so larger values are refused (27). */
uint32_t ReadPredWeightTable_(ZelBitstream* bs, ZelH264PredWeightTable* w, uint32_t refCountMinus1)
{
    w->luma_log2_weight_denom = Ue16_(bs);
    w->chroma_log2_weight_denom = Ue16_(bs);
    if (w->luma_log2_weight_denom > 7 || w->chroma_log2_weight_denom > 7)
    {
        ZEL_H264_LOG_("Invalid weight denominators: luma (%u), chroma (%u)", w->luma_log2_weight_denom,
                      w->chroma_log2_weight_denom);
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    const uint32_t last = refCountMinus1 > 15 ? 15 : refCountMinus1;
    for (uint32_t i = 0; i <= last; ++i)
    {
        w->luma_weight_l0_flag[i] = Flag_(bs);
        w->luma_weight_l0[i] = int16_t(1 << w->luma_log2_weight_denom);
        w->luma_offset_l0[i] = 0;
        if (w->luma_weight_l0_flag[i])
        {
            const int32_t weight = Se32_(bs), offset = Se32_(bs);
            if (!WeightInRange_(weight) || !WeightInRange_(offset))
            {
                ZEL_H264_LOG_("Invalid luma weight (%d) or offset (%d)", weight, offset);
                return ZEL_H264_ERR_INVALID_SLICE_HEADER;
            }
            w->luma_weight_l0[i] = int16_t(weight);
            w->luma_offset_l0[i] = int16_t(offset);
        }
        w->chroma_weight_l0_flag[i] = Flag_(bs);
        for (uint32_t j = 0; j < 2; ++j)
        {
            w->chroma_weight_l0[i][j] = int16_t(1 << w->chroma_log2_weight_denom);
            w->chroma_offset_l0[i][j] = 0;
            if (!w->chroma_weight_l0_flag[i])
                continue;
            const int32_t weight = Se32_(bs), offset = Se32_(bs);
            if (!WeightInRange_(weight) || !WeightInRange_(offset))
            {
                ZEL_H264_LOG_("Invalid chroma weight (%d) or offset (%d)", weight, offset);
                return ZEL_H264_ERR_INVALID_SLICE_HEADER;
            }
            w->chroma_weight_l0[i][j] = int16_t(weight);
            w->chroma_offset_l0[i][j] = int16_t(offset);
        }
    }
    return ZEL_H264_OK;
}

/* Steps shared by both readers: the PPS and SPS behind pic_parameter_set_id, the sequence change,
   frame_num, idr_pic_id, the POC fields and redundant_pic_cnt. */
uint32_t ReadSliceStart_(const ZelH264Sps* spsList, const ZelH264Pps* ppsList, ZelH264LayerFields* layer,
                         ZelH264SliceFields* slice, ZelBitstream* bs, bool svc, bool* changed)
{
    const uint8_t ppsId = Ue8_(bs);
    const ZelH264Pps* pps = &ppsList[ppsId];
    if (!pps->present)
    {
        ZEL_H264_LOG_("No picture parameter set %u", ppsId);
        return ZEL_H264_ERR_INVALID_PPS_ID;
    }
    const ZelH264Sps* sps = &spsList[pps->seq_parameter_set_id % ZEL_H264_MAX_SPS];
    if (!sps->present)
    {
        ZEL_H264_LOG_("No sequence parameter set %u", pps->seq_parameter_set_id);
        return ZEL_H264_ERR_INVALID_SPS_ID;
    }
    if (svc)
    {
        if (sps->level_idc > 51)
        {
            ZEL_H264_LOG_("Unsupported profile_idc (%u) or level_idc (%u) for the EL, decoding might have problems",
                          sps->profile_idc, sps->level_idc);
            return ZEL_H264_ERR_UNSUPPORTED_SPS;
        }
    }
    else if (sps->profile_idc != 66 || sps->level_idc > 51)
    {
        ZEL_H264_LOG_("Not fully supported profile_idc (%u) or level_idc (%u) for the BL, decoding might have problems",
                      sps->profile_idc, sps->level_idc);
    }
    const uint32_t widthInMbs = uint32_t(sps->pic_width_in_mbs_minus1) + 1;
    const uint32_t heightInMbs = uint32_t(sps->pic_height_in_map_units_minus1) + 1;
    // The slice's macroblock count is signed: a picture of more macroblocks has none that fit.
    if (uint64_t{widthInMbs} * heightInMbs > uint64_t{INT32_MAX})
    {
        ZEL_H264_LOG_("Invalid picture size of %u x %u macroblocks", widthInMbs, heightInMbs);
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    // The slice data loop starts at this macroblock: it must lie in the picture.
    if (slice->first_mb_in_slice >= widthInMbs * heightInMbs)
    {
        ZEL_H264_LOG_("Invalid first_mb_in_slice (%u) for %u macroblocks", slice->first_mb_in_slice,
                      widthInMbs * heightInMbs);
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    slice->mbCount = int32_t(widthInMbs * heightInMbs) - int32_t(slice->first_mb_in_slice);
    if (sps != layer->activeSps || layer->widthInMbs != widthInMbs || layer->heightInMbs != heightInMbs)
    {
        layer->activeSps = sps;
        *changed = true;
    }
    layer->activePps = pps;
    slice->frame_num = uint16_t(ZelBitstreamReadBits(bs, uint32_t(sps->log2_max_frame_num_minus4) + 4));
    const bool idr = svc ? layer->nal.idr_flag != 0 : (layer->nal.nal_unit_type == 5 || layer->nal.idr_flag);
    if (idr)
        layer->idr_pic_id = Ue16_(bs);
    if (sps->pic_order_cnt_type == 0)
    {
        layer->pic_order_cnt_lsb =
            uint16_t(ZelBitstreamReadBits(bs, uint32_t(sps->log2_max_pic_order_cnt_lsb_minus4) + 4));
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt_bottom = Se32_(bs);
    }
    else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag)
    {
        layer->delta_pic_order_cnt[0] = Se32_(bs);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt[1] = Se32_(bs);
    }
    if (pps->redundant_pic_cnt_present_flag)
        Ue32_(bs);
    return ZEL_H264_OK;
}

void ReadRefCount_(ZelBitstream* bs, const ZelH264Pps* pps, ZelH264SliceFields* slice)
{
    slice->num_ref_idx_active_override_flag = Flag_(bs);
    slice->num_ref_idx_l0_active_minus1 =
        slice->num_ref_idx_active_override_flag ? Ue8_(bs) : pps->num_ref_idx_l0_default_active_minus1;
}

uint32_t ReadQpAndDeblocking_(ZelBitstream* bs, const ZelH264Pps* pps, ZelH264SliceFields* slice)
{
    slice->slice_qp_delta = Se8_(bs);
    slice->qp = uint8_t(26 + pps->pic_init_qp_minus26 + slice->slice_qp_delta);
    if (slice->qp > 51)
    {
        ZEL_H264_LOG_("Invalid slice_qp_delta (%d) resulting in invalid QP value of %u", slice->slice_qp_delta,
                      slice->qp);
        return ZEL_H264_ERR_INVALID_QP;
    }
    if (pps->deblocking_filter_control_present_flag)
    {
        slice->disable_deblocking_filter_idc = Ue8_(bs);
        if (slice->disable_deblocking_filter_idc != 1)
        {
            slice->slice_alpha_c0_offset_div2 = Se8_(bs);
            slice->slice_beta_offset_div2 = Se8_(bs);
        }
    }
    return ZEL_H264_OK;
}

uint32_t FinishSliceHeader_(ZelBitstream* bs, uint32_t start, uint32_t* bits, bool changed)
{
    *bits = bs->bitPos - start;
    if (bs->bytePos >= bs->size)
    {
        ZEL_H264_LOG_("Invalid bitstream: no more bits to read after the slice header");
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    }
    return changed ? ZEL_H264_SPS_CHANGED : ZEL_H264_OK;
}
} // namespace

int ZelH264DecoderGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&decoderCategory_);
}

uint32_t ZelBitstreamReadBits(ZelBitstream* bs, uint32_t n)
{
    const uint32_t v = Peek_(bs, n);
    Skip_(bs, n);
    return v;
}

uint32_t ZelBitstreamReadBit(ZelBitstream* bs)
{
    return ZelBitstreamReadBits(bs, 1);
}

uint32_t ZelBitstreamShowBits(ZelBitstream* bs, uint32_t n)
{
    return Peek_(bs, n);
}

ZelBool ZelBitstreamMoreRbspData(ZelBitstream* bs)
{
    if (bs->bytePos >= bs->size)
        return ZEL_FALSE;
    const uint32_t rest = bs->data[bs->bytePos] & (0xFFu >> bs->bitOffset);
    if (bs->bytePos == bs->size - 1 && rest == (0x80u >> bs->bitOffset))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

uint32_t ZelBitstreamReadUe8(ZelBitstream* bs, uint8_t* value)
{
    uint32_t length;
    *value = uint8_t(ReadUe_(bs, 16, &length));
    return length;
}

uint32_t ZelBitstreamReadUe16(ZelBitstream* bs, uint16_t* value)
{
    uint32_t length;
    *value = uint16_t(ReadUe_(bs, 32, &length));
    return length;
}

uint32_t ZelBitstreamReadUe32(ZelBitstream* bs, uint32_t* value)
{
    uint32_t length;
    *value = uint32_t(ReadUe_(bs, 64, &length));
    return length;
}

uint32_t ZelBitstreamReadSe8(ZelBitstream* bs, int8_t* value)
{
    uint32_t length;
    *value = int8_t(SeFromUe_(uint16_t(ReadUe_(bs, 32, &length))));
    return length;
}

uint32_t ZelBitstreamReadSe16(ZelBitstream* bs, int16_t* value)
{
    uint32_t length;
    *value = int16_t(SeFromUe_(uint32_t(ReadUe_(bs, 64, &length))));
    return length;
}

uint32_t ZelBitstreamReadSe32(ZelBitstream* bs, int32_t* value)
{
    uint32_t length;
    *value = int32_t(SeFromUe_(uint32_t(ReadUe_(bs, 64, &length))));
    return length;
}

uint32_t ZelBitstreamReadTe(ZelBitstream* bs, uint32_t range, uint8_t* value)
{
    if (range > 1)
        return ZelBitstreamReadUe8(bs, value);
    *value = uint8_t(!ZelBitstreamReadBit(bs));
    return 1;
}

uint32_t ZelBitstreamReadTrailingBits(ZelBitstream* bs)
{
    Skip_(bs, 1);
    uint32_t bits = 1;
    if (bs->bitOffset != 0)
    {
        bits += 8 - uint32_t(bs->bitOffset);
        Skip_(bs, 8 - uint32_t(bs->bitOffset));
    }
    return bits;
}

uint32_t ZelGetRbspSliceTrailingBits(ZelBitstream* bs, uint32_t entropyMode)
{
    (void)entropyMode;
    return ZelBitstreamReadTrailingBits(bs);
}

int32_t ZelGetSpsRbspToTheList(ZelBitstream* bs, ZelH264Sps* list, ZelH264Sps** slot, ZelBool isSubset)
{
    const ZelBitstream start = *bs;
    Skip_(bs, 24);
    const uint8_t id = Ue8_(bs);
    if (id >= ZEL_H264_MAX_SPS)
    {
        ZEL_H264_LOG_("Invalid SPS ID");
        return -1;
    }
    *slot = &list[id];
    *bs = start;
    uint32_t bits = 0;
    const uint32_t status = ZelGetSpsRbsp_(bs, &list[id], isSubset, &bits);
    if (status != ZEL_H264_SPS_OK)
    {
        ZEL_H264_LOG_("%s", ZelH264SpsStatusToString(status));
        return 0;
    }
    return int32_t(bits);
}

uint32_t ZelGetSpsRbsp_(ZelBitstream* bs, ZelH264Sps* sps, ZelBool isSubset, uint32_t* bits)
{
    const uint32_t start = bs->bitPos;
    const uint8_t profile = uint8_t(ZelBitstreamReadBits(bs, 8));
    Skip_(bs, 8);
    const uint8_t level = uint8_t(ZelBitstreamReadBits(bs, 8));
    const uint32_t id = Ue32_(bs);
    if (id >= ZEL_H264_MAX_SPS)
        return ZEL_H264_SPS_INVALID_ID;
    memset(sps, 0, sizeof(*sps));
    sps->profile_idc = profile;
    sps->level_idc = level;
    sps->seq_parameter_set_id = uint8_t(id);
    /* These profiles carry the chroma format group too, for tools (4:4:4, lossless, several views)
       that are not decoded: refused as such rather than misread. */
    if (profile == 244 || profile == 44 || profile == 118 || profile == 128 || profile == 134 ||
        profile == 135 || profile == 138 || profile == 139)
        return ZEL_H264_SPS_UNSUPPORTED_PROFILE;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 83 || profile == 86)
    {
        if (Ue32_(bs) != 1)
            return ZEL_H264_SPS_UNSUPPORTED_CHROMA_FORMAT;
        if (Ue32_(bs) != 0)
            return ZEL_H264_SPS_UNSUPPORTED_LUMA_DEPTH;
        if (Ue32_(bs) != 0)
            return ZEL_H264_SPS_UNSUPPORTED_CHROMA_DEPTH;
        if (Flag_(bs))
            return ZEL_H264_SPS_TRANSFORM_BYPASS;
        sps->seq_scaling_matrix_present_flag = Flag_(bs);
        if (sps->seq_scaling_matrix_present_flag)
            ReadScalingMatrix_(bs, sps->seq_scaling_list_present_flag, sps->scaling_list_4x4, sps->scaling_list_8x8,
                               8);
    }
    sps->log2_max_frame_num_minus4 = Ue8_(bs);
    if (sps->log2_max_frame_num_minus4 > 12)
        return ZEL_H264_SPS_FRAME_NUM_TOO_LARGE;
    sps->pic_order_cnt_type = Ue8_(bs);
    if (sps->pic_order_cnt_type == 0)
    {
        sps->log2_max_pic_order_cnt_lsb_minus4 = Ue8_(bs);
        // The slice header reads this many bits plus 4.
        if (sps->log2_max_pic_order_cnt_lsb_minus4 > 12)
            return ZEL_H264_SPS_GENERAL_ERROR;
    }
    else if (sps->pic_order_cnt_type == 1)
    {
        sps->delta_pic_order_always_zero_flag = Flag_(bs);
        sps->offset_for_non_ref_pic = Se32_(bs);
        sps->offset_for_top_to_bottom_field = Se32_(bs);
        sps->num_ref_frames_in_pic_order_cnt_cycle = Ue8_(bs);
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
        {
            sps->offset_for_ref_frame[i] = Se32_(bs);
            sps->offset_for_ref_frame_sum = int32_t(uint32_t(sps->offset_for_ref_frame_sum) +
                                                    uint32_t(sps->offset_for_ref_frame[i]));
        }
    }
    sps->max_num_ref_frames = Ue8_(bs);
    sps->gaps_in_frame_num_value_allowed_flag = Flag_(bs);
    sps->pic_width_in_mbs_minus1 = Ue16_(bs);
    sps->pic_height_in_map_units_minus1 = Ue16_(bs);
    if (!Flag_(bs))
        return ZEL_H264_SPS_FIELD_CODING;
    sps->direct_8x8_inference_flag = Flag_(bs);
    sps->frame_cropping_flag = Flag_(bs);
    if (sps->frame_cropping_flag)
    {
        sps->frame_crop_left_offset = Ue16_(bs);
        sps->frame_crop_right_offset = Ue16_(bs);
        sps->frame_crop_top_offset = Ue16_(bs);
        sps->frame_crop_bottom_offset = Ue16_(bs);
    }
    if (Flag_(bs) && ZelH264VuiRead(&sps->vui, bs) == 0)
        return ZEL_H264_SPS_GENERAL_ERROR;
    if (isSubset)
    {
        sps->inter_layer_deblocking_filter_control_present_flag = Flag_(bs);
        sps->extended_spatial_scalability_idc = uint8_t(ZelBitstreamReadBits(bs, 2));
        sps->chroma_phase_x_plus1_flag = Flag_(bs);
        sps->chroma_phase_y_plus1 = uint8_t(ZelBitstreamReadBits(bs, 2));
        sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
        sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        if (sps->extended_spatial_scalability_idc == 1)
        {
            sps->seq_ref_layer_chroma_phase_x_plus1_flag = Flag_(bs);
            sps->seq_ref_layer_chroma_phase_y_plus1 = uint8_t(ZelBitstreamReadBits(bs, 2));
            sps->seq_scaled_ref_layer_left_offset = Se16_(bs);
            sps->seq_scaled_ref_layer_top_offset = Se16_(bs);
            sps->seq_scaled_ref_layer_right_offset = Se16_(bs);
            sps->seq_scaled_ref_layer_bottom_offset = Se16_(bs);
        }
        sps->seq_tcoeff_level_prediction_flag = Flag_(bs);
        if (sps->seq_tcoeff_level_prediction_flag)
            sps->adaptive_tcoeff_level_prediction_flag = Flag_(bs);
        sps->slice_header_restriction_flag = Flag_(bs);
        // The SVC VUI extension is not read: no length, which the list reader refuses.
        if (Flag_(bs))
            return ZEL_H264_SPS_OK;
        if (Flag_(bs))
            return ZEL_H264_SPS_ADDITIONAL_EXTENSION_2;
    }
    ZelBitstreamReadTrailingBits(bs);
    *bits = bs->bitPos - start;
    sps->present = 1;
    return ZEL_H264_SPS_OK;
}

uint32_t ZelGetPpsRbsp(ZelBitstream* bs, ZelH264Pps* list, ZelH264Pps** slot)
{
    const uint32_t start = bs->bitPos;
    const uint8_t id = Ue8_(bs);
    ZelH264Pps* pps = &list[id];
    *slot = pps;
    memset(pps, 0, sizeof(*pps));
    pps->pic_parameter_set_id = id;
    const uint8_t spsId = Ue8_(bs);
    pps->seq_parameter_set_id = spsId;
    if (spsId > 31)
    {
        ZEL_H264_LOG_("Invalid SPS ID");
        return 0;
    }
    pps->entropy_coding_mode_flag = Flag_(bs);
    pps->bottom_field_pic_order_in_frame_present_flag = Flag_(bs);
    pps->num_slice_groups_minus1 = Ue8_(bs);
    if (pps->num_slice_groups_minus1 != 0)
    {
        ZEL_H264_LOG_("Unsupported number of slice groups");
        return 0;
    }
    pps->num_ref_idx_l0_default_active_minus1 = Ue8_(bs);
    pps->num_ref_idx_l1_default_active_minus1 = Ue8_(bs);
    pps->weighted_pred_flag = Flag_(bs);
    pps->weighted_bipred_idc = uint8_t(ZelBitstreamReadBits(bs, 2));
    pps->pic_init_qp_minus26 = Se8_(bs);
    Se32_(bs); // pic_init_qs_minus26
    pps->chroma_qp_index_offset = ClampChromaQpOffset_(Se32_(bs));
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    pps->deblocking_filter_control_present_flag = Flag_(bs);
    pps->constrained_intra_pred_flag = Flag_(bs);
    pps->redundant_pic_cnt_present_flag = Flag_(bs);
    if (ZelBitstreamMoreRbspData(bs))
    {
        pps->transform_8x8_mode_flag = Flag_(bs);
        pps->pic_scaling_matrix_present_flag = Flag_(bs);
        if (pps->pic_scaling_matrix_present_flag)
            ReadScalingMatrix_(bs, pps->pic_scaling_list_present_flag, pps->scaling_list_4x4, pps->scaling_list_8x8,
                               pps->transform_8x8_mode_flag ? 8 : 6);
        pps->second_chroma_qp_index_offset = ClampChromaQpOffset_(Se32_(bs));
    }
    ZelBitstreamReadTrailingBits(bs);
    pps->present = 1;
    return bs->bitPos - start;
}

uint32_t ZelGetPrefixNalUnitRbsp(ZelBitstream* bs, ZelH264LayerFields* layer)
{
    ZelH264RefBasePicMarking* m = &layer->baseMarking;
    m->store_ref_base_pic_flag = 0;
    if (layer->nal.nal_ref_idc == 0)
        return ZEL_H264_OK;
    m->store_ref_base_pic_flag = Flag_(bs);
    if ((layer->nal.use_ref_base_pic_flag || m->store_ref_base_pic_flag) && !layer->nal.idr_flag)
        ReadRefBasePicMarking_(bs, m);
    if (Flag_(bs))
    {
        ZEL_H264_LOG_("Decoding of prefix_nal_unit_additional_extension_flag is not supported");
        return ZEL_H264_ERR_PREFIX_EXTENSION;
    }
    ZelBitstreamReadTrailingBits(bs);
    return ZEL_H264_OK;
}

uint32_t ZelGetSliceHeaderAvc(const ZelH264Sps* spsList, const ZelH264Pps* ppsList, ZelH264LayerFields* layer,
                              ZelH264SliceFields* slice, ZelBitstream* bs, uint32_t* bits)
{
    const uint32_t start = bs->bitPos;
    slice->first_mb_in_slice = Ue16_(bs);
    slice->scan_idx_end = 15;
    uint32_t type = Ue32_(bs);
    if (type >= 5)
        type -= 5;
    if (type != 0 && type != 2)
    {
        ZEL_H264_LOG_("%s: %u", ZelH264CodecErrorToString(ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE), type);
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    }
    slice->slice_type = uint8_t(type);
    bool changed = false;
    uint32_t result = ReadSliceStart_(spsList, ppsList, layer, slice, bs, false, &changed);
    if (result != ZEL_H264_OK)
        return result;
    const ZelH264Pps* pps = layer->activePps;
    const bool p = type == 0;
    if (p)
    {
        ReadRefCount_(bs, pps, slice);
        result = ReadRefPicListModification_(bs, &layer->marking);
        if (result != ZEL_H264_OK)
            return result;
    }
    else
        layer->marking.ref_pic_list_modification_flag_l0 = 0;
    if (pps->weighted_pred_flag && p)
    {
        result = ReadPredWeightTable_(bs, &layer->weights, slice->num_ref_idx_l0_active_minus1);
        if (result != ZEL_H264_OK)
            return result;
    }
    if (layer->nal.nal_ref_idc != 0)
        ReadDecRefPicMarking_(bs, &layer->marking, layer->nal.nal_unit_type == 5 || layer->nal.idr_flag);
    if (pps->entropy_coding_mode_flag && !(type == 2))
        slice->cabac_init_idc = Ue8_(bs);
    result = ReadQpAndDeblocking_(bs, pps, slice);
    if (result != ZEL_H264_OK)
        return result;
    return FinishSliceHeader_(bs, start, bits, changed);
}

uint32_t ZelGetSliceHeaderSvc(const ZelH264Sps* subsetSpsList, const ZelH264Pps* ppsList,
                              ZelH264LayerFields* layer, ZelH264SliceFields* slice, ZelBitstream* bs,
                              uint32_t* bits)
{
    const uint32_t start = bs->bitPos;
    slice->first_mb_in_slice = Ue16_(bs);
    const uint32_t type = Ue32_(bs) % 5 + 10;
    if (type != 10 && type != 12)
    {
        ZEL_H264_LOG_("%s: %u", ZelH264CodecErrorToString(ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE), type);
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    }
    slice->slice_type = uint8_t(type);
    bool changed = false;
    uint32_t result = ReadSliceStart_(subsetSpsList, ppsList, layer, slice, bs, true, &changed);
    if (result != ZEL_H264_OK)
        return result;
    const ZelH264Sps* sps = layer->activeSps;
    const ZelH264Pps* pps = layer->activePps;
    const ZelH264NalUnitHeader* nal = &layer->nal;
    const bool ep = type == 10;
    slice->base_pred_weight_table_flag = 0;
    layer->baseMarking.store_ref_base_pic_flag = 0;
    if (nal->quality_id == 0)
    {
        if (ep)
        {
            ReadRefCount_(bs, pps, slice);
            result = ReadRefPicListModification_(bs, &layer->marking);
            if (result != ZEL_H264_OK)
                return result;
        }
        else
            layer->marking.ref_pic_list_modification_flag_l0 = 0;
        if (pps->weighted_pred_flag && ep)
        {
            if (!nal->no_inter_layer_pred_flag)
                slice->base_pred_weight_table_flag = Flag_(bs);
            if (slice->base_pred_weight_table_flag)
            {
                if (layer->refLayer == NULL)
                {
                    ZEL_H264_LOG_("No reference layer to take the prediction weights from");
                    return ZEL_H264_ERR_MISSING_BASE_LAYER;
                }
                layer->weights = layer->refLayer->weights;
            }
            else
            {
                result = ReadPredWeightTable_(bs, &layer->weights, slice->num_ref_idx_l0_active_minus1);
                if (result != ZEL_H264_OK)
                    return result;
            }
        }
        if (nal->nal_ref_idc != 0)
        {
            ReadDecRefPicMarking_(bs, &layer->marking, nal->idr_flag != 0);
            if (!sps->slice_header_restriction_flag)
            {
                layer->baseMarking.store_ref_base_pic_flag = Flag_(bs);
                if ((nal->use_ref_base_pic_flag || layer->baseMarking.store_ref_base_pic_flag) && !nal->idr_flag)
                    ReadRefBasePicMarking_(bs, &layer->baseMarking);
            }
        }
    }
    else if (layer->refLayer != NULL)
        /* A quality slice carries no marking: its quality-0 layer's holds for the picture. */
        layer->baseMarking.store_ref_base_pic_flag = layer->refLayer->baseMarking.store_ref_base_pic_flag;
    if (pps->entropy_coding_mode_flag && type != 12)
        slice->cabac_init_idc = Ue8_(bs);
    result = ReadQpAndDeblocking_(bs, pps, slice);
    if (result != ZEL_H264_OK)
        return result;
    layer->dqId = uint8_t(16 * nal->dependency_id + nal->quality_id);
    if (!nal->no_inter_layer_pred_flag)
    {
        if (nal->quality_id == 0)
        {
            layer->ref_layer_dq_id = Ue8_(bs);
            if (sps->inter_layer_deblocking_filter_control_present_flag)
            {
                layer->disable_inter_layer_deblocking_filter_idc = Ue8_(bs);
                if (layer->disable_inter_layer_deblocking_filter_idc != 1)
                {
                    layer->inter_layer_slice_alpha_c0_offset_div2 = Se8_(bs);
                    layer->inter_layer_slice_beta_offset_div2 = Se8_(bs);
                }
            }
            layer->constrained_intra_resampling_flag = Flag_(bs);
            slice->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
            slice->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
            slice->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
            slice->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
            slice->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
            slice->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
            if (sps->extended_spatial_scalability_idc == 2)
            {
                slice->ref_layer_chroma_phase_x_plus1_flag = Flag_(bs);
                slice->ref_layer_chroma_phase_y_plus1 = uint8_t(ZelBitstreamReadBits(bs, 2));
                slice->scaled_ref_layer_left_offset = Se16_(bs);
                slice->scaled_ref_layer_top_offset = Se16_(bs);
                slice->scaled_ref_layer_right_offset = Se16_(bs);
                slice->scaled_ref_layer_bottom_offset = Se16_(bs);
            }
            if ((slice->scaled_ref_layer_left_offset & 7) != 0 || (slice->scaled_ref_layer_top_offset & 7) != 0)
            {
                ZEL_H264_LOG_("Unsupported scaled ref layer offset: left (%u), top (%u)",
                              uint32_t(int32_t(slice->scaled_ref_layer_left_offset)),
                              uint32_t(int32_t(slice->scaled_ref_layer_top_offset)));
                return ZEL_H264_ERR_UNKNOWN_34;
            }
        }
        else
        {
            slice->ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
            slice->ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
            layer->ref_layer_dq_id = uint8_t(layer->dqId - 1);
        }
        slice->slice_skip_flag = Flag_(bs);
        if (slice->slice_skip_flag)
            slice->num_mbs_in_slice_minus1 = Ue16_(bs);
        else
        {
            slice->default_base_mode_flag = 0;
            slice->adaptive_motion_prediction_flag = 1;
            slice->default_motion_prediction_flag = 0;
            slice->default_residual_prediction_flag = 0;
            slice->adaptive_base_mode_flag = Flag_(bs);
            if (!slice->adaptive_base_mode_flag)
                slice->default_base_mode_flag = Flag_(bs);
            if (!slice->default_base_mode_flag)
            {
                slice->adaptive_motion_prediction_flag = Flag_(bs);
                if (!slice->adaptive_motion_prediction_flag)
                    slice->default_motion_prediction_flag = Flag_(bs);
            }
            slice->adaptive_residual_prediction_flag = Flag_(bs);
            if (!slice->adaptive_residual_prediction_flag)
                slice->default_residual_prediction_flag = Flag_(bs);
        }
        layer->tcoeff_level_prediction_flag = sps->seq_tcoeff_level_prediction_flag;
        if (sps->adaptive_tcoeff_level_prediction_flag)
            layer->tcoeff_level_prediction_flag = Flag_(bs);
    }
    slice->scan_idx_end = 15;
    if (!sps->slice_header_restriction_flag && !slice->slice_skip_flag)
    {
        slice->scan_idx_start = uint8_t(ZelBitstreamReadBits(bs, 4));
        slice->scan_idx_end = uint8_t(ZelBitstreamReadBits(bs, 4));
    }
    return FinishSliceHeader_(bs, start, bits, changed);
}

uint64_t ZelH264BitWindowNearEnd(const ZelBitstream* bs, uint32_t bitPos)
{
    /* Bytes past the buffer read as the decoder's padding. */
    const uint8_t padding = 0x01;
    const uint32_t p = bitPos >> 3;
    uint64_t w = 0;
    for (uint32_t i = 0; i < 8; ++i)
    {
        const uint64_t q = uint64_t(p) + i;
        w = (w << 8) | (q < bs->capacity ? bs->data[q] : padding);
    }
    return w << (bitPos & 7);
}
