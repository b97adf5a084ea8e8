#ifndef XMPP_ZELXMPPSIGNALINGSTACK_H
#define XMPP_ZELXMPPSIGNALINGSTACK_H

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelUri.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelRemoteEntity.h"
#include "xmpp/ZelXmppProtocol.h"

/* An XMPP service's protocol stack: the remote that carries its stream, the accepting side's
   listeners, the numbering of received requests and the response skeleton of each, and the
   conference-control dialogs whose commands travel in iq stanzas. */

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;
typedef struct ZelXmppConnectionGuard ZelXmppConnectionGuard;

/* Which connection a remote's stream belongs to. */
typedef struct ZelXmppSignalingStackBinding
{
    ZelRemoteEntity* remote;
    ZelXmppSignalingConnection* connection;
} ZelXmppSignalingStackBinding;

struct ZelXmppSignalingStack
{
    ZelMutex lock; /* the bindings */
    ZelMutex counterLock;
    ZelXmppProtocol protocolFactory;
    ZelProtocolStack protocolStack;
    ZelProtocolStackConfig reliableParameters;
    ZelProtocolStackConfig unreliableParameters;
    uint32_t requestCounter;
    ZelVector<ZelXmppSignalingStackBinding> bindings;
    ZelCmcpManager cmcpManager;
    ZelTimerManager* timerManager;
    ZelAllocator* allocator;
};

ZelXmppSignalingStack* ZelXmppSignalingStackConstruct(ZelXmppSignalingStack* stack, ZelTimerManager* timerManager,
                                                      ZelAllocator* allocator);
void ZelXmppSignalingStackDestruct(ZelXmppSignalingStack* stack);
/* Only while stopped. The local address's transport must be registered with the default transport
   manager; a TLS one carries the trust settings of outgoing streams too. */
ZelBool ZelXmppSignalingStackAddListener(ZelXmppSignalingStack* stack, const char* uri, const ZelTransportAddress* local);
ZelBool ZelXmppSignalingStackStart(ZelXmppSignalingStack* stack);
void ZelXmppSignalingStackStop(ZelXmppSignalingStack* stack);

/* A remote for the server: over "WS" for a ws or wss URI, else over "TLS" (clear until STARTTLS) at
   host:port, the default port when the URI has none. One reference for the caller. While stopped, a
   transport without a listener gets one on the loopback. */
ZelRemoteEntity* ZelXmppSignalingStackGetRemote(ZelXmppSignalingStack* stack, const ZelUri* uri,
                                                const ZelTransportAddress* address, uint32_t defaultPort);
ZelBool ZelXmppSignalingStackGenerateId(ZelString* id);
uint32_t ZelXmppSignalingStackNextRequestNumber(ZelXmppSignalingStack* stack);
/* Puts a stanza error (condition code of the stanza error enumeration, type 0 auth ... 4 wait) into
   the response; nothing for gone, redirect and unknown codes. */
ZelBool ZelXmppSignalingStackReplyError(ZelSharedPtr* response, int32_t condition, uint32_t errorType,
                                        ZelAllocator* allocator);

ZelCmcpManager* ZelXmppSignalingStackGetCmcpManager(ZelXmppSignalingStack* stack);
/* An iq request carrying conference-control commands: the manager's replies become the response's
   payload; a request without "from", or commands that cannot be answered, get bad-request (modify). */
void ZelXmppSignalingStackProcessCmcp(ZelXmppSignalingStack* stack, ZelXmppSignalingConnection* connection,
                                      const ZelSharedPtr* request, ZelSharedPtr* response);

/* The conference-control peer behind one JID: commands go out as iq sets over the connection. One
   reference for the caller, or NULL. The connection must outlive it; a request in flight holds the
   connection's owner. */
typedef struct ZelXmppCmcpPeer
{
    ZelRefCounted refs;
    ZelCmcpPeerTransport iface;
    ZelString peerJid;
    ZelString ownJid; /* the bound JID when the peer was made */
    ZelXmppSignalingConnection* connection;
    ZelAllocator* allocator;
} ZelXmppCmcpPeer;

ZelXmppCmcpPeer* ZelXmppCmcpPeerConstruct(ZelXmppSignalingConnection* connection, const ZelString* peerJid);
/* The answer of a commands request (response NULL on time-out); frees what the request kept. */
void ZelXmppCmcpPeerOnResponse_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

/* The connection whose stream the remote carries; bind NULL to forget it. */
void ZelXmppSignalingStackBindConnection_(ZelXmppSignalingStack* stack, ZelRemoteEntity* remote,
                                          ZelXmppSignalingConnection* connection);
/* The connection bound to the remote, entered so that its destroy waits for the caller; NULL when
   none is bound or it is being destroyed. Leave with ZelXmppSignalingConnectionLeave_(*guard). */
ZelXmppSignalingConnection* ZelXmppSignalingStackEnterConnection_(ZelXmppSignalingStack* stack, ZelRemoteEntity* remote,
                                                                  ZelXmppConnectionGuard** guard);

void ZelXmppSignalingStackOnRequest_(ZelProtocolStack* stack, ZelRemoteEntity* remote, ZelTransaction* transaction,
                                     ZelTransactionMessage* request, void* userData);

/* The XMPP signaling module: the core, transports, data model, protocol stack, conference control and
   XML modules, then the "ZelJingleSession" log category. Counted; the last stop takes them down. */
ZelBool ZelXmppInitialize(void);
void ZelXmppUninitialize(void);
/* The eight (initialise, uninitialise) pairs, for checking what the module starts. */
const ZelModuleTableEntry* ZelXmppGetModuleTable(size_t* count);
/* -1 before the first start. */
int ZelXmppGetJingleSessionLogCategory(void);

#endif
