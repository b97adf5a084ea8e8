/*
 * Declares a plain duration value and the functions that build, copy, read, write and convert it,
 * with ZelDateTime as the type for both ends of a time span. Constructors and the assignment
 * return a ZelDuration pointer, while setters and conversions report through ZelBool. The struct
 * holds five integers and no pointers, so its whole value lies in the struct itself.
 */
#ifndef ZEL_CALENDAR_ZELDURATION_H
#define ZEL_CALENDAR_ZELDURATION_H

#include "Zel/Calendar/ZelDateTime.h"

/* A non-negative length in weeks, or in days, hours, minutes and seconds. */
typedef struct ZelDuration
{
    /* The fields reach further than a 64-bit nanosecond count: 2147483647 weeks are about 1.3e24
       ns, while a signed 64-bit integer ends near 9.2e18. A caller of ZelDurationGetInterval
       therefore has to test for ZEL_TIME_INFINITE before calculating with the result. */
    int32_t weeks;
    int32_t days;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
} ZelDuration;

ZelDuration* ZelDurationConstruct(ZelDuration* self);
ZelDuration* ZelDurationConstructWeeks(ZelDuration* self, int32_t weeks);
ZelDuration* ZelDurationConstructDays(ZelDuration* self, int32_t days, int32_t hours, int32_t minutes,
                                      int32_t seconds);
ZelDuration* ZelDurationConstructTime(ZelDuration* self, int32_t hours, int32_t minutes, int32_t seconds);
ZelDuration* ZelDurationConstructFromString(ZelDuration* self, const ZelString* text);
ZelDuration* ZelDurationConstructFromCStr(ZelDuration* self, const char* text);
ZelDuration* ZelDurationConstructFromDateTimes(ZelDuration* self, const ZelDateTime* start, const ZelDateTime* end);
ZelDuration* ZelDurationConstructCopy(ZelDuration* self, const ZelDuration* other);
ZelDuration* ZelDurationAssign(ZelDuration* self, const ZelDuration* other);
void ZelDurationDestruct(ZelDuration* self);

int32_t ZelDurationGetWeeks(const ZelDuration* self);
int32_t ZelDurationGetDays(const ZelDuration* self);
int32_t ZelDurationGetHours(const ZelDuration* self);
int32_t ZelDurationGetMinutes(const ZelDuration* self);
int32_t ZelDurationGetSeconds(const ZelDuration* self);
ZelBool ZelDurationSetWeeks(ZelDuration* self, int32_t value);
ZelBool ZelDurationSetDays(ZelDuration* self, int32_t value);
ZelBool ZelDurationSetHours(ZelDuration* self, int32_t value);
ZelBool ZelDurationSetMinutes(ZelDuration* self, int32_t value);
ZelBool ZelDurationSetSeconds(ZelDuration* self, int32_t value);

/* The text parser never fails: defects are logged and what could be read is kept. */
ZelBool ZelDurationSetString(ZelDuration* self, const ZelString* text);
ZelBool ZelDurationSetCStr(ZelDuration* self, const char* text);
ZelBool ZelDurationGetString(const ZelDuration* self, ZelString* string);

/* Nanoseconds; ZEL_TIME_INFINITE when the length does not fit. */
ZelTime ZelDurationGetInterval(const ZelDuration* self);
ZelBool ZelDurationSetInterval(ZelDuration* self, ZelTime length);
ZelBool ZelDurationSetFromDateTimes(ZelDuration* self, const ZelDateTime* start, const ZelDateTime* end);
/* The duration and the start are only read; the computed date and time is delivered through end,
   and the return value reports success separately. */
ZelBool ZelDurationAddToDateTime(const ZelDuration* self, const ZelDateTime* start, ZelDateTime* end);

ZelBool ZelDurationCheckWeeksOkay(const ZelDuration* self, ZelBool weeks);
ZelBool ZelDurationCheckNonWeeksOkay(const ZelDuration* self, ZelBool nonWeeks);

#endif
