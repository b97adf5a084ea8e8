/*
 * Checks date-time conversion, parsing, field arithmetic and zones against independent references
 * where there are any: the C library for fields and instants, ICU for week numbers. The remaining
 * tests use worked values at the edges, such as month overflow, years with no representable
 * instant, and daylight saving changes. Date-times are built from fields, text or instants and
 * then read back another way, so both directions are exercised. The test that changes TZ runs in a
 * forked child, since the environment belongs to the whole process.
 */
#include "CalendarTestSupport.h"

#include <unicode/ucal.h>
#include <unicode/uclean.h>

#include <random>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
namespace QUILO_UNITY_ID {

class ZelDateTimeTest : public CalendarTest
{
};

/* The C library's proleptic UTC conversion is the reference for fields <-> instant. */
TEST_F(ZelDateTimeTest, FieldsAndInstantsAgreeWithTheCLibrary)
{
    // The fixed seed makes each run test the same values, so a failure can be reproduced.
    std::mt19937_64 random(7);
    for (int64_t day = -25567; day <= 47482; ++day) /* 1900-01-01 .. 2100-01-01 */
    {
        // One random second within each day, so each date in the range is covered with varying
        // times.
        int64_t seconds = day * 86400 + (int64_t)(random() % 86400);
        time_t t = (time_t)seconds;
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        // struct tm counts years from 1900 and months from 0, hence the two adjustments; the day
        // of the year below is shifted in the same way.
        CalendarDateTime fields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, NULL);
        ASSERT_TRUE(fields.ok);
        ASSERT_EQ(fields.Wall(), (ZelTime)timegm(&tm) * kCalendarSecond) << day;
        ASSERT_EQ(ZelDateTimeGetField(&fields.value, ZEL_DATETIME_FIELD_DAY_OF_WEEK), tm.tm_wday);
        ASSERT_EQ(ZelDateTimeGetField(&fields.value, ZEL_DATETIME_FIELD_DAY_OF_YEAR), tm.tm_yday + 1);
    }
    // The limits keep seconds times 1000000000 within a signed 64-bit count, which ends near
    // 9223372036 seconds on either side of 1970.
    const int64_t first = -9214560000LL, last = 9214646399LL; /* 1678 .. 2261 in seconds */
    for (int i = 0; i < 20000; ++i)
    {
        int64_t seconds = first + (int64_t)(random() % (uint64_t)(last - first));
        int32_t nanosecond = (int32_t)(random() % 1000000000);
        // The nanoseconds are added forwards even for negative seconds, so the conversion must
        // round down: second -1 plus 500000000 is instant -500000000 and has to read 23:59:59.5 on
        // 31 December 1969, not a time in 1970.
        CalendarDateTime at(seconds * kCalendarSecond + nanosecond, NULL);
        ASSERT_TRUE(at.ok);
        time_t t = (time_t)seconds;
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        ASSERT_EQ(at.value.year, tm.tm_year + 1900) << seconds;
        ASSERT_EQ(at.value.month, tm.tm_mon + 1);
        ASSERT_EQ(at.value.day, tm.tm_mday);
        ASSERT_EQ(at.value.hour * 3600 + at.value.minute * 60 + at.value.second,
                  tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
        ASSERT_EQ(at.value.nanosecond, nanosecond);
    }
}

/* Week numbers follow the proleptic Gregorian calendar's week rules for every week start and
   minimal first-week length; the defaults are ISO 8601. */
TEST_F(ZelDateTimeTest, WeeksAgreeWithIcu)
{
    UErrorCode status = U_ZERO_ERROR;
    UCalendar* calendar = ucal_open(u"UTC", -1, "en_US", UCAL_GREGORIAN, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Moves ICU's switch from the Julian calendar before any usable date, which makes its calendar
    // purely Gregorian.
    ucal_setGregorianChange(calendar, -1e300, &status);
    CalendarDateTime value(1998, 1, 1, 12, 0, 0, NULL);
    ASSERT_TRUE(value.ok);
    // 4392 dates, three days apart, run from 1 January 1998 to 25 January 2034. As 3 and 7 share
    // no factor, the walk reaches every weekday, and the first pass adds 0 so that the starting
    // date is tested too.
    for (int i = 0; i < 366 * 12; ++i)
    {
        ASSERT_TRUE(ZelDateTimeAddToField(&value.value, ZEL_DATETIME_FIELD_DAY_OF_MONTH, i == 0 ? 0 : 3));
        for (int32_t weekStart = 0; weekStart < 7; ++weekStart)
        {
            for (int32_t minimal = 1; minimal <= 7; ++minimal)
            {
                ASSERT_TRUE(ZelDateTimeSetWeekStart(&value.value, weekStart));
                ASSERT_TRUE(ZelDateTimeSetMinimalDaysInFirstWeek(&value.value, minimal));
                // Drops the fields left from the previous pass, so that the date set below alone
                // decides the week. The two attributes are not fields and are set anew each time.
                ucal_clear(calendar);
                // ICU numbers weekdays from Sunday as 1, while the week start here has Sunday as
                // 0; months differ the other way, counting from 0 in ICU.
                ucal_setAttribute(calendar, UCAL_FIRST_DAY_OF_WEEK, weekStart + 1);
                ucal_setAttribute(calendar, UCAL_MINIMAL_DAYS_IN_FIRST_WEEK, minimal);
                ucal_setDate(calendar, value.value.year, value.value.month - 1, value.value.day, &status);
                int32_t week = ucal_get(calendar, UCAL_WEEK_OF_YEAR, &status);
                int32_t weekOfMonth = ucal_get(calendar, UCAL_WEEK_OF_MONTH, &status);
                // ICU calls do nothing once status holds an error, so one check covers all the
                // calls before it.
                ASSERT_TRUE(U_SUCCESS(status));
                ASSERT_EQ(ZelDateTimeGetField(&value.value, ZEL_DATETIME_FIELD_WEEK_OF_YEAR), week)
                    << value.Text() << " " << weekStart << " " << minimal;
                ASSERT_EQ(ZelDateTimeGetField(&value.value, ZEL_DATETIME_FIELD_WEEK_OF_MONTH), weekOfMonth)
                    << value.Text() << " " << weekStart << " " << minimal;
            }
        }
    }
    ucal_close(calendar);
    // Frees ICU's global data, which is only allowed once the calendar is closed.
    u_cleanup();
}

TEST_F(ZelDateTimeTest, TextForms)
{
    struct Case
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"20240229T120000Z", true},  {"20230229T120000Z", false}, {"20231301T000000", false},
        {"2024010T1200000", false},  {"20240101 120000", false},  {"20240101T240000", false},
        {"20240101T120060", false},  {"2024-101T120000", false},  {"20240101T120000X", false},
        {"20240101T12000", false},   {"23000101T000000Z", true},  {"", false},
    };
    // Shape and range both count: a missing digit, a wrong separator or suffix, 29 February 2023,
    // hour 24 and second 60 are all refused. The year 2300 is accepted although it has no instant.
    for (const Case& c : cases)
    {
        CalendarDateTime value(c.text, NULL);
        EXPECT_EQ(value.ok, c.accepted) << c.text;
        // The first 15 characters are the date, the T and the time; a trailing Z is left out of
        // the comparison.
        if (value.ok)
            EXPECT_EQ(value.Text().substr(0, 15), std::string(c.text).substr(0, 15));
    }

    /* Floating: no zone offset of its own, read in UTC, printed like UTC. */
    CalendarDateTime floating("20240101T090000", NULL);
    ASSERT_TRUE(floating.ok);
    EXPECT_TRUE(ZelDateTimeIsFloating(&floating.value));
    EXPECT_EQ(ZelDateTimeGetTimezone(&floating.value), nullptr);
    // ZEL_TIME_INFINITE here means that there is no zone to ask, while ZelDateTimeGetOffset gives
    // the offset actually applied, 0.
    EXPECT_EQ(ZelDateTimeGetTimezoneOffset(&floating.value), ZEL_TIME_INFINITE);
    EXPECT_EQ(ZelDateTimeGetOffset(&floating.value), 0);
    EXPECT_EQ(floating.Text(), "20240101T090000Z");

    /* A failed text leaves the value as it was. */
    EXPECT_FALSE(ZelDateTimeSetFromCStr(&floating.value, "20240230T000000"));
    EXPECT_EQ(floating.Text(), "20240101T090000Z");
    EXPECT_TRUE(ZelDateTimeIsFloating(&floating.value));

    CalendarZone minusFive(-5 * 3600 * kCalendarSecond);
    CalendarDateTime fixed("20240101T090000", &minusFive.zone);
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(fixed.Text(), "20240101T090000");
    // 09:00 at five hours behind UTC is 14:00 UTC: 1704067200 for midnight plus 50400 seconds.
    EXPECT_EQ(fixed.Wall(), 1704117600 * kCalendarSecond);
    int32_t weekday;
    // Two-letter names are accepted in lower case, and Thursday is 4 counting from Sunday as 0. A
    // refused name also overwrites the output, with -1.
    EXPECT_NE(ZelWeekdayFromString(&weekday, "th"), nullptr);
    EXPECT_EQ(weekday, 4);
    EXPECT_EQ(ZelWeekdayFromString(&weekday, "THU"), nullptr);
    EXPECT_EQ(weekday, -1);
}

TEST_F(ZelDateTimeTest, FieldArithmeticAndEdges)
{
    /* Week of year at the year's edges with the defaults. */
    CalendarDateTime sunday(2021, 1, 3, 0, 0, 0, NULL), monday(2024, 12, 30, 0, 0, 0, NULL);
    // ISO weeks start on Monday and belong to the year that holds their Thursday, so Sunday 3
    // January 2021 is still in week 53 of 2020, and Monday 30 December 2024 opens week 1 of 2025.
    EXPECT_EQ(ZelDateTimeGetField(&sunday.value, ZEL_DATETIME_FIELD_WEEK_OF_YEAR), 53);
    EXPECT_EQ(ZelDateTimeGetField(&monday.value, ZEL_DATETIME_FIELD_WEEK_OF_YEAR), 1);

    CalendarDateTime january(2023, 1, 31, 10, 0, 0, NULL);
    // The day is not clamped to the shorter month: 31 February 2023 runs three days past the 28th
    // and becomes 3 March.
    ASSERT_TRUE(ZelDateTimeAddToField(&january.value, ZEL_DATETIME_FIELD_MONTH, 1));
    EXPECT_EQ(january.Text(), "20230303T100000Z");

    CalendarDateTime set(2024, 5, 1, 0, 0, 0, NULL);
    // The weekday follows from the date and can't be set. An out-of-range month can, and carries:
    // month 14 of 2024 is February 2025.
    EXPECT_FALSE(ZelDateTimeSetField(&set.value, ZEL_DATETIME_FIELD_DAY_OF_WEEK, 2));
    EXPECT_TRUE(ZelDateTimeSetField(&set.value, ZEL_DATETIME_FIELD_MONTH, 14));
    EXPECT_EQ(ZelDateTimeGetField(&set.value, ZEL_DATETIME_FIELD_MONTH), 2);
    EXPECT_EQ(ZelDateTimeGetField(&set.value, ZEL_DATETIME_FIELD_YEAR), 2025);

    /* Carries across many years, both ways, and fields that would leave 32 bits. */
    CalendarDateTime far(2000, 1, 1, 0, 0, 0, NULL);
    ASSERT_TRUE(ZelDateTimeAddToField(&far.value, ZEL_DATETIME_FIELD_DAY_OF_MONTH, 2000000000));
    // The year has seven digits here, 5477814, followed by 0106 for 6 January; the text is not
    // limited to four-digit years.
    EXPECT_EQ(far.Text(), "54778140106T000000Z");
    ASSERT_TRUE(ZelDateTimeAddToField(&far.value, ZEL_DATETIME_FIELD_DAY_OF_MONTH, -2000000000));
    EXPECT_EQ(far.Text(), "20000101T000000Z");
    // The first amount doesn't fit 32 bits by itself; the second does, but 2000 plus INT32_MAX
    // would not.
    EXPECT_FALSE(ZelDateTimeAddToField(&far.value, ZEL_DATETIME_FIELD_YEAR, INT64_C(3000000000)));
    EXPECT_FALSE(ZelDateTimeAddToField(&far.value, ZEL_DATETIME_FIELD_YEAR, INT32_MAX));

    /* Beyond 2262: fields kept, no instant, an INFO line, and ordering still by the fields. */
    ZelLogCapture info(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    // Built after the log capture, because the message is logged while the value is being
    // constructed.
    CalendarDateTime late("23000101T000000Z", NULL), later("23000101T000001Z", NULL);
    ASSERT_TRUE(late.ok && later.ok);
    EXPECT_EQ(late.Wall(), ZEL_TIME_INFINITE);
    // Both instants are ZEL_TIME_INFINITE, so comparing only those would make the two values
    // equal.
    EXPECT_TRUE(ZelDateTimeLess(&late.value, &later.value));
    EXPECT_FALSE(ZelDateTimeLess(&later.value, &late.value));
    EXPECT_FALSE(ZelDateTimeEqual(&late.value, &later.value));
    ASSERT_FALSE(info.Messages().empty());
    EXPECT_EQ(info.Messages()[0],
              "Can't set wall time for time 2300-01-01 00:00:00.000000000 with offset 0: would wrap");

    /* Same instant in two zones is equal; order follows instants, not readings. */
    CalendarZone plusOne(3600 * kCalendarSecond);
    // 13:00 at one hour ahead is 12:00 UTC. The third value reads 12:59:59, later on the clock
    // than 12:00, yet is 11:59:59 UTC and so sorts first.
    CalendarDateTime utc("20240101T120000Z", NULL), paris("20240101T130000", &plusOne.zone),
        parisEarly("20240101T125959", &plusOne.zone);
    EXPECT_TRUE(ZelDateTimeEqual(&utc.value, &paris.value));
    EXPECT_TRUE(ZelDateTimeLess(&parisEarly.value, &utc.value));

    /* Changing the zone keeps the reading and moves the instant. */
    ASSERT_TRUE(ZelDateTimeSetTimezone(&utc.value, &plusOne.zone));
    EXPECT_EQ(utc.Text(), "20240101T120000");
    // 12:00 is now read one hour ahead of UTC, which is 11:00 UTC, an hour earlier than before.
    EXPECT_EQ(utc.Wall(), 1704106800 * kCalendarSecond);

    EXPECT_EQ(ZelDateTimeGetFieldMaximum(&utc.value, 11), -1);
    // 2024 is a leap year, hence 366. The actual maximum for the week of the year is not provided
    // and gives -1.
    EXPECT_EQ(ZelDateTimeGetFieldActualMaximum(&monday.value, ZEL_DATETIME_FIELD_DAY_OF_YEAR), 366);
    EXPECT_EQ(ZelDateTimeGetFieldActualMaximum(&monday.value, ZEL_DATETIME_FIELD_WEEK_OF_YEAR), -1);
}

TEST_F(ZelDateTimeTest, FixedAndUtcZones)
{
    CalendarZone minusFive(-5 * 3600 * kCalendarSecond), zero(0);
    const ZelTimezone* zone = (const ZelTimezone*)minusFive.zone.object;
    // The instant is 1 January 1700, far from the present, to show that a fixed zone's offset
    // depends on neither the instant nor, below, the local fields.
    EXPECT_EQ(zone->kind->offsetAt(zone, -8520336000LL * kCalendarSecond), -18000 * kCalendarSecond);
    EXPECT_EQ(zone->kind->offsetForLocal(zone, 1700, 1, 1, 0, 0, 0, 0), -18000 * kCalendarSecond);
    EXPECT_TRUE(ZelTimezoneIsUtc(ZelTimezoneGetUtc()));
    // An offset of zero is not enough to count as UTC.
    EXPECT_FALSE(ZelTimezoneIsUtc(&zero.zone));

    ZelTimeFields fields;
    EXPECT_EQ(ZelTimeFieldsConstruct(&fields, 2023, 2, 29, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(ZelTimeFieldsConstruct(&fields, 2024, 1, 1, 0, 0, 61, 0), nullptr);
    EXPECT_EQ(ZelTimeFieldsConstruct(&fields, 2024, 1, 1, 24, 0, 0, 0), nullptr);
    EXPECT_EQ(ZelTimeFieldsConstruct(&fields, 2024, 1, 1, 0, 0, 0, 1000000000), nullptr);
    // Second 60 is accepted here for leap seconds, unlike in the text form, while 61 is refused.
    EXPECT_NE(ZelTimeFieldsConstruct(&fields, 2024, 1, 1, 0, 0, 60, 0), nullptr);
    ASSERT_NE(ZelTimeFieldsConstruct(&fields, 2024, 1, 1, 0, 0, 0, 123456789), nullptr);
    // The fraction is stored in two parts: 123456789 ns becomes 123 milliseconds and a remainder
    // of 456789 nanoseconds.
    EXPECT_EQ(fields.millisecond, 123);
    EXPECT_EQ(fields.nanoseconds, 456789);
    EXPECT_TRUE(ZelTimeFieldsAreValid(2024, 2, 29, 0, 0, 0, 0));
}

/* The local zone follows TZ as it stands; a child process keeps the change to itself. */
static int CalendarLocalZoneChild_()
{
    setenv("TZ", "America/New_York", 1);
    if (!ZelCalendarInitialize())
        return 10;
    CalendarZone local;
    if (!local.ok)
        return 11;
    const ZelTimezone* zone = (const ZelTimezone*)local.zone.object;
    struct Case
    {
        // In seconds, with the offset in hours. 1710054000 is 07:00 UTC on 10 March 2024, the
        // moment New York clocks go forward, and the second before it must still give -5.
        int64_t instant;
        int64_t offset;
    } atInstants[] = {{1704067200, -5}, {1720000000, -4}, {1710054000, -4}, {1710053999, -5}, {0, -5}};
    for (const Case& c : atInstants)
        if (zone->kind->offsetAt(zone, c.instant * kCalendarSecond) != c.offset * 3600 * kCalendarSecond)
            return 12;
    if (zone->kind->offsetForLocal(zone, 2024, 7, 1, 12, 0, 0, 0) != -4 * 3600 * kCalendarSecond ||
        zone->kind->offsetForLocal(zone, 2024, 1, 1, 12, 0, 0, 0) != -5 * 3600 * kCalendarSecond)
        return 13;
    /* Adding 24 hours across the spring change moves the reading by 25. */
    CalendarDateTime before(2024, 3, 9, 12, 0, 0, &local.zone);
    if (!before.ok || !ZelDateTimeAddToField(&before.value, ZEL_DATETIME_FIELD_HOUR, 24) ||
        before.Text() != "20240310T130000")
        return 14;
    setenv("TZ", "Asia/Kolkata", 1);
    // The zone object built under New York is asked again without being rebuilt, so it must look
    // up TZ at the time of the call. 19800 seconds is five and a half hours.
    if (zone->kind->offsetAt(zone, 1704067200 * kCalendarSecond) != 19800 * kCalendarSecond)
        return 15;
    ZelCalendarUninitialize();
    return 0;
}

TEST_F(ZelDateTimeTest, LocalZoneFollowsTz)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running exit handlers or flushing output buffers inherited from
    // the parent, and keeps it from going on with the remaining tests.
    if (child == 0)
        _exit(CalendarLocalZoneChild_());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}
}
