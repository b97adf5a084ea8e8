#ifndef CODECS_H264ENC_ZELH264ENCODERPREANALYSIS_H
#define CODECS_H264ENC_ZELH264ENCODERPREANALYSIS_H

#include "Zel/Os/ZelTypes.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterBand.h"

struct ZelH264Encoder;
struct ZelH264EncoderSqLyr;
struct ZelH264EncoderThreadData;

/* The pre-analysis state of one macroblock of the top layer's aligned size (the layout the VP9 encoder
   shares). */
typedef ZelVideoPreAnalysisMb ZelH264EncoderPaMb;

typedef struct ZelH264EncoderMv16
{
    int16_t x, y;
} ZelH264EncoderMv16;

/* One macroblock of an SQ layer as the pre-analysis, the rate control and the motion search see it. */
typedef struct ZelH264EncoderMbAnalysis
{
    uint32_t zeroSad;
    uint8_t bgFlags; /* bits 0-2 background, bit 3 TL0 position, bit 4 uncovered-region relief */
    int32_t bgAge;
    uint32_t hitCount;
    ZelH264EncoderMv16 hitVectors[4];
    uint8_t uncovered;
    uint8_t vectorFound; /* paVector beats the zero vector */
    ZelH264EncoderMv16 lastVector;
    uint32_t lastRefIdx;
    uint32_t lastIntra;
    uint32_t cost[2];     /* the two complexity measures the rate control sums */
    uint8_t newBlockMark; /* new-block QP relief */
    uint8_t discontinuity; /* edges where the given vectors break with the neighbours' */
    ZelH264EncoderMv16 paVector; /* quarter samples */
    uint16_t paCost;             /* 16x16 SAD at paVector */
} ZelH264EncoderMbAnalysis;

/* Both records are stored in byte arrays of fixed per-macroblock size. */
#define ZEL_H264ENC_PA_RECORD_BYTES 64u
static_assert(sizeof(ZelH264EncoderPaMb) <= ZEL_H264ENC_PA_RECORD_BYTES, "paMb record size");
static_assert(sizeof(ZelH264EncoderMbAnalysis) <= ZEL_H264ENC_PA_RECORD_BYTES, "mbAnalysis record size");

static inline ZelH264EncoderPaMb* ZelH264EncoderPaMbAt(uint8_t* paMb, uint32_t i)
{
    return reinterpret_cast<ZelH264EncoderPaMb*>(paMb) + i;
}
static inline ZelH264EncoderMbAnalysis* ZelH264EncoderMbAnalysisAt(uint8_t* records, uint32_t i)
{
    return reinterpret_cast<ZelH264EncoderMbAnalysis*>(records + size_t(i) * ZEL_H264ENC_PA_RECORD_BYTES);
}

/* Neighbour counts over the 8 surrounding macroblocks that exist. */
uint32_t ZelH264EncoderPaNeighbourActivityCount_(uint8_t* paMb, uint32_t i, uint32_t width, ZelBool above,
                                                 ZelBool below, ZelBool left, ZelBool right,
                                                 uint32_t threshold);
uint32_t ZelH264EncoderPaNeighbourBgCount_(uint8_t* paMb, uint32_t i, uint32_t width, ZelBool above,
                                           ZelBool below, ZelBool left, ZelBool right);
uint32_t ZelH264EncoderPaNeighbourUnhitCount_(uint8_t* records, uint32_t i, uint32_t width, ZelBool above,
                                              ZelBool below, ZelBool left, ZelBool right);
/* The background state machine of one macroblock. */
void ZelH264EncoderPaUpdateMbState_(uint8_t* paMb, uint32_t neighbours, uint32_t position, uint32_t i,
                                    uint32_t threshold, uint32_t limit);
void ZelH264EncoderDetectUncoveredRegions_(uint8_t* records, uint32_t widthMbs, uint32_t heightMbs,
                                           uint32_t firstMb, uint32_t lastMb);
uint32_t ZelH264EncoderPaBackgroundThreshold_(uint8_t* paMb, uint32_t* histogram, uint32_t percent,
                                              uint32_t count);
/* The planes are given at the first sample past the picture: the column after its last (right), the row
   below its last (bottom); that last column or row is repeated into them. */
void ZelH264EncoderExtendRight_(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t yStride, int32_t cbStride,
                                int32_t crStride, uint32_t columns, uint32_t rows);
void ZelH264EncoderExtendBottom_(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t yStride, int32_t cbStride,
                                 int32_t crStride, uint32_t rows, uint32_t width);

/* The schedule's steps around the band work, and the band work of phases 0 to 4. */
void ZelH264EncoderPaPrepare_(struct ZelH264Encoder* encoder);
int32_t ZelH264EncoderPaFinish_(struct ZelH264Encoder* encoder);
void ZelH264EncoderPaBandPhase_(struct ZelH264EncoderThreadData* thread, uint32_t phase);
/* The base layer codes with the hierarchical pre-search this frame. */
ZelBool ZelH264EncoderPaHierarchical_(const struct ZelH264EncoderSqLyr* base);
/* Phase 4 between the barrier's arrival and its wait: the band of the base layer's input and of every
   reference whose companion is stale, reduced into the quarter-size pictures. */
void ZelH264EncoderPaQuarterBand_(struct ZelH264EncoderThreadData* thread);
/* After a pre-analysis that succeeded: the references' companions show their pictures until those are
   coded again. */
void ZelH264EncoderPaMarkQuartersCurrent_(struct ZelH264Encoder* encoder);
void ZelH264EncoderPaCarryBackgroundDown_(struct ZelH264EncoderSqLyr* top, uint32_t layersBelow,
                                          const uint32_t* firstMb, const uint32_t* lastMb);
int32_t ZelH264EncoderProcessSceneChange(struct ZelH264Encoder* encoder);

#endif
