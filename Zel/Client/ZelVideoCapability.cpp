/*
 * Describes the video formats of a source as one size with a list of frame-interval ranges, and
 * expands such ranges into single formats. Intervals are in nanoseconds, so the names in a pair
 * run against the numbers: minimum is the lowest rate and thus the largest interval. A range owns
 * its interval vector, so it has to be constructed before use and destructed afterwards. The
 * queries scan that vector, and the expansion walks each pair from its slowest rate to its
 * fastest.
 */
#include "Zel/Client/ZelVideoCapability.h"

#include "Zel/Client/ZelRecordSwap.h"

ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstructDefault(ZelVideoCapabilityRange* range, ZelAllocator* allocator)
{
    range->width = 0;
    range->height = 0;
    ZelVectorConstructDefault(&range->frameIntervals, allocator);
    return range;
}

ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstruct(ZelVideoCapabilityRange* range, uint32_t width,
                                                          uint32_t height, const ZelVector<ZelTimeRange>* intervals)
{
    // The vector copy is the step that can fail, so it comes first; on NULL there is nothing to
    // destruct.
    if (ZelVectorConstructCopy(&range->frameIntervals, intervals) == NULL)
        return NULL;
    range->width = width;
    range->height = height;
    return range;
}

ZelVideoCapabilityRange* ZelVideoCapabilityRangeConstructCopy(ZelVideoCapabilityRange* range,
                                                              const ZelVideoCapabilityRange* other)
{
    return ZelVideoCapabilityRangeConstruct(range, other->width, other->height, &other->frameIntervals);
}

void ZelVideoCapabilityRangeDestruct(ZelVideoCapabilityRange* range)
{
    ZelVectorDestruct(&range->frameIntervals);
}

ZelVideoCapabilityRange* ZelVideoCapabilityRangeAssign(ZelVideoCapabilityRange* range,
                                                       const ZelVideoCapabilityRange* other)
{
    // Done before the size is written, so a failed assignment does not pair the new size with the
    // old intervals.
    if (ZelVectorAssign(&range->frameIntervals, &other->frameIntervals) == NULL)
        return NULL;
    range->width = other->width;
    range->height = other->height;
    return range;
}

ZelBool ZelVideoCapabilityRangeSwap(ZelVideoCapabilityRange* a, ZelVideoCapabilityRange* b)
{
    return ZelRecordSwap(a, b);
}

uint32_t ZelVideoCapabilityRangeGetWidth(const ZelVideoCapabilityRange* range)
{
    return range->width;
}

uint32_t ZelVideoCapabilityRangeGetHeight(const ZelVideoCapabilityRange* range)
{
    return range->height;
}

const ZelVector<ZelTimeRange>* ZelVideoCapabilityRangeGetFrameIntervals(const ZelVideoCapabilityRange* range)
{
    return &range->frameIntervals;
}

ZelBool ZelVideoCapabilityRangeHasFrameInterval(const ZelVideoCapabilityRange* range, int64_t interval)
{
    // Both bounds are inclusive, and maximum is the lower number. A pair with minimum 66666666 and
    // maximum 33333333 accepts 40000000 and refuses 30000000.
    for (const ZelTimeRange* p = range->frameIntervals.begin; p != range->frameIntervals.end; ++p)
        if (p->maximum <= interval && interval <= p->minimum)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// The shortest interval, meaning the highest rate, is found among the maximum members, not the
// minimum ones.
int64_t ZelVideoCapabilityRangeGetMinFrameInterval(const ZelVideoCapabilityRange* range)
{
    int64_t result = INT64_MAX;
    for (const ZelTimeRange* p = range->frameIntervals.begin; p != range->frameIntervals.end; ++p)
        if (p->maximum < result)
            result = p->maximum;
    return result;
}

int64_t ZelVideoCapabilityRangeGetMaxFrameInterval(const ZelVideoCapabilityRange* range)
{
    int64_t result = 0;
    for (const ZelTimeRange* p = range->frameIntervals.begin; p != range->frameIntervals.end; ++p)
        if (p->minimum > result)
            result = p->minimum;
    return result;
}

/* Hundredths of a frame per second, the quotient taken before the scaling and kept to 32 bits. */
static uint32_t ZelVideoCapabilityHundredthsRate_(int64_t interval)
{
    // Keeps a zero interval out of the division below.
    if (interval <= 0)
        return 0;
    // The integer division drops the fraction of the rate: 33333333 gives 3000, while 33366667,
    // about 29.97 frames per second, gives 2900.
    return (uint32_t)(1000000000 / interval) * 100u;
}

static void ZelVideoCapabilityAppend_(ZelVector<ZelVideoCapability>* out, uint32_t width, uint32_t height,
                                      int64_t interval)
{
    ZelVideoCapability capability = {width, height, interval};
    ZelVectorPushBack(out, &capability);
}

void ZelVideoCapabilityRangeExpand(ZelVector<ZelVideoCapability>* out, const ZelVector<ZelVideoCapabilityRange>* ranges,
                                   uint32_t numerator, uint32_t denominator)
{
    /* A zero step adds no intermediate rates rather than looping forever. */
    uint32_t step = denominator == 0 ? 0 : numerator * 100u / denominator;
    // step is in hundredths of a frame per second, like the rates below. For a step of 5/1, which
    // is 500, and a pair from 66666666 to 33333333, the rates run from 1500 to 3000, and the
    // intervals appended are 66666666, 50000000, 40000000 and 33333333.
    for (const ZelVideoCapabilityRange* r = ranges->begin; r != ranges->end; ++r)
    {
        for (const ZelTimeRange* p = r->frameIntervals.begin; p != r->frameIntervals.end; ++p)
        {
            uint32_t a = ZelVideoCapabilityHundredthsRate_(p->minimum);
            uint32_t b = ZelVideoCapabilityHundredthsRate_(p->maximum);
            ZelVideoCapabilityAppend_(out, r->width, r->height, p->minimum);
            // A pair with equal ends is a single fixed rate and yields one capability, not the
            // same one twice.
            if (p->maximum == p->minimum)
                continue;
            if (step != 0)
            {
                // Starts one step above the slowest rate and stops below the fastest, as both ends
                // are appended separately with their exact intervals. The 64-bit counter cannot
                // wrap when a step is added near the 32-bit limit, so the loop ends.
                for (uint64_t f = (uint64_t)a + step; f < b; f += step)
                    ZelVideoCapabilityAppend_(out, r->width, r->height, (int64_t)(100000000000ull / f));
            }
            ZelVideoCapabilityAppend_(out, r->width, r->height, p->maximum);
        }
    }
}
