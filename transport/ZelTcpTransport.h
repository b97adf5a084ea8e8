#ifndef TRANSPORT_ZELTCPTRANSPORT_H
#define TRANSPORT_ZELTCPTRANSPORT_H

#include "Zel/Os/ZelMutex.h"
#include "transport/ZelNetworkInterfaceListener.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelSocketEngine.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <atomic>

/* TCP behind the transport plug-in tables ("TCP"). Sockets and connections are spread over
 * several socket engines, each new one on the engine that received the least lately. */

/* Load of one engine. Counters are guarded by the transport's statistics lock; packets and bytes
 * halve every 5 s, applied lazily. */
typedef struct ZelTcpEngine
{
    ZelSocketEngine* engine;
    int32_t listeners;
    int32_t connections;
    uint32_t packets;
    uint32_t bytes;
    ZelTime lastDecay;
    ZelMutex* statisticsLock; /* the transport's: the counters belong to it */
} ZelTcpEngine;

typedef struct ZelTcpTransport
{
    ZelTransport transport; /* first: the record is its own plug-in object */
    ZelTcpEngine* engines;
    uint32_t engineCount;
    ZelMutex destroyedLock;
    ZelMutex statisticsLock;
    ZelPointerList destroyed; /* connections lingering after destroy, oldest first */
    uint32_t lingering;       /* the nodes of that list, under the same lock */
    ZelNetworkInterfaceListenerManager interfaceListeners; /* watches of its sockets and connections */
    uint32_t maxSendBufferSize; /* 0 keeps the sender's default */
    uint64_t bytesSent;
    uint64_t bytesReceived;
    ZelBool reuseAddress; /* kept for the stack builders; sockets open the same way either way */
    ZelBool fixedPortListen; /* likewise: a listener on a named port opens the same way here */
    ZelAllocator* allocator;
} ZelTcpTransport;

typedef struct ZelTcpSocket
{
    ZelTransportSocket base;
    ZelSocketAddress localAddress; /* port 0; valid when bound */
    ZelSocket listening;           /* valid unless connect-only */
    ZelSocketListener acceptListener;
    ZelNetworkInterfaceListener interfaceListener; /* valid when bound */
    std::atomic<ZelTransportReceiver*> receiver; /* NULL while stopped */
    ZelTcpEngine* engine;
    ZelTcpTransport* transport;
    std::atomic<int32_t> dscp; /* -1 while never set */
    ZelBool connectOnly;
    ZelBool bound;
} ZelTcpSocket;

ZelTcpTransport* ZelTcpTransportConstructWithEngines(ZelTcpTransport* transport, ZelSocketEngine* const* engines,
                                                     uint32_t count, ZelAllocator* allocator);
ZelTcpTransport* ZelTcpTransportConstruct(ZelTcpTransport* transport, ZelSocketEngine* engine,
                                          ZelAllocator* allocator);
inline ZelTcpTransport* ZelTcpTransportConstruct(ZelTcpTransport* transport, ZelSocketEngine* const* engines,
                                                 uint32_t count, ZelAllocator* allocator)
{
    return ZelTcpTransportConstructWithEngines(transport, engines, count, allocator);
}
/* Sockets and live connections must be destroyed first, and the engines' threads stopped: a
 * connection may still be finishing its close there. Lingering ones are closed here. */
void ZelTcpTransportDestruct(ZelTcpTransport* transport);
ZelTransport* ZelTcpTransportGetTransport(ZelTcpTransport* transport);
void ZelTcpTransportSetReuseAddress(ZelTcpTransport* transport, ZelBool reuse);
void ZelTcpTransportSetFixedPortListenFlag(ZelTcpTransport* transport, ZelBool fixedPort);
void ZelTcpTransportSetMaxSendBufferSize(ZelTcpTransport* transport, uint32_t size);
uint64_t ZelTcpTransportGetBytesSent(ZelTcpTransport* transport);
uint64_t ZelTcpTransportGetBytesReceived(ZelTcpTransport* transport);

/* The least loaded engine; the caller counts its new socket or connection there. */
ZelTcpEngine* PickEngine(ZelTcpTransport* transport);
/* Received data feeds the engine's load and the transport's total. */
void ZelTcpTransportCountReceived(ZelTcpTransport* transport, ZelTcpEngine* engine, size_t bytes, ZelTime now);
void ZelTcpTransportCountSent(ZelTcpTransport* transport, size_t bytes);
/* Whole 5 s periods since the last decay halve the counters once each. Statistics lock held. */
void ZelTcpEngineDecay_(ZelTcpEngine* engine, ZelTime now);

/* Plug-in operations. */
ZelTransportSocket* ZelTcpTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* local,
                                                ZelStatusCode* status);
void ZelTcpTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* socket);
ZelTransportAddress* ZelTcpTransportConstructAddress(ZelTransport* transport, ZelTransportAddress* address);
ZelTransportAddress* ZelTcpTransportConstructAddressFromSocketAddress(ZelTransport* transport,
                                                                      ZelTransportAddress* address,
                                                                      const ZelSocketAddress* socketAddress);
ZelTransportAddress* ZelTcpTransportConstructAddressFromString(ZelTransport* transport, ZelTransportAddress* address,
                                                               const char* text, size_t length);
ZelBool ZelTcpSocketStartAsync(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* completion,
                               ZelStatusCode* status);
void ZelTcpSocketStop(ZelTransportSocket* socket);
ZelBool ZelTcpSocketGetLocalAddress(ZelTransportSocket* socket, ZelTransportAddress* address);
ZelBool ZelTcpSocketGetDscp(ZelTransportSocket* socket, int32_t* dscp);
ZelBool ZelTcpSocketSetDscp(ZelTransportSocket* socket, int32_t dscp);
ZelBool ZelTcpSocketAcceptsAddress(ZelTransportSocket* socket, const ZelTransportAddress* address);

/* One bind of a listening socket: the address's own port, the only port of a one-port range,
 * a system-chosen port for the full range, else a random port of the range (*random set). */
ZelBool OpenTcpServerSocketOnce(ZelTcpTransport* transport, ZelTcpSocket* socket,
                                const ZelSocketAddress* local, uint16_t* port, ZelBool* random,
                                uint16_t min, uint16_t max, ZelStatusCode* status);

#endif
