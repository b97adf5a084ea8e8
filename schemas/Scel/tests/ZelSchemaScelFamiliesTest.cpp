/*
 * Checks the SCEL types through their public functions and, where sharing matters, through the
 * records behind the handles. The tests mostly follow one path: build a record or handle, change
 * it through setters, write it as XML and compare the whole text. Pointer comparisons and use
 * counts then show whether a copy, clone or setter shares or separates the parts. The fixture
 * starts the library before each test and stops it afterwards, while a Handles object inside the
 * test body releases its handles before that stop.
 */
#include "schemas/Scel/ZelSchemaScel.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Stays a macro so that the namespace can be joined with neighbouring string literals in the
// expected texts, which a variable would not allow.
#define SCEL_ ZEL_SCEL_NAMESPACE

/* The key identifier group always holds both its members, so it keeps no presence word. */
template <typename Body>
constexpr bool kHasPresence_ = requires(Body b)
{
    // Because b depends on the template parameter, a type without this member makes the expression
    // false instead of stopping the build.
    b.presence;
};
static_assert(!kHasPresence_<ZelScelMasterKeyMkiBody> && kHasPresence_<ZelScelMasterKeyContentBody>);

/* Handles released at the end of a test, in any order. */
struct Handles
{
    // All eight start empty because the destructor visits all eight, also those a test never
    // filled or did not reach.
    ZelSharedPtr h[8] = {};
    ZelSharedPtr& operator[](int i) { return h[i]; }
    // A failed ASSERT returns from the test body at once; this destructor still runs then, and
    // before TearDown stops the library.
    ~Handles()
    {
        for (ZelSharedPtr& x : h)
            ZelSharedPtrDestruct(&x);
    }
};

using Writer = ZelBool (*)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t,
                           ZelString*);

// Writes one handle under the given element name and returns the text. The SCEL namespace is in
// scope by default, so children need no xmlns; another inScope makes them declare it. Passing 1 as
// options selects the short child names, such as w for width.
std::string Write_(Writer write, const ZelSharedPtr* h, const char* name, const char* inScope = SCEL_,
                   uint32_t options = 0)
{
    return TestWritten([&](ZelString* out) { return write(h, name, "", "", inScope, options, out); });
}

class ZelSchemaScelFamiliesTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs without a
    // started library.
    void SetUp() override { ASSERT_TRUE(ZelScelInitialize()); }
    void TearDown() override { ZelScelUninitialize(); }
    ZelAllocator* a = ZelAllocatorGetDefault();
};

/* The generated type pattern on the resolution: records, both parts, writers, copy on write. */
TEST_F(ZelSchemaScelFamiliesTest, ResolutionRecordsPartsAndWriters)
{
    Handles h;
    // The record is bare at first, so its parts can be inspected directly. Once h[0] is
    // constructed around it, the handle owns it and the test never frees it itself.
    ZelScelResolutionBody* record = ZelScelResolutionCreateWithValues(640, 480, a);
    ASSERT_NE(nullptr, record);
    // Storage on the stack, filled by the copy constructor and given back with the record's own
    // destruct function rather than through a handle.
    ZelScelResolutionBody copy;
    ASSERT_EQ(&copy, ZelScelResolutionConstructCopy(&copy, record));
    // One use is the record's own, the second is the copy's: the content was not duplicated.
    EXPECT_EQ(2, SchemaTestUseCount(&record->content)) << "a record copy shares its parts";
    ZelScelResolutionDestruct(&copy);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelResolutionConstruct(&h[0], record, a));

    // SCEL is already in scope, so neither the element nor its children carry a declaration.
    EXPECT_EQ("<resolution><width>640</width><height>480</height></resolution>",
              Write_(ZelScelResolutionSerialize, &h[0], "resolution"));
    EXPECT_EQ("<resolution><w>640</w><h>480</h></resolution>",
              Write_(ZelScelResolutionSerialize, &h[0], "resolution", SCEL_, 1));
    // This variant is given the namespace itself and no scope, so the outer element declares it
    // once and the children inherit it.
    EXPECT_EQ("<resolution xmlns=\"" SCEL_ "\"><width>640</width><height>480</height></resolution>",
              TestWritten([&](ZelString* out) {
                  return ZelScelResolutionSerializeWithNamespace(&h[0], "resolution", "", SCEL_, 0, out);
              }));
    // The scope is a foreign namespace and Write_ passes no declaration for the outer element, so
    // width and height each declare SCEL on their own.
    EXPECT_EQ("<resolution><width xmlns=\"" SCEL_ "\">640</width><height xmlns=\"" SCEL_ "\">480</height></resolution>",
              Write_(ZelScelResolutionSerialize, &h[0], "resolution", "urn:other"));

    // A setter detaches: the other holder keeps the old width; the clone is independent of both.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelResolutionConstructCopy(&h[1], &h[0]));
    ASSERT_NE(nullptr, ZelScelResolutionClone(&h[2], &h[0]));
    ASSERT_NE(nullptr, ZelScelResolutionSetWidth(&h[1], 320));
    ASSERT_NE(nullptr, ZelScelResolutionSetUnparsedTextCStr(&h[1], "a=\"b\""));
    // Getters return a pointer to the value, not the value; for an optional member a null pointer
    // means that it is absent.
    EXPECT_EQ(640u, *ZelScelResolutionGetWidth(&h[0]));
    EXPECT_EQ(640u, *ZelScelResolutionGetWidth(&h[2]));
    // The double quotes of the stored text become &quot; inside the attribute. The height of 480
    // came along when the setters separated h[1] from h[0].
    EXPECT_EQ("<r unparsed=\"a=&quot;b&quot;\"><width>320</width><height>480</height></r>",
              Write_(ZelScelResolutionSerialize, &h[1], "r"));
    // The part made by separating still belongs to the allocator of the first one.
    EXPECT_EQ(a, ZelScelResolutionGetAllocator(&h[1]));

    // The unparsed part alone: built empty, its text set, its attribute written, then given to a record.
    ASSERT_NE(nullptr, ZelScelResolutionUnparsedConstructDefault(&h[3], a));
    // With no text set the whole attribute is left out, not written with an empty value.
    EXPECT_EQ("", TestWritten([&](ZelString* out) { return ZelScelResolutionUnparsedSerialize(&h[3], out); }));
    ASSERT_NE(nullptr, ZelScelResolutionUnparsedSetTextCStr(&h[3], "x"));
    // The text begins with a space, so it can be put straight behind an element name.
    EXPECT_EQ(" unparsed=\"x\"",
              TestWritten([&](ZelString* out) { return ZelScelResolutionUnparsedSerialize(&h[3], out); }));
    // Only the attribute part of h[2] is replaced; its width and height stay.
    ASSERT_NE(nullptr, ZelScelResolutionSetUnparsed(&h[2], &h[3]));
    ZelVector<ZelString> raw = {};
    ASSERT_NE(nullptr, ZelVectorConstructDefault(&raw, a));
    ZelString kept = {};
    ASSERT_NE(nullptr, ZelStringConstructCStr(&kept, "<o:k xmlns:o=\"urn:o\"/>", a));
    ASSERT_TRUE(ZelVectorPushBack(&raw, &kept));
    // The vector has its own hold on the text, so the local string can go before the vector is
    // used.
    ZelStringDestruct(&kept);
    ASSERT_NE(nullptr, ZelScelResolutionSetAny(&h[2], &raw));
    // The same holds for the list: the resolution still writes the element after this vector is
    // gone.
    ZelVectorDestruct(&raw);
    // The kept element follows the known children and is written exactly as stored, with its own
    // namespace declaration and no escaping.
    EXPECT_EQ("<r unparsed=\"x\"><width>640</width><height>480</height><o:k xmlns:o=\"urn:o\"/></r>",
              Write_(ZelScelResolutionSerialize, &h[2], "r"));

    // The content part on its own handle.
    ASSERT_NE(nullptr, ZelScelResolutionContentConstruct(&h[4], 1, 2, a));
    // Built from 1 and 2, the content has its second value changed to 3. Written alone it gives
    // just the two children, without an enclosing element.
    ASSERT_NE(nullptr, ZelScelResolutionContentSetHeight(&h[4], 3));
    EXPECT_EQ("<w>1</w><h>3</h>", TestWritten([&](ZelString* out) {
                  return ZelScelResolutionContentSerializeWithNamespace(&h[4], "", "", SCEL_, 1, out);
              }));
}

/* Media groups, their media vectors and the SRTP and key types of the connection. */
TEST_F(ZelSchemaScelFamiliesTest, MediaGroupSrtpAndMasterKeys)
{
    Handles h;
    ASSERT_NE(nullptr, ZelScelMediaGroupConstructDefault(&h[0], a));
    // An empty group is written as an opening and a closing tag, not in the self-closing form.
    EXPECT_EQ("<g></g>", Write_(ZelScelMediaGroupSerialize, &h[0], "g"));
    ASSERT_NE(nullptr, ZelScelMediaConstructCStr(&h[1], 111, "opus", a));
    ZelVector<ZelSharedPtr> media = {}, copy = {};
    ASSERT_NE(nullptr, ZelVectorConstructDefault(&media, a));
    ASSERT_TRUE(ZelVector_ZelSharedPtrPushBack(&media, &h[1]));
    ASSERT_NE(nullptr, ZelVector_ZelScelMediaConstructCopy(&copy, &media));
    // The three holders are h[1], media and copy.
    EXPECT_EQ(3, SchemaTestUseCount(&h[1])) << "vector copies share the handles";
    // Clearing drops the references, so the count falls from 3 to 2, but the vector stays
    // constructed and is filled again by the assign below.
    ZelVector_ZelScelMediaClear(&copy);
    EXPECT_EQ(2, SchemaTestUseCount(&h[1]));
    ASSERT_NE(nullptr, ZelVector_ZelScelMediaAssign(&copy, &media));
    ASSERT_NE(nullptr, ZelScelMediaGroupSetMedia(&h[0], &copy));
    // The group has its own hold on the media by now, so both local vectors can go before it is
    // written.
    ZelVectorDestruct(&copy);
    ZelVectorDestruct(&media);
    // The flag shortens the child element to m, while the attributes id and name keep their full
    // names.
    EXPECT_EQ("<g><m id=\"111\" name=\"opus\"></m></g>", Write_(ZelScelMediaGroupSerialize, &h[0], "g", SCEL_, 1));

    // A master key writes its MKI group's children directly, between key and keyDerivationRate.
    ASSERT_NE(nullptr, ZelScelMasterKeyConstructCStr(&h[2], "s", "k", a));
    // The setters are called in another order than the one written: window size, derivation rate
    // and lifetime here, but lifetime, MKI, rate and window size in the text. The output order is
    // fixed and does not depend on the calls.
    ASSERT_NE(nullptr, ZelScelMasterKeySetReplayWindowSize(&h[2], 64));
    // Zero is a value like another: once set, the rate is written as 0 and not left out.
    ASSERT_NE(nullptr, ZelScelMasterKeySetKeyDerivationRate(&h[2], 0));
    ASSERT_NE(nullptr, ZelScelMasterKeySetLifeTime(&h[2], 31));
    ASSERT_NE(nullptr, ZelScelMasterKeyMkiConstructCStr(&h[3], "1", 4, a));
    // Given an empty name, the group writes its two children without an element around them.
    EXPECT_EQ("<mki>1</mki><len>4</len>", Write_(ZelScelMasterKeyMkiSerialize, &h[3], "", SCEL_, 1));
    ASSERT_NE(nullptr, ZelScelMasterKeySetMki(&h[2], &h[3]));
    const char* longKey = "<keys><salt>s</salt><key>k</key><lifeTime>31</lifeTime><mki>1</mki><length>4</length>"
                          "<keyDerivationRate>0</keyDerivationRate><replayWindowSize>64</replayWindowSize></keys>";
    EXPECT_EQ(longKey, Write_(ZelScelMasterKeySerialize, &h[2], "keys"));
    EXPECT_EQ("<keys><salt>s</salt><k>k</k><lt>31</lt><mki>1</mki><len>4</len><kdr>0</kdr><rws>64</rws></keys>",
              Write_(ZelScelMasterKeySerialize, &h[2], "keys", SCEL_, 1));

    // The clone has a group of its own: changing the original's leaves it.
    ASSERT_NE(nullptr, ZelScelMasterKeyClone(&h[4], &h[2]));
    ASSERT_NE(nullptr, ZelScelMasterKeyMkiSetLength(&h[3], 9));
    // The clone still prints a length of 4 although h[3] now holds 9.
    EXPECT_EQ(longKey, Write_(ZelScelMasterKeySerialize, &h[4], "keys"));

    // SRTP: "keys" has no short name; without keys only the tags.
    ASSERT_NE(nullptr, ZelScelSrtpConstructDefault(&h[5], a));
    // No keys list has been set yet, so there is no keys element at all.
    EXPECT_EQ("<srtp></srtp>", Write_(ZelScelSrtpSerialize, &h[5], "srtp", SCEL_, 1));
    ZelVector<ZelSharedPtr> keys = {};
    ASSERT_NE(nullptr, ZelVectorConstructDefault(&keys, a));
    ASSERT_TRUE(ZelVector_ZelSharedPtrPushBack(&keys, &h[4]));
    ASSERT_NE(nullptr, ZelScelSrtpSetKeys(&h[5], &keys));
    ZelVectorDestruct(&keys);
    // Finding the text at position 0 means that the output starts with it; what follows the salt
    // is not compared. The name stays "keys" although the short names are asked for.
    EXPECT_EQ(0u, Write_(ZelScelSrtpSerialize, &h[5], "srtp", SCEL_, 1).find("<srtp><keys><salt>"));

    // Encryption: an absent mode writes nothing, an empty one an empty element.
    ASSERT_NE(nullptr, ZelScelEncryptionConstructCStr(&h[6], "AES", a));
    EXPECT_EQ("<enc><meth>AES</meth></enc>", Write_(ZelScelEncryptionSerialize, &h[6], "enc", SCEL_, 1));
    // Setting the mode is what makes it present, even with a text of no characters.
    ASSERT_NE(nullptr, ZelScelEncryptionSetModeCStr(&h[6], ""));
    EXPECT_EQ("<enc><meth>AES</meth><mode></mode></enc>", Write_(ZelScelEncryptionSerialize, &h[6], "enc", SCEL_, 1));
    ASSERT_NE(nullptr, ZelScelAuthenticationConstructCStr(&h[7], "HMAC", a));
    ASSERT_NE(nullptr, ZelScelAuthenticationSetTagLength(&h[7], 80));
    // The tag length is optional and is written as tl after the method because it was set.
    EXPECT_EQ("<auth><meth>HMAC</meth><tl>80</tl></auth>",
              Write_(ZelScelAuthenticationSerialize, &h[7], "auth", SCEL_, 1));
}

/* A connection content's clone owns every child it holds; its copy shares them with the source. */
TEST_F(ZelSchemaScelFamiliesTest, ConnectionContentCloneOwnsItsChildrenAndItsCopySharesThem)
{
    Handles h;
    ASSERT_NE(nullptr, ZelScelConnectionContentConstructDefault(&h[0], a));
    ASSERT_NE(nullptr, ZelScelComponentConstructCStr(&h[1], "RTP", a));
    ASSERT_NE(nullptr, ZelScelMediaConstructCStr(&h[2], 96, "opus", a));
    ASSERT_NE(nullptr, ZelScelFeedbackMessageConstructCStr(&h[3], "nack", a));
    ASSERT_NE(nullptr, ZelScelRtpExtensionHeaderConstructCStr(&h[4], "urn:x", 1, a));
    ASSERT_NE(nullptr, ZelScelSrtpConstructDefault(&h[5], a));
    using Setter = ZelVector<ZelSharedPtr>* (*)(ZelSharedPtr*, const ZelVector<ZelSharedPtr>*);
    // The order must match the handles built above, since entry i receives h[1 + i]: component
    // h[1], receiveMedia h[2], feedbackMessages h[3] and extHeaders h[4].
    const Setter setters[] = {ZelScelConnectionContentSetComponent, ZelScelConnectionContentSetReceiveMedia,
                              ZelScelConnectionContentSetFeedbackMessages,
                              ZelScelConnectionContentSetExtHeaders};
    for (int i = 0; i < 4; ++i)
    {
        // A fresh list with one handle serves each turn and is destructed after the setter, so the
        // content has to keep its own hold on the child.
        ZelVector<ZelSharedPtr> one = {};
        ASSERT_NE(nullptr, ZelVectorConstructDefault(&one, a));
        ASSERT_TRUE(ZelVector_ZelSharedPtrPushBack(&one, &h[1 + i]));
        ASSERT_NE(nullptr, setters[i](&h[0], &one));
        ZelVectorDestruct(&one);
    }
    ASSERT_NE(nullptr, ZelScelConnectionContentSetSrtp(&h[0], &h[5]));
    ASSERT_NE(nullptr, ZelScelConnectionContentSetUsernameCStr(&h[0], "u"));
    // Cloning comes after all the setters, because the comparison below needs a filled child in
    // each list.
    ASSERT_NE(nullptr, ZelScelConnectionContentClone(&h[6], &h[0]));

    // The text of a shared child and of a duplicated one is the same, so the records are opened
    // here to compare the addresses of the children.
    const auto* source = static_cast<const ZelScelConnectionContentBody*>(h[0].object);
    const auto* clone = static_cast<const ZelScelConnectionContentBody*>(h[6].object);
    // This copy is no handle and lies outside h, so it needs its own destruct call further down.
    ZelScelConnectionContentBody copy;
    ASSERT_EQ(&copy, ZelScelConnectionContentConstructCopy(&copy, source));
    const struct
    {
        const char* what;
        // A pointer to member names a list without naming a record, which lets one loop look at
        // the same list in source, clone and copy.
        const ZelVector<ZelSharedPtr> ZelScelConnectionContentBody::*member;
    } lists[] = {{"component", &ZelScelConnectionContentBody::component},
                 {"receiveMedia", &ZelScelConnectionContentBody::receiveMedia},
                 {"feedbackMessages", &ZelScelConnectionContentBody::feedbackMessages},
                 {"extHeaders", &ZelScelConnectionContentBody::extHeaders}};
    for (const auto& l : lists)
    {
        // Checked with ASSERT because the next two lines read the first item, which an empty list
        // would not have.
        ASSERT_EQ(1, (source->*l.member).end - (source->*l.member).begin) << l.what;
        // Different objects behind the first items show that the clone made its own child.
        EXPECT_NE((source->*l.member).begin->object, (clone->*l.member).begin->object) << l.what;
        // The same object behind both shows that the copy only took another reference.
        EXPECT_EQ((source->*l.member).begin->object, (copy.*l.member).begin->object) << l.what;
    }
    // SRTP is a single handle and not a list, so the loop cannot cover it.
    EXPECT_NE(source->srtp.object, clone->srtp.object);
    EXPECT_EQ(source->srtp.object, copy.srtp.object);
    ZelScelConnectionContentDestruct(&copy);
    // Separate children must still hold equal values: original and clone give the same text.
    EXPECT_EQ(Write_(ZelScelConnectionContentSerialize, &h[0], "c"),
              Write_(ZelScelConnectionContentSerialize, &h[6], "c"));
}

TEST_F(ZelSchemaScelFamiliesTest, ReceiveSourceAttrsAndSharedParams)
{
    Handles h;
    // The source id is required and is written even when it is 0; enabled is absent until it is
    // set.
    ASSERT_NE(nullptr, ZelScelReceiveSourceConstruct(&h[0], 0, a));
    EXPECT_EQ("<rxsrc><sid>0</sid></rxsrc>", Write_(ZelScelReceiveSourceSerialize, &h[0], "rxsrc", SCEL_, 1));
    // Setting 0 makes the attribute present with the value false, which differs from leaving it
    // out.
    ASSERT_NE(nullptr, ZelScelReceiveSourceSetEnabled(&h[0], 0));
    EXPECT_EQ("<r enabled=\"false\"><sourceId>0</sourceId></r>", Write_(ZelScelReceiveSourceSerialize, &h[0], "r"));

    // The params body is shared with the handle given until either side changes it.
    ASSERT_NE(nullptr, ZelProtocolShowParametersConstruct(&h[1], a));
    ASSERT_NE(nullptr, ZelScelReceiveSourceSetParams(&h[0], &h[1]));
    // Equal object pointers show that the setter stored a reference to the same body, not a copy.
    EXPECT_EQ(ZelScelReceiveSourceGetParams(&h[0])->object, h[1].object);
    ASSERT_NE(nullptr, ZelScelReceiveSourceClone(&h[2], &h[0]));
    // Cloning goes down into the params, so h[2] has a body of its own even before anything
    // changes.
    EXPECT_NE(ZelScelReceiveSourceGetParams(&h[2])->object, h[1].object);
    // The change is made through h[1], so h[1] moves to a new body and h[0] keeps the one both
    // had.
    ASSERT_NE(nullptr, ZelProtocolShowParametersSetFramesPerSec(&h[1], 30));
    EXPECT_NE(ZelScelReceiveSourceGetParams(&h[0])->object, h[1].object) << "a change detaches the changed side";

    // The attribute part alone starts with nothing present.
    ASSERT_NE(nullptr, ZelScelReceiveSourceAttrsConstruct(&h[3], a));
    EXPECT_EQ("", TestWritten([&](ZelString* out) { return ZelScelReceiveSourceAttrsSerialize(&h[3], out); }));
    ASSERT_NE(nullptr, ZelScelReceiveSourceAttrsSetUnparsedTextCStr(&h[3], "u"));
    ASSERT_NE(nullptr, ZelScelReceiveSourceAttrsSetEnabled(&h[3], 1));
    // The unparsed text was set first but is written last, because the attribute order is fixed.
    EXPECT_EQ(" enabled=\"true\" unparsed=\"u\"",
              TestWritten([&](ZelString* out) { return ZelScelReceiveSourceAttrsSerialize(&h[3], out); }));
    ASSERT_NE(nullptr, ZelScelReceiveSourceSetAttrs(&h[2], &h[3]));
    // Only the opening tag is compared here; h[2] has children after it that are no concern of
    // this check.
    EXPECT_EQ(0u, Write_(ZelScelReceiveSourceSerialize, &h[2], "r").find("<r enabled=\"true\" unparsed=\"u\">"));
}

TEST_F(ZelSchemaScelFamiliesTest, ExtensionItemsBodyCommandAndAlgorithm)
{
    Handles h;
    ASSERT_NE(nullptr, ZelScelAlgorithmConstructCStr(&h[0], "al", a));
    // An algorithm needs just its id; with no content it still has both tags.
    EXPECT_EQ("<algorithm id=\"al\"></algorithm>", Write_(ZelScelAlgorithmSerialize, &h[0], "algorithm"));

    // The command text comes first and the id second, although the id is written first, as an
    // attribute.
    ASSERT_NE(nullptr, ZelScelBodyConstructCStr(&h[1], "a<b", "b1", a));
    ZelVector<ZelString> raw = {};
    ASSERT_NE(nullptr, ZelVectorConstructDefault(&raw, a));
    ZelString kept = {};
    // This text already contains an entity. It must come out unchanged, while the < in the command
    // is escaped on writing; escaping both would turn &lt; into &amp;lt;.
    ASSERT_NE(nullptr, ZelStringConstructCStr(&kept, "<o:y xmlns:o=\"urn:o\">&lt;</o:y>", a));
    ASSERT_TRUE(ZelVectorPushBack(&raw, &kept));
    ZelStringDestruct(&kept);
    ASSERT_NE(nullptr, ZelScelBodySetAny(&h[1], &raw));
    ZelVectorDestruct(&raw);
    // "command" has no short name.
    EXPECT_EQ("<body id=\"b1\"><command>a&lt;b</command><o:y xmlns:o=\"urn:o\">&lt;</o:y></body>",
              Write_(ZelScelBodySerialize, &h[1], "body", SCEL_, 1));

    // Setting the id through a shared handle leaves the other holder's id.
    ASSERT_NE(nullptr, ZelScelExtCommandConstructCStr(&h[2], "c", a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelExtCommandConstructCopy(&h[3], &h[2]));
    ASSERT_NE(nullptr, ZelScelExtCommandSetIdCStr(&h[3], "d"));
    // The first holder still has "c", so the setter separated h[3] before it wrote "d".
    EXPECT_EQ("<command id=\"c\"></command>", Write_(ZelScelExtCommandSerialize, &h[2], "command"));
    EXPECT_EQ("<command id=\"d\"></command>", Write_(ZelScelExtCommandSerialize, &h[3], "command"));

    // Records built bare, then wrapped.
    ZelScelBodyBody* body = ZelScelBodyCreateWithValues("go", "b2", a);
    ASSERT_NE(nullptr, body);
    // From here on h[4] owns the record, and the handle functions can be used on it.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelBodyConstruct(&h[4], body, a));
    EXPECT_EQ("<body id=\"b2\"><command>go</command></body>", Write_(ZelScelBodySerialize, &h[4], "body"));
    ASSERT_NE(nullptr, ZelScelBodyAttrsConstructCStr(&h[5], "b3", a));
    // The attribute part is exchanged as a whole: the id goes from b2 to b3 and the command stays.
    ASSERT_NE(nullptr, ZelScelBodySetAttrs(&h[4], &h[5]));
    EXPECT_EQ("<body id=\"b3\"><command>go</command></body>", Write_(ZelScelBodySerialize, &h[4], "body"));
}

/* Records built bare by their default constructors, and an extension built around a list of items. */
TEST_F(ZelSchemaScelFamiliesTest, DefaultRecordsAndExtensionsBuiltFromItems)
{
    Handles h;
    // Returns a record without a handle, so it has to be wrapped before it can be written or
    // released like the others.
    ZelScelReceiveSourceBody* source = ZelScelReceiveSourceConstructDefault(a);
    ASSERT_NE(nullptr, source);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelReceiveSourceConstruct(&h[0], source, a));
    // The outer name is simply the one passed in. Of the members only the required id appears,
    // with its default of 0.
    EXPECT_EQ("<receiveSources><sourceId>0</sourceId></receiveSources>",
              Write_(ZelScelReceiveSourceSerialize, &h[0], "receiveSources"));
    // Switching one holder off copies the record and its attributes, not its content.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelReceiveSourceConstructCopy(&h[4], &h[0]));
    ASSERT_NE(nullptr, ZelScelReceiveSourceSetEnabled(&h[4], 0));
    EXPECT_EQ(ZelScelReceiveSourceGetContent(&h[0])->object, ZelScelReceiveSourceGetContent(&h[4])->object);
    EXPECT_NE(ZelScelReceiveSourceGetAttrs(&h[0])->object, ZelScelReceiveSourceGetAttrs(&h[4])->object);
    // A null pointer says that h[0] has no such attribute, which is not the same as a stored
    // false.
    EXPECT_EQ(nullptr, ZelScelReceiveSourceGetEnabled(&h[0]));
    EXPECT_EQ("<rxsrc enabled=\"false\"><sid>0</sid></rxsrc>",
              Write_(ZelScelReceiveSourceSerialize, &h[4], "rxsrc", SCEL_, 1));

    // Records whose parts are all defaults write their empty members alone.
    auto written = [&](auto* body, auto wrap, Writer write, ZelSharedPtr* handle, const char* name)
    {
        // The null check comes before the wrapping, so a failed build shows up as a text mismatch
        // and not as a crash. The text is made a std::string because both returns of the lambda
        // must have the same type.
        if (body == nullptr || wrap(handle, body, a) == nullptr)
            return std::string("(not built)");
        return Write_(write, handle, name);
    };
    // Required members appear even when they are empty: here the value element has no text.
    EXPECT_EQ("<address><value></value></address>",
              written(ZelScelAddressConstructDefault(a), ZelSharedPtr_ZelScelAddressConstruct, ZelScelAddressSerialize,
                      &h[5], "address"));
    EXPECT_EQ("<media id=\"0\" name=\"\"></media>",
              written(ZelScelMediaConstructDefault(a), ZelSharedPtr_ZelScelMediaConstruct, ZelScelMediaSerialize,
                      &h[6], "media"));
    EXPECT_EQ("<body id=\"\"><command></command></body>",
              written(ZelScelBodyConstructDefault(a), ZelSharedPtr_ZelScelBodyConstruct, ZelScelBodySerialize, &h[7],
                      "body"));

    ZelScelRtpExtensionHeaderBody* header = ZelScelRtpExtensionHeaderConstructDefault(a);
    ASSERT_NE(nullptr, header);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelRtpExtensionHeaderConstruct(&h[1], header, a));
    // The short-names flag does not touch the outer name: "extHeaders" stays as given although a
    // connection writes this child as eh.
    EXPECT_EQ("<extHeaders><uri></uri><id>0</id></extHeaders>",
              Write_(ZelScelRtpExtensionHeaderSerialize, &h[1], "extHeaders", SCEL_, 1));
    // Direction 3 is the last one with a name and gives "inactive"; 4 gives the error text checked
    // further down.
    ASSERT_NE(nullptr, ZelScelRtpExtensionHeaderSetDirection(&h[1], 3));
    EXPECT_EQ("<eh direction=\"inactive\"><uri></uri><id>0</id></eh>",
              Write_(ZelScelRtpExtensionHeaderSerialize, &h[1], "eh"));

    // A body, a kept element and an empty item: the empty one writes nothing.
    ZelVector<ZelSharedPtr> items = {};
    ASSERT_NE(nullptr, ZelVectorConstructDefault(&items, a));
    ASSERT_NE(nullptr, ZelScelBodyConstructCStr(&h[2], "info", "b1", a));
    // One handle builds all three items. It is destructed after each push, which drops the test's
    // own hold and leaves the list's, and is then constructed again.
    ZelSharedPtr item = {};
    ASSERT_NE(nullptr, ZelScelExtensionContentConstructBody(&item, &h[2], a));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ZelSharedPtrDestruct(&item);
    ASSERT_NE(nullptr, ZelScelExtensionContentConstructUnparsedCStr(&item, "<x:y xmlns:x=\"urn:x\">&lt;</x:y>", a));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ZelSharedPtrDestruct(&item);
    ASSERT_NE(nullptr, ZelScelExtensionContentConstructDefault(&item, a));
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ZelSharedPtrDestruct(&item);
    // The vector overload builds the extension and stores the list in one call.
    ASSERT_NE(nullptr, ZelScelExtensionConstruct(&h[3], &items, a));
    const ZelVector<ZelSharedPtr>* held = ZelScelExtensionGetContent(&h[3]);
    ASSERT_NE(nullptr, held);
    // The size is asserted first because the loop below reads three items from both lists.
    ASSERT_EQ(3u, ZelVectorSize(held));
    // A different start address shows separate storage, so destructing items below does not take
    // the list away from the extension.
    EXPECT_NE(items.begin, held->begin) << "the record holds its own list";
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(items.begin[i].object, held->begin[i].object) << "the items are shared";
    ZelVectorDestruct(&items);
    // Three items went in but two elements come out, in the order in which they were pushed.
    EXPECT_EQ("<ext><body id=\"b1\"><command>info</command></body><x:y xmlns:x=\"urn:x\">&lt;</x:y></ext>",
              Write_(ZelScelExtensionSerialize, &h[3], "ext", SCEL_, 1));

    // Kinds 1 to 4 have names. Both 0, just below them, and 7, beyond them, fall back to the same
    // text.
    const struct
    {
        int32_t kind;
        const char* name;
    } kinds[] = {{0, "Unknown enum"}, {1, "body"},     {2, "command"},
                 {3, "algorithm"},    {4, "unparsed"}, {7, "Unknown enum"}};
    for (const auto& k : kinds)
        EXPECT_STREQ(k.name, ZelScelExtensionContentGetKindName(k.kind)) << k.kind;
    EXPECT_STREQ("ERROR!", ZelScelDirectionToString(4));

    // A setter replaces the value and the kind together: a raw text goes, a command handle is let go.
    ZelSharedPtr command = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelExtCommandConstructDefault(&command, a));
    ASSERT_NE(nullptr, ZelScelExtensionContentConstructUnparsedCStr(&item, "<raw/>", a));
    // Replaces the raw text by a body, so the kind becomes 1 and asking for the unparsed text must
    // give a null pointer, not the old text.
    ASSERT_NE(nullptr, ZelScelExtensionContentSetBody(&item, &h[2]));
    EXPECT_EQ(1u, ZelScelExtensionContentGetKind(&item));
    EXPECT_EQ(nullptr, ZelScelExtensionContentGetUnparsed(&item));
    ASSERT_NE(nullptr, ZelScelExtensionContentSetCommand(&item, &command));
    // One use is the local handle, the other is the item's.
    EXPECT_EQ(2, SchemaTestUseCount(&command));
    ASSERT_NE(nullptr, ZelScelExtensionContentSetUnparsedCStr(&item, "<raw/>"));
    EXPECT_EQ(4u, ZelScelExtensionContentGetKind(&item));
    // Back to the local handle alone, so replacing a value also releases the reference it held.
    EXPECT_EQ(1, SchemaTestUseCount(&command)) << "the item let its command go";
    EXPECT_EQ("<raw/>", TestText(ZelScelExtensionContentGetUnparsed(&item)));
    ZelSharedPtrDestruct(&item);
    ZelSharedPtrDestruct(&command);

    // Whichever allocation fails, the extension is built whole or not at all.
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            // All three start empty, so the destruct calls at the end can run no matter which step
            // failed.
            ZelVector<ZelSharedPtr> list = {};
            ZelSharedPtr one = {}, extension = {};
            bool done = false;
            // The chain stops at the first step that fails, and done then stays false.
            if (ZelVectorConstructDefault(&list, allocator.get()) != NULL &&
                ZelScelExtensionContentConstructBody(&one, &h[2], allocator.get()) != NULL &&
                ZelVectorPushBack(&list, &one) &&
                ZelScelExtensionConstruct(&extension, &list, allocator.get()) != NULL)
            {
                done = ZelVectorSize(ZelScelExtensionGetContent(&extension)) == 1;
                // Destructed only on success: when the constructor fails it has already taken the
                // extension down itself.
                ZelSharedPtrDestruct(&extension);
            }
            ZelSharedPtrDestruct(&one);
            ZelVectorDestruct(&list);
            // Tells the sweep whether this round built the complete extension.
            return done;
        },
        3);
}
/* A connection's attributes: the required ones always, in order; "optional" by presence, not by value; the
   kept text as it is but for a double quote, which would end the attribute early. */
TEST_F(ZelSchemaScelFamiliesTest, ConnectionAttributesInOrderAndByPresence)
{
    Handles h;
    // The arguments are id 3, the type text and profile 1, which is written as AVPF. The type
    // holds characters that have to be escaped.
    ASSERT_NE(nullptr, ZelScelConnectionConstructCStr(&h[0], 3, "a<&", 1, a));
    // Holds the handles by reference, so each call writes the state of h[0] at that moment and can
    // be repeated after the setters.
    const auto element = [&] {
        return TestWritten([&](ZelString* out) {
            return ZelScelConnectionSerializeWithNamespace(&h[0], "connections", "", SCEL_, 0, out);
        });
    };
    // This part is common to both expected texts, since the setters below change neither the id
    // nor the type.
    const std::string open = "<connections xmlns=\"" SCEL_ "\" id=\"3\" type=\"a&lt;&amp;\"";
    EXPECT_EQ(open + " profile=\"AVPF\"></connections>", element());
    // Taken before the changes, so h[1] can show at the end that it still has the first state.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelConnectionConstructCopy(&h[1], &h[0]));
    ASSERT_NE(nullptr, ZelScelConnectionSetOptional(&h[0], 0));
    ASSERT_NE(nullptr, ZelScelConnectionSetUnparsedTextCStr(&h[0], "x=\"1\" &y"));
    // Profile 2 is outside the list of names, and the attribute is then written with an empty
    // value instead of being dropped.
    ASSERT_NE(nullptr, ZelScelConnectionSetProfile(&h[0], 2));
    // The two texts are treated differently: & becomes &amp; in type, but stays as it is in
    // unparsed, where just the quotes are replaced.
    EXPECT_EQ(open + " profile=\"\" optional=\"false\" unparsed=\"x=&quot;1&quot; &y\"></connections>", element());
    // The short-names flag names the children only; the other holder keeps its attributes.
    ASSERT_NE(nullptr, ZelScelConnectionSetUsernameCStr(&h[0], "u"));
    // A second call replaces the first name, so a single un element with "v" is expected.
    ASSERT_NE(nullptr, ZelScelConnectionSetUsernameCStr(&h[0], "v"));
    EXPECT_EQ("<con id=\"3\" type=\"a&lt;&amp;\" profile=\"\" optional=\"false\" unparsed=\"x=&quot;1&quot; &y\">"
              "<un>v</un></con>",
              Write_(ZelScelConnectionSerialize, &h[0], "con", SCEL_, 1));
    // No optional, no unparsed text, no username and the old profile: none of the changes to h[0]
    // reached this holder.
    EXPECT_EQ("<con id=\"3\" type=\"a&lt;&amp;\" profile=\"AVPF\"></con>",
              Write_(ZelScelConnectionSerialize, &h[1], "con"));
}
/* Transport elements: a mode outside its list is an empty attribute, mode and profile texts match
   whole, and the short-names flag renames a connection's children but none of its attributes. */
TEST_F(ZelSchemaScelFamiliesTest, TransportModesProfilesAndShortChildNames)
{
    Handles h;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelAddressConstructDefault(&h[0], a));
    // Mode 3 is not in the list. The attribute is present because it was set, but there is no name
    // to put into it.
    ASSERT_NE(nullptr, ZelScelAddressSetConnectionMode(&h[0], 3));
    EXPECT_EQ("<address connectionMode=\"\"><value></value></address>", Write_(ZelScelAddressSerialize, &h[0], "address"));
    // Mode 2 is valid and replaces the earlier value, so the attribute now has its text.
    ASSERT_NE(nullptr, ZelScelAddressSetConnectionMode(&h[0], 2));
    ASSERT_NE(nullptr, ZelScelAddressSetDefaultAddr(&h[0], 1));
    EXPECT_EQ("<address connectionMode=\"Simultaneous Open\" defaultAddr=\"true\"><value></value></address>",
              Write_(ZelScelAddressSerialize, &h[0], "address"));

    const struct
    {
        // Both parsers share this signature, so modes and profiles can stand in one table.
        uint32_t* (*from)(uint32_t*, const ZelString*);
        const char* text;
        // The number 9 is no result of either parser, so it can mark the inputs that must not
        // match. For example "AVP" gives 0, while "AVP " with its trailing space gives no match.
        uint32_t expected; /* 9: left as it was, and no pointer back */
    } texts[] = {
        {ZelScelConnectionModeFromString, "Simultaneous Open", 2}, {ZelScelConnectionModeFromString, "SimultaneousOpen", 9},
        {ZelScelConnectionModeFromString, "passive", 9},           {ZelScelConnectionModeFromString, "Active", 0},
        {ZelScelProfileFromString, "AVPF", 1},                     {ZelScelProfileFromString, "AVP", 0},
        {ZelScelProfileFromString, "AVP ", 9},
    };
    for (const auto& c : texts)
    {
        ZelString text;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&text, c.text, a));
        // Preset to 9 so that an untouched value can be told from a written one; a starting value
        // of 0 would look like "Active" or "AVP".
        uint32_t value = 9;
        // On a match the parser returns the address it was given, otherwise a null pointer.
        EXPECT_EQ(c.expected == 9 ? nullptr : &value, c.from(&value, &text)) << c.text;
        EXPECT_EQ(c.expected, value) << c.text;
        ZelStringDestruct(&text);
    }
    // The text function gives an error word for profile 2, whereas the attribute writer in the
    // test above leaves the value empty.
    EXPECT_STREQ("ERROR!", ZelScelProfileToString(2));

    ASSERT_NE(nullptr, ZelScelConnectionConstructCStr(&h[1], 1, "audio", 1, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelRtpExtensionHeaderConstructDefault(&h[2], a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelFeedbackMessageConstructDefault(&h[3], a));
    ZelVector<ZelSharedPtr> headers, messages;
    ZelVectorConstructDefault(&headers, a);
    ZelVectorConstructDefault(&messages, a);
    ASSERT_TRUE(ZelVectorPushBack(&headers, &h[2]));
    ASSERT_TRUE(ZelVectorPushBack(&messages, &h[3]));
    // Messages are set before headers and also come first in the text below, as fbmsg and then eh.
    ASSERT_NE(nullptr, ZelScelConnectionSetFeedbackMessages(&h[1], &messages));
    ASSERT_NE(nullptr, ZelScelConnectionSetExtHeaders(&h[1], &headers));
    // The outer attributes id, type and profile keep their full names under the flag, while both
    // lists and the nm child use short ones.
    EXPECT_EQ("<con id=\"1\" type=\"audio\" profile=\"AVPF\"><fbmsg><nm></nm></fbmsg><eh><uri></uri><id>0</id></eh></con>",
              Write_(ZelScelConnectionSerialize, &h[1], "con", SCEL_, 1));
    ZelVectorDestruct(&headers);
    ZelVectorDestruct(&messages);
}
/* Records made from their required values carry nothing else; the master key's short names stay
   unqualified under the SCEL namespace and declare it anywhere else. */
TEST_F(ZelSchemaScelFamiliesTest, CreatesHoldOnlyTheirRequiredMembers)
{
    Handles h;
    // Kept as a bare record at first, so that its parts can be read directly before a handle takes
    // it over.
    ZelScelConnectionBody* connection = ZelScelConnectionCreateWithValues(7, "udp", 1, a);
    ASSERT_NE(nullptr, connection);
    // Neither part is a null handle even though no optional value was given; the asserts below
    // confirm this before anything is read through them.
    const auto* attrs = static_cast<const ZelScelConnectionAttrsBody*>(connection->attrs.object);
    const auto* content = static_cast<const ZelScelConnectionContentBody*>(connection->content.object);
    ASSERT_NE(nullptr, attrs);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(7u, attrs->id);
    EXPECT_STREQ("udp", ZelStringCStr(&attrs->type));
    EXPECT_EQ(1u, attrs->profile);
    // The presence word covers optional members only: id, type and profile are set, yet it is 0.
    EXPECT_EQ(0u, attrs->presence);
    EXPECT_EQ(0u, content->presence);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelConnectionConstruct(&h[0], connection, a));

    // Made without any values, so the two required texts, salt and key, exist but are empty.
    ZelScelMasterKeyBody* key = ZelScelMasterKeyCreate(a);
    ASSERT_NE(nullptr, key);
    const auto* keyContent = static_cast<const ZelScelMasterKeyContentBody*>(key->content.object);
    ASSERT_NE(nullptr, keyContent);
    EXPECT_EQ(0u, ZelStringLength(&keyContent->salt));
    EXPECT_EQ(0u, ZelStringLength(&keyContent->key));
    EXPECT_EQ(0u, keyContent->presence);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelMasterKeyConstruct(&h[1], key, a));
    ASSERT_NE(nullptr, ZelScelMasterKeySetKeyDerivationRate(&h[1], 24));
    // The text is searched and not compared whole, because only the form of the kdr element
    // matters here.
    const std::string plain = Write_(ZelScelMasterKeySerialize, &h[1], "k", SCEL_, 1);
    EXPECT_NE(std::string::npos, plain.find("<kdr>24</kdr>")) << plain;
    // The same key under a foreign scope: now the short-named child has to declare SCEL itself.
    const std::string other = Write_(ZelScelMasterKeySerialize, &h[1], "k", "urn:other", 1);
    EXPECT_NE(std::string::npos, other.find("<kdr xmlns=\"" SCEL_ "\">24</kdr>")) << other;

    /* SRTP has no required member: from its values it is the default record, both parts in place. */
    ZelScelSrtpBody* srtp = ZelScelSrtpCreateWithValues(a);
    ASSERT_NE(nullptr, srtp);
    // Both parts are asserted before their presence words are read through the object pointers.
    ASSERT_NE(nullptr, srtp->content.object);
    ASSERT_NE(nullptr, srtp->attrs.object);
    EXPECT_EQ(0u, static_cast<const ZelScelSrtpContentBody*>(srtp->content.object)->presence);
    EXPECT_EQ(0u, static_cast<const ZelScelSrtpUnparsedBody*>(srtp->attrs.object)->presence);
    // Wrapped after the inspection, so that h releases the record at the end together with the
    // other two.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelSrtpConstruct(&h[2], srtp, a));
    EXPECT_EQ("<srtp></srtp>", Write_(ZelScelSrtpSerialize, &h[2], "srtp", SCEL_, 1));
}
} // namespace QUILO_UNITY_ID
} // namespace
