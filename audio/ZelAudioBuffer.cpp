/*
 * Evens out the irregular arrival of audio frames by keeping them in a ring of equal intervals and
 * deciding at each fill whether to wait, play or throw audio away. An inserted frame passes the
 * order checks, reports its timing to the state calculator, is re-cut to the interval length,
 * optionally spatialized, and stored in the ring. A fill asks the calculator for a state based on
 * the time buffered, then reads the ring accordingly. The calculator derives its thresholds from
 * the jitter tracker, so rougher input makes for a fuller buffer. The fill side only tries the
 * spin locks that guard thresholds and statistics, and goes on with older or unpublished figures
 * when one is taken.
 */
#include "audio/ZelAudioBuffer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "audio/Platform/ZelAudioPlatformClock.h"
#include "audio/ZelAudio.h"

#include <algorithm>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioBufferLogCategory, __VA_ARGS__)

// ZelTime values here count nanoseconds, so this is one millisecond; dividing by it gives the
// figures for logs and for the Ms getters.
static const ZelTime kMs_ = 1000000;
// One second. An arrival error this large or larger is logged and kept out of the jitter tracker.
static const ZelTime kFluke_ = 1000 * kMs_;
// In force until the first frame arrives; UpdateInputs then replaces them with values computed
// from delay and jitter.
static const ZelTime kInitialThresholds_[ZEL_AUDIO_BUFFER_THRESHOLDS] = {40 * kMs_, 50 * kMs_, 80 * kMs_, 90 * kMs_,
                                                                         100 * kMs_};

/* Jitter tracker. */

ZelAudioJitterTracker* ZelAudioJitterTrackerConstruct(ZelAudioJitterTracker* tracker, ZelTime window, ZelAllocator*)
{
    tracker->window = window;
    // INT64_MAX marks "no sample yet", both here and in the two smoothed values. The extremes
    // start at opposite ends so that the first real sample replaces them.
    tracker->windowStart = INT64_MAX;
    tracker->currentMaximum = tracker->previousMaximum = INT64_MIN + 1;
    tracker->currentMinimum = tracker->previousMinimum = INT64_MAX;
    tracker->smoothedJitter = INT64_MAX;
    tracker->outlierCount = 0;
    tracker->smoothedOutlier = INT64_MAX;
    return tracker;
}

// Running average with a weight of 1/16: the first sample is taken whole, later ones move the
// value a sixteenth of the way. From 0, a sample of 32 gives 2. The division truncates, so a
// difference below 16 ns changes nothing.
static void Smooth_(ZelTime* smoothed, ZelTime sample)
{
    *smoothed = *smoothed == INT64_MAX ? sample : *smoothed + (sample - *smoothed) / 16;
}

void ZelAudioJitterTrackerInsert(ZelAudioJitterTracker* t, ZelTime time, ZelTime sample)
{
    // The first sample only seeds the extremes and starts the window. It does not enter the
    // average, which stays at INT64_MAX until a second sample comes.
    if (t->windowStart == INT64_MAX)
    {
        t->currentMaximum = t->currentMinimum = t->previousMaximum = t->previousMinimum = sample;
        t->windowStart = time;
        return;
    }
    Smooth_(&t->smoothedJitter, sample);
    ZelTime value = sample;
    bool keepOut = false;
    // The average already contains this sample, so the real limit is about 3.5 times the former
    // average. With 1 ms before and a sample of 10 ms, the average becomes 1.5625 ms and the limit
    // 4.6875 ms, which makes the sample an outlier.
    if (std::abs((double)sample) > std::abs(3.0 * (double)t->smoothedJitter))
    {
        Smooth_(&t->smoothedOutlier, sample);
        ++t->outlierCount;
        // The first three outliers of a window do not touch the extremes. From the fourth on they
        // count as a real change in the input, but enter as the outliers' own average rather than
        // at full height.
        if (t->outlierCount < 4)
            keepOut = true;
        else
            value = t->smoothedOutlier;
    }
    if (!keepOut)
    {
        t->currentMaximum = std::max(t->currentMaximum, value);
        t->currentMinimum = std::min(t->currentMinimum, value);
    }
    ZelTime age = time - t->windowStart;
    if (age <= t->window)
        return;
    // The finished window becomes the previous one, and the current extremes go back to their
    // start values. The sample just inserted has already been counted in the window that is
    // closing.
    if (age <= 2 * t->window)
    {
        t->previousMaximum = t->currentMaximum;
        t->previousMinimum = t->currentMinimum;
        t->currentMaximum = INT64_MIN + 1;
        t->currentMinimum = INT64_MAX;
        t->outlierCount = 0;
        t->smoothedOutlier = INT64_MAX;
    }
    t->windowStart = time;
}

ZelTime ZelAudioJitterTrackerGetMaximum(const ZelAudioJitterTracker* t)
{
    // Looking at both windows keeps a peak visible after a rotation, until the next one. Right
    // after a rotation the current maximum is a start value and loses to the previous one.
    return std::max(t->currentMaximum, t->previousMaximum);
}

ZelTime ZelAudioJitterTrackerGetMinimum(const ZelAudioJitterTracker* t)
{
    return std::min(t->currentMinimum, t->previousMinimum);
}

ZelTime ZelAudioJitterTrackerGetAverage(const ZelAudioJitterTracker* t)
{
    // Returns INT64_MAX while fewer than two samples have been inserted, so callers must bound the
    // result, as UpdateInputs does with its clamp.
    return t->smoothedJitter;
}

/* State calculator. */

ZelAudioBufferStateCalculator* ZelAudioBufferStateCalculatorConstruct(ZelAudioBufferStateCalculator* c,
                                                                      const char* name, ZelAllocator* allocator)
{
    c->allocator = allocator;
    if (ZelAudioSpinLockConstruct(&c->lock, kMs_) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&c->name, name, allocator) == NULL)
    {
        ZelAudioSpinLockDestruct(&c->lock);
        return NULL;
    }
    for (int i = 0; i < ZEL_AUDIO_BUFFER_THRESHOLDS; ++i)
    {
        c->thresholds[i] = kInitialThresholds_[i];
        // The snapshot is the copy that GetState works from. It must hold usable values from the
        // start, because GetState may fail to get the lock on its very first call.
        c->snapshot[i].store(kInitialThresholds_[i], std::memory_order_relaxed);
    }
    // A window of 60 seconds.
    ZelAudioJitterTrackerConstruct(&c->tracker, 60000 * kMs_, allocator);
    // Zero means that no frame has arrived; UpdateInputs tests for it to recognize the first one.
    c->lastArrival = 0;
    c->lastElapsed = 0;
    c->maximumDelay = 0;
    c->state.store(ZEL_AUDIO_BUFFER_STATE_CHARGING);
    c->discontinuitySeen.store(false);
    c->dejitter.store(1);
    return c;
}

void ZelAudioBufferStateCalculatorDestruct(ZelAudioBufferStateCalculator* c)
{
    ZelStringDestruct(&c->name);
    ZelAudioSpinLockDestruct(&c->lock);
}

// Turns one arrival into a jitter sample and, when the delay bound changes, into new thresholds.
// Runs under the lock, since GetState copies the thresholds from another call path.
void ZelAudioBufferStateCalculatorUpdateInputs(ZelAudioBufferStateCalculator* c, ZelTime elapsed, ZelTime arrival,
                                               ZelBool discontinuous)
{
    const char* name = ZelStringCStr(&c->name);
    ZelAudioSpinLockLock(&c->lock);
    ZelTime d = 0, j = 0;
    bool update = true;
    // With no earlier frame there is no spacing to measure, so a zero sample seeds the tracker and
    // both values take the 20 ms minimum. The thresholds become 20, 40, 80, 100 and 140 ms. This
    // branch comes first, so a discontinuity on the first frame does not set the flag.
    if (c->lastArrival == 0)
    {
        ZelAudioJitterTrackerInsert(&c->tracker, arrival, 0);
        d = j = 20 * kMs_;
    }
    else if (discontinuous)
    {
        // Spacing across a break says nothing about jitter, so no sample is taken. The flag waits
        // until GetState consumes it and turns charging into recharging.
        c->discontinuitySeen.store(true);
        update = false;
    }
    else if (elapsed == 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "State calculator %s: received frame with elapsed time 0, not updating state calculator.",
             name);
        update = false;
    }
    else
    {
        // Compares the spacing of the frames' own times with the spacing of their arrivals. Frames
        // 20 ms apart that arrive 35 ms apart give a sample of 15 ms; early and late count alike.
        ZelTime sample = (elapsed - c->lastElapsed) - (arrival - c->lastArrival);
        sample = sample < 0 ? -sample : sample;
        if (sample >= kFluke_)
            LOG_(ZEL_LOGLEVEL_INFO,
                 "state calculator %s: Large delay detected on input - %lld ms is larger than fluke delay %lld ms, ignoring",
                 name, (long long)(sample / kMs_), (long long)(kFluke_ / kMs_));
        else
            ZelAudioJitterTrackerInsert(&c->tracker, arrival, sample);
        ZelTime maximum = ZelAudioJitterTrackerGetMaximum(&c->tracker);
        // The delay bound is the recent maximum held within 20 to 400 ms, and the jitter step is
        // the average held within 20 to 100 ms. The clamp also turns the tracker's "no average
        // yet" value into 100 ms.
        d = maximum <= 20 * kMs_ ? 20 * kMs_ : maximum < 400 * kMs_ ? maximum : 400 * kMs_;
        j = std::clamp(ZelAudioJitterTrackerGetAverage(&c->tracker), 20 * kMs_, 100 * kMs_);
    }
    // Only a changed delay bound triggers a recalculation; a change in the average alone leaves
    // the thresholds as they are.
    if (update && d != c->maximumDelay)
    {
        LOG_(ZEL_LOGLEVEL_INFO, "state calculator %s: readjusting max delay value from %lld to %lld, jitter is %lld", name,
             (long long)(c->maximumDelay / kMs_), (long long)(d / kMs_), (long long)(j / kMs_));
        c->maximumDelay = d;
        // Steps of jitter added on top of the delay. A delay of 150 ms and a jitter of 30 ms give
        // 150, 180, 240, 270 and 330 ms. The factors must not decrease, since GetState relies on
        // t[1] <= t[2] <= t[4].
        const ZelTime factors[ZEL_AUDIO_BUFFER_THRESHOLDS] = {0, 1, 3, 4, 6};
        for (int i = 0; i < ZEL_AUDIO_BUFFER_THRESHOLDS; ++i)
            c->thresholds[i] = d + factors[i] * j;
    }
    // Stored even when no sample was taken, so that after a discontinuity the next spacing is
    // measured from the frame that carried it.
    c->lastArrival = arrival;
    c->lastElapsed = elapsed;
    if (!ZelAudioSpinLockUnlock(&c->lock))
        LOG_(ZEL_LOGLEVEL_WARNING, "state calculator %s: problem unlocking on input.", name);
}

// Advances the state machine by one step for the given buffered time; it is not a plain query,
// since it stores the new state and may consume the discontinuity flag. A non-null thresholds
// pointer must have room for all ZEL_AUDIO_BUFFER_THRESHOLDS entries.
int32_t ZelAudioBufferStateCalculatorGetState(ZelAudioBufferStateCalculator* c, ZelTime buffered, ZelTime* thresholds)
{
    ZelTime t[ZEL_AUDIO_BUFFER_THRESHOLDS];
    // Never waits for the insert side: if the lock is taken, the snapshot from an earlier call is
    // used.
    if (ZelAudioSpinLockTryLock(&c->lock))
    {
        for (int i = 0; i < ZEL_AUDIO_BUFFER_THRESHOLDS; ++i)
            c->snapshot[i].store(c->thresholds[i], std::memory_order_relaxed);
        if (!ZelAudioSpinLockUnlock(&c->lock))
            LOG_(ZEL_LOGLEVEL_WARNING, "state calculator %s: problem unlocking on output.", ZelStringCStr(&c->name));
    }
    for (int i = 0; i < ZEL_AUDIO_BUFFER_THRESHOLDS; ++i)
        t[i] = c->snapshot[i].load(std::memory_order_relaxed);
    if (thresholds != NULL)
        memcpy(thresholds, t, sizeof(t));
    // Without dejittering there is nothing to charge or discharge. Playing is also stored, so
    // switching dejittering on again continues from that state.
    if (c->dejitter.load() == 0)
    {
        c->state.store(ZEL_AUDIO_BUFFER_STATE_PLAYING);
        return ZEL_AUDIO_BUFFER_STATE_PLAYING;
    }
    int32_t state = c->state.load();
    switch (state)
    {
    // The gaps between the limits prevent flapping. With 20, 40, 80, 100 and 140 ms, play starts
    // above 40, lasts until the buffer is empty or exceeds 140, and discharging then runs until
    // less than 80 is left. t[0] and t[3] take no part in these transitions.
    case ZEL_AUDIO_BUFFER_STATE_PLAYING:
        if (buffered == 0)
            state = c->discontinuitySeen.exchange(false) ? ZEL_AUDIO_BUFFER_STATE_RECHARGING
                                                         : ZEL_AUDIO_BUFFER_STATE_CHARGING;
        else if (buffered > t[4])
            state = ZEL_AUDIO_BUFFER_STATE_DISCHARGING;
        break;
    case ZEL_AUDIO_BUFFER_STATE_CHARGING:
    case ZEL_AUDIO_BUFFER_STATE_RECHARGING:
        // The exchange clears the flag, so one discontinuity causes one change to recharging. A
        // buffer already above t[1] still goes straight on to playing.
        if (state == ZEL_AUDIO_BUFFER_STATE_CHARGING && c->discontinuitySeen.exchange(false))
            state = ZEL_AUDIO_BUFFER_STATE_RECHARGING;
        if (buffered > t[1])
            state = ZEL_AUDIO_BUFFER_STATE_PLAYING;
        break;
    default:
        if (buffered < t[2])
            state = ZEL_AUDIO_BUFFER_STATE_PLAYING;
        break;
    }
    c->state.store(state);
    return state;
}

ZelBool ZelAudioBufferStateCalculatorSetDeJitter(ZelAudioBufferStateCalculator* c, ZelBool on)
{
    // The exchange fails if the value changed after this load. The other thread's setting then
    // stays and the caller gets ZEL_FALSE.
    int32_t current = c->dejitter.load();
    if (!c->dejitter.compare_exchange_strong(current, on ? 1 : 0))
    {
        LOG_(ZEL_LOGLEVEL_WARNING,
             "State calculator %s: dejitter value changed from another thread while this function was being called.",
             ZelStringCStr(&c->name));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Statistics. */

static void CopyFigures_(ZelAudioBufferStatistics* to, const ZelAudioBufferStatistics* from)
{
    // Copies everything but the name, which is a string owned by its record. The copy therefore
    // allocates nothing and is short enough to run under the spin lock.
    to->bufferedMs = from->bufferedMs;
    to->buffered = from->buffered;
    memcpy(to->thresholds, from->thresholds, sizeof(to->thresholds));
    to->played = from->played;
    to->underrun = from->underrun;
    to->discharged = from->discharged;
    to->lastFill = from->lastFill;
    to->energy = from->energy;
}

ZelAudioBufferStatistics* ZelAudioBufferStatisticsConstruct(ZelAudioBufferStatistics* s, ZelAllocator* allocator)
{
    memset(static_cast<void*>(s), 0, sizeof(*s));
    if (ZelStringConstructDefault(&s->name, allocator) == NULL)
        return NULL;
    s->energy = ZEL_AUDIO_FRAME_ENERGY_ABSENT;
    return s;
}

ZelAudioBufferStatistics* ZelAudioBufferStatisticsConstructCopy(ZelAudioBufferStatistics* s,
                                                                const ZelAudioBufferStatistics* other)
{
    if (ZelStringConstructCopy(&s->name, &other->name) == NULL)
        return NULL;
    CopyFigures_(s, other);
    return s;
}

ZelAudioBufferStatistics* ZelAudioBufferStatisticsAssign(ZelAudioBufferStatistics* s,
                                                         const ZelAudioBufferStatistics* other)
{
    if (s == other)
        return s;
    // The name goes first because it can fail; the figures are then still untouched.
    if (ZelStringAssign(&s->name, &other->name) == NULL)
        return NULL;
    CopyFigures_(s, other);
    return s;
}

void ZelAudioBufferStatisticsDestruct(ZelAudioBufferStatistics* s)
{
    ZelStringDestruct(&s->name);
}

/* Buffer. */

static ZelBool BuildStatistics_(ZelAudioBuffer* b)
{
    // The fill side accumulates in working, published is the copy guarded by statisticsLock, and
    // reader is what GetStatistics hands out.
    ZelAudioBufferStatistics* records[] = {&b->working, &b->published, &b->reader};
    for (int i = 0; i < 3; ++i)
        if (ZelAudioBufferStatisticsConstruct(records[i], b->allocator) == NULL ||
            ZelStringAssign(&records[i]->name, &b->name) == NULL)
        {
            // A set allocator is taken as the sign that the name was constructed and the record
            // needs destructing. The loop after it undoes the earlier records: a failure at index
            // 2 destructs 1, then 0.
            if (records[i]->name.allocator != NULL)
                ZelAudioBufferStatisticsDestruct(records[i]);
            while (i-- > 0)
                ZelAudioBufferStatisticsDestruct(records[i]);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

static void DestructSpatial_(ZelAudioBuffer* b)
{
    // The flag tells whether the transformation exists. The sample array may still be NULL, as
    // when its allocation fails during construction. Clearing both makes a second call harmless.
    if (!b->spatial)
        return;
    ZelAudioSpatialTransformationDestruct(&b->spatialTransformation);
    if (b->spatialSamples != NULL)
        ZelAllocatorDeallocate(b->allocator, b->spatialSamples, (size_t)b->samplesPerInterval * sizeof(float));
    b->spatialSamples = NULL;
    b->spatial = ZEL_FALSE;
}

ZelAudioBuffer* ZelAudioBufferConstruct(ZelAudioBuffer* b, uint32_t sampleRate, uint32_t numberOfChannels,
                                        const ZelMediaFormat* format, uint32_t interval, uint32_t duration,
                                        ZelBool spatial, const char* name, ZelAllocator* allocator)
{
    memset(static_cast<void*>(b), 0, sizeof(*b));
    b->allocator = allocator;
    b->sampleRate = sampleRate;
    b->numberOfChannels = numberOfChannels;
    b->interval = (ZelTime)interval * kMs_;
    // Counts samples across all channels. The division comes before the channel factor, so the
    // result stays a whole number of sample groups: 11025 Hz, 10 ms and 2 channels give 110 * 2 =
    // 220. The 64-bit product avoids overflow.
    b->samplesPerInterval = (uint32_t)((uint64_t)sampleRate * interval / 1000 * numberOfChannels);
    if (ZelStringConstructCStr(&b->name, name, allocator) == NULL)
    {
        return NULL;
    }
    // Counts the finished steps, and the cleanup below compares against it to undo exactly those
    // in reverse. A new step needs its own increment and a matching destruct at the right
    // position.
    int built = 0;
    bool ok = false;
    do
    {
        if (interval == 0 || b->samplesPerInterval == 0)
        {
            break;
        }
        if (ZelAudioFrameFactoryConstruct(&b->factory, sampleRate, numberOfChannels, format, b->samplesPerInterval,
                                          name, allocator) == NULL)
            break;
        ++built;
        if (ZelAudioFrameRepacketizerConstruct(&b->repacketizer, format, sampleRate, numberOfChannels, interval,
                                               allocator) == NULL)
            break;
        ZelAudioFrameRepacketizerSetName(&b->repacketizer, name);
        ++built;
        if (ZelAudioRingBufferConstruct(&b->ring, sampleRate, numberOfChannels, format, interval, duration, name,
                                        allocator) == NULL)
            break;
        ++built;
        if (ZelAudioBufferStateCalculatorConstruct(&b->calculator, name, allocator) == NULL)
            break;
        ++built;
        if (ZelAudioSpinLockConstruct(&b->statisticsLock, kMs_) == NULL)
            break;
        ++built;
        ZelAudioFrameConstructDefault(&b->workFrame, allocator);
        ++built;
        // Not counted in built, because it cleans up its own records when it fails.
        if (!BuildStatistics_(b))
            break;
        ok = true;
    } while (false);
    if (!ok)
    {
        if (built > 5)
            ZelAudioFrameDestruct(&b->workFrame);
        if (built > 4)
            ZelAudioSpinLockDestruct(&b->statisticsLock);
        if (built > 3)
            ZelAudioBufferStateCalculatorDestruct(&b->calculator);
        if (built > 2)
            ZelAudioRingBufferDestruct(&b->ring);
        if (built > 1)
            ZelAudioFrameRepacketizerDestruct(&b->repacketizer);
        if (built > 0)
            ZelAudioFrameFactoryDestruct(&b->factory);
        ZelStringDestruct(&b->name);
        return NULL;
    }
    // Spatial processing is optional: with other than two channels, or when its setup fails, the
    // buffer is still returned and simply works without it.
    if (spatial && numberOfChannels == 2)
    {
        b->spatial = ZelAudioSpatialTransformationConstruct(&b->spatialTransformation, b->samplesPerInterval,
                                                            sampleRate, allocator) != NULL;
        if (b->spatial)
        {
            b->spatialSamples =
                static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)b->samplesPerInterval * sizeof(float)));
            if (b->spatialSamples == NULL)
                DestructSpatial_(b);
        }
    }
    b->deactivationRequest.store(0);
    b->speechMarkingVaries = ZEL_FALSE;
    b->firstSpeechMarkPending = ZEL_TRUE;
    b->firstSpeechMarkValue = ZEL_FALSE;
    b->expectedElapsed = 0;
    return b;
}

void ZelAudioBufferDestruct(ZelAudioBuffer* b)
{
    // Logged first, while the name and the working figures still exist. The members are then taken
    // down in the reverse order of construction.
    LOG_(ZEL_LOGLEVEL_INFO,
         "Audio Buffer %s being destroyed total overrun: %u ms, total underrun %u ms total played: %u ms",
         ZelStringCStr(&b->name), (unsigned)(b->working.discharged / kMs_), (unsigned)(b->working.underrun / kMs_),
         (unsigned)(b->working.played / kMs_));
    DestructSpatial_(b);
    ZelAudioBufferStatisticsDestruct(&b->reader);
    ZelAudioBufferStatisticsDestruct(&b->published);
    ZelAudioBufferStatisticsDestruct(&b->working);
    ZelAudioFrameDestruct(&b->workFrame);
    ZelAudioSpinLockDestruct(&b->statisticsLock);
    ZelAudioBufferStateCalculatorDestruct(&b->calculator);
    ZelAudioRingBufferDestruct(&b->ring);
    ZelAudioFrameRepacketizerDestruct(&b->repacketizer);
    ZelAudioFrameFactoryDestruct(&b->factory);
    ZelStringDestruct(&b->name);
}

/* A direction property in degrees; absent, or not a finite number, is NULL. */
static bool GetAngle_(ZelProperties* store, const char* name, float* out)
{
    // The 64-bit property is looked up only when there is no 32-bit one. On failure the output is
    // not written, so the caller's default remains.
    const float* single = ZelPropertiesGetFloat32CStr(store, name);
    const double* wide = single == NULL ? ZelPropertiesGetFloat64CStr(store, name) : NULL;
    double value = single != NULL ? *single : wide != NULL ? *wide : NAN;
    if (!isfinite(value))
        return false;
    *out = (float)value;
    return true;
}

static float FoldAngle_(float angle, float limit)
{
    // Brings the angle into -180 to 180 before limiting it, so that equal directions give equal
    // results. With a limit of 90, 270 becomes -90, and 200 becomes -160 and is then limited to
    // -90. fmodf keeps the sign, hence the correction in both directions.
    if (fabsf(angle) > 180.0f)
    {
        angle = fmodf(angle, 360.0f);
        if (angle > 180.0f)
            angle -= 360.0f;
        else if (angle < -180.0f)
            angle += 360.0f;
    }
    return std::clamp(angle, -limit, limit);
}

static void ApplyDirection_(ZelAudioBuffer* b, const ZelAudioFrame* frame)
{
    ZelProperties* store = &ZelAudioFrameGetImpl(frame)->base.properties;
    float azimuth = 0.0f, elevation = 0.0f;
    bool hasAzimuth = GetAngle_(store, "direction-azimuth", &azimuth);
    bool hasElevation = GetAngle_(store, "direction-elevation", &elevation);
    // Without either property the last position stays in force. If just one is given, the other
    // counts as 0.
    if (!hasAzimuth && !hasElevation)
        return;
    ZelAudioSpatialTransformationSetPosition(&b->spatialTransformation, FoldAngle_(azimuth, 90.0f),
                                             FoldAngle_(elevation, 45.0f));
}

static void Spatialize_(ZelAudioBuffer* b, ZelAudioFrame* frame)
{
    void* samples = ZelAudioFrameGetBuffer(frame);
    const uint32_t n = ZelAudioFrameGetNumberOfSamples(frame);
    // The scratch array holds exactly samplesPerInterval floats, so a frame of another length
    // passes through unchanged.
    if (n != b->samplesPerInterval)
        return;
    // 32-bit samples are processed in place as floats. Everything else is handled as 16-bit and
    // goes through the scratch array.
    if (ZelAudioFrameGetBitsPerSample(frame) == 32)
    {
        ZelAudioSpatialTransformationProcess(&b->spatialTransformation, static_cast<float*>(samples), n);
        return;
    }
    int16_t* in16 = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < n; ++i)
        b->spatialSamples[i] = in16[i] / 32768.0f;
    if (!ZelAudioSpatialTransformationProcess(&b->spatialTransformation, b->spatialSamples, n))
        return;
    // The clamp is needed because full scale does not fit: 1.0 * 32768 is one more than an int16_t
    // can hold.
    for (uint32_t i = 0; i < n; ++i)
        in16[i] = (int16_t)std::clamp(lrintf(b->spatialSamples[i] * 32768.0f), -32768L, 32767L);
}

/* Gives a re-cut frame from the factory to the ring. */
static ZelBool StoreRecut_(ZelAudioBuffer* b)
{
    ZelAudioFrame* made = ZelAudioFrameFactoryGetFrame(&b->factory);
    if (made == NULL || ZelAudioFrameAssign(&b->workFrame, made) == NULL)
        return ZEL_FALSE;
    ZelBool more = ZEL_FALSE;
    if (!ZelAudioFrameRepacketizerFillAudioFrame(&b->repacketizer, &b->workFrame, &more))
        return ZEL_FALSE;
    if (b->spatial)
        Spatialize_(b, &b->workFrame);
    ZelBool full = ZEL_FALSE;
    // A full ring costs this frame but is not reported as a failure; the caller sees only the
    // warning in the log.
    if (ZelAudioRingBufferInsertAudioFrame(&b->ring, &b->workFrame, &full) && full)
        LOG_(ZEL_LOGLEVEL_WARNING, "Buffer %s full, dropping audio frame.", ZelStringCStr(&b->name));
    // Assigning an empty handle makes workFrame let go of the frame just handed to the ring,
    // instead of holding on to it until the next insert.
    ZelAudioFrame empty;
    ZelAudioFrameConstructDefault(&empty, b->allocator);
    ZelAudioFrameAssign(&b->workFrame, &empty);
    ZelAudioFrameDestruct(&empty);
    // One input frame can fill several intervals. The function calls itself for each further one,
    // so the depth grows with the length of the input.
    return more ? StoreRecut_(b) : ZEL_TRUE;
}

ZelBool ZelAudioBufferInsertAudioFrame(ZelAudioBuffer* b, const ZelAudioFrame* frame)
{
    const char* name = ZelStringCStr(&b->name);
    const ZelTime now = ZelAudioPlatformGetPerformanceCounter();
    ZelBool discontinuous = ZEL_FALSE;
    ZelAudioFrameGetDiscontinuityBit(frame, &discontinuous);
    if (discontinuous)
        LOG_(ZEL_LOGLEVEL_INFO, "buffer %s received audio frame with discontinuity bit set.", name);
    // Takes the request left by SetActiveStatus and clears it in one step, so it affects just the
    // first frame inserted afterwards.
    uint32_t raised = 1;
    const bool afterDeactivation = b->deactivationRequest.compare_exchange_strong(raised, 0);
    if (b->spatial)
        ApplyDirection_(b, frame);

    ZelTime elapsed = ZelMediaFrameGetElapsedTime(frame);
    // From here on 0 stands for an unknown time: the order checks are skipped and the calculator
    // takes no jitter sample from the frame.
    if (elapsed == INT64_MAX)
        elapsed = 0;
    const uint64_t perSecond = (uint64_t)ZelAudioFrameGetSampleRate(frame) * ZelAudioFrameGetNumberOfChannels(frame);
    // The sample count covers all channels, so the rate must too: 1920 samples at 48000 Hz with 2
    // channels are 1920 / 96000 s, or 20 ms.
    const ZelTime duration =
        perSecond == 0 ? 0 : (ZelTime)((uint64_t)ZelAudioFrameGetNumberOfSamples(frame) * 1000000000ull / perSecond);
    if (elapsed != 0 && b->expectedElapsed != 0 && elapsed != b->expectedElapsed && !discontinuous)
    {
        /* A late frame behind newer audio would play out of order; a jump back beyond what the
           ring holds is a restarted sender, taken as it comes. */
        const ZelTime reach = (ZelTime)b->ring.capacity * b->interval;
        // The frame is dropped, yet the call succeeds and the expected time stays put. With 50
        // slots of 20 ms the reach is 1000 ms: a frame 100 ms behind is dropped, one 5 s behind is
        // accepted.
        if (elapsed < b->expectedElapsed && b->expectedElapsed - elapsed <= reach)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Buffer %s received out of order frame, expected time %dmsec, current time %dmsec.",
                 name, (int)(b->expectedElapsed / kMs_), (int)(elapsed / kMs_));
            return ZEL_TRUE;
        }
        // A jump forward matters only right after a deactivation. This one frame is skipped and
        // the expected time moves past it, so its direct successor is accepted. Other forward gaps
        // are stored as usual.
        if (elapsed > b->expectedElapsed && afterDeactivation)
        {
            LOG_(ZEL_LOGLEVEL_WARNING, "Buffer %s missing frame(s). Current elapsed time %dmsec, expected time %dmsec.",
                 name, (int)(elapsed / kMs_), (int)(b->expectedElapsed / kMs_));
            b->expectedElapsed = elapsed + duration;
            return ZEL_TRUE;
        }
    }

    // Comes after the order checks, so dropped frames do not count as jitter.
    ZelAudioBufferStateCalculatorUpdateInputs(&b->calculator, elapsed, now, discontinuous);
    if (discontinuous &&
        ZelAudioBufferGetState(b) == ZEL_AUDIO_BUFFER_STATE_CHARGING)
    {
        if (ZelAudioRingBufferEmpty(&b->ring))
            LOG_(ZEL_LOGLEVEL_DEBUG, "Buffer %s: emptied ring buffer because of discontinuity.", name);
        else
            LOG_(ZEL_LOGLEVEL_ERROR, "Buffer %s: tried to empty ring buffer because of discontinuity, unable to.", name);
    }
    ZelBool speech = ZEL_FALSE;
    if (ZelAudioFrameGetSpeechDetected(frame, &speech))
    {
        // Records whether the speech mark ever differs from the first one seen. A mark that never
        // changes is no guide for discharging: if it were always set, the discharge loop in
        // FillAudioFrame would stop before dropping anything.
        if (b->firstSpeechMarkPending)
        {
            b->firstSpeechMarkPending = ZEL_FALSE;
            b->firstSpeechMarkValue = speech;
        }
        else if (speech != b->firstSpeechMarkValue)
            b->speechMarkingVaries = ZEL_TRUE;
    }
    ZelBool ready = ZEL_FALSE;
    // When the repacketizer does not yet have a full interval, ready stays false and nothing goes
    // to the ring; the insert still succeeds.
    if (!ZelAudioFrameRepacketizerInputAudioFrame(&b->repacketizer, frame, &ready) || (ready && !StoreRecut_(b)))
    {
        return ZEL_FALSE;
    }
    b->expectedElapsed = elapsed + duration;
    return ZEL_TRUE;
}

static ZelTime Buffered_(const ZelAudioBuffer* b)
{
    // Counts whole intervals in the ring; samples still waiting in the repacketizer are not
    // included.
    return (ZelTime)ZelAudioFrameRingGetSize(&b->ring.ring) * b->interval;
}

ZelBool ZelAudioBufferFillAudioFrame(ZelAudioBuffer* b, ZelAudioFrame* frame)
{
    const char* name = ZelStringCStr(&b->name);
    ZelAudioBufferStatistics* w = &b->working;
    ZelTime buffered = Buffered_(b);
    int32_t state = ZelAudioBufferStateCalculatorGetState(&b->calculator, buffered, w->thresholds);
    ZelBool result = ZEL_FALSE;
    uint32_t thrownAway = 0;
    // While charging, the caller's frame is left alone, the result is ZEL_FALSE and the interval
    // counts as underrun.
    if (state == ZEL_AUDIO_BUFFER_STATE_CHARGING)
        w->underrun += b->interval;
    else if (state == ZEL_AUDIO_BUFFER_STATE_RECHARGING)
    {
        // Recharging takes an interval back off the underrun total; the check keeps it from going
        // below zero.
        if (w->underrun >= b->interval)
            w->underrun -= b->interval;
    }
    else
    {
        ZelBool empty = ZEL_FALSE;
        if (!ZelAudioRingBufferReadAudioFrame(&b->ring, frame, &empty))
            return ZEL_FALSE;
        const bool dejitter = b->calculator.dejitter.load() != 0;
        // With dejittering off the state is always playing, so an empty ring is normal here and
        // just means that there is no audio.
        if (empty && !dejitter)
            result = ZEL_FALSE;
        else if (empty)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Buffer %s is empty but the buffer state says not charging, something went wrong here.",
                 name);
            result = ZEL_TRUE;
        }
        else
        {
            w->played += b->interval;
            result = ZEL_TRUE;
            // Each pass overwrites the frame in hand with the next one, so the caller gets the
            // last one read. With 20 ms intervals, thresholds of 80 and 140 ms and 160 ms
            // buffered, the first read leaves 140; four more leave 60, which ends discharging with
            // 80 ms thrown away.
            while (state == ZEL_AUDIO_BUFFER_STATE_DISCHARGING)
            {
                ZelBool speech = ZEL_FALSE;
                // Checked before the next read, so a frame marked as speech is delivered rather
                // than overwritten.
                if (b->speechMarkingVaries && ZelAudioFrameGetSpeechDetected(frame, &speech) && speech)
                    break;
                if (!ZelAudioRingBufferReadAudioFrame(&b->ring, frame, &empty))
                    return ZEL_FALSE;
                if (empty)
                {
                    LOG_(ZEL_LOGLEVEL_ERROR,
                         "Buffer %s is empty but the buffer state says not charging, something went wrong here.", name);
                    break;
                }
                ++thrownAway;
                buffered = Buffered_(b);
                state = ZelAudioBufferStateCalculatorGetState(&b->calculator, buffered, w->thresholds);
                w->discharged += b->interval;
            }
        }
    }
    // Measured again, because the reads above have changed the fill level.
    buffered = Buffered_(b);
    w->buffered = buffered;
    w->bufferedMs = buffered / kMs_;
    w->lastFill = ZelAudioPlatformGetPerformanceCounter();
    /* An empty handle, which a charging fill leaves alone, has no properties to read. */
    w->energy = frame->object != NULL ? ZelAudioFrameGetEnergy(frame) : ZEL_AUDIO_FRAME_ENERGY_ABSENT;
    if (thrownAway != 0)
        LOG_(ZEL_LOGLEVEL_INFO, "Buffer %s discharged %ums of audio, buffer: %u ms, over: %u ms, under %u ms total: %u ms",
             name, (unsigned)(thrownAway * (b->interval / kMs_)), (unsigned)w->bufferedMs,
             (unsigned)(w->discharged / kMs_), (unsigned)(w->underrun / kMs_), (unsigned)(w->played / kMs_));
    // If a reader holds the lock, this round is not published. No totals are lost, since working
    // keeps accumulating and a later fill publishes them.
    if (ZelAudioSpinLockTryLock(&b->statisticsLock))
    {
        CopyFigures_(&b->published, w);
        ZelAudioSpinLockUnlock(&b->statisticsLock);
    }
    return result;
}

void ZelAudioBufferSetActiveStatus(ZelAudioBuffer* b, ZelBool active)
{
    // Activation needs no action. Deactivation only raises a request that the next insert
    // consumes; the buffered audio stays.
    if (active)
        return;
    uint32_t none = 0;
    if (!b->deactivationRequest.compare_exchange_strong(none, 1))
        LOG_(ZEL_LOGLEVEL_DEBUG, "Audio buffer %s: earlier call to deactivate buffer not executed yet.",
             ZelStringCStr(&b->name));
}

ZelBool ZelAudioBufferSetDejitter(ZelAudioBuffer* b, ZelBool on)
{
    return ZelAudioBufferStateCalculatorSetDeJitter(&b->calculator, on);
}

int32_t ZelAudioBufferGetState(ZelAudioBuffer* b)
{
    // Runs a full step of the state machine, so calling this can change the state that the next
    // fill sees.
    return ZelAudioBufferStateCalculatorGetState(&b->calculator, Buffered_(b), NULL);
}

const ZelAudioBufferStatistics* ZelAudioBufferGetStatistics(ZelAudioBuffer* b)
{
    ZelAudioSpinLockLock(&b->statisticsLock);
    CopyFigures_(&b->reader, &b->published);
    ZelAudioSpinLockUnlock(&b->statisticsLock);
    // Points into the buffer itself: the next call overwrites the figures, and they end with the
    // buffer.
    return &b->reader;
}

int64_t ZelAudioBufferGetBufferedMs(ZelAudioBuffer* b)
{
    ZelAudioSpinLockLock(&b->statisticsLock);
    // The level at the last published fill; frames inserted since then are not included.
    int64_t ms = b->published.bufferedMs;
    ZelAudioSpinLockUnlock(&b->statisticsLock);
    return ms;
}

int64_t ZelAudioBufferGetTargetMs(ZelAudioBuffer* b)
{
    ZelAudioSpinLockLock(&b->statisticsLock);
    // Midway between the level where play starts and the level where discharging ends: 40 and 80
    // ms give 60. The result is 0 until a fill has published its thresholds.
    int64_t ms = (b->published.thresholds[1] + b->published.thresholds[2]) / 2 / kMs_;
    ZelAudioSpinLockUnlock(&b->statisticsLock);
    return ms;
}

ZelBool ZelAudioBufferPause(ZelAudioBuffer*)
{
    // Pausing is refused: nothing is stored, Resume has nothing to undo, and IsPaused answers
    // ZEL_FALSE.
    return ZEL_FALSE;
}

void ZelAudioBufferResume(ZelAudioBuffer*) {}

ZelBool ZelAudioBufferIsPaused(const ZelAudioBuffer*)
{
    return ZEL_FALSE;
}
