#ifndef CODECS_H264_ZELH264INTRAPREDICTION_H
#define CODECS_H264_ZELH264INTRAPREDICTION_H

#include "Zel/Os/ZelTypes.h"
#include "codecs/H264/ZelH264MbData.h"

/* Intra sample prediction of 8-bit 4:2:0 blocks from the reconstructed samples around them in the
   picture (src is the block's top-left sample; x = -1 and y = -1 are read). Results are 0 or
   ZEL_H264_ERR_UNSUPPORTED_PREDICTION.

   The mode word of the 4x4, 16x16 and chroma predictors: the mode in bits 0..3, left samples
   available 16, upper 32, upper-right 64. */

typedef int32_t ZelH264IntraPredictFunction(const uint8_t* src, int32_t stride, uint8_t* dst,
                                            uint32_t modeWord);

/* The mode functions in one table: Intra_16x16 vertical, horizontal, DC, plane; Intra_4x4 modes
   0..8; chroma DC, horizontal, vertical, plane. The encoder builds candidates with them directly. */
enum : uint32_t
{
    ZEL_H264_INTRA_16X16_FIRST = 0,
    ZEL_H264_INTRA_4X4_FIRST = 4,
    ZEL_H264_INTRA_CHROMA_FIRST = 13,
    ZEL_H264_INTRA_FUNCTION_COUNT = 17,
};
extern ZelH264IntraPredictFunction* const ZelIntraPredictFunctions[ZEL_H264_INTRA_FUNCTION_COUNT];

/* Availability flags (8 A, 4 B, 2 C, 1 D) as mode-word bits; the caller ORs in the mode. */
uint32_t ZelIntraPredAvailFlags_(uint32_t flags);

/* 16 bytes, stride 4. */
int32_t ZelIntraLuma4x4Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord);
/* 256 bytes, stride 16. */
int32_t ZelIntraLuma16x16Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord);
/* 64 bytes, stride 8; one component a call. Mode 0 DC, 1 horizontal, 2 vertical, 3 plane. */
int32_t ZelIntraChroma8x8Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t modeWord);
/* Filters the neighbours first; flags are availability flags, mode 0..8. */
int32_t ZelIntraLuma8x8Predict_(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dstStride,
                                uint32_t flags, uint32_t mode);

/* Constrained intra prediction: availability flags without the neighbours whose type code is above
   14 (inter or I_BL). The neighbours of mb are the records at 1, widthInMbs, widthInMbs - 1 and
   widthInMbs + 1 before it, or, for a block, at distances (left, upper, upper-right, upper-left)
   before it, 0 naming mb itself. Only neighbours whose flag is set are read. */
uint32_t ZelMaskIntraNeighbours_(const ZelH264MbData* mb, uint32_t widthInMbs, uint32_t flags);
uint32_t ZelMaskIntraNeighboursAt_(const ZelH264MbData* mb, const uint32_t distances[4], uint32_t flags);

/* The predicted Intra_4x4 or Intra_8x8 mode of a block (z-scan 0..15, or 0..3 with is8x8) from the
   modes already derived for its left and upper neighbour blocks; flags are the block's own. */
uint32_t ZelPredIntraNxNMode_(const ZelH264MbData* mb, uint32_t block, uint32_t widthInMbs, uint32_t flags,
                              ZelBool is8x8);

template <typename T>
inline void ZelFillPtr16_(T** pointers, T* value)
{
    for (int i = 0; i < 16; ++i)
        pointers[i] = value;
}

#endif
