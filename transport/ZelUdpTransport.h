#ifndef TRANSPORT_ZELUDPTRANSPORT_H
#define TRANSPORT_ZELUDPTRANSPORT_H

#include "Zel/Os/ZelMutex.h"
#include "transport/ZelNetworkInterfaceListener.h"
#include "transport/ZelSocketEngine.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <atomic>

/* UDP behind the transport plug-in tables ("UDP"): bound datagram sockets, RTP/RTCP pairs on an
 * even port and the next, and connections that are only a destination. */

#define ZEL_UDP_RECEIVE_BUFFER_SIZE 65536

/* Load of one engine, guarded by the statistics lock; the receive buffer belongs to the engine's
 * thread, which reads one datagram at a time. */
typedef struct ZelUdpEngine
{
    ZelSocketEngine* engine;
    int32_t sockets;
    uint32_t packets;
    uint32_t bytes;
    ZelTime lastDecay;
    uint8_t receiveBuffer[ZEL_UDP_RECEIVE_BUFFER_SIZE];
} ZelUdpEngine;

typedef struct ZelUdpTransport
{
    ZelTransport transport; /* first: the record is its own plug-in object */
    ZelUdpEngine* engines;
    uint32_t engineCount;
    ZelMutex statisticsLock;
    ZelNetworkInterfaceListenerManager interfaceListeners; /* watches of its sockets */
    uint64_t bytesSent;
    uint64_t bytesReceived;
    ZelAllocator* allocator;
} ZelUdpTransport;

typedef struct ZelUdpSocket
{
    ZelTransportSocket base;
    ZelSocket socket; /* bound, non-blocking, with QoS */
    ZelSocketListener listener;
    ZelNetworkInterfaceListener interfaceListener;
    std::atomic<ZelTransportReceiver*> receiver; /* NULL while stopped */
    ZelUdpEngine* engine;
    ZelUdpTransport* transport;
} ZelUdpSocket;

/* Only a destination: every datagram of the socket reaches the receiver, whoever sent it. */
typedef struct ZelUdpConnection
{
    ZelTransportConnection connection;
    ZelSocketAddress remoteAddress;
    ZelUdpSocket* socket;
} ZelUdpConnection;

ZelUdpTransport* ZelUdpTransportConstructWithEngines(ZelUdpTransport* transport, ZelSocketEngine* const* engines,
                                                     uint32_t count, ZelAllocator* allocator);
ZelUdpTransport* ZelUdpTransportConstruct(ZelUdpTransport* transport, ZelSocketEngine* engine,
                                          ZelAllocator* allocator);
/* Sockets must be destroyed first. */
void ZelUdpTransportDestruct(ZelUdpTransport* transport);
ZelTransport* ZelUdpTransportGetTransport(ZelUdpTransport* transport);
uint64_t ZelUdpTransportGetBytesSent(ZelUdpTransport* transport);
uint64_t ZelUdpTransportGetBytesReceived(ZelUdpTransport* transport);
ZelUdpEngine* PickEngine(ZelUdpTransport* transport);

/* One bind: the address's own port, the only port of a one-port range, a system-chosen port for
 * the full range, else a random port of the range. With pair set the port's parity follows even. */
ZelBool OpenSocketOnce(ZelUdpTransport* transport, ZelSocket* socket, const ZelSocketAddress* local,
                       uint16_t* port, ZelBool* random, uint16_t min, uint16_t max, ZelBool pair,
                       ZelBool even, ZelStatusCode* status);
/* Two sockets on an even port and the next odd one, or on the ports the addresses name. */
ZelBool OpenSocketPair(ZelUdpTransport* transport, const ZelSocketAddress* local1,
                       const ZelSocketAddress* local2, uint16_t min, uint16_t max, ZelSocket* socket1,
                       ZelSocket* socket2, ZelStatusCode* status1, ZelStatusCode* status2);

/* Plug-in operations. */
ZelTransportSocket* ZelUdpTransportCreateSocket(ZelTransport* transport, const ZelTransportAddress* local,
                                                ZelStatusCode* status);
ZelBool ZelUdpTransportCreateSocketPair(ZelTransport* transport, const ZelTransportAddress* local1,
                                        const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                        ZelTransportSocket** socket2, ZelStatusCode* status1,
                                        ZelStatusCode* status2);
void ZelUdpTransportDestroySocket(ZelTransport* transport, ZelTransportSocket* socket);
ZelTransportAddress* ZelUdpTransportConstructAddressFromString(ZelTransport* transport, ZelTransportAddress* address,
                                                               const char* text, size_t length);
ZelBool ZelUdpSocketStartAsync(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* completion,
                               ZelStatusCode* status);
void ZelUdpSocketStop(ZelTransportSocket* socket);
ZelTransportConnection* ZelUdpSocketCreateConnection(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                                     void* userData, int32_t* state, ZelStatusCode* status);
void ZelUdpSocketDestroyConnection(ZelTransportSocket* socket, ZelTransportConnection* connection);
ZelBool ZelUdpSocketGetLocalAddress(ZelTransportSocket* socket, ZelTransportAddress* address);
ZelBool ZelUdpConnectionSend(ZelTransportConnection* connection, const void* data, size_t length);
ZelBool ZelUdpConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                uint32_t count);
/* The readable condition of every UDP socket. */
void ZelUdpSocketReceive(ZelSocketListener* listener, const ZelSocketPacketInfo* info, void* userData);

#endif
