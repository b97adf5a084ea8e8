#include "codecs/H264/ZelH264DecSliceCtx.h"

#include "codecs/H264/ZelH264CodecCommon.h"

#include <string.h>

ZelH264DecSliceCtx* ZelH264DecSliceCtxConstruct(ZelH264DecSliceCtx* ctx, ZelAlignedAllocator* allocator)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->allocator = allocator;
    uint8_t* rbsp =
        static_cast<uint8_t*>(ZelAllocatorAllocate(&allocator->allocator, ZEL_H264_SLICE_RBSP_BYTES));
    if (rbsp == NULL)
        return NULL;
    ZelBitstreamConstruct(&ctx->bs, rbsp, ZEL_H264_SLICE_RBSP_BYTES);
    ctx->free = 1;
    return ctx;
}

void ZelH264DecSliceCtxDestruct(ZelH264DecSliceCtx* ctx)
{
    if (ctx->bs.data != NULL)
        ZelAllocatorDeallocate(&ctx->allocator->allocator, ctx->bs.data, ctx->bs.capacity);
    ctx->bs.data = NULL;
}

void ZelH264DecSliceCtxSetCurrentMb(ZelH264DecSliceCtx* ctx, uint32_t mbAddr, uint8_t flags,
                                    uint32_t widthInMbs)
{
    ctx->mbAddr = mbAddr;
    ctx->mbX = mbAddr % widthInMbs;
    ctx->mbY = mbAddr / widthInMbs;
    ZelBlockAvailabilityMapsInit(ctx->lumaAvail, 4, ctx->chromaAvail, 2, flags);
    ctx->cbpLuma = 0;
    ctx->cbpChroma = 0;
    ctx->spare[0] = 0;
    ctx->newMb = 1;
}
