#ifndef ZEL_CLIENT_ZELMEDIADECODERHOST_H
#define ZEL_CLIENT_ZELMEDIADECODERHOST_H

#include "codecs/ZelMediaPlugIn.h"

/* What a decoder plug-in calls back into the client layer; the owner of the instance is its client
   receiver. They run on the decoder's threads and take no lock of their own. */

ZelBool ZelMediaDecoderHostHasFrameCallback(ZelMediaDecoder* decoder);
/* To the application's frame callback when one is set (its result), else to the receiver (true). */
ZelBool ZelMediaDecoderHostDeliverFrame(ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void* value);
void ZelMediaDecoderHostCountDecodedFrame(ZelMediaDecoder* decoder, ZelBool interpolated);
/* Indexes above 2 change nothing. */
void ZelMediaDecoderHostAddToCounter(ZelMediaDecoder* decoder, uint32_t index, uint32_t amount);
/* NULL: the plug-in makes a pool of one thread of its own. */
void* ZelMediaDecoderHostGetThreadPool(ZelMediaDecoder* decoder);
void ZelMediaDecoderHostSendFir(ZelMediaDecoder* decoder);
void ZelMediaDecoderHostClearFir(ZelMediaDecoder* decoder);
ZelBool ZelMediaDecoderHostSendNack(ZelMediaDecoder* decoder, uint32_t sequenceNumber);
ZelBool ZelMediaDecoderHostClearNack(ZelMediaDecoder* decoder, uint32_t sequenceNumber);
ZelTime ZelMediaDecoderHostTimestampToTime(ZelMediaDecoder* decoder, uint32_t timestamp);
ZelTime ZelMediaDecoderHostGetElapsedTime(ZelMediaDecoder* decoder, uint32_t timestamp);
void ZelMediaDecoderHostCountLost(ZelMediaDecoder* decoder, uint32_t count);
/* The audio decoders' name for the same count: the packets a gap or a redundant block stood for. */
void ZelMediaDecoderHostCountRecovered(ZelMediaDecoder* decoder, uint32_t count);
void ZelMediaDecoderHostCountConcealed(ZelMediaDecoder* decoder, uint32_t count);

#endif
