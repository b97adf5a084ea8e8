/*
 * Checks the room's user element from both sides: documents are parsed and written back, and
 * values are built from parts and compared with exact text. An x element holds a list of entries,
 * each wrapping one kind of content such as an item or a status, and the list order is the order
 * written. Much of the attention goes to ranks, where an unknown text must stay distinct from code
 * 0, and to the status, whose memory layout and copying are pinned as well. The XML module is
 * initialised around each test.
 */
#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "http://jabber.org/protocol/muc#user"

// Writes a whole x element with options 0; the parts tested alone call their own serializers
// instead.
std::string Written_(const ZelSharedPtr* x)
{
    return TestWritten([&](ZelString* out) { return ZelXmppMucUserXSerialize(x, 0, out); });
}

// Gives null both when x has no entry list and when i is past its end, so tests can assert on one
// result. The pointer leads into the list of x and is not released by the caller.
const ZelSharedPtr* Entry_(const ZelSharedPtr* x, size_t i)
{
    const ZelVector<ZelSharedPtr>* entries = ZelXmppMucUserElementGetEntries(x);
    return entries != nullptr && i < ZelVectorSize(entries) ? &entries->begin[i] : nullptr;
}

class ZelSchemaXmppMucUserTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Occupant presences (110, 201, 307 among them), invitations, declines and destruction. */
TEST_F(ZelSchemaXmppMucUserTest, PublishedExamplesRoundTrip)
{
    EXPECT_EQ(54, ExpectExamplesRoundTrip(
                      QUILO_TEST_DATA_DIR "/xep-0045-user.txt", QUILO_SCHEMA_DIR "/XmppMucUser.xsd",
                      [](const char* text)
                      { return ZelXmppMucUserXParseCStr(text, 0, ZelAllocatorGetDefault()); },
                      Written_, ZelXmppMucUserXDelete));
}

/* An invitation that asks to continue a conversation's thread is read whole and written back with
   it: a peer's invitation must not be lost for it. */
TEST_F(ZelSchemaXmppMucUserTest, AnInvitationThatContinuesAThreadIsRead)
{
    const char* doc = "<x xmlns='" NS_ "'><invite from='crone1@shakespeare.lit/desktop'><reason>Hey</reason>"
                      "<continue thread='e0ffe42b'/></invite></x>";
    ZelSharedPtr* x = ZelXmppMucUserXParseCStr(doc, 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, x);
    ASSERT_NE(nullptr, Entry_(x, 0));
    const std::string written = Written_(x);
    // Looks for the two parts that matter instead of the whole text, so attribute order and
    // quoting elsewhere do not affect this test.
    EXPECT_NE(std::string::npos, written.find("<reason>Hey</reason>")) << written;
    EXPECT_NE(std::string::npos, written.find("thread=\"e0ffe42b\"")) << written;
    ZelXmppMucUserXDelete(x);
}

/* What the room service sends when it removes someone: a status, then the item with actor and reason. */
TEST_F(ZelSchemaXmppMucUserTest, KickIsWrittenInEntryOrder)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr actor, item, status, itemEntry, statusEntry, x;
    ASSERT_NE(nullptr, ZelXmppMucUserActorConstruct(&actor, 0, a));
    ASSERT_NE(nullptr, ZelXmppMucUserActorSetNickCStr(&actor, "Fluellen"));
    ASSERT_NE(nullptr, ZelXmppMucUserItemConstruct(&item, a));
    // Role and affiliation number their literals differently: none is 1 as a role but 2 as an
    // affiliation, which is why two different codes both come out as none below.
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetRole(&item, 1));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetJidCStr(&item, "pistol@shakespeare.lit"));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetAffiliation(&item, 2));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetActor(&item, &actor));
    // Holds the characters that need care in XML text: the ampersand and the opening bracket are
    // written as entities, the closing bracket stays as it is.
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetReasonCStr(&item, "Avaunt & <go>"));
    ASSERT_NE(nullptr, ZelXmppMucUserStatusConstruct(&status, 307, a));
    // The list takes entries, not bare parts, so the status and the item are each wrapped in a
    // choice first.
    ASSERT_NE(nullptr, ZelXmppMucUserChoiceConstructStatus(&statusEntry, &status, a));
    ASSERT_NE(nullptr, ZelXmppMucUserChoiceConstructItem(&itemEntry, &item, a));
    ZelVector<ZelSharedPtr> entries;
    ZelVectorConstructDefault(&entries, a);
    // Pushed before the item, and written before it too; the writer keeps list order and does not
    // sort by kind.
    ASSERT_TRUE(ZelVectorPushBack(&entries, &statusEntry));
    ASSERT_TRUE(ZelVectorPushBack(&entries, &itemEntry));
    ASSERT_NE(nullptr, ZelXmppMucUserElementConstruct(&x, a));
    /* The entries are present only once given. */
    EXPECT_EQ(0u, ZelXmppMucUserElementGetPresence(&x));
    EXPECT_EQ(nullptr, ZelXmppMucUserElementGetEntries(&x));
    EXPECT_EQ("<x xmlns=\"" NS_ "\"></x>", Written_(&x));
    ASSERT_NE(nullptr, ZelXmppMucUserElementSetEntries(&x, &entries));
    // Setting the list turns the presence value from 0 to 1, matching the getter that gave null
    // before.
    EXPECT_EQ(1u, ZelXmppMucUserElementGetPresence(&x));
    // The attributes were set as role, jid, affiliation but are written as affiliation, jid, role,
    // so the order of setter calls does not show in the text.
    EXPECT_EQ("<x xmlns=\"" NS_ "\"><status code=\"307\"></status>"
              "<item affiliation=\"none\" jid=\"pistol@shakespeare.lit\" role=\"none\"><actor "
              "nick=\"Fluellen\"></actor>"
              "<reason>Avaunt &amp; &lt;go></reason></item></x>",
              Written_(&x));
    ZelVectorDestruct(&entries);
    for (ZelSharedPtr* p : {&x, &itemEntry, &statusEntry, &status, &item, &actor})
        ZelSharedPtrDestruct(p);
}

TEST_F(ZelSchemaXmppMucUserTest, MemberParticipantWritesExactlyTwoAttributes)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr item;
    ASSERT_NE(nullptr, ZelXmppMucUserItemConstruct(&item, a));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetRole(&item, 2));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetAffiliation(&item, 1));
    // An item is written here without its x parent, so the element name and the namespace are
    // passed in. The jid and nick that were never set leave no trace.
    EXPECT_EQ("<item xmlns=\"" NS_ "\" affiliation=\"member\" role=\"participant\"></item>",
              TestWritten([&](ZelString* out)
                          { return ZelXmppMucUserItemSerializeNs(&item, "item", NULL, NS_, 0, out); }));
    ZelSharedPtrDestruct(&item);
}

/* Codes outside the lists are written as empty values, and text inside continue changes nothing. */
TEST_F(ZelSchemaXmppMucUserTest, OutsideCodesWriteEmptyAndContinueIgnoresItsText)
{
    ZelSharedPtr item;
    ASSERT_NE(nullptr, ZelXmppMucUserItemConstruct(&item, ZelAllocatorGetDefault()));
    // The first codes past each list: affiliations end at 4 and roles at 3. A code that was set
    // but has no literal still writes its attribute, with an empty value, while an attribute never
    // set is left out.
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetAffiliation(&item, 5));
    ASSERT_NE(nullptr, ZelXmppMucUserItemSetRole(&item, 4));
    EXPECT_EQ("<item xmlns=\"" NS_ "\" affiliation=\"\" role=\"\"></item>",
              TestWritten([&](ZelString* out)
                          { return ZelXmppMucUserItemSerializeNs(&item, "item", NULL, NS_, 0, out); }));
    ZelSharedPtrDestruct(&item);

    // Runs once with no text and once with some; both must give the same value and the same
    // output.
    for (const char* inside : {"", "junk"})
    {
        SCOPED_TRACE(inside);
        const std::string doc = std::string("<x xmlns='" NS_ "'><item role='none'><continue>") + inside +
                                "</continue></item></x>";
        ZelSharedPtr* x = ZelXmppMucUserXParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, x);
        ASSERT_NE(nullptr, Entry_(x, 0));
        const ZelSharedPtr* parsed = ZelXmppMucUserChoiceGetItem(Entry_(x, 0));
        ASSERT_NE(nullptr, parsed);
        ASSERT_NE(nullptr, ZelXmppMucUserItemGetContinue(parsed));
        EXPECT_EQ(ZEL_XSD_EMPTY, *ZelXmppMucUserItemGetContinue(parsed));
        EXPECT_EQ("<x xmlns=\"" NS_ "\"><item role=\"none\"><continue></continue></item></x>", Written_(x));
        ZelXmppMucUserXDelete(x);
    }
}

/* An affiliation or role the list does not hold, in any spelling, never grants a rank: it stays absent. */
TEST_F(ZelSchemaXmppMucUserTest, UnknownOrMissingRankIsAbsent)
{
    // In turn: a word in neither list, the right words in the wrong case, empty values, stray
    // spaces at one end, and no attributes at all.
    const char* texts[] = {"affiliation='superowner' role='superowner'",
                           "affiliation='Owner' role='Moderator'", "affiliation='' role=''",
                           "affiliation='admin ' role=' moderator'", ""};
    for (const char* attrs : texts)
    {
        SCOPED_TRACE(attrs);
        // The nick shows that the item itself survives: just the unreadable attributes drop out,
        // and the rest is written back.
        const std::string doc = std::string("<x xmlns='" NS_ "'><item ") + attrs + " nick='n'/></x>";
        ZelSharedPtr* x = ZelXmppMucUserXParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, x);
        const ZelSharedPtr* entry = Entry_(x, 0);
        ASSERT_NE(nullptr, entry);
        // Kind 4 is an item; it is asserted first because the item getter is used on this entry
        // next.
        ASSERT_EQ(4, ZelXmppMucUserChoiceGetKind(entry));
        const ZelSharedPtr* item = ZelXmppMucUserChoiceGetItem(entry);
        // Absence is a null pointer and not a code, because 0 already means admin here and
        // moderator for the role. Callers must test the pointer before reading through it.
        EXPECT_EQ(nullptr, ZelXmppMucUserItemGetAffiliation(item));
        EXPECT_EQ(nullptr, ZelXmppMucUserItemGetRole(item));
        EXPECT_EQ("<x xmlns=\"" NS_ "\"><item nick=\"n\"></item></x>", Written_(x));
        ZelXmppMucUserXDelete(x);
    }
}

TEST_F(ZelSchemaXmppMucUserTest, NamesOfCodes)
{
    // One code is looked up in both lists. Code 4 is owner as an affiliation but already past the
    // end of the roles, and -1 becomes 4294967295 when cast to unsigned, past the end of both.
    const struct
    {
        int32_t code;
        const char* affiliation;
        const char* role;
    } cases[] = {{0, "admin", "moderator"}, {1, "member", "none"},   {3, "outcast", "visitor"},
                 {4, "owner", "ERROR!"},    {5, "ERROR!", "ERROR!"}, {-1, "ERROR!", "ERROR!"}};
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.affiliation, ZelXmppMucUserAffiliationName(c.code)) << c.code;
        EXPECT_STREQ(c.role, ZelXmppMucUserRoleName(c.code)) << c.code;
    }
}

/* Validation refuses a status code that is not a number. */
TEST_F(ZelSchemaXmppMucUserTest, StatusCodeIsNumeric)
{
    for (const char* text :
         {"<x xmlns='" NS_ "'><status code='1x'/></x>", "<x xmlns='" NS_ "'><status code=''/></x>"})
    {
        SCOPED_TRACE(text);
        // These options turn checking on; the parse must then fail as a whole and return null
        // rather than an x without its status.
        ZelSharedPtr* x = ZelXmppMucUserXParseCStr(text, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT,
                                                   ZelAllocatorGetDefault());
        EXPECT_EQ(nullptr, x);
        if (x != nullptr)
            ZelXmppMucUserXDelete(x);
    }
    // A minus sign is part of a number, so -3 is read and written back unchanged. This parse runs
    // with options 0.
    ZelSharedPtr* x =
        ZelXmppMucUserXParseCStr("<x xmlns='" NS_ "'><status code='-3'/></x>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, x);
    EXPECT_EQ("<x xmlns=\"" NS_ "\"><status code=\"-3\"></status></x>", Written_(x));
    ZelXmppMucUserXDelete(x);
}
/* A status is its code and the allocator alone: no attribute part to build, share and free per code. */
template <typename B>
concept HoldsAttributePart_ = requires(B b)
{
    b.attributes;
};
// The concept is true when a body has a member called attributes. Being a template, it turns a
// missing member into false instead of a compile error, and the build stops here if such a member
// is added.
static_assert(!HoldsAttributePart_<ZelXmppMucUserStatusBody>, "a status holds its code itself");

TEST_F(ZelSchemaXmppMucUserTest, StatusBodyIsItsCodeAndTheAllocator)
{
    // Together these checks fix the layout: the code first, the allocator at the next pointer
    // boundary, and nothing behind it. With 8-byte pointers that is offset 0, offset 8 and a size
    // of 16.
    EXPECT_EQ(0u, offsetof(ZelXmppMucUserStatusBody, code));
    EXPECT_LT(offsetof(ZelXmppMucUserStatusBody, code), offsetof(ZelXmppMucUserStatusBody, allocator));
    EXPECT_EQ(alignof(ZelAllocator*), offsetof(ZelXmppMucUserStatusBody, allocator));
    EXPECT_EQ(offsetof(ZelXmppMucUserStatusBody, allocator) + sizeof(ZelAllocator*),
              sizeof(ZelXmppMucUserStatusBody));

    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr status, copy;
    ASSERT_NE(nullptr, ZelXmppMucUserStatusConstruct(&status, 110, a));
    // The handle's object member points at the body itself, so its fields can be read directly and
    // compared with what was passed in.
    const ZelXmppMucUserStatusBody* body = static_cast<const ZelXmppMucUserStatusBody*>(status.object);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(110, body->code);
    EXPECT_EQ(a, body->allocator);
    /* The setter leaves a shared copy as it was. */
    ASSERT_NE(nullptr, ZelSharedPtrConstructCopy(&copy, &status));
    // The copy starts out sharing the body. Setting through it must give the copy a body of its
    // own, so the object pointers differ afterwards and the first handle still reads 110. The
    // setter returns a pointer to the stored code.
    const int32_t* set = ZelXmppMucUserStatusSetCode(&copy, 210);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(210, *set);
    EXPECT_NE(status.object, copy.object);
    EXPECT_EQ(110, *ZelXmppMucUserStatusGetCode(&status));
    EXPECT_EQ(210, *ZelXmppMucUserStatusGetCode(&copy));
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&status);
}

/* Built or read, a status writes the one attribute code in decimal and no content, and reads back the same.
 */
TEST_F(ZelSchemaXmppMucUserTest, StatusRoundTrip)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr status, entry;
    ASSERT_NE(nullptr, ZelXmppMucUserStatusConstruct(&status, 110, a));
    // Written alone, the status carries the namespace itself; inside an x, as in the rows below,
    // it inherits it.
    EXPECT_EQ("<status xmlns=\"" NS_ "\" code=\"110\"></status>",
              TestWritten([&](ZelString* out)
                          { return ZelXmppMucUserStatusSerializeNs(&status, "status", NULL, NS_, 0, out); }));
    ASSERT_NE(nullptr, ZelXmppMucUserChoiceConstructStatus(&entry, &status, a));
    // Kind 6 is a status, as 4 is an item; the choice constructor sets it to match the content.
    EXPECT_EQ(6, ZelXmppMucUserChoiceGetKind(&entry));
    ZelSharedPtrDestruct(&entry);
    ZelSharedPtrDestruct(&status);

    // Zero and both ends of the 32-bit signed range, where a reader that lost the sign or
    // overflowed on the last digit would show it.
    const struct
    {
        const char* code;
        int32_t value;
    } cases[] = {{"110", 110}, {"0", 0}, {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The expected text is built from the same digits as the input, so a plus sign, leading
        // zero or other spelling of the number would fail.
        const std::string written =
            std::string("<x xmlns=\"" NS_ "\"><status code=\"") + c.code + "\"></status></x>";
        const std::string doc = std::string("<x xmlns='" NS_ "'><status code='") + c.code + "'/></x>";
        ZelSharedPtr* x = ZelXmppMucUserXParseCStr(doc.c_str(), 0, a);
        ASSERT_NE(nullptr, x);
        const ZelSharedPtr* parsed = ZelXmppMucUserChoiceGetStatus(Entry_(x, 0));
        ASSERT_NE(nullptr, parsed);
        ASSERT_NE(nullptr, ZelXmppMucUserStatusGetCode(parsed));
        EXPECT_EQ(c.value, *ZelXmppMucUserStatusGetCode(parsed));
        EXPECT_EQ(written, Written_(x));
        // Reads the writer's own form, which has double quotes and a separate end tag where the
        // first input had neither.
        ZelSharedPtr* again = ZelXmppMucUserXParseCStr(written.c_str(), 0, a);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppMucUserXDelete(again);
        ZelXmppMucUserXDelete(x);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
