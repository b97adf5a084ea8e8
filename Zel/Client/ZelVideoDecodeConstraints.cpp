/*
 * Splits one decode pixel rate among a set of video sinks in proportion to the largest pixel rate
 * each may ask for. A caller creates the record behind a shared handle, appends the global
 * constraints and the sinks, and then asks for the distribution, which reads the record without
 * changing it. One pass adds up the sinks' weights and a second turns each sink into a
 * configuration, built aside so that the caller's vector changes only on success. A separate
 * shared object carries such configurations as a list and keeps a weak reference to itself.
 */
#include "Zel/Client/ZelVideoDecodeConstraints.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

static ZelVideoDecodeConstraints* ZelVideoDecodeConstraintsGet_(const ZelSharedPtr* handle)
{
    return static_cast<ZelVideoDecodeConstraints*>(handle->object);
}

static void ZelVideoDecodeConstraintsDelete_(void* object, ZelAllocator*)
{
    ZelVideoDecodeConstraints* record = static_cast<ZelVideoDecodeConstraints*>(object);
    // The allocator lives inside the record, so it is read out before the record's memory is given
    // back.
    ZelAllocator* allocator = record->allocator;
    ZelVectorDestruct(&record->sinks);
    ZelVectorDestruct(&record->globalConstraints);
    ZelAllocatorDeallocate(allocator, record, sizeof(ZelVideoDecodeConstraints));
}

ZelSharedPtr* ZelVideoDecodeConstraintsCreate(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    ZelVideoDecodeConstraints* record =
        static_cast<ZelVideoDecodeConstraints*>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoDecodeConstraints)));
    if (record == NULL)
        return NULL;
    ZelVectorConstructDefault(&record->globalConstraints, allocator);
    ZelVectorConstructDefault(&record->sinks, allocator);
    record->allocator = allocator;
    // From here the handle owns the record and releases it through the deleter; on failure no
    // owner exists, so the record is freed by hand.
    if (ZelSharedPtrConstruct(handle, record, ZelVideoDecodeConstraintsDelete_, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, record, sizeof(ZelVideoDecodeConstraints));
        return NULL;
    }
    return handle;
}

// Duplicates are kept. If two decode pixel rates are appended, the distribution uses the earlier
// one.
ZelBool ZelVideoDecodeConstraintsAppendConstraint(const ZelSharedPtr* handle, const ZelSharedPtr* constraint)
{
    return ZelVectorPushBack(&ZelVideoDecodeConstraintsGet_(handle)->globalConstraints, constraint);
}

// Append order becomes the order of the configurations, and a sink appended twice is weighed twice
// and gets two entries.
ZelBool ZelVideoDecodeConstraintsAppendSink(const ZelSharedPtr* handle, const ZelVideoSinkConstraints* sink)
{
    return ZelVectorPushBack(&ZelVideoDecodeConstraintsGet_(handle)->sinks, sink);
}

/* ---- the shared list of sink configurations ---- */

static void ZelVideoSinkConfigurationListDelete_(void* object, ZelAllocator*)
{
    ZelVideoSinkConfigurationList* list = static_cast<ZelVideoSinkConfigurationList*>(object);
    ZelAllocator* allocator = list->allocator;
    ZelWeakPtrDestruct(&list->self);
    ZelVectorDestruct(&list->configurations);
    ZelAllocatorDeallocate(allocator, list, sizeof(ZelVideoSinkConfigurationList));
}

ZelSharedPtr* ZelVideoSinkConfigurationListCreate(ZelSharedPtr* handle,
                                                  const ZelVector<ZelVideoSinkConfiguration>* from,
                                                  ZelAllocator* allocator)
{
    ZelVideoSinkConfigurationList* list = static_cast<ZelVideoSinkConfigurationList*>(
        ZelAllocatorAllocate(allocator, sizeof(ZelVideoSinkConfigurationList)));
    if (list == NULL)
        return NULL;
    ZelVectorConstructDefault(&list->configurations, allocator);
    list->allocator = allocator;
    // The order matters: a NULL source leaves the list empty, and a failed copy stops before the
    // handle is made, so both failures can share one cleanup.
    if ((from != NULL && ZelVectorAssign(&list->configurations, from) == NULL) ||
        ZelSharedPtrConstruct(handle, list, ZelVideoSinkConfigurationListDelete_, allocator) == NULL)
    {
        ZelVectorDestruct(&list->configurations);
        ZelAllocatorDeallocate(allocator, list, sizeof(ZelVideoSinkConfigurationList));
        return NULL;
    }
    // The weak reference can only be made once the handle exists, which is why the cleanup above
    // does not destruct it.
    ZelWeakPtrConstructFromSharedPtr(&list->self, handle);
    return handle;
}

ZelBool ZelVideoSinkConfigurationListAssign(const ZelSharedPtr* handle,
                                            const ZelVector<ZelVideoSinkConfiguration>* configurations)
{
    ZelVideoSinkConfigurationList* list = static_cast<ZelVideoSinkConfigurationList*>(handle->object);
    return ZelVectorAssign(&list->configurations, configurations) != NULL;
}

/* a * b / c without losing the high bits of the product. */
static uint64_t ZelMulDiv_(uint64_t a, uint64_t b, uint64_t c)
{
    // The division tests whether the product fits in 64 bits, and a == 0 is let through first
    // because it cannot be a divisor. c must not be 0; both callers rule that out beforehand.
    if (a == 0 || b <= UINT64_MAX / a)
        return a * b / c;
    // Beyond 64 bits the result is approximate. The clamp is needed because converting a floating
    // value too large for uint64_t is undefined.
    long double exact = (long double)a * (long double)b / (long double)c;
    return exact >= 18446744073709551615.0L ? UINT64_MAX : (uint64_t)exact;
}

// At 1920x1080 and 20,000,000 ns this gives 2,073,600 * 50 = 103,680,000 pixels per second.
static uint64_t ZelSinkMaxPixelRate_(uint64_t width, uint64_t height, int64_t minInterval)
{
    /* A sink without a usable interval has no rate, and so no share. */
    if (minInterval <= 0)
        return 0;
    return ZelMulDiv_(width * height, 1000000000ull, (uint64_t)minInterval);
}

ZelBool ZelVideoDecodeConstraintsDistributePixelRate(const ZelSharedPtr* handle,
                                                     ZelVector<ZelVideoSinkConfiguration>* out)
{
    const ZelVideoDecodeConstraints* record = ZelVideoDecodeConstraintsGet_(handle);
    int category = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
    uint64_t pixelRate = 0;
    // The first decode pixel rate wins; without one, pixelRate stays 0 and the distribution is
    // refused.
    for (const ZelSharedPtr* h = record->globalConstraints.begin; h != record->globalConstraints.end; ++h)
    {
        if (strcmp(ZelConstraintGetClassName(h), ZEL_CONSTRAINT_DECODE_PIXEL_RATE) == 0)
        {
            pixelRate = ZelConstraintGet(h)->value.u64;
            break;
        }
    }
    if (pixelRate == 0)
        return ZEL_FALSE;

    /* 64-bit: nine 3840x2160 sinks at 60 fps weigh 4,478,976,000, and a wrapped 32-bit sum would
       give every sink more than the whole decode rate. */
    uint64_t weightSum = 0;
    // A sink skipped in this pass only stays out of the sum. The second pass still visits it, and
    // if its width or height is really absent the value stays 0, the share is 0 and the whole
    // distribution fails.
    for (const ZelVideoSinkConstraints* sink = record->sinks.begin; sink != record->sinks.end; ++sink)
    {
        const ZelSharedPtr* maxHeight = ZelConstraintListFindOwned(&sink->constraints, ZEL_CONSTRAINT_MAX_HEIGHT, sink->owner);
        if (maxHeight == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "source %s has no max height constraint; skipping",
                    ZelStringCStr(&sink->name));
            continue;
        }
        const ZelSharedPtr* maxWidth = ZelConstraintListFindOwned(&sink->constraints, ZEL_CONSTRAINT_MAX_WIDTH, sink->owner);
        if (maxWidth == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "source %s has no max width constraint; skipping",
                    ZelStringCStr(&sink->name));
            continue;
        }
        const ZelSharedPtr* minInterval =
            ZelConstraintListFindOwned(&sink->constraints, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, sink->owner);
        if (minInterval == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "source %s has no min frame interval constraint; skipping",
                    ZelStringCStr(&sink->name));
            continue;
        }
        int64_t interval = ZelConstraintGet(minInterval)->value.i64;
        // Whole frames per second, rounded down: 40,000,000 ns gives 25, and an interval longer
        // than a second gives 0, so that sink adds no weight.
        uint64_t rate = interval <= 0 ? 0 : 1000000000ull / (uint64_t)interval;
        weightSum += (uint64_t)ZelConstraintGet(maxWidth)->value.u32 * rate * ZelConstraintGet(maxHeight)->value.u32;
    }
    if (weightSum == 0)
        return ZEL_FALSE;

    // Results are collected here first, so a sink that fails halfway leaves out as it was.
    ZelVector<ZelVideoSinkConfiguration> configs;
    ZelVectorConstructDefault(&configs, out->allocator);
    ZelBool ok = ZEL_TRUE;
    for (const ZelVideoSinkConstraints* sink = record->sinks.begin; ok && sink != record->sinks.end; ++sink)
    {
        uint32_t width = 0, height = 0;
        // An absent minimum interval leaves INT64_MAX, which makes the rate round to 0 for
        // ordinary picture sizes.
        int64_t minInterval = INT64_MAX, maxInterval = 0;
        for (const ZelSharedPtr* h = sink->constraints.begin; h != sink->constraints.end; ++h)
        {
            const char* name = ZelConstraintGetClassName(h);
            const ZelConstraintValue* value = &ZelConstraintGet(h)->value;
            if (strcmp(name, ZEL_CONSTRAINT_MAX_WIDTH) == 0)
                width = value->u32;
            else if (strcmp(name, ZEL_CONSTRAINT_MAX_HEIGHT) == 0)
                height = value->u32;
            else if (strcmp(name, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL) == 0)
                minInterval = value->i64;
            else if (strcmp(name, ZEL_CONSTRAINT_MAX_FRAME_INTERVAL) == 0)
                maxInterval = value->i64;
        }
        (void)maxInterval;
        // With sinks of 1920x1080 and 1280x720, both at 20,000,000 ns, the weights are 103,680,000
        // and 46,080,000, summing to 149,760,000. A decode rate of 74,880,000 then gives shares of
        // 51,840,000 and 23,040,000.
        uint64_t share = ZelMulDiv_(ZelSinkMaxPixelRate_(width, height, minInterval), pixelRate, weightSum);
        if (share == 0)
        {
            ok = ZEL_FALSE;
            break;
        }
        ZelVideoSinkConfiguration config;
        config.kind = sink->kind;
        config.sinkId = sink->name;
        config.slot = sink->slot;
        config.context = sink->context;
        config.width = width;
        config.height = height;
        config.frameInterval = minInterval;
        config.pixelRate = share;
        config.bitrate = UINT64_MAX;
        config.owner = sink->owner;
        /* The vector's copy owns its id and context reference. */
        ZelVectorPushBack(&configs, &config);
    }
    if (ok)
        ok = ZelVectorAssign(out, &configs) != NULL;
    ZelVectorDestruct(&configs);
    return ok;
}
