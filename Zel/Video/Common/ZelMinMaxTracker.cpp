#include "Zel/Video/Common/ZelMinMaxTracker.h"

/* The empty mark of a current maximum after a rotation. */
static const int64_t kRotatedMax_ = INT64_MIN + 1;

ZelMinMaxTracker* ZelMinMaxTrackerConstruct(ZelMinMaxTracker* tracker, int64_t window, ZelAllocator* allocator)
{
    tracker->allocator = allocator;
    tracker->window = window;
    tracker->windowStart = INT64_MAX;
    tracker->currentMax = INT64_MIN;
    tracker->previousMax = INT64_MIN;
    tracker->currentMin = INT64_MAX;
    tracker->previousMin = INT64_MAX;
    tracker->average = INT64_MAX;
    tracker->outlierCount = 0;
    tracker->outlierAverage = INT64_MAX;
    return tracker;
}

ZelMinMaxTracker* ZelMinMaxTrackerConstructCopy(ZelMinMaxTracker* tracker, const ZelMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

ZelMinMaxTracker* ZelMinMaxTrackerAssign(ZelMinMaxTracker* tracker, const ZelMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

/* average + (value - average) / 16, truncated toward zero, without overflowing on far-apart values:
   the step never leaves the range between the two. */
static int64_t ZelMinMaxTrackerStep_(int64_t average, int64_t value)
{
    if (value >= average)
        return average + (int64_t)(((uint64_t)value - (uint64_t)average) / 16);
    return average - (int64_t)(((uint64_t)average - (uint64_t)value) / 16);
}

static uint64_t ZelMinMaxTrackerMagnitude_(int64_t value)
{
    return value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
}

ZelBool ZelMinMaxTrackerUpdate(ZelMinMaxTracker* tracker, int64_t time, int64_t value)
{
    if (tracker->windowStart == INT64_MAX)
    {
        tracker->currentMax = value;
        tracker->currentMin = value;
        tracker->windowStart = time;
        return ZEL_TRUE;
    }
    tracker->average = tracker->average == INT64_MAX ? value : ZelMinMaxTrackerStep_(tracker->average, value);

    uint64_t magnitude = ZelMinMaxTrackerMagnitude_(tracker->average);
    uint64_t threshold = magnitude > UINT64_MAX / 3 ? UINT64_MAX : 3 * magnitude;
    ZelBool fold = ZEL_TRUE;
    if (ZelMinMaxTrackerMagnitude_(value) > threshold)
    {
        tracker->outlierAverage = tracker->outlierAverage == INT64_MAX
                                      ? value
                                      : ZelMinMaxTrackerStep_(tracker->outlierAverage, value);
        tracker->outlierCount += 1;
        /* The first three outliers of a window stand in as the current maximum, which changes neither
           extreme of a window that holds a sample; in a window still empty it would turn the empty
           mark into a minimum, so they are left out there as well. */
        if (tracker->outlierCount <= 3)
            fold = ZEL_FALSE;
        else
            value = tracker->outlierAverage;
    }
    if (fold)
    {
        if (value > tracker->currentMax)
            tracker->currentMax = value;
        if (value < tracker->currentMin)
            tracker->currentMin = value;
    }

    int64_t elapsed = (int64_t)((uint64_t)time - (uint64_t)tracker->windowStart);
    int64_t twoWindows = tracker->window > INT64_MAX / 2 ? INT64_MAX : 2 * tracker->window;
    if (elapsed > twoWindows)
    {
        tracker->windowStart = time;
    }
    else if (elapsed > tracker->window)
    {
        tracker->previousMax = tracker->currentMax;
        tracker->previousMin = tracker->currentMin;
        tracker->windowStart = time;
        tracker->currentMax = kRotatedMax_;
        tracker->currentMin = INT64_MAX;
        tracker->outlierCount = 0;
        tracker->outlierAverage = INT64_MAX;
    }
    return ZEL_TRUE;
}
