#include "transport/ZelLayeredTransport.h"

#include <stddef.h>

static_assert(offsetof(ZelLayeredTransport, transport) == 0, "a layered transport is a transport");
static_assert(offsetof(ZelLayeredTransportSocket, header) == 0, "a layered socket is a socket");

const char* ZelTransportGetAddressTypeText_(ZelTransport* transport)
{
    return ZelStringCStr(&reinterpret_cast<ZelLayeredTransport*>(transport)->addressType);
}

ZelBool ZelTransportSocketForwardGetDscp_(ZelTransportSocket* socket, int32_t* dscp)
{
    ZelTransportSocket* base = reinterpret_cast<ZelLayeredTransportSocket*>(socket)->base;
    if (base == NULL || base->plugIn->GetDscp == NULL)
        return ZEL_FALSE;
    return base->plugIn->GetDscp(base, dscp);
}
