#include "transport/ZelTurnTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelCrypto.h"
#include "transport/ZelHost.h"
#include "transport/ZelStunEndpoint.h"

#include <stddef.h>
#include <string.h>

#define ZEL_TURN_TRANSPORT_LOG_(level, ...) \
    ZelLogPrintf((level), ZelTurnGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static_assert(offsetof(ZelTurnTransport, transport) == 0, "a TURN transport is a transport");
static_assert(offsetof(ZelTurnSocket, header) == 0, "a TURN socket is a socket");
static_assert(offsetof(ZelTurnTransportConnection, connection) == 0, "a TURN connection is a connection");

enum
{
    ZEL_TURN_STATUS_OUT_OF_MEMORY_ = 21,
    ZEL_TURN_STATUS_FAILED_ = 28
};

/* Built once by the module start. */
static ZelTransportPlugIn gUdpTable_;
static ZelTransportPlugIn gTcpTable_;
static ZelTransportSocketPlugIn gUdpSocketTable_;
static ZelTransportSocketPlugIn gTcpSocketTable_;
static ZelTransportConnectionPlugIn gUdpConnectionTable_;
static ZelTransportConnectionPlugIn gTcpConnectionTable_;
static ZelTurnAllocationListener gUdpListener_;
static ZelTurnAllocationListener gTcpListener_;

static ZelTurnTransport* TransportOf_(ZelTransport* t)
{
    return reinterpret_cast<ZelTurnTransport*>(t);
}

static ZelTurnSocket* SocketOf_(ZelTransportSocket* s)
{
    return reinterpret_cast<ZelTurnSocket*>(s);
}

static ZelTurnSocket* SocketOfListener_(ZelTurnListener* l)
{
    return reinterpret_cast<ZelTurnSocket*>(reinterpret_cast<char*>(l) - offsetof(ZelTurnSocket, listener));
}

static ZelTurnTransportConnection* ConnectionOf_(ZelTransportConnection* c)
{
    return reinterpret_cast<ZelTurnTransportConnection*>(c);
}

static ZelBool IsUdp_(ZelTurnTransport* t)
{
    return t->transport.plugIn == &gUdpTable_;
}

/* ---- address plug-in data ---- */

static ZelTurnTransportAddressData* DataNew_(ZelAllocator* allocator)
{
    ZelTurnTransportAddressData* d =
        static_cast<ZelTurnTransportAddressData*>(ZelAllocatorAllocate(allocator, sizeof(*d)));
    if (!d)
        return NULL;
    memset(static_cast<void*>(d), 0, sizeof(*d));
    d->allocator = allocator;
    ZelSharedPtrConstructDefault(&d->destination);
    ZelStringConstructDefault(&d->username, allocator);
    ZelStringConstructDefault(&d->password, allocator);
    ZelVectorConstructEmpty(&d->permissions, allocator);
    return d;
}

static void DataDelete_(ZelTurnTransportAddressData* d)
{
    if (d->addressPresent)
        ZelTransportAddressDestruct(&d->address);
    if (d->destination.object)
        ZelSharedPtrDestruct(&d->destination);
    ZelStringDestruct(&d->username);
    ZelStringDestruct(&d->password);
    ZelVectorDestruct(&d->permissions);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

static ZelTurnTransportAddressData* DataCopy_(const ZelTurnTransportAddressData* o)
{
    ZelTurnTransportAddressData* d = DataNew_(o->allocator);
    if (!d)
        return NULL;
    ZelBool ok = ZEL_TRUE;
    if (o->addressPresent)
    {
        d->addressPresent = ZelTransportAddressConstructCopy(&d->address, &o->address) != NULL;
        ok = d->addressPresent;
    }
    if (o->destinationPresent && o->destination.object)
        ZelSharedPtrConstructCopy(&d->destination, &o->destination);
    d->destinationPresent = o->destinationPresent;
    if (o->usernamePresent)
        ok = ok && ZelStringAssign(&d->username, &o->username) != NULL;
    if (o->passwordPresent)
        ok = ok && ZelStringAssign(&d->password, &o->password) != NULL;
    ok = ok && ZelVectorAssign(&d->permissions, &o->permissions) != NULL;
    d->usernamePresent = o->usernamePresent;
    d->passwordPresent = o->passwordPresent;
    d->ownLocalBinding = o->ownLocalBinding;
    d->useDestination = o->useDestination;
    d->spare[0] = o->spare[0];
    d->spare[1] = o->spare[1];
    if (!ok)
    {
        DataDelete_(d);
        return NULL;
    }
    return d;
}

static ZelBool AttachEmptyData_(ZelTransport* t, ZelTransportAddress* address)
{
    ZelTurnTransportAddressData* d = DataNew_(TransportOf_(t)->allocator);
    return d && ZelTransportAddressSetPlugInData(address, d);
}

static ZelTransportAddress* ConstructAddress_(ZelTransport* t, ZelTransportAddress* address)
{
    return AttachEmptyData_(t, address) ? address : NULL;
}

static ZelTransportAddress* ConstructAddressFromSocketAddress_(ZelTransport* t, ZelTransportAddress* address,
                                                               const ZelSocketAddress* socketAddress)
{
    if (!ZelTransportAddressSetSocketAddress(address, socketAddress))
        return NULL;
    return AttachEmptyData_(t, address) ? address : NULL;
}

static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* t, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    ZelString copy;
    if (!ZelStringConstructCStrLen(&copy, text, length, TransportOf_(t)->allocator))
        return NULL;
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    ZelBool ok = ZelHostConstructCStr(&host, ZelStringCStr(&copy), TransportOf_(t)->allocator, &status) != NULL;
    if (!ok)
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_ERROR, "Error resolving TURN server address %s: %s", ZelStringCStr(&copy),
                                ZelHostStatusGetName(status));
    else
    {
        ok = ZelVectorSize(&host) > 0 && ZelTransportAddressSetSocketAddress(address, &host.begin[0]);
        ZelVectorDestruct(&host);
    }
    ZelStringDestruct(&copy);
    return ok && AttachEmptyData_(t, address) ? address : NULL;
}

static ZelBool CopyAddressPlugInData_(ZelTransport*, ZelTransportAddress* destination, const ZelTransportAddress*,
                                      const void* data)
{
    ZelTurnTransportAddressData* copy = DataCopy_(static_cast<const ZelTurnTransportAddressData*>(data));
    return copy && ZelTransportAddressSetPlugInData(destination, copy);
}

static void DestructAddressPlugInData_(ZelTransport*, ZelTransportAddress*, void* data)
{
    DataDelete_(static_cast<ZelTurnTransportAddressData*>(data));
}

static const char* UdpAddressType_(ZelTransport*)
{
    return "UDP";
}

static const char* TcpAddressType_(ZelTransport*)
{
    return "TCP";
}

static const char* PlugInName_(ZelTransport* t)
{
    return ZelStringCStr(&TransportOf_(t)->plugInName);
}

ZelTransportAddress* ZelTransportAddressConstructTurnDefaultLocalAddr(ZelTransportAddress* address,
                                                                      ZelTransport* underlying,
                                                                      const ZelTransportAddress* server)
{
    if (!ZelTransportIsDatagram(underlying))
    {
        if (!ZelTransportAddressConstruct(address, underlying))
            return NULL;
        address->connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        return address;
    }
    if (!(server->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
    {
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_ERROR,
                                "Unable to construct TURN default local address for connectionless transport %s: dest "
                                "address does not have socket address",
                                ZelTransportGetPlugInName(underlying));
        return NULL;
    }
    int32_t family = server->socketAddress.family;
    if (family != ZEL_AF_INET && family != ZEL_AF_INET6)
    {
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_ERROR,
                                "Unable to construct TURN default local address for connectionless transport %s: dest "
                                "address's socket address has unknown address family %d",
                                ZelTransportGetPlugInName(underlying), family);
        return NULL;
    }
    ZelSocketAddress wildcard;
    memset(&wildcard, 0, sizeof(wildcard));
    wildcard.family = family;
    return ZelTransportAddressConstructFromSocketAddress(address, underlying, &wildcard);
}

/* ---- transports ---- */

static ZelTurnTransport* ZelTurnTransportConstruct_(ZelTurnTransport* t, const ZelTransportPlugIn* table,
                                                    const char* kind, ZelTransport* underlying,
                                                    const ZelTransportAddress* local, const ZelTransportAddress* server,
                                                    const char* username, const char* password,
                                                    ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    memset(static_cast<void*>(t), 0, sizeof(*t));
    t->transport.plugIn = table;
    t->underlying = underlying;
    t->timerManager = timerManager;
    t->allocator = allocator;
    if (!ZelStringConstructFormatted(&t->plugInName, allocator, "%s/%s", kind, ZelTransportGetPlugInName(underlying)))
        return NULL;
    ZelBool built = local ? ZelTransportAddressConstructCopy(&t->defaultLocalAddress, local) != NULL
                          : ZelTransportAddressConstructTurnDefaultLocalAddr(&t->defaultLocalAddress, underlying, server) !=
                                NULL;
    if (!built)
    {
        ZelStringDestruct(&t->plugInName);
        return NULL;
    }
    if (!ZelTurnDestinationConstruct(&t->defaultDestination, server, allocator) ||
        (username && password && !ZelTurnDestinationSetCredentials(&t->defaultDestination, username, password)))
    {
        if (t->defaultDestination.object)
            ZelSharedPtrDestruct(&t->defaultDestination);
        ZelTransportAddressDestruct(&t->defaultLocalAddress);
        ZelStringDestruct(&t->plugInName);
        return NULL;
    }
    return t;
}

ZelTurnTransport* ZelTurnUdpTransportConstruct(ZelTurnTransport* t, ZelTransport* underlying,
                                               const ZelTransportAddress* local, const ZelTransportAddress* server,
                                               const char* username, const char* password,
                                               ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    return ZelTurnTransportConstruct_(t, &gUdpTable_, "TURN UDP", underlying, local, server, username, password,
                                      timerManager, allocator);
}

ZelTurnTransport* ZelTurnTcpTransportConstruct(ZelTurnTransport* t, ZelTransport* underlying,
                                               const ZelTransportAddress* local, const ZelTransportAddress* server,
                                               const char* username, const char* password,
                                               ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    return ZelTurnTransportConstruct_(t, &gTcpTable_, "TURN TCP", underlying, local, server, username, password,
                                      timerManager, allocator);
}

void ZelTurnUdpTransportDestruct(ZelTurnTransport* t)
{
    ZelSharedPtrDestruct(&t->defaultDestination);
    ZelTransportAddressDestruct(&t->defaultLocalAddress);
    ZelStringDestruct(&t->plugInName);
}

void ZelTurnTcpTransportDestruct(ZelTurnTransport* t)
{
    ZelTurnUdpTransportDestruct(t);
}

ZelTransport* ZelTurnTransportGetTransport(ZelTurnTransport* t)
{
    return &t->transport;
}

/* ---- sockets ---- */

static void DestroyTurnSocket_(ZelTurnSocket* s)
{
    if (s->allocation.object)
        ZelTurnAllocationStopNow(&s->allocation);
    if (s->client.object)
        ZelTurnClientStop(&s->client);
    if (s->allocation.object)
        ZelSharedPtrDestruct(&s->allocation);
    if (s->client.object)
        ZelSharedPtrDestruct(&s->client);
    if (s->underlying)
        ZelTransportDestroySocket(s->transport->underlying, s->underlying);
    if (s->destination.object)
        ZelSharedPtrDestruct(&s->destination);
    ZelConditionDestruct(&s->bindEnded);
    ZelMutexDestruct(&s->lock);
    ZelTransportSocketDestructBase(&s->header);
    ZelAllocatorDeallocate(s->transport->allocator, s, sizeof(*s));
}

static ZelTurnSocket* CreateTurnSocket_(ZelTurnTransport* t, const ZelTransportAddress* local, ZelBool portPair,
                                        ZelTurnSocket* partner, ZelStatusCode* status)
{
    ZelBool udp = IsUdp_(t);
    *status = ZEL_TURN_STATUS_OUT_OF_MEMORY_;
    ZelTurnSocket* s = static_cast<ZelTurnSocket*>(ZelAllocatorAllocate(t->allocator, sizeof(*s)));
    if (!s)
        return NULL;
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->transport = t;
    s->listener.table = udp ? &gUdpListener_ : &gTcpListener_;
    if (!ZelTransportSocketConstructBase(&s->header, udp ? &gUdpSocketTable_ : &gTcpSocketTable_))
    {
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        return NULL;
    }
    if (!ZelMutexConstruct(&s->lock))
    {
        ZelTransportSocketDestructBase(&s->header);
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        return NULL;
    }
    if (!ZelConditionConstruct(&s->bindEnded, &s->lock))
    {
        ZelMutexDestruct(&s->lock);
        ZelTransportSocketDestructBase(&s->header);
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        return NULL;
    }
    *status = ZEL_TURN_STATUS_FAILED_;
    const ZelTurnTransportAddressData* data =
        local && (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA)
            ? static_cast<const ZelTurnTransportAddressData*>(local->plugInData)
            : NULL;
    ZelBool credentials = data && data->usernamePresent && data->passwordPresent;
    ZelBool ok = ZEL_TRUE;
    /* Destination. */
    if (data && data->useDestination && data->destinationPresent && data->destination.object)
    {
        ZelSharedPtrConstructCopy(&s->destination, &data->destination);
        if (credentials)
            ok = ZelTurnDestinationSetCredentials(&s->destination, ZelStringCStr(&data->username),
                                                  ZelStringCStr(&data->password));
    }
    else if (credentials)
    {
        const ZelTurnDestination* d = static_cast<const ZelTurnDestination*>(t->defaultDestination.object);
        ok = ZelTurnDestinationConstruct(&s->destination, &d->server, t->allocator) != NULL &&
             ZelTurnDestinationSetCredentials(&s->destination, ZelStringCStr(&data->username),
                                              ZelStringCStr(&data->password));
    }
    else
        ZelSharedPtrConstructCopy(&s->destination, &t->defaultDestination);
    /* Local address of the underlying socket. */
    ZelTransportAddress own;
    const ZelTransportAddress* bindAt = &t->defaultLocalAddress;
    ZelBool ownBuilt = ZEL_FALSE;
    if (ok && data && data->ownLocalBinding)
    {
        if (data->addressPresent)
            bindAt = &data->address;
        else
        {
            const ZelTurnDestination* d = static_cast<const ZelTurnDestination*>(s->destination.object);
            ownBuilt = ZelTransportAddressConstructTurnDefaultLocalAddr(&own, t->underlying, &d->server) != NULL;
            ok = ownBuilt;
            bindAt = &own;
        }
    }
    if (ok)
    {
        ZelStatusCode underlyingStatus = ZEL_TURN_STATUS_FAILED_;
        s->underlying = ZelTransportCreateSocket(t->underlying, bindAt, &underlyingStatus);
        if (!s->underlying)
        {
            *status = underlyingStatus;
            ok = ZEL_FALSE;
        }
    }
    if (ownBuilt)
        ZelTransportAddressDestruct(&own);
    ok = ok && ZelTurnClientConstruct(&s->client, t->underlying, s->underlying, t->timerManager, s, t->allocator);
    s->addressFamily = local && (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) &&
                               local->socketAddress.family == ZEL_AF_INET6
                           ? 2
                           : 1;
    ok = ok && ZelTurnAllocationConstruct(&s->allocation, &s->client, s->addressFamily,
                                          udp ? ZEL_TURN_PROTOCOL_UDP : ZEL_TURN_PROTOCOL_TCP, portPair,
                                          partner ? &partner->allocation : NULL, &s->destination, &s->listener);
    if (ok && data && ZelVectorSize(&data->permissions))
        ok = ZelTurnAllocationAddPermissions(&s->allocation, &data->permissions);
    if (!ok)
    {
        DestroyTurnSocket_(s);
        return NULL;
    }
    *status = 0;
    return s;
}

static ZelTransportSocket* CreateSocket_(ZelTransport* transport, const ZelTransportAddress* local,
                                         ZelStatusCode* status)
{
    ZelTurnSocket* s = CreateTurnSocket_(TransportOf_(transport), local, ZEL_FALSE, NULL, status);
    return s ? &s->header : NULL;
}

static ZelBool CreateSocketPair_(ZelTransport* transport, const ZelTransportAddress* local1,
                                 const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                 ZelTransportSocket** socket2, ZelStatusCode* status1, ZelStatusCode* status2)
{
    *socket1 = NULL;
    *socket2 = NULL;
    *status2 = ZEL_TURN_STATUS_FAILED_;
    ZelTurnSocket* first = CreateTurnSocket_(TransportOf_(transport), local1, ZEL_TRUE, NULL, status1);
    if (!first)
        return ZEL_FALSE;
    ZelTurnSocket* second = CreateTurnSocket_(TransportOf_(transport), local2, ZEL_TRUE, first, status2);
    if (!second)
    {
        /* The first was built, but the pair was not: its status must not read as a success. */
        DestroyTurnSocket_(first);
        *status1 = ZEL_TURN_STATUS_FAILED_;
        return ZEL_FALSE;
    }
    *socket1 = &first->header;
    *socket2 = &second->header;
    return ZEL_TRUE;
}

static void DestroySocket_(ZelTransport*, ZelTransportSocket* socket)
{
    DestroyTurnSocket_(SocketOf_(socket));
}

static ZelBool StartAsync_(ZelTransportSocket* socket, ZelTransportReceiver* receiver, int32_t* completion,
                           ZelStatusCode* status)
{
    ZelTurnSocket* s = SocketOf_(socket);
    *completion = ZEL_TRANSPORT_START_FAILED;
    *status = ZEL_TURN_STATUS_FAILED_;
    ZelMutexLock(&s->lock);
    s->receiver = receiver;
    int32_t reason = ZEL_TURN_STATUS_FAILED_;
    ZelBool ok = ZelTurnClientStart(&s->client, &reason) && ZelTurnAllocationStart(&s->allocation, &reason) &&
                 !s->closed;
    if (ok)
    {
        s->started = ZEL_TRUE;
        *completion = ZEL_TRANSPORT_START_PENDING;
        *status = 0;
    }
    else if (reason)
        *status = reason;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static void Stop_(ZelTransportSocket* socket)
{
    ZelTurnSocket* s = SocketOf_(socket);
    ZelMutexLock(&s->lock);
    s->started = ZEL_FALSE;
    ZelMutexUnlock(&s->lock);
    ZelTurnAllocationStop(&s->allocation);
    ZelTransportSocketStop(s->underlying);
}

static ZelTransportAddress* TurnAddress_(ZelTurnTransport* t, ZelTransportAddress* address,
                                         const ZelSocketAddress* socketAddress)
{
    return ZelTransportAddressConstructFromSocketAddress(address, &t->transport, socketAddress);
}

static ZelBool SocketGetLocalAddress_(ZelTransportSocket* socket, ZelTransportAddress* address)
{
    ZelTurnSocket* s = SocketOf_(socket);
    ZelSocketAddress relayed, mapped;
    ZelBool hasMapped = ZEL_FALSE;
    if (!ZelTurnAllocationGetAddresses(&s->allocation, &relayed, &mapped, &hasMapped))
        return ZEL_FALSE;
    if (!TurnAddress_(s->transport, address, &relayed))
        return ZEL_FALSE;
    if (hasMapped)
        ZelTransportAddressSetRelatedAddress(address, &mapped);
    ZelTurnTransportAddressData* d = static_cast<ZelTurnTransportAddressData*>(address->plugInData);
    ZelSharedPtrConstructCopy(&d->destination, &s->destination);
    d->destinationPresent = 1;
    return ZEL_TRUE;
}

/* Options: a get asks the underlying socket and, where it cannot answer, the allocation's control
   connection; a set goes to both and holds where either took it. */
template <typename Value>
struct SocketOption_
{
    ZelBool (*onSocket)(ZelTransportSocket*, Value);
    ZelBool (*onConnection)(ZelTransportConnection*, Value);
    Value value;
};

template <typename Value>
static ZelBool OptionOnConnection_(ZelTransportConnection* connection, void* arg)
{
    const SocketOption_<Value>* o = static_cast<const SocketOption_<Value>*>(arg);
    return o->onConnection(connection, o->value);
}

template <typename Value>
static ZelBool GetOption_(ZelTransportSocket* socket, SocketOption_<Value> o)
{
    ZelTurnSocket* s = SocketOf_(socket);
    return o.onSocket(s->underlying, o.value) ||
           ZelTurnAllocationWithControlConnection(&s->allocation, OptionOnConnection_<Value>, &o);
}

template <typename Value>
static ZelBool SetOption_(ZelTransportSocket* socket, SocketOption_<Value> o)
{
    ZelTurnSocket* s = SocketOf_(socket);
    const ZelBool onSocket = o.onSocket(s->underlying, o.value);
    const ZelBool onConnection = ZelTurnAllocationWithControlConnection(&s->allocation, OptionOnConnection_<Value>, &o);
    return onSocket || onConnection;
}

static ZelBool GetSendBufferSize_(ZelTransportSocket* socket, int32_t* size)
{
    return GetOption_<int32_t*>(socket, {ZelTransportSocketGetSendBufferSize, ZelTransportConnectionGetSendBufferSize, size});
}

static ZelBool SetSendBufferSize_(ZelTransportSocket* socket, int32_t size)
{
    return SetOption_<int32_t>(socket, {ZelTransportSocketSetSendBufferSize, ZelTransportConnectionSetSendBufferSize, size});
}

static ZelBool GetReceiveBufferSize_(ZelTransportSocket* socket, int32_t* size)
{
    return GetOption_<int32_t*>(socket,
                                {ZelTransportSocketGetReceiveBufferSize, ZelTransportConnectionGetReceiveBufferSize, size});
}

static ZelBool SetReceiveBufferSize_(ZelTransportSocket* socket, int32_t size)
{
    return SetOption_<int32_t>(socket,
                               {ZelTransportSocketSetReceiveBufferSize, ZelTransportConnectionSetReceiveBufferSize, size});
}

static ZelBool GetDscp_(ZelTransportSocket* socket, int32_t* dscp)
{
    return GetOption_<int32_t*>(socket, {ZelTransportSocketGetDscp, ZelTransportConnectionGetDscp, dscp});
}

static ZelBool SetDscp_(ZelTransportSocket* socket, int32_t dscp)
{
    return SetOption_<int32_t>(socket, {ZelTransportSocketSetDscp, ZelTransportConnectionSetDscp, dscp});
}

/* The peer's address belongs to the plain transport of the allocation's kind, never to another TURN
   transport, whose addresses are relayed ones. */
static ZelBool AcceptsAddress_(ZelTransportSocket* socket, const ZelTransportAddress* address)
{
    ZelTurnSocket* s = SocketOf_(socket);
    const char* name = IsUdp_(s->transport) ? "UDP" : "TCP";
    if (!address->transport || strcmp(ZelTransportGetPlugInName(address->transport), name) != 0)
        return ZEL_FALSE;
    if (!(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
        return ZEL_FALSE;
    return address->socketAddress.family == (s->addressFamily == 2 ? ZEL_AF_INET6 : ZEL_AF_INET);
}

static int32_t ChannelStateOf_(int32_t channelState)
{
    switch (channelState)
    {
    case ZEL_TURN_CHANNEL_Bound:
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    case ZEL_TURN_CHANNEL_Stopped:
        return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    default:
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    }
}

/* A second record to a peer gets the first one's channel, whose bind may be answered already: then
   the state says so; otherwise the answer's report reaches it too. Exactly one of the two. */
static int32_t LinkToChannel_(ZelTurnSocket* s, ZelTurnTransportConnection* c)
{
    ZelMutexLock(&s->lock);
    c->nextOnChannels = s->onChannels;
    s->onChannels = c;
    ZelMutexUnlock(&s->lock);
    int32_t state = ChannelStateOf_(ZelTurnChannelGetState(&c->relay));
    ZelMutexLock(&s->lock);
    if (c->reported || state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
        state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    else
        c->reported = ZEL_TRUE;
    ZelMutexUnlock(&s->lock);
    return state;
}

static void UnlinkFromChannel_(ZelTurnSocket* s, ZelTurnTransportConnection* c)
{
    ZelMutexLock(&s->lock);
    for (ZelTurnTransportConnection** p = &s->onChannels; *p != NULL; p = &(*p)->nextOnChannels)
        if (*p == c)
        {
            *p = c->nextOnChannels;
            break;
        }
    ZelMutexUnlock(&s->lock);
}

/* A record with its guard, still without its relay; NULL when the guard cannot be made. */
static ZelTurnTransportConnection* NewRecord_(ZelTurnSocket* s, ZelBool udp)
{
    ZelTurnTransportConnection* c = static_cast<ZelTurnTransportConnection*>(
        ZelAllocatorAllocate(s->transport->allocator, sizeof(*c)));
    if (!c)
        return NULL;
    memset(static_cast<void*>(c), 0, sizeof(*c));
    if (!ZelCallbackGuardConstruct(&c->guard, s->transport->allocator))
    {
        ZelAllocatorDeallocate(s->transport->allocator, c, sizeof(*c));
        return NULL;
    }
    c->connection.plugIn = udp ? &gUdpConnectionTable_ : &gTcpConnectionTable_;
    c->socket = s;
    return c;
}

static void FreeRecord_(ZelTurnTransportConnection* c)
{
    ZelAllocator* allocator = c->socket->transport->allocator;
    ZelSharedPtrDestruct(&c->relay);
    ZelCallbackGuardDestruct(&c->guard);
    ZelAllocatorDeallocate(allocator, c, sizeof(*c));
}

/* Channels that connections to the sources of relayed datagrams may bind in a socket's life: enough
   for the peer-reflexive peers of a call, which its checks then bind themselves. */
static const uint32_t kTurnUnsolicitedChannels_ = 8;

static ZelBool IsDeliveredPeer_(ZelTurnSocket* s, const ZelSocketAddress* peer)
{
    ZelMutexLock(&s->lock);
    const ZelBool delivered = s->delivering != NULL && s->deliveringThread == ZelThreadGetCurrentId() &&
                              ZelSocketAddressEqual(s->delivering, peer);
    ZelMutexUnlock(&s->lock);
    return delivered;
}

/* A record to a datagram's source binds its peer's channel at its first send, within the bound. The
   bind is claimed under the lock: sends that meet it wait and use its channel, for a second bind would
   drop the first one's reference and link the record twice. None binds once the record is shut down. */
static ZelBool BindOnSend_(ZelTurnTransportConnection* c)
{
    ZelTurnSocket* s = c->socket;
    ZelMutexLock(&s->lock);
    while (c->binding)
        ZelConditionWait(&s->bindEnded);
    const ZelBool bound = c->relay.object != NULL;
    const ZelBool shutDown = c->shutDown;
    const ZelBool allowed = bound || (!shutDown && s->unsolicited < kTurnUnsolicitedChannels_);
    if (!bound && allowed)
    {
        ++s->unsolicited;
        c->binding = ZEL_TRUE;
    }
    ZelMutexUnlock(&s->lock);
    if (bound)
        return ZEL_TRUE;
    if (shutDown)
        return ZEL_FALSE;
    char text[48] = "";
    ZelSocketAddressFormatCStr(&c->peer, text, sizeof(text));
    if (!allowed)
    {
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_WARNING,
                                "Not binding a TURN channel to %s: %u channels are bound to sources of received "
                                "datagrams already",
                                text, kTurnUnsolicitedChannels_);
        return ZEL_FALSE;
    }
    ZEL_TEST_HOOK("BindOnSend_");
    ZelSharedPtr channel;
    const ZelBool built = ZelTurnChannelConstruct(&channel, &s->allocation, &c->peer, c) != NULL;
    ZelMutexLock(&s->lock);
    c->binding = ZEL_FALSE;
    if (built)
        c->relay = channel;
    /* A ShutDown during the bind found no channel to stop: this one is stopped here. */
    const ZelBool stop = built && c->shutDown;
    ZelConditionNotifyAll(&s->bindEnded);
    ZelMutexUnlock(&s->lock);
    if (!built)
        return ZEL_FALSE;
    LinkToChannel_(s, c);
    if (!stop)
        return ZEL_TRUE;
    ZelTurnChannelStop(&c->relay);
    return ZEL_FALSE;
}

static ZelTransportConnection* CreateConnection_(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                                 void* userData, int32_t* state, ZelStatusCode* status)
{
    ZelTurnSocket* s = SocketOf_(socket);
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    *status = ZEL_TURN_STATUS_FAILED_;
    if (!(remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
        return NULL;
    ZelBool udp = IsUdp_(s->transport);
    ZelTurnTransportConnection* c = NewRecord_(s, udp);
    if (!c)
        return NULL;
    c->userData = userData;
    c->peer = remote->socketAddress;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    *status = 0;
    if (udp && IsDeliveredPeer_(s, &remote->socketAddress))
    {
        /* A datagram's source: its channel when it has one, else none until the receiver answers. */
        if (ZelTurnChannelFind(&c->relay, &s->allocation, &remote->socketAddress))
            *state = LinkToChannel_(s, c);
        return &c->connection;
    }
    ZelBool ok = udp ? ZelTurnChannelConstruct(&c->relay, &s->allocation, &remote->socketAddress, c) != NULL
                     : ZelTurnConnectionConstruct(&c->relay, &s->allocation, &remote->socketAddress, c) != NULL;
    if (!ok)
    {
        FreeRecord_(c);
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        *status = ZEL_TURN_STATUS_FAILED_;
        return NULL;
    }
    if (udp)
        *state = LinkToChannel_(s, c);
    return &c->connection;
}

static void DestroyConnection_(ZelTransportSocket* socket, ZelTransportConnection* connection)
{
    ZelTurnSocket* s = SocketOf_(socket);
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    if (!IsUdp_(s->transport))
        ZelTurnConnectionStop(&c->relay);
    else
    {
        /* The channel outlives the record while its bind is answered: that answer must not reach it. */
        UnlinkFromChannel_(s, c);
    }
    /* A report under way on another thread is waited for; one of this thread's frees it when it ends. */
    if (ZelCallbackGuardRetire(&c->guard))
        FreeRecord_(c);
}

/* ---- connections ---- */

/* Whether the record has its channel yet; once set, the relay stays until the record goes. */
static ZelBool HasRelay_(ZelTurnTransportConnection* c)
{
    ZelMutexLock(&c->socket->lock);
    const ZelBool has = c->relay.object != NULL;
    ZelMutexUnlock(&c->socket->lock);
    return has;
}

static int32_t UdpGetState_(ZelTransportConnection* connection)
{
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    ZelMutexLock(&c->socket->lock);
    const ZelBool shutDown = c->shutDown;
    const ZelBool has = c->relay.object != NULL;
    ZelMutexUnlock(&c->socket->lock);
    /* The mark answers for a record that had no channel to stop. */
    if (shutDown)
        return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (!has)
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    return ChannelStateOf_(ZelTurnChannelGetState(&c->relay));
}

static int32_t TcpGetState_(ZelTransportConnection* connection)
{
    switch (ZelTurnConnectionGetState(&ConnectionOf_(connection)->relay))
    {
    case ZEL_TURN_RELAY_CONNECTION_Open:
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    case ZEL_TURN_RELAY_CONNECTION_Closed:
        return ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    default:
        return ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    }
}

static void UdpShutDown_(ZelTransportConnection* connection)
{
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    ZelMutexLock(&c->socket->lock);
    c->shutDown = ZEL_TRUE;
    const ZelBool has = c->relay.object != NULL;
    ZelMutexUnlock(&c->socket->lock);
    if (has)
        ZelTurnChannelStop(&c->relay);
}

static void TcpShutDown_(ZelTransportConnection* connection)
{
    ZelTurnConnectionStop(&ConnectionOf_(connection)->relay);
}

static ZelBool UdpSendMsg_(ZelTransportConnection* connection, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    return BindOnSend_(c) && ZelTurnChannelSendMsg(&c->relay, buffers, count);
}

static ZelBool UdpSend_(ZelTransportConnection* connection, const void* data, size_t length)
{
    ZelTransportBuffer range = {data, length};
    return UdpSendMsg_(connection, &range, 1);
}

static ZelBool TcpSendMsg_(ZelTransportConnection* connection, const ZelTransportBuffer* buffers, uint32_t count)
{
    return ZelTurnConnectionSendMsg(&ConnectionOf_(connection)->relay, buffers, count);
}

static ZelBool TcpSend_(ZelTransportConnection* connection, const void* data, size_t length)
{
    ZelTransportBuffer range = {data, length};
    return TcpSendMsg_(connection, &range, 1);
}

static const ZelSocketAddress* PeerOf_(ZelTurnTransportConnection* c)
{
    if (!HasRelay_(c))
        return &c->peer;
    if (IsUdp_(c->socket->transport))
        return &static_cast<ZelTurnChannel*>(c->relay.object)->peer;
    return &static_cast<ZelTurnConnection*>(c->relay.object)->peer;
}

static ZelBool ConnectionGetLocalAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    ZelSocketAddress relayed;
    if (!ZelTurnAllocationGetRelayedAddress(&c->socket->allocation, &relayed))
        return ZEL_FALSE;
    return TurnAddress_(c->socket->transport, address, &relayed) != NULL;
}

static ZelBool ConnectionGetRemoteAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    ZelTurnTransportConnection* c = ConnectionOf_(connection);
    return TurnAddress_(c->socket->transport, address, PeerOf_(c)) != NULL;
}

static uint32_t ConnectionGetRemoteAddressStr_(ZelTransportConnection* connection, char* buffer, uint32_t size)
{
    return ZelSocketAddressFormatCStr(PeerOf_(ConnectionOf_(connection)), buffer, size);
}

/* TCP relay connections forward their options to the data connection beneath. */
static ZelTransportConnection* DataConnectionOf_(ZelTransportConnection* connection)
{
    return ZelTurnConnectionGetTransportConnection(&ConnectionOf_(connection)->relay);
}

/* An option the data connection lacks fails, as on a connection of its own. */
template <auto Op, typename Arg>
static ZelBool TcpForward_(ZelTransportConnection* connection, Arg arg)
{
    ZelTransportConnection* d = DataConnectionOf_(connection);
    return d && d->plugIn->*Op && (d->plugIn->*Op)(d, arg);
}

static ZelBool TcpGetFurther_(ZelTransportConnection* connection, uint8_t* further)
{
    ZelTransportConnection* d = DataConnectionOf_(connection);
    if (!d)
        return ZEL_FALSE;
    if (!d->plugIn->GetFurther)
    {
        *further = 1;
        return ZEL_TRUE;
    }
    return d->plugIn->GetFurther(d, further);
}

static ZelBool TcpSetFurther_(ZelTransportConnection* connection, uint8_t further)
{
    ZelTransportConnection* d = DataConnectionOf_(connection);
    if (!d)
        return ZEL_FALSE;
    return !d->plugIn->SetFurther || d->plugIn->SetFurther(d, further);
}

/* ---- allocation listener ---- */

static void AllocationComplete_(ZelTurnListener* l, const ZelSharedPtr*, ZelBool success, int32_t reason)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelMutexLock(&s->lock);
    ZelBool started = s->started;
    ZelTransportReceiver* receiver = s->receiver;
    if (!started && !success)
        s->closed = ZEL_TRUE;
    ZelMutexUnlock(&s->lock);
    if (started)
        ZelTransportSocketCompleteStart(&s->header, receiver, success, reason);
}

static void CredentialsRequired_(ZelTurnListener*, const ZelSharedPtr* allocation, const ZelSharedPtr*, const char*)
{
    ZelTurnAllocationStop(allocation);
}

static void AllocationClosed_(ZelTurnListener* l, const ZelSharedPtr*, int32_t reason)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelMutexLock(&s->lock);
    ZelBool started = s->started;
    s->started = ZEL_FALSE;
    ZelTransportReceiver* receiver = s->receiver;
    ZelMutexUnlock(&s->lock);
    if (started && receiver && receiver->plugIn->SocketClosed)
        receiver->plugIn->SocketClosed(receiver, &s->header, reason);
}

static void PermissionCreated_(ZelTurnListener*, const ZelSharedPtr*, const ZelVector<ZelIpAddress>* peers,
                               ZelBool success)
{
    ZelString text;
    if (!ZelStringConstructDefault(&text, ZelAllocatorGetDefault()))
        return;
    for (const ZelIpAddress* p = peers->begin; p != peers->end; ++p)
    {
        ZelSocketAddress a;
        memset(&a, 0, sizeof(a));
        a.family = p->family;
        memcpy(a.address, p->address, sizeof(a.address));
        if (p != peers->begin)
            ZelStringAppendCStr(&text, ", ");
        ZelSocketAddressAppendToString(&a, &text);
    }
    if (success)
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_INFO, "Permissions created for destinations %s", ZelStringCStr(&text));
    else
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_WARNING, "Permissions failed for destinations %s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

static ZelTurnTransportConnection* RecordOfConnection_(const ZelSharedPtr* connection)
{
    return static_cast<ZelTurnTransportConnection*>(static_cast<ZelTurnConnection*>(connection->object)->ownerHandle);
}

static ZelTransportReceiver* ReceiverOf_(ZelTurnSocket* s)
{
    ZelMutexLock(&s->lock);
    ZelTransportReceiver* r = s->receiver;
    ZelMutexUnlock(&s->lock);
    return r;
}

/* What a channel's report goes to, gathered under the socket's lock: its records that have not heard
   the bind's outcome (complete), or all of them (closed). */
typedef struct ChannelRecipient_
{
    ZelTurnTransportConnection* record; /* its guard entered */
} ChannelRecipient_;

static void GatherChannelRecipients_(ZelTurnSocket* s, const ZelSharedPtr* channel, ZelBool complete,
                                     ZelVector<ChannelRecipient_>* out)
{
    ZelVectorConstructEmpty(out, s->transport->allocator);
    ZelMutexLock(&s->lock);
    for (ZelTurnTransportConnection* c = s->onChannels; c != NULL; c = c->nextOnChannels)
    {
        if (c->relay.object != channel->object || (complete && c->reported))
            continue;
        /* Linked, so not retired yet: the enter holds it for the report. */
        ChannelRecipient_ recipient = {c};
        if (!ZelCallbackGuardEnter(&c->guard))
            continue;
        if (!ZelVectorPushBack(out, &recipient))
        {
            ZelCallbackGuardLeave(&c->guard);
            ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to report TURN channel to its connection");
        }
        else if (complete)
            c->reported = ZEL_TRUE;
    }
    ZelMutexUnlock(&s->lock);
}

/* A record destroyed since it was gathered hears nothing; the report's end may finish its destruction. */
static ZelBool RecipientStays_(const ChannelRecipient_* recipient)
{
    return !ZelCallbackGuardIsDisabled(&recipient->record->guard);
}

static void RecipientDone_(const ChannelRecipient_* recipient)
{
    if (ZelCallbackGuardExit(&recipient->record->guard))
        FreeRecord_(recipient->record);
}

static void ChannelComplete_(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* channel, ZelBool success,
                             int32_t reason)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelVector<ChannelRecipient_> recipients;
    GatherChannelRecipients_(s, channel, ZEL_TRUE, &recipients);
    ZEL_TEST_HOOK("ChannelComplete_");
    ZelTransportReceiver* r = ReceiverOf_(s);
    for (ChannelRecipient_* c = recipients.begin; c != recipients.end; ++c)
    {
        if (r && r->plugIn->ConnectComplete && RecipientStays_(c))
            r->plugIn->ConnectComplete(r, &c->record->connection, c->record->userData, success ? 1 : 0, reason);
        RecipientDone_(c);
    }
    ZelVectorDestruct(&recipients);
}

static void ChannelClosed_(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* channel, int32_t reason)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelVector<ChannelRecipient_> recipients;
    GatherChannelRecipients_(s, channel, ZEL_FALSE, &recipients);
    ZelTransportReceiver* r = ReceiverOf_(s);
    for (ChannelRecipient_* c = recipients.begin; c != recipients.end; ++c)
    {
        if (r && r->plugIn->ConnectionClosed && RecipientStays_(c))
            r->plugIn->ConnectionClosed(r, &c->record->connection, c->record->userData, reason);
        RecipientDone_(c);
    }
    ZelVectorDestruct(&recipients);
}

static void DataReceived_(ZelTurnListener* l, const ZelSharedPtr*, const uint8_t* data, uint32_t length,
                          const ZelSharedPtr*, const ZelSocketAddress* peer, const ZelSocketPacketInfo* info)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelTransportReceiver* r = ReceiverOf_(s);
    if (!r || !r->plugIn->ProcessPacket)
        return;
    ZelTransportAddress source;
    if (!TurnAddress_(s->transport, &source, peer))
    {
        /* Without a source the receiver could not answer it: the datagram is dropped. */
        ZEL_TURN_TRANSPORT_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct transport address for received packet");
        return;
    }
    ZelMutexLock(&s->lock);
    s->delivering = peer;
    s->deliveringThread = ZelThreadGetCurrentId();
    ZelMutexUnlock(&s->lock);
    r->plugIn->ProcessPacket(r, &s->header, data, length, &s->transport->transport, &source, info);
    ZelMutexLock(&s->lock);
    s->delivering = NULL;
    ZelMutexUnlock(&s->lock);
    ZelTransportAddressDestruct(&source);
}

static void* NewConnection_(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* connection)
{
    ZelTurnSocket* s = SocketOfListener_(l);
    ZelTransportReceiver* r = ReceiverOf_(s);
    if (!r || !r->plugIn->NewConnection)
        return NULL;
    ZelTurnTransportConnection* c = NewRecord_(s, ZEL_FALSE);
    if (!c)
        return NULL;
    ZelSharedPtrConstructCopy(&c->relay, connection);
    void* userData = r->plugIn->NewConnection(r, &s->header, &c->connection, &s->transport->transport);
    if (!userData)
    {
        FreeRecord_(c);
        return NULL;
    }
    c->userData = userData;
    return c;
}

static void ConnectionComplete_(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* connection,
                                ZelBool success, int32_t reason)
{
    ZelTurnTransportConnection* c = RecordOfConnection_(connection);
    ZelTransportReceiver* r = ReceiverOf_(SocketOfListener_(l));
    if (c && r && r->plugIn->ConnectComplete)
        r->plugIn->ConnectComplete(r, &c->connection, c->userData, success ? 1 : 0, reason);
}

static void ConnectionClosed_(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* connection, int32_t reason)
{
    ZelTurnTransportConnection* c = RecordOfConnection_(connection);
    ZelTransportReceiver* r = ReceiverOf_(SocketOfListener_(l));
    if (c && r && r->plugIn->ConnectionClosed)
        r->plugIn->ConnectionClosed(r, &c->connection, c->userData, reason);
}

static void ConnectionDataReceived_(ZelTurnListener* l, const ZelSharedPtr*, const uint8_t* data, uint32_t length,
                                    const ZelSharedPtr* connection)
{
    ZelTurnTransportConnection* c = RecordOfConnection_(connection);
    ZelTransportReceiver* r = ReceiverOf_(SocketOfListener_(l));
    if (c && r && r->plugIn->ProcessData)
        r->plugIn->ProcessData(r, &c->connection, c->userData, data, length, 0, NULL);
}

/* ---- module ---- */

static ZelBool BuildUdpTables_(void)
{
    ZelTransportPlugInConstruct(&gUdpTable_, CreateSocket_, CreateSocketPair_, DestroySocket_, ConstructAddress_,
                                ConstructAddressFromSocketAddress_, ConstructAddressFromString_, CopyAddressPlugInData_,
                                DestructAddressPlugInData_, NULL, UdpAddressType_, PlugInName_, ZelTransportAnswerFalse, ZelTransportAnswerTrue, ZelTransportAnswerTrue,
                                ZelTransportAnswerTrue);
    ZelTransportSocketPlugInConstruct(&gUdpSocketTable_, NULL, StartAsync_, Stop_, CreateConnection_,
                                      DestroyConnection_, SocketGetLocalAddress_, GetSendBufferSize_,
                                      SetSendBufferSize_, GetReceiveBufferSize_, SetReceiveBufferSize_, GetDscp_,
                                      SetDscp_, AcceptsAddress_);
    ZelTransportConnectionPlugInConstruct(&gUdpConnectionTable_, UdpGetState_, UdpShutDown_, UdpSend_, UdpSendMsg_,
                                          ConnectionGetLocalAddress_, ConnectionGetRemoteAddress_,
                                          ConnectionGetRemoteAddressStr_, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                          NULL, NULL, NULL);
    ZelTurnAllocationListenerConstruct(&gUdpListener_, AllocationComplete_, CredentialsRequired_, AllocationClosed_,
                                       PermissionCreated_, ChannelComplete_, ChannelClosed_, DataReceived_, NULL, NULL,
                                       NULL, NULL);
    return ZEL_TRUE;
}

static ZelBool BuildTcpTables_(void)
{
    ZelTransportPlugInConstruct(&gTcpTable_, CreateSocket_, NULL, DestroySocket_, ConstructAddress_,
                                ConstructAddressFromSocketAddress_, ConstructAddressFromString_, CopyAddressPlugInData_,
                                DestructAddressPlugInData_, NULL, TcpAddressType_, PlugInName_, ZelTransportAnswerFalse, ZelTransportAnswerTrue, ZelTransportAnswerTrue,
                                ZelTransportAnswerTrue);
    ZelTransportSocketPlugInConstruct(&gTcpSocketTable_, NULL, StartAsync_, Stop_, CreateConnection_,
                                      DestroyConnection_, SocketGetLocalAddress_, NULL, NULL, NULL, NULL, GetDscp_,
                                      SetDscp_, AcceptsAddress_);
    ZelTransportConnectionPlugInConstruct(&gTcpConnectionTable_, TcpGetState_, TcpShutDown_, TcpSend_, TcpSendMsg_,
                                          ConnectionGetLocalAddress_, ConnectionGetRemoteAddress_,
                                          ConnectionGetRemoteAddressStr_,
                                          TcpForward_<&ZelTransportConnectionPlugIn::GetSendBufferSize>,
                                          TcpForward_<&ZelTransportConnectionPlugIn::SetSendBufferSize>,
                                          TcpForward_<&ZelTransportConnectionPlugIn::GetReceiveBufferSize>,
                                          TcpForward_<&ZelTransportConnectionPlugIn::SetReceiveBufferSize>,
                                          TcpForward_<&ZelTransportConnectionPlugIn::GetDscp>,
                                          TcpForward_<&ZelTransportConnectionPlugIn::SetDscp>, TcpGetFurther_,
                                          TcpSetFurther_, NULL, NULL);
    ZelTurnAllocationListenerConstruct(&gTcpListener_, AllocationComplete_, CredentialsRequired_, AllocationClosed_,
                                       PermissionCreated_, NULL, NULL, NULL, NewConnection_, ConnectionComplete_,
                                       ConnectionClosed_, ConnectionDataReceived_);
    return ZEL_TRUE;
}

static void NoTables_(void) {}

static const ZelModuleTableEntry kTurnTransportTables_[] = {
    {BuildUdpTables_, NoTables_},
    {BuildTcpTables_, NoTables_},
};

static ZelBool BuildTables_(void)
{
    return ZelModuleTableRunInitializers_(kTurnTransportTables_, 2);
}

static void DropTables_(void)
{
    ZelModuleTableRunUninitializers_(kTurnTransportTables_, 2);
}

static ZelBool RegisterCategory_(void)
{
    return ZelTurnGetLogCategory() >= 0;
}

static int32_t gTurnModuleCount_ = 0;

static const ZelModuleTableEntry kTurnModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCryptoInitialize, ZelCryptoUninitialize},
    {ZelStunModuleInitialize, ZelStunModuleUninitialize},
    {RegisterCategory_, NULL},
    {ZelTurnClientSoftwareInitialize, ZelTurnClientSoftwareUninitialize},
    {BuildTables_, DropTables_},
};

ZelBool ZelTurnModuleInitialize(void)
{
    return ZelModuleTableInitialize(kTurnModuleTable_, 8, &gTurnModuleCount_);
}

void ZelTurnModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kTurnModuleTable_, 8, &gTurnModuleCount_);
}
