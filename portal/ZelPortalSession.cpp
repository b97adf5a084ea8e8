#include "portal/ZelPortalSession.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/ZelTokenizer.h"
#include "portal/ZelPortalSessionCommand.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "portal/ZelPortalSessionUtils.h"
#include "signaling/cs/ZelCsEpClient.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

#include <thread>

/* ---- module ---- */

static std::atomic<int> gCategory_{-1};
static int32_t gStartCount_ = 0;

static ZelBool ZelPortalSessionLogInitialize_(void)
{
    int category = ZelLogRegisterCategory("ZelPortalSession", "Client Portal Session");
    gCategory_.store(category);
    return category != -1;
}

static const ZelModuleTableEntry kModuleTable_[] = {{ZelCsEpClientInitialize, ZelCsEpClientUninitialize},
                                                    {ZelRandomInitialize, ZelRandomUninitialize},
                                                    {ZelPortalSessionLogInitialize_, NULL}};

ZelBool ZelPortalSessionInitialize(void)
{
    return ZelModuleTableInitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0],
                                    &gStartCount_);
}

void ZelPortalSessionUninitialize(void)
{
    ZelModuleTableUninitialize(kModuleTable_, sizeof kModuleTable_ / sizeof kModuleTable_[0], &gStartCount_);
}

int ZelPortalSessionGetLogCategory(void)
{
    return gCategory_.load();
}

static int Category_(void)
{
    return gCategory_.load();
}

/* ---- the endpoint client's calls ---- */

static ZelCsEpClient* Construct_(ZelCsEpClient* client, const ZelString* endpointId,
                                 const ZelString* endpointName, const ZelString* locationTag,
                                 const ZelCsEpClientCallbacks* callbacks, void* user)
{
    return ZelCsEpClientConstruct(client, NULL, endpointId, endpointName, locationTag, NULL, NULL, 0, NULL,
                                  -1, 1, callbacks, user);
}

static ZelBool ChangeAddressSecure_(ZelCsEpClient* client, const ZelString* identity,
                                    const ZelString* address, const ZelString* caList)
{
    return ZelCsEpClientChangeQmAddressSecure(client, identity, address, caList, NULL, NULL, NULL, ZEL_FALSE);
}

/* A status the client recorded (no answer to its join, an authorization that never came) is a
   failed read: the login's wait ends on it instead of following the client's retries. */
static int32_t GetState_(ZelCsEpClient* client, int32_t* state)
{
    ZelCsEpClientState current = ZELCSEPCLIENT_State_NotStarted;
    int32_t status = (int32_t)ZelCsEpClientGetStatus(client, &current);
    if (state != NULL)
        *state = current;
    return status;
}

static const ZelPortalSessionEpClientCalls kRealEpClientCalls_ = {ZelCsEpClientGetParticipantId,
                                                                  ZelCsEpClientJoinConfResponse,
                                                                  ZelCsEpClientStartAlertResponse,
                                                                  ZelCsEpClientSendEndpointChanged,
                                                                  ZelCsEpClientStop,
                                                                  ZelCsEpClientDestruct,
                                                                  Construct_,
                                                                  ZelCsEpClientChangeQmAddress,
                                                                  ChangeAddressSecure_,
                                                                  ZelCsEpClientStart,
                                                                  GetState_,
                                                                  ZelCsEpClientExit,
                                                                  ZelCsEpClientSendAppEvent,
                                                                  ZelCsEpClientStartRingResponse};
static ZelPortalSessionEpClientCalls gMergedEpClientCalls_;
static std::atomic<const ZelPortalSessionEpClientCalls*> gEpClientCalls_{&kRealEpClientCalls_};

template <typename T>
static void Keep_(T* slot, T real)
{
    if (*slot == NULL)
        *slot = real;
}

void ZelPortalSessionSetEpClientCalls(const ZelPortalSessionEpClientCalls* calls)
{
    if (calls == NULL)
    {
        gEpClientCalls_.store(&kRealEpClientCalls_);
        return;
    }
    /* Set between sessions only: no session reads the table while it is rewritten. */
    gEpClientCalls_.store(&kRealEpClientCalls_);
    ZelPortalSessionEpClientCalls merged = *calls;
    const ZelPortalSessionEpClientCalls& r = kRealEpClientCalls_;
    Keep_(&merged.getParticipantId, r.getParticipantId);
    Keep_(&merged.joinConfResponse, r.joinConfResponse);
    Keep_(&merged.startAlertResponse, r.startAlertResponse);
    Keep_(&merged.sendEndpointChanged, r.sendEndpointChanged);
    Keep_(&merged.stop, r.stop);
    Keep_(&merged.destruct, r.destruct);
    Keep_(&merged.construct, r.construct);
    Keep_(&merged.changeAddress, r.changeAddress);
    Keep_(&merged.changeAddressSecure, r.changeAddressSecure);
    Keep_(&merged.start, r.start);
    Keep_(&merged.getState, r.getState);
    Keep_(&merged.exit, r.exit);
    Keep_(&merged.sendAppEvent, r.sendAppEvent);
    Keep_(&merged.startRingResponse, r.startRingResponse);
    gMergedEpClientCalls_ = merged;
    gEpClientCalls_.store(&gMergedEpClientCalls_);
}

const ZelPortalSessionEpClientCalls* ZelPortalSessionGetEpClientCalls_(void)
{
    return gEpClientCalls_.load();
}

/* ---- states ---- */

const char* ZelPortalSessionStateGetName(int32_t state)
{
    static const char* const names[] = {
        "ZEL_PORTALSESSION_STATE_Idle",         "ZEL_PORTALSESSION_STATE_Connected",
        "ZEL_PORTALSESSION_STATE_Connecting",   "ZEL_PORTALSESSION_STATE_Active",
        "ZEL_PORTALSESSION_STATE_InConference", "ZEL_PORTALSESSION_STATE_WaitJoinResponse",
        "ZEL_PORTALSESSION_STATE_Paused"};
    return state >= 0 && state < (int32_t)(sizeof names / sizeof names[0])
               ? names[state]
               : "ZEL_PORTALSESSION_STATE_Undefined";
}

ZelBool IsStateActive_(ZelPortalSessionState state)
{
    return state != ZEL_PORTALSESSION_STATE_Idle && state != ZEL_PORTALSESSION_STATE_Connected &&
           state != ZEL_PORTALSESSION_STATE_Connecting;
}

ZelPortalSessionState ZelPortalSessionGetState_(ZelPortalSessionRecord* session)
{
    ZelMutexLock(&session->lock);
    ZelPortalSessionState state = session->state;
    ZelMutexUnlock(&session->lock);
    return state;
}

void ZelPortalSessionUpdateState(ZelPortalSessionRecord* session, ZelPortalSessionState state, int32_t reason)
{
    ZelPortalSessionAddRef_(session);
    ZelMutexLock(&session->lock);
    ZelPortalSessionState old = session->state;
    session->state = state;
    ZelMutexUnlock(&session->lock);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Portal Session state changing from %d to %d", old, state);
    if (IsStateActive_(old) != IsStateActive_(state))
        NotifyConnectionStatus_(session, reason);
    ZelPortalSessionReleaseRecord_(session);
}

ZelBool IsConnectionStatusActive(ZelPortalSessionRecord* session)
{
    ZelMutexLock(&session->lock);
    ZelPortalSessionState state = session->state;
    ZelBool valid = session->hasValidInterface;
    ZelMutexUnlock(&session->lock);
    if (state != ZEL_PORTALSESSION_STATE_Connected && state != ZEL_PORTALSESSION_STATE_Connecting && valid)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            "PortalSession connection status is Inactive. PortalSessionState is %s",
            ZelPortalSessionStateGetName(state));
    if (!valid)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "PortalSession connection status is Inactive because there are no valid interfaces");
    return ZEL_FALSE;
}

/* ---- worker threads: each holds the reference construction took for it until it ends ---- */

static uint32_t CommandThreadMain_(ZelThread*, void* data)
{
    ZelPortalSessionRecord* session = static_cast<ZelPortalSessionRecord*>(data);
    for (;;)
    {
        void* item = NULL;
        ZelQueueStatus status = ZelQueuePop(&session->commandQueue, &item);
        ZelPortalSessionCommand* command = static_cast<ZelPortalSessionCommand*>(item);
        if (status == ZEL_QUEUE_STATUS_OK)
            DispatchOneCmd_(session, command);
        else if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        ZelPortalSessionCommandDestroy_(command);
    }
    ZelPortalSessionReleaseRecord_(session);
    return 0;
}

static uint32_t EventThreadMain_(ZelThread*, void* data)
{
    ZelPortalSessionRecord* session = static_cast<ZelPortalSessionRecord*>(data);
    for (;;)
    {
        void* item = NULL;
        ZelQueueStatus status = ZelQueuePop(&session->eventQueue, &item);
        ZelPortalSessionEvent* event = static_cast<ZelPortalSessionEvent*>(item);
        if (status == ZEL_QUEUE_STATUS_OK)
            DispatchOneEvent_(session, event);
        else if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        ZelPortalSessionEventDestroy_(event);
    }
    ZelCsEpClient* client = ZelPortalSessionTakeEpClient_(session, NULL);
    if (client != NULL)
    {
        const ZelPortalSessionEpClientCalls* calls = ZelPortalSessionGetEpClientCalls_();
        calls->stop(client);
        calls->destruct(client);
        ZelAllocatorDeallocate(session->allocator, client, sizeof(ZelCsEpClient));
    }
    ZelPortalSessionReleaseRecord_(session);
    return 0;
}

/* ---- construction and destruction ---- */

/* The strings in record order; construction makes them all empty, destruction frees them all. */
static ZelString ZelPortalSessionRecord::*const kStrings_[] = {
    &ZelPortalSessionRecord::portalHost,     &ZelPortalSessionRecord::portalUrl,
    &ZelPortalSessionRecord::managerAddress, &ZelPortalSessionRecord::managerIdentity,
    &ZelPortalSessionRecord::endpointId,     &ZelPortalSessionRecord::displayName,
    &ZelPortalSessionRecord::sourceIp,       &ZelPortalSessionRecord::endpointModel,
    &ZelPortalSessionRecord::userName,       &ZelPortalSessionRecord::password,
    &ZelPortalSessionRecord::authToken,      &ZelPortalSessionRecord::portalVersion,
    &ZelPortalSessionRecord::locationTag,    &ZelPortalSessionRecord::caList,
    &ZelPortalSessionRecord::bindKey,        &ZelPortalSessionRecord::portalScheme};

/* How far construction got, so that a failure and the destruction undo exactly that. */
enum Built_
{
    BUILT_STRINGS_ = 1,
    BUILT_EVENT_QUEUE_,
    BUILT_EVENT_THREAD_,
    BUILT_COMMAND_QUEUE_,
    BUILT_COMMAND_THREAD_,
    BUILT_LOCK_,
    BUILT_WATCH_,
    BUILT_HTTP_,
    BUILT_TIMER_,
    BUILT_ALL_
};

static void Undo_(ZelPortalSessionRecord* s, int built)
{
    if (built >= BUILT_WATCH_)
    {
        ZelNetworkInterfaceManagerStop(&s->interfaceWatch);
        ZelNetworkInterfaceManagerDestruct(&s->interfaceWatch);
    }
    if (built >= BUILT_TIMER_)
    {
        ZelTimerStop(&s->bindCheckTimer);
        ZelTimerDestruct(&s->bindCheckTimer);
    }
    if (built >= BUILT_HTTP_)
        ZelPortalHttpClientDestruct(&s->httpClient);
    if (s->ownEntity != NULL)
    {
        ZelPortalEntityDestruct(s->ownEntity);
        ZelAllocatorDeallocate(s->allocator, s->ownEntity, sizeof(ZelPortalEntity));
        s->ownEntity = NULL;
    }
    /* Threads that never started are released without running; started ones have ended or are
       ending (they hold references, and none is left). */
    if (built >= BUILT_COMMAND_THREAD_)
        ZelThreadDestruct(&s->commandThread);
    if (built >= BUILT_EVENT_THREAD_)
        ZelThreadDestruct(&s->eventThread);
    if (built >= BUILT_COMMAND_QUEUE_)
        ZelQueueDestruct(&s->commandQueue);
    if (built >= BUILT_EVENT_QUEUE_)
        ZelQueueDestruct(&s->eventQueue);
    if (built >= BUILT_LOCK_)
    {
        ZelPortalEntityDestruct(&s->joinEntity);
        ZelConditionDestruct(&s->epClientIdle);
        ZelMutexDestruct(&s->lock);
    }
    if (built >= BUILT_STRINGS_)
    {
        for (ZelString ZelPortalSessionRecord::*member : kStrings_)
            ZelStringDestruct(&(s->*member));
        ZelVectorDestruct(&s->portalFeatures);
    }
    if (s->localAddress != NULL)
    {
        ZelTransportAddressDestruct(s->localAddress);
        ZelAllocatorDeallocate(s->allocator, s->localAddress, sizeof(ZelTransportAddress));
    }
    ZelAllocator* allocator = s->allocator;
    void (*released)(void*) = built == BUILT_ALL_ ? s->callbacks.released : NULL;
    void* userData = s->userData;
    s->~ZelPortalSessionRecord();
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
    if (released != NULL)
        released(userData);
}

static ZelBool OnWorkerThread_(ZelPortalSessionRecord* s)
{
    ZelThread* current = ZelThreadGetCurrent();
    return current != NULL && (current == &s->commandThread || current == &s->eventThread);
}

static void Destroy_(ZelPortalSessionRecord* s)
{
    /* A worker cannot wait for its own end, and its thread record lives in the session: another
       thread finishes the teardown once the worker has returned. */
    if (OnWorkerThread_(s))
    {
        std::thread([s] { Undo_(s, BUILT_ALL_); }).detach();
        return;
    }
    Undo_(s, BUILT_ALL_);
}

void ZelPortalSessionAddRef_(ZelPortalSessionRecord* session)
{
    session->refCount.fetch_add(1);
}

ZelBool ZelPortalSessionTryAddRef_(ZelPortalSessionRecord* session)
{
    int32_t count = session->refCount.load();
    while (count > 0)
        if (session->refCount.compare_exchange_weak(count, count + 1))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

void ZelPortalSessionReleaseRecord_(ZelPortalSessionRecord* session)
{
    if (session->refCount.fetch_sub(1) == 1)
        Destroy_(session);
}

/* Mode 1 and 2 identities: "key:value" tokens split at "~"; later keys replace earlier ones. */
static ZelBool ReadConfiguration_(ZelPortalSessionRecord* s, const char* configuration)
{
    if (configuration == NULL)
        return ZEL_TRUE;
    static const struct
    {
        const char* key;
        ZelString ZelPortalSessionRecord::*member;
    } keys[] = {{"endpointId:", &ZelPortalSessionRecord::endpointId},
                {"displayName:", &ZelPortalSessionRecord::displayName},
                {"sourceIp:", &ZelPortalSessionRecord::sourceIp},
                {"endpointModel:", &ZelPortalSessionRecord::endpointModel}};
    const char* p = configuration;
    for (;;)
    {
        const char* end = strchr(p, '~');
        size_t length = end != NULL ? (size_t)(end - p) : strlen(p);
        for (const auto& k : keys)
        {
            size_t keyLength = strlen(k.key);
            if (length >= keyLength && strncmp(p, k.key, keyLength) == 0)
            {
                if (ZelStringAssignCStrLen(&(s->*k.member), p + keyLength, (uint32_t)(length - keyLength)) ==
                    NULL)
                    return ZEL_FALSE;
                break;
            }
        }
        if (end == NULL)
            return ZEL_TRUE;
        p = end + 1;
    }
}

ZelPortalSession* ZelPortalSessionConstruct(ZelPortalSession* session, ZelTimerManager* timerManager,
                                            const ZelTransportAddress* localAddress, int32_t mode,
                                            const char* userAtHost, const char* configuration, void* userData,
                                            ZelAllocator* allocator)
{
    const char* at = userAtHost != NULL ? strchr(userAtHost, '@') : NULL;
    if (userAtHost != NULL && at == NULL)
        return NULL;
    void* block = ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionRecord));
    if (block == NULL)
        return NULL;
    ZelPortalSessionRecord* s = new (block) ZelPortalSessionRecord();
    s->allocator = allocator;
    s->secureManager = ZEL_FALSE;
    s->refCount.store(1);
    s->localAddress = NULL;
    s->ownEntity = NULL;
    for (ZelString ZelPortalSessionRecord::*member : kStrings_)
        ZelStringConstructDefault(&(s->*member), allocator);
    ZelVectorConstructDefault(&s->portalFeatures, allocator);
    int built = BUILT_STRINGS_;
    if (localAddress != NULL)
    {
        /* A copy that fails is no failure: the HTTP client then binds the transport's default. */
        ZelTransportAddress* copy =
            static_cast<ZelTransportAddress*>(ZelAllocatorAllocate(allocator, sizeof(ZelTransportAddress)));
        if (copy != NULL && ZelTransportAddressConstructCopy(copy, localAddress) == NULL)
        {
            ZelAllocatorDeallocate(allocator, copy, sizeof(ZelTransportAddress));
            copy = NULL;
        }
        s->localAddress = copy;
    }
    ZelBool ok = mode != ZEL_PORTALSESSION_MODE_PortalUser
                     ? ReadConfiguration_(s, configuration)
                     : ConstructAndGenerateEndpointId_(&s->endpointId, allocator) != NULL;
    if (!ok && mode == ZEL_PORTALSESSION_MODE_PortalUser)
        ZelStringConstructDefault(&s->endpointId, allocator); /* the failed generation left it destroyed */
    if (ok && userAtHost != NULL)
    {
        const char* host = at + 1;
        ok = ZelStringAssignCStr(&s->managerAddress, host) != NULL &&
             ZelStringAssignCStrLen(&s->managerIdentity, userAtHost, (uint32_t)(at - userAtHost)) != NULL;
        s->secureManager = strstr(host, "=TLS") != NULL;
    }
    if (ok && (ok = ZelQueueConstruct(&s->eventQueue, ZEL_PORTALSESSION_QUEUE_SIZE, allocator) != NULL))
        built = BUILT_EVENT_QUEUE_;
    if (ok && (ok = ZelThreadConstruct(&s->eventThread, "PortalSessionEvents", ZelThreadGetNormalPriority(),
                                       0, EventThreadMain_, s) != NULL))
        built = BUILT_EVENT_THREAD_;
    if (ok && (ok = ZelQueueConstruct(&s->commandQueue, ZEL_PORTALSESSION_QUEUE_SIZE, allocator) != NULL))
        built = BUILT_COMMAND_QUEUE_;
    if (ok && (ok = ZelThreadConstruct(&s->commandThread, "PortalSessionCmds", ZelThreadGetNormalPriority(),
                                       0, CommandThreadMain_, s) != NULL))
        built = BUILT_COMMAND_THREAD_;
    if (ok && (ok = ZelMutexConstruct(&s->lock) != NULL))
    {
        if ((ok = ZelConditionConstruct(&s->epClientIdle, &s->lock) != NULL))
        {
            ZelPortalEntityConstructDefault(&s->joinEntity, allocator);
            built = BUILT_LOCK_;
        }
        else
            ZelMutexDestruct(&s->lock);
    }
    if (ok)
    {
        /* The first report can come at once on the manager's thread: these are never written
           here again. */
        s->state = ZEL_PORTALSESSION_STATE_Idle;
        s->hasValidInterface = ZEL_FALSE;
        s->interfaceReportSeen = ZEL_FALSE;
        s->validAddressCount = 0;
        memset(s->validAddresses, 0, sizeof s->validAddresses);
        ok = ZelNetworkInterfaceManagerConstruct(&s->interfaceWatch, allocator) != NULL;
        if (ok &&
            !(ok = ZelNetworkInterfaceManagerStart(&s->interfaceWatch, OnNetworkInterfaceChangeReceived, s)))
            ZelNetworkInterfaceManagerDestruct(&s->interfaceWatch);
        if (ok)
            built = BUILT_WATCH_;
    }
    if (ok && (ok = ZelPortalHttpClientConstruct(&s->httpClient, timerManager, s->localAddress, ZEL_FALSE,
                                                 allocator) != NULL))
        built = BUILT_HTTP_;
    if (ok)
    {
        s->timerManager = timerManager;
        if ((ok = ZelTimerConstruct(&s->bindCheckTimer, SendGenerateAuthTokenRequest, s, timerManager) !=
                  NULL))
            built = BUILT_TIMER_;
    }
    if (!ok)
    {
        Undo_(s, built);
        return NULL;
    }
    s->userData = userData;
    s->mode = mode;
    s->bindCheckRetries = 0;
    s->omitManagerIdentity = ZEL_FALSE;
    s->ringing = ZEL_FALSE;
    s->firstConnectPending = ZEL_FALSE;
    s->epClientRunning = ZEL_FALSE;
    s->loginPending = ZEL_FALSE;
    s->portalPort = 0;
    memset(&s->callbacks, 0, sizeof s->callbacks);
    s->epClient = NULL;
    s->epClientUses = 0;
    s->epClientStarting = NULL;
    /* Each worker's reference is taken for it before it runs: one that started late must not find
       the count already at zero. */
    s->refCount.fetch_add(2);
    ZelThreadStart(&s->eventThread);
    ZelThreadStart(&s->commandThread);
    session->session = s;
    return session;
}

void ZelPortalSessionStop(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = session->session;
    ZelMutexLock(&s->lock);
    s->state = ZEL_PORTALSESSION_STATE_Stopped;
    ZelMutexUnlock(&s->lock);
    ZelQueueStop(&s->commandQueue);
    ZelQueueStop(&s->eventQueue);
}

void ZelPortalSessionAwaitWorkers_(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = session->session;
    if (s == NULL || OnWorkerThread_(s))
        return;
    /* A portal that never answers must not hold the end up for the exchange's whole time-out. */
    ZelPortalHttpClientStop_(&s->httpClient);
    ZelThreadJoin(&s->commandThread);
    ZelThreadJoin(&s->eventThread);
}

ZelBool ZelPortalSessionOnWorkerThread_(ZelPortalSession* session)
{
    return session != NULL && session->session != NULL && OnWorkerThread_(session->session);
}

void ZelPortalSessionRelease(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = session->session;
    session->session = NULL;
    if (s != NULL)
        ZelPortalSessionReleaseRecord_(s);
}
