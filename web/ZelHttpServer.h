#ifndef WEB_ZELHTTPSERVER_H
#define WEB_ZELHTTPSERVER_H

#include "web/ZelHttpConnection.h"

typedef struct ZelHttpServer ZelHttpServer;

/* Fills the response (status, content, headers) to one request. */
typedef void (*ZelHttpServerRequestCallback)(ZelHttpServer* server, ZelHttpRequest* request, ZelHttpResponse* response,
                                             void* userData);

struct ZelHttpServer
{
    ZelAllocator* allocator;
    void* userData;
    ZelHttpEndpoint endpoint;
    ZelHttpServerRequestCallback requestCallback;
};

/* Listens on the local address given (the transport's default when NULL). */
ZelHttpServer* ZelHttpServerConstruct(ZelHttpServer* server, ZelTransport* transport, const ZelTransportAddress* local,
                                      ZelHttpServerRequestCallback requestCallback, void* userData,
                                      ZelAllocator* allocator);
void ZelHttpServerDestruct(ZelHttpServer* server);
/* The endpoint's message callback: answers, and keeps the connection only when the request asked
 * for keep-alive. */
void ZelHttpServerRequestReceived(ZelHttpRequest* request, ZelHttpResponse* response, void* owner,
                                  ZelHttpConnection* connection);

ZelBool ZelHttpServerInitialize(void);
void ZelHttpServerUninitialize(void);

#endif
