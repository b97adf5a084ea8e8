/*
 * Checks how the XML binding's simple types validate text, convert it to C values and write values
 * back as XML. Convert and Valid reach a type through its descriptor, while the comparison tests
 * call the conversion functions directly and take strtoll, strtoull and strtod as the reference,
 * fed with the same bytes. Conversion is tested apart from validation because it also has a fixed
 * result for text that validation rejects. The writers append to the caller's string, so a test
 * either clears it between cases or compares the accumulated output.
 */
#include "xml/ZelXsdSimpleType.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdDescriptor.h"
#include "xml/tests/ZelXmlTestRandom.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Holds one string over the default allocator for the length of a scope, so it is released even
// when a fatal assertion leaves the test early. The length constructor keeps zero bytes inside the
// text, and str() copies s.size bytes so that they are not cut off.
struct Text
{
    ZelString s;
    explicit Text(const char* text = "") { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    Text(const char* bytes, uint32_t n) { ZelStringConstructCStrLen(&s, bytes, n, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    std::string str() const { return std::string(ZelStringCStr(&s), s.size); }
};

// Converts without validating first, which lets the tests look at the result for malformed text. T
// must be the type the converter writes, because the target goes through an untyped pointer: a
// boolean needs uint8_t, PositiveInteger needs uint64_t.
template <typename T>
T Convert(const ZelXsdSimpleTypeDescriptor& type, const char* text)
{
    Text t(text);
    T value{};
    type.converter->convert(&value, &t.s);
    return value;
}

bool Valid(const ZelXsdSimpleTypeDescriptor& type, const char* text)
{
    Text t(text);
    return type.converter->validate(type.facets, &t.s);
}
// Many rows sit right at a limit: 255 is the largest uint8, -129 is one below the smallest int8,
// and 9223372036854775808 is one above the largest int64. Zero separates the sign-restricted
// integers: the positive and negative types reject it, the other two accept it. The AnyCase
// boolean ignores case but still rejects a trailing space.
TEST(ZelXsdSimpleType, Validation)
{
    struct Case
    {
        const ZelXsdSimpleTypeDescriptor* type;
        const char* text;
        bool valid;
    } cases[] = {
        {&ZelXsdSimpleType_ZelInt, "010", true},       {&ZelXsdSimpleType_ZelInt, " -7", true},
        {&ZelXsdSimpleType_ZelInt, "0x1F", false},     {&ZelXsdSimpleType_ZelInt, "12a", false},
        {&ZelXsdSimpleType_ZelInt, "", false},         {&ZelXsdSimpleType_ZelInt, "-", false},
        {&ZelXsdSimpleType_ZelInt, "99999999999", true}, /* range is not checked for 32 bits */
        {&ZelXsdSimpleType_ZelUint, "-1", true},       {&ZelXsdSimpleType_ZelInt16, "70000", false},
        {&ZelXsdSimpleType_ZelInt16, "-32768", true},  {&ZelXsdSimpleType_ZelUint16, "65535", true},
        {&ZelXsdSimpleType_ZelUint16, "-5", false},    {&ZelXsdSimpleType_ZelInt8, "-129", false},
        {&ZelXsdSimpleType_ZelUint8, "255", true},     {&ZelXsdSimpleType_ZelInt64, "9223372036854775808", false},
        {&ZelXsdSimpleType_ZelUint64, "18446744073709551615", true},
        {&ZelXsdSimpleType_ZelUint64, "-1", false},    {&ZelXsdSimpleType_PositiveInteger, "0", false},
        {&ZelXsdSimpleType_PositiveInteger, "3", true}, {&ZelXsdSimpleType_NegativeInteger, "0", false},
        {&ZelXsdSimpleType_NegativeInteger, "-3", true}, {&ZelXsdSimpleType_NonPositiveInteger, "0", true},
        {&ZelXsdSimpleType_NonNegativeInteger, "0", true}, {&ZelXsdSimpleType_ZelFloat64, "1.5e3", true},
        {&ZelXsdSimpleType_ZelFloat64, "1.5x", false}, {&ZelXsdSimpleType_ZelFloat64, "", false},
        {&ZelXsdSimpleType_ZelFloat32, "1e60", false}, {&ZelXsdSimpleType_ZelBool, "true", true},
        {&ZelXsdSimpleType_ZelBool, "1", true},        {&ZelXsdSimpleType_ZelBool, "0", true},
        {&ZelXsdSimpleType_ZelBool, "TRUE", false},    {&ZelXsdSimpleType_ZelBool, "2", false},
        {&ZelXsdSimpleType_ZelBool, "01", false},      {&ZelXsdSimpleType_ZelBool, "", false},
        {&ZelXsdSimpleType_ZelBoolAnyCase, "TRUE", true}, {&ZelXsdSimpleType_ZelBoolAnyCase, "fAlSe", true},
        {&ZelXsdSimpleType_ZelBoolAnyCase, "1", true}, {&ZelXsdSimpleType_ZelBoolAnyCase, "true ", false},
        {&ZelXsdSimpleType_ZelString, "anything", true}, {&ZelXsdSimpleType_AnyType, "<a/>", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Valid(*c.type, c.text), c.valid) << c.type->typeName << " '" << c.text << "'";
}

// Conversion keeps the leading part it can read and stops at the first byte that does not fit. So
// 12a gives 12, and 0x1F gives 0 because the x ends the number. Digits are always base 10, so 010
// is ten, not octal eight.
TEST(ZelXsdSimpleType, ConversionReadsWhatFits)
{
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, "12a"), 12);
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, ""), 0);
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, "010"), 10);
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, "0x1F"), 0);
    // Out-of-range int32 text is clamped to the nearest limit, whereas the uint16 line below keeps
    // the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, "99999999999"), INT32_MAX);
    EXPECT_EQ(Convert<int32_t>(ZelXsdSimpleType_ZelInt, "-99999999999"), INT32_MIN);
    EXPECT_EQ(Convert<uint16_t>(ZelXsdSimpleType_ZelUint16, "70000"), 4464);
    EXPECT_EQ(Convert<int16_t>(ZelXsdSimpleType_ZelInt16, "-5"), -5);
    EXPECT_EQ(Convert<int8_t>(ZelXsdSimpleType_ZelInt8, "-1"), -1);
    EXPECT_EQ(Convert<uint64_t>(ZelXsdSimpleType_ZelUint64, "18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(Convert<int64_t>(ZelXsdSimpleType_ZelInt64, "-9000000000"), -9000000000LL);
    /* a positive integer is held unsigned, above the signed limit too */
    EXPECT_EQ(Convert<uint64_t>(ZelXsdSimpleType_PositiveInteger, "18446744073578845185"), 18446744073578845185ull);
    EXPECT_DOUBLE_EQ(Convert<double>(ZelXsdSimpleType_ZelFloat64, "2.25"), 2.25);
    EXPECT_FLOAT_EQ(Convert<float>(ZelXsdSimpleType_ZelFloat32, "0.5"), 0.5f);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBool, "true"), 1);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBool, "1"), 1);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBool, "0"), 0);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBool, "TRUE"), 0);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBool, "11"), 0);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBoolAnyCase, "TRUE"), 1);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBoolAnyCase, "1"), 1);
    EXPECT_EQ(Convert<uint8_t>(ZelXsdSimpleType_ZelBoolAnyCase, "False"), 0);
}

/* Short plain numbers skip the C library; around that shortcut's edges (sign, 18 or 19 digits,
   unsigned wrap of a minus, a stray byte) every reading must stay the library's. */
TEST(ZelXsdSimpleType, IntegersReadAsTheLibraryReadsThem)
{
    // The last entry is four bytes long with a zero byte after 12. Its literal is split because a
    // 3 directly after the \0 would join the same octal escape. The library stops at the zero
    // byte, so the value is 12, but the text is not consumed to its end and must fail validation.
    const std::string texts[] = {
        "0", "-0", "+0", "+7", "-7", "255", "256", "-129", "65536", "-5", "2147483648", "-2147483649",
        "4294967296", "999999999999999999", "-999999999999999999", "1000000000000000000",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "18446744073709551615",
        "18446744073709551616", "0000000000000000000042", "+", "-", "+-1", "1 ", " 1", "1a", std::string("12\0" "3", 4),
    };
    for (const std::string& text : texts)
    {
        Text t(text.data(), (uint32_t)text.size());
        const char* c = text.c_str();
        // Both readings are needed: strtoll saturates at the int64 limits, while strtoull negates
        // modulo 2^64, so -5 becomes 18446744073709551611.
        long long s = strtoll(c, NULL, 10);
        unsigned long long u = strtoull(c, NULL, 10);
        int32_t i32;
        ZelIntConvXml2C(&i32, &t.s);
        EXPECT_EQ(i32, (int32_t)(s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : s)) << text;
        uint32_t u32;
        ZelUintConvXml2C(&u32, &t.s);
        // The unsigned types keep the low bits instead of clamping: 4294967296 gives 0 here, and
        // -129 gives 65407 as uint16 below.
        EXPECT_EQ(u32, (uint32_t)u) << text;
        uint16_t u16;
        ZelUint16ConvXml2C(&u16, &t.s);
        EXPECT_EQ(u16, (uint16_t)u) << text;
        int64_t i64;
        ZelInt64ConvXml2C(&i64, &t.s);
        EXPECT_EQ(i64, (int64_t)s) << text;
        uint64_t u64;
        ZelUint64ConvXml2C(&u64, &t.s);
        EXPECT_EQ(u64, (uint64_t)u) << text;

        char* end = NULL;
        // The library sets errno on overflow but does not reset it on success, so it must be zero
        // before the call. The outcome is saved in inRange before a validator runs, as that could
        // change errno too.
        errno = 0;
        long long whole = strtoll(c, &end, 10);
        bool read = !text.empty() && end == c + text.size() && text.find_first_of("0123456789") != std::string::npos;
        bool inRange = errno != ERANGE;
        EXPECT_EQ(ZelIntValidateXml(NULL, &t.s), read) << text;
        // The cast and compare is the range test: 65536 becomes 0 and differs, while -129
        // survives.
        EXPECT_EQ(ZelInt16ValidateXml(NULL, &t.s), read && inRange && (int16_t)whole == whole) << text;
        EXPECT_EQ(ZelInt64ValidateXml(NULL, &t.s), read && inRange) << text;
        EXPECT_EQ(ZelNegativeIntegerValidateXml(NULL, &t.s), read && inRange && whole < 0) << text;
        errno = 0;
        // The range is judged afresh because 9223372036854775808 overflows strtoll but not
        // strtoull. The earlier read still holds: both functions consume all the digits even when
        // the value overflows.
        unsigned long long uwhole = strtoull(c, &end, 10);
        inRange = errno != ERANGE;
        // Looking for the minus first guarantees a character that is not a space, so
        // find_first_not_of cannot return npos and the index stays in bounds.
        bool minus = text.find('-') != std::string::npos && text[text.find_first_not_of(' ')] == '-';
        // There is no minus term for uint16, so -0 is valid here: it reads as 0 and survives the
        // cast. The uint64 and PositiveInteger checks below refuse the sign itself.
        EXPECT_EQ(ZelUint16ValidateXml(NULL, &t.s), read && inRange && (uint16_t)uwhole == uwhole) << text;
        EXPECT_EQ(ZelUint64ValidateXml(NULL, &t.s), read && inRange && !minus) << text;
        EXPECT_EQ(ZelPositiveIntegerValidateXml(NULL, &t.s), read && inRange && !minus && uwhole != 0) << text;
    }
}

/* Plain decimals skip the C library too; the reading must be the library's to the last bit, around
   the shortcut's edges (15 and 16 digits, the point first or last, signs, zeros) and for many
   random decimals of every length and scale. */
TEST(ZelXsdSimpleType, DecimalsReadAsTheLibraryReadsThem)
{
    // clang-format off
    const std::string edges[] = {
        "0", "-0", "+0", "0.0", "-0.0", ".5", "5.", "-.5", "+.5", ".", "-", "+", "", "1.2.3", "1e3", "1.5x",
        " 1.5", "1.5 ", "12.500000", "0.1", "0.3", "2.675", "999999999999999", "9999999999999999",
        "9007199254740993", "0.000000000000001", "0.0000000000000001", "123456789012345.", ".123456789012345",
        "1234567890.12345", "00000000000000.1", "3.141592653589793", "-2.2250738585072014", "1.7976931348623157",
        "0.100000000000000", "--1", "+-1", "1-", std::string("1.5\0" "7", 4),
    };
    // clang-format on
    std::vector<std::string> texts(std::begin(edges), std::end(edges));
    ZelXmlTestRandom next{0x9E3779B97F4A7C15ull};
    for (int i = 0; i < 20000; ++i)
    {
        uint32_t digits = 1 + next() % 17;
        // The point ranges from 0 to digits + 1, but the loop reaches it only below digits. With 3
        // digits, 0 puts it first, 1 and 2 put it inside, and 3 and 4 leave a whole number. A
        // trailing point therefore comes only from the edge list.
        uint32_t point = next() % (digits + 2);
        std::string t = next() % 4 == 0 ? "-" : "";
        for (uint32_t d = 0; d < digits; ++d)
        {
            if (d == point)
                t += '.';
            t += (char)('0' + next() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& text : texts)
    {
        Text t(text.data(), (uint32_t)text.size());
        const char* c = text.c_str();
        char* end = NULL;
        errno = 0;
        // The library takes its decimal point from the current C locale, so this comparison needs
        // one that uses a full stop. The edge 9007199254740993 is 2^53 + 1, which a double cannot
        // hold exactly, so rounding must agree as well.
        double expected = strtod(c, &end);
        bool valid = !text.empty() && end == c + text.size() && errno != ERANGE;
        // Preset to 1.0 because an unreadable text, such as a lone point, must give 0; a converter
        // that left the target alone would be caught.
        double read = 1.0;
        ZelFloat64ConvXml2C(&read, &t.s);
        // Bits are compared, not values, since -0.0 == 0.0 would hide a lost sign.
        EXPECT_EQ(memcmp(&read, &expected, sizeof read), 0)
            << text << " read " << read << " not " << expected;
        EXPECT_EQ(ZelFloat64ValidateXml(NULL, &t.s), valid) << text;
    }
}

TEST(ZelXsdSimpleType, DataBufferFromBase64)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelDataBuffer* b = static_cast<ZelDataBuffer*>(ZelXsdSimpleType_ZelDataBuffer.create(a));
    Text text("AAEC");
    ZelDataBufferConvXml2C(b, &text.s);
    ASSERT_EQ(b->size, 3u);
    EXPECT_EQ(b->data[0], 0);
    EXPECT_EQ(b->data[1], 1);
    EXPECT_EQ(b->data[2], 2);

    Text out;
    EXPECT_TRUE(ZelDataBufferConvC2Xml(b, "d", "", "", "", 0, &out.s));
    EXPECT_EQ(out.str(), "<d>AAEC</d>");

    // The asterisk is outside the base64 alphabet. The buffer still holds three bytes from the
    // first conversion, so this also shows that a failed one leaves no old content behind.
    Text bad("A*==");
    ZelDataBufferConvXml2C(b, &bad.s);
    EXPECT_EQ(b->size, 0u);
    ZelXsdSimpleType_ZelDataBuffer.destroy(b, a);
}

TEST(ZelXsdSimpleType, ElementWriters)
{
    Text out;
    double d = 1.5;
    int64_t minusOne = -1;
    uint64_t max = UINT64_MAX;
    uint8_t yes = 7;
    int8_t small = -3;
    Text quoted("a<b&\"c'>");

    struct Case
    {
        // The value types differ, so each call is wrapped in a lambda that refers to the locals
        // above and must run within this scope. An empty element name writes the bare value
        // without tags, and the boolean 7 shows that non-zero counts as true, not just 1.
        std::function<ZelBool(ZelString*)> write;
        const char* expected;
    } cases[] = {
        {[&](ZelString* o) { return ZelFloat64ConvC2Xml(&d, "x", "", "", "", 0, o); }, "<x>1.500000</x>"},
        {[&](ZelString* o) { return ZelInt64ConvC2Xml(&minusOne, "x", "", "", "", 0, o); }, "<x>-1</x>"},
        {[&](ZelString* o) { return ZelUint64ConvC2Xml(&max, "", "", "", "", 0, o); }, "18446744073709551615"},
        {[&](ZelString* o) { return ZelBoolConvC2Xml(&yes, "", "", "", "", 0, o); }, "true"},
        {[&](ZelString* o) { return ZelInt8ConvC2Xml(&small, "", "", "", "", 0, o); }, "-3"},
        {[&](ZelString* o) { return ZelStringConvC2Xml(&quoted.s, "", "", "", "", 0, o); }, "a&lt;b&amp;&quot;c'>"},
        {[&](ZelString* o) { return ZelStringConvC2XmlRaw(&quoted.s, "r", "", "", "", 0, o); }, "<r>a<b&\"c'></r>"},
        {[&](ZelString* o) { return ZelStringConvC2Xml(&quoted.s, "s", "p", "urn:x", "", 0, o); },
         "<p:s xmlns:p=\"urn:x\">a&lt;b&amp;&quot;c'></p:s>"},
    };
    for (const Case& c : cases)
    {
        // Needed because the writers append: without it each result would start with the text of
        // the cases before it.
        ZelStringClear(&out.s);
        EXPECT_TRUE(c.write(&out.s));
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(ZelXsdSimpleType, VectorWritersWriteOneElementEach)
{
    ZelVector<ZelString> strings;
    ZelVectorConstructDefault(&strings, ZelAllocatorGetDefault());
    Text a("1<2"), b("<x/>");
    ZelVectorPushBack(&strings, &a.s);
    ZelVectorPushBack(&strings, &b.s);
    ZelVector<uint32_t> numbers;
    ZelVectorConstructDefault(&numbers, ZelAllocatorGetDefault());
    uint32_t n = 5;
    ZelVectorPushBack(&numbers, &n);
    ZelVectorPushBack(&numbers, &n);

    Text out;
    // The three calls share one output, so the expected text is their results in call order. The
    // raw writer with an empty name adds neither tags nor escapes, and its two strings run
    // together.
    EXPECT_TRUE(ZelVector_ZelStringConvC2Xml(&strings, "v", "", "", "", 0, &out.s));
    EXPECT_TRUE(ZelVector_ZelStringConvC2XmlRaw(&strings, "", "", "", "", 0, &out.s));
    EXPECT_TRUE(ZelVector_ZelUintConvC2Xml(&numbers, "n", "", "", "", 0, &out.s));
    EXPECT_EQ(out.str(), "<v>1&lt;2</v><v>&lt;x/></v>1<2<x/><n>5</n><n>5</n>");
    ZelVectorDestruct(&strings);
    ZelVectorDestruct(&numbers);
}

// An empty element name writes no tag yet reports success, so only three of the first five calls
// leave text.
TEST(ZelXsdSimpleType, TagsAndEscaping)
{
    Text out;
    EXPECT_TRUE(ZelXsdWriteStartTag("XRD", "", "N", &out.s));
    EXPECT_TRUE(ZelXsdWriteStartTag("XRD", "p", "N", &out.s));
    EXPECT_TRUE(ZelXsdWriteStartTag("", "p", "N", &out.s));
    EXPECT_TRUE(ZelXsdWriteEndTag("XRD", "p", &out.s));
    EXPECT_TRUE(ZelXsdWriteEndTag("", "p", &out.s));
    EXPECT_EQ(out.str(), "<XRD xmlns=\"N\"><p:XRD xmlns:p=\"N\"></p:XRD>");

    /* A namespace cannot close its quotes, and a prefix without namespace still matches its end tag. */
    ZelStringClear(&out.s);
    // The Open form stops before the closing bracket so that attributes can follow; the caller has
    // to add the bracket.
    EXPECT_TRUE(ZelXsdWriteStartTagOpen("a", "p", "urn:\"x\"&<", &out.s));
    EXPECT_TRUE(ZelStringAppendChar(&out.s, '>'));
    EXPECT_TRUE(ZelXsdWriteStartTag("b", "q", "", &out.s));
    EXPECT_TRUE(ZelXsdWriteEndTag("b", "q", &out.s));
    EXPECT_EQ(out.str(), "<p:a xmlns:p=\"urn:&quot;x&quot;&amp;&lt;\"><q:b></q:b>");

    Text raw("x\" onload=\"<y>"), value("it's \"<&>\"");
    ZelStringClear(&out.s);
    EXPECT_TRUE(ZelXsdWriteAttribute("unparsed", &raw.s, &out.s));
    EXPECT_EQ(out.str(), " unparsed=\"x&quot; onload=&quot;&lt;y>\"");
    ZelStringClear(&out.s);
    // The two escaping functions take their arguments in opposite order: output first here, output
    // last in ZelStringEscapeXml. They also differ on the apostrophe, which only this one escapes.
    EXPECT_TRUE(ZelXsdEscapeAttributeValue(&out.s, &value.s));
    EXPECT_EQ(out.str(), "it&apos;s &quot;&lt;&amp;>&quot;");
    ZelStringClear(&out.s);
    EXPECT_TRUE(ZelStringEscapeXml(&value.s, &out.s));
    EXPECT_EQ(out.str(), "it's &quot;&lt;&amp;>&quot;");
}

} // namespace QUILO_UNITY_ID
} // namespace
