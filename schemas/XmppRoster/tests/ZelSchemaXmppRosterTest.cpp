/*
 * Checks that roster queries survive parsing and writing, and that queries built through the
 * setters are written with the values they were given. Tests that start from text get a query
 * pointer from the parser, write it through Written_ and release it with the element's Delete
 * function. Tests that build a query work on stack handles, from the item through a vector to the
 * query, and destruct each of them. The fixture initializes the XML module before a test body and
 * uninitializes it afterwards, so handles are released inside the body.
 */
#include "schemas/XmppRoster/ZelSchemaXmppRoster.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// A macro rather than a constant, so that it joins the string literals beside it at compile time.
#define NS_ "jabber:iq:roster"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out) { return ZelXmppRosterQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppRosterTest : public ::testing::Test
{
  protected:
    // A fatal failure here makes gtest skip the test body, so no test parses or writes without the
    // module.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Roster get, result, set, push and removal. */
TEST_F(ZelSchemaXmppRosterTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(9, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/rfc-6121-roster.txt", QUILO_SCHEMA_DIR "/XmppRoster.xsd",
                     [](const char* text)
                     { return ZelXmppRosterQueryElementParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppRosterQueryElementDelete));
}

/* Parsing presets subscription "none"; attributes come back approved, ask, jid, name, subscription. */
TEST_F(ZelSchemaXmppRosterTest, ParsedItemsAreWrittenInDeclaredOrder)
{
    // Besides the order, the rows cover the spellings of a boolean: both 'TRUE' and '1' are read
    // and come back as "true".
    const struct
    {
        const char* item;
        const char* written;
    } cases[] = {
        {"<item jid='a@b'/>", "<item jid=\"a@b\" subscription=\"none\"></item>"},
        {"<item subscription='to' jid='a@b' ask='subscribe' approved='TRUE' name='A'/>",
         "<item approved=\"true\" ask=\"subscribe\" jid=\"a@b\" name=\"A\" subscription=\"to\"></item>"},
        {"<item approved='1' jid='a@b'/>",
         "<item approved=\"true\" jid=\"a@b\" subscription=\"none\"></item>"},
        /* a subscription outside the list leaves the preset "none": it never reads as a granted one */
        {"<item jid='a@b' subscription='Both'/>", "<item jid=\"a@b\" subscription=\"none\"></item>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        const std::string doc = std::string("<query xmlns='" NS_ "'>") + c.item + "</query>";
        ZelSharedPtr* query = ZelXmppRosterQueryElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        // Ends the test before a null query can reach the serializer.
        ASSERT_NE(nullptr, query);
        EXPECT_EQ(std::string("<query xmlns=\"" NS_ "\">") + c.written + "</query>", Written_(query));
        ZelXmppRosterQueryElementDelete(query);
    }
}

/* What contact management builds carries no parse default: jid and the groups in order only. */
TEST_F(ZelSchemaXmppRosterTest, ConstructedItemHasNoDefaults)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr item, query;
    ASSERT_NE(nullptr, ZelXmppRosterItemConstructCStr(&item, "nurse@example.com", a));
    ZelVector<ZelString> groups;
    ZelVectorConstructDefault(&groups, a);
    for (const char* name : {"Servants", "A & B"})
    {
        ZelString s;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&s, name, a));
        ASSERT_TRUE(ZelVectorPushBack(&groups, &s));
        // The vector keeps a string of its own, so the local one is released on every pass
        // although the groups are written later.
        ZelStringDestruct(&s);
    }
    ASSERT_NE(nullptr, ZelXmppRosterItemSetGroups(&item, &groups));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppRosterQueryConstruct(&query, a));
    ASSERT_NE(nullptr, ZelXmppRosterQuerySetItems(&query, &items));
    // The group text is escaped on writing: "A & B" was stored plain and comes out as "A &amp; B".
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><item jid=\"nurse@example.com\"><group>Servants</group><group>A &amp; B</group>"
              "</item></query>",
              Written_(&query));
    // Putting the item into a vector and the vector into the query hands over no ownership, so all
    // four locals are released here, after the text was compared.
    ZelVectorDestruct(&items);
    ZelVectorDestruct(&groups);
    ZelSharedPtrDestruct(&query);
    ZelSharedPtrDestruct(&item);
}

/* ask has one literal and is written as it whatever code is stored; a subscription code outside
   the list has no text. */
TEST_F(ZelSchemaXmppRosterTest, CodesOutsideTheListsAreWrittenAsTheirAttributeSays)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr item, query;
    ASSERT_NE(nullptr, ZelXmppRosterItemConstructCStr(&item, "a@b", a));
    // The setters take codes without a range check: 7 and 5 are both accepted, and the difference
    // between the two attributes shows only on writing.
    ASSERT_NE(nullptr, ZelXmppRosterItemSetAsk(&item, 7));
    ASSERT_NE(nullptr, ZelXmppRosterItemSetSubscription(&item, 5));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppRosterQueryConstruct(&query, a));
    ASSERT_NE(nullptr, ZelXmppRosterQuerySetItems(&query, &items));
    // The unknown subscription code gives an empty attribute, not a missing one, while the ask
    // code 7 still gives "subscribe".
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><item ask=\"subscribe\" jid=\"a@b\" subscription=\"\"></item></query>",
              Written_(&query));
    ZelVectorDestruct(&items);
    ZelSharedPtrDestruct(&query);
    ZelSharedPtrDestruct(&item);
}
} // namespace QUILO_UNITY_ID
} // namespace
