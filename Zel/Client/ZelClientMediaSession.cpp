#include "Zel/Client/ZelClientMediaSession.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <new>

static const ZelTime kTickPeriod_ = 100000000;   /* ns */
static const ZelTime kDecoderExpiry_ = 5000000000; /* ns */
static const ZelTime kReceiveRateWindow_ = 1000000000;
static const uint32_t kUnlimited_ = 100000000;   /* bit/s */
static const uint32_t kMinSocketBuffer_ = 65536; /* bytes */
static const uint32_t kUnsetEstimate_ = 4294967295u;

/* Send shaping per delay class (audio, interactive video, non-interactive video). One constant
   table: sessions built at the same time must not share a record that construction rewrites. */
static const ZelRateShaperConfig ZelClientMediaSessionShapingParameters[ZEL_BANDWIDTH_KIND_COUNT] = {
    {.capacity = 0, .dropThresholds = {0, 0, 0, 0, 0, 0, 0, 0}, .dropByDelay = ZEL_FALSE, .minimumFrames = 0,
     .thinningDelay = 0, .statistics = ZEL_FALSE, .clock = NULL},
    {.capacity = 2000, .dropThresholds = {4294967295u, 4294967295u, 200, 150, 120, 100, 80, 60}, .dropByDelay = ZEL_FALSE,
     .minimumFrames = 2, .thinningDelay = 2000, .statistics = ZEL_TRUE, .clock = NULL},
    {.capacity = 4000, .dropThresholds = {4294967295u, 4294967295u, 2500, 2000, 1800, 1600, 1200, 800},
     .dropByDelay = ZEL_TRUE, .minimumFrames = 2, .thinningDelay = 10000, .statistics = ZEL_TRUE, .clock = NULL},
};

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

uint32_t ZelClientMediaSessionMediaTypeOfSourceType(int32_t sourceType)
{
    if (sourceType == 0 || sourceType == 1)
        return ZEL_MEDIA_TYPE_Audio;
    if (sourceType == 2)
        return ZEL_MEDIA_TYPE_Video;
    return ZEL_MEDIA_TYPE_Application;
}

/* ---- connection entries ---- */

ZelClientMediaConnectionEntry* ZelClientMediaConnectionEntryConstructCopy(ZelClientMediaConnectionEntry* entry,
                                                                          const ZelClientMediaConnectionEntry* other)
{
    entry->attachment = NULL;
    if (other->attachment != NULL)
    {
        void* memory = ZelAllocatorAllocate(other->allocator, sizeof(ZelSharedPtr));
        if (memory == NULL)
            return NULL;
        entry->attachment = static_cast<ZelSharedPtr*>(memory);
        ZelSharedPtrConstructCopy(entry->attachment, other->attachment);
    }
    ZelMediaConnectionConstructCopy(&entry->connection, &other->connection);
    entry->enableCount = other->enableCount;
    entry->allocator = other->allocator;
    entry->destinationSet = other->destinationSet;
    entry->startupPending = other->startupPending;
    entry->checkPending = other->checkPending;
    entry->rejected = other->rejected;
    return entry;
}

void ZelClientMediaConnectionEntryDestruct(ZelClientMediaConnectionEntry* entry)
{
    if (entry->attachment != NULL)
    {
        ZelSharedPtrDestruct(entry->attachment);
        ZelAllocatorDeallocate(entry->allocator, entry->attachment, sizeof(ZelSharedPtr));
        entry->attachment = NULL;
    }
    ZelMediaConnectionRelease(&entry->connection);
}

ZelClientMediaConnectionEntry* ZelClientMediaConnectionEntryAssign(ZelClientMediaConnectionEntry* entry,
                                                                   const ZelClientMediaConnectionEntry* other)
{
    if (entry == other)
        return entry;
    ZelClientMediaConnectionEntry copy;
    if (ZelClientMediaConnectionEntryConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelClientMediaConnectionEntryDestruct(entry);
    *entry = copy;
    return entry;
}

/* ---- resource-manager notifications ---- */

static void OnSourceConfiguration_(ZelResourceManager*, void* userData, void* sourceContext,
                                   const ZelVideoEncoderConfiguration* configuration, void* encoder)
{
    ZelClientMediaSession* session = static_cast<ZelClientMediaSession*>(userData);
    if (session->ownerCallbacks.sourceUpdated != NULL)
        session->ownerCallbacks.sourceUpdated(session, session->ownerCallbacks.sourceUpdatedUserData, sourceContext,
                                              configuration, encoder);
}

static void OnSinkConfiguration_(ZelResourceManager*, void* userData, const ZelVideoSinkConfiguration* configuration)
{
    ZelClientMediaSession* session = static_cast<ZelClientMediaSession*>(userData);
    if (session->ownerCallbacks.resourceEventA != NULL)
        session->ownerCallbacks.resourceEventA(session, session->ownerCallbacks.resourceEventAUserData, configuration);
}

static void OnSinkCount_(ZelResourceManager*, void* userData, uint32_t count)
{
    ZelClientMediaSession* session = static_cast<ZelClientMediaSession*>(userData);
    if (session->ownerCallbacks.resourceEventB != NULL)
        session->ownerCallbacks.resourceEventB(session, session->ownerCallbacks.resourceEventBUserData, count);
}

static void OnResourcesUpdated_(ZelResourceManager*, void* userData)
{
    ZelClientMediaSession* session = static_cast<ZelClientMediaSession*>(userData);
    if (session->ownerCallbacks.resourcesChanged != NULL)
        session->ownerCallbacks.resourcesChanged(session, session->ownerCallbacks.resourcesChangedUserData);
}

/* ---- construction ---- */

static void ZelClientMediaSessionOnTimer_(ZelTimer* timer, void* data)
{
    ZelClientMediaSession* session = static_cast<ZelClientMediaSession*>(data);
    ZelClientMediaSessionReallocateBandwidth(session);
    ZelTimerStart(timer, kTickPeriod_);
    /* A failed start whose own timer could not be armed; last, as the owner's answer stops the tick. */
    ZelClientMediaSessionReportStartFailed_(session);
}

typedef ZelVector<ZelClientMediaSessionListener> ListenerVector_;

static ListenerVector_* ListenerVectors_(ZelClientMediaSession* s, size_t i)
{
    ListenerVector_* all[] = {&s->encoderCreatedListeners,     &s->encoderReleasedListeners,
                              &s->decoderCreatedListeners,     &s->decoderReleasedListeners,
                              &s->availableBandwidthListeners, &s->receiveBandwidthListeners,
                              &s->showSourceListeners,         &s->hideSourceListeners};
    return i < ZEL_ARRAY_SIZE(all) ? all[i] : NULL;
}

static void AddListener_(ZelClientMediaSession* s, ListenerVector_* listeners, void (*callback)(void), void* userData)
{
    ZelClientMediaSessionListener entry = {callback, userData};
    ZelMutexHold hold(&s->lock);
    ZelVectorPushBack(listeners, &entry);
}

void ZelClientMediaSessionAddEncoderCreatedListener(ZelClientMediaSession* session,
                                                    ZelClientMediaSessionEncoderListener callback, void* userData)
{
    AddListener_(session, &session->encoderCreatedListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionAddEncoderReleasedListener(ZelClientMediaSession* session,
                                                     ZelClientMediaSessionEncoderListener callback, void* userData)
{
    AddListener_(session, &session->encoderReleasedListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionAddDecoderCreatedListener(ZelClientMediaSession* session,
                                                    ZelClientMediaSessionDecoderListener callback, void* userData)
{
    AddListener_(session, &session->decoderCreatedListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionAddDecoderReleasedListener(ZelClientMediaSession* session,
                                                     ZelClientMediaSessionDecoderListener callback, void* userData)
{
    AddListener_(session, &session->decoderReleasedListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionAddShowSourceListener(ZelClientMediaSession* session,
                                                ZelClientMediaSessionShowListener callback, void* userData)
{
    AddListener_(session, &session->showSourceListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionAddHideSourceListener(ZelClientMediaSession* session,
                                                ZelClientMediaSessionHideListener callback, void* userData)
{
    AddListener_(session, &session->hideSourceListeners, reinterpret_cast<void (*)(void)>(callback), userData);
}

void ZelClientMediaSessionSetRemoteTechnology(ZelClientMediaSession* session, ZelBool same)
{
    ZelMutexHold hold(&session->lock);
    session->remoteTechnology = same;
}

ZelBool ZelClientMediaSessionGetRemoteTechnology(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->lock);
    return session->remoteTechnology;
}

/* Construction steps, each undone in reverse by ZelClientMediaSessionUndo_. */
enum
{
    STEP_ICE_ = 1,
    STEP_BANDWIDTH_,
    STEP_SOURCE_LOCKS_,
    STEP_MAPS_,
    STEP_NAMES_,
    STEP_TIMER_,
    STEP_RANKERS_,
    STEP_ABA_,
    STEP_RATE_,
    STEP_LOCK_,
    STEP_RESOURCES_,
    STEP_GUARD_,
    STEP_REPORT_GUARD_,
};

static void ZelClientMediaSessionUndo_(ZelClientMediaSession* s, int built)
{
    if (built >= STEP_REPORT_GUARD_)
        ZelCallbackGuardDestruct(&s->startFailedReport);
    if (built >= STEP_GUARD_)
        ZelStopGuardDestruct(&s->stopGuard);
    if (built >= STEP_RESOURCES_)
        ZelResourceManagerDestruct(&s->resourceManager);
    if (built >= STEP_LOCK_)
    {
        for (size_t i = 0; ListenerVectors_(s, i) != NULL; ++i)
            ZelVectorDestruct(ListenerVectors_(s, i));
        ZelMutexDestruct(&s->reallocationLock);
        ZelMutexDestruct(&s->lock);
        ZelVectorDestruct(&s->startup.bufferedAddresses);
        ZelVectorDestruct(&s->connections);
    }
    if (built >= STEP_RATE_)
        ZelRateTrackerDestruct(&s->receiveRate);
    if (built >= STEP_ABA_)
        ZelAbaDestruct(&s->aba);
    if (built >= STEP_RANKERS_)
    {
        ZelEnergyRankerDestruct(&s->remoteEnergyRanker);
        ZelEnergyRankerDestruct(&s->localEnergyRanker);
    }
    if (built >= STEP_TIMER_)
    {
        ZelTimerDestruct(&s->startFailedTimer);
        ZelTimerDestruct(&s->tickTimer);
    }
    if (built >= STEP_NAMES_)
    {
        ZelStringDestruct(&s->displayName);
        ZelStringDestruct(&s->participantId);
    }
    if (built >= STEP_MAPS_)
    {
        ZelListClear(&s->decoderLru);
        ZelHashMapDestruct(&s->remoteSsrcs);
        ZelHashMapDestruct(&s->localSsrcs);
        ZelHashMapDestruct(&s->remoteSources);
        ZelHashMapDestruct(&s->localSources);
    }
    if (built >= STEP_SOURCE_LOCKS_)
    {
        ZelMutexDestruct(&s->remoteSourcesLock);
        ZelMutexDestruct(&s->localSourcesLock);
    }
    if (built >= STEP_BANDWIDTH_)
        ZelBandwidthManagerDestruct(&s->bandwidthManager);
    memset(&s->rtpCallbacks, 0, sizeof s->rtpCallbacks);
    if (built >= STEP_ICE_)
        ZelSharedPtrDestruct(&s->iceSession);
}

/* Maps in construction order; false when one cannot be built (the built ones are destroyed). */
static ZelBool ZelClientMediaSessionConstructMaps_(ZelClientMediaSession* s)
{
    ZelAllocator* a = s->allocator;
    ZelListConstructDefault(&s->decoderLru, a);
    if (ZelHashMapConstruct(&s->localSources, ZelStringHash, 0, a, a) == NULL)
        return ZEL_FALSE;
    if (ZelHashMapConstruct(&s->remoteSources, ZelStringHash, 0, a, a) == NULL)
        goto noRemoteSources;
    if (ZelHashMapConstruct(&s->localSsrcs, ZelHashMapHashUint, 0, a, a) == NULL)
        goto noLocalSsrcs;
    if (ZelHashMapConstruct(&s->remoteSsrcs, ZelHashMapHashUint, 0, a, a) == NULL)
        goto noRemoteSsrcs;
    return ZEL_TRUE;
noRemoteSsrcs:
    ZelHashMapDestruct(&s->localSsrcs);
noLocalSsrcs:
    ZelHashMapDestruct(&s->remoteSources);
noRemoteSources:
    ZelHashMapDestruct(&s->localSources);
    return ZEL_FALSE;
}

ZelClientMediaSession* ZelClientMediaSessionConstruct(ZelClientMediaSession* s, const char* participantId,
                                                      const char* displayName, ZelBool useIce,
                                                      const char* stunServerName, ZelCodecTable* codecTable,
                                                      ZelSrtpFactory* mediaContext, ZelTimerManager* timerManager,
                                                      ZelBool resourceFlag,
                                                      const ZelResourceManagerConfig* resourceConfigA,
                                                      const ZelResourceManagerConstraints* resourceConfigB,
                                                      ZelAllocator* allocator, void* userData)
{
    int built = 0;
    s->allocator = allocator;
    s->useIce = useIce;
    s->destroying.store(ZEL_FALSE);
    /* 1 */
    ZelSharedPtrConstructDefault(&s->iceSession);
    if (useIce)
    {
        if (ZelIceMultimediaSessionConstruct(&s->iceSession, timerManager, allocator) == NULL)
        {
            ZelSharedPtrConstructDefault(&s->iceSession);
            return NULL;
        }
        if (stunServerName != NULL && !ZelIceMultimediaSessionSetStunServer(&s->iceSession, stunServerName, 0))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Bad stun server name");
            ZelSharedPtrDestruct(&s->iceSession);
            return NULL;
        }
        ZelIceMultimediaSessionSetOfferer(&s->iceSession, ZEL_TRUE);
    }
    built = STEP_ICE_;
    /* 2 */
    memset(&s->rtpCallbacks, 0, sizeof s->rtpCallbacks);
    s->rtpCallbacks.rtcpMode = 1;
    s->rtpCallbacks.onDataReceived = ZelClientMediaSessionOnRtpValue_;
    s->rtpCallbacks.onRtpReceived = ZelClientMediaSessionOnRtpReceived;
    s->rtpCallbacks.onRtcpReceived = ZelClientMediaSessionOnRtcpReceived;
    s->rtpCallbacks.onTransportError = ZelClientMediaSessionOnTransportEvent_;
    s->rtpCallbacks.onStartupProgress = ZelClientMediaSessionOnStartupProgress;
    s->rtpCallbacks.onSetDestinationComplete = ZelClientMediaSessionOnSetDestinationComplete;
    s->rtpCallbacks.timerManager = timerManager;
    s->rtpCallbacks.rtcpRegularInterval = 5000000000;
    s->rtpCallbacks.rtcpReducedSize = ZEL_TRUE;
    s->rtpCallbacks.srtpFactory = mediaContext;
    s->rtpCallbacks.allocator = allocator;
    /* 3 */
    if (ZelBandwidthManagerConstruct(&s->bandwidthManager, allocator, timerManager, s, ZelClientMediaSessionSendShaped,
                                     ZelClientMediaSessionDropShaped,
                                     ZelClientMediaSessionShapingParameters) == NULL)
        goto fail;
    built = STEP_BANDWIDTH_;
    ZelBandwidthManagerSetShaperName(&s->bandwidthManager, "Int-Video", ZEL_BANDWIDTH_KIND_VIDEO);
    ZelBandwidthManagerSetShaperName(&s->bandwidthManager, "Non-int Video", ZEL_BANDWIDTH_KIND_APPLICATION);
    /* 4 */
    if (ZelMutexConstruct(&s->localSourcesLock) == NULL)
        goto fail;
    if (ZelMutexConstruct(&s->remoteSourcesLock) == NULL)
    {
        ZelMutexDestruct(&s->localSourcesLock);
        goto fail;
    }
    built = STEP_SOURCE_LOCKS_;
    if (!ZelClientMediaSessionConstructMaps_(s))
        goto fail;
    built = STEP_MAPS_;
    s->decoderLruCount = 0;
    s->decoderExpiry = kDecoderExpiry_;
    /* 5 */
    if (ZelStringConstructCStr(&s->participantId, participantId != NULL ? participantId : "", allocator) == NULL)
        goto fail;
    if (ZelStringConstructCStr(&s->displayName, displayName != NULL ? displayName : "", allocator) == NULL)
    {
        ZelStringDestruct(&s->participantId);
        goto fail;
    }
    built = STEP_NAMES_;
    /* 6 */
    if (ZelTimerConstruct(&s->tickTimer, ZelClientMediaSessionOnTimer_, s, timerManager) == NULL)
        goto fail;
    if (ZelTimerConstruct(&s->startFailedTimer, ZelClientMediaSessionOnStartFailedTimer_, s, timerManager) ==
        NULL)
    {
        ZelTimerDestruct(&s->tickTimer);
        goto fail;
    }
    built = STEP_TIMER_;
    /* 7 */
    if (ZelEnergyRankerConstruct(&s->localEnergyRanker, allocator) == NULL)
        goto fail;
    if (ZelEnergyRankerConstruct(&s->remoteEnergyRanker, allocator) == NULL)
    {
        ZelEnergyRankerDestruct(&s->localEnergyRanker);
        goto fail;
    }
    ZelEnergyRankerSetMaxRanks(&s->localEnergyRanker, 3);
    ZelEnergyRankerSetMaxRanks(&s->remoteEnergyRanker, 3);
    built = STEP_RANKERS_;
    if (ZelAbaConstruct(&s->aba, ZelClientMediaSessionSendAbaFeedback_, ZelStringCStr(&s->displayName), s,
                        allocator) == NULL)
        goto fail;
    built = STEP_ABA_;
    if (ZelRateTrackerConstruct(&s->receiveRate, kReceiveRateWindow_, allocator) == NULL)
        goto fail;
    built = STEP_RATE_;
    /* 8 */
    for (ZelClientMediaTransportSettings& settings : s->mediaTransportSettings)
        for (int32_t& value : settings.values)
            value = -1;
    ZelVectorConstructDefault(&s->connections, allocator);
    s->startup.starting = ZEL_FALSE;
    s->startup.checking = ZEL_FALSE;
    s->startup.startupPending = s->startup.startupDone = 0;
    s->startup.startupFailed = 0;
    s->startup.checksPending = s->startup.checksDone = 0;
    s->startup.startFailedDue = ZEL_FALSE;
    ZelVectorConstructDefault(&s->startup.bufferedAddresses, allocator);
    if (ZelMutexConstruct(&s->lock) == NULL)
    {
        ZelVectorDestruct(&s->startup.bufferedAddresses);
        ZelVectorDestruct(&s->connections);
        goto fail;
    }
    if (ZelMutexConstruct(&s->reallocationLock) == NULL)
    {
        ZelMutexDestruct(&s->lock);
        ZelVectorDestruct(&s->startup.bufferedAddresses);
        ZelVectorDestruct(&s->connections);
        goto fail;
    }
    memset(s->snapshots, 0, sizeof s->snapshots);
    s->snapshotIndex = 0;
    s->remoteTechnology = ZEL_FALSE;
    /* 9 */
    for (size_t i = 0; ListenerVectors_(s, i) != NULL; ++i)
        ZelVectorConstructDefault(ListenerVectors_(s, i), allocator);
    built = STEP_LOCK_;
    if (ZelResourceManagerConstruct(&s->resourceManager, resourceFlag, resourceConfigA, resourceConfigB, s,
                                    allocator) == NULL)
        goto fail;
    built = STEP_RESOURCES_;
    if (ZelStopGuardConstruct(&s->stopGuard, ZEL_FALSE, allocator) == NULL)
        goto fail;
    built = STEP_GUARD_;
    if (ZelCallbackGuardConstruct(&s->startFailedReport, allocator) == NULL)
        goto fail;
    built = STEP_REPORT_GUARD_;
    /* 10 */
    s->resourceManager.sourceConfigurationCallback = OnSourceConfiguration_;
    s->resourceManager.sourceConfigurationUserData = s;
    s->resourceManager.sinkConfigurationCallback = OnSinkConfiguration_;
    s->resourceManager.sinkConfigurationUserData = s;
    s->resourceManager.sinkCountCallback = OnSinkCount_;
    s->resourceManager.sinkCountUserData = s;
    s->resourceManager.updateCallback = OnResourcesUpdated_;
    s->resourceManager.updateUserData = s;
    s->resourceManager.mediaSessionOps = &ZelClientMediaSessionResourceOps;
    s->resourceManager.mediaSession = s;
    s->codecTable = codecTable;
    s->mediaContext = mediaContext;
    s->userData = userData;
    memset(&s->ownerCallbacks, 0, sizeof s->ownerCallbacks);
    s->reallocationMemory = 0;
    s->timerManager = timerManager;
    s->maxSendBandwidth = s->sessionBandwidth = s->remoteBandwidth = kUnlimited_;
    s->minReceiveBuffer = s->minSendBuffer = kMinSocketBuffer_;
    for (uint32_t& rate : s->targetBitRates)
        rate = 0;
    return s;

fail:
    ZelClientMediaSessionUndo_(s, built);
    return NULL;
}

/* ---- lifecycle ---- */

void ZelClientMediaSessionStopConnections_(ZelClientMediaSession* s)
{
    ZelVector<ZelMediaConnection> handles;
    ZelVectorConstructDefault(&handles, s->allocator);
    {
        ZelMutexHold hold(&s->lock);
        ZelVectorReserve(&handles, ZelVectorSize(&s->connections));
        for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
            ZelVectorPushBack(&handles, &e->connection);
    }
    for (ZelMediaConnection* c = handles.begin; c != handles.end; ++c)
        ZelMediaConnectionStop(c);
    ZelVectorDestruct(&handles);
}

static void ZelClientMediaSessionStop_(ZelClientMediaSession* s)
{
    ZelMutexAssertNotHeld(&s->lock);
    ZEL_TEST_HOOK("ZelClientMediaSessionStop_");
    ZelStopGuardStop(&s->stopGuard);
    ZelClientMediaSessionStopConnections_(s);
    ZelClientMediaSessionUnregisterAllLocalSources(s);
    ZelClientMediaSessionUnregisterAllRemoteSources(s);
    ZelBandwidthManagerStop(&s->bandwidthManager);
}

void ZelClientMediaSessionStop(ZelClientMediaSession* session)
{
    ZelClientMediaSessionStop_(session);
}

void ZelClientMediaSessionDestruct(ZelClientMediaSession* s)
{
    s->destroying.store(ZEL_TRUE);
    ZelClientMediaSessionStop_(s);
    /* The timers go before anything their callbacks read. */
    ZelTimerDestruct(&s->startFailedTimer);
    ZelTimerDestruct(&s->tickTimer);
    ZelCallbackGuardDestruct(&s->startFailedReport);
    ZelStopGuardDestruct(&s->stopGuard);
    ZelResourceManagerStop(&s->resourceManager);
    ZelResourceManagerDestruct(&s->resourceManager);
    for (size_t i = 0; ListenerVectors_(s, i) != NULL; ++i)
        ZelVectorDestruct(ListenerVectors_(s, i));
    ZelMutexDestruct(&s->reallocationLock);
    ZelMutexDestruct(&s->lock);
    ZelVectorDestruct(&s->startup.bufferedAddresses);
    ZelVectorDestruct(&s->connections);
    ZelRateTrackerDestruct(&s->receiveRate);
    ZelAbaDestruct(&s->aba);
    ZelEnergyRankerDestruct(&s->remoteEnergyRanker);
    ZelEnergyRankerDestruct(&s->localEnergyRanker);
    ZelStringDestruct(&s->displayName);
    ZelStringDestruct(&s->participantId);
    ZelListClear(&s->decoderLru);
    ZelHashMapDestruct(&s->remoteSsrcs);
    ZelHashMapDestruct(&s->localSsrcs);
    ZelHashMapDestruct(&s->remoteSources);
    ZelHashMapDestruct(&s->localSources);
    ZelMutexDestruct(&s->remoteSourcesLock);
    ZelMutexDestruct(&s->localSourcesLock);
    ZelBandwidthManagerDestruct(&s->bandwidthManager);
    memset(&s->rtpCallbacks, 0, sizeof s->rtpCallbacks);
    ZelSharedPtrDestruct(&s->iceSession);
}

ZelBool ZelClientMediaSessionStartMedia(ZelClientMediaSession* s)
{
    ZelBool started = ZEL_FALSE, failed = ZEL_FALSE;
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaSessionResetStartup_(s);
        for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        {
            ZelBool pending = ZEL_FALSE;
            if (!ZelMediaConnectionStart(&e->connection, &pending))
            {
                ++s->startup.startupFailed; /* logged by the connection; it never reports */
                continue;
            }
            e->startupPending = pending;
            if (pending)
                ++s->startup.startupPending;
        }
        s->startup.starting = ZEL_TRUE;
        if (s->startup.startupPending == 0)
        {
            s->startup.starting = ZEL_FALSE;
            started = ZEL_TRUE;
            failed = ZelClientMediaSessionTakeStartupFailed_(s);
        }
        for (uint32_t kind = 0; kind < ZEL_BANDWIDTH_KIND_COUNT; ++kind)
            ZelBandwidthManagerRegisterThreshold(&s->bandwidthManager, kind, ZEL_RATE_SHAPER_THRESHOLD_FRAMES, 2,
                                                 ZelClientMediaSessionOnShaperThreshold_, s);
    }
    ZelClientMediaSessionAwaitStartFailedReport_(s);
    if (started)
        ZelClientMediaSessionReportStarted_(s, failed, ZEL_FALSE);
    return ZEL_TRUE;
}

ZelBool ZelClientMediaSessionDisconnect(ZelClientMediaSession* s)
{
    ZelTimerStop(&s->tickTimer);
    ZelClientMediaSessionStopConnections_(s);
    ZelVector<ZelClientSender*> senders;
    ZelVectorConstructDefault(&senders, s->allocator);
    ZelClientMediaSessionCollectSenders_(s, &senders);
    for (ZelClientSender** sender = senders.begin; sender != senders.end; ++sender)
        ZelClientMediaSessionStopSender_(s, *sender);
    ZelClientMediaSessionReleaseSenders_(s, &senders);
    ZelVectorDestruct(&senders);
    if (s->useIce)
        ZelIceMultimediaSessionResetLocalCredentials(&s->iceSession);
    ZelAbaReset(&s->aba);
    return ZEL_TRUE;
}

/* ---- accessors ---- */

uint32_t ZelClientMediaSessionGetMaxSendBandwidth(const ZelClientMediaSession* session)
{
    return session->maxSendBandwidth;
}

uint32_t ZelClientMediaSessionGetSessionBandwidth(const ZelClientMediaSession* session)
{
    return session->sessionBandwidth;
}

void ZelClientMediaSessionSetSessionBandwidth(ZelClientMediaSession* session, uint32_t bitsPerSecond)
{
    session->sessionBandwidth = bitsPerSecond;
}

uint32_t ZelClientMediaSessionGetRemoteBandwidth(const ZelClientMediaSession* session)
{
    ZelMutexHold serial(const_cast<ZelMutex*>(&session->reallocationLock));
    return session->remoteBandwidth;
}

void ZelClientMediaSessionSetRemoteBandwidth(ZelClientMediaSession* session, uint32_t bitsPerSecond)
{
    /* The timer thread's reallocation reads it under this lock. */
    ZelMutexHold serial(&session->reallocationLock);
    session->remoteBandwidth = bitsPerSecond;
}

uint32_t ZelClientMediaSessionGetAvailableBandwidth(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->aba.lock);
    return session->aba.haveFeedback ? session->aba.sendRate : kUnsetEstimate_;
}

uint32_t ZelClientMediaSessionGetReceiveBandwidthEstimate(ZelClientMediaSession* session)
{
    ZelMutexHold hold(&session->aba.lock);
    return session->aba.haveReceiveRate ? session->aba.receiveRate : kUnsetEstimate_;
}

/* ---- resource manager ---- */

uint64_t ZelClientMediaSessionGetCurrentCpuEncodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetCurrentCpuEncodePixelRate(&session->resourceManager);
}

uint64_t ZelClientMediaSessionGetCurrentBandwidthEncodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetCurrentBandwidthEncodePixelRate(&session->resourceManager);
}

uint64_t ZelClientMediaSessionGetCurrentCpuDecodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetCurrentCpuDecodePixelRate(&session->resourceManager);
}

uint64_t ZelClientMediaSessionGetCurrentBandwidthDecodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetCurrentBandwidthDecodePixelRate(&session->resourceManager);
}

uint32_t ZelClientMediaSessionGetCpuUsage(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetCpuUsage(&session->resourceManager);
}

uint64_t ZelClientMediaSessionGetMaxEncodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetMaxPixelRate(&session->resourceManager, ZEL_TRUE);
}

uint64_t ZelClientMediaSessionGetMaxDecodePixelRate(ZelClientMediaSession* session)
{
    return ZelResourceManagerGetMaxPixelRate(&session->resourceManager, ZEL_FALSE);
}

ZelBool ZelClientMediaSessionAddVideoSourceConstraints(ZelClientMediaSession* session,
                                                       const ZelVideoSourceConstraints* constraints,
                                                       const ZelResourceManagerSourceEntry* entry)
{
    return ZelResourceManagerAddVideoSourceConstraints(&session->resourceManager, constraints, entry);
}

ZelBool ZelClientMediaSessionUpdateVideoSourceConstraints(ZelClientMediaSession* session,
                                                          const ZelVideoSourceConstraints* constraints,
                                                          const ZelString* sourceId)
{
    return ZelResourceManagerUpdateVideoSourceConstraints(&session->resourceManager, constraints, sourceId);
}

ZelBool ZelClientMediaSessionRemoveVideoSourceConstraints(ZelClientMediaSession* session, const ZelString* sourceId)
{
    return ZelResourceManagerRemoveVideoSourceConstraints(&session->resourceManager, sourceId);
}

ZelBool ZelClientMediaSessionClearMaxSinkCount(ZelClientMediaSession* session)
{
    return ZelResourceManagerClearMaxSinkCount(&session->resourceManager);
}

ZelBool ZelClientMediaSessionStartResourceManager(ZelClientMediaSession* session)
{
    return ZelResourceManagerStart(&session->resourceManager);
}

ZelBool ZelClientMediaSessionStopResourceManager(ZelClientMediaSession* session)
{
    return ZelResourceManagerStop(&session->resourceManager);
}

void ZelClientMediaSessionSetResourceOption(ZelClientMediaSession* session, ZelBool option)
{
    ZelMutexHold hold(&session->resourceManager.managerLock);
    session->resourceManager.option = option;
}
