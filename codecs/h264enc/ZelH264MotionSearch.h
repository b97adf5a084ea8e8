#ifndef CODECS_H264ENC_ZELH264MOTIONSEARCH_H
#define CODECS_H264ENC_ZELH264MOTIONSEARCH_H

#include "Zel/Os/ZelTypes.h"
#include "codecs/H264/ZelH264MbData.h"

/* Motion search of one block into one reference: costs are SAD + lambda x the bits of the vector
   difference, vectors in quarter samples unless an argument says integer. */

extern const uint8_t (&ZelH264MeMvBits)[3071]; /* index v + 1535 */
extern const uint32_t ZelH264MeLambdaTable[52];
extern const uint32_t (&ZelH264MeRefIdxBits)[31];
extern const uint32_t ZelH264MeSkipThresholds[52];

/* The motion-estimation settings in the configuration's order of values. */
enum
{
    ZEL_H264_ME_FULL = 0,
    ZEL_H264_ME_FAST = 1,
    ZEL_H264_ME_HIERARCHICAL = 2,
};
enum
{
    ZEL_H264_ME_INT_PEL = 0,
    ZEL_H264_ME_HAL_PEL = 1,
    ZEL_H264_ME_QTR_PEL = 2,
};
struct ZelH264EncoderSqLyr;
struct ZelH264EncoderSlice;
struct ZelH264Dpb;

/* The current macroblock's legal vectors (quarter samples) and integer block positions relative to
   the macroblock, copied from the layer's per-column and per-row limits before each macroblock. */
typedef struct ZelH264MeRange
{
    int32_t mvMinX, mvMaxX, mvMinY, mvMaxY;
    int32_t posMinX, posMaxX, posMinY, posMaxY;
} ZelH264MeRange;

/* One partition's result; the cost's SAD and vector-bit parts are kept apart. */
typedef struct ZelH264MePart
{
    ZelH264Mv mv, mvp, mvd;
    uint32_t cost, sad, mvBits;
} ZelH264MePart;

typedef struct ZelH264MeContext ZelH264MeContext;

/* What the pre-analysis found for the current macroblock, for the start of its 16x16 search. */
typedef struct ZelH264MePaStart
{
    uint32_t zeroSad;   /* 16x16 SAD at the zero vector */
    uint8_t vectorFound;
    ZelH264Mv vector;   /* quarter samples */
    uint32_t vectorSad; /* 16x16 SAD at the vector's whole-sample position */
    /* The uncovered-region detection's landing vectors, where the layer handles uncovered regions. */
    ZelH264Mv candidates[4];
    uint32_t candidateCount;
} ZelH264MePaStart;

typedef uint32_t ZelH264MeIntegerSearch(ZelH264MeContext* ctx, ZelH264Mv mvp, ZelH264Mv* outMv, uint32_t width,
                                        uint32_t height, uint32_t lambda, ZelH264Mv startMv, uint32_t startCost,
                                        int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, uint32_t* outSad,
                                        uint32_t* outMvBits);
typedef uint32_t ZelH264MeRefineSearch(ZelH264MeContext* ctx, ZelH264Mv mvIn, ZelH264Mv* mvOut, uint32_t cost,
                                       int32_t mvpX, int32_t mvpY, uint32_t width, uint32_t height,
                                       uint32_t lambda);
typedef uint32_t ZelH264MeSubpelSearch(ZelH264MeContext* ctx, ZelH264Mv* mv, uint32_t cost, uint32_t width,
                                       uint32_t height, uint32_t lambda);

struct ZelH264MeContext
{
    ZelH264Mv mv16x16[4];
    ZelH264MePart mv16x8[2], mv8x16[2], mv8x8[4], mvSub[16];
    ZelH264Mv skipMv;
    ZelH264Mv mvp16x16;
    uint8_t refIdx[4][4]; /* per mode (16x16, 16x8, 8x16, 8x8), per 8x8 quadrant */
    ZelH264Mv candidates[10]; /* integer samples */
    int32_t candidateCount;
    const uint8_t* refPixels;
    int32_t refStride;
    const uint8_t* srcPixels;
    int32_t srcStride;
    int32_t diamondIterations;
    int32_t halfPelOn, quarterPelOn;
    int32_t searchRangeX, searchRangeY;
    int32_t numRefs;
    int32_t diamondIterationsOtherRefs, diamondIterationsRef0;
    alignas(16) uint8_t scratch[16 * 16];
    ZelH264MeIntegerSearch* integerSearch;
    ZelH264MeRefineSearch* refineSearch;
    ZelH264MeSubpelSearch* subpelSearch;
    uint32_t cost16x16;
    uint8_t try16x8, try8x16, try8x8, try8x4, try4x8, try4x4, try16x16;
    /* Set by a decision that refines only its winner: the partition searches stop at whole samples. */
    uint8_t singleSubpel;
    ZelH264MeRange range;
    /* Origins of the current macroblock, from which the partition wrappers address their blocks. */
    const uint8_t* mbSrc;
    const uint8_t* mbRef;
    /* When set, the 16x16 search starts from the pre-analysis results. */
    const ZelH264MePaStart* paStart;
    /* The luma and chroma predictions the skip cost made at skipPredMv (quarter samples, clamped), from
       the reference origins skipPredRef; each at skipPredAt with its stride, which is the reference
       itself at whole samples. skipPredRef[0] NULL: none kept. */
    ZelH264Mv skipPredMv;
    const uint8_t* skipPredRef[3];
    const uint8_t* skipPredAt[3];
    int32_t skipPredStride[3];
    alignas(16) uint8_t skipPred[16 * 16 + 2 * 8 * 8];
};

/* Set-up of the slice thread's context at a slice's start, from the layer's motion-estimation
   configuration and its pictures. */
void ZelH264MeSetUpSlice_(const struct ZelH264EncoderSqLyr* layer, struct ZelH264EncoderSlice* slice);

/* Plain-pixel block SAD by size, shared with other encoders. */
uint32_t ZelVideoMeBlockSad_(const uint8_t* src, int32_t srcStride, const uint8_t* ref, int32_t refStride,
                             uint32_t width, uint32_t height);

uint32_t ZelH264MeMvBits_(int32_t v);
uint32_t ZelH264MeMvCost_(int32_t dx, int32_t dy, uint32_t lambda);
uint32_t ZelH264MeMvDiffCost_(ZelH264Mv mv, ZelH264Mv mvp, uint32_t lambda);
ZelH264Mv ZelH264MeClampMv_(const ZelH264MeRange* range, ZelH264Mv mv);

uint32_t ZelH264MeSadAtMv_(const uint8_t* src, int32_t srcStride, const uint8_t* ref, int32_t refStride,
                           uint8_t* scratch, int32_t scratchStride, int32_t mvX, int32_t mvY, uint32_t width,
                           uint32_t height);
uint32_t ZelH264MeSadAtMvScratch_(ZelH264MeContext* ctx, int32_t mvX, int32_t mvY, uint32_t width,
                                  uint32_t height);

void ZelH264MeAddCandidate_(ZelH264MeContext* ctx, ZelH264Mv mv, ZelH264Mv mvp);
/* Start point (integer samples) of the block at the context's pointers; returns its cost. */
uint32_t ZelH264MeSelectStart_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height,
                               uint32_t lambda, ZelH264Mv* start, uint32_t* outSad, uint32_t* outMvBits);
uint32_t ZelH264MeSelectStartSub_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height,
                                  uint32_t lambda, ZelH264Mv* start, uint32_t* outSad, uint32_t* outMvBits);

/* The 16x16 start with the pre-analysis results of ctx->paStart, whose SADs replace new ones. */
uint32_t ZelH264MeSelectStart16x16_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t lambda, ZelH264Mv* start,
                                    uint32_t* outSad, uint32_t* outMvBits);

ZelH264MeIntegerSearch ZelH264MeFullSearch_;
ZelH264MeIntegerSearch ZelH264MeDiamondSearch_;
ZelH264MeRefineSearch ZelH264MeSubpelGrid_;
ZelH264MeRefineSearch ZelH264MeSubpelRefine_;
ZelH264MeSubpelSearch ZelH264MeReuseRefine_;

/* Luma SAD at the context's P_Skip vector (skipMv), copied clamped to the four quadrant entries and
   skipMv; with chroma, the two 8x8 chroma SADs at it are added to *outChromaSad. The luma is the
   context's macroblock origins; the chroma is the layer's input at the slice thread's macroblock
   position and the first picture of the reference list at the macroblock's offset. */
uint32_t ZelH264MeSkipCost_(ZelH264MeContext* ctx, const struct ZelH264EncoderSqLyr* layer,
                            const struct ZelH264EncoderSlice* slice, const ZelH264MbData* mb,
                            const struct ZelH264Dpb* refList, ZelBool withChroma, uint32_t* outChromaSad);

/* Partition searches at the macroblock origins of the context (mbSrc, mbRef); each returns the cost
   and keeps the vector, its predictor, difference and cost split in the context. */
uint32_t ZelH264MeSearch16x16_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t lambda, ZelBool isStatic);
uint32_t ZelH264MeSearch16x8_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda);
uint32_t ZelH264MeSearch8x16_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda);
uint32_t ZelH264MeSearch8x8_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda);
uint32_t ZelH264MeSearch4x4_(ZelH264MeContext* ctx, uint32_t index8x8, uint32_t index4x4, ZelH264Mv mvp,
                             uint32_t lambda);
/* ZelH264MeSearch16x16_ and ZelH264MeSearch8x8_ at another reference picture: the context reads ref,
   the macroblock's co-located luma sample in it, with its stride from here on. */
uint32_t ZelH264MeSearch16x16Ref_(ZelH264MeContext* ctx, const uint8_t* ref, int32_t refStride, ZelH264Mv mvp,
                                  uint32_t lambda, ZelBool isStatic);
uint32_t ZelH264MeSearch8x8Ref_(ZelH264MeContext* ctx, const uint8_t* ref, int32_t refStride, uint32_t index,
                                ZelH264Mv mvp, uint32_t lambda);
/* One half of quadrant index8x8 split as 8x4 (shape 1: half 0 the upper) or 4x8 (shape 2: half 0 the
   left), searched when enabled and otherwise priced at the zero vector; the result goes to *out. */
uint32_t ZelH264MeSearchSubBlock_(ZelH264MeContext* ctx, uint32_t index8x8, uint32_t shape, uint32_t half,
                                  ZelH264Mv mvp, uint32_t lambda, ZelBool enabled, ZelH264MePart* out);

#endif
