#ifndef TESTS_SUPPORT_XMPPTESTSERVICE_H
#define TESTS_SUPPORT_XMPPTESTSERVICE_H

/* Our XMPP service for xmpp://localhost as tests, end-to-end runs and fuzz targets create it. */

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUri.h"
#include "model/login/ZelLoginCredentials.h"
#include "transport/ZelTransport.h"
#include "web/ZelCsTlsTransport.h"
#include "xmpp/ZelXmppService.h"

#include <string>

namespace e2e
{

struct XmppServiceSetup
{
    const char* user;
    const char* secret;
    uint16_t port;                  /* of 127.0.0.1; a fuzz target names one nothing listens on */
    const char* application = NULL; /* of the credentials */
    const char* identity = "QuiloUser";
    int32_t role = ZEL_XMPP_ROLE_CLIENT;
    const char* caFile = NULL; /* given: the service also listens for direct links, trusting it */
    ZelAllocator* allocator = NULL; /* of the service; NULL: the default one */
};

/* The service over the test's TLS transport, not started; nullptr if any step failed. */
inline ZelXmppService* CreateXmppService(const XmppServiceSetup& setup, ZelTransport* tls,
                                         ZelTimerManager* timers)
{
    ZelAllocator* a = setup.allocator != NULL ? setup.allocator : ZelAllocatorGetDefault();
    ZelXmppService* service = nullptr;
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, "xmpp://localhost", a) == NULL)
        return nullptr;
    ZelLoginCredentials credentials;
    if (ZelLoginCredentialsConstruct(&credentials, setup.user, setup.secret, 1, setup.application, a) != NULL)
    {
        const std::string text = "127.0.0.1:" + std::to_string(setup.port);
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromString(&address, tls, text.c_str(), text.size()) != NULL)
        {
            if (setup.caFile == NULL)
                service = ZelXmppServiceCreate(&uri, &address, &credentials, NULL, setup.identity, setup.role,
                                               timers, a);
            else
            {
                ZelTransportAddress local;
                if (ZelTransportAddressConstruct(&local, tls) != NULL)
                {
                    ZelString ca;
                    ZelStringConstructCStr(&ca, setup.caFile, a);
                    if (ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE,
                                                           ZEL_TRUE))
                    {
                        ZelVector<ZelTransportAddress> listening;
                        ZelVectorConstructDefault(&listening, a);
                        ZelVectorPushBack(&listening, &local);
                        service = ZelXmppServiceCreate(&uri, &address, &credentials, &listening,
                                                       setup.identity, setup.role, timers, a);
                        ZelVectorDestruct(&listening);
                    }
                    ZelStringDestruct(&ca);
                    ZelTransportAddressDestruct(&local);
                }
            }
            ZelTransportAddressDestruct(&address);
        }
        ZelLoginCredentialsDestruct(&credentials);
    }
    ZelUriDestruct(&uri);
    return service;
}

} // namespace e2e

#endif
