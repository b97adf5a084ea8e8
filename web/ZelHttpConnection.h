#ifndef WEB_ZELHTTPCONNECTION_H
#define WEB_ZELHTTPCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelTransport.h"
#include "web/ZelHttpMessageReader.h"

#include <atomic>

/* HTTP/1.1 exchanges over any stream transport: a connection frames the received bytes into
 * messages; an endpoint owns the transport socket and the connections that client and server share. */

typedef struct ZelHttpConnection ZelHttpConnection;

/* A complete message, or a failure (the response then says 503). */
typedef void (*ZelHttpConnectionMessageCallback)(ZelHttpRequest* request, ZelHttpResponse* response, void* owner,
                                                 ZelHttpConnection* connection);

/* Connection states. */
enum
{
    ZEL_HTTP_CONNECTION_IDLE = 0,
    ZEL_HTTP_CONNECTION_REQUEST_SENT = 1,
    ZEL_HTTP_CONNECTION_REQUEST_BODY = 2,
    ZEL_HTTP_CONNECTION_RESPONSE_BODY = 3,
    ZEL_HTTP_CONNECTION_COMPLETE = 4,
    ZEL_HTTP_CONNECTION_CLOSING = 5
};

/* Connect status. */
enum
{
    ZEL_HTTP_CONNECT_FAILED = 0,
    ZEL_HTTP_CONNECT_CONNECTED = 1,
    ZEL_HTTP_CONNECT_CONNECTING = 2
};

/* What one listening endpoint lets outside peers hold; 0 for no bound. */
typedef struct ZelHttpEndpointLimits
{
    uint32_t maxConnections;
    ZelTime requestTimeout; /* from the end of the last answer (or the accept) to a whole request */
    ZelTime (*clock)(void); /* monotonic ns; NULL: the system's */
} ZelHttpEndpointLimits;

struct ZelHttpConnection
{
    ZelAllocator* allocator;
    void* owner;
    ZelHttpConnectionMessageCallback messageCallback;
    ZelPointerListNode* listNode; /* the handle client users get */
    uint32_t serverSide;
    std::atomic<uint32_t> state; /* written under the lock */
    ZelTransportConnection* transportConnection;
    ZelTransportSocket* transportSocket;
    ZelHttpMessageReader reader; /* every byte of the current message received so far */
    /* Around every transport event and every call up to the user: a removal from inside one frees
     * the record when the outermost one ends; one from another thread waits for them. */
    ZelCallbackGuard guard;
    ZelMutex lock;
    ZelBool closeRequested; /* under the lock: the data handler ends the connection once it has read */
    ZelHttpRequest* request;
    ZelHttpResponse* response;
    uint32_t connectStatus;
    /* Server side: its endpoint's limits, and when it began to wait for its next request. */
    const ZelHttpEndpointLimits* limits;
    std::atomic<ZelTime> waitingSince;
};


typedef struct ZelHttpEndpoint
{
    ZelTransportReceiver receiver; /* first: the socket's events find the endpoint from it */
    ZelAllocator* allocator;
    void* owner;
    ZelTransport* transport;
    ZelTransportSocket* socket;
    ZelMutex lock;
    ZelPointerList connections;
    ZelHttpConnectionMessageCallback messageCallback;
    /* Removals still giving their transport connection back; the socket outlives them. */
    uint32_t disposing;
    ZelCondition disposed;
    ZelHttpEndpointLimits limits; /* none after construction */
    uint32_t connectionCount;     /* listed, under the lock */
} ZelHttpEndpoint;

typedef ZelPointerListNode* ZelHttpConnectionHandle;

ZelHttpConnection* ZelHttpConnectionConstruct(ZelHttpConnection* connection, void* owner,
                                              ZelTransportConnection* transportConnection, ZelTransportSocket* socket,
                                              ZelHttpConnectionMessageCallback messageCallback, ZelAllocator* allocator,
                                              uint32_t serverSide);
void ZelHttpConnectionDestruct(ZelHttpConnection* connection);
/* False when a request is already out or the connection has failed; sent at once when connected,
 * else when the connect completes. A send takes a connection marked closing out of closing. */
ZelBool ZelHttpConnectionSendRequest(ZelHttpConnection* connection, ZelHttpRequest* request, ZelHttpResponse* response);
void ZelHttpConnectionSetTransportConnection(ZelHttpConnection* connection, ZelTransportConnection* transportConnection);
/* The framing state machine; called on the one thread that delivers the connection's data. */
void ZelHttpConnectionDataReceived(ZelHttpConnection* connection, const char* bytes, uint32_t length);
/* The connection ends once the data being read has been handled. */
void ZelHttpConnectionSetClosing(ZelHttpConnection* connection);

/* Creates and starts the socket (an "act" address of the transport when none is given). */
ZelHttpEndpoint* ZelHttpEndpointConstruct(ZelHttpEndpoint* endpoint, ZelTransport* transport,
                                          const ZelTransportAddress* local, ZelAllocator* allocator, void* owner,
                                          ZelHttpConnectionMessageCallback messageCallback);
/* Destroys the connections, stops and destroys the socket. */
void ZelHttpEndpointDestruct(ZelHttpEndpoint* endpoint);
ZelBool ZelHttpEndpointConnect(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle* handle, const ZelString* host,
                               uint16_t port);
ZelBool ZelHttpEndpointSendRequest(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle, ZelHttpRequest* request,
                                   ZelHttpResponse* response);
void ZelHttpEndpointSetConnectionClosing(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle);
/* Unlists, destroys the transport connection and frees the record; false when it was not listed. */
ZelBool ZelHttpEndpointCloseConnection(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle);
void ZelHttpEndpointDestroyConnections(ZelHttpEndpoint* endpoint);
/* The listening side: the socket address clients reach, when the transport tells it. */
ZelBool ZelHttpEndpointGetLocalAddress(ZelHttpEndpoint* endpoint, ZelTransportAddress* address);

#endif
