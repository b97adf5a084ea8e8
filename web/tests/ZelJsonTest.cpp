/*
 * Tests the JSON parser, writer, accessors, setters and copying through the public C functions,
 * with the allocator and the log as further things to observe. Most tests build a value from a
 * text or with setters, read it back with the getters or through Write, and compare against exact
 * bytes. Parses reduces a whole parse to accepted or refused, which suits the grammar table, the
 * depth limit and the allocation failures. A value is destructed only if its construct call
 * succeeded, and pointers taken from it are used before that. The tests share no state beyond the
 * log category that JsonCategory returns.
 */
#include "web/ZelJson.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Serializes into a temporary string and copies it by length, so a NUL byte in the output would
// not cut the result short. The check on the serializer is a non-fatal EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string Write(const ZelJson* value)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelJsonSerialize(value, &out));
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

// Passes data and size rather than a C string, so that texts with a NUL byte inside reach the
// parser whole. The allocator parameter is there for the out-of-memory test, which hands in one
// that starts refusing.
bool Parses(const std::string& text, ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    ZelJson value;
    // A failed construct returns NULL and leaves nothing to destruct, hence the early return ahead
    // of ZelJsonDestruct.
    if (ZelJsonConstructCStrLen(&value, text.data(), text.size(), allocator) == NULL)
        return false;
    ZelJsonDestruct(&value);
    return true;
}

// Builds balanced arrays around nothing: a depth of 2 gives [[]], where the innermost array is
// empty and counts as a level.
std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Gives log captures the number of the category whose messages they collect. It is asked for by
// name at each use, so no test depends on another having run first.
int JsonCategory()
{
    return ZelLogRegisterCategory("ZelJson", "JSON Parser");
}

/* A document is an object or an array; lists may end with a comma, numbers are what strtod reads
   as a decimal, string bytes go in as they are, and what follows the document is not read. */
TEST(ZelJsonTest, AcceptsTheDocumentGrammar)
{
    // The text is a std::string and not a char pointer because one case holds a NUL byte and is
    // built with an explicit length of 7.
    struct Case
    {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        // structure
        {"{}", true},
        {"[]", true},
        {"[ ]", true},
        {" \t\r\n\f{ \"a\" : [ 1 , 2 ] } \n", true},
        {"[true,false,null]", true},
        {"[1,]", true},
        {"{\"a\":1,}", true},
        {"{\"a\":{\"b\":[1,],},}", true},
        {"{}x", true},
        {"[] []", true},
        {"{\"a\":1}garbage", true},
        {"1", false},
        {"\"x\"", false},
        {"null", false},
        {"", false},
        {"   ", false},
        {"[,1]", false},
        {"[,]", false},
        {"{,}", false},
        {"[1 2]", false},
        {"[1,,2]", false},
        {"{\"a\" 1}", false},
        {"{\"a\" \"b\":1}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"{\"a\":}", false},
        {"{\"a\",1}", false},
        {"{a:1}", false},
        {"{\"a\":1", false},
        {"[1", false},
        {"[1,", false},
        {"\xEF\xBB\xBF{}", false},
        {"[tru]", false},
        {"[nul]", false},
        {"[True]", false},
        // numbers
        {"[0]", true},
        {"[-0.0e-0]", true},
        {"[1.5E+10]", true},
        {"[123456789012345678901234567890e999999]", true},
        {"[01]", true},
        {"[+1]", true},
        {"[1.]", true},
        {"[.5]", true},
        {"[-.5e3]", true},
        {"[-]", false},
        {"[.]", false},
        {"[+]", false},
        {"[1e]", false},
        {"[1e+]", false},
        {"[0x10]", false},
        {"[NaN]", false},
        {"[Infinity]", false},
        // strings
        {"[\"\\u00e9\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", true},
        {"[\"\\u0000\"]", true},
        {"[\"\xF0\x9F\x98\x80\"]", true},
        {"[\"a\tb\"]", true},
        {"[\"a\nb\x1F\"]", true},
        {"[\"\\u12g4\"]", true},
        {"[\"\\ud83d\\ude00\"]", false},
        {"[\"\\ud83d\"]", false},
        {"[\"\\ude00\"]", false},
        {"[\"\\u-001\"]", false},
        {"[\"\\u12\"]", false},
        {"[\"\\x\"]", false},
        {"[\"\\'\"]", false},
        {std::string("[\"a\0b\"]", 7), false},
        {"[\"abc]", false},
        {"[\"abc\\", false},
        {"['a']", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parses(c.text), c.valid) << "text: " << c.text;
}

// Accepting a trailing comma is not enough: this checks that it adds no empty element or member
// and that the writer does not put it back. The word tail after the closing brace must leave no
// trace either.
TEST(ZelJsonTest, ListsEndingWithACommaHoldTheirMembersOnce)
{
    ZelJson value;
    ASSERT_NE(ZelJsonConstruct(&value, "{\"a\":[1,2,],\"b\":{\"c\":\"d\",},}tail", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(&value), "{\"a\":[1,2],\"b\":{\"c\":\"d\"}}");
    ZelJsonDestruct(&value);
}

// The limit is inclusive: exactly ZEL_JSON_MAX_DEPTH levels parse and one more is refused.
TEST(ZelJsonTest, NestingIsBoundedAt512)
{
    EXPECT_TRUE(Parses(Nested(ZEL_JSON_MAX_DEPTH)));
    EXPECT_FALSE(Parses(Nested(ZEL_JSON_MAX_DEPTH + 1)));
    // Far more levels than the limit, so a parser that recursed for each bracket without a bound
    // would be at risk of using up its stack here.
    EXPECT_FALSE(Parses(std::string(100000, '[')));
    std::string objects;
    // The <= makes one object more than the limit allows. The closing braces below match that
    // count, so depth is the only reason for the refusal and objects are shown to count as arrays
    // do.
    for (int i = 0; i <= ZEL_JSON_MAX_DEPTH; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(ZEL_JSON_MAX_DEPTH + 1, '}');
    EXPECT_FALSE(Parses(objects));
}

TEST(ZelJsonTest, StringEscapesDecodeToUtf8)
{
    ZelJson value;
    ASSERT_NE(ZelJsonConstruct(&value, "[\"\\u00e9|a\\u0000b|\\u20AC|\\u41zz|\\u+041\"]", ZelAllocatorGetDefault()),
              nullptr);
    // The string belongs to the element inside value, so it has to be read before value is
    // destructed.
    const ZelString* s = ZelJsonGetString(ZelJsonArrayGetAt(&value, 0));
    ASSERT_NE(s, nullptr);
    // A NUL escape adds nothing; the four characters are read as far as they are hexadecimal.
    EXPECT_EQ(std::string(ZelStringCStr(s), ZelStringLength(s)), "\xC3\xA9|ab|\xE2\x82\xAC|A|A");
    ZelJsonDestruct(&value);
}

// A number is kept as the characters it was written with, which is why 1.50 keeps its zero and a
// 30-digit integer comes back without rounding. Conversion happens in the getter, and the type
// asked for decides the result.
TEST(ZelJsonTest, NumbersKeepTheirTextAndConvertOnRead)
{
    ZelJson value;
    ASSERT_NE(ZelJsonConstruct(&value, "[1.50, -5, 2.9, 1e3, 18446744073709551615, -1, 123456789012345678901234567890, +07, 5.]",
                               ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(Write(&value), "[1.50,-5,2.9,1e3,18446744073709551615,-1,123456789012345678901234567890,+07,5.]");
    EXPECT_EQ(ZelJsonGetInt64(ZelJsonArrayGetAt(&value, 1)), -5);
    // The integer getters read digits up to the first character that does not belong to an
    // integer: 2.9 gives 2, and 1e3 gives 1, not 1000. A caller that expects exponents has to use
    // ZelJsonGetFloat64.
    EXPECT_EQ(ZelJsonGetInt64(ZelJsonArrayGetAt(&value, 2)), 2);
    EXPECT_EQ(ZelJsonGetInt64(ZelJsonArrayGetAt(&value, 3)), 1);
    EXPECT_EQ(ZelJsonGetUint64(ZelJsonArrayGetAt(&value, 4)), UINT64_MAX);
    // A negative text read as unsigned wraps around, so -1 becomes the largest 64-bit value
    // instead of 0 or an error.
    EXPECT_EQ(ZelJsonGetUint64(ZelJsonArrayGetAt(&value, 5)), UINT64_MAX);
    EXPECT_DOUBLE_EQ(ZelJsonGetFloat64(ZelJsonArrayGetAt(&value, 0)), 1.5);
    // Asking for the wrong type is not an error: a number has no string and gives null, and the
    // array itself read as an integer gives 0.
    EXPECT_EQ(ZelJsonGetString(ZelJsonArrayGetAt(&value, 0)), nullptr);
    EXPECT_EQ(ZelJsonGetInt64(&value), 0);
    ZelJsonDestruct(&value);
}

// Output order comes from the hash map, not from insertion: name, id, type goes in and name, type,
// id comes out. The expected texts are therefore tied to the hash and to the table layout, and
// changing either alters what is written here.
TEST(ZelJsonTest, MembersAreWrittenInHashMapOrder)
{
    ZelJson object;
    ASSERT_NE(ZelJsonConstructObject(&object, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelJsonObjectSetString(&object, "name", "n"));
    EXPECT_TRUE(ZelJsonObjectSetString(&object, "id", "i"));
    EXPECT_TRUE(ZelJsonObjectSetString(&object, "type", "t"));
    EXPECT_EQ(Write(&object), "{\"name\":\"n\",\"type\":\"t\",\"id\":\"i\"}");
    ZelJsonDestruct(&object);

    // The same variable can be constructed again after its destruct. A default-constructed value
    // takes members like an object and is written as one.
    ASSERT_NE(ZelJsonConstructDefault(&object, ZelAllocatorGetDefault()), nullptr);
    for (const char* name : {"one", "two", "three", "four", "five"})
        EXPECT_TRUE(ZelJsonObjectSetNull(&object, name));
    EXPECT_EQ(Write(&object), "{\"one\":null,\"three\":null,\"two\":null,\"five\":null,\"four\":null}");

    // A parsed object and its copy follow the same map order.
    ZelJson parsed, copy;
    ASSERT_NE(ZelJsonConstruct(&parsed, "{\"one\":1,\"two\":2,\"three\":3,\"four\":4,\"five\":5}",
                               ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(Write(&parsed), "{\"one\":1,\"three\":3,\"two\":2,\"five\":5,\"four\":4}");
    ASSERT_NE(ZelJsonConstructCopy(&copy, &parsed), nullptr);
    // Comparing the two written texts covers both the members and their order, so a copy that
    // rebuilt the map in another order would fail.
    EXPECT_EQ(Write(&copy), Write(&parsed));
    ZelJsonDestruct(&copy);
    ZelJsonDestruct(&parsed);
    ZelJsonDestruct(&object);
}

// Replacing keeps the member's place: x is set to 1, then y is added, then x becomes 2, and x
// still comes first with no second entry.
TEST(ZelJsonTest, SettingAnExistingMemberReplacesItInPlace)
{
    ZelJson object;
    ASSERT_NE(ZelJsonConstructObject(&object, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelJsonObjectSetInt64(&object, "x", 1));
    EXPECT_TRUE(ZelJsonObjectSetBool(&object, "y", ZEL_TRUE));
    EXPECT_TRUE(ZelJsonObjectSetInt64(&object, "x", 2));
    EXPECT_EQ(Write(&object), "{\"x\":2,\"y\":true}");
    ZelJsonDestruct(&object);

    // Duplicate keys in a text: the last value wins, at the first key's place.
    ASSERT_NE(ZelJsonConstruct(&object, "{\"a\":1,\"b\":2,\"a\":[3]}", ZelAllocatorGetDefault()), nullptr);
    // The later value may be of another type; here the number 1 gives way to the array [3].
    EXPECT_EQ(Write(&object), "{\"a\":[3],\"b\":2}");
    ZelJsonDestruct(&object);
}

TEST(ZelJsonTest, WriterEscapesQuotesBackslashesAndControlCharacters)
{
    ZelString text;
    ZelStringConstructCStrLen(&text, "q\"b\\s/n\nt\t\x01\x1f\x7f\xC3\xA9\0z", 17, ZelAllocatorGetDefault());
    ZelJson value;
    ASSERT_NE(ZelJsonConstructString(&value, &text, ZelAllocatorGetDefault()), nullptr);
    std::string written = Write(&value);
    EXPECT_EQ(written, "\"q\\\"b\\\\s\\/n\\nt\\t\\u0001\\u001f\x7f\xC3\xA9\\u0000z\"");
    // What is written parses back to the same text (the NUL aside, which reading drops).
    const std::string document = "[" + written + "]";
    // The written string is wrapped in brackets before parsing because a bare string is not
    // accepted as a document.
    ZelJson back;
    ASSERT_NE(ZelJsonConstructCStrLen(&back, document.data(), document.size(), ZelAllocatorGetDefault()), nullptr);
    const ZelString* read = ZelJsonGetString(ZelJsonArrayGetAt(&back, 0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(ZelStringCStr(read), ZelStringLength(read)), std::string("q\"b\\s/n\nt\t\x01\x1f\x7f\xC3\xA9z"));
    ZelJsonDestruct(&back);
    ZelJsonDestruct(&value);
    ZelStringDestruct(&text);
}

// Floats are written with six decimals, so 0.25 becomes 0.250000. NaN and infinity have no JSON
// form: the setter returns false and, as the written text shows, adds no member.
TEST(ZelJsonTest, SettersFormatNumbersAndRefuseOthers)
{
    ZelJson object, array;
    ASSERT_NE(ZelJsonConstructObject(&object, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelJsonConstructArray(&array, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelJsonObjectSetFloat64(&object, "f", 0.25));
    EXPECT_FALSE(ZelJsonObjectSetFloat64(&object, "nan", NAN));
    EXPECT_FALSE(ZelJsonObjectSetFloat64(&object, "inf", -INFINITY));
    EXPECT_TRUE(ZelJsonObjectSetUint64(&object, "u", UINT64_MAX));
    EXPECT_TRUE(ZelJsonObjectSetBool(&object, "b", 2)); // only exactly 1 is true
    EXPECT_TRUE(ZelJsonObjectSetStringFormat(&object, "s", "%d-%s", 7, "x"));
    EXPECT_EQ(Write(&object), "{\"u\":18446744073709551615,\"f\":0.250000,\"b\":false,\"s\":\"7-x\"}");

    // Operations on the wrong kind of container fail quietly: object setters refuse an array,
    // appending refuses an object, and lookups give null or a size of 0.
    EXPECT_FALSE(ZelJsonObjectSetNull(&array, "x"));
    EXPECT_FALSE(ZelJsonArrayAppendString(&object, "x"));
    EXPECT_EQ(ZelJsonObjectGet(&array, "x"), nullptr);
    EXPECT_EQ(ZelJsonArrayGetAt(&object, 0), nullptr);
    EXPECT_EQ(ZelJsonArrayGetSize(&object), 0u);

    EXPECT_TRUE(ZelJsonArrayAppendString(&array, "a"));
    // The object is still queried and destructed on its own afterwards, so appending must leave it
    // intact and the array must own separate data.
    EXPECT_TRUE(ZelJsonArrayAppend(&array, &object));
    EXPECT_EQ(ZelJsonArrayGetSize(&array), 2u);
    EXPECT_EQ(ZelJsonArrayGetAt(&array, 2), nullptr);
    ZelJson* f = ZelJsonObjectGet(ZelJsonArrayGetAt(&array, 1), "f");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(ZelJsonGetFloat64(f), 0.25);
    EXPECT_EQ(ZelJsonObjectGet(&object, "missing"), nullptr);
    ZelJsonDestruct(&array);
    ZelJsonDestruct(&object);
}

// The map order is one, three, two. The visitor returns true after the first name and false after
// the second, so two is not reached and the loop reports false to its caller.
TEST(ZelJsonTest, ForEachVisitsInOrderAndStopsOnFalse)
{
    ZelJson object;
    ASSERT_NE(ZelJsonConstruct(&object, "{\"one\":1,\"two\":2,\"three\":3}", ZelAllocatorGetDefault()), nullptr);
    std::vector<std::string> seen;
    // The lambda captures nothing so that it can convert to a plain function pointer; the vector
    // travels through the data argument instead.
    auto visit = [](const ZelString* name, ZelJson*, void* data) -> ZelBool {
        auto* names = static_cast<std::vector<std::string>*>(data);
        names->push_back(ZelStringCStr(name));
        return names->size() < 2;
    };
    EXPECT_FALSE(ZelJsonObjectForEach(&object, visit, &seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "three"}));
    ZelJsonDestruct(&object);
}

/* The line gives the length of the rest, never its text: a failure just before a credential would
   otherwise log it. */
TEST(ZelJsonTest, AFailedParseLogsTheRestsLengthOnceUnlessTheTextEndedWhereAValueBelongs)
{
    struct Case
    {
        const char* text;
        size_t lines;
        const char* line;
    };
    // The count starts at the token that could not be accepted: in [1 2] the rest is 2], which is
    // 2 bytes, and for x}]} it is 4. In an unfinished string it starts after the opening quote, so
    // abc gives 3. The last case ends right where a value should begin and logs nothing, though
    // the parse still fails.
    const Case cases[] = {
        {"{\"a\":1", 1, "Parser Failed at (0 bytes)"},
        {"[\"abc", 1, "Parser Failed at (3 bytes)"},
        {"{\"a\":[1,{\"b\":x}]}", 1, "Parser Failed at (4 bytes)"},
        {"[1 2]", 1, "Parser Failed at (2 bytes)"},
        {"  1", 1, "Parser Failed at (1 bytes)"},
        {"{\"user\":\"ann\" \"token\":\"eyJhbGciOi.s3cr3t\"}", 1, "Parser Failed at (28 bytes)"},
        {"[\"eyJhbGciOi.s3cr3t\" \"eyJhbGciOi.s3cr3t\"]", 1, "Parser Failed at (20 bytes)"},
        {"", 1, "Parser Failed at (0 bytes)"},
        {" \t\r\n", 1, "Parser Failed at (0 bytes)"},
        {"{\"a\":", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps earlier lines out of the count, and listening on four
        // levels means that a message at another level than expected is counted too.
        ZelLogCapture capture(JsonCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                                               ZEL_LOGLEVEL_DEBUG});
        ZelJson value;
        EXPECT_EQ(ZelJsonConstruct(&value, c.text, ZelAllocatorGetDefault()), nullptr) << c.text;
        auto messages = capture.Messages();
        ASSERT_EQ(messages.size(), c.lines) << c.text;
        if (c.line)
        {
            EXPECT_EQ(messages[0], c.line) << c.text;
        }
    }
}

// The text mixes nested containers, an escaped string, a number, both other literals' kinds and an
// empty object, so that failures fall in many different places of the parser.
TEST(ZelJsonTest, RunningOutOfMemoryLeavesNothingBehind)
{
    const char* text = "{\"a\":[1,\"x\\n\",{\"b\":null,\"c\":[true,2.5]}],\"d\":\"e\",\"f\":{}}";
    ZelTestAllocator counting;
    ASSERT_TRUE(Parses(text, counting.get()));
    // The first, undisturbed parse tells how many allocations there are; the loop then fails at
    // each of them in turn, from the first one onward.
    int needed = counting.allocations;
    for (int n = 0; n < needed; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        ZelLogCapture quiet(JsonCategory(), {});
        EXPECT_FALSE(Parses(text, allocator.get())) << n;
    }

    ZelTestAllocator allocator;
    ZelJson source;
    ASSERT_NE(ZelJsonConstruct(&source, text, allocator.get()), nullptr);
    // The number of allocations a copy makes is not measured beforehand. The loop allows one more
    // each round until a copy succeeds, and that success is its only way out.
    for (int n = 0;; ++n)
    {
        allocator.FailAfter(n);
        ZelJson copy;
        ZelJson* made = ZelJsonConstructCopy(&copy, &source);
        // The allocator works again before the result is examined, so that the failure is confined
        // to the copy itself.
        allocator.Heal();
        if (made != NULL)
        {
            EXPECT_EQ(Write(&copy), Write(&source));
            ZelJsonDestruct(&copy);
            break;
        }
    }
    // A failed set leaves the object as it was.
    std::string before = Write(&source);
    allocator.FailNow();
    EXPECT_FALSE(ZelJsonObjectSetString(&source, "new", "v"));
    allocator.Heal();
    EXPECT_EQ(Write(&source), before);
    ZelJsonDestruct(&source);
}

// A deque of values must copy, release and move elements that own memory, so the test takes it
// through growth, removal at the front, a reserve and a full copy.
TEST(ZelJsonTest, QueuesOfValuesCopyTheirElements)
{
    ZelTestAllocator allocator;
    ZelDeque<ZelJson> queue, copy;
    ZelDequeConstruct(&queue, allocator.get());
    ZelJson value;
    ASSERT_NE(ZelJsonConstruct(&value, "{\"event\":[1,2]}", allocator.get()), nullptr);
    for (int i = 0; i < 40; ++i) // past the first 32 slots
        ASSERT_TRUE(ZelDequePushBack(&queue, &value));
    // Destructing the original here shows that each pushed element holds data of its own.
    ZelJsonDestruct(&value);
    // Removal takes two steps in this order: release the front element where it lies, then move
    // read past it. Advancing alone would lose the only way to free that element.
    ZelJsonDestruct(queue.read); // the consumer takes the front
    ++queue.read;
    // Reserving after read has moved checks that growth starts from the current front: 40 pushed
    // less 1 taken leaves the 39 expected below.
    ASSERT_TRUE(ZelDequeReserve(&queue, 100));
    ASSERT_NE(ZelDequeConstructCopy(&copy, &queue), nullptr);
    EXPECT_EQ(ZelDequeSize(&copy), 39u);
    EXPECT_EQ(Write(copy.read), "{\"event\":[1,2]}");
    // Different member pointers prove a deep copy, which is what lets both queues be destructed.
    EXPECT_NE(copy.read->members, queue.read->members);
    ZelDequeDestruct(&copy);
    ZelDequeDestruct(&queue);
}

} // namespace QUILO_UNITY_ID
} // namespace
