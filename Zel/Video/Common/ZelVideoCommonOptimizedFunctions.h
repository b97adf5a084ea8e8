/*
 * Defines the function types of the pixel kernels, lists the kernels in macro tables, and derives
 * declarations, slot definitions, form selection and form names from those tables.
 * ZEL_VIDEO_COMMON_KERNELS hands three macros S, D and V down to the family groups, so whoever
 * expands it decides what a row becomes. Here an S row becomes a global pointer with a forms
 * record and a D row becomes a function declaration; a family's source expands its own group again
 * to define the pointers and records. ZelVideoKernelSelect then walks a record against the feature
 * bits, and the initializer stores its result in the slot. The slots are plain shared globals
 * without synchronisation, so they must be filled before other threads call through them.
 */
#ifndef ZEL_VIDEO_COMMON_ZELVIDEOCOMMONOPTIMIZEDFUNCTIONS_H
#define ZEL_VIDEO_COMMON_ZELVIDEOCOMMONOPTIMIZEDFUNCTIONS_H

#include "Zel/Os/ZelTypes.h"

/* The pixel kernels and their jump table. A slotted kernel is a global function pointer named after
   the kernel; it holds the portable form until the video common module starts, and afterwards the
   last form of its selection order whose processor features are present. A direct kernel is an
   ordinary function. Pitches are signed (negative walks upwards); Int16 kernels count pitches and
   widths in samples. */

typedef struct ZelProcessor ZelProcessor;

/* Kernel signatures (function types). */
typedef void ZelCopyBlockKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch);
/* With pitches in samples, a 16-wide block stored back to back has pitch 16, although its rows are
   32 bytes apart. Passing 32 here would land on every second row and run past the end of the
   block. */
typedef void ZelCopyBlockInt16Kernel(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch);
/* The block size is a run-time argument here, while the fixed-size copies take it from the
   template arguments of their forms, as in CopyC_<16, 8>. ZelCopyWxHDispatch_ has the same
   parameter list as the direct kernel ZelCopyWxH_, so a call can move from one to the other by
   changing the name alone. */
typedef void ZelCopyWxHKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                              uint32_t height);
/* Width is in samples like the pitches, so width 16 moves 32 bytes per row. The height is a number
   of rows and does not change with the sample size. */
typedef void ZelCopyWxHInt16Kernel(const int16_t* src, int32_t srcPitch, int16_t* dst, int32_t dstPitch,
                                   uint32_t width, uint32_t height);
/* The fill value arrives as an int32_t, but a uint8_t sample can hold only 0 to 255 of it, so
   callers keep it in that range. */
typedef void ZelMemSetBlockKernel(uint8_t* dst, int32_t pitch, int32_t value);
/* The same value type as in the 8-bit fill, here for samples that hold -32768 to 32767. The pitch
   is in samples. */
typedef void ZelMemSetBlockInt16Kernel(int16_t* dst, int32_t pitch, int32_t value);
/* The order is pitch, width, height, value. These integer types convert to one another silently,
   so a call with two of them swapped still compiles. */
typedef void ZelMemSetWxHKernel(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value);
/* The direct kernel ZelMemSetWxHInt16_ has this type, while its 8-bit counterpart ZelMemSetWxH_ is
   a slot. The calls look alike, but only the 8-bit one goes through a pointer. */
typedef void ZelMemSetWxHInt16Kernel(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t value);
/* A type of its own without a value argument, so the compiler rejects a fill form placed in the
   row of a zeroing kernel. */
typedef void ZelMemZeroBlockKernel(uint8_t* dst, int32_t pitch);
/* The pitch counts samples: clearing an 8x8 block inside a plane whose rows are 64 bytes apart
   takes pitch 32. */
typedef void ZelMemZeroBlockInt16Kernel(int16_t* dst, int32_t pitch);
/* The run-time sized counterpart of the block clears. The table has it as a direct kernel, so it
   does not change with the processor. */
typedef void ZelMemZeroWxHKernel(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height);
/* Width and pitch are both in samples; a width of 8 clears 16 bytes per row. */
typedef void ZelMemZeroWxHInt16Kernel(int16_t* dst, int32_t pitch, uint32_t width, uint32_t height);
/* One contiguous run with no pitch. The length is a uint32_t, unlike the size_t of
   ZelUlpFecXorKernel, so a size_t count above 4294967295 loses its high bits on the way in. */
typedef void ZelMemZeroKernel(void* dst, uint32_t size);
/* One size serves both buffers, so this fits only two buffers of equal length; unequal ones need
   two ZelMemZero_ calls. */
typedef void ZelMemZeroDualKernel(void* first, void* second, uint32_t size);
/* Both planes share one pitch, width and height, so they must have the same layout. Planes whose
   pitches differ need two calls of the single-plane kernel. */
typedef void ZelMemZeroWxHInt16DualKernel(int16_t* first, int16_t* second, int32_t pitch, uint32_t width,
                                          uint32_t height);
/* There is no argument for the side: it follows from where the caller points edge and pad. One
   pitch steps both pointers, so both have to lie in the same picture or in pictures of equal
   pitch. */
typedef void ZelImagePadLeftOrRightKernel(const uint8_t* edge, uint8_t* pad, int32_t pitch, uint32_t padWidth,
                                          uint32_t rows);
/* Colour and packed-YUV conversions: the I420 (or I444) planes first, then the packed picture. */
typedef void ZelI420ToPackedKernel(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                                   const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width,
                                   uint32_t height, int32_t ditherLevel);
/* The parameters of ZelI420ToPackedKernel without the dither level. That makes it a different
   function type, so ZelI420toYuv2_ cannot be called through a pointer meant for the dithering
   conversions, or the other way round. */
typedef void ZelI420ToPackedPlainKernel(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                                        const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch,
                                        uint32_t width, uint32_t height);
/* matrix: kYR, kUR, kVR, kYG, kUG, kVG, kYB, kUB, kVB in 1/256. */
typedef void ZelI420ToBgraMatrixKernel(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                                       const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch,
                                       uint32_t width, uint32_t height, const int32_t* matrix, int32_t ditherLevel);
/* The planes come first in this direction too, although here they are the output; const on src
   marks the input. The type is shared by RGB, packed-YUV and M420 sources and also by the I444
   conversions, whose U and V planes are larger than those of I420. The compiler cannot tell these
   apart, so the buffer sizes must be chosen from the kernel's name. */
typedef void ZelPackedToI420Kernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                                   const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                                   uint32_t bottomUp);
/* The first eleven parameters match ZelPackedToI420Kernel and the angle is added at the end. A
   rotating kernel therefore needs a call of its own even when no rotation is wanted. */
typedef void ZelPackedToI420RotationKernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                           int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                           uint32_t height, uint32_t bottomUp, int32_t angle);
/* rIndex, gIndex, bIndex: byte positions of R, G and B in a 4-byte pixel. */
typedef void ZelRgbToYuvGeneralKernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                      int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                      uint32_t height, uint32_t bottomUp, uint32_t rIndex, uint32_t gIndex,
                                      uint32_t bIndex);

/* Planar kernels. */
typedef void ZelPlanarRotationKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                     uint32_t width, uint32_t height, int32_t angle);
/* The same function type as ZelCopyWxHKernel and ZelResizeKernel, since a typedef creates no new
   type. The compiler will accept a form of one in a row of another, so the match between row and
   form has to be checked by eye. It also serves kernels that are more than a plain copy:
   ZelPlanarUV422To420_ and ZelPlanarMirror_. */
typedef void ZelPlanarCopyKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                                 uint32_t height);
/* One source feeds two destination planes, each with its own pitch, so the two may lie in separate
   buffers. ZelPlanarUVDeinterlaceMirror_ has this type as well and takes the same arguments. */
typedef void ZelPlanarUVDeinterlaceKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA,
                                          uint8_t* dstB, int32_t pitchB, uint32_t width, uint32_t height);
/* ZelPlanarUVDeinterlaceKernel with the angle added as the last argument, so the source is split
   and turned in one pass without an intermediate picture from the caller. */
typedef void ZelPlanarUVDeinterlaceRotationKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA,
                                                  uint8_t* dstB, int32_t pitchB, uint32_t width, uint32_t height,
                                                  int32_t angle);
/* There is one set of planes and it is writable, so the picture is changed in place. A caller that
   still needs the original has to copy it first. */
typedef void ZelI420FlipVerticalKernel(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                       int32_t pitchV, uint32_t width, uint32_t height);
/* Source and destination planes are separate arguments, each with its own pitch, source first. The
   caller supplies randomStart, so the starting point of the noise is under its control and not
   hidden inside the kernel. */
typedef void ZelI420DitherKernel(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                                 const uint8_t* srcV, int32_t srcPitchV, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                                 int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t width, uint32_t height,
                                 int32_t ditherLevel, uint32_t randomStart);
/* The destination comes first here, unlike in ZelI420DitherKernel; const on the source planes
   makes the compiler catch a swap when the caller's source is const too. The position x, y is
   unsigned, so a picture cannot be placed partly left of or above the destination: -1 would arrive
   as 4294967295. A caller has to crop the source instead. */
typedef void ZelI420AlphaBlendKernel(uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV,
                                     int32_t dstPitchV, const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU,
                                     int32_t srcPitchU, const uint8_t* srcV, int32_t srcPitchV, uint32_t width,
                                     uint32_t height, uint32_t x, uint32_t y, uint32_t alpha);
/* A forward declaration is enough because the signatures below use only pointers to it, which
   spares users of this header the full definition. */
typedef struct ZelSharedPtr ZelSharedPtr;
/* Whole frames are passed as handles instead of planes and pitches, so the size and layout come
   from the frames. frameOut is a pointer to const as well: the handle is not replaced through it,
   and the caller provides the output frame beforehand. */
typedef void ZelVideoFrameAverageKernel(const ZelSharedPtr* frameA, const ZelSharedPtr* frameB,
                                        const ZelSharedPtr* frameOut);

/* Resize, resample and filter kernels; widths and heights are the output's unless said otherwise. */
typedef void ZelResizeKernel(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                             uint32_t height);
/* The first six parameters are those of ZelResizeKernel. The two flags at the end make it a
   different type, so a resize without them cannot be listed in the row of a filtering resize by
   mistake. A caller that works through a picture in bands has to set the flags for each band, as
   the first and last band differ from those between them. */
typedef void ZelLpfResizeKernel(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint32_t width,
                                uint32_t height, ZelBool topAvailable, ZelBool bottomAvailable);
/* Lengths along the pass: source and destination; across it: rows (horizontal) or row length (vertical). */
typedef void ZelResampleKernel(const uint8_t* src, int32_t srcStride, uint32_t srcWidth, uint32_t rows, uint8_t* dst,
                               int32_t dstStride, uint32_t dstWidth, const int8_t* sets, uint32_t setCount,
                               int32_t rounding, int32_t shift);
/* Width and height stand between the source and the destination here, while the resize kernels put
   them after both. ZelLpf3x3_ and ZelLpf3x3WholeFrame_ share this type, so a caller can switch
   between the two without touching the arguments. */
typedef void ZelLpf3x3Kernel(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                             int32_t dstStride, ZelBool topAvailable, ZelBool bottomAvailable);
/* The caller supplies scratch, and no size comes with it, so the caller and the C and SSE2i forms
   must agree on its length; a form that needs more requires a change at the callers too. Unlike
   the 3x3 filter it takes flags for all four sides, in the order left, right, top, bottom,
   followed by the strength. */
typedef void ZelLpf5x5Kernel(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                             int32_t dstStride, uint8_t* scratch, ZelBool leftAvailable, ZelBool rightAvailable,
                             ZelBool topAvailable, ZelBool bottomAvailable, int32_t strength);
/* tmp is a second buffer owned by the caller with a stride of its own, and it is writable, so its
   old contents must not be needed after the call. */
typedef void ZelSharpenKernel(const uint8_t* src, int32_t srcStride, uint32_t width, uint32_t height, uint8_t* tmp,
                              int32_t tmpStride, uint8_t* dst, int32_t dstStride, int32_t shift);

/* srcRow has no pitch because a single row is the source for all the rows written; pitch steps the
   destination. With rowBytes 100 and rows 16 that makes 1600 bytes written from 100 read. */
typedef void ZelImagePadTopOrBottomKernel(const uint8_t* srcRow, uint8_t* dstRow, int32_t pitch, uint32_t rowBytes,
                                          uint32_t rows);

/* Residual add, difference and average kernels: 8-bit blocks with byte pitches, 16-bit residuals
   with pitches in samples. Packed inputs have no pitch (rows back to back). */
typedef void ZelAddBlockKernel(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
                               uint8_t* dst, int32_t dstPitch);
/* The run-time sized version of the add. Two units meet in one call: predPitch and dstPitch are
   bytes, residualPitch is samples. A packed residual of width 8 therefore has pitch 8, which is 16
   bytes. */
typedef void ZelAddWxHKernel(const uint8_t* pred, int32_t predPitch, const int16_t* residual, int32_t residualPitch,
                             uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height);
/* The second operand is an 8-bit block instead of a residual, so here the three pitches are all in
   bytes. */
typedef void ZelAddWxHUint8Kernel(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint8_t* dst,
                                  int32_t dstPitch, uint32_t width, uint32_t height);
/* Serves the plain Int16 adds, the clipping adds and the difference ZelDiff4x4Int16_ alike. The
   type does not show which operation a kernel performs, and for the difference the order of a and
   b matters while for a sum it does not. */
typedef void ZelInt16BlockKernel(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch, int16_t* dst,
                                 int32_t dstPitch);
/* No pitches: each argument is four samples stored back to back, two per row. */
typedef void ZelAdd2x2Int16Kernel(const int16_t* a, const int16_t* b, int16_t* sum);
/* The same layout with 32-bit samples, so four samples are 16 bytes instead of 8. The pointer
   types differ, so the compiler catches a mix-up with the Int16 kernel. */
typedef void ZelAdd2x2Int32Kernel(const int32_t* a, const int32_t* b, int32_t* sum);
/* The destination is 16-bit because the difference of two 8-bit samples runs from -255 to 255:
   with source 10 and prediction 200 the result is -190, which no 8-bit type can hold. */
typedef void ZelDiffBlockKernel(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                                int16_t* dst, int32_t dstPitch);
/* Run-time size for shapes without a kernel of their own. The destination pitch is in samples, the
   other two are in bytes. */
typedef void ZelDiffWxHKernel(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                              int16_t* dst, int32_t dstPitch, uint32_t width, uint32_t height);
/* A second prediction in 16-bit samples joins the 8-bit one. For two packed 8x8 predictions both
   pitches are 8, yet one means 8 bytes and the other 16. */
typedef void ZelDiffResidualPredKernel(const uint8_t* src, int32_t srcPitch, const uint8_t* pred, int32_t predPitch,
                                       const int16_t* residualPred, int32_t residualPredPitch, int16_t* dst,
                                       int32_t dstPitch);
/* The destination has no pitch parameter: its row spacing is part of the kernel's contract, and
   ZelDiff8x8PitchDst4_ carries it in its name. A caller must lay out dst to suit, for 64 samples
   in an 8x8 block. dcSums is a second output that the variant for pitch 8 does not have. */
typedef void ZelDiffPitchDst4Kernel(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred, int16_t* dst,
                                    int16_t* dcSums);
/* The same inputs without dcSums. For the 16x16 block of ZelDiff16x16PitchDst8_ the destination
   takes 256 samples, which is 512 bytes. */
typedef void ZelDiffPitchDst8Kernel(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred, int16_t* dst);
/* Both predictions are packed, so for an 8x8 block packedPred is 64 bytes and packedResidualPred
   is 64 samples, or 128 bytes. The source alone has a pitch. */
typedef void ZelDiffResidualPredPitchDst4Kernel(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                                const int16_t* packedResidualPred, int16_t* dst, int16_t* dcSums);
/* The 16x16 counterpart: 256 bytes of packedPred and 256 samples of packedResidualPred. It has no
   dcSums, so a caller that needs block sums from it has to compute them. */
typedef void ZelDiffResidualPredPitchDst8Kernel(const uint8_t* src, int32_t srcPitch, const uint8_t* packedPred,
                                                const int16_t* packedResidualPred, int16_t* dst);
/* The two inputs share srcPitch, so they must come from pictures of equal pitch.
   ZelAverageThenSadKernel takes a pitch for each input and does not have this limit. */
typedef void ZelAverageKernel(const uint8_t* first, const uint8_t* second, int32_t srcPitch, uint8_t* dst,
                              int32_t dstPitch, uint32_t width, uint32_t height);

/* Block distortion kernels. */
typedef uint32_t ZelSadBlockKernel(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch);
/* The result is a uint32_t. At up to 255 per sample a SAD fits for as many as 16843009 samples.
   ZelSsdWxH_ has this type too, and at up to 65025 per squared difference it fits for 66051
   samples: a 256x256 block still does, with at most 4261478400. */
typedef uint32_t ZelSadWxHKernel(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint32_t width,
                                 uint32_t height);
/* One row of four samples, so no pitches are needed; the result is at most 4 x 255 = 1020. A
   caller that adds up rows itself can stop early once its running total is too high. */
typedef uint32_t ZelSad4x1Kernel(const uint8_t* a, const uint8_t* b);
/* Writes the SADs of one block against four candidate blocks of one pitch (a motion search's
   candidates around one point), the block's rows read once for all four. */
typedef void ZelSadX4Kernel(const uint8_t* a, int32_t aPitch, const uint8_t* const* b, int32_t bPitch,
                            uint32_t* sads);
/* Writes one SAD per packed 16-byte candidate (9 or 16 of them); returns 0. */
typedef uint32_t ZelSadCandidatesKernel(const uint8_t* block, const uint8_t* candidates, uint32_t* sads);
/* Reads three blocks and writes none. ZelSad16x16Uint8WithUint8Int16_ and the direct kernel
   ZelDualSad16x16Uint8WithUint8AndUint8Int16_ share the type, and the latter also returns just one
   number. */
typedef uint32_t ZelSadResidualPredKernel(const uint8_t* src, int32_t srcPitch, const uint8_t* pred,
                                          int32_t predPitch, const int16_t* residualPred, int32_t residualPredPitch);
/* The average of first and second is formed on the way to the sum and not handed back. A caller
   that later needs the averaged block itself has to produce it separately, for instance with
   ZelAverage_. */
typedef uint32_t ZelAverageThenSadKernel(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                                         int32_t secondPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                         uint32_t height);
/* Pitches and width are in samples. The range needs care with 16-bit input: one pair at -32768 and
   32767 already gives 65535 x 65535 = 4294836225, almost the whole uint32_t. With differences of
   at most 255 there is room for 66051 samples. */
typedef uint32_t ZelSsdWxHInt16Kernel(const int16_t* a, int32_t aPitch, const int16_t* b, int32_t bPitch,
                                      uint32_t width, uint32_t height);
/* The sum comes back as a uint16_t although the samples are signed. The 16 samples of
   ZelSum4x4Int16_ may average up to 4095, giving 65520; at 4096 each the sum 65536 no longer fits
   and converts to 0. */
typedef uint16_t ZelSumBlockInt16Kernel(const int16_t* block, int32_t pitch);

/* The thresholds of a ZelTemporalFilter configuration as the filter kernels use them
   (ZelTFilterSettingsRead): a kernel reads them once from its configuration handle into this. */
typedef struct ZelTFilterSettings
{
    /* Luma and chroma have separate limits, and so do background blocks and the others. The struct
       holds plain numbers and no handle, so a copy owns nothing and needs no release; it does not
       follow later changes to the configuration it was read from. */
    uint32_t maxY, maxCb, maxCr, lumaBlock, chromaBlock, lumaBackground, chromaBackground, lumaNonBackground,
        chromaNonBackground, countBackground, countNonBackground, sadY;
} ZelTFilterSettings;

/* Temporal filter, dynamic-range and black-level kernels. config is the ZelTemporalFilter handle; an
   empty one gives 0 and touches nothing; blockDiff receives the luma block-sum difference; scratch is
   256 bytes (16 x 16, pitch 16). */
typedef uint32_t ZelTFilterKernel(const ZelSharedPtr* config, const uint8_t* curY, const uint8_t* curU,
                                  const uint8_t* curV, int32_t curPitchY, int32_t curPitchC,
                                  const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV,
                                  int32_t prevPitchY, int32_t prevPitchC, uint8_t* outY, uint8_t* outU,
                                  uint8_t* outV, int32_t outPitchY, int32_t outPitchC, uint32_t* blockDiff,
                                  uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY,
                                  uint8_t* scratch);
/* count macroblocks side by side from the planes given, each filtered and classified as the blending
   kernel does at slope 0: macroblock k's block difference into blockDiffs[k] and its class bits into
   results[k]. An empty config gives results of 0 and leaves blockDiffs and the planes alone. */
typedef void ZelTFilterRowKernel(const ZelSharedPtr* config, const uint8_t* curY, const uint8_t* curU,
                                 const uint8_t* curV, int32_t curPitchY, int32_t curPitchC,
                                 const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV,
                                 int32_t prevPitchY, int32_t prevPitchC, uint8_t* outY, uint8_t* outU,
                                 uint8_t* outV, int32_t outPitchY, int32_t outPitchC, uint32_t count,
                                 uint32_t* blockDiffs, uint32_t* results);
/* planeMask: bit 0 luma (16 x 16), bit 1 U, bit 2 V (8 x 8 each). */
typedef void ZelTFilterStrongKernel(uint32_t threshold, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                                    int32_t curPitchY, int32_t curPitchC, const uint8_t* prevY, const uint8_t* prevU,
                                    const uint8_t* prevV, int32_t prevPitchY, int32_t prevPitchC, uint8_t* outY,
                                    uint8_t* outU, uint8_t* outV, int32_t outPitchY, int32_t outPitchC,
                                    uint32_t planeMask);
/* The size is not passed because the slot ZelAdjustDynamicRange16x16_ fixes it. minY, maxY,
   offsetY and base128SlopeY come in the same order as in ZelTFilterKernel, so a caller can give
   both kernels the same four values. They are all uint8_t, so swapped ones compile without a
   warning. */
typedef void ZelAdjustDynamicRangeKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                         uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY);
/* Takes width and height, unlike the forward adjustment, so a whole plane can go through in one
   call. The four range values keep the same names and order, but they follow the size here. */
typedef void ZelReverseAdjustDynamicRangeKernel(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                                uint32_t width, uint32_t height, uint8_t minY, uint8_t maxY,
                                                uint8_t offsetY, uint8_t base128SlopeY);
/* Adds to histogram (64 bins of 4 levels); sum and count receive this call's totals. */
typedef void ZelBlcDetectSectionKernel(const uint8_t* plane, uint32_t width, uint32_t height, int32_t stride,
                                       uint64_t* sum, uint64_t* count, uint32_t* histogram);
/* Works in place on a writable plane. The stride comes after width and height, as in
   ZelBlcDetectSectionKernel and unlike in most types above, and as these are all integers a call
   in the usual order still compiles. */
typedef void ZelBlcCompensateKernel(uint8_t* plane, uint32_t width, uint32_t height, int32_t stride,
                                    uint8_t blackLevel);

/* JPEG: 64 coefficients and a quantization table, both in natural order, to an 8x8 block of stride 8. */
typedef void ZelJpegIdctKernel(uint8_t* out, const int16_t* coefficients, const int16_t* quantTable);
/* dst ^= src over n bytes: the loss-repair (ULP FEC) parity of RTP packets. */
typedef void ZelUlpFecXorKernel(uint8_t* dst, const uint8_t* src, size_t n);
/* The destination comes first, the reverse of ZelCopyBlockKernel. The output size depends on the
   kernel and not on an argument: by their names ZelJpegDownsampleChroma8x8To4x4_ fills 16 bytes
   and ZelJpegDownsampleChroma8x8To8x4_ fills 32 from the same 8x8 input. */
typedef void ZelJpegDownsampleKernel(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride);

/* Processor features a form needs; a form with several bits needs them all. */
#define ZEL_VIDEO_KERNEL_SSE 0x01u
/* The feature values must stay separate single bits. Selection compares masks, and two features on
   one bit would let a form run on a processor that lacks one of them. */
#define ZEL_VIDEO_KERNEL_SSE2 0x02u
/* A higher feature does not imply a lower one here: the bits are copied one by one from the
   processor's flags, and a form that uses two instruction sets lists both. */
#define ZEL_VIDEO_KERNEL_SSSE3 0x04u
/* The Hadamard and temporal filter forms combine this with SSSE3 into 0x0C, while the JPEG
   transform asks for this bit alone. */
#define ZEL_VIDEO_KERNEL_SSE41 0x08u
/* Enough by itself for most AVX2i forms; the resampling ones and ZelResizeBlk16To1_ ask for SSSE3
   as well, which makes 0x14. */
#define ZEL_VIDEO_KERNEL_AVX2 0x10u
/* Rows that use this bit list AVX2 beside it, giving 0x30, or 0x34 with SSSE3. */
#define ZEL_VIDEO_KERNEL_AVX512BW 0x20u
/* AVX-512 VNNI dot products and VBMI byte permutes (with VL), which every processor with both has. */
#define ZEL_VIDEO_KERNEL_AVX512VNNI 0x40u
/* Shifts by a count in any register, for the bit-serial decoders. */
#define ZEL_VIDEO_KERNEL_BMI2 0x80u

template <typename Kernel>
struct ZelVideoKernelVariant
{
    /* This is the text that ZelVideoKernelGetFormName returns and the dump prints. It comes from a
       string literal in the row, so the pointer stays valid for the life of the program. */
    const char* form; /* "SSE2i", ... */
    /* Selection requires every bit listed here. A mask of 0 would match on any processor, so a
       real variant has to name at least the feature its instructions use; leaving one out would
       let it be chosen where it cannot run. */
    uint32_t features;
    /* Kernel is a function type, so this is an ordinary function pointer. A form whose signature
       differs from the row's does not compile. */
    Kernel* function;
};

/* Everything one slotted kernel has: its slot, its portable form and its SIMD forms in selection order. */
template <typename Kernel>
struct ZelVideoKernelForms
{
    /* The kernel's identifier as text, made by the # operator in ZEL_VIDEO_KERNEL_DEFINE_SLOT_, so
       it follows a renamed row by itself. */
    const char* name;
    /* Nothing parses this text. It can name forms that have no variant entry, such as Neon, and
       can omit ones that do: ZelI420ToABGR_ has an AVX2i variant but the text "C SSE2i,SSE2". Use
       variants to find out what can be selected. */
    const char* availableForms; /* printed by the dump as it stands */
    /* The address of the global pointer, not its value. Code that holds only this record can read
       the current form through it or install another one. */
    Kernel** slot;
    /* The starting value of the slot and the fallback of the selection. It must not be null,
       because on a processor without matching features it is what callers run. */
    Kernel* portable;
    /* Listed from least to most preferred, because the last match wins. Points to a real array
       even for a kernel without SIMD forms. */
    const ZelVideoKernelVariant<Kernel>* variants;
    /* Leaves out the empty entry at the end of the array. ZelCopy16x16_ has one variant, so its
       array has two entries and this is 1. Loops have to use this count, as the empty entry's
       feature mask of 0 would match on any processor and select a null function. */
    uint32_t variantCount;
};

/* The kernel table: one row per kernel, in groups per kernel family.
     S(name, signature, available forms, portable form, V(form, features, function)...)  a slotted kernel;
     D(name, signature, available forms)                                                  a direct kernel.
   To add a kernel, add its row to its family's group (and define the forms in that family's source,
   which expands its group with ZEL_VIDEO_KERNEL_DEFINE_FORMS); a new family adds its group to
   ZEL_VIDEO_COMMON_KERNELS. Slots, selection, the dump and the variant tests all follow from the rows.
   Forms that a later variant of the same feature would replace are listed only once that variant
   exists; the available-forms text stays the full list. */
#define ZEL_VIDEO_KERNELS_BLOCK(S, D, V)                                                                             \
    S(ZelCopy16x16_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i,SSE2", (CopyC_<16, 16>),                                 \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<16, 16>)))                                                       \
    S(ZelCopy16x16Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i,SSE2", (CopyInt16C_<16, 16>),                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<16, 16>)))                                                  \
    S(ZelCopy16x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i,SSE2", (CopyC_<16, 8>),                                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<16, 8>)))                                                        \
    S(ZelCopy8x8Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i,SSE2", (CopyInt16C_<8, 8>),                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 8>)))                                                    \
    S(ZelCopy4x4_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<4, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<4, 4>)))                                                         \
    S(ZelCopy4x4Int16_, ZelCopyBlockInt16Kernel, "C Neoni,Neon SSE2i SSE", (CopyInt16C_<4, 4>),                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<4, 4>)))                                                    \
    S(ZelCopy4x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<4, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<4, 8>)))                                                         \
    S(ZelCopy8x16_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 16>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 16>)))                                                        \
    S(ZelCopy8x4_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 4>)))                                                         \
    S(ZelCopy8x8_, ZelCopyBlockKernel, "C Neoni,Neon SSE2i SSE", (CopyC_<8, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<8, 8>)))                                                         \
    S(ZelMemZero4x4Int16_, ZelMemZeroBlockInt16Kernel, "C Neoni SSE2i", (ZeroInt16C_<4, 4>),                          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroInt16Sse2i_<4, 4>)))                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, 16, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, 32, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, 32, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, 32, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, 64, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, 64, 64)                                                                \
    S(ZelCopy16x8Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<16, 8>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<16, 8>)))                                                   \
    S(ZelCopy4x8Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<4, 8>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<4, 8>)))                                                    \
    S(ZelCopy8x16Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<8, 16>),                                    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 16>)))                                                   \
    S(ZelCopy8x4Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<8, 4>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<8, 4>)))                                                    \
    S(ZelImagePadLeftOrRight_, ZelImagePadLeftOrRightKernel, "C SSE2i", (PadLeftOrRightC_),                           \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PadLeftOrRightSse2i_)))                                                     \
    S(ZelImagePadTopOrBottom_, ZelImagePadTopOrBottomKernel, "C SSE2i", (PadTopOrBottomC_),                           \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (PadTopOrBottomSse2i_)))                                                     \
    S(ZelMemSet16x16_, ZelMemSetBlockKernel, "C SSE2i", (SetC_<16, 16>),                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetSse2i_<16, 16>)))                                                        \
    S(ZelMemSet16x16Int16_, ZelMemSetBlockInt16Kernel, "C SSE2i", (SetInt16C_<16, 16>),                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetInt16Sse2i_<16, 16>)))                                                   \
    S(ZelMemSet8x8_, ZelMemSetBlockKernel, "C SSE2i", (SetC_<8, 8>),                                                  \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetSse2i_<8, 8>)))                                                          \
    S(ZelMemSet8x8Int16_, ZelMemSetBlockInt16Kernel, "C SSE2i", (SetInt16C_<8, 8>),                                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetInt16Sse2i_<8, 8>)))                                                     \
    S(ZelMemSetWxH_, ZelMemSetWxHKernel, "C SSE2i", (SetWxHC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SetWxHSse2i_)))    \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 16, 8)                                                                 \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 16)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 32, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 4, 8)                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 64, 32)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 64, 64)                                                                \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 16)                                                                 \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 4)                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, 8, 8)                                                                  \
    S(ZelMemZero4x4_, ZelMemZeroBlockKernel, "C SSE2i", (ZeroC_<4, 4>),                                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroSse2i_<4, 4>)))                                                         \
    S(ZelMemZero_, ZelMemZeroKernel, "C SSE2i", (ZeroBytesC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroBytesSse2i_)))  \
    D(ZelCopyWxH_, ZelCopyWxHKernel, "C")                                                                            \
    D(ZelCopyWxHInt16_, ZelCopyWxHInt16Kernel, "C")                                                                  \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 16, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 16, 8)                                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 2, 2)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 16)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 32, 64)                                                                   \
    D(ZelMemSet4x2_, ZelMemSetBlockKernel, "C")                                                                      \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 4, 4)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 4, 8)                                                                     \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 64, 32)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 64, 64)                                                                   \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 8, 16)                                                                    \
    ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, 8, 4)                                                                     \
    D(ZelMemSetWxHInt16_, ZelMemSetWxHInt16Kernel, "C")                                                              \
    D(ZelMemZero2x2_, ZelMemZeroBlockKernel, "C")                                                                    \
    D(ZelMemZeroDual_, ZelMemZeroDualKernel, "C")                                                                    \
    D(ZelMemZeroWxH_, ZelMemZeroWxHKernel, "C")                                                                      \
    D(ZelMemZeroWxHInt16_, ZelMemZeroWxHInt16Kernel, "C")                                                            \
    D(ZelMemZeroWxHInt16Dual_, ZelMemZeroWxHInt16DualKernel, "C")

/* Pairs of rows that differ only by sample size. */
#define ZEL_VIDEO_KERNELS_BLOCK_COPY_SSE2I_(S, V, W, H)                                                              \
    S(ZelCopy##W##x##H##_, ZelCopyBlockKernel, "C SSE2i", (CopyC_<W, H>),                                            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<W, H>)))                                                         \
    S(ZelCopy##W##x##H##Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<W, H>),                             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<W, H>)))
/* Rows of 32 bytes and more also move a whole AVX2 register at a time. */
#define ZEL_VIDEO_KERNELS_BLOCK_COPY_AVX2I_(S, V, W, H)                                                              \
    S(ZelCopy##W##x##H##_, ZelCopyBlockKernel, "C SSE2i", (CopyC_<W, H>),                                            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopySse2i_<W, H>))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (CopyAvx2i_<W, H>)))                                                         \
    S(ZelCopy##W##x##H##Int16_, ZelCopyBlockInt16Kernel, "C SSE2i", (CopyInt16C_<W, H>),                             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (CopyInt16Sse2i_<W, H>)))
/* Turns one size into two rows: with W 16 and H 8 the ## operator builds ZelMemZero16x8_ and
   ZelMemZero16x8Int16_. The group above uses this macro before its definition, which works because
   a macro is looked up only when the table is finally expanded. The 4x4 clears are written out in
   the group instead, as their two available-forms texts differ. */
#define ZEL_VIDEO_KERNELS_BLOCK_ZERO_SSE2I_(S, V, W, H)                                                              \
    S(ZelMemZero##W##x##H##_, ZelMemZeroBlockKernel, "C SSE2i", (ZeroC_<W, H>),                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroSse2i_<W, H>)))                                                         \
    S(ZelMemZero##W##x##H##Int16_, ZelMemZeroBlockInt16Kernel, "C SSE2i", (ZeroInt16C_<W, H>),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ZeroInt16Sse2i_<W, H>)))
/* Two direct rows per size. Sizes 16x16 and 8x8 must not be given to this macro: they have slotted
   rows already, and the same name would then be declared both as a pointer and as a function.
   ZelMemSet4x2_ stands alone in the group because it has no Int16 partner. */
#define ZEL_VIDEO_KERNELS_BLOCK_SET_DIRECT_(D, W, H)                                                                 \
    D(ZelMemSet##W##x##H##_, ZelMemSetBlockKernel, "C")                                                              \
    D(ZelMemSet##W##x##H##Int16_, ZelMemSetBlockInt16Kernel, "C")

/* Colour conversions between RGB layouts and planar YUV. The variants of a row run from the oldest
   feature to the newest, so on a processor with SSE2, SSSE3 and AVX2 the row Zel24BGToI420_ passes
   through SSE2i and SSSE3i and ends at AVX2i. Nearly all rows share two signatures, so the
   compiler accepts the form of one byte order in the row of another; compare the names when adding
   or copying a row. Rows for BT709 are separate kernels, not a parameter. */
#define ZEL_VIDEO_KERNELS_COLOUR(S, D, V)                                                                            \
    S(ZelBGRAToI420UsingBT709_, ZelPackedToI420Kernel, "C SSE2i,SSE2", (BgraToI420Bt709C_),                          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (BgraToI420Bt709Sse2i_)))                                                    \
    S(ZelI420ToABGR_, ZelI420ToPackedKernel, "C SSE2i,SSE2", (I420ToAbgrC_),                                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToAbgrSse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToAbgrAvx2i_)))                                                         \
    S(ZelI420ToARGB_, ZelI420ToPackedKernel, "C SSE2i,SSE2", (I420ToArgbC_),                                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToArgbSse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToArgbAvx2i_)))                                                         \
    S(ZelI420ToBGRA_, ZelI420ToPackedKernel, "C SSE2i,SSE2", (I420ToBgraC_),                                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToBgraSse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToBgraAvx2i_)))                                                         \
    S(ZelI420ToBGRAUsingBT709_, ZelI420ToPackedKernel, "C SSE2i,SSE2", (I420ToBgraBt709C_),                          \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToBgraBt709Sse2i_))                                                     \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToBgraBt709Avx2i_)))                                                    \
    S(ZelI420ToRGBA_, ZelI420ToPackedKernel, "C SSE2i,SSE2", (I420ToRgbaC_),                                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToRgbaSse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToRgbaAvx2i_)))                                                         \
    S(ZelABGRToI420_, ZelPackedToI420Kernel, "C SSSE3i", (AbgrToI420C_),                                             \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (AbgrToI420Ssse3i_))                                                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (AbgrToI420Avx2i_)))                                                         \
    S(ZelARGBToI420_, ZelPackedToI420Kernel, "C SSSE3i", (ArgbToI420C_),                                             \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (ArgbToI420Ssse3i_))                                                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (ArgbToI420Avx2i_)))                                                         \
    S(ZelBGRAToI420_, ZelPackedToI420Kernel, "C SSSE3i", (BgraToI420C_),                                             \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (BgraToI420Ssse3i_))                                                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (BgraToI420Avx2i_)))                                                         \
    S(ZelRGBAToI420_, ZelPackedToI420Kernel, "C SSSE3i", (RgbaToI420C_),                                             \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (RgbaToI420Ssse3i_))                                                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (RgbaToI420Avx2i_)))                                                         \
    S(Zel24BGToI420_, ZelPackedToI420Kernel, "C SSE2i", (Bgr24ToI420C_),                                             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Bgr24ToI420Sse2i_))                                                         \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (Bgr24ToI420Ssse3i_))                                                      \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (Bgr24ToI420Avx2i_)))                                                        \
    S(ZelRawToI420_, ZelPackedToI420Kernel, "C SSE2i", (RawToI420C_),                                                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (RawToI420Sse2i_))                                                           \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (RawToI420Ssse3i_))                                                        \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (RawToI420Avx2i_)))                                                          \
    D(ZelARGBToI420General_, ZelRgbToYuvGeneralKernel, "C")                                                          \
    D(ZelBGRAToI444_, ZelPackedToI420Kernel, "C")                                                                    \
    D(ZelBGRAToI444UsingBT709_, ZelPackedToI420Kernel, "C")                                                          \
    D(ZelI420ToBGRAGeneral_, ZelI420ToBgraMatrixKernel, "C")                                                         \
    D(ZelI444ToBGRA_, ZelI420ToPackedKernel, "C")                                                                    \
    D(ZelI444ToBGRAUsingBT709_, ZelI420ToPackedKernel, "C")

/* The first three rows list SSSE3i and SSSE3 with the same feature bit. With features 0x06, which
   is SSE2 and SSSE3, selection takes SSE2i, then SSSE3i, then SSSE3 and keeps the last. SSSE3i
   therefore never wins at start-up, yet it stays reachable through the forms table. Swapping the
   two entries would change which one runs. The rotating conversions stop at SSE2i, so they do not
   gain from a newer processor. */
#define ZEL_VIDEO_KERNELS_PACKED_YUV(S, D, V)                                                                        \
    S(ZelM420ToI420_, ZelPackedToI420Kernel, "C Neon SSSE3i,SSSE3 SSE2i,SSE2", (M420ToI420C_),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (M420ToI420Sse2i_))                                                          \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (M420ToI420Ssse3i_))                                                       \
      V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (M420ToI420Ssse3_)))                                                        \
    S(ZelUYVYToI420_, ZelPackedToI420Kernel, "C Neon SSSE3i,SSSE3 SSE2i,SSE2", (UyvyToI420C_),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (UyvyToI420Sse2i_))                                                          \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (UyvyToI420Ssse3i_))                                                       \
      V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (UyvyToI420Ssse3_)))                                                        \
    S(ZelYUY2ToI420_, ZelPackedToI420Kernel, "C Neon SSSE3i,SSSE3 SSE2i,SSE2", (Yuy2ToI420C_),                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Yuy2ToI420Sse2i_))                                                          \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (Yuy2ToI420Ssse3i_))                                                       \
      V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (Yuy2ToI420Ssse3_)))                                                        \
    S(ZelUYVYToI420WithRotation_, ZelPackedToI420RotationKernel, "C Neon SSE2i,SSE2", (UyvyToI420RotationC_),        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (UyvyToI420RotationSse2i_)))                                                 \
    S(ZelYUY2ToI420WithRotation_, ZelPackedToI420RotationKernel, "C Neon SSE2i,SSE2", (Yuy2ToI420RotationC_),        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Yuy2ToI420RotationSse2i_)))                                                 \
    S(ZelI420ToUYVY_, ZelI420ToPackedKernel, "C SSE2i", (I420ToUyvyC_),                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToUyvySse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToUyvyAvx2i_)))                                                         \
    S(ZelI420ToYUY2_, ZelI420ToPackedKernel, "C SSE2i", (I420ToYuy2C_),                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (I420ToYuy2Sse2i_))                                                          \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (I420ToYuy2Avx2i_)))                                                         \
    S(ZelYuv2ToI420_, ZelPackedToI420Kernel, "C SSE2i", (Yuv2ToI420C_),                                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Yuv2ToI420Sse2i_)))                                                         \
    D(ZelI420toYuv2_, ZelI420ToPackedPlainKernel, "C")

/* The staggered indentation of the V entries is layout only: they are neighbours in one list, and
   the V macro supplies the comma after each. ZelI420FlipVertical_ lists SSE2i and SSE2 on the same
   bit, so the later SSE2 entry is the one selected. ZelVideoFrameAverageI420Frames_ is the one row
   here that works on frame handles instead of planes. */
#define ZEL_VIDEO_KERNELS_PLANAR(S, D, V)                                                                    \
    S(ZelPlanarUVDeinterlace_, ZelPlanarUVDeinterlaceKernel, "C Neoni,Neon SSSE3 SSE2", (UvDeinterlaceC_),   \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (UvDeinterlaceSse2_))                                                 \
          V("SSSE3", ZEL_VIDEO_KERNEL_SSSE3, (UvDeinterlaceSsse3_))                                          \
              V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (UvDeinterlaceAvx2i_)))                                      \
    S(ZelPlanarRotation_, ZelPlanarRotationKernel, "C Neoni,Neon SSE2", (RotationC_),                        \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (RotationSse2_)))                                                     \
    S(ZelPlanarUVDeinterlaceRotation_, ZelPlanarUVDeinterlaceRotationKernel, "C Neoni,Neon SSE2",            \
      (UvDeinterlaceRotationC_), V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (UvDeinterlaceRotationSse2_)))             \
    S(ZelPlanarUV422To420_, ZelPlanarCopyKernel, "C Neon SSE2", (Uv422To420C_),                              \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Uv422To420Sse2_)))                                                   \
    S(ZelI420FlipVertical_, ZelI420FlipVerticalKernel, "C SSE2i,SSE2", (FlipVerticalC_),                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FlipVerticalSse2i_))                                                \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (FlipVerticalSse2_)))                                             \
    S(ZelI420AlphaBlend_, ZelI420AlphaBlendKernel, "C SSE2i", (AlphaBlendC_),                                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AlphaBlendSse2i_)))                                                 \
    S(ZelI420Dither_, ZelI420DitherKernel, "C SSE2i", (DitherC_),                                            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DitherSse2i_)))                                                     \
    S(ZelVideoFrameAverageI420Frames_, ZelVideoFrameAverageKernel, "C SSE2i", (FrameAverageC_),              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (FrameAverageSse2i_)))                                               \
    D(ZelPlanarMirror_, ZelPlanarCopyKernel, "C Neon")                                                       \
    D(ZelPlanarUVDeinterlaceMirror_, ZelPlanarUVDeinterlaceKernel, "C Neon")

/* Some forms here need several features at once, and each mask must be met in full. AVX512BWi of
   ZelLpfResizeBlk4To1_ asks for 0x30 and AVX512VNNIi for 0x70. The resampling rows add SSSE3 to
   their wider forms. The template argument 4 or 8 ties a resampling form to its row:
   ZelResampleGeneralVertical4_ must use the <4> forms and ZelResampleGeneralVertical_ the <8>
   forms, as both have the same signature and a mix-up would compile. The vertical kernel with 4
   ends at AVX2i, the one with 8 at AVX512BWi. */
#define ZEL_VIDEO_KERNELS_RESIZE(S, D, V)                                                                    \
    S(ZelLpfResizeBlk4To1_, ZelLpfResizeKernel, "C Neoni,Neon SSE2i,SSE2", (LpfResize4To1C_),                \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (LpfResize4To1Sse2i_))                                               \
          V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (LpfResize4To1Avx2i_))                                           \
              V("AVX512BWi", ZEL_VIDEO_KERNEL_AVX2 | ZEL_VIDEO_KERNEL_AVX512BW, (LpfResize4To1Avx512bwi_))   \
                  V("AVX512VNNIi",                                                                           \
                    ZEL_VIDEO_KERNEL_AVX2 | ZEL_VIDEO_KERNEL_AVX512BW | ZEL_VIDEO_KERNEL_AVX512VNNI,         \
                    (LpfResize4To1Avx512vnnii_)))                                                            \
    S(ZelResizeBlk4To1_, ZelResizeKernel, "C Neoni,Neon SSE2i", (Resize4To1C_),                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Resize4To1Sse2i_)))                                                 \
    S(ZelLpf3x3_, ZelLpf3x3Kernel, "C Neon SSE2i", (Lpf3x3C_),                                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Lpf3x3Sse2i_)))                                                     \
    S(ZelLpf5x5VariableStrength_, ZelLpf5x5Kernel, "C Neoni SSE2i", (Lpf5x5C_),                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Lpf5x5Sse2i_)))                                                     \
    S(ZelLpf3x3WholeFrame_, ZelLpf3x3Kernel, "C Neon SSE2", (Lpf3x3WholeFrameC_),                            \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Lpf3x3WholeFrameSse2_)))                                             \
    S(ZelResizeBlk16To9_, ZelResizeKernel, "C Neon SSE2", (Resize16To9C_),                                   \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (Resize16To9Sse2_)))                                                  \
    S(ZelSharpen_, ZelSharpenKernel, "C SSE2", (SharpenC_),                                                  \
      V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (SharpenSse2_)))                                                      \
    S(ZelLpfResizeBlk4To1Phase0_, ZelLpfResizeKernel, "C Neoni SSSE3i", (LpfResize4To1Phase0C_),             \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (LpfResize4To1Phase0Ssse3i_)))                                     \
    S(ZelResampleGeneralHorizontal_, ZelResampleKernel, "C SSSE3i", (ResampleHorizontalC_<8>),               \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (ResampleHorizontalSsse3i_))                                       \
          V("AVX2i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2, (ResampleHorizontalAvx2i_))             \
              V("AVX512BWi", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2 | ZEL_VIDEO_KERNEL_AVX512BW,     \
                (ResampleHorizontalAvx512bwi_)))                                                             \
    S(ZelResampleGeneralVertical4_, ZelResampleKernel, "C SSSE3i", (ResampleVerticalC_<4>),                  \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (ResampleVerticalSsse3i_<4>))                                      \
          V("AVX2i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2, (ResampleVerticalAvx2i_<4>)))           \
    S(ZelResampleGeneralVertical_, ZelResampleKernel, "C SSSE3i", (ResampleVerticalC_<8>),                   \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (ResampleVerticalSsse3i_<8>))                                      \
          V("AVX2i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2, (ResampleVerticalAvx2i_<8>))            \
              V("AVX512BWi", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2 | ZEL_VIDEO_KERNEL_AVX512BW,     \
                (ResampleVerticalAvx512bwi_<8>)))                                                            \
    S(ZelResizeBlk16To1_, ZelResizeKernel, "C SSSE3i", (Resize16To1C_),                                      \
      V("SSSE3i", ZEL_VIDEO_KERNEL_SSSE3, (Resize16To1Ssse3i_))                                              \
          V("AVX2i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_AVX2, (Resize16To1Avx2i_)))                   \
    D(ZelResampleGeneralHorizontal4_, ZelResampleKernel, "C")                                                \
    D(ZelResizeBlk9To4_, ZelResizeKernel, "C")

/* Adds, differences and averages of prediction and residual blocks. The square adds come from
   helper macros that take the available-forms texts as arguments, because these differ by size.
   Only sizes 8 and 16 go through the helper with an AVX2i entry; 4, 32 and 64 end at SSE2i. To
   give another size an AVX2i form, move its line to that helper and supply AddAvx2i_ for the size.
   Kernels that exist only in portable form are D rows and have no slot to switch. */
#define ZEL_VIDEO_KERNELS_RESIDUAL(S, D, V)                                                                          \
    ZEL_VIDEO_KERNELS_ADD_AVX2I_(S, V, 16, "C Neoni,Neon SSE2i,SSE2", "C Neoni,Neon SSE2i,SSE2")                     \
    ZEL_VIDEO_KERNELS_ADD_AVX2I_(S, V, 8, "C Neoni,Neon SSE2i,SSE2", "C Neoni,Neon SSE2i,SSE2")                      \
    ZEL_VIDEO_KERNELS_ADD_(S, V, 32, "C Neoni SSE2i,SSE2", "C SSE2i,SSE2")                                           \
    ZEL_VIDEO_KERNELS_ADD_(S, V, 64, "C Neoni SSE2i,SSE2", "C SSE2i,SSE2")                                           \
    ZEL_VIDEO_KERNELS_ADD_(S, V, 4, "C Neoni,Neon SSE2i SSE", "C Neoni,Neon SSE2i SSE")                              \
    S(ZelDiff16x16PitchDst8_, ZelDiffPitchDst8Kernel, "C Neoni,Neon SSE2i,SSE2", (Diff16x16PitchDst8C_),             \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Diff16x16PitchDst8Sse2i_)))                                                 \
    S(ZelDiff8x8_, ZelDiffBlockKernel, "C Neoni,Neon SSE2i,SSE2", (DiffC_<8>),                                        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DiffSse2i_<8>)))                                                            \
    S(ZelDiff8x8PitchDst4_, ZelDiffPitchDst4Kernel, "C Neoni,Neon SSE2i,SSE2", (Diff8x8PitchDst4C_),                 \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Diff8x8PitchDst4Sse2i_)))                                                   \
    S(ZelDiff16x16Uint8WithUint8Int16PitchDst8_, ZelDiffResidualPredPitchDst8Kernel, "C Neon SSE2i,SSE2",            \
      (Diff16x16ResidualPredPitchDst8C_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Diff16x16ResidualPredPitchDst8Sse2i_))) \
    S(ZelDiff8x8Uint8WithUint8Int16PitchDst4_, ZelDiffResidualPredPitchDst4Kernel, "C Neon SSE2i,SSE2",              \
      (Diff8x8ResidualPredPitchDst4C_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Diff8x8ResidualPredPitchDst4Sse2i_)))     \
    S(ZelDiff4x4_, ZelDiffBlockKernel, "C Neoni,Neon SSE2i SSE", (DiffC_<4>),                                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DiffSse2i_<4>)))                                                            \
    S(ZelDiff4x4Uint8WithUint8Int16_, ZelDiffResidualPredKernel, "C Neon SSE2i SSE", (DiffResidualPredC_<4>),         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DiffResidualPredSse2i_<4>)))                                                \
    ZEL_VIDEO_KERNELS_ADD_CLIP_(S, V, 16)                                                                            \
    ZEL_VIDEO_KERNELS_ADD_CLIP_(S, V, 4)                                                                             \
    ZEL_VIDEO_KERNELS_ADD_CLIP_(S, V, 8)                                                                             \
    S(ZelAverage_, ZelAverageKernel, "C Neoni SSE2i", (AverageC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AverageSse2i_))) \
    S(ZelDiff16x16_, ZelDiffBlockKernel, "C Neoni SSE2i", (DiffC_<16>),                                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DiffSse2i_<16>)))                                                           \
    S(ZelDiff32x32_, ZelDiffBlockKernel, "C Neoni SSE2i", (DiffC_<32>),                                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (DiffSse2i_<32>)))                                                           \
    D(ZelAdd2x2Int16_, ZelAdd2x2Int16Kernel, "C")                                                                    \
    D(ZelAdd2x2Int32_, ZelAdd2x2Int32Kernel, "C")                                                                    \
    D(ZelAddWxH_, ZelAddWxHKernel, "C")                                                                              \
    D(ZelAddWxHUint8_, ZelAddWxHUint8Kernel, "C")                                                                    \
    D(ZelDiff16x16Uint8WithUint8Int16_, ZelDiffResidualPredKernel, "C")                                              \
    D(ZelDiff4x4Int16_, ZelInt16BlockKernel, "C")                                                                    \
    D(ZelDiff8x8Uint8WithUint8Int16_, ZelDiffResidualPredKernel, "C")                                                \
    D(ZelDiffWxH_, ZelDiffWxHKernel, "C")

/* An add's 8-bit and Int16 rows, which differ in their available-forms texts only at 32 and 64. */
#define ZEL_VIDEO_KERNELS_ADD_(S, V, N, forms, formsInt16)                                                           \
    S(ZelAdd##N##x##N##_, ZelAddBlockKernel, forms, (AddC_<N>), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AddSse2i_<N>)))     \
    S(ZelAdd##N##x##N##Int16_, ZelInt16BlockKernel, formsInt16, (AddInt16C_<N>),                                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AddInt16Sse2i_<N>)))
/* The decoders' residual adds of 8 and 16 take sixteen samples an AVX2 register. */
#define ZEL_VIDEO_KERNELS_ADD_AVX2I_(S, V, N, forms, formsInt16)                                                     \
    S(ZelAdd##N##x##N##_, ZelAddBlockKernel, forms, (AddC_<N>), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AddSse2i_<N>))     \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (AddAvx2i_<N>)))                                                             \
    S(ZelAdd##N##x##N##Int16_, ZelInt16BlockKernel, formsInt16, (AddInt16C_<N>),                                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AddInt16Sse2i_<N>)))
/* With N 8 this makes ZelAdd8x8Int16Clip_. The type is the same as that of the plain
   ZelAdd8x8Int16_, so the name alone tells a caller which of the two it gets, and an AddInt16C_
   form placed here by mistake would compile. */
#define ZEL_VIDEO_KERNELS_ADD_CLIP_(S, V, N)                                                                         \
    S(ZelAdd##N##x##N##Int16Clip_, ZelInt16BlockKernel, "C Neoni SSE2i", (AddInt16ClipC_<N>),                        \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AddInt16ClipSse2i_<N>)))

/* Block comparison kernels: absolute and squared differences and Hadamard costs. The single-block
   ones share ZelSadBlockKernel, so an encoder can hold one pointer and switch its cost measure by
   assigning another slot's value. Such a copied pointer keeps the form it was copied with, so copy
   it after the slots are filled. The Hadamard forms need SSSE3 and SSE4.1 together: with features
   0x0A the test 0x0C & 0x0A gives 0x08, which is not 0x0C, and the portable form stays. */
#define ZEL_VIDEO_KERNELS_DISTORTION(S, D, V)                                                                        \
    ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, 32, 16)                                                                       \
    ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, 32, 32)                                                                       \
    ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, 32, 64)                                                                       \
    ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, 64, 32)                                                                       \
    ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, 64, 64)                                                                       \
    ZEL_VIDEO_KERNELS_SAD_VEX_(S, V, 16, 16, "C Neoni,Neon Arm SSE2i,SSE2")                                          \
    ZEL_VIDEO_KERNELS_SAD_VEX_(S, V, 16, 8, "C Neoni,Neon Arm SSE2i,SSE2")                                           \
    S(ZelSad16x16Uint8WithUint8Int16_, ZelSadResidualPredKernel, "C Neoni,Neon SSE2i,SSE2", (SadResidualPredC_),     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadResidualPredSse2i_)))                                                    \
    S(ZelSad16x1_x16_, ZelSadCandidatesKernel, "C Neoni,Neon SSE2i,SSE2", (SadCandidatesC_<16>),                     \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadCandidatesSse2i_<16>)))                                                  \
    ZEL_VIDEO_KERNELS_SAD_(S, V, 16, 32, "C Neoni,Neon SSE2i,SSE2")                                                  \
    S(ZelSad4x4Fast_, ZelSadCandidatesKernel, "C Neoni,Neon SSE2i,SSE2 SSE", (SadCandidatesC_<9>),                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadCandidatesSse2i_<9>)))                                                   \
    ZEL_VIDEO_KERNELS_SAD_(S, V, 4, 4, "C Neoni,Neon Arm SSE2i SSE")                                                 \
    ZEL_VIDEO_KERNELS_SAD_(S, V, 4, 8, "C Neoni,Neon Arm SSE2i SSE")                                                 \
    ZEL_VIDEO_KERNELS_SAD_VEX_(S, V, 8, 16, "C Neoni,Neon Arm SSE2i SSE")                                            \
    ZEL_VIDEO_KERNELS_SAD_(S, V, 8, 4, "C Neoni,Neon Arm SSE2i SSE")                                                 \
    ZEL_VIDEO_KERNELS_SAD_VEX_(S, V, 8, 8, "C Neoni,Neon Arm SSE2i SSE")                                             \
    S(ZelSad16x16x4_, ZelSadX4Kernel, "C SSE2i", (SadX4C_<16, 16>),                                                  \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadX4Sse2i_<16, 16>))                                                       \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (SadX4Avx2i_<16, 16>)))                                                      \
    S(ZelSad8x8x4_, ZelSadX4Kernel, "C SSE2i", (SadX4C_<8, 8>),                                                      \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadX4Sse2i_<8, 8>))                                                         \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (SadX4VexAvx2i_)))                                                           \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 16, 16, "C Neoni SSE2i,SSE2")                                                       \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 8, 8, "C Neoni SSE2i,SSE2")                                                         \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 4, 4, "C Neoni SSE2i SSE")                                                          \
    S(ZelAverageThenSad_, ZelAverageThenSadKernel, "C Neoni SSE2i", (AverageThenSadC_),                              \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AverageThenSadSse2i_))                                                      \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (AverageThenSadAvx2i_)))                                                     \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 16, 32, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 16, 8, "C Neoni SSE2i")                                                             \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 32, 16, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 32, 32, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 32, 64, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 4, 8, "C Neoni SSE2i")                                                              \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 64, 32, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 64, 64, "C Neoni SSE2i")                                                            \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 8, 16, "C Neoni SSE2i")                                                             \
    ZEL_VIDEO_KERNELS_SSD_(S, V, 8, 4, "C Neoni SSE2i")                                                              \
    S(ZelSsdWxHInt16_, ZelSsdWxHInt16Kernel, "C Neoni SSE2i", (SsdWxHInt16C_),                                       \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SsdWxHInt16Sse2i_)))                                                        \
    S(ZelSad4x1_, ZelSad4x1Kernel, "C SSE2i", (Sad4x1C_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (Sad4x1Sse2i_)))          \
    S(ZelHad8x8_, ZelSadBlockKernel, "C Neoni SSE4_1i", (HadC_<8>),                                                   \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_SSE41, (Had8x8Sse41i_)))                                \
    S(ZelHad4x4_, ZelSadBlockKernel, "C SSE4_1i", (HadC_<4>),                                                         \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_SSE41, (Had4x4Sse41i_)))                                \
    D(ZelSad16x1_, ZelSadBlockKernel, "C Neoni,Neon")                                                                \
    D(ZelSadWxH_, ZelSadWxHKernel, "C Neoni,Neon")                                                                   \
    D(ZelAbsDiffSum_, ZelSadWxHKernel, "C")                                                                          \
    D(ZelDualSad16x16Uint8WithUint8AndUint8Int16_, ZelSadResidualPredKernel, "C")                                    \
    D(ZelSATD16x16Blk_, ZelSadBlockKernel, "C")                                                                      \
    D(ZelSsdWxH_, ZelSadWxHKernel, "C")                                                                              \
    D(ZelSum4x4Int16_, ZelSumBlockInt16Kernel, "C")

/* For W 4 and H 8 this makes ZelSad4x8_ with SadC_<4, 8> and SadSse2i_<4, 8>. The parentheses
   round the forms are needed: without them the preprocessor would split the argument at the comma
   between W and H. */
#define ZEL_VIDEO_KERNELS_SAD_(S, V, W, H, forms)                                                                    \
    S(ZelSad##W##x##H##_, ZelSadBlockKernel, forms, (SadC_<W, H>), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadSse2i_<W, H>)))
/* The same row with an AVX2i entry placed after SSE2i, so that it wins where AVX2 is present. Used
   for the sizes with sides of 8 and 16 only, since SadVexAvx2i_ is the form these need. */
#define ZEL_VIDEO_KERNELS_SAD_VEX_(S, V, W, H, forms)                                                                \
    S(ZelSad##W##x##H##_, ZelSadBlockKernel, forms, (SadC_<W, H>),                                                   \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadSse2i_<W, H>))                                                           \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (SadVexAvx2i_<W, H>)))
/* For the sizes with sides of 32 and 64. It uses a different AVX2 template than the smaller sizes,
   and the forms text is written in because the five sizes share it. */
#define ZEL_VIDEO_KERNELS_SAD_AVX2I_(S, V, W, H)                                                                     \
    S(ZelSad##W##x##H##_, ZelSadBlockKernel, "C Neoni,Neon AVX2i SSE2i,SSE2", (SadC_<W, H>),                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SadSse2i_<W, H>)) V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (SadAvx2i_<W, H>)))
/* Shares the SAD signature, but the numbers grow much faster: one 8-bit sample adds up to 65025,
   so a 64x64 block reaches 266342400. That still fits the uint32_t result, and a caller that sums
   blocks can add 16 such worst cases before it needs a wider type. */
#define ZEL_VIDEO_KERNELS_SSD_(S, V, W, H, forms)                                                                    \
    S(ZelSsd##W##x##H##_, ZelSadBlockKernel, forms, (SsdC_<W, H>), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SsdSse2i_<W, H>)))

/* The blending and the detection-only filter are one template with a different policy, Blend_ or
   Copy_, so a change to TFilterC_ or TFilterSse2i_ reaches both kernels. The blending kernel also
   has SSE4_1i and AVX2i forms, which such a change does not reach. ZelTFilterProcessYuv420MbRow_
   has nothing between C and AVX2i: on a processor that stops at SSE4.1 it runs portable code while
   the block kernel runs SSE4_1i. The row kernel has to match the block kernel at slope 0, so keep
   the forms of both in step. */
#define ZEL_VIDEO_KERNELS_TEMPORAL_FILTER(S, D, V)                                                                   \
    S(ZelTFilterProcessYuv420Blk16x16_, ZelTFilterKernel, "C Neoni,Neon SSE4_1i SSE2i,SSE2", (TFilterC_<Blend_>),    \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (TFilterSse2i_<Blend_>))                                                     \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSSE3 | ZEL_VIDEO_KERNEL_SSE41, (TFilterSse41i_))                                \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (TFilterAvx2i_)))                                                            \
    S(ZelTFilterProcessYuv420MbRow_, ZelTFilterRowKernel, "C AVX2i", (TFilterRowC_),                                 \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (TFilterRowAvx2i_)))                                                         \
    S(ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_, ZelTFilterKernel, "C Neoni,Neon SSE2i,SSE2",                 \
      (TFilterC_<Copy_>), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (TFilterSse2i_<Copy_>)))                                 \
    S(ZelTFilterProcessYuv420Blk16x16StrongFilter_, ZelTFilterStrongKernel, "C Neoni,Neon SSE2i,SSE2",               \
      (StrongFilterC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (StrongFilterSse2i_))                                      \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (StrongFilterAvx2i_)))                                                       \
    S(ZelAdjustDynamicRange16x16_, ZelAdjustDynamicRangeKernel, "C Neon SSE2i,SSE2", (AdjustDynamicRangeC_),         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (AdjustDynamicRangeSse2i_)))                                                 \
    S(ZelReverseAdjustDynamicRange_, ZelReverseAdjustDynamicRangeKernel, "C SSE2i,SSE2",                             \
      (ReverseAdjustDynamicRangeC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (ReverseAdjustDynamicRangeSse2i_)))           \
    S(ZelBlcDetectSection_, ZelBlcDetectSectionKernel, "C Neoni SSE2i", (BlcDetectSectionC_),                         \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (BlcDetectSectionSse2i_)))                                                   \
    D(ZelBlcCompensate_, ZelBlcCompensateKernel, "C")

/* The transform's SSE4_1i form asks for the SSE4.1 bit alone, unlike the Hadamard kernels, so it
   must not use SSSE3 instructions unless that bit is added to its mask. The two downsampling
   kernels are direct. */
#define ZEL_VIDEO_KERNELS_JPEG(S, D, V)                                                                              \
    S(ZelJpegDequantizeAndInverseTransform_, ZelJpegIdctKernel, "C SSE4_1i", (JpegIdctC_),                           \
      V("SSE4_1i", ZEL_VIDEO_KERNEL_SSE41, (JpegIdctSse41i_))                                                        \
      V("AVX2i", ZEL_VIDEO_KERNEL_AVX2, (JpegIdctAvx2i_)))                                                           \
    D(ZelJpegDownsampleChroma8x8To4x4_, ZelJpegDownsampleKernel, "C")                                                \
    D(ZelJpegDownsampleChroma8x8To8x4_, ZelJpegDownsampleKernel, "C")

/* The dump leaves this kernel out by comparing its name with a list of strings in the source file.
   Renaming the row without changing that string would make it appear in the log. */
#define ZEL_VIDEO_KERNELS_FEC(S, D, V)                                                                               \
    S(ZelUlpFecXor_, ZelUlpFecXorKernel, "C SSE2i", (UlpFecXorC_), V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (UlpFecXorSse2i_)))

/* Every family's group; a later family adds its group here. */
#define ZEL_VIDEO_COMMON_KERNELS(S, D, V)                                                                            \
    ZEL_VIDEO_KERNELS_BLOCK(S, D, V)                                                                                 \
    ZEL_VIDEO_KERNELS_COLOUR(S, D, V)                                                                                \
    ZEL_VIDEO_KERNELS_PACKED_YUV(S, D, V)                                                                            \
    ZEL_VIDEO_KERNELS_PLANAR(S, D, V)                                                                                \
    ZEL_VIDEO_KERNELS_RESIZE(S, D, V)                                                                                \
    ZEL_VIDEO_KERNELS_RESIDUAL(S, D, V)                                                                              \
    ZEL_VIDEO_KERNELS_DISTORTION(S, D, V)                                                                            \
    ZEL_VIDEO_KERNELS_TEMPORAL_FILTER(S, D, V)                                                                       \
    ZEL_VIDEO_KERNELS_JPEG(S, D, V)                                                                                  \
    ZEL_VIDEO_KERNELS_FEC(S, D, V)

/* Declarations: a slot and its forms per slotted kernel, a function per direct kernel. */
#define ZEL_VIDEO_KERNEL_DECLARE_SLOT_(name, Kernel, forms, portable, ...)                                           \
    extern Kernel* name;                                                                                             \
    extern const ZelVideoKernelForms<Kernel> name##Forms;
/* Kernel is a function type, so "Kernel name;" declares a function and not a variable. A
   definition cannot be written this way: the source that implements a direct kernel has to spell
   out the parameters, and they must match the typedef or callers will link against a different
   overload. */
#define ZEL_VIDEO_KERNEL_DECLARE_DIRECT_(name, Kernel, forms) Kernel name;
/* Accepts any arguments and expands to nothing. It stands in for the row kinds an expansion has no
   use for, such as D rows when slots are defined. */
#define ZEL_VIDEO_KERNEL_IGNORE_(...)
/* Has to come after the signatures and the two templates, which the declarations use, and before
   the inline function below, which calls a slot. A row such as ZelSad4x1_ yields an extern pointer
   and an extern record ZelSad4x1_Forms. The V entries disappear, because the declaring macro does
   not use its variable arguments; the SIMD form names therefore need not be known to users of this
   header. */
ZEL_VIDEO_COMMON_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_, ZEL_VIDEO_KERNEL_IGNORE_)

/* The encoder's name for the averaged-prediction SAD; a call, not a kernel of its own. */
inline uint32_t ZelVideoSadAvgWxH_(const uint8_t* first, int32_t firstPitch, const uint8_t* second,
                                   int32_t secondPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                   uint32_t height)
{
    /* Goes through the slot at each call, so it follows the selected form without any set-up of
       its own. The arguments pass unchanged and in the same order. */
    return ZelAverageThenSad_(first, firstPitch, second, secondPitch, src, srcPitch, width, height);
}

/* Expanded by a family's source over its group: defines each slot, constant-initialised to the
   portable form so that a call before the module starts never goes through null, and its forms. */
#define ZEL_VIDEO_KERNEL_DEFINE_VARIANT_(form, features, function) {form, features, function},
/* constinit makes the compiler reject a slot that would need code to run at start-up. Each V entry
   expands with its own trailing comma, so the variable arguments can be followed directly by the
   empty entry, and with no variants the array is just that entry. The array is local to the source
   file, but the record that points to it is not: constexpr alone would give it internal linkage,
   and extern makes it match the declaration above. The slot itself is not const, as the
   initializer writes to it later. */
#define ZEL_VIDEO_KERNEL_DEFINE_SLOT_(name, Kernel, forms, portable, ...)                                            \
    constinit Kernel* name = portable;                                                                               \
    /* The trailing empty entry lets a kernel with only its portable form have a table too. */                      \
    static constexpr ZelVideoKernelVariant<Kernel> name##Variants_[] = {__VA_ARGS__{NULL, 0, NULL}};                 \
    extern constexpr ZelVideoKernelForms<Kernel> name##Forms = {#name, forms, &name, portable, name##Variants_,       \
                                                                ZEL_ARRAY_SIZE(name##Variants_) - 1};
/* Place it in exactly one source file per group, since it defines global pointers and records, and
   a second expansion elsewhere would define them twice. The portable and SIMD forms must be
   declared before it because the tables take their addresses. D rows are ignored, so the file
   still has to define its direct kernels as ordinary functions. */
#define ZEL_VIDEO_KERNEL_DEFINE_FORMS(GROUP)                                                                         \
    GROUP(ZEL_VIDEO_KERNEL_DEFINE_SLOT_, ZEL_VIDEO_KERNEL_IGNORE_, ZEL_VIDEO_KERNEL_DEFINE_VARIANT_)

/* The processor's features as ZEL_VIDEO_KERNEL_ bits; 0 for an architecture other than x86, which
   keeps every slot portable. */
uint32_t ZelVideoKernelGetFeatures(const ZelProcessor* processor);

/* The last variant whose features are all present, else the portable form. */
template <typename Kernel>
Kernel* ZelVideoKernelSelect(const ZelVideoKernelForms<Kernel>* forms, uint32_t features)
{
    /* Starting from the portable form means that a mask of 0, or one that satisfies no variant,
       still gives a callable function. */
    Kernel* chosen = forms->portable;
    /* The loop does not stop at a match, so a later one replaces an earlier one and the order of
       the row is the order of preference. Take ZelLpfResizeBlk4To1_ with features 0x32, which is
       SSE2, AVX2 and AVX512BW: SSE2i (0x02), AVX2i (0x10) and AVX512BWi (0x30) match in turn.
       AVX512VNNIi needs 0x70, but 0x70 & 0x32 is only 0x30, so AVX512BWi remains. */
    for (uint32_t i = 0; i < forms->variantCount; ++i)
        if ((forms->variants[i].features & features) == forms->variants[i].features)
            chosen = forms->variants[i].function;
    /* The slot is not touched here; the caller assigns the result. This lets other code ask what a
       given feature mask would select without changing what runs. */
    return chosen;
}

/* "C", a variant's form name, or NULL for a function that is none of the kernel's forms. */
template <typename Kernel>
const char* ZelVideoKernelGetFormName(const ZelVideoKernelForms<Kernel>* forms, Kernel* function)
{
    /* Forms are recognised by function address alone. The portable form is not among the variants,
       so it is checked separately and has the fixed name "C". */
    if (function == forms->portable)
        return "C";
    /* The first match counts here, while selection keeps the last. The two agree as long as a
       function appears only once in its row; listed under two form names, it would be reported
       under the earlier one. */
    for (uint32_t i = 0; i < forms->variantCount; ++i)
        if (function == forms->variants[i].function)
            return forms->variants[i].form;
    /* Reached when the slot was pointed at something outside its table, for example a replacement
       installed through the record's slot address. Callers must check for NULL before printing;
       the dump skips such a kernel. */
    return NULL;
}

/* Fills every slot from the processor's features; the video common module's start calls it once. */
void ZelVideoCommonOptimizedFunctionsJumpTablesInitialize(const ZelProcessor* processor);
/* Logs at INFO in the category a heading and, in the byte order of the names, each kernel's form. */
void ZelVideoCommonOptimizedFunctionsJumpTablesGetInfo(int logCategory);

#endif
