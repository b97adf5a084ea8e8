/*
 * Once per tick this code samples processor load and send and receive bandwidth, and passes on
 * what is worth reporting as one input to the update processing.
 * ZelResourceManagerComputeUtilization decides under the manager lock what is due and computes CPU
 * load there; the bandwidth sides run after the unlock because they take the lock themselves. Each
 * side advances a small state machine, averages its sample ring over two time windows and gets a
 * usage level. A send level other than Normal also moves the manager's focus to the interactive
 * video source with the widest bitrate gap.
 */
#include "Zel/Client/ZelResourceManagerUtilization.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/ZelTime.h"

// Compared with the available value of a receive measurement. A match only logs a warning with the
// session's ABA bitrate; the measured result stays as it is.
#define ZEL_RM_MAGIC_AVAILABLE_ 117039u

static int ZelCategory_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

ZelResourceManagerInput* ZelResourceManagerInputConstructDefault(ZelResourceManagerInput* input,
                                                                 ZelAllocator* allocator)
{
    // The numeric fields start at zero, which is also a possible reading, so a reader has to go by
    // the presence bits and not by the values to know which parts were filled in.
    input->previousCpuUsage = input->cpuUsage = 0;
    input->sendUsage = input->sendAvailable = 0;
    input->sendLevel = ZEL_RM_USAGE_Normal;
    input->receiveUsage = input->receiveAvailable = 0;
    input->receiveLevel = ZEL_RM_USAGE_Normal;
    ZelVectorConstructDefault(&input->changedSources, allocator);
    input->rezeSource = NULL;
    input->rezeWidth = input->rezeHeight = input->rezeFrameRate = input->rezeBitrate = 0;
    ZelSharedPtrConstructDefault(&input->rezeOperatingMode);
    input->rezeResolution = input->rezeFrameRateFlag = input->rezeBitrateFlag = ZEL_FALSE;
    ZelBitVectorConstructDefault(&input->presence, allocator);
    return input;
}

void ZelResourceManagerInputDestruct(ZelResourceManagerInput* input)
{
    // Takes down the three members that were constructed with their own state, in reverse order.
    // rezeSource is a plain pointer and is left alone, so destroying an input does not touch the
    // source entry.
    ZelBitVectorDestruct(&input->presence);
    ZelSharedPtrDestruct(&input->rezeOperatingMode);
    ZelVectorDestruct(&input->changedSources);
}

/* ---- CPU ---- */

void ZelResourceManagerComputeCpuUtilization(ZelResourceManager* manager, ZelBool* changed, uint32_t* previous,
                                             uint32_t* current)
{
    // Stores one usage sample per call in a ring of sampleCount slots and reports a change only
    // when the whole ring lies on one side of a threshold. The lock guards the ring, the indexes
    // and the last times used here. sampleCount must not be zero, since it is the divisor for the
    // ring index.
    ZelMutexAssertHeld(&manager->managerLock);
    *changed = ZEL_FALSE;
    const ZelResourceManagerCpuConfig* config = &manager->configuration.cpu;
    const ZelProcessor* processor = manager->processor;
    ZelProcessorTimes times;
    if (processor == NULL || processor->getSystemTimes == NULL ||
        !processor->getSystemTimes(processor->samplerUserData, &times))
    {
        /* The sampler answers false without a word and the tick sees only "no change": without this line
           a machine whose times cannot be read would never have its CPU load judged, silently. */
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelCategory_(), "Failed to read the processor times");
        return;
    }
    // Usage is measured between two successive readings, so the last reading becomes the start of
    // the new interval. The first reading has no predecessor and is paired with itself.
    manager->cpuTimes[0] = manager->cpuTimesValid ? manager->cpuTimes[1] : times;
    manager->cpuTimes[1] = times;
    manager->cpuTimesValid = ZEL_TRUE;
    uint32_t usage = ZelProcessorTimesGetUsage(&manager->cpuTimes[0], &manager->cpuTimes[1]);
    uint32_t count = config->sampleCount;
    // Reducing the stored index first keeps the write inside the ring even if sampleCount has
    // become smaller since the last call. With a count of 4 and an index of 3, slot 3 is written
    // and the next index is 0.
    uint32_t written = manager->cpuSampleIndex % count;
    manager->cpuSamples[written] = usage;
    manager->cpuSampleIndex = (written + 1) % count;

    ZelTime now = ZelResourceManagerGetTime(manager);
    // A nonzero time means a change was reported and the silence after it may still run. The
    // sample was stored before this test, so the ring keeps filling during the silence and can be
    // judged as soon as it ends.
    if (manager->lastCpuUpdateTime != 0)
    {
        uint64_t elapsed = ZelTimeDiffToMsec(now, manager->lastCpuUpdateTime);
        // The bound is inclusive: with a silenceDuration of 5000, an elapsed time of 5000 is still
        // silent and 5001 is not.
        if (elapsed <= config->silenceDuration)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCategory_(),
                    "Currently in silence duration.  %d msecs remaining.  CPU update not triggered.",
                    (int)(config->silenceDuration - elapsed));
            return;
        }
        manager->lastCpuUpdateTime = 0;
    }
    uint32_t over = 0, under = 0, valid = 0;
    uint64_t sum = 0;
    // Walks backwards from the slot just written. Adding count before subtracting 1 keeps the
    // unsigned index from wrapping below zero: with a count of 4 and written at 1, the slots are
    // 1, 0, 3, 2.
    for (uint32_t i = 0, index = written; i < count; ++i, index = (index + count - 1) % count)
    {
        uint32_t sample = manager->cpuSamples[index];
        // All ones marks a slot without a usable sample. It must be skipped before the
        // comparisons, or it would count as a load above the high threshold.
        if (sample == 0xFFFFFFFFu)
            continue;
        sum += sample;
        ++valid;
        if (sample > config->highThreshold)
            ++over;
        if (sample < config->lowThreshold)
            ++under;
    }
    // One invalid slot is enough to put off the decision. Past this point valid equals count,
    // which is why the average may divide by count.
    if (valid < count)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCategory_(),
                "Not enough valid samples.  Number of samples: %d, Number of valid samples: %d.  CPU update not "
                "triggered.",
                (int)count, (int)valid);
        return;
    }
    uint32_t average = (uint32_t)(sum / count);
    // All ones means that no average has been kept yet. The first one then serves as its own
    // predecessor, so previous and current come out equal instead of exposing the marker.
    if (manager->lastCpuUsage == 0xFFFFFFFFu)
        manager->lastCpuUsage = average;
    *previous = manager->lastCpuUsage;
    *current = average;
    // Both comparisons above are strict, so a sample equal to a threshold counts for neither side.
    // With five samples, four above the high threshold and one equal to it give over = 4, and
    // nothing is reported.
    if (over == count || under == count)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCategory_(),
                "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, Number of Cpu Samples: "
                "%d.  CPU update triggered.",
                (int)over, (int)under, (int)count);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelCategory_(),
                "Reporting CPU usage change, Prev: %u, Curr: %u. numSamples=%u, curIndex=%u, nextIndex=%u", *previous,
                average, count, written - count, manager->cpuSampleIndex);
        // Starts the silence duration, which holds back further reports until it has run out.
        manager->lastCpuUpdateTime = now;
        *changed = ZEL_TRUE;
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelCategory_(),
                "Number of Samples over threshold: %d, Number of Samples Under Threshold: %d, Number of Cpu Samples: "
                "%d.  CPU update not triggered.",
                (int)over, (int)under, (int)count);
    }
    // Kept even when no change is reported, so the next previous value is the average of the last
    // full evaluation, not that of the last report.
    manager->lastCpuUsage = average;
}

/* ---- bandwidth windows ---- */

/* The instant of the measurement under way on this thread, read from the manager's clock, which
   stamped the samples (tests drive it): the windows are aged at the instant the state was advanced. */
static thread_local const ZelTime* tMeasuredAt_ = NULL;

static ZelTime ZelWindowNow_(void)
{
    // Outside a measurement the pointer is NULL and the monotonic clock is used, which lets the
    // window functions be called directly on a ring.
    return tMeasuredAt_ != NULL ? *tMeasuredAt_ : ZelTimeGetCurrentMonotonicTime();
}

// Sums and sample counts for two windows that both end now: index 0 is the first window, index 1
// the second. allRoomy covers the first window only and stays true when that window is empty, so
// callers check the counts before they rely on it.
typedef struct ZelWindows_
{
    uint64_t usage[2];
    uint64_t available[2];
    uint32_t count[2];
    ZelBool allRoomy;
} ZelWindows_;

// Gathers both windows in one pass from the newest sample to the oldest. nextIndex is the slot to
// be written next, so the newest sample sits just before it. Stopping at the first sample that is
// too old relies on the ring being in time order.
static ZelWindows_ ZelWalkRing_(const ZelResourceManagerBandwidthSample* ring, uint32_t firstWindow,
                                uint32_t secondWindow, uint32_t nextIndex, ZelBool stopAtNoEstimate)
{
    ZelTime now = ZelWindowNow_();
    ZelWindows_ w = {{0, 0}, {0, 0}, {0, 0}, ZEL_TRUE};
    uint32_t longest = firstWindow > secondWindow ? firstWindow : secondWindow;
    uint32_t index = nextIndex % ZEL_RM_BANDWIDTH_SAMPLE_SLOTS;
    for (uint32_t i = 0; i < ZEL_RM_BANDWIDTH_SAMPLE_SLOTS; ++i)
    {
        index = (index + ZEL_RM_BANDWIDTH_SAMPLE_SLOTS - 1) % ZEL_RM_BANDWIDTH_SAMPLE_SLOTS;
        const ZelResourceManagerBandwidthSample* s = &ring[index];
        // A zero time marks a slot never filled, with nothing older behind it. The count limit is
        // tested before a sample is added, so a window holds at most 1001 samples.
        if (s->time == 0 || w.count[0] > 1000 || w.count[1] > 1000)
            break;
        // On the receive side an all-ones available means no estimate. The walk ends there instead
        // of skipping the sample, so older samples behind it are left out as well.
        if (stopAtNoEstimate && s->available == 0xFFFFFFFFu)
            break;
        uint64_t age = ZelTimeDiffToMsec(now, s->time);
        if (age > longest)
            break;
        // The windows overlap: with windows of 1000 and 3000 ms, a sample aged 500 counts in both
        // and one aged 2000 only in the second. One aged exactly 3000 passes the test above but
        // enters neither.
        if (age < firstWindow)
        {
            w.usage[0] += s->usage;
            w.available[0] += s->available;
            ++w.count[0];
            // Roomy means that more than 10 percent of the usage is left over, in whole percent.
            // Usage 100 with available 110 gives 10 and fails; available 111 gives 11 and passes.
            // The first comparison keeps the unsigned subtraction from wrapping, and the zero test
            // avoids a division by zero.
            bool roomy = s->usage < s->available &&
                         (s->usage == 0 || (uint64_t)(s->available - s->usage) * 100 / s->usage > 10);
            if (!roomy)
                w.allRoomy = ZEL_FALSE;
        }
        if (age < secondWindow)
        {
            w.usage[1] += s->usage;
            w.available[1] += s->available;
            ++w.count[1];
        }
    }
    return w;
}

void ZelResourceManagerComputeSendBandwidthUsage_(const ZelResourceManagerBandwidthSample* ring,
                                                  uint32_t nominalSum, uint32_t preferredSum,
                                                  uint32_t firstWindow, uint32_t secondWindow,
                                                  uint32_t nextIndex, ZelBool* measured, uint32_t* usage,
                                                  uint32_t* available, uint32_t* level)
{
    *measured = ZEL_FALSE;
    *level = ZEL_RM_USAGE_Normal;
    ZelWindows_ w = ZelWalkRing_(ring, firstWindow, secondWindow, nextIndex, ZEL_FALSE);
    // Fewer than two samples in either window give no measurement. usage and available are then
    // not written, so callers must look at measured first.
    if (w.count[0] < 2 || w.count[1] < 2)
        return;
    uint32_t u1 = (uint32_t)(w.usage[0] / w.count[0]), a1 = (uint32_t)(w.available[0] / w.count[0]);
    uint32_t u2 = (uint32_t)(w.usage[1] / w.count[1]), a2 = (uint32_t)(w.available[1] / w.count[1]);
    uint64_t limit = (uint64_t)nominalSum * 60 / 100;
    *measured = ZEL_TRUE;
    // High needs the second window's available to be below both its usage and 60 percent of the
    // nominal sum. With a nominal sum of 1000 the limit is 600: usage 700 with available 500 is
    // High, while available 650 is not.
    if (a2 < limit && a2 < u2)
    {
        *level = ZEL_RM_USAGE_High;
        *usage = u2;
        *available = a2;
        return;
    }
    *usage = u1;
    *available = a1;
    // Low needs every sample of the first window to be roomy and the available average to exceed a
    // blend of seven parts preferred sum and one part limit. With a preferred sum of 2000 and a
    // limit of 600 the bar is 14600 / 8 = 1825, so 1826 is Low and 1825 stays Normal.
    if (w.allRoomy && a1 > ((7 * (uint64_t)preferredSum + limit) >> 3))
        *level = ZEL_RM_USAGE_Low;
}

void ZelResourceManagerComputeRecvBandwidthUsage_(const ZelResourceManagerBandwidthSample* ring,
                                                  uint32_t firstWindow, uint32_t secondWindow,
                                                  uint32_t nextIndex, ZelBool* measured, uint32_t* usage,
                                                  uint32_t* available, uint32_t* level)
{
    *measured = ZEL_FALSE;
    *level = ZEL_RM_USAGE_Normal;
    ZelWindows_ w = ZelWalkRing_(ring, firstWindow, secondWindow, nextIndex, ZEL_TRUE);
    if (w.count[0] < 2 || w.count[1] < 2)
        return;
    uint32_t u2 = (uint32_t)(w.usage[1] / w.count[1]), a2 = (uint32_t)(w.available[1] / w.count[1]);
    *measured = ZEL_TRUE;
    // Unlike the send side, no configured rate takes part: the second window's averages alone
    // decide High, and the roominess of the first window decides between Low and Normal.
    if (a2 < u2)
    {
        *level = ZEL_RM_USAGE_High;
        *usage = u2;
        *available = a2;
        return;
    }
    *usage = (uint32_t)(w.usage[0] / w.count[0]);
    *available = (uint32_t)(w.available[0] / w.count[0]);
    *level = w.allRoomy ? ZEL_RM_USAGE_Low : ZEL_RM_USAGE_Normal;
}

/* ---- state machines ---- */

/* Applies the time-based transitions; true with the windows when this tick measures. */
static ZelBool ZelAdvanceState_(uint32_t* state, ZelTime enableTime, ZelTime stateTime, ZelTime now,
                                const ZelResourceManagerBandwidthConfig* config, uint32_t* first, uint32_t* second)
{
    switch (*state)
    {
    case ZEL_RM_MEASURE_ChangeHold:
        // Within the hold no measurement is made, so the result that started it can take effect
        // before the windows are judged again.
        if (ZelTimeDiffToMsec(now, stateTime) <= config->changeHoldTime)
            return ZEL_FALSE;
        *state = ZEL_RM_MEASURE_Change;
        /* A change duration that ran out during the hold ends the change state now. */
        [[fallthrough]];
    case ZEL_RM_MEASURE_Change:
        // The duration counts from the enabling, not from the last hold. The tick that moves to
        // Steady still measures with the change window; the steady windows apply from the next
        // measurement on.
        if (ZelTimeDiffToMsec(now, enableTime) > config->changeDuration)
            *state = ZEL_RM_MEASURE_Steady;
        *first = *second = config->changeWindow;
        return ZEL_TRUE;
    case ZEL_RM_MEASURE_SteadyHold:
        if (ZelTimeDiffToMsec(now, stateTime) <= config->steadyHoldTime)
            return ZEL_FALSE;
        *state = ZEL_RM_MEASURE_Steady;
        /* fall through */
    case ZEL_RM_MEASURE_Steady:
        *first = config->steadyIncreaseWindow;
        *second = config->steadyDecreaseWindow;
        return ZEL_TRUE;
    // Covers the Off state too. The lock is released between the tick's due check and this call,
    // so the side may have been switched off in the meantime.
    default:
        return ZEL_FALSE;
    }
}

static uint32_t ZelScale_(uint64_t value, const ZelResourceManagerBandwidthConfig* config)
{
    // Multiplying before dividing keeps the fraction: 10 at 3/4 gives 7, where dividing first
    // would give 6. A zero denominator counts as 1, and a result beyond 32 bits is held at the
    // maximum instead of wrapping.
    uint32_t denominator = config->rateScaleDenominator == 0 ? 1 : config->rateScaleDenominator;
    uint64_t scaled = value * config->rateScaleNumerator / denominator;
    return scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)scaled;
}

void ZelResourceManagerComputeSendBandwidthUtilization(ZelResourceManager* manager, ZelBool* measured,
                                                       uint32_t* usage, uint32_t* available, uint32_t* level)
{
    *measured = ZEL_FALSE;
    *level = ZEL_RM_USAGE_Normal;
    /* The session's rate sums first, with no manager lock held: a source the session releases stops its
       encoding thread, whose REZE callback waits for the manager lock (a deadlock under it). */
    uint64_t nominal = 0;
    int64_t preferred = 0;
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    static const uint32_t kTypes[3] = {ZEL_SOURCETYPE_NoninteractiveVideo, ZEL_SOURCETYPE_InteractiveVideo,
                                       ZEL_SOURCETYPE_InteractiveAudio};
    for (uint32_t type : kTypes)
    {
        if (ops != NULL && ops->getNominalBitRateSum != NULL)
            nominal += ops->getNominalBitRateSum(manager->mediaSession, type);
        if (ops != NULL && ops->getPreferredBitRateSum != NULL)
            preferred += ops->getPreferredBitRateSum(manager->mediaSession, type);
    }
    ZelMutexLock(&manager->managerLock);
    const ZelResourceManagerBandwidthConfig* config = &manager->configuration.sendBandwidth;
    uint32_t nominalSum = ZelScale_(nominal, config);
    /* A sender without an encoder counts -1: the sum may end below zero, which prefers nothing. */
    uint32_t preferredSum = preferred > 0 ? ZelScale_((uint64_t)preferred, config) : 0;
    ZelTime now = ZelResourceManagerGetTime(manager);
    uint32_t first = 0, second = 0;
    if (ZelAdvanceState_(&manager->sendState, manager->sendEnableTime, manager->sendStateTime, now, config, &first,
                         &second))
    {
        // Points at a local variable, so it has to be cleared again before this function returns;
        // otherwise later window calls on this thread would read a dead address.
        tMeasuredAt_ = &now;
        ZelResourceManagerComputeSendBandwidthUsage_(manager->sendSamples, nominalSum, preferredSum, first,
                                                     second, manager->sendSampleIndex, measured, usage,
                                                     available, level);
        tMeasuredAt_ = NULL;
    }
    // Only Low or High starts a hold. A Normal result leaves the state alone, so the side can
    // measure again at its next due tick.
    if (*measured && *level != ZEL_RM_USAGE_Normal)
    {
        manager->sendState =
            manager->sendState == ZEL_RM_MEASURE_Change ? ZEL_RM_MEASURE_ChangeHold : ZEL_RM_MEASURE_SteadyHold;
        manager->sendStateTime = now;
    }
    ZelMutexUnlock(&manager->managerLock);
    // Called after the unlock because the selection takes the manager lock itself and calls into
    // the media session.
    if (*measured && *level != ZEL_RM_USAGE_Normal)
        ZelResourceManagerSelectBandwidthSource_(manager, *level);
}

void ZelResourceManagerComputeRecvBandwidthUtilization(ZelResourceManager* manager, ZelBool* measured,
                                                       uint32_t* usage, uint32_t* available, uint32_t* level)
{
    *measured = ZEL_FALSE;
    *level = ZEL_RM_USAGE_Normal;
    ZelMutexLock(&manager->managerLock);
    const ZelResourceManagerBandwidthConfig* config = &manager->configuration.receiveBandwidth;
    ZelTime now = ZelResourceManagerGetTime(manager);
    uint32_t first = 0, second = 0;
    if (ZelAdvanceState_(&manager->receiveState, manager->receiveEnableTime, manager->receiveStateTime, now, config,
                         &first, &second))
    {
        tMeasuredAt_ = &now;
        ZelResourceManagerComputeRecvBandwidthUsage_(manager->receiveSamples, first, second,
                                                     manager->receiveSampleIndex, measured, usage, available,
                                                     level);
        tMeasuredAt_ = NULL;
    }
    // Any completed measurement starts the hold here, Normal included, whereas the send side holds
    // only after Low or High.
    if (*measured)
    {
        manager->receiveState =
            manager->receiveState == ZEL_RM_MEASURE_Change ? ZEL_RM_MEASURE_ChangeHold : ZEL_RM_MEASURE_SteadyHold;
        manager->receiveStateTime = now;
    }
    ZelMutexUnlock(&manager->managerLock);
    if (*measured && *available == ZEL_RM_MAGIC_AVAILABLE_)
    {
        const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
        int32_t aba = ops != NULL && ops->getAbaBitRate != NULL ? ops->getAbaBitRate(manager->mediaSession) : -1;
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelCategory_(), "Magic Number Detected, Currect AbaBitrate %d", (int)aba);
    }
}

void ZelResourceManagerSelectBandwidthSource_(ZelResourceManager* manager, uint32_t level)
{
    if (level != ZEL_RM_USAGE_Low && level != ZEL_RM_USAGE_High)
        return;
    ZelVector<ZelString> ids;
    ZelVectorConstructDefault(&ids, manager->allocator);
    ZelMutexLock(&manager->managerLock);
    // The ids are gathered under the lock and walked after it is released, because the list of
    // entries may change while the session is being asked for bitrates.
    for (ZelResourceManagerSourceEntry** e = manager->sourceEntries.begin; e != manager->sourceEntries.end; ++e)
        ZelVectorPushBack(&ids, &(*e)->sourceId);
    ZelMutexUnlock(&manager->managerLock);
    const ZelResourceManagerMediaSessionOps* ops = manager->mediaSessionOps;
    const ZelString* best = NULL;
    int64_t bestGap = 0;
    for (const ZelString* id = ids.begin; ops != NULL && id != ids.end; ++id)
    {
        if (ZelResourceManagerGetSourceType(manager, id) != ZEL_SOURCETYPE_InteractiveVideo)
            continue;
        uint32_t target = ops->getTargetEncodeBitRate != NULL ? ops->getTargetEncodeBitRate(manager->mediaSession, id) : 0;
        void* encoder = ZelResourceManagerAcquireEncoder(manager, id);
        // Only the presence of an encoder matters here. After the release the pointer is compared
        // with NULL and not used in any other way.
        ZelResourceManagerReleaseEncoder(manager, encoder);
        if (target == 0 || encoder == NULL)
            continue;
        uint32_t nominal = ops->getNominalBitRate != NULL ? ops->getNominalBitRate(manager->mediaSession, id) : 0;
        int64_t gap = (int64_t)target - (int64_t)nominal;
        // Low looks for the source furthest above its nominal rate, High for the one furthest
        // below. Under Low, gaps of 200, 300 and -50 select 300. Since bestGap starts at 0, a
        // source exactly at nominal is not chosen, and on a tie the earlier one stays.
        if ((level == ZEL_RM_USAGE_Low && gap > bestGap) || (level == ZEL_RM_USAGE_High && gap < bestGap))
        {
            bestGap = gap;
            best = id;
        }
    }
    // Without a candidate the previous focus stays in place. best points into ids, so the
    // assignment has to come before the vector is destroyed.
    if (best != NULL)
    {
        ZelMutexLock(&manager->managerLock);
        ZelStringAssign(&manager->focusSourceId, best);
        ZelMutexUnlock(&manager->managerLock);
    }
    ZelVectorDestruct(&ids);
}

void ZelResourceManagerSetBandwidthMeasurement(ZelResourceManager* manager, uint32_t side, ZelBool enable)
{
    ZelMutexLock(&manager->managerLock);
    uint32_t* state = side == 0 ? &manager->sendState : &manager->receiveState;
    ZelTime* enableTime = side == 0 ? &manager->sendEnableTime : &manager->receiveEnableTime;
    // Enabling a side that already runs changes nothing, so repeated calls do not restart its
    // change duration. Only the step out of Off sets the enable time.
    if (enable && *state == ZEL_RM_MEASURE_Off)
    {
        *state = ZEL_RM_MEASURE_Change;
        *enableTime = ZelResourceManagerGetTime(manager);
    }
    else if (!enable && *state != ZEL_RM_MEASURE_Off)
        *state = ZEL_RM_MEASURE_Off;
    ZelMutexUnlock(&manager->managerLock);
}

/* ---- the tick ---- */

static ZelBool ZelDue_(uint32_t* counter, uint32_t divisor)
{
    // The old count is tested, so the first call is due at once: a divisor of 5 gives calls 0, 5,
    // 10 and so on. A divisor of 0 makes every call due.
    uint32_t before = (*counter)++;
    return divisor == 0 || before % divisor == 0;
}

// Indexed by the level, so the order must follow the values of the usage levels.
static const char* const kSendTexts_[3] = {
    "Reporting Send bandwidth measurement change, LOW USAGE, usage: %u, available: %u.",
    "Reporting Send bandwidth measurement change, NORMAL USAGE, usage: %u, available: %u.",
    "Reporting Send bandwidth measurement change, HIGH USAGE, usage: %u, available: %u."};

void ZelResourceManagerComputeUtilization(ZelResourceManager* manager)
{
    ZelBool cpuChanged = ZEL_FALSE;
    uint32_t previous = 0, current = 0;
    ZelMutexLock(&manager->managerLock);
    if (ZelDue_(&manager->cpuTickCounter, manager->cpuTickCount))
        ZelResourceManagerComputeCpuUtilization(manager, &cpuChanged, &previous, &current);
    bool sendDue = false, receiveDue = false;
    // A side's counter moves only while the side is on. A hold state uses the tick count of the
    // phase it belongs to, so entering a hold does not alter the pace.
    if (manager->sendState != ZEL_RM_MEASURE_Off)
    {
        bool change = manager->sendState == ZEL_RM_MEASURE_Change || manager->sendState == ZEL_RM_MEASURE_ChangeHold;
        sendDue = ZelDue_(&manager->sendTickCounter,
                          change ? manager->sendChangeTickCount : manager->sendSteadyTickCount);
    }
    if (manager->receiveState != ZEL_RM_MEASURE_Off)
    {
        bool change =
            manager->receiveState == ZEL_RM_MEASURE_Change || manager->receiveState == ZEL_RM_MEASURE_ChangeHold;
        receiveDue = ZelDue_(&manager->receiveTickCounter,
                             change ? manager->receiveChangeTickCount : manager->receiveSteadyTickCount);
    }
    // Evaluated on each tick, whatever else is due, because the call itself advances the counter.
    ZelBool periodic = ZelDue_(&manager->periodicTickCounter, manager->periodicTickCount);
    ZelMutexUnlock(&manager->managerLock);

    ZelBool sendMeasured = ZEL_FALSE, receiveMeasured = ZEL_FALSE;
    uint32_t sendUsage = 0, sendAvailable = 0, sendLevel = ZEL_RM_USAGE_Normal;
    uint32_t receiveUsage = 0, receiveAvailable = 0, receiveLevel = ZEL_RM_USAGE_Normal;
    if (sendDue)
        ZelResourceManagerComputeSendBandwidthUtilization(manager, &sendMeasured, &sendUsage, &sendAvailable,
                                                          &sendLevel);
    if (receiveDue)
        ZelResourceManagerComputeRecvBandwidthUtilization(manager, &receiveMeasured, &receiveUsage,
                                                          &receiveAvailable, &receiveLevel);
    // With nothing to report, the tick ends before an input is built. A bandwidth side that was
    // due but had too few samples or was in a hold counts as nothing.
    if (!cpuChanged && !sendMeasured && !receiveMeasured && !periodic)
        return;
    ZelResourceManagerInput input;
    ZelResourceManagerInputConstructDefault(&input, manager->allocator);
    if (cpuChanged)
    {
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Cpu);
        input.previousCpuUsage = previous;
        input.cpuUsage = current;
    }
    if (sendMeasured)
    {
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_SendBandwidth);
        input.sendUsage = sendUsage;
        input.sendAvailable = sendAvailable;
        input.sendLevel = sendLevel;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelCategory_(), kSendTexts_[sendLevel < 3 ? sendLevel : 1], sendUsage,
                sendAvailable);
    }
    if (receiveMeasured)
    {
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_ReceiveBandwidth);
        input.receiveUsage = receiveUsage;
        input.receiveAvailable = receiveAvailable;
        input.receiveLevel = receiveLevel;
        if (receiveLevel == ZEL_RM_USAGE_Low)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelCategory_(),
                    "Reporting Receive bandwidth measurement change, LOW USAGE, usage: %u, available: %u.",
                    receiveUsage, receiveAvailable);
        else
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelCategory_(),
                    "Reporting Receive bandwidth measurement change, HIGH USAGE for current config, usage: %u, "
                    "available: %u.",
                    receiveUsage, receiveAvailable);
    }
    if (periodic)
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Periodic);
    // Runs without the manager lock, with all results of this tick in one input, so the update can
    // weigh them together.
    ZelResourceManagerProcessUpdate(manager, &input);
    ZelResourceManagerInputDestruct(&input);
}
