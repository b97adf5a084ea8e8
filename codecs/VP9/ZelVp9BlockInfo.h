#ifndef CODECS_VP9_ZELVP9BLOCKINFO_H
#define CODECS_VP9_ZELVP9BLOCKINFO_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitstream.h"
#include "codecs/VP9/ZelVp9FrameHeader.h"

/* The per-8x8 records of a VP9 frame, the per-thread scratch record and the small operations that
   the decoder and encoder share on them. */

/* Eighths of a luma sample, horizontal first. */
typedef struct ZelVp9Mv
{
    int16_t x;
    int16_t y;
} ZelVp9Mv;

/* Mode numbers: 0 to 9 intra (DC, V, H, D45, D135, D117, D153, D207, D63, TM), then the inter modes. */
#define ZEL_VP9_NEARESTMV 10
#define ZEL_VP9_NEARMV 11
#define ZEL_VP9_ZEROMV 12
#define ZEL_VP9_NEWMV 13

/* One per 8x8 unit. */
typedef struct ZelVp9ModeInfo
{
    uint8_t segmentId;
    uint8_t skip;
    uint8_t txSize;      /* 0 4x4 to 3 32x32 */
    uint8_t subModes[4]; /* raster order; the last is the block's mode */
    uint8_t uvMode;
    uint8_t interpFilter; /* header literal order */
    uint8_t blockLevel;   /* 0 64x64 to 3 8x8 and smaller */
    uint8_t partition;
    uint8_t qIndex;
} ZelVp9ModeInfo;

static_assert(sizeof(ZelVp9ModeInfo) == 12 && offsetof(ZelVp9ModeInfo, subModes) + 3 == 6,
              "the block's mode at byte 6 of a 12-byte record");

/* One per 8x8 unit: the references (0 intra or no second reference, 1 LAST, 2 GOLDEN, 3 ALTREF) and
   per 4x4 quarter the vector of each reference. A block of 8x8 or larger repeats its vectors. */
typedef struct ZelVp9MvInfo
{
    int8_t refFrame[2];
    ZelVp9Mv mv[4][2];
} ZelVp9MvInfo;

#define ZEL_VP9_WORK_STRIDE 72
#define ZEL_VP9_WORK_BYTES (72 * 72 * 2)

/* Owned by one decoding or encoding thread. */
typedef struct ZelVp9ThreadScratch
{
    uint8_t leftPartitionContext[8];
    uint8_t leftSegPredContext[8];
    uint8_t leftNonzeroContext[3][16];
    uint8_t* blockBuffer;  /* 4096 */
    uint8_t* blockBufferU; /* 1024 */
    uint8_t* blockBufferV; /* 1024 */
    int32_t workStride;    /* 72 */
    uint8_t* workBuffer;   /* 72 x 72 x 2, inter prediction */
    uint8_t* buffer8192;
    uint8_t* buffer2048U;
    uint8_t* buffer2048V;
    int16_t* lumaCoefficients; /* 64 x 64, stride 64 */
    int16_t* uCoefficients;    /* 32 x 32, stride 32 */
    int16_t* vCoefficients;
    uint8_t* extraBuffer8192;
    uint8_t* encBlockBuffer; /* the encoder's: 4096, 1024, 1024, a second work buffer, 13056 */
    uint8_t* encBlockBufferU;
    uint8_t* encBlockBufferV;
    uint8_t* encWorkBuffer;
    uint8_t* encBuffer13056;
    ZelBitstream bitstream;
    uint8_t* bitstreamBuffer;
    uint32_t bitstreamSize;
    ZelAllocator* allocator;
    /* the decoder's tile being decoded */
    uint32_t tileSize;
    uint16_t tileColStart, tileColEnd, tileRowStart, tileRowEnd; /* 8x8 units, end exclusive */
    const ZelVp9MvInfo* previousMvs;                             /* or NULL */
    const uint8_t* segmentMap;                                   /* the previous frame's segment ids */
    int32_t segmentMapStride;
    uint32_t segmentMapValidWidth, segmentMapValidHeight;
    uint16_t sbIndex, sbCol, sbRow; /* the superblock, in superblocks */
    void* prefetch;                 /* what the tile walk has asked the memory for */
} ZelVp9ThreadScratch;

ZelVp9ThreadScratch* ZelVp9ThreadScratchConstruct(ZelVp9ThreadScratch* scratch, ZelBool encoderBuffers,
                                                  uint32_t bitstreamSize, ZelAllocator* allocator);
void ZelVp9ThreadScratchDestruct(ZelVp9ThreadScratch* scratch);
/* At the start of every superblock row of a tile. */
void ZelVp9ThreadScratchClearLeft(ZelVp9ThreadScratch* scratch);

/* Spread a block's top-left record(s) over its (width / 8) x (height / 8) units: the mode records,
   the vector records, or both. */
void ZelVp9CopyBlockInfo(ZelVp9ModeInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height);
void ZelVp9CopyModeInfo(ZelVp9MvInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height);
/* The encoder's name for spreading the first cell's mode info over the block. */
void ZelVp9FillModeInfo(ZelVp9ModeInfo* first, int32_t stride, uint32_t log2Width, uint32_t log2Height);
void ZelVp9CopyBlockAndModeInfo(ZelVp9ModeInfo* modeInfo, ZelVp9MvInfo* mvInfo, int32_t stride,
                                uint32_t log2Width, uint32_t log2Height);

/* For intra and error-resilient frames. */
void ZelVp9SetupPastIndependence(ZelVp9FrameHeader* header);
void ZelVp9SaveLastFrameInfo(ZelVp9LastFrameInfo* last, const ZelVp9FrameHeader* header, uint32_t width,
                             uint32_t height);
void ZelVp9ClearCounts(ZelVp9SymbolCounts* counts);
void ZelVp9GetTileLog2Limits(uint32_t* minimum, uint32_t* maximum, uint32_t superblockColumns);
void ZelVp9CopySegmentIds(uint8_t* map, int32_t mapStride, const ZelVp9ModeInfo* modeInfo, int32_t stride,
                          uint32_t columns, uint32_t rows);

/* What the encoder decided for one block. A whole block has one vector per reference, in mv[0]; a
   block below 8x8 has one mode and vector per quarter. */
typedef struct ZelVp9BlockDecision
{
    uint32_t words[2]; /* the encoder's own, kept on the side */
    uint8_t flags[2];
    uint8_t mode;        /* the block's: 0 to 9 intra, above that inter */
    uint8_t subModes[4]; /* intra, or inter below 8x8 */
    uint8_t uvMode;
    uint8_t belowEight;
    int8_t refFrame[2];
    ZelVp9Mv mv[4][2];
} ZelVp9BlockDecision;

/* The parts of a decision that the encoder keeps beside the frame's records. */
typedef struct ZelVp9BlockSide
{
    uint32_t words[2];
    uint8_t flags[2];
} ZelVp9BlockSide;

/* Writes a decided block into the unit's records and its side record. */
void ZelVp9SetBlockDecision(ZelVp9ModeInfo* blockInfo, ZelVp9MvInfo* modeInfo, ZelVp9BlockSide* side,
                            const ZelVp9BlockDecision* decision);

/* Limits a vector so that the predicted block lies at most 5 samples beyond any edge of the frame. */
void ZelVp9ClampMv(ZelVp9Mv in, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frameWidth,
                   int32_t frameHeight, ZelVp9Mv* out);

#endif
