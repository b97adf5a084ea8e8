/*
 * Tests the element a client sends to join a room: published examples, a join built by hand and
 * the handling of the history part. Parsed values and built ones both go through Written_, so they
 * are held to the same text form. The later tests look below the XML at the code that stands for
 * empty content, first in a history body and then in the converter that reads it. The fixture
 * starts and stops the XML module around a test.
 */
#include "schemas/XmppMuc/ZelSchemaXmppMuc.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "http://jabber.org/protocol/muc"

std::string Written_(const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return ZelXmppMucXSerialize(value, 0, out); });
}

class ZelSchemaXmppMucTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppMucTest, PublishedExamplesRoundTrip)
{
    // The helper gets this schema's parse, write and delete functions and returns a count;
    // comparing it with 7 makes a short or missing example file fail.
    EXPECT_EQ(7, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/xep-0045-join.txt", QUILO_SCHEMA_DIR "/XmppMuc.xsd",
                     [](const char* text) { return ZelXmppMucXParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppMucXDelete));
}

/* Entering a room whose history is fetched apart: maxstanzas 0, then the password. */
TEST_F(ZelSchemaXmppMucTest, JoinWithoutReplayedHistory)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr x, history;
    ASSERT_NE(nullptr, ZelXmppMucElementConstructDefault(&x, a));
    EXPECT_EQ("<x xmlns=\"" NS_ "\"></x>", Written_(&x));
    ASSERT_NE(nullptr, ZelXmppMucHistoryConstruct(&history, ZEL_XSD_EMPTY, a));
    EXPECT_EQ(
        "<history xmlns=\"" NS_ "\"></history>",
        TestWritten([&](ZelString* out) { return ZelXmppMucHistoryElementSerialize(&history, 0, out); }));
    // Zero is a value of its own here, not a sign for absent: before this call history is written
    // without attributes, after it with maxstanzas="0".
    ASSERT_NE(nullptr, ZelXmppMucHistorySetMaxstanzas(&history, 0));
    // The password is set before the history but written after it, so the output order does not
    // follow the order of the setters.
    ASSERT_NE(nullptr, ZelXmppMucElementSetPasswordCStr(&x, "cauldron&burn"));
    ASSERT_NE(nullptr, ZelXmppMucElementSetHistory(&x, &history));
    const std::string written = Written_(&x);
    EXPECT_EQ("<x xmlns=\"" NS_
              "\"><history maxstanzas=\"0\"></history><password>cauldron&amp;burn</password></x>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMuc.xsd");
    ZelSharedPtrDestruct(&history);
    ZelSharedPtrDestruct(&x);
}

/* Text inside history is not kept; attributes come back in declared order. */
TEST_F(ZelSchemaXmppMucTest, HistoryKeepsNoText)
{
    ZelSharedPtr* x = ZelXmppMucXParseCStr(
        "<x xmlns='" NS_
        "'><history since='1970-01-01T00:00:00Z' seconds='180' maxchars='65000'>text</history></x>",
        0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, x);
    EXPECT_EQ("<x xmlns=\"" NS_
              "\"><history maxchars=\"65000\" seconds=\"180\" since=\"1970-01-01T00:00:00Z\"></history></x>",
              Written_(x));
    ZelXmppMucXDelete(x);
}

/* The history body holds its empty-content code ahead of its attributes: 0 as built and as read. */
static_assert(offsetof(ZelXmppMucHistoryBody, text) == 0, "");
TEST_F(ZelSchemaXmppMucTest, HistoryHoldsTheEmptyContentCode)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr history;
    ASSERT_NE(nullptr, ZelXmppMucHistoryConstruct(&history, ZEL_XSD_EMPTY, a));
    ASSERT_NE(nullptr, ZelXmppMucHistoryGetText(&history));
    EXPECT_EQ(ZEL_XSD_EMPTY, *ZelXmppMucHistoryGetText(&history));
    ZelSharedPtrDestruct(&history);
    ZelSharedPtr* x = ZelXmppMucXParseCStr("<x xmlns='" NS_ "'><history seconds='0'/></x>", 0, a);
    ASSERT_NE(nullptr, x);
    // This pointer is borrowed from x, so it is not destructed here and is not used after x is
    // deleted.
    const ZelSharedPtr* read = ZelXmppMucElementGetHistory(x);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(ZEL_XSD_EMPTY, *ZelXmppMucHistoryGetText(read));
    ZelXmppMucXDelete(x);
}
/* Empty content reads only as the empty text; anything else leaves the cell as the parser made it. */
TEST_F(ZelSchemaXmppMucTest, TheEmptyTypeReadsOnlyTheEmptyText)
{
    const ZelXsdSimpleTypeConverter* converter = ZelXsdSimpleType_ZelXmppMucEmpty.converter;
    ASSERT_NE(nullptr, converter);
    // The address is compared, so the type has to use this shared conversion function itself.
    EXPECT_EQ(&ZelXsdEmptyConvXml2C, converter->convert);
    const struct
    {
        const char* text;
        uint32_t read;
    } cases[] = {{"", ZEL_XSD_EMPTY}, {" ", 7u}, {"x", 7u}, {"0", 7u}};
    for (const auto& c : cases)
    {
        ZelString text;
        ASSERT_NE(nullptr, ZelStringConstructCStrLen(&text, c.text, (uint32_t)strlen(c.text), ZelAllocatorGetDefault()));
        // The outcome is read from value alone: 7 is a mark set beforehand, and finding it again
        // means nothing was stored. A single space leaves it at 7, so blank text does not pass for
        // empty text.
        uint32_t value = 7u;
        converter->convert(&value, &text);
        ZelStringDestruct(&text);
        EXPECT_EQ(c.read, value) << '"' << c.text << '"';
    }
    EXPECT_STREQ("", ZelXmppMucEmptyGetName(ZEL_XSD_EMPTY));
    uint32_t code = 7u;
    EXPECT_TRUE(ZelXmppMucEmptyFromString("", &code));
    EXPECT_EQ(ZEL_XSD_EMPTY, code);
    EXPECT_FALSE(ZelXmppMucEmptyFromString("x", &code));
}
} // namespace QUILO_UNITY_ID
} // namespace
