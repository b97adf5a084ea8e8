#ifndef TRANSPORT_ZELSOCKET_H
#define TRANSPORT_ZELSOCKET_H

#include "transport/ZelSocketAddress.h"

/* The status word of the socket layer and of the TCP and UDP transports: 0 is success. */
typedef int32_t ZelStatusCode;

enum
{
    ZEL_SOCKET_STATUS_OK = 0,
    ZEL_SOCKET_STATUS_NOT_INITIALIZED = 1,
    ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED = 2,
    ZEL_SOCKET_STATUS_SOCKET_TYPE_NOT_SUPPORTED = 3,
    ZEL_SOCKET_STATUS_PROTOCOL_NOT_SUPPORTED = 4,
    ZEL_SOCKET_STATUS_ADDRESS_IN_USE = 5,
    ZEL_SOCKET_STATUS_ADDRESS_NOT_AVAILABLE = 6,
    ZEL_SOCKET_STATUS_WOULD_BLOCK = 7,
    ZEL_SOCKET_STATUS_IN_PROGRESS = 8,
    ZEL_SOCKET_STATUS_NETWORK_DOWN = 9,
    ZEL_SOCKET_STATUS_NETWORK_UNREACHABLE = 10,
    ZEL_SOCKET_STATUS_HOST_DOWN = 11,
    ZEL_SOCKET_STATUS_HOST_UNREACHABLE = 12,
    ZEL_SOCKET_STATUS_TIMED_OUT = 13,
    ZEL_SOCKET_STATUS_CONNECTION_REFUSED = 14,
    ZEL_SOCKET_STATUS_NOT_CONNECTED = 15,
    ZEL_SOCKET_STATUS_INVALID_SOCKET = 16,
    ZEL_SOCKET_STATUS_SHUT_DOWN = 17,
    ZEL_SOCKET_STATUS_MESSAGE_TOO_BIG = 18,
    ZEL_SOCKET_STATUS_CONNECTION_RESET = 19,
    ZEL_SOCKET_STATUS_CONNECTION_ABORTED = 20,
    ZEL_SOCKET_STATUS_NO_MEMORY = 21,
    ZEL_SOCKET_STATUS_INTERRUPTED = 22,
    ZEL_SOCKET_STATUS_NO_BUFFER_SPACE = 23,
    ZEL_SOCKET_STATUS_PERMISSION_DENIED = 24,
    ZEL_SOCKET_STATUS_TOO_MANY_SOCKETS = 25,
    ZEL_SOCKET_STATUS_NO_SUCH_SOCKET = 26,
    ZEL_SOCKET_STATUS_OPTION_NOT_SUPPORTED = 27,
    ZEL_SOCKET_STATUS_MISCELLANEOUS = 28
};

/* One piece of a gathered send. */
typedef struct ZelTransportBuffer
{
    const void* data;
    size_t length;
} ZelTransportBuffer;

#define ZEL_SOCKET_SEND_MSG_MAX_BUFFERS 10

/* One operating-system socket. Traffic is marked with the type-of-service (IPv4) or
 * traffic-class (IPv6) option as soon as a DSCP is set; the flow fields keep the state a flow
 * library would need and stay at their starting values here. */
typedef struct ZelSocket
{
    int handle;
    int32_t family;
    uint8_t qosEnabled;
    uint8_t qosUpdateNeeded;
    ZelSocketAddress qosDestination;
    int32_t dscp; /* 0 to 63, -1 while none was set */
} ZelSocket;

ZelSocket* ZelSocketConstruct(ZelSocket* socket, int32_t family, int32_t type, int32_t protocol);
ZelSocket* ZelSocketConstructWithQos(ZelSocket* socket, int32_t family, int32_t type, int32_t protocol);
ZelStatusCode ZelSocketClose(ZelSocket* socket);

ZelSocket* ZelSocketConstructTcp(ZelSocket* socket, int32_t family);
ZelSocket* ZelSocketConstructTcpPlain(ZelSocket* socket, int32_t family);
ZelSocket* ZelSocketConstructTcpBound(ZelSocket* socket, const ZelSocketAddress* local);
ZelSocket* ZelSocketConstructTcpBoundPlain(ZelSocket* socket, const ZelSocketAddress* local);
ZelSocket* ZelSocketConstructTcpBoundSelect(ZelSocket* socket, const ZelSocketAddress* local,
                                            uint32_t reserved, uint8_t withQos);
/* Bound and listening with a backlog of 64. */
ZelSocket* ZelSocketConstructTcpListener(ZelSocket* socket, const ZelSocketAddress* local);
ZelSocket* ZelSocketConstructUdp(ZelSocket* socket, const ZelSocketAddress* local);
/* Bound to port 0 of the wildcard address; any family other than IPv6 means IPv4. */
ZelSocket* ZelSocketConstructUdpAny(ZelSocket* socket, int32_t family);
/* Two connected, blocking TCP sockets over loopback. */
ZelStatusCode ZelSocketConstructPair(ZelSocket pair[2]);

ZelStatusCode ZelSocketBind(ZelSocket* socket, const ZelSocketAddress* address);
/* A non-blocking socket whose connection is under way answers ZEL_SOCKET_STATUS_WOULD_BLOCK. */
ZelStatusCode ZelSocketConnect(ZelSocket* socket, const ZelSocketAddress* address);
/* Dissolves a datagram socket's default destination. */
ZelStatusCode ZelSocketConnectUnspecified(ZelSocket* socket);
ZelStatusCode ZelSocketListen(ZelSocket* socket, int backlog);
ZelSocket* ZelSocketAccept(ZelSocket* newSocket, ZelSocket* listener, ZelSocketAddress* remote,
                           ZelStatusCode* status);
ZelSocket* ZelSocketAcceptPlain(ZelSocket* newSocket, ZelSocket* listener, ZelSocketAddress* remote,
                                ZelStatusCode* status);
ZelStatusCode ZelSocketGetLocalAddress(ZelSocket* socket, ZelSocketAddress* address);
ZelStatusCode ZelSocketGetRemoteAddress(ZelSocket* socket, ZelSocketAddress* address);
/* Clears the vector first. */
ZelStatusCode ZelSocketGetLocalAddresses(ZelSocket* socket, ZelVector<ZelSocketAddress>* addresses);
/* Appends. */
ZelStatusCode ZelSocketGetRemoteAddresses(ZelSocket* socket, ZelVector<ZelSocketAddress>* addresses);
ZelStatusCode ZelSocketShutdown(ZelSocket* socket, int how);

/* Flags are not used. A receive of 0 bytes with status 0 means the peer closed. */
ZelStatusCode ZelSocketSend(ZelSocket* socket, const void* data, size_t length, int flags, size_t* sent);
ZelStatusCode ZelSocketReceive(ZelSocket* socket, void* buffer, size_t size, int flags, size_t* received);
ZelStatusCode ZelSocketReceiveFrom(ZelSocket* socket, void* buffer, size_t size, int flags, size_t* received,
                                   ZelSocketAddress* source);
ZelStatusCode ZelSocketSendTo(ZelSocket* socket, const void* data, size_t length, int flags, size_t* sent,
                              const ZelSocketAddress* destination);
/* At most ZEL_SOCKET_SEND_MSG_MAX_BUFFERS buffers, sent in order as one datagram or run of bytes. */
ZelStatusCode ZelSocketSendMsg(ZelSocket* socket, const ZelTransportBuffer* buffers, uint32_t count,
                               int flags, size_t* sent, const ZelSocketAddress* destination);

ZelStatusCode ZelSocketSetSendBufferSize(ZelSocket* socket, int32_t size);
ZelStatusCode ZelSocketGetSendBufferSize(ZelSocket* socket, int32_t* size);
ZelStatusCode ZelSocketSetReceiveBufferSize(ZelSocket* socket, int32_t size);
ZelStatusCode ZelSocketGetReceiveBufferSize(ZelSocket* socket, int32_t* size);
ZelStatusCode ZelSocketSetDscp(ZelSocket* socket, int32_t dscp);
ZelStatusCode ZelSocketGetDscp(ZelSocket* socket, int32_t* dscp);
ZelStatusCode ZelSocketSetNoDelay(ZelSocket* socket, uint8_t noDelay);
ZelStatusCode ZelSocketGetNoDelay(ZelSocket* socket, uint8_t* noDelay);
ZelStatusCode ZelSocketSetNonBlocking(ZelSocket* socket);
ZelStatusCode ZelSocketSetBlocking(ZelSocket* socket);
ZelStatusCode ZelSocketGetType(ZelSocket* socket, int32_t* type);
/* The pending error of the socket, or the error of asking for it. */
ZelStatusCode ZelSocketGetError(ZelSocket* socket);
ZelStatusCode ZelSocketGetLastError(void);
/* A connection option kept for the transports' tables: always 1, setting it does nothing. */
ZelStatusCode ZelSocketGetFurther(ZelSocket* socket, uint8_t* further);
ZelStatusCode ZelSocketSetFurther(ZelSocket* socket, uint8_t further);

/* 8 background (1), 40 excellent effort (2), 56 voice (4), else best effort (0). */
int32_t ZelSocketDscpToTrafficType(int32_t dscp);
/* (dscp & 63) << 2 */
int32_t ZelSocketDscpToTos(int32_t dscp);

const char* ZelSocketStatusName(ZelStatusCode status);
ZelStatusCode ZelSocketErrorCodeToStatus(int error);

/* The transport module's QoS pair: true, with the flow library left unavailable. */
ZelBool ZelSocketQosLoad(void);
void ZelSocketQosUnload(void);

#endif
