#ifndef CODECS_H264_ZELH264CABAC_H
#define CODECS_H264_ZELH264CABAC_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelH264CabacContexts.h"
#include "codecs/H264/ZelH264MbData.h"

struct ZelH264DecSliceCtx;
struct ZelH264MbData;

/* The arithmetic decoding engine over a slice context's bitstream, and the binarizations of the
   macroblock layer. */
typedef struct ZelCabacEngine
{
    uint16_t codIRange;
    uint16_t codIOffset;
    uint16_t reserved;
} ZelCabacEngine;

/* rangeTabLPS by pStateIdx and (codIRange >> 6) & 3, and transIdxLPS: shared with the encoder. */
extern const uint8_t ZelCabacRangeTabLps[64][4];
extern const uint8_t ZelCabacTransIdxLps[64];
/* Frame-coded ctxIdxInc of significant_coeff_flag (row 0) and last_significant_coeff_flag (row 1) in 8x8
   blocks, by scan position: shared with the encoder. */
extern const uint8_t ZelCabac8x8CtxInc[2][64];

void ZelCabacDecoderInit(ZelCabacEngine* engine, ZelBitstream* bs);
uint32_t ZelCabacDecodeDecision(ZelCabacEngine* engine, ZelBitstream* bs, ZelCabacCtx* context);
uint32_t ZelCabacDecodeTerminate(ZelCabacEngine* engine, ZelBitstream* bs);
uint32_t ZelCabacDecodeBypass(ZelCabacEngine* engine, ZelBitstream* bs);
void ZelCabacDecoderFinish(void);

/* Binarizations; contexts is the base of the element's group. */
uint32_t ZelCabacReadMbTypeI_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t ctxIdxInc);
uint32_t ZelCabacReadMbTypeP_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts);
uint32_t ZelCabacReadSubMbTypeP_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts);
/* condA and condB: per 8x8 block, 1 where that neighbour's 8x8 block counts as coded with no
   coefficients (the cache's condition terms, extended to the current macroblock by the reader). */
uint32_t ZelCabacReadCbpLuma_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                              const uint8_t* condA, const uint8_t* condB);
uint32_t ZelCabacReadCbpChroma_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                                uint32_t ctxIdxIncBin0, uint32_t ctxIdxIncBin1);
int32_t ZelCabacReadMbQpDelta_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                               uint32_t ctxIdxInc);
uint32_t ZelCabacReadRemIntraPredMode_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts);
uint32_t ZelCabacReadIntraChromaPredMode_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                                          uint32_t ctxIdxInc);
uint32_t ZelCabacReadRefIdx_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t ctxIdxInc);
int32_t ZelCabacReadMvd_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t ctxIdxInc);
/* Both components of one partition's mvd in one pass of the engine; contexts is the base of the whole
   array. */
void ZelCabacReadMvdPair_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t ctxIdxIncX,
                          uint32_t ctxIdxIncY, int32_t mvd[2]);
/* One residual block; cat is ctxBlockCat 0..5. Levels go to dst[y * stride + x] through the scan (4x4
   zig-zag, 2x2 chroma DC for maxNumCoeff 4, 8x8 zig-zag for 64); startIdx is at least 1 for the AC
   blocks (cat 1 and 4). Returns the number of coefficients; *coded receives coded_block_flag (1 for 8x8
   blocks). */
uint32_t ZelCabacResidualBlock_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts, uint32_t cat,
                                uint32_t cbfCtxIdxInc, int16_t* dst, uint32_t stride, uint32_t startIdx,
                                uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* coded);

/* A macroblock's residual blocks, read in one pass of the engine so that it stays in registers from
   block to block. The grids are the neighbour cache's coded-block flags by (y + 1, x + 1); the
   macroblock's coded_block_flag (27) and totalCoeff (24) receive the blocks' results. */
typedef struct ZelCabacMbResidual : ZelH264MbResidualBlocks
{
    uint8_t dcInc[3];
    uint8_t (*cbfLuma)[5];
    uint8_t (*cbfChroma[2])[3];
    uint8_t* codedBlockFlag;
    uint8_t* totalCoeff;
} ZelCabacMbResidual;
void ZelCabacResidualMb_(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                         const ZelCabacMbResidual* r);

uint32_t ZelCabacMvdCtxIncX_(const struct ZelH264DecSliceCtx* ctx, uint32_t block);
uint32_t ZelCabacMvdCtxIncY_(const struct ZelH264DecSliceCtx* ctx, uint32_t block);
uint32_t ZelCabacRefIdxCtxInc_(const struct ZelH264DecSliceCtx* ctx, uint32_t partition);
/* Left and upper macroblocks that are available (flags of ZEL_H264_AVAIL_) and use the 8x8 transform. */
uint32_t ZelCabacTransform8x8CtxInc_(const struct ZelH264MbData* left, const struct ZelH264MbData* upper);
/* The same count for the encoder, which passes the macroblock's availability flags with both records. */
uint32_t ZelH264CabacCtxIncTransform8x8(uint32_t flags, const struct ZelH264MbData* left,
                                        const struct ZelH264MbData* upper);

#endif
