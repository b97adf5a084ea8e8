#ifndef ZEL_VIDEO_COMMON_ZELVIDEOTEMPORALFILTERKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOTEMPORALFILTERKERNELS_H

/* Temporal-filter, dynamic-range and black-level kernels; their slots and direct functions are rows
   of the kernel table. */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* Fills and returns settings; NULL for an empty handle or one without every threshold. */
const ZelTFilterSettings* ZelTFilterSettingsRead(const ZelSharedPtr* config, ZelTFilterSettings* settings);

#endif
