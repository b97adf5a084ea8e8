#include "api/records/QuiloVideoCapabilityConvert.h"

#include "api/QuiloClientLog.h"

#include <utility>

QuiloVideoCapability* QuiloVideoCapabilityConstructFromCapturer_(QuiloVideoCapability* capability,
                                                                 const ZelVideoCapturerCapability* capturerCapability,
                                                                 ZelAllocator* allocator)
{
    QuiloVideoCapabilityConstruct(capability, capturerCapability->width, capturerCapability->height, NULL, allocator);
    const ZelVector<ZelVideoCapturerFrameIntervalRange>* ranges = &capturerCapability->ranges;
    if (!ZelVector_QuiloVideoCapabilityRangeReserve(&capability->ranges, ZelVectorSize(ranges)))
        goto fail;
    for (const ZelVideoCapturerFrameIntervalRange* p = ranges->begin; p != ranges->end; ++p)
    {
        QuiloVideoCapabilityRange range;
        QuiloVideoCapabilityRangeConstruct(&range, p->maximumInterval, p->minimumInterval, p->step, NULL, allocator);
        ZelBool ok = ZelVector_QuiloMediaFormatReserve(&range.formats, ZelVectorSize(&p->formats));
        for (const ZelMediaFormat* f = p->formats.begin; ok && f != p->formats.end; ++f)
        {
            QuiloMediaFormat format = QuiloMediaFormatFromZelMediaFormatCode(ZelMediaFormatGetCode(f));
            ok = ZelVector_QuiloMediaFormatPushBack(&range.formats, &format);
        }
        ok = ok && ZelVector_QuiloVideoCapabilityRangePushBack(&capability->ranges, &range);
        QuiloVideoCapabilityRangeDestruct(&range);
        if (!ok)
            goto fail;
    }
    return capability;
fail:
    QuiloVideoCapabilityDestruct(capability);
    return NULL;
}

ZelBool ZelVector_QuiloVideoCapabilityFromCapturer_(ZelVector_QuiloVideoCapability* capabilities,
                                                    const ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                                    ZelAllocator* allocator)
{
    ZelBool all = ZEL_TRUE;
    for (const ZelVideoCapturerCapability* p = capturerCapabilities->begin; p != capturerCapabilities->end; ++p)
    {
        QuiloVideoCapability capability;
        if (!QuiloVideoCapabilityConstructFromCapturer_(&capability, p, allocator))
        {
            all = ZEL_FALSE;
            continue;
        }
        all = ZelVector_QuiloVideoCapabilityPushBack(capabilities, &capability) && all;
        QuiloVideoCapabilityDestruct(&capability);
    }
    if (!all)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Out of memory: capture capabilities left out");
    return all;
}

/* NULL with nothing left allocated. */
static ZelVideoCapturerCapability* CapturerCapabilityConstructFromPublic_(ZelVideoCapturerCapability* capturerCapability,
                                                                         const QuiloVideoCapability* capability,
                                                                         ZelAllocator* allocator)
{
    ZelVector<ZelVideoCapturerFrameIntervalRange> ranges;
    ZelVectorConstructDefault(&ranges, allocator);
    ZelBool ok = ZelVectorReserve(&ranges, size_t(capability->ranges.end - capability->ranges.begin));
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; ok && p != capability->ranges.end; ++p)
    {
        ZelVector<ZelMediaFormat> formats;
        ZelVectorConstructDefault(&formats, allocator);
        ok = ZelVectorReserve(&formats, size_t(p->formats.end - p->formats.begin));
        for (const QuiloMediaFormat* f = p->formats.begin; ok && f != p->formats.end; ++f)
        {
            ZelMediaFormat format;
            ZelMediaFormatConstruct(&format, QuiloMediaFormatToZelMediaFormatCode(*f));
            ok = ZelVectorPushBack(&formats, &format);
        }
        ZelVideoCapturerFrameIntervalRange range;
        if (ok && ZelVideoCapturerFrameIntervalRangeConstruct(&range, p->range.begin, p->range.end, p->step, &formats,
                                                              allocator))
        {
            ok = ZelVectorPushBack(&ranges, &range);
            ZelVideoCapturerFrameIntervalRangeDestruct(&range);
        }
        else
            ok = ZEL_FALSE;
        ZelVectorDestruct(&formats);
    }
    ZelVideoCapturerCapability* result =
        ok ? ZelVideoCapturerCapabilityConstruct(capturerCapability, capability->width, capability->height, &ranges,
                                                 allocator)
           : NULL;
    ZelVectorDestruct(&ranges);
    return result;
}

ZelBool ZelVector_ZelVideoCapturerCapabilityFromPublic_(ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                                        const ZelVector_QuiloVideoCapability* capabilities,
                                                        ZelAllocator* allocator)
{
    ZelBool all = ZEL_TRUE;
    for (const QuiloVideoCapability* p = capabilities->begin; p != capabilities->end; ++p)
    {
        ZelVideoCapturerCapability capability;
        if (!CapturerCapabilityConstructFromPublic_(&capability, p, allocator))
        {
            all = ZEL_FALSE;
            continue;
        }
        all = ZelVectorPushBack(capturerCapabilities, &capability) && all;
        ZelVideoCapturerCapabilityDestruct(&capability);
    }
    if (!all)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Out of memory: capture capabilities left out");
    return all;
}

static bool RangeBefore_(const QuiloVideoCapabilityRange* a, const QuiloVideoCapabilityRange* b)
{
    if (a->range.begin != b->range.begin)
        return a->range.begin < b->range.begin;
    return a->range.end < b->range.end;
}

/* Ranges own only heap blocks, never their own address, so their bytes may change places. */
void QuiloVideoFrameIntervalRangeSort_(QuiloVideoCapabilityRange* first, QuiloVideoCapabilityRange* last)
{
    while (last - first > 1)
    {
        const QuiloVideoCapabilityRange pivot = first[(last - first) / 2];
        ptrdiff_t i = 0, j = (last - first) - 1;
        while (i <= j)
        {
            while (RangeBefore_(first + i, &pivot))
                ++i;
            while (RangeBefore_(&pivot, first + j))
                --j;
            if (i <= j)
                std::swap(first[i++], first[j--]);
        }
        /* Recurse into the smaller side so that the depth stays logarithmic. */
        if (j + 1 < (last - first) - i)
        {
            QuiloVideoFrameIntervalRangeSort_(first, first + j + 1);
            first += i;
        }
        else
        {
            QuiloVideoFrameIntervalRangeSort_(first + i, last);
            last = first + j + 1;
        }
    }
}
