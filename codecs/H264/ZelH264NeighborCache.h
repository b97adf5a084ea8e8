#ifndef CODECS_H264_ZELH264NEIGHBORCACHE_H
#define CODECS_H264_ZELH264NEIGHBORCACHE_H

#include "codecs/H264/ZelH264MbData.h"

#include <stddef.h>

/* What a macroblock needs of its left (A), upper (B), upper-right (C) and upper-left (D) neighbours,
   copied into small grids so that prediction and context selection read fixed positions. The
   decoder's slice context and the encoder's slice embed one each; every loader rewrites it for the
   next macroblock. Availability flags: 8 A, 4 B, 2 C, 1 D (ZEL_H264_AVAIL_ bits). */

/* Reference-index entries of neighbours that cannot be used. */
enum : uint8_t
{
    ZEL_H264_REF_INTRA = 0x80,
    ZEL_H264_REF_UNAVAILABLE = 0xC0,
};

typedef struct ZelH264NeighborCache
{
    /* Row 0: D, B's bottom row (block columns 0..3), C; rows 1..4 (block rows 0..3): A, the current
       blocks 0..3, unused. */
    ZelH264Mv mv[5][6];
    ZelH264Mv mvd[5][6];
    /* Row 0: D, B's left and right halves, C; rows 1 and 2: A, the current 8x8 partitions, and an
       always unavailable column 3. */
    uint8_t refIdx[3][4];
    /* Row 0: D, B's blocks 10, 11, 14, 15; rows 1..4: A's blocks 5, 7, 13, 15, then the current row. */
    uint8_t cbfLuma[5][5];
    /* Row 0: D, B's blocks 2 and 3; rows 1 and 2: A's blocks 1 and 3, then the current blocks. */
    uint8_t cbfCb[3][3];
    uint8_t cbfCr[3][3];
    /* The refIdx layout; a neighbour whose motion comes from the base layer reads 0. Readers use the
       low six bits. */
    uint8_t refIdxAboveZero[3][4];

    /* CABAC condition terms of the current macroblock's neighbours. */
    uint8_t mbSkipCtxIdxInc;
    uint8_t mbTypeICtxIdxInc; /* meaningful in I and EI slices */
    uint8_t cbpLumaCondA[2];  /* for the current 8x8 blocks 0 and 2 */
    uint8_t cbpLumaCondB[2];  /* for the current 8x8 blocks 0 and 1 */
    uint8_t cbpChromaBin0;
    uint8_t cbpChromaBin1;
    uint8_t intraChromaPredModeCtxIdxInc;
    uint8_t cbfDcCtxIdxInc[3]; /* luma DC, Cb DC, Cr DC: A + 2 B */
    uint8_t baseModeCtxIdxInc;
} ZelH264NeighborCache;

/* The grids that are cleared together before each CABAC macroblock: everything before
   refIdxAboveZero. */
#define ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES offsetof(ZelH264NeighborCache, refIdxAboveZero)

/* mb is the current record of a picture's raster of records; a neighbour is read only when its flag
   is set. The CAVLC form loads motion only; the CABAC form clears the grids through the table and
   also loads mvd, coded-block flags and the condition terms. */
void ZelMbNeighborsLoad_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                         ZelH264NeighborCache* cache);
void ZelMbNeighborsLoadCabac_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                              ZelH264NeighborCache* cache);
/* The CABAC form in two steps, for a slice loop that reads mb_skip_flag between them: first the cleared
   grids, the motion and mbSkipCtxIdxInc, which are all a skipped macroblock reads; then, for a coded
   one, the coded-block flags and the other condition terms. */
void ZelMbNeighborsLoadCabacMotion_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                                    ZelH264NeighborCache* cache);
void ZelMbNeighborsLoadCabacCoded_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs,
                                   ZelH264NeighborCache* cache);

/* mvpL0 of the partition whose top-left 4x4 block is firstBlock (z-scan) and whose width in 4x4
   blocks is widthMinus1 + 1; the current blocks decoded so far must be in the grids. */
void ZelMvPredict_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], ZelBool is16x8, ZelBool is8x16,
                   uint8_t ref, uint32_t partition, uint32_t firstBlock, uint32_t widthMinus1,
                   ZelH264Mv* out);
void ZelMvPredict16x16_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint8_t ref, ZelH264Mv* out);
/* ZelMvPredict_ for 8x8 quadrant q (0 to 3) of a P_8x8 macroblock. */
void ZelMvPredict8x8_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint8_t ref, uint32_t q,
                      ZelH264Mv* out);
void ZelMvPredictPSkip_(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint32_t flags, ZelH264Mv* out);
/* The encoder's names for the partition and P_Skip predictors. */
void ZelH264MvPredict(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], ZelBool is16x8, ZelBool is8x16,
                      uint8_t ref, uint32_t partition, uint32_t firstBlock, uint32_t widthMinus1,
                      ZelH264Mv* out);
void ZelH264MvPredictSkip(const ZelH264Mv (*mv)[6], const uint8_t (*refIdx)[4], uint32_t flags,
                          ZelH264Mv* out);
/* The same vector from the neighbours' records, without a loaded cache: for skipped macroblocks,
   which need nothing else of it. */
void ZelMvPredictPSkipFromMbs_(const ZelH264MbData* mb, uint32_t flags, uint32_t widthInMbs, ZelH264Mv* out);

/* Records a slice starting at firstMb in the picture's per-macroblock availability bytes (low four
   bits) and slice-start markers. */
void ZelMbAvailMarkSliceStart_(uint8_t* avail, uint8_t* sliceStart, uint32_t firstMb, uint32_t widthInMbs,
                               uint32_t totalMbs);

void ZelMvCopy16_(ZelH264Mv* dst, const ZelH264Mv* src);
ZelBool ZelMvEqual_(ZelH264Mv a, ZelH264Mv b);
uint32_t ZelMvDistance_(ZelH264Mv a, ZelH264Mv b);

#endif
