#ifndef TRANSPORT_ZELTURNTRANSPORT_H
#define TRANSPORT_ZELTURNTRANSPORT_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelTurnClient.h"

/* A TURN allocation seen as a transport: a socket is one allocation, its local address the relayed
   address, a connection a channel (TURN UDP) or a TCP relay connection (TURN TCP) to one peer. The
   underlying transport reaches the TURN server. */

typedef struct ZelTurnTransport
{
    ZelTransport transport; /* first: points at the TURN UDP or TURN TCP table */
    ZelTransport* underlying;
    ZelString plugInName; /* "TURN UDP/..." or "TURN TCP/..." */
    ZelTransportAddress defaultLocalAddress; /* on the underlying transport */
    ZelSharedPtr defaultDestination;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
} ZelTurnTransport;

/* The plug-in data of every address of a TURN transport. */
typedef struct ZelTurnTransportAddressData
{
    ZelTransportAddress address; /* an explicit local address for the underlying socket */
    ZelSharedPtr destination;
    ZelString username;
    ZelString password;
    ZelVector<ZelIpAddress> permissions; /* installed when an allocation is made with this address */
    uint8_t addressPresent;
    uint8_t destinationPresent;
    uint8_t usernamePresent;
    uint8_t passwordPresent;
    uint8_t ownLocalBinding; /* bind the underlying socket per address, not at the default address */
    uint8_t useDestination;
    uint8_t spare[2];
    ZelAllocator* allocator;
} ZelTurnTransportAddressData;

typedef struct ZelTurnSocket
{
    ZelTransportSocket header;
    ZelTurnListener listener; /* the allocation's callbacks find the socket from it */
    ZelTransportSocket* underlying;
    ZelSharedPtr client;
    ZelSharedPtr destination;
    ZelSharedPtr allocation;
    ZelMutex lock; /* receiver, started and closed; never held across a receiver call */
    ZelBool started;
    ZelBool closed;
    uint8_t addressFamily; /* 1 IPv4, 2 IPv6 */
    ZelTransportReceiver* receiver;
    ZelTurnTransport* transport;
    /* Under lock: the UDP records. Records to one peer share its channel, and each hears its bind. */
    struct ZelTurnTransportConnection* onChannels;
    /* Under lock: the peer of the relayed datagram being handed to the receiver, and on which thread; a
       connection the receiver opens to it then is bound to a channel only when it sends, and only while
       unsolicited stays below its bound, so that datagrams from ever new ports cannot use up the
       allocation's channels or flood the server with binds. */
    const ZelSocketAddress* delivering;
    ZelThreadId deliveringThread;
    uint32_t unsolicited; /* channels bound so */
    ZelCondition bindEnded; /* on lock: a first send's bind ended, so that sends waiting for it go on */
} ZelTurnSocket;

/* One channel or relay connection; its user pointer is this record. */
typedef struct ZelTurnTransportConnection
{
    ZelTransportConnection connection;
    ZelSharedPtr relay; /* empty on a record to a datagram's source until it sends */
    ZelSocketAddress peer;
    ZelTurnSocket* socket;
    void* userData;
    struct ZelTurnTransportConnection* nextOnChannels;
    ZelBool reported; /* under the socket's lock: the channel's bind outcome reached this record */
    ZelBool binding;  /* under the socket's lock: a first send is binding the channel; others wait for it */
    ZelBool shutDown; /* under the socket's lock: no channel is bound after ShutDown */
    /* Held by a channel's report on its way to the record, entered while the record is linked; the
       destruction retires it, so the record outlives the reports under way and hears no more. */
    ZelCallbackGuard guard;
} ZelTurnTransportConnection;

/* Starts base, OS services, transports, crypto and STUN, registers "ZelTurn", builds the SOFTWARE text
   and the TURN transport tables. */
ZelBool ZelTurnModuleInitialize(void);
void ZelTurnModuleUninitialize(void);

/* local may be NULL; username and password apply only together. */
ZelTurnTransport* ZelTurnUdpTransportConstruct(ZelTurnTransport* transport, ZelTransport* underlying,
                                               const ZelTransportAddress* local, const ZelTransportAddress* server,
                                               const char* username, const char* password,
                                               ZelTimerManager* timerManager, ZelAllocator* allocator);
ZelTurnTransport* ZelTurnTcpTransportConstruct(ZelTurnTransport* transport, ZelTransport* underlying,
                                               const ZelTransportAddress* local, const ZelTransportAddress* server,
                                               const char* username, const char* password,
                                               ZelTimerManager* timerManager, ZelAllocator* allocator);
/* Sockets must be destroyed first. */
void ZelTurnUdpTransportDestruct(ZelTurnTransport* transport);
void ZelTurnTcpTransportDestruct(ZelTurnTransport* transport);
ZelTransport* ZelTurnTransportGetTransport(ZelTurnTransport* transport);

/* The wildcard address of the server's family on a datagram transport, else the transport's default
   address in "act" mode. */
ZelTransportAddress* ZelTransportAddressConstructTurnDefaultLocalAddr(ZelTransportAddress* address,
                                                                      ZelTransport* underlying,
                                                                      const ZelTransportAddress* server);

#endif
