#ifndef CODECS_VP9_ZELVP9FRAMEPOOL_H
#define CODECS_VP9_ZELVP9FRAMEPOOL_H

#include "codecs/H264/ZelPaddedImage.h"

/* The pictures of one spatial layer, the eight reference slots and the activation of the three
   references. Picture fields used here: inUse; isReference; temporalClass and cyclePosition (the
   temporal id, twice); codecField (the caller's value); output (the show flag); refMark (a valid
   reference); lumaPadded (margins extended); next (the quarter-size companion) with the companion's
   ownBase pointing back. A picture is free when not in use and nobody outside holds its frame. */

#define ZEL_VP9_POOL_MAX_PICTURES 21
#define ZEL_VP9_LUMA_MARGIN 96
#define ZEL_VP9_CHROMA_MARGIN 48
#define ZEL_VP9_REF_SLOTS 8

#define ZEL_VP9_ERROR_MISSING_REFERENCE 3
#define ZEL_VP9_ERROR_OUT_OF_MEMORY 4
#define ZEL_VP9_ERROR_REFERENCE_SIZE 11
#define ZEL_VP9_ERROR_INVALID_REFERENCE 18
#define ZEL_VP9_ERROR_POOL_FULL 21

typedef struct ZelVp9FramePool
{
    ZelPaddedImage** pictures;
    uint8_t count;
    uint8_t codecByte;    /* the codec's own */
    uint8_t patternState; /* the encoder's temporal pattern, 0 to 3 */
    void* codecPointer;   /* the codec's own */
    ZelAlignedAllocator* allocator;
} ZelVp9FramePool;

/* extra + 1 pictures of width x height. */
ZelVp9FramePool* ZelVp9FramePoolConstruct(ZelVp9FramePool* pool, uint8_t extra, uint32_t width,
                                          uint32_t height, ZelAlignedAllocator* allocator);
void ZelVp9FramePoolDestruct(ZelVp9FramePool* pool);
/* Marks every picture but keep free. */
void ZelVp9FramePoolReleaseAll(ZelVp9FramePool* pool, ZelPaddedImage* keep);
/* The picture for the next encoded frame with its temporal id and reference flag; never grows. */
ZelPaddedImage* ZelVp9FramePoolGetEncodeFrame(ZelVp9FramePool* pool, uint32_t temporalLayers,
                                              ZelBool restart);
/* A free picture, the pool growing to at most 21 when none is. */
ZelPaddedImage* ZelVp9FramePoolGetDecodeFrame(ZelVp9FramePool* pool, uint32_t temporalId,
                                              uint32_t callerValue, uint8_t show);
/* 0, or 4 with no companion left. */
int32_t ZelVp9FramePoolCreateQuarterSize(ZelVp9FramePool* pool);
void ZelVp9FramePoolDeleteQuarterSize(ZelVp9FramePool* pool);

/* Stores the decoded picture in the slots of the mask, freeing what no slot holds any more (and
   deleting it when retired). */
void ZelVp9RefSlotsUpdate(ZelPaddedImage** slots, ZelPaddedImage* picture, uint8_t refreshMask,
                          ZelPaddedImage** retired, uint32_t* retiredCount, ZelAlignedAllocator* allocator);
/* The encoder's name for the same update. */
void ZelVp9RefreshReferenceSlots(ZelPaddedImage** slots, ZelPaddedImage* picture, uint8_t refreshMask,
                                 ZelPaddedImage** retired, uint32_t* retiredCount,
                                 ZelAlignedAllocator* allocator);
/* 0, or 18 when a named slot is empty or not a valid reference; the margins of each are extended once,
   when it first serves. */
int32_t ZelVp9RefSlotsGetActive(ZelPaddedImage** active, ZelPaddedImage* const* slots,
                                const uint8_t* indices);
/* The encoder's name for the same activation. */
int32_t ZelVp9BuildActiveRefs(ZelPaddedImage** active, ZelPaddedImage* const* slots, const uint8_t* indices);
/* Empties the pool when its layer changes size: pictures still in a slot move to the retired array
   (room for 21 entries is the caller's), the others are deleted. */
void ZelVp9FramePoolRetire(ZelVp9FramePool* pool, ZelPaddedImage* const* slots, ZelPaddedImage** retired,
                           uint32_t* retiredCount);

#endif
