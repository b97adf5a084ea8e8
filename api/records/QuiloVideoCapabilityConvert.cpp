#include "api/records/QuiloVideoCapabilityConvert.h"

#include "api/QuiloClientLog.h"

#include <utility>

QuiloVideoCapability*
QuiloVideoCapabilityConstructFromCapturer_(QuiloVideoCapability* capability,
                                           const ZelVideoCapturerCapability* capturerCapability,
                                           ZelAllocator* allocator)
{
    QuiloVideoCapabilityConstruct(capability, capturerCapability->width, capturerCapability->height, NULL,
                                  allocator);
    const ZelVector<ZelVideoCapturerFrameIntervalRange>* ranges = &capturerCapability->ranges;
    if (!ZelVector_QuiloVideoCapabilityRangeReserve(&capability->ranges, ZelVectorSize(ranges)))
        goto fail;
    for (const ZelVideoCapturerFrameIntervalRange* p = ranges->begin; p != ranges->end; ++p)
    {
        QuiloVideoCapabilityRange range;
        QuiloVideoCapabilityRangeConstruct(&range, p->maximumInterval, p->minimumInterval, p->step, NULL,
                                           allocator);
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

/* One output per input, in order; one that cannot be built or appended is left out, and then the
   answer is false. */
template <typename Out, typename In, typename Build, typename Append, typename Destruct>
static ZelBool ConvertEach_(const In* first, const In* last, Build build, Append append, Destruct destruct)
{
    ZelBool all = ZEL_TRUE;
    for (const In* p = first; p != last; ++p)
    {
        Out out;
        if (!build(&out, p))
        {
            all = ZEL_FALSE;
            continue;
        }
        all = append(&out) && all;
        destruct(&out);
    }
    if (!all)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "Out of memory: capture capabilities left out");
    return all;
}

ZelBool
ZelVector_QuiloVideoCapabilityFromCapturer_(ZelVector_QuiloVideoCapability* capabilities,
                                            const ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                            ZelAllocator* allocator)
{
    return ConvertEach_<QuiloVideoCapability>(
        capturerCapabilities->begin, capturerCapabilities->end,
        [allocator](QuiloVideoCapability* out, const ZelVideoCapturerCapability* in)
        { return QuiloVideoCapabilityConstructFromCapturer_(out, in, allocator) != NULL; },
        [capabilities](const QuiloVideoCapability* out)
        { return ZelVector_QuiloVideoCapabilityPushBack(capabilities, out); },
        QuiloVideoCapabilityDestruct);
}

/* NULL with nothing left allocated. */
static ZelVideoCapturerCapability*
CapturerCapabilityConstructFromPublic_(ZelVideoCapturerCapability* capturerCapability,
                                       const QuiloVideoCapability* capability, ZelAllocator* allocator)
{
    ZelVector<ZelVideoCapturerFrameIntervalRange> ranges;
    ZelVectorConstructDefault(&ranges, allocator);
    ZelBool ok = ZelVectorReserve(&ranges, size_t(capability->ranges.end - capability->ranges.begin));
    for (const QuiloVideoCapabilityRange* p = capability->ranges.begin; ok && p != capability->ranges.end;
         ++p)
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
        if (ok && ZelVideoCapturerFrameIntervalRangeConstruct(&range, p->range.begin, p->range.end, p->step,
                                                              &formats, allocator))
        {
            ok = ZelVectorPushBack(&ranges, &range);
            ZelVideoCapturerFrameIntervalRangeDestruct(&range);
        }
        else
            ok = ZEL_FALSE;
        ZelVectorDestruct(&formats);
    }
    ZelVideoCapturerCapability* result =
        ok ? ZelVideoCapturerCapabilityConstruct(capturerCapability, capability->width, capability->height,
                                                 &ranges, allocator)
           : NULL;
    ZelVectorDestruct(&ranges);
    return result;
}

ZelBool
ZelVector_ZelVideoCapturerCapabilityFromPublic_(ZelVector<ZelVideoCapturerCapability>* capturerCapabilities,
                                                const ZelVector_QuiloVideoCapability* capabilities,
                                                ZelAllocator* allocator)
{
    return ConvertEach_<ZelVideoCapturerCapability>(
        capabilities->begin, capabilities->end,
        [allocator](ZelVideoCapturerCapability* out, const QuiloVideoCapability* in)
        { return CapturerCapabilityConstructFromPublic_(out, in, allocator) != NULL; },
        [capturerCapabilities](const ZelVideoCapturerCapability* out)
        { return ZelVectorPushBack(capturerCapabilities, out); },
        ZelVideoCapturerCapabilityDestruct);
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
