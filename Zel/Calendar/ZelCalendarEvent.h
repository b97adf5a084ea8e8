/*
 * Declares a C-style value type for a span of time and a recurring event built around one such
 * span. The event joins its base period with a recurrence rule, a tree of extra periods and a tree
 * of excluded date-times, and the occurrence queries draw on that schedule. Both types follow an
 * explicit lifecycle: construct in storage the caller supplies, then use, copy or assign, then
 * destruct. The period also gets element traits, which let the generic set and vector hold it, and
 * the event relies on that set. Queries take a mutable event because they keep search progress
 * inside it.
 */
#ifndef ZEL_CALENDAR_ZELCALENDAREVENT_H
#define ZEL_CALENDAR_ZELCALENDAREVENT_H

#include "Zel/Calendar/ZelDuration.h"
#include "Zel/Calendar/ZelRecurrenceRule.h"

/* A start with an end, a duration, or neither (a bare date-time). Periods order by their start. */
typedef struct ZelCalendarPeriod
{
    ZelDateTime start;
    ZelDateTime end;
    /* Storage for both end and duration exists in every period, whichever form it has, so the
       presence of a field says nothing about which one was given. */
    ZelDuration duration;
    /* Together with endFromDuration this tells apart the three forms named above the type. Code
       that reads end or duration directly has to consult these flags first; the getters are the
       simpler route. */
    uint8_t noEnd;
    uint8_t endFromDuration;
} ZelCalendarPeriod;

/* Out parameters of type ZelDateTime, ZelDuration and ZelCalendarPeriod are constructed storage. */
ZelCalendarPeriod* ZelCalendarPeriodConstructDefault(ZelCalendarPeriod* self);
/* Construct functions expect raw storage, while Assign expects a period that is already
   constructed. Pair each construction with one ZelCalendarPeriodDestruct. */
ZelCalendarPeriod* ZelCalendarPeriodConstructAt(ZelCalendarPeriod* self, const ZelDateTime* at);
ZelCalendarPeriod* ZelCalendarPeriodConstructFromEnds(ZelCalendarPeriod* self, const ZelDateTime* start,
                                                      const ZelDateTime* end);
ZelCalendarPeriod* ZelCalendarPeriodConstruct(ZelCalendarPeriod* self, const ZelDateTime* start,
                                              const ZelDuration* duration);
ZelCalendarPeriod* ZelCalendarPeriodConstructFromString(ZelCalendarPeriod* self, const ZelString* text,
                                                        const ZelSharedPtr* zone, ZelBool allowBare);
ZelCalendarPeriod* ZelCalendarPeriodConstructFromCStr(ZelCalendarPeriod* self, const char* text,
                                                      const ZelSharedPtr* zone, ZelBool allowBare);
ZelCalendarPeriod* ZelCalendarPeriodConstructCopy(ZelCalendarPeriod* self, const ZelCalendarPeriod* other);
ZelCalendarPeriod* ZelCalendarPeriodAssign(ZelCalendarPeriod* self, const ZelCalendarPeriod* other);
void ZelCalendarPeriodDestruct(ZelCalendarPeriod* self);

ZelBool ZelCalendarPeriodEqual(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b);
/* Ordering looks at the start alone, so it is coarser than a comparison of whole periods. A period
   from 09:00 to 10:00 and one from 09:00 to 11:00 are neither less than the other, and an ordered
   container keyed on this function sees them as equivalent. */
ZelBool ZelCalendarPeriodLess(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b);

ZelBool ZelCalendarPeriodGetStart(const ZelCalendarPeriod* self, ZelDateTime* start);
/* The wall time getters return the value itself, so unlike the ZelBool getters they have no
   separate success result. */
ZelTime ZelCalendarPeriodGetStartWallTime(const ZelCalendarPeriod* self);
ZelBool ZelCalendarPeriodGetStartString(const ZelCalendarPeriod* self, ZelString* string);
ZelBool ZelCalendarPeriodSetStart(ZelCalendarPeriod* self, const ZelDateTime* start);
/* The text setters of a period take no zone, in contrast to its text constructors and to the
   event's text setters for start and end. */
ZelBool ZelCalendarPeriodSetStartString(ZelCalendarPeriod* self, const ZelString* text);
ZelBool ZelCalendarPeriodSetStartCStr(ZelCalendarPeriod* self, const char* text);
ZelBool ZelCalendarPeriodHasEnd(const ZelCalendarPeriod* self);
ZelBool ZelCalendarPeriodGetDuration(const ZelCalendarPeriod* self, ZelDuration* duration);
ZelBool ZelCalendarPeriodGetDurationString(const ZelCalendarPeriod* self, ZelString* string);
ZelBool ZelCalendarPeriodSetDuration(ZelCalendarPeriod* self, const ZelDuration* duration);
ZelBool ZelCalendarPeriodSetDurationString(ZelCalendarPeriod* self, const ZelString* text);
ZelBool ZelCalendarPeriodSetDurationCStr(ZelCalendarPeriod* self, const char* text);
ZelBool ZelCalendarPeriodGetEnd(const ZelCalendarPeriod* self, ZelDateTime* end);
ZelTime ZelCalendarPeriodGetEndWallTime(const ZelCalendarPeriod* self);
ZelBool ZelCalendarPeriodGetEndString(const ZelCalendarPeriod* self, ZelString* string);
ZelBool ZelCalendarPeriodSetEnd(ZelCalendarPeriod* self, const ZelDateTime* end);
ZelBool ZelCalendarPeriodSetEndString(ZelCalendarPeriod* self, const ZelString* text);
ZelBool ZelCalendarPeriodSetEndCStr(ZelCalendarPeriod* self, const char* text);
/* Hands out a pointer to a shared pointer, not a new reference. A caller that needs the zone for
   longer should copy the ZelSharedPtr. */
const ZelSharedPtr* ZelCalendarPeriodGetTimezone(const ZelCalendarPeriod* self);
ZelBool ZelCalendarPeriodSetTimezone(ZelCalendarPeriod* self, const ZelSharedPtr* zone);
ZelBool ZelCalendarPeriodGetString(const ZelCalendarPeriod* self, ZelString* string);
ZelBool ZelCalendarPeriodSetString(ZelCalendarPeriod* self, const ZelString* text, ZelBool allowBare);
ZelBool ZelCalendarPeriodSetCStr(ZelCalendarPeriod* self, const char* text, ZelBool allowBare);

/* This specialization has to come before the first use that instantiates the containers for
   periods. The event's recurrenceDates member is such a use, as it needs the complete set type. */
template <>
struct ZelElementTraits<ZelCalendarPeriod>
    : ZelRecordElementTraits<ZelCalendarPeriod, ZelCalendarPeriodConstructCopy, ZelCalendarPeriodAssign,
                             ZelCalendarPeriodDestruct>
{
    static ZelBool Less(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b) { return ZelCalendarPeriodLess(a, b); }
    static ZelBool Equal(const ZelCalendarPeriod* a, const ZelCalendarPeriod* b)
    {
        return ZelCalendarPeriodEqual(a, b);
    }
};

typedef ZelSet<ZelCalendarPeriod> ZelTree_ZelCalendarPeriod;
typedef ZelVector<ZelCalendarPeriod> ZelVector_ZelCalendarPeriod;

/* DTSTART with DTEND or DURATION, RRULE, RDATE and EXDATE, and the state of the occurrence search.
   Holds trees: the record must not move once constructed. */
typedef struct ZelCalendarEvent
{
    /* The base span: the event's start and its end or duration. */
    ZelCalendarPeriod period;
    ZelRecurrenceRule rule;
    /* Elements are periods, not plain date-times, so an added date can carry a length of its own. */
    ZelTree_ZelCalendarPeriod recurrenceDates;
    /* Exclusions are bare date-times and have no length, so they can identify an occurrence only
       by a point in time. */
    ZelTree_ZelDateTime exceptionDates;
    /* From here down the fields are search state derived from the schedule above. Results kept
       across a change to the start, rule or date trees would describe the old schedule. */
    ZelDateTime expansionStart;
    ZelDateTime lastOccurrence;
    /* Progress of the COUNT scan. A COUNT limit gives no end date directly, so the last occurrence
       has to be found by counting from the start: a daily rule with COUNT=3 starting on 1 March
       ends on 3 March. */
    ZelTime countScannedUpTo;
    uint8_t expansionPrepared;
    /* Qualifies lastOccurrence, which has no meaning until this is set. */
    uint8_t lastOccurrenceKnown;
} ZelCalendarEvent;

ZelCalendarEvent* ZelCalendarEventConstruct(ZelCalendarEvent* self, const ZelDateTime* start,
                                            const ZelDuration* duration, ZelAllocator* allocator);
ZelCalendarEvent* ZelCalendarEventConstructWithRule(ZelCalendarEvent* self, const ZelDateTime* start,
                                                    const ZelDuration* duration, const ZelRecurrenceRule* rule,
                                                    ZelAllocator* allocator);
/* Copies must go through this function or Assign. A plain struct copy or memcpy would duplicate
   the trees' internals at a new address, which breaks the rule that the record does not move. No
   allocator is passed here, unlike in the other two constructors. */
ZelCalendarEvent* ZelCalendarEventConstructCopy(ZelCalendarEvent* self, const ZelCalendarEvent* other);
ZelCalendarEvent* ZelCalendarEventAssign(ZelCalendarEvent* self, const ZelCalendarEvent* other);
void ZelCalendarEventDestruct(ZelCalendarEvent* self);

ZelBool ZelCalendarEventGetStart(const ZelCalendarEvent* self, ZelDateTime* start);
ZelTime ZelCalendarEventGetStartWallTime(const ZelCalendarEvent* self);
ZelBool ZelCalendarEventGetStartString(const ZelCalendarEvent* self, ZelString* string);
ZelBool ZelCalendarEventSetStart(ZelCalendarEvent* self, const ZelDateTime* start);
ZelBool ZelCalendarEventSetStartString(ZelCalendarEvent* self, const ZelString* text, const ZelSharedPtr* zone);
ZelBool ZelCalendarEventGetEnd(const ZelCalendarEvent* self, ZelDateTime* end);
ZelTime ZelCalendarEventGetEndWallTime(const ZelCalendarEvent* self);
ZelBool ZelCalendarEventGetEndString(const ZelCalendarEvent* self, ZelString* string);
ZelBool ZelCalendarEventSetEnd(ZelCalendarEvent* self, const ZelDateTime* end);
ZelBool ZelCalendarEventSetEndString(ZelCalendarEvent* self, const ZelString* text, const ZelSharedPtr* zone);
ZelBool ZelCalendarEventGetDuration(const ZelCalendarEvent* self, ZelDuration* duration);
ZelBool ZelCalendarEventGetDurationString(const ZelCalendarEvent* self, ZelString* string);
ZelBool ZelCalendarEventSetDuration(ZelCalendarEvent* self, const ZelDuration* duration);
ZelBool ZelCalendarEventSetDurationString(ZelCalendarEvent* self, const ZelString* text);

ZelBool ZelCalendarEventGetRecurrenceRule(const ZelCalendarEvent* self, ZelRecurrenceRule* rule);
ZelBool ZelCalendarEventGetRecurrenceRuleString(const ZelCalendarEvent* self, ZelString* string);
ZelBool ZelCalendarEventSetRecurrenceRule(ZelCalendarEvent* self, const ZelRecurrenceRule* rule);
ZelBool ZelCalendarEventSetRecurrenceRuleString(ZelCalendarEvent* self, const ZelString* text);

/* Out vectors are constructed. */
ZelBool ZelCalendarEventGetRecurrenceDates(const ZelCalendarEvent* self, ZelVector_ZelCalendarPeriod* periods);
ZelBool ZelCalendarEventGetRecurrenceDateStrings(const ZelCalendarEvent* self, ZelVector<ZelString>* strings);
ZelBool ZelCalendarEventAddRecurrenceDate(ZelCalendarEvent* self, const ZelDateTime* at);
ZelBool ZelCalendarEventAddRecurrencePeriod(ZelCalendarEvent* self, const ZelCalendarPeriod* period);
ZelBool ZelCalendarEventAddRecurrenceDateString(ZelCalendarEvent* self, const ZelString* text,
                                                const ZelSharedPtr* zone);
ZelBool ZelCalendarEventAddRecurrenceDateCStr(ZelCalendarEvent* self, const char* text, const ZelSharedPtr* zone);
/* Takes just a date-time although the stored elements are periods; the start is also what periods
   are ordered by. The result is a number, not a ZelBool. */
uint32_t ZelCalendarEventRemoveRecurrenceDate(ZelCalendarEvent* self, const ZelDateTime* at);
ZelBool ZelCalendarEventGetExceptionDates(const ZelCalendarEvent* self, ZelVector_ZelDateTime* dates);
ZelBool ZelCalendarEventGetExceptionDateStrings(const ZelCalendarEvent* self, ZelVector<ZelString>* strings);
ZelBool ZelCalendarEventAddExceptionDate(ZelCalendarEvent* self, const ZelDateTime* at);
ZelBool ZelCalendarEventAddExceptionDateString(ZelCalendarEvent* self, const ZelString* text,
                                               const ZelSharedPtr* zone);
ZelBool ZelCalendarEventAddExceptionDateCStr(ZelCalendarEvent* self, const char* text, const ZelSharedPtr* zone);
uint32_t ZelCalendarEventRemoveExceptionDate(ZelCalendarEvent* self, const ZelDateTime* at);

/* Occurrence queries. They change only the search state, so an event answers one thread at a time. */
ZelBool ZelCalendarEventGetNextOccurrence(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive,
                                          ZelCalendarPeriod* occurrence);
ZelBool ZelCalendarEventGetPreviousOccurrence(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive,
                                              ZelCalendarPeriod* occurrence);
ZelTime ZelCalendarEventGetNextOccurrenceWallTime(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive);
ZelTime ZelCalendarEventGetPreviousOccurrenceWallTime(ZelCalendarEvent* self, ZelTime instant, ZelBool inclusive);
/* An occurrence that covers instant may have begun earlier: with a span from 09:00 to 10:00, a
   question about 09:30 concerns the occurrence that started at 09:00. */
ZelBool ZelCalendarEventIsActiveAt(ZelCalendarEvent* self, ZelTime instant);
ZelBool ZelCalendarEventOccursBetween(ZelCalendarEvent* self, ZelTime from, ZelTime to);
/* Takes a const event, unlike the queries above it, so it is not among those that advance the
   search state. */
ZelBool ZelCalendarEventIsBounded(const ZelCalendarEvent* self);

/* Candidates one query or COUNT scan may test before it gives up (with one ERROR line). */
#define ZEL_CALENDAR_CANDIDATE_BUDGET 1000000

#endif
