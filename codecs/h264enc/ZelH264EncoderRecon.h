#ifndef CODECS_H264ENC_ZELH264ENCODERRECON_H
#define CODECS_H264ENC_ZELH264ENCODERRECON_H

#include "Zel/Os/ZelTypes.h"

/* Macroblock prediction searches, residual coding and reconstruction between the macroblock coders
   and the kernel tables. */

/* The working buffers of one macroblock, kept by its slice. The luma levels are four 8x8 blocks of 64
   values, 8 per row (4x4 block k of an 8x8 block at (k >> 1) * 32 + (k & 1) * 4); chroma levels are
   Cb's four 4x4 blocks of 16 values, then Cr's. */
typedef struct ZelH264EncoderMbWork
{
    alignas(16) uint8_t predLuma[256]; /* 16 per row */
    alignas(16) uint8_t predCb[64];    /* 8 per row */
    alignas(16) uint8_t predCr[64];
    alignas(16) int16_t lumaLevels[256];
    alignas(16) int16_t chromaLevels[128];
    alignas(16) int16_t chromaDc[8];        /* Cb's four DC levels, then Cr's, in block raster order */
    alignas(16) int16_t lumaDc[16];         /* Intra 16x16 DC levels, raster order of the 4x4 blocks */
    alignas(16) int16_t decodedDc[8];       /* decoded chroma DC values */
    alignas(16) uint8_t intraBaseLuma[256]; /* I_BL prediction, 16 per row */
    alignas(16) uint8_t intraBaseCb[64];    /* 8 per row */
    alignas(16) uint8_t intraBaseCr[64];
    alignas(16) int16_t baseResidualLuma[256]; /* the reference layer's upsampled residual, 16 per row */
    alignas(16) int16_t baseResidualCb[64];    /* 8 per row */
    alignas(16) int16_t baseResidualCr[64];
    uint8_t cbpLuma;     /* bit per 8x8 block */
    uint8_t chromaState; /* 0 none, 1 DC only, 2 AC present */
    uint8_t codecVersion;
    uint8_t noSub8x8;           /* the inter macroblock has no partition below 8x8 */
    uint8_t runningQp;          /* QP of the last macroblock that carried mb_qp_delta */
    uint8_t intraModeCodes[16]; /* bit 7: prev_intra4x4_pred_mode_flag; else rem_intra4x4_pred_mode */
    uint32_t lambda;            /* of the macroblock's QP, for the rate-distortion cost */
    /* Column and row of macroblock mbAddr in a layer mbWidth wide, kept by the slice's loop so that
       the macroblock's coders need not divide its address again. */
    uint32_t mbAddr, mbWidth, mbX, mbY;
} ZelH264EncoderMbWork;

/* Five values of one picture or residual set: luma, Cb, Cr and their strides (values, not bytes). */
typedef struct ZelH264EncoderPlanes
{
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    int32_t lumaStride, chromaStride;
} ZelH264EncoderPlanes;

typedef struct ZelH264EncoderResidualSet
{
    int16_t* luma;
    int16_t* cb;
    int16_t* cr;
    int32_t lumaStride, chromaStride;
} ZelH264EncoderResidualSet;

/* Where 4x4 block k (H.264 block order) lies: in the level buffer, and in pixels of the macroblock. */
inline uint32_t ZelH264EncoderLumaLevelOffset(uint32_t k)
{
    return (k / 4) * 64 + ((k / 2) % 2) * 32 + (k % 2) * 4;
}
inline uint32_t ZelH264EncoderBlockX(uint32_t k)
{
    return 8 * ((k / 4) % 2) + 4 * (k % 2);
}
inline uint32_t ZelH264EncoderBlockY(uint32_t k)
{
    return 8 * (k / 8) + 4 * ((k % 4) / 2);
}

/* Neighbour masks are availability flags: 8 left, 4 upper, 2 upper right, 1 upper left. Allowed-mode
   masks have bit m for mode m. */

/* One 4x4 luma block: src and rec are the block's top-left samples; the winner's prediction goes to
   pred (16 bytes, 4 per row). */
int32_t ZelH264EncoderIntra4x4Search_(const uint8_t* src, int32_t srcStride, const uint8_t* rec,
                                      int32_t recStride, uint32_t neighbours, uint32_t lambda, uint32_t* cost,
                                      uint32_t* mode, uint8_t* pred, uint32_t mostProbableMode,
                                      uint32_t allowedModes);
/* pred: 256 bytes, 16 per row. */
int32_t ZelH264EncoderIntra16x16Search_(const uint8_t* src, int32_t srcStride, const uint8_t* rec,
                                        int32_t recStride, uint32_t neighbours, uint32_t* cost,
                                        uint32_t* mode, uint8_t* pred, uint32_t allowedModes,
                                        ZelBool fixedDc);
/* Chroma DC, horizontal, vertical, plane: SAD of both components plus lambda times the mode's ue(v)
   length; the winner's predictions go to the work record. Returns the cost. */
uint32_t ZelH264EncoderIntraChromaSearch_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                          const uint8_t* recCb, const uint8_t* recCr, int32_t recStride,
                                          uint32_t neighbours, uint32_t lambda, uint32_t* mode,
                                          ZelH264EncoderMbWork* work);

/* Cost of a 4x4 block's levels from scan position `position` on; 255 when a level exceeds 1. */
uint32_t ZelH264EncoderCoefCost4x4_(const int16_t* levels, int32_t stride, uint32_t position);
/* The four interleaved 4x4 groups of an 8x8 block's scan; count is the quantiser's count word. */
uint32_t ZelH264EncoderCoefCost8x8_(const int16_t* levels, uint32_t count, int32_t stride);

/* Transform, quantisation and coefficient zeroing of the work record's residual (the chroma DC
   values hold each chroma block's residual sum). Levels outside scanStart..scanEnd are dropped.
   Returns 16 * chroma state + luma bits. */
uint32_t ZelH264EncoderTransQuantChroma_(ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb,
                                         uint32_t qpCr, ZelBool intra, ZelBool transform8x8, ZelBool zeroing,
                                         uint32_t temporalId, uint32_t scanStart, uint32_t scanEnd);
void ZelH264EncoderTransformMb_(ZelH264EncoderMbWork* work, ZelBool transform8x8);
void ZelH264EncoderQuantizeMb_(ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                               ZelBool intra, ZelBool transform8x8);
/* Enhancement layers: source minus the work record's predictions (and the base residual). */
void ZelH264EncoderInterResidual_(const uint8_t* srcLuma, const uint8_t* srcCb, const uint8_t* srcCr,
                                  int32_t lumaStride, int32_t chromaStride, ZelH264EncoderMbWork* work,
                                  ZelBool residualPrediction);

/* Levels (8 per row) to the coefficient block and the sample block (16x16, or 8x8 for chroma). */
void ZelH264EncoderDequantInvLuma4x4_(uint32_t cbpLuma, uint32_t qp, const int16_t* levels,
                                      int32_t levelStride, int16_t* coef, int32_t coefStride,
                                      int16_t* samples, int32_t sampleStride);
void ZelH264EncoderDequantInvLuma8x8_(uint32_t cbpLuma, uint32_t qp, const int16_t* levels,
                                      int32_t levelStride, int16_t* coef, int32_t coefStride,
                                      int16_t* samples, int32_t sampleStride);
void ZelH264EncoderDequantAddInvLuma4x4_(uint32_t qp, const int16_t* levels, int32_t levelStride,
                                         const int16_t* lower, int32_t lowerStride, int16_t* coef,
                                         int32_t coefStride, int16_t* samples, int32_t sampleStride);
void ZelH264EncoderDequantAddInvLuma8x8_(uint32_t qp, const int16_t* levels, int32_t levelStride,
                                         const int16_t* lower, int32_t lowerStride, int16_t* coef,
                                         int32_t coefStride, int16_t* samples, int32_t sampleStride);
void ZelH264EncoderDequantInvChroma_(uint32_t chromaState, uint32_t qpCb, uint32_t qpCr,
                                     const int16_t* cbLevels, const int16_t* crLevels, const int16_t* cbDc,
                                     const int16_t* crDc, int16_t* coefCb, int16_t* coefCr,
                                     int32_t coefStride, int16_t* samplesCb, int16_t* samplesCr,
                                     int32_t sampleStride);

/* Codes the residual of a macroblock against the given predictions (luma 16 per row, chroma 8) and,
   with reconstruct, writes the coefficient set, the sample set and the reconstruction. Returns
   16 * chroma state + luma bits. */
uint32_t ZelH264EncoderReconInter_(const ZelH264EncoderPlanes* source, const ZelH264EncoderResidualSet* coef,
                                   const ZelH264EncoderResidualSet* samples, const ZelH264EncoderPlanes* rec,
                                   const uint8_t* predLuma, const uint8_t* predCb, const uint8_t* predCr,
                                   ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                                   ZelBool intra, ZelBool transform8x8, ZelBool zeroing, ZelBool reconstruct,
                                   uint32_t temporalId, uint32_t scanStart, uint32_t scanEnd);
/* An enhancement-layer macroblock whose levels are already in the work record. */
void ZelH264EncoderReconInterEl_(const ZelH264EncoderResidualSet* lower,
                                 const ZelH264EncoderResidualSet* coef,
                                 const ZelH264EncoderResidualSet* samples, const ZelH264EncoderPlanes* rec,
                                 ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                                 ZelBool transform8x8, ZelBool residualPrediction, ZelBool lowerCoefficients);

/* Intra 4x4 block k: residual of src against pred (4 per row), transform and quantisation into the
   work record's luma levels, reconstruction into rec (the block's top-left). Returns the count word. */
uint32_t ZelH264EncoderReconIntra4x4Block_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                           uint8_t* rec, int32_t recStride, uint32_t k, uint32_t qp,
                                           ZelH264EncoderMbWork* work);
/* Intra 8x8 block k (0..3), pred 8 per row. */
uint32_t ZelH264EncoderReconIntra8x8Block_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                           uint8_t* rec, int32_t recStride, uint32_t k, uint32_t qp,
                                           ZelH264EncoderMbWork* work);
/* Intra 16x16 against the work record's luma prediction; DC levels to lumaDc, AC levels to the luma
   levels (position 0 of each block 0). Returns the luma bits (0 or 15). */
uint32_t ZelH264EncoderReconIntra16x16_(const uint8_t* src, int32_t srcStride, uint8_t* rec,
                                        int32_t recStride, uint32_t qp, ZelH264EncoderMbWork* work);
/* Chroma against the work record's predictions; returns the chroma state. */
uint32_t ZelH264EncoderReconChroma_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                    uint8_t* recCb, uint8_t* recCr, int32_t recStride, uint32_t qpCb,
                                    uint32_t qpCr, ZelBool intra, ZelH264EncoderMbWork* work);

/* Distortion (SSD of 8x8 or 4x4 blocks) plus lambda times the level-rate estimate. */
uint32_t ZelH264EncoderRdCost_(const ZelH264EncoderMbWork* work, ZelBool transform8x8, uint32_t qp,
                               const uint8_t* src, int32_t srcStride, const uint8_t* rec, int32_t recStride);

#endif
