#include "web/ZelHttpServer.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "web/ZelWeb.h"

#include <string.h>
#include <strings.h>

ZelHttpServer* ZelHttpServerConstruct(ZelHttpServer* server, ZelTransport* transport, const ZelTransportAddress* local,
                                      ZelHttpServerRequestCallback requestCallback, void* userData,
                                      ZelAllocator* allocator)
{
    server->allocator = allocator;
    server->userData = userData;
    server->requestCallback = requestCallback;
    if (ZelHttpEndpointConstruct(&server->endpoint, transport, local, allocator, server, ZelHttpServerRequestReceived) ==
        NULL)
        return NULL;
    /* The endpoint listens already: a peer may be accepted on the socket thread meanwhile, which reads
       the limits under the endpoint's lock. */
    ZelMutexLock(&server->endpoint.lock);
    server->endpoint.limits.maxConnections = ZEL_HTTP_SERVER_MAX_CONNECTIONS;
    server->endpoint.limits.requestTimeout = ZEL_HTTP_SERVER_REQUEST_TIMEOUT;
    ZelMutexUnlock(&server->endpoint.lock);
    return server;
}

/* Whether the comma-separated list holds the token, ignoring case. */
static ZelBool HasToken_(const char* list, const char* token)
{
    const size_t n = strlen(token);
    for (const char* p = list; p != NULL && *p != '\0';)
    {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char* end = p;
        while (*end != '\0' && *end != ',')
            ++end;
        const char* last = end;
        while (last != p && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if ((size_t)(last - p) == n && strncasecmp(p, token, n) == 0)
            return ZEL_TRUE;
        p = end;
    }
    return ZEL_FALSE;
}

void ZelHttpServerDestruct(ZelHttpServer* server)
{
    ZelHttpEndpointDestruct(&server->endpoint);
}

void ZelHttpServerRequestReceived(ZelHttpRequest* request, ZelHttpResponse* response, void* owner,
                                  ZelHttpConnection* connection)
{
    ZelHttpServer* server = static_cast<ZelHttpServer*>(owner);
    server->requestCallback(server, request, response, server->userData);
    const char* asked = ZelHttpRequestGetHeader(request, "connection");
    const ZelBool askedKeepAlive = asked != NULL && HasToken_(asked, "keep-alive");
    const ZelBool http11 = strcmp(ZelStringCStr(&request->version), "HTTP/1.0") != 0;
    ZelBool keepAlive = http11 ? !(asked != NULL && HasToken_(asked, "close")) : askedKeepAlive;
    /* A server that closes says so, or an HTTP/1.1 client would send its next request into the close. */
    if (!keepAlive || askedKeepAlive)
        ZelHttpResponseAddHeader(response, "Connection", keepAlive ? "Keep-Alive" : "close");
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, connection->allocator);
    /* A peer whose answer was lost would take the next one for it. */
    if (!ZelHttpResponseToDataBuffer(response, &wire) ||
        !ZelTransportConnectionSend(connection->transportConnection, wire.data, wire.size))
        keepAlive = ZEL_FALSE;
    ZelDataBufferDestruct(&wire);
    if (!keepAlive)
    {
        ZelHttpConnectionSetClosing(connection);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelWebGetHttpServerLogCategory(), "ZelHttpServerConnectionClosed");
    }
}

ZelBool ZelHttpServerInitialize(void)
{
    return ZelWebInitialize();
}

void ZelHttpServerUninitialize(void)
{
    ZelWebUninitialize();
}
