#ifndef ZEL_CALENDAR_ZELRECURRENCERULE_H
#define ZEL_CALENDAR_ZELRECURRENCERULE_H

#include "Zel/Calendar/ZelDateTime.h"

typedef enum ZelRecurrenceFrequency
{
    ZEL_RECURRENCE_NONE = 0,
    ZEL_RECURRENCE_SECONDLY = 1,
    ZEL_RECURRENCE_MINUTELY = 2,
    ZEL_RECURRENCE_HOURLY = 3,
    ZEL_RECURRENCE_DAILY = 4,
    ZEL_RECURRENCE_WEEKLY = 5,
    ZEL_RECURRENCE_MONTHLY = 6,
    ZEL_RECURRENCE_YEARLY = 7
} ZelRecurrenceFrequency;

/* One BYDAY entry: position 0 is every such weekday, n the n-th, -n the n-th from the end. */
typedef struct ZelWeekdayNum
{
    int32_t weekday;
    int32_t position;
} ZelWeekdayNum;

template <>
struct ZelElementTraits<ZelWeekdayNum>
{
    static ZelWeekdayNum* ConstructCopy(ZelWeekdayNum* slot, const ZelWeekdayNum* value)
    {
        *slot = *value;
        return slot;
    }
    static ZelWeekdayNum* Assign(ZelWeekdayNum* element, const ZelWeekdayNum* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(ZelWeekdayNum*) {}
    static ZelBool Equal(const ZelWeekdayNum* a, const ZelWeekdayNum* b)
    {
        return a->weekday == b->weekday && a->position == b->position;
    }
    static ZelBool Less(const ZelWeekdayNum* a, const ZelWeekdayNum* b)
    {
        return a->weekday < b->weekday || (a->weekday == b->weekday && a->position < b->position);
    }
};

typedef ZelVector<uint32_t> ZelVector_ZelUint;
typedef ZelVector<ZelWeekdayNum> ZelVector_ZelWeekdayNum;

typedef struct ZelRecurrenceRule
{
    int32_t frequency;
    int32_t interval;
    ZelDateTime until;
    int32_t count;
    ZelVector_ZelUint bySecond;
    ZelVector_ZelUint byMinute;
    ZelVector_ZelUint byHour;
    ZelVector_ZelWeekdayNum byDay;
    ZelVector_ZelUint byMonthDay; /* entries are stored as 32-bit two's complement: may be negative */
    ZelVector_ZelUint byYearDay;
    ZelVector_ZelUint byWeekNo;
    ZelVector_ZelUint byMonth;
    int32_t weekStart;
    uint8_t untilSet;
} ZelRecurrenceRule;

ZelWeekdayNum* ZelWeekdayNumFromCStr(ZelWeekdayNum* self, const char* text, size_t length);
ZelBool ZelWeekdayNumAppendString(const ZelWeekdayNum* self, ZelString* string);

ZelRecurrenceRule* ZelRecurrenceRuleConstruct(ZelRecurrenceRule* self, ZelAllocator* allocator);
ZelRecurrenceRule* ZelRecurrenceRuleConstructFrequency(ZelRecurrenceRule* self, int32_t frequency,
                                                       ZelAllocator* allocator);
ZelRecurrenceRule* ZelRecurrenceRuleConstructFromString(ZelRecurrenceRule* self, const ZelString* text,
                                                        ZelAllocator* allocator);
ZelRecurrenceRule* ZelRecurrenceRuleConstructFromCStr(ZelRecurrenceRule* self, const char* text,
                                                      ZelAllocator* allocator);
ZelRecurrenceRule* ZelRecurrenceRuleConstructCopy(ZelRecurrenceRule* self, const ZelRecurrenceRule* other);
ZelRecurrenceRule* ZelRecurrenceRuleAssign(ZelRecurrenceRule* self, const ZelRecurrenceRule* other);
void ZelRecurrenceRuleDestruct(ZelRecurrenceRule* self);
void ZelRecurrenceRuleClear(ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleSetString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetCStr(ZelRecurrenceRule* self, const char* text);
ZelBool ZelRecurrenceRuleGetString(const ZelRecurrenceRule* self, ZelString* string);

int32_t ZelRecurrenceRuleGetFrequency(const ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleGetFrequencyString(const ZelRecurrenceRule* self, ZelString* string);
ZelBool ZelRecurrenceRuleSetFrequency(ZelRecurrenceRule* self, int32_t frequency);
ZelBool ZelRecurrenceRuleSetFrequencyString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetFrequencyCStr(ZelRecurrenceRule* self, const char* text);

int32_t ZelRecurrenceRuleGetInterval(const ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleGetIntervalString(const ZelRecurrenceRule* self, ZelString* string);
ZelBool ZelRecurrenceRuleSetInterval(ZelRecurrenceRule* self, int32_t interval);
ZelBool ZelRecurrenceRuleSetIntervalString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetIntervalCStr(ZelRecurrenceRule* self, const char* text);

/* `until` is constructed storage that receives a copy. */
ZelBool ZelRecurrenceRuleGetUntil(const ZelRecurrenceRule* self, ZelDateTime* until);
ZelTime ZelRecurrenceRuleGetUntilWallTime(const ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleGetUntilString(const ZelRecurrenceRule* self, ZelString* string);
ZelBool ZelRecurrenceRuleSetUntil(ZelRecurrenceRule* self, const ZelDateTime* until);
ZelBool ZelRecurrenceRuleSetUntilString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetUntilCStr(ZelRecurrenceRule* self, const char* text);

int32_t ZelRecurrenceRuleGetCount(const ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleGetCountString(const ZelRecurrenceRule* self, ZelString* string);
ZelBool ZelRecurrenceRuleSetCount(ZelRecurrenceRule* self, int32_t count);
ZelBool ZelRecurrenceRuleSetCountString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetCountCStr(ZelRecurrenceRule* self, const char* text);

int32_t ZelRecurrenceRuleGetWeekStart(const ZelRecurrenceRule* self);
ZelBool ZelRecurrenceRuleGetWeekStartString(const ZelRecurrenceRule* self, ZelString* string);
ZelBool ZelRecurrenceRuleSetWeekStart(ZelRecurrenceRule* self, int32_t weekday);
ZelBool ZelRecurrenceRuleSetWeekStartString(ZelRecurrenceRule* self, const ZelString* text);
ZelBool ZelRecurrenceRuleSetWeekStartCStr(ZelRecurrenceRule* self, const char* text);

/* The BYxxx lists: Get copies a non-empty list into constructed storage; Set with NULL empties. */
#define ZEL_RECURRENCE_RULE_LIST_(Name, Type)                                                                  \
    ZelBool ZelRecurrenceRuleGet##Name(const ZelRecurrenceRule* self, Type* list);                              \
    ZelBool ZelRecurrenceRuleGet##Name##String(const ZelRecurrenceRule* self, ZelString* string);               \
    ZelBool ZelRecurrenceRuleSet##Name(ZelRecurrenceRule* self, const Type* list);                              \
    ZelBool ZelRecurrenceRuleSet##Name##String(ZelRecurrenceRule* self, const ZelString* text);                 \
    ZelBool ZelRecurrenceRuleSet##Name##CStr(ZelRecurrenceRule* self, const char* text);
ZEL_RECURRENCE_RULE_LIST_(BySecond, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByMinute, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByHour, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByDay, ZelVector_ZelWeekdayNum)
ZEL_RECURRENCE_RULE_LIST_(ByMonthDay, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByYearDay, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByWeekNo, ZelVector_ZelUint)
ZEL_RECURRENCE_RULE_LIST_(ByMonth, ZelVector_ZelUint)
#undef ZEL_RECURRENCE_RULE_LIST_

#endif
