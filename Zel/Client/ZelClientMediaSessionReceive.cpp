#include "Zel/Client/ZelClientMediaSession.h"

/* The receive path. Without receivers a packet only counts as received on its connection. */

void ZelClientMediaSessionOnRtpReceived(ZelRtpSession* rtp, const ZelRtpHeader*, const ZelDataBuffer*, ZelBool,
                                        const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
    ZelMediaConnection connection;
    if (ZelClientMediaSessionFromRtpSession_(rtp, &connection) == NULL)
        return;
    ZelMediaConnectionCountPacketReceived(&connection);
    ZelMediaConnectionRelease(&connection);
}
