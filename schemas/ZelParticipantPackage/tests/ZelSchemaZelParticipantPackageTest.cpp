/*
 * Exercises the participant package by writing it, parsing it, changing it and copying it, then
 * comparing the outcome with literal XML and with two schemas, one for long element names and one
 * for short. Minimal_ builds a package in code, kShortDocument and kLongDocument supply one as
 * text, and Document_ turns either back into text for comparison. Handles kept on the stack end in
 * ZelSharedPtrDestruct, while packages returned by the parser end in
 * ZelPartPkgParticipantPackageFree. The ZelPartPkgFamily tests work on a single participant to
 * show when a body is shared, cloned or changed in place.
 */
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Both must expand to string literals. The expected texts are joined from adjacent literals at
// compile time, which would not work with a const char* variable.
#define NS_ ZEL_PART_PKG_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

// Long-form output is validated against kSchema and short-form output against kShortSchema, which
// is taken from the generated directory. A change to the element names has to reach both.
const std::string kSchema = QUILO_SCHEMA_DIR "/ZelParticipantPackage.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/ZelParticipantPackage/ZelParticipantPackage.short.xsd";

// Long names are the default. A writer that fails shows up as the text "<failed>" instead of a
// document, which is what the allocation sweep compares with.
std::string Document_(const ZelSharedPtr* package, uint32_t shortNames = 0,
                      ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    return TestWritten(
        [&](ZelString* out) { return ZelPartPkgParticipantPackageSerializeDocument(package, shortNames, out); },
        allocator);
}

// There is no null check: the handle must hold a body whose content is set. The result points into
// that body, so it must not be used after the body is released.
const ZelPartPkgParticipantContentBody* Content_(const ZelSharedPtr* participant)
{
    const auto* body = static_cast<const ZelPartPkgParticipantBody*>(participant->object);
    return static_cast<const ZelPartPkgParticipantContentBody*>(body->content.object);
}

const ZelPartPkgParticipantPackageContentBody* PackageContent_(const ZelSharedPtr* package)
{
    const auto* body = static_cast<const ZelPartPkgParticipantPackageBody*>(package->object);
    return static_cast<const ZelPartPkgParticipantPackageContentBody*>(body->content.object);
}

/* A package of one participant with every optional member absent; NULL, nothing left, on failure. */
ZelSharedPtr* Minimal_(ZelSharedPtr* package, ZelAllocator* a, uint32_t event = 0)
{
    // This handle is local to the function. The list takes a hold of its own on the participant,
    // so both are given up here whether or not the package could be built, and the finished
    // package lives on without them.
    ZelSharedPtr participant = {};
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    ZelSharedPtr* result = NULL;
    if (ZelPartPkgParticipantConstructCStr(&participant, "sip:a@x", "A & B", "conf:1", "1", event, a) != NULL)
    {
        // If the push fails, result stays NULL and control still passes through both destructors
        // below, so the partly built participant is not left behind.
        if (ZelVectorPushBack(&list, &participant))
            result = ZelPartPkgParticipantPackageConstruct(package, &list, 1 /* full */, a);
        ZelSharedPtrDestruct(&participant);
    }
    ZelVectorDestruct(&list);
    return result;
}

// Minimal_ leaves event at 0, which is written as join, and passes status 1, which is written as
// full. The ampersand in the display text comes out as &amp; under both sets of names.
TEST(ZelParticipantPackage, WritesRequiredChildrenInOrderUnderLongAndShortNames)
{
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr, Minimal_(&package, ZelAllocatorGetDefault()));
    const std::string shortForm = Document_(&package, 1);
    EXPECT_EQ("<content xmlns=\"" NS_ "\" status=\"full\"><p><uri>sip:a@x</uri><dt>A &amp; B</dt><c>conf:1</c>"
              "<dur>1</dur><evt>join</evt></p></content>",
              shortForm);
    const std::string longForm = Document_(&package);
    EXPECT_EQ("<content xmlns=\"" NS_ "\" status=\"full\"><participant><participantUri>sip:a@x</participantUri>"
              "<displayText>A &amp; B</displayText><confUri>conf:1</confUri><duration>1</duration>"
              "<event>join</event></participant></content>",
              longForm);
    ExpectValidXml(longForm, kSchema);
    ExpectValidXml(shortForm, kShortSchema);

    // version and seqNo only once set, before status.
    ASSERT_NE(nullptr, ZelPartPkgParticipantPackageSetSeqNo(&package, 9));
    ASSERT_NE(nullptr, ZelPartPkgParticipantPackageSetVersion(&package, 72));
    // A find result of 0 ties the match to the start of the document. seqNo was set before
    // version, yet version is written first, so the order of attributes comes from the writer and
    // not from the order of the setter calls.
    EXPECT_EQ(0u, Document_(&package).find("<content xmlns=\"" NS_ "\" version=\"72\" seqNo=\"9\" status=\"full\">"));
    ZelSharedPtrDestruct(&package);
}

/* The roster notification of an empty roster: no participant, under either name; it validates and
   reads back with an empty list. */
TEST(ZelParticipantPackage, EmptyRosterIsWrittenAndReadWithoutParticipants)
{
    // An empty list still has to be a constructed vector; it is passed by address like a filled
    // one and is destructed at the end.
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, ZelAllocatorGetDefault());
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr,
              ZelPartPkgParticipantPackageConstruct(&package, &none, 1 /* full */, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelPartPkgParticipantPackageSetVersion(&package, 72));
    const std::string expected = "<content xmlns=\"" NS_ "\" version=\"72\" status=\"full\"></content>";
    // One expected text serves both rounds, because the root is called content in either form and
    // there is no child whose name could differ. The schema used for validation does change with
    // the flag.
    for (uint32_t shortNames : {0u, 1u})
    {
        const std::string written = Document_(&package, shortNames);
        EXPECT_EQ(expected, written);
        ExpectValidXml(written, shortNames ? kShortSchema : kSchema);
    }
    ZelSharedPtr* parsed =
        ZelPartPkgParticipantPackageParseCStr(expected.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(expected, Document_(parsed));
    // The parser hands back a pointer to a handle it made itself, so it goes to the package's Free
    // function. The local package handle is released with ZelSharedPtrDestruct instead.
    ZelPartPkgParticipantPackageFree(parsed);
    ZelSharedPtrDestruct(&package);
    ZelVectorDestruct(&none);
}

TEST(ZelParticipantPackage, WritesIdentitiesAndSourcesAroundTheRequiredChildren)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr package = {}, first = {}, second = {}, source = {};
    // Event 2 is update, which is the text looked for after the duration further down.
    ASSERT_NE(nullptr, Minimal_(&package, a, 2));
    ZelVector<ZelSharedPtr> ids, sources;
    ZelVectorConstructDefault(&ids, a);
    ZelVectorConstructDefault(&sources, a);
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&first, "client", "1.0", a));
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&second, "sdk", "2", a));
    ASSERT_NE(nullptr, ZelProtocolSourceConstructCStr(&source, 7, "video", a));
    // Each push gives the vector its own hold, so first, second and source still need their own
    // destruct call at the end of the test.
    ASSERT_TRUE(ZelVectorPushBack(&ids, &first) && ZelVectorPushBack(&ids, &second) &&
                ZelVectorPushBack(&sources, &source));
    // This points at the element inside the package's own vector, not at a copy of the handle. The
    // setters below therefore show up when the package is written; setting through a separate copy
    // would clone the body and leave the package as it was.
    ZelSharedPtr* participant = &PackageContent_(&package)->participant.begin[0];
    // The package shares its participant with nobody, so setting through it is in place.
    ASSERT_NE(nullptr, ZelPartPkgParticipantSetIdentity(participant, &ids));
    ASSERT_NE(nullptr, ZelPartPkgParticipantSetSource(participant, &sources));
    const std::string written = Document_(&package);
    // The searched text runs from the end of displayText through the whole first identity to the
    // opening of the second, so it fixes both their place and their order. The two checks after it
    // pin the other edges: confUri follows the last identity, and the source stands between event
    // and the end of the participant.
    EXPECT_NE(std::string::npos,
              written.find("</displayText><identity><name xmlns=\"" PROTOCOL_ "\">client</name>"
                           "<version xmlns=\"" PROTOCOL_ "\">1.0</version></identity><identity>"))
        << written;
    EXPECT_NE(std::string::npos, written.find("</identity><confUri>")) << written;
    EXPECT_NE(std::string::npos, written.find("<event>update</event><source id=\"7\" type=\"video\"></source></participant>")) << written;
    ExpectValidXml(written, kSchema);
    // Short names reach into the protocol's children too: "id" holds "n" and "v".
    const std::string shortForm = Document_(&package, 1);
    EXPECT_NE(std::string::npos, shortForm.find("</dt><id><n xmlns=\"" PROTOCOL_ "\">client</n>")) << shortForm;
    ExpectValidXml(shortForm, kShortSchema);
    for (ZelSharedPtr* h : {&first, &second, &source})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&ids);
    ZelVectorDestruct(&sources);
    ZelSharedPtrDestruct(&package);
}

/* A document as a subscriber gets it: extra attributes, a kept child in each content, short names. */
const char kShortDocument[] =
    "<content xmlns=\"" NS_ "\" version=\"4\" status=\"partial\" unparsed=\"u\" foo=\"1\">"
    "<p bar=\"2\"><uri>sip:a@x</uri><dt>A</dt><id><n xmlns=\"" PROTOCOL_ "\">client</n>"
    "<v xmlns=\"" PROTOCOL_ "\">1</v></id><c>conf:1</c><dur>17</dur><evt>leave</evt>"
    "<o:x xmlns:o=\"urn:o\">k</o:x></p><o:y xmlns:o=\"urn:o\"/></content>";
// Carries the same values as kShortDocument under long names. The parsing test expects both to be
// written as one text, so a change to either has to be made in the other. It is an array and not a
// pointer, because the test with the cut document takes its sizeof.
const char kLongDocument[] =
    "<content xmlns=\"" NS_ "\" version=\"4\" status=\"partial\" unparsed=\"u\" foo=\"1\">"
    "<participant bar=\"2\"><participantUri>sip:a@x</participantUri><displayText>A</displayText>"
    "<identity><name xmlns=\"" PROTOCOL_ "\">client</name><version xmlns=\"" PROTOCOL_ "\">1</version></identity>"
    "<confUri>conf:1</confUri><duration>17</duration><event>leave</event>"
    "<o:x xmlns:o=\"urn:o\">k</o:x></participant><o:y xmlns:o=\"urn:o\"/></content>";

TEST(ZelParticipantPackage, ParsesLongAndShortFormsToEqualValuesAndKeepsUnknownChildrenInPlace)
{
    ZelTestAllocator allocator;
    // The same parser takes either set of names without being told which one to expect; the
    // options argument is 0 here, and the Default variant has none.
    ZelSharedPtr* fromShort = ZelPartPkgParticipantPackageParseCStr(kShortDocument, 0, allocator.get());
    ZelSharedPtr* fromLong = ZelPartPkgParticipantPackageParseCStrDefault(kLongDocument, allocator.get());
    ASSERT_NE(nullptr, fromShort);
    ASSERT_NE(nullptr, fromLong);
    // Equal compares handles by the body they hold, not by contents. The two packages were parsed
    // separately, so they are unequal although their values match, and the comparison of values is
    // made on the written text instead.
    EXPECT_FALSE(ZelSharedPtr_ZelPartPkgParticipantPackageEqual(fromShort, fromLong));
    const std::string written = Document_(fromShort);
    EXPECT_EQ(written, Document_(fromLong));
    // Undeclared attributes are dropped, unparsed included; kept children come back where they stood.
    EXPECT_EQ("<content xmlns=\"" NS_ "\" version=\"4\" status=\"partial\"><participant>"
              "<participantUri>sip:a@x</participantUri><displayText>A</displayText><identity>"
              "<name xmlns=\"" PROTOCOL_ "\">client</name><version xmlns=\"" PROTOCOL_ "\">1</version></identity>"
              "<confUri>conf:1</confUri><duration>17</duration><event>leave</event><o:x xmlns:o=\"urn:o\">k</o:x>"
              "</participant><o:y xmlns:o=\"urn:o\"></o:y></content>",
              written);
    ExpectValidXml(written, kSchema);
    EXPECT_EQ(4u, ZelPartPkgParticipantPackageCurrentVersion());
    EXPECT_TRUE(ZelPartPkgParticipantPackageIsCurrentVersion(fromShort));
    ZelPartPkgParticipantPackageFree(fromShort);
    ZelPartPkgParticipantPackageFree(fromLong);
    // Both packages were built from this allocator, while Document_ used the default one. A count
    // of 0 therefore speaks for the parser and for Free alone.
    EXPECT_EQ(0u, allocator.LiveCount());
}

TEST(ZelParticipantPackage, MisspeltEventParsesAndIsWrittenWithoutText)
{
    std::string document = kLongDocument;
    // The search text ">leave<" is 7 characters long, which is the length passed to replace.
    // Including the angle brackets ties the match to the element's text.
    document.replace(document.find(">leave<"), 7, ">Join<");
    /* The enumeration's check lets every text pass, so a validating parser reads it too. */
    for (uint32_t options : {0u, ZEL_XSD_OPTION_VALIDATE})
    {
        SCOPED_TRACE(options);
        ZelSharedPtr* package = ZelPartPkgParticipantPackageParseCStr(document.c_str(), options, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, package);
        // The content pointer borrows from the parsed package and is good only until the Free call
        // at the end of the round.
        const ZelPartPkgParticipantContentBody* content = Content_(&PackageContent_(package)->participant.begin[0]);
        EXPECT_NE(0u, content->event); // not "join"
        EXPECT_STREQ("ERROR!", ZelPartPkgParticipantEventToString(content->event));
        // The event element is kept but loses its text, so writing out a package that was read
        // with an unknown event does not give back the misspelt word.
        EXPECT_NE(std::string::npos, Document_(package).find("<event></event>"));
        ZelPartPkgParticipantPackageFree(package);
    }
    EXPECT_TRUE(ZelPartPkgParticipantEventValidate("Join"));
    EXPECT_TRUE(ZelPartPkgParticipantPackageAttrsStatusValidate(""));
}

// One package is taken through three states: no version, 72 and 4. Just the last is current, since
// the check asks for equality and a higher number does not count as newer. The empty handle is
// answered by the object check before anything is dereferenced.
TEST(ZelParticipantPackage, CurrentVersionIsFourNotWhatTheServerWrites)
{
    ZelSharedPtr package = {};
    ASSERT_NE(nullptr, Minimal_(&package, ZelAllocatorGetDefault()));
    EXPECT_FALSE(ZelPartPkgParticipantPackageIsCurrentVersion(&package));
    ASSERT_NE(nullptr, ZelPartPkgParticipantPackageSetVersion(&package, 72));
    EXPECT_FALSE(ZelPartPkgParticipantPackageIsCurrentVersion(&package));
    ASSERT_NE(nullptr, ZelPartPkgParticipantPackageSetVersion(&package, 4));
    EXPECT_TRUE(ZelPartPkgParticipantPackageIsCurrentVersion(&package));
    ZelSharedPtr empty = {};
    EXPECT_FALSE(ZelPartPkgParticipantPackageIsCurrentVersion(&empty));
    ZelSharedPtrDestruct(&package);
}

TEST(ZelParticipantPackage, RejectsWhatIsNotAPackage)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    EXPECT_EQ(nullptr, ZelPartPkgParticipantPackageParseCStr(NULL, 0, a));
    // A missing allocator is refused with NULL even though the document itself is good.
    EXPECT_EQ(nullptr, ZelPartPkgParticipantPackageParseCStr(kLongDocument, 0, NULL));
    // "content" has no short form; a cut document does not parse.
    EXPECT_EQ(nullptr, ZelPartPkgParticipantPackageParseCStr("<c xmlns=\"" NS_ "\" status=\"full\"/>", 0, a));
    // Half of the array's size falls inside the document, so the text ends with elements still
    // open. It is passed by pointer and length, as ParseDefault expects.
    const std::string cut(kLongDocument, sizeof kLongDocument / 2);
    EXPECT_EQ(nullptr, ZelPartPkgParticipantPackageParseDefault(cut.data(), cut.size(), a));
}

TEST(ZelParticipantPackage, LeavesNothingBehindWhenAnAllocationFails)
{
    // The lambda reports true only when every operation succeeded. Once the package exists, the
    // later steps run even if an earlier one failed, and their results are combined at the very
    // end, so no early return can skip a release.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelSharedPtr package = {};
            // Returning at once is fine here, because Minimal_ leaves nothing in package when it
            // fails.
            if (Minimal_(&package, allocator.get()) == NULL)
                return false;
            bool written = Document_(&package, 1, allocator.get()) != "<failed>";
            ZelSharedPtr copy = {};
            bool cloned = ZelPartPkgParticipantPackageClone(&copy, &package) != NULL;
            if (cloned)
                ZelSharedPtrDestruct(&copy);
            // The result is recorded rather than acted on: a setter that fails must still leave a
            // package that can be destructed on the next line.
            bool set = ZelPartPkgParticipantPackageSetVersion(&package, 4) != NULL;
            ZelSharedPtrDestruct(&package);
            ZelSharedPtr* parsed = ZelPartPkgParticipantPackageParseCStr(kShortDocument, 0, allocator.get());
            if (parsed != NULL)
                ZelPartPkgParticipantPackageFree(parsed);
            return written && cloned && set && parsed != NULL;
        },
        20);
}

/* The value family, shown on participants: handles, vectors of handles and enumerations. */
class ZelPartPkgFamily : public ::testing::Test
{
protected:
    // Runs before every test of the fixture, so each begins with a fresh participant whose event
    // is 0 (join) and whose body is held by value_ alone.
    void SetUp() override
    {
        ASSERT_NE(nullptr, ZelPartPkgParticipantConstructCStr(&value_, "sip:a@x", "A", "conf:1", "1", 0, a_));
    }
    // Gives up the hold of value_ only. Vectors and copies made inside a test have holds of their
    // own and must be destructed there.
    void TearDown() override { ZelSharedPtrDestruct(&value_); }

    ZelAllocator* a_ = ZelAllocatorGetDefault();
    ZelSharedPtr value_ = {};
};

// From empty, the new capacity is twice the number inserted: 1 gives 2 and 3 gives 6. A full
// vector of 3 doubles to 6 for one more element. Where more room is needed the total decides: 3 +
// 10 gives 13, and 3 + 5 gives 8, which is also twice the old capacity of 4.
TEST_F(ZelPartPkgFamily, VectorCapacitiesGrowAsSpecified)
{
    struct Case
    {
        size_t size, capacity; // before
        size_t inserted;       // 1 through Insert, more through InsertN
        size_t expected;
    } cases[] = {{0, 0, 1, 2}, {3, 3, 1, 6}, {3, 4, 5, 8}, {3, 4, 10, 13}, {0, 0, 3, 6}};
    for (const Case& c : cases)
    {
        ZelVector<ZelSharedPtr> v;
        ZelVectorConstructDefault(&v, a_);
        // Reserving before the pushes fixes the starting capacity, so that filling the vector does
        // not itself make it grow. With capacity 0 the vector is left as default construction made
        // it.
        ASSERT_TRUE(c.capacity == 0 || ZelVectorReserve(&v, c.capacity));
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_TRUE(ZelVectorPushBack(&v, &value_));
        // The two calls report success differently: Insert returns a pointer and InsertN a truth
        // value. With one element Insert is used, so that its growth is covered too.
        if (c.inserted == 1)
        {
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.begin, &value_));
        }
        else
        {
            ASSERT_TRUE(ZelVectorInsertN(&v, v.begin, c.inserted, &value_));
        }
        EXPECT_EQ(c.expected, ZelVectorCapacity(&v)) << c.size << "/" << c.capacity << " + " << c.inserted;
        EXPECT_EQ(c.size + c.inserted, ZelVectorSize(&v));
        ZelVectorDestruct(&v);
    }
}

TEST_F(ZelPartPkgFamily, EmptyVectorsHoldNoStorageAndSwapWithoutAllocating)
{
    ZelTestAllocator other;
    ZelVector<ZelSharedPtr> none, copy, mine, theirs;
    // A count of 0 is valid and leaves all three pointers NULL, and so does copying such a vector.
    ASSERT_NE(nullptr, ZelVectorConstructN(&none, 0, &value_, a_));
    ASSERT_NE(nullptr, ZelVectorConstructCopy(&copy, &none));
    for (const ZelVector<ZelSharedPtr>* v : {&none, &copy})
        EXPECT_TRUE(v->begin == NULL && v->end == NULL && v->capacityEnd == NULL);
    ZelVectorConstructDefault(&mine, a_);
    ZelVectorConstructDefault(&theirs, other.get());
    // The two vectors use different allocators, and from here on the second refuses requests. The
    // swap can succeed with a count of 0 only if it asks that allocator for nothing.
    other.FailNow();
    EXPECT_TRUE(ZelVectorSwap(&mine, &theirs));
    EXPECT_EQ(0, other.allocations);
    other.Heal();
    for (ZelVector<ZelSharedPtr>* v : {&none, &copy, &mine, &theirs})
        ZelVectorDestruct(v);
}

TEST_F(ZelPartPkgFamily, DeepCopyOwnsItsBodiesWhilePlainCopyShares)
{
    ZelVector<ZelSharedPtr> source, plain, deep;
    // The three elements are handles to the one body of value_. The plain copy adds further
    // handles to it, while the deep copy makes new bodies, which is why Equal holds for plain and
    // fails for deep.
    ASSERT_NE(nullptr, ZelVectorConstructN(&source, 3, &value_, a_));
    ASSERT_NE(nullptr, ZelVectorConstructCopy(&plain, &source));
    ASSERT_NE(nullptr, ZelVector_ZelPartPkgParticipantConstructDeepCopy(&deep, &source));
    ASSERT_EQ(3u, ZelVectorSize(&deep));
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(ZelSharedPtr_ZelPartPkgParticipantEqual(&plain.begin[i], &source.begin[i]));
        EXPECT_FALSE(ZelSharedPtr_ZelPartPkgParticipantEqual(&deep.begin[i], &source.begin[i]));
        EXPECT_NE(Content_(&deep.begin[i]), Content_(&source.begin[i])); // parts cloned too
    }
    // The name x takes the place of the participant element itself, so uri follows it directly.
    // NS_ is passed as already in scope, and no xmlns appears on x.
    std::string written = TestWritten([&](ZelString* out) {
        return ZelVector_ZelPartPkgParticipantWrite(&deep, "x", "", "", NS_, 1, out);
    });
    // The wrapping name is the caller's; the children take their short names.
    EXPECT_EQ(0u, written.find("<x><uri>sip:a@x</uri>"));
    for (ZelVector<ZelSharedPtr>* v : {&source, &plain, &deep})
        ZelVectorDestruct(v);
}

/* A copy that silently lost the elements it could not clone would read as the whole list. */
TEST_F(ZelPartPkgFamily, ADeepCopyThatCannotCloneEveryElementFailsAndHoldsNothing)
{
    ZelTestAllocator allocator;
    ZelSharedPtr one = {};
    ASSERT_NE(nullptr, ZelPartPkgParticipantConstructCStr(&one, "sip:a@x", "A", "conf:1", "1", 0, allocator.get()));
    ZelVector<ZelSharedPtr> source;
    ASSERT_NE(nullptr, ZelVectorConstructN(&source, 3, &one, allocator.get()));
    // Taken after source is built, so it includes what one and source hold. A failed copy must
    // bring the count back to exactly this figure, not to 0.
    const size_t before = allocator.LiveCount();
    int failures = 0;
    // There is no upper limit in the loop: n rises until a copy succeeds, and the break in that
    // branch is the way out.
    for (int n = 0;; ++n)
    {
        // Declared without a value, so after a failure the NULL pointers checked below must have
        // been stored by the deep copy itself. A failed deep is not destructed.
        ZelVector<ZelSharedPtr> deep;
        allocator.FailAfter(n);
        ZelVector<ZelSharedPtr>* copied = ZelVector_ZelPartPkgParticipantConstructDeepCopy(&deep, &source);
        // Healed straight after the call, so that the refusal touches the copy alone and not the
        // checks or the clean-up.
        allocator.Heal();
        if (copied != NULL)
        {
            EXPECT_EQ(3u, ZelVectorSize(&deep));
            ZelVectorDestruct(&deep);
            break;
        }
        ++failures;
        EXPECT_TRUE(deep.begin == NULL && deep.end == NULL) << "after " << n << " allocations";
        EXPECT_EQ(before, allocator.LiveCount()) << "after " << n << " allocations";
    }
    EXPECT_GT(failures, 1) << "a failure after the first element was cloned was not reached";
    ZelVectorDestruct(&source);
    ZelSharedPtrDestruct(&one);
}

TEST_F(ZelPartPkgFamily, SettingASharedValueCopiesItFirst)
{
    ZelSharedPtr copy = {}, twin = {};
    // Copying the handle shares the body and clones nothing. The first setter call on copy finds
    // the body shared and gives copy one of its own, so value_ still reads A while copy reads B.
    ZelSharedPtrConstructCopy(&copy, &value_);
    EXPECT_TRUE(ZelSharedPtr_ZelPartPkgParticipantEqual(&copy, &value_));
    ASSERT_NE(nullptr, ZelPartPkgParticipantSetDisplayTextCStr(&copy, "B"));
    EXPECT_FALSE(ZelSharedPtr_ZelPartPkgParticipantEqual(&copy, &value_));
    EXPECT_EQ("A", TestText(&Content_(&value_)->displayText));
    EXPECT_EQ("B", TestText(&Content_(&copy)->displayText));
    // The only holder changes its body in place.
    const void* body = copy.object;
    ASSERT_NE(nullptr, ZelPartPkgParticipantSetDisplayTextCStr(&copy, "C"));
    EXPECT_EQ(body, copy.object);
    // Equal contents built apart are not equal.
    ASSERT_NE(nullptr, ZelPartPkgParticipantConstructCStr(&twin, "sip:a@x", "A", "conf:1", "1", 0, a_));
    EXPECT_FALSE(ZelSharedPtr_ZelPartPkgParticipantEqual(&twin, &value_));
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&twin);
}

TEST_F(ZelPartPkgFamily, EnumerationsMatchExactlyAndNameOtherCodesError)
{
    struct Case
    {
        const char* text;
        // Matching is exact in case and length: neither the capital in Join nor the trailing blank
        // in "join " is forgiven.
        uint32_t code;
    } cases[] = {{"join", 0}, {"leave", 1}, {"update", 2}, {"Join", ZEL_XSD_ENUM_UNKNOWN},
                 {"join ", ZEL_XSD_ENUM_UNKNOWN}, {"", ZEL_XSD_ENUM_UNKNOWN}};
    for (const Case& c : cases)
    {
        // Preset to unknown so that a literal has to store its code to pass. Starting from 0, a
        // join that stored nothing would look right.
        uint32_t code = ZEL_XSD_ENUM_UNKNOWN;
        ZelPartPkgParticipantEventFromString(c.text, &code);
        EXPECT_EQ(c.code, code) << c.text;
    }
    // Nothing built by default reads as the first literal ("join", "partial").
    uint32_t fresh;
    // The constructor supplies the value here; fresh has none before the call.
    ZelPartPkgParticipantEventConstructDefault(&fresh);
    EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, fresh);
    ZelSharedPtr content = {}, attrs = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPartPkgParticipantContentConstructDefault(&content, a_));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPartPkgParticipantPackageAttrsConstructDefault(&attrs, a_));
    EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, static_cast<const ZelPartPkgParticipantContentBody*>(content.object)->event);
    EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, static_cast<const ZelPartPkgParticipantPackageAttrsBody*>(attrs.object)->status);
    ZelSharedPtrDestruct(&content);
    ZelSharedPtrDestruct(&attrs);
    EXPECT_STREQ("full", ZelPartPkgParticipantPackageAttrsStatusToString(1));
    EXPECT_STREQ("ERROR!", ZelPartPkgParticipantPackageAttrsStatusToString(2));
    // Event codes run from 0 to 2, so 3 names no literal. Written as an element it gives empty
    // tags and succeeds, but writing the bare content reports failure, so callers of the two
    // functions must expect different results for the same code.
    uint32_t outside = 3;
    EXPECT_EQ("<evt></evt>", TestWritten([&](ZelString* out) {
                  return ZelPartPkgParticipantEventSerialize(&outside, "evt", "", "", "", 0, out);
              }));
    EXPECT_EQ("<failed>", TestWritten([&](ZelString* out) {
                  return ZelPartPkgParticipantEventSerializeContent(outside, out) != NULL;
              }));
    EXPECT_EQ("update", TestWritten([&](ZelString* out) {
                  return ZelPartPkgParticipantEventSerializeContent(2, out) != NULL;
              }));
}

} // namespace QUILO_UNITY_ID
} // namespace
