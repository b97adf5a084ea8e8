#ifndef ZEL_VIDEO_COMMON_ZELULPFECXORKERNELS_H
#define ZEL_VIDEO_COMMON_ZELULPFECXORKERNELS_H

/* The XOR of the ULP FEC parity; its slot is a row of the kernel table. */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#endif
