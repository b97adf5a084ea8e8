#ifndef SIGNALING_ZELSCIPURI_H
#define SIGNALING_ZELSCIPURI_H

#include "Zel/Os/ZelUri.h"
#include "transport/ZelTransportAddress.h"

/* A signaling address "scip:" [user "@"] host [":" port] [";transport=" name], kept both as the
   generic URI and in parts. Nothing is escaped: parts holding the separators do not survive a
   round trip. */
typedef struct ZelScipUri
{
    ZelAllocator* allocator;
    ZelUri uri;
    ZelString user;
    ZelString host;
    int32_t port; /* 0: none */
    ZelString transport;
} ZelScipUri;

/* User and transport may be NULL. NULL, with nothing left to destroy, on failure. */
ZelScipUri* ZelScipUriConstruct(ZelScipUri* uri, const char* user, const char* host, int32_t port,
                                const char* transport, ZelAllocator* allocator);
/* NULL when the generic URI is not a SCIP URI. */
ZelScipUri* ZelScipUriConstructFromUri(ZelScipUri* uri, const ZelUri* generic, ZelAllocator* allocator);
ZelScipUri* ZelScipUriConstructCStr(ZelScipUri* uri, const char* text, ZelAllocator* allocator);
ZelScipUri* ZelScipUriConstructCopy(ZelScipUri* uri, const ZelScipUri* other);
ZelScipUri* ZelScipUriAssign(ZelScipUri* uri, const ZelScipUri* other);
void ZelScipUriDestruct(ZelScipUri* uri);

/* The transport address the URI names on its registered transport; NULL, with *transportOut
   NULL when no transport of that name is registered. */
ZelTransportAddress* BuildAddressFromScipUri(ZelTransportAddress* address, const ZelScipUri* uri,
                                             ZelTransport** transportOut, ZelAllocator* allocator);
ZelTransportAddress* BuildAddressFromUri(ZelTransportAddress* address, const ZelUri* generic,
                                         ZelTransport** transportOut, ZelAllocator* allocator);

#endif
