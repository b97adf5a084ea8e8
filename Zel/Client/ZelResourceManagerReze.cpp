/*
 * Carries the result of a resource solve to the owners of the video sources, and carries an
 * encoder's REZE recommendation back into a new solve. The reporting passes share one pattern:
 * copy the stored configurations under managerLock, match them with the update by source id, call
 * the owner without the lock while a second list is built, then store that list under the lock.
 * ZelResourceManagerRequestRezeUpdate stands apart: it matches by source context, leaves the
 * stored list alone and hands the new size and frame rate to the encoder's REZE. Recommendations
 * arrive in ZelResourceManagerProcessRezeCallback, which turns them into input for
 * ZelResourceManagerProcessUpdate.
 */
#include "Zel/Client/ZelResourceManagerReze.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Client/ZelResourceManagerUtilization.h"
#include "Zel/Video/Common/ZelRezeRecommendation.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelSourceType.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

static int ZelMain_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

static int ZelUpdates_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates);
}

// A NULL level reads as 0, so a missing level and an explicit 0 compare equal in the mode test of
// ZelResourceManagerUpdateSourceConfiguration and look the same in the log.
static uint32_t ZelLevel_(const uint32_t* level)
{
    return level != NULL ? *level : 0;
}

// One field that differs from the invalid triple is enough, so 0 x 0 with a finite interval still
// counts as real. The answer decides between a full and a size-only report, and whether the
// activity pass keeps a source.
ZelBool ZelVideoSourceConfigurationIsReal(const ZelVideoSourceConfiguration* configuration)
{
    return configuration->width != 0 || configuration->height != 0 || configuration->frameInterval != INT64_MAX;
}

// The interval is in nanoseconds and the division drops the fraction: 33,333,333 gives 30, but
// 33,366,667 gives 29. Zero and negative intervals give 0 instead of reaching the division, and
// the INT64_MAX of the invalid configuration comes out as 0 too.
static uint32_t ZelFramesPerSecond_(int64_t interval)
{
    return interval > 0 ? (uint32_t)(1000000000 / interval) : 0;
}

ZelBool ZelResourceManagerCallSourceConfiguration(ZelResourceManager* manager, const ZelString* sourceId,
                                                  void* sourceContext,
                                                  const ZelVideoEncoderConfiguration* configuration,
                                                  void* encoder)
{
    if (manager->sourceConfigurationCallback == NULL)
        return ZEL_FALSE;
    // When no encoder is passed in, the source's own is acquired before the callback and released
    // after it, so the hold spans the whole call. An encoder supplied by the caller is passed
    // through; acquired is then NULL, and the caller's hold is not given up here.
    void* acquired = encoder == NULL ? ZelResourceManagerAcquireEncoder(manager, sourceId) : NULL;
    manager->sourceConfigurationCallback(manager, manager->sourceConfigurationUserData, sourceContext, configuration,
                                         encoder != NULL ? encoder : acquired);
    ZelResourceManagerReleaseEncoder(manager, acquired);
    return ZEL_TRUE;
}

// Constructs current, so it must come in unconstructed and the caller has to destruct it. Working
// on the copy lets the loops call owners without managerLock; pointers into the stored vector
// itself could go stale as soon as another thread replaced its contents.
static void ZelCopyCurrent_(ZelResourceManager* manager, const ZelVector<ZelVideoSourceConfiguration>* source,
                            ZelVector<ZelVideoSourceConfiguration>* current)
{
    ZelVectorConstructDefault(current, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    ZelVectorAssign(current, source);
    ZelMutexUnlock(&manager->managerLock);
}

// The finished list goes in as one assignment under the lock, so a reader holding managerLock sees
// the whole old list or the whole new one. The caller still owns list afterwards.
static void ZelReplaceCurrent_(ZelResourceManager* manager, ZelVector<ZelVideoSourceConfiguration>* target,
                               const ZelVector<ZelVideoSourceConfiguration>* list)
{
    ZelMutexLock(&manager->managerLock);
    ZelVectorAssign(target, list);
    ZelMutexUnlock(&manager->managerLock);
}

// Returns the first match, so later entries with a duplicate id are not seen. The result points
// into the vector and holds only until that vector changes; callers search the snapshot and the
// update, which stay fixed while the separate output list grows.
static const ZelVideoSourceConfiguration* ZelFindById_(const ZelVector<ZelVideoSourceConfiguration>* list,
                                                       const ZelString* id)
{
    for (const ZelVideoSourceConfiguration* c = list->begin; c != list->end; ++c)
        if (ZelStringEqual(&c->sourceId, id))
            return c;
    return NULL;
}

/* Bits 0 to 3 of a configuration; bits 1 to 3 only when `full`. True when the callback ran. */
static ZelBool ZelReportFull_(ZelResourceManager* manager, const ZelVideoSourceConfiguration* c, ZelBool full,
                              void* context)
{
    ZelVideoEncoderConfiguration encoder;
    // A failed construction gives the same answer as a missing callback: the owner was not told.
    if (ZelVideoEncoderConfigurationConstructDefault(&encoder, manager->allocator) == NULL)
        return ZEL_FALSE;
    encoder.width = c->width;
    encoder.height = c->height;
    encoder.frameInterval = c->frameInterval;
    // The presence bits mark the fields that were filled in. An invalid configuration goes out
    // with the size bit alone, as 0 x 0 at INT64_MAX.
    ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_Size);
    if (full)
    {
        ZelSharedPtrAssign(&encoder.operatingMode, &c->operatingMode);
        encoder.encoderThreads = c->encoderThreads;
        encoder.maxBitrate = c->maxBitrate;
        ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_OperatingMode);
        ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_EncoderThreads);
        ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_MaxBitrate);
    }
    ZelBool called =
        ZelResourceManagerCallSourceConfiguration(manager, &c->sourceId, context, &encoder, NULL);
    ZelVideoEncoderConfigurationDestruct(&encoder);
    return called;
}

/* Every new configuration of a source that is not current yet is reported in full and appended.
 * True when there was one; `called` is set when the callback ran for one. */
static ZelBool ZelReportNewSources_(ZelResourceManager* manager,
                                    const ZelVector<ZelVideoSourceConfiguration>* current,
                                    const ZelResourceUpdate* update,
                                    ZelVector<ZelVideoSourceConfiguration>* list, ZelBool* called)
{
    ZelBool reported = ZEL_FALSE;
    for (const ZelVideoSourceConfiguration* n = update->videoSources.begin; n != update->videoSources.end; ++n)
    {
        // Membership is tested against the old snapshot, not the growing list: a source the caller
        // has already dealt with is in the snapshot and so is not reported twice.
        if (ZelFindById_(current, &n->sourceId) != NULL)
            continue;
        // The flag is raised here but never cleared, so the caller must start it at false. The
        // return value counts a new source even when no callback ran, which is why the two answers
        // are kept apart.
        if (ZelReportFull_(manager, n, ZelVideoSourceConfigurationIsReal(n), n->sourceContext))
            *called = ZEL_TRUE;
        reported = ZEL_TRUE;
        ZelVectorPushBack(list, n);
    }
    return reported;
}

// Opens a pass by constructing both vectors. ZelEndLists_ has to close it on every way out; a
// return in between would leak both vectors and lose the list that was built.
static void ZelBeginLists_(ZelResourceManager* manager, const ZelVector<ZelVideoSourceConfiguration>* source,
                           ZelVector<ZelVideoSourceConfiguration>* current,
                           ZelVector<ZelVideoSourceConfiguration>* list)
{
    ZelCopyCurrent_(manager, source, current);
    ZelVectorConstructDefault(list, manager->allocator);
}

// A source that the pass did not append to list disappears from the stored configurations here.
// That is how sources missing from the update are forgotten.
static void ZelEndLists_(ZelResourceManager* manager, ZelVector<ZelVideoSourceConfiguration>* target,
                         ZelVector<ZelVideoSourceConfiguration>* current,
                         ZelVector<ZelVideoSourceConfiguration>* list, ZelBool logSize)
{
    if (logSize)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "ConfigSize: %zu", (size_t)ZelVectorSize(list));
    ZelReplaceCurrent_(manager, target, list);
    ZelVectorDestruct(list);
    ZelVectorDestruct(current);
}

// Sorts the known sources into three cases. One that the update lacks or gives the invalid
// configuration is dropped. One already valid keeps its old entry, so the difference from the new
// values is still there for ZelResourceManagerUpdateSourceConfiguration to find. One not yet valid
// is reported with its new values and stored as valid.
void ZelResourceManagerUpdateSourceActivity(ZelResourceManager* manager,
                                            ZelVector<ZelVideoSourceConfiguration>* configurations,
                                            const ZelResourceUpdate* update)
{
    ZelVector<ZelVideoSourceConfiguration> current, list;
    ZelBeginLists_(manager, configurations, &current, &list);
    for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
    {
        const ZelVideoSourceConfiguration* n = ZelFindById_(&update->videoSources, &k->sourceId);
        if (n == NULL || !ZelVideoSourceConfigurationIsReal(n))
            continue;
        if (k->valid)
        {
            ZelVectorPushBack(&list, k);
            continue;
        }
        ZelVideoEncoderConfiguration encoder;
        if (ZelVideoEncoderConfigurationConstructDefault(&encoder, manager->allocator) != NULL)
        {
            encoder.width = n->width;
            encoder.height = n->height;
            encoder.frameInterval = n->frameInterval;
            ZelSharedPtrAssign(&encoder.operatingMode, &n->operatingMode);
            encoder.encoderThreads = n->encoderThreads;
            ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_Size);
            ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_OperatingMode);
            ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_EncoderThreads);
            ZelResourceManagerCallSourceConfiguration(manager, &n->sourceId, n->sourceContext, &encoder, NULL);
            ZelVideoEncoderConfigurationDestruct(&encoder);
        }
        // The flag is set on the stored copy, since the update is const. The push must have
        // succeeded first: after a failed one the last element would belong to another source, or
        // there would be none.
        if (ZelVectorPushBack(&list, n))
            ZelVectorBack(&list)->valid = ZEL_TRUE;
    }
    // New sources are recorded here without a callback. The search goes through the snapshot
    // because a source dropped above for an invalid configuration is absent from list, and
    // searching there would bring it straight back as new.
    for (const ZelVideoSourceConfiguration* n = update->videoSources.begin; n != update->videoSources.end; ++n)
        if (ZelFindById_(&current, &n->sourceId) == NULL)
            ZelVectorPushBack(&list, n);
    ZelEndLists_(manager, configurations, &current, &list, ZEL_TRUE);
}

// Each known source is judged by its new configuration alone, so one that stays invalid is told
// again on every call. A source with a real configuration keeps its old entry; storing the new one
// here would hide a change that nobody has reported yet.
ZelBool ZelResourceManagerNotifySourceFail(ZelResourceManager* manager,
                                           ZelVector<ZelVideoSourceConfiguration>* configurations,
                                           const ZelResourceUpdate* update)
{
    ZelBool called = ZEL_FALSE;
    ZelVector<ZelVideoSourceConfiguration> current, list;
    ZelBeginLists_(manager, configurations, &current, &list);
    for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
    {
        const ZelVideoSourceConfiguration* n = ZelFindById_(&update->videoSources, &k->sourceId);
        if (n == NULL)
            continue;
        if (ZelVideoSourceConfigurationIsReal(n))
        {
            ZelVectorPushBack(&list, k);
            continue;
        }
        if (ZelReportFull_(manager, n, ZEL_FALSE, k->sourceContext))
            called = ZEL_TRUE;
        // The invalid configuration replaces the old entry, so a real size in a later update
        // differs from what is stored.
        ZelVectorPushBack(&list, n);
    }
    // New sources with a real configuration are reported here as well, in full, so a true result
    // does not by itself mean that a source failed.
    ZelReportNewSources_(manager, &current, update, &list, &called);
    ZelEndLists_(manager, configurations, &current, &list, ZEL_TRUE);
    return called;
}

// Compares the old and new entry field by field and sends the owner the fields that differ, each
// group marked by its presence bit. The new entry is then stored, so the same change is not found
// again by the next call.
ZelBool ZelResourceManagerUpdateSourceConfiguration(ZelResourceManager* manager,
                                                    ZelVector<ZelVideoSourceConfiguration>* configurations,
                                                    const ZelResourceUpdate* update, ZelBool updateCameras,
                                                    ZelBool updateOthers)
{
    ZelBool result = ZEL_FALSE;
    ZelVector<ZelVideoSourceConfiguration> current, list;
    ZelBeginLists_(manager, configurations, &current, &list);
    for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
    {
        const ZelVideoSourceConfiguration* n = ZelFindById_(&update->videoSources, &k->sourceId);
        if (n == NULL)
            continue;
        /* Asked without managerLock: the answer may report a retired encoder back under that lock. */
        ZelBool camera = ZelResourceManagerGetSourceType(manager, &k->sourceId) == ZEL_SOURCETYPE_InteractiveVideo;
        // A source of the kind not selected keeps its old entry. Its change therefore stays
        // outstanding until a call that selects that kind; storing the new entry would lose it.
        if (!(camera ? updateCameras : updateOthers))
        {
            ZelVectorPushBack(&list, k);
            continue;
        }
        // Width, height and interval share one presence bit, so a change in one sends all three:
        // going from 1280x720 at 30 fps to 1280x720 at 15 still carries the 1280 and the 720.
        ZelBool sizeChanged = k->width != n->width || k->height != n->height || k->frameInterval != n->frameInterval;
        // Modes are compared by object identity here, so two objects with equal levels count as
        // different for now. The level comparison further down then leaves the mode bit clear.
        ZelBool same = !sizeChanged && k->operatingMode.object == n->operatingMode.object &&
                       k->encoderThreads == n->encoderThreads && k->maxBitrate == n->maxBitrate &&
                       k->minBitrate == n->minBitrate;
        // A source that is not valid yet takes the new values silently;
        // ZelResourceManagerUpdateSourceActivity reports them when it activates the source.
        if (same || !k->valid)
        {
            ZelVectorPushBack(&list, n);
            continue;
        }
        ZelVideoEncoderConfiguration encoder;
        if (ZelVideoEncoderConfigurationConstructDefault(&encoder, manager->allocator) != NULL)
        {
            if (sizeChanged)
            {
                encoder.width = n->width;
                encoder.height = n->height;
                encoder.frameInterval = n->frameInterval;
                ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_Size);
                ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(),
                        "Changing encode resolution to match resource update changes. New resolution: %ux%u @ %u",
                        n->width, n->height, ZelFramesPerSecond_(n->frameInterval));
                result = ZEL_TRUE;
            }
            const ZelSharedPtr* a = &k->operatingMode;
            const ZelSharedPtr* b = &n->operatingMode;
            /* The framerate level alone is no change of mode. */
            if (ZelLevel_(ZelVideoOperatingModeGetComplexity(a)) != ZelLevel_(ZelVideoOperatingModeGetComplexity(b)) ||
                ZelLevel_(ZelVideoOperatingModeGetBitrate(a)) != ZelLevel_(ZelVideoOperatingModeGetBitrate(b)) ||
                ZelLevel_(ZelVideoOperatingModeGetScalability(a)) != ZelLevel_(ZelVideoOperatingModeGetScalability(b)))
            {
                ZelSharedPtrAssign(&encoder.operatingMode, b);
                ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_OperatingMode);
                result = ZEL_TRUE;
            }
            if (k->encoderThreads != n->encoderThreads)
            {
                encoder.encoderThreads = n->encoderThreads;
                ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_EncoderThreads);
                result = ZEL_TRUE;
            }
            if (k->maxBitrate != n->maxBitrate)
            {
                encoder.maxBitrate = n->maxBitrate;
                ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_MaxBitrate);
                result = ZEL_TRUE;
            }
            if (k->minBitrate != n->minBitrate)
            {
                encoder.minBitrate = n->minBitrate;
                ZelBitVectorSet(&encoder.presence, ZEL_ENCODERCONFIG_BIT_MinBitrate);
                result = ZEL_TRUE;
            }
            // The callback runs even when no bit was set, as when only the framerate level
            // differs. The presence set is then empty and result keeps its value.
            ZelResourceManagerCallSourceConfiguration(manager, &k->sourceId, k->sourceContext, &encoder, NULL);
            ZelVideoEncoderConfigurationDestruct(&encoder);
        }
        ZelVectorPushBack(&list, n);
    }
    ZelBool called = ZEL_FALSE;
    // The called flag plays no part in the answer: a new source makes the result true even if no
    // callback is registered.
    if (ZelReportNewSources_(manager, &current, update, &list, &called))
        result = ZEL_TRUE;
    ZelEndLists_(manager, configurations, &current, &list, ZEL_FALSE);
    return result;
}

void ZelResourceManagerSendRezeOperatingPoint_(ZelResourceManager* manager,
                                               const ZelVideoSourceConfiguration* configuration)
{
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    if (ops == NULL || ops->setEncoderRezeInput == NULL)
        return;
    ZelVideoResolutionAndRate point = {configuration->width, configuration->height,
                                   ZelFramesPerSecond_(configuration->frameInterval)};
    ZelMutexLock(&manager->managerLock);
    // Only a count leaves the lock, not the entries, so the loop after the unlock cannot touch an
    // entry that has been removed meanwhile.
    uint32_t matches = 0;
    for (ZelResourceManagerSourceEntry** e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
        if ((*e)->rezeSetUp && ZelStringEqual(&(*e)->sourceId, &configuration->sourceId))
            ++matches;
    ZelMutexUnlock(&manager->managerLock);
    /* The session finds the encoder by id; it is asked once per entry set up for the source. */
    for (uint32_t i = 0; i < matches; ++i)
        ops->setEncoderRezeInput(manager->mediaSession, &configuration->sourceId, NULL, NULL, manager, &point, NULL);
}

// Only asks for a change and does not store the new values. As long as the stored configuration
// stays as it is, a further call with the same update asks again.
void ZelResourceManagerRequestRezeUpdate(ZelResourceManager* manager,
                                         ZelVector<ZelVideoSourceConfiguration>* configurations,
                                         const ZelResourceUpdate* update)
{
    ZelVector<ZelVideoSourceConfiguration> current;
    ZelCopyCurrent_(manager, configurations, &current);
    for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
    {
        const ZelVideoSourceConfiguration* n = NULL;
        // The first entry with the same source context wins; ids are not compared in this pass.
        for (const ZelVideoSourceConfiguration* c = update->videoSources.begin; c != update->videoSources.end; ++c)
            if (c->sourceContext == k->sourceContext)
            {
                n = c;
                break;
            }
        // A change of bitrate, threads or mode alone is skipped, because an operating point
        // carries only size and frame rate.
        if (n == NULL || (n->width == k->width && n->height == k->height && n->frameInterval == k->frameInterval))
            continue;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "Requesting new operating point from pace: %ux%u @ %u", n->width,
                n->height, ZelFramesPerSecond_(n->frameInterval));
        ZelResourceManagerSendRezeOperatingPoint_(manager, n);
    }
    ZelVectorDestruct(&current);
}

void ZelResourceManagerProcessRezeCallback(ZelResourceManager* manager, const ZelRezeRecommendation* recommendation)
{
    ZelBool resolution = ZelRezeRecommendationGetResolutionChange(recommendation);
    ZelBool frameRate = ZelRezeRecommendationGetFrameRateChange(recommendation);
    ZelBool bitrate = ZelRezeRecommendationGetBitrateRangeChange(recommendation);
    ZelBool mode = ZelRezeRecommendationGetOperatingModeChange(recommendation);
    const ZelString* id = ZelRezeRecommendationGetSourceId(recommendation);
    // With none of the four change flags set there is nothing to solve for, so this returns before
    // taking the lock or copying the entries.
    if (!resolution && !frameRate && !bitrate && !mode)
        return;
    ZelVector<ZelResourceManagerSourceEntry*> entries;
    ZelVectorConstructDefault(&entries, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    // Copies the pointers, not the entries, so that managerLock can be free during each update. An
    // entry may be gone by the time its turn comes, hence the fresh check inside the loop.
    ZelVectorAssign(&entries, &manager->sourceEntries);
    ZelMutexUnlock(&manager->managerLock);
    for (ZelResourceManagerSourceEntry** e = entries.begin; e != entries.end; ++e)
    {
        /* The id is read from the report: the entry may go while this runs, and the update checks it again. */
        ZelMutexLock(&manager->managerLock);
        // The membership test has to stand first: the && then keeps the id of an entry that is
        // gone from being read.
        ZelBool match = ZelResourceManagerHasSourceEntry(manager, *e) && ZelStringEqual(&(*e)->sourceId, id);
        ZelMutexUnlock(&manager->managerLock);
        if (!match)
            continue;
        // These are read whether or not their flag is set; the flags copied into the input say
        // which of them changed.
        uint32_t width = ZelRezeRecommendationGetWidth(recommendation);
        uint32_t height = ZelRezeRecommendationGetHeight(recommendation);
        uint32_t fps = ZelRezeRecommendationGetFrameRate(recommendation);
        uint32_t low = ZelRezeRecommendationGetMinBitrate(recommendation);
        uint32_t high = ZelRezeRecommendationGetMaxBitrate(recommendation);
        const ZelSharedPtr* recommended = ZelRezeRecommendationGetOperatingMode(recommendation);
        ZelResourceManagerInput input;
        ZelResourceManagerInputConstructDefault(&input, manager->allocator);
        const char* text = ZelStringCStr(id);
        if (resolution)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "REZE callback requesting resolution change to (%dx%d) sourceId=%s",
                    (int)width, (int)height, text);
        if (frameRate)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "REZE callback requesting framerate change to %d fps for sourceId=%s",
                    (int)fps, text);
        if (bitrate)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(),
                    "REZE callback indicating bitrate Range change to (%d,%d) for sourceId=%s", (int)low, (int)high,
                    text);
        if (mode)
        {
            uint32_t complexity = ZelLevel_(ZelVideoOperatingModeGetComplexity(recommended));
            uint32_t rate = ZelLevel_(ZelVideoOperatingModeGetBitrate(recommended));
            uint32_t scalability = ZelLevel_(ZelVideoOperatingModeGetScalability(recommended));
            uint32_t framerate = ZelLevel_(ZelVideoOperatingModeGetFramerate(recommended));
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(),
                    "REZE callback requesting operating mode change to (%d,%d,%d) for sourceId=%s", (int)complexity,
                    (int)rate, (int)scalability, text);
            // A mode change has no flag of its own in the input: rezeOperatingMode is filled in
            // only here and otherwise keeps its default. The four levels go into a new mode
            // object, including the framerate level, which the log line leaves out.
            ZelSharedPtr_ZelVideoOperatingModeConstruct(&input.rezeOperatingMode, complexity, rate, scalability,
                                                        framerate, manager->allocator);
        }
        input.rezeSource = *e;
        input.rezeWidth = width;
        input.rezeHeight = height;
        input.rezeFrameRate = fps;
        // Only the lower end of the bitrate range enters the update; the upper end is used for the
        // log alone.
        input.rezeBitrate = low;
        input.rezeResolution = resolution;
        input.rezeFrameRateFlag = frameRate;
        input.rezeBitrateFlag = bitrate;
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Reze);
        // Runs once per matching entry, so two entries with the same id lead to two updates, each
        // with its own rezeSource.
        ZelResourceManagerProcessUpdate(manager, &input);
        ZelResourceManagerInputDestruct(&input);
    }
    ZelVectorDestruct(&entries);
}
