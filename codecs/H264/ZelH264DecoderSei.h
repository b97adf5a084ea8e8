#ifndef CODECS_H264_ZELH264DECODERSEI_H
#define CODECS_H264_ZELH264DECODERSEI_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitstream.h"

struct ZelH264Decoder;

/* The messages of one SEI RBSP applied to the decoder: 0, 49 (a payload type the decoder does not
   take), 51 (a payload that does not parse to its size) or 60 (a codec version above 5). The
   messages before a failing one stay applied. */
uint32_t ZelDecodeSei(struct ZelH264Decoder* decoder, ZelBitstream* bs);
/* 0 with *version when the user-data payload carries the sender's codec version, else 49. */
uint32_t ZelH264DecoderGetQuiloCodecVersionNumberFromSei(ZelBitstream* bs, uint32_t payloadSize, uint32_t* version,
                                                         ZelAllocator* allocator);

#endif
