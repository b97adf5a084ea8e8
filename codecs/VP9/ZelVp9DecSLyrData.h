#ifndef CODECS_VP9_ZELVP9DECSLYRDATA_H
#define CODECS_VP9_ZELVP9DECSLYRDATA_H

#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9FramePool.h"
#include "codecs/VP9/ZelVp9LoopFilter.h"

/* The decoder's state of one spatial layer: the geometry of its last frame header, its pictures and
   the per-8x8 arrays of its frame size. */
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

    /* Everything below exists once the layer has decoded a frame of its allocated size. */
    ZelAlignedAllocator* allocator;
    ZelVp9FramePool pool;
    ZelPaddedImage* currentPicture;
    ZelPaddedImage* heldConcealedPicture;
    uint32_t allocatedWidth; /* 0 while nothing is allocated */
    uint32_t allocatedHeight;
    uint8_t spatialLayerId;
    uint8_t temporalLayerId;
    uint8_t concealed;
    uint8_t speedMode;
    uint8_t loopFilterLevel;
    /* The layer below (null for layer 0) and above (null for the highest one decoded). */
    struct ZelVp9DecSLyrData* lower;
    struct ZelVp9DecSLyrData* upper;
    int32_t miStride; /* sb64Cols x 8 */
    ZelVp9ModeInfo* modeInfo;
    ZelVp9MvInfo* mvInfo;         /* this frame's vectors */
    ZelVp9MvInfo* previousMvInfo; /* the array of the layer's frame before, exchanged every frame */
    /* Above contexts over the frame's width: partition and segment prediction per 8x8 column,
       non-zero flags per 4x4 column of luma and of each chroma plane. */
    uint8_t* abovePartitionContext;
    uint8_t* aboveSegPredContext;
    uint8_t* aboveNonzeroContext[3];
    ZelVp9LoopFilterInfo loopFilter;
} ZelVp9DecSLyrData;

/* Allocates the layer for its frame size (frameWidth and frameHeight, which must not be 0), with a
   pool of three pictures; null on failure, with nothing left allocated. */
ZelVp9DecSLyrData* ZelVp9DecSLyrDataConstruct(ZelVp9DecSLyrData* layer, ZelAlignedAllocator* allocator);
/* Frees the arrays and the pool's pictures; the geometry stays. */
void ZelVp9DecSLyrDataDestruct(ZelVp9DecSLyrData* layer);

#endif
