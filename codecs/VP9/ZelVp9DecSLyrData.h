#ifndef CODECS_VP9_ZELVP9DECSLYRDATA_H
#define CODECS_VP9_ZELVP9DECSLYRDATA_H

#include "Zel/Os/ZelTypes.h"

/* The decoder's state of one spatial layer: the geometry of its last frame header. */
typedef struct ZelVp9DecSLyrData
{
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t renderWidth;
    uint32_t renderHeight;
    uint16_t miCols; /* 8x8 units, rounded up */
    uint16_t miRows;
    uint32_t miCount;       /* miCols x miRows */
    uint32_t modeInfoCount; /* sb64Rows x 8 x sb64Cols x 8 */
    uint16_t sb64Cols;      /* 64x64 superblocks, rounded up */
    uint16_t sb64Rows;
    uint32_t sb64Count;
    uint8_t tileColsLog2;
    uint8_t tileRowsLog2;
    uint8_t minTileColsLog2;
    uint8_t maxTileColsLog2;
} ZelVp9DecSLyrData;

#endif
