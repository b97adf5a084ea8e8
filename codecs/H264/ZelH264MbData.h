#ifndef CODECS_H264_ZELH264MBDATA_H
#define CODECS_H264_ZELH264MBDATA_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>

/* The per-macroblock record that the parsers, reconstruction, deblocking, the inter-layer tools and
   the encoder share; one per macroblock in raster order. */

/* typeCode values; up to 30 are intra. Bit 7 marks an inter type taken from the base layer. */
enum : uint8_t
{
    ZEL_H264_MB_I_NXN_4X4 = 0,
    ZEL_H264_MB_I_NXN_8X8 = 1,
    ZEL_H264_MB_I_16X16 = 2,
    ZEL_H264_MB_I_PCM = 3,
    ZEL_H264_MB_I_BL = 15,
    ZEL_H264_MB_MAX_INTRA = 30,
    ZEL_H264_MB_P_INTER = 31,
    ZEL_H264_MB_P_SKIP = 47,
    ZEL_H264_MB_B_SKIP = 79,
    ZEL_H264_MB_FROM_BASE = 0x80,
};

typedef struct ZelH264Mv
{
    int16_t x;
    int16_t y;
} ZelH264Mv;

typedef struct ZelH264MbData
{
    /* Five whole cache lines when the records start on a line. What deblocking, the neighbours'
       motion prediction and a skipped macroblock write lies in the first two; the third holds what
       only coded macroblocks write (from totalCoeff on); the fourth the CABAC differences, which only
       coded inter macroblocks write; the fifth what no single-layer picture touches. A picture's
       records are thus written in two to four lines each rather than all of them. */
    int32_t lumaOffset; /* first luma sample inside the layer's planes */
    int32_t chromaOffset;
    uint8_t refPicId[4]; /* per 8x8 partition */
    uint8_t typeCode;
    uint8_t qp[3];        /* QPY, QPCb, QPCr */
    uint8_t deblockQp[3]; /* what deblocking uses; replaced by concealment */
    uint8_t effectiveCbp; /* chroma in bits 4 and 5, luma in bits 0 to 3 */
    uint8_t decoded;
    uint8_t deblocked;
    uint8_t disable_deblocking_filter_idc;
    int8_t filterOffsetA;
    int8_t filterOffsetB;
    uint8_t mb_type; /* in the numbering of its slice type; 9 for a skipped macroblock */
    uint8_t transform_size_8x8_flag;
    uint8_t intra_chroma_pred_mode;
    uint8_t nonZero[16];
    ZelH264Mv mv[16];      /* quarter samples, z-scan order */
    uint8_t ref_idx_l0[4]; /* 64: list 0 unused; 128 in all four: intra */
    uint8_t sub_mb_type[4];
    uint8_t coded_block_pattern;
    int8_t mb_qp_delta;
    uint8_t sliceNum;
    uint8_t base_mode_flag;
    uint8_t residual_prediction_flag;
    uint8_t motion_prediction_flag_l0[4];
    /* A skipped macroblock leaves these three as they were: its readers take zero counts and flags. */
    uint8_t totalCoeff[24]; /* luma 0..15 in z-scan order, Cb AC 0..3, Cr AC 0..3 */
    uint8_t intraPredModes[16];
    uint8_t coded_block_flag[27]; /* luma 0..15, Cb AC 0..3, Cr AC 0..3, then luma, Cb and Cr DC */
    /* Written whole only by CABAC's coded inter macroblocks; CAVLC keeps a partition's difference in
       its first block. A skipped or intra neighbour's are never read. */
    ZelH264Mv mvd[16];
    /* The encoder's luma and chroma offsets in its source picture; never read by the decoder, and
       resets keep them. */
    int32_t sourceOffset[2];
    uint8_t intraQuadrant[4]; /* set where the 3:2 inference found the reference area intra */
    uint8_t padding[52];
} ZelH264MbData;

static_assert(sizeof(ZelH264MbData) == 320 && offsetof(ZelH264MbData, mvd) == 192 &&
                  offsetof(ZelH264MbData, sourceOffset) == 256,
              "the groups fill whole cache lines");

/* Where a macroblock's residual blocks go and which are coded, as both entropy modes' macroblock
   readers take them. */
typedef struct ZelH264MbResidualBlocks
{
    int16_t* luma;
    int16_t* chroma[2];
    int16_t* lumaDc;
    int16_t* chromaDc[2];
    uint32_t lumaStride, chromaStride;
    uint32_t start, end;
    uint32_t cbpLuma, cbpChroma;
    uint8_t i16, t8;
} ZelH264MbResidualBlocks;

#endif
