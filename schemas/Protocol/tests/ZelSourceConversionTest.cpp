/*
 * Runs sources, remote controls and identities from protocol handles into plain records and back,
 * then checks both the records and the XML written from the handles. Input is mostly XML text
 * parsed by a test root; its result is freed through that same root, usually right after
 * conversion, so the records must own what they keep. Handles are built by hand where the schema
 * would not allow the input. The last two tests validate written text against the schema and
 * repeat the conversions with failing allocations.
 */
#include "schemas/Protocol/ZelSourceConversion.h"

#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/Protocol/tests/ZelProtocolTestRoot.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_PROTOCOL_NAMESPACE
// Deliberately different from the protocol namespace, so that a source nested in the wrapper
// crosses a namespace boundary.
#define WRAP_NS_ "urn:quilo:test:wrap"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

std::string WrittenSource_(const ZelSharedPtr* h)
{
    // NS_ is passed for the element, which is why the expected texts carry the xmlns declaration
    // on their root.
    return TestWritten([&](ZelString* out) { return ZelProtocolSourceWrite(h, "source", NULL, NS_, NS_, 0, out); });
}

std::string WrittenRc_(const ZelSharedPtr* h)
{
    return TestWritten([&](ZelString* out) { return ZelProtocolRemoteControlWrite(h, "rc", NULL, NS_, NS_, 0, out); });
}

/* A protocol source parsed from the attributes and children given. */
ZelSharedPtr* ParseSource_(const std::string& attributes, const std::string& children = "")
{
    // The joined text is a temporary that lives until ParseCStr returns. The caller owns the
    // result and frees it with kZelProtocolTestSourceRoot.FreeParseResult.
    return kZelProtocolTestSourceRoot.ParseCStr(
        ("<source xmlns=\"" NS_ "\" " + attributes + ">" + children + "</source>").c_str(), A_());
}

// Pairs ZelXmlInitialize with ZelXmlUninitialize around each test. The assertion in SetUp keeps
// the test body from running when initialization fails.
class ZelSourceConversionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};
TEST_F(ZelSourceConversionTest, IdentitiesAndSessionProperties)
{
    ZelVector<ZelSessionProperty> properties;
    ZelVectorConstructDefault(&properties, A_());
    // A NULL list gives NULL back, while an empty list, tried next, gives the target back
    // unchanged. The reverse direction below makes the same distinction for NULL.
    EXPECT_EQ(nullptr, ZelVector_ZelSessionPropertyAppendProtocolIdentities(&properties, NULL));
    ZelVector<ZelSharedPtr> identities;
    ZelVectorConstructDefault(&identities, A_());
    EXPECT_EQ(&properties, ZelVector_ZelSessionPropertyAppendProtocolIdentities(&properties, &identities));
    EXPECT_EQ(0u, ZelVectorSize(&properties));

    ZelSharedPtr identity;
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&identity, "client", "1.0", A_()));
    ZelVectorPushBack(&identities, &identity);
    // The list is read after this release, so it has to hold the identity on its own account.
    ZelSharedPtrDestruct(&identity);
    ZelVector_ZelSessionPropertyAppendProtocolIdentities(&properties, &identities);
    ASSERT_EQ(1u, ZelVectorSize(&properties));
    // An identity's name and version become the name and value of one property, and the reverse
    // conversion below restores them.
    EXPECT_STREQ("client", ZelStringCStr(&properties.begin[0].name));
    EXPECT_STREQ("1.0", ZelStringCStr(&properties.begin[0].value));

    ZelVector<ZelSharedPtr> back;
    ZelVectorConstructDefault(&back, A_());
    EXPECT_EQ(nullptr, ZelVector_ZelProtocolIdentityAppendSessionProperties(&back, NULL));
    EXPECT_EQ(&back, ZelVector_ZelProtocolIdentityAppendSessionProperties(&back, &properties));
    ASSERT_EQ(1u, ZelVectorSize(&back));
    // An identity keeps its texts one level down, in a content object behind a second handle.
    // static_cast checks nothing at run time, so these types must match what the conversion
    // stored.
    const auto* c = static_cast<const ZelProtocolIdentityContentBody*>(
        static_cast<const ZelProtocolIdentityBody*>(back.begin[0].object)->content.object);
    EXPECT_EQ("client", TestText(&c->name));
    EXPECT_EQ("1.0", TestText(&c->version));
    ZelVectorDestruct(&back);
    ZelVectorDestruct(&identities);
    ZelVectorDestruct(&properties);
}

// Covers three reading rules: a mode has a range only when both min and max are given, the first
// of two entries with the same parameter and mode wins, and parameters are written in key order
// rather than input order.
TEST_F(ZelSourceConversionTest, RemoteControlRangesFirstEntryAndKeyOrder)
{
    ZelSharedPtr* parsed = kZelProtocolTestRemoteControlRoot.ParseCStr(
        "<rc xmlns=\"" NS_ "\" id=\"cam\">"
        "<parameter id=\"zoom\" mode=\"nudge\" min=\"1\"/>"
        "<parameter id=\"pan\" mode=\"nudge\" min=\"-2\" max=\"2\"/>"
        "<parameter id=\"pan\" mode=\"nudge\" min=\"-9\" max=\"9\"/>"
        "</rc>",
        A_());
    ASSERT_NE(nullptr, parsed);
    ZelRemoteControl rc;
    ASSERT_EQ(&rc, ZelRemoteControlConstructFromProtocol(&rc, parsed, A_()));
    // The record is searched and written after this, so it cannot refer to text inside the parse
    // result.
    kZelProtocolTestRemoteControlRoot.FreeParseResult(parsed);
    EXPECT_STREQ("cam", ZelStringCStr(&rc.id));
    ZelRemoteControlParameter* zoom = ZelRemoteControlFindParameterCStr(&rc, "zoom");
    ASSERT_NE(nullptr, zoom);
    ZelRemoteControlMode* zoomNudge = ZelRemoteControlParameterFindModeCStr(zoom, "nudge");
    ASSERT_NE(nullptr, zoomNudge);
    // The zoom entry has min but no max, so it is kept as a mode without a range, and its min is
    // missing from the written text as well.
    EXPECT_FALSE(zoomNudge->hasRange);
    ZelRemoteControlMode* panNudge =
        ZelRemoteControlParameterFindModeCStr(ZelRemoteControlFindParameterCStr(&rc, "pan"), "nudge");
    ASSERT_NE(nullptr, panNudge);
    EXPECT_TRUE(panNudge->hasRange);
    // These come from the first pan entry; -9 and 9 from the second are dropped. Both numbers are
    // exact in binary, so comparing for equality is sound.
    EXPECT_EQ(-2.0, panNudge->min);
    EXPECT_EQ(2.0, panNudge->max);

    ZelSharedPtr h;
    ASSERT_NE(nullptr, ZelProtocolRemoteControlConstructFromRemoteControl(&h, &rc, A_()));
    // pan precedes zoom although it was parsed later, and range limits are written with six
    // decimals.
    EXPECT_EQ("<rc xmlns=\"" NS_ "\" id=\"cam\"><parameter id=\"pan\" mode=\"nudge\" min=\"-2.000000\" max=\"2.000000\"></parameter>"
              "<parameter id=\"zoom\" mode=\"nudge\"></parameter></rc>",
              WrittenRc_(&h));
    ZelSharedPtrDestruct(&h);
    ZelRemoteControlDestruct(&rc);
}

// Reads each source, checks the record and, where a text is given, writes it back. Types are
// matched without regard to case and written in lower case, so VIDEO comes back as video; an
// unknown type fails the whole conversion.
TEST_F(ZelSourceConversionTest, SourcesFromProtocol)
{
    const struct
    {
        const char* what;
        std::string attributes, children;
        bool converts;
        const char* id;
        int32_t type;
        // As the rows use them, the five numbers are the first SSRC, the second SSRC, the
        // connection number, and whether the second SSRC and the connection are set. Without maps
        // one group is made from id and secondaryId. With maps, id and secondaryId are ignored, a
        // third SSRC is dropped, and a map with a single SSRC loses its connection number too.
        std::vector<ZelSourceSsrcMap> ssrcs;
        // 1 when dyn is absent, 0 for dyn="false". Only the 0 is written back as an attribute.
        uint8_t dynamic;
        // The numeric id is written from the first group and not from the id that was read: id 5
        // with a first map of 10 and 11 comes back as id 10, secondaryId 11 and idStr 5.
        // Connection numbers are 16 bits wide, so 70000 becomes 70000 - 65536 = 4464. A missing
        // second SSRC is written as 0.
        const char* written; /* NULL: not checked */
    } cases[] = {
        {"type in capitals, id text from id", "id=\"1234\" type=\"VIDEO\"", "", true, "1234", ZEL_SOURCETYPE_InteractiveVideo,
         {{1234, 0, 0, 0, 0}}, 1,
         "<source xmlns=\"" NS_ "\" id=\"1234\" idStr=\"1234\" type=\"video\"><ssrcMap connId=\"0\"><ssrc>1234</ssrc>"
         "<ssrc>0</ssrc></ssrcMap></source>"},
        {"unknown type", "id=\"1\" type=\"hologram\"", "", false, "", 0, {}, 0, NULL},
        {"idStr and secondaryId", "id=\"5\" idStr=\"cam\" secondaryId=\"6\" type=\"audio\" dyn=\"false\"", "", true,
         "cam", ZEL_SOURCETYPE_InteractiveAudio, {{5, 6, 0, 1, 0}}, 0,
         "<source xmlns=\"" NS_ "\" id=\"5\" idStr=\"cam\" secondaryId=\"6\" type=\"audio\" dyn=\"false\">"
         "<ssrcMap connId=\"0\"><ssrc>5</ssrc><ssrc>6</ssrc></ssrcMap></source>"},
        {"ssrc maps replace the default group and ignore id", "id=\"5\" secondaryId=\"6\" type=\"video\"",
         "<ssrcMap connId=\"70000\"><ssrc>10</ssrc><ssrc>11</ssrc></ssrcMap>"
         "<ssrcMap connId=\"2\"><ssrc>20</ssrc><ssrc>21</ssrc><ssrc>22</ssrc></ssrcMap>",
         true, "5", ZEL_SOURCETYPE_InteractiveVideo, {{10, 11, (uint16_t)70000, 1, 1}, {20, 21, 2, 1, 1}}, 1,
         "<source xmlns=\"" NS_ "\" id=\"10\" idStr=\"5\" secondaryId=\"11\" type=\"video\">"
         "<ssrcMap connId=\"4464\"><ssrc>10</ssrc><ssrc>11</ssrc></ssrcMap>"
         "<ssrcMap connId=\"2\"><ssrc>20</ssrc><ssrc>21</ssrc></ssrcMap></source>"},
        {"a one-SSRC map gives the primary alone", "id=\"5\" type=\"video\"",
         "<ssrcMap connId=\"3\"><ssrc>10</ssrc></ssrcMap>", true, "5", ZEL_SOURCETYPE_InteractiveVideo,
         {{10, 0, 0, 0, 0}}, 1, NULL},
        {"name, signal, properties and rc", "id=\"7\" name=\"Front\" signal=\"main\" type=\"application\"",
         "<properties><name>codec</name><value>H264</value></properties>"
         "<properties><name>empty</name><value></value></properties><rc id=\"cam\"><parameter id=\"pan\" mode=\"abs\"/></rc>",
         true, "7", ZEL_SOURCETYPE_NoninteractiveVideo, {{7, 0, 0, 0, 0}}, 1,
         "<source xmlns=\"" NS_ "\" id=\"7\" idStr=\"7\" name=\"Front\" type=\"application\" signal=\"main\">"
         "<properties><name>codec</name><value>H264</value></properties>"
         "<properties><name>empty</name><value></value></properties>"
         "<ssrcMap connId=\"0\"><ssrc>7</ssrc><ssrc>0</ssrc></ssrcMap>"
         "<rc id=\"cam\"><parameter id=\"pan\" mode=\"abs\"></parameter></rc></source>"},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr* parsed = ParseSource_(c.attributes, c.children);
        ASSERT_NE(nullptr, parsed) << c.what;
        ZelSource source;
        ZelSource* made = ZelSourceConstructFromProtocol(&source, parsed, A_());
        // Freed before any check, so the checks also show that the source has its own copies of
        // the texts.
        kZelProtocolTestSourceRoot.FreeParseResult(parsed);
        ASSERT_EQ(c.converts, made != NULL) << c.what;
        // After a failed conversion there is no source to inspect or destruct.
        if (!made)
            continue;
        EXPECT_STREQ(c.id, ZelStringCStr(&source.id)) << c.what;
        EXPECT_EQ(c.type, source.type) << c.what;
        EXPECT_EQ(c.dynamic, source.processing) << c.what;
        // Must stop the test on a mismatch, because the loop below indexes the actual list by the
        // expected size.
        ASSERT_EQ(c.ssrcs.size(), ZelVectorSize(&source.ssrcs)) << c.what;
        for (size_t i = 0; i < c.ssrcs.size(); ++i)
            EXPECT_TRUE(ZelSourceSsrcMapEqual(&c.ssrcs[i], &source.ssrcs.begin[i])) << c.what << " group " << i;
        if (c.written)
        {
            ZelSharedPtr h;
            ASSERT_NE(nullptr, ZelProtocolSourceConstructFromSource(&h, &source, A_())) << c.what;
            EXPECT_EQ(c.written, WrittenSource_(&h)) << c.what;
            ZelSharedPtrDestruct(&h);
        }
        ZelSourceDestruct(&source);
    }
}

TEST_F(ZelSourceConversionTest, ShortAndEmptySsrcListsAndAnEmptyMapList)
{
    // Built by hand: the schema forbids an empty ssrc list, but a peer may still send one.
    const uint32_t one[] = {42};
    ZelVector<uint32_t> none, single;
    ZelVectorConstructDefault(&none, A_());
    ZelVectorConstructDefault(&single, A_());
    ZelVectorInsertRange(&single, single.end, one, one + 1);
    ZelSharedPtr emptyMap, singleMap;
    // Both maps carry connection number 9, yet no expected group has it: the empty map yields no
    // group and the single one yields only its primary.
    ASSERT_NE(nullptr, ZelProtocolSsrcMapConstruct(&emptyMap, &none, 9, A_()));
    ASSERT_NE(nullptr, ZelProtocolSsrcMapConstruct(&singleMap, &single, 9, A_()));

    // The default group is all zeros here, not 77 and 78. Once a map list is present, even an
    // empty one, id and secondaryId no longer fill the group.
    const struct
    {
        std::vector<const ZelSharedPtr*> maps;
        ZelSourceSsrcMap expected;
    } cases[] = {
        {{}, {0, 0, 0, 0, 0}},               // present but empty: the default group stays
        {{&emptyMap}, {0, 0, 0, 0, 0}},      // no group from it, so the default stays
        {{&singleMap}, {42, 0, 0, 0, 0}},    // the primary alone
        {{&emptyMap, &singleMap}, {42, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr h;
        ASSERT_NE(nullptr, ZelProtocolSourceConstructCStr(&h, 77, "video", A_()));
        // Given so that a conversion which wrongly fell back on the ids would produce 77 and 78
        // and fail the comparison.
        ZelProtocolSourceSetSecondaryId(&h, 78);
        ZelVector<ZelSharedPtr> maps;
        ZelVectorConstructDefault(&maps, A_());
        for (const ZelSharedPtr* m : c.maps)
            ZelVectorPushBack(&maps, m);
        ZelProtocolSourceSetSsrcMap(&h, &maps);
        ZelVectorDestruct(&maps);
        ZelSource source;
        ASSERT_NE(nullptr, ZelSourceConstructFromProtocol(&source, &h, A_()));
        // One group in every case, including the last: the empty map ahead of the single one does
        // not leave a blank group behind.
        ASSERT_EQ(1u, ZelVectorSize(&source.ssrcs));
        EXPECT_TRUE(ZelSourceSsrcMapEqual(&c.expected, &source.ssrcs.begin[0])) << c.maps.size();
        ZelSourceDestruct(&source);
        ZelSharedPtrDestruct(&h);
    }
    // The two maps are shared by all the cases, so they are released only after the loop.
    ZelSharedPtrDestruct(&emptyMap);
    ZelSharedPtrDestruct(&singleMap);
    ZelVectorDestruct(&none);
    ZelVectorDestruct(&single);
}

// Fills in a source by hand, writes it inside a foreign wrapper and validates the result against
// the protocol schema, then empties the group list and converts the same source again.
TEST_F(ZelSourceConversionTest, WrittenSourceValidatesAndEmptiedGroupListReadsNothing)
{
    ZelString id;
    ZelStringConstructCStr(&id, "front", A_());
    ZelSource source;
    ASSERT_NE(nullptr, ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &id, A_()));
    ZelStringDestruct(&id);
    ZelSourceSetSsrc(&source, 99);
    ZelStringAssignCStr(&source.name, "Front camera");
    ZelStringPair pair;
    ZelStringPairConstructCStr(&pair, "codec", "VP8", A_());
    ZelVectorPushBack(&source.properties, &pair);
    ZelStringPairDestruct(&pair);
    // Constructing the source already constructed its remote control. It is destructed first
    // because the next call builds a new one in the same storage without regard for the old
    // contents.
    ZelRemoteControlDestruct(&source.remoteControl);
    ZelRemoteControlConstructCStr(&source.remoteControl, "cam", A_());
    ZelRemoteControlAddModeRangeCStr(&source.remoteControl, "zoom", "abs", 1, 4);
    source.processing = 0;

    ZelSharedPtr h;
    ASSERT_NE(nullptr, ZelProtocolSourceConstructFromSource(&h, &source, A_()));
    // Written as a child of a wrapper of another namespace, as the signaling documents carry it.
    std::string written = TestWritten(
        [&](ZelString* out) { return ZelProtocolSourceWrite(&h, "source", "", "", WRAP_NS_, 0, out); });
    EXPECT_NE(std::string::npos, written.find(" id=\"cam\"><parameter id=\"zoom\"")) << written;
    ZelSharedPtrDestruct(&h);
    // The wrapper schema declares source locally with elementFormDefault="qualified", so the
    // element itself belongs to the wrapper namespace while its type comes from the imported
    // protocol schema. That matches the WRAP_NS_ argument in the write call above.
    std::string xsd = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:p=\"" NS_ "\" "
                      "targetNamespace=\"" WRAP_NS_ "\" elementFormDefault=\"qualified\">"
                      "<xs:import namespace=\"" NS_ "\" schemaLocation=\"" QUILO_SCHEMA_DIR "/Protocol.xsd\"/>"
                      "<xs:element name=\"wrap\"><xs:complexType><xs:sequence>"
                      "<xs:element name=\"source\" type=\"p:Source\"/></xs:sequence></xs:complexType></xs:element></xs:schema>";
    std::string path = XmlLintTempFile(xsd, ".xsd");
    ASSERT_FALSE(path.empty());
    ExpectValidXml("<wrap xmlns=\"" WRAP_NS_ "\">" + written + "</wrap>", path);
    // The schema is passed by path, so the file has to exist until validation has finished.
    unlink(path.c_str());

    // An emptied group list converts with id 0 and no map.
    ZelVectorClear(&source.ssrcs);
    // The handle was destructed after the first write, so it can be constructed afresh here.
    ASSERT_NE(nullptr, ZelProtocolSourceConstructFromSource(&h, &source, A_()));
    const auto* a = static_cast<const ZelProtocolSourceAttributesBody*>(
        static_cast<const ZelProtocolSourceBody*>(h.object)->attributes.object);
    // The id is taken from the first group. With no group left it falls to 0 instead of keeping
    // 99, and the conversion still succeeds.
    EXPECT_EQ(0u, a->id);
    EXPECT_EQ(0u, a->presence & 0x2u);
    EXPECT_EQ(std::string::npos, WrittenSource_(&h).find("ssrcMap"));
    ZelSharedPtrDestruct(&h);
    ZelSourceDestruct(&source);
}

// Chains three conversions on one failing allocator: parsed handle to source, source to new
// handle, and that handle to a second source. Each may fail outright or lose optional parts, but
// what it does return must be usable and destructible.
TEST_F(ZelSourceConversionTest, ConversionsUnderFailingAllocations)
{
    ZelSharedPtr* parsed = ParseSource_("id=\"7\" idStr=\"front\" name=\"Front\" signal=\"main\" type=\"video\"",
                                        "<properties><name>codec</name><value>H264</value></properties>"
                                        "<ssrcMap connId=\"2\"><ssrc>20</ssrc><ssrc>21</ssrc></ssrcMap>"
                                        "<rc id=\"cam\"><parameter id=\"pan\" mode=\"abs\" min=\"0\" max=\"1\"/></rc>");
    ASSERT_NE(nullptr, parsed);
    ZelSource whole;
    // The reference is built with the default allocator, outside the sweep, so it is the complete
    // source the partial ones are measured against.
    ASSERT_NE(nullptr, ZelSourceConstructFromProtocol(&whole, parsed, A_()));
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSource source;
            if (ZelSourceConstructFromProtocol(&source, parsed, allocator.get()) == NULL)
                return false;
            // Whatever is missing is missing whole: the name and signal never are.
            EXPECT_STREQ("Front", ZelStringCStr(&source.name));
            EXPECT_STREQ("main", ZelStringCStr(&source.signalType));
            // Only recorded, not asserted, since a source that lost its properties or remote
            // control to a failed allocation is an accepted result.
            bool complete = ZelSourceEqual(&whole, &source);
            ZelSharedPtr h;
            if (ZelProtocolSourceConstructFromSource(&h, &source, allocator.get()) != NULL)
            {
                ZelSource back;
                if (ZelSourceConstructFromProtocol(&back, &h, allocator.get()) != NULL)
                {
                    EXPECT_STREQ("front", ZelStringCStr(&back.id));
                    // Both halves must match: the first source could be whole while the way
                    // through the protocol form lost something.
                    complete = complete && ZelSourceEqual(&whole, &back);
                    ZelSourceDestruct(&back);
                }
                else
                    complete = false;
                ZelSharedPtrDestruct(&h);
            }
            else
                complete = false;
            // Each object is released on the path where its construction succeeded, in reverse
            // order: back, then the handle, then the source.
            ZelSourceDestruct(&source);
            return complete;
        },
        5);
    ZelSourceDestruct(&whole);
    // Every run of the sweep converts from this parse result, so it is freed only once the sweep
    // is done.
    kZelProtocolTestSourceRoot.FreeParseResult(parsed);
}

} // namespace QUILO_UNITY_ID
} // namespace
