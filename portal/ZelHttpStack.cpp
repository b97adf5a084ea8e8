#include "portal/ZelHttpStack.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalSession.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTlsTransport.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

/* Parts of element names whose text may be or carry a secret: passwords, PINs, keys, tokens, and
   the URLs and invitations that embed them. Broad on purpose: a name that is withheld needlessly
   costs a log reader a value, one that is missed leaks a credential. */
static const char* const kSecretNameParts_[] = {"password", "pin", "token", "key", "secret", "pak", "url", "invite"};

static bool IsSecretElement_(const char* name, size_t length)
{
    char lower[128];
    if (length >= sizeof(lower))
        return true;
    for (size_t i = 0; i < length; ++i)
        lower[i] = (char)tolower((unsigned char)name[i]);
    lower[length] = '\0';
    /* An operation's own element is walked into: its members are judged one by one. */
    for (const char* operation : {"request", "response", "fault"})
    {
        const size_t n = strlen(operation);
        if (length > n && strcmp(lower + length - n, operation) == 0)
            return false;
    }
    for (const char* part : kSecretNameParts_)
        if (strstr(lower, part) != NULL)
            return true;
    return false;
}

/* Where the tag at text[at] == '<' names its element: the local name, past any prefix. */
static size_t TagLocalName_(const char* text, size_t length, size_t at, size_t* nameLength)
{
    size_t start = at + 1, i = start;
    if (i < length && text[i] == '/')
        start = ++i;
    for (; i < length && strchr(" \t\r\n/>", text[i]) == NULL; ++i)
        if (text[i] == ':')
            start = i + 1;
    *nameLength = i - start;
    return start;
}

/* Where the content that starts at `from` meets the end tag of the named element; the text's
   end when the text is cut before it. */
static size_t ContentEnd_(const char* text, size_t length, size_t from, const char* name, size_t nameLength)
{
    for (size_t at = from; at + 1 < length; ++at)
    {
        if (text[at] != '<' || text[at + 1] != '/')
            continue;
        size_t endLength;
        const size_t endName = TagLocalName_(text, length, at, &endLength);
        if (endLength == nameLength && strncasecmp(text + endName, name, nameLength) == 0)
            return at;
    }
    return length;
}

/* The body as logged: the content of every secret element shows only as its length. */
static ZelBool WithholdSecrets_(const char* text, size_t length, ZelString* out)
{
    ZelStringClear(out);
    size_t copied = 0;
    for (size_t at = 0; at < length; ++at)
    {
        if (text[at] != '<')
            continue;
        size_t nameLength;
        const size_t name = TagLocalName_(text, length, at, &nameLength);
        const char* close = static_cast<const char*>(memchr(text + at, '>', length - at));
        if (close == NULL)
            break;
        const size_t contentStart = (size_t)(close - text) + 1;
        const bool endTag = at + 1 < length && text[at + 1] == '/';
        at = contentStart - 1;
        if (endTag || close[-1] == '/' || !IsSecretElement_(text + name, nameLength))
            continue;
        const size_t contentEnd = ContentEnd_(text, length, contentStart, text + name, nameLength);
        if (ZelStringAppendCStrLen(out, text + copied, (uint32_t)(contentStart - copied)) == NULL ||
            ZelStringAppendFormatted(out, "[%u bytes]", (unsigned)(contentEnd - contentStart)) == NULL)
            return ZEL_FALSE;
        copied = contentEnd;
        at = contentEnd > 0 ? contentEnd - 1 : 0;
    }
    return ZelStringAppendCStrLen(out, text + copied, (uint32_t)(length - copied)) != NULL;
}

/* The request's body as it may be logged; empty when it cannot be made. */
static void WithheldBody_(const ZelHttpRequest* request, ZelString* out)
{
    const ZelString* body = ZelHttpRequestGetBody(request);
    if (body != NULL && !WithholdSecrets_(ZelStringCStr(body), ZelStringLength(body), out))
        ZelStringClear(out);
}

/* A TLS local address carries the trust settings and serves as given; on TCP its base address
   binds. A plain address cannot carry TLS settings, so TLS then binds the transport's default. */
static const ZelTransportAddress* LocalFor_(const ZelTransportAddress* local, ZelBool secure)
{
    if (local == NULL)
        return NULL;
    ZelCsTlsTransportAddressData* data = ZelCsTlsTransportAddressGetData(local);
    if (secure)
        return data != NULL ? local : NULL;
    return data != NULL ? &data->baseAddress : local;
}

/* The transport is looked up by name each time; a name nobody registered leaves no client, and
   the exchanges then fail to connect. */
static void BuildHttp_(ZelPortalHttpClient* client)
{
    ZelTransport* transport =
        ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), client->secure ? "TLS" : "TCP");
    client->httpBuilt =
        transport != NULL &&
        ZelHttpClientConstruct(&client->http, transport, LocalFor_(client->localAddress, client->secure),
                               ZelPortalHttpClientResponseRecieved, client, client->allocator) != NULL;
    ++client->transportBuilds;
}

ZelPortalHttpClient* ZelPortalHttpClientConstruct(ZelPortalHttpClient* client, ZelTimerManager* timerManager,
                                                  const ZelTransportAddress* localAddress, ZelBool secure,
                                                  ZelAllocator* allocator)
{
    client->timerManager = timerManager;
    client->allocator = allocator;
    client->localAddress = localAddress;
    client->secure = secure ? ZEL_TRUE : ZEL_FALSE;
    client->timeout = ZEL_PORTALHTTP_TIMEOUT;
    client->transportBuilds = 0;
    client->pendingRequest = NULL;
    client->pending = NULL;
    client->stopped = ZEL_FALSE;
    if (ZelMutexConstruct(&client->exchangeLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&client->pendingLock) == NULL)
    {
        ZelMutexDestruct(&client->exchangeLock);
        return NULL;
    }
    BuildHttp_(client);
    return client;
}

void ZelPortalHttpClientDestruct(ZelPortalHttpClient* client)
{
    if (client->httpBuilt)
        ZelHttpClientDestruct(&client->http);
    ZelMutexDestruct(&client->pendingLock);
    ZelMutexDestruct(&client->exchangeLock);
}

void ZelPortalHttpClientSetTls(ZelPortalHttpClient* client, ZelBool secure)
{
    secure = secure ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexLock(&client->exchangeLock);
    if (secure != client->secure)
    {
        client->secure = secure;
        if (client->httpBuilt)
            ZelHttpClientDestruct(&client->http);
        BuildHttp_(client);
    }
    ZelMutexUnlock(&client->exchangeLock);
}

/* The pending entry: callers hold pendingLock. */
static void ZelPortalHttpClientAddPending_(ZelPortalHttpClient* client, const ZelHttpRequest* request,
                                           ZelPortalHttpPendingRequest* pending)
{
    client->pendingRequest = request;
    client->pending = pending;
}

static ZelPortalHttpPendingRequest* ZelPortalHttpClientHasPending_(ZelPortalHttpClient* client,
                                                                   const ZelHttpRequest* request)
{
    return request != NULL && client->pendingRequest == request ? client->pending : NULL;
}

static void ZelPortalHttpClientRemovePending_(ZelPortalHttpClient* client, const ZelHttpRequest* request)
{
    if (client->pendingRequest == request)
    {
        client->pendingRequest = NULL;
        client->pending = NULL;
    }
}

/* What the time-out timer carries: it lives on the waiting caller's stack. */
typedef struct TimeoutData_
{
    ZelPortalHttpClient* client;
    ZelHttpRequest* request;
} TimeoutData_;

/* Under pendingLock: the exchange times out when nobody has answered it yet. */
static ZelBool TimeOut_(ZelPortalHttpClient* client, const ZelHttpRequest* request)
{
    ZelPortalHttpPendingRequest* pending = ZelPortalHttpClientHasPending_(client, request);
    if (pending == NULL)
        return ZEL_FALSE;
    ZelString body;
    ZelStringConstructDefault(&body, client->allocator);
    WithheldBody_(request, &body);
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "SOAP request timedout: %s", ZelStringCStr(&body));
    ZelStringDestruct(&body);
    pending->timedOut = ZEL_TRUE;
    ZelPortalHttpClientRemovePending_(client, request);
    ZelBinarySemaphorePost(&pending->semaphore);
    return ZEL_TRUE;
}

void ZelPortalHttpClientStop_(ZelPortalHttpClient* client)
{
    ZelMutexLock(&client->pendingLock);
    client->stopped = ZEL_TRUE;
    ZelPortalHttpPendingRequest* pending = client->pending;
    if (pending != NULL)
    {
        pending->failed = ZEL_TRUE;
        ZelPortalHttpClientRemovePending_(client, client->pendingRequest);
        ZelBinarySemaphorePost(&pending->semaphore);
    }
    ZelMutexUnlock(&client->pendingLock);
}

void ZelPortalHttpClientRequestTimedout(ZelTimer*, void* data)
{
    TimeoutData_* t = static_cast<TimeoutData_*>(data);
    ZelMutexLock(&t->client->pendingLock);
    TimeOut_(t->client, t->request);
    ZelMutexUnlock(&t->client->pendingLock);
}

/* The HTTP layer reports a connection or send failure as 503 on the untouched response, which
   has then read no head at all. */
static ZelBool IsTransportFailure_(const ZelHttpResponse* response)
{
    return ZelHttpResponseGetStatusCode(response) == 503 && ZelVectorSize(&response->headers) == 0 &&
           ZelHttpResponseGetBodySize(response) == 0;
}

/* In pieces, so that a long body never needs a large log line; a NUL inside ends the logging. */
static void LogResponseBody_(ZelPortalHttpClient* client, const char* data, uint32_t size)
{
    ZelString text;
    ZelStringConstructDefault(&text, client->allocator);
    const size_t length = strnlen(data, size);
    if (WithholdSecrets_(data, length, &text))
        for (uint32_t at = 0; at < ZelStringLength(&text);)
        {
            char piece[1024];
            const uint32_t n = (uint32_t)strnlen(ZelStringCStr(&text) + at, sizeof piece - 1);
            if (n == 0)
                break;
            memcpy(piece, ZelStringCStr(&text) + at, n);
            piece[n] = 0;
            ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, Category_(), "%s", piece);
            at += n;
        }
    ZelStringDestruct(&text);
}

void ZelPortalHttpClientResponseRecieved(ZelHttpClient*, ZelHttpRequest* request, ZelHttpResponse* response,
                                         ZelHttpConnectionHandle, void* userData)
{
    ZelPortalHttpClient* client = static_cast<ZelPortalHttpClient*>(userData);
    ZelMutexLock(&client->pendingLock);
    ZelPortalHttpPendingRequest* pending = ZelPortalHttpClientHasPending_(client, request);
    if (pending == NULL || response == NULL)
    {
        ZelMutexUnlock(&client->pendingLock);
        return;
    }
    pending->failed = IsTransportFailure_(response);
    /* Parsers downstream read the body as one terminated text. */
    uint32_t size = response->body.size;
    if (!pending->failed && size > 0 &&
        ZelDataBufferEnsureExclusiveCapacity(&response->body, size + 1, client->allocator))
    {
        response->body.data[size] = 0;
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_RECEIVED, Category_()))
            LogResponseBody_(client, reinterpret_cast<const char*>(response->body.data), size);
    }
    ZelPortalHttpClientRemovePending_(client, request);
    /* The caller destroys the timer once it wakes; stopping it here would wait for a running
       time-out, which needs this lock. */
    ZelBinarySemaphorePost(&pending->semaphore);
    ZelMutexUnlock(&client->pendingLock);
}

int32_t ZelPortalHttpClientSendRequestSync(ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                           ZelHttpResponse* response)
{
    ZelPortalHttpClient* client = &session->httpClient;
    ZelPortalHttpPendingRequest* pending = static_cast<ZelPortalHttpPendingRequest*>(
        ZelAllocatorAllocate(session->allocator, sizeof(ZelPortalHttpPendingRequest)));
    if (pending == NULL)
        return ZEL_PORTALHTTP_RESULT_NO_MEMORY;
    if (ZelBinarySemaphoreConstruct(&pending->semaphore) == NULL)
    {
        ZelAllocatorDeallocate(session->allocator, pending, sizeof *pending);
        return ZEL_PORTALHTTP_RESULT_NO_MEMORY;
    }
    TimeoutData_ data = {client, request};
    ZelTimerConstruct(&pending->timer, ZelPortalHttpClientRequestTimedout, &data, client->timerManager);
    pending->timedOut = ZEL_FALSE;
    pending->failed = ZEL_FALSE;

    int32_t result = ZEL_PORTALHTTP_RESULT_SEND_FAILED;
    ZelMutexLock(&client->exchangeLock);
    ZelHttpConnectionHandle handle = NULL;
    ZelBool connected =
        client->httpBuilt && session->portalPort <= 0xFFFF &&
        ZelHttpClientConnect(&client->http, &session->portalHost, (uint16_t)session->portalPort, &handle);
    if (connected)
    {
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, Category_()))
        {
            ZelString body;
            ZelStringConstructDefault(&body, client->allocator);
            WithheldBody_(request, &body);
            ZEL_LOG(ZEL_LOGLEVEL_SENT, Category_(), "SOAP request URI: %s",
                    ZelUriGetCStr(ZelHttpRequestGetUri(request)));
            ZEL_LOG(ZEL_LOGLEVEL_SENT, Category_(), "SOAP request Message:\n%s", ZelStringCStr(&body));
            ZelStringDestruct(&body);
        }
        ZelMutexLock(&client->pendingLock);
        ZelBool stopped = client->stopped;
        if (!stopped)
            ZelPortalHttpClientAddPending_(client, request, pending);
        ZelMutexUnlock(&client->pendingLock);
        if (stopped || !ZelHttpClientSendRequest(&client->http, handle, request, response))
        {
            ZelMutexLock(&client->pendingLock);
            ZelPortalHttpClientRemovePending_(client, request);
            ZelMutexUnlock(&client->pendingLock);
        }
        else
        {
            ZelTimerStart(&pending->timer, client->timeout);
            /* The wait is limited itself: a caller on the timer's own thread would never see the
               timer fire. */
            if (!ZelBinarySemaphoreWait(&pending->semaphore, client->timeout))
            {
                ZelMutexLock(&client->pendingLock);
                TimeOut_(client, request);
                ZelMutexUnlock(&client->pendingLock);
                ZelBinarySemaphoreWait(&pending->semaphore, 0);
            }
            result = pending->timedOut ? ZEL_PORTALHTTP_RESULT_TIMED_OUT
                     : pending->failed ? ZEL_PORTALHTTP_RESULT_SEND_FAILED
                                       : ZEL_PORTALHTTP_RESULT_OK;
        }
    }
    ZelTimerDestruct(&pending->timer);
    ZelBinarySemaphoreDestruct(&pending->semaphore);
    /* Closing takes the connection off the client and waits for its running callbacks, so a late
       answer finds neither the request nor the response. */
    if (connected)
        ZelHttpClientCloseConnection(&client->http, handle);
    ZelMutexUnlock(&client->exchangeLock);
    ZelAllocatorDeallocate(session->allocator, pending, sizeof *pending);
    return result;
}
