/*
 * Converts between XEP-0082 date-time text and signed nanoseconds since 1970. Parsing moves one
 * cursor left to right through small digit readers, turns the date into a day number, subtracts
 * the zone offset and stores the result once the whole text has passed. Printing rounds the time
 * down to a whole second, splits it into day and second of day, and turns the day back into a
 * date. Nothing is kept between calls.
 */
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"

#include <stdint.h>
#include <stdio.h>

/* Times are signed 64-bit nanoseconds since 1970; texts are the XEP-0082 date-time profile. */

static const int64_t kNanosecondsPerSecond_ = 1000000000;
static const int64_t kSecondsPerDay_ = 86400;

/* Reads exactly count decimal digits. */
static bool Digits_(const char** p, int count, int* value)
{
    int v = 0;
    for (int i = 0; i < count; ++i)
    {
        // The terminating NUL is not a digit, so a short text fails here before anything past its
        // end is read, and the cursor stays unmoved.
        const char c = (*p)[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *p += count;
    *value = v;
    return true;
}

static bool Field_(const char** p, int count, char separator, int* value)
{
    if (!Digits_(p, count, value) || **p != separator)
        return false;
    ++*p;
    return true;
}

/* Days from 1970-01-01 in the proleptic Gregorian calendar, for any year (H. Hinnant's method). */
static int64_t DaysFromCivil_(int64_t year, int64_t month, int64_t day)
{
    // Years start in March here, which puts the leap day last. 2016-01-01 becomes year 2015, era
    // 5, year of era 15, day of year 306 and day of era 5784, giving day 16801.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted first to make the era round
    // down.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

static void CivilFromDays_(int64_t days, int64_t* year, int* month, int* day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    *day = (int)(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

int64_t* ZelXmppDateTimeFromString(int64_t* time, const char* text)
{
    if (time == NULL || text == NULL)
        return NULL;
    const char* p = text;
    int year, month, day, hour, minute, second;
    if (!Field_(&p, 4, '-', &year) || !Field_(&p, 2, '-', &month) || !Field_(&p, 2, 'T', &day) ||
        !Field_(&p, 2, ':', &hour) || !Field_(&p, 2, ':', &minute) || !Digits_(&p, 2, &second))
        return NULL;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
        second > 60)
        return NULL;
    int64_t nanoseconds = 0;
    if (*p == '.')
    {
        ++p;
        int64_t scale = kNanosecondsPerSecond_;
        // A digit is worth a tenth of the one before it, so .25 adds 200000000 and 50000000. After
        // nine digits scale is 1, and further digits are skipped without rounding.
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            if (scale > 1)
            {
                scale /= 10;
                nanoseconds += (*p - '0') * scale;
            }
        }
    }
    int offsetHours = 0, offsetMinutes = 0;
    if (*p == 'Z')
        ++p;
    else if (*p == '+' || *p == '-')
    {
        const int sign = *p == '-' ? -1 : 1;
        ++p;
        if (!Digits_(&p, 2, &offsetHours))
            return NULL;
        // +02:00, +0200 and +02 mean the same. A digit right after the hours demands a second one,
        // so +020 is refused.
        if (*p == ':')
        {
            ++p;
            if (!Digits_(&p, 2, &offsetMinutes))
                return NULL;
        }
        else if (*p >= '0' && *p <= '9' && !Digits_(&p, 2, &offsetMinutes))
            return NULL;
        // The sign covers both parts: 10:30 at -01:30 gives hour 11 and minute 60, which add up to
        // 12:00.
        offsetHours *= sign;
        offsetMinutes *= sign;
    }
    else
        return NULL;
    if (*p != '\0')
        return NULL;
    const int64_t seconds = DaysFromCivil_(year, month, day) * kSecondsPerDay_ +
                            (int64_t)(hour - offsetHours) * 3600 + (int64_t)(minute - offsetMinutes) * 60 +
                            second;
    /* four-digit years reach past 2262, where nanoseconds no longer fit in 64 bits */
    if (seconds > (INT64_MAX - nanoseconds) / kNanosecondsPerSecond_)
        return NULL;
    *time = seconds * kNanosecondsPerSecond_ + nanoseconds;
    return time;
}

size_t ZelXmppDateTimeToString(int64_t time, char* buffer, size_t size)
{
    int64_t seconds = time / kNanosecondsPerSecond_;
    // Truncation would put -1 ns in second 0; stepping back gives second -1, which prints as
    // 23:59:59 of the day before.
    if (time % kNanosecondsPerSecond_ < 0)
        --seconds;
    int64_t days = seconds / kSecondsPerDay_;
    int64_t secondOfDay = seconds % kSecondsPerDay_;
    if (secondOfDay < 0)
    {
        secondOfDay += kSecondsPerDay_;
        --days;
    }
    int64_t year;
    int month, day;
    CivilFromDays_(days, &year, &month, &day);
    char text[48];
    const int length =
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)year, month, day,
                 (int)(secondOfDay / 3600), (int)(secondOfDay / 60 % 60), (int)(secondOfDay % 60));
    // The copy is cut to fit the buffer, but the returned length is that of the full text, so a
    // caller can detect the cut.
    if (buffer != NULL && size > 0)
        snprintf(buffer, size, "%s", text);
    return length < 0 ? 0 : (size_t)length;
}
