#ifndef WEB_ZELCSQUILOPROXYUDPTRANSPORT_H
#define WEB_ZELCSQUILOPROXYUDPTRANSPORT_H

#include "transport/ZelLayeredTransport.h"
#include "transport/ZelPacketStreamFramer.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTimer.h"
#include "web/ZelCsTlsTransport.h"

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThread.h"

/* A datagram transport whose sockets live on a proxy of the conferencing service: the client holds
 * each through a TCP or TLS link to the proxy and the proxy tunnel messages. A socket measures its
 * link every second and moves its proxy socket onto a new link when the old one degrades. */

enum
{
    ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE = 0x2000001,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_ALLOCATION_FAILED = 0x2000002,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_BASE_FAILED = 0x2000003,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_WRONG_TRANSPORT = 0x2000004,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_ADDRESS_FAILED = 0x2000005,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_SEND_FAILED = 0x2000006,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_FAILED = 0x2000007,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_REFUSED = 0x2000008,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_UNEXPECTED = 0x2000009,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_PORT_AT_END = 0x200000a,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_TLS_SETTINGS = 0x200000b,
    ZEL_CS_QUILO_PROXY_UDP_STATUS_NO_ANSWER = 0x200000c
};

/* Socket states. */
enum
{
    ZEL_CS_QUILO_PROXY_UDP_LINK_OPENING = 0,
    ZEL_CS_QUILO_PROXY_UDP_CREATE_SENT = 1,
    ZEL_CS_QUILO_PROXY_UDP_OPEN = 2,
    ZEL_CS_QUILO_PROXY_UDP_FAILED = 3
};

/* Ping states of the link supervision. */
enum
{
    ZEL_CS_QUILO_PROXY_PING_IDLE = 0,
    ZEL_CS_QUILO_PROXY_PING_SENT = 1,
    ZEL_CS_QUILO_PROXY_PING_ANSWERED = 2,
    ZEL_CS_QUILO_PROXY_PING_REPLACE = 3
};

#define ZEL_CS_QUILO_PROXY_CREATE_WAIT 15000000000LL
#define ZEL_CS_QUILO_PROXY_PING_TICK 1000000000LL
#define ZEL_CS_QUILO_PROXY_PING_LIMIT 500000000LL
#define ZEL_CS_QUILO_PROXY_PING_GROWTH 100000000LL
#define ZEL_CS_QUILO_PROXY_REPLACEMENT_WAIT 15000000000LL

typedef struct ZelCsQuiloProxyUdpTransport
{
    ZelLayeredTransport head;
    ZelTransport* linkTransport; /* the TCP transport, or the embedded TLS transport */
    ZelTransport* tcpTransport;
    ZelCsTlsTransport tlsTransport; /* constructed only with useTls */
    uint8_t useTls;
    uint8_t hasCaList;
    uint8_t tls12Only;
    ZelString caList;
    ZelTransportAddress proxyAddress; /* on the link transport */
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
} ZelCsQuiloProxyUdpTransport;

/* "host:port" in the proxy's notation; "0.0.0.0:0" when made without text. */
typedef struct ZelCsQuiloProxyUdpTransportAddressData
{
    ZelString text;
    ZelAllocator* allocator;
} ZelCsQuiloProxyUdpTransportAddressData;

typedef struct ZelCsQuiloProxyUdpTransportSocket
{
    ZelTransportSocket header;
    ZelCsQuiloProxyUdpTransport* transport;
    ZelTransportAddress localAddress; /* its port is the one asked of the proxy */
    ZelTransport* linkTransport;
    ZelTransportReceiver linkReceiver; /* what every link socket reports to */
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
    ZelMutex lock;           /* guards everything below */
    ZelSemaphore wait;       /* the create-UDP answer, or the link's failure, came */
    uint32_t state;
    ZelStatusCode status;
    uint32_t pingState;
    ZelTransportReceiver* receiver;
    ZelTransportSocket* linkSocket;
    ZelTransportConnection* linkConnection;
    ZelTransportSocket* replacementSocket;
    ZelTransportConnection* replacementConnection;
    ZelTime replacementStart;
    ZelTransportSocket* replacedSocket;
    ZelTransportConnection* replacedConnection;
    uint32_t pingSequence;
    ZelTime pingSendTime;
    ZelTime lastRoundTrip;
    ZelCsTimer* pingTimer;
    ZelString allocatedAddress;
    uint8_t allocatedValid;
    ZelPacketStreamFramer framer;
    uint8_t framerConstructed;
    /* A link's data is being parsed, known under the lock (the guard's hold is not): a switch of
       link waits for the parse's end. */
    uint8_t framerInUse;
    uint8_t switchPending;
    /* Held while a link's data is handed on: a destroy from another thread waits for it, one from
       inside the user's call finishes when the data is handled. */
    ZelCallbackGuard guard;
} ZelCsQuiloProxyUdpTransportSocket;

typedef struct ZelCsQuiloProxyUdpTransportConnection
{
    ZelTransportConnection base;
    ZelCsQuiloProxyUdpTransport* transport;
    ZelCsQuiloProxyUdpTransportSocket* socket;
    ZelTransportAddress destination; /* of this transport */
    void* userData;
    ZelAllocator* allocator;
} ZelCsQuiloProxyUdpTransportConnection;

/* proxyAddress is "host:port" of the proxy; caList a PEM file name or NULL. */
ZelCsQuiloProxyUdpTransport*
ZelCsQuiloProxyUdpTransportConstruct(ZelCsQuiloProxyUdpTransport* transport, const char* addressType,
                                     ZelTransport* tcpTransport, ZelBool useTls, ZelBool tls12Only,
                                     const ZelString* caList, const ZelString* proxyAddress,
                                     ZelTimerManager* timerManager, ZelAllocator* allocator);
void ZelCsQuiloProxyUdpTransportDestruct(ZelCsQuiloProxyUdpTransport* transport);
ZelTransport* ZelCsQuiloProxyUdpTransportGetTransport(ZelCsQuiloProxyUdpTransport* transport);

/* Replaces the address's plug-in data with the text; sets its socket address when the whole text
 * is one. */
ZelBool ZelCsQuiloProxyUdpTransportAddressCreate(ZelTransportAddress* address, const char* text,
                                                 size_t length, ZelAllocator* allocator);
/* The number after the first colon; 0 without one. */
uint16_t ZelCsQuiloProxyUdpTransportGetPortNum(const ZelString* text);

/* The supervision tick; its timer runs it every second. */
void ZelCsQuiloProxyUdpTransportPingTimer(ZelTimer* timer, void* socket);

#endif
