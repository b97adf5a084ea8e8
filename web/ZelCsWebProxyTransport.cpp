#include "web/ZelCsWebProxyTransport.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "web/ZelCsProxyLink.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsUtils.h"
#include "web/ZelCsWebProxyNtlm.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, category_, __VA_ARGS__)
#define CONNECT_FORMAT_ "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"
#define AUTH_HEADER_ "Proxy-Authorization: "

static int32_t startCount_ = 0;
static std::atomic<int> category_{-1};

static const ZelModuleTableEntry moduleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};

ZelBool ZelCsWebProxyInitialize(void)
{
    if (!ZelModuleTableInitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_))
        return ZEL_FALSE;
    category_ = ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
    return ZEL_TRUE;
}

void ZelCsWebProxyUninitialize(void)
{
    ZelModuleTableUninitialize(moduleTable_, ZEL_ARRAY_SIZE(moduleTable_), &startCount_);
}

int ZelCsWebProxyGetLogCategory(void)
{
    return category_;
}

typedef ZelCsWebProxyTransport Transport_;
typedef ZelCsWebProxyTransportSocket Socket_;
typedef ZelCsWebProxyTransportConnection Connection_;
typedef ZelCsWebProxyTransportAddressData AddressData_;

static Connection_* ZelCsWebProxyTransportConnectionCreate(Socket_* socket, const ZelTransportAddress* remote, void* userData,
                                      ZelTransportConnection* accepted, ZelStatusCode* status);
static void ConnectionFree_(Connection_* connection);
static ZelBool WrapBaseAddress_(Transport_* transport, ZelTransportAddress* address,
                                const ZelTransportAddress* base);

/* Its own type in each file: the shared templates are instantiated once per transport. */
namespace
{
struct Link_
{
    typedef Transport_ Transport;
    typedef Socket_ Socket;
    typedef Connection_ Connection;
    static constexpr uint32_t kOpen = ZEL_CS_WEB_PROXY_OPEN;
    static constexpr uint32_t kClosed = ZEL_CS_WEB_PROXY_CLOSED;
    static constexpr const char* kName = "Web Proxy";
    static constexpr const char* kReceiverName = "WebProxy";
    static constexpr const char* kCreateName = "WebProxyTransportConnectionCreate";
    static int Category() { return category_; }
    static ZelTransport* BaseInUse(Transport_* transport) { return transport->baseInUse; }
    static ZelBool WrapBaseAddress(Transport_* transport, ZelTransportAddress* address,
                                   const ZelTransportAddress* base)
    {
        return WrapBaseAddress_(transport, address, base);
    }
    static Connection_* CreateIncoming(Socket_* socket, ZelTransportConnection* accepted,
                                       ZelStatusCode* status)
    {
        return ZelCsWebProxyTransportConnectionCreate(socket, NULL, NULL, accepted, status);
    }
    static void Free(Connection_* connection) { ConnectionFree_(connection); }
    static constexpr const char* kCreateSocketName = "ProxyTransportCreateSocket";
    static constexpr const char* kProxyKind = "web proxy";
    static constexpr const char* kSocketName = "Web Proxy socket";
    static constexpr ZelStatusCode kAllocationFailed = ZEL_CS_WEB_PROXY_STATUS_ALLOCATION_FAILED;
    static constexpr ZelStatusCode kSocketBaseFailed = ZEL_CS_WEB_PROXY_STATUS_SOCKET_BASE_FAILED;
    static constexpr ZelStatusCode kAddressNotAccepted = ZEL_CS_WEB_PROXY_STATUS_ADDRESS_NOT_ACCEPTED;
    static ZelBool SocketConstruct(Socket_*) { return ZEL_TRUE; }
    static void SocketDestruct(Socket_*) {}
    static constexpr const char* kStartStopName = NULL;
};
} // namespace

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

ZelTransport* ZelCsWebProxyTransportGetTransport(ZelCsWebProxyTransport* transport)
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

static void AddressDataFree_(AddressData_* data)
{
    ZelStringDestruct(&data->targetText);
    if (data->targetReady)
        ZelTransportAddressDestruct(&data->targetAddress);
    ZelTransportAddressDestruct(&data->proxyServerAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
}

/* A copy of the base address, or an empty one, with the TLS settings of the link to the proxy. */
static ZelBool ZelCsWebProxyTransportAddressBuildTcpAddress(Transport_* transport, ZelTransportAddress* out,
                                const ZelTransportAddress* base)
{
    if ((base != NULL ? ZelTransportAddressConstructCopy(out, base)
                      : ZelTransportAddressConstruct(out, transport->baseInUse)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
        return ZEL_FALSE;
    }
    if (!transport->useTls)
        return ZEL_TRUE;
    /* Without a CA of its own the link still verifies the proxy, against the system's authorities. */
    ZelBool ok = ZEL_TRUE;
    if (transport->hasCa)
    {
        ok = ZelCsTlsTransportAddressSetTlsInfo(out, NULL, NULL, NULL, &transport->caList, &transport->caText,
                                                ZEL_FALSE, ZEL_TRUE);
        ZelCsTlsTransportAddressSetVerifyHostName(out);
    }
    ZelCsTlsTransportAddressSetTls12Only(out, transport->tls12Only);
    if (!ok)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                                 "TlsTransportAddressSetTlsCipherList "
                                 "failed.");
        ZelTransportAddressDestruct(out);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelTransportAddress* ZelCsWebProxyTransportAddressCreate(ZelTransportAddress* address,
                                                         ZelCsWebProxyTransport* transport,
                                                         const ZelTransportAddress* target,
                                                         const char* targetText, uint32_t targetTextLength)
{
    AddressData_* data = ZelAllocatorNew_<AddressData_>(transport->allocator);
    if (data == NULL)
        return NULL;
    memset((void*)data, 0, sizeof *data);
    data->allocator = transport->allocator;
    if (ZelTransportAddressConstructCopy(&data->proxyServerAddress, &transport->proxyServerAddress) == NULL)
    {
        ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
        return NULL;
    }
    if (ZelStringConstructCStrLen(&data->targetText, targetText, targetText != NULL ? targetTextLength : 0,
                                  transport->allocator) == NULL)
    {
        ZelTransportAddressDestruct(&data->proxyServerAddress);
        ZelAllocatorDeallocate(data->allocator, data, sizeof *data);
        return NULL;
    }
    if (target != NULL)
    {
        if (!ZelCsWebProxyTransportAddressBuildTcpAddress(transport, &data->targetAddress, target))
        {
            AddressDataFree_(data);
            return NULL;
        }
        data->targetReady = ZEL_TRUE;
    }
    if (!ZelTransportAddressSetPlugInData(address, data))
    {
        AddressDataFree_(data);
        return NULL;
    }
    return address;
}

/* The text CONNECT asks for. Only the proxy resolves a named target, so a text is never looked
 * up here; an address without text prints its target. */
static const ZelString* TargetText_(Transport_* transport, AddressData_* data)
{
    (void)transport;
    if (data->targetText.size == 0 && data->targetReady)
    {
        char text[256];
        uint32_t length = ZelTransportAddressGetAddressAsStr(&data->targetAddress, text, sizeof text);
        ZelStringAssignCStrLen(&data->targetText, text, length < sizeof text ? length : sizeof text - 1);
    }
    return &data->targetText;
}

/* The target as an address of the base in use, made once: from the text when the base can make
 * an address of it, else an empty one. */
static ZelBool ZelCsWebProxyTransportAddressResolveTarget_(Transport_* transport, AddressData_* data)
{
    if (data->targetReady)
        return ZEL_TRUE;
    ZelTransportAddress parsed;
    /* A host name is looked up by the base, on the thread creating the socket: only local
       addresses come here, and they are mostly built without text. */
    ZelBool haveParsed =
        data->targetText.size > 0 &&
        ZelTransportAddressConstructFromString(&parsed, transport->baseInUse, data->targetText.data,
                                               data->targetText.size) != NULL;
    ZelBool ok = ZelCsWebProxyTransportAddressBuildTcpAddress(transport, &data->targetAddress, haveParsed ? &parsed : NULL);
    if (haveParsed)
        ZelTransportAddressDestruct(&parsed);
    data->targetReady = ok;
    return ok;
}

static ZelTransportAddress* ConstructAddress_(ZelTransport* transport, ZelTransportAddress* address)
{
    return ZelCsWebProxyTransportAddressCreate(address, FromBase_(transport), NULL, NULL, 0);
}

static ZelTransportAddress* ConstructAddressFromSocketAddress_(ZelTransport* base,
                                                               ZelTransportAddress* address,
                                                               const ZelSocketAddress* socketAddress)
{
    Transport_* transport = FromBase_(base);
    ZelTransportAddress target;
    if (ZelTransportAddressConstructFromSocketAddress(&target, transport->baseInUse, socketAddress) == NULL)
        return NULL;
    char text[256];
    uint32_t length = ZelTransportAddressGetAddressAsStr(&target, text, sizeof text);
    if (length >= sizeof text)
        length = sizeof text - 1;
    ZelTransportAddress* result =
        ZelCsWebProxyTransportAddressCreate(address, transport, &target, text, length);
    ZelTransportAddressDestruct(&target);
    return result;
}

static ZelTransportAddress* ConstructAddressFromString_(ZelTransport* transport, ZelTransportAddress* address,
                                                        const char* text, size_t length)
{
    return ZelCsWebProxyTransportAddressCreate(address, FromBase_(transport), NULL, text, (uint32_t)length);
}

static ZelBool CopyAddressPlugInData_(ZelTransport* base, ZelTransportAddress* destination,
                                      const ZelTransportAddress* source, const void* plugInData)
{
    (void)source;
    Transport_* transport = FromBase_(base);
    const AddressData_* from = static_cast<const AddressData_*>(plugInData);
    if (ZelCsWebProxyTransportAddressCreate(destination, transport,
                                            from->targetReady ? &from->targetAddress : NULL,
                                            from->targetText.data, from->targetText.size) == NULL)
        return ZEL_FALSE;
    /* The proxy of the source, which may predate a change of the transport's. */
    AddressData_* to = DataOf_(destination);
    return ZelTransportAddressAssign(&to->proxyServerAddress, &from->proxyServerAddress) != NULL;
}

static void DestructAddressPlugInData_(ZelTransport*, ZelTransportAddress*, void* data)
{
    if (data != NULL)
        AddressDataFree_(static_cast<AddressData_*>(data));
}

static uint32_t AddressToString_(ZelTransport* transport, const ZelTransportAddress* address, char* buffer,
                                 uint32_t size)
{
    AddressData_* data = DataOf_(address);
    const ZelString* text = data != NULL ? TargetText_(FromBase_(transport), data) : NULL;
    if (text == NULL || text->size == 0)
    {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    ZelCStrCopy(buffer, text->data, size);
    return text->size;
}

static const char* GetPlugInName_(ZelTransport* transport)
{
    return FromBase_(transport)->head.plugInName.data;
}

/* ---- connections: life and locking ---- */

static void FreeQueue_(Connection_* connection)
{
    for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue);
         node != ZelListEnd(&connection->sendQueue); node = ZelPointerListErase(&connection->sendQueue, node))
    {
        ZelString* copy = static_cast<ZelString*>(node->element);
        ZelStringDestruct(copy);
        ZelAllocatorDeallocate(connection->allocator, copy, sizeof *copy);
    }
}

static void NegotiateDrop_(Connection_* connection)
{
    if (connection->negotiatePresent)
        ZelCsWebProxyNegotiateSessionDestruct(&connection->negotiate);
    connection->negotiatePresent = ZEL_FALSE;
}

static Connection_* ZelCsWebProxyTransportConnectionCreate(Socket_* socket, const ZelTransportAddress* remote, void* userData,
                                      ZelTransportConnection* accepted, ZelStatusCode* status)
{
    Transport_* transport = socket->transport;
    Connection_* connection = ZelAllocatorNew_<Connection_>(transport->allocator);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportConnectionCreate: ZelAllocatorAllocate failed.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_ALLOCATION_FAILED);
        return NULL;
    }
    memset((void*)connection, 0, sizeof *connection);
    connection->base.plugIn = &transport->head.connectionTable;
    connection->transport = transport;
    connection->socket = socket;
    connection->userData = userData;
    connection->allocator = transport->allocator;
    if (ZelCallbackGuardConstruct(&connection->guard, transport->allocator) == NULL)
    {
        ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return NULL;
    }
    if (ZelMutexConstruct(&connection->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportConnectionCreate: MutexConstruct failed.");
        ZelCallbackGuardDestruct(&connection->guard);
        ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return NULL;
    }
    ZelPointerListConstruct(&connection->sendQueue, transport->allocator);
    ZelStringConstructDefault(&connection->saved, transport->allocator);
    if (remote != NULL)
    {
        if (ZelTransportAddressConstructCopy(&connection->remoteAddress, remote) == NULL)
        {
            ZelStringDestruct(&connection->saved);
            ZelMutexDestruct(&connection->lock);
            ZelCallbackGuardDestruct(&connection->guard);
            ZelAllocatorDeallocate(transport->allocator, connection, sizeof *connection);
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_ADDRESS_COPY_FAILED);
            return NULL;
        }
        connection->remote = &connection->remoteAddress;
    }
    connection->baseConnection = accepted;
    connection->state = accepted != NULL ? ZEL_CS_WEB_PROXY_OPEN : ZEL_CS_WEB_PROXY_CONNECTING;
    uint32_t remembered = transport->rememberedScheme.load();
    connection->scheme = remembered != 0 ? remembered : (uint32_t)ZEL_CS_WEB_PROXY_AUTH_NONE;
    return connection;
}

/* Lets go of the connection beneath; the socket is not touched again after this. */
static ZelTransportConnection* ConnectionDetach_(Connection_* connection)
{
    ZelMutexLock(&connection->lock);
    connection->state = ZEL_CS_WEB_PROXY_CLOSED;
    ZelTransportConnection* base = connection->baseConnection;
    connection->baseConnection = NULL;
    ZelMutexUnlock(&connection->lock);
    if (base != NULL)
        ZelTransportSocketDestroyConnection(connection->socket->head.base, base);
    return base;
}

static void ConnectionFree_(Connection_* connection)
{
    ZelTransportConnection* base = ConnectionDetach_(connection);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Web Proxy connection %p (base %p)", (void*)connection, (void*)base);
    NegotiateDrop_(connection);
    FreeQueue_(connection);
    ZelStringDestruct(&connection->saved);
    if (connection->remote != NULL)
        ZelTransportAddressDestruct(connection->remote);
    ZelMutexDestruct(&connection->lock);
    ZelCallbackGuardDestruct(&connection->guard);
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
}

static void Fail_(Connection_* connection, ZelStatusCode status)
{
    connection->state = ZEL_CS_WEB_PROXY_CLOSED;
    ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE, status);
}

/* ---- the CONNECT exchange ---- */

ZelBool ZelCsWebProxyTransportBuildConnectRequest(ZelCsWebProxyTransportConnection* connection,
                                                  const ZelString* challenge, ZelString* request,
                                                  ZelStatusCode* status)
{
    ZelMutexAssertHeld(&connection->lock);
    Transport_* transport = connection->transport;
    AddressData_* data = DataOf_(connection->remote);
    const ZelString* target = data != NULL ? TargetText_(transport, data) : NULL;
    if (ZelStringAssignFormatted(request, CONNECT_FORMAT_, target != NULL ? target->data : "") == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return ZEL_FALSE;
    }
    ZelString token;
    ZelStringConstructDefault(&token, transport->allocator);
    const char* word = NULL;
    ZelBool haveChallenge = challenge != NULL && challenge->size > 0;
    switch (connection->scheme)
    {
    case ZEL_CS_WEB_PROXY_AUTH_NONE:
        break;
    case ZEL_CS_WEB_PROXY_AUTH_BASIC:
        if (transport->credentialsPresent == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportSendConnectRequest: Authorization info required for "
                                     "basic authorization, ignoring.");
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED);
            return ZEL_FALSE;
        }
        word = "Basic";
        if (ZelStringAssign(&token, &transport->credentials) == NULL)
            goto outOfMemory;
        break;
    case ZEL_CS_WEB_PROXY_AUTH_NTLM:
    {
        word = "NTLM";
        ZelBool built;
        if (haveChallenge && transport->credentialsPresent == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportSendConnectRequest: Authorization info required for "
                                     "NTML authorization, ignoring.");
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED);
            ZelStringDestruct(&token);
            return ZEL_FALSE;
        }
        if (haveChallenge)
        {
            ZelStringDestruct(&token);
            built = ZelCsWebProxyNtlmConstructAuthenticate(&token, challenge, &transport->user,
                                                           &transport->password, &transport->domain,
                                                           transport->allocator);
        }
        else
        {
            ZelStringDestruct(&token);
            built = ZelCsWebProxyNtlmConstructNegotiate(&token, transport->allocator);
        }
        if (!built)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                 haveChallenge ? "Authenticate" : "Negotiate");
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_NTLM_FAILED);
            return ZEL_FALSE;
        }
        break;
    }
    case ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE:
    {
        word = "Negotiate";
        if (!connection->negotiatePresent)
        {
            if (ZelCsWebProxyNegotiateSessionConstruct(
                    &connection->negotiate, transport->proxyAddressText.data, transport->allocator) == NULL)
            {
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
                SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_NEGOTIATE_FAILED);
                ZelStringDestruct(&token);
                return ZEL_FALSE;
            }
            connection->negotiatePresent = ZEL_TRUE;
        }
        ZelStringDestruct(&token);
        ZelBool complete = ZEL_FALSE;
        if (!ZelCsWebProxyNegotiateSessionConstructToken(&connection->negotiate, &token,
                                                         haveChallenge ? challenge : NULL, &complete))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
            NegotiateDrop_(connection);
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_NEGOTIATE_FAILED);
            return ZEL_FALSE;
        }
        if (complete)
            NegotiateDrop_(connection);
        break;
    }
    default:
        LOG_(ZEL_LOGLEVEL_ERROR,
             "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_NO_USABLE_SCHEME);
        ZelStringDestruct(&token);
        return ZEL_FALSE;
    }
    if (word != NULL)
    {
        ZelString encoded;
        if (ZelStringConstructDefault(&encoded, transport->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
            goto outOfMemory;
        }
        if (!ZelStringReserve(&encoded, (uint32_t)ZelBase64EncodedLength(token.size) + 1))
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "WebProxyTransportSendConnectRequest: StringReserve of encoded buffer failed.");
            ZelStringDestruct(&encoded);
            goto outOfMemory;
        }
        ZelBool appended = ZelBase64EncodeAppend(token.data, token.size, &encoded, ZEL_FALSE);
        if (appended)
        {
            ZelStringErase(request, request->size - 2, 2);
            appended = ZelStringAppendFormatted(request, AUTH_HEADER_ "%s %s\r\n\r\n", word,
                                                ZelStringCStr(&encoded)) != NULL;
        }
        /* The encoded token is as secret as the token. */
        if (encoded.data != NULL && encoded.size > 0)
            memset(encoded.data, 0, encoded.size);
        ZelStringDestruct(&encoded);
        if (!appended)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "WebProxyTransportSendConnectRequest: Could not append authorization info.");
            goto outOfMemory;
        }
    }
    /* The token may be a secret (Basic carries the password): wipe it before it goes back. */
    if (token.data != NULL && token.size > 0)
        memset(token.data, 0, token.size);
    ZelStringDestruct(&token);
    return ZEL_TRUE;

outOfMemory:
    if (token.data != NULL && token.size > 0)
        memset(token.data, 0, token.size);
    ZelStringDestruct(&token);
    SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
    return ZEL_FALSE;
}

/* Lock held. */
static ZelBool ZelCsWebProxyTransportSendConnectRequest(Connection_* connection, const ZelString* challenge, ZelStatusCode* status)
{
    ZelMutexAssertHeld(&connection->lock);
    ZelString request;
    ZelStringConstructDefault(&request, connection->allocator);
    if (!ZelCsWebProxyTransportBuildConnectRequest(connection, challenge, &request, status))
    {
        ZelStringDestruct(&request);
        return ZEL_FALSE;
    }
    /* The credentials never reach the log: only the scheme and the token's length. */
    uint32_t auth = ZelStringFindCStr(&request, AUTH_HEADER_);
    if (auth == UINT32_MAX)
        LOG_(ZEL_LOGLEVEL_INFO, "Sending connect request to proxy server: %s", request.data);
    else
    {
        const char* value = request.data + auth + strlen(AUTH_HEADER_);
        const char* blank = strchr(value, ' ');
        int wordLength = blank != NULL ? (int)(blank - value) : 0;
        size_t tokenLength = blank != NULL ? strcspn(blank + 1, "\r") : 0;
        LOG_(ZEL_LOGLEVEL_INFO,
             "Sending connect request to proxy server: %.*s" AUTH_HEADER_ "%.*s (%u bytes)\r\n\r\n",
             (int)auth, request.data, wordLength, value, (uint32_t)tokenLength);
    }
    ZelBool sent = connection->baseConnection != NULL &&
                   ZelTransportConnectionSend(connection->baseConnection, request.data, request.size);
    memset(request.data, 0, request.size);
    ZelStringDestruct(&request);
    if (!sent)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_SEND_CONNECT_FAILED);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void ResetResponse_(Connection_* connection)
{
    connection->httpMatched = 0;
    connection->endMatched = 0;
    connection->scanned = 0;
    ZelStringClear(&connection->saved);
    connection->hasSaved = ZEL_FALSE;
}

ZelBool ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyTransportConnection* connection,
                                                  const uint8_t* bytes, size_t length, ZelString* head,
                                                  ZelBool* complete, size_t* consumed)
{
    static const char http[] = "HTTP";
    static const char end[] = "\r\n\r\n";
    *complete = ZEL_FALSE;
    *consumed = length;
    size_t i = 0;
    size_t start = 0;
    for (; i < length && connection->httpMatched < 4; ++i)
    {
        if (++connection->scanned > ZEL_CS_WEB_PROXY_RESPONSE_LIMIT)
            goto tooMuch;
        char c = (char)bytes[i];
        /* A mismatch that is itself an 'H' starts the next match: reset to 0, "HHTTP" after stray bytes
           would never be found and the connect would wait for its timeout. */
        connection->httpMatched =
            c == http[connection->httpMatched] ? connection->httpMatched + 1 : (c == 'H');
        start = i + 1;
    }
    if (connection->httpMatched < 4)
        return ZEL_TRUE;
    for (; i < length; ++i)
    {
        if (++connection->scanned > ZEL_CS_WEB_PROXY_RESPONSE_LIMIT)
            goto tooMuch;
        char c = (char)bytes[i];
        /* Likewise a '\r' that breaks "\r\n\r\n" may begin it. */
        connection->endMatched = c == end[connection->endMatched] ? connection->endMatched + 1 : (c == '\r');
        if (connection->endMatched == 4)
        {
            if (ZelStringAssignCStr(head, http) == NULL ||
                ZelStringAppend(head, &connection->saved) == NULL ||
                ZelStringAppendCStrLen(head, (const char*)bytes + start, (uint32_t)(i + 1 - start)) == NULL)
                return ZEL_FALSE;
            ResetResponse_(connection);
            *complete = ZEL_TRUE;
            *consumed = i + 1;
            return ZEL_TRUE;
        }
    }
    if (ZelStringAppendCStrLen(&connection->saved, (const char*)bytes + start, (uint32_t)(length - start)) ==
        NULL)
        return ZEL_FALSE;
    connection->hasSaved = ZEL_TRUE;
    return ZEL_TRUE;

tooMuch:
    LOG_(
        ZEL_LOGLEVEL_WARNING,
        "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait.");
    return ZEL_FALSE;
}

/* "HTTP/x.y 407 ..." gives 407; 0 when the line has no three-digit code after the version. */
static uint32_t StatusCode_(const char* line, size_t length)
{
    if (length < 5 || memcmp(line, "HTTP/", 5) != 0)
        return 0;
    const char* blank = (const char*)memchr(line, ' ', length);
    if (blank == NULL)
        return 0;
    const char* code = blank + 1;
    size_t left = length - (size_t)(code - line);
    if (left < 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
        code[2] > '9' || (left > 3 && code[3] != ' '))
        return 0;
    return (uint32_t)((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
}

static ZelBool WordIs_(const char* text, size_t length, const char* word)
{
    size_t n = strlen(word);
    if (length < n || strncasecmp(text, word, n) != 0)
        return ZEL_FALSE;
    return length == n || text[n] == ' ' || text[n] == '\t';
}

/* The Base64 challenge after an NTLM or Negotiate word, if any, decoded into `challenge`. */
static ZelBool DecodeChallenge_(const char* value, const char* end, ZelString* challenge, ZelStatusCode* status)
{
    while (value < end && (*value == ' ' || *value == '\t'))
        ++value;
    size_t length = (size_t)(end - value);
    ZelStringClear(challenge);
    if (length == 0)
        return ZEL_TRUE;
    if (!ZelStringReserve(challenge, (uint32_t)(length / 4 * 3 + 1)))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return ZEL_FALSE;
    }
    if (!ZelBase64DecodeAppend(value, length, challenge))
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCsWebProxyTransportParseConnectResponse(ZelCsWebProxyTransport* transport, const ZelString* head,
                                                   ZelBool* open, uint32_t* scheme, ZelString* challenge,
                                                   ZelStatusCode* status)
{
    static const char name[] = "Proxy-Authenticate";
    const size_t nameLength = sizeof name - 1;
    *open = ZEL_FALSE;
    *scheme = 0;
    const char* text = head->data != NULL ? head->data : "";
    const char* lineEnd = strstr(text, "\r\n");
    if (lineEnd == NULL)
    {
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE);
        return ZEL_FALSE;
    }
    /* Only the code itself decides: a reason phrase or a 2xx other than 200 opens nothing. */
    uint32_t code = StatusCode_(text, (size_t)(lineEnd - text));
    if (code == 200)
    {
        *open = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (code != 407)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: Unexpected response: %.*s",
             (int)(lineEnd - text), text);
        SetStatus_(status, code == 401 ? ZEL_CS_WEB_PROXY_STATUS_AUTHENTICATION_REFUSED
                                       : ZEL_CS_WEB_PROXY_STATUS_UNEXPECTED_RESPONSE);
        return ZEL_FALSE;
    }
    /* The first allowed offer in header order wins. */
    ZelBool missingCredentials = ZEL_FALSE;
    ZelBool found = ZEL_FALSE;
    for (const char* line = lineEnd + 2; *line != 0;)
    {
        const char* next = strstr(line, "\r\n");
        if (next == NULL)
        {
            SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE);
            return ZEL_FALSE;
        }
        size_t length = (size_t)(next - line);
        /* Header names are case-insensitive, and a value that mentions the name is no header. */
        if (length >= nameLength && strncasecmp(line, name, nameLength) == 0)
        {
            found = ZEL_TRUE;
            const char* p =
                static_cast<const char*>(memchr(line + nameLength, ':', (size_t)(next - line - nameLength)));
            if (p == NULL)
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: Proxy-Authenticate "
                                           "parameter did not have proper delimeter.");
                SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE);
                return ZEL_FALSE;
            }
            ++p;
            while (p < next && (*p == ' ' || *p == '\t'))
                ++p;
            if (p == next)
            {
                LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: Proxy-Authenticate "
                                           "parameter did not have any data.");
                SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE);
                return ZEL_FALSE;
            }
            size_t left = (size_t)(next - p);
            uint32_t offered = 0;
            size_t wordLength = 0;
            if (WordIs_(p, left, "basic"))
            {
                if (transport->basicAllowed)
                {
                    *scheme = ZEL_CS_WEB_PROXY_AUTH_BASIC;
                    return ZEL_TRUE;
                }
                missingCredentials = ZEL_TRUE;
            }
            else if (WordIs_(p, left, "ntlm"))
            {
                wordLength = 4;
                if (transport->ntlmAllowed)
                    offered = ZEL_CS_WEB_PROXY_AUTH_NTLM;
                else if (ZelCsWebProxyNtlmPermitted())
                    missingCredentials = ZEL_TRUE;
            }
            else if (WordIs_(p, left, "negotiate"))
            {
                wordLength = 9;
                if (transport->negotiateAllowed)
                    offered = ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE;
            }
            else
                LOG_(ZEL_LOGLEVEL_INFO,
                     "WebProxyTransportParseConnectResponse: Skipping unsupported authentication "
                     "scheme: %.*s",
                     (int)left, p);
            if (offered != 0)
            {
                *scheme = offered;
                return DecodeChallenge_(p + wordLength, next, challenge, status);
            }
        }
        line = next + 2;
    }
    if (found && missingCredentials)
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "WebProxyTransportParseConnectResponse: Could not connect. authorization info required.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED);
        return ZEL_FALSE;
    }
    LOG_(ZEL_LOGLEVEL_WARNING, "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field "
                               "not found in 407 response.");
    SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_NO_USABLE_SCHEME);
    return ZEL_FALSE;
}

/* Lock held. Opens a base connection to the proxy; the CONNECT goes out now when it is up at
 * once, else from its completion. */
static ZelBool ZelCsWebProxyTransportConnectionConnect(Connection_* connection, int32_t* connectState, ZelStatusCode* status)
{
    ZelMutexAssertHeld(&connection->lock);
    Socket_* socket = connection->socket;
    connection->state = ZEL_CS_WEB_PROXY_CONNECTING;
    ResetResponse_(connection);
    AddressData_* data = DataOf_(connection->remote);
    const ZelTransportAddress* proxy =
        data != NULL ? &data->proxyServerAddress : &connection->transport->proxyServerAddress;
    int32_t baseState = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelStatusCode baseStatus = 0;
    connection->baseConnection =
        ZelTransportSocketCreateConnection(socket->head.base, proxy, connection, &baseState, &baseStatus);
    if (connection->baseConnection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        SetStatus_(status, baseStatus);
        return ZEL_FALSE;
    }
    /* The user always sees the connect in progress: it completes when the tunnel opens. */
    if (connectState != NULL)
        *connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    if (baseState != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p to proxy server in progress", (void*)connection);
        return ZEL_TRUE;
    }
    connection->state = ZEL_CS_WEB_PROXY_CONNECT_SENT;
    LOG_(ZEL_LOGLEVEL_INFO,
         "Web Proxy connection %p to proxy server completed immediately, sending connect request",
         (void*)connection);
    if (!ZelCsWebProxyTransportSendConnectRequest(connection, NULL, status))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConnectionConnect: SendConnectRequest failed.");
        connection->state = ZEL_CS_WEB_PROXY_CLOSED;
        if (connectState != NULL)
            *connectState = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Lock held; the bytes came while the answer to CONNECT is awaited. */
static void HandleResponse_(Connection_* connection, const uint8_t* bytes, size_t length,
                            const ZelSocketPacketInfo* info)
{
    ZelMutexAssertHeld(&connection->lock);
    ZelTransportConnection* baseConnection = connection->baseConnection;
    ZelString head;
    ZelStringConstructDefault(&head, connection->allocator);
    ZelBool complete = ZEL_FALSE;
    size_t consumed = 0;
    if (!ZelCsWebProxyTransportRecvConnectResponse(connection, bytes, length, &head, &complete, &consumed))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyReceiverProcessData: RecvConnectResponse failed.");
        ZelStringDestruct(&head);
        Fail_(connection, ZEL_CS_WEB_PROXY_STATUS_READ_FAILED);
        return;
    }
    if (!complete)
    {
        ZelStringDestruct(&head);
        return;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p (base %p) received proxy response", (void*)connection,
         (void*)baseConnection);
    ZelString challenge;
    if (ZelStringConstructDefault(&challenge, connection->allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyReceiverProcessData: StringConstructDefault failed for challengeInfo.");
        ZelStringDestruct(&head);
        Fail_(connection, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return;
    }
    ZelBool open = ZEL_FALSE;
    uint32_t scheme = 0;
    ZelStatusCode status = 0;
    ZelBool parsed = ZelCsWebProxyTransportParseConnectResponse(connection->transport, &head, &open, &scheme,
                                                                &challenge, &status);
    ZelStringDestruct(&head);
    if (!parsed)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyReceiverProcessData: ParseConnectResponse failed.");
        ZelStringDestruct(&challenge);
        Fail_(connection, status);
        return;
    }
    if (open)
    {
        ZelStringDestruct(&challenge);
        connection->state = ZEL_CS_WEB_PROXY_OPEN;
        LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p (base %p) complete through proxy server",
             (void*)connection, (void*)baseConnection);
        connection->transport->rememberedScheme.store(connection->scheme);
        NegotiateDrop_(connection);
        for (ZelPointerListNode* node = ZelListBegin(&connection->sendQueue);
             node != ZelListEnd(&connection->sendQueue);
             node = ZelPointerListErase(&connection->sendQueue, node))
        {
            ZelString* copy = static_cast<ZelString*>(node->element);
            if (!ZelTransportConnectionSend(baseConnection, copy->data, copy->size))
                LOG_(ZEL_LOGLEVEL_WARNING,
                     "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
            ZelStringDestruct(copy);
            ZelAllocatorDeallocate(connection->allocator, copy, sizeof *copy);
        }
        ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_TRUE, 0);
        if (consumed < length && connection->state == ZEL_CS_WEB_PROXY_OPEN)
            ZelCsProxyLinkReportData<Link_>(connection, bytes + consumed, length - consumed, info);
        return;
    }
    if (scheme != connection->scheme)
    {
        connection->scheme = scheme;
        ZelStringDestruct(&challenge);
        LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p (base %p) trying authentication scheme %d",
             (void*)connection, (void*)baseConnection, (int)scheme);
        /* A new scheme starts on a fresh connection to the proxy; events of the old one are ignored
           from here on, since it is no longer the connection's base. */
        ZelBool connected = ZelCsWebProxyTransportConnectionConnect(connection, NULL, &status);
        ZelTransportSocketDestroyConnection(connection->socket->head.base, baseConnection);
        if (!connected)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed "
                 "(statusCode=%d), "
                 "aborting.",
                 status);
            Fail_(connection, status);
        }
        return;
    }
    if (scheme != ZEL_CS_WEB_PROXY_AUTH_BASIC && challenge.size > 0)
    {
        LOG_(ZEL_LOGLEVEL_INFO,
             "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response",
             (void*)connection, (void*)baseConnection);
        ResetResponse_(connection);
        ZelBool sent = ZelCsWebProxyTransportSendConnectRequest(connection, &challenge, &status);
        ZelStringDestruct(&challenge);
        if (!sent)
        {
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending NTLM or "
                 "Negotiate "
                 "challenge response (statusCode=%d), aborting.",
                 status);
            Fail_(connection, status);
        }
        return;
    }
    ZelStringDestruct(&challenge);
    LOG_(ZEL_LOGLEVEL_ERROR,
         "ProxyReceiverProcessData: Authentication attempt caused authentication request for same "
         "scheme, assuming bad authentication info and aborting.");
    Fail_(connection, ZEL_CS_WEB_PROXY_STATUS_AUTHENTICATION_REFUSED);
}

/* ---- receiver of base sockets ---- */

static void ZelCsWebProxyReceiverConnectComplete(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                     void* userData, uint8_t success, ZelStatusCode status)
{
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
        return;
    if (connection->state != ZEL_CS_WEB_PROXY_CONNECTING)
        connection->state = ZEL_CS_WEB_PROXY_CLOSED;
    else
    {
        LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p (base %p) complete (success = %d, statusCode=%d)",
             (void*)connection, (void*)baseConnection, success, status);
        if (!success)
            Fail_(connection, status);
        else
        {
            connection->state = ZEL_CS_WEB_PROXY_CONNECT_SENT;
            ZelStatusCode sendStatus = 0;
            if (!ZelCsWebProxyTransportSendConnectRequest(connection, NULL, &sendStatus))
            {
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "ProxyReceiverConnectComplete: SendConnectRequest failed (statusCode=%d).", sendStatus);
                Fail_(connection, sendStatus);
            }
        }
    }
    ZelCsProxyLinkLeave<Link_>(connection);
}

static void ZelCsWebProxyReceiverConnectionClosed(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                      void* userData, ZelStatusCode status)
{
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy connection %p (base %p) closed (statusCode=%d)", (void*)connection,
         (void*)baseConnection, status);
    uint32_t previous = connection->state;
    connection->state = ZEL_CS_WEB_PROXY_CLOSED;
    if (previous == ZEL_CS_WEB_PROXY_CONNECTING || previous == ZEL_CS_WEB_PROXY_CONNECT_SENT)
    {
        if (previous == ZEL_CS_WEB_PROXY_CONNECTING)
            LOG_(ZEL_LOGLEVEL_ERROR,
                 "ProxyReceiverConnectionClosed: Received close on connection which has not yet "
                 "completed.");
        ZelCsProxyLinkReportConnectComplete<Link_>(connection, ZEL_FALSE, status);
    }
    else if (previous == ZEL_CS_WEB_PROXY_OPEN)
        ZelCsProxyLinkReportConnectionClosed<Link_>(connection, status);
    ZelCsProxyLinkLeave<Link_>(connection);
}

static void ZelCsWebProxyReceiverProcessData(ZelTransportReceiver*, ZelTransportConnection* baseConnection,
                                 void* userData, const uint8_t* data, size_t length, uint8_t,
                                 const ZelSocketPacketInfo* info)
{
    Connection_* connection = ZelCsProxyLinkEnterEvent<Link_>(userData, baseConnection);
    if (connection == NULL)
        return;
    if (connection->state == ZEL_CS_WEB_PROXY_OPEN)
        ZelCsProxyLinkReportData<Link_>(connection, data, length, info);
    else if (connection->state == ZEL_CS_WEB_PROXY_CONNECT_SENT)
        HandleResponse_(connection, data, length, info);
    ZelCsProxyLinkLeave<Link_>(connection);
}

/* ---- sockets ---- */

static ZelTransportSocket* ZelCsWebProxyTransportCreateSocket(ZelTransport* base, const ZelTransportAddress* local,
                                         ZelStatusCode* status)
{
    Transport_* transport = FromBase_(base);
    AddressData_* data = DataOf_(local);
    if (local == NULL || local->transport != base || data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportCreateSocket: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    if (!ZelCsWebProxyTransportAddressResolveTarget_(transport, data))
    {
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_OUT_OF_MEMORY);
        return NULL;
    }
    ZelStatusCode code = 0;
    Socket_* socket = ZelCsProxyLinkSocketCreate<Link_>(transport, &data->targetAddress,
                                                        &transport->proxyServerAddress, &code);
    SetStatus_(status, code);
    return socket != NULL ? &socket->head.header : NULL;
}

/* The slots below are the proxy links' own, shared with the proxy tunnel; these names are this
   transport's entries into them. */
static ZelBool ZelCsWebProxyTransportSocketStart(ZelTransportSocket* header, ZelTransportReceiver* receiver,
                                                 ZelStatusCode* status)
{
    return ZelCsProxyLinkSocketStart<Link_>(header, receiver, status);
}

static void ZelCsWebProxyTransportSocketStop(ZelTransportSocket* header)
{
    ZelCsProxyLinkSocketStop<Link_>(header);
}

static void ZelCsWebProxyTransportConnectionShutDown(ZelTransportConnection* base)
{
    ZelCsProxyLinkConnectionShutDown<Link_>(base);
}

static void* ZelCsWebProxyReceiverNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket* listener,
                                                ZelTransportConnection* baseConnection, ZelTransport* transport)
{
    return ZelCsProxyLinkReceiverNewConnection<Link_>(receiver, listener, baseConnection, transport);
}

static void ZelCsWebProxyTransportDestroySocket(ZelTransport* base, ZelTransportSocket* header)
{
    Transport_* transport = FromBase_(base);
    if (header == NULL || header->plugIn != &transport->head.socketTable)
        return;
    Socket_* socket = SocketOf_(header);
    LOG_(ZEL_LOGLEVEL_INFO, "Destroying Web Proxy socket %p (base %p)", (void*)socket,
         (void*)socket->head.base);
    ZelCsProxyLinkSocketFree<Link_>(socket);
}

static ZelTransportConnection* ZelCsWebProxyTransportSocketCreateConnection(ZelTransportSocket* header,
                                                       const ZelTransportAddress* remote, void* userData,
                                                       int32_t* state, ZelStatusCode* status)
{
    Socket_* socket = SocketOf_(header);
    if (state != NULL)
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    /* Plug-in data of another transport's address is not ours: read as ours, it gives a wild
       proxy address and target. */
    if (remote == NULL || remote->transport != &socket->transport->head.transport || DataOf_(remote) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTransportSocketCreateConnection: Address not created by this transport.");
        SetStatus_(status, ZEL_CS_WEB_PROXY_STATUS_WRONG_TRANSPORT);
        return NULL;
    }
    ZelStatusCode code = 0;
    Connection_* connection = ZelCsWebProxyTransportConnectionCreate(socket, remote, userData, NULL, &code);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed "
             "(statusCode=%d).",
             code);
        SetStatus_(status, code);
        return NULL;
    }
    LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy socket %p (base %p) creating outgoing connection %p", (void*)socket,
         (void*)socket->head.base, (void*)connection);
    ZelMutexLock(&connection->lock);
    ZelBool connected = ZelCsWebProxyTransportConnectionConnect(connection, state, &code);
    ZelMutexUnlock(&connection->lock);
    if (!connected)
    {
        LOG_(ZEL_LOGLEVEL_ERROR,
             "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed "
             "(statusCode=%d).",
             code);
        ConnectionFree_(connection);
        SetStatus_(status, code);
        if (state != NULL)
            *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        return NULL;
    }
    SetStatus_(status, 0);
    return &connection->base;
}

static void ZelCsWebProxyTransportSocketDestroyConnection(ZelTransportSocket* header, ZelTransportConnection* base)
{
    if (base == NULL)
        return;
    Connection_* connection = ConnectionOf_(base);
    LOG_(ZEL_LOGLEVEL_INFO, "Web Proxy socket %p (base %p) destroying connection %p", (void*)header,
         (void*)SocketOf_(header)->head.base, (void*)connection);
    ZelMutexLock(&connection->lock);
    connection->state = ZEL_CS_WEB_PROXY_CLOSED;
    ZelMutexUnlock(&connection->lock);
    ZelMutexAssertNotHeld(&connection->lock);
    if (ZelCallbackGuardRetire(&connection->guard))
        ConnectionFree_(connection);
    else
        /* Destroyed inside its own callback: only the memory waits for the callback's end. The user
           may destroy the socket before that, so the connection beneath goes now. */
        ConnectionDetach_(connection);
}

/* The base socket's address seen as an address of this transport. */
static ZelBool WrapBaseAddress_(Transport_* transport, ZelTransportAddress* address,
                                const ZelTransportAddress* base)
{
    if (ZelTransportAddressConstruct(address, &transport->head.transport) == NULL)
        return ZEL_FALSE;
    char text[256];
    uint32_t length = ZelTransportAddressGetAddressAsStr(base, text, sizeof text);
    if (length >= sizeof text)
        length = sizeof text - 1;
    if (ZelCsWebProxyTransportAddressCreate(address, transport, base, text, length) == NULL)
    {
        ZelTransportAddressDestruct(address);
        return ZEL_FALSE;
    }
    if (base->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        ZelTransportAddressSetSocketAddress(address, &base->socketAddress);
    return ZEL_TRUE;
}

/* ---- sending ---- */

static ZelBool Queue_(Connection_* connection, const ZelTransportBuffer* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (buffers[i].data == NULL || buffers[i].length == 0)
            continue;
        ZelString* copy = ZelAllocatorNew_<ZelString>(connection->allocator);
        if (copy == NULL)
            return ZEL_FALSE;
        if (ZelStringConstructCStrLen(copy, static_cast<const char*>(buffers[i].data),
                                      (uint32_t)buffers[i].length, connection->allocator) == NULL)
        {
            ZelAllocatorDeallocate(connection->allocator, copy, sizeof *copy);
            return ZEL_FALSE;
        }
        if (ZelPointerListPushBack(&connection->sendQueue, copy) == NULL)
        {
            ZelStringDestruct(copy);
            ZelAllocatorDeallocate(connection->allocator, copy, sizeof *copy);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

static ZelBool ZelCsWebProxyTransportConnectionSendMsg(ZelTransportConnection* base, const ZelTransportBuffer* buffers,
                                  uint32_t count)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    ZelBool result = ZEL_FALSE;
    if (connection->state == ZEL_CS_WEB_PROXY_OPEN)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Web Proxy connection %p (base %p) sending message list", (void*)connection,
             (void*)connection->baseConnection);
        result = ZelTransportConnectionSendMsg(connection->baseConnection, buffers, count);
    }
    else if (connection->state != ZEL_CS_WEB_PROXY_CLOSED)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Web Proxy connection %p (base %p) queuing message list", (void*)connection,
             (void*)connection->baseConnection);
        result = Queue_(connection, buffers, count);
    }
    ZelMutexUnlock(&connection->lock);
    return result;
}

static ZelBool ZelCsWebProxyTransportConnectionSend(ZelTransportConnection* base, const void* data, size_t length)
{
    Connection_* connection = ConnectionOf_(base);
    ZelMutexLock(&connection->lock);
    ZelBool result = ZEL_FALSE;
    if (connection->state == ZEL_CS_WEB_PROXY_OPEN)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Web Proxy connection %p (base %p) sending message", (void*)connection,
             (void*)connection->baseConnection);
        result = ZelTransportConnectionSend(connection->baseConnection, data, length);
    }
    else if (connection->state != ZEL_CS_WEB_PROXY_CLOSED)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "Web Proxy connection %p (base %p) queuing message", (void*)connection,
             (void*)connection->baseConnection);
        ZelTransportBuffer one = {data, length};
        result = Queue_(connection, &one, 1);
    }
    ZelMutexUnlock(&connection->lock);
    return result;
}

/* ---- the transport ---- */

static void DestroyStrings_(Transport_* transport)
{
    ZelStringDestruct(&transport->caList);
    ZelStringDestruct(&transport->caText);
    ZelStringDestruct(&transport->proxyAddressText);
    ZelStringDestruct(&transport->head.addressType);
    ZelStringDestruct(&transport->head.plugInName);
    if (transport->credentials.data != NULL)
        memset(transport->credentials.data, 0, transport->credentials.size);
    if (transport->password.data != NULL)
        memset(transport->password.data, 0, transport->password.size);
    ZelStringDestruct(&transport->credentials);
    ZelStringDestruct(&transport->user);
    ZelStringDestruct(&transport->password);
    ZelStringDestruct(&transport->domain);
}

/* "dom\user:pw" or "user:pw"; the password runs to the end and may hold further colons. */
static ZelBool SplitCredentials_(Transport_* transport, const ZelString* text)
{
    const char* data = text->data;
    const char* colon = strchr(data, ':');
    if (colon == NULL)
    {
        /* The text may be a password alone: its length is all the log gets. */
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: Bad authInfo format (%u bytes).", text->size);
        return ZEL_FALSE;
    }
    const char* backslash = (const char*)memchr(data, '\\', (size_t)(colon - data));
    const char* userStart = backslash != NULL ? backslash + 1 : data;
    /* The text they come from holds the password: the lines give its length in its place. */
    const char* failedFrom = NULL;
    const char* failed = NULL;
    /* Without a domain it is the empty one of construction again, which holds nothing to free. */
    if (backslash == NULL && ZelStringConstructDefault(&transport->domain, transport->allocator) == NULL)
        failed = "ProxyTransportConstruct: StringConstructDefault failed.";
    else if (backslash != NULL &&
             ZelStringAssignCStrLen(&transport->domain, data, (uint32_t)(backslash - data)) == NULL)
        failedFrom = "ProxyTransportConstruct: StringConstructCStrLen of authDomain";
    else if (ZelStringAssignCStrLen(&transport->user, userStart, (uint32_t)(colon - userStart)) == NULL)
        failedFrom = "ProxyTransportConstruct: StringConstructCStrLen of authUser";
    else if (ZelStringAssignCStr(&transport->password, colon + 1) == NULL)
        failedFrom = "ProxyTransportConstruct: StringConstructCStr of authPass";
    else if (ZelStringAssign(&transport->credentials, text) == NULL)
        failed = "ProxyTransportConstruct: StringConstructCopy of authInfo failed.";
    if (failedFrom != NULL)
        LOG_(ZEL_LOGLEVEL_ERROR, "%s from (%u bytes) failed.", failedFrom, text->size);
    else if (failed != NULL)
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", failed);
    return failed == NULL && failedFrom == NULL;
}

ZelCsWebProxyTransport* ZelCsWebProxyTransportConstruct(ZelCsWebProxyTransport* transport,
                                                        const char* addressType, ZelTransport* baseTransport,
                                                        ZelBool useTls, ZelBool tls12Only,
                                                        const ZelString* caList, const ZelString* caText,
                                                        const ZelString* proxyAddress,
                                                        const ZelString* credentials, ZelAllocator* allocator)
{
    if (transport == NULL || baseTransport == NULL || proxyAddress == NULL || allocator == NULL)
        return NULL;
    memset((void*)transport, 0, sizeof *transport);
    new (&transport->rememberedScheme) std::atomic<uint32_t>(0);
    transport->allocator = allocator;
    transport->givenBase = baseTransport;
    transport->baseInUse = baseTransport;
    transport->useTls = useTls ? ZEL_TRUE : ZEL_FALSE;
    transport->tls12Only = tls12Only ? ZEL_TRUE : ZEL_FALSE;
    transport->hasCa = (caList != NULL && caList->size > 0) || (caText != NULL && caText->size > 0);
    if (useTls)
    {
        if (ZelCsTlsTransportConstruct(&transport->tlsTransport, NULL, baseTransport, NULL, allocator) ==
            NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: TlsTransportConstruct failed.");
            return NULL;
        }
        transport->baseInUse = &transport->tlsTransport.base;
    }
    ZelStringConstructDefault(&transport->credentials, allocator);
    ZelStringConstructDefault(&transport->user, allocator);
    ZelStringConstructDefault(&transport->password, allocator);
    ZelStringConstructDefault(&transport->domain, allocator);
    ZelStringConstructDefault(&transport->head.addressType, allocator);
    ZelStringConstructDefault(&transport->head.plugInName, allocator);
    ZelBool ok = ZEL_TRUE;
    if (caList != NULL ? ZelStringConstructCopy(&transport->caList, caList) == NULL
                       : ZelStringConstructDefault(&transport->caList, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: String construct of caList failed.");
        ZelStringConstructDefault(&transport->caList, allocator);
        ok = ZEL_FALSE;
    }
    if (caText != NULL ? ZelStringConstructCopy(&transport->caText, caText) == NULL
                       : ZelStringConstructDefault(&transport->caText, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: String construct of caString failed.");
        ZelStringConstructDefault(&transport->caText, allocator);
        ok = ZEL_FALSE;
    }
    if (ZelStringConstructCopy(&transport->proxyAddressText, proxyAddress) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: StringConstructCopy of proxyAddress failed.");
        ZelStringConstructDefault(&transport->proxyAddressText, allocator);
        ok = ZEL_FALSE;
    }
    if (ok && ZelTransportAddressConstructFromString(&transport->proxyServerAddress, transport->baseInUse,
                                                     proxyAddress->data, proxyAddress->size) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ProxyTransportConstruct: TransportAddressConstructFromString failed.");
        DestroyStrings_(transport);
        if (useTls)
            ZelCsTlsTransportDestruct(&transport->tlsTransport);
        return NULL;
    }
    transport->negotiateAllowed = ZelCsWebProxyNegotiateIsAvailable();
    if (ok && credentials != NULL && credentials->size > 0)
    {
        transport->basicAllowed = ZEL_TRUE;
        transport->ntlmAllowed = ZelCsWebProxyNtlmPermitted();
        transport->negotiateAllowed = ZEL_FALSE;
        ok = SplitCredentials_(transport, credentials);
        transport->credentialsPresent = &transport->credentials;
    }
    const char* baseName = ZelTransportGetPlugInName(transport->baseInUse);
    if (ok && (ZelStringAssignCStr(&transport->head.addressType,
                                   addressType != NULL ? addressType : "WebProxy") == NULL ||
               ZelStringAssignFormatted(&transport->head.plugInName, "%s/%s", "ZelCsWebProxy",
                                        baseName != NULL ? baseName : "") == NULL))
        ok = ZEL_FALSE;
    if (!ok)
    {
        if (transport->proxyServerAddress.transport != NULL)
            ZelTransportAddressDestruct(&transport->proxyServerAddress);
        DestroyStrings_(transport);
        if (useTls)
            ZelCsTlsTransportDestruct(&transport->tlsTransport);
        return NULL;
    }
    const char* tableFailure = NULL;
    if (ZelTransportPlugInConstruct(&transport->head.transportTable, ZelCsWebProxyTransportCreateSocket, NULL,
                                    ZelCsWebProxyTransportDestroySocket, ConstructAddress_,
                                    ConstructAddressFromSocketAddress_, ConstructAddressFromString_,
                                    CopyAddressPlugInData_, DestructAddressPlugInData_, AddressToString_,
                                    ZelTransportGetAddressTypeText_, GetPlugInName_, ZelTransportAnswerTrue,
                                    ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse) == NULL)
        tableFailure = "ProxyTransportConstruct: TransportPlugInConstruct failed.";
    else if (ZelTransportSocketPlugInConstruct(&transport->head.socketTable, ZelCsWebProxyTransportSocketStart, NULL,
                                               ZelCsWebProxyTransportSocketStop,
                                               ZelCsWebProxyTransportSocketCreateConnection,
                                               ZelCsWebProxyTransportSocketDestroyConnection,
                                               ZelCsProxyLinkSocketGetLocalAddress<Link_>, NULL, NULL, NULL, NULL,
                                               ZelTransportSocketForwardGetDscp_, ZelCsProxyLinkSocketSetDscp,
                                               ZelCsProxyLinkSocketAcceptsAddress) == NULL)
        tableFailure = "ProxyTransportConstruct: TransportSocketPlugInConstruct failed.";
    else if (ZelCsProxyLinkConnectionPlugInConstruct<Link_>(&transport->head.connectionTable,
                                                            ZelCsWebProxyTransportConnectionSend,
                                                            ZelCsWebProxyTransportConnectionSendMsg) == NULL)
        tableFailure = "ProxyTransportConstruct: TransportConnectionPlugInConstruct failed.";
    else if (ZelTransportReceiverPlugInConstruct(&transport->head.receiverTable, ZelCsWebProxyReceiverNewConnection,
                                                 NULL, NULL, ZelCsWebProxyReceiverConnectComplete,
                                                 ZelCsWebProxyReceiverConnectionClosed,
                                                 ZelCsWebProxyReceiverProcessData,
                                                 ZelCsProxyLinkReceiverProcessPacket) == NULL)
        tableFailure = "ProxyTransportConstruct: TransportReceiverPlugInConstruct failed.";
    if (tableFailure != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s", tableFailure);
        ZelTransportAddressDestruct(&transport->proxyServerAddress);
        DestroyStrings_(transport);
        if (useTls)
            ZelCsTlsTransportDestruct(&transport->tlsTransport);
        return NULL;
    }
    transport->head.connectionTable.ShutDown = ZelCsWebProxyTransportConnectionShutDown;
    transport->head.transport.plugIn = &transport->head.transportTable;
    transport->rememberedScheme.store(transport->credentialsPresent == NULL ? ZEL_CS_WEB_PROXY_AUTH_NONE : 0);
    LOG_(ZEL_LOGLEVEL_INFO,
         "Web Proxy transport %p constructed (addressType:%s, proxyaddress:%s, useTls:%d, useTls12Only:%d, "
         "caList=%s)",
         (void*)transport, transport->head.addressType.data, transport->proxyAddressText.data,
         transport->useTls, transport->tls12Only, caList != NULL ? ZelStringCStr(caList) : "NULL");
    return transport;
}

void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport* transport)
{
    if (transport == NULL)
        return;
    ZelTransportAddressDestruct(&transport->proxyServerAddress);
    DestroyStrings_(transport);
    if (transport->useTls)
        ZelCsTlsTransportDestruct(&transport->tlsTransport);
}
