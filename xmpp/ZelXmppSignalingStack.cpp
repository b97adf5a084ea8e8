/*
 * Runs the protocol stack under the XMPP connections: it supplies transports and listeners, makes
 * the remote entity for an outgoing stream, and numbers requests. A table of bindings ties each
 * remote entity to its connection. An incoming IQ request reaches ZelXmppSignalingStackOnRequest_
 * with only its remote, which is looked up in that table; the connection found is entered through
 * its guard, fills in the response and sends it. Listeners for outgoing streams are added only
 * while the protocol stack is stopped, so a first remote has to be asked for before the start. The
 * module start-up table closes the code.
 */
#include "xmpp/ZelXmppSignalingStack.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "model/source/ZelSignalingData.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelSignaling.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTlsTransport.h"
#include "xml/ZelXmlModule.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

// Returns NULL on failure with every part built so far taken down again, so a caller must not
// destruct a stack that was not constructed. The stack passes itself to the protocol stack as user
// data, and ZelXmppSignalingStackOnRequest_ casts that pointer back; the record must therefore
// stay at the same address for its whole life.
ZelXmppSignalingStack* ZelXmppSignalingStackConstruct(ZelXmppSignalingStack* stack, ZelTimerManager* timerManager,
                                                      ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&stack->lock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&stack->counterLock) == NULL)
    {
        ZelMutexDestruct(&stack->lock);
        return NULL;
    }
    ZelXmppProtocolInit_(&stack->protocolFactory, stack, allocator);
    if (ZelProtocolStackConstruct(&stack->protocolStack, &stack->protocolFactory.base, timerManager, stack,
                                  allocator) == NULL)
    {
        ZelMutexDestruct(&stack->counterLock);
        ZelMutexDestruct(&stack->lock);
        return NULL;
    }
    stack->protocolStack.requestCallback = ZelXmppSignalingStackOnRequest_;
    /* Every stanza leaves at once: a stream has no packets to fill. */
    ZelProtocolStackConfigConstructStream(&stack->reliableParameters);
    ZelProtocolStackConfigConstructDatagram(&stack->unreliableParameters);
    // Set after the two config constructors, because they fill in the whole record and would
    // overwrite an earlier value.
    stack->reliableParameters.packetDelay = 0;
    stack->unreliableParameters.packetDelay = 0;
    if (ZelCmcpManagerConstruct(&stack->cmcpManager, allocator) == NULL)
    {
        ZelProtocolStackDestruct(&stack->protocolStack);
        ZelMutexDestruct(&stack->counterLock);
        ZelMutexDestruct(&stack->lock);
        return NULL;
    }
    stack->requestCounter = 1;
    ZelVectorConstructDefault(&stack->bindings, allocator);
    stack->timerManager = timerManager;
    stack->allocator = allocator;
    return stack;
}

// Stops the protocol stack before anything is torn down. The bindings and the locks go after the
// protocol stack, since its request callback uses both to find a connection.
void ZelXmppSignalingStackDestruct(ZelXmppSignalingStack* stack)
{
    ZelProtocolStackStop(&stack->protocolStack);
    ZelCmcpManagerDestruct(&stack->cmcpManager);
    ZelProtocolStackDestruct(&stack->protocolStack);
    ZelVectorDestruct(&stack->bindings);
    ZelMutexDestruct(&stack->counterLock);
    ZelMutexDestruct(&stack->lock);
}

// Compares transports by pointer, so two transports of the same kind count as different ones, and
// a listener on one does not serve the other.
static ZelBool HasListener_(ZelXmppSignalingStack* stack, ZelTransport* transport)
{
    ZelProtocolStack* ps = &stack->protocolStack;
    for (size_t i = 0; i < ZelVectorSize(&ps->listeners); ++i)
        if (ps->listeners.begin[i]->registration->transport == transport)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Registers a transport once: a second call for the same one changes nothing and still returns
// true.
static ZelBool Register_(ZelXmppSignalingStack* stack, ZelTransport* transport)
{
    ZelProtocolStack* ps = &stack->protocolStack;
    for (size_t i = 0; i < ZelVectorSize(&ps->registrations); ++i)
        if (ps->registrations.begin[i]->transport == transport)
            return ZEL_TRUE;
    size_t before = ZelVectorSize(&ps->registrations);
    // The transport's kind picks the parameters, and both sets live in the stack record, so they
    // last as long as the registration can need them.
    ZelProtocolStackAddTransport(ps, transport,
                                 ZelTransportIsStream(transport) ? &stack->reliableParameters
                                                                 : &stack->unreliableParameters);
    // Success is read from the growth of the list: with one registration before the call, two
    // after it mean true, and still one means false.
    return ZelVectorSize(&ps->registrations) > before;
}

// The transport has to be registered before a listener can be put on it. Both failures, and an
// address without a transport, end in the same log line and false.
ZelBool ZelXmppSignalingStackAddListener(ZelXmppSignalingStack* stack, const char* uri, const ZelTransportAddress* local)
{
    ZelTransport* transport = local->transport;
    if (transport == NULL || !Register_(stack, transport) ||
        ZelProtocolStackAddListener(&stack->protocolStack, uri, transport, local) == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Could not bind to XMPP signaling address %s. (Port in use?)", uri);
        return ZEL_FALSE;
    }
    SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Added listener: %s", uri);
    return ZEL_TRUE;
}

ZelBool ZelXmppSignalingStackStart(ZelXmppSignalingStack* stack)
{
    return ZelProtocolStackStart(&stack->protocolStack);
}

void ZelXmppSignalingStackStop(ZelXmppSignalingStack* stack)
{
    ZelProtocolStackStop(&stack->protocolStack);
}

// Writes 8 random bytes as 16 lowercase hex digits. Each snprintf puts two digits and a terminator
// at offset 2 * i, and the next one overwrites that terminator; the last call fills text[14] to
// text[16], which is why the buffer holds 17. False means that no random bytes were available or
// the string could not be assigned.
ZelBool ZelXmppSignalingStackGenerateId(ZelString* id)
{
    uint8_t bytes[8];
    char text[17];
    if (!ZelRandomGetBytes(bytes, sizeof bytes))
        return ZEL_FALSE;
    for (size_t i = 0; i < sizeof bytes; ++i)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return ZelStringAssignCStr(id, text) != NULL;
}

// Gives a new outgoing stream its remote entity, or NULL. A given address wins over the URI for
// both transport and target; the scheme then still decides the listener's name and whether a clear
// start is considered. The result is not bound to a connection yet: until
// ZelXmppSignalingStackBindConnection_ is called for it, requests arriving on it find none.
ZelRemoteEntity* ZelXmppSignalingStackGetRemote(ZelXmppSignalingStack* stack, const ZelUri* uri,
                                                const ZelTransportAddress* address, uint32_t defaultPort)
{
    const char* scheme = ZelStringCStr(&uri->scheme);
    const ZelBool ws = strcmp(scheme, "wss") == 0 || strcmp(scheme, "ws") == 0;
    const char* name = ws ? "WS" : "TLS";
    /* A given address keeps its own transport: the public user's sit on transports of their own (a web
       proxy's WebSocket, TLS with its trust settings), and a remote on another one finds no socket. */
    ZelTransport* transport = address != NULL ? address->transport
                                              : ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), name);
    if (transport == NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Transport %s not registered with signaling stack", name);
        return NULL;
    }
    /* An outgoing stream needs a socket of its transport; a client gets one of its own on the loopback. */
    if (!HasListener_(stack, transport) && stack->protocolStack.state == ZEL_PROTOCOL_STACK_STOPPED)
    {
        // Reached only while stopped; on a running stack the call goes on with the listeners it
        // already has.
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, transport) != NULL)
        {
            ZelXmppSignalingStackAddListener(stack, ws ? "xmpp-ws:client" : "xmpp:client", &local);
            ZelTransportAddressDestruct(&local);
        }
    }
    ZelTransportAddress target;
    ZelBool built;
    // Three sources for the target: a copy of the given address, the whole URI for a WebSocket, as
    // its path matters there, or host and port for TCP. A URI without a port has port 0 and takes
    // defaultPort: with host example.org and defaultPort 5222 the text is "example.org:5222". A
    // text that would not fit the buffer is refused and not used cut short.
    if (address != NULL)
        built = ZelTransportAddressConstructCopy(&target, address) != NULL;
    else if (ws)
        built = ZelTransportAddressConstructFromString(&target, transport, ZelUriGetCStr(uri),
                                                       strlen(ZelUriGetCStr(uri))) != NULL;
    else
    {
        char text[600];
        int n = snprintf(text, sizeof text, "%s:%u", ZelStringCStr(&uri->host), uri->port != 0 ? uri->port : defaultPort);
        built = n > 0 && (size_t)n < sizeof text &&
                ZelTransportAddressConstructFromString(&target, transport, text, (size_t)n) != NULL;
    }
    if (!built)
        return NULL;
    /* The TCP stream starts in the clear; STARTTLS turns it into TLS. */
    if (!ws && ZelCsTlsTransportAddressGetData(&target) != NULL)
        ZelCsTlsTransportAddressSetClearStart(&target, ZEL_TRUE);
    // A fresh random id for every call, so two streams to the same address do not ask for their
    // remote under the same name.
    ZelString id;
    ZelStringConstructDefault(&id, stack->allocator);
    ZelRemoteEntity* remote = NULL;
    if (ZelXmppSignalingStackGenerateId(&id))
        remote = ZelProtocolStackGetRemote(&stack->protocolStack, ZelStringCStr(&id), transport, &target);
    ZelStringDestruct(&id);
    ZelTransportAddressDestruct(&target);
    return remote;
}

// Hands out 1 first, then 2 and so on, each number once even with several threads calling; after
// 4294967295 the unsigned counter wraps to 0. It has a lock of its own, so numbering never waits
// for a binding lookup.
uint32_t ZelXmppSignalingStackNextRequestNumber(ZelXmppSignalingStack* stack)
{
    ZelMutexLock(&stack->counterLock);
    uint32_t number = stack->requestCounter++;
    ZelMutexUnlock(&stack->counterLock);
    return number;
}

typedef ZelSharedPtr* (*ConditionConstruct_)(ZelSharedPtr*, const uint32_t*, ZelAllocator*);

// Puts a stanza error on the response and returns true, or returns false. The condition is the
// index into the table: 7 makes item-not-found, while 0, 5, 15, negative values and 24 or above
// are refused, as is an errorType over 4. The response is not touched before both the condition
// and the error have been built.
ZelBool ZelXmppSignalingStackReplyError(ZelSharedPtr* response, int32_t condition, uint32_t errorType,
                                        ZelAllocator* allocator)
{
    /* By stanza error code; gone (5) and redirect (15) carry a value and are not made here. */
    static const ConditionConstruct_ kConditions[] = {
        NULL,
        ZelXmppStanzaErrorConditionConstructBadRequest,
        ZelXmppStanzaErrorConditionConstructConflict,
        ZelXmppStanzaErrorConditionConstructFeatureNotImplemented,
        ZelXmppStanzaErrorConditionConstructForbidden,
        NULL,
        ZelXmppStanzaErrorConditionConstructInternalServerError,
        ZelXmppStanzaErrorConditionConstructItemNotFound,
        ZelXmppStanzaErrorConditionConstructJidMalformed,
        ZelXmppStanzaErrorConditionConstructNotAcceptable,
        ZelXmppStanzaErrorConditionConstructNotAuthorized,
        ZelXmppStanzaErrorConditionConstructNotAllowed,
        ZelXmppStanzaErrorConditionConstructPaymentRequired,
        ZelXmppStanzaErrorConditionConstructPolicyViolation,
        ZelXmppStanzaErrorConditionConstructRecipientUnavailable,
        NULL,
        ZelXmppStanzaErrorConditionConstructRegistrationRequired,
        ZelXmppStanzaErrorConditionConstructRemoteServerNotFound,
        ZelXmppStanzaErrorConditionConstructRemoteServerTimeout,
        ZelXmppStanzaErrorConditionConstructResourceConstraint,
        ZelXmppStanzaErrorConditionConstructServiceUnavailable,
        ZelXmppStanzaErrorConditionConstructSubscriptionRequired,
        ZelXmppStanzaErrorConditionConstructUndefinedCondition,
        ZelXmppStanzaErrorConditionConstructUnexpectedRequest,
    };
    if (condition < 0 || (size_t)condition >= ZEL_ARRAY_SIZE(kConditions) || kConditions[condition] == NULL ||
        errorType > 4)
        return ZEL_FALSE;
    // The constructors share one signature with a value argument; the conditions made here have no
    // value, so they get a zero.
    const uint32_t empty = 0;
    ZelSharedPtr value, error;
    if (kConditions[condition](&value, &empty, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppStanzaErrorConstruct(&error, &value, errorType, allocator) != NULL;
    if (ok)
    {
        ok = ZelXmppIqSetError(response, &error) != NULL;
        ZelSharedPtrDestruct(&error);
    }
    ZelSharedPtrDestruct(&value);
    return ok;
}

// Keeps at most one binding per remote: a known remote has its connection replaced, and NULL
// removes the entry. Unbinding a remote that is not in the table does nothing. The loop is left
// right after the erase, as the positions behind it have shifted.
void ZelXmppSignalingStackBindConnection_(ZelXmppSignalingStack* stack, ZelRemoteEntity* remote,
                                          ZelXmppSignalingConnection* connection)
{
    ZelMutexLock(&stack->lock);
    for (size_t i = 0; i < ZelVectorSize(&stack->bindings); ++i)
        if (stack->bindings.begin[i].remote == remote)
        {
            if (connection != NULL)
                stack->bindings.begin[i].connection = connection;
            else
                ZelVectorErase(&stack->bindings, stack->bindings.begin + i);
            ZelMutexUnlock(&stack->lock);
            return;
        }
    if (connection != NULL)
    {
        ZelXmppSignalingStackBinding binding = {remote, connection};
        ZelVectorPushBack(&stack->bindings, &binding);
    }
    ZelMutexUnlock(&stack->lock);
}

// Returns the connection with its guard entered, or NULL when the remote is unbound or the
// connection's destroy has begun. After a non-NULL result the caller must call
// ZelXmppSignalingConnectionLeave_ exactly once with the guard. The lock is released before the
// caller uses the connection, so from then on the guard alone protects that use.
ZelXmppSignalingConnection* ZelXmppSignalingStackEnterConnection_(ZelXmppSignalingStack* stack, ZelRemoteEntity* remote,
                                                                  ZelXmppConnectionGuard** guard)
{
    ZelXmppSignalingConnection* connection = NULL;
    /* Entered under the lock: an unbind that follows waits for this caller. */
    ZelMutexLock(&stack->lock);
    for (size_t i = 0; i < ZelVectorSize(&stack->bindings) && connection == NULL; ++i)
        if (stack->bindings.begin[i].remote == remote)
        {
            connection = stack->bindings.begin[i].connection;
            *guard = ZelXmppSignalingConnectionEnter_(connection);
            if (*guard == NULL)
                connection = NULL;
        }
    ZelMutexUnlock(&stack->lock);
    return connection;
}

// Answers one incoming IQ request. The response takes the request's id, with the two addresses
// swapped, and starts as type 2; if the connection's handler leaves an error on it, the type
// becomes 0.
void ZelXmppSignalingStackOnRequest_(ZelProtocolStack*, ZelRemoteEntity* remote, ZelTransaction* transaction,
                                     ZelTransactionMessage* request, void* userData)
{
    ZelXmppSignalingStack* stack = static_cast<ZelXmppSignalingStack*>(userData);
    const ZelSharedPtr* iq = &reinterpret_cast<ZelXmppIqMessage*>(request)->iq;
    ZelXmppConnectionGuard* guard = NULL;
    ZelXmppSignalingConnection* connection = ZelXmppSignalingStackEnterConnection_(stack, remote, &guard);
    ZelSharedPtr response;
    const ZelString* id = ZelXmppIqGetId(iq);
    if (connection == NULL ||
        ZelXmppIqConstruct(&response, id != NULL ? ZelStringCStr(id) : "", 2u, stack->allocator) == NULL)
    {
        // Construction of the response can fail after the connection was entered, so the guard is
        // left here as well; otherwise a later destroy would wait for this call.
        if (connection != NULL)
            ZelXmppSignalingConnectionLeave_(guard);
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    const ZelString* from = ZelXmppIqGetFrom(iq);
    const ZelString* to = ZelXmppIqGetTo(iq);
    if (from != NULL)
        ZelXmppIqSetTo(&response, from);
    if (to != NULL)
        ZelXmppIqSetFrom(&response, to);
    ZelXmppSignalingConnectionProcessIqRequest_(connection, iq, &response);
    // Checked after the handler has run, since the error it may have set is the only sign that the
    // request was refused.
    if (ZelXmppIqGetError(&response) != NULL)
    {
        ZelXmppIqSetType(&response, 0u);
        const ZelSharedPtr* payload = ZelXmppIqGetPayload(iq);
        /* An element the binding does not know stays out: it is kept only as text. */
        if (payload != NULL && ZelXmppIqPayloadGetRaw(payload) == NULL)
            ZelXmppIqSetPayload(&response, payload);
    }
    // Sent while the guard is still held. After the leave the connection may be gone, so nothing
    // below touches it; the response was built with the stack's allocator and can still be
    // destructed.
    ZelXmppSignalingConnectionSendResponse(connection, &response, transaction);
    ZelXmppSignalingConnectionLeave_(guard);
    ZelSharedPtrDestruct(&response);
}

/* ---- Module start-up ---- */

static std::atomic<int> gJingleSessionCategory_{-1};
static int32_t gXmppStartCount_ = 0;

/* Asked on every start: the log answers a known name with its number, and one that restarted (and
   forgot its names) with a fresh one, which a number kept from before would not match. */
static ZelBool ZelXmppRegisterLogCategories_(void)
{
    gJingleSessionCategory_.store(ZelLogRegisterCategory("ZelJingleSession", "Jingle Session"));
    return ZEL_TRUE;
}

// Both start and stop pass this table together with the start count. The log category entry has no
// counterpart for stopping, so its number stays stored until the next start replaces it.
static const ZelModuleTableEntry kZelXmppModuleTable_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelSignalingDataInitialize, ZelSignalingDataUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {ZelCmcpInitialize, ZelCmcpUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {ZelXmppRegisterLogCategories_, NULL},
};

ZelBool ZelXmppInitialize(void)
{
    return ZelModuleTableInitialize(kZelXmppModuleTable_, ZEL_ARRAY_SIZE(kZelXmppModuleTable_), &gXmppStartCount_);
}

void ZelXmppUninitialize(void)
{
    ZelModuleTableUninitialize(kZelXmppModuleTable_, ZEL_ARRAY_SIZE(kZelXmppModuleTable_), &gXmppStartCount_);
}

// Gives out the static table itself, so the caller must not free it.
const ZelModuleTableEntry* ZelXmppGetModuleTable(size_t* count)
{
    *count = ZEL_ARRAY_SIZE(kZelXmppModuleTable_);
    return kZelXmppModuleTable_;
}

// Returns -1 until the module's first start has registered the category. Ask again for each use
// and do not keep the number, since a restart can change it.
int ZelXmppGetJingleSessionLogCategory(void)
{
    return gJingleSessionCategory_.load();
}
