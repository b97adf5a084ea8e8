/*
 * Tests recurrence rules as text and as values: which texts are accepted, what they are written
 * back as, which messages they log and which values the setters refuse. RuleText_ supplies the
 * written form for the comparisons. The last test takes the rules of the occurrence file, writes
 * each one out and has libical and Python's dateutil read both the original and the written text,
 * which must mean the same to them. That test needs an interpreter with dateutil at the path given
 * in its command.
 */
#include "CalendarTestSupport.h"

#include <libical/ical.h>

#include <stdio.h>
#include <unistd.h>

namespace {
namespace QUILO_UNITY_ID {

class ZelRecurrenceRuleTest : public CalendarTest
{
};

static std::string RuleText_(const ZelRecurrenceRule* rule)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    std::string text = ZelRecurrenceRuleGetString(rule, &s) ? CalendarString(&s) : "<none>";
    ZelStringDestruct(&s);
    return text;
}

/* The reference library's reading of a rule text, written back in its own order. */
static std::string LibicalParts_(const std::string& text)
{
    struct icalrecurrencetype recur = icalrecurrencetype_from_string(text.c_str());
    // The _r variant returns memory that belongs to the caller, so it is freed after copying.
    // Passing two texts through here removes differences in part order and letter case.
    char* written = icalrecurrencetype_as_string_r(&recur);
    std::string parts = written != NULL ? written : "";
    free(written);
    return parts;
}

TEST_F(ZelRecurrenceRuleTest, TextsWithTheirMessages)
{
    // Written parts have a fixed order and upper case, whatever the input had. An unknown field is
    // logged and skipped, while the unsupported BYSETPOS refuses the whole rule. Many refusals log
    // nothing, so an empty message list does not imply success.
    struct Case
    {
        const char* text;
        const char* written; /* NULL: refused */
        std::vector<std::string> messages;
    } cases[] = {
        {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20241231T235959Z", "FREQ=WEEKLY;UNTIL=20241231T235959Z;BYDAY=MO,WE,FR",
         {}},
        {"freq=monthly;byday=-1su", "FREQ=MONTHLY;BYDAY=-1SU", {}},
        {"FREQ=DAILY;COUNT=5;UNTIL=20240101T000000Z", NULL, {}},
        {"FREQ=DAILY;FREQ=WEEKLY", NULL, {"Duplicate FREQ in RRULE"}},
        {"FREQ=YEARLY;X-NAME=1;BYMONTH=3", "FREQ=YEARLY;BYMONTH=3", {"Invalid field X-NAME in RRULE"}},
        {"FREQ=MONTHLY;BYSETPOS=-1", NULL, {"Unsupported field BYSETPOS in RRULE"}},
        {"FREQ=MONTHLY;BYMONTHDAY=0", NULL, {}},
        {"FREQ=YEARLY;BYMONTH=-1", NULL, {}},
        {"FREQ=MONTHLY;BYMONTHDAY=-31", "FREQ=MONTHLY;BYMONTHDAY=-31", {}},
        {"FREQ=YEARLY;BYWEEKNO=-53", "FREQ=YEARLY;BYWEEKNO=-53", {}},
        {"FREQ=MINUTELY;BYSECOND=60", "FREQ=MINUTELY;BYSECOND=60", {}},
        {"FREQ=YEARLY;BYDAY=+53MO", "FREQ=YEARLY;BYDAY=53MO", {}},
        {"FREQ=YEARLY;BYDAY=54MO", NULL, {}},
        {"FREQ=YEARLY;BYDAY=0MO", NULL, {}},
        {"FREQ=DAILY;INTERVAL=0", NULL, {}},
        {"FREQ=DAILY;INTERVAL=", "FREQ=DAILY", {}},
        {"FREQ=DAILY;INTERVAL=99999999999", NULL, {}},
        {"FREQ=DAILY;COUNT", NULL, {"Garbage at end of RRULE FREQ=DAILY;COUNT"}},
        {"FREQ=DAILY;COUNT=3;", "FREQ=DAILY;COUNT=3", {}},
        {"FREQ=DAILY;BYHOUR=9,17,", "FREQ=DAILY;BYHOUR=9,17", {}},
        {"FREQ=DAILY;BYHOUR=9,,17", NULL, {}},
        {"FREQ=HOURLY;WKST=SU;INTERVAL=3", "FREQ=HOURLY;INTERVAL=3;WKST=SU", {}},
        {"COUNT=2", "<none>", {}},
        {"", "<none>", {}},
        {"FREQ=SOMETIMES", NULL, {}},
        {"FREQ=WEEKLY;UNTIL=20240230T000000Z", NULL, {}},
    };
    for (const Case& c : cases)
    {
        ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelRecurrenceRule rule;
        bool parsed = ZelRecurrenceRuleConstructFromCStr(&rule, c.text, ZelAllocatorGetDefault()) != NULL;
        EXPECT_EQ(parsed, c.written != NULL) << c.text;
        EXPECT_EQ(log.Messages(), c.messages) << c.text;
        // A refused text leaves no rule to destruct.
        if (parsed)
        {
            EXPECT_EQ(RuleText_(&rule), c.written) << c.text;
            ZelRecurrenceRuleDestruct(&rule);
        }
    }
}

TEST_F(ZelRecurrenceRuleTest, SettersKeepTheirBounds)
{
    ZelRecurrenceRule rule;
    ASSERT_NE(ZelRecurrenceRuleConstructFrequency(&rule, ZEL_RECURRENCE_DAILY, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelRecurrenceRuleSetFrequency(&rule, 8));
    EXPECT_FALSE(ZelRecurrenceRuleSetInterval(&rule, 0));
    // COUNT and UNTIL exclude each other. A count of 0 removes the count, after which UNTIL is
    // accepted, and from then on a new count is refused.
    EXPECT_TRUE(ZelRecurrenceRuleSetCount(&rule, 3));
    EXPECT_FALSE(ZelRecurrenceRuleSetUntilCStr(&rule, "20240101T000000Z"));
    EXPECT_TRUE(ZelRecurrenceRuleSetCount(&rule, 0));
    EXPECT_TRUE(ZelRecurrenceRuleSetUntilCStr(&rule, "20240101T000000"));
    EXPECT_FALSE(ZelRecurrenceRuleSetCountCStr(&rule, "2"));
    // The UNTIL text had no zone mark and is taken as UTC: 1704067200 is midnight on 1 January
    // 2024.
    EXPECT_EQ(ZelRecurrenceRuleGetUntilWallTime(&rule), 1704067200 * kCalendarSecond);

    ZelVector_ZelUint hours;
    ZelVectorConstructEmpty(&hours, ZelAllocatorGetDefault());
    uint32_t h = 24;
    ZelVectorPushBack(&hours, &h);
    EXPECT_FALSE(ZelRecurrenceRuleSetByHour(&rule, &hours));
    // The one vector is reused for several calls. The rule still writes BYHOUR=23 after this
    // element has changed again, so the setter keeps its own values.
    hours.begin[0] = 23;
    EXPECT_TRUE(ZelRecurrenceRuleSetByHour(&rule, &hours));
    // The elements are unsigned, so negative values travel as their two's complement. Hours refuse
    // -5, whereas month days read it as the fifth day from the end.
    hours.begin[0] = (uint32_t)-5;
    EXPECT_FALSE(ZelRecurrenceRuleSetByHour(&rule, &hours));
    EXPECT_TRUE(ZelRecurrenceRuleSetByMonthDay(&rule, &hours));
    EXPECT_FALSE(ZelRecurrenceRuleSetByMonthDayCStr(&rule, "1,x"));
    // The refused calls have left no trace: the hour is still 23, and the month day survives the
    // bad text "1,x".
    EXPECT_EQ(RuleText_(&rule), "FREQ=DAILY;UNTIL=20240101T000000Z;BYHOUR=23;BYMONTHDAY=-5");
    ZelVectorDestruct(&hours);

    ZelRecurrenceRule copy;
    ASSERT_NE(ZelRecurrenceRuleConstructCopy(&copy, &rule), nullptr);
    // Clearing the source must not reach the copy, which has to own its lists. Both still need
    // their own destruct call.
    ZelRecurrenceRuleClear(&rule);
    EXPECT_EQ(RuleText_(&rule), "<none>");
    EXPECT_EQ(RuleText_(&copy), "FREQ=DAILY;UNTIL=20240101T000000Z;BYHOUR=23;BYMONTHDAY=-5");
    ZelRecurrenceRuleDestruct(&copy);
    ZelRecurrenceRuleDestruct(&rule);
}

/* Every rule we write reads back to the same parts in the reference libraries. */
TEST_F(ZelRecurrenceRuleTest, WrittenRulesReadBackInTheReferences)
{
    std::istringstream in(CalendarReadFile("rule-occurrences.txt"));
    std::string line, pairs;
    std::vector<std::pair<std::string, std::string>> written;
    while (std::getline(in, line))
    {
        if (line.rfind("rule ", 0) != 0)
            continue;
        // Skips the start: in "rule 19970902T090000 FREQ=DAILY" the search from position 5 finds
        // the space at 20, and the rule begins at 21.
        std::string rule = line.substr(line.find(' ', 5) + 1);
        ZelRecurrenceRule parsed;
        ASSERT_NE(ZelRecurrenceRuleConstructFromCStr(&parsed, rule.c_str(), ZelAllocatorGetDefault()), nullptr);
        std::string ours = RuleText_(&parsed);
        ZelRecurrenceRuleDestruct(&parsed);
        EXPECT_EQ(LibicalParts_(ours), LibicalParts_(rule)) << rule;
        written.push_back({rule, ours});
        // One pair to a line, separated by a tab, which is how the Python script below splits
        // them.
        pairs += rule + "\t" + ours + "\n";
    }
    /* dateutil's reading, compared in one run of the interpreter. */
    char path[] = "/tmp/quilo-rrule-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, pairs.data(), pairs.size()), (ssize_t)pairs.size());
    close(fd);
    // The script stands in single quotes for the shell, so it may use double quotes only. Its
    // start carries a time zone because dateutil refuses an UNTIL in UTC with a start that has
    // none.
    std::string command = std::string("/usr/bin/python3 -c '\n"
                                      "import sys, datetime\n"
                                      "from dateutil.rrule import rrulestr\n"
                                      "start = datetime.datetime(1997, 9, 2, 9, tzinfo=datetime.timezone.utc)\n"
                                      "bad = 0\n"
                                      "for line in open(sys.argv[1]):\n"
                                      "    a, b = line.rstrip(\"\\n\").split(\"\\t\")\n"
                                      "    if str(rrulestr(a, dtstart=start)) != str(rrulestr(b, dtstart=start)):\n"
                                      "        print(a, b); bad += 1\n"
                                      "print(\"differ\", bad)\n' ") +
                          path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != NULL)
        output += buffer;
    // Also fails if the interpreter or dateutil cannot be run. The file may be removed only after
    // this wait, as the script opens it by name.
    EXPECT_EQ(pclose(pipe), 0);
    unlink(path);
    // The script prints differing pairs ahead of the count, so a failure shows the rules
    // concerned.
    EXPECT_EQ(output, "differ 0\n");
}

}
}
