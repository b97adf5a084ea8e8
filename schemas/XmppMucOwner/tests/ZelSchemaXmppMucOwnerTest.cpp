/*
 * Checks the room owner's query by writing it and comparing exact text, both for published
 * examples read from a data file and for queries built step by step. A built query is nested: a
 * form goes into a choice, the choice into a content, and the content into the query. The XML
 * module is up for the length of each test.
 */
#include "schemas/XmppMucOwner/ZelSchemaXmppMucOwner.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "http://jabber.org/protocol/muc#owner"

// Has the shape of a plain function from value to text, so it can also be passed to the examples'
// round trip below.
std::string Written_(const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return ZelXmppMucOwnerQueryElementSerialize(value, 0, out); });
}

class ZelSchemaXmppMucOwnerTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppMucOwnerTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(7, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/xep-0045-owner.txt", QUILO_SCHEMA_DIR "/XmppMucOwner.xsd",
                     [](const char* text)
                     { return ZelXmppMucOwnerQueryElementParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppMucOwnerQueryElementDelete));
}

/* Reading the properties sends an empty query; submitting them adds the form; no choice writes instructions
 * only. */
TEST_F(ZelSchemaXmppMucOwnerTest, RequestAndSubmit)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr query, content, choice;
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryConstructDefault(&query, a));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&query));

    // The parser returns a pointer to be given to ZelXmppDataXDelete, unlike the stack handles
    // around it.
    ZelSharedPtr* form = ZelXmppDataXParseCStr("<x xmlns='jabber:x:data' type='submit'/>", 0, a);
    ASSERT_NE(nullptr, form);
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryContentConstructDefault(&content, a));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryChoiceConstructForm(&choice, form, a));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryContentSetChoice(&content, &choice));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQuerySetContent(&query, &content));
    const std::string written = Written_(&query);
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><x xmlns=\"jabber:x:data\" type=\"submit\"></x></query>", written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppMucOwner.xsd");

    ZelSharedPtr none, instructions;
    ZelVector<ZelString> texts;
    ZelVectorConstructDefault(&texts, a);
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, "Fill in", a));
    ASSERT_TRUE(ZelVectorPushBack(&texts, &text));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryChoiceConstructDefault(&none, a));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQueryConstructDefault(&instructions, a));
    ASSERT_NE(nullptr, ZelXmppMucOwnerQuerySetInstructions(&instructions, &texts));
    // The choice is set but holds no form, so the instructions are written with nothing after
    // them.
    ASSERT_NE(nullptr, ZelXmppMucOwnerQuerySetChoice(&instructions, &none));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><instructions>Fill in</instructions></query>",
              Written_(&instructions));

    ZelStringDestruct(&text);
    ZelVectorDestruct(&texts);
    // Goes from the outer values to the inner ones; the form is not in this list because it has
    // its own delete function.
    for (ZelSharedPtr* p : {&instructions, &none, &choice, &content, &query})
        ZelSharedPtrDestruct(p);
    ZelXmppDataXDelete(form);
}
} // namespace QUILO_UNITY_ID
} // namespace
