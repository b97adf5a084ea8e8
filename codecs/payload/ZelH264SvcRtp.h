#ifndef CODECS_PAYLOAD_ZELH264SVCRTP_H
#define CODECS_PAYLOAD_ZELH264SVCRTP_H

#include "Zel/Os/ZelDataBuffer.h"

/* The temporal, dependency and quality layer of a received H.264 SVC payload, from the SVC NAL unit
   header of its prefix, extension slice or PACSI NAL units; within a STAP-A the lowest of each, or the
   leading PACSI's alone. Any output may be NULL. */
ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                                        uint8_t* qualityId);

#endif
