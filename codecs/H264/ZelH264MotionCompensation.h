#ifndef CODECS_H264_ZELH264MOTIONCOMPENSATION_H
#define CODECS_H264_ZELH264MOTIONCOMPENSATION_H

#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264SLyrData.h"

/* List 0 inter prediction of one P macroblock into the destinations (each at the macroblock's first
   sample). Vectors are clamped to the layer's limits for the prediction only; the record receives
   the reference identities. 0, or 35 when a reference index is not below the list's entry count
   (the partitions predicted so far stay). */
uint32_t ZelH264PredictInterMb_(const ZelH264SLyrData* layer, const ZelH264DecSliceCtx* ctx,
                                ZelH264MbData* mb, uint8_t* dstY, int32_t lumaStride, uint8_t* dstCb,
                                uint8_t* dstCr, int32_t chromaStride);

/* The encoder's prediction of one block: ref at the block's own position, vector in quarter (luma)
   or eighth (chroma) samples. */
void ZelMcLuma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                int16_t mvy, uint32_t width, uint32_t height);
void ZelMcChroma_(const uint8_t* ref, int32_t refStride, uint8_t* dst, int32_t dstStride, int16_t mvx,
                  int16_t mvy, uint32_t width, uint32_t height);

#endif
