#include "transport/Platform/ZelNetworkInterfacePlatform.h"

#include "transport/ZelNetworkInterface.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int32_t AdapterType_(const char* name, unsigned flags, int arpType)
{
    if (flags & IFF_LOOPBACK)
        return ZEL_NETWORKINTERFACETYPE_Loopback;
    char path[128];
    snprintf(path, sizeof(path), "/sys/class/net/%s/wireless", name);
    if (access(path, F_OK) == 0)
        return ZEL_NETWORKINTERFACETYPE_WiFi;
    switch (arpType)
    {
    case ARPHRD_ETHER:
        return ZEL_NETWORKINTERFACETYPE_WiredEthernet;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE:
        return ZEL_NETWORKINTERFACETYPE_Tunneled;
    default:
        return ZEL_NETWORKINTERFACETYPE_Unknown;
    }
}

ZelBool ZelNetworkInterfacePlatformEnumerate(ZelNetworkAdapterVisit visit, void* data, int* error)
{
    struct ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0)
    {
        *error = errno;
        return ZEL_FALSE;
    }
    /* The list has one entry per address; adapters are gathered by name in first-seen order,
       their link entry giving type and hardware address. */
    ZelBool ok = ZEL_TRUE;
    for (struct ifaddrs* p = list; ok && p != NULL; p = p->ifa_next)
    {
        ZelBool seen = ZEL_FALSE;
        for (struct ifaddrs* q = list; q != p; q = q->ifa_next)
            if (strcmp(q->ifa_name, p->ifa_name) == 0)
                seen = ZEL_TRUE;
        if (seen)
            continue;
        ZelNetworkAdapterInfo info;
        memset(&info, 0, sizeof(info));
        info.name = p->ifa_name;
        info.up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
        int arpType = -1;
        for (struct ifaddrs* q = p; q != NULL; q = q->ifa_next)
        {
            if (strcmp(q->ifa_name, p->ifa_name) != 0 || q->ifa_addr == NULL)
                continue;
            int family = q->ifa_addr->sa_family;
            if (family == AF_PACKET)
            {
                const struct sockaddr_ll* link = (const struct sockaddr_ll*)q->ifa_addr;
                arpType = link->sll_hatype;
                info.hardwareLength = link->sll_halen < 8 ? link->sll_halen : 8;
                memcpy(info.hardware, link->sll_addr, info.hardwareLength);
            }
            else if ((family == AF_INET || family == AF_INET6) && info.addressCount < ZEL_NETWORK_ADAPTER_MAX_ADDRESSES)
            {
                info.addresses[info.addressCount++] = q->ifa_addr;
            }
        }
        info.type = AdapterType_(p->ifa_name, p->ifa_flags, arpType);
        ok = visit(data, &info);
    }
    freeifaddrs(list);
    if (!ok)
        *error = 0;
    return ok;
}
