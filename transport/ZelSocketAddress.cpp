/*
 * Converts socket addresses between their stored form, the platform's sockaddr and text, and
 * compares and classifies them. Text goes through one chain: the string constructors call the
 * endpoint parser, which hands the IP part to a parser that tries IPv4 and then IPv6, and then
 * reads the port itself. Formatting runs the other way, building the text in a local buffer and
 * copying it into the caller's. The stored family decides how many address bytes count, 16 for
 * IPv6 and 4 otherwise, so it must be set before an address is copied, compared or formatted. No
 * state is kept between calls.
 */
#include "transport/ZelSocketAddress.h"

#include "transport/Platform/ZelSocketPlatform.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelString.h"

#include <stdio.h>
#include <string.h>

#define ZONE_MAX_LENGTH_ 31

// Any family other than IPv6 counts as 4 bytes. Copies of such an address therefore leave bytes 4
// to 15 of the destination as they were, and those bytes carry no meaning.
static uint32_t AddressByteCount_(int32_t family)
{
    return family == ZEL_AF_INET6 ? 16 : 4;
}

ZelSocketAddress* ZelSocketAddressConstructCopy(ZelSocketAddress* address, const ZelSocketAddress* source)
{
    // The memcpy below must not be given overlapping ranges, so a copy onto itself ends here. This
    // also lets the with-port variant change the port of an address in place.
    if (address == source)
        return address;
    address->family = source->family;
    memcpy(address->address, source->address, AddressByteCount_(source->family));
    address->port = source->port;
    address->scopeId = source->scopeId;
    return address;
}

ZelSocketAddress* ZelSocketAddressConstructCopyWithPort(ZelSocketAddress* address,
                                                        const ZelSocketAddress* source, uint16_t port)
{
    ZelSocketAddressConstructCopy(address, source);
    address->port = port;
    return address;
}

ZelSocketAddress* ZelSocketAddressConstructFromIpAndPort(ZelSocketAddress* address,
                                                         const ZelSocketAddress* ip, uint16_t port)
{
    address->family = ip->family;
    // Here memmove allows address and ip to be the same object. Unlike the plain copy, this
    // constructor drops the scope and sets it to 0.
    memmove(address->address, ip->address, AddressByteCount_(ip->family));
    address->port = port;
    address->scopeId = 0;
    return address;
}

ZelSocketAddress* ZelSocketAddressConstructFromSockaddr(ZelSocketAddress* address,
                                                        const struct sockaddr* sockaddr)
{
    // Decoding goes into a zeroed local, so a refused sockaddr leaves the caller's address
    // untouched and address bytes the decoder does not write end up as 0.
    ZelSocketAddress result;
    memset(&result, 0, sizeof result);
    if (!ZelSocketPlatformAddressDecode(sockaddr, &result.family, result.address, &result.port,
                                        &result.scopeId))
        return NULL;
    *address = result;
    return address;
}

// The result points into the caller's buffer, so it lives only as long as that buffer does. NULL
// means the platform could not encode the address.
struct sockaddr* ZelSocketAddressToSockaddr_(const ZelSocketAddress* address, void* buffer, uint32_t* length)
{
    if (!ZelSocketPlatformAddressEncode(buffer, length, address->family, address->address, address->port,
                                        address->scopeId))
        return NULL;
    return (struct sockaddr*)buffer;
}

static ZelBool IsDigit_(char c)
{
    return c >= '0' && c <= '9';
}

static int HexValue_(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Four decimal parts of one to three digits, each at most 255; leading zeros stay decimal. */
static ZelBool ParseIpv4_(const char* p, const char* limit, uint8_t bytes[4], const char** end)
{
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (p >= limit || *p != '.')
                return ZEL_FALSE;
            ++p;
        }
        uint32_t value = 0;
        int digits = 0;
        while (p < limit && IsDigit_(*p) && digits < 3)
        {
            value = value * 10 + (uint32_t)(*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || value > 255 || (p < limit && IsDigit_(*p)))
            return ZEL_FALSE;
        bytes[part] = (uint8_t)value;
    }
    // A further dot means a fifth part or a dangling separator, so 1.2.3.4. is refused instead of
    // ending early. Other trailing characters are left for the caller, which finds them at end.
    if (p < limit && *p == '.')
        return ZEL_FALSE;
    *end = p;
    return ZEL_TRUE;
}

/* Hexadecimal groups with at most one "::"; a dotted IPv4 part may close the address when at
 * most 12 bytes precede it. A ':' not followed by a group or a second ':' is not consumed. */
static ZelBool ParseIpv6_(const char* p, const char* limit, uint8_t out[16], const char** end)
{
    uint8_t bytes[16];
    memset(bytes, 0, sizeof bytes);
    int n = 0;
    // Byte offset at which "::" stood, or -1 while none was seen. Groups are stored without a
    // break at first, and the zeros are opened up at this offset after the loop.
    int gap = -1;
    if (limit - p >= 2 && p[0] == ':' && p[1] == ':')
    {
        gap = 0;
        p += 2;
    }
    while (n < 16)
    {
        const char* q = p;
        while (q < limit && HexValue_(*q) >= 0)
            ++q;
        // A dot after the digits shows that they began a dotted IPv4 part, so parsing restarts at
        // p in decimal. With at most 12 bytes before it, its 4 bytes still fit, and nothing may
        // follow it within the address.
        if (q < limit && *q == '.')
        {
            if (n > 12 || !ParseIpv4_(p, limit, bytes + n, &p))
                return ZEL_FALSE;
            n += 4;
            break;
        }
        // An empty group is accepted only right after "::", as in "::" alone or "fe80::". Empty
        // input or a single leading colon ends in failure.
        if (q == p)
        {
            if (gap == n)
                break; /* nothing after "::" */
            return ZEL_FALSE;
        }
        if (q - p > 4)
            return ZEL_FALSE;
        uint32_t value = 0;
        for (; p < q; ++p)
            value = value * 16 + (uint32_t)HexValue_(*p);
        bytes[n] = (uint8_t)(value >> 8);
        bytes[n + 1] = (uint8_t)value;
        n += 2;
        if (limit - p >= 2 && p[0] == ':' && p[1] == ':')
        {
            // A second "::" would leave the length of each zero run undecided.
            if (gap >= 0)
                return ZEL_FALSE;
            gap = n;
            p += 2;
        }
        else if (limit - p >= 2 && p[0] == ':' && HexValue_(p[1]) >= 0)
            ++p;
        else
            break;
    }
    if (gap >= 0)
    {
        if (n == 16)
            return ZEL_FALSE; /* "::" stands for one group at least */
        // Moves the bytes after the gap to the end and clears the space between. For fe80::1, n is
        // 4 and gap is 2, so the 2-byte tail moves to offset 14 and the 12 bytes from offset 2
        // become zero. The move must come first, because the clearing overwrites the tail's old
        // place.
        int tail = n - gap;
        memmove(bytes + 16 - tail, bytes + gap, (size_t)tail);
        memset(bytes + gap, 0, (size_t)(16 - n));
    }
    else if (n != 16)
        return ZEL_FALSE;
    memcpy(out, bytes, 16);
    *end = p;
    return ZEL_TRUE;
}

ZelBool ZelSocketAddressParseIp_(ZelSocketAddress* address, const char* text, size_t length, const char** end)
{
    const char* limit = text + length;
    uint8_t bytes[16];
    memset(bytes, 0, sizeof bytes);
    int32_t family;
    // A failed IPv4 attempt may leave some bytes written. That does no harm, since the IPv6 parser
    // works in its own array and replaces all 16 on success.
    if (ParseIpv4_(text, limit, bytes, end))
        family = ZEL_AF_INET;
    else if (ParseIpv6_(text, limit, bytes, end))
        family = ZEL_AF_INET6;
    else
        return ZEL_FALSE;
    address->family = family;
    memcpy(address->address, bytes, 16);
    return ZEL_TRUE;
}

// Reads "ip:port", "ip port" or "[ip%zone]:port" and stops after the port's last digit; end may be
// NULL. The scope is reset at once and the IP is stored before the port is checked, so after a
// failure the contents of address must not be relied on.
ZelBool ZelSocketAddressParse_(ZelSocketAddress* address, const char* text, size_t length, const char** end)
{
    address->scopeId = 0;
    if (text == NULL || length == 0)
        return ZEL_FALSE;
    const char* limit = text + length;
    const char* p = text;
    if (*p == '[')
    {
        if (!ZelSocketAddressParseIp_(address, p + 1, length - 1, &p))
            return ZEL_FALSE;
        if (p < limit && *p == '%')
        {
            const char* zone = p + 1;
            const char* zoneEnd = zone;
            while (zoneEnd < limit && *zoneEnd != ']')
                ++zoneEnd;
            /* An over-long zone is refused rather than cut. */
            if (zoneEnd - zone > ZONE_MAX_LENGTH_)
                return ZEL_FALSE;
            // Only leading digits of the zone count: %12 gives scope 12, while a name such as
            // %eth0 gives 0. Checking after each digit stops the sum long before 64 bits could
            // wrap.
            uint64_t scope = 0;
            for (const char* z = zone; z < zoneEnd && IsDigit_(*z); ++z)
            {
                scope = scope * 10 + (uint64_t)(*z - '0');
                if (scope > 0xFFFFFFFFu)
                    return ZEL_FALSE;
            }
            address->scopeId = (uint32_t)scope;
            p = zoneEnd;
        }
        if (p >= limit || *p != ']')
            return ZEL_FALSE;
        ++p;
    }
    else if (!ZelSocketAddressParseIp_(address, p, length, &p))
        return ZEL_FALSE;

    // Without brackets, ::1:80 fails because 80 is taken as another group and no port remains,
    // whereas "::1 80" and "[::1]:80" both give port 80.
    if (p >= limit || (*p != ':' && *p != ' '))
        return ZEL_FALSE;
    ++p;
    uint32_t port = 0;
    const char* digits = p;
    while (p < limit && IsDigit_(*p))
    {
        port = port * 10 + (uint32_t)(*p - '0');
        // Testing inside the loop keeps a long digit string from wrapping round to a valid port;
        // 65535 passes and 65536 fails.
        if (port > 65535)
            return ZEL_FALSE;
        ++p;
    }
    if (p == digits)
        return ZEL_FALSE;
    address->port = (uint16_t)port;
    if (end != NULL)
        *end = p;
    return ZEL_TRUE;
}

ZelSocketAddress* ZelSocketAddressParse(ZelSocketAddress* address, const char* text, size_t length,
                                        const char** end)
{
    return ZelSocketAddressParse_(address, text, length, end) ? address : NULL;
}

ZelSocketAddress* ZelSocketAddressConstructFromString(ZelSocketAddress* address, const char* text)
{
    if (text == NULL)
        return NULL;
    return ZelSocketAddressConstructFromStringLen(address, text, strlen(text));
}

ZelSocketAddress* ZelSocketAddressConstructFromStringLen(ZelSocketAddress* address, const char* text,
                                                         size_t length)
{
    const char* end = NULL;
    if (!ZelSocketAddressParse_(address, text, length, &end) || end != text + length)
        return NULL;
    return address;
}

/* Into a buffer of ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE bytes. */
static uint32_t FormatIp_(const ZelSocketAddress* address, char* out)
{
    const uint8_t* b = address->address;
    if (address->family == ZEL_AF_INET)
        return (uint32_t)snprintf(out, ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2],
                                  b[3]);
    if (address->family != ZEL_AF_INET6)
    {
        out[0] = 0;
        return 0;
    }
    uint32_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = (uint32_t)b[2 * i] << 8 | b[2 * i + 1];
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;)
    {
        if (groups[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // The strict comparison keeps the first of equally long zero runs, so 1:0:0:2:0:0:3:4
        // becomes 1::2:0:0:3:4. A single zero group is shortened as well, which the parser reads
        // back.
        if (j - i > runLength)
            runStart = i, runLength = j - i;
        i = j;
    }
    /* IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) forms keep a dotted tail. */
    ZelBool dottedTail = runStart == 0 && (runLength == 6 || (runLength == 5 && groups[5] == 0xFFFF));
    uint32_t n = 0;
    int lastGroup = dottedTail ? 6 : 8;
    for (int i = 0; i < lastGroup;)
    {
        if (i == runStart)
        {
            n += (uint32_t)sprintf(out + n, "::");
            i += runLength;
            continue;
        }
        // No colon goes before the first group or straight after "::", which already ends in one.
        // Without a zero run, the sum is -1 and never matches i.
        if (i > 0 && i != runStart + runLength)
            out[n++] = ':';
        n += (uint32_t)sprintf(out + n, "%x", groups[i]);
        ++i;
    }
    if (dottedTail)
    {
        // In the mapped form ffff was written last and needs a separator before the dotted part;
        // in the compatible form "::" has just supplied it.
        if (runLength == 5)
            out[n++] = ':';
        n += (uint32_t)sprintf(out + n, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    }
    out[n] = 0;
    return n;
}

uint32_t ZelSocketAddressFormatIpCStr(const ZelSocketAddress* address, char* buffer, uint32_t size)
{
    char ip[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
    FormatIp_(address, ip);
    return ZelCStrCopy(buffer, ip, size);
}

// The scope is not written, so formatting and parsing again loses it. A family other than IPv4 or
// IPv6 yields empty text.
uint32_t ZelSocketAddressFormatCStr(const ZelSocketAddress* address, char* buffer, uint32_t size)
{
    char ip[ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE];
    FormatIp_(address, ip);
    char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE + 8];
    if (address->family == ZEL_AF_INET)
        snprintf(text, sizeof text, "%s:%u", ip, address->port);
    else if (address->family == ZEL_AF_INET6)
        snprintf(text, sizeof text, "[%s]:%u", ip, address->port);
    else
        text[0] = 0;
    return ZelCStrCopy(buffer, text, size);
}

ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress* address, ZelString* string)
{
    char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE];
    ZelSocketAddressFormatCStr(address, text, sizeof text);
    return ZelStringAppendCStr(string, text) != NULL;
}

// Compares just the bytes the family uses, since the rest may be stale. The scope is ignored, so
// fe80::1 on two different scopes counts as equal, here and in the comparison that adds the port.
ZelBool ZelSocketAddressIpEqual(const ZelSocketAddress* a, const ZelSocketAddress* b)
{
    if (a->family != b->family)
        return ZEL_FALSE;
    return memcmp(a->address, b->address, AddressByteCount_(a->family)) == 0;
}

ZelBool ZelSocketAddressEqual(const ZelSocketAddress* a, const ZelSocketAddress* b)
{
    return a->port == b->port && ZelSocketAddressIpEqual(a, b);
}

ZelBool ZelSocketAddressIsUnspecified(const ZelSocketAddress* address)
{
    static const uint8_t zero[16] = {0};
    if (address->family == ZEL_AF_INET)
        return memcmp(address->address, zero, 4) == 0;
    if (address->family == ZEL_AF_INET6)
        return memcmp(address->address, zero, 16) == 0;
    return ZEL_FALSE;
}

ZelBool ZelSocketAddressIsLoopback(const ZelSocketAddress* address)
{
    static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address->family == ZEL_AF_INET)
        return address->address[0] == 127;
    if (address->family == ZEL_AF_INET6)
        return memcmp(address->address, loopback6, 16) == 0;
    return ZEL_FALSE;
}

ZelBool ZelVector_ZelSocketAddressPushBack(ZelVector<ZelSocketAddress>* vector,
                                           const ZelSocketAddress* address)
{
    return ZelVectorPushBack(vector, address);
}
