#ifndef CODECS_H264_ZELH264SLICEPREPARATION_H
#define CODECS_H264_ZELH264SLICEPREPARATION_H

#include "codecs/H264/ZelH264MbData.h"

#include <stddef.h>

struct ZelH264Decoder;
struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* Under the decoder mutex, before a slice's data: the header, a new sequence, the frame list, the
   spatial relation to the reference layer, a new picture when the slice opens one, and the reference
   lists handed to the slice context. otherSet: the slice belongs to the kept TL0 access unit. */
uint32_t ZelGetReadyToDecodeSlice(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* layer,
                                  struct ZelH264DecSliceCtx* ctx, uint8_t tl0, ZelBool otherSet);
/* The factors of the SPS (fromSps) or PPS, with fall-back rule A; copied into the sibling. */
void ZelSetScalingMatrices_(struct ZelH264SLyrData* layer, ZelBool fromSps);
/* Picture order count of a new picture (types 0, 1 and 2); sets the layer's and, at an IDR picture,
   the sibling's counters. */
void ZelH264ComputePoc_(struct ZelH264SLyrData* layer, ZelBool idr);
/* Records back to the not-yet-decoded state; sample offsets and the reserved words stay. */
void ZelResetMbRecords_(ZelH264MbData* mbs, uint32_t count);
/* Copies only the bytes that differ: slices of one picture rewrite the layer's shared syntax with
   the values it already holds while other slices of the picture are being decoded. */
void ZelH264StoreChanged_(void* dst, const void* src, size_t bytes);
/* The reference layer's picture made ready for inter-layer prediction. */
void ZelPrepareBaseLayerPicture_(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* base,
                                 struct ZelH264SLyrData* layer, uint8_t tl0, uint32_t loopMode);

#endif
