/*
 * Models calendar periods, each a start with a fixed end, a duration or no end, and events that
 * repeat such a period by a rule, extra dates and exception dates. Occurrence queries first
 * prepare cached state (the start in a UTC frame and, when known, the last rule occurrence), then
 * walk candidate times away from the query instant. Each candidate is aligned to the start's finer
 * fields, tested against the rule and checked against the exception dates, while the nearest extra
 * date competes with it. The cached state is derived from the start and the rule, so a change to
 * either must reset it.
 */
#include "Zel/Calendar/ZelCalendarEvent.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

/* ---- periods ---- */

ZelCalendarPeriod* ZelCalendarPeriodConstructDefault(ZelCalendarPeriod* self)
{
    // A NULL return leaves nothing constructed: if the second date-time fails, the first is
    // destructed here. The caller must therefore not destruct the period after a failure.
    if (ZelDateTimeConstructDefault(&self->start) == NULL)
        return NULL;
    if (ZelDateTimeConstructDefault(&self->end) == NULL)
    {
        ZelDateTimeDestruct(&self->start);
        return NULL;
    }
    // A new period counts as having an end, and that end is derived from the duration, so a later
    // change of start moves the end along.
    ZelDurationConstruct(&self->duration);
    self->noEnd = 0;
    self->endFromDuration = 1;
    return self;
}

ZelCalendarPeriod* ZelCalendarPeriodConstructCopy(ZelCalendarPeriod* self, const ZelCalendarPeriod* other)
{
    if (ZelDateTimeConstructCopy(&self->start, &other->start) == NULL)
        return NULL;
    if (ZelDateTimeConstructCopy(&self->end, &other->end) == NULL)
    {
        ZelDateTimeDestruct(&self->start);
        return NULL;
    }
    // The duration is copied by plain assignment and needs no cleanup here, unlike the two
    // date-times that ZelCalendarPeriodDestruct takes down.
    self->duration = other->duration;
    self->noEnd = other->noEnd;
    self->endFromDuration = other->endFromDuration;
    return self;
}

// Both periods must already be constructed, since this assigns into existing date-times; raw
// storage needs ZelCalendarPeriodConstructCopy instead.
ZelCalendarPeriod* ZelCalendarPeriodAssign(ZelCalendarPeriod* self, const ZelCalendarPeriod* other)
{
    if (ZelDateTimeAssign(&self->start, &other->start) == NULL || ZelDateTimeAssign(&self->end, &other->end) == NULL)
        return NULL;
    self->duration = other->duration;
    self->noEnd = other->noEnd;
    self->endFromDuration = other->endFromDuration;
    return self;
}

void ZelCalendarPeriodDestruct(ZelCalendarPeriod* self)
{
    ZelDateTimeDestruct(&self->end);
    ZelDateTimeDestruct(&self->start);
}

/* Runs a change on the period and puts the old value back when it fails. */
template <typename Change>
static ZelBool ZelCalendarPeriodTransact_(ZelCalendarPeriod* self, Change change)
{
    // The snapshot comes before the change, and if it cannot be made the change is not tried at
    // all. Calls may nest: ZelCalendarPeriodSetCStr runs the end and duration setters inside its
    // own transaction, so the inner one restores its part and the outer one then brings back the
    // old start as well.
    ZelCalendarPeriod saved;
    if (ZelCalendarPeriodConstructCopy(&saved, self) == NULL)
        return ZEL_FALSE;
    ZelBool ok = change();
    if (!ok)
        ZelCalendarPeriodAssign(self, &saved);
    ZelCalendarPeriodDestruct(&saved);
    return ok;
}

// Restores the tie between start, end and duration after the start has moved. Without an end, the
// end field mirrors the start. With endFromDuration the length stays and the end moves: a one-hour
// period moved from 10:00 to 11:00 then ends at 12:00. With a fixed end at 12:00 the same move
// keeps the end and shortens the duration from two hours to one.
static ZelBool ZelCalendarPeriodFollowStart_(ZelCalendarPeriod* self)
{
    if (self->noEnd)
        return ZelDateTimeAssign(&self->end, &self->start) != NULL;
    if (self->endFromDuration)
        return ZelDurationAddToDateTime(&self->duration, &self->start, &self->end);
    return ZelDurationSetFromDateTimes(&self->duration, &self->start, &self->end);
}

// A NULL duration gives a period without an end. The start is assigned before the duration because
// the end is computed from it.
ZelCalendarPeriod* ZelCalendarPeriodConstruct(ZelCalendarPeriod* self, const ZelDateTime* start,
                                              const ZelDuration* duration)
{
    if (ZelCalendarPeriodConstructDefault(self) == NULL)
        return NULL;
    if (ZelDateTimeAssign(&self->start, start) == NULL || !ZelCalendarPeriodSetDuration(self, duration))
    {
        ZelCalendarPeriodDestruct(self);
        return NULL;
    }
    return self;
}

// A zero duration differs from a NULL one: this period has an end, equal to its start, so
// ZelCalendarPeriodHasEnd is true for it.
ZelCalendarPeriod* ZelCalendarPeriodConstructAt(ZelCalendarPeriod* self, const ZelDateTime* at)
{
    ZelDuration zero;
    ZelDurationConstruct(&zero);
    return ZelCalendarPeriodConstruct(self, at, &zero);
}

// The start must be in place before ZelCalendarPeriodSetEnd runs, because that call derives the
// duration from both ends.
ZelCalendarPeriod* ZelCalendarPeriodConstructFromEnds(ZelCalendarPeriod* self, const ZelDateTime* start,
                                                      const ZelDateTime* end)
{
    if (ZelCalendarPeriodConstructDefault(self) == NULL)
        return NULL;
    if (ZelDateTimeAssign(&self->start, start) == NULL || !ZelCalendarPeriodSetEnd(self, end))
    {
        ZelCalendarPeriodDestruct(self);
        return NULL;
    }
    return self;
}

ZelCalendarPeriod* ZelCalendarPeriodConstructFromCStr(ZelCalendarPeriod* self, const char* text,
                                                      const ZelSharedPtr* zone, ZelBool allowBare)
{
    if (ZelCalendarPeriodConstructDefault(self) == NULL)
        return NULL;
    // The zone goes onto the start before the text is parsed, so the parser works on a start that
    // already carries it. allowBare decides whether a start without a slash is accepted.
    if (!ZelDateTimeSetTimezone(&self->start, zone) || !ZelCalendarPeriodSetCStr(self, text, allowBare))
    {
        ZelCalendarPeriodDestruct(self);
        return NULL;
    }
    return self;
}

ZelCalendarPeriod* ZelCalendarPeriodConstructFromString(ZelCalendarPeriod* self, const ZelString* text,
                                                        const ZelSharedPtr* zone, ZelBool allowBare)
{
    // A string without a buffer is handed on as empty text, because ZelCalendarPeriodSetCStr
    // rejects NULL before it parses anything.
    return ZelCalendarPeriodConstructFromCStr(self, text->data != NULL ? text->data : "", zone, allowBare);
}

// Only the starts are compared, as in ZelCalendarPeriodLess, so two periods of different length
// with one start are equal. The extra-date functions rely on this when they look up a stored
// period with a key that has no end.
ZelBool ZelCalendarPeriodEqual(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b)
{
    return ZelDateTimeEqual(&a->start, &b->start);
}

ZelBool ZelCalendarPeriodLess(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b)
{
    return ZelDateTimeLess(&a->start, &b->start);
}

// The instant is asked of a copy because ZelDateTimeGetWallTime needs a value it may modify, and
// this one is const. If the copy fails the result is ZEL_TIME_INFINITE, which callers already
// treat as having no instant.
static ZelTime ZelCalendarWallTimeOf_(const ZelDateTime* value)
{
    ZelDateTime copy;
    if (ZelDateTimeConstructCopy(&copy, value) == NULL)
        return ZEL_TIME_INFINITE;
    ZelTime t = ZelDateTimeGetWallTime(&copy);
    ZelDateTimeDestruct(&copy);
    return t;
}

ZelBool ZelCalendarPeriodGetStart(const ZelCalendarPeriod* self, ZelDateTime* start)
{
    return ZelDateTimeAssign(start, &self->start) != NULL;
}

ZelTime ZelCalendarPeriodGetStartWallTime(const ZelCalendarPeriod* self)
{
    return ZelCalendarWallTimeOf_(&self->start);
}

ZelBool ZelCalendarPeriodGetStartString(const ZelCalendarPeriod* self, ZelString* string)
{
    return ZelDateTimeGetString(&self->start, string);
}

ZelBool ZelCalendarPeriodSetStart(ZelCalendarPeriod* self, const ZelDateTime* start)
{
    return ZelDateTimeAssign(&self->start, start) != NULL && ZelCalendarPeriodFollowStart_(self);
}

ZelBool ZelCalendarPeriodSetStartCStr(ZelCalendarPeriod* self, const char* text)
{
    return ZelDateTimeSetFromCStr(&self->start, text) && ZelCalendarPeriodFollowStart_(self);
}

ZelBool ZelCalendarPeriodSetStartString(ZelCalendarPeriod* self, const ZelString* text)
{
    return ZelCalendarPeriodSetStartCStr(self, text->data != NULL ? text->data : "");
}

ZelBool ZelCalendarPeriodHasEnd(const ZelCalendarPeriod* self)
{
    return !self->noEnd;
}

ZelBool ZelCalendarPeriodGetDuration(const ZelCalendarPeriod* self, ZelDuration* duration)
{
    // Without an end the output is left untouched, so the caller must look at the result before
    // reading the duration.
    if (self->noEnd)
        return ZEL_FALSE;
    *duration = self->duration;
    return ZEL_TRUE;
}

ZelBool ZelCalendarPeriodGetDurationString(const ZelCalendarPeriod* self, ZelString* string)
{
    return !self->noEnd && ZelDurationGetString(&self->duration, string);
}

ZelBool ZelCalendarPeriodSetDuration(ZelCalendarPeriod* self, const ZelDuration* duration)
{
    // NULL means no end. The end field is still set to the start so that it holds a defined value,
    // and the duration is reset rather than left at its old length.
    if (duration == NULL)
    {
        self->noEnd = 1;
        self->endFromDuration = 1;
        ZelDurationConstruct(&self->duration);
        return ZelDateTimeAssign(&self->end, &self->start) != NULL;
    }
    ZelDuration d = *duration;
    return ZelCalendarPeriodTransact_(self, [&]() {
        self->duration = d;
        // Both flags have to be set before ZelCalendarPeriodFollowStart_ reads them, since
        // together they select its branch that computes the end as start plus duration. If that
        // fails, the transaction puts back the flags, the duration and the end.
        self->noEnd = 0;
        self->endFromDuration = 1;
        return ZelCalendarPeriodFollowStart_(self);
    });
}

ZelBool ZelCalendarPeriodSetDurationCStr(ZelCalendarPeriod* self, const char* text)
{
    // Missing or empty text removes the end instead of being treated as a parse error.
    if (text == NULL || text[0] == '\0')
        return ZelCalendarPeriodSetDuration(self, NULL);
    ZelDuration d;
    ZelDurationConstructFromCStr(&d, text);
    return ZelCalendarPeriodSetDuration(self, &d);
}

ZelBool ZelCalendarPeriodSetDurationString(ZelCalendarPeriod* self, const ZelString* text)
{
    return ZelCalendarPeriodSetDurationCStr(self, text != NULL ? text->data : NULL);
}

ZelBool ZelCalendarPeriodGetEnd(const ZelCalendarPeriod* self, ZelDateTime* end)
{
    return !self->noEnd && ZelDateTimeAssign(end, &self->end) != NULL;
}

ZelTime ZelCalendarPeriodGetEndWallTime(const ZelCalendarPeriod* self)
{
    // ZEL_TIME_INFINITE stands both for a period without an end and for an end whose instant
    // cannot be obtained; ZelCalendarPeriodHasEnd tells the two apart.
    return self->noEnd ? ZEL_TIME_INFINITE : ZelCalendarWallTimeOf_(&self->end);
}

ZelBool ZelCalendarPeriodGetEndString(const ZelCalendarPeriod* self, ZelString* string)
{
    if (self->noEnd)
        return ZEL_FALSE;
    // The end is written as it stands only if both ends are floating or both hold the very same
    // zone object. Zones are compared by pointer, so two objects describing one zone take the
    // longer path below.
    if (self->start.floating ? self->end.floating
                             : (!self->end.floating && self->start.zone.object == self->end.zone.object))
        return ZelDateTimeGetString(&self->end, string);
    // The end's instant is read again in the start's zone so that both texts of a period use one
    // zone: with a start at UTC+2, an end of 12:00 UTC is written as 14:00.
    ZelTime t = ZelCalendarWallTimeOf_(&self->end);
    ZelDateTime there;
    if (t == ZEL_TIME_INFINITE ||
        ZelDateTimeConstructFromWallTime(&there, t, ZelDateTimeGetTimezone(&self->start)) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelDateTimeGetString(&there, string);
    ZelDateTimeDestruct(&there);
    return ok;
}

// The end is kept as given and the duration is derived from it, so 10:00 to 11:30 stores ninety
// minutes. Clearing endFromDuration makes a later change of start alter the duration and leave
// this end alone.
ZelBool ZelCalendarPeriodSetEnd(ZelCalendarPeriod* self, const ZelDateTime* end)
{
    return ZelCalendarPeriodTransact_(self, [&]() {
        if (ZelDateTimeAssign(&self->end, end) == NULL)
            return ZEL_FALSE;
        self->noEnd = 0;
        self->endFromDuration = 0;
        return ZelDurationSetFromDateTimes(&self->duration, &self->start, &self->end);
    });
}

ZelBool ZelCalendarPeriodSetEndCStr(ZelCalendarPeriod* self, const char* text)
{
    // The text is parsed straight into the period's own end, so the transaction is what brings the
    // old end back when the parsing or the duration step fails.
    return ZelCalendarPeriodTransact_(self, [&]() {
        if (!ZelDateTimeSetFromCStr(&self->end, text))
            return ZEL_FALSE;
        self->noEnd = 0;
        self->endFromDuration = 0;
        return ZelDurationSetFromDateTimes(&self->duration, &self->start, &self->end);
    });
}

ZelBool ZelCalendarPeriodSetEndString(ZelCalendarPeriod* self, const ZelString* text)
{
    return ZelCalendarPeriodSetEndCStr(self, text->data != NULL ? text->data : "");
}

const ZelSharedPtr* ZelCalendarPeriodGetTimezone(const ZelCalendarPeriod* self)
{
    return ZelDateTimeGetTimezone(&self->start);
}

// Only the start is given the zone here. The end or the duration then follows through
// ZelCalendarPeriodFollowStart_, by the same choice as for a moved start.
ZelBool ZelCalendarPeriodSetTimezone(ZelCalendarPeriod* self, const ZelSharedPtr* zone)
{
    return ZelCalendarPeriodTransact_(self, [&]() {
        return ZelDateTimeSetTimezone(&self->start, zone) && ZelCalendarPeriodFollowStart_(self);
    });
}

// Writes the start alone when there is no end, otherwise the start, a slash, and whichever of
// duration or end was set. Keeping that choice means that ZelCalendarPeriodSetCStr restores the
// same endFromDuration when it reads the text back.
ZelBool ZelCalendarPeriodGetString(const ZelCalendarPeriod* self, ZelString* string)
{
    if (!ZelDateTimeGetString(&self->start, string))
        return ZEL_FALSE;
    if (self->noEnd)
        return ZEL_TRUE;
    ZelString part;
    if (ZelStringConstructDefault(&part, string->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = (self->endFromDuration ? ZelDurationGetString(&self->duration, &part)
                                        : ZelCalendarPeriodGetEndString(self, &part)) &&
                 ZelStringAppendChar(string, '/') != NULL && ZelStringAppend(string, &part) != NULL;
    ZelStringDestruct(&part);
    return ok;
}

ZelBool ZelCalendarPeriodSetCStr(ZelCalendarPeriod* self, const char* text, ZelBool allowBare)
{
    if (text == NULL)
        return ZEL_FALSE;
    const char* slash = strchr(text, '/');
    return ZelCalendarPeriodTransact_(self, [&]() {
        // Text without a slash is a start alone. It is accepted only with allowBare and yields a
        // period without an end, which is how a bare extra date is recognized later.
        if (slash == NULL)
        {
            if (!allowBare || !ZelDateTimeSetFromCStr(&self->start, text))
                return ZEL_FALSE;
            return ZelCalendarPeriodSetDuration(self, NULL);
        }
        // The start has to be copied out because the parser needs it terminated where the slash
        // stands. Both lengths are checked before the copy: at most 30 characters may precede the
        // slash and at most 31 may follow it.
        size_t first = (size_t)(slash - text), second = strlen(slash + 1);
        char buffer[32];
        if (first > 30 || second >= 32)
            return ZEL_FALSE;
        memcpy(buffer, text, first);
        buffer[first] = '\0';
        if (!ZelDateTimeSetFromCStr(&self->start, buffer))
            return ZEL_FALSE;
        // A leading P marks an ISO 8601 duration; other text is parsed as an end. So
        // 20240105T090000Z/PT1H ends at 10:00, while 20240105T090000Z/20240105T103000Z stores a
        // duration of ninety minutes. Both setters compute from the start parsed just above, which
        // is why it comes first.
        if (slash[1] == 'P')
        {
            ZelDuration d;
            ZelDurationConstructFromCStr(&d, slash + 1);
            return ZelCalendarPeriodSetDuration(self, &d);
        }
        return ZelCalendarPeriodSetEndCStr(self, slash + 1);
    });
}

ZelBool ZelCalendarPeriodSetString(ZelCalendarPeriod* self, const ZelString* text, ZelBool allowBare)
{
    return ZelCalendarPeriodSetCStr(self, text->data != NULL ? text->data : "", allowBare);
}

/* ---- events ---- */

static void ZelCalendarEventResetExpansion_(ZelCalendarEvent* self)
{
    // Forgets what was derived from the start and the rule. The cached date-times keep their old
    // values and must not be read until the flags are set again; INT64_MIN means that no instant
    // has been covered by a count scan yet.
    self->expansionPrepared = 0;
    self->lastOccurrenceKnown = 0;
    self->countScannedUpTo = INT64_MIN;
}

// A NULL duration makes an event without an end, and a NULL rule makes one with an empty rule.
// When a step fails, the parts built before it are destructed in reverse order, so a NULL result
// must not be destructed by the caller.
ZelCalendarEvent* ZelCalendarEventConstructWithRule(ZelCalendarEvent* self, const ZelDateTime* start,
                                                    const ZelDuration* duration, const ZelRecurrenceRule* rule,
                                                    ZelAllocator* allocator)
{
    if (ZelCalendarPeriodConstruct(&self->period, start, duration) == NULL)
        return NULL;
    if ((rule != NULL ? ZelRecurrenceRuleConstructCopy(&self->rule, rule)
                      : ZelRecurrenceRuleConstruct(&self->rule, allocator)) == NULL)
    {
        ZelCalendarPeriodDestruct(&self->period);
        return NULL;
    }
    ZelTreeConstruct(&self->recurrenceDates, allocator);
    ZelTreeConstruct(&self->exceptionDates, allocator);
    if (ZelDateTimeConstructDefault(&self->expansionStart) == NULL)
    {
        ZelRecurrenceRuleDestruct(&self->rule);
        ZelCalendarPeriodDestruct(&self->period);
        return NULL;
    }
    if (ZelDateTimeConstructDefault(&self->lastOccurrence) == NULL)
    {
        ZelDateTimeDestruct(&self->expansionStart);
        ZelRecurrenceRuleDestruct(&self->rule);
        ZelCalendarPeriodDestruct(&self->period);
        return NULL;
    }
    ZelCalendarEventResetExpansion_(self);
    return self;
}

ZelCalendarEvent* ZelCalendarEventConstruct(ZelCalendarEvent* self, const ZelDateTime* start,
                                            const ZelDuration* duration, ZelAllocator* allocator)
{
    return ZelCalendarEventConstructWithRule(self, start, duration, NULL, allocator);
}

ZelCalendarEvent* ZelCalendarEventConstructCopy(ZelCalendarEvent* self, const ZelCalendarEvent* other)
{
    // This first builds a valid event for ZelCalendarEventAssign to write into. The NULL duration
    // is only provisional, because the assignment replaces the whole period, including its end.
    if (ZelCalendarEventConstructWithRule(self, &other->period.start, NULL, &other->rule,
                                          other->recurrenceDates.allocator) == NULL)
        return NULL;
    if (ZelCalendarEventAssign(self, other) == NULL)
    {
        ZelCalendarEventDestruct(self);
        return NULL;
    }
    return self;
}

ZelCalendarEvent* ZelCalendarEventAssign(ZelCalendarEvent* self, const ZelCalendarEvent* other)
{
    if (self == other)
        return self;
    if (ZelCalendarPeriodAssign(&self->period, &other->period) == NULL ||
        ZelRecurrenceRuleAssign(&self->rule, &other->rule) == NULL ||
        ZelTreeAssign(&self->recurrenceDates, &other->recurrenceDates) == NULL ||
        ZelTreeAssign(&self->exceptionDates, &other->exceptionDates) == NULL ||
        ZelDateTimeAssign(&self->expansionStart, &other->expansionStart) == NULL ||
        ZelDateTimeAssign(&self->lastOccurrence, &other->lastOccurrence) == NULL)
        return NULL;
    // The scan state can be taken over because the start, the rule and both cached date-times it
    // describes have just been copied too. The flags come last, after the values they vouch for.
    self->countScannedUpTo = other->countScannedUpTo;
    self->expansionPrepared = other->expansionPrepared;
    self->lastOccurrenceKnown = other->lastOccurrenceKnown;
    return self;
}

void ZelCalendarEventDestruct(ZelCalendarEvent* self)
{
    ZelDateTimeDestruct(&self->lastOccurrence);
    ZelDateTimeDestruct(&self->expansionStart);
    ZelTreeDestruct(&self->exceptionDates);
    ZelTreeDestruct(&self->recurrenceDates);
    ZelRecurrenceRuleDestruct(&self->rule);
    ZelCalendarPeriodDestruct(&self->period);
}

ZelBool ZelCalendarEventGetStart(const ZelCalendarEvent* self, ZelDateTime* start)
{
    return ZelCalendarPeriodGetStart(&self->period, start);
}

ZelTime ZelCalendarEventGetStartWallTime(const ZelCalendarEvent* self)
{
    return ZelCalendarPeriodGetStartWallTime(&self->period);
}

ZelBool ZelCalendarEventGetStartString(const ZelCalendarEvent* self, ZelString* string)
{
    return ZelCalendarPeriodGetStartString(&self->period, string);
}

ZelBool ZelCalendarEventSetStart(ZelCalendarEvent* self, const ZelDateTime* start)
{
    // The reset comes before the assignment and stays even if that fails; the only cost is that
    // the next query prepares the expansion again.
    ZelCalendarEventResetExpansion_(self);
    return ZelCalendarPeriodSetStart(&self->period, start);
}

ZelBool ZelCalendarEventSetStartString(ZelCalendarEvent* self, const ZelString* text, const ZelSharedPtr* zone)
{
    ZelCalendarEventResetExpansion_(self);
    return ZelCalendarPeriodSetStartString(&self->period, text) && ZelDateTimeSetTimezone(&self->period.start, zone);
}

ZelBool ZelCalendarEventGetEnd(const ZelCalendarEvent* self, ZelDateTime* end)
{
    return ZelCalendarPeriodGetEnd(&self->period, end);
}

ZelTime ZelCalendarEventGetEndWallTime(const ZelCalendarEvent* self)
{
    return ZelCalendarPeriodGetEndWallTime(&self->period);
}

ZelBool ZelCalendarEventGetEndString(const ZelCalendarEvent* self, ZelString* string)
{
    return ZelCalendarPeriodGetEndString(&self->period, string);
}

ZelBool ZelCalendarEventSetEnd(ZelCalendarEvent* self, const ZelDateTime* end)
{
    // The setters for end and duration do not reset the expansion: candidates depend on the start
    // and the rule alone, and the length is read from the period at query time.
    return ZelCalendarPeriodSetEnd(&self->period, end);
}

ZelBool ZelCalendarEventSetEndString(ZelCalendarEvent* self, const ZelString* text, const ZelSharedPtr* zone)
{
    ZelDateTime end;
    // The text is parsed into a temporary, so text that cannot be read leaves the event's period
    // untouched.
    if (ZelDateTimeConstructFromString(&end, text, zone) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelCalendarPeriodSetEnd(&self->period, &end);
    ZelDateTimeDestruct(&end);
    return ok;
}

ZelBool ZelCalendarEventGetDuration(const ZelCalendarEvent* self, ZelDuration* duration)
{
    return ZelCalendarPeriodGetDuration(&self->period, duration);
}

ZelBool ZelCalendarEventGetDurationString(const ZelCalendarEvent* self, ZelString* string)
{
    return ZelCalendarPeriodGetDurationString(&self->period, string);
}

ZelBool ZelCalendarEventSetDuration(ZelCalendarEvent* self, const ZelDuration* duration)
{
    return ZelCalendarPeriodSetDuration(&self->period, duration);
}

ZelBool ZelCalendarEventSetDurationString(ZelCalendarEvent* self, const ZelString* text)
{
    return ZelCalendarPeriodSetDurationString(&self->period, text);
}

ZelBool ZelCalendarEventGetRecurrenceRule(const ZelCalendarEvent* self, ZelRecurrenceRule* rule)
{
    // An event without a rule gives false and leaves the output rule as it was.
    return self->rule.frequency != ZEL_RECURRENCE_NONE && ZelRecurrenceRuleAssign(rule, &self->rule) != NULL;
}

ZelBool ZelCalendarEventGetRecurrenceRuleString(const ZelCalendarEvent* self, ZelString* string)
{
    return ZelRecurrenceRuleGetString(&self->rule, string);
}

ZelBool ZelCalendarEventSetRecurrenceRule(ZelCalendarEvent* self, const ZelRecurrenceRule* rule)
{
    ZelCalendarEventResetExpansion_(self);
    // NULL removes the rule and counts as success; the string setter treats NULL and empty text
    // the same way.
    if (rule == NULL)
    {
        ZelRecurrenceRuleClear(&self->rule);
        return ZEL_TRUE;
    }
    return ZelRecurrenceRuleAssign(&self->rule, rule) != NULL;
}

ZelBool ZelCalendarEventSetRecurrenceRuleString(ZelCalendarEvent* self, const ZelString* text)
{
    ZelCalendarEventResetExpansion_(self);
    if (text == NULL || text->size == 0)
    {
        ZelRecurrenceRuleClear(&self->rule);
        return ZEL_TRUE;
    }
    return ZelRecurrenceRuleSetString(&self->rule, text);
}

/* ---- RDATE and EXDATE ---- */

ZelBool ZelCalendarEventAddRecurrencePeriod(ZelCalendarEvent* self, const ZelCalendarPeriod* period)
{
    /* One period per start: the one added last wins. */
    ZelTreeEraseKey(&self->recurrenceDates, period);
    // Since an equal start was erased just before, the second member of the result says whether
    // the new period really went in.
    return ZelTreeInsert(&self->recurrenceDates, period).second;
}

ZelBool ZelCalendarEventAddRecurrenceDate(ZelCalendarEvent* self, const ZelDateTime* at)
{
    ZelCalendarPeriod period;
    // A date without a length is stored as a period without an end.
    // ZelCalendarEventFindRecurrenceDate_ gives it the event's duration when it is found, so later
    // changes to that duration apply to it too.
    if (ZelCalendarPeriodConstruct(&period, at, NULL) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelCalendarEventAddRecurrencePeriod(self, &period);
    ZelCalendarPeriodDestruct(&period);
    return ok;
}

ZelBool ZelCalendarEventAddRecurrenceDateCStr(ZelCalendarEvent* self, const char* text, const ZelSharedPtr* zone)
{
    ZelCalendarPeriod period;
    if (ZelCalendarPeriodConstructFromCStr(&period, text, zone, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelCalendarEventAddRecurrencePeriod(self, &period);
    ZelCalendarPeriodDestruct(&period);
    return ok;
}

ZelBool ZelCalendarEventAddRecurrenceDateString(ZelCalendarEvent* self, const ZelString* text,
                                                const ZelSharedPtr* zone)
{
    return ZelCalendarEventAddRecurrenceDateCStr(self, text->data != NULL ? text->data : "", zone);
}

uint32_t ZelCalendarEventRemoveRecurrenceDate(ZelCalendarEvent* self, const ZelDateTime* at)
{
    ZelCalendarPeriod key;
    if (ZelCalendarPeriodConstruct(&key, at, NULL) == NULL)
        return 0;
    // The key has no end, yet it removes a stored period of whatever length, because periods
    // compare by start. A result of zero means no such date, or a key that could not be built.
    uint32_t n = ZelTreeEraseKey(&self->recurrenceDates, &key);
    ZelCalendarPeriodDestruct(&key);
    return n;
}

// Adding a date that is already present succeeds, since only an end position counts as failure and
// not the lack of a new node. The cached expansion stays valid because a rule's COUNT is counted
// without regard to exceptions.
ZelBool ZelCalendarEventAddExceptionDate(ZelCalendarEvent* self, const ZelDateTime* at)
{
    auto inserted = ZelTreeInsert(&self->exceptionDates, at);
    return inserted.first != ZelTreeEnd(&self->exceptionDates);
}

ZelBool ZelCalendarEventAddExceptionDateCStr(ZelCalendarEvent* self, const char* text, const ZelSharedPtr* zone)
{
    ZelDateTime at;
    if (ZelDateTimeConstructFromCStr(&at, text, zone) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelCalendarEventAddExceptionDate(self, &at);
    ZelDateTimeDestruct(&at);
    return ok;
}

ZelBool ZelCalendarEventAddExceptionDateString(ZelCalendarEvent* self, const ZelString* text,
                                               const ZelSharedPtr* zone)
{
    return ZelCalendarEventAddExceptionDateCStr(self, text->data != NULL ? text->data : "", zone);
}

uint32_t ZelCalendarEventRemoveExceptionDate(ZelCalendarEvent* self, const ZelDateTime* at)
{
    return ZelTreeEraseKey(&self->exceptionDates, at);
}

// Fills the vector with the elements in tree order, or leaves it empty on failure; whatever it
// held before is dropped in both cases. The cast is there because the successor function takes a
// non-const node.
template <typename T, typename Kind>
static ZelBool ZelCalendarEventListSet_(const ZelTree<Kind>* set, ZelVector<T>* out)
{
    ZelVectorClear(out);
    if (!ZelVectorReserve(out, ZelTreeSize(set)))
        return ZEL_FALSE;
    for (const ZelTreeNode<T>* n = ZelTreeBegin(set); n != ZelTreeEnd(set); n = ZelTreeSuccessor_((ZelTreeNode<T>*)n))
    {
        if (!ZelVectorPushBack(out, &n->element))
        {
            ZelVectorClear(out);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// One scratch string serves all elements and is not cleared between them, so write must replace
// its content rather than append to it. The first failure ends the loop, and the output is then
// emptied so that no partial list is returned.
template <typename T, typename Kind, typename Write>
static ZelBool ZelCalendarEventListStrings_(const ZelTree<Kind>* set, ZelVector<ZelString>* out, Write write)
{
    ZelVectorClear(out);
    ZelString scratch;
    if (!ZelVectorReserve(out, ZelTreeSize(set)) || ZelStringConstructDefault(&scratch, set->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (const ZelTreeNode<T>* n = ZelTreeBegin(set); ok && n != ZelTreeEnd(set);
         n = ZelTreeSuccessor_((ZelTreeNode<T>*)n))
        ok = write(&n->element, &scratch) && ZelVectorPushBack(out, &scratch);
    ZelStringDestruct(&scratch);
    if (!ok)
        ZelVectorClear(out);
    return ok;
}

ZelBool ZelCalendarEventGetRecurrenceDates(const ZelCalendarEvent* self, ZelVector_ZelCalendarPeriod* periods)
{
    return ZelCalendarEventListSet_<ZelCalendarPeriod>(&self->recurrenceDates, periods);
}

ZelBool ZelCalendarEventGetRecurrenceDateStrings(const ZelCalendarEvent* self, ZelVector<ZelString>* strings)
{
    return ZelCalendarEventListStrings_<ZelCalendarPeriod>(&self->recurrenceDates, strings, ZelCalendarPeriodGetString);
}

ZelBool ZelCalendarEventGetExceptionDates(const ZelCalendarEvent* self, ZelVector_ZelDateTime* dates)
{
    return ZelCalendarEventListSet_<ZelDateTime>(&self->exceptionDates, dates);
}

ZelBool ZelCalendarEventGetExceptionDateStrings(const ZelCalendarEvent* self, ZelVector<ZelString>* strings)
{
    return ZelCalendarEventListStrings_<ZelDateTime>(&self->exceptionDates, strings, ZelDateTimeGetString);
}

// An event without a rule is bounded because only its start and a finite set of extra dates
// remain. A rule is bounded by an UNTIL or by a positive COUNT.
ZelBool ZelCalendarEventIsBounded(const ZelCalendarEvent* self)
{
    return self->rule.frequency == ZEL_RECURRENCE_NONE || self->rule.untilSet || self->rule.count > 0;
}

/* ---- occurrences ---- */

#define ZEL_CALENDAR_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCalendarGetLogCategory(), __VA_ARGS__)

// The values double as step sizes: they are added directly to seconds, months and years, so they
// must stay 1 and -1.
enum
{
    kForward_ = 1,
    kBackward_ = -1
};

/* A candidate walk: how many candidates it may still test, and whether it already said it gave up. */
typedef struct ZelCalendarBudget_
{
    int64_t left;
} ZelCalendarBudget_;

// Keeps a rule that can never match, such as the 30th of February, from walking without end. The
// counter runs on below zero so that the message is logged once: with a budget of 2, two calls
// return true, the third brings it to -1 and logs, and a fourth only returns false.
static bool ZelCalendarBudgetSpend_(ZelCalendarBudget_* budget)
{
    if (budget->left-- > 0)
        return true;
    if (budget->left == -1)
        ZEL_CALENDAR_ERROR_("Recurrence search gave up after %d candidates", ZEL_CALENDAR_CANDIDATE_BUDGET);
    return false;
}

static void ZelCalendarBudgetInit_(ZelCalendarBudget_* budget)
{
    budget->left = ZEL_CALENDAR_CANDIDATE_BUDGET;
}

/* RAII for the scratch date-times of the search. */
struct ZelCalendarScratch_
{
    ZelDateTime value;
    // The value is raw storage until this flag is set. It records whether the last construction
    // succeeded, so the destructor leaves a value alone that was never built.
    bool live = false;
    ZelCalendarScratch_() {}
    ~ZelCalendarScratch_()
    {
        if (live)
            ZelDateTimeDestruct(&value);
    }
    ZelCalendarScratch_(const ZelCalendarScratch_&) = delete;
    ZelCalendarScratch_& operator=(const ZelCalendarScratch_&) = delete;
    // A live value is assigned to instead of being rebuilt, so one scratch object can be filled
    // repeatedly without leaking.
    bool Copy(const ZelDateTime* from)
    {
        if (live)
            return ZelDateTimeAssign(&value, from) != NULL;
        live = ZelDateTimeConstructCopy(&value, from) != NULL;
        return live;
    }
    // The old value is destructed before the new one is built, so the zone passed in must not be
    // the one held by this same scratch value.
    bool FromInstant(ZelTime t, const ZelSharedPtr* zone)
    {
        if (live)
            ZelDateTimeDestruct(&value);
        live = ZelDateTimeConstructFromWallTime(&value, t, zone) != NULL;
        return live;
    }
    void Release()
    {
        if (live)
            ZelDateTimeDestruct(&value);
        live = false;
    }
};

// Ranks how finely the rule can place occurrences, from 1 for seconds, 2 minutes, 3 hours, 4 days,
// 5 weeks and 6 months to 7 for years. The tests run from fine to coarse because the finest
// frequency or list decides: a yearly rule with byMonth and byHour gives 3, so candidates take
// only second and minute from the start and the lists filter the rest.
static int32_t ZelRecurrenceRuleGetGranularity_(const ZelRecurrenceRule* rule)
{
    int32_t f = rule->frequency;
    if (f == ZEL_RECURRENCE_SECONDLY || ZelVectorSize(&rule->bySecond) != 0)
        return 1;
    if (f == ZEL_RECURRENCE_MINUTELY || ZelVectorSize(&rule->byMinute) != 0)
        return 2;
    if (f == ZEL_RECURRENCE_HOURLY || ZelVectorSize(&rule->byHour) != 0)
        return 3;
    if (f == ZEL_RECURRENCE_DAILY || ZelVectorSize(&rule->byDay) != 0 || ZelVectorSize(&rule->byMonthDay) != 0 ||
        ZelVectorSize(&rule->byYearDay) != 0)
        return 4;
    if (f == ZEL_RECURRENCE_WEEKLY || ZelVectorSize(&rule->byWeekNo) != 0)
        return 5;
    if (f == ZEL_RECURRENCE_MONTHLY || ZelVectorSize(&rule->byMonth) != 0)
        return 6;
    if (f == ZEL_RECURRENCE_YEARLY)
        return 7;
    return 0;
}

// The frame is the UTC zone. Candidates are stepped, aligned and compared there because UTC has no
// daylight saving jumps, while exception lookups and results need the event's zone. A function
// taking a date-time must therefore be clear about which of the two it expects.
static bool ZelCalendarToFrame_(ZelDateTime* value)
{
    return ZelDateTimeSetTimezone(value, ZelTimezoneGetUtc());
}

static bool ZelCalendarEventToZone_(const ZelCalendarEvent* self, ZelDateTime* value)
{
    return ZelDateTimeSetTimezone(value, ZelDateTimeGetTimezone(&self->period.start));
}

// Forward walks use this to stop once a candidate can no longer be expressed as an instant.
// Backward walks do without it, as they end at the start anyway.
static bool ZelCalendarHasInstant_(ZelDateTime* value)
{
    return ZelDateTimeGetWallTime(value) != ZEL_TIME_INFINITE;
}

// Candidates in the frame must go through ZelCalendarEventToZone_ before this lookup, because the
// exception dates are held as they were given and not in the frame.
static bool ZelCalendarEventIsExcluded_(ZelCalendarEvent* self, const ZelDateTime* inZone)
{
    return ZelTreeFind(&self->exceptionDates, inZone) != ZelTreeEnd(&self->exceptionDates);
}

static ZelBool ZelCalendarEventHasDuration_(const ZelCalendarEvent* self)
{
    return !self->period.noEnd;
}

/* Seconds of the frame reading, for ordering candidates without instants too. */
static __int128 ZelCalendarFrameKey_(const ZelDateTime* v)
{
    // The sum needs 128 bits: 64-bit nanoseconds reach only about 292 years to either side of
    // 1970, and the year field can hold far more.
    return ((__int128)ZelCalendarDaysSince1970(v->year, v->month, v->day) * 86400 + v->hour * 3600 + v->minute * 60 +
            v->second) *
               1000000000 +
           v->nanosecond;
}

// The key is built from the plain fields, so both values first go through ZelDateTimeGetWallTime
// for its effect on them; the returned instants are dropped. This is why the parameters are not
// const.
static bool ZelCalendarFrameLess_(ZelDateTime* a, ZelDateTime* b)
{
    ZelDateTimeGetWallTime(a);
    ZelDateTimeGetWallTime(b);
    return ZelCalendarFrameKey_(a) < ZelCalendarFrameKey_(b);
}

static ZelBool ZelCalendarEventCountOccurrences_(ZelCalendarEvent* self, ZelTime until);

// Has to run before anything reads expansionStart or lastOccurrence. The first part is done once
// per reset. The second runs until the last occurrence is known: a COUNT is scanned only as far as
// the given instant and may be continued by a later query, while an UNTIL is settled at once. If
// both are set, COUNT decides and UNTIL is not looked at.
static ZelBool ZelCalendarEventPrepareExpansion_(ZelCalendarEvent* self, ZelTime instant)
{
    if (!self->expansionPrepared)
    {
        if (ZelDateTimeAssign(&self->expansionStart, &self->period.start) == NULL)
            return ZEL_FALSE;
        // The rule's week start is put on the cached copy only, so the event's own start keeps the
        // setting it was given.
        if (self->rule.frequency != ZEL_RECURRENCE_NONE)
            self->expansionStart.weekStart = self->rule.weekStart;
        if (!ZelCalendarToFrame_(&self->expansionStart))
            return ZEL_FALSE;
        self->expansionPrepared = 1;
    }
    if (self->lastOccurrenceKnown || self->rule.frequency == ZEL_RECURRENCE_NONE)
        return ZEL_TRUE;
    if (self->rule.count >= 1)
        return ZelCalendarEventCountOccurrences_(self, instant);
    if (!self->rule.untilSet)
        return ZEL_TRUE;
    /* UNTIL as the event's wall-clock reading; a floating start has no instant to compare it with. */
    ZelTime until = ZelRecurrenceRuleGetUntilWallTime(&self->rule);
    const ZelSharedPtr* zone = ZelDateTimeGetTimezone(&self->period.start);
    ZelCalendarScratch_ last;
    if (until == ZEL_TIME_INFINITE || zone == NULL || !last.FromInstant(until, zone) ||
        !ZelCalendarToFrame_(&last.value) || ZelDateTimeAssign(&self->lastOccurrence, &last.value) == NULL)
        return ZEL_FALSE;
    self->lastOccurrenceKnown = 1;
    return ZEL_TRUE;
}

// Moves one field to its target without going against the direction; n is the length of the
// field's cycle. From minute 50 to target 10, forward gives -40 + 60 = 20 minutes, which carries
// into the next hour, while backward simply goes 40 minutes down.
static bool ZelCalendarEventAlignField_(ZelDateTime* c, int32_t field, int32_t target, int32_t n, int direction)
{
    int32_t d = target - ZelDateTimeGetField(c, field);
    if (direction == kForward_ && d < 0)
        d += n;
    else if (direction == kBackward_ && d > 0)
        d -= n;
    return ZelDateTimeAddToField(c, field, d);
}

// Fails if the year does not fit the 32-bit field or the resulting date-time does not come out
// normalized. The instant is requested first only because the normalized flag is read right after
// it.
static bool ZelCalendarSetDate_(ZelDateTime* c, int64_t year, int32_t month, int32_t day)
{
    if (year < INT32_MIN || year > INT32_MAX)
        return false;
    return ZelDateTimeSetField(c, ZEL_DATETIME_FIELD_YEAR, (int32_t)year) &&
           ZelDateTimeSetField(c, ZEL_DATETIME_FIELD_MONTH, month) &&
           ZelDateTimeSetField(c, ZEL_DATETIME_FIELD_DAY_OF_MONTH, day) &&
           (ZelDateTimeGetWallTime(c), c->normalized != 0);
}

// The first test says whether the wanted day still lies ahead in the current month. From 5 April,
// day 31 lies ahead, but April has only 30 days, so a forward search lands on 31 May.
static bool ZelCalendarEventAlignDayOfMonth_(ZelDateTime* c, int32_t day, int direction)
{
    int64_t year = c->year;
    int32_t month = c->month;
    bool fits = direction == kForward_ ? c->day <= day : c->day >= day;
    /* A month without that day is passed over; some month within a year has it. */
    for (int i = 0; i < 24; ++i)
    {
        if (fits && ZelCalendarDaysInMonth(year, month) >= day)
            return ZelCalendarSetDate_(c, year, month, day);
        month += direction;
        if (month > 12)
        {
            month = 1;
            ++year;
        }
        else if (month < 1)
        {
            month = 12;
            --year;
        }
        // In a month reached by stepping, the whole month lies ahead, so from here on only its
        // length matters.
        fits = true;
    }
    return false;
}

// If the month and day have already been passed in this year, the search begins with the
// neighbouring year. For 29 February asked forward from 1 March 2096 it tries 2097 onwards and
// settles on 2104, because 2100 is not a leap year.
static bool ZelCalendarEventAlignDayOfYear_(ZelDateTime* c, int32_t month, int32_t day, int direction)
{
    int64_t year = c->year;
    bool before = month < c->month || (month == c->month && day < c->day);
    bool after = month > c->month || (month == c->month && day > c->day);
    if (direction == kForward_ && before)
        ++year;
    else if (direction == kBackward_ && after)
        --year;
    /* February 29 waits for the next leap year: at most eight years away. */
    for (int i = 0; i < 9; ++i)
    {
        if (ZelCalendarDaysInMonth(year, month) >= day)
            return ZelCalendarSetDate_(c, year, month, day);
        year += direction;
    }
    return false;
}

/* The next candidate at or beyond c in the direction, with the finer fields of the start. */
static bool ZelCalendarEventNextCandidate_(ZelCalendarEvent* self, ZelDateTime* c, int direction)
{
    ZelDateTime* s = &self->expansionStart;
    // Nothing lies before the start: a backward walk ends here, and a forward one begins at the
    // start itself.
    if (ZelCalendarFrameLess_(c, s))
    {
        if (direction == kBackward_)
            return false;
        return ZelDateTimeAssign(c, s) != NULL;
    }
    // Without a rule the start is the only candidate, and beyond it only a backward walk can still
    // reach it.
    if (self->rule.frequency == ZEL_RECURRENCE_NONE)
        return direction == kBackward_ && ZelDateTimeAssign(c, s) != NULL;
    // Beyond the last occurrence a forward walk is over. A backward one jumps straight to it, so a
    // query long after the end of the rule does not spend its budget on empty time. The assignment
    // would overwrite the week start, hence the save and restore.
    if (self->lastOccurrenceKnown && ZelCalendarFrameLess_(&self->lastOccurrence, c))
    {
        if (direction == kForward_)
            return false;
        int32_t weekStart = c->weekStart;
        if (ZelDateTimeAssign(c, &self->lastOccurrence) == NULL)
            return false;
        c->weekStart = weekStart;
    }
    int32_t g = ZelRecurrenceRuleGetGranularity_(&self->rule);
    // Fields are aligned from the finest up, because each step may carry into the next field. For
    // a daily rule starting at 09:30:00, going forward from 10:15:20 gives 10:16:00, then
    // 10:30:00, then 09:30:00 on the following day. Aligning the hour first would let a later
    // carry disturb it.
    if (g != 1 && !ZelCalendarEventAlignField_(c, ZEL_DATETIME_FIELD_SECOND, s->second, 60, direction))
        return false;
    if (g > 2 && !ZelCalendarEventAlignField_(c, ZEL_DATETIME_FIELD_MINUTE, s->minute, 60, direction))
        return false;
    if (g > 3 && !ZelCalendarEventAlignField_(c, ZEL_DATETIME_FIELD_HOUR, s->hour, 24, direction))
        return false;
    if (g == 5 && !ZelCalendarEventAlignField_(c, ZEL_DATETIME_FIELD_DAY_OF_WEEK,
                                               ZelDateTimeGetField(s, ZEL_DATETIME_FIELD_DAY_OF_WEEK), 7, direction))
        return false;
    if (g == 6 && !ZelCalendarEventAlignDayOfMonth_(c, s->day, direction))
        return false;
    if (g == 7 && !ZelCalendarEventAlignDayOfYear_(c, s->month, s->day, direction))
        return false;
    // Aligning backward can cross the start even though the value lay after it before, so the
    // limit is checked once more.
    if (direction == kBackward_ && ZelCalendarFrameLess_(c, s))
        return false;
    return true;
}

// Numbers the week that contains the date, with Sunday as weekday 0; day 0 was a Thursday, hence
// the 4. The date is first moved back to the start of its week. With weeks starting on Monday, 1
// January 1970 goes back to day -3 and gives x = -6 and index -1, while Monday 5 January gives x =
// 1 and index 0. Only differences between two indexes are used.
static int64_t ZelCalendarEventGetWeekIndex_(const ZelDateTime* v, int32_t weekStart)
{
    int64_t days = ZelCalendarDaysSince1970(v->year, v->month, v->day);
    int32_t weekday = (int32_t)(((days + 4) % 7 + 7) % 7);
    int32_t d = weekStart - weekday;
    days += d <= 0 ? d : d - 7;
    /* Floor division: weeks before 1970 keep their spacing. */
    int64_t x = days + weekStart - 4;
    return x >= 0 ? x / 7 : -((-x + 6) / 7);
}

// Counts calendar units between the start and c, not elapsed time: for a monthly rule, 31 January
// to 1 February is already 1. ZelCalendarEventMatchesRule_ accepts only multiples of the interval,
// so an interval of 2 keeps the indexes 0, 2, 4 and so on.
static int64_t ZelCalendarEventGetPeriodIndex_(const ZelCalendarEvent* self, const ZelDateTime* c)
{
    const ZelDateTime* s = &self->expansionStart;
    int64_t cd = ZelCalendarDaysSince1970(c->year, c->month, c->day);
    int64_t sd = ZelCalendarDaysSince1970(s->year, s->month, s->day);
    switch (self->rule.frequency)
    {
    case ZEL_RECURRENCE_SECONDLY:
        return (cd * 86400 + c->hour * 3600 + c->minute * 60 + c->second) -
               (sd * 86400 + s->hour * 3600 + s->minute * 60 + s->second);
    case ZEL_RECURRENCE_MINUTELY:
        return (cd * 1440 + c->hour * 60 + c->minute) - (sd * 1440 + s->hour * 60 + s->minute);
    case ZEL_RECURRENCE_HOURLY: return (cd * 24 + c->hour) - (sd * 24 + s->hour);
    case ZEL_RECURRENCE_DAILY: return cd - sd;
    case ZEL_RECURRENCE_WEEKLY:
        return ZelCalendarEventGetWeekIndex_(c, self->rule.weekStart) -
               ZelCalendarEventGetWeekIndex_(s, self->rule.weekStart);
    case ZEL_RECURRENCE_MONTHLY:
        return ((int64_t)c->year * 12 + c->month - 1) - ((int64_t)s->year * 12 + s->month - 1);
    case ZEL_RECURRENCE_YEARLY: return (int64_t)c->year - s->year;
    default: return 0;
    }
}

// An empty list is no restriction. Entries are stored unsigned but may stand for negative numbers
// that count from the end: with a maximum of 30, -1 becomes 30 and -30 becomes 1.
static bool ZelCalendarListHas_(const ZelVector_ZelUint* list, int32_t value, int32_t actualMaximum)
{
    if (ZelVectorSize(list) == 0)
        return true;
    for (const uint32_t* p = list->begin; p != list->end; ++p)
    {
        int32_t entry = (int32_t)*p;
        if (entry < 0)
            entry = actualMaximum + 1 + entry;
        if (entry == value)
            return true;
    }
    return false;
}

// A position of 0 accepts each such weekday; otherwise it picks the nth one from the front or, if
// negative, from the back. It counts within the month for monthly rules and for yearly ones with
// byMonth but no byWeekNo, and within the year for yearly rules with neither list. Elsewhere a
// position has no meaning, so an error is logged and the entry does not match.
static bool MatchesIndividualByDay(const ZelCalendarEvent* self, const ZelWeekdayNum* entry, ZelDateTime* c,
                                   int32_t weekday)
{
    if (entry->weekday != weekday)
        return false;
    if (entry->position == 0)
        return true;
    int32_t index, length;
    const ZelRecurrenceRule* rule = &self->rule;
    if (rule->frequency == ZEL_RECURRENCE_MONTHLY ||
        (rule->frequency == ZEL_RECURRENCE_YEARLY && ZelVectorSize(&rule->byWeekNo) == 0 &&
         ZelVectorSize(&rule->byMonth) != 0))
    {
        index = c->day;
        length = ZelCalendarDaysInMonth(c->year, c->month);
    }
    else if (rule->frequency == ZEL_RECURRENCE_YEARLY && ZelVectorSize(&rule->byWeekNo) == 0)
    {
        index = ZelDateTimeGetField(c, ZEL_DATETIME_FIELD_DAY_OF_YEAR);
        length = ZelDateTimeGetFieldActualMaximum(c, ZEL_DATETIME_FIELD_DAY_OF_YEAR);
    }
    else
    {
        if (rule->frequency == ZEL_RECURRENCE_YEARLY)
            ZEL_CALENDAR_ERROR_("BYDAY has a day position in a recurrence with BYWEEKNO");
        else
            ZEL_CALENDAR_ERROR_("BYDAY has a day position in non-MONTHLY or YEARLY recurrence");
        return false;
    }
    // Day 15 of a 31-day month is the (15 - 1) / 7 + 1 = third of its weekday. Counted from the
    // end, day 25 gives (31 - 25) / 7 + 1 = 1, the last one, and matches position -1.
    if (entry->position > 0)
        return entry->position == (index - 1) / 7 + 1;
    return -entry->position == (length - index) / 7 + 1;
}

static bool ZelCalendarEventMatchesByDay_(const ZelCalendarEvent* self, ZelDateTime* c)
{
    const ZelVector_ZelWeekdayNum* list = &self->rule.byDay;
    if (ZelVectorSize(list) == 0)
        return true;
    int32_t weekday = ZelDateTimeGetField(c, ZEL_DATETIME_FIELD_DAY_OF_WEEK);
    for (const ZelWeekdayNum* p = list->begin; p != list->end; ++p)
        if (MatchesIndividualByDay(self, p, c, weekday))
            return true;
    return false;
}

// Expects c in the frame. The interval and all the lists act as filters that must agree; none of
// them generates dates, which is why the walk has to offer candidates at the rule's granularity.
static bool ZelCalendarEventMatchesRule_(ZelCalendarEvent* self, ZelDateTime* c)
{
    const ZelRecurrenceRule* rule = &self->rule;
    if (self->lastOccurrenceKnown && ZelCalendarFrameLess_(&self->lastOccurrence, c))
        return false;
    int64_t index = ZelCalendarEventGetPeriodIndex_(self, c);
    if (index % rule->interval != 0)
        return false;
    if (!ZelCalendarListHas_(&rule->bySecond, c->second, 60) || !ZelCalendarListHas_(&rule->byMinute, c->minute, 59) ||
        !ZelCalendarListHas_(&rule->byHour, c->hour, 23))
        return false;
    if (!ZelCalendarEventMatchesByDay_(self, c))
        return false;
    if (!ZelCalendarListHas_(&rule->byMonthDay, c->day, ZelCalendarDaysInMonth(c->year, c->month)))
        return false;
    // The emptiness test comes first so that the day of the year and its maximum are computed only
    // for rules that use this list.
    if (ZelVectorSize(&rule->byYearDay) != 0 &&
        !ZelCalendarListHas_(&rule->byYearDay, ZelDateTimeGetField(c, ZEL_DATETIME_FIELD_DAY_OF_YEAR),
                             ZelDateTimeGetFieldActualMaximum(c, ZEL_DATETIME_FIELD_DAY_OF_YEAR)))
        return false;
    if (ZelVectorSize(&rule->byWeekNo) != 0)
    {
        // The week number depends on the week settings of the date-time itself. The rule's week
        // start and the start's minimal days are lent to c for this one lookup, then its own
        // values are put back so that the walk goes on unchanged.
        int32_t weekStart = c->weekStart, minimalDays = c->minimalDaysInFirstWeek;
        c->weekStart = rule->weekStart;
        c->minimalDaysInFirstWeek = self->expansionStart.minimalDaysInFirstWeek;
        int32_t week = ZelDateTimeGetField(c, ZEL_DATETIME_FIELD_WEEK_OF_YEAR);
        c->weekStart = weekStart;
        c->minimalDaysInFirstWeek = minimalDays;
        /* The actual maximum of the week of year is not computed: negative entries never match. */
        if (!ZelCalendarListHas_(&rule->byWeekNo, week, -1 - 53))
            return false;
    }
    return ZelCalendarListHas_(&rule->byMonth, c->month, 12);
}

// Looks for the COUNT-th rule match by counting from the start. Success only means that the scan
// ran: whether the match was found is told by lastOccurrenceKnown. A later limit makes the scan
// begin again at the start, and exception dates are not consulted, so an excluded occurrence uses
// up one of the COUNT.
static ZelBool ZelCalendarEventCountOccurrences_(ZelCalendarEvent* self, ZelTime until)
{
    if (self->countScannedUpTo >= until)
        return ZEL_TRUE;
    self->countScannedUpTo = until;
    // Cleared before the walk because the candidate and match functions both honour it, and an
    // older bound would cut this scan short.
    self->lastOccurrenceKnown = 0;
    ZelCalendarScratch_ limit, c;
    bool bounded = until != ZEL_TIME_INFINITE;
    if ((bounded && (!limit.FromInstant(until, ZelDateTimeGetTimezone(&self->period.start)) ||
                     !ZelCalendarToFrame_(&limit.value))) ||
        !c.Copy(&self->expansionStart))
        return ZEL_FALSE;
    int32_t count = 0;
    ZelCalendarBudget_ budget;
    ZelCalendarBudgetInit_(&budget);
    while (!(bounded && ZelCalendarFrameLess_(&limit.value, &c.value)) && ZelCalendarBudgetSpend_(&budget))
    {
        /* The aligned candidate is tested even past the limit: the COUNT-th occurrence may lie there, and
           without it an EXDATE on it would let the rule run on. */
        if (!ZelCalendarEventNextCandidate_(self, &c.value, kForward_) || !ZelCalendarHasInstant_(&c.value))
            break;
        // A daily rule with COUNT 3 from 1 January matches on the 1st, 2nd and 3rd; the third
        // match stores 3 January as the last occurrence and ends the scan.
        if (ZelCalendarEventMatchesRule_(self, &c.value) && ++count == self->rule.count)
        {
            if (ZelDateTimeAssign(&self->lastOccurrence, &c.value) == NULL)
                return ZEL_FALSE;
            self->lastOccurrenceKnown = 1;
            return ZEL_TRUE;
        }
        // One second is the finest step a rule can ask for, so moving on by it leaves the current
        // candidate without passing over the next.
        if (!ZelDateTimeAddToField(&c.value, ZEL_DATETIME_FIELD_SECOND, 1))
            break;
    }
    return ZEL_TRUE;
}

/* Predecessor of a set node (the last node for End); NULL before the first. */
template <typename T>
static ZelTreeNode<T>* ZelCalendarTreePrevious_(ZelSet<T>* tree, ZelTreeNode<T>* n)
{
    // The end position is handled first, as the node before it is simply the last one. Otherwise
    // the predecessor is the rightmost node of the left subtree or, without one, the first
    // ancestor reached from its right side. The link field points at the parent's slot that holds
    // the node, which is how a left child is recognized.
    if (n == ZelTreeEnd(tree))
        return ZelTreeSize(tree) != 0 ? ZelTreeLast(tree) : NULL;
    if (n->left != NULL)
    {
        n = n->left;
        while (n->right != NULL)
            n = n->right;
        return n;
    }
    while (n->parent != ZelTreeEnd(tree) && n->link == &n->parent->left)
        n = n->parent;
    return n->parent != ZelTreeEnd(tree) ? n->parent : NULL;
}

/* The nearest RDATE from q in the direction, skipping EXDATEs; a bare one takes the event's duration. */
static bool ZelCalendarEventFindRecurrenceDate_(ZelCalendarEvent* self, const ZelDateTime* from, int direction,
                                                bool inclusive, ZelCalendarPeriod* found)
{
    ZelTree_ZelCalendarPeriod* set = &self->recurrenceDates;
    if (ZelTreeSize(set) == 0)
        return false;
    ZelCalendarPeriod key;
    if (ZelCalendarPeriodConstruct(&key, from, NULL) == NULL)
        return false;
    bool ok = false;
    for (;;)
    {
        ZelTreeNode<ZelCalendarPeriod>* n;
        if (direction == kForward_)
        {
            // The lower bound is the first start not before the key, the upper bound the first one
            // after it. Forward uses them directly. Backward takes the node before the opposite
            // bound: before the upper bound lies the last start at or before the key, and before
            // the lower bound the last one strictly earlier.
            n = inclusive ? ZelTreeLowerBound(set, &key) : ZelTreeUpperBound(set, &key);
            if (n == ZelTreeEnd(set))
                n = NULL;
        }
        else
        {
            n = inclusive ? ZelTreeUpperBound(set, &key) : ZelTreeLowerBound(set, &key);
            n = ZelCalendarTreePrevious_(set, n);
        }
        if (n == NULL)
            break;
        // The key moves one second past the excluded date and the search is repeated. It becomes
        // inclusive because the new second has not been looked at yet. Changing the key's start
        // alone is enough, as only starts are compared.
        if (ZelCalendarEventIsExcluded_(self, &n->element.start))
        {
            if (ZelDateTimeAssign(&key.start, &n->element.start) == NULL ||
                !ZelDateTimeAddToField(&key.start, ZEL_DATETIME_FIELD_SECOND, direction))
                break;
            inclusive = true;
            continue;
        }
        if (ZelCalendarPeriodAssign(found, &n->element) == NULL)
            break;
        // The bare date receives the event's length as it is now. If the event has no length
        // either, nothing is reported, in line with the rule occurrences: an event without an end
        // occurs only at its own start.
        if (found->noEnd)
        {
            if (!ZelCalendarEventHasDuration_(self))
                break;
            if (!ZelCalendarPeriodSetDuration(found, &self->period.duration))
                break;
        }
        ok = true;
        break;
    }
    ZelCalendarPeriodDestruct(&key);
    return ok;
}

/* The occurrence that candidate c (in the event's zone) stands for. */
static bool ZelCalendarEventOccurrenceAt_(ZelCalendarEvent* self, ZelDateTime* c, ZelCalendarPeriod* out)
{
    // The first occurrence is the stored period itself, so an explicit end is returned just as it
    // was set.
    if (ZelDateTimeEqual(c, &self->period.start))
        return ZelCalendarPeriodAssign(out, &self->period) != NULL;
    if (!ZelCalendarEventHasDuration_(self))
        return false;
    // Setting the duration turns an explicit end into a derived one, and setting the start then
    // carries the end along: a period from 09:00 to 10:00 recurring the next day ends at 10:00 on
    // that day.
    return ZelCalendarPeriodAssign(out, &self->period) != NULL &&
           ZelCalendarPeriodSetDuration(out, &self->period.duration) && ZelCalendarPeriodSetStart(out, c);
}

/* Steps one second in the direction and finds the following candidate. */
static bool ZelCalendarEventStep_(ZelCalendarEvent* self, ZelDateTime* c, int direction)
{
    // Without the one-second step the search would return the same candidate again, since c is
    // already aligned.
    return ZelDateTimeAddToField(c, ZEL_DATETIME_FIELD_SECOND, direction) &&
           ZelCalendarEventNextCandidate_(self, c, direction) && (direction == kBackward_ || ZelCalendarHasInstant_(c));
}

/* q: the query instant in the event start's zone, with the rule's week start. Occurrences start on
   whole seconds, so a query between two seconds starts from the one in its direction. */
static bool ZelCalendarEventQueryDate_(ZelCalendarEvent* self, ZelTime instant, ZelCalendarScratch_* q,
                                       int direction = kBackward_, bool* rounded = NULL)
{
    // The remainder takes the sign of the instant, so a negative one is lifted to give the
    // distance above the second below. For -1.5 seconds it is -0.5, lifted to 0.5; subtracting
    // gives -2, and forward then adds one second to reach -1. Both steps are checked for overflow,
    // and the query fails if the rounded instant cannot be held.
    int64_t below = instant % 1000000000;
    if (below < 0)
        below += 1000000000;
    if (rounded != NULL)
        *rounded = below != 0;
    if (below != 0 && (__builtin_sub_overflow(instant, below, &instant) ||
                       (direction == kForward_ && __builtin_add_overflow(instant, (int64_t)1000000000, &instant))))
        return false;
    if (!q->FromInstant(instant, ZelDateTimeGetTimezone(&self->period.start)))
        return false;
    if (self->rule.frequency != ZEL_RECURRENCE_NONE)
        q->value.weekStart = self->rule.weekStart;
    return true;
}

// Finds the nearest occurrence in one direction among the start, the rule and the extra dates. The
// nearest extra date is fetched first and serves as a rival: the start is considered on its own,
// then rule candidates are walked until one matches and is not excluded, or until the walk passes
// the extra date. The output is assigned only once an occurrence has been chosen.
static ZelBool ZelCalendarEventFindOccurrence_(ZelCalendarEvent* self, ZelTime instant, int direction,
                                               bool inclusive, ZelCalendarPeriod* out)
{
    if (instant == ZEL_TIME_INFINITE || !ZelCalendarEventPrepareExpansion_(self, instant))
        return ZEL_FALSE;
    ZelCalendarScratch_ q, rStart;
    bool rounded = false;
    if (!ZelCalendarEventQueryDate_(self, instant, &q, direction, &rounded))
        return ZEL_FALSE;
    /* A rounded query already lies strictly beyond the instant. */
    if (rounded)
        inclusive = true;
    ZelCalendarPeriod r;
    if (ZelCalendarPeriodConstructDefault(&r) == NULL)
        return ZEL_FALSE;
    // This lookup needs the query in the event's zone, so it has to happen before the conversion
    // to the frame below.
    bool haveR = ZelCalendarEventFindRecurrenceDate_(self, &q.value, direction, inclusive, &r);
    ZelBool result = ZEL_FALSE;
    bool startExcluded = ZelCalendarEventIsExcluded_(self, &self->period.start);
    // The single-pass loop lets each exit leave by a break, so the scratch period is destructed in
    // one place.
    do
    {
        // An exclusive query is moved one second in its direction, after which the rest of the
        // search can treat its position as included.
        if (!ZelCalendarToFrame_(&q.value) ||
            (!inclusive && !ZelDateTimeAddToField(&q.value, ZEL_DATETIME_FIELD_SECOND, direction)))
            break;
        if (haveR && (!rStart.Copy(&r.start) || !ZelCalendarToFrame_(&rStart.value)))
            break;
        ZelDateTime* s = &self->expansionStart;
        // The start counts as an occurrence even if the rule does not match it. It is therefore
        // answered here without a rule test, unless an exception date removes it.
        if (ZelCalendarFrameLess_(&q.value, s))
        {
            if (direction == kBackward_)
                break;
            if (!startExcluded)
            {
                result = ZelCalendarPeriodAssign(out, &self->period) != NULL;
                break;
            }
        }
        else if (!startExcluded && !ZelCalendarFrameLess_(s, &q.value))
        {
            result = ZelCalendarPeriodAssign(out, &self->period) != NULL;
            break;
        }
        if (self->rule.frequency == ZEL_RECURRENCE_NONE)
        {
            /* Backward, the start itself may lie nearer than an RDATE. */
            if (direction == kBackward_ && !startExcluded &&
                (!haveR || ZelCalendarFrameLess_(&rStart.value, s)))
                result = ZelCalendarPeriodAssign(out, &self->period) != NULL;
            else if (haveR)
                result = ZelCalendarPeriodAssign(out, &r) != NULL;
            break;
        }
        ZelCalendarScratch_ c;
        if (!c.Copy(&q.value))
            break;
        bool have = ZelCalendarEventNextCandidate_(self, &c.value, direction) &&
                    (direction == kBackward_ || ZelCalendarHasInstant_(&c.value));
        ZelCalendarBudget_ budget;
        ZelCalendarBudgetInit_(&budget);
        for (;;)
        {
            // Testing have separates running out of candidates from running out of budget. In the
            // second case an untested occurrence may still lie nearer than the start, so the start
            // is not offered as the answer.
            if (!have || !ZelCalendarBudgetSpend_(&budget))
            {
                /* Backward past every rule occurrence the start still counts, as it does forward. */
                if (direction == kBackward_ && !startExcluded && have == false &&
                    (!haveR || ZelCalendarFrameLess_(&rStart.value, s)))
                    result = ZelCalendarPeriodAssign(out, &self->period) != NULL;
                else if (haveR)
                    result = ZelCalendarPeriodAssign(out, &r) != NULL;
                break;
            }
            // Once the walk has passed the extra date, nothing nearer can follow. If both fall on
            // the same second the candidate is tested first, so a matching rule occurrence wins
            // over the extra date.
            if (haveR && (direction == kForward_ ? ZelCalendarFrameLess_(&rStart.value, &c.value)
                                                 : ZelCalendarFrameLess_(&c.value, &rStart.value)))
            {
                result = ZelCalendarPeriodAssign(out, &r) != NULL;
                break;
            }
            if (ZelCalendarEventMatchesRule_(self, &c.value))
            {
                // The exception lookup and the result need the event's zone, while the rule test
                // and the stepping need the frame. The value is therefore converted here and
                // turned back below only if the walk continues.
                if (!ZelCalendarEventToZone_(self, &c.value))
                    break;
                if (!ZelCalendarEventIsExcluded_(self, &c.value))
                {
                    result = ZelCalendarEventOccurrenceAt_(self, &c.value, out);
                    break;
                }
                /* An excluded occurrence still counts: when it may be the COUNT-th, the count must reach it
                   before the walk goes on, or the rule would run past its COUNT. */
                if (direction == kForward_ && self->rule.count >= 1 && !self->lastOccurrenceKnown &&
                    !ZelCalendarEventCountOccurrences_(self, ZelDateTimeGetWallTime(&c.value)))
                    break;
                if (!ZelCalendarToFrame_(&c.value))
                    break;
            }
            have = ZelCalendarEventStep_(self, &c.value, direction);
        }
    } while (false);
    ZelCalendarPeriodDestruct(&r);
    return result;
}

ZelBool ZelCalendarEventGetNextOccurrence(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive,
                                          ZelCalendarPeriod* occurrence)
{
    return ZelCalendarEventFindOccurrence_(self, instant, kForward_, inclusive, occurrence);
}

ZelBool ZelCalendarEventGetPreviousOccurrence(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive,
                                              ZelCalendarPeriod* occurrence)
{
    return ZelCalendarEventFindOccurrence_(self, instant, kBackward_, inclusive, occurrence);
}

static ZelTime ZelCalendarEventOccurrenceWallTime_(ZelCalendarEvent* self, ZelTime instant, int direction,
                                                   ZelBool inclusive)
{
    ZelCalendarPeriod found;
    if (ZelCalendarPeriodConstructDefault(&found) == NULL)
        return ZEL_TIME_INFINITE;
    // ZEL_TIME_INFINITE covers both the absence of an occurrence and a failed search; a caller
    // that needs the period itself uses the functions above.
    ZelTime t = ZelCalendarEventFindOccurrence_(self, instant, direction, inclusive, &found)
                    ? ZelDateTimeGetWallTime(&found.start)
                    : ZEL_TIME_INFINITE;
    ZelCalendarPeriodDestruct(&found);
    return t;
}

ZelTime ZelCalendarEventGetNextOccurrenceWallTime(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive)
{
    return ZelCalendarEventOccurrenceWallTime_(self, instant, kForward_, inclusive);
}

ZelTime ZelCalendarEventGetPreviousOccurrenceWallTime(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive)
{
    return ZelCalendarEventOccurrenceWallTime_(self, instant, kBackward_, inclusive);
}

/* Whether a rule occurrence (not an EXDATE) starts in the walk from `from` in the direction while
   `keepGoing` holds for the candidate. */
template <typename KeepGoing>
static bool ZelCalendarEventWalk_(ZelCalendarEvent* self, const ZelDateTime* from, int direction, KeepGoing keepGoing)
{
    ZelCalendarScratch_ c;
    if (!c.Copy(from))
        return false;
    bool have = ZelCalendarEventNextCandidate_(self, &c.value, direction);
    ZelCalendarBudget_ budget;
    ZelCalendarBudgetInit_(&budget);
    // The condition is asked before the rule test, and the first candidate that fails it ends the
    // walk. It must therefore be one that stays false once it has become false in that direction.
    while (have && (direction == kBackward_ || ZelCalendarHasInstant_(&c.value)) && keepGoing(&c.value) &&
           ZelCalendarBudgetSpend_(&budget))
    {
        if (ZelCalendarEventMatchesRule_(self, &c.value))
        {
            if (!ZelCalendarEventToZone_(self, &c.value))
                return false;
            if (!ZelCalendarEventIsExcluded_(self, &c.value))
                return true;
            if (!ZelCalendarToFrame_(&c.value))
                return false;
        }
        have = ZelDateTimeAddToField(&c.value, ZEL_DATETIME_FIELD_SECOND, direction) &&
               ZelCalendarEventNextCandidate_(self, &c.value, direction);
    }
    return false;
}

/* Whether a candidate's occurrence, starting at c in the frame, ends after `limit` (frame). */
static bool ZelCalendarEventEndsAfter_(ZelCalendarEvent* self, ZelDateTime* c, ZelDateTime* limit)
{
    // The copy only provides a constructed date-time for the addition to write into. If the end
    // cannot be computed the answer is false, which also ends the walk that asks.
    ZelCalendarScratch_ end;
    if (!end.Copy(c) || !ZelDurationAddToDateTime(&self->period.duration, c, &end.value))
        return false;
    return ZelCalendarFrameLess_(limit, &end.value);
}

// An occurrence covers its start but not its end: one from 09:00 to 10:00 is active at 09:00 and
// no longer at 10:00. The checks go from cheap to costly: the event's own period, the nearest
// extra date, then a walk through the rule. An event without an end stays active from its start
// on, unless the start is excluded.
ZelBool ZelCalendarEventIsActiveAt(ZelCalendarEvent* self, ZelTime instant)
{
    if (instant == ZEL_TIME_INFINITE || !ZelCalendarEventPrepareExpansion_(self, instant))
        return ZEL_FALSE;
    ZelTime start = ZelCalendarPeriodGetStartWallTime(&self->period);
    if (start == ZEL_TIME_INFINITE || instant < start)
        return ZEL_FALSE;
    bool startExcluded = ZelCalendarEventIsExcluded_(self, &self->period.start);
    if (!startExcluded && (self->period.noEnd || instant < ZelCalendarPeriodGetEndWallTime(&self->period)))
        return ZEL_TRUE;
    ZelCalendarScratch_ q;
    if (!ZelCalendarEventQueryDate_(self, instant, &q))
        return ZEL_FALSE;
    ZelCalendarPeriod r;
    if (ZelCalendarPeriodConstructDefault(&r) == NULL)
        return ZEL_FALSE;
    bool covered = ZelCalendarEventFindRecurrenceDate_(self, &q.value, kBackward_, true, &r) &&
                   instant < ZelCalendarPeriodGetEndWallTime(&r);
    ZelCalendarPeriodDestruct(&r);
    if (covered)
        return ZEL_TRUE;
    // Without a duration the rule adds no occurrences beyond the start, so there is nothing to
    // walk.
    if (!ZelCalendarEventHasDuration_(self) || self->rule.frequency == ZEL_RECURRENCE_NONE ||
        !ZelCalendarToFrame_(&q.value))
        return ZEL_FALSE;
    // Rule occurrences share one length, so once a candidate has ended by the queried second, the
    // earlier ones have too and the walk can stop. With one-hour occurrences and a query at 12:30,
    // the walk gives up at a candidate starting at 11:30.
    return ZelCalendarEventWalk_(self, &q.value, kBackward_,
                                 [&](ZelDateTime* c) { return ZelCalendarEventEndsAfter_(self, c, &q.value); });
}

// Each source is asked two questions: is something still running at the beginning of the range,
// and does something start later but before its end. The expansion is prepared for the end of the
// range so that a COUNT is scanned far enough to cover all of it.
ZelBool ZelCalendarEventOccursBetween(ZelCalendarEvent* self, ZelTime from, ZelTime to)
{
    if (from == ZEL_TIME_INFINITE || !ZelCalendarEventPrepareExpansion_(self, to))
        return ZEL_FALSE;
    ZelTime start = ZelCalendarPeriodGetStartWallTime(&self->period);
    if (start == ZEL_TIME_INFINITE || to < start)
        return ZEL_FALSE;
    bool startExcluded = ZelCalendarEventIsExcluded_(self, &self->period.start);
    if (!startExcluded && (self->period.noEnd || from < ZelCalendarPeriodGetEndWallTime(&self->period)))
        return ZEL_TRUE;
    ZelCalendarScratch_ f, g;
    if (!ZelCalendarEventQueryDate_(self, from, &f, kBackward_))
        return ZEL_FALSE;
    ZelCalendarPeriod r;
    if (ZelCalendarPeriodConstructDefault(&r) == NULL)
        return ZEL_FALSE;
    // The scratch period is used for both lookups, which works because each result is read before
    // the next call overwrites it.
    bool met = (ZelCalendarEventFindRecurrenceDate_(self, &f.value, kBackward_, true, &r) &&
                from < ZelCalendarPeriodGetEndWallTime(&r)) ||
               (ZelCalendarEventFindRecurrenceDate_(self, &f.value, kForward_, true, &r) &&
                ZelCalendarPeriodGetStartWallTime(&r) < to);
    ZelCalendarPeriodDestruct(&r);
    if (met)
        return ZEL_TRUE;
    if (!ZelCalendarEventHasDuration_(self) || self->rule.frequency == ZEL_RECURRENCE_NONE ||
        !ZelCalendarToFrame_(&f.value))
        return ZEL_FALSE;
    bool toBounded = to != ZEL_TIME_INFINITE;
    // The end of the range is rounded up to a whole second, so that candidates within its last
    // partial second still compare as earlier: with an end at 10.5 seconds the limit is 11, and a
    // candidate at 10 counts. An infinite end sets no limit.
    if (toBounded && (!ZelCalendarEventQueryDate_(self, to, &g, kForward_) || !ZelCalendarToFrame_(&g.value)))
        return ZEL_FALSE;
    // The backward walk catches an occurrence that began before the range and reaches into it; the
    // forward walk below then looks for one that starts inside it.
    if (ZelCalendarEventWalk_(self, &f.value, kBackward_,
                              [&](ZelDateTime* c) { return ZelCalendarEventEndsAfter_(self, c, &f.value); }))
        return ZEL_TRUE;
    return ZelCalendarEventWalk_(self, &f.value, kForward_,
                                 [&](ZelDateTime* c) { return !toBounded || ZelCalendarFrameLess_(c, &g.value); });
}
