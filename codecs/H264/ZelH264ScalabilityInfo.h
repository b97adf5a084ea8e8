/*
 * Holds the in-memory form of the SVC scalability information message, with the functions that
 * build, copy, query, read and write it. A table keeps the message-wide fields and an array of
 * pointers to layer records, and each record carries presence flags that say which of its field
 * groups carry data. The read function fills a table from a bitstream, the write function goes the
 * other way, and the layer map function turns the table into the DQ ids held by each temporal
 * level. Two further functions work on a whole SEI RBSP: one lists the payload types, the other
 * reads the payload at a given index.
 */
#ifndef CODECS_H264_ZELH264SCALABILITYINFO_H
#define CODECS_H264_ZELH264SCALABILITYINFO_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitstream.h"

/* Pointers are enough for the prototypes below, so the full definitions need not be included here.
   An identical typedef may be repeated in C++ and C11, which lets these stand beside the headers
   that define the types. */
typedef struct ZelDataBuffer ZelDataBuffer;
typedef struct ZelSvcDqTable ZelSvcDqTable;
typedef struct ZelH264SeiLayersNotPresent ZelH264SeiLayersNotPresent;

/* Bounds both the table's entries and the dependency lists inside a layer, so num_layers_minus1
   may reach 191 at most. */
#define ZEL_H264_SCALABILITY_MAX_LAYERS 192
/* ZelH264SeiListPayloadTypes takes no capacity argument, so the caller's types array needs room
   for this many values. */
#define ZEL_H264_SEI_MAX_PAYLOADS 100

/* One layer of the scalability information message (payload type 24). */
typedef struct ZelH264LayerParam
{
    uint16_t layer_id;
    uint8_t priority_id;
    uint8_t discardable_flag;
    uint8_t temporal_id;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t sub_pic_layer_flag;
    uint8_t sub_region_layer_flag;
    uint8_t iroi_division_info_present_flag;
    /* The presence flags from here on govern groups of fields further down. Test the flag before
       using its group, because a group that was not in the message has no meaningful values. */
    uint8_t profile_level_info_present_flag;
    uint8_t bitrate_info_present_flag;
    uint8_t frm_rate_info_present_flag;
    uint8_t frm_size_info_present_flag;
    uint8_t layer_dependency_info_present_flag;
    uint8_t parameter_sets_info_present_flag;
    uint8_t bitstream_restriction_info_present_flag;
    uint8_t exact_inter_layer_pred_flag;
    uint8_t exact_sample_value_match_flag;
    uint8_t layer_conversion_flag;
    uint8_t layer_output_flag;
    uint8_t layer_level; /* level_idc of layer_profile_level_idc */
    uint16_t avg_bitrate;
    uint16_t max_bitrate_layer;
    uint16_t max_bitrate_layer_representation;
    uint16_t max_bitrate_calc_window;
    uint8_t constant_frm_rate_idc;
    uint16_t avg_frm_rate; /* frames per 256 seconds */
    /* Sizes count macroblocks of 16 luma samples, less one: a width of 1920 is 120 macroblocks and
       is stored as 119. */
    uint16_t frm_width_in_mbs_minus1;
    uint16_t frm_height_in_mbs_minus1;
    uint16_t base_region_layer_id;
    /* When set, the region may change over time, and the message carries no offsets or sizes for
       it; the four fields below then have no meaning. */
    uint8_t dynamic_rect_flag;
    uint16_t horizontal_offset;
    uint16_t vertical_offset;
    uint16_t region_width;
    uint16_t region_height;
    uint16_t roi_id;
    /* Chooses between two descriptions of the regions: set, the grid cell size applies; clear, the
       regions are listed one by one. The list is limited to one region, which is why the fields
       after num_rois_minus1 are single values and not arrays. */
    uint8_t iroi_grid_flag;
    uint16_t grid_width_in_mbs_minus1;
    uint16_t grid_height_in_mbs_minus1;
    uint16_t num_rois_minus1; /* only 0 */
    uint16_t first_mb_in_roi;
    uint16_t roi_width_in_mbs_minus1;
    uint16_t roi_height_in_mbs_minus1;
    uint16_t num_directly_dependent_layers;
    /* Distances count downwards from this layer's own layer_id, less one. With layer_id 5 and a
       stored 1, the layer depended on is 5 - 1 - 1 = 3, which is the kind of id the next array
       holds. */
    uint16_t directly_dependent_layer_id_delta_minus1[ZEL_H264_SCALABILITY_MAX_LAYERS];
    uint16_t dependent_layer_id[ZEL_H264_SCALABILITY_MAX_LAYERS]; /* derived */
    /* Matters when this layer carries no dependency information itself: it then points to the
       layer whose information applies here too. parameter_sets_info_src_layer_id_delta plays the
       same part for the parameter sets. */
    uint16_t layer_dependency_info_src_layer_id_delta;
    uint16_t num_seq_parameter_set_minus1;
    /* H.264 allows sequence parameter set ids 0 to 31 and picture parameter set ids 0 to 255,
       hence 32 and 256 slots. The minus1 counts must stay below these sizes. */
    uint16_t seq_parameter_set_id_delta[32];
    uint16_t num_subset_seq_parameter_set_minus1;
    uint16_t subset_seq_parameter_set_id_delta[32];
    uint16_t num_pic_parameter_set_minus1;
    uint16_t pic_parameter_set_id_delta[256];
    uint16_t parameter_sets_info_src_layer_id_delta;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint16_t max_bytes_per_pic_denom;
    uint16_t max_bits_per_mb_denom;
    uint16_t log2_max_mv_length_horizontal;
    uint16_t log2_max_mv_length_vertical;
    uint16_t max_num_reorder_frames;
    uint16_t max_dec_frame_buffering;
    uint16_t conversion_type_idc;
    /* The four rewriting arrays run in parallel: element j of each belongs to the same
       alternative, and the flag tells whether the other three values are present for it. */
    uint8_t rewriting_info_flag[2];
    uint16_t rewriting_profile_level_idc[2];
    uint16_t rewriting_avg_bitrate[2];
    uint16_t rewriting_max_bitrate[2];
} ZelH264LayerParam;

/* Two counts live side by side: num_layers_minus1 + 1 is the number of layers the message
   describes, entryCount the number of records allocated. The first must not exceed the second, or
   lookups would follow pointers that were never set. */
typedef struct ZelH264LayerParamTable
{
    ZelAllocator* allocator;
    uint8_t temporal_id_nesting_flag;
    uint8_t priority_layer_info_present_flag;
    uint8_t priority_id_setting_flag;
    uint16_t num_layers_minus1;
    /* Pointers keep the table small. The id arrays of one record alone take 1408 bytes (768 for
       dependencies, 128 for the two sequence sets, 512 for the picture sets), so 192 records in
       place would need over 270,000 bytes. */
    ZelH264LayerParam* entries[ZEL_H264_SCALABILITY_MAX_LAYERS];
    uint16_t pr_num_dId_minus1;
    /* The priority arrays share their first index, which picks one of up to three dependency ids;
       the second picks one of up to 16 priorities under it. pr_num_dId_minus1 is therefore at most
       2 and each pr_num_minus1 at most 15. */
    uint8_t pr_dependency_id[3];
    uint16_t pr_num_minus1[3];
    uint16_t pr_id[3][16];
    uint32_t pr_profile_level_idc[3][16];
    uint16_t pr_avg_bitrate[3][16];
    uint16_t pr_max_bitrate[3][16];
    /* The terminating zero has to lie within these 100 bytes, which leaves 99 for the text. */
    uint8_t priority_id_setting_uri[100];
    uint16_t entryCount; /* entries allocated */
} ZelH264LayerParamTable;

ZelH264LayerParamTable* ZelH264LayerParamTableConstruct(ZelH264LayerParamTable* table, uint32_t layers,
                                                        ZelAllocator* allocator);
/* The encoder's form: false when the table could not be built. */
ZelBool ZelH264LayerParamTableAllocate(ZelH264LayerParamTable* table, uint32_t layers,
                                       ZelAllocator* allocator);
ZelH264LayerParamTable* ZelH264LayerParamTableConstructCopy(ZelH264LayerParamTable* table,
                                                            const ZelH264LayerParamTable* other);
ZelH264LayerParamTable* ZelH264LayerParamTableAssign(ZelH264LayerParamTable* table,
                                                     const ZelH264LayerParamTable* other);
uint32_t ZelH264LayerParamTableDestruct(ZelH264LayerParamTable* table);

ZelH264LayerParam* ZelH264LayerParamConstruct(ZelH264LayerParam* entry, uint16_t layerId, uint8_t temporalId,
                                              uint8_t dependencyId, uint8_t qualityId, ZelAllocator* allocator);
ZelH264LayerParam* ZelH264LayerParamConstructCopy(ZelH264LayerParam* entry, const ZelH264LayerParam* other);
ZelH264LayerParam* ZelH264LayerParamAssign(ZelH264LayerParam* entry, const ZelH264LayerParam* other);
void ZelH264LayerParamDestruct(ZelH264LayerParam* entry);

/* With the payloadSize bytes; 0 for what cannot be written (several regions, a URI without end). */
uint32_t ZelH264SeiWriteScalabilityInfo(const ZelH264LayerParamTable* table, ZelBitstream* bs);
/* From the first payload bit; 0 when refused. */
uint32_t ZelH264SeiReadScalabilityInfo(ZelH264LayerParamTable* table, ZelBitstream* bs);
/* Which DQ ids each temporal level holds, without the layers listed as not present. */
void ZelH264LayerParamTableBuildLayerMap(const ZelH264LayerParamTable* table, const ZelH264SeiLayersNotPresent* lnp,
                                         ZelSvcDqTable* map);

/* The payload types of an SEI RBSP, at most 100: 0, 36 (too large), 50 (more than 100), 51 (a payload
   runs past the end). */
uint32_t ZelH264SeiListPayloadTypes(const ZelDataBuffer* rbsp, uint32_t* count, uint32_t* types);
/* Reads payload number index into record, whose type the expected payload type gives: 0 or 51. */
uint32_t ZelH264SeiReadPayloadAt(const ZelDataBuffer* rbsp, uint32_t index, uint32_t expectedType, void* record);

uint32_t ZelH264LayerParamTableGetNumLayers(const ZelH264LayerParamTable* table);
uint8_t ZelH264LayerParamTableGetTemporalIdNestingFlag(const ZelH264LayerParamTable* table);
ZelH264LayerParam* ZelH264LayerParamTableGetLayer(const ZelH264LayerParamTable* table, uint32_t index);
ZelH264LayerParam* ZelH264LayerParamTableGetLayerAt(const ZelH264LayerParamTable* table, uint32_t index);
ZelH264LayerParam* ZelH264LayerParamTableFindLayerById(const ZelH264LayerParamTable* table, uint16_t layerId);
ZelH264LayerParam* ZelH264LayerParamTableFindLayer(const ZelH264LayerParamTable* table, uint16_t layerId);
ZelH264LayerParam* ZelH264LayerParamTableFindLayerByIds(const ZelH264LayerParamTable* table, uint8_t temporalId,
                                                        uint8_t dependencyId, uint8_t qualityId);
ZelH264LayerParam* ZelH264LayerParamTableFindLayerTdq(const ZelH264LayerParamTable* table, uint8_t temporalId,
                                                      uint8_t dependencyId, uint8_t qualityId);
/* The entries must exist. */
ZelBool ZelH264LayerParamTableSetNumLayers(ZelH264LayerParamTable* table, uint32_t layers);

uint16_t ZelH264LayerParamGetLayerId(const ZelH264LayerParam* entry);
uint8_t ZelH264LayerParamGetTemporalId(const ZelH264LayerParam* entry);
uint8_t ZelH264LayerParamGetDependencyId(const ZelH264LayerParam* entry);
uint8_t ZelH264LayerParamGetQualityId(const ZelH264LayerParam* entry);
void ZelH264LayerParamSetLayerId(ZelH264LayerParam* entry, uint16_t layerId);
void ZelH264LayerParamSetTemporalId(ZelH264LayerParam* entry, uint8_t temporalId);
void ZelH264LayerParamSetDependencyId(ZelH264LayerParam* entry, uint8_t dependencyId);
void ZelH264LayerParamSetQualityId(ZelH264LayerParam* entry, uint8_t qualityId);
uint8_t ZelH264LayerParamGetFrmRateInfoPresentFlag(const ZelH264LayerParam* entry);
uint8_t ZelH264LayerParamGetFrmSizeInfoPresentFlag(const ZelH264LayerParam* entry);
uint8_t ZelH264LayerParamGetParameterSetsInfoPresentFlag(const ZelH264LayerParam* entry);
/* The stored rate has steps of 1/256 frame per second, hence the double: 7680 stands for 30, 7672
   for 29.96875. */
double ZelH264LayerParamGetFrameRate(const ZelH264LayerParam* entry);
ZelBool ZelH264LayerParamHasLayerDependencyInfo(const ZelH264LayerParam* entry);
uint16_t ZelH264LayerParamGetNumDirectlyDependentLayers(const ZelH264LayerParam* entry);
/* The result carries no length; take it from ZelH264LayerParamGetNumDirectlyDependentLayers. */
const uint16_t* ZelH264LayerParamGetDependentLayerIds(const ZelH264LayerParam* entry);
uint32_t ZelH264LayerParamGetWidthInMbs(const ZelH264LayerParam* entry);
uint32_t ZelH264LayerParamGetHeightInMbs(const ZelH264LayerParam* entry);
uint16_t ZelH264LayerParamGetFirstSpsIdDelta(const ZelH264LayerParam* entry);
uint16_t ZelH264LayerParamGetFirstPpsIdDelta(const ZelH264LayerParam* entry);

#endif
