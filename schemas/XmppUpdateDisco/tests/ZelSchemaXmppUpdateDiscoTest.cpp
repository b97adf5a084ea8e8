#include "schemas/XmppUpdateDisco/ZelSchemaXmppUpdateDisco.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "https://quilo.example/ns/ZelXmppUpdateDisco.xsd"

class ZelSchemaXmppUpdateDiscoTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Whatever the notification carries comes back as written, children in order. */
TEST_F(ZelSchemaXmppUpdateDiscoTest, ChildrenAreKeptRawInOrder)
{
    const struct
    {
        const char* in;
        const char* out;
        size_t fragments;
    } cases[] = {
        {"<UpdateDisco xmlns='" NS_ "'/>", "<UpdateDisco xmlns=\"" NS_ "\"></UpdateDisco>", 0},
        {"<UpdateDisco xmlns='" NS_ "'><b xmlns='urn:x'>2</b><a n='1'/></UpdateDisco>",
         "<UpdateDisco xmlns=\"" NS_ "\"><b xmlns=\"urn:x\">2</b><a n=\"1\"></a></UpdateDisco>", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* value = ZelXmppUpdateDiscoElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value);
        const ZelVector<ZelString>* fragments = ZelXmppUpdateDiscoUpdateDiscoGetFragments(value);
        EXPECT_EQ(c.fragments, fragments == nullptr ? 0 : ZelVectorSize(fragments));
        const std::string written =
            TestWritten([&](ZelString* out) { return ZelXmppUpdateDiscoElementSerialize(value, 0, out); });
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppUpdateDisco.xsd");
        ZelXmppUpdateDiscoElementDelete(value);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
