/*
 * Covers the queries that read and change roles and affiliations in a room. Documents go through
 * the element parser and Written_, and the conversions between rank texts and codes are also
 * called directly. A rank that is not recognised counts as absent: the getters give null, the
 * writer omits the attribute and the conversion leaves its output alone. The fixture runs the XML
 * module around a test.
 */
#include "schemas/XmppMucAdmin/ZelSchemaXmppMucAdmin.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Empty content keeps its code ahead of the attributes, as the element's record lays it out. */
static_assert(offsetof(ZelXmppMucAdminActorBody, text) == 0 &&
                  offsetof(ZelXmppMucAdminActorBody, attributes) > 0,
              "");

#define NS_ "http://jabber.org/protocol/muc#admin"

std::string Written_(const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return ZelXmppMucAdminQueryElementSerialize(value, 0, out); });
}

class ZelSchemaXmppMucAdminTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppMucAdminTest, PublishedExamplesRoundTrip)
{
    // Equality with 38 also catches an example file that is missing or cut short, for which the
    // round trips alone could pass.
    EXPECT_EQ(38, ExpectExamplesRoundTrip(
                      QUILO_TEST_DATA_DIR "/xep-0045-admin.txt", QUILO_SCHEMA_DIR "/XmppMucAdmin.xsd",
                      [](const char* text)
                      { return ZelXmppMucAdminQueryElementParseCStr(text, 0, ZelAllocatorGetDefault()); },
                      Written_, ZelXmppMucAdminQueryElementDelete));
}

/* A kick: the role set before the nick is still written after it, then the reason. */
TEST_F(ZelSchemaXmppMucAdminTest, KickWritesNickBeforeRole)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr item, query;
    ASSERT_NE(nullptr, ZelXmppMucAdminItemConstructDefault(&item, a));
    // Code 1 is the role written as none.
    ASSERT_NE(nullptr, ZelXmppMucAdminItemSetRole(&item, 1));
    ASSERT_NE(nullptr, ZelXmppMucAdminItemSetNick(&item, "pistol"));
    ASSERT_NE(nullptr, ZelXmppMucAdminItemSetReason(&item, "Avaunt, you cullion!"));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, a);
    // An empty vector is accepted and gives a query without items. The vector is set again after
    // the push, so the query does not have to notice that the caller's vector grew.
    ASSERT_NE(nullptr, ZelXmppMucAdminQueryConstruct(&query, &items, a));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&query));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppMucAdminQuerySetItems(&query, &items));
    const std::string written = Written_(&query);
    EXPECT_EQ("<query xmlns=\"" NS_
              "\"><item nick=\"pistol\" role=\"none\"><reason>Avaunt, you cullion!</reason></item></query>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucAdmin.xsd");
    ZelVectorDestruct(&items);
    ZelSharedPtrDestruct(&query);
    ZelSharedPtrDestruct(&item);
}

/* An affiliation or role outside the lists, or missing, never reads as a rank. */
TEST_F(ZelSchemaXmppMucAdminTest, UnknownOrMissingRankIsAbsent)
{
    // The four inputs are a word outside the list, listed words with the wrong capitals, empty
    // texts and no rank attributes at all.
    for (const char* attrs : {"affiliation='superowner' role='superowner'",
                              "affiliation='Owner' role='Moderator'", "affiliation='' role=''", ""})
    {
        SCOPED_TRACE(attrs);
        const std::string doc = std::string("<query xmlns='" NS_ "'><item ") + attrs + " jid='a@b'/></query>";
        ZelSharedPtr* query = ZelXmppMucAdminQueryElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        const ZelVector<ZelSharedPtr>* items = ZelXmppMucAdminQueryGetItems(query);
        // This must be a fatal check, because the lines below index the first element.
        ASSERT_EQ(1u, ZelVectorSize(items));
        EXPECT_EQ(nullptr, ZelXmppMucAdminItemGetAffiliation(&items->begin[0]));
        EXPECT_EQ(nullptr, ZelXmppMucAdminItemGetRole(&items->begin[0]));
        // The unknown rank is not carried along as raw text either; only the jid is left.
        EXPECT_EQ("<query xmlns=\"" NS_ "\"><item jid=\"a@b\"></item></query>", Written_(query));
        ZelXmppMucAdminQueryElementDelete(query);
    }
}

/* The role and affiliation conversions: whole texts in code order, and the literal alone back. */
TEST_F(ZelSchemaXmppMucAdminTest, RankConversionsMatchWholeTextsAndWriteTheLiteral)
{
    uint32_t code = 7;
    EXPECT_TRUE(ZelXmppMucAdminItemAttrsRoleConvXml2C("participant", &code));
    EXPECT_EQ(2u, code);
    EXPECT_FALSE(ZelXmppMucAdminItemAttrsRoleConvXml2C("Participant", &code));
    // The start of a listed word is not enough: own does not match owner. Both failed calls leave
    // code at the 2 stored by the earlier success.
    EXPECT_FALSE(ZelXmppMucAdminItemAttrsAffiliationConvXml2C("own", &code));
    EXPECT_EQ(2u, code);
    EXPECT_EQ("visitor", TestWritten([](ZelString* out) { return ZelXmppMucAdminItemAttrsRoleConvC2Xml(3, out) != NULL; }));
    EXPECT_EQ("owner", TestWritten([](ZelString* out) { return ZelXmppMucAdminItemAttrsAffiliationConvC2Xml(4, out) != NULL; }));
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // Code 4 is valid as an affiliation but not as a role, so the same number gives owner above
    // and null here, with the output string still empty.
    EXPECT_EQ(nullptr, ZelXmppMucAdminItemAttrsRoleConvC2Xml(4, &out));
    EXPECT_STREQ("", ZelStringCStr(&out));
    ZelStringDestruct(&out);
}
} // namespace QUILO_UNITY_ID
} // namespace
