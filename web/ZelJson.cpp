/*
 * Parses JSON text into a tree of ZelJson values, looks up and changes members and elements, and
 * writes the tree back as text. A container or text value owns a payload from its allocator, and
 * values move by plain byte copy, after which the old place must not be destructed. The parser
 * functions take a position and return the one after what they read, or NULL; the output value is
 * constructed only when the result is not NULL. Numbers stay text until a getter converts them.
 * Setters copy their input first and then hand the copy to the object.
 */
#include "web/ZelJson.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelUnicode.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The map's nodes form one doubly linked list in which the members of a bucket lie side by side. A
// bucket stores the first node of its run and the run's length.
typedef ZelHashMapNode<ZelString, ZelJson> ZelJsonNode_;
typedef ZelHashMapBucket<ZelString, ZelJson> ZelJsonBucket_;

/* The web module registers the same name; until it runs, the first failure does. */
static int JsonCategory_(void)
{
    // Registered on the first call and kept, so later failures reuse the same number.
    static const int category = ZelLogRegisterCategory("ZelJson", "JSON Parser");
    return category;
}

/* ---- payload records ---- */

static ZelString* NewText_(ZelAllocator* allocator)
{
    // The parser constructs the string a second time in this record, which works because a default
    // string owns no block yet.
    ZelString* s = ZelAllocatorNew_<ZelString>(allocator);
    if (s != NULL)
        ZelStringConstructDefault(s, allocator);
    return s;
}

// Two releases are needed: the string's own bytes, and then the record that holds the string.
static void DeleteText_(ZelAllocator* allocator, ZelString* s)
{
    ZelStringDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof(ZelString));
}

static ZelJsonMembers* NewMembers_(ZelAllocator* allocator)
{
    ZelJsonMembers* map = ZelAllocatorNew_<ZelJsonMembers>(allocator);
    if (map == NULL)
        return NULL;
    // The map record exists before its tables do, so when they cannot be made the record has to be
    // given back here.
    if (ZelHashMapConstruct(map, ZelStringHash, 2, allocator, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, map, sizeof(*map));
        return NULL;
    }
    return map;
}

static void DeleteMembers_(ZelAllocator* allocator, ZelJsonMembers* map)
{
    ZelHashMapDestruct(map);
    ZelAllocatorDeallocate(allocator, map, sizeof(*map));
}

// The vector starts without elements; the array parser later puts a finished block into it.
static ZelVector<ZelJson>* NewElements_(ZelAllocator* allocator)
{
    ZelVector<ZelJson>* v = ZelAllocatorNew_<ZelVector<ZelJson>>(allocator);
    if (v != NULL)
        ZelVectorConstructDefault(v, allocator);
    return v;
}

static void DeleteElements_(ZelAllocator* allocator, ZelVector<ZelJson>* v)
{
    ZelVectorDestruct(v);
    ZelAllocatorDeallocate(allocator, v, sizeof(*v));
}

// Needs no memory and so cannot fail. The payload is cleared because these types own nothing.
static ZelJson* Literal_(ZelJson* value, ZelAllocator* allocator, ZelJsonType type)
{
    value->allocator = allocator;
    value->type = type;
    value->payload = NULL;
    return value;
}

/* Takes the key and the value: on success they belong to the map, on failure the caller still
   holds both. An existing key keeps its node; its old value goes. */
static ZelBool MembersInsertMove_(ZelJsonMembers* map, ZelString* key, ZelJson* value)
{
    // The bucket is chosen after this call, as a rehash may change the number of buckets and with
    // it the remainder.
    ZelHashMapRehash(map, map->size + 1); /* too little memory keeps the old table, still usable */
    ZelJsonBucket_* b = map->buckets.begin + ZelStringHash(key) % (uint32_t)ZelVectorSize(&map->buckets);
    ZelJsonNode_* n = b->first;
    // The walk covers just this bucket's run. When the key is not found, n has moved one past the
    // run, which is the place where the new node belongs.
    for (uint32_t i = 0; i < b->count; ++i, n = n->next)
    {
        if (ZelStringEqual(&n->element.key, key))
        {
            // For {"a":1,"a":2} the second value replaces the first in the same node, and the size
            // stays 1. The node already has an equal key, so the new one is released, since
            // success means that both were taken.
            ZelJsonDestruct(&n->element.value);
            n->element.value = *value;
            ZelStringDestruct(key);
            return ZEL_TRUE;
        }
    }
    ZelJsonNode_* node =
        static_cast<ZelJsonNode_*>(ZelAllocatorAllocate(map->nodes.allocator, sizeof(ZelJsonNode_)));
    // Nothing has been linked or moved yet, so the caller can still release the key and the value.
    if (node == NULL)
        return ZEL_FALSE;
    node->element.key = *key;
    node->element.value = *value;
    /* Right after the bucket's run, or at the end of the list for an empty bucket. */
    node->next = n;
    // With a run A, B followed by C of another bucket, n is C, and the node goes between B and C.
    // C's bucket still starts at C and needs no change.
    node->previous = n->previous;
    n->previous->next = node;
    n->previous = node;
    // n can still be the bucket's first only when the run was empty, so the new node starts it.
    if (n == b->first)
        b->first = node;
    ++b->count;
    ++map->size;
    return ZEL_TRUE;
}

/* ---- parser ---- */

namespace
{

// Lookup tables built at compile time and indexed by the byte as uint8_t; a plain char may be
// negative for bytes from 0x80 up.
constexpr struct ByteClasses_
{
    bool stop[256];  /* ends a run of plain string bytes: the quote and the backslash */
    bool space[256]; /* blank, tab, line feed, form feed, carriage return: nothing else separates tokens */
    constexpr ByteClasses_() : stop(), space()
    {
        stop[(int)'"'] = true;
        stop[(int)'\\'] = true;
        space[(int)' '] = true;
        space[(int)'\t'] = true;
        space[(int)'\n'] = true;
        space[(int)'\f'] = true;
        space[(int)'\r'] = true;
    }
} kClasses_;

// State shared by the parser functions of one document. The text is bounded by end and not by a
// NUL, so a position has to be compared with end before it is read.
struct Parser_
{
    ZelAllocator* allocator;
    const char* end;
    // Number of objects and arrays open at this moment.
    uint32_t depth;
    /* Elements of the arrays being read, innermost last; a finished array takes its run off the top. */
    ZelJson* stack;
    size_t stackSize;
    size_t stackCapacity;
};

} // namespace

// May return end, so callers test for that before they look at the byte.
static inline const char* SkipSpace_(const Parser_* P, const char* p)
{
    while (p != P->end && kClasses_.space[(uint8_t)*p])
        ++p;
    return p;
}

/* The rest may hold a token or a password (the portal's and the script binding's documents carry
   credentials), so the line gives only its length. */
static const char* Fail_(const Parser_* P, const char* p)
{
    // The number is what remains, not an offset: a failure at index 4 of a 10-byte text is
    // reported as 6. NULL is returned so that callers can end with this call.
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, JsonCategory_(), "Parser Failed at (%u bytes)", (unsigned)(P->end - p));
    return NULL;
}

// Moves the value onto the stack, which then owns it. On failure the caller still owns it, and the
// old block stays in place with its elements.
static ZelBool StackPush_(Parser_* P, const ZelJson* value)
{
    if (P->stackSize == P->stackCapacity)
    {
        // Starts at 64 slots and doubles, so the 65th push moves 64 values into a block of 128.
        size_t capacity = P->stackCapacity ? 2 * P->stackCapacity : 64;
        ZelJson* block = static_cast<ZelJson*>(ZelAllocatorAllocate(P->allocator, capacity * sizeof(ZelJson)));
        if (block == NULL)
            return ZEL_FALSE;
        if (P->stackSize)
            memcpy((void*)block, (const void*)P->stack, P->stackSize * sizeof(ZelJson));
        if (P->stack)
            ZelAllocatorDeallocate(P->allocator, P->stack, P->stackCapacity * sizeof(ZelJson));
        P->stack = block;
        P->stackCapacity = capacity;
    }
    P->stack[P->stackSize++] = *value;
    return ZEL_TRUE;
}

// Destroys the elements above base from the top down. An array passes the stack size it started
// with, so the elements of the arrays around it stay.
static void StackDrop_(Parser_* P, size_t base)
{
    while (P->stackSize > base)
        ZelJsonDestruct(&P->stack[--P->stackSize]);
}

// Declared ahead because values contain arrays and objects, which in turn contain values.
static const char* ZelJsonParserConstructValue(Parser_* P, const char* p, ZelJson* out);

/* The value of the four characters of a \u escape as strtol reads them in base 16 (it stops at the
   first character that is not a digit of it); -1 when the text ends first. */
static inline long Hex4_(const Parser_* P, const char* p)
{
    // Checked before the four reads below, which could otherwise pass the end of the text.
    if (P->end - p < 4)
        return -1;
    // Copied out with a NUL, so that strtol cannot run on into hex digits that follow the escape.
    char digits[5] = {p[0], p[1], p[2], p[3], 0};
    return strtol(digits, NULL, 16);
}

/* p is just after the opening quote; returns the position after the closing one. Unescaped bytes,
   control characters among them, are taken as they are. */
static const char* ZelJsonParserConstructString(Parser_* P, const char* p, ZelString* s)
{
    // Kept for the failure line: a string without a closing quote is reported from its first byte
    // and not from the end of the text.
    const char* start = p;
    ZelStringConstructDefault(s, P->allocator);
    for (;;)
    {
        // Plain bytes are appended as one run, not one by one. For a\nb, with the escape written
        // out, that is the run a, one line feed and the run b.
        const char* run = p;
        while (p != P->end && !kClasses_.stop[(uint8_t)*p])
            ++p;
        if (p != run && ZelStringAppendCStrLen(s, run, (uint32_t)(p - run)) == NULL)
            break;
        if (p == P->end)
        {
            p = start;
            break;
        }
        if (*p == '"')
            return p + 1;
        // A backslash as the last byte has no letter after it, and p[1] would lie outside the
        // text.
        if (P->end - p < 2)
            break;
        char one = 0;
        switch (p[1])
        {
        case '"': one = '"'; break;
        case '/': one = '/'; break;
        case '\\': one = '\\'; break;
        case 'b': one = '\b'; break;
        case 'f': one = '\f'; break;
        case 'n': one = '\n'; break;
        case 'r': one = '\r'; break;
        case 't': one = '\t'; break;
        case 'u':
        {
            long cp = Hex4_(P, p + 2);
            // Negative means that the text ended inside the escape or that the digits began with a
            // minus. A surrogate half has no UTF-8 form of its own, so such an escape is refused,
            // paired or not.
            if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                goto failed;
            char bytes[4];
            // Four digits reach at most 0xFFFF, which takes up to three bytes. For 00e9 the code
            // is 233 and the two bytes C3 A9 are appended.
            uint32_t n = ZelUtf8EncodeCodePoint((int32_t)cp, bytes, sizeof(bytes));
            /* A NUL would cut the text short for every C-string reader. */
            if (cp != 0 && ZelStringAppendCStrLen(s, bytes, n) == NULL)
                goto failed;
            // Backslash, u and four digits. The continue passes over the shared append below,
            // which serves the two-character escapes.
            p += 6;
            continue;
        }
        default:
            goto failed;
        }
        if (ZelStringAppendChar(s, one) == NULL)
            break;
        p += 2;
    }
failed:
    // The string is released here, so after NULL the caller frees no more than the record around
    // it.
    ZelStringDestruct(s);
    return Fail_(P, p);
}

static inline bool IsDigit_(char c)
{
    return (unsigned)(c - '0') < 10;
}

static inline const char* Digits_(const char* q, const char* end)
{
    while (q != end && IsDigit_(*q))
        ++q;
    return q;
}

/* The longest prefix that strtod reads as a decimal number: a sign, digits around an optional
   point (at least one digit), an exponent when digits follow it. Its text is kept exactly. */
static const char* ParseNumber_(Parser_* P, const char* p, ZelJson* out)
{
    const char* end = P->end;
    const char* q = p;
    // A vertical tab does not separate tokens in this parser, but strtod skips it as white space,
    // so it counts as part of the number's text.
    while (q != end && *q == '\v')
        ++q;
    if (q != end && (*q == '-' || *q == '+'))
        ++q;
    const char* whole = q;
    q = Digits_(q, end);
    // Counted on both sides of the point together, so "5." and ".5" are numbers while "." and "-"
    // are not.
    size_t digits = (size_t)(q - whole);
    if (q != end && *q == '.')
    {
        const char* fraction = q + 1;
        q = Digits_(fraction, end);
        digits += (size_t)(q - fraction);
    }
    if (digits == 0)
        return Fail_(P, p);
    // The exponent is taken only with a digit in it. "1e5" is read whole; of "1e+" just the 1 is
    // taken, and the container then refuses the e.
    if (q != end && (*q == 'e' || *q == 'E'))
    {
        const char* e = q + 1;
        if (e != end && (*e == '+' || *e == '-'))
            ++e;
        const char* after = Digits_(e, end);
        if (after != e)
            q = after;
    }
    // The length is passed on as 32 bits, so a longer text is refused before the cast could cut
    // it.
    if ((uint64_t)(q - p) > 0xFFFFFFF0u)
        return Fail_(P, p);
    ZelString* text = NewText_(P->allocator);
    if (text == NULL || ZelStringConstructCStrLen(text, p, (uint32_t)(q - p), P->allocator) == NULL)
    {
        // The string was not built, so just its record is given back.
        if (text != NULL)
            ZelAllocatorDeallocate(P->allocator, text, sizeof(ZelString));
        return Fail_(P, p);
    }
    out->allocator = P->allocator;
    out->type = ZEL_JSON_TYPE_NUMBER;
    out->text = text;
    return q;
}

/* p is just after the '['. A comma takes the pending element; the closing bracket takes one if there
   is one, so a comma may end the list. */
static const char* ZelJsonParserConstructArray(Parser_* P, const char* p, ZelJson* out)
{
    // Elements below this mark belong to the arrays around this one.
    size_t base = P->stackSize;
    ZelJson element;
    // Tells whether element holds a value that is not on the stack yet, and so whether the failure
    // path has to destroy it.
    bool pending = false;
    for (;;)
    {
        p = SkipSpace_(P, p);
        if (p == P->end)
            goto failed;
        char c = *p;
        if (c == ',' || c == ']')
        {
            // A comma needs an element before it: "[1,]" has one element, while "[,]" and "[1,,2]"
            // fail.
            if (c == ',' && !pending)
                goto failed;
            if (pending)
            {
                // Cleared before the push, because the element then belongs to the stack or is
                // destroyed right here; the failure path must not destroy it again.
                pending = false;
                if (!StackPush_(P, &element))
                {
                    ZelJsonDestruct(&element);
                    goto failed;
                }
            }
            ++p;
            if (c == ']')
                break;
            continue;
        }
        // Two values without a comma between them, as in "[1 2]".
        if (pending)
            goto failed;
        p = ZelJsonParserConstructValue(P, p, &element);
        // The element was not constructed, so there is only the stack to clear. The failure was
        // dealt with further down, and no second line is logged.
        if (p == NULL)
        {
            StackDrop_(P, base);
            return NULL;
        }
        pending = true;
    }
    {
        // For [1,[2,3],4] the inner array starts at base 1, takes its 2 elements off and leaves
        // the size at 1. The outer one then pushes the inner array and the 4, and counts 3.
        size_t n = P->stackSize - base;
        ZelVector<ZelJson>* v = NewElements_(P->allocator);
        ZelJson* block = NULL;
        if (v != NULL && n > 0)
        {
            block = static_cast<ZelJson*>(ZelAllocatorAllocate(P->allocator, n * sizeof(ZelJson)));
            if (block == NULL)
            {
                DeleteElements_(P->allocator, v);
                v = NULL;
            }
        }
        // The elements are still on the stack at this point, so the failure path finds and
        // destroys them.
        if (v == NULL)
            goto failed;
        if (n > 0)
        {
            /* Values move by their bytes: the run leaves the stack without copies. */
            memcpy((void*)block, (const void*)(P->stack + base), n * sizeof(ZelJson));
            // The block fits exactly, with no spare room, so a later append needs a new one. An
            // empty array keeps the default vector without a block.
            v->begin = block;
            v->end = block + n;
            v->capacityEnd = block + n;
            // Gives the slots up without destroying them, since their payloads now belong to the
            // vector.
            P->stackSize = base;
        }
        out->allocator = P->allocator;
        out->type = ZEL_JSON_TYPE_ARRAY;
        out->elements = v;
        return p;
    }
failed:
    if (pending)
        ZelJsonDestruct(&element);
    StackDrop_(P, base);
    return Fail_(P, p);
}

/* p is just after the '{'. A member is set at the comma or the brace after its value; a brace with
   no member under way ends the object, so a comma may end the list. */
static const char* ZelJsonParserConstructObject(Parser_* P, const char* p, ZelJson* out)
{
    ZelJsonMembers* map = NewMembers_(P->allocator);
    if (map == NULL)
        return Fail_(P, p);
    ZelString key;
    ZelJson value;
    // The two flags give the state: neither before a name, haveName up to the value, both until
    // the comma or brace. They also tell the failure path what is constructed.
    bool haveName = false, haveValue = false;
    for (;;)
    {
        p = SkipSpace_(P, p);
        if (p == P->end)
            goto failed;
        char c = *p;
        // Accepted only between members, so a missing comma, as in {"a":1 "b":2}, ends in the
        // failure branch.
        if (c == '"' && !haveName && !haveValue)
        {
            p = ZelJsonParserConstructString(P, p + 1, &key);
            if (p == NULL)
            {
                DeleteMembers_(P->allocator, map);
                return NULL;
            }
            haveName = true;
        }
        else if (c == ':' && haveName && !haveValue)
        {
            p = ZelJsonParserConstructValue(P, p + 1, &value);
            // The key is complete but the value was not constructed, so the key and the map are
            // what has to go.
            if (p == NULL)
            {
                ZelStringDestruct(&key);
                DeleteMembers_(P->allocator, map);
                return NULL;
            }
            haveValue = true;
        }
        else if ((c == ',' || c == '}') && haveName && haveValue)
        {
            // When the insertion fails the flags are still set, and the failure path releases the
            // key and the value that the map did not take.
            if (!MembersInsertMove_(map, &key, &value))
                goto failed;
            // The map owns both now; clearing the flags keeps a later failure from releasing them
            // again.
            haveName = haveValue = false;
            ++p;
            if (c == '}')
                break;
        }
        else if (c == '}' && !haveName && !haveValue)
        {
            ++p;
            break;
        }
        else
        {
            goto failed;
        }
    }
    out->allocator = P->allocator;
    out->type = ZEL_JSON_TYPE_OBJECT;
    out->members = map;
    return p;
failed:
    if (haveValue)
        ZelJsonDestruct(&value);
    if (haveName)
        ZelStringDestruct(&key);
    DeleteMembers_(P->allocator, map);
    return Fail_(P, p);
}

// The length is compared first, so memcmp stays inside the text. Letters after the word are not
// looked at here: in "[truex]" the array meets the x and fails.
static inline bool StartsWith_(const Parser_* P, const char* p, const char* word, size_t length)
{
    return (size_t)(P->end - p) >= length && memcmp(p, word, length) == 0;
}

/* An object or an array, one level deeper; the depth bound keeps hostile nesting off the stack. */
static const char* Nested_(Parser_* P, const char* p, ZelJson* out)
{
    // The outermost container brings the depth to 1, so ZEL_JSON_MAX_DEPTH levels are read and one
    // more is refused. The caller has made sure that p is at a bracket or a brace.
    if (P->depth == ZEL_JSON_MAX_DEPTH)
        return Fail_(P, p);
    ++P->depth;
    const char* after =
        *p == '[' ? ZelJsonParserConstructArray(P, p + 1, out) : ZelJsonParserConstructObject(P, p + 1, out);
    // Taken back on failure as well as on success, so siblings start from the same depth.
    --P->depth;
    return after;
}

static const char* ZelJsonParserConstructValue(Parser_* P, const char* p, ZelJson* out)
{
    p = SkipSpace_(P, p);
    if (p == P->end)
        return NULL; /* the text ended where a value belongs: no line for that */
    switch (*p)
    {
    case '"':
    {
        ZelString* text = NewText_(P->allocator);
        if (text == NULL)
            return Fail_(P, p);
        const char* after = ZelJsonParserConstructString(P, p + 1, text);
        if (after == NULL)
        {
            // The failed string has already released its bytes, so destructing it once more would
            // be wrong; just the record is freed.
            ZelAllocatorDeallocate(P->allocator, text, sizeof(ZelString));
            return NULL;
        }
        out->allocator = P->allocator;
        out->type = ZEL_JSON_TYPE_STRING;
        out->text = text;
        return after;
    }
    case '[':
    case '{':
        return Nested_(P, p, out);
    case 't':
        if (!StartsWith_(P, p, "true", 4))
            return Fail_(P, p);
        Literal_(out, P->allocator, ZEL_JSON_TYPE_TRUE);
        return p + 4;
    case 'f':
        if (!StartsWith_(P, p, "false", 5))
            return Fail_(P, p);
        Literal_(out, P->allocator, ZEL_JSON_TYPE_FALSE);
        return p + 5;
    case 'n':
        if (!StartsWith_(P, p, "null", 4))
            return Fail_(P, p);
        Literal_(out, P->allocator, ZEL_JSON_TYPE_NULL);
        return p + 4;
    default:
        // Whatever starts no other kind of value is tried as a number, and a byte that cannot
        // begin one fails there.
        return ParseNumber_(P, p, out);
    }
}

/* Only an object or an array makes a document; whatever follows it is not read. The text ends at
   its first NUL, as a terminated one does. */
static ZelJson* ZelJsonParserConstructFromString(ZelJson* value, const char* text, size_t length,
                                                 ZelAllocator* allocator)
{
    // The text needs no terminator: without a NUL among its bytes, the given length is the end.
    const char* nul = static_cast<const char*>(memchr(text, 0, length));
    Parser_ P = {allocator, nul != NULL ? nul : text + length, 0, NULL, 0, 0};
    const char* p = SkipSpace_(&P, text);
    if (p == P.end || (*p != '{' && *p != '['))
        p = Fail_(&P, p);
    else
        p = Nested_(&P, p, value);
    // By now the elements have moved into their arrays or were destroyed on failure, so this is
    // raw memory.
    if (P.stack != NULL)
        ZelAllocatorDeallocate(allocator, P.stack, P.stackCapacity * sizeof(ZelJson));
    // On failure the value was not constructed and must not be destructed.
    return p != NULL ? value : NULL;
}

ZelJson* ZelJsonConstructCStrLen(ZelJson* value, const char* text, size_t length, ZelAllocator* allocator)
{
    return ZelJsonParserConstructFromString(value, text, length, allocator);
}

ZelJson* ZelJsonConstruct(ZelJson* value, const char* text, ZelAllocator* allocator)
{
    return ZelJsonParserConstructFromString(value, text, strlen(text), allocator);
}

// Goes through the parser with an empty object, so it allocates and can return NULL.
ZelJson* ZelJsonConstructDefault(ZelJson* value, ZelAllocator* allocator)
{
    return ZelJsonConstruct(value, "{}", allocator);
}

// The arguments are formatted first and the result is parsed. Nothing is escaped on the way, so a
// text put in with %s must already be valid inside JSON: a quote in it would end the string early.
ZelJson* ZelJsonConstructFormat(ZelJson* value, ZelAllocator* allocator, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString text;
    ZelString* made = ZelStringConstructFormattedV(&text, format, args, allocator);
    va_end(args);
    if (made == NULL)
        return NULL;
    ZelJson* result = ZelJsonConstructCStrLen(value, ZelStringCStr(&text), ZelStringLength(&text), allocator);
    ZelStringDestruct(&text);
    return result;
}

/* ---- construction and lifetime ---- */

ZelJson* ZelJsonConstructObject(ZelJson* value, ZelAllocator* allocator)
{
    // Made before the value is written, so a failure leaves the value untouched.
    ZelJsonMembers* map = NewMembers_(allocator);
    if (map == NULL)
        return NULL;
    value->allocator = allocator;
    value->type = ZEL_JSON_TYPE_OBJECT;
    value->members = map;
    return value;
}

ZelJson* ZelJsonConstructArray(ZelJson* value, ZelAllocator* allocator)
{
    ZelVector<ZelJson>* v = NewElements_(allocator);
    if (v == NULL)
        return NULL;
    value->allocator = allocator;
    value->type = ZEL_JSON_TYPE_ARRAY;
    value->elements = v;
    return value;
}

// Copies the bytes into a string record of the value's own. The same form serves strings and
// numbers, which differ by type alone.
static ZelJson* ConstructText_(ZelJson* value, ZelJsonType type, const char* bytes, uint32_t length,
                               ZelAllocator* allocator)
{
    ZelString* s = ZelAllocatorNew_<ZelString>(allocator);
    if (s == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(s, bytes, length, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, s, sizeof(ZelString));
        return NULL;
    }
    value->allocator = allocator;
    value->type = type;
    value->text = s;
    return value;
}

ZelJson* ZelJsonConstructString(ZelJson* value, const ZelString* text, ZelAllocator* allocator)
{
    return ConstructText_(value, ZEL_JSON_TYPE_STRING, ZelStringCStr(text), ZelStringLength(text), allocator);
}

// The text is not checked to be a number. The writer puts it out as it is and without quotes, so
// the caller has to pass a valid one.
ZelJson* ZelJsonConstructNumber(ZelJson* value, const ZelString* number, ZelAllocator* allocator)
{
    return ConstructText_(value, ZEL_JSON_TYPE_NUMBER, ZelStringCStr(number), ZelStringLength(number), allocator);
}

ZelJson* ZelJsonConstructTrue(ZelJson* value, ZelAllocator* allocator)
{
    return Literal_(value, allocator, ZEL_JSON_TYPE_TRUE);
}

ZelJson* ZelJsonConstructFalse(ZelJson* value, ZelAllocator* allocator)
{
    return Literal_(value, allocator, ZEL_JSON_TYPE_FALSE);
}

ZelJson* ZelJsonConstructNull(ZelJson* value, ZelAllocator* allocator)
{
    return Literal_(value, allocator, ZEL_JSON_TYPE_NULL);
}

// Makes a value with a payload of its own in the source's allocator. Type and allocator are set
// after the payload, so after NULL the value is not constructed.
ZelJson* ZelJsonConstructCopy(ZelJson* value, const ZelJson* other)
{
    ZelAllocator* allocator = other->allocator;
    switch (other->type)
    {
    case ZEL_JSON_TYPE_OBJECT:
    {
        // Allocates the bare record instead of calling NewMembers_, whose map would be overwritten
        // by the copy and lost.
        ZelJsonMembers* map = ZelAllocatorNew_<ZelJsonMembers>(allocator);
        if (map == NULL)
            return NULL;
        if (ZelHashMapConstructCopy(map, other->members) == NULL)
        {
            ZelAllocatorDeallocate(allocator, map, sizeof(*map));
            return NULL;
        }
        value->members = map;
        break;
    }
    case ZEL_JSON_TYPE_ARRAY:
    {
        ZelVector<ZelJson>* v = ZelAllocatorNew_<ZelVector<ZelJson>>(allocator);
        if (v == NULL)
            return NULL;
        if (ZelVectorConstructCopy(v, other->elements) == NULL)
        {
            ZelAllocatorDeallocate(allocator, v, sizeof(*v));
            return NULL;
        }
        value->elements = v;
        break;
    }
    case ZEL_JSON_TYPE_STRING:
    case ZEL_JSON_TYPE_NUMBER:
        return ConstructText_(value, (ZelJsonType)other->type, ZelStringCStr(other->text),
                              ZelStringLength(other->text), allocator);
    case ZEL_JSON_TYPE_TRUE:
    case ZEL_JSON_TYPE_FALSE:
    case ZEL_JSON_TYPE_NULL:
        value->payload = NULL;
        break;
    default:
        return NULL;
    }
    value->allocator = allocator;
    value->type = other->type;
    return value;
}

// The copy is finished before the old value goes. That keeps the value on failure, and it lets
// other be a part of value itself, such as one of its members, which the destruction would free.
ZelJson* ZelJsonAssign(ZelJson* value, const ZelJson* other)
{
    if (value == other)
        return value;
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelJsonDestruct(value);
    *value = copy;
    return value;
}

void ZelJsonDestruct(ZelJson* value)
{
    switch (value->type)
    {
    case ZEL_JSON_TYPE_OBJECT:
        DeleteMembers_(value->allocator, value->members);
        break;
    case ZEL_JSON_TYPE_ARRAY:
        DeleteElements_(value->allocator, value->elements);
        break;
    case ZEL_JSON_TYPE_STRING:
    case ZEL_JSON_TYPE_NUMBER:
        DeleteText_(value->allocator, value->text);
        break;
    default:
        break;
    }
    // Left as null, so a second destruct finds nothing to release.
    value->type = ZEL_JSON_TYPE_NULL;
    value->payload = NULL;
}

ZelAllocator* ZelJsonGetAllocator(const ZelJson* value)
{
    return value->allocator;
}

ZelJsonType ZelJsonGetType(const ZelJson* value)
{
    return (ZelJsonType)value->type;
}

ZelBool ZelJsonIsObject(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_OBJECT;
}

ZelBool ZelJsonIsArray(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_ARRAY;
}

ZelBool ZelJsonIsString(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_STRING;
}

ZelBool ZelJsonIsNumber(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_NUMBER;
}

// False for a false value and for a value that is no boolean alike; ZelJsonIsBool tells the two
// apart.
ZelBool ZelJsonIsTrue(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_TRUE;
}

ZelBool ZelJsonIsBool(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_TRUE || value->type == ZEL_JSON_TYPE_FALSE;
}

ZelBool ZelJsonIsNull(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_NULL;
}

/* ---- reading ---- */

const ZelString* ZelJsonGetString(const ZelJson* value)
{
    return value->type == ZEL_JSON_TYPE_STRING ? value->text : NULL;
}

// Reads the leading whole number: "2.9" gives 2 and "1e3" gives 1. Beyond the range strtoll stops
// at the nearest limit. A value that is no number gives 0, so check the type where 0 has a
// meaning.
int64_t ZelJsonGetInt64(const ZelJson* value)
{
    if (value->type != ZEL_JSON_TYPE_NUMBER)
        return 0;
    return strtoll(ZelStringCStr(value->text), NULL, 10);
}

// strtoull negates a number with a minus in the unsigned range, so "-1" gives the largest value.
uint64_t ZelJsonGetUint64(const ZelJson* value)
{
    if (value->type != ZEL_JSON_TYPE_NUMBER)
        return 0;
    return strtoull(ZelStringCStr(value->text), NULL, 10);
}

double ZelJsonGetFloat64(const ZelJson* value)
{
    if (value->type != ZEL_JSON_TYPE_NUMBER)
        return 0;
    return strtod(ZelStringCStr(value->text), NULL);
}

// A missing name comes back from the map as its end node, which is turned into NULL here. The
// result points into the object's node and stays owned by the object.
ZelJson* ZelJsonObjectGetByString_(ZelJson* object, const ZelString* name)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return NULL;
    ZelJsonNode_* node = ZelHashMapFind(object->members, name);
    return node == ZelHashMapEnd(object->members) ? NULL : &node->element.value;
}

ZelJson* ZelJsonObjectGet(ZelJson* object, const char* name)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return NULL;
    /* A key that borrows the name's bytes: the lookup neither copies nor frees it. */
    ZelString key = {NULL, const_cast<char*>(name), (uint32_t)strlen(name), 0};
    return ZelJsonObjectGetByString_(object, &key);
}

// False means either that this is no object or that the callback stopped the walk. Members come in
// the order of the node list, which is grouped by bucket and need not match the text. The callback
// must leave the current node in place, as its next pointer is read afterwards.
ZelBool ZelJsonObjectForEach(ZelJson* object, ZelJsonObjectForEachFunc callback, void* userData)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJsonMembers* map = object->members;
    for (ZelJsonNode_* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map); n = n->next)
        if (!callback(&n->element.key, &n->element.value, userData))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

uint32_t ZelJsonArrayGetSize(const ZelJson* array)
{
    if (array->type != ZEL_JSON_TYPE_ARRAY)
        return 0;
    return (uint32_t)ZelVectorSize(array->elements);
}

// The pointer leads into the vector's block, so it must not be used after an append, which may
// move the elements.
ZelJson* ZelJsonArrayGetAt(ZelJson* array, uint32_t index)
{
    if (array->type != ZEL_JSON_TYPE_ARRAY || index >= ZelVectorSize(array->elements))
        return NULL;
    return array->elements->begin + index;
}

/* ---- changing ---- */

/* Takes the value: on failure it is destroyed, the object keeping its members. */
static ZelBool ObjectSetMove_(ZelJson* object, const char* name, uint32_t length, ZelJson* value)
{
    ZelString key;
    if (ZelStringConstructCStrLen(&key, name, length, object->allocator) == NULL)
    {
        ZelJsonDestruct(value);
        return ZEL_FALSE;
    }
    // The map took neither the key nor the value, so both are released here and the caller has
    // nothing left to do.
    if (!MembersInsertMove_(object->members, &key, value))
    {
        ZelStringDestruct(&key);
        ZelJsonDestruct(value);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The copy is made before the object changes, so the value may be a part of the object itself.
ZelBool ZelJsonObjectSetValue_(ZelJson* object, const ZelString* name, const ZelJson* value)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, value) == NULL)
        return ZEL_FALSE;
    return ObjectSetMove_(object, ZelStringCStr(name), ZelStringLength(name), &copy);
}

ZelBool ZelJsonObjectSet(ZelJson* object, const char* name, const ZelJson* value)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, value) == NULL)
        return ZEL_FALSE;
    return ObjectSetMove_(object, name, (uint32_t)strlen(name), &copy);
}

static ZelBool ObjectSetText_(ZelJson* object, const char* name, ZelJsonType type, const char* bytes,
                              uint32_t length)
{
    // Tested before anything is built, because ObjectSetMove_ uses the members without looking at
    // the type.
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJson value;
    if (ConstructText_(&value, type, bytes, length, object->allocator) == NULL)
        return ZEL_FALSE;
    return ObjectSetMove_(object, name, (uint32_t)strlen(name), &value);
}

ZelBool ZelJsonObjectSetString(ZelJson* object, const char* name, const char* text)
{
    return ObjectSetText_(object, name, ZEL_JSON_TYPE_STRING, text, (uint32_t)strlen(text));
}

// Uses up args; ending the list is left to the caller, as ZelJsonObjectSetStringFormat does.
ZelBool ZelJsonObjectSetStringFormatV(ZelJson* object, const char* name, const char* format, va_list args)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelString text;
    if (ZelStringConstructFormattedV(&text, format, args, object->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ObjectSetText_(object, name, ZEL_JSON_TYPE_STRING, ZelStringCStr(&text), ZelStringLength(&text));
    ZelStringDestruct(&text);
    return ok;
}

ZelBool ZelJsonObjectSetStringFormat(ZelJson* object, const char* name, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ZelBool ok = ZelJsonObjectSetStringFormatV(object, name, format, args);
    va_end(args);
    return ok;
}

// The length is the result of snprintf, which is negative when it fails. The callers' buffers hold
// the longest text, so it is also the number of characters written.
static ZelBool ObjectSetNumber_(ZelJson* object, const char* name, const char* text, int length)
{
    if (length < 0)
        return ZEL_FALSE;
    return ObjectSetText_(object, name, ZEL_JSON_TYPE_NUMBER, text, (uint32_t)length);
}

ZelBool ZelJsonObjectSetInt64(ZelJson* object, const char* name, int64_t number)
{
    char text[32];
    // The buffer is filled while the arguments are evaluated, before the function runs. The
    // longest text, that of the smallest int64, has 20 characters.
    return ObjectSetNumber_(object, name, text, snprintf(text, sizeof(text), "%lld", (long long)number));
}

ZelBool ZelJsonObjectSetUint64(ZelJson* object, const char* name, uint64_t number)
{
    char text[32];
    return ObjectSetNumber_(object, name, text, snprintf(text, sizeof(text), "%llu", (unsigned long long)number));
}

ZelBool ZelJsonObjectSetFloat64(ZelJson* object, const char* name, double number)
{
    /* "nan" or "inf" would make every text written from the object invalid. */
    if (!isfinite(number))
        return ZEL_FALSE;
    char text[400]; /* "%f" of the largest double: 309 digits, the point and six decimals */
    // Six decimals are kept: 1.5 is stored as 1.500000, and 0.0000001 as 0.000000.
    return ObjectSetNumber_(object, name, text, snprintf(text, sizeof(text), "%f", number));
}

ZelBool ZelJsonObjectSetBool(ZelJson* object, const char* name, ZelBool flag)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJson value;
    // Exactly 1 counts as true; other values, nonzero ones included, are stored as false.
    Literal_(&value, object->allocator, flag == 1 ? ZEL_JSON_TYPE_TRUE : ZEL_JSON_TYPE_FALSE);
    return ObjectSetMove_(object, name, (uint32_t)strlen(name), &value);
}

ZelBool ZelJsonObjectSetNull(ZelJson* object, const char* name)
{
    if (object->type != ZEL_JSON_TYPE_OBJECT)
        return ZEL_FALSE;
    ZelJson value;
    Literal_(&value, object->allocator, ZEL_JSON_TYPE_NULL);
    return ObjectSetMove_(object, name, (uint32_t)strlen(name), &value);
}

// The array gets a copy, so the caller keeps its value and still has to destruct it.
ZelBool ZelJsonArrayAppend(ZelJson* array, const ZelJson* value)
{
    if (array->type != ZEL_JSON_TYPE_ARRAY)
        return ZEL_FALSE;
    return ZelVectorPushBack(array->elements, value);
}

ZelBool ZelJsonArrayAppendString(ZelJson* array, const char* text)
{
    if (array->type != ZEL_JSON_TYPE_ARRAY)
        return ZEL_FALSE;
    ZelJson value;
    if (ConstructText_(&value, ZEL_JSON_TYPE_STRING, text, (uint32_t)strlen(text), array->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorPushBack(array->elements, &value);
    // The vector made its own copy, so the local value goes on success and on failure.
    ZelJsonDestruct(&value);
    return ok;
}

/* ---- writer ---- */

namespace
{

/* 0: the byte as it is; else the letter after the backslash, 'u' for the six-character form. Every
   control byte is escaped: written raw, the text is not JSON to the readers on the other side, which
   refuse it. */
constexpr struct EscapeTable_
{
    char e[256];
    constexpr EscapeTable_() : e()
    {
        // Fills all control bytes with the long form first; the five with a short escape are
        // overwritten below. Byte 0x0B has none in the table and stays with the long form.
        for (int i = 0; i < 0x20; ++i)
            e[i] = 'u';
        e[0x08] = 'b';
        e[0x09] = 't';
        e[0x0A] = 'n';
        e[0x0C] = 'f';
        e[0x0D] = 'r';
        e[(int)'"'] = '"';
        e[(int)'/'] = '/';
        e[(int)'\\'] = '\\';
    }
} kEscapes_;

} // namespace

// Writes the quoted text to the end of out. On failure the part written so far stays there.
static bool WriteText_(const ZelString* text, ZelString* out)
{
    static const char kDigits[] = "0123456789abcdef";
    const char* p = ZelStringCStr(text);
    const char* end = p + ZelStringLength(text);
    if (ZelStringAppendChar(out, '"') == NULL)
        return false;
    while (p != end)
    {
        const char* run = p;
        while (p != end && kEscapes_.e[(uint8_t)*p] == 0)
            ++p;
        if (p != run && ZelStringAppendCStrLen(out, run, (uint32_t)(p - run)) == NULL)
            return false;
        if (p == end)
            break;
        char e = kEscapes_.e[(uint8_t)*p];
        // All six characters are prepared and a short escape uses the first two. For byte 0x1F the
        // letter is u and the digits are 0, 0, 1 and f.
        char escape[6] = {'\\', e, '0', '0', kDigits[((uint8_t)*p) >> 4], kDigits[*p & 15]};
        if (ZelStringAppendCStrLen(out, escape, e == 'u' ? 6 : 2) == NULL)
            return false;
        ++p;
    }
    return ZelStringAppendChar(out, '"') != NULL;
}

// Calls itself for members and elements, one call deeper for a level of nesting. The first failed
// append ends the whole walk.
static bool ZelJsonSerialize_(const ZelJson* value, ZelString* out)
{
    switch (value->type)
    {
    case ZEL_JSON_TYPE_OBJECT:
    {
        const ZelJsonMembers* map = value->members;
        if (ZelStringAppendChar(out, '{') == NULL)
            return false;
        for (const ZelJsonNode_* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map); n = n->next)
        {
            // The comma goes in front of all members but the first, so none is left over at the
            // end.
            if (n != ZelHashMapBegin(map) && ZelStringAppendChar(out, ',') == NULL)
                return false;
            if (!WriteText_(&n->element.key, out) || ZelStringAppendChar(out, ':') == NULL ||
                !ZelJsonSerialize_(&n->element.value, out))
                return false;
        }
        return ZelStringAppendChar(out, '}') != NULL;
    }
    case ZEL_JSON_TYPE_ARRAY:
    {
        const ZelVector<ZelJson>* v = value->elements;
        if (ZelStringAppendChar(out, '[') == NULL)
            return false;
        for (const ZelJson* e = v->begin; e != v->end; ++e)
        {
            if (e != v->begin && ZelStringAppendChar(out, ',') == NULL)
                return false;
            if (!ZelJsonSerialize_(e, out))
                return false;
        }
        return ZelStringAppendChar(out, ']') != NULL;
    }
    case ZEL_JSON_TYPE_STRING:
        return WriteText_(value->text, out);
    case ZEL_JSON_TYPE_NUMBER:
        // The stored text goes out unchanged, so a parsed number keeps its digits and its exponent
        // form.
        return ZelStringAppend(out, value->text) != NULL;
    case ZEL_JSON_TYPE_TRUE:
        return ZelStringAppendCStrLen(out, "true", 4) != NULL;
    case ZEL_JSON_TYPE_FALSE:
        return ZelStringAppendCStrLen(out, "false", 5) != NULL;
    default:
        return ZelStringAppendCStrLen(out, "null", 4) != NULL;
    }
}

// Appends to what out already holds; after false a partial text may be left in it.
ZelBool ZelJsonSerialize(const ZelJson* value, ZelString* out)
{
    return ZelJsonSerialize_(value, out);
}

/* ---- queues of values ---- */

ZelDeque<ZelJson>* ZelDequeConstructCopy(ZelDeque<ZelJson>* deque, const ZelDeque<ZelJson>* source)
{
    ZelDequeConstruct(deque, source->allocator);
    size_t count = ZelDequeSize(source);
    if (count == 0)
        return deque;
    // One slot more than there are values, because equal read and write positions mean an empty
    // ring.
    ZelJson* block = static_cast<ZelJson*>(ZelAllocatorAllocate(deque->allocator, (count + 1) * sizeof(ZelJson)));
    if (block == NULL)
        return NULL;
    ZelJson* out = block;
    // With 4 slots, read at 2 and write at 1, the walk visits slots 2, 3 and 0. The copies lie in
    // order in slots 0 to 2 of the new block, and write is at 3.
    for (const ZelJson* p = source->read; p != source->write;)
    {
        if (ZelJsonConstructCopy(out, p) == NULL)
        {
            // Destroys just the copies already made. The deque was not given the block yet and is
            // still empty.
            while (out != block)
                ZelJsonDestruct(--out);
            ZelAllocatorDeallocate(deque->allocator, block, (count + 1) * sizeof(ZelJson));
            return NULL;
        }
        ++out;
        if (++p == source->end)
            p = source->begin;
    }
    // Set only after all copies succeeded, so the deque takes over a complete block with the first
    // value at its start.
    deque->begin = block;
    deque->read = block;
    deque->write = block + count;
    deque->end = block + count + 1;
    return deque;
}

ZelBool ZelDequePushBack(ZelDeque<ZelJson>* deque, const ZelJson* value)
{
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, value) == NULL)
        return ZEL_FALSE;
    // The explicit type argument picks the general template; without it this function would call
    // itself. On success the deque holds the copy's payload, so the copy is destructed only on
    // failure.
    if (!ZelDequePushBack<ZelJson>(deque, &copy))
    {
        ZelJsonDestruct(&copy);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelDequeDestruct(ZelDeque<ZelJson>* deque)
{
    // The values have to go before the ring's storage does. The walk wraps at the end, as the used
    // slots may run over it.
    for (ZelJson* p = deque->read; p != deque->write;)
    {
        ZelJsonDestruct(p);
        if (++p == deque->end)
            p = deque->begin;
    }
    ZelDequeDestruct<ZelJson>(deque);
}
