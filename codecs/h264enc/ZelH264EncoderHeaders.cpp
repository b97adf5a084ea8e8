#include "codecs/h264enc/ZelH264EncoderHeaders.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264SpsWriter.h"

#include <string.h>

uint32_t ZelPutSe8(ZelBitstream* bs, int8_t value)
{
    const uint32_t mapped = value > 0 ? 2u * uint32_t(value) - 1 : 2u * uint32_t(-int32_t(value));
    return ZelBitWriterPutUe(bs, uint16_t(mapped));
}

uint32_t ZelPutTe(ZelBitstream* bs, uint32_t range, uint32_t value)
{
    if (range == 1)
        return ZelBitWriterPutBits(bs, 1 - (value & 1), 1);
    return ZelBitWriterPutUe32(bs, value);
}

static uint32_t StartCode_(ZelBitstream* bs, ZelBool startCode)
{
    return startCode ? ZelBitWriterPutBits(bs, 1, 32) : 0;
}

uint32_t ZelPutPpsRbsp(ZelBitstream* bs, const ZelH264Pps* pps)
{
    uint32_t bits = ZelBitWriterPutUe8(bs, pps->pic_parameter_set_id);
    bits += ZelBitWriterPutUe8(bs, pps->seq_parameter_set_id);
    bits += ZelBitWriterPutBits(bs, pps->entropy_coding_mode_flag, 1);
    bits += ZelBitWriterPutBits(bs, pps->bottom_field_pic_order_in_frame_present_flag, 1);
    bits += ZelBitWriterPutUe8(bs, pps->num_slice_groups_minus1);
    bits += ZelBitWriterPutUe8(bs, pps->num_ref_idx_l0_default_active_minus1);
    bits += ZelBitWriterPutUe8(bs, pps->num_ref_idx_l1_default_active_minus1);
    bits += ZelBitWriterPutBits(bs, pps->weighted_pred_flag, 1);
    bits += ZelBitWriterPutBits(bs, pps->weighted_bipred_idc, 2);
    bits += ZelPutSe8(bs, pps->pic_init_qp_minus26);
    bits += ZelPutSe8(bs, 0); /* pic_init_qs_minus26 */
    bits += ZelPutSe8(bs, pps->chroma_qp_index_offset);
    bits += ZelBitWriterPutBits(bs, pps->deblocking_filter_control_present_flag, 1);
    bits += ZelBitWriterPutBits(bs, pps->constrained_intra_pred_flag, 1);
    bits += ZelBitWriterPutBits(bs, pps->redundant_pic_cnt_present_flag, 1);
    if (pps->transform_8x8_mode_flag || pps->pic_scaling_matrix_present_flag ||
        pps->second_chroma_qp_index_offset)
    {
        bits += ZelBitWriterPutBits(bs, pps->transform_8x8_mode_flag, 1);
        bits += ZelBitWriterPutBits(bs, pps->pic_scaling_matrix_present_flag, 1);
        bits += ZelPutSe8(bs, pps->second_chroma_qp_index_offset);
    }
    return bits + ZelBitWriterPutTrailingBits(bs);
}

uint32_t ZelPutPpsNalUnit(ZelBitstream* bs, const ZelH264Pps* pps, ZelBool startCode)
{
    uint32_t bits = StartCode_(bs, startCode);
    bits += ZelBitWriterPutNalHeader(bs, 3, 8);
    return bits + ZelPutPpsRbsp(bs, pps);
}

uint32_t ZelPutNalUnitHeaderSvcExtension(ZelBitstream* bs, const ZelH264EncoderSqLyr* l)
{
    uint32_t v = 1u << 23;
    v |= uint32_t(l->idrFlag & 1) << 22;
    v |= uint32_t(l->priorityId & 63) << 16;
    v |= uint32_t(l->noInterLayerPredFlag & 1) << 15;
    v |= uint32_t(l->dependencyId & 7) << 12;
    v |= uint32_t(l->qualityId & 15) << 8;
    v |= uint32_t(l->temporalId & 7) << 5;
    v |= uint32_t(l->useRefBasePicFlag & 1) << 4;
    v |= uint32_t(l->discardableFlag & 1) << 3;
    v |= uint32_t(l->outputFlag & 1) << 2;
    v |= 3; /* reserved_three_2bits */
    return ZelBitWriterPutBits(bs, v, 24);
}

/* store_ref_base_pic_flag and an empty dec_ref_base_pic_marking: no base marking is ever written (the
   frame set-up clears the layer's adaptive mark; slice threads write headers at once). */
static uint32_t PutBaseMarking_(ZelBitstream* bs, const ZelH264EncoderSqLyr* l)
{
    uint32_t bits = ZelBitWriterPutBits(bs, l->storeRefBasePicFlag, 1);
    if ((l->useRefBasePicFlag || l->storeRefBasePicFlag) && !l->idrFlag)
        bits += ZelBitWriterPutBits(bs, 0, 1);
    return bits;
}

uint32_t ZelPutPrefixNalUnit(ZelBitstream* bs, ZelH264EncoderSqLyr* layer, ZelBool startCode)
{
    uint32_t bits = StartCode_(bs, startCode);
    bits += ZelBitWriterPutNalHeader(bs, layer->nalRefIdc, 14);
    bits += ZelPutNalUnitHeaderSvcExtension(bs, layer);
    if (layer->nalRefIdc == 0)
        return bits;
    bits += PutBaseMarking_(bs, layer);
    bits += ZelBitWriterPutBits(bs, 0, 1); /* additional_prefix_nal_unit_extension_flag */
    return bits + ZelBitWriterPutTrailingBits(bs);
}

static uint32_t PutFrameNum_(ZelBitstream* bs, const ZelH264Sps* sps, uint16_t frameNum)
{
    return ZelBitWriterPutBits(bs, frameNum, sps->log2_max_frame_num_minus4 + 4u);
}

static uint32_t PutRefCount_(ZelBitstream* bs, const ZelH264SliceFields* h)
{
    uint32_t bits = ZelBitWriterPutBits(bs, h->num_ref_idx_active_override_flag, 1);
    if (h->num_ref_idx_active_override_flag)
        bits += ZelBitWriterPutUe8(bs, h->num_ref_idx_l0_active_minus1);
    return bits;
}

static uint32_t PutListModification_(ZelBitstream* bs, const ZelH264RefPicMarking* m)
{
    uint32_t bits = ZelBitWriterPutBits(bs, m->ref_pic_list_modification_flag_l0, 1);
    if (!m->ref_pic_list_modification_flag_l0)
        return bits;
    for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO; ++i)
    {
        const uint8_t idc = m->modification_of_pic_nums_idc[i];
        bits += ZelBitWriterPutUe8(bs, idc);
        if (idc == 0 || idc == 1)
            bits += ZelBitWriterPutUe(bs, m->abs_diff_pic_num_minus1[i]);
        else if (idc == 2)
            bits += ZelBitWriterPutUe8(bs, m->modification_long_term_pic_num[i]);
        if (idc == 3)
            break;
    }
    return bits;
}

static uint32_t PutMarking_(ZelBitstream* bs, const ZelH264RefPicMarking* m, ZelBool idr)
{
    if (idr)
        return ZelBitWriterPutBits(bs, m->no_output_of_prior_pics_flag, 1) +
               ZelBitWriterPutBits(bs, m->long_term_reference_flag, 1);
    uint32_t bits = ZelBitWriterPutBits(bs, m->adaptive_ref_pic_marking_mode_flag, 1);
    if (!m->adaptive_ref_pic_marking_mode_flag)
        return bits;
    for (uint32_t i = 0; i < ZEL_H264_MAX_MMCO; ++i)
    {
        const uint8_t op = m->memory_management_control_operation[i];
        bits += ZelBitWriterPutUe8(bs, op);
        if (op == 1 || op == 3)
            bits += ZelBitWriterPutUe(bs, m->difference_of_pic_nums_minus1[i]);
        if (op == 2)
            bits += ZelBitWriterPutUe8(bs, m->long_term_pic_num[i]);
        if (op == 3 || op == 6)
            bits += ZelBitWriterPutUe8(bs, m->long_term_frame_idx[i]);
        if (op == 4)
            bits += ZelBitWriterPutUe8(bs, m->max_long_term_frame_idx_plus1[i]);
        if (op == 0)
            break;
    }
    return bits;
}

static uint32_t PutQpAndDeblocking_(ZelBitstream* bs, const ZelH264Pps* pps, ZelH264SliceFields* h,
                                    uint8_t idc)
{
    h->slice_qp_delta = int8_t(int32_t(h->qp) - (pps->pic_init_qp_minus26 + 26));
    uint32_t bits = ZelPutSe8(bs, h->slice_qp_delta);
    if (!pps->deblocking_filter_control_present_flag)
        return bits;
    if (h->disable_deblocking_filter_idc == 1)
        return bits + ZelBitWriterPutUe8(bs, 1);
    bits += ZelBitWriterPutUe8(bs, idc);
    bits += ZelPutSe8(bs, h->slice_alpha_c0_offset_div2);
    return bits + ZelPutSe8(bs, h->slice_beta_offset_div2);
}

uint32_t ZelPutSliceHeaderAvc(const ZelH264EncoderSqLyr* l, ZelH264EncoderSlice* s, ZelBool startCode)
{
    ZelBitstream* bs = &s->bs;
    ZelH264SliceFields* h = &s->header;
    const ZelH264Pps* pps = l->pps;
    uint32_t bits = StartCode_(bs, startCode);
    bits += ZelBitWriterPutNalHeader(bs, l->nalRefIdc, l->nalUnitType);
    bits += ZelBitWriterPutUe(bs, h->first_mb_in_slice);
    bits += ZelBitWriterPutUe8(bs, h->slice_type);
    bits += ZelBitWriterPutUe8(bs, pps->pic_parameter_set_id);
    bits += PutFrameNum_(bs, l->sps, h->frame_num);
    if (l->nalUnitType == 5)
        bits += ZelBitWriterPutUe(bs, l->idrPicId);
    if (pps->redundant_pic_cnt_present_flag)
        bits += ZelBitWriterPutUe8(bs, 0);
    if (h->slice_type == 0 || h->slice_type == 1 || h->slice_type == 3)
        bits += PutRefCount_(bs, h);
    if (h->slice_type != 2)
        bits += PutListModification_(bs, &l->refSyntax);
    if (l->nalRefIdc != 0)
        bits += PutMarking_(bs, &l->refSyntax, l->nalUnitType == 5 || l->idrFlag);
    if (pps->entropy_coding_mode_flag && h->slice_type != 2)
        bits += ZelBitWriterPutUe8(bs, h->cabac_init_idc);
    /* Higher temporal layers may ask for the full filter across slice edges instead of idc 2. */
    const uint8_t idc =
        l->temporalId > 1 && h->disable_deblocking_filter_idc == 2 && (l->deblockingMode & 0x80)
            ? 0
            : h->disable_deblocking_filter_idc;
    return bits + PutQpAndDeblocking_(bs, pps, h, idc);
}

uint32_t ZelPutSliceHeaderSvc(ZelH264EncoderSqLyr* l, ZelH264EncoderSlice* s, ZelBool startCode)
{
    ZelBitstream* bs = &s->bs;
    ZelH264SliceFields* h = &s->header;
    const ZelH264Pps* pps = l->pps;
    const ZelH264Sps* sps = l->sps;
    const uint32_t type = h->slice_type - 10u; /* EP 0, EB 1, EI 2 */
    uint32_t bits = StartCode_(bs, startCode);
    bits += ZelBitWriterPutNalHeader(bs, l->nalRefIdc, l->nalUnitType);
    bits += ZelPutNalUnitHeaderSvcExtension(bs, l);
    bits += ZelBitWriterPutUe(bs, h->first_mb_in_slice);
    bits += ZelBitWriterPutUe8(bs, uint8_t(type));
    bits += ZelBitWriterPutUe8(bs, pps->pic_parameter_set_id);
    bits += PutFrameNum_(bs, sps, h->frame_num);
    if (l->idrFlag)
        bits += ZelBitWriterPutUe(bs, l->idrPicId);
    if (pps->redundant_pic_cnt_present_flag)
        bits += ZelBitWriterPutUe8(bs, 0);
    if (l->qualityId == 0)
    {
        if (type == 0 || type == 1)
            bits += PutRefCount_(bs, h);
        if (type != 2)
            bits += PutListModification_(bs, &l->refSyntax);
        if (l->nalRefIdc != 0)
        {
            bits += PutMarking_(bs, &l->refSyntax, l->idrFlag);
            if (!sps->slice_header_restriction_flag)
                bits += PutBaseMarking_(bs, l);
        }
    }
    if (pps->entropy_coding_mode_flag && type != 2)
        bits += ZelBitWriterPutUe8(bs, h->cabac_init_idc);
    bits += PutQpAndDeblocking_(bs, pps, h, h->disable_deblocking_filter_idc);
    if (!l->noInterLayerPredFlag)
    {
        if (l->qualityId == 0)
        {
            bits += ZelBitWriterPutUe8(bs, l->refLayerDqId);
            if (sps->inter_layer_deblocking_filter_control_present_flag)
            {
                bits += ZelBitWriterPutUe8(bs, l->interLayerDeblockingIdc);
                if (l->interLayerDeblockingIdc != 1)
                {
                    bits += ZelPutSe8(bs, l->interLayerAlphaOffset);
                    bits += ZelPutSe8(bs, l->interLayerBetaOffset);
                }
            }
            bits += ZelBitWriterPutBits(bs, l->constrainedIntraResampling, 1);
        }
        bits += ZelBitWriterPutBits(bs, h->slice_skip_flag, 1);
        if (h->slice_skip_flag)
            bits += ZelBitWriterPutUe(bs, h->num_mbs_in_slice_minus1);
        else
        {
            bits += ZelBitWriterPutBits(bs, h->adaptive_base_mode_flag, 1);
            if (!h->adaptive_base_mode_flag)
                bits += ZelBitWriterPutBits(bs, h->default_base_mode_flag, 1);
            if (!h->default_base_mode_flag)
            {
                bits += ZelBitWriterPutBits(bs, h->adaptive_motion_prediction_flag, 1);
                if (!h->adaptive_motion_prediction_flag)
                    bits += ZelBitWriterPutBits(bs, h->default_motion_prediction_flag, 1);
            }
            bits += ZelBitWriterPutBits(bs, h->adaptive_residual_prediction_flag, 1);
            if (!h->adaptive_residual_prediction_flag)
                bits += ZelBitWriterPutBits(bs, h->default_residual_prediction_flag, 1);
        }
    }
    if (!sps->slice_header_restriction_flag && !h->slice_skip_flag)
    {
        bits += ZelBitWriterPutBits(bs, h->scan_idx_start, 4);
        bits += ZelBitWriterPutBits(bs, h->scan_idx_end, 4);
    }
    return bits;
}

uint32_t ZelPutSliceDataTrailingBits(ZelBitstream* bs, ZelBool cabac)
{
    if (!cabac)
        return ZelBitWriterPutTrailingBits(bs);
    uint32_t bits = 0;
    if (bs->bitOffset != 0)
        bits += ZelBitWriterPutBits(bs, 0, 8u - uint32_t(bs->bitOffset));
    return bits + ZelBitWriterPutBits(bs, 0, 16); /* cabac_zero_word */
}

/* Largest unit written aside: an SPS with its VUI stays far below it. */
static const uint32_t kScratchBytes_ = 2048;

template <typename Write>
static int32_t Append_(ZelDataBuffer* buffer, Write write)
{
    uint8_t scratch[kScratchBytes_ + 8];
    memset(scratch, 0, sizeof(scratch));
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, scratch, kScratchBytes_);
    const uint32_t bits = write(&bs);
    const uint32_t bytes = (bits + 7) / 8;
    if (buffer == NULL || buffer->data == NULL || bytes > kScratchBytes_ ||
        bytes > ZelDataBufferGetCapacity(buffer) - buffer->size)
        return ZEL_H264ENC_BUFFER_TOO_SMALL;
    memcpy(buffer->data + buffer->size, scratch, bytes);
    ZelDataBufferSetSize(buffer, buffer->size + bytes);
    return ZEL_H264ENC_OK;
}

int32_t ZelH264EncoderAppendPrefixNal(ZelH264EncoderSqLyr* layer, ZelBool startCode, ZelDataBuffer* buffer)
{
    return Append_(buffer, [&](ZelBitstream* bs) { return ZelPutPrefixNalUnit(bs, layer, startCode); });
}

int32_t ZelH264EncoderAppendPps(const ZelH264Pps* pps, ZelBool startCode, ZelDataBuffer* buffer)
{
    return Append_(buffer, [&](ZelBitstream* bs) { return ZelPutPpsNalUnit(bs, pps, startCode); });
}

int32_t ZelH264EncoderAppendSps(const ZelH264Sps* sps, ZelBool startCode, ZelDataBuffer* buffer)
{
    return Append_(buffer, [&](ZelBitstream* bs) { return ZelH264WriteSpsNalUnit(bs, sps, startCode); });
}
