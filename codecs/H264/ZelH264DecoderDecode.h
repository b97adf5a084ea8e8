#ifndef CODECS_H264_ZELH264DECODERDECODE_H
#define CODECS_H264_ZELH264DECODERDECODE_H

#include "codecs/H264/ZelH264Decoder.h"

typedef struct ZelDataBuffer ZelDataBuffer;

/* One NAL unit (or, with Annex B on, a byte stream of them) into the access unit in progress.
   tl0: the unit belongs to temporal layer 0; timestamp: 90 kHz. *layersComplete: the layers of the
   access unit complete so far. Up to the configured number of threads may call at once; the mutex is
   released around slice data only. 53 when no slice context is free. */
uint32_t ZelH264DecoderDecode(ZelH264Decoder* decoder, const ZelDataBuffer* nal, uint8_t tl0, uint32_t timestamp,
                              uint32_t* layersComplete);
/* Layers to decode (1 to the maximum) and the loop mode; deferred while a slice is being decoded. */
uint32_t ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder* decoder, uint32_t count, uint32_t loopMode);
/* Drops the access unit in progress: 0, or 53 while a slice is being decoded. */
uint32_t ZelH264DecoderResetAccessUnit(ZelH264Decoder* decoder);

ZelBool ZelH264DecoderIsBusy_(const ZelH264Decoder* decoder);
/* The error reset: the layer in progress of the current (or other) set marked complete and its
   picture withdrawn from its frame list. */
void ZelH264DecoderDropCurrentLayers_(ZelH264Decoder* decoder, ZelBool otherSet);

#endif
