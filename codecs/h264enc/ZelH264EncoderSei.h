#ifndef CODECS_H264ENC_ZELH264ENCODERSEI_H
#define CODECS_H264ENC_ZELH264ENCODERSEI_H

#include "codecs/h264enc/ZelH264Encoder.h"

/* SEI NAL units the plug-in sends (payload 5: the codec version; 24: the scalability information)
   and the start of the encoder module. */

#define ZEL_H264ENC_INVALID_SEI 51

/* Replaces the buffer's content with one SEI NAL unit of the payload type. 0, 12 when the unit does
   not fit the buffer's storage (its size is then kept), 51 when the payload cannot be built. Takes no
   lock. */
int32_t ZelH264EncoderWriteSeiNal(ZelH264Encoder* encoder, uint32_t payloadType, ZelDataBuffer* buffer);
/* The user-data-unregistered payload "QuiloCodecVerNum" with "<codecVersion>:<a.b.c.d>"; returns the
   payload's length in bytes, 0 on failure. */
uint32_t ZelH264EncoderPutQuiloCodecVersionNumberInSei(ZelBitstream* bs, uint32_t codecVersion,
                                                       ZelAllocator* allocator);

/* Reference-counted start and stop of the encoder module and the modules below it. */
ZelBool ZelH264EncoderModuleInitialize(void);
void ZelH264EncoderModuleUninitialize(void);
/* The module's own start: its log categories and its kernel table. */
ZelBool ZelH264EncoderModuleInit_(void);
int ZelH264EncoderAppSharingLogCategory(void);

#endif
