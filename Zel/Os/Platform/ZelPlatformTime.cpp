#include "Zel/Os/Platform/ZelPlatformTime.h"

#include <mutex>
#include <string.h>
#include <time.h>

/* The C library serialises its time-zone state with a lock of its own that the thread checker cannot
   see; ours around each use makes the order visible and costs little beside the lookups. */
static std::mutex timeZoneLock_;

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
    {
        std::lock_guard<std::mutex> hold(timeZoneLock_);
        tzset();
        if (!localtime_r(&t, &tm))
            return ZEL_FALSE;
    }
    calendar->year = tm.tm_year + 1900;
    calendar->month = tm.tm_mon + 1;
    calendar->dayOfWeek = tm.tm_wday;
    calendar->day = tm.tm_mday;
    calendar->hour = tm.tm_hour;
    calendar->minute = tm.tm_min;
    calendar->second = tm.tm_sec;
    return ZEL_TRUE;
}

ZelBool ZelPlatformTimeLocalToSeconds(const ZelPlatformCalendar* calendar, int64_t* secondsSince1970)
{
    /* Follow TZ and /etc/localtime as they stand now, not as they were at the first call. */
    std::lock_guard<std::mutex> hold(timeZoneLock_);
    tzset();
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = calendar->year - 1900;
    tm.tm_mon = calendar->month - 1;
    tm.tm_mday = calendar->day;
    tm.tm_hour = calendar->hour;
    tm.tm_min = calendar->minute;
    tm.tm_sec = calendar->second;
    tm.tm_isdst = -1;
    /* -1 is also a valid answer (1969-12-31T23:59:59Z): a failed call leaves tm_wday alone. */
    tm.tm_wday = -1;
    time_t t = mktime(&tm);
    if (t == (time_t)-1 && tm.tm_wday == -1)
        return ZEL_FALSE;
    *secondsSince1970 = (int64_t)t;
    return ZEL_TRUE;
}
