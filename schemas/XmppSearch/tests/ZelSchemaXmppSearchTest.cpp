#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "jabber:iq:search"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out) { return ZelXmppSearchQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppSearchTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppSearchTest, PublishedExamplesRoundTrip)
{
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0055-search.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* query = ZelXmppSearchQueryElementParseCStr(line.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        const std::string written = Written_(query);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppSearch.xsd");
        ZelSharedPtr* again = ZelXmppSearchQueryElementParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppSearchQueryElementDelete(again);
        ZelXmppSearchQueryElementDelete(query);
        ++count;
    }
    EXPECT_EQ(7, count);
}

TEST_F(ZelSchemaXmppSearchTest, FieldsInAnyOrderThenThePage)
{
    ZelSharedPtr* query = ZelXmppSearchQueryElementParseCStr(
        "<query xmlns='" NS_ "'><nick>n</nick><first>f</first><set xmlns='http://jabber.org/protocol/rsm'><max>5</max></set></query>", 0,
        ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, query);
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><first>f</first><nick>n</nick>"
              "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>5</max></set></query>",
              Written_(query));
    ZelXmppSearchQueryElementDelete(query);
}

/* Fields and items replace each other; a plain field needs the fields alternative. */
TEST_F(ZelSchemaXmppSearchTest, FieldsAndItemsReplaceEachOther)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr query, item, fields;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppSearchQueryConstructDefault(&query, a));
    EXPECT_EQ(0, ZelXsdGetValueKind(ZelXmppSearchQueryGetChoice(&query)));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&query)) << "the fields request";
    EXPECT_EQ(nullptr, ZelXmppSearchQuerySetFirst(&query, "x")) << "kind 0 has no fields";

    ASSERT_NE(nullptr, ZelXmppSearchItemTypeConstructCStr(&item, "juliet@capulet.com", a));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetItems(&query, &items));
    const std::string withItems = "<query xmlns=\"" NS_ "\"><item jid=\"juliet@capulet.com\"></item></query>";
    EXPECT_EQ(withItems, Written_(&query));
    EXPECT_EQ(2, ZelXsdGetValueKind(ZelXmppSearchQueryGetChoice(&query)));
    EXPECT_EQ(nullptr, ZelXmppSearchQuerySetLast(&query, "Capulet"));
    EXPECT_EQ(withItems, Written_(&query));

    ZelSharedPtr copy;
    ZelSharedPtr_ZelXmppSearchQueryConstructCopy(&copy, &query);
    ASSERT_NE(nullptr, ZelXmppSearchChoiceConstructFields(&fields, a));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetFields(&copy, ZelXmppSearchChoiceGetFields(&fields)));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetLast(&copy, "Capulet"));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetInstructions(&copy, "i"));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><instructions>i</instructions><last>Capulet</last></query>", Written_(&copy));
    EXPECT_EQ(withItems, Written_(&query)) << "the original keeps its items";
    EXPECT_EQ(1, ZelXsdGetValueKind(ZelXmppSearchQueryGetChoice(&copy)));

    ASSERT_NE(nullptr, ZelXmppSearchQuerySetItems(&copy, &items));
    EXPECT_EQ(withItems, Written_(&copy));
    ZelVectorDestruct(&items);
    for (ZelSharedPtr* h : {&query, &copy, &item, &fields})
        ZelSharedPtrDestruct(h);
}
} // namespace QUILO_UNITY_ID
} // namespace
