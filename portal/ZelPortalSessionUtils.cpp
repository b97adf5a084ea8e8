#include "portal/ZelPortalSessionUtils.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

ZelString* ConstructAndGenerateEndpointId_(ZelString* endpointId, ZelAllocator* allocator)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, allocator);
    if (!ZelNetworkInterfaceGetInterfaces(&interfaces, allocator))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error getting network interfaces. Can't create local id");
        ZelVectorDestruct(&interfaces);
        return NULL;
    }
    if (ZelVectorSize(&interfaces) == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No network interfaces found. Can't create local id");
        ZelVectorDestruct(&interfaces);
        return NULL;
    }
    ZelStringConstructDefault(endpointId, allocator);
    ZelBool ok = ZEL_TRUE;
    const ZelNetworkInterface* found = NULL;
    for (const ZelNetworkInterface* i = interfaces.begin; i != interfaces.end && found == NULL; ++i)
        if (i->hardwareAddressLength > 0)
            found = i;
    if (found != NULL)
    {
        uint32_t length = found->hardwareAddressLength < 8 ? found->hardwareAddressLength : 8;
        for (uint32_t b = 0; b < length && ok; ++b)
            ok = ZelStringAppendFormatted(endpointId, "%X", found->hardwareAddress[b]) != NULL;
        if (ok)
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "[interface %d] MAC address string = %s",
                    (int)(found - interfaces.begin), ZelStringCStr(endpointId));
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not generate endpoint id");
    ok = ok && ZelStringAppendFormatted(endpointId, "-%llX",
                                        (unsigned long long)ZelTimeGetCurrentWallTime()) != NULL;
    if (ok && found != NULL)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Append process id string = %s",
                ZelStringCStr(endpointId));
    ZelVectorDestruct(&interfaces);
    if (!ok)
    {
        ZelStringDestruct(endpointId);
        return NULL;
    }
    return endpointId;
}

static void FormatAddress_(const ZelSocketAddress* address, char* text, uint32_t room)
{
    if (address->family == ZEL_AF_INET)
        snprintf(text, room, "%u.%u.%u.%u", address->address[0], address->address[1], address->address[2],
                 address->address[3]);
    else
        ZelSocketAddressFormatIpCStr(address, text, room);
}

static ZelBool IsIpv6LinkLocal_(const ZelSocketAddress* address)
{
    return address->family == ZEL_AF_INET6 && address->address[0] == 0xFE &&
           (address->address[1] & 0xC0) == 0x80;
}

ZelBool ZelPortalSessionGetAllValidNetworkInferfaceAddresses(ZelPortalSessionRecord* session,
                                                             const ZelVector<ZelNetworkInterface>* interfaces,
                                                             ZelSocketAddress* addresses, uint32_t* count)
{
    *count = 0;
    ZelVector<ZelNetworkInterface> copy;
    if (interfaces == NULL)
        ZelVectorConstructDefault(&copy, ZelAllocatorGetDefault());
    else if (ZelVectorConstructCopy(&copy, interfaces) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Could not construct vector of ZelNetworkInterface!");
        return ZEL_FALSE;
    }
    if (ZelVectorSize(&copy) == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "No valid interfaces!");
        ZelVectorDestruct(&copy);
        return ZEL_FALSE;
    }
    uint32_t kept = 0;
    for (const ZelNetworkInterface* i = copy.begin; i != copy.end; ++i)
    {
        char text[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
        FormatAddress_(&i->address, text, sizeof text);
        if (i->type == ZEL_NETWORKINTERFACETYPE_Loopback)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Skipping loopback network interface with IP address %s",
                    text);
            continue;
        }
        if (!i->up)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Skipping inactive network interface with IP address %s",
                    text);
            continue;
        }
        if (IsIpv6LinkLocal_(&i->address))
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Skipping IP V6 link local IP address %s", text);
            continue;
        }
        if (kept == ZEL_PORTALSESSION_MAX_VALID_ADDRESSES)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "Skipping network interface address as the number of interface on machine are more than "
                    "max = %d",
                    ZEL_PORTALSESSION_MAX_VALID_ADDRESSES);
            break;
        }
        if (i->address.family != ZEL_AF_INET && i->address.family != ZEL_AF_INET6)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "Skipping network interface address with unknown IP address family %d",
                    i->address.family);
            continue;
        }
        ZelSocketAddress* slot = &addresses[kept++];
        memset(slot, 0, sizeof *slot);
        slot->family = i->address.family;
        slot->port = i->address.port;
        slot->scopeId = i->address.scopeId;
        memcpy(slot->address, i->address.address, i->address.family == ZEL_AF_INET ? 4 : 16);
    }
    ZelVectorDestruct(&copy);
    *count = kept;
    if (kept == 0)
        return ZEL_FALSE;
    ZelPortalSessionPrintValidinterfaceAddresses(
        addresses, kept, session != NULL ? session->allocator : ZelAllocatorGetDefault());
    return ZEL_TRUE;
}

void ZelPortalSessionPrintValidinterfaceAddresses(const ZelSocketAddress* addresses, uint32_t count,
                                                  ZelAllocator* allocator)
{
    ZelString list;
    ZelStringConstructDefault(&list, allocator);
    ZelBool ok = ZEL_TRUE;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        char text[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
        FormatAddress_(&addresses[i], text, sizeof text);
        ok = (i == 0 || ZelStringAppendCStr(&list, ",") != NULL) && ZelStringAppendCStr(&list, text) != NULL;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Valid network interface addresses of machine are: %s",
            ZelStringCStr(&list));
    ZelStringDestruct(&list);
}

static ZelBool SameIp_(const ZelSocketAddress* a, const ZelSocketAddress* b)
{
    return a->family == b->family && memcmp(a->address, b->address, a->family == ZEL_AF_INET ? 4 : 16) == 0;
}

ZelBool ValidAddressListChanged_(ZelPortalSessionRecord* session, const ZelSocketAddress* addresses,
                                 uint32_t count)
{
    if (count != session->validAddressCount)
        return ZEL_TRUE;
    for (uint32_t i = 0; i < session->validAddressCount; ++i)
    {
        ZelBool found = ZEL_FALSE;
        for (uint32_t j = 0; j < count && !found; ++j)
            found = SameIp_(&session->validAddresses[i], &addresses[j]);
        if (!found)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelPortalSessionUpdateValidIpAddressList(ZelPortalSessionRecord* session,
                                                 const ZelVector<ZelNetworkInterface>* interfaces)
{
    ZelSocketAddress addresses[ZEL_PORTALSESSION_MAX_VALID_ADDRESSES];
    memset(addresses, 0, sizeof addresses);
    uint32_t count = 0;
    if (!ZelPortalSessionGetAllValidNetworkInferfaceAddresses(session, interfaces, addresses, &count))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                "ZelPortalSessionGetAllValidNetworkInferfaceAddresses returned false.No valid interfaces "
                "available");
        ZelMutexLock(&session->lock);
        session->hasValidInterface = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
        session->validAddressCount = 0;
        return ZEL_FALSE;
    }
    ZelMutexLock(&session->lock);
    session->hasValidInterface = ZEL_TRUE;
    ZelMutexUnlock(&session->lock);
    if (!ValidAddressListChanged_(session, addresses, count))
        return ZEL_FALSE;
    session->validAddressCount = count;
    memcpy(session->validAddresses, addresses, sizeof addresses);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "updated network information in portalSession");
    return ZEL_TRUE;
}

void OnNetworkInterfaceChangeReceived(ZelNetworkInterfaceManager*,
                                      const ZelVector<ZelNetworkInterface>* interfaces, void* userData)
{
    ZelPortalSessionRecord* session = static_cast<ZelPortalSessionRecord*>(userData);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "OnNetworkInterfaceChangeReceived");
    ZelBool changed = ZelPortalSessionUpdateValidIpAddressList(session, interfaces);
    if (changed && session->interfaceReportSeen)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "OnNetworkInterfaceChangeReceived: valid interface change recieved.Push to eventQ, restart "
                "epclient. "
                "portal session state ZEL_PORTALSESSION_STATE_Connecting");
        /* A session whose last reference is already gone is being destroyed: the destruction
           waits for this callback, and nothing here may start it again. */
        if (!ZelPortalSessionTryAddRef_(session))
            return;
        ZelPortalSessionUpdateState(session, ZEL_PORTALSESSION_STATE_Connecting, 4);
        if (ZelPortalSessionGetState_(session) != ZEL_PORTALSESSION_STATE_Idle)
            PostPortalEvent_(session,
                             ZelPortalSessionEventConstruct_(ZEL_PORTALSESSION_EVENT_NetworkInterfaceChanged,
                                                             session->allocator));
        ZelPortalSessionReleaseRecord_(session);
        return;
    }
    if (!session->interfaceReportSeen)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "OnNetworkInterfaceChangeReceived: first network interface callback recieved.");
        session->interfaceReportSeen = ZEL_TRUE;
    }
    ZelMutexLock(&session->lock);
    ZelBool valid = session->hasValidInterface;
    ZelMutexUnlock(&session->lock);
    if (!valid)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "OnNetworkInterfaceChangeReceived: No valid interfaces available. PortalSession state is "
                "inactive:ZEL_PORTALSESSION_STATE_Connecting");
        if (!ZelPortalSessionTryAddRef_(session))
            return;
        ZelPortalSessionUpdateState(session, ZEL_PORTALSESSION_STATE_Connecting, 3);
        ZelPortalSessionReleaseRecord_(session);
    }
}
