/* A year of three typical recurrence rules and 10,000 zone lookups, ours beside libical's iterator and
   zone conversion; the closing table prints ours over libical (above 1: we are faster). */
#include "BenchSupport.h"

#include "Zel/Calendar/ZelVTimezone.h"

#include <libical/ical.h>

#include <fstream>
#include <sstream>

namespace
{

// Times recurrence stepping through 2024 and time zone lookups, once through ZelCalendar and once
// through libical. Both sides get the same rule texts, start and instants, and both report items
// per second, the counter from which the closing table takes its ratios. Parsing of rules and zone
// text stays outside the timed loops. The benchmarks are registered by hand in the main function,
// because each rule needs its own name and text.
const char* const kRules_[][2] = {{"daily", "FREQ=DAILY"},
                                  {"weekly", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
                                  {"monthly", "FREQ=MONTHLY;BYDAY=2TU"}};
// ZelTime counts nanoseconds while the constants below are in seconds, so instants are multiplied
// by this before they reach our side. The year end becomes about 1.7e18, well inside int64_t.
const int64_t kSecond_ = 1000000000;
const int64_t kStart_ = 1704099600;          /* 2024-01-01T09:00:00Z */
const int64_t kYearEnd_ = 1735689600;        /* 2025-01-01T00:00:00Z */
// The same instant as kStart_, in the text form both libraries parse; change the two together, or
// the loop starts at another time than the event.
const char kStartText_[] = "20240101T090000Z";

void RuleZel_(benchmark::State& state, const char* rule)
{
    ZelDateTime start;
    ZelDateTimeConstructFromCStr(&start, kStartText_, NULL);
    ZelDuration hour;
    ZelDurationConstructTime(&hour, 1, 0, 0);
    ZelCalendarEvent event;
    ZelCalendarEventConstruct(&event, &start, &hour, ZelAllocatorGetDefault());
    ZelString text;
    ZelStringConstructCStr(&text, rule, ZelAllocatorGetDefault());
    ZelCalendarEventSetRecurrenceRuleString(&event, &text);
    int64_t items = 0;
    for (auto _ : state)
    {
        // The start counts as the first item, then each step asks for the occurrence after t. The
        // daily rule gives 366 items a pass, as 2024 is a leap year and the end is exclusive.
        // ZEL_TIME_INFINITE also ends the loop, for a rule with no further occurrence.
        for (ZelTime t = kStart_ * kSecond_; t != ZEL_TIME_INFINITE && t < kYearEnd_ * kSecond_;
             t = ZelCalendarEventGetNextOccurrenceWallTime(&event, t, ZEL_FALSE))
            ++items;
    }
    state.SetItemsProcessed(items);
    ZelStringDestruct(&text);
    ZelCalendarEventDestruct(&event);
    ZelDateTimeDestruct(&start);
}

void RuleLibical_(benchmark::State& state, const char* rule)
{
    struct icalrecurrencetype recur = icalrecurrencetype_from_string(rule);
    struct icaltimetype start = icaltime_from_string(kStartText_);
    int64_t items = 0;
    for (auto _ : state)
    {
        // An iterator moves only forward here and is used up by one pass, so each pass makes and
        // frees its own, and that cost is part of the time.
        icalrecur_iterator* it = icalrecur_iterator_new(recur, start);
        for (struct icaltimetype t = icalrecur_iterator_next(it);
             !icaltime_is_null_time(t) && icaltime_as_timet(t) < kYearEnd_; t = icalrecur_iterator_next(it))
            ++items;
        icalrecur_iterator_free(it);
    }
    state.SetItemsProcessed(items);
}

/* Instants spread over 1970..2037, the same for both. */
int64_t LookupInstant_(int i)
{
    // Steps of about two and a half days, with the hour shifted by i % 24. The last, i = 9999,
    // gives 2131516827 + 15 * 3600 = 2131570827, in 2037 and still below 2^31.
    return (int64_t)i * 213173 + 3600 * (i % 24);
}

void ZoneZel_(benchmark::State& state)
{
    std::ifstream in(QUILO_CALENDAR_DATA_DIR "/America_New_York.ics");
    std::stringstream text;
    text << in.rdbuf();
    ZelSharedPtr zone;
    if (ZelVTimezoneConstruct(&zone, text.str().c_str(), NULL, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("zone text refused");
        return;
    }
    const ZelTimezone* z = (const ZelTimezone*)zone.object;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(z->kind->offsetAt(z, LookupInstant_(i) * kSecond_));
    state.SetItemsProcessed(state.iterations() * 10000);
    ZelSharedPtrDestruct(&zone);
}

void ZoneLibical_(benchmark::State& state)
{
    icaltimezone* ny = icaltimezone_get_builtin_timezone("America/New_York");
    icaltimezone* utc = icaltimezone_get_utc_timezone();
    for (auto _ : state)
    {
        for (int i = 0; i < 10000; ++i)
        {
            struct icaltimetype t = icaltime_from_timet_with_zone((time_t)LookupInstant_(i), 0, utc);
            // The conversion rewrites t in place, so t is built anew from the instant for each
            // lookup.
            icaltimezone_convert_time(&t, utc, ny);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelCalendarInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    for (const auto& rule : kRules_)
    {
        std::string name = rule[0];
        const char* text = rule[1];
        // The lambda copies the pointer, not the loop variable; it points to a string literal and
        // so is still valid when the benchmark runs after this loop. The names must differ only in
        // the middle segment, since the reporter finds RuleYear/Libical/daily by swapping that
        // segment of RuleYear/Zel/daily.
        benchmark::RegisterBenchmark(("RuleYear/Zel/" + name).c_str(),
                                     [text](benchmark::State& s) { RuleZel_(s, text); });
        benchmark::RegisterBenchmark(("RuleYear/Libical/" + name).c_str(),
                                     [text](benchmark::State& s) { RuleLibical_(s, text); });
    }
    benchmark::RegisterBenchmark("ZoneLookups/Zel", ZoneZel_);
    benchmark::RegisterBenchmark("ZoneLookups/Libical", ZoneLibical_);
    // SetItemsProcessed supplies this counter, so the table shows plain rates per second instead
    // of MB/s.
    bench::RatioReporter reporter("Zel", "Libical", "libical", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelCalendarUninitialize();
    return 0;
}
