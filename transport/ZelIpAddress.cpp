#include "transport/ZelIpAddress.h"

#include "Zel/Os/ZelString.h"

#include <string.h>

ZelSocketAddress* ZelSocketAddressConstructIpFromString(ZelSocketAddress* address, const char* text)
{
    if (text == NULL)
        return NULL;
    return ZelSocketAddressConstructIpFromStringLen(address, text, strlen(text));
}

ZelSocketAddress* ZelSocketAddressConstructIpFromStringLen(ZelSocketAddress* address, const char* text,
                                                           size_t length)
{
    if (text == NULL)
        return NULL;
    const char* end = NULL;
    ZelSocketAddress parsed = *address;
    if (!ZelSocketAddressParseIp_(&parsed, text, length, &end))
        return NULL;
    if (end != text + length)
    {
        address->family = 0;
        return NULL;
    }
    address->family = parsed.family;
    memcpy(address->address, parsed.address, sizeof parsed.address);
    return address;
}

ZelBool ZelSocketAddressAppendIpToString(const ZelSocketAddress* address, ZelString* string)
{
    char text[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
    ZelSocketAddressFormatIpCStr(address, text, sizeof text);
    return ZelStringAppendCStr(string, text) != NULL;
}

ZelBool ZelSocketAddressIsV4Mapped(const ZelSocketAddress* address)
{
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return address->family == ZEL_AF_INET6 && memcmp(address->address, mapped, sizeof mapped) == 0;
}

ZelBool ZelSocketAddressPrefixEqual(const ZelSocketAddress* a, const ZelSocketAddress* b, uint32_t bits)
{
    if (a->family != b->family)
        return ZEL_FALSE;
    uint32_t maximum = a->family == ZEL_AF_INET ? 32 : a->family == ZEL_AF_INET6 ? 128 : 0;
    if (bits > maximum)
        return ZEL_FALSE;
    uint32_t whole = bits / 8;
    if (memcmp(a->address, b->address, whole) != 0)
        return ZEL_FALSE;
    uint32_t rest = bits % 8;
    if (rest == 0)
        return ZEL_TRUE;
    uint8_t mask = (uint8_t)(0xFF << (8 - rest));
    return (a->address[whole] & mask) == (b->address[whole] & mask);
}

uint32_t ZelIpAddressHash(const ZelIpAddress* address)
{
    uint32_t hash = (uint32_t)address->family;
    uint32_t count = address->family == ZEL_AF_INET6 ? 16 : 4;
    for (uint32_t i = 0; i < count; ++i)
        hash |= (uint32_t)address->address[i] << (8 * (i % 4));
    return hash;
}

/* RFC 6052 section 2.2: the IPv4 bytes follow the prefix, stepping over byte 8, which stays 0. */
ZelSocketAddress* ZelSocketAddressSynthesizeNat64(ZelSocketAddress* result, const ZelSocketAddress* ipv4,
                                                  const ZelIpPrefix* prefix)
{
    const uint8_t* p = prefix->address.address;
    uint32_t length = prefix->prefixLength;
    if (ipv4->family != ZEL_AF_INET || prefix->address.family != ZEL_AF_INET6)
        return NULL;
    if ((length != 32 && length != 40 && length != 48 && length != 56 && length != 64 && length != 96) ||
        p[8] != 0)
        return NULL;
    uint8_t bytes[16];
    uint32_t position = length / 8;
    memcpy(bytes, p, position);
    for (int i = 0; i < 4; ++i)
    {
        if (position == 8)
            bytes[position++] = 0;
        if (p[position] != 0)
            return NULL;
        bytes[position++] = ipv4->address[i];
    }
    memcpy(bytes + position, p + position, 16 - position);
    memcpy(result->address, bytes, 16);
    result->family = ZEL_AF_INET6;
    return result;
}
