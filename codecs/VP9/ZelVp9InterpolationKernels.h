#ifndef CODECS_VP9_ZELVP9INTERPOLATIONKERNELS_H
#define CODECS_VP9_ZELVP9INTERPOLATIONKERNELS_H

/* Sub-pixel interpolation with the VP9 filters, the half-pel multi-SAD search, and the resize kernels
   (1-to-2 and any step); the slotted ones are rows of the kernel table. Values are
   clamp((sum of taps x samples + 64) >> 7) over samples -3 to +4 of each output's integer position.
   The caller guarantees positions 0 to 15, kinds 0 to 3 and readable margins. */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#define ZEL_VP9_FILTER_SMOOTH 0
#define ZEL_VP9_FILTER_REGULAR 1
#define ZEL_VP9_FILTER_SHARP 2
#define ZEL_VP9_FILTER_BILINEAR 3

/* Taps by kind, position in sixteenths and tap (sample offset tap - 3); every row sums to 128. The
   8-bit copy holds 1 in place of 128 in row 0, which the SIMD forms never use. */
extern const int16_t (&ZelVp9SubPelFilters)[4][16][8];
extern const int8_t (&ZelVp9SubPelFiltersInt8)[4][16][8];

/* The half-pel planes of an n x n block (n = 4 or 8) built with the given plain kernels, and their
   eight SADs: what every form of the multi-SAD kernels computes. */
void ZelVp9InterpolateHalfPelMultiSadPlanes(uint32_t* sads, const uint8_t* block, int32_t blockStride,
                                            const uint8_t* reference, int32_t referenceStride, uint32_t kind,
                                            uint32_t n, ZelVp9InterpolateKernel* horizontal,
                                            ZelVp9InterpolateKernel* vertical);

/* Vertical scaling with a caller's table of 16 rows of eight taps in place of a filter kind. */
void ZelVp9ResizeBlockVerticalWithFilter(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                         int32_t destinationStride, uint32_t start, uint32_t step,
                                         uint32_t width, uint32_t height, const int16_t (*filters)[8]);

#endif
