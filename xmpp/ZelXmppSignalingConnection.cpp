/*
 * Drives one side of an XMPP stream, as client or component, from login to logout. A login starts
 * on a known remote entity or, for an https service URI, with a host-meta fetch that yields one;
 * after that, the features, handshakes and answers handed in move it on until a JID is bound. The
 * state field under stateLock ties this together: a step changes the state under the lock, then
 * sends or reports after unlocking, so that a logout, a peer's close and a lost connection that
 * compete end in one report. Once bound, three timers keep the stream alive and watch for silence.
 * Login needs the idle state, and destruction shuts out stream calls before it frees what they
 * use.
 */
#include "xmpp/ZelXmppSignalingConnection.h"

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppBind/ZelSchemaXmppBind.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "schemas/XmppComponent/ZelSchemaXmppComponent.h"
#include "schemas/XmppConference/ZelSchemaXmppConference.h"
#include "schemas/XmppFraming/ZelSchemaXmppFraming.h"
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"
#include "schemas/XmppSession/ZelSchemaXmppSession.h"
#include "schemas/XmppStreams/ZelSchemaXmppStreams.h"
#include "schemas/XmppTls/ZelSchemaXmppTls.h"
#include "schemas/XmppTokenAuth/ZelSchemaXmppTokenAuth.h"
#include "schemas/XmppVCard/ZelSchemaXmppVCard.h"
#include "schemas/Xrd/ZelSchemaXrd.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelSha1.h"
#include "transport/ZelTransportManager.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppSasl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

// A macro and not a constant, because the stream header joins it to the neighbouring text by
// literal concatenation.
#define STREAMS_NS_ "http://etherx.jabber.org/streams"

// Callers hold a pointer to the embedded interface member, so its offset is subtracted to reach
// the connection around it. This works only for a handle that is that member of a real connection,
// and it doesn't need the member to come first.
static ZelXmppSignalingConnection* From_(ZelSignalingConnection* handle)
{
    return reinterpret_cast<ZelXmppSignalingConnection*>(reinterpret_cast<char*>(handle) -
                                                         offsetof(ZelXmppSignalingConnection, interface));
}

// Filled by position: the order must stay that of the function pointers in
// ZelSignalingConnectionInterface.
static const ZelSignalingConnectionInterface kInterface_ = {
    ZelXmppSignalingConnectionSetListener, ZelXmppSignalingConnectionLogin, ZelXmppSignalingConnectionLogout,
    ZelXmppSignalingConnectionGetJid, ZelXmppSignalingConnectionIsSecure};

/* ---- Owner and listener ---- */

static void FreeGuard_(ZelXmppConnectionGuard* g)
{
    // The guard is an allocation of its own so that it can outlive the connection. When a
    // connection is destructed from inside a stream call, the last leave frees the guard, and by
    // then the connection's allocator field may be gone; hence the copy of the pointer in the
    // guard.
    ZelCallbackGuardDestruct(&g->guard);
    ZelAllocatorDeallocate(g->allocator, g, sizeof(ZelXmppConnectionGuard));
}

// Hands out the guard itself, because the caller must give it back to Leave_ even if the
// connection is destructed in between. NULL means that entry was refused: the connection must not
// be used, and no Leave_ is due.
ZelXmppConnectionGuard* ZelXmppSignalingConnectionEnter_(ZelXmppSignalingConnection* c)
{
    return ZelCallbackGuardEnter(&c->guard->guard) ? c->guard : NULL;
}

// Takes the guard and not the connection, which may no longer exist here. Exit returns true to the
// one call that has to free the guard.
void ZelXmppSignalingConnectionLeave_(ZelXmppConnectionGuard* g)
{
    if (ZelCallbackGuardExit(&g->guard))
        FreeGuard_(g);
}

// Counts a reference on the owner while a report or an unanswered ping still needs the connection.
// Each Hold_ is paired with one Drop_. With no owner nothing is counted, and whoever made the
// connection has to keep it alive that long.
static void Hold_(ZelXmppSignalingConnection* c)
{
    if (c->owner != NULL)
        ZelRefCountedAcquire(c->owner);
}

// May release the last reference and with it the connection, so it comes last: nothing may touch c
// afterwards.
static void Drop_(ZelXmppSignalingConnection* c)
{
    if (c->owner != NULL)
        ZelRefCountedRelease(c->owner);
}

/* Out of every lock: a listener may wait for a thread of its own that calls in again, or that is
   told something else by this connection meanwhile. */
template <typename Call>
static void CallListener_(ZelXmppSignalingConnection* c, Call call)
{
    // The call works on the listener passed to it and doesn't read c->listener again, since
    // SetListener may replace that field from another thread meanwhile.
    ZelCallbackGuardCallListener(&c->listenerCalls, &c->listenerLock, &c->listener,
                                 [&](ZelSignalingConnectionListener* listener)
                                 {
                                     ZEL_TEST_HOOK("ZelXmppSignalingConnectionCallListener_");
                                     call(listener);
                                 });
}

static void LoginCompleted_(ZelXmppSignalingConnection* c, int32_t result)
{
    CallListener_(c, [&](ZelSignalingConnectionListener* l) { l->table->LoginCompleted(l, &c->interface, result); });
}

// Reports and nothing more: neither the state nor the stream is touched. FailLogin_ is the variant
// that also ends the negotiation and sends the close.
void ZelXmppSignalingConnectionLoginCompleted_(ZelXmppSignalingConnection* c, int32_t result)
{
    LoginCompleted_(c, result);
}

// The timers stay constructed, so that StartTimers_ can start them again for the next bound
// stream.
static void StopTimers_(ZelXmppSignalingConnection* c)
{
    ZelTimerStop(&c->watchdogTimer);
    ZelTimerStop(&c->pingTimer);
    ZelTimerStop(&c->keepAliveTimer);
}

/* The end of a bound stream. The timers stop before the report, so that none runs after it. */
static void ZelXmppSignalingConnectionClosed_(ZelXmppSignalingConnection* c, int32_t reason)
{
    // The listener may let go of the connection while it is told of the logout. The extra
    // reference keeps c valid until the call has returned.
    Hold_(c);
    StopTimers_(c);
    CallListener_(c, [&](ZelSignalingConnectionListener* l) { l->table->LogoutCompleted(l, &c->interface, reason); });
    Drop_(c);
}

/* Once this returns, the replaced listener is in no call of another thread and may go. Setting the
   one in place again waits for nothing: the next login does so while the last report may still be
   waiting for it. A call from inside a report does not wait for itself. */
void ZelXmppSignalingConnectionSetListener(ZelSignalingConnection* handle, ZelSignalingConnectionListener* listener)
{
    ZelXmppSignalingConnection* c = From_(handle);
    ZelCallbackGuardSetListener(&c->listenerCalls, &c->listenerLock, &c->listener, listener);
}

/* ---- Timers ---- */

void OnKeepAliveTimer(ZelTimer* timer, void* data);
void OnPingTimer(ZelTimer* timer, void* data);
void OnWatchdogTimer(ZelTimer* timer, void* data);

static void StartTimers_(ZelXmppSignalingConnection* c)
{
    ZelMutexLock(&c->stateLock);
    // Set before the timers run, so that the first ping tick counts the stream as active and
    // restarts the watchdog. With 0 here, the watchdog would run on from the login although
    // nothing had been asked of the server yet.
    c->activity = 1;
    ZelMutexUnlock(&c->stateLock);
    ZelTimerStart(&c->keepAliveTimer, ZEL_XMPP_KEEP_ALIVE_PERIOD);
    ZelTimerStart(&c->pingTimer, ZEL_XMPP_PING_PERIOD);
    // Ping ticks that found activity push this one back; when they stop finding it, it expires.
    ZelTimerStart(&c->watchdogTimer, ZEL_XMPP_WATCHDOG_PERIOD);
}

void ZelXmppSignalingConnectionStopTimers(ZelXmppSignalingConnection* c)
{
    StopTimers_(c);
}

/* ---- Construction ---- */

static ZelBool Domain_(ZelXmppSignalingConnection* c, const ZelUri* uri)
{
    ZelString* user = &c->credentials.userName;
    if (user->size > 0)
    {
        ZelString bare, node, domain;
        ZelStringConstructDefault(&bare, c->allocator);
        ZelStringConstructDefault(&node, c->allocator);
        ZelStringConstructDefault(&domain, c->allocator);
        ZelBool ok = ZelXmppJidSplit(user, &bare, &node, &domain, NULL) && ZelStringAssign(user, &bare) != NULL &&
                     ZelStringAssign(&c->domain, &domain) != NULL;
        // Stays 0 when the split failed, which also skips the step below.
        c->component = ok && node.size == 0;
        if (ok && c->component)
        {
            /* The component's stream goes to the server under its own domain. */
            const char* dot = strchr(ZelStringCStr(&c->domain), '.');
            // The dot is erased along with the label before it: in chat.example.org it is at index
            // 4, so 5 characters go and example.org remains. A name without a dot fails here, and
            // one that ends in its first dot leaves an empty domain, which the size check below
            // refuses.
            ok = dot != NULL && ZelStringErase(&c->domain, 0, (uint32_t)(dot - ZelStringCStr(&c->domain)) + 1) != NULL;
        }
        for (ZelString* s : {&bare, &node, &domain})
            ZelStringDestruct(s);
        return ok && c->domain.size > 0;
    }
    // A guest has no name of its own, so it can't be a component.
    c->component = 0;
    return ZelXmppJidPrepareDomain(&c->domain, &uri->host, 0, uri->host.size) && c->domain.size > 0;
}

static void OnHostMetaResponse(ZelHttpClient* client, ZelHttpRequest* request, ZelHttpResponse* response,
                               ZelHttpConnectionHandle handle, void* userData);

// Builds the parts one after the other; when one fails, those already built are undone in reverse
// and NULL is returned, in which case Destruct must not be called. No reference is taken on the
// owner: it is stored as a plain pointer, like the stack and the handlers, which therefore have to
// outlive their use here.
ZelXmppSignalingConnection* ZelXmppSignalingConnectionConstruct(ZelXmppSignalingConnection* c,
                                                                ZelXmppConnectionHandlers* handlers, ZelRefCounted* owner,
                                                                ZelXmppSignalingStack* stack, const ZelUri* serviceUri,
                                                                const ZelTransportAddress* address,
                                                                const ZelLoginCredentials* credentials,
                                                                ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    c->owner = owner;
    c->interface.table = &kInterface_;
    c->allocator = allocator;
    c->guard = static_cast<ZelXmppConnectionGuard*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppConnectionGuard)));
    if (c->guard == NULL)
        return NULL;
    c->guard->allocator = allocator;
    if (ZelCallbackGuardConstruct(&c->guard->guard, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, c->guard, sizeof(ZelXmppConnectionGuard));
        return NULL;
    }
    if (ZelMutexConstruct(&c->stateLock) == NULL)
    {
        FreeGuard_(c->guard);
        return NULL;
    }
    if (ZelMutexConstruct(&c->listenerLock) == NULL)
    {
        ZelMutexDestruct(&c->stateLock);
        FreeGuard_(c->guard);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&c->listenerCalls, allocator) == NULL)
    {
        ZelMutexDestruct(&c->listenerLock);
        ZelMutexDestruct(&c->stateLock);
        FreeGuard_(c->guard);
        return NULL;
    }
    // The connection works on credentials of its own, because Domain_ rewrites the user name in
    // them.
    ZelBool ok = (credentials != NULL ? ZelLoginCredentialsConstructCopy(&c->credentials, credentials)
                                      : ZelLoginCredentialsConstructDefault(&c->credentials, allocator)) != NULL;
    if (!ok)
    {
        ZelCallbackGuardDestruct(&c->listenerCalls);
        ZelMutexDestruct(&c->listenerLock);
        ZelMutexDestruct(&c->stateLock);
        FreeGuard_(c->guard);
        return NULL;
    }
    c->mechanism = NULL;
    // The five strings exist before the next step that can fail, so the common failure path below
    // can destruct them together without asking how far construction came.
    ZelStringConstructDefault(&c->domain, allocator);
    ZelStringConstructDefault(&c->resource, allocator);
    ZelStringConstructDefault(&c->boundJid, allocator);
    ZelStringConstructDefault(&c->scramMessage, allocator);
    ZelStringConstructDefault(&c->scramServerSignature, allocator);
    c->stack = stack;
    c->serverEntity = NULL;
    c->framing = 0;
    // Two flags, because the parts are released separately: hostMetaMode says that hostMetaUri
    // exists, hostMetaClient that httpClient does. Destruct relies on both.
    c->hostMetaMode = 0;
    c->hostMetaClient = 0;
    c->activity = 0;
    c->digestAnswered = 0;
    c->allowUnencryptedAuth = 0;
    c->clearChosen = 0;
    c->state = ZEL_XMPP_CONNECTION_IDLE;
    c->listener = NULL;
    c->handlers = handlers;
    ok = Domain_(c, serviceUri);
    const char* scheme = ZelStringCStr(&serviceUri->scheme);
    // An https URI names where to ask for the server and not the server itself. serverEntity stays
    // NULL, which later makes Login begin with the fetch.
    if (ok && strcmp(scheme, "https") == 0)
    {
        c->hostMetaMode = 1;
        /* A given TLS address carries the trust settings of the host-meta fetch. */
        ZelTransport* tls = address != NULL ? address->transport
                                            : ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TLS");
        ok = tls != NULL &&
             ZelHttpClientConstruct(&c->httpClient, tls, address, OnHostMetaResponse, c, allocator) != NULL;
        if (!ok)
            SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Transport %s not registered with signaling stack", "TLS");
        c->hostMetaClient = ok;
        ok = ok && ZelUriConstructCopy(&c->hostMetaUri, serviceUri) != NULL;
        if (ok && ZelUriGetNumPathSegments(&c->hostMetaUri) == 0)
        {
            ZelUri withPath;
            ZelString text, authority;
            ZelStringConstructDefault(&text, allocator);
            ZelStringConstructDefault(&authority, allocator);
            ok = ZelUriGetAuthority(&c->hostMetaUri, &authority) != NULL &&
                 ZelStringAppendFormatted(&text, "%s://%s/.well-known/host-meta", scheme, ZelStringCStr(&authority)) !=
                     NULL &&
                 ZelUriConstructCStr(&withPath, ZelStringCStr(&text), allocator) != NULL;
            ZelStringDestruct(&authority);
            if (ok)
            {
                ZelUriAssign(&c->hostMetaUri, &withPath);
                ZelUriDestruct(&withPath);
            }
            ZelStringDestruct(&text);
            if (!ok)
                ZelUriDestruct(&c->hostMetaUri);
        }
        // The client is undone here because the common failure path knows nothing of it. The URI
        // needs no such step: on failure it was either never constructed or destructed just above.
        if (!ok && c->hostMetaClient)
        {
            ZelHttpClientDestruct(&c->httpClient);
            c->hostMetaClient = 0;
        }
        if (!ok)
            c->hostMetaMode = 0;
    }
    else if (ok)
    {
        // 5222 is the standard XMPP client port; a component is given 5275 instead.
        c->serverEntity = ZelXmppSignalingStackGetRemote(stack, serviceUri, address, c->component ? 5275 : 5222);
        ok = c->serverEntity != NULL;
        if (ok)
        {
            // The remote must know its connection before Login opens the stream, or the answers
            // would find no one to go to. No later step of the construction can fail, so the
            // failure path has no binding to undo.
            ZelXmppSignalingStackBindConnection_(stack, c->serverEntity, c);
            // WebSocket streams use the framing elements open and close in place of a stream
            // header and its end tag. A component keeps the plain header whatever the scheme.
            c->framing = (strcmp(scheme, "wss") == 0 || strcmp(scheme, "ws") == 0) && !c->component;
            // Naming ws in the service URI is the user's own choice of a stream without TLS, and
            // ProcessFeatures accepts it as such. With wss the flag stays 0.
            c->clearChosen = strcmp(scheme, "ws") == 0;
        }
    }
    if (!ok)
    {
        for (ZelString* s : {&c->scramServerSignature, &c->scramMessage, &c->boundJid, &c->resource, &c->domain})
            ZelStringDestruct(s);
        ZelLoginCredentialsDestruct(&c->credentials);
        ZelCallbackGuardDestruct(&c->listenerCalls);
        ZelMutexDestruct(&c->listenerLock);
        ZelMutexDestruct(&c->stateLock);
        FreeGuard_(c->guard);
        return NULL;
    }
    // Constructed last, so that no failure path has to take them down. They don't run before a
    // stream is bound.
    ZelTimerConstruct(&c->keepAliveTimer, OnKeepAliveTimer, c, timerManager);
    ZelTimerConstruct(&c->pingTimer, OnPingTimer, c, timerManager);
    ZelTimerConstruct(&c->watchdogTimer, OnWatchdogTimer, c, timerManager);
    return c;
}

void ZelXmppSignalingConnectionDestruct(ZelXmppSignalingConnection* c)
{
    /* The host-meta answer may still bind a WebSocket remote; then no stream call may begin, and
       those in flight on the socket thread (a close or lost-connection report) end before anything
       they use goes. From inside such a call the last leave frees the guard, and the calls of other
       threads still end first. */
    if (c->hostMetaClient)
        ZelHttpClientDestruct(&c->httpClient);
    if (c->serverEntity != NULL)
        ZelXmppSignalingStackBindConnection_(c->stack, c->serverEntity, NULL);
    if (ZelCallbackGuardRetire(&c->guard->guard))
        FreeGuard_(c->guard);
    else
        ZelCallbackGuardAwaitOthers(&c->guard->guard);
    ZelTimerDestruct(&c->watchdogTimer);
    ZelTimerDestruct(&c->pingTimer);
    ZelTimerDestruct(&c->keepAliveTimer);
    // Set exactly when the URI was constructed and kept, since Construct clears it on failure.
    if (c->hostMetaMode)
        ZelUriDestruct(&c->hostMetaUri);
    // Released after the timers are gone, since their ticks send on this remote.
    if (c->serverEntity != NULL)
        ZelRemoteEntityDelete(c->serverEntity);
    // Wiped before the memory goes back to the allocator, so that the text of the SCRAM exchange
    // isn't left in it.
    ZelXmppSaslWipe(&c->scramMessage);
    for (ZelString* s : {&c->scramServerSignature, &c->scramMessage, &c->boundJid, &c->resource, &c->domain})
        ZelStringDestruct(s);
    ZelLoginCredentialsDestruct(&c->credentials);
    ZelCallbackGuardDestruct(&c->listenerCalls);
    ZelMutexDestruct(&c->listenerLock);
    ZelMutexDestruct(&c->stateLock);
}

// Looked at when the stream features arrive and written without the lock, so it has to be set
// before Login.
void ZelXmppSignalingConnectionAllowUnencryptedAuth(ZelXmppSignalingConnection* c, ZelBool allow)
{
    c->allowUnencryptedAuth = allow ? 1 : 0;
}

// NULL counts as empty, and an empty resource leaves the choice of one to the server. The value is
// read when the bind request is built, so a change has no effect on a stream already bound.
ZelBool ZelXmppSignalingConnectionSetResource(ZelXmppSignalingConnection* c, const char* resource)
{
    ZelMutexLock(&c->stateLock);
    ZelBool ok = ZelStringAssignCStr(&c->resource, resource != NULL ? resource : "") != NULL;
    ZelMutexUnlock(&c->stateLock);
    return ok;
}

// A snapshot: the state may have changed by the time the caller looks at it. Code that must act on
// a state exactly once tests and changes it under one hold of the lock, as EndNegotiation_ does.
int32_t ZelXmppSignalingConnectionGetState(ZelXmppSignalingConnection* c)
{
    ZelMutexLock(&c->stateLock);
    int32_t state = c->state;
    ZelMutexUnlock(&c->stateLock);
    return state;
}

/* ---- Sending ---- */

static ZelRemoteEntity* Entity_(ZelXmppSignalingConnection* c)
{
    // The reference is taken under the lock and lets the caller use the remote after unlocking;
    // the caller gives it back with ZelRemoteEntityDelete. The result is NULL as long as the
    // host-meta fetch has not found a server.
    ZelMutexLock(&c->stateLock);
    ZelRemoteEntity* remote = c->serverEntity;
    if (remote != NULL)
        ZelRemoteEntityAddReference(remote);
    ZelMutexUnlock(&c->stateLock);
    return remote;
}

static ZelBool SendCStr_(ZelXmppSignalingConnection* c, const char* text)
{
    ZelRemoteEntity* remote = Entity_(c);
    if (remote == NULL)
        return ZEL_FALSE;
    // Sent with stateLock released, on the reference taken above, so a slow send doesn't hold up
    // state changes on other threads.
    ZelBool ok = ZelRemoteEntitySendMessage(remote, text);
    ZelRemoteEntityDelete(remote);
    return ok;
}

// The size isn't passed on: the text goes out up to its first zero byte.
ZelBool ZelXmppSignalingConnectionSendText_(ZelXmppSignalingConnection* c, const ZelString* text)
{
    return SendCStr_(c, ZelStringCStr(text));
}

// The value is escaped, the name is not, because the callers pass literals for it. On failure the
// output may end in half an attribute, so the caller must discard the whole text.
static ZelBool AppendAttribute_(ZelString* out, const char* name, const ZelString* value)
{
    return ZelStringAppendFormatted(out, " %s=\"", name) != NULL &&
           ZelXmppProtocolAppendEscaped(out, ZelStringCStr(value), value->size) && ZelStringAppendChar(out, '"');
}

// Sends the opening of a stream, at login and once more after TLS is agreed. A client gives its
// user name as "from", unless it is a guest, and the server's domain as "to"; a component names
// itself in "to".
ZelBool ZelXmppSignalingConnectionOpenStream_(ZelXmppSignalingConnection* c)
{
    const ZelString* user = &c->credentials.userName;
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    ZelBool ok;
    if (c->framing)
    {
        ZelSharedPtr open;
        ok = ZelXmppFramingOpenConstruct(&open, 0u, c->allocator) != NULL;
        if (ok)
        {
            ok = ZelXmppFramingOpenSetVersion(&open, "1.0") != NULL;
            if (c->component)
                ok = ok && ZelXmppFramingOpenSetTo(&open, user) != NULL;
            else
            {
                if (user->size > 0)
                    ok = ok && ZelXmppFramingOpenSetFrom(&open, user) != NULL;
                ok = ok && ZelXmppFramingOpenSetTo(&open, &c->domain) != NULL;
            }
            ok = ok && ZelXmppFramingOpenWrite(&open, 0, &text);
            ZelSharedPtrDestruct(&open);
        }
    }
    else
    {
        // Written by hand and not through a schema writer, since it is a start tag alone. The
        // element stays open for the life of the stream, and SendClose_ sends its end tag.
        ok = ZelStringAppendCStr(&text, "<stream:stream xmlns:stream=\"" STREAMS_NS_ "\"") != NULL &&
             ZelStringAppendCStr(&text, c->component ? " xmlns=\"jabber:component:accept\"" : " xmlns=\"jabber:client\"");
        if (!c->component && user->size > 0)
            ok = ok && AppendAttribute_(&text, "from", user);
        ok = ok && AppendAttribute_(&text, "to", c->component ? user : &c->domain) &&
             ZelStringAppendCStr(&text, " version=\"1.0\">") != NULL;
    }
    ok = ok && ZelXmppSignalingConnectionSendText_(c, &text);
    ZelStringDestruct(&text);
    return ok;
}

static ZelBool SendClose_(ZelXmppSignalingConnection* c)
{
    // The close has to match the opening: a framed stream ends with an element of its own, a plain
    // one with the end tag of the header.
    return SendCStr_(c, c->framing ? "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"></close>"
                                   : "</stream:stream>");
}

// Tests and changes the state under one hold of the lock, so when several threads end the same
// negotiation, one of them gets true. That one owes the listener the report; the others must stay
// silent.
ZelBool ZelXmppSignalingConnectionEndNegotiation_(ZelXmppSignalingConnection* c)
{
    ZelMutexLock(&c->stateLock);
    ZelBool negotiating = c->state == ZEL_XMPP_CONNECTION_NEGOTIATING;
    if (negotiating)
        c->state = ZEL_XMPP_CONNECTION_IDLE;
    ZelMutexUnlock(&c->stateLock);
    return negotiating;
}

// The state is idle before the close goes out. When the server answers with its own close,
// OnStreamClosed therefore finds no login to end and makes no second report. Does nothing when the
// negotiation is already over.
void ZelXmppSignalingConnectionFailLogin_(ZelXmppSignalingConnection* c, int32_t result)
{
    if (!ZelXmppSignalingConnectionEndNegotiation_(c))
        return;
    SendClose_(c);
    LoginCompleted_(c, result);
}

/* A request on the server entity, whatever the state: binding goes out before the stream is bound. */
typedef struct RequestRecord_
{
    // Needed after the answer as well: the record is freed with this connection's allocator.
    ZelXmppSignalingConnection* connection;
    ZelXmppRequestCallback callback;
    void* userData;
    // The address the request went to, empty when it named none. ResponseMatches_ compares the
    // sender of the answer with it.
    ZelString to;
} RequestRecord_;

// Passes the end of a transaction on to the requester and frees the record made in
// SendRequestRaw_. Its address also serves as a mark: ResponseMatches_ recognises such records by
// this callback.
static void TransactionDone_(ZelTransaction* t, ZelTransactionMessage* response, void* userData)
{
    RequestRecord_* r = static_cast<RequestRecord_*>(userData);
    // Read before the callback runs, because the callback may release the connection, as
    // OnPingResponse can with its Drop_; r->connection must not be followed after that.
    ZelAllocator* allocator = r->connection->allocator;
    // A NULL response means that no answer came, and it is passed on as a NULL iq, so callbacks
    // have to test for it.
    if (r->callback != NULL)
        r->callback(t, response != NULL ? &reinterpret_cast<ZelXmppIqMessage*>(response)->iq : NULL, r->userData);
    ZelStringDestruct(&r->to);
    ZelAllocatorDeallocate(allocator, r, sizeof(RequestRecord_));
}

// Sends without looking at the state. When a transaction is returned, the record belongs to
// TransactionDone_. When NULL is returned, it has been freed here and the callback is not to be
// expected, so the caller must release what it set aside for it.
static ZelTransaction* SendRequestRaw_(ZelXmppSignalingConnection* c, const ZelSharedPtr* iq,
                                       ZelXmppRequestCallback callback, void* userData)
{
    ZelRemoteEntity* remote = Entity_(c);
    if (remote == NULL)
        return NULL;
    RequestRecord_* r = static_cast<RequestRecord_*>(ZelAllocatorAllocate(c->allocator, sizeof(RequestRecord_)));
    ZelXmppIqMessage m;
    ZelTransaction* t = NULL;
    if (r != NULL)
    {
        r->connection = c;
        r->callback = callback;
        r->userData = userData;
        const ZelString* to = ZelXmppIqGetTo(iq);
        ZelStringConstructCStr(&r->to, to != NULL ? ZelStringCStr(to) : "", c->allocator);
        if (ZelXmppIqMessageConstructRequest(&m, iq, 0) != NULL)
        {
            t = ZelRemoteEntitySendRequest(remote, &m.base, TransactionDone_, r);
            ZelXmppIqMessageDestruct(&m);
        }
        if (t == NULL)
        {
            ZelStringDestruct(&r->to);
            ZelAllocatorDeallocate(c->allocator, r, sizeof(RequestRecord_));
        }
    }
    ZelRemoteEntityDelete(remote);
    return t;
}

/* Addresses compare in their prepared form. */
static ZelBool SameJid_(const ZelString* a, const ZelString* b, ZelAllocator* allocator)
{
    // Equal bytes settle it without preparing either address, which also lets two identical
    // addresses match that can't be prepared.
    if (a->size == b->size && memcmp(ZelStringCStr(a), ZelStringCStr(b), a->size) == 0)
        return ZEL_TRUE;
    ZelString x, y;
    // Otherwise Example.org and example.org differ in their bytes but agree once prepared. An
    // address that can't be prepared matches nothing else.
    if (ZelXmppJidConstructNormalized(&x, a) == NULL)
        return ZEL_FALSE;
    ZelBool same = ZEL_FALSE;
    if (ZelXmppJidConstructNormalized(&y, b) != NULL)
    {
        same = x.size == y.size && memcmp(ZelStringCStr(&x), ZelStringCStr(&y), x.size) == 0;
        ZelStringDestruct(&y);
    }
    ZelStringDestruct(&x);
    (void)allocator;
    return same;
}

// Checks that an answer comes from the party that was asked, since a transaction number alone
// doesn't show that. False tells the caller to drop the answer; the transaction is left as it is
// and can still meet the right one.
ZelBool ZelXmppSignalingConnectionResponseMatches_(ZelXmppSignalingConnection* c, ZelRemoteEntity* remote,
                                                   ZelXmppIqMessage* response)
{
    uint32_t number = response->base.plugIn->GetTransactionId(&response->base);
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&remote->manager, number, ZEL_TRUE, ZEL_FALSE);
    if (t == NULL)
        return ZEL_TRUE; /* the stack reports the unknown number */
    ZelBool matches = ZEL_TRUE;
    // A transaction with another callback keeps something else in userData, so it must not be read
    // as a RequestRecord_ and passes unchecked.
    if (t->callback == TransactionDone_)
    {
        const RequestRecord_* r = static_cast<const RequestRecord_*>(t->userData);
        const ZelString* from = ZelXmppIqGetFrom(&response->iq);
        // A request to a stated address needs an answer that names its sender, and the same one.
        if (r->to.size > 0)
            matches = from != NULL && SameJid_(from, &r->to, c->allocator);
        else if (from != NULL && from->size > 0)
        {
            ZelMutexLock(&c->stateLock);
            matches = SameJid_(from, &c->boundJid, c->allocator) ||
                      SameJid_(from, &c->credentials.userName, c->allocator) ||
                      SameJid_(from, &c->domain, c->allocator);
            ZelMutexUnlock(&c->stateLock);
        }
        if (!matches)
            SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Dropping response #%u from %s: the request went elsewhere", number,
                     from != NULL ? ZelStringCStr(from) : "");
    }
    // Gives back the reference that came with the lookup above.
    ZelTransactionRemoveReference(t);
    return matches;
}

/* Fills in "from" and hands back the state. */
static int32_t FillFrom_(ZelXmppSignalingConnection* c, ZelSharedPtr* stanza,
                         ZelString* (*setFrom)(ZelSharedPtr*, const ZelString*), const ZelString* from)
{
    // State and JID are read under one hold of the lock, so a stanza gets the JID that belongs to
    // the connected state it was tested for. A sender the caller has set is kept. In other states
    // the stanza stays unchanged, and the caller must refuse it by the state returned.
    ZelMutexLock(&c->stateLock);
    int32_t state = c->state;
    if (state == ZEL_XMPP_CONNECTION_CONNECTED && (from == NULL || from->size == 0))
        setFrom(stanza, &c->boundJid);
    ZelMutexUnlock(&c->stateLock);
    return state;
}

static ZelBool SendWritten_(ZelXmppSignalingConnection* c, ZelSharedPtr* stanza,
                            ZelBool (*write)(const ZelSharedPtr*, uint32_t, ZelString*))
{
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    // Nothing is sent when writing fails, so half a stanza never reaches the stream.
    ZelBool ok = write(stanza, 0, &text) && ZelXmppSignalingConnectionSendText_(c, &text);
    ZelStringDestruct(&text);
    return ok;
}

ZelBool ZelXmppSignalingConnectionSendPresence(ZelXmppSignalingConnection* c, ZelSharedPtr* presence)
{
    if (FillFrom_(c, presence, ZelXmppPresenceSetFrom, ZelXmppPresenceGetFrom(presence)) !=
        ZEL_XMPP_CONNECTION_CONNECTED)
        return ZEL_FALSE;
    // A component's stream declares another default namespace than a client's, so its stanzas need
    // the writer of that namespace.
    return SendWritten_(c, presence, c->component ? ZelXmppComponentPresenceWrite : ZelXmppClientPresenceWrite);
}

ZelBool ZelXmppSignalingConnectionSendMessage(ZelXmppSignalingConnection* c, ZelSharedPtr* message)
{
    if (FillFrom_(c, message, ZelXmppMessageSetFrom, ZelXmppMessageGetFrom(message)) != ZEL_XMPP_CONNECTION_CONNECTED)
        return ZEL_FALSE;
    return SendWritten_(c, message, c->component ? ZelXmppComponentMessageWrite : ZelXmppClientMessageWrite);
}

// The element must already be a message extension; it becomes the only one of a new message.
// Without "from" the message goes out under the bound JID, which the send fills in.
ZelBool ZelXmppSignalingConnectionSendMessageTo(ZelXmppSignalingConnection* c, const ZelSharedPtr* element,
                                               const ZelString* from, const ZelString* to)
{
    ZelSharedPtr message;
    if (ZelXmppMessageConstruct(&message, c->allocator) == NULL)
        return ZEL_FALSE;
    ZelVector<ZelSharedPtr> extensions;
    ZelVectorConstructDefault(&extensions, c->allocator);
    ZelBool ok = ZelVectorPushBack(&extensions, element) &&
                 ZelXmppMessageSetExtensions(&message, &extensions) != NULL && ZelXmppMessageSetTo(&message, to) != NULL &&
                 (from == NULL || ZelXmppMessageSetFrom(&message, from) != NULL);
    ZelVectorDestruct(&extensions);
    ok = ok && ZelXmppSignalingConnectionSendMessage(c, &message);
    ZelSharedPtrDestruct(&message);
    return ok;
}

ZelBool ZelXmppSignalingConnectionSendMessageWithElement(ZelXmppSignalingConnection* c, const ZelSharedPtr* element,
                                                         const ZelString* from, const ZelString* to)
{
    ZelSharedPtr extension;
    // SendMessageTo takes message extensions, so the bare conference element is wrapped in one
    // first.
    if (ZelXmppMessageExtensionConstructConference(&extension, element, c->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppSignalingConnectionSendMessageTo(c, &extension, from, to);
    ZelSharedPtrDestruct(&extension);
    return ok;
}

ZelBool ZelXmppSignalingConnectionSendMessageWithItems(ZelXmppSignalingConnection* c,
                                                       const ZelVector<ZelSharedPtr>* items, const ZelString* from,
                                                       const ZelString* to)
{
    ZelSharedPtr element, extension;
    if (ZelXmppMucUserElementConstruct(&element, c->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppMucUserElementSetEntries(&element, items) != NULL &&
                 ZelXmppMessageExtensionConstructMucUser(&extension, &element, c->allocator) != NULL;
    ZelSharedPtrDestruct(&element);
    // On failure no extension has been constructed, hence the return before the code that
    // destructs it.
    if (!ok)
        return ZEL_FALSE;
    ok = ZelXmppSignalingConnectionSendMessageTo(c, &extension, from, to);
    ZelSharedPtrDestruct(&extension);
    return ok;
}

// Takes requests on a connected stream and fills in their sender. Bind and session requests go
// through SendRequestRaw_ instead, because they are sent before the stream is connected. After
// NULL the callback won't run.
ZelTransaction* ZelXmppSignalingConnectionSendRequest(ZelXmppSignalingConnection* c, ZelSharedPtr* iq,
                                                      ZelXmppRequestCallback callback, void* userData)
{
    if (FillFrom_(c, iq, ZelXmppIqSetFrom, ZelXmppIqGetFrom(iq)) != ZEL_XMPP_CONNECTION_CONNECTED)
        return NULL;
    return SendRequestRaw_(c, iq, callback, userData);
}

ZelBool ZelXmppSignalingConnectionSendResponse(ZelXmppSignalingConnection* c, ZelSharedPtr* response,
                                               ZelTransaction* transaction)
{
    ZelRemoteEntity* remote = Entity_(c);
    if (remote == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    ZelXmppIqMessage m;
    // When the stream is no longer connected or the message can't be built, the transaction is
    // still handed on, with NULL in place of a response, and the result stays false.
    if (FillFrom_(c, response, ZelXmppIqSetFrom, ZelXmppIqGetFrom(response)) != ZEL_XMPP_CONNECTION_CONNECTED ||
        ZelXmppIqMessageConstructResponse(&m, response) == NULL)
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
    else
    {
        ok = ZelRemoteEntitySendResponse(remote, &m.base, transaction);
        ZelXmppIqMessageDestruct(&m);
    }
    ZelRemoteEntityDelete(remote);
    return ok;
}

/* ---- Login and logout ---- */

static ZelBool SendHostMetaRequest_(ZelXmppSignalingConnection* c);

// Returns 0 when the login is under way and its result will come through the listener, 1 when the
// connection isn't idle, and 4 when nothing could be sent. With 1 and 4 this call makes no report.
int32_t ZelXmppSignalingConnectionLogin(ZelSignalingConnection* handle)
{
    ZelXmppSignalingConnection* c = From_(handle);
    ZelMutexLock(&c->stateLock);
    // A stream that the peer closed is not idle yet: a new login is refused until its transport
    // connection has gone too.
    if (c->state != ZEL_XMPP_CONNECTION_IDLE)
    {
        ZelMutexUnlock(&c->stateLock);
        return 1;
    }
    // A remote found through host-meta is kept, so a later login on the same connection skips the
    // fetch.
    const int32_t next = c->serverEntity != NULL ? ZEL_XMPP_CONNECTION_NEGOTIATING : ZEL_XMPP_CONNECTION_HOST_META;
    // Set before anything is sent, because the answer may arrive on another thread before the send
    // returns and must find the new state.
    c->state = next;
    c->digestAnswered = 0;
    c->mechanism = NULL;
    ZelMutexUnlock(&c->stateLock);
    if (next == ZEL_XMPP_CONNECTION_NEGOTIATING ? ZelXmppSignalingConnectionOpenStream_(c) : SendHostMetaRequest_(c))
        return 0;
    ZelMutexLock(&c->stateLock);
    // Taken back only if it is still the state set above. A lost connection, for one, may have
    // ended the login while the lock was open, and a newer state must not be overwritten.
    if (c->state == next)
        c->state = ZEL_XMPP_CONNECTION_IDLE;
    ZelMutexUnlock(&c->stateLock);
    return 4;
}

// Returns 0 for a bound stream, 1 for one still negotiating and 2 when there is nothing to log
// out. A running host-meta fetch also gives 2 and goes on.
int32_t ZelXmppSignalingConnectionLogout(ZelSignalingConnection* handle)
{
    ZelXmppSignalingConnection* c = From_(handle);
    int32_t result = 2;
    ZelMutexLock(&c->stateLock);
    if (c->state == ZEL_XMPP_CONNECTION_NEGOTIATING)
    {
        // The two logout states remember what the listener is still owed: from here it hears of a
        // cancelled login, from the bound state of a completed logout.
        c->state = ZEL_XMPP_CONNECTION_LOGOUT_UNBOUND;
        result = 1;
    }
    else if (c->state == ZEL_XMPP_CONNECTION_CONNECTED)
    {
        c->state = ZEL_XMPP_CONNECTION_LOGOUT_BOUND;
        result = 0;
    }
    ZelMutexUnlock(&c->stateLock);
    // This only asks for the end. The report follows when the server's close arrives or the
    // transport connection goes.
    if (result != 2)
        SendClose_(c);
    return result;
}

const ZelString* ZelXmppSignalingConnectionGetJid(ZelSignalingConnection* handle)
{
    ZelXmppSignalingConnection* c = From_(handle);
    // A pointer to the connection's own string and not a copy: the next binding rewrites it, and
    // it ends with the connection. It is NULL in any state but connected.
    return ZelXmppSignalingConnectionGetState(c) == ZEL_XMPP_CONNECTION_CONNECTED ? &c->boundJid : NULL;
}

// False as well while there is no remote. ProcessFeatures asks on every set of features, because
// the answer changes once STARTTLS has succeeded.
ZelBool ZelXmppSignalingConnectionIsSecure_(ZelXmppSignalingConnection* c)
{
    ZelRemoteEntity* remote = Entity_(c);
    if (remote == NULL)
        return ZEL_FALSE;
    ZelBool secure = ZelRemoteEntityIsSecure(remote);
    ZelRemoteEntityDelete(remote);
    return secure;
}

ZelBool ZelXmppSignalingConnectionIsSecure(ZelSignalingConnection* handle)
{
    return ZelXmppSignalingConnectionIsSecure_(From_(handle));
}

/* ---- Host-meta ---- */

typedef struct HostMetaExchange_
{
    // Must stay the first member: the HTTP client hands back the request pointer, and
    // OnHostMetaResponse casts it to the whole exchange in order to free it.
    ZelHttpRequest request;
    ZelHttpResponse response;
} HostMetaExchange_;

static ZelBool SendHostMetaRequest_(ZelXmppSignalingConnection* c)
{
    // Request and response have to live until the answer arrives, so they share one heap block.
    // Once the request is sent, OnHostMetaResponse owns the block; until then a failure frees it
    // here.
    HostMetaExchange_* x = static_cast<HostMetaExchange_*>(ZelAllocatorAllocate(c->allocator, sizeof(HostMetaExchange_)));
    if (x == NULL)
        return ZEL_FALSE;
    if (ZelHttpRequestConstruct(&x->request, ZelUriGetCStr(&c->hostMetaUri), "GET", c->allocator) == NULL)
    {
        ZelAllocatorDeallocate(c->allocator, x, sizeof(HostMetaExchange_));
        return ZEL_FALSE;
    }
    ZelHttpResponseConstruct(&x->response, c->allocator);
    // A port of 0 means that the URI named none, so the HTTPS port applies.
    uint32_t port = c->hostMetaUri.port != 0 ? c->hostMetaUri.port : 443;
    ZelHttpConnectionHandle handle;
    if (ZelHttpClientConnect(&c->httpClient, &c->hostMetaUri.host, (uint16_t)port, &handle) &&
        ZelHttpClientSendRequest(&c->httpClient, handle, &x->request, &x->response))
        return ZEL_TRUE;
    ZelHttpResponseDestruct(&x->response);
    ZelHttpRequestDestruct(&x->request);
    ZelAllocatorDeallocate(c->allocator, x, sizeof(HostMetaExchange_));
    return ZEL_FALSE;
}

// Finds the server in a host-meta answer by its first WebSocket link. The caller owns the returned
// reference. NULL stands for a status other than 200, an empty or unreadable document, or no
// usable link. The framing flag is written only when a link is followed, so the caller has to
// preset it.
static ZelRemoteEntity* WebSocketEntity_(ZelXmppSignalingConnection* c, const ZelHttpResponse* response,
                                         ZelBool* framing)
{
    if (response == NULL || ZelHttpResponseGetStatusCode(response) != 200 || ZelHttpResponseGetBodySize(response) == 0)
        return NULL;
    ZelSharedPtr* xrd =
        ZelHostMetaXrdParseBuffer(ZelHttpResponseGetBody(response), ZelHttpResponseGetBodySize(response), c->allocator);
    if (xrd == NULL)
        return NULL;
    ZelRemoteEntity* remote = NULL;
    const ZelHostMetaXrdTypeBody* body = static_cast<const ZelHostMetaXrdTypeBody*>(xrd->object);
    const ZelHostMetaXrdTypeContentBody* content =
        body != NULL ? static_cast<const ZelHostMetaXrdTypeContentBody*>(body->content.object) : NULL;
    for (size_t i = 0; content != NULL && i < ZelVectorSize(&content->link) && remote == NULL; ++i)
    {
        const ZelHostMetaLinkTypeBody* link = static_cast<const ZelHostMetaLinkTypeBody*>(content->link.begin[i].object);
        const ZelHostMetaLinkTypeAttributesBody* a =
            link != NULL ? static_cast<const ZelHostMetaLinkTypeAttributesBody*>(link->attributes.object) : NULL;
        // Both low presence bits must be set before rel and href are used: a presence of 1 gives 1
        // and skips the link, 7 gives 3 and goes on. Once a link matches, the search ends, even if
        // its href can't be read.
        if (a == NULL || (a->presence & 3u) != 3u || strcmp(ZelStringCStr(&a->rel), "urn:xmpp:alt-connections:websocket") != 0)
            continue;
        ZelUri href;
        if (ZelUriConstructCStr(&href, ZelStringCStr(&a->href), c->allocator) == NULL)
            break;
        remote = ZelXmppSignalingStackGetRemote(c->stack, &href, NULL, c->component ? 5275 : 5222);
        // Points into href, so the framing flag is worked out before href is destructed.
        const char* scheme = ZelStringCStr(&href.scheme);
        *framing = (strcmp(scheme, "wss") == 0 || strcmp(scheme, "ws") == 0) && !c->component;
        ZelUriDestruct(&href);
        break;
    }
    ZelHostMetaXrdDelete(xrd);
    return remote;
}

static void OnHostMetaResponse(ZelHttpClient* client, ZelHttpRequest* request, ZelHttpResponse* response,
                               ZelHttpConnectionHandle handle, void* userData)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(userData);
    ZelHttpClientSetConnectionClosing(client, handle);
    // Without a request there is no exchange to settle or to free.
    if (request == NULL)
        return;
    ZelBool framing = 0;
    // Parsed before the lock is taken, so that other threads don't wait for it.
    ZelRemoteEntity* remote = WebSocketEntity_(c, response, &framing);
    ZelBool open = ZEL_FALSE, failed = ZEL_FALSE;
    ZelMutexLock(&c->stateLock);
    // The login may have ended while the fetch was running. The answer then changes nothing, and
    // the remote is released below.
    if (c->state == ZEL_XMPP_CONNECTION_HOST_META)
    {
        if (remote != NULL)
        {
            c->serverEntity = remote;
            // clearChosen stays 0: a ws link found this way is not the user's own choice of clear
            // text, so the TLS check in ProcessFeatures applies to it.
            c->framing = framing;
            c->state = ZEL_XMPP_CONNECTION_NEGOTIATING;
            // The reference now belongs to the connection; clearing the local pointer keeps the
            // release below from dropping it.
            remote = NULL;
            open = ZEL_TRUE;
        }
        else
        {
            c->state = ZEL_XMPP_CONNECTION_IDLE;
            failed = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&c->stateLock);
    if (remote != NULL)
        ZelRemoteEntityDelete(remote);
    if (open)
    {
        // Bound before the stream is opened, so that the server's first answer reaches this
        // connection. Both steps run outside the lock, since opening the stream takes it again.
        ZelXmppSignalingStackBindConnection_(c->stack, c->serverEntity, c);
        ZelXmppSignalingConnectionOpenStream_(c);
    }
    else if (failed)
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_OTHER_ERROR);
    HostMetaExchange_* x = reinterpret_cast<HostMetaExchange_*>(request);
    ZelHttpResponseDestruct(&x->response);
    ZelHttpRequestDestruct(&x->request);
    ZelAllocatorDeallocate(c->allocator, x, sizeof(HostMetaExchange_));
}

/* ---- Negotiation ---- */

static void SendHandshake_(ZelXmppSignalingConnection* c, const ZelString* id)
{
    // A component proves itself with the SHA-1 of the stream id followed by its secret, in
    // hexadecimal. Clients log in through SASL and leave here, and without an id there is nothing
    // to hash.
    if (!c->component || id == NULL || id->size == 0)
        return;
    ZelSha1 sha;
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Construct(&sha);
    ZelBool ok = ZelSha1Update(&sha, ZelStringCStr(id), id->size) &&
                 ZelSha1Update(&sha, ZelStringCStr(&c->credentials.secret), c->credentials.secret.size) &&
                 ZelSha1Final(&sha, digest);
    ZelSha1Destruct(&sha);
    // Both sizeof terms count a terminating zero: 12 + 40 + 13 gives 65 bytes, while the text
    // needs 11 + 40 + 12 characters and one zero, which is 64.
    char text[sizeof "<handshake>" + 2 * ZEL_SHA1_DIGEST_SIZE + sizeof "</handshake>"];
    size_t at = (size_t)snprintf(text, sizeof text, "<handshake>");
    // Two lower-case digits for each byte, so 10 becomes "0a"; without the padding the digest
    // would come out too short.
    for (size_t i = 0; i < sizeof digest; ++i)
        at += (size_t)snprintf(text + at, sizeof text - at, "%02x", digest[i]);
    snprintf(text + at, sizeof text - at, "</handshake>");
    if (ok)
        SendCStr_(c, text);
    // Text and digest are derived from the secret, so neither is left on the stack.
    ZelCryptoWipe(text, sizeof text);
    ZelCryptoWipe(digest, sizeof digest);
}

// The server's header matters to a component, which takes the id for its handshake from it. A
// client waits for the features that follow.
void ZelXmppSignalingConnectionProcessStream(ZelXmppSignalingConnection* c, const ZelSharedPtr* header)
{
    SendHandshake_(c, ZelXmppStreamsMessageGetId(header));
}

void ZelXmppSignalingConnectionProcessOpen(ZelXmppSignalingConnection* c, const ZelSharedPtr* open)
{
    SendHandshake_(c, ZelXmppFramingOpenGetId(open));
}

// The server has accepted a component's handshake. A component binds no resource: it is connected
// at once, under its own name as JID.
void ZelXmppSignalingConnectionProcessHandshake(ZelXmppSignalingConnection* c)
{
    ZelMutexLock(&c->stateLock);
    ZelBool connected = c->state == ZEL_XMPP_CONNECTION_NEGOTIATING;
    if (connected)
        c->state = ZEL_XMPP_CONNECTION_CONNECTED;
    ZelStringAssign(&c->boundJid, &c->credentials.userName);
    ZelMutexUnlock(&c->stateLock);
    // A logout or a close that came first has taken the login over and reports its end itself.
    if (!connected)
        return;
    // The listener hears of the login before the handlers do, and the timers start last, when both
    // have returned.
    LoginCompleted_(c, ZEL_SIGNALING_LOGIN_SUCCESS);
    if (c->handlers != NULL)
        c->handlers->table->OnConnected(c->handlers);
    StartTimers_(c);
}

// The shape shared by the payload constructors, which lets SendIq_ wrap different elements with
// the same code.
typedef ZelSharedPtr* (*PayloadConstruct_)(ZelSharedPtr* payload, const ZelSharedPtr* element, ZelAllocator* allocator);

/* An iq of the type around one element, to `to` when given. Before binding the request goes out on the
   server entity directly; afterwards through SendRequest. */
static ZelTransaction* SendIq_(ZelXmppSignalingConnection* c, uint32_t type, const ZelString* to,
                               PayloadConstruct_ construct, const ZelSharedPtr* element, ZelBool beforeBinding,
                               ZelXmppRequestCallback callback, void* userData)
{
    ZelSharedPtr payload, iq;
    ZelTransaction* t = NULL;
    if (construct(&payload, element, c->allocator) == NULL)
        return NULL;
    if (ZelXmppIqConstruct(&iq, "", type, c->allocator) != NULL)
    {
        // Type 3 is used below for bind, session and card publishing, type 1 for the token query;
        // the answer handlers take type 2 as success. An iq that couldn't be completed is not
        // sent, and NULL is returned.
        if ((to == NULL || ZelXmppIqSetTo(&iq, to) != NULL) && ZelXmppIqSetPayload(&iq, &payload) != NULL)
            t = beforeBinding ? SendRequestRaw_(c, &iq, callback, userData)
                              : ZelXmppSignalingConnectionSendRequest(c, &iq, callback, userData);
        ZelSharedPtrDestruct(&iq);
    }
    ZelSharedPtrDestruct(&payload);
    return t;
}

static void OnBindResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
// The answer is ignored on purpose: the login is decided by the bind answer alone.
static void OnSessionResponse_(ZelTransaction*, const ZelSharedPtr*, void*)
{
}

static void SendBind_(ZelXmppSignalingConnection* c)
{
    ZelSharedPtr bind;
    if (ZelXmppBindMessageConstruct(&bind, c->allocator) == NULL)
        return;
    ZelMutexLock(&c->stateLock);
    ZelBool ok = ZEL_TRUE;
    // Without a resource the request carries no choice, and the server makes one up.
    if (c->resource.size > 0)
    {
        ZelSharedPtr choice;
        ok = ZelXmppBindChoiceConstructResourceCStr(&choice, ZelStringCStr(&c->resource), c->allocator) != NULL;
        if (ok)
        {
            ok = ZelXmppBindMessageSetChoice(&bind, &choice) != NULL;
            ZelSharedPtrDestruct(&choice);
        }
    }
    // Unlocked before sending, because SendRequestRaw_ takes the same lock to get at the remote.
    ZelMutexUnlock(&c->stateLock);
    if (ok)
        SendIq_(c, 3u, NULL, ZelXmppIqPayloadConstructBind, &bind, ZEL_TRUE, OnBindResponse, c);
    ZelSharedPtrDestruct(&bind);
}

static void SendSession_(ZelXmppSignalingConnection* c)
{
    ZelSharedPtr session;
    if (ZelXmppSessionSessionConstruct(&session, c->allocator) == NULL)
        return;
    // Sent as a request before binding, because the features may offer bind and session together
    // and this one then goes out before the bind answer has set the connected state.
    SendIq_(c, 3u, NULL, ZelXmppIqPayloadConstructSession, &session, ZEL_TRUE, OnSessionResponse_, c);
    ZelSharedPtrDestruct(&session);
}

static void SendStarttls_(ZelXmppSignalingConnection* c)
{
    ZelSharedPtr starttls;
    if (ZelXmppTlsStarttlsConstruct(&starttls, c->allocator) == NULL)
        return;
    // The answer comes back through ProcessTlsProceed or ProcessTlsFailure.
    SendWritten_(c, &starttls, ZelXmppTlsStarttlsWrite);
    ZelSharedPtrDestruct(&starttls);
}

// Chooses the next step of a login from what the server offers. The features come again after each
// restart of the stream, so one login passes here several times: first for TLS, then for
// authentication, then for binding.
void ZelXmppSignalingConnectionProcessFeatures(ZelXmppSignalingConnection* c, const ZelSharedPtr* features)
{
    /* Features without a child hold no vector: they offer nothing, TLS included. */
    const ZelVector<ZelSharedPtr>* items = ZelXmppStreamsFeaturesGetItems(features);
    const size_t count = items != NULL ? ZelVectorSize(items) : 0;
    /* Without TLS nothing else is taken while the server offers it. */
    if (!ZelXmppSignalingConnectionIsSecure_(c))
        for (size_t i = 0; i < count; ++i)
            if (ZelXmppStreamsFeaturesItemGetStarttls(&items->begin[i]) != NULL)
            {
                // The other features in this list are passed over, since the stream starts anew
                // after TLS and the server then lists what it offers again.
                SendStarttls_(c);
                return;
            }
    /* A server that does not offer TLS may be anyone on the path, one that took STARTTLS out of the
       features: nothing of the session goes out, a guest's included, whose Jingle offers carry its media
       keys. The refusal is the connection's, not the credentials'. */
    if (!c->component && !c->allowUnencryptedAuth && !c->clearChosen && !ZelXmppSignalingConnectionIsSecure_(c))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Refusing a stream without TLS: the server offers no STARTTLS.");
        ZelXmppSignalingConnectionFailLogin_(c, ZEL_SIGNALING_LOGIN_CONNECTION_FAILED);
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const ZelSharedPtr* item = &items->begin[i];
        const ZelSharedPtr* mechanisms = ZelXmppStreamsFeaturesItemGetMechanisms(item);
        if (mechanisms != NULL)
        {
            // Binding is possible only after authentication, so the rest of the list is left for
            // the features that follow it.
            SendSaslAuth(c, mechanisms);
            return;
        }
        // Bind and session may stand in one list. Both requests go out in list order, without
        // waiting for an answer in between.
        if (ZelXmppStreamsFeaturesItemGetBind(item) != NULL)
            SendBind_(c);
        else if (ZelXmppStreamsFeaturesItemGetSession(item) != NULL)
            SendSession_(c);
    }
}

void ZelXmppSignalingConnectionProcessTlsProceed(ZelXmppSignalingConnection* c)
{
    // The old stream ends when TLS is agreed, so the client sends its header again and gets new
    // features over the encrypted connection.
    ZelXmppSignalingConnectionOpenStream_(c);
}

void ZelXmppSignalingConnectionProcessTlsFailure(ZelXmppSignalingConnection* c)
{
    // No close is sent here, unlike in FailLogin_: after a TLS failure the server ends the stream
    // by itself.
    if (ZelXmppSignalingConnectionEndNegotiation_(c))
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_OTHER_ERROR);
}

/* ---- After binding ---- */

/* The whole file, or false. */
static ZelBool ReadFileToString(const char* path, ZelString* text, ZelAllocator*)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not open file: %s\n", path);
        return ZEL_FALSE;
    }
    const char zero = 0;
    ZelBool ok = fseek(file, 0, SEEK_END) == 0;
    long size = ok ? ftell(file) : -1;
    // Files of 16 MiB (1 << 24 bytes) or more are refused, which also keeps the cast to 32 bits
    // exact. A failed ftell gives -1 and is caught by the same test.
    ok = ok && size >= 0 && size < (1L << 24) && fseek(file, 0, SEEK_SET) == 0 &&
         ZelStringResize(text, (uint32_t)size, &zero);
    // A short read counts as failure, so the caller never parses part of a card. An empty file
    // reads 0 of 0 bytes and passes.
    ok = ok && fread(text->data, 1, (size_t)size, file) == (size_t)size;
    fclose(file);
    return ok;
}

/* Base64 in a card file is wrapped; a photo's binary value goes out without its blanks and line
   breaks. */
static void UnwrapPhotos_(ZelSharedPtr* card)
{
    // A card without items gives NULL here, and the loop then does nothing.
    const ZelVector<ZelSharedPtr>* items = ZelXmppVCardGetItems(card);
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        const ZelSharedPtr* photo = ZelXmppVCardItemGetPHOTO(&items->begin[i]);
        const ZelSharedPtr* group = photo != NULL ? ZelXmppPHOTOGetGroup(photo) : NULL;
        if (group == NULL || group->object == NULL)
            continue;
        /* The card was parsed just now: nothing else holds its parts. */
        ZelString* value = &static_cast<ZelXmppPHOTOContentGroupBody*>(group->object)->BINVAL;
        // The text is packed in place: kept never runs ahead of k, so no character is overwritten
        // before it has been read. "QUJD", a CR LF and "REVG" make 10 characters; 8 are kept and
        // the last 2 are erased.
        uint32_t kept = 0;
        for (uint32_t k = 0; k < value->size; ++k)
        {
            const char ch = value->data[k];
            if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
                value->data[kept++] = ch;
        }
        ZelStringErase(value, kept, value->size - kept);
    }
}

// Publishing the card is a side task: whether the server took it changes nothing here.
static void NoResponse_(ZelTransaction*, const ZelSharedPtr*, void*)
{
}

static void PublishVCard_(ZelXmppSignalingConnection* c, const char* path)
{
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    // A card that can't be read or parsed is skipped, and the login already reported stands.
    if (ReadFileToString(path, &text, c->allocator))
    {
        ZelSharedPtr* card = ZelXmppVCardParse(&text, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, c->allocator);
        if (card != NULL)
        {
            UnwrapPhotos_(card);
            // Sent as a normal request, which needs the connected state and gets its sender filled
            // in. OnBindResponse therefore calls this after the state change.
            SendIq_(c, 3u, NULL, ZelXmppIqPayloadConstructVCard, card, ZEL_FALSE, NoResponse_, NULL);
            ZelXsdBindingDelete(card);
        }
    }
    ZelStringDestruct(&text);
}

static void CredentialsReceived_(ZelXmppSignalingConnection* c, int32_t kind, const ZelString* token)
{
    ZelLoginCredentials credentials;
    if (ZelLoginCredentialsConstruct(&credentials, ZelStringCStr(&c->credentials.userName), ZelStringCStr(token), kind,
                                     NULL, c->allocator) == NULL)
        return;
    // The credentials exist for this call only; a listener that wants to keep them must copy them
    // before it returns.
    CallListener_(c, [&](ZelSignalingConnectionListener* l)
                  { l->table->CredentialsReceived(l, &c->interface, &credentials); });
    // The token was copied into this local object, so the copy is wiped before its memory is
    // freed.
    ZelXmppSaslWipe(&credentials.secret);
    ZelLoginCredentialsDestruct(&credentials);
}

static void OnTokenResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(userData);
    // Each step yields NULL if the one before did, so no answer, an error and an answer without
    // token items all end at the same test, without a report. The login doesn't depend on the
    // tokens.
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    const ZelSharedPtr* payload = type != NULL && *type == 2 ? ZelXmppIqGetPayload(response) : NULL;
    const ZelSharedPtr* items = payload != NULL ? ZelXmppIqPayloadGetTokenItems(payload) : NULL;
    if (items == NULL)
        return;
    const ZelString* access = ZelXmppTokenAuthItemsGetAccess_token(items);
    const ZelString* refresh = ZelXmppTokenAuthItemsGetRefresh_token(items);
    // Either token may be missing. When both are there, the listener is called twice, first with
    // the access token.
    if (access != NULL)
        CredentialsReceived_(c, ZEL_LOGINCREDENTIALSKIND_AccessToken, access);
    if (refresh != NULL)
        CredentialsReceived_(c, ZEL_LOGINCREDENTIALSKIND_RefreshToken, refresh);
}

static void SendTokenRequest_(ZelXmppSignalingConnection* c)
{
    ZelSharedPtr query;
    if (ZelXmppTokenAuthQueryConstruct(&query, c->allocator) == NULL)
        return;
    // Addressed to the user's own name, so ResponseMatches_ accepts the answer from that address
    // only.
    SendIq_(c, 1u, &c->credentials.userName, ZelXmppIqPayloadConstructTokenQuery, &query, ZEL_FALSE, OnTokenResponse, c);
    ZelSharedPtrDestruct(&query);
}

// Completes a client's login: a result with a JID makes the stream connected, and the work that
// needs a bound stream starts from here.
static void OnBindResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(userData);
    // No answer, an error and a result without a bind element all come out as a NULL jid.
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    const ZelSharedPtr* payload = type != NULL && *type == 2 ? ZelXmppIqGetPayload(response) : NULL;
    const ZelSharedPtr* bind = payload != NULL ? ZelXmppIqPayloadGetBind(payload) : NULL;
    const ZelString* jid = bind != NULL ? ZelXmppBindMessageGetJid(bind) : NULL;
    if (jid == NULL || jid->size == 0)
    {
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_OTHER_ERROR);
        return;
    }
    ZelMutexLock(&c->stateLock);
    // False when a logout, a close or a lost connection came first. After a logout, for instance,
    // the state is logout-unbound: the JID is dropped here, and the server's close later reports
    // the login as cancelled.
    ZelBool bound = c->state == ZEL_XMPP_CONNECTION_NEGOTIATING;
    if (bound)
    {
        c->state = ZEL_XMPP_CONNECTION_CONNECTED;
        // Set under the same hold of the lock as the state, so FillFrom_ can't see a connected
        // stream with the JID of an earlier one.
        ZelStringAssign(&c->boundJid, jid);
    }
    ZelMutexUnlock(&c->stateLock);
    if (!bound)
        return;
    LoginCompleted_(c, ZEL_SIGNALING_LOGIN_SUCCESS);
    // The variable holds the path of a card file; unset or empty, nothing is published.
    const char* card = getenv("ZEL_XMPP_MYVCARD");
    if (card != NULL && card[0] != 0)
        PublishVCard_(c, card);
    // Sent after the success report, so that the listener knows of the login before it is handed
    // tokens.
    SendTokenRequest_(c);
    if (c->handlers != NULL)
        c->handlers->table->OnConnected(c->handlers);
    StartTimers_(c);
}

/* ---- Keep-alive, ping, watchdog ---- */

void OnPingResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(userData);
    /* An error answer shows the link alive as well as a result. */
    if (response != NULL)
    {
        ZelMutexLock(&c->stateLock);
        // The next ping tick consumes this and restarts the watchdog because of it.
        c->activity = 1;
        ZelMutexUnlock(&c->stateLock);
    }
    else
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Ping timed-out from client/component: %s to component: %s",
                 ZelStringCStr(&c->boundJid), ZelStringCStr(&c->domain));
    // Releases the reference SendPing_ took, answered or not. It may be the last one, so nothing
    // follows.
    Drop_(c);
}

static void SendPing_(ZelXmppSignalingConnection* c)
{
    const uint32_t empty = 0;
    ZelSharedPtr payload, iq;
    ZelBool sent = ZEL_FALSE;
    // Held before the request is sent: the answer may arrive on another thread before the send
    // returns, and its Drop_ must find this reference.
    Hold_(c);
    if (ZelXmppIqPayloadConstructPing(&payload, &empty, c->allocator) != NULL)
    {
        if (ZelXmppIqConstruct(&iq, "", 1u, c->allocator) != NULL)
        {
            // Addressed to the domain, so an answer from elsewhere is not taken as a sign of life
            // from the server.
            sent = ZelXmppIqSetTo(&iq, &c->domain) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL &&
                   ZelXmppSignalingConnectionSendRequest(c, &iq, OnPingResponse, c) != NULL;
            ZelSharedPtrDestruct(&iq);
        }
        ZelSharedPtrDestruct(&payload);
    }
    // Without a transaction OnPingResponse never runs, so the reference is released here. After a
    // successful send it must not be, or it would be released twice.
    if (!sent)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending ping message from client/component: %s to server: %s failed.",
                 ZelStringCStr(&c->boundJid), ZelStringCStr(&c->domain));
        Drop_(c);
    }
}

void OnKeepAliveTimer(ZelTimer* timer, void* data)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(data);
    // The timer isn't started again, so the keep-alive ends with the stream; the next binding
    // starts it anew.
    if (ZelXmppSignalingConnectionGetState(c) != ZEL_XMPP_CONNECTION_CONNECTED)
        return;
    /* Each WebSocket message must be one whole element, and a server ends the session on a blank
       one: a framed stream keeps itself alive with a ping instead. */
    if (c->framing)
        SendPing_(c);
    else
        SendCStr_(c, " ");
    // Started again on each tick, so the next period counts from the end of this one.
    ZelTimerStart(timer, ZEL_XMPP_KEEP_ALIVE_PERIOD);
}

void OnPingTimer(ZelTimer* timer, void* data)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(data);
    ZelMutexLock(&c->stateLock);
    int32_t state = c->state;
    ZelBool active = c->activity;
    // Read and cleared under one hold of the lock, so an answer that arrives now counts either for
    // this tick or for the next. An answered ping sets the flag back to 1 before the next tick; an
    // unanswered one leaves it at 0.
    c->activity = 0;
    ZelMutexUnlock(&c->stateLock);
    ZEL_TEST_HOOK("OnPingTimer");
    if (state == ZEL_XMPP_CONNECTION_CONNECTED)
    {
        // Without activity the watchdog is left running, so its period counts from the last tick
        // that found some. The ping goes out all the same, and a late answer can still save the
        // stream.
        if (active)
            ZelTimerStart(&c->watchdogTimer, ZEL_XMPP_WATCHDOG_PERIOD);
        SendPing_(c);
    }
    ZelTimerStart(timer, ZEL_XMPP_PING_PERIOD);
}

void OnWatchdogTimer(ZelTimer* timer, void* data)
{
    ZelXmppSignalingConnection* c = static_cast<ZelXmppSignalingConnection*>(data);
    /* A ping tick that read the stream as connected can restart the watchdog after the logout report
       stopped it: a stream already reported closed hears nothing more. */
    const int32_t state = ZelXmppSignalingConnectionGetState(c);
    // A logout still waiting for the server's close is watched as well, since that close may never
    // come.
    if (state != ZEL_XMPP_CONNECTION_CONNECTED && state != ZEL_XMPP_CONNECTION_LOGOUT_BOUND)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Watchdog expired on %s", ZelStringCStr(&c->domain));
    // The listener may let go of the connection when told of the silence, yet its state and timer
    // are used after the call.
    Hold_(c);
    // The state is read afresh after this, because the listener may have logged out meanwhile. If
    // the stream is still connected and silent, the report repeats after another period.
    CallListener_(c, [&](ZelSignalingConnectionListener* l) { l->table->WatchdogExpired(l, &c->interface); });
    /* The connection closes nothing itself: what to do about a silent server is the user's call. */
    if (ZelXmppSignalingConnectionGetState(c) == ZEL_XMPP_CONNECTION_CONNECTED)
        ZelTimerStart(timer, ZEL_XMPP_WATCHDOG_PERIOD);
    Drop_(c);
}

/* ---- What arrives ---- */

void ZelXmppSignalingConnectionProcessMessage(ZelXmppSignalingConnection* c, const ZelSharedPtr* message)
{
    // Without handlers the message is dropped, as a presence is below: neither calls for an
    // answer.
    if (c->handlers != NULL)
        c->handlers->table->ProcessMessage(c->handlers, message);
}

void ZelXmppSignalingConnectionProcessPresence(ZelXmppSignalingConnection* c, const ZelSharedPtr* presence)
{
    if (c->handlers != NULL)
        c->handlers->table->ProcessPresence(c->handlers, presence);
}

void ZelXmppSignalingConnectionProcessIqRequest_(ZelXmppSignalingConnection* c, const ZelSharedPtr* request,
                                                 ZelSharedPtr* response)
{
    // An iq request, unlike a message, must be answered, so without handlers the response is
    // filled with an error.
    if (c->handlers != NULL)
        c->handlers->table->ProcessIq(c->handlers, request, response);
    else
        ZelXmppSignalingStackReplyError(response, 20, 1, c->allocator);
}

// The server has closed its side of the stream. What that means depends on who closed first, so
// the old state chooses both the next state and the report.
void ZelXmppSignalingConnectionOnStreamClosed(ZelXmppSignalingConnection* c)
{
    ZelMutexLock(&c->stateLock);
    int32_t state = c->state;
    // The server closed first. The state isn't idle yet, so that no login starts on a transport
    // connection about to go; ConnectionGone_ makes it idle later, without a second report. When
    // the logout began here, this close is the answer to it and a new login may follow at once.
    if (state == ZEL_XMPP_CONNECTION_NEGOTIATING || state == ZEL_XMPP_CONNECTION_CONNECTED)
        c->state = ZEL_XMPP_CONNECTION_PEER_CLOSED;
    else if (state == ZEL_XMPP_CONNECTION_LOGOUT_UNBOUND || state == ZEL_XMPP_CONNECTION_LOGOUT_BOUND)
        c->state = ZEL_XMPP_CONNECTION_IDLE;
    ZelMutexUnlock(&c->stateLock);
    // Works on the state read under the lock, while sending and reporting happen outside it.
    switch (state)
    {
    case ZEL_XMPP_CONNECTION_NEGOTIATING:
        // The server closed first, so its close is answered with one. The logout cases below send
        // nothing, since Logout has already sent it.
        SendClose_(c);
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_TERMINATED);
        break;
    case ZEL_XMPP_CONNECTION_CONNECTED:
        SendClose_(c);
        ZelXmppSignalingConnectionClosed_(c, ZEL_SIGNALING_LOGOUT_TERMINATED);
        break;
    case ZEL_XMPP_CONNECTION_LOGOUT_UNBOUND:
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_CANCELLED);
        break;
    case ZEL_XMPP_CONNECTION_LOGOUT_BOUND:
        ZelXmppSignalingConnectionClosed_(c, ZEL_SIGNALING_LOGOUT_LOGGED_OUT);
        break;
    default:
        // Also reached after FailLogin_, when the server answers the close of a login that has
        // been reported: it is logged and nothing more.
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "?: %d", state);
        break;
    }
}

/* A transport connection that never opened is a failed connect, not a lost one: reported as lost,
   a refused port or an unreachable server would read to the user as a dropped network. */
static void ConnectionGone_(ZelXmppSignalingConnection* c, ZelBool opened)
{
    ZelMutexLock(&c->stateLock);
    int32_t state = c->state;
    // Idle whatever came before: with the transport connection gone nothing is left to wait for,
    // and a new login may begin, even from inside the report below.
    c->state = ZEL_XMPP_CONNECTION_IDLE;
    ZelMutexUnlock(&c->stateLock);
    switch (state)
    {
    case ZEL_XMPP_CONNECTION_HOST_META:
    case ZEL_XMPP_CONNECTION_NEGOTIATING:
        // The flag matters only for a login. A bound stream must have had an open connection, so
        // its loss is reported as such.
        LoginCompleted_(c,
                        opened ? ZEL_SIGNALING_LOGIN_CONNECTION_LOST : ZEL_SIGNALING_LOGIN_CONNECTION_FAILED);
        break;
    case ZEL_XMPP_CONNECTION_CONNECTED:
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Transport connection closed");
        ZelXmppSignalingConnectionClosed_(c, ZEL_SIGNALING_LOGOUT_CONNECTION_LOST);
        break;
    // The logout was under way and the server's close can no longer come, so the lost connection
    // completes it with the same report that the close would have brought.
    case ZEL_XMPP_CONNECTION_LOGOUT_UNBOUND:
        LoginCompleted_(c, ZEL_SIGNALING_LOGIN_CANCELLED);
        break;
    case ZEL_XMPP_CONNECTION_LOGOUT_BOUND:
        ZelXmppSignalingConnectionClosed_(c, ZEL_SIGNALING_LOGOUT_LOGGED_OUT);
        break;
    // A peer's close was reported when it arrived, and an idle connection has nothing pending, so
    // neither is reported.
    default:
        break;
    }
}

void ZelXmppSignalingConnectionOnConnectionLost(ZelXmppSignalingConnection* c)
{
    ConnectionGone_(c, ZEL_TRUE);
}

void ZelXmppSignalingConnectionOnConnectFailed(ZelXmppSignalingConnection* c)
{
    ConnectionGone_(c, ZEL_FALSE);
}
