#ifndef CODECS_VP9_ZELVP9ENCBLOCKWRITER_H
#define CODECS_VP9_ZELVP9ENCBLOCKWRITER_H

#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9EncBitWriter.h"

/* The syntax elements of a tile: partitions, vectors and coefficient tokens, in the forms the
   decoder reads them. */

/* symbol: a leaf of tree (pairs of entries, a leaf <= 0 holding the negated symbol). */
void ZelVp9EncWriteTreeSymbol_(ZelVp9BoolEncoder* encoder, const int8_t* tree, const uint8_t* probabilities,
                               uint32_t symbol);
/* partition: 0 NONE, 1 HORZ, 2 VERT, 3 SPLIT; probabilities are the context's three. A block whose
   lower or right half lies outside the picture can only be split (or halved the other way), so its
   symbol shrinks to one bit or to nothing. */
void ZelVp9EncWritePartition_(ZelVp9BoolEncoder* encoder, const uint8_t* probabilities, uint32_t partition,
                              ZelBool hasRows, ZelBool hasCols);
/* One component (0 vertical, 1 horizontal) of a vector difference in eighths, nonzero, even unless
   useHighPrecision. */
void ZelVp9EncWriteMvComponent_(ZelVp9BoolEncoder* encoder, const ZelVp9ProbContext* probabilities,
                                uint32_t component, int32_t value, ZelBool useHighPrecision);
/* The difference between mv and reference: joint, then row, then column. */
void ZelVp9EncWriteMv_(ZelVp9BoolEncoder* encoder, const ZelVp9ProbContext* probabilities, ZelVp9Mv mv,
                       ZelVp9Mv reference, ZelBool useHighPrecision);
/* The tokens of one transform block (transformSize 0 4x4 to 3 32x32) holding nonzeroCount nonzero
   quantised coefficients at raster positions with the given row stride; tokenCache holds
   (4 << transformSize)^2 entries; bands is the band table of the size; intraMode picks the luma scan of
   intra blocks (0 for inter blocks and chroma). Returns the scan positions written. */
uint32_t ZelVp9EncWriteTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount,
                               uint8_t* tokenCache, const uint8_t* bands, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter,
                               uint32_t intraMode, const ZelVp9ProbContext* probabilities,
                               ZelVp9BoolEncoder* encoder);
/* The counting twins of the writers: the same walk, adding one to the count of every symbol the
   writer codes. Vector differences are even (no high precision); the unwritten last eighth counts as
   1, as the adaptation expects. */
uint32_t ZelVp9EncCountTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount,
                               uint8_t* tokenCache, const uint8_t* bands, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter,
                               uint32_t intraMode, ZelVp9SymbolCounts* counts);
void ZelVp9EncCountMv_(ZelVp9SymbolCounts* counts, ZelVp9Mv mv, ZelVp9Mv reference);

struct ZelVp9EncoderSLyr;
struct ZelVp9EncTile;

/* The tile's current superblock (sbIndex, sbCol, sbRow of the tile record): partitions, modes and tokens
   with the layer's mode info, the tile's coefficient stores and contexts. The writer reads the contexts
   the counting pass cached when the layer's frame kind is 1. In an inter frame the layer's current motion
   records are mvs[0] and the tile's previousMvs, when set, the previous frame's. */
void ZelVp9EncWriteSuperblock_(struct ZelVp9EncoderSLyr* sLyr, struct ZelVp9EncTile* tile,
                               const ZelVp9ProbContext* probabilities, ZelVp9BoolEncoder* encoder);
uint32_t ZelVp9EncCountSuperblock_(const struct ZelVp9EncoderSLyr* sLyr, struct ZelVp9EncTile* tile,
                                   ZelVp9SymbolCounts* counts);
/* One block of 8x8 or larger at (column, row) in units, modeInfo and mvInfo its own records; a split
   8x8 unit (four 4x4 intra blocks) goes to the Sub8x8 twins. */
void ZelVp9EncWriteBlock_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncoderSLyr* sLyr,
                          struct ZelVp9EncTile* tile, const ZelVp9ModeInfo* modeInfo,
                          const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previousMvInfo, int32_t stride,
                          uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                          uint32_t pictureColumns, uint32_t pictureRows,
                          const ZelVp9ProbContext* probabilities, ZelVp9BoolEncoder* encoder);
void ZelVp9EncWriteSub8x8Block_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncoderSLyr* sLyr,
                                struct ZelVp9EncTile* tile, const ZelVp9ModeInfo* modeInfo,
                                const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previousMvInfo,
                                int32_t stride, uint32_t column, uint32_t row, uint32_t log2Width,
                                uint32_t log2Height, uint32_t pictureColumns, uint32_t pictureRows,
                                const ZelVp9ProbContext* probabilities, ZelVp9BoolEncoder* encoder);
void ZelVp9EncCountBlock_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncTile* tile,
                          const ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                          const ZelVp9MvInfo* previousMvInfo, int32_t stride, uint32_t column, uint32_t row,
                          uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                          uint32_t pictureRows, ZelVp9SymbolCounts* counts);
void ZelVp9EncCountSub8x8Block_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                                const ZelVp9MvInfo* previousMvInfo, int32_t stride, uint32_t column,
                                uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                uint32_t pictureColumns, uint32_t pictureRows, ZelVp9SymbolCounts* counts);
/* The block's luma, then U and V transform blocks from the superblock's coefficient store. */
void ZelVp9EncWriteBlockTokens_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row,
                                uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                                uint32_t pictureRows, const ZelVp9ProbContext* probabilities,
                                ZelVp9BoolEncoder* encoder);
void ZelVp9EncCountBlockTokens_(const ZelVp9EncFrameHeader* header, struct ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row,
                                uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                                uint32_t pictureRows, ZelVp9SymbolCounts* counts);

#endif
