#ifndef CODECS_H264_ZELH264DECSLICECTX_H
#define CODECS_H264_ZELH264DECSLICECTX_H

#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264NeighborCache.h"

struct ZelPaddedImage;

/* What one thread needs to decode the macroblocks of a slice: one per concurrently decoding caller. */
typedef struct ZelH264DecSliceCtx
{
    /* Coefficients of the macroblock being decoded, at raster positions; cleared before each one. */
    int16_t chromaDc[2][4];
    int16_t lumaDc[16];
    int16_t luma[256];     /* 16 x 16, stride 16; I_PCM samples too */
    int16_t chroma[2][64]; /* Cb and Cr, 8 x 8, stride 8 */
    int16_t lumaDcInv[16];
    int16_t chromaDcInv[2][4];
    int16_t residualLuma[256];
    int16_t residualChroma[2][64];
    /* Availability of the current macroblock's blocks and its coded block pattern. */
    uint8_t lumaAvail[16];
    uint8_t chromaAvail[4];
    uint8_t cbpLuma;
    uint8_t cbpChroma;
    uint8_t spare[2];
    uint8_t free;
    ZelH264NeighborCache cache;
    ZelBitstream bs;
    ZelCabacEngine engine;
    ZelCabacCtx contexts[ZEL_CABAC_CONTEXT_COUNT];
    struct ZelPaddedImage* refList[2][ZEL_H264_MAX_REF_FRAMES + 1];
    uint32_t numRefActive[2];
    uint32_t mbsInSlice;
    uint32_t mbAddr;
    uint32_t mbX;
    uint32_t mbY;
    uint8_t qp;
    uint8_t newMb;
    uint8_t sliceNum; /* the layer's slice count when the slice was prepared */
    uint8_t deblockInLoop; /* the slice deblocks the rows it leaves behind (ZelH264SLyrData) */
    ZelH264SliceFields slice;
    ZelAlignedAllocator* allocator;
    const int32_t* scaling[8]; /* 4x4 intra Y, Cb, Cr, inter Y, Cb, Cr; 8x8 intra Y, inter Y */
    uint32_t codecVersion;
} ZelH264DecSliceCtx;

#define ZEL_H264_SLICE_RBSP_BYTES 2000u

ZelH264DecSliceCtx* ZelH264DecSliceCtxConstruct(ZelH264DecSliceCtx* ctx, ZelAlignedAllocator* allocator);
void ZelH264DecSliceCtxDestruct(ZelH264DecSliceCtx* ctx);
/* flags: the macroblock's availability (ZEL_H264_AVAIL_ bits). */
void ZelH264DecSliceCtxSetCurrentMb(ZelH264DecSliceCtx* ctx, uint32_t mbAddr, uint8_t flags,
                                    uint32_t widthInMbs);

#endif
