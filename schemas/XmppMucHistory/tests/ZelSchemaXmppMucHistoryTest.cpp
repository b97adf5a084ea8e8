/*
 * Exercises room history queries as text, as values built in memory and under failing allocations.
 * A query wraps a content part, which holds a gethistory request with its anchor or a history
 * answer with its items. Parsed and built values differ in a way that shapes the expected texts:
 * parsing fills in presets, building leaves unset attributes out. The last two tests turn to the
 * query and content constructors, first with message cursor parts and then to check who still
 * holds the content when construction fails.
 */
#include "schemas/XmppMucHistory/ZelSchemaXmppMucHistory.h"
#include "schemas/XmppMessageCursor/ZelSchemaXmppMessageCursor.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "https://quilo.example/ns/ZelXmppMucHistory.xsd"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out) { return ZelXmppMucHistoryQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppMucHistoryTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Parsing presets before, after and type; undeclared attributes go, undeclared children stay raw. */
TEST_F(ZelSchemaXmppMucHistoryTest, ParsedQueriesWriteBack)
{
    // Presets show up as attributes the input never had: a bare gethistory comes back with
    // before="0" and after="0", and an item without type with type="chat". ofrom has no preset, so
    // it is written just for the item that gives it. Attributes given in another order, such as
    // body first, are written in the declared order, and an empty body is kept as an empty
    // attribute.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<query xmlns='" NS_ "'><gethistory><apexmessageid>17</apexmessageid></gethistory></query>",
         "<query xmlns=\"" NS_
         "\"><gethistory before=\"0\" after=\"0\"><apexmessageid>17</apexmessageid></gethistory></query>"},
        {"<query xmlns='" NS_
         "'><gethistory after='20' q='1'><apextimestamp>2017-09-07T12:00:00Z</apextimestamp></gethistory>"
         "</query>",
         "<query xmlns=\"" NS_
         "\"><gethistory before=\"0\" after=\"20\"><apextimestamp>2017-09-07T12:00:00Z</apextimestamp>"
         "</gethistory></query>"},
        {"<query xmlns='" NS_ "'><gethistory before='5'><anchor xmlns='urn:x'/></gethistory></query>",
         "<query xmlns=\"" NS_
         "\"><gethistory before=\"5\" after=\"0\"><anchor xmlns=\"urn:x\"></anchor></gethistory></query>"},
        {"<query xmlns='" NS_ "'><history count='2' x='y'><item body='hi &amp; bye' from='a@b' "
                              "timestamp='t1' messageid='1' z='1'/>"
         "<item messageid='2' timestamp='t2' from='r@m/n' ofrom='c@d' type='mediastop' body=''/><tail "
         "xmlns='urn:x'/></history></query>",
         "<query xmlns=\"" NS_
         "\"><history count=\"2\"><item messageid=\"1\" timestamp=\"t1\" from=\"a@b\" type=\"chat\" "
         "body=\"hi &amp; bye\"></item><item messageid=\"2\" timestamp=\"t2\" from=\"r@m/n\" ofrom=\"c@d\" "
         "type=\"mediastop\" "
         "body=\"\"></item><tail xmlns=\"urn:x\"></tail></history></query>"},
        /* a type outside the list keeps the preset chat rather than reading as a media event */
        {"<query xmlns='" NS_
         "'><history count='1'><item messageid='1' timestamp='t' from='f' type='MediaStart' body='b'/>"
         "</history></query>",
         "<query xmlns=\"" NS_
         "\"><history count=\"1\"><item messageid=\"1\" timestamp=\"t\" from=\"f\" type=\"chat\" "
         "body=\"b\"></item></history></query>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* query = ZelXmppMucHistoryQueryElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        const std::string written = Written_(query);
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucHistory.xsd");
        ZelXmppMucHistoryQueryElementDelete(query);
    }
}

/* The membership's request and the room's answer, built: no parse defaults. */
TEST_F(ZelSchemaXmppMucHistoryTest, BuiltRequestAndAnswer)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr anchor, get, content, query;
    ASSERT_NE(nullptr,
              ZelXmppMucHistoryGetHistoryContentConstructTimestampCStr(&anchor, "2017-09-07T12:00:00Z", a));
    ASSERT_NE(nullptr, ZelXmppMucHistoryGetHistoryTypeConstruct(&get, a));
    ASSERT_NE(nullptr, ZelXmppMucHistoryGetHistoryTypeSetContent(&get, &anchor));
    // Just before is set, so the output has before="10" and no after attribute, where a parsed
    // request would show after="0".
    ASSERT_NE(nullptr, ZelXmppMucHistoryGetHistoryTypeSetBefore(&get, 10));
    ASSERT_NE(nullptr, ZelXmppMucQueryContentConstructRequest(&content, &get, a));
    ASSERT_NE(nullptr, ZelXmppMucQueryConstruct(&query, &content, a));
    // The two users are the local handle and the query, which shares the content instead of
    // copying it.
    EXPECT_EQ(2, SchemaTestUseCount(&content));
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><gethistory before=\"10\"><apextimestamp>2017-09-07T12:00:00Z</apextimestamp>"
              "</gethistory></query>",
              Written_(&query));

    ZelSharedPtr item, history, answer;
    // No type is passed and the item is written without one; the chat preset belongs to parsing.
    ASSERT_NE(nullptr, ZelXmppMucHistoryItemTypeConstruct(&item, 5, "t", "a@b", "<hi>", a));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppMucHistoryHistoryTypeConstruct(&history, 1, a));
    ASSERT_NE(nullptr, ZelXmppMucHistoryHistoryTypeSetItem(&history, &items));
    ASSERT_NE(nullptr, ZelXmppMucQueryContentConstructResult(&answer, &history, a));
    // The handle is about to be constructed anew, so the old query is released first; otherwise
    // its share of content would never be returned and the count below would stay at 2.
    ZelSharedPtrDestruct(&query);
    ASSERT_NE(nullptr, ZelXmppMucQueryConstruct(&query, &answer, a));
    EXPECT_EQ(1, SchemaTestUseCount(&content));
    const std::string written = Written_(&query);
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><history count=\"1\"><item messageid=\"5\" timestamp=\"t\" from=\"a@b\" "
              "body=\"&lt;hi>\"></item></history></query>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucHistory.xsd");
    ZelVectorDestruct(&items);
    for (ZelSharedPtr* p : {&answer, &history, &item, &query, &content, &get, &anchor})
        ZelSharedPtrDestruct(p);
}
/* The membership names the anchor by value or as C text and builds gethistory from it at once. */
TEST_F(ZelSchemaXmppMucHistoryTest, GetHistoryBuiltFromItsAnchor)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const struct
    {
        bool byTime;
        const char* written;
    } cases[] = {
        {true, "<gethistory><apextimestamp>2017-09-07T12:00:00Z</apextimestamp></gethistory>"},
        {false, "<gethistory><apexmessageid>-42</apexmessageid></gethistory>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        ZelSharedPtr anchor, get, content, query;
        // The constructor picked here decides the name of the anchor element: apextimestamp for a
        // time, apexmessageid for a message. The id is signed, so -42 is written with its sign.
        ASSERT_NE(nullptr,
                  c.byTime ? ZelXmppMucHistoryGetHistoryContentConstructTimestamp(&anchor,
                                                                                  "2017-09-07T12:00:00Z", a)
                           : ZelXmppMucHistoryGetHistoryContentConstructMessageId(&anchor, INT64_C(-42), a));
        // This form takes the anchor directly, with no later call to set the content. Neither
        // before nor after is set, so both are missing from the expected text.
        ASSERT_NE(nullptr, ZelXmppMucHistoryGetHistoryTypeConstruct(&get, &anchor, a));
        ASSERT_NE(nullptr, ZelXmppMucQueryContentConstructRequest(&content, &get, a));
        ASSERT_NE(nullptr, ZelXmppMucQueryConstruct(&query, &content, a));
        EXPECT_EQ(std::string("<query xmlns=\"" NS_ "\">") + c.written + "</query>", Written_(&query));
        for (ZelSharedPtr* p : {&query, &content, &get, &anchor})
            ZelSharedPtrDestruct(p);
    }
}

/* The same query operations build the message-cursor queries, which read and write as such. */
TEST_F(ZelSchemaXmppMucHistoryTest, TheQueryOperationsServeTheMessageCursorQueriesToo)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr get, position, request, result, query;
    ASSERT_NE(nullptr, ZelXmppMessageCursorGetCursorTypeConstructDefault(&get, a));
    ASSERT_NE(nullptr, ZelXmppMessageCursorCursorPosTypeConstructDefault(&position, a));
    // The content constructors take a getcursor handle where the tests above pass gethistory, and
    // a cursorpos handle in place of history. The namespace in the output comes from the
    // serializer used later.
    ASSERT_NE(nullptr, ZelXmppMucQueryContentConstructRequest(&request, &get, a));
    ASSERT_NE(nullptr, ZelXmppMucQueryContentConstructResult(&result, &position, a));
    const struct
    {
        const ZelSharedPtr* content;
        const char* written;
    } cases[] = {{&request, "<query xmlns=\"" ZEL_XMPP_MESSAGE_CURSOR_NS "\"><getcursor></getcursor></query>"},
                 {&result, "<query xmlns=\"" ZEL_XMPP_MESSAGE_CURSOR_NS "\"><cursorpos></cursorpos></query>"}};
    for (const auto& c : cases)
    {
        // One query handle serves both passes, so it is destructed at the end of a pass before
        // being constructed again. The local handles keep their own share of the content until
        // after the loop.
        ASSERT_NE(nullptr, ZelXmppMucQueryConstruct(&query, c.content, a));
        EXPECT_EQ(c.written, TestWritten([&](ZelString* out)
                                         { return ZelXmppMessageCursorQueryElementSerialize(&query, 0, out); }));
        ZelSharedPtrDestruct(&query);
    }
    for (ZelSharedPtr* p : {&result, &request, &position, &get})
        ZelSharedPtrDestruct(p);
}

/* A query that cannot be built whole is not handed out: its handle stays empty, the content keeps its one user. */
TEST_F(ZelSchemaXmppMucHistoryTest, RoomQueryThatCannotBeBuiltLeavesItsHandleEmpty)
{
    // The body reports through its result whether the query was built. It uses EXPECT checks,
    // since GoogleTest's ASSERT macros return without a value and would not compile in a lambda
    // that returns bool.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelAllocator* a = allocator.get();
            // Starting from zeroed handles lets the loop at the end destruct the three of them
            // whatever step failed, including those whose constructor was not reached.
            ZelSharedPtr get = {}, content = {}, query = {};
            bool built = false;
            if (ZelXmppMucHistoryGetHistoryTypeConstruct(&get, a) != nullptr &&
                ZelXmppMucQueryContentConstructRequest(&content, &get, a) != nullptr)
            {
                built = ZelXmppMucQueryConstruct(&query, &content, a) != nullptr;
                // Success leaves two users, the local handle and the query. After a failure the
                // count must be 1, so a query that was not finished may not hold on to a share of
                // the content.
                EXPECT_EQ(built ? 2 : 1, SchemaTestUseCount(&content));
                EXPECT_EQ(built, query.object != nullptr);
            }
            for (ZelSharedPtr* p : {&query, &content, &get})
                ZelSharedPtrDestruct(p);
            return built;
        },
        2);
}
} // namespace QUILO_UNITY_ID
} // namespace
