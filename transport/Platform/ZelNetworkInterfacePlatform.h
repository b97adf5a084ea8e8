#ifndef TRANSPORT_PLATFORM_ZELNETWORKINTERFACEPLATFORM_H
#define TRANSPORT_PLATFORM_ZELNETWORKINTERFACEPLATFORM_H

#include "Zel/Os/ZelTypes.h"

struct sockaddr;

/* One adapter as the system lists it; types use the interface-type numbering. */
typedef struct ZelNetworkAdapterInfo
{
    const char* name;
    int32_t type;
    ZelBool up;
    uint8_t hardware[8];
    uint32_t hardwareLength;
    const struct sockaddr* const* addresses; /* unicast IPv4 and IPv6, valid during the visit */
    uint32_t addressCount;
    int32_t systemType;         /* the link's hardware type, -1 when it has no link entry */
    uint32_t unusableAddresses; /* tentative, duplicate or deprecated ones, left out */
} ZelNetworkAdapterInfo;

typedef ZelBool (*ZelNetworkAdapterVisit)(void* data, const ZelNetworkAdapterInfo* adapter);

/* Visits every adapter in the system's order; false when the list cannot be read or a visit fails.
 * On failure *error holds the errno value (0 when a visit failed). */
ZelBool ZelNetworkInterfacePlatformEnumerate(ZelNetworkAdapterVisit visit, void* data, int* error);

#endif
