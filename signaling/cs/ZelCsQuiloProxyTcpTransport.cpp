#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "transport/ZelSocketAddress.h"
#include "web/ZelCsQuiloProxy.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelCsQuiloProxyGetLogCategory(), __VA_ARGS__)

/* NULL and anonymous suites stay out even when the link has no CA list of its own. */
static const char kCipherList_[] = "HIGH+AES:!eNULL:!aNULL";

typedef ZelCsQuiloProxyTcpTransport Transport_;
typedef ZelCsQuiloProxyTcpTransportSocket Socket_;
typedef ZelCsQuiloProxyTcpTransportConnection Connection_;
typedef ZelCsQuiloProxyTcpTransportAddressData AddressData_;

static Transport_* FromBase_(ZelTransport* transport)
{
    return reinterpret_cast<Transport_*>(transport);
}

static Socket_* SocketOf_(ZelTransportSocket* socket)
{
    return reinterpret_cast<Socket_*>(socket);
}

static Connection_* ConnectionOf_(ZelTransportConnection* connection)
{
    return reinterpret_cast<Connection_*>(connection);
}

static void SetStatus_(ZelStatusCode* status, ZelStatusCode value)
{
    if (status != NULL)
        *status = value;
}

ZelTransport* ZelCsQuiloProxyTcpTransportGetTransport(ZelCsQuiloProxyTcpTransport* transport)
{
    return &transport->head.transport;
}

/* ---- addresses ---- */

static AddressData_* DataOf_(const ZelTransportAddress* address)
{
    if (address == NULL || !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA))
        return NULL;
    return static_cast<AddressData_*>(address->plugInData);
}

static ZelBool ZelCsQuiloProxyTcpTransportAddressString_(ZelString* string, const ZelTransportAddress* address,
                                                         ZelAllocator* allocator)
{
    char text[256];
    uint32_t length = ZelTransportAddressGetAddressAsStr(address, text, sizeof text);
    if (length < sizeof text)
        return ZelStringConstructCStrLen(string, text, length, allocator) != NULL;
    ZelStringConstructDefault(string, allocator);
    if (!ZelStringReserve(string, length))
        return ZEL_FALSE;
    ZelTransportAddressGetAddressAsStr(address, string->data, length + 1);
    string->size = length;
    string->data[length] = 0;
    return ZEL_TRUE;
}

static void AddressDataFree_(AddressData_* data)
{
    ZelStringDestruct(&data->targetText);
    ZelTransportAddressDestruct(&data->baseLevelAddress);
    ZelTransportAddressDestruct(&data->proxyServerAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
}

/* The link to the proxy is always verified: against the given CA list with the proxy's name
   checked, else against the system's authorities (the TLS address's default). */
static ZelBool ApplyLinkTls_(Transport_* transport, ZelTransportAddress* address)
{
    /* The list is PEM text, or the name of a PEM file. */
    const ZelString* list = transport->hasCaList ? &transport->caList : NULL;
    ZelBool pem = list != NULL && strstr(list->data, "-----BEGIN") != NULL;
    ZelBool ok = ZelCsTlsTransportAddressSetTlsInfo(address, NULL, NULL, NULL, pem ? NULL : list, pem ? list : NULL,
                                                    ZEL_FALSE, ZEL_TRUE);
    ok = ok && ZelCsTlsTransportAddressSetTlsCipherList(address, &transport->cipherList);
    if (!ok)
        return ZEL_FALSE;
    ZelCsTlsTransportAddressSetVerifyHostName(address);
    ZelCsTlsTransportAddressSetTls12Only(address, transport->tls12Only);
    return ZEL_TRUE;
}

ZelTransportAddress* ZelCsQuiloProxyTcpTransportAddressCreate(ZelTransportAddress* out,
                                                              ZelCsQuiloProxyTcpTransport* transport,
                                                              const ZelTransportAddress* proxyServerAddress,
                                                              const ZelTransportAddress* baseLevelAddress,
                                                              const char* text, uint32_t textLength,
                                                              ZelAllocator* allocator)
{
    AddressData_* data = ZelAllocatorNew_<AddressData_>(allocator);
    if (data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: ZelAllocatorAllocate failed.");
        return NULL;
    }
    data->allocator = allocator;
    if (ZelTransportAddressConstructCopy(&data->proxyServerAddress, proxyServerAddress) == NULL)
    {
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
        return NULL;
    }
    if ((baseLevelAddress != NULL
             ? ZelTransportAddressConstructCopy(&data->baseLevelAddress, baseLevelAddress)
             : ZelTransportAddressConstruct(&data->baseLevelAddress, proxyServerAddress->transport)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
        ZelTransportAddressDestruct(&data->proxyServerAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return NULL;
    }
    if (transport->useTls && !ApplyLinkTls_(transport, &data->baseLevelAddress))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                                 "TlsTransportAddressSetTlsCipherList failed.");
        ZelTransportAddressDestruct(&data->baseLevelAddress);
        ZelTransportAddressDestruct(&data->proxyServerAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return NULL;
    }
    ZelBool haveText = text != NULL
                           ? ZelStringConstructCStrLen(&data->targetText, text, textLength, allocator) != NULL
                           : ZelCsQuiloProxyTcpTransportAddressString_(&data->targetText, &data->baseLevelAddress,
                                                                       allocator);
    if (!haveText)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: Could not construct the address string.");
        ZelStringDestruct(&data->targetText);
        ZelTransportAddressDestruct(&data->baseLevelAddress);
        ZelTransportAddressDestruct(&data->proxyServerAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof *data);
        return NULL;
    }
    if (!ZelTransportAddressSetPlugInData(out, data))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportAddressCreate: TransportAddressSetPlugInData failed.");
        AddressDataFree_(data);
        return NULL;
    }
    /* Only a literal address gives a socket address; a host name is the proxy's to resolve. */
    ZelSocketAddress socketAddress;
    if (data->targetText.size > 0 &&
        ZelSocketAddressConstructFromStringLen(&socketAddress, data->targetText.data, data->targetText.size) != NULL)
        ZelTransportAddressSetSocketAddress(out, &socketAddress);
    return out;
}

static ZelTransportAddress* ConstructAddress_(ZelTransport* base, ZelTransportAddress* address)
{
    Transport_* transport = FromBase_(base);
    return ZelCsQuiloProxyTcpTransportAddressCreate(address, transport, &transport->proxyServerAddress, NULL, NULL, 0,
                                                    transport->allocator);
}

static ZelTransportAddress* ConstructAddressFromSocketAddress_(ZelTransport* base, ZelTransportAddress* address,
                                                               const ZelSocketAddress* socketAddress)
{
    Transport_* transport = FromBase_(base);
    ZelTransportAddress level;
    if (ZelTransportAddressConstructFromSocketAddress(&level, transport->effectiveBase, socketAddress) == NULL)
        return NULL;
    ZelTransportAddress* result = ZelCsQuiloProxyTcpTransportAddressCreate(
        address, transport, &transport->proxyServerAddress, &level, NULL, 0, transport->allocator);
    ZelTransportAddressDestruct(&level);
    return result;
}

static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* base, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    Transport_* transport = FromBase_(base);
    /* A host name the base cannot take as an address still names the target: the proxy resolves it. */
    ZelTransportAddress level;
    ZelBool haveLevel =
        ZelTransportAddressConstructFromString(&level, transport->effectiveBase, text, length) != NULL;
    ZelTransportAddress* result =
        ZelCsQuiloProxyTcpTransportAddressCreate(address, transport, &transport->proxyServerAddress,
                                                 haveLevel ? &level : NULL, text, (uint32_t)length, transport->allocator);
    if (haveLevel)
        ZelTransportAddressDestruct(&level);
    return result;
}

static ZelBool CopyAddressPlugInData_(ZelTransport* base, ZelTransportAddress* destination,
                                      const ZelTransportAddress*, const void* plugInData)
{
    const AddressData_* from = static_cast<const AddressData_*>(plugInData);
    return ZelCsQuiloProxyTcpTransportAddressCreate(destination, FromBase_(base), &from->proxyServerAddress,
                                                    &from->baseLevelAddress, from->targetText.data != NULL ? from->targetText.data : "",
                                                    from->targetText.size, from->allocator) != NULL;
}

static void DestructAddressPlugInData_(ZelTransport*, ZelTransportAddress*, void* data)
{
    if (data != NULL)
        AddressDataFree_(static_cast<AddressData_*>(data));
}

static uint32_t AddressToString_(ZelTransport*, const ZelTransportAddress* address, char* buffer, uint32_t size)
{
    AddressData_* data = DataOf_(address);
    if (data == NULL || data->targetText.size == 0)
    {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    ZelCStrCopy(buffer, data->targetText.data, size);
    return data->targetText.size;
}

static const char* GetPlugInName_(ZelTransport* transport)
{
    return FromBase_(transport)->head.plugInName.data;
}

/* ---- connections: life and locking ---- */

static void FreeQueue_(Connection_* connection)
{
    for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue); node != ZelListEnd(&connection->sendQueue);
         node = ZelPointerListErase(&connection->sendQueue, node))
    {
        ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
        ZelDataBufferDestruct(message);
        ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
    }
}

static Connection_* ZelCsQuiloProxyTcpTransportConnectionCreate(Transport_* transport, Socket_* socket,
                                                                ZelTransportConnection* baseConnection,
                                                                const ZelTransportAddress* remoteAddress, void* user,
                                                                ZelStatusCode* status)
{
    Connection_* connection = ZelAllocatorNew_<Connection_>(transport->allocator);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportConnectionCreate: ZelAllocatorAllocate failed.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_ALLOCATION_FAILED);
        return NULL;
    }
    memset((void*)connection, 0, sizeof *connection);
    connection->allocator = transport->allocator;
    if (ZelMutexConstruct(&connection->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_CONNECTION_FAILED);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&connection->guard, transport->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportConnectionCreate: CallbackGuardConstruct failed.");
        ZelMutexDestruct(&connection->lock);
        ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_CONNECTION_FAILED);
        return NULL;
    }
    if (ZelPacketStreamFramerConstruct(&connection->framer, ZEL_TRUE, transport->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        ZelCallbackGuardDestruct(&connection->guard);
        ZelMutexDestruct(&connection->lock);
        ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_CONNECTION_FAILED);
        return NULL;
    }
    ZelPointerListConstruct(&connection->sendQueue, transport->allocator);
    if (remoteAddress != NULL)
    {
        if (ZelTransportAddressConstructCopy(&connection->remoteAddressCopy, remoteAddress) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
            ZelPacketStreamFramerDestruct(&connection->framer);
            ZelCallbackGuardDestruct(&connection->guard);
            ZelMutexDestruct(&connection->lock);
            ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
            SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_ADDRESS_COPY_FAILED);
            return NULL;
        }
        connection->remoteAddress = &connection->remoteAddressCopy;
    }
    connection->base.plugIn = &transport->head.connectionTable;
    connection->transport = transport;
    connection->socket = socket;
    connection->userData = user;
    connection->baseConnection = baseConnection;
    connection->state =
        baseConnection != NULL ? ZEL_CS_QUILO_PROXY_TCP_OPEN : ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) created", (void*)connection, (void*)baseConnection);
    return connection;
}

static void SocketFree_(Socket_* socket)
{
    Transport_* transport = socket->transport;
    ZelTransportDestroySocket(transport->effectiveBase, socket->head.base);
    ZelMutexDestruct(&socket->lock);
    ZelTransportSocketDestructBase(&socket->head.header);
    ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
}

static void ConnectionFree_(Connection_* connection)
{
    ZelMutexLock(&connection->lock);
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    ZelTransportConnection* base = connection->baseConnection;
    connection->baseConnection = NULL;
    ZelMutexUnlock(&connection->lock);
    Socket_* socket = connection->socket;
    if (base != NULL)
        ZelTransportSocketDestroyConnection(socket->head.base, base);
    FreeQueue_(connection);
    if (connection->remoteAddress != NULL)
        ZelTransportAddressDestruct(connection->remoteAddress);
    ZelPacketStreamFramerDestruct(&connection->framer);
    ZelCallbackGuardDestruct(&connection->guard);
    ZelMutexDestruct(&connection->lock);
    ZelBool deferred = connection->destroyPending;
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
    if (!deferred)
        return;
    ZelMutexLock(&socket->lock);
    ZelBool freeSocket = --socket->pendingCount == 0 && socket->destroyPending;
    ZelMutexUnlock(&socket->lock);
    if (freeSocket)
        SocketFree_(socket);
}

/* Base events run between these two; a destroy asked for in between is finished by Leave_.
   Lock held on entry to both; Enter_ keeps it unless it answers false, Leave_ releases it. */
static ZelBool Enter_(Connection_* connection)
{
    if (ZelCallbackGuardEnter(&connection->guard))
        return ZEL_TRUE;
    ZelMutexUnlock(&connection->lock);
    return ZEL_FALSE;
}

static void Leave_(Connection_* connection)
{
    ZelMutexUnlock(&connection->lock);
    if (ZelCallbackGuardExit(&connection->guard))
        ConnectionFree_(connection);
}

static ZelTransportReceiver* Upper_(Connection_* connection)
{
    if (ZelCallbackGuardIsDisabled(&connection->guard))
        return NULL;
    return connection->socket->receiver.load();
}

/* Reports go out with the connection's lock released. */
static void ReportConnectComplete_(Connection_* connection, ZelBool success, ZelStatusCode status)
{
    ZelTransportReceiver* upper = Upper_(connection);
    if (upper == NULL || upper->plugIn->ConnectComplete == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ConnectComplete(upper, &connection->base, connection->userData, success ? 1 : 0, status);
    ZelMutexLock(&connection->lock);
}

static void ReportConnectionClosed_(Connection_* connection, ZelStatusCode status)
{
    ZelTransportReceiver* upper = Upper_(connection);
    if (upper == NULL || upper->plugIn->ConnectionClosed == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ConnectionClosed(upper, &connection->base, connection->userData, status);
    ZelMutexLock(&connection->lock);
}

static void ReportData_(Connection_* connection, const uint8_t* data, size_t length, const ZelSocketPacketInfo* info)
{
    ZelTransportReceiver* upper = Upper_(connection);
    if (upper == NULL || upper->plugIn->ProcessData == NULL)
        return;
    ZelMutexUnlock(&connection->lock);
    upper->plugIn->ProcessData(upper, &connection->base, connection->userData, data, length, 0, info);
    ZelMutexLock(&connection->lock);
}

/* ---- sending ---- */

/* The framer's header and the message go out as one gather write, without copying. */
static ZelBool FramerSend_(void*, const ZelTransportBuffer* buffers, uint32_t count, void* sendData)
{
    ZelTransportConnection* base = static_cast<ZelTransportConnection*>(sendData);
    if (base->plugIn->SendMsg != NULL)
        return ZelTransportConnectionSendMsg(base, buffers, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!ZelTransportConnectionSend(base, buffers[i].data, buffers[i].length))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Lock held. */
static ZelBool SendFramed_(Connection_* connection, const ZelDataBuffer* message)
{
    if (connection->baseConnection == NULL)
        return ZEL_FALSE;
    return ZelStreamFramerFrameBuffer(&connection->framer.header, message->data, message->size, ZEL_TRUE,
                                      FramerSend_, connection->baseConnection);
}

static ZelBool ZelCsQuiloProxyTcpTransportSendConnectRequest(Connection_* connection)
{
    AddressData_* data = DataOf_(connection->remoteAddress);
    ZelDataBuffer open;
    if (data == NULL || ZelCsQuiloProxyOpenTcpConstruct(&open, &data->targetText) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
        return ZEL_FALSE;
    }
    ZelBool sent = SendFramed_(connection, &open);
    ZelDataBufferDestruct(&open);
    return sent;
}

static ZelBool ZelCsQuiloProxyTcpTransportConnectionQueue_(Connection_* connection, const void* data, size_t length)
{
    ZelDataBuffer* message = ZelAllocatorNew_<ZelDataBuffer>(connection->allocator);
    if (message == NULL)
        return ZEL_FALSE;
    if (length > UINT32_MAX ||
        ZelCsQuiloProxyTcpDataConstruct(message, data, (uint32_t)length, ZEL_TRUE) == NULL)
    {
        ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
        return ZEL_FALSE;
    }
    if (ZelPointerListPushBack(&connection->sendQueue, message) == NULL)
    {
        ZelDataBufferDestruct(message);
        ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Lock held; one outgoing TcpData message, sent or queued by state. */
static ZelBool SendOne_(Connection_* connection, const void* data, size_t length, const char* failure)
{
    if (connection->state != ZEL_CS_QUILO_PROXY_TCP_OPEN)
        return ZelCsQuiloProxyTcpTransportConnectionQueue_(connection, data, length);
    ZelDataBuffer message;
    if (length > UINT32_MAX || ZelCsQuiloProxyTcpDataConstruct(&message, data, (uint32_t)length, ZEL_TRUE) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, failure, (void*)connection, (void*)connection->baseConnection);
        return ZEL_FALSE;
    }
    ZelBool sent = SendFramed_(connection, &message);
    ZelDataBufferDestruct(&message);
    return sent;
}

static ZelBool ZelCsQuiloProxyTcpTransportConnectionSend(ZelTransportConnection* base, const void* data, size_t length)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    ZelBool result = ZEL_FALSE;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) sending message", (void*)connection,
             (void*)connection->baseConnection);
        if (connection->remoteAddress == NULL)
            result = connection->baseConnection != NULL &&
                     ZelTransportConnectionSend(connection->baseConnection, data, length);
        else
            result = SendOne_(connection, data, length,
                              "Quilo Proxy connection %p (base %p) send message failed - TcpDataConstruct failed");
    }
    else if (connection->state != ZEL_CS_QUILO_PROXY_TCP_CLOSED)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) queuing message", (void*)connection,
             (void*)connection->baseConnection);
        result = SendOne_(connection, data, length, "");
    }
    ZelMutexUnlock(&connection->lock);
    return result;
}

static ZelBool ZelCsQuiloProxyTcpTransportConnectionSendMsg(ZelTransportConnection* base,
                                                            const ZelTransportBuffer* buffers, uint32_t count)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    ZelBool result = ZEL_FALSE;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN && connection->remoteAddress == NULL)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) sending message list", (void*)connection,
             (void*)connection->baseConnection);
        result = count > 0 && connection->baseConnection != NULL &&
                 ZelTransportConnectionSendMsg(connection->baseConnection, buffers, count);
    }
    else if (connection->state != ZEL_CS_QUILO_PROXY_TCP_CLOSED)
    {
        if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN)
            LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) sending message list", (void*)connection,
                 (void*)connection->baseConnection);
        else
            LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) queuing message list", (void*)connection,
                 (void*)connection->baseConnection);
        for (uint32_t i = 0; i < count; ++i)
        {
            result = SendOne_(connection, buffers[i].data, buffers[i].length,
                              "Quilo Proxy connection %p (base %p) send message list failed - TcpDataConstruct "
                              "failed");
            if (!result)
                break;
        }
    }
    ZelMutexUnlock(&connection->lock);
    return result;
}

/* ---- receiving ---- */

/* Lock held; one complete proxy message. */
static void ZelCsQuiloProxyTcpTransportFramerRecv(void*, const uint8_t* packet, uint32_t length, ZelBool,
                                                  const ZelSocketPacketInfo*, void* callbackData)
{
    Connection_* connection = static_cast<Connection_*>(callbackData);
    if (length == 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "FramerRecv %p provided zero length message.", (void*)connection);
        return;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "FramerRecv %p complete message received (len=%lu).", (void*)connection,
         (unsigned long)length);
    uint32_t type = ZelCsQuiloProxyMessageGetType(packet, length);
    switch (connection->state)
    {
    case ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY:
        LOG_(ZEL_LOGLEVEL_WARNING,
             "FramerRecv: Unexpected message received from QuiloProxy while opening TCP connection.");
        return;
    case ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN:
        if (type == ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_OPEN;
            LOG_(ZEL_LOGLEVEL_INFO, "FramerRecv: Quilo Proxy connection %p (base %p) complete through proxy server",
                 (void*)connection, (void*)connection->baseConnection);
            for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue);
                 node != ZelListEnd(&connection->sendQueue); node = ZelPointerListErase(&connection->sendQueue, node))
            {
                ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
                if (!SendFramed_(connection, message))
                    LOG_(ZEL_LOGLEVEL_WARNING, "FramerRecv: Could not send buffered data, data will be lost.");
                ZelDataBufferDestruct(message);
                ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
            }
            ReportConnectComplete_(connection, ZEL_TRUE, 0);
        }
        else if (type == ZEL_CSQUILOPROXY_OPEN_TCP_FAILED)
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) failed through proxy server",
                 (void*)connection, (void*)connection->baseConnection);
            ReportConnectComplete_(connection, ZEL_FALSE, ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_REFUSED);
        }
        else
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            LOG_(ZEL_LOGLEVEL_WARNING, "QuiloProxyReceiverProcessData: Unexpected message received from Quilo Proxy "
                                       "while waiting for connect result.");
            ReportConnectComplete_(connection, ZEL_FALSE, ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        return;
    case ZEL_CS_QUILO_PROXY_TCP_OPEN:
        if (type == ZEL_CSQUILOPROXY_TCP_DATA_PROXY)
        {
            uint32_t payloadLength = 0;
            const uint8_t* payload = ZelCsQuiloProxyTcpDataGetPayload(packet, length, &payloadLength);
            if (payload != NULL && payloadLength > 0)
            {
                ReportData_(connection, payload, payloadLength, NULL);
                return;
            }
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "FramerRecv: Empty or bad TcpData Message received from QuiloProxy, closing connection %p",
                 (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ReportConnectionClosed_(connection, ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        else if (type == ZEL_CSQUILOPROXY_TCP_CLOSED)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "FramerRecv: Received closed from QuiloProxy on connection %p", (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ReportConnectionClosed_(connection, ZEL_CS_QUILO_PROXY_TCP_STATUS_CLOSED_BY_PROXY);
        }
        else
        {
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "FramerRecv: Unexpected Message Type (%u) received from QuiloProxy, closing connection %p", type,
                 (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ReportConnectionClosed_(connection, ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        return;
    default:
        return;
    }
}

static ZelBool ZelCsQuiloProxyTcpTransportConnectionEnterFramer(Connection_* connection)
{
    if (connection->inFramer)
        return ZEL_FALSE;
    connection->inFramer = 1;
    connection->framerThread = ZelThreadGetCurrentId();
    return ZEL_TRUE;
}

static void ZelCsQuiloProxyReceiverProcessData(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                               void* userData, const uint8_t* data, size_t length, uint8_t,
                                               const ZelSocketPacketInfo* info)
{
    Connection_* connection = static_cast<Connection_*>(userData);
    LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) received data", (void*)connection,
         (void*)baseConnection);
    ZelMutexLock(&connection->lock);
    if (connection->baseConnection != baseConnection)
    {
        ZelMutexUnlock(&connection->lock);
        return;
    }
    if (!Enter_(connection))
        return;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY ||
        connection->state == ZEL_CS_QUILO_PROXY_TCP_CLOSED)
    {
        Leave_(connection);
        return;
    }
    if (connection->remoteAddress == NULL)
    {
        ReportData_(connection, data, length, info);
        Leave_(connection);
        return;
    }
    if (!ZelCsQuiloProxyTcpTransportConnectionEnterFramer(connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyReceiverProcessData connection %p (base %p) failed, framer already in use.",
             (void*)connection, (void*)baseConnection);
        Leave_(connection);
        return;
    }
    /* Fed in bounded pieces: the framer takes a 32-bit length. */
    size_t offset = 0;
    ZelBool ok = ZEL_TRUE;
    do
    {
        uint32_t piece = length - offset > UINT32_MAX ? UINT32_MAX : (uint32_t)(length - offset);
        ok = connection->framer.header.Parse(&connection->framer.header, connection->framer.header.userData,
                                             data + offset, piece, NULL, ZelCsQuiloProxyTcpTransportFramerRecv,
                                             connection);
        offset += piece;
    } while (ok && offset < length);
    if (!ok)
        LOG_(ZEL_LOGLEVEL_WARNING,
             "QuiloProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably invalid or "
             "corrupted.",
             (void*)connection, (void*)baseConnection);
    connection->inFramer = 0;
    Leave_(connection);
}

static void ZelCsQuiloProxyReceiverConnectComplete(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                                   void* userData, uint8_t success, ZelStatusCode status)
{
    Connection_* connection = static_cast<Connection_*>(userData);
    ZelMutexLock(&connection->lock);
    if (connection->baseConnection != baseConnection)
    {
        ZelMutexUnlock(&connection->lock);
        return;
    }
    if (!Enter_(connection))
        return;
    if (connection->state != ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY)
        connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) complete (success = %d, statusCode=%d)",
             (void*)connection, (void*)baseConnection, success, status);
        if (!success)
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ReportConnectComplete_(connection, ZEL_FALSE, status);
        }
        else
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN;
            if (!ZelCsQuiloProxyTcpTransportSendConnectRequest(connection))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
                connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
                ReportConnectComplete_(connection, ZEL_FALSE, ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_NOT_SENT);
            }
        }
    }
    Leave_(connection);
}

static void ZelCsQuiloProxyReceiverConnectionClosed(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                                    void* userData, ZelStatusCode status)
{
    Connection_* connection = static_cast<Connection_*>(userData);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) closed (statusCode=%d)", (void*)connection,
         (void*)baseConnection, status);
    ZelMutexLock(&connection->lock);
    if (connection->baseConnection != baseConnection)
    {
        ZelMutexUnlock(&connection->lock);
        return;
    }
    if (!Enter_(connection))
        return;
    uint32_t previous = connection->state;
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    if (previous == ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        ReportConnectComplete_(connection, ZEL_FALSE, status);
    }
    else if (previous == ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN)
        ReportConnectComplete_(connection, ZEL_FALSE, status);
    else if (previous == ZEL_CS_QUILO_PROXY_TCP_OPEN)
        ReportConnectionClosed_(connection, status);
    Leave_(connection);
}

static void* ZelCsQuiloProxyReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket*,
                                                  ZelTransportConnection* baseConnection, ZelTransport*)
{
    Socket_* socket = reinterpret_cast<ZelCsQuiloProxyTcpTransportReceiverRecord*>(receiver)->socket;
    ZelStatusCode status = 0;
    Connection_* connection =
        ZelCsQuiloProxyTcpTransportConnectionCreate(socket->transport, socket, baseConnection, NULL, NULL, &status);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyReceiverNewConnection: QuiloProxyTcpTransportConnectionCreate failed (statusCode=%d).",
             status);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy new incoming connection %p (base %p) created from socket %p",
         (void*)connection, (void*)baseConnection, (void*)socket);
    ZelTransportReceiver* upper = socket->receiver.load();
    void* user = upper != NULL && upper->plugIn->NewConnection != NULL
                     ? upper->plugIn->NewConnection(upper, &socket->head.header, &connection->base,
                                                    &socket->transport->head.transport)
                     : NULL;
    if (user == NULL)
    {
        /* The base transport destroys the base connection it offered. */
        connection->baseConnection = NULL;
        ConnectionFree_(connection);
        LOG_(ZEL_LOGLEVEL_ERROR, "QuiloProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return NULL;
    }
    connection->userData = user;
    return connection;
}

static void ReceiverProcessPacket_(ZelTransportReceiver*, ZelTransportSocket*, const uint8_t*, size_t,
                                   ZelTransport*, const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
}

/* ---- sockets ---- */

static ZelTransportSocket* ZelCsQuiloProxyTcpTransportCreateSocket(ZelTransport* base,
                                                                   const ZelTransportAddress* localAddress,
                                                                   ZelStatusCode* status)
{
    Transport_* transport = FromBase_(base);
    AddressData_* data = DataOf_(localAddress);
    if (localAddress == NULL || localAddress->transport != base || data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    Socket_* socket = ZelAllocatorNew_<Socket_>(transport->allocator);
    if (socket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: ZelAllocatorAllocate failed.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_ALLOCATION_FAILED);
        return NULL;
    }
    memset((void*)socket, 0, sizeof *socket);
    new (&socket->receiver) std::atomic<ZelTransportReceiver*>(nullptr);
    socket->transport = transport;
    socket->receiverRecord.receiver.plugIn = &transport->head.receiverTable;
    socket->receiverRecord.socket = socket;
    if (ZelTransportSocketConstructBase(&socket->head.header, &transport->head.socketTable) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: SocketConstructBase failed.");
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_SOCKET_BASE_FAILED);
        return NULL;
    }
    if (ZelMutexConstruct(&socket->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: SocketConstructBase failed.");
        ZelTransportSocketDestructBase(&socket->head.header);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_SOCKET_BASE_FAILED);
        return NULL;
    }
    ZelStatusCode baseStatus = 0;
    socket->head.base = ZelTransportCreateSocket(transport->effectiveBase, &data->baseLevelAddress, &baseStatus);
    if (socket->head.base == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).",
             baseStatus);
        ZelMutexDestruct(&socket->lock);
        ZelTransportSocketDestructBase(&socket->head.header);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        SetStatus_(status, baseStatus);
        return NULL;
    }
    if (!ZelTransportSocketAcceptsAddress(socket->head.base, &data->proxyServerAddress))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTcpTransportCreateSocket: Socket address not compatible with Quilo proxy address.");
        ZelTransportDestroySocket(transport->effectiveBase, socket->head.base);
        ZelMutexDestruct(&socket->lock);
        ZelTransportSocketDestructBase(&socket->head.header);
        ZelAllocatorDeallocate(transport->allocator, socket, sizeof *socket);
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_ADDRESS_NOT_ACCEPTED);
        return NULL;
    }
    SetStatus_(status, 0);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy TCP Client socket %p (base %p) created", (void*)socket,
         (void*)socket->head.base);
    return &socket->head.header;
}

static void ZelCsQuiloProxyTcpTransportDestroySocket(ZelTransport* base, ZelTransportSocket* header)
{
    Transport_* transport = FromBase_(base);
    if (header == NULL || header->plugIn != &transport->head.socketTable)
        return;
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Quilo Proxy TCP Client socket %p (base %p)", (void*)socket,
         (void*)socket->head.base);
    ZelMutexLock(&socket->lock);
    if (socket->pendingCount > 0)
    {
        socket->destroyPending = 1;
        ZelMutexUnlock(&socket->lock);
        LOG_(ZEL_LOGLEVEL_INFO,
             "Destroy of Quilo Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer",
             (void*)socket, (void*)socket->head.base);
        return;
    }
    ZelMutexUnlock(&socket->lock);
    SocketFree_(socket);
}

static ZelBool SocketStart_(ZelTransportSocket* header, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy TCP socket %p (base %p) starting", (void*)socket, (void*)socket->head.base);
    socket->receiver.store(receiver);
    return ZelTransportSocketStart(socket->head.base, &socket->receiverRecord.receiver, status);
}

static void SocketStop_(ZelTransportSocket* header)
{
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy TCP socket %p (base %p) stopping", (void*)socket, (void*)socket->head.base);
    ZelTransportSocketStop(socket->head.base);
    socket->receiver.store(nullptr);
}

/* Lock held. */
static ZelBool ZelCsQuiloProxyTcpTransportConnectionConnect(Connection_* connection, int32_t* progress,
                                                            ZelStatusCode* status)
{
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY;
    AddressData_* data = DataOf_(connection->remoteAddress);
    int32_t baseProgress = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelStatusCode baseStatus = 0;
    connection->baseConnection = ZelTransportSocketCreateConnection(
        connection->socket->head.base, &data->proxyServerAddress, connection, &baseProgress, &baseStatus);
    if (connection->baseConnection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
             baseStatus);
        SetStatus_(status, baseStatus);
        return ZEL_FALSE;
    }
    /* The caller always sees a connect in progress: the proxy's answer is still to come. */
    if (progress != NULL)
        *progress = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    if (baseProgress == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p to proxy server in progress", (void*)connection);
        return ZEL_TRUE;
    }
    connection->state = ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p to proxy server completed immediately, sending connect request",
         (void*)connection);
    if (!ZelCsQuiloProxyTcpTransportSendConnectRequest(connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
        connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
        if (progress != NULL)
            *progress = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_NOT_SENT);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelTransportConnection* ZelCsQuiloProxyTcpTransportSocketCreateConnection(ZelTransportSocket* header,
                                                                                 const ZelTransportAddress* remote,
                                                                                 void* user, int32_t* progress,
                                                                                 ZelStatusCode* status)
{
    Socket_* socket = SocketOf_(header);
    if (progress != NULL)
        *progress = 0;
    SetStatus_(status, 0);
    if (DataOf_(remote) == NULL || remote->transport != &socket->transport->head.transport)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportSocketCreateConnection: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    ZelStatusCode code = 0;
    Connection_* connection =
        ZelCsQuiloProxyTcpTransportConnectionCreate(socket->transport, socket, NULL, remote, user, &code);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed(statusCode=%d).", code);
        SetStatus_(status, code);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy TCP socket %p (base %p) creating outgoing connection %p", (void*)socket,
         (void*)socket->head.base, (void*)connection);
    ZelMutexLock(&connection->lock);
    ZelBool connected = ZelCsQuiloProxyTcpTransportConnectionConnect(connection, progress, &code);
    ZelMutexUnlock(&connection->lock);
    if (!connected)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed (statusCode=%d).",
             code);
        ConnectionFree_(connection);
        SetStatus_(status, code);
        return NULL;
    }
    return &connection->base;
}

static void ZelCsQuiloProxyTcpTransportConnectionDestroy(ZelTransportConnection* base)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Quilo Proxy connection %p (base %p)", (void*)connection,
         (void*)connection->baseConnection);
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    ZelMutexUnlock(&connection->lock);
    if (ZelCallbackGuardRetire(&connection->guard))
    {
        ConnectionFree_(connection);
        return;
    }
    /* Called from inside a report of this connection: the event's end frees it, and the socket
       waits for that. */
    Socket_* socket = connection->socket;
    ZelMutexLock(&socket->lock);
    ++socket->pendingCount;
    ZelMutexUnlock(&socket->lock);
    connection->destroyPending = 1;
    LOG_(ZEL_LOGLEVEL_INFO, "Destroy of Quilo Proxy connection %p (base %p) delayed until end of framer callback",
         (void*)connection, (void*)connection->baseConnection);
}

static void SocketDestroyConnection_(ZelTransportSocket* header, ZelTransportConnection* base)
{
    if (base == NULL)
        return;
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy TCP socket %p (base %p) destroying connection %p", (void*)socket,
         (void*)socket->head.base, (void*)base);
    ZelCsQuiloProxyTcpTransportConnectionDestroy(base);
}

/* A base-level address seen as an address of this transport, without target text of its own. */
static ZelBool WrapBaseAddress_(Transport_* transport, ZelTransportAddress* address, const ZelTransportAddress* level)
{
    ZelTransportAddressDestruct(address);
    if (ZelTransportAddressConstruct(address, &transport->head.transport) == NULL)
        return ZEL_FALSE;
    return ZelCsQuiloProxyTcpTransportAddressCreate(address, transport, &transport->proxyServerAddress, level, NULL,
                                                    0, transport->allocator) != NULL;
}

static ZelBool SocketGetLocalAddress_(ZelTransportSocket* header, ZelTransportAddress* address)
{
    Socket_* socket = SocketOf_(header);
    Transport_* transport = socket->transport;
    ZelTransportAddress level;
    if (ZelTransportAddressConstruct(&level, transport->effectiveBase) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelTransportSocketGetLocalAddress(socket->head.base, &level) &&
                 WrapBaseAddress_(transport, address, &level);
    ZelTransportAddressDestruct(&level);
    return ok;
}

static ZelBool SocketGetDscp_(ZelTransportSocket* header, int32_t* dscp)
{
    return ZelTransportSocketGetDscp(SocketOf_(header)->head.base, dscp);
}

static ZelBool SocketSetDscp_(ZelTransportSocket* header, int32_t dscp)
{
    return ZelTransportSocketSetDscp(SocketOf_(header)->head.base, dscp);
}

static ZelBool SocketAcceptsAddress_(ZelTransportSocket*, const ZelTransportAddress*)
{
    return ZEL_TRUE;
}

/* ---- connection table ---- */

static int32_t ConnectionGetState_(ZelTransportConnection* base)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    int32_t state;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_CLOSED)
        state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    else if (connection->state != ZEL_CS_QUILO_PROXY_TCP_OPEN)
        state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    else if (connection->baseConnection != NULL && connection->baseConnection->plugIn->GetState != NULL)
        state = ZelTransportConnectionGetState(connection->baseConnection);
    else
        state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    ZelMutexUnlock(&connection->lock);
    return state;
}

static void ConnectionShutDown_(ZelTransportConnection* base)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN && connection->baseConnection != NULL)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) shutting down", (void*)connection,
             (void*)connection->baseConnection);
        if (connection->baseConnection->plugIn->ShutDown != NULL)
            ZelTransportConnectionShutDown(connection->baseConnection);
    }
    ZelMutexUnlock(&connection->lock);
}

template <ZelBool (*Read)(ZelTransportConnection*, ZelTransportAddress*)>
static ZelBool ConnectionGetBaseAddress_(ZelTransportConnection* base, ZelTransportAddress* address)
{
    Connection_* connection = ConnectionOf_(base);
    Transport_* transport = connection->transport;
    ZelTransportAddressDestruct(address);
    if (ZelTransportAddressConstruct(address, &transport->head.transport) == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&connection->lock);
    ZelBool ok = ZEL_FALSE;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN && connection->baseConnection != NULL)
    {
        ZelTransportAddress level;
        if (ZelTransportAddressConstruct(&level, transport->effectiveBase) != NULL)
        {
            ok = Read(connection->baseConnection, &level) && WrapBaseAddress_(transport, address, &level);
            ZelTransportAddressDestruct(&level);
        }
    }
    ZelMutexUnlock(&connection->lock);
    return ok;
}

static ZelBool ConnectionReadLocal_(ZelTransportConnection* c, ZelTransportAddress* a)
{
    return c->plugIn->GetLocalAddress != NULL && ZelTransportConnectionGetLocalAddress(c, a);
}

static ZelBool ConnectionReadRemote_(ZelTransportConnection* c, ZelTransportAddress* a)
{
    return c->plugIn->GetRemoteAddress != NULL && ZelTransportConnectionGetRemoteAddress(c, a);
}

static uint32_t ConnectionGetRemoteAddressStr_(ZelTransportConnection* base, char* buffer, uint32_t size)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    uint32_t length = 0;
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_OPEN && connection->baseConnection != NULL)
        length = ZelTransportConnectionGetRemoteAddressStr(connection->baseConnection, buffer, size);
    else if (size > 0)
        buffer[0] = 0;
    ZelMutexUnlock(&connection->lock);
    return length;
}

/* Buffer sizes, DSCP and the flag pair go to the base connection while this one is not closed. */
template <typename T, ZelBool (*Forward)(ZelTransportConnection*, T)>
static ZelBool Forward_(ZelTransportConnection* base, T value)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    ZelBool ok = connection->state != ZEL_CS_QUILO_PROXY_TCP_CLOSED && connection->baseConnection != NULL &&
                 Forward(connection->baseConnection, value);
    ZelMutexUnlock(&connection->lock);
    return ok;
}

/* ---- the transport ---- */

ZelCsQuiloProxyTcpTransport* ZelCsQuiloProxyTcpTransportConstruct(ZelCsQuiloProxyTcpTransport* transport,
                                                                  const char* addressType,
                                                                  ZelTransport* baseTransport, uint8_t useTls,
                                                                  uint8_t tls12Only, const ZelString* caList,
                                                                  const ZelString* proxyAddress,
                                                                  ZelAllocator* allocator)
{
    if (transport == NULL || baseTransport == NULL || proxyAddress == NULL || allocator == NULL)
        return NULL;
    memset((void*)transport, 0, sizeof *transport);
    transport->allocator = allocator;
    transport->baseTransport = baseTransport;
    transport->effectiveBase = baseTransport;
    transport->useTls = useTls ? 1 : 0;
    transport->tls12Only = tls12Only ? 1 : 0;
    transport->hasCaList = caList != NULL && caList->size > 0;
    if (transport->useTls)
    {
        if (ZelCsTlsTransportConstruct(&transport->tlsTransport, NULL, baseTransport, NULL, allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportConstruct: TlsTransportConstruct failed.");
            return NULL;
        }
        transport->effectiveBase = &transport->tlsTransport.base;
    }
    const char* failure = NULL;
    int built = 0;
    if ((transport->hasCaList ? ZelStringConstructCopy(&transport->caList, caList)
                              : ZelStringConstructDefault(&transport->caList, allocator)) == NULL)
        failure = "ProxyTcpTransportConstruct: String construct of caList failed.";
    else if (++built, ZelStringConstructCStr(&transport->cipherList, kCipherList_, allocator) == NULL)
        failure = "ProxyTcpTransportConstruct: String construct of ciphers failed.";
    else if (++built, ZelTransportAddressConstructFromString(&transport->proxyServerAddress, transport->effectiveBase,
                                                             proxyAddress->data, proxyAddress->size) == NULL)
        failure = "ProxyTcpTransportConstruct: TransportAddressConstructFromString failed.";
    else if (++built, ZelStringConstructCStr(&transport->head.addressType,
                                             addressType != NULL ? addressType : "QuiloProxyTCP", allocator) == NULL)
        failure = "ProxyTcpTransportConstruct: StringConstructCStr of addressType failed.";
    else if (++built, ZelStringConstructFormatted(&transport->head.plugInName, allocator, "%s/%s",
                                                  "ZelCsQuiloProxyTcp",
                                                  ZelTransportGetPlugInName(transport->effectiveBase)) == NULL)
        failure = "ProxyTcpTransportConstruct: StringConstructCStr of plugInName failed.";
    if (failure != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", failure);
        if (built > 3)
            ZelStringDestruct(&transport->head.addressType);
        if (built > 2)
            ZelTransportAddressDestruct(&transport->proxyServerAddress);
        if (built > 1)
            ZelStringDestruct(&transport->cipherList);
        if (built > 0)
            ZelStringDestruct(&transport->caList);
        if (transport->useTls)
            ZelCsTlsTransportDestruct(&transport->tlsTransport);
        return NULL;
    }
    ZelTransportPlugInConstruct(&transport->head.transportTable, ZelCsQuiloProxyTcpTransportCreateSocket, NULL,
                                ZelCsQuiloProxyTcpTransportDestroySocket, ConstructAddress_,
                                ConstructAddressFromSocketAddress_, ConstructAddressFromString_,
                                CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_,
                                ZelTransportGetAddressTypeText_, GetPlugInName_, ZelTransportAnswerTrue,
                                ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse);
    ZelTransportSocketPlugInConstruct(&transport->head.socketTable, SocketStart_, NULL, SocketStop_,
                                      ZelCsQuiloProxyTcpTransportSocketCreateConnection, SocketDestroyConnection_,
                                      SocketGetLocalAddress_, NULL, NULL, NULL, NULL, SocketGetDscp_, SocketSetDscp_,
                                      SocketAcceptsAddress_);
    ZelTransportConnectionPlugInConstruct(
        &transport->head.connectionTable, ConnectionGetState_, ConnectionShutDown_,
        ZelCsQuiloProxyTcpTransportConnectionSend, ZelCsQuiloProxyTcpTransportConnectionSendMsg,
        ConnectionGetBaseAddress_<ConnectionReadLocal_>, ConnectionGetBaseAddress_<ConnectionReadRemote_>,
        ConnectionGetRemoteAddressStr_, Forward_<int32_t*, ZelTransportConnectionGetSendBufferSize>,
        Forward_<int32_t, ZelTransportConnectionSetSendBufferSize>,
        Forward_<int32_t*, ZelTransportConnectionGetReceiveBufferSize>,
        Forward_<int32_t, ZelTransportConnectionSetReceiveBufferSize>,
        Forward_<int32_t*, ZelTransportConnectionGetDscp>, Forward_<int32_t, ZelTransportConnectionSetDscp>,
        Forward_<uint8_t*, ZelTransportConnectionGetFurther>, Forward_<uint8_t, ZelTransportConnectionSetFurther>,
        NULL, NULL);
    ZelTransportReceiverPlugInConstruct(&transport->head.receiverTable, ZelCsQuiloProxyReceiverNewConnection, NULL,
                                        NULL, ZelCsQuiloProxyReceiverConnectComplete,
                                        ZelCsQuiloProxyReceiverConnectionClosed, ZelCsQuiloProxyReceiverProcessData,
                                        ReceiverProcessPacket_);
    transport->head.transport.plugIn = &transport->head.transportTable;
    LOG_(ZEL_LOGLEVEL_INFO,
         "Quilo Proxy TCP Client transport %p constructed (addressType:%s, proxyAddress:%s, useTls:%d, "
         "useTls12Only:%d, caList=%s)",
         (void*)transport, transport->head.addressType.data, proxyAddress->data, transport->useTls,
         transport->tls12Only, transport->hasCaList ? transport->caList.data : "NULL");
    return transport;
}

void ZelCsQuiloProxyTcpTransportDestruct(ZelCsQuiloProxyTcpTransport* transport)
{
    if (transport == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "Destructing Quilo Proxy TCP Client transport %p", (void*)transport);
    ZelStringDestruct(&transport->head.plugInName);
    ZelStringDestruct(&transport->head.addressType);
    ZelTransportAddressDestruct(&transport->proxyServerAddress);
    ZelStringDestruct(&transport->caList);
    ZelStringDestruct(&transport->cipherList);
    if (transport->useTls)
        ZelCsTlsTransportDestruct(&transport->tlsTransport);
}
