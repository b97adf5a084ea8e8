/*
 * Puts one roster document through parsing, getters, serializing, cloning and building in code,
 * and expects the same text from each route. The constant kRoster is that common yardstick: a
 * parsed value, a clone and the value from BuildRoster must all write it byte for byte. Written
 * documents are also checked by xmllint against the normal or the short-name schema. The last
 * tests limit memory, first for the output string alone and then for each step in turn, to see
 * that failures are reported and blocks returned. Values from a parse are freed with the type's
 * Free function, while handles on the stack are destructed.
 */
#include "schemas/Values/ZelSchemaValues.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:quilo:values"

// The schema is a parameter because long and short names are valid under different schemas. The
// outcome is xmllint's exit status alone, since its output is discarded.
void ExpectValid_(const std::string& document, const std::string& schema)
{
    char path[] = "/tmp/quilo-values-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The whole document has to reach the file in one write; a short count ends the helper before
    // xmllint is run.
    ASSERT_EQ((ssize_t)document.size(), write(fd, document.data(), document.size()));
    close(fd);
    std::string command = "xmllint --noout --schema '" + schema + "' '" + std::string(path) + "' >/dev/null 2>&1";
    EXPECT_EQ(0, system(command.c_str())) << document;
    unlink(path);
}

const std::string kSchema = QUILO_SCHEMA_DIR "/Values.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/Values/Values.short.xsd";

/* Writes into text; false, with nothing kept, when the writer fails. */
template <typename F>
bool WriteTo(std::string* text, ZelAllocator* allocator, F write)
{
    ZelString out;
    // Nothing was constructed on this path, so there is nothing to destruct.
    if (ZelStringConstructDefault(&out, allocator) == NULL)
        return false;
    bool ok = write(&out);
    // The target is assigned only after success, so a failed write leaves the caller's earlier
    // text in place.
    if (ok)
        text->assign(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return ok;
}

// Uses the default allocator whatever allocator the roster came from, so this output does not
// count against a test allocator. If writing fails, the expectation is recorded and the result is
// empty.
std::string Written(const ZelSharedPtr* roster, uint32_t options = 0)
{
    std::string text;
    EXPECT_TRUE(WriteTo(&text, ZelAllocatorGetDefault(),
                        [&](ZelString* out) { return ZelValuesRosterSerializeDocument(roster, options, out); }));
    return text;
}

class ZelSchemaValuesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Required members always exist; optional ones take the bits 0, 1, ... in schema order. The parser
   presets the default of muted, so bob's is written as well. since and until sit in a nested group
   that fills the member's part after name: name must survive it. */
const std::string kRoster =
    "<roster xmlns=\"" NS_ "\" version=\"2\"><name>team</name>"
    "<member id=\"a1\" muted=\"true\"><name>alice</name><role>admin</role><label>lead</label>"
    "<host>h.example</host><port>5060</port><extra><b x=\"1\">raw</b>text</extra><state>on</state>"
    "<since>5</since><until>9</until></member>"
    "<member id=\"b2\" muted=\"false\"><name>bob</name><since>0</since></member>"
    "<events><joined>carol</joined><o:y xmlns:o=\"urn:other\"></o:y><left>dave</left></events>"
    "<contact><email>e@example</email><phone>12</phone></contact>"
    "<locked>3</locked>"
    "<o:x xmlns:o=\"urn:other\">kept</o:x>"
    "</roster>";

TEST_F(ZelSchemaValuesTest, RosterRoundTripsByteForByteAndValidates)
{
    ZelSharedPtr* roster = ZelValuesRosterParseCStr(kRoster.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    const ZelSharedPtr* content = ZelValuesRosterGetContent(roster);
    ASSERT_NE(nullptr, content);
    // Name is required and has no bit. The five set bits stand for the optional member list,
    // events, contact, state and unparsed elements.
    EXPECT_EQ(0x1Fu, ZelValuesRosterContentGetPresence(content));
    EXPECT_STREQ("team", ZelStringCStr(ZelValuesRosterGetName(roster)));
    EXPECT_EQ(2, *ZelValuesRosterGetVersion(roster));

    const ZelVector<ZelSharedPtr>* members = ZelValuesRosterGetMember(roster);
    ASSERT_EQ(2u, ZelVectorSize(members));
    const ZelSharedPtr* alice = &members->begin[0];
    ASSERT_NE(nullptr, ZelValuesMemberGetRole(alice));
    EXPECT_STREQ("admin", ZelValuesRoleToString(*ZelValuesMemberGetRole(alice)));
    // Six bits for role, label, the group, extra, state and until. Host and port are inside the
    // group, so they take no bits here, and name and since are required.
    EXPECT_EQ(0x3Fu, ZelValuesMemberContentGetPresence(ZelValuesMemberGetContent(alice)));
    EXPECT_STREQ("alice", ZelStringCStr(ZelValuesMemberGetName(alice)));
    EXPECT_EQ(5, *ZelValuesMemberGetSince(alice));
    EXPECT_EQ(9, *ZelValuesMemberGetUntil(alice));
    // Optional members are read through a pointer, and null means absent. Bob gives no until, so
    // there is no value to dereference.
    EXPECT_EQ(nullptr, ZelValuesMemberGetUntil(&members->begin[1]));
    const ZelSharedPtr* group = ZelValuesMemberGetGroup(alice);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(5060, *ZelValuesMemberContentGroupGetPort(group));
    // Extra holds the markup between its tags as text, not as parsed elements.
    EXPECT_STREQ("<b x=\"1\">raw</b>text", ZelStringCStr(ZelValuesMemberGetExtra(alice)));
    EXPECT_STREQ("on", ZelValuesMemberStateToString(*ZelValuesMemberGetState(alice)));

    /* The wildcard comes first in the schema but is tried after the named alternatives. */
    const ZelVector<ZelSharedPtr>* events = ZelValuesEventsGetEvent(ZelValuesRosterGetEvents(roster));
    ASSERT_NE(nullptr, events);
    ASSERT_EQ(3u, ZelVectorSize(events));
    // Kinds follow the schema's order, with the wildcard as 1, joined as 2 and left as 3. The
    // document's joined, foreign element and left therefore read as 2, 1, 3.
    const int32_t kinds[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kinds[i], ZelValuesEventGetKind(&events->begin[i])) << i;
    EXPECT_STREQ("carol", ZelStringCStr(ZelValuesEventGetJoined(&events->begin[0])));

    const ZelSharedPtr* state = ZelValuesRosterGetState(roster);
    ASSERT_NE(nullptr, state);
    // The kinds of this choice are 10 for open and 11 for locked; 1 names nothing here, unlike in
    // the event choice.
    EXPECT_EQ(11, ZelValuesRosterStateGetKind(state));
    EXPECT_STREQ("locked", ZelValuesRosterStateKindGetName(11));
    EXPECT_STREQ("open", ZelValuesRosterStateKindGetName(10));
    EXPECT_STREQ("Unknown enum", ZelValuesRosterStateKindGetName(1));
    EXPECT_EQ(3, *ZelValuesRosterStateGetLocked(state));
    // Asking for the alternative that is not held answers null instead of reading the other one's
    // storage.
    EXPECT_EQ(nullptr, ZelValuesRosterStateGetOpen(state));

    std::string written = Written(roster);
    EXPECT_EQ(kRoster, written);
    ExpectValid_(written, kSchema);

    /* Getters read a shared value without making it exclusive. */
    ZelSharedPtr shared;
    // Copies the handle, not the record: both then point to the same body.
    ZelSharedPtrConstructCopy(&shared, roster);
    const ZelSharedPtr* sharedContent = ZelValuesRosterGetContent(&shared);
    EXPECT_STREQ("team", ZelStringCStr(ZelValuesRosterGetName(&shared)));
    // These are addresses, so equality shows that both getters reached the very same vector.
    EXPECT_EQ(ZelValuesRosterGetMember(&shared), ZelValuesRosterGetMember(roster));
    EXPECT_EQ(shared.object, roster->object);
    EXPECT_EQ(sharedContent->object, content->object);
    ZelSharedPtrDestruct(&shared);

    /* A clone shares nothing and writes the same. */
    ZelSharedPtr clone;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelValuesRosterClone(&clone, roster));
    EXPECT_NE(clone.object, roster->object);
    EXPECT_EQ(kRoster, Written(&clone));
    ZelSharedPtrDestruct(&clone);
    // The content, members, alice, group, events and state pointers were all borrowed from this
    // roster and must not be used from here on.
    ZelValuesRosterFree(roster);

    /* The contact's children are read in any order and written in the schema's. */
    std::string shuffled = kRoster;
    // The searched text has to occur in kRoster exactly as spelled; otherwise find gives npos and
    // replace throws.
    shuffled.replace(shuffled.find("<email>e@example</email><phone>12</phone>"),
                     strlen("<email>e@example</email><phone>12</phone>"), "<phone>12</phone><email>e@example</email>");
    roster = ZelValuesRosterParseCStr(shuffled.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(kRoster, Written(roster));
    ZelValuesRosterFree(roster);
}

TEST_F(ZelSchemaValuesTest, ShortNamesDifferPerTypeAndValidateAgainstTheShortRendering)
{
    ZelSharedPtr* roster = ZelValuesRosterParseCStr(kRoster.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    std::string brief = Written(roster, 1);
    // Short names belong to a type, not to a word: the roster's name becomes n, while the member's
    // name becomes nm.
    EXPECT_NE(std::string::npos, brief.find("<r xmlns=\"" NS_ "\" version=\"2\"><n>team</n><m id=\"a1\""));
    EXPECT_NE(std::string::npos, brief.find("<nm>alice</nm>"));
    ExpectValid_(brief, kShortSchema);
    ZelValuesRosterFree(roster);

    /* Short names read back to the same value. */
    roster = ZelValuesRosterParseCStr(brief.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(kRoster, Written(roster));
    ZelValuesRosterFree(roster);
}

TEST_F(ZelSchemaValuesTest, ReadingIsForgivingWhereItMustNotGuess)
{
    /* Children in another namespace match by local name; an unknown role stays absent rather than
       reading as the first literal; the parser presets the attribute default. */
    const char* text = "<member xmlns=\"" NS_ "\" id=\"c3\"><name xmlns=\"urn:elsewhere\">carol</name>"
                       "<role>owner</role><state>sideways</state><since>1</since></member>";
    ZelSharedPtr* member = ZelValuesMemberRootParseCStr(text, 0, ZelAllocatorGetDefault());
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ("carol", ZelStringCStr(ZelValuesMemberGetName(member)));
    // Null keeps an unrecognized literal apart from code 0, which is a real role.
    EXPECT_EQ(nullptr, ZelValuesMemberGetRole(member));
    EXPECT_EQ(nullptr, ZelValuesMemberGetState(member));
    // The document has no muted attribute, yet the pointer is non-null: the preset counts as
    // present and has the value 0.
    ASSERT_NE(nullptr, ZelValuesMemberGetMuted(member));
    EXPECT_EQ(0, *ZelValuesMemberGetMuted(member));
    ZelValuesMemberRootFree(member);

    /* Any other event, also one of this namespace, is kept as it stands by the fallback. */
    std::string odd = kRoster;
    odd.replace(odd.find("<left>dave</left>"), strlen("<left>dave</left>"), "<moved to=\"x\">erin</moved>");
    ZelSharedPtr* roster = ZelValuesRosterParseCStr(odd.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    const ZelVector<ZelSharedPtr>* events = ZelValuesEventsGetEvent(ZelValuesRosterGetEvents(roster));
    ASSERT_EQ(3u, ZelVectorSize(events));
    // The moved element took the place of left, so it is the third event and lands in the wildcard
    // with its tags and attribute intact.
    EXPECT_STREQ("<moved to=\"x\">erin</moved>", ZelStringCStr(ZelValuesEventGetUnparsed(&events->begin[2])));
    EXPECT_EQ(odd, Written(roster));
    /* A type without attributes writes its content bare under an empty name. */
    std::string bare;
    // The roster's namespace is passed as the fifth argument, so the children need no declaration
    // of their own.
    ASSERT_TRUE(WriteTo(&bare, ZelAllocatorGetDefault(), [&](ZelString* out) {
        return ZelValuesEventsWrite(ZelValuesRosterGetEvents(roster), "", "", "", NS_, 0, out);
    }));
    EXPECT_EQ("<joined>carol</joined><o:y xmlns:o=\"urn:other\"></o:y><moved to=\"x\">erin</moved>", bare);
    ZelValuesRosterFree(roster);

    /* Built in code, the default is not preset and the required members are there, empty. */
    ZelSharedPtr built;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelValuesMemberConstructDefault(&built, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, ZelValuesMemberGetMuted(&built));
    ASSERT_NE(nullptr, ZelValuesMemberGetName(&built));
    EXPECT_EQ(0u, ZelValuesMemberGetName(&built)->size);
    std::string text2;
    // Here the namespace is the fourth argument and the element declares it. The required id and
    // since are written with their empty and zero values, and the unset muted is left out.
    ASSERT_TRUE(WriteTo(&text2, ZelAllocatorGetDefault(), [&](ZelString* out) {
        return ZelValuesMemberWrite(&built, "member", "", NS_, "", 0, out);
    }));
    EXPECT_EQ("<member xmlns=\"" NS_ "\" id=\"\"><name></name><since>0</since></member>", text2);

    /* Under an empty name a type with attributes writes nothing: its attributes have no element to go on. */
    ASSERT_TRUE(WriteTo(&text2, ZelAllocatorGetDefault(),
                        [&](ZelString* out) { return ZelValuesMemberWrite(&built, "", "", "", NS_, 0, out); }));
    // The call still answers true. WriteTo replaced the member element that text2 held before, so
    // the empty string comes from this write.
    EXPECT_EQ("", text2);
    ZelSharedPtrDestruct(&built);

    /* A body made alone goes back with its members. */
    ZelValuesMemberContentBody* body = ZelValuesMemberContentNew(ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, body);
    ASSERT_TRUE(ZelStringAssignCStr(&body->name, "erin"));
    ZelValuesMemberContentBodyDelete(body);

    /* The enumeration's operations. */
    uint32_t code = 7;
    EXPECT_FALSE(ZelValuesRoleFromString("owner", &code));
    EXPECT_EQ(7u, code);
    // The conversion to a string answers "ERROR!" for a code outside the enumeration, where the
    // kind names above answer "Unknown enum".
    EXPECT_STREQ("ERROR!", ZelValuesRoleToString(code));
    EXPECT_TRUE(ZelValuesRoleValidate("none"));
    // Literals are matched with regard to case.
    EXPECT_FALSE(ZelValuesRoleValidate("None"));
    // Code 1 is member; code 0 is admin, as BuildRoster uses it.
    code = 1;
    ASSERT_TRUE(WriteTo(&text2, ZelAllocatorGetDefault(),
                        [&](ZelString* out) { return ZelValuesRoleWrite(&code, "role", "", "", "", 0, out); }));
    EXPECT_EQ("<role>member</role>", text2);
}

/* Builds the fixture's roster in code through constructors, setters, choices and vectors. */
ZelSharedPtr* BuildRoster(ZelSharedPtr* roster, ZelAllocator* allocator)
{
    int32_t version = 2;
    // The roster itself could not be made, so this exit needs no cleanup.
    if (ZelValuesRosterConstructCStr(roster, "team", &version, allocator) == NULL)
        return NULL;
    ZelVector<ZelSharedPtr> members;
    ZelVectorConstructDefault(&members, allocator);
    ZelSharedPtr alice, bob, group, state;
    const int32_t since = 5, zero = 0;
    // The constructor takes the required name, since and id; the optional members follow through
    // setters.
    bool ok = ZelValuesMemberConstructCStr(&alice, "alice", &since, "a1", allocator) != NULL;
    if (ok)
    {
        uint8_t muted = 1;
        // Code 0 is the first literal in both enumerations: admin for the role and on for the
        // state.
        uint32_t role = 0, on = 0;
        uint16_t port = 5060;
        int32_t until = 9;
        // Setters answer null on failure, and the && chain then skips the ones after it.
        ok = ZelValuesMemberSetMuted(&alice, &muted) && ZelValuesMemberSetRole(&alice, &role) &&
             ZelValuesMemberSetLabelCStr(&alice, "lead");
        // The group is destructed only inside this branch, because in the else branch it was never
        // constructed.
        if (ok && ZelSharedPtr_ZelValuesMemberContentGroupConstructDefault(&group, allocator) != NULL)
        {
            ok = ZelValuesMemberContentGroupSetHostCStr(&group, "h.example") &&
                 ZelValuesMemberContentGroupSetPort(&group, &port) && ZelValuesMemberSetGroup(&alice, &group);
            // The function's own handle is released whether or not the setter took the group; on
            // success alice keeps hers.
            ZelSharedPtrDestruct(&group);
        }
        else
            ok = false;
        ok = ok && ZelValuesMemberSetExtraCStr(&alice, "<b x=\"1\">raw</b>text") &&
             ZelValuesMemberSetState(&alice, &on) && ZelValuesMemberSetUntil(&alice, &until) && ZelVectorPushBack(&members, &alice);
        // Alice exists whenever this block was entered, so she is released also if one of her
        // setters or the push failed.
        ZelSharedPtrDestruct(&alice);
    }
    // The test of ok comes first, so after a failure bob is neither constructed nor destructed.
    if (ok && ZelValuesMemberConstructCStr(&bob, "bob", &zero, "b2", allocator) != NULL)
    {
        // Building in code does not preset the default, so 0 must be set explicitly to get the
        // muted="false" of kRoster.
        uint8_t muted = 0;
        ok = ZelValuesMemberSetMuted(&bob, &muted) && ZelVectorPushBack(&members, &bob);
        ZelSharedPtrDestruct(&bob);
    }
    else
        ok = false;
    ok = ok && ZelValuesRosterSetMember(roster, &members);
    // Runs on success and failure alike; the roster holds its own members after a successful set.
    ZelVectorDestruct(&members);
    ZelSharedPtr contact;
    if (ok && ZelValuesContactConstructCStr(&contact, "e@example", allocator) != NULL)
    {
        ok = ZelValuesContactSetPhoneCStr(&contact, "12") && ZelValuesRosterSetContact(roster, &contact);
        ZelSharedPtrDestruct(&contact);
    }
    else
        ok = false;
    if (ok)
    {
        /* Events through the choice constructors, into a vector of records. */
        ZelVector<ZelSharedPtr> list;
        ZelVectorConstructDefault(&list, allocator);
        ZelSharedPtr events, event;
        // Starts the handle empty, so the check of events.object further down also works when the
        // next construction fails.
        ZelSharedPtrConstructDefault(&events);
        ok = ZelSharedPtr_ZelValuesEventsConstructDefault(&events, allocator) != NULL;
        const char* texts[] = {"carol", "<o:y xmlns:o=\"urn:other\"></o:y>", "dave"};
        for (int i = 0; ok && i < 3; ++i)
        {
            ZelSharedPtr* made = i == 0   ? ZelValuesEventConstructJoinedCStr(&event, texts[i], allocator)
                                 : i == 1 ? ZelValuesEventConstructUnparsedCStr(&event, texts[i], allocator)
                                          : ZelValuesEventConstructLeftCStr(&event, texts[i], allocator);
            ok = made != NULL && ZelVectorPushBack(&list, &event);
            // The condition is made and not ok: an event that was constructed but could not be
            // pushed still has to be released.
            if (made != NULL)
                ZelSharedPtrDestruct(&event);
        }
        if (events.object != NULL)
        {
            // The list is handed over only if all three events went in, but the events handle is
            // released either way.
            ok = ok && ZelValuesEventsSetEvent(&events, &list) && ZelValuesRosterSetEvents(roster, &events);
            ZelSharedPtrDestruct(&events);
        }
        ZelVectorDestruct(&list);
    }
    int32_t locked = 3;
    if (ok && ZelValuesRosterStateConstructLocked(&state, &locked, allocator) != NULL)
    {
        ok = ZelValuesRosterSetState(roster, &state);
        ZelSharedPtrDestruct(&state);
    }
    else
        ok = false;
    if (ok)
    {
        ZelVector<ZelString> unparsed;
        ZelString kept;
        ZelVectorConstructDefault(&unparsed, allocator);
        ok = ZelStringConstructCStr(&kept, "<o:x xmlns:o=\"urn:other\">kept</o:x>", allocator) != NULL;
        if (ok)
        {
            // The string is destructed after the push in either case, so the vector's element does
            // not depend on this local one.
            ok = ZelVectorPushBack(&unparsed, &kept) && ZelValuesRosterSetUnparsed(roster, &unparsed);
            ZelStringDestruct(&kept);
        }
        ZelVectorDestruct(&unparsed);
    }
    if (!ok)
    {
        // A single exit for later failures: destructing the roster also releases the parts already
        // set on it.
        ZelSharedPtrDestruct(roster);
        return NULL;
    }
    return roster;
}

TEST_F(ZelSchemaValuesTest, BuiltInCodeWritesTheSameDocument)
{
    ZelSharedPtr roster;
    ASSERT_NE(nullptr, BuildRoster(&roster, ZelAllocatorGetDefault()));
    EXPECT_EQ(kRoster, Written(&roster));
    ZelSharedPtrDestruct(&roster);
}

/* An output that cannot grow past its first block, for every size of that block short of the
   document: the writer answers false, or true with the whole document (the block may round up),
   never true with a shortened one. */
TEST_F(ZelSchemaValuesTest, AWriterThatRunsOutOfRoomNeverReportsSuccess)
{
    // The roster comes from the default allocator, so only the output string is affected by the
    // failures below.
    ZelSharedPtr* roster = ZelValuesRosterParseCStr(kRoster.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(roster, nullptr);
    for (uint32_t n = 1; n < kRoster.size(); ++n)
    {
        ZelTestAllocator allocator;
        ZelString out;
        ZelStringConstructDefault(&out, allocator.get());
        // The first block must be obtained before FailNow; after that, growing is refused. For n =
        // 1 almost the whole document is still to be written, for the last n a single character
        // short of its size was requested.
        ASSERT_TRUE(ZelStringReserve(&out, n));
        allocator.FailNow();
        // A false answer is accepted without looking at the text, since a partial output may
        // remain in the string.
        if (ZelValuesRosterSerializeDocument(roster, 0, &out))
        {
            EXPECT_EQ(kRoster, std::string(ZelStringCStr(&out), out.size)) << n;
        }
        allocator.Heal();
        ZelStringDestruct(&out);
    }
    ZelValuesRosterFree(roster);
}

/* Fails the n-th allocation for every n: each step either succeeds whole or reports the failure,
   and nothing leaks (the test allocator checks every block came back). */
TEST_F(ZelSchemaValuesTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    int failures = 0;
    for (int n = 0;; ++n)
    {
        // Each round gets a new allocator, so its count of live blocks covers this round alone.
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        bool done = false;
        ZelSharedPtr roster;
        // When the build fails, the roster is already released and the round goes straight to the
        // count of live blocks.
        if (BuildRoster(&roster, allocator.get()) != NULL)
        {
            std::string text;
            ZelSharedPtr clone;
            if (WriteTo(&text, allocator.get(), [&](ZelString* out) { return ZelValuesRosterSerializeDocument(&roster, 0, out); }))
            {
                EXPECT_EQ(kRoster, text);
                if (ZelSharedPtr_ZelValuesRosterClone(&clone, &roster) != NULL)
                {
                    /* A setter on a shared value makes it exclusive first; a failure changes nothing. */
                    ZelSharedPtr shared;
                    // Sharing the clone forces the setter to copy before it changes anything,
                    // which adds further requests that can fail.
                    ZelSharedPtrConstructCopy(&shared, &clone);
                    bool set = ZelValuesRosterSetNameCStr(&shared, "other") != NULL;
                    // Whatever the setter answered, the shared handle must show a whole name, new
                    // or old, and the clone must keep its own.
                    EXPECT_STREQ(set ? "other" : "team", ZelStringCStr(ZelValuesRosterGetName(&shared)));
                    EXPECT_STREQ("team", ZelStringCStr(ZelValuesRosterGetName(&clone)));
                    ZelSharedPtrDestruct(&shared);
                    ZelSharedPtr* parsed = ZelValuesRosterParseCStr(kRoster.c_str(), 0, allocator.get());
                    if (parsed != NULL)
                    {
                        /* A parse that answers has lost nothing. */
                        EXPECT_EQ(kRoster, Written(parsed)) << "failing allocation " << n;
                        // The setter above may have failed and the parse still succeed, so a
                        // parsed roster alone does not end the search; failAfter must also be
                        // nonzero.
                        done = allocator.failAfter != 0;
                        ZelValuesRosterFree(parsed);
                    }
                    ZelSharedPtrDestruct(&clone);
                }
            }
            ZelSharedPtrDestruct(&roster);
        }
        // Checked after every round, whichever step failed, once all handles of the round are
        // gone.
        EXPECT_EQ(0u, allocator.LiveCount()) << "failing allocation " << n;
        if (done)
            break;
        ++failures;
        // Bounds the loop in case no round ever completes.
        ASSERT_LT(n, 100000);
    }
    // Guards the test itself: if failures were not injected, the first round would finish and the
    // loop would have proved nothing.
    EXPECT_GT(failures, 50);
}
} // namespace QUILO_UNITY_ID
} // namespace
