/*
 * Checks durations from three sides: the texts they are parsed from and written back to, the
 * fields and intervals they are set from, and the date-times they are added to. DurationText_
 * gives the written form that the text comparisons use. Error messages are compared as exact,
 * ordered lists, so a changed wording or one extra message fails a test just as a wrong value
 * does. Lengths of well-formed texts are taken from libical, and the wall-clock test reads its New
 * York zone from a file.
 */
#include "CalendarTestSupport.h"

#include <libical/ical.h>

namespace {
namespace QUILO_UNITY_ID {

class ZelDurationTest : public CalendarTest
{
};

// Copies the text into a std::string before the ZelString is destructed, so callers have nothing
// to release.
static std::string DurationText_(const ZelDuration* d)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    ZelDurationGetString(d, &s);
    std::string text = CalendarString(&s);
    ZelStringDestruct(&s);
    return text;
}

TEST_F(ZelDurationTest, TextsWithTheirMessagesAndLengths)
{
    // Parsing goes on after an error and keeps what it could read: P2DT3h stays P2D, and -P1D logs
    // three messages yet ends as P1D. Units are not carried over either, so PT90M is written back
    // as PT90M.
    struct Case
    {
        const char* text;
        const char* written;
        std::vector<std::string> messages;
    } cases[] = {
        {"P1W", "P1W", {}},
        {"P15DT5H20S", "P15DT5H20S", {}},
        {"PT1H30M", "PT1H30M", {}},
        {"P2D", "P2D", {}},
        {"PT0M", "PT0S", {}},
        {"P0D", "PT0S", {}},
        {"PT90M", "PT90M", {}},
        {"+PT5M", "PT5M", {}},
        {"P1W2D", "P1W2D", {"Bad duration string P1W2D: mixed 'W' and non-'W'"}},
        {"-P1D",
         "P1D",
         {"Bad duration string -P1D: negative durations not supported", "Bad duration string -P1D: missing 'P'",
          "Bad duration string -P1D: unknown duration specifier 'P'"}},
        {"", "PT0S", {"Bad duration string : missing 'P'"}},
        {"PT1D", "P1D", {"Bad duration string PT1D: 'D' after 'T'"}},
        {"P1H", "PT1H", {"Bad duration string P1H: 'H' not after 'T'"}},
        {"PTH", "PT0S", {"Bad duration string PTH: 'H' not after value"}},
        {"P2DT3h", "P2D", {"Bad duration string P2DT3h: unknown duration specifier 'h'"}},
        {"P99999999999D", "P2147483647D", {"Bad duration string P99999999999D: value too large"}},
    };
    for (const Case& c : cases)
    {
        // Built anew for each text, so the list compared below holds just that text's messages.
        ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelDuration d;
        ZelDurationConstructFromCStr(&d, c.text);
        EXPECT_EQ(DurationText_(&d), c.written) << c.text;
        EXPECT_EQ(log.Messages(), c.messages) << c.text;
    }

    /* Lengths of well-formed texts are the reference library's. */
    const char* valid[] = {"P1W", "P15DT5H20S", "PT1H30M", "P2D", "PT0S", "PT90M", "P3DT25H61M", "P520W"};
    for (const char* text : valid)
    {
        ZelDuration d;
        ZelDurationConstructFromCStr(&d, text);
        // libical answers in seconds, hence the factor. P3DT25H61M, whose hours and minutes exceed
        // their usual range, is 259200 + 90000 + 3660 = 352860 seconds.
        EXPECT_EQ(ZelDurationGetInterval(&d),
                  (ZelTime)icaldurationtype_as_int(icaldurationtype_from_string(text)) * kCalendarSecond)
            << text;
    }
    ZelDuration huge;
    // A length this large is reported as ZEL_TIME_INFINITE and not as a wrapped number.
    ZelDurationConstructWeeks(&huge, INT32_MAX);
    EXPECT_EQ(ZelDurationGetInterval(&huge), ZEL_TIME_INFINITE);
}

TEST_F(ZelDurationTest, SettersAndIntervals)
{
    ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelDuration d;
    ZelDurationConstruct(&d);
    ASSERT_TRUE(ZelDurationSetMinutes(&d, 90));
    EXPECT_EQ(DurationText_(&d), "PT1H30M");
    // Unlike the parser, a setter carries its excess into the larger units: 3725 seconds are 1 h 2
    // min 5 s, which joins the 1 h 30 min already there.
    ASSERT_TRUE(ZelDurationSetSeconds(&d, 3725));
    EXPECT_EQ(DurationText_(&d), "PT2H32M5S");

    ZelDurationConstructDays(&d, 3, 0, 0, 0);
    // Weeks and the other units exclude each other in both directions, but setting zero weeks on a
    // duration of days is accepted and logs nothing.
    EXPECT_FALSE(ZelDurationSetWeeks(&d, 2));
    EXPECT_TRUE(ZelDurationSetWeeks(&d, 0));
    EXPECT_FALSE(ZelDurationSetHours(&d, -1));
    ZelDurationConstructWeeks(&d, 1);
    EXPECT_FALSE(ZelDurationSetDays(&d, 1));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Weeks and non-weeks are incompatible",
                                                        "Hour value -1 out of range",
                                                        "Weeks and non-weeks are incompatible"}));

    // 90061 is 86400 + 3600 + 60 + 1. The half second is dropped, and the week set before gives
    // way to the new fields.
    ASSERT_TRUE(ZelDurationSetInterval(&d, 90061 * kCalendarSecond + kCalendarSecond / 2));
    EXPECT_EQ(DurationText_(&d), "P1DT1H1M1S");
    EXPECT_FALSE(ZelDurationSetInterval(&d, -1));
    EXPECT_EQ(log.Messages().back(), "Negative-length interval -1");

    CalendarDateTime start("20240101T000000Z", NULL), end("20240102T013000Z", NULL);
    ASSERT_NE(ZelDurationConstructFromDateTimes(&d, &start.value, &end.value), nullptr);
    EXPECT_EQ(DurationText_(&d), "P1DT1H30M");
    EXPECT_EQ(ZelDurationConstructFromDateTimes(&d, &end.value, &start.value), nullptr);
}

/* The length is added to the wall-clock reading and resolved in the zone afterwards. */
TEST_F(ZelDurationTest, AddsToTheWallClock)
{
    CalendarZone ny(CalendarReadFile("America_New_York.ics"));
    ASSERT_TRUE(ny.ok);
    struct Case
    {
        const char* start;
        const char* duration;
        const char* end;
        int64_t endInstant;
    } cases[] = {
        {"20241103T003000", "PT1H", "20241103T013000", 1730611800}, /* first 01:30 of the fall change */
        {"20240309T120000", "P1D", "20240310T120000", 1710086400},  /* a day is 23 hours here */
        {"20240310T013000", "PT1H", "20240310T033000", 1710055800}, /* 02:30 does not exist */
        {"20240101T000000", "P1W", "20240108T000000", 1704690000},
    };
    for (const Case& c : cases)
    {
        // The end starts as a floating placeholder. The addition must replace both its reading and
        // its zone, which the checks below confirm.
        CalendarDateTime start(c.start, &ny.zone), end("19700101T000000", NULL);
        ZelDuration d;
        ZelDurationConstructFromCStr(&d, c.duration);
        ASSERT_TRUE(ZelDurationAddToDateTime(&d, &start.value, &end.value)) << c.start;
        EXPECT_EQ(end.Text(), c.end) << c.start;
        EXPECT_EQ(end.Wall(), c.endInstant * kCalendarSecond) << c.start;
        EXPECT_FALSE(ZelDateTimeIsFloating(&end.value));
    }
}

}
}
