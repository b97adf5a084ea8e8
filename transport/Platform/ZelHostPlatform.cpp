/*
 * Resolves a host name through getaddrinfo and hands the addresses one by one to the caller's
 * visitor, translating family, flag and error values between the ZEL and system numberings. The
 * answer list is freed before returning, so a visitor must copy any address it wants to keep.
 */
#include "transport/Platform/ZelHostPlatform.h"

#include "Zel/Os/ZelCStr.h"
#include "transport/ZelSocketAddress.h"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

static int MapError_(int error)
{
    switch (error)
    {
    case EAI_AGAIN:
        return ZEL_HOST_LOOKUP_TEMPFAIL;
    case EAI_FAIL:
        return ZEL_HOST_LOOKUP_FAIL;
    case EAI_FAMILY:
        return ZEL_HOST_LOOKUP_BADFAMILY;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return ZEL_HOST_LOOKUP_NOTFOUND;
    default:
        return ZEL_HOST_LOOKUP_OTHER;
    }
}

int ZelHostPlatformLookup(const char* name, int32_t family, uint32_t flags, ZelHostLookupVisit visit, void* data,
                          char* message, size_t messageSize)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = (flags & ZEL_HOST_LOOKUP_ADDRCONFIG) ? AI_ADDRCONFIG : 0;
    // Family 0 asks for IPv4 and IPv6 alike. An unlisted value becomes -1, which is rejected below
    // before the resolver runs.
    hints.ai_family = family == ZEL_AF_INET ? AF_INET : family == ZEL_AF_INET6 ? AF_INET6 : family == 0 ? AF_UNSPEC : -1;
    /* Raw sockets give one answer per address rather than one per socket type. */
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = 0;
    if (hints.ai_family == -1)
    {
        ZelCStrCopy(message, gai_strerror(EAI_FAMILY), (uint32_t)messageSize);
        return ZEL_HOST_LOOKUP_BADFAMILY;
    }
    struct addrinfo* list = NULL;
    int error = getaddrinfo(name, NULL, &hints, &list);
    if (error != 0)
    {
        // The message keeps the resolver's exact wording, while several distinct codes may
        // collapse into one returned status.
        ZelCStrCopy(message, gai_strerror(error), (uint32_t)messageSize);
        return MapError_(error);
    }
    for (struct addrinfo* p = list; p != NULL; p = p->ai_next)
        if (p->ai_addr != NULL)
            visit(data, p->ai_addr);
    freeaddrinfo(list);
    return ZEL_HOST_LOOKUP_OK;
}
