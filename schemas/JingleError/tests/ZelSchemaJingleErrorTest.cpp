#include "schemas/JingleError/ZelSchemaJingleError.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:xmpp:jingle:errors:1"

class ZelSchemaJingleErrorTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

std::string Written_(const ZelSharedPtr* condition, const char* nsInScope)
{
    return TestWritten(
        [&](ZelString* out)
        { return ZelJingleErrorConditionSerialize(condition, "", NULL, "", nsInScope, 0, out); });
}

/* A stanza error writes its condition bare, declaring the namespace when its own differs: one element with
 * start and end tag, or nothing at all. */
TEST_F(ZelSchemaJingleErrorTest, ConditionsWriteAsTheirElement)
{
    const struct
    {
        ZelSharedPtr* (*construct)(ZelSharedPtr*, const uint32_t*, ZelAllocator*);
        int32_t kind;
        const char* name;
    } cases[] = {
        {ZelJingleErrorConditionConstructOutOfOrder, 1, "out-of-order"},
        {ZelJingleErrorConditionConstructTieBreak, 2, "tie-break"},
        {ZelJingleErrorConditionConstructUnknownSession, 3, "unknown-session"},
        {ZelJingleErrorConditionConstructUnsupportedInfo, 4, "unsupported-info"},
    };
    const uint32_t empty = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSharedPtr condition;
        ASSERT_NE(nullptr, c.construct(&condition, &empty, ZelAllocatorGetDefault()));
        EXPECT_EQ(c.kind, ZelJingleErrorConditionGetKind(&condition));
        EXPECT_STREQ(c.name, ZelJingleErrorConditionGetKindName(c.kind));
        const std::string tags = std::string("<") + c.name;
        EXPECT_EQ(tags + " xmlns=\"" NS_ "\"></" + c.name + ">", Written_(&condition, "jabber:client"));
        EXPECT_EQ(tags + "></" + c.name + ">", Written_(&condition, NS_));
        ExpectValidXml(Written_(&condition, "jabber:client"), QUILO_SCHEMA_DIR "/JingleError.xsd");
        ZelSharedPtrDestruct(&condition);
    }

    ZelSharedPtr none;
    ASSERT_NE(nullptr, ZelJingleErrorConditionConstructDefault(&none, ZelAllocatorGetDefault()));
    EXPECT_EQ(0, ZelJingleErrorConditionGetKind(&none));
    EXPECT_EQ("", Written_(&none, "jabber:client"));
    ZelSharedPtrDestruct(&none);
}

/* The empty type has one value; any other text stores nothing and nothing is ever written for it. */
TEST_F(ZelSchemaJingleErrorTest, EmptyTypeHasOneValue)
{
    uint32_t code = 7;
    EXPECT_TRUE(ZelJingleErrorEmptyFromString("", &code));
    EXPECT_EQ(0u, code);
    code = 7;
    EXPECT_FALSE(ZelJingleErrorEmptyFromString("x", &code));
    EXPECT_EQ(7u, code);
    EXPECT_STREQ("", ZelJingleErrorEmptyGetName(0));
}

} // namespace QUILO_UNITY_ID
} // namespace
