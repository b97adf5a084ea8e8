#include "web/ZelWsTransport.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "web/ZelWeb.h"

#include <new>

/* ---- Address data ---- */

static ZelBool ZelWsTransportAddressDataSetUrl_(ZelWsTransportAddressData* data, const char* url, size_t length)
{
    return ZelStringAssignCStrLen(&data->url, url, (uint32_t)length) != NULL;
}

static ZelWsTransportAddressData* DataNew_(ZelAllocator* allocator, const char* url, size_t length)
{
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelWsTransportAddressData));
    if (block == NULL)
        return NULL;
    ZelWsTransportAddressData* data = new (block) ZelWsTransportAddressData();
    data->allocator = allocator;
    ZelStringConstructDefault(&data->subprotocol, allocator);
    ZelStringConstructDefault(&data->url, allocator);
    if (!ZelWsTransportAddressDataSetUrl_(data, url, length))
    {
        ZelStringDestruct(&data->url);
        ZelStringDestruct(&data->subprotocol);
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelWsTransportAddressData));
        return NULL;
    }
    return data;
}

static void DataDelete_(ZelWsTransportAddressData* data)
{
    ZelStringDestruct(&data->url);
    ZelStringDestruct(&data->subprotocol);
    if (data->baseAddressPresent)
        ZelTransportAddressDestruct(&data->baseAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof(ZelWsTransportAddressData));
}

static ZelWsTransportAddressData* DataCopy_(const ZelWsTransportAddressData* other)
{
    ZelWsTransportAddressData* data = DataNew_(other->allocator, ZelStringCStr(&other->url), ZelStringLength(&other->url));
    if (data == NULL)
        return NULL;
    data->text = other->text;
    data->subprotocolPresent = other->subprotocolPresent;
    data->baseAddressSet = other->baseAddressSet;
    data->subprotocolSet = other->subprotocolSet;
    data->textSet = other->textSet;
    ZelBool ok = ZelStringAssign(&data->subprotocol, &other->subprotocol) != NULL;
    if (ok && other->baseAddressPresent)
    {
        ok = ZelTransportAddressConstructCopy(&data->baseAddress, &other->baseAddress) != NULL;
        data->baseAddressPresent = ok ? 1 : 0;
    }
    if (!ok)
    {
        DataDelete_(data);
        return NULL;
    }
    return data;
}

ZelBool ZelWsTransportAddressDataSetBaseAddress(ZelWsTransportAddressData* data, const ZelTransportAddress* address)
{
    ZelWsTransportAddressDataClearBaseAddress(data);
    if (ZelTransportAddressConstructCopy(&data->baseAddress, address) == NULL)
        return ZEL_FALSE;
    data->baseAddressPresent = 1;
    data->baseAddressSet = 1;
    return ZEL_TRUE;
}

void ZelWsTransportAddressDataClearBaseAddress(ZelWsTransportAddressData* data)
{
    if (data->baseAddressPresent)
        ZelTransportAddressDestruct(&data->baseAddress);
    data->baseAddressPresent = 0;
    data->baseAddressSet = 0;
}

ZelBool ZelWsTransportAddressDataSetSubprotocol(ZelWsTransportAddressData* data, const char* subprotocol)
{
    if (ZelStringAssignCStr(&data->subprotocol, subprotocol != NULL ? subprotocol : "") == NULL)
        return ZEL_FALSE;
    data->subprotocolPresent = subprotocol != NULL;
    data->subprotocolSet = 1;
    return ZEL_TRUE;
}

void ZelWsTransportAddressDataClearSubprotocol(ZelWsTransportAddressData* data)
{
    ZelStringClear(&data->subprotocol);
    data->subprotocolPresent = 0;
    data->subprotocolSet = 0;
}

void ZelWsTransportAddressDataSetText(ZelWsTransportAddressData* data, ZelBool text)
{
    data->text = text ? 1 : 0;
    data->textSet = 1;
}

void ZelWsTransportAddressDataClearText(ZelWsTransportAddressData* data)
{
    data->text = 0;
    data->textSet = 0;
}

/* ---- Transport operations ---- */

static ZelWsTransport* Ws_(ZelTransport* transport)
{
    return reinterpret_cast<ZelWsTransport*>(transport);
}

static ZelTransportSocket* CreateSocket_(ZelTransport*, const ZelTransportAddress*, ZelStatusCode*);
static void DestroySocket_(ZelTransport*, ZelTransportSocket*);

static ZelTransportAddress* ConstructAddress_(ZelTransport* transport, ZelTransportAddress* address)
{
    ZelWsTransportAddressData* data = DataNew_(Ws_(transport)->allocator, "", 0);
    if (data == NULL)
        return NULL;
    ZelTransportAddressSetPlugInData(address, data);
    return address;
}

static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* transport, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    ZelWsTransportAddressData* data = DataNew_(Ws_(transport)->allocator, text, length);
    if (data == NULL)
        return NULL;
    ZelTransportAddressSetPlugInData(address, data);
    return address;
}

static ZelBool CopyAddressPlugInData_(ZelTransport*, ZelTransportAddress* destination, const ZelTransportAddress*,
                                      const void* data)
{
    ZelWsTransportAddressData* copy = DataCopy_(static_cast<const ZelWsTransportAddressData*>(data));
    if (copy == NULL)
        return ZEL_FALSE;
    ZelTransportAddressSetPlugInData(destination, copy);
    return ZEL_TRUE;
}

static void DestructAddressPlugInData_(ZelTransport*, ZelTransportAddress*, void* data)
{
    DataDelete_(static_cast<ZelWsTransportAddressData*>(data));
}

static uint32_t AddressToString_(ZelTransport*, const ZelTransportAddress* address, char* buffer, uint32_t size)
{
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(address);
    return ZelCStrCopy(buffer, data != NULL ? ZelStringCStr(&data->url) : "", size);
}

static const char* GetAddressType_(ZelTransport*)
{
    return "WS";
}

static const char* GetPlugInName_(ZelTransport* transport)
{
    return ZelStringCStr(&Ws_(transport)->name);
}

static const ZelTransportPlugIn transportTable_ = {
    CreateSocket_,     NULL,          DestroySocket_,        ConstructAddress_, NULL,  ConstructAddressFromString_,
    CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_, GetAddressType_, GetPlugInName_, ZelTransportAnswerTrue,
    ZelTransportAnswerFalse,            ZelTransportAnswerTrue,         ZelTransportAnswerFalse};

ZelWsTransportAddressData* ZelWsTransportAddressGetData(const ZelTransportAddress* address)
{
    if (address == NULL || address->transport == NULL || address->transport->plugIn != &transportTable_ ||
        !(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA))
        return NULL;
    return static_cast<ZelWsTransportAddressData*>(address->plugInData);
}

ZelWsTransport* ZelWsTransportConstruct(ZelWsTransport* transport, ZelTransport* baseTransport,
                                        const ZelTransportAddress* defaultLocal, const char* subprotocol, ZelBool text,
                                        ZelAllocator* allocator)
{
    transport->base.plugIn = &transportTable_;
    transport->baseTransport = baseTransport;
    transport->allocator = allocator;
    transport->text = text ? 1 : 0;
    transport->hasSubprotocol = subprotocol != NULL;
    if (ZelStringConstructFormatted(&transport->name, allocator, "WS/%s", ZelTransportGetPlugInName(baseTransport)) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&transport->subprotocol, subprotocol != NULL ? subprotocol : "", allocator) == NULL)
        goto name;
    if (defaultLocal != NULL)
    {
        if (ZelTransportAddressConstructCopy(&transport->defaultLocal, defaultLocal) == NULL)
            goto subprotocol;
    }
    else
    {
        if (ZelTransportAddressConstruct(&transport->defaultLocal, baseTransport) == NULL)
            goto subprotocol;
        transport->defaultLocal.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        transport->defaultLocal.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    return transport;
subprotocol:
    ZelStringDestruct(&transport->subprotocol);
name:
    ZelStringDestruct(&transport->name);
    return NULL;
}

void ZelWsTransportDestruct(ZelWsTransport* transport)
{
    ZelStringDestruct(&transport->subprotocol);
    ZelTransportAddressDestruct(&transport->defaultLocal);
    ZelStringDestruct(&transport->name);
}

ZelTransport* ZelWsTransportGetTransport(ZelWsTransport* transport)
{
    return &transport->base;
}

/* ---- Connections ---- */

static ZelWsTransportConnection* Connection_(ZelTransportConnection* connection)
{
    return reinterpret_cast<ZelWsTransportConnection*>(connection);
}

static void ConnectionDestruct_(ZelWsTransportConnection* connection)
{
    ZelSharedPtrDestruct(&connection->websocket);
    ZelCallbackGuardDestruct(&connection->guard);
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof(ZelWsTransportConnection));
}

/* The receiver of the socket, once the connection may call it; NULL when it may not. */
static void Leave_(ZelWsTransportConnection* connection)
{
    if (ZelCallbackGuardExit(&connection->guard))
        ConnectionDestruct_(connection);
}

/* The guard first: a connection its owner destroyed may outlive its socket, and is not to touch it. */
static ZelTransportReceiver* Enter_(ZelWsTransportConnection* connection)
{
    if (!ZelCallbackGuardEnter(&connection->guard))
        return NULL;
    ZelTransportReceiver* receiver = connection->socket->receiver.load();
    if (receiver == NULL)
        Leave_(connection);
    return receiver;
}

static void OnConnectComplete_(ZelSharedPtr*, ZelBool success, const ZelHttpResponse* response, void* userData)
{
    ZelWsTransportConnection* connection = static_cast<ZelWsTransportConnection*>(userData);
    ZelTransportReceiver* receiver = Enter_(connection);
    if (receiver == NULL)
        return;
    ZelStatusCode status = success ? 0 : response != NULL ? (ZelStatusCode)ZelHttpResponseGetStatusCode(response) : 500;
    if (receiver->plugIn->ConnectComplete != NULL)
        receiver->plugIn->ConnectComplete(receiver, &connection->base, connection->userData, success ? 1 : 0, status);
    Leave_(connection);
}

static void OnData_(ZelSharedPtr*, const ZelDataBuffer* payload, ZelBool, ZelBool complete, void* userData)
{
    ZelWsTransportConnection* connection = static_cast<ZelWsTransportConnection*>(userData);
    ZelTransportReceiver* receiver = Enter_(connection);
    if (receiver == NULL)
        return;
    if (receiver->plugIn->ProcessData != NULL)
        receiver->plugIn->ProcessData(receiver, &connection->base, connection->userData, payload->data, payload->size,
                                      complete ? 1 : 0, NULL);
    Leave_(connection);
}

static void OnClosed_(ZelSharedPtr*, uint16_t, const ZelString*, void* userData)
{
    ZelWsTransportConnection* connection = static_cast<ZelWsTransportConnection*>(userData);
    ZelTransportReceiver* receiver = Enter_(connection);
    if (receiver == NULL)
        return;
    if (receiver->plugIn->ConnectionClosed != NULL)
        receiver->plugIn->ConnectionClosed(receiver, &connection->base, connection->userData, 0);
    Leave_(connection);
}

static ZelBool Send_(ZelTransportConnection* c, const void* data, size_t length)
{
    if (length > UINT32_MAX)
        return ZEL_FALSE;
    ZelWsTransportConnection* connection = Connection_(c);
    return ZelWebsocketConnectionSend(&connection->websocket, data, (uint32_t)length, connection->text, ZEL_TRUE);
}

static ZelBool SendMsg_(ZelTransportConnection* c, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelWsTransportConnection* connection = Connection_(c);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (buffers[i].length > UINT32_MAX ||
            !ZelWebsocketConnectionSend(&connection->websocket, buffers[i].data, (uint32_t)buffers[i].length,
                                        connection->text, i + 1 == count))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool GetLocalAddress_(ZelTransportConnection*, ZelTransportAddress*)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 0, "ZelWsTransportConnectionGetLocalAddress");
    return ZEL_FALSE;
}

static ZelBool GetRemoteAddress_(ZelTransportConnection*, ZelTransportAddress*)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 0, "ZelWsTransportConnectionGetRemoteAddress");
    return ZEL_FALSE;
}

static uint32_t GetRemoteAddressStr_(ZelTransportConnection*, char*, uint32_t)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 0, "ZelWsTransportConnectionGetRemoteAddressStr");
    return 0;
}

static ZelTransportConnection* Under_(ZelTransportConnection* c)
{
    return ZelWebsocketConnectionGetTransportConnection(&Connection_(c)->websocket);
}

/* Options forwarded to the connection beneath: false when it is gone or lacks the operation. */
#define ZEL_WS_FORWARD_(Name, Type)                                                                            \
    static ZelBool Name##_(ZelTransportConnection* c, Type value)                                             \
    {                                                                                                           \
        ZelTransportConnection* under = Under_(c);                                                             \
        return under != NULL && under->plugIn->Name != NULL && under->plugIn->Name(under, value);              \
    }
ZEL_WS_FORWARD_(GetSendBufferSize, int32_t*)
ZEL_WS_FORWARD_(SetSendBufferSize, int32_t)
ZEL_WS_FORWARD_(GetReceiveBufferSize, int32_t*)
ZEL_WS_FORWARD_(SetReceiveBufferSize, int32_t)
ZEL_WS_FORWARD_(GetDscp, int32_t*)
ZEL_WS_FORWARD_(SetDscp, int32_t)
#undef ZEL_WS_FORWARD_

static ZelBool GetFurther_(ZelTransportConnection* c, uint8_t* further)
{
    ZelTransportConnection* under = Under_(c);
    if (under != NULL && under->plugIn->GetFurther != NULL)
        return under->plugIn->GetFurther(under, further);
    *further = 1;
    return ZEL_TRUE;
}

static ZelBool SetFurther_(ZelTransportConnection* c, uint8_t further)
{
    ZelTransportConnection* under = Under_(c);
    if (under != NULL && under->plugIn->SetFurther != NULL)
        return under->plugIn->SetFurther(under, further);
    return ZEL_TRUE;
}

static ZelBool GetSecure_(ZelTransportConnection* c, uint8_t* secure)
{
    ZelTransportConnection* under = Under_(c);
    return under != NULL && under->plugIn->GetSecure != NULL && under->plugIn->GetSecure(under, secure);
}

static ZelBool SetSecure_(ZelTransportConnection* c, uint8_t secure)
{
    uint8_t current = 0;
    return GetSecure_(c, &current) && current == secure;
}

static const ZelTransportConnectionPlugIn connectionTable_ = {
    NULL,               NULL,          Send_,         SendMsg_,      GetLocalAddress_,      GetRemoteAddress_,
    GetRemoteAddressStr_, GetSendBufferSize_, SetSendBufferSize_, GetReceiveBufferSize_, SetReceiveBufferSize_,
    GetDscp_,           SetDscp_,      GetFurther_,   SetFurther_,   GetSecure_,            SetSecure_};

/* ---- Sockets ---- */

static ZelWsTransportSocket* Socket_(ZelTransportSocket* socket)
{
    return reinterpret_cast<ZelWsTransportSocket*>(socket);
}

static ZelBool Start_(ZelTransportSocket* socket, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    Socket_(socket)->receiver.store(receiver);
    if (status != NULL)
        *status = 0;
    return ZEL_TRUE;
}

static void Stop_(ZelTransportSocket* socket)
{
    Socket_(socket)->receiver.store(NULL);
}

static ZelTransportConnection* CreateConnection_(ZelTransportSocket* s, const ZelTransportAddress* remote, void* userData,
                                                 int32_t* state, ZelStatusCode*)
{
    ZelWsTransportSocket* socket = Socket_(s);
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(remote);
    if (data == NULL)
        return NULL;
    const ZelString* subprotocol = data->subprotocolPresent ? &data->subprotocol
                                   : socket->hasSubprotocol  ? &socket->subprotocol
                                                             : NULL;
    if (subprotocol == NULL)
        return NULL;
    ZelHttpRequest request;
    if (ZelHttpRequestConstruct(&request, ZelStringCStr(&data->url), "GET", socket->allocator) == NULL)
        return NULL;
    void* block = NULL;
    ZelWsTransportConnection* connection = NULL;
    if (ZelHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", ZelStringCStr(subprotocol)) != NULL)
        block = ZelAllocatorAllocate(socket->allocator, sizeof(ZelWsTransportConnection));
    if (block != NULL)
    {
        connection = new (block) ZelWsTransportConnection();
        connection->base.plugIn = &connectionTable_;
        connection->socket = socket;
        connection->allocator = socket->allocator;
        connection->userData = userData;
        connection->text = data->textSet ? data->text : socket->text;
        ZelSharedPtrConstructDefault(&connection->websocket);
        /* The guard exists before the WebSocket opens: its callbacks may start at once. */
        if (ZelCallbackGuardConstruct(&connection->guard, socket->allocator) == NULL)
        {
            ZelAllocatorDeallocate(socket->allocator, block, sizeof(ZelWsTransportConnection));
            connection = NULL;
        }
        else if (ZelWebsocketClientCreateConnection(&connection->websocket, &socket->client, &request, OnConnectComplete_,
                                                    OnData_, OnClosed_, connection) == NULL)
        {
            ConnectionDestruct_(connection);
            connection = NULL;
        }
    }
    ZelHttpRequestDestruct(&request);
    if (connection == NULL)
        return NULL;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    return &connection->base;
}

static void DestroyConnection_(ZelTransportSocket*, ZelTransportConnection* c)
{
    ZelWsTransportConnection* connection = Connection_(c);
    ZelBool now = ZelCallbackGuardRetire(&connection->guard);
    /* The WebSocket goes at once even from inside a call, so the connection beneath calls nothing
       more; only the record waits for the call to end. */
    ZelWebsocketConnectionTerminate(&connection->websocket, ZEL_WEBSOCKET_STATUS_NORMAL, NULL);
    if (now)
        ConnectionDestruct_(connection);
}

static ZelBool SocketGetLocalAddress_(ZelTransportSocket*, ZelTransportAddress*)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, 0, "ZelWsTransportSocketGetLocalAddress");
    return ZEL_FALSE;
}

static const ZelTransportSocketPlugIn socketTable_ = {
    Start_, NULL, Stop_, CreateConnection_, DestroyConnection_, SocketGetLocalAddress_, NULL, NULL, NULL, NULL, NULL,
    NULL,   NULL};

static ZelTransportSocket* CreateSocket_(ZelTransport* t, const ZelTransportAddress* local, ZelStatusCode*)
{
    ZelWsTransport* transport = Ws_(t);
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(local);
    void* block = ZelAllocatorAllocate(transport->allocator, sizeof(ZelWsTransportSocket));
    if (block == NULL)
        return NULL;
    ZelWsTransportSocket* socket = new (block) ZelWsTransportSocket();
    socket->transport = transport;
    socket->allocator = transport->allocator;
    if (ZelTransportSocketConstructBase(&socket->base, &socketTable_) == NULL)
        goto memory;
    if (ZelWebsocketClientConstruct(&socket->client, transport->baseTransport,
                                    data != NULL && data->baseAddressSet ? &data->baseAddress : &transport->defaultLocal,
                                    transport->allocator) == NULL)
        goto base;
    if (data != NULL && data->subprotocolSet)
    {
        socket->hasSubprotocol = data->subprotocolPresent;
        if (ZelStringConstructCopy(&socket->subprotocol, &data->subprotocol) == NULL)
            goto client;
    }
    else
    {
        socket->hasSubprotocol = transport->hasSubprotocol;
        if (ZelStringConstructCopy(&socket->subprotocol, &transport->subprotocol) == NULL)
            goto client;
    }
    socket->text = data != NULL && data->textSet ? data->text : transport->text;
    return &socket->base;
client:
    ZelWebsocketClientDestruct(&socket->client);
base:
    ZelTransportSocketDestructBase(&socket->base);
memory:
    ZelAllocatorDeallocate(transport->allocator, block, sizeof(ZelWsTransportSocket));
    return NULL;
}

static void DestroySocket_(ZelTransport*, ZelTransportSocket* s)
{
    ZelWsTransportSocket* socket = Socket_(s);
    ZelStringDestruct(&socket->subprotocol);
    ZelWebsocketClientDestruct(&socket->client);
    ZelTransportSocketDestructBase(&socket->base);
    ZelAllocator* allocator = socket->allocator;
    socket->~ZelWsTransportSocket();
    ZelAllocatorDeallocate(allocator, socket, sizeof(ZelWsTransportSocket));
}
