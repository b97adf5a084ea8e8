#ifndef ZEL_OS_ZELTIME_H
#define ZEL_OS_ZELTIME_H

#include "Zel/Os/ZelTypes.h"

/* Broken-down calendar time; the first eight fields keep the classic system-time layout. */
typedef struct ZelTimeFields
{
    uint16_t year;
    uint16_t month; /* 1 to 12 */
    uint16_t dayOfWeek; /* 0 Sunday; ignored by comparison and formatting */
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second; /* 60 for a leap second */
    uint16_t millisecond;
    int32_t nanoseconds; /* below the millisecond */
} ZelTimeFields;

typedef struct ZelTimeRange
{
    ZelTime minimum;
    ZelTime maximum;
} ZelTimeRange;

/* Field-wise: what vector equality of ranges compares. */
inline bool operator==(const ZelTimeRange& a, const ZelTimeRange& b)
{
    return a.minimum == b.minimum && a.maximum == b.maximum;
}

/* "YYYY-MM-DD hh:mm:ss.mmm" and its NUL */
#define ZEL_TIME_FIELDS_TEXT_SIZE 24

ZelBool ZelTimeInitialize(void);

ZelTime ZelTimeGetCurrentMonotonicTime(void);
ZelTime ZelTimeGetCurrentWallTime(void);

/* a - b, or 0 when b is later: elapsed times never run backwards. */
ZelTime ZelTimeSubtractClamped(ZelTime a, ZelTime b);
/* Whole milliseconds from earlier to later; 0 when earlier lies later. */
int64_t ZelTimeDiffToMsec(ZelTime later, ZelTime earlier);

char* ZelTimeFormatDuration(ZelTime duration, char* buffer, size_t size);

ZelTimeFields* ZelTimeFieldsConstruct(ZelTimeFields* fields, uint32_t year, uint32_t month, uint32_t day,
                                      uint32_t hour, uint32_t minute, uint32_t second, uint64_t nanoseconds);
char* ZelTimeFieldsFormat(const ZelTimeFields* fields, char* buffer, size_t size);
ZelBool ZelTimeFieldsValidate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                              uint32_t second, uint64_t nanoseconds);
/* The same test under the name the calendar layer uses. */
inline ZelBool ZelTimeFieldsAreValid(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                     uint32_t second, uint64_t nanoseconds)
{
    return ZelTimeFieldsValidate(year, month, day, hour, minute, second, nanoseconds);
}
ZelBool ZelTimeFieldsEqual(const ZelTimeFields* a, const ZelTimeFields* b);
ZelBool ZelTimeFieldsLess(const ZelTimeFields* a, const ZelTimeFields* b);
/* ZEL_TIME_INFINITE when the fields name no representable instant. */
ZelTime ZelTimeFieldsGetWallTime(const ZelTimeFields* fields);
ZelTimeFields* ZelTimeFieldsSetFromWall(ZelTimeFields* fields, ZelTime wall);
ZelTimeFields* ZelTimeFieldsSetFromWallLocal(ZelTimeFields* fields, ZelTime wall);
/* The fields always come out in UTC. */
ZelTimeFields* ZelTimeFieldsParseIso8601(ZelTimeFields* fields, const char* text);

#endif
