#ifndef CODECS_VP9_ZELVP9ENCINTER_H
#define CODECS_VP9_ZELVP9ENCINTER_H

#include "codecs/VP9/ZelVp9Encoder.h"

/* The inter decisions of the superblock coders: an 8x8 search from predictor vectors, merging four
   blocks into one, refining a block's vector against its reference candidates down to quarter samples,
   the cost of predicting from the lower spatial layer, and the coders of motion-compensated and
   inter-layer blocks. Costs are block cost + lambda x rate; a later candidate wins only when strictly
   cheaper. Vectors are in eighths of a sample, even. */

/* Whether children 2 to 4 move with the first: 3, 2 or 1 of them within four samples of it for q index
   below 130, 130 to 159 and from 160. */
ZelBool ZelVp9EncMotionAgrees_(const ZelVp9Mv children[4], uint32_t qIndex);

/* Motion of the 8x8 block at (column, row) on reference: the predictors (above, left, zero, the previous
   frame's, the projected vector doubled) then a diamond search. Writes the record's cost and vector. */
void ZelVp9EncSearch8x8_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, const ZelVp9Mv* above,
                         const ZelVp9Mv* left, ZelVp9Mv projected, uint32_t column, uint32_t row, uint32_t lambda,
                         const ZelPaddedImage* reference, ZelVp9EncBlockDecision* record);

/* The block of log2 size 4 to 6 made of four children, whose record is the top-left child's: when the
   children agree and one vector codes the whole block for less than bar, the record's depth drops by one
   and it takes that cost and vector. */
void ZelVp9EncMergeEvaluate_(ZelVp9EncoderSLyr* sLyr, const ZelVp9Mv* above, const ZelVp9Mv* left,
                             const ZelVp9Mv children[4], uint32_t column, uint32_t row, uint32_t log2,
                             uint32_t lambda, const ZelPaddedImage* reference, uint32_t bar,
                             ZelVp9EncBlockDecision* record);

/* The record's vector against the nearest and near candidates, then to half and quarter samples when
   the layer searches them. */
void ZelVp9EncMotionRefine_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, uint32_t column, uint32_t row,
                            uint32_t log2, uint32_t lambda, const ZelPaddedImage* reference, ZelVp9Mv nearest,
                            ZelVp9Mv nearMv, ZelVp9Mv predicted, ZelVp9EncBlockDecision* record);

/* rate + the cost of the block predicted at zero motion from the lower layer (half the size); INT32_MAX
   without an inter-layer reference. */
uint32_t ZelVp9EncInterLayerCost_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, uint32_t column,
                                  uint32_t row, uint32_t log2, uint32_t rate, ZelPaddedImage* const* references);

/* Codes the record's vector from LAST as NEARESTMV, NEARMV, ZEROMV or NEWMV. 0, or the prediction's error. */
int32_t ZelVp9EncCodeMotionBlock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job,
                                  const ZelVp9EncBlockDecision* record, ZelVp9ModeInfo* modeInfo,
                                  ZelVp9MvInfo* mvInfo, uint32_t column, uint32_t row, uint32_t log2,
                                  uint32_t qIndex, ZelPaddedImage* const* references, ZelVp9Mv nearest,
                                  ZelVp9Mv nearMv);

/* Codes the block as ZEROMV from GOLDEN (the lower layer); nothing without that reference. */
int32_t ZelVp9EncCodeInterLayerBlock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job,
                                      ZelVp9ModeInfo* modeInfo, ZelVp9MvInfo* mvInfo, uint32_t column, uint32_t row,
                                      uint32_t log2, uint32_t qIndex, ZelPaddedImage* const* references);

/* A block of the pre-pass layer, luma only: predicted from reference by its first vector (limited to 5
   samples beyond the picture) into reconstruction, then, unless it is skipped, its 8x8 residual blocks
   coded and reconstructed (nothing stored: the layer is never written); skip set when none has
   coefficients. */
void ZelVp9EncPredictAnalysisBlock_(const ZelVp9EncTileJob* job, uint32_t temporalLayer, ZelVp9ModeInfo* modeInfo,
                                    const ZelVp9MvInfo* mvInfo, uint32_t column, uint32_t row, uint32_t log2Width,
                                    uint32_t log2Height, const ZelPaddedImage* reference,
                                    const ZelPaddedImage* source, ZelPaddedImage* reconstruction);

#endif
