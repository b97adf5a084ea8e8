#ifndef CODECS_VP9_ZELVP9ENCTREECOSTS_H
#define CODECS_VP9_ZELVP9ENCTREECOSTS_H

#include "Zel/Os/ZelTypes.h"

/* Bit costs of boolean-coded symbols in 1/512 bit. */

/* cost[p] of coding a zero at probability p (1..255): 512 x -log2(p / 256) rounded, and cost[0] =
   4096; a one at p costs cost[256 - p]. */
const uint16_t* ZelVp9ProbCostTable(void);

/* The cost of every leaf of a tree (pairs of entries, a leaf <= 0 holding the negated symbol) below
   node, each plus cost; leaf s's cost goes to outCosts[s]. */
void ZelVp9TreeTokenCosts(uint32_t* outCosts, const uint8_t* probabilities, const int8_t* tree, int32_t node,
                          uint32_t cost);

#endif
