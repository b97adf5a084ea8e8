#include "signaling/ZelScipUri.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelTransportManager.h"

#include <stdio.h>
#include <string.h>

static void DestructParts_(ZelScipUri* uri)
{
    ZelStringDestruct(&uri->transport);
    ZelStringDestruct(&uri->host);
    ZelStringDestruct(&uri->user);
}

static void ConstructParts_(ZelScipUri* uri, ZelAllocator* allocator)
{
    uri->allocator = allocator;
    ZelStringConstructDefault(&uri->user, allocator);
    ZelStringConstructDefault(&uri->host, allocator);
    ZelStringConstructDefault(&uri->transport, allocator);
    uri->port = 0;
}

static ZelBool ZelScipUriParse_(ZelScipUri* uri)
{
    if (strcmp(ZelStringCStr(&uri->uri.scheme), "scip") != 0)
        return ZEL_FALSE;
    const char* segment = ZelUriGetPathSegmentCStr(&uri->uri, 0);
    if (segment == NULL)
        return ZEL_FALSE;
    const char* at = strchr(segment, '@');
    const char* rest = segment;
    if (at != NULL)
    {
        if (ZelStringAssignCStrLen(&uri->user, segment, (uint32_t)(at - segment)) == NULL)
            return ZEL_FALSE;
        rest = at + 1;
    }
    else
        ZelStringClear(&uri->user);
    const char* colon = strchr(rest, ':');
    if (colon != NULL)
    {
        if (ZelStringAssignCStrLen(&uri->host, rest, (uint32_t)(colon - rest)) == NULL)
            return ZEL_FALSE;
        /* Digits up to the first other character; a value beyond any port keeps its low bits
           out of the sign. */
        uint32_t port = 0;
        for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p)
            port = port * 10 + (uint32_t)(*p - '0');
        uri->port = (int32_t)(port & 0x7fffffffu);
    }
    else
    {
        if (ZelStringAssignCStr(&uri->host, rest) == NULL)
            return ZEL_FALSE;
        uri->port = 0;
    }
    const char* transport = ZelUriGetPathSegmentParameterCStr(&uri->uri, 0, "transport");
    if (transport != NULL)
        return ZelStringAssignCStr(&uri->transport, transport) != NULL;
    ZelStringClear(&uri->transport);
    return ZEL_TRUE;
}

static ZelBool ZelScipUriBuild_(ZelScipUri* uri)
{
    ZelString text;
    ZelStringConstructDefault(&text, uri->allocator);
    ZelBool ok = ZelStringAppendCStr(&text, "scip:") != NULL;
    if (ok && ZelStringLength(&uri->user) > 0)
        ok = ZelStringAppendFormatted(&text, "%s@", ZelStringCStr(&uri->user)) != NULL;
    ok = ok && ZelStringAppend(&text, &uri->host) != NULL;
    if (ok && uri->port != 0)
        ok = ZelStringAppendFormatted(&text, ":%d", uri->port) != NULL;
    if (ok && ZelStringLength(&uri->transport) > 0)
        ok = ZelStringAppendFormatted(&text, ";transport=%s", ZelStringCStr(&uri->transport)) != NULL;
    if (ok)
    {
        ZelUri parsed;
        ok = ZelUriConstructCStr(&parsed, ZelStringCStr(&text), uri->allocator) != NULL;
        if (ok)
        {
            ok = ZelUriAssign(&uri->uri, &parsed) != NULL;
            ZelUriDestruct(&parsed);
        }
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelScipUri* ZelScipUriConstruct(ZelScipUri* uri, const char* user, const char* host, int32_t port,
                                const char* transport, ZelAllocator* allocator)
{
    if (ZelUriConstructCStr(&uri->uri, "scip:", allocator) == NULL)
        return NULL;
    ConstructParts_(uri, allocator);
    uri->port = port;
    if (ZelStringAssignCStr(&uri->user, user != NULL ? user : "") == NULL ||
        ZelStringAssignCStr(&uri->host, host != NULL ? host : "") == NULL ||
        ZelStringAssignCStr(&uri->transport, transport != NULL ? transport : "") == NULL || !ZelScipUriBuild_(uri))
    {
        ZelScipUriDestruct(uri);
        return NULL;
    }
    return uri;
}

ZelScipUri* ZelScipUriConstructFromUri(ZelScipUri* uri, const ZelUri* generic, ZelAllocator* allocator)
{
    if (ZelUriConstructCopy(&uri->uri, generic) == NULL)
        return NULL;
    ConstructParts_(uri, allocator);
    if (!ZelScipUriParse_(uri))
    {
        ZelScipUriDestruct(uri);
        return NULL;
    }
    return uri;
}

ZelScipUri* ZelScipUriConstructCStr(ZelScipUri* uri, const char* text, ZelAllocator* allocator)
{
    ZelUri generic;
    if (text == NULL || ZelUriConstructCStr(&generic, text, allocator) == NULL)
        return NULL;
    ZelScipUri* result = ZelScipUriConstructFromUri(uri, &generic, allocator);
    ZelUriDestruct(&generic);
    return result;
}

ZelScipUri* ZelScipUriConstructCopy(ZelScipUri* uri, const ZelScipUri* other)
{
    if (ZelUriConstructCopy(&uri->uri, &other->uri) == NULL)
        return NULL;
    ConstructParts_(uri, other->allocator);
    uri->port = other->port;
    if (ZelStringAssign(&uri->user, &other->user) == NULL || ZelStringAssign(&uri->host, &other->host) == NULL ||
        ZelStringAssign(&uri->transport, &other->transport) == NULL)
    {
        ZelScipUriDestruct(uri);
        return NULL;
    }
    return uri;
}

ZelScipUri* ZelScipUriAssign(ZelScipUri* uri, const ZelScipUri* other)
{
    if (uri == other)
        return uri;
    if (ZelUriAssign(&uri->uri, &other->uri) == NULL || ZelStringAssign(&uri->user, &other->user) == NULL ||
        ZelStringAssign(&uri->host, &other->host) == NULL ||
        ZelStringAssign(&uri->transport, &other->transport) == NULL)
        return NULL;
    uri->port = other->port;
    uri->allocator = other->allocator;
    return uri;
}

void ZelScipUriDestruct(ZelScipUri* uri)
{
    DestructParts_(uri);
    ZelUriDestruct(&uri->uri);
}

ZelTransportAddress* BuildAddressFromScipUri(ZelTransportAddress* address, const ZelScipUri* uri,
                                             ZelTransport** transportOut, ZelAllocator* allocator)
{
    (void)allocator;
    const char* name = ZelStringCStr(&uri->transport);
    ZelTransport* transport = ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), name);
    if (transportOut != NULL)
        *transportOut = transport;
    if (transport == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Transport %s not registered.", name);
        return NULL;
    }
    char text[512];
    const int length = snprintf(text, sizeof text, "%s:%u", ZelStringCStr(&uri->host), (unsigned)uri->port);
    if (length < 0 || (size_t)length >= sizeof text)
        return NULL;
    return ZelTransportAddressConstructFromString(address, transport, text, (size_t)length);
}

ZelTransportAddress* BuildAddressFromUri(ZelTransportAddress* address, const ZelUri* generic,
                                         ZelTransport** transportOut, ZelAllocator* allocator)
{
    ZelScipUri uri;
    if (ZelScipUriConstructFromUri(&uri, generic, allocator) == NULL)
    {
        if (transportOut != NULL)
            *transportOut = NULL;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Not a valid SCIP URI.");
        return NULL;
    }
    ZelTransportAddress* result = BuildAddressFromScipUri(address, &uri, transportOut, allocator);
    ZelScipUriDestruct(&uri);
    return result;
}
