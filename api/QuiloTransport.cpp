#include "api/QuiloTransport.h"

#include "api/QuiloClientLog.h"
#include "codecs/SrtpPlugIn.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelUri.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelTurnTransport.h"
#include "web/ZelCsQuiloProxyUdpTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsWebProxyTransport.h"
#include "web/ZelWeb.h"
#include "web/ZelWebProxyResolver.h"

#include <new>

static const ZelModuleTableEntry kModules_[] = {
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    {ZelWebInitialize, ZelWebUninitialize},
    {ZelTurnModuleInitialize, ZelTurnModuleUninitialize},
};
static int32_t gModuleCount_ = 0;

ZelBool QuiloTransportInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gModuleCount_);
}

void QuiloTransportUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &gModuleCount_);
}

static QuiloTransportImpl* Impl_(const QuiloTransport* transport)
{
    return transport ? static_cast<QuiloTransportImpl*>(transport->object) : NULL;
}

/* ---- the stack ---- */

static ZelBool QuiloTransportApplyTlsConfig_(QuiloTransport* transport, ZelTransportAddress* address,
                                             const QuiloTlsConfig* config, void* context, int32_t flag,
                                             void* userData)
{
    (void)transport, (void)context, (void)flag, (void)userData;
    /* A TLS address asked for without a configuration has nothing to verify the server with. */
    if (config == NULL)
        return 0;
    if (!ZelCsTlsTransportAddressSetTlsInfo(address, &config->certificate, &config->privateKey,
                                            &config->privateKeyPassword, &config->caFilePath, &config->ca, 0, 1))
        return 0;
    ZelCsTlsTransportAddressSetVerifyHostName(address);
    return 1;
}

/* How a kept entry's top transport goes: the WebSocket map holds WebSocket transports, the TURN map
   TURN transports over UDP or over a stream. */
typedef void (*DestroyTop_)(QuiloTransportImpl* impl, ZelTransport* top, ZelAllocator* allocator);

static void DestroyWebsocket_(QuiloTransportImpl* impl, ZelTransport* top, ZelAllocator* allocator)
{
    (void)impl;
    ZelWsTransport* websocket = reinterpret_cast<ZelWsTransport*>(top);
    ZelWsTransportDestruct(websocket);
    ZelAllocatorDeallocate(allocator, websocket, sizeof(*websocket));
}

static void DestroyTurn_(QuiloTransportImpl* impl, ZelTransport* top, ZelAllocator* allocator)
{
    ZelTurnTransport* turn = reinterpret_cast<ZelTurnTransport*>(top);
    if (turn->underlying == ZelUdpTransportGetTransport(&impl->udp))
        ZelTurnUdpTransportDestruct(turn);
    else
        ZelTurnTcpTransportDestruct(turn);
    ZelAllocatorDeallocate(allocator, turn, sizeof(*turn));
}

/* Top transport first: it sits on the TLS transport, which sits on the web-proxy transport. */
static void DestroyEntryTransports_(QuiloTransportImpl* impl, QuiloTransportWebProxy* record,
                                    DestroyTop_ destroyTop)
{
    if (record->transport)
        destroyTop(impl, record->transport, record->allocator);
    if (record->tlsTransport)
    {
        ZelCsTlsTransportDestruct(record->tlsTransport);
        ZelAllocatorDeallocate(record->allocator, record->tlsTransport, sizeof(ZelCsTlsTransport));
    }
    QuiloTransportDestroyWebProxyTransport(record->webProxyTransport, record->allocator);
    QuiloTransportWebProxyConstructDefault(record);
}

static void DestroyMapEntries_(QuiloTransportImpl* impl, ZelMap_ZelString_QuiloTransportWebProxy* map,
                               DestroyTop_ destroyTop)
{
    for (auto* node = ZelTreeBegin(map); node != ZelTreeEnd(map); node = ZelTreeSuccessor_(node))
        DestroyEntryTransports_(impl, &node->element.value, destroyTop);
    ZelTreeClear(map);
}

QuiloTransportImpl* QuiloTransportImplConstructAfterSharedPtr(QuiloTransportImpl* impl, QuiloTransport* transport,
                                                              uint32_t loopCount, uint32_t timerUnitCount,
                                                              ZelAllocator* allocator)
{
    (void)transport; /* the stack hears no events of its own */
    if (loopCount == 0)
        return NULL;
    impl->allocator = allocator;
    impl->userData = NULL;
    impl->transportManager = ZelTransportManagerGetDefault();
    impl->loopCount = loopCount;
    if (!impl->transportManager)
        return NULL;
    impl->socketLoops =
        static_cast<ZelSocketTimerLoop*>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketTimerLoop) * loopCount));
    impl->socketEngines =
        static_cast<ZelSocketEngine**>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketEngine*) * loopCount));
    uint32_t started = 0;
    if (!impl->socketLoops || !impl->socketEngines)
        goto failLoops;
    for (; started < loopCount; ++started)
    {
        char name[32];
        snprintf(name, sizeof(name), "Sockets-%u", started);
        if (!ZelSocketTimerLoopConstruct(&impl->socketLoops[started], name, ZelThreadGetNormalPriority(), allocator))
            goto failLoops;
        impl->socketEngines[started] = ZelSocketTimerLoopGetSocketEngine(&impl->socketLoops[started]);
    }
    if (!ZelTimerLoopConstruct(&impl->timerLoop, "Timer", ZelThreadGetNormalPriority(), timerUnitCount, allocator))
        goto failLoops;
    impl->timerManager = ZelTimerLoopGetTimerManager(&impl->timerLoop);
    if (!ZelTcpTransportConstructWithEngines(&impl->tcp, impl->socketEngines, loopCount, allocator))
        goto failTimer;
    if (!ZelUdpTransportConstructWithEngines(&impl->udp, impl->socketEngines, loopCount, allocator))
        goto failTcp;
    ZelTcpTransportSetFixedPortListenFlag(&impl->tcp, ZEL_TRUE);
    if (!ZelTransportManagerRegisterTransport(impl->transportManager, ZelTcpTransportGetTransport(&impl->tcp)))
        goto failUdp;
    if (!ZelTransportManagerRegisterTransport(impl->transportManager, ZelUdpTransportGetTransport(&impl->udp)))
        goto failRegisterTcp;
    if (!ZelCsTlsTransportConstruct(&impl->tls, "TLS", ZelTcpTransportGetTransport(&impl->tcp), impl->timerManager,
                                    allocator))
        goto failRegisterUdp;
    impl->tlsTransport = &impl->tls.base;
    if (!ZelWsTransportConstruct(&impl->websocket, impl->tlsTransport, NULL, "xmpp", 1, allocator))
        goto failTls;
    impl->websocketTransport = ZelWsTransportGetTransport(&impl->websocket);
    if (!ZelTransportManagerRegisterTransport(impl->transportManager, impl->tlsTransport))
        goto failWebsocket;
    if (!ZelTransportManagerRegisterTransport(impl->transportManager, impl->websocketTransport))
        goto failRegisterTls;
    impl->tlsCallback = QuiloTransportApplyTlsConfig_;
    impl->tlsCallbackUserData = NULL;
    ZelTreeConstruct(&impl->websocketMap, allocator);
    ZelTreeConstruct(&impl->turnMap, allocator);
    if (!ZelMutexConstruct(&impl->turnMapLock))
        goto failRegisterWebsocket;
    if (!ZelMutexConstruct(&impl->websocketMapLock))
        goto failTurnLock;
    if (!ZelStringConstructDefault(&impl->webProxyAddress, allocator))
        goto failWebsocketLock;
    if (!ZelStringConstructDefault(&impl->webProxyUserName, allocator))
        goto failAddress;
    if (!ZelStringConstructDefault(&impl->webProxyPassword, allocator))
        goto failUserName;
    impl->constructed = 1;
    return impl;

failUserName:
    ZelStringDestruct(&impl->webProxyUserName);
failAddress:
    ZelStringDestruct(&impl->webProxyAddress);
failWebsocketLock:
    ZelMutexDestruct(&impl->websocketMapLock);
failTurnLock:
    ZelMutexDestruct(&impl->turnMapLock);
failRegisterWebsocket:
    ZelTransportManagerUnregisterTransport(impl->transportManager, impl->websocketTransport);
failRegisterTls:
    ZelTransportManagerUnregisterTransport(impl->transportManager, impl->tlsTransport);
failWebsocket:
    ZelWsTransportDestruct(&impl->websocket);
failTls:
    ZelCsTlsTransportDestruct(&impl->tls);
failRegisterUdp:
    ZelTransportManagerUnregisterTransport(impl->transportManager, ZelUdpTransportGetTransport(&impl->udp));
failRegisterTcp:
    ZelTransportManagerUnregisterTransport(impl->transportManager, ZelTcpTransportGetTransport(&impl->tcp));
failUdp:
    ZelUdpTransportDestruct(&impl->udp);
failTcp:
    ZelTcpTransportDestruct(&impl->tcp);
failTimer:
    ZelTimerLoopDestruct(&impl->timerLoop);
failLoops:
    while (started-- > 0)
        ZelSocketTimerLoopDestruct(&impl->socketLoops[started]);
    if (impl->socketEngines)
        ZelAllocatorDeallocate(allocator, impl->socketEngines, sizeof(ZelSocketEngine*) * loopCount);
    if (impl->socketLoops)
        ZelAllocatorDeallocate(allocator, impl->socketLoops, sizeof(ZelSocketTimerLoop) * loopCount);
    return NULL;
}

void QuiloTransportImplDestruct(QuiloTransportImpl* impl)
{
    if (!impl->constructed)
        return;
    impl->constructed = 0;
    ZelStringDestruct(&impl->webProxyPassword);
    ZelStringDestruct(&impl->webProxyUserName);
    ZelStringDestruct(&impl->webProxyAddress);
    ZelTransportManagerUnregisterTransport(impl->transportManager, impl->websocketTransport);
    ZelTransportManagerUnregisterTransport(impl->transportManager, impl->tlsTransport);
    ZelWsTransportDestruct(&impl->websocket);
    ZelCsTlsTransportDestruct(&impl->tls);
    ZelTransportManagerUnregisterTransport(impl->transportManager, ZelUdpTransportGetTransport(&impl->udp));
    ZelTransportManagerUnregisterTransport(impl->transportManager, ZelTcpTransportGetTransport(&impl->tcp));
    /* The kept transports sit on TCP, UDP and TLS: they go before those do. */
    DestroyMapEntries_(impl, &impl->websocketMap, DestroyWebsocket_);
    DestroyMapEntries_(impl, &impl->turnMap, DestroyTurn_);
    /* A connection its user destroyed from inside its own read is still finishing that read on a
       socket thread, and joins the lingering ones only afterwards: the threads end before TCP and
       UDP go, and their engines stay until then. */
    for (uint32_t i = impl->loopCount; i-- > 0;)
        ZelSocketTimerLoopStop(&impl->socketLoops[i]);
    ZelUdpTransportDestruct(&impl->udp);
    ZelTcpTransportDestruct(&impl->tcp);
    ZelTimerLoopDestruct(&impl->timerLoop);
    for (uint32_t i = impl->loopCount; i-- > 0;)
        ZelSocketTimerLoopDestruct(&impl->socketLoops[i]);
    ZelAllocatorDeallocate(impl->allocator, impl->socketEngines, sizeof(ZelSocketEngine*) * impl->loopCount);
    ZelAllocatorDeallocate(impl->allocator, impl->socketLoops, sizeof(ZelSocketTimerLoop) * impl->loopCount);
    ZelMutexDestruct(&impl->websocketMapLock);
    ZelMutexDestruct(&impl->turnMapLock);
}

static void QuiloTransportImplDelete_(void* object, ZelAllocator* allocator)
{
    QuiloTransportImpl* impl = static_cast<QuiloTransportImpl*>(object);
    QuiloTransportImplDestruct(impl);
    impl->~QuiloTransportImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(*impl));
}

/* A record whose handle cannot be made goes at once. */
static QuiloTransport* QuiloTransportHandleConstruct_(QuiloTransport* transport, QuiloTransportImpl* impl,
                                                      ZelAllocator* allocator)
{
    if (ZelSharedPtrConstruct(transport, impl, QuiloTransportImplDelete_, allocator))
        return transport;
    QuiloTransportImplDelete_(impl, allocator);
    return NULL;
}

QuiloTransport* QuiloTransportConstruct(QuiloTransport* transport, uint32_t loopCount, uint32_t timerUnitCount,
                                        ZelAllocator* allocator)
{
    if (transport == NULL || allocator == NULL)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(QuiloTransportImpl));
    if (!block)
        return NULL;
    QuiloTransportImpl* impl = new (block) QuiloTransportImpl;
    impl->constructed = 0;
    if (!QuiloTransportHandleConstruct_(transport, impl, allocator))
        return NULL;
    if (!QuiloTransportImplConstructAfterSharedPtr(impl, transport, loopCount, timerUnitCount, allocator))
    {
        ZelSharedPtrDestruct(transport);
        return NULL;
    }
    return transport;
}

void QuiloTransportDestruct(QuiloTransport* transport)
{
    /* Emptied, so that a call through the destructed handle finds no object. */
    ZelSharedPtrClear(transport);
}

ZelBool QuiloTransportStop(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    if (impl == NULL)
        return 0;
    for (uint32_t i = impl->loopCount; i-- > 0;)
        ZelSocketTimerLoopStop(&impl->socketLoops[i]);
    ZelTimerLoopStop(&impl->timerLoop);
    return 1;
}

ZelTimerManager* QuiloTransportGetTimerManager(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? impl->timerManager : NULL;
}
ZelTransport* QuiloTransportGetTcpTransport(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelTcpTransportGetTransport(&impl->tcp) : NULL;
}
ZelTransport* QuiloTransportGetUdpTransport(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelUdpTransportGetTransport(&impl->udp) : NULL;
}
ZelTransport* QuiloTransportGetTlsTransport(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? impl->tlsTransport : NULL;
}
ZelTransport* QuiloTransportGetWebsocketTransport(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? impl->websocketTransport : NULL;
}
uint64_t QuiloTransportGetTcpBytesSent(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelTcpTransportGetBytesSent(&impl->tcp) : 0;
}
uint64_t QuiloTransportGetTcpBytesReceived(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelTcpTransportGetBytesReceived(&impl->tcp) : 0;
}
uint64_t QuiloTransportGetUdpBytesSent(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelUdpTransportGetBytesSent(&impl->udp) : 0;
}
uint64_t QuiloTransportGetUdpBytesReceived(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? ZelUdpTransportGetBytesReceived(&impl->udp) : 0;
}
void QuiloTransportSetUserData(QuiloTransport* transport, void* userData)
{
    if (QuiloTransportImpl* impl = Impl_(transport))
        impl->userData = userData;
}
void* QuiloTransportGetUserData(QuiloTransport* transport)
{
    QuiloTransportImpl* impl = Impl_(transport);
    return impl ? impl->userData : NULL;
}

void QuiloTransportSetWebProxyAddressCredentials(QuiloTransport* transport, const ZelString* address,
                                                 const ZelString* userName, const ZelString* password)
{
    QuiloTransportImpl* impl = Impl_(transport);
    if (impl == NULL || address == NULL || userName == NULL || password == NULL)
        return;
    ZelStringAssign(&impl->webProxyAddress, address);
    ZelStringAssign(&impl->webProxyUserName, userName);
    ZelStringAssign(&impl->webProxyPassword, password);
}

/* ---- addresses ---- */

static void MarkHost_(ZelTransportAddress* address)
{
    address->addressType = ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
}

ZelTransportAddress* QuiloTransportBuildLocalTransportAddress(QuiloTransport* transport, ZelTransportAddress* address,
                                                              ZelTransport* plugIn, const QuiloTlsConfig* config,
                                                              int32_t flag)
{
    QuiloTransportImpl* impl = Impl_(transport);
    if (!plugIn)
        plugIn = config ? impl->tlsTransport : ZelTcpTransportGetTransport(&impl->tcp);
    if (!ZelTransportAddressConstruct(address, plugIn))
        return NULL;
    MarkHost_(address);
    if (config && !impl->tlsCallback(transport, address, config, NULL, flag, impl->tlsCallbackUserData))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloTransportBuildLocalTransportAddress failed TLS Transport Callback");
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    return address;
}

ZelTransportAddress* QuiloTransportBuildRemoteTransportAddress(QuiloTransport* transport,
                                                               ZelTransportAddress* address, void* context,
                                                               const char* text, ZelBool useTls,
                                                               const QuiloTlsConfig* config, int32_t flag)
{
    QuiloTransportImpl* impl = Impl_(transport);
    if (useTls && impl->tlsCallback)
    {
        if (!ZelTransportAddressConstructFromString(address, impl->tlsTransport, text, strlen(text)))
            return NULL;
        if (!impl->tlsCallback(transport, address, config, context, flag, impl->tlsCallbackUserData))
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    return ZelTransportAddressConstructFromString(address, ZelTcpTransportGetTransport(&impl->tcp), text,
                                                  strlen(text));
}

ZelTransportAddress* QuiloTransportBuildLocalTransportAddressFromIpAddress(QuiloTransport* transport,
                                                                          ZelTransportAddress* address,
                                                                          const ZelSocketAddress* ipAddress,
                                                                          uint16_t port, ZelBool useTls,
                                                                          const QuiloTlsConfig* config, int32_t flag)
{
    QuiloTransportImpl* impl = Impl_(transport);
    ZelSocketAddress socketAddress;
    memset(&socketAddress, 0, sizeof(socketAddress));
    socketAddress.family = ipAddress->family == ZEL_AF_INET ? ZEL_AF_INET : ZEL_AF_INET6;
    memcpy(socketAddress.address, ipAddress->address, socketAddress.family == ZEL_AF_INET ? 4 : 16);
    socketAddress.port = port;
    if (useTls && impl->tlsCallback)
    {
        ZelTransportAddress* built;
        if (!config || ZelStringLength(&config->certificate) == 0)
        {
            built = ZelTransportAddressConstruct(address, impl->tlsTransport);
            if (built)
                MarkHost_(address);
        }
        else
            built = ZelTransportAddressConstructFromSocketAddress(address, impl->tlsTransport, &socketAddress);
        if (!built)
            return NULL;
        if (!impl->tlsCallback(transport, address, config, NULL, flag, impl->tlsCallbackUserData))
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    return ZelTransportAddressConstructFromSocketAddress(address, ZelTcpTransportGetTransport(&impl->tcp),
                                                         &socketAddress);
}

static ZelTransportAddress* BuildAny_(QuiloTransport* transport, ZelTransportAddress* address, int32_t family,
                                      uint16_t port, ZelBool useTls, const QuiloTlsConfig* config, int32_t flag)
{
    ZelSocketAddress any;
    memset(&any, 0, sizeof(any));
    any.family = family;
    return QuiloTransportBuildLocalTransportAddressFromIpAddress(transport, address, &any, port, useTls, config, flag);
}

ZelTransportAddress* QuiloTransportBuildLocalTransportAddressAnyIpv4(QuiloTransport* transport,
                                                                    ZelTransportAddress* address, uint16_t port,
                                                                    ZelBool useTls, const QuiloTlsConfig* config,
                                                                    int32_t flag)
{
    return BuildAny_(transport, address, ZEL_AF_INET, port, useTls, config, flag);
}

ZelTransportAddress* QuiloTransportBuildLocalTransportAddressAnyIpv6(QuiloTransport* transport,
                                                                    ZelTransportAddress* address, uint16_t port,
                                                                    ZelBool useTls, const QuiloTlsConfig* config,
                                                                    int32_t flag)
{
    return BuildAny_(transport, address, ZEL_AF_INET6, port, useTls, config, flag);
}

ZelTransportAddress* QuiloTransportSetWebsocketAddressBase(ZelTransportAddress* address,
                                                           const ZelTransportAddress* base)
{
    /* An address without WebSocket data has nowhere to keep a base. */
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(address);
    if (!data)
        return NULL;
    return ZelWsTransportAddressDataSetBaseAddress(data, base) ? address : NULL;
}

/* ---- web proxies ---- */

typedef struct DiscoverContext_
{
    ZelVector_ZelWebProxy proxies;
    ZelSemaphore done;
} DiscoverContext_;

static void QuiloTransportDiscoverWebProxyCallback_(ZelWebProxyResolver* resolver, const ZelUri* target,
                                                    const ZelVector_ZelWebProxy* proxies, void* userData)
{
    (void)resolver, (void)target;
    DiscoverContext_* context = static_cast<DiscoverContext_*>(userData);
    if (proxies)
        ZelVectorAssign(&context->proxies, proxies);
    ZelSemaphoreRelease_(&context->done);
}

ZelBool QuiloTransportDiscoverWebProxy(const ZelUri* target, ZelWebProxy* proxy, ZelAllocator* allocator)
{
    ZelWebProxyResolver resolver;
    if (!ZelWebProxyResolverConstruct(&resolver, 0, allocator))
        return 0;
    DiscoverContext_ context;
    ZelVectorConstructDefault(&context.proxies, allocator);
    ZelBool found = 0;
    if (ZelSemaphoreConstruct(&context.done, 0))
    {
        if (ZelWebProxyResolverDiscover(&resolver, target, QuiloTransportDiscoverWebProxyCallback_, &context))
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Web Proxy Discover in Progress");
            ZelSemaphoreWait(&context.done);
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Web Proxy Discover Completed");
            if (ZelVectorSize(&context.proxies) > 0 && ZelWebProxyAssign(proxy, context.proxies.begin))
            {
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Web Proxy Discover Found Proxy Server at %s:%u",
                                 ZelStringCStr(&proxy->host), (unsigned)proxy->port);
                found = 1;
            }
        }
        ZelSemaphoreDestruct(&context.done);
    }
    ZelVectorDestruct(&context.proxies);
    ZelWebProxyResolverDestruct(&resolver);
    return found;
}

QuiloTransportWebProxy* QuiloTransportWebProxyConstructDefault(QuiloTransportWebProxy* record)
{
    record->transport = NULL;
    record->tlsTransport = NULL;
    record->webProxyTransport = NULL;
    record->allocator = NULL;
    return record;
}

QuiloTransportWebProxy* QuiloTransportWebProxyConstructCopy(QuiloTransportWebProxy* record,
                                                            const QuiloTransportWebProxy* other)
{
    *record = *other;
    return record;
}

QuiloTransportWebProxy* QuiloTransportWebProxyAssign(QuiloTransportWebProxy* record,
                                                     const QuiloTransportWebProxy* other)
{
    *record = *other;
    return record;
}

ZelTransport* QuiloTransportWebProxyGetTransport(const QuiloTransportWebProxy* record) { return record->transport; }
ZelTransport* QuiloTransportWebProxyGetTlsTransport(const QuiloTransportWebProxy* record)
{
    return record->tlsTransport ? &record->tlsTransport->base : NULL;
}
ZelTransport* QuiloTransportWebProxyGetWebProxyTransport(const QuiloTransportWebProxy* record)
{
    return record->webProxyTransport;
}
ZelBool QuiloTransportWebProxyIsWebProxy(const QuiloTransportWebProxy* record)
{
    return record->webProxyTransport != NULL;
}

/* "user:password" of the proxy, else of the configured credentials when the proxy names only a
   user; empty when it names none. False when a user is named but no password is known. */
static ZelBool BuildAuthorization_(QuiloTransportImpl* impl, const ZelWebProxy* proxy, ZelString* authorization)
{
    if (!proxy->userName)
        return 1;
    if (proxy->password)
        return ZelStringAssignFormatted(authorization, "%s:%s", ZelStringCStr(proxy->userName),
                                        ZelStringCStr(proxy->password)) != NULL;
    if (ZelStringLength(&impl->webProxyUserName) == 0 || ZelStringLength(&impl->webProxyPassword) == 0)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Web Proxy Credentials Missing for: %s, %s", ZelStringCStr(&proxy->host),
                         ZelStringCStr(proxy->userName));
        return 0;
    }
    return ZelStringAssignFormatted(authorization, "%s:%s", ZelStringCStr(&impl->webProxyUserName),
                                    ZelStringCStr(&impl->webProxyPassword)) != NULL;
}

QuiloTransportWebProxy* QuiloTransportWebProxyConstruct(QuiloTransportWebProxy* record, QuiloTransport* transport,
                                                        const ZelUri* target, ZelAllocator* allocator)
{
    QuiloTransportImpl* impl = Impl_(transport);
    ZelString empty;
    if (!ZelStringConstructDefault(&empty, allocator))
        return NULL;
    ZelWebProxy proxy;
    ZelWebProxy* built = ZelWebProxyConstruct(&proxy, &empty, 0, NULL, NULL, allocator);
    ZelStringDestruct(&empty);
    if (!built)
        return NULL;
    QuiloTransportWebProxyConstructDefault(record);
    record->allocator = allocator;
    QuiloTransportWebProxy* result = record;
    ZelString authorization;
    if (target && QuiloTransportDiscoverWebProxy(target, &proxy, allocator))
    {
        result = NULL;
        if (ZelStringConstructDefault(&authorization, allocator))
        {
            if (BuildAuthorization_(impl, &proxy, &authorization))
            {
                /* Discovered proxies may name their scheme: the transport wants the bare host. */
                const char* host = ZelStringCStr(&proxy.host);
                const char* afterScheme = strstr(host, "://");
                if (afterScheme)
                    host = afterScheme + 3;
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Web Proxy Server: %s", host);
                /* The authorization carries a password: only its presence goes to the log. */
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Web Proxy Auth: %s (%u bytes)",
                                 ZelStringLength(&authorization) ? "present" : "none",
                                 ZelStringLength(&authorization));
                ZelTransport* webProxy =
                    QuiloTransportCreateWebProxyTransport(host, proxy.port, &authorization, 0,
                                                          0, ZelTcpTransportGetTransport(&impl->tcp), allocator);
                if (webProxy)
                {
                    ZelCsTlsTransport* tls = ZelAllocatorNew_<ZelCsTlsTransport>(allocator);
                    if (tls && ZelCsTlsTransportConstruct(tls, "TLS", webProxy, impl->timerManager, allocator))
                    {
                        record->tlsTransport = tls;
                        record->webProxyTransport = webProxy;
                        result = record;
                    }
                    else
                    {
                        if (tls)
                            ZelAllocatorDeallocate(allocator, tls, sizeof(*tls));
                        QuiloTransportDestroyWebProxyTransport(webProxy, allocator);
                    }
                }
            }
            ZelStringDestruct(&authorization);
        }
    }
    ZelWebProxyDestruct(&proxy);
    return result;
}

ZelTransport* QuiloTransportCreateWebProxyTransport(const char* address, int32_t port, const ZelString* authorization,
                                                   ZelBool useTls, ZelBool tls12Only, ZelTransport* base,
                                                   ZelAllocator* allocator)
{
    ZelString proxyAddress;
    if (!ZelStringConstructFormatted(&proxyAddress, allocator, "%s:%d", address, port))
        return NULL;
    ZelTransport* result = NULL;
    ZelCsWebProxyTransport* webProxy = ZelAllocatorNew_<ZelCsWebProxyTransport>(allocator);
    if (webProxy)
    {
        if (ZelCsWebProxyTransportConstruct(webProxy, "WEBPROXY", base, useTls, tls12Only, NULL, NULL, &proxyAddress,
                                            authorization, allocator))
            result = ZelCsWebProxyTransportGetTransport(webProxy);
        else
            ZelAllocatorDeallocate(allocator, webProxy, sizeof(*webProxy));
    }
    ZelStringDestruct(&proxyAddress);
    return result;
}

void QuiloTransportDestroyWebProxyTransport(ZelTransport* plugIn, ZelAllocator* allocator)
{
    if (!plugIn)
        return;
    ZelCsWebProxyTransport* webProxy = reinterpret_cast<ZelCsWebProxyTransport*>(plugIn);
    ZelCsWebProxyTransportDestruct(webProxy);
    ZelAllocatorDeallocate(allocator, webProxy, sizeof(*webProxy));
}

ZelTransport* QuiloTransportCreateProxyUdpTransport(QuiloTransport* transport, const char* address, int32_t port,
                                                   ZelBool useTls, ZelBool tls12Only, ZelTransport* base,
                                                   ZelAllocator* allocator)
{
    if (!transport || !transport->object)
        return NULL;
    ZelString proxyAddress;
    if (!ZelStringConstructFormatted(&proxyAddress, allocator, "%s:%d", address, port))
        return NULL;
    ZelTransport* result = NULL;
    ZelCsQuiloProxyUdpTransport* proxyUdp = ZelAllocatorNew_<ZelCsQuiloProxyUdpTransport>(allocator);
    if (proxyUdp)
    {
        if (ZelCsQuiloProxyUdpTransportConstruct(proxyUdp, "PROXY", base, useTls, tls12Only, NULL, &proxyAddress,
                                                 Impl_(transport)->timerManager, allocator))
            result = ZelCsQuiloProxyUdpTransportGetTransport(proxyUdp);
        else
            ZelAllocatorDeallocate(allocator, proxyUdp, sizeof(*proxyUdp));
    }
    ZelStringDestruct(&proxyAddress);
    return result;
}

void QuiloTransportDestroyProxyUdpTransport(ZelTransport* plugIn, ZelAllocator* allocator)
{
    if (!plugIn)
        return;
    ZelCsQuiloProxyUdpTransport* proxyUdp = reinterpret_cast<ZelCsQuiloProxyUdpTransport*>(plugIn);
    ZelCsQuiloProxyUdpTransportDestruct(proxyUdp);
    ZelAllocatorDeallocate(allocator, proxyUdp, sizeof(*proxyUdp));
}

/* ---- kept WebSocket and TURN transports ---- */

static QuiloTransportWebProxy* FindEntry_(ZelMap_ZelString_QuiloTransportWebProxy* map, const ZelString* key)
{
    auto* node = ZelTreeFind(map, key);
    return node == ZelTreeEnd(map) ? NULL : &node->element.value;
}

/* False when the key is already there (the record is then left to the caller) or cannot be added. */
static ZelBool InsertEntry_(ZelMap_ZelString_QuiloTransportWebProxy* map, const ZelString* key,
                            const QuiloTransportWebProxy* record)
{
    ZelKeyValue<ZelString, QuiloTransportWebProxy> element;
    if (!ZelStringConstructCopy(&element.key, key))
        return 0;
    element.value = *record;
    ZelBool inserted = ZelTreeInsert(map, &element).second;
    ZelStringDestruct(&element.key);
    return inserted;
}

void QuiloTransportAddWebsocketTransport(QuiloTransport* transport, ZelUri* serverUri)
{
    QuiloTransportImpl* impl = Impl_(transport);
    const ZelString* key = ZelUriGetHostPort(serverUri);
    if (!key)
        return;
    ZelMutexLock(&impl->websocketMapLock);
    ZelBool present = FindEntry_(&impl->websocketMap, key) != NULL;
    ZelMutexUnlock(&impl->websocketMapLock);
    if (present)
        return;

    ZelString targetText;
    if (!ZelStringConstructFormatted(&targetText, impl->allocator, "https://%s", ZelStringCStr(&serverUri->host)))
        return;
    if (serverUri->port != 0 && !ZelStringAppendFormatted(&targetText, ":%u", serverUri->port))
    {
        ZelStringDestruct(&targetText);
        return;
    }
    ZelUri target;
    ZelUri* parsed = ZelUriConstructCStr(&target, ZelStringCStr(&targetText), impl->allocator);
    ZelStringDestruct(&targetText);
    if (!parsed)
        return;
    QuiloTransportWebProxy record;
    QuiloTransportWebProxy* built = QuiloTransportWebProxyConstruct(&record, transport, &target, impl->allocator);
    ZelUriDestruct(&target);
    if (!built)
        return;

    ZelTransport* base;
    if (record.tlsTransport)
        base = &record.tlsTransport->base;
    else if (ZelStringEqualCStr(&serverUri->scheme, "ws"))
        base = ZelTcpTransportGetTransport(&impl->tcp);
    else
        base = impl->tlsTransport;
    ZelWsTransport* websocket = ZelAllocatorNew_<ZelWsTransport>(impl->allocator);
    if (!websocket || !ZelWsTransportConstruct(websocket, base, NULL, "xmpp", 1, impl->allocator))
    {
        if (websocket)
            ZelAllocatorDeallocate(impl->allocator, websocket, sizeof(*websocket));
        DestroyEntryTransports_(impl, &record, DestroyWebsocket_);
        return;
    }
    record.transport = ZelWsTransportGetTransport(websocket);

    ZelMutexLock(&impl->websocketMapLock);
    ZelBool inserted = InsertEntry_(&impl->websocketMap, key, &record);
    ZelMutexUnlock(&impl->websocketMapLock);
    /* Another caller got there first: its entry stands, and what this call built goes. */
    if (!inserted)
        DestroyEntryTransports_(impl, &record, DestroyWebsocket_);
}

QuiloTransportWebProxy* QuiloTransportGetWebsocketWebProxy(QuiloTransport* transport, ZelUri* serverUri)
{
    QuiloTransportImpl* impl = Impl_(transport);
    const ZelString* key = ZelUriGetHostPort(serverUri);
    if (!key)
        return NULL;
    ZelMutexLock(&impl->websocketMapLock);
    QuiloTransportWebProxy* record = FindEntry_(&impl->websocketMap, key);
    ZelMutexUnlock(&impl->websocketMapLock);
    return record;
}

ZelTransport* QuiloTransportCreateTurnTransport(QuiloTransport* transport, const ZelUri* turnUri,
                                                ZelTransport* base)
{
    QuiloTransportImpl* impl = Impl_(transport);
    const char* kind = ZelUriGetQueryParameterCStr(turnUri, "transport");
    if (!base)
    {
        if (ZelStringEqualCStr(&turnUri->scheme, "turns"))
            base = impl->tlsTransport;
        else if (kind && strcmp(kind, "tcp") == 0)
            base = ZelTcpTransportGetTransport(&impl->tcp);
        else
            base = ZelUdpTransportGetTransport(&impl->udp);
    }
    const char* segment = ZelUriGetPathSegmentCStr(turnUri, 0);
    ZelTransportAddress server;
    if (!segment || !ZelTransportAddressConstructFromString(&server, base, segment, strlen(segment)))
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloTransportCreateTurnTransport failed to created transport address for %s",
                         segment ? segment : "");
        return NULL;
    }
    ZelTurnTransport* turn = ZelAllocatorNew_<ZelTurnTransport>(impl->allocator);
    ZelTurnTransport* built = NULL;
    /* The base only carries the exchange with the server: the relay is UDP over any of them, as the
       peers' candidates are. */
    if (turn)
        built = ZelTurnUdpTransportConstruct(turn, base, NULL, &server, NULL, NULL, impl->timerManager,
                                             impl->allocator);
    ZelTransportAddressDestruct(&server);
    if (!built)
    {
        if (turn)
            ZelAllocatorDeallocate(impl->allocator, turn, sizeof(*turn));
        return NULL;
    }
    return ZelTurnTransportGetTransport(turn);
}

/* Runs under the TURN-map lock. */
static void QuiloTransportBuildTurnTransport_(QuiloTransport* transport, const char* turnUri)
{
    QuiloTransportImpl* impl = Impl_(transport);
    ZelUri uri;
    if (!ZelUriConstructCStr(&uri, turnUri, impl->allocator))
        return;
    const char* kind = ZelUriGetQueryParameterCStr(&uri, "transport");
    const char* segment = ZelUriGetPathSegmentCStr(&uri, 0);
    ZelString targetText;
    ZelUri target;
    ZelBool haveTarget = 0;
    if (segment && ZelStringConstructFormatted(&targetText, impl->allocator, "https://%s", segment))
    {
        haveTarget = ZelUriConstructCStr(&target, ZelStringCStr(&targetText), impl->allocator) != NULL;
        ZelStringDestruct(&targetText);
    }
    if (!haveTarget)
    {
        ZelUriDestruct(&uri);
        return;
    }
    ZelBool udp = kind && strcmp(kind, "udp") == 0;
    QuiloTransportWebProxy record;
    if (QuiloTransportWebProxyConstruct(&record, transport, udp ? NULL : &target, impl->allocator))
    {
        record.transport = QuiloTransportCreateTurnTransport(transport, &uri,
                                                             QuiloTransportWebProxyGetTlsTransport(&record));
        ZelString key;
        ZelBool inserted = 0;
        if (ZelStringConstructCStr(&key, turnUri, impl->allocator))
        {
            inserted = InsertEntry_(&impl->turnMap, &key, &record);
            ZelStringDestruct(&key);
        }
        if (!inserted)
            DestroyEntryTransports_(impl, &record, DestroyTurn_);
    }
    ZelUriDestruct(&target);
    ZelUriDestruct(&uri);
}

void QuiloTransportAddTurnTransport(QuiloTransport* transport, const char* turnUri)
{
    QuiloTransportImpl* impl = Impl_(transport);
    ZelString key;
    if (!ZelStringConstructCStr(&key, turnUri, impl->allocator))
        return;
    ZelMutexLock(&impl->turnMapLock);
    if (!FindEntry_(&impl->turnMap, &key))
        QuiloTransportBuildTurnTransport_(transport, turnUri);
    ZelMutexUnlock(&impl->turnMapLock);
    ZelStringDestruct(&key);
}

ZelTransport* QuiloTransportGetTurnTransport(QuiloTransport* transport, const char* turnUri)
{
    QuiloTransportImpl* impl = Impl_(transport);
    ZelString key;
    if (!ZelStringConstructCStr(&key, turnUri, impl->allocator))
        return NULL;
    ZelMutexLock(&impl->turnMapLock);
    QuiloTransportWebProxy* record = FindEntry_(&impl->turnMap, &key);
    ZelTransport* top = record ? record->transport : NULL;
    ZelMutexUnlock(&impl->turnMapLock);
    ZelStringDestruct(&key);
    return top;
}
