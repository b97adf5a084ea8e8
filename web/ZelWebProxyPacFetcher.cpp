#include "web/ZelWebProxyPacFetcher.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "web/Platform/ZelWebProxyPlatform.h"
#include "web/ZelHttpMessageReader.h"
#include "web/ZelHttpResponse.h"
#include "web/ZelPacScript.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
}

#define FETCH_LOG_(level, ...) ZEL_LOG(level, Category_(), __VA_ARGS__)
#define ERROR_SIZE_ 256
#define BLOCK_SIZE_ 16384
/* The script limit, unless the message reader's own limit is the lower one. */
#define MAX_SIZE_                                                                                            \
    (ZEL_PACSCRIPT_MAX_SCRIPT_SIZE < ZEL_HTTP_MAX_MESSAGE_SIZE ? ZEL_PACSCRIPT_MAX_SCRIPT_SIZE               \
                                                               : ZEL_HTTP_MAX_MESSAGE_SIZE)

typedef struct PacUrl_
{
    ZelBool secure;
    char host[256]; /* without the brackets of an IPv6 literal */
    uint16_t port;
    const char* authority; /* the Host header, as written in the URL */
    size_t authorityLength;
    const char* target; /* path and query, up to the fragment */
    size_t targetLength;
} PacUrl_;

static ZelBool IsHostChar_(char c, ZelBool bracketed)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || (bracketed && c == ':');
}

/* Only what can be sent safely: no user info, no bytes that could end the request line. */
static const char* ParseUrl_(const char* url, PacUrl_* u)
{
    const char* p;
    if (strncasecmp(url, "http://", 7) == 0)
    {
        u->secure = ZEL_FALSE;
        u->port = 80;
        p = url + 7;
    }
    else if (strncasecmp(url, "https://", 8) == 0)
    {
        u->secure = ZEL_TRUE;
        u->port = 443;
        p = url + 8;
    }
    else
        return "only http:// and https:// URLs can be fetched";
    const char* end = p + strcspn(p, "/?#");
    u->authority = p;
    u->authorityLength = (size_t)(end - p);
    const char* host = p;
    const char* hostEnd;
    ZelBool bracketed = *p == '[';
    if (bracketed)
    {
        const char* close = static_cast<const char*>(memchr(p, ']', (size_t)(end - p)));
        if (close == NULL)
            return "unterminated IPv6 address";
        host = p + 1;
        hostEnd = close;
        p = close + 1;
    }
    else
    {
        for (hostEnd = p; hostEnd < end && *hostEnd != ':'; ++hostEnd)
        {
        }
        p = hostEnd;
    }
    if (hostEnd == host || (size_t)(hostEnd - host) >= sizeof u->host)
        return "missing or overlong host";
    for (const char* c = host; c < hostEnd; ++c)
        if (!IsHostChar_(*c, bracketed))
            return "invalid character in the host";
    memcpy(u->host, host, (size_t)(hostEnd - host));
    u->host[hostEnd - host] = 0;
    if (p < end)
    {
        if (*p != ':' || ++p == end)
            return "invalid port";
        uint32_t port = 0;
        for (; p < end; ++p)
        {
            if (*p < '0' || *p > '9' || (port = port * 10 + (uint32_t)(*p - '0')) > 65535)
                return "invalid port";
        }
        if (port == 0)
            return "invalid port";
        u->port = (uint16_t)port;
    }
    u->target = end;
    u->targetLength = strcspn(end, "#");
    for (size_t i = 0; i < u->targetLength; ++i)
        if ((unsigned char)end[i] <= ' ' || end[i] == 0x7f)
            return "space or control character in the path";
    return NULL;
}

static void ReportStreamFailure_(const char* url, ZelWebProxyPlatformResult result, const char* step,
                                 const char* error, ZelTime timeout)
{
    if (result == ZEL_WEB_PROXY_PLATFORM_TIMEOUT)
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR,
                   "The PAC file %s could not be downloaded: no answer within %lld ms (%s)", url,
                   (long long)(timeout / 1000000), step);
    else if (result == ZEL_WEB_PROXY_PLATFORM_CLOSED)
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR,
                   "The PAC file %s could not be downloaded: the server closed the connection (%s)", url,
                   step);
    else
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "The PAC file %s could not be downloaded: %s failed: %s", url, step,
                   error);
}

static void ReportTooLarge_(const char* url)
{
    FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "The PAC file %s is too large (the limit is %u bytes)", url,
               (unsigned)MAX_SIZE_);
}

/* The status and the announced length decide before the body is read. */
static ZelBool CheckHead_(const char* url, const ZelHttpMessageReader* reader, ZelAllocator* allocator)
{
    ZelHttpResponse response;
    if (ZelHttpResponseConstruct(&response, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    if (!ZelHttpResponseParseHead(&response, ZelStringCStr(&reader->buffer), reader->headSize))
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "The PAC file %s could not be downloaded: malformed response head",
                   url);
    else if (response.statusCode != 200)
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "The PAC file %s could not be downloaded: the server answered %u %s",
                   url, (unsigned)response.statusCode, ZelHttpGetStatusText(response.statusCode));
    else
    {
        const char* length = ZelHttpResponseGetHeader(&response, "Content-Length");
        if (length != NULL && strtoull(length, NULL, 10) >= MAX_SIZE_)
            ReportTooLarge_(url);
        else
            ok = ZEL_TRUE;
    }
    ZelHttpResponseDestruct(&response);
    return ok;
}

static ZelBool ReadAnswer_(const char* url, ZelWebProxyPlatformStream* stream, ZelTime deadline,
                           ZelTime timeout, ZelAllocator* allocator, ZelString* text)
{
    ZelHttpMessageReader reader;
    ZelHttpMessageReaderConstruct(&reader, ZEL_FALSE, allocator);
    ZelBool ok = ZEL_FALSE;
    ZelBool headChecked = ZEL_FALSE;
    char* block = static_cast<char*>(ZelAllocatorAllocate(allocator, BLOCK_SIZE_));
    char error[ERROR_SIZE_] = "";
    for (; block != NULL;)
    {
        size_t n = 0;
        ZelWebProxyPlatformResult result =
            ZelWebProxyPlatformStreamReceive(stream, block, BLOCK_SIZE_, &n, deadline, error, sizeof error);
        ZelHttpMessageReaderState state = ZEL_HTTP_READER_HEAD;
        if (result == ZEL_WEB_PROXY_PLATFORM_CLOSED)
            state = ZelHttpMessageReaderClose(&reader);
        else if (result != ZEL_WEB_PROXY_PLATFORM_OK)
        {
            ReportStreamFailure_(url, result, "receiving", error, timeout);
            break;
        }
        else if ((uint64_t)ZelStringLength(&reader.buffer) + n >= ZEL_HTTP_MAX_MESSAGE_SIZE)
        {
            /* The reader would refuse it anyway; this says why. */
            ReportTooLarge_(url);
            break;
        }
        else
            state = ZelHttpMessageReaderFeed(&reader, block, (uint32_t)n);
        if (!headChecked && reader.headSize != 0)
        {
            headChecked = ZEL_TRUE;
            if (!CheckHead_(url, &reader, allocator))
                break;
        }
        if (state == ZEL_HTTP_READER_COMPLETE)
        {
            uint32_t size = ZelHttpMessageReaderGetBodySize(&reader);
            if (size >= MAX_SIZE_)
                ReportTooLarge_(url);
            else if (ZelStringAssignCStrLen(text, ZelHttpMessageReaderGetBody(&reader), size) == NULL)
                FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "Out of memory for the PAC file %s", url);
            else
                ok = ZEL_TRUE;
            break;
        }
        if (state == ZEL_HTTP_READER_FAILED)
        {
            /* A chunk announcing more than the limit ends here too; the reader has logged which it was. */
            FETCH_LOG_(ZEL_LOGLEVEL_ERROR,
                       "The PAC file %s could not be downloaded: the answer is malformed or too large (the "
                       "limit is %u "
                       "bytes)",
                       url, (unsigned)MAX_SIZE_);
            break;
        }
        if (result == ZEL_WEB_PROXY_PLATFORM_CLOSED)
        {
            ReportStreamFailure_(url, result, "before answering", error, timeout);
            break;
        }
    }
    if (block == NULL)
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "Out of memory for the PAC file %s", url);
    else
        ZelAllocatorDeallocate(allocator, block, BLOCK_SIZE_);
    ZelHttpMessageReaderDestruct(&reader);
    return ok;
}

ZelBool ZelWebProxyPacFetcherFetch(void* data, const char* url, ZelString* text)
{
    const ZelWebProxyPacFetcher* fetcher = static_cast<const ZelWebProxyPacFetcher*>(data);
    ZelAllocator* allocator = fetcher->allocator != NULL ? fetcher->allocator : ZelAllocatorGetDefault();
    PacUrl_ u;
    const char* why = ParseUrl_(url, &u);
    if (why != NULL)
    {
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "The PAC file %s could not be downloaded: %s", url, why);
        return ZEL_FALSE;
    }
    ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + fetcher->timeout;
    char error[ERROR_SIZE_] = "";
    ZelWebProxyPlatformStream* stream = NULL;
    ZelWebProxyPlatformResult result = ZelWebProxyPlatformStreamOpen(
        u.host, u.port, u.secure, fetcher->caFile, deadline, allocator, &stream, error, sizeof error);
    if (result != ZEL_WEB_PROXY_PLATFORM_OK)
    {
        ReportStreamFailure_(url, result, "connecting", error, fetcher->timeout);
        return ZEL_FALSE;
    }
    ZelString request;
    ZelBool ok = ZEL_FALSE;
    if (ZelStringConstructFormatted(
            &request, allocator,
            "GET %s%.*s HTTP/1.1\r\nHost: %.*s\r\nAccept: */*\r\nConnection: close\r\n\r\n",
            u.targetLength == 0 || u.target[0] != '/' ? "/" : "", (int)u.targetLength, u.target,
            (int)u.authorityLength, u.authority) == NULL)
        FETCH_LOG_(ZEL_LOGLEVEL_ERROR, "Out of memory for the PAC file %s", url);
    else
    {
        result = ZelWebProxyPlatformStreamSend(stream, ZelStringCStr(&request), ZelStringLength(&request),
                                               deadline, error, sizeof error);
        if (result != ZEL_WEB_PROXY_PLATFORM_OK)
            ReportStreamFailure_(url, result, "sending", error, fetcher->timeout);
        else
            ok = ReadAnswer_(url, stream, deadline, fetcher->timeout, allocator, text);
        ZelStringDestruct(&request);
    }
    ZelWebProxyPlatformStreamClose(stream);
    return ok;
}
