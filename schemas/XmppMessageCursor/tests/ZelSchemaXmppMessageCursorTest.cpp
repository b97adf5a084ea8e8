/*
 * Reads and builds message cursor queries and compares their written XML with exact text. A
 * query's content part is a getcursor request, a cursorpos answer or a foreign element kept raw.
 * The building test nests position, table, cursorpos, content and query, and passes a change
 * outward by setting the parts again. Written_ gives the text for both tests, while the fixture
 * keeps the XML module running around them.
 */
#include "schemas/XmppMessageCursor/ZelSchemaXmppMessageCursor.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "https://quilo.example/ns/ZelXmppMessageCursor.xsd"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out)
                       { return ZelXmppMessageCursorQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppMessageCursorTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Undeclared attributes are dropped; undeclared children and alternatives come back raw. */
TEST_F(ZelSchemaXmppMessageCursorTest, ParsedQueriesWriteBack)
{
    // The third case takes pos to the lowest signed 64-bit value, -9223372036854775808, which must
    // survive without overflow, and gives pos before participant to show that declared attributes
    // come back in a fixed order. In the last case the foreign element's own a attribute is kept
    // and written ahead of its xmlns.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<query xmlns='" NS_ "' v='1'><getcursor x='2'/></query>",
         "<query xmlns=\"" NS_ "\"><getcursor></getcursor></query>"},
        {"<query xmlns='" NS_ "'><getcursor><participant>a@b</participant><participant>c&amp;d</participant>"
         "<hint xmlns='urn:x'/></getcursor></query>",
         "<query xmlns=\"" NS_
         "\"><getcursor><participant>a@b</participant><participant>c&amp;d</participant>"
         "<hint xmlns=\"urn:x\"></hint></getcursor></query>"},
        {"<query xmlns='" NS_
         "'><cursorpos z='1'><participantpos participant='a@b' pos='-9223372036854775808' w='3'/>"
         "<participantpos pos='42' participant='c@d'/><more xmlns='urn:x'>1</more></cursorpos></query>",
         "<query xmlns=\"" NS_
         "\"><cursorpos><participantpos participant=\"a@b\" pos=\"-9223372036854775808\"></participantpos>"
         "<participantpos participant=\"c@d\" pos=\"42\"></participantpos><more "
         "xmlns=\"urn:x\">1</more></cursorpos></query>"},
        {"<query xmlns='" NS_ "'><other xmlns='urn:x' a='1'>t</other></query>",
         "<query xmlns=\"" NS_ "\"><other a=\"1\" xmlns=\"urn:x\">t</other></query>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* query = ZelXmppMessageCursorQueryElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        const std::string written = Written_(query);
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMessageCursor.xsd");
        ZelXmppMessageCursorQueryElementDelete(query);
    }
}

/* The room's answer; an empty cursor table still writes cursorpos as a start and an end tag. */
TEST_F(ZelSchemaXmppMessageCursorTest, BuiltAnswer)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // An empty vector is a valid table, so cursorpos can be built from it before there is a
    // position.
    ZelVector<ZelSharedPtr> positions;
    ZelVectorConstructDefault(&positions, a);
    ZelSharedPtr cursorpos, content, query;
    ASSERT_NE(nullptr, ZelXmppMessageCursorCursorPosTypeConstruct(&cursorpos, &positions, a));
    ASSERT_NE(nullptr, ZelXmppMessageCursorQueryContentConstructCursorpos(&content, &cursorpos, a));
    ASSERT_NE(nullptr, ZelXmppMessageCursorQueryConstruct(&query, a));
    ASSERT_NE(nullptr, ZelXmppMessageCursorQuerySetContent(&query, &content));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><cursorpos></cursorpos></query>", Written_(&query));

    ZelSharedPtr position;
    ZelString participant;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&participant, "a@b", a));
    ASSERT_NE(nullptr, ZelXmppMessageCursorParticipantPosTypeConstruct(&position, &participant, 7, a));
    ASSERT_TRUE(ZelVectorPushBack(&positions, &position));
    // Growing the vector alone is not relied on: the new table is set into cursorpos, cursorpos
    // into content and content into query, from the inside outward. Setting the query first would
    // hand it a content part not yet updated.
    ASSERT_NE(nullptr, ZelXmppMessageCursorCursorPosTypeSetParticipantpos(&cursorpos, &positions));
    ASSERT_NE(nullptr, ZelXmppMessageCursorQueryContentSetCursorpos(&content, &cursorpos));
    ASSERT_NE(nullptr, ZelXmppMessageCursorQuerySetContent(&query, &content));
    const std::string written = Written_(&query);
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><cursorpos><participantpos participant=\"a@b\" pos=\"7\"></participantpos>"
              "</cursorpos></query>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMessageCursor.xsd");
    // The string and the vector are plain locals, not shared handles, and are released by their
    // own destructors.
    ZelStringDestruct(&participant);
    ZelVectorDestruct(&positions);
    for (ZelSharedPtr* p : {&position, &query, &content, &cursorpos})
        ZelSharedPtrDestruct(p);
}
} // namespace QUILO_UNITY_ID
} // namespace
