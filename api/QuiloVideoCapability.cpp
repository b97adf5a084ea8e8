#include "api/include/quilo/QuiloVideoCapability.h"
#include "api/QuiloCVector.h"

#include <limits>
#include <string.h>

template <>
struct ZelElementTraits<QuiloVideoCapabilityRange>
    : ZelRecordElementTraits<QuiloVideoCapabilityRange, QuiloVideoCapabilityRangeConstructCopy,
                             QuiloVideoCapabilityRangeAssign, QuiloVideoCapabilityRangeDestruct>
{
};

template <>
struct ZelElementTraits<QuiloVideoCapability>
    : ZelRecordElementTraits<QuiloVideoCapability, QuiloVideoCapabilityConstructCopy, QuiloVideoCapabilityAssign,
                             QuiloVideoCapabilityDestruct>
{
};

QUILO_C_VECTOR_OPS_(QuiloMediaFormat)
QUILO_C_VECTOR_OPS_(QuiloVideoCapabilityRange)
QUILO_C_VECTOR_OPS_(QuiloVideoCapability)

namespace
{

const int64_t kUnlimitedInterval_ = std::numeric_limits<int64_t>::max();

/* Ranges and capabilities own only heap blocks and their allocator, never their own address, so
   their bytes may move. */
template <typename T>
void SwapBytes_(T* a, T* b)
{
    unsigned char temporary[sizeof(T)];
    memcpy(temporary, a, sizeof(T));
    memcpy(a, b, sizeof(T));
    memcpy(b, temporary, sizeof(T));
}

/* Through a temporary copy, as the records may hold different allocators. */
template <typename T, T* (*Copy)(T*, const T*), T* (*Assign)(T*, const T*), void (*Destruct)(T*)>
ZelBool SwapThroughCopy_(T* a, T* b)
{
    if (a == b)
        return ZEL_TRUE;
    T aCopy, bCopy;
    if (Copy(&aCopy, a) == NULL)
        return ZEL_FALSE;
    if (Copy(&bCopy, b) == NULL)
    {
        Destruct(&aCopy);
        return ZEL_FALSE;
    }
    /* Each record keeps its allocator; a failed Assign leaves that record as it was. */
    ZelBool done = ZEL_FALSE;
    T aBackup;
    if (Copy(&aBackup, a) != NULL)
    {
        if (Assign(a, &bCopy) != NULL)
        {
            if (Assign(b, &aCopy) != NULL)
                done = ZEL_TRUE;
            else
                Assign(a, &aBackup);
        }
        Destruct(&aBackup);
    }
    Destruct(&aCopy);
    Destruct(&bCopy);
    return done;
}

} // namespace

QuiloTimeRange* QuiloTimeRangeConstruct(QuiloTimeRange* range, int64_t begin, int64_t end)
{
    if (range == NULL)
        return NULL;
    range->begin = begin;
    range->end = end;
    return range;
}

QuiloTimeRange* QuiloTimeRangeConstructCopy(QuiloTimeRange* range, const QuiloTimeRange* source)
{
    if (range == NULL || source == NULL)
        return NULL;
    *range = *source;
    return range;
}

QuiloTimeRange* QuiloTimeRangeAssign(QuiloTimeRange* range, const QuiloTimeRange* source)
{
    if (range == NULL || source == NULL)
        return NULL;
    *range = *source;
    return range;
}

void QuiloTimeRangeSwap(QuiloTimeRange* a, QuiloTimeRange* b)
{
    if (a == NULL || b == NULL)
        return;
    QuiloTimeRange t = *a;
    *a = *b;
    *b = t;
}

ZelBool QuiloTimeRangeEqual(const QuiloTimeRange* a, const QuiloTimeRange* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return a->begin == b->begin && a->end == b->end;
}

ZelBool QuiloTimeRangeEndsBefore(const QuiloTimeRange* range, int64_t t)
{
    if (range == NULL)
        return ZEL_FALSE;
    return range->end < t;
}

int64_t QuiloTimeRangeGetBegin(const QuiloTimeRange* range)
{
    if (range == NULL)
        return 0;
    return range->begin;
}

int64_t QuiloTimeRangeGetEnd(const QuiloTimeRange* range)
{
    if (range == NULL)
        return 0;
    return range->end;
}

QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstructDefault(QuiloVideoCapabilityRange* range,
                                                                     ZelAllocator* allocator)
{
    return QuiloVideoCapabilityRangeConstruct(range, 0, 0, 1, NULL, allocator);
}

QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstruct(QuiloVideoCapabilityRange* range, int64_t begin,
                                                              int64_t end, int64_t step,
                                                              const ZelVector_QuiloMediaFormat* formats,
                                                              ZelAllocator* allocator)
{
    if (range == NULL)
        return NULL;
    range->allocator = allocator;
    QuiloTimeRangeConstruct(&range->range, begin, end);
    range->step = step;
    if (formats == NULL)
    {
        ZelVectorConstructDefault(QuiloMediaFormatVector_(&range->formats), allocator);
        return range;
    }
    return ZelVector_QuiloMediaFormatConstructRange(&range->formats, formats->begin, formats->end, allocator) ? range
                                                                                                            : NULL;
}

QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeConstructCopy(QuiloVideoCapabilityRange* range,
                                                                  const QuiloVideoCapabilityRange* source)
{
    if (range == NULL)
        return NULL;
    if (source == NULL)
    {
        /* Left empty, so that the caller's destruct of it is harmless. */
        QuiloVideoCapabilityRangeConstruct(range, 0, 0, 1, NULL, NULL);
        return NULL;
    }
    range->allocator = source->allocator;
    range->range = source->range;
    range->step = source->step;
    return ZelVector_QuiloMediaFormatConstructCopy(&range->formats, &source->formats) ? range : NULL;
}

QuiloVideoCapabilityRange* QuiloVideoCapabilityRangeAssign(QuiloVideoCapabilityRange* range,
                                                           const QuiloVideoCapabilityRange* source)
{
    if (range == NULL || source == NULL)
        return NULL;
    if (range == source)
        return range;
    /* The formats first: a failure leaves the range's values as they were. */
    if (ZelVector_QuiloMediaFormatAssign(&range->formats, &source->formats) == NULL)
        return NULL;
    range->allocator = source->allocator;
    range->range = source->range;
    range->step = source->step;
    return range;
}

void QuiloVideoCapabilityRangeDestruct(QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return;
    ZelVector_QuiloMediaFormatDestruct(&range->formats);
}

ZelBool QuiloVideoCapabilityRangeEqual(const QuiloVideoCapabilityRange* a, const QuiloVideoCapabilityRange* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return QuiloTimeRangeEqual(&a->range, &b->range) && a->step == b->step &&
           ZelVectorEqual(QuiloMediaFormatVector_(&a->formats), QuiloMediaFormatVector_(&b->formats));
}

ZelBool QuiloVideoCapabilityRangeLess(const QuiloVideoCapabilityRange* a, const QuiloVideoCapabilityRange* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    if (a->range.begin != b->range.begin)
        return a->range.begin > b->range.begin;
    return a->range.end < b->range.end;
}

ZelBool QuiloVideoCapabilityRangeSwap(QuiloVideoCapabilityRange* a, QuiloVideoCapabilityRange* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return SwapThroughCopy_<QuiloVideoCapabilityRange, QuiloVideoCapabilityRangeConstructCopy,
                            QuiloVideoCapabilityRangeAssign, QuiloVideoCapabilityRangeDestruct>(a, b);
}

const QuiloTimeRange* QuiloVideoCapabilityRangeGetRange(const QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return NULL;
    return &range->range;
}

int64_t QuiloVideoCapabilityRangeGetBegin(const QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return 0;
    return range->range.begin;
}

int64_t QuiloVideoCapabilityRangeGetEnd(const QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return 0;
    return range->range.end;
}

int64_t QuiloVideoCapabilityRangeGetStep(const QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return 0;
    return range->step;
}

const ZelVector_QuiloMediaFormat* QuiloVideoCapabilityRangeGetFormats(const QuiloVideoCapabilityRange* range)
{
    if (range == NULL)
        return NULL;
    return &range->formats;
}

ZelBool QuiloVideoCapabilityRangeHasFormat(const QuiloVideoCapabilityRange* range, const QuiloMediaFormat* format)
{
    if (range == NULL)
        return ZEL_FALSE;
    if (format == NULL)
        return range->formats.begin != range->formats.end;
    for (const QuiloMediaFormat* p = range->formats.begin; p != range->formats.end; ++p)
        if (*p == *format)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool QuiloVideoCapabilityRangeMatchesFrameInterval(const QuiloVideoCapabilityRange* range, int64_t interval,
                                                      const QuiloMediaFormat* format)
{
    if (range == NULL)
        return ZEL_FALSE;
    if (interval != 0 && (interval < range->range.end || interval > range->range.begin))
        return ZEL_FALSE;
    return QuiloVideoCapabilityRangeHasFormat(range, format);
}

ZelBool QuiloVideoCapabilityRangeMatchesFrameRate(const QuiloVideoCapabilityRange* range, double rate,
                                                  const QuiloMediaFormat* format)
{
    if (range == NULL)
        return ZEL_FALSE;
    if (rate != 0.0)
    {
        /* 10^9 / 0 is an infinite rate, given without dividing by zero. */
        const double lowest = range->range.begin != 0 ? 1e9 / (double)range->range.begin
                                                      : std::numeric_limits<double>::infinity();
        const double highest = range->range.end != 0 ? 1e9 / (double)range->range.end
                                                     : std::numeric_limits<double>::infinity();
        if (!(lowest <= rate && rate <= highest))
            return ZEL_FALSE;
    }
    return QuiloVideoCapabilityRangeHasFormat(range, format);
}

ZelBool QuiloVideoCapabilityRangeAddFormat(QuiloVideoCapabilityRange* range, QuiloMediaFormat format)
{
    if (range == NULL)
        return ZEL_FALSE;
    if (QuiloVideoCapabilityRangeHasFormat(range, &format))
        return ZEL_TRUE;
    return ZelVector_QuiloMediaFormatPushBack(&range->formats, &format);
}

ZelBool QuiloVideoCapabilityRangeAddFormats(QuiloVideoCapabilityRange* range, const ZelVector_QuiloMediaFormat* formats)
{
    if (range == NULL || formats == NULL)
        return ZEL_FALSE;
    for (const QuiloMediaFormat* p = formats->begin; p != formats->end; ++p)
        if (!QuiloVideoCapabilityRangeAddFormat(range, *p))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

QuiloVideoCapability* QuiloVideoCapabilityConstructDefault(QuiloVideoCapability* capability, ZelAllocator* allocator)
{
    return QuiloVideoCapabilityConstruct(capability, 0, 0, NULL, allocator);
}

QuiloVideoCapability* QuiloVideoCapabilityConstruct(QuiloVideoCapability* capability, uint32_t width, uint32_t height,
                                                    const ZelVector_QuiloVideoCapabilityRange* ranges,
                                                    ZelAllocator* allocator)
{
    if (capability == NULL)
        return NULL;
    capability->allocator = allocator;
    capability->width = width;
    capability->height = height;
    if (ranges == NULL)
    {
        ZelVectorConstructDefault(QuiloVideoCapabilityRangeVector_(&capability->ranges), allocator);
        return capability;
    }
    return ZelVector_QuiloVideoCapabilityRangeConstructRange(&capability->ranges, ranges->begin, ranges->end,
                                                             allocator)
               ? capability
               : NULL;
}

QuiloVideoCapability* QuiloVideoCapabilityConstructCopy(QuiloVideoCapability* capability,
                                                        const QuiloVideoCapability* source)
{
    if (capability == NULL)
        return NULL;
    if (source == NULL)
    {
        /* Left empty, so that the caller's destruct of it is harmless. */
        QuiloVideoCapabilityConstruct(capability, 0, 0, NULL, NULL);
        return NULL;
    }
    capability->allocator = source->allocator;
    capability->width = source->width;
    capability->height = source->height;
    return ZelVector_QuiloVideoCapabilityRangeConstructCopy(&capability->ranges, &source->ranges) ? capability : NULL;
}

QuiloVideoCapability* QuiloVideoCapabilityAssign(QuiloVideoCapability* capability, const QuiloVideoCapability* source)
{
    if (capability == NULL || source == NULL)
        return NULL;
    if (capability == source)
        return capability;
    if (ZelVector_QuiloVideoCapabilityRangeAssign(&capability->ranges, &source->ranges) == NULL)
        return NULL;
    capability->allocator = source->allocator;
    capability->width = source->width;
    capability->height = source->height;
    return capability;
}

void QuiloVideoCapabilityDestruct(QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return;
    ZelVector_QuiloVideoCapabilityRangeDestruct(&capability->ranges);
}

ZelBool QuiloVideoCapabilitySwap(QuiloVideoCapability* a, QuiloVideoCapability* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return SwapThroughCopy_<QuiloVideoCapability, QuiloVideoCapabilityConstructCopy, QuiloVideoCapabilityAssign,
                            QuiloVideoCapabilityDestruct>(a, b);
}

ZelBool ZelVector_QuiloVideoCapabilityRangeEqual(const ZelVector_QuiloVideoCapabilityRange* a,
                                                const ZelVector_QuiloVideoCapabilityRange* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    if (a->end - a->begin != b->end - b->begin)
        return ZEL_FALSE;
    for (const QuiloVideoCapabilityRange *p = a->begin, *q = b->begin; p != a->end; ++p, ++q)
        if (!QuiloVideoCapabilityRangeEqual(p, q))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool QuiloVideoCapabilityEqual(const QuiloVideoCapability* a, const QuiloVideoCapability* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    return a->width == b->width && a->height == b->height &&
           ZelVector_QuiloVideoCapabilityRangeEqual(&a->ranges, &b->ranges);
}

ZelBool QuiloVideoCapabilityLess(const QuiloVideoCapability* a, const QuiloVideoCapability* b)
{
    if (a == NULL || b == NULL)
        return ZEL_FALSE;
    if (a->width != b->width)
        return a->width < b->width;
    return a->height < b->height;
}

uint32_t QuiloVideoCapabilityGetWidth(const QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return 0;
    return capability->width;
}

uint32_t QuiloVideoCapabilityGetHeight(const QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return 0;
    return capability->height;
}

const ZelVector_QuiloVideoCapabilityRange* QuiloVideoCapabilityGetRanges(const QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return NULL;
    return &capability->ranges;
}

const QuiloVideoCapabilityRange* QuiloVideoCapabilityFindRangeByFrameInterval(const QuiloVideoCapability* capability,
                                                                              int64_t interval,
                                                                              const QuiloMediaFormat* format)
{
    if (capability == NULL)
        return NULL;
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; p != capability->ranges.end; ++p)
        if (QuiloVideoCapabilityRangeMatchesFrameInterval(p, interval, format))
            return p;
    return NULL;
}

const QuiloVideoCapabilityRange* QuiloVideoCapabilityFindRangeByFrameRate(const QuiloVideoCapability* capability,
                                                                          double rate, const QuiloMediaFormat* format)
{
    if (capability == NULL)
        return NULL;
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; p != capability->ranges.end; ++p)
        if (QuiloVideoCapabilityRangeMatchesFrameRate(p, rate, format))
            return p;
    return NULL;
}

ZelBool QuiloVideoCapabilityMatches(const QuiloVideoCapability* capability, uint32_t width, uint32_t height,
                                    int64_t interval, const QuiloMediaFormat* format)
{
    if (capability == NULL)
        return ZEL_FALSE;
    return capability->width == width && capability->height == height &&
           QuiloVideoCapabilityFindRangeByFrameInterval(capability, interval, format) != NULL;
}

int64_t QuiloVideoCapabilityGetMinFrameInterval(const QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return 0;
    int64_t least = kUnlimitedInterval_;
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; p != capability->ranges.end; ++p)
        if (p->range.end < least)
            least = p->range.end;
    return least;
}

int64_t QuiloVideoCapabilityGetMaxFrameInterval(const QuiloVideoCapability* capability)
{
    if (capability == NULL)
        return 0;
    int64_t most = 0;
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; p != capability->ranges.end; ++p)
        if (p->range.begin > most)
            most = p->range.begin;
    return most;
}

void QuiloVideoCapabilityRangesSort(ZelVector_QuiloVideoCapabilityRange* ranges)
{
    if (ranges == NULL)
        return;
    /* Insertion sort: lists are a handful of ranges, and it keeps equal ranges in place. */
    for (QuiloVideoCapabilityRange* p = ranges->begin; p != ranges->end; ++p)
        for (QuiloVideoCapabilityRange* q = p; q != ranges->begin && QuiloVideoCapabilityRangeLess(q, q - 1); --q)
            SwapBytes_(q, q - 1);
}

ZelBool QuiloVideoCapabilityAddRange(QuiloVideoCapability* capability, const QuiloVideoCapabilityRange* range)
{
    if (capability == NULL || range == NULL)
        return ZEL_FALSE;
    if (!ZelVector_QuiloVideoCapabilityRangePushBack(&capability->ranges, range))
        return ZEL_FALSE;
    QuiloVideoCapabilityRangesSort(&capability->ranges);
    return ZEL_TRUE;
}
