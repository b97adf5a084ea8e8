#ifndef WEB_PLATFORM_ZELWEBPROXYPLATFORM_H
#define WEB_PLATFORM_ZELWEBPROXYPLATFORM_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTypes.h"

/* The machine's own name, terminated; false when it has none or it does not fit. */
ZelBool ZelWebProxyPlatformGetLocalName(char* name, size_t size);
/* An environment variable's value, or NULL when it is not set. */
const char* ZelWebProxyPlatformGetEnvironment(const char* name);

/* A client byte stream for fetching PAC files on the resolver's worker: every call blocks until it
   is done or the monotonic deadline (ZelTime) passes. Over TLS the server's chain is verified against
   caFile (NULL: the system's list) and its certificate must name the host. */
typedef struct ZelWebProxyPlatformStream ZelWebProxyPlatformStream;

typedef enum ZelWebProxyPlatformResult
{
    ZEL_WEB_PROXY_PLATFORM_OK = 0,
    ZEL_WEB_PROXY_PLATFORM_CLOSED = 1, /* the peer ended the stream */
    ZEL_WEB_PROXY_PLATFORM_TIMEOUT = 2,
    ZEL_WEB_PROXY_PLATFORM_FAILED = 3,
} ZelWebProxyPlatformResult;

/* On failure *stream is NULL and error holds the cause. */
ZelWebProxyPlatformResult ZelWebProxyPlatformStreamOpen(const char* host, uint16_t port, ZelBool secure,
                                                        const char* caFile, ZelTime deadline,
                                                        ZelAllocator* allocator,
                                                        ZelWebProxyPlatformStream** stream, char* error,
                                                        size_t errorSize);
/* Sends all the bytes. */
ZelWebProxyPlatformResult ZelWebProxyPlatformStreamSend(ZelWebProxyPlatformStream* stream, const char* bytes,
                                                        size_t length, ZelTime deadline, char* error,
                                                        size_t errorSize);
/* Receives at least one byte into buffer unless the stream ended, failed or ran out of time. */
ZelWebProxyPlatformResult ZelWebProxyPlatformStreamReceive(ZelWebProxyPlatformStream* stream, char* buffer,
                                                           size_t size, size_t* received, ZelTime deadline,
                                                           char* error, size_t errorSize);
void ZelWebProxyPlatformStreamClose(ZelWebProxyPlatformStream* stream);

#endif
