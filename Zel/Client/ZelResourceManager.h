#ifndef ZEL_CLIENT_ZELRESOURCEMANAGER_H
#define ZEL_CLIENT_ZELRESOURCEMANAGER_H

#include "Zel/Client/ZelResourceUpdate.h"
#include "Zel/Os/ZelMutex.h"

/* What the manager asks of its media session. The session fills the table and its context
   beside the callbacks; without a table sources are of type 6 and the factors 0. */
typedef struct ZelResourceManagerMediaSessionOps
{
    /* The source type registered for a local source, 6 when the session has no sender for it. */
    uint32_t (*getSourceType)(void* session, const ZelString* sourceId);
    /* Pixel rate per CPU-score unit averaged over the encoders (decoders); 0 when none reports one. */
    uint32_t (*getCpuEncodeFactor)(void* session);
    uint32_t (*getCpuDecodeFactor)(void* session);
} ZelResourceManagerMediaSessionOps;

#define ZEL_RM_TILE_SAMPLE_COUNT 30u
#define ZEL_RM_UNKNOWN_SOURCE_TYPE 6u

/* The manager record. The solver reads the members below; it runs under managerLock. */
typedef struct ZelResourceManager
{
    ZelResourceManagerConfig configuration;
    ZelResourceManagerConstraints constraints;
    ZelResourceUpdate currentState;
    /* Smoothing of the number of video sinks. */
    uint32_t tileSamples[ZEL_RM_TILE_SAMPLE_COUNT];
    uint32_t tileSampleIndex;
    uint32_t tileRawAverage;
    ZelBool tileFirstTime;
    ZelMutex managerLock; /* recursive */
    const ZelResourceManagerMediaSessionOps* mediaSessionOps;
    void* mediaSession;
    ZelAllocator* allocator;
} ZelResourceManager;

/* The media session's answers, taking the manager lock around each call. */
uint32_t ZelResourceManagerGetSourceType(ZelResourceManager* manager, const ZelString* sourceId);
uint32_t ZelResourceManagerGetCpuEncodeFactor(ZelResourceManager* manager);
uint32_t ZelResourceManagerGetCpuDecodeFactor(ZelResourceManager* manager);

/* Tile samples all 100, index and average 0, first time set. */
void ZelResourceManagerResetTileSamples(ZelResourceManager* manager);

#endif
