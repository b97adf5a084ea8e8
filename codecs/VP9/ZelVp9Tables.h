#ifndef CODECS_VP9_ZELVP9TABLES_H
#define CODECS_VP9_ZELVP9TABLES_H

#include "codecs/VP9/ZelVp9ProbContext.h"

/* The fixed numbers of the VP9 bitstream that the decoder and the encoder share. */

/* One scan position as the token loop reads it: its raster position, its two neighbours (as in
   neighbors) and the first of its band's rows (6 x band) in the [band][context] probabilities. */
typedef struct ZelVp9ScanStep
{
    int16_t position;
    int16_t neighbors[2];
    int16_t bandRow;
} ZelVp9ScanStep;

/* A scan and, per scan position, the two earlier raster positions whose tokens give its context. */
typedef struct ZelVp9ScanOrder
{
    const int16_t* scan;
    const int16_t* neighbors; /* two per position; position 0 unused */
    const ZelVp9ScanStep* steps; /* the same per position, with its band */
} ZelVp9ScanOrder;

/* The scan of a transform size (0 4x4 to 3 32x32) for the transform type that an intra mode (0 to 9;
   inter blocks pass 0) implies: the row scan for V, D117 and D63, the column scan for H, D153 and
   D207, the default scan for the others and for every 32x32 block. scan and neighbors may be null;
   the result carries both with the token loops' per-position steps. */
const ZelVp9ScanOrder* ZelVp9GetScan(uint32_t transformSize, uint32_t intraMode, const int16_t** scan,
                                     const int16_t** neighbors);

/* All probabilities as a stream starts and after a context reset. */
extern const ZelVp9ProbContext ZelVp9DefaultProbContext;
/* Intra frames: luma by above and left mode, chroma by luma mode, and the partitions. */
extern const uint8_t ZelVp9KfYModeProbs[10][10][9];
extern const uint8_t ZelVp9KfUvModeProbs[10][9];
extern const uint8_t ZelVp9KfPartitionProbs[16][3];

/* The full eight-node token model from its first node's probability (index = probability - 1); nodes
   0 and 1 of the model are the two-or-more and the split into ONE-like tokens. */
extern const uint8_t ZelVp9ParetoTable[255][8];
/* Coefficient bands by scan position. */
extern const uint8_t ZelVp9CoefBand4x4[16];
extern const uint8_t (&ZelVp9CoefBand8x8Plus)[1024];
/* Fixed probabilities of the extra bits of categories 1 to 6 (14 for category 6). */
extern const uint8_t ZelVp9CatProbs[6][14];
/* Energy class of each token: ZERO, ONE, TWO, THREE, FOUR, CAT1 to CAT6. */
extern const uint8_t ZelVp9EnergyClass[11];

#endif
