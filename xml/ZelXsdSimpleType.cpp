/*
 * Converts between XML text and C values of simple types, in both directions. Reading has two
 * separate steps: a validator judges whether the text is a legal value, and a converter stores
 * what it can read from it and returns nothing, so the converters must cope with text that no
 * validator has accepted. Both steps share the shortcut readers for plain numbers, with the
 * library conversions behind them. Writing goes the other way: a writer formats the value, then
 * appends start tag, text and end tag to the output string. Writers return false when an append or
 * allocation fails, and whatever was appended before that stays in the output.
 */
#include "xml/ZelXsdSimpleType.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdParser.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- validation ---- */

/* Most numbers in documents are a few plain digits: an optional sign and at most 18 digits cannot
   overflow 64 bits, so they are read here at the library's result. Anything else (spaces, longer
   numbers, other bytes) goes to the library, whose reading stays the rule. */
static inline ZelBool PlainDecimal_(const ZelString* text, ZelBool* negative, uint64_t* magnitude)
{
    uint32_t n = text->size;
    // 19 bytes is one sign plus 18 digits. The largest magnitude, 999999999999999999, is below
    // 2^63, so neither the sum nor its negation can overflow.
    if (n == 0 || n > 19)
        return ZEL_FALSE;
    const char* p = text->data;
    uint32_t i = p[0] == '-' || p[0] == '+' ? 1 : 0;
    // The first test rejects a lone sign, the second 19 digits without a sign, which the length
    // check above lets through.
    if (i == n || n - i > 18)
        return ZEL_FALSE;
    uint64_t v = 0;
    for (; i < n; ++i)
    {
        // The subtraction is unsigned, so a byte below '0' wraps to a huge number and the single
        // comparison with 9 rejects bytes on both sides of the digits.
        unsigned d = (unsigned)(uint8_t)p[i] - '0';
        if (d > 9)
            return ZEL_FALSE;
        v = v * 10 + d;
    }
    *negative = p[0] == '-';
    *magnitude = v;
    return ZEL_TRUE;
}

/* Decimals such as prices and levels: a sign and at most 15 digits (below 2^53) around a point.
   The digits and the power of ten are then exact doubles, and one division rounds as strtod
   does; anything else (exponents, spaces, longer numbers) goes to the library. */
static inline ZelBool PlainFraction_(const ZelString* text, double* out)
{
    static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint32_t n = text->size;
    // 17 bytes is the longest accepted form: a sign, 15 digits and a point.
    if (n == 0 || n > 17)
        return ZEL_FALSE;
    const char* p = text->data;
    uint32_t i = p[0] == '-' || p[0] == '+' ? 1 : 0;
    uint64_t v = 0;
    uint32_t digits = 0, point = 0, fraction = 0;
    for (; i < n; ++i)
    {
        unsigned d = (unsigned)(uint8_t)p[i] - '0';
        if (d <= 9)
        {
            v = v * 10 + d;
            ++digits;
            // Counts only the digits after the point, since point is 0 before it and 1 after.
            // "12.50" ends with v = 1250, digits = 4 and fraction = 2.
            fraction += point;
        }
        else if (p[i] == '.' && !point)
            point = 1;
        else
            return ZEL_FALSE;
    }
    // Rejects a text without digits, such as "." or "-", while "5." and ".5" pass. The limit of 15
    // also keeps fraction within kPowers, whose last index is 15.
    if (digits == 0 || digits > 15)
        return ZEL_FALSE;
    // "12.50" gives 1250 / 100 = 12.5. The sign is applied to the finished double, so "-0" keeps
    // its negative zero.
    double value = (double)v / kPowers[fraction];
    *out = p[0] == '-' ? -value : value;
    return ZEL_TRUE;
}

/* What strtoll/strtoull give for a plain decimal: unsigned types negate modulo 2^64 as they do. */
template <typename T>
static inline T PlainValue_(ZelBool negative, uint64_t magnitude)
{
    // The subtraction is done in T: for "-5" a signed T gives -5, an unsigned 64-bit T gives
    // 18446744073709551611.
    return negative ? (T)(T(0) - (T)magnitude) : (T)magnitude;
}

/* The standard conversions in base 10 must read every byte and at least one digit. */
template <typename T, typename Convert>
static ZelBool ParseWhole_(const ZelString* text, Convert convert, T* out, ZelBool* rangeError)
{
    // When the text is empty, false is returned with neither out nor rangeError written, so
    // callers must test the result before they look at either.
    const char* begin = ZelStringCStr(text);
    if (text->size == 0)
        return ZEL_FALSE;
    ZelBool negative;
    uint64_t magnitude;
    if (PlainDecimal_(text, &negative, &magnitude))
    {
        *out = PlainValue_<T>(negative, magnitude);
        *rangeError = ZEL_FALSE;
        return ZEL_TRUE;
    }
    char* end = NULL;
    // The library sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise read as a range error.
    errno = 0;
    *out = convert(begin, &end, 10);
    *rangeError = errno == ERANGE;
    // Leading spaces are skipped by the conversion and accepted, but anything after the number is
    // not: " 42" passes, "42 " and "42x" fail. A zero byte inside the text also stops the
    // conversion short of the end.
    if (end != begin + text->size)
        return ZEL_FALSE;
    for (const char* p = begin; p != end; ++p)
        if (*p >= '0' && *p <= '9')
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Skips the same leading white space as strtoull in the C locale, then looks at the first
// remaining byte. The terminating zero ends the loop for a text of spaces only.
static ZelBool HasMinus_(const ZelString* text)
{
    const char* p = ZelStringCStr(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    return *p == '-';
}

// Checks the form only and ignores the range flag: a number beyond 32 bits passes here and is
// clamped by ZelIntConvXml2C.
ZelBool ZelIntValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range);
}

// Checks the form only, as for the signed type. A minus sign and a number beyond 32 bits both
// pass, and ZelUintConvXml2C then keeps the low 32 bits.
ZelBool ZelUintValidateXml(const void*, const ZelString* text)
{
    unsigned long long v;
    ZelBool range;
    return ParseWhole_(text, strtoull, &v, &range);
}

// The cast to the narrow type and back tests the range without naming the limits: 40000 becomes
// -25536, which differs, so it is rejected. The order of the conditions matters, because v and
// range are set only when ParseWhole_ succeeds.
ZelBool ZelInt16ValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range) && !range && (long long)(int16_t)v == v;
}

// "-1" is read as 2^64 - 1, which does not survive the cast to 16 bits, so it fails like 65536
// does; "-0" passes as zero.
ZelBool ZelUint16ValidateXml(const void*, const ZelString* text)
{
    unsigned long long v;
    ZelBool range;
    return ParseWhole_(text, strtoull, &v, &range) && !range && (unsigned long long)(uint16_t)v == v;
}

// Same round trip through the narrow type: 127 survives, 200 turns into -56 and is rejected.
ZelBool ZelInt8ValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range) && !range && (long long)(int8_t)v == v;
}

// 255 survives the cast, 256 turns into 0 and is rejected.
ZelBool ZelUint8ValidateXml(const void*, const ZelString* text)
{
    unsigned long long v;
    ZelBool range;
    return ParseWhole_(text, strtoull, &v, &range) && !range && (unsigned long long)(uint8_t)v == v;
}

// The conversion already has the full width of the type, so its own overflow report is the whole
// range test.
ZelBool ZelInt64ValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range) && !range;
}

/* The library conversion would wrap a minus sign into a huge value; an unsigned 64-bit text has none. */
ZelBool ZelUint64ValidateXml(const void*, const ZelString* text)
{
    unsigned long long v;
    ZelBool range;
    // The sign is looked for in the text because it cannot be seen in v: "-1" arrives as
    // 18446744073709551615 with no range error. "-0" is refused as well.
    return ParseWhole_(text, strtoull, &v, &range) && !range && !HasMinus_(text);
}

// Zero needs its own test, since it has the form of an unsigned number; the sign test keeps
// wrapped negatives from passing as large positives.
ZelBool ZelPositiveIntegerValidateXml(const void*, const ZelString* text)
{
    unsigned long long v;
    ZelBool range;
    return ParseWhole_(text, strtoull, &v, &range) && !range && !HasMinus_(text) && v != 0;
}

ZelBool ZelNegativeIntegerValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range) && !range && v < 0;
}

// Differs from the negative type only in taking zero, so both "0" and "-0" pass.
ZelBool ZelNonPositiveIntegerValidateXml(const void*, const ZelString* text)
{
    long long v;
    ZelBool range;
    return ParseWhole_(text, strtoll, &v, &range) && !range && v <= 0;
}

ZelBool ZelFloat32ValidateXml(const void*, const ZelString* text)
{
    // With size 0 the end of the text is also its start, so a conversion that consumed nothing
    // would look as if it had read everything.
    if (text->size == 0)
        return ZEL_FALSE;
    char* end = NULL;
    ZelBool range = ZEL_FALSE;
    ZelCStrToFloat32(ZelStringCStr(text), &end, &range);
    return end == ZelStringCStr(text) + text->size && !range;
}

ZelBool ZelFloat64ValidateXml(const void*, const ZelString* text)
{
    if (text->size == 0)
        return ZEL_FALSE;
    double plain;
    // At most 15 digits without an exponent cannot leave the range of a double, so the shortcut's
    // success settles both form and range.
    if (PlainFraction_(text, &plain))
        return ZEL_TRUE;
    char* end = NULL;
    ZelBool range = ZEL_FALSE;
    ZelCStrToFloat64(ZelStringCStr(text), &end, &range);
    return end == ZelStringCStr(text) + text->size && !range;
}

/* XML Schema's boolean has two spellings of each value, and peers write "1" as often as "true". */
static ZelBool IsDigitBool_(const ZelString* text, ZelBool* value)
{
    // The value is written only when the text is exactly "0" or "1"; on false the caller's
    // variable keeps what it held.
    if (text->size != 1 || (ZelStringCStr(text)[0] != '0' && ZelStringCStr(text)[0] != '1'))
        return ZEL_FALSE;
    *value = ZelStringCStr(text)[0] == '1' ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelBoolValidateXml(const void*, const ZelString* text)
{
    // Only the result of IsDigitBool_ counts here; digit merely gives it somewhere to write.
    ZelBool digit;
    return ZelStringEqualCStr(text, "true") || ZelStringEqualCStr(text, "false") ||
           IsDigitBool_(text, &digit);
}

/* Vocabularies whose peers write booleans in capitals read them in any letter case. */
static ZelBool EqualIgnoringCase_(const ZelString* text, const char* word)
{
    // Only the text is folded to lower case, so word must be given in lower case or it can never
    // match. The folding covers ASCII letters alone and does not depend on the locale.
    size_t n = strlen(word);
    if (text->size != n)
        return ZEL_FALSE;
    const char* t = ZelStringCStr(text);
    for (size_t i = 0; i < n; ++i)
    {
        char c = t[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != word[i])
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelBoolAnyCaseValidateXml(const void*, const ZelString* text)
{
    ZelBool digit;
    return EqualIgnoringCase_(text, "true") || EqualIgnoringCase_(text, "false") ||
           IsDigitBool_(text, &digit);
}

ZelBool ZelXsdValidateAlways(const void*, const ZelString*)
{
    return ZEL_TRUE;
}

/* ---- conversion from text ---- */

/* The library's reading of the leading number, with the plain-decimal shortcut. */
static long long ReadSigned_(const ZelString* text)
{
    ZelBool negative;
    uint64_t magnitude;
    if (PlainDecimal_(text, &negative, &magnitude))
        return PlainValue_<long long>(negative, magnitude);
    return strtoll(ZelStringCStr(text), NULL, 10);
}

// Unsigned counterpart of ReadSigned_; a minus sign negates modulo 2^64 on both paths, so the
// shortcut and the library agree.
static unsigned long long ReadUnsigned_(const ZelString* text)
{
    ZelBool negative;
    uint64_t magnitude;
    if (PlainDecimal_(text, &negative, &magnitude))
        return PlainValue_<unsigned long long>(negative, magnitude);
    return strtoull(ZelStringCStr(text), NULL, 10);
}

// Clamps where the unsigned converters truncate: "3000000000" is stored as 2147483647. The
// comparison has to happen in 64 bits, before the cast.
void ZelIntConvXml2C(void* value, const ZelString* text)
{
    long long v = ReadSigned_(text);
    if (v > INT32_MAX)
        v = INT32_MAX;
    else if (v < INT32_MIN)
        v = INT32_MIN;
    *(int32_t*)value = (int32_t)v;
}

// Keeps the low 32 bits of the 64-bit reading: "-1" is stored as 4294967295 and "4294967297" as 1.
void ZelUintConvXml2C(void* value, const ZelString* text)
{
    *(uint32_t*)value = (uint32_t)ReadUnsigned_(text);
}

// Base 0 lets the text choose its base: "0x1F" gives 31, "010" gives 8 and "10" gives 10. The
// plain-decimal shortcut must stay out of here, because it would read "010" as ten.
void ZelUintAutoBaseConvXml2C(void* value, const ZelString* text)
{
    *(uint32_t*)value = (uint32_t)strtoul(ZelStringCStr(text), NULL, 0);
}

void ZelUint16AutoBaseConvXml2C(void* value, const ZelString* text)
{
    *(uint16_t*)value = (uint16_t)strtoul(ZelStringCStr(text), NULL, 0);
}

// Narrows without a range check; that check is in ZelUint16ValidateXml. Without it "65537" is
// stored as 1.
void ZelUint16ConvXml2C(void* value, const ZelString* text)
{
    *(uint16_t*)value = (uint16_t)ReadUnsigned_(text);
}

void ZelUint8ConvXml2C(void* value, const ZelString* text)
{
    *(uint8_t*)value = (uint8_t)ReadUnsigned_(text);
}

void ZelInt64ConvXml2C(void* value, const ZelString* text)
{
    *(int64_t*)value = (int64_t)ReadSigned_(text);
}

void ZelUint64ConvXml2C(void* value, const ZelString* text)
{
    *(uint64_t*)value = (uint64_t)ReadUnsigned_(text);
}

void ZelFloat32ConvXml2C(void* value, const ZelString* text)
{
    *(float*)value = ZelCStrToFloat32(ZelStringCStr(text), NULL, NULL);
}

void ZelFloat64ConvXml2C(void* value, const ZelString* text)
{
    // The shortcut writes through value only when it succeeds, so after a refusal the library
    // result below is the first and only store.
    if (PlainFraction_(text, static_cast<double*>(value)))
        return;
    *(double*)value = ZelCStrToFloat64(ZelStringCStr(text), NULL, NULL);
}

// Whatever is neither "true" nor "1" is stored as 0, including text that the validator refuses.
// The value is one byte wide.
void ZelBoolConvXml2C(void* value, const ZelString* text)
{
    ZelBool digit = ZEL_FALSE;
    *(uint8_t*)value = ZelStringEqualCStr(text, "true") || (IsDigitBool_(text, &digit) && digit) ? 1 : 0;
}

void ZelBoolAnyCaseConvXml2C(void* value, const ZelString* text)
{
    ZelBool digit = ZEL_FALSE;
    *(uint8_t*)value = EqualIgnoringCase_(text, "true") || (IsDigitBool_(text, &digit) && digit) ? 1 : 0;
}

// The converter has no return value, so a failed assignment is reported only in the log.
void ZelStringConvXml2C(void* value, const ZelString* text)
{
    if (ZelStringAssign((ZelString*)value, text) == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelXsdParserGetLogCategory(), "Error in data conversion to string.");
}

// The value must already be a constructed buffer, since its old block is released here before the
// new one takes its place.
void ZelDataBufferConvXml2C(void* value, const ZelString* text)
{
    ZelDataBuffer* buffer = (ZelDataBuffer*)value;
    // Three bytes for each four characters, plus one: a text of 8 characters gets 2 * 3 + 1 = 7
    // bytes.
    uint32_t capacity = text->size / 4 * 3 + 1;
    ZelDataBuffer fresh;
    // The new block is obtained before the old one is given up, so when the allocation fails the
    // value keeps its former content.
    if (ZelDataBufferConstruct(&fresh, capacity, text->allocator ? text->allocator : ZelAllocatorGetDefault()) == NULL)
        return;
    // The plain copy after this hands the block from fresh to the value. For that reason fresh is
    // not destructed on any path below; doing so would free the block the value now owns.
    ZelDataBufferDestruct(buffer);
    *buffer = fresh;
    uint32_t count = 0;
    /* The decoder writes at most 3 bytes per 4 characters of the text, which the block holds. */
    if (!ZelBase64Decode(ZelStringCStr(text), buffer->data, &count))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelXsdParserGetLogCategory(), "Error while decoding base64Binary");
        // By now the old content is gone; the value keeps the new block, and its size is not set
        // from the decoder's count.
        return;
    }
    if (count <= capacity)
        buffer->size = count;
}

/* ---- escaping ---- */

/* Bit 0: escaped in text; bit 1: escaped in attribute values. */
struct EscapeTable_
{
    uint8_t v[256];
    // Clears all 256 entries and then marks four, so bytes outside these four, '>' among them, are
    // copied unchanged. Being constexpr, the table is built at compile time.
    constexpr EscapeTable_() : v()
    {
        v[(uint8_t)'"'] = 3;
        v[(uint8_t)'&'] = 3;
        v[(uint8_t)'<'] = 3;
        // The value 2 sets only the attribute bit, so an apostrophe stays bare in element text.
        v[(uint8_t)'\''] = 2;
    }
};
static constexpr EscapeTable_ kEscape_;

// Copies the stretches between escaped bytes in one append each: with mask 1, a<b&c is appended as
// five pieces, "a", "&lt;", "b", "&amp;" and "c". An append that fails ends the work and leaves
// the earlier pieces in the output.
static ZelBool EscapeRuns_(ZelString* output, const char* text, uint32_t length, uint8_t mask)
{
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p != end; ++p)
    {
        uint8_t e = kEscape_.v[(uint8_t)*p] & mask;
        if (e == 0)
            continue;
        // The test for an empty run matters when two escaped bytes are adjacent or the text begins
        // with one.
        if (p != run && ZelStringAppendCStrLen(output, run, (uint32_t)(p - run)) == NULL)
            return ZEL_FALSE;
        // The last alternative needs no test: only four bytes have a nonzero entry, so what
        // remains is the apostrophe. A new entry in the table needs its own branch here.
        const char* entity = *p == '"' ? "&quot;" : *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : "&apos;";
        if (ZelStringAppendCStr(output, entity) == NULL)
            return ZEL_FALSE;
        run = p + 1;
    }
    // Appends what follows the last escaped byte. An empty text gets here with run equal to end
    // and succeeds without touching the output.
    return run == end || ZelStringAppendCStrLen(output, run, (uint32_t)(end - run)) != NULL;
}

ZelBool ZelXsdEscapeTextLen(ZelString* output, const char* text, uint32_t length)
{
    return EscapeRuns_(output, text, length, 1);
}

ZelBool ZelXsdEscapeText(ZelString* output, const ZelString* text)
{
    return EscapeRuns_(output, ZelStringCStr(text), text->size, 1);
}

// Takes its arguments in the opposite order to ZelXsdEscapeText: source first, output second.
ZelBool ZelStringEscapeXml(const ZelString* text, ZelString* output)
{
    return ZelXsdEscapeText(output, text);
}

/* Less-than as well: a captured value may hold one, and written back bare it would not be XML. */
ZelBool ZelXsdEscapeAttributeValue(ZelString* output, const ZelString* text)
{
    // Mask 3 selects bytes with either bit set, which adds the apostrophe to the text set, so the
    // result fits between quotes of either kind.
    return EscapeRuns_(output, ZelStringCStr(text), text->size, 3);
}

/* ---- tags ---- */

static ZelBool IsEmpty_(const char* s)
{
    return s == NULL || *s == '\0';
}

/* The prefix goes into the tag whenever there is one, so that the end tag always matches. */
ZelBool ZelXsdWriteStartTagOpen(const char* name, const char* prefix, const char* ns, ZelString* output)
{
    // An empty name means no tag and counts as success. The three tag writers agree on this, so a
    // value without a name comes out as its bare text.
    if (IsEmpty_(name))
        return ZEL_TRUE;
    if (ZelStringAppendChar(output, '<') == NULL)
        return ZEL_FALSE;
    if (!IsEmpty_(prefix) && (ZelStringAppendCStr(output, prefix) == NULL || ZelStringAppendChar(output, ':') == NULL))
        return ZEL_FALSE;
    if (ZelStringAppendCStr(output, name) == NULL)
        return ZEL_FALSE;
    // The tag is left without its '>' on both ways out, so attributes can still be appended. Name
    // "item", prefix "a" and namespace "urn:x" give <a:item xmlns:a="urn:x" at this stage; without
    // a prefix the same namespace is declared as the default one.
    if (IsEmpty_(ns))
        return ZEL_TRUE;
    if (ZelStringAppendCStrLen(output, " xmlns", 6) == NULL)
        return ZEL_FALSE;
    if (!IsEmpty_(prefix) && (ZelStringAppendChar(output, ':') == NULL || ZelStringAppendCStr(output, prefix) == NULL))
        return ZEL_FALSE;
    return ZelStringAppendCStrLen(output, "=\"", 2) != NULL && ZelXsdEscapeTextLen(output, ns, (uint32_t)strlen(ns)) &&
           ZelStringAppendChar(output, '"') != NULL;
}

ZelBool ZelXsdWriteStartTag(const char* name, const char* prefix, const char* ns, ZelString* output)
{
    if (IsEmpty_(name))
        return ZEL_TRUE;
    return ZelXsdWriteStartTagOpen(name, prefix, ns, output) && ZelStringAppendChar(output, '>') != NULL;
}

// Has to be given the name and prefix the start tag was written with; nothing here remembers which
// element is open.
ZelBool ZelXsdWriteEndTag(const char* name, const char* prefix, ZelString* output)
{
    if (IsEmpty_(name))
        return ZEL_TRUE;
    if (ZelStringAppendCStrLen(output, "</", 2) == NULL)
        return ZEL_FALSE;
    if (!IsEmpty_(prefix) && (ZelStringAppendCStr(output, prefix) == NULL || ZelStringAppendChar(output, ':') == NULL))
        return ZEL_FALSE;
    return ZelStringAppendCStr(output, name) != NULL && ZelStringAppendChar(output, '>') != NULL;
}

// The value is escaped with the text mask, which covers the double quote that delimits it; an
// apostrophe may stand bare between double quotes.
ZelBool ZelXsdWriteAttribute(const char* name, const ZelString* value, ZelString* output)
{
    return ZelStringAppendChar(output, ' ') != NULL && ZelStringAppendCStr(output, name) != NULL &&
           ZelStringAppendCStrLen(output, "=\"", 2) != NULL && ZelXsdEscapeText(output, value) &&
           ZelStringAppendChar(output, '"') != NULL;
}

/* ---- element writers ---- */

static ZelBool WriteElement_(const char* name, const char* prefix, const char* ns, const char* text, uint32_t length,
                             int escape, ZelString* output)
{
    if (!ZelXsdWriteStartTag(name, prefix, ns, output))
        return ZEL_FALSE;
    // The text goes in unescaped when escape is 0, so callers pass 0 only for text that holds no
    // markup characters or that is meant as markup.
    ZelBool ok = escape ? ZelXsdEscapeTextLen(output, text, length)
                        : ZelStringAppendCStrLen(output, text, length) != NULL;
    return ok && ZelXsdWriteEndTag(name, prefix, output);
}

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments from the sixth on against the format in the fifth.
static ZelBool WriteNumber_(const char* name, const char* prefix, const char* ns, ZelString* output,
                            const char* format, ...) __attribute__((format(printf, 5, 6)));

static ZelBool WriteNumber_(const char* name, const char* prefix, const char* ns, ZelString* output,
                            const char* format, ...)
{
    char text[64];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return ZEL_FALSE;
    // The count from vsnprintf leaves out the terminating zero and is the full length even when
    // the output was cut, so up to 63 characters are known to be complete.
    if ((size_t)n < sizeof text)
        return WriteElement_(name, prefix, ns, text, (uint32_t)n, 0, output);
    /* Only "%f" of a huge double is this long. */
    ZelString wide;
    // The first vsnprintf used up the argument list, so it has to be started again before a second
    // formatting.
    va_start(args, format);
    ZelString* made = ZelStringConstructFormattedV(&wide, format, args, output->allocator);
    va_end(args);
    if (made == NULL)
        return ZEL_FALSE;
    // Reached only when wide was constructed; the early return above must not destruct it. Its
    // text is copied into the output, after which it can go.
    ZelBool ok = WriteElement_(name, prefix, ns, ZelStringCStr(&wide), wide.size, 0, output);
    ZelStringDestruct(&wide);
    return ok;
}

ZelBool ZelBoolConvC2Xml(const uint8_t* value, const char* name, const char* prefix, const char* ns, const char*,
                         uint32_t, ZelString* output)
{
    return *value ? WriteElement_(name, prefix, ns, "true", 4, 0, output)
                  : WriteElement_(name, prefix, ns, "false", 5, 0, output);
}

ZelBool ZelInt8ConvC2Xml(const int8_t* value, const char* name, const char* prefix, const char* ns, const char*,
                         uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%d", (int)*value);
}

ZelBool ZelInt16ConvC2Xml(const int16_t* value, const char* name, const char* prefix, const char* ns, const char*,
                          uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%d", (int)*value);
}

ZelBool ZelIntConvC2Xml(const int32_t* value, const char* name, const char* prefix, const char* ns, const char*,
                        uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%d", (int)*value);
}

// The cast makes the argument match "%lld" on platforms where int64_t is long as well as where it
// is long long.
ZelBool ZelInt64ConvC2Xml(const int64_t* value, const char* name, const char* prefix, const char* ns, const char*,
                          uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%lld", (long long)*value);
}

ZelBool ZelUint8ConvC2Xml(const uint8_t* value, const char* name, const char* prefix, const char* ns, const char*,
                          uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%u", (unsigned)*value);
}

ZelBool ZelUint16ConvC2Xml(const uint16_t* value, const char* name, const char* prefix, const char* ns, const char*,
                           uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%u", (unsigned)*value);
}

ZelBool ZelUintConvC2Xml(const uint32_t* value, const char* name, const char* prefix, const char* ns, const char*,
                         uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%u", (unsigned)*value);
}

ZelBool ZelUint64ConvC2Xml(const uint64_t* value, const char* name, const char* prefix, const char* ns, const char*,
                           uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%llu", (unsigned long long)*value);
}

// "%f" writes six digits after the point and no exponent, so 0.5 becomes 0.500000 and smaller
// fractions are rounded to that precision.
ZelBool ZelFloat32ConvC2Xml(const float* value, const char* name, const char* prefix, const char* ns, const char*,
                            uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%f", (double)*value);
}

ZelBool ZelFloat64ConvC2Xml(const double* value, const char* name, const char* prefix, const char* ns, const char*,
                            uint32_t, ZelString* output)
{
    return WriteNumber_(name, prefix, ns, output, "%f", *value);
}

// The encoded text is built in a temporary block from the output's allocator, or from the default
// one when the output has none, then copied into the element.
ZelBool ZelDataBufferConvC2Xml(const ZelDataBuffer* value, const char* name, const char* prefix, const char* ns,
                               const char*, uint32_t, ZelString* output)
{
    ZelAllocator* allocator = output->allocator ? output->allocator : ZelAllocatorGetDefault();
    // Rounds up to whole groups of three bytes, four characters each, plus a terminator: 4 bytes
    // give 6 / 3 * 4 + 1 = 9. Widening to size_t first keeps the + 2 from wrapping at 32 bits.
    size_t room = ((size_t)value->size + 2) / 3 * 4 + 1;
    char* text = (char*)ZelAllocatorAllocate(allocator, room);
    if (text == NULL)
        return ZEL_FALSE;
    size_t length = ZelBase64Encode(value->data, value->size, text, ZEL_FALSE);
    ZelBool ok = WriteElement_(name, prefix, ns, text, (uint32_t)length, 0, output);
    // Released whether or not the element could be written, and with the same size it was
    // allocated with.
    ZelAllocatorDeallocate(allocator, text, room);
    return ok;
}

ZelBool ZelStringConvC2Xml(const ZelString* value, const char* name, const char* prefix, const char* ns, const char*,
                           uint32_t, ZelString* output)
{
    return WriteElement_(name, prefix, ns, ZelStringCStr(value), value->size, 1, output);
}

// Writes the string as it stands, so it must already be well-formed content: markup in it becomes
// part of the document.
ZelBool ZelStringConvC2XmlRaw(const ZelString* value, const char* name, const char* prefix, const char* ns,
                              const char*, uint32_t, ZelString* output)
{
    return WriteElement_(name, prefix, ns, ZelStringCStr(value), value->size, 0, output);
}

// Writes a list as sibling elements, each with its own namespace declaration: "a" and "b" under
// the name "item" give <item>a</item><item>b</item>. An empty list writes nothing and succeeds.
// Without a name the entries follow one another with no separator.
template <typename T, typename WriteText>
static ZelBool WriteEach_(const ZelVector<T>* values, const char* name, const char* prefix, const char* ns,
                          ZelString* output, WriteText writeText)
{
    /* The first entry that cannot be written ends the list: a shortened one must not read as whole. */
    int named = !IsEmpty_(name);
    for (const T* v = values->begin; v != values->end; ++v)
    {
        if (named && !ZelXsdWriteStartTag(name, prefix, ns, output))
            return ZEL_FALSE;
        if (!writeText(v) || (named && !ZelXsdWriteEndTag(name, prefix, output)))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelVector_ZelStringConvC2Xml(const ZelVector<ZelString>* value, const char* name, const char* prefix,
                                     const char* ns, const char*, uint32_t, ZelString* output)
{
    return WriteEach_(value, name, prefix, ns, output, [output](const ZelString* s) { return ZelXsdEscapeText(output, s); });
}

// Entries are appended without escaping, so each must already be valid content by itself.
ZelBool ZelVector_ZelStringConvC2XmlRaw(const ZelVector<ZelString>* value, const char* name, const char* prefix,
                                        const char* ns, const char*, uint32_t, ZelString* output)
{
    return WriteEach_(value, name, prefix, ns, output,
                      [output](const ZelString* s) { return ZelStringAppend(output, s) != NULL; });
}

ZelBool ZelVector_ZelUintConvC2Xml(const ZelVector<uint32_t>* value, const char* name, const char* prefix,
                                   const char* ns, const char*, uint32_t, ZelString* output)
{
    // Digits need no escaping, so each number is formatted straight into the output without a
    // temporary string.
    return WriteEach_(value, name, prefix, ns, output,
                      [output](const uint32_t* v) { return ZelStringAppendFormatted(output, "%u", *v) != NULL; });
}
