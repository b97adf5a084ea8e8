/*
 * Checks how address lists are read, built and written, by comparing the exact text that comes
 * out. Each test parses a document or builds handles in code, passes the result through Written_
 * and then releases what it made. Parsed trees are heap results that go to the element's delete
 * function, while handles built on the stack are destructed in place. The XML module is set up
 * before each test and shut down after it.
 */
#include "schemas/XmppAddress/ZelSchemaXmppAddress.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// A macro and not a constant, so that the compiler can join it with the string literals around it.
#define NS_ "http://jabber.org/protocol/address"

std::string Written_(const ZelSharedPtr* addresses)
{
    return TestWritten([&](ZelString* out) { return ZelXmppAddressesElementSerialize(addresses, 0, out); });
}

class ZelSchemaXmppAddressTest : public ::testing::Test
{
  protected:
    // A failed ASSERT here makes gtest skip the test body, so no test parses without the module.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppAddressTest, PublishedExamplesRoundTrip)
{
    // The three callables give the shared helper this schema's way to parse, write and delete, so
    // it needs no knowledge of the address types.
    EXPECT_EQ(8, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/xep-0033.txt", QUILO_SCHEMA_DIR "/XmppAddress.xsd",
                     [](const char* text)
                     { return ZelXmppAddressesElementParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppAddressesElementDelete));
}

/* Parsing presets delivered "true"; the room service's ofrom address carries no such default. */
TEST_F(ZelSchemaXmppAddressTest, DeliveredIsPresetOnParseOnly)
{
    // The attributes are given in a different order from the expected text: the writer uses its
    // own fixed order, so uri comes first here and last in the output.
    ZelSharedPtr* parsed = ZelXmppAddressesElementParseCStr(
        "<addresses xmlns='" NS_ "'><address uri='x:y' type='cc' jid='a@b' desc='D' node='n'/></addresses>",
        0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ("<addresses xmlns=\"" NS_
              "\"><address delivered=\"true\" desc=\"D\" jid=\"a@b\" node=\"n\" type=\"cc\" "
              "uri=\"x:y\"></address></addresses>",
              Written_(parsed));
    ZelXmppAddressesElementDelete(parsed);

    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr address, addresses;
    // Type code 6 is the one written as "ofrom". No delivered value is set, so the expected text
    // has none, unlike the parsed address above.
    ASSERT_NE(nullptr, ZelXmppAddressConstruct(&address, 0, 6, a));
    ASSERT_NE(nullptr, ZelXmppAddressSetJidCStr(&address, "coven@chat.shakespeare.lit/thirdwitch"));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    ASSERT_TRUE(ZelVectorPushBack(&list, &address));
    ASSERT_NE(nullptr, ZelXmppAddressesConstruct(&addresses, &list, a));
    const std::string written = Written_(&addresses);
    EXPECT_EQ("<addresses xmlns=\"" NS_
              "\"><address jid=\"coven@chat.shakespeare.lit/thirdwitch\" type=\"ofrom\">"
              "</address></addresses>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppAddress.xsd");
    ZelVectorDestruct(&list);
    ZelSharedPtrDestruct(&addresses);
    ZelSharedPtrDestruct(&address);
}

/* The address's content is the empty type's one value; other text reads as no value and is not written back. */
TEST_F(ZelSchemaXmppAddressTest, ContentIsTheEmptyValue)
{
    EXPECT_STREQ("", ZelXmppAddressEmptyGetName(0));
    // Both rows expect the same written text; only the stored code tells them apart, so the code
    // is checked before writing.
    for (auto [content, code] : {std::pair<const char*, uint32_t>{"", 0u}, {"junk", ZEL_XSD_ENUM_UNKNOWN}})
    {
        SCOPED_TRACE(content);
        const std::string doc = std::string("<addresses xmlns='" NS_ "'><address type='to' jid='a@b'>") + content +
                                "</address></addresses>";
        ZelSharedPtr* parsed = ZelXmppAddressesElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        const ZelVector<ZelSharedPtr>* list = ZelXmppAddressesGetAddresses(parsed);
        ASSERT_EQ(1, ZelVectorSize(list));
        EXPECT_EQ(code, *ZelXmppAddressGetText(&list->begin[0]));
        EXPECT_EQ("<addresses xmlns=\"" NS_
                  "\"><address delivered=\"true\" jid=\"a@b\" type=\"to\"></address></addresses>",
                  Written_(parsed));
        ZelXmppAddressesElementDelete(parsed);
    }
}

/* A type that is missing or outside the list reads as no literal and is written empty. */
TEST_F(ZelSchemaXmppAddressTest, UnknownTypeIsNoLiteral)
{
    // The three rows are a missing type, a known word in the wrong case ("To" for "to") and an
    // unlisted word. None of them makes the parse fail.
    for (const char* attrs : {"jid='a@b'", "jid='a@b' type='To'", "jid='a@b' type='superowner'"})
    {
        SCOPED_TRACE(attrs);
        const std::string doc =
            std::string("<addresses xmlns='" NS_ "'><address ") + attrs + "/></addresses>";
        ZelSharedPtr* addresses = ZelXmppAddressesElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, addresses);
        EXPECT_EQ("<addresses xmlns=\"" NS_
                  "\"><address delivered=\"true\" jid=\"a@b\" type=\"\"></address></addresses>",
                  Written_(addresses));
        ZelXmppAddressesElementDelete(addresses);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
