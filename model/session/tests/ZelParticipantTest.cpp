/*
 * Checks how participant records are constructed, copied, assigned, compared and merged, on a test
 * allocator that counts live blocks and can be told to fail. Optional members are built by hand
 * and then announced through their has flags, which the copies must follow in both directions.
 * Records built on the allocator are destroyed by the test that built them, while state updates
 * are constructed without an allocator and not destroyed here.
 */
#include "model/session/ZelParticipant.h"
#include "model/tests/ZelModelTestSupport.h"

TEST(ZelParticipant, ConstructDefaultsAndEmptyIds)
{
    ZelTestAllocator a;
    ZelMembershipParticipant m;
    ZelParticipantInfo info;
    // An empty id is refused by both constructors. The live count of 0 shows that nothing was
    // kept, so neither record is destroyed and info can be constructed again below.
    EXPECT_EQ(ZelMembershipParticipantConstruct(&m, "", a.get()), nullptr);
    EXPECT_EQ(ZelParticipantInfoConstruct(&info, "", a.get()), nullptr);
    EXPECT_EQ(a.LiveCount(), 0u);
    ASSERT_NE(ZelParticipantInfoConstruct(&info, "p1", a.get()), nullptr);
    EXPECT_EQ(info.selectable, 1);
    // One sum covers three flags: any of them starting at 1 would make it non-zero.
    EXPECT_EQ(info.isLocal + info.recording + info.hidden, 0);
    ZelParticipantInfoDestruct(&info);
}

TEST(ZelParticipant, AssignAddsAndDropsOptionalMembers)
{
    ZelTestAllocator a;
    ZelMembershipParticipant plain, full;
    ASSERT_NE(ZelMembershipParticipantConstruct(&plain, "occupant1", a.get()), nullptr);
    ASSERT_NE(ZelMembershipParticipantConstruct(&full, "occupant2", a.get()), nullptr);
    // The optional string is constructed in place, not assigned, and its flag is raised
    // afterwards, so the record claims the member only once it exists.
    ZelStringConstructCStr(&full.userId, "bob@example.test", a.get());
    full.hasUserId = 1;
    ZelTestString id("bob@example.test", a.get());
    ASSERT_NE(ZelContactConstruct(&full.contact, id.get(), a.get()), nullptr);
    full.hasContact = 1;
    full.isLocal = 1;

    ZelMembershipParticipant copy;
    ASSERT_NE(ZelMembershipParticipantConstructCopy(&copy, &full), nullptr);
    EXPECT_TRUE(copy.hasContact && copy.hasUserId && copy.isLocal);
    EXPECT_EQ(ZelTestText(&copy.contact.id), "bob@example.test");

    // plain has no optional members, so this assignment has to build them; the one from bare
    // further down goes the other way and has to drop those of copy.
    ASSERT_NE(ZelMembershipParticipantAssign(&plain, &full), nullptr);
    EXPECT_TRUE(plain.hasContact && plain.hasUserId);
    ZelMembershipParticipant bare;
    ASSERT_NE(ZelMembershipParticipantConstruct(&bare, "occupant3", a.get()), nullptr);
    ASSERT_NE(ZelMembershipParticipantAssign(&copy, &bare), nullptr);
    EXPECT_FALSE(copy.hasContact || copy.hasUserId || copy.isLocal);
    EXPECT_EQ(ZelTestText(&copy.id), "occupant3");
    for (ZelMembershipParticipant* p : {&plain, &full, &copy, &bare})
        ZelMembershipParticipantDestruct(p);
}

TEST(ZelParticipant, InfoVectorsCompareIdsInOrder)
{
    ZelTestAllocator a;
    ZelParticipantInfo x, y;
    ASSERT_NE(ZelParticipantInfoConstruct(&x, "x", a.get()), nullptr);
    ASSERT_NE(ZelParticipantInfoConstruct(&y, "y", a.get()), nullptr);
    ZelVector_ZelParticipantInfo v1, v2;
    ZelVectorConstructEmpty(&v1, a.get());
    ZelVectorConstructEmpty(&v2, a.get());
    ZelVectorPushBack(&v1, &x);
    ZelVectorPushBack(&v1, &y);
    ZelVectorPushBack(&v2, &y);
    ZelVectorPushBack(&v2, &x);
    // Both vectors hold the same two ids, but as x, y against y, x.
    EXPECT_FALSE(ZelVector_ZelParticipantInfoEqual(&v1, &v2));
    y.hidden = 1; // other members are not compared
    ASSERT_NE(ZelVectorAssign(&v2, &v1), nullptr);
    // The second entries now differ in hidden while the ids read x, y on both sides, so equality
    // can rest only on the ids.
    v2.begin[1].hidden = 1;
    EXPECT_TRUE(ZelVector_ZelParticipantInfoEqual(&v1, &v2));
    ZelVectorDestruct(&v1);
    ZelVectorDestruct(&v2);
    ZelParticipantInfoDestruct(&x);
    ZelParticipantInfoDestruct(&y);
}

TEST(ZelParticipant, StateUpdatesMergeOnlyPresentFlags)
{
    ZelParticipantStateUpdate u, hidden;
    ZelParticipantStateUpdateConstruct(&u, nullptr);
    ZelParticipantStateUpdateConstruct(&hidden, nullptr);
    EXPECT_TRUE(ZelParticipantStateUpdateIsEmpty(&u));
    u.recording = 1;
    u.recordingPresent = 1;
    hidden.hidden = 1;
    hidden.hiddenPresent = 1;
    hidden.selectable = 1; // a value without its present byte means nothing
    ZelParticipantStateUpdateMerge(&u, &hidden);
    // recording survives because the merged update does not mark it present, and hidden arrives
    // because it does. The stray selectable value is left behind, so u keeps 0.
    EXPECT_TRUE(u.recordingPresent && u.recording && u.hiddenPresent && u.hidden);
    EXPECT_FALSE(u.selectablePresent);
    EXPECT_EQ(u.selectable, 0);
    ZelParticipantStateUpdateClear(&u);
    EXPECT_TRUE(ZelParticipantStateUpdateIsEmpty(&u));
}

TEST(ZelParticipant, CopiesSurviveAllocationFailures)
{
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelMembershipParticipant full, target;
            EXPECT_NE(ZelMembershipParticipantConstruct(&full, "occupant", r.get()), nullptr);
            EXPECT_NE(ZelMembershipParticipantConstruct(&target, "t", r.get()), nullptr);
            ZelStringConstructCStr(&full.userId, "bob@example.test", r.get());
            full.hasUserId = 1;
            ZelTestString id("bob@example.test", r.get());
            EXPECT_NE(ZelContactConstruct(&full.contact, id.get(), r.get()), nullptr);
            ZelStringAssignCStr(&full.contact.name, "Bob");
            full.hasContact = 1;
            ZelParticipantInfo info;
            EXPECT_NE(ZelParticipantInfoConstruct(&info, "p", r.get()), nullptr);
            ZelStringAssignCStr(&info.label, "label");

            // Everything above is built while allocations still work, so a failure can only strike
            // the three copies under test. Their results are stored, not asserted, because failing
            // is an expected outcome.
            r.fail();
            ZelMembershipParticipant copy;
            bool copied = ZelMembershipParticipantConstructCopy(&copy, &full) != nullptr;
            bool assigned = ZelMembershipParticipantAssign(&target, &full) != nullptr;
            ZelParticipantInfo infoCopy;
            bool infoCopied = ZelParticipantInfoConstructCopy(&infoCopy, &info) != nullptr;
            r.heal();
            // A copy whose constructor failed holds nothing to destroy, so the destructor runs
            // only after a success.
            if (copied)
                ZelMembershipParticipantDestruct(&copy);
            if (infoCopied)
                ZelParticipantInfoDestruct(&infoCopy);
            ZelMembershipParticipantDestruct(&target); // valid even after a failed assign
            ZelMembershipParticipantDestruct(&full);
            ZelParticipantInfoDestruct(&info);
            // True only when all three operations went through, which tells the sweep that this
            // round met no failure.
            return copied && assigned && infoCopied;
        });
}
