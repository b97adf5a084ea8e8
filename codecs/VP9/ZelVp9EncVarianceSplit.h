#ifndef CODECS_VP9_ZELVP9ENCVARIANCESPLIT_H
#define CODECS_VP9_ZELVP9ENCVARIANCESPLIT_H

#include "codecs/VP9/ZelVp9Encoder.h"

/* The fixed partition of a key picture's superblock on the base layer, from how much the means of its
   4x4 blocks vary. Grids are the superblock's 8x8 cells in raster order (cell (col, row) at
   row * 8 + col); only a block's top-left cell is meaningful. */
typedef struct ZelVp9EncSplitMap
{
    uint8_t depth[64];  /* 1 32x32, 2 16x16, 3 8x8 */
    uint8_t sub8x8[64]; /* depth 3: 0 a whole 8x8 block, 2 four 4x4 blocks */
} ZelVp9EncSplitMap;

/* For the tile job's current superblock, from the layer's source picture; never a 64x64 block. */
void ZelVp9EncVarianceSplit_(const ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9EncSplitMap* map,
                             uint32_t qIndex);

#endif
