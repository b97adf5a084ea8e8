#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_MESH_PKG_NAMESPACE

const std::string kSchema = QUILO_SCHEMA_DIR "/ZelMeshPackage.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/ZelMeshPackage/ZelMeshPackage.short.xsd";

enum
{
    kJoin_ = 0,
    kLeave_ = 1,
    kAdd_ = 0,
    kUpdate_ = 2,
    kPartial_ = 0,
};

std::string Document_(const ZelSharedPtr* package, uint32_t shortNames = 0,
                      ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    return TestWritten(
        [&](ZelString* out) { return ZelMeshPkgMeshPackageSerializeDocument(package, shortNames, out); }, allocator);
}

/* A roster change as the server writes it: an added mesh with a gateway and a full focus, an updated
   one whose focus left. */
ZelSharedPtr* Change_(ZelSharedPtr* package, ZelAllocator* a)
{
    ZelSharedPtr added = {}, updated = {}, joined = {}, left = {};
    ZelVector<ZelSharedPtr> meshes, addedFoci, updatedFoci;
    ZelVector<ZelString> contacts;
    for (ZelVector<ZelSharedPtr>* v : {&meshes, &addedFoci, &updatedFoci})
        ZelVectorConstructDefault(v, a);
    ZelVectorConstructDefault(&contacts, a);
    bool ok = ZelMeshPkgMeshPackageConstruct(package, kPartial_, a) != NULL;
    ok = ok && ZelMeshPkgFocusConstructCStr(&joined, "f1", kJoin_, a) != NULL &&
         ZelMeshPkgFocusSetDisplayTextCStr(&joined, "Room <1>") != NULL &&
         ZelVectorAppendCStr(&contacts, "sip:f1@x", ZEL_FALSE) && ZelVectorAppendCStr(&contacts, "sip:f1@y", ZEL_FALSE) &&
         ZelMeshPkgFocusSetContactUri(&joined, &contacts) != NULL &&
         ZelMeshPkgFocusSetConferenceIdCStr(&joined, "c1") != NULL &&
         ZelMeshPkgFocusConstructCStr(&left, "f2", kLeave_, a) != NULL &&
         ZelMeshPkgMeshConstructCStr(&added, "m1", kAdd_, a) != NULL &&
         ZelMeshPkgMeshSetGatewayCStr(&added, "gw1") != NULL && ZelVectorPushBack(&addedFoci, &joined) &&
         ZelMeshPkgMeshSetFoci(&added, &addedFoci) != NULL &&
         ZelMeshPkgMeshConstructCStr(&updated, "m2", kUpdate_, a) != NULL && ZelVectorPushBack(&updatedFoci, &left) &&
         ZelMeshPkgMeshSetFoci(&updated, &updatedFoci) != NULL && ZelVectorPushBack(&meshes, &added) &&
         ZelVectorPushBack(&meshes, &updated) && ZelMeshPkgMeshPackageSetMeshes(package, &meshes) != NULL;
    for (ZelSharedPtr* h : {&added, &updated, &joined, &left})
        if (h->object != NULL)
            ZelSharedPtrDestruct(h);
    for (ZelVector<ZelSharedPtr>* v : {&meshes, &addedFoci, &updatedFoci})
        ZelVectorDestruct(v);
    ZelVectorDestruct(&contacts);
    if (!ok && package->object != NULL)
        ZelSharedPtrDestruct(package);
    return ok ? package : NULL;
}

const char kShortChange[] = "<content xmlns=\"" NS_ "\" status=\"partial\"><p><id>m1</id><gw>gw1</gw><f><id>f1</id>"
                            "<ref>Room &lt;1></ref><evt>join</evt><ct>sip:f1@x</ct><ct>sip:f1@y</ct><cId>c1</cId></f>"
                            "<evt>add</evt></p><p><id>m2</id><f><id>f2</id><evt>leave</evt></f><evt>update</evt></p>"
                            "</content>";

TEST(ZelMeshPackage, WritesAChangeInBothNameFormsAndReadsItBack)
{
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr, Change_(&package, ZelAllocatorGetDefault()));
    const std::string shortForm = Document_(&package, 1);
    EXPECT_EQ(kShortChange, shortForm);
    const std::string longForm = Document_(&package);
    EXPECT_NE(std::string::npos, longForm.find("<meshes><id>m1</id><gateway>gw1</gateway><foci><id>f1</id>"
                                               "<displayText>Room &lt;1></displayText><event>join</event>"
                                               "<contactUri>sip:f1@x</contactUri>"))
        << longForm;
    ExpectValidXml(longForm, kSchema);
    ExpectValidXml(shortForm, kShortSchema);
    for (const std::string& text : {shortForm, longForm})
    {
        ZelSharedPtr* parsed = ZelMeshPkgMeshPackageParseCStr(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(shortForm, Document_(parsed, 1));
        ZelMeshPkgMeshPackageFree(parsed);
    }
    ZelSharedPtrDestruct(&package);
}

TEST(ZelMeshPackage, KeepsUnknownChildrenInPlaceAndDropsUndeclaredAttributes)
{
    ZelTestAllocator allocator;
    const char* document = "<content xmlns=\"" NS_ "\" version=\"2\" status=\"full\" unparsed=\"u\" z=\"1\">"
                           "<meshes><id>m</id><foci><id>f</id><event>join</event><o:a xmlns:o=\"urn:o\"/></foci>"
                           "<event>remove</event><o:b xmlns:o=\"urn:o\">1</o:b></meshes><o:c xmlns:o=\"urn:o\"/></content>";
    ZelSharedPtr* parsed = ZelMeshPkgMeshPackageParseCStrDefault(document, allocator.get());
    ASSERT_NE(nullptr, parsed);
    EXPECT_TRUE(ZelMeshPkgMeshPackageIsCurrentVersion(parsed));
    const std::string written = Document_(parsed);
    EXPECT_EQ("<content xmlns=\"" NS_ "\" version=\"2\" status=\"full\"><meshes><id>m</id><foci><id>f</id>"
              "<event>join</event><o:a xmlns:o=\"urn:o\"></o:a></foci><event>remove</event>"
              "<o:b xmlns:o=\"urn:o\">1</o:b></meshes><o:c xmlns:o=\"urn:o\"></o:c></content>",
              written);
    ExpectValidXml(written, kSchema);
    ZelMeshPkgMeshPackageFree(parsed);
    EXPECT_EQ(0u, allocator.LiveCount());
}

TEST(ZelMeshPackage, UnknownEventsAndStatusReadAsNoLiteralAndWriteEmpty)
{
    // A misspelt literal, and a missing one (the second focus), read as no literal, never as "join".
    const char* document = "<content xmlns=\"" NS_ "\" status=\"Full\"><p><id>m</id><f><id>f</id><evt>joined</evt>"
                           "</f><f><id>g</id></f><evt>added</evt></p></content>";
    ZelSharedPtr* parsed = ZelMeshPkgMeshPackageParseCStr(document, 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ("<content xmlns=\"" NS_ "\" status=\"\"><p><id>m</id><f><id>f</id><evt></evt></f>"
              "<f><id>g</id><evt></evt></f><evt></evt></p></content>",
              Document_(parsed, 1));
    EXPECT_FALSE(ZelMeshPkgMeshPackageIsCurrentVersion(parsed));
    ZelMeshPkgMeshPackageFree(parsed);
    EXPECT_STREQ("ERROR!", ZelMeshPkgMeshEventToString(3));
    EXPECT_STREQ("remove", ZelMeshPkgMeshEventToString(1));
}

TEST(ZelMeshPackage, DocumentNsDeclaresOnlyAForeignNamespace)
{
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr, ZelMeshPkgMeshPackageConstruct(&package, 1, ZelAllocatorGetDefault()));
    EXPECT_EQ("<content status=\"full\"></content>", TestWritten([&](ZelString* out) {
                  return ZelMeshPkgMeshPackageSerializeDocumentNs(&package, "", NS_, 0, out);
              }));
    EXPECT_EQ("<content xmlns=\"" NS_ "\" status=\"full\"></content>", TestWritten([&](ZelString* out) {
                  return ZelMeshPkgMeshPackageSerializeDocumentNs(&package, "", "urn:outer", 0, out);
              }));
    ZelSharedPtrDestruct(&package);
}

TEST(ZelMeshPackage, LeavesNothingBehindWhenAnAllocationFails)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelSharedPtr package = {}, copy = {};
            if (Change_(&package, allocator.get()) == NULL)
                return false;
            bool written = Document_(&package, 1, allocator.get()) == kShortChange;
            bool cloned = ZelMeshPkgMeshPackageClone(&copy, &package) != NULL;
            if (cloned)
            {
                written = written && Document_(&copy, 1, allocator.get()) == kShortChange;
                ZelSharedPtrDestruct(&copy);
            }
            ZelSharedPtrDestruct(&package);
            ZelSharedPtr* parsed = ZelMeshPkgMeshPackageParseCStr(kShortChange, 0, allocator.get());
            if (parsed != NULL)
                ZelMeshPkgMeshPackageFree(parsed);
            return written && cloned && parsed != NULL;
        },
        30);
}

} // namespace QUILO_UNITY_ID
} // namespace
