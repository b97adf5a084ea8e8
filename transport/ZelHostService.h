#ifndef TRANSPORT_ZELHOSTSERVICE_H
#define TRANSPORT_ZELHOSTSERVICE_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThreadPool.h"
#include "transport/ZelHost.h"
#include "transport/ZelPointerList.h"

typedef struct ZelHostRequest ZelHostRequest;

/* The host is the request's own result and is NULL unless the status is OK. */
typedef void (*ZelHostRequestCallback)(ZelHostRequest* request, void* userData, ZelHostStatus status,
                                       const ZelHost* host);

enum
{
    ZEL_HOSTREQUEST_STATE_Idle = 0,
    ZEL_HOSTREQUEST_STATE_Pending = 1,
    ZEL_HOSTREQUEST_STATE_Done = 2
};

/* Resolves names on a pool of its own; a stopping service takes no new request for good. */
typedef struct ZelHostService
{
    ZelMutex lock; /* guards the flags and the request list */
    ZelPointerList requests; /* initiated requests not yet removed */
    ZelBool started;
    ZelBool stopping;
    ZelSemaphore drained; /* released when a stopping service's list empties */
    ZelAllocator* allocator;
    uint32_t simultaneousRequests;
    ZelThreadPool pool;
} ZelHostService;

struct ZelHostRequest
{
    ZelString name;
    uint16_t port;
    int32_t family;
    ZelHostService* service;
    ZelHostRequestCallback callback;
    ZelAllocator* allocator;
    ZelMutex lock; /* guards everything below but the node, which the service lock guards */
    uint32_t state;
    ZelBool cancelled;
    uint32_t references;
    void* userData;
    ZelHostStatus status;
    ZelHost result;
    ZelPointerListNode* node;
    ZelBool running; /* the pool job has started on it */
    ZelBool skip;    /* cancelled before the job started: the job does nothing */
    ZelBool finished;           /* the job is over with the request: no cancel waits any more */
    ZelBool completed;          /* a result reached the owner: the callback was called, or it was immediate */
    ZelBool ownerCancelled;     /* a stopping service may have cancelled it before its owner did */
    ZelThreadId callbackThread; /* while the callback runs: a cancel from there must not wait for itself */
    ZelSemaphore done;          /* released once for each cancel waiting when the job finishes */
    uint32_t cancelWaiters; /* cancels blocked on done */
};

ZelBool ZelHostServiceModuleInitialize(void);
void ZelHostServiceModuleUninitialize(void);

/* 0 simultaneous requests means 10. */
ZelHostService* ZelHostServiceConstruct(ZelHostService* service, uint32_t simultaneousRequests,
                                        ZelAllocator* allocator);
/* Not from one of the service's own pool threads. */
void ZelHostServiceDestruct(ZelHostService* service);
ZelBool ZelHostServiceStart(ZelHostService* service);
/* Cancels the pending requests and waits until they have left; not from a result callback. */
ZelBool ZelHostServiceStop(ZelHostService* service);
/* Created and started on first use; the module must be started. */
ZelHostService* ZelHostServiceGetDefault(void);

/* A numeric name completes at once: *immediate then points to the result and no callback comes. */
ZelHostRequest* ZelHostServiceCreateRequest(ZelHostService* service, const char* name, uint16_t port, int32_t family,
                                            ZelHostRequestCallback callback, void* userData, const ZelHost** immediate);
ZelHostRequest* ZelHostServiceCreateRequestCStr(ZelHostService* service, const char* text,
                                                ZelHostRequestCallback callback, void* userData,
                                                const ZelHost** immediate);
ZelBool ZelHostRequestInitiate(ZelHostRequest* request);
/* After true the callback is not running and never will; *alreadyCompleted says whether it ran.
 * The owner's first cancel answers true even when a stopping service cancelled the request before;
 * a later one answers false. From inside the request's own callback it returns at once. */
ZelBool ZelHostRequestCancel(ZelHostRequest* request, ZelBool* alreadyCompleted);
/* How many cancels wait for the running job; lets a test prove that they do. */
uint32_t ZelHostRequestGetCancelWaiterCount(ZelHostRequest* request);
ZelHostRequest* ZelHostRequestAcquire(ZelHostRequest* request);
void ZelHostRequestRelease(ZelHostRequest* request);
ZelBool ZelHostRequestSetUserData(ZelHostRequest* request, void* userData);
ZelBool ZelHostRequestSetLocalAddress(ZelHostRequest* request, const ZelSocketAddress* address);
uint32_t ZelHostRequestGetState(ZelHostRequest* request);
ZelHostStatus ZelHostRequestGetResult(ZelHostRequest* request, const ZelHost** host);

#endif
