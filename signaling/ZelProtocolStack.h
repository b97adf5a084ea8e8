#ifndef SIGNALING_ZELPROTOCOLSTACK_H
#define SIGNALING_ZELPROTOCOLSTACK_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelProtocolStackConfig.h"
#include "signaling/ZelTransaction.h"
#include "transport/ZelTransport.h"

/* The transaction layer under the signaling stacks: transports and listeners, tunnels, the table
   of remote entities by URI, the accounting of stream connections, and a thread that destroys
   remotes whose last reference went. It knows no message vocabulary: a protocol object turns
   bytes into messages and messages into text. */

typedef struct ZelProtocolStack ZelProtocolStack;
typedef struct ZelStackConnection ZelStackConnection;
typedef struct ZelProtocol ZelProtocol;
typedef struct ZelProtocolStream ZelProtocolStream;
typedef struct ZelProtocolTunnel ZelProtocolTunnel;

typedef struct ZelProtocolPlugIn
{
    /* One datagram or tunnel packet: a NUL-terminated text. */
    void (*ProcessPacket)(ZelProtocol* protocol, const char* packet, size_t length, ZelProtocolStack* stack,
                          ZelTransport* transport, const ZelTransportAddress* source, void* tunnel);
    ZelProtocolStream* (*CreateStream)(ZelProtocol* protocol, ZelStackConnection* connection,
                                       ZelRemoteEntity* remote);
    /* The texts that open and close every packet between the two URIs. */
    ZelBool (*BuildEnvelope)(ZelProtocol* protocol, const ZelString* localUri, const ZelString* remoteUri,
                             ZelString* prefix, ZelString* suffix);
    /* May be NULL: the text of a SENT or RECEIVED packet line with secrets masked, into output. */
    ZelBool (*Redact)(ZelProtocol* protocol, const char* text, size_t length, ZelString* output);
} ZelProtocolPlugIn;

struct ZelProtocol
{
    const ZelProtocolPlugIn* plugIn;
};

typedef struct ZelProtocolStreamPlugIn
{
    void (*Delete)(ZelProtocolStream* stream);
    void (*ProcessData)(ZelProtocolStream* stream, const uint8_t* bytes, size_t length);
    ZelBool (*Send)(ZelProtocolStream* stream, ZelTransportConnection* connection, ZelTransport* transport,
                    const char* text, size_t length);
} ZelProtocolStreamPlugIn;

struct ZelProtocolStream
{
    const ZelProtocolStreamPlugIn* plugIn;
};

typedef struct ZelProtocolTunnelPlugIn
{
    /* The vector (from the stack's allocator) passes to the tunnel on success; it reports
       delivery later through ZelRemoteEntityTunnelSendComplete. */
    ZelBool (*Send)(ZelProtocolTunnel* tunnel, const char* packet, size_t length,
                    ZelVector<ZelTransaction*>* transactions);
    void (*Delete)(ZelProtocolTunnel* tunnel);
} ZelProtocolTunnelPlugIn;

struct ZelProtocolTunnel
{
    const ZelProtocolTunnelPlugIn* plugIn;
};

typedef ZelProtocolTunnel* (*ZelProtocolTunnelFactory)(ZelRemoteEntity* remote, void* argument,
                                                       ZelAllocator* allocator);

/* A received request: the transaction comes with one reference that the callee hands back
   through ZelRemoteEntitySendResponse, with a response or with NULL. */
typedef void (*ZelProtocolStackRequestCallback)(ZelProtocolStack* stack, ZelRemoteEntity* remote,
                                                ZelTransaction* transaction, ZelTransactionMessage* request,
                                                void* userData);

typedef struct ZelProtocolStackRegistration
{
    ZelTransport* transport;
    ZelProtocolStackConfig config;
} ZelProtocolStackRegistration;

typedef struct ZelProtocolStackListener
{
    ZelString name; /* the local URI under which it was added */
    ZelProtocolStackRegistration* registration;
    ZelTransportSocket* socket;
} ZelProtocolStackListener;

typedef struct ZelProtocolStackTunnelRecord
{
    ZelString name;
    ZelProtocolStackConfig config;
    ZelProtocolTunnelFactory factory;
} ZelProtocolStackTunnelRecord;

/* A node of the circular list of inbound connections not yet bound to a remote, oldest first. */
typedef struct ZelProtocolStackConnectionNode
{
    struct ZelProtocolStackConnectionNode* previous;
    struct ZelProtocolStackConnectionNode* next;
    ZelStackConnection* connection;
} ZelProtocolStackConnectionNode;

enum
{
    ZEL_PROTOCOL_STACK_STOPPED = 0,
    ZEL_PROTOCOL_STACK_STARTED = 1
};

/* Unbound inbound connections a stack keeps at once; more are refused. */
#define ZEL_PROTOCOL_STACK_MAX_NEW_CONNECTIONS 256
/* How long an inbound connection may stay silent before the next arrival closes it. */
#define ZEL_PROTOCOL_STACK_NEW_CONNECTION_TIMEOUT (10LL * 1000 * 1000 * 1000)

struct ZelProtocolStack
{
    ZelMutex lock; /* the remote table, the new-connection list, connection states, remote counts */
    int32_t state;
    ZelVector<ZelProtocolStackRegistration*> registrations;
    ZelVector<ZelProtocolStackListener*> listeners;
    ZelVector<ZelProtocolStackTunnelRecord*> tunnels;
    ZelHashMap<ZelString, ZelRemoteEntity*> remotes;
    /* Stopped remotes whose URI went to a successor while something still held them. */
    ZelVector<ZelRemoteEntity*> retired;
    ZelProtocolStackConnectionNode newConnections; /* the list's head */
    uint32_t newConnectionCount;
    ZelTransportReceiver receiver;
    /* Held by the transports' calls into the stack: its destroy waits for those in flight, as their
       work reaches records the stack's owner frees right after it. */
    ZelCallbackGuard receiverGuard;
    ZelQueue deletionQueue;
    ZelThread deletionThread;
    ZelProtocol* protocol;
    ZelTimerManager* timerManager;
    ZelAllocator transactionPoolRecord;
    ZelAllocator nodePoolRecord;
    ZelAllocator timerPoolRecord;
    ZelAllocator* allocator;
    ZelAllocator* transactionPool;
    ZelAllocator* nodePool;
    ZelAllocator* timerPool;
    ZelProtocolStackRequestCallback requestCallback; /* the owner stores its function here */
    void* userData;
    ZelTransactionClock clock;
};

ZelProtocolStack* ZelProtocolStackConstruct(ZelProtocolStack* stack, ZelProtocol* protocol,
                                            ZelTimerManager* timerManager, void* userData, ZelAllocator* allocator);
void ZelProtocolStackDestruct(ZelProtocolStack* stack);
/* Before any remote exists: the clock of every transaction and connection time. */
void ZelProtocolStackSetClock(ZelProtocolStack* stack, ZelTransactionClock clock);

/* Only while stopped. */
void ZelProtocolStackAddTransport(ZelProtocolStack* stack, ZelTransport* transport,
                                  const ZelProtocolStackConfig* config);
ZelTransportSocket* ZelProtocolStackAddListener(ZelProtocolStack* stack, const char* name, ZelTransport* transport,
                                                const ZelTransportAddress* local);
ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack* stack, const char* name, const ZelProtocolStackConfig* config,
                                  ZelProtocolTunnelFactory factory);
ZelBool ZelProtocolStackStart(ZelProtocolStack* stack);
void ZelProtocolStackStop(ZelProtocolStack* stack);

/* Remotes come with one reference for the caller, released with ZelRemoteEntityDelete. */
ZelRemoteEntity* ZelProtocolStackGetRemote(ZelProtocolStack* stack, const char* uri, ZelTransport* transport,
                                           const ZelTransportAddress* address);
ZelRemoteEntity* ZelProtocolStackLookupRemote(ZelProtocolStack* stack, const char* uri, ZelBool create,
                                              ZelTransport* transport, const ZelTransportAddress* address,
                                              void* tunnelArgument);
ZelRemoteEntity* ZelProtocolStackGetRemoteByTunnel(ZelProtocolStack* stack, const char* uri, void* tunnelArgument);
/* The remote to send to in place of a held one: the same while it can send, else, once the stack
   runs again, the successor for its URI at its transport and address. A new reference, or NULL. */
ZelRemoteEntity* ZelProtocolStackRenewRemote(ZelProtocolStack* stack, ZelRemoteEntity* remote);
/* With the stack's lock held. */
ZelRemoteEntity* ZelProtocolStackCreateRemote(ZelProtocolStack* stack, const char* uri, ZelTransport* transport,
                                              const ZelTransportAddress* address);
ZelRemoteEntity* ZelProtocolStackCreateRemoteByTunnel(ZelProtocolStack* stack, const char* uri,
                                                      void* tunnelArgument);
/* The remote a stream connection's message came from; binds an inbound connection to it. */
ZelRemoteEntity* ZelProtocolStackGetRemoteForConnection(ZelProtocolStack* stack, const char* uri,
                                                         ZelStackConnection* connection);
void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack* stack, const char* packet, void* tunnel);
void ZelProtocolStackExpireNewConnections(ZelProtocolStack* stack);
void ZelProtocolStackLogStatistics(ZelProtocolStack* stack);
uint32_t ZelProtocolStackGetRemoteCount(ZelProtocolStack* stack);

/* Reference counting of remotes, under the stack's lock. */
void ZelProtocolStackAddRemoteReference_(ZelProtocolStack* stack, ZelRemoteEntity* remote);
void ZelProtocolStackReleaseRemote_(ZelProtocolStack* stack, ZelRemoteEntity* remote);

/* A packet line at SENT or RECEIVED, through the protocol's redaction when it has one. */
void ZelProtocolStackLogPacket(ZelProtocolStack* stack, int32_t level, const char* text, size_t length);

#endif
