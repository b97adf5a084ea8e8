#ifndef WEB_ZELHTTPCLIENT_H
#define WEB_ZELHTTPCLIENT_H

#include "web/ZelHttpConnection.h"

typedef struct ZelHttpClient ZelHttpClient;

/* Each response, and each failure (status 503; no request and response when none was attached).
 * The handle stays valid until the client closes the connection, which the callback must not do:
 * it marks the connection closing instead. It is NULL when a close had already taken the
 * connection off the client. */
typedef void (*ZelHttpClientResponseCallback)(ZelHttpClient* client, ZelHttpRequest* request, ZelHttpResponse* response,
                                              ZelHttpConnectionHandle handle, void* userData);

struct ZelHttpClient
{
    ZelAllocator* allocator;
    void* userData;
    ZelHttpEndpoint endpoint;
    ZelHttpClientResponseCallback responseCallback;
};

ZelHttpClient* ZelHttpClientConstruct(ZelHttpClient* client, ZelTransport* transport, const ZelTransportAddress* local,
                                      ZelHttpClientResponseCallback responseCallback, void* userData,
                                      ZelAllocator* allocator);
void ZelHttpClientDestruct(ZelHttpClient* client);
ZelBool ZelHttpClientConnect(ZelHttpClient* client, const ZelString* host, uint16_t port, ZelHttpConnectionHandle* handle);
/* The request and the response stay the caller's; the response is filled when the answer comes. */
ZelBool ZelHttpClientSendRequest(ZelHttpClient* client, ZelHttpConnectionHandle handle, ZelHttpRequest* request,
                                 ZelHttpResponse* response);
void ZelHttpClientCloseConnection(ZelHttpClient* client, ZelHttpConnectionHandle handle);
/* The connection goes once the next data it receives has been read. */
void ZelHttpClientSetConnectionClosing(ZelHttpClient* client, ZelHttpConnectionHandle handle);

ZelBool ZelHttpClientInitialize(void);
void ZelHttpClientUninitialize(void);

#endif
