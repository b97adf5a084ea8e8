/*
 * Checks that a package of selected participants is written, read back, cloned and released
 * correctly, in long and short names. Selection_ builds the sample package, Document_ turns a
 * package into text, and the results are compared with literal XML and validated against the
 * schema of the matching form. Further tests call the conference, text and attribute writers
 * directly, outside a whole document.
 */
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_SEL_PART_PKG_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/ZelSelectedParticipantPackage.xsd";
const std::string kShortSchema =
    QUILO_GENERATED_DIR "/schemas/ZelSelectedParticipantPackage/ZelSelectedParticipantPackage.short.xsd";

// Gives long names unless told otherwise, whatever form the package was read from. A failed write
// comes back as "<failed>".
std::string Document_(const ZelSharedPtr* package, uint32_t shortNames = 0,
                      ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    return TestWritten(
        [&](ZelString* out) { return ZelSelPartPkgSelectedParticipantPackageSerializeDocument(package, shortNames, out); },
        allocator);
}

/* What the server writes: a selection of two, the first named by a display text. */
ZelSharedPtr* Selection_(ZelSharedPtr* package, ZelAllocator* a)
{
    // Both handles start out empty so that the clean-up can tell which were built. The caller's
    // package must come in empty too, because its object is examined when construction fails.
    ZelSharedPtr first = {}, second = {};
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    bool ok = ZelSelPartPkgSelectedParticipantPackageConstructCStr(package, "conf & <1>", a) != NULL;
    // The chain stops at the first step that fails, so later handles may stay empty and the
    // package may be only half set up. Success needs every step, including the version.
    ok = ok && ZelSelPartPkgSelectedParticipantConstructCStr(&first, "Ann \"A\"", 0, a) != NULL &&
         ZelSelPartPkgSelectedParticipantSetActive(&first, ZEL_TRUE) != NULL &&
         ZelSelPartPkgSelectedParticipantSetIdCStr(&first, "sip:a&b@x") != NULL &&
         ZelSelPartPkgSelectedParticipantConstructCStr(&second, "sip:c@x", 1, a) != NULL &&
         ZelVectorPushBack(&list, &first) && ZelVectorPushBack(&list, &second) &&
         ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipants(package, &list) != NULL &&
         ZelSelPartPkgSelectedParticipantPackageSetVersion(package, 72) != NULL;
    // The list and the package have their own holds by now, so these go on success as well as on
    // failure. Handles the chain did not reach are skipped.
    for (ZelSharedPtr* h : {&first, &second})
        if (h->object != NULL)
            ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&list);
    // A package that was built but not completed is released here, so that NULL means the caller
    // has nothing to free.
    if (!ok && package->object != NULL)
        ZelSharedPtrDestruct(package);
    return ok ? package : NULL;
}

TEST(ZelSelectedParticipantPackage, WritesTheSelectionEscapedInBothNameForms)
{
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr, Selection_(&package, ZelAllocatorGetDefault()));
    const std::string shortForm = Document_(&package, 1);
    // In text, & and < are escaped and so are double quotes, but > is written as it is. Attributes
    // come out as active, generation, id, although id was set last and generation first. The
    // second participant had no active set, so none is written for it.
    EXPECT_EQ("<content xmlns=\"" NS_ "\" version=\"72\"><c>conf &amp; &lt;1></c>"
              "<sp active=\"true\" generation=\"0\" id=\"sip:a&amp;b@x\">Ann &quot;A&quot;</sp>"
              "<sp generation=\"1\">sip:c@x</sp></content>",
              shortForm);
    const std::string longForm = Document_(&package);
    EXPECT_NE(std::string::npos, longForm.find("<conference>conf &amp; &lt;1></conference><selectedParticipant "));
    ExpectValidXml(longForm, kSchema);
    ExpectValidXml(shortForm, kShortSchema);

    // Both forms read back to what was written; escaped texts come back whole.
    for (const std::string& text : {shortForm, longForm})
    {
        ZelSharedPtr* parsed =
            ZelSelPartPkgSelectedParticipantPackageParseCStr(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        // The second participant gains active="true": the parser presets the default.
        std::string expected = longForm;
        // The replaced start tag is 36 characters long. Since Document_ writes long names by
        // default, longForm is the basis for the comparison even when the short form was parsed.
        expected.replace(expected.find("<selectedParticipant generation=\"1\">"), 36,
                         "<selectedParticipant active=\"true\" generation=\"1\">");
        EXPECT_EQ(expected, Document_(parsed));
        EXPECT_FALSE(ZelSelPartPkgSelectedParticipantPackageIsCurrentVersion(parsed)); // 72, not 2
        ZelSelPartPkgSelectedParticipantPackageFree(parsed);
    }
    ZelSharedPtrDestruct(&package);
}

TEST(ZelSelectedParticipantPackage, AnEmptyOrUnsetSelectionWritesOnlyTheConference)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr unset = {}, empty = {};
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, a);
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantPackageConstructCStr(&unset, "", a));
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantPackageConstructCStr(&empty, "", a));
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipants(&empty, &none));
    // An empty conference is still written as an element, whereas an empty list leaves no trace. A
    // list that was never set and one set to empty therefore give the same document, and a reader
    // cannot tell them apart.
    const std::string expected = "<content xmlns=\"" NS_ "\"><c></c></content>";
    EXPECT_EQ(expected, Document_(&unset, 1));
    EXPECT_EQ(expected, Document_(&empty, 1));
    ZelVectorDestruct(&none);
    ZelSharedPtrDestruct(&unset);
    ZelSharedPtrDestruct(&empty);
}

TEST(ZelSelectedParticipantPackage, ReadsDefaultsDropsUndeclaredAttributesAndKeepsUnknownChildren)
{
    ZelTestAllocator allocator;
    // Short and long names are mixed in one document, and the parser accepts both side by side.
    // The second participant has no attributes, so it shows the values filled in on reading:
    // active true and generation 0.
    const char* document = "<content xmlns=\"" NS_ "\" version=\"2\" unparsed=\"u\" x=\"1\"><c>k</c>"
                           "<sp generation=\"3\" y=\"2\">x</sp><selectedParticipant>z</selectedParticipant>"
                           "<o:e xmlns:o=\"urn:o\">r</o:e></content>";
    ZelSharedPtr* parsed = ZelSelPartPkgSelectedParticipantPackageParseCStrDefault(document, allocator.get());
    ASSERT_NE(nullptr, parsed);
    EXPECT_TRUE(ZelSelPartPkgSelectedParticipantPackageIsCurrentVersion(parsed));
    const std::string written = Document_(parsed);
    EXPECT_EQ("<content xmlns=\"" NS_ "\" version=\"2\"><conference>k</conference>"
              "<selectedParticipant active=\"true\" generation=\"3\">x</selectedParticipant>"
              "<selectedParticipant active=\"true\" generation=\"0\">z</selectedParticipant>"
              "<o:e xmlns:o=\"urn:o\">r</o:e></content>",
              written);
    ExpectValidXml(written, kSchema);
    ZelSelPartPkgSelectedParticipantPackageFree(parsed);
    // Counted before the two rejected inputs below, so it covers the accepted document alone.
    EXPECT_EQ(0u, allocator.LiveCount());

    EXPECT_EQ(nullptr, ZelSelPartPkgSelectedParticipantPackageParseCStr(NULL, 0, allocator.get()));
    // A participant element is known as a child, but it is not accepted as the root of a package.
    EXPECT_EQ(nullptr, ZelSelPartPkgSelectedParticipantPackageParseCStr("<sp generation=\"1\"/>", 0, allocator.get()));
}

TEST(ZelSelectedParticipantPackage, ConferenceWriterDeclaresOnlyAForeignNamespace)
{
    ZelString conference;
    ZelStringConstructCStr(&conference, "a<b", ZelAllocatorGetDefault());
    // With NS_ already in scope no xmlns is written; with urn:other in scope the element declares
    // its own namespace. The options 1 and 0 select c and conference. The content writer adds no
    // tags at all, but escapes the text in the same way.
    EXPECT_EQ("<c>a&lt;b</c>", TestWritten([&](ZelString* out) {
                  return ZelSelPartPkgConferenceSerialize(&conference, "", NS_, 1, out);
              }));
    EXPECT_EQ("<conference xmlns=\"" NS_ "\">a&lt;b</conference>", TestWritten([&](ZelString* out) {
                  return ZelSelPartPkgConferenceSerialize(&conference, "", "urn:other", 0, out);
              }));
    EXPECT_EQ("a&lt;b", TestWritten([&](ZelString* out) {
                  return ZelSelPartPkgSelectedParticipantSerializeContent(&conference, "", NS_, 0, out);
              }));
    ZelStringDestruct(&conference);
}

/* The attribute parts are written inside a start tag someone else opened: names and namespaces
   given to the longer form change nothing. */
TEST(ZelSelectedParticipantPackage, AttributeWritersIgnoreNamespacesAndFlag)
{
    ZelSharedPtr attrs = {}, packageAttrs = {};
    // Generation 3 is given on construction, while active and id are optional and set afterwards.
    // An active that was set to false is written out, unlike one that was never set.
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantAttrsConstruct(&attrs, 3, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantAttrsSetActive(&attrs, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantAttrsSetIdCStr(&attrs, "a\"b"));
    ASSERT_NE(nullptr,
              ZelSelPartPkgSelectedParticipantPackageAttrsConstruct(&packageAttrs, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelSelPartPkgSelectedParticipantPackageAttrsSetSeqNo(&packageAttrs, 9));
    struct Case
    {
        const ZelSharedPtr* value;
        // Each pair of writers shares one name, so the type of the member decides which overload
        // is stored. The two signatures must match the declarations exactly.
        ZelBool (*shortForm)(const ZelSharedPtr*, ZelString*);
        ZelBool (*longForm)(const ZelSharedPtr*, const char*, const char*, uint32_t, ZelString*);
        // The expected texts begin with a blank, because the writer puts one before each attribute
        // and the caller has just written the tag name.
        const char* expected;
    } cases[] = {{&attrs, ZelSelPartPkgSelectedParticipantAttrsSerialize,
                  ZelSelPartPkgSelectedParticipantAttrsSerialize,
                  " active=\"false\" generation=\"3\" id=\"a&quot;b\""},
                 {&packageAttrs, ZelSelPartPkgSelectedParticipantPackageAttrsSerialize,
                  ZelSelPartPkgSelectedParticipantPackageAttrsSerialize, " seqNo=\"9\""}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out) { return c.shortForm(c.value, out); }));
        EXPECT_EQ(c.expected,
                  TestWritten([&](ZelString* out) { return c.longForm(c.value, "urn:x", "urn:y", 1, out); }));
    }
    ZelSharedPtrDestruct(&attrs);
    ZelSharedPtrDestruct(&packageAttrs);
}

TEST(ZelSelectedParticipantPackage, LeavesNothingBehindWhenAnAllocationFails)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelSharedPtr package = {}, copy = {};
            // Selection_ has already released whatever it built when it returns NULL, so there is
            // nothing to clean up.
            if (Selection_(&package, allocator.get()) == NULL)
                return false;
            std::string written = Document_(&package, 1, allocator.get());
            bool cloned = ZelSelPartPkgSelectedParticipantPackageClone(&copy, &package) != NULL;
            if (cloned)
                ZelSharedPtrDestruct(&copy);
            // The package is released before written is examined, so the early return below leaves
            // nothing behind. The text is a separate string and outlives it.
            ZelSharedPtrDestruct(&package);
            // The written text is also the parser's input, so a failed write has to end the round
            // before "<failed>" is handed over as a document.
            if (written == "<failed>")
                return false;
            ZelSharedPtr* parsed =
                ZelSelPartPkgSelectedParticipantPackageParseCStr(written.c_str(), 0, allocator.get());
            if (parsed != NULL)
                ZelSelPartPkgSelectedParticipantPackageFree(parsed);
            return cloned && parsed != NULL;
        },
        20);
}

} // namespace QUILO_UNITY_ID
} // namespace
