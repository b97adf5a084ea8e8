/*
 * Checks the hello and identify elements in both directions: parsed text must come back in its
 * normal form, and a hello built from properties and a type must give the expected XML. Parsing
 * goes through the element functions, except where the last test sets up a parser by hand to
 * switch on lenient reading. The properties part belongs to a second namespace, so it carries its
 * own xmlns inside hello. The XML module is up for the length of a test.
 */
#include "schemas/XmppHello/ZelSchemaXmppHello.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Both names must stand for string literals, because the compiler joins them with the literals
// next to them in the documents below.
#define NS_ ZEL_XMPP_HELLO_NS
#define PROPS_ ZEL_PROPS_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/XmppHello.xsd";

/* The one attribute is required: {type, allocator}. The content keeps its word for the extras. */
static_assert(offsetof(ZelXmppHelloHelloAttributesBody, type) == 0 &&
                  sizeof(ZelXmppHelloHelloAttributesBody) ==
                      offsetof(ZelXmppHelloHelloAttributesBody, allocator) + sizeof(ZelAllocator*),
              "");
static_assert(offsetof(ZelXmppHelloHelloContentBody, presence) >
                  offsetof(ZelXmppHelloHelloContentBody, allocator),
              "");

class ZelSchemaXmppHelloTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Parsed elements come back with the properties under their own namespace and the extras verbatim. */
TEST_F(ZelSchemaXmppHelloTest, ParsedElementsWriteBack)
{
    const struct
    {
        // Selects the element for the parser, the serializer and the Delete call alike; a value
        // must pass through the three functions of one element.
        bool hello;
        const char* in;
        const char* out;
    } cases[] = {
        {true, "<hello xmlns='" NS_ "' type='muc'><props xmlns='" PROPS_ "'/></hello>",
         "<hello xmlns=\"" NS_ "\" type=\"muc\"><props xmlns=\"" PROPS_ "\"></props></hello>"},
        {true,
         "<hello xmlns='" NS_ "' type='a&amp;b'><props xmlns='" PROPS_ "'><name>svc</name></props>"
         "<x xmlns='urn:x'>1</x><y xmlns='urn:y'/></hello>",
         "<hello xmlns=\"" NS_ "\" type=\"a&amp;b\"><props xmlns=\"" PROPS_ "\"><name>svc</name></props>"
         "<x xmlns=\"urn:x\">1</x><y xmlns=\"urn:y\"></y></hello>"},
        {false, "<identify xmlns='" NS_ "'/>", "<identify xmlns=\"" NS_ "\"></identify>"},
        {false, "<identify xmlns='" NS_ "'><why xmlns='urn:x'>now</why></identify>",
         "<identify xmlns=\"" NS_ "\"><why xmlns=\"urn:x\">now</why></identify>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* value = c.hello
                                  ? ZelXmppHelloHelloElementParseCStr(c.in, 0, ZelAllocatorGetDefault())
                                  : ZelXmppHelloIdentifyElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value);
        const std::string written = TestWritten(
            [&](ZelString* out)
            {
                return c.hello ? ZelXmppHelloHelloElementSerialize(value, 0, out)
                               : ZelXmppHelloIdentifyElementSerialize(value, 0, out);
            });
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, kSchema);
        if (c.hello)
            ZelXmppHelloHelloElementDelete(value);
        else
            ZelXmppHelloIdentifyElementDelete(value);
    }
}

/* The service's own hello: its properties and kind, nothing else. */
TEST_F(ZelSchemaXmppHelloTest, ConstructedHelloCarriesPropertiesAndType)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr props, hello;
    ASSERT_NE(nullptr, ZelComponentPropertiesConstruct(&props, a));
    ASSERT_NE(nullptr, ZelComponentPropertiesSetNameCStr(&props, "room <1>"));
    ASSERT_NE(nullptr, ZelXmppHelloHelloConstruct(&hello, &props, "other", a));
    // The local handle is released before hello is written, so hello has to keep the properties
    // alive by itself; the name in the output below shows that it does.
    ZelSharedPtrDestruct(&props);
    EXPECT_STREQ("other", ZelXmppHelloHelloGetType(&hello)->data);
    EXPECT_EQ(nullptr, ZelXmppHelloHelloGetExtra(&hello));
    const std::string written =
        TestWritten([&](ZelString* out) { return ZelXmppHelloHelloElementSerialize(&hello, 0, out); });
    // In the name only the less-than sign is escaped; the greater-than sign is written as it is.
    EXPECT_EQ("<hello xmlns=\"" NS_ "\" type=\"other\"><props xmlns=\"" PROPS_
              "\"><name>room &lt;1></name></props></hello>",
              written);
    ExpectValidXml(written, kSchema);
    ZelSharedPtrDestruct(&hello);

    // With nothing given, the required type is written as an empty string and the properties as an
    // empty element rather than left out.
    ZelSharedPtr empty;
    ASSERT_NE(nullptr, ZelXmppHelloHelloConstructDefault(&empty, a));
    EXPECT_EQ("<hello xmlns=\"" NS_ "\" type=\"\"><props xmlns=\"" PROPS_ "\"></props></hello>",
              TestWritten([&](ZelString* out) { return ZelXmppHelloHelloElementSerialize(&empty, 0, out); }));
    ZelSharedPtrDestruct(&empty);
}

/* Only "type" is declared: a strict parser refuses another attribute, a lenient one drops it. */
TEST_F(ZelSchemaXmppHelloTest, UndeclaredAttribute)
{
    const std::string in = "<hello xmlns='" NS_ "' type='svcs' to='x'><props xmlns='" PROPS_ "'/></hello>";
    // The element function parses strictly, so the undeclared to attribute gives null and leaves
    // no value to delete.
    EXPECT_EQ(nullptr, ZelXmppHelloHelloElementParseCStr(in.c_str(), 0, ZelAllocatorGetDefault()));

    ZelXsdParser parser;
    // The root cell tells the parser to expect a hello document; leniency has to be set before the
    // parse call to affect it.
    ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmppHelloHelloElementGetRootCell(), 0,
                                             ZelAllocatorGetDefault()));
    ZelXsdParserSetLenient(&parser, 1);
    auto* value = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, in.data(), in.size()));
    // Destructing the parser ahead of the assertion releases it even when the parse failed. The
    // value is still read afterwards, so it must not depend on the parser.
    ZelXsdParserDestruct(&parser);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ("<hello xmlns=\"" NS_ "\" type=\"svcs\"><props xmlns=\"" PROPS_ "\"></props></hello>",
              TestWritten([&](ZelString* out) { return ZelXmppHelloHelloElementSerialize(value, 0, out); }));
    ZelXmppHelloHelloElementDelete(value);
}

} // namespace QUILO_UNITY_ID
} // namespace
