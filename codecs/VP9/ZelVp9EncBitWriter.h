#ifndef CODECS_VP9_ZELVP9ENCBITWRITER_H
#define CODECS_VP9_ZELVP9ENCBITWRITER_H

#include "Zel/Os/ZelBitstream.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9ProbContext.h"

struct ZelVp9EncoderSLyr;

/* The encoder's boolean coder. Every byte it stores lies below the bitstream's capacity: a byte that
   does not fit is dropped and overflow is set, and the caller gives up the partition. */
typedef struct ZelVp9BoolEncoder
{
    uint32_t range; /* 128..254 between calls */
    uint32_t low;
    uint32_t count; /* pending bits of low below the next output byte, 0..7 between calls */
    uint32_t start; /* first byte of the partition; carries stop there */
    ZelBitstream* bitstream;
    uint8_t overflow;
} ZelVp9BoolEncoder;

/* The header values a layer frame writes. */
typedef struct ZelVp9EncFrameHeader
{
    ZelVp9FrameHeader base;
    /* one update flag for the four reference deltas and one for the two mode deltas */
    uint8_t refDeltasUpdate;
    uint8_t modeDeltasUpdate;
    /* where the uncompressed header's writer put header_size_in_bytes, for the real size later */
    uint32_t headerSizeBitPos;
} ZelVp9EncFrameHeader;

void ZelVp9BoolEncoderStart(ZelVp9BoolEncoder* encoder, ZelBitstream* bitstream);
/* probability: of a zero, 1..255. */
void ZelVp9BoolWrite(ZelVp9BoolEncoder* encoder, uint32_t bit, uint32_t probability);
void ZelVp9BoolWriteBit(ZelVp9BoolEncoder* encoder, uint32_t bit);
/* The n low bits of value, most significant first, walking tree from node 0; returns the last node. */
int32_t ZelVp9BoolWriteTree(ZelVp9BoolEncoder* encoder, const int8_t* tree, const uint8_t* probabilities,
                            uint32_t value, uint32_t n);
/* Flushes; a last byte shaped like a superframe marker gets a 0 byte after it. */
void ZelVp9BoolEncoderStop(ZelVp9BoolEncoder* encoder);
/* Propagates a carry into the bytes since start, then appends byte; 8, or 0 when the byte does not
   fit below the capacity (nothing is stored then). */
uint32_t ZelVp9BoolPutByte(ZelBitstream* bitstream, uint32_t byte, uint32_t start);

/* Costs in 1/512 bit. */
uint32_t ZelVp9BranchCost(uint32_t ct0, uint32_t ct1, uint32_t p);
uint32_t ZelVp9RecenterNonneg(uint32_t v, uint32_t m);
/* The delta index that codes newP against oldP (which differ). */
uint32_t ZelVp9RemapProb(uint32_t newP, uint32_t oldP);
int32_t ZelVp9ProbDiffUpdateCost(uint32_t newP, uint32_t oldP, uint32_t* outIndex);
/* inoutBestP enters as the counts' probability and leaves as the winner; returns the saving, 0 when
   no candidate saves. */
int32_t ZelVp9ProbDiffUpdateSavingsSearch(uint32_t ct0, uint32_t ct1, uint32_t oldP, uint32_t updP,
                                          uint32_t* inoutBestP, uint32_t* outIndex);
/* The same for a coefficient model's pivot (third) probability; branchCounts are the full token
   tree's 11 nodes, oldP the model's three probabilities. */
int32_t ZelVp9ProbDiffUpdateSavingsSearchModel(const uint32_t (*branchCounts)[2], uint32_t step,
                                               const uint8_t* oldP, uint32_t updP, uint32_t* inoutBestP,
                                               uint32_t* outIndex);
ZelBool ZelVp9ProbUpdateWorthwhile(uint32_t ct0, uint32_t ct1, uint32_t oldP, uint32_t updP, uint32_t newP);
/* The (zeros, ones) pair of every node below node (outBranchCounts[node / 2]); returns the total. */
uint32_t ZelVp9TreeBranchCounts(int32_t node, const int8_t* tree, const uint32_t* leafCounts,
                                uint32_t (*outBranchCounts)[2]);

/* A probability's delta index (0..253) in the sub-exponential code, its bits at probability 128. */
void ZelVp9EncWriteSubexpDelta_(ZelVp9BoolEncoder* encoder, uint32_t index);

/* The full coefficient token tree: tokens 0 ZERO to 10 CAT6, 11 end of block. */
extern const int8_t ZelVp9CoefTokenTree[22];

/* 0, or 14 when the header does not fit the bitstream's capacity (nothing is stored past it). The
   header ends byte-aligned; header_size_in_bytes is its last 16 bits. */
ZelVp9CodecResult ZelVp9EncWriteUncompressedHeader_(ZelVp9EncFrameHeader* header,
                                                    const struct ZelVp9EncoderSLyr* sLyr,
                                                    ZelBitstream* bitstream, ZelBool explicitSize);
/* Writes the compressed header's flags and updates, changing probabilities by the updates it makes; 0,
   or 14 when the boolean coder overflowed. */
ZelVp9CodecResult ZelVp9EncWriteCompressedHeader_(const ZelVp9EncFrameHeader* header,
                                                  ZelVp9ProbContext* probabilities,
                                                  const ZelVp9SymbolCounts* counts,
                                                  ZelVp9BoolEncoder* boolEncoder, ZelBool noUpdates);
/* A 16-bit value at bit position bitPos of data, the bits around it kept. */
void ZelVp9EncoderWriteHeaderSize_(uint8_t* data, uint32_t bitPos, uint16_t value);

#endif
