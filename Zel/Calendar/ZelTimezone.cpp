#include "Zel/Calendar/ZelTimezone.h"

#include "Zel/Os/Platform/ZelPlatformTime.h"

static const int64_t kNanosecondsPerSecond_ = 1000000000;

static ZelTimezoneKind gFixedKind_;
static ZelTimezoneKind gLocalKind_;
static ZelSharedPtr gUtc_;

void ZelTimezoneKindInit_(ZelTimezoneKind* kind, ZelTimezoneOffsetAtFunc offsetAt,
                          ZelTimezoneOffsetForLocalFunc offsetForLocal)
{
    kind->offsetAt = offsetAt;
    kind->offsetForLocal = offsetForLocal;
}

/* ---- fixed offset ---- */

static ZelTime ZelFixedTimezoneOffsetAt_(const ZelTimezone* zone, ZelTime)
{
    return ((const ZelFixedTimezone*)zone)->offset;
}

static ZelTime ZelFixedTimezoneOffsetForLocal_(const ZelTimezone* zone, int32_t, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int64_t)
{
    return ((const ZelFixedTimezone*)zone)->offset;
}

ZelFixedTimezone* ZelFixedTimezoneInit_(ZelFixedTimezone* record, ZelTime offset)
{
    record->base.kind = &gFixedKind_;
    record->offset = offset;
    return record;
}

static void ZelFixedTimezoneDelete_(void* object, ZelAllocator* allocator)
{
    allocator->deallocate(allocator, object, sizeof(ZelFixedTimezone));
}

ZelSharedPtr* ZelFixedTimezoneConstruct(ZelSharedPtr* zone, ZelTime offset, ZelAllocator* allocator)
{
    ZelFixedTimezone* record = (ZelFixedTimezone*)ZelAllocatorAllocate(allocator, sizeof(ZelFixedTimezone));
    if (record == NULL)
        return NULL;
    ZelFixedTimezoneInit_(record, offset);
    if (ZelSharedPtrConstruct(zone, record, ZelFixedTimezoneDelete_, allocator) == NULL)
    {
        ZelFixedTimezoneDelete_(record, allocator);
        return NULL;
    }
    return zone;
}

ZelBool ZelFixedTimezoneModuleInitialize(void)
{
    ZelTimezoneKindInit_(&gFixedKind_, ZelFixedTimezoneOffsetAt_, ZelFixedTimezoneOffsetForLocal_);
    return ZelFixedTimezoneConstruct(&gUtc_, 0, ZelAllocatorGetDefault()) != NULL;
}

void ZelFixedTimezoneModuleUninitialize(void)
{
    ZelSharedPtrDestruct(&gUtc_);
    ZelSharedPtrConstructDefault(&gUtc_);
}

const ZelSharedPtr* ZelTimezoneGetUtc(void)
{
    return &gUtc_;
}

ZelBool ZelTimezoneIsUtc(const ZelSharedPtr* zone)
{
    return zone != NULL && zone->object != NULL && zone->object == gUtc_.object;
}

/* ---- local zone ---- */

/* The local reading of whole seconds taken as if it were UTC. */
static ZelBool ZelLocalSecondsAsUtc_(const ZelPlatformCalendar* c, int64_t* seconds)
{
    ZelTimeFields fields;
    if (!ZelTimeFieldsConstruct(&fields, (uint32_t)c->year, (uint32_t)c->month, (uint32_t)c->day,
                                (uint32_t)c->hour, (uint32_t)c->minute, (uint32_t)(c->second > 59 ? 59 : c->second),
                                0))
        return ZEL_FALSE;
    ZelTime wall = ZelTimeFieldsGetWallTime(&fields);
    if (wall == ZEL_TIME_INFINITE)
        return ZEL_FALSE;
    *seconds = wall / kNanosecondsPerSecond_;
    return ZEL_TRUE;
}

static ZelTime ZelLocalTimezoneOffsetAt_(const ZelTimezone*, ZelTime instant)
{
    if (instant == ZEL_TIME_INFINITE)
        return ZEL_TIME_INFINITE;
    int64_t seconds = instant / kNanosecondsPerSecond_;
    if (instant % kNanosecondsPerSecond_ < 0)
        --seconds;
    ZelPlatformCalendar local;
    int64_t localSeconds;
    if (!ZelPlatformTimeLocalCalendar(seconds, &local) || local.year < 1601 || local.year > 9999 ||
        !ZelLocalSecondsAsUtc_(&local, &localSeconds))
        return ZEL_TIME_INFINITE;
    return (localSeconds - seconds) * kNanosecondsPerSecond_;
}

static ZelBool ZelTimeFieldsGetWallFromLocal_(const ZelTimeFields* fields, int64_t* seconds)
{
    ZelPlatformCalendar local = {fields->year, fields->month, 0, fields->day, fields->hour, fields->minute,
                                 fields->second};
    return ZelPlatformTimeLocalToSeconds(&local, seconds);
}

static ZelTime ZelLocalTimezoneOffsetForLocal_(const ZelTimezone*, int32_t year, int32_t month, int32_t day,
                                               int32_t hour, int32_t minute, int32_t second, int64_t nanosecond)
{
    ZelTimeFields fields;
    if (year < 1601 || year > 9999 || nanosecond < 0 ||
        !ZelTimeFieldsConstruct(&fields, (uint32_t)year, (uint32_t)month, (uint32_t)day, (uint32_t)hour,
                                (uint32_t)minute, (uint32_t)second, (uint64_t)nanosecond))
        return ZEL_TIME_INFINITE;
    int64_t utcSeconds;
    if (!ZelTimeFieldsGetWallFromLocal_(&fields, &utcSeconds))
        return ZEL_TIME_INFINITE;
    ZelTime asUtc = ZelTimeFieldsGetWallTime(&fields);
    if (asUtc == ZEL_TIME_INFINITE)
        return ZEL_TIME_INFINITE;
    /* Both readings carry the same sub-second part, so whole seconds decide. */
    int64_t localSeconds = (asUtc - (int64_t)(fields.millisecond * 1000000 + fields.nanoseconds)) /
                           kNanosecondsPerSecond_;
    return (localSeconds - utcSeconds) * kNanosecondsPerSecond_;
}

ZelLocalTimezone* ZelLocalTimezoneInit_(ZelLocalTimezone* record)
{
    record->base.kind = &gLocalKind_;
    return record;
}

static void ZelLocalTimezoneDelete_(void* object, ZelAllocator* allocator)
{
    allocator->deallocate(allocator, object, sizeof(ZelLocalTimezone));
}

ZelSharedPtr* ZelLocalTimezoneConstruct(ZelSharedPtr* zone, ZelAllocator* allocator)
{
    ZelLocalTimezone* record = (ZelLocalTimezone*)ZelAllocatorAllocate(allocator, sizeof(ZelLocalTimezone));
    if (record == NULL)
        return NULL;
    ZelLocalTimezoneInit_(record);
    if (ZelSharedPtrConstruct(zone, record, ZelLocalTimezoneDelete_, allocator) == NULL)
    {
        ZelLocalTimezoneDelete_(record, allocator);
        return NULL;
    }
    return zone;
}

ZelBool ZelLocalTimezoneModuleInitialize(void)
{
    ZelTimezoneKindInit_(&gLocalKind_, ZelLocalTimezoneOffsetAt_, ZelLocalTimezoneOffsetForLocal_);
    return ZEL_TRUE;
}

/* ---- shared pointers ---- */

ZelSharedPtr* ZelTimezoneConstructCopy(ZelSharedPtr* zone, const ZelSharedPtr* other)
{
    return ZelSharedPtrConstructCopy(zone, other);
}

ZelSharedPtr* ZelTimezoneAssign(ZelSharedPtr* zone, const ZelSharedPtr* other)
{
    return ZelSharedPtrAssign(zone, other);
}

void ZelTimezoneDestruct(ZelSharedPtr* zone)
{
    ZelSharedPtrDestruct(zone);
}

ZelTime ZelTimezoneGetOffsetAt(const ZelSharedPtr* zone, ZelTime instant)
{
    const ZelTimezone* z = (const ZelTimezone*)zone->object;
    if (z == NULL)
        return ZEL_TIME_INFINITE;
    return z->kind->offsetAt(z, instant);
}

ZelTime ZelTimezoneGetOffsetForLocal(const ZelSharedPtr* zone, int32_t year, int32_t month, int32_t day, int32_t hour,
                                     int32_t minute, int32_t second, int64_t nanosecond)
{
    const ZelTimezone* z = (const ZelTimezone*)zone->object;
    if (z == NULL)
        return ZEL_TIME_INFINITE;
    return z->kind->offsetForLocal(z, year, month, day, hour, minute, second, nanosecond);
}
