/*
 * Resolves host names on a pool of threads and hands the outcome to a callback, while numeric
 * addresses are answered at creation without a job. A request is created, then initiated, which
 * puts it on the service's list and queues a job; the job resolves the name, runs the callback and
 * takes the request off the list. Creator, list and job hold one counted reference apiece, and the
 * last one released frees the request. The service lock guards the list and the request's node,
 * the request lock guards its state and flags; the service lock may be held while taking a request
 * lock, not the other way round. Stopping cancels what is listed and waits for the list to drain.
 * A service must be started before requests can be initiated, and the module initialized before
 * the default service is asked for.
 */
#include "transport/ZelHostService.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelTransport", "Networking and transport of data");
}

#define HS_LOG_(level, ...) ZEL_LOG((level), Category_(), __VA_ARGS__)

// Guards gDefault_ and the creation of the default service. The flag below it is read without a
// lock, so module initialization and uninitialization must not overlap other uses of the default
// service.
static ZelMutex gDefaultLock_;
static ZelBool gDefaultLockMade_ = ZEL_FALSE;
// Storage for the default service. gDefault_ points here once the service is both constructed and
// started, so a non-NULL pointer means it was made ready for use.
static ZelHostService gDefaultService_;
static ZelHostService* gDefault_ = NULL;

// Creates no service; that waits for the first ZelHostServiceGetDefault. When the lock cannot be
// made, the flag stays false and the default service remains unavailable.
ZelBool ZelHostServiceModuleInitialize(void)
{
    gDefault_ = NULL;
    gDefaultLockMade_ = ZelMutexConstruct(&gDefaultLock_) != NULL;
    return gDefaultLockMade_;
}

void ZelHostServiceModuleUninitialize(void)
{
    if (!gDefaultLockMade_)
        return;
    // The lock is let go before the stop, which waits for running callbacks: a callback that asks
    // for the default service would otherwise block on this lock while the stop waits for it.
    // Until the pointer is cleared, such a callback gets the stopping service, which refuses new
    // requests.
    ZelMutexLock(&gDefaultLock_);
    ZelHostService* service = gDefault_;
    ZelMutexUnlock(&gDefaultLock_);
    if (service != NULL)
    {
        ZelHostServiceStop(service);
        ZelHostServiceDestruct(service);
        ZelMutexLock(&gDefaultLock_);
        gDefault_ = NULL;
        ZelMutexUnlock(&gDefaultLock_);
    }
    ZelMutexDestruct(&gDefaultLock_);
    gDefaultLockMade_ = ZEL_FALSE;
}

// The allocator is kept for requests and their results. It is called from pool threads as well as
// callers' threads, so it must stand concurrent use and outlive the requests. A failed step
// destroys the lock and semaphore made before it.
ZelHostService* ZelHostServiceConstruct(ZelHostService* service, uint32_t simultaneousRequests,
                                        ZelAllocator* allocator)
{
    if (service == NULL || allocator == NULL)
        return NULL;
    service->allocator = allocator;
    if (ZelMutexConstruct(&service->lock) == NULL)
        return NULL;
    ZelPointerListConstruct(&service->requests, allocator);
    if (ZelSemaphoreConstruct(&service->drained, 0) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostServiceConstruct failed - could not construct semaphore");
        ZelMutexDestruct(&service->lock);
        return NULL;
    }
    service->started = ZEL_FALSE;
    service->stopping = ZEL_FALSE;
    // Zero asks for the default of 10, and the pool below is then constructed with 10 * 10 = 100
    // as its last number. ZelHostServiceStart uses this field as the thread count.
    service->simultaneousRequests = simultaneousRequests != 0 ? simultaneousRequests : 10;
    if (ZelThreadPoolConstruct(&service->pool, "HostServiceThreadPool", ZelThreadGetNormalPriority(), 0, 0,
                               10 * service->simultaneousRequests, allocator) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostServiceConstruct failed - platform speicific construct failed");
        ZelSemaphoreDestruct(&service->drained);
        ZelMutexDestruct(&service->lock);
        return NULL;
    }
    HS_LOG_(ZEL_LOGLEVEL_DEBUG, "HostServiceConstruct complete for %p with simultaneousRequests = %lu", (void*)service,
            (unsigned long)simultaneousRequests);
    return service;
}

// Succeeds once in the life of a service. Neither started nor stopping is cleared again after
// being set, so a second start and a start after a stop both return false. When the pool refuses
// its threads, started stays false and the call may be repeated.
ZelBool ZelHostServiceStart(ZelHostService* service)
{
    if (service == NULL)
        return ZEL_FALSE;
    ZelBool result = ZEL_FALSE;
    ZelMutexLock(&service->lock);
    if (!service->started && !service->stopping)
    {
        HS_LOG_(ZEL_LOGLEVEL_DEBUG, "Starting HostService %p", (void*)service);
        if (ZelThreadPoolSetNumThreads(&service->pool, service->simultaneousRequests))
        {
            service->started = ZEL_TRUE;
            result = ZEL_TRUE;
        }
        else
        {
            HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostServiceStart failed - platform speicific start failed");
        }
    }
    ZelMutexUnlock(&service->lock);
    return result;
}

// Cancelling comes in two steps so that a stopping service can mark many requests before it waits
// for one. CancelMark_ decides under the request lock and does not wait for the job; CancelSettle_
// may block until the job has ended.
static int CancelMark_(ZelHostRequest* request, ZelBool* alreadyCompleted, ZelBool byOwner);
static void CancelSettle_(ZelHostRequest* request, int next, ZelBool* alreadyCompleted);
static ZelBool Cancel_(ZelHostRequest* request, ZelBool* alreadyCompleted, ZelBool byOwner);
enum
{
    CANCEL_REFUSED_ = 0,
    CANCEL_FINISHED_ = 1, /* nothing left; the completed flag is final */
    CANCEL_SETTLE_ = 2,   /* the job will not start: settle the state */
    CANCEL_WAIT_JOB_ = 3, /* the job has started: wait for it, then settle */
    CANCEL_WAIT_ONLY_ = 4 /* a stopping service settles: only wait for the job */
};

// The caller must already be sure the request is alive, through a reference of its own or through
// the service lock while the request is listed. It takes the request lock, so code that holds that
// lock has to raise the count directly.
static void AddReference_(ZelHostRequest* request)
{
    ZelMutexLock(&request->lock);
    ++request->references;
    ZelMutexUnlock(&request->lock);
}

// Cancels what is listed and returns after the last request has left the list. A service that was
// not started gives true at once; a second call gives false without waiting for the first. It must
// not be called from a request's callback: that request leaves the list after its callback
// returns, so the wait would not end.
ZelBool ZelHostServiceStop(ZelHostService* service)
{
    ZelMutexLock(&service->lock);
    if (!service->started)
    {
        ZelMutexUnlock(&service->lock);
        return ZEL_TRUE;
    }
    if (service->stopping)
    {
        ZelMutexUnlock(&service->lock);
        HS_LOG_(ZEL_LOGLEVEL_WARNING, "HostServiceStop - host service already stopped");
        return ZEL_FALSE;
    }
    // From here ZelHostServiceAddRequest refuses, so the list can only shrink and the copy taken
    // below misses no request.
    service->stopping = ZEL_TRUE;
    HS_LOG_(ZEL_LOGLEVEL_DEBUG, "Stopping HostService %p", (void*)service);
    // With nothing listed, no removal is left to signal drained, and waiting on it would block for
    // good.
    if (ZelListEmpty(&service->requests))
    {
        ZelMutexUnlock(&service->lock);
        /* A job cancelled while queued still holds its request: it must run, not be dropped with
           the pool, to let go of it. */
        ZelThreadPoolSetNumThreads(&service->pool, 0);
        return ZEL_TRUE;
    }
    // Requests may leave the list as soon as the lock is released, so the loops below work on a
    // copy. Its references keep each request valid until it has been settled.
    size_t count = ZelPointerListCount(&service->requests);
    ZelHostRequest** held =
        (ZelHostRequest**)ZelAllocatorAllocate(service->allocator, count * sizeof(ZelHostRequest*));
    if (held != NULL)
    {
        size_t i = 0;
        for (ZelPointerListNode* n = ZelListBegin(&service->requests); n != ZelListEnd(&service->requests); n = n->next)
        {
            held[i] = (ZelHostRequest*)n->element;
            // Taken under the service lock, where the list's own reference still guarantees that
            // the request exists.
            AddReference_(held[i++]);
        }
    }
    ZelMutexUnlock(&service->lock);
    if (held != NULL)
    {
        /* Mark every request before waiting for any: a queued job that a freed pool thread picks
           up meanwhile must already find its request cancelled. */
        int* next = (int*)ZelAllocatorAllocate(service->allocator, count * sizeof(int));
        for (size_t i = 0; i < count; ++i)
        {
            ZelBool completed = ZEL_FALSE;
            // Without the array for the answers, each request is marked and settled before the
            // next one is marked.
            if (next != NULL)
                next[i] = CancelMark_(held[i], &completed, ZEL_FALSE);
            else
                Cancel_(held[i], &completed, ZEL_FALSE);
        }
        for (size_t i = 0; i < count; ++i)
        {
            ZelBool completed = ZEL_FALSE;
            // Refused means that the owner cancelled first. The owner's call then settles the
            // request and removes it from the list, and the wait on drained below covers that.
            if (next != NULL && next[i] != CANCEL_REFUSED_ && next[i] != CANCEL_FINISHED_)
                CancelSettle_(held[i], next[i], &completed);
            ZelHostRequestRelease(held[i]);
        }
        if (next != NULL)
            ZelAllocatorDeallocate(service->allocator, next, count * sizeof(int));
        ZelAllocatorDeallocate(service->allocator, held, count * sizeof(ZelHostRequest*));
    }
    // Signalled by the removal that empties the list. With three requests listed, the first two
    // removals stay silent and the third releases the semaphore once.
    ZelSemaphoreWait(&service->drained);
    ZelThreadPoolSetNumThreads(&service->pool, 0);
    return ZEL_TRUE;
}

void ZelHostServiceDestruct(ZelHostService* service)
{
    // The flags are read under the lock, but it is released before stopping because
    // ZelHostServiceStop takes it itself. If another thread is already stopping the service,
    // nothing here waits for it, so that call must have returned.
    ZelMutexLock(&service->lock);
    ZelBool mustStop = service->started && !service->stopping;
    ZelMutexUnlock(&service->lock);
    if (mustStop)
        ZelHostServiceStop(service);
    HS_LOG_(ZEL_LOGLEVEL_DEBUG, "Destructing HostService %p", (void*)service);
    ZelMutexAssertNotHeld(&service->lock);
    // The pool goes first because its jobs use the list, the semaphore and the lock that are torn
    // down after it.
    ZelThreadPoolDestruct(&service->pool);
    ZelSemaphoreDestruct(&service->drained);
    ZelPointerListClear(&service->requests);
    ZelMutexDestruct(&service->lock);
}

// Creates the service on first use; the lock keeps two first callers from constructing the same
// storage twice. After a failure gDefault_ stays NULL, so this call returns NULL and the next one
// tries again.
ZelHostService* ZelHostServiceGetDefault(void)
{
    if (!gDefaultLockMade_)
        return NULL;
    ZelMutexLock(&gDefaultLock_);
    if (gDefault_ == NULL)
    {
        if (ZelHostServiceConstruct(&gDefaultService_, 10, ZelMallocAllocatorGetDefault()) == NULL)
        {
            HS_LOG_(ZEL_LOGLEVEL_ERROR, "ZelHostServiceConstruct failed creating default service");
        }
        else if (!ZelHostServiceStart(&gDefaultService_))
        {
            HS_LOG_(ZEL_LOGLEVEL_ERROR, "ZelHostServiceStart failed for default service");
            ZelHostServiceDestruct(&gDefaultService_);
        }
        else
        {
            gDefault_ = &gDefaultService_;
        }
    }
    ZelHostService* service = gDefault_;
    ZelMutexUnlock(&gDefaultLock_);
    return service;
}

/* The part that the resolver thread and a cancelling owner share. */
static ZelHostRequest* ZelHostRequestSpecificConstruct(ZelHostRequest* request)
{
    // Set when the job begins real work and not cleared afterwards; together with finished it
    // tells whether the job is still inside.
    request->running = ZEL_FALSE;
    // Tells a job that is still queued to do nothing but drop its reference.
    request->skip = ZEL_FALSE;
    // Set after the callback has returned. A cancel that sees it has no job to wait for.
    request->finished = ZEL_FALSE;
    // True once a result has been delivered, through the callback or at creation; a cancel reports
    // this value back.
    request->completed = ZEL_FALSE;
    request->ownerCancelled = ZEL_FALSE;
    // Zero while no callback runs. It lets a cancel made inside the callback recognize its own
    // thread.
    request->callbackThread = 0;
    // Tells the job how often to release done. At most two calls can wait: one by the owner and
    // one by a stopping service.
    request->cancelWaiters = 0;
    if (ZelSemaphoreConstruct(&request->done, 0) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestSpecificConstruct failed - could not construct semaphore");
        return NULL;
    }
    return request;
}

// Builds the request in memory that the caller allocated. On failure the parts already made are
// destroyed, and the memory itself stays the caller's to free.
static ZelHostRequest* ZelHostRequestConstruct(ZelHostRequest* request, const char* name, uint16_t port, int32_t family,
                                         ZelHostService* service, ZelHostRequestCallback callback, void* userData,
                                         ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&request->lock) == NULL)
        return NULL;
    ZelHostConstructDefault(&request->result, allocator);
    if (ZelStringConstructCStr(&request->name, name, allocator) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestConstruct failed - could not construct address string");
        ZelVectorDestruct(&request->result);
        ZelMutexDestruct(&request->lock);
        return NULL;
    }
    request->port = port;
    request->family = family;
    request->callback = callback;
    request->userData = userData;
    request->service = service;
    request->allocator = allocator;
    request->state = ZEL_HOSTREQUEST_STATE_Idle;
    request->cancelled = ZEL_FALSE;
    // The creator's reference; initiating adds one for the list and one for the job.
    request->references = 1;
    request->status = ZEL_HOSTSTATUS_OK;
    // NULL means not on the service's list. Unlike the other changing fields, this one is guarded
    // by the service lock.
    request->node = NULL;
    if (ZelHostRequestSpecificConstruct(request) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestConstruct failed - platform specific construct failed");
        ZelStringDestruct(&request->name);
        ZelVectorDestruct(&request->result);
        ZelMutexDestruct(&request->lock);
        return NULL;
    }
    return request;
}

// Runs on whichever thread drops the last reference, which may be a pool thread. No lock may be
// held, since the request's own lock is destroyed here.
static void ZelHostRequestDestroy(ZelHostRequest* request)
{
    HS_LOG_(ZEL_LOGLEVEL_DEBUG, "Host request %p (%s) being destroyed", (void*)request, ZelStringCStr(&request->name));
    ZelSemaphoreDestruct(&request->done);
    ZelStringDestruct(&request->name);
    ZelVectorDestruct(&request->result);
    ZelMutexDestruct(&request->lock);
    ZelAllocatorDeallocate(request->allocator, request, sizeof(*request));
}

// Returns the request with one reference for the caller to release. When the name is a numeric
// address, immediate points into the request, so it is valid only while a reference is held; the
// callback does not run and initiating is refused. Otherwise immediate is NULL and
// ZelHostRequestInitiate must follow.
ZelHostRequest* ZelHostServiceCreateRequest(ZelHostService* service, const char* name, uint16_t port, int32_t family,
                                            ZelHostRequestCallback callback, void* userData, const ZelHost** immediate)
{
    if (name == NULL || service == NULL || callback == NULL || immediate == NULL)
        return NULL;
    *immediate = NULL;
    ZelHostRequest* request = (ZelHostRequest*)ZelAllocatorAllocate(service->allocator, sizeof(ZelHostRequest));
    if (request == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestCreate failed - could not allocate request");
        return NULL;
    }
    if (ZelHostRequestConstruct(request, name, port, family, service, callback, userData, service->allocator) == NULL)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostServiceCreateRequest failed - HostRequestConstruct failed");
        ZelAllocatorDeallocate(service->allocator, request, sizeof(*request));
        return NULL;
    }
    HS_LOG_(ZEL_LOGLEVEL_INFO, "Host request %p created for %s:%u", (void*)request, name, (unsigned)port);
    ZelSocketAddress address;
    memset(&address, 0, sizeof(address));
    if (ZelSocketAddressConstructIpFromString(&address, name) != NULL)
    {
        address.port = port;
        address.scopeId = 0;
        if (!ZelHostAddAddress(&request->result, &address))
        {
            // This is the only reference, so releasing it also destroys the request and frees its
            // memory.
            ZelHostRequestRelease(request);
            return NULL;
        }
        // No lock is needed, because no other thread has seen the request yet.
        request->state = ZEL_HOSTREQUEST_STATE_Done;
        request->status = ZEL_HOSTSTATUS_OK;
        request->completed = ZEL_TRUE;
        *immediate = &request->result;
        char text[48];
        ZelSocketAddressFormatCStr(&address, text, sizeof(text));
        HS_LOG_(ZEL_LOGLEVEL_INFO, "Host request completed immediately for %s", text);
    }
    return request;
}

ZelHostRequest* ZelHostServiceCreateRequestCStr(ZelHostService* service, const char* text,
                                                ZelHostRequestCallback callback, void* userData,
                                                const ZelHost** immediate)
{
    if (service == NULL || text == NULL || callback == NULL || immediate == NULL)
        return NULL;
    ZelString name;
    uint16_t port;
    // On failure name is not destructed, so it counts as constructed only when this returns true.
    if (!ZelHostGetNameAndPort(text, &name, &port, service->allocator))
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR,
                "HostServiceCreateRequestCStr failed - could not construct address and port from addressStr");
        return NULL;
    }
    ZelHostRequest* request =
        ZelHostServiceCreateRequest(service, ZelStringCStr(&name), port, 0, callback, userData, immediate);
    // The request was built with its own string from this text, so the local one can go.
    ZelStringDestruct(&name);
    return request;
}

ZelHostRequest* ZelHostRequestAcquire(ZelHostRequest* request)
{
    if (request != NULL)
        AddReference_(request);
    return request;
}

// The count is taken out under the lock, and destruction follows after unlocking because it
// destroys that same lock. A caller must not touch the request after giving up its reference.
void ZelHostRequestRelease(ZelHostRequest* request)
{
    if (request == NULL)
        return;
    ZelMutexLock(&request->lock);
    uint32_t left = --request->references;
    ZelMutexUnlock(&request->lock);
    if (left == 0)
        ZelHostRequestDestroy(request);
}

/* Takes the list's reference; false when the service takes no request now. */
static ZelBool ZelHostServiceAddRequest(ZelHostService* service, ZelHostRequest* request)
{
    // Counted before the request is listed, so the list does not hold an uncounted pointer. Both
    // failure paths give the reference back after leaving the service lock.
    AddReference_(request);
    ZelMutexLock(&service->lock);
    // The check and the insertion share one hold of the lock. A stop therefore either comes first
    // and the request is refused, or comes later and finds it on the list.
    if (!service->started || service->stopping)
    {
        ZelMutexUnlock(&service->lock);
        HS_LOG_(ZEL_LOGLEVEL_WARNING, "HostServiceNewRequest - host service not started or stopped, no new requests allowed");
        ZelHostRequestRelease(request);
        return ZEL_FALSE;
    }
    request->node = ZelPointerListPushBack(&service->requests, request);
    if (request->node == NULL)
    {
        ZelMutexUnlock(&service->lock);
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostServiceNewRequest failed - could not add request to request list");
        ZelHostRequestRelease(request);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&service->lock);
    return ZEL_TRUE;
}

// The node check makes a second removal harmless: it returns false, and the list's reference is
// dropped once. The caller needs a reference of its own if it uses the request afterwards.
static ZelBool ZelHostServiceRemoveRequest_(ZelHostService* service, ZelHostRequest* request)
{
    ZelMutexLock(&service->lock);
    if (request->node == NULL)
    {
        ZelMutexUnlock(&service->lock);
        return ZEL_FALSE;
    }
    ZelPointerListErase(&service->requests, request->node);
    request->node = NULL;
    if (service->stopping && ZelListEmpty(&service->requests))
        ZelSemaphoreRelease_(&service->drained);
    ZelMutexUnlock(&service->lock);
    ZelHostRequestRelease(request);
    return ZEL_TRUE;
}

/* Nothing reaches a cancelled request's owner. */
static void ZelHostRequestResultCallback(ZelHostRequest* request)
{
    // The check for cancelled and the move to Done share one hold of the lock, so exactly one side
    // wins. If the cancel came first, the callback is skipped and the cancelling side removes the
    // request from the list; otherwise the result counts as delivered.
    ZelMutexLock(&request->lock);
    if (request->cancelled)
    {
        ZelMutexUnlock(&request->lock);
        return;
    }
    request->state = ZEL_HOSTREQUEST_STATE_Done;
    request->completed = ZEL_TRUE;
    request->callbackThread = ZelThreadGetCurrentId();
    ZelHostStatus status = request->status;
    void* userData = request->userData;
    ZelMutexUnlock(&request->lock);
    HS_LOG_(ZEL_LOGLEVEL_INFO, "Host request %p (%s) callback triggered: status=%d", (void*)request,
            ZelStringCStr(&request->name), (int)status);
    // Called with no lock held, so the callback may query or cancel its own request. The state is
    // already Done, so ZelHostRequestGetResult gives it the host too.
    request->callback(request, userData, status, status == ZEL_HOSTSTATUS_OK ? &request->result : NULL);
    // Removed after the callback returns, which is what makes a stopping service wait for
    // callbacks in progress.
    ZelHostServiceRemoveRequest_(request->service, request);
}

// The job run on a pool thread. It owns one reference, which keeps the request alive even if the
// creator releases it meanwhile.
static void ZelHostRequestSpecificCb(void* data)
{
    ZelHostRequest* request = (ZelHostRequest*)data;
    ZelMutexLock(&request->lock);
    // Reading skip and setting running under one hold matches CancelMark_, which sets skip only
    // while running is false. A job is therefore either skipped whole or known to be running.
    ZelBool skip = request->skip;
    if (!skip)
        request->running = ZEL_TRUE;
    ZelMutexUnlock(&request->lock);
    if (!skip)
    {
        // Resolving can block for long, so it fills a local host without the lock, and state
        // queries and cancels do not wait for it. Name, port and family can be read freely because
        // they do not change after construction.
        ZelHost host;
        ZelHostStatus status = ZEL_HOSTSTATUS_OK;
        ZelBool resolved =
            ZelHostConstruct(&host, ZelStringCStr(&request->name), request->port, request->family, request->allocator,
                             &status) != NULL;
        ZelMutexLock(&request->lock);
        if (resolved)
        {
            // A failed copy turns a resolved name into a BadResult status, and the callback then
            // gets NULL for the host.
            if (ZelVectorAssign(&request->result, &host) == NULL)
            {
                HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequest for %s failed - could not copy ZelHostConstruct results",
                        ZelStringCStr(&request->name));
                status = ZEL_HOSTSTATUS_BadResult;
            }
            ZelVectorDestruct(&host);
        }
        request->status = status;
        ZelMutexUnlock(&request->lock);
        ZelHostRequestResultCallback(request);
        /* Both a stopping service and the owner may be waiting. */
        ZelMutexLock(&request->lock);
        request->finished = ZEL_TRUE;
        request->callbackThread = 0;
        // Read in the same hold that sets finished: a cancel either counted itself before and is
        // woken, or sees finished and does not wait. With the owner and a stopping service both
        // waiting, the count is 2 and done is released twice.
        uint32_t waiters = request->cancelWaiters;
        ZelMutexUnlock(&request->lock);
        for (uint32_t i = 0; i < waiters; ++i)
            ZelSemaphoreRelease_(&request->done);
    }
    ZelHostRequestRelease(request);
}

// True means that the job is queued and the callback will follow unless the request is cancelled.
// On false no callback will come from this call.
ZelBool ZelHostRequestInitiate(ZelHostRequest* request)
{
    if (request == NULL)
        return ZEL_FALSE;
    if (!ZelHostServiceAddRequest(request->service, request))
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestInitiate failed - could not add request to request list");
        return ZEL_FALSE;
    }
    ZelMutexLock(&request->lock);
    if (request->state != ZEL_HOSTREQUEST_STATE_Idle)
    {
        HS_LOG_(ZEL_LOGLEVEL_ERROR,
                "HostRequestInitiate failed - initiate already done or not required for this request");
    }
    else
    {
        // The lock stays held until the job is queued. A pool thread that picks it up at once
        // blocks on this lock and cannot see a half-made change.
        request->state = ZEL_HOSTREQUEST_STATE_Pending;
        HS_LOG_(ZEL_LOGLEVEL_INFO, "Host request %p (%s) being initiated", (void*)request, ZelStringCStr(&request->name));
        // Raised directly, since AddReference_ would take the lock that is already held here.
        ++request->references; /* the job's */
        if (ZelThreadPoolExecute(&request->service->pool, ZelHostRequestSpecificCb, request))
        {
            ZelMutexUnlock(&request->lock);
            return ZEL_TRUE;
        }
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestSpecificInitiate failed - ZelThreadPoolExecute failed");
        --request->references;
        HS_LOG_(ZEL_LOGLEVEL_ERROR, "HostRequestInitiate failed - platform specific initiate failed");
        // Back to Idle, so that the request can be initiated again.
        request->state = ZEL_HOSTREQUEST_STATE_Idle;
    }
    ZelMutexUnlock(&request->lock);
    // Called after unlocking because it takes the service lock, and that lock comes before the
    // request lock in the order.
    ZelHostServiceRemoveRequest_(request->service, request);
    return ZEL_FALSE;
}

/* Marks the request cancelled and answers what is left to do. */
static int CancelMark_(ZelHostRequest* request, ZelBool* alreadyCompleted, ZelBool byOwner)
{
    ZelMutexLock(&request->lock);
    // The owner may cancel once, even after the service has done so. The service is refused as
    // soon as anyone has cancelled.
    if (byOwner ? request->ownerCancelled : request->cancelled)
    {
        ZelMutexUnlock(&request->lock);
        return CANCEL_REFUSED_;
    }
    ZelBool first = !request->cancelled;
    request->cancelled = ZEL_TRUE;
    if (byOwner)
        request->ownerCancelled = ZEL_TRUE;
    /* The callback's own thread cannot wait for the callback to leave. */
    ZelBool jobInside =
        request->running && !request->finished && request->callbackThread != ZelThreadGetCurrentId();
    if (!first)
    {
        /* A stopping service marked it first and settles it; the owner only must not return while
           its callback may still run. */
        int next = CANCEL_FINISHED_;
        if (jobInside)
        {
            next = CANCEL_WAIT_ONLY_;
            // Counted under the lock so that the job finds this waiter when it finishes.
            ++request->cancelWaiters;
        }
        else
            *alreadyCompleted = request->completed;
        ZelMutexUnlock(&request->lock);
        return next;
    }
    HS_LOG_(ZEL_LOGLEVEL_INFO, "Host request %p (%s) being canceled", (void*)request, ZelStringCStr(&request->name));
    int next = CANCEL_SETTLE_;
    if (request->state == ZEL_HOSTREQUEST_STATE_Idle)
    {
        // A request can be idle and yet listed, when a stop comes between the two steps of
        // ZelHostRequestInitiate. That call then finds it no longer idle and removes it from the
        // list itself.
        request->state = ZEL_HOSTREQUEST_STATE_Done;
        next = CANCEL_FINISHED_;
    }
    else if (request->state == ZEL_HOSTREQUEST_STATE_Done && !request->running)
    {
        *alreadyCompleted = ZEL_TRUE; /* the result was immediate */
        next = CANCEL_FINISHED_;
    }
    else if (jobInside)
    {
        // Whether the result was delivered is open until the job ends: it may still be resolving,
        // or already in the callback.
        next = CANCEL_WAIT_JOB_;
        ++request->cancelWaiters;
    }
    else if (request->running)
    {
        *alreadyCompleted = request->completed; /* the job is over, or this is its callback */
        next = CANCEL_FINISHED_;
    }
    else
    {
        // The job is queued but has not begun. It will find skip set, while the cancelling side
        // settles the state without waiting for it.
        request->skip = ZEL_TRUE;
    }
    ZelMutexUnlock(&request->lock);
    return next;
}

// Finishes what CancelMark_ left open, and must be called once for each answer that is neither
// refused nor finished, since a counted waiter has to collect its release of done.
static void CancelSettle_(ZelHostRequest* request, int next, ZelBool* alreadyCompleted)
{
    ZelMutexLock(&request->lock);
    if (next == CANCEL_WAIT_JOB_ || next == CANCEL_WAIT_ONLY_)
    {
        // The job needs this lock to deliver and to set finished, so waiting with it held would
        // block both threads.
        ZelMutexUnlock(&request->lock);
        ZelSemaphoreWait(&request->done);
        ZelMutexLock(&request->lock);
        --request->cancelWaiters;
    }
    if (next == CANCEL_WAIT_ONLY_)
    {
        *alreadyCompleted = request->completed;
        ZelMutexUnlock(&request->lock);
    }
    else if (request->state == ZEL_HOSTREQUEST_STATE_Done)
    {
        ZelMutexUnlock(&request->lock);
        *alreadyCompleted = ZEL_TRUE; /* delivered; the job took it off the list */
    }
    else
    {
        // The job was skipped or saw the cancel before delivering, so it left the request pending
        // and listed. Both are put right here.
        request->state = ZEL_HOSTREQUEST_STATE_Done;
        ZelMutexUnlock(&request->lock);
        ZelHostServiceRemoveRequest_(request->service, request);
    }
}

// Marks and settles in one call. The outcome goes through a local flag, so the caller may pass
// NULL for alreadyCompleted.
static ZelBool Cancel_(ZelHostRequest* request, ZelBool* alreadyCompleted, ZelBool byOwner)
{
    ZelBool completed = ZEL_FALSE;
    int next = CancelMark_(request, &completed, byOwner);
    if (next == CANCEL_REFUSED_)
        return ZEL_FALSE;
    if (next != CANCEL_FINISHED_)
        CancelSettle_(request, next, &completed);
    if (alreadyCompleted != NULL)
        *alreadyCompleted = completed;
    return ZEL_TRUE;
}

// The caller must hold a reference. Once this returns true the callback is not running and will
// not run, except when it is called from inside that callback. A second call returns false and
// leaves alreadyCompleted untouched.
ZelBool ZelHostRequestCancel(ZelHostRequest* request, ZelBool* alreadyCompleted)
{
    if (request == NULL)
        return ZEL_FALSE;
    return Cancel_(request, alreadyCompleted, ZEL_TRUE);
}

// A snapshot of the cancels blocked on the job. A waiter takes itself off after it wakes, so the
// count may stay above zero briefly after the job has ended. The request must not be NULL.
uint32_t ZelHostRequestGetCancelWaiterCount(ZelHostRequest* request)
{
    ZelMutexLock(&request->lock);
    uint32_t count = request->cancelWaiters;
    ZelMutexUnlock(&request->lock);
    return count;
}

// Allowed before initiating only, since the job later passes this pointer to the callback. A
// request answered at creation is already Done and refuses too.
ZelBool ZelHostRequestSetUserData(ZelHostRequest* request, void* userData)
{
    if (request == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&request->lock);
    ZelBool idle = request->state == ZEL_HOSTREQUEST_STATE_Idle;
    if (idle)
        request->userData = userData;
    ZelMutexUnlock(&request->lock);
    return idle;
}

ZelBool ZelHostRequestSetLocalAddress(ZelHostRequest* request, const ZelSocketAddress* address)
{
    /* The resolver here answers from no particular local address. */
    if (request == NULL || address != NULL)
        return ZEL_FALSE;
    // A NULL address changes nothing; the answer just tells whether the request is still idle.
    return ZelHostRequestGetState(request) == ZEL_HOSTREQUEST_STATE_Idle;
}

// NULL reads as Done. The state is a snapshot and may have moved on by the time the caller looks
// at it.
uint32_t ZelHostRequestGetState(ZelHostRequest* request)
{
    if (request == NULL)
        return ZEL_HOSTREQUEST_STATE_Done;
    ZelMutexLock(&request->lock);
    uint32_t state = request->state;
    ZelMutexUnlock(&request->lock);
    return state;
}

// The host points into the request and is valid while a reference is held. Until the request is
// Done the host is NULL, though the status can already read OK, its starting value, so check the
// host first. Cancelled requests are Done as well, and their host may be empty.
ZelHostStatus ZelHostRequestGetResult(ZelHostRequest* request, const ZelHost** host)
{
    if (request == NULL || host == NULL)
        return ZEL_HOSTSTATUS_OtherFailure;
    ZelMutexLock(&request->lock);
    *host = request->state == ZEL_HOSTREQUEST_STATE_Done ? &request->result : NULL;
    ZelHostStatus status = request->status;
    ZelMutexUnlock(&request->lock);
    return status;
}
