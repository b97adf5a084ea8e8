#include "portal/ZelHttpStack.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalSession.h"
#include "transport/ZelTransportManager.h"
#include "web/ZelCsTlsTransport.h"

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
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
    if (!client->httpBuilt)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "No HTTP client on the %s transport",
                client->secure ? "TLS" : "TCP");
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
    /* The URL only: the body can hold passwords and keys. */
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "SOAP request timedout: %s",
            ZelUriGetCStr(ZelHttpRequestGetUri(request)));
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
    /* Status and length only: the body can hold tokens and keys. */
    if (!pending->failed)
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, Category_(), "SOAP response status %u, %u bytes",
                ZelHttpResponseGetStatusCode(response), ZelHttpResponseGetBodySize(response));
    /* Parsers downstream read the body as one terminated text. */
    uint32_t size = response->body.size;
    if (!pending->failed && size > 0 &&
        ZelDataBufferEnsureExclusiveCapacity(&response->body, size + 1, client->allocator))
        response->body.data[size] = 0;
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
        ZEL_LOG(ZEL_LOGLEVEL_SENT, Category_(), "SOAP request URI: %s, %u bytes",
                ZelUriGetCStr(ZelHttpRequestGetUri(request)),
                ZelStringLength(ZelHttpRequestGetBody(request)));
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
