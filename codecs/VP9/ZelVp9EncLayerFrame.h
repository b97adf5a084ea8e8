#ifndef CODECS_VP9_ZELVP9ENCLAYERFRAME_H
#define CODECS_VP9_ZELVP9ENCLAYERFRAME_H

#include "Zel/Os/ZelDataBuffer.h"
#include "codecs/VP9/ZelVp9Encoder.h"

/* The phases of a layer frame over its tile columns after the superblocks are coded: counting, writing
   and gathering the tiles into the caller's buffer. */

/* Before a superblock row of a tile: the left partition and nonzero contexts. */
void ZelVp9CodingContextResetLeft(ZelVp9EncTile* tile);
/* Zeroes the layer's five above-context arrays. */
void ZelVp9EncoderClearAboveContexts_(ZelVp9EncoderSLyr* sLyr);
/* to += from, cell by cell. */
void ZelVp9EncoderAddCounts_(ZelVp9SymbolCounts* to, const ZelVp9SymbolCounts* from);

/* Points the tile records of the layer's tile columns at their column ranges, the layer's above
   contexts, the previous frame's motion (or NULL), the superblock coefficient stores and the context
   cache, and zeroes their q-index sums. */
void ZelVp9EncoderSetUpTiles_(ZelVp9Encoder* encoder, ZelVp9EncoderSLyr* sLyr, const ZelVp9MvInfo* previousMvs,
                              ZelVp9EncSbCoefs* coefs, ZelVp9EncCtxCache* ctxCache);

/* The RD multipliers (lambda) by q index of key pictures and of the other pictures. */
extern const uint32_t ZelVp9EncRdMultKey[256];
extern const uint32_t ZelVp9EncRdMultInter[256];

/* The block classes' segments and features of the layer's frame, from its picture type, spatial
   index, scene-change level and temporal layer. */
void ZelVp9EncoderSetSegmentation_(ZelVp9EncoderSLyr* sLyr);
/* The loop-filter level of the frame's q index (none on a temporal layer above 0 without a scene
   change) and the interpolation filter of its temporal layer. */
void ZelVp9EncoderSetLoopFilter_(ZelVp9EncoderSLyr* sLyr);
uint8_t ZelVp9EncoderLoopFilterLevel_(uint32_t qIndex);
/* The reference slots and refresh flags of the layer frame: slot 3 x temporal layer + spatial index
   holds each layer's frame; nextPhase is the temporal pattern's phase after this frame. */
void ZelVp9EncoderSetSLyrReferences_(ZelVp9EncoderSLyr* sLyr, uint32_t nextPhase);

/* Tile jobs (each takes its ZelVp9EncTileJob). The count job sums its counts into the frame's; the
   write job writes the headers first when its tile starts the frame, and every tile but the last is
   preceded by its size. A tile that leaves less than 2048 bytes of its buffer after a superblock, or
   that would write past it, ends with 14. */
void ZelVp9EncoderCountTile_(void* job);
void ZelVp9EncoderWriteTile_(void* job);

/* Counts (frame kind 1) and writes the layer's tiles with the encoder's probabilities, then gathers them
   into output: 0 with output's size set to the frame's bytes; 14 when the output buffer cannot take the
   frame; 31 when a private tile buffer overflowed (it is doubled for the next frame); output's size
   is 0 on failure. */
ZelVp9CodecResult ZelVp9EncoderCountAndWriteTiles_(ZelVp9Encoder* encoder, ZelVp9EncoderSLyr* sLyr,
                                                   ZelDataBuffer* output);

/* The caller's output buffers: one per coded layer frame, handed back with its size (0 on failure). */
typedef ZelDataBuffer* (*ZelVp9EncoderGetBuffer)(uint32_t thread, uint32_t* ignored, void* userData);
typedef void (*ZelVp9EncoderPutBuffer)(uint32_t thread, ZelDataBuffer* buffer, void* userData);

/* The tile job's current superblock: a base-layer key picture split by variance and coded intra, a higher
   layer's key picture at zero motion from the lower layer in the largest blocks inside the frame, a
   predicted picture partitioned bottom-up by motion and coded static, motion-compensated, from the lower
   layer or intra. 0, or 18 when a reference cannot be predicted from. */
ZelVp9CodecResult ZelVp9EncoderEncodeSuperblock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTile* tile,
                                                 ZelVp9EncSbWorkArea* work,
                                                 ZelPaddedImage* const* references);
/* A predicted picture's superblock guided by the layer below (half the size): each block one level larger
   than the lower block under it, intra (base layer) or from the lower layer where that block was not
   predicted from LAST, else its vector doubled, kept at zero or refined, a 16x16 split into 8x8 blocks
   where their own searches disagree with it. 0, or 18 when a reference cannot be predicted from. */
ZelVp9CodecResult ZelVp9EncoderEncodeGuidedSuperblock_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTile* tile,
                                                       ZelVp9EncSbWorkArea* work,
                                                       ZelPaddedImage* const* references);
/* Hands the motion of the tile's current superblock to the layer above: each 8x8 inside the frame gives its
   vector (zero when intra) to the upper layer's 16x16 record over it, where that layer's searches take it as
   the projected vector. Nothing without a layer above. */
void ZelVp9EncoderProjectMotion_(ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTile* tile, const ZelPaddedImage* reference);
void ZelVp9EncoderEncodeTile_(void* job);
/* The pre-pass layer's superblock: partition, motion and intra or inter decided bottom-up as for a predicted
   picture, each block predicted (and its luma residual coded) against the pre-pass reference, so that
   spatial layer 0 can start from its decisions. */
void ZelVp9EncoderAnalyseSuperblock_(ZelVp9EncoderSLyr* sLyr, ZelVp9EncTile* tile, ZelVp9EncSbWorkArea* work,
                                     const ZelPaddedImage* reference);
void ZelVp9EncoderAnalyseTile_(void* job);
/* The pre-pass layer takes layer 0's settings of this frame. */
void ZelVp9EncoderCopyPrePassParams_(ZelVp9EncoderSLyr* prePass, const ZelVp9EncoderSLyr* layer0);
/* Deblocks the layer's reconstruction when its frame has a loop-filter level. */
void ZelVp9EncoderLoopFilterSLyr_(ZelVp9Encoder* encoder, ZelVp9EncoderSLyr* sLyr);

/* The reference slot a layer frame skipped over its target has the receiver show again: the layer's newest
   kept picture. */
uint32_t ZelVp9EncoderShownSlot_(const ZelVp9Encoder* encoder, const ZelVp9EncoderSLyr* sLyr);

/* One spatial layer's frame into one buffer of getBuffer: rate control, the graceful-degradation skip
   (0 without a buffer), segmentation and loop filter, the tile phases, the reference slots and the rate
   controller's update. outBits and outOverhead receive the frame's bits and its transport overhead.
   0; 5 without a buffer; 14 when the buffer is too small; 31 after a tile's private buffer grew; 18
   when a reference cannot be predicted from. On failure no reference or rate state changes. */
ZelVp9CodecResult ZelVp9EncoderEncodeLayerFrame_(ZelVp9Encoder* encoder, ZelVp9EncoderSLyr* sLyr,
                                                 ZelVp9EncoderGetBuffer getBuffer, ZelVp9EncoderPutBuffer putBuffer,
                                                 void* userData, uint32_t spatialIndex, uint32_t* outBits,
                                                 uint32_t* outOverhead);

/* The frame to encode: the caller's frame when its planes hold the coded size (its samples beyond the
   picture, less those "lumaPadding" says are valid, become copies of the last column and row), else the
   encoder's copy, always extended; NULL when the copy cannot be made. */
const ZelVideoFrame* ZelVp9EncoderPrepareInput_(ZelVp9Encoder* encoder, const ZelVideoFrame* frame);
/* The base layer's largest q under automatic bounds: from 185 up by how little of the room between the
   reference rate (the nominal rate, or 10/13 of it unless the high frame rate is preferred) and the high
   estimate the target uses, at most 225 or 205; 240 for a target below the reference. */
uint32_t ZelVp9EncoderLargestQ_(uint32_t targetKbps, uint32_t nominalKbps, uint32_t highKbps, ZelBool highFrameRate);
/* A layer's picture type, rate-control inputs, reconstruction, temporal layer and header for this frame;
   0, or 15 when no reconstruction picture is free. */
ZelVp9CodecResult ZelVp9EncoderSetSLyrFrameParams_(ZelVp9EncoderSLyr* sLyr, ZelVp9Encoder* encoder,
                                                   uint32_t spatialIndex, uint32_t request, uint32_t rateHint,
                                                   int64_t frameInterval);

/* One I420 frame into one VP9 frame per spatial layer, lowest first, each through getBuffer and putBuffer;
   requests (3 a key picture) and rate hints hold one entry per spatial layer. 0; 6 when the encoder is not
   configured; 27 when the frame is not I420; 4 when the input cannot be prepared; 15 when no
   reconstruction is free; 18 when a reference slot is missing; or the layer frame's failure. */
ZelVp9CodecResult ZelVp9EncoderEncodeFromVideoFrame(ZelVp9Encoder* encoder, const uint32_t* requests,
                                                    const ZelVideoFrame* frame, ZelVp9EncoderGetBuffer getBuffer,
                                                    ZelVp9EncoderPutBuffer putBuffer, void* userData,
                                                    const uint32_t* rateHints);

#endif
