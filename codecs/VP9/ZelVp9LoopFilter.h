#ifndef CODECS_VP9_ZELVP9LOOPFILTER_H
#define CODECS_VP9_ZELVP9LOOPFILTER_H

#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/VP9/ZelVp9FrameHeader.h"

/* The in-loop deblocking of a reconstructed picture: a per-frame table of levels, one word per 8x8
   luma unit written as blocks are reconstructed, and the passes that read the words.
   Level word: byte 0 limit, 1 block-edge limit, 2 high-edge-variance threshold, 3 level (0: not
   filtered). Unit word: bytes 0 and 1 from the level word, byte 2 luma flags, byte 3 chroma flags.
   Flags: bits 0-1 threshold, bit 2 internal horizontal 4x4 edge, bit 3 internal vertical one, bits 4-5
   filter size of the top edge, bits 6-7 of the left edge (0 none, 1 4-tap, 2 8-wide, 3 16-wide). */

/* One 8x8 luma unit's limits and edge flags, laid out as above. */
typedef uint32_t ZelVp9LoopFilterWord;

typedef struct ZelVp9LoopFilterInfo
{
    uint32_t* levels; /* [segment][reference][mode class], 64 words */
    ZelVp9LoopFilterWord* words;
    int32_t wordsPerRow;
} ZelVp9LoopFilterInfo;

/* columns x rows unit words, all 0. */
ZelVp9LoopFilterInfo* ZelVp9LoopFilterInfoConstruct(ZelVp9LoopFilterInfo* info, uint32_t columns,
                                                    uint32_t rows, ZelAllocator* allocator);
void ZelVp9LoopFilterInfoDestruct(ZelVp9LoopFilterInfo* info, uint32_t rows, ZelAllocator* allocator);

/* The 64 level words from the header's level, sharpness, deltas and segment features. */
void ZelVp9LoopFilterFrameInit(const ZelVp9FrameHeader* header, uint32_t* levels);
/* The words of one reconstructed block. Sizes as log2 of samples (3 to 6); columns and rows count
   units; transform sizes 0 to 3; edge mask 3 for a skipped inter block, all ones otherwise. */
void ZelVp9LoopFilterSetBlockEdges(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row,
                                   uint32_t log2Width, uint32_t log2Height, uint32_t frameColumns,
                                   uint32_t frameRows, uint32_t lumaTxSize, uint32_t chromaTxSize,
                                   uint32_t segment, uint32_t referenceFrame, uint32_t mode,
                                   uint32_t edgeMask);
/* The encoder's names for the level tables and a block's record. */
void ZelVp9LfComputeLevels(const ZelVp9FrameHeader* header, uint32_t* levels);
void ZelVp9LfRecordBlock(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row, uint32_t log2Width,
                         uint32_t log2Height, uint32_t frameColumns, uint32_t frameRows, uint32_t lumaTxSize,
                         uint32_t chromaTxSize, uint32_t segment, uint32_t referenceFrame, uint32_t mode,
                         uint32_t edgeMask);
/* The fixed transform-unit mode: one word per 16x16 part, luma only. */
void ZelVp9LoopFilterSetBlockEdgesFixedTu(ZelVp9LoopFilterInfo* info, uint32_t column, uint32_t row,
                                          uint32_t log2Width, uint32_t log2Height, uint32_t lumaTxSize,
                                          uint32_t segment, uint32_t referenceFrame, uint32_t edgeMask);

/* Filters a rectangle of 64x64 superblocks; the frame size (multiples of 8) limits the last ones. The
   luma and the chroma pass touch disjoint planes and only read the words: together, in any order or
   on two threads, they give what the whole pass gives. */
void ZelVp9LoopFilterFrame(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                           const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture, uint32_t frameWidth,
                           uint32_t frameHeight);
void ZelVp9LoopFilterFrameLuma(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                               const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture, uint32_t frameWidth,
                               uint32_t frameHeight);
void ZelVp9LoopFilterFrameChroma(uint32_t firstColumn, uint32_t firstRow, uint32_t columns, uint32_t rows,
                                 const ZelVp9LoopFilterInfo* info, ZelPaddedImage* picture,
                                 uint32_t frameWidth, uint32_t frameHeight);
/* The two reduced passes over the inner superblocks (rows 1 to rows - 2, columns 0 to columns - 3). */
void ZelVp9LoopFilterFrameFixedTu(uint32_t columns, uint32_t rows, const ZelVp9LoopFilterInfo* info,
                                  ZelPaddedImage* picture);
void ZelVp9LoopFilterFrameFixedLevel(uint32_t columns, uint32_t rows, ZelPaddedImage* picture,
                                     uint32_t level);

#endif
