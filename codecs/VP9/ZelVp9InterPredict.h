#ifndef CODECS_VP9_ZELVP9INTERPREDICT_H
#define CODECS_VP9_ZELVP9INTERPREDICT_H

#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9FramePool.h"

/* Motion-compensated prediction of one block in all three planes from one or two references of the
   frame's size, of half its size, or scaled (at most twice larger, at most sixteen times smaller). */

/* A request, read in place: a copy made for the call would be stored a field at a time and then
   loaded whole, which the processor cannot forward. */
typedef struct ZelVp9InterPredParams
{
    uint8_t* dstY;
    uint8_t* dstU;
    uint8_t* dstV;
    int32_t lumaStride;
    int32_t chromaStride;
    uint32_t width; /* luma samples: 8 to 64, or 8 for a sub-8x8 block */
    uint32_t height;
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t sub8x8Kind; /* 0 whole, 1 two 8x4, 2 two 4x8, 3 four 4x4 */
    uint8_t* work;       /* 72 x 72 x 2 bytes */
    int32_t workStride;  /* 72 */
    int32_t x;
    int32_t y;
    ZelPaddedImage* const* references; /* LAST, GOLDEN, ALTREF */
    const ZelVp9FrameHeader* header;   /* its interpolation filter */
    const ZelVp9MvInfo* mvInfo;
    /* The block's own filter: a frame with a switchable filter codes one per block, which the header
       cannot tell. May be null when the header's filter is fixed. */
    const ZelVp9ModeInfo* modeInfo;
} ZelVp9InterPredParams;

/* 0, 3 when a named reference is missing, 11 when a reference's size cannot be predicted from; on an
   error the destination may be partly written. */
int32_t ZelVp9BuildInterPredictors(const ZelVp9InterPredParams& params);
/* The encoder's name for the same prediction. */
int32_t ZelVp9PredictInterBlock(const ZelVp9InterPredParams& params);

/* The luma block at (x, y) of width x height from a reference at a scale in Q14 (the same in both
   directions), into a 64-stride buffer; the work buffer is as above. */
void ZelVp9PredictInterLuma(const ZelPaddedImage* reference, int32_t x, int32_t y, uint32_t width,
                            uint32_t height, ZelVp9Mv mv, uint32_t scale, uint32_t kind, uint8_t* work,
                            int32_t workStride, uint8_t* destination);

#endif
