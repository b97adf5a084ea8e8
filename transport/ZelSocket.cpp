/*
 * Wraps the platform's socket calls in functions that return a ZelStatusCode, converting between
 * ZelSocketAddress and raw socket addresses on the way. Construction funnels through Open_, which
 * fills in the handle, the family and the marking fields; binding, connecting and transfers then
 * use that handle until ZelSocketClose invalidates it. The platform layer signals failure with a
 * negative result and keeps the cause as its last error, which has to be read before another call
 * replaces it. ZelSocketConstructPair builds on the rest to produce two TCP sockets connected to
 * each other over loopback.
 */
#include "transport/ZelSocket.h"

#include "transport/Platform/ZelSocketPlatform.h"
#include "transport/ZelIpAddress.h"
#include "transport/ZelTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

// Size in bytes of the buffers for raw socket addresses. It is passed in as the capacity through a
// length that the callee may replace with the size in use.
#define SOCKADDR_ROOM_ 128
// 50 milliseconds in nanoseconds; sends that take longer are logged.
#define SLOW_SEND_NS_ (50 * 1000000LL)

// Indexed by status code, so the order has to follow the ZEL_SOCKET_STATUS_ values. The assertion
// below checks the number of texts and would not notice two that changed places.
static const char* const statusNames_[] = {
    "OK",
    "Not initialized",
    "Family not supported",
    "Socket type not supported",
    "Protocol not supported",
    "Address in use",
    "Address not available",
    "Would block",
    "In progress",
    "Network down",
    "Network unreachable",
    "Host down",
    "Host unreachable",
    "Connection timed out",
    "Connection refused",
    "Not connected",
    "Invalid socket",
    "Socket shut down",
    "Message too big",
    "Connection reset",
    "Connection aborted",
    "Not enough memory",
    "Interrupted",
    "No buffer space",
    "Permission denied",
    "Too many open sockets",
    "No such socket exists",
    "Protocol option not supported",
    "Miscellaneous error",
};
static_assert(ZEL_ARRAY_SIZE(statusNames_) == ZEL_SOCKET_STATUS_MISCELLANEOUS + 1, "one text per status");

// Codes outside the table, negative ones included, get the text of the catch-all status, so the
// result can be printed without a null check.
const char* ZelSocketStatusName(ZelStatusCode status)
{
    if (status < 0 || status > ZEL_SOCKET_STATUS_MISCELLANEOUS)
        return statusNames_[ZEL_SOCKET_STATUS_MISCELLANEOUS];
    return statusNames_[status];
}

ZelStatusCode ZelSocketErrorCodeToStatus(int error)
{
    ZelStatusCode status = ZelSocketPlatformErrorToStatus(error);
    // The catch-all status no longer tells which error it was, so the raw number goes to the log.
    if (status == ZEL_SOCKET_STATUS_MISCELLANEOUS)
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelTransportGetLogCategory(), "Unmapped socket error code %d", error);
    return status;
}

// Call this right after the failing operation, since a later platform call can replace the error.
ZelStatusCode ZelSocketGetLastError(void)
{
    return ZelSocketErrorCodeToStatus(ZelSocketPlatformLastError());
}

// Matches exact values, not ranges: 40 gives 2, while 41 gives 0 like the other unlisted values.
int32_t ZelSocketDscpToTrafficType(int32_t dscp)
{
    switch (dscp)
    {
    case 8:
        return 1;
    case 40:
        return 2;
    case 56:
        return 4;
    default:
        return 0;
    }
}

// Moves the value above the two low bits of the byte, which stay zero: 46 becomes 184. The mask
// keeps six bits, so 64 becomes 0 and -1 becomes 252.
int32_t ZelSocketDscpToTos(int32_t dscp)
{
    return (dscp & 63) << 2;
}

// Guards work done just for the log, such as reading the clock, formatting an address or asking
// for the bound name.
static ZelBool InfoEnabled_(void)
{
    return ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelTransportGetLogCategory());
}

/* The text of an address for log lines. */
struct AddressText_
{
    // The text lives inside the object, so a temporary AddressText_ in a log call stays valid
    // until that whole statement has finished.
    char text[ZEL_SOCKET_ADDRESS_TEXT_SIZE];
    explicit AddressText_(const ZelSocketAddress* address)
    {
        // ZelSocketSendMsg may pass a null destination on to the log. The 5 bytes are "null" with
        // its terminator.
        if (address)
            ZelSocketAddressFormatCStr(address, text, sizeof text);
        else
            memcpy(text, "null", 5);
    }
};

/* Closing a socket that failed to come up must not lose the error that made it fail. */
static void CloseKeepingError_(ZelSocket* socket)
{
    // Closing is a platform call of its own and can replace the last error, which callers such as
    // ZelSocketConstructPair read after a constructor has returned NULL.
    int error = ZelSocketPlatformLastError();
    ZelSocketClose(socket);
    ZelSocketPlatformSetLastError(error);
}

/* A socket starts in no flow, with no destination and no DSCP; one made for marking has its value
 * applied at the first connect or send. */
static void InitQos_(ZelSocket* socket, ZelBool withQos)
{
    socket->qosEnabled = 0;
    socket->qosUpdateNeeded = withQos ? 1 : 0;
    memset(&socket->qosDestination, 0, sizeof socket->qosDestination);
    socket->qosDestination.family = ZEL_AF_INET;
    // Differs from the valid DSCP values 0 to 63, so the first call of ZelSocketSetDscp is not
    // mistaken for a repeat, not even with 0.
    socket->dscp = -1;
}

// Common path of the constructors. NULL means that no socket is left open, so callers have nothing
// to close after a failure here.
static ZelSocket* Open_(ZelSocket* socket, int32_t family, int32_t type, int32_t protocol, ZelBool withQos)
{
    int category = ZelTransportGetLogCategory();
    socket->handle = ZelSocketPlatformOpen(family, type, protocol);
    if (socket->handle < 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Socket %p open (family=%u, type=%u, proto=%u) failed: %s",
                (void*)socket, family, type, protocol, ZelSocketStatusName(ZelSocketGetLastError()));
        return NULL;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
            "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d", (void*)socket, family, type,
            protocol, socket->handle);
    // Kept because the option used for marking depends on it, and because accepted sockets take it
    // over from their listener.
    socket->family = family;
    InitQos_(socket, withQos);
    // Restricts an IPv6 socket to IPv6 traffic, so that an IPv4 socket can use the same port
    // beside it. A system that does not know the option is tolerated; other errors close the
    // socket again.
    if (family == ZEL_AF_INET6 &&
        ZelSocketPlatformSetOption(socket->handle, ZEL_SOCKET_OPTION_V6_ONLY, 1) < 0)
    {
        ZelStatusCode status = ZelSocketGetLastError();
        if (status != ZEL_SOCKET_STATUS_OPTION_NOT_SUPPORTED)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                    "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
                    (void*)socket, family, type, protocol, socket->handle, ZelSocketStatusName(status));
            CloseKeepingError_(socket);
            return NULL;
        }
    }
    return socket;
}

ZelSocket* ZelSocketConstruct(ZelSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    return Open_(socket, family, type, protocol, ZEL_FALSE);
}

/* This system has no QoS flow library: marking is the socket option alone, and a library that
 * is not there is no error. */
ZelBool ZelSocketQosLoad(void)
{
    return ZEL_TRUE;
}

void ZelSocketQosUnload(void) {}

/* Marking needs nothing per socket beyond the option that ZelSocketSetDscp writes. */
ZelSocket* ZelSocketConstructWithQos(ZelSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    return Open_(socket, family, type, protocol, ZEL_TRUE);
}

// A second close returns an error status and does not reach the platform, so it cannot hit a
// descriptor that has since been given to someone else.
ZelStatusCode ZelSocketClose(ZelSocket* socket)
{
    if (socket->handle < 0)
        return ZEL_SOCKET_STATUS_INVALID_SOCKET;
    int result = ZelSocketPlatformClose(socket->handle);
    // Invalidated even if the close reports an error, because the number must not be used again.
    // The assignment leaves the last error alone, so it can still be read in the next line.
    socket->handle = ZEL_SOCKET_INVALID_HANDLE;
    return result < 0 ? ZelSocketGetLastError() : ZEL_SOCKET_STATUS_OK;
}

// Differs from ZelSocketConstructTcpPlain in that the socket starts with qosUpdateNeeded set.
ZelSocket* ZelSocketConstructTcp(ZelSocket* socket, int32_t family)
{
    return ZelSocketConstructWithQos(socket, family, ZEL_SOCK_STREAM, ZEL_IPPROTO_TCP);
}

ZelSocket* ZelSocketConstructTcpPlain(ZelSocket* socket, int32_t family)
{
    return ZelSocketConstruct(socket, family, ZEL_SOCK_STREAM, ZEL_IPPROTO_TCP);
}

ZelSocket* ZelSocketConstructTcpBoundSelect(ZelSocket* socket, const ZelSocketAddress* local,
                                            uint32_t reserved, uint8_t withQos)
{
    (void)reserved;
    // The family comes from the local address, so that socket and address fit together in the bind
    // that follows.
    if ((withQos ? ZelSocketConstructTcp(socket, local->family)
                 : ZelSocketConstructTcpPlain(socket, local->family)) == NULL)
        return NULL;
    if (ZelSocketBind(socket, local) != ZEL_SOCKET_STATUS_OK)
    {
        // From here on the socket is open, so a failed bind has to close it, unlike a failed
        // constructor above.
        CloseKeepingError_(socket);
        return NULL;
    }
    return socket;
}

ZelSocket* ZelSocketConstructTcpBound(ZelSocket* socket, const ZelSocketAddress* local)
{
    return ZelSocketConstructTcpBoundSelect(socket, local, 0, 1);
}

ZelSocket* ZelSocketConstructTcpBoundPlain(ZelSocket* socket, const ZelSocketAddress* local)
{
    return ZelSocketConstructTcpBoundSelect(socket, local, 0, 0);
}

// Creates, binds and listens in one step, and closes the socket if a later step fails. With port 0
// in local the system picks a port, which ZelSocketGetLocalAddress then reports.
ZelSocket* ZelSocketConstructTcpListener(ZelSocket* socket, const ZelSocketAddress* local)
{
    if (ZelSocketConstructTcpBoundPlain(socket, local) == NULL)
        return NULL;
    // The backlog limits how many connections may wait to be accepted.
    if (ZelSocketListen(socket, 64) != ZEL_SOCKET_STATUS_OK)
    {
        CloseKeepingError_(socket);
        return NULL;
    }
    return socket;
}

// Made for marking, like ZelSocketConstructTcp, and bound before it is returned.
ZelSocket* ZelSocketConstructUdp(ZelSocket* socket, const ZelSocketAddress* local)
{
    if (ZelSocketConstructWithQos(socket, local->family, ZEL_SOCK_DGRAM, ZEL_IPPROTO_UDP) == NULL)
        return NULL;
    if (ZelSocketBind(socket, local) != ZEL_SOCKET_STATUS_OK)
    {
        CloseKeepingError_(socket);
        return NULL;
    }
    return socket;
}

ZelSocket* ZelSocketConstructUdpAny(ZelSocket* socket, int32_t family)
{
    ZelSocketAddress any;
    // A zeroed address is the unspecified one with port 0, so the socket listens on all local
    // interfaces and the system picks the port. Families other than IPv6 are treated as IPv4.
    memset(&any, 0, sizeof any);
    any.family = family == ZEL_AF_INET6 ? ZEL_AF_INET6 : ZEL_AF_INET;
    return ZelSocketConstructUdp(socket, &any);
}

ZelStatusCode ZelSocketBind(ZelSocket* socket, const ZelSocketAddress* address)
{
    int category = ZelTransportGetLogCategory();
    unsigned char buffer[SOCKADDR_ROOM_];
    uint32_t length = sizeof buffer;
    ZelStatusCode status = ZEL_SOCKET_STATUS_OK;
    // An address that cannot be converted ends the attempt before the platform is called, so in
    // that case the status does not come from the last error.
    if (ZelSocketAddressToSockaddr_(address, buffer, &length) == NULL)
        status = ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    else if (ZelSocketPlatformBind(socket->handle, buffer, length) < 0)
        status = ZelSocketGetLastError();
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Bind error on socket %p for addr %s: %s", (void*)socket,
                AddressText_(address).text, ZelSocketStatusName(status));
        return status;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Socket %p (handle %d) bind complete", (void*)socket,
            socket->handle);
    // After a bind to port 0 the real port is known to the system alone, so it is asked for it.
    // That costs a further call, hence the check, and a failure here does not undo the bind.
    if (InfoEnabled_())
    {
        ZelSocketAddress bound;
        if (ZelSocketGetLocalAddress(socket, &bound) == ZEL_SOCKET_STATUS_OK)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Socket %p (handle %d) bound to %s", (void*)socket,
                    socket->handle, AddressText_(&bound).text);
    }
    return ZEL_SOCKET_STATUS_OK;
}

// On a non-blocking socket the usual result is "would block": the connection is still being set
// up, and ZelSocketGetError tells how it ended once the socket becomes writable.
ZelStatusCode ZelSocketConnect(ZelSocket* socket, const ZelSocketAddress* address)
{
    unsigned char buffer[SOCKADDR_ROOM_];
    uint32_t length = sizeof buffer;
    ZelStatusCode status = ZEL_SOCKET_STATUS_OK;
    if (ZelSocketAddressToSockaddr_(address, buffer, &length) == NULL)
        status = ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    else if (ZelSocketPlatformConnect(socket->handle, buffer, length) < 0)
    {
        status = ZelSocketGetLastError();
        /* A non-blocking connect under way reads as "would block" to the transports. */
        if (status == ZEL_SOCKET_STATUS_IN_PROGRESS)
            status = ZEL_SOCKET_STATUS_WOULD_BLOCK;
    }
    // Also logs attempts that failed or are still under way; the status text tells them apart.
    if (InfoEnabled_())
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelTransportGetLogCategory(), "Socket %p connecting to %s. (%s)",
                (void*)socket, AddressText_(address).text, ZelSocketStatusName(status));
    return status;
}

ZelStatusCode ZelSocketConnectUnspecified(ZelSocket* socket)
{
    // All zeros gives the address family AF_UNSPEC. Connecting a datagram socket to it dissolves
    // the tie to its peer, after which it accepts datagrams from other senders again.
    unsigned char unspecified[SOCKADDR_ROOM_];
    memset(unspecified, 0, sizeof unspecified);
    if (ZelSocketPlatformConnect(socket->handle, unspecified, sizeof unspecified) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

ZelStatusCode ZelSocketListen(ZelSocket* socket, int backlog)
{
    if (ZelSocketPlatformListen(socket->handle, backlog) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

static ZelSocket* Accept_(ZelSocket* newSocket, ZelSocket* listener, ZelSocketAddress* remote,
                          ZelStatusCode* status, ZelBool withQos)
{
    // Stands in for a status the caller does not want, so that the code below can write through
    // the pointer without testing it.
    ZelStatusCode scratch;
    if (status == NULL)
        status = &scratch;
    unsigned char buffer[SOCKADDR_ROOM_];
    uint32_t length = sizeof buffer;
    int handle = ZelSocketPlatformAccept(listener->handle, buffer, &length);
    if (handle < 0)
    {
        *status = ZelSocketGetLastError();
        return NULL;
    }
    // newSocket is written after the accept has succeeded; while nothing could be accepted, its
    // old content stays.
    newSocket->handle = handle;
    newSocket->family = listener->family;
    InitQos_(newSocket, withQos);
    ZelSocketAddress peer;
    // A peer address that cannot be represented counts as a failed accept: the connection is
    // closed again, which also invalidates the handle in newSocket.
    if (ZelSocketAddressConstructFromSockaddr(&peer, (const struct sockaddr*)buffer) == NULL)
    {
        ZelSocketClose(newSocket);
        *status = ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
        return NULL;
    }
    // The caller may pass NULL for remote. It is filled in on success alone.
    if (remote != NULL)
        *remote = peer;
    if (InfoEnabled_())
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelTransportGetLogCategory(),
                "Socket %p received connection from %s. New socket:%p", (void*)listener,
                AddressText_(&peer).text, (void*)newSocket);
    *status = ZEL_SOCKET_STATUS_OK;
    return newSocket;
}

ZelSocket* ZelSocketAccept(ZelSocket* newSocket, ZelSocket* listener, ZelSocketAddress* remote,
                           ZelStatusCode* status)
{
    return Accept_(newSocket, listener, remote, status, ZEL_TRUE);
}

ZelSocket* ZelSocketAcceptPlain(ZelSocket* newSocket, ZelSocket* listener, ZelSocketAddress* remote,
                                ZelStatusCode* status)
{
    return Accept_(newSocket, listener, remote, status, ZEL_FALSE);
}

static ZelStatusCode GetName_(ZelSocket* socket, ZelSocketAddress* address, ZelBool peer)
{
    unsigned char buffer[SOCKADDR_ROOM_];
    // The conversion below is not told how many bytes the platform wrote, so the buffer is cleared
    // first to keep leftovers on the stack from being taken for an address.
    memset(buffer, 0, sizeof buffer);
    uint32_t length = sizeof buffer;
    int result = peer ? ZelSocketPlatformGetPeerName(socket->handle, buffer, &length)
                      : ZelSocketPlatformGetLocalName(socket->handle, buffer, &length);
    if (result < 0)
        return ZelSocketGetLastError();
    if (ZelSocketAddressConstructFromSockaddr(address, (const struct sockaddr*)buffer) == NULL)
        return ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    return ZEL_SOCKET_STATUS_OK;
}

ZelStatusCode ZelSocketGetLocalAddress(ZelSocket* socket, ZelSocketAddress* address)
{
    return GetName_(socket, address, ZEL_FALSE);
}

ZelStatusCode ZelSocketGetRemoteAddress(ZelSocket* socket, ZelSocketAddress* address)
{
    return GetName_(socket, address, ZEL_TRUE);
}

// Yields at most one entry. The list is cleared before the query, so after a failure it is empty.
ZelStatusCode ZelSocketGetLocalAddresses(ZelSocket* socket, ZelVector<ZelSocketAddress>* addresses)
{
    ZelVectorClear(addresses);
    ZelSocketAddress address;
    ZelStatusCode status = ZelSocketGetLocalAddress(socket, &address);
    if (status != ZEL_SOCKET_STATUS_OK)
        return status;
    // A failed append can be told from a socket error by its "not enough memory" status.
    return ZelVector_ZelSocketAddressPushBack(addresses, &address) ? ZEL_SOCKET_STATUS_OK
                                                                   : ZEL_SOCKET_STATUS_NO_MEMORY;
}

ZelStatusCode ZelSocketGetRemoteAddresses(ZelSocket* socket, ZelVector<ZelSocketAddress>* addresses)
{
    ZelSocketAddress address;
    ZelStatusCode status = ZelSocketGetRemoteAddress(socket, &address);
    if (status != ZEL_SOCKET_STATUS_OK)
        return status;
    return ZelVector_ZelSocketAddressPushBack(addresses, &address) ? ZEL_SOCKET_STATUS_OK
                                                                   : ZEL_SOCKET_STATUS_NO_MEMORY;
}

ZelStatusCode ZelSocketShutdown(ZelSocket* socket, int how)
{
    if (ZelSocketPlatformShutdown(socket->handle, how) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

// Turns a platform byte count into a status plus an optional count. It must be handed the result
// directly, because on failure it reads the last error. A result of 0 is a success with count 0.
static ZelStatusCode Transferred_(ptrdiff_t result, size_t* count)
{
    if (result < 0)
    {
        if (count)
            *count = 0;
        return ZelSocketGetLastError();
    }
    if (count)
        *count = (size_t)result;
    return ZEL_SOCKET_STATUS_OK;
}

// A stream socket may take fewer bytes than offered and still report OK, so the caller has to
// compare sent with length and send the rest later.
ZelStatusCode ZelSocketSend(ZelSocket* socket, const void* data, size_t length, int flags, size_t* sent)
{
    (void)flags;
    return Transferred_(ZelSocketPlatformSend(socket->handle, data, length), sent);
}

// On a stream socket, OK with zero bytes received for a nonempty buffer means that the peer has
// finished sending.
ZelStatusCode ZelSocketReceive(ZelSocket* socket, void* buffer, size_t size, int flags, size_t* received)
{
    (void)flags;
    return Transferred_(ZelSocketPlatformReceive(socket->handle, buffer, size), received);
}

ZelStatusCode ZelSocketReceiveFrom(ZelSocket* socket, void* buffer, size_t size, int flags, size_t* received,
                                   ZelSocketAddress* source)
{
    (void)flags;
    unsigned char from[SOCKADDR_ROOM_];
    // Cleared for the same reason as in GetName_: the platform may leave the address partly or
    // wholly unwritten, as with a connected stream socket.
    memset(from, 0, sizeof from);
    uint32_t length = sizeof from;
    ZelStatusCode status =
        Transferred_(ZelSocketPlatformReceiveFrom(socket->handle, buffer, size, from, &length), received);
    if (status != ZEL_SOCKET_STATUS_OK)
        return status;
    // By now the data has been taken off the socket and counted in received, so this status can
    // come with a filled buffer.
    if (ZelSocketAddressConstructFromSockaddr(source, (const struct sockaddr*)from) == NULL)
        return ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    return ZEL_SOCKET_STATUS_OK;
}

static void LogSlowSend_(ZelTime start, const char* format, size_t amount,
                         const ZelSocketAddress* destination, ZelStatusCode status)
{
    // Uses the monotonic clock, which changes to the system time do not disturb. A send of exactly
    // 50 ms is not logged.
    ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - start;
    if (elapsed <= SLOW_SEND_NS_)
        return;
    // The format comes from the caller and has to take a size_t, a string, a long, a long long and
    // a long, in this order. The last two split the time: 62000042 ns prints as 62.000042 ms, with
    // the zeros supplied by %06ld.
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, ZelTransportGetLogCategory(), __FILE__, __LINE__, __func__, format,
                 amount, AddressText_(destination).text, (long)status, (long long)(elapsed / 1000000),
                 (long)(elapsed % 1000000));
}

ZelStatusCode ZelSocketSendTo(ZelSocket* socket, const void* data, size_t length, int flags, size_t* sent,
                              const ZelSocketAddress* destination)
{
    (void)flags;
    // Decided once per call. If the log level were asked again afterwards and had been raised in
    // between, the time would be measured from 0 and the send would look slow.
    ZelBool timing = InfoEnabled_();
    ZelTime start = timing ? ZelTimeGetCurrentMonotonicTime() : 0;
    unsigned char to[SOCKADDR_ROOM_];
    uint32_t toLength = sizeof to;
    ZelStatusCode status;
    if (ZelSocketAddressToSockaddr_(destination, to, &toLength) == NULL)
    {
        // Transferred_ is not reached on this branch, so the count has to be cleared here.
        if (sent)
            *sent = 0;
        status = ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    else
        status = Transferred_(ZelSocketPlatformSendTo(socket->handle, data, length, to, toLength), sent);
    if (timing)
        LogSlowSend_(start, "SendMsg of %zu bytes to %s (status %ld) took %lld.%06ld ms", length, destination,
                     status);
    return status;
}

ZelStatusCode ZelSocketSendMsg(ZelSocket* socket, const ZelTransportBuffer* buffers, uint32_t count,
                               int flags, size_t* sent, const ZelSocketAddress* destination)
{
    (void)flags;
    // Cleared up front, because the two refusals below return without going through Transferred_.
    if (sent)
        *sent = 0;
    ZelBool timing = InfoEnabled_();
    ZelTime start = timing ? ZelTimeGetCurrentMonotonicTime() : 0;
    unsigned char to[SOCKADDR_ROOM_];
    uint32_t toLength = sizeof to;
    ZelStatusCode status;
    // Without a destination the message goes to the peer the socket is connected to; the buffer
    // for the raw address then stays unused and NULL is passed in its place.
    if (destination != NULL && ZelSocketAddressToSockaddr_(destination, to, &toLength) == NULL)
        status = ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    else if (count > ZEL_SOCKET_SEND_MSG_MAX_BUFFERS)
        status = ZEL_SOCKET_STATUS_MESSAGE_TOO_BIG;
    else
    {
        // The count check above keeps the loop inside this array. The entries borrow the caller's
        // data pointers, so the bytes are not copied here and must stay valid until the call
        // returns.
        ZelSocketPlatformBuffer pieces[ZEL_SOCKET_SEND_MSG_MAX_BUFFERS];
        for (uint32_t i = 0; i < count; ++i)
            pieces[i].data = buffers[i].data, pieces[i].length = buffers[i].length;
        status = Transferred_(ZelSocketPlatformSendMsg(socket->handle, pieces, count, destination ? to : NULL,
                                                       destination ? toLength : 0),
                              sent);
    }
    if (timing)
        LogSlowSend_(start, "SendMsg of %zu bufs to %s (status %ld) took %lld.%06ld ms", count, destination,
                     status);
    return status;
}

static ZelStatusCode SetOption_(ZelSocket* socket, ZelSocketPlatformOption option, int32_t value)
{
    if (ZelSocketPlatformSetOption(socket->handle, option, value) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

static ZelStatusCode GetOption_(ZelSocket* socket, ZelSocketPlatformOption option, int32_t* value)
{
    if (ZelSocketPlatformGetOption(socket->handle, option, value) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

// The system treats the size as a request and may round or limit it, so ZelSocketGetSendBufferSize
// can report another value.
ZelStatusCode ZelSocketSetSendBufferSize(ZelSocket* socket, int32_t size)
{
    return SetOption_(socket, ZEL_SOCKET_OPTION_SEND_BUFFER, size);
}

ZelStatusCode ZelSocketGetSendBufferSize(ZelSocket* socket, int32_t* size)
{
    return GetOption_(socket, ZEL_SOCKET_OPTION_SEND_BUFFER, size);
}

ZelStatusCode ZelSocketSetReceiveBufferSize(ZelSocket* socket, int32_t size)
{
    return SetOption_(socket, ZEL_SOCKET_OPTION_RECEIVE_BUFFER, size);
}

ZelStatusCode ZelSocketGetReceiveBufferSize(ZelSocket* socket, int32_t* size)
{
    return GetOption_(socket, ZEL_SOCKET_OPTION_RECEIVE_BUFFER, size);
}

// IPv4 and IPv6 carry the marking in different options. Everything but IPv6 gets the IPv4 one;
// ZelSocketSetDscp turns other families away before it asks.
static ZelSocketPlatformOption MarkingOption_(const ZelSocket* socket)
{
    return socket->family == ZEL_AF_INET6 ? ZEL_SOCKET_OPTION_TRAFFIC_CLASS : ZEL_SOCKET_OPTION_TOS;
}

/* The DSCP rides in the upper six bits of the IPv4 type-of-service or IPv6 traffic-class byte. */
ZelStatusCode ZelSocketSetDscp(ZelSocket* socket, int32_t dscp)
{
    // Spares a system call when the value has not changed, which makes it cheap to call this
    // before each send.
    if (dscp == socket->dscp)
        return ZEL_SOCKET_STATUS_OK;
    if (socket->family != ZEL_AF_INET && socket->family != ZEL_AF_INET6)
    {
        // Remembered although it cannot be applied, so asking again for the same value returns OK
        // at the top.
        socket->dscp = dscp;
        return ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    }
    ZelStatusCode status = SetOption_(socket, MarkingOption_(socket), ZelSocketDscpToTos(dscp));
    // Recorded after the option call and regardless of its status, so a failure is reported once
    // per change of value and not on each repeat.
    socket->dscp = dscp;
    return status;
}

ZelStatusCode ZelSocketGetDscp(ZelSocket* socket, int32_t* dscp)
{
    int32_t tos = 0;
    ZelStatusCode status = GetOption_(socket, MarkingOption_(socket), &tos);
    // Asks the system and not the remembered field. The mask keeps one byte and the shift drops
    // its two low bits, so 184 to 187 all read as 46. On failure *dscp is left alone.
    if (status == ZEL_SOCKET_STATUS_OK)
        *dscp = (tos & 0xFF) >> 2;
    return status;
}

// Switches off the delay by which TCP gathers small writes into larger segments. Nonzero values
// are reduced to 1.
ZelStatusCode ZelSocketSetNoDelay(ZelSocket* socket, uint8_t noDelay)
{
    return SetOption_(socket, ZEL_SOCKET_OPTION_NO_DELAY, noDelay ? 1 : 0);
}

ZelStatusCode ZelSocketGetNoDelay(ZelSocket* socket, uint8_t* noDelay)
{
    int32_t value = 0;
    ZelStatusCode status = GetOption_(socket, ZEL_SOCKET_OPTION_NO_DELAY, &value);
    if (status == ZEL_SOCKET_STATUS_OK)
        *noDelay = value ? 1 : 0;
    return status;
}

// Afterwards, calls that would have to wait return at once with the "would block" status, and
// connects end as described at ZelSocketConnect.
ZelStatusCode ZelSocketSetNonBlocking(ZelSocket* socket)
{
    if (ZelSocketPlatformSetNonBlocking(socket->handle, ZEL_TRUE) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

ZelStatusCode ZelSocketSetBlocking(ZelSocket* socket)
{
    if (ZelSocketPlatformSetNonBlocking(socket->handle, ZEL_FALSE) < 0)
        return ZelSocketGetLastError();
    return ZEL_SOCKET_STATUS_OK;
}

ZelStatusCode ZelSocketGetType(ZelSocket* socket, int32_t* type)
{
    return GetOption_(socket, ZEL_SOCKET_OPTION_TYPE, type);
}

// Two errors meet here: that of the query itself, returned first, and the one pending on the
// socket. Reading the pending error also clears it in the system, so the caller has to keep the
// result.
ZelStatusCode ZelSocketGetError(ZelSocket* socket)
{
    int32_t error = 0;
    ZelStatusCode status = GetOption_(socket, ZEL_SOCKET_OPTION_ERROR, &error);
    if (status != ZEL_SOCKET_STATUS_OK)
        return status;
    return ZelSocketErrorCodeToStatus(error);
}

ZelStatusCode ZelSocketGetFurther(ZelSocket* socket, uint8_t* further)
{
    (void)socket;
    *further = 1;
    return ZEL_SOCKET_STATUS_OK;
}

ZelStatusCode ZelSocketSetFurther(ZelSocket* socket, uint8_t further)
{
    (void)socket;
    (void)further;
    return ZEL_SOCKET_STATUS_OK;
}

// Keeps a failure from being reported as OK when no platform error was recorded, for instance when
// an address could not be converted. The 28 is the value of the miscellaneous status, the last of
// the 29 texts in statusNames_.
static ZelStatusCode LastErrorOr28_(void)
{
    ZelStatusCode status = ZelSocketGetLastError();
    return status == ZEL_SOCKET_STATUS_OK ? ZEL_SOCKET_STATUS_MISCELLANEOUS : status;
}

// Opens a temporary listener on loopback, connects pair[0] to it and accepts the other end as
// pair[1]. Both are blocking IPv4 sockets without marking. On failure neither is left open.
ZelStatusCode ZelSocketConstructPair(ZelSocket pair[2])
{
    int category = ZelTransportGetLogCategory();
    ZelSocketAddress loopback;
    memset(&loopback, 0, sizeof loopback);
    if (ZelSocketAddressConstructIpFromString(&loopback, "127.0.0.1") == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                "Couldn't construct loopback address for socketpair accept socket.");
        return ZEL_SOCKET_STATUS_MISCELLANEOUS;
    }
    ZelSocket listener;
    // Clears an error left by earlier, unrelated work, so that LastErrorOr28_ does not blame it
    // for a failure of the listener.
    ZelSocketPlatformSetLastError(0);
    if (ZelSocketConstructTcpListener(&listener, &loopback) == NULL)
    {
        ZelStatusCode status = LastErrorOr28_();
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                "Couldn't construct local TCP server for socketpair accept socket: %s",
                ZelSocketStatusName(status));
        return status;
    }
    ZelSocketAddress server;
    // The listener was bound to port 0, so the port to connect to has to be read back from the
    // system.
    ZelStatusCode status = ZelSocketGetLocalAddress(&listener, &server);
    // Declared ahead of the first goto: the cleanup code reads it, and C++ does not allow a jump
    // past an initialized variable into its scope.
    ZelBool clientMade = ZEL_FALSE;
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                "Couldn't get local address of TCP server for socketpair accept socket: %s",
                ZelSocketStatusName(status));
        goto failed;
    }
    if (ZelSocketAddressIsUnspecified(&server))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category,
                "getsockname for TCP socket bound on loopback address 127.0.0.1:0 returned unspecified local "
                "address "
                "%s.  Forcing connection to loopback",
                AddressText_(&server).text);
        // Keeps the port the listener was given and replaces the address, since the connection has
        // to go over loopback.
        ZelSocketAddressConstructCopyWithPort(&server, &loopback, server.port);
    }
    if (ZelSocketConstructTcpPlain(&pair[0], ZEL_AF_INET) == NULL)
    {
        status = LastErrorOr28_();
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                "Couldn't construct TCP client for socketpair client socket: %s",
                ZelSocketStatusName(status));
        goto failed;
    }
    clientMade = ZEL_TRUE;
    // Connecting before accepting works on a single thread, because the system completes the
    // connection in the listener's backlog without waiting for the accept.
    status = ZelSocketConnect(&pair[0], &server);
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                "Couldn't connect TCP client to server address %s for socketpair client socket: %s",
                AddressText_(&server).text, ZelSocketStatusName(status));
        goto failed;
    }
    {
        ZelSocketAddress peer;
        if (ZelSocketAcceptPlain(&pair[1], &listener, &peer, &status) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Couldn't accept TCP client for socketpair: %s",
                    ZelSocketStatusName(status));
            goto failed;
        }
        // The far end should be pair[0], which connects over loopback, so a connection from
        // another address is refused. pair[1] is closed here because the cleanup below does not
        // cover it.
        if (!ZelSocketAddressIsLoopback(&peer))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, category,
                    "Server remote address %s is not loopback address on connection for socketpair.",
                    AddressText_(&peer).text);
            ZelSocketClose(&pair[1]);
            status = ZEL_SOCKET_STATUS_MISCELLANEOUS;
            goto failed;
        }
    }
    // The listener has done its work; closing it does not affect the connection already accepted.
    ZelSocketClose(&listener);
    return ZEL_SOCKET_STATUS_OK;

failed:
    // Before its constructor has succeeded, pair[0] holds no open socket and must not be closed.
    // The listener is open on each path that leads here.
    if (clientMade)
        ZelSocketClose(&pair[0]);
    ZelSocketClose(&listener);
    return status;
}
