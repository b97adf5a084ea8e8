/*
 * Turns calendar fields in a zone into an instant and back, both counted in nanoseconds. Despite
 * its name, wallTime is the UTC instant since 1970, and the local reading is wallTime plus offset.
 * Setters may leave a value unsettled, marked by normalized at 0 or by offset at
 * ZEL_TIME_INFINITE. ZelDateTimeNormalize_ settles it: it carries the fields into range, asks the
 * zone for the offset and computes the instant. Field and instant getters run it first and so may
 * modify the value, while comparison settles a copy. The calendar helpers use Gregorian rules with
 * floor division, which keeps dates before 1970 correct.
 */
#include "Zel/Calendar/ZelDateTime.h"

#include "Zel/Calendar/ZelVTimezone.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"

#include <atomic>
#include <string.h>

static const int64_t kNanosecondsPerSecond_ = 1000000000;
// The index is the weekday number, 0 for Sunday, so parsing and printing share this one table.
static const char* const kWeekdayCodes_[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
// Both month tables describe a common year; the functions that read them add the leap day
// themselves.
static const int32_t kDaysBeforeMonth_[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
static const int32_t kDaysInMonth_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Holds -1 until registration succeeds. It is atomic because logging code may read it on one
// thread while another stores it.
static std::atomic<int> gCalendarCategory_{-1};

/* ---- module ---- */

static ZelBool ZelCalendarRegisterLogCategory_(void)
{
    gCalendarCategory_ = ZelLogRegisterCategory("ZelCalendar", "Event calendaring and scheduling");
    return gCalendarCategory_ != -1;
}

// Each row pairs a start function with its stop function, with NULL where there is nothing to
// stop.
static const ZelModuleTableEntry kCalendarTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelCalendarRegisterLogCategory_, NULL},
    {ZelFixedTimezoneModuleInitialize, ZelFixedTimezoneModuleUninitialize},
    {ZelLocalTimezoneModuleInitialize, NULL},
    {ZelVTimezoneModuleInitialize, NULL},
};

// Both module calls below must receive this same counter, since it is the state they share.
static int32_t gCalendarStarts_ = 0;

ZelBool ZelCalendarInitialize(void)
{
    return ZelModuleTableInitialize(kCalendarTable_, ZEL_ARRAY_SIZE(kCalendarTable_), &gCalendarStarts_);
}

void ZelCalendarUninitialize(void)
{
    ZelModuleTableUninitialize(kCalendarTable_, ZEL_ARRAY_SIZE(kCalendarTable_), &gCalendarStarts_);
}

int ZelCalendarGetLogCategory(void)
{
    return gCalendarCategory_;
}

/* ---- weekdays ---- */

int32_t* ZelWeekdayFromString(int32_t* weekday, const char* text)
{
    for (int32_t i = 0; text != NULL && i < 7; ++i)
    {
        if (ZelCStrCompareNoCase(text, kWeekdayCodes_[i]) == 0)
        {
            *weekday = i;
            return weekday;
        }
    }
    *weekday = -1;
    return NULL;
}

ZelBool ZelWeekdayAppendString(int32_t weekday, ZelString* string)
{
    if (weekday < 0 || weekday > 6)
        return ZEL_FALSE;
    return ZelStringAppendCStr(string, kWeekdayCodes_[weekday]) != NULL;
}

/* ---- calendar rules ---- */

static int64_t ZelFloorDiv_(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

static int64_t ZelFloorMod_(int64_t a, int64_t b)
{
    return a - ZelFloorDiv_(a, b) * b;
}

// Floor remainders keep the rule valid for zero and negative years. 2000 is a leap year through
// the 400 rule, while 1900 fails the 100 rule.
ZelBool ZelCalendarIsLeapYear(int64_t year)
{
    return ZelFloorMod_(year, 4) == 0 && (ZelFloorMod_(year, 100) != 0 || ZelFloorMod_(year, 400) == 0);
}

// A month outside 1 to 12 gives 0 rather than reading past the table.
int32_t ZelCalendarDaysInMonth(int64_t year, int32_t month)
{
    if (month < 1 || month > 12)
        return 0;
    return kDaysInMonth_[month - 1] + (month == 2 && ZelCalendarIsLeapYear(year) ? 1 : 0);
}

static int32_t ZelDaysInYear_(int64_t year)
{
    return ZelCalendarIsLeapYear(year) ? 366 : 365;
}

// Counts from 1 for January 1. Passing day 0 gives the number of days before the month, which the
// conversion from an instant relies on. The month must already be 1 to 12, because it indexes the
// table unchecked.
static int32_t ZelDayOfYear_(int64_t year, int32_t month, int32_t day)
{
    return kDaysBeforeMonth_[month - 1] + (month > 2 && ZelCalendarIsLeapYear(year) ? 1 : 0) + day;
}

// Adds the day within the year, 365 days for each year since 1970 and the leap days in between.
// For 1972-03-01 that is 60 + 730 + 0 = 790; the leap day of 1972 itself is already in the 60. The
// day may lie outside its month, but the month may not.
int64_t ZelCalendarDaysSince1970(int64_t year, int32_t month, int32_t day)
{
    return (ZelDayOfYear_(year, month, day) - 1) + 365 * (year - 1970) + ZelFloorDiv_(year - 1969, 4) -
           ZelFloorDiv_(year - 1901, 100) + ZelFloorDiv_(year - 1601, 400);
}

/* Days from 1970-01-01 to January 1 of 1970 + n. */
static int64_t ZelYearStart_(int64_t n)
{
    return 365 * n + ZelFloorDiv_(n + 1, 4) - ZelFloorDiv_(n + 69, 100) + ZelFloorDiv_(n + 369, 400);
}

static ZelBool ZelFitsInt32_(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

/* ---- conversions ---- */

ZelBool ZelDateTimeSetFieldsFromWall(ZelDateTime* self)
{
    ZelTime t;
    if (self->wallTime == ZEL_TIME_INFINITE || self->offset == ZEL_TIME_INFINITE ||
        __builtin_add_overflow(self->wallTime, self->offset, &t))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, gCalendarCategory_, "Can't set fields for wall time %lld with offset %lld: would wrap",
                (long long)self->wallTime, (long long)self->offset);
        return ZEL_FALSE;
    }
    // Each step floors to the next larger unit and keeps the remainder, so a smaller unit is never
    // negative. One nanosecond before 1970 gives second -1 and nanosecond 999999999, which ends up
    // as 23:59:59 on day -1.
    int64_t s = ZelFloorDiv_(t, kNanosecondsPerSecond_);
    self->nanosecond = (int32_t)(t - s * kNanosecondsPerSecond_);
    int64_t m = ZelFloorDiv_(s, 60);
    self->second = (int32_t)(s - m * 60);
    int64_t h = ZelFloorDiv_(m, 60);
    self->minute = (int32_t)(m - h * 60);
    int64_t days = ZelFloorDiv_(h, 24);
    self->hour = (int32_t)(h - days * 24);
    // Dividing by 365 only guesses the year, since leap days shift the year starts. The two loops
    // move n until the day lies between the starts of year n and year n + 1.
    int64_t n = ZelFloorDiv_(days, 365);
    while (days < ZelYearStart_(n))
        --n;
    /* Before 1970 the first guess can also fall short: leap days make a year longer than 365. */
    while (days >= ZelYearStart_(n + 1))
        ++n;
    int64_t year = 1970 + n;
    // Zero-based day within the year. The search runs down from December to the last month that
    // starts on or before it; day -1 leaves 364, and 364 - 334 + 1 gives December 31.
    int32_t remainder = (int32_t)(days - ZelYearStart_(n));
    int32_t month = 12;
    while (month > 1 && ZelDayOfYear_(year, month, 0) > remainder)
        --month;
    self->year = (int32_t)year;
    self->month = month;
    self->day = remainder - ZelDayOfYear_(year, month, 0) + 1;
    self->normalized = 1;
    return ZEL_TRUE;
}

// Needs carried fields and a known offset. A date beyond the 64-bit nanosecond range is not a
// failure: the fields stay valid, wallTime becomes ZEL_TIME_INFINITE and the result is still true,
// so callers must test wallTime.
ZelBool ZelDateTimeSetWallFromFields(ZelDateTime* self)
{
    // With 32-bit fields the seconds fit easily in 64 bits, so the overflow checks start at the
    // scaling to nanoseconds.
    int64_t secs = ZelCalendarDaysSince1970(self->year, self->month, self->day) * 86400 + (int64_t)self->hour * 3600 +
                   (int64_t)self->minute * 60 + self->second;
    int64_t wall;
    // A result equal to the marker is refused as well, because it could not be told apart from "no
    // instant".
    if (__builtin_mul_overflow(secs, kNanosecondsPerSecond_, &wall) ||
        __builtin_add_overflow(wall, (int64_t)self->nanosecond, &wall) ||
        __builtin_sub_overflow(wall, self->offset, &wall) || wall == ZEL_TIME_INFINITE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, gCalendarCategory_,
                "Can't set wall time for time %d-%02d-%02d %02d:%02d:%02d.%09d with offset %lld: would wrap", self->year,
                self->month, self->day, self->hour, self->minute, self->second, self->nanosecond,
                (long long)self->offset);
        self->wallTime = ZEL_TIME_INFINITE;
        return ZEL_TRUE;
    }
    self->wallTime = wall;
    return ZEL_TRUE;
}

/* Moves whole 400-year cycles (146097 days in any of them) so that the year loops below stay short. */
static void ZelDateTimeCarryCycles_(int64_t* day, int64_t* year)
{
    const int64_t cycle = 146097;
    if (*day > cycle)
    {
        int64_t k = (*day - 1) / cycle;
        *day -= k * cycle;
        *year += 400 * k;
    }
    else if (*day < 1)
    {
        int64_t k = (-*day) / cycle + 1;
        *day += k * cycle;
        *year -= 400 * k;
    }
}

// Brings the fields into range without looking at the zone. It works in 64-bit locals and stores
// them only at the end, so a year that does not fit in 32 bits leaves the value as it was.
static ZelBool ZelDateTimeCarryFields_(ZelDateTime* self)
{
    if (self->normalized)
        return ZEL_TRUE;
    int64_t v = self->nanosecond;
    int64_t carry = ZelFloorDiv_(v, kNanosecondsPerSecond_);
    int32_t nanosecond = (int32_t)(v - carry * kNanosecondsPerSecond_);
    v = self->second + carry;
    carry = ZelFloorDiv_(v, 60);
    int32_t second = (int32_t)(v - carry * 60);
    v = self->minute + carry;
    carry = ZelFloorDiv_(v, 60);
    int32_t minute = (int32_t)(v - carry * 60);
    v = self->hour + carry;
    carry = ZelFloorDiv_(v, 24);
    int32_t hour = (int32_t)(v - carry * 24);
    int64_t day = (int64_t)self->day + carry;
    // The month is carried before the days, since the length of a month depends on the final month
    // and year. 2023, month 14, day 31 first becomes February 31 of 2024, and the day loop then
    // makes it March 2.
    v = (int64_t)self->month - 1;
    carry = ZelFloorDiv_(v, 12);
    int32_t month = (int32_t)(v - carry * 12) + 1;
    int64_t year = (int64_t)self->year + carry;
    ZelDateTimeCarryCycles_(&day, &year);
    while (day < 1)
    {
        day += 365 + (ZelCalendarIsLeapYear(month <= 2 ? year - 1 : year) ? 1 : 0);
        --year;
    }
    // Steps a whole year at a time. The span from this month to the same month next year contains
    // February 29 of the current year when the month is January or February, otherwise that of the
    // next year.
    while (day > 366)
    {
        day -= 365 + (ZelCalendarIsLeapYear(month <= 2 ? year : year + 1) ? 1 : 0);
        ++year;
    }
    // The month stays within 1 to 12 here. Outside that range the length would be 0 and the loop
    // would not end.
    while (day > ZelCalendarDaysInMonth(year, month))
    {
        day -= ZelCalendarDaysInMonth(year, month);
        if (++month > 12)
        {
            month = 1;
            ++year;
        }
    }
    if (!ZelFitsInt32_(year))
        return ZEL_FALSE;
    self->nanosecond = nanosecond;
    self->second = second;
    self->minute = minute;
    self->hour = hour;
    self->day = (int32_t)day;
    self->month = month;
    self->year = (int32_t)year;
    self->normalized = 1;
    return ZEL_TRUE;
}

// Settles the value so that fields, offset and instant agree. It fails when the year overflows or
// the zone gives no offset. A date too far away for an instant succeeds with wallTime left at
// ZEL_TIME_INFINITE.
static ZelBool ZelDateTimeNormalize_(ZelDateTime* self)
{
    if (self->normalized && self->wallTime != ZEL_TIME_INFINITE && self->offset != ZEL_TIME_INFINITE)
        return ZEL_TRUE;
    if (!ZelDateTimeCarryFields_(self))
        return ZEL_FALSE;
    // An offset that is already known is kept on purpose: ZelDateTimeAddToField relies on this to
    // add hours as elapsed time.
    if (self->offset == ZEL_TIME_INFINITE)
    {
        self->offset = ZelTimezoneGetOffsetForLocal(&self->zone, self->year, self->month, self->day, self->hour,
                                                    self->minute, self->second, self->nanosecond);
        if (self->offset == ZEL_TIME_INFINITE)
            return ZEL_FALSE;
    }
    ZelDateTimeSetWallFromFields(self);
    if (self->wallTime == ZEL_TIME_INFINITE)
        return ZEL_TRUE;
    // Checks the offset against the one in force at the computed instant. Suppose a zone goes from
    // -5 h to -4 h at 07:00 UTC: 01:30 plus one hour is 02:30 at -5 h, or 07:30 UTC, where -4 h
    // applies, so the fields are rebuilt as 03:30.
    ZelTime offset = ZelTimezoneGetOffsetAt(&self->zone, self->wallTime);
    if (offset == ZEL_TIME_INFINITE)
        return ZEL_FALSE;
    if (offset == self->offset)
        return ZEL_TRUE;
    self->offset = offset;
    return ZelDateTimeSetFieldsFromWall(self);
}

/* ---- life ---- */

static void ZelDateTimeInitCommon_(ZelDateTime* self)
{
    self->weekStart = ZEL_WEEKDAY_MONDAY;
    self->minimalDaysInFirstWeek = 4;
}

static const ZelSharedPtr* ZelDateTimeZoneOrUtc_(const ZelSharedPtr* zone)
{
    return zone != NULL ? zone : ZelTimezoneGetUtc();
}

// Gives 1970-01-01T00:00:00 in UTC, already settled. The other building constructors start here,
// so that the zone is valid and ZelDateTimeDestruct can run on their error paths.
ZelDateTime* ZelDateTimeConstructDefault(ZelDateTime* self)
{
    memset(self, 0, sizeof(*self));
    if (ZelSharedPtrConstructCopy(&self->zone, ZelTimezoneGetUtc()) == NULL)
        return NULL;
    self->day = 1;
    self->month = 1;
    self->year = 1970;
    self->wallTime = 0;
    self->offset = 0;
    self->normalized = 1;
    ZelDateTimeInitCommon_(self);
    return self;
}

ZelDateTime* ZelDateTimeConstructFromWallTime(ZelDateTime* self, ZelTime instant, const ZelSharedPtr* zone)
{
    if (ZelDateTimeConstructDefault(self) == NULL)
        return NULL;
    // A missing zone makes the value floating: it calculates with UTC but reports no zone.
    self->floating = zone == NULL;
    if (ZelSharedPtrAssign(&self->zone, ZelDateTimeZoneOrUtc_(zone)) == NULL ||
        !ZelDateTimeSetWallTime(self, instant))
    {
        ZelDateTimeDestruct(self);
        return NULL;
    }
    return self;
}

// Fields out of range are accepted and carried, so month 13 means January of the next year. Only
// an unresolvable offset or a year overflow makes it fail after the zone is set.
ZelDateTime* ZelDateTimeConstruct(ZelDateTime* self, int32_t year, int32_t month, int32_t day, int32_t hour,
                                  int32_t minute, int32_t second, int32_t nanosecond, const ZelSharedPtr* zone)
{
    if (ZelDateTimeConstructDefault(self) == NULL)
        return NULL;
    self->floating = zone == NULL;
    if (ZelSharedPtrAssign(&self->zone, ZelDateTimeZoneOrUtc_(zone)) == NULL)
    {
        ZelDateTimeDestruct(self);
        return NULL;
    }
    self->year = year;
    self->month = month;
    self->day = day;
    self->hour = hour;
    self->minute = minute;
    self->second = second;
    self->nanosecond = nanosecond;
    // Clearing both makes ZelDateTimeNormalize_ look up the offset for the new fields instead of
    // using the zeros of the default value.
    self->wallTime = ZEL_TIME_INFINITE;
    self->offset = ZEL_TIME_INFINITE;
    self->normalized = 0;
    if (!ZelDateTimeNormalize_(self))
    {
        ZelDateTimeDestruct(self);
        return NULL;
    }
    return self;
}

ZelDateTime* ZelDateTimeConstructCopy(ZelDateTime* self, const ZelDateTime* other)
{
    // The raw copy also duplicates the zone's bytes without taking a reference, so the next call
    // must build the zone anew. If that fails, self must not be destructed.
    memcpy((void*)self, (const void*)other, sizeof(*self));
    if (ZelSharedPtrConstructCopy(&self->zone, &other->zone) == NULL)
        return NULL;
    return self;
}

ZelDateTime* ZelDateTimeAssign(ZelDateTime* self, const ZelDateTime* other)
{
    if (self == other)
        return self;
    // The zone goes first because it is the only step that can fail, which leaves the other fields
    // untouched on failure.
    if (ZelSharedPtrAssign(&self->zone, &other->zone) == NULL)
        return NULL;
    // Self's own zone reference is set aside while the raw copy overwrites it, then put back.
    // Without this self would hold a reference it never took.
    ZelSharedPtr zone = self->zone;
    memcpy((void*)self, (const void*)other, sizeof(*self));
    self->zone = zone;
    return self;
}

void ZelDateTimeDestruct(ZelDateTime* self)
{
    ZelSharedPtrDestruct(&self->zone);
}

/* ---- text ---- */

/* Exactly `length` characters as one non-negative decimal number (blanks and a sign may lead). */
static ZelBool ZelDateTimeParseNumber_(const char* text, int length, int32_t* value)
{
    int i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == length)
        return ZEL_FALSE;
    int32_t v = 0;
    for (; i < length; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return ZEL_FALSE;
        v = v * 10 + (text[i] - '0');
    }
    if (negative && v != 0)
        return ZEL_FALSE;
    *value = v;
    return ZEL_TRUE;
}

// Accepts YYYYMMDDTHHMMSS with an optional final Z. It may fail after self has been changed, so
// callers must destruct or restore the value.
static ZelBool ZelDateTimeParse_(ZelDateTime* self, const char* text, size_t length)
{
    // The length test comes first, which keeps the look at position 8 inside the text.
    if (text == NULL || !(length == 15 || (length == 16 && text[15] == 'Z')) || text[8] != 'T')
        return ZEL_FALSE;
    int32_t f[6];
    static const int kAt[6] = {0, 4, 6, 9, 11, 13};
    static const int kWidth[6] = {4, 2, 2, 2, 2, 2};
    // All six numbers are read into locals before self is touched.
    for (int i = 0; i < 6; ++i)
        if (!ZelDateTimeParseNumber_(text + kAt[i], kWidth[i], &f[i]))
            return ZEL_FALSE;
    // A final Z overrides the zone the value had and ends its floating state.
    if (length == 16)
    {
        if (ZelSharedPtrAssign(&self->zone, ZelTimezoneGetUtc()) == NULL)
            return ZEL_FALSE;
        self->floating = 0;
    }
    self->year = f[0];
    self->month = f[1];
    self->day = f[2];
    self->hour = f[3];
    self->minute = f[4];
    self->second = f[5];
    self->nanosecond = 0;
    self->wallTime = ZEL_TIME_INFINITE;
    self->offset = ZEL_TIME_INFINITE;
    self->normalized = 0;
    if (!ZelDateTimeNormalize_(self))
        return ZEL_FALSE;
    // Carrying would turn a bad date into a valid one, so the settled fields must equal the text.
    // "20230230T000000" becomes March 2 and is refused, as is a local time that the zone skips.
    return self->year == f[0] && self->month == f[1] && self->day == f[2] && self->hour == f[3] &&
           self->minute == f[4] && self->second == f[5] && self->nanosecond == 0;
}

ZelDateTime* ZelDateTimeConstructFromCStr(ZelDateTime* self, const char* text, const ZelSharedPtr* zone)
{
    if (ZelDateTimeConstructDefault(self) == NULL)
        return NULL;
    self->floating = zone == NULL;
    if (ZelSharedPtrAssign(&self->zone, ZelDateTimeZoneOrUtc_(zone)) == NULL ||
        !ZelDateTimeParse_(self, text, text != NULL ? strlen(text) : 0))
    {
        ZelDateTimeDestruct(self);
        return NULL;
    }
    return self;
}

ZelDateTime* ZelDateTimeConstructFromString(ZelDateTime* self, const ZelString* text, const ZelSharedPtr* zone)
{
    return ZelDateTimeConstructFromCStr(self, text->data != NULL ? text->data : "", zone);
}

// Keeps the current zone unless the text ends in Z. On failure the saved copy puts back fields,
// zone and floating state.
ZelBool ZelDateTimeSetFromCStr(ZelDateTime* self, const char* text)
{
    ZelDateTime saved;
    if (ZelDateTimeConstructCopy(&saved, self) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelDateTimeParse_(self, text, text != NULL ? strlen(text) : 0);
    if (!ok)
        ZelDateTimeAssign(self, &saved);
    ZelDateTimeDestruct(&saved);
    return ok;
}

ZelBool ZelDateTimeSetFromString(ZelDateTime* self, const ZelString* text)
{
    return ZelDateTimeSetFromCStr(self, text->data != NULL ? text->data : "");
}

// Prints the fields as stored and drops the nanoseconds. The value is const and is not settled
// here, so fields changed by ZelDateTimeSetField should be settled before printing.
ZelBool ZelDateTimeGetString(const ZelDateTime* self, ZelString* string)
{
    if (ZelStringAssignFormatted(string, "%04d%02d%02dT%02d%02d%02d", self->year, self->month, self->day, self->hour,
                                 self->minute, self->second) == NULL)
        return ZEL_FALSE;
    if (ZelTimezoneIsUtc(&self->zone) && ZelStringAppendChar(string, 'Z') == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

/* ---- zone and instant ---- */

ZelBool ZelDateTimeSetTimezone(ZelDateTime* self, const ZelSharedPtr* zone)
{
    // Zones count as equal only when they are the same object. A floating value given UTC still
    // goes through, because its floating state has to change.
    if (zone == NULL ? self->floating : (!self->floating && zone->object == self->zone.object))
        return ZEL_TRUE;
    ZelDateTime saved;
    if (ZelDateTimeConstructCopy(&saved, self) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelSharedPtrAssign(&self->zone, ZelDateTimeZoneOrUtc_(zone)) != NULL;
    if (ok)
    {
        /* Keep the local reading: carry it first so that it does not depend on the old zone. */
        ok = ZelDateTimeCarryFields_(self);
        self->floating = zone == NULL;
        self->wallTime = ZEL_TIME_INFINITE;
        self->offset = ZEL_TIME_INFINITE;
        ok = ok && ZelDateTimeNormalize_(self);
    }
    if (!ok)
        ZelDateTimeAssign(self, &saved);
    ZelDateTimeDestruct(&saved);
    return ok;
}

const ZelSharedPtr* ZelDateTimeGetTimezone(const ZelDateTime* self)
{
    return self->floating ? NULL : &self->zone;
}

// Differs from ZelDateTimeGetOffset for floating values: this one reports that there is no offset,
// the other reports 0.
ZelTime ZelDateTimeGetTimezoneOffset(ZelDateTime* self)
{
    if (self->floating || !ZelDateTimeNormalize_(self))
        return ZEL_TIME_INFINITE;
    return self->offset;
}

ZelTime ZelDateTimeGetOffset(ZelDateTime* self)
{
    if (self->floating)
        return 0;
    if (!ZelDateTimeNormalize_(self))
        return ZEL_TIME_INFINITE;
    return self->offset;
}

// ZEL_TIME_INFINITE covers two cases, a value that cannot be settled and a date outside the 64-bit
// nanosecond range.
ZelTime ZelDateTimeGetWallTime(ZelDateTime* self)
{
    if (!ZelDateTimeNormalize_(self))
        return ZEL_TIME_INFINITE;
    return self->wallTime;
}

ZelBool ZelDateTimeSetWallTime(ZelDateTime* self, ZelTime instant)
{
    if (instant == ZEL_TIME_INFINITE)
        return ZEL_FALSE;
    ZelTime offset = ZelTimezoneGetOffsetAt(&self->zone, instant);
    if (offset == ZEL_TIME_INFINITE)
        return ZEL_FALSE;
    // The new fields are built in a probe, so an instant whose local reading would overflow leaves
    // self unchanged. The probe is not destructed, since its zone is the one self goes on holding.
    ZelDateTime probe = *self;
    probe.wallTime = instant;
    probe.offset = offset;
    if (!ZelDateTimeSetFieldsFromWall(&probe))
        return ZEL_FALSE;
    *self = probe;
    return ZEL_TRUE;
}

/* ---- weeks ---- */

int32_t ZelDateTimeGetWeekStart(const ZelDateTime* self)
{
    return self->weekStart;
}

ZelBool ZelDateTimeSetWeekStart(ZelDateTime* self, int32_t weekday)
{
    if (weekday < 0 || weekday > 6)
        return ZEL_FALSE;
    self->weekStart = weekday;
    return ZEL_TRUE;
}

int32_t ZelDateTimeGetMinimalDaysInFirstWeek(const ZelDateTime* self)
{
    return self->minimalDaysInFirstWeek;
}

ZelBool ZelDateTimeSetMinimalDaysInFirstWeek(ZelDateTime* self, int32_t days)
{
    if (days < 1 || days > 7)
        return ZEL_FALSE;
    self->minimalDaysInFirstWeek = days;
    return ZEL_TRUE;
}

static int32_t ZelDateTimeDayOfWeek_(const ZelDateTime* self)
{
    // 1970-01-01 was a Thursday, weekday 4. The floor remainder gives 3, Wednesday, for the day
    // before.
    return (int32_t)ZelFloorMod_(ZelCalendarDaysSince1970(self->year, self->month, self->day) + 4, 7);
}

static int32_t ZelDateTimeWeekOfMonth_(const ZelDateTime* self)
{
    int32_t w = ZelDateTimeDayOfWeek_(self);
    int32_t d = self->day;
    // Position of the 1st within its week, 0 to 6. The first partial week counts as week 1 only
    // with enough days. With Monday and 4, March 1 of 2024 is a Friday: r is 4, three days remain,
    // so it is in week 0, and Monday the 4th is (4 + 4 - 1) / 7 = 1.
    int32_t r = (int32_t)ZelFloorMod_(w - self->weekStart - d + 1, 7);
    return (d + r - 1) / 7 + (7 - r >= self->minimalDaysInFirstWeek ? 1 : 0);
}

static int32_t ZelDateTimeWeekOfYear_(const ZelDateTime* self)
{
    int32_t m = self->minimalDaysInFirstWeek;
    int32_t dayOfYear = ZelDayOfYear_(self->year, self->month, self->day);
    // Zero-based day of the year; r below is the position of January 1 within its week.
    int32_t D = dayOfYear - 1;
    int32_t b = ZelDateTimeDayOfWeek_(self) - self->weekStart;
    int32_t r = (int32_t)ZelFloorMod_(b - D, 7);
    int32_t week = (r + D) / 7 + (7 - r >= m ? 1 : 0);
    // Days before week 1 belong to the last week of the previous year, so they are counted on from
    // that year's January 1. With Monday and 4, 2021-01-01 gets week 0; P is 366, h is 2, and 368
    // / 7 + 1 gives 53.
    if (week == 0)
    {
        int32_t P = ZelDaysInYear_((int64_t)self->year - 1);
        int32_t h = (int32_t)ZelFloorMod_(b - D - P, 7);
        return (D + P + h) / 7 + (7 - h >= m ? 1 : 0);
    }
    // Only a week starting in the last six days can reach the next year, so earlier days skip the
    // test. For Monday 2024-12-30, D is 364 and Y is 366, leaving 7 - 2 = 5 days in January, so it
    // is week 1.
    if (D > 357)
    {
        int32_t Y = ZelDaysInYear_(self->year);
        int32_t b2 = (int32_t)ZelFloorMod_(b, 7);
        /* The week reaching into the next year is its week 1 when it has at least m days there. */
        if (Y < dayOfYear - b2 + 6 && 7 - (Y + b2 - D) >= m)
            return 1;
    }
    return week;
}

/* ---- fields ---- */

int32_t ZelDateTimeGetField(ZelDateTime* self, int32_t field)
{
    if (!ZelDateTimeNormalize_(self))
        return -1;
    switch (field)
    {
    case ZEL_DATETIME_FIELD_NANOSECOND: return self->nanosecond;
    case ZEL_DATETIME_FIELD_SECOND: return self->second;
    case ZEL_DATETIME_FIELD_MINUTE: return self->minute;
    case ZEL_DATETIME_FIELD_HOUR: return self->hour;
    case ZEL_DATETIME_FIELD_DAY_OF_WEEK: return ZelDateTimeDayOfWeek_(self);
    case ZEL_DATETIME_FIELD_DAY_OF_MONTH: return self->day;
    case ZEL_DATETIME_FIELD_MONTH: return self->month;
    case ZEL_DATETIME_FIELD_YEAR: return self->year;
    case ZEL_DATETIME_FIELD_WEEK_OF_MONTH: return ZelDateTimeWeekOfMonth_(self);
    case ZEL_DATETIME_FIELD_WEEK_OF_YEAR: return ZelDateTimeWeekOfYear_(self);
    case ZEL_DATETIME_FIELD_DAY_OF_YEAR: return ZelDayOfYear_(self->year, self->month, self->day);
    default: return -1;
    }
}

// Gives the stored field, or NULL for weekday, week and day-of-year numbers, which are derived and
// cannot be set directly.
static int32_t* ZelDateTimeFieldSlot_(ZelDateTime* self, int32_t field)
{
    switch (field)
    {
    case ZEL_DATETIME_FIELD_NANOSECOND: return &self->nanosecond;
    case ZEL_DATETIME_FIELD_SECOND: return &self->second;
    case ZEL_DATETIME_FIELD_MINUTE: return &self->minute;
    case ZEL_DATETIME_FIELD_HOUR: return &self->hour;
    case ZEL_DATETIME_FIELD_DAY_OF_MONTH: return &self->day;
    case ZEL_DATETIME_FIELD_MONTH: return &self->month;
    case ZEL_DATETIME_FIELD_YEAR: return &self->year;
    default: return NULL;
    }
}

// The value is neither checked nor carried yet, so several fields can be set in a row without the
// day spilling over in between. The next call that settles the value carries them and looks up the
// offset again.
ZelBool ZelDateTimeSetField(ZelDateTime* self, int32_t field, int32_t value)
{
    int32_t* slot = ZelDateTimeFieldSlot_(self, field);
    if (slot == NULL)
        return ZEL_FALSE;
    *slot = value;
    self->normalized = 0;
    self->offset = ZEL_TIME_INFINITE;
    return ZEL_TRUE;
}

// Settles the value, adds to one stored field and settles again. Weeks become seven days each, and
// weekday and day-of-year amounts count as days.
ZelBool ZelDateTimeAddToField(ZelDateTime* self, int32_t field, int64_t amount)
{
    if (amount == 0)
        return ZEL_TRUE;
    if (field < 0 || field > ZEL_DATETIME_FIELD_DAY_OF_YEAR || !ZelDateTimeNormalize_(self))
        return ZEL_FALSE;
    int32_t* slot;
    // Hours and smaller units keep the old offset and so add elapsed time; days and larger units
    // look it up again and keep the clock reading. Across a one-hour spring change, 09:00 plus one
    // day is 09:00, while 09:00 plus 24 hours is 10:00.
    bool keepOffset = field <= ZEL_DATETIME_FIELD_HOUR;
    switch (field)
    {
    case ZEL_DATETIME_FIELD_MONTH:
    case ZEL_DATETIME_FIELD_YEAR: slot = ZelDateTimeFieldSlot_(self, field); break;
    case ZEL_DATETIME_FIELD_WEEK_OF_MONTH:
    case ZEL_DATETIME_FIELD_WEEK_OF_YEAR:
        if (__builtin_mul_overflow(amount, (int64_t)7, &amount))
            return ZEL_FALSE;
        slot = &self->day;
        break;
    case ZEL_DATETIME_FIELD_DAY_OF_WEEK:
    case ZEL_DATETIME_FIELD_DAY_OF_MONTH:
    case ZEL_DATETIME_FIELD_DAY_OF_YEAR: slot = &self->day; break;
    default: slot = ZelDateTimeFieldSlot_(self, field); break;
    }
    int64_t value;
    // The sum must fit the 32-bit field before it is carried, so adding 3000000000 nanoseconds in
    // one call is refused.
    if (__builtin_add_overflow((int64_t)*slot, amount, &value) || !ZelFitsInt32_(value))
        return ZEL_FALSE;
    *slot = (int32_t)value;
    self->normalized = 0;
    if (!keepOffset)
        self->offset = ZEL_TIME_INFINITE;
    return ZelDateTimeNormalize_(self);
}

int32_t ZelDateTimeGetFieldMinimum(const ZelDateTime*, int32_t field)
{
    // Indexed by ZelDateTimeField, so this table and the one for maxima must follow the order of
    // that enum. The year limits are those a signed 64-bit nanosecond count from 1970 can reach.
    static const int32_t kMinimum[11] = {0, 0, 0, 0, 0, 1, 1, 1677, 0, 1, 1};
    return field >= 0 && field <= 10 ? kMinimum[field] : -1;
}

int32_t ZelDateTimeGetFieldMaximum(const ZelDateTime*, int32_t field)
{
    static const int32_t kMaximum[11] = {999999999, 59, 59, 23, 6, 31, 12, 2262, 6, 53, 366};
    return field >= 0 && field <= 10 ? kMaximum[field] : -1;
}

int32_t ZelDateTimeGetFieldActualMinimum(const ZelDateTime* self, int32_t field)
{
    return ZelDateTimeGetFieldMinimum(self, field);
}

// Settles the value first, so that the length belongs to the carried month or year. Week fields
// give -1, as an unknown field does.
int32_t ZelDateTimeGetFieldActualMaximum(ZelDateTime* self, int32_t field)
{
    switch (field)
    {
    case ZEL_DATETIME_FIELD_DAY_OF_MONTH:
        return ZelDateTimeNormalize_(self) ? ZelCalendarDaysInMonth(self->year, self->month) : -1;
    case ZEL_DATETIME_FIELD_DAY_OF_YEAR: return ZelDateTimeNormalize_(self) ? ZelDaysInYear_(self->year) : -1;
    case ZEL_DATETIME_FIELD_WEEK_OF_MONTH:
    case ZEL_DATETIME_FIELD_WEEK_OF_YEAR: return -1;
    default: return ZelDateTimeGetFieldMaximum(self, field);
    }
}

ZelBool ZelDateTimeIsFloating(const ZelDateTime* self)
{
    return self->floating;
}

ZelBool ZelDateTimeIsUtc(const ZelDateTime* self)
{
    return ZelTimezoneIsUtc(&self->zone);
}

/* ---- comparison ---- */

/* The UTC reading of a value as one number; an unresolvable offset leaves the local reading. */
static ZelBool ZelDateTimeUtcKey_(const ZelDateTime* value, __int128* key)
{
    const ZelDateTime* v = value;
    ZelDateTime copy;
    bool copied = false;
    // Unsettled input is worked out on a copy because the arguments are const; settled input skips
    // the copy.
    if (!(value->normalized && value->wallTime != ZEL_TIME_INFINITE && value->offset != ZEL_TIME_INFINITE))
    {
        if (ZelDateTimeConstructCopy(&copy, value) == NULL)
            return ZEL_FALSE;
        copied = true;
        if (!ZelDateTimeNormalize_(&copy) && !ZelDateTimeCarryFields_(&copy))
        {
            ZelDateTimeDestruct(&copy);
            return ZEL_FALSE;
        }
        v = &copy;
    }
    if (v->wallTime != ZEL_TIME_INFINITE)
        *key = v->wallTime;
    else
    {
        // Dates without a 64-bit instant, such as year 9999, still get a comparable key: 128 bits
        // hold the same nanosecond count on the same scale as wallTime.
        __int128 k = (__int128)ZelCalendarDaysSince1970(v->year, v->month, v->day) * 86400 + v->hour * 3600 +
                     v->minute * 60 + v->second;
        k = k * kNanosecondsPerSecond_ + v->nanosecond;
        if (v->offset != ZEL_TIME_INFINITE)
            k -= v->offset;
        *key = k;
    }
    if (copied)
        ZelDateTimeDestruct(&copy);
    return ZEL_TRUE;
}

// Compares instants, not fields: 12:00 at +2 h equals 10:00 UTC. When a key cannot be formed, both
// this and ZelDateTimeLess return false.
ZelBool ZelDateTimeEqual(const ZelDateTime* a, const ZelDateTime* b)
{
    __int128 ka, kb;
    return ZelDateTimeUtcKey_(a, &ka) && ZelDateTimeUtcKey_(b, &kb) && ka == kb;
}

ZelBool ZelDateTimeLess(const ZelDateTime* a, const ZelDateTime* b)
{
    __int128 ka, kb;
    return ZelDateTimeUtcKey_(a, &ka) && ZelDateTimeUtcKey_(b, &kb) && ka < kb;
}
