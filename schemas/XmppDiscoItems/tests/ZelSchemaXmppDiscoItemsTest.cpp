/*
 * Parses, writes and builds disco#items queries and compares the result with exact XML text. The
 * fixture brackets a test with module start and stop, so handles are released inside the test
 * body, before the module is shut down. A query goes from text to a shared handle through the
 * element parser and back to text through Written_. Handles returned by the parser go to the
 * element's Delete function, while handles constructed in local variables are destructed in place.
 */
#include "schemas/XmppDiscoItems/ZelSchemaXmppDiscoItems.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Empty content keeps its code ahead of the attributes, as the element's record lays it out. */
static_assert(offsetof(ZelXmppDiscoItemsItemBody, text) == 0 &&
                  offsetof(ZelXmppDiscoItemsItemBody, attributes) > 0,
              "");

/* The query's content part comes first and is optional: bit 0 of the word after the allocator. */
static_assert(offsetof(ZelXmppDiscoItemsQueryBody, content) == 0 &&
                  offsetof(ZelXmppDiscoItemsQueryBody, attributes) > 0 &&
                  offsetof(ZelXmppDiscoItemsQueryBody, presence) >
                      offsetof(ZelXmppDiscoItemsQueryBody, allocator),
              "");

#define NS_ "http://jabber.org/protocol/disco#items"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out) { return ZelXmppDiscoItemsQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppDiscoItemsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppDiscoItemsTest, PublishedExamplesRoundTrip)
{
    // A file that cannot be opened yields no lines, so count stays 0 and the check for 10 at the
    // end fails instead of the test passing with nothing read.
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0030-items.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* query = ZelXmppDiscoItemsQueryElementParseCStr(line.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        // The first writing, not the source line, is the reference, because writing normalises
        // quotes and empty tags. Parsing that text and writing it again must change nothing.
        const std::string written = Written_(query);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppDiscoItems.xsd");
        ZelSharedPtr* again = ZelXmppDiscoItemsQueryElementParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppDiscoItemsQueryElementDelete(again);
        ZelXmppDiscoItemsQueryElementDelete(query);
        ++count;
    }
    EXPECT_EQ(10, count);
}

/* An item with only a jid is a start and end tag, never the empty-element form. */
TEST_F(ZelSchemaXmppDiscoItemsTest, ItemWithOnlyAJid)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr item;
    ASSERT_NE(nullptr, ZelXmppDiscoItemsItemConstructCStr(&item, ZEL_XSD_EMPTY, "room@muc.example", a));
    // An item written on its own carries the namespace itself; inside a query, as in the cases
    // further down, it is written without one.
    EXPECT_EQ("<item xmlns=\"" NS_ "\" jid=\"room@muc.example\"></item>",
              TestWritten([&](ZelString* out) { return ZelXmppDiscoItemsItemElementSerialize(&item, 0, out); }));
    ZelSharedPtrDestruct(&item);
}

/* A query holds its content part only once it has content: built, read empty or read with items. */
TEST_F(ZelSchemaXmppDiscoItemsTest, ContentPartOnlyWhenGiven)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // A missing content part may show as a null pointer or as a handle with no object behind it,
    // and both count as none. The null test has to come first, since the second one dereferences
    // the pointer.
    auto hasContent = [](const ZelSharedPtr* query)
    {
        const ZelSharedPtr* content = ZelXmppDiscoItemsQueryGetContent(query);
        return content != nullptr && content->object != nullptr;
    };
    ZelSharedPtr query;
    ASSERT_NE(nullptr, ZelXmppDiscoItemsQueryConstruct(&query, a));
    EXPECT_FALSE(hasContent(&query));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&query));
    ZelSharedPtrDestruct(&query);

    // An attribute is no content: the first document sets node and still has no content part,
    // while one item in the second is enough to create it.
    const struct
    {
        const char* in;
        bool content;
        const char* out;
    } cases[] = {
        {"<query xmlns='" NS_ "' node='n'/>", false, "<query xmlns=\"" NS_ "\" node=\"n\"></query>"},
        {"<query xmlns='" NS_ "'><item jid='a'/></query>", true,
         "<query xmlns=\"" NS_ "\"><item jid=\"a\"></item></query>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* parsed = ZelXmppDiscoItemsQueryElementParseCStr(c.in, 0, a);
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(c.content, hasContent(parsed));
        EXPECT_EQ(c.out, Written_(parsed));
        ZelXmppDiscoItemsQueryElementDelete(parsed);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
