#include "schemas/XmppConference/ZelSchemaXmppConference.h"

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
static_assert(offsetof(ZelXmppConferenceElementBody, text) == 0 &&
                  offsetof(ZelXmppConferenceElementBody, attributes) > 0,
              "");

#define NS_ "jabber:x:conference"

std::string Written_(const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return ZelXmppConferenceXSerialize(value, 0, out); });
}

class ZelSchemaXmppConferenceTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppConferenceTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(2, ExpectExamplesRoundTrip(
                     QUILO_TEST_DATA_DIR "/xep-0249.txt", QUILO_SCHEMA_DIR "/XmppConference.xsd",
                     [](const char* text)
                     { return ZelXmppConferenceXParseCStr(text, 0, ZelAllocatorGetDefault()); },
                     Written_, ZelXmppConferenceXDelete));
}

/* The invitation always names the room, even as the empty text; the rest in declared order. */
TEST_F(ZelSchemaXmppConferenceTest, InvitationWritesJidAlways)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr x;
    ASSERT_NE(nullptr, ZelXmppConferenceElementConstruct(&x, ZEL_XSD_EMPTY, "", a));
    EXPECT_EQ("<x xmlns=\"" NS_ "\" jid=\"\"></x>", Written_(&x));
    ASSERT_NE(nullptr, ZelXmppConferenceElementSetJidCStr(&x, "darkcave@macbeth.shakespeare.lit"));
    ASSERT_NE(nullptr, ZelXmppConferenceElementSetReason(&x, "Hey \"Hecate\""));
    ASSERT_NE(nullptr, ZelXmppConferenceElementSetPasswordCStr(&x, "cauldronburn"));
    const std::string written = Written_(&x);
    EXPECT_EQ("<x xmlns=\"" NS_ "\" jid=\"darkcave@macbeth.shakespeare.lit\" password=\"cauldronburn\" "
              "reason=\"Hey &quot;Hecate&quot;\"></x>",
              written);
    ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppConference.xsd");
    ZelSharedPtrDestruct(&x);
}
} // namespace QUILO_UNITY_ID
} // namespace
