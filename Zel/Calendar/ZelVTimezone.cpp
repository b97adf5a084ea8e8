#include "Zel/Calendar/ZelVTimezone.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

#define ZEL_CALENDAR_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCalendarGetLogCategory(), __VA_ARGS__)

static const int64_t kNanosecondsPerSecond_ = 1000000000;
static ZelTimezoneKind gVTimezoneKind_;

/* ---- observances ---- */

ZelVTimezoneObservance* ZelVTimezoneObservanceConstructCopy(ZelVTimezoneObservance* self,
                                                            const ZelVTimezoneObservance* other)
{
    if (ZelCalendarEventConstructCopy(&self->onsets, &other->onsets) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&self->name, &other->name) == NULL)
    {
        ZelCalendarEventDestruct(&self->onsets);
        return NULL;
    }
    ZelSharedPtrConstructCopy(&self->zoneFrom, &other->zoneFrom);
    self->kind = other->kind;
    self->offsetTo = other->offsetTo;
    self->offsetFrom = other->offsetFrom;
    return self;
}

ZelVTimezoneObservance* ZelVTimezoneObservanceAssign(ZelVTimezoneObservance* self,
                                                     const ZelVTimezoneObservance* other)
{
    if (ZelCalendarEventAssign(&self->onsets, &other->onsets) == NULL ||
        ZelStringAssign(&self->name, &other->name) == NULL || ZelSharedPtrAssign(&self->zoneFrom, &other->zoneFrom) == NULL)
        return NULL;
    self->kind = other->kind;
    self->offsetTo = other->offsetTo;
    self->offsetFrom = other->offsetFrom;
    return self;
}

void ZelVTimezoneObservanceDestruct(ZelVTimezoneObservance* self)
{
    ZelSharedPtrDestruct(&self->zoneFrom);
    ZelStringDestruct(&self->name);
    ZelCalendarEventDestruct(&self->onsets);
}

/* ---- UTC offsets ---- */

static bool ZelVTimezoneTwoDigits_(const char* p, int64_t* value)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

static ZelTime ZelVTimezoneParseUtcOffset_(const char* text, size_t length)
{
    if ((length != 5 && length != 7) || (text[0] != '+' && text[0] != '-'))
    {
        ZEL_CALENDAR_ERROR_("Invalid UTC-OFFSET %.*s", (int)length, text);
        return ZEL_TIME_INFINITE;
    }
    int64_t hours, minutes, seconds = 0;
    if (!ZelVTimezoneTwoDigits_(text + 1, &hours) || !ZelVTimezoneTwoDigits_(text + 3, &minutes) ||
        (length == 7 && !ZelVTimezoneTwoDigits_(text + 5, &seconds)))
        return ZEL_TIME_INFINITE;
    ZelTime offset = (hours * 3600 + minutes * 60 + seconds) * kNanosecondsPerSecond_;
    return text[0] == '-' ? -offset : offset;
}

ZelTime ParseUtcOffset(const ZelString* value)
{
    return ZelVTimezoneParseUtcOffset_(value->data != NULL ? value->data : "", value->size);
}

/* ---- lookups ---- */

static ZelVTimezoneImpl* ZelVTimezoneImplOf_(const ZelTimezone* zone)
{
    /* Lookups refresh the onsets' search state; the record is otherwise unchanged. */
    return (ZelVTimezoneImpl*)zone;
}

typedef ZelListNode<ZelVTimezoneObservance> ZelVTimezoneNode_;

static ZelTime ZelVTimezoneOffsetAt_(const ZelTimezone* zone, ZelTime t)
{
    ZelVTimezoneImpl* self = ZelVTimezoneImplOf_(zone);
    if (t == ZEL_TIME_INFINITE)
        return self->offsetBeforeEarliestOnset;
    if (self->earliestOnsetSet)
    {
        ZelTime earliest = ZelDateTimeGetWallTime(&self->earliestOnset);
        if (earliest != ZEL_TIME_INFINITE && earliest > t)
            return self->offsetBeforeEarliestOnset;
    }
    ZelTime best = ZEL_TIME_INFINITE;
    const ZelVTimezoneObservance* chosen = NULL;
    ZelVTimezoneNode_* end = ZelListEnd(&self->observances);
    for (ZelVTimezoneNode_* n = self->observances.last; n != end; n = n->previous)
    {
        ZelCalendarEvent* onsets = &n->element.onsets;
        if (chosen != NULL && !ZelCalendarEventOccursBetween(onsets, best, t + 1))
            continue;
        ZelTime onset = ZelCalendarEventGetPreviousOccurrenceWallTime(onsets, t, ZEL_TRUE);
        if (onset != ZEL_TIME_INFINITE && (chosen == NULL || onset > best))
        {
            best = onset;
            chosen = &n->element;
        }
    }
    return chosen != NULL ? chosen->offsetTo : self->offsetBeforeEarliestOnset;
}

static ZelTime ZelVTimezoneOffsetForLocal_(const ZelTimezone* zone, int32_t year, int32_t month, int32_t day,
                                           int32_t hour, int32_t minute, int32_t second, int64_t)
{
    ZelVTimezoneImpl* self = ZelVTimezoneImplOf_(zone);
    ZelTime best = ZEL_TIME_INFINITE;
    const ZelVTimezoneObservance* chosen = NULL;
    ZelVTimezoneNode_* end = ZelListEnd(&self->observances);
    for (ZelVTimezoneNode_* n = self->observances.last; n != end; n = n->previous)
    {
        ZelVTimezoneObservance* o = &n->element;
        ZelDateTime local;
        if (ZelDateTimeConstruct(&local, year, month, day, hour, minute, second, 0, &o->zoneFrom) == NULL)
            return ZEL_TIME_INFINITE;
        ZelTime e = ZelDateTimeGetWallTime(&local);
        ZelDateTimeDestruct(&local);
        if (e == ZEL_TIME_INFINITE)
            continue;
        if (chosen != NULL && !ZelCalendarEventOccursBetween(&o->onsets, best + 1, e + 1))
            continue;
        ZelTime onset = ZelCalendarEventGetPreviousOccurrenceWallTime(&o->onsets, e, ZEL_TRUE);
        if (onset == ZEL_TIME_INFINITE)
            continue;
        /* A local time inside the gap of a forward change is read with the offset before it. */
        ZelTime sinceOnset;
        if (!__builtin_sub_overflow(e, onset, &sinceOnset) && sinceOnset < o->offsetTo - o->offsetFrom)
        {
            onset = ZelCalendarEventGetPreviousOccurrenceWallTime(&o->onsets, onset, ZEL_FALSE);
            if (onset == ZEL_TIME_INFINITE)
                continue;
        }
        if (chosen == NULL || onset > best)
        {
            best = onset;
            chosen = o;
        }
    }
    return chosen != NULL ? chosen->offsetTo : self->offsetBeforeEarliestOnset;
}

ZelBool ZelVTimezoneModuleInitialize(void)
{
    ZelTimezoneKindInit_(&gVTimezoneKind_, ZelVTimezoneOffsetAt_, ZelVTimezoneOffsetForLocal_);
    return ZEL_TRUE;
}

/* ---- record ---- */

static ZelVTimezoneImpl* ZelVTimezoneImplConstruct_(ZelVTimezoneImpl* self, ZelAllocator* allocator)
{
    if (ZelDateTimeConstructDefault(&self->earliestOnset) == NULL)
        return NULL;
    self->base.kind = &gVTimezoneKind_;
    ZelListConstructDefault(&self->observances, allocator);
    ZelStringConstructDefault(&self->tzid, allocator);
    self->earliestOnsetSet = 0;
    self->offsetBeforeEarliestOnset = ZEL_TIME_INFINITE;
    return self;
}

static void ZelVTimezoneImplDestruct_(ZelVTimezoneImpl* self)
{
    ZelListClear(&self->observances);
    ZelStringDestruct(&self->tzid);
    ZelDateTimeDestruct(&self->earliestOnset);
}

static void ZelVTimezoneDelete_(void* object, ZelAllocator* allocator)
{
    ZelVTimezoneImplDestruct_((ZelVTimezoneImpl*)object);
    allocator->deallocate(allocator, object, sizeof(ZelVTimezoneImpl));
}

ZelSharedPtr* ZelVTimezoneConstruct(ZelSharedPtr* zone, const char* text, const char** stop, ZelAllocator* allocator)
{
    ZelVTimezoneImpl* self = (ZelVTimezoneImpl*)ZelAllocatorAllocate(allocator, sizeof(ZelVTimezoneImpl));
    if (self == NULL)
        return NULL;
    if (ZelVTimezoneImplConstruct_(self, allocator) == NULL)
    {
        allocator->deallocate(allocator, self, sizeof(*self));
        return NULL;
    }
    if (!ZelVTimezoneImplSetFromString(self, text != NULL ? text : "", stop) ||
        ZelSharedPtrConstruct(zone, self, ZelVTimezoneDelete_, allocator) == NULL)
    {
        ZelVTimezoneDelete_(self, allocator);
        return NULL;
    }
    return zone;
}

ZelBool ZelVTimezoneGetTzid(const ZelSharedPtr* zone, ZelString* string)
{
    const ZelVTimezoneImpl* self = (const ZelVTimezoneImpl*)zone->object;
    if (self == NULL || self->base.kind != &gVTimezoneKind_)
        return ZEL_FALSE;
    return ZelStringAssign(string, &self->tzid) != NULL;
}

/* ---- parsing ---- */

/* What one STANDARD or DAYLIGHT sub-component has said so far. */
typedef struct ZelVTimezonePending_
{
    int32_t kind;
    ZelString dtstart;
    ZelString rrule;
    ZelString tzname;
    ZelVector<ZelString> rdates;
    ZelTime offsetFrom;
    ZelTime offsetTo;
    bool haveDtstart, haveRrule, haveTzname, haveFrom, haveTo;
} ZelVTimezonePending_;

static bool ZelVTimezoneStartsWith_(const char* text, size_t length, const char* keyword)
{
    size_t n = strlen(keyword);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        char a = text[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (a != keyword[i])
            return false;
    }
    return true;
}

static const char* ZelVTimezoneKindName_(int32_t kind)
{
    return kind == ZEL_VTIMEZONE_DAYLIGHT ? "DAYLIGHT" : "STANDARD";
}

static bool ZelVTimezoneObservanceConstruct_(ZelVTimezoneObservance* o, const ZelVTimezonePending_* p,
                                             ZelAllocator* allocator)
{
    if (ZelFixedTimezoneConstruct(&o->zoneFrom, p->offsetFrom, allocator) == NULL)
        return false;
    ZelDateTime start;
    if (ZelDateTimeConstructFromString(&start, &p->dtstart, &o->zoneFrom) == NULL)
    {
        ZelSharedPtrDestruct(&o->zoneFrom);
        return false;
    }
    ZelDuration zero;
    ZelDurationConstruct(&zero);
    bool ok = ZelCalendarEventConstruct(&o->onsets, &start, &zero, allocator) != NULL;
    ZelDateTimeDestruct(&start);
    if (!ok)
    {
        ZelSharedPtrDestruct(&o->zoneFrom);
        return false;
    }
    ok = p->rrule.size == 0 || ZelCalendarEventSetRecurrenceRuleString(&o->onsets, &p->rrule);
    for (const ZelString* r = p->rdates.begin; ok && r != p->rdates.end; ++r)
        ok = ZelCalendarEventAddRecurrenceDateString(&o->onsets, r, &o->zoneFrom);
    if (!ok || ZelStringConstructCopy(&o->name, &p->tzname) == NULL)
    {
        ZelCalendarEventDestruct(&o->onsets);
        ZelSharedPtrDestruct(&o->zoneFrom);
        return false;
    }
    o->kind = p->kind;
    o->offsetTo = p->offsetTo;
    o->offsetFrom = p->offsetFrom;
    return true;
}

static bool ZelVTimezoneImplAddObservance_(ZelVTimezoneImpl* self, const ZelVTimezonePending_* p)
{
    ZelAllocator* allocator = self->observances.allocator;
    ZelVTimezoneObservance o;
    if (!ZelVTimezoneObservanceConstruct_(&o, p, allocator))
        return false;
    bool ok = ZelListPushBack(&self->observances, &o);
    ZelVTimezoneObservanceDestruct(&o);
    if (!ok)
        return false;
    ZelCalendarEvent* onsets = &self->observances.last->element.onsets;
    if (!self->earliestOnsetSet || ZelDateTimeLess(&onsets->period.start, &self->earliestOnset))
    {
        if (ZelDateTimeAssign(&self->earliestOnset, &onsets->period.start) == NULL)
            return false;
        self->earliestOnsetSet = 1;
        self->offsetBeforeEarliestOnset = p->offsetFrom;
    }
    return true;
}

static void ZelVTimezonePendingClear_(ZelVTimezonePending_* p, int32_t kind)
{
    p->kind = kind;
    ZelStringClear(&p->dtstart);
    ZelStringClear(&p->rrule);
    ZelStringClear(&p->tzname);
    ZelVectorClear(&p->rdates);
    p->offsetFrom = p->offsetTo = ZEL_TIME_INFINITE;
    p->haveDtstart = p->haveRrule = p->haveTzname = p->haveFrom = p->haveTo = false;
}

/* One line inside a sub-component; false fails the parse. */
static bool ZelVTimezoneSubLine_(ZelVTimezoneImpl* self, ZelVTimezonePending_* p, bool* open, const char* line,
                                 size_t lineLength, const char* name, size_t nameLength, const char* value,
                                 size_t valueLength)
{
    const char* kindName = ZelVTimezoneKindName_(p->kind);
    if (ZelVTimezoneStartsWith_(name, nameLength, "END"))
    {
        if (!ZelVTimezoneStartsWith_(value, valueLength, kindName))
        {
            ZEL_CALENDAR_ERROR_("\"%.*s\" ends VTIMEZONE %s component", (int)lineLength, line, kindName);
            return false;
        }
        if (!p->haveDtstart)
            ZEL_CALENDAR_ERROR_("VTIMEZONE %s component missing DTSTART", kindName);
        else if (!p->haveFrom)
            ZEL_CALENDAR_ERROR_("VTIMEZONE %s component missing TZOFFSETFROM", kindName);
        else if (!p->haveTo)
            ZEL_CALENDAR_ERROR_("VTIMEZONE %s component missing TZOFFSETTO", kindName);
        if (!p->haveDtstart || !p->haveFrom || !p->haveTo || !ZelVTimezoneImplAddObservance_(self, p))
            return false;
        *open = false;
        return true;
    }
    if (ZelVTimezoneStartsWith_(name, nameLength, "DTSTART"))
    {
        if (p->haveDtstart)
        {
            ZEL_CALENDAR_ERROR_("Duplicate DTSTART in VTIMEZONE %s component", kindName);
            return false;
        }
        p->haveDtstart = true;
        return ZelStringAssignCStrLen(&p->dtstart, value, (uint32_t)valueLength) != NULL;
    }
    bool from = ZelVTimezoneStartsWith_(name, nameLength, "TZOFFSETFROM");
    if (from || ZelVTimezoneStartsWith_(name, nameLength, "TZOFFSETTO"))
    {
        if (from ? p->haveFrom : p->haveTo)
        {
            ZEL_CALENDAR_ERROR_("Duplicate %s in VTIMEZONE %s component ", from ? "TZOFFSETFROM" : "TZOFFSETTO",
                                kindName);
            if (!from)
                return false;
        }
        ZelTime offset = ZelVTimezoneParseUtcOffset_(value, valueLength);
        if (offset == ZEL_TIME_INFINITE)
            return false;
        (from ? p->offsetFrom : p->offsetTo) = offset;
        (from ? p->haveFrom : p->haveTo) = true;
        return true;
    }
    if (ZelVTimezoneStartsWith_(name, nameLength, "RRULE"))
    {
        if (p->haveRrule)
        {
            ZEL_CALENDAR_ERROR_("Duplicate RRULE in VTIMEZONE %s component ", kindName);
            return false;
        }
        p->haveRrule = true;
        return ZelStringAssignCStrLen(&p->rrule, value, (uint32_t)valueLength) != NULL;
    }
    if (ZelVTimezoneStartsWith_(name, nameLength, "RDATE"))
    {
        ZelString rdate;
        if (ZelStringConstructCStrLen(&rdate, value, (uint32_t)valueLength, p->rdates.allocator) == NULL)
            return false;
        bool ok = ZelVectorPushBack(&p->rdates, &rdate);
        ZelStringDestruct(&rdate);
        return ok;
    }
    if (ZelVTimezoneStartsWith_(name, nameLength, "TZNAME") && !p->haveTzname)
    {
        p->haveTzname = true;
        return ZelStringAssignCStrLen(&p->tzname, value, (uint32_t)valueLength) != NULL;
    }
    return true;
}

ZelBool ZelVTimezoneImplSetFromString(ZelVTimezoneImpl* self, const char* text, const char** stop)
{
    ZelAllocator* allocator = self->observances.allocator;
    ZelVTimezonePending_ p;
    ZelStringConstructDefault(&p.dtstart, allocator);
    ZelStringConstructDefault(&p.rrule, allocator);
    ZelStringConstructDefault(&p.tzname, allocator);
    ZelVectorConstructEmpty(&p.rdates, allocator);
    ZelVTimezonePendingClear_(&p, ZEL_VTIMEZONE_STANDARD);
    bool open = false, haveTzid = false, ok = true;
    const char* at = text;
    for (;;)
    {
        const char* newline = strchr(at, '\n');
        if (newline == NULL)
            break;
        const char* line = at;
        size_t lineLength = (size_t)(newline - at);
        at = newline + 1;
        if (lineLength > 0 && line[lineLength - 1] == '\r')
            --lineLength;
        const char* colon = (const char*)memchr(line, ':', lineLength);
        if (colon == NULL)
        {
            ZEL_CALENDAR_ERROR_("Bad line \"%.*s\" in VTIMEZONE", (int)lineLength, line);
            ok = false;
            break;
        }
        const char* semicolon = (const char*)memchr(line, ';', (size_t)(colon - line));
        size_t nameLength = (size_t)((semicolon != NULL ? semicolon : colon) - line);
        const char* value = colon + 1;
        size_t valueLength = (size_t)(line + lineLength - value);
        if (open)
        {
            ok = ZelVTimezoneSubLine_(self, &p, &open, line, lineLength, line, nameLength, value, valueLength);
            if (!ok)
                break;
            continue;
        }
        if (ZelVTimezoneStartsWith_(line, nameLength, "BEGIN"))
        {
            bool daylight = ZelVTimezoneStartsWith_(value, valueLength, "DAYLIGHT");
            if (daylight || ZelVTimezoneStartsWith_(value, valueLength, "STANDARD"))
            {
                ZelVTimezonePendingClear_(&p, daylight ? ZEL_VTIMEZONE_DAYLIGHT : ZEL_VTIMEZONE_STANDARD);
                open = true;
            }
        }
        else if (ZelVTimezoneStartsWith_(line, nameLength, "END"))
        {
            if (ZelVTimezoneStartsWith_(value, valueLength, "VTIMEZONE"))
                break;
        }
        else if (ZelVTimezoneStartsWith_(line, nameLength, "TZID"))
        {
            if (haveTzid)
            {
                ZEL_CALENDAR_ERROR_("Duplicate TZID in VTIMEZONE");
                ok = false;
                break;
            }
            haveTzid = true;
            ok = ZelStringAssignCStrLen(&self->tzid, value, (uint32_t)valueLength) != NULL;
            if (!ok)
                break;
        }
    }
    ZelVectorDestruct(&p.rdates);
    ZelStringDestruct(&p.tzname);
    ZelStringDestruct(&p.rrule);
    ZelStringDestruct(&p.dtstart);
    if (!ok)
        return ZEL_FALSE;
    if (!haveTzid)
    {
        ZEL_CALENDAR_ERROR_("Missing TZID in VTIMEZONE");
        return ZEL_FALSE;
    }
    if (ZelListEmpty(&self->observances))
    {
        ZEL_CALENDAR_ERROR_("Missing STANDARD or DAYLIGHT component in VTIMEZONE");
        return ZEL_FALSE;
    }
    if (stop != NULL)
        *stop = at;
    return ZEL_TRUE;
}
