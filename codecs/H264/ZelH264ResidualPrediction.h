#ifndef CODECS_H264_ZELH264RESIDUALPREDICTION_H
#define CODECS_H264_ZELH264RESIDUALPREDICTION_H

#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264InterLayerPrediction.h"

/* A layer's residual as the layer above sees it: 16-bit planes (luma, Cb, Cr, strides in elements)
   of width x height luma samples, the records, and, where the layer keeps only levels, its level
   planes (same layout: each 4x4 or 8x8 block's levels at its own raster positions) and chroma DC
   values (four per macroblock, already through their 2x2 transform). */
typedef struct ZelSvcResidualLayer
{
    int16_t* planes[3];
    int32_t strides[3];
    uint32_t width;
    uint32_t height;
    const ZelH264MbData* mbs;
    uint32_t widthInMbs;
    uint32_t heightInMbs;
    const int16_t* levels[3]; /* NULL: the planes hold the residual */
    const int32_t* chromaDc[2];
    /* Four per macroblock, or NULL: where the levels are rebuilt by whichever upper macroblock comes
       first, and the others wait for it (see ZelH264SLyrData). */
    uint8_t* rebuilt;
    /* The inter lists the layer's own levels are scaled with (luma 4x4, Cb, Cr, luma 8x8), or NULL for
       flat: the layer above may have other matrices. */
    const int32_t* weights[4];
} ZelSvcResidualLayer;

/* Inter-layer residual prediction of one enhancement macroblock. */
typedef struct ZelSvcInterLayerCtx
{
    const ZelH264InterLayerGeometry* geometry;
    ZelSvcScaling scaling[2]; /* luma, chroma; in enhancement picture samples */
    ZelSvcScaledRegion region;
    ZelSvcResidualLayer* ref;
    ZelSvcResidualLayer* lower; /* the reference layer's own reference at 2:1, or NULL */
    uint32_t mbX;               /* the enhancement macroblock in its picture */
    uint32_t mbY;
    uint32_t accumulation; /* layers of residual summed so far: from 4 on the adds clamp */
} ZelSvcInterLayerCtx;

/* Fills the work area's residualLuma (16 x 16) and residualChroma (8 x 8 each). ratioType 0 copies
   the co-located macroblock, 1 upsamples its quadrant, 2 runs the general process. Levels rebuilt on
   the way are scaled with their own layer's weights. */
ZelBool ZelSvcResidualPredictMb_(ZelSvcInterLayerCtx* ctx, ZelSvcWorkArea* work,
                                 const ZelH264DecSliceCtx* slice, ZelBool reconstructRef,
                                 ZelBool residualPresent, uint32_t ratioType);
/* The encoder's check at 2:1: upsamples and returns true when the co-located reference macroblock
   has residual (not skipped, and a coded block pattern or inherited residual). */
ZelBool ZelSvcResidualHasBase_(const ZelSvcScaledRegion* region, const ZelSvcResidualLayer* ref,
                               const ZelH264InterLayerGeometry* geometry, uint32_t mbX, uint32_t mbY,
                               ZelSvcWorkArea* work);
/* Quadrant (qx, qy) of the reference macroblock to 16 x 16 and 8 x 8 x 2, never across a transform
   block's edge. */
void ZelSvcResidualUpsample2To1_(const ZelH264InterLayerGeometry* geometry, const ZelSvcResidualLayer* ref,
                                 const ZelH264MbData* refMb, uint32_t qx, uint32_t qy, ZelSvcWorkArea* work);
/* General upsampling of one component (0 luma into residualLuma, 1 both chroma planes) of the
   macroblock at ctx's position, width x height outputs. */
void ZelSvcResidualUpsampleGeneral_(uint32_t component, uint32_t width, uint32_t height,
                                    const ZelSvcInterLayerCtx* ctx, ZelSvcWorkArea* work);
void ZelSvcRefLayerPosition_(uint32_t component, int32_t x, int32_t y, int32_t* xRef16, int32_t* yRef16,
                             const ZelSvcInterLayerCtx* ctx);

/* Coefficient refinement of a quality layer: adds the scaled reference levels to the current
   coefficients (luma 16 x 16, chroma 8 x 8, DC of each 4x4 block at its first position). The luma
   DC of an Intra_16x16 macroblock, and every chroma DC, go to the slice context's DC arrays. */
void ZelSvcRefineCoefficients_(ZelH264DecSliceCtx* slice, int16_t* curY, int32_t curYStride, int16_t* curCb,
                               int16_t* curCr, int32_t curCStride, const int16_t* refY, int32_t refYStride,
                               const int16_t* refCb, const int16_t* refCr, int32_t refCStride, uint32_t qpY,
                               uint32_t qpCb, uint32_t qpCr, uint32_t refQpY, uint32_t refQpCb,
                               uint32_t refQpCr, ZelBool intra16x16);
/* The encoder's subtraction of the co-located reference macroblock's coefficients from the slice
   context's (luma, chroma and chroma DC). */
void ZelSvcSubtractRefCoefficients_(const ZelSvcResidualLayer* ref, const ZelH264MbData* refMb,
                                    ZelH264DecSliceCtx* slice);

#endif
