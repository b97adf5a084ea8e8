/*
 * Holds a recurrence rule and converts it from and to text of the form NAME=value;NAME=value. Text
 * enters through ZelRecurrenceRuleSetString_, which clears the rule, cuts the text into parts and
 * passes each value to the setter a table names for it; ZelRecurrenceRuleGetString writes the
 * fields back and leaves out those at their defaults. List text is parsed into a temporary vector
 * that replaces the stored one only on success. The setters keep a nonzero count and a set until
 * apart, so one must be reset before the other can be given.
 */
#include "Zel/Calendar/ZelRecurrenceRule.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

#define ZEL_CALENDAR_ERROR_(...) ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelCalendarGetLogCategory(), __VA_ARGS__)

// Indexed by the frequency value itself, both when writing and when a matching name's index is
// stored as the frequency, so the order must follow the ZEL_RECURRENCE_ constants.
static const char* const kFrequencyNames_[8] = {"NONE",   "SECONDLY", "MINUTELY", "HOURLY",
                                                 "DAILY",  "WEEKLY",   "MONTHLY",  "YEARLY"};

/* ASCII case-insensitive equality of a counted text with a keyword. */
static bool ZelRecurrenceEqualNoCase_(const char* text, size_t length, const char* keyword)
{
    size_t n = strlen(keyword);
    // Comparing the lengths first keeps the loop inside the counted text, which need not be
    // zero-terminated, and stops a mere prefix such as "BYMONTH" from matching "BYMONTHDAY".
    if (n != length)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        char a = text[i], b = keyword[i];
        // Only A to Z are folded, by hand, so the result does not depend on the process locale.
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = (char)(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

/* A decimal number at text[*pos] (leading blanks and a sign accepted), clamped to 32 bits. Returns
   how many characters it took; 0 when no digit came. */
static size_t ZelRecurrenceReadNumber_(const char* text, size_t length, size_t pos, int64_t* value)
{
    size_t i = pos;
    while (i < length && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Remembering where the digits begin lets a lone sign or blanks count as no number: for "+MO"
    // the sign is passed, no digit follows and the result is 0.
    size_t digitsAt = i;
    int64_t v = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9')
    {
        // Once v exceeds 2147483648 further digits are consumed but no longer added, so 64 bits
        // cannot overflow and the value stays outside the int32_t range. "99999999999" stops at
        // 9999999999, which the callers' range checks then refuse.
        if (v <= (int64_t)INT32_MAX + 1)
            v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digitsAt)
        return 0;
    *value = negative ? -v : v;
    // Skipped blanks and the sign are part of the count, so a caller can add it to its position
    // and land right behind the last digit. When 0 is returned, *value has not been written.
    return i - pos;
}

/* ---- BYDAY entries ---- */

ZelWeekdayNum* ZelWeekdayNumFromCStr(ZelWeekdayNum* self, const char* text, size_t length)
{
    // Reads an optional signed number followed by a two-character weekday code. For "-1FR" two
    // characters are used, position becomes -1 and "FR" goes to ZelWeekdayFromString. self is
    // written only after every check has passed, so a refused text leaves it unchanged.
    int64_t position = 0;
    size_t used = ZelRecurrenceReadNumber_(text, length, 0, &position);
    // Zero is the stored mark for "no number given", so an explicit 0 is refused, while a missing
    // number (used == 0) passes and leaves position at 0.
    if (used != 0 && (position == 0 || position < -53 || position > 53))
        return NULL;
    char code[3];
    // used never exceeds length, so the unsigned subtraction cannot wrap; anything but exactly two
    // remaining characters is refused.
    if (length - used != 2)
        return NULL;
    // The entry is a slice of a longer text, so the code is copied out to give it a terminator of
    // its own.
    code[0] = text[used];
    code[1] = text[used + 1];
    code[2] = '\0';
    int32_t weekday;
    if (!ZelWeekdayFromString(&weekday, code))
        return NULL;
    self->weekday = weekday;
    self->position = (int32_t)position;
    return self;
}

ZelBool ZelWeekdayNumAppendString(const ZelWeekdayNum* self, ZelString* string)
{
    // Position 0 writes no number, matching what the reader stores for a bare weekday. Positive
    // numbers are written without a plus sign. If the weekday cannot be appended, the number may
    // already be in the string.
    if (self->position != 0 && ZelStringAppendFormatted(string, "%d", self->position) == NULL)
        return ZEL_FALSE;
    return ZelWeekdayAppendString(self->weekday, string);
}

/* ---- life ---- */

static void ZelRecurrenceRuleDestructLists_(ZelRecurrenceRule* self)
{
    ZelVectorDestruct(&self->bySecond);
    ZelVectorDestruct(&self->byMinute);
    ZelVectorDestruct(&self->byHour);
    ZelVectorDestruct(&self->byDay);
    ZelVectorDestruct(&self->byMonthDay);
    ZelVectorDestruct(&self->byYearDay);
    ZelVectorDestruct(&self->byWeekNo);
    ZelVectorDestruct(&self->byMonth);
}

ZelRecurrenceRule* ZelRecurrenceRuleConstructFrequency(ZelRecurrenceRule* self, int32_t frequency,
                                                       ZelAllocator* allocator)
{
    // The until value is the only member whose construction is checked, and it comes first. A NULL
    // result therefore leaves no lists behind, and the caller must not destruct the rule.
    if (frequency < ZEL_RECURRENCE_NONE || frequency > ZEL_RECURRENCE_YEARLY ||
        ZelDateTimeConstructDefault(&self->until) == NULL)
        return NULL;
    self->frequency = frequency;
    self->interval = 1;
    self->count = 0;
    ZelVectorConstructEmpty(&self->bySecond, allocator);
    ZelVectorConstructEmpty(&self->byMinute, allocator);
    ZelVectorConstructEmpty(&self->byHour, allocator);
    ZelVectorConstructEmpty(&self->byDay, allocator);
    ZelVectorConstructEmpty(&self->byMonthDay, allocator);
    ZelVectorConstructEmpty(&self->byYearDay, allocator);
    ZelVectorConstructEmpty(&self->byWeekNo, allocator);
    ZelVectorConstructEmpty(&self->byMonth, allocator);
    self->weekStart = ZEL_WEEKDAY_MONDAY;
    self->untilSet = 0;
    return self;
}

ZelRecurrenceRule* ZelRecurrenceRuleConstruct(ZelRecurrenceRule* self, ZelAllocator* allocator)
{
    return ZelRecurrenceRuleConstructFrequency(self, ZEL_RECURRENCE_NONE, allocator);
}

ZelRecurrenceRule* ZelRecurrenceRuleConstructFromCStr(ZelRecurrenceRule* self, const char* text,
                                                      ZelAllocator* allocator)
{
    if (ZelRecurrenceRuleConstruct(self, allocator) == NULL)
        return NULL;
    // The rule is fully constructed by now, so a refused text must release it again; after NULL
    // the caller has nothing to destruct. A NULL text is read as empty and yields a rule with
    // frequency NONE.
    if (!ZelRecurrenceRuleSetCStr(self, text))
    {
        ZelRecurrenceRuleDestruct(self);
        return NULL;
    }
    return self;
}

ZelRecurrenceRule* ZelRecurrenceRuleConstructFromString(ZelRecurrenceRule* self, const ZelString* text,
                                                        ZelAllocator* allocator)
{
    // Unlike ZelRecurrenceRuleSetString, this reads text->data without a test, so text must not be
    // NULL.
    return ZelRecurrenceRuleConstructFromCStr(self, text->data, allocator);
}

ZelRecurrenceRule* ZelRecurrenceRuleConstructCopy(ZelRecurrenceRule* self, const ZelRecurrenceRule* other)
{
    // The copy takes its allocator from one of the source's lists, since the constructor hands the
    // same allocator to all eight.
    if (ZelRecurrenceRuleConstruct(self, other->bySecond.allocator) == NULL)
        return NULL;
    if (ZelRecurrenceRuleAssign(self, other) == NULL)
    {
        ZelRecurrenceRuleDestruct(self);
        return NULL;
    }
    return self;
}

ZelRecurrenceRule* ZelRecurrenceRuleAssign(ZelRecurrenceRule* self, const ZelRecurrenceRule* other)
{
    // Assigning a rule to itself returns early, so no list is ever assigned from itself.
    if (self == other)
        return self;
    // Everything that can fail comes before the plain fields. On failure the until value and some
    // lists may already hold the other rule's data while the plain fields are still the old ones;
    // the rule can still be destructed, which is what ZelRecurrenceRuleConstructCopy does.
    if (ZelDateTimeAssign(&self->until, &other->until) == NULL || !ZelVectorAssign(&self->bySecond, &other->bySecond) ||
        !ZelVectorAssign(&self->byMinute, &other->byMinute) || !ZelVectorAssign(&self->byHour, &other->byHour) ||
        !ZelVectorAssign(&self->byDay, &other->byDay) || !ZelVectorAssign(&self->byMonthDay, &other->byMonthDay) ||
        !ZelVectorAssign(&self->byYearDay, &other->byYearDay) ||
        !ZelVectorAssign(&self->byWeekNo, &other->byWeekNo) || !ZelVectorAssign(&self->byMonth, &other->byMonth))
        return NULL;
    self->frequency = other->frequency;
    self->interval = other->interval;
    self->count = other->count;
    self->weekStart = other->weekStart;
    self->untilSet = other->untilSet;
    return self;
}

void ZelRecurrenceRuleDestruct(ZelRecurrenceRule* self)
{
    ZelRecurrenceRuleDestructLists_(self);
    ZelDateTimeDestruct(&self->until);
}

void ZelRecurrenceRuleClear(ZelRecurrenceRule* self)
{
    // Restores the state the default constructor leaves, but keeps the lists constructed so they
    // can be filled again. The rule parser depends on this for parts its text does not mention.
    self->frequency = ZEL_RECURRENCE_NONE;
    self->interval = 1;
    self->count = 0;
    ZelVectorClear(&self->bySecond);
    ZelVectorClear(&self->byMinute);
    ZelVectorClear(&self->byHour);
    ZelVectorClear(&self->byDay);
    ZelVectorClear(&self->byMonthDay);
    ZelVectorClear(&self->byYearDay);
    ZelVectorClear(&self->byWeekNo);
    ZelVectorClear(&self->byMonth);
    self->weekStart = ZEL_WEEKDAY_MONDAY;
    // This flag, not the content of until, decides whether an end date exists. The reset of the
    // stored date below may therefore fail without changing what the getters report.
    self->untilSet = 0;
    ZelDateTime epoch;
    if (ZelDateTimeConstructDefault(&epoch) != NULL)
    {
        ZelDateTimeAssign(&self->until, &epoch);
        ZelDateTimeDestruct(&epoch);
    }
}

/* ---- frequency, interval, count, week start ---- */

int32_t ZelRecurrenceRuleGetFrequency(const ZelRecurrenceRule* self)
{
    return self->frequency;
}

ZelBool ZelRecurrenceRuleGetFrequencyString(const ZelRecurrenceRule* self, ZelString* string)
{
    // NONE has no text form here: the result is false and the string stays as it was, although the
    // parser accepts the word NONE.
    if (self->frequency == ZEL_RECURRENCE_NONE)
        return ZEL_FALSE;
    return ZelStringAssignCStr(string, kFrequencyNames_[self->frequency]) != NULL;
}

ZelBool ZelRecurrenceRuleSetFrequency(ZelRecurrenceRule* self, int32_t frequency)
{
    if (frequency < ZEL_RECURRENCE_NONE || frequency > ZEL_RECURRENCE_YEARLY)
        return ZEL_FALSE;
    self->frequency = frequency;
    return ZEL_TRUE;
}

static ZelBool ZelRecurrenceRuleSetFrequencyText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    // An empty value resets the field to its default instead of failing. The text setters for
    // interval, count, until and week start follow the same rule.
    if (length == 0)
    {
        self->frequency = ZEL_RECURRENCE_NONE;
        return ZEL_TRUE;
    }
    for (int32_t i = 0; i < 8; ++i)
    {
        if (ZelRecurrenceEqualNoCase_(text, length, kFrequencyNames_[i]))
        {
            self->frequency = i;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

int32_t ZelRecurrenceRuleGetInterval(const ZelRecurrenceRule* self)
{
    return self->interval;
}

ZelBool ZelRecurrenceRuleGetIntervalString(const ZelRecurrenceRule* self, ZelString* string)
{
    // The default of 1 is reported as false with the string untouched, so true means the interval
    // is worth writing out.
    if (self->interval <= 1)
        return ZEL_FALSE;
    return ZelStringAssignFormatted(string, "%d", self->interval) != NULL;
}

ZelBool ZelRecurrenceRuleSetInterval(ZelRecurrenceRule* self, int32_t interval)
{
    if (interval < 1)
        return ZEL_FALSE;
    self->interval = interval;
    return ZEL_TRUE;
}

/* A whole text as one 32-bit decimal number. */
static bool ZelRecurrenceReadWholeNumber_(const char* text, size_t length, int64_t* value)
{
    // The whole text must be used up, so "10x" fails. The range test is needed because the reader
    // can return values beyond 32 bits: "3000000000" is read in full and refused here. When
    // nothing was read, the && chain ends before *value is looked at.
    size_t used = ZelRecurrenceReadNumber_(text, length, 0, value);
    return used != 0 && used == length && *value >= INT32_MIN && *value <= INT32_MAX;
}

static ZelBool ZelRecurrenceRuleSetIntervalText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    if (length == 0)
    {
        self->interval = 1;
        return ZEL_TRUE;
    }
    int64_t v;
    if (!ZelRecurrenceReadWholeNumber_(text, length, &v) || v < 1)
        return ZEL_FALSE;
    self->interval = (int32_t)v;
    return ZEL_TRUE;
}

int32_t ZelRecurrenceRuleGetCount(const ZelRecurrenceRule* self)
{
    return self->count;
}

ZelBool ZelRecurrenceRuleGetCountString(const ZelRecurrenceRule* self, ZelString* string)
{
    if (self->count == 0)
        return ZEL_FALSE;
    return ZelStringAssignFormatted(string, "%d", self->count) != NULL;
}

ZelBool ZelRecurrenceRuleSetCount(ZelRecurrenceRule* self, int32_t count)
{
    // A count and an until date exclude each other. Setting 0 is allowed at any time, since it
    // removes the limit; a nonzero count needs ZelRecurrenceRuleSetUntil with NULL first if an
    // until is set.
    if (count != 0 && self->untilSet)
        return ZEL_FALSE;
    self->count = count;
    return ZEL_TRUE;
}

static ZelBool ZelRecurrenceRuleSetCountText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    if (length == 0)
    {
        self->count = 0;
        return ZEL_TRUE;
    }
    int64_t v;
    if (!ZelRecurrenceReadWholeNumber_(text, length, &v))
        return ZEL_FALSE;
    // The narrowing cast loses nothing, as the range was checked above. Going through the public
    // setter keeps the exclusion with until in one place.
    return ZelRecurrenceRuleSetCount(self, (int32_t)v);
}

int32_t ZelRecurrenceRuleGetWeekStart(const ZelRecurrenceRule* self)
{
    return self->weekStart;
}

ZelBool ZelRecurrenceRuleGetWeekStartString(const ZelRecurrenceRule* self, ZelString* string)
{
    // Written even when the week starts on the default Monday, unlike interval and count, whose
    // string getters return false at their defaults.
    ZelStringClear(string);
    return ZelWeekdayAppendString(self->weekStart, string);
}

ZelBool ZelRecurrenceRuleSetWeekStart(ZelRecurrenceRule* self, int32_t weekday)
{
    if (weekday < 0 || weekday > 6)
        return ZEL_FALSE;
    self->weekStart = weekday;
    return ZEL_TRUE;
}

static ZelBool ZelRecurrenceRuleSetWeekStartText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    if (length == 0)
    {
        self->weekStart = ZEL_WEEKDAY_MONDAY;
        return ZEL_TRUE;
    }
    char code[3];
    int32_t weekday;
    // The length test makes the fixed two-byte copy below valid and leaves room for the
    // terminator; the value usually sits in the middle of a rule text.
    if (length != 2)
        return ZEL_FALSE;
    memcpy(code, text, 2);
    code[2] = '\0';
    if (!ZelWeekdayFromString(&weekday, code))
        return ZEL_FALSE;
    self->weekStart = weekday;
    return ZEL_TRUE;
}

/* ---- until ---- */

ZelBool ZelRecurrenceRuleGetUntil(const ZelRecurrenceRule* self, ZelDateTime* until)
{
    if (!self->untilSet)
        return ZEL_FALSE;
    return ZelDateTimeAssign(until, &self->until) != NULL;
}

ZelTime ZelRecurrenceRuleGetUntilWallTime(const ZelRecurrenceRule* self)
{
    // ZEL_TIME_INFINITE stands both for a rule without an until and for a copy that could not be
    // made, so a caller cannot tell these apart.
    if (!self->untilSet)
        return ZEL_TIME_INFINITE;
    ZelDateTime copy;
    if (ZelDateTimeConstructCopy(&copy, &self->until) == NULL)
        return ZEL_TIME_INFINITE;
    ZelTime t = ZelDateTimeGetWallTime(&copy);
    ZelDateTimeDestruct(&copy);
    return t;
}

ZelBool ZelRecurrenceRuleGetUntilString(const ZelRecurrenceRule* self, ZelString* string)
{
    if (!self->untilSet)
        return ZEL_FALSE;
    return ZelDateTimeGetString(&self->until, string);
}

ZelBool ZelRecurrenceRuleSetUntil(ZelRecurrenceRule* self, const ZelDateTime* until)
{
    if (until == NULL)
    {
        // Only the flag is dropped; the old date stays in until, where the getters no longer look
        // at it.
        self->untilSet = 0;
        return ZEL_TRUE;
    }
    // A nonzero count blocks the call before the date is touched. The flag is raised only after
    // the assignment succeeded, so a rule without an until does not gain one from a failed copy.
    if (self->count != 0 || ZelDateTimeAssign(&self->until, until) == NULL)
        return ZEL_FALSE;
    self->untilSet = 1;
    return ZEL_TRUE;
}

static ZelBool ZelRecurrenceRuleSetUntilText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    if (length == 0)
    {
        self->untilSet = 0;
        return ZEL_TRUE;
    }
    // Holds 16 characters and the terminator, which is exactly enough for a form such as
    // 20240131T120000Z (8 + 1 + 6 + 1). Longer values are refused, not cut off.
    char buffer[17];
    if (self->count != 0 || length >= sizeof(buffer))
        return ZEL_FALSE;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    ZelDateTime until;
    // The parser is given UTC as the zone. The temporary date is copied into the rule by the
    // setter and then destructed whether or not the setter accepted it.
    if (ZelDateTimeConstructFromCStr(&until, buffer, ZelTimezoneGetUtc()) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelRecurrenceRuleSetUntil(self, &until);
    ZelDateTimeDestruct(&until);
    return ok;
}

/* ---- lists ---- */

static ZelBool ZelRecurrenceRuleParseList_(ZelVector_ZelUint* list, const char* text, size_t length, int32_t minimum,
                                           int32_t maximum, bool negatives)
{
    if (text == NULL || length == 0)
    {
        ZelVectorClear(list);
        return ZEL_TRUE;
    }
    ZelVector_ZelUint parsed;
    // Entries gather in a separate vector, so a bad entry late in the text leaves the stored list
    // as it was. It uses the list's own allocator because the two exchange their contents at the
    // end.
    ZelVectorConstructEmpty(&parsed, list->allocator);
    size_t pos = 0;
    ZelBool ok = ZEL_TRUE;
    while (ok && pos < length)
    {
        int64_t v = 0;
        size_t used = ZelRecurrenceReadNumber_(text, length, pos, &v);
        pos += used;
        int64_t magnitude = v < 0 ? -v : v;
        // The order matters: used != 0 rules out a missing number, and pos == length is tested
        // before text[pos] is read. Limits apply to the magnitude, so with 1 to 31 and negatives
        // allowed, -31 passes while 0 and -32 fail.
        ok = used != 0 && (pos == length || text[pos] == ',') && (negatives || v >= 0) && magnitude >= minimum &&
             magnitude <= maximum;
        // Negative entries are stored in the unsigned vector as two's complement, -1 as
        // 4294967295; readers cast back to int32_t. An out-of-range v may be cut here, but then ok
        // is already false and it is not stored.
        uint32_t entry = (uint32_t)(int32_t)v;
        ok = ok && ZelVectorPushBack(&parsed, &entry);
        ++pos;
    }
    // After the swap, parsed holds the old entries, so the destructor below frees those on success
    // and the partial result on failure.
    if (ok)
        ZelVectorSwap(list, &parsed);
    ZelVectorDestruct(&parsed);
    return ok;
}

static ZelBool ZelRecurrenceRuleParseByDay_(ZelVector_ZelWeekdayNum* list, const char* text, size_t length)
{
    if (text == NULL || length == 0)
    {
        ZelVectorClear(list);
        return ZEL_TRUE;
    }
    ZelVector_ZelWeekdayNum parsed;
    ZelVectorConstructEmpty(&parsed, list->allocator);
    size_t pos = 0;
    ZelBool ok = ZEL_TRUE;
    while (ok)
    {
        // For "MO,-1FR" the first pass finds the comma at 2 and takes "MO", the second starts at
        // 3, finds none and takes the remaining four characters. The final entry leaves through
        // the break, so an empty entry is still examined, and refused.
        const char* comma = (const char*)memchr(text + pos, ',', length - pos);
        size_t end = comma != NULL ? (size_t)(comma - text) : length;
        ZelWeekdayNum entry;
        ok = end - pos <= (comma != NULL ? 6u : 7u) && ZelWeekdayNumFromCStr(&entry, text + pos, end - pos) != NULL &&
             ZelVectorPushBack(&parsed, &entry);
        if (comma == NULL)
            break;
        pos = end + 1;
    }
    // As with the number lists, the stored entries are replaced only once the entire text was
    // accepted.
    if (ok)
        ZelVectorSwap(list, &parsed);
    ZelVectorDestruct(&parsed);
    return ok;
}

static ZelBool ZelRecurrenceRuleWriteList_(const ZelVector_ZelUint* list, ZelString* string)
{
    ZelStringClear(string);
    // The cast to int32_t brings negative entries back, so 4294967295 is written as -1. An empty
    // list gives an empty string and success.
    for (const uint32_t* p = list->begin; p != list->end; ++p)
        if (ZelStringAppendFormatted(string, p == list->begin ? "%d" : ",%d", (int32_t)*p) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool ZelRecurrenceRuleWriteByDay_(const ZelVector_ZelWeekdayNum* list, ZelString* string)
{
    ZelStringClear(string);
    // The comma goes in front of every entry but the first. On failure the string keeps whatever
    // was appended so far.
    for (const ZelWeekdayNum* p = list->begin; p != list->end; ++p)
        if ((p != list->begin && ZelStringAppendChar(string, ',') == NULL) || !ZelWeekdayNumAppendString(p, string))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static bool ZelRecurrenceListFits_(const ZelVector_ZelUint* list, int32_t minimum, int32_t maximum, bool negatives)
{
    for (const uint32_t* p = list->begin; p != list->end; ++p)
    {
        // Widening to 64 bits before negating keeps the magnitude right even for the smallest
        // 32-bit value, whose negation does not fit in 32 bits.
        int64_t v = (int32_t)*p;
        int64_t magnitude = v < 0 ? -v : v;
        if ((!negatives && v < 0) || magnitude < minimum || magnitude > maximum)
            return false;
    }
    return true;
}

// Generates the accessors of one number list. The list getter returns false for an empty list and
// leaves the caller's vector alone, whereas the string getter succeeds with an empty string. Both
// ways of setting apply the same limits, and NULL clears the list. The static Text_ function takes
// a counted slice, since the rule parser passes values that end at a semicolon, not at a
// terminator.
#define ZEL_RECURRENCE_RULE_INT_LIST_(Name, member, minimum, maximum, negatives)                                     \
    ZelBool ZelRecurrenceRuleGet##Name(const ZelRecurrenceRule* self, ZelVector_ZelUint* list)                       \
    {                                                                                                                \
        return ZelVectorSize(&self->member) != 0 && ZelVectorAssign(list, &self->member) != NULL;                    \
    }                                                                                                                \
    ZelBool ZelRecurrenceRuleGet##Name##String(const ZelRecurrenceRule* self, ZelString* string)                     \
    {                                                                                                                \
        return ZelRecurrenceRuleWriteList_(&self->member, string);                                                   \
    }                                                                                                                \
    ZelBool ZelRecurrenceRuleSet##Name(ZelRecurrenceRule* self, const ZelVector_ZelUint* list)                       \
    {                                                                                                                \
        if (list == NULL)                                                                                            \
        {                                                                                                            \
            ZelVectorClear(&self->member);                                                                           \
            return ZEL_TRUE;                                                                                         \
        }                                                                                                            \
        return ZelRecurrenceListFits_(list, minimum, maximum, negatives) &&                                          \
               ZelVectorAssign(&self->member, list) != NULL;                                                         \
    }                                                                                                                \
    static ZelBool ZelRecurrenceRuleSet##Name##Text_(ZelRecurrenceRule* self, const char* text, size_t length)       \
    {                                                                                                                \
        return ZelRecurrenceRuleParseList_(&self->member, text, length, minimum, maximum, negatives);                \
    }                                                                                                                \
    ZelBool ZelRecurrenceRuleSet##Name##CStr(ZelRecurrenceRule* self, const char* text)                              \
    {                                                                                                                \
        return ZelRecurrenceRuleSet##Name##Text_(self, text, text != NULL ? strlen(text) : 0);                       \
    }                                                                                                                \
    ZelBool ZelRecurrenceRuleSet##Name##String(ZelRecurrenceRule* self, const ZelString* text)                       \
    {                                                                                                                \
        return ZelRecurrenceRuleSet##Name##CStr(self, text != NULL ? text->data : NULL);                             \
    }

// The limits are inclusive and apply to magnitudes. Month days, year days and week numbers also
// take negatives, and their minimum of 1 excludes 0; seconds, minutes and hours start at 0.
ZEL_RECURRENCE_RULE_INT_LIST_(BySecond, bySecond, 0, 60, false)
ZEL_RECURRENCE_RULE_INT_LIST_(ByMinute, byMinute, 0, 59, false)
ZEL_RECURRENCE_RULE_INT_LIST_(ByHour, byHour, 0, 23, false)
ZEL_RECURRENCE_RULE_INT_LIST_(ByMonthDay, byMonthDay, 1, 31, true)
ZEL_RECURRENCE_RULE_INT_LIST_(ByYearDay, byYearDay, 1, 366, true)
ZEL_RECURRENCE_RULE_INT_LIST_(ByWeekNo, byWeekNo, 1, 53, true)
ZEL_RECURRENCE_RULE_INT_LIST_(ByMonth, byMonth, 1, 12, false)

ZelBool ZelRecurrenceRuleGetByDay(const ZelRecurrenceRule* self, ZelVector_ZelWeekdayNum* list)
{
    return ZelVectorSize(&self->byDay) != 0 && ZelVectorAssign(list, &self->byDay) != NULL;
}

ZelBool ZelRecurrenceRuleGetByDayString(const ZelRecurrenceRule* self, ZelString* string)
{
    return ZelRecurrenceRuleWriteByDay_(&self->byDay, string);
}

ZelBool ZelRecurrenceRuleSetByDay(ZelRecurrenceRule* self, const ZelVector_ZelWeekdayNum* list)
{
    if (list == NULL)
    {
        ZelVectorClear(&self->byDay);
        return ZEL_TRUE;
    }
    // Every entry is checked before the assignment, so one bad entry leaves the stored list
    // unchanged. Position 0 is valid here as the mark for a weekday without a number.
    for (const ZelWeekdayNum* p = list->begin; p != list->end; ++p)
        if (p->weekday < 0 || p->weekday > 6 || p->position < -53 || p->position > 53)
            return ZEL_FALSE;
    return ZelVectorAssign(&self->byDay, list) != NULL;
}

ZelBool ZelRecurrenceRuleSetByDayCStr(ZelRecurrenceRule* self, const char* text)
{
    return ZelRecurrenceRuleParseByDay_(&self->byDay, text, text != NULL ? strlen(text) : 0);
}

ZelBool ZelRecurrenceRuleSetByDayString(ZelRecurrenceRule* self, const ZelString* text)
{
    return ZelRecurrenceRuleSetByDayCStr(self, text != NULL ? text->data : NULL);
}

/* ---- text setters of the single parts ---- */

#define ZEL_RECURRENCE_RULE_TEXT_SETTERS_(Name)                                                                    \
    ZelBool ZelRecurrenceRuleSet##Name##CStr(ZelRecurrenceRule* self, const char* text)                            \
    {                                                                                                              \
        return ZelRecurrenceRuleSet##Name##Text_(self, text != NULL ? text : "", text != NULL ? strlen(text) : 0); \
    }                                                                                                              \
    ZelBool ZelRecurrenceRuleSet##Name##String(ZelRecurrenceRule* self, const ZelString* text)                     \
    {                                                                                                              \
        return ZelRecurrenceRuleSet##Name##CStr(self, text != NULL ? text->data : NULL);                           \
    }

// Each expansion calls the static Text_ function of the same name, which must be defined earlier
// in the file. NULL is turned into an empty text and so resets the field to its default.
ZEL_RECURRENCE_RULE_TEXT_SETTERS_(Frequency)
ZEL_RECURRENCE_RULE_TEXT_SETTERS_(Interval)
ZEL_RECURRENCE_RULE_TEXT_SETTERS_(Until)
ZEL_RECURRENCE_RULE_TEXT_SETTERS_(Count)
ZEL_RECURRENCE_RULE_TEXT_SETTERS_(WeekStart)

/* ---- rule text ---- */

typedef ZelBool (*ZelRecurrencePartSetter_)(ZelRecurrenceRule* self, const char* text, size_t length);

// Gives the weekday parser the signature the part table needs; the number lists get their
// counterpart from the macro.
static ZelBool ZelRecurrenceRuleSetByDayText_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    return ZelRecurrenceRuleParseByDay_(&self->byDay, text, length);
}

static ZelBool ZelRecurrenceRuleSetString_(ZelRecurrenceRule* self, const char* text, size_t length)
{
    // Maps part names to setters; the index also selects the entry in seen. A NULL setter marks a
    // name that is recognised but makes the whole text fail.
    static const struct
    {
        const char* name;
        ZelRecurrencePartSetter_ set;
    } kParts[] = {
        {"FREQ", ZelRecurrenceRuleSetFrequencyText_},   {"UNTIL", ZelRecurrenceRuleSetUntilText_},
        {"COUNT", ZelRecurrenceRuleSetCountText_},      {"INTERVAL", ZelRecurrenceRuleSetIntervalText_},
        {"BYSECOND", ZelRecurrenceRuleSetBySecondText_}, {"BYMINUTE", ZelRecurrenceRuleSetByMinuteText_},
        {"BYHOUR", ZelRecurrenceRuleSetByHourText_},     {"BYDAY", ZelRecurrenceRuleSetByDayText_},
        {"BYMONTHDAY", ZelRecurrenceRuleSetByMonthDayText_}, {"BYYEARDAY", ZelRecurrenceRuleSetByYearDayText_},
        {"BYWEEKNO", ZelRecurrenceRuleSetByWeekNoText_}, {"BYMONTH", ZelRecurrenceRuleSetByMonthText_},
        {"BYSETPOS", NULL},                              {"WKST", ZelRecurrenceRuleSetWeekStartText_},
    };
    // Keeps the full text for the log message, as text and length move past an "RRULE:" prefix
    // below.
    const char* all = text;
    size_t allLength = length;
    if (length >= 6 && ZelRecurrenceEqualNoCase_(text, 6, "RRULE:"))
    {
        text += 6;
        length -= 6;
    }
    // Clearing first gives unmentioned parts their defaults and keeps an old count or until from
    // colliding with the new text. It also means that a failure further down does not bring the
    // previous rule back: the parts read before it stay set.
    ZelRecurrenceRuleClear(self);
    bool seen[ZEL_ARRAY_SIZE(kParts)] = {};
    size_t pos = 0;
    // In "FREQ=DAILY;COUNT=10" the first part ends at 10 with the equals sign at 4, giving a name
    // of 4 and a value of 5 characters; the next part starts at 11. An empty text skips the loop
    // and succeeds with frequency NONE, and one trailing semicolon is accepted.
    while (pos < length)
    {
        const char* semicolon = (const char*)memchr(text + pos, ';', length - pos);
        size_t end = semicolon != NULL ? (size_t)(semicolon - text) : length;
        // The search stops at the end of this part, so an equals sign of a later part is not
        // mistaken for this one. A part without any ends the parse, which includes the empty part
        // between two semicolons.
        const char* equals = (const char*)memchr(text + pos, '=', end - pos);
        if (equals == NULL)
        {
            ZEL_CALENDAR_ERROR_("Garbage at end of RRULE %.*s", (int)allLength, all);
            return ZEL_FALSE;
        }
        const char* name = text + pos;
        size_t nameLength = (size_t)(equals - name);
        const char* value = equals + 1;
        size_t valueLength = (size_t)(text + end - value);
        size_t i = 0;
        while (i < ZEL_ARRAY_SIZE(kParts) && !ZelRecurrenceEqualNoCase_(name, nameLength, kParts[i].name))
            ++i;
        // An unknown name is logged and skipped, and parsing goes on with the next part; the other
        // error branches give up.
        if (i == ZEL_ARRAY_SIZE(kParts))
            ZEL_CALENDAR_ERROR_("Invalid field %.*s in RRULE", (int)nameLength, name);
        else if (kParts[i].set == NULL)
        {
            ZEL_CALENDAR_ERROR_("Unsupported field BYSETPOS in RRULE");
            return ZEL_FALSE;
        }
        else if (seen[i])
        {
            ZEL_CALENDAR_ERROR_("Duplicate %s in RRULE", kParts[i].name);
            return ZEL_FALSE;
        }
        else
        {
            // Marked before the setter runs. COUNT and UNTIL together fail in either order when
            // the count is nonzero, because the setter called second finds the other one in place.
            seen[i] = true;
            if (!kParts[i].set(self, value, valueLength))
                return ZEL_FALSE;
        }
        pos = end + 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelRecurrenceRuleSetCStr(ZelRecurrenceRule* self, const char* text)
{
    return ZelRecurrenceRuleSetString_(self, text != NULL ? text : "", text != NULL ? strlen(text) : 0);
}

ZelBool ZelRecurrenceRuleSetString(ZelRecurrenceRule* self, const ZelString* text)
{
    return ZelRecurrenceRuleSetCStr(self, text != NULL ? text->data : NULL);
}

ZelBool ZelRecurrenceRuleGetString(const ZelRecurrenceRule* self, ZelString* string)
{
    // A rule without a frequency has no text: the result is false and the string is not touched.
    if (self->frequency == ZEL_RECURRENCE_NONE)
        return ZEL_FALSE;
    // Scratch string for the until date and the lists, made with the target's allocator. From here
    // on failures travel through ok instead of returning, so the destructor at the end is always
    // reached.
    ZelString part;
    if (ZelStringConstructDefault(&part, string->allocator) == NULL)
        return ZEL_FALSE;
    bool ok = ZelStringAssignFormatted(string, "FREQ=%s", kFrequencyNames_[self->frequency]) != NULL;
    // Values at their defaults are left out, and the parser restores them by clearing first. A
    // daily rule with interval 2 and hours 9 and 17 gives "FREQ=DAILY;INTERVAL=2;BYHOUR=9,17".
    if (ok && self->interval > 1)
        ok = ZelStringAppendFormatted(string, ";INTERVAL=%d", self->interval) != NULL;
    if (ok && self->untilSet)
        ok = ZelDateTimeGetString(&self->until, &part) && ZelStringAppendCStr(string, ";UNTIL=") != NULL &&
             ZelStringAppend(string, &part) != NULL;
    if (ok && self->count != 0)
        ok = ZelStringAppendFormatted(string, ";COUNT=%d", self->count) != NULL;
    // The table fixes the output order. BYDAY has a NULL list because its entries are of another
    // type; the loop takes that as the sign to use self->byDay and its own writer.
    const struct
    {
        const char* name;
        const ZelVector_ZelUint* list;
    } lists[] = {{";BYSECOND=", &self->bySecond}, {";BYMINUTE=", &self->byMinute}, {";BYHOUR=", &self->byHour},
                 {";BYDAY=", NULL},               {";BYMONTHDAY=", &self->byMonthDay},
                 {";BYYEARDAY=", &self->byYearDay}, {";BYWEEKNO=", &self->byWeekNo}, {";BYMONTH=", &self->byMonth}};
    for (size_t i = 0; ok && i < ZEL_ARRAY_SIZE(lists); ++i)
    {
        bool present = lists[i].list != NULL ? ZelVectorSize(lists[i].list) != 0 : ZelVectorSize(&self->byDay) != 0;
        if (!present)
            continue;
        // The list is rendered into part first, since the writers clear the string they are given
        // and would wipe the text collected so far.
        ok = (lists[i].list != NULL ? ZelRecurrenceRuleWriteList_(lists[i].list, &part)
                                    : ZelRecurrenceRuleWriteByDay_(&self->byDay, &part)) &&
             ZelStringAppendCStr(string, lists[i].name) != NULL && ZelStringAppend(string, &part) != NULL;
    }
    if (ok && self->weekStart != ZEL_WEEKDAY_MONDAY)
        ok = ZelStringAppendCStr(string, ";WKST=") != NULL && ZelWeekdayAppendString(self->weekStart, string);
    ZelStringDestruct(&part);
    // When this is false the string may hold the beginning of a rule, so its content is meaningful
    // only on success.
    return ok;
}
