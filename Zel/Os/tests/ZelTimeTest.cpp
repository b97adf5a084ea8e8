/*
 * Checks the time functions: duration texts, calendar fields, ISO 8601 parsing, conversion between
 * wall time and fields, comparison, and clamped differences. Most tests run a table of inputs
 * through one function, with small helpers turning results into strings so that a failure shows
 * readable text. Times are signed 64-bit nanoseconds, and calendar fields keep the milliseconds
 * apart from the nanoseconds below them. Some tests change the SHELL or TZ environment variables,
 * which belong to the whole process, and must have them read again before the result counts.
 */
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Duration(ZelTime duration)
{
    char buffer[64];
    return ZelTimeFormatDuration(duration, buffer, sizeof(buffer));
}

std::string Format(const ZelTimeFields& fields)
{
    char buffer[ZEL_TIME_FIELDS_TEXT_SIZE];
    const char* text = ZelTimeFieldsFormat(&fields, buffer, sizeof(buffer));
    // Building a std::string from a null pointer is undefined, so a refused format gets a text of
    // its own.
    return text ? text : "(null)";
}

std::string ParseToText(const char* iso)
{
    ZelTimeFields fields;
    if (!ZelTimeFieldsParseIso8601(&fields, iso))
        return "(rejected)";
    char buffer[64];
    // Six digits show the part below the millisecond: a fraction of .123456789 gives .123 in the
    // text and +456789 after it.
    snprintf(buffer, sizeof(buffer), "%s+%06d", Format(fields).c_str(), fields.nanoseconds);
    return buffer;
}

TEST(ZelTime, DurationTextsTruncateAndPickTheLargestUnit)
{
    // The micro sign depends on SHELL, and initialization is what reads it, so the variable has to
    // be cleared first for the "us" texts to hold.
    unsetenv("SHELL");
    ASSERT_TRUE(ZelTimeInitialize());
    // Texts below a minute keep three significant digits and cut the rest: 12345 ns is 12.3 us,
    // and 59999999999 ns stays 59.9 s and doesn't round up to a minute. From a minute on, two
    // whole units are shown, and at 100 days only the days.
    const struct
    {
        ZelTime duration;
        const char* text;
    } cases[] = {
        {0, "0 ns"},
        {999, "999 ns"},
        {1000, "1.00 us"},
        {1999, "1.99 us"},
        {12345, "12.3 us"},
        {123456, "123 us"},
        {1234567, "1.23 ms"},
        {59999999999, "59.9 s"},
        {61000000000, "1 m 1 s"},
        {3600000000000, "1 h 0 m"},
        {90000000000000, "1 d 1 h"},
        {8640000000000000, "100 d"},
        {-1500, "-1.50 us"},
        {ZEL_TIME_INFINITE, "106751 d"},
        {INT64_MIN, "-106751 d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Duration(c.duration), c.text) << c.duration;
}

TEST(ZelTime, DurationMicroSignUnderAUnixShellAndCutToBuffer)
{
    setenv("SHELL", "/bin/sh", 1);
    ZelTimeInitialize();
    // The two escaped bytes are the micro sign in UTF-8, so this text is one byte longer than it
    // looks.
    EXPECT_EQ(Duration(2500), "2.50 \xC2\xB5s");
    unsetenv("SHELL");
    ZelTimeInitialize();
    EXPECT_EQ(Duration(2500), "2.50 us");

    char small[4];
    // The full text would start with -123; three characters and the terminator fill the four
    // bytes.
    EXPECT_STREQ(ZelTimeFormatDuration(-123456, small, sizeof(small)), "-12");
    char one[1] = {'x'};
    // A single byte has room for the terminator only, which must replace the x.
    EXPECT_STREQ(ZelTimeFormatDuration(-5, one, sizeof(one)), "");
}

TEST(ZelTime, FormatNeedsRoomForTheTerminator)
{
    ZelTimeFields fields;
    ASSERT_TRUE(ZelTimeFieldsConstruct(&fields, 2017, 9, 7, 8, 5, 3, 45999999));
    char buffer[24];
    EXPECT_STREQ(ZelTimeFieldsFormat(&fields, buffer, 24), "2017-09-07 08:05:03.045");
    // The text has 23 characters, so 23 bytes lack room for the terminator. Unlike the duration
    // text, this one is refused and not cut.
    EXPECT_EQ(ZelTimeFieldsFormat(&fields, buffer, 23), nullptr);
    EXPECT_EQ(fields.millisecond, 45);
    // 45999999 ns splits into 45 ms and 999999 ns, and the text shows .045 without rounding up.
    EXPECT_EQ(fields.nanoseconds, 999999);
    // Construction doesn't work out the weekday: this date is a Thursday, which a conversion from
    // wall time reports as 4.
    EXPECT_EQ(fields.dayOfWeek, 0);
}

TEST(ZelTime, ValidateCalendarRules)
{
    // 2000 is a leap year because 400 divides it, while 1900 is not. Second 60 is accepted for
    // leap seconds, but 61 is not.
    const struct
    {
        uint32_t year, month, day, hour, minute, second;
        uint64_t ns;
        bool valid;
    } cases[] = {
        {2016, 2, 29, 0, 0, 0, 0, true},   {2000, 2, 29, 0, 0, 0, 0, true},
        {1900, 2, 29, 0, 0, 0, 0, false},  {2017, 2, 29, 0, 0, 0, 0, false},
        {2017, 4, 31, 0, 0, 0, 0, false},  {2017, 12, 31, 23, 59, 60, 999999999, true},
        {2017, 1, 1, 24, 0, 0, 0, false},  {2017, 0, 1, 0, 0, 0, 0, false},
        {2017, 13, 1, 0, 0, 0, 0, false},  {2017, 1, 0, 0, 0, 0, 0, false},
        {2017, 1, 1, 0, 60, 0, 0, false},  {2017, 1, 1, 0, 0, 61, 0, false},
        {2017, 1, 1, 0, 0, 0, 1000000000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!!ZelTimeFieldsValidate(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ns), c.valid)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

TEST(ZelTime, ParseIso8601)
{
    // An offset is subtracted to reach UTC: 12:34:56+0530 becomes 07:04:56. Fraction digits after
    // the ninth are dropped. A leap second passes only without a shift, and a text without a zone
    // is rejected. The 2262 case lands on midnight of 12 April, just past the last moment that
    // 64-bit nanoseconds can hold.
    const struct
    {
        const char* text;
        const char* expected; // UTC text + nanoseconds below the millisecond
    } cases[] = {
        {"2017-09-07T12:34:56Z", "2017-09-07 12:34:56.000+000000"},
        {"2017-09-07 12:34:56.123456789+02:00", "2017-09-07 10:34:56.123+456789"},
        {"2017-09-07T12:34:56+0530", "2017-09-07 07:04:56.000+000000"},
        {"2017-09-07T12:34:56-01", "2017-09-07 13:34:56.000+000000"},
        {"2017-09-07T23:30:00-01:00", "2017-09-08 00:30:00.000+000000"},
        {"2017-09-07T12:34:56.5Z", "2017-09-07 12:34:56.500+000000"},
        {"2017-09-07T12:34:56.1234567891234Z", "2017-09-07 12:34:56.123+456789"},
        {"2016-12-31T23:59:60Z", "2016-12-31 23:59:60.000+000000"},
        {"2016-12-31T23:59:60+01:00", "(rejected)"},
        {"2262-04-11T23:00:00-01:00", "(rejected)"},
        {"2017-09-07T12:34:56+00:00", "2017-09-07 12:34:56.000+000000"},
        {"2017-09-07T12:34:56", "(rejected)"},
        {"2017-9-07T12:34:56Z", "(rejected)"},
        {"2017-09-07T24:00:00Z", "(rejected)"},
        {"2017-09-07T24:00:00+01:00", "(rejected)"},
        {"2017-02-29T00:00:00Z", "(rejected)"},
        {"2017-09-07T12:34:56Zx", "(rejected)"},
        {"2017-09-07T12:34:56.Z", "(rejected)"},
        {"2017-09-07T12:34:56+123", "(rejected)"},
        {"2017-09-07T12:34:56+12:3", "(rejected)"},
        {"+017-09-07T12:34:56Z", "(rejected)"},
        {"2017-09-07x12:34:56Z", "(rejected)"},
        {"", "(rejected)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseToText(c.text), c.expected) << c.text;
}

TEST(ZelTime, WallTimeRoundTripsThroughUtcFields)
{
    const ZelTime walls[] = {0, 1504787696123456789, -1, -86400000000001, 951782400000000000 /* 2000-02-29 */,
                             ZEL_TIME_INFINITE};
    for (ZelTime wall : walls)
    {
        ZelTimeFields fields;
        ASSERT_TRUE(ZelTimeFieldsSetFromWall(&fields, wall));
        // Times before 1970 must round down, not towards zero: -1 becomes 23:59:59.999 with 999999
        // ns left over, never a negative remainder.
        EXPECT_GE(fields.nanoseconds, 0);
        EXPECT_EQ(ZelTimeFieldsGetWallTime(&fields), wall) << wall;
    }
    ZelTimeFields fields;
    ZelTimeFieldsSetFromWall(&fields, -1);
    EXPECT_EQ(Format(fields), "1969-12-31 23:59:59.999");
    EXPECT_EQ(fields.dayOfWeek, 3);
    ZelTimeFieldsSetFromWall(&fields, 1504787696000000000);
    EXPECT_EQ(Format(fields), "2017-09-07 12:34:56.000");
    EXPECT_EQ(fields.dayOfWeek, 4);

    // Beyond what 64-bit nanoseconds hold, and a leap second the calendar conversion refuses.
    ASSERT_TRUE(ZelTimeFieldsConstruct(&fields, 2300, 1, 1, 0, 0, 0, 0));
    // The infinite value doubles as the answer for fields that have no wall time, so a caller
    // can't tell the two apart by the result.
    EXPECT_EQ(ZelTimeFieldsGetWallTime(&fields), ZEL_TIME_INFINITE);
    ASSERT_TRUE(ZelTimeFieldsConstruct(&fields, 2016, 12, 31, 23, 59, 60, 0));
    EXPECT_EQ(ZelTimeFieldsGetWallTime(&fields), ZEL_TIME_INFINITE);
}

TEST(ZelTime, ComparisonIgnoresDayOfWeekAndUsesSubsecond)
{
    ZelTimeFields a, b;
    ASSERT_TRUE(ZelTimeFieldsConstruct(&a, 2017, 9, 7, 12, 0, 0, 5));
    ASSERT_TRUE(ZelTimeFieldsConstruct(&b, 2017, 9, 7, 12, 0, 0, 5));
    b.dayOfWeek = 4;
    EXPECT_TRUE(ZelTimeFieldsEqual(&a, &b));
    EXPECT_FALSE(ZelTimeFieldsLess(&a, &b));
    b.nanoseconds = 6;
    EXPECT_TRUE(ZelTimeFieldsLess(&a, &b));
    EXPECT_FALSE(ZelTimeFieldsEqual(&a, &b));
    b.year = 2016;
    EXPECT_TRUE(ZelTimeFieldsLess(&b, &a)); // the year decides before the sub-second
}

TEST(ZelTime, LocalFieldsFollowTheTimeZone)
{
    const char* old = getenv("TZ");
    // The text is copied because the setenv below may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC-2", 1); // POSIX sign: two hours east
    tzset();
    ZelTimeFields fields;
    ASSERT_TRUE(ZelTimeFieldsSetFromWallLocal(&fields, 1504787696123456789));
    EXPECT_EQ(Format(fields), "2017-09-07 14:34:56.123");
    EXPECT_EQ(fields.nanoseconds, 456789);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ZelTime, ClocksMove)
{
    ZelTime a = ZelTimeGetCurrentMonotonicTime();
    ZelTime b = ZelTimeGetCurrentMonotonicTime();
    // Two quick readings may be equal, so only a step backwards fails.
    EXPECT_LE(a, b);
    EXPECT_GT(ZelTimeGetCurrentWallTime(), 1500000000000000000); // after 2017
}

TEST(ZelTime, RangeVectorsCompareFieldByField)
{
    const ZelTimeRange ranges[] = {{1, 2}, {3, ZEL_TIME_INFINITE}};
    ZelVector<ZelTimeRange> a, b;
    ASSERT_TRUE(ZelVectorConstructRange(&a, ranges, ranges + 2, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelVectorConstructRange(&b, ranges, ranges + 2, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelVectorEqual(&a, &b));
    b.begin[1].maximum = 4;
    EXPECT_FALSE(ZelVectorEqual(&a, &b));
    ZelVectorDestruct(&a);
    ZelVectorDestruct(&b);
}

TEST(ZelTime, SubtractClampedNeverGoesBelowZero)
{
    struct Case
    {
        ZelTime a, b, expected;
    } cases[] = {
        {10, 3, 7},
        {3, 10, 0},
        {5, 5, 0},
        {ZEL_TIME_INFINITE, 0, ZEL_TIME_INFINITE},
        {0, ZEL_TIME_INFINITE, 0},
        {-5, -10, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelTimeSubtractClamped(c.a, c.b), c.expected) << c.a << " - " << c.b;
}

TEST(ZelTime, DiffToMsecTakesTheLaterTimeFirst)
{
    struct Case
    {
        ZelTime later, earlier;
        int64_t expected;
    } cases[] = {
        {7, 7, 0},
        {1999999, 0, 1},
        {0, 1999999, 0},
        {INT64_C(5000000000), INT64_C(2000000000), 3000},
        {-1000000, -3000000, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelTimeDiffToMsec(c.later, c.earlier), c.expected) << c.later << " - " << c.earlier;
}

} // namespace QUILO_UNITY_ID
} // namespace
