#include "web/ZelHttpClient.h"

#include "web/ZelWeb.h"

static void ZelHttpClientResponseReceived_(ZelHttpRequest* request, ZelHttpResponse* response, void* owner,
                                           ZelHttpConnection* connection)
{
    ZelHttpClient* client = static_cast<ZelHttpClient*>(owner);
    /* A close on another thread unlists the connection under the endpoint lock: read there, the
       handle is the live node or none. */
    ZelMutexLock(&client->endpoint.lock);
    ZelHttpConnectionHandle handle = connection->listNode;
    ZelMutexUnlock(&client->endpoint.lock);
    client->responseCallback(client, request, response, handle, client->userData);
}

ZelHttpClient* ZelHttpClientConstruct(ZelHttpClient* client, ZelTransport* transport, const ZelTransportAddress* local,
                                      ZelHttpClientResponseCallback responseCallback, void* userData,
                                      ZelAllocator* allocator)
{
    client->allocator = allocator;
    client->userData = userData;
    client->responseCallback = responseCallback;
    if (ZelHttpEndpointConstruct(&client->endpoint, transport, local, allocator, client,
                                 ZelHttpClientResponseReceived_) == NULL)
        return NULL;
    return client;
}

void ZelHttpClientDestruct(ZelHttpClient* client)
{
    ZelHttpEndpointDestruct(&client->endpoint);
}

ZelBool ZelHttpClientConnect(ZelHttpClient* client, const ZelString* host, uint16_t port, ZelHttpConnectionHandle* handle)
{
    return ZelHttpEndpointConnect(&client->endpoint, handle, host, port);
}

ZelBool ZelHttpClientSendRequest(ZelHttpClient* client, ZelHttpConnectionHandle handle, ZelHttpRequest* request,
                                 ZelHttpResponse* response)
{
    return ZelHttpEndpointSendRequest(&client->endpoint, handle, request, response);
}

void ZelHttpClientCloseConnection(ZelHttpClient* client, ZelHttpConnectionHandle handle)
{
    ZelHttpEndpointCloseConnection(&client->endpoint, handle);
}

void ZelHttpClientSetConnectionClosing(ZelHttpClient* client, ZelHttpConnectionHandle handle)
{
    ZelHttpEndpointSetConnectionClosing(&client->endpoint, handle);
}

ZelBool ZelHttpClientInitialize(void)
{
    return ZelWebInitialize();
}

void ZelHttpClientUninitialize(void)
{
    ZelWebUninitialize();
}
