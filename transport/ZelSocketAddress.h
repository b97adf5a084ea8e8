#ifndef TRANSPORT_ZELSOCKETADDRESS_H
#define TRANSPORT_ZELSOCKETADDRESS_H

#include "Zel/Os/ZelTypes.h"
#include "Zel/Os/ZelVector.h"

/* The system's address-family numbers; checked against the socket headers in the platform layer. */
#define ZEL_AF_INET 2
#define ZEL_AF_INET6 10

/* An IPv4 or IPv6 endpoint. The address bytes are in network order (IPv4 in the first 4);
 * the port is in host order; the scope id is the IPv6 zone index, 0 for IPv4. */
typedef struct ZelSocketAddress
{
    int32_t family;
    uint8_t address[16];
    uint16_t port;
    uint32_t scopeId;
} ZelSocketAddress;

typedef struct ZelString ZelString;
struct sockaddr;

/* Copies family, the 4 or 16 bytes the family uses, port and scope id; the other bytes of an
 * IPv4 destination keep their value. */
ZelSocketAddress* ZelSocketAddressConstructCopy(ZelSocketAddress* address, const ZelSocketAddress* source);
ZelSocketAddress* ZelSocketAddressConstructCopyWithPort(ZelSocketAddress* address,
                                                        const ZelSocketAddress* source, uint16_t port);
inline ZelSocketAddress* ZelSocketAddressConstructWithPort(ZelSocketAddress* address,
                                                           const ZelSocketAddress* source, uint16_t port)
{
    return ZelSocketAddressConstructCopyWithPort(address, source, port);
}
/* Family and address bytes of ip, the given port, scope id 0. */
ZelSocketAddress* ZelSocketAddressConstructFromIpAndPort(ZelSocketAddress* address,
                                                         const ZelSocketAddress* ip, uint16_t port);
/* NULL for a family other than IPv4 and IPv6. */
ZelSocketAddress* ZelSocketAddressConstructFromSockaddr(ZelSocketAddress* address,
                                                        const struct sockaddr* sockaddr);
/* IPv4 needs 16 bytes of buffer, IPv6 28; *length holds the room and receives the size used. */
struct sockaddr* ZelSocketAddressToSockaddr_(const ZelSocketAddress* address, void* buffer, uint32_t* length);

/* "a.b.c.d:port", "[ipv6]:port" or "[ipv6%zone]:port", with ':' or ' ' before the port.
 * *end receives the position after the last port digit. */
ZelBool ZelSocketAddressParse_(ZelSocketAddress* address, const char* text, size_t length, const char** end);
ZelSocketAddress* ZelSocketAddressParse(ZelSocketAddress* address, const char* text, size_t length,
                                        const char** end);
/* These two require the whole text to be the address. */
ZelSocketAddress* ZelSocketAddressConstructFromString(ZelSocketAddress* address, const char* text);
ZelSocketAddress* ZelSocketAddressConstructFromStringLen(ZelSocketAddress* address, const char* text,
                                                         size_t length);

/* The address part of the text forms: an IPv4 or IPv6 address, IPv4 tried first. Reads at
 * most length bytes; *end receives the position after the address. False when neither matches. */
ZelBool ZelSocketAddressParseIp_(ZelSocketAddress* address, const char* text, size_t length,
                                 const char** end);

/* "a.b.c.d:port" or "[ipv6]:port" without the zone. Returns the length of the full text; the
 * buffer holds as much of it as fits, terminated when size is not 0. */
uint32_t ZelSocketAddressFormatCStr(const ZelSocketAddress* address, char* buffer, uint32_t size);
ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress* address, ZelString* string);
/* The address alone: IPv4 dotted decimal; IPv6 with "::" for the longest run of zero groups (the
 * first of equal runs) and a dotted tail for IPv4-compatible and IPv4-mapped addresses. */
uint32_t ZelSocketAddressFormatIpCStr(const ZelSocketAddress* address, char* buffer, uint32_t size);

/* Family and address bytes only. */
ZelBool ZelSocketAddressIpEqual(const ZelSocketAddress* a, const ZelSocketAddress* b);
/* Also the port; never the scope id. */
ZelBool ZelSocketAddressEqual(const ZelSocketAddress* a, const ZelSocketAddress* b);
ZelBool ZelSocketAddressIsUnspecified(const ZelSocketAddress* address);
ZelBool ZelSocketAddressIsLoopback(const ZelSocketAddress* address);

ZelBool ZelVector_ZelSocketAddressPushBack(ZelVector<ZelSocketAddress>* vector,
                                           const ZelSocketAddress* address);

/* Longest IPv6 address text, terminator included. */
#define ZEL_SOCKET_ADDRESS_IP_TEXT_SIZE 46
/* Longest socket-address text, terminator included: "[" ip "]:65535". */
#define ZEL_SOCKET_ADDRESS_TEXT_SIZE 54

#endif
