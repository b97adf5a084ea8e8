#ifndef CODECS_VP9_ZELVP9ENCMOTIONSEARCH_H
#define CODECS_VP9_ZELVP9ENCMOTIONSEARCH_H

#include "codecs/VP9/ZelVp9BlockCost.h"
#include "codecs/VP9/ZelVp9BlockInfo.h"

/* The encoder's two motion search primitives over one padded reference: a small diamond at whole
   samples and a refinement to half and quarter samples. Vectors are in eighths of a sample; the
   searches produce multiples of 2 only. A candidate's cost is the block cost plus lambda times
   ZelVp9EncMvRate, and it replaces the best one only when strictly lower. */

/* Offsets of the diamond's points in eighths: two samples along the axes, one diagonally, then no
   move. */
extern const ZelVp9Mv ZelVp9EncDiamondPattern[9];

/* ((|v.x - p.x| + |v.y - p.y|) >> 2) + 3. */
uint32_t ZelVp9EncMvRate(ZelVp9Mv v, ZelVp9Mv predicted);

/* reference is the picture's origin; the block's top-left sample is at (blockX, blockY). The vector
   must be a multiple of 8 on entry; bestCost is the cost at that vector. Returns the best cost. */
uint32_t ZelVp9EncDiamondSearch_(const uint8_t* reference, int32_t referenceStride, const uint8_t* source,
                                 int32_t sourceStride, uint32_t referenceWidth, uint32_t referenceHeight,
                                 uint32_t blockWidth, uint32_t blockHeight, int32_t blockX, int32_t blockY,
                                 int16_t rangeX, int16_t rangeY, ZelVp9BlockCostFunc* cost, uint32_t lambda,
                                 ZelVp9Mv predicted, ZelVp9Mv* vector, uint32_t bestCost);

/* prediction needs blockHeight + 1 rows of its stride, intermediate blockHeight + 8 rows of at least
   blockWidth + 1 bytes (it is also the quarter-sample work area); blocks up to 64 x 64.
   Returns the best cost, or INT32_MAX (vector untouched) when the block lies too far outside. */
uint32_t ZelVp9EncSubpelRefine_(const uint8_t* reference, int32_t referenceStride, const uint8_t* source,
                                int32_t sourceStride, uint32_t referenceWidth, uint32_t referenceHeight,
                                uint32_t blockWidth, uint32_t blockHeight, int32_t blockX, int32_t blockY,
                                uint8_t* prediction, int32_t predictionStride, uint8_t* intermediate,
                                int32_t intermediateStride, uint32_t filterKind, ZelVp9BlockCostFunc* cost,
                                uint32_t lambda, ZelVp9Mv predicted, ZelVp9Mv* vector, uint32_t bestCost);

#endif
