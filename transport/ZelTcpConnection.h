#ifndef TRANSPORT_ZELTCPCONNECTION_H
#define TRANSPORT_ZELTCPCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "transport/ZelAsyncSender.h"
#include "transport/ZelTcpTransport.h"

enum
{
    ZEL_TCPCONNECTION_DESTROY_Live = 0,
    ZEL_TCPCONNECTION_DESTROY_Destroying = 1,
    ZEL_TCPCONNECTION_DESTROY_Lingering = 2, /* in the transport's destroyed list */
    ZEL_TCPCONNECTION_DESTROY_Deferred = 3,  /* destroyed inside its own receiver call, which finishes it */
    ZEL_TCPCONNECTION_DESTROY_Expired = 4
};

/* What a destroyed connection still waits for; it is freed once all four are set. */
enum
{
    ZEL_TCPCONNECTION_WAIT_SenderClosed = 0x1, /* the sending direction was shut down */
    ZEL_TCPCONNECTION_WAIT_ReceiveDone = 0x2,  /* end of stream, address lost, or not connected */
    ZEL_TCPCONNECTION_WAIT_Destroyed = 0x4,
    ZEL_TCPCONNECTION_WAIT_ConnectHandled = 0x8,
    ZEL_TCPCONNECTION_WAIT_All = 0xF
};

/* A lingering connection still finishing its graceful close is forced after this long. */
#define ZEL_TCPCONNECTION_LINGER_TIME 10000000000LL
/* At most this many linger at once, the oldest forced first: peers that never close what this side
   closed must not take every descriptor of the process. */
#define ZEL_TCPCONNECTION_MAX_LINGERING 256u

typedef struct ZelTcpConnection
{
    ZelSocketAddress remoteAddress;
    ZelSocket socket;
    ZelTransportConnection connection; /* what users hold */
    ZelMutex lock;
    /* Ordered: one thread at a time talks to the receiver; a destroy retires it. */
    ZelCallbackGuard guard;
    ZelSocketListener listener;
    ZelNetworkInterfaceListener interfaceListener;
    ZelAsyncSender sender;
    ZelBool closed; /* end of stream or address loss already handled */
    ZelBool connectPending; /* outbound, until its outcome is taken for reporting */
    int32_t state;
    int32_t destroyState;
    /* ZEL_TCPCONNECTION_WAIT_ bits. The handler that sets one touches the connection no more. */
    uint32_t waitFlags;
    ZelTime destroyTime;
    ZelPointerListNode* destroyedNode;
    ZelBool expiring;
    void* userData;
    ZelTransportReceiver* receiver;
    ZelTcpEngine* engine;
    ZelTcpTransport* transport;
} ZelTcpConnection;

ZelTransportConnection* ZelTcpSocketCreateConnection(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                                     void* userData, int32_t* state, ZelStatusCode* status);
void ZelTcpSocketDestroyConnection(ZelTransportSocket* socket, ZelTransportConnection* connection);
/* Closes lingering connections: all of them when forced, else those destroyed over 10 s ago. */
void ZelTcpTransportExpireConnections(ZelTcpTransport* transport, ZelBool forced);
/* The accepting condition of every listening TCP socket. */
void ZelTcpSocketOnAccept_(ZelSocketListener* listener, void* userData);
/* The removal callback of a connection's watch on its local address: reports "Network down". */
void ZelTcpConnectionAddressRemoved(ZelNetworkInterfaceListener* listener, const ZelIpAddress* removed,
                                    void* userData);

int32_t ZelTcpConnectionGetState(ZelTransportConnection* connection);
void ZelTcpConnectionShutDown(ZelTransportConnection* connection);
ZelBool ZelTcpConnectionSend(ZelTransportConnection* connection, const void* data, size_t length);
ZelBool ZelTcpConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                uint32_t count);

#endif
