#ifndef ZEL_CLIENT_ZELMEDIAENCODERHOST_H
#define ZEL_CLIENT_ZELMEDIAENCODERHOST_H

#include "codecs/ZelMediaPlugIn.h"

/* The calls an encoder plug-in makes back into the client layer; the instance's owner is its
   sender. An application callback on the instance takes the frames instead. */

/* Plug-ins deliver with their codec context, which an application callback is handed. */
int32_t ZelMediaEncoderHostDeliverFrame(ZelMediaEncoder* instance, const ZelDataBuffer* frame,
                                        const ZelEncodedFrameInfo* info, void* context, uint32_t restart);
uint32_t ZelMediaEncoderHostGetSendRate(ZelMediaEncoder* instance);
ZelBool ZelMediaEncoderHostSetPacketCacheSize(ZelMediaEncoder* instance, uint32_t size);
uint8_t ZelMediaEncoderHostGetPayloadType(ZelMediaEncoder* instance);

#endif
