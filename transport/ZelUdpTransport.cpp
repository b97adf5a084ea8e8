#include "transport/ZelUdpTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"
#include "transport/ZelHost.h"

#include <new>
#include <string.h>

#define UDP_LOG_(level, ...)                                               \
    do                                                                     \
    {                                                                      \
        if (ZelLogIsEnabled((level), ZelTransportGetLogCategory()))        \
            ZEL_LOG((level), ZelTransportGetLogCategory(), __VA_ARGS__);   \
    } while (0)

static const ZelTime kDecayPeriod_ = 5000000000LL;
static const uint32_t kMaxPortAttempts_ = 64;
static const size_t kMaxDatagram_ = 65535;
/* Where a pair search on the full range goes when the system's own choices keep failing. */
static const uint16_t kDynamicPortsStart_ = 49152;

static void SetStatus_(ZelStatusCode* status, ZelStatusCode value)
{
    if (status != NULL)
        *status = value;
}

static const char* AddressType_(ZelTransport*)
{
    return "UDP";
}

static const ZelTransportPlugIn* TransportTable_(void)
{
    static const ZelTransportPlugIn table = {
        ZelUdpTransportCreateSocket,
        ZelUdpTransportCreateSocketPair,
        ZelUdpTransportDestroySocket,
        ZelTransportConstructAddressWithPortRange,
        ZelTransportConstructSocketAddressWithPortRange,
        ZelUdpTransportConstructAddressFromString,
        NULL,
        NULL,
        NULL,
        AddressType_,
        AddressType_,
        ZelTransportAnswerFalse, /* stream */
        ZelTransportAnswerTrue,  /* datagram */
        ZelTransportAnswerTrue,  /* message boundaries */
        ZelTransportAnswerFalse, /* relayed */
    };
    return &table;
}

static ZelSocket* SocketOf_(ZelTransportSocket* socket)
{
    return &((ZelUdpSocket*)socket)->socket;
}

static ZelBool GetSendBufferSize_(ZelTransportSocket* s, int32_t* size)
{
    return ZelSocketGetSendBufferSize(SocketOf_(s), size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetSendBufferSize_(ZelTransportSocket* s, int32_t size)
{
    return ZelSocketSetSendBufferSize(SocketOf_(s), size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool GetReceiveBufferSize_(ZelTransportSocket* s, int32_t* size)
{
    return ZelSocketGetReceiveBufferSize(SocketOf_(s), size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetReceiveBufferSize_(ZelTransportSocket* s, int32_t size)
{
    return ZelSocketSetReceiveBufferSize(SocketOf_(s), size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool GetDscp_(ZelTransportSocket* s, int32_t* dscp)
{
    return ZelSocketGetDscp(SocketOf_(s), dscp) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetDscp_(ZelTransportSocket* s, int32_t dscp)
{
    return ZelSocketSetDscp(SocketOf_(s), dscp) == ZEL_SOCKET_STATUS_OK;
}

static const ZelTransportSocketPlugIn* SocketTable_(void)
{
    static const ZelTransportSocketPlugIn table = {
        NULL,
        ZelUdpSocketStartAsync,
        ZelUdpSocketStop,
        ZelUdpSocketCreateConnection,
        ZelUdpSocketDestroyConnection,
        ZelUdpSocketGetLocalAddress,
        GetSendBufferSize_,
        SetSendBufferSize_,
        GetReceiveBufferSize_,
        SetReceiveBufferSize_,
        GetDscp_,
        SetDscp_,
        NULL,
    };
    return &table;
}

static ZelUdpConnection* Connection_(ZelTransportConnection* connection)
{
    return (ZelUdpConnection*)connection;
}

static ZelBool ConnectionGetLocalAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    return ZelUdpSocketGetLocalAddress(&Connection_(connection)->socket->base, address);
}

static ZelBool ConnectionGetRemoteAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    ZelUdpConnection* c = Connection_(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, &c->socket->transport->transport,
                                                         &c->remoteAddress) != NULL;
}

static uint32_t ConnectionGetRemoteAddressStr_(ZelTransportConnection* connection, char* buffer, uint32_t size)
{
    return ZelSocketAddressFormatCStr(&Connection_(connection)->remoteAddress, buffer, size);
}

static const ZelTransportConnectionPlugIn* ConnectionTable_(void)
{
    static const ZelTransportConnectionPlugIn table = {
        NULL,
        NULL,
        ZelUdpConnectionSend,
        ZelUdpConnectionSendMsg,
        ConnectionGetLocalAddress_,
        ConnectionGetRemoteAddress_,
        ConnectionGetRemoteAddressStr_,
        NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    };
    return &table;
}

ZelUdpTransport* ZelUdpTransportConstructWithEngines(ZelUdpTransport* transport, ZelSocketEngine* const* engines,
                                                     uint32_t count, ZelAllocator* allocator)
{
    if (count == 0)
        return NULL;
    transport->engines = (ZelUdpEngine*)ZelAllocatorAllocate(allocator, sizeof(ZelUdpEngine) * count);
    if (transport->engines == NULL)
        return NULL;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelUdpEngine* e = &transport->engines[i];
        e->engine = engines[i];
        e->sockets = 0;
        e->packets = 0;
        e->bytes = 0;
        e->lastDecay = now;
    }
    if (ZelMutexConstruct(&transport->statisticsLock) == NULL)
    {
        ZelAllocatorDeallocate(allocator, transport->engines, sizeof(ZelUdpEngine) * count);
        return NULL;
    }
    if (ZelNetworkInterfaceListenerManagerConstruct(&transport->interfaceListeners, allocator) == NULL)
    {
        ZelMutexDestruct(&transport->statisticsLock);
        ZelAllocatorDeallocate(allocator, transport->engines, sizeof(ZelUdpEngine) * count);
        return NULL;
    }
    transport->transport.plugIn = TransportTable_();
    transport->engineCount = count;
    transport->bytesSent = 0;
    transport->bytesReceived = 0;
    transport->allocator = allocator;
    return transport;
}

ZelUdpTransport* ZelUdpTransportConstruct(ZelUdpTransport* transport, ZelSocketEngine* engine, ZelAllocator* allocator)
{
    return ZelUdpTransportConstructWithEngines(transport, &engine, 1, allocator);
}

void ZelUdpTransportDestruct(ZelUdpTransport* transport)
{
    ZelNetworkInterfaceListenerManagerStop(&transport->interfaceListeners);
    ZelNetworkInterfaceListenerManagerDestruct(&transport->interfaceListeners);
    ZelMutexDestruct(&transport->statisticsLock);
    ZelAllocatorDeallocate(transport->allocator, transport->engines, sizeof(ZelUdpEngine) * transport->engineCount);
}

ZelTransport* ZelUdpTransportGetTransport(ZelUdpTransport* transport)
{
    return &transport->transport;
}

uint64_t ZelUdpTransportGetBytesSent(ZelUdpTransport* transport)
{
    ZelMutexLock(&transport->statisticsLock);
    uint64_t n = transport->bytesSent;
    ZelMutexUnlock(&transport->statisticsLock);
    return n;
}

uint64_t ZelUdpTransportGetBytesReceived(ZelUdpTransport* transport)
{
    ZelMutexLock(&transport->statisticsLock);
    uint64_t n = transport->bytesReceived;
    ZelMutexUnlock(&transport->statisticsLock);
    return n;
}

static void Decay_(ZelUdpEngine* engine, ZelTime now)
{
    int64_t periods = (now - engine->lastDecay) / kDecayPeriod_;
    if (periods <= 0)
        return;
    engine->lastDecay += periods * kDecayPeriod_;
    engine->packets = periods < 32 ? engine->packets >> periods : 0;
    engine->bytes = periods < 32 ? engine->bytes >> periods : 0;
}

ZelUdpEngine* PickEngine(ZelUdpTransport* transport)
{
    if (transport->engineCount == 1)
        return &transport->engines[0];
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t best = 0;
    ZelMutexLock(&transport->statisticsLock);
    for (uint32_t i = 0; i < transport->engineCount; ++i)
    {
        ZelUdpEngine* e = &transport->engines[i];
        Decay_(e, now);
        UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.", i, e->sockets,
                 e->packets, e->bytes);
        const ZelUdpEngine* b = &transport->engines[best];
        if (i != 0 && (e->bytes < b->bytes || (e->bytes == b->bytes && e->sockets < b->sockets)))
            best = i;
    }
    ZelMutexUnlock(&transport->statisticsLock);
    UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Selected UDP engine %d", (int)best);
    return &transport->engines[best];
}

ZelBool OpenSocketOnce(ZelUdpTransport*, ZelSocket* socket, const ZelSocketAddress* local,
                       uint16_t* port, ZelBool* random, uint16_t min, uint16_t max, ZelBool pair,
                       ZelBool even, ZelStatusCode* status)
{
    *port = 0;
    *random = ZEL_FALSE;
    ZelBool parityCheck = ZEL_FALSE;
    ZelSocketAddress bind;
    ZelSocketAddressConstructCopy(&bind, local);
    if (local->port != 0)
        bind.port = local->port;
    else if (min == max)
        bind.port = min;
    else if (min == 0 && max == 65535)
    {
        bind.port = 0;
        *random = ZEL_TRUE;
        parityCheck = pair;
    }
    else
    {
        if (min == 0)
            min = 1;
        uint8_t r[2];
        if (!ZelRandomGetBytes(r, sizeof r))
        {
            UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to get random local port");
            *status = ZEL_SOCKET_STATUS_MISCELLANEOUS;
            return ZEL_FALSE;
        }
        uint32_t value = ((uint32_t)r[0] << 8) | r[1];
        uint32_t chosen = min + value % ((uint32_t)max - min + 1);
        if (pair)
            chosen = even ? (chosen & ~1u) : (chosen | 1u);
        bind.port = (uint16_t)chosen;
        *random = ZEL_TRUE;
    }
    *port = bind.port;
    if (ZelSocketConstructUdp(socket, &bind) == NULL)
    {
        *status = ZelSocketGetLastError();
        return ZEL_FALSE;
    }
    ZelStatusCode code = ZelSocketSetNonBlocking(socket);
    if (code != ZEL_SOCKET_STATUS_OK)
    {
        ZelSocketClose(socket);
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to set socket nonblocking: %s", ZelSocketStatusName(code));
        *status = code;
        return ZEL_FALSE;
    }
    ZelSocketAddress bound;
    code = ZelSocketGetLocalAddress(socket, &bound);
    if (code != ZEL_SOCKET_STATUS_OK)
    {
        ZelSocketClose(socket);
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to obtain socket local address: %s", ZelSocketStatusName(code));
        *port = 0;
        *status = code;
        return ZEL_FALSE;
    }
    *port = bound.port;
    if (parityCheck && ((bound.port & 1) != 0) == (even != 0))
    {
        ZelSocketClose(socket);
        *status = ZEL_SOCKET_STATUS_MISCELLANEOUS;
        return ZEL_FALSE;
    }
    *status = ZEL_SOCKET_STATUS_OK;
    return ZEL_TRUE;
}

static uint16_t NextPort_(uint32_t port, uint16_t min, uint16_t max)
{
    ++port;
    return port > max || port > 65535 ? min : (uint16_t)port;
}

static ZelBool OpenSocket_(ZelUdpTransport* transport, ZelSocket* socket, const ZelSocketAddress* local,
                           uint16_t* port, uint16_t min, uint16_t max, ZelStatusCode* status)
{
    ZelBool random;
    if (OpenSocketOnce(transport, socket, local, port, &random, min, max, ZEL_FALSE, ZEL_FALSE, status))
        return ZEL_TRUE;
    if (*port == 0 || !random)
        return ZEL_FALSE;
    uint16_t next = NextPort_(*port, min, max);
    uint32_t attempts = max >= min ? (uint32_t)max - min + 1 : 0;
    if (attempts > kMaxPortAttempts_)
        attempts = kMaxPortAttempts_;
    for (uint32_t i = 0; i < attempts; ++i)
    {
        if (OpenSocketOnce(transport, socket, local, port, &random, next, next, ZEL_FALSE, ZEL_FALSE,
                                          status))
            return ZEL_TRUE;
        if (*port == 0)
            return ZEL_FALSE;
        next = NextPort_(*port, min, max);
    }
    return ZEL_FALSE;
}

ZelBool OpenSocketPair(ZelUdpTransport* transport, const ZelSocketAddress* local1,
                       const ZelSocketAddress* local2, uint16_t min, uint16_t max, ZelSocket* socket1,
                       ZelSocket* socket2, ZelStatusCode* status1, ZelStatusCode* status2)
{
    ZelSocketAddress copy;
    const ZelSocketAddress* second = local2;
    if (local2 == NULL || (local1->port != 0 && local2->port == 0))
    {
        ZelSocketAddressConstructCopyWithPort(&copy, local1, local1->port != 0 ? (uint16_t)(local1->port + 1) : 0);
        copy.scopeId = local1->scopeId;
        second = &copy;
    }
    uint16_t port1 = 0, port2 = 0;
    ZelBool random;
    if (local1->port != 0 || second->port != 0)
    {
        if (!OpenSocket_(transport, socket1, local1, &port1, min, max, status1))
        {
            UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open receive socket 1.");
            return ZEL_FALSE;
        }
        if (!OpenSocket_(transport, socket2, second, &port2, min, max, status2))
        {
            UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open receive socket 2.");
            ZelSocketClose(socket1);
            return ZEL_FALSE;
        }
        UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Selected port pair: {%u, %u}", port1, port2);
        return ZEL_TRUE;
    }

    uint32_t first = (min + 1u) & ~1u;
    uint32_t last = (max & 1u) ? max : (uint32_t)max - 1;
    uint32_t attempts = last >= first && max != 0 ? (last - first + 1) / 2 : 0;
    if (attempts > kMaxPortAttempts_)
        attempts = kMaxPortAttempts_;
    uint32_t candidate = first;
    for (uint32_t i = 0; i < attempts; ++i)
    {
        if (i == 0)
        {
            if (!OpenSocketOnce(transport, socket1, local1, &port1, &random, (uint16_t)first,
                                               (uint16_t)last, ZEL_TRUE, ZEL_TRUE, status1))
            {
                if (port1 == 0 || !random)
                {
                    UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open receive socket 1: %s.", ZelSocketStatusName(*status1));
                    return ZEL_FALSE;
                }
                if (port1 & 1)
                {
                    UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Rejecting odd port %d for receive socket 1.", (int)port1);
                    candidate = port1 + 1u;
                }
                else
                {
                    UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Unable to open receive socket 1 on port %d: %s.", (int)port1,
                             ZelSocketStatusName(*status1));
                    candidate = port1 + 2u;
                }
                if (candidate > last)
                    candidate = first;
                continue;
            }
        }
        else if (!OpenSocketOnce(transport, socket1, local1, &port1, &random, (uint16_t)candidate,
                                                (uint16_t)candidate, ZEL_FALSE, ZEL_FALSE, status1))
        {
            if (port1 == 0)
            {
                UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open receive socket 1: %s.", ZelSocketStatusName(*status1));
                return ZEL_FALSE;
            }
            UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Unable to open receive socket 1 on port %d: %s.", (int)port1,
                     ZelSocketStatusName(*status1));
            candidate = port1 + 2u;
            if (candidate > last)
                candidate = first;
            continue;
        }
        uint16_t next = (uint16_t)(port1 + 1);
        if (OpenSocketOnce(transport, socket2, second, &port2, &random, next, next, ZEL_FALSE, ZEL_FALSE,
                                          status2))
        {
            UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Selected port pair: {%u, %u}", port1, port2);
            return ZEL_TRUE;
        }
        ZelSocketClose(socket1);
        if (port2 == 0)
        {
            UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to open receive socket 2: %s.", ZelSocketStatusName(*status2));
            return ZEL_FALSE;
        }
        UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Unable to open receive socket 2 on port %d: %s.", (int)port2,
                 ZelSocketStatusName(*status2));
        candidate = port1 + 2u;
        if (candidate > last)
            candidate = first;
    }
    if (first == 0 && last == 65535)
        return OpenSocketPair(transport, local1, second == &copy ? NULL : local2, kDynamicPortsStart_,
                                             65535, socket1, socket2, status1, status2);
    UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to assign local port pair: %s.",
             ZelSocketStatusName(*status1 != ZEL_SOCKET_STATUS_OK ? *status1 : *status2));
    return ZEL_FALSE;
}

/* Interface manager thread. The socket stays open; only its receiver is told. */
static void ZelUdpSocketAddressRemoved_(ZelNetworkInterfaceListener*, const ZelIpAddress*, void* userData)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)userData;
    ZelTransportReceiver* receiver = socket->receiver.load();
    if (receiver != NULL && receiver->plugIn->SocketClosed != NULL)
        receiver->plugIn->SocketClosed(receiver, &socket->base, ZEL_SOCKET_STATUS_NETWORK_DOWN);
}

static void ZelUdpSocketDestruct_(ZelUdpTransport* transport, ZelUdpSocket* socket);

/* Ties an opened socket to its engine; on failure the socket is closed. */
static ZelBool ZelUdpSocketAttach_(ZelUdpTransport* transport, ZelUdpSocket* socket, ZelUdpEngine* engine)
{
    ZelSocketListenerConstruct(&socket->listener, &socket->socket);
    if (!ZelSocketListenerSetCallbackWithPacketInfo(&socket->listener, ZelUdpSocketReceive,
                                                    ZEL_SOCKETLISTENER_CONDITION_Readable, socket) ||
        ZelNetworkInterfaceListenerConstruct(&socket->interfaceListener, &transport->interfaceListeners,
                                             ZelUdpSocketAddressRemoved_, socket, transport->allocator) == NULL)
    {
        ZelSocketClose(&socket->socket);
        return ZEL_FALSE;
    }
    if (ZelTransportSocketConstructBase(&socket->base, SocketTable_()) == NULL)
    {
        ZelNetworkInterfaceListenerDestruct(&socket->interfaceListener);
        ZelSocketClose(&socket->socket);
        return ZEL_FALSE;
    }
    new (&socket->receiver) std::atomic<ZelTransportReceiver*>(nullptr);
    socket->engine = engine;
    socket->transport = transport;
    ZelMutexLock(&transport->statisticsLock);
    engine->sockets += 1;
    ZelMutexUnlock(&transport->statisticsLock);
    return ZEL_TRUE;
}

static void PortRange_(const ZelTransportAddress* local, uint16_t* min, uint16_t* max)
{
    *min = (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT) ? local->minPort : 0;
    *max = (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT) ? local->maxPort : 65535;
}

static ZelBool HasSocketAddress_(const ZelTransportAddress* address)
{
    return address != NULL && (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0;
}

/* The record with its socket bound in the address's port range; not yet tied to an engine. */
static ZelUdpSocket* ZelUdpSocketOpen_(ZelUdpTransport* transport, const ZelTransportAddress* local,
                                       ZelStatusCode* status)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelUdpSocket));
    if (socket == NULL)
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_NO_MEMORY);
        return NULL;
    }
    uint16_t min, max, port;
    PortRange_(local, &min, &max);
    ZelStatusCode code = ZEL_SOCKET_STATUS_MISCELLANEOUS;
    if (!OpenSocket_(transport, &socket->socket, &local->socketAddress, &port, min, max, &code))
    {
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelUdpSocket));
        SetStatus_(status, code);
        return NULL;
    }
    return socket;
}

ZelTransportSocket* ZelUdpTransportCreateSocket(ZelTransport* base, const ZelTransportAddress* local,
                                                ZelStatusCode* status)
{
    ZelUdpTransport* transport = (ZelUdpTransport*)base;
    if (!HasSocketAddress_(local))
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return NULL;
    }
    ZelUdpSocket* socket = ZelUdpSocketOpen_(transport, local, status);
    if (socket == NULL)
        return NULL;
    if (!ZelUdpSocketAttach_(transport, socket, PickEngine(transport)))
    {
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelUdpSocket));
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return NULL;
    }
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    return &socket->base;
}

ZelBool ZelUdpTransportCreateSocketPair(ZelTransport* base, const ZelTransportAddress* local1,
                                        const ZelTransportAddress* local2, ZelTransportSocket** socket1,
                                        ZelTransportSocket** socket2, ZelStatusCode* status1,
                                        ZelStatusCode* status2)
{
    ZelUdpTransport* transport = (ZelUdpTransport*)base;
    ZelStatusCode code1 = ZEL_SOCKET_STATUS_OK, code2 = ZEL_SOCKET_STATUS_OK;
    ZelUdpEngine* engine = PickEngine(transport);
    ZelUdpSocket* s1 = NULL;
    ZelUdpSocket* s2 = NULL;
    ZelBool opened = ZEL_FALSE;
    if (!HasSocketAddress_(local1))
    {
        code1 = code2 = ZEL_SOCKET_STATUS_MISCELLANEOUS;
        goto failed;
    }
    s1 = (ZelUdpSocket*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelUdpSocket));
    s2 = (ZelUdpSocket*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelUdpSocket));
    if (s1 == NULL || s2 == NULL)
    {
        code1 = s1 == NULL ? ZEL_SOCKET_STATUS_NO_MEMORY : ZEL_SOCKET_STATUS_OK;
        code2 = s2 == NULL ? ZEL_SOCKET_STATUS_NO_MEMORY : ZEL_SOCKET_STATUS_OK;
        goto failed;
    }
    {
        uint16_t min, max;
        PortRange_(local1, &min, &max);
        if (!OpenSocketPair(transport, &local1->socketAddress,
                                           HasSocketAddress_(local2) ? &local2->socketAddress : NULL, min, max,
                                           &s1->socket, &s2->socket, &code1, &code2))
            goto failed;
    }
    opened = ZEL_TRUE;
    if (!ZelUdpSocketAttach_(transport, s1, engine))
    {
        ZelSocketClose(&s2->socket);
        goto failed;
    }
    if (!ZelUdpSocketAttach_(transport, s2, engine))
    {
        ZelUdpSocketDestruct_(transport, s1);
        s1 = NULL;
        goto failed;
    }
    *socket1 = &s1->base;
    *socket2 = &s2->base;
    SetStatus_(status1, ZEL_SOCKET_STATUS_OK);
    SetStatus_(status2, ZEL_SOCKET_STATUS_OK);
    return ZEL_TRUE;

failed:
    (void)opened;
    if (s1 != NULL)
        ZelAllocatorDeallocate(transport->allocator, s1, sizeof(ZelUdpSocket));
    if (s2 != NULL)
        ZelAllocatorDeallocate(transport->allocator, s2, sizeof(ZelUdpSocket));
    SetStatus_(status1, code1 != ZEL_SOCKET_STATUS_OK ? code1 : ZEL_SOCKET_STATUS_MISCELLANEOUS);
    SetStatus_(status2, code2 != ZEL_SOCKET_STATUS_OK ? code2 : ZEL_SOCKET_STATUS_MISCELLANEOUS);
    return ZEL_FALSE;
}

static void ZelUdpSocketDestruct_(ZelUdpTransport* transport, ZelUdpSocket* socket)
{
    ZelMutexLock(&transport->statisticsLock);
    socket->engine->sockets -= 1;
    ZelMutexUnlock(&transport->statisticsLock);
    ZelSocketEngineRemoveListener(socket->engine->engine, &socket->listener);
    ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
    ZelNetworkInterfaceListenerDestruct(&socket->interfaceListener);
    ZelSocketClose(&socket->socket);
    ZelTransportSocketDestructBase(&socket->base);
    ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelUdpSocket));
}

void ZelUdpTransportDestroySocket(ZelTransport* base, ZelTransportSocket* s)
{
    ZelUdpSocketDestruct_((ZelUdpTransport*)base, (ZelUdpSocket*)s);
}

ZelBool ZelUdpSocketStartAsync(ZelTransportSocket* s, ZelTransportReceiver* receiver, int32_t* completion,
                               ZelStatusCode* status)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)s;
    if (completion != NULL)
        *completion = ZEL_TRANSPORT_START_FAILED;
    socket->receiver.store(receiver);
    ZelSocketAddress local;
    ZelStatusCode code = ZelSocketGetLocalAddress(&socket->socket, &local);
    if (code != ZEL_SOCKET_STATUS_OK)
    {
        socket->receiver.store(nullptr);
        SetStatus_(status, code);
        return ZEL_FALSE;
    }
    ZelBool watched = !ZelSocketAddressIsUnspecified(&local);
    if ((watched && !ZelNetworkInterfaceListenerStart(&socket->interfaceListener, &local)) ||
        !ZelSocketEngineAddListener(socket->engine->engine, &socket->listener))
    {
        if (watched)
            ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
        socket->receiver.store(nullptr);
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return ZEL_FALSE;
    }
    if (completion != NULL)
        *completion = ZEL_TRANSPORT_START_COMPLETED;
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    return ZEL_TRUE;
}

void ZelUdpSocketStop(ZelTransportSocket* s)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)s;
    /* Waits for a removal report in progress, so none reaches the receiver once this returns. */
    ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
    ZelSocketEngineRemoveListener(socket->engine->engine, &socket->listener);
    socket->receiver.store(nullptr);
}

ZelBool ZelUdpSocketGetLocalAddress(ZelTransportSocket* s, ZelTransportAddress* address)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)s;
    ZelSocketAddress local;
    if (ZelSocketGetLocalAddress(&socket->socket, &local) != ZEL_SOCKET_STATUS_OK)
        return ZEL_FALSE;
    return ZelTransportAddressConstructFromSocketAddress(address, &socket->transport->transport, &local) != NULL;
}

void ZelUdpSocketReceive(ZelSocketListener*, const ZelSocketPacketInfo* info, void* userData)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)userData;
    ZelUdpTransport* transport = socket->transport;
    ZelUdpEngine* engine = socket->engine;
    uint8_t* buffer = engine->receiveBuffer;
    size_t received = 0;
    ZelSocketAddress source;
    ZelStatusCode status =
        ZelSocketReceiveFrom(&socket->socket, buffer, kMaxDatagram_, 0, &received, &source);
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        if (status == ZEL_SOCKET_STATUS_CONNECTION_RESET)
            UDP_LOG_(ZEL_LOGLEVEL_DEBUG, "Normal error receiving packet: %s", ZelSocketStatusName(status));
        else
            UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Error receiving packet: %s", ZelSocketStatusName(status));
        return;
    }
    buffer[received] = 0;
    ZelTransportAddress from;
    if (ZelTransportAddressConstructFromSocketAddress(&from, &transport->transport, &source) == NULL)
    {
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing transport address");
        return;
    }
    ZelTransportReceiver* receiver = socket->receiver.load();
    if (receiver != NULL && receiver->plugIn->ProcessPacket != NULL)
        receiver->plugIn->ProcessPacket(receiver, &socket->base, buffer, received, &transport->transport, &from, info);
    ZelMutexLock(&transport->statisticsLock);
    Decay_(engine, info->callbackStart);
    engine->packets += 1;
    engine->bytes += (uint32_t)received;
    transport->bytesReceived += received;
    ZelMutexUnlock(&transport->statisticsLock);
    ZelTransportAddressDestruct(&from);
}

ZelTransportConnection* ZelUdpSocketCreateConnection(ZelTransportSocket* s, const ZelTransportAddress* remote, void*,
                                                     int32_t* state, ZelStatusCode* status)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)s;
    if (state != NULL)
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (!HasSocketAddress_(remote))
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return NULL;
    }
    ZelUdpConnection* c =
        (ZelUdpConnection*)ZelAllocatorAllocate(socket->transport->allocator, sizeof(ZelUdpConnection));
    if (c == NULL)
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_NO_MEMORY);
        return NULL;
    }
    c->connection.plugIn = ConnectionTable_();
    memset(&c->remoteAddress, 0, sizeof c->remoteAddress);
    ZelSocketAddressConstructCopy(&c->remoteAddress, &remote->socketAddress);
    c->socket = socket;
    if (state != NULL)
        *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    return &c->connection;
}

void ZelUdpSocketDestroyConnection(ZelTransportSocket* s, ZelTransportConnection* connection)
{
    ZelUdpSocket* socket = (ZelUdpSocket*)s;
    ZelAllocatorDeallocate(socket->transport->allocator, connection, sizeof(ZelUdpConnection));
}

static ZelBool Sent_(ZelUdpConnection* c, ZelStatusCode status, size_t length)
{
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Error writing to UDP socket %d: %s (%d)", c->socket->socket.handle,
                 ZelSocketStatusName(status), (int)status);
        return ZEL_FALSE;
    }
    ZelUdpTransport* transport = c->socket->transport;
    ZelMutexLock(&transport->statisticsLock);
    transport->bytesSent += length;
    ZelMutexUnlock(&transport->statisticsLock);
    return ZEL_TRUE;
}

ZelBool ZelUdpConnectionSend(ZelTransportConnection* connection, const void* data, size_t length)
{
    ZelUdpConnection* c = Connection_(connection);
    size_t sent = 0;
    ZelStatusCode status = ZelSocketSendTo(&c->socket->socket, data, length, 0, &sent, &c->remoteAddress);
    return Sent_(c, status, length);
}

ZelBool ZelUdpConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelUdpConnection* c = Connection_(connection);
    size_t sent = 0;
    ZelStatusCode status = ZelSocketSendMsg(&c->socket->socket, buffers, count, 0, &sent, &c->remoteAddress);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    return Sent_(c, status, total);
}

ZelTransportAddress* ZelUdpTransportConstructAddressFromString(ZelTransport* base, ZelTransportAddress* address,
                                                               const char* text, size_t)
{
    ZelUdpTransport* transport = (ZelUdpTransport*)base;
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OK;
    if (ZelHostConstructCStr(&host, text, transport->allocator, &status) == NULL)
    {
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Error resolving address %s: %s", text, ZelHostStatusGetName(status));
        return NULL;
    }
    ZelBool found = ZelVectorSize(&host) != 0;
    if (found)
        ZelTransportConstructSocketAddressWithPortRange(base, address, &host.begin[0]);
    ZelVectorDestruct(&host);
    if (!found)
    {
        UDP_LOG_(ZEL_LOGLEVEL_ERROR, "Error resolving address %s: %s", text,
                 ZelHostStatusGetName(ZEL_HOSTSTATUS_NoAddresses));
        return NULL;
    }
    return address;
}
