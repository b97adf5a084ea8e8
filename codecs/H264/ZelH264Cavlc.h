#ifndef CODECS_H264_ZELH264CAVLC_H
#define CODECS_H264_ZELH264CAVLC_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelH264MbData.h"

/* The CAVLC residual reader: coeff_token, levels, total_zeros and run_before through small tables by
   leading zeros, built once from the code lists of the standard. */

/* One residual_block_cavlc(). column: 0..3 by nC, 4 or more chroma DC. The limits restrict TotalCoeff
   and TrailingOnes for a restricted scan range (0: unrestricted). interleave8x8: the reading is block
   index8x8 of the 4x4 readings of an 8x8 block. Bits consumed, 0 on an invalid code or count. */
uint32_t ZelCavlcResidualBlock_(ZelBitstream* bs, int16_t* dst, uint32_t stride, uint32_t startIdx,
                                uint32_t endIdx, uint32_t maxNumCoeff, uint32_t column, uint32_t nC,
                                uint32_t totalCoeffLimit, uint32_t trailingOnesLimit, uint8_t* totalCoeff,
                                ZelBool interleave8x8, uint32_t index8x8);
/* A macroblock's residual blocks through one bit cursor, so that it stays in registers from block to
   block. left and upper: TotalCoeff of the neighbours' edge blocks (luma top to bottom or left to
   right, then Cb and Cr), 0 where the neighbour is missing, 16 for I_PCM. totalCoeff (24) receives the
   blocks' counts. False on an invalid code or count. */
typedef struct ZelCavlcMbResidual : ZelH264MbResidualBlocks
{
    uint8_t hasLeft, hasTop;
    uint8_t left[8], upper[8];
    uint8_t* totalCoeff;
} ZelCavlcMbResidual;
ZelBool ZelCavlcResidualMb_(ZelBitstream* bs, const ZelCavlcMbResidual* r);
uint32_t ZelCavlcCoeffToken_(ZelBitstream* bs, uint32_t column, uint32_t* totalCoeff, uint32_t* trailingOnes);
/* 4 x nC + column for block (luma 0..15 z-scan, Cb AC 16..19, Cr AC 20..23); blockFlags is the block's
   own availability (ZEL_H264_AVAIL_LEFT, ZEL_H264_AVAIL_TOP), leftMb and upperMb the macroblocks that
   hold its left and upper neighbours (the current one for inner blocks). */
uint32_t ZelCavlcNc_(uint32_t blockFlags, uint32_t leftMb, uint32_t upperMb, const ZelH264MbData* mbs,
                     uint32_t block);
/* The same index under the name the encoder's tools give it. */
uint32_t ZelH264CavlcNcTableIndex(uint32_t blockFlags, uint32_t leftMb, uint32_t upperMb,
                                  const ZelH264MbData* mbs, uint32_t block);

/* Scans and the coded_block_pattern mapping, shared with the CABAC parser. */
extern const uint8_t ZelH264Zigzag4x4[16];
extern const uint8_t ZelH264Zigzag8x8[64];
extern const uint8_t ZelH264ChromaDcScan[4];
/* Table 9-4 for ChromaArrayType 1 and 2: coded_block_pattern of codeNum, intra (I_NxN) then inter. */
extern const uint8_t ZelH264CbpOfCodeNum[2][48];

#endif
