#ifndef TRANSPORT_ZELHOST_H
#define TRANSPORT_ZELHOST_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "transport/Platform/ZelHostPlatform.h"
#include "transport/ZelIpAddress.h"

/* The addresses of a name, in the resolver's order, all with the port asked for. */
typedef ZelVector<ZelSocketAddress> ZelHost;

typedef enum
{
    ZEL_HOSTSTATUS_OK = 0,
    ZEL_HOSTSTATUS_BadResult = 1,
    ZEL_HOSTSTATUS_NoAddrInFamily = 2,
    ZEL_HOSTSTATUS_ServerTempFail = 3,
    ZEL_HOSTSTATUS_ServerFail = 4,
    ZEL_HOSTSTATUS_BadFamily = 5,
    ZEL_HOSTSTATUS_NoAddresses = 6,
    ZEL_HOSTSTATUS_UnknownHost = 7,
    ZEL_HOSTSTATUS_OtherFailure = 8
} ZelHostStatus;

/* The resolver the host functions call; tests put their own in place of the system's. */
typedef int (*ZelHostLookupFunction)(const char* name, int32_t family, uint32_t flags, ZelHostLookupVisit visit,
                                     void* data, char* message, size_t messageSize);

/* NULL restores the system resolver. */
void ZelHostSetLookupFunction(ZelHostLookupFunction lookup);

ZelHost* ZelHostConstructDefault(ZelHost* host, ZelAllocator* allocator);
/* Blocks in the resolver. Nothing is constructed on failure; the status is written when asked. */
ZelHost* ZelHostConstruct(ZelHost* host, const char* name, uint16_t port, int32_t family, ZelAllocator* allocator,
                          ZelHostStatus* status);
/* Text forms name, name:port, [name] and [name]:port; numeric addresses skip the resolver. */
ZelHost* ZelHostConstructCStr(ZelHost* host, const char* text, ZelAllocator* allocator, ZelHostStatus* status);
ZelBool ZelHostAddAddress(ZelHost* host, const ZelSocketAddress* address);
ZelBool ZelHostGetNameAndPort(const char* text, ZelString* name, uint16_t* port, ZelAllocator* allocator);
const char* ZelHostStatusGetName(ZelHostStatus status);
/* The NAT64 prefixes that an answer for the discovery name reveals; true when there is one. */
ZelBool ZelHostGetNat64Prefixes(const ZelHost* host, ZelVector<ZelIpPrefix>* prefixes);

#endif
