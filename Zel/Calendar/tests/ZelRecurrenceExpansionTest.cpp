/*
 * Compares the occurrences an event reports with lists from two references: a file of expected
 * occurrences and libical's own iterator. ReadRuleCases_ loads the rules, and CheckOccurrences_
 * builds an Event for one of them and walks the expected list, asking for the next and previous
 * occurrence at, just after and just before its entries. The same rules run with a UTC, a floating
 * and a New York start. Two further tests cover what the lists do not: how COUNT interacts with
 * added and excluded dates, and searches that find nothing or reach the end of the time range.
 */
#include "CalendarTestSupport.h"

#include <libical/ical.h>

#include <vector>

namespace {
namespace QUILO_UNITY_ID {

class ZelRecurrenceExpansionTest : public CalendarTest
{
};

/* An event that cleans up after itself. */
struct Event
{
    ZelCalendarEvent event;
    // Guards the destructor: it stays false until the event has been constructed, so a start text
    // that was refused leads to no destruct call. Tests must check it before they query the event.
    bool ok = false;
    Event(const char* start, const ZelSharedPtr* zone, const char* duration, const char* rule)
    {
        CalendarDateTime s(start, zone);
        if (!s.ok)
            return;
        ZelDuration d;
        ZelDurationConstructFromCStr(&d, duration);
        if (ZelCalendarEventConstruct(&event, &s.value, duration != NULL ? &d : NULL, ZelAllocatorGetDefault()) ==
            NULL)
            return;
        ok = true;
        ZelString text;
        // A NULL rule goes through the same setter as an empty text, which is how the test of a
        // non-recurring event is built.
        ZelStringConstructCStr(&text, rule != NULL ? rule : "", ZelAllocatorGetDefault());
        ok = ZelCalendarEventSetRecurrenceRuleString(&event, &text);
        ZelStringDestruct(&text);
    }
    ~Event()
    {
        if (ok)
            ZelCalendarEventDestruct(&event);
    }
    // Both searches return the start instant of an occurrence, or ZEL_TIME_INFINITE if there is
    // none. With inclusive set, an occurrence starting exactly at t counts as the answer.
    ZelTime Next(ZelTime t, bool inclusive) { return ZelCalendarEventGetNextOccurrenceWallTime(&event, t, inclusive); }
    ZelTime Previous(ZelTime t, bool inclusive)
    {
        return ZelCalendarEventGetPreviousOccurrenceWallTime(&event, t, inclusive);
    }
};

// An unreadable text gives ZEL_TIME_INFINITE, which is also the searches' answer for no
// occurrence, so the texts passed here must be well-formed and exist in the zone.
static ZelTime Instant_(const char* text, const ZelSharedPtr* zone)
{
    CalendarDateTime value(text, zone);
    return value.ok ? value.Wall() : ZEL_TIME_INFINITE;
}

struct RuleCase
{
    std::string start, rule;
    // True if the reference list was cut off while the rule still had occurrences. The index is
    // the same as for the lists below.
    bool more[2];
    std::vector<std::string> occurrences[2]; /* UTC reading, New York reading */
};

// A case takes three lines: a head with a leading word, the start and the rule, then one line for
// UTC and one for New York. Fields are split at white space, so a rule must not contain any.
static std::vector<RuleCase> ReadRuleCases_()
{
    std::vector<RuleCase> cases;
    std::istringstream in(CalendarReadFile("rule-occurrences.txt"));
    std::string line;
    while (std::getline(in, line))
    {
        RuleCase c;
        std::istringstream head(line);
        std::string word;
        head >> word >> c.start >> c.rule;
        for (int z = 0; z < 2; ++z)
        {
            std::getline(in, line);
            std::istringstream list(line);
            list >> word;
            // The first word of a list line tells whether the list goes on; a word other than
            // "more" marks it as complete.
            c.more[z] = word == "more";
            while (list >> word)
                c.occurrences[z].push_back(word);
        }
        cases.push_back(c);
    }
    return cases;
}

/* Next and previous occurrences between consecutive reference occurrences, forwards and backwards. */
static void CheckOccurrences_(const RuleCase& c, const ZelSharedPtr* zone, const std::vector<std::string>& expected,
                              bool complete, size_t budget, const char* label)
{
    // The start is read in the zone under test, so the same text is a different instant in UTC and
    // in New York. A failed ASSERT leaves just this helper, and the caller goes on with the next
    // rule.
    Event e(c.start.c_str(), zone, "PT10M", c.rule.c_str());
    ASSERT_TRUE(e.ok) << c.rule;
    std::vector<ZelTime> t;
    for (const std::string& text : expected)
        t.push_back(Instant_(text.c_str(), zone));
    ASSERT_FALSE(t.empty());
    // The expected list must begin with the event's very first occurrence, as nothing may be found
    // before it.
    EXPECT_EQ(e.Previous(t[0], false), ZEL_TIME_INFINITE) << label << c.rule;
    // Spreads at most budget positions over a long list. With 200 entries and a budget of 60 the
    // step is 200 / 60 + 1 = 4, which visits 50 entries; a list within the budget is checked entry
    // by entry.
    size_t step = t.size() <= budget ? 1 : t.size() / budget + 1;
    for (size_t i = 0; i < t.size(); i += step)
    {
        EXPECT_EQ(e.Next(t[i], true), t[i]) << label << c.rule << " at " << expected[i];
        EXPECT_EQ(e.Previous(t[i], true), t[i]) << label << c.rule << " at " << expected[i];
        // One minute in lies well within the ten minutes the event lasts.
        EXPECT_TRUE(ZelCalendarEventIsActiveAt(&e.event, t[i] + 60 * kCalendarSecond)) << label << c.rule;
        if (i + 1 < t.size())
        {
            EXPECT_EQ(e.Next(t[i], false), t[i + 1]) << label << c.rule << " after " << expected[i];
            // Half a second past an occurrence is no occurrence itself, since starts fall on whole
            // seconds, so even an inclusive search must move on to the following one.
            EXPECT_EQ(e.Next(t[i] + kCalendarSecond / 2, true), t[i + 1]) << label << c.rule;
            EXPECT_EQ(e.Previous(t[i + 1], false), t[i]) << label << c.rule << " before " << expected[i + 1];
            // The smallest step before the next start: an inclusive search must still fall back to
            // the current one.
            EXPECT_EQ(e.Previous(t[i + 1] - 1, true), t[i]) << label << c.rule;
        }
    }
    if (complete)
    {
        ZelTime after = e.Next(t.back(), false);
        // The reference lists cover ten years, 10 * 365 + 2 leap days = 3652 days. An endless rule
        // may therefore have a later occurrence, but it must lie beyond that window.
        EXPECT_TRUE(after == ZEL_TIME_INFINITE || after > t[0] + 3652 * 86400 * kCalendarSecond)
            << label << c.rule << " after the last";
    }
}

TEST_F(ZelRecurrenceExpansionTest, AgreesWithTheReferenceFloatingAndUtc)
{
    for (const RuleCase& c : ReadRuleCases_())
    {
        SCOPED_TRACE(c.start + " " + c.rule);
        CheckOccurrences_(c, ZelTimezoneGetUtc(), c.occurrences[0], !c.more[0], 60, "UTC ");
        // A floating start has no offset changes, just like UTC, so without UNTIL the UTC list
        // serves for both. Rules with UNTIL need their own expectations.
        if (c.rule.find("UNTIL") != std::string::npos)
        {
            /* UNTIL is an instant: a floating start has none to compare it with. */
            Event e(c.start.c_str(), NULL, "PT10M", c.rule.c_str());
            ZelTime t = Instant_(c.start.c_str(), NULL);
            EXPECT_EQ(e.Next(t, true), ZEL_TIME_INFINITE);
            EXPECT_EQ(e.Previous(t + 86400 * kCalendarSecond, true), ZEL_TIME_INFINITE);
            EXPECT_FALSE(ZelCalendarEventIsActiveAt(&e.event, t));
            EXPECT_FALSE(ZelCalendarEventOccursBetween(&e.event, t, t + kCalendarSecond));
        }
        else
            CheckOccurrences_(c, NULL, c.occurrences[0], !c.more[0], 20, "floating ");
    }
}

/* The other reference's iterator, from the same start over the same ten years. */
static std::vector<std::string> LibicalOccurrences_(const RuleCase& c, bool* complete)
{
    struct icalrecurrencetype recur = icalrecurrencetype_from_string(c.rule.c_str());
    // The case's start has no zone mark; the added Z makes libical read it as UTC.
    struct icaltimetype start = icaltime_from_string((c.start + "Z").c_str());
    time_t end = icaltime_as_timet(start) + 3652 * 86400;
    icalrecur_iterator* it = icalrecur_iterator_new(recur, start);
    std::vector<std::string> found;
    *complete = true;
    for (struct icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
         t = icalrecur_iterator_next(it))
    {
        // Leaving here keeps *complete true, because the whole ten-year window has been listed by
        // then.
        if (icaltime_as_timet(t) > end)
            break;
        // Tested before the entry is added, so it takes a 201st occurrence inside the window to
        // call the list incomplete. Exactly 200 still count as complete.
        if (found.size() == 200)
        {
            *complete = false;
            break;
        }
        // Keeps the 15 characters of date and time, as in 20240101T100000, and drops the zone
        // mark. The caller puts it back.
        found.push_back(std::string(icaltime_as_ical_string(t)).substr(0, 15));
    }
    icalrecur_iterator_free(it);
    return found;
}

TEST_F(ZelRecurrenceExpansionTest, AgreesWithTheOtherReferenceInUtc)
{
    for (const RuleCase& c : ReadRuleCases_())
    {
        SCOPED_TRACE(c.start + " " + c.rule);
        bool complete;
        std::vector<std::string> expected = LibicalOccurrences_(c, &complete);
        // Instants are read from these texts in UTC, so they get the mark that LibicalOccurrences_
        // cut off.
        for (std::string& text : expected)
            text += "Z";
        CheckOccurrences_(c, ZelTimezoneGetUtc(), expected, complete, 30, "libical ");
    }
}

TEST_F(ZelRecurrenceExpansionTest, AgreesWithTheReferenceInNewYork)
{
    CalendarZone ny(CalendarReadFile("America_New_York.ics"));
    ASSERT_TRUE(ny.ok);
    for (const RuleCase& c : ReadRuleCases_())
    {
        SCOPED_TRACE(c.start + " " + c.rule);
        // The small budget limits each rule to at most four positions in this zone.
        CheckOccurrences_(c, &ny.zone, c.occurrences[1], !c.more[1], 4, "New York ");
    }
}

/* COUNT counts what the rule generates: an EXDATE takes an occurrence away without letting the rule run
   on, and the scan finds the last occurrence even when it lies past the query's instant. */
TEST_F(ZelRecurrenceExpansionTest, CountIgnoresExceptionAndRecurrenceDates)
{
    const ZelSharedPtr* utc = ZelTimezoneGetUtc();
    enum Query
    {
        kNext,
        kPrevious,
        kBetween
    };
    struct Case
    {
        const char* exdate;
        const char* rdate;
        Query query;
        const char* at;
        const char* to; /* kBetween's end */
        bool inclusive;
        const char* expected; /* an occurrence start, NULL for none; kBetween: "yes" or NULL */
    };
    // The rule yields Monday 1, Wednesday 3, Friday 5 and Monday 8 January 2024, which uses up
    // COUNT=4. Excluding the 8th must leave nothing after the 5th; if the exclusion gave its count
    // back, Wednesday the 10th would turn up. The kBetween window reaches to 10:30 on the 10th in
    // order to catch that.
    const Case cases[] = {
        {"20240108T100000Z", NULL, kNext, "20240107T120000Z", NULL, false, NULL},
        {"20240108T100000Z", NULL, kNext, "20240107T120000Z", NULL, true, NULL},
        {"20240108T100000Z", NULL, kNext, "20240105T100000Z", NULL, false, NULL},
        {"20240108T100000Z", NULL, kNext, "20240108T090000Z", NULL, false, NULL},
        {"20240108T100000Z", NULL, kPrevious, "20240112T000000Z", NULL, false, "20240105T100000Z"},
        {"20240108T100000Z", NULL, kBetween, "20240107T120000Z", "20240110T103000Z", false, NULL},
        {NULL, NULL, kNext, "20240107T120000Z", NULL, false, "20240108T100000Z"},
        {"20240103T100000Z", NULL, kNext, "20240101T100000Z", NULL, false, "20240105T100000Z"},
        {"20240103T100000Z", NULL, kNext, "20240105T100000Z", NULL, false, "20240108T100000Z"},
        {"20240103T100000Z", NULL, kNext, "20240108T100000Z", NULL, false, NULL},
        /* The start is counted though excluded. */
        {"20240101T100000Z", NULL, kNext, "20231231T000000Z", NULL, true, "20240103T100000Z"},
        {"20240101T100000Z", NULL, kNext, "20240107T120000Z", NULL, false, "20240108T100000Z"},
        {"20240101T100000Z", NULL, kNext, "20240108T100000Z", NULL, false, NULL},
        /* An RDATE is an occurrence of its own and leaves the count alone. */
        {"20240108T100000Z", "20240109T100000Z", kNext, "20240107T120000Z", NULL, false, "20240109T100000Z"},
        {"20240108T100000Z", "20240109T100000Z", kNext, "20240109T100000Z", NULL, false, NULL},
    };
    for (const Case& c : cases)
    {
        // NULL dates are shown as a dash, since a NULL pointer must not be appended to a
        // std::string.
        SCOPED_TRACE(std::string("EXDATE ") + (c.exdate ? c.exdate : "-") + " RDATE " +
                     (c.rdate ? c.rdate : "-") + " query " + std::to_string(c.query) + " at " + c.at +
                     (c.inclusive ? " inclusive" : ""));
        // Each case needs its own event, because the exception and recurrence dates added below
        // stay with it.
        Event e("20240101T100000Z", utc, "PT1H", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=4");
        ASSERT_TRUE(e.ok);
        if (c.exdate != NULL)
            ASSERT_TRUE(ZelCalendarEventAddExceptionDateCStr(&e.event, c.exdate, NULL));
        if (c.rdate != NULL)
            ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&e.event, c.rdate, NULL));
        ZelTime at = Instant_(c.at, utc);
        switch (c.query)
        {
        case kNext:
        case kPrevious:
        {
            ZelTime got = c.query == kNext ? e.Next(at, c.inclusive) : e.Previous(at, c.inclusive);
            EXPECT_EQ(got, c.expected != NULL ? Instant_(c.expected, utc) : ZEL_TIME_INFINITE);
            break;
        }
        case kBetween:
            EXPECT_EQ(ZelCalendarEventOccursBetween(&e.event, at, Instant_(c.to, utc)) != ZEL_FALSE,
                      c.expected != NULL);
            break;
        }
    }
}

TEST_F(ZelRecurrenceExpansionTest, EdgeCases)
{
    const ZelSharedPtr* utc = ZelTimezoneGetUtc();
    {
        /* Months without a 31st are passed over. */
        Event e("20240131T090000Z", utc, "PT1H", "FREQ=MONTHLY");
        std::vector<std::string> got;
        ZelTime t = Instant_("20240131T090000Z", utc);
        // Records t before advancing it, so the list begins with the start itself.
        for (int i = 0; i < 7; ++i, t = e.Next(t, false))
        {
            CalendarDateTime at(t, utc);
            got.push_back(at.Text());
        }
        EXPECT_EQ(got, (std::vector<std::string>{"20240131T090000Z", "20240331T090000Z", "20240531T090000Z",
                                                 "20240731T090000Z", "20240831T090000Z", "20241031T090000Z",
                                                 "20241231T090000Z"}));
    }
    {
        Event e("20240101T100000Z", utc, "PT1H", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=4");
        EXPECT_EQ(e.Next(Instant_("20240105T100000Z", utc), false), Instant_("20240108T100000Z", utc));
        EXPECT_EQ(e.Next(Instant_("20240108T100000Z", utc), false), ZEL_TIME_INFINITE);
        // Searching back from a year later must still land on the fourth and last counted
        // occurrence.
        EXPECT_EQ(e.Previous(Instant_("20250101T000000Z", utc), false), Instant_("20240108T100000Z", utc));
        EXPECT_TRUE(ZelCalendarEventIsBounded(&e.event));
    }
    {
        /* A position outside MONTHLY and YEARLY never matches and says so for each Monday met. */
        ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        Event e("20240101T100000Z", utc, "PT1H", "FREQ=WEEKLY;BYDAY=1MO");
        // Asks one second after the start, so that the start itself cannot be the answer.
        EXPECT_EQ(e.Next(Instant_("20240101T100001Z", utc), true), ZEL_TIME_INFINITE);
        ASSERT_FALSE(log.Messages().empty());
        EXPECT_EQ(log.Messages()[0], "BYDAY has a day position in non-MONTHLY or YEARLY recurrence");
    }
    {
        /* Rules that never match end: February 30 and a position outside its period. */
        Event never("20240101T100000Z", utc, "PT1H", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30");
        ZelTime t = Instant_("20240101T100000Z", utc);
        EXPECT_EQ(never.Next(t, false), ZEL_TIME_INFINITE);
        // The start is an occurrence even though 1 January does not match the rule, so a backward
        // search from 400 days later passes over the empty stretch and ends there.
        EXPECT_EQ(never.Previous(t + 400 * 86400 * kCalendarSecond, false), t);
        // The window opens at 11:00, when the one-hour occurrence at the start is just over.
        EXPECT_FALSE(ZelCalendarEventOccursBetween(&never.event, t + 3600 * kCalendarSecond, t + 86400 * 400 * kCalendarSecond));
        // The count of three can never be used up here, so the search must end for another reason
        // than COUNT.
        Event counted("20240101T100000Z", utc, "PT1H", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;COUNT=3");
        EXPECT_EQ(counted.Next(t, false), ZEL_TIME_INFINITE);
    }
    {
        /* Forward searches end at the end of representable instants. */
        Event late("22600101T000000Z", utc, "PT1H", "FREQ=YEARLY");
        ZelTime t = Instant_("22620101T000000Z", utc);
        EXPECT_EQ(late.Next(t, false), ZEL_TIME_INFINITE);
        EXPECT_EQ(late.Previous(t, false), Instant_("22610101T000000Z", utc));
    }
    {
        /* EXDATE on the second occurrence; RDATE on a non-recurring event. */
        Event e("20240101T090000Z", utc, "PT1H", "FREQ=DAILY");
        ASSERT_TRUE(ZelCalendarEventAddExceptionDateCStr(&e.event, "20240102T090000Z", NULL));
        EXPECT_EQ(e.Next(Instant_("20240101T090000Z", utc), false), Instant_("20240103T090000Z", utc));
        EXPECT_FALSE(ZelCalendarEventIsActiveAt(&e.event, Instant_("20240102T093000Z", utc)));
        EXPECT_TRUE(ZelCalendarEventIsActiveAt(&e.event, Instant_("20240103T093000Z", utc)));
        // The end of an occurrence is exclusive: one that runs from 09:00 to 10:00 is no longer
        // active at 10:00.
        EXPECT_FALSE(ZelCalendarEventIsActiveAt(&e.event, Instant_("20240103T100000Z", utc)));
        Event once("20240101T090000Z", utc, "PT1H", NULL);
        ASSERT_TRUE(ZelCalendarEventAddRecurrenceDateCStr(&once.event, "20240105T090000Z", NULL));
        EXPECT_EQ(once.Next(Instant_("20240101T090000Z", utc), false), Instant_("20240105T090000Z", utc));
        EXPECT_EQ(once.Previous(Instant_("20240105T090000Z", utc), false), Instant_("20240101T090000Z", utc));
        // An added date has the event's own duration, so this occurrence is active up to, but not
        // including, 10:00.
        EXPECT_TRUE(ZelCalendarEventIsActiveAt(&once.event, Instant_("20240105T095959Z", utc)));
        EXPECT_FALSE(ZelCalendarEventIsActiveAt(&once.event, Instant_("20240105T100000Z", utc)));
    }
    {
        /* A zero-length onset at its own instant: inclusive finds it, exclusive the one before. */
        Event onsets("20240101T000000Z", utc, "PT0S", "FREQ=DAILY");
        ZelTime t = Instant_("20240103T000000Z", utc);
        EXPECT_EQ(onsets.Previous(t, true), t);
        EXPECT_EQ(onsets.Previous(t, false), Instant_("20240102T000000Z", utc));
    }
}

}
}
