#ifndef CODECS_H264ENC_ZELHME_H
#define CODECS_H264ENC_ZELHME_H

#include "Zel/Os/ZelTypes.h"

/* Hierarchical motion pre-search over pictures reduced 4:1: one vector per macroblock, in
   quarter-size pixels. */
typedef struct ZelHme
{
    ZelAllocator* allocator;
    uint32_t widthMbs, heightMbs;
    uint32_t count;
    uint32_t sparseX, sparseY;
    uint32_t srX, srY;
    uint32_t* vectors; /* x in the low 16 bits, y in the high */
    uint32_t* costs;
    uint8_t* bgMarks;
    uint8_t* gridMap;
    int32_t* minX;
    int32_t* maxX;
    int32_t* minY;
    int32_t* maxY;
    uint32_t temporalId;
    uint32_t qp;
    uint32_t lambda;
    uint32_t blkSize; /* 4: 4x4 blocks, else 8x8 */
} ZelHme;

ZelHme* ZelHmeConstruct(ZelHme* hme, uint32_t widthMbs, uint32_t heightMbs, uint32_t sparseX,
                        uint32_t sparseY, uint32_t srX, uint32_t srY, uint32_t blkSize,
                        ZelAllocator* allocator);
void ZelHmeDestruct(ZelHme* hme);
ZelHme* ZelHmeSetParams(ZelHme* hme, uint32_t sparseX, uint32_t sparseY, uint32_t srX, uint32_t srY,
                        uint32_t blkSize);
void ZelHmeSetLambda(ZelHme* hme, uint32_t temporalId, uint32_t qp, uint32_t lambda);

/* The band's grid macroblocks [firstMb, lastMb] searched on the quarter-size luma of the current picture
   against the reference's; the thresholds are indexed by qp. Nothing is done with both ranges 0. */
void ZelHmeSearch(ZelHme* hme, const struct ZelPaddedImage* cur, const struct ZelPaddedImage* ref,
                  uint32_t firstMb, uint32_t lastMb, const uint32_t* thresholds);
/* The band's other macroblocks take their grid point's vector, or with 4x4 blocks the best of it and
   the grid points right, below and below-right. Reads the grid vectors of the band below. */
void ZelHmePropagate(ZelHme* hme, const struct ZelPaddedImage* cur, const struct ZelPaddedImage* ref,
                     uint32_t firstMb, uint32_t lastMb, ZelBool skip);
void ZelHmeSearchMb(ZelHme* hme, const struct ZelPaddedImage* cur, const struct ZelPaddedImage* ref,
                    uint32_t column, uint32_t row, uint32_t firstMb, const uint32_t* thresholds,
                    uint32_t blkSize);
void ZelHmePropagateMb(ZelHme* hme, const struct ZelPaddedImage* cur, const struct ZelPaddedImage* ref,
                       uint32_t column, uint32_t row);

#endif
