/*
 * Checks the ways a portal entity comes into being: from defaults, from plain strings, from two
 * kinds of protocol record, and by copy or assignment. The defaults matter because they differ by
 * route: a default record has room status 1, while a user protocol entity without a status yields
 * 0. Range tests show which numbers are kept and which are dropped. Most tests allocate through
 * ZelTestAllocator, and one makes allocations fail at successive points to show that nothing stays
 * behind.
 */
#include "portal/ZelPortalEntity.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Holds a protocol record's handle and drops it at the end of the scope, also when a failed ASSERT
// leaves the test early. The tests declare it after their allocator, so it is destructed first,
// while the allocator it may give memory back to still exists.
struct Value_
{
    ZelSharedPtr h;
    Value_() { ZelSharedPtrConstructDefault(&h); }
    ~Value_() { ZelSharedPtrDestruct(&h); }
};

std::string S_(const ZelString& s)
{
    // Built with the explicit length, so a wrong length or a zero byte inside the string makes the
    // comparison fail.
    return std::string(ZelStringCStr(&s), ZelStringLength(&s));
}

TEST(ZelPortalEntity, TypeNamesIgnoreCaseAndDefaultToMember)
{
    // "rooms" shows that the whole name has to match, not just its beginning. Unknown and empty
    // names, and the null checked after the loop, give 0.
    const struct
    {
        const char* name;
        int32_t type;
    } cases[] = {{"LEGACY", 2}, {"legacy", 2}, {"Room", 1}, {"rOOM", 1}, {"user", 0}, {"", 0}, {"rooms", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.type, ZelPortalEntityTypeFromName(c.name)) << c.name;
    EXPECT_EQ(0, ZelPortalEntityTypeFromName(nullptr));
}

TEST(ZelPortalEntity, DefaultRecordIsFullAndLockedAndConstructTakesItsFourMembers)
{
    ZelTestAllocator allocator;
    ZelPortalEntity e;
    ASSERT_NE(nullptr, ZelPortalEntityConstructDefault(&e, allocator.get()));
    // A fresh record starts with room status 1 and locked. The protocol routes tested below depart
    // from these values or keep them, so they are pinned here first.
    EXPECT_EQ(1, e.roomStatus);
    EXPECT_TRUE(e.isLocked);
    EXPECT_FALSE(e.hasPIN || e.hasRoomURL || e.hasParticipantID || e.canControl || e.audio);
    EXPECT_EQ("", S_(e.entityID));
    ZelPortalEntityDestruct(&e);

    ASSERT_NE(nullptr,
              ZelPortalEntityConstructFromTypeName(&e, "r1", "ROOM", "200", nullptr, allocator.get()));
    EXPECT_EQ(1, e.type);
    EXPECT_EQ("r1", S_(e.entityID));
    EXPECT_EQ("200", S_(e.extension));
    EXPECT_EQ("", S_(e.displayName));
    ZelPortalEntityDestruct(&e);
}

TEST(ZelPortalEntity, EntityWithRequiredFieldsOnly)
{
    // Sets none of the optional fields, so what is expected below is what an absent field turns
    // into.
    ZelTestAllocator allocator;
    Value_ v;
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolEntityConstruct(&v.h, "42", 2, "Front desk", "1234", allocator.get()));
    ZelPortalEntity e;
    ASSERT_NE(nullptr, ZelPortalEntityConstructFromUserProtocolEntity(&e, &v.h, allocator.get()));
    EXPECT_EQ("42", S_(e.entityID));
    EXPECT_EQ(2, e.type);
    EXPECT_EQ("Front desk", S_(e.displayName));
    EXPECT_EQ("1234", S_(e.extension));
    // An absent room status gives 0 here, not the default record's 1. The lock does keep its
    // default, because no room mode was sent.
    EXPECT_EQ(0, e.roomStatus);
    EXPECT_TRUE(e.isLocked);
    EXPECT_FALSE(e.hasPIN || e.hasRoomURL || e.hasParticipantID || e.canCallDirect || e.canJoinMeeting ||
                 e.canControl || e.audio || e.video || e.appshare || e.isInMyContacts);
    EXPECT_EQ(0, e.language + e.memberStatus + e.memberMode);
    ZelPortalEntityDestruct(&e);
}

TEST(ZelPortalEntity, EntityOptionalFieldsRangesAndRoomMode)
{
    ZelTestAllocator allocator;
    Value_ v, mode;
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntityConstruct(&v.h, "7", 1, "Room", "700", allocator.get()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetParticipantID(&v.h, "p7"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetTenant(&v.h, "t"));
    // The highest language that is kept: the setter test at the end shows 15 being dropped.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetLanguage(&v.h, 14));
    // The protocol record accepts 12, but the entity drops it and memberStatus ends as 0. The
    // setter test shows that 9 is kept.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetMemberStatus(&v.h, 12)); /* a future status */
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetMemberMode(&v.h, 2));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomStatus(&v.h, 2));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetCanControl(&v.h, 1));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetVideo(&v.h, 1));
    /* hasPIN without roomPIN; a roomPIN is kept only with hasPIN. */
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeConstruct(&mode.h, 0, 1, allocator.get()));
    // The mode was constructed with locked 0 and hasPIN 1, which is why isLocked turns false below
    // and hasPIN is true beside an empty PIN.
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeSetRoomURL(&mode.h, "https://p/r"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomMode(&v.h, &mode.h));
    ZelPortalEntity e;
    ASSERT_NE(nullptr, ZelPortalEntityConstructFromUserProtocolEntity(&e, &v.h, allocator.get()));
    EXPECT_TRUE(e.hasParticipantID);
    EXPECT_EQ("p7", S_(e.participantID));
    EXPECT_EQ("t", S_(e.tenant));
    EXPECT_EQ(14, e.language);
    // The out-of-range status is dropped by itself; construction succeeds and the other fields
    // still arrive.
    EXPECT_EQ(0, e.memberStatus);
    EXPECT_EQ(2, e.memberMode);
    EXPECT_EQ(2, e.roomStatus);
    EXPECT_TRUE(e.canControl && e.video);
    EXPECT_FALSE(e.isLocked);
    EXPECT_TRUE(e.hasPIN);
    EXPECT_EQ("", S_(e.roomPIN));
    EXPECT_TRUE(e.hasRoomURL);
    EXPECT_EQ("https://p/r", S_(e.roomURL));
    ZelPortalEntityDestruct(&e);

    // The opposite case: a PIN text is sent while the flag is 0. The flag decides, so "999" does
    // not reach the entity.
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeSetHasPIN(&mode.h, 0));
    ASSERT_NE(nullptr, ZelPortalUserProtocolRoomModeSetRoomPIN(&mode.h, "999"));
    // The edited mode is handed over again, so the test does not depend on whether the entity
    // shares it or holds a copy.
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomMode(&v.h, &mode.h));
    ASSERT_NE(nullptr, ZelPortalEntityConstructFromUserProtocolEntity(&e, &v.h, allocator.get()));
    EXPECT_FALSE(e.hasPIN);
    EXPECT_EQ("", S_(e.roomPIN));
    ZelPortalEntityDestruct(&e);
}

TEST(ZelPortalEntity, LectureModeParticipantKeepsDefaultsElsewhere)
{
    ZelTestAllocator allocator;
    Value_ v;
    // "u1" becomes the entity id and "p1" the participant id. Both are strings side by side, so
    // distinct values are used to expose a swap.
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantConstruct(&v.h, "u1", "p1", 0, "Ann", "11",
                                                                            allocator.get()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetAudio(&v.h, 1));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetHandRaised(&v.h, 1));
    ZelPortalEntity e;
    ASSERT_NE(nullptr, ZelPortalEntityConstructFromLectureModeParticipant(&e, &v.h, allocator.get()));
    EXPECT_EQ("u1", S_(e.entityID));
    EXPECT_TRUE(e.hasParticipantID);
    EXPECT_EQ("p1", S_(e.participantID));
    EXPECT_EQ("Ann", S_(e.displayName));
    EXPECT_TRUE(e.audio);
    EXPECT_FALSE(e.video || e.appshare || e.canControl || e.isInMyContacts);
    // Unlike the user protocol entity, which yields 0 without a status, this route leaves the
    // default record's 1 in place.
    EXPECT_EQ(1, e.roomStatus);
    EXPECT_TRUE(e.isLocked);
    ZelPortalEntityDestruct(&e);
}

TEST(ZelPortalEntity, CopyOutlivesItsSourceAndVectorsCopyDeeply)
{
    ZelTestAllocator allocator;
    ZelPortalEntity source, copy;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&source, "id-1", 1, "55", "Room 55", allocator.get()));
    // The flag and the PIN are not among the constructor's arguments, so they show that copying
    // covers the remaining fields as well.
    source.hasPIN = ZEL_TRUE;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&source.roomPIN, "4321"));
    ASSERT_NE(nullptr, ZelPortalEntityConstructCopy(&copy, &source));
    ZelVector_ZelPortalEntity list;
    ZelVectorConstructDefault(&list, allocator.get());
    ASSERT_TRUE(ZelVectorPushBack(&list, &source));
    // The second push may have to grow the vector, so the elements are also checked after a
    // possible move.
    ASSERT_TRUE(ZelVectorPushBack(&list, &source));
    // The source goes before anything is compared. A copy that shared its string storage would now
    // point at freed memory.
    ZelPortalEntityDestruct(&source);
    EXPECT_EQ("id-1", S_(copy.entityID));
    EXPECT_EQ("Room 55", S_(copy.displayName));
    EXPECT_EQ("4321", S_(copy.roomPIN));
    EXPECT_TRUE(copy.hasPIN);
    EXPECT_EQ("4321", S_(list.begin[1].roomPIN));

    ZelPortalEntity assigned;
    // Assignment needs a constructed target, whereas ZelPortalEntityConstructCopy fills raw
    // storage.
    ZelPortalEntityConstructDefault(&assigned, allocator.get());
    ASSERT_NE(nullptr, ZelPortalEntityAssign(&assigned, &copy));
    EXPECT_EQ("55", S_(assigned.extension));
    EXPECT_EQ(1, assigned.type);
    ZelPortalEntityDestruct(&assigned);
    ZelVectorDestruct(&list);
    ZelPortalEntityDestruct(&copy);
}

TEST(ZelPortalEntity, FailedAllocationsLeaveNothing)
{
    ZelTestAllocator allocator;
    Value_ v;
    ASSERT_NE(nullptr,
              ZelPortalUserProtocolEntityConstruct(&v.h, "a", 1, "b", "c", ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetTenant(&v.h, "tenant"));
    ZelPortalEntity source;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&source, "id", 0, "ext", "name", ZelAllocatorGetDefault()));
    // Each round moves the failure one allocation further on, from the very first to after five
    // successes, so that construction is broken off at different depths.
    for (int n = 0; n < 6; ++n)
    {
        ZelPortalEntity e;
        allocator.FailAfter(n);
        // Later rounds may have enough allocations to succeed, so both outcomes are accepted. A
        // null result must have cleaned up after itself, and only a built entity is destructed.
        if (ZelPortalEntityConstructFromUserProtocolEntity(&e, &v.h, allocator.get()) != nullptr)
            ZelPortalEntityDestruct(&e);
        // Armed again, because the first construction has used up some or all of the count.
        allocator.FailAfter(n);
        if (ZelPortalEntityConstruct(&e, "id", 0, "ext", "name", allocator.get()) != nullptr)
            ZelPortalEntityDestruct(&e);
        allocator.Heal();
        // Checked in every round, whether construction succeeded or not; the printed n tells at
        // which failure point something was left.
        EXPECT_EQ(0u, allocator.LiveCount()) << n;
    }
    ZelPortalEntityDestruct(&source);
}

TEST(ZelPortalEntity, SettersKeepOnlyValuesInsideTheirRanges)
{
    ZelPortalEntity e;
    ZelPortalEntityConstructDefault(&e, ZelAllocatorGetDefault());
    // 15 lies one above the highest kept language, and the member mode 3 below lies one above the
    // 2 accepted earlier. Both fields end as 0, the value they had before the call, while status 9
    // and room status 2 are stored.
    ZelPortalEntitySetLanguage(&e, 15);
    ZelPortalEntitySetMemberStatus(&e, 9);
    ZelPortalEntitySetMemberMode(&e, 3);
    ZelPortalEntitySetRoomStatus(&e, 2);
    EXPECT_EQ(0, e.language);
    EXPECT_EQ(9, e.memberStatus);
    EXPECT_EQ(0, e.memberMode);
    EXPECT_EQ(2, e.roomStatus);
    ZelPortalEntityDestruct(&e);
}

} // namespace QUILO_UNITY_ID
} // namespace
