#include "api/QuiloUser.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "Zel/Os/ZelNotBuiltYet.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/ZelRandom.h"

#include <string.h>

namespace
{

ZelSignalingUser* NoXmppService_(void*, const ZelString*, const ZelLoginCredentials*, const QuiloTlsConfig*,
                                 const ZelString*)
{
    QUILO_NOT_BUILT_YET(NULL);
}

ZelSignalingUser* NoPortalService_(void*, const ZelString*, uint32_t, const ZelLoginCredentials*,
                                   const QuiloTlsConfig*)
{
    QUILO_NOT_BUILT_YET(NULL);
}

void ReleaseService_(void*, ZelSignalingUser* service)
{
    ZelSignalingUserRelease(service);
}

const QuiloUserServiceFactory kBuiltInServices_ = {NoXmppService_, ReleaseService_, NoPortalService_, ReleaseService_,
                                                   NULL};
std::atomic<const QuiloUserServiceFactory*> gServices_{&kBuiltInServices_};

/* Stops one service on the worker; a worker that refuses the task leaves it to the caller. */
void StopServiceAsync_(ZelProperties* arguments, const char* serviceKey, bool xmpp)
{
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, serviceKey);
    void** service = value != NULL ? ZelPropertyValueGetPtr(value) : NULL;
    if (service == NULL || *service == NULL)
        return;
    const QuiloUserServiceFactory* services = gServices_.load();
    ZelSignalingUser* signalingUser = static_cast<ZelSignalingUser*>(*service);
    if (xmpp)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "Stopping ZelXmppService");
    (xmpp ? services->StopXmpp : services->StopPortal)(services->context, signalingUser);
    if (xmpp)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "ZelXmppService stopped");
}

void QuiloUserStopXmppServiceAsync_(ZelProperties* arguments)
{
    StopServiceAsync_(arguments, "xmppService", true);
}

void QuiloUserStopPortalServiceAsync_(ZelProperties* arguments)
{
    StopServiceAsync_(arguments, "portalService", false);
}

void PostStop_(QuiloUserImpl* impl, ZelSignalingUser* service, const char* serviceKey, QuiloAsyncFunction function)
{
    ZelProperties arguments;
    bool queued = false;
    if (ZelPropertiesConstruct(&arguments, impl->allocator) != NULL)
    {
        ZelPropertyValue pointer;
        if (ZelPropertyValueConstructPtr(&pointer, service, ZEL_FALSE) != NULL)
        {
            queued = ZelPropertiesAddValueCStr(&arguments, serviceKey, &pointer) &&
                     ZelPropertiesAddValueCStr(&arguments, "service", &pointer) &&
                     QuiloEndpointExecuteAsync(&impl->endpoint, function, &arguments, 0);
            ZelPropertyValueDestruct(&pointer);
        }
        ZelPropertiesDestruct(&arguments);
    }
    /* The user has already forgotten the service: stopping it here is the only way it ends. */
    if (!queued)
    {
        const QuiloUserServiceFactory* services = gServices_.load();
        (function == QuiloUserStopXmppServiceAsync_ ? services->StopXmpp : services->StopPortal)(services->context,
                                                                                                service);
    }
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
        service = services->StartXmpp(services->context, uri, credentials, tlsConfig, &resource);
    ZelStringDestruct(&resource);
    if (service == NULL)
    {
        ZelStringClear(&impl->id);
        ZelStringClear(&impl->serviceType);
        return ZEL_FALSE;
    }
    impl->xmppService = service;
    impl->signalingUser = service;
    impl->servicesReady = 0;
    ZelStringAssignCStr(&impl->serviceType, "xmpp");
    return ZEL_TRUE;
}

ZelBool QuiloUserStartPortalService_(QuiloUserImpl* impl, const ZelString* host, uint32_t port,
                                     const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig)
{
    ZelMutexHold hold(&impl->serviceLock);
    if (impl->portalService != NULL)
        QuiloUserStopPortalService_(impl);
    const QuiloUserServiceFactory* services = gServices_.load();
    ZelSignalingUser* service = services->StartPortal(services->context, host, port, credentials, tlsConfig);
    if (service == NULL)
    {
        ZelStringClear(&impl->id);
        return ZEL_FALSE;
    }
    impl->portalService = service;
    impl->signalingUser = service;
    impl->servicesReady = 1;
    ZelStringAssignCStr(&impl->serviceType, "soap");
    return ZEL_TRUE;
}

void QuiloUserStopXmppService_(QuiloUserImpl* impl)
{
    ZelMutexHold hold(&impl->serviceLock);
    ZelSignalingUser* service = impl->xmppService;
    if (service == NULL)
        return;
    impl->xmppService = NULL;
    ForgetService_(impl, service);
    PostStop_(impl, service, "xmppService", QuiloUserStopXmppServiceAsync_);
}

void QuiloUserStopPortalService_(QuiloUserImpl* impl)
{
    ZelMutexHold hold(&impl->serviceLock);
    ZelSignalingUser* service = impl->portalService;
    if (service == NULL)
        return;
    impl->portalService = NULL;
    ForgetService_(impl, service);
    PostStop_(impl, service, "portalService", QuiloUserStopPortalServiceAsync_);
}
