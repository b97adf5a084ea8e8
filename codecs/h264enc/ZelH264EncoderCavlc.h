#ifndef CODECS_H264ENC_ZELH264ENCODERCAVLC_H
#define CODECS_H264ENC_ZELH264ENCODERCAVLC_H

#include "codecs/h264enc/ZelH264Encoder.h"

/* The CAVLC macroblock writer. */

/* One residual_block_cavlc() of the coefficients between startIdx and endIdx. kind 4: a chroma DC
   group (2x2, stride 2); 16: a 4x4 block, or with is8x8 sub-block `subBlock` of an 8x8 block read
   through the 8x8 scan. table: the coeff_token column (0..3 by nC, 4 chroma DC). The three remap
   values are nC, maxNumCoeff + 1 and Min(maxNumCoeff + 1, 4) of a restricted scan range, all 0
   otherwise. Returns the bits written. */
uint32_t ZelPutResidualBlockCavlc(ZelBitstream* bs, const int16_t* coeffs, int32_t stride, uint32_t startIdx,
                                  uint32_t endIdx, uint32_t kind, uint32_t table, uint32_t remapNc,
                                  uint32_t remapMaxCoeff, uint32_t remapMaxTrailingOnes, uint8_t* totalCoeff,
                                  ZelBool is8x8, uint32_t subBlock);

/* Writes macroblock mbAddr of the layer from its record and the slice's work record. lumaFlags (16)
   and chromaFlags (4) are each block's own left/upper availability. A P_Skip macroblock only raises
   *skipRun and counts 1. The writer state before the macroblock goes to save. Returns the bits of
   the macroblock (the skip run excluded); residualBits receives those of its residual blocks. */
uint32_t ZelPutMbDataCavlc(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, const uint8_t* lumaFlags,
                           const uint8_t* chromaFlags, uint32_t mbAddr, uint32_t* residualBits,
                           ZelBitstream* save, uint32_t* skipRun);

/* mb_qp_delta from the running QP to qp, brought into -26..25. */
int32_t ZelH264EncoderMbQpDelta(uint32_t qp, uint32_t runningQp);

/* QP'c of Table 8-15 for qp + offset; inline, as every macroblock asks it twice. */
inline constexpr uint8_t kZelH264EncoderQpcFrom30[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                                         36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
constexpr uint32_t ZelH264EncoderChromaQp(uint32_t qp, int32_t offset)
{
    const int32_t q = int32_t(qp) + offset < 0 ? 0 : int32_t(qp) + offset > 51 ? 51 : int32_t(qp) + offset;
    return q < 30 ? uint32_t(q) : kZelH264EncoderQpcFrom30[q - 30];
}

#endif
