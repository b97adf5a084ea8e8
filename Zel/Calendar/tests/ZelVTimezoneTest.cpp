/*
 * Tests time zones read from VTIMEZONE texts, and the system's local zone, by asking for offsets
 * at instants and at local readings. OffsetAt_ and OffsetForReading_ call the zone's own function
 * table for these two questions. A small Eastern zone serves the detailed cases and, with single
 * parts replaced, the refused texts. The broader tests load a table of known changes into
 * Transitions, whose At method gives the expected offset. Local zones are checked in child
 * processes, because each one needs a different TZ setting.
 */
#include "CalendarTestSupport.h"

#include <algorithm>
#include <map>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace QUILO_UNITY_ID {

class ZelVTimezoneTest : public CalendarTest
{
};

// The trailing BEGIN:VEVENT lets a test check where parsing stops. STANDARD comes before DAYLIGHT,
// and RefusedTexts relies on that order when it replaces the first match of a line.
static const char kEastern_[] = "BEGIN:VTIMEZONE\r\n"
                                "TZID:Eastern\r\n"
                                "BEGIN:STANDARD\r\n"
                                "DTSTART:19701101T020000\r\n"
                                "TZOFFSETFROM:-0400\r\n"
                                "TZOFFSETTO:-0500\r\n"
                                "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
                                "END:STANDARD\r\n"
                                "BEGIN:DAYLIGHT\r\n"
                                "DTSTART:19700308T020000\r\n"
                                "TZOFFSETFROM:-0500\r\n"
                                "TZOFFSETTO:-0400\r\n"
                                "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
                                "END:DAYLIGHT\r\n"
                                "END:VTIMEZONE\r\n"
                                "BEGIN:VEVENT\r\n";

static const ZelTime kHour_ = 3600 * kCalendarSecond;

static ZelTime OffsetAt_(const ZelSharedPtr* zone, ZelTime t)
{
    // The shared pointer's object is the ZelTimezone itself, and its kind holds the functions that
    // answer for this sort of zone.
    const ZelTimezone* z = (const ZelTimezone*)zone->object;
    return z->kind->offsetAt(z, t);
}

/* The offset the zone gives a local reading, the reading given as seconds as if it were UTC. */
static ZelTime OffsetForReading_(const ZelSharedPtr* zone, int64_t reading)
{
    time_t t = (time_t)reading;
    struct tm tm;
    // gmtime_r applies no zone, so it merely splits the number into calendar fields. tm counts
    // years from 1900 and months from 0, which the call below makes good.
    gmtime_r(&t, &tm);
    const ZelTimezone* z = (const ZelTimezone*)zone->object;
    return z->kind->offsetForLocal(z, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                   0);
}

TEST_F(ZelVTimezoneTest, ResolvesLocalTimesAroundItsChanges)
{
    const char* stop = NULL;
    ZelSharedPtr zone;
    ASSERT_NE(ZelVTimezoneConstruct(&zone, kEastern_, &stop, ZelAllocatorGetDefault()), nullptr);
    // The parser leaves stop at the first character after the END:VTIMEZONE line, so a caller can
    // go on reading there.
    EXPECT_STREQ(stop, "BEGIN:VEVENT\r\n");
    ZelString tzid;
    ZelStringConstructDefault(&tzid, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVTimezoneGetTzid(&zone, &tzid));
    EXPECT_EQ(CalendarString(&tzid), "Eastern");
    ZelStringDestruct(&tzid);

    /* A skipped local time takes the offset before and moves past the change. */
    CalendarDateTime gap("20240310T023000", &zone);
    ASSERT_TRUE(gap.ok == false); /* the text form refuses a time that does not exist */
    // Fields, unlike text, may name a skipped time. 02:30 at the earlier offset of -5 hours is
    // 07:30 UTC, which reads 03:30 at the new offset of -4. The reading 1710037800 below is the
    // same 02:30 on 10 March.
    CalendarDateTime fields(2024, 3, 10, 2, 30, 0, &zone);
    ASSERT_TRUE(fields.ok);
    EXPECT_EQ(fields.Text(), "20240310T033000");
    EXPECT_EQ(OffsetForReading_(&zone, 1710037800), -5 * kHour_);
    /* A repeated one is its first occurrence. */
    CalendarDateTime repeated("20241103T013000", &zone);
    ASSERT_TRUE(repeated.ok);
    EXPECT_EQ(ZelDateTimeGetOffset(&repeated.value), -4 * kHour_);
    /* Before every DTSTART: the offset before the earliest onset. */
    EXPECT_EQ(OffsetAt_(&zone, -86400 * 365 * kCalendarSecond), -5 * kHour_);
    EXPECT_EQ(OffsetAt_(&zone, ZEL_TIME_INFINITE), -5 * kHour_);
    ZelSharedPtrDestruct(&zone);
}

TEST_F(ZelVTimezoneTest, RefusedTexts)
{
    // Works on its own copy and changes the first match only. The text looked for must occur,
    // since std::string::replace throws if find returned npos.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    std::string eastern = kEastern_;
    // Repeated fields are not treated alike: a second TZOFFSETFROM is logged but accepted, while a
    // second TZOFFSETTO or TZID refuses the zone, even with an equal value. An RDATE may hold one
    // date but not a list. Some refusals log nothing.
    struct Case
    {
        std::string text;
        bool accepted;
        std::vector<std::string> messages;
    } cases[] = {
        {replace(eastern, "-0400\r\nTZOFFSETTO:-0500", "-043015\r\nTZOFFSETTO:-0500"), true, {}},
        {replace(eastern, "TZOFFSETFROM:-0400", "TZOFFSETFROM:+0530"), true, {}},
        {replace(eastern, "TZOFFSETFROM:-0400", "TZOFFSETFROM:+05"), false, {"Invalid UTC-OFFSET +05"}},
        {replace(eastern, "TZOFFSETFROM:-0400", "TZOFFSETFROM:0530"), false, {"Invalid UTC-OFFSET 0530"}},
        {replace(eastern, "TZOFFSETFROM:-0400", "TZOFFSETFROM:+0x30"), false, {}},
        {"BEGIN:VTIMEZONE TZID:x", false, {"Missing TZID in VTIMEZONE"}},
        {replace(eastern, "TZID:Eastern\r\n", "TZID:Eastern\r\n more text\r\n"), false,
         {"Bad line \" more text\" in VTIMEZONE"}},
        {replace(eastern, "TZOFFSETFROM:-0400\r\n", "TZOFFSETFROM:-0300\r\nTZOFFSETFROM:-0400\r\n"), true,
         {"Duplicate TZOFFSETFROM in VTIMEZONE STANDARD component "}},
        {replace(eastern, "TZOFFSETTO:-0500\r\n", "TZOFFSETTO:-0500\r\nTZOFFSETTO:-0500\r\n"), false,
         {"Duplicate TZOFFSETTO in VTIMEZONE STANDARD component "}},
        {replace(eastern, "TZID:Eastern\r\n", "TZID:Eastern\r\nTZID:Other\r\n"), false, {"Duplicate TZID in VTIMEZONE"}},
        {replace(eastern, "END:STANDARD", "END:DAYLIGHT"), false,
         {"\"END:DAYLIGHT\" ends VTIMEZONE STANDARD component"}},
        {replace(eastern, "DTSTART:19701101T020000\r\n", ""), false, {"VTIMEZONE STANDARD component missing DTSTART"}},
        {replace(eastern, "TZOFFSETTO:-0400\r\n", ""), false, {"VTIMEZONE DAYLIGHT component missing TZOFFSETTO"}},
        {replace(eastern, "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n", "RDATE:20241103T020000,20251102T020000\r\n"),
         false, {}},
        {replace(eastern, "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n", "RDATE:20241103T020000\r\n"), true, {}},
        {"BEGIN:VTIMEZONE\nTZID:x\nEND:VTIMEZONE\n", false, {"Missing STANDARD or DAYLIGHT component in VTIMEZONE"}},
    };
    for (const Case& c : cases)
    {
        ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        ZelSharedPtr zone;
        // The stop pointer is optional; NULL is passed when the end position is of no interest.
        bool accepted = ZelVTimezoneConstruct(&zone, c.text.c_str(), NULL, ZelAllocatorGetDefault()) != NULL;
        EXPECT_EQ(accepted, c.accepted) << c.text;
        EXPECT_EQ(log.Messages(), c.messages) << c.text;
        if (accepted)
            ZelSharedPtrDestruct(&zone);
    }
    // An offset needs a sign and at least hours and minutes; seconds may follow. -043015 is
    // -(14400 + 1800 + 15) = -16215 seconds. Failure is reported as ZEL_TIME_INFINITE.
    struct Offset
    {
        const char* text;
        ZelTime offset;
    } offsets[] = {{"-043015", -(4 * 3600 + 30 * 60 + 15) * kCalendarSecond},
                   {"+0530", (5 * 3600 + 30 * 60) * kCalendarSecond},
                   {"+05", ZEL_TIME_INFINITE},
                   {"0530", ZEL_TIME_INFINITE},
                   {"+05-30", ZEL_TIME_INFINITE}};
    for (const Offset& o : offsets)
    {
        ZelString value;
        ZelStringConstructCStr(&value, o.text, ZelAllocatorGetDefault());
        EXPECT_EQ(ParseUtcOffset(&value), o.offset) << o.text;
        ZelStringDestruct(&value);
    }
}

struct Transitions
{
    int64_t initial;
    std::vector<std::pair<int64_t, int64_t>> changes; /* instant, offset from then on (seconds) */
    // The last change at or before t wins, so changes must be in ascending order. With an initial
    // -18000 and changes {100, -14400} and {200, -18000}, At(150) is -14400 and At(200) is already
    // -18000.
    int64_t At(int64_t t) const
    {
        int64_t offset = initial;
        for (const auto& c : changes)
            if (c.first <= t)
                offset = c.second;
        return offset;
    }
};

static std::map<std::string, Transitions> ReadTransitions_()
{
    std::map<std::string, Transitions> zones;
    std::istringstream in(CalendarReadFile("zone-transitions.txt"));
    std::string word, name;
    while (in >> word)
    {
        // The word "zone" opens a block with a name and an initial offset. Until the next such
        // word, the file holds pairs of an instant and the offset that begins there.
        if (word == "zone")
        {
            in >> name;
            in >> zones[name].initial;
        }
        else
        {
            int64_t offset;
            in >> offset;
            zones[name].changes.push_back({std::stoll(word), offset});
        }
    }
    return zones;
}

/* Instants around every change and one a fortnight; local readings around every change. */
static void CheckZone_(const ZelSharedPtr* zone, const Transitions& expected, const std::string& name, int64_t from)
{
    std::vector<int64_t> instants;
    // The extra hour in the step moves the time of day along with each sample. The limit is the
    // start of 2038, just below the range of 32-bit seconds.
    for (int64_t t = 3600 * 7; t < 2145916800; t += 13 * 86400 + 3600)
        instants.push_back(t);
    for (const auto& c : expected.changes)
        for (int64_t d = -3; d <= 3; ++d)
            instants.push_back(c.first + d * 3600);
    for (int64_t t : instants)
        if (t >= from)
            ASSERT_EQ(OffsetAt_(zone, t * kCalendarSecond), expected.At(t) * kCalendarSecond) << name << " at " << t;
    for (size_t i = 0; i < expected.changes.size(); ++i)
    {
        int64_t T = expected.changes[i].first, after = expected.changes[i].second;
        int64_t before = i == 0 ? expected.initial : expected.changes[i - 1].second;
        // Covers two hours either side of the local readings of the change. For New York in March
        // 2024 the clock goes from 02:00 to 03:00, so readings run from 00:00 to 05:00 in half
        // hours.
        for (int64_t r = T + std::min(before, after) - 7200; r <= T + std::max(before, after) + 7200; r += 1800)
        {
            /* Both readings valid: the first; neither (a gap): the offset before the change. */
            int64_t want = (r - after >= T && r - before >= T) ? after : before;
            if (r >= from)
                ASSERT_EQ(OffsetForReading_(zone, r), want * kCalendarSecond) << name << " reading " << r;
        }
    }
}

TEST_F(ZelVTimezoneTest, ReferenceZonesAgreeWithZoneinfo)
{
    for (const auto& [name, expected] : ReadTransitions_())
    {
        std::string file = name;
        // Zone names contain slashes, file names underscores: America/New_York is read from
        // America_New_York.ics.
        std::replace(file.begin(), file.end(), '/', '_');
        std::string text = CalendarReadFile(file + ".ics");
        /* Folded lines are refused as they stand; unfolded, the zone is read. */
        size_t fold = text.find("\r\n ");
        if (fold != std::string::npos)
        {
            ZelLogCapture log(ZelCalendarGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
            CalendarZone folded(text);
            EXPECT_FALSE(folded.ok) << name;
            // One message only, although a text may have several folded lines: reading ends at the
            // first.
            ASSERT_EQ(log.Messages().size(), 1u);
            EXPECT_EQ(log.Messages()[0].rfind("Bad line \" ", 0), 0u) << log.Messages()[0];
            // Removes the line break and the space after it, three characters, and searches on
            // from the same place, where the joined text now continues.
            for (; fold != std::string::npos; fold = text.find("\r\n ", fold))
                text.erase(fold, 3);
        }
        CalendarZone zone(text);
        ASSERT_TRUE(zone.ok) << name;
        /* The reference text of Santiago lists too few month days in its rules before 2023 (it has
           no change on 1971-10-10 or 1978-03-12, for one): it is compared from 2023 on. */
        CheckZone_(&zone.zone, expected, name, name == "America/Santiago" ? 1672531200 : 0);
    }
}

/* The local zone agrees at instants and at readings that are neither skipped nor repeated. */
static int LocalZoneChild_(const std::string& name, const Transitions& expected)
{
    // TZ has to be set before the library is initialized and the local zone is built. The change
    // stays within the child process.
    setenv("TZ", name.c_str(), 1);
    if (!ZelCalendarInitialize())
        return 10;
    CalendarZone local;
    if (!local.ok)
        return 11;
    for (int64_t t = 3600 * 5; t < 2145916800; t += 7 * 86400 + 3600)
    {
        if (OffsetAt_(&local.zone, t * kCalendarSecond) != expected.At(t) * kCalendarSecond)
            return 12;
        int64_t reading = t + expected.At(t);
        // Equal offsets a day before and a day after are taken to mean that no change is near, so
        // the reading is neither skipped nor repeated and must give the offset it was made with.
        if (expected.At(t - 86400) == expected.At(t + 86400) &&
            OffsetForReading_(&local.zone, reading) != expected.At(t) * kCalendarSecond)
            return 13;
    }
    ZelCalendarUninitialize();
    return 0;
}

TEST_F(ZelVTimezoneTest, LocalZoneAgreesWithZoneinfo)
{
    for (const auto& [name, expected] : ReadTransitions_())
    {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(LocalZoneChild_(name, expected));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so a crash is caught here before the
        // number is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << name;
    }
}

}
}
