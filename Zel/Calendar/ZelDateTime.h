/*
 * Declares a date and time value that carries its zone, along with the calendar helpers and
 * container support built on it. A value is built by one of the constructors, may be changed field
 * by field, and is settled when a getter needs consistent fields or the instant. Equality and
 * order follow the instant, also inside containers. Each constructed value holds a zone reference
 * and must be released with ZelDateTimeDestruct.
 */
#ifndef ZEL_CALENDAR_ZELDATETIME_H
#define ZEL_CALENDAR_ZELDATETIME_H

#include "Zel/Calendar/ZelTimezone.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTreeMap.h"
#include "Zel/Os/ZelVector.h"

/* Weekdays: 0 Sunday .. 6 Saturday. */
enum
{
    ZEL_WEEKDAY_SUNDAY = 0,
    ZEL_WEEKDAY_MONDAY = 1,
    ZEL_WEEKDAY_SATURDAY = 6
};

/* The numbers are part of the logic: they index the minimum and maximum tables, and fields up to
   HOUR are added as elapsed time. A new or moved entry needs matching changes there. */
typedef enum ZelDateTimeField
{
    ZEL_DATETIME_FIELD_NANOSECOND = 0,
    ZEL_DATETIME_FIELD_SECOND = 1,
    ZEL_DATETIME_FIELD_MINUTE = 2,
    ZEL_DATETIME_FIELD_HOUR = 3,
    ZEL_DATETIME_FIELD_DAY_OF_WEEK = 4,
    ZEL_DATETIME_FIELD_DAY_OF_MONTH = 5,
    ZEL_DATETIME_FIELD_MONTH = 6,
    ZEL_DATETIME_FIELD_YEAR = 7,
    ZEL_DATETIME_FIELD_WEEK_OF_MONTH = 8,
    ZEL_DATETIME_FIELD_WEEK_OF_YEAR = 9,
    ZEL_DATETIME_FIELD_DAY_OF_YEAR = 10
} ZelDateTimeField;

/* Local calendar fields in a zone together with the instant they denote. */
typedef struct ZelDateTime
{
    /* From here to year, values may be out of range until normalized is set; after that they read
       as a real local date and time. */
    int32_t nanosecond;
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;
    /* Counts from 1 for January, unlike a zero-based month. */
    int32_t month;
    int32_t year;
    /* The UTC instant in nanoseconds since 1970, not the local reading. ZEL_TIME_INFINITE means
       not computed yet or out of range, and the value is stale while normalized is 0. */
    ZelTime wallTime;
    /* Nanoseconds to add to UTC to get local time, so positive is ahead of UTC. ZEL_TIME_INFINITE
       asks for a new lookup in the zone. */
    ZelTime offset;
    ZelSharedPtr zone; /* never empty; floating values hold the UTC zone */
    /* First day of the week, 0 to 6. It affects week numbers only and starts as Monday. */
    int32_t weekStart;
    /* Days, 1 to 7, that the first partial week must have to count as week 1; starts as 4. */
    int32_t minimalDaysInFirstWeek;
    /* Set when the fields are in range. It says nothing about offset and wallTime, which have
       their own marker. */
    uint8_t normalized;
    /* Set when no zone was given. ZelDateTimeGetTimezone then returns NULL in place of the UTC
       zone held inside. */
    uint8_t floating;
} ZelDateTime;

/* The layer's log category, valid once the layer has started. */
int ZelCalendarGetLogCategory(void);
ZelBool ZelCalendarInitialize(void);
void ZelCalendarUninitialize(void);

int32_t* ZelWeekdayFromString(int32_t* weekday, const char* text);
ZelBool ZelWeekdayAppendString(int32_t weekday, ZelString* string);

/* Constructors return self, or NULL on failure, after which self must not be destructed. */
ZelDateTime* ZelDateTimeConstructDefault(ZelDateTime* self);
ZelDateTime* ZelDateTimeConstructFromWallTime(ZelDateTime* self, ZelTime instant, const ZelSharedPtr* zone);
ZelDateTime* ZelDateTimeConstruct(ZelDateTime* self, int32_t year, int32_t month, int32_t day, int32_t hour,
                                  int32_t minute, int32_t second, int32_t nanosecond, const ZelSharedPtr* zone);
ZelDateTime* ZelDateTimeConstructFromString(ZelDateTime* self, const ZelString* text, const ZelSharedPtr* zone);
ZelDateTime* ZelDateTimeConstructFromCStr(ZelDateTime* self, const char* text, const ZelSharedPtr* zone);
ZelDateTime* ZelDateTimeConstructCopy(ZelDateTime* self, const ZelDateTime* other);
ZelDateTime* ZelDateTimeAssign(ZelDateTime* self, const ZelDateTime* other);
void ZelDateTimeDestruct(ZelDateTime* self);

ZelBool ZelDateTimeEqual(const ZelDateTime* a, const ZelDateTime* b);
ZelBool ZelDateTimeLess(const ZelDateTime* a, const ZelDateTime* b);

ZelBool ZelDateTimeSetFromString(ZelDateTime* self, const ZelString* text);
ZelBool ZelDateTimeSetFromCStr(ZelDateTime* self, const char* text);
ZelBool ZelDateTimeGetString(const ZelDateTime* self, ZelString* string);

ZelBool ZelDateTimeSetTimezone(ZelDateTime* self, const ZelSharedPtr* zone);
const ZelSharedPtr* ZelDateTimeGetTimezone(const ZelDateTime* self);
ZelTime ZelDateTimeGetTimezoneOffset(ZelDateTime* self);
ZelTime ZelDateTimeGetOffset(ZelDateTime* self);
ZelTime ZelDateTimeGetWallTime(ZelDateTime* self);
ZelBool ZelDateTimeSetWallTime(ZelDateTime* self, ZelTime instant);

int32_t ZelDateTimeGetWeekStart(const ZelDateTime* self);
ZelBool ZelDateTimeSetWeekStart(ZelDateTime* self, int32_t weekday);
int32_t ZelDateTimeGetMinimalDaysInFirstWeek(const ZelDateTime* self);
ZelBool ZelDateTimeSetMinimalDaysInFirstWeek(ZelDateTime* self, int32_t days);

int32_t ZelDateTimeGetField(ZelDateTime* self, int32_t field);
ZelBool ZelDateTimeSetField(ZelDateTime* self, int32_t field, int32_t value);
ZelBool ZelDateTimeAddToField(ZelDateTime* self, int32_t field, int64_t amount);
int32_t ZelDateTimeGetFieldMinimum(const ZelDateTime* self, int32_t field);
int32_t ZelDateTimeGetFieldMaximum(const ZelDateTime* self, int32_t field);
int32_t ZelDateTimeGetFieldActualMinimum(const ZelDateTime* self, int32_t field);
int32_t ZelDateTimeGetFieldActualMaximum(ZelDateTime* self, int32_t field);

ZelBool ZelDateTimeIsFloating(const ZelDateTime* self);
ZelBool ZelDateTimeIsUtc(const ZelDateTime* self);

/* These two are the raw conversions behind settling. Neither asks the zone, so the offset must
   already be right. */
ZelBool ZelDateTimeSetFieldsFromWall(ZelDateTime* self);
ZelBool ZelDateTimeSetWallFromFields(ZelDateTime* self);

/* Calendar helpers shared by the layer. */
ZelBool ZelCalendarIsLeapYear(int64_t year);
int32_t ZelCalendarDaysInMonth(int64_t year, int32_t month);
int64_t ZelCalendarDaysSince1970(int64_t year, int32_t month, int32_t day);

/* Gives containers the copy, assign and destruct functions that keep zone references balanced, and
   comparison by instant, under which two readings of one moment in different zones are equal
   elements. */
template <>
struct ZelElementTraits<ZelDateTime>
    : ZelRecordElementTraits<ZelDateTime, ZelDateTimeConstructCopy, ZelDateTimeAssign, ZelDateTimeDestruct>
{
    static ZelBool Less(const ZelDateTime* a, const ZelDateTime* b) { return ZelDateTimeLess(a, b); }
    static ZelBool Equal(const ZelDateTime* a, const ZelDateTime* b) { return ZelDateTimeEqual(a, b); }
};

typedef ZelVector<ZelDateTime> ZelVector_ZelDateTime;
typedef ZelSet<ZelDateTime> ZelTree_ZelDateTime;

#endif
