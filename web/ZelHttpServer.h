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

/* What outside peers may hold of a server. A kept connection waits for its next request, so
 * without these, peers that open connections and never finish a request would hold descriptors
 * without end, until the process has none left to accept with. */
#define ZEL_HTTP_SERVER_MAX_CONNECTIONS 16u
#define ZEL_HTTP_SERVER_REQUEST_TIMEOUT 10000000000LL /* ns */

/* Listens on the local address given (the transport's default when NULL), with the limits above. */
ZelHttpServer* ZelHttpServerConstruct(ZelHttpServer* server, ZelTransport* transport, const ZelTransportAddress* local,
                                      ZelHttpServerRequestCallback requestCallback, void* userData,
                                      ZelAllocator* allocator);
void ZelHttpServerDestruct(ZelHttpServer* server);
/* The endpoint's message callback: answers, and keeps the connection open as HTTP says (HTTP/1.1 unless
 * the request says close, HTTP/1.0 only when it asks for keep-alive). */
void ZelHttpServerRequestReceived(ZelHttpRequest* request, ZelHttpResponse* response, void* owner,
                                  ZelHttpConnection* connection);

ZelBool ZelHttpServerInitialize(void);
void ZelHttpServerUninitialize(void);

#endif
