#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCOMMONBLOCKKERNELS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCOMMONBLOCKKERNELS_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* Copies a block of any size: the listed square and rectangular sizes go through their slots, every
   other shape through the portable row copy. Source and destination must not overlap. */
void ZelCopyWxHDispatch_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                         uint32_t height);
void ZelCopyWxHInt16Dispatch_(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch, uint32_t width,
                              uint32_t height);

#endif
