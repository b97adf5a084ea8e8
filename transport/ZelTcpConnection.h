#ifndef TRANSPORT_ZELTCPCONNECTION_H
#define TRANSPORT_ZELTCPCONNECTION_H

#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelThread.h"
#include "transport/ZelAsyncSender.h"
#include "transport/ZelTcpTransport.h"

/* Wait flags: a destroyed connection is freed once all four are set. */
#define ZEL_TCPCONNECTION_WAIT_SENDER_CLOSED 0x1u
#define ZEL_TCPCONNECTION_WAIT_RECEIVE_DONE 0x2u /* end of stream, address lost, or not yet connected */
#define ZEL_TCPCONNECTION_WAIT_DESTROYED 0x4u
#define ZEL_TCPCONNECTION_WAIT_CONNECT_HANDLED 0x8u
#define ZEL_TCPCONNECTION_WAIT_ALL 0xFu

enum
{
    ZEL_TCPCONNECTION_DESTROY_Live = 0,
    ZEL_TCPCONNECTION_DESTROY_Destroying = 1,
    ZEL_TCPCONNECTION_DESTROY_Lingering = 2, /* in the transport's destroyed list */
    ZEL_TCPCONNECTION_DESTROY_Deferred = 3,  /* destroyed inside one of its own receiver calls */
    ZEL_TCPCONNECTION_DESTROY_Expired = 4
};

/* A lingering connection still finishing its graceful close is forced after this long. */
#define ZEL_TCPCONNECTION_LINGER_TIME 10000000000LL

typedef struct ZelTcpConnection
{
    ZelSocketAddress remoteAddress;
    ZelSocket socket;
    ZelTransportConnection connection; /* what users hold */
    ZelMutex lock;
    ZelCondition guardCondition;
    ZelSocketListener listener;
    ZelNetworkInterfaceListener interfaceListener;
    ZelAsyncSender sender;
    uint32_t callbackDepth; /* receiver calls in progress on the owner thread */
    uint32_t guardWaiters;
    ZelThreadId owner;
    ZelBool ownerSet;
    ZelBool closed; /* end of stream or address loss already handled */
    ZelBool connectPending; /* outbound, until its outcome is taken for reporting */
    int32_t state;
    int32_t destroyState;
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
void ZelTcpSocketOnAccept(ZelSocketListener* listener, void* userData);
/* The removal callback of a connection's watch on its local address: reports "Network down". */
void ZelTcpConnectionAddressRemoved(ZelNetworkInterfaceListener* listener, const ZelIpAddress* removed,
                                    void* userData);

int32_t ZelTcpConnectionGetState(ZelTransportConnection* connection);
void ZelTcpConnectionShutDown(ZelTransportConnection* connection);
ZelBool ZelTcpConnectionSend(ZelTransportConnection* connection, const void* data, size_t length);
ZelBool ZelTcpConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers,
                                uint32_t count);

#endif
