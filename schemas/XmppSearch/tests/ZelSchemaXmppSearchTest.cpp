#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"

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

#define NS_ "jabber:iq:search"
#define RSM_NS_ "http://jabber.org/protocol/rsm"

/* The content is {choice, page, allocator}: both parts always exist, so there is nothing to mark. */
static_assert(offsetof(ZelXmppSearchQueryContentBody, choice) == 0 &&
                  offsetof(ZelXmppSearchQueryContentBody, page) <
                      offsetof(ZelXmppSearchQueryContentBody, allocator) &&
                  sizeof(ZelXmppSearchQueryContentBody) ==
                      offsetof(ZelXmppSearchQueryContentBody, allocator) + sizeof(ZelAllocator*),
              "");
/* The page is {set, allocator, presence} with bit 0 for the set. */
static_assert(offsetof(ZelXmppSearchPageBody, set) == 0 &&
                  offsetof(ZelXmppSearchPageBody, presence) > offsetof(ZelXmppSearchPageBody, allocator),
              "");
/* An item's jid is required: {jid, allocator}. */
static_assert(offsetof(ZelXmppSearchItemTypeAttributesBody, jid) == 0 &&
                  sizeof(ZelXmppSearchItemTypeAttributesBody) ==
                      offsetof(ZelXmppSearchItemTypeAttributesBody, allocator) + sizeof(ZelAllocator*),
              "");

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
/* The page is a record of its own: setting it on a copy changes the copy's page alone and leaves
   the fields shared; a set ahead of the fields is read as the page all the same. */
TEST_F(ZelSchemaXmppSearchTest, ThePageIsARecordBesideTheChoice)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr choice, query, copy, set;
    ASSERT_NE(nullptr, ZelXmppSearchChoiceConstructFields(&choice, a));
    ASSERT_NE(nullptr, ZelXmppSearchQueryConstruct(&query, &choice, a));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetNick(&query, "n"));
    EXPECT_EQ(nullptr, ZelXmppSearchPageGetSet(ZelXmppSearchQueryGetPage(&query))) << "built without a page";
    EXPECT_EQ(0u, ZelXmppSearchPageGetPresence(ZelXmppSearchQueryGetPage(&query)));
    const std::string plain = "<query xmlns=\"" NS_ "\"><nick>n</nick></query>";
    EXPECT_EQ(plain, Written_(&query));

    ZelSharedPtr_ZelXmppSearchQueryConstructCopy(&copy, &query);
    ASSERT_NE(nullptr, ZelXmppResultSetManagementSetConstructDefault(&set, a));
    ASSERT_NE(nullptr, ZelXmppResultSetManagementSetSetMax(&set, 20));
    ASSERT_NE(nullptr, ZelXmppSearchQuerySetPage(&copy, &set));
    EXPECT_EQ(1u, ZelXmppSearchPageGetPresence(ZelXmppSearchQueryGetPage(&copy)));
    const std::string paged =
        "<query xmlns=\"" NS_ "\"><nick>n</nick><set xmlns=\"" RSM_NS_ "\"><max>20</max></set></query>";
    EXPECT_EQ(paged, Written_(&copy));
    EXPECT_EQ(plain, Written_(&query)) << "the original keeps no page";
    EXPECT_EQ(ZelXmppSearchQueryGetChoice(&query)->object, ZelXmppSearchQueryGetChoice(&copy)->object)
        << "the fields stay shared";
    EXPECT_NE(ZelXmppSearchQueryGetPage(&query)->object, ZelXmppSearchQueryGetPage(&copy)->object);

    ZelSharedPtr* parsed = ZelXmppSearchQueryElementParseCStr(
        "<query xmlns='" NS_ "'><set xmlns='" RSM_NS_ "'><max>20</max></set><nick>n</nick></query>", 0, a);
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(paged, Written_(parsed));
    ZelXmppSearchQueryElementDelete(parsed);
    for (ZelSharedPtr* h : {&choice, &query, &copy, &set})
        ZelSharedPtrDestruct(h);
}
} // namespace QUILO_UNITY_ID
} // namespace
