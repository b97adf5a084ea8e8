#ifndef CODECS_VP9_ZELVP9ENCINTRA_H
#define CODECS_VP9_ZELVP9ENCINTRA_H

#include "codecs/VP9/ZelVp9Encoder.h"

/* Intra mode decisions and intra block coding: each transform block predicted from the reconstructed
   neighbours (as the decoder will), its residual coded into the tile's coefficient store, and
   reconstructed in place. Blocks lie in the tile job's current superblock. */

/* The depth of each intra mode in the standard's intra mode tree: the rate of the fast decisions. */
extern const uint8_t ZelVp9EncIntraModeBits[10];

/* The luma mode of a block (subBlock 0..3 of an 8x8 cell when log2 width and height are 2, else a square
   block of 8x8 and above, DC, V or H) by distortion + lambda x rate; the neighbours' mode infos are at the
   layer's stride. prediction may be the reconstruction at the block. Returns 1 when the winner's prediction
   is left in prediction (4x4), 0 otherwise. */
uint8_t ZelVp9EncIntraModeSearch_(const ZelVp9EncoderSLyr* sLyr, const ZelVp9ModeInfo* modeInfo,
                                  uint32_t subBlock, uint32_t log2Width, uint32_t log2Height,
                                  const uint8_t* source, int32_t sourceStride, const uint8_t* reconstruction,
                                  int32_t reconstructionStride, uint8_t* prediction, int32_t predictionStride,
                                  ZelBool aboveAvailable, ZelBool leftAvailable, ZelBool aboveRight,
                                  uint32_t qIndex, uint32_t* outCost, uint8_t* outMode);

/* Codes a block whose modes are set (flags: bit 0 luma, bit 1 chroma); a block entering with skip set
   is only predicted. Sets the transform size and the skip flag. */
void ZelVp9EncIntraCodeBlock_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* modeInfo,
                              uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                              uint32_t pictureColumns, uint32_t pictureRows, const ZelPaddedImage* source,
                              ZelPaddedImage* reconstruction, uint32_t flags);

/* One block of a key picture's partition (its level and sub-8x8 partition set, at the layer's mode-info
   stride): its modes decided, chroma DC_PRED, then coded. */
void ZelVp9EncIntraCodeKeyBlock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* modeInfo,
                                 uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height);

/* Codes U and V of an intra block with DC_PRED; skip stays set only when neither luma nor chroma has
   coefficients. */
void ZelVp9EncIntraCodeChroma_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job,
                               ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row, uint32_t log2Width,
                               uint32_t log2Height, const ZelPaddedImage* source, ZelPaddedImage* reconstruction,
                               uint32_t pictureColumns, uint32_t pictureRows);

/* The fast intra path of predicted pictures, bottom-up over the block at (column, row) (mode infos at the
   layer's stride): each 8x8 as four coded 4x4 blocks or one 8x8 whichever is cheaper, then 16x16 and
   32x32 blocks formed from a mode their quadrants carry while that costs less than the quadrants; never
   one 64x64 block. Luma is coded as it goes; returns the cost to set against the block's motion. */
uint32_t ZelVp9EncFastIntra8x8_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job,
                                ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row, uint32_t qIndex);
uint32_t ZelVp9EncFastIntraMerge_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job,
                                  ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row, uint32_t log2,
                                  uint32_t bound);
uint32_t ZelVp9EncFastIntraTree_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job,
                                 ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row, uint32_t log2,
                                 uint32_t qIndex);
/* Completes the blocks the fast path chose with their chroma, spreads each block's mode info over its
   cells and clears their motion records. */
void ZelVp9EncFastIntraChromaTree_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9ModeInfo* modeInfo,
                                   uint32_t column, uint32_t row, uint32_t log2);

/* A block of 8x8 or larger predicted from the references (LAST, GOLDEN, ALTREF) by its inter mode and
   vectors into reconstruction, then its residual coded in DCT blocks (flags: bit 0 luma, bit 1 chroma),
   reconstructed when reconstruct is set. A block entering with skip set is only predicted, and not even
   that without reconstruct. Sets the transform size and the skip flag; 0, or the prediction's error (a
   missing reference). */
int32_t ZelVp9EncInterCodeBlock_(const ZelVp9EncFrameHeader* header, const ZelVp9EncTileJob* job,
                                 uint32_t dropThreshold, ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                                 uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                 uint32_t pictureColumns, uint32_t pictureRows,
                                 ZelPaddedImage* const* references, const ZelPaddedImage* source,
                                 ZelPaddedImage* reconstruction, uint32_t flags, uint8_t reconstruct);

#endif
