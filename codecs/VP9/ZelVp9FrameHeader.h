#ifndef CODECS_VP9_ZELVP9FRAMEHEADER_H
#define CODECS_VP9_ZELVP9FRAMEHEADER_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>

/* The records that the VP9 decoder and encoder share with the common tools: the frame header, the
   symbol counts of one frame and the memory of the previous frame. */

#define ZEL_VP9_FILTER_SWITCHABLE 4
#define ZEL_VP9_TX_MODE_SELECT 4
#define ZEL_VP9_MAX_SEGMENTS 8
#define ZEL_VP9_SEG_FEATURES 4
#define ZEL_VP9_SEG_FEATURE_ALT_Q 0
#define ZEL_VP9_SEG_FEATURE_ALT_LF 1
#define ZEL_VP9_SEG_FEATURE_REF_FRAME 2
#define ZEL_VP9_SEG_FEATURE_SKIP 3

/* One per decoder (the encoder's header embeds it), overwritten by every frame. */
typedef struct ZelVp9FrameHeader
{
    uint8_t profile;
    uint8_t showExistingFrame;
    uint8_t frameToShowMapIdx;
    uint8_t frameType; /* 0 key frame */
    uint8_t showFrame;
    uint8_t errorResilientMode;
    uint8_t colorSpace;
    uint8_t colorRange;
    uint8_t intra; /* key frame or intra-only */
    uint8_t resetFrameContext;
    uint8_t refreshFrameFlags;
    uint8_t refFrameIdx[3];
    uint8_t refFrameSignBias[4]; /* by reference frame; entry 0 (intra) stays 0 */
    uint8_t allowHighPrecisionMv;
    uint8_t interpFilter; /* 0 smooth, 1 regular, 2 sharp, 3 bilinear, 4 switchable */
    uint8_t refreshFrameContext;
    uint8_t frameParallelDecodingMode;
    uint8_t frameContextIdx;
    uint8_t loopFilterLevel;
    uint8_t loopFilterSharpness;
    uint8_t loopFilterDeltaEnabled;
    uint8_t loopFilterDeltaUpdate;
    int8_t loopFilterRefDeltas[4]; /* intra, LAST, GOLDEN, ALTREF */
    int8_t loopFilterModeDeltas[2];
    uint8_t baseQIdx;
    int8_t deltaQYDc;
    int8_t deltaQUvDc;
    int8_t deltaQUvAc;
    uint8_t segmentationEnabled;
    uint8_t segmentationUpdateMap;
    uint8_t segmentationTreeProbs[7];
    uint8_t segmentationPredProbs[3];
    uint8_t segmentationTemporalUpdate;
    uint8_t segmentationUpdateData;
    uint8_t segmentationAbsOrDeltaUpdate;
    uint8_t featureEnabled[ZEL_VP9_MAX_SEGMENTS][ZEL_VP9_SEG_FEATURES];
    int16_t featureData[ZEL_VP9_MAX_SEGMENTS][ZEL_VP9_SEG_FEATURES];
    uint16_t headerSizeInBytes;
    uint8_t txMode; /* 4 select */
    uint8_t largestTxSize;
    uint8_t compoundReferenceAllowed;
    uint8_t referenceMode; /* 0 single, 1 compound, 2 select */
    uint8_t compFixedRef;
    uint8_t compVarRef[2];
    uint8_t independent; /* set by the past-independence reset */
} ZelVp9FrameHeader;

/* The motion-vector prediction reads these by byte position. */
static_assert(offsetof(ZelVp9FrameHeader, refFrameSignBias) == 14, "sign biases at byte 14");
static_assert(offsetof(ZelVp9FrameHeader, allowHighPrecisionMv) == 18, "high precision at byte 18");

/* What the next frame needs to know of the previous one. */
typedef struct ZelVp9LastFrameInfo
{
    uint8_t frameType;
    uint8_t showFrame;
    uint8_t intraOnly;
    uint32_t width;
    uint32_t height;
} ZelVp9LastFrameInfo;

/* The symbol counts of one frame, filled by the decoder or the encoder, read by the adaptation.
   Motion-vector component 0 is the vertical one. Coefficient dimensions: transform size, plane type
   (0 luma), reference (0 intra), band, context. */
typedef struct ZelVp9SymbolCounts
{
    uint32_t coefModel[4][2][2][6][6][4]; /* ZERO, ONE, two or more, end of block */
    uint32_t coefTokens[4][2][2][6][6][12];
    uint32_t eobBranch[4][2][2][6][6];
    uint32_t partition[16][4];
    uint32_t skip[3][2];
    uint32_t intraMode[4][10];
    uint32_t uvMode[10][10];
    uint32_t tx32x32[2][4];
    uint32_t tx16x16[2][3];
    uint32_t tx8x8[2][2];
    uint32_t txTotals[4];
    uint32_t isInter[4][2];
    uint32_t interpFilter[4][3]; /* in the filter tree's order: regular, smooth, sharp */
    uint32_t interMode[7][4];    /* NEARESTMV, NEARMV, ZEROMV, NEWMV */
    uint32_t compInter[5][2];
    uint32_t compRef[5][2];
    uint32_t singleRef[5][2][2];
    uint32_t mvJoint[4];
    uint32_t mvSign[2][2];
    uint32_t mvClass[2][11];
    uint32_t mvClass0Bit[2][2];
    uint32_t mvBits[2][10][2];
    uint32_t mvClass0Fraction[2][2][4];
    uint32_t mvFraction[2][4];
    uint32_t mvClass0Hp[2][2];
    uint32_t mvHp[2][2];
} ZelVp9SymbolCounts;

static_assert(sizeof(ZelVp9SymbolCounts) == 10218 * sizeof(uint32_t), "one layout for both sides");

#endif
