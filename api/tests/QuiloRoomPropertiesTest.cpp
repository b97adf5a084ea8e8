/*
 * Checks the conversion between the public room record, QuiloRoomProperties, and the client
 * layer's ZelRoomProperties in both directions. Small helpers turn strings, id lists and profiles
 * into std values, so one comparison covers a whole list and a failure prints readable text.
 * Client and Public own one record of either kind and release it at scope end. The reading and
 * writing tests are tables: a case fills fresh records, the conversion runs, and the case checks
 * the other side. The remaining tests look at which allocator a copy ends up on, at a round trip,
 * and at conversions whose allocations fail.
 */
#include "api/QuiloCVector.h"
#include "api/QuiloRoomProperties.h"
#include "model/room/ZelRoomClearances.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Built from pointer and length, so the result is a copy that outlives the Zel string and would
// keep a zero byte inside the text.
std::string Str(const ZelString* s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

// Keeps the list's order. end is one past the last element, so an empty list, where begin equals
// end, gives an empty vector.
std::vector<std::string> Strs(const ZelVector_ZelString* v)
{
    std::vector<std::string> out;
    for (const ZelString* s = v->begin; s != v->end; ++s)
        out.push_back(Str(s));
    return out;
}

// Writes a profile as its user id, a colon and four digits in the order microphone, camera, window
// share, chat. By the values used here 0 is AlwaysOn, 1 is AlwaysOff and 2 is Default, so
// "bob:1021" reads microphone off, camera on, share default, chat off.
std::vector<std::string> Profiles(const ZelVector_QuiloRoomProfile* v)
{
    std::vector<std::string> out;
    for (const QuiloRoomProfile* p = v->begin; p != v->end; ++p)
        out.push_back(Str(&p->userId) + ":" + std::to_string(p->microphone) + std::to_string(p->camera) +
                      std::to_string(p->windowShare) + std::to_string(p->chat));
    return out;
}

// The same four digits as in Profiles but without the user id, for the default profile, whose id
// is checked separately.
std::string Modes(const QuiloRoomProfile& p)
{
    return std::to_string(p.microphone) + std::to_string(p.camera) + std::to_string(p.windowShare) +
           std::to_string(p.chat);
}

// Assigns into a string that is already constructed, so the string keeps its allocator.
// ReadingCopiesKeepTheClientAllocator depends on that when it fills the client record.
void SetText(ZelString* s, const char* text)
{
    ZelStringAssignCStr(s, text);
}

void AddId(ZelVector_ZelString* v, const char* id)
{
    ZelVectorAppendCStr(QuiloStringVector(v), id, ZEL_FALSE);
}

// Owns a client record. Its allocator can be one that fails, so construction may not succeed and
// the destructor has to know whether there is a record to release.
struct Client
{
    ZelRoomProperties p;
    // False when the construction returned null. The destructor then leaves p alone, and the
    // "write" operation of the allocation test reads it before it uses p.
    bool made;
    explicit Client(ZelAllocator* a = ZelAllocatorGetDefault()) : made(ZelRoomPropertiesConstruct(&p, a) != nullptr) {}
    ~Client()
    {
        if (made)
            ZelRoomPropertiesDestruct(&p);
    }
    void Member(const char* id, ZelRoomClearance c) { ZelRoomPropertiesSetClearanceCStr(&p, id, c); }
    // Adds one participant's profile. The setter takes a whole profile set, so this copies the
    // current set, changes the copy and hands it back; participants added earlier and the default
    // profile stay as they were.
    void Profile(const char* id, ZelSourceControlMode mic, ZelSourceControlMode cam, ZelSourceControlMode share,
                 ZelChatControlMode chat)
    {
        ZelRoomProfiles profiles;
        ZelRoomProfilesConstructCopy(&profiles, &p.profiles);
        // Three source types are set below. The remaining ones keep the mode that the default
        // construction gives them.
        ZelControlModes modes;
        ZelControlModesConstructDefault(&modes);
        modes.modes[ZEL_SOURCETYPE_InteractiveAudio] = mic;
        modes.modes[ZEL_SOURCETYPE_InteractiveVideo] = cam;
        modes.modes[ZEL_SOURCETYPE_NoninteractiveVideo] = share;
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelRoomProfilesSetParticipant(&profiles, &text, &modes, chat);
        // The id can be released before the set is stored, because the profile set holds its own
        // text by now.
        ZelStringDestruct(&text);
        ZelRoomPropertiesSetProfiles(&p, &profiles);
        ZelRoomProfilesDestruct(&profiles);
    }
};

// Owns a public record in its default state, built on the default allocator.
struct Public
{
    QuiloRoomProperties p;
    Public() { QuiloRoomPropertiesConstructDefault(&p, ZelAllocatorGetDefault()); }
    ~Public() { QuiloRoomPropertiesDestruct(&p); }
};

TEST(QuiloRoomPropertiesTest, ADefaultRecordIsEmptyWithDefaultModes)
{
    Public d;
    const QuiloRoomProperties& p = d.p;
    // Joined together, the four texts equal "" only if none of them holds a character, so one
    // check covers them all.
    EXPECT_EQ(Str(&p.name) + Str(&p.description) + Str(&p.language) + Str(&p.password), "");
    for (const ZelVector_ZelString* v : {&p.owners, &p.administrators, &p.moderators, &p.members, &p.outcasts})
        EXPECT_EQ(v->begin, v->end);
    // The flags are 0 or 1, so a sum of 0 means that no flag is set; two wrong flags cannot cancel
    // out.
    EXPECT_EQ(p.isPublic + p.isMembersOnly + p.isModerated + p.isLoggingEnabled + p.isPasswordProtected +
                  p.hasPassword,
              0);
    EXPECT_EQ(p.maxParticipants, 0u);
    EXPECT_EQ(p.creationTime, 0u);
    // Steps through the schedule as if it were an array of strings. This needs the members from
    // eventId to weekStartDay to be ZelStrings that lie back to back; a member of another type
    // placed between them would break the loop.
    for (const ZelString* s = &p.schedule.eventId; s <= &p.schedule.weekStartDay; ++s)
        EXPECT_EQ(ZelStringLength(s), 0u);
    EXPECT_EQ(Str(&p.defaultProfile.userId), "");
    // A public record made from nothing has the mode Default four times. A record read from a
    // client without profiles gives "0000" instead, as the first reading case shows.
    EXPECT_EQ(Modes(p.defaultProfile), "2222");
    EXPECT_EQ(p.participantProfiles.begin, p.participantProfiles.end);
}

/* Reading: each case sets up the client record and checks what the application sees. */
TEST(QuiloRoomPropertiesTest, ReadingTheClientRecord)
{
    struct Case
    {
        const char* what;
        std::function<void(Client&)> setUp;
        std::function<void(const QuiloRoomProperties&)> check;
    } cases[] = {
        {"no profiles read as everything on",
         [](Client&) {},
         [](const QuiloRoomProperties& p) {
             EXPECT_EQ(Modes(p.defaultProfile), "0000");
             EXPECT_TRUE(Profiles(&p.participantProfiles).empty());
         }},
        {"profiles",
         [](Client& c) {
             // The arguments come in the order of the digits: off, on, default, off gives the
             // "1021" expected below.
             c.Profile("bob", ZEL_SOURCECONTROLMODE_AlwaysOff, ZEL_SOURCECONTROLMODE_AlwaysOn,
                       ZEL_SOURCECONTROLMODE_Default, ZEL_CHATCONTROLMODE_AlwaysOff);
             // Changes the camera of the default profile and nothing else. Now that profiles are
             // stated, the untouched modes read as 2 and no longer as the 0 of the first case,
             // hence "2122".
             c.p.profiles.defaultProfile.sourceModes.modes[ZEL_SOURCETYPE_InteractiveVideo] =
                 ZEL_SOURCECONTROLMODE_AlwaysOff;
         },
         [](const QuiloRoomProperties& p) {
             EXPECT_EQ(Modes(p.defaultProfile), "2122");
             EXPECT_EQ(Profiles(&p.participantProfiles), std::vector<std::string>{"bob:1021"});
         }},
        {"no password stated",
         [](Client&) {},
         [](const QuiloRoomProperties& p) {
             // The text is empty here and in the next case alike. hasPassword is what tells a
             // password that was not stated from one stated as empty.
             EXPECT_FALSE(p.hasPassword);
             EXPECT_EQ(Str(&p.password), "");
         }},
        {"an empty password stated",
         [](Client& c) {
             ZelString empty;
             ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
             // The setter marks the password as stated even though the text is empty. Assigning to
             // the field would leave that mark out.
             ZelRoomPropertiesSetPassword(&c.p, &empty);
             ZelStringDestruct(&empty);
         },
         [](const QuiloRoomProperties& p) {
             EXPECT_TRUE(p.hasPassword);
             EXPECT_EQ(Str(&p.password), "");
         }},
        {"members by clearance, non-members in no list",
         [](Client& c) {
             c.Member("o", ZEL_ROOMCLEARANCE_OWNER);
             c.Member("a", ZEL_ROOMCLEARANCE_ADMIN);
             c.Member("m", ZEL_ROOMCLEARANCE_MODERATOR);
             c.Member("e", ZEL_ROOMCLEARANCE_MEMBER);
             c.Member("x", ZEL_ROOMCLEARANCE_OUTCAST);
             // The five lists are compared whole and hold one id apiece, so "n" turning up in one
             // of them would fail that list's check.
             c.Member("n", ZEL_ROOMCLEARANCE_NONMEMBER);
         },
         [](const QuiloRoomProperties& p) {
             EXPECT_EQ(Strs(&p.owners), std::vector<std::string>{"o"});
             EXPECT_EQ(Strs(&p.administrators), std::vector<std::string>{"a"});
             EXPECT_EQ(Strs(&p.moderators), std::vector<std::string>{"m"});
             EXPECT_EQ(Strs(&p.members), std::vector<std::string>{"e"});
             EXPECT_EQ(Strs(&p.outcasts), std::vector<std::string>{"x"});
         }},
        {"flags, limits and the creation time without its bit",
         [](Client& c) {
             ZelRoomPropertiesSetPublic(&c.p, ZEL_TRUE);
             ZelRoomPropertiesSetLoggingEnabled(&c.p, ZEL_TRUE);
             ZelRoomPropertiesSetMaxParticipants(&c.p, 12);
             // Written straight into the field, unlike the call of
             // ZelRoomPropertiesSetCreationTime in the writing cases, so the bit that marks it as
             // stated stays clear. The reading has to deliver the value all the same.
             c.p.creationTime = 1700000000000000000LL;
         },
         [](const QuiloRoomProperties& p) {
             EXPECT_TRUE(p.isPublic);
             EXPECT_TRUE(p.isLoggingEnabled);
             // This flag was not set. It would show a reading that mixes up neighbouring flags.
             EXPECT_FALSE(p.isModerated);
             EXPECT_EQ(p.maxParticipants, 12u);
             EXPECT_EQ(p.creationTime, 1700000000000000000ull);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Client client;
        c.setUp(client);
        QuiloRoomProperties p;
        // Fills p, which is uninitialised until here. The assertion leaves the test on null, so
        // neither the check nor the destruction touches a record that was not built.
        ASSERT_NE(QuiloRoomPropertiesConstructFromZelRoomProperties(&p, &client.p, ZelAllocatorGetDefault()), nullptr);
        c.check(p);
        QuiloRoomPropertiesDestruct(&p);
    }
}

/* What the reading copies stays on the client record's allocator; what it builds from nothing uses
   the one it is given. */
TEST(QuiloRoomPropertiesTest, ReadingCopiesKeepTheClientAllocator)
{
    // Two allocators, so that a string's allocator pointer tells which one its storage belongs to.
    // Both are declared ahead of the records and so outlive them.
    ZelTestAllocator clientAllocator, given;
    QuiloRoomProperties p;
    {
        // The client record dies at the end of this block while p lives on. The text checks after
        // it therefore also show that the reading took copies and does not point into the client
        // record.
        Client client(clientAllocator.get());
        SetText(&client.p.name, "a room");
        SetText(&client.p.schedule.byDay, "MO");
        ZelString secret;
        ZelStringConstructCStr(&secret, "secret", clientAllocator.get());
        ZelRoomPropertiesSetPassword(&client.p, &secret);
        ZelStringDestruct(&secret);
        client.Member("o", ZEL_ROOMCLEARANCE_OWNER);
        ASSERT_NE(QuiloRoomPropertiesConstructFromZelRoomProperties(&p, &client.p, given.get()), nullptr);
    }
    EXPECT_EQ(clientAllocator.get(), p.name.allocator);
    EXPECT_EQ(clientAllocator.get(), p.password.allocator);
    EXPECT_EQ(clientAllocator.get(), p.schedule.byDay.allocator);
    // The client record keeps a clearance per user and no list of owners, so this list is built by
    // the reading. So is the user id of the default profile, which has no counterpart there.
    EXPECT_EQ(given.get(), p.owners.allocator);
    EXPECT_EQ(given.get(), p.defaultProfile.userId.allocator);
    EXPECT_EQ("a room", Str(&p.name));
    EXPECT_EQ("secret", Str(&p.password));
    EXPECT_EQ("MO", Str(&p.schedule.byDay));
    EXPECT_EQ(Strs(&p.owners), std::vector<std::string>{"o"});
    QuiloRoomPropertiesDestruct(&p);
}

/* Writing: each case fills the public record (and perhaps the target) and checks the client record. */
TEST(QuiloRoomPropertiesTest, WritingTheClientRecord)
{
    struct Case
    {
        const char* what;
        std::function<void(QuiloRoomProperties&, Client&)> setUp;
        std::function<void(const ZelRoomProperties&)> check;
    } cases[] = {
        {"a password not to send stays unsent",
         [](QuiloRoomProperties& p, Client&) { SetText(&p.password, "secret"); },
         [](const ZelRoomProperties& t) {
             // hasPassword decides, not the text: with the flag at 0 neither the bit nor "secret"
             // reaches the client record.
             EXPECT_FALSE(ZelRoomPropertiesIsSet(&t, ZEL_ROOMPROPERTIES_PASSWORD));
             EXPECT_EQ(Str(&t.password), "");
         }},
        {"a password to send",
         [](QuiloRoomProperties& p, Client&) {
             SetText(&p.password, "secret");
             p.hasPassword = 1;
         },
         [](const ZelRoomProperties& t) {
             EXPECT_TRUE(ZelRoomPropertiesIsSet(&t, ZEL_ROOMPROPERTIES_PASSWORD));
             EXPECT_EQ(Str(&t.password), "secret");
         }},
        {"no members leave the member bit clear",
         [](QuiloRoomProperties&, Client&) {},
         [](const ZelRoomProperties& t) {
             EXPECT_FALSE(ZelRoomPropertiesIsSet(&t, ZEL_ROOMPROPERTIES_CLEARANCES));
             // The public record still has its default values, yet writing it marks these bits as
             // stated. The clearance bit is the exception, because it depends on there being an id
             // in one of the lists.
             for (uint32_t bit : {0u, 1u, 2u, 4u, 7u, 8u, 13u, 14u, 19u, 21u, 22u, 23u})
                 EXPECT_TRUE(ZelRoomPropertiesIsSet(&t, bit)) << bit;
         }},
        {"a user in two lists ends with the later clearance",
         [](QuiloRoomProperties& p, Client&) {
             // The lists are written with the outcasts after the owners, and a user has one
             // clearance, so the later one replaces the earlier: "ann" is first OWNER, then
             // OUTCAST. With the order turned round a banned user would end up as owner.
             AddId(&p.owners, "ann");
             AddId(&p.outcasts, "ann");
             AddId(&p.members, "bob");
         },
         [](const ZelRoomProperties& t) {
             EXPECT_TRUE(ZelRoomPropertiesIsSet(&t, ZEL_ROOMPROPERTIES_CLEARANCES));
             ZelString ann, bob;
             ZelStringConstructCStr(&ann, "ann", ZelAllocatorGetDefault());
             ZelStringConstructCStr(&bob, "bob", ZelAllocatorGetDefault());
             EXPECT_EQ(ZelRoomPropertiesGetClearance(&t, &ann), ZEL_ROOMCLEARANCE_OUTCAST);
             EXPECT_EQ(ZelRoomPropertiesGetClearance(&t, &bob), ZEL_ROOMCLEARANCE_MEMBER);
             ZelStringDestruct(&ann);
             ZelStringDestruct(&bob);
         }},
        {"a creation time already there is kept",
         [](QuiloRoomProperties& p, Client& c) {
             // The target holds 5 before the writing, so the 9 of the public record is not taken
             // over. The round trip below shows the other side: a fresh target does take the
             // public value.
             ZelRoomPropertiesSetCreationTime(&c.p, 5);
             p.creationTime = 9;
         },
         [](const ZelRoomProperties& t) { EXPECT_EQ(t.creationTime, 5); }},
        {"a profile without user id is stored under the empty id",
         [](QuiloRoomProperties& p, Client&) {
             QuiloRoomProfile profile;
             // A null user id becomes an empty one. The profile is not dropped for it, and the
             // lookup below finds it under the empty string.
             QuiloRoomProfileConstruct(&profile, nullptr, QUILO_ROOMPROFILECONTROLMODE_AlwaysOff,
                                       QUILO_ROOMPROFILECONTROLMODE_AlwaysOff, QUILO_ROOMPROFILECONTROLMODE_AlwaysOn,
                                       QUILO_ROOMPROFILECONTROLMODE_AlwaysOff, ZelAllocatorGetDefault());
             // The vector holds its own copy, which is why the local profile is destructed right
             // after.
             ZelVector_QuiloRoomProfilePushBack(&p.participantProfiles, &profile);
             QuiloRoomProfileDestruct(&profile);
         },
         [](const ZelRoomProperties& t) {
             ZelString empty;
             ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
             ZelRoomProfile* found =
                 ZelRoomProfilesFindParticipant(const_cast<ZelRoomProfiles*>(&t.profiles), &empty);
             ASSERT_NE(found, nullptr);
             EXPECT_EQ(found->sourceModes.modes[ZEL_SOURCETYPE_NoninteractiveVideo], ZEL_SOURCECONTROLMODE_AlwaysOn);
             // The public profile has no field for this source type, so it stays at Default.
             // Window share is the field that maps to NoninteractiveVideo, checked one line up.
             EXPECT_EQ(found->sourceModes.modes[ZEL_SOURCETYPE_NoninteractiveAudio], ZEL_SOURCECONTROLMODE_Default);
             EXPECT_EQ(found->chatMode, ZEL_CHATCONTROLMODE_AlwaysOff);
             ZelStringDestruct(&empty);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Public p;
        Client target;
        // Both records are new for this case, so a value found in the target comes from this setUp
        // or from the conversion.
        c.setUp(p.p, target);
        EXPECT_TRUE(QuiloRoomPropertiesToZelRoomProperties(&p.p, &target.p));
        c.check(target.p);
    }
}

TEST(QuiloRoomPropertiesTest, WritingThenReadingLosesOnlyTheDefaultUserIdAndTheModesWithoutAPublicField)
{
    Public w;
    QuiloRoomProperties& p = w.p;
    SetText(&p.name, "Standup");
    SetText(&p.description, "Daily");
    SetText(&p.language, "en");
    AddId(&p.owners, "ann");
    AddId(&p.administrators, "bob");
    AddId(&p.moderators, "cy");
    AddId(&p.members, "dee");
    AddId(&p.outcasts, "eve");
    p.isPublic = p.isModerated = p.isPasswordProtected = p.hasPassword = 1;
    SetText(&p.password, "pw");
    p.maxParticipants = 40;
    SetText(&p.schedule.frequency, "WEEKLY");
    SetText(&p.schedule.byDay, "MO,WE");
    // The client's default profile has no place for a user id, so this text is the one value set
    // here that is expected to get lost.
    SetText(&p.defaultProfile.userId, "lost");
    p.defaultProfile.camera = QUILO_ROOMPROFILECONTROLMODE_AlwaysOff;
    QuiloRoomProfile profile;
    // On, off, default, on: Profiles gives "dee:0120" for this one, before the writing and again
    // after the reading.
    QuiloRoomProfileConstruct(&profile, "dee", QUILO_ROOMPROFILECONTROLMODE_AlwaysOn,
                              QUILO_ROOMPROFILECONTROLMODE_AlwaysOff, QUILO_ROOMPROFILECONTROLMODE_Default,
                              QUILO_ROOMPROFILECONTROLMODE_AlwaysOn, ZelAllocatorGetDefault());
    ZelVector_QuiloRoomProfilePushBack(&p.participantProfiles, &profile);
    QuiloRoomProfileDestruct(&profile);
    p.creationTime = 1234;

    Client client;
    ASSERT_TRUE(QuiloRoomPropertiesToZelRoomProperties(&p, &client.p));
    const ZelControlModes& d = client.p.profiles.defaultProfile.sourceModes;
    // These source types have no public field, so the writing leaves them at Default, whatever the
    // public modes say.
    for (ZelSourceType unmapped :
         {ZEL_SOURCETYPE_NoninteractiveAudio, ZEL_SOURCETYPE_InteractiveOther, ZEL_SOURCETYPE_NoninteractiveOther})
        EXPECT_EQ(d.modes[unmapped], ZEL_SOURCECONTROLMODE_Default);
    QuiloRoomProperties back;
    ASSERT_NE(QuiloRoomPropertiesConstructFromZelRoomProperties(&back, &client.p, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Str(&back.defaultProfile.userId), "");
    SetText(&back.defaultProfile.userId, "lost");
    /* Everything else comes back as written. */
    EXPECT_EQ(Str(&back.name) + Str(&back.description) + Str(&back.language), "StandupDailyen");
    EXPECT_EQ(Strs(&back.owners), Strs(&p.owners));
    EXPECT_EQ(Strs(&back.administrators), Strs(&p.administrators));
    EXPECT_EQ(Strs(&back.moderators), Strs(&p.moderators));
    EXPECT_EQ(Strs(&back.members), Strs(&p.members));
    EXPECT_EQ(Strs(&back.outcasts), Strs(&p.outcasts));
    // Six flags compared in one go. The two zeros are the flags left unset above, members-only and
    // logging, so a flag that comes back in a neighbour's place is noticed.
    EXPECT_EQ(std::vector<int>({back.isPublic, back.isMembersOnly, back.isModerated, back.isLoggingEnabled,
                                back.isPasswordProtected, back.hasPassword}),
              std::vector<int>({1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(Str(&back.password), "pw");
    EXPECT_EQ(back.maxParticipants, 40u);
    EXPECT_EQ(Str(&back.schedule.frequency) + Str(&back.schedule.byDay), "WEEKLYMO,WE");
    EXPECT_EQ(Modes(back.defaultProfile), Modes(p.defaultProfile));
    EXPECT_EQ(Profiles(&back.participantProfiles), Profiles(&p.participantProfiles));
    EXPECT_EQ(back.creationTime, 1234u);
    QuiloRoomPropertiesDestruct(&back);
}

/* Copies, assignments and both conversions under every failing allocation: a failure says so and
   leaves nothing behind. */
TEST(QuiloRoomPropertiesTest, AFailedAllocationAnywhereIsReportedAndLeavesNothingBehind)
{
    typedef std::function<bool(ZelAllocator*)> Operation;
    // Lives on the default allocator, so filling it does not use up allocations of the failing
    // one. The owner, the member and the profile give the conversions lists and profiles to build,
    // and with that allocations to fail.
    Client source;
    source.Member("ann", ZEL_ROOMCLEARANCE_OWNER);
    source.Member("bob", ZEL_ROOMCLEARANCE_MEMBER);
    source.Profile("bob", ZEL_SOURCECONTROLMODE_AlwaysOff, ZEL_SOURCECONTROLMODE_AlwaysOn,
                   ZEL_SOURCECONTROLMODE_Default, ZEL_CHATCONTROLMODE_AlwaysOff);
    SetText(&source.p.name, "a name long enough to need its own storage");
    struct
    {
        const char* what;
        Operation run;
    } cases[] = {
        {"read and copy", [&](ZelAllocator* a) {
             QuiloRoomProperties p, copy;
             if (!QuiloRoomPropertiesConstructFromZelRoomProperties(&p, &source.p, a))
                 return false;
             // If the copy fails there is no second record, and only p may be destructed.
             // Whichever way the operation ends, it releases exactly the records that were built.
             bool ok = QuiloRoomPropertiesConstructCopy(&copy, &p) != nullptr;
             if (ok)
             {
                 // Assigns over a record that already has contents, which a construction does not
                 // cover. The copy is destructed whether or not the assignment worked.
                 ok = QuiloRoomPropertiesAssign(&copy, &p) != nullptr;
                 QuiloRoomPropertiesDestruct(&copy);
             }
             QuiloRoomPropertiesDestruct(&p);
             return ok;
         }},
        {"write", [&](ZelAllocator* a) {
             QuiloRoomProperties p;
             // Read with the default allocator, so that the failures fall on the target's
             // construction and on the writing.
             if (!QuiloRoomPropertiesConstructFromZelRoomProperties(&p, &source.p, ZelAllocatorGetDefault()))
                 return false;
             Client target(a);
             // The order matters: a target that was not constructed must not be written to. Its
             // destructor looks at made as well.
             bool ok = target.made && QuiloRoomPropertiesToZelRoomProperties(&p, &target.p);
             QuiloRoomPropertiesDestruct(&p);
             return ok;
         }},
    };
    for (const auto& c : cases)
    {
        bool succeeded = false;
        // Moves the failing allocation one place further per round until the operation finishes
        // without reaching it. The limit of 400 ends the loop for an operation that does not get
        // through.
        for (int n = 0; n < 400 && !succeeded; ++n)
        {
            ZelTestAllocator a;
            a.FailAfter(n);
            bool ok = c.run(a.get());
            // Zero means that the countdown ran out, so a failure was due during this run. It is
            // read before Heal, which ends the failing.
            bool failed = a.failAfter == 0;
            a.Heal();
            if (!failed)
            {
                EXPECT_TRUE(ok) << c.what;
                succeeded = true;
            }
        }
        // Fails if 400 rounds were not enough for one run without a failure, in which case the
        // tail of the operation went untested.
        EXPECT_TRUE(succeeded) << c.what;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
