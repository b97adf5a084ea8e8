#ifndef ZEL_CALENDAR_ZELTIMEZONE_H
#define ZEL_CALENDAR_ZELTIMEZONE_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelTime.h"

/* A zone answers UTC offsets (local minus UTC, nanoseconds); ZEL_TIME_INFINITE when it cannot tell. */
typedef struct ZelTimezone ZelTimezone;
typedef ZelTime (*ZelTimezoneOffsetAtFunc)(const ZelTimezone* zone, ZelTime instant);
typedef ZelTime (*ZelTimezoneOffsetForLocalFunc)(const ZelTimezone* zone, int32_t year, int32_t month, int32_t day,
                                                 int32_t hour, int32_t minute, int32_t second, int64_t nanosecond);

typedef struct ZelTimezoneKind
{
    ZelTimezoneOffsetAtFunc offsetAt;
    ZelTimezoneOffsetForLocalFunc offsetForLocal;
} ZelTimezoneKind;

/* Every zone record begins with this. */
struct ZelTimezone
{
    const ZelTimezoneKind* kind;
};

typedef struct ZelFixedTimezone
{
    ZelTimezone base;
    ZelTime offset;
} ZelFixedTimezone;

typedef struct ZelLocalTimezone
{
    ZelTimezone base;
} ZelLocalTimezone;

void ZelTimezoneKindInit_(ZelTimezoneKind* kind, ZelTimezoneOffsetAtFunc offsetAt,
                          ZelTimezoneOffsetForLocalFunc offsetForLocal);

/* Module start entries of the zone kinds; the UTC zone lives from the fixed kind's start to its stop. */
ZelBool ZelFixedTimezoneModuleInitialize(void);
void ZelFixedTimezoneModuleUninitialize(void);
ZelBool ZelLocalTimezoneModuleInitialize(void);

ZelSharedPtr* ZelFixedTimezoneConstruct(ZelSharedPtr* zone, ZelTime offset, ZelAllocator* allocator);
ZelFixedTimezone* ZelFixedTimezoneInit_(ZelFixedTimezone* record, ZelTime offset);
ZelSharedPtr* ZelLocalTimezoneConstruct(ZelSharedPtr* zone, ZelAllocator* allocator);
ZelLocalTimezone* ZelLocalTimezoneInit_(ZelLocalTimezone* record);

const ZelSharedPtr* ZelTimezoneGetUtc(void);
ZelBool ZelTimezoneIsUtc(const ZelSharedPtr* zone);

ZelSharedPtr* ZelTimezoneConstructCopy(ZelSharedPtr* zone, const ZelSharedPtr* other);
ZelSharedPtr* ZelTimezoneAssign(ZelSharedPtr* zone, const ZelSharedPtr* other);
void ZelTimezoneDestruct(ZelSharedPtr* zone);

/* The two operations through the zone a shared pointer holds. */
ZelTime ZelTimezoneGetOffsetAt(const ZelSharedPtr* zone, ZelTime instant);
ZelTime ZelTimezoneGetOffsetForLocal(const ZelSharedPtr* zone, int32_t year, int32_t month, int32_t day, int32_t hour,
                                     int32_t minute, int32_t second, int64_t nanosecond);

#endif
