#ifndef CODECS_H264ENC_ZELH264ENCODERCABAC_H
#define CODECS_H264ENC_ZELH264ENCODERCABAC_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelH264CabacContexts.h"

/* The CABAC arithmetic encoder and macroblock writer. Context variables are the decoder's layout
   (ZelCabacInitContexts_ initialises them); every writer mirrors the reader of the same element. */

struct ZelH264EncoderSqLyr;
struct ZelH264EncoderSlice;

typedef struct ZelH264CabacEncoder
{
    uint16_t range;
    uint16_t low; /* 10 significant bits */
    uint32_t bitsOutstanding;
    uint32_t firstBitSize; /* 0 until the first PutBit of a slice, whose own bit is not written */
} ZelH264CabacEncoder;

void ZelCabacInit(ZelH264CabacEncoder* e);
void ZelCabacPutBit(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bit);
void ZelCabacEncodeDecision(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* context, uint32_t bin);
void ZelCabacEncodeBypass(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bin);
void ZelCabacEncodeTerminate(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bin);
/* After a terminating 1: the last bits of the code, the rbsp_stop_one_bit and the byte alignment. */
void ZelCabacEncodeFlush(ZelH264CabacEncoder* e, ZelBitstream* bs);
/* What the coder has produced so far, in bits, for the estimates: written plus outstanding bits, plus
   the doublings that bring the range to 512. */
uint32_t ZelCabacBitCount(const ZelH264CabacEncoder* e, const ZelBitstream* bs);

/* Binarisations; c is the base of the element's context group, as the reader takes it. */
/* ctxIdxInc 0xFF: the suffix form of P slices (c then points at the suffix contexts). */
void ZelCabacPutMbTypeI(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                        uint32_t mbType);
void ZelCabacPutMbTypeP(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t mbType);
void ZelCabacPutSubMbTypeP(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t subMbType);
/* ctxIdxInc: what the neighbouring macroblocks give the four bins' increments, two bits a bin from bin 0
   in the lowest (bin 0's whole increment, then 2 * condTermFlagB of bin 1, condTermFlagA of bin 2); the
   terms of 8x8 blocks inside the macroblock come from the earlier bins. */
void ZelCabacPutCbpLuma(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                        uint32_t cbpLuma);
/* That increment from the neighbour cache's condition terms of the current 8x8 blocks (0, 2) and (0, 1). */
constexpr uint32_t ZelCabacCbpLumaCtxIdxInc(const uint8_t* condA, const uint8_t* condB)
{
    return uint32_t(condA[0] + 2 * condB[0]) | uint32_t(2 * condB[1]) << 2 | uint32_t(condA[1]) << 4;
}
void ZelCabacPutCbpChroma(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxIncBin0,
                          uint32_t ctxIdxIncBin1, uint32_t cbpChroma);
void ZelCabacPutMbQpDelta(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                          int32_t delta);
void ZelCabacPutRemIntraPredMode(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t mode);
void ZelCabacPutIntraChromaPredMode(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c,
                                    uint32_t ctxIdxInc, uint32_t mode);
void ZelCabacPutRefIdx(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                       uint32_t refIdx);
void ZelCabacPutMvd(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                    int32_t mvd);
/* The contexts of ctxBlockCat cat's (0..5) blocks as ZelPutResidualBlockCabac takes them. The flags'
   contexts are indexed by scan position, so an AC block's (categories 1 and 4, whose first position is
   1) sit one before the category's first; the 8x8 block has no coded_block_flag. */
struct ZelCabacResidualContexts
{
    ZelCabacCtx* codedBlockFlag;
    ZelCabacCtx* significant;
    ZelCabacCtx* last;
    ZelCabacCtx* level;
};
inline ZelCabacResidualContexts ZelCabacResidualContextsFor(ZelCabacCtx* contexts, uint32_t cat)
{
    const uint32_t ac = cat == 1 || cat == 4 ? 1 : 0;
    return {cat < 5 ? contexts + ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * cat : NULL,
            contexts + ZelCabacSignificantBase[cat] - ac, contexts + ZelCabacLastBase[cat] - ac,
            contexts + ZelCabacLevelBase[cat]};
}
/* One residual block from coefficients[y * stride + x], read through the 4x4 zig-zag, the 2x2 chroma DC
   order (maxNumCoeff 4) or the 8x8 zig-zag (64). coded_block_flag is written on
   codedBlockFlag[cbfCtxIdxInc]; without those contexts (the 8x8 block) the block must hold a level in
   startIdx..endIdx. Returns coded_block_flag; *count receives the number of levels. */
uint32_t ZelPutResidualBlockCabac(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* codedBlockFlag,
                                  uint32_t cbfCtxIdxInc, ZelCabacCtx* significant, ZelCabacCtx* last,
                                  ZelCabacCtx* level, const int16_t* coefficients, int32_t stride,
                                  uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* count);

/* Writes macroblock mbAddr of the layer from its record and the slice's work record, after the
   slice's neighbour cache has been loaded for it (ZelMbNeighborsLoadCabac_). The record's
   coded_block_pattern must hold chroma * 16 + luma. Returns the estimated bits from after
   mb_skip_flag to the end (0 for P_Skip); residualBits receives those from after mb_qp_delta. */
uint32_t ZelPutMbDataCabac(struct ZelH264EncoderSqLyr* layer, struct ZelH264EncoderSlice* slice,
                           uint32_t mbAddr, uint32_t* residualBits);

#endif
