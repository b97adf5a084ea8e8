#include "Zel/Client/ZelClientMediaSession.h"

/* RTCP handling and bandwidth feedback. Without senders or receivers nothing is addressed. */

void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession*, const ZelRtcpSubpacket*)
{
}

void ZelClientMediaSessionSendAbaFeedback_(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t,
                                           uint32_t)
{
}
