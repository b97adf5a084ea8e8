#ifndef ZEL_VIDEO_COMMON_ZELVIDEODISTORTIONKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEODISTORTIONKERNELS_H

/* SAD, SSD, Hadamard and block-sum kernels; their slots and direct functions are rows of the kernel
   table. */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#endif
