/*
 * Holds the proxy link's slots that need no Link type, so they are plain functions and not
 * templates.
 */
#include "web/ZelCsProxyLink.h"

void ZelCsProxyLinkReceiverProcessPacket(ZelTransportReceiver*, ZelTransportSocket*, const uint8_t*, size_t,
                                         ZelTransport*, const ZelTransportAddress*,
                                         const ZelSocketPacketInfo*)
{
}

ZelBool ZelCsProxyLinkSocketSetDscp(ZelTransportSocket* header, int32_t dscp)
{
    // The cast holds because a socket record starts with its ZelLayeredTransportSocket head.
    return ZelTransportSocketSetDscp(reinterpret_cast<ZelLayeredTransportSocket*>(header)->base, dscp);
}

ZelBool ZelCsProxyLinkSocketAcceptsAddress(ZelTransportSocket*, const ZelTransportAddress*)
{
    return ZEL_TRUE;
}
