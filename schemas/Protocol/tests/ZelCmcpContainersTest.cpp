#include "schemas/Protocol/ZelCmcpConferenceProfile.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelSourceControlMode ON = ZEL_SOURCECONTROLMODE_AlwaysOn, OFF = ZEL_SOURCECONTROLMODE_AlwaysOff,
                           DEF = ZEL_SOURCECONTROLMODE_Default;

/* A string on the default allocator that frees itself. */
struct Text_
{
    ZelString s;
    explicit Text_(const char* text, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ZelStringConstructCStr(&s, text, allocator);
    }
    ~Text_() { ZelStringDestruct(&s); }
    const ZelString* operator&() const { return &s; }
};

std::vector<std::string> Ids_(const ZelVector<ZelString>* ids)
{
    std::vector<std::string> out;
    for (const ZelString* s = ids->begin; s != ids->end; ++s)
        out.push_back(TestText(s));
    return out;
}

ZelBool Profile_(ZelCmcpConferenceProfile* profile, const char* id, std::vector<ZelSourceControlMode> modes)
{
    Text_ key(id);
    return ZelCmcpConferenceProfileSetParticipantModes(profile, &key, modes.data());
}
TEST(ZelCmcpContainers, ParticipantMapBucketsGrowWithInserts)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    const struct
    {
        uint32_t hint, buckets;
    } hints[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 7}};
    for (const auto& h : hints)
    {
        ZelHashMap_ZelCmcpParticipantProfile map;
        ASSERT_NE(nullptr, ZelHashMapConstruct(&map, ZelStringHash, h.hint, a, a));
        EXPECT_EQ(h.buckets, ZelVectorSize(&map.buckets)) << h.hint;
        ZelHashMapDestruct(&map);
    }

    ZelCmcpConferenceProfile profile;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&profile, a));
    const uint32_t expected[] = {2, 2, 3, 7};
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(Profile_(&profile, names[i], {ON, OFF, DEF, DEF, DEF, DEF}));
        EXPECT_EQ(expected[i], ZelVectorSize(&profile.participants.buckets)) << "insert " << i + 1;
    }
    // Each key still found after the rehashes, and an existing key is not replaced.
    ZelHashMapEntry<ZelString, ZelCmcpParticipantProfile> again = {};
    Text_ b("b");
    again.key = b.s;
    again.value.participantId = b.s;
    auto inserted = ZelHashMapInsert(&profile.participants, &again);
    EXPECT_FALSE(inserted.second);
    EXPECT_EQ(OFF, inserted.first->element.value.modes[1]);
    for (const char* n : names)
        EXPECT_NE(nullptr, ZelCmcpConferenceProfileFindParticipant(&profile, &Text_(n))) << n;

    // Erasing a key empties its bucket (when alone in it); clear keeps the bucket count.
    Text_ c("c");
    EXPECT_EQ(1u, ZelHashMapEraseKey(&profile.participants, &c));
    EXPECT_EQ(ZelHashMapEnd(&profile.participants), ZelHashMapFind(&profile.participants, &c));
    EXPECT_EQ(3u, ZelHashMapSize(&profile.participants));
    ZelHashMapClear(&profile.participants);
    EXPECT_EQ(7u, ZelVectorSize(&profile.participants.buckets));
    for (const char* n : names)
        EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&profile, &Text_(n))) << n;
    ZelCmcpConferenceProfileDestruct(&profile);
}

TEST(ZelCmcpContainers, SwapRefusedAcrossAllocators)
{
    ZelTestAllocator other;
    ZelCmcpConferenceProfile a, b;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&a, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&b, other.get()));
    ASSERT_TRUE(Profile_(&a, "alice", {ON, ON, ON, ON, ON, ON}));
    EXPECT_FALSE(ZelHashMapSwap(&a.participants, &b.participants));
    EXPECT_NE(nullptr, ZelCmcpConferenceProfileFindParticipant(&a, &Text_("alice")));
    EXPECT_TRUE(ZelHashMapEmpty(&b.participants));

    ZelCmcpConferenceProfile c;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&c, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelHashMapSwap(&a.participants, &c.participants));
    EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&a, &Text_("alice")));
    EXPECT_NE(nullptr, ZelCmcpConferenceProfileFindParticipant(&c, &Text_("alice")));
    ZelCmcpConferenceProfileDestruct(&c);
    ZelCmcpConferenceProfileDestruct(&b);
    ZelCmcpConferenceProfileDestruct(&a);
}

TEST(ZelCmcpContainers, RosterRecordsCopyWholeAndResizeReserves)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelCmcpRosterUser user;
    ASSERT_NE(nullptr, ZelCmcpRosterUserConstruct(&user, &Text_("u1"), NULL, &Text_("conf"), a));
    EXPECT_EQ("", TestText(&user.displayText));
    ZelVector<ZelCmcpRosterUser> users;
    ZelVectorConstructDefault(&users, a);
    ASSERT_TRUE(ZelVectorResize(&users, 3, &user));
    ASSERT_TRUE(ZelVectorResize(&users, 5, &user));
    EXPECT_EQ(5u, ZelVectorSize(&users));
    EXPECT_EQ(8u, (size_t)(users.capacityEnd - users.begin));

    ZelCmcpRosterParticipant participant;
    ASSERT_NE(nullptr, ZelCmcpRosterParticipantConstruct(&participant, &Text_("p1"), a));
    EXPECT_EQ(0u, participant.reserved);
    ZelVectorAssign(&participant.joinedUsers, &users);
    ZelVectorPushBack(&participant.leftUserIds, &Text_("gone"));
    participant.hasDisplayText = participant.hasJoinedUsers = participant.hasLeftUserIds = ZEL_TRUE;
    ZelCmcpRosterParticipant copy;
    ASSERT_NE(nullptr, ZelCmcpRosterParticipantConstructCopy(&copy, &participant));
    EXPECT_EQ(5u, ZelVectorSize(&copy.joinedUsers));
    EXPECT_EQ("conf", TestText(&copy.joinedUsers.begin[4].conferenceId));
    EXPECT_EQ(std::vector<std::string>{"gone"}, Ids_(&copy.leftUserIds));
    EXPECT_TRUE(copy.hasDisplayText && copy.hasJoinedUsers && copy.hasLeftUserIds);
    ZelCmcpRosterParticipantDestruct(&copy);
    ZelCmcpRosterParticipantDestruct(&participant);
    ZelVectorDestruct(&users);
    ZelCmcpRosterUserDestruct(&user);
}

TEST(ZelCmcpContainers, RosterCopiesUnderFailingAllocations)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelCmcpRosterParticipant participant;
            if (ZelCmcpRosterParticipantConstruct(&participant, &Text_("p1"), allocator.get()) == NULL)
                return false;
            ZelCmcpRosterUser user;
            bool done = false;
            ZelCmcpRosterUser* made = NULL;
            {
                Text_ id("u1", allocator.get()), shown("User One", allocator.get()), conference("c", allocator.get());
                if (id.s.data && shown.s.data && conference.s.data)
                    made = ZelCmcpRosterUserConstruct(&user, &id, &shown, &conference, allocator.get());
            }
            if (made)
            {
                ZelCmcpRosterParticipant copy;
                if (ZelVectorResize(&participant.joinedUsers, 3, &user) &&
                    ZelCmcpRosterParticipantConstructCopy(&copy, &participant) != NULL)
                {
                    done = ZelVectorSize(&copy.joinedUsers) == 3 &&
                           ZelCmcpRosterParticipantAssign(&copy, &participant) != NULL;
                    ZelCmcpRosterParticipantDestruct(&copy);
                }
                ZelCmcpRosterUserDestruct(&user);
            }
            ZelCmcpRosterParticipantDestruct(&participant);
            return done;
        },
        5);
}

TEST(ZelCmcpConferenceProfile, EffectiveModesAndListings)
{
    ZelCmcpConferenceProfile profile;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstruct(&profile, ZelAllocatorGetDefault()));
    const ZelSourceControlMode defaults[] = {ON, OFF, DEF, DEF, DEF, DEF};
    for (int i = 0; i < 6; ++i)
        profile.defaults[i] = defaults[i];
    Text_ A("A"), stranger("Z");
    ZelSourceControlMode modes[6];
    // Nothing stored yet: everyone gets the defaults.
    ZelCmcpConferenceProfileGetParticipantModes(&profile, &A, modes);
    EXPECT_EQ(std::vector<ZelSourceControlMode>(defaults, defaults + 6), std::vector<ZelSourceControlMode>(modes, modes + 6));

    ASSERT_TRUE(Profile_(&profile, "A", {ON, ON, ON, ON, ON, ON}));
    ASSERT_TRUE(Profile_(&profile, "A", {DEF, ON, OFF, DEF, DEF, DEF}));
    EXPECT_EQ(1u, ZelHashMapSize(&profile.participants));
    ZelCmcpConferenceProfileGetParticipantModes(&profile, &A, modes);
    EXPECT_EQ((std::vector<ZelSourceControlMode>{ON, ON, OFF, DEF, DEF, DEF}), std::vector<ZelSourceControlMode>(modes, modes + 6));
    ZelCmcpConferenceProfileGetParticipantModes(&profile, &stranger, modes);
    EXPECT_EQ(std::vector<ZelSourceControlMode>(defaults, defaults + 6), std::vector<ZelSourceControlMode>(modes, modes + 6));
    EXPECT_EQ(ON, ZelCmcpConferenceProfileGetParticipantMode(&profile, 0, &A));
    EXPECT_EQ(OFF, ZelCmcpConferenceProfileGetParticipantMode(&profile, 2, &A));
    EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&profile, &stranger));

    Text_ B("B");
    ASSERT_TRUE(ZelCmcpConferenceProfileSetParticipantMode(&profile, &B, 4, OFF));
    const ZelSourceControlMode* stored = ZelCmcpConferenceProfileFindParticipant(&profile, &B);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ((std::vector<ZelSourceControlMode>{DEF, DEF, DEF, DEF, OFF, DEF}), std::vector<ZelSourceControlMode>(stored, stored + 6));
    ASSERT_TRUE(ZelCmcpConferenceProfileSetParticipantMode(&profile, &B, 2, OFF));

    const struct
    {
        uint32_t type;
        ZelSourceControlMode mode;
        std::vector<std::string> ids;
    } listings[] = {{2, OFF, {"A", "B"}}, {0, DEF, {"A", "B"}}, {1, ON, {"A"}}, {4, OFF, {"B"}}, {5, ON, {}}};
    for (const auto& l : listings)
    {
        ZelVector<ZelString> ids;
        ZelVectorConstructDefault(&ids, ZelAllocatorGetDefault());
        ZelCmcpConferenceProfileListParticipantsWithMode(&profile, l.type, l.mode, &ids);
        std::vector<std::string> got = Ids_(&ids);
        std::sort(got.begin(), got.end()); // the table's order is the hash's
        EXPECT_EQ(l.ids, got) << l.type << "/" << l.mode;
        ZelVectorDestruct(&ids);
    }
    ZelVector<ZelCmcpParticipantProfile> list;
    ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
    ZelCmcpConferenceProfileGetParticipantList(&profile, &list);
    EXPECT_EQ(2u, ZelVectorSize(&list));

    // A copy is independent of its source.
    ZelCmcpConferenceProfile copy;
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileConstructCopy(&copy, &profile));
    ASSERT_TRUE(ZelCmcpConferenceProfileSetParticipantMode(&copy, &A, 2, ON));
    ASSERT_TRUE(Profile_(&copy, "C", {ON, ON, ON, ON, ON, ON}));
    EXPECT_EQ(ON, ZelCmcpConferenceProfileGetParticipantMode(&copy, 2, &A));
    EXPECT_EQ(OFF, ZelCmcpConferenceProfileGetParticipantMode(&profile, 2, &A));
    EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&profile, &Text_("C")));
    ASSERT_NE(nullptr, ZelCmcpConferenceProfileAssign(&copy, &profile));
    EXPECT_EQ(OFF, ZelCmcpConferenceProfileGetParticipantMode(&copy, 2, &A));
    EXPECT_EQ(nullptr, ZelCmcpConferenceProfileFindParticipant(&copy, &Text_("C")));
    ZelCmcpConferenceProfileDestruct(&copy);
    ZelVectorDestruct(&list);
    ZelCmcpConferenceProfileDestruct(&profile);
}

TEST(ZelCmcpConferenceProfile, CreateParamsUnderFailingAllocations)
{
    // A failure anywhere, the participant buckets included, gives NULL and leaves nothing behind.
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            ZelCmcpConferenceCreateParams params;
            if (ZelCmcpConferenceCreateParamsConstruct(&params, "weekly", allocator.get()) == NULL)
                return false;
            EXPECT_EQ(2u, ZelVectorSize(&params.profile.participants.buckets));
            bool done = false;
            if (Profile_(&params.profile, "A", {ON, OFF, DEF, DEF, DEF, DEF}) &&
                Profile_(&params.profile, "B", {OFF, OFF, DEF, DEF, DEF, DEF}) &&
                Profile_(&params.profile, "C", {OFF, ON, DEF, DEF, DEF, DEF}))
            {
                ZelCmcpConferenceCreateParams copy;
                if (ZelCmcpConferenceCreateParamsConstructCopy(&copy, &params) != NULL)
                {
                    EXPECT_EQ("weekly", TestText(&copy.name));
                    EXPECT_EQ(3u, ZelHashMapSize(&copy.profile.participants));
                    done = ZelCmcpConferenceCreateParamsAssign(&copy, &params) != NULL;
                    ZelCmcpConferenceCreateParamsDestruct(&copy);
                }
            }
            else
            {
                // A refused insert leaves the earlier entries whole.
                for (auto n = ZelHashMapBegin(&params.profile.participants);
                     n != ZelHashMapEnd(&params.profile.participants); n = n->next)
                    EXPECT_EQ(TestText(&n->element.key), TestText(&n->element.value.participantId));
            }
            ZelCmcpConferenceCreateParamsDestruct(&params);
            return done;
        },
        5);
}

} // namespace QUILO_UNITY_ID
} // namespace
