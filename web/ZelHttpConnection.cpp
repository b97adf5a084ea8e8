#include "web/ZelHttpConnection.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelWeb.h"

#include <new>

static int Category_(const ZelHttpConnection* connection)
{
    return connection->serverSide ? ZelWebGetHttpServerLogCategory() : ZelWebGetHttpClientLogCategory();
}

static void* New_(ZelAllocator* allocator, size_t size)
{
    return ZelAllocatorAllocate(allocator, size);
}

template <typename T>
static void Free_(ZelAllocator* allocator, T* record)
{
    ZelAllocatorDeallocate(allocator, record, sizeof(T));
}

ZelHttpConnection* ZelHttpConnectionConstruct(ZelHttpConnection* connection, void* owner,
                                              ZelTransportConnection* transportConnection, ZelTransportSocket* socket,
                                              ZelHttpConnectionMessageCallback messageCallback, ZelAllocator* allocator,
                                              uint32_t serverSide)
{
    new (connection) ZelHttpConnection();
    if (ZelMutexConstruct(&connection->lock) == NULL)
        return NULL;
    if (ZelCallbackGuardConstruct(&connection->guard, allocator) == NULL)
    {
        ZelMutexDestruct(&connection->lock);
        return NULL;
    }
    connection->allocator = allocator;
    connection->owner = owner;
    connection->messageCallback = messageCallback;
    connection->listNode = NULL;
    connection->serverSide = serverSide;
    connection->state = ZEL_HTTP_CONNECTION_IDLE;
    connection->transportConnection = transportConnection;
    connection->transportSocket = socket;
    ZelHttpMessageReaderConstruct(&connection->reader, serverSide, allocator);
    connection->closeRequested = ZEL_FALSE;
    connection->request = NULL;
    connection->response = NULL;
    connection->limits = NULL;
    connection->waitingSince = 0;
    if (transportConnection == NULL)
        connection->connectStatus = ZEL_HTTP_CONNECT_CONNECTING;
    else
        connection->connectStatus = transportConnection->plugIn->GetState != NULL
                                        ? (uint32_t)transportConnection->plugIn->GetState(transportConnection)
                                        : (uint32_t)ZEL_HTTP_CONNECT_CONNECTED;
    return connection;
}

void ZelHttpConnectionDestruct(ZelHttpConnection* connection)
{
    ZelHttpMessageReaderDestruct(&connection->reader);
    ZelCallbackGuardDestruct(&connection->guard);
    ZelMutexDestruct(&connection->lock);
}

static void Free_(ZelHttpConnection* connection)
{
    ZelAllocator* allocator = connection->allocator;
    ZelHttpConnectionDestruct(connection);
    Free_(allocator, connection);
}

/* Every transport event runs inside; false when the connection is going. */
static ZelBool Enter_(ZelHttpConnection* connection)
{
    return ZelCallbackGuardEnter(&connection->guard);
}

static void Leave_(ZelHttpConnection* connection)
{
    if (ZelCallbackGuardExit(&connection->guard))
        Free_(connection);
}

/* A removal inside the callback frees the record only once the outermost event is over. */
static void Call_(ZelHttpConnection* connection, ZelHttpRequest* request, ZelHttpResponse* response)
{
    if (!Enter_(connection))
        return;
    connection->messageCallback(request, response, connection->owner, connection);
    Leave_(connection);
}

static uint32_t GetState_(ZelHttpConnection* connection)
{
    ZelMutexLock(&connection->lock);
    uint32_t state = connection->state;
    ZelMutexUnlock(&connection->lock);
    return state;
}

void ZelHttpConnectionSetClosing(ZelHttpConnection* connection)
{
    ZelMutexLock(&connection->lock);
    connection->state = ZEL_HTTP_CONNECTION_CLOSING;
    connection->closeRequested = ZEL_TRUE;
    ZelMutexUnlock(&connection->lock);
}

/* The data handler stops reading and ends the connection. */
static ZelBool Ending_(ZelHttpConnection* connection)
{
    ZelMutexLock(&connection->lock);
    ZelBool ending = connection->state == ZEL_HTTP_CONNECTION_CLOSING && connection->closeRequested;
    ZelMutexUnlock(&connection->lock);
    return ending;
}

void ZelHttpConnectionSetTransportConnection(ZelHttpConnection* connection, ZelTransportConnection* transportConnection)
{
    ZelMutexLock(&connection->lock);
    connection->transportConnection = transportConnection;
    ZelMutexUnlock(&connection->lock);
}

/* Under the lock. False when the request did not go out: the response then says 503. */
static ZelBool ZelHttpConnectionSendRequestNow_(ZelHttpConnection* connection)
{
    ZelMutexAssertHeld(&connection->lock);
    ZelString text;
    ZelStringConstructDefault(&text, connection->allocator);
    ZelBool sent = connection->transportConnection != NULL && ZelHttpRequestToString(connection->request, &text) &&
                   ZelTransportConnectionSend(connection->transportConnection, ZelStringCStr(&text),
                                              ZelStringLength(&text));
    ZelStringDestruct(&text);
    if (sent)
    {
        /* A request sent on a connection marked closing takes it out of closing. */
        connection->state = ZEL_HTTP_CONNECTION_REQUEST_SENT;
        connection->closeRequested = ZEL_FALSE;
        return ZEL_TRUE;
    }
    ZelHttpResponseSetStatusCode(connection->response, 503);
    return ZEL_FALSE;
}

/* Takes the attached request and response off the connection (under its lock). */
static void Detach_(ZelHttpConnection* connection, ZelHttpRequest** request, ZelHttpResponse** response)
{
    ZelMutexAssertHeld(&connection->lock);
    *request = connection->request;
    *response = connection->response;
    connection->request = NULL;
    connection->response = NULL;
}

/* A send that failed at once is reported at once, outside the lock. */
static void ReportUnsent_(ZelHttpConnection* connection)
{
    ZelHttpRequest* request;
    ZelHttpResponse* response;
    ZelMutexLock(&connection->lock);
    Detach_(connection, &request, &response);
    ZelMutexUnlock(&connection->lock);
    Call_(connection, request, response);
}

ZelBool ZelHttpConnectionSendRequest(ZelHttpConnection* connection, ZelHttpRequest* request, ZelHttpResponse* response)
{
    ZelMutexLock(&connection->lock);
    /* A failed connection takes nothing: the caller keeps what a false leaves it and may free it,
       while a later failure event of this connection would still write 503 into an attached response. */
    if (connection->request != NULL || connection->response != NULL ||
        connection->connectStatus == ZEL_HTTP_CONNECT_FAILED)
    {
        ZelMutexUnlock(&connection->lock);
        return ZEL_FALSE;
    }
    connection->request = request;
    connection->response = response;
    ZelBool unsent = connection->connectStatus == ZEL_HTTP_CONNECT_CONNECTED && !ZelHttpConnectionSendRequestNow_(connection);
    ZelMutexUnlock(&connection->lock);
    if (unsent)
        ReportUnsent_(connection);
    return ZEL_TRUE;
}

/* A failed connect, a client connection closed by the transport, or a broken message. */
static void ZelHttpConnectionFailed_(ZelHttpConnection* connection)
{
    ZelMutexLock(&connection->lock);
    uint32_t oldState = connection->state;
    uint32_t oldConnect = connection->connectStatus;
    connection->state = ZEL_HTTP_CONNECTION_CLOSING;
    connection->connectStatus = ZEL_HTTP_CONNECT_FAILED;
    if (connection->response != NULL)
        ZelHttpResponseSetStatusCode(connection->response, 503);
    ZelHttpRequest* request;
    ZelHttpResponse* response;
    Detach_(connection, &request, &response);
    ZelMutexUnlock(&connection->lock);
    if (oldState == ZEL_HTTP_CONNECTION_REQUEST_SENT || oldState == ZEL_HTTP_CONNECTION_RESPONSE_BODY ||
        oldConnect == ZEL_HTTP_CONNECT_CONNECTING)
        Call_(connection, request, response);
}

/* A request we cannot read gets 400 and the connection ends: its next bytes have no known start. */
static void RefuseRequest_(ZelHttpConnection* connection)
{
    ZelHttpResponse response;
    ZelDataBuffer wire;
    if (ZelHttpResponseConstruct(&response, connection->allocator) == NULL)
        return;
    ZelDataBufferConstruct(&wire, 0, connection->allocator);
    ZelHttpResponseSetStatusCode(&response, 400);
    ZelMutexLock(&connection->lock);
    if (ZelHttpResponseAddHeader(&response, "Connection", "close") && ZelHttpResponseToDataBuffer(&response, &wire) &&
        connection->transportConnection != NULL)
        ZelTransportConnectionSend(connection->transportConnection, wire.data, wire.size);
    ZelMutexUnlock(&connection->lock);
    ZelDataBufferDestruct(&wire);
    ZelHttpResponseDestruct(&response);
}

static ZelTime Now_(const ZelHttpEndpointLimits* limits)
{
    return limits != NULL && limits->clock != NULL ? limits->clock() : ZelTimeGetCurrentMonotonicTime();
}

/* Hands the complete message up; false when the connection must stop reading. */
static ZelBool ZelHttpConnectionDeliver_(ZelHttpConnection* connection)
{
    if (connection->serverSide)
    {
        ZelHttpRequest* request = static_cast<ZelHttpRequest*>(New_(connection->allocator, sizeof(ZelHttpRequest)));
        ZelHttpResponse* response = static_cast<ZelHttpResponse*>(New_(connection->allocator, sizeof(ZelHttpResponse)));
        ZelBool built = request != NULL && response != NULL;
        ZelBool haveRequest = built && ZelHttpMessageReaderGetRequest(&connection->reader, request) != NULL;
        ZelBool haveResponse = haveRequest && ZelHttpResponseConstruct(response, connection->allocator) != NULL;
        if (!haveResponse)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(connection), "Request received message cannot be parsed. Message of size %zu bytes.",
                    (size_t)ZelStringLength(&connection->reader.buffer));
            if (built && !haveRequest)
                RefuseRequest_(connection);
            if (haveRequest)
                ZelHttpRequestDestruct(request);
            if (request != NULL)
                Free_(connection->allocator, request);
            if (response != NULL)
                Free_(connection->allocator, response);
            ZelHttpConnectionSetClosing(connection);
            return ZEL_FALSE;
        }
        ZelMutexLock(&connection->lock);
        connection->request = request;
        connection->response = response;
        connection->state = ZEL_HTTP_CONNECTION_COMPLETE;
        ZelMutexUnlock(&connection->lock);
        Call_(connection, request, response);
        ZelMutexLock(&connection->lock);
        connection->request = NULL;
        connection->response = NULL;
        ZelBool closing = connection->state == ZEL_HTTP_CONNECTION_CLOSING;
        if (!closing)
            connection->state = ZEL_HTTP_CONNECTION_IDLE;
        ZelMutexUnlock(&connection->lock);
        if (!closing)
            connection->waitingSince = Now_(connection->limits);
        ZelHttpRequestDestruct(request);
        Free_(connection->allocator, request);
        ZelHttpResponseDestruct(response);
        Free_(connection->allocator, response);
        return !closing;
    }
    ZelHttpRequest* request;
    ZelHttpResponse* response;
    ZelMutexLock(&connection->lock);
    Detach_(connection, &request, &response);
    if (connection->state != ZEL_HTTP_CONNECTION_CLOSING)
        connection->state = ZEL_HTTP_CONNECTION_IDLE;
    ZelMutexUnlock(&connection->lock);
    if (request == NULL || response == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(connection), "Request received message cannot be parsed. Message of size %zu bytes.",
                (size_t)ZelStringLength(&connection->reader.buffer));
        return GetState_(connection) != ZEL_HTTP_CONNECTION_CLOSING;
    }
    /* The user waits for an answer: one that cannot be read is reported rather than dropped. */
    if (!ZelHttpMessageReaderGetResponse(&connection->reader, response))
        ZelHttpResponseSetStatusCode(response, 503);
    Call_(connection, request, response);
    return GetState_(connection) != ZEL_HTTP_CONNECTION_CLOSING;
}

static void Process_(ZelHttpConnection* connection, ZelHttpMessageReaderState state)
{
    for (;;)
    {
        switch (state)
        {
        case ZEL_HTTP_READER_HEAD:
            return;
        case ZEL_HTTP_READER_BODY:
        case ZEL_HTTP_READER_CHUNKED:
        case ZEL_HTTP_READER_UNTIL_CLOSE:
            ZelMutexLock(&connection->lock);
            if (connection->state != ZEL_HTTP_CONNECTION_CLOSING)
                connection->state =
                    connection->serverSide ? ZEL_HTTP_CONNECTION_REQUEST_BODY : ZEL_HTTP_CONNECTION_RESPONSE_BODY;
            ZelMutexUnlock(&connection->lock);
            return;
        case ZEL_HTTP_READER_COMPLETE:
            if (!ZelHttpConnectionDeliver_(connection))
                return;
            state = ZelHttpMessageReaderNext(&connection->reader);
            break;
        default:
            /* The stream can no longer be framed: the connection ends. */
            if (connection->serverSide)
            {
                RefuseRequest_(connection);
                ZelHttpConnectionSetClosing(connection);
            }
            else
                ZelHttpConnectionFailed_(connection);
            return;
        }
    }
}

void ZelHttpConnectionDataReceived(ZelHttpConnection* connection, const char* bytes, uint32_t length)
{
    Process_(connection, ZelHttpMessageReaderFeed(&connection->reader, bytes, length));
}

/* ---- Endpoint ---- */

static ZelHttpEndpoint* Endpoint_(ZelTransportReceiver* receiver)
{
    return reinterpret_cast<ZelHttpEndpoint*>(receiver);
}

static ZelHttpConnection* NewConnection_(ZelHttpEndpoint* endpoint, ZelTransportConnection* transportConnection,
                                         uint32_t serverSide)
{
    void* block = New_(endpoint->allocator, sizeof(ZelHttpConnection));
    if (block == NULL)
        return NULL;
    ZelHttpConnection* connection =
        ZelHttpConnectionConstruct(static_cast<ZelHttpConnection*>(block), endpoint->owner, transportConnection,
                                   endpoint->socket, endpoint->messageCallback, endpoint->allocator, serverSide);
    if (connection == NULL)
        Free_(endpoint->allocator, static_cast<ZelHttpConnection*>(block));
    return connection;
}

/* After the transport connection, so no event of it finds the record gone; from inside an event
 * of this connection the record is freed when that event ends. */
static void Dispose_(ZelHttpEndpoint* endpoint, ZelHttpConnection* connection)
{
    ZelMutexAssertNotHeld(&connection->lock);
    ZelBool now = ZelCallbackGuardRetire(&connection->guard);
    if (connection->transportConnection != NULL)
        ZelTransportSocketDestroyConnection(endpoint->socket, connection->transportConnection);
    if (now)
        Free_(connection);
}

/* Under the endpoint lock. Only the one who takes the connection off the list disposes of it: a
 * destroyer of the endpoint may have taken it first. */
static ZelBool Unlist_(ZelHttpEndpoint* endpoint, ZelHttpConnection* connection)
{
    ZelMutexAssertHeld(&endpoint->lock);
    ZelPointerListNode* node = connection->listNode;
    if (node == NULL)
        return ZEL_FALSE;
    ZelPointerListErase(&endpoint->connections, node);
    connection->listNode = NULL;
    if (connection->serverSide)
        --endpoint->connectionCount;
    endpoint->disposing++;
    return ZEL_TRUE;
}

/* After Unlist_, outside the lock. */
static void DisposeUnlisted_(ZelHttpEndpoint* endpoint, ZelHttpConnection* connection)
{
    Dispose_(endpoint, connection);
    /* The endpoint's destroyer waits for this before the socket goes; past the unlock the
     * endpoint may be gone. */
    ZelMutexLock(&endpoint->lock);
    if (--endpoint->disposing == 0)
        ZelConditionNotifyAll(&endpoint->disposed);
    ZelMutexUnlock(&endpoint->lock);
}

/* Unlists the connection, gives its transport connection back and frees it. */
static ZelBool Remove_(ZelHttpEndpoint* endpoint, ZelHttpConnection* connection)
{
    ZelMutexLock(&endpoint->lock);
    ZelBool taken = Unlist_(endpoint, connection);
    ZelMutexUnlock(&endpoint->lock);
    if (taken)
        DisposeUnlisted_(endpoint, connection);
    return taken;
}

static ZelBool Waiting_(const ZelHttpConnection* c)
{
    const uint32_t state = c->state;
    return c->serverSide && (state == ZEL_HTTP_CONNECTION_IDLE || state == ZEL_HTTP_CONNECTION_REQUEST_BODY);
}

/* Room for a new peer: connections that have waited too long for a request (slow heads and idle
 * ones alike) go, and at the bound the one that has waited longest goes too, so that peers who
 * hold connections without finishing a request can neither take every descriptor nor lock out
 * the peer who asks now. False when every place is taken by a request being answered. */
static ZelBool MakeRoom_(ZelHttpEndpoint* endpoint, ZelTime now)
{
    const ZelHttpEndpointLimits* limits = &endpoint->limits;
    ZelPointerList expired;
    ZelPointerListConstruct(&expired, endpoint->allocator);
    ZelMutexLock(&endpoint->lock);
    ZelHttpConnection* oldest = NULL;
    for (ZelPointerListNode* n = ZelListBegin(&endpoint->connections); n != ZelListEnd(&endpoint->connections);)
    {
        ZelHttpConnection* c = static_cast<ZelHttpConnection*>(n->element);
        n = n->next;
        if (!Waiting_(c))
            continue;
        /* Without room to note it, the connection stays until the next accept. */
        if (limits->requestTimeout > 0 && now - c->waitingSince >= limits->requestTimeout)
        {
            if (ZelPointerListPushBack(&expired, c) != NULL)
                Unlist_(endpoint, c);
        }
        else if (oldest == NULL || c->waitingSince < oldest->waitingSince)
            oldest = c;
    }
    ZelBool room = limits->maxConnections == 0 || endpoint->connectionCount < limits->maxConnections;
    if (!room && oldest != NULL && ZelPointerListPushBack(&expired, oldest) != NULL)
    {
        Unlist_(endpoint, oldest);
        room = ZEL_TRUE;
    }
    ZelMutexUnlock(&endpoint->lock);
    for (ZelPointerListNode* n = ZelListBegin(&expired); n != ZelListEnd(&expired); n = n->next)
    {
        ZelHttpConnection* c = static_cast<ZelHttpConnection*>(n->element);
        /* The peer sees only a close: this line is the one trace of why. */
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelWebGetHttpServerLogCategory(),
                "HTTP connection %p closed after %lld ms without a request", (void*)c,
                (long long)((now - c->waitingSince) / 1000000));
        DisposeUnlisted_(endpoint, c);
    }
    ZelPointerListClear(&expired);
    return room;
}

static void* OnNewConnection_(ZelTransportReceiver* receiver, ZelTransportSocket*, ZelTransportConnection* transportConnection,
                              ZelTransport*)
{
    ZelHttpEndpoint* endpoint = Endpoint_(receiver);
    const ZelTime now = Now_(&endpoint->limits);
    if (!MakeRoom_(endpoint, now))
    {
        /* As above: a refused peer is told nothing. */
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelWebGetHttpServerLogCategory(),
                "HTTP connection refused: %u connections are open", endpoint->limits.maxConnections);
        return NULL;
    }
    ZelHttpConnection* connection = NewConnection_(endpoint, transportConnection, 1);
    if (connection == NULL)
        return NULL;
    connection->limits = &endpoint->limits;
    connection->waitingSince = now;
    ZelMutexLock(&endpoint->lock);
    connection->listNode = ZelPointerListPushBack(&endpoint->connections, connection);
    if (connection->listNode != NULL)
        ++endpoint->connectionCount;
    ZelMutexUnlock(&endpoint->lock);
    /* An unlisted connection would have no owner to free it: refuse it instead. */
    if (connection->listNode == NULL)
    {
        Free_(connection);
        return NULL;
    }
    return connection;
}

static void OnConnectComplete_(ZelTransportReceiver*, ZelTransportConnection* transportConnection, void* userData,
                               uint8_t success, ZelStatusCode status)
{
    ZelHttpConnection* connection = static_cast<ZelHttpConnection*>(userData);
    if (!Enter_(connection))
        return;
    /* A failed connect is a failure whatever its status: the TCP transport gives some failures a
       positive status, and taking those as connected would report a failure as success. */
    if (!success || status < 0)
        ZelHttpConnectionFailed_(connection);
    else
    {
        ZelMutexLock(&connection->lock);
        connection->transportConnection = transportConnection;
        connection->connectStatus = ZEL_HTTP_CONNECT_CONNECTED;
        ZelBool unsent = connection->request != NULL && !ZelHttpConnectionSendRequestNow_(connection);
        ZelMutexUnlock(&connection->lock);
        if (unsent)
            ReportUnsent_(connection);
    }
    Leave_(connection);
}

static void OnConnectionClosed_(ZelTransportReceiver* receiver, ZelTransportConnection*, void* userData, ZelStatusCode)
{
    ZelHttpConnection* connection = static_cast<ZelHttpConnection*>(userData);
    if (!Enter_(connection))
        return;
    if (connection->serverSide)
        Remove_(Endpoint_(receiver), connection);
    /* A body that runs to the close is complete now. */
    else if (ZelHttpMessageReaderClose(&connection->reader) == ZEL_HTTP_READER_COMPLETE)
    {
        ZelHttpConnectionDeliver_(connection);
        ZelMutexLock(&connection->lock);
        connection->state = ZEL_HTTP_CONNECTION_CLOSING;
        connection->connectStatus = ZEL_HTTP_CONNECT_FAILED;
        ZelMutexUnlock(&connection->lock);
    }
    else
        ZelHttpConnectionFailed_(connection);
    Leave_(connection);
}

static void OnProcessData_(ZelTransportReceiver* receiver, ZelTransportConnection*, void* userData, const uint8_t* data,
                           size_t length, uint8_t, const ZelSocketPacketInfo*)
{
    ZelHttpConnection* connection = static_cast<ZelHttpConnection*>(userData);
    if (!Enter_(connection))
        return;
    /* A removal from a callback retires the guard: the rest of the bytes have no one to go to. */
    while (length > 0 && !Ending_(connection) && !ZelCallbackGuardIsDisabled(&connection->guard))
    {
        uint32_t piece = length > ZEL_HTTP_MAX_MESSAGE_SIZE ? ZEL_HTTP_MAX_MESSAGE_SIZE : (uint32_t)length;
        ZelHttpConnectionDataReceived(connection, reinterpret_cast<const char*>(data), piece);
        data += piece;
        length -= piece;
    }
    /* Once retired the connection is off the endpoint, which may be gone with it. */
    if (!ZelCallbackGuardIsDisabled(&connection->guard) && Ending_(connection))
        Remove_(Endpoint_(receiver), connection);
    Leave_(connection);
}

static void OnProcessPacket_(ZelTransportReceiver*, ZelTransportSocket*, const uint8_t*, size_t, ZelTransport*,
                             const ZelTransportAddress*, const ZelSocketPacketInfo*)
{
}

static const ZelTransportReceiverPlugIn receiverTable_ = {
    OnNewConnection_, NULL, NULL, OnConnectComplete_, OnConnectionClosed_, OnProcessData_, OnProcessPacket_};

ZelHttpEndpoint* ZelHttpEndpointConstruct(ZelHttpEndpoint* endpoint, ZelTransport* transport,
                                          const ZelTransportAddress* local, ZelAllocator* allocator, void* owner,
                                          ZelHttpConnectionMessageCallback messageCallback)
{
    endpoint->receiver.plugIn = &receiverTable_;
    endpoint->allocator = allocator;
    endpoint->owner = owner;
    endpoint->transport = transport;
    endpoint->messageCallback = messageCallback;
    endpoint->disposing = 0;
    endpoint->limits = ZelHttpEndpointLimits{0, 0, NULL};
    endpoint->connectionCount = 0;
    if (ZelMutexConstruct(&endpoint->lock) == NULL)
        return NULL;
    if (ZelConditionConstruct(&endpoint->disposed, &endpoint->lock) == NULL)
    {
        ZelMutexDestruct(&endpoint->lock);
        return NULL;
    }
    ZelPointerListConstruct(&endpoint->connections, allocator);
    ZelTransportAddress defaultLocal;
    if (local == NULL)
    {
        if (ZelTransportAddressConstruct(&defaultLocal, transport) == NULL)
            goto fail;
        defaultLocal.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        defaultLocal.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    endpoint->socket = ZelTransportCreateSocket(transport, local != NULL ? local : &defaultLocal, NULL);
    if (local == NULL)
        ZelTransportAddressDestruct(&defaultLocal);
    if (endpoint->socket == NULL)
        goto fail;
    if (!ZelTransportSocketStart(endpoint->socket, &endpoint->receiver, NULL))
    {
        ZelTransportDestroySocket(transport, endpoint->socket);
        goto fail;
    }
    return endpoint;
fail:
    ZelPointerListClear(&endpoint->connections);
    ZelConditionDestruct(&endpoint->disposed);
    ZelMutexDestruct(&endpoint->lock);
    return NULL;
}

void ZelHttpEndpointDestroyConnections(ZelHttpEndpoint* endpoint)
{
    /* Taken off the list under the lock, destroyed outside it: destroying a transport connection
     * waits for its running callbacks, which may want the lock. */
    ZelPointerList taken;
    ZelPointerListConstruct(&taken, endpoint->allocator);
    ZelMutexLock(&endpoint->lock);
    for (ZelPointerListNode* n = ZelListBegin(&endpoint->connections); n != ZelListEnd(&endpoint->connections); n = n->next)
        static_cast<ZelHttpConnection*>(n->element)->listNode = NULL;
    ZelListSwap(&taken, &endpoint->connections);
    endpoint->connectionCount = 0;
    ZelMutexUnlock(&endpoint->lock);
    for (ZelPointerListNode* n = ZelListBegin(&taken); n != ZelListEnd(&taken); n = n->next)
        Dispose_(endpoint, static_cast<ZelHttpConnection*>(n->element));
    ZelPointerListClear(&taken);
}

void ZelHttpEndpointDestruct(ZelHttpEndpoint* endpoint)
{
    /* No event may reach a connection while the connections go. */
    ZelTransportSocketStop(endpoint->socket);
    ZelHttpEndpointDestroyConnections(endpoint);
    /* A connection removed on the socket thread is off the list but may still be inside the
     * socket: the socket goes only once it is out. */
    ZelMutexLock(&endpoint->lock);
    while (endpoint->disposing > 0)
        ZelConditionWait(&endpoint->disposed);
    ZelMutexUnlock(&endpoint->lock);
    ZelTransportDestroySocket(endpoint->transport, endpoint->socket);
    ZelPointerListClear(&endpoint->connections);
    ZelConditionDestruct(&endpoint->disposed);
    ZelMutexDestruct(&endpoint->lock);
}

ZelBool ZelHttpEndpointConnect(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle* handle, const ZelString* host,
                               uint16_t port)
{
    ZelString where;
    if (ZelStringConstructFormatted(&where, endpoint->allocator, "%s:%d", ZelStringCStr(host), (int)port) == NULL)
        return ZEL_FALSE;
    ZelTransportAddress remote;
    ZelBool ok = ZEL_FALSE;
    if (ZelTransportAddressConstructFromString(&remote, endpoint->transport, ZelStringCStr(&where),
                                               ZelStringLength(&where)) != NULL)
    {
        ZelHttpConnection* connection = NewConnection_(endpoint, NULL, 0);
        if (connection != NULL)
        {
            /* Connect events may come before CreateConnection returns: they find the record ready. */
            int32_t state = 0;
            ZelTransportConnection* transportConnection =
                ZelTransportSocketCreateConnection(endpoint->socket, &remote, connection, &state, NULL);
            if (transportConnection != NULL && state != ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
            {
                ZelMutexLock(&connection->lock);
                connection->transportConnection = transportConnection;
                if (state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
                    connection->connectStatus = ZEL_HTTP_CONNECT_CONNECTED;
                ZelMutexUnlock(&connection->lock);
                ZelMutexLock(&endpoint->lock);
                connection->listNode = ZelPointerListPushBack(&endpoint->connections, connection);
                ZelMutexUnlock(&endpoint->lock);
                ok = connection->listNode != NULL;
                if (!ok)
                    ZelTransportSocketDestroyConnection(endpoint->socket, transportConnection);
            }
            else
            {
                if (transportConnection != NULL)
                    ZelTransportSocketDestroyConnection(endpoint->socket, transportConnection);
            }
            if (ok)
                *handle = connection->listNode;
            else
                Free_(connection);
        }
        ZelTransportAddressDestruct(&remote);
    }
    ZelStringDestruct(&where);
    return ok;
}

static ZelHttpConnection* Connection_(ZelHttpConnectionHandle handle)
{
    return handle != NULL ? static_cast<ZelHttpConnection*>(handle->element) : NULL;
}

ZelBool ZelHttpEndpointSendRequest(ZelHttpEndpoint*, ZelHttpConnectionHandle handle, ZelHttpRequest* request,
                                   ZelHttpResponse* response)
{
    ZelHttpConnection* connection = Connection_(handle);
    if (connection == NULL || request == NULL || response == NULL)
        return ZEL_FALSE;
    return ZelHttpConnectionSendRequest(connection, request, response);
}

/* Under the endpoint lock: the connection of a handle still on the list. A handle that a close
 * on another thread, or the connection's own end, took off names a freed node: NULL then. */
static ZelHttpConnection* Listed_(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle)
{
    ZelMutexAssertHeld(&endpoint->lock);
    for (ZelPointerListNode* n = ZelListBegin(&endpoint->connections);
         n != ZelListEnd(&endpoint->connections); n = n->next)
        if (n == handle)
            return Connection_(n);
    return NULL;
}

void ZelHttpEndpointSetConnectionClosing(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle)
{
    ZelMutexLock(&endpoint->lock);
    if (ZelHttpConnection* connection = Listed_(endpoint, handle))
        ZelHttpConnectionSetClosing(connection);
    ZelMutexUnlock(&endpoint->lock);
}

ZelBool ZelHttpEndpointCloseConnection(ZelHttpEndpoint* endpoint, ZelHttpConnectionHandle handle)
{
    ZelMutexLock(&endpoint->lock);
    ZelHttpConnection* connection = Listed_(endpoint, handle);
    ZelBool taken = connection != NULL && Unlist_(endpoint, connection);
    ZelMutexUnlock(&endpoint->lock);
    if (taken)
        DisposeUnlisted_(endpoint, connection);
    return taken;
}

ZelBool ZelHttpEndpointGetLocalAddress(ZelHttpEndpoint* endpoint, ZelTransportAddress* address)
{
    return ZelTransportSocketGetLocalAddress(endpoint->socket, address);
}
