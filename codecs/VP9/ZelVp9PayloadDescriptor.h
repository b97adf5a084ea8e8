#ifndef CODECS_VP9_ZELVP9PAYLOADDESCRIPTOR_H
#define CODECS_VP9_ZELVP9PAYLOADDESCRIPTOR_H

#include "codecs/payload/ZelVp9Payload.h"

/* The payload descriptor record and its bit readers belong to the payload helpers; these are the
   operations on it and the forms that read a whole buffer. */

ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoConstructDefault(ZelVp9FrameHeaderInfo* info);
ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoConstructCopy(ZelVp9FrameHeaderInfo* dst,
                                                          const ZelVp9FrameHeaderInfo* src);
ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoAssign(ZelVp9FrameHeaderInfo* dst,
                                                   const ZelVp9FrameHeaderInfo* src);
/* From the first bit of a coded frame; the frame's own position is left alone. */
ZelVp9FrameHeaderInfo* ZelVp9FrameHeaderInfoParse(ZelVp9FrameHeaderInfo* info, const ZelDataBuffer* frame);

ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorConstructDefault(ZelVp9PayloadDescriptor* desc);
/* Copies what the flags make meaningful; the frame header info stays as it was. */
ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorAssign(ZelVp9PayloadDescriptor* dst,
                                                       const ZelVp9PayloadDescriptor* src);
uint32_t ZelVp9PayloadDescriptorGetLength(const ZelVp9PayloadDescriptor* desc);
/* From the first bit of a media payload; the payload's own position is left alone. */
ZelVp9PayloadDescriptor* ZelVp9PayloadDescriptorParse(ZelVp9PayloadDescriptor* desc,
                                                      const ZelDataBuffer* payload);

#endif
