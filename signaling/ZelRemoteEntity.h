#ifndef SIGNALING_ZELREMOTEENTITY_H
#define SIGNALING_ZELREMOTEENTITY_H

#include "signaling/ZelProtocolStack.h"
#include "transport/ZelTransportAddress.h"

/* Threads that ever dispatched or sent on one remote; idle records make room past this. */
#define ZEL_REMOTE_ENTITY_MAX_THREAD_STATES 64

typedef struct ZelRemoteEntityThreadState
{
    uint32_t threadId;
    int32_t depth; /* request callbacks of this remote running on the thread */
    ZelVector<ZelTransaction*> deferred;
} ZelRemoteEntityThreadState;

/* Outcomes of adding a text to the packet. */
enum
{
    ZEL_REMOTE_ENTITY_ADD_FAILED = 0,
    ZEL_REMOTE_ENTITY_ADD_SENT = 1,
    ZEL_REMOTE_ENTITY_ADD_QUEUED = 2,
    ZEL_REMOTE_ENTITY_ADD_QUEUED_AFTER_SEND = 3,
    ZEL_REMOTE_ENTITY_ADD_WAITING = 4
};

/* One peer of a protocol stack, named by its URI: it numbers and sends requests, answers received
   ones, acknowledges responses and owns the connections or tunnel that reach the peer. */
struct ZelRemoteEntity
{
    ZelMutex lock;
    ZelString remoteUri;
    ZelString localUri;
    ZelVector<ZelTransaction*> waiting;
    ZelVector<ZelTransaction*> pending;
    ZelVector<ZelTransaction*> sent;
    ZelVector<ZelTransaction*> failed;
    ZelVector<ZelTransaction*> tunnelSent;
    ZelVector<ZelTransaction*> tunnelFailed;
    ZelVector<ZelRemoteEntityThreadState*> threadStates;
    ZelString packet; /* the envelope prefix, then the texts of the packet being assembled */
    ZelString suffix;
    uint32_t prefixLength;
    ZelString ackText;
    const ZelProtocolStackConfig* config;
    ZelTransactionManager manager;
    uint8_t hasAddress;
    ZelTransportAddress address;
    int32_t refs; /* under the stack's lock */
    uint8_t waitingText;
    uint8_t stopped;
    ZelTimer* packetTimer;
    uint32_t nextRequestNumber;
    ZelTransport* transport;
    ZelTransportSocket* socket;
    ZelStackConnection* outbound;
    ZelStackConnection* inbound;
    ZelProtocolTunnel* tunnel;
    const char* localName;
    ZelProtocolStack* stack;       /* NULL once the stack went first: only the holders' references are left */
    ZelAllocator* orphanAllocator; /* frees the record at the last of those */
};

ZelRemoteEntity* ZelRemoteEntityConstruct(ZelRemoteEntity* remote, const char* remoteUri, const char* localName,
                                          const ZelProtocolStackConfig* config, ZelTransport* transport,
                                          ZelTransportSocket* socket, const ZelTransportAddress* address,
                                          ZelProtocolStack* stack);
void ZelRemoteEntityDestruct(ZelRemoteEntity* remote);
void ZelRemoteEntityAddReference(ZelRemoteEntity* remote);
void ZelRemoteEntityDelete(ZelRemoteEntity* remote);

/* The transaction (no reference for the caller; valid while in its table) or NULL, in which case
   the callback never runs. */
ZelTransaction* ZelRemoteEntitySendRequest(ZelRemoteEntity* remote, ZelTransactionMessage* message,
                                           ZelTransactionCallback callback, void* userData);
/* Consumes the reference the request callback brought; NULL declines the request. */
ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity* remote, ZelTransactionMessage* message,
                                    ZelTransaction* transaction);
ZelBool ZelRemoteEntitySendMessage(ZelRemoteEntity* remote, const char* text);

/* Called by the protocol for the contents of a received packet. */
void ZelRemoteEntityProcessRequest(ZelRemoteEntity* remote, ZelTransactionMessage* message);
void ZelRemoteEntityProcessResponse(ZelRemoteEntity* remote, ZelTransactionMessage* message);
void ZelRemoteEntityProcessResponseAck(ZelRemoteEntity* remote, uint32_t number);
void ZelRemoteEntityUpdateSourceUri(ZelRemoteEntity* remote, const char* uri);
void ZelRemoteEntityAppendSourceUri(ZelRemoteEntity* remote, const char* text);

ZelBool ZelRemoteEntityIsSecure(ZelRemoteEntity* remote);
void ZelRemoteEntityLogStatistics(ZelRemoteEntity* remote);
const char* ZelRemoteEntityGetUri(const ZelRemoteEntity* remote);
/* A copy of the local URI, under the lock. */
ZelBool ZelRemoteEntityGetLocalUri(ZelRemoteEntity* remote, ZelString* output);

/* Packet assembly; the first two with the remote's lock held. */
uint32_t ZelRemoteEntityAddTransaction(ZelRemoteEntity* remote, ZelTransaction* transaction, const ZelString* text,
                                       ZelTimer** timer, ZelBool immediate);
ZelBool ZelRemoteEntitySendPacket(ZelRemoteEntity* remote);
/* Consumes one reference of the transaction. */
ZelBool ZelRemoteEntitySendTransaction(ZelRemoteEntity* remote, ZelTransaction* transaction);
void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity* remote, ZelBool success,
                                       ZelVector<ZelTransaction*>* transactions);

/* For the stack and its connections. */
void ZelRemoteEntityStop_(ZelRemoteEntity* remote);
void ZelRemoteEntitySetAddress_(ZelRemoteEntity* remote, const ZelTransportAddress* address);
ZelStackConnection* ZelRemoteEntitySetInboundConnection_(ZelRemoteEntity* remote, ZelStackConnection* connection);
/* True when it was the remote's; the caller then owns it. */
ZelBool ZelRemoteEntityClearConnection_(ZelRemoteEntity* remote, ZelStackConnection* connection);
void ZelRemoteEntitySetTunnel_(ZelRemoteEntity* remote, ZelProtocolTunnel* tunnel);
void ZelRemoteEntityOnConnectComplete_(ZelRemoteEntity* remote, ZelBool success);
void ZelRemoteEntityResendTransaction_(ZelTransaction* transaction, void* remote);
/* True when the source address matches the remote's known one (or it has none yet). */
ZelBool ZelRemoteEntityAcceptsSource_(ZelRemoteEntity* remote, const ZelTransportAddress* source);
/* True when the connection comes from the host the remote is known at (or nothing is known). */
ZelBool ZelRemoteEntityAcceptsConnection_(ZelRemoteEntity* remote, ZelStackConnection* connection);

#endif
