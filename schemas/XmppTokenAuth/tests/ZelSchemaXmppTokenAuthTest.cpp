#include "schemas/XmppTokenAuth/ZelSchemaXmppTokenAuth.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:tokens.example.net:xmpp:token-auth:0"

class ZelSchemaXmppTokenAuthTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* The answer writes only the tokens it holds, in the token namespace, then the raw extras. */
TEST_F(ZelSchemaXmppTokenAuthTest, ItemsRoundTrip)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<items xmlns='" NS_ "'><refresh_token>r1</refresh_token></items>",
         "<items xmlns=\"" NS_ "\"><refresh_token>r1</refresh_token></items>"},
        {"<items xmlns='" NS_ "'><access_token>a&amp;1</access_token><refresh_token>r</refresh_token>"
         "<expiry xmlns='urn:x'>60</expiry></items>",
         "<items xmlns=\"" NS_ "\"><access_token>a&amp;1</access_token><refresh_token>r</refresh_token>"
         "<expiry xmlns=\"urn:x\">60</expiry></items>"},
        {"<items xmlns='" NS_ "'/>", "<items xmlns=\"" NS_ "\"></items>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* items = ZelXmppTokenAuthItemsElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, items);
        const std::string written =
            TestWritten([&](ZelString* out) { return ZelXmppTokenAuthItemsElementSerialize(items, 0, out); });
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppTokenAuth.xsd");
        ZelXmppTokenAuthItemsElementDelete(items);
    }
}

TEST_F(ZelSchemaXmppTokenAuthTest, RefreshTokenAloneIsReadWithoutAccessToken)
{
    ZelSharedPtr* items = ZelXmppTokenAuthItemsElementParseCStr(
        "<items xmlns='" NS_ "'><refresh_token>r1</refresh_token></items>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, items);
    EXPECT_EQ(nullptr, ZelXmppTokenAuthItemsGetAccess_token(items));
    ASSERT_NE(nullptr, ZelXmppTokenAuthItemsGetRefresh_token(items));
    EXPECT_STREQ("r1", ZelStringCStr(ZelXmppTokenAuthItemsGetRefresh_token(items)));
    ZelXmppTokenAuthItemsElementDelete(items);
}

TEST_F(ZelSchemaXmppTokenAuthTest, QueryIsWrittenEmptyOrWithItsChildren)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr query;
    ASSERT_NE(nullptr, ZelXmppTokenAuthQueryConstruct(&query, a));
    EXPECT_EQ(
        "<query xmlns=\"" NS_ "\"></query>",
        TestWritten([&](ZelString* out) { return ZelXmppTokenAuthQueryElementSerialize(&query, 0, out); }));
    ZelSharedPtrDestruct(&query);
    ZelSharedPtr* parsed =
        ZelXmppTokenAuthQueryElementParseCStr("<query xmlns='" NS_ "'><scope>video</scope></query>", 0, a);
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(
        "<query xmlns=\"" NS_ "\"><scope>video</scope></query>",
        TestWritten([&](ZelString* out) { return ZelXmppTokenAuthQueryElementSerialize(parsed, 0, out); }));
    ZelXmppTokenAuthQueryElementDelete(parsed);
}
} // namespace QUILO_UNITY_ID
} // namespace
