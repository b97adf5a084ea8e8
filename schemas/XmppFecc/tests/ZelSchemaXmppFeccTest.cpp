/*
 * Parses camera command documents and builds them from parts, then compares the written XML with
 * exact text. A message holds a command list, the list holds commands, and a command holds a
 * nudge, set, go or stop, so the building tests construct the inner handles first and set them
 * into the outer ones. The layout assertions support the last test, which makes a set value with
 * the go constructor. The fixture starts the XML module before a test and stops it afterwards.
 */
#include "schemas/XmppFecc/ZelSchemaXmppFecc.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "https://quilo.example/ns/ZelXmppFecc.xsd"

std::string Written_(const ZelSharedPtr* fecc)
{
    return TestWritten([&](ZelString* out) { return ZelXmppFeccElementSerialize(fecc, 0, out); });
}

class ZelSchemaXmppFeccTest : public ::testing::Test
{
  protected:
    // A fatal failure here makes GoogleTest skip the test body, yet TearDown still runs.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Commands keep their kind and order; unknown attributes go, unknown children stay raw after the known ones.
 */
TEST_F(ZelSchemaXmppFeccTest, ParsedCommandsWriteBack)
{
    // Numbers are normalised on the way back: val='1.5' is written with six decimals as 1.500000
    // and vel='-0.25' as -0.250000, while nudges stay whole numbers. The undeclared speed and v
    // attributes vanish. In the last case the foreign home element keeps its place ahead of stop,
    // and the ampersand in source comes back escaped once, not twice.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<fecc xmlns='" NS_ "'/>", "<fecc xmlns=\"" NS_ "\"></fecc>"},
        {"<fecc xmlns='" NS_ "'><cmds source='cam1'/></fecc>",
         "<fecc xmlns=\"" NS_ "\"><cmds source=\"cam1\"></cmds></fecc>"},
        {"<fecc xmlns='" NS_
         "'><cmds source='cam1'><nudge param='pan' nudges='-2'/><nudge param='pan' nudges='3'/>"
         "<set param='zoom' val='1.5' speed='9'/><go param='tilt' vel='-0.25'/><stop "
         "param='tilt'/></cmds></fecc>",
         "<fecc xmlns=\"" NS_ "\"><cmds source=\"cam1\"><nudge param=\"pan\" nudges=\"-2\"></nudge>"
         "<nudge param=\"pan\" nudges=\"3\"></nudge><set param=\"zoom\" val=\"1.500000\"></set>"
         "<go param=\"tilt\" vel=\"-0.250000\"></go><stop param=\"tilt\"></stop></cmds></fecc>"},
        {"<fecc xmlns='" NS_
         "' v='2'><cmds source='a&amp;b'><home xmlns='urn:x'/><stop param='p'><hint>x</hint></stop>"
         "</cmds><trace xmlns='urn:x'>1</trace></fecc>",
         "<fecc xmlns=\"" NS_
         "\"><cmds source=\"a&amp;b\"><home xmlns=\"urn:x\"></home><stop param=\"p\"><hint>x</hint></stop>"
         "</cmds><trace xmlns=\"urn:x\">1</trace></fecc>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        ZelSharedPtr* fecc = ZelXmppFeccElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, fecc);
        const std::string written = Written_(fecc);
        EXPECT_EQ(c.out, written);
        // Matching the expected text does not prove that the text follows the schema, so the
        // output is also validated against the XSD.
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppFecc.xsd");
        ZelXmppFeccElementDelete(fecc);
    }
}

/* What the membership sends for a pan-and-zoom move; a caller's kept text is an escaped attribute named
 * unparsed. */
TEST_F(ZelSchemaXmppFeccTest, BuiltCommandList)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr pan, zoom, panCommand, zoomCommand, cmds, fecc;
    ASSERT_NE(nullptr, ZelXmppFeccNudgeConstruct(&pan, "pan", 4, a));
    ASSERT_NE(nullptr, ZelXmppFeccNudgeConstruct(&zoom, "zoom", -1, a));
    // The quote inside this text would end the attribute early if it were written as it stands, so
    // the output must carry it as an entity.
    ASSERT_NE(nullptr, ZelXmppFeccNudgeSetUnparsed(&zoom, "slow\"1"));
    ASSERT_NE(nullptr, ZelXmppFeccCommandConstructNudge(&panCommand, &pan, a));
    ASSERT_NE(nullptr, ZelXmppFeccCommandConstructNudge(&zoomCommand, &zoom, a));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    ASSERT_TRUE(ZelVectorPushBack(&list, &panCommand));
    ASSERT_TRUE(ZelVectorPushBack(&list, &zoomCommand));
    ASSERT_NE(nullptr, ZelXmppFeccCommandsConstruct(&cmds, "camera-0", a));
    ASSERT_NE(nullptr, ZelXmppFeccCommandsSetCommands(&cmds, &list));
    ASSERT_NE(nullptr, ZelXmppFeccMessageConstructDefault(&fecc, a));
    ASSERT_NE(nullptr, ZelXmppFeccMessageSetCommands(&fecc, &cmds));
    EXPECT_EQ("<fecc xmlns=\"" NS_ "\"><cmds source=\"camera-0\"><nudge param=\"pan\" nudges=\"4\"></nudge>"
              "<nudge param=\"zoom\" nudges=\"-1\" unparsed=\"slow&quot;1\"></nudge></cmds></fecc>",
              Written_(&fecc));
    ZelVectorDestruct(&list);
    for (ZelSharedPtr* p : {&fecc, &cmds, &zoomCommand, &panCommand, &zoom, &pan})
        ZelSharedPtrDestruct(p);
}

/* Go and set share one layout, so the go builder builds set values; a command list is present
   only once given. */
static_assert(sizeof(ZelXmppFeccGoBody) == sizeof(ZelXmppFeccSetBody) &&
                  offsetof(ZelXmppFeccGoBody, attributes) == offsetof(ZelXmppFeccSetBody, attributes) &&
                  offsetof(ZelXmppFeccGoBody, content) == offsetof(ZelXmppFeccSetBody, content),
              "go and set bodies differ");
// A value built as go stores its number in vel and is later read as val, so both have to sit at
// the same offset, as must unparsed and the presence word.
static_assert(sizeof(ZelXmppFeccGoAttrsBody) == sizeof(ZelXmppFeccSetAttrsBody) &&
                  offsetof(ZelXmppFeccGoAttrsBody, vel) == offsetof(ZelXmppFeccSetAttrsBody, val) &&
                  offsetof(ZelXmppFeccGoAttrsBody, unparsed) == offsetof(ZelXmppFeccSetAttrsBody, unparsed) &&
                  offsetof(ZelXmppFeccGoAttrsBody, presence) == offsetof(ZelXmppFeccSetAttrsBody, presence),
              "go and set attributes differ");
static_assert(sizeof(ZelXmppFeccGoContentBody) == sizeof(ZelXmppFeccSetContentBody),
              "go and set contents differ");

TEST_F(ZelSchemaXmppFeccTest, SetValuesAreBuiltAsGoValues)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr set, command, cmds, fecc;
    ASSERT_NE(nullptr, ZelXmppFeccGoConstruct(&set, "zoom", 1.5, a));
    // The kind is settled here, not by the constructor of the value: the handle built as go, once
    // wrapped as a set command, is written as a set element with val.
    ASSERT_NE(nullptr, ZelXmppFeccCommandConstructSet(&command, &set, a));
    ASSERT_NE(nullptr, ZelXmppFeccCommandsConstruct(&cmds, "camera-0", a));
    // The source is already stored at this point, yet the presence word is 0, so it does not track
    // source; bit 0 turns on once a list is given.
    EXPECT_EQ(0u, ZelXmppFeccCommandsGetPresence(&cmds));
    ASSERT_NE(nullptr, ZelXmppFeccMessageConstructDefault(&fecc, a));
    ASSERT_NE(nullptr, ZelXmppFeccMessageSetCommands(&fecc, &cmds));
    EXPECT_EQ("<fecc xmlns=\"" NS_ "\"><cmds source=\"camera-0\"></cmds></fecc>", Written_(&fecc));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    ASSERT_TRUE(ZelVectorPushBack(&list, &command));
    ASSERT_NE(nullptr, ZelXmppFeccCommandsSetCommands(&cmds, &list));
    EXPECT_EQ(1u, ZelXmppFeccCommandsGetPresence(&cmds) & 1u);
    ASSERT_NE(nullptr, ZelXmppFeccMessageSetCommands(&fecc, &cmds));
    EXPECT_EQ("<fecc xmlns=\"" NS_
              "\"><cmds source=\"camera-0\"><set param=\"zoom\" val=\"1.500000\"></set></cmds></fecc>",
              Written_(&fecc));
    ZelVectorDestruct(&list);
    for (ZelSharedPtr* p : {&fecc, &cmds, &command, &set})
        ZelSharedPtrDestruct(p);
}
} // namespace QUILO_UNITY_ID
} // namespace
