/*
 * Estimates the clock rate behind 32-bit media timestamps from a bounded window of earlier
 * samples, each paired with a monotonic time in nanoseconds. A query averages the rates between
 * the given pair and each kept sample but does not store the pair; adding is a separate call. The
 * window is a ring, so walks wrap from end to begin.
 */
#include "Zel/Video/Common/ZelClockRateTracker.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRateTracker.h"

ZelClockRateTracker* ZelClockRateTrackerConstruct(ZelClockRateTracker* tracker, uint32_t maxSamples,
                                                  ZelAllocator* allocator)
{
    ZelDequeConstruct(&tracker->samples, allocator);
    tracker->maxSamples = maxSamples;
    return tracker;
}

void ZelClockRateTrackerDestruct(ZelClockRateTracker* tracker)
{
    ZelDequeDestruct(&tracker->samples);
    // Leaves an empty deque with the same allocator, so the tracker can be used or destructed
    // again.
    ZelDequeConstruct(&tracker->samples, tracker->samples.allocator);
}

ZelBool ZelClockRateTrackerAddSample(ZelClockRateTracker* tracker, uint32_t timestamp, ZelTime time)
{
    ZelDeque<ZelClockRateSample>* samples = &tracker->samples;
    // A full window drops its oldest sample first. With maxSamples 0 the empty check still lets
    // one sample in.
    if (ZelDequeSize(samples) >= tracker->maxSamples && !ZelDequeEmpty(samples))
    {
        if (++samples->read == samples->end)
            samples->read = samples->begin;
    }
    ZelClockRateSample sample = {time, timestamp};
    return ZelDequePushBack(samples, &sample);
}

uint32_t ZelClockRateTrackerGetRate(const ZelClockRateTracker* tracker, uint32_t timestamp, ZelTime time)
{
    const ZelDeque<ZelClockRateSample>* samples = &tracker->samples;
    uint32_t sum = 0;
    uint32_t counted = 0;
    for (const ZelClockRateSample* p = samples->read; p != samples->write;)
    {
        // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks. 1800 ticks
        // in 20 ms give 90000.
        int32_t dts = (int32_t)(timestamp - p->timestamp);
        int64_t dt = (int64_t)((uint64_t)time - (uint64_t)p->time);
        if (dt == 0)
        {
            if (dts != 0)
                ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelRateTrackerGetLogCategory(),
                        "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic "
                        "time %lld.%09ld -- time resolution problem?",
                        (unsigned long)p->timestamp, (unsigned long)timestamp, (long long)(time / 1000000000),
                        (long)(time % 1000000000));
        }
        else
        {
            /* A timestamp that went back gives a negative rate, summed as its 32-bit pattern. */
            sum += (uint32_t)((int64_t)dts * 1000000000 / dt);
            ++counted;
        }
        if (++p == samples->end)
            p = samples->begin;
    }
    return counted == 0 ? 0 : sum / counted;
}

void ZelClockRateTrackerClear(ZelClockRateTracker* tracker)
{
    tracker->samples.read = tracker->samples.write;
}
