#include "api/QuiloUser.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloTransport.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelUri.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportAddress.h"
#include "xmpp/ZelXmppService.h"
#include "portal/ZelPortalMembership.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelRandom.h"

#include <string.h>

namespace
{

/* ---- the XMPP service the engine is built with ---- */

typedef ZelVector<ZelTransportAddress> Addresses_;

void DestructAddresses_(Addresses_* addresses)
{
    for (ZelTransportAddress* a = addresses->begin; a != addresses->end; ++a)
        ZelTransportAddressDestruct(a);
    ZelVectorDestruct(addresses);
}

/* Moves address into the list; false (with it destructed) when the list cannot grow. */
bool Keep_(Addresses_* addresses, ZelTransportAddress* address)
{
    bool kept = ZelVectorPushBack(addresses, address);
    ZelTransportAddressDestruct(address);
    return kept;
}

bool BuildXmppAgentAddress(QuiloUserImpl* impl, const ZelUri* uri, const QuiloTransportWebProxy* entry,
                           const QuiloTlsConfig* tlsConfig, ZelTransportAddress* agent, bool* haveAgent)
{
    *haveAgent = false;
    if (entry != NULL)
    {
        const char* text = ZelUriGetCStr(uri);
        if (ZelTransportAddressConstructFromString(agent, QuiloTransportWebProxyGetTransport(entry), text,
                                                   strlen(text)) == NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "XMPP Agent Address Construct Failed: %s", text);
            return false;
        }
    }
    else if (tlsConfig != NULL)
    {
        ZelString text;
        if (ZelStringConstructFormatted(&text, impl->allocator, "%s:%u", ZelStringCStr(&uri->host), uri->port) ==
            NULL)
            return false;
        ZelTransportAddress* built = QuiloTransportBuildRemoteTransportAddress(&impl->transport, agent, NULL,
                                                                               ZelStringCStr(&text), ZEL_TRUE,
                                                                               tlsConfig, 0);
        ZelStringDestruct(&text);
        if (built == NULL)
            return false;
    }
    else
        return true;
    *haveAgent = true;
    return true;
}

/* A local signaling address: the signaling interface's IP with a port of the system's; any IPv4
   address while the application has chosen no interface. */
bool BuildSignalingInterfaceAddress_(QuiloUserImpl* impl, const QuiloTlsConfig* tlsConfig,
                                     ZelTransportAddress* out)
{
    QuiloNetworkInterface signaling;
    if (QuiloEndpointGetSignalingNetworkInterface(&impl->endpoint, &signaling) == NULL)
        return false;
    const ZelString* ip = signaling.object != NULL ? QuiloNetworkInterfaceGetAddress(&signaling) : NULL;
    const char* host = ip != NULL && ZelStringLength(ip) != 0 ? ZelStringCStr(ip) : "0.0.0.0";
    ZelString text;
    bool built = ZelStringConstructFormatted(&text, impl->allocator,
                                             strchr(host, ':') != NULL ? "[%s]:0" : "%s:0", host) != NULL;
    QuiloNetworkInterfaceDestruct(&signaling);
    if (!built)
        return false;
    built = QuiloTransportBuildRemoteTransportAddress(&impl->transport, out, NULL, ZelStringCStr(&text),
                                                      tlsConfig != NULL, tlsConfig, 0) != NULL;
    ZelStringDestruct(&text);
    return built;
}

bool QuiloUserBuildLocalAddresses_(QuiloUserImpl* impl, const QuiloTransportWebProxy* entry,
                                   const QuiloTlsConfig* tlsConfig, Addresses_* out)
{
    ZelTransportAddress address;
    if (entry != NULL)
    {
        ZelTransportAddress base;
        if (QuiloTransportBuildLocalTransportAddress(&impl->transport, &base, QuiloTransportWebProxyGetTlsTransport(entry),
                                                     tlsConfig, 0) == NULL)
            return false;
        bool top = ZelTransportAddressConstruct(&address, QuiloTransportWebProxyGetTransport(entry)) != NULL;
        if (top && QuiloTransportSetWebsocketAddressBase(&address, &base) == NULL)
        {
            ZelTransportAddressDestruct(&address);
            top = false;
        }
        if (!Keep_(out, &base))
        {
            if (top)
                ZelTransportAddressDestruct(&address);
            return false;
        }
        return top && Keep_(out, &address);
    }
    return BuildSignalingInterfaceAddress_(impl, tlsConfig, &address) && Keep_(out, &address);
}

ZelSignalingUser* StartBuiltInXmpp_(void*, QuiloUserImpl* impl, const ZelString* uriText,
                                    const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig,
                                    const ZelString* resource)
{
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, ZelStringCStr(uriText), impl->allocator) == NULL)
        return NULL;
    const bool websocket = ZelStringEqualCStr(&uri.scheme, "wss") || ZelStringEqualCStr(&uri.scheme, "ws");
    QuiloTransportWebProxy* entry = NULL;
    if (websocket)
    {
        QuiloTransportSetWebProxyAddressCredentials(&impl->transport, &impl->webProxyAddress,
                                                    &impl->webProxyUsername, &impl->webProxyPassword);
        QuiloTransportAddWebsocketTransport(&impl->transport, &uri);
        entry = QuiloTransportGetWebsocketWebProxy(&impl->transport, &uri);
        if (entry == NULL)
        {
            impl->webProxyCredentialsNeeded = 1;
            ZelUriDestruct(&uri);
            return NULL;
        }
    }
    ZelTransportAddress agent;
    bool haveAgent = false;
    Addresses_ locals;
    ZelVectorConstructDefault(&locals, impl->allocator);
    ZelXmppService* service = NULL;
    if (BuildXmppAgentAddress(impl, &uri, entry, tlsConfig, &agent, &haveAgent) &&
        QuiloUserBuildLocalAddresses_(impl, entry, tlsConfig, &locals))
        service = ZelXmppServiceCreate(&uri, haveAgent ? &agent : NULL, credentials, &locals, "QuiloUser", 0,
                                       QuiloTransportGetTimerManager(&impl->transport), impl->allocator);
    if (haveAgent)
        ZelTransportAddressDestruct(&agent);
    DestructAddresses_(&locals);
    ZelUriDestruct(&uri);
    if (service == NULL)
        return NULL;
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(service);
    if (!ZelXmppServiceSetResource(service, ZelStringCStr(resource)))
    {
        ZelSignalingUserRelease(user);
        return NULL;
    }
    return user;
}

void StopBuiltInXmpp_(void*, ZelSignalingUser* user)
{
    ZelXmppService* service = static_cast<ZelXmppService*>(user->owner);
    ZelXmppServiceStop(service);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "ZelXmppService stopped");
    /* Whoever else still holds the service (the client layer's rooms and calls) gets three seconds. */
    int tries = 0;
    while (service->refs.count.load() != 1 && tries < 30)
    {
        if (tries % 10 == 0)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "XMPP Service reference count is not 1");
        ZelThreadSleep(100000000);
        ++tries;
    }
    if (tries == 30 && service->refs.count.load() != 1)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Timeout waiting for XMPP Service ref count to go down to 1");
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Destructing ZelXmppService");
    ZelSignalingUserRelease(user);
}

/* The portal's own address: on the TLS transport, carrying the configuration's certificate, CA file,
   CA list and host-name verification; on plain TCP without a configuration. */
bool QuiloUserBuildPortalAddress_(QuiloUserImpl* impl, const QuiloTlsConfig* tlsConfig, ZelTransportAddress* out)
{
    ZelTransport* plugIn = tlsConfig != NULL ? QuiloTransportGetTlsTransport(&impl->transport)
                                             : QuiloTransportGetTcpTransport(&impl->transport);
    return plugIn != NULL &&
           QuiloTransportBuildLocalTransportAddress(&impl->transport, out, plugIn, tlsConfig, 0) != NULL;
}

/* The portal service: the session reaches the portal from the portal address, the signaling stack
   listens on the two listen addresses, and the manager link gets the CA file. */
ZelSignalingUser* StartBuiltInPortal_(void*, QuiloUserImpl* impl, const ZelString* host, uint32_t port,
                                      const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig)
{
    ZelTransportAddress addresses[3];
    size_t built = 0;
    if (QuiloUserBuildPortalAddress_(impl, tlsConfig, &addresses[0]))
    {
        built = 1;
        while (built < 3 && BuildSignalingInterfaceAddress_(impl, tlsConfig, &addresses[built]))
            ++built;
    }
    ZelPortalMembership* membership = NULL;
    if (built == 3)
        membership = ZelPortalMembershipConstruct(
            ZelStringCStr(host), (int32_t)port, credentials, &addresses[0], &addresses[1], &addresses[2],
            tlsConfig != NULL ? QuiloTlsConfigGetCaFilePathCStr(tlsConfig) : NULL,
            QuiloTransportGetTimerManager(&impl->transport), 0, 0, NULL, NULL, impl->allocator);
    /* The membership keeps copies. */
    for (size_t i = 0; i < built; ++i)
        ZelTransportAddressDestruct(&addresses[i]);
    return membership != NULL ? ZelPortalMembershipGetUser(membership) : NULL;
}

void StopBuiltInPortal_(void*, ZelSignalingUser* user)
{
    ZelPortalMembershipStop(static_cast<ZelPortalMembership*>(user->owner));
    ZelSignalingUserRelease(user);
}

ZelBool GetBuiltInPortalUserId_(void*, ZelSignalingUser* user, ZelString* id)
{
    return ZelPortalMembershipGetUserId(static_cast<ZelPortalMembership*>(user->owner), id);
}

/* The user takes no action on component-management events. The record is shared and never freed: a
   service that outlives its user may still call it. */
const ZelXmppComponentManagementListenerTable kComponentListenerTable_ = {
    {[](ZelComponentRegistryListener*, const ZelSharedPtr*) {}, [](ZelComponentRegistryListener*, const ZelString*) {},
     [](ZelComponentRegistryListener*, const ZelSharedPtr*, ZelBool) {}},
    [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, const ZelString*, ZelString*) -> ZelBool {
        return ZEL_FALSE;
    },
    [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, const ZelString*) -> ZelBool {
        return ZEL_FALSE;
    },
    [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, ZelBool, const ZelString*, void*) {},
    [](ZelComponentRegistryListener*, const ZelString*, const ZelString*, ZelBool, void*) {}};
ZelComponentRegistryListener kComponentListener_ = {&kComponentListenerTable_.base};

const QuiloUserServiceFactory kBuiltInServices_ = {StartBuiltInXmpp_,  StopBuiltInXmpp_,
                                                   StartBuiltInPortal_, StopBuiltInPortal_,
                                                   GetBuiltInPortalUserId_, NULL};
std::atomic<const QuiloUserServiceFactory*> gServices_{&kBuiltInServices_};

/* Stops one service on the worker; a worker that refuses the task leaves it to the caller. */
/* The services listener's weak copy of the user, once its service can report no more. */
void FreeServicesLink_(ZelProperties* arguments)
{
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "servicesLink");
    void** link = value != NULL ? ZelPropertyValueGetPtr(value) : NULL;
    if (link == NULL || *link == NULL)
        return;
    ZelWeakPtr* weak = static_cast<ZelWeakPtr*>(*link);
    ZelAllocator* allocator = weak->allocator;
    ZelWeakPtrDestruct(weak);
    ZelAllocatorDeallocate(allocator, weak, sizeof(ZelWeakPtr));
}

void StopServiceAsync_(ZelProperties* arguments, const char* serviceKey, bool xmpp)
{
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, serviceKey);
    void** service = value != NULL ? ZelPropertyValueGetPtr(value) : NULL;
    if (service == NULL || *service == NULL)
        return;
    ZelPropertyValue* factory = ZelPropertiesGetValueCStr(arguments, "factory");
    void** table = factory != NULL ? ZelPropertyValueGetPtr(factory) : NULL;
    const QuiloUserServiceFactory* services =
        table != NULL && *table != NULL ? static_cast<const QuiloUserServiceFactory*>(*table) : gServices_.load();
    ZelSignalingUser* signalingUser = static_cast<ZelSignalingUser*>(*service);
    if (xmpp)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Stopping ZelXmppService");
    (xmpp ? services->StopXmpp : services->StopPortal)(services->context, signalingUser);
    FreeServicesLink_(arguments);
}

void QuiloUserStopXmppServiceAsync_(ZelProperties* arguments)
{
    StopServiceAsync_(arguments, "xmppService", true);
}

void QuiloUserStopPortalServiceAsync_(ZelProperties* arguments)
{
    StopServiceAsync_(arguments, "portalService", false);
}

void StopNow_(const QuiloUserServiceFactory* services, ZelSignalingUser* service, ZelWeakPtr* link, bool xmpp)
{
    (xmpp ? services->StopXmpp : services->StopPortal)(services->context, service);
    if (link != NULL)
    {
        ZelAllocator* allocator = link->allocator;
        ZelWeakPtrDestruct(link);
        ZelAllocatorDeallocate(allocator, link, sizeof(ZelWeakPtr));
    }
}

bool AddPointer_(ZelProperties* arguments, const char* key, void* pointer)
{
    ZelPropertyValue value;
    if (ZelPropertyValueConstructPtr(&value, pointer, ZEL_FALSE) == NULL)
        return false;
    bool added = ZelPropertiesAddValueCStr(arguments, key, &value);
    ZelPropertyValueDestruct(&value);
    return added;
}

void PostStop_(QuiloUserImpl* impl, const QuiloUserServiceFactory* services, ZelSignalingUser* service,
               ZelWeakPtr* link, const char* serviceKey, QuiloAsyncFunction function)
{
    const bool xmpp = function == QuiloUserStopXmppServiceAsync_;
    ZelProperties arguments;
    if (ZelPropertiesConstruct(&arguments, impl->allocator) == NULL)
        return StopNow_(services, service, link, xmpp);
    bool queued = AddPointer_(&arguments, serviceKey, service) && AddPointer_(&arguments, "service", service) &&
                  AddPointer_(&arguments, "factory", const_cast<QuiloUserServiceFactory*>(services)) &&
                  (link == NULL || AddPointer_(&arguments, "servicesLink", link)) &&
                  QuiloEndpointExecuteAsync(&impl->endpoint, function, &arguments, 0);
    ZelPropertiesDestruct(&arguments);
    /* The user has already forgotten the service: stopping it here is the only way it ends. */
    if (!queued)
        StopNow_(services, service, link, xmpp);
}

void ForgetService_(QuiloUserImpl* impl, ZelSignalingUser* service)
{
    if (impl->signalingUser == service)
        impl->signalingUser = NULL;
    ZelStringClear(&impl->host);
    ZelStringClear(&impl->serviceType);
    ZelStringClear(&impl->id);
    impl->servicesReady = 0;
}

} // namespace

void QuiloUserSetServiceFactory_(const QuiloUserServiceFactory* factory)
{
    gServices_ = factory != NULL ? factory : &kBuiltInServices_;
}

ZelBool QuiloUserSetXmppResource_(QuiloUserImpl* impl, ZelString* resource)
{
    uint8_t random[8];
    if (!ZelRandomGetBytes(random, sizeof(random)) ||
        ZelStringAssign(resource, QuiloEndpointGetId(&impl->endpoint)) == NULL || ZelStringAppendChar(resource, '_') == NULL)
        return ZEL_FALSE;
    for (uint8_t byte : random)
        if (ZelStringAppendFormatted(resource, "%02X", byte) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool QuiloUserStartXmppService_(QuiloUserImpl* impl, const ZelLoginCredentials* credentials, const ZelString* uri,
                                   const QuiloTlsConfig* tlsConfig)
{
    ZelMutexHold hold(&impl->serviceLock);
    if (impl->xmppService != NULL)
        QuiloUserStopXmppService_(impl);
    bool haveId = credentials->kind >= 2 && credentials->kind <= 4
                      ? QuiloUserGetUserIdFromToken_(ZelStringCStr(&credentials->secret), &impl->id)
                      : ZelStringAssign(&impl->id, &credentials->userName) != NULL;
    /* A guest has no id of its own until the service gives one. */
    if (!haveId || (ZelStringLength(&impl->id) == 0 && credentials->kind != 0))
    {
        ZelStringClear(&impl->id);
        return ZEL_FALSE;
    }
    ZelString resource;
    ZelStringConstructDefault(&resource, impl->allocator);
    const QuiloUserServiceFactory* services = gServices_.load();
    ZelSignalingUser* service = NULL;
    if (QuiloUserSetXmppResource_(impl, &resource))
        service = services->StartXmpp(services->context, impl, uri, credentials, tlsConfig, &resource);
    ZelStringDestruct(&resource);
    /* The services listener's data outlives the user while the service may still report. */
    ZelWeakPtr* link = NULL;
    if (service != NULL)
    {
        void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(ZelWeakPtr));
        link = memory != NULL ? ZelWeakPtrConstructCopy(static_cast<ZelWeakPtr*>(memory), &impl->self) : NULL;
        if (link == NULL)
        {
            ZelAllocatorDeallocate(impl->allocator, memory, sizeof(ZelWeakPtr));
            services->StopXmpp(services->context, service);
            service = NULL;
        }
    }
    if (service == NULL)
    {
        ZelStringClear(&impl->id);
        ZelStringClear(&impl->serviceType);
        return ZEL_FALSE;
    }
    impl->xmppService = service;
    impl->xmppFactory = services;
    impl->signalingUser = service;
    impl->xmppServicesLink = link;
    impl->servicesReady = 0;
    ZelStringAssignCStr(&impl->serviceType, "xmpp");
    QuiloUserHandOnComponentProperties_(impl);
    service->table->AddServicesListener(service, QuiloUserServicesChangedCallback, link);
    ZelXmppComponentManagement* components =
        static_cast<ZelXmppComponentManagement*>(service->table->GetComponentManagement(service));
    if (components != NULL)
        ZelComponentRegistrySetListener(&components->base, &kComponentListener_);
    if (service->table->Start(service))
        return ZEL_TRUE;
    ZelStringClear(&impl->serviceType);
    ZelStringClear(&impl->host);
    /* Forgets the service and gives it to the worker, as a stop does. */
    QuiloUserStopXmppService_(impl);
    return ZEL_FALSE;
}

void QuiloUserServicesChangedCallback(ZelSignalingUser* services, const ZelVector<ZelXmppDiscoveredService>*,
                                      const ZelVector<ZelXmppDiscoveredService>*, ZelBool, void* userData)
{
    QuiloUserLocked_ locked(userData);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    ZelString first;
    if (ZelStringConstructDefault(&first, impl->allocator) == NULL)
        return;
    bool replay = false;
    {
        ZelMutexHold hold(&impl->serviceLock);
        if (impl->xmppService != services)
            return ZelStringDestruct(&first);
        ZelVector<ZelXmppDiscoveredService> conference;
        ZelVectorConstructDefault(&conference, impl->allocator);
        services->table->GetServicesWithIdentity(services, ZEL_XMPP_IDENTITY_MUC, &conference);
        if (ZelVectorSize(&conference) > 0)
        {
            impl->servicesReady = 1;
            replay = ZelStringAssign(&first, &conference.begin[0].address) != NULL;
        }
        ZelVectorDestruct(&conference);
    }
    /* Outside the lock: a failed replay reports to the application, whose callback, waiting on a
       thread of its own that calls into this user, would deadlock against the lock held. */
    if (replay)
        QuiloUserReplayPendingRooms_(&locked.handle, impl, &first);
    ZelStringDestruct(&first);
}

void QuiloUserRequestWebProxyCredentials_(QuiloUserImpl* impl)
{
    if (!impl->webProxyCredentialsNeeded.exchange(0))
        return;
    QuiloUserOnWebProxyCredentialsRequest callback = impl->onWebProxyCredentialsRequest;
    if (callback == NULL)
        return;
    QuiloUserLocked_ handle(&impl->self);
    if (handle.impl != NULL)
        callback(&handle.handle);
}

ZelBool QuiloUserStartPortalService_(QuiloUserImpl* impl, const ZelString* host, uint32_t port,
                                     const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig)
{
    ZelMutexHold hold(&impl->serviceLock);
    if (impl->portalService != NULL)
        QuiloUserStopPortalService_(impl);
    const QuiloUserServiceFactory* services = gServices_.load();
    ZelSignalingUser* service = services->StartPortal(services->context, impl, host, port, credentials, tlsConfig);
    if (service == NULL)
    {
        ZelStringClear(&impl->id);
        return ZEL_FALSE;
    }
    impl->portalService = service;
    impl->portalFactory = services;
    impl->signalingUser = service;
    impl->servicesReady = 1;
    ZelStringAssignCStr(&impl->serviceType, "soap");
    QuiloUserHandOnComponentProperties_(impl);
    return ZEL_TRUE;
}

void QuiloUserStopXmppService_(QuiloUserImpl* impl)
{
    ZelMutexHold hold(&impl->serviceLock);
    ZelSignalingUser* service = impl->xmppService;
    if (service == NULL)
        return;
    impl->xmppService = NULL;
    ZelWeakPtr* link = impl->xmppServicesLink;
    impl->xmppServicesLink = NULL;
    if (link != NULL)
        service->table->RemoveServicesListener(service, QuiloUserServicesChangedCallback, link);
    ForgetService_(impl, service);
    PostStop_(impl, impl->xmppFactory, service, link, "xmppService", QuiloUserStopXmppServiceAsync_);
}

void QuiloUserStopPortalService_(QuiloUserImpl* impl)
{
    ZelMutexHold hold(&impl->serviceLock);
    ZelSignalingUser* service = impl->portalService;
    if (service == NULL)
        return;
    impl->portalService = NULL;
    ForgetService_(impl, service);
    PostStop_(impl, impl->portalFactory, service, NULL, "portalService", QuiloUserStopPortalServiceAsync_);
}
