#ifndef CODECS_VP9_ZELVP9DECSYNTAX_H
#define CODECS_VP9_ZELVP9DECSYNTAX_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9DecSLyrData.h"
#include "codecs/VP9/ZelVp9ProbContext.h"
#include "codecs/VP9/ZelVp9Tables.h"

#include <string.h>

/* The decoder's syntax readers: the uncompressed header read bit by bit, the boolean decoder, and
   what is read with it. */

#define ZEL_VP9_MAX_FRAME_SIZE 4096

typedef struct ZelVp9BoolDecoder
{
    uint32_t range; /* 128 to 255 between symbols */
    uint64_t value; /* window, most significant bit first */
    uint32_t count; /* bits consumed from the window */
    int32_t remaining;
    ZelBitstream* bits;
} ZelVp9BoolDecoder;

/* Fails on an empty partition, one that runs past the reader's data, or a marker bit of 1. */
ZelBool ZelVp9BoolDecoderInit(ZelVp9BoolDecoder* decoder, ZelBitstream* bits, uint32_t size);
/* Leaves the reader at the end of the partition. */
void ZelVp9BoolDecoderExit(ZelVp9BoolDecoder* decoder);
uint32_t ZelVp9ReadBool(ZelVp9BoolDecoder* decoder, uint32_t probability);
/* Fills the window from the partition; a reader calls it once more than 56 bits are consumed. */
void ZelVp9BoolDecoderFill(ZelVp9BoolDecoder* decoder);
/* ZelVp9ReadBool inline, for the block loop that reads one symbol for every transform block. */
inline uint32_t ZelVp9ReadBoolInline(ZelVp9BoolDecoder* d, uint32_t probability)
{
    if (d->count > 56)
        ZelVp9BoolDecoderFill(d);
    const uint32_t split = 1 + (((d->range - 1) * probability) >> 8);
    const uint64_t bigSplit = static_cast<uint64_t>(split) << 56;
    const uint32_t bit = d->value >= bigSplit ? 1 : 0;
    const uint32_t range = bit ? d->range - split : split;
    const uint64_t value = bit ? d->value - bigSplit : d->value;
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(range)) ^ 24u;
    d->range = range << shift;
    d->value = value << shift;
    d->count += shift;
    return bit;
}
uint32_t ZelVp9ReadBit(ZelVp9BoolDecoder* decoder);
uint32_t ZelVp9ReadLiteral(ZelVp9BoolDecoder* decoder, uint32_t n);
/* Trees as pairs of entries: a leaf (<= 0) holds the negated symbol, a node the index of its pair. */
uint32_t ZelVp9ReadTree(ZelVp9BoolDecoder* decoder, const int8_t* tree, const uint8_t* probabilities);
/* n bytes big-endian from a byte-aligned reader, unchecked. */
uint32_t ZelVp9ReadBytes(ZelBitstream* bits, uint32_t n);

/* 0, 25 (a size above 4096), 34 or 35. bits is over the whole frame at its first bit; refSlots are the
   eight reference slots, read where the frame takes its size from a reference. */
ZelVp9CodecResult ZelVp9HdrReadUncompressedHdr_(ZelVp9FrameHeader* header, ZelVp9DecSLyrData* layer,
                                                ZelBitstream* bits, ZelPaddedImage* const* refSlots);
/* Reads the compressed header's updates into the working probabilities; never fails. */
ZelVp9CodecResult ZelVp9HdrReadCompressedHdr_(ZelVp9FrameHeader* header, ZelVp9ProbContext* probabilities,
                                              ZelVp9BoolDecoder* boolDecoder);
void ZelVp9DiffUpdateProb_(ZelVp9BoolDecoder* decoder, uint8_t* probability);
void ZelVp9UpdateMvProb_(ZelVp9BoolDecoder* decoder, uint8_t* probability);

/* The partition of a block of 8 << log2Size samples (0 8x8 to 3 64x64) from the partition contexts of
   the column above and the row to its left; hasRows and hasCols say whether its lower and right halves
   start inside the frame. Counted in every case. */
uint32_t ZelVp9ReadPartition_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                              ZelVp9SymbolCounts* counts, uint8_t aboveContext, uint8_t leftContext,
                              uint32_t log2Size, ZelBool hasRows, ZelBool hasCols);
/* The transform size of a block whose largest fitting size is maxBlockTxSize; read only when the frame
   selects per block, the block is 8x8 or larger and allowSelect (not a skipped inter block). */
uint8_t ZelVp9ReadTxSize_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                          ZelVp9SymbolCounts* counts, uint32_t txMode, uint32_t maxBlockTxSize,
                          uint32_t context, ZelBool allowSelect);
/* One vector component's difference (0 vertical, 1 horizontal) in eighths. */
int32_t ZelVp9ReadMvComponent_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                               ZelVp9SymbolCounts* counts, uint32_t component, ZelBool useHighPrecision);
/* A vector read as a difference against the reference vector; high precision only where the frame
   allows it and the reference is small enough. */
void ZelVp9ReadMv_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                   ZelVp9SymbolCounts* counts, ZelBool allowHighPrecisionMv, ZelVp9Mv reference,
                   ZelVp9Mv* out);

/* A block's filter in the header's literal order: the frame's, or read when the frame switches per
   block. The neighbours' filters are in literal order too, -1 where the neighbour is missing or intra. */
uint8_t ZelVp9ReadInterpFilter_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                                ZelVp9SymbolCounts* counts, uint32_t frameFilter, int32_t aboveFilter,
                                int32_t leftFilter);

/* The tokens of one transform block (size 0 4x4 to 3 32x32) of plane 0 (luma) or a chroma plane,
   stored signed and not dequantised at their raster positions of a block with the given row stride
   (which the caller cleared). above and left are the non-zero flags over the block's 4x4 columns and
   rows; tokenCache holds (4 << size)^2 entries. Returns the end of block: the number of scan positions
   read, 0 when the block has no coefficient. A null counts leaves the symbols uncounted, for frames
   that never adapt their probabilities. */
uint32_t ZelVp9ReadCoefTokens_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                               ZelVp9SymbolCounts* counts, int16_t* coefficients, int32_t stride,
                               uint8_t* tokenCache, const ZelVp9ScanOrder* scan, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter);
/* The same once the caller has read the first symbol, "more coefficients", as 1 at the given entropy
   context (its count not yet made): a block loop that reads that symbol itself calls into the token
   reader only for the blocks that have tokens. */
uint32_t ZelVp9ReadCoefTokensAfterMore_(ZelVp9BoolDecoder* decoder, const ZelVp9ProbContext* probabilities,
                                        ZelVp9SymbolCounts* counts, int16_t* coefficients, int32_t stride,
                                        uint8_t* tokenCache, const ZelVp9ScanOrder* scan, uint32_t context,
                                        uint32_t transformSize, uint32_t plane, ZelBool isInter);

/* The smallest id of the map over the block, inside the frame and the map's valid part; 7 when the
   block's first row is outside. */
uint8_t ZelVp9GetSegmentId(const uint8_t* map, uint32_t validWidth, uint32_t validHeight, int32_t stride,
                           uint32_t column, uint32_t row, uint32_t width, uint32_t height, uint32_t miCols,
                           uint32_t miRows);
/* Non-zero flags of the 4x4 columns above and rows to the left of a transform block; inline, as the
   block loop asks it for every transform block. */
inline uint32_t ZelVp9GetEntropyContext(const uint8_t* above, const uint8_t* left, uint32_t transformSize)
{
    /* The flags of a side as one word of 1 to 8 bytes. */
    auto any = [transformSize](const uint8_t* flags) -> bool
    {
        switch (transformSize)
        {
        case 0:
            return flags[0] != 0;
        case 1:
        {
            uint16_t w;
            memcpy(&w, flags, sizeof(w));
            return w != 0;
        }
        case 2:
        {
            uint32_t w;
            memcpy(&w, flags, sizeof(w));
            return w != 0;
        }
        default:
        {
            uint64_t w;
            memcpy(&w, flags, sizeof(w));
            return w != 0;
        }
        }
    };
    return uint32_t(any(above)) + uint32_t(any(left));
}
/* above and left are null where the neighbour is missing; a skipped one counts as the largest size. */
uint32_t ZelVp9GetTxSizeContext(const ZelVp9ModeInfo* above, const ZelVp9ModeInfo* left,
                                uint32_t maxTransformSize);

/* What the mode readers of one block see. The block is at (column, row) in 8x8 units with sides of
   1 << log2Width and 1 << log2Height samples (2 for the 4-sample sides of sub-8x8 blocks); modeInfo
   and mvInfo point at its first entry of arrays with the given stride. The neighbours are null where
   missing: above in the frame's first row, left in a tile's first column. */
typedef struct ZelVp9ModeReadArgs
{
    ZelVp9BoolDecoder* decoder;
    const ZelVp9FrameHeader* header;
    const ZelVp9ProbContext* probabilities;
    ZelVp9SymbolCounts* counts;
    ZelVp9ModeInfo* modeInfo;
    ZelVp9MvInfo* mvInfo;
    const ZelVp9ModeInfo* aboveModeInfo;
    const ZelVp9MvInfo* aboveMvInfo;
    const ZelVp9ModeInfo* leftModeInfo;
    const ZelVp9MvInfo* leftMvInfo;
    const ZelVp9MvInfo* previousMvInfo; /* the co-located entry of the previous frame, or null */
    int32_t stride;
    uint32_t column;
    uint32_t row;
    uint32_t log2Width;
    uint32_t log2Height;
    uint32_t miCols;
    uint32_t miRows;
    uint32_t tileColumnStart;
    uint32_t tileColumnEnd;
    const uint8_t* segmentMap; /* the previous segment ids */
    int32_t segmentMapStride;
    uint32_t segmentMapValidWidth;
    uint32_t segmentMapValidHeight;
    uint8_t* aboveSegPredContext; /* at the block's column */
    uint8_t* leftSegPredContext;  /* at the block's row within the superblock */
} ZelVp9ModeReadArgs;

/* Intra frames: segment id, skip and transform size; 23 for an impossible segment id. */
ZelVp9CodecResult ZelVp9ReadPreIntraFrameMode_(ZelVp9ModeReadArgs* args);
/* Intra frames' luma and chroma modes of a block of 8x8 and larger, and of a smaller one. */
void ZelVp9ReadIntraFrameModes_(ZelVp9ModeReadArgs* args);
void ZelVp9ReadIntraFrameSubModes_(ZelVp9ModeReadArgs* args);
/* Inter frames: segment id, skip, is-inter and transform size. */
ZelVp9CodecResult ZelVp9ReadPreInterFrameMode_(ZelVp9ModeReadArgs* args, ZelBool* isInter);
/* Intra blocks of inter frames. */
void ZelVp9ReadIntraBlockModes_(ZelVp9ModeReadArgs* args);
void ZelVp9ReadIntraBlockSubModes_(ZelVp9ModeReadArgs* args);
/* Inter blocks: references, modes, filter and vectors; 23 where the bitstream breaks a rule. */
ZelVp9CodecResult ZelVp9ReadInterModes_(ZelVp9ModeReadArgs* args);
ZelVp9CodecResult ZelVp9ReadInterSubModes_(ZelVp9ModeReadArgs* args);
void ZelVp9ReadRefFrames_(ZelVp9ModeReadArgs* args);
/* The vectors of one block or sub-block for its mode: the candidates, zero, or read against best;
   always 0, since prediction clamps every vector to the frame's border. */
ZelVp9CodecResult ZelVp9AssignMv_(ZelVp9ModeReadArgs* args, uint32_t mode, const ZelVp9Mv nearest[2],
                                  const ZelVp9Mv nearMv[2], const ZelVp9Mv best[2], ZelVp9Mv out[2]);

#endif
