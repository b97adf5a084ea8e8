/*
 * Records for the H.264 VUI, its HRD parameters and the SVC VUI extension, with the functions that
 * construct, copy, parse and write them. Fields keep their coded form, so counts and lengths named
 * minus1 are stored one below the real number. The HRD, VUI and entry records are plain memory and
 * may be copied as bytes. The extension owns an allocated array and has to go through its
 * construct, assign and destruct functions.
 */
#ifndef CODECS_H264_ZELH264VUI_H
#define CODECS_H264_ZELH264VUI_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitstream.h"

/* Slots in each HRD array; valid values of cpb_cnt_minus1 are therefore 0 to 31. */
#define ZEL_H264_HRD_MAX_CPB 32

/* One HRD parameter set. The three arrays run in parallel: index i in each describes the same
   entry. */
typedef struct ZelH264Hrd
{
    /* The number of used slots is this plus one, so 0 still means one entry. */
    uint8_t cpb_cnt_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[ZEL_H264_HRD_MAX_CPB];
    uint32_t cpb_size_value_minus1[ZEL_H264_HRD_MAX_CPB];
    uint8_t cbr_flag[ZEL_H264_HRD_MAX_CPB];
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
} ZelH264Hrd;

/* Each present flag governs the fields of its group. After ZelH264VuiRead the fields of an absent
   group are 0, which alone does not tell absent from coded as 0. */
typedef struct ZelH264Vui
{
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    /* Width and height are coded only when aspect_ratio_idc is 255. */
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    uint8_t chroma_sample_loc_type_top_field;
    uint8_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    /* Coded once for both HRDs, and only if at least one of them is present. */
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint8_t max_bytes_per_pic_denom;
    uint8_t max_bits_per_mb_denom;
    uint8_t log2_max_mv_length_horizontal;
    uint8_t log2_max_mv_length_vertical;
    uint8_t max_num_reorder_frames;
    uint8_t max_dec_frame_buffering;
    /* Stored inline, so the space is used even when the matching flag is 0. */
    ZelH264Hrd nal_hrd;
    ZelH264Hrd vcl_hrd;
} ZelH264Vui;

/* One entry of the SVC VUI extension; the identifiers are coded 3, 3 and 4 bits in record order. */
typedef struct ZelH264SvcVuiEntry
{
    uint8_t vui_ext_dependency_id;
    uint8_t vui_ext_temporal_id;
    uint8_t vui_ext_quality_id;
    uint8_t vui_ext_timing_info_present_flag;
    uint32_t vui_ext_num_units_in_tick;
    uint32_t vui_ext_time_scale;
    uint8_t vui_ext_fixed_frame_rate_flag;
    uint8_t vui_ext_nal_hrd_parameters_present_flag;
    uint8_t vui_ext_vcl_hrd_parameters_present_flag;
    uint8_t vui_ext_low_delay_hrd_flag;
    uint8_t vui_ext_pic_struct_present_flag;
    ZelH264Hrd nal_hrd;
    ZelH264Hrd vcl_hrd;
} ZelH264SvcVuiEntry;

/* Growable list of entries. Copying the struct by assignment would make two records own one block. */
typedef struct ZelH264SvcVuiExtension
{
    /* Kept for the record's lifetime, since parsing and destruction both use it; it has to outlive
       the record. */
    ZelAllocator* allocator;
    /* Number of slots allocated, not of slots in use; the block's size at deallocation is computed
       from it. */
    uint16_t capacity;
    /* Must be below capacity for the entries to be written or assigned. */
    uint16_t vui_ext_num_entries_minus1;
    /* Owned block, null while capacity is 0. */
    ZelH264SvcVuiEntry* entries;
} ZelH264SvcVuiExtension;

ZelH264Hrd* ZelH264HrdConstructDefault(ZelH264Hrd* hrd);
ZelH264Hrd* ZelH264HrdConstructCopy(ZelH264Hrd* hrd, const ZelH264Hrd* other);
ZelH264Hrd* ZelH264HrdAssign(ZelH264Hrd* hrd, const ZelH264Hrd* other);
void ZelH264HrdDestruct(ZelH264Hrd* hrd);
ZelH264Vui* ZelH264VuiConstructDefault(ZelH264Vui* vui);
ZelH264Vui* ZelH264VuiConstructCopy(ZelH264Vui* vui, const ZelH264Vui* other);
ZelH264Vui* ZelH264VuiAssign(ZelH264Vui* vui, const ZelH264Vui* other);
void ZelH264VuiDestruct(ZelH264Vui* vui);
ZelH264SvcVuiEntry* ZelH264SvcVuiEntryConstructDefault(ZelH264SvcVuiEntry* entry);
ZelH264SvcVuiEntry* ZelH264SvcVuiEntryConstructCopy(ZelH264SvcVuiEntry* entry, const ZelH264SvcVuiEntry* other);
ZelH264SvcVuiEntry* ZelH264SvcVuiEntryAssign(ZelH264SvcVuiEntry* entry, const ZelH264SvcVuiEntry* other);
void ZelH264SvcVuiEntryDestruct(ZelH264SvcVuiEntry* entry);

/* Readers return the bits read, 0 when a count is refused (HRD cpb_cnt_minus1 above 31, which makes
   the VUI reader refuse too). Writers return the bits written. */
uint32_t ZelH264HrdRead(ZelH264Hrd* hrd, ZelBitstream* bs);
uint32_t ZelH264HrdWrite(const ZelH264Hrd* hrd, ZelBitstream* bs);
uint32_t ZelH264VuiRead(ZelH264Vui* vui, ZelBitstream* bs);
uint32_t ZelH264VuiWrite(const ZelH264Vui* vui, ZelBitstream* bs);

/* Fewer than 1024 entries. */
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionConstruct(ZelH264SvcVuiExtension* ext, uint32_t entries,
                                                        ZelAllocator* allocator);
/* ext is treated as raw storage, so destruct it first if it already holds entries. */
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionConstructCopy(ZelH264SvcVuiExtension* ext,
                                                            const ZelH264SvcVuiExtension* other,
                                                            ZelAllocator* allocator);
/* Null when the source has more entries than this record can hold. */
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionAssign(ZelH264SvcVuiExtension* ext,
                                                     const ZelH264SvcVuiExtension* other);
void ZelH264SvcVuiExtensionDestruct(ZelH264SvcVuiExtension* ext);
/* Returns 0 and writes nothing when the stored count does not fit the capacity. */
uint32_t ZelH264SvcVuiExtensionWrite(const ZelH264SvcVuiExtension* ext, ZelBitstream* bs);
/* Needs a constructed record. May replace the block, which invalidates pointers to earlier
   entries. */
uint32_t ZelH264SvcVuiExtensionRead(ZelH264SvcVuiExtension* ext, ZelBitstream* bs);
uint32_t ZelH264SvcVuiEntryWrite(const ZelH264SvcVuiEntry* entry, ZelBitstream* bs);
uint32_t ZelH264SvcVuiEntryRead(ZelH264SvcVuiEntry* entry, ZelBitstream* bs);

#endif
