#ifndef PORTAL_ZELPORTALSESSIONUTILS_H
#define PORTAL_ZELPORTALSESSIONUTILS_H

#include "portal/ZelPortalSession.h"

/* The portal session's ties to the host's network: the endpoint id a portal-user session makes
   from an adapter's hardware address, and the watch over the usable interface addresses. */

/* "<hardware address as %X bytes>-<wall time as %llX>", or "-<wall time>" without any adapter
   address; NULL (nothing left behind) when the host's interfaces cannot be listed. */
ZelString* ConstructAndGenerateEndpointId_(ZelString* endpointId, ZelAllocator* allocator);
/* Keeps up to 16 usable addresses in list order; true when at least one was kept. */
ZelBool ZelPortalSessionGetAllValidNetworkInferfaceAddresses(ZelPortalSessionRecord* session,
                                                             const ZelVector<ZelNetworkInterface>* interfaces,
                                                             ZelSocketAddress* addresses, uint32_t* count);
void ZelPortalSessionPrintValidinterfaceAddresses(const ZelSocketAddress* addresses, uint32_t count,
                                                  ZelAllocator* allocator);
/* Changed when the counts differ or a stored address has no new one of the same family and
   bytes; ports, scope ids and order do not count. */
ZelBool ValidAddressListChanged_(ZelPortalSessionRecord* session, const ZelSocketAddress* addresses,
                                 uint32_t count);
ZelBool ZelPortalSessionUpdateValidIpAddressList(ZelPortalSessionRecord* session,
                                                 const ZelVector<ZelNetworkInterface>* interfaces);
/* The interface manager's callback, on its thread; userData is the session record. */
void OnNetworkInterfaceChangeReceived(ZelNetworkInterfaceManager* manager,
                                      const ZelVector<ZelNetworkInterface>* interfaces, void* userData);

#endif
