#ifndef CODECS_H264_ZELH264SPSWRITER_H
#define CODECS_H264_ZELH264SPSWRITER_H

#include "Zel/Os/ZelBitstream.h"
#include "Zel/Os/ZelTime.h"

typedef struct ZelH264Sps ZelH264Sps;

/* The encoder's SPS of one spatial layer: pic_order_cnt_type 2, frame_num in 8 bits, gaps allowed,
   cropping to the pixel size, the level from the macroblock count. */
void ZelH264SpsSetDefaults(ZelH264Sps* sps, uint8_t profileIdc, uint8_t spsId, ZelBool level22, uint32_t width,
                           uint32_t height, uint32_t widthInMbs, uint32_t heightInMbs, uint8_t maxNumRefFrames,
                           ZelTime frameInterval, ZelBool constrained);
/* An SPS NAL unit (a subset SPS for profiles 83 and 86) without emulation prevention; returns the bits. */
uint32_t ZelH264WriteSpsNalUnit(ZelBitstream* bs, const ZelH264Sps* sps, ZelBool startCode);
uint32_t ZelH264WriteSpsRbsp(ZelBitstream* bs, const ZelH264Sps* sps);

#endif
