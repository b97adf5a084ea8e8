#include "Zel/Os/Platform/ZelPlatformTime.h"

#include <time.h>

int64_t ZelPlatformTimeMonotonic(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t ZelPlatformTimeRealtime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

ZelBool ZelPlatformTimeLocalCalendar(int64_t secondsSince1970, ZelPlatformCalendar* calendar)
{
    time_t t = (time_t)secondsSince1970;
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return ZEL_FALSE;
    calendar->year = tm.tm_year + 1900;
    calendar->month = tm.tm_mon + 1;
    calendar->dayOfWeek = tm.tm_wday;
    calendar->day = tm.tm_mday;
    calendar->hour = tm.tm_hour;
    calendar->minute = tm.tm_min;
    calendar->second = tm.tm_sec;
    return ZEL_TRUE;
}
