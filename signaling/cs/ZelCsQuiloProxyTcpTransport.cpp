/*
 * Carries TCP connections through a proxy and presents them as an ordinary transport stacked on a
 * base transport, with an optional TLS layer between. An outgoing connection first connects to the
 * proxy, then sends a framed open request naming the target, and counts as open once the proxy
 * agrees; data sent before that waits in a queue. From then on outgoing bytes are wrapped in
 * TcpData messages and the framer cuts the incoming stream back into messages. Accepted
 * connections have no remote address and pass bytes through unchanged. Destruction asked for
 * inside a callback is put off until the event ends.
 */
#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "transport/ZelSocketAddress.h"
#include "web/ZelCsProxyLink.h"
#include "web/ZelCsQuiloProxy.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelCsQuiloProxyGetLogCategory(), __VA_ARGS__)

/* NULL and anonymous suites stay out even when the link has no CA list of its own. */
static const char kCipherList_[] = "HIGH+AES:!eNULL:!aNULL";

typedef ZelCsQuiloProxyTcpTransport Transport_;
typedef ZelCsQuiloProxyTcpTransportSocket Socket_;
typedef ZelCsQuiloProxyTcpTransportConnection Connection_;
typedef ZelCsQuiloProxyTcpTransportAddressData AddressData_;

// Declared ahead, like the two functions after it, because the bodies in Link_ call them before
// their definitions.
static Connection_* ZelCsQuiloProxyTcpTransportConnectionCreate(Transport_* transport, Socket_* socket,
                                                                ZelTransportConnection* baseConnection,
                                                                const ZelTransportAddress* remoteAddress,
                                                                void* user, ZelStatusCode* status);
static void ConnectionFree_(Connection_* connection);
static ZelBool WrapBaseAddress_(Transport_* transport, ZelTransportAddress* address,
                                const ZelTransportAddress* level);

/* Its own type in each file: the shared templates are instantiated once per transport. */
namespace
{
// Compile-time description of this transport for the shared ZelCsProxyLink templates: its types,
// state values, status codes, log names and a few hooks. The templates reach this file's code
// through these members, so renaming one or changing a signature breaks their instantiation.
struct Link_
{
    typedef Transport_ Transport;
    typedef Socket_ Socket;
    typedef Connection_ Connection;
    static constexpr uint32_t kOpen = ZEL_CS_QUILO_PROXY_TCP_OPEN;
    static constexpr uint32_t kClosed = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    static constexpr const char* kName = "Quilo Proxy";
    static constexpr const char* kReceiverName = "QuiloProxy";
    static constexpr const char* kCreateName = "QuiloProxyTcpTransportConnectionCreate";
    static int Category() { return ZelCsQuiloProxyGetLogCategory(); }
    // The TLS layer when TLS is on, else the transport given at construction. Shared code has to
    // go through this and not baseTransport, or it would bypass TLS.
    static ZelTransport* BaseInUse(Transport_* transport) { return transport->effectiveBase; }
    static ZelBool WrapBaseAddress(Transport_* transport, ZelTransportAddress* address,
                                   const ZelTransportAddress* level)
    {
        return WrapBaseAddress_(transport, address, level);
    }
    // The two NULLs are the remote address and the user pointer. A missing remote address marks
    // the connection as accepted, which makes the send and receive paths skip framing, and the
    // base connection passed in makes it start in the open state.
    static Connection_* CreateIncoming(Socket_* socket, ZelTransportConnection* accepted,
                                       ZelStatusCode* status)
    {
        return ZelCsQuiloProxyTcpTransportConnectionCreate(socket->transport, socket, accepted, NULL, NULL,
                                                           status);
    }
    static void Free(Connection_* connection) { ConnectionFree_(connection); }
    static constexpr const char* kCreateSocketName = "ProxyTcpTransportCreateSocket";
    static constexpr const char* kProxyKind = "Quilo proxy";
    static constexpr const char* kSocketName = "Quilo Proxy TCP Client socket";
    static constexpr ZelStatusCode kAllocationFailed = ZEL_CS_QUILO_PROXY_TCP_STATUS_ALLOCATION_FAILED;
    static constexpr ZelStatusCode kSocketBaseFailed = ZEL_CS_QUILO_PROXY_TCP_STATUS_SOCKET_BASE_FAILED;
    static constexpr ZelStatusCode kAddressNotAccepted = ZEL_CS_QUILO_PROXY_TCP_STATUS_ADDRESS_NOT_ACCEPTED;
    static ZelBool SocketConstruct(Socket_* socket) { return ZelMutexConstruct(&socket->lock) != NULL; }
    static void SocketDestruct(Socket_* socket) { ZelMutexDestruct(&socket->lock); }
    static constexpr const char* kStartStopName = "Quilo Proxy TCP socket";
};
} // namespace

// This cast and the two after it need the base structure to sit at offset zero. The transport is
// handed out as &head.transport, a socket as &head.header and a connection as &base, so placing a
// member before any of these would make the casts yield wrong pointers.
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
    // The flag tells only that some transport attached data, not that it was this one. The callers
    // that accept addresses from outside therefore also compare address->transport with their own
    // transport before they use the result.
    if (address == NULL || !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA))
        return NULL;
    return static_cast<AddressData_*>(address->plugInData);
}

static ZelBool ZelCsQuiloProxyTcpTransportAddressString_(ZelString* string, const ZelTransportAddress* address,
                                                         ZelAllocator* allocator)
{
    char text[256];
    // The return value is the full text length even when the buffer is too small, so it tells
    // whether the text fitted. A length of 255 fits with its terminator and is copied from the
    // stack buffer; 256 or more takes the second route, which formats straight into the string.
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

// Releases in the reverse order of construction and frees the block with the allocator stored in
// it. All three members must have been constructed, which is why the early failure paths of the
// create function unwind by hand instead of calling this.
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
    // strstr needs terminated text, and the PEM header decides which argument carries the list.
    // With the header found, the list goes in as text and the file name is NULL; without it, the
    // other way round; with no list, both are NULL.
    ZelBool pem = list != NULL && strstr(list->data, "-----BEGIN") != NULL;
    ZelBool ok = ZelCsTlsTransportAddressSetTlsInfo(address, NULL, NULL, NULL, pem ? NULL : list, pem ? list : NULL,
                                                    ZEL_FALSE, ZEL_TRUE);
    ok = ok && ZelCsTlsTransportAddressSetTlsCipherList(address, &transport->cipherList);
    if (!ok)
        return ZEL_FALSE;
    // Reached only after the TLS info and the cipher list were both accepted, so a failure above
    // leaves through the early return with these settings not made.
    ZelCsTlsTransportAddressSetVerifyHostName(address);
    ZelCsTlsTransportAddressSetTls12Only(address, transport->tls12Only);
    return ZEL_TRUE;
}

// Attaches this transport's own data to out: the proxy to connect to, an address on the base
// level, and the target text that is later sent in the open request. A NULL baseLevelAddress gives
// a fresh address on the proxy address's transport, and a NULL text is replaced by the base-level
// address written as text. Until the data is attached this function owns it, so each failure exit
// undoes exactly what was built so far and returns NULL.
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
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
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
    // Done on the private copy, so the caller's address keeps its own settings. Copying an address
    // comes through here again, which means a copy gets its TLS settings from the transport
    // afresh.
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
    // Ownership passes here. On success the data belongs to out and is released by
    // DestructAddressPlugInData_; on failure it is still ours, and since it is complete by now,
    // AddressDataFree_ can release it.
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

// Passes neither a base-level address nor text, so the target text becomes whatever the fresh
// base-level address prints as. Such an address suits a local socket address more than a target.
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
    // The temporary is built on effectiveBase, so with TLS on it is an address of the TLS layer,
    // the kind on which the TLS settings can be made. It is destructed whether or not the create
    // call succeeds, because that call keeps its own copy.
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
    // The text is passed whether or not the base could parse it, so the proxy is sent the name as
    // the caller wrote it and not a form the base has normalized.
    ZelTransportAddress* result =
        ZelCsQuiloProxyTcpTransportAddressCreate(address, transport, &transport->proxyServerAddress,
                                                 haveLevel ? &level : NULL, text, (uint32_t)length, transport->allocator);
    // When parsing failed, level was never constructed and must not be destructed.
    if (haveLevel)
        ZelTransportAddressDestruct(&level);
    return result;
}

static ZelBool CopyAddressPlugInData_(ZelTransport* base, ZelTransportAddress* destination,
                                      const ZelTransportAddress*, const void* plugInData)
{
    // Rebuilds the data through the create function instead of copying fields, so the copy owns
    // its own strings and addresses and can outlive the source. The text argument is kept non-NULL
    // even if the string has no buffer, because NULL would make the create function derive a text
    // from the base-level address, and the copy could then differ from its source.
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

// Returns the full length of the target text and not the number of characters written, so a caller
// can spot truncation: a result of 300 for a buffer of 256 means the text was cut. An address
// without data or text gives zero and, if there is room, a terminated empty buffer.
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

/* ---- connections ---- */

static void FreeQueue_(Connection_* connection)
{
    // Erase returns the node after the erased one, so the loop advances by erasing and must not
    // also step the node. The queue owns its messages: both the contents and the block have to be
    // released before the node goes.
    for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue); node != ZelListEnd(&connection->sendQueue);
         node = ZelPointerListErase(&connection->sendQueue, node))
    {
        ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
        ZelDataBufferDestruct(message);
        ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
    }
}

// Builds a connection but does not connect it. baseConnection and remoteAddress select the kind:
// an accepted connection brings the first and no second, an outgoing one the reverse. Each failure
// exit takes down what was already built in reverse order, stores a status and returns NULL.
// baseConnection is not destroyed on failure, so it stays with the caller.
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
    // Clearing the block makes remoteAddress NULL and inFramer and destroyPending zero, values
    // that later code tests without their being set here.
    memset((void*)connection, 0, sizeof *connection);
    connection->allocator = transport->allocator;
    if (ZelMutexConstruct(&connection->lock) == NULL)
    {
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
        // The pointer refers to the copy embedded in the connection and doubles as a flag: NULL
        // means accepted and unframed. The connection must not be moved in memory, since the
        // pointer would keep referring to the old place.
        connection->remoteAddress = &connection->remoteAddressCopy;
    }
    connection->base.plugIn = &transport->head.connectionTable;
    connection->transport = transport;
    connection->socket = socket;
    connection->userData = user;
    connection->baseConnection = baseConnection;
    // An accepted link is usable at once. An outgoing one has to pass through connecting and
    // waiting for the proxy's answer before it reaches the open state.
    connection->state =
        baseConnection != NULL ? ZEL_CS_QUILO_PROXY_TCP_OPEN : ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) created", (void*)connection, (void*)baseConnection);
    return connection;
}

// Final release, run once nothing uses the connection any more: directly when a connect fails or
// the guard retires it, or at the end of the event during which it was destroyed. The caller must
// not hold the connection's lock, which is taken here and then destructed.
static void ConnectionFree_(Connection_* connection)
{
    ZelMutexLock(&connection->lock);
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    // The base connection is detached under the lock but destroyed after it is released, so that a
    // base callback wanting this lock during the destroy is not blocked by us. The NULL left
    // behind makes SendFramed_ refuse.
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
    // Read before the block is freed, as the socket pointer was above. Only a connection whose
    // destruction was put off was counted in pendingCount, so the others return without touching
    // the count.
    ZelBool deferred = connection->destroyPending;
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
    if (!deferred)
        return;
    ZelMutexLock(&socket->lock);
    // Decrement and test happen under one lock, so just one caller sees the count reach zero. With
    // two connections pending and the socket's destruction already requested, the first takes the
    // count from 2 to 1 and leaves the socket alone; the second takes it to 0 and frees it.
    // Without that request the socket lives on.
    ZelBool freeSocket = --socket->pendingCount == 0 && socket->destroyPending;
    ZelMutexUnlock(&socket->lock);
    if (freeSocket)
        ZelCsProxyLinkSocketFree<Link_>(socket);
}

/* ---- sending ---- */

/* The framer's header and the message go out as one gather write, without copying. */
static ZelBool FramerSend_(void*, const ZelTransportBuffer* buffers, uint32_t count, void* sendData)
{
    ZelTransportConnection* base = static_cast<ZelTransportConnection*>(sendData);
    // A base without a gather call gets the pieces one by one. That keeps the byte order on the
    // wire only because the connection's lock is held for the whole message, so another sender
    // cannot slip in between header and body.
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
    // The base is missing until the connect call has returned one and again after ConnectionFree_
    // has detached it.
    if (connection->baseConnection == NULL)
        return ZEL_FALSE;
    return ZelStreamFramerFrameBuffer(&connection->framer.header, message->data, message->size, ZEL_TRUE,
                                      FramerSend_, connection->baseConnection);
}

// Called as soon as the link to the proxy is up, with the state already set to waiting. It uses
// SendFramed_ directly: SendOne_ would put the request in the queue, and the queue is emptied only
// after the proxy has answered this very request.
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

// Wraps the bytes as a TcpData message right away, so emptying the queue later only has to add the
// framing, and the caller's buffer is not needed after the return. Once the push succeeds the
// queue owns the message; before that, each failure releases it here.
static ZelBool ZelCsQuiloProxyTcpTransportConnectionQueue_(Connection_* connection, const void* data, size_t length)
{
    ZelDataBuffer* message = ZelAllocatorNew_<ZelDataBuffer>(connection->allocator);
    if (message == NULL)
        return ZEL_FALSE;
    // The message constructor takes a 32-bit length. Testing the size first keeps the cast from
    // silently cutting a longer one.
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
    // Callers have already dealt with the closed state, so anything other than open here means
    // that the connect is still under way. The failure text is used below as a format with two
    // pointers, so it needs two %p; the queueing path returns before that log.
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
        // An accepted connection has no proxy protocol on it, so the bytes go to the base as they
        // are. Framing them would put header bytes into the peer's stream.
        if (connection->remoteAddress == NULL)
            result = connection->baseConnection != NULL &&
                     ZelTransportConnectionSend(connection->baseConnection, data, length);
        else
            result = SendOne_(connection, data, length,
                              "Quilo Proxy connection %p (base %p) send message failed - TcpDataConstruct failed");
    }
    else if (connection->state != ZEL_CS_QUILO_PROXY_TCP_CLOSED)
    {
        // A true result on this path means that the data was queued, not that it was sent. If the
        // proxy refuses the target later, the queued data is released together with the
        // connection.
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
    // Only an open, accepted connection can hand the whole list to the base in one call. An
    // outgoing one has to wrap its data first, so it takes the loop below.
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
        // Each piece with content becomes a TcpData message of its own. Lengths 5, 0 and 3 give
        // two messages and a true result; 0 and 0, or a count of zero, leave result at its initial
        // false. The loop stops at the first failure, and pieces before it stay sent or queued, so
        // false does not mean that nothing went out.
        for (uint32_t i = 0; i < count; ++i)
        {
            /* An empty piece of a gathered send carries nothing; only a send of nothing at all fails. */
            if (buffers[i].length == 0)
                continue;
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
    // One read can hold several messages, so the state is looked at afresh for each. If a read
    // brings the open success followed by data, the first message takes the waiting branch and
    // switches the state, and the second is then delivered by the open branch.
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
            // The queue is emptied before the owner hears of the connect, so data accepted earlier
            // goes out ahead of anything the owner sends from that report. The messages were
            // wrapped when they were queued and need only framing. As in FreeQueue_, erasing is
            // what moves the loop on.
            for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue);
                 node != ZelListEnd(&connection->sendQueue); node = ZelPointerListErase(&connection->sendQueue, node))
            {
                ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
                if (!SendFramed_(connection, message))
                    LOG_(ZEL_LOGLEVEL_WARNING, "FramerRecv: Could not send buffered data, data will be lost.");
                ZelDataBufferDestruct(message);
                ZelAllocatorDeallocate(connection->allocator, message, sizeof *message);
            }
            ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_TRUE, 0);
        }
        else if (type == ZEL_CSQUILOPROXY_OPEN_TCP_FAILED)
        {
            // The state is set before the report, here and in the other branches that end the
            // connection. A close event from the base that follows then finds the state closed and
            // reports nothing more, so the owner is told of the end once.
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) failed through proxy server",
                 (void*)connection, (void*)connection->baseConnection);
            ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE,
                                                       ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_REFUSED);
        }
        else
        {
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            LOG_(ZEL_LOGLEVEL_WARNING, "QuiloProxyReceiverProcessData: Unexpected message received from Quilo Proxy "
                                       "while waiting for connect result.");
            ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE,
                                                       ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        return;
    case ZEL_CS_QUILO_PROXY_TCP_OPEN:
        if (type == ZEL_CSQUILOPROXY_TCP_DATA_PROXY)
        {
            // The payload points into the framer's packet, so it is good for the length of this
            // report. Data without payload is treated as a protocol error, like an unknown message
            // type, and ends the connection.
            uint32_t payloadLength = 0;
            const uint8_t* payload = ZelCsQuiloProxyTcpDataGetPayload(packet, length, &payloadLength);
            if (payload != NULL && payloadLength > 0)
            {
                ZelCsProxyLinkReportData<Link_>(connection, payload, payloadLength, NULL);
                return;
            }
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "FramerRecv: Empty or bad TcpData Message received from QuiloProxy, closing connection %p",
                 (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ZelCsProxyLinkReportConnectionClosed<Link_>(connection,
                                                        ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        else if (type == ZEL_CSQUILOPROXY_TCP_CLOSED)
        {
            // Here the proxy's link to the target has ended while our link to the proxy may still
            // be up. The base connection is not destroyed here; that happens when the owner
            // destroys this connection.
            LOG_(ZEL_LOGLEVEL_INFO, "FramerRecv: Received closed from QuiloProxy on connection %p", (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ZelCsProxyLinkReportConnectionClosed<Link_>(connection,
                                                        ZEL_CS_QUILO_PROXY_TCP_STATUS_CLOSED_BY_PROXY);
        }
        else
        {
            LOG_(ZEL_LOGLEVEL_WARNING,
                 "FramerRecv: Unexpected Message Type (%u) received from QuiloProxy, closing connection %p", type,
                 (void*)connection);
            connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
            ZelCsProxyLinkReportConnectionClosed<Link_>(connection,
                                                        ZEL_CS_QUILO_PROXY_TCP_STATUS_UNEXPECTED_MESSAGE);
        }
        return;
    // A closed connection ignores what is left. This matters when a message that closed it was
    // followed by others in the same read.
    default:
        return;
    }
}

static ZelBool ZelCsQuiloProxyTcpTransportConnectionEnterFramer(Connection_* connection)
{
    // The framer keeps a partly read message between calls, so a second parse started inside the
    // first would mix up its position. The caller that gets true has to clear inFramer when its
    // parse is done; one that gets false must leave it alone.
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
    LOG_(ZEL_LOGLEVEL_DEBUG, "Quilo Proxy connection %p (base %p) received data", userData,
         (void*)baseConnection);
    // NULL means that there is no connection to work on and nothing to leave. Once a connection is
    // returned, each way out has to call ZelCsProxyLinkLeave exactly once, and the framer callback
    // relies on the lock being held in between.
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
        return;
    // Bytes that come before the open request was sent, or after the end, belong to no exchange
    // and are dropped.
    if (connection->state == ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY ||
        connection->state == ZEL_CS_QUILO_PROXY_TCP_CLOSED)
    {
        ZelCsProxyLinkLeave<Link_>(connection);
        return;
    }
    // Raw bytes of an accepted connection go to the owner as they came, with their packet info.
    // The framed path has no such info to give and reports NULL.
    if (connection->remoteAddress == NULL)
    {
        ZelCsProxyLinkReportData<Link_>(connection, data, length, info);
        ZelCsProxyLinkLeave<Link_>(connection);
        return;
    }
    if (!ZelCsQuiloProxyTcpTransportConnectionEnterFramer(connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "QuiloProxyReceiverProcessData connection %p (base %p) failed, framer already in use.",
             (void*)connection, (void*)baseConnection);
        ZelCsProxyLinkLeave<Link_>(connection);
        return;
    }
    /* Fed in bounded pieces: the framer takes a 32-bit length. */
    size_t offset = 0;
    ZelBool ok = ZEL_TRUE;
    do
    {
        // Takes as much as fits in 32 bits. For 5368709120 bytes the first piece is 4294967295 and
        // the second the remaining 1073741825. The loop tests at its end, so an empty read still
        // makes one parse call, with length zero.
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
    // Has to come before the leave call: if the owner destroyed the connection from a report
    // during the parse, ending the event frees it, and it may not be touched afterwards.
    connection->inFramer = 0;
    ZelCsProxyLinkLeave<Link_>(connection);
}

static void* ZelCsQuiloProxyReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                                  ZelTransportConnection* baseConnection,
                                                  ZelTransport* transport)
{
    // The shared template accepts the link and gets the connection object for it through
    // Link_::CreateIncoming.
    return ZelCsProxyLinkReceiverNewConnection<Link_>(receiver, socket, baseConnection, transport);
}

static void ZelCsQuiloProxyReceiverConnectComplete(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                                   void* userData, uint8_t success, ZelStatusCode status)
{
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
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
            ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE, status);
        }
        else
        {
            // The link to the proxy is up, but the target is not reached yet, so success is not
            // reported here. The state changes before the request goes out because the framer
            // callback accepts the proxy's answer only while waiting for it. The owner hears of
            // success when that answer arrives.
            connection->state = ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN;
            if (!ZelCsQuiloProxyTcpTransportSendConnectRequest(connection))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
                connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
                ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE,
                                                           ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_NOT_SENT);
            }
        }
    }
    ZelCsProxyLinkLeave<Link_>(connection);
}

static void ZelCsQuiloProxyReceiverConnectionClosed(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                                    void* userData, ZelStatusCode status)
{
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p (base %p) closed (statusCode=%d)", userData,
         (void*)baseConnection, status);
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
        return;
    // The old state decides how the end is told. Before the connection was open, it is a connect
    // that failed, whether the proxy had been reached or not; afterwards it is a close. If the
    // state was already closed there is no report, as the owner was told before or asked for the
    // end itself.
    uint32_t previous = connection->state;
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CLOSED;
    if (previous == ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE, status);
    }
    else if (previous == ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN)
        ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE, status);
    else if (previous == ZEL_CS_QUILO_PROXY_TCP_OPEN)
        ZelCsProxyLinkReportConnectionClosed<Link_>(connection, status);
    ZelCsProxyLinkLeave<Link_>(connection);
}

/* ---- sockets ---- */

static ZelTransportSocket* ZelCsQuiloProxyTcpTransportCreateSocket(ZelTransport* base,
                                                                   const ZelTransportAddress* localAddress,
                                                                   ZelStatusCode* status)
{
    Transport_* transport = FromBase_(base);
    AddressData_* data = DataOf_(localAddress);
    // The local address must carry this transport's data, because both addresses needed by the
    // shared code are taken from it: the base-level one and the proxy's. The code is collected in
    // a local variable so that status may be NULL.
    if (localAddress == NULL || localAddress->transport != base || data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportCreateSocket: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_QUILO_PROXY_TCP_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    ZelStatusCode code = 0;
    Socket_* socket = ZelCsProxyLinkSocketCreate<Link_>(transport, &data->baseLevelAddress,
                                                        &data->proxyServerAddress, &code);
    SetStatus_(status, code);
    return socket != NULL ? &socket->head.header : NULL;
}

static void ZelCsQuiloProxyTcpTransportDestroySocket(ZelTransport* base, ZelTransportSocket* header)
{
    Transport_* transport = FromBase_(base);
    // Comparing the table address shows whether the socket was made by this very transport object.
    // NULL and sockets of others are ignored.
    if (header == NULL || header->plugIn != &transport->head.socketTable)
        return;
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Quilo Proxy TCP Client socket %p (base %p)", (void*)socket,
         (void*)socket->head.base);
    ZelMutexLock(&socket->lock);
    // pendingCount covers only connections whose destruction is waiting for the end of an event,
    // not those still in use. Live connections do not hold the socket back, yet ConnectionFree_
    // uses it, so the owner has to destroy them first. With something pending, the last such
    // connection frees the socket.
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
    ZelCsProxyLinkSocketFree<Link_>(socket);
}

/* Lock held. */
static ZelBool ZelCsQuiloProxyTcpTransportConnectionConnect(Connection_* connection, int32_t* progress,
                                                            ZelStatusCode* status)
{
    // Connects the base to the proxy, not to the target; the target travels as text in the open
    // request. The caller has made sure that the remote address carries data, so it is not tested
    // again. On failure the connection is left for the caller to free, including a base connection
    // that may already exist.
    connection->state = ZEL_CS_QUILO_PROXY_TCP_CONNECTING_TO_PROXY;
    AddressData_* data = DataOf_(connection->remoteAddress);
    int32_t baseProgress = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelStatusCode baseStatus = 0;
    // The connection is passed as user data, which is how later base events find their way back to
    // it. The base's own progress is kept apart because an immediate connect to the proxy is only
    // half the way for our caller.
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
    // No completion event is awaited on this path, so the step that
    // ZelCsQuiloProxyReceiverConnectComplete takes otherwise is done here: first the state, then
    // the request.
    connection->state = ZEL_CS_QUILO_PROXY_TCP_WAITING_FOR_OPEN;
    LOG_(ZEL_LOGLEVEL_INFO, "Quilo Proxy connection %p to proxy server completed immediately, sending connect request",
         (void*)connection);
    if (!ZelCsQuiloProxyTcpTransportSendConnectRequest(connection))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
        // Failure is given through the return value and not through a report, since the owner has
        // not received the connection yet. The progress set above has to be taken back to match.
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
    // Both tests are needed: the data test also rejects a NULL address before it is dereferenced,
    // and the transport test rejects data laid out by another transport.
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
    // Held across the whole connect, so an event on another thread that needs this lock cannot see
    // the connection before its state and base connection are both set.
    ZelMutexLock(&connection->lock);
    ZelBool connected = ZelCsQuiloProxyTcpTransportConnectionConnect(connection, progress, &code);
    // Released before the failure test because ConnectionFree_ takes the same lock. The free can
    // be direct, without retiring the guard, as the owner never received this connection.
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
    // Closed comes first, before the guard is asked, so sends are refused and events still on
    // their way no longer report. The caller must not use the connection after this call,
    // whichever way it is freed.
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
    // The count is raised inside the running event, and the free at that event's end lowers it
    // again. Between the two, a request to destroy the socket finds a count above zero and waits.
    ZelMutexLock(&socket->lock);
    ++socket->pendingCount;
    ZelMutexUnlock(&socket->lock);
    // Tells ConnectionFree_ that this connection was counted and that it has to give the count
    // back. Setting one without the other would leave the socket undestroyed or bring the count
    // below its true value.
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
    if (ZelTransportAddressConstruct(address, &transport->head.transport) == NULL)
        return ZEL_FALSE;
    // If the data cannot be attached, the address is destructed again, so after a false result the
    // caller has nothing to release.
    if (ZelCsQuiloProxyTcpTransportAddressCreate(address, transport, &transport->proxyServerAddress, level,
                                                 NULL, 0, transport->allocator) == NULL)
    {
        ZelTransportAddressDestruct(address);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* ---- the transport ---- */

ZelCsQuiloProxyTcpTransport* ZelCsQuiloProxyTcpTransportConstruct(ZelCsQuiloProxyTcpTransport* transport,
                                                                  const char* addressType,
                                                                  ZelTransport* baseTransport, uint8_t useTls,
                                                                  uint8_t tls12Only, const ZelString* caList,
                                                                  const ZelString* proxyAddress,
                                                                  ZelAllocator* allocator)
{
    // Builds the transport in the caller's storage. The method tables lie inside it, and sockets
    // and connections point to them, so it must stay at its address and outlive whatever it
    // created. The base transport is borrowed and has to live longer still. addressType may be
    // NULL and gets a default; an empty CA list counts as none.
    if (transport == NULL || baseTransport == NULL || proxyAddress == NULL || allocator == NULL)
        return NULL;
    memset((void*)transport, 0, sizeof *transport);
    transport->allocator = allocator;
    transport->baseTransport = baseTransport;
    transport->effectiveBase = baseTransport;
    transport->useTls = useTls ? 1 : 0;
    transport->tls12Only = tls12Only ? 1 : 0;
    transport->hasCaList = caList != NULL && caList->size > 0;
    // The TLS layer has to exist before the steps below, since the proxy address and the plug-in
    // name are both made from effectiveBase. Built later, it would leave the proxy address tied to
    // the plain base.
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
    // Counts the members that need a destructor. The comma operator raises it on entry to the next
    // test, which is reached only if the step before succeeded. If the proxy address fails, built
    // is 2, so the cipher list and the CA list are released; if the address type fails, it is 3
    // and the proxy address goes too. It stays at 5 through the method tables, which get no
    // teardown. A new step must keep this order and the thresholds below in line.
    int built = 0;
    // The string is constructed even without a list, so both teardown paths can destruct it
    // without asking hasCaList.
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
    else if (++built, ZelTransportPlugInConstruct(
                          &transport->head.transportTable, ZelCsQuiloProxyTcpTransportCreateSocket, NULL,
                          ZelCsQuiloProxyTcpTransportDestroySocket, ConstructAddress_,
                          ConstructAddressFromSocketAddress_, ConstructAddressFromString_,
                          CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_,
                          ZelTransportGetAddressTypeText_, GetPlugInName_, ZelTransportAnswerTrue,
                          ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse) == NULL)
        failure = "ProxyTcpTransportConstruct: TransportPlugInConstruct failed.";
    else if (ZelTransportSocketPlugInConstruct(
                 &transport->head.socketTable, ZelCsProxyLinkSocketStart<Link_>, NULL,
                 ZelCsProxyLinkSocketStop<Link_>, ZelCsQuiloProxyTcpTransportSocketCreateConnection,
                 SocketDestroyConnection_, ZelCsProxyLinkSocketGetLocalAddress<Link_>, NULL, NULL, NULL, NULL,
                 ZelTransportSocketForwardGetDscp_, ZelCsProxyLinkSocketSetDscp,
                 ZelCsProxyLinkSocketAcceptsAddress) == NULL)
        failure = "ProxyTcpTransportConstruct: TransportSocketPlugInConstruct failed.";
    else if (ZelCsProxyLinkConnectionPlugInConstruct<Link_>(
                 &transport->head.connectionTable, ZelCsQuiloProxyTcpTransportConnectionSend,
                 ZelCsQuiloProxyTcpTransportConnectionSendMsg) == NULL)
        failure = "ProxyTcpTransportConstruct: TransportConnectionPlugInConstruct failed.";
    else if (ZelTransportReceiverPlugInConstruct(
                 &transport->head.receiverTable, ZelCsQuiloProxyReceiverNewConnection, NULL, NULL,
                 ZelCsQuiloProxyReceiverConnectComplete, ZelCsQuiloProxyReceiverConnectionClosed,
                 ZelCsQuiloProxyReceiverProcessData, ZelCsProxyLinkReceiverProcessPacket) == NULL)
        failure = "ProxyTcpTransportConstruct: TransportReceiverPlugInConstruct failed.";
    // Undoes the steps from last to first. The TLS layer goes last because the proxy address was
    // made on it, and it is not part of the count since it was finished before the chain began.
    if (failure != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", failure);
        if (built > 4)
            ZelStringDestruct(&transport->head.plugInName);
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
    // Set only after the tables are filled, so a transport whose construction failed has no method
    // table and cannot be called through.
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
    // The proxy address must go before the TLS layer it was made on. Sockets, connections and
    // addresses of this transport have to be gone already, as they lead back to its tables and
    // strings. The base transport and the storage of the transport itself are left to the caller.
    ZelStringDestruct(&transport->head.plugInName);
    ZelStringDestruct(&transport->head.addressType);
    ZelTransportAddressDestruct(&transport->proxyServerAddress);
    ZelStringDestruct(&transport->caList);
    ZelStringDestruct(&transport->cipherList);
    if (transport->useTls)
        ZelCsTlsTransportDestruct(&transport->tlsTransport);
}
