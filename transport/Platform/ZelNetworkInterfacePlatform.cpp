/*
 * Lists the machine's network adapters by joining two kernel sources: getifaddrs supplies names,
 * flags and addresses, and a netlink dump supplies the per-address state that getifaddrs lacks.
 * The dump is taken once and reduced to a list of unusable addresses, against which the IPv4 and
 * IPv6 entries are then checked. Entries sharing a name are folded into one record, classified by
 * type and passed to the visitor, which can stop the walk by returning false.
 */
#include "transport/Platform/ZelNetworkInterfacePlatform.h"

#include "transport/ZelNetworkInterface.h"

#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

static int32_t GetNetworkInterfaceTypeFromIfType(const char* name, unsigned flags, int arpType)
{
    if (flags & IFF_LOOPBACK)
        return ZEL_NETWORKINTERFACETYPE_Loopback;
    // Wireless adapters commonly report the Ethernet hardware type, so this sysfs check has to
    // come before the switch or they would be classed as wired.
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

namespace
{
/* An address the system holds but may not be used from: still in duplicate address detection,
   found duplicate, or deprecated. */
struct Unusable_
{
    int index;
    int family;
    // In network byte order; an IPv4 address fills the first 4 bytes and the rest stay zero.
    uint8_t bytes[16];
};
} // namespace

/* The address flags are not in the interface list: they come from the routing socket. A list that
   cannot be read leaves every address usable, as before the system could tell. */
static std::vector<Unusable_> UnusableAddresses_()
{
    std::vector<Unusable_> found;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return found;
    struct
    {
        struct nlmsghdr header;
        struct ifaddrmsg message;
    } request;
    memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_UNSPEC;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof(request), 0, (struct sockaddr*)&kernel, sizeof(kernel)) < 0)
    {
        close(fd);
        return found;
    }
    static const uint32_t kUnusable = IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED;
    std::vector<char> buffer(32768);
    // The kernel may spread a dump over several datagrams, so reading continues until a done or
    // error message arrives, or recv yields nothing. Entries gathered up to then are still
    // returned.
    for (bool done = false; !done;)
    {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        for (struct nlmsghdr* h = (struct nlmsghdr*)buffer.data(); NLMSG_OK(h, (uint32_t)n); h = NLMSG_NEXT(h, n))
        {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
            {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR)
                continue;
            const struct ifaddrmsg* m = (const struct ifaddrmsg*)NLMSG_DATA(h);
            // The header field holds only the low 8 flag bits. When an IFA_FLAGS attribute is
            // present, its 32-bit value replaces this one.
            uint32_t flags = m->ifa_flags;
            const void* address = NULL;
            // Other families get length 0, which keeps address null below, so the message is
            // skipped.
            size_t length = m->ifa_family == AF_INET6 ? 16 : m->ifa_family == AF_INET ? 4 : 0;
            int rest = (int)IFA_PAYLOAD(h);
            for (struct rtattr* a = IFA_RTA(m); RTA_OK(a, rest); a = RTA_NEXT(a, rest))
            {
                // The result does not depend on attribute order: IFA_LOCAL overwrites an earlier
                // IFA_ADDRESS, while IFA_ADDRESS is taken only if nothing has been found yet.
                if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(uint32_t))
                    memcpy(&flags, RTA_DATA(a), sizeof(uint32_t));
                /* IFA_LOCAL is the interface's own address where a peer address is set. */
                else if ((a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && address == NULL)) &&
                         length != 0 && RTA_PAYLOAD(a) >= length)
                    address = RTA_DATA(a);
            }
            if (address == NULL || (flags & kUnusable) == 0)
                continue;
            Unusable_ u;
            memset(&u, 0, sizeof(u));
            u.index = (int)m->ifa_index;
            u.family = m->ifa_family;
            memcpy(u.bytes, address, length);
            found.push_back(u);
        }
    }
    close(fd);
    return found;
}

static bool IsUnusable_(const std::vector<Unusable_>& unusable, const char* name, const struct sockaddr* address)
{
    if (unusable.empty())
        return false;
    // The netlink records carry an index and the interface list a name, so the name is converted
    // before comparing. Matching the index as well as the bytes matters because the same
    // link-local IPv6 address can exist on two interfaces.
    int index = (int)if_nametoindex(name);
    for (const Unusable_& u : unusable)
    {
        if (u.index != index || u.family != address->sa_family)
            continue;
        if (u.family == AF_INET6 &&
            memcmp(u.bytes, &((const struct sockaddr_in6*)address)->sin6_addr, 16) == 0)
            return true;
        if (u.family == AF_INET && memcmp(u.bytes, &((const struct sockaddr_in*)address)->sin_addr, 4) == 0)
            return true;
    }
    return false;
}

ZelBool ZelNetworkInterfacePlatformEnumerate(ZelNetworkAdapterVisit visit, void* data, int* error)
{
    struct ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0)
    {
        *error = errno;
        return ZEL_FALSE;
    }
    const std::vector<Unusable_> unusable = UnusableAddresses_();
    /* The list has one entry per address; adapters are gathered by name in first-seen order,
       their link entry giving type and hardware address. */
    ZelBool ok = ZEL_TRUE;
    for (struct ifaddrs* p = list; ok && p != NULL; p = p->ifa_next)
    {
        ZelBool seen = ZEL_FALSE;
        // An adapter is handled at its first entry only. With entries eth0, lo, eth0, the third
        // finds its name at the first and is skipped.
        for (struct ifaddrs* q = list; q != p; q = q->ifa_next)
            if (strcmp(q->ifa_name, p->ifa_name) == 0)
                seen = ZEL_TRUE;
        if (seen)
            continue;
        ZelNetworkAdapterInfo info;
        memset(&info, 0, sizeof(info));
        info.name = p->ifa_name;
        info.up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
        // Stays -1 when no link entry turns up, which the type switch maps to Unknown unless the
        // loopback or wireless check matches first.
        int arpType = -1;
        std::vector<const struct sockaddr*> addresses;
        // Starting at p is enough, since the scan above showed that no earlier entry has this
        // name.
        for (struct ifaddrs* q = p; q != NULL; q = q->ifa_next)
        {
            if (strcmp(q->ifa_name, p->ifa_name) != 0 || q->ifa_addr == NULL)
                continue;
            int family = q->ifa_addr->sa_family;
            if (family == AF_PACKET)
            {
                const struct sockaddr_ll* link = (const struct sockaddr_ll*)q->ifa_addr;
                arpType = link->sll_hatype;
                // Clamped to the size of the hardware array: a 6-byte Ethernet address is kept
                // whole, a 20-byte one is cut to 8.
                info.hardwareLength = link->sll_halen < 8 ? link->sll_halen : 8;
                memcpy(info.hardware, link->sll_addr, info.hardwareLength);
            }
            else if (family == AF_INET || family == AF_INET6)
            {
                if (IsUnusable_(unusable, q->ifa_name, q->ifa_addr))
                    ++info.unusableAddresses;
                else
                    addresses.push_back(q->ifa_addr);
            }
        }
        // Taken only after the last push_back, because growing the vector could move its storage.
        // The vector dies with this iteration, so the array must not be kept by the visitor.
        info.addresses = addresses.data();
        info.addressCount = (uint32_t)addresses.size();
        info.type = GetNetworkInterfaceTypeFromIfType(p->ifa_name, p->ifa_flags, arpType);
        info.systemType = arpType;
        ok = visit(data, &info);
    }
    // Names and addresses given to the visitor point into this list, so it is released only after
    // the last visit.
    freeifaddrs(list);
    if (!ok)
        *error = 0;
    return ok;
}
