#include "schemas/XmppBind/ZelSchemaXmppBind.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:ietf:params:xml:ns:xmpp-bind"

std::string Written_(const ZelSharedPtr* bind)
{
    return TestWritten([&](ZelString* out) { return ZelXmppBindElementSerialize(bind, 0, out); });
}

class ZelSchemaXmppBindTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppBindTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(5, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/rfc-6120-bind.txt", QUILO_SCHEMA_DIR "/XmppBind.xsd",
                     [](const char* text)
                     { return ZelXmppBindElementParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppBindElementDelete));
}

/* The client's request: empty when it lets the server pick, else the resource it asks for. */
TEST_F(ZelSchemaXmppBindTest, RequestIsWrittenWithOrWithoutResource)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr bind;
    ASSERT_NE(nullptr, ZelXmppBindMessageConstruct(&bind, a));
    EXPECT_EQ(0u, ZelXmppBindMessageGetPresence(&bind)) << "built without a choice";
    EXPECT_EQ(nullptr, ZelXmppBindMessageGetChoice(&bind));
    EXPECT_EQ("<bind xmlns=\"" NS_ "\"></bind>", Written_(&bind));

    ZelSharedPtr choice;
    ASSERT_NE(nullptr, ZelXmppBindChoiceConstructResourceCStr(&choice, "desk & <1>", a));
    ZelSharedPtr shared;
    ZelSharedPtrConstructCopy(&shared, &bind);
    ASSERT_NE(nullptr, ZelXmppBindMessageSetChoice(&bind, &choice));
    EXPECT_EQ(0x01u, ZelXmppBindMessageGetPresence(&bind));
    EXPECT_EQ("<bind xmlns=\"" NS_ "\"><resource>desk &amp; &lt;1></resource></bind>", Written_(&bind));
    EXPECT_EQ(0u, ZelXmppBindMessageGetPresence(&shared)) << "the setter detaches a shared value";
    EXPECT_EQ("<bind xmlns=\"" NS_ "\"></bind>", Written_(&shared));

    /* A present choice of kind 0 keeps its bit and writes nothing between the tags. */
    ZelSharedPtr none;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppBindChoiceConstructDefault(&none, a));
    ASSERT_NE(nullptr, ZelXmppBindMessageSetChoice(&shared, &none));
    EXPECT_EQ(0x01u, ZelXmppBindMessageGetPresence(&shared));
    EXPECT_EQ("<bind xmlns=\"" NS_ "\"></bind>", Written_(&shared));
    ZelSharedPtrDestruct(&none);
    ZelSharedPtrDestruct(&shared);
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&bind);
}

/* The presence bit follows the parsed child: absent for an empty request, set for a bound address. */
TEST_F(ZelSchemaXmppBindTest, ParsedChoiceSetsItsPresenceBit)
{
    const struct
    {
        const char* text;
        uint32_t presence;
    } cases[] = {{"<bind xmlns='" NS_ "'/>", 0u},
                 {"<bind xmlns='" NS_ "'></bind>", 0u},
                 {"<bind xmlns='" NS_ "'><resource>desk</resource></bind>", 0x01u},
                 {"<bind xmlns='" NS_ "'><jid>a@b/c</jid></bind>", 0x01u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelSharedPtr* bind = ZelXmppBindElementParseCStr(c.text, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, bind);
        EXPECT_EQ(c.presence, ZelXmppBindMessageGetPresence(bind));
        EXPECT_EQ(c.presence != 0, ZelXmppBindMessageGetChoice(bind) != nullptr);
        ZelXmppBindElementDelete(bind);
    }
}

TEST_F(ZelSchemaXmppBindTest, ResultReadsTheBoundAddress)
{
    ZelSharedPtr* bind = ZelXmppBindElementParseCStr(
        "<bind xmlns='" NS_ "'><jid>juliet@im.example.com/balcony</jid></bind>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, bind);
    const ZelSharedPtr* choice = ZelXmppBindMessageGetChoice(bind);
    ASSERT_NE(nullptr, choice);
    const ZelXmppBindChoiceBody* body = static_cast<const ZelXmppBindChoiceBody*>(choice->object);
    EXPECT_EQ(2, body->kind);
    EXPECT_STREQ("juliet@im.example.com/balcony", ZelStringCStr(&body->value.jid));
    ZelXmppBindElementDelete(bind);
}

/* The choice takes one child: a request naming a resource and a jid, or two resources, is refused. */
TEST_F(ZelSchemaXmppBindTest, RefusesMoreThanOneChild)
{
    for (const char* text : {"<bind xmlns='" NS_ "'><resource>a</resource><jid>b@c/d</jid></bind>",
                             "<bind xmlns='" NS_ "'><resource>a</resource><resource>b</resource></bind>",
                             "<bind xmlns='" NS_ "'><host>a</host></bind>", "<bind xmlns='urn:other'/>"})
    {
        SCOPED_TRACE(text);
        ZelSharedPtr* bind = ZelXmppBindElementParseCStr(text, 0, ZelAllocatorGetDefault());
        EXPECT_EQ(nullptr, bind);
        if (bind != nullptr)
            ZelXmppBindElementDelete(bind);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
