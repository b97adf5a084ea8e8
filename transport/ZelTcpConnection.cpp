#include "transport/ZelTcpConnection.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"

#include <stddef.h>
#include <string.h>

#define TCP_LOG_(level, ...)                                               \
    do                                                                     \
    {                                                                      \
        if (ZelLogIsEnabled((level), ZelTransportGetLogCategory()))        \
            ZEL_LOG((level), ZelTransportGetLogCategory(), __VA_ARGS__);   \
    } while (0)

/* One receive per readable event, straight from a stack buffer to the receiver. */
static const size_t kReadSize_ = 1024;
/* The sending direction of shutdown(). */
static const int kShutdownSend_ = 1;

static ZelTcpConnection* FromInterface_(ZelTransportConnection* connection)
{
    return (ZelTcpConnection*)((char*)connection - offsetof(ZelTcpConnection, connection));
}

static void ZelTcpConnectionOnReadable_(ZelSocketListener* listener, void* userData);
static void ZelTcpConnectionOnConnectComplete(ZelSocketListener* listener, void* userData);
static void ZelTcpConnectionOnSenderClose(ZelAsyncSender* sender, ZelStatusCode status);
static const ZelTransportConnectionPlugIn* ConnectionTable_(void);

static void SetStatus_(ZelStatusCode* status, ZelStatusCode value)
{
    if (status != NULL)
        *status = value;
}

static void CountConnection_(ZelTcpTransport* transport, ZelTcpEngine* engine, int32_t delta)
{
    ZelMutexLock(&transport->statisticsLock);
    engine->connections += delta;
    ZelMutexUnlock(&transport->statisticsLock);
}

static ZelBool ZelTcpConnectionConstruct_(ZelTcpConnection* c, ZelBool outbound, ZelTcpSocket* socket)
{
    ZelTcpTransport* transport = socket->transport;
    c->engine = PickEngine(transport);
    if (ZelSocketSetNoDelay(&c->socket, 1) != ZEL_SOCKET_STATUS_OK ||
        ZelSocketSetNonBlocking(&c->socket) != ZEL_SOCKET_STATUS_OK)
        return ZEL_FALSE;
    c->connection.plugIn = ConnectionTable_();
    if (ZelMutexConstruct(&c->lock) == NULL)
        return ZEL_FALSE;
    ZelSocketListenerConstruct(&c->listener, &c->socket);
    if (ZelNetworkInterfaceListenerConstruct(&c->interfaceListener, &transport->interfaceListeners,
                                             ZelTcpConnectionAddressRemoved, c, transport->allocator) == NULL)
        goto noInterfaceListener;
    if (ZelAsyncSenderConstruct(&c->sender, outbound ? NULL : &c->listener, ZelTcpConnectionOnSenderClose, c,
                                transport->allocator) == NULL)
        goto noSender;
    if (ZelCallbackGuardConstructOrdered(&c->guard, transport->allocator) == NULL)
        goto noGuard;
    if (transport->maxSendBufferSize != 0)
        ZelAsyncSenderSetMaxBufferSize(&c->sender, transport->maxSendBufferSize);
    c->closed = ZEL_FALSE;
    c->connectPending = outbound;
    if (outbound)
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    else
    {
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        ZelSocketListenerSetCallback(&c->listener, ZelTcpConnectionOnReadable_, ZEL_SOCKETLISTENER_CONDITION_Readable, c);
    }
    {
        int32_t dscp = socket->dscp.load();
        ZelStatusCode status;
        if (dscp != -1 && (status = ZelSocketSetDscp(&c->socket, dscp)) != ZEL_SOCKET_STATUS_OK)
            TCP_LOG_(ZEL_LOGLEVEL_WARNING, "Unable to set precedence %d on new %s socket: %s", dscp,
                     outbound ? "outbound" : "inbound", ZelSocketStatusName(status));
    }
    CountConnection_(transport, c->engine, 1);
    c->destroyState = ZEL_TCPCONNECTION_DESTROY_Live;
    c->expiring = ZEL_FALSE;
    c->waitFlags = outbound ? ZEL_TCPCONNECTION_WAIT_ReceiveDone : ZEL_TCPCONNECTION_WAIT_ConnectHandled;
    c->destroyTime = 0;
    c->destroyedNode = NULL;
    c->userData = NULL;
    c->transport = transport;
    c->receiver = socket->receiver.load();
    return ZEL_TRUE;

noGuard:
    /* Nothing was ever armed; the close it runs only shuts down a socket about to be closed. */
    c->sender.closeCallback = NULL;
    ZelAsyncSenderDestruct(&c->sender);
noSender:
    ZelNetworkInterfaceListenerDestruct(&c->interfaceListener);
noInterfaceListener:
    ZelMutexDestruct(&c->lock);
    return ZEL_FALSE;
}

/* Undoes Construct_ and closes the socket; the record is the caller's to free. */
static void ZelTcpConnectionDestruct_(ZelTcpConnection* c)
{
    CountConnection_(c->transport, c->engine, -1);
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
    ZelSocketEngineRemoveListener(c->engine->engine, &c->listener);
    ZelAsyncSenderDestruct(&c->sender);
    ZelNetworkInterfaceListenerDestruct(&c->interfaceListener);
    ZelCallbackGuardDestruct(&c->guard);
    ZelMutexDestruct(&c->lock);
    ZelSocketClose(&c->socket);
}

static void Free_(ZelTcpConnection* c)
{
    ZelTcpTransport* transport = c->transport;
    ZelTcpConnectionDestruct_(c);
    ZelAllocatorDeallocate(transport->allocator, c, sizeof(ZelTcpConnection));
}

/* Connection lock held. When the node cannot be had the connection is freed once its close is
 * complete and is never expired. */
static void AddToDestroyedConnectionsList(ZelTcpConnection* c)
{
    ZelMutexAssertHeld(&c->lock);
    TCP_LOG_(ZEL_LOGLEVEL_DEBUG, "TCP connection %p: waitFlags=%d, adding to destroyed connections list", (void*)c,
             (int)c->waitFlags);
    ZelTcpTransport* transport = c->transport;
    ZelMutexLock(&transport->destroyedLock);
    c->destroyedNode = ZelPointerListPushBack(&transport->destroyed, c);
    if (c->destroyedNode != NULL)
        ++transport->lingering;
    ZelMutexUnlock(&transport->destroyedLock);
}

/* One thing a destroyed connection waits for is done; the caller touches the connection no more. */
static void ZelTcpConnectionSetWaitFlag_(ZelTcpConnection* c, uint32_t bit)
{
    ZelBool free = ZEL_FALSE;
    ZelMutexLock(&c->lock);
    if ((c->waitFlags & bit) != 0)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    c->waitFlags |= bit;
    if (c->waitFlags == ZEL_TCPCONNECTION_WAIT_All && c->destroyState == ZEL_TCPCONNECTION_DESTROY_Lingering)
    {
        ZelTcpTransport* transport = c->transport;
        ZelMutexLock(&transport->destroyedLock);
        if (!c->expiring)
        {
            if (c->destroyedNode != NULL)
            {
                ZelPointerListErase(&transport->destroyed, c->destroyedNode);
                --transport->lingering;
            }
            c->destroyedNode = NULL;
            free = ZEL_TRUE;
        }
        ZelMutexUnlock(&transport->destroyedLock);
    }
    if (bit == ZEL_TCPCONNECTION_WAIT_SenderClosed)
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelMutexUnlock(&c->lock);
    if (free)
        Free_(c);
}

/* Connection lock held: the destroy's end once no receiver call is left. True when the caller frees
 * the connection after releasing the lock; else it lingers until its close is done. */
static ZelBool ZelTcpConnectionLingerOrFree_(ZelTcpConnection* c)
{
    ZelMutexAssertHeld(&c->lock);
    if (c->waitFlags == ZEL_TCPCONNECTION_WAIT_All)
        return ZEL_TRUE;
    c->destroyState = ZEL_TCPCONNECTION_DESTROY_Lingering;
    c->destroyTime = ZelTimeGetCurrentMonotonicTime();
    AddToDestroyedConnectionsList(c);
    return ZEL_FALSE;
}

static ZelBool ZelTcpConnectionEnterCallback_(ZelTcpConnection* c)
{
    if (!ZelCallbackGuardEnter(&c->guard))
        return ZEL_FALSE;
    /* The guard is retired only after the destroy state is set: a call let in between must not reach
     * a receiver that has already asked for the destroy. */
    ZelMutexLock(&c->lock);
    ZelBool live = c->destroyState == ZEL_TCPCONNECTION_DESTROY_Live;
    ZelMutexUnlock(&c->lock);
    if (live)
        return ZEL_TRUE;
    /* One thread is inside at a time, so a destroy that came meanwhile came from another thread and
     * waits for this leave: it finishes nothing here. */
    ZelCallbackGuardExit(&c->guard);
    return ZEL_FALSE;
}

/* The connection may be gone when this returns: a destroy from inside the call finishes here. */
static void ZelTcpConnectionLeaveCallback_(ZelTcpConnection* c)
{
    if (!ZelCallbackGuardExit(&c->guard))
        return;
    ZelMutexLock(&c->lock);
    ZelBool free = c->destroyState == ZEL_TCPCONNECTION_DESTROY_Deferred && ZelTcpConnectionLingerOrFree_(c);
    ZelMutexUnlock(&c->lock);
    if (free)
        Free_(c);
}

static ZelBool ZelTcpConnectionStartInterfaceListener_(ZelTcpConnection* c)
{
    ZelSocketAddress local;
    if (ZelSocketGetLocalAddress(&c->socket, &local) != ZEL_SOCKET_STATUS_OK)
        return ZEL_FALSE;
    return ZelSocketAddressIsUnspecified(&local) || ZelNetworkInterfaceListenerStart(&c->interfaceListener, &local);
}

/* Waits for a removal report in progress on another thread; the caller must not hold the
 * callback guard unless it is retired, as that report may be waiting for it. */
static void StopInterfaceListener_(ZelTcpConnection* c)
{
    ZelNetworkInterfaceListenerStop(&c->interfaceListener);
}

void ZelTcpTransportExpireConnections(ZelTcpTransport* transport, ZelBool forced)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelPointerList expired;
    ZelPointerListConstruct(&expired, transport->allocator);
    ZelMutexLock(&transport->destroyedLock);
    ZelPointerListNode* node = ZelListBegin(&transport->destroyed);
    while (node != ZelListEnd(&transport->destroyed))
    {
        ZelTcpConnection* c = (ZelTcpConnection*)node->element;
        /* Room for the one about to be made, should it linger too. */
        if (!forced && c->destroyTime >= now - ZEL_TCPCONNECTION_LINGER_TIME &&
            transport->lingering < ZEL_TCPCONNECTION_MAX_LINGERING)
            break;
        c->expiring = ZEL_TRUE;
        /* The node itself moves: a copy could fail to be made, and the connection would be lost. */
        ZelPointerListNode* next = node->next;
        ZelListMoveToBack(&expired, node);
        node = next;
        --transport->lingering;
        c->destroyedNode = NULL;
    }
    ZelMutexUnlock(&transport->destroyedLock);

    for (ZelPointerListNode* n = ZelListBegin(&expired); n != ZelListEnd(&expired); n = n->next)
    {
        ZelTcpConnection* c = (ZelTcpConnection*)n->element;
        ZelMutexLock(&c->lock);
        if (!forced)
        {
            char remote[128];
            ZelSocketAddressFormatCStr(&c->remoteAddress, remote, sizeof remote);
            TCP_LOG_(ZEL_LOGLEVEL_WARNING, "Graceful shutdown with %s failed. %s. Closing connection %p.", remote,
                     (c->waitFlags & ZEL_TCPCONNECTION_WAIT_SenderClosed) != 0 ? "Remote end left open" : "Send blocked",
                     (void*)c);
            c->destroyState = ZEL_TCPCONNECTION_DESTROY_Expired;
        }
        ZelMutexUnlock(&c->lock);
        Free_(c);
    }
    ZelPointerListClear(&expired);
}

/* An inbound connection accepted from the listening socket; false leaves no socket open. */
static ZelBool ZelTcpConnectionConstructPassive(ZelTcpConnection* c, ZelTcpSocket* socket)
{
    ZelTcpTransportExpireConnections(socket->transport, ZEL_FALSE);
    ZelStatusCode status = ZEL_SOCKET_STATUS_OK;
    if (ZelSocketAccept(&c->socket, &socket->listening, &c->remoteAddress, &status) == NULL)
    {
        TCP_LOG_(ZEL_LOGLEVEL_ERROR, "Accept failed. %s", ZelSocketStatusName(status));
        return ZEL_FALSE;
    }
    if (ZelTcpConnectionConstruct_(c, ZEL_FALSE, socket))
        return ZEL_TRUE;
    ZelSocketClose(&c->socket);
    return ZEL_FALSE;
}

void ZelTcpSocketOnAccept_(ZelSocketListener*, void* userData)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)userData;
    ZelTcpTransport* transport = socket->transport;
    ZelTcpConnection* c = (ZelTcpConnection*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelTcpConnection));
    if (c == NULL)
        return;
    if (!ZelTcpConnectionConstructPassive(c, socket))
    {
        ZelAllocatorDeallocate(transport->allocator, c, sizeof(ZelTcpConnection));
        return;
    }
    /* The connection is watched before the receiver sees it: a user on another thread may send at
     * once, and a sender's watch set while the engine takes the listener in is lost, its queued bytes
     * never going. The guard holds back the first receiver calls until the user data is known. */
    ZelTcpConnectionEnterCallback_(c);
    ZelSocketEngineAddListener(c->engine->engine, &c->listener);
    ZelTransportReceiver* receiver = c->receiver;
    void* connectionData = NULL;
    if (receiver != NULL && receiver->plugIn->NewConnection != NULL)
        connectionData =
            receiver->plugIn->NewConnection(receiver, &socket->base, &c->connection, &transport->transport);
    ZEL_TEST_HOOK("ZelTcpSocketOnAccept_Announced");
    if (connectionData == NULL)
    {
        /* Refused: calls already waiting for the guard give up, and nothing reaches the receiver. */
        ZelMutexLock(&c->lock);
        c->destroyState = ZEL_TCPCONNECTION_DESTROY_Expired;
        ZelMutexUnlock(&c->lock);
        ZelMutexAssertNotHeld(&c->lock);
        ZelCallbackGuardRetire(&c->guard);
        if (ZelCallbackGuardExit(&c->guard))
            Free_(c);
        return;
    }
    ZelMutexLock(&c->lock);
    c->userData = connectionData;
    ZelMutexUnlock(&c->lock);
    ZelTcpConnectionStartInterfaceListener_(c);
    ZelTcpConnectionLeaveCallback_(c);
}

/* An outbound connection's socket, opened but not yet connecting. False leaves no socket open. */
static ZelBool ZelTcpConnectionConstructActive(ZelTcpConnection* c, ZelTcpSocket* socket,
                                               const ZelTransportAddress* remote, ZelStatusCode* status)
{
    ZelTcpTransportExpireConnections(socket->transport, ZEL_FALSE);
    ZelSocketAddressConstructCopy(&c->remoteAddress, &remote->socketAddress);
    ZelSocket* opened = socket->bound ? ZelSocketConstructTcpBound(&c->socket, &socket->localAddress)
                                      : ZelSocketConstructTcp(&c->socket, remote->socketAddress.family);
    if (opened == NULL)
    {
        SetStatus_(status, ZelSocketGetLastError());
        return ZEL_FALSE;
    }
    if (ZelTcpConnectionConstruct_(c, ZEL_TRUE, socket))
        return ZEL_TRUE;
    ZelSocketClose(&c->socket);
    SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
    return ZEL_FALSE;
}

ZelTransportConnection* ZelTcpSocketCreateConnection(ZelTransportSocket* s, const ZelTransportAddress* remote,
                                                     void* userData, int32_t* stateOut, ZelStatusCode* status)
{
    ZelTcpSocket* socket = (ZelTcpSocket*)s;
    ZelTcpTransport* transport = socket->transport;
    SetStatus_(status, ZEL_SOCKET_STATUS_OK);
    if (stateOut != NULL)
        *stateOut = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (remote == NULL || (remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) == 0)
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
        return NULL;
    }
    ZelTcpConnection* c = (ZelTcpConnection*)ZelAllocatorAllocate(transport->allocator, sizeof(ZelTcpConnection));
    if (c == NULL)
    {
        SetStatus_(status, ZEL_SOCKET_STATUS_NO_MEMORY);
        return NULL;
    }
    ZelStatusCode code = ZEL_SOCKET_STATUS_MISCELLANEOUS;
    if (!ZelTcpConnectionConstructActive(c, socket, remote, status))
    {
        ZelAllocatorDeallocate(transport->allocator, c, sizeof(ZelTcpConnection));
        return NULL;
    }
    c->userData = userData;
    int32_t state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    if (ZelSocketEngineAddListener(c->engine->engine, &c->listener))
    {
        ZelStatusCode connect = ZelSocketConnect(&c->socket, &c->remoteAddress);
        TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Connect initiated: %s", (void*)c,
                 ZelSocketStatusName(connect));
        if (connect == ZEL_SOCKET_STATUS_OK)
            state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        else if (connect == ZEL_SOCKET_STATUS_WOULD_BLOCK || connect == ZEL_SOCKET_STATUS_IN_PROGRESS)
            state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        else
        {
            /* The pending error, unless the failed call already took it. */
            code = ZelSocketGetError(&c->socket);
            if (code == ZEL_SOCKET_STATUS_OK)
                code = connect;
        }
    }
    if (state != ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
    {
        ZelMutexLock(&c->lock);
        c->state = state;
        ZelMutexUnlock(&c->lock);
        if (ZelTcpConnectionStartInterfaceListener_(c) &&
            ZelSocketListenerSetCallback(&c->listener, ZelTcpConnectionOnConnectComplete, ZEL_SOCKETLISTENER_CONDITION_Connected, c))
        {
            if (stateOut != NULL)
                *stateOut = state;
            return &c->connection;
        }
        state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    }
    c->sender.closeCallback = NULL;
    Free_(c);
    SetStatus_(status, code);
    return NULL;
}

static void ZelTcpConnectionOnConnectComplete(ZelSocketListener* listener, void* userData)
{
    ZelTcpConnection* c = (ZelTcpConnection*)userData;
    ZelStatusCode status = ZelSocketGetError(&c->socket);
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Connect completed: %s", (void*)c, ZelSocketStatusName(status));
    ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Connected, NULL);

    /* Entered before deciding, so that a loss of the local address reported meanwhile comes after
     * the outcome. The watch is left to the destroy: stopping it here would wait for that report,
     * whose receiver may be destroying the connection and waiting for this call. */
    if (!ZelTcpConnectionEnterCallback_(c))
        return; /* destroyed: the destroy waits for this call before it goes on */
    ZelMutexLock(&c->lock);
    if (!c->connectPending)
    {
        /* The address went first and reported the failed connect itself. */
        ZelMutexUnlock(&c->lock);
        ZelTcpConnectionLeaveCallback_(c);
        return;
    }
    c->connectPending = ZEL_FALSE;
    if (status == ZEL_SOCKET_STATUS_OK)
    {
        if (c->state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
            c->state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        c->waitFlags &= ~(uint32_t)ZEL_TCPCONNECTION_WAIT_ReceiveDone;
    }
    else
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelMutexUnlock(&c->lock);

    /* Sender calls stay outside the connection lock: its close callback takes that lock. */
    ZelBool connected = status == ZEL_SOCKET_STATUS_OK &&
                        ZelSocketListenerSetCallback(listener, ZelTcpConnectionOnReadable_, ZEL_SOCKETLISTENER_CONDITION_Readable, c) &&
                        ZelAsyncSenderSetSocketListener(&c->sender, listener);
    if (!connected)
    {
        ZelMutexLock(&c->lock);
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        ZelMutexUnlock(&c->lock);
        ZelAsyncSenderClose(&c->sender);
    }
    ZelTransportReceiver* receiver = c->receiver;
    if (receiver != NULL && receiver->plugIn->ConnectComplete != NULL)
        receiver->plugIn->ConnectComplete(receiver, &c->connection, c->userData, connected ? 1 : 0, status);
    /* Inside the guard: after the leave a destroy on another thread may already have freed it. */
    ZelTcpConnectionSetWaitFlag_(c, ZEL_TCPCONNECTION_WAIT_ConnectHandled);
    ZelTcpConnectionLeaveCallback_(c);
}

/* Never waits for the engine thread: a receiver call there may be destroying the connection and
 * waiting for this report. Its engine callbacks see closed and stop by themselves. */
void ZelTcpConnectionAddressRemoved(ZelNetworkInterfaceListener*, const ZelIpAddress*, void* userData)
{
    ZelTcpConnection* c = (ZelTcpConnection*)userData;
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Address removed", (void*)c);
    /* Entered before deciding, so that a connect outcome being delivered on the engine thread is
     * delivered before this report. A destroy under way refuses it: nothing is delivered then. */
    ZelBool entered = ZelTcpConnectionEnterCallback_(c);
    ZelMutexLock(&c->lock);
    ZelBool report = !c->closed;
    ZelBool connecting = report && c->connectPending;
    if (report && !connecting && (c->waitFlags & ZEL_TCPCONNECTION_WAIT_ReceiveDone) != 0)
        report = ZEL_FALSE; /* a failed connect, already reported */
    c->closed = ZEL_TRUE;
    if (connecting)
    {
        c->connectPending = ZEL_FALSE;
        c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    }
    ZelMutexUnlock(&c->lock);
    if (!report)
    {
        if (entered)
            ZelTcpConnectionLeaveCallback_(c);
        return;
    }
    if (connecting)
        ZelAsyncSenderClose(&c->sender);
    if (entered)
    {
        ZelTransportReceiver* receiver = c->receiver;
        if (connecting && receiver != NULL && receiver->plugIn->ConnectComplete != NULL)
            receiver->plugIn->ConnectComplete(receiver, &c->connection, c->userData, 0,
                                              ZEL_SOCKET_STATUS_NETWORK_DOWN);
        else if (!connecting && receiver != NULL && receiver->plugIn->ConnectionClosed != NULL)
            receiver->plugIn->ConnectionClosed(receiver, &c->connection, c->userData, ZEL_SOCKET_STATUS_NETWORK_DOWN);
    }
    /* Its own watch: already detached by the pass that calls this, so the stop does not wait. */
    StopInterfaceListener_(c);
    ZelTcpConnectionSetWaitFlag_(c, connecting ? ZEL_TCPCONNECTION_WAIT_ConnectHandled : ZEL_TCPCONNECTION_WAIT_ReceiveDone);
    if (entered)
        ZelTcpConnectionLeaveCallback_(c);
}

static void ZelTcpConnectionOnEof(ZelTcpConnection* c, ZelStatusCode status)
{
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Connection closed: %s", (void*)c, ZelSocketStatusName(status));
    ZelMutexLock(&c->lock);
    ZelBool already = c->closed;
    c->closed = ZEL_TRUE;
    ZelMutexUnlock(&c->lock);
    ZelSocketListenerSetCallback(&c->listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Readable, NULL);
    if (already)
        return;
    StopInterfaceListener_(c);
    ZelBool entered = ZelTcpConnectionEnterCallback_(c);
    if (entered)
    {
        ZelTransportReceiver* receiver = c->receiver;
        if (receiver != NULL && receiver->plugIn->ConnectionClosed != NULL)
            receiver->plugIn->ConnectionClosed(receiver, &c->connection, c->userData, status);
    }
    /* While the guard is held the destroy cannot have finished: this frees nothing then. */
    ZelTcpConnectionSetWaitFlag_(c, ZEL_TCPCONNECTION_WAIT_ReceiveDone);
    if (entered)
        ZelTcpConnectionLeaveCallback_(c);
}

static void ZelTcpConnectionOnReadable_(ZelSocketListener* listener, void* userData)
{
    ZelTcpConnection* c = (ZelTcpConnection*)userData;
    uint8_t buffer[kReadSize_];
    size_t received = 0;
    ZelStatusCode status = ZelSocketReceive(&c->socket, buffer, sizeof buffer, 0, &received);
    /* A readable wake that finds nothing (a spurious one) is no end of stream: the connection lives. */
    if (status == ZEL_SOCKET_STATUS_WOULD_BLOCK)
        return;
    if (status != ZEL_SOCKET_STATUS_OK || received == 0)
    {
        ZelTcpConnectionOnEof(c, status);
        return;
    }
    if (!ZelTcpConnectionEnterCallback_(c))
        return;
    /* Nothing follows a reported loss of the local address. */
    ZelMutexLock(&c->lock);
    ZelBool closed = c->closed;
    ZelMutexUnlock(&c->lock);
    ZelTransportReceiver* receiver = c->receiver;
    if (closed)
        /* The loss report left the watch to this thread, where clearing it cannot wait. */
        ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Readable, NULL);
    else if (receiver != NULL && receiver->plugIn->ProcessData != NULL)
    {
        receiver->plugIn->ProcessData(receiver, &c->connection, c->userData, buffer, received, 0, NULL);
        ZelTcpTransportCountReceived(c->transport, c->engine, received, ZelTimeGetCurrentMonotonicTime());
    }
    ZelTcpConnectionLeaveCallback_(c);
}

static void ZelTcpConnectionOnSenderClose(ZelAsyncSender* sender, ZelStatusCode status)
{
    ZelTcpConnection* c = (ZelTcpConnection*)sender->userData;
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Async sender closed: %s", (void*)c, ZelSocketStatusName(status));
    ZelSocketShutdown(&c->socket, kShutdownSend_);
    ZelTcpConnectionSetWaitFlag_(c, ZEL_TCPCONNECTION_WAIT_SenderClosed);
}

void ZelTcpSocketDestroyConnection(ZelTransportSocket*, ZelTransportConnection* connection)
{
    ZelTcpConnection* c = FromInterface_(connection);
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: destroying", (void*)c);
    ZelBool inside = ZelCallbackGuardIsEnteredByCurrentThread(&c->guard);
    ZelMutexLock(&c->lock);
    ZelBool wasOpen = c->state != ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    c->destroyState = ZEL_TCPCONNECTION_DESTROY_Destroying;
    /* From inside its own call the outcome being delivered sets this itself. */
    if (!inside)
        c->waitFlags |= ZEL_TCPCONNECTION_WAIT_ConnectHandled;
    ZelMutexUnlock(&c->lock);
    ZEL_TEST_HOOK("ZelTcpSocketDestroyConnection_Destroying");

    /* Retired first: calls waiting for the guard give up, so the waits below cannot meet a call
     * that waits for this one. From inside a receiver call the finish is that call's to make. */
    ZelMutexAssertNotHeld(&c->lock);
    ZelBool now = ZelCallbackGuardRetire(&c->guard);
    ZelSocketListenerSetCallback(&c->listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Connected, NULL);
    ZelMutexLock(&c->lock);
    ZelBool connecting = c->connectPending;
    c->connectPending = ZEL_FALSE;
    ZelMutexUnlock(&c->lock);
    /* A connect that never completed leaves the sender unattached: its bytes cannot go. */
    if (connecting)
        ZelAsyncSenderClose(&c->sender);
    else if (wasOpen)
        ZelAsyncSenderShutDown(&c->sender);
    StopInterfaceListener_(c);

    ZelMutexLock(&c->lock);
    c->waitFlags |= ZEL_TCPCONNECTION_WAIT_Destroyed;
    ZelBool free = ZEL_FALSE;
    if (!now)
        c->destroyState = ZEL_TCPCONNECTION_DESTROY_Deferred;
    else
        free = ZelTcpConnectionLingerOrFree_(c);
    ZelMutexUnlock(&c->lock);
    if (free)
        Free_(c);
}

int32_t ZelTcpConnectionGetState(ZelTransportConnection* connection)
{
    ZelTcpConnection* c = FromInterface_(connection);
    ZelMutexLock(&c->lock);
    int32_t state = c->state;
    ZelMutexUnlock(&c->lock);
    return state;
}

void ZelTcpConnectionShutDown(ZelTransportConnection* connection)
{
    ZelTcpConnection* c = FromInterface_(connection);
    TCP_LOG_(ZEL_LOGLEVEL_INFO, "TCP connection %p: Shutting down.", (void*)c);
    ZelMutexLock(&c->lock);
    c->state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelMutexUnlock(&c->lock);
    ZelAsyncSenderShutDown(&c->sender);
}

ZelBool ZelTcpConnectionSendMsg(ZelTransportConnection* connection, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelTcpConnection* c = FromInterface_(connection);
    if (!ZelAsyncSenderSendMsg(&c->sender, buffers, count))
        return ZEL_FALSE;
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    ZelTcpTransportCountSent(c->transport, total);
    return ZEL_TRUE;
}

ZelBool ZelTcpConnectionSend(ZelTransportConnection* connection, const void* data, size_t length)
{
    ZelTransportBuffer buffer = {data, length};
    return ZelTcpConnectionSendMsg(connection, &buffer, 1);
}

static ZelBool GetLocalAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    ZelTcpConnection* c = FromInterface_(connection);
    ZelSocketAddress local;
    if (ZelSocketGetLocalAddress(&c->socket, &local) != ZEL_SOCKET_STATUS_OK)
        return ZEL_FALSE;
    return ZelTransportAddressConstructFromSocketAddress(address, &c->transport->transport, &local) != NULL;
}

static ZelBool GetRemoteAddress_(ZelTransportConnection* connection, ZelTransportAddress* address)
{
    ZelTcpConnection* c = FromInterface_(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, &c->transport->transport, &c->remoteAddress) != NULL;
}

static uint32_t GetRemoteAddressStr_(ZelTransportConnection* connection, char* buffer, uint32_t size)
{
    return ZelSocketAddressFormatCStr(&FromInterface_(connection)->remoteAddress, buffer, size);
}

static ZelBool GetSendBufferSize_(ZelTransportConnection* connection, int32_t* size)
{
    return ZelSocketGetSendBufferSize(&FromInterface_(connection)->socket, size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetSendBufferSize_(ZelTransportConnection* connection, int32_t size)
{
    return ZelSocketSetSendBufferSize(&FromInterface_(connection)->socket, size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool GetReceiveBufferSize_(ZelTransportConnection* connection, int32_t* size)
{
    return ZelSocketGetReceiveBufferSize(&FromInterface_(connection)->socket, size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetReceiveBufferSize_(ZelTransportConnection* connection, int32_t size)
{
    return ZelSocketSetReceiveBufferSize(&FromInterface_(connection)->socket, size) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool GetDscp_(ZelTransportConnection* connection, int32_t* dscp)
{
    return ZelSocketGetDscp(&FromInterface_(connection)->socket, dscp) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetDscp_(ZelTransportConnection* connection, int32_t dscp)
{
    return ZelSocketSetDscp(&FromInterface_(connection)->socket, dscp) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool GetFurther_(ZelTransportConnection* connection, uint8_t* further)
{
    return ZelSocketGetFurther(&FromInterface_(connection)->socket, further) == ZEL_SOCKET_STATUS_OK;
}

static ZelBool SetFurther_(ZelTransportConnection* connection, uint8_t further)
{
    return ZelSocketSetFurther(&FromInterface_(connection)->socket, further) == ZEL_SOCKET_STATUS_OK;
}

static const ZelTransportConnectionPlugIn* ConnectionTable_(void)
{
    static const ZelTransportConnectionPlugIn table = {
        ZelTcpConnectionGetState,
        ZelTcpConnectionShutDown,
        ZelTcpConnectionSend,
        ZelTcpConnectionSendMsg,
        GetLocalAddress_,
        GetRemoteAddress_,
        GetRemoteAddressStr_,
        GetSendBufferSize_,
        SetSendBufferSize_,
        GetReceiveBufferSize_,
        SetReceiveBufferSize_,
        GetDscp_,
        SetDscp_,
        GetFurther_,
        SetFurther_,
        NULL,
        NULL,
    };
    return &table;
}
