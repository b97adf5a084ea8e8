#ifndef WEB_ZELCSWEBPROXYNEGOTIATE_H
#define WEB_ZELCSWEBPROXYNEGOTIATE_H

#include "Zel/Os/ZelString.h"

/* Negotiate (SPNEGO) proxy authentication for the current user, one session per connection. */
typedef struct ZelCsWebProxyNegotiateSession
{
    ZelString servicePrincipalName; /* "HTTP/" and the proxy's host name */
    void* credentials;
    int64_t credentialsExpiry; /* seconds since the epoch; the largest value when they do not expire */
    void* context;
    ZelBool contextValid;
    ZelAllocator* allocator;
} ZelCsWebProxyNegotiateSession;

ZelBool ZelCsWebProxyNegotiateInit(void);
ZelBool ZelCsWebProxyNegotiateIsAvailable(void);
/* The proxy address is "host" or "host:port"; a bracketed IP literal has no principal and is refused. */
ZelCsWebProxyNegotiateSession* ZelCsWebProxyNegotiateSessionConstruct(ZelCsWebProxyNegotiateSession* session,
                                                                      const char* proxyAddress,
                                                                      ZelAllocator* allocator);
/* The first call takes no challenge; later ones need the proxy's. token is constructed on success. */
ZelBool ZelCsWebProxyNegotiateSessionConstructToken(ZelCsWebProxyNegotiateSession* session, ZelString* token,
                                                    const ZelString* challenge, ZelBool* complete);
void ZelCsWebProxyNegotiateSessionDestruct(ZelCsWebProxyNegotiateSession* session);

#endif
