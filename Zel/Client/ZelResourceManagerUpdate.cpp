/*
 * Turns resource inputs (CPU load, send and receive bandwidth, show parameters, encoder
 * recommendations) into new source and sink configurations. ZelResourceManagerProcessUpdate writes
 * the changed limits into the live constraints, solves a private copy of them, and applies or
 * reports the result. A send-bandwidth change goes its own way: it picks one neighbouring
 * capability for the focus source, solves for that and publishes the new bit-rate limit only on
 * success. The live constraints and the current state are shared under managerLock, which is
 * released before the solver runs and before the owner's callbacks are called. The rest writes the
 * inputs and the outcome to the log.
 */
#include "Zel/Client/ZelResourceManagerUpdate.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerReze.h"
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <cmath>

static int ZelMain_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

static int ZelUpdates_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates);
}

static int ZelInputs_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Inputs);
}

// The operating mode getters answer a pointer that can be null; a missing level is logged as 0.
static uint32_t ZelLevel_(const uint32_t* level)
{
    return level != NULL ? *level : 0;
}

/* ---- shared steps ---- */

ZelBool ZelResourceManagerHasSourceEntry(const ZelResourceManager* manager, const ZelResourceManagerSourceEntry* entry)
{
    // The caller must hold managerLock. Only the pointer values are compared, so an entry that has
    // already been removed can be passed in: it is not dereferenced here. Callers rely on this to
    // test an entry before they read its fields.
    ZelMutexAssertHeld(&manager->managerLock);
    for (ZelResourceManagerSourceEntry* const* e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
        if (*e == entry)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Constructs copy from the live constraints while holding the lock, so the caller can then solve
// and change it unlocked. On true the caller owns copy and must destruct it; on false there is
// nothing to destruct, and the callers return at once.
ZelBool ZelResourceManagerCopyStore(ZelResourceManager* manager, ZelResourceManagerConstraints* copy)
{
    ZelMutexLock(&manager->managerLock);
    ZelBool ok = ZelResourceManagerConstraintsConstructCopy(copy, &manager->constraints) != NULL;
    ZelMutexUnlock(&manager->managerLock);
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Out of memory copying the constraints");
    return ok;
}

// Translates a mask of 1u << ZEL_RM_SUBPROBLEM_* values into the bit vector the solver takes. For
// example, a mask of 3 sets bits 0 and 1 and asks for encode and decode together; the single
// result then covers both. The caller constructs update beforehand and destructs it whatever the
// result.
ZelBool ZelResourceManagerSolveCopy(ZelResourceManager* manager, ZelResourceManagerConstraints* copy, uint32_t bits,
                                    ZelResourceUpdate* update)
{
    ZelBitVector request;
    ZelBitVectorConstructDefault(&request, manager->allocator);
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit))
            ZelBitVectorSet(&request, bit);
    ZelBool ok = ZelResourceManagerProcessConstraints(manager, copy, &request, update);
    ZelBitVectorDestruct(&request);
    return ok;
}

// A record that carries its own ranges has them expanded with the configured frame-rate step;
// otherwise the store's default list for that record is copied into out. The result still has to
// pass ZelVideoSourceConstraintsAllowsCapability, since the size and interval limits are not
// applied here.
void ZelResourceManagerGetCandidateCapabilities(const ZelResourceManagerConstraints* store,
                                                const ZelVideoSourceConstraints* record,
                                                const ZelResourceManagerConfig* config,
                                                ZelVector<ZelVideoCapability>* out)
{
    if (ZelBitVectorIsSet(&record->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges))
        ZelVideoSourceConstraintsGetCapabilities(record, config->video.frameRateStepNumerator,
                                                 config->video.frameRateStepDenominator, out);
    else
        ZelVectorAssign(out, ZelResourceManagerConstraintsGetDefaultCapabilities(store, record));
}

// Checks a capability against the record's size and frame interval limits. An absent limit allows
// everything, and the bounds themselves are allowed. Intervals run opposite to frame rates: a
// minimum interval of 33333333 ns refuses 16666666 ns, because 60 frames per second is faster than
// the permitted 30. Pixel-rate limits are not looked at.
ZelBool ZelVideoSourceConstraintsAllowsCapability(const ZelVideoSourceConstraints* record,
                                                  const ZelVideoCapability* c)
{
    const ZelVideoSourceConstraints* r = record;
    if (ZelVideoSourceConstraintsHasMaxWidth(r) && c->width > ZelVideoSourceConstraintsGetMaxWidth(r))
        return ZEL_FALSE;
    if (ZelVideoSourceConstraintsHasMinWidth(r) && c->width < ZelVideoSourceConstraintsGetMinWidth(r))
        return ZEL_FALSE;
    if (ZelVideoSourceConstraintsHasMaxHeight(r) && c->height > ZelVideoSourceConstraintsGetMaxHeight(r))
        return ZEL_FALSE;
    if (ZelVideoSourceConstraintsHasMinHeight(r) && c->height < ZelVideoSourceConstraintsGetMinHeight(r))
        return ZEL_FALSE;
    if (ZelVideoSourceConstraintsHasMinFrameInterval(r) &&
        c->frameInterval < ZelVideoSourceConstraintsGetMinFrameInterval(r))
        return ZEL_FALSE;
    if (ZelVideoSourceConstraintsHasMaxFrameInterval(r) &&
        c->frameInterval > ZelVideoSourceConstraintsGetMaxFrameInterval(r))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// The result points into the store's own vector, so it lasts only as long as that vector is
// unchanged, and for the live store only while managerLock is held. Null when no record has the
// id.
static ZelVideoSourceConstraints* ZelFindRecord_(ZelResourceManagerConstraints* store, const ZelString* id)
{
    for (ZelVideoSourceConstraints* r = store->videoSources.begin; r != store->videoSources.end; ++r)
        if (ZelStringEqual(&r->sourceId, id))
            return r;
    return NULL;
}

/* ---- frame-rate steps and required pixel rate ---- */

float ZelResourceManagerNextFrameRateStepUp_(float r, float m)
{
    // The steps are a quarter, a third, a half, three quarters and the whole of the maximum m. The
    // comparisons are strict, so a rate exactly on a step moves to the next one: with m = 30, 15
    // is not below 15 and gives 22.5. From three quarters upwards the answer is m.
    if (r < m / 4)
        return m / 4;
    if (r < m / 3)
        return m / 3;
    if (r < m / 2)
        return m / 2;
    if (r < 3 * m / 4)
        return 3 * m / 4;
    return m;
}

// Mirrors the step up, with each band open below and closed above, so a rate on a step moves to
// the one beneath it: with m = 30, 30 gives 22.5, 22.5 gives 15 and 15 gives 10. Rates of m / 3 or
// less end at m / 4, the lowest step.
float ZelResourceManagerNextFrameRateStepDown_(float r, float m)
{
    if (3 * m / 4 < r && r <= m)
        return 3 * m / 4;
    if (m / 2 < r && r <= 3 * m / 4)
        return m / 2;
    if (m / 3 < r && r <= m / 2)
        return m / 3;
    return m / 4;
}

// Finds the total encode pixel rate at which a split by preference weight gives each configured
// source its rate: pixelRate for the focus source, the current rate for the others. Each source
// needs sum * rate / weight, and the largest need wins. With weights 5 (focus, 27648000) and 10
// (other, 6912000) the sum is 15, the needs are 82944000 and 10368000, and the answer is 82944000.
// Answers 0 when the store cannot be copied. Takes managerLock itself.
uint64_t ZelResourceManagerComputeRequiredEncodePixelRate_(ZelResourceManager* manager, const ZelString* focusId,
                                                           uint64_t pixelRate)
{
    ZelResourceManagerConstraints store;
    if (!ZelResourceManagerCopyStore(manager, &store))
        return 0;
    ZelVector<ZelVideoSourceConfiguration> current;
    ZelVectorConstructDefault(&current, manager->allocator);
    // The configurations are copied under a second, separate lock, so they can be from a slightly
    // later moment than the store.
    ZelMutexLock(&manager->managerLock);
    ZelVectorAssign(&current, &manager->currentState.videoSources);
    ZelMutexUnlock(&manager->managerLock);
    // The weight lies between 1 and 10, with 5 for an absent or out-of-range preference. It is
    // therefore never 0, which the division below depends on.
    auto weightOf = [](const ZelVideoSourceConstraints* r) -> uint64_t {
        if (!ZelLayeredLimitIsPresent(&r->presence, ZEL_VIDEOSOURCE_BIT_Preference))
            return 5;
        uint32_t p = ZelVideoSourceConstraintsGetPreference(r);
        return p >= 1 && p <= 10 ? p : 5;
    };
    // The sum includes sources that have no configuration yet: they add to the weights, and so
    // raise the need of the others, but state no need of their own below.
    uint64_t sum = 0;
    for (const ZelVideoSourceConstraints* r = store.videoSources.begin; r != store.videoSources.end; ++r)
        sum += weightOf(r);
    uint64_t largest = 0;
    for (const ZelVideoSourceConstraints* r = store.videoSources.begin; r != store.videoSources.end; ++r)
    {
        const ZelVideoSourceConfiguration* c = NULL;
        for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
            if (ZelStringEqual(&k->sourceId, &r->sourceId))
                c = k;
        if (c == NULL)
            continue;
        // The focus source is judged at the rate being tried, not at its current one. For the
        // others a missing interval counts as a rate of 0, which avoids dividing by it.
        uint64_t rate = pixelRate;
        if (!ZelStringEqual(&r->sourceId, focusId))
            rate = c->frameInterval > 0 ? (uint64_t)(1e9f / (float)c->frameInterval * (float)c->width * (float)c->height)
                                        : 0;
        // Multiplying before dividing keeps the integer result precise; dividing the sum by the
        // weight first would truncate 15 / 10 to 1.
        uint64_t need = sum * rate / weightOf(r);
        largest = need > largest ? need : largest;
    }
    ZelVectorDestruct(&current);
    ZelResourceManagerConstraintsDestruct(&store);
    return largest;
}

/* ---- send bandwidth ---- */

ZelBool ZelResourceManagerProcessResourceConstraintsReconfigureCapability(ZelResourceManager* manager,
                                                                          uint32_t sendLimit)
{
    // Solves encoding anew with sendLimit as the dynamic send bit rate, leaving the records'
    // capabilities as they are. The limit is tried on a copy and reaches the live store only when
    // the solve succeeds, so a failure leaves the previous limit in force. Called during start-up,
    // when no single capability step was available or solvable.
    ZelResourceManagerConstraints copy;
    if (!ZelResourceManagerCopyStore(manager, &copy))
        return ZEL_FALSE;
    // Index 1 is the dynamic layer of a limit, index 0 the static one, as the log lines name them.
    // Setting the dynamic layer leaves the static limit in place.
    ZelLayeredLimitSet<uint32_t>(&copy.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate, copy.maxVideoSendBitrate,
                                 1, sendLimit);
    ZelResourceManagerLogResourceConstraints(&copy, &manager->configuration);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, manager->allocator);
    ZelBool ok = ZelResourceManagerSolveCopy(manager, &copy, 1u << ZEL_RM_SUBPROBLEM_Encode, &update);
    // Source activity is brought up to date before the result is tested, so this happens for a
    // failed solve too.
    ZelResourceManagerUpdateSourceActivity(manager, &manager->currentState.videoSources, &update);
    if (ok)
    {
        // The lock covers only the write of the limit; the configuration update and the request
        // after it run without it.
        ZelMutexLock(&manager->managerLock);
        ZelLayeredLimitSet<uint32_t>(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                     manager->constraints.maxVideoSendBitrate, 1, sendLimit);
        ZelMutexUnlock(&manager->managerLock);
        ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources, &update,
                                                    ZEL_FALSE, ZEL_TRUE);
        ZelResourceManagerRequestRezeUpdate(manager, &manager->currentState.videoSources, &update);
    }
    else
    {
        ZelBool notified =
            ZelResourceManagerNotifySourceFail(manager, &manager->currentState.videoSources, &update);
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Unable to satisfy constraints.");
        // The owner is called only if a source was actually notified of the failure, and outside
        // managerLock.
        if (notified && manager->updateCallback != NULL)
            manager->updateCallback(manager, manager->updateUserData);
    }
    ZelResourceUpdateDestruct(&update);
    ZelResourceManagerConstraintsDestruct(&copy);
    return ok;
}

// Picks the capability one step above or below the current operating point, or null when none
// qualifies. A candidate must change the pixel rate in the wanted direction without moving the
// frame size the other way. The result points into candidates, so it must not outlive or survive a
// change of that vector.
const ZelVideoCapability* ZelResourceManagerChooseSendCandidate(const ZelVector<ZelVideoCapability>* candidates,
                                                                 const ZelVideoSourceConstraints* r, uint32_t width,
                                                                 uint32_t height, int64_t frameInterval, float fmax,
                                                                 ZelBool increase)
{
    if (frameInterval <= 0)
        return NULL;
    // Whole frames per second, rounded down: 33333333 ns gives 30 and 33366667 ns gives 29. The
    // candidates' rates below keep their fraction, so comparisons of the two need some tolerance.
    uint64_t fc = 1000000000ull / (uint64_t)frameInterval;
    uint64_t pc = (uint64_t)width * height;
    const ZelVideoCapability* best = NULL;
    uint32_t bestSame = 0;
    uint64_t bestPixels = 0;
    float bestDistance = 0.0f;
    float currentRate = (float)fc * (float)pc;
    for (const ZelVideoCapability* c = candidates->begin; c != candidates->end; ++c)
    {
        if (c->frameInterval <= 0)
            continue;
        // The current operating point is left out explicitly, because the truncated fc could make
        // its own rate look higher than the current one.
        if ((c->width == width && c->height == height && c->frameInterval == frameInterval) ||
            !ZelVideoSourceConstraintsAllowsCapability(r, c))
            continue;
        // Widening before the multiplication keeps large frames from overflowing 32 bits.
        uint64_t p = (uint64_t)c->width * c->height;
        float f = 1e9f / (float)c->frameInterval;
        float rate = (float)p * f;
        float distance;
        if (increase)
        {
            // A larger frame may come with a lower frame rate as long as the product grows:
            // 1280x720 at 15 (13824000) is a valid increase from 640x360 at 30 (6912000).
            if (!(rate > currentRate && p >= pc))
                continue;
            if (p == pc)
            {
                // At an unchanged size only the next frame-rate step qualifies, within 1 frame per
                // second. With fc = 15 and fmax = 30 the step is 22.5, so 22 and 23 are accepted
                // while 30 is skipped as too big a jump.
                float step = ZelResourceManagerNextFrameRateStepUp_((float)fc, fmax);
                if (std::fabs(step - f) > 1.0f)
                    continue;
                distance = std::fabs(step - f);
            }
            else
                distance = std::fabs(f - (float)fc);
        }
        else
        {
            // The reverse of the increase: the pixel rate must fall and the frame must not grow.
            if (!(rate < currentRate && p <= pc))
                continue;
            if (p == pc)
            {
                float step = ZelResourceManagerNextFrameRateStepDown_((float)fc, fmax);
                if (std::fabs(f - step) > 1.0f)
                    continue;
                distance = std::fabs(f - step);
            }
            else
                distance = 0.0f;
        }
        // Candidates are ranked by three keys. One that changes the frame size beats one that
        // changes only the frame rate; then the smallest change in pixels wins; then the smallest
        // frame-rate distance. Going down from 640x360 at 30 with fmax 30, 480x270 at 30 is chosen
        // over both 640x360 at 22.5 (same size) and 320x180 (a larger change). On a full tie the
        // earlier candidate stays.
        uint32_t same = p == pc ? 1 : 0;
        uint64_t pixels = p > pc ? p - pc : pc - p;
        if (best == NULL || same < bestSame || (same == bestSame && pixels < bestPixels) ||
            (same == bestSame && pixels == bestPixels && distance < bestDistance))
        {
            best = c;
            bestSame = same;
            bestPixels = pixels;
            bestDistance = distance;
        }
    }
    return best;
}

// Moves the focus source one capability up or down and derives the send bit-rate limit that the
// move needs. While in the start-up phase a missing or unsolvable step falls back to
// ZelResourceManagerProcessResourceConstraintsReconfigureCapability, after which the phase ends.
// Outside it the current configuration simply stays. Must be entered without managerLock held. It
// answers true in all cases, so the result does not tell whether anything changed.
ZelBool ZelResourceManagerProcessSendBandwidthChange_(ZelResourceManager* manager, ZelBool increase,
                                                      uint32_t available)
{
    const ZelResourceManagerConfig* config = &manager->configuration;
    ZelResourceManagerConstraints copy;
    ZelVideoSourceConfiguration q;
    ZelString focus;
    ZelStringConstructDefault(&focus, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    if (ZelVectorSize(&manager->currentState.videoSources) == 0)
    {
        ZelMutexUnlock(&manager->managerLock);
        ZelStringDestruct(&focus);
        return ZEL_TRUE;
    }
    // Without a chosen focus the first source entry becomes it, and the choice is kept in the
    // manager for later calls.
    if (ZelStringLength(&manager->focusSourceId) == 0 && ZelVectorSize(&manager->sourceEntries) != 0)
        ZelStringAssign(&manager->focusSourceId, &manager->sourceEntries.begin[0]->sourceId);
    ZelStringAssign(&focus, &manager->focusSourceId);
    // found points into the live list, so it is copied into q before the lock is released.
    const ZelVideoSourceConfiguration* found = NULL;
    for (const ZelVideoSourceConfiguration* k = manager->currentState.videoSources.begin;
         k != manager->currentState.videoSources.end; ++k)
        if (ZelStringEqual(&k->sourceId, &focus))
            found = k;
    // haveQ and haveCopy record which of the two objects were constructed; the early exit below
    // may destruct only those.
    ZelBool haveQ = found != NULL && ZelVideoSourceConfigurationConstructCopy(&q, found) != NULL;
    ZelBool haveCopy = ZelResourceManagerConstraintsConstructCopy(&copy, &manager->constraints) != NULL;
    ZelBool startup = manager->startupPhase;
    /* The rest works on copies, unlocked: the start-up reconfiguration calls into the session and the
       owner, which call in under their own locks. */
    ZelMutexUnlock(&manager->managerLock);
    // r points into the private copy, so the capability change made further down does not touch
    // the live record.
    ZelVideoSourceConstraints* r = haveCopy ? ZelFindRecord_(&copy, &focus) : NULL;
    // No configuration, no record or no usable interval means there is no operating point to step
    // from, which counts as nothing to do.
    if (!haveQ || r == NULL || q.frameInterval <= 0)
    {
        if (haveQ)
            ZelVideoSourceConfigurationDestruct(&q);
        if (haveCopy)
            ZelResourceManagerConstraintsDestruct(&copy);
        ZelStringDestruct(&focus);
        return ZEL_TRUE;
    }
    // The highest frame rate follows from the shortest permitted interval, in whole frames:
    // 33333333 ns gives 30. Without such a limit the configured maximum is used. The test for more
    // than 0 guards the division.
    float fmax = ZelVideoSourceConstraintsHasMinFrameInterval(r) && ZelVideoSourceConstraintsGetMinFrameInterval(r) > 0
                     ? (float)(1000000000ll / ZelVideoSourceConstraintsGetMinFrameInterval(r))
                     : (float)config->video.maxFrameRate;
    ZelVector<ZelVideoCapability> candidates;
    ZelVectorConstructDefault(&candidates, manager->allocator);
    ZelResourceManagerGetCandidateCapabilities(&copy, r, config, &candidates);
    const ZelVideoCapability* best =
        ZelResourceManagerChooseSendCandidate(&candidates, r, q.width, q.height, q.frameInterval, fmax, increase);
    // The factor converts a pixel rate into a bit rate by division, so an unset factor of 0 is
    // taken as 1.
    uint32_t factor = config->video.bitratePixelRateFactor == 0 ? 1 : config->video.bitratePixelRateFactor;
    // Limit for the start-up fallback. A decrease uses the available bandwidth as it is. An
    // increase asks for what the focus source needs at its present size and full frame rate, but
    // at least the available bandwidth. With a requirement of 82944000 and a factor of 10 that is
    // 8294400, or about 9123840 with the ten percent margin. If the requirement could not be
    // computed it is 0, and the available bandwidth is used.
    auto startupLimit = [&](bool withMargin) -> uint32_t {
        if (!increase)
            return available;
        uint64_t required = ZelResourceManagerComputeRequiredEncodePixelRate_(
            manager, &focus, (uint64_t)(fmax * (float)q.height * (float)q.width));
        uint64_t limit = withMargin ? (uint64_t)std::floor((double)required * 1.1 / factor) : required / factor;
        // Clamped before narrowing; a plain cast would wrap a huge limit round to a small one.
        limit = limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit;
        return (uint32_t)limit > available ? (uint32_t)limit : available;
    };
    if (best == NULL)
    {
        // With no step to take, start-up makes one full solve under the new limit and then ends,
        // whether or not that solve succeeded.
        if (startup)
        {
            ZelResourceManagerProcessResourceConstraintsReconfigureCapability(manager, startupLimit(false));
            ZelMutexLock(&manager->managerLock);
            manager->startupPhase = ZEL_FALSE;
            ZelMutexUnlock(&manager->managerLock);
        }
    }
    else
    {
        // The record's ranges are replaced by a single one of the chosen size with equal lowest
        // and highest interval, which leaves the solver just this capability for the focus source.
        // best points into candidates, not into the ranges, so clearing them does not invalidate
        // it.
        ZelVideoCapabilityRange range;
        ZelVideoCapabilityRangeConstructDefault(&range, manager->allocator);
        range.width = best->width;
        range.height = best->height;
        ZelTimeRange interval = {best->frameInterval, best->frameInterval};
        ZelVectorPushBack(&range.frameIntervals, &interval);
        ZelVectorClear(&r->capabilityRanges);
        ZelVectorPushBack(&r->capabilityRanges, &range);
        ZelVideoCapabilityRangeDestruct(&range);
        // The presence bit must be set as well: a record that was using the default list does not
        // have it, and its ranges would be ignored.
        ZelBitVectorSet(&r->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges);
        // The limit is worked back from the chosen capability rather than taken from the available
        // bandwidth. A sole source at 1280x720 and 30 frames needs 27648000 pixels per second;
        // with a factor of 10 and ten percent margin this gives about 3041280. The margin leaves
        // room for rounding in the solver's split.
        uint64_t required = ZelResourceManagerComputeRequiredEncodePixelRate_(
            manager, &focus, (uint64_t)(1e9f / (float)best->frameInterval * (float)best->height * (float)best->width));
        uint64_t limit64 = (uint64_t)std::floor((double)required * 1.1 / factor);
        uint32_t limit = limit64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)limit64;
        ZelLayeredLimitSet<uint32_t>(&copy.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                     copy.maxVideoSendBitrate, 1, limit);
        ZelResourceManagerLogResourceConstraints(&copy, config);
        ZelResourceUpdate update;
        ZelResourceUpdateConstruct(&update, manager->allocator);
        if (ZelResourceManagerSolveCopy(manager, &copy, 1u << ZEL_RM_SUBPROBLEM_Encode, &update))
        {
            // Only the bit-rate limit goes to the live store. The narrowed capability range stays
            // in the copy, so the next change can choose from the full list again.
            ZelMutexLock(&manager->managerLock);
            ZelLayeredLimitSet<uint32_t>(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                         manager->constraints.maxVideoSendBitrate, 1, limit);
            ZelMutexUnlock(&manager->managerLock);
            ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources, &update,
                                                        ZEL_FALSE, ZEL_TRUE);
            ZelResourceManagerRequestRezeUpdate(manager, &manager->currentState.videoSources, &update);
        }
        else if (startup)
        {
            // The fallback copies the live store afresh, so it is not bound by the narrowed range
            // that has just failed.
            ZelResourceManagerProcessResourceConstraintsReconfigureCapability(manager, startupLimit(true));
            ZelMutexLock(&manager->managerLock);
            manager->startupPhase = ZEL_FALSE;
            ZelMutexUnlock(&manager->managerLock);
        }
        ZelResourceUpdateDestruct(&update);
    }
    ZelVectorDestruct(&candidates);
    ZelVideoSourceConfigurationDestruct(&q);
    ZelResourceManagerConstraintsDestruct(&copy);
    ZelStringDestruct(&focus);
    return ZEL_TRUE;
}

/* ---- show parameters and REZE ---- */

ZelBool ZelResourceManagerSetResourceConstraintsForShowParams(
    ZelResourceManager* manager, const ZelVector<ZelResourceManagerSourceEntry*>* changedSources)
{
    // Copies the preference and the temporal-spatial tradeoff of changed sources into the dynamic
    // layer of their records. True only when a value really changed, which is what makes
    // ZelResourceManagerProcessUpdate solve encoding again; repeated equal parameters cause no
    // work.
    ZelBool result = ZEL_FALSE;
    ZelMutexLock(&manager->managerLock);
    for (ZelResourceManagerSourceEntry* const* e = changedSources->begin; e != changedSources->end; ++e)
    {
        // This test has to come before any read through the entry, since the input may name a
        // source that has been removed since it was queued.
        if (!ZelResourceManagerHasSourceEntry(manager, *e))
            continue;
        const ZelShowParameters* show = &(*e)->showParameters;
        ZelVector<ZelVideoSourceConstraints>* sources = &manager->constraints.videoSources;
        for (ZelVideoSourceConstraints* r = sources->begin; r != sources->end; ++r)
        {
            if (!ZelStringEqual(&r->sourceId, &(*e)->sourceId))
                continue;
            // An absent dynamic layer counts as a change even if the stored number happens to be
            // equal, because the presence bit still has to be set.
            if ((show->presence & ZEL_SHOWPARAMETERS_PREFERENCE) &&
                (!ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_Preference + 1) ||
                 r->preference[1] != show->preference))
            {
                ZelLayeredLimitSet<uint32_t>(&r->presence, ZEL_VIDEOSOURCE_BIT_Preference, r->preference, 1,
                                             show->preference);
                ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(),
                        "Show param change. Setting new preference for source: %s, preference: %u",
                        ZelStringCStr(&r->sourceId), show->preference);
                result = ZEL_TRUE;
            }
            if ((show->presence & ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF) &&
                (!ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_Tradeoff + 1) ||
                 r->tradeoff[1] != show->temporalSpatialTradeoff))
            {
                ZelLayeredLimitSet<uint32_t>(&r->presence, ZEL_VIDEOSOURCE_BIT_Tradeoff, r->tradeoff, 1,
                                             show->temporalSpatialTradeoff);
                // A level count already present in the dynamic layer is kept; only a 0 is replaced
                // by 5.
                if (r->tradeoffLevels[1] == 0)
                    r->tradeoffLevels[1] = 5;
                ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(),
                        "Show param change. Setting new temporal spatial tradeoff for source: %s, value: %u",
                        ZelStringCStr(&r->sourceId), show->temporalSpatialTradeoff);
                result = ZEL_TRUE;
            }
        }
    }
    ZelMutexUnlock(&manager->managerLock);
    return result;
}

// Builds the complete source list for the update: the source that entry stands for gets the
// recommended values, the others are passed on as they are. The flags say which of size, frame
// rate and bit rate are to be taken over. It also stores the operating mode in the live
// constraints, but leaves applying the list to the caller.
void ZelResourceManagerProcessRezeOperatingModeChange(ZelResourceManager* manager,
                                                      const ZelResourceManagerSourceEntry* entry,
                                                      const ZelSharedPtr* operatingMode, uint32_t width,
                                                      uint32_t height, uint32_t frameRate, uint32_t bitrate,
                                                      ZelBool resolution, ZelBool frameRateFlag, ZelBool bitrateFlag,
                                                      ZelResourceUpdate* update)
{
    ZelVector<ZelVideoSourceConfiguration> current, list;
    ZelVectorConstructDefault(&current, manager->allocator);
    ZelVectorConstructDefault(&list, manager->allocator);
    ZelString id;
    ZelStringConstructDefault(&id, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    // The id is copied under the lock only if the entry still exists; afterwards entry is not read
    // again. For an unknown entry the resulting list equals the current configurations.
    ZelBool known = ZelResourceManagerHasSourceEntry(manager, entry);
    if (known)
        ZelStringAssign(&id, &entry->sourceId);
    ZelVectorAssign(&current, &manager->currentState.videoSources);
    const ZelProcessor* processor = manager->constraints.processor;
    ZelMutexUnlock(&manager->managerLock);
    for (const ZelVideoSourceConfiguration* k = current.begin; k != current.end; ++k)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "Reze recommends (%dx%d) for, sourceId=%s", (int)width, (int)height,
                ZelStringCStr(&id));
        if (!known || !ZelStringEqual(&k->sourceId, &id))
        {
            ZelVectorPushBack(&list, k);
            continue;
        }
        ZelVideoSourceConfiguration n;
        if (ZelVideoSourceConfigurationConstructCopy(&n, k) == NULL)
            continue;
        // The copied pointer is released first because the deep copy constructs into that storage.
        // n then has a mode of its own, so lowering the complexity further down does not alter the
        // one held by k.
        ZelSharedPtrDestruct(&n.operatingMode);
        // Without a recommended mode the source keeps its current one.
        const ZelSharedPtr* from = operatingMode != NULL && operatingMode->object != NULL ? operatingMode
                                                                                           : &k->operatingMode;
        // If the deep copy fails, an empty pointer is constructed instead, so that the later use
        // and destruction of n find a valid object.
        if (ZelSharedPtr_ZelVideoOperatingModeConstructDeepCopy(&n.operatingMode, from) == NULL)
            ZelSharedPtrConstructDefault(&n.operatingMode);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelMain_(), "RM status (%dx%d) for, sourceId=%s", (int)k->width, (int)k->height,
                ZelStringCStr(&k->sourceId));
        if (resolution)
        {
            n.width = width;
            n.height = height;
        }
        /* A frame rate of 0 keeps the interval: it would divide by zero. */
        if (frameRateFlag && frameRate != 0)
            n.frameInterval = 1000000000ll / frameRate;
        if (bitrateFlag)
            n.maxBitrate = bitrate;
        // Must follow the size change, as the thread count depends on the new width and height.
        n.encoderThreads = ZelResourceManagerComputeNumEncoderThreads_(n.width, n.height, processor);
        // 2073600 is 1920 * 1080, and the test is strict: 1920x1080 keeps its complexity, while
        // 2560x1440 (3686400) is set to 0. The cast widens the product.
        if ((uint64_t)n.width * n.height > 2073600u && n.operatingMode.object != NULL)
            ZelVideoOperatingModeSetComplexity(&n.operatingMode, 0);
        n.valid = ZEL_TRUE;
        ZelVectorPushBack(&list, &n);
        // The record is looked up again in the live store because it may have gone since the list
        // was copied. The mode is written through a copy handed to the update method, so that
        // later solves start from the mode now in use.
        ZelMutexLock(&manager->managerLock);
        ZelVideoSourceConstraints* r = ZelFindRecord_(&manager->constraints, &id);
        if (r != NULL)
        {
            ZelVideoSourceConstraints record;
            if (ZelVideoSourceConstraintsConstructCopy(&record, r) != NULL)
            {
                ZelSharedPtrAssign(&record.operatingMode, &n.operatingMode);
                ZelBitVectorSet(&record.presence, ZEL_VIDEOSOURCE_BIT_OperatingMode);
                ZelResourceManagerConstraintsUpdateVideoSourceConstraints(&manager->constraints, &record);
                ZelVideoSourceConstraintsDestruct(&record);
            }
        }
        ZelMutexUnlock(&manager->managerLock);
        ZelVideoSourceConfigurationDestruct(&n);
    }
    ZelVectorAssign(&update->videoSources, &list);
    ZelStringDestruct(&id);
    ZelVectorDestruct(&list);
    ZelVectorDestruct(&current);
}

/* ---- sink reports ---- */

static void ZelReportSink_(ZelResourceManager* manager, const ZelVideoSinkConfiguration* configuration)
{
    // Hands one sink configuration to the owner. The callback gets a copy, and
    // ZelResourceManagerReportSinkConfigurations_ calls this without holding managerLock. Without
    // a callback, or if the copy fails, the report is dropped.
    if (manager->sinkConfigurationCallback == NULL)
        return;
    ZelVideoSinkConfiguration copy;
    if (ZelVideoSinkConfigurationConstructCopy(&copy, configuration) == NULL)
        return;
    /* A sink being removed refuses the guard; its remover waits until a running callback leaves. */
    if (ZelVideoSinkContextEnter(&copy.context))
    {
        manager->sinkConfigurationCallback(manager, manager->sinkConfigurationUserData, &copy);
        ZelVideoSinkContextLeave(&copy.context);
    }
    ZelVideoSinkConfigurationDestruct(&copy);
}

// A sink is identified by kind, id and slot together; size and rates do not matter for the match.
static const ZelVideoSinkConfiguration* ZelFindSink_(const ZelVector<ZelVideoSinkConfiguration>* list,
                                                     const ZelVideoSinkConfiguration* like)
{
    for (const ZelVideoSinkConfiguration* c = list->begin; c != list->end; ++c)
        if (ZelVideoSinkTargetMatches(c->kind, &c->sinkId, c->slot, like->kind, &like->sinkId, like->slot))
            return c;
    return NULL;
}

// Compares the solved sinks with those in state, reports the new and the changed ones, and then
// stores the result. Sinks that are missing from the update drop out of the state without a
// report. The list is written only after the reports, so the state still holds the previous list
// while the callbacks run.
ZelBool ZelResourceManagerReportSinkConfigurations_(ZelResourceManager* manager, ZelResourceUpdate* state,
                                                   const ZelResourceUpdate* update)
{
    ZelVector<ZelVideoSinkConfiguration> current, kept;
    ZelVectorConstructDefault(&current, manager->allocator);
    ZelVectorConstructDefault(&kept, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    ZelVectorAssign(&current, &state->videoSinks);
    ZelMutexUnlock(&manager->managerLock);
    for (const ZelVideoSinkConfiguration* k = current.begin; k != current.end; ++k)
    {
        const ZelVideoSinkConfiguration* n = ZelFindSink_(&update->videoSinks, k);
        if (n == NULL)
            continue;
        // A sink with the same size, interval, pixel rate and bit rate is kept without calling the
        // owner.
        if (n->width != k->width || n->height != k->height || n->frameInterval != k->frameInterval ||
            n->pixelRate != k->pixelRate || n->bitrate != k->bitrate)
            ZelReportSink_(manager, n);
        ZelVectorPushBack(&kept, n);
    }
    // The second pass picks up the sinks the state did not know; those it did know were handled
    // above, and skipping them prevents double entries.
    for (const ZelVideoSinkConfiguration* n = update->videoSinks.begin; n != update->videoSinks.end; ++n)
    {
        if (ZelFindSink_(&current, n) != NULL)
            continue;
        ZelReportSink_(manager, n);
        ZelVectorPushBack(&kept, n);
    }
    ZelMutexLock(&manager->managerLock);
    ZelVectorAssign(&state->videoSinks, &kept);
    ZelMutexUnlock(&manager->managerLock);
    ZelVectorDestruct(&kept);
    ZelVectorDestruct(&current);
    return ZEL_TRUE;
}

// Swaps in the new count under the lock, then calls the owner outside it. The callback runs only
// if the count differs from the old one; a count of 0xFFFFFFFF is stored but not passed on.
ZelBool ZelResourceManagerReportSinkCount_(ZelResourceManager* manager, ZelResourceUpdate* state,
                                          const ZelResourceUpdate* update)
{
    ZelMutexLock(&manager->managerLock);
    uint32_t old = state->numVideoSinks;
    state->numVideoSinks = update->numVideoSinks;
    ZelMutexUnlock(&manager->managerLock);
    if (old != update->numVideoSinks && update->numVideoSinks != 0xFFFFFFFFu && manager->sinkCountCallback != NULL)
        manager->sinkCountCallback(manager, manager->sinkCountUserData, update->numVideoSinks);
    return ZEL_TRUE;
}

/* ---- processing ---- */

void ZelResourceManagerProcessUpdate(ZelResourceManager* manager, const ZelResourceManagerInput* input)
{
    // Handles one batch of inputs in a fixed order. CPU, receive and show changes are first
    // written to the live store and then share a single solve. A send-bandwidth change is solved
    // on its own before that, so the shared solve already sees its new limit. The encoder
    // recommendation comes last and works on the configurations the solves have left.
    const ZelResourceManagerConfig* config = &manager->configuration;
    const ZelBitVector* bits = &input->presence;
    ZelBool cpuChanged = ZEL_FALSE, receiveChanged = ZEL_FALSE, showChanged = ZEL_FALSE, periodic = ZEL_FALSE;
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_Cpu))
    {
        ZelMutexLock(&manager->managerLock);
        ZelResourceManagerConstraints* store = &manager->constraints;
        // An absent distribution is read as 0.
        float d = ZelResourceManagerConstraintsHasCpuDistribution(store) ? ZelResourceManagerConstraintsGetCpuDistribution(store)
                                                                          : 0.0f;
        uint32_t usage = input->cpuUsage;
        // Usage above the high threshold shrinks the distribution by a factor, while usage below
        // the low one adds a fixed step, so it falls in proportion and recovers evenly. With a
        // factor of 0.9, 80 becomes 72; with a step of 10, 95 becomes 100, the cap. Between the
        // thresholds, bounds included, nothing changes and no solve is asked for.
        if (usage > config->cpu.highThreshold)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
                    "Cpu Update, attempting to decrease, cpu usage: %d, cpu distribution: %f", (int)usage, (double)d);
            // A distribution at or below the configured minimum is set to that minimum.
            float next = d > config->cpu.minDistribution ? config->cpu.distributionDecreaseFactor * d
                                                         : config->cpu.minDistribution;
            ZelLayeredLimitSet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution,
                                      1, next);
            cpuChanged = ZEL_TRUE;
        }
        else if (usage < config->cpu.lowThreshold && d < 100.0f)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
                    "Cpu Update, attempting to increase, cpu usage: %d, cpu distribution: %f", (int)usage, (double)d);
            float next = d + (float)config->cpu.distributionIncreaseStep;
            ZelLayeredLimitSet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution,
                                      1, next > 100.0f ? 100.0f : next);
            cpuChanged = ZEL_TRUE;
        }
        ZelMutexUnlock(&manager->managerLock);
    }
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_SendBandwidth))
    {
        ZelTime now = ZelResourceManagerGetTime(manager);
        ZelMutexLock(&manager->managerLock);
        // Any level other than low or high is handled as normal. A low or high report only records
        // the level here; its work follows after the lock is released.
        if (input->sendLevel == ZEL_RM_USAGE_Low || input->sendLevel == ZEL_RM_USAGE_High)
            manager->sendBandwidthLevel = input->sendLevel;
        else
        {
            // Start-up ends once the level has stayed normal for longer than the settle time. This
            // test must precede the switch to normal below: the first normal report after a low or
            // high one only starts the clock, instead of being measured against an old
            // normalLevelTime. The cast comes before the multiplication because a settle time of
            // 5000 gives 5000000000, more than 32 bits hold.
            if (manager->startupPhase && manager->sendBandwidthLevel == ZEL_RM_USAGE_Normal &&
                now - manager->normalLevelTime > (ZelTime)config->video.startupSettleTime * 1000000)
                manager->startupPhase = ZEL_FALSE;
            if (manager->sendBandwidthLevel != ZEL_RM_USAGE_Normal)
            {
                manager->sendBandwidthLevel = ZEL_RM_USAGE_Normal;
                manager->normalLevelTime = now;
            }
        }
        ZelMutexUnlock(&manager->managerLock);
        if (input->sendLevel == ZEL_RM_USAGE_Low || input->sendLevel == ZEL_RM_USAGE_High)
        {
            // Low usage means spare bandwidth, so it leads to an attempt to increase.
            ZelBool increase = input->sendLevel == ZEL_RM_USAGE_Low;
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
                    increase ? "Bandwidth update attempt increase, send bandwidth usage: %d, send bandwidth available: %d"
                             : "Bandwidth update attempt decrease, send bandwidth usage: %d, send bandwidth available: %d",
                    (int)input->sendUsage, (int)input->sendAvailable);
            ZelResourceManagerProcessSendBandwidthChange_(manager, increase, input->sendAvailable);
        }
    }
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_ReceiveBandwidth))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
                "Bandwidth update attempt, receive bandwidth usage: %d, receive available: %d",
                (int)input->receiveUsage, (int)input->receiveAvailable);
        // Receive bandwidth only sets the dynamic limit here; the decode solve further down puts
        // it to use.
        ZelMutexLock(&manager->managerLock);
        ZelLayeredLimitSet<uint32_t>(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate,
                                     manager->constraints.maxVideoReceiveBitrate, 1, input->receiveAvailable);
        ZelMutexUnlock(&manager->managerLock);
        receiveChanged = ZEL_TRUE;
    }
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_Show))
        showChanged = ZelResourceManagerSetResourceConstraintsForShowParams(manager, &input->changedSources);
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_Periodic))
        periodic = ZEL_TRUE;

    if (cpuChanged || receiveChanged || showChanged || periodic)
    {
        // Each cause asks only for what it affects: CPU for encode and decode, show parameters for
        // encode, receive bandwidth for decode, and the periodic input for the sink count. A CPU
        // change together with the periodic input gives the mask 1 + 2 + 16 = 19.
        uint32_t request = 0;
        if (cpuChanged || showChanged)
            request |= 1u << ZEL_RM_SUBPROBLEM_Encode;
        if (cpuChanged || receiveChanged)
            request |= 1u << ZEL_RM_SUBPROBLEM_Decode;
        if (periodic)
            request |= 1u << ZEL_RM_SUBPROBLEM_NumVideoSinks;
        ZelResourceManagerConstraints copy;
        // If the copy fails the solve is skipped, but the limits written above remain in the live
        // store and take part in the next one.
        if (ZelResourceManagerCopyStore(manager, &copy))
        {
            ZelResourceManagerLogResourceConstraints(&copy, config);
            ZelResourceUpdate update;
            ZelResourceUpdateConstruct(&update, manager->allocator);
            // ok is one answer for all requested subproblems: if any of them fails, neither the
            // sinks nor the sink count in the state are changed.
            ZelBool ok = ZelResourceManagerSolveCopy(manager, &copy, request, &update);
            ZelBool encode = cpuChanged || showChanged;
            if (encode)
                ZelResourceManagerUpdateSourceActivity(manager, &manager->currentState.videoSources, &update);
            if (ok)
            {
                if (encode)
                {
                    ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources,
                                                                &update, ZEL_FALSE, ZEL_TRUE);
                    ZelResourceManagerRequestRezeUpdate(manager, &manager->currentState.videoSources,
                                                        &update);
                }
                if (cpuChanged || receiveChanged)
                    ZelResourceManagerReportSinkConfigurations_(manager, &manager->currentState, &update);
                if (periodic)
                    ZelResourceManagerReportSinkCount_(manager, &manager->currentState, &update);
            }
            else if (encode)
            {
                ZelBool notified =
                    ZelResourceManagerNotifySourceFail(manager, &manager->currentState.videoSources, &update);
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelMain_(), "Unable to satisfy encode constraints.");
                if (notified && manager->updateCallback != NULL)
                    manager->updateCallback(manager, manager->updateUserData);
            }
            ZelResourceUpdateDestruct(&update);
            ZelResourceManagerConstraintsDestruct(&copy);
        }
    }
    if (ZelBitVectorIsSet(bits, ZEL_RMINPUT_BIT_Reze))
    {
        // This path uses an update of its own and no solver. The owner is called only if the
        // configuration update answers true, and no new recommendation is requested afterwards,
        // unlike after a solve.
        ZelResourceUpdate update;
        ZelResourceUpdateConstruct(&update, manager->allocator);
        ZelResourceManagerProcessRezeOperatingModeChange(
            manager, input->rezeSource, &input->rezeOperatingMode, input->rezeWidth, input->rezeHeight,
            input->rezeFrameRate, input->rezeBitrate, input->rezeResolution, input->rezeFrameRateFlag,
            input->rezeBitrateFlag, &update);
        if (ZelResourceManagerUpdateSourceConfiguration(manager, &manager->currentState.videoSources, &update,
                                                        ZEL_TRUE, ZEL_FALSE) &&
            manager->updateCallback != NULL)
            manager->updateCallback(manager, manager->updateUserData);
        ZelResourceManagerLogResourceUpdate(manager, ZEL_RM_ENTRY_RezeCallback);
        ZelResourceUpdateDestruct(&update);
    }
}

/* ---- log lines ---- */

const char* ZelResourceManagerEntryPointGetName(uint32_t entryPoint)
{
    // Indexed by the entry point's value, so the names must stay in the order of the ZEL_RM_ENTRY_
    // constants. Values past the end give "Unknown".
    static const char* const kNames[] = {"Local Source Added", "Local Source Removed", "Source Updated",
                                         "Sink Added",         "Sink Removed",         "Sink Updated",
                                         "Sink Count Changed", "Change Bandwidth",     "Steady State Bandwidth",
                                         "REZE Callback",      "Source Show",          "CPU Update",
                                         "Mixed"};
    return entryPoint < ZEL_ARRAY_SIZE(kNames) ? kNames[entryPoint] : "Unknown";
}

const char* ZelResourceManagerUsageLevelGetName(uint32_t level)
{
    // The order must follow the values of the ZEL_RM_USAGE_ levels, which are used as the index.
    static const char* const kNames[] = {"LOW", "NORMAL", "HIGH"};
    return level < ZEL_ARRAY_SIZE(kNames) ? kNames[level] : "Unknown";
}

// Logs the state after an update. The level is tested first, so a disabled log costs neither the
// lock nor the walk through the lists. The two list methods lock managerLock again while it is
// held here, so the lock has to allow its owner to enter it repeatedly.
void ZelResourceManagerLogResourceUpdate(ZelResourceManager* manager, uint32_t entryPoint)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelUpdates_()))
        return;
    ZelMutexLock(&manager->managerLock);
    float d = ZelResourceManagerConstraintsHasCpuDistribution(&manager->constraints)
                  ? ZelResourceManagerConstraintsGetCpuDistribution(&manager->constraints)
                  : 0.0f;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
            "Entry point: %s, cpu usage: %u, cpu distribution: %f, send bandwidth usage level: %s",
            ZelResourceManagerEntryPointGetName(entryPoint), manager->lastCpuUsage, (double)d,
            ZelResourceManagerUsageLevelGetName(manager->sendBandwidthLevel));
    ZelResourceManagerLogResourceUpdateVideoSourceConfigurations(manager);
    ZelResourceManagerLogResourceUpdateVideoSinkConfigurations(manager);
    ZelMutexUnlock(&manager->managerLock);
}

// Can be called with or without managerLock held, as it takes the lock itself for the whole walk.
// The interval is shown as a rate: 33333333 ns is logged as about 30 frames per second.
void ZelResourceManagerLogResourceUpdateVideoSourceConfigurations(ZelResourceManager* manager)
{
    ZelMutexLock(&manager->managerLock);
    const ZelVector<ZelVideoSourceConfiguration>* list = &manager->currentState.videoSources;
    for (const ZelVideoSourceConfiguration* c = list->begin; c != list->end; ++c)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(),
                "Source Id: %s, Operating Pt: %ux%u @ %f, Operating Mode (c,s,b): (%u,%u,%u), Encoding Threads: %u",
                ZelStringCStr(&c->sourceId), c->width, c->height, 1e9 / (double)c->frameInterval,
                ZelLevel_(ZelVideoOperatingModeGetComplexity(&c->operatingMode)),
                ZelLevel_(ZelVideoOperatingModeGetScalability(&c->operatingMode)),
                ZelLevel_(ZelVideoOperatingModeGetBitrate(&c->operatingMode)), c->encoderThreads);
    ZelMutexUnlock(&manager->managerLock);
}

void ZelResourceManagerLogResourceUpdateVideoSinkConfigurations(ZelResourceManager* manager)
{
    ZelMutexLock(&manager->managerLock);
    const ZelVector<ZelVideoSinkConfiguration>* list = &manager->currentState.videoSinks;
    for (const ZelVideoSinkConfiguration* c = list->begin; c != list->end; ++c)
    {
        double fps = 1e9 / (double)c->frameInterval;
        // The largest 64-bit and the largest 32-bit value both count as no bit rate to show, so
        // the line then leaves it out.
        if (c->bitrate == UINT64_MAX || c->bitrate == 0xFFFFFFFFu)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps",
                    ZelStringCStr(&c->sinkId), c->width, c->height, fps, (unsigned long long)c->pixelRate);
        else
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelUpdates_(), "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps, %llu bps",
                    ZelStringCStr(&c->sinkId), c->width, c->height, fps, (unsigned long long)c->pixelRate,
                    (unsigned long long)c->bitrate);
    }
    ZelMutexUnlock(&manager->managerLock);
}

// Logs the limits a solve is about to use. It takes no lock, so it needs a store that nobody else
// changes meanwhile; the callers here pass their private copy.
void ZelResourceManagerLogResourceConstraints(const ZelResourceManagerConstraints* store,
                                              const ZelResourceManagerConfig* config)
{
    int category = ZelInputs_();
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category))
        return;
    const ZelBitVector* p = &store->presence;
    // Layers are printed raw, one by one, so each needs its own presence test: the base bit stands
    // for the static layer and the bit after it for the dynamic one. An absent layer prints as 0
    // whatever its field holds.
    auto layer = [p](uint32_t bit, uint32_t value) { return ZelBitVectorIsSet(p, bit) ? (int)value : 0; };
    auto layerF = [p](uint32_t bit, float value) { return ZelBitVectorIsSet(p, bit) ? (double)value : 0.0; };
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "video encoder cpu distribution: %d", (int)store->cpuWeights[0]);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "max video send bitrate static: %d",
            layer(ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate, store->maxVideoSendBitrate[0]));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "max video send bitrate dynamic: %d",
            layer(ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate + 1, store->maxVideoSendBitrate[1]));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "cpu distribution dynamic: %f",
            layerF(ZEL_RMCONSTRAINTS_BIT_CpuDistribution + 1, store->cpuDistribution[1]));
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "cpu distribution static: %f",
            layerF(ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution[0]));
    ZelResourceManagerLogVideoSourceConstraints(store, config);
}

// Logs each source record. The level is tested here again because expanding the capability ranges
// builds a list per source, which is wasted work when nothing is printed.
void ZelResourceManagerLogVideoSourceConstraints(const ZelResourceManagerConstraints* store,
                                                 const ZelResourceManagerConfig* config)
{
    int category = ZelInputs_();
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, category))
        return;
    for (const ZelVideoSourceConstraints* r = store->videoSources.begin; r != store->videoSources.end; ++r)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "source id: %s", ZelStringCStr(&r->sourceId));
        if (ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_CapabilityRanges))
        {
            // The ranges are expanded with the same frame-rate step as in
            // ZelResourceManagerGetCandidateCapabilities, so the log shows the capabilities a
            // send-bandwidth change would choose from, before the size and interval limits.
            ZelVector<ZelVideoCapability> caps;
            ZelVectorConstructDefault(&caps, store->allocator);
            ZelVideoSourceConstraintsGetCapabilities(r, config->video.frameRateStepNumerator,
                                                     config->video.frameRateStepDenominator, &caps);
            for (const ZelVideoCapability* c = caps.begin; c != caps.end; ++c)
                ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Capability: %ux%u @ %lld", c->width, c->height,
                        (long long)c->frameInterval);
            ZelVectorDestruct(&caps);
        }
        else
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "No capabilities passed in.");
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "temporal Spatial Tradeoff: %u",
                ZelVideoSourceConstraintsGetTemporalSpatialTradeoff(r));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "frame aspect (W:H): %u:%u", ZelVideoSourceConstraintsGetAspectWidth(r),
                ZelVideoSourceConstraintsGetAspectHeight(r));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "min, max width: %u, %u", ZelVideoSourceConstraintsGetMinWidth(r),
                ZelVideoSourceConstraintsGetMaxWidth(r));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "min, max height: %u, %u", ZelVideoSourceConstraintsGetMinHeight(r),
                ZelVideoSourceConstraintsGetMaxHeight(r));
        /* The getters answer the solver's defaults for an absent interval (no frame rate) and preference
           (the middle weight); the log shows an absent limit as 0, like the others. */
        long long minInterval = ZelVideoSourceConstraintsHasMinFrameInterval(r)
                                    ? (long long)ZelVideoSourceConstraintsGetMinFrameInterval(r)
                                    : 0;
        long long maxInterval = ZelVideoSourceConstraintsHasMaxFrameInterval(r)
                                    ? (long long)ZelVideoSourceConstraintsGetMaxFrameInterval(r)
                                    : 0;
        uint32_t preference = ZelLayeredLimitIsPresent(&r->presence, ZEL_VIDEOSOURCE_BIT_Preference)
                                  ? ZelVideoSourceConstraintsGetPreference(r)
                                  : 0;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "min, max frame Interval: %lld , %lld", minInterval,
                maxInterval);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "min, max pixel rate: %u, %u", ZelVideoSourceConstraintsGetMinPixelRate(r),
                ZelVideoSourceConstraintsGetMaxPixelRate(r));
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "preference: %u", preference);
    }
}
