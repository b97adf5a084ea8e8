#ifndef CODECS_VP9_ZELVP9BLOCKCOST_H
#define CODECS_VP9_ZELVP9BLOCKCOST_H

#include "Zel/Os/ZelTypes.h"

/* The encoder's block cost functions by method and shape, and the residual add and difference of
   blocks of any shape. */

typedef uint32_t ZelVp9BlockCostFunc(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride);

#define ZEL_VP9_COST_SAD 0
#define ZEL_VP9_COST_SATD 1
#define ZEL_VP9_COST_SSD 2
#define ZEL_VP9_COST_HALF 3 /* twice the SAD of the even rows; full SAD for blocks twice as wide as high */

/* [method][log2 width][log2 height]; a shape without a function costs 0xFFFFFFFF. */
extern ZelVp9BlockCostFunc* (&ZelVp9BlockCostTable)[4][7][7];

/* Fills the tables from the video pixel-kernel slots as they are now: once at encoder module start,
   after the video kernels were chosen. */
void ZelVp9BlockCostTablesInit(void);

/* destination = clip(prediction + residual); square power-of-two sizes go through their kernels. */
void ZelVp9AddResidualWxH(const uint8_t* prediction, int32_t predictionStride, const int16_t* residual,
                          int32_t residualStride, uint8_t* destination, int32_t destinationStride,
                          uint32_t width, uint32_t height);
/* difference = a - b. */
void ZelVp9DiffWxH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* difference,
                   int32_t differenceStride, uint32_t width, uint32_t height);

/* value scaled by about 2^(d/3), d = (a & 255) - (b & 255), as an unsigned 32-bit product and shift; d is held
   to -12 .. 19. */
uint32_t ZelVp9ScaleByQpDelta_(uint32_t value, int32_t a, int32_t b);

#endif
