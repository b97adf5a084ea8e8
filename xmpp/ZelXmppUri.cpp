/*
 * Converts between an "xmpp:" URI and its user, host, port and path. Building writes the parts as
 * text and parses that into the uri; splitting reads the parts back from the parsed uri.
 * Construction ends with a build, so a new object has both forms.
 */
#include "xmpp/ZelXmppUri.h"

#include <stdlib.h>
#include <string.h>

ZelBool ZelXmppUriBuild(ZelXmppUri* x)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, "xmpp:", x->allocator) == NULL)
        return ZEL_FALSE;
    // Once ok is false the remaining steps are skipped. User "u", host "h", port 5269 and no path
    // give "xmpp:u@h:5269"; port 0 leaves out ":5269".
    ZelBool ok = ZEL_TRUE;
    if (ZelStringLength(&x->user) != 0)
        ok = ZelStringAppendFormatted(&text, "%s@", ZelStringCStr(&x->user)) != NULL;
    ok = ok && ZelStringAppend(&text, &x->host) != NULL;
    if (ok && x->port != 0)
        ok = ZelStringAppendFormatted(&text, ":%d", x->port) != NULL;
    ok = ok && ZelStringAppend(&text, &x->path) != NULL;
    // Parsed into a local first, so text that does not parse leaves x->uri as it was.
    ZelUri parsed;
    if (ok && ZelUriConstructCStr(&parsed, ZelStringCStr(&text), x->allocator) == NULL)
        ok = ZEL_FALSE;
    else if (ok)
    {
        ok = ZelUriAssign(&x->uri, &parsed) != NULL;
        ZelUriDestruct(&parsed);
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelXmppUri* ZelXmppUriConstruct(ZelXmppUri* x, const char* user, const char* host, int32_t port, const char* path,
                                ZelAllocator* allocator)
{
    x->allocator = allocator;
    x->port = port;
    // The uri must exist before the build, which assigns to it.
    if (ZelUriConstructCStr(&x->uri, "xmpp:", allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&x->user, user != NULL ? user : "", allocator) == NULL)
        goto noUser;
    if (ZelStringConstructCStr(&x->host, host, allocator) == NULL)
        goto noHost;
    if (ZelStringConstructCStr(&x->path, path != NULL ? path : "", allocator) == NULL)
        goto noPath;
    if (ZelXmppUriBuild(x))
        return x;
    // The labels undo the steps in reverse order, each entered at the last part that was
    // constructed.
    ZelStringDestruct(&x->path);
noPath:
    ZelStringDestruct(&x->host);
noHost:
    ZelStringDestruct(&x->user);
noUser:
    ZelUriDestruct(&x->uri);
    return NULL;
}

ZelBool ZelXmppUriSplit(ZelXmppUri* x)
{
    if (!ZelStringEqualCStr(&x->uri.scheme, "xmpp"))
        return ZEL_FALSE;
    const ZelString* segment = ZelUriGetPathSegment(&x->uri, 0);
    if (segment == NULL)
        return ZEL_FALSE;
    const char* text = ZelStringCStr(segment);
    uint32_t length = ZelStringLength(segment);
    // For "u@h:5269" the '@' is at 1, the host starts at 2 and the colon is at 3, so the host is
    // one character long.
    uint32_t at = ZelStringFindFirstOfChar(segment, 0, '@');
    uint32_t hostStart = 0;
    if (at < length)
    {
        if (ZelStringAssignCStrLen(&x->user, text, at) == NULL)
            return ZEL_FALSE;
        hostStart = at + 1;
    }
    // Searched from the host on, so a colon in the user part is not taken for the port's.
    uint32_t colon = ZelStringFindFirstOfChar(segment, hostStart, ':');
    int32_t port = 5222;
    if (colon < length)
    {
        /* A number past the port range would reach the transport cut to 16 bits: another port. */
        char* end = NULL;
        unsigned long value = strtoul(text + colon + 1, &end, 10);
        if (value > 65535)
            return ZEL_FALSE;
        port = (int32_t)value;
    }
    else
        colon = length;
    if (ZelStringAssignCStrLen(&x->host, text + hostStart, colon - hostStart) == NULL)
        return ZEL_FALSE;
    x->port = port;
    // Emptied first because the next call appends; it starts at segment 1, past the authority in
    // segment 0.
    ZelStringClear(&x->path);
    return ZelUriAppendPathQueryFragment(&x->uri, 1, &x->path, ZEL_FALSE);
}

void ZelXmppUriDestruct(ZelXmppUri* x)
{
    ZelStringDestruct(&x->path);
    ZelStringDestruct(&x->host);
    ZelStringDestruct(&x->user);
    ZelUriDestruct(&x->uri);
}
