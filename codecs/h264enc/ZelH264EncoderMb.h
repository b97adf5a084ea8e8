#ifndef CODECS_H264ENC_ZELH264ENCODERMB_H
#define CODECS_H264ENC_ZELH264ENCODERMB_H

#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"
#include "codecs/h264enc/ZelH264EncoderRecon.h"

/* The layer, slice and macroblock coders and the P-macroblock decision between them. */

/* Partition types of a P macroblock as mb_type carries them. */
enum
{
    ZEL_H264_P_16X16 = 0,
    ZEL_H264_P_16X8 = 1,
    ZEL_H264_P_8X16 = 2,
    ZEL_H264_P_8X8 = 3,
    ZEL_H264_P_8X8REF0 = 4,
    ZEL_H264_P_SKIP_TYPE = 9,
};

/* Availability of the right and lower macroblocks, beside the ZEL_H264_AVAIL_ bits, for the
   discontinuity mask: a neighbour past the slice counts as absent. */
enum
{
    ZEL_H264_MB_AVAIL_RIGHT = 16,
    ZEL_H264_MB_AVAIL_BOTTOM = 32,
};

/* The macroblock's legal vector range from the layer's per-column and per-row limits; inline, as every
   searched macroblock sets it. */
inline void ZelH264MeSetRange_(ZelH264MeRange* r, const ZelH264EncoderSqLyr* layer, uint32_t col,
                               uint32_t row)
{
    r->mvMinX = layer->mvLimitsX[0][col];
    r->mvMaxX = layer->mvLimitsX[1][col];
    r->mvMinY = layer->mvLimitsY[0][row];
    r->mvMaxY = layer->mvLimitsY[1][row];
    r->posMinX = (r->mvMinX + 3) >> 2;
    r->posMaxX = (r->mvMaxX >> 2) + 16;
    r->posMinY = (r->mvMinY + 3) >> 2;
    r->posMaxY = (r->mvMaxY >> 2) + 16;
}

inline void ZelH264MeSetRange_(ZelH264MeRange* r, const ZelH264EncoderSqLyr* layer, uint32_t mbIndex)
{
    ZelH264MeSetRange_(r, layer, mbIndex % layer->widthMbs, mbIndex / layer->widthMbs);
}

/* The P-macroblock decisions of the slice thread's macroblock mb of layer, whose pre-analysis record is
   info and whose availability (ZEL_H264_AVAIL_ bits) is neighbours, at motion lambda lambda. Each fills
   the record's mb_type, sub-types and typeCode (31, or 47 for a skip) and the context's vectors, and
   returns 0 with the cost. The full decision and the reuse clear base_mode_flag and set the slice's
   vectorsChanged when the vectors differ from the given ones (the record's). */
int32_t ZelH264MbInterDecideFast_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer,
                                  ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                                  ZelH264EncoderMbAnalysis* info, uint32_t lambda, uint32_t neighbours,
                                  uint32_t* cost);
/* The full decision or the reuse, by the macroblock's discontinuity mask, which it stores in info. */
int32_t ZelH264MbInterDecide_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                              ZelH264MbData* mb, ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                              uint32_t neighbours, uint32_t* cost);
int32_t ZelH264MbInterDecideFull_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer,
                                  ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                                  ZelH264EncoderMbAnalysis* info, uint32_t lambda, uint32_t neighbours,
                                  uint32_t* cost);
/* The given vectors of the record's current partitions, costed (and refined) at the context's
   reference. */
int32_t ZelH264MbInterReuse_(ZelH264MeContext* ctx, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                             ZelH264MbData* mb, ZelH264EncoderMbAnalysis* info, uint32_t lambda,
                             uint32_t neighbours, uint32_t* cost);
/* Edges of macroblock mb (a record of its layer's array, info of the pre-analysis array) whose given
   vectors differ from the neighbour's by threshold or more; the left and upper neighbours' masks, whose
   right and bottom bits stand for this macroblock's left and top edges, are reused. neighbours holds
   ZEL_H264_AVAIL_LEFT, ZEL_H264_AVAIL_TOP, ZEL_H264_MB_AVAIL_RIGHT and ZEL_H264_MB_AVAIL_BOTTOM. */
uint8_t ZelH264MbMotionDiscontinuity_(const ZelH264MbData* mb, const ZelH264EncoderMbAnalysis* info,
                                      uint32_t widthMbs, uint32_t neighbours, uint32_t threshold);
/* Writes the chosen vectors, their differences and the reference index to the record and the cache.
   A partition whose quadrant the record marks as predicted from the lower layer (motion_prediction_flag_l0)
   takes the given vector the record holds as its predictor, and the record's reference indices stay;
   the others take the H.264 predictors. */
void ZelH264MbCommitVectors_(const ZelH264MeRange* range, ZelH264EncoderSlice* slice, ZelH264MbData* mb,
                             ZelBool clamped);
/* The 16x16 luma and two 8x8 chroma predictions of the record's vectors for the slice's current
   macroblock, each partition from the picture of list 0 of refList that its reference index names,
   clamped to the slice's legal range so that no read leaves the padded reference. A macroblock
   split below 8x8 clears the slice's all-8x8 mark. */
void ZelH264MbInterPredict_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                            const ZelH264MbData* mb, const ZelH264Dpb* refList, uint8_t* luma,
                            int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride,
                            ZelBool final);
/* ZelH264MbInterPredict_, copying the predictions the skip cost kept in the slice's motion context
   where the record is one 16x16 partition at their vector and reference. */
void ZelH264MbInterPredictKept_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                                const ZelH264MbData* mb, const ZelH264Dpb* refList, uint8_t* luma,
                                int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride,
                                ZelBool final);

/* The SADs of the record's given vectors for its current partitions (types above 4 as 16x16), each
   clamped to its legal range, for the macroblock at (col, row) of layer: per partition into costs,
   their sum into total. All are taken at the picture of list 0 of refList that the first quadrant's
   reference index names, the one the reuse measures them at; an index past the list costs nothing. */
int32_t ZelH264MbCostGivenVectors_(ZelH264MeContext* ctx, const ZelH264EncoderSqLyr* layer,
                                   const ZelH264Dpb* refList, uint32_t col, uint32_t row,
                                   const ZelH264MbData* mb, uint32_t* costs, uint32_t* total);
/* Costs the inherited vectors of layer's macroblocks whose lower-layer macroblocks, first..last of the
   lower layer, are coded (below the slice's walkProgress), in order, resuming where the slice's previous
   call stopped; a layer twice its lower layer's size takes the 2 x 2 macroblocks of each lower one
   together. */
void ZelH264MbCostInheritedVectors_(ZelH264EncoderSlice* slice, ZelH264EncoderSqLyr* layer, uint32_t first,
                                    uint32_t last);
/* The reference list an enhancement macroblock of layer predicts from: at temporal id 0 a quality layer
   takes its quality-0 layer's pictures. */
const ZelH264Dpb* ZelH264EncoderElRefList_(const ZelH264EncoderSqLyr* layer);
/* The picture of reference index refIdx in that list, or NULL. */
const ZelPaddedImage* ZelH264EncoderElReference_(const ZelH264EncoderSqLyr* layer, uint32_t refIdx);

/* Pre-analysis passes over macroblocks first..last of the base layer against the reference whose luma
   plane ctx's refPixels (its origin) and refStride give: the record's given vectors where they beat the
   zero vector, and then a one-sample refinement of the found vectors priced against the left and upper
   neighbours'. Each returns the sum of the macroblocks' SADs. */
uint32_t ZelH264PaCheckGivenVectors_(ZelH264EncoderSqLyr* layer, const ZelH264MeContext* ctx, uint32_t first,
                                     uint32_t last);
uint32_t ZelH264PaRefineVectors_(ZelH264EncoderSqLyr* layer, const ZelH264MeContext* ctx, uint32_t first,
                                 uint32_t last);

/* T1 of the intra try by intra-skip mode (0 always, 1 single, 2 double) and T2, by QP. */
extern const uint16_t ZelH264IntraTryThresholds[3][52];
extern const uint16_t ZelH264IntraForceThresholds[52];
/* The mb_type bits charged to an intra 16x16 or NxN candidate: against an inter candidate in a P slice
   the ue(v) lengths the macroblock decision names, elsewhere our own balance of the two. */
uint32_t ZelH264EncoderIntraTypeBits_(ZelBool againstInter, ZelBool nxn);

int32_t ZelH264EncodeMbBase_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbIndex,
                             ZelBool forceIntra);
/* One NAL unit's macroblocks from firstMb + the slice's coded count, which *partFirstMb receives;
   bitWriter is the slice's own, which the macroblock writers also write. */
int32_t ZelH264EncodeMbsCavlc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint16_t* partFirstMb,
                               ZelBitstream* bitWriter, uint32_t firstMb, uint32_t byteBudget,
                               uint32_t* lastCoded);
int32_t ZelH264EncodeMbsCabac_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint16_t* partFirstMb,
                               ZelBitstream* bitWriter, uint32_t firstMb, uint32_t byteBudget,
                               uint32_t* lastCoded);
int32_t ZelH264EncodeMbSpatialEl_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbIndex,
                                  ZelBool forceIntra);
int32_t ZelH264EncodeMbEl_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbIndex,
                           ZelBool forceIntra);
/* T_IBL: the intra-base SAD at which the spatial coder keeps an I_BL candidate, by QP. */
extern const uint16_t ZelH264IntraBaseThresholds[52];
ZelBool ZelH264EncoderUsesSingleLoop_(const ZelH264EncoderSqLyr* layer);
/* Inter-layer intra of b (the reference layer) by its and its upper layer's frame types. */
ZelBool ZelH264EncoderInterLayerIntraAllowed_(const ZelH264EncoderSqLyr* b, uint32_t frameType,
                                              uint32_t upperFrameType);
/* The I_BL prediction of u's macroblock from reference layer b, into the slice's intra-base buffers. */
void ZelH264EncoderIntraBasePredict_(const ZelH264EncoderSqLyr* b, const ZelH264EncoderSqLyr* u,
                                     ZelH264EncoderSlice* slice, uint32_t mbIndex);
/* The intra-base prediction's two sources: the co-located macroblock's samples as they are (one to
   one), or the lower picture around it upsampled 2:1. */
void ZelH264IntraBaseCopy(const ZelPaddedImage* picture, const ZelH264MbData* mb, uint8_t* luma, uint8_t* cb,
                          uint8_t* cr, int32_t lumaStride, int32_t chromaStride);
void ZelH264IntraBaseUpsample(const ZelH264InterLayerGeometry* tables, ZelPaddedImage* picture,
                              const ZelH264MbData* mbs, uint32_t widthMbs, uint32_t heightMbs,
                              uint32_t column, uint32_t row, ZelH264EncoderSlice* slice, ZelBool constrained,
                              uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t lumaStride,
                              int32_t chromaStride);
/* Keeps an intra macroblock's reconstruction for the I_BL prediction of the layer above. */
void ZelH264MbCopyToPicture(const ZelPaddedImage* source, ZelPaddedImage* destination,
                            const ZelH264MbData* mb);
/* The lower layer's upsampled residual of the macroblock, into the work record; false when the
   co-located macroblock has none. */
bool ZelH264ResidualUpsampleMb(const ZelH264EncoderSqLyr* b, uint32_t mbIndex, ZelH264EncoderMbWork* work);
/* Takes the lower layer's dequantised coefficients of the macroblock (4x4 transforms) off the work
   record's transformed residual, leaving the refinement this layer codes. */
void ZelH264SubtractBaseCoefficients(const ZelH264EncoderResidualSet& lower, ZelH264EncoderMbWork* work,
                                     ZelBool transform8x8);
/* Before a layer above the base is coded: its macroblock records inferred from the lower layer's
   (unless the lower layer's slice threads inferred them as they coded), whose intra samples are
   filtered for the upsampling. */
void ZelH264EncoderPrepareInterLayer_(ZelH264EncoderSqLyr* layer, bool recordsInferred = false);
void ZelH264EncoderSkipMbsAvc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t firstMb);
/* A skipped enhancement layer: every macroblock as inferred from the lower layer, with its residual. */
void ZelH264EncoderSkipMbsSvc_(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t firstMb);
int32_t ZelH264EncodeSlice_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                            uint32_t* lastMbCoded, uint32_t bufferSize, ZelBool annexB);
void ZelH264EncoderSliceThread_(void* task);
int32_t ZelH264EncoderCodeSkippedLayer_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer,
                                        ZelH264EncoderGetBuffer getBuffer, ZelH264EncoderDeliver putBuffer,
                                        void* userData, uint32_t layerIndex, ZelBool annexB);
uint32_t ZelH264EncoderOverheadBits_(const ZelH264EncoderSqLyr* layer, const ZelH264RateControl* rc,
                                     uint32_t numSlices, uint32_t bufferSize, ZelBool tailSliceAggregationOn);
/* Moves h macroblocks from the slowest slice towards the fastest, by the elapsed times. */
void ZelH264EncoderBalanceSlices_(ZelH264EncoderSlice* slices, uint32_t count, uint32_t widthMbs,
                                  uint32_t mbCount, uint32_t sliceThreads);
int32_t ZelH264EncodeSLyr_(ZelH264Encoder* encoder, ZelH264EncoderSqLyr* layer, ZelGdState* gd,
                           ZelH264EncoderGetBuffer getBuffer, ZelH264EncoderDeliver putBuffer, void* userData,
                           uint32_t layerIndex, ZelBool annexB, uint32_t* numBits, uint32_t* overheadBits);

#endif
