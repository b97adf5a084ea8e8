#ifndef TRANSPORT_PLATFORM_ZELHOSTPLATFORM_H
#define TRANSPORT_PLATFORM_ZELHOSTPLATFORM_H

#include "Zel/Os/ZelTypes.h"

struct sockaddr;

/* Ask only for families the machine has addresses of. */
#define ZEL_HOST_LOOKUP_ADDRCONFIG 0x400u

/* Resolver outcomes, in the host status numbering. */
#define ZEL_HOST_LOOKUP_OK 0
#define ZEL_HOST_LOOKUP_TEMPFAIL 3
#define ZEL_HOST_LOOKUP_FAIL 4
#define ZEL_HOST_LOOKUP_BADFAMILY 5
#define ZEL_HOST_LOOKUP_NOTFOUND 7
#define ZEL_HOST_LOOKUP_OTHER 8

/* Called for each answer in the resolver's order. */
typedef void (*ZelHostLookupVisit)(void* data, const struct sockaddr* address);

/* Resolves a name (family 0, ZEL_AF_INET or ZEL_AF_INET6) with the system resolver, one answer per address. On failure
 * the system's message is written to the buffer. */
int ZelHostPlatformLookup(const char* name, int32_t family, uint32_t flags, ZelHostLookupVisit visit, void* data,
                          char* message, size_t messageSize);

#endif
