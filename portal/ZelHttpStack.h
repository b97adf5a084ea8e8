#ifndef PORTAL_ZELHTTPSTACK_H
#define PORTAL_ZELHTTPSTACK_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelTimer.h"
#include "web/ZelHttpClient.h"

/* One synchronous HTTP exchange at a time with the portal, over TCP or TLS, on top of the
   asynchronous HTTP client: the caller waits until the answer or the time-out wakes it. */

typedef struct ZelPortalSessionRecord ZelPortalSessionRecord;

/* Results of ZelPortalHttpClientSendRequestSync. */
enum
{
    ZEL_PORTALHTTP_RESULT_OK = 200,
    ZEL_PORTALHTTP_RESULT_NO_MEMORY = 1001,
    ZEL_PORTALHTTP_RESULT_SEND_FAILED = 1002,
    ZEL_PORTALHTTP_RESULT_TIMED_OUT = 1003
};

#define ZEL_PORTALHTTP_TIMEOUT ((ZelTime)30 * 1000 * 1000 * 1000)

typedef struct ZelPortalHttpPendingRequest
{
    ZelBinarySemaphore semaphore; /* released once, by the answer or the time-out */
    ZelTimer timer;
    ZelBool timedOut;
    ZelBool failed; /* the connection or the send failed after the request was handed over */
} ZelPortalHttpPendingRequest;

typedef struct ZelPortalHttpClient
{
    ZelHttpClient http;
    ZelBool httpBuilt; /* false when the transport is not registered or the client could not start */
    ZelMutex exchangeLock;
    const ZelTransportAddress* localAddress;
    ZelBool secure;
    ZelTimerManager* timerManager;
    ZelMutex pendingLock;
    /* At most one exchange is in flight (exchangeLock): one entry instead of a table. */
    const ZelHttpRequest* pendingRequest;
    ZelPortalHttpPendingRequest* pending;
    ZelAllocator* allocator;
    ZelTime timeout;          /* ZEL_PORTALHTTP_TIMEOUT; tests shorten it */
    uint32_t transportBuilds; /* how often `http` was built */
    ZelBool stopped;          /* under pendingLock: the session ended, exchanges fail at once */
} ZelPortalHttpClient;

ZelPortalHttpClient* ZelPortalHttpClientConstruct(ZelPortalHttpClient* client, ZelTimerManager* timerManager,
                                                  const ZelTransportAddress* localAddress, ZelBool secure,
                                                  ZelAllocator* allocator);
void ZelPortalHttpClientDestruct(ZelPortalHttpClient* client);
void ZelPortalHttpClientSetTls(ZelPortalHttpClient* client, ZelBool secure);
/* To the session's portal host and port; fills the given empty response. */
int32_t ZelPortalHttpClientSendRequestSync(ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                           ZelHttpResponse* response);
void ZelPortalHttpClientRequestTimedout(ZelTimer* timer, void* data);
/* The exchange in flight fails now and later ones at once (1002): the session is ending. */
void ZelPortalHttpClientStop_(ZelPortalHttpClient* client);
void ZelPortalHttpClientResponseRecieved(ZelHttpClient* http, ZelHttpRequest* request,
                                         ZelHttpResponse* response, ZelHttpConnectionHandle handle,
                                         void* userData);

#endif
