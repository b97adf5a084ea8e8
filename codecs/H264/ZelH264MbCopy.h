#ifndef CODECS_H264_ZELH264MBCOPY_H
#define CODECS_H264_ZELH264MBCOPY_H

#include "codecs/H264/ZelH264MbData.h"

struct ZelPaddedImage;

/* Copies between two pictures of one layout, at each record's sample offsets: every intra
   macroblock (type code below 31, I_BL included), or one macroblock. */
uint32_t ZelMbCopyIntraMbs_(const struct ZelPaddedImage* source, struct ZelPaddedImage* destination,
                            const ZelH264MbData* mbs, uint32_t count);
void ZelMbCopy_(const struct ZelPaddedImage* source, struct ZelPaddedImage* destination,
                const ZelH264MbData* mb);

#endif
