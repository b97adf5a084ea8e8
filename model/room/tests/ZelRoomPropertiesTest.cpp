/*
 * Checks the room record and its tables as a whole: presence bits, merge and assign, clearances by
 * user, profile fallback, and the growth of the hash tables. Many tests write a field directly,
 * without its setter, to separate the value from its bit. The others run inside an allocation
 * sweep, where a round succeeds only if its operation did, and check that a failure is reported
 * and leaves no bit standing for a value that was not stored. TestProperties and the helpers below
 * it keep construction, destruction and reading out of the tests.
 */
#include "model/room/ZelRoomClearances.h"
#include "model/tests/ZelModelTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Ties one record to a scope, so it is destructed even when an ASSERT leaves the test early. It is
// not meant to be copied: the implicit copy would bypass ZelRoomPropertiesConstructCopy, yet its
// destructor would still run.
struct TestProperties
{
    ZelRoomProperties p;
    explicit TestProperties(ZelAllocator* allocator)
    {
        EXPECT_NE(ZelRoomPropertiesConstruct(&p, allocator), nullptr);
    }
    ~TestProperties() { ZelRoomPropertiesDestruct(&p); }
};

uint64_t Bits(const ZelRoomProperties* p)
{
    // A record without marks has no word at all, so reading begin[0] then would be out of range.
    // All field bits lie below 64, hence the first word tells everything.
    return ZelBitVectorGetNumWords(&p->presentFields) == 0 ? 0 : p->presentFields.begin[0];
}

// Returns standard strings that no longer depend on the list, which is destructed here. The order
// is the one the table yields, and callers compare it.
std::vector<std::string> Users(const ZelRoomProperties* p, ZelRoomClearance c, ZelAllocator* allocator)
{
    ZelVector<ZelString> ids;
    ZelVectorConstructEmpty(&ids, allocator);
    EXPECT_TRUE(ZelRoomPropertiesGetUsersByClearance(p, c, &ids));
    std::vector<std::string> out;
    for (const ZelString* s = ids.begin; s != ids.end; ++s)
        out.push_back(ZelTestText(s));
    ZelVectorDestruct(&ids);
    return out;
}

TEST(ZelRoomProperties, DefaultsAndCopy)
{
    ZelTestAllocator a;
    TestProperties r(a.get());
    // Marking is what creates the first word; a fresh record carries none.
    EXPECT_EQ(ZelBitVectorGetNumWords(&r.p.presentFields), 0u);
    EXPECT_EQ(r.p.memberListClearance, ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(r.p.presenceBroadcastClearance, ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(r.p.type, ZEL_ROOMTYPE_DEFAULT);
    EXPECT_EQ(ZelVectorSize(&r.p.clearances.buckets), 2u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.p.profiles.defaultProfile.sourceModes.modes[i], ZEL_SOURCECONTROLMODE_Default);
    EXPECT_EQ(r.p.profiles.defaultProfile.chatMode, ZEL_CHATCONTROLMODE_Default);

    // Bit 24 on a set without words grows it to one word.
    EXPECT_TRUE(ZelRoomPropertiesSetType(&r.p, ZEL_ROOMTYPE_SCHEDULED));
    EXPECT_EQ(ZelBitVectorGetNumWords(&r.p.presentFields), 1u);
    EXPECT_EQ(Bits(&r.p), uint64_t(1) << 24);
    // The version has no bit.
    ZelStringAssignCStr(&r.p.version, "7");
    EXPECT_EQ(Bits(&r.p), uint64_t(1) << 24);

    // Written straight into the record, so bit 21 stays clear; the copy below must carry the text
    // all the same.
    ZelStringAssignCStr(&r.p.schedule.eventId, "ev-1");
    ZelRoomPropertiesSetClearanceCStr(&r.p, "owner@example.test", ZEL_ROOMCLEARANCE_OWNER);
    ZelRoomProperties copy;
    ASSERT_NE(ZelRoomPropertiesConstructCopy(&copy, &r.p), nullptr);
    EXPECT_EQ(ZelTestText(&copy.schedule.eventId), "ev-1");
    // Type and clearances are marked by now, bits 24 and 3, so both sides hold 16777216 + 8 =
    // 16777224.
    EXPECT_EQ(Bits(&copy), Bits(&r.p));
    EXPECT_EQ(copy.type, ZEL_ROOMTYPE_SCHEDULED);
    EXPECT_EQ(Users(&copy, ZEL_ROOMCLEARANCE_OWNER, a.get()), std::vector<std::string>{"owner@example.test"});
    ZelRoomPropertiesDestruct(&copy);
}

TEST(ZelRoomProperties, MergeCopiesOnlyPresentFields)
{
    ZelTestAllocator a;
    TestProperties target(a.get()), source(a.get());
    ZelTestString oldName("Old", a.get()), newName("New", a.get()), desc("About", a.get());
    ZelRoomPropertiesSetName(&target.p, oldName.get());
    ZelRoomPropertiesSetMaxParticipants(&target.p, 10);
    ZelRoomPropertiesSetClearanceCStr(&target.p, "gone@example.test", ZEL_ROOMCLEARANCE_MEMBER);
    ZelRoomPropertiesSetCreationTime(&target.p, 5);
    // Holds bits 0, 3, 19 and 23 from the four setters above.
    const uint64_t before = Bits(&target.p);

    // Only bit 1 in the source: the name written into it without its bit stays out.
    ZelStringAssign(&source.p.name, newName.get());
    // Bit 19 is clear in the source, so this 99 must not displace the target's 10.
    source.p.maxParticipants = 99;
    ZelRoomPropertiesSetDescription(&source.p, desc.get());
    ZelRoomPropertiesMerge(&target.p, &source.p);
    EXPECT_EQ(ZelTestText(&target.p.name), "Old");
    EXPECT_EQ(ZelTestText(&target.p.description), "About");
    EXPECT_EQ(target.p.maxParticipants, 10u);
    // The target's own marks survive a merge; only bit 1 joins them.
    EXPECT_EQ(Bits(&target.p), before | (uint64_t(1) << 1));

    // Bit 3 replaces the whole table; bit 23 is never merged.
    ZelRoomPropertiesSetClearanceCStr(&source.p, "new@example.test", ZEL_ROOMCLEARANCE_ADMIN);
    ZelRoomPropertiesSetCreationTime(&source.p, 9);
    ZelRoomPropertiesMerge(&target.p, &source.p);
    EXPECT_TRUE(Users(&target.p, ZEL_ROOMCLEARANCE_MEMBER, a.get()).empty());
    EXPECT_EQ(Users(&target.p, ZEL_ROOMCLEARANCE_ADMIN, a.get()),
              std::vector<std::string>{"new@example.test"});
    // The source offers 9 with bit 23 set, and the target still keeps 5.
    EXPECT_EQ(target.p.creationTime, 5);

    // Creation time is written once: set, assign.
    EXPECT_TRUE(ZelRoomPropertiesSetCreationTime(&target.p, 6));
    EXPECT_EQ(target.p.creationTime, 5);
    TestProperties fresh(a.get()), other(a.get());
    // Creation time follows the state of the target here: fresh has none and takes 9, while the
    // assign to the target further down must leave 5 alone.
    ASSERT_NE(ZelRoomPropertiesAssign(&fresh.p, &source.p), nullptr);
    EXPECT_EQ(fresh.p.creationTime, 9); // no time yet: taken from the source
    ZelRoomPropertiesSetCreationTime(&other.p, 1);
    ZelRoomPropertiesSetName(&other.p, oldName.get());
    ASSERT_NE(ZelRoomPropertiesAssign(&target.p, &other.p), nullptr);
    EXPECT_EQ(target.p.creationTime, 5);
    // Unlike a merge, an assign also drops marks: description, clearances and participant limit
    // lose theirs, and bits 0 and 23 remain as in the source.
    EXPECT_EQ(Bits(&target.p), Bits(&other.p));
    EXPECT_EQ(target.p.allocator, a.get());
}

TEST(ZelRoomProperties, FailedSetterLeavesTheFieldAndItsBit)
{
    ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            TestProperties r(round.get());
            // The new text has 24 characters against 10 in the old one, so it is too long to be
            // written over just the old text.
            ZelTestString old("old-secret", round.get()), next("a much longer new secret", round.get());
            ZelTestString name("Room", round.get());
            EXPECT_TRUE(ZelRoomPropertiesSetPassword(&r.p, old.get()));
            TestProperties source(round.get());
            ZelRoomPropertiesSetName(&source.p, name.get());
            ZelRoomPropertiesSetType(&source.p, ZEL_ROOMTYPE_TOPIC);
            // Has no words yet, so merging into it must first grow the bit set, which can fail
            // separately from copying the name.
            TestProperties target(round.get());

            TestProperties timed(round.get());

            // Three operations share the failing stretch: a setter on a marked field, a merge into
            // an unmarked record, and a plain number whose bit needs memory.
            round.fail();
            bool stored = ZelRoomPropertiesSetPassword(&r.p, next.get());
            ZelRoomPropertiesMerge(&target.p, &source.p);
            bool timeMarked = ZelRoomPropertiesSetCreationTime(&timed.p, 7);
            round.heal();
            // Plain values are stored before their bit; only the bit's growth can fail.
            EXPECT_EQ(timed.p.creationTime, 7);
            // The setter's answer and the bit must agree, though the number itself is stored
            // either way.
            EXPECT_EQ((bool)ZelRoomPropertiesIsSet(&timed.p, ZEL_ROOMPROPERTIES_CREATIONTIME), timeMarked);
            // Nothing between the two texts is allowed: a failed set leaves the old password
            // complete.
            EXPECT_EQ(ZelTestText(&r.p.password), stored ? "a much longer new secret" : "old-secret");
            // A bit is present only with its value.
            if (ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_NAME))
                EXPECT_EQ(ZelTestText(&target.p.name), "Room");
            if (ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_TYPE))
                EXPECT_EQ(target.p.type, ZEL_ROOMTYPE_TOPIC);
            // A merge returns nothing, so its success has to be read from the bits it left in the
            // target.
            bool merged = ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_NAME) &&
                          ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_TYPE);
            return stored && merged && timeMarked;
        });
    ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            TestProperties source(round.get());
            // The last text of the schedule, so a failure can also strike late in the copy, after
            // other parts were built.
            ZelStringAssignCStr(&source.p.schedule.weekStartDay, "Monday");
            ZelRoomPropertiesSetClearanceCStr(&source.p, "u@example.test", ZEL_ROOMCLEARANCE_OWNER);
            round.fail();
            ZelRoomProperties copy;
            bool ok = ZelRoomPropertiesConstructCopy(&copy, &source.p) != nullptr;
            round.heal();
            // A failed copy must have released its own partial work, so destructing it here would
            // be wrong.
            if (ok)
                ZelRoomPropertiesDestruct(&copy);
            return ok;
        });
}

TEST(ZelRoomClearances, SetAndList)
{
    ZelTestAllocator a;
    TestProperties r(a.get());
    // NONMEMBER for an unknown user changes nothing.
    ZelRoomPropertiesSetClearanceCStr(&r.p, "x@example.test", ZEL_ROOMCLEARANCE_NONMEMBER);
    EXPECT_EQ(Bits(&r.p), 0u);
    ZelRoomPropertiesSetClearanceCStr(&r.p, "mod@example.test", ZEL_ROOMCLEARANCE_MODERATOR);
    // Repeating the same user and clearance must not add a second entry; the size stays 1.
    ZelRoomPropertiesSetClearanceCStr(&r.p, "mod@example.test", ZEL_ROOMCLEARANCE_MODERATOR);
    EXPECT_EQ(ZelHashMapSize(&r.p.clearances), 1u);
    EXPECT_EQ(Bits(&r.p), uint64_t(1) << 3);
    EXPECT_FALSE(ZelRoomPropertiesHasOwner(&r.p));
    ZelRoomPropertiesSetClearanceCStr(&r.p, "own@example.test", ZEL_ROOMCLEARANCE_OWNER);
    ZelRoomPropertiesSetClearanceCStr(&r.p, "ban@example.test", ZEL_ROOMCLEARANCE_OUTCAST);
    EXPECT_TRUE(ZelRoomPropertiesHasOwner(&r.p));

    // A known user set to NONMEMBER goes, and marks bit 3 on a record that had none.
    TestProperties other(a.get());
    // Copies the table past the setters, which leaves the users in place but bit 3 clear.
    ASSERT_NE(ZelHashMapAssign(&other.p.clearances, &r.p.clearances), nullptr);
    ZelRoomPropertiesSetClearanceCStr(&other.p, "ban@example.test", ZEL_ROOMCLEARANCE_NONMEMBER);
    EXPECT_EQ(Bits(&other.p), uint64_t(1) << 3);
    ZelTestString ban("ban@example.test", a.get());
    // The entry is gone from this table, and absence reads as NONMEMBER.
    EXPECT_EQ(ZelRoomPropertiesGetClearance(&other.p, ban.get()), ZEL_ROOMCLEARANCE_NONMEMBER);
    // The removal must not reach the table that was copied from.
    EXPECT_EQ(ZelRoomPropertiesGetClearance(&r.p, ban.get()), ZEL_ROOMCLEARANCE_OUTCAST);

    // Bit n of the mask selects clearance value n. The table holds an outcast (0), a moderator (3)
    // and an owner (5): 63 covers all six values and finds 3, 1 << 5 finds the owner, and bits 0
    // and 3 together, mask 9, find 2.
    struct Case
    {
        uint32_t mask;
        size_t count;
    } cases[] = {{0, 0}, {63, 3}, {1u << 5, 1}, {(1u << 0) | (1u << 3), 2}};
    for (const Case& k : cases)
    {
        ZelVector_ZelRoomClearanceEntry entries;
        ZelVectorConstructEmpty(&entries, a.get());
        EXPECT_TRUE(ZelRoomPropertiesGetClearanceEntries(&r.p, k.mask, &entries));
        EXPECT_EQ(ZelVectorSize(&entries), k.count) << k.mask;
        ZelVectorDestruct(&entries);
    }

    // Empty list of users: untouched.
    TestProperties empty(a.get());
    ZelVector<ZelString> none;
    ZelVectorConstructEmpty(&none, a.get());
    ZelRoomPropertiesSetClearances(&empty.p, &none, ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(Bits(&empty.p), 0u);
}

TEST(ZelRoomClearances, ListingReportsAFailedAppend)
{
    ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            TestProperties r(round.get());
            // Three entries, so an append can fail after others have succeeded, and a shortened
            // list must not be reported as complete.
            for (const char* u : {"a@x.test", "b@x.test", "c@x.test"})
                ZelRoomPropertiesSetClearanceCStr(&r.p, u, ZEL_ROOMCLEARANCE_MEMBER);
            ZelVector<ZelString> ids;
            ZelVectorConstructEmpty(&ids, round.get());
            round.fail();
            bool ok = ZelRoomPropertiesGetUsersByClearance(&r.p, ZEL_ROOMCLEARANCE_MEMBER, &ids);
            round.heal();
            if (ok)
                EXPECT_EQ(ZelVectorSize(&ids), 3u);
            // Needed after a failure as well: the list was constructed before the failing stretch
            // and may hold some ids.
            ZelVectorDestruct(&ids);
            return ok;
        });
}

/* A table that could not be copied is not marked present: a request built from it would send an empty
   or partial table as the whole one and strip the members left out. */
TEST(ZelRoomClearances, AnAssignThatCannotCopyTheTableLeavesItUnmarked)
{
    ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            TestProperties source(round.get()), target(round.get());
            for (const char* u : {"a@x.test", "b@x.test", "c@x.test"})
                ZelRoomPropertiesSetClearanceCStr(&source.p, u, ZEL_ROOMCLEARANCE_ADMIN);
            EXPECT_TRUE(ZelRoomPropertiesIsSet(&source.p, ZEL_ROOMPROPERTIES_CLEARANCES));
            /* The target has a table of its own, so its bits have their word already: marking needs
               no memory, and a failed copy must take its mark away too. */
            ZelRoomPropertiesSetClearanceCStr(&target.p, "own@x.test", ZEL_ROOMCLEARANCE_MEMBER);
            EXPECT_TRUE(ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_CLEARANCES));
            round.fail();
            // Replaces the table and its mark together; the result tells whether both hold.
            bool ok = ZelRoomPropertiesAssignClearances(&target.p, &source.p);
            round.heal();
            // Compares the bit with the answer in both directions: set after success, cleared
            // after failure, although the target was marked beforehand.
            EXPECT_EQ(ZelRoomPropertiesIsSet(&target.p, ZEL_ROOMPROPERTIES_CLEARANCES), ok);
            // Runs after heal() because listing the users needs memory itself. Three admins mean
            // that the whole table arrived.
            if (ok)
                EXPECT_EQ(Users(&target.p, ZEL_ROOMCLEARANCE_ADMIN, round.get()).size(), 3u);
            return ok;
        });
}

TEST(ZelRoomProfiles, EffectiveModeAndParticipants)
{
    ZelTestAllocator a;
    ZelRoomProfiles p;
    ASSERT_NE(ZelRoomProfilesConstruct(&p, a.get()), nullptr);
    ZelTestString on("on@x.test", a.get()), dflt("default@x.test", a.get()), absent("absent@x.test", a.get());
    // No entry gives null; a caller has to check before it reads a profile.
    EXPECT_EQ(ZelRoomProfilesFindParticipant(&p, on.get()), nullptr);

    const uint32_t kVideo = 2;
    p.defaultProfile.sourceModes.modes[kVideo] = ZEL_SOURCECONTROLMODE_AlwaysOff;
    EXPECT_TRUE(ZelRoomProfilesSetParticipantMode(&p, on.get(), kVideo, ZEL_SOURCECONTROLMODE_AlwaysOn));
    // Creates an entry whose source modes all stay Default, a different case from a user who has
    // no entry.
    EXPECT_TRUE(ZelRoomProfilesSetParticipantChatMode(&p, dflt.get(), ZEL_CHATCONTROLMODE_AlwaysOff));
    // Three routes to the answer for mode 2: on has its own AlwaysOn, dflt has an entry that says
    // Default, and absent has no entry. The last two both end at the room's AlwaysOff.
    EXPECT_EQ(ZelRoomProfilesGetEffectiveMode(&p, kVideo, on.get()), ZEL_SOURCECONTROLMODE_AlwaysOn);
    EXPECT_EQ(ZelRoomProfilesGetEffectiveMode(&p, kVideo, dflt.get()), ZEL_SOURCECONTROLMODE_AlwaysOff);
    EXPECT_EQ(ZelRoomProfilesGetEffectiveMode(&p, kVideo, absent.get()), ZEL_SOURCECONTROLMODE_AlwaysOff);
    // Index 6 is the chat mode, in both directions.
    EXPECT_EQ(ZelRoomProfilesGetEffectiveMode(&p, 6, dflt.get()), ZEL_CHATCONTROLMODE_AlwaysOff);
    // The reverse of the check above: the room now says AlwaysOff, and the participant's own
    // AlwaysOn has to win.
    p.defaultProfile.chatMode = ZEL_CHATCONTROLMODE_AlwaysOff;
    ZelRoomProfilesSetParticipantChatMode(&p, on.get(), ZEL_CHATCONTROLMODE_AlwaysOn);
    EXPECT_EQ(ZelRoomProfilesGetEffectiveMode(&p, 6, on.get()), ZEL_CHATCONTROLMODE_AlwaysOn);

    // Replacing the source modes keeps the chat mode.
    ZelControlModes all;
    ZelControlModesConstructDefault(&all);
    // The chat argument counts only when the entry is created. dflt already exists with AlwaysOff,
    // so the AlwaysOn passed here is ignored.
    EXPECT_TRUE(ZelRoomProfilesSetParticipant(&p, dflt.get(), &all, ZEL_CHATCONTROLMODE_AlwaysOn));
    EXPECT_EQ(ZelRoomProfilesFindParticipant(&p, dflt.get())->chatMode, ZEL_CHATCONTROLMODE_AlwaysOff);

    ZelVector<ZelString> ids;
    ZelVectorConstructEmpty(&ids, a.get());
    EXPECT_TRUE(ZelRoomProfilesGetUsersByMode(&p, kVideo, ZEL_SOURCECONTROLMODE_AlwaysOn, &ids));
    ASSERT_EQ(ZelVectorSize(&ids), 1u);
    EXPECT_EQ(ZelTestText(ids.begin), "on@x.test");
    ZelVectorDestruct(&ids);
    ZelVector_ZelRoomParticipantProfile list;
    ZelVectorConstructEmpty(&list, a.get());
    ASSERT_NE(ZelRoomProfilesGetParticipants(&p, &list), nullptr);
    // Counts on and dflt; asking for the mode of absent must not have created an entry.
    EXPECT_EQ(ZelVectorSize(&list), 2u);
    ZelVectorDestruct(&list);
    ZelRoomProfilesDestruct(&p);
}

TEST(ZelRoomTables, BucketsGrowAndCopiesKeepOrder)
{
    ZelTestAllocator a;
    TestProperties r(a.get());
    // Bucket counts after each insert. The table grows when the entries would outnumber the
    // buckets: the third needs 3, the fourth 7, and the eighth 17.
    const uint32_t expected[] = {2, 2, 3, 7, 7, 7, 7, 17};
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i)
    {
        ids.push_back("user" + std::to_string(i) + "@x.test");
        ZelRoomPropertiesSetClearanceCStr(&r.p, ids.back().c_str(), ZEL_ROOMCLEARANCE_MEMBER);
        EXPECT_EQ(ZelVectorSize(&r.p.clearances.buckets), expected[i]) << i;
    }
    ZelRoomProperties copy;
    ASSERT_NE(ZelRoomPropertiesConstructCopy(&copy, &r.p), nullptr);
    // The vectors are compared element by element, so the copy must yield the users in the same
    // order and not merely the same set.
    EXPECT_EQ(Users(&copy, ZEL_ROOMCLEARANCE_MEMBER, a.get()),
              Users(&r.p, ZEL_ROOMCLEARANCE_MEMBER, a.get()));
    ZelRoomPropertiesDestruct(&copy);

    // Twelve more make 20 entries, which is over 17 buckets, so the table moves on to 31.
    for (int i = 8; i < 20; ++i)
        ZelRoomPropertiesSetClearanceCStr(&r.p, ("more" + std::to_string(i)).c_str(),
                                          ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(ZelVectorSize(&r.p.clearances.buckets), 31u);
    // Clearing removes the entries but keeps the buckets.
    ZelHashMapClear(&r.p.clearances);
    EXPECT_EQ(ZelVectorSize(&r.p.clearances.buckets), 31u);
    EXPECT_TRUE(ZelHashMapEmpty(&r.p.clearances));
}

/* A set-clearance request keeps a copy of its entries until the server confirms it: a copy that
   lost a user id must fail, not hold an entry with an empty id. */
TEST(ZelRoomTables, AClearanceEntryCopyReportsAFailedUserIdCopy)
{
    int rounds = ZelSweepAllocations(
        [](ZelSweepRound& round)
        {
            ZelVector_ZelRoomClearanceEntry entries;
            ZelVectorConstructEmpty(&entries, round.get());
            for (const char* u : {"a@x.test", "b@x.test"})
            {
                ZelRoomClearanceEntry e;
                EXPECT_NE(ZelStringConstructCStr(&e.userId, u, round.get()), nullptr);
                e.clearance = ZEL_ROOMCLEARANCE_ADMIN;
                EXPECT_TRUE(ZelVectorPushBack(&entries, &e));
                // The local entry is released after each push, so the ids compared below must come
                // from the vector's own entries.
                ZelRoomClearanceEntryDestruct(&e);
            }
            // Left as raw storage, since the copy constructs it; it may be destructed only when
            // that succeeded.
            ZelVector_ZelRoomClearanceEntry copy;
            round.fail();
            bool ok = ZelVectorConstructCopy(&copy, &entries) != nullptr;
            round.heal();
            if (ok)
            {
                // The ids are collected and compared as a whole, which reveals an empty or lost
                // one as well as a wrong order.
                std::vector<std::string> ids;
                for (const ZelRoomClearanceEntry* e = copy.begin; e != copy.end; ++e)
                {
                    ids.push_back(ZelTestText(&e->userId));
                    EXPECT_EQ(e->clearance, ZEL_ROOMCLEARANCE_ADMIN);
                }
                EXPECT_EQ(ids, (std::vector<std::string>{"a@x.test", "b@x.test"})) << round.n;
                ZelVectorDestruct(&copy);
            }
            ZelVectorDestruct(&entries);
            return ok;
        });
    // A single round would mean that the copy succeeded at once and the failure path was never
    // taken.
    EXPECT_GT(rounds, 1) << "no round failed a user id copy";
}

} // namespace QUILO_UNITY_ID
} // namespace
