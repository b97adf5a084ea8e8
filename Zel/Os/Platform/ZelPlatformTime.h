#ifndef ZEL_OS_PLATFORM_ZELPLATFORMTIME_H
#define ZEL_OS_PLATFORM_ZELPLATFORMTIME_H

#include "Zel/Os/ZelTypes.h"

/* Calendar fields of one second in the current time zone. */
typedef struct ZelPlatformCalendar
{
    int year;
    int month; /* 1 to 12 */
    int dayOfWeek; /* 0 Sunday */
    int day;
    int hour;
    int minute;
    int second;
} ZelPlatformCalendar;

int64_t ZelPlatformTimeMonotonic(void);
int64_t ZelPlatformTimeRealtime(void);
ZelBool ZelPlatformTimeLocalCalendar(int64_t secondsSince1970, ZelPlatformCalendar* calendar);
/* The instant of local calendar fields in the current time zone (day of week ignored); a skipped or
   repeated local time gets the C library's choice. */
ZelBool ZelPlatformTimeLocalToSeconds(const ZelPlatformCalendar* calendar, int64_t* secondsSince1970);

#endif
