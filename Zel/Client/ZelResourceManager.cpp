/*
 * Builds, runs and tears down the manager record, whose own thread wakes on a fixed tick and
 * measures usage through ZelResourceManagerComputeUtilization. Start and Stop move runState
 * between Stopped, Running and Stopping under stateLock; Stop joins the thread before it empties
 * the sources, samples and counters, so a later Start begins with clean measurements. Outside
 * threads feed bandwidth samples into rings and ask for CPU usage or pixel rates, with managerLock
 * held around the shared fields. Questions about encoders and source types go through a table of
 * functions that the media session supplies, with a neutral answer when an entry is missing.
 */
#include "Zel/Client/ZelResourceManager.h"

#include "Zel/Client/ZelConstraintClass.h"
#include "Zel/Client/ZelResourceManagerCpuScore.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Client/ZelResourceManagerUtilization.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"

#include <cstring>

/* ---- source entries ---- */

ZelResourceManagerSourceEntry* ZelResourceManagerSourceEntryConstructCopy(ZelResourceManagerSourceEntry* entry,
                                                                          const ZelResourceManagerSourceEntry* other)
{
    // The string is the one step that can fail, so it comes first. On NULL the other fields are
    // still unwritten and the entry must not be destructed.
    if (ZelStringConstructCopy(&entry->sourceId, &other->sourceId) == NULL)
        return NULL;
    entry->showParameters = other->showParameters;
    // The pointer is not shared, because each acquired encoder is matched by one release and the
    // copy has made no acquire of its own.
    entry->encoder = NULL;
    entry->rezeSetUp = other->rezeSetUp;
    entry->encoderState = other->encoderState;
    entry->further = other->further;
    return entry;
}

ZelResourceManagerSourceEntry* ZelResourceManagerSourceEntryConstruct(ZelResourceManagerSourceEntry* entry,
                                                                      const char* sourceId,
                                                                      const ZelShowParameters* show,
                                                                      ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&entry->sourceId, sourceId, allocator) == NULL)
        return NULL;
    // Without show parameters the entry holds all zero bytes, so later readers never see
    // uninitialised memory.
    if (show != NULL)
        entry->showParameters = *show;
    else
        memset(&entry->showParameters, 0, sizeof entry->showParameters);
    entry->encoder = NULL;
    entry->rezeSetUp = ZEL_FALSE;
    entry->encoderState = 0;
    entry->further = 0;
    return entry;
}

// Ends what the entry owns inside itself. The memory of the entry stays with its holder, which is
// why ZelFreeEntries_ deallocates it in a second step.
void ZelResourceManagerSourceEntryDestruct(ZelResourceManagerSourceEntry* entry)
{
    ZelStringDestruct(&entry->sourceId);
}

// The vector holds pointers to separately allocated entries, so clearing it alone would leak them.
// Each one is destructed and given back to the manager's allocator with its exact size, then the
// vector is cleared so that no dangling pointer remains. Takes no lock itself.
static void ZelFreeEntries_(ZelResourceManager* manager)
{
    for (ZelResourceManagerSourceEntry** e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
    {
        ZelResourceManagerSourceEntryDestruct(*e);
        ZelAllocatorDeallocate(manager->allocator, *e, sizeof(ZelResourceManagerSourceEntry));
    }
    ZelVectorClear(&manager->sourceEntries);
}

/* ---- life ---- */

static ZelTime ZelSystemTime_(void*)
{
    // The context is ignored; the parameter is there so that the function fits the getTime
    // pointer, which Construct pairs with a NULL timeContext.
    return ZelTimeGetCurrentMonotonicTime();
}

ZelTime ZelResourceManagerGetTime(const ZelResourceManager* manager)
{
    return manager->getTime(manager->timeContext);
}

// Puts the measurements back to their starting values without touching the configuration,
// callbacks or source entries. It takes no lock: Construct calls it while the record is still
// private, and Stop reaches it through ZelResourceManagerResetState_ with both locks held.
static void ZelClearDynamic_(ZelResourceManager* manager)
{
    // 0xFFFFFFFF marks a slot without a measurement. Zero would not do, since
    // ZelResourceManagerGetCpuUsage would count it as a real reading of an idle CPU and pull the
    // average down.
    for (uint32_t& sample : manager->cpuSamples)
        sample = 0xFFFFFFFFu;
    manager->cpuSampleIndex = 0;
    manager->lastCpuUsage = 0xFFFFFFFFu;
    manager->lastCpuUpdateTime = 0;
    memset(manager->cpuTimes, 0, sizeof manager->cpuTimes);
    manager->cpuTimesValid = ZEL_FALSE;
    memset(manager->sendSamples, 0, sizeof manager->sendSamples);
    memset(manager->receiveSamples, 0, sizeof manager->receiveSamples);
    manager->sendSampleIndex = 0;
    manager->receiveSampleIndex = 0;
    manager->sendState = ZEL_RM_MEASURE_Off;
    manager->sendEnableTime = 0;
    manager->sendStateTime = 0;
    manager->receiveState = ZEL_RM_MEASURE_Off;
    manager->receiveEnableTime = 0;
    manager->receiveStateTime = 0;
    // The tick and its counts stay 0 until ZelResourceManagerRun_ works them out again at the
    // start of the next run.
    manager->tickMsec = 0;
    manager->cpuTickCount = manager->sendChangeTickCount = manager->sendSteadyTickCount = 0;
    manager->receiveChangeTickCount = manager->receiveSteadyTickCount = manager->periodicTickCount = 0;
    manager->cpuTickCounter = manager->sendTickCounter = manager->receiveTickCounter = 0;
    manager->periodicTickCounter = 0;
}

/* Under the state lock; stored atomically because a sender reads it without the lock, which a tick
   holds while it calls the owner. */
static void SetRunState_(ZelResourceManager* manager, uint32_t state)
{
    __atomic_store_n(&manager->runState, state, __ATOMIC_RELEASE);
}

ZelResourceManager* ZelResourceManagerConstruct(ZelResourceManager* manager, ZelBool enabled,
                                                const ZelResourceManagerConfig* configuration,
                                                const ZelResourceManagerConstraints* constraints, void*,
                                                ZelAllocator* allocator)
{
    // Refused before anything is constructed, so this return has nothing to undo.
    if (configuration != NULL && !ZelResourceManagerConfigValidate(configuration))
        return NULL;
    if (ZelBinarySemaphoreConstruct(&manager->wakeUp) == NULL)
        return NULL;
    // Set early so that the record reads as stopped from the start; ZelResourceManagerDestruct
    // relies on this when the manager was never started.
    SetRunState_(manager, ZEL_RM_RUN_Stopped);
    if (ZelMutexConstruct(&manager->managerLock) == NULL)
        goto noManagerLock;
    if (ZelMutexConstruct(&manager->stateLock) == NULL)
        goto noStateLock;
    if (ZelConditionConstruct(&manager->stateCondition, &manager->stateLock) == NULL)
        goto noCondition;
    manager->stateWaiters = 0;
    if (configuration != NULL)
        ZelResourceManagerConfigConstructCopy(&manager->configuration, configuration);
    else
        ZelResourceManagerConfigConstructDefault(&manager->configuration);
    // A default store is built from the configuration, which must therefore be filled in first. A
    // given store is copied instead.
    if (constraints != NULL ? ZelResourceManagerConstraintsConstructCopy(&manager->constraints, constraints) == NULL
                            : ZelResourceManagerConstraintsConstruct(&manager->constraints, &manager->configuration,
                                                                     allocator) == NULL)
        goto noStore;
    ZelResourceUpdateConstruct(&manager->currentState, allocator);
    ZelVectorConstructDefault(&manager->sourceEntries, allocator);
    if (ZelStringConstructDefault(&manager->focusSourceId, allocator) == NULL)
        goto noFocus;
    manager->processor = ZelProcessorGetCurrent();
    // Overrides the processor of a copied store too, so the store and the manager begin with the
    // same one.
    manager->constraints.processor = manager->processor;
    manager->enabled = enabled;
    manager->bitrateConstraint = ZEL_FALSE;
    manager->option = ZEL_FALSE;
    manager->startupPhase = ZEL_FALSE;
    manager->sendBandwidthLevel = ZEL_RM_USAGE_Normal;
    manager->normalLevelTime = 0;
    ZelResourceManagerResetTileSamples(manager);
    ZelClearDynamic_(manager);
    manager->sourceConfigurationCallback = NULL;
    manager->sourceConfigurationUserData = NULL;
    manager->updateCallback = NULL;
    manager->updateUserData = NULL;
    manager->sinkConfigurationCallback = NULL;
    manager->sinkConfigurationUserData = NULL;
    manager->sinkCountCallback = NULL;
    manager->sinkCountUserData = NULL;
    manager->mediaSessionOps = NULL;
    manager->mediaSession = NULL;
    manager->getTime = ZelSystemTime_;
    manager->timeContext = NULL;
    // The steps above use the allocator parameter. Code that reads manager->allocator, such as
    // ZelFreeEntries_, must not run before this point.
    manager->allocator = allocator;
    return manager;

// Each label undoes the steps that had succeeded before its jump and falls through to the next, in
// reverse order of construction. If the condition fails, for example, stateLock, managerLock and
// wakeUp are destructed. A new step that can fail needs its own place in this chain.
noFocus:
    ZelVectorDestruct(&manager->sourceEntries);
    ZelResourceUpdateDestruct(&manager->currentState);
    ZelResourceManagerConstraintsDestruct(&manager->constraints);
noStore:
    ZelConditionDestruct(&manager->stateCondition);
noCondition:
    ZelMutexDestruct(&manager->stateLock);
noStateLock:
    ZelMutexDestruct(&manager->managerLock);
noManagerLock:
    ZelBinarySemaphoreDestruct(&manager->wakeUp);
    return NULL;
}

void ZelResourceManagerDestruct(ZelResourceManager* manager)
{
    // The thread uses the fields destructed below, so it has to be joined first. For a manager
    // that never ran this returns at once, which is why the entries are freed separately here.
    ZelResourceManagerStop(manager);
    ZelStringDestruct(&manager->focusSourceId);
    ZelFreeEntries_(manager);
    ZelVectorDestruct(&manager->sourceEntries);
    ZelResourceUpdateDestruct(&manager->currentState);
    ZelResourceManagerConstraintsDestruct(&manager->constraints);
    ZelConditionDestruct(&manager->stateCondition);
    ZelMutexDestruct(&manager->stateLock);
    ZelMutexDestruct(&manager->managerLock);
    ZelBinarySemaphoreDestruct(&manager->wakeUp);
}

/* ---- thread ---- */

uint32_t ZelResourceManagerComputeTick(const ZelResourceManagerConfig* config, uint32_t counts[6])
{
    const uint32_t periods[6] = {config->cpu.samplePeriod,          config->sendBandwidth.changePeriod,
                                 config->sendBandwidth.steadyPeriod, config->receiveBandwidth.changePeriod,
                                 config->receiveBandwidth.steadyPeriod, 1000u};
    uint32_t smallest = periods[0];
    for (uint32_t period : periods)
        smallest = period < smallest ? period : smallest;
    uint32_t tick = 1;
    // Counts down from the smallest period, as no common divisor can be larger, and the first hit
    // is the greatest. With a smallest period of at least 1 the search ends at 1 at the latest;
    // with a period of 0 the loop is skipped, the tick stays 1 and that period's count is 0.
    for (uint32_t n = smallest; n >= 1; --n)
    {
        bool dividesAll = true;
        for (uint32_t period : periods)
            dividesAll = dividesAll && period % n == 0;
        if (dividesAll)
        {
            tick = n;
            break;
        }
    }
    for (int i = 0; i < 6; ++i)
        counts[i] = periods[i] / tick;
    return tick;
}

static uint32_t ZelResourceManagerRun_(ZelThread*, void* data)
{
    ZelResourceManager* manager = static_cast<ZelResourceManager*>(data);
    uint32_t counts[6];
    // The tick is computed once per run and kept in a local, so a configuration altered during the
    // run does not change the pace until the next Start. managerLock is left before stateLock is
    // taken, because the reverse nesting would break the lock order.
    ZelMutexLock(&manager->managerLock);
    uint32_t tick = ZelResourceManagerComputeTick(&manager->configuration, counts);
    manager->tickMsec = tick;
    manager->cpuTickCount = counts[0];
    manager->sendChangeTickCount = counts[1];
    manager->sendSteadyTickCount = counts[2];
    manager->receiveChangeTickCount = counts[3];
    manager->receiveSteadyTickCount = counts[4];
    manager->periodicTickCount = counts[5];
    ZelMutexUnlock(&manager->managerLock);
    ZelMutexLock(&manager->stateLock);
    // Start holds stateLock until it returns, so this test waits for its outcome. If Stop gets in
    // first, the loop ends without a single step.
    while (manager->runState == ZEL_RM_RUN_Running)
    {
        /* The step under the state lock, before it calls the owner. */
        ZEL_TEST_HOOK("ZelResourceManagerRun_");
        ZelResourceManagerComputeUtilization(manager);
        // The lock is left during the wait so that Start and Stop can get in, and the state is
        // tested again once it is retaken.
        ZelMutexUnlock(&manager->stateLock);
        // Converts milliseconds to nanoseconds: a tick of 500 waits up to 500,000,000 ns. The
        // result is not needed, since a timeout and a post from Stop both lead back to the
        // runState test.
        ZelBinarySemaphoreWait(&manager->wakeUp, (ZelTime)tick * 1000000);
        ZelMutexLock(&manager->stateLock);
    }
    ZelMutexUnlock(&manager->stateLock);
    return 0;
}

// Returns true without a second thread if the manager already runs. During a Stop it waits for the
// cleanup to finish and then starts afresh.
ZelBool ZelResourceManagerStart(ZelResourceManager* manager)
{
    ZelMutexLock(&manager->stateLock);
    // A loop and not a single test, because the state may have changed again by the time this
    // waiter holds the lock. If another Start was quicker, the state is Running and the block
    // below is skipped.
    while (manager->runState == ZEL_RM_RUN_Stopping)
    {
        ++manager->stateWaiters;
        ZelConditionWait(&manager->stateCondition);
        --manager->stateWaiters;
    }
    ZelBool result = ZEL_TRUE;
    if (manager->runState == ZEL_RM_RUN_Stopped)
    {
        SetRunState_(manager, ZEL_RM_RUN_Running);
        if (ZelThreadConstruct(&manager->thread, "Resource Manager", ZelThreadGetMaxPriority(), 0,
                               ZelResourceManagerRun_, manager) == NULL)
        {
            // Back to Stopped, or later calls would take the manager for running and Stop would
            // join a thread that does not exist.
            SetRunState_(manager, ZEL_RM_RUN_Stopped);
            ZelConditionNotifyAll(&manager->stateCondition);
            result = ZEL_FALSE;
        }
        else if (!ZelThreadStart(&manager->thread))
        {
            SetRunState_(manager, ZEL_RM_RUN_Stopped);
            // Here the thread object was constructed but not started, so it is destructed without
            // a join.
            ZelThreadDestruct(&manager->thread);
            ZelConditionNotifyAll(&manager->stateCondition);
            result = ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&manager->stateLock);
    return result;
}

// Ends the run in three stages: announce Stopping, join without locks, then clean up under both
// locks. Just the caller that finds Running does this work; one that arrives during Stopping gets
// true at once, possibly before the thread has ended.
ZelBool ZelResourceManagerStop(ZelResourceManager* manager)
{
    ZelMutexLock(&manager->stateLock);
    if (manager->runState != ZEL_RM_RUN_Running)
    {
        ZelMutexUnlock(&manager->stateLock);
        return ZEL_TRUE;
    }
    SetRunState_(manager, ZEL_RM_RUN_Stopping);
    // The thread needs stateLock to leave its loop, so holding it across the join would deadlock.
    // The post cuts the current wait short instead of letting the tick run out.
    ZelMutexUnlock(&manager->stateLock);
    ZelBinarySemaphorePost(&manager->wakeUp);
    ZelMutexAssertNotHeld(&manager->stateLock);
    ZelMutexAssertNotHeld(&manager->managerLock);
    ZelThreadJoin(&manager->thread);
    ZelThreadDestruct(&manager->thread);
    // The reset comes after the join, as the thread could otherwise still be using the entries
    // being freed. stateLock is held until the cleanup is complete, so a waiting Start cannot
    // proceed with half-cleared state.
    ZelMutexLock(&manager->stateLock);
    SetRunState_(manager, ZEL_RM_RUN_Stopped);
    ZelMutexLock(&manager->managerLock);
    ZelResourceManagerResetState_(manager);
    ZelMutexUnlock(&manager->managerLock);
    ZelConditionNotifyAll(&manager->stateCondition);
    ZelMutexUnlock(&manager->stateLock);
    return ZEL_TRUE;
}

// The caller holds both locks and the thread has ended. Configuration, callbacks, clock, media
// session and focus source survive, while the sources and sinks are gone and have to be supplied
// again for the next run.
void ZelResourceManagerResetState_(ZelResourceManager* manager)
{
    ZelResourceUpdateClear(&manager->currentState);
    ZelResourceManagerConstraints* store = &manager->constraints;
    ZelVectorClear(&store->videoSources);
    ZelVectorClear(&store->audioSources);
    ZelVectorClear(&store->videoSinks);
    ZelVectorClear(&store->constraints);
    // The presence bits are cleared along with the lists, so none is left set for constraints that
    // have been removed.
    ZelBitVectorClearAll(&store->presence);
    ZelFreeEntries_(manager);
    ZelResourceManagerResetTileSamples(manager);
    ZelClearDynamic_(manager);
}

/* ---- queries ---- */

uint32_t ZelResourceManagerGetCpuUsage(ZelResourceManager* manager)
{
    ZelMutexLock(&manager->managerLock);
    uint32_t count = manager->configuration.cpu.sampleCount;
    uint64_t sum = 0;
    uint32_t valid = 0;
    uint32_t index = manager->cpuSampleIndex;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Steps backwards through the ring; adding count first keeps the unsigned value from going
        // below zero. With count 3 and index 0 the slots visited are 2, 1, 0.
        index = (index + count - 1) % count;
        if (manager->cpuSamples[index] != 0xFFFFFFFFu)
        {
            sum += manager->cpuSamples[index];
            ++valid;
        }
    }
    ZelMutexUnlock(&manager->managerLock);
    return valid == 0 ? 0 : (uint32_t)(sum / valid);
}

// Splits the estimated capacity of the processor by the CPU weights. With score 100, factor 2970,
// numerator 1 and denominator 2 the capacity is 148500; four equal weights give a share of 25
// percent, so the result is 1485 * 25 = 37125.
uint64_t ZelResourceManagerGetMaxPixelRate(ZelResourceManager* manager, ZelBool encode)
{
    ZelMutexLock(&manager->managerLock);
    // What is needed is copied under managerLock so that the session can be asked for its factor
    // after the lock is left.
    uint32_t weights[4];
    ZelResourceManagerConstraintsGetCpuWeights(&manager->constraints, weights);
    ZelResourceManagerConfig config = manager->configuration;
    const ZelProcessor* processor =
        manager->constraints.processor != NULL ? manager->constraints.processor : manager->processor;
    ZelMutexUnlock(&manager->managerLock);
    uint32_t factor = encode ? ZelResourceManagerGetCpuEncodeFactor(manager) : ZelResourceManagerGetCpuDecodeFactor(manager);
    // 0 means that there is no session, no table entry or no reported factor. The fixed factors
    // keep the result from collapsing to 0 in that case.
    if (factor == 0)
        factor = encode ? 2970u : 8910u;
    uint32_t score = ZelResourceManagerGetCpuScore(processor != NULL ? processor : ZelProcessorGetCurrent());
    // The cast on the first weight makes the whole addition 64-bit, so large weights do not wrap.
    // A zero sum is caught before it becomes a divisor.
    float sum = (float)((uint64_t)weights[0] + weights[1] + weights[2] + weights[3]);
    if (sum == 0.0f)
        return 0;
    float share = (float)weights[encode ? ZEL_RM_CPU_WEIGHT_VideoEncode : ZEL_RM_CPU_WEIGHT_VideoDecode] * 100.0f / sum;
    uint32_t denominator = config.cpu.capacityDenominator == 0 ? 1 : config.cpu.capacityDenominator;
    uint64_t capacity = (uint64_t)score * factor * config.cpu.capacityNumerator / denominator;
    return (uint64_t)(share * (float)(capacity / 100));
}

// This and the next three functions differ just in two flags: the first selects encode or decode,
// the second the CPU limit or the bandwidth limit.
uint64_t ZelResourceManagerGetCurrentCpuEncodePixelRate(ZelResourceManager* manager)
{
    return ZelResourceManagerGetPixelRateLimit_(manager, ZEL_TRUE, ZEL_TRUE);
}

uint64_t ZelResourceManagerGetCurrentBandwidthEncodePixelRate(ZelResourceManager* manager)
{
    return ZelResourceManagerGetPixelRateLimit_(manager, ZEL_TRUE, ZEL_FALSE);
}

uint64_t ZelResourceManagerGetCurrentCpuDecodePixelRate(ZelResourceManager* manager)
{
    return ZelResourceManagerGetPixelRateLimit_(manager, ZEL_FALSE, ZEL_TRUE);
}

uint64_t ZelResourceManagerGetCurrentBandwidthDecodePixelRate(ZelResourceManager* manager)
{
    return ZelResourceManagerGetPixelRateLimit_(manager, ZEL_FALSE, ZEL_FALSE);
}

/* ---- samples ---- */

static void ZelAddSample_(ZelResourceManager* manager, ZelResourceManagerBandwidthSample* ring, uint32_t* index,
                          uint32_t available, uint32_t usage)
{
    // The time is read through the replaceable clock before the lock is taken, so the clock
    // function runs without managerLock.
    ZelTime now = ZelResourceManagerGetTime(manager);
    ZelMutexLock(&manager->managerLock);
    // The index is read and advanced under the lock, so two reporting threads cannot write the
    // same slot. After slot 999 it returns to 0 and the oldest samples are overwritten.
    ZelResourceManagerBandwidthSample* slot = &ring[*index];
    slot->usage = usage;
    slot->available = available;
    slot->time = now;
    *index = (*index + 1) % ZEL_RM_BANDWIDTH_SAMPLE_SLOTS;
    ZelMutexUnlock(&manager->managerLock);
}

void ZelResourceManagerAddSendBandwidthSample(ZelResourceManager* manager, uint32_t available, uint32_t usage)
{
    // An available value of 0xFFFFFFFF is stored as 0 in the send ring. The receive ring gets its
    // value unchanged, so code that reads both must not treat that value alike.
    ZelAddSample_(manager, manager->sendSamples, &manager->sendSampleIndex, available == 0xFFFFFFFFu ? 0 : available,
                  usage);
}

void ZelResourceManagerAddReceiveBandwidthSample(ZelResourceManager* manager, uint32_t available, uint32_t usage)
{
    ZelAddSample_(manager, manager->receiveSamples, &manager->receiveSampleIndex, available, usage);
}

/* ---- module ---- */

static void ZelConstraintClassesUnregister_(void)
{
    // Gives the table below an uninitialize function without arguments or result.
    ZelConstraintClassesUnregister();
}

// The registry stands before the row that registers classes in it; a new row that relies on
// another belongs after it.
static const ZelModuleTableEntry kResourceManagerTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelResourceManagerLogInitialize_, NULL},
    {ZelResourceManagerUpdatesLogInitialize_, NULL},
    {ZelResourceManagerInputsLogInitialize_, NULL},
    {ZelConstraintClassRegistryInitialize, ZelConstraintClassRegistryUninitialize},
    {ZelConstraintClassesRegister, ZelConstraintClassesUnregister_},
};

static int32_t gResourceManagerStarts_ = 0;

// Must be paired with ZelResourceManagerUninitialize, which passes the same table and the same
// counter.
ZelBool ZelResourceManagerInitialize(void)
{
    return ZelModuleTableInitialize(kResourceManagerTable_, ZEL_ARRAY_SIZE(kResourceManagerTable_),
                                    &gResourceManagerStarts_);
}

void ZelResourceManagerUninitialize(void)
{
    ZelModuleTableUninitialize(kResourceManagerTable_, ZEL_ARRAY_SIZE(kResourceManagerTable_),
                               &gResourceManagerStarts_);
}

/* ---- the media session ---- */

/* The table is set before the first operation and never changes, so it is read without a lock.
   An answer that reports back to this manager on the same thread (a retired encoder of a sender
   whose last reference it dropped) takes managerLock again, as it is recursive. The retirement also
   waits for the encoder's thread, which may wait for managerLock in its REZE callback: the CPU
   factors, asked over every sender, are therefore asked with the lock left. */
uint32_t ZelResourceManagerGetSourceType(ZelResourceManager* manager, const ZelString* sourceId)
{
    // A missing table or entry gives the unknown type, so callers need no check of their own for a
    // manager without a session.
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    if (ops == NULL || ops->getSourceType == NULL)
        return ZEL_RM_UNKNOWN_SOURCE_TYPE;
    return ops->getSourceType(manager->mediaSession, sourceId);
}

uint32_t ZelResourceManagerGetCpuEncodeFactor(ZelResourceManager* manager)
{
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    return ops != NULL && ops->getCpuEncodeFactor != NULL ? ops->getCpuEncodeFactor(manager->mediaSession) : 0;
}

uint32_t ZelResourceManagerGetCpuDecodeFactor(ZelResourceManager* manager)
{
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    return ops != NULL && ops->getCpuDecodeFactor != NULL ? ops->getCpuDecodeFactor(manager->mediaSession) : 0;
}

// A non-NULL result has to go back through ZelResourceManagerReleaseEncoder. NULL covers both a
// source without an encoder and a manager without a session.
void* ZelResourceManagerAcquireEncoder(ZelResourceManager* manager, const ZelString* sourceId)
{
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    return ops != NULL && ops->acquireEncoder != NULL ? ops->acquireEncoder(manager->mediaSession, sourceId) : NULL;
}

void ZelResourceManagerReleaseEncoder(ZelResourceManager* manager, void* encoder)
{
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    // NULL is accepted, so a caller can pass on the result of a failed acquire without testing it.
    if (encoder != NULL && ops != NULL && ops->releaseEncoder != NULL)
        ops->releaseEncoder(manager->mediaSession, encoder);
}

// Takes no lock, as Construct runs it before the record is shared and
// ZelResourceManagerResetState_ runs it with the locks already held.
void ZelResourceManagerResetTileSamples(ZelResourceManager* manager)
{
    for (uint32_t& sample : manager->tileSamples)
        sample = 100;
    manager->tileSampleIndex = 0;
    manager->tileRawAverage = 0;
    manager->tileFirstTime = ZEL_TRUE;
}
