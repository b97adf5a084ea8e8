#ifndef CODECS_H264_ZELH264DECODEROUTPUT_H
#define CODECS_H264_ZELH264DECODEROUTPUT_H

#include "codecs/H264/ZelH264Decoder.h"

#include "Zel/Video/Common/ZelVideoFrame.h"

/* The picture of layer k of the access unit: 0, 47 (a lower layer of a single-loop access unit), 58
   (nothing new), 53 (a slice is being decoded) or a preparation failure. *more: another frame (the
   interpolated one came first) waits. */
uint32_t ZelH264DecoderGetVideoFrame(ZelH264Decoder* decoder, uint32_t k, ZelVideoFrame* frame,
                                     ZelDecodedImageInfo* info, uint8_t* more);
uint32_t ZelDecoderGetImageInline(ZelH264Decoder* decoder, uint32_t k, ZelVideoFrame* frame,
                                  ZelDecodedImageInfo* info, uint8_t* more);
uint32_t ZelH264DecoderGetSLyrWidth(ZelH264Decoder* decoder, uint32_t k);
uint32_t ZelH264DecoderGetSLyrHeight(ZelH264Decoder* decoder, uint32_t k);
uint32_t ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder* decoder, uint32_t k, uint16_t* left, uint16_t* right,
                                          uint16_t* top, uint16_t* bottom);
uint32_t ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder* decoder, uint32_t k, uint16_t* sarWidth,
                                               uint16_t* sarHeight);
uint32_t ZelH264DecoderVuiGetColorDescription(ZelH264Decoder* decoder, uint32_t k, uint32_t* colourPrimaries,
                                              uint8_t* transferCharacteristics, uint8_t* matrixCoefficients);
uint32_t ZelH264DecoderVuiGetColourPrimaries(ZelH264Decoder* decoder, uint32_t k);
void ZelH264DecoderUpdateMovementStats_(const struct ZelH264SLyrData* layer, const ZelMovementAlertConfig* config,
                                        ZelMovementAlertData* data, uint32_t timestamp);

#endif
