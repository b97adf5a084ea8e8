#ifndef ZEL_VIDEO_COMMON_ZELVIDEORESIDUALKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEORESIDUALKERNELS_H

/* Residual add, difference and average kernels; their slots and direct functions are rows of the
   kernel table. */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#endif
