#ifndef CODECS_H264_ZELH264DEBLOCK_H
#define CODECS_H264_ZELH264DEBLOCK_H

#include "codecs/H264/ZelH264MbData.h"
#include "codecs/H264/ZelPaddedImage.h"

/* Deblocking of 4:2:0 frame macroblocks through the codec-common edge kernels. Records are in raster
   order, one per macroblock; their sample offsets count from the picture's first visible sample.
   availability holds per macroblock 8 when the left and 4 when the upper neighbour is in the same
   slice. spatialChange (the layer has a spatially scaled reference layer) switches on the I_BL rules.
   Address ranges include their last macroblock. */

/* One macroblock: mb points into the records, so that its left and upper neighbours are mb - 1 and
   mb - widthInMbs. */
typedef struct ZelH264DeblockJob
{
    ZelPaddedImage* picture;
    ZelH264MbData* mb;
    ZelBool filterLeft;
    ZelBool filterUpper;
    uint32_t widthInMbs;
    int8_t offsetA;
    int8_t offsetB;
    ZelBool spatialChange;
} ZelH264DeblockJob;

/* The in-loop pass: every macroblock not yet deblocked whose idc is not 1. */
void ZelDeblockMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                        uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange);
/* ZelDeblockMbRange_ over rows decoded just before, still cached: without its prefetches. */
void ZelDeblockCachedMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                              uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange);
/* The second pass of idc 3: the macroblock edges towards other slices. */
void ZelDeblockSliceBoundaries_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                                uint32_t widthInMbs, uint32_t totalMbs, ZelBool spatialChange);
/* The intra macroblocks of a reference layer, before their samples are upsampled. */
void ZelDeblockIntraMbRange_(ZelPaddedImage* picture, ZelH264MbData* mbs, const uint8_t* availability,
                             uint32_t widthInMbs, uint32_t first, uint32_t last, ZelBool spatialChange,
                             uint8_t interLayerIdc, int8_t offsetA, int8_t offsetB);

void ZelDeblockMb_(const ZelH264DeblockJob* job);
void ZelDeblockIntraMb_(const ZelH264DeblockJob* job);
void ZelDeblockMbEdgesOnly_(const ZelH264DeblockJob* job);

/* direction 1 vertical edges, 0 horizontal; neighbour may be NULL when the macroblock edge's
   strengths are 0. */
void ZelDeblockMbFilter_(uint32_t direction, uint8_t* luma, int32_t lumaStride, uint8_t* cb, uint8_t* cr,
                         int32_t chromaStride, const uint8_t* qp, const ZelH264MbData* neighbour,
                         const uint8_t* bS, int8_t offsetA, int8_t offsetB);

#endif
