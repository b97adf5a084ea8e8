/*
 * Reads, writes and copies the H.264 VUI record, the HRD records nested in it and the per-layer
 * SVC VUI extension. Each reader has a writer that walks the same fields in the same order and
 * widths, so a syntax change has to be made in both. Sizes travel upward: the small helpers add to
 * a tally, the HRD functions return theirs, and the VUI or entry function adds that to its own.
 * Among the readers 0 means refusal and is passed up at once. Only the extension owns memory, a
 * block of entries whose size is tracked by its capacity.
 */
#include "codecs/H264/ZelH264Vui.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264DecSyntax.h"

#include <string.h>

namespace
{
// Exclusive bound on the entries a caller may construct, so 1023 is the largest accepted; that
// also fits the 16-bit capacity field.
constexpr uint32_t kMaxSvcVuiEntries_ = 1024;
// Exclusive bound on the coded minus-one count taken from a stream: 191 is accepted and needs 192
// entries, 192 is refused before anything is allocated.
constexpr uint32_t kMaxSvcVuiRead_ = 192;

// The tally grows by one whether or not the reader still has data; running off the end is noticed
// separately through PastEnd_.
inline uint8_t Flag_(ZelBitstream* bs, uint32_t* bits)
{
    *bits += 1;
    return uint8_t(ZelBitstreamReadBit(bs));
}

// Adds the requested width to the tally, so the sum stays in step with the syntax. Callers narrow
// the result themselves, which loses nothing where n is no wider than the field.
inline uint32_t Bits_(ZelBitstream* bs, uint32_t n, uint32_t* bits)
{
    *bits += n;
    return ZelBitstreamReadBits(bs, n);
}

// The width of an Exp-Golomb code depends on its value, so the tally takes the length reported by
// the reader instead of a constant.
inline uint8_t Ue8_(ZelBitstream* bs, uint32_t* bits)
{
    uint8_t v;
    *bits += ZelBitstreamReadUe8(bs, &v);
    return v;
}

// True once the byte position lies beyond the size. A reader standing exactly at the end, having
// just consumed the last byte, is not past it, so a complete record that fills the buffer does not
// trip the loops that test this.
inline bool PastEnd_(const ZelBitstream* bs)
{
    return bs->bytePos > bs->size;
}

/* The records are plain: a copy is their bytes. */
void* PlainCopy_(void* destination, const void* source, size_t size)
{
    // A null on either side yields null, which the copy constructors and assignments built on this
    // pass on as their result.
    if (destination == NULL || source == NULL)
        return NULL;
    // Self-assignment skips the copy because memcpy requires regions that do not overlap.
    if (destination != source)
        memcpy(destination, source, size);
    return destination;
}

// Entries start zeroed, so fields that a later read skips because their flag is 0 hold 0 in a
// fresh block. Returns null when the allocator does.
ZelH264SvcVuiEntry* AllocateEntries_(ZelAllocator* allocator, uint32_t count)
{
    void* block = ZelAllocatorAllocate(allocator, size_t(count) * sizeof(ZelH264SvcVuiEntry));
    if (block != NULL)
        memset(block, 0, size_t(count) * sizeof(ZelH264SvcVuiEntry));
    return static_cast<ZelH264SvcVuiEntry*>(block);
}

// The deallocation is given a size, so capacity has to equal the count the block was allocated
// with. Resetting both fields makes a second call do nothing and leaves a valid empty record that
// can be filled again.
void FreeEntries_(ZelH264SvcVuiExtension* ext)
{
    if (ext->capacity != 0 && ext->entries != NULL)
        ZelAllocatorDeallocate(ext->allocator, ext->entries, size_t(ext->capacity) * sizeof(ZelH264SvcVuiEntry));
    ext->entries = NULL;
    ext->capacity = 0;
}
} // namespace

// Zero in each field means no optional part is present. The pointer must not be null; it is not
// tested here, unlike in ZelH264SvcVuiEntryConstructDefault.
ZelH264Hrd* ZelH264HrdConstructDefault(ZelH264Hrd* hrd)
{
    memset(hrd, 0, sizeof(*hrd));
    return hrd;
}

ZelH264Hrd* ZelH264HrdConstructCopy(ZelH264Hrd* hrd, const ZelH264Hrd* other)
{
    return static_cast<ZelH264Hrd*>(PlainCopy_(hrd, other, sizeof(*other)));
}

ZelH264Hrd* ZelH264HrdAssign(ZelH264Hrd* hrd, const ZelH264Hrd* other)
{
    return static_cast<ZelH264Hrd*>(PlainCopy_(hrd, other, sizeof(*other)));
}

// Nothing to release: the record holds its arrays inline and has no pointers.
void ZelH264HrdDestruct(ZelH264Hrd* hrd)
{
    (void)hrd;
}

// Clears the two nested HRD records as well, since they are members and not references. The
// pointer must not be null.
ZelH264Vui* ZelH264VuiConstructDefault(ZelH264Vui* vui)
{
    memset(vui, 0, sizeof(*vui));
    return vui;
}

// One byte copy takes the nested HRD records along, so the copy shares nothing with its source.
ZelH264Vui* ZelH264VuiConstructCopy(ZelH264Vui* vui, const ZelH264Vui* other)
{
    return static_cast<ZelH264Vui*>(PlainCopy_(vui, other, sizeof(*other)));
}

ZelH264Vui* ZelH264VuiAssign(ZelH264Vui* vui, const ZelH264Vui* other)
{
    return static_cast<ZelH264Vui*>(PlainCopy_(vui, other, sizeof(*other)));
}

void ZelH264VuiDestruct(ZelH264Vui* vui)
{
    (void)vui;
}

// Accepts null and hands it back, so the result of a failed allocation can be passed straight in.
ZelH264SvcVuiEntry* ZelH264SvcVuiEntryConstructDefault(ZelH264SvcVuiEntry* entry)
{
    if (entry != NULL)
        memset(entry, 0, sizeof(*entry));
    return entry;
}

ZelH264SvcVuiEntry* ZelH264SvcVuiEntryConstructCopy(ZelH264SvcVuiEntry* entry, const ZelH264SvcVuiEntry* other)
{
    return static_cast<ZelH264SvcVuiEntry*>(PlainCopy_(entry, other, sizeof(*other)));
}

ZelH264SvcVuiEntry* ZelH264SvcVuiEntryAssign(ZelH264SvcVuiEntry* entry, const ZelH264SvcVuiEntry* other)
{
    return static_cast<ZelH264SvcVuiEntry*>(PlainCopy_(entry, other, sizeof(*other)));
}

void ZelH264SvcVuiEntryDestruct(ZelH264SvcVuiEntry* entry)
{
    (void)entry;
}

// Fills the record from the stream and returns the bits used. An accepted HRD costs well over 20
// bits, as the fixed-width fields are read in any case, so 0 can stand for refusal without
// ambiguity. Slots above the coded count are not touched; a caller that wants them zero clears the
// record first, as ZelH264VuiRead does.
uint32_t ZelH264HrdRead(ZelH264Hrd* hrd, ZelBitstream* bs)
{
    uint32_t bits = 0;
    uint32_t count;
    bits += ZelBitstreamReadUe32(bs, &count);
    // Tested on the full 32-bit value before narrowing: a coded 256 would become 0 as uint8_t and
    // look like a single entry. The largest accepted value is 31, which fills all 32 slots.
    if (count >= ZEL_H264_HRD_MAX_CPB)
        return 0;
    hrd->cpb_cnt_minus1 = uint8_t(count);
    hrd->bit_rate_scale = uint8_t(Bits_(bs, 4, &bits));
    hrd->cpb_size_scale = uint8_t(Bits_(bs, 4, &bits));
    // The count is stored minus one, hence the inclusive bound: 0 reads one entry. Running past
    // the end of the stream stops the loop early; the slots not reached keep their former
    // contents, and the result is still the tally, not 0.
    for (uint32_t i = 0; i <= count && !PastEnd_(bs); ++i)
    {
        bits += ZelBitstreamReadUe32(bs, &hrd->bit_rate_value_minus1[i]);
        bits += ZelBitstreamReadUe32(bs, &hrd->cpb_size_value_minus1[i]);
        hrd->cbr_flag[i] = Flag_(bs, &bits);
    }
    // Four 5-bit fields, each in the range 0 to 31, close the structure whatever the number of
    // entries.
    hrd->initial_cpb_removal_delay_length_minus1 = uint8_t(Bits_(bs, 5, &bits));
    hrd->cpb_removal_delay_length_minus1 = uint8_t(Bits_(bs, 5, &bits));
    hrd->dpb_output_delay_length_minus1 = uint8_t(Bits_(bs, 5, &bits));
    hrd->time_offset_length = uint8_t(Bits_(bs, 5, &bits));
    return bits;
}

// Counterpart of ZelH264HrdRead; both must keep the same field order and widths. cpb_cnt_minus1 is
// expected to be 31 or less, the range the reader accepts.
uint32_t ZelH264HrdWrite(const ZelH264Hrd* hrd, ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutUe8(bs, hrd->cpb_cnt_minus1);
    bits += ZelBitWriterPutBits(bs, hrd->bit_rate_scale, 4);
    bits += ZelBitWriterPutBits(bs, hrd->cpb_size_scale, 4);
    const uint32_t count = hrd->cpb_cnt_minus1 < ZEL_H264_HRD_MAX_CPB ? hrd->cpb_cnt_minus1 : ZEL_H264_HRD_MAX_CPB - 1;
    for (uint32_t i = 0; i <= count; ++i)
    {
        bits += ZelBitWriterPutUe32(bs, hrd->bit_rate_value_minus1[i]);
        bits += ZelBitWriterPutUe32(bs, hrd->cpb_size_value_minus1[i]);
        bits += ZelBitWriterPutBits(bs, hrd->cbr_flag[i], 1);
    }
    bits += ZelBitWriterPutBits(bs, hrd->initial_cpb_removal_delay_length_minus1, 5);
    bits += ZelBitWriterPutBits(bs, hrd->cpb_removal_delay_length_minus1, 5);
    bits += ZelBitWriterPutBits(bs, hrd->dpb_output_delay_length_minus1, 5);
    bits += ZelBitWriterPutBits(bs, hrd->time_offset_length, 5);
    return bits;
}

// Decodes the whole VUI in syntax order, where each present flag decides whether its group
// follows. With every flag 0 just the nine unconditional flags are read and 9 is returned. On a 0
// return the record is partly filled and should not be used.
uint32_t ZelH264VuiRead(ZelH264Vui* vui, ZelBitstream* bs)
{
    uint32_t bits = 0;
    // Groups that are absent are not assigned below, so this is what makes them read as 0 and
    // removes leftovers of an earlier parse into the same record.
    memset(vui, 0, sizeof(*vui));
    vui->aspect_ratio_info_present_flag = Flag_(bs, &bits);
    if (vui->aspect_ratio_info_present_flag)
    {
        vui->aspect_ratio_idc = uint8_t(Bits_(bs, 8, &bits));
        // Explicit width and height follow only for the value 255; for other values both stay 0
        // and the ratio is given by the idc alone.
        if (vui->aspect_ratio_idc == 255)
        {
            vui->sar_width = uint16_t(Bits_(bs, 16, &bits));
            vui->sar_height = uint16_t(Bits_(bs, 16, &bits));
        }
    }
    vui->overscan_info_present_flag = Flag_(bs, &bits);
    if (vui->overscan_info_present_flag)
        vui->overscan_appropriate_flag = Flag_(bs, &bits);
    vui->video_signal_type_present_flag = Flag_(bs, &bits);
    if (vui->video_signal_type_present_flag)
    {
        vui->video_format = uint8_t(Bits_(bs, 3, &bits));
        vui->video_full_range_flag = Flag_(bs, &bits);
        vui->colour_description_present_flag = Flag_(bs, &bits);
        // Nested inside the signal type group: the three description bytes can only occur when
        // both flags are set.
        if (vui->colour_description_present_flag)
        {
            vui->colour_primaries = uint8_t(Bits_(bs, 8, &bits));
            vui->transfer_characteristics = uint8_t(Bits_(bs, 8, &bits));
            vui->matrix_coefficients = uint8_t(Bits_(bs, 8, &bits));
        }
    }
    vui->chroma_loc_info_present_flag = Flag_(bs, &bits);
    if (vui->chroma_loc_info_present_flag)
    {
        vui->chroma_sample_loc_type_top_field = Ue8_(bs, &bits);
        vui->chroma_sample_loc_type_bottom_field = Ue8_(bs, &bits);
    }
    vui->timing_info_present_flag = Flag_(bs, &bits);
    if (vui->timing_info_present_flag)
    {
        // Both values use the full 32 bits, so arithmetic on them, such as doubling or
        // multiplying, needs a wider type.
        vui->num_units_in_tick = Bits_(bs, 32, &bits);
        vui->time_scale = Bits_(bs, 32, &bits);
        vui->fixed_frame_rate_flag = Flag_(bs, &bits);
    }
    vui->nal_hrd_parameters_present_flag = Flag_(bs, &bits);
    /* A refused HRD leaves the reader inside it: the fields after it, and the rest of the parameter
       set, would be taken from the wrong bits, so the whole VUI is refused. */
    if (vui->nal_hrd_parameters_present_flag)
    {
        const uint32_t hrdBits = ZelH264HrdRead(&vui->nal_hrd, bs);
        if (hrdBits == 0)
            return 0;
        bits += hrdBits;
    }
    vui->vcl_hrd_parameters_present_flag = Flag_(bs, &bits);
    if (vui->vcl_hrd_parameters_present_flag)
    {
        const uint32_t hrdBits = ZelH264HrdRead(&vui->vcl_hrd, bs);
        if (hrdBits == 0)
            return 0;
        bits += hrdBits;
    }
    // One flag is shared by both HRDs and is coded once when either is present. Reading it without
    // an HRD, or once for each, would shift the fields that follow by a bit.
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        vui->low_delay_hrd_flag = Flag_(bs, &bits);
    vui->pic_struct_present_flag = Flag_(bs, &bits);
    vui->bitstream_restriction_flag = Flag_(bs, &bits);
    // The last group. Its numbers are Exp-Golomb codes read into 8-bit fields, apart from the
    // leading flag.
    if (vui->bitstream_restriction_flag)
    {
        vui->motion_vectors_over_pic_boundaries_flag = Flag_(bs, &bits);
        vui->max_bytes_per_pic_denom = Ue8_(bs, &bits);
        vui->max_bits_per_mb_denom = Ue8_(bs, &bits);
        vui->log2_max_mv_length_horizontal = Ue8_(bs, &bits);
        vui->log2_max_mv_length_vertical = Ue8_(bs, &bits);
        vui->max_num_reorder_frames = Ue8_(bs, &bits);
        vui->max_dec_frame_buffering = Ue8_(bs, &bits);
    }
    return bits;
}

// Emits the same sequence that ZelH264VuiRead consumes. Flags are expected to be 0 or 1, because a
// branch tests for nonzero while a single bit is written. Values in a group whose flag is 0 are
// not written, so they do not survive a round trip.
uint32_t ZelH264VuiWrite(const ZelH264Vui* vui, ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutBits(bs, vui->aspect_ratio_info_present_flag, 1);
    if (vui->aspect_ratio_info_present_flag)
    {
        bits += ZelBitWriterPutBits(bs, vui->aspect_ratio_idc, 8);
        if (vui->aspect_ratio_idc == 255)
        {
            bits += ZelBitWriterPutBits(bs, vui->sar_width, 16);
            bits += ZelBitWriterPutBits(bs, vui->sar_height, 16);
        }
    }
    bits += ZelBitWriterPutBits(bs, vui->overscan_info_present_flag, 1);
    if (vui->overscan_info_present_flag)
        bits += ZelBitWriterPutBits(bs, vui->overscan_appropriate_flag, 1);
    bits += ZelBitWriterPutBits(bs, vui->video_signal_type_present_flag, 1);
    if (vui->video_signal_type_present_flag)
    {
        bits += ZelBitWriterPutBits(bs, vui->video_format, 3);
        bits += ZelBitWriterPutBits(bs, vui->video_full_range_flag, 1);
        bits += ZelBitWriterPutBits(bs, vui->colour_description_present_flag, 1);
        if (vui->colour_description_present_flag)
        {
            bits += ZelBitWriterPutBits(bs, vui->colour_primaries, 8);
            bits += ZelBitWriterPutBits(bs, vui->transfer_characteristics, 8);
            bits += ZelBitWriterPutBits(bs, vui->matrix_coefficients, 8);
        }
    }
    bits += ZelBitWriterPutBits(bs, vui->chroma_loc_info_present_flag, 1);
    if (vui->chroma_loc_info_present_flag)
    {
        bits += ZelBitWriterPutUe8(bs, vui->chroma_sample_loc_type_top_field);
        bits += ZelBitWriterPutUe8(bs, vui->chroma_sample_loc_type_bottom_field);
    }
    bits += ZelBitWriterPutBits(bs, vui->timing_info_present_flag, 1);
    if (vui->timing_info_present_flag)
    {
        bits += ZelBitWriterPutBits(bs, vui->num_units_in_tick, 32);
        bits += ZelBitWriterPutBits(bs, vui->time_scale, 32);
        bits += ZelBitWriterPutBits(bs, vui->fixed_frame_rate_flag, 1);
    }
    bits += ZelBitWriterPutBits(bs, vui->nal_hrd_parameters_present_flag, 1);
    if (vui->nal_hrd_parameters_present_flag)
        bits += ZelH264HrdWrite(&vui->nal_hrd, bs);
    bits += ZelBitWriterPutBits(bs, vui->vcl_hrd_parameters_present_flag, 1);
    if (vui->vcl_hrd_parameters_present_flag)
        bits += ZelH264HrdWrite(&vui->vcl_hrd, bs);
    // Must be the same condition as in the reader, since nothing in the stream marks whether this
    // bit is there.
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        bits += ZelBitWriterPutBits(bs, vui->low_delay_hrd_flag, 1);
    bits += ZelBitWriterPutBits(bs, vui->pic_struct_present_flag, 1);
    bits += ZelBitWriterPutBits(bs, vui->bitstream_restriction_flag, 1);
    if (vui->bitstream_restriction_flag)
    {
        bits += ZelBitWriterPutBits(bs, vui->motion_vectors_over_pic_boundaries_flag, 1);
        bits += ZelBitWriterPutUe8(bs, vui->max_bytes_per_pic_denom);
        bits += ZelBitWriterPutUe8(bs, vui->max_bits_per_mb_denom);
        bits += ZelBitWriterPutUe8(bs, vui->log2_max_mv_length_horizontal);
        bits += ZelBitWriterPutUe8(bs, vui->log2_max_mv_length_vertical);
        bits += ZelBitWriterPutUe8(bs, vui->max_num_reorder_frames);
        bits += ZelBitWriterPutUe8(bs, vui->max_dec_frame_buffering);
    }
    return bits;
}

// Prepares raw storage: previous contents of ext are overwritten without being released, so it
// must not already own a block. Returns null for a null record, too many entries or a failed
// allocation.
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionConstruct(ZelH264SvcVuiExtension* ext, uint32_t entries,
                                                        ZelAllocator* allocator)
{
    if (ext == NULL || entries >= kMaxSvcVuiEntries_)
        return NULL;
    ext->allocator = allocator;
    // The record is made a valid empty one before allocating, so after a failed allocation the
    // destructor finds nothing to free.
    ext->capacity = 0;
    ext->vui_ext_num_entries_minus1 = 0;
    ext->entries = NULL;
    // Zero entries is a valid start for a record that is to be parsed into:
    // ZelH264SvcVuiExtensionRead allocates when it knows the count.
    if (entries == 0)
        return ext;
    ext->entries = AllocateEntries_(allocator, entries);
    if (ext->entries == NULL)
        return NULL;
    // Set only once the block exists, which keeps capacity and entries in agreement. The cast is
    // lossless because entries is below 1024.
    ext->capacity = uint16_t(entries);
    return ext;
}

// Deep copy into raw storage. The new block comes from the allocator passed in, which may differ
// from the source's, and is later returned to that same one.
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionConstructCopy(ZelH264SvcVuiExtension* ext,
                                                            const ZelH264SvcVuiExtension* other,
                                                            ZelAllocator* allocator)
{
    if (ext == NULL || other == NULL)
        return NULL;
    ext->allocator = allocator;
    ext->capacity = 0;
    ext->vui_ext_num_entries_minus1 = other->vui_ext_num_entries_minus1;
    ext->entries = NULL;
    if (other->capacity == 0)
        return ext;
    ext->entries = AllocateEntries_(allocator, other->capacity);
    if (ext->entries == NULL)
        return NULL;
    ext->capacity = other->capacity;
    // Copies the full capacity and not just the entries in use: a source with capacity 8 and a
    // stored count of 2 gives a copy of all 8 slots, while assignment would move 3.
    memcpy(ext->entries, other->entries, size_t(other->capacity) * sizeof(ZelH264SvcVuiEntry));
    return ext;
}

// Copies into the block ext already has, without allocating; its allocator and capacity stay
// unchanged.
ZelH264SvcVuiExtension* ZelH264SvcVuiExtensionAssign(ZelH264SvcVuiExtension* ext,
                                                     const ZelH264SvcVuiExtension* other)
{
    // The stored count is one less than the number of entries, so it must be below capacity:
    // capacity 4 takes at most a stored 3. The test against the source's own capacity prevents
    // reading past its block, and rejects an empty source whose count is 0.
    if (ext == NULL || other == NULL || other->vui_ext_num_entries_minus1 >= ext->capacity ||
        other->vui_ext_num_entries_minus1 >= other->capacity)
        return NULL;
    if (ext == other)
        return ext;
    ext->vui_ext_num_entries_minus1 = other->vui_ext_num_entries_minus1;
    // Entries of the destination beyond the copied ones keep their old values; the count says
    // which are valid.
    memcpy(ext->entries, other->entries, (size_t(other->vui_ext_num_entries_minus1) + 1) * sizeof(ZelH264SvcVuiEntry));
    return ext;
}

// Leaves an empty record, so a repeated call is harmless.
void ZelH264SvcVuiExtensionDestruct(ZelH264SvcVuiExtension* ext)
{
    FreeEntries_(ext);
}

// Writes 10 bits of identifiers, then the optional groups in the order ZelH264SvcVuiEntryRead
// expects.
uint32_t ZelH264SvcVuiEntryWrite(const ZelH264SvcVuiEntry* entry, ZelBitstream* bs)
{
    uint32_t bits = ZelBitWriterPutBits(bs, entry->vui_ext_dependency_id, 3);
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_temporal_id, 3);
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_quality_id, 4);
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_timing_info_present_flag, 1);
    if (entry->vui_ext_timing_info_present_flag)
    {
        bits += ZelBitWriterPutBits(bs, entry->vui_ext_num_units_in_tick, 32);
        bits += ZelBitWriterPutBits(bs, entry->vui_ext_time_scale, 32);
        bits += ZelBitWriterPutBits(bs, entry->vui_ext_fixed_frame_rate_flag, 1);
    }
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_nal_hrd_parameters_present_flag, 1);
    if (entry->vui_ext_nal_hrd_parameters_present_flag)
        bits += ZelH264HrdWrite(&entry->nal_hrd, bs);
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_vcl_hrd_parameters_present_flag, 1);
    if (entry->vui_ext_vcl_hrd_parameters_present_flag)
        bits += ZelH264HrdWrite(&entry->vcl_hrd, bs);
    if (entry->vui_ext_nal_hrd_parameters_present_flag || entry->vui_ext_vcl_hrd_parameters_present_flag)
        bits += ZelBitWriterPutBits(bs, entry->vui_ext_low_delay_hrd_flag, 1);
    bits += ZelBitWriterPutBits(bs, entry->vui_ext_pic_struct_present_flag, 1);
    return bits;
}

// Does not clear the entry first: in a reused one, fields behind a 0 flag keep earlier values, so
// test the flag before using them. An accepted entry takes at least 14 bits, 10 of identifiers and
// four flags, which leaves 0 free to mean that a nested HRD was refused.
uint32_t ZelH264SvcVuiEntryRead(ZelH264SvcVuiEntry* entry, ZelBitstream* bs)
{
    uint32_t bits = 0;
    entry->vui_ext_dependency_id = uint8_t(Bits_(bs, 3, &bits));
    entry->vui_ext_temporal_id = uint8_t(Bits_(bs, 3, &bits));
    entry->vui_ext_quality_id = uint8_t(Bits_(bs, 4, &bits));
    entry->vui_ext_timing_info_present_flag = Flag_(bs, &bits);
    if (entry->vui_ext_timing_info_present_flag)
    {
        entry->vui_ext_num_units_in_tick = Bits_(bs, 32, &bits);
        entry->vui_ext_time_scale = Bits_(bs, 32, &bits);
        entry->vui_ext_fixed_frame_rate_flag = Flag_(bs, &bits);
    }
    entry->vui_ext_nal_hrd_parameters_present_flag = Flag_(bs, &bits);
    if (entry->vui_ext_nal_hrd_parameters_present_flag)
    {
        // A refused HRD leaves the reader at an unknown place inside it, so the entry cannot be
        // continued.
        const uint32_t hrdBits = ZelH264HrdRead(&entry->nal_hrd, bs);
        if (hrdBits == 0)
            return 0;
        bits += hrdBits;
    }
    entry->vui_ext_vcl_hrd_parameters_present_flag = Flag_(bs, &bits);
    if (entry->vui_ext_vcl_hrd_parameters_present_flag)
    {
        const uint32_t hrdBits = ZelH264HrdRead(&entry->vcl_hrd, bs);
        if (hrdBits == 0)
            return 0;
        bits += hrdBits;
    }
    if (entry->vui_ext_nal_hrd_parameters_present_flag || entry->vui_ext_vcl_hrd_parameters_present_flag)
        entry->vui_ext_low_delay_hrd_flag = Flag_(bs, &bits);
    entry->vui_ext_pic_struct_present_flag = Flag_(bs, &bits);
    return bits;
}

uint32_t ZelH264SvcVuiExtensionWrite(const ZelH264SvcVuiExtension* ext, ZelBitstream* bs)
{
    // Keeps the loop below inside the block. It also covers an empty record, where a count of 0
    // meets a capacity of 0 and nothing is written.
    if (ext->vui_ext_num_entries_minus1 >= ext->capacity)
        return 0;
    uint32_t bits = ZelBitWriterPutUe16(bs, ext->vui_ext_num_entries_minus1);
    for (uint32_t i = 0; i <= ext->vui_ext_num_entries_minus1; ++i)
        bits += ZelH264SvcVuiEntryWrite(&ext->entries[i], bs);
    return bits;
}

// Parses the count and then that many entries, growing the block when needed. A 0 return can come
// from the count, the allocation or an entry; in each case the record can still be destructed.
uint32_t ZelH264SvcVuiExtensionRead(ZelH264SvcVuiExtension* ext, ZelBitstream* bs)
{
    uint32_t count;
    uint32_t bits = ZelBitstreamReadUe32(bs, &count);
    if (count >= kMaxSvcVuiRead_)
        return 0;
    // With capacity 4 a coded 4 means five entries and forces a new block, while a coded 3 reuses
    // the present one. Old contents are dropped and not moved, because the entries are about to be
    // parsed anew.
    if (count >= ext->capacity)
    {
        // Freeing first resets capacity to 0, so a failed allocation below leaves a consistent
        // empty record.
        FreeEntries_(ext);
        ext->entries = AllocateEntries_(ext->allocator, count + 1);
        if (ext->entries == NULL)
            return 0;
        ext->capacity = uint16_t(count + 1);
    }
    ext->vui_ext_num_entries_minus1 = uint16_t(count);
    // Stops early once the reader has passed the end, so a short stream does not cost a parse of
    // each announced entry. The stored count remains the announced one.
    for (uint32_t i = 0; i <= count && !PastEnd_(bs); ++i)
    {
        const uint32_t entryBits = ZelH264SvcVuiEntryRead(&ext->entries[i], bs);
        if (entryBits == 0)
            return 0;
        bits += entryBits;
    }
    return bits;
}
