#ifndef CODECS_H264_TESTS_H264PARSEWALK_H
#define CODECS_H264_TESTS_H264PARSEWALK_H

/* A parse-only walk over the slice data of one layer: the skip runs or flags, the macroblock parsers
   and the end of the slice, without reconstruction. What the decoder's slice loop will do for
   parsing, kept small for the reference comparison and the fuzz target. */

#include "Zel/Os/ZelAllocator.h"
#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264MbLayer.h"
#include "codecs/H264/ZelH264NalUnit.h"
#include "codecs/H264/ZelH264SLyrData.h"

#include <string.h>
#include <vector>

namespace h264test
{

/* Calls visit(type, nal_ref_idc, rbsp) for every NAL unit of an Annex B stream; the RBSP carries the
   decoder's padding after its end. */
template <typename Visit>
void ForEachRbsp(const std::vector<uint8_t>& stream, Visit visit)
{
    std::vector<uint8_t> in(stream), out(stream.size() + 500);
    ZelBitstream bs, rbsp;
    ZelBitstreamConstruct(&bs, in.data(), uint32_t(in.size()));
    ZelBitstreamConstruct(&rbsp, out.data(), uint32_t(out.size()));
    for (;;)
    {
        uint8_t refIdc, type;
        ZelBool more;
        if (ZelH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &more, ZEL_TRUE) != 0)
            break;
        std::vector<uint8_t> data(out.data(), out.data() + rbsp.size);
        data.resize(rbsp.size + 500, 0x01);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data.data(), uint32_t(data.size()));
        r.size = rbsp.size;
        visit(type, refIdc, &r);
    }
}

/* What the slice loop does before a macroblock's parser: current macroblock, cleared coefficients,
   neighbours loaded. */
inline void LoadMacroblock(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr, bool cabac)
{
    const uint8_t flags = uint8_t(layer->availCurrent[mbAddr] & 0x0F);
    ZelH264DecSliceCtxSetCurrentMb(ctx, mbAddr, flags, layer->widthInMbs);
    memset(ctx->luma, 0, sizeof(ctx->luma));
    memset(ctx->chroma, 0, sizeof(ctx->chroma));
    memset(ctx->lumaDc, 0, sizeof(ctx->lumaDc));
    memset(ctx->chromaDc, 0, sizeof(ctx->chromaDc));
    if (cabac)
        ZelMbNeighborsLoadCabac_(&layer->mbs[mbAddr], flags, layer->widthInMbs, &ctx->cache);
    else
        ZelMbNeighborsLoad_(&layer->mbs[mbAddr], flags, layer->widthInMbs, &ctx->cache);
}

struct ParseWalk
{
    ZelAlignedAllocator allocator;
    ZelH264SLyrData layer;
    ZelH264DecSliceCtx ctx;
    ZelBitstream own;
    bool ok = false;

    /* The layer's syntax block must hold the active SPS and PPS. With an upper layer the coefficients go
       to the layer's residual picture. */
    explicit ParseWalk(const ZelH264LayerFields& syntax, ZelH264SLyrData* upper = NULL)
    {
        ZelAlignedAllocatorConstruct(&allocator, 16, ZelMallocAllocatorGetDefault());
        memset(&layer, 0, sizeof(layer));
        memset(&ctx, 0, sizeof(ctx));
        layer.syntax = syntax;
        layer.upper = upper;
        ok = ZelH264SLyrDataConstruct_(&layer, &allocator) != NULL &&
             ZelH264DecSliceCtxConstruct(&ctx, &allocator) != NULL;
        own = ctx.bs;
    }
    ~ParseWalk()
    {
        ctx.bs = own;
        ZelH264DecSliceCtxDestruct(&ctx);
        ZelH264SLyrDataDestruct_(&layer);
        ZelAlignedAllocatorDestruct(&allocator);
    }

    /* A new picture: records cleared, availability back to the picture's. */
    void StartPicture()
    {
        memset(layer.mbs, 0, size_t(layer.totalMbs) * sizeof(ZelH264MbData));
        ZelMbSampleOffsetsInit_(layer.width, layer.height, layer.mbs, int32_t(layer.width) + 64,
                                int32_t(layer.width / 2) + 32);
        memcpy(layer.availCurrent, layer.availDefault, layer.totalMbs);
        memset(layer.sliceStart, 0, layer.totalMbs);
    }

    void Load_(uint32_t mbAddr, bool cabac) { LoadMacroblock(&layer, &ctx, mbAddr, cabac); }

    void Skip_(uint32_t mbAddr)
    {
        ZelH264MbData* mb = &layer.mbs[mbAddr];
        const int32_t luma = mb->lumaOffset, chroma = mb->chromaOffset;
        ZelH264Mv mv;
        ZelMvPredictPSkip_(ctx.cache.mv, ctx.cache.refIdx, layer.availCurrent[mbAddr] & 0x0F, &mv);
        memset(mb, 0, sizeof(*mb));
        mb->lumaOffset = luma;
        mb->chromaOffset = chroma;
        mb->typeCode = ZEL_H264_MB_P_SKIP;
        mb->mb_type = 9;
        for (ZelH264Mv& v : mb->mv)
            v = mv;
        mb->qp[0] = ctx.qp;
    }

    /* One slice whose header has been read: bs stands at its slice data (the walk reads from it in
       place). False when a macroblock is refused, the slice runs past the picture or past the RBSP,
       or it does not end at its stop bit. */
    bool Slice(const ZelH264SliceFields& slice, ZelBitstream* bs)
    {
        const bool cabac = layer.syntax.activePps->entropy_coding_mode_flag != 0;
        const bool intraSlice = slice.slice_type % 10 == 2;
        ctx.bs = *bs;
        ctx.slice = slice;
        ctx.qp = slice.qp;
        uint32_t mbAddr = slice.first_mb_in_slice;
        if (mbAddr >= layer.totalMbs)
            return false;
        ZelMbAvailMarkSliceStart_(layer.availCurrent, layer.sliceStart, mbAddr, layer.widthInMbs,
                                  layer.totalMbs);
        if (cabac)
        {
            const uint32_t align = (8 - uint32_t(ctx.bs.bitOffset)) & 7;
            if (align != 0)
                ZelBitstreamReadBits(&ctx.bs, align);
            ZelCabacInitContexts_(ctx.contexts, slice.slice_type, slice.qp, slice.cabac_init_idc);
            ZelCabacDecoderInit(&ctx.engine, &ctx.bs);
        }
        for (;;)
        {
            if (mbAddr >= layer.totalMbs || ctx.bs.bytePos > ctx.bs.size)
                return false;
            bool skipped = false;
            if (!intraSlice && !cabac)
            {
                uint32_t run;
                ZelBitstreamReadUe32(&ctx.bs, &run);
                if (run > layer.totalMbs - mbAddr)
                    return false;
                for (; run > 0; --run)
                {
                    Load_(mbAddr, false);
                    Skip_(mbAddr++);
                }
                if (!ZelBitstreamMoreRbspData(&ctx.bs))
                    break;
                if (mbAddr >= layer.totalMbs)
                    return false;
            }
            Load_(mbAddr, cabac);
            if (!intraSlice && cabac)
                skipped = ZelCabacDecodeDecision(
                              &ctx.engine, &ctx.bs,
                              &ctx.contexts[ZEL_CABAC_CTX_MB_SKIP + ctx.cache.mbSkipCtxIdxInc]) != 0;
            if (skipped)
                Skip_(mbAddr);
            else
            {
                const uint32_t result =
                    cabac ? ZelGetMbDataCabac(&layer, &ctx, mbAddr) : ZelGetMbDataCavlc(&layer, &ctx, mbAddr);
                if (result == 0)
                    return false;
                if (result >= 3072)
                    layer.mbs[mbAddr].qp[0] = 0;
            }
            ++mbAddr;
            const bool more = cabac ? ZelCabacDecodeTerminate(&ctx.engine, &ctx.bs) == 0
                                    : ZelBitstreamMoreRbspData(&ctx.bs) != 0;
            if (!more)
                break;
        }
        return ctx.bs.bytePos <= ctx.bs.size && EndsAtStopBit_(cabac);
    }

    /* CAVLC stops right before the stop bit. The CABAC engine has read the arithmetic code's last bit,
       which the standard's flush makes the stop bit; encoders may pad the code to the byte, so the
       stop bit may follow within 8 bits. */
    bool EndsAtStopBit_(bool cabac) const
    {
        if (ctx.bs.size == 0)
            return false;
        const uint8_t last = ctx.bs.data[ctx.bs.size - 1];
        uint32_t trailing = 0;
        while (trailing < 8 && !(last & (1u << trailing)))
            ++trailing;
        const uint32_t stopBit = ctx.bs.size * 8 - trailing - 1;
        if (!cabac)
            return ctx.bs.bitPos == stopBit;
        return ctx.bs.bitPos <= stopBit + 1 && stopBit + 1 - ctx.bs.bitPos <= 8;
    }
};

} // namespace h264test

#endif
