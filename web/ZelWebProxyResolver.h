#ifndef WEB_ZELWEBPROXYRESOLVER_H
#define WEB_ZELWEBPROXYRESOLVER_H

#include "web/ZelWebProxy.h"

typedef struct ZelWebProxyResolver ZelWebProxyResolver;
typedef struct ZelWebProxyResolverImpl ZelWebProxyResolverImpl;

/* Called on the resolver's worker with the proxies for the target, in order; empty means direct. The URI
   and the vector are valid during the call only. */
typedef void (*ZelWebProxyResolverCallback)(ZelWebProxyResolver* resolver, const ZelUri* target,
                                            const ZelVector_ZelWebProxy* proxies, void* userData);

/* Gives the text of a proxy auto-configuration script at url, on the resolver's worker; text is
   constructed by the caller. */
typedef ZelBool (*ZelWebProxyPacFetch)(void* data, const char* url, ZelString* text);

/* What the user configured, in place of a desktop's Internet settings. Proxies named by the
   environment (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case forms) come first. */
typedef struct ZelWebProxySettings
{
    ZelBool autoDetect;     /* WPAD: wpad.<domain>/wpad.dat for the domain and its parents */
    const char* wpadDomain; /* NULL: the machine's own domain */
    const char* pacUrl;     /* NULL: none */
    const char* proxyList;  /* "[scheme=][scheme://]host[:port]" entries; NULL: none */
    const char* bypassList; /* "[scheme://]host[:port]" patterns with '*'; NULL: none */
} ZelWebProxySettings;

struct ZelWebProxyResolver
{
    uintptr_t context;
    ZelAllocator* allocator;
    ZelWebProxyResolverImpl* impl;
};

/* The log category is registered by the web module's start (ZelWebProxyResolverInitialize). */

ZelWebProxyResolver* ZelWebProxyResolverConstruct(ZelWebProxyResolver* resolver, uintptr_t context,
                                                  ZelAllocator* allocator);
void ZelWebProxyResolverDestruct(ZelWebProxyResolver* resolver);
ZelBool ZelWebProxyResolverDiscover(ZelWebProxyResolver* resolver, const ZelUri* target,
                                    ZelWebProxyResolverCallback callback, void* userData);
/* Both take effect for the questions asked after them; strings are copied. */
ZelBool ZelWebProxyResolverSetSettings(ZelWebProxyResolver* resolver, const ZelWebProxySettings* settings);
/* Replaces the built-in fetch (an HTTP/1.1 GET, see ZelWebProxyPacFetcher.h); NULL restores it. */
void ZelWebProxyResolverSetPacFetch(ZelWebProxyResolver* resolver, ZelWebProxyPacFetch fetch, void* data);
/* The built-in fetch's deadline for one PAC file, ZEL_WEB_PROXY_PAC_FETCH_TIMEOUT at first. */
void ZelWebProxyResolverSetPacFetchTimeout(ZelWebProxyResolver* resolver, ZelTime timeout);

/* The resolver the handle owns, one allocator block; it answers over the proxy environment, WPAD by DNS
   and PAC scripts. Create allocates and constructs it (NULL, nothing left, on failure); Destruct joins
   the worker and leaves the block to its allocator. Discover queues the question, waiting while the
   worker's queue is full; the callback gets the owner handle. */
ZelWebProxyResolverImpl* ZelWebProxyResolverWindowsCreate(ZelWebProxyResolver* owner,
                                                          ZelAllocator* allocator);
ZelWebProxyResolverImpl* ZelWebProxyResolverWindowsConstruct(ZelWebProxyResolverImpl* resolver,
                                                             ZelWebProxyResolver* owner,
                                                             ZelAllocator* allocator);
void ZelWebProxyResolverWindowsDestruct(ZelWebProxyResolverImpl* resolver);
ZelBool ZelWebProxyResolverWindowsDiscover(ZelWebProxyResolverImpl* resolver, const ZelUri* target,
                                           ZelWebProxyResolverCallback callback, void* userData);

/* The pieces of a question, on their own. */
ZelBool ZelWebProxyResolverParseProxyList_(const char* list, ZelVector_ZelWebProxy* result);
ZelBool ZelWebProxyResolverMatchBypassList_(const char* list, const ZelUri* target);
/* A PAC answer ("PROXY h:p; DIRECT"): proxies up to the first DIRECT; SOCKS entries are skipped. */
ZelBool ZelWebProxyResolverParsePacResult_(const char* answer, ZelVector_ZelWebProxy* result);
/* The proxy the environment names for the target, or none (also when no_proxy matches). */
ZelBool ZelWebProxyResolverFromEnvironment_(const ZelUri* target, ZelVector_ZelWebProxy* result, ZelBool* found);

#endif
