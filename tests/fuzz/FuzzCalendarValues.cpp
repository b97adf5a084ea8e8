/* Calendar value texts over arbitrary bytes; the first byte picks date-time, duration, period, RRULE or
   VTIMEZONE. What parses writes, and what it writes reads back and writes the same text. Zones answer a
   few lookups. */
#include "Zel/Calendar/ZelVTimezone.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

// Returns a copy, which the callers need because they write the second text into the same
// ZelString and then compare the two. A string without data counts as empty.
static std::string Text_(const ZelString* s)
{
    return s->data != NULL ? s->data : "";
}

// A mismatch does not return. Callers use this when their own output is refused: they pass
// "<refused>" as the second text, so the run aborts before the value that failed to construct is
// used.
static void Same_(const char* kind, const std::string& input, const std::string& first, const std::string& second)
{
    if (first != second)
    {
        fprintf(stderr, "fuzz_calendar_values: %s %s wrote %s, then %s\n", kind, input.c_str(), first.c_str(),
                second.c_str());
        abort();
    }
}

static void DateTime_(const std::string& text, ZelString* out)
{
    ZelDateTime value;
    if (ZelDateTimeConstructFromCStr(&value, text.c_str(), NULL) == NULL)
        return;
    ZelDateTimeGetString(&value, out);
    std::string first = Text_(out);
    // The value is released before the same variable is constructed again from its own text.
    ZelDateTimeDestruct(&value);
    if (ZelDateTimeConstructFromCStr(&value, first.c_str(), NULL) == NULL)
        Same_("date-time", text, first, "<refused>");
    ZelDateTimeGetString(&value, out);
    Same_("date-time", text, first, Text_(out));
    ZelDateTimeDestruct(&value);
}

// Unlike the other kinds, the result of the construction is not tested, so every text goes on to
// be written and compared.
static void Duration_(const std::string& text, ZelString* out)
{
    ZelDuration d;
    ZelDurationConstructFromCStr(&d, text.c_str());
    ZelDurationGetString(&d, out);
    std::string first = Text_(out);
    // The result is dropped; the call is there to run the conversion on whatever was parsed.
    ZelDurationGetInterval(&d);
    ZelDurationConstructFromCStr(&d, first.c_str());
    ZelDurationGetString(&d, out);
    Same_("duration", text, first, Text_(out));
}

static void Period_(const std::string& text, ZelString* out)
{
    ZelCalendarPeriod p;
    if (ZelCalendarPeriodConstructFromCStr(&p, text.c_str(), NULL, ZEL_TRUE) == NULL)
        return;
    bool written = ZelCalendarPeriodGetString(&p, out);
    std::string first = Text_(out);
    ZelCalendarPeriodDestruct(&p);
    // A period may parse and still have no written form. That is accepted, and p has already been
    // destructed on this path.
    if (!written)
        return;
    if (ZelCalendarPeriodConstructFromCStr(&p, first.c_str(), NULL, ZEL_TRUE) == NULL)
        Same_("period", text, first, "<refused>");
    ZelCalendarPeriodGetString(&p, out);
    Same_("period", text, first, Text_(out));
    ZelCalendarPeriodDestruct(&p);
}

static void Rule_(const std::string& text, ZelString* out)
{
    ZelRecurrenceRule rule;
    if (ZelRecurrenceRuleConstructFromCStr(&rule, text.c_str(), ZelAllocatorGetDefault()) == NULL)
        return;
    bool written = ZelRecurrenceRuleGetString(&rule, out);
    std::string first = Text_(out);
    ZelRecurrenceRuleDestruct(&rule);
    // As with periods, a rule that cannot be written ends here without a comparison, after its
    // destruct.
    if (!written)
        return;
    if (ZelRecurrenceRuleConstructFromCStr(&rule, first.c_str(), ZelAllocatorGetDefault()) == NULL)
        Same_("rule", text, first, "<refused>");
    ZelRecurrenceRuleGetString(&rule, out);
    Same_("rule", text, first, Text_(out));
    ZelRecurrenceRuleDestruct(&rule);
}

static void Zone_(const std::string& text)
{
    ZelSharedPtr zone;
    if (ZelVTimezoneConstruct(&zone, text.c_str(), NULL, ZelAllocatorGetDefault()) == NULL)
        return;
    const ZelTimezone* z = (const ZelTimezone*)zone.object;
    // The LL suffix makes the products 64-bit: 1710054000 * 1000000000 is about 1.7e18, which
    // fits, while 32 bits would overflow. The list covers zero, a positive, a negative and the
    // infinite value.
    const ZelTime instants[] = {0, 1710054000LL * 1000000000, -2208988800LL * 1000000000, ZEL_TIME_INFINITE};
    for (ZelTime t : instants)
        z->kind->offsetAt(z, t);
    z->kind->offsetForLocal(z, 2024, 3, 10, 2, 30, 0, 0);
    ZelSharedPtrDestruct(&zone);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelCalendarInitialize();
    if (!started || size == 0 || size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The parsers take C strings and would stop at an embedded NUL, so the text reported on a
    // mismatch would not be the text that was parsed.
    if (text.find('\0') != std::string::npos)
        return 0;
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // A first byte of 7 gives 7 % 5 = 2, a period; remainder 4 falls to the default, a zone.
    switch (data[0] % 5)
    {
    case 0: DateTime_(text, &out); break;
    case 1: Duration_(text, &out); break;
    case 2: Period_(text, &out); break;
    case 3: Rule_(text, &out); break;
    default: Zone_(text); break;
    }
    ZelStringDestruct(&out);
    return 0;
}
