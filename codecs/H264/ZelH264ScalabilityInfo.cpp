#include "codecs/H264/ZelH264ScalabilityInfo.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264Sei.h"

#include <string.h>

namespace
{
struct Reader_
{
    ZelBitstream* bs;
    uint32_t Bits(uint32_t n) { return ZelBitstreamReadBits(bs, n); }
    uint8_t Flag() { return uint8_t(ZelBitstreamReadBit(bs)); }
    uint16_t Ue16()
    {
        uint16_t v;
        ZelBitstreamReadUe16(bs, &v);
        return v;
    }
    uint32_t Ue32()
    {
        uint32_t v;
        ZelBitstreamReadUe32(bs, &v);
        return v;
    }
    bool PastEnd() const { return bs->bytePos > bs->size; }
};

ZelH264LayerParam* NewEntry_(ZelAllocator* allocator)
{
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelH264LayerParam));
    if (block != NULL)
        memset(block, 0, sizeof(ZelH264LayerParam));
    return static_cast<ZelH264LayerParam*>(block);
}

void FreeEntries_(ZelH264LayerParamTable* table, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i)
    {
        if (table->entries[i] != NULL)
            ZelAllocatorDeallocate(table->allocator, table->entries[i], sizeof(ZelH264LayerParam));
        table->entries[i] = NULL;
    }
}

/* Makes entries up to count exist; on failure gives back the ones just made. */
bool GrowEntries_(ZelH264LayerParamTable* table, uint32_t count)
{
    const uint32_t from = table->entryCount;
    for (uint32_t i = from; i < count; ++i)
    {
        table->entries[i] = NewEntry_(table->allocator);
        if (table->entries[i] == NULL)
        {
            FreeEntries_(table, from, i);
            return false;
        }
    }
    if (count > table->entryCount)
        table->entryCount = uint16_t(count);
    return true;
}

void CopyPriorityLayers_(ZelH264LayerParamTable* table, const ZelH264LayerParamTable* other)
{
    table->pr_num_dId_minus1 = other->pr_num_dId_minus1;
    const uint32_t groups = other->pr_num_dId_minus1 < 3 ? other->pr_num_dId_minus1 + 1u : 3u;
    for (uint32_t j = 0; j < groups; ++j)
    {
        table->pr_dependency_id[j] = other->pr_dependency_id[j];
        table->pr_num_minus1[j] = other->pr_num_minus1[j];
        const uint32_t n = other->pr_num_minus1[j] < 16 ? other->pr_num_minus1[j] + 1u : 16u;
        for (uint32_t k = 0; k < n; ++k)
        {
            table->pr_id[j][k] = other->pr_id[j][k];
            table->pr_profile_level_idc[j][k] = other->pr_profile_level_idc[j][k];
            table->pr_avg_bitrate[j][k] = other->pr_avg_bitrate[j][k];
            table->pr_max_bitrate[j][k] = other->pr_max_bitrate[j][k];
        }
    }
    if (other->priority_id_setting_flag)
    {
        const void* end = memchr(other->priority_id_setting_uri, 0, sizeof(other->priority_id_setting_uri));
        const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - other->priority_id_setting_uri) + 1
                             : sizeof(other->priority_id_setting_uri);
        memcpy(table->priority_id_setting_uri, other->priority_id_setting_uri, n);
    }
}

inline uint32_t Min_(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

/* One layer's fields; false when refused. */
bool ReadLayer_(Reader_& r, ZelH264LayerParamTable* table, ZelH264LayerParam* e)
{
    memset(e, 0, sizeof(*e));
    e->layer_id = r.Ue16();
    e->priority_id = uint8_t(r.Bits(6));
    e->discardable_flag = r.Flag();
    e->dependency_id = uint8_t(r.Bits(3));
    e->quality_id = uint8_t(r.Bits(4));
    e->temporal_id = uint8_t(r.Bits(3));
    e->sub_pic_layer_flag = r.Flag();
    e->sub_region_layer_flag = r.Flag();
    e->iroi_division_info_present_flag = r.Flag();
    e->profile_level_info_present_flag = r.Flag();
    e->bitrate_info_present_flag = r.Flag();
    e->frm_rate_info_present_flag = r.Flag();
    e->frm_size_info_present_flag = r.Flag();
    e->layer_dependency_info_present_flag = r.Flag();
    e->parameter_sets_info_present_flag = r.Flag();
    e->bitstream_restriction_info_present_flag = r.Flag();
    e->exact_inter_layer_pred_flag = r.Flag();
    if (e->sub_pic_layer_flag || e->iroi_division_info_present_flag)
        e->exact_sample_value_match_flag = r.Flag();
    e->layer_conversion_flag = r.Flag();
    e->layer_output_flag = r.Flag();
    if (e->profile_level_info_present_flag)
        e->layer_level = uint8_t(r.Bits(24));
    if (e->bitrate_info_present_flag)
    {
        e->avg_bitrate = uint16_t(r.Bits(16));
        e->max_bitrate_layer = uint16_t(r.Bits(16));
        e->max_bitrate_layer_representation = uint16_t(r.Bits(16));
        e->max_bitrate_calc_window = uint16_t(r.Bits(16));
    }
    if (e->frm_rate_info_present_flag)
    {
        e->constant_frm_rate_idc = uint8_t(r.Bits(2));
        e->avg_frm_rate = uint16_t(r.Bits(16));
    }
    if (e->frm_size_info_present_flag || e->iroi_division_info_present_flag)
    {
        e->frm_width_in_mbs_minus1 = r.Ue16();
        e->frm_height_in_mbs_minus1 = r.Ue16();
    }
    if (e->sub_region_layer_flag)
    {
        e->base_region_layer_id = r.Ue16();
        e->dynamic_rect_flag = r.Flag();
        if (!e->dynamic_rect_flag)
        {
            e->horizontal_offset = uint16_t(r.Bits(16));
            e->vertical_offset = uint16_t(r.Bits(16));
            e->region_width = uint16_t(r.Bits(16));
            e->region_height = uint16_t(r.Bits(16));
        }
    }
    if (e->sub_pic_layer_flag)
        e->roi_id = r.Ue16();
    if (e->iroi_division_info_present_flag)
    {
        e->iroi_grid_flag = r.Flag();
        if (e->iroi_grid_flag)
        {
            e->grid_width_in_mbs_minus1 = r.Ue16();
            e->grid_height_in_mbs_minus1 = r.Ue16();
        }
        else
        {
            if (r.Ue32() != 0)
                return false;
            e->first_mb_in_roi = r.Ue16();
            e->roi_width_in_mbs_minus1 = r.Ue16();
            e->roi_height_in_mbs_minus1 = r.Ue16();
        }
    }
    if (e->layer_dependency_info_present_flag)
    {
        const uint32_t n = r.Ue32();
        if (n > ZEL_H264_SCALABILITY_MAX_LAYERS)
            return false;
        e->num_directly_dependent_layers = uint16_t(n);
        for (uint32_t j = 0; j < n; ++j)
        {
            e->directly_dependent_layer_id_delta_minus1[j] = r.Ue16();
            e->dependent_layer_id[j] = uint16_t(e->layer_id - e->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
    }
    else
    {
        const uint32_t delta = r.Ue32();
        if (delta > e->layer_id)
            return false;
        const uint32_t source = e->layer_id - delta;
        if (source >= ZEL_H264_SCALABILITY_MAX_LAYERS || source >= table->entryCount || table->entries[source] == NULL)
            return false;
        e->layer_dependency_info_src_layer_id_delta = uint16_t(delta);
        const ZelH264LayerParam* s = table->entries[source];
        e->num_directly_dependent_layers = s->num_directly_dependent_layers;
        memmove(e->dependent_layer_id, s->dependent_layer_id, sizeof(e->dependent_layer_id));
    }
    if (e->parameter_sets_info_present_flag)
    {
        uint32_t n = r.Ue32();
        if (n > 31)
            return false;
        e->num_seq_parameter_set_minus1 = uint16_t(n);
        for (uint32_t j = 0; j <= n && !r.PastEnd(); ++j)
            e->seq_parameter_set_id_delta[j] = r.Ue16();
        n = r.Ue32();
        if (n > 31)
            return false;
        e->num_subset_seq_parameter_set_minus1 = uint16_t(n);
        for (uint32_t j = 0; j <= n && !r.PastEnd(); ++j)
            e->subset_seq_parameter_set_id_delta[j] = r.Ue16();
        n = r.Ue32();
        if (n > 255)
            return false;
        e->num_pic_parameter_set_minus1 = uint16_t(n);
        for (uint32_t j = 0; j <= n && !r.PastEnd(); ++j)
            e->pic_parameter_set_id_delta[j] = r.Ue16();
    }
    else
        e->parameter_sets_info_src_layer_id_delta = r.Ue16();
    if (e->bitstream_restriction_info_present_flag)
    {
        e->motion_vectors_over_pic_boundaries_flag = r.Flag();
        e->max_bytes_per_pic_denom = r.Ue16();
        e->max_bits_per_mb_denom = r.Ue16();
        e->log2_max_mv_length_horizontal = r.Ue16();
        e->log2_max_mv_length_vertical = r.Ue16();
        e->max_num_reorder_frames = r.Ue16();
        e->max_dec_frame_buffering = r.Ue16();
    }
    if (e->layer_conversion_flag)
    {
        e->conversion_type_idc = r.Ue16();
        for (uint32_t j = 0; j < 2; ++j)
        {
            e->rewriting_info_flag[j] = r.Flag();
            if (!e->rewriting_info_flag[j])
                continue;
            e->rewriting_profile_level_idc[j] = uint16_t(r.Bits(24));
            e->rewriting_avg_bitrate[j] = uint16_t(r.Bits(16));
            e->rewriting_max_bitrate[j] = uint16_t(r.Bits(16));
        }
    }
    return true;
}

struct Writer_
{
    ZelBitstream* bs;
    void Bits(uint32_t v, uint32_t n) { ZelBitWriterPutBits(bs, v, n); }
    void Ue(uint16_t v) { ZelBitWriterPutUe16(bs, v); }
};

bool WriteLayer_(Writer_& w, const ZelH264LayerParam* e)
{
    w.Ue(e->layer_id);
    w.Bits(e->priority_id, 6);
    w.Bits(e->discardable_flag, 1);
    w.Bits(e->dependency_id, 3);
    w.Bits(e->quality_id, 4);
    w.Bits(e->temporal_id, 3);
    const uint8_t flags[] = {e->sub_pic_layer_flag,
                             e->sub_region_layer_flag,
                             e->iroi_division_info_present_flag,
                             e->profile_level_info_present_flag,
                             e->bitrate_info_present_flag,
                             e->frm_rate_info_present_flag,
                             e->frm_size_info_present_flag,
                             e->layer_dependency_info_present_flag,
                             e->parameter_sets_info_present_flag,
                             e->bitstream_restriction_info_present_flag,
                             e->exact_inter_layer_pred_flag};
    for (uint8_t flag : flags)
        w.Bits(flag, 1);
    if (e->sub_pic_layer_flag || e->iroi_division_info_present_flag)
        w.Bits(e->exact_sample_value_match_flag, 1);
    w.Bits(e->layer_conversion_flag, 1);
    w.Bits(e->layer_output_flag, 1);
    if (e->profile_level_info_present_flag)
        w.Bits(e->layer_level, 24);
    if (e->bitrate_info_present_flag)
    {
        w.Bits(e->avg_bitrate, 16);
        w.Bits(e->max_bitrate_layer, 16);
        w.Bits(e->max_bitrate_layer_representation, 16);
        w.Bits(e->max_bitrate_calc_window, 16);
    }
    if (e->frm_rate_info_present_flag)
    {
        w.Bits(e->constant_frm_rate_idc, 2);
        w.Bits(e->avg_frm_rate, 16);
    }
    if (e->frm_size_info_present_flag || e->iroi_division_info_present_flag)
    {
        w.Ue(e->frm_width_in_mbs_minus1);
        w.Ue(e->frm_height_in_mbs_minus1);
    }
    if (e->sub_region_layer_flag)
    {
        w.Ue(e->base_region_layer_id);
        w.Bits(e->dynamic_rect_flag, 1);
        if (!e->dynamic_rect_flag)
        {
            w.Bits(e->horizontal_offset, 16);
            w.Bits(e->vertical_offset, 16);
            w.Bits(e->region_width, 16);
            w.Bits(e->region_height, 16);
        }
    }
    if (e->sub_pic_layer_flag)
        w.Ue(e->roi_id);
    if (e->iroi_division_info_present_flag)
    {
        w.Bits(e->iroi_grid_flag, 1);
        if (e->iroi_grid_flag)
        {
            w.Ue(e->grid_width_in_mbs_minus1);
            w.Ue(e->grid_height_in_mbs_minus1);
        }
        else
        {
            w.Ue(e->num_rois_minus1);
            if (e->num_rois_minus1 != 0)
                return false;
            w.Ue(e->first_mb_in_roi);
            w.Ue(e->roi_width_in_mbs_minus1);
            w.Ue(e->roi_height_in_mbs_minus1);
        }
    }
    if (e->layer_dependency_info_present_flag)
    {
        const uint32_t n = Min_(e->num_directly_dependent_layers, ZEL_H264_SCALABILITY_MAX_LAYERS);
        w.Ue(uint16_t(n));
        for (uint32_t j = 0; j < n; ++j)
            w.Ue(e->directly_dependent_layer_id_delta_minus1[j]);
    }
    else
        w.Ue(e->layer_dependency_info_src_layer_id_delta);
    if (e->parameter_sets_info_present_flag)
    {
        uint32_t n = Min_(e->num_seq_parameter_set_minus1, 31);
        w.Ue(uint16_t(n));
        for (uint32_t j = 0; j <= n; ++j)
            w.Ue(e->seq_parameter_set_id_delta[j]);
        n = Min_(e->num_subset_seq_parameter_set_minus1, 31);
        w.Ue(uint16_t(n));
        for (uint32_t j = 0; j <= n; ++j)
            w.Ue(e->subset_seq_parameter_set_id_delta[j]);
        n = Min_(e->num_pic_parameter_set_minus1, 255);
        w.Ue(uint16_t(n));
        for (uint32_t j = 0; j <= n; ++j)
            w.Ue(e->pic_parameter_set_id_delta[j]);
    }
    else
        w.Ue(e->parameter_sets_info_src_layer_id_delta);
    if (e->bitstream_restriction_info_present_flag)
    {
        w.Bits(e->motion_vectors_over_pic_boundaries_flag, 1);
        w.Ue(e->max_bytes_per_pic_denom);
        w.Ue(e->max_bits_per_mb_denom);
        w.Ue(e->log2_max_mv_length_horizontal);
        w.Ue(e->log2_max_mv_length_vertical);
        w.Ue(e->max_num_reorder_frames);
        w.Ue(e->max_dec_frame_buffering);
    }
    if (e->layer_conversion_flag)
    {
        w.Ue(e->conversion_type_idc);
        for (uint32_t j = 0; j < 2; ++j)
        {
            w.Bits(e->rewriting_info_flag[j], 1);
            if (!e->rewriting_info_flag[j])
                continue;
            w.Bits(e->rewriting_profile_level_idc[j], 24);
            w.Bits(e->rewriting_avg_bitrate[j], 16);
            w.Bits(e->rewriting_max_bitrate[j], 16);
        }
    }
    return true;
}

/* Walks the payload headers of an SEI RBSP up to payload number index (all of them for UINT32_MAX). At
   the wanted payload bs stands at its first byte. A payload longer than the data left ends the walk
   after it, as skipping it passes the end. */
uint32_t WalkPayloads_(ZelBitstream* bs, uint32_t index, uint32_t* count, uint32_t* types, uint32_t* foundType,
                       uint32_t* foundSize, bool* found)
{
    *count = 0;
    *found = false;
    do
    {
        uint32_t type, size;
        ZelH264SeiReadPayloadType(bs, &type);
        ZelH264SeiReadPayloadSize(bs, &size);
        if (*count == ZEL_H264_SEI_MAX_PAYLOADS)
            return ZEL_H264_ERR_SEI_NUM_TOO_LARGE;
        if (types != NULL)
            types[*count] = type;
        if (*count == index)
        {
            *foundType = type;
            *foundSize = size;
            *found = true;
            ++*count;
            return ZEL_H264_OK;
        }
        ++*count;
        const uint32_t left = bs->bytePos < bs->size ? bs->size - bs->bytePos : 0;
        if (size > left)
            break;
        bs->bitPos += 8 * size;
        bs->bytePos = bs->bitPos >> 3;
    } while (ZelBitstreamMoreRbspData(bs));
    return ZEL_H264_OK;
}
} // namespace

ZelH264LayerParamTable* ZelH264LayerParamTableConstruct(ZelH264LayerParamTable* table, uint32_t layers,
                                                        ZelAllocator* allocator)
{
    if (table == NULL || layers == 0 || layers > ZEL_H264_SCALABILITY_MAX_LAYERS)
        return NULL;
    memset(table, 0, sizeof(*table));
    table->allocator = allocator;
    table->temporal_id_nesting_flag = 1;
    table->num_layers_minus1 = uint16_t(layers - 1);
    for (uint32_t i = 0; i < layers; ++i)
    {
        ZelH264LayerParam* entry = NewEntry_(allocator);
        if (entry == NULL)
        {
            FreeEntries_(table, 0, i);
            return NULL;
        }
        ZelH264LayerParamConstruct(entry, uint16_t(i), uint8_t(i & 7), uint8_t((i >> 3) & 7), uint8_t((i >> 6) & 15),
                                   allocator);
        table->entries[i] = entry;
    }
    table->entryCount = uint16_t(layers);
    return table;
}

ZelBool ZelH264LayerParamTableAllocate(ZelH264LayerParamTable* table, uint32_t layers,
                                       ZelAllocator* allocator)
{
    return ZelH264LayerParamTableConstruct(table, layers, allocator) != NULL;
}

ZelH264LayerParamTable* ZelH264LayerParamTableConstructCopy(ZelH264LayerParamTable* table,
                                                            const ZelH264LayerParamTable* other)
{
    if (table == NULL || other == NULL)
        return NULL;
    memset(table, 0, sizeof(*table));
    table->allocator = other->allocator;
    return ZelH264LayerParamTableAssign(table, other);
}

ZelH264LayerParamTable* ZelH264LayerParamTableAssign(ZelH264LayerParamTable* table,
                                                     const ZelH264LayerParamTable* other)
{
    if (table == NULL || other == NULL)
        return NULL;
    if (table == other)
        return table;
    const uint32_t layers = Min_(uint32_t(other->num_layers_minus1) + 1, ZEL_H264_SCALABILITY_MAX_LAYERS);
    const uint32_t before = table->entryCount;
    if (!GrowEntries_(table, layers))
        return NULL;
    for (uint32_t i = 0; i < layers; ++i)
    {
        if (other->entries[i] == NULL)
        {
            FreeEntries_(table, before, table->entryCount);
            table->entryCount = uint16_t(before);
            return NULL;
        }
        ZelH264LayerParamAssign(table->entries[i], other->entries[i]);
    }
    table->temporal_id_nesting_flag = other->temporal_id_nesting_flag;
    table->priority_layer_info_present_flag = other->priority_layer_info_present_flag;
    table->priority_id_setting_flag = other->priority_id_setting_flag;
    table->num_layers_minus1 = uint16_t(layers - 1);
    CopyPriorityLayers_(table, other);
    return table;
}

uint32_t ZelH264LayerParamTableDestruct(ZelH264LayerParamTable* table)
{
    FreeEntries_(table, 0, table->entryCount);
    table->entryCount = 0;
    table->num_layers_minus1 = 0;
    return 0;
}

ZelH264LayerParam* ZelH264LayerParamConstruct(ZelH264LayerParam* entry, uint16_t layerId, uint8_t temporalId,
                                              uint8_t dependencyId, uint8_t qualityId, ZelAllocator* allocator)
{
    (void)allocator;
    if (entry == NULL)
        return NULL;
    memset(entry, 0, sizeof(*entry));
    entry->layer_id = layerId;
    entry->temporal_id = temporalId;
    entry->dependency_id = dependencyId;
    entry->quality_id = qualityId;
    return entry;
}

ZelH264LayerParam* ZelH264LayerParamConstructCopy(ZelH264LayerParam* entry, const ZelH264LayerParam* other)
{
    return ZelH264LayerParamAssign(entry, other);
}

ZelH264LayerParam* ZelH264LayerParamAssign(ZelH264LayerParam* entry, const ZelH264LayerParam* other)
{
    if (entry == NULL || other == NULL)
        return NULL;
    if (entry != other)
    {
        // The derived dependent layer ids stay the destination's.
        uint16_t dependent[ZEL_H264_SCALABILITY_MAX_LAYERS];
        memcpy(dependent, entry->dependent_layer_id, sizeof(dependent));
        memcpy(entry, other, sizeof(*entry));
        memcpy(entry->dependent_layer_id, dependent, sizeof(dependent));
    }
    return entry;
}

void ZelH264LayerParamDestruct(ZelH264LayerParam* entry)
{
    (void)entry;
}

uint32_t ZelH264SeiReadScalabilityInfo(ZelH264LayerParamTable* table, ZelBitstream* bs)
{
    Reader_ r{bs};
    const uint32_t start = bs->bitPos;
    table->temporal_id_nesting_flag = r.Flag();
    table->priority_layer_info_present_flag = r.Flag();
    table->priority_id_setting_flag = r.Flag();
    const uint32_t last = r.Ue32();
    if (last >= ZEL_H264_SCALABILITY_MAX_LAYERS)
        return 0;
    if (!GrowEntries_(table, last + 1))
        return 0;
    table->num_layers_minus1 = uint16_t(last);
    for (uint32_t i = 0; i <= last && !r.PastEnd(); ++i)
        if (!ReadLayer_(r, table, table->entries[i]))
            return 0;
    if (table->priority_layer_info_present_flag)
    {
        const uint32_t groups = r.Ue32();
        if (groups > 2)
            return 0;
        table->pr_num_dId_minus1 = uint16_t(groups);
        for (uint32_t i = 0; i <= groups && !r.PastEnd(); ++i)
        {
            table->pr_dependency_id[i] = uint8_t(r.Bits(3));
            const uint32_t n = r.Ue32();
            if (n > 15)
                return 0;
            table->pr_num_minus1[i] = uint16_t(n);
            for (uint32_t j = 0; j <= n && !r.PastEnd(); ++j)
            {
                table->pr_id[i][j] = r.Ue16();
                table->pr_profile_level_idc[i][j] = r.Bits(24);
                table->pr_avg_bitrate[i][j] = uint16_t(r.Bits(16));
                table->pr_max_bitrate[i][j] = uint16_t(r.Bits(16));
            }
        }
    }
    if (table->priority_id_setting_flag)
    {
        for (uint32_t i = 0; i < sizeof(table->priority_id_setting_uri) && !r.PastEnd(); ++i)
        {
            table->priority_id_setting_uri[i] = uint8_t(r.Bits(8));
            if (table->priority_id_setting_uri[i] == 0)
                break;
        }
    }
    if (((bs->bitPos - start) & 7) != 0)
        ZelBitstreamReadTrailingBits(bs);
    return bs->bitPos - start;
}

uint32_t ZelH264SeiWriteScalabilityInfo(const ZelH264LayerParamTable* table, ZelBitstream* bs)
{
    Writer_ w{bs};
    const uint32_t start = bs->bitPos;
    const uint32_t sizeByte = bs->bytePos;
    w.Bits(0, 8);
    w.Bits(table->temporal_id_nesting_flag, 1);
    w.Bits(table->priority_layer_info_present_flag, 1);
    w.Bits(table->priority_id_setting_flag, 1);
    const uint32_t last = Min_(table->num_layers_minus1, ZEL_H264_SCALABILITY_MAX_LAYERS - 1);
    w.Ue(uint16_t(last));
    for (uint32_t i = 0; i <= last; ++i)
        if (table->entries[i] == NULL || !WriteLayer_(w, table->entries[i]))
            return 0;
    if (table->priority_layer_info_present_flag)
    {
        const uint32_t groups = Min_(table->pr_num_dId_minus1, 2);
        w.Ue(uint16_t(groups));
        for (uint32_t i = 0; i <= groups; ++i)
        {
            w.Bits(table->pr_dependency_id[i], 3);
            const uint32_t n = Min_(table->pr_num_minus1[i], 15);
            w.Ue(uint16_t(n));
            for (uint32_t j = 0; j <= n; ++j)
            {
                w.Ue(table->pr_id[i][j]);
                w.Bits(table->pr_profile_level_idc[i][j] & 0xFFFFFF, 24);
                w.Bits(table->pr_avg_bitrate[i][j], 16);
                w.Bits(table->pr_max_bitrate[i][j], 16);
            }
        }
    }
    if (table->priority_id_setting_flag)
    {
        const void* end = memchr(table->priority_id_setting_uri, 0, sizeof(table->priority_id_setting_uri));
        if (end == NULL)
            return 0;
        for (const uint8_t* p = table->priority_id_setting_uri; p != end; ++p)
            w.Bits(*p, 8);
        w.Bits(0, 8);
    }
    if (bs->bitOffset != 0)
        ZelBitWriterPutTrailingBits(bs);
    const uint32_t payload = (bs->bitPos - start) / 8 - 1;
    if (payload >= 255)
    {
        const uint32_t extra = payload / 255;
        uint8_t* p = bs->data + sizeByte;
        memmove(p + 1 + extra, p + 1, payload);
        memset(p, 0xFF, extra);
        p[extra] = uint8_t(payload - 255 * extra);
        bs->bitPos += 8 * extra;
        bs->bytePos = bs->bitPos >> 3;
        bs->data[bs->bytePos] = 0;
    }
    else
        bs->data[sizeByte] = uint8_t(payload);
    return bs->bitOffset == 0 ? bs->bitPos - start : 0;
}

void ZelH264LayerParamTableBuildLayerMap(const ZelH264LayerParamTable* table, const ZelH264SeiLayersNotPresent* lnp,
                                         ZelSvcDqTable* map)
{
    ZelSvcDqTableConstruct(map);
    map->count = 1;
    bool marked[ZEL_SVC_DQ_TABLE_LAYERS][ZEL_SVC_DQ_LIST_MAX] = {};
    const uint32_t layers = Min_(uint32_t(table->num_layers_minus1) + 1, table->entryCount);
    for (uint32_t i = 0; i < layers; ++i)
    {
        const ZelH264LayerParam* e = table->entries[i];
        if (e == NULL)
            break;
        const uint32_t t = e->temporal_id, d = e->dependency_id, q = e->quality_id, dq = 16 * d + q;
        if (dq >= ZEL_SVC_DQ_LIST_MAX || t >= ZEL_SVC_DQ_TABLE_LAYERS)
            break;
        bool absent = false;
        if (lnp != NULL)
            for (uint32_t j = 0; j < lnp->num_layers && j < ZEL_H264_SEI_MAX_LAYERS && !absent; ++j)
                absent = lnp->layer_id[j] == e->layer_id;
        if (absent)
            continue;
        marked[t][dq] = true;
        ZelSvcDqList* row = &map->lists[t];
        if (t >= map->count)
            ++map->count;
        if (d >= row->numDependencyLayers)
            ++row->numDependencyLayers;
        if (q >= row->numQualityLayers)
            ++row->numQualityLayers;
    }
    for (uint32_t t = 0; t < map->count && t < ZEL_SVC_DQ_TABLE_LAYERS; ++t)
    {
        ZelSvcDqList* row = &map->lists[t];
        row->ids[0] = 0;
        uint32_t n = 1;
        for (uint32_t dq = 1; dq < ZEL_SVC_DQ_LIST_MAX; ++dq)
            if (marked[t][dq])
                row->ids[n++] = uint8_t(dq);
        row->count = uint8_t(n);
    }
}

uint32_t ZelH264SeiListPayloadTypes(const ZelDataBuffer* rbsp, uint32_t* count, uint32_t* types)
{
    *count = 0;
    if (rbsp->size > ZEL_H264_MAX_NAL_INPUT)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, rbsp->data, rbsp->size);
    uint32_t type, size;
    bool found;
    return WalkPayloads_(&bs, UINT32_MAX, count, types, &type, &size, &found);
}

uint32_t ZelH264SeiReadPayloadAt(const ZelDataBuffer* rbsp, uint32_t index, uint32_t expectedType, void* record)
{
    if (rbsp->size > ZEL_H264_MAX_NAL_INPUT)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, rbsp->data, rbsp->size);
    uint32_t count, type = 0, size = 0;
    bool found;
    const uint32_t walked = WalkPayloads_(&bs, index, &count, NULL, &type, &size, &found);
    if (!found)
        return walked == ZEL_H264_OK ? ZEL_H264_OK : ZEL_H264_ERR_INVALID_SEI;
    if (type != expectedType)
        return ZEL_H264_ERR_INVALID_SEI;
    if (type != 24 && type != 28 && type != 30 && type != 34 && type != 35 && type != 47)
        return ZEL_H264_OK;
    /* A reader given a payload that runs past the data would read beyond the buffer; what it would
       consume could not match the size anyway. */
    const uint32_t left = bs.bytePos < bs.size ? bs.size - bs.bytePos : 0;
    if (size > left)
        return ZEL_H264_ERR_INVALID_SEI;
    // The reader sees only this payload; past it come padding bytes.
    ZelBitstream payload;
    ZelBitstreamConstruct(&payload, rbsp->data + bs.bytePos, size);
    uint32_t bits;
    switch (type)
    {
    case 24: bits = ZelH264SeiReadScalabilityInfo(static_cast<ZelH264LayerParamTable*>(record), &payload); break;
    case 28: bits = ZelH264SeiReadLayersNotPresent(static_cast<ZelH264SeiLayersNotPresent*>(record), &payload); break;
    case 30: bits = ZelH264SeiReadScalableNesting(static_cast<ZelH264SeiScalableNesting*>(record), &payload); break;
    case 34: bits = ZelH264SeiReadTl0PicIdx(static_cast<ZelH264SeiTl0PicIdx*>(record), &payload); break;
    case 35:
        bits = ZelH264SeiReadTlSwitchingPoint(static_cast<ZelH264SeiTlSwitchingPoint*>(record), &payload);
        break;
    case 47:
        bits = ZelH264SeiReadDisplayOrientation(static_cast<ZelH264SeiDisplayOrientation*>(record), &payload);
        break;
    default: return ZEL_H264_OK;
    }
    return bits == 8 * size ? ZEL_H264_OK : ZEL_H264_ERR_INVALID_SEI;
}

uint32_t ZelH264LayerParamTableGetNumLayers(const ZelH264LayerParamTable* table)
{
    return table == NULL ? 0 : uint32_t(table->num_layers_minus1) + 1;
}

uint8_t ZelH264LayerParamTableGetTemporalIdNestingFlag(const ZelH264LayerParamTable* table)
{
    return table == NULL ? 0 : table->temporal_id_nesting_flag;
}

ZelH264LayerParam* ZelH264LayerParamTableGetLayer(const ZelH264LayerParamTable* table, uint32_t index)
{
    if (table == NULL || index > table->num_layers_minus1 || index >= table->entryCount)
        return NULL;
    return table->entries[index];
}

ZelH264LayerParam* ZelH264LayerParamTableGetLayerAt(const ZelH264LayerParamTable* table, uint32_t index)
{
    return ZelH264LayerParamTableGetLayer(table, index);
}

ZelH264LayerParam* ZelH264LayerParamTableFindLayerById(const ZelH264LayerParamTable* table, uint16_t layerId)
{
    for (uint32_t i = 0; table != NULL && i <= table->num_layers_minus1 && i < table->entryCount; ++i)
        if (table->entries[i] != NULL && table->entries[i]->layer_id == layerId)
            return table->entries[i];
    return NULL;
}

ZelH264LayerParam* ZelH264LayerParamTableFindLayer(const ZelH264LayerParamTable* table, uint16_t layerId)
{
    return ZelH264LayerParamTableFindLayerById(table, layerId);
}

ZelH264LayerParam* ZelH264LayerParamTableFindLayerByIds(const ZelH264LayerParamTable* table, uint8_t temporalId,
                                                        uint8_t dependencyId, uint8_t qualityId)
{
    for (uint32_t i = 0; table != NULL && i <= table->num_layers_minus1 && i < table->entryCount; ++i)
    {
        const ZelH264LayerParam* e = table->entries[i];
        if (e != NULL && e->temporal_id == temporalId && e->dependency_id == dependencyId &&
            e->quality_id == qualityId)
            return table->entries[i];
    }
    return NULL;
}

ZelH264LayerParam* ZelH264LayerParamTableFindLayerTdq(const ZelH264LayerParamTable* table, uint8_t temporalId,
                                                      uint8_t dependencyId, uint8_t qualityId)
{
    return ZelH264LayerParamTableFindLayerByIds(table, temporalId, dependencyId, qualityId);
}

ZelBool ZelH264LayerParamTableSetNumLayers(ZelH264LayerParamTable* table, uint32_t layers)
{
    if (table == NULL || layers == 0 || layers > ZEL_H264_SCALABILITY_MAX_LAYERS)
        return ZEL_FALSE;
    // Only layers whose entries exist; the entry count stays what Destruct must free.
    for (uint32_t i = 0; i < layers; ++i)
        if (table->entries[i] == NULL)
            return ZEL_FALSE;
    table->num_layers_minus1 = uint16_t(layers - 1);
    if (layers > table->entryCount)
        table->entryCount = uint16_t(layers);
    return ZEL_TRUE;
}

uint16_t ZelH264LayerParamGetLayerId(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->layer_id;
}

uint8_t ZelH264LayerParamGetTemporalId(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->temporal_id;
}

uint8_t ZelH264LayerParamGetDependencyId(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->dependency_id;
}

uint8_t ZelH264LayerParamGetQualityId(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->quality_id;
}

void ZelH264LayerParamSetLayerId(ZelH264LayerParam* entry, uint16_t layerId)
{
    if (entry != NULL)
        entry->layer_id = layerId;
}

void ZelH264LayerParamSetTemporalId(ZelH264LayerParam* entry, uint8_t temporalId)
{
    if (entry != NULL)
        entry->temporal_id = temporalId;
}

void ZelH264LayerParamSetDependencyId(ZelH264LayerParam* entry, uint8_t dependencyId)
{
    if (entry != NULL)
        entry->dependency_id = dependencyId;
}

void ZelH264LayerParamSetQualityId(ZelH264LayerParam* entry, uint8_t qualityId)
{
    if (entry != NULL)
        entry->quality_id = qualityId;
}

uint8_t ZelH264LayerParamGetFrmRateInfoPresentFlag(const ZelH264LayerParam* entry)
{
    return entry->frm_rate_info_present_flag;
}

uint8_t ZelH264LayerParamGetFrmSizeInfoPresentFlag(const ZelH264LayerParam* entry)
{
    return entry->frm_size_info_present_flag;
}

uint8_t ZelH264LayerParamGetParameterSetsInfoPresentFlag(const ZelH264LayerParam* entry)
{
    return entry->parameter_sets_info_present_flag;
}

double ZelH264LayerParamGetFrameRate(const ZelH264LayerParam* entry)
{
    return entry->avg_frm_rate / 256.0;
}

ZelBool ZelH264LayerParamHasLayerDependencyInfo(const ZelH264LayerParam* entry)
{
    return entry->layer_dependency_info_present_flag || entry->layer_dependency_info_src_layer_id_delta != 0;
}

uint16_t ZelH264LayerParamGetNumDirectlyDependentLayers(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->num_directly_dependent_layers;
}

const uint16_t* ZelH264LayerParamGetDependentLayerIds(const ZelH264LayerParam* entry)
{
    return entry == NULL ? NULL : entry->dependent_layer_id;
}

uint32_t ZelH264LayerParamGetWidthInMbs(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 0 : uint32_t(entry->frm_width_in_mbs_minus1) + 1;
}

uint32_t ZelH264LayerParamGetHeightInMbs(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 0 : uint32_t(entry->frm_height_in_mbs_minus1) + 1;
}

uint16_t ZelH264LayerParamGetFirstSpsIdDelta(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->seq_parameter_set_id_delta[0];
}

uint16_t ZelH264LayerParamGetFirstPpsIdDelta(const ZelH264LayerParam* entry)
{
    return entry == NULL ? 255 : entry->pic_parameter_set_id_delta[0];
}
