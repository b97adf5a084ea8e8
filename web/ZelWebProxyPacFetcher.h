#ifndef WEB_ZELWEBPROXYPACFETCHER_H
#define WEB_ZELWEBPROXYPACFETCHER_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTypes.h"

/* The resolver's own way to download a proxy auto-configuration script: one HTTP/1.1 GET, blocking
   the calling thread (the resolver's worker) for at most the timeout. */

#define ZEL_WEB_PROXY_PAC_FETCH_TIMEOUT (5 * 1000000000LL)

typedef struct ZelWebProxyPacFetcher
{
    ZelAllocator* allocator;
    ZelTime timeout;    /* for the whole download: name lookup aside, connect, send and receive */
    const char* caFile; /* trusted certificates for https:// URLs; NULL: the system's */
} ZelWebProxyPacFetcher;

/* A ZelWebProxyPacFetch over a ZelWebProxyPacFetcher: an http:// or https:// URL, a 200 answer only, and
   a script no larger than the PAC script limit. Each failure is logged once with its cause. */
ZelBool ZelWebProxyPacFetcherFetch(void* fetcher, const char* url, ZelString* text);

#endif
