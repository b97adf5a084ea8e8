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

#endif
