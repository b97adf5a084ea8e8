#ifndef CODECS_H264_ZELH264SLICEDATA_H
#define CODECS_H264_ZELH264SLICEDATA_H

#include "Zel/Os/ZelTypes.h"

struct ZelH264Decoder;
struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* The macroblocks of one prepared slice, parsed or inferred and reconstructed, without the decoder
   mutex: only the slice's own records and samples are written. On success ctx->mbsInSlice holds the
   number of macroblocks the slice covered. 26 when the slice overlaps one decoded before. */
uint32_t ZelDecodeSliceData(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* layer,
                            struct ZelH264DecSliceCtx* ctx, uint8_t tl0);
uint32_t ZelDecodeSkipSliceData(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, ZelBool singleLoop);
uint32_t ZelDecodeSliceDataCavlc(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, ZelBool singleLoop);
uint32_t ZelDecodeSliceDataCabac(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, ZelBool singleLoop);

#endif
