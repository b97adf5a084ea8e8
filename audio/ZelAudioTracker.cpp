/*
 * Streaming trackers for audio features: moving sums and extremes, best-value lists, peak and
 * trough detectors and zero-crossing counts. Each takes values one at a time or in blocks and
 * updates its state incrementally, mostly over a fixed-length ring, so its results are available
 * after each insertion. The trackers are independent of each other and share only the small
 * allocation, fill and scan helpers at the top. Those with storage follow one life cycle:
 * Construct allocates and returns NULL on failure, inserts follow, and Destruct releases the
 * memory and zeroes the struct. There is no locking here, so concurrent use of one tracker needs
 * outside synchronisation.
 */
#include "audio/ZelAudioTracker.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioUtilsLogCategory, __VA_ARGS__)

template <typename T>
static T* Allocate_(ZelAllocator* allocator, uint32_t n)
{
    // Values start at zero, which the zero-crossing counter relies on: its Construct does not call
    // Reset.
    T* values = static_cast<T*>(ZelAllocatorAllocate(allocator, (size_t)n * sizeof(T)));
    if (values != NULL)
        memset(values, 0, (size_t)n * sizeof(T));
    return values;
}

// n must be the count used for the allocation, because the allocator is given the size back. A
// NULL array is skipped, so Destruct also works on a zeroed or half-built struct.
template <typename T>
static void Free_(ZelAllocator* allocator, T* values, uint32_t n)
{
    if (values != NULL)
        ZelAllocatorDeallocate(allocator, values, (size_t)n * sizeof(T));
}

static void Fill_(float* values, uint32_t n, float value)
{
    for (uint32_t i = 0; i < n; ++i)
        values[i] = value;
}

/* The scan that an extreme leaving a window costs, unrolled by four. */
static float Maximum_(const float* values, uint32_t n, uint32_t stride)
{
    // Four independent running maxima are merged at the end, so a step need not wait for the
    // previous comparison. With n = 0 the result is -FLT_MAX, the same value an empty tracker
    // reports.
    float m0 = -FLT_MAX, m1 = -FLT_MAX, m2 = -FLT_MAX, m3 = -FLT_MAX;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        m0 = values[i * stride] > m0 ? values[i * stride] : m0;
        m1 = values[(i + 1) * stride] > m1 ? values[(i + 1) * stride] : m1;
        m2 = values[(i + 2) * stride] > m2 ? values[(i + 2) * stride] : m2;
        m3 = values[(i + 3) * stride] > m3 ? values[(i + 3) * stride] : m3;
    }
    for (; i < n; ++i)
        m0 = values[i * stride] > m0 ? values[i * stride] : m0;
    m0 = m1 > m0 ? m1 : m0;
    m2 = m3 > m2 ? m3 : m2;
    return m2 > m0 ? m2 : m0;
}

static float Minimum_(const float* values, uint32_t n, uint32_t stride)
{
    float m0 = FLT_MAX, m1 = FLT_MAX, m2 = FLT_MAX, m3 = FLT_MAX;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        m0 = values[i * stride] < m0 ? values[i * stride] : m0;
        m1 = values[(i + 1) * stride] < m1 ? values[(i + 1) * stride] : m1;
        m2 = values[(i + 2) * stride] < m2 ? values[(i + 2) * stride] : m2;
        m3 = values[(i + 3) * stride] < m3 ? values[(i + 3) * stride] : m3;
    }
    for (; i < n; ++i)
        m0 = values[i * stride] < m0 ? values[i * stride] : m0;
    m0 = m1 < m0 ? m1 : m0;
    m2 = m3 < m2 ? m3 : m2;
    return m2 < m0 ? m2 : m0;
}

/* Keeps the extremes of a ring after one slot changed from old to value. */
static void UpdateExtremes_(const float* ring, uint32_t n, float value, ZelBool replaced, float old, float* maximum,
                            float* minimum)
{
    // The ring must already hold value, since a rescan has to see it. A rescan is needed only when
    // the overwritten slot held the extreme and the new value does not reach it. Comparing floats
    // for equality works because the extreme is a copy of a slot. If the extreme occurred twice,
    // the rescan finds the other copy.
    if (value >= *maximum)
        *maximum = value;
    else if (replaced && old == *maximum)
        *maximum = Maximum_(ring, n, 1);
    if (value <= *minimum)
        *minimum = value;
    else if (replaced && old == *minimum)
        *minimum = Minimum_(ring, n, 1);
}

ZelAudioMovingWindow* ZelAudioMovingWindowConstruct(ZelAudioMovingWindow* window, uint32_t length,
                                                    ZelAllocator* allocator)
{
    memset(static_cast<void*>(window), 0, sizeof(*window));
    // A length of 0 fails like an allocation failure and leaves the struct zeroed.
    window->values = length == 0 ? NULL : Allocate_<float>(allocator, length);
    if (window->values == NULL)
        return NULL;
    window->length = length;
    window->allocator = allocator;
    ZelAudioMovingWindowReset(window);
    return window;
}

void ZelAudioMovingWindowDestruct(ZelAudioMovingWindow* window)
{
    Free_(window->allocator, window->values, window->length);
    memset(static_cast<void*>(window), 0, sizeof(*window));
}

void ZelAudioMovingWindowReset(ZelAudioMovingWindow* window)
{
    // The sentinels lose to the first value inserted, which therefore becomes both maximum and
    // minimum. Old values stay in the ring; position and full decide what counts.
    window->maximum = -FLT_MAX;
    window->minimum = FLT_MAX;
    window->sum = 0.0f;
    window->position = 0;
    window->full = ZEL_FALSE;
}

ZelBool ZelAudioMovingWindowInsert(ZelAudioMovingWindow* window, float value, float* leaving)
{
    // With length 3 holding 5, 1, 2, inserting 4 reports 5 as leaving and moves the sum from 8 to
    // 7. Since 5 was the maximum, the ring, now 4, 1, 2, is rescanned and gives 4. While the
    // window is still filling, leaving is not written.
    ZelBool left = window->full;
    float old = window->values[window->position];
    if (left)
    {
        window->sum -= old;
        *leaving = old;
    }
    window->values[window->position] = value;
    /* Before the window fills, unwritten slots hold stale values: scan only what was written. */
    uint32_t written = window->full ? window->length : window->position + 1;
    UpdateExtremes_(window->values, written, value, left, old, &window->maximum, &window->minimum);
    window->sum += value;
    if (++window->position == window->length)
    {
        window->position = 0;
        // Stays set until Reset: from here on each insertion pushes out the oldest value.
        window->full = ZEL_TRUE;
    }
    return left;
}

float ZelAudioMovingWindowGetSum(const ZelAudioMovingWindow* window)
{
    return window->sum;
}

float ZelAudioMovingWindowGetMaximum(const ZelAudioMovingWindow* window)
{
    return window->maximum;
}

float ZelAudioMovingWindowGetMinimum(const ZelAudioMovingWindow* window)
{
    return window->minimum;
}

float ZelAudioMovingWindowGetMean(const ZelAudioMovingWindow* window)
{
    // Until the window fills, position equals the number of values inserted, so the mean covers
    // just those; an empty window gives 0 rather than a division by zero.
    if (window->full)
        return window->sum / (float)window->length;
    return window->position == 0 ? 0.0f : window->sum / (float)window->position;
}

ZelAudioMef* ZelAudioMefConstruct(ZelAudioMef* mef, uint32_t length, ZelAllocator* allocator)
{
    if (mef == NULL)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "Input pointer is null");
        return NULL;
    }
    memset(static_cast<void*>(mef), 0, sizeof(*mef));
    mef->values = length == 0 ? NULL : Allocate_<float>(allocator, length);
    if (mef->values == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't allocate memory for data in MEF.");
        return NULL;
    }
    mef->length = length;
    mef->allocator = allocator;
    ZelAudioMefReset(mef);
    return mef;
}

void ZelAudioMefDestruct(ZelAudioMef* mef)
{
    Free_(mef->allocator, mef->values, mef->length);
    memset(static_cast<void*>(mef), 0, sizeof(*mef));
}

void ZelAudioMefReset(ZelAudioMef* mef)
{
    mef->maximum = -FLT_MAX;
    mef->minimum = FLT_MAX;
    mef->position = 0;
}

void ZelAudioMefInsert(ZelAudioMef* mef, const float* samples, uint32_t n)
{
    /* Sample by sample, so that a block longer than the ring cannot keep an extreme it overwrote. */
    for (uint32_t i = 0; i < n; ++i)
    {
        float old = mef->values[mef->position];
        mef->values[mef->position] = samples[i];
        // Position is advanced afterwards, so a block may wrap round the ring at any point.
        UpdateExtremes_(mef->values, mef->length, samples[i], ZEL_TRUE, old, &mef->maximum, &mef->minimum);
        if (++mef->position == mef->length)
            mef->position = 0;
    }
}

float ZelAudioMefGetMaximum(const ZelAudioMef* mef)
{
    return mef->maximum;
}

float ZelAudioMefGetMinimum(const ZelAudioMef* mef)
{
    return mef->minimum;
}

ZelAudioRowExtrema* ZelAudioRowExtremaConstruct(ZelAudioRowExtrema* extrema, uint32_t columns, uint32_t rows,
                                                ZelBool maximumMode, ZelAllocator* allocator)
{
    memset(static_cast<void*>(extrema), 0, sizeof(*extrema));
    // The allocator and dimensions are set before anything is allocated, because the failure paths
    // call Destruct, which needs them to release a matrix whose extremes array could not be
    // allocated.
    extrema->allocator = allocator;
    extrema->columns = columns;
    extrema->rows = rows;
    extrema->maximumMode = maximumMode;
    if (columns == 0 || rows == 0 || (extrema->matrix = Allocate_<float>(allocator, columns * rows)) == NULL ||
        (extrema->extremes = Allocate_<float>(allocator, rows)) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem allocating memory for row extrema.");
        ZelAudioRowExtremaDestruct(extrema);
        return NULL;
    }
    if (!ZelAudioRowExtremaReset(extrema))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem resetting row extrema.");
        ZelAudioRowExtremaDestruct(extrema);
        return NULL;
    }
    return extrema;
}

void ZelAudioRowExtremaDestruct(ZelAudioRowExtrema* extrema)
{
    Free_(extrema->allocator, extrema->matrix, extrema->columns * extrema->rows);
    Free_(extrema->allocator, extrema->extremes, extrema->rows);
    memset(static_cast<void*>(extrema), 0, sizeof(*extrema));
}

ZelBool ZelAudioRowExtremaReset(ZelAudioRowExtrema* extrema)
{
    // Columns not yet inserted hold the value that loses to any ordinary sample, so a rescan can
    // cover the full row from the start.
    float start = extrema->maximumMode ? -FLT_MAX : FLT_MAX;
    Fill_(extrema->matrix, extrema->columns * extrema->rows, start);
    Fill_(extrema->extremes, extrema->rows, start);
    extrema->columnIndex = 0;
    return ZEL_TRUE;
}

ZelBool ZelAudioRowExtremaInsertColumn(ZelAudioRowExtrema* extrema, const float* column, uint32_t length)
{
    // A column of the wrong length is refused before any state changes.
    if (length != extrema->rows)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "length doesn't match number of rows.");
        return ZEL_FALSE;
    }
    uint32_t w = extrema->columns;
    for (uint32_t r = 0; r < extrema->rows; ++r)
    {
        // Each row is contiguous, so a rescan walks adjacent floats. In maximum mode with three
        // columns, a row given 7, 2, 5 and then 4 overwrites the 7; as 4 is smaller and the 7 was
        // the maximum, the row 4, 2, 5 is rescanned and gives 5.
        float* row = extrema->matrix + (size_t)r * w;
        float old = row[extrema->columnIndex];
        float value = column[r];
        row[extrema->columnIndex] = value;
        float* extreme = &extrema->extremes[r];
        if (extrema->maximumMode)
        {
            if (value >= *extreme)
                *extreme = value;
            else if (old == *extreme)
                *extreme = Maximum_(row, w, 1);
        }
        else
        {
            if (value <= *extreme)
                *extreme = value;
            else if (old == *extreme)
                *extreme = Minimum_(row, w, 1);
        }
    }
    // Moves on after the last row, so that all rows of one insertion land in the same column.
    extrema->columnIndex = (extrema->columnIndex + 1) % w;
    return ZEL_TRUE;
}

const float* ZelAudioRowExtremaGetExtremes(const ZelAudioRowExtrema* extrema)
{
    // Points at the tracker's own array, one entry per row, which later insertions change in place
    // and Destruct frees.
    return extrema->extremes;
}

ZelAudioSortedList* ZelAudioSortedListConstruct(ZelAudioSortedList* list, uint32_t length, ZelBool descending,
                                                ZelAllocator* allocator)
{
    memset(static_cast<void*>(list), 0, sizeof(*list));
    list->values = length == 0 ? NULL : Allocate_<float>(allocator, length);
    if (list->values == NULL)
        return NULL;
    list->allocator = allocator;
    list->length = length;
    list->descending = descending;
    ZelAudioSortedListReset(list);
    return list;
}

void ZelAudioSortedListDestruct(ZelAudioSortedList* list)
{
    Free_(list->allocator, list->values, list->length);
    memset(static_cast<void*>(list), 0, sizeof(*list));
}

void ZelAudioSortedListReset(ZelAudioSortedList* list)
{
    // Slots without a real value hold the worst possible one, so the list is sorted from the start
    // and needs no count. Callers that read it before length values were inserted see these
    // sentinels at the end.
    Fill_(list->values, list->length, list->descending ? -FLT_MAX : FLT_MAX);
}

void ZelAudioSortedListInsert(ZelAudioSortedList* list, float value)
{
    uint32_t n = list->length;
    float* values = list->values;
    ZelBool descending = list->descending;
    // The last entry is the worst one kept, so most of the work is skipped for values that cannot
    // enter.
    if (descending ? value < values[n - 1] : value > values[n - 1])
        return;
    uint32_t at = 0;
    // Equal values are passed over, so a newcomer goes behind its equals. One that ties with the
    // last entry reaches n and is dropped.
    while (at < n && (descending ? values[at] >= value : values[at] <= value))
        ++at;
    if (at == n)
        return;
    // The last entry falls off the end. In a descending 9, 7, 4, inserting 8 gives at = 1; one
    // float moves, making 9, 7, 7, and the write gives 9, 8, 7. Source and target overlap, which
    // memmove allows.
    memmove(values + at + 1, values + at, (size_t)(n - 1 - at) * sizeof(float));
    values[at] = value;
}

const float* ZelAudioSortedListGetValues(const ZelAudioSortedList* list)
{
    return list->values;
}

ZelAudioExtremeQueue* ZelAudioExtremeQueueConstruct(ZelAudioExtremeQueue* queue, uint32_t length,
                                                    ZelAudioExtremeQueueCompare compare, ZelAllocator* allocator)
{
    memset(static_cast<void*>(queue), 0, sizeof(*queue));
    queue->values = length == 0 ? NULL : Allocate_<float>(allocator, length);
    if (queue->values == NULL)
        return NULL;
    queue->allocator = allocator;
    queue->length = length;
    queue->compare = compare;
    ZelAudioExtremeQueueReset(queue);
    return queue;
}

void ZelAudioExtremeQueueDestruct(ZelAudioExtremeQueue* queue)
{
    Free_(queue->allocator, queue->values, queue->length);
    memset(static_cast<void*>(queue), 0, sizeof(*queue));
}

void ZelAudioExtremeQueueReset(ZelAudioExtremeQueue* queue)
{
    // length is not a valid index, so it marks the empty queue and sets it apart from one holding
    // a single value, where both indices are equal.
    queue->writeIndex = queue->length;
    queue->readIndex = 0;
}

uint32_t ZelAudioExtremeQueueInsert(ZelAudioExtremeQueue* queue, float value)
{
    uint32_t n = queue->length;
    ZelBool fresh = queue->writeIndex == n;
    queue->writeIndex = fresh ? 0 : (queue->writeIndex + 1) % n;
    // Catching up with readIndex means the ring is full, so the oldest value gives way before its
    // slot is overwritten.
    if (!fresh && queue->writeIndex == queue->readIndex)
        queue->readIndex = (queue->readIndex + 1) % n;
    queue->values[queue->writeIndex] = value;
    // Removal works from the oldest end and stops at the first value that beats the new one, so
    // weaker values may remain behind it. With length 4 and a greater-than compare, inserting 5,
    // 3, 4, 6 returns 0, 1, 2, 0: the 5 survives 3 and 4, then 6 clears all three. The new value
    // itself stops the loop.
    while (queue->readIndex != queue->writeIndex && !queue->compare(queue->values[queue->readIndex], value))
        queue->readIndex = (queue->readIndex + 1) % n;
    // Adding n first keeps the unsigned difference from going below zero after a wrap. The result
    // is at most length - 1.
    return (queue->writeIndex + n - queue->readIndex) % n;
}

ZelAudioExtremeDetector* ZelAudioExtremeDetectorConstruct(ZelAudioExtremeDetector* detector, ZelBool peakMode,
                                                          float threshold)
{
    memset(static_cast<void*>(detector), 0, sizeof(*detector));
    // Needs no allocator and has no Destruct; constructing again is how a detector is restarted.
    detector->first = ZEL_TRUE;
    detector->peakMode = peakMode;
    detector->threshold = threshold;
    return detector;
}

void ZelAudioExtremeDetectorInsert(ZelAudioExtremeDetector* detector, float value, ZelBool* found,
                                   uint32_t* distance)
{
    *found = ZEL_FALSE;
    // The first value has nothing to be compared with, so it becomes the extreme at index 0.
    if (detector->first)
    {
        detector->first = ZEL_FALSE;
        detector->extreme = value;
        detector->count = 0;
        detector->extremeIndex = 0;
        return;
    }
    ++detector->count;
    /* Distance from the extreme, positive in the direction that confirms it. */
    float fall = detector->peakMode ? detector->extreme - value : value - detector->extreme;
    // In peak mode with threshold 3, the values 1, 5, 4, 2 put the extreme at 5 (index 1); the 2
    // lies 3 below it and is reported with distance 3 - 1 = 2. The extreme is kept after a report,
    // so further values that far away report it again with a larger distance. When nothing is
    // found, distance is not written.
    if (fall >= detector->threshold)
    {
        *found = ZEL_TRUE;
        *distance = detector->count - detector->extremeIndex;
    }
    else if (fall < 0.0f)
    {
        detector->extreme = value;
        detector->extremeIndex = detector->count;
    }
}

ZelAudioTurningPointDetector* ZelAudioTurningPointDetectorConstruct(ZelAudioTurningPointDetector* detector,
                                                                    uint32_t length, float threshold,
                                                                    ZelAllocator* allocator)
{
    memset(static_cast<void*>(detector), 0, sizeof(*detector));
    detector->history = length == 0 ? NULL : Allocate_<float>(allocator, length);
    if (detector->history == NULL)
        return NULL;
    detector->allocator = allocator;
    detector->length = length;
    detector->threshold = threshold;
    ZelAudioTurningPointDetectorReset(detector);
    return detector;
}

void ZelAudioTurningPointDetectorDestruct(ZelAudioTurningPointDetector* detector)
{
    Free_(detector->allocator, detector->history, detector->length);
    memset(static_cast<void*>(detector), 0, sizeof(*detector));
}

void ZelAudioTurningPointDetectorReset(ZelAudioTurningPointDetector* detector)
{
    // The history is not cleared: count returns to 0, and samples are looked up by their index
    // since the reset.
    detector->start = ZEL_TRUE;
    detector->count = 0;
    detector->direction = 0;
}

static float History_(const ZelAudioTurningPointDetector* detector, uint64_t index)
{
    // Maps an absolute sample index to its ring slot. Just the last length samples can be read
    // this way; an older index would return a newer sample.
    return detector->history[index % detector->length];
}

void ZelAudioTurningPointDetectorInsert(ZelAudioTurningPointDetector* detector, float value, ZelBool* found,
                                        ZelBool* isPeak, uint32_t* distance)
{
    *found = ZEL_FALSE;
    uint64_t newest = detector->count;
    detector->history[newest % detector->length] = value;
    detector->count = newest + 1;
    if (detector->start)
    {
        detector->start = ZEL_FALSE;
        detector->startMinimum = detector->startMaximum = value;
        detector->startMinimumIndex = detector->startMaximumIndex = newest;
        detector->segmentStart = newest;
        return;
    }
    // Start phase: the direction is unknown until the smallest and largest samples differ by the
    // threshold. With threshold 3 and samples 1, 2, 5, the spread reaches 4 at the 5; the minimum
    // came first, so the signal rises and a peak is sought, scanning from the sample after the 1.
    if (detector->direction == 0)
    {
        if (value > detector->startMaximum)
        {
            detector->startMaximum = value;
            detector->startMaximumIndex = newest;
        }
        if (value < detector->startMinimum)
        {
            detector->startMinimum = value;
            detector->startMinimumIndex = newest;
        }
        uint64_t earlier = detector->startMinimumIndex < detector->startMaximumIndex ? detector->startMinimumIndex
                                                                                     : detector->startMaximumIndex;
        uint64_t later = detector->startMinimumIndex < detector->startMaximumIndex ? detector->startMaximumIndex
                                                                                   : detector->startMinimumIndex;
        detector->segmentStart = earlier;
        if (detector->startMaximum - detector->startMinimum < detector->threshold)
            return;
        // Both indices are equal when all samples so far had one value, a spread of 0 that passes
        // only a threshold of zero or less. The search then starts from the newest sample.
        if (detector->startMinimumIndex == detector->startMaximumIndex)
            earlier = later = newest;
        /* The signal heads from the earlier extreme towards the later one. */
        detector->direction = History_(detector, later) > History_(detector, earlier) ? 1 : -1;
        detector->candidate = History_(detector, earlier);
        detector->candidateIndex = earlier;
        detector->scanIndex = earlier + 1;
    }
    /* Only what the history still holds can be scanned again. */
    uint64_t oldest = detector->count > detector->length ? detector->count - detector->length : 0;
    if (detector->scanIndex < oldest)
        detector->scanIndex = oldest;
    // Usually visits just the new sample. It covers more when the start phase has ended or a
    // turning point sends scanIndex back.
    while (detector->scanIndex <= newest)
    {
        float x = History_(detector, detector->scanIndex);
        ZelBool peak = detector->direction > 0;
        // Positive when x is a better candidate, negative once the signal has turned back; one
        // test thus serves peaks and troughs.
        float beyond = peak ? x - detector->candidate : detector->candidate - x;
        if (beyond > 0.0f)
        {
            detector->candidate = x;
            detector->candidateIndex = detector->scanIndex;
        }
        else if (-beyond >= detector->threshold)
        {
            *found = ZEL_TRUE;
            *isPeak = peak;
            *distance = (uint32_t)(newest - detector->candidateIndex + 1);
            detector->segmentStart = detector->candidateIndex;
            detector->direction = -detector->direction;
            /* The candidate itself starts the search the other way. */
            detector->scanIndex = detector->candidateIndex + 1;
            if (detector->scanIndex < oldest)
                detector->scanIndex = oldest;
            continue;
        }
        ++detector->scanIndex;
    }
}

ZelAudioZeroCrossingCounter* ZelAudioZeroCrossingCounterConstruct(ZelAudioZeroCrossingCounter* counter,
                                                                  uint32_t totalLength, uint32_t blockLength,
                                                                  ZelAllocator* allocator)
{
    memset(static_cast<void*>(counter), 0, sizeof(*counter));
    // The window has to be a whole number of blocks, because counts leave it one block at a time.
    if (blockLength == 0 || totalLength == 0 || totalLength % blockLength != 0)
        return NULL;
    counter->blocks = totalLength / blockLength;
    counter->counts = Allocate_<uint32_t>(allocator, counter->blocks);
    if (counter->counts == NULL)
        return NULL;
    counter->allocator = allocator;
    counter->blockLength = blockLength;
    return counter;
}

void ZelAudioZeroCrossingCounterDestruct(ZelAudioZeroCrossingCounter* counter)
{
    Free_(counter->allocator, counter->counts, counter->blocks);
    memset(static_cast<void*>(counter), 0, sizeof(*counter));
}

void ZelAudioZeroCrossingCounterReset(ZelAudioZeroCrossingCounter* counter)
{
    memset(counter->counts, 0, (size_t)counter->blocks * sizeof(uint32_t));
    counter->position = 0;
    counter->lastSample = 0.0f;
    counter->total = 0;
}

ZelBool ZelAudioZeroCrossingCounterInsert(ZelAudioZeroCrossingCounter* counter, const float* block, uint32_t n)
{
    if (n != counter->blockLength)
        return ZEL_FALSE;
    // The slot about to be reused holds the count of the oldest block, so removing it first keeps
    // total equal to the sum of counts. Slots not filled yet hold 0.
    counter->total -= counter->counts[counter->position];
    uint32_t crossings = 0;
    // Starting from the last sample of the previous block finds a crossing on the block boundary
    // and credits it to the new block. Zero counts as not negative: after a last sample of 0, the
    // block 1, -1, 0, -2 has three crossings.
    ZelBool negative = counter->lastSample < 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        ZelBool now = block[i] < 0.0f;
        crossings += now != negative;
        negative = now;
    }
    counter->counts[counter->position] = crossings;
    counter->total += crossings;
    counter->position = (counter->position + 1) % counter->blocks;
    counter->lastSample = block[n - 1];
    return ZEL_TRUE;
}

uint32_t ZelAudioZeroCrossingCounterGetTotal(const ZelAudioZeroCrossingCounter* counter)
{
    return counter->total;
}

void ZelAudioUtilsWriteRing(float* ring, uint32_t length, uint32_t* position, const float* samples, uint32_t n)
{
    // *position must be below length on entry and is kept there, so calls can be chained. With
    // length 4 and position 3, three samples go to slots 3, 0 and 1, leaving position 2. If n
    // exceeds length, the last length samples remain.
    for (uint32_t i = 0; i < n; ++i)
    {
        ring[*position] = samples[i];
        if (++*position == length)
            *position = 0;
    }
}
