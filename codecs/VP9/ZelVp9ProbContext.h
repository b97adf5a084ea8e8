#ifndef CODECS_VP9_ZELVP9PROBCONTEXT_H
#define CODECS_VP9_ZELVP9PROBCONTEXT_H

#include "codecs/VP9/ZelVp9FrameHeader.h"

/* The VP9 probabilities (of the 0 branch, 1 to 255 out of 256) and their backward adaptation to the
   symbol counts of a frame. */
typedef struct ZelVp9ProbContext
{
    uint8_t coef[4][2][2][6][6][3]; /* transform size, plane type, reference, band, context, node */
    uint8_t partition[16][3];
    uint8_t skip[3];
    uint8_t tx8x8[2][1];
    uint8_t tx16x16[2][2];
    uint8_t tx32x32[2][3];
    uint8_t intraMode[4][9];
    uint8_t uvMode[10][9];
    uint8_t isInter[4];
    uint8_t interpFilter[4][2];
    uint8_t interMode[7][3];
    uint8_t singleRef[5][2];
    uint8_t compound[5][2]; /* per context: the compound flag, then the compound reference */
    uint8_t mvJoint[3];
    uint8_t mvSign[2];
    uint8_t mvClass[2][10];
    uint8_t mvClass0Bit[2];
    uint8_t mvBits[2][10];
    uint8_t mvClass0Fraction[2][2][3];
    uint8_t mvFraction[2][3];
    uint8_t mvClass0Hp[2];
    uint8_t mvHp[2];
} ZelVp9ProbContext;

static_assert(sizeof(ZelVp9ProbContext) == 2039, "no padding between the groups");

extern const uint8_t ZelVp9DefaultPartitionProbs[16][3];
/* Trees as pairs of entries: a leaf (<= 0) holds the negated symbol, a node the index of its pair. The
   four-leaf tree serves partitions, vector joints and fractions. */
extern const int8_t (&ZelVp9FourLeafTree)[6];
extern const int8_t (&ZelVp9MvClassTree)[20];
extern const int8_t (&ZelVp9IntraModeTree)[18];

/* At the end of a frame: adapts the current probabilities from the counts and the saved slot's, then
   saves them into the slot. Nothing happens when the frame does not refresh its context; an
   error-resilient or frame-parallel frame is saved without adaptation. lastFrameType is 0 after a
   key frame. */
void ZelVp9AdaptProbs(ZelVp9ProbContext* saved, ZelVp9ProbContext* current, const ZelVp9SymbolCounts* counts,
                      const ZelVp9FrameHeader* header, uint32_t lastFrameType);

#endif
