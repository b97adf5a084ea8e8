#ifndef XMPP_ZELXMPPSIGNALINGCONNECTION_H
#define XMPP_ZELXMPPSIGNALINGCONNECTION_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "transport/Platform/ZelCryptoPlatform.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelUri.h"
#include "model/login/ZelLoginCredentials.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "web/ZelHttpClient.h"
#include "xmpp/ZelXmppSignalingStack.h"

/* The one XMPP stream of a signed-in service: how the server is reached (host-meta and WebSocket,
   TCP with STARTTLS, or the component protocol), stream negotiation, SASL, binding, keep-alive, ping
   and watchdog, and the path every stanza of the service leaves by. */

/* The service's handlers for what arrives; the record starts with a pointer to this table. */
typedef struct ZelXmppConnectionHandlers ZelXmppConnectionHandlers;
typedef struct ZelXmppConnectionHandlersTable
{
    void (*OnConnected)(ZelXmppConnectionHandlers* handlers);
    void (*ProcessPresence)(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* presence);
    void (*ProcessMessage)(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* message);
    /* Fills the response skeleton with a payload or an error. */
    void (*ProcessIq)(ZelXmppConnectionHandlers* handlers, const ZelSharedPtr* request, ZelSharedPtr* response);
} ZelXmppConnectionHandlersTable;
struct ZelXmppConnectionHandlers
{
    const ZelXmppConnectionHandlersTable* table;
};

/* States. */
enum
{
    ZEL_XMPP_CONNECTION_IDLE = 0,
    ZEL_XMPP_CONNECTION_HOST_META = 1,
    ZEL_XMPP_CONNECTION_NEGOTIATING = 2,
    ZEL_XMPP_CONNECTION_CONNECTED = 3,
    ZEL_XMPP_CONNECTION_LOGOUT_UNBOUND = 4,
    ZEL_XMPP_CONNECTION_LOGOUT_BOUND = 5,
    ZEL_XMPP_CONNECTION_PEER_CLOSED = 6
};

#define ZEL_XMPP_KEEP_ALIVE_PERIOD (300LL * 1000 * 1000 * 1000)
#define ZEL_XMPP_PING_PERIOD (14LL * 1000 * 1000 * 1000)
#define ZEL_XMPP_WATCHDOG_PERIOD (60LL * 1000 * 1000 * 1000)

typedef void (*ZelXmppRequestCallback)(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

struct ZelXmppSignalingConnection
{
    ZelRefCounted* owner;
    ZelSignalingConnection interface;
    ZelMutex stateLock; /* state, bound JID, server entity, the "from" fill-in */
    ZelMutex listenerLock; /* the listener pointer; never held while calling it */
    /* Every listener call runs inside it, so that replacing the listener waits for the calls other
       threads have begun. */
    ZelCallbackGuard listenerCalls;
    ZelLoginCredentials credentials;
    const char* mechanism;
    ZelString domain;
    uint8_t component;
    ZelString resource;
    ZelString boundJid;
    ZelXmppSignalingStack* stack;
    ZelRemoteEntity* serverEntity;
    uint8_t framing;
    uint8_t hostMetaMode;
    uint8_t hostMetaClient; /* the HTTP client was constructed */
    ZelHttpClient httpClient;
    ZelUri hostMetaUri;
    ZelTimer keepAliveTimer;
    ZelTimer pingTimer;
    ZelTimer watchdogTimer;
    uint8_t activity;
    ZelString scramMessage;
    /* The SCRAM server signature, or the rspauth DIGEST-MD5 expects. */
    ZelString scramServerSignature;
    uint8_t digestAnswered;
    /* Off unless set: a client stream without TLS is refused, and so are SASL mechanisms that show a
       secret on one (a guest's ANONYMOUS goes on a plain WebSocket the caller named). */
    uint8_t allowUnencryptedAuth;
    /* The caller named a plain WebSocket: a stream in the clear is what was asked for, so no server can
       have taken TLS away. Secrets still need allowUnencryptedAuth. */
    uint8_t clearChosen;
    int32_t state;
    ZelSignalingConnectionListener* listener;
    ZelXmppConnectionHandlers* handlers;
    /* Entered by every call from the stream; apart from the record, as a destroy from inside such a
       call leaves the last leave to free it. */
    ZelXmppConnectionGuard* guard;
    ZelAllocator* allocator;
};

ZelXmppSignalingConnection* ZelXmppSignalingConnectionConstruct(ZelXmppSignalingConnection* connection,
                                                                ZelXmppConnectionHandlers* handlers, ZelRefCounted* owner,
                                                                ZelXmppSignalingStack* stack, const ZelUri* serviceUri,
                                                                const ZelTransportAddress* address,
                                                                const ZelLoginCredentials* credentials,
                                                                ZelTimerManager* timerManager, ZelAllocator* allocator);
void ZelXmppSignalingConnectionDestruct(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionStopTimers(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionAllowUnencryptedAuth(ZelXmppSignalingConnection* connection, ZelBool allow);
ZelBool ZelXmppSignalingConnectionSetResource(ZelXmppSignalingConnection* connection, const char* resource);
int32_t ZelXmppSignalingConnectionGetState(ZelXmppSignalingConnection* connection);

/* The interface table's operations. */
void ZelXmppSignalingConnectionSetListener(ZelSignalingConnection* connection, ZelSignalingConnectionListener* listener);
int32_t ZelXmppSignalingConnectionLogin(ZelSignalingConnection* connection);
int32_t ZelXmppSignalingConnectionLogout(ZelSignalingConnection* connection);
const ZelString* ZelXmppSignalingConnectionGetJid(ZelSignalingConnection* connection);
ZelBool ZelXmppSignalingConnectionIsSecure(ZelSignalingConnection* connection);

/* Sending: false or NULL unless connected. */
ZelBool ZelXmppSignalingConnectionSendPresence(ZelXmppSignalingConnection* connection, ZelSharedPtr* presence);
ZelBool ZelXmppSignalingConnectionSendMessage(ZelXmppSignalingConnection* connection, ZelSharedPtr* message);
/* A message whose one child is the extension choice, to "to", from "from" or the bound JID. */
ZelBool ZelXmppSignalingConnectionSendMessageTo(ZelXmppSignalingConnection* connection, const ZelSharedPtr* element,
                                               const ZelString* from, const ZelString* to);
/* The same with a "jabber:x:conference" invitation element. */
ZelBool ZelXmppSignalingConnectionSendMessageWithElement(ZelXmppSignalingConnection* connection,
                                                         const ZelSharedPtr* element, const ZelString* from,
                                                         const ZelString* to);
/* The same with a muc#user element of these entries (items, invitations, status, ...). */
ZelBool ZelXmppSignalingConnectionSendMessageWithItems(ZelXmppSignalingConnection* connection,
                                                       const ZelVector<ZelSharedPtr>* items, const ZelString* from,
                                                       const ZelString* to);
ZelTransaction* ZelXmppSignalingConnectionSendRequest(ZelXmppSignalingConnection* connection, ZelSharedPtr* iq,
                                                      ZelXmppRequestCallback callback, void* userData);
ZelBool ZelXmppSignalingConnectionSendResponse(ZelXmppSignalingConnection* connection, ZelSharedPtr* response,
                                               ZelTransaction* transaction);

/* Called by the protocol stream. */
void ZelXmppSignalingConnectionProcessStream(ZelXmppSignalingConnection* connection, const ZelSharedPtr* header);
void ZelXmppSignalingConnectionProcessOpen(ZelXmppSignalingConnection* connection, const ZelSharedPtr* open);
void ZelXmppSignalingConnectionProcessFeatures(ZelXmppSignalingConnection* connection, const ZelSharedPtr* features);
void ZelXmppSignalingConnectionProcessTlsProceed(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionProcessTlsFailure(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionProcessSaslChallenge(ZelXmppSignalingConnection* connection, const ZelString* challenge);
void ZelXmppSignalingConnectionProcessSaslSuccess(ZelXmppSignalingConnection* connection, const ZelString* success);
void ZelXmppSignalingConnectionProcessSaslFailure(ZelXmppSignalingConnection* connection, const ZelSharedPtr* failure);
void ZelXmppSignalingConnectionProcessHandshake(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionProcessMessage(ZelXmppSignalingConnection* connection, const ZelSharedPtr* message);
void ZelXmppSignalingConnectionProcessPresence(ZelXmppSignalingConnection* connection, const ZelSharedPtr* presence);
void ZelXmppSignalingConnectionProcessIqRequest_(ZelXmppSignalingConnection* connection, const ZelSharedPtr* request,
                                                 ZelSharedPtr* response);
/* False for a result or error that does not come from where its request went. */
ZelBool ZelXmppSignalingConnectionResponseMatches_(ZelXmppSignalingConnection* connection, ZelRemoteEntity* remote,
                                                   ZelXmppIqMessage* response);
void ZelXmppSignalingConnectionOnStreamClosed(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionOnConnectionLost(ZelXmppSignalingConnection* connection);
/* The transport connection under the stream went away before it was ever established. */
void ZelXmppSignalingConnectionOnConnectFailed(ZelXmppSignalingConnection* connection);

struct ZelXmppConnectionGuard
{
    ZelCallbackGuard guard;
    ZelAllocator* allocator;
};

/* For the stack: NULL once a destroy has begun. */
ZelXmppConnectionGuard* ZelXmppSignalingConnectionEnter_(ZelXmppSignalingConnection* connection);
void ZelXmppSignalingConnectionLeave_(ZelXmppConnectionGuard* guard);

/* Timer callbacks, each with the connection as data; a test may run them by hand. */
void OnKeepAliveTimer(ZelTimer* timer, void* data);
void OnPingTimer(ZelTimer* timer, void* data);
void OnWatchdogTimer(ZelTimer* timer, void* data);
void OnPingResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

/* The SASL client (its own source file). */
void SendSaslAuth(ZelXmppSignalingConnection* connection, const ZelSharedPtr* mechanisms);
/* Sends raw text through the server entity. */
ZelBool ZelXmppSignalingConnectionSendText_(ZelXmppSignalingConnection* connection, const ZelString* text);
/* A new stream header, or framing open, on the same connection. */
ZelBool ZelXmppSignalingConnectionOpenStream_(ZelXmppSignalingConnection* connection);
/* True, with the state idle, when the stream was negotiating. */
ZelBool ZelXmppSignalingConnectionEndNegotiation_(ZelXmppSignalingConnection* connection);
/* Ends a login that went wrong: state idle, the stream closed, LoginCompleted(result). */
void ZelXmppSignalingConnectionFailLogin_(ZelXmppSignalingConnection* connection, int32_t result);
void ZelXmppSignalingConnectionLoginCompleted_(ZelXmppSignalingConnection* connection, int32_t result);
ZelBool ZelXmppSignalingConnectionIsSecure_(ZelXmppSignalingConnection* connection);

#endif
