#ifndef CODECS_H264ENC_ZELH264ENCODERHEADERS_H
#define CODECS_H264ENC_ZELH264ENCODERHEADERS_H

#include "codecs/h264enc/ZelH264Encoder.h"

/* Writers of the picture parameter set, the prefix NAL unit and the slice headers. Each appends to a
   bit writer without emulation prevention and returns the bits written, start code included; the
   caller keeps room for them plus the bit writer's five-byte store. */
uint32_t ZelPutSe8(ZelBitstream* bs, int8_t value);
uint32_t ZelPutTe(ZelBitstream* bs, uint32_t range, uint32_t value);
uint32_t ZelPutPpsNalUnit(ZelBitstream* bs, const ZelH264Pps* pps, ZelBool startCode);
uint32_t ZelPutPpsRbsp(ZelBitstream* bs, const ZelH264Pps* pps);
uint32_t ZelPutNalUnitHeaderSvcExtension(ZelBitstream* bs, const ZelH264EncoderSqLyr* layer);
uint32_t ZelPutPrefixNalUnit(ZelBitstream* bs, ZelH264EncoderSqLyr* layer, ZelBool startCode);
uint32_t ZelPutSliceHeaderAvc(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice,
                              ZelBool startCode);
uint32_t ZelPutSliceHeaderSvc(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, ZelBool startCode);
uint32_t ZelPutSliceDataTrailingBits(ZelBitstream* bs, ZelBool cabac);

/* Units appended to a caller's buffer: written aside first, so that a unit that does not fit leaves
   the buffer as it was and gives 12. */
int32_t ZelH264EncoderAppendPrefixNal(ZelH264EncoderSqLyr* layer, ZelBool startCode, ZelDataBuffer* buffer);
int32_t ZelH264EncoderAppendPps(const ZelH264Pps* pps, ZelBool startCode, ZelDataBuffer* buffer);
int32_t ZelH264EncoderAppendSps(const ZelH264Sps* sps, ZelBool startCode, ZelDataBuffer* buffer);

#endif
