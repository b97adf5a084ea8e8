#ifndef XMPP_ZELXMPPURI_H
#define XMPP_ZELXMPPURI_H

#include "Zel/Os/ZelUri.h"

/* An address in the "xmpp:" URI form, kept both parsed and as its parts. */
typedef struct ZelXmppUri
{
    ZelAllocator* allocator;
    ZelUri uri;
    ZelString user; /* may be empty */
    ZelString host;
    int32_t port; /* 0: no port */
    ZelString path; /* after the authority segment, without a leading "/"; may be empty */
} ZelXmppUri;

/* user and path may be NULL (empty). NULL, with nothing left allocated, on failure. */
ZelXmppUri* ZelXmppUriConstruct(ZelXmppUri* xmppUri, const char* user, const char* host, int32_t port,
                                const char* path, ZelAllocator* allocator);
/* Fills user, host, port and path from the parsed uri; port 5222 when the text names none. Fails on
   another scheme, without a path segment, or for a port above 65535. */
ZelBool ZelXmppUriSplit(ZelXmppUri* xmppUri);
/* Rebuilds the text from the parts and parses it into uri. */
ZelBool ZelXmppUriBuild(ZelXmppUri* xmppUri);
void ZelXmppUriDestruct(ZelXmppUri* xmppUri);

#endif
