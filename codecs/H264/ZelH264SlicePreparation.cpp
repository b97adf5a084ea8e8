/*
 * Makes a layer and a slice context ready for macroblock decoding. ZelGetReadyToDecodeSlice drives
 * it: it parses the header, rebuilds the layer after an SPS change, secures a frame list, and then
 * either continues the current picture or starts a new one, with records, inferred data, target
 * picture and order count. Last, it copies the reference lists into the context. Other slices of
 * the same picture may be decoding meanwhile, so layer fields prepared again for every slice are
 * written only where they differ. ZelDecodeSliceData can run once this has succeeded.
 */
#include "codecs/H264/ZelH264SlicePreparation.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Deblock.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"
#include "codecs/H264/ZelH264MbCopy.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/H264/ZelH264SLyrData.h"

#include <stddef.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{

// Maps a scan position to a raster index: position 2 is index 4, the first column of the second
// row.
constexpr uint8_t kZigzag4x4_[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8x8_[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
/* Table 7-3 and 7-4, in zig-zag order. */
constexpr uint8_t kDefault4x4_[2][16] = {{6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
                                         {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
// The first table serves intra and the second inter macroblocks, the order of the two 8x8 lists.
constexpr uint8_t kDefault8x8_[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

/* scaling_list() from the coded deltas; false when the list selects its default. */
bool DecodeList_(const int8_t* deltas, uint32_t n, const uint8_t* scan, int32_t* out)
{
    // Each delta adds to the previous value, starting from 8. Deltas -2, 4, -10 give 6, then 10,
    // then a next of 0, from which point 10 repeats to the end of the list.
    int32_t last = 8, next = 8;
    for (uint32_t j = 0; j < n; ++j)
    {
        if (next != 0)
        {
            next = (last + deltas[j] + 256) % 256;
            // A zero at the first position selects the default list. out has not been written yet,
            // so the caller can simply fill it.
            if (j == 0 && next == 0)
                return false;
        }
        const int32_t value = next == 0 ? last : next;
        out[scan[j]] = value;
        last = value;
    }
    return true;
}

void Default_(const uint8_t* table, uint32_t n, const uint8_t* scan, int32_t* out)
{
    for (uint32_t j = 0; j < n; ++j)
        out[scan[j]] = table[j];
}

uint32_t TotalMbsOfSps_(const ZelH264Sps* sps)
{
    return (uint32_t(sps->pic_width_in_mbs_minus1) + 1) * (uint32_t(sps->pic_height_in_map_units_minus1) + 1);
}

// Looks in set 0 whichever set is being decoded, at the layer above the first done ones; NULL when
// there is no such slot.
ZelH264SLyrData* SetZeroAbove_(ZelH264Decoder* d, uint32_t done)
{
    return done + 1 < ZEL_H264_DECODER_MAX_LAYERS ? d->layers[0][done + 1] : NULL;
}

/* Records whose pictures belong to a frame list about to go must not keep pointing at them. */
void ForgetPicturesOf_(ZelH264Decoder* d, const ZelH264Dpb* list)
{
    if (list == NULL)
        return;
    for (uint32_t set = 0; set < 2; ++set)
        for (uint32_t i = 0; i < d->maxSLyrs; ++i)
        {
            ZelH264SLyrData* l = d->layers[set][i];
            if (l == NULL)
                continue;
            for (uint32_t p = 0; p < list->pictureCount; ++p)
            {
                if (l->currentPicture == list->pictures[p])
                {
                    l->currentPicture = NULL;
                    // Marking the layer complete keeps the next slice from continuing a picture
                    // that is gone: ZelGetReadyToDecodeSlice then starts a new one.
                    l->mbsDecoded = l->totalMbs;
                }
                // With equal layer sizes the inter-layer source is the picture itself, so it has
                // to be dropped too.
                if (l->interLayerIntraSource == list->pictures[p])
                    l->interLayerIntraSource = NULL;
            }
        }
}

// Detaches the layer from its frame list, and frees the list when no layer next to it still uses
// it. Quality layers share the list of their base, so a plain free would leave them a dangling
// pointer.
void ReleaseFrameList_(ZelH264Decoder* d, ZelH264SLyrData* layer, uint32_t done)
{
    ZelH264Dpb* list = layer->frameList;
    if (list == NULL)
        return;
    const ZelH264SLyrData* above0 = SetZeroAbove_(d, done);
    const bool shared = (layer->upper != NULL && layer->upper->frameList == list) ||
                        (above0 != NULL && above0 != layer && above0->frameList == list) ||
                        (layer->lower != NULL && layer->lower->frameList == list);
    if (!shared)
    {
        // Must precede the destruction, since it compares against the picture pointers held in the
        // list.
        ForgetPicturesOf_(d, list);
        ZelH264DpbDestruct(list);
        ZelAllocatorDeallocate(&d->allocator->allocator, list, sizeof(*list));
    }
    // The sibling holds the same pointer without counting as a user, so it is cleared whether or
    // not the list was freed.
    if (layer->sibling != NULL && layer->sibling->frameList == list)
        layer->sibling->frameList = NULL;
    layer->frameList = NULL;
}

void MarkUpperLayersDecoded_(ZelH264Decoder* d, uint32_t set)
{
    // Starts at 1: the base layer, whose new picture causes this, keeps its own state. The layers
    // above then look complete and open new pictures with their next slices.
    for (uint32_t i = 1; i < d->numSLyrsToDecode; ++i)
    {
        ZelH264SLyrData* l = d->layers[set][i];
        if (l != NULL)
            l->mbsDecoded = l->totalMbs;
    }
}

} // namespace

// Writes only the bytes that differ, so storing an equal value again leaves the memory untouched
// for other threads reading it. Bytes are stored one by one, so a value that does change must not
// have readers at that moment.
void ZelH264StoreChanged_(void* dst, const void* src, size_t bytes)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < bytes; ++i)
        if (d[i] != s[i])
            d[i] = s[i];
}

namespace
{

/* Every slice of a layer prepares the same ratios again while other slices of it decode: an unchanged
   ratio is not written under their reads. */
void StoreRatio_(ZelH264SLyrData* layer, uint32_t ratio)
{
    // Callers pass siblings that may be absent, hence the test.
    if (layer != NULL)
        ZelH264StoreChanged_(&layer->spatialRatio, &ratio, sizeof ratio);
}

} // namespace

// Expands the scaling lists of one parameter set into the layer. The SPS is applied at an IDR
// slice and the PPS at each new picture, after it, so the lists of the PPS win. A set without
// matrices returns early and leaves the present ones in force.
void ZelSetScalingMatrices_(ZelH264SLyrData* layer, ZelBool fromSps)
{
    const ZelH264Sps* sps = layer->syntax.activeSps;
    const ZelH264Pps* pps = layer->syntax.activePps;
    const uint8_t* present;
    const int8_t(*lists4)[16];
    const int8_t(*lists8)[64];
    if (fromSps)
    {
        if (sps == NULL || !sps->seq_scaling_matrix_present_flag)
            return;
        present = sps->seq_scaling_list_present_flag;
        lists4 = sps->scaling_list_4x4;
        lists8 = sps->scaling_list_8x8;
    }
    else
    {
        if (pps == NULL || !pps->pic_scaling_matrix_present_flag)
            return;
        present = pps->pic_scaling_list_present_flag;
        lists4 = pps->scaling_list_4x4;
        lists8 = pps->scaling_list_8x8;
    }
    for (uint32_t i = 0; i < 6; ++i)
    {
        int32_t* out = layer->scaling4x4[i];
        // A list not sent falls back to the one before it, while lists 0 and 3 fall back to the
        // intra and inter defaults. If just list 0 is sent, 1 and 2 copy it, 3 takes the inter
        // default, and 4 and 5 copy that. The loop must therefore run upwards.
        if (present[i])
        {
            if (!DecodeList_(lists4[i], 16, kZigzag4x4_, out))
                Default_(kDefault4x4_[i < 3 ? 0 : 1], 16, kZigzag4x4_, out);
        }
        else if (i == 0 || i == 3)
            Default_(kDefault4x4_[i == 0 ? 0 : 1], 16, kZigzag4x4_, out);
        else
            memcpy(out, layer->scaling4x4[i - 1], sizeof(layer->scaling4x4[i]));
    }
    // The flags of the 8x8 lists follow the six 4x4 ones. A missing list and one that selects its
    // default end in the same table.
    for (uint32_t i = 0; i < 2; ++i)
        if (!present[6 + i] || !DecodeList_(lists8[i], 64, kZigzag8x8_, layer->scaling8x8[i]))
            Default_(kDefault8x8_[i], 64, kZigzag8x8_, layer->scaling8x8[i]);
    // Both sets must dequantize alike, so the sibling gets the same matrices.
    if (layer->sibling != NULL)
    {
        memcpy(layer->sibling->scaling4x4, layer->scaling4x4, sizeof(layer->scaling4x4));
        memcpy(layer->sibling->scaling8x8, layer->scaling8x8, sizeof(layer->scaling8x8));
    }
}

// Derives the picture order count by one of the three methods of the standard. It moves the
// layer's running state on (prevPocMsb, prevPocLsb, frameNumOffset), so it must run once per
// picture and not per slice, and after layer->frame_num has been set.
void ZelH264ComputePoc_(ZelH264SLyrData* layer, ZelBool idr)
{
    const ZelH264Sps* sps = layer->syntax.activeSps;
    const ZelH264LayerFields& s = layer->syntax;
    ZelH264SLyrData* sibling = layer->sibling;
    const uint32_t maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
    const bool reference = s.nal.nal_ref_idc != 0;
    const uint32_t prevRefFrameNum = layer->frameList != NULL ? layer->frameList->prevRefFrameNum : 0;
    // An IDR picture restarts the count at 0. The sibling restarts with it, so that both sets
    // count from the same origin.
    auto resetBoth = [&](void)
    {
        for (ZelH264SLyrData* l : {layer, sibling})
            if (l != NULL)
            {
                l->prevPocMsb = l->prevPocLsb = 0;
                l->frameNumOffset = 0;
                l->poc = 0;
            }
    };
    if (sps->pic_order_cnt_type == 0)
    {
        if (idr)
        {
            resetBoth();
            return;
        }
        const int32_t maxLsb = 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        const int32_t lsb = s.pic_order_cnt_lsb, prevLsb = layer->prevPocLsb;
        int32_t msb = layer->prevPocMsb;
        // The sent low bits wrap, and a jump of half the range or more is taken as a wrap. With a
        // range of 16, going from 14 to 2 adds 16 to the high part, giving 18 from a high part of
        // 0; going from 2 to 14 subtracts 16, giving -2.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb -= maxLsb;
        layer->poc = msb + lsb;
        layer->prevPocMsb = msb;
        layer->prevPocLsb = lsb;
        return;
    }
    if (idr)
    {
        resetBoth();
        return;
    }
    // frame_num restarted below the last reference's, so it wrapped: after 15, a frame_num of 0
    // with a range of 16 adds 16 to the offset.
    if (prevRefFrameNum > layer->frame_num)
        layer->frameNumOffset += int32_t(maxFrameNum);
    if (sps->pic_order_cnt_type == 1)
    {
        const uint32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
        // An empty cycle gives 0, which also skips the division by cycle below.
        int64_t abs = cycle != 0 ? int64_t(layer->frameNumOffset) + layer->frame_num : 0;
        if (!reference && abs > 0)
            --abs;
        int64_t expected = 0;
        if (abs > 0)
        {
            // Whole cycles plus the steps into the current one. With offsets 2 and 4, whose sum is
            // 6, and abs at 5: count is 2 and position 0, so expected is 12 + 2 = 14.
            const int64_t count = (abs - 1) / cycle, position = (abs - 1) % cycle;
            expected = count * sps->offset_for_ref_frame_sum;
            for (int64_t i = 0; i <= position; ++i)
                expected += sps->offset_for_ref_frame[i];
        }
        if (!reference)
            expected += sps->offset_for_non_ref_pic;
        layer->poc = int32_t(expected + s.delta_pic_order_cnt[0]);
        return;
    }
    // Output order equals decoding order here. With no offset, frame_num 3 gives 6 for a reference
    // and 5 for a non-reference picture, which places the latter just before the reference of the
    // same number.
    layer->poc = 2 * (layer->frameNumOffset + int32_t(layer->frame_num)) - (reference ? 0 : 1);
}

void ZelResetMbRecords_(ZelH264MbData* mbs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        ZelResetMbRecord_(&mbs[i]);
}

// Resets all records at once and ends lazy mode, for callers that fill just part of them
// afterwards.
void ZelResetLayerMbRecords_(ZelH264SLyrData* layer)
{
    ZelResetMbRecords_(layer->mbs, layer->totalMbs);
    layer->recordsLazy = 0;
}

// Clears one byte per macroblock instead of every record. Until a macroblock is freshened its
// record may hold the previous picture's data, so code that reads records of the whole layer has
// to call ZelSettleMbRecords_ first.
void ZelResetLayerMbRecordsLazily_(ZelH264SLyrData* layer)
{
    memset(layer->recordFresh, 0, layer->totalMbs);
    layer->recordsLazy = 1;
}

// Resets the records that no slice reached, ending lazy mode; a second call then does nothing.
// Skipping it would let stale records pass for this picture's.
void ZelSettleMbRecords_(ZelH264SLyrData* layer)
{
    if (layer == NULL || !layer->recordsLazy)
        return;
    /* Usually every macroblock was reached: the search for the others runs at memchr's pace. */
    const uint8_t* fresh = layer->recordFresh;
    const uint8_t* end = fresh + layer->totalMbs;
    // After a hit on the last byte p equals end, and memchr over zero bytes returns NULL, which
    // ends the loop.
    for (const uint8_t* p = fresh; (p = static_cast<const uint8_t*>(memchr(p, 0, size_t(end - p)))) != NULL;
         ++p)
        ZelResetMbRecord_(&layer->mbs[p - fresh]);
    layer->recordsLazy = 0;
}

// Inference for a layer may lean on any layer below it, so the whole chain is settled.
void ZelSettleMbRecordsDown_(ZelH264SLyrData* layer)
{
    for (ZelH264SLyrData* l = layer; l != NULL; l = l->lower)
        ZelSettleMbRecords_(l);
}

// Readies the lower layer as a source for inter-layer prediction: it settles the records, chooses
// the samples that intra prediction will read, and runs the deblocking those samples need. The
// flags intraCopied, interLayerDeblocked and secondStageDeblocked keep their steps from running
// twice on one picture.
void ZelPrepareBaseLayerPicture_(ZelH264Decoder* decoder, ZelH264SLyrData* base, ZelH264SLyrData* layer,
                                 uint8_t tl0, uint32_t loopMode)
{
    (void)decoder;
    const ZelH264Pps* pps = (base != NULL ? base : layer)->syntax.activePps;
    // Loop mode 0 asks for single-loop decoding throughout, mode 1 for pictures without tl0; the
    // line below adds the conditions that permit it.
    const bool singleLoop = loopMode == 0 || (loopMode == 1 && !tl0);
    const bool constrained = singleLoop && pps != NULL && pps->constrained_intra_pred_flag &&
                             !layer->syntax.baseMarking.store_ref_base_pic_flag;
    if (base == NULL)
        return;
    ZelSettleMbRecordsDown_(base);
    const ZelH264Pps* basePps = base->syntax.activePps;
    // The full deblocking of the lower layer is done here when an intra slice lies above a layer
    // that is not intra and neither constraint on intra prediction applies.
    const bool deferred = base->upper != NULL && !constrained && basePps != NULL &&
                          !basePps->constrained_intra_pred_flag && base->upper->intraSlice && !base->intraSlice;
    // Layers of different size predict from a separate copy of the intra macroblocks, so that the
    // filtering for prediction does not touch the lower picture itself. With equal sizes the
    // picture serves directly.
    if (layer->spatialRatio != 0)
    {
        base->interLayerIntraSource = base->intraSamples;
        if (!base->intraCopied && base->intraSamples != NULL && base->currentPicture != NULL)
        {
            ZelMbCopyIntraMbs_(base->currentPicture, base->intraSamples, base->mbs, base->totalMbs);
            ZelH264SLyrDataIntraSamplesChanged_(base);
            base->intraCopied = 1;
        }
    }
    else if (layer->spatialRatio == 0)
        base->interLayerIntraSource = base->currentPicture;
    // Has to follow the copy above: the copy must hold unfiltered samples, because it gets a
    // filter of its own below.
    if (deferred && base->currentPicture != NULL)
    {
        ZelDeblockMbRange_(base->currentPicture, base->mbs, base->availCurrent, base->widthInMbs, 0,
                           base->totalMbs - 1, base->spatialRatio != 0 ? ZEL_TRUE : ZEL_FALSE);
        // Mode 3 filters in two stages, the edges inside slices first and the slice boundaries
        // afterwards. The mode is taken from macroblock 0 for the whole picture.
        if (base->mbs[0].disable_deblocking_filter_idc == 3 && !base->secondStageDeblocked)
        {
            ZelDeblockSliceBoundaries_(base->currentPicture, base->mbs, base->availCurrent, base->widthInMbs,
                                       base->totalMbs, base->spatialRatio != 0 ? ZEL_TRUE : ZEL_FALSE);
            base->secondStageDeblocked = 1;
        }
    }
    if (layer->spatialRatio != 0 && !base->interLayerDeblocked && base->interLayerIntraSource != NULL)
    {
        const ZelH264LayerFields& s = layer->syntax;
        // Mode 1 turns the inter-layer filter off, yet the layer is still marked as done so that
        // later calls skip the step. The offsets are coded halved, as in EndMb_.
        if (s.disable_inter_layer_deblocking_filter_idc != 1)
            ZelDeblockIntraMbRange_(base->interLayerIntraSource, base->mbs, base->availCurrent, base->widthInMbs, 0,
                                    base->totalMbs - 1, base->spatialRatio != 0 ? ZEL_TRUE : ZEL_FALSE,
                                    s.disable_inter_layer_deblocking_filter_idc,
                                    int8_t(2 * s.inter_layer_slice_alpha_c0_offset_div2),
                                    int8_t(2 * s.inter_layer_slice_beta_offset_div2));
        base->interLayerDeblocked = 1;
    }
}

// Returns ZEL_H264_OK when ctx can be decoded, otherwise an error code. Failing part of the way
// leaves the steps already taken in place, so the order of checks and changes matters. otherSet
// directs the work to the other of the two layer sets, whose slices decode again into a held
// picture.
uint32_t ZelGetReadyToDecodeSlice(ZelH264Decoder* decoder, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx,
                                  uint8_t tl0, ZelBool otherSet)
{
    const uint32_t set = decoder->currentSet ^ (otherSet ? 1u : 0u);
    const uint32_t done = decoder->layersComplete[set];
    ZelH264SLyrData* base = layer->lower;
    ZelH264SLyrData* sibling = layer->sibling;
    memset(&ctx->slice, 0, sizeof(ctx->slice));
    // The header is parsed into a local copy, so other threads do not see layer->syntax half
    // written.
    ZelH264LayerFields parsed = layer->syntax;
    // 255 stands for no reference layer; the last step of this function tests for it.
    parsed.ref_layer_dq_id = 255;
    parsed.refLayer = base != NULL ? &base->syntax : NULL;
    parsed.widthInMbs = layer->widthInMbs;
    parsed.heightInMbs = layer->heightInMbs;
    uint32_t bits = 0;
    // The layer with both ids at 0 is plain AVC and looks up the SPS list; all others use the
    // scalable header with the subset SPS list.
    const bool avc = parsed.nal.dependency_id == 0 && parsed.nal.quality_id == 0;
    const uint32_t r = avc ? ZelGetSliceHeaderAvc(decoder->spsList, decoder->ppsList, &parsed, &ctx->slice, &ctx->bs, &bits)
                           : ZelGetSliceHeaderSvc(decoder->subsetSpsList, decoder->ppsList, &parsed, &ctx->slice,
                                                  &ctx->bs, &bits);
    ZelH264StoreChanged_(&layer->syntax, &parsed, sizeof(parsed));
    ZelH264LayerFields& syntax = layer->syntax;
    const ZelH264SliceFields& slice = ctx->slice;
    if (!avc && (r == ZEL_H264_OK || r == ZEL_H264_SPS_CHANGED))
    {
        /* Slices of the picture on other threads read the geometry: only what changed is written. */
        ZelH264InterLayerGeometry g = layer->geometry;
        // The offsets count in units of two luma samples, so 8 units make one 16-sample
        // macroblock: 24 becomes 3.
        g.cropLeft = slice.scaled_ref_layer_left_offset >> 3;
        g.cropTop = slice.scaled_ref_layer_top_offset >> 3;
        g.cropRight = slice.scaled_ref_layer_right_offset >> 3;
        g.cropBottom = slice.scaled_ref_layer_bottom_offset >> 3;
        if (syntax.activeSps != NULL)
        {
            // Coded plus one: 0 means a phase of -1, and 1 means 0.
            g.phaseX = int32_t(syntax.activeSps->chroma_phase_x_plus1_flag) - 1;
            g.phaseY = int32_t(syntax.activeSps->chroma_phase_y_plus1) - 1;
        }
        g.refPhaseX = int32_t(slice.ref_layer_chroma_phase_x_plus1_flag) - 1;
        g.refPhaseY = int32_t(slice.ref_layer_chroma_phase_y_plus1) - 1;
        ZelH264StoreChanged_(&layer->geometry, &g, sizeof(g));
    }
    const uint32_t sliceType = slice.slice_type;
    const bool idr = syntax.nal.idr_flag != 0;
    // An IDR picture may not refer to others, so only the two intra slice types pass.
    if (idr && sliceType != 2 && sliceType != 12)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: an IDR frame consists of unsupported slice type %d",
             ZelH264CodecErrorToString(ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE), int(sliceType));
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    }
    const uint8_t intraSlice = sliceType == 2 || sliceType == 12 ? 1 : 0;
    ZelH264StoreChanged_(&layer->intraSlice, &intraSlice, 1);
    const ZelH264Sps* sps = syntax.activeSps;
    // A changed SPS rebuilds the layer at an IDR slice; without one the code takes the other
    // branch and keeps the present buffers.
    if (r == ZEL_H264_SPS_CHANGED && idr)
    {
        /* Checked on the new SPS before anything is rebuilt, so that a huge size never reaches the
           allocator. */
        if (sps == NULL || uint64_t(TotalMbsOfSps_(sps)) > ZEL_H264_MAX_LAYER_MBS)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(54));
            return 54;
        }
        decoder->layerChange = 1;
        ZelH264SLyrData* above0 = SetZeroAbove_(decoder, done);
        if (above0 != NULL && above0 != layer && above0->frameList == layer->frameList)
        {
            // The layer above still uses this list. Dropping the pointers first keeps the rebuild
            // from reaching the list through this layer or its sibling.
            layer->frameList = NULL;
            if (sibling != NULL)
                sibling->frameList = NULL;
        }
        if (layer->owner && layer->frameList != NULL &&
            !(layer->lower != NULL && layer->lower->frameList == layer->frameList))
            ForgetPicturesOf_(decoder, layer->frameList);
        if (ZelH264SLyrDataConstruct_(layer, decoder->allocator) == NULL && layer->allocWidth == 0 &&
            layer->mbs == NULL)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: sLyrData", ZelH264CodecErrorToString(ZEL_H264_ERR_MEMORY));
            return ZEL_H264_ERR_MEMORY;
        }
        if (layer->allocWidth == 0)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(19));
            return 19;
        }
        if (sibling != NULL && ZelH264SLyrDataConstructSibling_(sibling, layer) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: sLyrDataSibling", ZelH264CodecErrorToString(ZEL_H264_ERR_MEMORY));
            return ZEL_H264_ERR_MEMORY;
        }
        layer->geometry = layer->geometry;
        if (sibling != NULL)
            sibling->geometry = layer->geometry;
        // The base layer has new dimensions, so unfinished pictures above it, in both sets, must
        // not be continued.
        if (done == 0 && decoder->numSLyrsToDecode > 1)
        {
            MarkUpperLayersDecoded_(decoder, 0);
            MarkUpperLayersDecoded_(decoder, 1);
        }
        decoder->frameListStatus = 1;
    }
    else
    {
        // Comes before the parser's result is looked at: a layer without buffers, or an address
        // beyond them, is refused whatever the header gave.
        if (layer->allocWidth == 0 || slice.first_mb_in_slice >= layer->totalMbs)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(ZEL_H264_ERR_INVALID_SLICE_HEADER));
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        }
        if (r != ZEL_H264_OK && r != ZEL_H264_SPS_CHANGED)
            return r;
        // A list with enough reference frames is kept and just gets the new range: a coded 0 means
        // 1 << 4 = 16 frame numbers. Replacing the list loses its references, which is why that
        // needs an IDR slice.
        if (layer->frameList != NULL && sps != NULL && layer->frameList->maxNumRefFrames >= sps->max_num_ref_frames)
            layer->frameList->maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
        else
        {
            if (!idr)
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(55));
                return 55;
            }
            layer->newPicture = 1;
            ReleaseFrameList_(decoder, layer, done);
            // Quality layer 0 creates the list; higher quality layers refine the same pictures and
            // borrow the list of the layer below.
            if (syntax.nal.quality_id == 0)
            {
                ZelH264Dpb* list = static_cast<ZelH264Dpb*>(
                    ZelAllocatorAllocate(&decoder->allocator->allocator, sizeof(ZelH264Dpb)));
                if (list == NULL)
                {
                    LOG_(ZEL_LOGLEVEL_DEBUG, "%s: frame list", ZelH264CodecErrorToString(ZEL_H264_ERR_MEMORY));
                    decoder->frameListStatus = 0;
                    return ZEL_H264_ERR_MEMORY;
                }
                memset(list, 0, sizeof(*list));
                list->maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
                if (ZelH264DpbConstruct(list, sps->max_num_ref_frames, layer->width, layer->height, 0, ZEL_FALSE, 0,
                                        decoder->allocator) == NULL)
                {
                    LOG_(ZEL_LOGLEVEL_DEBUG, "Failed to construct frame list");
                    // The list is not attached to the layer yet, so it has to be freed here. A
                    // frameListStatus of 0 makes slices fail further down until a list has been
                    // set up.
                    ZelAllocatorDeallocate(&decoder->allocator->allocator, list, sizeof(*list));
                    decoder->frameListStatus = 0;
                    return ZEL_H264_ERR_MEMORY;
                }
                layer->frameList = list;
            }
            else
            {
                if (base == NULL || base->frameList == NULL)
                {
                    LOG_(ZEL_LOGLEVEL_DEBUG, "Trying to process an MGS enhancement layer without its base layer");
                    return ZEL_H264_ERR_MISSING_BASE_LAYER;
                }
                layer->frameList = base->frameList;
            }
            if (sibling != NULL)
                sibling->frameList = layer->frameList;
            decoder->frameListStatus = 1;
        }
    }
    // Applied at IDR slices alone; the PPS lists are laid over these when the new picture starts.
    if (idr)
        ZelSetScalingMatrices_(layer, ZEL_TRUE);
    if (decoder->frameListStatus == 0)
        return ZEL_H264_ERR_MEMORY;
    if (decoder->layerChange && base != NULL && syntax.nal.no_inter_layer_pred_flag != 1)
    {
        const ZelH264InterLayerGeometry& g = layer->geometry;
        // Size of the area the lower layer covers in this one, in luma samples. The offsets may be
        // negative, hence signed 64-bit arithmetic.
        const int64_t w = int64_t(layer->width) - 2 * int64_t(slice.scaled_ref_layer_right_offset) -
                          2 * int64_t(slice.scaled_ref_layer_left_offset);
        const int64_t h = int64_t(layer->height) - 2 * int64_t(slice.scaled_ref_layer_bottom_offset) -
                          2 * int64_t(slice.scaled_ref_layer_top_offset);
        (void)g;
        uint32_t ratio;
        // Equal sizes give ratio 0 and a doubling in both directions gives 1; others are refused.
        // A 640x360 base under a 1280x720 layer without offsets gives 1.
        if (base->width == w && base->height == h)
        {
            ratio = 0;
            // Equal size and a quality above 0 mean the same picture refined, so both layers must
            // work on one frame list.
            if (syntax.nal.quality_id > 0 && layer->frameList != base->frameList)
            {
                ReleaseFrameList_(decoder, layer, done);
                layer->frameList = base->frameList;
                if (sibling != NULL)
                    sibling->frameList = base->frameList;
            }
        }
        else if (int64_t(base->width) * 2 == w && int64_t(base->height) * 2 == h)
            ratio = 1;
        else
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY));
            return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
        }
        StoreRatio_(layer, ratio);
        StoreRatio_(sibling, ratio);
        // The change stays pending until the topmost layer has computed its ratio. The layer above
        // gets 0 for now and sets its own value when its slice arrives.
        if (layer->upper == NULL)
            decoder->layerChange = 0;
        else
        {
            StoreRatio_(layer->upper, 0);
            StoreRatio_(layer->upper->sibling, 0);
        }
    }
    // Repeated because the rebuild above may have changed totalMbs, and that path skipped the
    // earlier check.
    if (slice.first_mb_in_slice >= layer->totalMbs)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "%s: first_mb_in_slice is greater than total number of MBs",
             ZelH264CodecErrorToString(ZEL_H264_ERR_INVALID_SLICE_HEADER));
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    ZelH264Dpb* list = layer->frameList;
    if (idr && syntax.nal.quality_id == 0)
        ZelH264DpbFlush(list, 1, NULL);
    // The slice belongs to the open picture if macroblocks are still missing, frame_num is
    // unchanged and the picture has not been forgotten. ForgetPicturesOf_ and
    // MarkUpperLayersDecoded_ work by making this false.
    const bool continuing = layer->mbsDecoded < layer->totalMbs && slice.frame_num == layer->frame_num &&
                            layer->currentPicture != NULL;
    if (continuing)
    {
        // The picture was concealed and no slice has arrived for it yet, so the records are
        // inferred from the lower layer again before the first real one decodes.
        if (layer->mbsDecoded == 0 && layer->concealed)
        {
            if (base != NULL)
            {
                ZelSettleMbRecords_(layer);
                ZelPrepareBaseLayerPicture_(decoder, base, layer, tl0, decoder->decLoopMode);
                const ZelSvcScaledRegion region = {layer->geometry.cropLeft, layer->geometry.cropTop,
                                                   layer->geometry.cropRight, layer->geometry.cropBottom};
                const uint32_t res = ZelSvcInferMbRange_(
                    sliceType == 2 || sliceType == 12, &region, layer->spatialRatio,
                    layer->syntax.tcoeff_level_prediction_flag ? ZEL_TRUE : ZEL_FALSE, layer->mbs, base->mbs,
                    layer->widthInMbs, layer->heightInMbs, base->widthInMbs, base->heightInMbs, 0,
                    layer->totalMbs - 1, ZEL_FALSE);
                if (res != ZEL_H264_OK)
                    return res;
            }
            layer->concealed = 0;
        }
    }
    else
    {
        // Start of a new picture. The per-picture counters and flags reset here are the ones
        // DeblockBehind_ and ZelPrepareBaseLayerPicture_ rely on.
        ZelSetScalingMatrices_(layer, ZEL_FALSE);
        layer->frame_num = slice.frame_num;
        layer->mbsDecoded = 0;
        layer->deblockInLoop = 0;
        layer->mbsInOrder = layer->mbsDeblockedInLoop = 0;
        layer->concealed = 0;
        layer->newPicture = 1;
        layer->layerFinished = 0;
        layer->intraCopied = 0;
        layer->interLayerDeblocked = 0;
        layer->secondStageDeblocked = 0;
        layer->sliceCount = 0;
        if ((idr || syntax.nal.nal_unit_type == 5) && sps != NULL)
            ZelH264DpbSetActiveArea(list, sps->frame_crop_top_offset, sps->frame_crop_bottom_offset,
                                    sps->frame_crop_left_offset, sps->frame_crop_right_offset);
        // A new base picture makes whatever the layers above had open obsolete, this time in the
        // current set only.
        if (done == 0 && decoder->numSLyrsToDecode > 1)
            MarkUpperLayersDecoded_(decoder, set);
        // Inference below reads the lower layers' records, so those no slice reached have to be
        // reset first.
        ZelSettleMbRecordsDown_(layer->lower);
        if (base != NULL && syntax.nal.no_inter_layer_pred_flag == 0)
        {
            const ZelH264InterLayerGeometry& g = layer->geometry;
            const int32_t x0 = g.cropLeft > 0 ? g.cropLeft : 0, y0 = g.cropTop > 0 ? g.cropTop : 0;
            const int32_t x1 = g.cropRight < 0 ? layer->widthInMbs : layer->widthInMbs - g.cropRight;
            const int32_t y1 = g.cropBottom < 0 ? layer->heightInMbs : layer->heightInMbs - g.cropBottom;
            ZelPrepareBaseLayerPicture_(decoder, base, layer, tl0, decoder->decLoopMode);
            // If the scaled lower layer covers the whole layer, inference fills every record and
            // the reset can be saved. Otherwise the macroblocks outside need it: in a layer 40
            // wide, a right crop of 2 gives x1 = 38, so two columns are not covered.
            const bool covers = x0 == 0 && y0 == 0 && x1 >= int32_t(layer->widthInMbs) &&
                                y1 >= int32_t(layer->heightInMbs);
            if (!covers)
                ZelResetLayerMbRecords_(layer);
            else
                layer->recordsLazy = 0;
            const ZelSvcScaledRegion region = {g.cropLeft, g.cropTop, g.cropRight, g.cropBottom};
            const uint32_t res = ZelSvcInferMbRange_(
                sliceType == 12, &region, layer->spatialRatio,
                layer->syntax.tcoeff_level_prediction_flag ? ZEL_TRUE : ZEL_FALSE, layer->mbs, base->mbs,
                layer->widthInMbs, layer->heightInMbs, base->widthInMbs, base->heightInMbs, 0,
                layer->totalMbs - 1, covers ? ZEL_TRUE : ZEL_FALSE);
            if (res != ZEL_H264_OK)
                return res;
        }
        else
            ZelResetLayerMbRecordsLazily_(layer);
        ZelPaddedImage* picture = NULL;
        const uint32_t countBefore = list->pictureCount;
        bool taken = false;
        if (otherSet)
        {
            // The second pass decodes into the picture held for it, provided the list still has
            // that picture as a reference.
            picture = list->held[1];
            if (picture == NULL || !ZelH264DpbIsReference(list, picture))
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(17));
                return 17;
            }
        }
        else if (syntax.nal.quality_id == 0)
        {
            picture = ZelH264DpbGetFreePicture(list, slice.frame_num, syntax.nal.nal_ref_idc > 0,
                                               syntax.baseMarking.store_ref_base_pic_flag ? ZEL_TRUE : ZEL_FALSE,
                                               syntax.nal.output_flag, NULL);
            taken = true;
        }
        else if (syntax.nal.quality_id == 1 && syntax.baseMarking.store_ref_base_pic_flag && base != NULL)
        {
            // The lower layer's picture has to survive as the reference base, so this layer gets a
            // picture of its own, and ownBase ties the two together.
            picture = ZelH264DpbGetFreePicture(list, slice.frame_num, syntax.nal.nal_ref_idc > 0, ZEL_FALSE,
                                               syntax.nal.output_flag, base->currentPicture);
            if (picture != NULL)
                picture->ownBase = base->currentPicture;
            taken = true;
        }
        else if (base != NULL)
        {
            // Other quality layers refine the lower layer's picture in place. Its intra samples
            // are copied aside first, since this layer will overwrite them while prediction still
            // needs the originals.
            picture = base->currentPicture;
            base->interLayerIntraSource = base->intraSamples;
            if (base->intraSamples != NULL && picture != NULL)
            {
                ZelMbCopyIntraMbs_(picture, base->intraSamples, base->mbs, base->totalMbs);
                ZelH264SLyrDataIntraSamplesChanged_(base);
            }
        }
        if (taken && list->pictureCount != countBefore)
            LOG_(ZEL_LOGLEVEL_DEBUG, "Image buffer size changed from %u to %u", countBefore, list->pictureCount);
        if (picture == NULL)
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(17));
            return 17;
        }
        // Decoding writes by the layer's dimensions, so a picture of another size must not get
        // through.
        if (!ZelH264SLyrDataPictureFits_(layer, picture))
        {
            LOG_(ZEL_LOGLEVEL_DEBUG, "%s: a %ux%u picture for a %ux%u layer", ZelH264CodecErrorToString(17),
                 picture->width, picture->height, layer->width, layer->height);
            return 17;
        }
        // Someone else still holds these samples. New memory keeps the decoder from writing into
        // what they see.
        if (!ZelPaddedImageIsExclusive(picture))
        {
            ZelPaddedImageMakeExclusiveDiscard(picture);
            LOG_(ZEL_LOGLEVEL_WARNING, "Image buffer is not exclusive; memory being reallocated for reconstructed image");
        }
        layer->currentPicture = picture;
        /* Layers whose unfiltered samples the layers above read leave deblocking to the picture's end. */
        layer->deblockInLoop = !otherSet && layer->upper == NULL && layer->lower == NULL ? 1 : 0;
        ZelH264SLyrDataClearResidual_(layer);
        // Availability starts from the default state of the layer; ZelMbAvailMarkSliceStart_ then
        // applies each slice's start to it.
        memcpy(layer->availCurrent, layer->availDefault, layer->totalMbs);
        memset(layer->sliceStart, 0, layer->totalMbs);
        ZelH264ComputePoc_(layer, idr ? ZEL_TRUE : ZEL_FALSE);
        picture->poc = layer->poc;
    }
    ZelPaddedImage* picture = layer->currentPicture;
    ZelPaddedImageSetRotation(picture, decoder->imageInfo.displayOrientation);
    uint32_t result = ZEL_H264_OK;
    const bool pSlice = sliceType == 0 || sliceType == 10;
    // Intra slices need no reference list, but missing frame numbers still have to be filled in
    // the frame list.
    if (sliceType == 2 || (sliceType == 12 && syntax.nal.quality_id == 0))
        result = ZelH264DpbFillFrameNumGap(list, picture, syntax.baseMarking.store_ref_base_pic_flag);
    else if (pSlice)
    {
        if (otherSet)
        {
            if (list->held[0] != NULL && ZelH264DpbTakeHeldReference(list) != ZEL_H264_OK)
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, "In delayed SR decoding, frame list is corrupt");
                return ZEL_H264_ERR_GENERAL;
            }
        }
        else if (syntax.nal.quality_id == 0)
        {
            ZelH264RefPicListMod mod;
            ZelH264RefPicListModFromSlice(&mod, &slice, &syntax.marking);
            // The lists are built anew for each P slice of quality 0, since every slice may
            // reorder them in its own way.
            result = ZelH264DpbPrepareLists(list, 1, &mod, picture, slice.frame_num, ZEL_FALSE, 0, tl0 ? ZEL_TRUE : ZEL_FALSE,
                                            sps->gaps_in_frame_num_value_allowed_flag ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE,
                                            syntax.nal.use_ref_base_pic_flag ? ZEL_TRUE : ZEL_FALSE, 100);
            if (result != ZEL_H264_OK)
            {
                LOG_(ZEL_LOGLEVEL_DEBUG, "%s", ZelH264CodecErrorToString(result));
                return result;
            }
            list->savedFirstRef = list->list[0][0];
        }
        // Higher quality layers reuse the lists that quality 0 left in the shared frame list, so
        // those must not be empty.
        if (syntax.nal.quality_id > 0 && (list->listSize[0] == 0 || list->list[0][0] == NULL))
            return ZEL_H264_ERR_MISSING_REFERENCE;
    }
    // The context gets its own copy, as the next slice's preparation rebuilds list->list while
    // this slice may still be decoding.
    memcpy(ctx->refList, list->list, sizeof(ctx->refList));
    /* Slices being decoded meanwhile must not see the count move under them. */
    ctx->sliceNum = layer->sliceCount++;
    ctx->numRefActive[0] = pSlice ? uint32_t(slice.num_ref_idx_l0_active_minus1) + 1 : 0;
    // The header may ask for more references than the list holds: 3 wanted with 2 present gives 2.
    if (ctx->numRefActive[0] > list->listSize[0])
        ctx->numRefActive[0] = list->listSize[0];
    ctx->numRefActive[1] = 0;
    // Must follow the reset of availCurrent for a new picture, and come before decoding, which
    // reads the neighbour flags from it.
    ZelMbAvailMarkSliceStart_(layer->availCurrent, layer->sliceStart, slice.first_mb_in_slice, layer->widthInMbs,
                              layer->totalMbs);
    // The phases depend on spatialRatio, which is settled by now. They are worked out on a copy,
    // so other slices do not read half-computed geometry.
    if (syntax.ref_layer_dq_id != 255 && syntax.nal.quality_id == 0)
    {
        ZelH264InterLayerGeometry g = layer->geometry;
        ZelSvcSetResamplePhases_(&g, layer->spatialRatio);
        ZelH264StoreChanged_(&layer->geometry, &g, sizeof(g));
    }
    // A failed gap filling on an intra slice is reported here, after the context has been
    // completed.
    return result;
}
