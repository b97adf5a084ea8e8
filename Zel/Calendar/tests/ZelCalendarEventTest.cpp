/*
 * Checks periods and recurring events through the text they write back and the instants they
 * answer for. The hand-written tests build one object and change it step by step, so later
 * expectations depend on the edits before them. The last test replays a data file: property lines
 * build an event, then question lines compare its answers with recorded ones. Instants are
 * nanoseconds since 1970, written in seconds and scaled.
 */
#include "CalendarTestSupport.h"

namespace {
namespace QUILO_UNITY_ID {

class ZelCalendarEventTest : public CalendarTest
{
};

static std::string PeriodText_(const ZelCalendarPeriod* p)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    std::string text = ZelCalendarPeriodGetString(p, &s) ? CalendarString(&s) : "<none>";
    ZelStringDestruct(&s);
    return text;
}

TEST_F(ZelCalendarEventTest, PeriodTexts)
{
    struct Case
    {
        const char* text;
        // Whether a start with no end or duration is acceptable; the same bare text appears below
        // with both settings.
        bool allowBare;
        const char* written; /* NULL: refused */
        // NULL for a bare period, whose duration request must fail. Otherwise it is the span
        // between the ends: 18:00 to 07:00 the next day gives PT13H, even where the text named an
        // end and no duration.
        const char* duration;
    } cases[] = {
        {"19970101T180000Z/19970102T070000Z", false, "19970101T180000Z/19970102T070000Z", "PT13H"},
        {"19970101T180000Z/PT5H30M", false, "19970101T180000Z/PT5H30M", "PT5H30M"},
        {"19970101T180000Z", false, NULL, NULL},
        {"19970101T180000Z", true, "19970101T180000Z", NULL},
        {"19970102T070000Z/19970101T180000Z", false, NULL, NULL},
        {"19970101T180000Z/19970132T070000Z", false, NULL, NULL},
        {"19970101T180000Z,19970102T070000Z", true, NULL, NULL},
        {"19970101T180000Z/PT5H30M0000000000000000000000000", false, NULL, NULL},
    };
    for (const Case& c : cases)
    {
        ZelCalendarPeriod p;
        bool ok = ZelCalendarPeriodConstructFromCStr(&p, c.text, NULL, c.allowBare) != NULL;
        EXPECT_EQ(ok, c.written != NULL) << c.text;
        // A refused text leaves no period to read or destruct, so the rest of the loop is only for
        // accepted ones.
        if (!ok)
            continue;
        EXPECT_EQ(PeriodText_(&p), c.written);
        ZelString d;
        ZelStringConstructDefault(&d, ZelAllocatorGetDefault());
        EXPECT_EQ((bool)ZelCalendarPeriodGetDurationString(&p, &d), c.duration != NULL) << c.text;
        if (c.duration != NULL)
            EXPECT_EQ(CalendarString(&d), c.duration);
        ZelStringDestruct(&d);
        ZelCalendarPeriodDestruct(&p);
    }

    /* PT5H30M gives an end of 23:30 UTC; dropping the duration makes the period bare. */
    ZelCalendarPeriod p;
    ASSERT_NE(ZelCalendarPeriodConstructFromCStr(&p, "19970101T180000Z/PT5H30M", NULL, ZEL_FALSE), nullptr);
    // The date is a placeholder: ZelCalendarPeriodGetEnd writes into a date-time that must already
    // be constructed.
    CalendarDateTime end("19700101T000000Z", NULL);
    ASSERT_TRUE(ZelCalendarPeriodGetEnd(&p, &end.value));
    EXPECT_EQ(end.Text(), "19970101T233000Z");
    ASSERT_TRUE(ZelCalendarPeriodSetDuration(&p, NULL));
    EXPECT_FALSE(ZelCalendarPeriodHasEnd(&p));
    EXPECT_FALSE(ZelCalendarPeriodGetEnd(&p, &end.value));
    EXPECT_EQ(ZelCalendarPeriodGetEndWallTime(&p), ZEL_TIME_INFINITE);
    ZelCalendarPeriodDestruct(&p);

    /* A floating start with an end in a fixed zone writes the end in UTC. */
    CalendarZone plusTwo(2 * 3600 * kCalendarSecond);
    // 15:00 at two hours ahead of UTC is 13:00 UTC, and the floating 10:00 is read as UTC, hence
    // 10:00Z to 13:00Z below.
    CalendarDateTime start("20240101T100000", NULL), fixedEnd("20240101T150000", &plusTwo.zone);
    ASSERT_NE(ZelCalendarPeriodConstructFromEnds(&p, &start.value, &fixedEnd.value), nullptr);
    EXPECT_EQ(PeriodText_(&p), "20240101T100000Z/20240101T130000Z");
    ZelCalendarPeriodDestruct(&p);
}

TEST_F(ZelCalendarEventTest, RecurrenceAndExceptionDates)
{
    CalendarDateTime start("20240101T090000Z", NULL);
    ZelDuration hour;
    ZelDurationConstructTime(&hour, 1, 0, 0);
    ZelCalendarEvent e;
    ASSERT_NE(ZelCalendarEventConstruct(&e, &start.value, &hour, ZelAllocatorGetDefault()), nullptr);

    /* One RDATE per start: the later one wins. */
    ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&e, "20240105T090000Z/PT1H", NULL));
    // Same start as the line before but two hours long; the activity check 90 minutes into this
    // occurrence relies on it.
    ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&e, "20240105T090000Z/PT2H", NULL));
    ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&e, "20240103T090000Z", NULL));
    // One call takes one date. The refused list must add nothing, not even its valid parts: 4
    // January is absent from the texts read next.
    EXPECT_FALSE(ZelCalendarEventAddRecurrenceDateCStr(&e, "20240103T090000Z,20240104T090000Z", NULL));
    ZelVector<ZelString> texts;
    ZelVectorConstructEmpty(&texts, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCalendarEventGetRecurrenceDateStrings(&e, &texts));
    // The dates come back ordered by start, not by insertion: 5 January was added first but is
    // listed second.
    ASSERT_EQ(ZelVectorSize(&texts), 2u);
    EXPECT_EQ(CalendarString(&texts.begin[0]), "20240103T090000Z");
    EXPECT_EQ(CalendarString(&texts.begin[1]), "20240105T090000Z/PT2H");

    /* The same EXDATE twice keeps one; removing counts. */
    CalendarDateTime ex("20240103T090000Z", NULL);
    EXPECT_TRUE(ZelCalendarEventAddExceptionDate(&e, &ex.value));
    // Without the Z and with no zone the text is floating and read in UTC, so it names the same
    // instant as ex and counts as the duplicate.
    EXPECT_TRUE(ZelCalendarEventAddExceptionDateCStr(&e, "20240103T090000", NULL));
    // The vector still holds the two recurrence dates; a size of 1 afterwards shows that the
    // getter replaces the contents and doesn't append.
    ASSERT_TRUE(ZelCalendarEventGetExceptionDateStrings(&e, &texts));
    EXPECT_EQ(ZelVectorSize(&texts), 1u);
    ZelVectorDestruct(&texts);

    /* The excluded RDATE is passed over; a bare one takes the event's duration. */
    ZelTime jan3 = 1704272400 * kCalendarSecond, jan5 = 1704445200 * kCalendarSecond;
    // ZEL_FALSE leaves out an occurrence exactly at the given instant, so the event's own start is
    // not returned; 3 January is excluded, which leaves 5 January.
    EXPECT_EQ(ZelCalendarEventGetNextOccurrenceWallTime(&e, start.Wall(), ZEL_FALSE), jan5);
    // 90 minutes in lies inside PT2H but outside both the replaced PT1H and the event's one hour,
    // so this proves which duration applies.
    EXPECT_TRUE(ZelCalendarEventIsActiveAt(&e, jan5 + 90 * 60 * kCalendarSecond));
    // The window's end is exclusive: one nanosecond past the 5 January start is enough to include
    // it, while a window ending exactly there is empty.
    EXPECT_TRUE(ZelCalendarEventOccursBetween(&e, jan3, jan5 + 1));
    EXPECT_FALSE(ZelCalendarEventOccursBetween(&e, jan3, jan5));
    // The result is the number of exception dates removed: 1 although the date was added twice,
    // then 0 once it is gone.
    EXPECT_EQ(ZelCalendarEventRemoveExceptionDate(&e, &ex.value), 1u);
    EXPECT_EQ(ZelCalendarEventRemoveExceptionDate(&e, &ex.value), 0u);
    EXPECT_EQ(ZelCalendarEventGetNextOccurrenceWallTime(&e, start.Wall(), ZEL_FALSE), jan3);
    // The bare date lasts the event's hour, from 09:00 to 10:00, and the end instant itself no
    // longer counts as active.
    EXPECT_FALSE(ZelCalendarEventIsActiveAt(&e, jan3 + 3600 * kCalendarSecond));

    /* Changing the start resets the search; adding an RDATE leaves it. */
    ZelString rule;
    ZelStringConstructCStr(&rule, "FREQ=DAILY;COUNT=2", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCalendarEventSetRecurrenceRuleString(&e, &rule));
    ZelStringDestruct(&rule);
    // The rule gives 1 and 2 January at 09:00, so the next occurrence is now a day after the
    // start, ahead of the recurrence date on 3 January. This query also prepares the expansion
    // that the following checks look at.
    EXPECT_EQ(ZelCalendarEventGetNextOccurrenceWallTime(&e, start.Wall(), ZEL_FALSE), start.Wall() + 86400 * kCalendarSecond);
    EXPECT_TRUE(e.expansionPrepared);
    ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&e, "20240201T090000Z", NULL));
    EXPECT_TRUE(e.expansionPrepared);
    ASSERT_TRUE(ZelCalendarEventSetStart(&e, &ex.value));
    EXPECT_FALSE(e.expansionPrepared);
    // With the start moved to 3 January the rule yields 3 and 4 January; a search kept from the
    // old start would not give the 4th.
    EXPECT_EQ(ZelCalendarEventGetNextOccurrenceWallTime(&e, jan3, ZEL_FALSE), jan3 + 86400 * kCalendarSecond);

    ZelCalendarEvent copy;
    ASSERT_NE(ZelCalendarEventConstructCopy(&copy, &e), nullptr);
    // The copy must answer on its own, and both events are destructed separately.
    EXPECT_EQ(ZelCalendarEventGetNextOccurrenceWallTime(&copy, jan3, ZEL_FALSE), jan3 + 86400 * kCalendarSecond);
    ZelCalendarEventDestruct(&copy);
    ZelCalendarEventDestruct(&e);
}


/* Events as another calendar library writes them: windows and instants answered as the reference
   expansion answers them. */
TEST_F(ZelCalendarEventTest, AgreesWithTheReferenceOnWindowsAndInstants)
{
    std::istringstream in(CalendarReadFile("event-windows.txt"));
    std::string line;
    int events = 0;
    while (std::getline(in, line))
    {
        // Blocks run from "event" to "end"; the inner loop consumes the closing line, so anything
        // else here means the file is out of step.
        ASSERT_EQ(line, "event");
        std::vector<std::string> properties;
        ZelCalendarEvent e;
        bool built = false;
        while (std::getline(in, line) && line != "end")
        {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "between" || word == "active")
            {
                // The event is built at the first question, from the properties gathered so far. A
                // property line after that point would be stored but never applied.
                if (!built)
                {
                    /* The properties of the event come first. */
                    ASSERT_EQ(properties[0].rfind("DTSTART:", 0), 0u);
                    // 8 is the length of "DTSTART:", which the check above has just confirmed as
                    // the prefix.
                    CalendarDateTime start(properties[0].substr(8).c_str(), NULL);
                    ASSERT_TRUE(start.ok);
                    ASSERT_NE(ZelCalendarEventConstruct(&e, &start.value, NULL, ZelAllocatorGetDefault()), nullptr);
                    built = true;
                    for (size_t i = 1; i < properties.size(); ++i)
                    {
                        // Splits at the first colon; the +1 below skips it. Each property line
                        // needs a colon, or substr would throw.
                        std::string name = properties[i].substr(0, properties[i].find(':'));
                        std::string value = properties[i].substr(name.size() + 1);
                        ZelString text;
                        ZelStringConstructCStr(&text, value.c_str(), ZelAllocatorGetDefault());
                        // A name not listed here is handled as an exception date, so a new kind of
                        // property in the data needs its own branch.
                        bool ok = name == "DTEND"      ? ZelCalendarEventSetEndString(&e, &text, NULL)
                                  : name == "DURATION" ? ZelCalendarEventSetDurationString(&e, &text)
                                  : name == "RRULE"    ? ZelCalendarEventSetRecurrenceRuleString(&e, &text)
                                  : name == "RDATE"    ? ZelCalendarEventAddRecurrenceDateString(&e, &text, NULL)
                                                       : ZelCalendarEventAddExceptionDateString(&e, &text, NULL);
                        // Released before the assertion, because a failing ASSERT_TRUE returns
                        // from the test at once.
                        ZelStringDestruct(&text);
                        ASSERT_TRUE(ok) << properties[i];
                    }
                }
                int64_t a, b;
                int expected;
                if (word == "between")
                {
                    words >> a >> b >> expected;
                    EXPECT_EQ(ZelCalendarEventOccursBetween(&e, a * kCalendarSecond, b * kCalendarSecond), expected)
                        << properties[0] << " between " << a << " and " << b;
                }
                else
                {
                    words >> a >> expected;
                    EXPECT_EQ(ZelCalendarEventIsActiveAt(&e, a * kCalendarSecond), expected)
                        << properties[0] << " at " << a;
                }
            }
            else
                properties.push_back(line);
        }
        // A block with no questions never constructs e, so there is nothing to destruct, though it
        // still counts as an event.
        if (built)
            ZelCalendarEventDestruct(&e);
        ++events;
    }
    // Catches a missing or shortened data file, which would otherwise pass without comparing
    // anything: an unreadable one ends up here with 0.
    EXPECT_EQ(events, 40);
}

}
}
