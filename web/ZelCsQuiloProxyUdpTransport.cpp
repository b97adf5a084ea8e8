#include "web/ZelCsQuiloProxyUdpTransport.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "web/ZelCsQuiloProxy.h"

#include <stdlib.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelCsQuiloProxyGetLogCategory(), __VA_ARGS__)

typedef ZelCsQuiloProxyUdpTransport Transport_;
typedef ZelCsQuiloProxyUdpTransportSocket Socket_;
typedef ZelCsQuiloProxyUdpTransportConnection Connection_;
typedef ZelCsQuiloProxyUdpTransportAddressData AddressData_;

static Transport_* FromBase_(ZelTransport* transport)
{
    return reinterpret_cast<Transport_*>(transport);
}

static Socket_* SocketOf_(ZelTransportSocket* socket)
{
    return reinterpret_cast<Socket_*>(socket);
}

ZelTransport* ZelCsQuiloProxyUdpTransportGetTransport(ZelCsQuiloProxyUdpTransport* transport)
{
    return &transport->head.transport;
}

static void SetStatus_(ZelStatusCode* status, ZelStatusCode value)
{
    if (status != NULL)
        *status = value;
}

/* ---- addresses ---- */

static AddressData_* DataOf_(const ZelTransportAddress* address)
{
    if (address == NULL || !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA))
        return NULL;
    return static_cast<AddressData_*>(address->plugInData);
}

ZelBool ZelCsQuiloProxyUdpTransportAddressCreate(ZelTransportAddress* address, const char* text,
                                                 size_t length, ZelAllocator* allocator)
{
    AddressData_* data = ZelAllocatorNew_<AddressData_>(allocator);
    if (data == NULL)
        return ZEL_FALSE;
    data->allocator = allocator;
    if (text == NULL)
    {
        text = "0.0.0.0:0";
        length = 9;
    }
    if (ZelStringConstructCStrLen(&data->text, text, (uint32_t)length, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportAddressCreate: Could not construct the address string.");
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return ZEL_FALSE;
    }
    if (!ZelTransportAddressSetPlugInData(address, data))
    {
        ZelStringDestruct(&data->text);
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return ZEL_FALSE;
    }
    ZelSocketAddress socketAddress;
    if (ZelSocketAddressConstructFromStringLen(&socketAddress, data->text.data, data->text.size) != NULL)
        ZelTransportAddressSetSocketAddress(address, &socketAddress);
    return ZEL_TRUE;
}

uint16_t ZelCsQuiloProxyUdpTransportGetPortNum(const ZelString* text)
{
    if (text == NULL || text->size == 0)
        return 0;
    const char* colon = strchr(text->data, ':');
    return colon != NULL ? (uint16_t)strtoul(colon + 1, NULL, 10) : 0;
}

static ZelTransportAddress* ConstructAddress_(ZelTransport* transport, ZelTransportAddress* address)
{
    return ZelCsQuiloProxyUdpTransportAddressCreate(address, NULL, 0, FromBase_(transport)->allocator)
               ? address
               : NULL;
}

static ZelTransportAddress* ConstructAddressFromSocketAddress_(ZelTransport* transport,
                                                               ZelTransportAddress* address,
                                                               const ZelSocketAddress* socketAddress)
{
    char text[48];
    uint32_t length = ZelSocketAddressFormatCStr(socketAddress, text, sizeof text);
    return ZelCsQuiloProxyUdpTransportAddressCreate(address, text,
                                                    length < sizeof text ? length : sizeof text - 1,
                                                    FromBase_(transport)->allocator)
               ? address
               : NULL;
}

static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* transport, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    return ZelCsQuiloProxyUdpTransportAddressCreate(
               address, text != NULL ? text : "", text != NULL ? length : 0, FromBase_(transport)->allocator)
               ? address
               : NULL;
}

static ZelBool CopyAddressPlugInData_(ZelTransport* transport, ZelTransportAddress* destination,
                                      const ZelTransportAddress*, const void* plugInData)
{
    const AddressData_* from = static_cast<const AddressData_*>(plugInData);
    return ZelCsQuiloProxyUdpTransportAddressCreate(destination,
                                                    from->text.data != NULL ? from->text.data : "",
                                                    from->text.size, FromBase_(transport)->allocator);
}

static void DestructAddressPlugInData_(ZelTransport*, ZelTransportAddress*, void* plugInData)
{
    AddressData_* data = static_cast<AddressData_*>(plugInData);
    if (data == NULL)
        return;
    ZelStringDestruct(&data->text);
    ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
}

static uint32_t AddressToString_(ZelTransport*, const ZelTransportAddress* address, char* buffer,
                                 uint32_t size)
{
    const AddressData_* data = DataOf_(address);
    if (data == NULL || data->text.size == 0)
    {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    ZelCStrCopy(buffer, data->text.data, size);
    return data->text.size;
}

static const char* GetPlugInName_(ZelTransport* transport)
{
    return FromBase_(transport)->head.plugInName.data;
}

/* ---- sending on the link ---- */

static ZelBool ZelCsQuiloProxyUdpTransportSocketWrite_(void*, const ZelTransportBuffer* buffers, uint32_t count, void* sendData)
{
    ZelTransportConnection* link = static_cast<Socket_*>(sendData)->linkConnection;
    if (link == NULL)
        return ZEL_FALSE;
    if (link->plugIn->SendMsg != NULL)
        return link->plugIn->SendMsg(link, buffers, count);
    for (uint32_t i = 0; i < count; ++i)
        if (!ZelTransportConnectionSend(link, buffers[i].data, buffers[i].length))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* Lock held. One message as one framed packet on the current link; the buffer is released. */
static ZelBool SendMessage_(Socket_* socket, ZelDataBuffer* message)
{
    ZelMutexAssertHeld(&socket->lock);
    ZelBool sent =
        socket->framerConstructed && ZelStreamFramerFrameBuffer(&socket->framer.header, message->data,
                                                                message->size, ZEL_TRUE, ZelCsQuiloProxyUdpTransportSocketWrite_, socket);
    ZelDataBufferDestruct(message);
    return sent;
}

static ZelBool ZelCsQuiloProxyUdpTransportSendCreateUdpRequest(Socket_* socket)
{
    ZelDataBuffer message;
    AddressData_* local = DataOf_(&socket->localAddress);
    if (ZelCsQuiloProxyCreateUdpConstruct(
            &message, ZelCsQuiloProxyUdpTransportGetPortNum(local != NULL ? &local->text : NULL)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

static ZelBool ZelCsQuiloProxyUdpTransportSendStartUdpRequest(Socket_* socket)
{
    ZelDataBuffer message;
    if (ZelCsQuiloProxyStartUdpConstruct(&message) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

static ZelBool ZelCsQuiloProxyUdpTransportSendReplaceUdpRequest(Socket_* socket)
{
    if (!socket->allocatedValid)
        return ZEL_FALSE;
    ZelDataBuffer message;
    if (ZelCsQuiloProxyReplaceUdpConstruct(
            &message, ZelCsQuiloProxyUdpTransportGetPortNum(&socket->allocatedAddress)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

static ZelBool ZelCsQuiloProxyUdpTransportSendPingRequest(Socket_* socket)
{
    ZelDataBuffer message;
    if (ZelCsQuiloProxyPingConstruct(&message, socket->pingSequence, ZEL_TRUE) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

static ZelBool ZelCsQuiloProxyUdpTransportSendUdpDataRequest(Socket_* socket, const ZelString* destination,
                                                              const void* data, uint32_t length)
{
    ZelDataBuffer message;
    if (ZelCsQuiloProxyUdpDataConstruct(&message, data, length, destination) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

static ZelBool ZelCsQuiloProxyUdpTransportSendUdpDataRequestFromBufs(Socket_* socket, const ZelString* destination,
                                                                      const ZelCsQuiloProxyBuf* bufs, uint32_t count)
{
    ZelDataBuffer message;
    if (ZelCsQuiloProxyUdpDataConstructFromBufs(&message, bufs, count, destination) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command.");
        return ZEL_FALSE;
    }
    return SendMessage_(socket, &message);
}

/* ---- links ---- */

/* Takes no socket: a link event that handed a link over may no longer touch its socket, which a
 * destroy on another thread can free as soon as the lock is released. */
static void DestroyLink_(ZelTransport* linkTransport, ZelTransportSocket* linkSocket,
                         ZelTransportConnection* linkConnection)
{
    if (linkConnection != NULL)
        ZelTransportSocketDestroyConnection(linkSocket, linkConnection);
    if (linkSocket != NULL)
        ZelTransportDestroySocket(linkTransport, linkSocket);
}

/* Every link to the proxy, the first and each replacement, gets the same TLS settings: the given
 * CA list with the proxy's name checked, else the system's authorities; never unverified. */
static ZelBool ApplyLinkTls_(Transport_* transport, ZelTransportAddress* address)
{
    if (!transport->useTls)
        return ZEL_TRUE;
    if (transport->hasCaList)
    {
        if (!ZelCsTlsTransportAddressSetTlsInfo(address, NULL, NULL, NULL, &transport->caList, NULL,
                                                ZEL_FALSE, ZEL_TRUE))
            return ZEL_FALSE;
        ZelCsTlsTransportAddressSetVerifyHostName(address);
    }
    ZelCsTlsTransportAddressSetTls12Only(address, transport->tls12Only);
    return ZEL_TRUE;
}

/* A started link socket with a connection toward the proxy; *upAtOnce when it connected at once. */
static ZelBool OpenLink_(Socket_* socket, ZelTransportSocket** linkSocket,
                         ZelTransportConnection** linkConnection, ZelBool* upAtOnce, ZelStatusCode* status,
                         const char* who)
{
    Transport_* transport = socket->transport;
    ZelTransportAddress local;
    if (ZelTransportAddressConstruct(&local, socket->linkTransport) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Could not construct default transport address.", who);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_ADDRESS_FAILED);
        return ZEL_FALSE;
    }
    if (!ApplyLinkTls_(transport, &local))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.", who);
        ZelTransportAddressDestruct(&local);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_TLS_SETTINGS);
        return ZEL_FALSE;
    }
    ZelStatusCode code = 0;
    ZelTransportSocket* created = ZelTransportCreateSocket(socket->linkTransport, &local, &code);
    ZelTransportAddressDestruct(&local);
    if (created == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: Could not create transport socket (statusCode=%d).", who, code);
        SetStatus_(status, code);
        return ZEL_FALSE;
    }
    if (!ZelTransportSocketStart(created, &socket->linkReceiver, &code))
    {
        ZelTransportDestroySocket(socket->linkTransport, created);
        SetStatus_(status, code);
        return ZEL_FALSE;
    }
    int32_t state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    /* The link's events may arrive before the call returns; the caller's lock holds them back
     * until the roles are set. */
    *linkSocket = created;
    ZelTransportConnection* connection =
        ZelTransportSocketCreateConnection(created, &transport->proxyAddress, socket, &state, &code);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s: TransportCreateConnection failed (statusCode=%d).", who, code);
        *linkSocket = NULL;
        ZelTransportDestroySocket(socket->linkTransport, created);
        SetStatus_(status, code);
        return ZEL_FALSE;
    }
    *linkConnection = connection;
    *upAtOnce = state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    return ZEL_TRUE;
}

/* ---- supervision ---- */

static void ZelCsQuiloProxyUdpTransportSocketStartPingTimer(Socket_* socket)
{
    socket->pingTimer = ZelCsTimerCreate(ZelCsQuiloProxyUdpTransportPingTimer, socket, socket->timerManager,
                                         socket->allocator);
    if (socket->pingTimer == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportSocketStartPingTimer: Quilo Proxy UDP socket %p (base %p) pingTimer "
             "creation failed.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    }
    if (!ZelTimerStart(&socket->pingTimer->timer, ZEL_CS_QUILO_PROXY_PING_TICK))
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportSocketStartPingTimer: Quilo Proxy UDP socket %p (base %p) pingTimer "
             "start failed.",
             (void*)socket, (void*)socket->linkSocket);
        ZelCsTimerDestroy(socket->pingTimer);
        socket->pingTimer = NULL;
    }
}

static void ZelCsQuiloProxyUdpTransportSocketPingRequest(Socket_* socket)
{
    if (socket->pingState == ZEL_CS_QUILO_PROXY_PING_IDLE)
        socket->lastRoundTrip = ZEL_CS_QUILO_PROXY_PING_LIMIT;
    ++socket->pingSequence;
    socket->pingState = ZEL_CS_QUILO_PROXY_PING_SENT;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) sending ping request %u.",
         (void*)socket, (void*)socket->linkSocket, socket->pingSequence);
    socket->pingSendTime = ZelTimeGetCurrentMonotonicTime();
    /* A failed send shows as an unanswered ping at the next tick. */
    ZelCsQuiloProxyUdpTransportSendPingRequest(socket);
}

static void ZelCsQuiloProxyUdpTransportSocketPingResponse(Socket_* socket, uint32_t number)
{
    if (socket->pingState != ZEL_CS_QUILO_PROXY_PING_SENT || number != socket->pingSequence)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) old ping response received.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    }
    ZelTime roundTrip = ZelTimeGetCurrentMonotonicTime() - socket->pingSendTime;
    if (roundTrip < ZEL_CS_QUILO_PROXY_PING_LIMIT &&
        roundTrip < socket->lastRoundTrip + ZEL_CS_QUILO_PROXY_PING_GROWTH)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).",
             (void*)socket, (void*)socket->linkSocket, (long long)(roundTrip / 1000000));
        socket->lastRoundTrip = roundTrip;
        socket->pingState = ZEL_CS_QUILO_PROXY_PING_ANSWERED;
        return;
    }
    LOG_(ZEL_LOGLEVEL_WARNING,
         "Quilo Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will initiate a "
         "TCP "
         "replacement.",
         (void*)socket, (void*)socket->linkSocket, (long long)(roundTrip / 1000000));
    socket->pingState = ZEL_CS_QUILO_PROXY_PING_REPLACE;
}

/* Lock held. Hands back one link for the caller to destroy outside the lock, or none. */
static void ZelCsQuiloProxyUdpTransportSocketSwitchToReplacement(Socket_* socket, ZelTransportSocket** handedSocket,
                                 ZelTransportConnection** handedConnection)
{
    ZelMutexAssertHeld(&socket->lock);
    *handedSocket = NULL;
    *handedConnection = NULL;
    if (socket->framerInUse)
    {
        socket->switchPending = 1;
        return;
    }
    socket->switchPending = 0;
    /* Nothing half-read on the old link may be taken for the start of a message on the new one. */
    if (socket->framerConstructed)
        ZelPacketStreamFramerDestruct(&socket->framer);
    if (ZelPacketStreamFramerConstruct(&socket->framer, ZEL_TRUE, socket->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct failed.");
        socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        socket->framerConstructed = 0;
        *handedSocket = socket->replacementSocket;
        *handedConnection = socket->replacementConnection;
        socket->replacementSocket = NULL;
        socket->replacementConnection = NULL;
        return;
    }
    socket->framerConstructed = 1;
    ZelTransportSocket* earlierSocket = socket->replacedSocket;
    ZelTransportConnection* earlierConnection = socket->replacedConnection;
    socket->replacedSocket = socket->linkSocket;
    socket->replacedConnection = socket->linkConnection;
    socket->linkSocket = socket->replacementSocket;
    socket->linkConnection = socket->replacementConnection;
    socket->replacementSocket = NULL;
    socket->replacementConnection = NULL;
    if (ZelCsQuiloProxyUdpTransportSendReplaceUdpRequest(socket))
    {
        *handedSocket = earlierSocket;
        *handedConnection = earlierConnection;
        socket->pingState = ZEL_CS_QUILO_PROXY_PING_IDLE;
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) switching to new TCP connection.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    }
    LOG_(
        ZEL_LOGLEVEL_INFO,
        "Quilo Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry the TCP "
        "connection.",
        (void*)socket, (void*)socket->linkSocket);
    *handedSocket = socket->linkSocket;
    *handedConnection = socket->linkConnection;
    socket->linkSocket = socket->replacedSocket;
    socket->linkConnection = socket->replacedConnection;
    socket->replacedSocket = earlierSocket;
    socket->replacedConnection = earlierConnection;
}

/* Lock held. */
static ZelBool ZelCsQuiloProxyUdpTransportSocketInitiateReplacement(Socket_* socket, ZelBool* upAtOnce)
{
    ZelMutexAssertHeld(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO,
         "Quilo Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.", (void*)socket,
         (void*)socket->linkSocket);
    socket->replacementStart = ZelTimeGetCurrentMonotonicTime();
    if (OpenLink_(socket, &socket->replacementSocket, &socket->replacementConnection, upAtOnce, NULL,
                  "QuiloProxyUdpTransportSocketInitiateReplacement"))
        return ZEL_TRUE;
    socket->replacementSocket = NULL;
    socket->replacementConnection = NULL;
    return ZEL_FALSE;
}

/* Lock held on entry and exit; released only to destroy links. */
static void ZelCsQuiloProxyUdpTransportSocketCheckReplacement(Socket_* socket)
{
    ZelMutexAssertHeld(&socket->lock);
    if (socket->switchPending)
        return;
    if (socket->replacementConnection != NULL)
    {
        if (ZelTimeGetCurrentMonotonicTime() - socket->replacementStart < ZEL_CS_QUILO_PROXY_REPLACEMENT_WAIT)
            return;
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Quilo Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, aborting.",
             (void*)socket, (void*)socket->linkSocket);
        ZelTransportSocket* s = socket->replacementSocket;
        ZelTransportConnection* c = socket->replacementConnection;
        socket->replacementSocket = NULL;
        socket->replacementConnection = NULL;
        ZelMutexUnlock(&socket->lock);
        DestroyLink_(socket->linkTransport, s, c);
        ZelMutexLock(&socket->lock);
        if (socket->state == ZEL_CS_QUILO_PROXY_UDP_FAILED)
            return;
    }
    ZelBool upAtOnce = ZEL_FALSE;
    if (!ZelCsQuiloProxyUdpTransportSocketInitiateReplacement(socket, &upAtOnce))
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportSocketCheckReplacement: Quilo Proxy UDP socket %p (base %p) couldn't "
             "initiate "
             "replacement TCP connection.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    }
    if (upAtOnce)
    {
        ZelTransportSocket* s;
        ZelTransportConnection* c;
        ZelCsQuiloProxyUdpTransportSocketSwitchToReplacement(socket, &s, &c);
        ZelMutexUnlock(&socket->lock);
        DestroyLink_(socket->linkTransport, s, c);
        ZelMutexLock(&socket->lock);
    }
}

void ZelCsQuiloProxyUdpTransportPingTimer(ZelTimer* timer, void* data)
{
    Socket_* socket = static_cast<Socket_*>(data);
    ZelMutexLock(&socket->lock);
    if (socket->state == ZEL_CS_QUILO_PROXY_UDP_FAILED)
    {
        ZelMutexUnlock(&socket->lock);
        return;
    }
    if (socket->linkConnection == NULL || socket->pingState == ZEL_CS_QUILO_PROXY_PING_SENT)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Quilo Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = %p).",
             (void*)socket, (void*)socket->linkSocket, (void*)socket->linkConnection);
        socket->pingState = ZEL_CS_QUILO_PROXY_PING_REPLACE;
    }
    if (socket->pingState == ZEL_CS_QUILO_PROXY_PING_REPLACE)
        ZelCsQuiloProxyUdpTransportSocketCheckReplacement(socket);
    else
        ZelCsQuiloProxyUdpTransportSocketPingRequest(socket);
    /* Each tick gets a fresh one-shot timer. A timer that is no longer the socket's has been taken
     * by Stop, which destroys it itself. The timer unit lets a callback destroy its own timer. */
    if (socket->state != ZEL_CS_QUILO_PROXY_UDP_FAILED && timer != NULL && socket->pingTimer != NULL &&
        timer == &socket->pingTimer->timer)
    {
        ZelCsTimerDestroy(socket->pingTimer);
        socket->pingTimer = NULL;
        ZelCsQuiloProxyUdpTransportSocketStartPingTimer(socket);
    }
    ZelMutexUnlock(&socket->lock);
}

/* ---- the link receiver ---- */

static void* LinkNewConnection_(ZelTransportReceiver*, ZelTransportSocket*, ZelTransportConnection*,
                                ZelTransport*)
{
    return NULL;
}

static void ZelCsQuiloProxyReceiverConnectComplete(ZelTransportReceiver*, ZelTransportConnection* connection,
                                                   void* userData, uint8_t success, ZelStatusCode status)
{
    Socket_* socket = static_cast<Socket_*>(userData);
    ZelTransport* linkTransport = socket->linkTransport;
    ZelTransportSocket* handedSocket = NULL;
    ZelTransportConnection* handedConnection = NULL;
    ZelMutexLock(&socket->lock);
    if (connection == socket->linkConnection)
    {
        if (socket->state != ZEL_CS_QUILO_PROXY_UDP_LINK_OPENING)
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        else if (success)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Quilo Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.",
                 (void*)socket, (void*)socket->linkSocket);
            socket->state = ZEL_CS_QUILO_PROXY_UDP_CREATE_SENT;
            if (!ZelCsQuiloProxyUdpTransportSendCreateUdpRequest(socket))
            {
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "QuiloProxyReceiverConnectComplete: QuiloProxyUdpTransportSendCreateUdpRequest failed.");
                socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_SEND_FAILED;
                socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
                ZelSemaphoreRelease_(&socket->wait);
            }
        }
        else
        {
            LOG_(
                ZEL_LOGLEVEL_INFO,
                "Quilo Proxy UDP socket %p (base %p) connection to QuiloProxy server failed (statusCode=%d).",
                (void*)socket, (void*)socket->linkSocket, status);
            socket->status = status;
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            ZelSemaphoreRelease_(&socket->wait);
        }
    }
    else if (connection == socket->replacementConnection)
    {
        if (socket->state != ZEL_CS_QUILO_PROXY_UDP_FAILED)
        {
            if (success)
                ZelCsQuiloProxyUdpTransportSocketSwitchToReplacement(socket, &handedSocket, &handedConnection);
            else
            {
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "Quilo Proxy UDP socket %p (base %p) replacement connection attempt to QuiloProxy "
                     "server failed "
                     "(statusCode=%d)",
                     (void*)socket, (void*)socket->linkSocket, status);
                handedSocket = socket->replacementSocket;
                handedConnection = socket->replacementConnection;
                socket->replacementSocket = NULL;
                socket->replacementConnection = NULL;
            }
        }
    }
    else
        LOG_(ZEL_LOGLEVEL_INFO,
             "Quilo Proxy UDP Socket %p (base %p) connection complete on unassociated connection",
             (void*)socket, (void*)socket->linkSocket);
    ZelMutexUnlock(&socket->lock);
    DestroyLink_(linkTransport, handedSocket, handedConnection);
}

static void ZelCsQuiloProxyReceiverConnectionClosed(ZelTransportReceiver*, ZelTransportConnection* connection,
                                                    void* userData, ZelStatusCode status)
{
    Socket_* socket = static_cast<Socket_*>(userData);
    ZelTransport* linkTransport = socket->linkTransport;
    ZelTransportSocket* closedSocket = NULL;
    ZelMutexLock(&socket->lock);
    if (connection == socket->linkConnection)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Socket %p (base %p) lost TCP connection (statusCode=%d).",
             (void*)socket, (void*)socket->linkSocket, status);
        closedSocket = socket->linkSocket;
        socket->linkSocket = NULL;
        socket->linkConnection = NULL;
        if (socket->state == ZEL_CS_QUILO_PROXY_UDP_CREATE_SENT)
        {
            LOG_(ZEL_LOGLEVEL_INFO,
                 "Quilo Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.",
                 (void*)socket, (void*)closedSocket);
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            socket->status = status;
            ZelSemaphoreRelease_(&socket->wait);
        }
    }
    else if (connection == socket->replacementConnection)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Quilo Proxy UDP Socket %p (base %p) lost replacement TCP connection (statusCode=%d).",
             (void*)socket, (void*)socket->linkSocket, status);
        closedSocket = socket->replacementSocket;
        socket->replacementSocket = NULL;
        socket->replacementConnection = NULL;
    }
    else if (connection == socket->replacedConnection)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Quilo Proxy UDP Socket %p (base %p) replaced TCP connection closed (statusCode=%d).",
             (void*)socket, (void*)socket->linkSocket, status);
        closedSocket = socket->replacedSocket;
        socket->replacedSocket = NULL;
        socket->replacedConnection = NULL;
    }
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Quilo Proxy UDP Socket %p (base %p) lost unassociated connection (statusCode=%d).",
             (void*)socket, (void*)socket->linkSocket, status);
        ZelMutexUnlock(&socket->lock);
        return;
    }
    ZelMutexUnlock(&socket->lock);
    DestroyLink_(linkTransport, closedSocket, connection);
}

/* One whole message from the current link. Lock held on entry and on return; released around the
 * receiver's call and the destroy of a replaced link. */
static void ZelCsQuiloProxyUdpTransportFramerRecv(void*, const uint8_t* message, uint32_t length, ZelBool, const ZelSocketPacketInfo*,
                        void* callbackData)
{
    Socket_* socket = static_cast<Socket_*>(callbackData);
    ZelMutexAssertHeld(&socket->lock);
    if (length == 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "FramerRecv on UDP socket %p (base %p) provided zero length message.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).",
         (void*)socket, (void*)socket->linkSocket, (unsigned long)length);
    uint32_t type = ZelCsQuiloProxyGetMessageType(message, length);
    switch (socket->state)
    {
    case ZEL_CS_QUILO_PROXY_UDP_LINK_OPENING:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "FramerRecv: Unexpected message (type %u) received from QuiloProxy while opening TCP "
             "connection for UDP.",
             type);
        return;
    case ZEL_CS_QUILO_PROXY_UDP_CREATE_SENT:
        if (type == ZEL_CSQUILOPROXY_CREATE_UDP_SUCCEEDED)
        {
            socket->state = ZEL_CS_QUILO_PROXY_UDP_OPEN;
            if (socket->allocatedValid)
                ZelStringDestruct(&socket->allocatedAddress);
            socket->allocatedValid = 0;
            if (ZelCsQuiloProxyGetUdpCreateSuccess(message, length, &socket->allocatedAddress))
            {
                LOG_(ZEL_LOGLEVEL_INFO,
                     "QuiloProxyUdpTransportFramerRecv: Quilo Proxy UDP socket %p (base %p) created through "
                     "proxy "
                     "server",
                     (void*)socket, (void*)socket->linkSocket);
                socket->allocatedValid = 1;
                ZelCsQuiloProxyUdpTransportSocketStartPingTimer(socket);
            }
            else
            {
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "QuiloProxyUdpTransportFramerRecv: QuiloProxyGetUdpCreateSuccess failed.");
                socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            }
        }
        else if (type == ZEL_CSQUILOPROXY_CREATE_UDP_FAILED)
        {
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_REFUSED;
            LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP socket %p (base %p) failed through proxy server",
                 (void*)socket, (void*)socket->linkSocket);
        }
        else
        {
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_UNEXPECTED;
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "QuiloProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Quilo Proxy "
                 "while "
                 "waiting for Create UDP result.",
                 type);
        }
        ZelSemaphoreRelease_(&socket->wait);
        return;
    case ZEL_CS_QUILO_PROXY_UDP_OPEN:
        break;
    default:
        return;
    }
    switch (type)
    {
    case ZEL_CSQUILOPROXY_UDP_DATA:
    {
        ZelString sourceText;
        uint32_t datagramLength = 0;
        const uint8_t* datagram = ZelCsQuiloProxyGetUdpData(message, length, &datagramLength, &sourceText);
        if (datagram == NULL)
        {
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "QuiloProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from QuiloProxy "
                 "for socket "
                 "%p (base %p)",
                 (void*)socket, (void*)socket->linkSocket);
            return;
        }
        ZelTransportAddress source;
        ZelBool built = ZelTransportAddressConstructFromString(&source, &socket->transport->head.transport,
                                                               sourceText.data, sourceText.size) != NULL;
        ZelStringDestruct(&sourceText);
        if (!built)
        {
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "QuiloProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on message "
                 "from "
                 "QuiloProxy socket %p (base %p), ignoring message",
                 (void*)socket, (void*)socket->linkSocket);
            return;
        }
        ZelTransportReceiver* receiver = socket->receiver;
        if (receiver != NULL && receiver->plugIn->ProcessPacket != NULL)
        {
            ZelMutexUnlock(&socket->lock);
            receiver->plugIn->ProcessPacket(receiver, &socket->header, datagram, datagramLength,
                                            &socket->transport->head.transport, &source, NULL);
            ZelMutexLock(&socket->lock);
        }
        ZelTransportAddressDestruct(&source);
        return;
    }
    case ZEL_CSQUILOPROXY_REPLACE_UDP_SUCCEEDED:
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "QuiloProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.", (void*)socket,
             (void*)socket->linkSocket);
        ZelTransportSocket* s = socket->replacedSocket;
        ZelTransportConnection* c = socket->replacedConnection;
        socket->replacedSocket = NULL;
        socket->replacedConnection = NULL;
        if (s != NULL)
        {
            ZelMutexUnlock(&socket->lock);
            DestroyLink_(socket->linkTransport, s, c);
            ZelMutexLock(&socket->lock);
        }
        return;
    }
    case ZEL_CSQUILOPROXY_REPLACE_UDP_FAILED:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP socket "
             "as bad.",
             (void*)socket, (void*)socket->linkSocket);
        socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        return;
    case ZEL_CSQUILOPROXY_START_UDP_SUCCEEDED:
        LOG_(ZEL_LOGLEVEL_INFO, "QuiloProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    case ZEL_CSQUILOPROXY_START_UDP_FAILED:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will be "
             "received.",
             (void*)socket, (void*)socket->linkSocket);
        return;
    case ZEL_CSQUILOPROXY_PING_RESPONSE:
    {
        uint32_t number = 0;
        if (!ZelCsQuiloProxyGetParameter(message, length, &number))
        {
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "QuiloProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), ignoring.",
                 (void*)socket, (void*)socket->linkSocket);
            return;
        }
        LOG_(ZEL_LOGLEVEL_INFO,
             "QuiloProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) received.",
             number, (void*)socket, (void*)socket->linkSocket);
        ZelCsQuiloProxyUdpTransportSocketPingResponse(socket, number);
        return;
    }
    case ZEL_CSQUILOPROXY_UDP_SEND_FAILED:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.", (void*)socket,
             (void*)socket->linkSocket);
        return;
    default:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from QuiloProxy, "
             "marking UDP "
             "socket %p (base %p) as bad.",
             type, (void*)socket, (void*)socket->linkSocket);
        socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        return;
    }
}

static void SocketFree_(Socket_* socket);

/* Lock held. */
static ZelBool ZelCsQuiloProxyUdpTransportSocketEnterFramer(Socket_* socket)
{
    if (!socket->framerConstructed)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer destroyed.",
             (void*)socket, (void*)socket->linkSocket);
        return ZEL_FALSE;
    }
    if (socket->framerInUse)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already in use.",
             (void*)socket, (void*)socket->linkSocket);
        return ZEL_FALSE;
    }
    socket->framerInUse = 1;
    return ZEL_TRUE;
}

/* Lock held. A pending switch is the caller's to carry out once the dispatch is over. */
static void ZelCsQuiloProxyUdpTransportSocketExitFramer(Socket_* socket)
{
    socket->framerInUse = 0;
}

/* Inside the guard and with the lock, as ZelCsQuiloProxyUdpTransportFramerRecv wants it. True when the data was parsed. */
static ZelBool LinkParse_(Socket_* socket, ZelTransportConnection* connection, const uint8_t* data, size_t length)
{
    ZelMutexAssertHeld(&socket->lock);
    if (socket->state == ZEL_CS_QUILO_PROXY_UDP_LINK_OPENING ||
        socket->state == ZEL_CS_QUILO_PROXY_UDP_FAILED || connection != socket->linkConnection)
        return ZEL_FALSE;
    if (!ZelCsQuiloProxyUdpTransportSocketEnterFramer(socket))
        return ZEL_FALSE;
    if (!socket->framer.header.Parse(&socket->framer.header, socket->framer.header.userData, data,
                                     (uint32_t)length, NULL, ZelCsQuiloProxyUdpTransportFramerRecv, socket))
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably invalid or "
             "corrupted.",
             (void*)socket, (void*)socket->linkSocket);
    ZelCsQuiloProxyUdpTransportSocketExitFramer(socket);
    return ZEL_TRUE;
}

static void ZelCsQuiloProxyReceiverProcessData(ZelTransportReceiver*, ZelTransportConnection* connection,
                                               void* userData, const uint8_t* data, size_t length, uint8_t,
                                               const ZelSocketPacketInfo*)
{
    Socket_* socket = static_cast<Socket_*>(userData);
    if (!ZelCallbackGuardEnter(&socket->guard))
        return;
    ZelMutexLock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy UDP socket %p (base %p) received data", (void*)socket,
         (void*)socket->linkSocket);
    ZelBool parsed = LinkParse_(socket, connection, data, length);
    ZelTransportSocket* handedSocket = NULL;
    ZelTransportConnection* handedConnection = NULL;
    if (parsed && socket->switchPending && !ZelCallbackGuardIsDisabled(&socket->guard))
        ZelCsQuiloProxyUdpTransportSocketSwitchToReplacement(socket, &handedSocket, &handedConnection);
    ZelMutexUnlock(&socket->lock);
    DestroyLink_(socket->linkTransport, handedSocket, handedConnection);
    if (ZelCallbackGuardExit(&socket->guard))
        SocketFree_(socket);
}

static void LinkProcessPacket_(ZelTransportReceiver*, ZelTransportSocket*, const uint8_t*, size_t,
                               ZelTransport*, const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
}

/* ---- sockets ---- */

static ZelBool ZelCsQuiloProxyUdpTransportSocketStart(ZelTransportSocket* header, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    Socket_* socket = SocketOf_(header);
    ZelMutexLock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP socket %p (base %p) starting", (void*)socket,
         (void*)socket->linkSocket);
    if (socket->receiver != NULL)
    {
        ZelMutexUnlock(&socket->lock);
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyUdpTransportSocketStart: SocketStart called on an already started socket, ignoring");
        return ZEL_TRUE;
    }
    socket->receiver = receiver;
    if (!ZelCsQuiloProxyUdpTransportSendStartUdpRequest(socket))
    {
        socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        ZelMutexUnlock(&socket->lock);
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketStart: QuiloProxyUdpTransportSendStartUdpRequest failed, "
             "socket marked as closed");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_SEND_FAILED);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&socket->lock);
    SetStatus_(status, 0);
    return ZEL_TRUE;
}

static void ZelCsQuiloProxyUdpTransportSocketStop(ZelTransportSocket* header)
{
    Socket_* socket = SocketOf_(header);
    ZelMutexLock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP socket %p (base %p) stopping", (void*)socket,
         (void*)socket->linkSocket);
    socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
    ZelCsTimer* timer = socket->pingTimer;
    socket->pingTimer = NULL;
    ZelMutexUnlock(&socket->lock);
    ZelCsTimerDestroy(timer);
    ZelMutexLock(&socket->lock);
    ZelTransportSocket* links[3] = {socket->linkSocket, socket->replacementSocket, socket->replacedSocket};
    ZelTransportConnection* connections[3] = {socket->linkConnection, socket->replacementConnection,
                                              socket->replacedConnection};
    socket->linkSocket = socket->replacementSocket = socket->replacedSocket = NULL;
    socket->linkConnection = socket->replacementConnection = socket->replacedConnection = NULL;
    ZelMutexUnlock(&socket->lock);
    for (int i = 0; i < 3; ++i)
        if (connections[i] != NULL)
            DestroyLink_(socket->linkTransport, links[i], connections[i]);
}

static void SocketFree_(Socket_* socket)
{
    if (socket->framerConstructed)
        ZelPacketStreamFramerDestruct(&socket->framer);
    if (socket->allocatedValid)
        ZelStringDestruct(&socket->allocatedAddress);
    ZelSemaphoreDestruct(&socket->wait);
    ZelMutexDestruct(&socket->lock);
    ZelCallbackGuardDestruct(&socket->guard);
    ZelTransportSocketDestructBase(&socket->header);
    ZelTransportAddressDestruct(&socket->localAddress);
    ZelAllocatorDeallocate(socket->allocator, socket, sizeof *socket);
}

static void ZelCsQuiloProxyUdpTransportSocketDestroy(Socket_* socket)
{
    ZelCsQuiloProxyUdpTransportSocketStop(&socket->header);
    ZelMutexAssertNotHeld(&socket->lock);
    ZelMutexLock(&socket->lock);
    ZelTransportSocket* base = socket->linkSocket;
    ZelMutexUnlock(&socket->lock);
    if (ZelCallbackGuardRetire(&socket->guard))
        SocketFree_(socket);
    else
        LOG_(ZEL_LOGLEVEL_INFO, "Destroy of Quilo Proxy socket %p (base %p) delayed until end of framer callback",
             (void*)socket, (void*)base);
}

static ZelBool ZelCsQuiloProxyUdpTransportSocketGetLocalAddress(ZelTransportSocket* header, ZelTransportAddress* address)
{
    Socket_* socket = SocketOf_(header);
    if (ZelTransportAddressConstruct(address, &socket->transport->head.transport) == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&socket->lock);
    ZelBool ok = socket->state == ZEL_CS_QUILO_PROXY_UDP_OPEN && socket->allocatedValid &&
                 ZelCsQuiloProxyUdpTransportAddressCreate(address, socket->allocatedAddress.data,
                                                          socket->allocatedAddress.size, socket->allocator);
    void* link = socket->linkSocket;
    ZelMutexUnlock(&socket->lock);
    if (!ok)
    {
        ZelTransportAddressDestruct(address);
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)", (void*)socket,
             link);
    }
    return ok;
}

static ZelBool SocketAcceptsAddress_(ZelTransportSocket*, const ZelTransportAddress*)
{
    return ZEL_TRUE;
}

/* ---- connections ---- */

static ZelTransportConnection* ZelCsQuiloProxyUdpTransportSocketCreateConnection(ZelTransportSocket* header,
                                                       const ZelTransportAddress* remote, void* userData,
                                                       int32_t* state, ZelStatusCode* status)
{
    Socket_* socket = SocketOf_(header);
    Transport_* transport = socket->transport;
    if (state != NULL)
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelBool convert = ZEL_FALSE;
    if (remote == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketCreateConnection: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    if (remote->transport != &transport->head.transport)
    {
        const char* type = remote->transport != NULL ? ZelTransportGetAddressType(remote->transport) : NULL;
        if (type == NULL || ZelCStrCompareNoCase(type, "UDP") != 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "QuiloProxyUdpTransportSocketCreateConnection: Address not created by this transport.");
            SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_WRONG_TRANSPORT);
            return NULL;
        }
        convert = ZEL_TRUE;
    }
    ZelMutexLock(&socket->lock);
    ZelBool failed = socket->state == ZEL_CS_QUILO_PROXY_UDP_FAILED;
    void* linkSocket = socket->linkSocket;
    void* linkConnection = socket->linkConnection;
    ZelMutexUnlock(&socket->lock);
    if (failed)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyUdpTransportSocketCreateConnection: Socket failed.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_FAILED);
        return NULL;
    }
    Connection_* connection = ZelAllocatorNew_<Connection_>(socket->allocator);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketCreateConnection:  ZelAllocatorAllocate failed.");
        SetStatus_(status, ZEL_SOCKET_STATUS_NO_MEMORY);
        return NULL;
    }
    memset((void*)connection, 0, sizeof *connection);
    ZelBool copied = convert
                         ? (remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) &&
                               ZelTransportAddressConstructFromSocketAddress(&connection->destination,
                                                                             &transport->head.transport,
                                                                             &remote->socketAddress) != NULL
                         : ZelTransportAddressConstructCopy(&connection->destination, remote) != NULL;
    if (!copied)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyUdpTransportSocketCreateConnection: Could not copy destination address (convert=%d).",
             convert);
        ZelAllocatorDeallocate(socket->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_ADDRESS_FAILED);
        return NULL;
    }
    connection->base.plugIn = &transport->head.connectionTable;
    connection->transport = transport;
    connection->socket = socket;
    connection->userData = userData;
    connection->allocator = socket->allocator;
    if (state != NULL)
        *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    SetStatus_(status, 0);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP socket %p (base %p) created connection %p (base %p)",
         (void*)socket, linkSocket, (void*)connection, linkConnection);
    return &connection->base;
}

static void SocketDestroyConnection_(ZelTransportSocket* header, ZelTransportConnection* base)
{
    if (base == NULL)
        return;
    Connection_* connection = reinterpret_cast<Connection_*>(base);
    Socket_* socket = SocketOf_(header);
    ZelMutexLock(&socket->lock);
    void* linkSocket = socket->linkSocket;
    void* linkConnection = socket->linkConnection;
    ZelMutexUnlock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP socket %p (base %p) destroying connection %p (base %p)",
         (void*)header, linkSocket, (void*)connection, linkConnection);
    ZelTransportAddressDestruct(&connection->destination);
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
}

static ZelBool SendDatagram_(Connection_* connection, const ZelCsQuiloProxyBuf* bufs, uint32_t count,
                             ZelBool list)
{
    Socket_* socket = connection->socket;
    AddressData_* destination = DataOf_(&connection->destination);
    ZelMutexLock(&socket->lock);
    if (socket->state != ZEL_CS_QUILO_PROXY_UDP_OPEN || destination == NULL)
    {
        ZelMutexUnlock(&socket->lock);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_DEBUG,
         list ? "Quilo Proxy UDP connection %p (base %p) sending message list"
              : "Quilo Proxy UDP connection %p (base %p) sending message",
         (void*)connection, (void*)socket->linkConnection);
    ZelBool sent = list ? ZelCsQuiloProxyUdpTransportSendUdpDataRequestFromBufs(socket, &destination->text, bufs, count)
                        : ZelCsQuiloProxyUdpTransportSendUdpDataRequest(socket, &destination->text, bufs[0].data,
                                                                         bufs[0].length);
    if (!sent)
        LOG_(ZEL_LOGLEVEL_ERROR,
             list ? "Quilo Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed - "
                    "QuiloProxyUdpTransportSendUdpDataRequestFromBuf failed"
                  : "Quilo Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - "
                    "QuiloProxyUdpTransportSendUdpDataRequest failed",
             (void*)connection, (void*)socket->linkConnection, (void*)socket, (void*)socket->linkSocket);
    ZelMutexUnlock(&socket->lock);
    return sent;
}

static ZelBool ZelCsQuiloProxyUdpTransportConnectionSend(ZelTransportConnection* base, const void* data, size_t length)
{
    if (length > UINT32_MAX)
        return ZEL_FALSE;
    ZelCsQuiloProxyBuf one = {data, (uint32_t)length};
    return SendDatagram_(reinterpret_cast<Connection_*>(base), &one, 1, ZEL_FALSE);
}

static ZelBool ZelCsQuiloProxyUdpTransportConnectionSendMsg(ZelTransportConnection* base, const ZelTransportBuffer* buffers,
                                  uint32_t count)
{
    if (count == 0 || count > ZEL_SOCKET_SEND_MSG_MAX_BUFFERS)
        return ZEL_FALSE;
    ZelCsQuiloProxyBuf bufs[ZEL_SOCKET_SEND_MSG_MAX_BUFFERS];
    for (uint32_t i = 0; i < count; ++i)
    {
        if (buffers[i].length > UINT32_MAX)
            return ZEL_FALSE;
        bufs[i].data = buffers[i].data;
        bufs[i].length = (uint32_t)buffers[i].length;
    }
    return SendDatagram_(reinterpret_cast<Connection_*>(base), bufs, count, ZEL_TRUE);
}

static ZelBool ConnectionGetLocalAddress_(ZelTransportConnection* base, ZelTransportAddress* address)
{
    return ZelCsQuiloProxyUdpTransportSocketGetLocalAddress(&reinterpret_cast<Connection_*>(base)->socket->header, address);
}

static ZelBool ConnectionGetRemoteAddress_(ZelTransportConnection* base, ZelTransportAddress* address)
{
    return ZelTransportAddressConstructCopy(address, &reinterpret_cast<Connection_*>(base)->destination) !=
           NULL;
}

static uint32_t ConnectionGetRemoteAddressStr_(ZelTransportConnection* base, char* buffer, uint32_t size)
{
    return AddressToString_(NULL, &reinterpret_cast<Connection_*>(base)->destination, buffer, size);
}

/* ---- socket creation ---- */

/* The create-UDP answer is overdue: the creating thread stops waiting. */
static void ZelCsQuiloProxyUdpTransportCreateWaitExpired_(ZelTimer*, void* data)
{
    ZelSemaphoreRelease_(&static_cast<Socket_*>(data)->wait);
}

/* Opens the link, asks for the proxy's socket and waits for the answer. */
static ZelBool ZelCsQuiloProxyUdpTransportSocketInitiateAndWait(Socket_* socket, ZelStatusCode* status)
{
    ZelMutexLock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO,
         "Quilo Proxy UDP Client socket %p (base %p) initiating connection to QuiloProxy server and creating "
         "the socket",
         (void*)socket, (void*)socket->linkSocket);
    ZelBool upAtOnce = ZEL_FALSE;
    if (!OpenLink_(socket, &socket->linkSocket, &socket->linkConnection, &upAtOnce, status,
                   "QuiloProxyUdpTransportSocketInitiateAndWait"))
    {
        socket->linkSocket = NULL;
        socket->linkConnection = NULL;
        socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
        ZelMutexUnlock(&socket->lock);
        return ZEL_FALSE;
    }
    if (upAtOnce)
    {
        socket->state = ZEL_CS_QUILO_PROXY_UDP_CREATE_SENT;
        if (!ZelCsQuiloProxyUdpTransportSendCreateUdpRequest(socket))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyUdpTransportSocketInitiateAndWait: "
                                     "QuiloProxyUdpTransportSendCreateUdpRequest failed.");
            socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
            socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_SEND_FAILED;
        }
    }
    ZelCsTimer* timer = NULL;
    {
        timer = ZelCsTimerCreate(ZelCsQuiloProxyUdpTransportCreateWaitExpired_, socket, socket->timerManager,
                                 socket->allocator);
        if (timer == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting "
                 "for CreateSocket to complete.");
            socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE;
        }
        else if (!ZelTimerStart(&timer->timer, ZEL_CS_QUILO_PROXY_CREATE_WAIT))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting "
                 "for CreateSocket to complete.");
            socket->status = ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE;
            ZelCsTimerDestroy(timer);
            timer = NULL;
        }
    }
    ZelMutexUnlock(&socket->lock);
    if (timer != NULL)
    {
        ZelSemaphoreWait(&socket->wait);
        ZelTimerStop(&timer->timer);
    }
    ZelMutexLock(&socket->lock);
    if (timer != NULL)
        ZelCsTimerDestroy(timer);
    if (socket->state == ZEL_CS_QUILO_PROXY_UDP_OPEN)
    {
        void* link = socket->linkSocket;
        ZelMutexUnlock(&socket->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) created on QuiloProxy server",
             (void*)socket, link);
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on "
                             "ProxyServer failed or timed out.");
    socket->state = ZEL_CS_QUILO_PROXY_UDP_FAILED;
    SetStatus_(status,
               socket->status != 0 ? socket->status : (ZelStatusCode)ZEL_CS_QUILO_PROXY_UDP_STATUS_NO_ANSWER);
    ZelMutexUnlock(&socket->lock);
    return ZEL_FALSE;
}

static Socket_* ZelCsQuiloProxyUdpTransportSocketCreate(Transport_* transport, const ZelTransportAddress* address,
                                                        ZelStatusCode* status)
{
    Socket_* socket = ZelAllocatorNew_<Socket_>(transport->allocator);
    if (socket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportSocketCreate: ZelAllocatorAllocate failed.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_ALLOCATION_FAILED);
        return NULL;
    }
    memset((void*)socket, 0, sizeof *socket);
    socket->allocator = transport->allocator;
    if (ZelTransportAddressConstructCopy(&socket->localAddress, address) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(socket->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_ADDRESS_FAILED);
        return NULL;
    }
    socket->linkReceiver.plugIn = &transport->head.receiverTable;
    if (ZelTransportSocketConstructBase(&socket->header, &transport->head.socketTable) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportSocketCreate: SocketConstructBase failed.");
        ZelTransportAddressDestruct(&socket->localAddress);
        ZelAllocatorDeallocate(socket->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_BASE_FAILED);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&socket->guard, transport->allocator) == NULL)
    {
        ZelTransportSocketDestructBase(&socket->header);
        ZelTransportAddressDestruct(&socket->localAddress);
        ZelAllocatorDeallocate(socket->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE);
        return NULL;
    }
    const ZelBool locks = ZelMutexConstruct(&socket->lock) != NULL;
    const ZelBool waits = locks && ZelSemaphoreConstruct(&socket->wait, 0) != NULL;
    const ZelBool frames =
        waits && ZelPacketStreamFramerConstruct(&socket->framer, ZEL_TRUE, transport->allocator) != NULL;
    if (!frames)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, !locks   ? "ProxyUdpTransportSocketCreate: MutexConstruct failed."
                                 : !waits ? "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed."
                                          : "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.");
        if (waits)
            ZelSemaphoreDestruct(&socket->wait);
        if (locks)
            ZelMutexDestruct(&socket->lock);
        ZelCallbackGuardDestruct(&socket->guard);
        ZelTransportSocketDestructBase(&socket->header);
        ZelTransportAddressDestruct(&socket->localAddress);
        ZelAllocatorDeallocate(socket->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE);
        return NULL;
    }
    socket->framerConstructed = 1;
    socket->transport = transport;
    socket->linkTransport = transport->linkTransport;
    socket->timerManager = transport->timerManager;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) created", (void*)socket, (void*)NULL);
    return socket;
}

static ZelTransportSocket* ZelCsQuiloProxyUdpTransportCreateSocket(ZelTransport* base, const ZelTransportAddress* address,
                                         ZelStatusCode* status)
{
    Transport_* transport = FromBase_(base);
    if (address == NULL || address->transport != base || DataOf_(address) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportCreateSocket: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    ZelStatusCode created = 0;
    Socket_* socket = ZelCsQuiloProxyUdpTransportSocketCreate(transport, address, &created);
    if (socket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed (statusCode=%d).",
             created);
        SetStatus_(status, created);
        return NULL;
    }
    ZelStatusCode code = 0;
    if (!ZelCsQuiloProxyUdpTransportSocketInitiateAndWait(socket, &code))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed "
             "(statusCode=%d).",
             code);
        ZelCsQuiloProxyUdpTransportSocketDestroy(socket);
        SetStatus_(status, code);
        return NULL;
    }
    ZelMutexLock(&socket->lock);
    void* link = socket->linkSocket;
    ZelMutexUnlock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy UDP Client socket %p (base %p) created", (void*)socket, link);
    SetStatus_(status, 0);
    return &socket->header;
}

static void DestroySocket_(ZelTransport* base, ZelTransportSocket* header)
{
    Transport_* transport = FromBase_(base);
    if (header == NULL || header->plugIn != &transport->head.socketTable)
        return;
    /* Link events on another thread may be replacing the link: copied under the lock, logged after. */
    Socket_* socket = SocketOf_(header);
    ZelMutexLock(&socket->lock);
    void* link = socket->linkSocket;
    ZelMutexUnlock(&socket->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Quilo Proxy UDP Client socket %p (base %p)", (void*)header, link);
    ZelCsQuiloProxyUdpTransportSocketDestroy(socket);
}

/* The host part of `reference` (up to its first colon), a colon and port + 1; false when the host
 * part is empty or does not fit. */
static ZelBool ZelCsQuiloProxyUdpTransportConstructNewAddress(const char* reference, uint16_t port, char* out,
                                                              size_t size, size_t* length)
{
    const char* colon = strchr(reference, ':');
    size_t hostLength = colon != NULL ? (size_t)(colon - reference) : strlen(reference);
    if (hostLength == 0)
        return ZEL_FALSE;
    int n = snprintf(out, size, "%.*s:%u", (int)hostLength, reference, (unsigned)port + 1);
    if (n <= 0 || (size_t)n >= size)
        return ZEL_FALSE;
    *length = (size_t)n;
    return ZEL_TRUE;
}

/* RTP and RTCP on consecutive proxy ports: without a second port the proxy is asked for the port
 * just above the first socket's. */
static ZelBool ZelCsQuiloProxyUdpTransportCreateSocketPair(ZelTransport* base, const ZelTransportAddress* first,
                                 const ZelTransportAddress* second, ZelTransportSocket** socket1,
                                 ZelTransportSocket** socket2, ZelStatusCode* status1, ZelStatusCode* status2)
{
    ZelStatusCode code = 0;
    *socket1 = ZelCsQuiloProxyUdpTransportCreateSocket(base, first, &code);
    SetStatus_(status1, code);
    if (*socket1 == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyUdpTransportCreateSocketPair: creation of first socket failed (statusCode=%d).", code);
        return ZEL_FALSE;
    }
    if (second != NULL && (second->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) &&
        second->socketAddress.port != 0)
    {
        *socket2 = ZelCsQuiloProxyUdpTransportCreateSocket(base, second, &code);
        SetStatus_(status2, code);
        if (*socket2 != NULL)
            return ZEL_TRUE;
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified "
             "address (statusCode=%d).",
             code);
        DestroySocket_(base, *socket1);
        *socket1 = NULL;
        SetStatus_(status1, 0);
        return ZEL_FALSE;
    }
    const AddressData_* reference = DataOf_(second != NULL ? second : first);
    ZelTransportAddress local;
    ZelBool ok = ZEL_FALSE;
    const ZelBool haveLocal = ZelTransportSocketGetLocalAddress(*socket1, &local);
    if (!haveLocal)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
        SetStatus_(status1, ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_FAILED);
    }
    else
    {
        uint16_t port = ZelCsQuiloProxyUdpTransportGetPortNum(&DataOf_(&local)->text);
        const char* text = reference != NULL && reference->text.data != NULL ? reference->text.data : "";
        char next[300];
        size_t n = 0;
        if (port == 0)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: QuiloProxyUdpTransportGetPortNum "
                                     "failed on local address.");
            SetStatus_(status1, ZEL_CS_QUILO_PROXY_UDP_STATUS_SOCKET_FAILED);
        }
        else if (port == 65535)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
            SetStatus_(status2, ZEL_CS_QUILO_PROXY_UDP_STATUS_PORT_AT_END);
        }
        else if (!ZelCsQuiloProxyUdpTransportConstructNewAddress(text, port, next, sizeof next, &n))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyUdpTransportCreateSocketPair: QuiloProxyUdpTransportConstructNewAddress failed "
                 "with local address string.");
            SetStatus_(status2, ZEL_CS_QUILO_PROXY_UDP_STATUS_RESOURCE);
        }
        else
        {
            ZelTransportAddress nextAddress;
            if (ZelTransportAddressConstructFromString(&nextAddress, base, next, n) == NULL)
            {
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed "
                     "with new address string.");
                SetStatus_(status2, ZEL_CS_QUILO_PROXY_UDP_STATUS_ADDRESS_FAILED);
            }
            else
            {
                *socket2 = ZelTransportCreateSocket(base, &nextAddress, &code);
                SetStatus_(status2, code);
                ZelTransportAddressDestruct(&nextAddress);
                ok = *socket2 != NULL;
                if (!ok)
                    LOG_(ZEL_LOGLEVEL_ERROR,
                         "ProxyUdpTransportCreateSocketPair: creation of second socket failed "
                         "(statusCode=%d).",
                         code);
            }
        }
    }
    if (haveLocal)
        ZelTransportAddressDestruct(&local);
    if (!ok)
    {
        DestroySocket_(base, *socket1);
        *socket1 = NULL;
    }
    return ok;
}

/* ---- the transport ---- */

ZelCsQuiloProxyUdpTransport*
ZelCsQuiloProxyUdpTransportConstruct(ZelCsQuiloProxyUdpTransport* transport, const char* addressType,
                                     ZelTransport* tcpTransport, ZelBool useTls, ZelBool tls12Only,
                                     const ZelString* caList, const ZelString* proxyAddress,
                                     ZelTimerManager* timerManager, ZelAllocator* allocator)
{
    if (transport == NULL || tcpTransport == NULL || proxyAddress == NULL || timerManager == NULL ||
        allocator == NULL)
        return NULL;
    memset((void*)transport, 0, sizeof *transport);
    transport->timerManager = timerManager;
    transport->allocator = allocator;
    transport->tcpTransport = tcpTransport;
    transport->linkTransport = tcpTransport;
    transport->useTls = useTls ? 1 : 0;
    transport->tls12Only = tls12Only ? 1 : 0;
    transport->hasCaList = caList != NULL && caList->size > 0;
    if (useTls)
    {
        if (ZelCsTlsTransportConstruct(&transport->tlsTransport, NULL, tcpTransport, NULL, allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportConstruct: TlsTransportConstruct failed.");
            return NULL;
        }
        transport->linkTransport = &transport->tlsTransport.base;
    }
    ZelStringConstructDefault(&transport->head.addressType, allocator);
    ZelStringConstructDefault(&transport->head.plugInName, allocator);
    const char* linkName = ZelTransportGetPlugInName(transport->linkTransport);
    ZelBool ok = (transport->hasCaList ? ZelStringConstructCopy(&transport->caList, caList)
                                       : ZelStringConstructDefault(&transport->caList, allocator)) != NULL;
    if (!ok)
        ZelStringConstructDefault(&transport->caList, allocator);
    /* On a TLS link the host part of the text becomes the name the proxy's certificate must carry. */
    ZelBool haveProxy =
        ok && ZelTransportAddressConstructFromString(&transport->proxyAddress, transport->linkTransport,
                                                     proxyAddress->data, proxyAddress->size) != NULL;
    if (ok && !haveProxy)
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportConstruct: TransportAddressConstructFromString failed.");
    ok = haveProxy;
    if (ok && ZelStringAssignCStr(&transport->head.addressType, addressType != NULL ? addressType : "QuiloProxyUDP") ==
                  NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportConstruct: StringConstructCStr of addressType failed.");
        ok = ZEL_FALSE;
    }
    if (ok && ZelStringAssignFormatted(&transport->head.plugInName, "%s/%s", "ZelCsQuiloProxyUdp",
                                       linkName != NULL ? linkName : "") == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyUdpTransportConstruct: StringConstructCStr of plugInName failed.");
        ok = ZEL_FALSE;
    }
    const char* tableFailure = NULL;
    if (ok)
    {
        if (ZelTransportPlugInConstruct(&transport->head.transportTable, ZelCsQuiloProxyUdpTransportCreateSocket,
                                        ZelCsQuiloProxyUdpTransportCreateSocketPair, DestroySocket_, ConstructAddress_,
                                        ConstructAddressFromSocketAddress_, ConstructAddressFromString_,
                                        CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_,
                                        ZelTransportGetAddressTypeText_, GetPlugInName_, ZelTransportAnswerFalse,
                                        ZelTransportAnswerTrue, ZelTransportAnswerTrue, ZelTransportAnswerFalse) == NULL)
            tableFailure = "ProxyUdpTransportConstruct: TransportPlugInConstruct failed.";
        else if (ZelTransportSocketPlugInConstruct(&transport->head.socketTable, ZelCsQuiloProxyUdpTransportSocketStart,
                                                   NULL, ZelCsQuiloProxyUdpTransportSocketStop,
                                                   ZelCsQuiloProxyUdpTransportSocketCreateConnection,
                                                   SocketDestroyConnection_,
                                                   ZelCsQuiloProxyUdpTransportSocketGetLocalAddress, NULL, NULL, NULL,
                                                   NULL, NULL, NULL, SocketAcceptsAddress_) == NULL)
            tableFailure = "ProxyUdpTransportConstruct: TransportSocketPlugInConstruct failed.";
        else if (ZelTransportConnectionPlugInConstruct(&transport->head.connectionTable, NULL, NULL,
                                                       ZelCsQuiloProxyUdpTransportConnectionSend,
                                                       ZelCsQuiloProxyUdpTransportConnectionSendMsg,
                                                       ConnectionGetLocalAddress_, ConnectionGetRemoteAddress_,
                                                       ConnectionGetRemoteAddressStr_, NULL, NULL, NULL, NULL, NULL,
                                                       NULL, NULL, NULL, NULL, NULL) == NULL)
            tableFailure = "ProxyUdpTransportConstruct: TransportConnectionPlugInConstruct failed.";
        else if (ZelTransportReceiverPlugInConstruct(
                     &transport->head.receiverTable, LinkNewConnection_, NULL, NULL,
                     ZelCsQuiloProxyReceiverConnectComplete, ZelCsQuiloProxyReceiverConnectionClosed,
                     ZelCsQuiloProxyReceiverProcessData, LinkProcessPacket_) == NULL)
            tableFailure = "ProxyUdpTransportConstruct: TransportReceiverPlugInConstruct failed.";
        if (tableFailure != NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "%s", tableFailure);
            ok = ZEL_FALSE;
        }
    }
    if (!ok)
    {
        if (haveProxy)
            ZelTransportAddressDestruct(&transport->proxyAddress);
        ZelStringDestruct(&transport->caList);
        ZelStringDestruct(&transport->head.addressType);
        ZelStringDestruct(&transport->head.plugInName);
        if (useTls)
            ZelCsTlsTransportDestruct(&transport->tlsTransport);
        return NULL;
    }
    transport->head.transport.plugIn = &transport->head.transportTable;
    LOG_(ZEL_LOGLEVEL_INFO,
         "Quilo Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, useTls12Only:%d, "
         "caList=%s)",
         (void*)transport, proxyAddress->data, transport->useTls, transport->tls12Only,
         transport->hasCaList ? transport->caList.data : "NULL");
    return transport;
}

void ZelCsQuiloProxyUdpTransportDestruct(ZelCsQuiloProxyUdpTransport* transport)
{
    if (transport == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "Destructing Quilo Proxy UDP Client transport %p", (void*)transport);
    ZelTransportAddressDestruct(&transport->proxyAddress);
    ZelStringDestruct(&transport->caList);
    ZelStringDestruct(&transport->head.addressType);
    ZelStringDestruct(&transport->head.plugInName);
    if (transport->useTls)
        ZelCsTlsTransportDestruct(&transport->tlsTransport);
}
