#ifndef TRANSPORT_ZELIPADDRESS_H
#define TRANSPORT_ZELIPADDRESS_H

#include "transport/ZelSocketAddress.h"

#include <stddef.h>
#include <string.h>

/* The leading part of a ZelSocketAddress: the functions below take socket addresses and touch
 * only family and address bytes unless they say otherwise. */
typedef struct ZelIpAddress
{
    int32_t family;
    uint8_t address[16];
} ZelIpAddress;

static_assert(offsetof(ZelIpAddress, family) == offsetof(ZelSocketAddress, family) &&
                  offsetof(ZelIpAddress, address) == offsetof(ZelSocketAddress, address),
              "an IP address is the head of a socket address");

/* Family and the 4 or 16 address bytes the family uses. */
inline ZelBool ZelIpAddressEqual(const ZelIpAddress* a, const ZelIpAddress* b)
{
    return a->family == b->family &&
           memcmp(a->address, b->address, a->family == ZEL_AF_INET6 ? 16 : 4) == 0;
}

/* Plain copies; the key of maps by address. */
template <>
struct ZelElementTraits<ZelIpAddress>
{
    static ZelIpAddress* ConstructCopy(ZelIpAddress* slot, const ZelIpAddress* value)
    {
        *slot = *value;
        return slot;
    }
    static ZelIpAddress* Assign(ZelIpAddress* element, const ZelIpAddress* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(ZelIpAddress*) {}
    static ZelBool Equal(const ZelIpAddress* a, const ZelIpAddress* b) { return ZelIpAddressEqual(a, b); }
};

typedef struct ZelIpPrefix
{
    ZelIpAddress address;
    uint32_t prefixLength; /* bits */
} ZelIpPrefix;

inline const ZelIpAddress* ZelSocketAddressGetIp(const ZelSocketAddress* address)
{
    return (const ZelIpAddress*)(const void*)address;
}

/* NULL with the family untouched when the text is no address; NULL with family 0 when an
 * address is followed by more text. */
ZelSocketAddress* ZelSocketAddressConstructIpFromString(ZelSocketAddress* address, const char* text);
/* Reads at most length bytes and requires all of them to be the address. */
ZelSocketAddress* ZelSocketAddressConstructIpFromStringLen(ZelSocketAddress* address, const char* text,
                                                           size_t length);
/* Appends the address text without port or zone. */
ZelBool ZelSocketAddressAppendIpToString(const ZelSocketAddress* address, ZelString* string);
/* ::ffff:0:0/96 */
ZelBool ZelSocketAddressIsV4Mapped(const ZelSocketAddress* address);
/* False for different families or more bits than the family has. */
ZelBool ZelSocketAddressPrefixEqual(const ZelSocketAddress* a, const ZelSocketAddress* b, uint32_t bits);
/* The family OR'ed with the address's 32-bit little-endian words. */
uint32_t ZelIpAddressHash(const ZelIpAddress* address);
/* Embeds an IPv4 address in a NAT64 prefix of 32, 40, 48, 56, 64 or 96 bits; the result's port
 * and scope id are not touched. NULL when the prefix cannot carry the address. */
ZelSocketAddress* ZelSocketAddressSynthesizeNat64(ZelSocketAddress* result, const ZelSocketAddress* ipv4,
                                                  const ZelIpPrefix* prefix);

/* ZelVector<ZelIpAddress> and ZelVector<ZelIpPrefix> are plain vectors: copying an element copies
 * its family, address bytes and prefix length. */

#endif
