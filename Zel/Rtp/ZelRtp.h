#ifndef ZEL_RTP_ZELRTP_H
#define ZEL_RTP_ZELRTP_H

#include "Zel/Os/ZelTypes.h"

/* The RTP module: its dependencies and its four log categories, counted. */
ZelBool ZelRtpInitialize(void);
void ZelRtpUninitialize(void);

/* Category numbers; registered on first use when the module has not started yet, -1 when the log
   cannot take them. */
int ZelRtpGetLogCategory(void);
int ZelRtcpGetLogCategory(void);
int ZelRtcpFeedbackGetLogCategory(void);
int ZelRtpNackGetLogCategory(void);

/* The static payload type of RFC 3551 for an encoding, or -1. The name compares without ASCII case;
   a channel count of 0 counts as 1. */
int32_t ZelRtpGetStaticPayloadType(const char* encodingName, uint32_t clockRate, uint32_t channels);

#endif
