#include "Zel/Client/ZelResourceManagerOperations.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerReze.h"
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelSourceType.h"

static int ZelMain_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

static int ZelUpdates_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates);
}

/* Fills absent layered limits with their layer-2 default; the caller holds the manager lock. */
static void ZelFillCpuDistribution_(ZelResourceManagerConstraints* store)
{
    if (!ZelLayeredLimitIsPresent(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution))
        ZelLayeredLimitSet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution, 1,
                                  100.0f);
}

static void ZelFillSendBitrate_(ZelResourceManagerConstraints* store, const ZelResourceManagerConfig* config)
{
    if (!ZelLayeredLimitIsPresent(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate))
        ZelLayeredLimitSet<uint32_t>(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                     store->maxVideoSendBitrate, 1, config->sendBandwidth.defaultMaxBitrate);
}

static void ZelFillReceiveBitrate_(ZelResourceManagerConstraints* store, const ZelResourceManagerConfig* config)
{
    if (!ZelLayeredLimitIsPresent(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate))
        ZelLayeredLimitSet<uint32_t>(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate,
                                     store->maxVideoReceiveBitrate, 1, config->receiveBandwidth.defaultMaxBitrate);
}

static ZelBool ZelHasSinkOrCount_(const ZelResourceManagerConstraints* store)
{
    return ZelVectorSize(&store->videoSinks) != 0 ||
           ZelBitVectorIsSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount);
}

/* After an encode solve: activity, then the new configurations, or the failure. With no lock held,
   as in the encoder set-up: the REZE refresh calls into the session, which calls in under its own. */
static void ZelApplyEncode_(ZelResourceManager* manager, ZelBool ok, const ZelResourceUpdate* update)
{
    ZelResourceManagerUpdateSourceActivity(manager, &manager->currentState.videoSources, update);
    if (ok)
    {
        ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources, update,
                                                    ZEL_FALSE, ZEL_TRUE);
        ZelResourceManagerRequestRezeUpdate(manager, &manager->currentState.videoSources, update);
        return;
    }
    ZelBool notified =
        ZelResourceManagerNotifySourceFail(manager, &manager->currentState.videoSources, update);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Unable to satisfy constraints.");
    if (notified && manager->updateCallback != NULL)
        manager->updateCallback(manager, manager->updateUserData);
}

/* Copies the live store and solves the bits on the copy; only a removed source has its inputs logged. */
static ZelBool ZelSolveLive_(ZelResourceManager* manager, uint32_t bits, ZelResourceUpdate* update,
                             ZelBool logInputs = ZEL_FALSE)
{
    ZelResourceManagerConstraints copy;
    if (!ZelResourceManagerCopyStore(manager, &copy))
        return ZEL_FALSE;
    if (logInputs)
        ZelResourceManagerLogResourceConstraints(&copy, &manager->configuration);
    ZelBool ok = ZelResourceManagerSolveCopy(manager, &copy, bits, update);
    ZelResourceManagerConstraintsDestruct(&copy);
    return ok;
}

/* ---- sources ---- */

ZelBool ZelResourceManagerAddVideoSourceConstraints(ZelResourceManager* manager,
                                                    const ZelVideoSourceConstraints* constraints,
                                                    const ZelResourceManagerSourceEntry* entry)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    const ZelResourceManagerConfig* config = &manager->configuration;
    ZelResourceManagerSourceEntry* own = static_cast<ZelResourceManagerSourceEntry*>(
        ZelAllocatorAllocate(manager->allocator, sizeof(ZelResourceManagerSourceEntry)));
    if (own != NULL && ZelResourceManagerSourceEntryConstructCopy(own, entry) == NULL)
    {
        ZelAllocatorDeallocate(manager->allocator, own, sizeof(ZelResourceManagerSourceEntry));
        own = NULL;
    }
    if (own == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Out of memory adding video source %s",
                ZelStringCStr(&entry->sourceId));
        return ZEL_FALSE;
    }
    ZelVideoSourceConstraints record;
    if (ZelVideoSourceConstraintsConstructCopy(&record, constraints) == NULL)
    {
        ZelResourceManagerSourceEntryDestruct(own);
        ZelAllocatorDeallocate(manager->allocator, own, sizeof(ZelResourceManagerSourceEntry));
        return ZEL_FALSE;
    }
    ZelStringAssign(&record.sourceId, &own->sourceId);

    ZelResourceManagerConstraints copy;
    ZelTime now = ZelResourceManagerGetTime(manager);
    ZelMutexLock(&manager->managerLock);
    ZelBool first = ZelVectorSize(&manager->sourceEntries) == 0;
    ZelBool copied = ZelResourceManagerConstraintsConstructCopy(&copy, &manager->constraints) != NULL;
    if (copied)
    {
        ZelResourceManagerConstraintsAddVideoSourceConstraints(&copy, &record);
        if (first)
        {
            ZelFillCpuDistribution_(&copy);
            ZelFillSendBitrate_(&copy, config);
        }
    }
    if (first)
    {
        ZelResourceManagerSetBandwidthMeasurement(manager, 0, ZEL_TRUE);
        manager->startupPhase = ZEL_TRUE;
        manager->sendBandwidthLevel = ZEL_RM_USAGE_Normal;
        manager->normalLevelTime = now;
        ZelFillCpuDistribution_(&manager->constraints);
        ZelFillSendBitrate_(&manager->constraints, config);
    }
    if (!ZelVectorPushBack(&manager->sourceEntries, &own))
    {
        ZelResourceManagerSourceEntryDestruct(own);
        ZelAllocatorDeallocate(manager->allocator, own, sizeof(ZelResourceManagerSourceEntry));
    }
    ZelResourceManagerConstraintsAddVideoSourceConstraints(&manager->constraints, &record);
    ZelMutexUnlock(&manager->managerLock);
    ZelVideoSourceConstraintsDestruct(&record);
    if (!copied)
        return ZEL_TRUE;

    ZelResourceManagerLogResourceConstraints(&copy, config);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    if (ZelResourceManagerSolveCopy(manager, &copy, 1u << ZEL_RM_SUBPROBLEM_Encode, &update))
    {
        ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources, &update,
                                                    ZEL_TRUE, ZEL_TRUE);
        ZelResourceManagerLogResourceUpdate(manager, ZEL_RM_ENTRY_LocalSourceAdded);
        if (manager->updateCallback != NULL)
            manager->updateCallback(manager, manager->updateUserData);
    }
    else
    {
        ZelResourceManagerNotifySourceFail(manager, &manager->currentState.videoSources, &update);
        if (manager->updateCallback != NULL)
            manager->updateCallback(manager, manager->updateUserData);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Unable to satisfy constraints.");
    }
    ZelResourceUpdateDestruct(&update);
    ZelResourceManagerConstraintsDestruct(&copy);
    return ZEL_TRUE;
}

ZelBool ZelResourceManagerUpdateVideoSourceConstraints(ZelResourceManager* manager,
                                                       const ZelVideoSourceConstraints* constraints,
                                                       const ZelString* sourceId)
{
    ZelVideoSourceConstraints record;
    if (ZelVideoSourceConstraintsConstructCopy(&record, constraints) == NULL)
        return ZEL_FALSE;
    ZelStringAssign(&record.sourceId, sourceId);
    if (!manager->enabled)
    {
        ZelVideoSourceConstraintsDestruct(&record);
        return ZEL_FALSE;
    }
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerConstraintsUpdateVideoSourceConstraints(&manager->constraints, &record);
    ZelMutexUnlock(&manager->managerLock);
    ZelVideoSourceConstraintsDestruct(&record);
    ZelResourceManagerSetupReze_(manager, sourceId, NULL, NULL);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelApplyEncode_(manager, ZelSolveLive_(manager, 1u << ZEL_RM_SUBPROBLEM_Encode, &update), &update);
    ZelResourceUpdateDestruct(&update);
    return ZEL_TRUE;
}

ZelBool ZelResourceManagerRemoveVideoSourceConstraints(ZelResourceManager* manager, const ZelString* sourceId)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerConstraintsRemoveVideoSourceConstraints(&manager->constraints, sourceId);
    for (ZelResourceManagerSourceEntry** e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
    {
        if (!ZelStringEqual(&(*e)->sourceId, sourceId))
            continue;
        ZelResourceManagerSourceEntry* gone = *e;
        ZelVectorErase(&manager->sourceEntries, e);
        ZelResourceManagerSourceEntryDestruct(gone);
        ZelAllocatorDeallocate(manager->allocator, gone, sizeof(ZelResourceManagerSourceEntry));
        if (ZelVectorSize(&manager->sourceEntries) == 0)
        {
            ZelResourceManagerSetBandwidthMeasurement(manager, 0, ZEL_FALSE);
            manager->startupPhase = ZEL_FALSE;
        }
        break;
    }
    ZelMutexUnlock(&manager->managerLock);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelBool ok = ZelSolveLive_(manager, 1u << ZEL_RM_SUBPROBLEM_Encode, &update, ZEL_TRUE);
    ZelApplyEncode_(manager, ok, &update);
    ZelResourceUpdateDestruct(&update);
    return ok;
}

/* ---- sinks ---- */

ZelBool ZelResourceManagerUpdateVideoSinkConstraints(ZelResourceManager* manager, const ZelVideoSinkConstraints* sink)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelBool added = ZEL_FALSE;
    ZelMutexLock(&manager->managerLock);
    ZelBool ok = ZelResourceManagerConstraintsUpdateVideoSinkConstraints(&manager->constraints, sink, &added);
    ZelMutexUnlock(&manager->managerLock);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelUpdates_()))
    {
        ZelString text;
        ZelStringConstructDefault(&text, manager->allocator);
        ZelVideoSinkConstraintsToString(sink, &text);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "%s video sink constraint for source %s",
                added ? "Added" : "Updated", ZelStringCStr(&text));
        ZelStringDestruct(&text);
    }
    return ok;
}

ZelBool ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(ZelResourceManager* manager)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelMutexLock(&manager->managerLock);
    ZelFillCpuDistribution_(&manager->constraints);
    ZelFillReceiveBitrate_(&manager->constraints, &manager->configuration);
    ZelMutexUnlock(&manager->managerLock);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelBool ok = ZelSolveLive_(manager, 1u << ZEL_RM_SUBPROBLEM_Decode, &update);
    if (ok)
    {
        ZelResourceManagerReportSinkConfigurations_(manager, &manager->currentState, &update);
        ZelResourceManagerLogResourceUpdate(manager, ZEL_RM_ENTRY_SinkUpdated);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelUpdates_(), "Failed processing sink constraints after rendering update.");
    ZelResourceUpdateDestruct(&update);
    return ok;
}

ZelBool ZelResourceManagerRemoveVideoSinkConstraints(ZelResourceManager* manager, const ZelVideoSinkTarget* target)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelSharedPtr context;
    ZelSharedPtrConstructDefault(&context);
    ZelMutexLock(&manager->managerLock);
    ZelBool any = ZelHasSinkOrCount_(&manager->constraints);
    const ZelVector<ZelVideoSinkConstraints>* sinks = &manager->constraints.videoSinks;
    for (const ZelVideoSinkConstraints* s = sinks->begin; any && s != sinks->end; ++s)
        if (ZelVideoSinkTargetMatches(s->kind, &s->name, s->slot, target->kind, &target->name, target->slot))
            ZelSharedPtrAssign(&context, &s->context);
    ZelMutexUnlock(&manager->managerLock);
    if (!any)
    {
        ZelSharedPtrDestruct(&context);
        return ZEL_FALSE;
    }
    /* Waits for a running sink callback with no manager lock held: the callback may call in. */
    if (context.object != NULL)
        ZelVideoSinkContextStop(&context);
    ZelSharedPtrDestruct(&context);
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerConstraintsRemoveVideoSinkConstraints(&manager->constraints, target);
    ZelMutexUnlock(&manager->managerLock);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "Removed video sink constraint for source %s",
            ZelStringCStr(&target->name));
    return ZEL_TRUE;
}

ZelBool ZelResourceManagerSetMaxSinkCount(ZelResourceManager* manager, uint32_t count)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelResourceManagerConstraints* store = &manager->constraints;
    ZelMutexLock(&manager->managerLock);
    ZelBool sinkOrCount = ZelHasSinkOrCount_(store);
    if (!sinkOrCount && ZelVectorSize(&store->videoSources) == 0)
        ZelLayeredLimitSet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution, 1,
                                  100.0f);
    if (!sinkOrCount)
    {
        ZelResourceManagerSetBandwidthMeasurement(manager, 1, ZEL_TRUE);
        ZelLayeredLimitSet<uint32_t>(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate,
                                     store->maxVideoReceiveBitrate, 1,
                                     manager->configuration.receiveBandwidth.defaultMaxBitrate);
    }
    store->maxVideoSinkCount = count;
    ZelBitVectorSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount);
    ZelMutexUnlock(&manager->managerLock);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelBool ok = ZelSolveLive_(manager, 1u << ZEL_RM_SUBPROBLEM_NumVideoSinks, &update);
    if (ok)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelMain_(), "Set max video sinks to %u", count);
        ZelResourceManagerReportSinkCount_(manager, &manager->currentState, &update);
        ZelResourceManagerLogResourceUpdate(manager, ZEL_RM_ENTRY_SinkCountChanged);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "ZelResourceManagerProcessConstraints failed when setting sink count to %u.",
                count);
    ZelResourceUpdateDestruct(&update);
    return ok;
}

ZelBool ZelResourceManagerClearMaxSinkCount(ZelResourceManager* manager)
{
    if (!manager->enabled)
        return ZEL_FALSE;
    ZelResourceManagerConstraints* store = &manager->constraints;
    ZelMutexLock(&manager->managerLock);
    if (!ZelHasSinkOrCount_(store))
    {
        ZelMutexUnlock(&manager->managerLock);
        return ZEL_FALSE;
    }
    store->maxVideoSinkCount = 0;
    ZelBitVectorUnset(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount);
    if (ZelVectorSize(&store->videoSinks) == 0)
        ZelResourceManagerSetBandwidthMeasurement(manager, 1, ZEL_FALSE);
    ZelMutexUnlock(&manager->managerLock);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelBool ok = ZelSolveLive_(manager, 1u << ZEL_RM_SUBPROBLEM_Decode, &update);
    if (ok)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelMain_(), "Cleared max video sinks");
        ZelResourceManagerReportSinkCount_(manager, &manager->currentState, &update);
        ZelResourceManagerLogResourceUpdate(manager, ZEL_RM_ENTRY_SinkCountChanged);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "ZelResourceManagerProcessConstraints failed when removing max sink count");
    ZelResourceUpdateDestruct(&update);
    return ok;
}

/* ---- encoders and show parameters ---- */

static ZelResourceManagerSourceEntry* ZelFindEntry_(ZelResourceManager* manager, const ZelString* id,
                                                    uint32_t stateMask)
{
    for (ZelResourceManagerSourceEntry** e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
        if (ZelStringEqual(&(*e)->sourceId, id) && (stateMask & (1u << (*e)->encoderState)))
            return *e;
    return NULL;
}

void ZelResourceManagerSetEncoderCreated(ZelResourceManager* manager, const ZelString* sourceId, void* encoder)
{
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerSourceEntry* entry = ZelFindEntry_(manager, sourceId, (1u << 0) | (1u << 2));
    if (entry == NULL)
    {
        ZelMutexUnlock(&manager->managerLock);
        return;
    }
    uint32_t state = entry->encoderState;
    entry->encoder = encoder;
    entry->encoderState = 1;
    if (state == 2)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "Reporting encoder change for source: %s", ZelStringCStr(sourceId));
        ZelMutexUnlock(&manager->managerLock);
        ZelResourceManagerSetupReze_(manager, sourceId, ZelResourceManagerProcessRezeCallback, encoder);
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "Setup REZE callback for encoder of source: %s", ZelStringCStr(sourceId));
    ZelVideoSourceConfiguration current;
    ZelBool haveCurrent = ZEL_FALSE;
    const ZelVector<ZelVideoSourceConfiguration>* list = &manager->currentState.videoSources;
    for (const ZelVideoSourceConfiguration* c = list->begin; !haveCurrent && c != list->end; ++c)
        if (ZelStringEqual(&c->sourceId, sourceId))
            haveCurrent = ZelVideoSourceConfigurationConstructCopy(&current, c) != NULL;
    ZelMutexUnlock(&manager->managerLock);

    /* The calls out follow with no lock held: the session calls in under its own lock. */
    if (haveCurrent)
    {
        ZelVideoEncoderConfiguration configuration;
        if (ZelVideoEncoderConfigurationConstructDefault(&configuration, manager->allocator) != NULL)
        {
            configuration.width = current.width;
            configuration.height = current.height;
            configuration.frameInterval = current.frameInterval;
            ZelBitVectorSet(&configuration.presence, ZEL_ENCODERCONFIG_BIT_Size);
            if (ZelVideoSourceConfigurationIsReal(&current))
            {
                ZelSharedPtrAssign(&configuration.operatingMode, &current.operatingMode);
                configuration.encoderThreads = current.encoderThreads;
                configuration.maxBitrate = current.maxBitrate;
                ZelBitVectorSet(&configuration.presence, ZEL_ENCODERCONFIG_BIT_OperatingMode);
                ZelBitVectorSet(&configuration.presence, ZEL_ENCODERCONFIG_BIT_EncoderThreads);
                ZelBitVectorSet(&configuration.presence, ZEL_ENCODERCONFIG_BIT_MaxBitrate);
            }
            ZelResourceManagerCallSourceConfiguration(manager, sourceId, current.sourceContext, &configuration,
                                                      encoder);
            ZelVideoEncoderConfigurationDestruct(&configuration);
        }
        ZelVideoSourceConfigurationDestruct(&current);
    }
    if (manager->updateCallback != NULL)
        manager->updateCallback(manager, manager->updateUserData);
    ZelResourceManagerSetupReze_(manager, sourceId, ZelResourceManagerProcessRezeCallback, encoder);
    ZelMutexLock(&manager->managerLock);
    if (ZelResourceManagerHasSourceEntry(manager, entry))
        entry->rezeSetUp = ZEL_TRUE;
    ZelMutexUnlock(&manager->managerLock);
}

void ZelResourceManagerSetEncoderDestroyed(ZelResourceManager* manager, const ZelString* sourceId, void*)
{
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerSourceEntry* entry = ZelFindEntry_(manager, sourceId, 1u << 1);
    if (entry != NULL)
        entry->encoderState = 2;
    ZelMutexUnlock(&manager->managerLock);
}

uint32_t ZelResourceManagerSetSourceShow(ZelResourceManager* manager, const ZelString* sourceId,
                                         const ZelShowParameters* parameters)
{
    ZelResourceManagerInput input;
    ZelResourceManagerInputConstructDefault(&input, manager->allocator);
    ZelBool changed = ZEL_FALSE;
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerSourceEntry* entry = ZelFindEntry_(manager, sourceId, 0x7u);
    if (entry != NULL && parameters != NULL && !ZelShowParametersEqual(&entry->showParameters, parameters))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "Reporting show param change for source: %s", ZelStringCStr(sourceId));
        entry->showParameters = *parameters;
        ZelVectorPushBack(&input.changedSources, &entry);
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Show);
        if (!entry->rezeSetUp)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelMain_(), "Show happened before encoder created.");
        changed = ZEL_TRUE;
    }
    ZelMutexUnlock(&manager->managerLock);
    if (changed)
        ZelResourceManagerProcessUpdate(manager, &input);
    ZelResourceManagerInputDestruct(&input);
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    if (ops == NULL || ops->setSourceShowParameters == NULL)
        return 0;
    return ops->setSourceShowParameters(manager->mediaSession, sourceId, parameters);
}

void ZelResourceManagerSetSourceHide(ZelResourceManager*, const ZelString*)
{
}

/* ---- REZE set-up ---- */

void ZelResourceManagerGetRezeOperatingPoints(const ZelResourceManagerConstraints* store,
                                              const ZelVideoSourceConstraints* record,
                                              const ZelResourceManagerConfig* config,
                                              ZelVector<ZelVideoResolutionAndRate>* out)
{
    ZelVector<ZelVideoCapability> candidates;
    ZelVectorConstructDefault(&candidates, store->allocator);
    ZelResourceManagerGetCandidateCapabilities(store, record, config, &candidates);
    for (const ZelVideoCapability* c = candidates.begin; c != candidates.end; ++c)
    {
        if (c->frameInterval <= 0 || !ZelVideoSourceConstraintsAllowsCapability(record, c))
            continue;
        ZelVideoResolutionAndRate point = {c->width, c->height,
                                       (uint32_t)((100000000000ll / c->frameInterval) / 100)};
        ZelVectorPushBack(out, &point);
    }
    ZelVectorDestruct(&candidates);
}

void ZelResourceManagerSetupReze_(ZelResourceManager* manager, const ZelString* sourceId, ZelRezeCallback callback,
                                  void* encoder)
{
    ZelVideoResolutionAndRate point = {0, 0, 0};
    ZelVector<ZelVideoResolutionAndRate> points;
    ZelVectorConstructDefault(&points, manager->allocator);
    ZelResourceManagerConstraints store;
    if (!ZelResourceManagerCopyStore(manager, &store))
    {
        ZelVectorDestruct(&points);
        return;
    }
    ZelMutexLock(&manager->managerLock);
    const ZelVector<ZelVideoSourceConfiguration>* list = &manager->currentState.videoSources;
    for (const ZelVideoSourceConfiguration* c = list->begin; c != list->end; ++c)
        if (ZelStringEqual(&c->sourceId, sourceId))
        {
            point.width = c->width;
            point.height = c->height;
            point.frameRate = c->frameInterval > 0 ? (uint32_t)(1000000000ll / c->frameInterval) : 0;
            break;
        }
    ZelMutexUnlock(&manager->managerLock);
    uint32_t firstHint = 1, secondHint = 1;
    for (const ZelVideoSourceConstraints* r = store.videoSources.begin; r != store.videoSources.end; ++r)
    {
        if (!ZelStringEqual(&r->sourceId, sourceId))
            continue;
        ZelResourceManagerGetRezeOperatingPoints(&store, r, &manager->configuration, &points);
        if (ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_FirstContentHint))
            firstHint = r->firstContentHint;
        if (ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_SecondContentHint))
            secondHint = r->secondContentHint;
        break;
    }
    ZelResourceManagerConstraintsDestruct(&store);
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    if (ops != NULL && ZelResourceManagerGetSourceType(manager, sourceId) == ZEL_SOURCETYPE_InteractiveVideo)
    {
        if (ops->setEncoderRezeInput != NULL)
            ops->setEncoderRezeInput(manager->mediaSession, sourceId, encoder, callback, manager, &point, &points);
        if (encoder != NULL && firstHint == 2 && secondHint == 2 && ops->setEncoderGracefulDegradation != NULL)
        {
            ops->setEncoderGracefulDegradation(manager->mediaSession, encoder, 0, 0);
            ops->setEncoderGracefulDegradation(manager->mediaSession, encoder, 1, 0);
        }
    }
    ZelVectorDestruct(&points);
}

/* ---- without a manager ---- */

ZelBool ZelResourceManagerComputeIdealVideoSourceConfiguration(ZelVideoSourceConfiguration* out,
                                                               const ZelVideoSourceConstraints* constraints,
                                                               const ZelResourceManagerConfig* config, float cpuShare,
                                                               uint64_t* encodePixelRate, ZelAllocator* allocator)
{
    ZelResourceManagerConfig configuration;
    ZelResourceManagerConfigConstructDefault(&configuration);
    if (config != NULL)
        ZelResourceManagerConfigAssign(&configuration, config);
    ZelResourceManagerConstraints store;
    if (ZelResourceManagerConstraintsConstruct(&store, &configuration, allocator) == NULL)
        return ZEL_FALSE;
    store.processor = ZelProcessorGetCurrent();
    float share = cpuShare < 0.0f ? 0.0f : cpuShare > 100.0f ? 100.0f : cpuShare;
    ZelLayeredLimitSet<float>(&store.presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store.cpuDistribution, 0, share);
    ZelVectorClear(&store.videoSources);
    ZelBool ok = ZelVectorPushBack(&store.videoSources, constraints);
    ZelBitVectorSet(&store.presence, ZEL_RMCONSTRAINTS_BIT_VideoSources);
    ZelVector<ZelVideoSourceConfiguration> results;
    ZelVectorConstructDefault(&results, allocator);
    uint64_t rate = 0;
    if (ok)
        ok = ZelResourceManagerProcessConstraintsIdeal(&store, &configuration, &results, &rate);
    if (ok && ZelVectorSize(&results) != 0)
        ZelVideoSourceConfigurationAssign(out, results.begin);
    if (encodePixelRate != NULL)
        *encodePixelRate = rate;
    ZelVectorDestruct(&results);
    ZelResourceManagerConstraintsDestruct(&store);
    return ok;
}

ZelBool ZelResourceManagerComputeMaxEncodePixelRate(ZelVideoSourceConfiguration* encodeInfo,
                                                    const ZelVideoSourceConstraints* sourceInfo,
                                                    const ZelResourceManagerConfig* config, float cpuBudget,
                                                    uint64_t* result, ZelAllocator* allocator)
{
    /* A budget that is no number at all counts as none. */
    const float budget = cpuBudget >= 0.0f ? cpuBudget : 0.0f;
    return ZelResourceManagerComputeIdealVideoSourceConfiguration(encodeInfo, sourceInfo, config, budget, result,
                                                                  allocator);
}
