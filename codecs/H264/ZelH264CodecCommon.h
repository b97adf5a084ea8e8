#ifndef CODECS_H264_ZELH264CODECCOMMON_H
#define CODECS_H264_ZELH264CODECCOMMON_H

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

/* Fills and clears of blocks whose size is known only at run time, through the fixed-size kernel of
   that size where one exists; and the per-block neighbour availability maps of a macroblock. */

void ZelMemSetBySize(uint8_t* dst, int32_t stride, uint32_t width, uint32_t height, uint8_t value);
void ZelMemSetInt16BySize(int16_t* dst, int32_t stride, uint32_t width, uint32_t height, int16_t value);
void ZelMemZeroBySize(uint8_t* dst, int32_t stride, uint32_t width, uint32_t height);
void ZelMemZeroInt16BySize(int16_t* dst, int32_t stride, uint32_t width, uint32_t height);
void ZelMemZeroWxHInt16Dual(int16_t* first, int16_t* second, int32_t stride, uint32_t width, uint32_t rows);

/* The fixed-size kernel each fill takes for a block, NULL where it takes the general kernel or
   stores the one sample of a 1x1 block itself. */
ZelMemSetBlockKernel* ZelMemSetBySizeGetKernel(uint32_t width, uint32_t height);
ZelMemSetBlockInt16Kernel* ZelMemSetInt16BySizeGetKernel(uint32_t width, uint32_t height);
ZelMemZeroBlockKernel* ZelMemZeroBySizeGetKernel(uint32_t width, uint32_t height);
ZelMemZeroBlockInt16Kernel* ZelMemZeroInt16BySizeGetKernel(uint32_t width, uint32_t height);

/* Neighbour availability of macroblocks and of blocks within one. */
enum : uint8_t
{
    ZEL_H264_AVAIL_TOP_LEFT = 1,
    ZEL_H264_AVAIL_TOP_RIGHT = 2,
    ZEL_H264_AVAIL_TOP = 4,
    ZEL_H264_AVAIL_LEFT = 8,
};

/* An n x n map (n a power of two up to 16) in Z order, one byte of ZEL_H264_AVAIL_ bits a block. */
void ZelBlockAvailabilityMapInit(uint8_t* map, uint32_t n, uint8_t mbFlags);
void ZelBlockAvailabilityMapsInit(uint8_t* lumaMap, uint32_t n, uint8_t* chromaMap, uint32_t m,
                                  uint8_t mbFlags);

#endif
