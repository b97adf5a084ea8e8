#include "web/ZelHttpServer.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "web/ZelWeb.h"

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
    return server;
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
    ZelBool keepAlive = asked != NULL && ZelCStrCompareNoCase(asked, "keep-alive") == 0;
    /* A server that closes says so, or an HTTP/1.1 client would send its next request into the close. */
    ZelHttpResponseAddHeader(response, "Connection", keepAlive ? "Keep-Alive" : "close");
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, connection->allocator);
    if (!ZelHttpResponseToDataBuffer(response, &wire) ||
        !ZelTransportConnectionSend(connection->transportConnection, wire.data, wire.size))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelWebGetHttpServerLogCategory(), "HTTP response %u could not be sent",
                (unsigned)ZelHttpResponseGetStatusCode(response));
        keepAlive = ZEL_FALSE;
    }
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
