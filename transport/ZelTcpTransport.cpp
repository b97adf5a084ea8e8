/*
 * Implements the listening and binding half of a TCP transport that spreads its sockets over one
 * or more socket engines. The upper layer reaches the code through two function tables, one for
 * the transport and one for its sockets, and the connection entries of the socket table lead to
 * the connection code. Creating a socket settles its local address, opens a listener if it is to
 * accept, and assigns the least loaded engine; starting it registers the callbacks, and stopping
 * or destroying it takes them back. One statistics lock guards the byte totals and the decaying
 * load figures of the engines that steer this choice.
 */
#include "transport/ZelTcpTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMemory.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTime.h"
#include "transport/ZelHost.h"
#include "transport/ZelTcpConnection.h"

#include <new>
#include <string.h>

// The level is tested before the arguments are evaluated, so a disabled message costs no
// formatting or name lookup. The do/while wrapper makes the macro a single statement, which lets
// it stand unbraced under an if.
#define TCP_LOG_(level, ...)                                               \
    do                                                                     \
    {                                                                      \
        if (ZelLogIsEnabled((level), ZelTransportGetLogCategory()))        \
            ZEL_LOG((level), ZelTransportGetLogCategory(), __VA_ARGS__);   \
    } while (0)

// In nanoseconds, so 5 s. An engine's packet and byte figures halve once per period.
static const ZelTime kDecayPeriod_ = 5000000000LL;
/* Successive ports tried after a random one of a range was taken. */
static const uint32_t kMaxPortAttempts_ = 64;

static const char* AddressType_(ZelTransport*)
{
    return "TCP";
}

// The entries are matched by position, so their order must follow the fields of
// ZelTransportPlugIn; a NULL keeps the place of an operation that is not provided here. Transports
// share this one constant table.
static const ZelTransportPlugIn* TransportTable_(void)
{
    static const ZelTransportPlugIn table = {
        ZelTcpTransportCreateSocket,
        NULL,
        ZelTcpTransportDestroySocket,
        ZelTcpTransportConstructAddress,
        ZelTcpTransportConstructAddressFromSocketAddress,
        ZelTcpTransportConstructAddressFromString,
        NULL,
        NULL,
        NULL,
        AddressType_,
        AddressType_,
        ZelTransportAnswerTrue,  /* stream */
        ZelTransportAnswerFalse, /* datagram */
        ZelTransportAnswerFalse, /* message boundaries */
        ZelTransportAnswerFalse, /* relayed */
    };
    return &table;
}

// Also matched by position. The two connection entries are declared in ZelTcpConnection.h; the
// others that are set are defined below.
static const ZelTransportSocketPlugIn* SocketTable_(void)
{
    static const ZelTransportSocketPlugIn table = {
        NULL,
        ZelTcpSocketStartAsync,
        ZelTcpSocketStop,
        ZelTcpSocketCreateConnection,
        ZelTcpSocketDestroyConnection,
        ZelTcpSocketGetLocalAddress,
        NULL,
        NULL,
        NULL,
        NULL,
        ZelTcpSocketGetDscp,
        ZelTcpSocketSetDscp,
        ZelTcpSocketAcceptsAddress,
    };
    return &table;
}

// Builds the transport in caller-provided memory and returns NULL if a step fails, after undoing
// the earlier ones. At least one engine is required because PickEngine falls back on index 0. The
// ZelSocketEngine objects are only referenced: the array allocated here belongs to the transport,
// but the engines it points to are not destroyed with it.
ZelTcpTransport* ZelTcpTransportConstructWithEngines(ZelTcpTransport* transport, ZelSocketEngine* const* engines,
                                                     uint32_t count, ZelAllocator* allocator)
{
    if (count == 0)
        return NULL;
    transport->engines = (ZelTcpEngine*)ZelAllocatorAllocate(allocator, sizeof(ZelTcpEngine) * count);
    if (transport->engines == NULL)
        return NULL;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Each entry keeps the address of the transport's statistics lock, which is constructed a few
    // lines further down; only its address is taken here. The transport must therefore not be
    // moved in memory once constructed.
    for (uint32_t i = 0; i < count; ++i)
        transport->engines[i] = ZelTcpEngine{engines[i], 0, 0, 0, 0, now, &transport->statisticsLock};
    transport->engineCount = count;
    if (ZelMutexConstruct(&transport->destroyedLock) == NULL)
        goto noDestroyedLock;
    if (ZelMutexConstruct(&transport->statisticsLock) == NULL)
        goto noStatisticsLock;
    if (ZelNetworkInterfaceListenerManagerConstruct(&transport->interfaceListeners, allocator) == NULL)
        goto noInterfaceListeners;
    ZelPointerListConstruct(&transport->destroyed, allocator);
    transport->lingering = 0;
    transport->transport.plugIn = TransportTable_();
    transport->maxSendBufferSize = 0;
    transport->bytesSent = 0;
    transport->bytesReceived = 0;
    transport->reuseAddress = ZEL_FALSE;
    transport->fixedPortListen = ZEL_FALSE;
    transport->allocator = allocator;
    return transport;

// The labels fall through in reverse order of construction, so each failure enters at the step
// that undoes the last thing that succeeded.
noInterfaceListeners:
    ZelMutexDestruct(&transport->statisticsLock);
noStatisticsLock:
    ZelMutexDestruct(&transport->destroyedLock);
noDestroyedLock:
    ZelAllocatorDeallocate(allocator, transport->engines, sizeof(ZelTcpEngine) * count);
    return NULL;
}

ZelTcpTransport* ZelTcpTransportConstruct(ZelTcpTransport* transport, ZelSocketEngine* engine, ZelAllocator* allocator)
{
    return ZelTcpTransportConstructWithEngines(transport, &engine, 1, allocator);
}

// Order matters: the interface manager is stopped first, then the lingering connections are forced
// closed while the manager, the list and both locks still exist, since a connection carries its
// own address watch. Only then are these parts taken down.
void ZelTcpTransportDestruct(ZelTcpTransport* transport)
{
    ZelNetworkInterfaceListenerManagerStop(&transport->interfaceListeners);
    ZelTcpTransportExpireConnections(transport, ZEL_TRUE);
    ZelNetworkInterfaceListenerManagerDestruct(&transport->interfaceListeners);
    ZelPointerListClear(&transport->destroyed);
    ZelMutexDestruct(&transport->statisticsLock);
    ZelMutexDestruct(&transport->destroyedLock);
    ZelAllocatorDeallocate(transport->allocator, transport->engines, sizeof(ZelTcpEngine) * transport->engineCount);
}

ZelTransport* ZelTcpTransportGetTransport(ZelTcpTransport* transport)
{
    return &transport->transport;
}

void ZelTcpTransportSetReuseAddress(ZelTcpTransport* transport, ZelBool reuse)
{
    transport->reuseAddress = reuse;
}

void ZelTcpTransportSetFixedPortListenFlag(ZelTcpTransport* transport, ZelBool fixedPort)
{
    transport->fixedPortListen = fixedPort;
}

void ZelTcpTransportSetMaxSendBufferSize(ZelTcpTransport* transport, uint32_t size)
{
    transport->maxSendBufferSize = size;
}

// The total is read under the lock that guards its updates, because a 64-bit load can be split in
// two on a 32-bit target and mix an old half with a new one.
uint64_t ZelTcpTransportGetBytesSent(ZelTcpTransport* transport)
{
    ZelMutexLock(&transport->statisticsLock);
    uint64_t n = transport->bytesSent;
    ZelMutexUnlock(&transport->statisticsLock);
    return n;
}

uint64_t ZelTcpTransportGetBytesReceived(ZelTcpTransport* transport)
{
    ZelMutexLock(&transport->statisticsLock);
    uint64_t n = transport->bytesReceived;
    ZelMutexUnlock(&transport->statisticsLock);
    return n;
}

// Halves the load figures once for each full period since the last decay, so an engine that falls
// quiet gradually looks idle again. The caller must hold the statistics lock.
void ZelTcpEngineDecay_(ZelTcpEngine* engine, ZelTime now)
{
    ZelMutexAssertHeld(engine->statisticsLock);
    int64_t periods = (now - engine->lastDecay) / kDecayPeriod_;
    if (periods <= 0)
        return;
    // Advances by whole periods rather than to now, so the remainder counts towards the next
    // decay. With lastDecay at 0 s and now at 12 s, periods is 2, lastDecay becomes 10 s and 800
    // bytes become 200.
    engine->lastDecay += periods * kDecayPeriod_;
    // Shifting a 32-bit value by 32 or more is undefined, and after that many halvings nothing
    // would be left anyway, so longer gaps set zero directly.
    if (periods < 32)
    {
        engine->packets >>= periods;
        engine->bytes >>= periods;
    }
    else
    {
        engine->packets = 0;
        engine->bytes = 0;
    }
}

// Chooses the engine with the fewest recent bytes, then the fewest connections, then the fewest
// listeners; on a full tie the lower index stays. With bytes and connections of 100/5 and 100/3,
// the second engine wins. Nothing is reserved here, so the caller has to count what it places on
// the engine.
ZelTcpEngine* PickEngine(ZelTcpTransport* transport)
{
    if (transport->engineCount == 1)
        return &transport->engines[0];
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    uint32_t best = 0;
    ZelMutexLock(&transport->statisticsLock);
    for (uint32_t i = 0; i < transport->engineCount; ++i)
    {
        ZelTcpEngine* e = &transport->engines[i];
        // Decayed to the same moment before comparing, otherwise an engine without recent traffic
        // would still show its old load.
        ZelTcpEngineDecay_(e, now);
        TCP_LOG_(ZEL_LOGLEVEL_DEBUG, "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.", i,
                 e->listeners, e->connections, e->packets, e->bytes);
        // Engine 0 is the initial best, but it still has to pass the decay above before others are
        // compared with it.
        if (i == 0)
            continue;
        const ZelTcpEngine* b = &transport->engines[best];
        if (e->bytes < b->bytes ||
            (e->bytes == b->bytes &&
             (e->connections < b->connections || (e->connections == b->connections && e->listeners < b->listeners))))
            best = i;
    }
    ZelMutexUnlock(&transport->statisticsLock);
    TCP_LOG_(ZEL_LOGLEVEL_DEBUG, "Selected TCP engine %d", (int)best);
    return &transport->engines[best];
}

void ZelTcpTransportCountReceived(ZelTcpTransport* transport, ZelTcpEngine* engine, size_t bytes, ZelTime now)
{
    ZelMutexLock(&transport->statisticsLock);
    // Decay comes before the addition, so that new data is not halved for time that passed before
    // it arrived. With 1000 bytes, one period gone and 200 received, the result is 700; the
    // reverse order would give 600.
    ZelTcpEngineDecay_(engine, now);
    engine->packets += 1;
    engine->bytes += (uint32_t)bytes;
    transport->bytesReceived += bytes;
    ZelMutexUnlock(&transport->statisticsLock);
}

// Adds to the transport's total only; the engine load figures are left alone.
void ZelTcpTransportCountSent(ZelTcpTransport* transport, size_t bytes)
{
    ZelMutexLock(&transport->statisticsLock);
    transport->bytesSent += bytes;
    ZelMutexUnlock(&transport->statisticsLock);
}

// Called with 1 at the end of socket construction and -1 at destruction, connect-only sockets
// included, so the two calls must stay paired.
static void CountListener_(ZelTcpTransport* transport, ZelTcpEngine* engine, int32_t delta)
{
    ZelMutexLock(&transport->statisticsLock);
    engine->listeners += delta;
    ZelMutexUnlock(&transport->statisticsLock);
}

// Makes one attempt to open the listener. The port comes from the local address if it names one,
// else from the range: equal ends give exactly that port, the full range leaves the choice to the
// system through port 0, and other ranges get a random pick. On failure, port and random tell the
// caller whether trying another port makes sense.
ZelBool OpenTcpServerSocketOnce(ZelTcpTransport*, ZelTcpSocket* socket, const ZelSocketAddress* local,
                                uint16_t* port, ZelBool* random, uint16_t min, uint16_t max,
                                ZelStatusCode* status)
{
    *port = 0;
    *random = ZEL_FALSE;
    ZelSocketAddress bind;
    ZelSocketAddressConstructCopy(&bind, local);
    if (local->port != 0)
        bind.port = local->port;
    else if (min == max)
        bind.port = min;
    else if (min == 0 && max == 65535)
        bind.port = 0;
    else
    {
        // Port 0 would ask the system for any free port instead of one from the range, so the
        // random pick starts at 1.
        if (min == 0)
            min = 1;
        uint8_t r[2];
        // On this failure port is still 0 and random still false, which stops the caller from
        // retrying.
        if (!ZelRandomGetBytes(r, sizeof r))
        {
            TCP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to get random local port");
            *status = ZEL_SOCKET_STATUS_MISCELLANEOUS;
            return ZEL_FALSE;
        }
        uint32_t value = ((uint32_t)r[0] << 8) | r[1];
        // Maps the random value onto the range with both ends included. For 5000 to 5009 and the
        // bytes 1 and 2, value is 258, 258 % 10 is 8, and the port is 5008.
        bind.port = (uint16_t)(min + value % ((uint32_t)max - min + 1));
        *random = ZEL_TRUE;
    }
    *port = bind.port;
    if (ZelSocketConstructTcpListener(&socket->listening, &bind) == NULL)
    {
        *status = ZelSocketGetLastError();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The port is widened to 32 bits so that 65535 steps to 65536 and wraps to min, where a 16-bit
// value would have become 0.
static uint16_t NextPort_(uint32_t port, uint16_t min, uint16_t max)
{
    ++port;
    return port > max || port > 65535 ? min : (uint16_t)port;
}

// Opens the listener, and if a randomly chosen port fails, walks upwards from it, wrapping at the
// end of the range. For 5000 to 5002 with 5001 failing first, 5002 and then 5000 are tried. When
// all attempts fail, status holds the error of the last one.
static ZelBool OpenTcpServerSocket_(ZelTcpTransport* transport, ZelTcpSocket* socket, const ZelSocketAddress* local,
                                    uint16_t min, uint16_t max, ZelStatusCode* status)
{
    uint16_t port;
    ZelBool random;
    if (OpenTcpServerSocketOnce(transport, socket, local, &port, &random, min, max, status))
        return ZEL_TRUE;
    // A port named by the caller, or one left to the system, is not replaced by another: its
    // failure is final.
    if (port == 0 || !random)
        return ZEL_FALSE;
    uint16_t next = NextPort_(port, min, max);
    // The size of the range limits the walk, capped at kMaxPortAttempts_: 6000 to 6999 holds 1000
    // ports, so 64 are tried after the first.
    uint32_t attempts = max >= min ? (uint32_t)max - min + 1 : 0;
    if (attempts > kMaxPortAttempts_)
        attempts = kMaxPortAttempts_;
    for (uint32_t i = 0; i < attempts; ++i)
    {
        // Passing next as both ends selects the branch for exactly one port, so no new random pick
        // is made.
        if (OpenTcpServerSocketOnce(transport, socket, local, &port, &random, next, next, status))
            return ZEL_TRUE;
        if (port == 0)
            return ZEL_FALSE;
        next = NextPort_(port, min, max);
    }
    return ZEL_FALSE;
}

static void SetStatus_(ZelStatusCode* status, ZelStatusCode value)
{
    if (status != NULL)
        *status = value;
}

/* Interface manager thread. The listening socket stays open; only its receiver is told. */
static void ZelTcpSocketAddressRemoved_(ZelNetworkInterfaceListener*, const ZelIpAddress*, void* userData)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)userData;
    // Loaded once, so that the test and the call use the same pointer even if the member is
    // cleared in between.
    ZelTransportReceiver* receiver = socket->receiver.load();
    if (receiver != NULL && receiver->plugIn->SocketClosed != NULL)
        receiver->plugIn->SocketClosed(receiver, &socket->base, ZEL_SOCKET_STATUS_NETWORK_DOWN);
}

// Allocates and prepares a socket without activating it: the callbacks are registered in
// ZelTcpSocketStartAsync. A NULL local, or one without a socket address, gives an unbound socket
// that can only connect out.
static ZelTcpSocket* ZelTcpSocketConstruct_(ZelTcpTransport* transport, const ZelTransportAddress* local,
                                            ZelStatusCode* status)
{
    ZelStatusCode code = ZEL_SOCKET_STATUS_MISCELLANEOUS;
    ZelTcpSocket* socket = (ZelTcpSocket*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelTcpSocket));
    if (socket == NULL)
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_NO_MEMORY);
        return NULL;
    }
    // The memory comes raw from the allocator, so the atomics must be constructed in place before
    // any load or store.
    new (&socket->receiver) std::atomic<ZelTransportReceiver*>(nullptr);
    // -1 marks that no DSCP has been set; ZelTcpSocketGetDscp relies on it.
    new (&socket->dscp) std::atomic<int32_t>(-1);
    if (ZelTransportSocketConstructBase(&socket->base, SocketTable_()) == NULL)
    {
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelTcpSocket));
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return NULL;
    }
    socket->transport = transport;
    socket->bound = local != NULL && (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0;
    // An unbound socket is connect-only, so a socket that listens is also bound. The short circuit
    // protects a NULL local here, and the rule lets the listening branch below use local without a
    // test.
    socket->connectOnly =
        !socket->bound || ((local->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) != 0 &&
                           local->connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_ACT);
    memset(&socket->localAddress, 0, sizeof socket->localAddress);
    if (socket->bound)
    {
        // Stored with port 0, because this copy serves as the address to watch and to report for
        // outgoing connections; the listening port is asked from the listening socket.
        ZelSocketAddressConstructCopyWithPort(&socket->localAddress, &local->socketAddress, 0);
        if (ZelNetworkInterfaceListenerConstruct(&socket->interfaceListener, &transport->interfaceListeners,
                                                 ZelTcpSocketAddressRemoved_, socket, transport->allocator) == NULL)
        {
            code = ZEL_SOCKET_STATUS_NO_MEMORY;
            goto failed;
        }
    }
    if (!socket->connectOnly)
    {
        // A missing limit opens that end of the range. With neither limit and no port in the
        // address, the range is 0 to 65535 and the system chooses.
        uint16_t min = (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT) ? local->minPort : 0;
        uint16_t max = (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT) ? local->maxPort : 65535;
        if (!OpenTcpServerSocket_(transport, socket, &local->socketAddress, min, max, &code))
            goto failedWatched;
        /* A peer that resets between the engine's wakeup and the accept leaves nothing to accept; a
           blocking accept would then hold the engine thread until the next peer connects. */
        ZelSocketSetNonBlocking(&socket->listening);
        ZelSocketListenerConstruct(&socket->acceptListener, &socket->listening);
        if (!ZelSocketListenerSetCallback(&socket->acceptListener, ZelTcpSocketOnAccept_,
                                          ZEL_SOCKETLISTENER_CONDITION_Accepting, socket))
        {
            // The labels below do not close the listening socket, so this path must do it before
            // jumping.
            ZelSocketClose(&socket->listening);
            code = ZEL_SOCKET_STATUS_MISCELLANEOUS;
            goto failedWatched;
        }
    }
    // Done last, when nothing can fail any more, so the error paths have no listener count to take
    // back.
    socket->engine = PickEngine(transport);
    CountListener_(transport, socket->engine, 1);
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    return socket;

// Destructs the address watch, then falls through to release what every later failure shares. A
// failed watch construction jumps past this, as there is nothing to destruct yet.
failedWatched:
    if (socket->bound)
        ZelNetworkInterfaceListenerDestruct(&socket->interfaceListener);
failed:
    ZelTransportSocketDestructBase(&socket->base);
    ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelTcpSocket));
    SetStatus_(status, code);
    return NULL;
}

ZelTransportSocket* ZelTcpTransportCreateSocket(ZelTransport* base, const ZelTransportAddress* local,
                                                ZelStatusCode* status)
{
    // The cast holds only while the generic transport is the first member of ZelTcpTransport; the
    // socket functions below need the same of base in ZelTcpSocket.
    ZelTcpSocket* socket = ZelTcpSocketConstruct_((ZelTcpTransport*)base, local, status);
    return socket != NULL ? &socket->base : NULL;
}

static void ZelTcpSocketDestruct_(ZelTcpTransport* transport, ZelTcpSocket* socket)
{
    CountListener_(transport, socket->engine, -1);
    if (!socket->connectOnly)
    {
        // The engine must let go of the listener before the socket it watches is closed and before
        // the memory holding both is freed.
        ZelSocketEngineRemoveListener(socket->engine->engine, &socket->acceptListener);
        ZelSocketClose(&socket->listening);
    }
    if (socket->bound)
    {
        // Stopping first waits out a removal report in progress, which would otherwise use the
        // socket after it is freed.
        ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
        ZelNetworkInterfaceListenerDestruct(&socket->interfaceListener);
    }
    ZelTransportSocketDestructBase(&socket->base);
    ZelAllocatorDeallocate(transport->allocator, socket, sizeof(ZelTcpSocket));
}

void ZelTcpTransportDestroySocket(ZelTransport* base, ZelTransportSocket* s)
{
    ZelTcpSocketDestruct_((ZelTcpTransport*)base, (ZelTcpSocket*)s);
}

// Despite the completion argument, the start finishes within the call: completion and status,
// where given, are set before it returns.
ZelBool ZelTcpSocketStartAsync(ZelTransportSocket* s, ZelTransportReceiver* receiver, int32_t* completion,
                               ZelStatusCode* status)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    // Stored before anything is registered, since a callback may arrive on another thread as soon
    // as registration succeeds.
    socket->receiver.store(receiver);
    // An unspecified (wildcard) address belongs to no single interface, so there is no removal to
    // watch for.
    ZelBool watched = socket->bound && !ZelSocketAddressIsUnspecified(&socket->localAddress);
    if ((watched && !ZelNetworkInterfaceListenerStart(&socket->interfaceListener, &socket->localAddress)) ||
        (!socket->connectOnly && !ZelSocketEngineAddListener(socket->engine->engine, &socket->acceptListener)))
    {
        // If the engine refuses the accept listener, the watch may already be running and would go
        // on reporting for a socket that failed to start.
        if (watched)
            ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
        socket->receiver.store(nullptr);
        if (completion != NULL)
            *completion = ZEL_TRANSPORT_START_FAILED;
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return ZEL_FALSE;
    }
    if (completion != NULL)
        *completion = ZEL_TRANSPORT_START_COMPLETED;
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    return ZEL_TRUE;
}

void ZelTcpSocketStop(ZelTransportSocket* s)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    /* Waits for a removal report in progress, so none reaches the receiver once this returns. */
    if (socket->bound)
        ZelNetworkInterfaceListenerStop(&socket->interfaceListener);
    if (!socket->connectOnly)
        ZelSocketEngineRemoveListener(socket->engine->engine, &socket->acceptListener);
    // Cleared last, after both sources of callbacks have been removed.
    socket->receiver.store(nullptr);
}

// A listening socket is asked for its real address, which shows the port the system picked when 0
// was requested. A connect-only socket reports its bound address with port 0, or an empty address
// when unbound, marked as active mode.
ZelBool ZelTcpSocketGetLocalAddress(ZelTransportSocket* s, ZelTransportAddress* address)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    ZelTransport* transport = &socket->transport->transport;
    if (!socket->connectOnly)
    {
        ZelSocketAddress name;
        if (ZelSocketGetLocalAddress(&socket->listening, &name) != ZEL_SOCKET_STATUS_OK)
            return ZEL_FALSE;
        return ZelTransportAddressConstructFromSocketAddress(address, transport, &name) != NULL;
    }
    if (socket->bound)
    {
        if (ZelTransportAddressConstructFromSocketAddress(address, transport, &socket->localAddress) == NULL)
            return ZEL_FALSE;
    }
    else if (ZelTransportAddressConstruct(address, transport) == NULL)
        return ZEL_FALSE;
    address->connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    return ZEL_TRUE;
}

ZelBool ZelTcpSocketSetDscp(ZelTransportSocket* s, int32_t dscp)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    // The listening socket is changed first, so if that fails the stored value stays as it was. A
    // connect-only socket has no descriptor yet and only remembers the value.
    if (!socket->connectOnly && ZelSocketSetDscp(&socket->listening, dscp) != ZEL_SOCKET_STATUS_OK)
        return ZEL_FALSE;
    socket->dscp.store(dscp);
    return ZEL_TRUE;
}

ZelBool ZelTcpSocketGetDscp(ZelTransportSocket* s, int32_t* dscp)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    int32_t stored = socket->dscp.load();
    // A value set earlier wins. Without one, a listening socket reports what the system uses,
    // while a connect-only socket fails and leaves dscp untouched.
    if (stored != -1)
    {
        *dscp = stored;
        return ZEL_TRUE;
    }
    if (socket->connectOnly)
        return ZEL_FALSE;
    return ZelSocketGetDscp(&socket->listening, dscp) == ZEL_SOCKET_STATUS_OK;
}

ZelBool ZelTcpSocketAcceptsAddress(ZelTransportSocket* s, const ZelTransportAddress* address)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    if (!socket->bound)
        return ZEL_TRUE;
    /* A remote without a socket address cannot be reached from a bound socket. */
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) == 0)
        return ZEL_FALSE;
    // A socket bound to an IPv4 address cannot connect to an IPv6 peer or the reverse, so the
    // families must match.
    return address->socketAddress.family == socket->localAddress.family;
}

ZelTransportAddress* ZelTcpTransportConstructAddress(ZelTransport* transport, ZelTransportAddress* address)
{
    return ZelTransportConstructAddressWithPortRange(transport, address);
}

ZelTransportAddress* ZelTcpTransportConstructAddressFromSocketAddress(ZelTransport* transport,
                                                                      ZelTransportAddress* address,
                                                                      const ZelSocketAddress* socketAddress)
{
    return ZelTransportConstructSocketAddressWithPortRange(transport, address, socketAddress);
}

// Resolves a counted host text and builds the address from the first result; further results are
// ignored. Returns NULL if the input is NULL or too long, cannot be copied, or resolves to
// nothing.
ZelTransportAddress* ZelTcpTransportConstructAddressFromString(ZelTransport* base, ZelTransportAddress* address,
                                                               const char* bytes, size_t length)
{
    ZelTcpTransport* transport = (ZelTcpTransport*)base;
    /* The text is counted, not terminated: read up to a NUL, part of a longer string would run on
       past its count into the next characters (a port "443" followed by "99" became 44399), and an
       unterminated buffer would be read past its end. */
    ZelString copy;
    // The length is checked against 32 bits before the cast, which would otherwise silently
    // shorten a longer text.
    if (bytes == NULL || length > UINT32_MAX ||
        ZelStringConstructCStrLen(&copy, bytes, (uint32_t)length, transport->allocator) == NULL)
        return NULL;
    // Points into the copy, so the copy must outlive the last log message that prints it.
    const char* text = ZelStringCStr(&copy);
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OK;
    if (ZelHostConstructCStr(&host, text, transport->allocator, &status) == NULL)
    {
        TCP_LOG_(ZEL_LOGLEVEL_ERROR, "Error resolving address %s: %s", text, ZelHostStatusGetName(status));
        ZelStringDestruct(&copy);
        return NULL;
    }
    // Remembered before the host list is destructed, because the result is still needed
    // afterwards.
    ZelBool found = ZelVectorSize(&host) != 0;
    if (found)
        ZelTransportConstructSocketAddressWithPortRange(base, address, &host.begin[0]);
    ZelVectorDestruct(&host);
    if (!found)
        TCP_LOG_(ZEL_LOGLEVEL_ERROR, "Error resolving address %s: %s", text,
                 ZelHostStatusGetName(ZEL_HOSTSTATUS_NoAddresses));
    ZelStringDestruct(&copy);
    return found ? address : NULL;
}
