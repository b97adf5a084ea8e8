#include "codecs/H264/ZelH264DecSliceCtx.h"

#include "codecs/H264/ZelH264CodecCommon.h"

#include <stddef.h>
#include <string.h>

namespace
{
/* The availability maps follow from a macroblock's four flags alone, and the coded block pattern and
   spare bytes after them start at zero: every macroblock copies one of sixteen ready records. */
constexpr size_t kMbStartBytes_ =
    offsetof(ZelH264DecSliceCtx, free) - offsetof(ZelH264DecSliceCtx, lumaAvail);
static_assert(kMbStartBytes_ == 24, "the maps, pattern and spare bytes are three 8-byte words");
static_assert(offsetof(ZelH264DecSliceCtx, chromaAvail) == offsetof(ZelH264DecSliceCtx, lumaAvail) + 16,
              "the chroma map follows the luma map");

struct MbStartRecords_
{
    alignas(8) uint8_t bytes[16][kMbStartBytes_];
    MbStartRecords_()
    {
        memset(bytes, 0, sizeof(bytes));
        for (uint32_t flags = 0; flags < 16; ++flags)
            ZelBlockAvailabilityMapsInit(bytes[flags], 4, bytes[flags] + 16, 2, uint8_t(flags));
    }
};
const MbStartRecords_ kMbStart_;
} // namespace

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
    memcpy(ctx->lumaAvail, kMbStart_.bytes[flags & 15], kMbStartBytes_);
    ctx->newMb = 1;
}
