#ifndef CODECS_VP9_ZELVP9INTRAKERNELS_H
#define CODECS_VP9_ZELVP9INTRAKERNELS_H

/* Intra prediction of square blocks and the 4x4 ten-mode SAD search; their slots are rows of the
   kernel table. A missing edge reads as fixed values: above samples and the corner 127, left samples
   129, and the corner 129 when only the left column is missing. The caller guarantees n and the
   readable edges; the _4x4_AR kernels need eight readable above samples. */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

/* VP9 intra mode numbers, the index of the multi-prediction sums. */
#define ZEL_VP9_INTRA_DC 0
#define ZEL_VP9_INTRA_V 1
#define ZEL_VP9_INTRA_H 2
#define ZEL_VP9_INTRA_D45 3
#define ZEL_VP9_INTRA_D135 4
#define ZEL_VP9_INTRA_D117 5
#define ZEL_VP9_INTRA_D153 6
#define ZEL_VP9_INTRA_D207 7
#define ZEL_VP9_INTRA_D63 8
#define ZEL_VP9_INTRA_TM 9

#endif
