#ifndef WEB_ZELCSPROXYLINK_H
#define WEB_ZELCSPROXYLINK_H

#include "transport/ZelLayeredTransport.h"
#include "transport/ZelTransportAddress.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelMutex.h"

#include <string.h>

#include <atomic>
#include <new>

/* What the stream transports that reach their target through a proxy share: each of their
 * connections rides on one connection of the transport beneath, under its own lock, and hands the
 * user's calls down to it while open; the beneath's events run inside the connection's callback
 * guard, and the user hears them with the lock released.
 *
 * Link describes one such transport:
 *   Transport, Socket, Connection   its records; a socket starts with a ZelLayeredTransportSocket
 *                                   `head` and holds `transport`, `receiver` (the user's) and
 *                                   `receiverRecord`; a connection holds `base`, `transport`,
 *                                   `socket`, `userData`, `lock`, `state`, `baseConnection`, `guard`
 *   kOpen, kClosed                  its connection states
 *   kName                           how log lines name it ("Web Proxy")
 *   kReceiverName, kCreateName      the names its incoming-connection errors give
 *   Category()                      its log category
 *   BaseInUse(transport)            the transport beneath
 *   WrapBaseAddress(transport, address, beneath)   the beneath's address as one of this transport,
 *                                   constructed into the storage given; left unconstructed on failure
 *   CreateIncoming(socket, baseConnection, &status)   a connection for an accepted one, or NULL
 *   Free(connection)                frees a connection, its base connection included
 *   kCreateSocketName, kProxyKind, kSocketName   the names socket set-up logs with
 *   kAllocationFailed, kSocketBaseFailed, kAddressNotAccepted   its status codes for those failures
 *   SocketConstruct(socket), SocketDestruct(socket)   the socket's own fields
 *   kStartStopName                  how socket start and stop log lines name it; NULL for none */

#define ZEL_CS_PROXY_LINK_LOG_(level, ...) ZEL_LOG(level, Link::Category(), __VA_ARGS__)

/* Base events run between Enter and Leave; a destroy asked for in between is finished by Leave.
 * Lock held on entry to both. Enter keeps it unless it answers false (the connection is being
 * destroyed and the event is dropped); Leave releases it. */
template <typename Link>
ZelBool ZelCsProxyLinkEnter(typename Link::Connection* connection)
{
    ZelMutexAssertHeld(&connection->lock);
    if (ZelCallbackGuardEnter(&connection->guard))
        return ZEL_TRUE;
    ZelMutexUnlock(&connection->lock);
    return ZEL_FALSE;
}

template <typename Link>
void ZelCsProxyLinkLeave(typename Link::Connection* connection)
{
    ZelMutexAssertHeld(&connection->lock);
    ZelMutexUnlock(&connection->lock);
    if (ZelCallbackGuardExit(&connection->guard))
        Link::Free(connection);
}

/* The connection an event of baseConnection is for, locked and entered; NULL when the event is
 * not (or no longer) for it. */
template <typename Link>
typename Link::Connection* ZelCsProxyLinkEnterEvent(void* userData, ZelTransportConnection* baseConnection)
{
    typename Link::Connection* connection = static_cast<typename Link::Connection*>(userData);
    ZelMutexLock(&connection->lock);
    if (connection->baseConnection != baseConnection)
    {
        ZelMutexUnlock(&connection->lock);
        return NULL;
    }
    return ZelCsProxyLinkEnter<Link>(connection) ? connection : NULL;
}

/* Once a destroy is asked for, the user hears nothing more. */
template <typename Link>
ZelTransportReceiver* ZelCsProxyLinkUpper(typename Link::Connection* connection)
{
    if (ZelCallbackGuardIsDisabled(&connection->guard))
        return NULL;
    return connection->socket->receiver.load();
}

/* Reports go out with the connection's lock released. */
template <typename Link>
void ZelCsProxyLinkReportConnectComplete(typename Link::Connection* connection, ZelBool success,
                                         ZelStatusCode status)
{
    ZelTransportReceiver* upper = ZelCsProxyLinkUpper<Link>(connection);
    if (upper == NULL || upper->plugIn->ConnectComplete == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ConnectComplete(upper, &connection->base, connection->userData, success ? 1 : 0, status);
    ZelMutexLock(&connection->lock);
}

template <typename Link>
void ZelCsProxyLinkReportConnectionClosed(typename Link::Connection* connection, ZelStatusCode status)
{
    ZelTransportReceiver* upper = ZelCsProxyLinkUpper<Link>(connection);
    if (upper == NULL || upper->plugIn->ConnectionClosed == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ConnectionClosed(upper, &connection->base, connection->userData, status);
    ZelMutexLock(&connection->lock);
}

template <typename Link>
void ZelCsProxyLinkReportData(typename Link::Connection* connection, const uint8_t* data, size_t length,
                              const ZelSocketPacketInfo* info)
{
    ZelTransportReceiver* upper = ZelCsProxyLinkUpper<Link>(connection);
    if (upper == NULL || upper->plugIn->ProcessData == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ProcessData(upper, &connection->base, connection->userData, data, length, 0, info);
    ZelMutexLock(&connection->lock);
}

/* ---- the receiver the socket beneath reports to ---- */

template <typename Link>
void* ZelCsProxyLinkReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket*,
                                          ZelTransportConnection* baseConnection, ZelTransport*)
{
    typename Link::Socket* socket =
        reinterpret_cast<decltype(Link::Socket::receiverRecord)*>(receiver)->socket;
    ZelStatusCode status = 0;
    typename Link::Connection* connection = Link::CreateIncoming(socket, baseConnection, &status);
    if (connection == NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%sReceiverNewConnection: %s failed (statusCode=%d).",
                               Link::kReceiverName, Link::kCreateName, status);
        return NULL;
    }
    ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_INFO,
                           "%s new incoming connection %p (base %p) created from socket %p", Link::kName,
                           (void*)connection, (void*)baseConnection, (void*)socket);
    ZelTransportReceiver* upper = socket->receiver.load();
    void* userData = upper != NULL && upper->plugIn->NewConnection != NULL
                         ? upper->plugIn->NewConnection(upper, &socket->head.header, &connection->base,
                                                        &socket->transport->head.transport)
                         : NULL;
    if (userData == NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR,
                               "%sReceiverNewConnection: TransportReceiverNewConnection failed.",
                               Link::kReceiverName);
        /* The base transport destroys the base connection it offered. */
        connection->baseConnection = NULL;
        Link::Free(connection);
        return NULL;
    }
    connection->userData = userData;
    return connection;
}

/* Datagrams do not reach a stream transport. */
void ZelCsProxyLinkReceiverProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                         const uint8_t* data, size_t length, ZelTransport* transport,
                                         const ZelTransportAddress* from, const ZelSocketPacketInfo* info);

/* ---- sockets ---- */

/* A socket of the transport over a new socket of the one beneath, bound to baseLocal; the socket
 * beneath must be able to reach the proxy at proxyAddress. */
template <typename Link>
typename Link::Socket*
ZelCsProxyLinkSocketCreate(typename Link::Transport* transport, const ZelTransportAddress* baseLocal,
                           const ZelTransportAddress* proxyAddress, ZelStatusCode* status)
{
    typedef typename Link::Socket Socket;
    Socket* socket = ZelAllocatorNew_<Socket>(transport->allocator);
    if (socket == NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%s: ZelAllocatorAllocate failed.",
                               Link::kCreateSocketName);
        *status = Link::kAllocationFailed;
        return NULL;
    }
    memset((void*)socket, 0, sizeof *socket);
    new (&socket->receiver) std::atomic<ZelTransportReceiver*>(nullptr);
    socket->transport = transport;
    socket->receiverRecord.receiver.plugIn = &transport->head.receiverTable;
    socket->receiverRecord.socket = socket;
    if (ZelTransportSocketConstructBase(&socket->head.header, &transport->head.socketTable) == NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%s: SocketConstructBase failed.",
                               Link::kCreateSocketName);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        *status = Link::kSocketBaseFailed;
        return NULL;
    }
    if (!Link::SocketConstruct(socket))
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%s: SocketConstructBase failed.",
                               Link::kCreateSocketName);
        ZelTransportSocketDestructBase(&socket->head.header);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        *status = Link::kSocketBaseFailed;
        return NULL;
    }
    ZelStatusCode baseStatus = 0;
    socket->head.base = ZelTransportCreateSocket(Link::BaseInUse(transport), baseLocal, &baseStatus);
    ZelStatusCode failure = 0;
    if (socket->head.base == NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%s: TransportCreateSocket failed (statusCode=%d).",
                               Link::kCreateSocketName, baseStatus);
        failure = baseStatus;
    }
    else if (!ZelTransportSocketAcceptsAddress(socket->head.base, proxyAddress))
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_ERROR, "%s: Socket address not compatible with %s address.",
                               Link::kCreateSocketName, Link::kProxyKind);
        ZelTransportDestroySocket(Link::BaseInUse(transport), socket->head.base);
        failure = Link::kAddressNotAccepted;
    }
    if (socket->head.base == NULL || failure != 0)
    {
        Link::SocketDestruct(socket);
        ZelTransportSocketDestructBase(&socket->head.header);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        *status = failure;
        return NULL;
    }
    *status = 0;
    ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_INFO, "%s %p (base %p) created", Link::kSocketName, (void*)socket,
                           (void*)socket->head.base);
    return socket;
}

/* The socket beneath goes first: once it is gone no event of it reaches the socket. */
template <typename Link>
void ZelCsProxyLinkSocketFree(typename Link::Socket* socket)
{
    typename Link::Transport* transport = socket->transport;
    ZelTransportDestroySocket(Link::BaseInUse(transport), socket->head.base);
    Link::SocketDestruct(socket);
    ZelTransportSocketDestructBase(&socket->head.header);
    ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
}

/* ---- socket slots ---- */
template <typename Link>
ZelBool ZelCsProxyLinkSocketStart(ZelTransportSocket* header, ZelTransportReceiver* receiver,
                                  ZelStatusCode* status)
{
    typename Link::Socket* socket = reinterpret_cast<typename Link::Socket*>(header);
    if (Link::kStartStopName != NULL)
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_INFO, "%s %p (base %p) starting", Link::kStartStopName,
                               (void*)socket, (void*)socket->head.base);
    socket->receiver.store(receiver);
    return ZelTransportSocketStart(socket->head.base, &socket->receiverRecord.receiver, status);
}

template <typename Link>
void ZelCsProxyLinkSocketStop(ZelTransportSocket* header)
{
    typename Link::Socket* socket = reinterpret_cast<typename Link::Socket*>(header);
    if (Link::kStartStopName != NULL)
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_INFO, "%s %p (base %p) stopping", Link::kStartStopName,
                               (void*)socket, (void*)socket->head.base);
    ZelTransportSocketStop(socket->head.base);
    socket->receiver.store(nullptr);
}

template <typename Link>
ZelBool ZelCsProxyLinkSocketGetLocalAddress(ZelTransportSocket* header, ZelTransportAddress* address)
{
    typename Link::Socket* socket = reinterpret_cast<typename Link::Socket*>(header);
    typename Link::Transport* transport = socket->transport;
    ZelTransportAddress level;
    if (!ZelTransportSocketGetLocalAddress(socket->head.base, &level))
        return ZEL_FALSE;
    ZelBool ok = Link::WrapBaseAddress(transport, address, &level);
    ZelTransportAddressDestruct(&level);
    return ok;
}

ZelBool ZelCsProxyLinkSocketSetDscp(ZelTransportSocket* header, int32_t dscp);
/* Any address: the proxy decides what it reaches. */
ZelBool ZelCsProxyLinkSocketAcceptsAddress(ZelTransportSocket* header, const ZelTransportAddress* address);

/* ---- connection slots: all but the two sends ---- */

template <typename Link>
int32_t ZelCsProxyLinkConnectionGetState(ZelTransportConnection* base)
{
    typename Link::Connection* connection = reinterpret_cast<typename Link::Connection*>(base);
    ZelMutexLock(&connection->lock);
    int32_t state;
    if (connection->state == Link::kClosed)
        state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    else if (connection->state != Link::kOpen)
        state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    else if (connection->baseConnection != NULL && connection->baseConnection->plugIn->GetState != NULL)
        state = ZelTransportConnectionGetState(connection->baseConnection);
    else
        state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    ZelMutexUnlock(&connection->lock);
    return state;
}

template <typename Link>
void ZelCsProxyLinkConnectionShutDown(ZelTransportConnection* base)
{
    typename Link::Connection* connection = reinterpret_cast<typename Link::Connection*>(base);
    ZelMutexLock(&connection->lock);
    if (connection->state == Link::kOpen && connection->baseConnection != NULL)
    {
        ZEL_CS_PROXY_LINK_LOG_(ZEL_LOGLEVEL_INFO, "%s connection %p (base %p) shutting down", Link::kName,
                               (void*)connection, (void*)connection->baseConnection);
        ZelTransportConnectionShutDown(connection->baseConnection);
    }
    ZelMutexUnlock(&connection->lock);
}

/* Local and remote addresses are those of the connection beneath, wrapped as this transport's. */
template <typename Link, ZelBool (*Read)(ZelTransportConnection*, ZelTransportAddress*)>
ZelBool ZelCsProxyLinkConnectionGetBaseAddress(ZelTransportConnection* base, ZelTransportAddress* address)
{
    typename Link::Connection* connection = reinterpret_cast<typename Link::Connection*>(base);
    typename Link::Transport* transport = connection->transport;
    ZelMutexLock(&connection->lock);
    ZelBool ok = ZEL_FALSE;
    if (connection->state == Link::kOpen && connection->baseConnection != NULL)
    {
        ZelTransportAddress level;
        if (Read(connection->baseConnection, &level))
        {
            ok = Link::WrapBaseAddress(transport, address, &level);
            ZelTransportAddressDestruct(&level);
        }
    }
    ZelMutexUnlock(&connection->lock);
    return ok;
}

template <typename Link>
uint32_t ZelCsProxyLinkConnectionGetRemoteAddressStr(ZelTransportConnection* base, char* buffer,
                                                     uint32_t size)
{
    typename Link::Connection* connection = reinterpret_cast<typename Link::Connection*>(base);
    ZelMutexLock(&connection->lock);
    uint32_t length = 0;
    if (connection->state == Link::kOpen && connection->baseConnection != NULL)
        length = ZelTransportConnectionGetRemoteAddressStr(connection->baseConnection, buffer, size);
    else if (size > 0)
        buffer[0] = 0;
    ZelMutexUnlock(&connection->lock);
    return length;
}

/* Buffer sizes, DSCP and the flag pair go to the base connection while this one is not closed. */
template <typename Link, typename T, ZelBool (*Forward)(ZelTransportConnection*, T)>
ZelBool ZelCsProxyLinkConnectionForward(ZelTransportConnection* base, T value)
{
    typename Link::Connection* connection = reinterpret_cast<typename Link::Connection*>(base);
    ZelMutexLock(&connection->lock);
    ZelBool ok = connection->state != Link::kClosed && connection->baseConnection != NULL &&
                 Forward(connection->baseConnection, value);
    ZelMutexUnlock(&connection->lock);
    return ok;
}

/* Fills the connection table with the slots above and the transport's own two sends. */
template <typename Link>
ZelTransportConnectionPlugIn* ZelCsProxyLinkConnectionPlugInConstruct(ZelTransportConnectionPlugIn* table,
                                             decltype(ZelTransportConnectionPlugIn::Send) send,
                                             decltype(ZelTransportConnectionPlugIn::SendMsg) sendMsg)
{
    return ZelTransportConnectionPlugInConstruct(
        table, ZelCsProxyLinkConnectionGetState<Link>, ZelCsProxyLinkConnectionShutDown<Link>, send, sendMsg,
        ZelCsProxyLinkConnectionGetBaseAddress<Link, ZelTransportConnectionGetLocalAddress>,
        ZelCsProxyLinkConnectionGetBaseAddress<Link, ZelTransportConnectionGetRemoteAddress>,
        ZelCsProxyLinkConnectionGetRemoteAddressStr<Link>,
        ZelCsProxyLinkConnectionForward<Link, int32_t*, ZelTransportConnectionGetSendBufferSize>,
        ZelCsProxyLinkConnectionForward<Link, int32_t, ZelTransportConnectionSetSendBufferSize>,
        ZelCsProxyLinkConnectionForward<Link, int32_t*, ZelTransportConnectionGetReceiveBufferSize>,
        ZelCsProxyLinkConnectionForward<Link, int32_t, ZelTransportConnectionSetReceiveBufferSize>,
        ZelCsProxyLinkConnectionForward<Link, int32_t*, ZelTransportConnectionGetDscp>,
        ZelCsProxyLinkConnectionForward<Link, int32_t, ZelTransportConnectionSetDscp>,
        ZelCsProxyLinkConnectionForward<Link, uint8_t*, ZelTransportConnectionGetFurther>,
        ZelCsProxyLinkConnectionForward<Link, uint8_t, ZelTransportConnectionSetFurther>, NULL, NULL);
}

#endif
