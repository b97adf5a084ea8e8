/*
 * Holds a length of time as weeks or as days, hours, minutes and seconds, and converts it to and
 * from text, nanoseconds and pairs of date-times. The setters keep weeks apart from the other
 * parts and reject negative values, while the constructors that take numbers store them unchecked.
 * Text parsing is lenient: it logs each problem and keeps what it could read. Measuring between
 * two date-times uses elapsed time, but adding to one works on the clock reading, so the two can
 * differ across an offset change.
 */
#include "Zel/Calendar/ZelDuration.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

static const int64_t kNanosecondsPerSecond_ = 1000000000;

// Fetches the category at every call, because it is registered only when the calendar layer
// starts.
#define ZEL_CALENDAR_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCalendarGetLogCategory(), __VA_ARGS__)

ZelDuration* ZelDurationConstruct(ZelDuration* self)
{
    memset(self, 0, sizeof(*self));
    return self;
}

ZelDuration* ZelDurationConstructWeeks(ZelDuration* self, int32_t weeks)
{
    ZelDurationConstruct(self);
    self->weeks = weeks;
    return self;
}

// Stores the parts as given, without carrying: 90 seconds stay 90, where ZelDurationSetSeconds
// would make them 1 minute 30.
ZelDuration* ZelDurationConstructDays(ZelDuration* self, int32_t days, int32_t hours, int32_t minutes, int32_t seconds)
{
    ZelDurationConstruct(self);
    self->days = days;
    self->hours = hours;
    self->minutes = minutes;
    self->seconds = seconds;
    return self;
}

ZelDuration* ZelDurationConstructTime(ZelDuration* self, int32_t hours, int32_t minutes, int32_t seconds)
{
    return ZelDurationConstructDays(self, 0, hours, minutes, seconds);
}

// Returns self even for malformed text, whose problems appear only in the log.
ZelDuration* ZelDurationConstructFromString(ZelDuration* self, const ZelString* text)
{
    ZelDurationConstruct(self);
    ZelDurationSetString(self, text);
    return self;
}

ZelDuration* ZelDurationConstructFromCStr(ZelDuration* self, const char* text)
{
    ZelDurationConstruct(self);
    ZelDurationSetCStr(self, text);
    return self;
}

// Gives NULL when end lies before start or when either has no instant.
ZelDuration* ZelDurationConstructFromDateTimes(ZelDuration* self, const ZelDateTime* start, const ZelDateTime* end)
{
    ZelDurationConstruct(self);
    return ZelDurationSetFromDateTimes(self, start, end) ? self : NULL;
}

ZelDuration* ZelDurationConstructCopy(ZelDuration* self, const ZelDuration* other)
{
    *self = *other;
    return self;
}

ZelDuration* ZelDurationAssign(ZelDuration* self, const ZelDuration* other)
{
    *self = *other;
    return self;
}

void ZelDurationDestruct(ZelDuration*)
{
}

int32_t ZelDurationGetWeeks(const ZelDuration* self)
{
    return self->weeks;
}

int32_t ZelDurationGetDays(const ZelDuration* self)
{
    return self->days;
}

int32_t ZelDurationGetHours(const ZelDuration* self)
{
    return self->hours;
}

int32_t ZelDurationGetMinutes(const ZelDuration* self)
{
    return self->minutes;
}

int32_t ZelDurationGetSeconds(const ZelDuration* self)
{
    return self->seconds;
}

// The flag says whether the caller is about to store a nonzero week count. Zero passes whatever
// the other parts hold, so weeks can be cleared at any time.
ZelBool ZelDurationCheckWeeksOkay(const ZelDuration* self, ZelBool weeks)
{
    if (weeks && (self->days != 0 || self->hours != 0 || self->minutes != 0 || self->seconds != 0))
    {
        ZEL_CALENDAR_ERROR_("Weeks and non-weeks are incompatible");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelDurationCheckNonWeeksOkay(const ZelDuration* self, ZelBool nonWeeks)
{
    if (nonWeeks && self->weeks != 0)
    {
        ZEL_CALENDAR_ERROR_("Weeks and non-weeks are incompatible");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelDurationSetWeeks(ZelDuration* self, int32_t value)
{
    if (value < 0)
    {
        ZEL_CALENDAR_ERROR_("Week value %d out of range", value);
        return ZEL_FALSE;
    }
    if (!ZelDurationCheckWeeksOkay(self, value != 0))
        return ZEL_FALSE;
    self->weeks = value;
    return ZEL_TRUE;
}

/* Seconds carry into minutes and minutes into hours; hours never carry into days. */
static ZelBool ZelDurationSetTimePart_(ZelDuration* self, int32_t* part, int32_t value, const char* name)
{
    if (value < 0)
    {
        ZEL_CALENDAR_ERROR_("%s value %d out of range", name, value);
        return ZEL_FALSE;
    }
    if (!ZelDurationCheckNonWeeksOkay(self, value != 0))
        return ZEL_FALSE;
    // The change is made in a copy, at the same byte position that part has in self, so a refused
    // value leaves self as it was.
    ZelDuration d = *self;
    *(int32_t*)((char*)&d + ((char*)part - (char*)self)) = value;
    int64_t minutes = (int64_t)d.minutes + d.seconds / 60;
    int64_t hours = (int64_t)d.hours + minutes / 60;
    // Carrying can push the hours past 32 bits even when the new value itself fits.
    if (hours > INT32_MAX)
        return ZEL_FALSE;
    d.seconds %= 60;
    d.minutes = (int32_t)(minutes % 60);
    d.hours = (int32_t)hours;
    *self = d;
    return ZEL_TRUE;
}

ZelBool ZelDurationSetDays(ZelDuration* self, int32_t value)
{
    return ZelDurationSetTimePart_(self, &self->days, value, "Day");
}

ZelBool ZelDurationSetHours(ZelDuration* self, int32_t value)
{
    return ZelDurationSetTimePart_(self, &self->hours, value, "Hour");
}

ZelBool ZelDurationSetMinutes(ZelDuration* self, int32_t value)
{
    return ZelDurationSetTimePart_(self, &self->minutes, value, "Minute");
}

ZelBool ZelDurationSetSeconds(ZelDuration* self, int32_t value)
{
    return ZelDurationSetTimePart_(self, &self->seconds, value, "Second");
}

/* ---- text ---- */

static void ZelDurationSetString_(ZelDuration* self, const char* text)
{
    ZelDuration d;
    ZelDurationConstruct(&d);
    const char* p = text;
    if (*p == '\0')
        ZEL_CALENDAR_ERROR_("Bad duration string %s: missing 'P'", text);
    else
    {
        if (*p == '-')
            ZEL_CALENDAR_ERROR_("Bad duration string %s: negative durations not supported", text);
        else if (*p == '+')
            ++p;
        if (*p != 'P')
            ZEL_CALENDAR_ERROR_("Bad duration string %s: missing 'P'", text);
        // Skips the first letter even if it was not P, but must not step past the end of a text
        // that held only a sign.
        if (*p != '\0')
            ++p;
    }
    int64_t value = 0;
    bool digits = false, inTime = false, sawWeeks = false, sawOther = false, overflowLogged = false;
    for (; *p != '\0'; ++p)
    {
        char c = *p;
        if (c >= '0' && c <= '9')
        {
            value = value * 10 + (c - '0');
            // Clamping after each digit keeps the next multiplication by ten within 64 bits and
            // the later cast within 32. The flag limits the message to one per text.
            if (value > INT32_MAX)
            {
                value = INT32_MAX;
                if (!overflowLogged)
                    ZEL_CALENDAR_ERROR_("Bad duration string %s: value too large", text);
                overflowLogged = true;
            }
            digits = true;
            continue;
        }
        int32_t* target = NULL;
        switch (c)
        {
        // T only switches to the time letters. It stores nothing, and the reset after the switch
        // discards digits standing directly before it.
        case 'T': inTime = true; break;
        case 'W':
            if (inTime)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: 'W' after 'T'", text);
            else if (sawOther)
                ZEL_CALENDAR_ERROR_("Bad duration string %s:mixed 'W' and non-'W'", text);
            else if (!digits)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: 'W' not after value", text);
            // The target is set even after a logged error, so the number is still kept. A repeated
            // letter overwrites the earlier value: "P1D2D" gives 2 days.
            target = &d.weeks;
            sawWeeks = true;
            break;
        case 'D':
            if (inTime)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: 'D' after 'T'", text);
            else if (sawWeeks)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: mixed 'W' and non-'W'", text);
            else if (!digits)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: 'D' not after value", text);
            target = &d.days;
            sawOther = true;
            break;
        case 'H':
        case 'M':
        case 'S':
            if (!inTime)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: '%c' not after 'T'", text, c);
            else if (sawWeeks)
                ZEL_CALENDAR_ERROR_("Bad duration string %s:mixed 'W' and non-'W'", text);
            else if (!digits)
                ZEL_CALENDAR_ERROR_("Bad duration string %s: '%c' not after value", text, c);
            target = c == 'H' ? &d.hours : c == 'M' ? &d.minutes : &d.seconds;
            sawOther = true;
            break;
        default: ZEL_CALENDAR_ERROR_("Bad duration string %s: unknown duration specifier '%c'", text, c); break;
        }
        if (target != NULL)
            *target = (int32_t)value;
        // Every letter ends its number, so the next one starts from zero and a letter without
        // digits stores 0.
        value = 0;
        digits = false;
    }
    *self = d;
}

// Reports success for any text, so the result does not tell whether the text was well formed.
ZelBool ZelDurationSetCStr(ZelDuration* self, const char* text)
{
    ZelDurationSetString_(self, text != NULL ? text : "");
    return ZEL_TRUE;
}

ZelBool ZelDurationSetString(ZelDuration* self, const ZelString* text)
{
    return ZelDurationSetCStr(self, text->data);
}

// Leaves out parts that are zero and writes T only before a time part: 1 day and 30 minutes give
// "P1DT30M". A zero length still needs one part and becomes "PT0S".
ZelBool ZelDurationGetString(const ZelDuration* self, ZelString* string)
{
    ZelStringClear(string);
    bool ok = ZelStringAppendChar(string, 'P') != NULL;
    if (self->weeks != 0)
        ok = ok && ZelStringAppendFormatted(string, "%dW", self->weeks) != NULL;
    if (self->days != 0)
        ok = ok && ZelStringAppendFormatted(string, "%dD", self->days) != NULL;
    if (self->hours != 0 || self->minutes != 0 || self->seconds != 0)
    {
        ok = ok && ZelStringAppendChar(string, 'T') != NULL;
        if (self->hours != 0)
            ok = ok && ZelStringAppendFormatted(string, "%dH", self->hours) != NULL;
        if (self->minutes != 0)
            ok = ok && ZelStringAppendFormatted(string, "%dM", self->minutes) != NULL;
        if (self->seconds != 0)
            ok = ok && ZelStringAppendFormatted(string, "%dS", self->seconds) != NULL;
    }
    else if (self->weeks == 0 && self->days == 0)
        ok = ok && ZelStringAppendCStr(string, "T0S") != NULL;
    return ok;
}

/* ---- lengths ---- */

ZelTime ZelDurationGetInterval(const ZelDuration* self)
{
    __int128 n = ((((__int128)self->weeks * 7 + self->days) * 24 + self->hours) * 60 + self->minutes) * 60 +
                 self->seconds;
    n *= kNanosecondsPerSecond_;
    if (n >= (__int128)ZEL_TIME_INFINITE || n < (__int128)INT64_MIN)
        return ZEL_TIME_INFINITE;
    return (ZelTime)n;
}

ZelBool ZelDurationSetInterval(ZelDuration* self, ZelTime length)
{
    if (length < 0)
    {
        ZEL_CALENDAR_ERROR_("Negative-length interval %lld", (long long)length);
        return ZEL_FALSE;
    }
    const int64_t day = 86400 * kNanosecondsPerSecond_;
    int64_t s = (length % day) / kNanosecondsPerSecond_;
    self->weeks = 0;
    // A 64-bit nanosecond count holds fewer than 107000 days, so the cast cannot lose anything.
    self->days = (int32_t)(length / day);
    self->seconds = (int32_t)(s % 60);
    self->minutes = (int32_t)((s / 60) % 60);
    self->hours = (int32_t)(s / 3600);
    return ZEL_TRUE;
}

// Measures elapsed time between the two instants. From 09:00 to 09:00 the next day is 23 hours
// when the clocks go forward by one hour in between.
ZelBool ZelDurationSetFromDateTimes(ZelDuration* self, const ZelDateTime* start, const ZelDateTime* end)
{
    ZelDateTime a, b;
    // Getting the instant may settle the value, so it is done on copies; start and end stay
    // unchanged.
    if (ZelDateTimeConstructCopy(&a, start) == NULL)
        return ZEL_FALSE;
    if (ZelDateTimeConstructCopy(&b, end) == NULL)
    {
        ZelDateTimeDestruct(&a);
        return ZEL_FALSE;
    }
    ZelTime ta = ZelDateTimeGetWallTime(&a), tb = ZelDateTimeGetWallTime(&b);
    ZelDateTimeDestruct(&a);
    ZelDateTimeDestruct(&b);
    ZelTime length;
    // An unknown instant must be caught before subtracting, or the marker would be taken for a
    // real time. An end before start passes here and is refused as a negative length below.
    if (ta == ZEL_TIME_INFINITE || tb == ZEL_TIME_INFINITE || __builtin_sub_overflow(tb, ta, &length))
        return ZEL_FALSE;
    return ZelDurationSetInterval(self, length);
}

// Needs end to be a separate object, because start's zone is read again after end has been made
// floating.
ZelBool ZelDurationAddToDateTime(const ZelDuration* self, const ZelDateTime* start, ZelDateTime* end)
{
    if (ZelDateTimeAssign(end, start) == NULL)
        return ZEL_FALSE;
    // A zero length returns the plain copy, so the date is not taken out of its zone and resolved
    // again.
    if (self->weeks == 0 && self->days == 0 && self->hours == 0 && self->minutes == 0 && self->seconds == 0)
        return ZEL_TRUE;
    /* The length is added to the wall-clock reading and the result resolved in the zone afterwards. */
    return ZelDateTimeSetTimezone(end, NULL) &&
           ZelDateTimeAddToField(end, ZEL_DATETIME_FIELD_DAY_OF_MONTH, (int64_t)self->weeks * 7 + self->days) &&
           ZelDateTimeAddToField(end, ZEL_DATETIME_FIELD_HOUR, self->hours) &&
           ZelDateTimeAddToField(end, ZEL_DATETIME_FIELD_MINUTE, self->minutes) &&
           ZelDateTimeAddToField(end, ZEL_DATETIME_FIELD_SECOND, self->seconds) &&
           ZelDateTimeSetTimezone(end, ZelDateTimeGetTimezone(start));
}
