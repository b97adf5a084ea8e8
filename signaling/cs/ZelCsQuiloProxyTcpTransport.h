#ifndef SIGNALING_CS_ZELCSQUILOPROXYTCPTRANSPORT_H
#define SIGNALING_CS_ZELCSQUILOPROXYTCPTRANSPORT_H

#include "transport/ZelLayeredTransport.h"
#include "transport/ZelPacketStreamFramer.h"
#include "transport/ZelPointerList.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTlsTransport.h"

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelThread.h"

#include <atomic>

/* A stream transport that reaches its target through the conferencing service's proxy: each
 * connection opens its own link to the proxy (TCP or web proxy, optionally under TLS), asks it to
 * open a TCP connection to the target, then carries the stream as TcpData messages, each one
 * packet of the packet stream framer. */

enum
{
    ZEL_CS_QUILO_PROXY_TCP_STATUS_CONNECTION_FAILED = 0x3000001,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_ALLOCATION_FAILED = 0x3000002,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_SOCKET_BASE_FAILED = 0x3000003,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_WRONG_TRANSPORT = 0x3000004,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_ADDRESS_NOT_ACCEPTED = 0x3000005,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_ADDRESS_COPY_FAILED = 0x3000006,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_NOT_SENT = 0x3000007,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_REFUSED = 0x3000008,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE = 0x3000009,
    ZEL_CS_QUILO_PROXY_TCP_STATUS_CLOSED_BY_PROXY = 0x300000A
};

typedef enum ZelCsQuiloProxyTcpConnState
{
    ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY = 0,
    ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN = 1,
    ZEL_CS_QUILO_PROXY_TCP_OPEN = 2,
    ZEL_CS_QUILO_PROXY_TCP_CLOSED = 3
} ZelCsQuiloProxyTcpConnState;

typedef struct ZelCsQuiloProxyTcpTransport
{
    ZelLayeredTransport head;
    ZelTransport* effectiveBase; /* the embedded TLS transport, or the base */
    ZelTransport* baseTransport;
    ZelCsTlsTransport tlsTransport; /* constructed only with useTls */
    uint8_t useTls;
    uint8_t hasCaList;
    uint8_t tls12Only;
    ZelString caList;
    ZelString cipherList;
    ZelTransportAddress proxyServerAddress; /* on the effective base */
    ZelAllocator* allocator;
} ZelCsQuiloProxyTcpTransport;

typedef struct ZelCsQuiloProxyTcpTransportAddressData
{
    ZelTransportAddress proxyServerAddress; /* first: what the base socket connects to */
    ZelTransportAddress baseLevelAddress;   /* on the effective base, with the link's TLS settings */
    ZelString targetText;                   /* host:port sent in the open request */
    ZelAllocator* allocator;
} ZelCsQuiloProxyTcpTransportAddressData;

typedef struct ZelCsQuiloProxyTcpTransportSocket ZelCsQuiloProxyTcpTransportSocket;

/* What the base socket is started with; its callbacks find the socket again from it. */
typedef struct ZelCsQuiloProxyTcpTransportReceiverRecord
{
    ZelTransportReceiver receiver;
    ZelCsQuiloProxyTcpTransportSocket* socket;
} ZelCsQuiloProxyTcpTransportReceiverRecord;

struct ZelCsQuiloProxyTcpTransportSocket
{
    ZelLayeredTransportSocket head;
    ZelCsQuiloProxyTcpTransportReceiverRecord receiverRecord;
    ZelCsQuiloProxyTcpTransport* transport;
    std::atomic<ZelTransportReceiver*> receiver; /* the upper receiver; NULL while stopped */
    ZelMutex lock;                               /* guards the two fields below */
    uint32_t pendingCount; /* connections whose destroy waits for the end of a report */
    uint8_t destroyPending;
};

typedef struct ZelCsQuiloProxyTcpTransportConnection
{
    ZelTransportConnection base;
    ZelCsQuiloProxyTcpTransport* transport;
    ZelCsQuiloProxyTcpTransportSocket* socket;
    ZelTransportAddress remoteAddressCopy;
    ZelTransportAddress* remoteAddress; /* NULL for incoming connections */
    void* userData;
    ZelAllocator* allocator;
    ZelMutex lock;
    uint32_t state;
    ZelTransportConnection* baseConnection;
    ZelPacketStreamFramer framer;
    uint8_t inFramer;
    ZelThreadId framerThread;
    uint8_t destroyPending;
    ZelPointerList sendQueue; /* built TcpData messages (ZelDataBuffer*) waiting for the tunnel */
    /* Held around every base event: a destroy from another thread waits for it, one from inside a
       report is finished when the event is done. */
    ZelCallbackGuard guard;
} ZelCsQuiloProxyTcpTransportConnection;

/* addressType and caList may be NULL; proxyAddress is host:port of the proxy. */
ZelCsQuiloProxyTcpTransport* ZelCsQuiloProxyTcpTransportConstruct(ZelCsQuiloProxyTcpTransport* transport,
                                                                  const char* addressType,
                                                                  ZelTransport* baseTransport, uint8_t useTls,
                                                                  uint8_t tls12Only, const ZelString* caList,
                                                                  const ZelString* proxyAddress,
                                                                  ZelAllocator* allocator);
/* Sockets and connections must be destroyed first. */
void ZelCsQuiloProxyTcpTransportDestruct(ZelCsQuiloProxyTcpTransport* transport);
ZelTransport* ZelCsQuiloProxyTcpTransportGetTransport(ZelCsQuiloProxyTcpTransport* transport);

ZelTransportAddress* ZelCsQuiloProxyTcpTransportAddressCreate(ZelTransportAddress* out,
                                                              ZelCsQuiloProxyTcpTransport* transport,
                                                              const ZelTransportAddress* proxyServerAddress,
                                                              const ZelTransportAddress* baseLevelAddress,
                                                              const char* text, uint32_t textLength,
                                                              ZelAllocator* allocator);

#endif
