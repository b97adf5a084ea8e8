/*
 * Reads the platform clocks, formats durations and converts between nanoseconds since 1970 and
 * calendar fields. A time is split by floor division into days, seconds and a remainder, and two
 * inverse functions map day counts to dates and back. The ISO 8601 parser uses both directions: it
 * turns the text into fields and, for a non-zero offset, goes through wall time to reach UTC.
 * Failures come back as NULL or, for a wall time, as the infinite value.
 */
#include "Zel/Os/ZelTime.h"

#include "Zel/Os/Platform/ZelPlatformTime.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int64_t kNanosecondsPerSecond_ = 1000000000;
static const int64_t kNanosecondsPerMillisecond_ = 1000000;

/* Written once at start; "us" until then so early log lines still read well. */
static const char* gMicrosecondUnit_ = "us";

ZelBool ZelTimeInitialize(void)
{
    /* A Unix-style terminal shows UTF-8: use the micro sign there. */
    gMicrosecondUnit_ = getenv("SHELL") ? "\xC2\xB5s" : "us";
    return ZEL_TRUE;
}

ZelTime ZelTimeGetCurrentMonotonicTime(void)
{
    return ZelPlatformTimeMonotonic();
}

ZelTime ZelTimeGetCurrentWallTime(void)
{
    return ZelPlatformTimeRealtime();
}

ZelTime ZelTimeSubtractClamped(ZelTime a, ZelTime b)
{
    // Compared before subtracting, so a later b gives 0 and not a negative time.
    return b > a ? 0 : a - b;
}

// Truncates, so 1999999 ns count as 1 ms; arguments in the wrong order give 0.
int64_t ZelTimeDiffToMsec(ZelTime later, ZelTime earlier)
{
    return ZelTimeSubtractClamped(later, earlier) / 1000000;
}

/* ---- durations ---- */

static void ZelTimeFormatDurationUnit_(unsigned whole, unsigned thousandths, const char* unit, char* buffer,
                                       size_t size)
{
    // Keeps three significant digits by cutting, not rounding: 123 and 456 give "123", 12 and 345
    // give "12.3", 1 and 56 give "1.05". The padding in %02u preserves that zero.
    if (whole >= 100)
        snprintf(buffer, size, "%u %s", whole, unit);
    else if (whole >= 10)
        snprintf(buffer, size, "%u.%u %s", whole, thousandths / 100, unit);
    else
        snprintf(buffer, size, "%u.%02u %s", whole, thousandths / 10, unit);
}

// Peels off one unit at a time and stops at the first whose next larger count is 0, so at most two
// neighbouring units show. For example, 1234567 ns leave 1 ms and 234 us and print as "1.23 ms",
// and 90061 s print as "1 d 1 h". The return value is buffer even when the text was cut to fit.
char* ZelTimeFormatDuration(ZelTime duration, char* buffer, size_t size)
{
    char* out = buffer;
    /* Unsigned magnitude: also defined for the most negative value. */
    uint64_t value = (uint64_t)duration;
    if (duration < 0)
    {
        value = 0 - value;
        if (size == 0)
            return buffer;
        // One byte has room for the terminator but not for the sign as well.
        if (size == 1)
        {
            buffer[0] = '\0';
            return buffer;
        }
        *out++ = '-';
        // The sign has used one byte, so the calls below must see the smaller size.
        --size;
    }
    unsigned ns = (unsigned)(value % 1000);
    uint64_t us = value / 1000;
    if (us == 0)
    {
        snprintf(out, size, "%u ns", ns);
        return buffer;
    }
    unsigned u = (unsigned)(us % 1000);
    uint64_t ms = us / 1000;
    if (ms == 0)
    {
        ZelTimeFormatDurationUnit_(u, ns, gMicrosecondUnit_, out, size);
        return buffer;
    }
    unsigned m = (unsigned)(ms % 1000);
    uint64_t s = ms / 1000;
    if (s == 0)
    {
        ZelTimeFormatDurationUnit_(m, u, "ms", out, size);
        return buffer;
    }
    unsigned sec = (unsigned)(s % 60);
    uint64_t min = s / 60;
    if (min == 0)
    {
        ZelTimeFormatDurationUnit_(sec, m, "s", out, size);
        return buffer;
    }
    unsigned mi = (unsigned)(min % 60);
    uint64_t h = min / 60;
    if (h == 0)
    {
        snprintf(out, size, "%u m %u s", mi, sec);
        return buffer;
    }
    unsigned hr = (unsigned)(h % 24);
    unsigned d = (unsigned)(h / 24);
    if (d == 0)
        snprintf(out, size, "%u h %u m", hr, mi);
    else if (d >= 100)
        snprintf(out, size, "%u d", d);
    else
        snprintf(out, size, "%u d %u h", d, hr);
    return buffer;
}

/* ---- calendar arithmetic (proleptic Gregorian) ---- */

static ZelBool ZelTimeIsLeapYear_(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; callers check it first.
static uint32_t ZelTimeDaysInMonth_(uint32_t year, uint32_t month)
{
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ZelTimeIsLeapYear_(year))
        return 29;
    return kDays[month - 1];
}

// Returns days since 1970-01-01. Years are counted from March, which puts the leap day at the end,
// and grouped into 400-year eras of 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
static int64_t ZelTimeDaysFromCivil_(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; yoe
    // then stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

// Inverse of the function above, with the same March-based years. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is January 1; January and February then add one to the year,
// giving 1970.
static void ZelTimeCivilFromDays_(int64_t z, int64_t* year, unsigned* month, unsigned* day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    // Takes out the leap days seen so far before dividing by 365, so the last day of a leap year
    // does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = (int64_t)yoe + era * 400 + (*month <= 2);
}

static int64_t ZelTimeFloorDiv_(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Steps down when there is a remainder and the signs differ: -1 / 86400 truncates to 0, but
    // the floor is -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Joins both subsecond fields into one number, so 1 ms with 0 ns and 0 ms with 1000000 ns compare
// as equal.
static int64_t ZelTimeFieldsGetSubsecond_(const ZelTimeFields* fields)
{
    return (int64_t)fields->millisecond * kNanosecondsPerMillisecond_ + fields->nanoseconds;
}

/* ---- fields ---- */

ZelBool ZelTimeFieldsValidate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                              uint32_t second, uint64_t nanoseconds)
{
    // The month test must come before the day lookup, which indexes a table by month.
    if (month < 1 || month > 12 || day < 1 || day > ZelTimeDaysInMonth_(year, month))
        return ZEL_FALSE;
    // Second 60 is let through as a leap second, although the conversion to wall time refuses it.
    return hour <= 23 && minute <= 59 && second <= 60 && nanoseconds <= 999999999;
}

// Returns NULL for invalid values and leaves the record untouched. 123456789 ns are stored as 123
// ms and 456789 ns. The day of the week is left at 0.
ZelTimeFields* ZelTimeFieldsConstruct(ZelTimeFields* fields, uint32_t year, uint32_t month, uint32_t day,
                                      uint32_t hour, uint32_t minute, uint32_t second, uint64_t nanoseconds)
{
    if (!ZelTimeFieldsValidate(year, month, day, hour, minute, second, nanoseconds))
        return NULL;
    memset(fields, 0, sizeof(*fields));
    fields->year = (uint16_t)year;
    fields->month = (uint16_t)month;
    fields->day = (uint16_t)day;
    fields->hour = (uint16_t)hour;
    fields->minute = (uint16_t)minute;
    fields->second = (uint16_t)second;
    fields->millisecond = (uint16_t)(nanoseconds / kNanosecondsPerMillisecond_);
    fields->nanoseconds = (int32_t)(nanoseconds % kNanosecondsPerMillisecond_);
    return fields;
}

char* ZelTimeFieldsFormat(const ZelTimeFields* fields, char* buffer, size_t size)
{
    int n = snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields->year, fields->month, fields->day,
                     fields->hour, fields->minute, fields->second,
                     (int)(ZelTimeFieldsGetSubsecond_(fields) / kNanosecondsPerMillisecond_));
    // A four-digit year needs 24 bytes with the terminator. A shorter buffer gives NULL, though it
    // may already hold cut text.
    return n >= 0 && (size_t)n < size ? buffer : NULL;
}

ZelBool ZelTimeFieldsEqual(const ZelTimeFields* a, const ZelTimeFields* b)
{
    return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
           a->minute == b->minute && a->second == b->second &&
           ZelTimeFieldsGetSubsecond_(a) == ZelTimeFieldsGetSubsecond_(b);
}

ZelBool ZelTimeFieldsLess(const ZelTimeFields* a, const ZelTimeFields* b)
{
    // Ordered from the most significant field down, so the first difference decides. The day of
    // the week takes no part, here or in the equality test.
    const uint16_t ka[6] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
    const uint16_t kb[6] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
    for (int i = 0; i < 6; ++i)
        if (ka[i] != kb[i])
            return ka[i] < kb[i];
    return ZelTimeFieldsGetSubsecond_(a) < ZelTimeFieldsGetSubsecond_(b);
}

ZelTime ZelTimeFieldsGetWallTime(const ZelTimeFields* fields)
{
    /* The range and rules the system calendar conversion accepts: no leap second here. */
    if (fields->year < 1601 || fields->year > 30827 || fields->month < 1 || fields->month > 12 || fields->day < 1 ||
        fields->day > ZelTimeDaysInMonth_(fields->year, fields->month) || fields->hour > 23 ||
        fields->minute > 59 || fields->second > 59 || fields->millisecond > 999)
        return ZEL_TIME_INFINITE;
    // Day count times 86400 plus the time of day, all in 64 bits. Dates before late 1677 pass the
    // range check above but overflow in the multiplication below and give the infinite value too.
    int64_t seconds = ZelTimeDaysFromCivil_(fields->year, fields->month, fields->day) * 86400 +
                      fields->hour * 3600 + fields->minute * 60 + fields->second;
    int64_t wall;
    /* Years past 2262 do not fit in 64-bit nanoseconds. */
    if (__builtin_mul_overflow(seconds, kNanosecondsPerSecond_, &wall) ||
        __builtin_add_overflow(wall, ZelTimeFieldsGetSubsecond_(fields), &wall))
        return ZEL_TIME_INFINITE;
    return wall;
}

ZelTimeFields* ZelTimeFieldsSetFromWall(ZelTimeFields* fields, ZelTime wall)
{
    /* Floor division keeps times before 1970 on the right second with non-negative parts. */
    int64_t seconds = ZelTimeFloorDiv_(wall, kNanosecondsPerSecond_);
    // Lies within 0 to 999999999 because of the floor: a wall time of -1 gives second -1 and
    // subsecond 999999999, which ends up as 1969-12-31 23:59:59.
    int64_t subsecond = wall - seconds * kNanosecondsPerSecond_;
    int64_t days = ZelTimeFloorDiv_(seconds, 86400);
    int64_t secondOfDay = seconds - days * 86400;
    int64_t year;
    unsigned month, day;
    ZelTimeCivilFromDays_(days, &year, &month, &day);
    fields->year = (uint16_t)year;
    fields->month = (uint16_t)month;
    // Sunday is 0. The 11 is 4 for Thursday plus 7, which keeps the sum positive for days before
    // 1970: day 0 gives 4 and day -1 gives 3.
    fields->dayOfWeek = (uint16_t)((days % 7 + 11) % 7); /* 1970-01-01 was a Thursday */
    fields->day = (uint16_t)day;
    fields->hour = (uint16_t)(secondOfDay / 3600);
    fields->minute = (uint16_t)(secondOfDay / 60 % 60);
    fields->second = (uint16_t)(secondOfDay % 60);
    fields->millisecond = (uint16_t)(subsecond / kNanosecondsPerMillisecond_);
    fields->nanoseconds = (int32_t)(subsecond % kNanosecondsPerMillisecond_);
    return fields;
}

// The platform converts whole seconds to local time; the subsecond part is added back here.
// Returns NULL, with the record untouched, when that fails or the year does not fit 16 bits.
ZelTimeFields* ZelTimeFieldsSetFromWallLocal(ZelTimeFields* fields, ZelTime wall)
{
    int64_t seconds = ZelTimeFloorDiv_(wall, kNanosecondsPerSecond_);
    int64_t subsecond = wall - seconds * kNanosecondsPerSecond_;
    ZelPlatformCalendar calendar;
    if (!ZelPlatformTimeLocalCalendar(seconds, &calendar) || calendar.year < 0 || calendar.year > 65535)
        return NULL;
    fields->year = (uint16_t)calendar.year;
    fields->month = (uint16_t)calendar.month;
    fields->dayOfWeek = (uint16_t)calendar.dayOfWeek;
    fields->day = (uint16_t)calendar.day;
    fields->hour = (uint16_t)calendar.hour;
    fields->minute = (uint16_t)calendar.minute;
    fields->second = (uint16_t)calendar.second;
    fields->millisecond = (uint16_t)(subsecond / kNanosecondsPerMillisecond_);
    fields->nanoseconds = (int32_t)(subsecond % kNanosecondsPerMillisecond_);
    return fields;
}

/* ---- ISO 8601 ---- */

static ZelBool ZelTimeIsDigit_(char c)
{
    return c >= '0' && c <= '9';
}

/* Exactly count digits, and no digit right after them. */
static ZelBool ZelTimeReadDigits_(const char** cursor, int count, uint32_t* value)
{
    // Works on a copy of the cursor. Cursor and value change on success only, which lets the
    // caller try another digit count at the same place.
    const char* p = *cursor;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++p)
    {
        if (!ZelTimeIsDigit_(*p))
            return ZEL_FALSE;
        v = v * 10 + (uint32_t)(*p - '0');
    }
    if (ZelTimeIsDigit_(*p))
        return ZEL_FALSE;
    *cursor = p;
    *value = v;
    return ZEL_TRUE;
}

static ZelBool ZelTimeExpect_(const char** cursor, char c)
{
    if (**cursor != c)
        return ZEL_FALSE;
    ++*cursor;
    return ZEL_TRUE;
}

// Accepts a date, 'T' or a space, a time, an optional fraction, and then a required 'Z' or offset.
// The range checks made while reading are coarse; constructing the fields later rejects days such
// as February 30.
ZelTimeFields* ZelTimeFieldsParseIso8601(ZelTimeFields* fields, const char* text)
{
    const char* p = text;
    uint32_t year, month, day, hour, minute, second;
    if (!ZelTimeReadDigits_(&p, 4, &year) || !ZelTimeExpect_(&p, '-') || !ZelTimeReadDigits_(&p, 2, &month) ||
        !ZelTimeExpect_(&p, '-') || month < 1 || month > 12 || !ZelTimeReadDigits_(&p, 2, &day) || day < 1 ||
        day > 31 || (*p != 'T' && *p != ' '))
        return NULL;
    ++p;
    if (!ZelTimeReadDigits_(&p, 2, &hour) || !ZelTimeExpect_(&p, ':') || hour > 24 ||
        !ZelTimeReadDigits_(&p, 2, &minute) || !ZelTimeExpect_(&p, ':') || minute > 59 ||
        !ZelTimeReadDigits_(&p, 2, &second) || second > 60)
        return NULL;

    uint64_t nanoseconds = 0;
    if (*p == '.')
    {
        ++p;
        if (!ZelTimeIsDigit_(*p))
            return NULL;
        int kept = 0;
        // Digits past the ninth are read but dropped, and shorter fractions are padded: ".5"
        // becomes 500000000.
        for (; ZelTimeIsDigit_(*p); ++p)
            if (kept < 9)
            {
                nanoseconds = nanoseconds * 10 + (uint64_t)(*p - '0');
                ++kept;
            }
        for (; kept < 9; ++kept)
            nanoseconds *= 10;
    }

    int64_t offsetHours = 0, offsetMinutes = 0;
    if (*p == 'Z')
        ++p;
    else if (*p == '+' || *p == '-')
    {
        int sign = *p == '-' ? -1 : 1;
        ++p;
        uint32_t hh = 0, mm = 0;
        // Four digits are tried first. "+0530" reads 530 and splits into 5 and 30; "+05:30" fails
        // here without moving the cursor and is read as two digits, then the minutes.
        if (ZelTimeReadDigits_(&p, 4, &hh))
        {
            mm = hh % 100;
            hh /= 100;
        }
        else if (!ZelTimeReadDigits_(&p, 2, &hh))
            return NULL;
        else if (*p == ':')
        {
            ++p;
            if (!ZelTimeReadDigits_(&p, 2, &mm))
                return NULL;
        }
        // The sign covers both parts, so "-05:30" means -5 hours and -30 minutes.
        offsetHours = sign * (int64_t)hh;
        offsetMinutes = sign * (int64_t)mm;
    }
    else
        return NULL;
    // Anything left after the zone makes the whole text invalid.
    if (*p != '\0')
        return NULL;

    // Without an offset the fields are built directly, not by way of wall time, so a leap second
    // or a year beyond the 64-bit range is kept.
    if (offsetHours == 0 && offsetMinutes == 0)
        return ZelTimeFieldsConstruct(fields, year, month, day, hour, minute, second, nanoseconds);

    ZelTimeFields local;
    if (!ZelTimeFieldsConstruct(&local, year, month, day, hour, minute, second, nanoseconds))
        return NULL;
    ZelTime wall = ZelTimeFieldsGetWallTime(&local);
    /* A leap second (or a year past 2262) has no wall time: moving the infinite answer by the
       offset would turn "23:59:60+01:00" into a date centuries away. */
    if (wall == ZEL_TIME_INFINITE)
        return NULL;
    // Local time is UTC plus the offset, so the offset is subtracted: 12:00 at +05:30 becomes
    // 06:30. The date may change with it, which is why the fields are rebuilt from the wall time.
    int64_t offset = (offsetMinutes * 60 + offsetHours * 3600) * kNanosecondsPerSecond_;
    /* Near the end of the range the offset can carry the time past 64-bit nanoseconds. */
    if (__builtin_sub_overflow(wall, offset, &wall))
        return NULL;
    return ZelTimeFieldsSetFromWall(fields, wall);
}
