#ifndef ZEL_CLIENT_ZELRESOURCEMANAGER_H
#define ZEL_CLIENT_ZELRESOURCEMANAGER_H

#include "Zel/Client/ZelResourceUpdate.h"
#include "Zel/Client/ZelVideoEncoderConfiguration.h"
#include "Zel/Video/Common/ZelVideoResolutionAndRate.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelThread.h"
#include "schemas/Protocol/ZelShowParameters.h"

typedef struct ZelResourceManager ZelResourceManager;
typedef struct ZelRezeRecommendation ZelRezeRecommendation;
typedef struct ZelProcessor ZelProcessor;


typedef void (*ZelRezeCallback)(ZelResourceManager* manager, const ZelRezeRecommendation* recommendation);

/* What the manager asks of its media session. The session fills the table and its context
   beside the callbacks; a missing entry answers as a session without senders. The manager never
   calls these while it holds one of its locks, so the session may take its own lock inside. */
typedef struct ZelResourceManagerMediaSessionOps
{
    /* The source type registered for a local source, 6 when the session has no sender for it. */
    uint32_t (*getSourceType)(void* session, const ZelString* sourceId);
    /* Pixel rate per CPU-score unit averaged over the encoders (decoders); 0 when none reports one. */
    uint32_t (*getCpuEncodeFactor)(void* session);
    uint32_t (*getCpuDecodeFactor)(void* session);
    /* The encoder of a local source's sender, or NULL; each acquire is released. */
    void* (*acquireEncoder)(void* session, const ZelString* sourceId);
    void (*releaseEncoder)(void* session, void* encoder);
    /* Over the active senders of a type: nominal rates (0 without an encoder), preferred (-1 without). */
    uint64_t (*getNominalBitRateSum)(void* session, uint32_t sourceType);
    int64_t (*getPreferredBitRateSum)(void* session, uint32_t sourceType);
    /* Of one local source's sender; 0 when there is none. */
    uint32_t (*getTargetEncodeBitRate)(void* session, const ZelString* sourceId);
    uint32_t (*getNominalBitRate)(void* session, const ZelString* sourceId);
    /* Hands the REZE input to the encoder (the given one, else the source's own); nothing without one. */
    void (*setEncoderRezeInput)(void* session, const ZelString* sourceId, void* encoder, ZelRezeCallback callback,
                                ZelResourceManager* manager, const ZelVideoResolutionAndRate* point,
                                const ZelVector<ZelVideoResolutionAndRate>* points);
    /* The encoder's graceful-degradation operation. */
    void (*setEncoderGracefulDegradation)(void* session, void* encoder, uint32_t first, uint32_t second);
    /* Applies show parameters (or none) to the source's sender and returns its answer; 0 when unknown. */
    uint32_t (*setSourceShowParameters)(void* session, const ZelString* sourceId, const ZelShowParameters* parameters);
    /* The current ABA bit rate, -1 without an estimate. */
    int32_t (*getAbaBitRate)(void* session);
} ZelResourceManagerMediaSessionOps;

#define ZEL_RM_TILE_SAMPLE_COUNT 30u
#define ZEL_RM_UNKNOWN_SOURCE_TYPE 6u
#define ZEL_RM_BANDWIDTH_SAMPLE_SLOTS 1000u

/* Run states. */
#define ZEL_RM_RUN_Running 0u
#define ZEL_RM_RUN_Stopping 1u
#define ZEL_RM_RUN_Stopped 2u

/* Bandwidth usage levels. */
#define ZEL_RM_USAGE_Low 0u
#define ZEL_RM_USAGE_Normal 1u
#define ZEL_RM_USAGE_High 2u

/* Bandwidth measurement states. */
#define ZEL_RM_MEASURE_Off 0u
#define ZEL_RM_MEASURE_Change 1u
#define ZEL_RM_MEASURE_Steady 2u
#define ZEL_RM_MEASURE_ChangeHold 3u
#define ZEL_RM_MEASURE_SteadyHold 4u

/* One local video source as the manager tracks it. */
typedef struct ZelResourceManagerSourceEntry
{
    ZelString sourceId;
    ZelShowParameters showParameters;
    void* encoder;
    ZelBool rezeSetUp;
    uint32_t encoderState; /* 0 none yet, 1 created, 2 destroyed and to be replaced */
    uint32_t further;
} ZelResourceManagerSourceEntry;

/* Copies everything but the encoder. */
ZelResourceManagerSourceEntry* ZelResourceManagerSourceEntryConstructCopy(ZelResourceManagerSourceEntry* entry,
                                                                          const ZelResourceManagerSourceEntry* other);
ZelResourceManagerSourceEntry* ZelResourceManagerSourceEntryConstruct(ZelResourceManagerSourceEntry* entry,
                                                                      const char* sourceId,
                                                                      const ZelShowParameters* show,
                                                                      ZelAllocator* allocator);
void ZelResourceManagerSourceEntryDestruct(ZelResourceManagerSourceEntry* entry);

typedef struct ZelResourceManagerBandwidthSample
{
    uint32_t usage;
    uint32_t available;
    ZelTime time; /* 0: empty slot */
} ZelResourceManagerBandwidthSample;

typedef void (*ZelResourceManagerSourceConfigurationCallback)(ZelResourceManager* manager, void* userData,
                                                              void* sourceContext,
                                                              const ZelVideoEncoderConfiguration* configuration,
                                                              void* encoder);
typedef void (*ZelResourceManagerUpdateCallback)(ZelResourceManager* manager, void* userData);
typedef void (*ZelResourceManagerSinkConfigurationCallback)(ZelResourceManager* manager, void* userData,
                                                            const ZelVideoSinkConfiguration* configuration);
typedef void (*ZelResourceManagerSinkCountCallback)(ZelResourceManager* manager, void* userData, uint32_t count);

/* The manager record, embedded by its media session. The state lock guards runState (written
   atomically, so that it can be read without the lock) and is always taken before managerLock,
   which guards everything else. */
struct ZelResourceManager
{
    ZelThread thread;
    ZelBinarySemaphore wakeUp;
    uint32_t runState;
    const ZelProcessor* processor;
    ZelResourceManagerConfig configuration;
    ZelResourceManagerConstraints constraints;
    ZelResourceUpdate currentState;
    ZelBool enabled;
    ZelBool bitrateConstraint;
    /* The owner's choice after construction: true in a call, false in a room. */
    ZelBool option;
    ZelBool startupPhase;
    uint32_t sendBandwidthLevel;
    ZelTime normalLevelTime;
    ZelString focusSourceId;
    /* Smoothing of the number of video sinks. */
    uint32_t tileSamples[ZEL_RM_TILE_SAMPLE_COUNT];
    uint32_t tileSampleIndex;
    uint32_t tileRawAverage;
    ZelBool tileFirstTime;
    /* CPU evaluation. */
    uint32_t cpuSamples[ZEL_RESOURCE_MANAGER_CPU_SAMPLE_SLOTS];
    uint32_t cpuSampleIndex;
    uint32_t lastCpuUsage;
    ZelTime lastCpuUpdateTime; /* start of the silence period, 0 for none */
    ZelProcessorTimes cpuTimes[2]; /* previous, latest */
    ZelBool cpuTimesValid;
    /* Bandwidth. */
    ZelResourceManagerBandwidthSample sendSamples[ZEL_RM_BANDWIDTH_SAMPLE_SLOTS];
    uint32_t sendSampleIndex;
    ZelResourceManagerBandwidthSample receiveSamples[ZEL_RM_BANDWIDTH_SAMPLE_SLOTS];
    uint32_t receiveSampleIndex;
    uint32_t sendState;
    ZelTime sendEnableTime;
    ZelTime sendStateTime;
    uint32_t receiveState;
    ZelTime receiveEnableTime;
    ZelTime receiveStateTime;
    ZelMutex stateLock; /* recursive */
    ZelCondition stateCondition;
    uint32_t stateWaiters;
    ZelMutex managerLock; /* recursive */
    /* Tick divisors (counts) and counters, set by the thread at its start. */
    uint32_t tickMsec;
    uint32_t cpuTickCount;
    uint32_t sendChangeTickCount;
    uint32_t sendSteadyTickCount;
    uint32_t receiveChangeTickCount;
    uint32_t receiveSteadyTickCount;
    uint32_t periodicTickCount;
    uint32_t cpuTickCounter;
    uint32_t sendTickCounter;
    uint32_t receiveTickCounter;
    uint32_t periodicTickCounter;
    ZelVector<ZelResourceManagerSourceEntry*> sourceEntries;
    ZelResourceManagerSourceConfigurationCallback sourceConfigurationCallback;
    void* sourceConfigurationUserData;
    ZelResourceManagerUpdateCallback updateCallback;
    void* updateUserData;
    ZelResourceManagerSinkConfigurationCallback sinkConfigurationCallback;
    void* sinkConfigurationUserData;
    ZelResourceManagerSinkCountCallback sinkCountCallback;
    void* sinkCountUserData;
    const ZelResourceManagerMediaSessionOps* mediaSessionOps;
    void* mediaSession;
    /* The monotonic clock (ns); tests replace it to drive the time windows. */
    ZelTime (*getTime)(void* context);
    void* timeContext;
    ZelAllocator* allocator;
};

/* NULL, with everything undone, when the configuration is refused or a step fails. */
ZelResourceManager* ZelResourceManagerConstruct(ZelResourceManager* manager, ZelBool enabled,
                                                const ZelResourceManagerConfig* configuration,
                                                const ZelResourceManagerConstraints* constraints, void* owner,
                                                ZelAllocator* allocator);
void ZelResourceManagerDestruct(ZelResourceManager* manager);
/* Stop must not be called under a lock that the manager's callbacks take: it joins the thread. */
ZelBool ZelResourceManagerStart(ZelResourceManager* manager);
ZelBool ZelResourceManagerStop(ZelResourceManager* manager);

/* The tick (ms) and the six tick counts of a configuration: CPU, send change, send steady,
   receive change, receive steady, periodic. */
uint32_t ZelResourceManagerComputeTick(const ZelResourceManagerConfig* config, uint32_t counts[6]);

uint32_t ZelResourceManagerGetCpuUsage(ZelResourceManager* manager);
uint64_t ZelResourceManagerGetMaxPixelRate(ZelResourceManager* manager, ZelBool encode);
uint64_t ZelResourceManagerGetCurrentCpuEncodePixelRate(ZelResourceManager* manager);
uint64_t ZelResourceManagerGetCurrentBandwidthEncodePixelRate(ZelResourceManager* manager);
uint64_t ZelResourceManagerGetCurrentCpuDecodePixelRate(ZelResourceManager* manager);
uint64_t ZelResourceManagerGetCurrentBandwidthDecodePixelRate(ZelResourceManager* manager);

void ZelResourceManagerAddSendBandwidthSample(ZelResourceManager* manager, uint32_t available, uint32_t usage);
void ZelResourceManagerAddReceiveBandwidthSample(ZelResourceManager* manager, uint32_t available, uint32_t usage);

ZelBool ZelResourceManagerInitialize(void);
void ZelResourceManagerUninitialize(void);

/* The media session's answers. None holds a manager lock while the session runs. */
uint32_t ZelResourceManagerGetSourceType(ZelResourceManager* manager, const ZelString* sourceId);
uint32_t ZelResourceManagerGetCpuEncodeFactor(ZelResourceManager* manager);
uint32_t ZelResourceManagerGetCpuDecodeFactor(ZelResourceManager* manager);
void* ZelResourceManagerAcquireEncoder(ZelResourceManager* manager, const ZelString* sourceId);
void ZelResourceManagerReleaseEncoder(ZelResourceManager* manager, void* encoder);

/* Now, on the manager's clock. */
ZelTime ZelResourceManagerGetTime(const ZelResourceManager* manager);

/* Tile samples all 100, index and average 0, first time set. */
void ZelResourceManagerResetTileSamples(ZelResourceManager* manager);
/* Empties the dynamic state: configurations, the store's lists, entries, rings and measurements. */
void ZelResourceManagerResetState_(ZelResourceManager* manager);

#endif
