/*
 * Turns a prepared slice into reconstructed macroblocks. ZelDecodeSliceData fixes the loop mode
 * and scaling matrices and hands over to one of three loops: skip slices, CAVLC or CABAC. Each
 * loop freshens a macroblock's record, refuses it if already decoded, parses or infers it,
 * reconstructs it and then marks it decoded. Parsing and prediction read the records of the left
 * and upper neighbours in layer->mbs, so macroblocks go in raster order within a slice. The two
 * entropy-coded loops also let deblocking trail a few rows behind.
 */
#include "codecs/H264/ZelH264SliceData.h"

#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264CabacContexts.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264CodecError.h"
#include "codecs/H264/ZelH264Deblock.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264MbLayer.h"
#include "codecs/H264/ZelH264MbReconstruction.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264SlicePreparation.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <string.h>

namespace
{

// Returned when a macroblock's record already has decoded set. Macroblocks of the slice before
// that one have been reconstructed by then, and ctx->mbsInSlice is not updated.
constexpr uint32_t kDuplicateSlice_ = 26;

// Runs after reconstruction has succeeded, so a failed macroblock does not count as decoded. The
// filter settings are kept per macroblock because deblocking comes later, when ctx may belong to
// another slice with other settings.
void EndMb_(const ZelH264DecSliceCtx* ctx, ZelH264MbData* mb)
{
    mb->decoded = 1;
    mb->disable_deblocking_filter_idc = ctx->slice.disable_deblocking_filter_idc;
    // The syntax codes half the offset: 3 becomes 6, and the legal range of -6 to 6 becomes -12 to
    // 12, which fits int8_t.
    mb->filterOffsetA = int8_t(2 * ctx->slice.slice_alpha_c0_offset_div2);
    mb->filterOffsetB = int8_t(2 * ctx->slice.slice_beta_offset_div2);
    mb->sliceNum = ctx->sliceNum;
}

/* Rows deblocked at a time in the loop: each switch between decoding and deblocking evicts the other's
   code from the instruction cache, while two rows of samples and records still fit the second level. */
constexpr uint32_t kRowsDeblockedAtOnce_ = 2;

/* After each decoded macroblock: once rows and the one below them are decoded, nothing reads their
   unfiltered samples any more, and their deblocking finds them still in the cache, where the pass
   over the whole picture would read them back from memory. The order of the edges is the raster
   order of that pass. */
void DeblockBehind_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr)
{
    if (!ctx->deblockInLoop)
        return;
    // mbsInOrder is the address expected next. The first macroblock out of raster order, as with
    // slices decoded side by side, ends in-loop deblocking for this picture; mbsDeblockedInLoop
    // still tells how far it got.
    if (mbAddr != layer->mbsInOrder)
    {
        ctx->deblockInLoop = 0;
        return;
    }
    const uint32_t width = layer->widthInMbs, first = layer->mbsDeblockedInLoop;
    // With 10 macroblocks per row, the first pass starts once 30 are decoded and filters addresses
    // 0 to 19; the next waits for 20 + 30 = 50. The last rows of a picture therefore never trigger
    // a pass here and stay for the deblocking at the picture's end.
    if (++layer->mbsInOrder != first + (kRowsDeblockedAtOnce_ + 1) * width)
        return;
    ZelDeblockCachedMbRange_(layer->currentPicture, layer->mbs, layer->availCurrent, width, first,
                             first + kRowsDeblockedAtOnce_ * width - 1, ZEL_FALSE);
    layer->mbsDeblockedInLoop = first + kRowsDeblockedAtOnce_ * width;
    /* The rows above the last one deblocked are settled: their borders are padded while they are cached. */
    const uint32_t row = first / width;
    // Filtering the top edge of the next row still changes the lower samples of the last filtered
    // row, so padding lags by one row. The first pass pads row 0, the second, with row equal to 2,
    // pads rows 1 and 2.
    if (row == 0)
        ZelPaddedImagePadMbRows(layer->currentPicture, 0, kRowsDeblockedAtOnce_ - 1);
    else
        ZelPaddedImagePadMbRows(layer->currentPicture, row - 1, kRowsDeblockedAtOnce_);
}

/* The per-4x4 coded flags that deblocking reads, from the TotalCoeff values. */
void CodedFlags_(ZelH264MbData* mb)
{
    // With the 8x8 transform the four blocks share one transform, so a level in one marks all
    // four: counts 0, 3, 0, 0 store 6 four times. Otherwise each block gets twice its own count.
    if (mb->transform_size_8x8_flag)
        for (uint32_t b8 = 0; b8 < 4; ++b8)
        {
            const uint8_t* t = &mb->totalCoeff[4 * b8];
            const uint8_t v = uint8_t(2 * (t[0] | t[1] | t[2] | t[3]));
            memset(&mb->nonZero[4 * b8], v, 4);
        }
    else
        for (uint32_t k = 0; k < 16; ++k)
            mb->nonZero[k] = uint8_t(2 * mb->totalCoeff[k]);
}

// The low four bits of availCurrent are the neighbour flags; the rest is masked off before ctx
// sees it.
void SetCurrent_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr)
{
    ZelH264DecSliceCtxSetCurrentMb(ctx, mbAddr, uint8_t(layer->availCurrent[mbAddr] & 0x0F), layer->widthInMbs);
}

/* ctxIdxInc of mb_skip_flag: the available neighbours that are not skipped. */
uint32_t SkipCtxIdxInc_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs)
{
    auto coded = [](const ZelH264MbData* n)
    { return n->typeCode != ZEL_H264_MB_P_SKIP && n->typeCode != ZEL_H264_MB_B_SKIP ? 1u : 0u; };
    // The neighbour records are touched only when their flag is set, which keeps the first row and
    // column from reading outside the array. A coded left and a skipped upper neighbour give 1;
    // the range is 0 to 2.
    return (flags & ZEL_H264_AVAIL_LEFT ? coded(mb - 1) : 0u) +
           (flags & ZEL_H264_AVAIL_TOP ? coded(mb - widthInMbs) : 0u);
}

/* P_Skip: the predicted vector for all sixteen blocks, from the neighbours' records. */
void InferSkip_(ZelH264SLyrData* layer, ZelH264MbData* mb, uint32_t mbAddr)
{
    ZelH264Mv mv;
    ZelMvPredictPSkipFromMbs_(mb, layer->availCurrent[mbAddr] & 0x0F, layer->widthInMbs, &mv);
    mb->typeCode = ZEL_H264_MB_P_SKIP;
    mb->mb_type = 9;
    for (ZelH264Mv& v : mb->mv)
        v = mv;
    // P_Skip refers to index 0 of list 0 without coding it.
    memset(mb->ref_idx_l0, 0, sizeof(mb->ref_idx_l0));
    /* mvd, totalCoeff, intraPredModes and coded_block_flag are left as they were: no reader takes a
       skipped macroblock's, and their lines stay unwritten. */
    mb->coded_block_pattern = 0;
    mb->mb_qp_delta = 0;
    mb->transform_size_8x8_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->base_mode_flag = 0;
    mb->intra_chroma_pred_mode = 0;
    // Deblocking reads these flags, so values left from earlier use of the record would count as
    // coded coefficients.
    memset(mb->nonZero, 0, sizeof(mb->nonZero));
}

uint32_t SkippedMb_(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr, ZelBool singleLoop)
{
    ZelH264MbData* mb = &layer->mbs[mbAddr];
    // Must come before the test of decoded: while records are reset lazily, the flag may still be
    // the previous picture's.
    ZelFreshenMbRecord_(layer->mbs, layer->recordFresh, layer->recordsLazy, mbAddr);
    if (mb->decoded)
        return kDuplicateSlice_;
    SetCurrent_(layer, ctx, mbAddr);
    InferSkip_(layer, mb, mbAddr);
    const uint32_t result = ZelReconstructMb(layer, ctx, mbAddr, singleLoop);
    if (result != ZEL_H264_OK)
        return result;
    EndMb_(ctx, mb);
    DeblockBehind_(layer, ctx, mbAddr);
    return ZEL_H264_OK;
}

} // namespace

uint32_t ZelDecodeSliceData(ZelH264Decoder* decoder, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint8_t tl0)
{
    ZelBool singleLoop = ZEL_FALSE;
    if (decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !tl0))
    {
        // The layer that predicts this one decides, or the layer itself when nothing lies below
        // it.
        const ZelH264SLyrData* ref = layer->lower != NULL ? layer->lower : layer;
        const ZelH264Pps* pps = ref->syntax.activePps;
        // Under constrained intra prediction the intra macroblocks of the lower layer do not
        // depend on inter neighbours, so they can be rebuilt without motion compensating that
        // layer. A stored reference base picture needs its full samples, which rules this out.
        singleLoop = pps != NULL && pps->constrained_intra_pred_flag &&
                             !layer->syntax.baseMarking.store_ref_base_pic_flag
                         ? ZEL_TRUE
                         : ZEL_FALSE;
    }
    ctx->codecVersion = decoder->codecVersion;
    // These are pointers into the layer, not copies: entries 0 to 5 are the 4x4 lists, 6 and 7 the
    // 8x8 ones. The layer's matrices must not change while the slice decodes.
    for (uint32_t i = 0; i < 6; ++i)
        ctx->scaling[i] = layer->scaling4x4[i];
    ctx->scaling[6] = layer->scaling8x8[0];
    ctx->scaling[7] = layer->scaling8x8[1];
    // Tested before the entropy mode, since a skip slice has no macroblock data to parse.
    if (ctx->slice.slice_skip_flag)
        return ZelDecodeSkipSliceData(layer, ctx, singleLoop);
    if (layer->syntax.activePps->entropy_coding_mode_flag)
        return ZelDecodeSliceDataCabac(layer, ctx, singleLoop);
    return ZelDecodeSliceDataCavlc(layer, ctx, singleLoop);
}

// Rebuilds a run of macroblocks from what the preparation inferred from the lower layer. The type
// and motion already in the record are kept, and just the residual side is cleared.
uint32_t ZelDecodeSkipSliceData(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelBool singleLoop)
{
    const uint32_t first = ctx->slice.first_mb_in_slice;
    // Added in 64 bits so that a huge count cannot wrap below totalMbs. A first of 10 with a coded
    // count of 4 gives 15, covering macroblocks 10 to 14.
    const uint64_t end = uint64_t(first) + ctx->slice.num_mbs_in_slice_minus1 + 1;
    if (end > layer->totalMbs)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    ZelSliceResetBuf_(ctx);
    for (uint32_t a = first; a < end; ++a)
    {
        ZelH264MbData* mb = &layer->mbs[a];
        ZelFreshenMbRecord_(layer->mbs, layer->recordFresh, layer->recordsLazy, a);
        if (mb->decoded)
            return kDuplicateSlice_;
        ZelSliceResetBuf_(ctx);
        SetCurrent_(layer, ctx, a);
        mb->base_mode_flag = 1;
        mb->residual_prediction_flag = mb->typeCode > 15 ? 1 : 0;
        mb->coded_block_pattern = 0;
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
        const uint32_t result = ZelReconstructMb(layer, ctx, a, singleLoop);
        if (result != ZEL_H264_OK)
            return result;
        EndMb_(ctx, mb);
    }
    ZelGetRbspSliceTrailingBits(&ctx->bs, layer->syntax.activePps->entropy_coding_mode_flag);
    ctx->mbsInSlice = uint32_t(end - first);
    return ZEL_H264_OK;
}

uint32_t ZelDecodeSliceDataCavlc(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelBool singleLoop)
{
    const uint32_t first = ctx->slice.first_mb_in_slice, total = layer->totalMbs;
    const uint32_t type = ctx->slice.slice_type;
    // Types 2 and 12 are the intra slices, which code no skip runs.
    const bool intraSlice = type == 2 || type == 12;
    ctx->qp = ctx->slice.qp;
    uint32_t a = first;
    bool more = true;
    while (more && a < total)
    {
        ZelSliceResetBuf_(ctx);
        if (!intraSlice)
        {
            uint32_t run = 0;
            ZelBitstreamReadUe32(&ctx->bs, &run);
            // Asked right after the run because a slice may end in skipped macroblocks. With a at
            // 20 and a run of 5, macroblocks 20 to 24 are inferred and 25 is parsed only if data
            // is left.
            more = ZelBitstreamMoreRbspData(&ctx->bs) != 0;
            // Checks the whole run before the first record is written; the 64-bit sum keeps a huge
            // run from wrapping.
            if (uint64_t(a) + run > total)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            for (; run > 0; --run, ++a)
            {
                const uint32_t result = SkippedMb_(layer, ctx, a, singleLoop);
                if (result != ZEL_H264_OK)
                    return result;
            }
            /* Skipped macroblocks leave the coefficient buffers as the reset above left them. */
            if (a >= total)
                break;
            if (!more)
                break;
        }
        ZelH264MbData* mb = &layer->mbs[a];
        ZelFreshenMbRecord_(layer->mbs, layer->recordFresh, layer->recordsLazy, a);
        if (mb->decoded)
            return kDuplicateSlice_;
        SetCurrent_(layer, ctx, a);
        // Under lazy reset the coefficient part of a record is cleared here, for macroblocks that
        // parse levels, which spares skipped ones the work.
        if (layer->recordsLazy)
            ZelClearMbCoefficientRecord_(mb);
        ZelMbNeighborsLoad_(mb, layer->availCurrent[a] & 0x0F, layer->widthInMbs, &ctx->cache);
        if (ZelGetMbDataCavlc(layer, ctx, a) == 0)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        const uint32_t result = ZelReconstructMb(layer, ctx, a, singleLoop);
        if (result != ZEL_H264_OK)
            return result;
        // An inter macroblock with a layer below it is left out: its flags stay as
        // ZelReconstructMb left them after the clearing above.
        if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA || layer->lower == NULL)
            CodedFlags_(mb);
        EndMb_(ctx, mb);
        DeblockBehind_(layer, ctx, a);
        ++a;
        more = ZelBitstreamMoreRbspData(&ctx->bs) != 0;
    }
    ZelGetRbspSliceTrailingBits(&ctx->bs, 0);
    ctx->mbsInSlice = a - first;
    return ZEL_H264_OK;
}

uint32_t ZelDecodeSliceDataCabac(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelBool singleLoop)
{
    ZelBitstream* bs = &ctx->bs;
    if (bs->size + 4 <= bs->capacity)
        memset(bs->data + bs->size, 0, 4);
    // CABAC data starts on a byte boundary: a bit offset of 3 skips 5 bits, and 0 skips none
    // thanks to the mask.
    const uint32_t align = (8 - uint32_t(bs->bitOffset)) & 7;
    if (align != 0)
        ZelBitstreamReadBits(bs, align);
    ZelCabacInitContexts_(ctx->contexts, ctx->slice.slice_type, ctx->slice.qp, ctx->slice.cabac_init_idc);
    ZelCabacDecoderInit(&ctx->engine, bs);
    const uint32_t first = ctx->slice.first_mb_in_slice, total = layer->totalMbs;
    const uint32_t type = ctx->slice.slice_type;
    const bool intraSlice = type == 2 || type == 12;
    ctx->qp = ctx->slice.qp;
    uint32_t a = first;
    /* A skipped macroblock reads no levels and writes no residual: the buffers stay clear after it. */
    bool clear = false;
    // The body runs before any test of a, so first must lie below total; ZelGetReadyToDecodeSlice
    // refuses slices where it does not.
    for (;;)
    {
        ZelH264MbData* mb = &layer->mbs[a];
        ZelFreshenMbRecord_(layer->mbs, layer->recordFresh, layer->recordsLazy, a);
        if (mb->decoded)
            return kDuplicateSlice_;
        if (!clear)
            ZelSliceResetBuf_(ctx);
        SetCurrent_(layer, ctx, a);
        const uint32_t flags = layer->availCurrent[a] & 0x0F;
        mb->transform_size_8x8_flag = 0;
        bool skipped = false;
        if (!intraSlice)
            skipped =
                ZelCabacDecodeDecision(
                    &ctx->engine, bs,
                    &ctx->contexts[ZEL_CABAC_CTX_MB_SKIP + SkipCtxIdxInc_(mb, flags, layer->widthInMbs)]) !=
                0;
        /* Most macroblocks are skipped, and a skipped one needs only its neighbours' motion, read
           from their records: the grids are loaded for the others alone. */
        if (skipped)
            InferSkip_(layer, mb, a);
        else
        {
            if (layer->recordsLazy)
                ZelClearMbCoefficientRecord_(mb);
            ZelMbNeighborsLoadCabacMotion_(mb, flags, layer->widthInMbs, &ctx->cache);
            ZelMbNeighborsLoadCabacCoded_(mb, flags, layer->widthInMbs, &ctx->cache);
            if (ZelGetMbDataCabac(layer, ctx, a) == 0)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
        }
        // The arithmetic decoder yields decisions even past the data's end, so a truncated slice
        // shows up here, before its macroblock is reconstructed.
        if (bs->bytePos > bs->size)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        memset(mb->nonZero, 0, sizeof(mb->nonZero));
        const uint32_t result = ZelReconstructMb(layer, ctx, a, singleLoop);
        if (result != ZEL_H264_OK)
            return result;
        if (!skipped && (mb->typeCode <= ZEL_H264_MB_MAX_INTRA || layer->lower == NULL))
            CodedFlags_(mb);
        EndMb_(ctx, mb);
        DeblockBehind_(layer, ctx, a);
        clear = skipped;
        ++a;
        // The end-of-slice decision is decoded first, even for the last macroblock of the picture,
        // so that the engine has consumed it before the trailing bits are read.
        if (ZelCabacDecodeTerminate(&ctx->engine, bs) != 0 || a >= total)
            break;
    }
    ZelCabacDecoderFinish();
    ZelGetRbspSliceTrailingBits(bs, 1);
    ctx->mbsInSlice = a - first;
    return ZEL_H264_OK;
}
